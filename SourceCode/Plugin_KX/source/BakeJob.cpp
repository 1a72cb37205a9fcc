/*
 * Renders one baked object and saves its texture files, after a separate check that its AOV images
 * fit the memory limit. RenderBakeObject sets the frame size and the core's global render
 * channels, builds the sinks and outputs, then starts the BakeJob thread and polls it until it
 * ends. The job's Main updates the scene and renders; its progress and abort methods exchange
 * status and the stop flag with the polling loop through atomics. Post-processing and saving run
 * on the caller's thread only after the job's thread is done, and the teardown at the end runs for
 * every result.
 */
#include "BakeJob.h"

#include "AOVBlockSink.h"
#include "AOVChannelState.h"
#include "AOVChannels.h"
#include "AOVDenoise.h"
#include "AOVList.h"
#include "AOVOutputPath.h"
#include "AOVRecord.h"
#include "DirectAOVOutput.h"
#include "RenderContext.h"
#include "RenderOutput.h"
#include "RenderVideoPost.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "base/Files.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/dialog.h>
#include <lw/lwchannels.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr Int32 kPollMilliseconds = 500;
constexpr Int32 kResSaving = 55;
constexpr Int32 kResAskAbort = 67;
// Render setting: the frame-number scheme of file names.
constexpr Int32 RD_FRAME_NAME_SCHEME = 5035;

// A side of -1 converts to 4294967295 and so comes out as 65536.
uint32_t ClampSide(Int32 side)
{
    // Unsigned, so a negative side is as too large.
    return std::min<uint32_t>(uint32_t(side), 65536u);
}

// What one bake may hold in its AOV images (four floats a pixel each).
constexpr uint64_t kMaxBakeSetBytes = uint64_t(4) << 30;

// The beauty a bake renders of its own, beside the settings' AOVs.
AOVRecord BakeBeauty(const BakeOptions& options, const FrameInfo& frame)
{
    // Both the memory check and the render build their record here, so the AOV count that was
    // checked and the one rendered follow the same beauty settings.
    AOVRecord beauty;
    beauty.SetType(AOV_TYPE_MAIN);
    beauty.enabled = options.includeBeauty;
    if (frame.renderData)
        beauty.ApplyImageSettings(frame.renderData);
    beauty.name = HostString("Beauty");
    beauty.multiPassOutput = false;
    beauty.directOutput = true;
    beauty.denoise = beauty.TypeSupportsDenoise();
    return beauty;
}

} // namespace

// Counts the AOVs the render would have, at 16 bytes a pixel each. At 8192 x 8192 one AOV takes 1
// GB, so four just fit the limit and a fifth is refused. With the sides clamped to 65536 an AOV is
// at most 2^36 bytes, which keeps the 64-bit product from overflowing for any realistic list.
bool BakeTargetFitsMemory(const BakeTarget& target, const BakeOptions& options, const FrameInfo& frame)
{
    const uint64_t w = ClampSide(target.width), h = ClampSide(target.height);
    const AOVRecord beauty = BakeBeauty(options, frame);
    DenoiseParams denoise;
    ReadDenoiseSettings(denoise, frame.renderSettings, false, false);
    const AOVList list =
        BuildRenderAOVList(frame.renderSettings, frame.document, options.includeBeauty ? &beauty : nullptr, denoise,
                           false);
    // An empty list still counts as one layer; the missing AOVs are reported later by
    // RenderBakeObject as -6.
    const uint64_t layers = std::max<uint64_t>(1, list.size());
    const uint64_t bytes = layers * w * h * sizeof(LWVector4);
    if (bytes <= kMaxBakeSetBytes)
        return true;
    LW_Log(LW_LOG_ERROR,
           "Bake: Object '%s' at %llu x %llu with %llu AOVs needs %llu MB, more than the %llu MB a bake may hold",
           HostToStdString(target.objectName).c_str(), (unsigned long long)w, (unsigned long long)h,
           (unsigned long long)layers, (unsigned long long)(bytes >> 20), (unsigned long long)(kMaxBakeSetBytes >> 20));
    return false;
}

BakeJob::~BakeJob()
{
    // The thread has to end before the members go, since Main and the status methods use them.
    End(true);
    LWKX_ASSERT(statusLock.load() == 0);
}

// Tries the lock once and never waits, so the render is not held up by the watcher. A report that
// finds the lock taken is lost, and the next one replaces it. The lock also keeps text and
// percentage a matching pair.
void BakeJob::ReportProgress(const char* text, float percentage)
{
    int expected = 0;
    if (!statusLock.compare_exchange_strong(expected, 1))
        return;
    statusText = CStrToHostString(text ? text : "");
    statusPercent = Int32(percentage);
    statusLock.store(0);
}

