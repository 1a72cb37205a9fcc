/*
 * Gathers a document's colour-management choices, checks them against the OCIO configuration they
 * name, and turns them into a converter between host and render colours. Settings flow from the
 * renderer's video post through ColorSettings::Read into ColorConverter::Update, which fetches two
 * OCIO processors and caches them under a hash of the settings. Conversion towards the renderer
 * runs the gamma stage and then the OCIO stage; the way back runs them in reverse. If the
 * configuration or either processor is unavailable, only the gamma stage remains. A converter has
 * to be set up or updated before its results reflect a document.
 */
#include "ColorSettings.h"

#include "OCIOConfigCache.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/color.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cstring>

namespace {

// Returns null when the document, its active render settings or the video post is absent; the
// callers then substitute an empty container, so every setting takes its default.
const BaseContainer* RendererSettingsOf(HostDocument* document)
{
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    return vp ? vp->GetDataInstance() : nullptr;
}

bool Contains(const std::vector<std::string>& list, const std::string& name)
{
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

// --- ColorSettings ---

void ColorSettings::SetDefaults()
{
    // These values stand until a Read; the empty configuration path means that no OCIO
    // configuration is in use.
    profileMode = 0;
    linearWorkflow = true;
    renderProfile = outputProfile = kx::GetLinearColorProfile();
    renderGamma = 1.0f;
    displayGamma = 2.2f;
    renderingColorSpace = HostString("ACEScg");
    ocioConfigPath.clear();
    displays.clear();
    views.clear();
    display.clear();
    view.clear();
}

void ColorSettings::Read(const BaseContainer& settings, const HostDocument* document, TexturePathResolver* resolver,
                         float renderGammaValue, float displayGammaValue, const HostColorProfile* renderProfileValue,
                         const HostColorProfile* outputProfileValue)
{
    // The document's values are stored before the configuration is opened, so they hold even when
    // Read returns early.
    renderGamma = renderGammaValue;
    displayGamma = displayGammaValue;
    renderProfile = renderProfileValue;
    outputProfile = outputProfileValue;
    linearWorkflow = GetParamBool(document, DOCUMENT_LINEARWORKFLOW);
    profileMode = GetParamInt(document, DOCUMENT_COLORPROFILE);
    ocioConfigPath.clear();
    renderingColorSpace = settings.GetString(RS_RENDERING_COLORSPACE, HostString("ACEScg"));

    const HostPath configPath = ReadOCIOConfigSetting(settings);
    std::string resolved;
    // Displays and views keep their values when no configuration loads.
    if (!OpenOCIOConfig(configPath, document, resolver, resolved))
        return;
    ocioConfigPath = resolved;

    std::vector<ColorSpaceEntry> rendering;
    const bool haveSpaces = GetOCIOColorSpaces(ocioConfigPath, &rendering, nullptr);
    // This fixed name is a token rather than a name the configuration must contain, so it is
    // swapped for the configuration's own linear sRGB name before the check against its list.
    if (HostToStdString(renderingColorSpace) == "scene-linear Rec.709-sRGB") {
        std::string linear;
        {
            // The entry is used only while the lock is held; the name is copied out for use
            // afterwards.
            CoreLockGuard lock(g_ocioConfigLock);
            if (OCIOConfigEntry* e = LoadOCIOConfig(ocioConfigPath))
                linear = e->linearSrgbName;
        }
        renderingColorSpace = StdToHostString(linear);
    }
    const std::string requested = HostToStdString(renderingColorSpace);
    if (haveSpaces && !rendering.empty()) {
        // A choice that differs from the request means the configuration lacks it, so the
        // substitute is stored and the change is logged.
        std::string chosen = ChooseRenderingColorSpace(requested, rendering);
        if (chosen != requested) {
            LW_Log(LW_LOG_WARNING, "OCIO: Config '%s' does not provide rendering color-space '%s'. Defaulting to '%s'",
                   ocioConfigPath.c_str(), requested.c_str(), chosen.c_str());
            renderingColorSpace = StdToHostString(chosen);
        }
    } else {
        LW_Log(LW_LOG_WARNING, "OCIO: Config '%s' does not provide any rendering color-spaces", ocioConfigPath.c_str());
    }

    std::string defaultDisplay;
    {
        CoreLockGuard lock(g_ocioConfigLock);
        if (OCIOConfigEntry* e = LoadOCIOConfig(ocioConfigPath)) {
            displays = e->displays;
            defaultDisplay = e->defaultDisplay;
        }
    }
    // A stored display counts only if this configuration lists it; one left over from another
    // configuration falls back to the default.
    display = HostToStdString(settings.GetString(RS_OCIO_DISPLAY, StdToHostString(defaultDisplay)));
    if (!Contains(displays, display))
        display = defaultDisplay;

    // Views are queried per display, so the display must be final before this step. The stored
    // view is then checked in the same way.
    std::string defaultView;
    if (!display.empty())
        GetOCIOViews(ocioConfigPath, display, views, defaultView);
    view = HostToStdString(settings.GetString(RS_OCIO_VIEW, StdToHostString(defaultView)));
    if (!Contains(views, view))
        view = defaultView;
}

void ColorSettings::ReadFromDocument(HostDocument* document, TexturePathResolver* resolver)
{
    const BaseContainer* settings = RendererSettingsOf(document);
    const HostColorProfile* linear = kx::GetLinearColorProfile();
    // The conditional yields a temporary container that lives until Read returns.
    Read(settings ? *settings : BaseContainer(), document, resolver, 1.0f, 2.2f, linear, linear);
}

// Each call takes the previous result as its seed, so the order of fields affects the value. The
// display and view lists are left out, since Update does not use them; a field that Update starts
// to use must be added here, or its changes go unnoticed.
uint32_t ColorSettings::Hash() const
{
    uint32_t h = 0;
    h = HashBytes(&renderGamma, sizeof(renderGamma), h);
    h = HashBytes(&displayGamma, sizeof(displayGamma), h);
    h = HashBytes(&profileMode, sizeof(profileMode), h);
    // Hashes a byte that is exactly 0 or 1 instead of the memory of the bool.
    unsigned char lw = linearWorkflow ? 1 : 0;
    h = HashBytes(&lw, 1, h);
    // The handles identify the profiles; their values are only compared for change.
    if (renderProfile)
        h = HashBytes(&renderProfile, sizeof(renderProfile), h);
    if (outputProfile)
        h = HashBytes(&outputProfile, sizeof(outputProfile), h);
    h = HashHostString(renderingColorSpace, h);
    h = HashStdString(ocioConfigPath, h);
    h = HashStdString(display, h);
    h = HashStdString(view, h);
    return h;
}

// All three names must match exactly, including case.
bool ColorSettings::IsUntonemappedSRGB() const
{
    return HostToStdString(renderingColorSpace) == "scene-linear Rec.709-sRGB" && display == "sRGB" &&
           view == "Un-tone-mapped";
}

// --- ColorConverter ---

void ColorConverter::InitFromDocument(HostDocument* document, Int32 mode)
{
    const BaseContainer* settings = RendererSettingsOf(document);
    Setup(document, settings ? *settings : BaseContainer(), mode);
}

// The settings hash survives, so a later Update with equal settings returns early and the
// converter stays in gamma-only mode.
void ColorConverter::InitGammaOnly(HostDocument* document)
{
    InitFromDocument(document, 0);
    m_ocioMode = 0;
    m_toRenderProcessor = m_fromRenderProcessor = nullptr;
}

void ColorConverter::Setup(HostDocument* document, const BaseContainer& settings, Int32 mode)
{
    (void)mode;
    // The resolver is needed only while Read locates the configuration, so it can be a local.
    TexturePathResolver resolver(document, nullptr, nullptr, 4, nullptr);
    ColorSettings cs;
    const HostColorProfile* linear = kx::GetLinearColorProfile();
    cs.Read(settings, document, &resolver, 1.0f, 2.2f, linear, linear);
    Update(cs);
}

void ColorConverter::Update(const ColorSettings& settings)
{
    // Equal settings keep the present processors and skip the OCIO lookups.
    uint32_t hash = settings.Hash();
    if (hash == m_settingsHash)
        return;
    m_settingsHash = hash;
    m_profileMode = settings.profileMode;
    m_linearWorkflow = settings.linearWorkflow;
    // Clears the results of the previous configuration first, so that a failure below leaves
    // gamma-only mode and no old names or processors.
    m_ocioMode = 0;
    m_rawSpace = m_srgbSpace = m_linearSrgbSpace = HostString();
    m_toRenderProcessor = m_fromRenderProcessor = nullptr;

    const std::string& path = settings.ocioConfigPath;
    if (GetOCIOConfigHandle(path)) {
        std::string srgb, linear, raw;
        bool found = false;
        {
            CoreLockGuard lock(g_ocioConfigLock);
            if (OCIOConfigEntry* e = LoadOCIOConfig(path)) {
                srgb = e->srgbName;
                linear = e->linearSrgbName;
                raw = e->rawName;
                found = true;
            }
        }
        if (!found) {
            LW_Log(LW_LOG_DEBUG, "OCIO: Could not find suitable Linear sRGB Space");
        } else {
            const std::string rendering = HostToStdString(settings.renderingColorSpace);
            // The two processors are opposites between linear sRGB and the rendering space, which
            // is why the gamma stage has to deliver linear values first.
            m_toRenderProcessor = GetOCIOProcessor(path, linear, rendering);
            m_fromRenderProcessor = GetOCIOProcessor(path, rendering, linear);
            m_rawSpace = StdToHostString(raw);
            m_srgbSpace = StdToHostString(srgb);
            m_linearSrgbSpace = StdToHostString(linear);
        }
    } else {
        LW_Log(LW_LOG_DEBUG, "OCIO: Could not open OCIO config at '%s'", path.c_str());
    }
    // Both directions or neither: with a single processor, colours could be converted one way and
    // not back. The reference names stay filled in either case.
    if (m_toRenderProcessor && m_fromRenderProcessor)
        m_ocioMode = 1;
    else
        m_toRenderProcessor = m_fromRenderProcessor = nullptr;
}

// A name that is no token, or a token for which the configuration has no name, is returned
// unchanged.
HostString ColorConverter::MapInputColorSpace(const HostString& name) const
{
    const std::string n = HostToStdString(name);
    const HostString* mapped = n == kInputColorSpaceRaw          ? &m_rawSpace
                               : n == kInputColorSpaceSrgb       ? &m_srgbSpace
                               : n == kInputColorSpaceSrgbLinear ? &m_linearSrgbSpace
                                                                 : nullptr;
    return mapped && !mapped->IsEmpty() ? *mapped : name;
}

// Only two combinations change the colour: profile mode 0 with linear workflow, and mode 1 without
// it, which uses the opposite curves. Mode 0 without linear workflow, for example, returns the
// input as it is.
Vector ColorConverter::GammaStage(const Vector& color, bool toRender) const
{
    Int32 kind = -1;
    if (m_profileMode == 0 && m_linearWorkflow)
        kind = toRender ? COLORTRANSFORM_SRGB_TO_LINEAR : COLORTRANSFORM_LINEAR_TO_SRGB;
    else if (m_profileMode == 1 && !m_linearWorkflow)
        kind = toRender ? COLORTRANSFORM_LINEAR_TO_SRGB : COLORTRANSFORM_SRGB_TO_LINEAR;
    return kind < 0 ? color : kx::TransformColor(color, kind);
}

Vector ColorConverter::OCIOStage(const Vector& color, const LWOCIOProcessor* processor) const
{
    if (!processor) {
        // OCIO mode always holds both processors.
        LWKX_ASSERT(false);
        return color;
    }
    // The core converts float pixels in place, so the colour passes through as a 1 by 1 image of
    // three channels and loses double precision.
    float px[3] = {float(color.x), float(color.y), float(color.z)};
    LW_OCIO_ApplyConversion(processor, px, 1, 1, 3);
    return Vector(px[0], px[1], px[2]);
}

// With profile mode 1 and linear workflow the gamma stage does nothing, and the colour enters the
// OCIO stage as given.
Vector ColorConverter::ToRender(const Vector& color) const
{
    Vector c = GammaStage(color, true);
    if (m_linearWorkflow && m_ocioMode == 1)
        c = OCIOStage(c, m_toRenderProcessor);
    return c;
}

LWVector3 ColorConverter::ToRenderRGB(const Vector& color) const
{
    Vector c = ToRender(color);
    return {float(c.x), float(c.y), float(c.z)};
}

// Alpha bypasses both stages and is only narrowed to float.
LWVector4 ColorConverter::ToRenderRGBA(const Vector& color, double alpha) const
{
    Vector c = ToRender(color);
    return {float(c.x), float(c.y), float(c.z), float(alpha)};
}

LWVector4 ColorConverter::ToRenderRGBAFromComponents(double r, double g, double b, double a) const
{
    return ToRenderRGBA(Vector(r, g, b), a);
}

Vector4 ColorConverter::ToRenderKeepAlpha(const Vector4& color) const
{
    Vector c = ToRender(Vector(color.x, color.y, color.z));
    return {c.x, c.y, c.z, color.w};
}

double ColorConverter::ToRenderGrey(double v) const
{
    return ToRender(Vector(v, v, v)).x;
}

// Undoes ToRender in the opposite order: OCIO first leads back to linear sRGB, which the gamma
// stage then encodes.
Vector ColorConverter::FromRender(const Vector& color) const
{
    Vector c = color;
    if (m_linearWorkflow && m_ocioMode == 1)
        c = OCIOStage(c, m_fromRenderProcessor);
    return GammaStage(c, false);
}

// The OCIO stage may return unequal components for a grey; only the first is kept.
double ColorConverter::FromRenderGrey(double v) const
{
    return FromRender(Vector(v, v, v)).x;
}

// Outside OCIO mode the colour comes back untouched, and so the processor is present whenever
// OCIOStage is called here.
LWVector3 ColorConverter::ApplyOCIOVector3(const LWVector3& color) const
{
    if (m_ocioMode != 1)
        return color;
    Vector c = OCIOStage(Vector(color.x, color.y, color.z), m_toRenderProcessor);
    return {float(c.x), float(c.y), float(c.z)};
}

LWVector4 ColorConverter::ApplyOCIOVector4(const LWVector4& color) const
{
    LWVector3 c = ApplyOCIOVector3({color.x, color.y, color.z});
    return {c.x, c.y, c.z, color.w};
}

LWVector4 ColorConverter::ApplyOCIORGBA(const LWVector4& color) const
{
    return ApplyOCIOVector4(color);
}

// The components are narrowed to float even when no conversion takes place.
Vector ColorConverter::ApplyOCIOPoint(const Vector& color) const
{
    LWVector3 c = ApplyOCIOVector3({float(color.x), float(color.y), float(color.z)});
    return Vector(c.x, c.y, c.z);
}

// Applies only the OCIO stage, so the result is linear with no gamma encoding. Outside OCIO mode
// the destination is not written at all, not even with a copy of the source.
void ColorConverter::FromRenderPixels(float* destination, const float* source, int64_t count, int channels) const
{
    if (channels != 3 && channels != 4) {
        LWKX_ASSERT(false);
        return;
    }
    if (m_ocioMode != 1 || !destination || !source || count <= 0)
        return;
    // One core call per block; a block wider than the core's int width goes in slices.
    constexpr int64_t kSlice = 1 << 30;
    // The conversion works in place, so the pixels are moved first; memmove allows the two buffers
    // to overlap.
    if (destination != source)
        std::memmove(destination, source, size_t(count) * size_t(channels) * sizeof(float));
    // Counts are in pixels, while the pointer advances by pixels times channels. A count of
    // 2500000000 runs as two slices of 1073741824 and one of 352516352.
    for (int64_t done = 0; done < count; done += kSlice) {
        int64_t n = std::min(kSlice, count - done);
        LW_OCIO_ApplyConversion(m_fromRenderProcessor, destination + done * channels, int(n), 1, channels);
    }
}
