/*
 * Holds per-object render settings in the tag's container and, beside it, a captured rest mesh
 * with corner normals. Init writes the defaults from tables, while a second table decides which
 * rows are editable and the kind of the tagged object decides which are shown. The capture button
 * fills the geometry from the object's polygon cache, and the clear button empties it. Since the
 * geometry lives outside the container, Write, Read and CopyTo have to carry it themselves. Tags
 * stored below disk level 3 have no geometry to read and get their settings upgraded instead.
 */
#include "Tags/ObjectTag.h"

#include "SceneMeshNormals.h"
#include "Tags/ObjectTagReaders.h"
#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <lw/lwcore.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace {

// These ids are the keys of the tag's container, so changing a number detaches the values already
// stored under it. The tables below also use ids that have no name here, such as 4001 or 5004;
// check those before assigning a new one.
enum : Int32 {
    OBJECT_ID = 1000,
    OBJECT_ID_ON = 1999,
    VISIBILITY_SECONDARY = 2001,
    VISIBILITY_ON = 2999,
    PARTICLE_MODE = 3000, // 4: instances of the listed objects
    PARTICLE_SCALE = 3001,
    PARTICLE_OBJECTS = 3002,
    PARTICLE_CHOICE = 3003,
    PARTICLE_SEED = 3004,
    PARTICLE_OPTION = 3005,
    MATTE_ON = 4000,
    MATTE_BACKGROUND = 4008,
    MATTE_BACKGROUND_COLOR = 4009,
    MATTE_GROUP_ON = 4999,
    TESS_ENABLED = 5000,
    TESS_KEEP_BOUNDARIES = 5003,
    DISP_ENABLED = 5007,
    TESS_UV_SMOOTHING = 5011,
    TESS_ADAPTIVE = 5012,
    TESS_MAX_LEVEL = 5013,
    TESS_GROUP_ON = 5999,
    MOTION_MODE = 6000,
    VELOCITY_ON = 6001,
    VELOCITY_X = 6002,
    VELOCITY_SCALE = 6005,
    VELOCITY_MODE = 6006,
    MOTION_DEFORM_STEPS = 6007,
    MOTION_GROUP_ON = 6999,
    FLUID_SCALE = 7000,
    TRACE_SET_MODE = 8000,
    TRACE_SET_ON = 8999,
    CURVE_MODE = 9000,
    CURVE_PROFILE = 9002,
    CURVE_RESAMPLE = 9003,
    CURVE_MESH_OPTION = 9005,
    REST_MODE = 10000, // 0 none, 1 stored in the tag, 2 linked object
    REST_CAPTURE = 10002,
    REST_CLEAR = 10003,
    REST_INFO = 10004,
};

// Description groups shown by the kind of the tag's object, and the velocity group whose layout
// switch is cleared where velocity channels apply.
enum : Int32 {
    GROUP_PARTICLES = 20003,
    GROUP_FLUID = 20011,
    GROUP_CURVES = 20013,
    GROUP_VELOCITY = 21000,
};

constexpr Int32 TYPE_VOLUME_OBJECT = 1038655; // "Olwvolume"
// Generators that consume their children yet may hold the curves in their first child.
constexpr Int32 TYPE_GENERATOR_A = 1018544;
constexpr Int32 TYPE_GENERATOR_B = 1019268;

// The visibility rows in their fixed order. Gated rows count only while 2001 is on.
struct VisibilityRow {
    Int32 id;
    bool byDefault;
    // Has to agree with the enabling rules that test VISIBILITY_SECONDARY: 2006 to 2010, 2013,
    // 2014 and 2018.
    bool gated;
};

constexpr VisibilityRow kVisibilityRows[15] = {
    {2000, true, false},  {2002, true, false}, {2003, true, false},  {2004, true, false},  {2005, true, false},
    {2006, true, true},   {2007, true, true},  {2008, true, true},   {2009, true, true},   {2010, true, true},
    {2012, true, false},  {2013, true, true},  {2014, false, true},  {2016, false, false}, {2018, true, true},
};

