// What the attribute editor of a light shows and lets edit, the intensity slider range and the
// parameter hooks of the light object.
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "RenderSettings.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <cmath>

namespace {

// Decides what the attribute editor offers for a light. GetDDescription loads the description,
// then hides, shows and ranges its parameters by the light's type, its attached shader and the
// render settings. GetDEnabling greys out what the current values make pointless or what the graph
// controls. GetDParameter supplies the graph node link, which is worked out on demand, while
// SetDParameter refuses types that the shader does not allow and couples a spot light's range to
// its intensity. The visibility and enabling rules overlap for several ids, so a change to one
// usually concerns the other.
constexpr Int32 kGraphLinkGui = 300001044;


bool In(Int32 v, std::initializer_list<Int32> set)
{
    for (Int32 x : set)
        if (v == x)
            return true;
    return false;
}

// The type the light's shader kind forces on the stored type.
Int32 EffectiveType(Int32 type, Int32 kind)
{
    // A general light shader only covers types up to the area light, so a stored type beyond that
    // is treated as a point light. From LIGHTSHADER_DOME on, each kind stands for exactly one
    // type, found by adding 3; SetDParameter relies on the same offset.
    if (kind == LIGHTSHADER_LIGHT && type > LIGHTTYPE_AREA)
        return LIGHTTYPE_POINT;
    if (kind >= LIGHTSHADER_DOME)
        return kind + 3;
    return type;
}

bool IsRoutedForKind(Int32 kind, Int32 id)
{
    const LightShaderParameter* entries = nullptr;
    Int32 count = 0;
    // A kind without a parameter table routes nothing, so its parameters remain editable on the
    // object.
    if (!GetLightShaderParameterTable(kind, entries, count))
        return false;
    for (Int32 i = 0; i < count; ++i)
        if (entries[i].id == id)
            return true;
    return false;
}

bool Show(ParameterDescription& d, Int32 id, bool visible)
{
    return ShowDescriptionParam(&d, DescriptionId(id), visible);
}

} // namespace

void GetLightUnitScale(const SceneScale& scale, Int32 lightType, Int32 decayType, double& maximum, double& step,
                       Int32& parameterId)
{
    // Set first so that types outside the infinite to area range report -1 and leave maximum and
    // step as the caller set them.
    parameterId = -1;
    if (lightType < LIGHTTYPE_INFINITE || lightType > LIGHTTYPE_AREA)
        return;
    parameterId = LIGHT_INTENSITY;
    const bool changed = scale.changed;
    // The ranges below divide by s, so a near-zero scale is replaced by 1.
    const double s = changed || std::fabs(scale.scale) < 2.220446049250313e-16 ? 1.0 : scale.scale;
    // Sets both outputs in one expression, which lets each conditional below choose a matching
    // pair.
    auto set = [&](double m, double st) {
        maximum = m;
        step = st;
    };
    if (lightType == LIGHTTYPE_INFINITE) {
        set(2, 0.001);
    } else if (lightType == LIGHTTYPE_AREA) {
        // With an unchanged scale of 0.5, decay 1 or 2 gives a maximum of 1 / 0.5 = 2 and a step
        // of 1 / 250 = 0.004, which is always a 500th of the maximum. Any other decay value leaves
        // the caller's numbers alone.
        if (decayType == 0)
            changed ? set(10000, 1) : set(100, 0.01);
        else if (decayType == 1)
            changed ? set(10, 0.001) : set(1 / s, 1 / (500 * s));
        else if (decayType == 2)
            changed ? set(100, 0.01) : set(1 / s, 1 / (500 * s));
    } else { // point and spot
        // The range follows the square of the scale, as the viewport radius is the square root of
        // the intensity divided by the scale. A scale of 0.5 gives a maximum of 25000 and a step
        // of 0.25.
        if (decayType == 0)
            changed ? set(10000, 1) : set(100000 * s * s, s * s);
        else if (decayType == 2)
            changed ? set(100, 0.01) : set(1 / s, 1 / (500 * s));
        else
            set(10, 0.001);
    }
}

