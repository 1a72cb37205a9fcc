#include "AssetManager.h"

#include "base/HostParams.h"
#include "base/Registration.h"


bool RegisterAssetManager()
{
    if (!IsInteractiveHost())
        return true;
    if (!RegisterPluginSpec({PluginKind::Command, 1038683, "Lorvane Asset Manager"}))
        return false;
    return true;
}
