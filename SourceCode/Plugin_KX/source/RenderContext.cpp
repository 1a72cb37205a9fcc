/*
 * Translates a host document into core objects, hands them to the core renderer and releases them
 * again. Init copies the registered factories and CreateMembers builds the member set; UpdateFrame
 * then brings options, scene and motion samples up to the frame, and Render passes the result to
 * the core. A set is freed at once by ReleaseMembers, or queued by Dispose and freed inside a
 * later LockRenderContext call. The module state has a lock for each part: one for the default
 * options, one for the factory list, and the render context's inner lock for the queue.
 * InitRenderContextGlobals has to run before factories can be registered or sets deferred.
 */
#include "RenderContext.h"

#include "AOVBlockSink.h"
#include "CacheFolders.h"
#include "CoreLogSink.h"
#include "Feedback.h"
#include "ObjectTracker.h"
#include "PostEffectState.h"
#include "ProfileNodes.h"
#include "RenderOptions.h"
#include "RenderSettings.h"
#include "RenderStatus.h"
#include "RendererSession.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneExtension.h"
#include "WorkerPool.h"
#include "base/CoreLock.h"
#include "base/ObjectQueries.h"
#include "base/SequenceFrames.h"
#include "base/Utils.h"

#include <kx/thread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

namespace {

CoreLock g_defaultOptionsLock;
LWRenderOptions* g_defaultRenderOptions = nullptr;
CoreLock g_factoryLock;
// Null outside the span between InitRenderContextGlobals and ReleaseRenderContextGlobals;
// registration is refused and the count is 0 while it is null.
std::unique_ptr<std::vector<SceneExtensionFactory>> g_sceneExtensionFactories;
// Guarded by the render context's inner lock.
std::unique_ptr<std::vector<RenderContextMembers>> g_deferredContextStates;
std::atomic<unsigned> g_coreVersionPacked{0};

// Core objects left behind when the core failed: never handed back to it, but kept reachable
// (never destroyed, not even at exit).
std::vector<LWRenderOptions*>& AbandonedOptions()
{
    // Allocated with new and never deleted, so no static destructor runs over the list at exit and
    // the pointers in it stay reachable.
    static auto* list = new std::vector<LWRenderOptions*>();
    return *list;
}
std::vector<RenderContextMembers>& AbandonedMembers()
{
    static auto* list = new std::vector<RenderContextMembers>();
    return *list;
}

// The caller holds the inner lock. The list is emptied but kept, so contexts can be deferred again
// afterwards; a missing list is simply ignored.
void ReleaseDeferredLocked()
{
    if (!g_deferredContextStates)
        return;
    size_t n = g_deferredContextStates->size();
    if (n > 0)
        LW_Log(LW_LOG_DEBUG, "Context: Disposing %d states", int(n));
    for (RenderContextMembers& m : *g_deferredContextStates)
        ReleaseRenderContextMembers(m);
    g_deferredContextStates->clear();
}

} // namespace

// A repeated call keeps the existing default options and the factories registered so far. Missing
// globals or a failed logger registration answer false, while a cache location that cannot be
// created is only asserted.
bool InitRenderContextGlobals()
{
    {
        CoreLockGuard guard(g_defaultOptionsLock);
        if (!g_defaultRenderOptions) {
            g_defaultRenderOptions = LW_RenderOption_New();
            if (g_defaultRenderOptions) {
                g_defaultRenderOptions->ResetAllToDefaults();
                // Set after ResetAllToDefaults, which would otherwise put the option back to its
                // default.
                g_defaultRenderOptions->SetString("ShadowLinkingMode", "LW_SHADOWLINKINGMODE_USESHADOWLINKS");
            }
        }
    }
    {
        CoreLockGuard guard(g_factoryLock);
        if (!g_sceneExtensionFactories)
            g_sceneExtensionFactories = std::make_unique<std::vector<SceneExtensionFactory>>();
    }
    {
        CoreLockGuard guard(RenderContextInnerLock());
        g_deferredContextStates = std::make_unique<std::vector<RenderContextMembers>>();
    }
    if (!g_defaultRenderOptions || !g_sceneExtensionFactories || !g_deferredContextStates)
        return false;

    int major = 0, minor = 0, patch = 0;
    LW_Renderer_GetVersion(major, minor, patch);
    // One byte for each part, with the major number on top, so packed versions compare in order:
    // 2.3.4 becomes 0x020304, or 131844. Parts above 255 lose their upper bits.
    g_coreVersionPacked.store(unsigned((major & 0xff) << 16 | (minor & 0xff) << 8 | (patch & 0xff)));

    if (!RegisterHostLogger())
        return false;
    bool created = CreatePluginCacheLocation();
    LWKX_ASSERT(created);
    return true;
}

