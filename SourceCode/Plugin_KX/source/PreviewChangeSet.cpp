/*
 * Decides whether a preview must be refreshed by boiling the document down to counters, checksums
 * and hashes and comparing them with the values kept from the previous pass. Detect gathers the
 * new values through the sum and checksum helpers, sets one flag byte per comparison and then
 * overwrites the snapshot, so a difference is reported once. An optional walk feeds
 * PreviewScanWalker, which keeps its own current and previous sums and also notes whether enabled
 * objects have animated, view-dependent or camera-mapped content. Structures that are hashed whole
 * are zero-filled first, because stray padding bytes would look like changes. Reset must run
 * before the first Detect; the constructor does this.
 */
#include "PreviewChangeSet.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "ColorSettings.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "PostEffectState.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "SceneMaterial.h"
#include "Tags/ObjectTagReaders.h"
#include "VolumeObject/VolumeObject.h"
#include "base/Digests.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/changes.h>
#include <kx/colorprofile.h>
#include <kx/dialog.h>
#include <kx/render.h>

#include <cmath>
#include <cstring>

namespace {

// Host flag sets of the change-count queries.
constexpr UInt32 kDocumentSetA = 577;
constexpr UInt32 kDocumentSetB = 114;
constexpr UInt32 kTopObjectSetA = 607;
constexpr UInt32 kObjectSetB = 102;
constexpr UInt32 kCacheSetB = 16;
constexpr UInt32 kSettingsSetB = 4;

constexpr Int32 kDocumentDefaultColor = 2112;
constexpr Int32 kCloneInstancer = 1018544;
constexpr Int32 kCloneInstancerCacheSwitch = 2010;
constexpr Int32 kSpecialTypeA = 1018791;
constexpr Int32 kSpecialTypeB = 1036557;
constexpr Int32 kProxyObject = 1038649;
// The object file and the light mode share the number 10000 but are read from containers of
// different object types, so the two constants are not interchangeable.
constexpr Int32 kFileOfObject = 10000;
constexpr Int32 kLightSourceMode = 10000;
constexpr Int32 kLightFileLow = 11001;
constexpr Int32 kLightFileHighA = 12000;
constexpr Int32 kLightFileHighB = 12008;

constexpr Int32 kProjectionViewDependent = TEXTUREPROJECTION_FRONTAL;
constexpr Int32 kProjectionCamera = TEXTUREPROJECTION_CAMERAMAP;

// Renderer settings read here.
constexpr Int32 kRsLightMode = 20918;
constexpr Int32 kRsLinkedMaterial = 1601;
constexpr Int32 kRsAmbientOcclusionAov = 20929;

// Render settings of the size and output records.
enum : Int32 {
    kRdWidth = 5008,
    kRdHeight = 5009,
    kRdPixelAspect = 6008,
    kRdRegion = 7004,
    kRdRegionLeft = 7005,
    kRdRegionTop = 7006,
    kRdRegionRight = 7007,
    kRdRegionBottom = 7008,
    kRdFieldRendering = 5036,
    kRdFieldOdd = 5038,
    kRdSaveImage = 5202,
    kRdColorProfile = 28507,
    kRdFormat = 5033,
    kRdFormatOption = 5035,
    kRdDepth = 5077,
    kRdAlpha = 5076,
    kRdPath = 5041,
    kRdMultipass = 5200,
    kRdMultipassPath = 5206,
    kRdFrameMode = 5016,
    kRdFrameFrom = 5017,
    kRdFrameTo = 5018,
};
constexpr Int32 kOutputListEntryKind = 12;

// Material-override settings.
enum : Int32 { kMoMaterial = 1000, kMoExceptListed = 1001, kMoList = 1002, kMoOff = 1003 };

// Post-effect settings of the camera render effects.
enum : Int32 {
    kPeDofOn = 11000,
    kPeDeriveMode = 11001,
    kPeFocusDistance = 11002,
    kPeCocRadius = 11003,
    kPePower = 11004,
    kPeAspect = 11005,
    kPeBladeCount = 11006,
    kPeBladeAngle = 11007,
    kPeBokehImageOn = 11008,
    kPeBokehNormalization = 11009,
    kPeBokehImage = 11010,
    kPeImageEffectOn = 12000,
    kPeImageEffect = 12001,
};

// Indexed by Flag, so the entries must stay in enum order and a new flag needs its text here. A
// missing entry would be a null pointer, which Describe would append. Slot 14, TimeChanged, is an
// empty placeholder that keeps the later texts aligned.
const char* const kFlagTexts[PreviewChangeSet::FlagCount] = {
    "MatC", " MatT", " Doc", " RObj", " CamPl", " DocP", " BD", " Cam", " CamPrm", " RD", " OChk",
    " Sel", " ROvr", " Scl", "", " VDep", " CMap", " Spec", " IAni", " LM", " IM", " MO",
};

// Leaves out 14, which has no text, and puts 13 (Scl) after 18 (IAni). A new flag stays out of the
// description until its index is added here.
constexpr int kDescribeOrder[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 13, 19, 20, 21};

// An absolute tolerance used with >=, so it only forgives differences below 1 in magnitude.
// Neighbouring doubles just above 1.0 are exactly 2^-52 apart and already count as different,
// while neighbours just above 0.5 are 2^-53 apart and count as equal.
constexpr double kEpsilon = 2.220446049250313e-16; // 2^-52

// Copies at most 255 characters of UTF-8 into a zero-filled 256-byte field.
void CopyText(char (&field)[256], const std::string& text)
{
    // The limit is in bytes, so a multi-byte character can be cut at the end. No terminator is
    // written: the caller's zero fill supplies it and also keeps the unused tail identical from
    // one hash to the next.
    std::memcpy(field, text.data(), std::min<size_t>(text.size(), sizeof(field) - 1));
}

std::string PathText(const BaseContainer& data, Int32 id)
{
    const HostVariant* v = data.Find(id);
    return v ? v->GetPath().GetString().ToUtf8() : std::string();
}

// The host's text of a colour profile value.
std::string ColorProfileText(const BaseContainer& data, Int32 id)
{
    const auto* stored = static_cast<const ColorProfileData*>(data.GetCustomData(id, CUSTOMDATATYPE_COLORPROFILE));
    if (!stored)
        return std::string();
    const HostColorProfile& p = stored->profile;
    switch (p.GetKind()) {
    case HostColorProfile::Kind::SRGB:
        return "sRGB IEC61966-2.1";
    case HostColorProfile::Kind::Linear:
        return p.HasLinearSpace() ? "Linear " + p.GetSpaceName().ToUtf8() : std::string("Linear Color");
    case HostColorProfile::Kind::Gamma:
        return "Gamma " + std::to_string(p.GetGamma());
    }
    // Profile kinds without a case above yield the same empty text as a missing profile.
    return std::string();
}

bool IsMaterialElement(const HostElement* element)
{
    return element && element->IsInstanceOf(Mbase);
}

int64_t MaterialCount(HostElement* element)
{
    // The type test comes before the conversion because links may point to nothing or to an
    // element that is not a material; both contribute 0 to the sums.
    return IsMaterialElement(element) ? int64_t(GetMaterialDirtyCount(element->ToMaterial())) : 0;
}

bool FileAnimated(const LWFile* file)
{
    return file && !file->path.IsEmpty() && file->IsAnimated();
}

bool ContainerFileAnimated(const HostObject* object, Int32 id)
{
    const BaseContainer* data = object->GetDataInstance();
    return data && FileAnimated(static_cast<const LWFile*>(data->GetCustomData(id, LWFILE_DATATYPE)));
}

bool LightFileAnimated(const HostObject* light, Int32 id)
{
    // GetLightFile returns a value, so the file lives in a local while its address is passed on.
    LWFile file = GetLightFile(light, id);
    return FileAnimated(&file);
}

// Whether a texture tag of the object has the projection.
bool HasTextureProjection(const HostObject* object, Int32 projection)
{
    // Looks at the object's own tags only; a texture tag on a parent is not considered here.
    for (const HostTag* tag = object->GetFirstTag(); tag; tag = tag->GetNext())
        if (tag->GetType() == Ttexture) {
            const BaseContainer* data = tag->GetDataInstance();
            if (data && data->GetInt32(TEXTURETAG_PROJECTION) == projection)
                return true;
        }
    return false;
}

// The object's enabled switch is on and its own render mode is not off.
bool IsEnabledForRendering(const HostObject* object)
{
    // Reads only this object's switches; a parent that is switched off has no influence on the
    // result.
    return object->GetMode(OBJECT_MODE_ENABLED) != 0 && object->GetMode(OBJECT_MODE_RENDER) != MODE_OFF;
}

// The view's count over every kind of change, as GetObjectDirty counts an object's.
UInt32 ViewChecksum(const HostView* view)
{
    // The mask leaves out bit 3 and bits 20 to 22. A missing view gives 0, so a view that appears
    // or disappears shows up as a change unless its count is 0 as well.
    return view ? view->GetDirty(0xFF8FFFF7u) : 0;
}

bool SceneScaleDiffers(const SceneScale& a, const SceneScale& b)
{
    return std::fabs(a.scale - b.scale) >= kEpsilon || a.changed != b.changed || a.legacyMode != b.legacyMode;
}

} // namespace

