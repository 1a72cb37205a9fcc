// The cache of loaded OCIO configurations.
#pragma once
#include <kx/host.h>

#include <string>

void FlushOCIOConfigCache();

class TexturePathResolver;
// Opens the configuration at the path (tokens such as "$OCIO" resolved) through the cache; false
// when none could be loaded. resolvedPath is the path text of the loaded configuration.
bool OpenOCIOConfig(const HostPath& configPath, const HostDocument* document, TexturePathResolver* resolver,
                    std::string& resolvedPath);
// True when the cache holds a usable configuration loaded from the resolved path.
bool HasOCIOConfig(const std::string& resolvedPath);
