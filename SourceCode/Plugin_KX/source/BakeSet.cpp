#include "BakeSet.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class BakeSetObjectData final : public ObjectData {};
} // namespace

bool RegisterBakeSet()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Object, 1040211, "Olwbakeset", &AllocatePluginData<BakeSetObjectData>},
            {PluginKind::Command, 1040212, "Lorvane Bake"},
        }))
        return false;
    return true;
}

bool InitBaking()
{
    return true;
}