// Defaults Init writes beside the visibility rows and the curve.
struct BoolDefault {
    Int32 id;
    bool value;
};
// Defaults are split by type because each table goes through its own setter in Init; an id belongs
// in the table whose type its readers ask for.
struct IntDefault {
    Int32 id;
    Int32 value;
};
struct FloatDefault {
    Int32 id;
    double value;
};

// The switches ending in 999 turn whole groups on. They start off, so the rows ruled by them are
// greyed out on a new tag.
constexpr BoolDefault kBoolDefaults[] = {
    {OBJECT_ID_ON, false}, {VISIBILITY_ON, false}, {VISIBILITY_SECONDARY, true}, {PARTICLE_OPTION, false},
    {MATTE_GROUP_ON, false}, {4000, false}, {4001, true}, {4002, false}, {4003, false}, {4008, false},
    {4011, false}, {4012, true}, {4013, false},
    {TESS_GROUP_ON, false}, {5000, false}, {5002, true}, {5003, true}, {5007, false}, {5010, true}, {5012, false},
    {MOTION_GROUP_ON, false}, {VELOCITY_ON, false}, {TRACE_SET_ON, false}, {CURVE_RESAMPLE, false},
};
// REST_MODE has no entry, so on a new tag it reads as the fallback 0, no reference geometry.
constexpr IntDefault kIntDefaults[] = {
    {OBJECT_ID, 0}, {PARTICLE_MODE, 0}, {PARTICLE_CHOICE, 1}, {PARTICLE_SEED, 1},
    {5001, 0}, {5005, 6}, {TESS_UV_SMOOTHING, 1}, {TESS_MAX_LEVEL, 6},
    {MOTION_MODE, 0}, {MOTION_DEFORM_STEPS, 0}, {VELOCITY_MODE, 1}, {TRACE_SET_MODE, 1},
    {CURVE_MODE, 0}, {9004, 64}, {CURVE_MESH_OPTION, 0}, {9006, 3}, {9007, 0},
};
constexpr FloatDefault kFloatDefaults[] = {
    {PARTICLE_SCALE, 1.0}, {FLUID_SCALE, 1.0}, {4004, 1.0}, {4005, 0.0}, {4006, 0.0}, {4007, 0.0}, {4010, 0.0},
    {5004, 4.0}, {5006, 4.0}, {5008, 1.0}, {5009, 1.0}, {VELOCITY_SCALE, 1.0}, {9001, 1.0},
};

// The width profile of a new tag: flat at 1 with short tangents into the curve.
std::shared_ptr<const CurveData> DefaultCurveProfile()
{
    // Both knots get height 1 and tangents without a vertical part, which keeps the profile level.
    // Their horizontal positions stay as WithKnots set them.
    auto curve = std::make_shared<CurveData>(CurveData::WithKnots(2));
    CurveKnot& first = curve->knots[0];
    CurveKnot& second = curve->knots[1];
    for (CurveKnot* k : {&first, &second}) {
        k->position.y = 1.0;
        k->interpolation = 0;
        k->flags |= 0x20;
    }
    first.leftTangent = Vector(0, 0, 0);
    first.rightTangent = Vector(0.25, 0, 0);
    second.leftTangent = Vector(-0.25, 0, 0);
    second.rightTangent = Vector(-0.25, 0, 0);
    // Leaves as a pointer to const: whoever shares this curve must copy it before changing it.
    return curve;
}

// Both ends count: 32 and 36 are mesh curve modes, 31 and 37 are not. Only these modes open up
// 9005, and 9006 after it.
bool IsMeshCurveMode(Int32 mode)
{
    return mode >= 32 && mode <= 36;
}

// --- enabling ---

