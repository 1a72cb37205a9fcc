// Start-up and shut-down of the renderer core.
#pragma once
#include <cstddef>
#include <string>

// A bounded text buffer: appends never let the text grow past capacity - 1 bytes.
struct StartupMessageBuffer {
    char* data;
    size_t capacity;
    void Append(const std::string& text) const;
};

bool InitRendererCore(char* buffer, size_t capacity);
void ShutdownRendererCore();
// True from a successful InitRendererCore to ShutdownRendererCore.
bool IsRendererCoreInitialised();
void LogSessionBanner();

void CheckCoreInPluginFolder();
bool GetCacheLocationMode();
std::string GetLocalDataFolder();
