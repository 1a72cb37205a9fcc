// The folder of a running proxy export, empty otherwise: the shader bakers write their baked
// textures into it while it is set, so that they land beside the exported files.
#pragma once
#include <kx/host.h>

#include <string>

// Sets the folder (UTF-8 of the text); an empty text clears it.
void AssignGlobalString(const HostString& text);
// A copy of the folder as it is now: it may change on another thread right after.
std::string GetProxyExportFolder();
