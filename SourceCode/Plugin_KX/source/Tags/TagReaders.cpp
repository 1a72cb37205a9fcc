/*
 * Turns the settings of object and compositing tags into the values the renderer takes: visibility
 * bits, motion steps, velocity channels, rest links, tessellation and matte. A reader typically
 * tests the path flags of the tracked object first, then walks its tag list from the nearest tag
 * outwards, and falls back to defaults if nothing fits. The group readers accept a tag only if its
 * group switch is on, so a farther tag can answer for a nearer one. The tessellation and matte
 * readers compare each value with the one already in the core structure and raise a shared changed
 * flag only on a difference. That flag is not cleared here, so the caller must initialise it.
 */
#include "Tags/TagReaders.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneCommon.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/host.h>
#include <lw/lwmesh.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr Int32 TYPE_OBJECT_TAG = 1036222; // "Tlwobject"
constexpr Int32 TYPE_COMPOSITING_TAG = 5637;

// Object tag parameters of the visibility group.
enum : Int32 {
    VISIBILITY_SECONDARY = 2001, // gates the secondary-ray rows
    VISIBILITY_GROUP_ON = 2999,
};

// One row links a boolean tag parameter to one bit of the mask. A gated row counts only while
// VISIBILITY_SECONDARY is on, and an inverted row sets its bit when the parameter is off.
// ObjectTagVisibility applies the gate before the inversion, so a row with both would have its bit
// set whenever the gate is closed.
struct VisibilityRow {
    uint32_t bit;
    Int32 id;
    bool inverted;
    bool gated;
};

// A bit without a row here stays 0 in the mask of an object tag, because that mask is built up
// from zero and not from the defaults.
constexpr VisibilityRow kVisibilityRows[] = {
    {0x1, 2000, false, false},      {0x4, 2002, false, false},     {0x200, 2003, false, false},
    {0x8000, 2004, true, false},    {0x2, 2005, false, false},     {0x8, 2006, false, true},
    {0x10, 2007, false, true},      {0x800, 2008, false, true},    {0x1000, 2009, false, true},
    {0x80, 2010, false, true},      {0x40, 2012, false, false},    {0x10000, 2013, false, true},
    {0x40000, 2014, false, true},   {0x4000, 2016, false, false},  {0x80000, 2018, false, true},
};

// Compositing tag parameters the visibility mask reads.
enum : Int32 {
    COMP_CAST_SHADOWS = 1000,
    COMP_RECEIVE_SHADOWS = 1001,
    COMP_CAMERA_VISIBLE = 1002,
    COMP_RAYS_VISIBLE = 1003,
    COMP_GI_VISIBLE = 1017,
    COMP_SELF_SHADOWING = 1126,
    COMP_REFLECTION_VISIBLE = 1128,
    COMP_REFRACTION_VISIBLE = 1129,
    COMP_AO_VISIBLE = 1142,
};

// Object tag parameters of the matte group.
enum : Int32 {
    MATTE_ON = 4000,
    MATTE_SHADOWS = 4001,
    MATTE_ALPHA = 4002,
    MATTE_REFLECTIONS = 4003,
    MATTE_SHADOW_STRENGTH = 4004,
    MATTE_SHADOW_VALUE = 4005, // 4005..4007
    MATTE_BACKGROUND = 4008,
    MATTE_BACKGROUND_COLOR = 4009,
    MATTE_BACKGROUND_AMOUNT = 4010,
    MATTE_BACKGROUND_LIT = 4011,
    MATTE_BACKGROUND_SHADOWS = 4012,
    MATTE_KEEP_ALPHA = 4013,
    MATTE_GROUP_ON = 4999,
};

