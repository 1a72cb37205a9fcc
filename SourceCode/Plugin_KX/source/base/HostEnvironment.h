// Small services between the plug-in and its host.
#pragma once
#include <kx/host.h>

#include <string>

void SetCapabilityFlags(UInt32 bits);
UInt32 GetCapabilityFlags();
bool HasCapabilities(UInt32 mask);

void GetSystemInfoContainer(BaseContainer& out);
// 0x20000000 when the document's active render settings select another render engine.
Int32 EngineCommandState(HostDocument* doc);
void SendCoreMessage();
HostPath GetResourceFolder();

void* LoadLibraryUtf8(const std::string& path);
bool FreeLibraryHandle(void* module);
