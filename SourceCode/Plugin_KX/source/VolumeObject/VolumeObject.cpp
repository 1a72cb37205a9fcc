#include "VolumeObject/VolumeObject.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class VolumeObjectData final : public ObjectData {};
} // namespace

bool RegisterVolumeObject()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Object, 1038655, "Olwvolume", &AllocatePluginData<VolumeObjectData>},
        }))
        return false;
    return true;
}