// With abandonCore set, the pointers move to the abandoned lists and no release function runs on
// them; otherwise the deferred sets and the default options are freed here. Each part is handled
// under its own lock, and no two of these locks are held together.
void ReleaseRenderContextGlobals(bool abandonCore)
{
    {
        CoreLockGuard guard(RenderContextInnerLock());
        if (abandonCore) {
            if (g_deferredContextStates) {
                for (RenderContextMembers& m : *g_deferredContextStates)
                    AbandonedMembers().push_back(m);
            }
        } else {
            ReleaseDeferredLocked();
        }
        // The sets hold raw pointers, so dropping the list destroys none of the objects: they were
        // either released just above or live on in AbandonedMembers.
        g_deferredContextStates.reset();
    }
    {
        CoreLockGuard guard(g_defaultOptionsLock);
        if (abandonCore)
            AbandonedOptions().push_back(g_defaultRenderOptions);
        else
            LW_RenderOption_Delete(g_defaultRenderOptions);
        g_defaultRenderOptions = nullptr;
    }
    {
        CoreLockGuard guard(g_factoryLock);
        g_sceneExtensionFactories.reset();
    }
    DestroyPluginCacheLocation();
}

// Takes no lock itself. Callers bracket their use of the pointer with LockDefaultRenderOptions and
// UnlockDefaultRenderOptions, since ReleaseRenderContextGlobals deletes the object under that same
// lock.
LWRenderOptions* GetDefaultRenderOptions()
{
    return g_defaultRenderOptions;
}

void LockDefaultRenderOptions()
{
    g_defaultOptionsLock.Lock();
}

void UnlockDefaultRenderOptions()
{
    g_defaultOptionsLock.Unlock();
}

unsigned GetCoreVersionPacked()
{
    return g_coreVersionPacked.load();
}

// Registration closes once the renderer exists. A null factory, a duplicate and a call before the
// globals are set up are refused as well.
bool RegisterSceneExtension(SceneExtensionFactory factory)
{
    if (IsRendererCreated())
        return false;
    CoreLockGuard guard(g_factoryLock);
    if (!g_sceneExtensionFactories || !factory)
        return false;
    auto& list = *g_sceneExtensionFactories;
    // CreateMembers calls each listed factory once per context, so a second entry would give every
    // context two instances of the same extension.
    if (std::find(list.begin(), list.end(), factory) != list.end())
        return false;
    list.push_back(factory);
    return true;
}

size_t SceneExtensionFactoryCount()
{
    CoreLockGuard guard(g_factoryLock);
    return g_sceneExtensionFactories ? g_sceneExtensionFactories->size() : 0;
}

// Accepts a partly filled set, because CreateMembers may have stopped at any member. The pointers
// are cleared, so the destructor's call after an earlier Dispose finds nothing left to free.
void ReleaseRenderContextMembers(RenderContextMembers& members)
{
    if (members.extensions) {
        // Two passes: every extension is shut down while all the others still exist, and only then
        // is the first one deleted.
        for (SceneExtension* extension : *members.extensions)
            if (extension)
                extension->Shutdown();
        for (SceneExtension*& extension : *members.extensions)
            kx::Delete(extension);
        kx::Delete(members.extensions);
    }
    kx::Delete(members.postEffects);
    // The scene was initialised with the tracker and the pool, so it has to go before both of
    // them.
    if (members.scene) {
        members.scene->Clear();
        kx::Delete(members.scene);
    }
    if (members.tracker) {
        members.tracker->Reset();
        kx::Delete(members.tracker);
    }
    if (members.pool) {
        members.pool->Terminate();
        kx::Delete(members.pool);
    }
    // The core's delete function gets the pointer by itself, so the member is set to null by hand
    // to keep a second release from passing it again.
    LW_RenderOption_Delete(members.options);
    members.options = nullptr;
    LW_RenderOption_Delete(members.baseOptions);
    members.baseOptions = nullptr;
}

