/*
 * Decides which scene element supplies each post effect, prepares a client's state for one frame
 * and runs the effects in place over an image. ApplyFramePostEffects passes a frame's settings to
 * PostEffect, which loads the LUTs, switches off effects that cannot run, updates the line
 * conversions and sets the two activity flags. Apply then follows those flags, so PostEffect has
 * to run first, and the camera it stored must still be alive by then. Output writers take the
 * conversions from GetBuffers. PostEffectSources::Resolve stands apart from that state and only
 * picks the supplying elements.
 */
#include "PostEffectState.h"

#include "ColorSettings.h"
#include "OCIOConfigCache.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "SceneCommon.h"
#include "Tags/Tags.h"
#include "base/Bitmaps.h"
#include "base/HostParams.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/color.h>
#include <kx/colorprofile.h>
#include <kx/tintalooks.h>
#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwocio.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// Read as the photometric scale, with 10000 when the setting is absent.
constexpr Int32 RS_POSTEFFECT_SCALE = 1802;
// Counts as on when absent; it only matters outside the untonemapped sRGB mode, where it lets
// PostEffect build the view conversion.
constexpr Int32 RS_OCIO_VIEW_TRANSFORM = 1505;

// Turns a profile into the text that LineConversion::Update compares, so two profiles with the
// same text count as the same one there. A linear profile whose space is named ACEScg gives
// "Linear ACEScg", one without a space just "Linear".
std::string DescribeProfile(const HostColorProfile& p)
{
    switch (p.GetKind()) {
    case HostColorProfile::Kind::SRGB: return "sRGB";
    case HostColorProfile::Kind::Linear:
        return p.HasLinearSpace() ? "Linear " + p.GetSpaceName().ToUtf8() : std::string("Linear");
    case HostColorProfile::Kind::Gamma: return "Gamma " + std::to_string(p.GetGamma());
    }
    return std::string();
}

} // namespace

// Returns the object to its freshly constructed state, so calling it again on an emptied one does
// nothing.
void LineConversion::Reset()
{
    if (conversion)
        kx::FreeColorTransform(conversion);
    conversion = nullptr;
    // The buffer comes from malloc in SizeBuffer and so has to go back through free.
    std::free(lineBuffer);
    lineBuffer = nullptr;
    key.clear();
    width = 0;
}

void LineConversion::SizeBuffer(uint32_t lineWidth)
{
    if (!conversion)
        return;
    // Any other width reallocates, a smaller one too, and the old contents are not carried over.
    if (!lineBuffer || width != lineWidth) {
        std::free(lineBuffer);
        // 16 bytes are the four floats of one pixel, so a 1920 pixel line takes 30720 bytes. A
        // width of 0 still gets room for one pixel. If malloc fails the pointer stays null, and
        // the next call tries again.
        lineBuffer = static_cast<float*>(std::malloc(size_t(std::max(lineWidth, 1u)) * 16));
    }
    width = lineWidth;
}

void LineConversion::Update(const HostColorProfile* source, const HostColorProfile* target, uint32_t lineWidth)
{
    // An sRGB source and a plain linear target give "sRGB->Linear"; if either profile is null the
    // key is empty.
    const std::string newKey = source && target ? DescribeProfile(*source) + "->" + DescribeProfile(*target) : "";
    // An existing transform is kept only while the key matches. Without a transform this block
    // runs on each call, even for an unchanged pair.
    if (!(conversion && newKey == key)) {
        if (conversion)
            kx::FreeColorTransform(conversion);
        conversion = nullptr;
        // Equal profiles leave the transform null, which takes the same path below as a failed
        // allocation.
        if (source && target && !IsSameColorProfile(*source, *target))
            conversion = kx::AllocColorTransform(*source, *target);
        if (!conversion) {
            // No conversion: consumers write lines as they are.
            std::free(lineBuffer);
            lineBuffer = nullptr;
            width = 0;
            key = newKey;
            return;
        }
    }
    // A kept transform gets here too, because the line width can change while the profiles stay
    // the same.
    SizeBuffer(lineWidth);
    key = newKey;
}

