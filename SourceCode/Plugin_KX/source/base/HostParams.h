// Typed parameter reads and host queries shared by the translators and dialogs.
#pragma once
#include <kx/host.h>

// True when the host runs with its user interface.
bool IsInteractiveHost();
