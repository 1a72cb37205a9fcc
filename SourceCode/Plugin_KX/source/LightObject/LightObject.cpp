#include "LightObject/LightObject.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class LightObjectData final : public ObjectData {};
} // namespace

bool RegisterLightObject()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Object, 1036751, "Olwlight", &AllocatePluginData<LightObjectData>},
            {PluginKind::Command, 1036755, "Lorvane Light"},
        }))
        return false;
    if (!RegisterCommandRange(1038669, 1038676, "Lorvane Light"))
        return false;
    return true;
}
