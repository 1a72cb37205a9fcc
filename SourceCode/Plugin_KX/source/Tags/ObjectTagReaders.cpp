/*
 * Turns the parameters of object and compositing tags into visibility masks, blur steps, curve
 * settings, trace sets, and matte and tessellation records. Each group of settings comes from the
 * one nearest tag that qualifies; tags further up the path are not merged in, and a parameter the
 * tag lacks falls back to a default. The two record readers work out the wanted settings in a
 * local copy, then write the fields that differ and raise changed. For an untagged object they
 * first compare the record's bytes with an image built once, and note a match in UntaggedRecords
 * so that the next inline read can return at once. The settings functions, the field writers and
 * the images must therefore cover the same fields.
 */
#include "Tags/ObjectTagReaders.h"

#include "Tags/ObjectTag.h"

#include "ColorSettings.h"
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/host.h>
#include <kx/scene.h>
#include <lw/lwmesh.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// The tagged work of the readers stays out of their untagged path, which then needs no frame.
#if defined(_MSC_VER)
#define TAGGED_PATH __declspec(noinline)
#else
#define TAGGED_PATH __attribute__((noinline))
#endif

namespace {

// Object tag parameters of the object-id, particle and visibility groups.
enum : Int32 {
    // Ids ending in 999 are group switches: a tag whose switch is off is passed over by
    // NearestObjectTag, and the search goes on up the path.
    OBJECT_ID = 1000,
    OBJECT_ID_ON = 1999,
    PARTICLE_MODE = 3000,
    VISIBILITY_SECONDARY = 2001, // gates the secondary-ray rows
    VISIBILITY_GROUP_ON = 2999,
};

// One visibility bit and the tag parameter that drives it. ObjectTagVisibility applies gated
// before inverted, so a row with both set would read as on while the secondary switch is off.
struct VisibilityRow {
    uint32_t bit;
    Int32 id;
    bool inverted;
    bool gated;
};

// Each bit appears in one row, so the order of the rows does not matter. A bit without a row, such
// as 0x20 or 0x2000, stays 0 in an object tag's mask.
constexpr VisibilityRow kVisibilityRows[] = {
    {0x1, 2000, false, false},      {0x4, 2002, false, false},     {0x200, 2003, false, false},
    {0x8000, 2004, true, false},    {0x2, 2005, false, false},     {0x8, 2006, false, true},
    {0x10, 2007, false, true},      {0x800, 2008, false, true},    {0x1000, 2009, false, true},
    {0x80, 2010, false, true},      {0x40, 2012, false, false},    {0x10000, 2013, false, true},
    {0x40000, 2014, false, true},   {0x4000, 2016, false, false},  {0x80000, 2018, false, true},
};

// Compositing tag parameters the visibility mask reads.
enum : Int32 {
    // These ids overlap the object tag's: 1000 is the object id there and the shadow switch here.
    // Check the kind of tag before reading its container with either set.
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
    // X, Y and Z must stay consecutive, as ReadTagVelocityBlur reaches them as VELOCITY_X + i.
    VELOCITY_X = 6002,
    VELOCITY_Y = 6003,
    VELOCITY_Z = 6004,
    VELOCITY_SCALE = 6005,
    VELOCITY_MODE = 6006,
    MOTION_DEFORM_STEPS = 6007, // mode 3; 0 takes the render's steps
    MOTION_GROUP_ON = 6999,
    TRACE_SET_MODE = 8000, // 0 inclusive
    TRACE_SET_LIST = 8001,
    TRACE_SET_ON = 8999,
    // The curve, velocity and rest parameters have no 999 switch. Their readers take the nearest
    // object tag whatever its groups say, and that tag's own mode or switch then decides.
    CURVE_MODE = 9000,
    CURVE_WIDTH = 9001,
    CURVE_PROFILE = 9002,
    CURVE_RESAMPLE = 9003,
    CURVE_SEGMENTS = 9004,
    CURVE_MESH_OPTION = 9005, // modes 32..36
    CURVE_MESH_COUNT = 9006,
    CURVE_OPTION = 9007,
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
    TESS_GROUP_ON = 5999,
};

// Compositing tag parameters of its trace-set list.
enum : Int32 {
    COMP_TRACE_SET_LIST = 1130,
    COMP_TRACE_SET_MODE = 1131, // 0 inclusive
};

// An absolute tolerance equal to the float spacing just above 1. From 1 upwards any two different
// floats are at least this far apart and count as a change; only smaller values can differ and
// still pass as equal.
constexpr float kFloatTolerance = 1.1920929e-7f;

// Both arguments must deduce the same T, so a mismatched field and setting fail to compile instead
// of converting silently. changed is only raised here, never lowered, which lets one flag gather
// the result of many writes.
template <class T>
void Write(T& field, T value, bool& changed)
{
    if (field != value) {
        field = value;
        changed = true;
    }
}

// Keeps the old value when the difference is below the tolerance: a field of 0 stays 0 when 5e-8
// is asked for. The negated test makes NaN count as different, so a NaN on either side is written
// and raises changed at every read.
void WriteFloat(float& field, float value, bool& changed)
{
    if (!(std::fabs(field - value) < kFloatTolerance)) {
        field = value;
        changed = true;
    }
}

bool HasObjectTag(const TrackedObject& tracked)
{
    return (tracked.flags & TRACKED_OBJECT_TAG) != 0;
}

bool HasObjectOrCompositingTag(const TrackedObject& tracked)
{
    return (tracked.flags & (TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG)) != 0;
}

// The tag must not be null. A tag without data, or without the switch stored, counts as off.
bool GroupOn(const HostTag* tag, Int32 groupSwitch)
{
    const BaseContainer* data = tag->GetDataInstance();
    return data && data->GetBool(groupSwitch, false);
}

// The first tag of the path's tags (the object's own last tag first) that passes the test.
template <class Test>
HostTag* NearestTag(TrackedObject& tracked, Test test)
{
    // A null entry ends the walk just as the count does, so the tests can use their tag without
    // checking it.
    const TagRange range = tracked.GetTags();
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i)
        if (test(range.tags[i]))
            return range.tags[i];
    return nullptr;
}

