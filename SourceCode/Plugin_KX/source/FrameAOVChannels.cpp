// What connects a final render to its outputs: the colour decisions, the sequence's output set-up,
// the Direct output rules, the frame's channels and sinks, their release, and the bake settings.
#include "AOVBlockSink.h"
#include "AOVChannels.h"
#include "AOVList.h"
#include "CacheFolders.h"
#include "DirectAOVOutput.h"
#include "RView/RView.h"
#include "RenderVideoPost.h"
#include "base/Bitmaps.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/color.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace {

constexpr float kInverseDisplayGamma = 0.45454544f; // 1 / 2.2 in single precision

// Missing render settings count as every option being off.
bool RenderDataBool(const HostRenderSettings* rs, Int32 id)
{
    return rs && GetParamBool(rs, id);
}

// False when the settings, their container or the stored profile is missing; profile is then left
// as it was.
bool ReadProfile(const HostRenderSettings* rs, HostColorProfile& profile)
{
    if (!rs)
        return false;
    const BaseContainer* data = rs->GetDataInstance();
    if (!data)
        return false;
    // The cast depends on the type id passed to the lookup, so the two must be changed together.
    auto* value = static_cast<const ColorProfileData*>(data->GetCustomData(RD_COLORPROFILE, CUSTOMDATATYPE_COLORPROFILE));
    if (!value)
        return false;
    profile = value->profile;
    return true;
}

} // namespace

// Chooses the gamma values and the output profile from the render settings and the document.
// Example: a final render with RD_ALPHA and RD_LINEAR_D set, the other two off and no linear
// workflow, gets gamma[0] 1.0, gamma[2] 0.4545 and the linear profile, while outputLinear stays
// false because it needs RD_LINEAR_C.
GammaResult Gamma(const HostRenderSettings* renderSettings, bool editorRender, bool previewRender,
                  const HostColorProfile& bitmapProfile, const HostDocument* document, const void* networkContext)
{
    GammaResult r;
    const bool a = RenderDataBool(renderSettings, RD_LINEAR_A);
    const bool b = RenderDataBool(renderSettings, RD_ALPHA);
    const bool c = RenderDataBool(renderSettings, RD_LINEAR_C);
    const bool d = RenderDataBool(renderSettings, RD_LINEAR_D);
    HostColorProfile stored;
    const bool hasStored = ReadProfile(renderSettings, stored);

    // The render-queue workaround needs the network job's path sources; without network
    // rendering there is no job, so it never applies.
    const bool workaround = false;
    (void)networkContext;

    // Unlike linearOutput below, this also holds for editor and preview renders.
    r.outputLinear = b && c;
    // RD_LINEAR_A is enough alone; RD_LINEAR_C and RD_LINEAR_D count only together with RD_ALPHA.
    // Editor and preview renders are never treated as linear output.
    const bool linearOutput = (a || (b && (c || d))) && !editorRender && !previewRender;
    const bool linearWorkflow = document && GetParamBool(document, DOCUMENT_LINEARWORKFLOW);
    if (linearOutput) {
        r.gamma[0] = 1.0f;
        r.gamma[2] = linearWorkflow ? 1.0f : kInverseDisplayGamma;
        if (workaround && hasStored) {
            r.profile = stored;
            r.hasProfile = true;
        } else {
            r.profile = StandardLinearProfile();
            r.hasProfile = true;
        }
    } else {
        r.gamma[0] = r.gamma[2] = linearWorkflow ? 1.0f : kInverseDisplayGamma;
        // Editor and preview renders keep the profile of the bitmap they draw into. A final render
        // without a stored profile leaves hasProfile unset, and SetupSequenceOutput then picks the
        // fallback.
        if (editorRender || previewRender) {
            r.profile = bitmapProfile;
            r.hasProfile = true;
        } else if (hasStored) {
            r.profile = stored;
            r.hasProfile = true;
        }
    }
    r.gamma[1] = 2.2f;
    return r;
}