// Object tag parameters of the motion-blur, velocity, curve and rest groups.
enum : Int32 {
    MOTION_MODE = 6000, // 0 as the render, 1 none, 2 transform only, 3 transform and deformation
    VELOCITY_ON = 6001,
    VELOCITY_X = 6002,
    VELOCITY_Y = 6003,
    VELOCITY_Z = 6004,
    VELOCITY_SCALE = 6005,
    VELOCITY_MODE = 6006,
    MOTION_DEFORM_STEPS = 6007, // mode 3; 0 takes the render's steps
    MOTION_GROUP_ON = 6999,
    CURVE_MODE = 9000,
    REST_MODE = 10000, // 0 none, 1 stored in the tag, 2 linked object
    REST_OBJECT = 10001,
};

// Object tag parameters of the tessellation group.
enum : Int32 {
    TESS_ENABLED = 5000,
    TESS_SCHEME = 5001, // 1: Catmull-Clark
    TESS_EDGE_LIMIT_ON = 5002,
    TESS_KEEP_BOUNDARIES = 5003,
    TESS_EDGE_LIMIT = 5004,
    TESS_LEVEL = 5005,
    TESS_CREASE = 5006,
    DISP_ENABLED = 5007,
    DISP_HEIGHT = 5008,
    DISP_OFFSET = 5009,
    DISP_FILTER = 5010,
    TESS_UV_SMOOTHING = 5011, // 0 off, 1 on, 2 on for every channel
    TESS_ADAPTIVE = 5012,
    TESS_MAX_LEVEL = 5013,
};

// This is 2^-23, the float epsilon, used as an absolute and not a relative tolerance.
constexpr float kFloatTolerance = 1.1920929e-7f;

// Sets changed on a difference and otherwise leaves it as it was, so one flag can collect the
// result of many writes.
template <class T>
void Write(T& field, T value, bool& changed)
{
    if (field != value) {
        field = value;
        changed = true;
    }
}

void WriteFloat(float& field, float value, bool& changed)
{
    // The comparison is negated so that a NaN on either side counts as a difference and is
    // written. A difference below the tolerance leaves the old value in place, so small steps are
    // measured against the last value stored and get written once they add up.
    if (!(std::fabs(field - value) < kFloatTolerance)) {
        field = value;
        changed = true;
    }
}

