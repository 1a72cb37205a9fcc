// The light object's generated cache: a host light that lights the viewport like the render
// would, and the area and tint helpers the scene translator of lights shares.
#include "LightObject/LightObject.h"

#include "Hooks.h"
#include "SceneCommon.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/render.h>
#include <kx/scene.h>
#include <kx/tracking.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Builds the host light that stands in for this light in the viewport and hands it back as the
// object's cache. GetVirtualObjects first compares the settings, view flags and tint with those of
// the last build and returns the old cache when they match. Otherwise it refills one long-lived
// host light, working through intensity, colour, falloff and range, which the type switch
// overrides and a common tail writes out. An IES file takes a detour through a queued message that
// ApplyIESFileToHostLight handles later. LightShapeArea and IsLightShapeScalable are the pure
// helpers open to other code.
constexpr double kPi = 3.14159265358979323846;
constexpr double kTiny = 2.220446049250313e-16; // 2^-52

// Host light parameters written besides the named ones of kx/render.h.
enum : Int32 {
    HOSTLIGHT_PARAM_70001 = 70001,
    HOSTLIGHT_PARAM_100030 = 100030,
    HOSTLIGHT_DRAW_FLAG = 90006,
    HOSTLIGHT_USE_TEMPERATURE = 90038,
    HOSTLIGHT_TEMPERATURE = 90039,
};
// The tag the viewport light carries, and its two parameters.
constexpr Int32 kViewportLightTag = 5613;
enum : Int32 {
    VIEWPORTTAG_HIDE = 1007,
    VIEWPORTTAG_MODE = 1013,
};

// Keys of the main-thread message that sets the viewport light's IES file.
enum : Int32 {
    IESMSG_PATH = 0,
    IESMSG_LIGHT = 1,
};

HostObject* NewObject(Int32 type)
{
    // An element that turns out not to be an object is destroyed here, because the caller only
    // receives null and could not free it.
    HostElement* e = HostElement::Alloc(type);
    HostObject* o = e ? e->ToObject() : nullptr;
    if (e && !o)
        e->Destroy();
    return o;
}

Vector DisplayTint(const HostObject* light, Int32 type)
{
    const BaseContainer* data = light->GetDataInstance();
    const Int32 mode = data->GetInt32(OBJECT_COLORMODE, 0);
    // White is the neutral result, since the tint is multiplied into the light colour. A tint
    // needs a scalable type without a graph shader, the light's own switch, and colour mode 1 or 2
    // on the object.
    if (!IsLightShapeScalable(type, GetLightShaderKind(light) != LIGHTSHADER_NONE) ||
        !GetLightBool(light, LIGHT_TINT_WITH_DISPLAY_COLOR, false) || (mode != 1 && mode != 2))
        return Vector(1, 1, 1);
    const HostVariant* colour = data->Find(OBJECT_COLOR);
    return colour ? colour->GetVector() : Vector(1, 1, 1);
}

bool LightSwitchedOffInGraph(const HostObject* light)
{
    HostVariant on;
    // A graph that has no "on" parameter counts as switched on; only a value that is found and
    // equals 0 turns the light off.
    return GetLightGraphParameterByName(light, "on", on) && on.GetInt32() == 0;
}

// The host's area-light shape for an area light shape (11010).
Int32 HostAreaShape(Int32 shape)
{
    // Shapes 0 and 1 trade places: the rectangle (0) is the host's 1 and the ellipse (1) is the
    // host's 0. Unknown shapes fall back to the host's 0.
    switch (shape) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 2;
    case 3: return 3;
    case 4: return 6;
    default: return 0;
    }
}

// The light's object list with the entries that resolve in the document; the host light keeps
// its switches one bit up, the first switch in place.
void CopyObjectList(const HostObject* light, HostDocument* doc, BaseContainer& target)
{
    const auto* list = static_cast<const ObjectListData*>(
        light->GetDataInstance()->GetCustomData(LIGHT_OBJECT_LIST, CUSTOMDATATYPE_OBJECTLIST));
    if (!list)
        return;
    std::vector<HostLink> links;
    std::vector<UInt32> flags;
    for (Int32 i = 0; i < list->GetObjectCount(); ++i) {
        const HostElement* e = list->GetObject(i, doc);
        // Links and flags are pushed as a pair further down, so skipping an unresolved entry keeps
        // both vectors the same length and in step.
        if (!e)
            continue;
        const UInt32 f = list->GetFlags(i);
        links.push_back(HostLink(e->GetMarker()));
        // Bit 0 stays and is also copied to bit 1, bits 1 and 2 move to 2 and 3, and higher bits
        // are dropped by the mask. For example 5 (binary 101) gives 1 | 10 = 11 (binary 1011).
        flags.push_back((f & 1u) | ((f << 1) & 0xEu));
    }
    target.Remove(HOSTLIGHT_LINK_LIST);
    target.Set(HOSTLIGHT_LINK_LIST,
               HostVariant(std::make_shared<const ObjectListData>(std::move(links), std::move(flags))));
}

