// The plug-in's own options on the host's command line.
#pragma once
#include <kx/host.h>

// apply: change the settings (and print); consume: blank the entries the plug-in took.
bool ParseCommandLine(Int32 argc, char** argv, bool apply, bool consume);
// Reads the host's arguments again and applies them.
bool ApplyCommandLine();
