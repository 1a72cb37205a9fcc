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

// The node-material translation is not built yet: no material needs migrating.
Int32 MigrateDocumentNodeMaterials(HostDocument* doc, bool withUserFeedback)
{
    (void)doc;
    (void)withUserFeedback;
    return 0;
}