PostEffectState::~PostEffectState()
{
    Clear();
    // Clear has already reset both conversions; the repeated resets find nothing left to free.
    outputConversion.Reset();
    viewConversion.Reset();
}

void PostEffectState::Clear()
{
    // Only the pointer is dropped, since the OCIO cache owns this LUT; the user LUT below belongs
    // to the state and is deleted.
    displayLut = nullptr;
    if (userLut) {
        LW_OCIO_DeleteLUT(userLut);
        userLut = nullptr;
    }
    // The path must go together with the LUT: PostEffect loads only when the path differs, so a
    // path left behind would keep the same file from being loaded again.
    lutPath = HostPath();
    camera = nullptr;
    outputConversion.Reset();
    viewConversion.Reset();
    photometricScale = 10000.0f;
    sameProfile = false;
    active = false;
    tintaActive = false;
    lineWidth = 0;
    lineHeight = 0;
}

void PostEffectState::SetLineWidth(uint32_t width, int32_t height)
{
    // The buffers hold a single line, so the height has no part in their size and is merely
    // recorded.
    outputConversion.SizeBuffer(width);
    viewConversion.SizeBuffer(width);
    lineWidth = width;
    lineHeight = height;
}

PostEffectBuffers PostEffectState::GetBuffers() const
{
    // With only the looks active, the caller gets null pointers here. Otherwise the pointers lead
    // into this state and are valid only as long as it lives, and the conversion behind them may
    // itself be null.
    if (!active)
        return PostEffectBuffers{};
    return PostEffectBuffers{&outputConversion, sameProfile, &viewConversion};
}

// Needs a non-null camera, which Apply checks before calling. Without the host service, or when
// the copy of the looks data cannot be allocated, the image stays as it was.
void PostEffectState::GradeLooks(LWVector4* pixels, uint32_t width, int32_t height)
{
    zentor::TintaLooksInterface* service = zentor::GetTintaLooksInterface();
    const LWTintaLooksParams& looks = camera->GetTintaLooksParams();
    if (!service)
        return;
    // The host may keep or change what it is given, so it gets its own copy.
    std::vector<UInt8> session;
    try {
        session.assign(looks.GetLooksData().begin(), looks.GetLooksData().end());
    } catch (const std::bad_alloc&) {
        return;
    }
    zentor::LooksImage image;
    image.width = Int32(width);
    image.height = height;
    image.pixels = reinterpret_cast<float*>(pixels);
    // Both factors are widened before multiplying, so a 65536 x 65536 image does not overflow 32
    // bits.
    image.pixelCount = Int64(width) * Int64(height);
    const zentor::Result<void> graded = service->RenderFrame(session.data(), Int64(session.size()), image,
                                                             frameNumber, double(looks.GetLookStrength()));
    if (graded.IsOk()) {
        // Forgetting the last message after a success means the same failure is logged again if it
        // comes back later.
        looksError.clear();
        return;
    }
    const std::string why = graded.GetError().GetMessage();
    if (why != looksError)
        LW_Log(LW_LOG_ERROR, "PostEffect: Could not grade the looks: %s", why.c_str());
    looksError = why;
}

