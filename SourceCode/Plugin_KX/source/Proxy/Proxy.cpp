#include "Proxy/Proxy.h"

#include "base/HostParams.h"
#include "base/Registration.h"

namespace {
class ProxyObjectData final : public ObjectData {};
class ProxySaverData final : public SceneSaverData {};
class ProxyLoaderData final : public SceneLoaderData {};
} // namespace

bool RegisterProxy()
{
    if (!RegisterPluginSpecs({
            {PluginKind::SceneSaver, 1038650, "Flwproxyexport", &AllocatePluginData<ProxySaverData>},
            {PluginKind::SceneLoader, 1038651, "Flwproxyimport", &AllocatePluginData<ProxyLoaderData>},
            {PluginKind::Command, 1038652, "Lorvane Proxy Export"},
            {PluginKind::Object, 1038649, "Olwproxy", &AllocatePluginData<ProxyObjectData>},
        }))
        return false;
    return true;
}
