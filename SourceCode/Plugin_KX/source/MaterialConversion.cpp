#include "MaterialConversion.h"

#include "base/HostParams.h"
#include "base/Registration.h"

bool RegisterMaterialConversionCommands()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Command, 1040183, "Lorvane Convert Materials"},
            {PluginKind::Command, 1040221, "Lorvane Convert Standard Materials"},
            {PluginKind::Command, 1040222, "Lorvane Convert Graph Materials"},
            {PluginKind::Command, 1040225, "Lorvane Convert Selected Materials"},
            {PluginKind::Command, 1040226, "Lorvane Convert Material Exchange"},
        }))
        return false;
    return true;
}
