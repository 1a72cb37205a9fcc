// The Execute callback of the render video post: a sequence opens (lock, outputs), every frame is
// scanned, updated, rendered on the renderer's thread, post-processed and written, and the
// sequence closes (release, unlock). The order of the steps is what the lock, the render context,
// the sinks and the profile summary rely on.
#include "DocStates.h"
#include "AOVBlockSink.h"
#include "AOVChannels.h"
#include "AOVList.h"
#include "AOVOutputPath.h"
#include "DirectAOVOutput.h"
#include "Feedback.h"
#include "ObjectTracker.h"
#include "ParticleLibrary.h"
#include "Preferences.h"
#include "RView/RView.h"
#include "RenderStatus.h"
#include "RenderVideoPost.h"
#include "Scene.h"
#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <lw/lwcolorspace.h>
#include <lw/lwcore.h>

#include <cmath>
#include <optional>
#include <set>

namespace {

// A linear picture holds the renderer's pixels as they are, in its rendering space (set by the
// frame's options): the saved file names that space.
void TagRenderingSpace(HostBitmap* bitmap)
{
    if (!bitmap)
        return;
    HostColorProfile profile = bitmap->GetColorProfile();
    LWString name;
    float chromaticities[8];
    // The kind is tested first, so the core is asked for its space only when the picture is
    // linear. If it cannot name one, the profile stays as it was.
    if (profile.GetKind() != HostColorProfile::Kind::Linear || !LW_Renderer_GetRenderingColorSpace(name, chromaticities))
        return;
    profile.SetLinearSpace(StdToHostString(name.str()), chromaticities);
    bitmap->SetColorProfile(profile);
}

// The fallback covers two cases: no preference container at all, and a container without this id.
bool PrefBool(Int32 id, bool fallback)
{
    BaseContainer prefs;
    if (!GetPluginPrefContainer(prefs))
        return fallback;
    return prefs.GetBool(id, fallback);
}

// The order of the tests decides. Viewport wins over preview, and preview over external: PREVIEW
// with EXTERNAL gives the preview kind, no flags at all give the viewport kind, and only EXTERNAL
// without the other two reaches the final render kind.
Int32 LockKindOf(Int32 flags)
{
    if (flags & VIDEOPOSTFLAG_VIEWPORT)
        return RENDERCONTEXT_VIEWPORT;
    if (flags & VIDEOPOSTFLAG_PREVIEW)
        return RENDERCONTEXT_PREVIEW;
    if (!(flags & VIDEOPOSTFLAG_EXTERNAL))
        return RENDERCONTEXT_VIEWPORT;
    return RENDERCONTEXT_RENDER;
}

BaseContainer RenderDataOf(HostRender* render)
{
    // Without a render the container is empty, so callers reading from it get their defaults.
    return render ? render->GetRenderData() : BaseContainer();
}

// Starts node 24's clock without making it current: the output target stops it at the first block.
void StartClock(ProfileNodeTable& table, int index)
{
    ProfileNode& node = table.nodes[index];
    // The clock is stopped elsewhere, by the output target, so its fields are written under the
    // node's own lock.
    CoreLockGuard guard(node.lock);
    node.start = ProfileTimerMs();
    node.lastElapsed = 0.0;
    ++node.count;
}

} // namespace

// Missing input is tolerated: no bitmap gives a size of 0 by 0, no settings give zero dimensions
// and a pixel aspect of 1.0. Null region corners mean that no region is set, as at the sequence
// open.
RenderSize Renderer::MakeRenderSize(const HostBitmap* bitmap, const HostRenderSettings* renderSettings,
                                    const Int32* regionCorners)
{
    const BaseContainer* data = renderSettings ? renderSettings->GetDataInstance() : nullptr;
    const Int64 w = bitmap ? bitmap->GetWidth() : 0;
    const Int64 h = bitmap ? bitmap->GetHeight() : 0;
    return RenderSize::Make(w, h, data ? data->GetInt32(RD_WIDTH) : 0, data ? data->GetInt32(RD_HEIGHT) : 0,
                            data ? data->GetFloat(RD_PIXEL_ASPECT, 1.0) : 1.0, regionCorners);
}

