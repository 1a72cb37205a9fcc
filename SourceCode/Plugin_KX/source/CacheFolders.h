// The core's cache folder and texture-cache budget, and the plug-in's folder of baked files in it.
#pragma once
#include <kx/host.h>

#include <string>

// Creates the (empty) plug-in cache location; false when it exists already.
bool CreatePluginCacheLocation();
void DestroyPluginCacheLocation();

// Below the profile folder when the core lives in the plug-in folder, else the core's default.
std::string GetDefaultCacheFolder();
// Hands the cache folder and the texture-cache budget to the core.
void ApplyCacheSettings();
// The core's cache folder with "\Textures": where the plug-in keeps the textures it bakes.
void SetupPluginCacheLocation();
void GetPluginCachePath(std::string& out);
HostString GetPluginCachePathCopy();
// Deletes the plug-in's baked files from its cache folder, with every render stopped first.
bool PurgeCacheFolder();
