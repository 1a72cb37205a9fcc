// The server of a network render: the frame's output in the host's multipass bitmap before the
// nodes render, and once every tile arrived its post-processing, image files and release.
#include "AOVBlockSink.h"
#include "AOVChannels.h"
#include "CameraInfo.h"
#include "ColorSettings.h"
#include "OCIOConfigCache.h"
#include "PostEffectState.h"
#include "RenderVideoPost.h"
#include "base/Bitmaps.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/color.h>
#include <kx/colorprofile.h>
#include <kx/netrender.h>
#include <lw/lwcolorspace.h>
#include <lw/lwcore.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <memory>

namespace {

constexpr float kInverseDisplayGamma = 0.45454544f; // 1 / 2.2 in single precision

// Render data of the network frame read here besides the saved files'.
enum : Int32 {
    RD_REGION = 7004,
    RD_REGION_LEFT = 7005,
    RD_REGION_TOP = 7006,
    RD_REGION_RIGHT = 7007,
    RD_REGION_BOTTOM = 7008,
};

// Bitmap properties of a network frame: its phase (1 prepared, 2 post-processing), the host's
// application version, and the render time text.
enum : Int32 {
    BITMAP_TEXTPROPERTY_RENDERTIME = 1004,
    BITMAP_PROPERTY_HOSTVERSION = 1012,
    BITMAP_PROPERTY_NETPHASE = 1013,
};

double NowMs()
{
    HostServices* host = kx::Host();
    return host ? host->GetTimer() * 1000.0 : 0.0;
}

// Reports 1007 to the job unless the preparation got through.
struct FailedToPrepareGuard {
    HostNetRenderJob* job;
    bool armed = true;
    ~FailedToPrepareGuard()
    {
        if (armed && job)
            job->SetStatus(NETJOB_STATUS_FAILED_TO_PREPARE);
    }
};

bool ReadColorProfile(const BaseContainer& data, HostColorProfile& profile)
{
    auto* value = static_cast<const ColorProfileData*>(data.GetCustomData(RD_COLORPROFILE, CUSTOMDATATYPE_COLORPROFILE));
    if (!value)
        return false;
    profile = value->profile;
    return true;
}

// The server renders nothing itself, yet its picture holds the nodes' pixels in the rendering
// space of the same settings: a linear picture names that space, as a local render's does.
void TagRenderingSpace(HostBitmap* bitmap, const BaseContainer& settings, HostDocument* document)
{
    HostColorProfile profile = bitmap->GetColorProfile();
    if (profile.GetKind() != HostColorProfile::Kind::Linear)
        return;
    TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
    ColorSettings colors;
    colors.Read(settings, document, &resolver, 1.0f, 2.2f, nullptr, nullptr);
    if (colors.ocioConfigPath.empty())
        return;
    const std::string name = HostToStdString(colors.renderingColorSpace);
    float chromaticities[8];
    LWOCIOConfig* config = GetOCIOConfigHandle(colors.ocioConfigPath);
    if (!config || !LW_OCIO_GetColorSpaceChromaticities(config, name.c_str(), chromaticities))
        return;
    profile.SetLinearSpace(colors.renderingColorSpace, chromaticities);
    bitmap->SetColorProfile(profile);
}

} // namespace

void Renderer::ForgetNetworkFrame()
{
    networkJob = nullptr;
    networkBitmap = nullptr;
    deferredSaves.clear();
    CoreLockGuard guard(output.GetLock());
    tileGrid.Clear();
    networkNodes.Clear();
}