// The nearest object tag whose group switch is on; any object tag for switch 0. Null at once when
// the path flag says there is none.
HostTag* NearestObjectTag(TrackedObject& tracked, Int32 groupSwitch)
{
    if (!HasObjectTag(tracked))
        return nullptr;
    return NearestTag(tracked, [groupSwitch](const HostTag* tag) {
        return tag->IsInstanceOf(ID_OBJECT_TAG) && (groupSwitch == 0 || GroupOn(tag, groupSwitch));
    });
}

// Passes a null tag on as null data, so a reader can chain it to a search and test once for both
// cases.
const BaseContainer* DataOf(const HostTag* tag)
{
    return tag ? tag->GetDataInstance() : nullptr;
}

// Starts from 0 rather than the default mask, so the tag decides every bit. A container with none
// of the row parameters gives 0x8000 alone, because that row is inverted and its missing value
// reads as false.
uint32_t ObjectTagVisibility(const BaseContainer& tag)
{
    uint32_t mask = 0;
    const bool secondary = tag.GetBool(VISIBILITY_SECONDARY, true);
    for (const VisibilityRow& row : kVisibilityRows) {
        bool value = tag.GetBool(row.id, false);
        // With the secondary switch off, gated rows read as off whatever they store: 2006 on still
        // leaves bit 0x8 clear, while the ungated 2005 keeps its own value for 0x2.
        if (row.gated)
            value = secondary && value;
        if (row.inverted)
            value = !value;
        mask = value ? mask | row.bit : mask & ~row.bit;
    }
    return mask;
}