// --- the content walker ---

void PreviewScanWalker::Begin(HostDocument* doc)
{
    (void)doc;
    // The last results must be moved aside before the counters are zeroed, since Detect compares
    // the two sets after the walk. The content flags have no previous value: they describe the
    // current walk alone.
    previousChangeSum = changeSum;
    previousObjectCount = objectCount;
    previousIdentityHash = identityHash;
    changeSum = 0;
    objectCount = 0;
    identityHash = 0;
    animated = viewDependent = cameraMapped = special = 0;
}

void PreviewScanWalker::Enter(HostObject* object, WalkContext context, int32_t& mask)
{
    (void)context;
    // The count, sum and hash are updated before the enabled test, so disabled objects still take
    // part in change detection and only the content flags ignore them.
    ++objectCount;
    int64_t c = GetChangeCountB(object, kObjectSetB);
    // For a cloner whose switch 2010 is 0, the cache count is left out of the sum. For other types
    // data stays null, so their cache count is added; a cloner without a container is treated the
    // same way.
    const BaseContainer* data = object->GetType() == kCloneInstancer ? object->GetDataInstance() : nullptr;
    if (!(data && data->GetInt32(kCloneInstancerCacheSwitch) == 0))
        c += GetChangeCountB(object, kCacheSetB);
    changeSum += c;
    const uintptr_t address = reinterpret_cast<uintptr_t>(object);
    // Each address is hashed with the running hash as seed, which makes the result depend on
    // visiting order. Two objects that trade places leave the sum and the count as they were but
    // change this hash. Addresses mean nothing outside the running process, so the value must not
    // be stored.
    identityHash = CityHash64WithSeed(reinterpret_cast<const char*>(&address), sizeof(address), identityHash);
    // The content tests read tags and files: once every flag is set, nothing more is asked.
    if (!(animated && viewDependent && cameraMapped && special) && IsEnabledForRendering(object)) {
        if (!animated)
            animated = IsAnimatedContent(object);
        if (!viewDependent)
            viewDependent = IsViewDependentObject(object);
        if (!cameraMapped)
            cameraMapped = UsesCameraMapping(object);
        if (!special) {
            const Int32 type = object->GetType();
            special = type == kSpecialTypeA || type == kSpecialTypeB;
        }
    }
    mask = VisitAll;
}

