// Render-context globals: default options, scene-extension factories, deferred context states.
#pragma once
#include "RenderContextLock.h"

#include <lw/lwcore.h>

#include <cstddef>

class VolumeSceneExtension;
using SceneExtensionFactory = VolumeSceneExtension* (*)();

// Creates the default render options, the factory list, the deferred states and the plug-in
// cache location.
bool InitRenderContextGlobals();
// Renderer destruction: frees them again. With abandonCore (the core failed) objects of the
// core are dropped without calling into it.
void ReleaseRenderContextGlobals(bool abandonCore);
LWRenderOptions* GetDefaultRenderOptions();
// The spin lock of the default options: held while they are read or changed.
void LockDefaultRenderOptions();
void UnlockDefaultRenderOptions();
unsigned GetCoreVersionPacked();

// Adds a factory unless the renderer exists already or the factory is listed.
bool RegisterSceneExtension(SceneExtensionFactory factory);
size_t SceneExtensionFactoryCount();

// The core objects a render context owns; released on the thread of the next lock grant
// when their context was disposed deferred.
struct RenderContextMembers {
    LWRenderOptions* options = nullptr;
    LWRenderOptions* baseOptions = nullptr;
};
void ReleaseRenderContextMembers(RenderContextMembers& members);
// Queues the members for release at the next grant of the render-context lock.
bool DeferRenderContextMembers(RenderContextMembers& members);
// Releases every deferred member set; takeLock false when the inner lock is held already.
void DisposeDeferredContexts(bool takeLock);
size_t DeferredContextCount();