// Starts from the default mask and changes only the bits named below; switches missing from the
// tag read as on. A tag with none of them stored gives 0x193aff, not the default 0x91adf, since
// the last set also turns on the GI bits 0x20, 0x2000 and 0x100000.
uint32_t CompositingTagVisibility(const BaseContainer& tag)
{
    auto on = [&tag](Int32 id) { return tag.GetBool(id, true); };
    uint32_t mask = kDefaultVisibilityFlags;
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

// The object's own first object tag; a wrapper cache holds the real object and its tag.
HostTag* OwnObjectTag(const HostObject* object)
{
    if (!object)
        return nullptr;
    // The wrapper cache replaces the object completely: if it has no object tag the answer is
    // null, even when the wrapped object's outer node carries one.
    const HostObject* cache = object->GetCache();
    if (cache && IsWrapperObject(cache))
        object = cache;
    return object->GetTag(ID_OBJECT_TAG, 0);
}

// Both ends count: 32 and 36 are mesh modes, 31 and 37 are not. TaggedMotionBlur and
// ReadTagVelocityBlurState both rely on this range for their limit of two steps.
bool IsMeshCurveMode(Int32 mode)
{
    return mode >= 32 && mode <= 36;
}

// The settings of the tessellation record as a tag (or, without one, the core's defaults and the
// caller's overrides) gives them.
LWTessDispInfo TessDispSettings(const BaseContainer* tag, bool suppressEdgeLimit, bool& uvSmoothing,
                                const WeightedValue& overrides)
{
    const LWTessDispInfo& d = LW_TessDispInfo_GetDefaults();
    LWTessDispInfo s = d;
    // A tag wins outright: with one present the overrides are not looked at, even for parameters
    // the tag does not store.
    if (tag) {
        s.tessellationEnabled = tag->GetBool(TESS_ENABLED, false);
        s.catmullClark = tag->GetInt32(TESS_SCHEME, d.catmullClark ? 1 : 0) == 1;
        s.keepBoundaries = tag->GetBool(TESS_KEEP_BOUNDARIES, d.keepBoundaries);
        s.edgeLimitEnabled = tag->GetBool(TESS_EDGE_LIMIT_ON, d.edgeLimitEnabled);
        s.edgeLimit = float(tag->GetFloat(TESS_EDGE_LIMIT, d.edgeLimit));
        s.level = uint32_t(tag->GetInt32(TESS_LEVEL, Int32(d.level)));
        // One parameter feeds two settings: 0 gives neither, 1 gives smoothing alone, 2 gives
        // smoothing on every channel. A missing value reads as smoothing on, with the core's
        // default deciding about the other channels.
        uvSmoothing = tag->GetInt32(TESS_UV_SMOOTHING, 1) != 0;
        s.smoothAllUVs = tag->GetInt32(TESS_UV_SMOOTHING, d.smoothAllUVs ? 2 : 1) == 2;
        s.creaseSharpness = float(tag->GetFloat(TESS_CREASE, d.creaseSharpness));
        s.adaptive = tag->GetBool(TESS_ADAPTIVE, d.adaptive);
        s.maxLevel = uint32_t(tag->GetInt32(TESS_MAX_LEVEL, Int32(d.maxLevel)));
        s.displacementEnabled = tag->GetBool(DISP_ENABLED, false);
        s.displacementHeight = float(tag->GetFloat(DISP_HEIGHT, d.displacementHeight));
        s.displacementOffset = float(tag->GetFloat(DISP_OFFSET, d.displacementOffset));
        s.displacementFilter = tag->GetBool(DISP_FILTER, d.displacementFilter);
    } else {
        // No tag: every setting at the core's default, then the overrides.
        s.tessellationEnabled = false;
        s.displacementEnabled = false;
        uvSmoothing = true;
        // Each override acts alone. A count of 3, id of 1 and value of 0.5 give level 3,
        // boundaries kept, and unfiltered displacement of height 0.5. A count of 0 still turns
        // tessellation on, at level 0; an id other than -1 or 1 turns the boundary rule off.
        if (overrides.count >= 0) {
            s.tessellationEnabled = true;
            s.level = uint32_t(overrides.count);
        }
        if (overrides.id != -1)
            s.keepBoundaries = overrides.id == 1;
        if (overrides.value > 0.0f) {
            s.displacementEnabled = true;
            s.displacementHeight = overrides.value;
            s.displacementFilter = false;
        }
    }
    // Runs after both branches so that it also beats a tag's edge limit. The limit value goes back
    // to the default as well as the switch, so a tag's unused limit cannot make the record look
    // changed.
    if (suppressEdgeLimit && (s.edgeLimitEnabled || s.edgeLimit > 0.0f)) {
        s.edgeLimit = d.edgeLimit;
        s.edgeLimitEnabled = false;
    }
    // The filter counts only together with displacement. Without this, toggling it on a tag whose
    // displacement is off would raise changed for nothing.
    s.displacementFilter = s.displacementEnabled && s.displacementFilter;
    return s;
}

// A record's bytes as the readers would leave them, with a mask of the bytes their settings
// occupy (padding, and the tessellation record's texture-coordinate channels, which the reader
// leaves alone, are masked out). A record whose masked bytes are these holds every setting
// already, so it needs no write: equal bits are equal values, as long as the settings hold no
// NaN. Any other record, -0 against 0 included, takes the field-by-field way.
template <class Record>
struct RecordImage {
    static_assert(sizeof(Record) % 4 == 0, "records of floats and flags come in whole words");
    static constexpr size_t kWords = sizeof(Record) / 4;
    uint32_t bits[kWords] = {};
    uint32_t mask[kWords] = {};
    // False until Take has run with NaN-free settings; while it is false, Holds answers false for
    // every record and the reader goes field by field.
    bool usable = false;

    // The field must be a member of that same record, because its place in the mask comes from the
    // distance between the two addresses. An array member is covered whole through its size.
    template <class Field>
    void Cover(const Record& record, const Field& field)
    {
        const size_t offset = size_t(reinterpret_cast<const unsigned char*>(&field) -
                                     reinterpret_cast<const unsigned char*>(&record));
        unsigned char* m = reinterpret_cast<unsigned char*>(mask);
        std::memset(m + offset, 0xff, sizeof(Field));
    }
    void Take(const Record& record, bool noNaN)
    {
        std::memcpy(bits, &record, sizeof(Record));
        // Clears padding and uncovered bytes, whose content is arbitrary, so that only settings
        // remain in the image.
        for (size_t i = 0; i < kWords; ++i)
            bits[i] &= mask[i];
        usable = noNaN;
    }
    // Gathers the differences of all words without leaving early, then tests once. A true answer
    // means that a field-by-field update from the same settings would write nothing.
    bool Holds(const Record& record) const
    {
        uint32_t words[kWords];
        std::memcpy(words, &record, sizeof(Record));
        uint32_t diff = 0;
        for (size_t i = 0; i < kWords; ++i)
            diff |= (words[i] ^ bits[i]) & mask[i];
        return usable & (diff == 0);
    }
};

// Every field that UpdateTessDisp writes has to be covered here. A field left out would not be
// compared, so a record that still held an old tag's value for it would pass as untagged and never
// be reset.
RecordImage<LWTessDispInfo> TessDispImage(const LWTessDispInfo& r)
{
    RecordImage<LWTessDispInfo> image;
    image.Cover(r, r.tessellationEnabled), image.Cover(r, r.catmullClark), image.Cover(r, r.keepBoundaries);
    image.Cover(r, r.edgeLimitEnabled), image.Cover(r, r.edgeLimit), image.Cover(r, r.level);
    image.Cover(r, r.smoothAllUVs), image.Cover(r, r.creaseSharpness), image.Cover(r, r.adaptive);
    image.Cover(r, r.maxLevel), image.Cover(r, r.displacementEnabled), image.Cover(r, r.displacementHeight);
    image.Cover(r, r.displacementOffset), image.Cover(r, r.displacementFilter);
    // A number equals itself unless it is NaN. WriteFloat rewrites a NaN at each read, which a
    // byte match would skip, so one NaN makes the image unusable.
    const bool noNaN = r.edgeLimit == r.edgeLimit && r.creaseSharpness == r.creaseSharpness &&
                       r.displacementHeight == r.displacementHeight && r.displacementOffset == r.displacementOffset;
    image.Take(r, noNaN);
    return image;
}

// Has to cover the fields UpdateMatte writes, for the same reason as the tessellation image.
RecordImage<LWMatteInfo> MatteImage(const LWMatteInfo& r)
{
    RecordImage<LWMatteInfo> image;
    image.Cover(r, r.matte), image.Cover(r, r.matteAlpha), image.Cover(r, r.shadows), image.Cover(r, r.reflections);
    image.Cover(r, r.shadowStrength), image.Cover(r, r.shadowValues), image.Cover(r, r.background);
    image.Cover(r, r.backgroundColor), image.Cover(r, r.backgroundAmount), image.Cover(r, r.backgroundLit);
    image.Cover(r, r.backgroundShadows), image.Cover(r, r.keepAlpha);
    bool noNaN = r.shadowStrength == r.shadowStrength && r.backgroundAmount == r.backgroundAmount;
    for (float v : r.shadowValues)
        noNaN = noNaN && v == v;
    for (float v : {r.backgroundColor.x, r.backgroundColor.y, r.backgroundColor.z, r.backgroundColor.w})
        noNaN = noNaN && v == v;
    image.Take(r, noNaN);
    return image;
}

// What an object without a tag gets, worked out once: the core's matte defaults, and its
// tessellation defaults without overrides, with and without the edge limit suppressed.
struct UntaggedSettings {
    RecordImage<LWMatteInfo> matte;
    // Index 1 is the image with the edge limit suppressed, index 0 the one without;
    // ReadTessDispRecord picks by the same switch.
    RecordImage<LWTessDispInfo> tessellation[2];
};

// Goes through TessDispSettings itself so that the image cannot drift from what UpdateTessDisp
// would write. It needs a default WeightedValue to mean no overrides, as NoOverrides tests it.
UntaggedSettings MakeUntaggedSettings()
{
    UntaggedSettings u;
    u.matte = MatteImage(LW_MatteInfo_GetDefaults());
    bool uvSmoothing = false;
    for (int suppress = 0; suppress < 2; ++suppress)
        u.tessellation[suppress] =
            TessDispImage(TessDispSettings(nullptr, suppress != 0, uvSmoothing, WeightedValue()));
    return u;
}

// Built at the first call, which the language makes safe between threads, and kept for the life of
// the program. The core's defaults are thus read for the images once.
const UntaggedSettings& Untagged()
{
    static const UntaggedSettings settings = MakeUntaggedSettings();
    return settings;
}

// Must match the override tests in TessDispSettings and the copy of this condition in the inline
// ReadTagTessDispInfo. If they disagreed, an override could be skipped as if the object had none.
// A NaN value counts as no override in all three.
bool NoOverrides(const WeightedValue& overrides)
{
    return overrides.count < 0 && overrides.id == -1 && !(overrides.value > 0.0f);
}

// Writes the tessellation settings that differ from the record's.
TAGGED_PATH void UpdateTessDisp(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit,
                                bool& uvSmoothing, bool& changed, const WeightedValue& overrides)
{
    // Also serves untagged objects: the path flag then makes the search return null, and the
    // settings come from the defaults and the overrides.
    const BaseContainer* tag = DataOf(NearestObjectTag(tracked, TESS_GROUP_ON));
    const LWTessDispInfo s = TessDispSettings(tag, suppressEdgeLimit, uvSmoothing, overrides);
    Write(info.tessellationEnabled, s.tessellationEnabled, changed);
    Write(info.catmullClark, s.catmullClark, changed);
    Write(info.keepBoundaries, s.keepBoundaries, changed);
    Write(info.edgeLimitEnabled, s.edgeLimitEnabled, changed);
    WriteFloat(info.edgeLimit, s.edgeLimit, changed);
    Write(info.level, s.level, changed);
    Write(info.smoothAllUVs, s.smoothAllUVs, changed);
    WriteFloat(info.creaseSharpness, s.creaseSharpness, changed);
    Write(info.adaptive, s.adaptive, changed);
    Write(info.maxLevel, s.maxLevel, changed);
    Write(info.displacementEnabled, s.displacementEnabled, changed);
    WriteFloat(info.displacementHeight, s.displacementHeight, changed);
    WriteFloat(info.displacementOffset, s.displacementOffset, changed);
    Write(info.displacementFilter, s.displacementFilter, changed);
}

// Writes the matte settings that differ from the record's.
TAGGED_PATH void UpdateMatte(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter,
                             bool& changed)
{
    const BaseContainer* data = DataOf(NearestObjectTag(tracked, MATTE_GROUP_ON));
    const LWMatteInfo& d = LW_MatteInfo_GetDefaults();
    LWMatteInfo s = d;
    if (data) {
        s.matte = data->GetBool(MATTE_ON, d.matte);
        s.matteAlpha = data->GetBool(MATTE_ALPHA, d.matteAlpha);
        s.shadows = data->GetBool(MATTE_SHADOWS, d.shadows);
        s.reflections = data->GetBool(MATTE_REFLECTIONS, d.reflections);
        s.shadowStrength = float(data->GetFloat(MATTE_SHADOW_STRENGTH, d.shadowStrength));
        for (int i = 0; i < 3; ++i)
            s.shadowValues[i] = float(data->GetFloat(MATTE_SHADOW_VALUE + i, d.shadowValues[i]));
        s.background = data->GetBool(MATTE_BACKGROUND, d.background);
        // Only a colour stored in the tag is converted; the core's default is used as it is.
        if (const HostVariant* v = data->Find(MATTE_BACKGROUND_COLOR))
            s.backgroundColor = converter.ToRenderRGBA(v->GetVector(), 1.0);
        s.backgroundAmount = float(data->GetFloat(MATTE_BACKGROUND_AMOUNT, d.backgroundAmount));
        s.backgroundLit = data->GetBool(MATTE_BACKGROUND_LIT, d.backgroundLit);
        s.backgroundShadows = data->GetBool(MATTE_BACKGROUND_SHADOWS, d.backgroundShadows);
        s.keepAlpha = data->GetBool(MATTE_KEEP_ALPHA, d.keepAlpha);
    }

    // The matte switch and its alpha go to the core as one pair.
    if (info.matte != s.matte || info.matteAlpha != s.matteAlpha) {
        info.SetMatte(s.matte, s.matteAlpha);
        changed = true;
    }
    Write(info.shadows, s.shadows, changed);
    Write(info.reflections, s.reflections, changed);
    WriteFloat(info.shadowStrength, s.shadowStrength, changed);
    for (int i = 0; i < 3; ++i)
        WriteFloat(info.shadowValues[i], s.shadowValues[i], changed);
    Write(info.background, s.background, changed);
    WriteFloat(info.backgroundColor.x, s.backgroundColor.x, changed);
    WriteFloat(info.backgroundColor.y, s.backgroundColor.y, changed);
    WriteFloat(info.backgroundColor.z, s.backgroundColor.z, changed);
    WriteFloat(info.backgroundColor.w, s.backgroundColor.w, changed);
    WriteFloat(info.backgroundAmount, s.backgroundAmount, changed);
    Write(info.backgroundLit, s.backgroundLit, changed);
    Write(info.backgroundShadows, s.backgroundShadows, changed);
    Write(info.keepAlpha, s.keepAlpha, changed);
}


} // namespace