void PostEffectState::Apply(LWVector4* pixels, uint32_t width, int32_t height)
{
    if ((!active && !tintaActive) || !camera || !pixels || width == 0 || height <= 0)
        return;
    // The looks are graded before the core's effects, which therefore work on graded pixels.
    // Enabled looks without data are skipped.
    const LWTintaLooksParams& looks = camera->GetTintaLooksParams();
    if (looks.GetEnabled() && !looks.GetLooksData().empty())
        GradeLooks(pixels, width, height);
    // A frame that has only looks ends its work here, with active false and tintaActive true.
    if (active) {
        // Lines wider than the conversion's buffer would be converted past its end.
        if (outputConversion.conversion && outputConversion.width < width)
            SetLineWidth(width, height);
        if (UsePostEffectsGpu()) {
            RenderViewPostEffect::GPURender(pixels, int(width), int(height), camera, photometricScale, displayLut,
                                            userLut, nullptr);
        } else {
            LW_Log(LW_LOG_DEBUG, "PostEffects: Applying");
            RenderViewPostEffect::CPURender(pixels, int(width), int(height), camera, photometricScale, displayLut,
                                            userLut, nullptr);
        }
    }
    if (outputConversion.conversion && outputConversion.lineBuffer && outputConversion.width != width)
        ReportAssertion("PostEffectState", 330);
}

bool UsePostEffectsGpu()
{
    // The renderer is asked only when the flag allows the GPU; if either says no, Apply takes the
    // CPU path.
    return GetPostEffectsCommandLineFlag() && IsRendererReady();
}