// The tessellation group of a tag's settings; absent entries take the core's defaults.
void ApplyTessDisp(LWTessDispInfo& info, const BaseContainer& tag, bool suppressEdgeLimit, bool& uvSmoothing,
                   bool& changed, const WeightedValue* overrides)
{
    // Most fallbacks come from the core, but tessellation and displacement themselves fall back to
    // off, so a tag must switch them on explicitly.
    const LWTessDispInfo& d = LW_TessDispInfo_GetDefaults();
    bool tessellation = tag.GetBool(TESS_ENABLED, false);
    const bool catmullClark = tag.GetInt32(TESS_SCHEME, d.catmullClark ? 1 : 0) == 1;
    bool keepBoundaries = tag.GetBool(TESS_KEEP_BOUNDARIES, d.keepBoundaries);
    bool edgeLimitOn = tag.GetBool(TESS_EDGE_LIMIT_ON, d.edgeLimitEnabled);
    float edgeLimit = float(tag.GetFloat(TESS_EDGE_LIMIT, d.edgeLimit));
    // Suppression puts the limit back to the core default and turns it off. It also acts when the
    // switch is off but a positive limit is left over, so that no stale number reaches the core.
    if (suppressEdgeLimit && (edgeLimitOn || edgeLimit > 0.0f)) {
        edgeLimit = d.edgeLimit;
        edgeLimitOn = false;
    }
    uint32_t level = uint32_t(tag.GetInt32(TESS_LEVEL, Int32(d.level)));
    // The same parameter is read twice with different fallbacks. A value of 0 gives false for
    // both, 1 gives smoothing only, and 2 gives smoothing for all channels. If it is absent,
    // uvSmoothing is true and smoothAll follows the core default. uvSmoothing goes straight to the
    // caller and does not raise changed.
    uvSmoothing = tag.GetInt32(TESS_UV_SMOOTHING, 1) != 0;
    const bool smoothAll = tag.GetInt32(TESS_UV_SMOOTHING, d.smoothAllUVs ? 2 : 1) == 2;
    const float crease = float(tag.GetFloat(TESS_CREASE, d.creaseSharpness));
    const bool adaptive = tag.GetBool(TESS_ADAPTIVE, d.adaptive);
    const uint32_t maxLevel = uint32_t(tag.GetInt32(TESS_MAX_LEVEL, Int32(d.maxLevel)));
    bool displacement = tag.GetBool(DISP_ENABLED, false);
    float height = float(tag.GetFloat(DISP_HEIGHT, d.displacementHeight));
    const float offset = float(tag.GetFloat(DISP_OFFSET, d.displacementOffset));
    bool filter = tag.GetBool(DISP_FILTER, d.displacementFilter);

    // Overrides are applied after the tag values and so win over them. Each field has its own
    // value for "not set": a negative count, an id of -1, and a value of zero or less. With count
    // 3, id -1 and value 0, tessellation is on at level 3 and the boundary and displacement
    // settings stay as read.
    if (overrides) {
        // Zero is a real override here: it turns tessellation on with level 0.
        if (overrides->count >= 0) {
            tessellation = true;
            level = uint32_t(overrides->count);
        }
        // An id of 1 keeps the boundaries, and other ids except -1 drop them.
        if (overrides->id != -1)
            keepBoundaries = overrides->id == 1;
        if (overrides->value > 0.0f) {
            displacement = true;
            height = overrides->value;
            filter = false;
        }
    }

    Write(info.tessellationEnabled, tessellation, changed);
    Write(info.catmullClark, catmullClark, changed);
    Write(info.keepBoundaries, keepBoundaries, changed);
    Write(info.edgeLimitEnabled, edgeLimitOn, changed);
    WriteFloat(info.edgeLimit, edgeLimit, changed);
    Write(info.level, level, changed);
    Write(info.smoothAllUVs, smoothAll, changed);
    WriteFloat(info.creaseSharpness, crease, changed);
    Write(info.adaptive, adaptive, changed);
    Write(info.maxLevel, maxLevel, changed);
    Write(info.displacementEnabled, displacement, changed);
    WriteFloat(info.displacementHeight, height, changed);
    WriteFloat(info.displacementOffset, offset, changed);
    // The filter is stored as on only together with displacement, so toggling it while
    // displacement is off does not count as a change.
    Write(info.displacementFilter, displacement && filter, changed);
}

bool HasObjectTag(const TrackedObject& tracked)
{
    return (tracked.flags & TRACKED_OBJECT_TAG) != 0;
}

// The first object tag of the path's tags (the object's own last tag first) whose group switch is
// on; any object tag for switch 0. Null when the path flag says there is none.
HostTag* NearestObjectTag(TrackedObject& tracked, Int32 groupSwitch)
{
    // The flag answers for the whole path and saves fetching the tag list.
    if (!HasObjectTag(tracked))
        return nullptr;
    const TagRange range = tracked.GetTags();
    // The list ends at its count or at the first null entry, whichever comes first.
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        if (tag->IsInstanceOf(TYPE_OBJECT_TAG) &&
            (groupSwitch == 0 || tag->GetDataInstance()->GetBool(groupSwitch, false)))
            return tag;
    }
    return nullptr;
}

uint32_t ObjectTagVisibility(const BaseContainer& tag)
{
    uint32_t mask = 0;
    // The gate falls back to on, while the rows fall back to off. An empty container therefore
    // gives just 0x8000, the bit of the inverted row. If the gate is off and parameter 2006 is on,
    // bit 0x8 stays clear.
    const bool secondary = tag.GetBool(VISIBILITY_SECONDARY, true);
    for (const VisibilityRow& row : kVisibilityRows) {
        bool value = tag.GetBool(row.id, false);
        if (row.gated)
            value = secondary && value;
        if (row.inverted)
            value = !value;
        mask = value ? mask | row.bit : mask & ~row.bit;
    }
    return mask;
}

