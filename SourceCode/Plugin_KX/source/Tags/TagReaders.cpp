#include "Tags/TagReaders.h"

#include "ObjectTracker.h"
#include "SceneAttributes.h"

#include <kx/host.h>
#include <lw/lwmesh.h>

#include <cmath>

namespace {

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
    transformBlur = renderTransformBlur;
    deformationSteps = deformationAllowed ? uint32_t(renderDeformSteps) : 0;
    if (HasObjectTag(tracked))
        return deformationSteps; // no tag support yet
    // Without tags nothing caps the steps.
    return deformationSteps;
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