void PreviewScanWalker::ClearCounters()
{
    // The current values must be cleared along with the previous ones, because the next Begin
    // copies current into previous. The first walk afterwards therefore compares against zero, and
    // a document with objects is reported as changed.
    changeSum = previousChangeSum = 0;
    objectCount = previousObjectCount = 0;
    identityHash = previousIdentityHash = 0;
    animated = viewDependent = cameraMapped = special = 0;
}

// --- content tests ---

bool IsAnimatedContent(HostObject* object)
{
    if (!object)
        return false;
    // This test comes first and its answer is final: a particle object is judged by its tag mode
    // alone, and any mode other than 0 counts as animated.
    if (IsParticleObject(object))
        return GetObjectTagMode3000(object) != 0;
    // These volumes count as animated without any look at their files.
    if (IsHostVolumeObject(object) || IsExternalVolumeObject(object))
        return true;
    const Int32 type = object->GetType();
    if (type == ID_VOLUME_OBJECT || type == kProxyObject)
        return ContainerFileAnimated(object, kFileOfObject);
    if (type == ID_LIGHT_OBJECT) {
        const BaseContainer* data = object->GetDataInstance();
        // The mode picks the file slot. Modes 0 to 3 read 11001, and a light without a container
        // is handled as mode 0. Mode 4 and above, for example 5, reads 12000 and then 12008, and
        // one animated file is enough. Negative modes have no file to test.
        const Int32 mode = data ? data->GetInt32(kLightSourceMode) : 0;
        if (mode < 0)
            return false;
        if (mode <= 3)
            return LightFileAnimated(object, kLightFileLow);
        return LightFileAnimated(object, kLightFileHighA) || LightFileAnimated(object, kLightFileHighB);
    }
    return false;
}