struct EnablingContext {
    // Refers to the tag's container without owning it, so a context must not outlive the
    // GetDEnabling call that builds it.
    const BaseContainer& data;
    const HostElement* node;
    // The fallback counts only when the container has no entry for the id; a stored false stays
    // false.
    bool On(Int32 id, bool byDefault = false) const { return data.GetBool(id, byDefault); }
    Int32 Int(Int32 id, Int32 byDefault = 0) const { return data.GetInt32(id, byDefault); }
};

// One row of the table GetDEnabling searches. The first row covering an id decides, so a new row
// that overlaps an earlier one has no effect on the shared ids.
struct EnablingRule {
    Int32 first, last; // the ids the rule covers, both included
    // A plain function pointer, so the lambdas in the table can't capture anything; whatever a
    // rule needs has to come in through the context.
    bool (*editable)(const EnablingContext&);
};

// Rules for the tessellation group read 5000 and 5007 with default true.
constexpr EnablingRule kEnablingRules[] = {
    {OBJECT_ID, OBJECT_ID, [](const EnablingContext& c) { return c.On(OBJECT_ID_ON); }},
    {2000, 2005, [](const EnablingContext& c) { return c.On(VISIBILITY_ON); }},
    {2012, 2012, [](const EnablingContext& c) { return c.On(VISIBILITY_ON); }},
    {2016, 2016, [](const EnablingContext& c) { return c.On(VISIBILITY_ON); }},
    {2006, 2010, [](const EnablingContext& c) { return c.On(VISIBILITY_ON) && c.On(VISIBILITY_SECONDARY, true); }},
    {2013, 2014, [](const EnablingContext& c) { return c.On(VISIBILITY_ON) && c.On(VISIBILITY_SECONDARY, true); }},
    {2018, 2018, [](const EnablingContext& c) { return c.On(VISIBILITY_ON) && c.On(VISIBILITY_SECONDARY, true); }},
    {PARTICLE_SCALE, PARTICLE_SCALE, [](const EnablingContext& c) { return c.Int(PARTICLE_MODE) > 0; }},
    {PARTICLE_OBJECTS, PARTICLE_CHOICE, [](const EnablingContext& c) { return c.Int(PARTICLE_MODE) == 4; }},
    {PARTICLE_SEED, PARTICLE_SEED,
     [](const EnablingContext& c) {
         // The seed matters only for choices 2 and 3. With mode 4 and the default choice 1 the row
         // stays grey; with choice 2 it opens.
         const Int32 choice = c.Int(PARTICLE_CHOICE, 1);
         return c.Int(PARTICLE_MODE) == 4 && (choice == 2 || choice == 3);
     }},
    {PARTICLE_OPTION, PARTICLE_OPTION, [](const EnablingContext& c) { return c.Int(PARTICLE_MODE) == 4; }},
    {MATTE_ON, MATTE_ON, [](const EnablingContext& c) { return c.On(MATTE_GROUP_ON); }},
    {4001, MATTE_BACKGROUND, [](const EnablingContext& c) { return c.On(MATTE_GROUP_ON) && c.On(MATTE_ON); }},
    {MATTE_BACKGROUND_COLOR, 4012,
     [](const EnablingContext& c) { return c.On(MATTE_GROUP_ON) && c.On(MATTE_ON) && c.On(MATTE_BACKGROUND); }},
    {4013, 4013, [](const EnablingContext& c) { return c.On(MATTE_GROUP_ON) && c.On(MATTE_ON); }},
    {TESS_ENABLED, TESS_ENABLED, [](const EnablingContext& c) { return c.On(TESS_GROUP_ON); }},
    {5001, 5006, [](const EnablingContext& c) { return c.On(TESS_GROUP_ON) && c.On(TESS_ENABLED, true); }},
    {DISP_ENABLED, DISP_ENABLED, [](const EnablingContext& c) { return c.On(TESS_GROUP_ON); }},
    {5008, 5010, [](const EnablingContext& c) { return c.On(TESS_GROUP_ON) && c.On(DISP_ENABLED, true); }},
    {TESS_UV_SMOOTHING, TESS_UV_SMOOTHING,
     [](const EnablingContext& c) {
         // Three conditions in a row: with the group and 5000 on but 5003 off, UV smoothing is
         // greyed out.
         return c.On(TESS_GROUP_ON) && c.On(TESS_ENABLED, true) && c.On(TESS_KEEP_BOUNDARIES, true);
     }},
    {TESS_ADAPTIVE, TESS_ADAPTIVE, [](const EnablingContext& c) { return c.On(TESS_GROUP_ON) && c.On(TESS_ENABLED, true); }},
    {TESS_MAX_LEVEL, TESS_MAX_LEVEL,
     [](const EnablingContext& c) { return c.On(TESS_GROUP_ON) && c.On(TESS_ENABLED, true) && c.On(TESS_ADAPTIVE); }},
    {MOTION_MODE, MOTION_MODE, [](const EnablingContext& c) { return c.On(MOTION_GROUP_ON); }},
    {MOTION_DEFORM_STEPS, MOTION_DEFORM_STEPS,
     [](const EnablingContext& c) { return c.On(MOTION_GROUP_ON) && c.Int(MOTION_MODE) == 3; }},
    {VELOCITY_X, 6004, [](const EnablingContext& c) { return c.On(VELOCITY_ON); }},
    {VELOCITY_SCALE, VELOCITY_SCALE,
     [](const EnablingContext& c) {
         // The scale also applies to external volumes with VELOCITY_ON off, as GetDDescription
         // hides that switch for them. A node that is not a tag has no object to ask about and
         // depends on the switch alone.
         const HostTag* tag = dynamic_cast<const HostTag*>(c.node);
         return c.On(VELOCITY_ON) || (tag && IsExternalVolumeObject(tag->GetObject()));
     }},
    {VELOCITY_MODE, VELOCITY_MODE, [](const EnablingContext& c) { return c.On(VELOCITY_ON); }},
    {TRACE_SET_MODE, 8001, [](const EnablingContext& c) { return c.On(TRACE_SET_ON); }},
    {9001, CURVE_RESAMPLE, [](const EnablingContext& c) { return c.Int(CURVE_MODE) != 0; }},
    {9004, 9004, [](const EnablingContext& c) { return c.Int(CURVE_MODE) != 0 && c.On(CURVE_RESAMPLE); }},
    {CURVE_MESH_OPTION, CURVE_MESH_OPTION, [](const EnablingContext& c) { return IsMeshCurveMode(c.Int(CURVE_MODE)); }},
    {9006, 9006,
     [](const EnablingContext& c) { return IsMeshCurveMode(c.Int(CURVE_MODE)) && c.Int(CURVE_MESH_OPTION) != 0; }},
    {9007, 9007, [](const EnablingContext& c) { return c.Int(CURVE_MODE) != 0; }},
    {10001, 10001, [](const EnablingContext& c) { return c.Int(REST_MODE) == 2; }},
    {REST_CAPTURE, REST_INFO, [](const EnablingContext& c) { return c.Int(REST_MODE) == 1; }},
};