bool Renderer::AllocateMultipassBuffers(BaseVideoPost* element, HostDocument* document, HostNetRenderJob* job,
                                        Int32 count, HostRenderJob* renderJob, HostBitmap* bitmap)
{
    (void)renderJob;
    if (element)
        node = element;
    // A frame the host gave up before its post-processing still holds its output.
    if (networkBitmap && outputBitmap == networkBitmap) {
        for (AOVBlockSink* sink : sinks)
            sink->CheckChannel(false);
        ReleaseSequenceOutput();
    }
    ForgetNetworkFrame();
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (!bitmap || !rs || !job || count <= 0)
        return false;

    FailedToPrepareGuard guard{job};
    networkRenderData = job->GetRenderData();
    const BaseContainer& data = networkRenderData;
    networkBitmap = bitmap;
    networkJob = job;
    cameraInfoFlag = 0;
    settingsCopy = Settings();

    // The region's borders come from the render data; sides they make negative are empty.
    networkSize = RenderSize::Make(bitmap->GetWidth(), bitmap->GetHeight(), job->GetRenderWidth(),
                                   job->GetRenderHeight(), data.GetFloat(RD_PIXEL_ASPECT, 1.0), nullptr);
    RenderSize& size = networkSize;
    if (data.GetBool(RD_REGION, false)) {
        const Int64 left = data.GetInt32(RD_REGION_LEFT), top = data.GetInt32(RD_REGION_TOP);
        const Int64 w = Int64(size.outputWidth) - data.GetInt32(RD_REGION_RIGHT) - left;
        const Int64 h = Int64(size.outputHeight) - data.GetInt32(RD_REGION_BOTTOM) - top;
        size.regionX = uint32_t(std::clamp<Int64>(left, 0, size.outputWidth));
        size.regionY = uint32_t(std::clamp<Int64>(top, 0, size.outputHeight));
        size.regionWidth = uint32_t(std::clamp<Int64>(w, 0, Int64(size.outputWidth) - size.regionX));
        size.regionHeight = uint32_t(std::clamp<Int64>(h, 0, Int64(size.outputHeight) - size.regionY));
    }

    {
        CoreLockGuard lock(output.GetLock());
        if (!tileGrid.Build(Int32(size.regionX), Int32(size.regionY), Int32(size.regionWidth),
                            Int32(size.regionHeight), settingsCopy.GetInt32(RS_RENDERVIEW_BUCKETS, 0))) {
            LW_Log(LW_LOG_ERROR, "%s", "FleetRender: The frame has no tiles (tile size or region is empty)");
            return true;
        }
    }

    renderStartMs = NowMs();
    output.Reset();
    output.SetOutputBitmap(bitmap);
    output.SetStraightAlphaForBeauty(true);
    channelState.Reset();
    mainSink = nullptr;
    AllocateAOVChannels(channelState, settingsCopy, output, document, AOVALLOC_MULTILAYER, &defaultAOV);

    // The profile written into the bitmap: linear where the saver keeps more than 8 bits or the
    // output is linear, else sRGB.
    HostColorProfile written;
    bool hasWritten = ReadColorProfile(data, written);
    const bool lin = GetParamBool(document, DOCUMENT_LINEARWORKFLOW);
    const bool s = data.GetBool(RD_LINEAR_A, false) || (data.GetBool(RD_ALPHA, false) && data.GetBool(RD_LINEAR_D, false));
    const Int32 depth = data.GetInt32(RD_SAVE_DEPTH, 0);
    const HostBitmapSaver* saver = kx::FindBitmapSaver(data.GetInt32(RD_SAVE_FORMAT, 0));
    const Int32 flags = saver ? saver->info : 0;
    if ((depth == 2 && saver && (flags & 1)) || ((depth == 2 || depth == 1) && saver && !(flags & 6)) ||
        (depth == 0 && saver && !(flags & 2)) || (!saver && depth == 2)) {
        written = StandardLinearProfile();
        hasWritten = true;
    }
    if (s && lin) {
        written = StandardLinearProfile();
        hasWritten = true;
    } else if (s || !hasWritten) {
        written = StandardSRGBProfile();
        hasWritten = true;
    }
    // The host's layers are made with three-float rows (format 36) already.
    bitmap->SetColorProfile(written);

    SceneScale scale;
    SceneScale::FromSettings(scale, settingsCopy, document, nullptr);

    const HostColorProfile shown = bitmap->GetColorProfile();
    const bool ed = editorRender || previewRender;
    const bool k = data.GetBool(RD_ALPHA, false) && (data.GetBool(RD_LINEAR_D, false) || data.GetBool(RD_LINEAR_C, false));
    const float g = lin ? 1.0f : kInverseDisplayGamma;
    GammaResult result;
    result.gamma[1] = 2.2f;
    result.hasProfile = true;
    result.outputLinear = k;
    if (data.GetBool(RD_LINEAR_A, false) || k) {
        result.profile = ed ? shown : StandardLinearProfile();
        result.gamma[0] = ed ? g : 1.0f;
        result.gamma[2] = g;
    } else {
        result.profile = ed ? shown : written;
        result.gamma[0] = result.gamma[2] = g;
    }
    for (int i = 0; i < 3; ++i)
        gamma[i] = result.gamma[i];

    if (!SetupSequenceOutput(bitmap, document, settingsCopy, result, data.GetBool(RD_ALPHA, false), FRAME_FINAL, size))
        return true;

    const Int32 frame = FrameNumberOf(document->GetTime(), document->GetFps());
    const RenderPathContext pathContext(document, rs, &settingsCopy, frame);
    TagRenderingSpace(bitmap, settingsCopy, document);
    if (!BuildDeferredImageSaves(deferredSaves, bitmap, data, document->GetPath().GetString(), pathContext)) {
        ReleaseSequenceOutput();
        deferredSaves.clear();
        return true;
    }

    AllocateFrameAOVChannels(false);
    output.BeginFrame(frame);
    for (AOVBlockSink* sink : sinks)
        sink->ResetOutput();
    bitmap->SetProperty(BITMAP_PROPERTY_NETPHASE, 1);
    bitmap->SetRealProperty(BITMAP_PROPERTY_PROGRESS, 0.0);
    if (const HostFunctionTable* table = kx::Table())
        bitmap->SetProperty(BITMAP_PROPERTY_HOSTVERSION, table->apiVersion);
    bitmap->SetParameter(LAYERPARAM_SHOWN, 1);
    guard.armed = false;
    return true;
}

