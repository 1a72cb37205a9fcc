// One mini-renderer pass: the owner's prepare (change level, frame, camera) and the thread's
// update, render and post-processing.
#include "MiniRenderer.h"

#include "AOVChannels.h"
#include "AOVList.h"
#include "DirectAOVOutput.h"
#include "Feedback.h"
#include "ObjectTracker.h"
#include "Preferences.h"
#include "PreviewChangeSet.h"
#include "RenderVideoPost.h"
#include "Scene.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/documents.h>
#include <kx/render.h>
#include <lw/lwchannels.h>
#include <lw/lwcore.h>
#include <lw/lwrender.h>
#include <lw/lwvram.h>

#include <cmath>
#include <optional>
#include <thread>

namespace {

// Ids in the renderer's settings container. Prepare reads the logging switch and writes the other
// two into its own copy of the settings.
enum : Int32 {
    RS_VIZ_MODE = 1104,
    RS_IPR_LOGGING = 20102,
    RS_CLIENT_PRIORITY = 26003,
};

// Compares field by field. A new member of IprOptions has to be added here too, or Prepare will
// not notice when it changes.
bool SameOptions(const IprOptions& a, const IprOptions& b)
{
    return a.selectionMode == b.selectionMode && a.bucketMode == b.bucketMode &&
           a.freezeTessellation == b.freezeTessellation && a.vizMode1 == b.vizMode1 && a.vizMode2 == b.vizMode2 &&
           a.clientPriority == b.clientPriority && a.undersampling == b.undersampling &&
           a.freezeGeometry == b.freezeGeometry && a.textureReloadOff == b.textureReloadOff;
}

// Any difference counts, including one in the pixel aspect, which is compared exactly and without
// a tolerance.
bool SameSize(const RenderSize& a, const RenderSize& b)
{
    return a.outputWidth == b.outputWidth && a.outputHeight == b.outputHeight && a.renderWidth == b.renderWidth &&
           a.renderHeight == b.renderHeight && a.regionX == b.regionX && a.regionY == b.regionY &&
           a.regionWidth == b.regionWidth && a.regionHeight == b.regionHeight && a.pixelAspect == b.pixelAspect;
}

// Adds the time to the first block to its node.
void AddFirstResultTime(ProfileNodeTable* table, double ms)
{
    // Without a table there is nothing to record. The name is set on the first use only, while the
    // total and the count add up over further calls until the nodes are reset.
    if (!table)
        return;
    ProfileNode& node = table->nodes[PROFILE_FIRST_RESULT];
    CoreLockGuard guard(node.lock);
    if (node.name.empty())
        node.name = "First Result";
    node.lastElapsed = ms;
    node.total += ms;
    ++node.count;
}

// The owner is a layered output; IPR frames allocate as interactive too.
UInt32 AllocationFlags(Int32 renderType)
{
    // StartPass allocates the channels and UpdateScene creates the sinks with these same flags, so
    // both must keep going through this function.
    return renderType == FRAME_IPR ? (AOVALLOC_INTERACTIVE | AOVALLOC_MULTILAYER) : AOVALLOC_MULTILAYER;
}

std::string Duration(double ms)
{
    return FormatDuration(ms, false, true);
}

// Expects the layout that FindPreviewCamera writes: the offset first, then the three axes. m[4],
// for example, is the y component of v1.
Matrix MatrixFromRows(const double m[12])
{
    Matrix out;
    out.off = Vector(m[0], m[1], m[2]);
    out.v1 = Vector(m[3], m[4], m[5]);
    out.v2 = Vector(m[6], m[7], m[8]);
    out.v3 = Vector(m[9], m[10], m[11]);
    return out;
}

} // namespace

// ---------------------------------------------------------------- FindPreviewCamera