// The container stored in the render's own data wins over the node's settings. It is returned by
// value because the pointer found here leads into a local copy that ends with the function.
BaseContainer Renderer::EffectiveSettings(HostRender* render) const
{
    if (render) {
        const BaseContainer data = render->GetRenderData();
        if (const BaseContainer* over = data.GetContainer(ID_RENDERER_VIDEOPOST))
            return *over;
    }
    return Settings();
}

// Turns a break of the host's thread into a stop request for the render context. It only asks; the
// render loop and the post-processing find the request through StopRequested.
void Renderer::CheckHostBreak()
{
    HostThreadHandle* caller = callerThread.load();
    // A caller thread that no longer runs counts as a break too. With no caller stored there is
    // nothing to watch.
    if (!caller || (kx::ThreadIsRunning(caller) && !kx::ThreadTestBreak(caller)))
        return;
    const Int64 token = holder.token.load();
    // A token of -1 means that no lock is held, so there is no context to stop.
    if (token != -1)
        RequestRenderContextStop(token);
}

bool Renderer::StopRequested() const
{
    // Tested before the token, so a stop noted during a suspension counts whatever the token says
    // by then.
    if (stoppedWhileSuspended)
        return true;
    const Int64 token = holder.token.load();
    return token != -1 && IsRenderContextStopRequested(token);
}

void Renderer::ClearRenderStatus()
{
    if (HostRenderJob* j = renderJob.load())
        j->SetStatusText(HostString());
    if (renderViewFrame.load())
        RView::SetRenderStatusText(HostString(), 0);
}

// Sorts the host's calls: a sequence is handled at both its open and its close, a frame only at
// its close, and the opening of a render just announces the job and prepares the particles. Any
// other call returns OK without work.
Int32 RendererExecute(Renderer& r, BaseVideoPost* node, const VideoPostCall* call)
{
    if (!call) {
        LWKX_ASSERT(false);
        return RENDERRESULT_OK;
    }
    if (node)
        r.node = node;
    if (LW_Log_IsMuted())
        LW_Log_Unmute();
    // Refreshed at each call and before CheckHostBreak, which reads the thread stored here.
    r.callerThread.store(call->thread);
    r.renderJob.store(call->renderJob);
    r.CheckHostBreak();

    if (call->renderJob && call->kind == VIDEOPOSTCALL_RENDER && call->open) {
        call->renderJob->NotifyRenderStart();
        PrepareParticlePlugin(call->document);
    }

    if (call->kind == VIDEOPOSTCALL_SEQUENCE)
        return call->open ? r.BeginSequenceCall(*call) : r.EndSequenceCall(*call);
    if (call->kind == VIDEOPOSTCALL_FRAME && !call->open)
        return r.RenderFrameCall(*call);
    return RENDERRESULT_OK;
}