// On success the queue owns the objects and the caller's set is empty. On false nothing has moved
// and the caller still owns them.
bool DeferRenderContextMembers(RenderContextMembers& members)
{
    CoreLockGuard guard(RenderContextInnerLock());
    LW_Log(LW_LOG_DEBUG, "Context: Deferring cleanup");
    LWKX_ASSERT(g_deferredContextStates != nullptr);
    if (!g_deferredContextStates)
        return false;
    g_deferredContextStates->push_back(members);
    // The queue entry is a copy of the pointers; without this reset the context's destructor would
    // free the same objects a second time.
    members = RenderContextMembers();
    return true;
}

void DisposeDeferredContexts(bool takeLock)
{
    // LockRenderContext calls with false because it holds the inner lock at that point. Taking the
    // lock here is for callers that do not.
    if (takeLock) {
        CoreLockGuard guard(RenderContextInnerLock());
        ReleaseDeferredLocked();
    } else {
        ReleaseDeferredLocked();
    }
}

size_t DeferredContextCount()
{
    CoreLockGuard guard(RenderContextInnerLock());
    return g_deferredContextStates ? g_deferredContextStates->size() : 0;
}

// ---------------------------------------------------------------- RenderContext

RenderContext::RenderContext(LWProgressReporter* owner)
    : reporter(owner), m_ownerAbort(dynamic_cast<LWAbortChecker*>(owner))
{
}

// Frees on the destroying thread whatever Dispose has not already released or queued.
RenderContext::~RenderContext()
{
    ReleaseMembers();
}

// m_ownerAbort is null when the owner is no LWAbortChecker; such an owner never counts as aborted.
bool RenderContext::OwnerAborted()
{
    return m_ownerAbort && m_ownerAbort->IsAborted();
}

bool RenderContext::IsAborted()
{
    // The owner is asked first, then the lock state. A free lock is not Running either, so a
    // render started without holding the lock counts as aborted from the beginning.
    if (OwnerAborted())
        return true;
    // A stop request, a release or a hand-over: the render must end.
    return GetRenderContextLockState() != RENDERCONTEXT_STATE_RUNNING;
}

bool RenderContext::Init(HostDocument* document, Int32 frameKind)
{
    if (!EnsureRendererSession())
        return false;
    // The list is copied so that the factories and the extensions' Initialize run without the
    // factory lock held.
    std::vector<SceneExtensionFactory> factories;
    {
        CoreLockGuard guard(g_factoryLock);
        if (g_sceneExtensionFactories)
            factories = *g_sceneExtensionFactories;
    }
    return CreateMembers(document, frameKind, factories);
}

// The order matters: options, tracker, extension list, scene and post effects come first, then the
// pool, and scene->Init last because it takes both tracker and pool. After a false return the
// members made so far stay in place and are freed by ReleaseMembers or the destructor.
bool RenderContext::CreateMembers(HostDocument* document, Int32 frameKind,
                                  const std::vector<SceneExtensionFactory>& factories)
{
    LWKX_ASSERT(document != nullptr);
    LWKX_ASSERT(members.options == nullptr);
    // Filling over live members would lose them: they are disposed first.
    if (members.options)
        return false;

    members.options = LW_RenderOption_New();
    if (!members.options)
        return false;
    members.options->ResetAllToDefaults();
    members.tracker = kx::New<ObjectTracker>();
    if (!members.tracker)
        return false;
    members.extensions = kx::New<std::vector<SceneExtension*>>();
    if (!members.extensions)
        return false;
    members.scene = kx::New<Scene>();
    if (!members.scene)
        return false;
    members.postEffects = kx::New<PostEffectState>();
    if (!members.postEffects)
        return false;

    // A factory may answer null, which is skipped, so the list can be shorter than the number of
    // factories.
    for (SceneExtensionFactory factory : factories) {
        SceneExtension* extension = factory ? factory() : nullptr;
        if (extension)
            members.extensions->push_back(extension);
    }
    // Initialize runs in a second loop, when the list already holds all extensions of this
    // context.
    for (SceneExtension* extension : *members.extensions)
        extension->Initialize(document);

    if (frameKind != FRAME_IPR && document)
        ClearType5160Switch(document);

    members.pool = kx::New<WorkerPool>(std::string("LWKX ThreadPool"));
    if (!members.pool)
        return false;
    if (!members.pool->Create(frameKind == FRAME_MATERIAL_PREVIEW ? 3 : 4)) {
        // A pool without its queue is no pool: the context stays unfilled.
        kx::Delete(members.pool);
        return false;
    }

    if (!members.scene->Init(members.tracker, members.pool))
        return false;
    // A material preview renders the same small scene again and again: its core scene keeps what
    // it traced between renders, though its holder leaves the renderer after each frame.
    if (frameKind == FRAME_MATERIAL_PREVIEW && GetFastVRAMUpdates() && members.scene->coreScene)
        members.scene->coreScene->KeepTracedForm();
    return true;
}

