// The AOV list stored in the renderer settings.
#pragma once
#include <kx/host.h>

#include <map>
#include <string>

// Renderer setting: AOV mode (0 AOVs off).
constexpr Int32 RS_AOV_MODE = 3001;

// The display name and type of every AOV of the settings that is active for output.
void CollectActiveAOVTypes(const BaseContainer& settings, std::map<std::string, Int32>& out);
