#include "GraphMaterial.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class GraphMaterialData final : public MaterialData {};
} // namespace

bool RegisterGraphMaterial()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Material, 1036224, "Mlwgraph", &AllocatePluginData<GraphMaterialData>},
        }))
        return false;
    return true;
}

// The legacy graph translation is not built yet: there is nothing to check, migrate or mark.
void CheckMaterialReferenceCycles(HostDocument* doc, HostThreadHandle* thread)
{
    (void)doc;
    (void)thread;
}

Int32 MigrateDocumentGraphMaterials(HostDocument* doc)
{
    (void)doc;
    return 0;
}

void GraphMaterialMarkDirty(HostElement* material)
{
    (void)material;
}