void RenderContext::ReleaseMembers()
{
    ReleaseRenderContextMembers(members);
}

// Leaves out baseOptions, which does not exist until the options are first translated, and
// postEffects, which is why UpdateFrame tests that one separately.
bool RenderContext::IsFilled() const
{
    return members.scene && members.tracker && members.extensions && members.options && members.pool;
}

void RenderContext::Dispose(bool deferred)
{
    // A context whose Init failed half-way keeps its members for the destructor.
    if (!IsFilled())
        return;
    // After a successful deferral the members are null, so another Dispose does nothing. If the
    // deferral fails they stay here for the destructor.
    if (deferred)
        DeferRenderContextMembers(members);
    else
        ReleaseMembers();
}

bool RenderContext::Render(LWCamera* camera)
{
    Scene* scene = members.scene;
    // An explicit camera wins over the scene's own. With neither a camera nor a core scene to
    // render, the call is reported as a consistency failure and answers false.
    LWCamera* used = camera ? camera : (scene ? scene->camera.GetCoreCamera() : nullptr);
    if (used && scene && scene->coreScene)
        return RenderWithCore(*this, scene->coreScene, used);
    ReportAssertion(__FILE__, __LINE__);
    return false;
}

bool RenderContext::SaveProxy(LWProxy* proxy, const char* path, bool flag)
{
    Scene* scene = members.scene;
    LWCamera* camera = scene ? scene->camera.GetCoreCamera() : nullptr;
    // A non-null camera implies a non-null scene, so testing the camera first makes the access to
    // scene->coreScene valid.
    if (!camera || !scene->coreScene || !proxy || !path) {
        ReportAssertion(__FILE__, __LINE__);
        return false;
    }
    SetRenderStatus(reporter, "Saving Proxy '%s'", path);
    try {
        return proxy->SaveScene(scene->coreScene, camera, path, flag);
    } catch (...) {
        return ReportCoreCriticalError(false);
    }
}

void RenderContext::DisposeUnusedGeometry()
{
    if (Scene* scene = GetScene())
        scene->DisposeUnusedGeometry();
}

Scene* RenderContext::GetScene()
{
    LWKX_ASSERT(members.scene != nullptr);
    return members.scene;
}

ObjectTracker* RenderContext::GetObjectTracker()
{
    LWKX_ASSERT(members.tracker != nullptr);
    return members.tracker;
}

bool RenderWithCore(RenderContext& context, LWScene* coreScene, LWCamera* camera)
{
    // The context is passed as the core's abort checker, so a stop request on the render-context
    // lock reaches a running render through IsAborted. Exceptions end here and do not travel into
    // the host.
    try {
        return LW_Renderer_Render(camera, coreScene, context.renderFlagA, context.renderFlagB, &context,
                                  context.reporter);
    } catch (...) {
        return ReportCoreCriticalError(true);
    }
}

// ---------------------------------------------------------------- frame update