// --- the object kinds the description follows ---

// Down the deformation cache, else the generated cache, else the first child, to the last object.
HostObject* InnermostObject(HostObject* start)
{
    // Follows a single path and never looks at siblings. For a generator whose cache is a group,
    // it goes from the generator to the group and on to the group's first child. A null start
    // gives null; any other start ends at an object with no cache and no child.
    HostObject* object = start;
    while (object) {
        HostObject* next = object->GetDeformCache();
        if (!next)
            next = object->GetCache();
        if (!next)
            next = object->GetDown();
        if (!next)
            return object;
        object = next;
    }
    return nullptr;
}

// Whether the object's curves settings apply: it is a mesh source itself or through its caches.
bool HasMeshSource(HostObject* object)
{
    if (IsSplineSource(object))
        return true;
    // An ordinary object is judged by what its generated cache leads to; its own children are not
    // considered here.
    if (!IsExcludedSplineGenerator(object))
        return IsSplineSource(InnermostObject(object->GetCache()));
    // These two generators are judged by their cache, or by their first child while they have no
    // cache.
    if (object->IsInstanceOf(TYPE_GENERATOR_A) || object->IsInstanceOf(TYPE_GENERATOR_B)) {
        HostObject* cache = object->GetCache();
        return IsSplineSource(InnermostObject(cache ? cache : object->GetDown())) ||
               IsSplineSource(InnermostObject(cache));
    }
    return true;
}

