// Help commands and the plug-in's host menus.
#pragma once
#include <kx/host.h>

bool RegisterHelpCommands();
bool BuildHostMenus();