// Decides whether this render writes Direct outputs, settles the file options they share and hands
// all of it to SetupDirectAOVOutputs. When the conditions fail it returns early and leaves outputs
// untouched.
void ApplyAOVOutputRules(std::vector<AOVBlockSink*>& sinks, std::vector<DirectAOVOutput*>& outputs,
                         const BaseContainer& settings, const HostString& outputPath, const void* networkJob,
                         bool frameCheck, const HostString& frameSeparator, Int32 frameDigits, UInt32 width,
                         UInt32 height, float gamma, Int32 frameKind, bool renderViewOutput, const HostString& bakeId)
{
    (void)networkJob;
    const bool special = frameKind == FRAME_PROXY_EXPORT || frameKind == FRAME_BAKE || renderViewOutput;
    const Int32 mode = settings.GetInt32(RS_AOV_MODE, 0);
    // Mode 1 is on everywhere. Mode 2 is on in a batch host and for proxy, bake and RenderView
    // renders, so an ordinary render in the interactive host gets nothing. Other values are off.
    const bool active = mode == 1 || (mode == 2 && (!IsInteractiveHost() || special));
    const HostString directPath = settings.GetString(RS_AOV_DIRECT_PATH);
    // Output for the RenderView passes even with the mode off or a path empty; everything else
    // needs the mode and both paths.
    if (!((active && !outputPath.IsEmpty() && !directPath.IsEmpty()) || renderViewOutput))
        return;

    const bool multiPart = settings.GetBool(RS_AOV_MULTIPART, false);
    // The second switch has an effect only while multi-part itself is on.
    const bool multiPartSecond = multiPart && settings.GetBool(RS_AOV_MULTIPART_SWITCH, false);
    bool deep = IsDeepOutputEnabled(&settings);

    LWBlockSinkFileFormatInfo info;
    FillFileFormatInfo(info, 0, settings.GetInt32(RS_AOV_MULTIPART_STORAGE, 0),
                       settings.GetInt32(RS_AOV_MULTIPART_COMPRESSION, 1),
                       settings.GetFloat(RS_AOV_MULTIPART_DWA, 45.0), 100);
    const Int32 pixelFormat = settings.GetInt32(RS_AOV_MULTIPART_FORMAT, 3);

    if (deep) {
        int mains = 0;
        // Counts the Main records that are active and have Direct Output on. Without at least one,
        // deep output is turned off for this call with a warning, and the other outputs are still
        // set up.
        for (const AOVBlockSink* sink : sinks) {
            const AOVRecord& rec = sink->GetRecord();
            if (rec.IsActive(true) && rec.directOutput && rec.type == AOV_TYPE_MAIN)
                ++mains;
        }
        if (sinks.empty() || mains == 0) {
            LW_Log(LW_LOG_WARNING, "%s",
                   "Main AOV not found. Deep output requires a Main AOV with Direct Output activated. Disabling "
                   "Deep output");
            deep = false;
        }
    }
    if (deep) {
        // The corrections are made on the local info, so the user's stored settings keep their
        // values. A warning is logged only when a value really has to change.
        if (info.exrTiled) {
            LW_Log(LW_LOG_WARNING, "%s", "Deep output is enabled. Forcing EXR storage format to 'scanline'.");
            info.exrTiled = false;
            info.tiffTiled = false;
        }
        if (std::string(info.exrCompression.c_str()) != "zips") {
            LW_Log(LW_LOG_WARNING, "%s", "Deep output is enabled. Forcing EXR compression to 'zip1'.");
            info.exrCompression = "zips";
        }
    }

    // Denoise buffers are kept only for ordinary frames, not for proxy export, baking or
    // RenderView output.
    const bool saveDenoise = !special && settings.GetBool(RS_DENOISE_SAVE_BUFFERS, false);
    SetupDirectAOVOutputs(outputs, sinks, outputPath, directPath, bakeId, frameCheck, frameSeparator,
                          frameDigits, width, height, gamma, multiPart, multiPartSecond, deep, info, pixelFormat,
                          saveDenoise, frameKind, renderViewOutput);
}

// Reads the bake size, depth and switches from the renderer's video post in the active render
// settings. An environment bake has its own size and depth parameters; the two switches are
// shared.
ShaderBakeSettings GetShaderBakeSettings(const HostDocument* document, bool environmentBake)
{
    ShaderBakeSettings s;
    // Filled before the settings are looked up, so the folder is there even when the early return
    // below leaves the other members at their defaults.
    GetPluginCachePath(s.outputFolder);
    // The const is cast away only to call the getter; the document is not changed here.
    HostRenderSettings* rs = document ? const_cast<HostDocument*>(document)->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    const BaseContainer* data = vp ? vp->GetDataInstance() : nullptr;
    if (!data)
        return s;
    Int32 depth = 0;
    if (environmentBake) {
        s.width = data->GetInt32(RS_BAKE_ENV_WIDTH, 512);
        s.height = data->GetInt32(RS_BAKE_ENV_HEIGHT, 256);
        depth = data->GetInt32(RS_BAKE_ENV_DEPTH, 2);
    } else {
        s.width = data->GetInt32(RS_BAKE_WIDTH, 128);
        s.height = data->GetInt32(RS_BAKE_HEIGHT, 128);
        depth = data->GetInt32(RS_BAKE_DEPTH, 0);
    }
    // Depth 1 gives 16 bits, 2 gives 32, and 0 or an unknown value gives 8. With nothing stored,
    // an environment bake therefore uses 32 bits and a shader bake 8.
    s.bitsPerChannel = depth == 1 ? 16 : depth == 2 ? 32 : 8;
    s.reuseExisting = data->GetBool(RS_BAKE_REUSE_EXISTING, false);
    s.useWorkerPool = data->GetBool(RS_BAKE_USE_WORKER_POOL, true);
    return s;
}