bool BakeJob::TryReadStatus(HostString& text, Int32& percent)
{
    int expected = 0;
    if (!statusLock.compare_exchange_strong(expected, 1))
        return false;
    text = statusText;
    percent = statusPercent;
    statusLock.store(0);
    return true;
}

bool BakeJob::IsAborted()
{
    if (abortRequested.load())
        return true;
    // Without a thread handle there is no thread state to ask, so only the flag above can abort.
    if (!Handle())
        return false;
    return !IsRunning() || TestBreak();
}

void BakeJob::Main()
{
    // Cleared first, so that each early return below counts as a failed render for the watcher,
    // which turns it into -4.
    succeeded = false;
    if (!context || !frame || !frame->document) {
        LWKX_ASSERT(false);
        return;
    }
    HostDocument* document = frame->document;
    frame->SetHostThread(Handle());
    if (!UpdateFrame(*context, *frame, sinks, document->GetTime(), document->GetFps(), false, true))
        return;
    succeeded = context->Render(nullptr);
    context->DisposeUnusedGeometry();
}

Int32 RenderBakeObject(const BakeTarget& target, const HostString& folder, const BakeOptions& options,
                       bool numberFrames, FrameInfo& frame, float gamma, RenderContext& context, BakeJob& job,
                       BakeProgressSink& sink, Int64 lockToken)
{
    const uint32_t w = ClampSide(target.width), h = ClampSide(target.height);
    // The quotient of the unclamped image sides, so a 1024 x 512 target gives 2.0.
    const double aspect = double(target.width) / double(target.height);
    frame.frameSize.outputWidth = frame.frameSize.renderWidth = w;
    frame.frameSize.outputHeight = frame.frameSize.renderHeight = h;
    frame.frameSize.regionX = frame.frameSize.regionY = 0;
    frame.frameSize.regionWidth = w;
    frame.frameSize.regionHeight = h;
    frame.frameSize.pixelAspect = aspect;

    // The channels are global to the core, so whatever an earlier render left in them is dropped
    // before this bake sets up its own.
    LW_RenderChannel_ResetAll();
    if (LWRenderChannelMain* main = LW_RenderChannel_GetMain()) {
        main->SetDenoised(false);
        main->SetEnabled(false);
    }
    LW_RenderChannel_SetNumMaterialAOVs(0);
    LW_RenderChannel_SetNumPuzzleMattes(0);

    NullRenderOutput output;
    AOVChannelState channels;
    std::vector<AOVBlockSink*> sinks;
    std::vector<DirectAOVOutput*> outputs;

    const AOVRecord beauty = BakeBeauty(options, frame);
    // Points at the local record above, which has to outlive both calls that take it.
    const AOVRecord* own = options.includeBeauty ? &beauty : nullptr;
    const BaseContainer& settings = frame.renderSettings;
    AllocateAOVChannels(channels, settings, output, frame.document, 0, own);
    CreateAOVBlockSinks(channels, settings, output, frame.document, sinks, w, h, FRAME_BAKE, 0, own);

    // Stays -4 when the thread cannot be started, because nothing below then changes it.
    Int32 result = -4;
    bool channelsSet = false;
    if (sinks.empty()) {
        LW_Log(LW_LOG_ERROR, "%s", "Bake: No active AOVs.");
        result = -6;
    } else {
        channelsSet = true;
        // A negative count would turn into a huge unsigned one, hence the lower bound of 0.
        LW_RenderChannel_SetNumMaterialAOVs(uint32_t(std::max(0, channels.sinkCounts[AOVCOUNT_MATERIALAOV])));
        LW_RenderChannel_SetNumPuzzleMattes(uint32_t(std::max(0, channels.sinkCounts[AOVCOUNT_PUZZLEMATTE])));
        // A sink that cannot be configured is only logged; it stays in the list and the bake goes
        // on.
        for (AOVBlockSink* s : sinks)
            if (!s->ConfigureChannel(&output, true)) {
                const std::string name = HostToStdString(s->GetName());
                LW_Log(LW_LOG_ERROR,
                       "Could not allocate AOV '%s'. Please ensure that Multi-Pass is enabled in your Render "
                       "Settings, and it contains an enabled 'Post Effects' Multi-Pass instance",
                       name.c_str());
            }
        const HostString folderText = ToForwardSlashes(folder);
        HostString separator;
        Int32 digits = 4;
        GetFrameNumberFormat(frame.renderData ? GetParamInt(frame.renderData, RD_FRAME_NAME_SCHEME) : 0, separator,
                             digits);
        ApplyAOVOutputRules(sinks, outputs, settings, folderText, nullptr, numberFrames, separator, digits, w, h, gamma,
                            FRAME_BAKE, false, target.bakeId);
        if (outputs.empty()) {
            // Nothing would be written: the render would be lost.
            LW_Log(LW_LOG_ERROR, "%s",
                   "Bake: No Direct AOV output. Please enable AOV output in the Lorvane Render Settings.");
            result = -6;
        }
    }

    // Outputs exist only if the sinks do too, as they are made in the branch above. The order
    // counts: each output gets its sink first, then the AOV sinks are reset and attached to the
    // list of outputs.
    if (!outputs.empty()) {
        for (DirectAOVOutput* o : outputs)
            o->CreateSink(frame);
        for (AOVBlockSink* s : sinks)
            s->ResetOutput();
        for (AOVBlockSink* s : sinks)
            s->AttachToChannel(&outputs);

        // Main reads these fields on the other thread, so they are filled before Start. The status
        // needs no lock here because the thread is not running yet.
        job.frame = &frame;
        job.context = &context;
        job.sinks = &sinks;
        job.outputFolder = folder;
        job.succeeded = false;
        job.statusText = HostString();
        job.statusPercent = 0;

        bool aborted = false;
        if (job.Start("Lorvane Bake Renderer")) {
            HostServices* host = kx::Host();
            const bool interactive = IsInteractiveHost();
            // Without a user interface there is no status to show.
            const bool status = options.statusBar && interactive;
            while (job.IsRunning()) {
                // Without a user interface the loop just waits in short steps; neither the
                // progress sink nor the Escape key is looked at.
                if (!interactive) {
                    HostApp::Sleep(10);
                    continue;
                }
                HostApp::Sleep(kPollMilliseconds);
                HostString text;
                Int32 percent = 0;
                if (status && host && job.TryReadStatus(text, percent)) {
                    host->SetStatusText(text);
                    host->SetStatusProgress(percent);
                }
                // After an abort the loop keeps waiting for the thread, which still uses the
                // frame, the context and the sinks, but does not ask again.
                if (aborted)
                    continue;
                bool stop = sink.IsAborted();
                // The question is put only when the sink has not already aborted. The render goes
                // on while the dialog is open.
                if (!stop && options.confirm && IsKeyDown(KEY_ESCAPE))
                    stop = host && host->QuestionDialog(GetResourceText(kResAskAbort));
                if (stop) {
                    // Two signals are sent: the stop request reaches the holder of the lock token,
                    // and the flag makes the job's IsAborted return true.
                    RequestRenderContextStop(lockToken);
                    job.abortRequested.exchange(true);
                    aborted = true;
                }
            }
            // An abort wins even if the render managed to finish in the meantime, so nothing is
            // post-processed or saved.
            if (aborted) {
                result = -8;
            } else {
                result = job.succeeded ? 0 : -4;
                // The stop request is checked before each sink, as it can still arrive once the
                // thread is done. With four sinks the bar shows 0, 25, 50 and 75.
                for (size_t i = 0; result == 0 && i < sinks.size(); ++i) {
                    if (IsRenderContextStopRequested(lockToken)) {
                        result = -8;
                        break;
                    }
                    if (status && host) {
                        host->SetStatusText(StdToHostString("Post-Processing '" + HostToStdString(sinks[i]->GetName()) +
                                                            "'"));
                        host->SetStatusProgress(Int32(i * 100 / sinks.size()));
                    }
                    sinks[i]->PostProcess(w, h);
                }
            }
        }
        // Reset so that a later start of the same job does not see itself aborted at once.
        job.abortRequested = false;

        Scene* scene = context.members.scene;
        LWCamera* camera = scene ? scene->camera.GetCoreCamera() : nullptr;
        // The first failed save sets -4, which skips the saves that remain, yet the loop runs on
        // because each output must still delete its sink.
        for (size_t i = 0; i < outputs.size(); ++i) {
            if (result == 0 && camera) {
                if (options.statusBar && IsInteractiveHost())
                    if (HostServices* host = kx::Host()) {
                        host->SetStatusText(GetResourceText(kResSaving));
                        host->SetStatusProgress(Int32(i * 100 / outputs.size()));
                    }
                const bool saved = target.tileMode != 0
                                       ? outputs[i]->SaveTiled(camera, target.tileMode, target.uTiles, target.vTiles,
                                                               target.tiles)
                                       : outputs[i]->Save(camera);
                if (!saved)
                    result = -4;
            }
            outputs[i]->DeleteSink();
        }
    }

    // Reached on every path, also with empty lists. The AOV sinks were attached to the outputs, so
    // they let go and are deleted before the outputs are destroyed.
    for (AOVBlockSink* s : sinks) {
        s->ResetOutput();
        s->ReleaseChannel(true);
    }
    DeleteAOVBlockSinks(sinks);
    for (DirectAOVOutput* o : outputs)
        DestroyDirectAOVOutput(o);
    outputs.clear();
    // Only undone when this bake set the counts; with no sinks they are still 0 from the start.
    if (channelsSet) {
        LW_RenderChannel_SetNumMaterialAOVs(0);
        LW_RenderChannel_SetNumPuzzleMattes(0);
    }
    LW_RenderChannel_ResetAll();
    return result;
}
