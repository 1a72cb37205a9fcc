/*
 * Registers the post-effects video post with the host and looks after the parameter set it has in
 * common with camera tags: defaults, which parameters can be edited, upgrades of old data and the
 * file references. The host calls the registered plugin class, whose callbacks mostly forward to
 * free functions that work on any element's settings container. A cameraTag argument tells some of
 * them whether the override switches count. The GPU flag is the one piece of changeable state kept
 * outside the elements.
 */
#include "PostEffectsVideoPost.h"

#include "Hooks.h"
#include "PostEffectColorManagement.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/PFXCurve.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <lw/lwpostfx.h>
#include <lw/lwscene.h>

#include <atomic>
#include <memory>

namespace {

// Message ids handled in PostEffectMessage; each fixes the type its data pointer is cast to,
// RenameRequest for this one and PathMap for the next.
constexpr Int32 kAssetRename = 112010;
constexpr Int32 kPathMap = 200000040;
constexpr Int32 kPostEffectsDiskLevel = 2;

// Atomic, so one thread can set it while others read it; the GPU is allowed until someone says
// otherwise.
std::atomic<bool> g_postEffectsGpu{true};

BaseContainer* DataOf(HostElement* element)
{
    return element ? element->GetDataInstance() : nullptr;
}

void SetVector(BaseContainer& data, Int32 id, double v)
{
    // One number fills all three components, so 1.0 stores a white tint.
    data.Set(id, HostVariant(Vector(v, v, v)));
}

void SetCustom(BaseContainer& data, Int32 id, std::shared_ptr<const CustomDataValue> value)
{
    data.Set(id, HostVariant(std::move(value)));
}

std::shared_ptr<PFXCurvePoints> CurveFrom(const LWArray<LWVector2>& points)
{
    auto curve = std::make_shared<PFXCurvePoints>();
    // The curve starts as the straight line from 0,0 to 1,1 before the given points are assigned.
    curve->points = {PFXCurvePoint{0.0, 0.0}, PFXCurvePoint{1.0, 1.0}};
    curve->Assign(points);
    return curve;
}

// Holds no data of its own: whatever the callbacks need is in the node's container.
class PostEffectsVideoPostData final : public VideoPostData {
public:
    bool Init(BaseVideoPost* node) override
    {
        // False because this is no camera tag, so the override switches are not written.
        SetPostEffectDefaults(node, false);
        return true;
    }
    bool Read(BaseVideoPost* node, HostDataStream&, Int32 level) override
    {
        // Data stored at a level below 1 is upgraded whatever version number it carries.
        UpgradePostEffectSettings(node, level < 1);
        return true;
    }
    bool Message(BaseVideoPost* node, Int32 id, void* data) override
    {
        PostEffectMessage(node, id, data);
        return true;
    }
    bool GetDescription(BaseVideoPost* node, ParameterDescription& description, Int32& flags) override
    {
        HostServices* host = kx::Host();
        if (!node || !host || !host->LoadDescription(node->GetType(), description))
            return false;
        // The override switches only mean something on a camera tag.
        for (Int32 id : kPostEffectOverrideSwitches)
            if (BaseContainer* settings = description.FindParameter(DescriptionId(id))) {
                settings->SetBool(DESC_HIDE, true);
                flags |= DESCFLAGS_DESC_LOADED;
            }
        return true;
    }
    bool GetEnabling(BaseVideoPost* node, const DescriptionId& id, const HostVariant&, Int32,
                     const BaseContainer*) override
    {
        // An empty id has no first level, so it must be turned away before id[0] is read.
        if (id.GetDepth() == 0)
            return true;
        bool enabled = true;
        // Ids that the function does not know stay enabled.
        if (GetPostEffectEnabling(enabled, false, node, id[0].id))
            return enabled;
        return true;
    }
    bool RenderEngineCheck(const BaseVideoPost*, Int32 featureId) const override
    {
        // Ties the video post to the plugin's own renderer.
        return featureId == ID_RENDERER_VIDEOPOST;
    }
};

// The file parameters: the two LWFiles, and the LUT's plain path as a temporary LWFile.
template <class Visit>
void ForEachPostEffectFile(BaseContainer& data, Visit&& visit)
{
    // The visitor works on a copy and returns whether it changed it; only then is a new object
    // stored, because the stored value is shared as const.
    for (Int32 id : {PFX_DOF_BOKEH_IMAGE, PFX_IMAGE_FILE}) {
        const auto* file = static_cast<const LWFile*>(data.GetCustomData(id, LWFILE_DATATYPE));
        if (!file)
            continue;
        LWFile copy = *file;
        if (visit(copy))
            SetCustom(data, id, std::make_shared<LWFile>(copy));
    }
    const HostVariant* lut = data.Find(PFX_LUT_FILE);
    if (!lut)
        return;
    // The LUT parameter is a plain path, so it is wrapped to let one visitor handle all three
    // files.
    LWFile wrapped;
    wrapped.Reset();
    HostString path = lut->GetPath().GetString();
    TrimString(path, U' ');
    wrapped.path = path;
    // Compared with the trimmed path, so trimming spaces alone never causes a write.
    if (visit(wrapped) && wrapped.path != path)
        data.Set(PFX_LUT_FILE, HostVariant(HostPath(wrapped.path)));
}

} // namespace