bool FindPreviewCamera(HostView*& view, HostObject*& camera, HostString& cameraName, double cameraMatrix[12],
                       double& viewValue, double viewDirection[3], HostDocument* document,
                       const CameraSelection& selection)
{
    LWKX_ASSERT(document != nullptr);
    if (!document)
        return false;
    view = document->GetActiveView();
    if (!view)
        return false;
    // A selection made for another document is ignored, and the active view is used instead.
    const bool own = selection.document == document;
    if (own && selection.mode == CAMERASELECT_VIEW) {
        HostElement* element = document->ResolveLink(selection.link);
        // The link may lead nowhere or to an element of another type; the active view then stays
        // in use.
        HostView* selected = element && element->GetType() == ViewType ? dynamic_cast<HostView*>(element) : nullptr;
        if (selected)
            view = selected;
    } else if (own && selection.mode == CAMERASELECT_RENDER_VIEW) {
        if (HostView* renderView = kx::GetRenderView(document))
            view = renderView;
    }

    // The editor camera is the default. It gives way to the scene camera when the view holds a
    // non-empty camera link, and the reported name then changes from the view's to the camera's.
    camera = view->GetEditorCamera();
    cameraName = view->GetName();
    const BaseContainer* data = view->GetDataInstance();
    const HostVariant* link = data ? data->Find(VIEW_CAMERA) : nullptr;
    const bool linked = link && !link->GetLink().IsEmpty();
    if (linked) {
        camera = view->GetSceneCamera();
        LWKX_ASSERT(camera != nullptr);
        if (camera)
            cameraName = camera->GetName();
    }
    LWKX_ASSERT(camera != nullptr);
    if (!camera)
        return false;
    const Matrix mg = camera->GetMg();
    const Vector rows[4] = {mg.off, mg.v1, mg.v2, mg.v3};
    // Row r fills the entries 3r to 3r + 2, so v2.y, with r = 2, lands at index 7.
    for (int r = 0; r < 4; ++r) {
        cameraMatrix[r * 3 + 0] = rows[r].x;
        cameraMatrix[r * 3 + 1] = rows[r].y;
        cameraMatrix[r * 3 + 2] = rows[r].z;
    }
    viewValue = view->GetViewValue();
    HostVariant value;
    // The direction stays zero if the view does not deliver the parameter as a vector.
    Vector direction(0.0, 0.0, 0.0);
    if (view->GetParameter(DescriptionId(VIEW_LIGHT_DIRECTION), value, 0) && value.GetType() == HostVariant::Type::Vector)
        direction = value.GetVector();
    viewDirection[0] = direction.x, viewDirection[1] = direction.y, viewDirection[2] = direction.z;

    if (own && selection.mode == CAMERASELECT_CAMERA) {
        // If the link does not resolve to a camera object, the camera found through the view
        // remains.
        HostElement* element = document->ResolveLink(selection.link);
        if (element && element->GetType() == Ocamera) {
            camera = element->ToObject();
            cameraName = camera->GetName();
        }
    }
    return true;
}

// ---------------------------------------------------------------- MiniRenderThread::Prepare

