// Render-context globals: default options, scene-extension factories, fast VRAM updates.
#pragma once
#include <lw/lwcore.h>

class VolumeSceneExtension;
using SceneExtensionFactory = VolumeSceneExtension* (*)();

// Creates the default render options, the factory list and the deferred states.
bool InitRenderContextGlobals();
void FreeRenderContextGlobals();
LWRenderOptions* GetDefaultRenderOptions();
unsigned GetCoreVersionPacked();

// Adds a factory unless the renderer exists already or the factory is listed.
bool RegisterSceneExtension(SceneExtensionFactory factory);
size_t SceneExtensionFactoryCount();

// Asks whoever holds the render context to stop; returns at once.
void AbortRenderContextHolder();

void SetFastVRAMUpdates(bool on);
bool GetFastVRAMUpdates();
