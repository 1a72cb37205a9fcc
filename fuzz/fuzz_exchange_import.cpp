// An exchange material from the input (the host's exchange JSON: bundle, packed or plain
// parameters, textures) through the material import into a fresh node-material graph.
#include "ShaderCatalogue.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialImport.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NodeSystem.h"

#include <kx/host.h>
#include <kx/nodes.h>
#include <kxhost/document.h>
#include <kxhost/exchangetest.h>
#include <kxhost/graphtest.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* kSpace = "lorvane4kx.class.nodespace";

kxhost::HostRuntime& host()
{
    return kxhost::Runtime();
}

// The module's declarations, the catalogue and the node system, once per process.
struct Started {
    Started()
    {
        host().Reset();
        LWTest_Reset();
        kx::AttachHost(host().Table());
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        kxtest::SetModuleFolder("lorvane4kx", LW_FUZZ_PLUGIN_DIR);
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_FUZZ_PLUGIN_DIR) + "/core"));
        if (!ShaderCatalogue::Create() || !NodeSystemStart()) {
            std::fprintf(stderr, "the node system does not start\n");
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Started started;
    zentor::Result<zentor::MaterialExchangeData> exchange =
        kxtest::ExchangeMaterialFromJson(std::string(reinterpret_cast<const char*>(data), size));
    if (exchange.IsError())
        return 0;
    kxhost::Document& doc = host().ActiveDocument();
    kxhost::Material* material = kxtest::AddNodeMaterial(doc, "Fuzz", kSpace);
    if (!material)
        return 0;
    // The host hands the import an empty graph.
    zentor::GraphModelRef graph = HostMaterialGetNodeGraph(material, zentor::Id(kSpace));
    if (graph && RemoveChildNodes(graph->GetRoot()).IsOk())
        (void)MaterialImport::Import(graph, *exchange, &doc);
    graph.reset();
    material->Remove();
    delete material;
    host().ClearConsole();
    return 0;
}