bool MiniRenderThread::Prepare(MiniRenderThread* job, HostDocument* document, const BaseContainer& renderData,
                               const RenderSize& size, Int32 renderType, Int32 clientKind, const IprOptions& options,
                               Int32 flags, bool& changed, PreviewChangeSet* changeSet,
                               const std::function<void()>& completion)
{
    // The lock is held until the function returns, so a pass cannot read a half-prepared frame.
    // Since prepared is cleared first and set again only at the very end, every early return
    // leaves a job that Run refuses.
    CoreLockGuard guard(job->lock);
    job->prepared = false;
    job->document = document;
    // The pointer alone cannot show whether the document still exists. Run resolves this link and
    // compares the result with the pointer before it uses the document.
    job->documentLink = HostLink(document->GetMarker());
    job->completion = completion;
    changed = false;

    // A new render context holds an empty scene: its first pass translates everything.
    bool initialised = false;
    if (job->needsInit) {
        ExclusiveRenderContextClient client;
        // -1 means that no lock was taken here. With MINIRENDER_CALLER_HOLDS it stays that way,
        // and the block neither locks nor unlocks.
        Int64 token = -1;
        if (!(flags & MINIRENDER_CALLER_HOLDS)) {
            token = LockRenderContext(&client, clientKind, nullptr);
            if (token == -1) {
                job->SetState(MINIRENDER_DEAD);
                return false;
            }
        }
        // The old context goes first, then the stack allocator's video memory if that was
        // requested, and only then is the new context set up.
        job->context.Dispose(false);
        if (job->freeVRAM) {
            LW_Log(LW_LOG_DEBUG, "%s", "MiniRender: Freeing VRAM");
            LW_Renderer_FreeStackAllocatorVRAM();
            job->freeVRAM = false;
        }
        // On failure needsInit stays set, so a later Prepare tries again. The dead state is
        // evaluated after the block, once the lock taken here has been given back.
        if (job->context.Init(document, renderType)) {
            job->needsInit = false;
            initialised = true;
            job->SetState(MINIRENDER_IDLE);
        } else {
            job->SetState(MINIRENDER_DEAD);
        }
        if (token != -1)
            UnlockRenderContext(token);
    }
    if (job->GetState() == MINIRENDER_DEAD)
        return false;

    // The measured preparation time starts here and leaves out setting up a context.
    const double start = ProfileTimerMs();
    ResetProfileNodes(job->profileNodes);
    std::optional<ProfileScope> phase;
    phase.emplace(job->profileNodes, PROFILE_FRAME_PREPARE);

    // A forced pass starts with scan, transforms and full all set, so it ends at the full level
    // whatever the change detection finds.
    const bool forced = (flags & MINIRENDER_PREPARE_ONLY) != 0 || !job->fast;

    job->renderSettings = renderData;
    job->renderSettings.SetInt32(RENDERSETTING_WIDTH, Int32(size.outputWidth));
    job->renderSettings.SetInt32(RENDERSETTING_HEIGHT, Int32(size.outputHeight));
    job->renderSettings.SetFloat(RENDERSETTING_PIXELASPECT, size.pixelAspect);

    // Each value is limited on its own against the output size: with an output width of 640, a
    // region width of 700 becomes 640. The limited size is what goes into the frame, so the
    // comparison below has to use it as well.
    RenderSize clamped = size;
    clamped.regionX = std::min(clamped.regionX, clamped.outputWidth);
    clamped.regionWidth = std::min(clamped.regionWidth, clamped.outputWidth);
    clamped.regionY = std::min(clamped.regionY, clamped.outputHeight);
    clamped.regionHeight = std::min(clamped.regionHeight, clamped.outputHeight);
    // Both comparisons need the size and options of the previous pass, so they must come before
    // frame.Setup receives the new ones.
    const bool regionChanged = !SameSize(clamped, job->frame.frameSize);
    const bool optionsChanged = !SameOptions(options, job->frame.iprOptions);

    job->clientKind = clientKind;

    HostView* view = nullptr;
    HostObject* camera = nullptr;
    HostString cameraName;
    double cameraMatrix[12] = {};
    double viewValue = 0.0;
    double viewDirection[3] = {};
    if (!FindPreviewCamera(view, camera, cameraName, cameraMatrix, viewValue, viewDirection, document,
                           job->selection))
        return false;
    LWKX_ASSERT(camera != nullptr);

    HostRenderSettings* rs = document->GetActiveRenderSettings();
    LWKX_ASSERT(rs != nullptr);
    // A local container takes the settings of the video post, so the overrides below affect this
    // pass and not the document. It stays empty if there are no render settings or no such video
    // post.
    BaseContainer renderer;
    if (BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr)
        if (const BaseContainer* data = vp->GetDataInstance())
            renderer = *data;
    const bool parallelGeometry = GetPrefBool(PREF_PARALLEL_GEOMETRY, false);
    // The logging setting can silence only the IPR client; for other clients the log is on.
    job->logEnabled = clientKind != RENDERCONTEXT_IPR || renderer.GetBool(RS_IPR_LOGGING, true);
    if (renderType == FRAME_IPR && options.bucketMode)
        renderer.SetInt32(RS_RENDERMODE_INTERACTIVE, 1);
    if (options.vizMode2)
        renderer.SetBool(RS_VIZ_MODE, true);
    renderer.SetInt32(RS_CLIENT_PRIORITY, options.clientPriority);

    std::set<std::string> cryptomatteNames;
    CollectCryptomatteAttributeNames(renderer, cryptomatteNames);
    SceneScale scale;
    SceneScale::FromSettings(scale, renderer, document, nullptr);

    LWKX_ASSERT(job->context.members.extensions != nullptr);
    FrameSetupArgs args;
    args.document = document;
    args.camera = camera;
    args.cameraName = cameraName;
    args.cameraMatrix = MatrixFromRows(cameraMatrix);
    args.viewValue = viewValue;
    args.viewDirection = Vector(viewDirection[0], viewDirection[1], viewDirection[2]);
    args.frameSize = clamped;
    args.renderData = rs;
    args.renderSettings = &renderer;
    args.reporter = job->context.reporter;
    args.profileNodes = job->profileNodes;
    args.sceneExtensions = job->context.members.extensions;
    args.frameKind = renderType;
    args.iprOptions = options;
    args.parallelGeometry = parallelGeometry;
    args.materialPreview = renderType == FRAME_MATERIAL_PREVIEW;
    args.kind6Flag = (flags & MINIRENDER_KIND6) != 0;
    args.renderGamma = job->displayGamma;
    args.displayGamma = job->gamma22;
    args.sceneScale = scale;
    args.renderProfile = job->renderProfile;
    args.outputProfile = job->targetProfile;
    args.iprFlag = renderType == FRAME_IPR;
    args.cryptomatteNames = cryptomatteNames;
    job->frame.Setup(args);
    job->frame.reserved1 = nullptr;

    // A one-time request: the frame's texture list is emptied for this pass and the flag is
    // cleared again.
    if (job->rescan) {
        job->frame.textures.Clear();
        job->rescan = false;
    }

    const UInt32 hash = ObjectStateHash(job->frame.camera);
    // UpdateScene resets the level to MINIRENDER_LEVEL_NONE once an update has succeeded. A full
    // or transforms level found here therefore means that the work was prepared but not completed,
    // and the branches below ask for it again.
    const Int32 previousLevel = job->level;
    const bool aborted = job->GetState() == MINIRENDER_ABORTED;
    const bool inputChanged = hash != job->cameraHash || regionChanged || optionsChanged;
    bool full = forced;
    bool transforms = forced;
    bool scan = forced || inputChanged;
    // Stored only after the comparison above; the other way round, a changed camera would never be
    // noticed.
    job->cameraHash = hash;
    if (aborted && previousLevel <= MINIRENDER_LEVEL_LIGHT) {
        scan = true;
    } else if (previousLevel == MINIRENDER_LEVEL_FULL) {
        scan = full = transforms = true;
    } else if (previousLevel == MINIRENDER_LEVEL_TRANSFORMS) {
        scan = transforms = true;
    }
    // A fresh context has nothing to build on, so the result of the change detection cannot lower
    // the level.
    if (initialised)
        scan = full = transforms = true;

    // Stays true when there is no change set, because the pass then has no means of telling that
    // the camera is the same.
    bool cameraChanged = true;
    const double detectStart = ProfileTimerMs();
    if (changeSet) {
        using F = PreviewChangeSet;
        const PreviewChangeSet& c = *changeSet;
        PreviewChangeSet::Detect(*changeSet, document, job->frame.colorSettings, view, job->frame.camera, viewValue,
                                 options, true);
        // A scan that is already due counts as a camera change too, so changed inputs or an
        // interrupted pass make the owner see a change even if none of the tested flags is set.
        cameraChanged = scan || c.Has(F::CamPl) || c.Has(F::BD) || c.Has(F::Cam) || c.Has(F::CamPrm) ||
                        c.Has(F::RD) || c.Has(F::ROvr);
        // The flags can only raise the level, since the earlier value is always part of the
        // expression. VDep counts only together with a camera change, which is why cameraChanged
        // has to be worked out first.
        full = full || c.Has(F::MatT) || c.Has(F::DocP) || c.Has(F::Scl) || c.Has(F::IAni) || c.Has(F::LM) ||
               c.Has(F::IM) || c.Has(F::MO) || (c.Has(F::VDep) && cameraChanged);
        // What already asked for a scan (changed inputs, an interrupted pass) keeps it.
        scan = scan || transforms || full || c.Has(F::MatC) || c.Has(F::Doc) || c.Has(F::OChk) ||
               c.Has(F::CMap) || c.Has(F::Spec);
    } else {
        // Without a change set nothing can be ruled out, so everything is redone.
        full = transforms = scan = true;
    }
    const double detectTime = ProfileTimerMs() - detectStart;

    ChangeReasons reasons;
    const double scanStart = ProfileTimerMs();
    if (scan) {
        ObjectTracker* tracker = job->context.GetObjectTracker();
        // The tracker can raise the level but not lower it: 1 asks for transforms, 2 for a full
        // update. A context without a tracker counts as 2.
        const int scanLevel = tracker ? tracker->Scan(job->frame, &reasons) : 2;
        if (scanLevel == 1)
            transforms = true;
        else if (scanLevel == 2)
            full = true;
    }
    const double scanTime = ProfileTimerMs() - scanStart;

    bool addLight = DefaultLightAllowed(renderer, document);
    if (addLight) {
        // With selection mode 0 the whole document decides. Otherwise the frame's own set of
        // lights is searched, and a single light enabled for rendering is enough to leave the
        // default light out.
        if (options.selectionMode == 0) {
            addLight = SceneHasNoLights(document);
        } else {
            bool anyEnabled = false;
            if (size_t(ITEM_LIGHT) < job->frame.objectSets.size())
                for (const auto& [key, record] : job->frame.objectSets[ITEM_LIGHT]) {
                    (void)key;
                    if (record && IsRenderEnabledChecked(record->Leaf(), document)) {
                        anyEnabled = true;
                        break;
                    }
                }
            addLight = !anyEnabled;
        }
    }
    job->frame.defaultLight = addLight;

    // The strongest demand wins: if both full and transforms are set, the level is full.
    const Int32 level = full ? MINIRENDER_LEVEL_FULL : transforms ? MINIRENDER_LEVEL_TRANSFORMS : MINIRENDER_LEVEL_LIGHT;
    job->level = level;
    job->frame.updateLevel = level;

    const Int32 previousState = job->previousState.load();
    // Resuming needs an aborted pass with unchanged inputs and only light work to do. The abort
    // must have come during warm-up or rendering, or during the update of a pass that was itself
    // resuming; job->resume on the right still holds the value from that earlier pass.
    job->resume = level == MINIRENDER_LEVEL_LIGHT && !inputChanged && aborted &&
                  (previousState == MINIRENDER_WARMUP || previousState == MINIRENDER_RENDERING ||
                   (previousState == MINIRENDER_UPDATING && job->resume));

    // Moved objects need a new picture as much as a moved camera: the owner aborts the pass
    // that still shows the old places.
    changed = cameraChanged || full || transforms;
    job->prepareTime = ProfileTimerMs() - start;
    job->detectTime = detectTime;
    job->scanTime = scanTime;

    if (changed) {
        std::string text = "Time:" + Duration(job->prepareTime) + "(" + Duration(detectTime) + "/" +
                           Duration(scanTime) + ")";
        if (changeSet) {
            std::string described;
            PreviewChangeSet::Describe(*changeSet, described);
            text += " QScan:[" + described;
            if (regionChanged)
                text += " VpChg";
            text += "]";
        }
        text += " Scan:[";
        // This array and the names below are matched by position, and the loop runs over exactly
        // eight entries, so a new reason needs an entry in both and a new count. If objects and
        // transforms changed, the text reads "Content XForm".
        const uint8_t* words[] = {&reasons.objectsChanged,    &reasons.instanceSourcesChanged,
                                  &reasons.referencedObjectsChanged, &reasons.materialsChanged,
                                  &reasons.objectSetChanged,  &reasons.fingerprintsChanged,
                                  &reasons.attributesChanged, &reasons.transformsChanged};
        const char* names[] = {"Content", " Ext", " Indr", " Mat", " Path", " KN", " UD", " XForm"};
        for (size_t i = 0; i < 8; ++i)
            if (*words[i])
                text += names[i];
        text += "] Res:[";
        if (!job->fast)
            text += "NoFast";
        if (forced)
            text += " Forced";
        if (scan)
            text += " Scan";
        if (cameraChanged)
            text += " Camera";
        if (transforms)
            text += " XForm";
        if (full)
            text += " Full";
        text += "]";
        if (job->resume)
            text += " [Resume]";
        job->description = text;
        LW_Log(LW_LOG_DEBUG, "MiniRender: Prepared: %s PLvl:%d Lvl:%d", text.c_str(), previousLevel, level);
    }

    // Comes last because Run takes this flag as its sign that the frame is complete.
    job->prepared = true;
    return true;
}