bool IsViewDependentObject(HostObject* object)
{
    if (!object)
        return false;
    if (IsParticleObject(object)) {
        const Int32 mode = GetObjectTagMode3000(object);
        // Mode 2 makes a particle object animated but not view-dependent. Texture tags on particle
        // objects are not examined, because this branch returns first.
        return mode == 1 || mode == 3;
    }
    return HasTextureProjection(object, kProjectionViewDependent);
}

bool UsesCameraMapping(const HostObject* object)
{
    return object && HasTextureProjection(object, kProjectionCamera);
}

// --- sums and checksums ---

int64_t MaterialDirtySum(const HostDocument* document)
{
    // Counts are widened to 64 bits before they are added, so the total does not wrap as the
    // 32-bit sums do. A null document gives 0.
    int64_t sum = 0;
    for (const HostMaterial* m = document ? document->GetFirstMaterial() : nullptr; m; m = m->GetNext())
        sum += int64_t(GetMaterialDirtyCount(m));
    return sum;
}

bool AnyMaterialNeedsTimeUpdate(const HostDocument* document)
{
    // Stops at the first material that needs an update. Detect calls this only after the time has
    // moved.
    for (HostMaterial* m = document ? document->GetFirstMaterial() : nullptr; m; m = m->GetNext())
        if (MaterialNeedsTimeUpdate(m))
            return true;
    return false;
}

int64_t AovMaterialDirtySum(const HostDocument* document, const BaseContainer& rendererSettings)
{
    int64_t sum = 0;
    // Only active custom-ID records contribute, so editing a material that is linked solely from
    // an inactive record does not change the sum.
    for (const AOVRecord& record : ReadAOVList(rendererSettings))
        if (record.type == AOV_TYPE_CUSTOM_ID && record.IsActive(true))
            sum += MaterialCount(record.GetLinkedMaterial(document));
    return sum;
}

int64_t MaterialOverrideChecksum(const HostDocument* document, const BaseVideoPost* materialOverride)
{
    const BaseContainer* data = materialOverride ? materialOverride->GetDataInstance() : nullptr;
    if (!data)
        return 0;
    // The explicit filler bytes and the size check keep the layout at 12 bytes without hidden
    // padding: 1 + 3 + 4 + 4.
    struct {
        uint8_t enabled;
        uint8_t zero[3];
        int32_t off;
        int32_t exceptListed;
    } record;
    static_assert(sizeof(record) == 12);
    std::memset(&record, 0, sizeof(record));
    record.enabled = IsNodeEnabled(materialOverride) ? 1 : 0;
    record.off = data->GetInt32(kMoOff);
    record.exceptListed = data->GetInt32(kMoExceptListed);
    // The hash covers the switches, and the change counts of the override material and the listed
    // materials are added on top. Editing a listed material therefore changes the result even when
    // the override's own settings stay the same.
    int64_t sum = int64_t(HashBytes(&record, sizeof(record), 0));
    sum += MaterialCount(data->GetLink(kMoMaterial, document));
    const auto* list = static_cast<const ObjectListData*>(data->GetCustomData(kMoList, CUSTOMDATATYPE_OBJECTLIST));
    // Links can only be resolved against a document. Empty links are skipped, and entries that
    // resolve to something other than a material add 0.
    if (list && document)
        for (const HostLink& link : list->links)
            if (!link.IsEmpty())
                sum += MaterialCount(document->ResolveLink(link));
    return sum;
}