uint32_t CompositingTagVisibility(const BaseContainer& tag)
{
    // An absent parameter counts as on, the opposite of the rows of an object tag.
    auto on = [&tag](Int32 id) { return tag.GetBool(id, true); };
    // Starting from the default flags keeps the bits that none of the switches below control.
    uint32_t mask = kDefaultVisibilityFlags;
    // Sets or clears a whole group of bits. The groups used below do not overlap, so their order
    // does not matter. Bit 0x8000 works in reverse: it is set as soon as receiving shadows or
    // self-shadowing is off. The reflection, refraction and occlusion groups also need the general
    // ray switch, and the GI switch moves seven bits at once.
    auto set = [&mask](uint32_t bits, bool value) { mask = value ? mask | bits : mask & ~bits; };
    set(0x4, on(COMP_CAST_SHADOWS));
    set(0x200, on(COMP_RECEIVE_SHADOWS));
    set(0x8000, !(on(COMP_RECEIVE_SHADOWS) && on(COMP_SELF_SHADOWING)));
    set(0x1, on(COMP_CAMERA_VISIBLE));
    set(0x8 | 0x800, on(COMP_RAYS_VISIBLE) && on(COMP_REFLECTION_VISIBLE));
    set(0x10 | 0x1000, on(COMP_RAYS_VISIBLE) && on(COMP_REFRACTION_VISIBLE));
    set(0x2, on(COMP_RAYS_VISIBLE) && on(COMP_AO_VISIBLE));
    set(0x1920e0, on(COMP_GI_VISIBLE));
    return mask;
}

// The curve mode of the object's own first object tag; a wrapper cache's tag stands in for it.
Int32 OwnCurveMode(HostObject* object)
{
    if (!object)
        return 0;
    // If the object's cache is a wrapper, the tag is looked up on the cache alone, with no return
    // to the object itself. Unlike NearestObjectTag, this does not go through the tags of the
    // path.
    HostObject* cache = object->GetCache();
    if (cache && IsWrapperObject(cache))
        object = cache;
    const HostTag* tag = object->GetTag(TYPE_OBJECT_TAG, 0);
    return tag ? tag->GetDataInstance()->GetInt32(CURVE_MODE, 0) : 0;
}

} // namespace

uint32_t DefaultVisibilityFlags()
{
    return kDefaultVisibilityFlags;
}

uint32_t ReadTagVisibilityFlags(TrackedObject& tracked)
{
    // Without either kind of tag on the path, the defaults are returned and the tag list is not
    // fetched.
    if (!(tracked.flags & (TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG)))
        return kDefaultVisibilityFlags;
    const TagRange range = tracked.GetTags();
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        // The nearest compositing tag ends the search at once, as it has no group switch. An
        // object tag with its visibility group off is passed over, so a tag farther along can
        // still decide.
        if (tag->IsInstanceOf(TYPE_COMPOSITING_TAG))
            return CompositingTagVisibility(*tag->GetDataInstance());
        if (tag->IsInstanceOf(TYPE_OBJECT_TAG) && tag->GetDataInstance()->GetBool(VISIBILITY_GROUP_ON, false))
            return ObjectTagVisibility(*tag->GetDataInstance());
    }
    return kDefaultVisibilityFlags;
}

int32_t ReadTagObjectId(TrackedObject& tracked)
{
    if (HasObjectTag(tracked))
        return 0; // no tag support yet
    return 0;
}