// ---------------------------------------------------------------- MiniRenderHostThread

MiniRenderHostThread::MiniRenderHostThread(MiniRenderer* renderer) : m_renderer(renderer), m_client(this)
{
}

// The thread has to end before anything is deleted, because a running pass still uses the sinks
// and direct outputs. The sinks go before the direct outputs they were attached to, as at the end
// of Run.
MiniRenderHostThread::~MiniRenderHostThread()
{
    End(true);
    LWKX_ASSERT(!m_lock.IsLocked());
    DeleteAOVBlockSinks(m_sinks);
    for (DirectAOVOutput* o : m_directOutputs)
        DestroyDirectAOVOutput(o);
    m_directOutputs.clear();
}

bool MiniRenderHostThread::StartPass(MiniRenderThread* job, const AOVChannelState* channels, PreviewRenderer* output,
                                     Int32 changeCounter, Int32 flags)
{
    // The members set below are read by the running pass without a lock, so they must not be
    // replaced while it is active.
    if (IsRunning()) {
        ReportAssertion(__FILE__, __LINE__);
        return false;
    }
    m_job.store(job);
    m_flags = flags;
    // Channels passed by the caller are taken over as they are. Otherwise they are allocated from
    // the frame's settings, which requires an output and a job that Prepare has already given a
    // document.
    if (channels) {
        m_channels = *channels;
    } else {
        m_channels.Reset();
        LWKX_ASSERT(output != nullptr && job && job->frame.document != nullptr);
        if (output && job && job->frame.document)
            AllocateAOVChannels(m_channels, job->frame.renderSettings, *output, job->frame.document,
                                AllocationFlags(job->frame.frameKind), &output->mainAOV);
    }
    m_output = output;
    // Signals left from the previous pass would release waiters at once, and an abort flag left
    // set would stop the new pass at its first check.
    m_ended.Reset();
    m_prepared.Reset();
    m_firstResult.Reset();
    m_renderer->ClearAborted();
    // Kept aside for now; it becomes the last updated state only when the scene update has
    // succeeded.
    m_counterAtStart.store(changeCounter);
    return true;
}