void ReadRenderSizeSettings(RenderSizeSettings& out, const BaseContainer& settings)
{
    std::memset(&out, 0, sizeof(out));
    // The cast to unsigned happens before the clamp, so a negative size such as -1 becomes
    // 4294967295 and ends up as 65536, not 0. A missing entry counts as 32.
    const uint32_t width = std::min<uint32_t>(uint32_t(settings.GetInt32(kRdWidth, 32)), 65536u);
    const uint32_t height = std::min<uint32_t>(uint32_t(settings.GetInt32(kRdHeight, 32)), 65536u);
    out.outputWidth = out.renderWidth = width;
    out.outputHeight = out.renderHeight = height;
    out.regionWidth = int32_t(width);
    out.regionHeight = int32_t(height);
    out.pixelAspect = settings.GetFloat(kRdPixelAspect, 1.0);
    const bool region = settings.GetBool(kRdRegion);
    if (region) {
        const int32_t left = settings.GetInt32(kRdRegionLeft), top = settings.GetInt32(kRdRegionTop);
        out.regionX = left;
        out.regionY = top;
        // Right and bottom are margins measured from the far edges, not coordinates. With width
        // 1920, left 100 and right 200 the region is 1620 wide. Margins larger than the image give
        // a negative size: width 100, left 80 and right 50 yield -30.
        out.regionWidth = int32_t(width - uint32_t(settings.GetInt32(kRdRegionRight)) - uint32_t(left));
        out.regionHeight = int32_t(height - uint32_t(settings.GetInt32(kRdRegionBottom)) - uint32_t(top));
    }
    const bool field = settings.GetBool(kRdFieldRendering);
    out.fieldRendering = field;
    // The odd switch is recorded only while field rendering is on, so toggling it otherwise leaves
    // the checksum alone.
    out.fieldRenderingOdd = field && settings.GetBool(kRdFieldOdd);
    out.saveRenderedImage = settings.GetBool(kRdSaveImage);
    CopyText(out.customText, ColorProfileText(settings, kRdColorProfile));
    out.regionSwitch = region;
}

void ReadOutputSettings(OutputSettings& out, const HostRenderSettings* renderSettings)
{
    // The record is hashed whole, so its layout matters: the byte fields and texts end at 527, the
    // frame mode sits at 528, and the two doubles start at 536 and end at 552. A new field has to
    // update this number.
    static_assert(sizeof(OutputSettings) == 552);
    std::memset(&out, 0, sizeof(out));
    const BaseContainer* data = renderSettings ? renderSettings->GetDataInstance() : nullptr;
    // Without a container the record stays all zero, which is still a valid input for the hash.
    if (!data)
        return;
    out.format = data->GetInt32(kRdFormat);
    out.formatOption = data->GetInt32(kRdFormatOption);
    out.depth = data->GetInt32(kRdDepth);
    out.alpha = data->GetBool(kRdAlpha);
    CopyText(out.path, PathText(*data, kRdPath));
    out.multipass = data->GetBool(kRdMultipass);
    CopyText(out.multipassPath, PathText(*data, kRdMultipassPath));
    const HostMultipass* entry = FindMultipassEntry(renderSettings, kOutputListEntryKind);
    // A missing entry and a disabled one give the same value.
    out.listEntryEnabled = entry && IsNodeEnabled(entry);
    out.frameMode = data->GetInt32(kRdFrameMode);
    out.frameFrom = data->GetFloat(kRdFrameFrom);
    out.frameTo = data->GetFloat(kRdFrameTo);
}

uint32_t HashCameraRenderEffects(const HostElement* element, const HostTime& time, Int32 fps)
{
    const BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    if (!data)
        return 0;
    struct {
        uint8_t dofOn;
        uint8_t bokehImageOn;
        uint8_t imageEffectOn;
        int32_t deriveMode;
        double focusDistance;
        double cocRadius;
        double power;
        double aspect;
        double bladeAngle;
        int32_t bladeCount;
        int32_t bokehNormalization;
    } fixed;
    // Clears the padding byte after the three switches too, as the structure is hashed whole.
    std::memset(&fixed, 0, sizeof(fixed));
    fixed.dofOn = data->GetBool(kPeDofOn);
    fixed.bokehImageOn = data->GetBool(kPeBokehImageOn);
    fixed.imageEffectOn = data->GetBool(kPeImageEffectOn);
    // The fallback values make an unset entry hash the same as one explicitly set to its default.
    fixed.deriveMode = data->GetInt32(kPeDeriveMode, 2);
    fixed.focusDistance = data->GetFloat(kPeFocusDistance, 100.0);
    fixed.cocRadius = data->GetFloat(kPeCocRadius, 1.0);
    fixed.power = data->GetFloat(kPePower, 1.0);
    fixed.aspect = data->GetFloat(kPeAspect, 1.0);
    fixed.bladeAngle = data->GetFloat(kPeBladeAngle);
    fixed.bladeCount = data->GetInt32(kPeBladeCount);
    fixed.bokehNormalization = data->GetInt32(kPeBokehNormalization);
    auto resolved = [&](Int32 id) {
        const auto* file = static_cast<const LWFile*>(data->GetCustomData(id, LWFILE_DATATYPE));
        HostPath path;
        // Resolving at the given time lets an image sequence change the hash as frames advance. If
        // resolving fails, whatever was left in the path is dropped, so a failure hashes as an
        // empty path, just like a missing file.
        if (file && !file->ResolveFileAtTime(path, time, fps))
            path = HostPath();
        return path.GetString().ToUtf8();
    };
    const std::string bokeh = resolved(kPeBokehImage);
    const std::string effect = resolved(kPeImageEffect);
    return HashBytes(&fixed, sizeof(fixed), 0) + HashBytes(bokeh.data(), int64_t(bokeh.size()), 0) +
           HashBytes(effect.data(), int64_t(effect.size()), 0);
}