bool LightObject::GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
{
    HostObject* light = node ? node->ToObject() : nullptr;
    HostServices* host = kx::Host();
    if (!light || !host)
        return false;
    // The type has to be brought in line with the shader first, because the rest of the method
    // chooses groups and ranges from it.
    SyncLightTypeWithShader(light);
    // Everything below edits the loaded description, so it has to come after this call.
    if (!host->LoadDescription(light->GetType(), description))
        return false;

    HostDocument* doc = light->GetDocument();
    // The link parameter is added only while a shader node exists; GetDParameter supplies its
    // value.
    if (GetTextureTagShaderNode(light, doc, nullptr, nullptr)) {
        BaseContainer settings;
        settings.SetInt32(DESC_CUSTOMGUI, kGraphLinkGui);
        settings.SetBool(DESC_ANIMATE, false);
        description.AddParameter(DescriptionId(DescLevel{LIGHT_GRAPH_NODE, DTYPE_BASELISTLINK, 0}), settings,
                                 DescriptionId(LIGHTGROUP_GRAPH));
    }

    const Int32 kind = GetLightShaderKind(light);
    const BaseContainer* data = light->GetDataInstance();
    const Int32 t = EffectiveType(data ? GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT) : 0, kind);

    // One type group shows at a time.
    const Int32 shownGroup = t <= LIGHTTYPE_AREA || t > LIGHTTYPE_SUN ? LIGHTGROUP_LIGHT : LIGHTGROUP_DOME + t - 4;
    for (Int32 g = LIGHTGROUP_LIGHT; g <= LIGHTGROUP_DOME + 3; ++g)
        Show(description, g, g == shownGroup);
    // Both subgroups are hidden up front and only the matching case below shows its own again.
    Show(description, LIGHTGROUP_AREA, false);
    Show(description, LIGHTGROUP_SPOT, false);

    bool areaCount = false, domeCount = false, portalCount = false;
    // These hold for a plain light; the cases below change only what differs for their type.
    bool shadowOptions = true, shadowCount = true, shadow = true, refraction = false;
    switch (t) {
    case LIGHTTYPE_INFINITE:
        for (Int32 id : {LIGHT_DECAY_TYPE, LIGHT_FALLOFF_START, LIGHT_FALLOFF_STOP})
            Show(description, id, false);
        refraction = true;
        break;
    case LIGHTTYPE_POINT: refraction = true; break;
    case LIGHTTYPE_SPOT:
        Show(description, LIGHTGROUP_SPOT, true);
        refraction = true;
        break;
    case LIGHTTYPE_AREA: {
        const Int32 shape = GetLightInt(light, LIGHT_AREA_SHAPE, 0);
        Show(description, LIGHTGROUP_AREA, true);
        areaCount = true;
        refraction = true;
        // Shape 4 swaps 11011 in for 11016 and 11017, while 11018 is left to shapes 2 and 3.
        // GetDEnabling repeats these shape rules and has to stay in step.
        Show(description, 11011, shape == 4);
        Show(description, 11016, shape != 4);
        Show(description, 11017, shape != 4);
        Show(description, 11018, !In(shape, {0, 1, 4}));
        Show(description, 11013, !In(shape, {2, 3}));
        Show(description, 11014, GetLightInt(light, LIGHT_UNITS_TYPE, 0) == 0);
        Show(description, 11023, In(shape, {0, 1}));
        break;
    }
    case LIGHTTYPE_DOME:
        Show(description, LIGHTGROUP_NOT_DOME, false);
        shadowOptions = false;
        domeCount = true;
        shadowCount = false;
        refraction = true;
        break;
    case LIGHTTYPE_PORTAL:
        portalCount = true;
        shadowCount = false;
        shadowOptions = false;
        refraction = true;
        break;
    case LIGHTTYPE_SUN:
        shadow = false;
        shadowOptions = false;
        break;
    default: break;
    }

    // Without a document the sample counts stay visible, since automatic sampling cannot be looked
    // up. With one, a missing setting counts as automatic.
    bool autoSampling = false;
    if (doc) {
        BaseContainer settings;
        GetRendererSettings(settings, doc);
        autoSampling = settings.GetBool(RS_AUTOMATIC_SAMPLING, true);
    }
    // Manual sample counts are hidden while the renderer samples automatically, even for the type
    // they belong to.
    Show(description, LIGHT_AREA_COUNT, areaCount && !autoSampling);
    Show(description, DOME_COUNT, domeCount && !autoSampling);
    Show(description, PORTAL_COUNT, portalCount && !autoSampling);
    Show(description, LIGHT_COUNT_10008, !autoSampling);
    Show(description, LIGHT_SHADOW, shadow);
    Show(description, LIGHT_SHADOW_SAMPLES, t != LIGHTTYPE_AREA && !autoSampling && shadowCount);
    // Unlike the count above, the scale does not depend on automatic sampling.
    Show(description, LIGHT_SHADOW_SAMPLES_SCALE, t != LIGHTTYPE_AREA && shadowCount);
    Show(description, LIGHT_SWITCH_10013, t != LIGHTTYPE_AREA && shadowOptions);
    Show(description, LIGHT_SWITCH_10004, shadowOptions);
    Show(description, LIGHT_SWITCH_16000, t < LIGHTTYPE_AREA);
    Show(description, LIGHT_SWITCH_16001, In(t, {0, 1, 2, 5, 7}));
    Show(description, LIGHT_REFRACTION_MODE, refraction);

    double maximum = 100, step = 0.01;
    Int32 parameterId = -1;
    SceneScale scale;
    if (doc)
        SceneScale::FromDocument(scale, doc);
    GetLightUnitScale(scale, t, GetLightInt(light, LIGHT_DECAY_TYPE, 0), maximum, step, parameterId);
    // Stays -1 for types without a slider range, so the starting maximum and step are then never
    // applied.
    if (parameterId > 0) {
        if (BaseContainer* settings = description.FindParameter(DescriptionId(parameterId))) {
            settings->SetFloat(DESC_MAXSLIDER, maximum);
            settings->SetFloat(DESC_STEP, step);
        }
    }

    // The same button gets another caption once a graph shader is attached.
    if (kind != LIGHTSHADER_NONE)
        if (BaseContainer* settings = description.FindParameter(DescriptionId(LIGHT_BUTTON_GRAPH)))
            settings->SetString(DESC_SHORT_NAME, GetResourceText(53));

    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool LightObject::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                               const BaseContainer* itemDescription)
{
    (void)value, (void)flags, (void)itemDescription;
    const HostObject* light = node ? const_cast<HostElement*>(node)->ToObject() : nullptr;
    // Returning false greys the parameter out, so a light without data has nothing editable.
    if (!light || !light->GetDataInstance() || id.GetDepth() == 0)
        return false;
    const Int32 pid = id[0].id;
    const Int32 kind = GetLightShaderKind(light);
    // Checked before any other rule: a parameter that the graph supplies is locked here, whatever
    // the type or mode would allow.
    if (kind != LIGHTSHADER_NONE && IsRoutedForKind(kind, pid))
        return false; // edited in the graph

    const BaseContainer* data = light->GetDataInstance();
    HostDocument* doc = light->GetDocument();
    const Int32 t = GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT);
    const Int32 shape = GetLightInt(light, LIGHT_AREA_SHAPE, 0);
    const Int32 colorMode = GetLightInt(light, LIGHT_COLOR_MODE, 0);
    const Int32 units = GetLightInt(light, LIGHT_UNITS_TYPE, 0);
    const bool shadowOn = GetLightBool(light, LIGHT_SHADOW, true);
    // A linked sky object locks the type and the ids 15000 to 15007 below.
    HostElement* sky = doc ? data->GetLink(LIGHT_SKY_LINK, doc) : nullptr;
    LWKX_ASSERT(!sky || sky->IsInstanceOf(ID_SKY_OBJECT));
    const bool dome = t == LIGHTTYPE_DOME;
    // An empty path means that no texture is chosen, and the settings that depend on the texture
    // are then disabled.
    const bool env = dome && !GetLightFile(light, DOME_TEXTURE).path.IsEmpty();
    const bool plate = dome && !GetLightFile(light, DOME_BACKPLATE_TEXTURE).path.IsEmpty();
    const bool plateOn = GetLightBool(light, DOME_BACKPLATE_ON, false);

    if (pid == LIGHT_TYPE || (pid >= 15000 && pid <= 15007))
        return !sky;
    switch (pid) {
    // The sun passes regardless of the shadow switch because that switch is hidden for it, and a
    // stored off value could not be changed there.
    case LIGHT_SHADOW_TRANSPARENCY: return t == LIGHTTYPE_SUN || shadowOn;
    case LIGHT_SHADOW_SAMPLES_SCALE:
    case LIGHT_SHADOW_SAMPLES:
    case LIGHT_SWITCH_10013: return t == LIGHTTYPE_SUN || (t != LIGHTTYPE_AREA && shadowOn);
    case 10015:
    case 10016: return GetLightBool(light, LIGHT_EMISSION1_ON, false);
    case 10018:
    case 10019: return GetLightBool(light, LIGHT_EMISSION2_ON, false);
    case 10023:
    case 10025: return t != LIGHTTYPE_DOME && t != LIGHTTYPE_SUN;
    case 10024: return t != LIGHTTYPE_DOME;
    case LIGHT_TINT_WITH_DISPLAY_COLOR: return kind == LIGHTSHADER_NONE && In(t, {0, 1, 2, 3, 5, 6});
    case LIGHT_COLOR:
    // Colour mode 2 enables both the colour and 11003; modes 0 and 1 enable one of them each.
    case LIGHT_TEXTURE: return colorMode == 0 || colorMode == 2;
    case 11003: return colorMode == 1 || colorMode == 2;
    case 11006: return units == 3 || units == 4;
    case LIGHT_DECAY_TYPE: return In(t, {1, 2, 3});
    case LIGHT_FALLOFF_START:
    // The stored range only matters under decay 2. For these types the viewport light derives its
    // radius from the intensity under decay 0 and uses a fixed 1 under decay 1.
    case LIGHT_FALLOFF_STOP: return In(t, {1, 2, 3}) && GetLightInt(light, LIGHT_DECAY_TYPE, 0) == 2;
    case 11011: return shape == 4;
    case 11013: return !In(shape, {2, 3});
    case 11014: return units == 0;
    case 11016:
    case 11017: return shape != 4;
    case 11018: return !In(shape, {0, 1, 4});
    case 11023: return t == LIGHTTYPE_AREA && shape < 2;
    case 12006: return GetLightBool(light, DOME_ALPHA_REPLACE, false);
    // Depends on the switch alone, so that a file can be picked while none is set; the other
    // backplate settings also need the file.
    case DOME_BACKPLATE_TEXTURE: return plateOn;
    case 12001:
    case DOME_TEXTURE_GAMMA:
    case 12013:
    case 12016:
    case 12017: return env;
    case DOME_BACKPLATE_GAMMA:
    case 12011:
    case 12012:
    case 12018:
    case 12019:
    case 12020: return plateOn && plate;
    case 13001: return GetLightInt(light, IES_COLOR_MODE, 0) == 0;
    case 13002: return GetLightInt(light, IES_COLOR_MODE, 0) == 1;
    case LIGHT_BUTTON_EDIT_GRAPH: return kind != LIGHTSHADER_NONE;
    default: return true;
    }
}