void Show(ParameterDescription& description, Int32 id, bool visible)
{
    ShowDescriptionParam(&description, DescriptionId(id), visible);
}

// --- the stored form ---

bool Drop(ReferenceGeometry& geometry, const char* reason)
{
    geometry.Clear();
    LW_Log(LW_LOG_WARNING, "Object Tag: Stored reference geometry dropped (%s)", reason);
    return true;
}

// A count the arrays can hold: the host's polygon objects count in 32 bits.
bool ValidCount(Int64 count)
{
    // The upper limit, 2147483647, is what makes the later cast of the point count to Int32
    // lossless.
    return count >= 0 && count <= std::numeric_limits<Int32>::max();
}

} // namespace

void ReferenceGeometry::Clear()
{
    polygons.clear();
    points.clear();
    cornerNormals.clear();
}

// Each count goes ahead of its array, and the order is part of the format: the reader needs the
// point count to check the polygons' indices and the polygon count to check the number of normals.
// A cube stores 6 polygons, 8 points and 24 normals.
bool WriteReferenceGeometry(HostDataStream& stream, const ReferenceGeometry& geometry)
{
    if (!stream.WriteInt32(1) || !stream.WriteInt64(Int64(geometry.polygons.size())))
        return false;
    for (const CPolygon& p : geometry.polygons)
        if (!stream.WriteInt32(p.a) || !stream.WriteInt32(p.b) || !stream.WriteInt32(p.c) || !stream.WriteInt32(p.d))
            return false;
    if (!stream.WriteInt64(Int64(geometry.points.size())))
        return false;
    for (const Vector& v : geometry.points)
        if (!stream.WriteVector(v))
            return false;
    if (!stream.WriteInt64(Int64(geometry.cornerNormals.size())))
        return false;
    for (const Vector& n : geometry.cornerNormals)
        if (!stream.WriteVector(n))
            return false;
    return true;
}

// The counts come from the document: the arrays grow only as values arrive, and the first
// inconsistency drops what was read (the rest of the stream is then not needed).
bool ReadReferenceGeometry(HostDataStream& stream, ReferenceGeometry& geometry)
{
    // Cleared first, so no exit leaves old geometry behind. Each later failure clears again, so
    // the caller gets either a complete record or an empty one.
    geometry.Clear();
    Int32 version = 0;
    Int64 count = 0;
    if (!stream.ReadInt32(version) || !stream.ReadInt64(count))
        return false;
    if (!ValidCount(count))
        return Drop(geometry, "polygon count");
    // No space is reserved from the count: a huge count in a short stream ends at the first failed
    // read instead of in a huge allocation.
    for (Int64 i = 0; i < count; ++i) {
        CPolygon p;
        if (!stream.ReadInt32(p.a) || !stream.ReadInt32(p.b) || !stream.ReadInt32(p.c) || !stream.ReadInt32(p.d)) {
            geometry.Clear();
            return false;
        }
        geometry.polygons.push_back(p);
    }

    if (!stream.ReadInt64(count)) {
        geometry.Clear();
        return false;
    }
    if (!ValidCount(count))
        return Drop(geometry, "point count");
    const Int32 pointCount = Int32(count);
    auto inside = [pointCount](Int32 index) { return index >= 0 && index < pointCount; };
    // Checked as soon as the point count is known, before any point is read. With 8 points the
    // indices 0 to 7 pass and 8 drops the record; with 0 points any polygon drops it.
    for (const CPolygon& p : geometry.polygons)
        if (!inside(p.a) || !inside(p.b) || !inside(p.c) || !inside(p.d))
            return Drop(geometry, "point index");
    for (Int64 i = 0; i < count; ++i) {
        Vector v;
        if (!stream.ReadVector(v)) {
            geometry.Clear();
            return false;
        }
        geometry.points.push_back(v);
    }

    if (!stream.ReadInt64(count)) {
        geometry.Clear();
        return false;
    }
    // Triangles store four normals too, so 6 polygons need exactly 24 whatever their shape. The
    // product is formed in 64 bits, where a count limited to 32 bits can't overflow it.
    if (count != 4 * Int64(geometry.polygons.size()))
        return Drop(geometry, "normal count");
    for (Int64 i = 0; i < count; ++i) {
        Vector n;
        if (!stream.ReadVector(n)) {
            geometry.Clear();
            return false;
        }
        geometry.cornerNormals.push_back(n);
    }
    return true;
}