int32_t RenderDataChecksum(HostDocument* document, BaseVideoPost* renderer, BaseVideoPost* postEffects,
                           BaseVideoPost* looks, bool useChangeCount)
{
    HostRenderSettings* settings = document ? document->GetActiveRenderSettings() : nullptr;
    const BaseContainer* data = settings ? settings->GetDataInstance() : nullptr;
    if (!data)
        return 0;
    // Parts are added in unsigned arithmetic, where wrapping is well defined, and converted to
    // signed only on return. The result is good for equality tests, not for ordering.
    uint32_t sum = renderer ? GetChangeCountB(renderer, kSettingsSetB) : 0u;
    if (postEffects) {
        // With useChangeCount, any edit the host counts is noticed. Without it, only the hashed
        // depth-of-field and image settings matter, but a file that resolves differently at the
        // current time is noticed as well.
        sum += useChangeCount ? GetChangeCountB(postEffects, kSettingsSetB)
                              : HashCameraRenderEffects(postEffects, document->GetTime(), document->GetFps());
        sum += IsNodeEnabled(postEffects) ? 1u : 0u;
    }
    if (looks) {
        const bool enabled = IsNodeEnabled(looks);
        sum += enabled ? 1u : 0u;
        // The looks data is read only while the effect is enabled, so edits made to a disabled
        // effect do not alter the checksum.
        if (enabled) {
            HostServices* host = kx::Host();
            const auto* library =
                host ? static_cast<const HostLooksLibrary*>(host->LookupLibrary(LIBRARY_LOOKS, sizeof(HostLooksLibrary)))
                     : nullptr;
            std::vector<UInt8> block;
            // The library and each of its function pointers may be absent, so both are checked
            // before use. A failed or empty read adds nothing, while the strength below is hashed
            // as 0.0 if it cannot be read.
            if (library && library->readLooks && library->readLooks(looks, block) && !block.empty())
                sum += HashBytes(block.data(), int64_t(block.size()), 0);
            double strength = 0.0;
            if (library && library->readStrength)
                library->readStrength(looks, strength);
            sum += HashBytes(&strength, sizeof(strength), 0);
        }
    }
    RenderSizeSettings size;
    ReadRenderSizeSettings(size, *data);
    OutputSettings output;
    ReadOutputSettings(output, settings);
    sum += HashBytes(&size, sizeof(size), 0) + HashBytes(&output, sizeof(output), 0);
    return int32_t(sum);
}

// --- the change set ---

bool PreviewChangeSet::Any() const
{
    // VDep, CMap and Spec count here too. They state what the walk found rather than a difference,
    // so the result can be true on a pass where nothing changed.
    for (uint8_t f : flags)
        if (f)
            return true;
    return false;
}

