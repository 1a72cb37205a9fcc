// The plug-in's cache folder and the core's texture cache settings.
#pragma once
#include <string>

// Creates the (empty) plug-in cache location; false when it exists already.
bool CreatePluginCacheLocation();
void DestroyPluginCacheLocation();
// Fills the plug-in cache location from the core's preferences.
void SetupPluginCacheLocation();
// Makes sure the cache folder the core's preferences name exists.
void ApplyCacheSettings();
std::string GetPluginCacheLocation();
