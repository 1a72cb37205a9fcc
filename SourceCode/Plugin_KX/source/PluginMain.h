// The module entry, the ordered start of every component and the module's end.
#pragma once
#include <kx/host.h>

extern "C" __attribute__((visibility("default"))) Int32 kx_main(Int32 action, void* p1, void* p2, void* p3);

bool PluginStart();
void PluginEnd();

bool IsPluginReady();
bool IsPluginInitialised();
bool IsPluginStarted();
void SetPluginInitialised(bool on);
void SetPluginPhase(Int32 phase);
Int32 GetPluginPhase();
Int32 GetModuleUseCount();

class SceneExtension;
SceneExtension* CreateVolumeSceneExtension();