void Renderer::PostProcess(BaseVideoPost* element, HostDocument* document, HostNetRenderJob* job, HostBitmap* bitmap)
{
    (void)element, (void)job, (void)bitmap;
    HostBitmap* out = networkBitmap;
    if (!document || !out)
        return;
    out->SetProperty(BITMAP_PROPERTY_NETPHASE, 2);

    // A frame succeeds when every tile arrived, the host says it was rendered, and the node of
    // the first tile sent the camera: without it the post effects have no camera to apply.
    bool success;
    {
        CoreLockGuard guard(output.GetLock());
        success = !tileGrid.tiles.empty() && tileGrid.DoneCount() == Int32(tileGrid.tiles.size()) && networkJob &&
                  networkJob->GetStatus() == NETJOB_STATUS_RENDERED && cameraInfoFlag != 0;
    }

    HostObject* cameraObject = nullptr;
    HostView* view = nullptr;
    FindRenderCamera(document, nullptr, cameraObject, view);
    HostRenderSettings* rs = document->GetActiveRenderSettings();
    // The camera the node of the first tile sent carries the frame's post effects; a host
    // without an active view (a headless server) still denoises and applies them as a local
    // render of the same document does.
    if (LWCamera* camera = LW_Camera_New()) {
        camera->Reset();
        if (cameraInfoFlag)
            CameraInfo::ToCamera(cameraInfo, *camera);
        if (rs) {
            TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
            ColorSettings colors;
            colors.Read(settingsCopy, document, &resolver, gamma[0], gamma[1],
                        hasStandardProfile ? &standardProfile : nullptr,
                        hasOutputProfileCopy ? &outputProfileCopy : nullptr);
            ColorConverter converter;
            converter.Update(colors);
            PostEffectSources sources;
            PostEffectSources::Resolve(sources, cameraObject, document, rs);
            PostEffectState effects;
            const HostColorProfile* outputProfile =
                colors.outputProfile ? colors.outputProfile : kx::GetLinearColorProfile();
            PostEffect(effects, cameraInfoFlag ? camera : nullptr, settingsCopy, &resolver, colors,
                       colors.renderProfile, outputProfile, networkSize, FRAME_FINAL,
                       FrameNumberOf(document->GetTime(), document->GetFps()));
            const size_t n = sinks.size();
            for (size_t i = 0; i < n; ++i) {
                AOVBlockSink* sink = sinks[i];
                sink->SyncCryptomatteNameLists(nullptr, &effects, &converter, nullptr);
                out->SetTextProperty(BITMAP_PROPERTY_STATUSTEXT,
                                     HostString("Post-Processing '") + sink->GetName() + HostString("'"));
                out->SetRealProperty(BITMAP_PROPERTY_PROGRESS, double(float(i) * 100.0f / float(n)));
                sink->PostProcess(networkSize.outputWidth, networkSize.outputHeight);
            }
            // The state and the converter end here; the sinks must not keep them.
            for (AOVBlockSink* sink : sinks)
                sink->SyncCryptomatteNameLists(nullptr, nullptr, nullptr, nullptr);
        }
        LW_Camera_Delete(camera);
    }

    out->SetTextProperty(BITMAP_TEXTPROPERTY_RENDERTIME,
                         CStrToHostString(FormatDuration(NowMs() - renderStartMs, true, false).c_str()));

    int written = 0;
    if (success)
        for (const DeferredImageSave& save : deferredSaves) {
            if (!save.pending)
                continue;
            const HostVariant profile(std::make_shared<ColorProfileData>(save.profile));
            const Int32 r = SaveImageFile(save.bitmap, HostPath(save.path), save.format, save.bitDepth,
                                          save.saveFlags, save.alpha != 0, false, profile, save.option1 != 0,
                                          save.saverSettings);
            if (r != IMAGERESULT_OK) {
                LW_Log(LW_LOG_ERROR, "FleetRender: Could not write '%s' (%d)", HostToStdString(save.path).c_str(),
                       int(r));
                success = false;
                break;
            }
            LW_Log(LW_LOG_INFO, "Wrote %s", HostToStdString(save.path).c_str());
            ++written;
        }
    // The kept files were named as they were found; the count says what this render left.
    if (success) {
        const int kept = int(std::count_if(deferredSaves.begin(), deferredSaves.end(),
                                           [](const DeferredImageSave& save) { return !save.pending; }));
        LW_Log(kept > 0 ? LW_LOG_WARNING : LW_LOG_INFO, "FleetRender: Wrote %d of %d files (%d existing files kept)",
               written, int(deferredSaves.size()), kept);
    }

    if (networkJob && networkJob->GetStatus() == NETJOB_STATUS_RENDERED)
        networkJob->SetStatus(success ? NETJOB_STATUS_SUCCEEDED : NETJOB_STATUS_FAILED);

    for (AOVBlockSink* sink : sinks)
        sink->CheckChannel(false);
    mainSink = nullptr;
    output.EndFrame();
    ReleaseSequenceOutput();
    ForgetNetworkFrame();
}