// The effects come in the same order as the slots of PostEffectSources, whose own switch table is
// indexed by position.
const Int32 kPostEffectOverrideSwitches[8] = {PFX_OVERRIDE_PHYSICAL, PFX_OVERRIDE_DOF,   PFX_OVERRIDE_IMAGE,
                                              PFX_OVERRIDE_BLOOM,    PFX_OVERRIDE_FLARE, PFX_OVERRIDE_STREAK,
                                              PFX_OVERRIDE_LUT,      PFX_OVERRIDE_CC};

bool RegisterPostEffectsVideoPost()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = PluginKind::VideoPost;
    reg.id = ID_POSTEFFECTS_VIDEOPOST;
    // Without a module path the registration goes ahead with the module and name left at their
    // defaults.
    if (const HostPath* module = GetModulePath()) {
        reg.module = *module;
        reg.name = host->GetResourceString(*module, 1);
    }
    reg.info = 0;
    // The host creates the plugin objects through this function.
    reg.allocator = &AllocatePluginData<PostEffectsVideoPostData>;
    reg.description = CStrToHostString("VPlwposteffects");
    reg.diskLevel = kPostEffectsDiskLevel;
    reg.priority = 0;
    return host->RegisterPlugin(reg);
}

void SetPostEffectsCommandLineFlag(bool gpu)
{
    // UsePostEffectsGpu reads the flag again for each image, so a change takes effect from the
    // next one.
    g_postEffectsGpu.store(gpu);
}

bool GetPostEffectsCommandLineFlag()
{
    return g_postEffectsGpu.load();
}