// The steps build on each other and run from oldest to newest: a level 0 tag passes through all
// three, a level 2 tag only through the last. They are not repeatable, since a second run at level
// 0 would shift the particle mode again.
void UpgradeObjectTagSettings(BaseContainer& data, Int32 level)
{
    if (level < 1) {
        data.SetBool(VISIBILITY_ON, true);
        data.SetBool(OBJECT_ID_ON, true);
        // Modes of level 0 tags were numbered one higher: a stored 3 becomes 2, a stored 1 becomes
        // 0, and 0 stays 0.
        const Int32 mode = data.GetInt32(PARTICLE_MODE, 0);
        if (mode > 0)
            data.SetInt32(PARTICLE_MODE, mode - 1);
    }
    if (level < 2) {
        // One filled channel among the three is enough to select velocity mode 0; with all three
        // empty the mode stays as it is.
        for (Int32 id = VELOCITY_X; id < VELOCITY_X + 3; ++id) {
            if (!data.GetString(id).IsEmpty()) {
                data.SetInt32(VELOCITY_MODE, 0);
                break;
            }
        }
    }
    // Older tags get this option on, whereas Init gives new tags false.
    if (level < 3)
        data.SetBool(PARTICLE_OPTION, true);
}

// Points into the tag itself, so it is valid only as long as the tag's data and its content
// changes with the next capture or clear. A tag without captured geometry still gives a non-null
// pointer, to an empty record.
const ReferenceGeometry* GetReferenceGeometry(const HostTag* tag)
{
    const auto* data = tag ? dynamic_cast<const ObjectTag*>(tag->GetNodeData()) : nullptr;
    return data ? &data->geometry : nullptr;
}

bool ObjectTag::Init(HostElement* node)
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data)
        return false;
    for (const VisibilityRow& row : kVisibilityRows)
        data->SetBool(row.id, row.byDefault);
    for (const BoolDefault& d : kBoolDefaults)
        data->SetBool(d.id, d.value);
    for (const IntDefault& d : kIntDefaults)
        data->SetInt32(d.id, d.value);
    for (const FloatDefault& d : kFloatDefaults)
        data->SetFloat(d.id, d.value);
    // The color and the curve are set apart from the tables because neither is a bool, an integer
    // or a float.
    data->Set(MATTE_BACKGROUND_COLOR, HostVariant(Vector(0, 0, 0)));
    data->Set(CURVE_PROFILE, HostVariant(std::shared_ptr<const CustomDataValue>(DefaultCurveProfile())));
    return true;
}