uint32_t DefaultVisibilityFlags()
{
    return kDefaultVisibilityFlags;
}

// The motion-blur reader's work for an object with an object tag on its path.
uint32_t TaggedMotionBlur(TrackedObject& tracked, bool& transformBlur, uint32_t& deformationSteps,
                          bool deformationAllowed, int32_t renderDeformSteps)
{
    uint32_t steps = deformationAllowed ? uint32_t(renderDeformSteps) : 0;
    uint32_t cap = UINT32_MAX;
    if (deformationAllowed) {
        // Velocity channels and curves rendered as meshes give three steps from one sample.
        const BaseContainer* nearest = DataOf(NearestObjectTag(tracked, 0));
        if (nearest && nearest->GetBool(VELOCITY_ON, false))
            cap = 2;
        // The curve mode comes from the object's own tag, not from the path, so a parent's mesh
        // curve mode does not cap its children.
        HostObject* leaf = tracked.Leaf();
        if (IsSplineSource(leaf) && IsMeshCurveMode(GetObjectTagMode9000(leaf)))
            cap = 2;
    }
    if (const BaseContainer* data = DataOf(NearestObjectTag(tracked, MOTION_GROUP_ON))) {
        switch (data->GetInt32(MOTION_MODE, 0)) {
        case 1:
            transformBlur = false;
            steps = 0;
            break;
        case 2: steps = 0; break;
        case 3: {
            const Int32 own = data->GetInt32(MOTION_DEFORM_STEPS, 0);
            steps = !deformationAllowed ? 0 : own != 0 ? uint32_t(own) : uint32_t(renderDeformSteps);
            break;
        }
        default: break;
        }
    }
    // The cap only lowers. With velocity on, 5 steps of the tag's own become 2, while 1 stays 1
    // and 0 stays 0.
    deformationSteps = std::min(steps, cap);
    return deformationSteps;
}