void MiniRenderHostThread::Wait()
{
    if (!IsRunning())
        return;
    m_ended.Wait();
    // The body has returned; the host marks the thread ended right after.
    while (IsRunning())
        std::this_thread::yield();
}

bool MiniRenderHostThread::AbortCheck(LWProgressReporter* reporter)
{
    (void)reporter;
    // Only the renderer's flag is read, so an abort takes effect when the pass next polls it.
    return m_renderer->IsAborted();
}

void MiniRenderHostThread::Run()
{
    const bool skipRender = (m_flags & MINIRENDER_PREPARE_ONLY) != 0;
    // There are three cases: the caller holds the render context and keeps it, the caller has
    // locked it and hands over the token for Run to release, or Run locks and unlocks it by
    // itself.
    const bool lockHere = !(m_flags & (MINIRENDER_CALLER_HOLDS | MINIRENDER_CALLER_LOCKED));
    const bool callerLocked = (m_flags & MINIRENDER_CALLER_LOCKED) != 0;
    if (callerLocked)
        LWKX_ASSERT(token.load() != -1);

    MiniRenderThread* job = m_job.load();
    bool usable = false;
    if (job) {
        CoreLockGuard guard(job->lock);
        // The document may have been closed or replaced since Prepare, so the link must still
        // resolve to the very same pointer.
        usable = job->prepared && kx::ResolveDocumentLink(job->documentLink) == job->document;
    }
    if (!usable) {
        // Even a pass that does nothing must release a token handed to it and signal m_prepared;
        // otherwise the context would stay locked and a waiter would hang.
        Int64 held = token.exchange(-1);
        if (callerLocked && held != -1)
            UnlockRenderContext(held);
        m_prepared.Signal();
        m_job.store(nullptr);
        return;
    }

    const double start = ProfileTimerMs();
    m_passDuration.store(0.0);
    LWProgressReporter* reporter = job->context.reporter;
    job->SetState(MINIRENDER_UPDATING);

    bool result = false;
    RenderSize size;
    // Starts as true when the caller already has the context. If locking fails here, UpdateScene
    // is not reached, so m_prepared is signalled on the spot, and result stays false and leads to
    // the aborted state.
    bool locked = !lockHere;
    if (lockHere) {
        const Int64 t = LockRenderContext(&m_client, job->clientKind, nullptr);
        token.store(t);
        locked = t != -1;
        if (!locked)
            m_prepared.Signal();
    }
    if (locked) {
        // Read once, so that muting and unmuting the log stay paired even if the job is prepared
        // anew in the meantime.
        const bool logEnabled = job->logEnabled;
        if (!logEnabled)
            LW_Log_Mute();
        bool resume = false;
        result = UpdateScene(size, resume, reporter);
        // Signalled whether or not the update succeeded: it tells that UpdateScene has finished,
        // not that its result can be used.
        m_prepared.Signal();
        if (result && !AbortCheck(reporter))
            result = Render(resume, skipRender, reporter);
        if (result && !AbortCheck(reporter))
            result = PostProcess(size, reporter);

        // Runs after a failed or aborted pass as well. The sinks check their channels before they
        // are deleted, and the direct outputs go after them.
        if (m_output) {
            m_output->OnFrameEnd();
            for (AOVBlockSink* sink : m_sinks)
                sink->CheckChannel(true);
            DeleteAOVBlockSinks(m_sinks);
            for (DirectAOVOutput* o : m_directOutputs) {
                LWKX_ASSERT(o != nullptr);
                if (o)
                    DestroyDirectAOVOutput(o);
            }
            m_directOutputs.clear();
        }
        if (!logEnabled)
            LW_Log_Unmute();
        {
            CoreLockGuard guard(job->lock);
            RenderStats::FillTimeTokens(*job->profileNodes, job->pathTokens);
            // The thread's handle goes with the pass; the next pass sets its own.
            job->frame.SetHostThread(nullptr);
        }
        if (lockHere || callerLocked) {
            // Exchanging the token for -1 takes it out in one step, so the same lock cannot be
            // released twice.
            Int64 held = token.exchange(-1);
            if (held != -1)
                UnlockRenderContext(held);
        }
        SetFeedbackRenderState(0);
    }

    // The abort flag is asked once more because UpdateScene and PostProcess also return true when
    // an abort cuts them short.
    if (!AbortCheck(reporter) && result) {
        job->SetState(MINIRENDER_IDLE);
    } else {
        job->MoveToState(MINIRENDER_ABORTED);
        // The callback is copied under the lock and called after the lock is released, so it does
        // not run while this thread holds the job.
        std::function<void()> completion;
        {
            CoreLockGuard guard(job->lock);
            completion = job->completion;
        }
        if (completion)
            completion();
    }
    // The host thread is gone after this pass: its end must not read as an abort of the next.
    m_renderer->SetAbortThread(nullptr);
    if (reporter)
        reporter->ReportProgress("", 0.0f);
    if (job->logEnabled || skipRender)
        RenderStats::PrintSummary(*job->profileNodes);
    // Cleared only after the last use of the job; from here on OnFirstResult finds no job and just
    // signals.
    m_job.store(nullptr);
    m_passDuration.store(ProfileTimerMs() - start);
}