bool ObjectTag::Read(HostElement* node, HostDataStream& stream, Int32 level)
{
    // Level 3 is the dividing line: from there on the stream holds geometry and the settings need
    // no upgrade. Below it nothing is read from the stream, as a read would expect data that was
    // not written.
    if (level >= 3)
        return ReadReferenceGeometry(stream, geometry);
    if (BaseContainer* data = node ? node->GetDataInstance() : nullptr)
        UpgradeObjectTagSettings(*data, level);
    return true;
}

bool ObjectTag::Write(const HostElement*, HostDataStream& stream) const
{
    return WriteReferenceGeometry(stream, geometry);
}

bool ObjectTag::CopyTo(ElementData& dest, const HostElement*, HostElement*) const
{
    // A destination of another type has no geometry to fill, so the copy is refused.
    auto* copy = dynamic_cast<ObjectTag*>(&dest);
    if (!copy)
        return false;
    // Copies the arrays themselves, so a later capture or clear on one tag leaves the other alone.
    copy->geometry = geometry;
    return true;
}

bool ObjectTag::Message(HostElement* node, Int32 type, void* data)
{
    if (type != MSG_DESCRIPTION_COMMAND || !data || !node)
        return true;
    const DescriptionId& button = static_cast<const DescriptionCommand*>(data)->id;
    // An empty id becomes 0, which matches neither button.
    const Int32 id = button.GetDepth() > 0 ? button[0].id : 0;
    const HostTag* tag = node->ToTag();
    // Without an object the button does nothing and the earlier capture survives. With an object
    // that yields no mesh, Capture still empties the record, and the tag is marked dirty for that
    // as well.
    if (id == REST_CAPTURE && tag && tag->GetObject()) {
        Capture(tag);
        node->SetDirty(DIRTYFLAGS_DATA); // the translators compare the tag's data to see a new capture
    } else if (id == REST_CLEAR) {
        geometry.Clear();
        node->SetDirty(DIRTYFLAGS_DATA);
    }
    return true;
}

bool ObjectTag::GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!node || !host || !host->LoadDescription(node->GetType(), description))
        return false;
    const HostTag* tag = node->ToTag();
    HostObject* object = tag ? tag->GetObject() : nullptr;
    // A tag on no object shows all the velocity rows, 6001 to 6006, and none of the groups tied to
    // an object kind.
    if (!object) {
        for (Int32 group : {GROUP_PARTICLES, GROUP_FLUID, GROUP_CURVES})
            Show(description, group, false);
        for (Int32 id = VELOCITY_ON; id <= VELOCITY_MODE; ++id)
            Show(description, id, true);
    } else {
        const bool particle = IsParticleObject(object);
        const bool outsideVolume = IsExternalVolumeObject(object);
        const bool volume = IsVolumeObject(object);
        // An ordinary mesh shows 6001 to 6006 in full. A particle object loses the three channels.
        // A volume of type TYPE_VOLUME_OBJECT that is not external shows none of them, and an
        // external volume keeps only the scale.
        const bool pluginVolume = volume && (outsideVolume || object->IsInstanceOf(TYPE_VOLUME_OBJECT));
        const bool meshSource = HasMeshSource(object);
        Show(description, GROUP_PARTICLES, particle);
        Show(description, GROUP_FLUID, IsTurbulenceFDContainer(object));
        Show(description, GROUP_CURVES, meshSource);
        Show(description, VELOCITY_ON, !pluginVolume);
        for (Int32 id = VELOCITY_X; id < VELOCITY_X + 3; ++id)
            Show(description, id, !pluginVolume && !particle);
        Show(description, VELOCITY_SCALE, !pluginVolume || outsideVolume);
        Show(description, VELOCITY_MODE, !volume);
        if (particle || outsideVolume || meshSource)
            SetDescriptionEntryFlag(&description, DescriptionId(GROUP_VELOCITY), false);
    }
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool ObjectTag::GetDParameter(const HostElement*, const DescriptionId& id, HostVariant& value, Int32&)
{
    // Only the info row is computed here; false leaves the other ids to the host's normal
    // handling.
    if (id.GetDepth() == 0 || id[0].id != REST_INFO)
        return false;
    const size_t polygons = geometry.polygons.size();
    const size_t points = geometry.points.size();
    // A captured cube reads "Polygons:6 Vertices:8". The text is built from the arrays on each
    // request, so it follows captures and clears without being stored.
    value = HostVariant(polygons > 0 && points > 0
                            ? StdToHostString(FormatStdString("Polygons:%d Vertices:%d", int(polygons), int(points)))
                            : HostString());
    return true;
}

