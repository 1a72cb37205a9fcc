// The one renderer of the host session: creation on demand, devices, destruction.
#pragma once
#include <kx/host.h>

#include <string>
#include <vector>

// Creates the renderer once; true when it exists or has just been created.
bool EnsureRendererSession();
// Not disabled, created, and using at least one device.
bool IsRendererReady();
bool IsRendererDisabled();
void DestroyRenderer();
std::string GetRendererSessionId();

constexpr size_t kMaxExplicitGpuOrdinals = 15;
void ClearExplicitGPUOrdinals();
bool AddExplicitGPUOrdinal(Int32 ordinal);
std::vector<Int32> GetExplicitGPUOrdinals();
