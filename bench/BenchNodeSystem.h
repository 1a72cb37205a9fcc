// The node system alone, started as the module starts it (its static registrations, the shader
// catalogue, the node system), for benchmarks that drive node graphs without the whole module.
// Members of a derived run are gone before the node system ends.
#pragma once
#include "ShaderCatalogue.h"
#include "nodes/NodeSystem.h"

#include <kx/host.h>
#include <kx/nodes.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>

#include <string>

namespace bench {

class NodeSystemSession {
public:
    NodeSystemSession()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        kxtest::SetModuleFolder("lorvane4kx", LW_BENCH_PLUGIN_DIR);
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        started = ShaderCatalogue::Create() && NodeSystemStart();
    }
    ~NodeSystemSession()
    {
        if (started)
            NodeSystemEnd();
        ShaderCatalogue::Destroy();
        kx::AttachHost(nullptr);
    }
    NodeSystemSession(const NodeSystemSession&) = delete;
    NodeSystemSession& operator=(const NodeSystemSession&) = delete;

    bool started = false;
};

} // namespace bench