// Holds the job's lock for the whole update, so Prepare cannot change the frame underneath it. The
// size and the resume flag are copied out for the later steps, which run without this lock.
bool MiniRenderHostThread::UpdateScene(RenderSize& size, bool& resume, LWProgressReporter* reporter)
{
    MiniRenderThread* job = m_job.load();
    CoreLockGuard guard(job->lock);
    ProfileScope phase(job->profileNodes, PROFILE_SCENE_UPDATE);
    FrameInfo& frame = job->frame;
    size = frame.frameSize;
    const Int32 renderType = frame.frameKind;
    resume = job->resume;

    frame.FillPathTokens(job->pathTokens);
    frame.SetHostThread(Handle());

    // True here does not mean that the scene was updated. Run checks the abort flag before it
    // renders, and the job's level is left alone, so the next Prepare sees the work as still open.
    if (AbortCheck(reporter))
        return true;
    if (!resume && reporter)
        reporter->ReportProgress("Updating", 0.0f);
    SetFeedbackRenderState(1);
    LW_RenderChannel_ResetAll();

    if (m_output) {
        // The output stays locked while its sinks are built. The order matters: the sinks are
        // created and configured first, the direct outputs are then set up from them, and the
        // sinks are attached last because they need the finished list of direct outputs.
        m_output->Lock();
        CreateAOVBlockSinks(m_channels, frame.renderSettings, *m_output, job->document, m_sinks, size.outputWidth,
                            size.outputHeight, renderType, AllocationFlags(renderType), &m_output->mainAOV);
        LW_RenderChannel_SetNumMaterialAOVs(UInt32(m_channels.channelCounts[AOVCOUNT_MATERIALAOV]));
        LW_RenderChannel_SetNumPuzzleMattes(UInt32(m_channels.channelCounts[AOVCOUNT_PUZZLEMATTE]));
        for (AOVBlockSink* sink : m_sinks) {
            // A failed allocation is logged with the name of the AOV and does not end the pass.
            if (!sink->ConfigureChannel(m_output, true)) {
                const std::string name = HostToStdString(sink->GetName());
                LW_Log(LW_LOG_ERROR, "MiniRender: Could not allocate AOV '%s'", name.c_str());
            } else {
                sink->ResetOutput();
            }
        }
        const LWBlockSinkFileFormatInfo format;
        SetupDirectAOVOutputs(m_directOutputs, m_sinks, frame.GetOutputFolder(), HostString(), HostString(), false,
                              HostString(), 0, size.outputWidth, size.outputHeight, double(job->displayGamma), false,
                              false, false, format, 0, false, AOVRENDER_MINI, false);
        for (DirectAOVOutput* o : m_directOutputs)
            o->CreateSink(frame);
        for (AOVBlockSink* sink : m_sinks)
            sink->ResetOutput();
        for (AOVBlockSink* sink : m_sinks)
            sink->AttachToChannel(&m_directOutputs);
        m_output->Unlock();
        m_output->OnFrameBegin(size);
    }

    // Registered for the length of the scene update only; Render takes it back before the warm-up
    // starts.
    m_renderer->SetAbortThread(this);
    HostDocument* document = job->document;
    const bool result = UpdateFrame(job->context, frame, m_output ? &m_sinks : nullptr, document->GetTime(),
                                    document->GetFps(), true, false);
    // Only a successful update counts as done. After a failure the level keeps its value, so the
    // next Prepare asks for at least the same full or transforms work again.
    if (result) {
        m_lastUpdated.store(m_counterAtStart.load());
        job->level = MINIRENDER_LEVEL_NONE;
    }
    return result;
}