bool LightObject::GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags)
{
    (void)flags;
    if (!node || id.GetDepth() == 0 || id[0].id != LIGHT_GRAPH_NODE)
        return false;
    const HostObject* light = const_cast<HostElement*>(node)->ToObject();
    HostGraphNode* graphNode = light ? GetTextureTagShaderNode(light, light->GetDocument(), nullptr, nullptr) : nullptr;
    // Looked up on each read instead of being stored, so the link follows the texture tag. A light
    // without a graph gets an empty link, and the read still counts as handled.
    value = graphNode ? HostVariant(HostLink(graphNode->GetMarker())) : HostVariant(HostLink());
    return true;
}

bool LightObject::SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    HostObject* light = node ? node->ToObject() : nullptr;
    if (!light || !light->GetDataInstance() || id.GetDepth() != 1)
        return false;
    switch (id[0].id) {
    case LIGHT_TYPE: {
        const Int32 kind = GetLightShaderKind(light);
        const Int32 v = value.GetInt32();
        // Without a shader any type is accepted. A general light shader allows infinite to area,
        // and every other kind only its own type, kind + 3.
        const bool accepted = kind == LIGHTSHADER_NONE ||
                              (kind == LIGHTSHADER_LIGHT ? v >= LIGHTTYPE_INFINITE && v <= LIGHTTYPE_AREA : v == kind + 3);
        // False leaves the storing to the caller. A refused type returns true with the refusal
        // flag instead, so the old value stays.
        if (accepted)
            return false;
        flags |= DESCFLAGS_SET_REFUSED;
        return true;
    }
    case LIGHT_FALLOFF_STOP: {
        // A spot light's range and intensity stay coupled under inverse-square decay.
        const double v = value.GetFloat();
        if (GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT) == LIGHTTYPE_SPOT &&
            GetLightInt(light, LIGHT_DECAY_TYPE, 0) == 0)
            SetLightFloat(light, LIGHT_INTENSITY, v * v);
        return false;
    }
    default: return false;
    }
}