// Takes the lock before anything touches the core. If the lock is refused, locked stays false and
// EndSequenceCall has nothing to unlock; if the setup fails later, locked stays true and releasing
// the lock is left to EndSequenceCall.
Int32 Renderer::BeginSequenceCall(const VideoPostCall& call)
{
    editorRender = !(call.flags & VIDEOPOSTFLAG_EXTERNAL);
    channelsConfigured = false;
    previewRender = (call.flags & VIDEOPOSTFLAG_PREVIEW) != 0;
    lockKind = LockKindOf(call.flags);
    // Read once per sequence, so changing the preference meanwhile does not alter the frames still
    // to come.
    preferenceFlag = PrefBool(PREF_PARALLEL_GEOMETRY, false);
    locked = false;
    stoppedWhileSuspended = false;

    // The holder gets its thread and job before the lock is requested with it.
    holder.Prepare(call.thread, &job);
    const Int64 token = LockRenderContext(&holder, lockKind, call.network);
    if (token == -1)
        return RENDERRESULT_FAILED;
    holder.token.store(token);
    locked = true;

    HostRender* render = call.render;
    HostDocument* document = call.document;
    LWKX_ASSERT(render && document);
    if (render) {
        BaseContainer data = render->GetRenderData();
        data.SetBool(RD_6019, false);
        // The flag was changed in a local copy, so the container has to be written back.
        render->SetRenderData(data);
    }
    HostBitmap* bitmap = render ? render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID) : nullptr;
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    LWKX_ASSERT(bitmap && rs);

    const RenderSize size = MakeRenderSize(bitmap, rs, nullptr);
    const GammaResult g = Gamma(rs, editorRender, previewRender,
                                bitmap ? bitmap->GetColorProfile() : HostColorProfile::SRGB(), document, call.network);
    // RenderFrameCall uses entry 0 as render gamma and entry 1 as display gamma; entry 2 goes to
    // the AOV output rules.
    for (int i = 0; i < 3; ++i)
        gamma[i] = g.gamma[i];
    const Int32 frameKind = editorRender ? FRAME_EDITOR : FRAME_FINAL;
    const BaseContainer settings = EffectiveSettings(render);
    // Has to be set before BeginSequence, which decides by it whether Direct outputs are made.
    renderViewOutput = settings.GetBool(RS_RENDERVIEW_OUTPUT, false);
    SceneScale scale;
    SceneScale::FromSettings(scale, settings, document, nullptr);

    return BeginSequence(settings, document, bitmap, render, g, frameKind, scale, size) ? RENDERRESULT_OK
                                                                                        : RENDERRESULT_FAILED;
}

// Expects the lock to be held. Leftover previews and deferred contexts go first, then the context
// is set up, then the channels, and the Direct outputs come last because they are added to sinks.
bool Renderer::BeginSequence(const BaseContainer& settings, HostDocument* document, HostBitmap* bitmap,
                             HostRender* render, const GammaResult& g, Int32 frameKind, const SceneScale& scale,
                             const RenderSize& size)
{
    (void)scale;
    LW_Log(LW_LOG_DEBUGVERBOSE, "%s", "Renderer: Disposing Material Previews");
    ResetPreviewSceneRenderers();
    DisposeDeferredContexts(true);
    LW_Log(LW_LOG_DEBUGVERBOSE, "%s", "Renderer: Disposal Completed");

    if (!context.Init(document, frameKind))
        return false;

    // Clears channels, material AOVs and puzzle mattes, so that the allocation below does not mix
    // with what an earlier render left. EndSequenceCall clears the same three again.
    LW_RenderChannel_ResetAll();
    if (LWRenderChannelMain* main = LW_RenderChannel_GetMain())
        main->SetEnabled(false);
    LW_RenderChannel_SetNumMaterialAOVs(0);
    LW_RenderChannel_SetNumPuzzleMattes(0);

    hostRender = render;
    const BaseContainer data = RenderDataOf(render);
    const bool alpha = data.GetBool(RD_ALPHA, false);
    SetupSequenceOutput(bitmap, document, settings, g, alpha, frameKind, size);

    // From here on EndSequenceCall knows that there are channels to reset.
    channelsConfigured = true;
    AllocateFrameAOVChannels(true);

    // Direct outputs need a render that is not an editor render, plus either the render setting or
    // the RenderView output.
    const bool wanted = data.GetBool(RD_DIRECT_OUTPUTS, false) || renderViewOutput;
    if (!editorRender && wanted) {
        HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
        const bool frameCheck = CheckOutputFrame(&data, document ? document->GetTime() : HostTime{0, 1});
        const HostString path = ReadOutputPathSetting(rs);
        const std::string text = HostToStdString(path);
        LW_Log(LW_LOG_DEBUGVERBOSE, "Renderer: Direct AOV Output Path: '%s'", text.c_str());
        // An empty path is accepted for the RenderView output, because RenderFrameCall then saves
        // no files from these outputs.
        if (!path.IsEmpty() || renderViewOutput) {
            HostString separator;
            Int32 digits = 0;
            GetFrameNameFormat(rs, separator, digits);
            ApplyAOVOutputRules(sinks, directOutputs, settings, path, nullptr, frameCheck, separator, digits,
                                size.outputWidth, size.outputHeight, gamma[2], frameKind, renderViewOutput);
        }
    }
    return true;
}