bool ObjectTag::GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant&, Int32,
                             const BaseContainer*)
{
    const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    if (!data || id.GetDepth() == 0)
        return true;
    const Int32 which = id[0].id;
    const EnablingContext context{*data, node};
    // Ids without a rule, such as the group switches, fall through and stay editable; otherwise a
    // group that is off could not be turned on again.
    for (const EnablingRule& rule : kEnablingRules)
        if (which >= rule.first && which <= rule.last)
            return rule.editable(context);
    return true;
}

void ObjectTag::Capture(const HostTag* tag)
{
    // Cleared before anything can fail, so each early return below leaves an empty record, not the
    // geometry of the previous capture.
    geometry.Clear();
    HostObject* object = tag ? tag->GetObject() : nullptr;
    HostPolygonObject* mesh = object ? GetPolygonCache(object, object->GetDocument(), false) : nullptr;
    if (!mesh)
        return;
    const Int32 polygonCount = mesh->GetPolygonCount();
    const Int32 pointCount = mesh->GetPointCount();
    const CPolygon* polygons = mesh->GetPolygonR();
    const Vector* points = mesh->GetPointR();
    if (polygonCount <= 0 || pointCount <= 0 || !polygons || !points)
        return;
    // Normals are computed from the indices: a polygon pointing outside the points is no mesh.
    auto inside = [pointCount](Int32 index) { return index >= 0 && index < pointCount; };
    // All polygons are checked before anything is copied, so one bad index leaves the record
    // empty, not half filled.
    for (Int32 k = 0; k < polygonCount; ++k) {
        const CPolygon& p = polygons[k];
        if (!inside(p.a) || !inside(p.b) || !inside(p.c) || !inside(p.d))
            return;
    }

    geometry.polygons.assign(polygons, polygons + polygonCount);
    geometry.points.assign(points, points + pointCount);
    // Filled with zeros up front because a triangle gets only three normals below and its fourth
    // has to stay zero. The cast comes before the product: 600 million polygons times 4 would
    // overflow 32 bits.
    geometry.cornerNormals.assign(size_t(polygonCount) * 4, Vector(0, 0, 0));
    MeshNormalSource normals;
    normals.Init(mesh);
    for (Int32 k = 0; k < polygonCount; ++k) {
        const CPolygon& p = polygons[k];
        // Polygon k owns the four entries from 4k on, so polygon 2 fills 8 to 11. Equal c and d
        // mark a triangle, for which three corners are asked.
        normals.GetPolygonNormals(&geometry.cornerNormals[size_t(k) * 4], p, points, k, p.c == p.d ? 3 : 4);
    }
}

bool RegisterObjectTag()
{
    const std::string name = HostToStdString(GetResourceText(4));
    // The spec keeps a pointer into name, which therefore has to stay alive until
    // RegisterPluginSpec has returned.
    PluginSpec spec{PluginKind::Tag, ID_OBJECT_TAG, name.c_str(), &AllocatePluginData<ObjectTag>, 133};
    spec.description = "Tlwobject";
    // The level given to newly saved tags. It has to stay at 3 or above, or Read would take a new
    // tag for an old one and skip its geometry.
    spec.diskLevel = OBJECT_TAG_DISK_LEVEL;
    return RegisterPluginSpec(spec);
}