// --- the Renderer's part ---

bool Renderer::SetupSequenceOutput(HostBitmap* bitmap, HostDocument* document, const BaseContainer& settings,
                                   const GammaResult& g, bool alpha, Int32 frameKind, const RenderSize& size)
{
    // A previous sequence must have ended with ReleaseSequenceOutput, which clears this pointer.
    LWKX_ASSERT(!outputBitmap);
    outputBitmap = bitmap;
    outputLinear = g.outputLinear;
    // Order of choice: the profile decided by Gamma, then the bitmap's own, then sRGB when there
    // is no bitmap.
    HostColorProfile profile = g.hasProfile ? g.profile : bitmap ? bitmap->GetColorProfile() : StandardSRGBProfile();

    delete[] lineBuffer;
    lineBuffer = nullptr;
    lineBufferSize = 0;

    // Tests the renderer's own gamma member, not g, so that member has to be set before this
    // method is called.
    standardProfile = gamma[0] != 1.0f ? StandardSRGBProfile() : StandardLinearProfile();
    hasStandardProfile = true;
    LWKX_ASSERT(!hasOutputProfileCopy);
    outputProfileCopy = profile;
    hasOutputProfileCopy = true;

    // The transform of an earlier set-up goes first. A new one is made only when the output
    // profile differs from the standard one.
    kx::FreeColorTransform(colorConversion);
    if (!profile.IsSame(standardProfile))
        colorConversion = kx::AllocColorTransform(standardProfile, profile);

    denoiseEngine = GetDenoiseEngineForRender(&settings, false, false);

    const bool highPrecision = bitmap && (bitmap->GetProperty(BITMAP_PROPERTY_ROWFORMAT) & 1) != 0;
    // The line buffer is needed only for converted, high-precision or linear output. Its size is
    // 48 bytes per pixel of width, so a width of 1920 takes 92160 bytes.
    if (colorConversion || highPrecision || outputLinear) {
        lineBufferSize = Int32(size.outputWidth) * 48;
        lineBuffer = new (std::nothrow) unsigned char[size_t(lineBufferSize)];
        // After a failed allocation the size goes back to 0, so pointer and size still agree. The
        // set-up carries on and returns true.
        if (!lineBuffer)
            lineBufferSize = 0;
    }

    if (IsInteractiveHost()) {
        BaseContainer prefs;
        if (HostServices* host = kx::Host())
            host->GetHostPreferences(prefs);
        // White is used when the host has no such preference or stores it as something other than
        // a vector.
        Vector c(1.0, 1.0, 1.0);
        if (const HostVariant* v = prefs.Find(HOSTPREF_BUCKET_COLOR); v && v->GetType() == HostVariant::Type::Vector)
            c = v->GetVector();
        output.SetOutlineColor(float(c.x), float(c.y), float(c.z));
    } else {
        output.SetOutlineColor(-1.0f, 0.0f, 0.0f);
    }

    // The editor bit keeps an editor render to the Main record alone.
    if (editorRender)
        defaultAOV.outputFlags |= 0x2u;
    else
        defaultAOV.outputFlags &= ~0x2u;
    const UInt32 sinkMode = editorRender ? 10u : 2u;
    // Comes after the editor bit is settled, because the sinks are created from defaultAOV as it
    // is at this moment.
    CreateAOVBlockSinks(channelState, settings, output, document, sinks, size.outputWidth, size.outputHeight,
                        frameKind, sinkMode, &defaultAOV);
    output.Allocate(Int32(size.outputWidth), Int32(size.outputHeight), colorConversion, alpha, outputLinear);
    return true;
}

// Gives each sink its channel for the coming frame and finds the Main sink. SetupSequenceOutput
// must have created the sinks before.
void Renderer::AllocateFrameAOVChannels(bool setCounts)
{
    if (setCounts) {
        // Negative counts are raised to 0 first, since -1 converted to unsigned would ask for
        // 4294967295 AOVs.
        LW_RenderChannel_SetNumMaterialAOVs(uint32_t(std::max(0, channelState.sinkCounts[AOVCOUNT_MATERIALAOV])));
        LW_RenderChannel_SetNumPuzzleMattes(uint32_t(std::max(0, channelState.sinkCounts[AOVCOUNT_PUZZLEMATTE])));
    }
    mainSink = nullptr;
    for (AOVBlockSink* sink : sinks) {
        // Without the counts (the network server) no core channel is set up: the nodes render.
        if (!sink->ConfigureChannel(&output, setCounts)) {
            const std::string name = HostToStdString(sink->GetName());
            LW_Log(LW_LOG_ERROR,
                   "Could not allocate AOV '%s'. Please ensure that Multi-Pass is enabled in your Render Settings, "
                   "and it contains an enabled 'Post Effects' Multi-Pass instance",
                   name.c_str());
            // A sink that failed stays in the list but can no longer become mainSink.
            continue;
        }
        // The first Main sink that was configured wins; later ones are treated like other sinks.
        if (!mainSink && sink->GetType() == AOV_TYPE_MAIN)
            mainSink = sink;
    }
}