// Runs one frame in phases: gather the input, scan and update the scene, render, post-process,
// save and clean up. After the preparation a failed, stopped or aborted frame does not return
// early but skips the steps it cannot use, so that the sinks, the output and the profile are
// always closed.
Int32 Renderer::RenderFrameCall(const VideoPostCall& call)
{
    const bool interactive = (call.flags & VIDEOPOSTFLAG_INTERACTIVE) != 0;
    HostDocument* document = call.document;
    HostRender* render = call.render;
    HostRenderJob* rjob = call.renderJob;
    Int32 result = RENDERRESULT_OK;

    ClearRenderStatus();
    ResetProfileNodes(&profile);
    // Holds one timing scope at a time; reset ends the running phase before the next one starts.
    std::optional<ProfileScope> phase;
    phase.emplace(&profile, PROFILE_FRAME_PREPARE);
    // The state goes to 1 for the preparation, 2 for the render and what follows it, and back to 0
    // at the end.
    SetFeedbackRenderState(1);

    HostBitmap* bitmap = render ? render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID) : nullptr;
    Int32 region[4] = {0, 0, 0, 0};
    // The corners count only if this returns true; otherwise MakeRenderSize gets null instead of
    // the four zeros.
    const bool hasRegion = rjob && rjob->GetRenderRegion(region[0], region[1], region[2], region[3]);
    HostRenderCamera camera;
    const bool hasCamera = rjob && rjob->GetRenderCamera(camera) && camera.camera;
    LWKX_ASSERT(document && bitmap && hasCamera);

    double viewValue = 0.0;
    Vector viewDirection(0, 0, 0);
    if (HostView* view = document ? document->GetActiveView() : nullptr) {
        viewValue = view->GetViewValue();
        viewDirection = GetParamVector(view, VIEW_LIGHT_DIRECTION);
    }

    // An abort left over from an earlier frame must not end this one.
    aborted.exchange(false);

    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    LWKX_ASSERT(rs);
    const RenderSize size = MakeRenderSize(bitmap, rs, hasRegion ? region : nullptr);
    BaseContainer settings = EffectiveSettings(render);
    const Int32 frameKind = editorRender ? FRAME_EDITOR : FRAME_FINAL;
    std::set<std::string> cryptomatteNames;
    CollectCryptomatteAttributeNames(settings, cryptomatteNames);
    SceneScale scale;
    SceneScale::FromSettings(scale, settings, document, nullptr);

    FrameInfo frame;
    FrameSetupArgs args;
    args.document = document;
    args.camera = camera.camera;
    args.cameraName = camera.name;
    args.cameraMatrix = camera.matrix;
    args.viewValue = viewValue;
    args.viewDirection = viewDirection;
    args.frameSize = size;
    args.renderData = rs;
    // The frame is given addresses of locals and members, not only values, so settings has to live
    // as long as frame does.
    args.renderSettings = &settings;
    args.reporter = this;
    args.profileNodes = &profile;
    args.sceneExtensions = context.members.extensions;
    args.remoteFetchContext = call.network;
    args.evaluationThread = call.thread;
    args.frameKind = frameKind;
    args.parallelGeometry = preferenceFlag;
    args.materialPreview = previewRender;
    args.renderGamma = gamma[0];
    args.displayGamma = gamma[1];
    args.sceneScale = scale;
    args.renderProfile = hasStandardProfile ? &standardProfile : nullptr;
    args.outputProfile = hasOutputProfileCopy ? &outputProfileCopy : nullptr;
    args.cryptomatteNames = cryptomatteNames;
    frame.Setup(args);
    frame.reserved1 = rjob;

    const Int32 frameNumber = FrameNumberOf(call.time, call.frameRate);
    frame.pathContext = RenderPathContext(document, rs, &settings, frameNumber);
    frame.time = call.time;
    frame.frameRate = call.frameRate;
    // Follows the two assignments above, so that time and frame rate are this frame's when the
    // samples are rebuilt.
    frame.RebuildMotionSamples();

    SetRenderStatus(this, "%s", "Scanning Scene");
    if (ObjectTracker* tracker = context.GetObjectTracker())
        tracker->Scan(frame, nullptr);
    frame.updateLevel = 3;

    // The scene is searched for lights only if the settings allow a default light at all.
    frame.defaultLight = DefaultLightAllowed(settings, document) && SceneHasNoLights(document);

    // A node of a network render renders the tiles its server hands out.
    const bool networkTiles = call.network && !call.networkFlag && call.network->renderTiles;

    // Paired with EndFrame below, which is reached whatever the render's result.
    output.BeginFrame(frameNumber);
    if (!editorRender)
        for (DirectAOVOutput* o : directOutputs)
            o->CreateSink(frame);
    ConfigureFrameAOVs(frame, size, call.network != nullptr, settings);

    phase.reset();
    phase.emplace(&profile, PROFILE_SCENE_UPDATE);
    UpdateFrame(context, frame, &sinks, call.time, call.frameRate, editorRender, interactive);
    // Has to wait for UpdateFrame, since the rendering space comes from the frame's options.
    // Editor and preview pictures are left untagged.
    if (!editorRender && !previewRender)
        TagRenderingSpace(outputBitmap);

    LW_Log(LW_LOG_DEBUG, "%s", "Renderer: Render Begin");
    // The job must be idle before it is pointed at this context and its result is preset.
    LWKX_ASSERT(!job.IsRunning());
    job.SetRenderContext(&context);
    job.SetResult(true);
    phase.reset();
    SetFeedbackRenderState(2);

    // An abort during the preparation skips the render itself, but not the clean-up after it.
    const bool abortedBefore = IsAborted();
    if (abortedBefore)
        result = RENDERRESULT_ABORTED;

    // Stays false for an aborted frame, a failed loop and a network node rendering tiles. All
    // three skip the post-processing and the saving of AOVs, yet still delete their sinks and end
    // the output.
    bool rendered = false;
    if (networkTiles) {
        // The server post-processes and writes the assembled frame; the node only renders.
        phase.emplace(&profile, PROFILE_RENDER);
        StartClock(profile, PROFILE_CORE_RENDER);
        if (!abortedBefore)
            result = RenderNetworkFrame(call, frame, settings);
        phase.reset();
    } else {
        phase.emplace(&profile, PROFILE_RENDER);
        StartClock(profile, PROFILE_CORE_RENDER);
        if (!abortedBefore) {
            // When the loop fails, stoppedWhileSuspended tells a stop during a suspension from a
            // real failure.
            rendered = RenderFrameLoop(*this, frame, settings, call.time, call.frameRate, editorRender, interactive,
                                       call.network, nullptr);
            if (!rendered)
                result = stoppedWhileSuspended ? RENDERRESULT_STOPPED : RENDERRESULT_FAILED;
        }
        phase.reset();
    }

    if (rendered) {
        phase.emplace(&profile, PROFILE_POST_RENDER);
        PostEffectState* postEffects = context.members.postEffects;
        // The name lists of all sinks are brought up to date before the first one is
        // post-processed.
        for (AOVBlockSink* sink : sinks)
            sink->SyncCryptomatteNameLists(nullptr, postEffects, &frame.colorConverter, this);
        const size_t n = sinks.size();
        for (size_t i = 0; i < n; ++i) {
            // The host is polled before each sink, so a break during a long list takes effect at
            // the next one, not only at the end.
            CheckHostBreak();
            if (StopRequested()) {
                result = RENDERRESULT_STOPPED;
                break;
            }
            const std::string text = "Post-Processing '" + HostToStdString(sinks[i]->GetName()) + "'";
            // Shows the share already done: three sinks report 0, 33 and 66, never 100.
            ReportProgress(text.c_str(), std::trunc(float(i) * 100.0f / float(n)));
            sinks[i]->PostProcess(size.outputWidth, size.outputHeight);
        }
        phase.reset();
    }

    LW_Log(LW_LOG_DEBUG, "%s", "Renderer: Render End");
    phase.emplace(&profile, PROFILE_OUTPUT);
    // A frame that gave the lock up and never got it back leaves the core to its new holder: the
    // Direct outputs' sinks go at the sequence close.
    if (!editorRender && locked) {
        if (!directOutputs.empty() && !renderViewOutput)
            LW_Log(LW_LOG_DEBUG, "%s", "Renderer: Writing AOVs");
        Scene* scene = context.members.scene;
        // Without a scene there is no camera, so nothing is saved, but the sinks are still
        // deleted.
        LWCamera* coreCamera = scene ? scene->camera.GetCoreCamera() : nullptr;
        const size_t n = directOutputs.size();
        for (size_t i = 0; i < n; ++i) {
            if (!renderViewOutput && rendered && coreCamera) {
                ReportProgress("Writing AOVs", std::trunc(float(i) * 100.0f / float(n)));
                directOutputs[i]->Save(coreCamera);
            }
            // Outside the condition above, so a sink goes even if its output was not saved.
            directOutputs[i]->DeleteSink();
        }
    }
    for (AOVBlockSink* sink : sinks)
        sink->ResetOutput();
    phase.reset();

    phase.emplace(&profile, PROFILE_DISPOSE);
    // Without the lock (given up in a suspension) the geometry was disposed already.
    if (locked)
        context.DisposeUnusedGeometry();
    output.EndFrame();
    phase.reset();

    // The path tokens are taken from the frame while it still exists. Clearing the flag also keeps
    // later status texts away from the RenderView.
    if (renderViewFrame.load()) {
        PathTokenMap tokens;
        frame.FillPathTokens(tokens);
        RView::EndFinalFrame(tokens);
        renderViewFrame = false;
    }
    SetFeedbackRenderState(0);
    // Comes after the last phase has been reset, so that the summary holds finished times only.
    RenderStats::PrintSummary(profile);
    frame.reserved1 = nullptr;
    return result;
}