void PreviewChangeSet::Reset(PreviewChangeSet& set)
{
    // These values are what the next Detect compares against. A document at time 0 does not raise
    // TimeChanged, but one running at 25 frames per second raises DocP because the baseline is 30.
    // The time denominator must not be 0, as it is a factor in the time comparison.
    std::memset(set.flags, 0, sizeof(set.flags));
    set.camera = nullptr;
    set.options = IprOptions();
    set.documentChangeSum = set.viewChecksum = set.cameraStateHash = 0;
    set.materialChangeSum = set.aovMaterialSum = set.materialOverrideChecksum = 0;
    set.viewValue = 0.0;
    set.timeNumerator = 0.0;
    set.timeDenominator = 1.0;
    set.frameRate = 30;
    set.colorSettingsHash = 0;
    set.documentUnit = 3;
    set.unitScale = 1.0;
    set.defaultObjectColor[0] = 0.35;
    set.defaultObjectColor[1] = 0.38;
    set.defaultObjectColor[2] = 0.41;
    set.sceneScale = SceneScale();
    set.renderDataChecksum = set.topObjectChangeSum = set.lightMode = 0;
    set.selectionText.clear();
    set.walker.ClearCounters();
}

void PreviewChangeSet::Describe(const PreviewChangeSet& set, std::string& text)
{
    // Appends without clearing, so the caller supplies an empty string if it wants only these
    // flags. MatC and Doc together give "MatC Doc"; Doc alone gives " Doc" with its leading blank.
    for (int i : kDescribeOrder)
        if (set.flags[i])
            text += kFlagTexts[i];
}