// Attaches the sinks to their channels and works out which buffers the RenderView shows. It needs
// mainSink from AllocateFrameAOVChannels, because that sink is exempt from the name check.
void Renderer::ConfigureFrameAOVs(FrameInfo& frame, const RenderSize& size, bool hasNetworkContext,
                                  const BaseContainer& settings)
{
    (void)frame;
    if (LWRenderChannelMain* main = LW_RenderChannel_GetMain())
        main->SetEnabled(false);
    renderViewFrame = false;

    // Buffer names of every sink, in sink order (the map is by list position, never by address).
    std::vector<std::vector<RenderViewAOV>> infos(sinks.size());
    // The names of all sinks are collected in a pass of their own, because the next loop compares
    // each sink with those before and after it.
    for (size_t i = 0; i < sinks.size(); ++i) {
        sinks[i]->ResetOutput();
        sinks[i]->AppendBufferInfo(infos[i]);
    }

    std::vector<RenderViewAOV> shown;
    for (size_t i = 0; i < sinks.size(); ++i) {
        AOVBlockSink* sink = sinks[i];
        sink->AttachToChannel(&directOutputs);
        bool show = false;
        if (!hasNetworkContext) {
            std::vector<RenderViewAOV> mine;
            sink->AppendBufferInfo(mine);
            show = true;
            // A sink is hidden when one of its buffer names also occurs in another sink. The check
            // works both ways: of two sinks that both hold a buffer "Z", neither is shown. If one
            // of them is the Main sink, that one stays.
            if (sink != mainSink) {
                for (size_t j = 0; j < sinks.size() && show; ++j) {
                    if (j == i)
                        continue;
                    for (const RenderViewAOV& a : mine)
                        for (const RenderViewAOV& b : infos[j])
                            if (a.name == b.name)
                                show = false;
                }
            }
            if (show)
                shown.insert(shown.end(), mine.begin(), mine.end());
        }
        // Provisional: the end of the method turns it off again when no RenderView frame was
        // started.
        sink->SetForwardBufferInfo(show);
    }

    if (renderViewOutput && !hasNetworkContext && !editorRender && !previewRender) {
        // The first buffer keeps its place and the rest are sorted by name: Main, Z, AO becomes
        // Main, AO, Z. The size test also keeps begin() + 1 within the list.
        if (shown.size() > 1)
            std::stable_sort(shown.begin() + 1, shown.end(),
                             [](const RenderViewAOV& a, const RenderViewAOV& b) { return a.name < b.name; });
        renderViewFrame = RView::BeginFinalFrame(shown, int32_t(size.outputWidth), int32_t(size.outputHeight),
                                                 settings.GetInt32(RS_RENDERVIEW_BUCKETS, 128),
                                                 float(size.pixelAspect));
    }

    // Follows the result of BeginFinalFrame, so nothing is forwarded when the RenderView did not
    // accept the frame.
    output.SetForwardToRenderView(renderViewFrame);
    if (!renderViewFrame)
        for (AOVBlockSink* sink : sinks)
            sink->SetForwardBufferInfo(false);
}

// Ends the frame for the channels, not for the sinks: they stay in the list until
// ReleaseSequenceOutput, and AllocateFrameAOVChannels finds the Main sink again.
void Renderer::ReleaseAOVChannels()
{
    for (AOVBlockSink* sink : sinks)
        sink->CheckChannel(true);
    mainSink = nullptr;
}

// Undoes SetupSequenceOutput and resets the pointer and the flag that its assertions test, so the
// next sequence can start.
void Renderer::ReleaseSequenceOutput()
{
    DeleteAOVBlockSinks(sinks);
    // Pointed to one of the sinks just deleted, so it must not outlive them.
    mainSink = nullptr;
    output.ReleaseScratch();
    // The bitmap came from the caller and is only forgotten here, not freed.
    outputBitmap = nullptr;
    kx::FreeColorTransform(colorConversion);
    delete[] lineBuffer;
    lineBuffer = nullptr;
    lineBufferSize = 0;
    hasStandardProfile = false;
    hasOutputProfileCopy = false;
    denoiseEngine = 0;
}