// Undoes BeginSequenceCall and also copes with a sequence that never got its lock or lost it on
// the way. The lock is given back last, after the context, the AOVs, the channels and the output
// have been released.
Int32 Renderer::EndSequenceCall(const VideoPostCall& call)
{
    (void)call;
    // Without the lock another client may be using the core: its objects go at the next grant.
    context.Dispose(!locked);
    ReleaseAOVChannels();
    for (DirectAOVOutput* o : directOutputs)
        DestroyDirectAOVOutput(o);
    // The outputs were destroyed just above, so the pointers must not stay in the list.
    directOutputs.clear();
    // A sequence that failed before its channels were set up never raised this flag and leaves the
    // core's channels alone.
    if (channelsConfigured) {
        LW_RenderChannel_SetNumMaterialAOVs(0);
        LW_RenderChannel_SetNumPuzzleMattes(0);
        LW_RenderChannel_ResetAll();
        channelsConfigured = false;
    }
    ReleaseSequenceOutput();
    renderViewOutput = false;
    if (HostRenderJob* j = renderJob.load()) {
        j->SetStatusText(HostString());
        if (renderViewFrame.load())
            RView::SetRenderStatusText(HostString(), 0);
    }

    Int32 result = RENDERRESULT_OK;
    if (locked) {
        // Asked before the unlock, because StopRequested needs the token that the lock was taken
        // with.
        result = StopRequested() ? RENDERRESULT_STOPPED : RENDERRESULT_OK;
        // The member is atomic, so a plain local goes through the unlock and its value afterwards
        // is stored back. The event is signalled only then, so that whoever waits on it finds the
        // new token.
        Int64 token = holder.token.load();
        UnlockRenderContext(token);
        holder.token.store(token);
        holder.Event().Signal();
        SetFeedbackRenderState(0);
        locked = false;
    } else if (stoppedWhileSuspended) {
        // There is no lock to give back here, but the event still has to be signalled. A sequence
        // that was refused the lock takes neither branch and returns OK.
        result = RENDERRESULT_STOPPED;
        holder.Event().Signal();
        SetFeedbackRenderState(0);
    }
    stoppedWhileSuspended = false;
    // Both belong to the host and are dropped with the sequence; without a thread CheckHostBreak
    // returns at once.
    callerThread.store(nullptr);
    renderJob.store(nullptr);
    return result;
}
