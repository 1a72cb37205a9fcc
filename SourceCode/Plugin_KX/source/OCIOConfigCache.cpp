#include "OCIOConfigCache.h"

#include "base/HostParams.h"
#include "base/Registration.h"

void FlushOCIOConfigCache()
{
    // No configuration is cached until colour management arrives.
}

bool OpenOCIOConfig(const HostPath& configPath, const HostDocument* document, TexturePathResolver* resolver,
                    std::string& resolvedPath)
{
    // The cache loads no configuration yet: every frame works in gamma-only mode.
    (void)configPath, (void)document, (void)resolver;
    resolvedPath.clear();
    return false;
}

bool HasOCIOConfig(const std::string& resolvedPath)
{
    (void)resolvedPath;
    return false;
}