uint32_t ReadTagMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                           bool renderTransformBlur, bool deformationAllowed, int32_t renderDeformSteps)
{
    // The motion mode comes from the nearest tag with the motion group on. The velocity test below
    // takes the nearest object tag of any kind, so the two may be different tags.
    HostTag* motionTag = NearestObjectTag(tracked, MOTION_GROUP_ON);
    // The largest value means no cap, as the minimum at the end then leaves the steps unchanged.
    uint32_t cap = UINT32_MAX;
    if (deformationAllowed && HasObjectTag(tracked)) {
        // Velocity channels and curves rendered as meshes give three steps from one sample.
        const HostTag* nearest = NearestObjectTag(tracked, 0);
        if (nearest && nearest->GetDataInstance()->GetBool(VELOCITY_ON, false))
            cap = 2;
        HostObject* leaf = tracked.Leaf();
        // The curve mode is taken from the leaf's own tag and only for splines; for other objects
        // 0 keeps it out of the range tested next.
        const Int32 curveMode = IsSplineSource(leaf) ? OwnCurveMode(leaf) : 0;
        if (curveMode >= 32 && curveMode <= 36)
            cap = 2;
    }

    // The render's settings are the starting point; they stand if there is no motion tag or its
    // mode is 0 or unknown.
    transformBlur = renderTransformBlur;
    uint32_t steps = deformationAllowed ? uint32_t(renderDeformSteps) : 0;
    if (motionTag) {
        const BaseContainer& data = *motionTag->GetDataInstance();
        switch (data.GetInt32(MOTION_MODE, 0)) {
        case 1:
            transformBlur = false;
            steps = 0;
            break;
        // Only the deformation is dropped here; transform blur remains as the render has it.
        case 2: steps = 0; break;
        case 3: {
            const Int32 own = data.GetInt32(MOTION_DEFORM_STEPS, 0);
            // The tag cannot bring back deformation the render forbids. If it is allowed, a
            // nonzero count of the tag wins over the render's count.
            steps = !deformationAllowed ? 0 : own != 0 ? uint32_t(own) : uint32_t(renderDeformSteps);
            break;
        }
        default: break;
        }
    }
    // The cap can only lower the count. With mode 3, 4 steps of its own and velocity on, the
    // result is min(4, 2) = 2, while a count of 1 stays 1.
    deformationSteps = std::min(steps, cap);
    return deformationSteps;
}

bool ReadTagVelocityBlur(TrackedObject& tracked, HostString& x, HostString& y, HostString& z, float& scale,
                         int32_t& mode)
{
    const HostTag* tag = NearestObjectTag(tracked, 0);
    // Only the nearest object tag is asked. If its velocity switch is off, a farther tag is not
    // tried, and the outputs keep the caller's values.
    if (!tag || !tag->GetDataInstance()->GetBool(VELOCITY_ON, false))
        return false;
    const BaseContainer& data = *tag->GetDataInstance();
    // The three parameter ids are consecutive, 6002 to 6004, so the loop index selects both the id
    // and the output string.
    HostString* names[3] = {&x, &y, &z};
    for (int i = 0; i < 3; ++i) {
        *names[i] = data.GetString(VELOCITY_X + i);
        TrimString(*names[i], U' ');
    }
    scale = float(data.GetFloat(VELOCITY_SCALE, 1.0));
    mode = data.GetInt32(VELOCITY_MODE, 1);
    return true;
}

bool BuildTagVelocityBlur(TrackedObject& tracked, MotionVectorMaps& maps, float& scale, int32_t& mode)
{
    HostString x, y, z;
    if (!ReadTagVelocityBlur(tracked, x, y, z, scale, mode))
        return false;
    // By this point scale and mode have been written, even if building the maps fails and false is
    // returned.
    return maps.SetFromTags(tracked, x, y, z, Matrix());
}

bool ReadTagLinkedObject(TrackedObject& tracked, HostObject*& linked, const ReferenceGeometry*& record,
                         const HostDocument* document)
{
    // Both outputs are cleared first, so no return path leaves the caller with an old pointer.
    linked = nullptr;
    record = nullptr;
    const HostTag* tag = NearestObjectTag(tracked, 0);
    if (!tag)
        return false;
    const BaseContainer& data = *tag->GetDataInstance();
    switch (data.GetInt32(REST_MODE, 0)) {
    case 2: {
        // Mode 2 answers true even if the link is empty, is not an object, or cannot be resolved
        // for lack of a document. The caller must therefore test linked for null as well as the
        // return value.
        HostElement* element = document ? data.GetLink(REST_OBJECT, document) : nullptr;
        linked = element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
        return true;
    }
    case 1: return false; // stored rest records come with the object tag's data
    default: return false;
    }
}

