#include "GraphNodes.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class GraphShaderData final : public ShaderData {};
} // namespace

bool RegisterGraphNodes()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Shader, 1040191, "Xlwshader", &AllocatePluginData<GraphShaderData>},
        }))
        return false;
    return true;
}

void FreeGraphNodeGlobals()
{
}
