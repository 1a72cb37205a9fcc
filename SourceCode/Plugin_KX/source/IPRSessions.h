// The table of interactive render sessions and the IPR listeners of other plug-ins.
#pragma once
#include <kx/host.h>

constexpr int kIprSessionSlots = 5;
constexpr int kIprListenerSlots = 4;

using IprListenerCallback = void (*)(Int32 event, const BaseContainer* data, void* userData);

// Stops every registered IPR session.
void StopAllIprSessions();
bool StartFirstIprSession();
bool StartIprSession(int index);
bool StopIprSession(int index);
bool SendIprSessionMessageA(int index, Int32 type, void* data);
bool SendIprSessionMessageB(int index, Int32 type, void* data);

bool RegisterIprListener(IprListenerCallback callback, void* userData);
void UnregisterIprListener(IprListenerCallback callback);
int IprListenerCount();