Matrix RotationAboutZ(double angle)
{
    // Only the X and Y axes are replaced. For -kPi / 2, the one angle used here, X becomes (0, -1,
    // 0) and Y becomes (1, 0, 0).
    Matrix m;
    m.v1 = Vector(std::cos(angle), std::sin(angle), 0);
    m.v2 = Vector(-std::sin(angle), std::cos(angle), 0);
    return m;
}

} // namespace

double LightShapeArea(Int32 shape, const Vector& size)
{
    // The size holds full extents, while the curved formulas want half axes. A 200 by 200 ellipse
    // gives kPi * 100 * 100, about 31416.
    const double hx = size.x / 2.0, hy = size.y / 2.0, hz = size.z / 2.0;
    switch (shape) {
    case 0: return size.x * size.y;
    case 1: return kPi * hx * hy;
    case 2: {
        // Ellipsoid surface, Thomsen's approximation with p = 1.6.
        const double a = std::pow(hx, 1.6), b = std::pow(hy, 1.6), c = std::pow(hz, 1.6);
        const double m = (a * b + a * c + b * c) / 3.0;
        // The exponent 0.625 is 1 / 1.6 and undoes the power taken above. A sphere of size 200 has
        // m = 100^3.2, so the result is 4 * kPi * 100^2, about 125664. A collapsed shape returns
        // 1, which leaves an intensity multiplied by it unchanged.
        return m > 0.0 ? 4.0 * kPi * std::pow(m, 0.625) : 1.0;
    }
    case 3: {
        // The root mean square of the two half axes serves as the radius, so an elliptic cross
        // section is approximated and a round one is exact. Only the side wall along Z counts, not
        // the end caps.
        const double r2 = (hx * hx + hy * hy) / 2.0;
        return r2 > 0.0 ? 2.0 * kPi * size.z * std::sqrt(r2) : 1.0;
    }
    default: return 1.0;
    }
}

bool IsLightShapeScalable(Int32 type, bool graphFlag)
{
    // A light driven by a graph shader is never scalable, whatever its type; the dome and the sun
    // are left out by the list below.
    if (graphFlag)
        return false;
    return type == LIGHTTYPE_INFINITE || type == LIGHTTYPE_POINT || type == LIGHTTYPE_SPOT ||
           type == LIGHTTYPE_AREA || type == LIGHTTYPE_IES || type == LIGHTTYPE_PORTAL;
}

void ApplyIESFileToHostLight(const BaseContainer& data)
{
    HostServices* h = kx::Host();
    HostDocument* doc = h ? h->GetActiveDocument() : nullptr;
    // The light travels as a link and not as a pointer, because it may be gone by the time the
    // message runs. A link that no longer resolves ends the call without any change.
    HostElement* e = doc ? data.GetLink(IESMSG_LIGHT, doc) : nullptr;
    HostObject* light = e ? e->ToObject() : nullptr;
    if (!light)
        return;
    BaseContainer* c = light->GetDataInstance();
    // GetVirtualObjects switches this off on each rebuild, so the photometric file only takes
    // effect once this handler has run and asked for an update.
    c->SetBool(HOSTLIGHT_IES_ON, true);
    c->Set(HOSTLIGHT_IES_FILE, HostVariant(HostPath(data.GetString(IESMSG_PATH))));
    h->PostUpdate();
}

