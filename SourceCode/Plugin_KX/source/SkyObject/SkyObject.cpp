#include "SkyObject/SkyObject.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class SkyObjectData final : public ObjectData {};
} // namespace

bool RegisterSkyObject()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Command, 1038653, "Lorvane Sky"},
            {PluginKind::Object, 1036754, "Olwsky", &AllocatePluginData<SkyObjectData>},
        }))
        return false;
    return true;
}
