// The embedded Python module "kx.lorvane", built in the host's interpreter through its Python library.
#pragma once
#include <kx/host.h>

#include <string>

bool RegisterPythonModule();
// Frees the module's tables; a second call does nothing.
void ReleasePythonModule();

// Build metadata of the build: the revision, and "revision, date R26.000 Release".
const char* GetPluginRevision();
std::string GetPluginBuildStamp();
