// The one renderer of the host session: creation on demand, devices, critical errors, destruction.
#pragma once
#include <kx/host.h>

#include <string>
#include <vector>

// Creates the renderer once; true when it exists or has just been created.
bool EnsureRendererSession();
// Not disabled, created, and using at least one device.
bool IsRendererReady();
// The renderer must not be used again in this host session.
bool IsRendererDisabled();
bool IsRendererCreated();
void DestroyRenderer();
// A new host session: not created, not disabled, no session id.
void ResetRendererSession();
std::string GetRendererSessionId();
Int32 GetActiveGPUCount();
bool IsForceQuitOnInternalError();

// After the core threw while rendering (unmuteLog) or saving a proxy: disables the renderer,
// tells the user and, when asked to by the environment, ends the process. Answers false, the
// result of the failed operation.
bool ReportCoreCriticalError(bool unmuteLog);

constexpr size_t kMaxExplicitGpuOrdinals = 15;
void ClearExplicitGPUOrdinals();
bool AddExplicitGPUOrdinal(Int32 ordinal);
std::vector<Int32> GetExplicitGPUOrdinals();