void ReadTagObjectLists(TrackedObject& tracked, std::set<std::string>& first, std::set<std::string>& second,
                        bool& inclusive, const FrameInfo& frame)
{
    (void)first, (void)second, (void)inclusive, (void)frame;
    if (tracked.flags & (TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG))
        return; // no tag support yet
    // Without a trace-set tag the sets and the flag stay as the caller gave them.
}

void ReadTagTessDispInfo(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit, bool& uvSmoothing,
                         bool& changed, const WeightedValue& overrides)
{
    const BaseContainer noTag;
    if (HasObjectTag(tracked)) {
        // No tag support yet: read as an object without a tessellation tag.
        ApplyTessDisp(info, noTag, suppressEdgeLimit, uvSmoothing, changed, &overrides);
        return;
    }
    ApplyTessDisp(info, noTag, suppressEdgeLimit, uvSmoothing, changed, &overrides);
}

void ReadTagMatteInfo(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter, bool& changed)
{
    const HostTag* tag = NearestObjectTag(tracked, MATTE_GROUP_ON);
    const BaseContainer noTag;
    // Without a matching tag, the empty container makes each read give its fallback. Removing a
    // tag thus brings the core's defaults back into info and raises changed.
    const BaseContainer& data = tag ? *tag->GetDataInstance() : noTag;
    const LWMatteInfo& d = LW_MatteInfo_GetDefaults();

    // The matte switch and its alpha go to the core as one pair.
    const bool matte = data.GetBool(MATTE_ON, d.matte);
    const bool matteAlpha = data.GetBool(MATTE_ALPHA, d.matteAlpha);
    // A change in either value sends both, since the setter takes them together.
    if (info.matte != matte || info.matteAlpha != matteAlpha) {
        info.SetMatte(matte, matteAlpha);
        changed = true;
    }
    Write(info.shadows, data.GetBool(MATTE_SHADOWS, d.shadows), changed);
    Write(info.reflections, data.GetBool(MATTE_REFLECTIONS, d.reflections), changed);
    WriteFloat(info.shadowStrength, float(data.GetFloat(MATTE_SHADOW_STRENGTH, d.shadowStrength)), changed);
    for (int i = 0; i < 3; ++i)
        WriteFloat(info.shadowValues[i], float(data.GetFloat(MATTE_SHADOW_VALUE + i, d.shadowValues[i])), changed);
    Write(info.background, data.GetBool(MATTE_BACKGROUND, d.background), changed);
    LWVector4 color = d.backgroundColor;
    // Looked up by hand because only a colour from the tag goes through the converter, with alpha
    // 1. The default is used as it is.
    if (const HostVariant* v = data.Find(MATTE_BACKGROUND_COLOR))
        color = converter.ToRenderRGBA(v->GetVector(), 1.0);
    // The components are compared one by one, so each gets the tolerance of WriteFloat.
    float* target[4] = {&info.backgroundColor.x, &info.backgroundColor.y, &info.backgroundColor.z,
                        &info.backgroundColor.w};
    const float source[4] = {color.x, color.y, color.z, color.w};
    for (int i = 0; i < 4; ++i)
        WriteFloat(*target[i], source[i], changed);
    WriteFloat(info.backgroundAmount, float(data.GetFloat(MATTE_BACKGROUND_AMOUNT, d.backgroundAmount)), changed);
    Write(info.backgroundLit, data.GetBool(MATTE_BACKGROUND_LIT, d.backgroundLit), changed);
    Write(info.backgroundShadows, data.GetBool(MATTE_BACKGROUND_SHADOWS, d.backgroundShadows), changed);
    Write(info.keepAlpha, data.GetBool(MATTE_KEEP_ALPHA, d.keepAlpha), changed);
}
