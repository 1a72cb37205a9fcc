// The module's handler of host plug-in messages.
#pragma once
#include <kx/host.h>

#include <cstddef>

constexpr size_t kStartupMessageSize = 4096;

bool PluginMessage(Int32 id, void* data);

// The start-up diagnostics shown when the plug-in could not be brought up.
const char* GetStartupMessages();
// Appends as much of text as fits in front of the buffer's last byte.
void AppendStartupMessage(const char* text);
void ClearStartupMessages();
bool WasDuplicatePluginFound();