// The visibility reader's work for an object with an object or compositing tag on its path.
uint32_t TaggedVisibilityFlags(TrackedObject& tracked)
{
    // Compositing tags qualify without a group switch, so one that sits nearer hides an object
    // tag's visibility group further up. When only object tags with the group off are found, the
    // result is the default mask.
    const HostTag* tag = NearestTag(tracked, [](const HostTag* t) {
        return t->IsInstanceOf(ID_COMPOSITING_TAG) ||
               (t->IsInstanceOf(ID_OBJECT_TAG) && GroupOn(t, VISIBILITY_GROUP_ON));
    });
    const BaseContainer* data = DataOf(tag);
    if (!data)
        return kDefaultVisibilityFlags;
    return tag->IsInstanceOf(ID_COMPOSITING_TAG) ? CompositingTagVisibility(*data) : ObjectTagVisibility(*data);
}

// A stored id of 0 and no matching tag give the same answer, so callers cannot tell them apart.
int32_t ReadTagObjectId(TrackedObject& tracked)
{
    const BaseContainer* data = DataOf(NearestObjectTag(tracked, OBJECT_ID_ON));
    return data ? data->GetInt32(OBJECT_ID, 0) : 0;
}

// Looks at the given tag alone, without a path search, and leaves count untouched on false. The
// first test wins: velocity on with 5 steps of its own gives 2. With velocity and mesh curves off,
// the motion group on, mode 3 and 5 steps, it gives 5.
bool ReadTagVelocityBlurState(const HostTag* tag, int32_t& count)
{
    const BaseContainer* data = DataOf(tag);
    if (!data)
        return false;
    const HostObject* object = tag->GetObject();
    if (data->GetBool(VELOCITY_ON, false) ||
        (object && IsSplineSource(object) && IsMeshCurveMode(data->GetInt32(CURVE_MODE, 0)))) {
        count = 2;
        return true;
    }
    const Int32 steps = data->GetInt32(MOTION_DEFORM_STEPS, 0);
    if (data->GetBool(MOTION_GROUP_ON, false) && data->GetInt32(MOTION_MODE, 0) == 3 && steps != 0) {
        count = steps;
        return true;
    }
    return false;
}

