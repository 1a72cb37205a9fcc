#include "Tags/TagReaders.h"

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

constexpr float kFloatTolerance = 1.1920929e-7f;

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
    if (!(std::fabs(field - value) < kFloatTolerance)) {
        field = value;
        changed = true;
    }
}

// The tessellation group of a tag's settings; absent entries take the core's defaults.
void ApplyTessDisp(LWTessDispInfo& info, const BaseContainer& tag, bool suppressEdgeLimit, bool& uvSmoothing,
                   bool& changed, const WeightedValue* overrides)
{
    const LWTessDispInfo& d = LW_TessDispInfo_GetDefaults();
    bool tessellation = tag.GetBool(TESS_ENABLED, false);
    const bool catmullClark = tag.GetInt32(TESS_SCHEME, d.catmullClark ? 1 : 0) == 1;
    bool keepBoundaries = tag.GetBool(TESS_KEEP_BOUNDARIES, d.keepBoundaries);
    bool edgeLimitOn = tag.GetBool(TESS_EDGE_LIMIT_ON, d.edgeLimitEnabled);
    float edgeLimit = float(tag.GetFloat(TESS_EDGE_LIMIT, d.edgeLimit));
    if (suppressEdgeLimit && (edgeLimitOn || edgeLimit > 0.0f)) {
        edgeLimit = d.edgeLimit;
        edgeLimitOn = false;
    }
    uint32_t level = uint32_t(tag.GetInt32(TESS_LEVEL, Int32(d.level)));
    uvSmoothing = tag.GetInt32(TESS_UV_SMOOTHING, 1) != 0;
    const bool smoothAll = tag.GetInt32(TESS_UV_SMOOTHING, d.smoothAllUVs ? 2 : 1) == 2;
    const float crease = float(tag.GetFloat(TESS_CREASE, d.creaseSharpness));
    const bool adaptive = tag.GetBool(TESS_ADAPTIVE, d.adaptive);
    const uint32_t maxLevel = uint32_t(tag.GetInt32(TESS_MAX_LEVEL, Int32(d.maxLevel)));
    bool displacement = tag.GetBool(DISP_ENABLED, false);
    float height = float(tag.GetFloat(DISP_HEIGHT, d.displacementHeight));
    const float offset = float(tag.GetFloat(DISP_OFFSET, d.displacementOffset));
    bool filter = tag.GetBool(DISP_FILTER, d.displacementFilter);

    if (overrides) {
        if (overrides->count >= 0) {
            tessellation = true;
            level = uint32_t(overrides->count);
        }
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
    if (!HasObjectTag(tracked))
        return nullptr;
    const TagRange range = tracked.GetTags();
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        if (tag->IsInstanceOf(TYPE_OBJECT_TAG) &&
            (groupSwitch == 0 || tag->GetDataInstance()->GetBool(groupSwitch, false)))
            return tag;
    }
    return nullptr;
}

// The curve mode of the object's own first object tag; a wrapper cache's tag stands in for it.
Int32 OwnCurveMode(HostObject* object)
{
    if (!object)
        return 0;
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

int32_t ReadTagObjectId(TrackedObject& tracked)
{
    if (HasObjectTag(tracked))
        return 0; // no tag support yet
    return 0;
}

uint32_t ReadTagMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                           bool renderTransformBlur, bool deformationAllowed, int32_t renderDeformSteps)
{
    HostTag* motionTag = NearestObjectTag(tracked, MOTION_GROUP_ON);
    uint32_t cap = UINT32_MAX;
    if (deformationAllowed && HasObjectTag(tracked)) {
        // Velocity channels and curves rendered as meshes give three steps from one sample.
        const HostTag* nearest = NearestObjectTag(tracked, 0);
        if (nearest && nearest->GetDataInstance()->GetBool(VELOCITY_ON, false))
            cap = 2;
        HostObject* leaf = tracked.Leaf();
        const Int32 curveMode = IsSplineSource(leaf) ? OwnCurveMode(leaf) : 0;
        if (curveMode >= 32 && curveMode <= 36)
            cap = 2;
    }

    transformBlur = renderTransformBlur;
    uint32_t steps = deformationAllowed ? uint32_t(renderDeformSteps) : 0;
    if (motionTag) {
        const BaseContainer& data = *motionTag->GetDataInstance();
        switch (data.GetInt32(MOTION_MODE, 0)) {
        case 1:
            transformBlur = false;
            steps = 0;
            break;
        case 2: steps = 0; break;
        case 3: {
            const Int32 own = data.GetInt32(MOTION_DEFORM_STEPS, 0);
            steps = !deformationAllowed ? 0 : own != 0 ? uint32_t(own) : uint32_t(renderDeformSteps);
            break;
        }
        default: break;
        }
    }
    deformationSteps = std::min(steps, cap);
    return deformationSteps;
}

bool ReadTagVelocityBlur(TrackedObject& tracked, HostString& x, HostString& y, HostString& z, float& scale,
                         int32_t& mode)
{
    const HostTag* tag = NearestObjectTag(tracked, 0);
    if (!tag || !tag->GetDataInstance()->GetBool(VELOCITY_ON, false))
        return false;
    const BaseContainer& data = *tag->GetDataInstance();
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
    return maps.SetFromTags(tracked, x, y, z, Matrix());
}

bool ReadTagLinkedObject(TrackedObject& tracked, HostObject*& linked, const ReferenceGeometry*& record,
                         const HostDocument* document)
{
    linked = nullptr;
    record = nullptr;
    const HostTag* tag = NearestObjectTag(tracked, 0);
    if (!tag)
        return false;
    const BaseContainer& data = *tag->GetDataInstance();
    switch (data.GetInt32(REST_MODE, 0)) {
    case 2: {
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