// Writes a complete parameter set with every effect off, replacing values already there. An
// element without a container is left alone.
void SetPostEffectDefaults(HostElement* element, bool cameraTag)
{
    BaseContainer* d = DataOf(element);
    if (!d)
        return;
    BaseContainer& data = *d;
    // Marks the data as current; with version 0 UpgradePostEffectSettings would run its display
    // view upgrade on it.
    data.SetInt32(PFX_VERSION, 1);
    data.SetBool(PFX_PHYSICAL_ON, false);
    data.SetFloat(PFX_PHYSICAL_ISO, 100.0);
    data.SetFloat(PFX_PHYSICAL_SHUTTER, 100.0);
    data.SetFloat(PFX_PHYSICAL_FSTOP, 8.0);
    SetVector(data, PFX_PHYSICAL_WHITEPOINT, 1.0);
    data.SetFloat(PFX_PHYSICAL_VIGNETTING, 1.0);
    data.SetFloat(PFX_PHYSICAL_OVEREXPOSURE, 0.2);
    data.SetFloat(PFX_PHYSICAL_CRUSH_THRESHOLD, 0.25);
    data.SetFloat(PFX_PHYSICAL_CRUSH_AMOUNT, 0.0);
    data.SetFloat(PFX_PHYSICAL_SATURATION, 1.0);
    data.SetBool(PFX_PHYSICAL_DESATURATION, false);

    data.SetBool(PFX_DOF_ON, false);
    // Mode 2 takes both the focus distance and the CoC radius from the host camera, so the two
    // values below cannot be edited until the mode is lowered.
    data.SetInt32(PFX_DOF_DERIVE, 2);
    data.SetFloat(PFX_DOF_FOCUS, 100.0);
    data.SetFloat(PFX_DOF_COC, 1.0);
    data.SetFloat(PFX_DOF_POWER, 1.0);
    data.SetFloat(PFX_DOF_ASPECT, 1.0);
    data.SetInt32(PFX_DOF_BLADES, 0);
    data.SetFloat(PFX_DOF_BLADE_ANGLE, 0.0);
    data.SetBool(PFX_DOF_BOKEH_ON, false);
    data.SetInt32(PFX_DOF_BOKEH_NORMALIZATION, 0);
    // Makes a new object per call, so the two file parameters never share one.
    auto file = [] {
        auto f = std::make_shared<LWFile>();
        f->Reset();
        return f;
    };
    SetCustom(data, PFX_DOF_BOKEH_IMAGE, file());

    data.SetBool(PFX_IMAGE_ON, false);
    SetCustom(data, PFX_IMAGE_FILE, file());

    data.SetBool(PFX_BLOOM_ON, false);
    data.SetFloat(PFX_BLOOM_THRESHOLD, 20.0);
    data.SetFloat(PFX_BLOOM_SOFTNESS, 0.2);
    data.SetFloat(PFX_BLOOM_INTENSITY, 1.0);
    // Relies on the tint ids being consecutive: i from 0 to 4 covers the five tints.
    for (Int32 i = 0; i < 5; ++i)
        SetVector(data, PFX_BLOOM_TINT1 + i, 1.0);

    data.SetBool(PFX_FLARE_ON, false);
    data.SetFloat(PFX_FLARE_THRESHOLD, 20.0);
    data.SetFloat(PFX_FLARE_SOFTNESS, 0.0);
    data.SetFloat(PFX_FLARE_CHROMATIC, 4.0);
    data.SetFloat(PFX_FLARE_SIZE, 0.5);
    data.SetFloat(PFX_FLARE_HALO, 0.6);
    data.SetFloat(PFX_FLARE_INTENSITY, 0.2);
    // The six flare tints need consecutive ids as well.
    for (Int32 i = 0; i < 6; ++i)
        SetVector(data, PFX_FLARE_TINT1 + i, 1.0);

    data.SetBool(PFX_STREAK_ON, false);
    data.SetFloat(PFX_STREAK_THRESHOLD, 20.0);
    data.SetFloat(PFX_STREAK_TAIL, 0.5);
    data.SetFloat(PFX_STREAK_SOFTNESS, 0.0);
    data.SetInt32(PFX_STREAK_NUMBER, 3);
    // Equal to 20 degrees in radians.
    data.SetFloat(PFX_STREAK_ANGLE, 0.3490658503988659);
    data.SetFloat(PFX_STREAK_INTENSITY, 1.0);

    data.SetBool(PFX_LUT_ON, false);
    data.Set(PFX_LUT_FILE, HostVariant(HostPath()));
    data.SetBool(PFX_LUT_LOG, false);
    data.SetBool(PFX_LUT_CM_BEFORE, false);
    data.SetFloat(PFX_LUT_STRENGTH, 1.0);

    data.SetBool(PFX_CC_ON, false);
    data.SetFloat(PFX_CC_EXPOSURE, 0.0);
    data.SetFloat(PFX_CC_CONTRAST, 0.0);
    // The curves are taken from the core's defaults rather than repeated here, so both agree.
    const LWColorControlParams& cc = LW_ColorControlParams_GetDefaults();
    SetCustom(data, PFX_CC_BLUE, CurveFrom(cc.GetBlueCurve()));
    SetCustom(data, PFX_CC_RGB, CurveFrom(cc.GetRGBCurve()));
    SetCustom(data, PFX_CC_RED, CurveFrom(cc.GetRedCurve()));
    SetCustom(data, PFX_CC_GREEN, CurveFrom(cc.GetGreenCurve()));

    // With all switches off a new camera tag supplies no effect, and PostEffectSources::Resolve
    // moves on to the next candidate.
    if (cameraTag)
        for (Int32 id : kPostEffectOverrideSwitches)
            data.SetBool(id, false);
}

