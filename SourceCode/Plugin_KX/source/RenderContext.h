// The render context of a renderer client (its translated scene, tracker, options and worker
// pool) and the module-wide state behind it: default options, scene-extension factories and the
// member sets of disposed contexts waiting for the next lock grant.
#pragma once
#include "RenderContextLock.h"

#include <kx/host.h>
#include <lw/lwcore.h>

#include <cstddef>
#include <string>
#include <vector>

class AOVBlockSink;
class FrameInfo;
class ObjectTracker;
class PostEffectState;
class Scene;
class SceneExtension;
struct WorkerPool;

using SceneExtensionFactory = SceneExtension* (*)();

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

// What a render context owns; released on the thread of the next lock grant when their context
// was disposed deferred.
struct RenderContextMembers {
    Scene* scene = nullptr;
    ObjectTracker* tracker = nullptr;
    std::vector<SceneExtension*>* extensions = nullptr;
    LWRenderOptions* options = nullptr;
    LWRenderOptions* baseOptions = nullptr; // made by TranslateRenderOptions on first use
    PostEffectState* postEffects = nullptr;
    WorkerPool* pool = nullptr;
};
// Releases whatever exists, in a fixed order (extensions, post effects, scene, tracker, pool,
// options), and clears the pointers.
void ReleaseRenderContextMembers(RenderContextMembers& members);
// Queues the members for release at the next grant of the render-context lock.
bool DeferRenderContextMembers(RenderContextMembers& members);
// Releases every deferred member set; takeLock false when the inner lock is held already.
void DisposeDeferredContexts(bool takeLock);
size_t DeferredContextCount();

// The state of one renderer client. Only the holder of the render-context lock updates or renders
// it; the core polls IsAborted from its worker threads.
class RenderContext : public LWAbortChecker {
public:
    // The owner's reporter (not owned) gets the status texts; when the owner is also an
    // LWAbortChecker its abort check is honoured too.
    explicit RenderContext(LWProgressReporter* owner);
    ~RenderContext() override;
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    // The owner aborted, or the render-context lock is no longer Running.
    bool IsAborted() override;
    // Only the owner's own abort check.
    bool OwnerAborted();

    // Creates the renderer when needed, then the members with the registered factories.
    bool Init(HostDocument* document, Int32 frameKind);
    // False at the first member that cannot be made; what was made stays for ReleaseMembers.
    bool CreateMembers(HostDocument* document, Int32 frameKind, const std::vector<SceneExtensionFactory>& factories);
    void ReleaseMembers();
    // Only a filled context is disposed; deferred hands its members to the next lock grant.
    void Dispose(bool deferred);
    // camera null: the scene camera's core camera.
    bool Render(LWCamera* camera);
    // Saves the translated scene with the scene camera into the core proxy's file at path; flag
    // goes to the core's save. A core exception disables the renderer and answers false.
    bool SaveProxy(LWProxy* proxy, const char* path, bool flag);
    void DisposeUnusedGeometry();
    // Report a consistency failure when missing, and answer the member anyway.
    Scene* GetScene();
    ObjectTracker* GetObjectTracker();
    bool IsFilled() const;

    RenderContextMembers members;
    LWProgressReporter* reporter;
    std::string* optionChangeLog = nullptr; // no client keeps a change log
    bool renderFlagA = false;
    bool renderFlagB = false;

private:
    LWAbortChecker* m_ownerAbort;
};

// The per-frame update of the whole translated scene under the render-context lock. sinks may be
// null. False only when the owner aborted before the update began.
bool UpdateFrame(RenderContext& context, FrameInfo& frame, std::vector<AOVBlockSink*>* sinks, const HostTime& time,
                 Int32 frameRate, bool quickEvaluation, bool feedbackAllowed);
// The core render; a core exception disables the renderer for the session and answers false.
bool RenderWithCore(RenderContext& context, LWScene* coreScene, LWCamera* camera);
// The Feedback line an update of this frame adds; empty for interactive frames.
std::string FrameFeedbackLine(const FrameInfo& frame, Int32 frameNumber);