HostObject* LightObject::GetVirtualObjects(HostObject* object, const HierarchyHelp& help)
{
    HostDocument* doc = help.document ? help.document : object ? object->GetDocument() : nullptr;
    if (!object || !object->GetDataInstance() || !doc)
        return nullptr;
    const Int32 type = GetLightInt(object, LIGHT_TYPE, LIGHTTYPE_POINT);

    // Reuse: nothing the viewport light is built from changed.
    const Vector t = DisplayTint(object, type);
    // The converter has to be set up before its hash is read, and ToRenderGrey further down relies
    // on the same setup.
    converter.InitGammaOnly(doc);
    const UInt32 fingerprint = converter.GetSettingsHash();
    const HostView* view = doc->GetActiveView();
    // Going through UInt32 first stops a negative 32-bit value from filling the upper half with
    // ones. Without a view the flags are 0, which later means the light is not drawn.
    const UInt64 flags = view ? UInt64(UInt32(view->GetDrawFlags())) : 0;
    const bool tintSame = std::fabs(t.x - tint[0]) < kTiny && std::fabs(t.y - tint[1]) < kTiny &&
                          std::fabs(t.z - tint[2]) < kTiny;
    // The old cache is returned only if the host reports neither a stale cache nor changed data
    // and the settings hash, view flags and tint all match the last build. The last three can
    // change without the light's own data being touched.
    if (!object->CheckCache(help) && !object->IsDirty(DIRTYFLAGS_DATA) && fingerprint == converterFingerprint &&
        flags == viewFlags && tintSame)
        return object->GetCache();
    converterFingerprint = fingerprint;
    tint[0] = t.x, tint[1] = t.y, tint[2] = t.z;

    if (!GetLightBool(object, LIGHT_VIEWPORT_LIGHT, true) || type == LIGHTTYPE_DOME ||
        LightSwitchedOffInGraph(object)) {
        // A null object stands in for a light that should show nothing, so null is left to mean
        // missing input or a failed allocation. It is created once and reused.
        if (!viewportNull)
            viewportNull = NewObject(Onull);
        return viewportNull;
    }

    // The light and its tag are made once and refilled on later builds, so a parameter that one
    // type writes stays there until something overwrites it.
    if (!viewportLight) {
        viewportLight = NewObject(Olight);
        if (!viewportLight)
            return nullptr;
        if (HostTag* tag = viewportLight->MakeTag(kViewportLightTag))
            tag->GetDataInstance()->SetInt32(VIEWPORTTAG_MODE, 3);
    }
    HostObject* vl = viewportLight;
    BaseContainer& out = *vl->GetDataInstance();
    out.SetInt32(HOSTLIGHT_PARAM_70001, 0);
    out.SetInt32(HOSTLIGHT_PARAM_100030, 0);
    // Needed because the container is reused: a light changed from IES to another type would
    // otherwise keep its photometric file switched on.
    out.SetBool(HOSTLIGHT_IES_ON, false);

    SceneScale scale;
    SceneScale::FromDocument(scale, doc);
    // A near-zero scale becomes 1 because the range is divided by s later on.
    const double s = scale.changed || std::fabs(scale.scale) < kTiny ? 1.0 : scale.scale;
    const double exposure = type <= LIGHTTYPE_AREA && type >= 0 ? GetLightFloat(object, LIGHT_EXPOSURE, 0.0)
                            : type == LIGHTTYPE_IES             ? GetLightFloat(object, IES_EXPOSURE, 0.0)
                            : type == LIGHTTYPE_PORTAL          ? GetLightFloat(object, PORTAL_EXPOSURE, 0.0)
                                                                : 0.0;
    // Each exposure step doubles the intensity: 0 gives a factor of 1 and 3 gives 8. Types without
    // an exposure parameter get 1.
    const double E = std::pow(2.0, exposure);

    Vector c = GetLightVector(object, LIGHT_COLOR, Vector(1, 1, 1));
    const double temperature = GetLightFloat(object, LIGHT_TEMPERATURE, 6500.0);
    const Int32 colourMode = GetLightInt(object, LIGHT_COLOR_MODE, 0);
    double I = GetLightFloat(object, LIGHT_INTENSITY, 1.0) * E;
    const Int32 decay = GetLightInt(object, LIGHT_DECAY_TYPE, 0);
    // These are starting values; the type switch below replaces the falloff, range, colour or
    // intensity where a type has its own.
    Int32 F = decay == 0 ? 10 : decay == 2 ? 8 : 0;
    double R = GetLightFloat(object, LIGHT_FALLOFF_STOP, 100.0);
    double Ri = GetLightFloat(object, LIGHT_FALLOFF_START, 0.0);
    bool usesRange = false;
    bool drawFlag = GetLightBool(object, LIGHT_VIEWPORT_DRAW, true);
    bool twoSided = true;

    out.SetInt32(HOSTLIGHT_SHADOW_TYPE, GetLightBool(object, LIGHT_SHADOW, true) ? 1 : 0);
    out.SetFloat(HOSTLIGHT_SHADOW_DENSITY, GetLightFloat(object, LIGHT_SHADOW_TRANSPARENCY, 0.0) + 1.0);
    // Only the IES light turns its viewport light.
    vl->SetMl(type == LIGHTTYPE_IES ? RotationAboutZ(-kPi / 2.0) : Matrix());

    switch (type) {
    case LIGHTTYPE_INFINITE:
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_DISTANT);
        F = 0;
        break;
    case LIGHTTYPE_POINT:
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_OMNI);
        usesRange = true;
        break;
    case LIGHTTYPE_SPOT: {
        const double A = GetLightFloat(object, LIGHT_SPOT_CONE, 0.6981317007977318);
        const double inner = A - GetLightFloat(object, LIGHT_SPOT_FALLOFF_ANGLE, 0.08726646259971647);
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_SPOT);
        out.SetFloat(HOSTLIGHT_OUTER_ANGLE, A);
        // With a falloff angle of zero the inner and outer cones coincide, so the inner angle is
        // switched off. The defaults give an inner angle of about 0.698 - 0.087 = 0.611.
        out.SetBool(HOSTLIGHT_INNER_ANGLE_ON, std::fabs(A - inner) >= kTiny);
        out.SetFloat(HOSTLIGHT_INNER_ANGLE, inner);
        usesRange = true;
        break;
    }
    case LIGHTTYPE_AREA: {
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
        usesRange = true;
        const Int32 shape = GetLightInt(object, LIGHT_AREA_SHAPE, 0);
        const Vector size(GetLightFloat(object, LIGHT_AREA_SIZE_X, 200.0),
                          GetLightFloat(object, LIGHT_AREA_SIZE_Y, 200.0),
                          GetLightFloat(object, LIGHT_AREA_SIZE_Z, 200.0));
        const bool known = shape >= 0 && shape <= 3;
        // A mesh (shape 4) has no area formula here, so the factor 1 leaves its intensity as it
        // is.
        const double S = known ? LightShapeArea(shape, size) : 1.0;
        if (shape == 4) {
            HostElement* mesh = object->GetDataInstance()->GetLink(LIGHT_AREA_MESH, doc);
            // Writing null for a missing or unsuitable mesh also clears the link left by an
            // earlier build.
            out.SetLink(HOSTLIGHT_AREA_OBJECT, mesh && mesh->IsInstanceOf(Obase) ? mesh : nullptr);
        }
        out.SetInt32(HOSTLIGHT_AREA_SHAPE, HostAreaShape(shape));
        out.SetFloat(HOSTLIGHT_AREA_SIZE_X, size.x);
        out.SetFloat(HOSTLIGHT_AREA_SIZE_Y, size.y);
        out.SetFloat(HOSTLIGHT_AREA_SIZE_Z, size.z);
        out.SetFloat(HOSTLIGHT_AREA_ANGLE, shape == 0 ? kPi * GetLightFloat(object, LIGHT_AREA_SPREAD, 1.0) : kPi);
        if (!scale.changed && (decay == 1 || decay == 2))
            I *= s * s;
        // Without the keep switch the intensity is scaled by the emitting area: the default 200 by
        // 200 rectangle at intensity 1 becomes 40000, which under decay 0 ends up as a range of
        // 200.
        if (!GetLightBool(object, LIGHT_AREA_KEEP_INTENSITY, false))
            I *= S;
        // Shapes 2 and 3 are closed surfaces without a front side, so the user's switch only
        // applies to the others.
        twoSided = shape == 2 || shape == 3 ? true : GetLightBool(object, LIGHT_AREA_TWO_SIDED, false);
        out.SetBool(HOSTLIGHT_AREA_SHADOWS, GetLightBool(object, LIGHT_AREA_SHADOWS, false));
        drawFlag = false;
        break;
    }
    case LIGHTTYPE_IES: {
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_PHOTOMETRIC);
        I = GetLightFloat(object, IES_MULTIPLIER, 1.0) * E;
        c = GetLightVector(object, IES_COLOR, Vector(1, 1, 1));
        // The host light takes its file on the main thread, after it is found again.
        BaseContainer msg;
        msg.SetString(IESMSG_PATH, ResolveLightFile(object, doc).GetString());
        msg.SetLink(IESMSG_LIGHT, vl);
        QueueMainThreadMessage(&ApplyIESFileToHostLight, msg);
        F = 10;
        drawFlag = false;
        // This survives to the end because usesRange stays false for IES, which keeps it out of
        // the square-root range below.
        if (decay == 0)
            R = 40.0;
        break;
    }
    case LIGHTTYPE_PORTAL: {
        const double w = GetLightFloat(object, PORTAL_WIDTH, 100.0);
        const double hgt = GetLightFloat(object, PORTAL_HEIGHT, 100.0);
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_AREA);
        out.SetInt32(HOSTLIGHT_AREA_SHAPE, 1);
        out.SetFloat(HOSTLIGHT_AREA_SIZE_X, w);
        out.SetFloat(HOSTLIGHT_AREA_SIZE_Y, hgt);
        c = GetLightVector(object, PORTAL_TINT, Vector(1, 1, 1));
        I = GetLightFloat(object, PORTAL_MULTIPLIER, 1.0) * E;
        if (!scale.changed)
            I *= s * s;
        // The s * s applied above cancels against the division by s in the range below, so a
        // default 100 by 100 portal with multiplier 1 and exposure 0 reaches 100 at any positive
        // scale.
        I *= w * hgt;
        F = 10;
        drawFlag = false;
        break;
    }
    case LIGHTTYPE_SUN:
        out.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_DISTANT);
        I = GetLightFloat(object, SUN_MULTIPLIER, 1.0);
        c = Vector(1, 1, 1);
        F = 0;
        break;
    default: break;
    }

    double B = converter.ToRenderGrey(I);
    if ((decay == 0 && usesRange) || type == LIGHTTYPE_PORTAL) {
        // Inverse-square lights reach as far as the square root of their intensity.
        R = I > 0.0 ? std::sqrt(I) : 0.0;
        if (type != LIGHTTYPE_AREA)
            R /= s;
        B = 1.0;
        Ri = 0.0;
    } else if (decay == 1) {
        R = 1.0;
        Ri = 0.0;
    }

    out.Set(HOSTLIGHT_COLOR, HostVariant(Vector(c.x * t.x, c.y * t.y, c.z * t.z)));
    out.SetFloat(HOSTLIGHT_BRIGHTNESS, B * GetLightFloat(object, LIGHT_VIEWPORT_BRIGHTNESS, 1.0));
    out.SetFloat(HOSTLIGHT_TEMPERATURE, temperature);
    out.SetInt32(HOSTLIGHT_USE_TEMPERATURE, colourMode == 1 ? 1 : 0);
    // Both the view's light display and the light's own flag must be on; the tag receives the
    // opposite value, so the two have to be changed together.
    const bool drawn = (flags & VIEWDRAWFLAG_LIGHTS) ? drawFlag : false;
    out.SetBool(HOSTLIGHT_DRAW_FLAG, drawn);
    if (HostTag* tag = vl->GetTag(kViewportLightTag, 0))
        tag->GetDataInstance()->SetBool(VIEWPORTTAG_HIDE, !drawn);
    out.SetBool(HOSTLIGHT_AREA_FRONT_ONLY, !twoSided);
    out.SetInt32(HOSTLIGHT_FALLOFF, F);
    out.SetFloat(HOSTLIGHT_INNER_RADIUS, Ri);
    out.SetFloat(HOSTLIGHT_OUTER_RADIUS, R);
    out.SetBool(HOSTLIGHT_SHOW_IN_REFLECTION, GetLightFloat(object, LIGHT_SCALE_10005, 1.0) > 0.0);
    out.SetBool(HOSTLIGHT_SHOW_IN_REFRACTION, GetLightFloat(object, LIGHT_SCALE_10034, 1.0) > 0.0);
    out.SetBool(HOSTLIGHT_SPECULAR, GetLightFloat(object, LIGHT_SCALE_10031, 1.0) > 0.0);
    out.SetInt32(HOSTLIGHT_LINK_EXCLUDE, GetLightInt(object, LIGHT_OBJECT_LIST_MODE, 1));
    CopyObjectList(object, doc, out);

    // Remembered for the reuse test of the next call.
    viewFlags = flags;
    return vl;
}
