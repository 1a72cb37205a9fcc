#include "MaterialOverride.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class MaterialOverrideData final : public VideoPostData {};
} // namespace

bool RegisterMaterialOverride()
{
    if (!RegisterPluginSpecs({
            {PluginKind::VideoPost, 1040237, "VPlwmatoverride", &AllocatePluginData<MaterialOverrideData>},
        }))
        return false;
    return true;
}