void PostEffect(PostEffectState& state, LWCamera* camera, const BaseContainer& settings, TexturePathResolver* resolver,
                const ColorSettings& colorSettings, const HostColorProfile* renderProfile,
                const HostColorProfile* outputProfile, const RenderSize& size, Int32 frameKind, Int32 frameNumber)
{
    state.photometricScale = float(settings.GetFloat(RS_POSTEFFECT_SCALE, 10000.0));
    state.camera = camera;
    // The flags go down before anything else, so no result of the previous frame survives if this
    // call returns early.
    state.sameProfile = false;
    state.active = false;
    state.tintaActive = false;
    state.frameNumber = frameNumber;
    if (!camera) {
        state.Clear();
        return;
    }

    LWLUTParams& lut = camera->GetLUTParams();
    if (lut.GetEnabled()) {
        HostPath path(HostString(lut.GetFilePath()));
        if (!path.IsEmpty())
            path = ResolveTexturePathWithFlags(resolver, path, 0);
        // The file is read only when the resolved path changes, so consecutive frames with the
        // same LUT share one load.
        if (!(path == state.lutPath)) {
            if (state.userLut) {
                LW_OCIO_DeleteLUT(state.userLut);
                state.userLut = nullptr;
            }
            if (!path.IsEmpty()) {
                const std::string file = path.GetString().ToUtf8();
                const size_t dot = file.find_last_of('.');
                // The text after the last dot, in lower case, picks the loader: "film.3DL" gives
                // "3dl". Any other suffix, or none, goes to the cube loader.
                std::string suffix = dot == std::string::npos ? std::string() : file.substr(dot + 1);
                // std::tolower is undefined for negative values, hence the unsigned char parameter
                // for bytes of UTF-8 names.
                std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                               [](unsigned char c) { return char(std::tolower(c)); });
                state.userLut = suffix == "3dl" ? LW_OCIO_ComputeLUTFrom3DLFile(file.c_str(), 128, 0.0, 10000.0)
                                                : LW_OCIO_ComputeLUTFromCubeFile(file.c_str(), 128, 0.0, 10000.0);
                if (!state.userLut)
                    LW_Log(LW_LOG_ERROR, "PostEffect: Could not load LUT '%s'", file.c_str());
            }
            // The path is stored even when loading failed, so a bad file is tried and logged once
            // rather than on every frame.
            state.lutPath = path;
        }
    } else {
        if (state.userLut) {
            LW_OCIO_DeleteLUT(state.userLut);
            state.userLut = nullptr;
        }
        // An emptied path makes the LUT load afresh when the effect is switched on again.
        state.lutPath = HostPath();
    }

    // The switches are changed on the camera itself, so the tests below, and Apply later, see the
    // effects as off.
    if (frameKind == FRAME_BAKE) {
        camera->GetDOFParams().SetEnabled(false);
        camera->GetPhysicalCameraParams().SetEnabled(false);
        camera->GetCameraImageEffectParams().SetEnabled(false);
        camera->GetBloomParams().SetEnabled(false);
        camera->GetStreakParams().SetEnabled(false);
        camera->GetFlareParams().SetEnabled(false);
        camera->GetLUTParams().SetEnabled(false);
        camera->GetColorControlParams().SetEnabled(false);
        camera->GetTintaLooksParams().SetEnabled(false);
    }
    LWKX_ASSERT(outputProfile != nullptr);

    // A region is anything but the full output at the origin: 960 x 540 at 0,0 of a 1920 x 1080
    // output counts as one.
    const bool region = size.regionX != 0 || size.regionY != 0 || size.regionWidth != size.outputWidth ||
                        size.regionHeight != size.outputHeight;
    // Testing the switches first keeps the warning for renders that really lose one of these
    // effects.
    if (region && (camera->GetBloomParams().GetEnabled() || camera->GetStreakParams().GetEnabled() ||
                   camera->GetFlareParams().GetEnabled())) {
        camera->GetBloomParams().SetEnabled(false);
        camera->GetStreakParams().SetEnabled(false);
        camera->GetFlareParams().SetEnabled(false);
        LW_Log(LW_LOG_WARNING, "Bloom, Streak and Flare PostEffects are not available in region renders");
    }

    // Computed after the switching off above, so it counts only what is left. The looks are
    // missing here because tintaActive tracks them separately.
    const bool any = camera->GetPhysicalCameraParams().GetEnabled() || camera->GetBloomParams().GetEnabled() ||
                     camera->GetStreakParams().GetEnabled() || camera->GetFlareParams().GetEnabled() ||
                     camera->GetColorControlParams().GetEnabled() || camera->GetLUTParams().GetEnabled();
    const bool srgb = colorSettings.IsUntonemappedSRGB();
    LWColorManagementParams& cm = camera->GetColorManagementParams();
    if (srgb) {
        cm.SetDisplayModeNumber(0);
        state.displayLut = nullptr;
        if (!any) {
            // Nothing is left for the core to do, so the conversions are freed and only the looks
            // can still keep Apply busy.
            state.outputConversion.Reset();
            state.viewConversion.Reset();
            state.active = false;
            state.tintaActive = camera->GetTintaLooksParams().GetEnabled();
            return;
        }
        // The core's float post effects leave the pixels in the render space in this mode, so
        // there is nothing to bring back from sRGB.
        state.outputConversion.Update(renderProfile, renderProfile, size.outputWidth);
    } else {
        cm.SetDisplayModeNumber(1);
        state.displayLut = GetOCIOLUT(colorSettings.ocioConfigPath, colorSettings.renderingColorSpace.ToUtf8(),
                                      colorSettings.display, colorSettings.view);
        // With the render profile on both sides, Update finds equal profiles and ends up without a
        // conversion.
        state.outputConversion.Update(renderProfile, renderProfile, size.outputWidth);
    }
    state.sameProfile = outputProfile && renderProfile && IsSameColorProfile(*outputProfile, *renderProfile);
    if (!srgb && settings.GetBool(RS_OCIO_VIEW_TRANSFORM, true)) {
        const HostColorProfile* source = kx::GetSRGBColorProfile();
        BaseContainer prefs;
        // Declared outside the lookup because source may point at it until Update has run. If the
        // preferences hold no view profile, the sRGB one stays in use.
        HostColorProfile stored;
        if (HostServices* host = kx::Host())
            if (host->GetHostPreferences(prefs))
                if (const auto* p = static_cast<const ColorProfileData*>(
                        prefs.GetCustomData(PREF_VIEW_COLOR_PROFILE, CUSTOMDATATYPE_COLORPROFILE))) {
                    stored = p->profile;
                    source = &stored;
                }
        state.viewConversion.Update(source, renderProfile, size.outputWidth);
    } else {
        // Two null profiles make Update free any view conversion left from an earlier frame.
        state.viewConversion.Update(nullptr, nullptr, size.outputWidth);
    }
    // Outside the untonemapped sRGB mode the pass runs even with no effect enabled, since the
    // display LUT goes through it.
    state.active = any || !srgb;
    state.tintaActive = camera->GetTintaLooksParams().GetEnabled();
}