namespace {

// The document at its current time, with animation, expressions and caches.
bool EvaluateDocument(FrameInfo& frame, Int32 flags)
{
    ProfileScope scope(frame.profileNodes, PROFILE_EVALUATE);
    return frame.document->Evaluate(frame.evaluationThread, true, true, true, flags);
}

// Moves the document to t and evaluates it; the frame's object sets are rebuilt afterwards.
bool EvaluateDocumentAt(FrameInfo& frame, const HostTime& t, Int32 flags)
{
    // Time comes before evaluation because EvaluateDocument works at the document's current time.
    // If the evaluation fails, the document stays at t and the object sets stay empty.
    frame.ClearObjectSets();
    frame.document->SetTime(t);
    if (EvaluateDocument(frame, flags))
        return true;
    LW_Log(LW_LOG_ERROR, "Could not update document");
    return false;
}

// The options pointers a frame carries only while its update runs.
struct FrameOptionsScope {
    // Both pointers are cleared on scope exit, so the frame does not keep pointing at options that
    // belong to the context and may be freed before the frame is.
    FrameOptionsScope(FrameInfo& f, LWRenderOptions* options, std::string* log) : frame(f)
    {
        frame.currentOptions = options;
        frame.optionChangeLog = log;
    }
    ~FrameOptionsScope()
    {
        frame.currentOptions = nullptr;
        frame.optionChangeLog = nullptr;
    }
    FrameInfo& frame;
};

} // namespace

std::string FrameFeedbackLine(const FrameInfo& frame, Int32 frameNumber)
{
    if (frame.frameKind == FRAME_IPR)
        return std::string();
    const char* action = frame.frameKind == FRAME_PROXY_EXPORT ? "Exporting"
                         : frame.frameKind == FRAME_BAKE       ? "Baking"
                                                               : "Rendering";
    std::string fileName = frame.document ? HostToStdString(frame.document->GetFileName().GetString()) : std::string();
    // A bake of a document named shot at frame 12 gives "Baking: shot Frame: 12". Without a
    // document the name part is empty.
    return FormatStdString("%s%s: %s Frame: %d", action, frame.materialPreview ? " Material Preview" : "",
                           fileName.c_str(), int(frameNumber));
}