bool ReadTagVelocityBlur(TrackedObject& tracked, HostString& x, HostString& y, HostString& z, float& scale,
                         int32_t& mode)
{
    const BaseContainer* data = DataOf(NearestObjectTag(tracked, 0));
    // The nearest object tag decides alone: if its velocity switch is off, one further up with the
    // switch on is not consulted.
    if (!data || !data->GetBool(VELOCITY_ON, false))
        return false;
    HostString* names[3] = {&x, &y, &z};
    for (int i = 0; i < 3; ++i) {
        *names[i] = data->GetString(VELOCITY_X + i);
        TrimString(*names[i], U' ');
    }
    scale = float(data->GetFloat(VELOCITY_SCALE, 1.0));
    mode = data->GetInt32(VELOCITY_MODE, 1);
    return true;
}

// scale and mode are already written when the name lookup fails, so a false result does not mean
// that they are unchanged.
bool BuildTagVelocityBlur(TrackedObject& tracked, MotionVectorMaps& maps, float& scale, int32_t& mode)
{
    HostString x, y, z;
    if (!ReadTagVelocityBlur(tracked, x, y, z, scale, mode))
        return false;
    return maps.SetFromTags(tracked, x, y, z, Matrix());
}

void ReadTessDispRecord(LWTessDispInfo& info, TrackedObject& tracked, bool suppressEdgeLimit, bool& uvSmoothing,
                        bool& changed, const WeightedValue& overrides, UntaggedRecords* held)
{
    if (!HasObjectTag(tracked) && NoOverrides(overrides)) [[likely]] {
        // The smoothing switch is not part of the record, so it has to be set even when the record
        // needs no write.
        uvSmoothing = true;
        // An untagged object's record usually holds the defaults already: one compare, nothing to write.
        const RecordImage<LWTessDispInfo>& untagged = Untagged().tessellation[suppressEdgeLimit ? 1 : 0];
        if (!untagged.Holds(info))
            UpdateTessDisp(info, tracked, suppressEdgeLimit, uvSmoothing, changed, overrides);
        if (held) {
            // Compared again after the update because WriteFloat may leave a value that is within
            // the tolerance but not bit-equal. Such a record is not noted, and the next read
            // compares it again.
            const bool holds = untagged.Holds(info);
            held->tessellation = holds ? &info : nullptr;
            held->tessellationSuppressed = suppressEdgeLimit;
        }
        return;
    }
    // The note is dropped before the tagged settings go in; otherwise a later untagged read would
    // trust it and leave those settings in place. A note about another record stays.
    if (held && held->tessellation == &info)
        held->tessellation = nullptr;
    UpdateTessDisp(info, tracked, suppressEdgeLimit, uvSmoothing, changed, overrides);
}

