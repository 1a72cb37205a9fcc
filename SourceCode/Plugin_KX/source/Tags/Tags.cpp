#include "Tags/Tags.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class ObjectTagData final : public TagData {};
class CameraTagData final : public TagData {};
} // namespace

bool RegisterTags()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Tag, 1036222, "Tlwobject", &AllocatePluginData<ObjectTagData>},
            {PluginKind::Tag, 1036760, "Tlwcamera", &AllocatePluginData<CameraTagData>},
            {PluginKind::Command, 1038662, "Lorvane Tag Command"},
        }))
        return false;
    if (!RegisterCommandRange(1038677, 1038681, "Lorvane Tag Command"))
        return false;
    if (!RegisterPluginSpec({PluginKind::Command, 1040233, "Lorvane Tag Command 1040233"}))
        return false;
    return true;
}