// The return value says whether the id belongs to the post effects, and the answer itself goes
// into enabled. For an unknown id, or an element without data, enabled is left as the caller set
// it.
bool GetPostEffectEnabling(bool& enabled, bool cameraTag, const HostElement* element, Int32 id)
{
    const BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    if (!data)
        return false;
    // Outside a camera tag the override switches do not count, so each effect depends on its own
    // switch alone.
    auto over = [&](Int32 sw) { return !cameraTag || data->GetBool(sw); };
    // A parameter is editable only when its effect is both overridden and on. The on switch itself
    // needs just the override, otherwise an effect that is off could never be switched on.
    const bool physical = over(PFX_OVERRIDE_PHYSICAL) && data->GetBool(PFX_PHYSICAL_ON);
    const bool dof = over(PFX_OVERRIDE_DOF) && data->GetBool(PFX_DOF_ON);
    const bool image = over(PFX_OVERRIDE_IMAGE) && data->GetBool(PFX_IMAGE_ON);
    const bool bloom = over(PFX_OVERRIDE_BLOOM) && data->GetBool(PFX_BLOOM_ON);
    const bool flare = over(PFX_OVERRIDE_FLARE) && data->GetBool(PFX_FLARE_ON);
    const bool streak = over(PFX_OVERRIDE_STREAK) && data->GetBool(PFX_STREAK_ON);
    const bool lut = over(PFX_OVERRIDE_LUT) && data->GetBool(PFX_LUT_ON);
    const bool cc = over(PFX_OVERRIDE_CC) && data->GetBool(PFX_CC_ON);
    // Mode 0 leaves the focus distance and the CoC radius editable, mode 1 only the radius, mode 2
    // neither.
    const Int32 derive = data->GetInt32(PFX_DOF_DERIVE);
    // Both ends belong to the range.
    auto in = [id](Int32 a, Int32 b) { return id >= a && id <= b; };
    if (id == PFX_PHYSICAL_ON)
        enabled = over(PFX_OVERRIDE_PHYSICAL);
    else if (in(10001, 10010))
        enabled = physical;
    else if (id == PFX_DOF_ON)
        enabled = over(PFX_OVERRIDE_DOF);
    else if (id == PFX_DOF_DERIVE || in(11004, 11008))
        enabled = dof;
    else if (id == PFX_DOF_FOCUS)
        enabled = dof && derive < 1;
    else if (id == PFX_DOF_COC)
        enabled = dof && derive < 2;
    else if (id == PFX_DOF_BOKEH_NORMALIZATION || id == PFX_DOF_BOKEH_IMAGE)
        enabled = dof && data->GetBool(PFX_DOF_BOKEH_ON);
    else if (id == PFX_IMAGE_ON)
        enabled = over(PFX_OVERRIDE_IMAGE);
    else if (id == PFX_IMAGE_FILE)
        enabled = image;
    else if (id == PFX_BLOOM_ON)
        enabled = over(PFX_OVERRIDE_BLOOM);
    else if (in(12101, 12108))
        enabled = bloom;
    else if (id == PFX_FLARE_ON)
        enabled = over(PFX_OVERRIDE_FLARE);
    else if (in(12201, 12212))
        enabled = flare;
    else if (id == PFX_STREAK_ON)
        enabled = over(PFX_OVERRIDE_STREAK);
    else if (in(12301, 12306))
        enabled = streak;
    else if (id == PFX_LUT_ON)
        enabled = over(PFX_OVERRIDE_LUT);
    else if (in(12401, 12404))
        enabled = lut;
    else if (id == PFX_CC_ON)
        enabled = over(PFX_OVERRIDE_CC);
    else if (id == PFX_CC_EXPOSURE || id == PFX_CC_CONTRAST || in(12505, 12508))
        enabled = cc;
    else
        return false;
    return true;
}

// Brings stored settings up to version 1. Running it again on upgraded data changes nothing,
// unless oldLevel forces the display view step.
void UpgradePostEffectSettings(HostElement* element, bool oldLevel)
{
    BaseContainer* data = DataOf(element);
    if (!data)
        return;
    // Data without a version number counts as version 0.
    const Int32 version = data->GetInt32(PFX_VERSION, 0);
    bool changed = false;
    if (const BaseContainer* old = data->GetContainer(PFX_CC_OLD_CURVES)) {
        // The position in the old container selects the target: 0 is the combined curve, then red,
        // green and blue.
        static const Int32 kTargets[4] = {PFX_CC_RGB, PFX_CC_RED, PFX_CC_GREEN, PFX_CC_BLUE};
        // Copied because the loop writes into the container that holds the old curves.
        const BaseContainer curves = *old;
        for (Int32 list = 0; list < 4; ++list) {
            auto curve = std::make_shared<PFXCurvePoints>();
            if (const BaseContainer* points = curves.GetContainer(list)) {
                // The stored count is not trusted: only the points that are there are read.
                const Int32 count = points->GetInt32(0, 0);
                for (Int32 i = 0; i < count; ++i) {
                    // Points sit at ids from 1000 on and reading stops at the first gap: a stored
                    // count of 5 with only 1000 to 1002 present gives three points.
                    const HostVariant* p = points->Find(1000 + i);
                    if (!p)
                        break;
                    const Vector v = p->GetVector();
                    curve->points.push_back(PFXCurvePoint{v.x, v.y});
                }
            }
            // Runs for a missing list too, which then becomes a curve without points.
            SetCustom(*data, kTargets[list], curve);
        }
        // Left in place, the old curves would overwrite later edits on the next upgrade.
        data->Remove(PFX_CC_OLD_CURVES);
        changed = true;
    }
    if (oldLevel || version < 1) {
        UpgradeDisplayViewSetting(*data);
        changed = true;
    }
    // Stamped last and only after a change, so current data is not touched.
    if (changed)
        data->SetInt32(PFX_VERSION, 1);
}