// Works in three steps whose order matters: read the new values into locals, compare them with the
// snapshot, then store them. Storing a value before its comparison would hide the change. A second
// call on an untouched document with the same arguments finds no differences.
void PreviewChangeSet::Detect(PreviewChangeSet& set, HostDocument* document, const ColorSettings& colorSettings,
                              HostView* view, HostObject* camera, double viewValue, const IprOptions& options,
                              bool walk)
{
    LWKX_ASSERT(document != nullptr);
    uint8_t* f = set.flags;
    // Clearing first means flags set only under a condition, such as MatT and the walk's five,
    // read 0 when that condition fails instead of keeping the last pass's value.
    std::memset(f, 0, sizeof(set.flags));

    const HostTime time = document->GetTime();
    const double num = double(time.num), den = double(time.den);
    bool timeChanged = false;
    if (num != set.timeNumerator || den != set.timeDenominator)
        timeChanged = std::floor(num * set.timeDenominator) != std::floor(set.timeNumerator * den);
    f[TimeChanged] = timeChanged;

    const int32_t documentSum =
        int32_t(GetChangeCountA(document, kDocumentSetA) + GetChangeCountB(document, kDocumentSetB));
    const int32_t colorHash = int32_t(colorSettings.Hash());
    const int32_t fps = document->GetFps();

    const Vector color = GetParamVector(document, kDocumentDefaultColor);
    // Used when the document has no unit data; they match the values set by Reset, so such a
    // document raises no DocP through its unit.
    double unitScale = 1.0;
    int32_t unit = 3;
    if (const UnitScaleData* units = GetUnitScale(document)) {
        unitScale = units->scale;
        unit = units->unit;
    }

    uint32_t topSum = 0;
    // Follows the top level only; children are not visited in this loop.
    for (const HostObject* o = document->GetFirstObject(); o; o = o->GetNext())
        topSum += GetChangeCountA(o, kTopObjectSetA);

    const int64_t materialSum = MaterialDirtySum(document);
    if (timeChanged)
        f[MatT] = AnyMaterialNeedsTimeUpdate(document);

    const int32_t viewSum = int32_t(ViewChecksum(view));
    const int32_t cameraHash = int32_t(ObjectStateHash(camera));

    SceneScale scale;
    SceneScale::FromDocument(scale, document);

    HostRenderSettings* settings = document->GetActiveRenderSettings();
    // Without active render settings these pointers are all null, and the helpers below accept
    // that.
    BaseVideoPost* renderer = settings ? FindVideoPost(settings, ID_RENDERER_VIDEOPOST) : nullptr;
    BaseVideoPost* postEffects = settings ? FindVideoPost(settings, ID_POSTEFFECTS_VIDEOPOST) : nullptr;
    BaseVideoPost* looks = settings ? FindVideoPost(settings, ID_COLORGRADING_VIDEOPOST) : nullptr;
    BaseVideoPost* materialOverride = settings ? FindVideoPost(settings, ID_MATERIAL_OVERRIDE) : nullptr;

    const int32_t renderData = RenderDataChecksum(document, renderer, postEffects, looks, options.clientPriority != 2);

    // Both stay 0 when the renderer is missing, so removing it raises LM or IM if the earlier
    // value was not 0.
    int32_t lightMode = 0;
    int64_t aovSum = 0;
    if (const BaseContainer* rs = renderer ? renderer->GetDataInstance() : nullptr) {
        lightMode = rs->GetInt32(kRsLightMode);
        aovSum = AovMaterialDirtySum(document, *rs);
        aovSum += MaterialCount(rs->GetLink(kRsLinkedMaterial, document));
        // The ambient occlusion effect matters only while setting 20929 is on. Its enabled state
        // is added as 1.
        if (rs->GetBool(kRsAmbientOcclusionAov))
            if (BaseVideoPost* ao = FindVideoPost(settings, VPambientocclusion))
                aovSum += int64_t(GetChangeCountB(ao, kSettingsSetB)) + (IsNodeEnabled(ao) ? 1 : 0);
    }
    const int64_t overrideSum = MaterialOverrideChecksum(document, materialOverride);

    f[MatC] = materialSum != set.materialChangeSum;
    f[Doc] = documentSum != set.documentChangeSum;
    f[RObj] = int32_t(topSum) != set.topObjectChangeSum;
    f[CamPl] = std::fabs(viewValue - set.viewValue) >= kEpsilon;
    f[DocP] = fps != set.frameRate || colorHash != set.colorSettingsHash || unit != set.documentUnit ||
              unitScale != set.unitScale || color.x != set.defaultObjectColor[0] ||
              color.y != set.defaultObjectColor[1] || color.z != set.defaultObjectColor[2];
    f[BD] = viewSum != set.viewChecksum;
    f[Cam] = camera != set.camera;
    f[CamPrm] = cameraHash != set.cameraStateHash;
    f[RD] = renderData != set.renderDataChecksum;
    f[Scl] = SceneScaleDiffers(scale, set.sceneScale);
    f[LM] = lightMode != set.lightMode;
    f[IM] = aovSum != set.aovMaterialSum;
    f[MO] = overrideSum != set.materialOverrideChecksum;

    if (walk) {
        PreviewScanWalker& w = set.walker;
        // The walk's earlier sums live in the walker, not in the snapshot below. A pass without a
        // walk leaves them alone, so the next walk is compared with the last one actually made.
        w.Walk(document);
        f[OChk] = w.changeSum != w.previousChangeSum || w.objectCount != w.previousObjectCount ||
                  w.identityHash != w.previousIdentityHash;
        // Animated content matters only when the time has moved, while the three flags below are
        // raised on each walk that finds such an object.
        f[IAni] = w.animated && timeChanged;
        f[VDep] = w.viewDependent;
        f[CMap] = w.cameraMapped;
        f[Spec] = w.special;
    }

    if (options.selectionMode != 0) {
        HostObjectSet selected;
        CollectDocumentObjects(selected, document, options.selectionMode);
        std::string text;
        // Joins the names in the order of the set, so renaming a selected object raises Sel as
        // well as selecting a different one.
        for (const HostObject* o : selected)
            text += o->GetName().ToUtf8();
        if (text != set.selectionText) {
            f[Sel] = 1;
            set.selectionText = std::move(text);
        }
    } else {
        // Dropping the text raises no Sel by itself. When a selection mode is used again, the
        // comparison starts from empty, so named selected objects are reported.
        set.selectionText.clear();
    }

    f[ROvr] = !(options == set.options);

    // From here on the old values are gone. The camera and options must be replaced after the Cam
    // and ROvr comparisons above.
    set.camera = camera;
    set.options = options;
    set.timeNumerator = num;
    set.timeDenominator = den;
    set.viewValue = viewValue;
    set.documentChangeSum = documentSum;
    set.materialChangeSum = materialSum;
    set.topObjectChangeSum = int32_t(topSum);
    set.viewChecksum = viewSum;
    set.cameraStateHash = cameraHash;
    set.renderDataChecksum = renderData;
    set.aovMaterialSum = aovSum;
    set.materialOverrideChecksum = overrideSum;
    set.colorSettingsHash = colorHash;
    set.frameRate = fps;
    set.documentUnit = unit;
    set.unitScale = unitScale;
    set.defaultObjectColor[0] = color.x;
    set.defaultObjectColor[1] = color.y;
    set.defaultObjectColor[2] = color.z;
    set.sceneScale = scale;
    set.lightMode = lightMode;
}