bool MiniRenderHostThread::Render(bool resume, bool skipRender, LWProgressReporter* reporter)
{
    MiniRenderThread* job = m_job.load();
    if (!resume && reporter)
        reporter->ReportProgress("Rendering", 0.0f);
    m_renderer->SetAbortThread(nullptr);
    job->SetState(MINIRENDER_WARMUP);
    SetFeedbackRenderState(2);

    bool result = true;
    {
        ProfileScope phase(job->profileNodes, PROFILE_RENDER);
        // The start time is stored before the pending flag is raised, because whoever takes the
        // flag reads the time straight afterwards.
        m_renderStart.store(ProfileTimerMs());
        m_firstResultPending.store(true);
        // Without a render no first block will arrive, so the state change, the time entry and the
        // signal that OnFirstResult would otherwise provide are made here.
        if (skipRender) {
            job->SetState(MINIRENDER_RENDERING);
            if (m_firstResultPending.exchange(false))
                AddFirstResultTime(job->profileNodes, ProfileTimerMs() - m_renderStart.load());
            m_firstResult.Signal();
        } else {
            Scene* scene = job->context.members.scene;
            // Set only for a resumed pass whose scene exists and reports no camera change; in
            // every other case it is reset, so a value from an earlier pass cannot linger.
            job->context.renderFlagB = resume && scene && !scene->cameraChanged;
            result = job->context.Render(nullptr);
        }
    }
    // The render phase has closed with its block, so this time is entered separately. The clean-up
    // also runs when rendering has failed.
    ProfileScope dispose(job->profileNodes, PROFILE_DISPOSE);
    job->context.DisposeUnusedGeometry();
    return result;
}

