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