void ReadMatteRecord(LWMatteInfo& info, TrackedObject& tracked, const ColorConverter& converter, bool& changed,
                     UntaggedRecords* held)
{
    // No overrides exist for the matte, so the path flag alone decides. The converter has no
    // effect on this path, as there is no tag colour to convert.
    if (!HasObjectTag(tracked)) [[likely]] {
        const RecordImage<LWMatteInfo>& untagged = Untagged().matte;
        if (!untagged.Holds(info))
            UpdateMatte(info, tracked, converter, changed);
        if (held)
            held->matte = untagged.Holds(info) ? &info : nullptr;
        return;
    }
    if (held && held->matte == &info)
        held->matte = nullptr;
    UpdateMatte(info, tracked, converter, changed);
}

Int32 GetObjectTagMode3000(const HostObject* object, HostTag** tagOut)
{
    HostTag* tag = OwnObjectTag(object);
    // A particle cache made by a generator carries no tag of its own: the generator's applies.
    if (!tag && object && object->GetCacheParent())
        tag = object->GetCacheParent()->GetTag(ID_OBJECT_TAG, 0);
    if (tagOut)
        *tagOut = tag;
    const BaseContainer* data = DataOf(tag);
    return data ? data->GetInt32(PARTICLE_MODE, 0) : 0;
}

Int32 GetObjectTagMode9000(const HostObject* object)
{
    const BaseContainer* data = DataOf(OwnObjectTag(object));
    return data ? data->GetInt32(CURVE_MODE, 0) : 0;
}