// Returns true in every case, including messages it ignores and calls without data.
bool PostEffectMessage(HostElement* element, Int32 type, void* data)
{
    BaseContainer* container = DataOf(element);
    if (!container || !data)
        return true;
    switch (type) {
    case MSG_ASSET_ENUMERATION: {
        // The owner is set on a copy, so the sender's request stays unchanged.
        AssetRequest own = *static_cast<const AssetRequest*>(data);
        own.owner = element;
        ForEachPostEffectFile(*container, [&](LWFile& file) {
            file.CollectAssets(own);
            // Collecting assets only reads the file, so nothing has to be stored back.
            return false;
        });
        break;
    }
    case kPathMap: {
        const auto* map = static_cast<const PathMap*>(data);
        // The result of ApplyPathMap decides whether the changed copy replaces the stored file.
        ForEachPostEffectFile(*container, [&](LWFile& file) { return file.ApplyPathMap(map); });
        break;
    }
    case kAssetRename: {
        auto* request = static_cast<RenameRequest*>(data);
        // The element goes along with the request, and as with path mapping the result decides
        // about storing.
        ForEachPostEffectFile(*container, [&](LWFile& file) { return file.RenameAsset(*request, element); });
        break;
    }
    default: break;
    }
    return true;
}

bool PostEffectGetParameterHook(const HostElement*, const DescriptionId&, HostVariant&, Int32&)
{
    return false;
}

bool PostEffectSetParameterHook(HostElement*, const DescriptionId&, const HostVariant&, Int32&)
{
    return false;
}

// An existing video post is returned without touching the undo state. The function sets created
// only to true, so the caller must start it at false, and it never closes the undo step it may
// have opened.
BaseVideoPost* FindOrCreatePostEffectsVideoPost(HostDocument* document, bool& undoStarted, bool& created)
{
    HostRenderSettings* settings = document ? document->GetActiveRenderSettings() : nullptr;
    if (!settings)
        return nullptr;
    if (BaseVideoPost* existing = FindVideoPost(settings, ID_POSTEFFECTS_VIDEOPOST))
        return existing;
    BaseVideoPost* vp = BaseVideoPost::Alloc(ID_POSTEFFECTS_VIDEOPOST);
    if (!vp)
        return nullptr;
    // Opens a step only when the caller has none yet; the flag tells the caller afterwards that
    // one is open.
    if (!undoStarted)
        undoStarted = document->StartUndo();
    // The settings are recorded before the insertion so that undo has their earlier state, whereas
    // the new video post is recorded once it is in place.
    if (undoStarted)
        document->AddUndo(UNDOTYPE_CHANGE, settings);
    if (!settings->InsertVideoPost(vp, nullptr)) {
        // After a failed insertion the video post still belongs to this function and would leak if
        // not destroyed.
        vp->Destroy();
        return nullptr;
    }
    if (undoStarted)
        document->AddUndo(UNDOTYPE_NEW, vp);
    created = true;
    return vp;
}

// Counts the looks along with the core's effects, unlike the test in PostEffect that decides the
// active flag. Depth of field and the camera image effect are not considered.
bool AnyPostEffectEnabled(const LWCamera* camera)
{
    if (!camera)
        return false;
    return camera->GetPhysicalCameraParams().GetEnabled() || camera->GetBloomParams().GetEnabled() ||
           camera->GetStreakParams().GetEnabled() || camera->GetFlareParams().GetEnabled() ||
           camera->GetLUTParams().GetEnabled() || camera->GetColorControlParams().GetEnabled() ||
           camera->GetTintaLooksParams().GetEnabled();
}
