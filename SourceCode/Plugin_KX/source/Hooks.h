// The scene hook, the message plug-in and the main-thread work queue.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_MESSAGE_PLUGIN = 1036752;
constexpr Int32 ID_SCENE_HOOK = 1036748;

bool RegisterHooks();
// Reports a message plug-in the host has not freed by plug-in end.
void CheckHooksReleased();

using MainThreadHandler = void (*)(const BaseContainer& msg);
// Callable from any thread: the handler runs later with a copy of msg on the host's main thread.
void QueueMainThreadMessage(MainThreadHandler handler, const BaseContainer& msg);
// Runs the queued entries in the order they were queued; main thread only.
void ProcessMainThreadQueue();
size_t MainThreadQueueSize();