bool ReadTagCurveSettings(TrackedObject& tracked, Int32& mode, float& width, HostVariant& curve, Int32& option,
                          bool& resample, Int32& segments, Int32& meshOption, Int32& count)
{
    const BaseContainer* data = DataOf(NearestObjectTag(tracked, 0));
    if (!data)
        return false;
    const Int32 curveMode = data->GetInt32(CURVE_MODE, 0);
    // Nothing is written before this point, which keeps the outputs intact on false. A nearest tag
    // with mode 0 ends the search, even if a parent's tag has a curve mode.
    if (curveMode == 0)
        return false;
    mode = curveMode;
    width = float(data->GetFloat(CURVE_WIDTH, 0.0));
    if (const HostVariant* profile = data->Find(CURVE_PROFILE))
        curve = *profile;
    option = data->GetInt32(CURVE_OPTION, 0);
    resample = data->GetBool(CURVE_RESAMPLE, false);
    if (resample)
        segments = data->GetInt32(CURVE_SEGMENTS, 128);
    meshOption = data->GetInt32(CURVE_MESH_OPTION, 0);
    // A mesh option without a stored count gives 3; option 0 gives 0 and ignores any stored count.
    count = meshOption == 0 ? 0 : data->GetInt32(CURVE_MESH_COUNT, 3);
    return true;
}

void ReadTagObjectLists(TrackedObject& tracked, std::set<std::string>& first, std::set<std::string>& second,
                        bool& inclusive, const FrameInfo& frame)
{
    if (!HasObjectOrCompositingTag(tracked))
        return;
    const HostTag* tag = NearestTag(tracked, [](const HostTag* t) {
        return t->IsInstanceOf(ID_COMPOSITING_TAG) || (t->IsInstanceOf(ID_OBJECT_TAG) && GroupOn(t, TRACE_SET_ON));
    });
    const BaseContainer* data = DataOf(tag);
    if (!data)
        return;
    // Cleared before the list is looked up, so a tag without list data leaves both sets empty
    // instead of keeping the caller's names.
    first.clear();
    second.clear();

    // The two kinds of tag keep their list, its mode and the entry switches in their own places.
    const bool compositing = tag->IsInstanceOf(ID_COMPOSITING_TAG);
    const Int32 listId = compositing ? Int32(COMP_TRACE_SET_LIST) : Int32(TRACE_SET_LIST);
    // A missing mode reads as 1, which is not inclusive.
    inclusive = data->GetInt32(compositing ? Int32(COMP_TRACE_SET_MODE) : Int32(TRACE_SET_MODE), 1) == 0;
    // The same entry bits mean different things per kind of tag. A value of 6 selects both sets on
    // a compositing tag, but the first set with children on an object tag.
    const uint32_t toSecond = compositing ? 2 : 1;
    const uint32_t toFirst = compositing ? 4 : 2;
    const uint32_t withChildren = compositing ? 8 : 4;

    // The cast relies on the data type id passed to the lookup matching ObjectListData; change the
    // two together.
    const auto* list = static_cast<const ObjectListData*>(data->GetCustomData(listId, CUSTOMDATATYPE_OBJECTLIST));
    if (!list)
        return;
    // The frame's document comes first, then the leaf object's; with neither, a null document is
    // passed on.
    const HostDocument* document = frame.document ? frame.document : tracked.Leaf() ? tracked.Leaf()->GetDocument() : nullptr;
    frame.SplitObjectListNames(*list, document, toFirst, toSecond, withChildren, first, second);
}

bool ReadTagLinkedObject(TrackedObject& tracked, HostObject*& linked, const ReferenceGeometry*& record,
                         const HostDocument* document)
{
    linked = nullptr;
    record = nullptr;
    const HostTag* tag = NearestObjectTag(tracked, 0);
    if (!tag)
        return false;
    const BaseContainer* data = tag->GetDataInstance();
    SCENE_ASSERT(data != nullptr);
    if (!data)
        return false;
    switch (data->GetInt32(REST_MODE, 0)) {
    case 2: {
        // Without a document the link is not resolved. A missing target, or one that is not an
        // object, leaves linked null while the answer is still true, so callers must test linked
        // itself.
        HostElement* element = document ? data->GetLink(REST_OBJECT, document) : nullptr;
        linked = element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
        return true;
    }
    // Unlike mode 2, the stored reference has to exist for the answer to be true.
    case 1:
        record = GetReferenceGeometry(tag);
        SCENE_ASSERT(record != nullptr);
        return record != nullptr;
    default: return false;
    }
}