// Runs in a fixed order: render options, then objects and samples of the scene, scene.Prepare,
// option validation, post effects and finally the sinks. Answers false when the owner has aborted,
// or when the document or one of the tested members is missing.
bool UpdateFrame(RenderContext& context, FrameInfo& frame, std::vector<AOVBlockSink*>* sinks, const HostTime& time,
                 Int32 frameRate, bool quickEvaluation, bool feedbackAllowed)
{
    ProfileScope updateScope(frame.profileNodes, PROFILE_UPDATE_FRAME);
    // Texts and options name the frame being updated, the one of the given time.
    const Int32 frameNumber = FrameNumberOf(time, frameRate);
    SetRenderStatus(context.reporter, "Frame %d: Update Start", int(frameNumber));
    // Only the owner's abort is asked here, not the lock state, and only once: a later abort does
    // not cut the update short.
    if (context.OwnerAborted())
        return false;

    RenderContextMembers& m = context.members;
    LWKX_ASSERT(m.scene && m.tracker && m.extensions && m.options && m.pool);
    LWKX_ASSERT(frame.document != nullptr);
    if (!m.scene || !m.tracker || !m.options || !frame.document)
        return false;
    HostDocument* document = frame.document;

    frame.frameRate = frameRate;
    frame.time = time;
    frame.pathContext = RenderPathContext(document, frame.renderData, &frame.renderSettings, frameNumber);
    frame.RebuildMotionSamples();
    // The document holds still while the frame is updated: its material names are counted once.
    struct MaterialNamesScope {
        // Bound to the scope so that the end call matches the begin call however the function is
        // left.
        explicit MaterialNamesScope(FrameInfo& f) : frame(f) { frame.BeginMaterialNames(); }
        ~MaterialNamesScope() { frame.EndMaterialNames(); }
        FrameInfo& frame;
    } materialNames(frame);

    const Int32 kind = frame.frameKind;
    // IPR and material previews therefore count as interactive; final frames, proxy exports and
    // bakes do not.
    const bool interactive = kind != FRAME_FINAL && kind != FRAME_PROXY_EXPORT && kind != FRAME_BAKE;
    TranslateRenderOptions(m, context.renderFlagA, context.optionChangeLog, frame.renderSettings, frameNumber,
                           interactive, feedbackAllowed, frame);
    // The cast wraps negative frame numbers: frame -1 is stored as 4294967295.
    SetRenderOptionUInt(*m.options, "FrameID", UInt32(frameNumber), context.optionChangeLog);
    // Made current before the scene is translated, and again after Validate below, because the
    // steps in between can reach the options through frame.currentOptions.
    LW_RenderOption_SetCurrentFromObject(m.options);
    {
        FrameOptionsScope optionsScope(frame, m.options, context.optionChangeLog);

        std::string line = FrameFeedbackLine(frame, frameNumber);
        if (!line.empty())
            AddFeedbackMessage(StdToHostString(line), 2);

        frame.SetTransformSample(0);
        Scene& scene = *m.scene;
        // The list may be rebuilt by the steps below; the samples of this frame are these.
        const std::vector<MotionSample> samples = frame.motion.samples;
        // With three samples at -0.25, 0 and +0.25 frames, the first is evaluated, scanned and
        // translated, and the other two are evaluated and have their objects resolved. Each sample
        // then feeds its transforms and deformations to the scene, and the document finally
        // returns to the frame time.
        if (samples.size() > 1) {
            const Int32 flags = quickEvaluation ? 2 : 4;
            const HostTime frameTime = frame.time;
            bool translated = false;
            for (const MotionSample& sample : samples) {
                LWKX_ASSERT(sample.IsValid());
                const HostTime t = sample.ToHostTime(frameTime, frameRate);
                if (sample.transformIndex >= 0)
                    frame.SetTransformSample(uint32_t(sample.transformIndex));
                // Neighbouring samples at the same time share one evaluation. The test on
                // translated forces the first evaluation even when the document already stands at
                // that time, and lets the next sample do the full translation if this one could
                // not be evaluated.
                if (CompareHostTimes(document->GetTime(), t) != 0 || !translated) {
                    if (EvaluateDocumentAt(frame, t, flags)) {
                        if (translated) {
                            // The scene is translated once per frame. Later samples only have
                            // their objects resolved again after the document was re-evaluated.
                            m.tracker->ResolveObjects(frame);
                        } else {
                            m.tracker->ClearPending();
                            m.tracker->Scan(frame, nullptr);
                            scene.Update(frame, sinks);
                            translated = true;
                        }
                    }
                }
                // A negative transformIndex marks a sample without a transform step. A sample can
                // carry a transform, deformations or both.
                if (sample.transformIndex >= 0)
                    UpdateSamples(scene, frame, sample.transformIndex);
                if (!sample.deformations.empty())
                    UpdateDeformation(scene, frame, sample.deformations);
            }
            // Geometry and everything after it must see the document at the frame time, not at the
            // last sample. Skipped when the last sample already was at that time.
            if (CompareHostTimes(document->GetTime(), frameTime) != 0 && EvaluateDocumentAt(frame, frameTime, flags))
                m.tracker->ResolveObjects(frame);
            UpdateGeometry(scene, frame);
        } else {
            // The caller has scanned the document at the frame time already.
            scene.Update(frame, sinks);
            UpdateSamples(scene, frame, 0);
            UpdateGeometry(scene, frame);
        }

        // Still inside the options scope, so the preparation also finds the frame's current
        // options.
        scene.Prepare(frame);
    }

    m.options->Validate();
    LW_RenderOption_SetCurrentFromObject(m.options);

    LWKX_ASSERT(m.scene->camera.GetCoreCamera() != nullptr);
    LWKX_ASSERT(m.postEffects != nullptr);
    if (m.postEffects)
        ApplyFramePostEffects(*m.postEffects, m.scene->camera.GetCoreCamera(), frame);
    // Done after the scene is updated, with the name list owned by that scene. A null list of
    // sinks and null entries in it are both accepted.
    if (sinks) {
        for (AOVBlockSink* sink : *sinks) {
            LWKX_ASSERT(sink != nullptr);
            if (sink)
                sink->SyncCryptomatteNameLists(&m.scene->cryptomatteNames, m.postEffects, &frame.colorConverter,
                                               frame.reporter);
        }
    }

    SetRenderStatus(context.reporter, "Frame %d: Update Completed", int(frameNumber));
    return true;
}