void ApplyFramePostEffects(PostEffectState& state, LWCamera* camera, FrameInfo& frame)
{
    // The host's looks grading receives this number along with the image.
    const Int32 frameNumber = FrameNumberOf(frame.time, frame.frameRate);
    // A frame whose caller gave no output profile (the material previews) has the colour
    // settings' default one, the built-in linear profile.
    const HostColorProfile* output =
        frame.colorSettings.outputProfile ? frame.colorSettings.outputProfile : kx::GetLinearColorProfile();
    PostEffect(state, camera, frame.renderSettings, &frame.textures, frame.colorSettings,
               frame.colorSettings.renderProfile, output, frame.frameSize, frame.frameKind, frameNumber);
}

// Entry i belongs to slot kFirstEffect + i, so this order has to follow the Slot enum: the third
// value, 12002, is the switch for CameraImage.
const Int32 PostEffectSources::kOverrideSwitches[kEffectCount] = {10011, 11011, 12002, 12109,
                                                                  12213, 12307, 12405, 12504};

void PostEffectSources::Resolve(PostEffectSources& s, const HostObject* camera, const HostDocument* document,
                                const HostRenderSettings* renderSettings)
{
    // The loop below skips filled slots, so suppliers left from an earlier call would otherwise
    // win over the new candidates.
    for (HostElement*& p : s.sources)
        p = nullptr;
    // The candidates stand in order of priority: the camera's own tag, the tag linked in the
    // renderer settings, the post-effects video post.
    HostElement* candidates[3] = {camera ? camera->GetTag(ID_CAMERA_TAG, 0) : nullptr, nullptr, nullptr};
    if (renderSettings) {
        BaseVideoPost* renderer = FindVideoPost(renderSettings, ID_RENDERER_VIDEOPOST);
        BaseVideoPost* postEffects = FindVideoPost(renderSettings, ID_POSTEFFECTS_VIDEOPOST);
        BaseVideoPost* grading = FindVideoPost(renderSettings, ID_COLORGRADING_VIDEOPOST);
        s.sources[Renderer] = renderer;
        s.sources[PostEffects] = postEffects;
        s.sources[ColorGrading] = (grading && IsNodeEnabled(grading)) ? grading : nullptr;
        if (const BaseContainer* settings = renderer ? renderer->GetDataInstance() : nullptr) {
            HostElement* linked = settings->GetLink(RS_POSTEFFECT_CAMERA_TAG, document);
            // A link to any other kind of element is ignored.
            if (linked && linked->IsInstanceOf(ID_CAMERA_TAG))
                candidates[1] = linked;
        }
        // A disabled video post still appears in its own slot above but supplies no effect.
        if (postEffects && IsNodeEnabled(postEffects))
            candidates[2] = postEffects;
    }
    for (HostElement* candidate : candidates) {
        if (!candidate)
            continue;
        bool isTag = candidate->IsInstanceOf(ID_CAMERA_TAG);
        for (int i = 0; i < kEffectCount; ++i) {
            HostElement*& slot = s.sources[kFirstEffect + i];
            if (slot)
                continue;
            // A tag claims just the effects whose switch is on, while the video post takes
            // whatever is still free. If the camera's tag has only 12109 on, it supplies Bloom and
            // the other effects fall to later candidates. A slot nobody claims stays null.
            if (!isTag || GetParamBool(candidate, kOverrideSwitches[i]))
                slot = candidate;
        }
    }
}