bool MiniRenderHostThread::PostProcess(const RenderSize& size, LWProgressReporter* reporter)
{
    MiniRenderThread* job = m_job.load();
    ProfileScope phase(job->profileNodes, PROFILE_POST_RENDER);
    const size_t n = m_sinks.size();
    for (size_t i = 0; i < n; ++i) {
        if (AbortCheck(reporter))
            break;
        const std::string text = "Post-Processing '" + HostToStdString(m_sinks[i]->GetName()) + "'";
        // The progress is the share of sinks already finished, cut to whole percent: with three
        // sinks it reads 0, 33 and 66.
        if (reporter)
            reporter->ReportProgress(text.c_str(), std::trunc(100.0f * float(i) / float(n)));
        m_sinks[i]->PostProcess(size.outputWidth, size.outputHeight);
    }
    // Also reached when an abort ends the loop early; Run tells the two cases apart by asking the
    // abort flag again.
    return true;
}

void MiniRenderHostThread::OnFirstResult()
{
    if (MiniRenderThread* job = m_job.load()) {
        job->SetState(MINIRENDER_RENDERING);
        // The exchange lets only one call per pass record the time, however many blocks report. It
        // also keeps this apart from the entry that Render makes when it skips rendering.
        if (m_firstResultPending.exchange(false))
            AddFirstResultTime(job->profileNodes, ProfileTimerMs() - m_renderStart.load());
    }
    // Signalled even without a job, so that a waiter is released in any case.
    m_firstResult.Signal();
}
