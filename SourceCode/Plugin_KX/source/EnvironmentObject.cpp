#include "EnvironmentObject.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class EnvironmentObjectData final : public ObjectData {};
} // namespace

bool RegisterEnvironmentObject()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Object, 1036757, "Olwenvironment", &AllocatePluginData<EnvironmentObjectData>},
        }))
        return false;
    return true;
}
