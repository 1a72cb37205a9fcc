/*
 * Turns particle emitters, clone data, render instances and object tag clouds into core point
 * clouds. The collectors at the top list the geometries to be instanced as named records, and the
 * item keeps one layer per record, or a single layer for a plain shape. PrepareFrame decides
 * whether a layer's sample table is stale, the captures fill one row per particle and motion
 * sample, and the layer's Update writes channel values and points. PrepareFrame has to come before
 * the captures, because they look up the particles it collected. With velocity blur, Update
 * collects and captures by itself. POINTCLOUD_SETUP and POINTCLOUD_EXTRACT carry pending work
 * between the stages.
 */
#include "ScenePointCloud.h"

#include "ObjectTracker.h"
#include "ParticleLibrary.h"
#include "SceneAssert.h"
#include "SceneCamera.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMaterialBinding.h"
#include "SceneProxy.h"
#include "Tags/ObjectTagReaders.h"
#include "base/Digests.h"
#include "base/DisplayTexts.h"
#include "base/HostParams.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>
#include <lw/lwpointcloud.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <emmintrin.h>

namespace {

// Ids in the object tag's container. The mode stored under kPointMode is not the layer's
// pointMode: SetUp swaps 1 and 2 on the way in, so a number must not be carried from one to the
// other unchanged.
constexpr Int32 kPointMode = 3000, kPointScale = 3001, kObjectList = 3002, kDistribution = 3003, kSeed = 3004,
                kKeepVisible = 3005;
constexpr Int32 kTypeKinetraData = 1018545;
constexpr Int32 TYPE_PROXY_OBJECT = 1038649; // "Olwproxy"

// Indexed by the CH_ enumerators below and running parallel to kChannelTypes. An entry put in the
// middle shifts all three, and also the bare index lists that SetUp passes to UseChannels.
const char* const kChannelNames[PointCloudGeometry::kChannelCount] = {
    "LWPID",        "LWPAge",        "LWPLife",          "LWPAgeNormalized", "LWPVelocity",   "LWPMass",
    "LWPSpinAxis",  "LWPSpinSpeed",  "LWPSize",          "LWPScale",         "LWPAlignmentX", "LWPAlignmentY",
    "LWPAlignmentZ", "LWPRandomSeed", "LWPColor",        "LWPGroupID",       "LWPDensity",    "LWPRotation",
    "LWPDistanceTravelled", "LWPSpin", "LWPTemperature", "LWPFuel",          "LWPFire",       "LWPSmoke",
    "LWPExpansion", "LWPUVW",        "LWPTransparency",  "LWObjectColor"};
// Type codes by the same index: 5 for the channels written as integers, 1 for single floats, 3 for
// vectors, and 6 for the two colours, which are written as three floats like a vector.
const uint32_t kChannelTypes[PointCloudGeometry::kChannelCount] = {5, 1, 1, 1, 3, 1, 3, 1, 1, 3, 3, 3, 3, 5,
                                                                   6, 5, 1, 3, 1, 3, 1, 1, 1, 1, 1, 3, 1, 6};
// Positions in the channels array as well as in the two tables above. SetUp uses them as plain
// numbers: its list {0, 14, 27} means CH_ID, CH_COLOR and CH_OBJECT_COLOR.
enum : int {
    CH_ID,
    CH_AGE,
    CH_LIFE,
    CH_AGE_NORMALIZED,
    CH_VELOCITY,
    CH_MASS,
    CH_SPIN_AXIS,
    CH_SPIN_SPEED,
    CH_SIZE,
    CH_SCALE,
    CH_ALIGNMENT_X,
    CH_ALIGNMENT_Y,
    CH_ALIGNMENT_Z,
    CH_RANDOM_SEED,
    CH_COLOR,
    CH_GROUP_ID,
    CH_DENSITY,
    CH_ROTATION,
    CH_DISTANCE,
    CH_SPIN,
    CH_TEMPERATURE,
    CH_FUEL,
    CH_FIRE,
    CH_SMOKE,
    CH_EXPANSION,
    CH_UVW,
    CH_TRANSPARENCY,
    CH_OBJECT_COLOR,
};

// Null both for a missing object and for an object without the tag, so callers have a single
// pointer to test.
const BaseContainer* ObjectTagData(const HostObject* object)
{
    HostTag* tag = object ? object->GetTag(ID_OBJECT_TAG) : nullptr;
    return tag ? tag->GetDataInstance() : nullptr;
}

double Len(const Vector& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
Vector Scaled(const Vector& v, double s) { return Vector(v.x * s, v.y * s, v.z * s); }
Vector Sub(const Vector& a, const Vector& b) { return Vector(a.x - b.x, a.y - b.y, a.z - b.z); }
Vector Cross(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
// A zero vector stays zero instead of being divided by its length. A collapsed clone quad thus
// gives zero axes, which ValidRows turns down later.
Vector Unit(const Vector& v)
{
    const double l = Len(v);
    return l > 0 ? Scaled(v, 1.0 / l) : Vector(0, 0, 0);
}

// True for a time that differs from the stored numerator and denominator in either direction, so
// stepping back counts too. The fractions are compared by cross products: stored 1/25 against 2/50
// gives 50 and 50, the same time, while 1/25 against 2/25 gives 25 and 50, a change.
bool NewerTime(const double stored[2], const HostTime& t)
{
    if (double(t.num) == stored[0] && double(t.den) == stored[1])
        return false;
    return std::floor(double(t.den) * stored[0]) != std::floor(double(t.num) * stored[1]);
}

// Looked up at each call and not kept. Null without a host, so each caller here tests the result
// before using it; the other library getters below work the same way.
const HostCloneLibrary* CloneLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostCloneLibrary*>(
                      host->LookupLibrary(LIBRARY_CLONE_DATA, Int32(sizeof(HostCloneLibrary))))
                : nullptr;
}

// The tag hands its data out by filling the pointer sent with the message. No tag and a message
// that is not answered both come back as null.
const HostCloneData* CloneDataOf(HostObject* object)
{
    HostTag* tag = object ? object->GetTag(TAG_CLONE_DATA) : nullptr;
    const HostCloneData* data = nullptr;
    if (!tag || !tag->Message(MSG_GET_CLONE_DATA, &data))
        return nullptr;
    return data;
}

const HostInstanceLibrary* InstanceLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostInstanceLibrary*>(
                      host->LookupLibrary(LIBRARY_INSTANCES, Int32(sizeof(HostInstanceLibrary))))
                : nullptr;
}

const HostParticleLibrary* ParticleLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostParticleLibrary*>(
                      host->LookupLibrary(LIBRARY_PARTICLES, Int32(sizeof(HostParticleLibrary))))
                : nullptr;
}

// The count is cleared first, so without the library the caller gets null together with a count of
// 0 and its loop does not run.
const HostParticle* EmitterParticles(const HostObject* emitter, Int32& count)
{
    count = 0;
    const HostParticleLibrary* lib = ParticleLibrary();
    return lib ? lib->GetParticles(emitter, &count) : nullptr;
}

// The axes and life spans of the same particles. Callers index this array and the records of
// EmitterParticles with one and the same key.
const HostParticleState* EmitterParticleArray(const HostObject* emitter, const HostDocument* doc)
{
    const HostParticleLibrary* lib = ParticleLibrary();
    return lib ? lib->GetParticleArray(emitter, doc) : nullptr;
}

const HostSWParticleLibrary* SWParticleLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostSWParticleLibrary*>(
                      host->LookupLibrary(LIBRARY_SW_PARTICLES, Int32(sizeof(HostSWParticleLibrary))))
                : nullptr;
}

// Container types that UseSWChannels accepts for extra data channels besides the DTYPE ones: the
// first is written as an integer 0 or 1, the second as a vector.
constexpr Int32 kDataBool = 400006001, kDataVector = 400006005;
// Read from the particle geometry's own container in CollectParticles: the link to the group, and
// the switch that adds the groups below it.
constexpr Int32 kSWGroupLink = 1001, kSWSubgroups = 1002;
constexpr Int32 kExternalGroup = 1029007, kExternalGroupId = 34020;
constexpr Int32 kExternalParticleMaterial = 1027417;

// A zero denominator counts as 0 seconds instead of giving an infinite or undefined value.
double Seconds(const HostTime& t)
{
    return t.den ? double(t.num) / double(t.den) : 0.0;
}

bool FiniteVector(const Vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Silent when nothing was refused. The layer is shown counted from 1, so index 0 of 3 layers reads
// as 1 / 3.
void LogInvalid(const TrackedObject& tracked, int32_t layerIndex, int32_t layerCount, int32_t invalid)
{
    if (invalid > 0)
        LW_Log(LW_LOG_DEBUGVERBOSE, "PointCloud:\t'%s' Layer: %d / %d: Detected %d particles with invalid attributes",
               tracked.uniqueName.c_str(), layerIndex + 1, layerCount, invalid);
}

HostObject* LastSampleObject(const TrackedObject& tracked)
{
    return tracked.Leaf();
}

// The default matrix is the identity, so setting the diagonal is enough. PrepareFrame gives this
// to the cloud as its transform, which is why the particle transforms themselves are stored
// without the scene scale.
LWMatrix4x4 SceneScaleMatrix(const FrameInfo& frame)
{
    LWMatrix4x4 m;
    const float s = float(frame.sceneScale.scale);
    m.m[0][0] = m.m[1][1] = m.m[2][2] = s;
    return m;
}

// The ids of a SW group's particles, then with subgroups those of its child groups in host order.
template <class Fn>
void WalkSWGroup(const HostSWParticleLibrary& lib, HostElement* master, HostObject* group, bool subgroups, int depth,
                 const Fn& visit)
{
    // The count comes from the group alone, and an index that yields no particle is passed over.
    // The visitor sees ids and not pointers, because capture and writing look the particles up
    // again by id.
    const Int32 n = lib.GetParticleCount(master, group);
    for (Int32 i = 0; i < n; ++i)
        if (const HostSWParticle* p = lib.GetParticle(master, group, i))
            visit(p->id);
    // The depth limit ends the descent into very deep trees: a group at depth 65 still hands out
    // its own particles but none of its children's.
    if (!subgroups || depth > 64)
        return;
    for (HostObject* child = group->GetDown(); child; child = child->GetNext())
        if (child->IsInstanceOf(TYPE_SW_PARTICLE_GROUP))
            WalkSWGroup(lib, master, child, true, depth + 1, visit);
}

} // namespace

// The map is ordered by name, and the position of an emitter in it becomes the emitter index
// inside the particle keys. Collecting, capturing and writing each build the map anew and count
// through it, so they agree on the keys as long as the names and the set of emitters stay the
// same. Of two emitters with one name the later one replaces the earlier.
std::map<std::string, HostObject*> ExternalEmitterMap(SceneUpdateContext& ctx)
{
    std::map<std::string, HostObject*> out;
    if (!ctx.frame)
        return out;
    FrameInfo& frame = *ctx.frame;
    for (size_t kind : {size_t(ITEM_POINT_CLOUD), size_t(7)}) {
        if (kind >= frame.objectSets.size())
            continue;
        for (auto& [name, tracked] : frame.objectSets[kind])
            if (tracked)
                if (HostObject* emitter = ResolveExternalEmitter(tracked->Leaf(), frame.document))
                    out[tracked->GetName()] = emitter;
    }
    return out;
}

// Gives null, with videoPost null as well, unless the frame has what the material evaluation is
// handed later (reserved1) and the particle render video post exists and is enabled. Callers then
// fall back to each particle's own size and colour.
const void* FindExternalParticleMaterial(HostObject* object, const FrameInfo& frame, const void*& videoPost)
{
    videoPost = nullptr;
    if (!object || !frame.reserved1)
        return nullptr;
    BaseVideoPost* vp = FindVideoPost(frame.renderData, ID_PARTICLE_RENDER_VIDEOPOST);
    if (!vp || !IsNodeEnabled(vp))
        return nullptr;
    // Tags are tried in the object's order, and the first texture tag that links to a material of
    // the wanted type decides.
    for (HostTag* tag = object->GetFirstTag(); tag; tag = tag->GetNext()) {
        if (!tag->IsInstanceOf(Ttexture))
            continue;
        HostElement* material = tag->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, frame.document);
        if (material && material->IsInstanceOf(kExternalParticleMaterial)) {
            videoPost = vp;
            return material;
        }
    }
    return nullptr;
}

// --- instance sources ---

void InstanceSource::Reset()
{
    // Leaves a record that Resolve turns away at once: the empty name and the source index of -1
    // each suffice for that.
    name.clear();
    transformIndex = -1;
    sourceIndex = -1;
    sourceCount = 0;
    offset = Matrix();
    ownMatrix = true;
}

// Copies the record and tells whether any field changed. SetUpLayers uses the answer to have a
// layer's transforms captured again.
bool InstanceSource::Assign(const InstanceSource& o)
{
    // Compared before the copy below, since afterwards both sides would be equal.
    const bool differs = name != o.name || transformIndex != o.transformIndex || sourceIndex != o.sourceIndex ||
                         sourceCount != o.sourceCount || !(offset == o.offset) || ownMatrix != o.ownMatrix;
    *this = o;
    return differs;
}

// Orders by name, then by the three numbers, then records without an own matrix first. The offset
// takes no part, so two records that differ in nothing else compare as equal. sourceCount does
// take part, which is why FinishCollection sets it before inserting.
bool InstanceSource::operator<(const InstanceSource& o) const
{
    if (int c = name.compare(o.name))
        return c < 0;
    if (transformIndex != o.transformIndex)
        return transformIndex < o.transformIndex;
    if (sourceIndex != o.sourceIndex)
        return sourceIndex < o.sourceIndex;
    if (sourceCount != o.sourceCount)
        return sourceCount < o.sourceCount;
    return !ownMatrix && o.ownMatrix;
}

// Finds the named item, its first geometry and its tracked object, and works out the rotation and
// scale that lie between the instanced source object and the geometry's leaf. Where it returns
// early, offsetOut keeps the value the caller gave it; SetUp passes an identity matrix.
void InstanceSource::Resolve(Matrix& offsetOut, SceneGeometry*& mesh, SceneGeometry*& proxy, TrackedObject*& tracked,
                             SceneUpdateContext& ctx) const
{
    mesh = proxy = nullptr;
    tracked = nullptr;
    if (name.empty() || sourceIndex < 0 || !ctx.items || !ctx.frame)
        return;
    FrameInfo& frame = *ctx.frame;
    // Both lookups take a kind beyond the sets as not found, so a frame without that kind of item
    // gives nothing instead of reading past the end.
    const auto lookup = [&](size_t kind) -> SceneItem* {
        if (kind >= ctx.items->size())
            return nullptr;
        auto it = (*ctx.items)[kind].find(name);
        return it == (*ctx.items)[kind].end() ? nullptr : it->second;
    };
    const auto trackedOf = [&](size_t kind) -> TrackedObject* {
        return kind < frame.objectSets.size() ? FindTrackedObjectByName(frame.objectSets[kind], name) : nullptr;
    };
    // The mesh kind is tried first, and a proxy of the same name is looked at only when no mesh
    // item has it. At most one of the two outputs is therefore filled.
    if (SceneItem* item = lookup(ITEM_MESH_INSTANCE)) {
        mesh = item->GetGeometryCount() ? item->GetGeometry(0) : nullptr;
        tracked = trackedOf(ITEM_MESH_INSTANCE);
    } else if (SceneItem* item2 = lookup(ITEM_PROXY_INSTANCE)) {
        proxy = item2->GetGeometryCount() ? item2->GetGeometry(0) : nullptr;
        tracked = trackedOf(ITEM_PROXY_INSTANCE);
    } else {
        return;
    }
    // Objects flagged as mere sources are accepted next to those with a valid transform, as they
    // serve instancing without being placed themselves.
    if (!tracked || !(tracked->flags & (TRACKED_VALID_TRANSFORM | TRACKED_SOURCE_ONLY))) {
        mesh = nullptr;
        tracked = nullptr;
        return;
    }
    const auto& chain = tracked->objectPath;
    // Without a usable place in the path, the leaf's global matrix stands in. Its position is
    // dropped, because the particle's matrix supplies the position.
    if (transformIndex < 0 || size_t(transformIndex) >= chain.size()) {
        Matrix g = chain.empty() || !chain.back().object ? Matrix() : chain.back().object->GetMg();
        g.off = Vector(0, 0, 0);
        offsetOut = g;
        return;
    }
    // Multiplies down the path from the source object to the leaf. For a path of four objects and
    // transformIndex 2, the result is the matrix of object 2 without its position, times the local
    // matrix of object 3.
    Matrix running;
    for (size_t j = size_t(transformIndex); j < chain.size(); ++j) {
        HostObject* object = chain[j].object;
        const Matrix local = object ? object->GetMl() : Matrix();
        if (j == size_t(transformIndex)) {
            // A record with its own matrix uses that in place of the source object's local one.
            // The position is cleared for this first matrix alone; the objects below keep theirs,
            // so parts stay arranged around the source.
            running = ownMatrix ? offset : local;
            running.off = Vector(0, 0, 0);
        } else {
            running = MultiplyMatrix(running, local);
        }
    }
    offsetOut = running;
}

// Finds each renderable cache of the source among the frame's tracked objects and records where
// the source stands in that object's path. True when at least one record was added. Callers raise
// their counter only then, so source numbers run without gaps.
bool AppendInstanceSources(std::vector<InstanceSource>& records, HostObject* source, int32_t sourceIndex,
                           bool ownMatrix, const Matrix& offset, SceneUpdateContext& ctx)
{
    if (!source || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    HostObjectSet collected;
    CollectCacheObjects(collected, source, false, true);
    bool appended = false;
    // A cache that is neither a renderable polygon object nor a proxy gives no record, since no
    // item would exist that Resolve could find for it.
    for (HostObject* c : collected) {
        size_t kind;
        if (IsRenderablePolygonCache(c))
            kind = ITEM_MESH_INSTANCE;
        else if (c->IsInstanceOf(TYPE_PROXY_OBJECT))
            kind = ITEM_PROXY_INSTANCE;
        else
            continue;
        if (kind >= frame.objectSets.size())
            continue;
        for (auto& [name, tracked] : frame.objectSets[kind]) {
            // Tracked objects are matched by the pointer of their leaf, which has to be the very
            // cache object collected above.
            if (!tracked || LastSampleObject(*tracked) != c)
                continue;
            const auto& chain = tracked->objectPath;
            // Searched from the leaf upwards, so if the source stands in the path more than once,
            // the place nearest to the leaf is taken. After the first tracked object with this
            // leaf the search ends, whether or not the source was in its path.
            for (size_t j = chain.size(); j-- > 0;) {
                if (chain[j].object != source)
                    continue;
                InstanceSource r;
                r.name = name;
                r.transformIndex = int32_t(j);
                r.sourceIndex = sourceIndex;
                r.offset = offset;
                r.ownMatrix = ownMatrix;
                records.push_back(r);
                appended = true;
                break;
            }
            break;
        }
    }
    return appended;
}

namespace {

// The number of sources is known only after the last one was tried, so the records wait in a
// vector and get it here. It has to be written before the insertion, as it is part of the set's
// order.
void FinishCollection(InstanceSourceSet& set, std::vector<InstanceSource>& records, int32_t count, int32_t& out)
{
    for (InstanceSource& r : records) {
        r.sourceCount = count;
        set.insert(r);
    }
    out = count;
}

} // namespace

// Numbers the list's objects in list order and leaves out those that give no record. With three
// entries, of which the second has no renderable cache, the others become sources 0 and 1 and the
// count is 2.
void CollectTagInstanceSources(InstanceSourceSet& set, const BaseContainer* tagData, int32_t& sourceCount,
                               SceneUpdateContext& ctx)
{
    const auto* list =
        tagData ? static_cast<const ObjectListData*>(tagData->GetCustomData(kObjectList, CUSTOMDATATYPE_OBJECTLIST))
                : nullptr;
    SCENE_ASSERT(list != nullptr);
    std::vector<InstanceSource> records;
    int32_t count = 0;
    for (Int32 i = 0; list && i < list->GetObjectCount(); ++i) {
        HostElement* element = list->GetObject(i, ctx.frame->document);
        // List entries that are not scene objects, or that no longer resolve in this document, are
        // passed over without using up a number.
        HostObject* object = element && element->IsInstanceOf(Obase) ? element->ToObject() : nullptr;
        if (object && AppendInstanceSources(records, object, count, false, Matrix(), ctx))
            ++count;
    }
    FinishCollection(set, records, count, sourceCount);
}

// Takes the sources from the tracker's entry for this object. Without an entry, with a mode of 5
// or more, or with an empty source list, the count is 0 and the set stays as it was.
void CollectTrackerInstanceSources(InstanceSourceSet& set, TrackedObject& tracked, int32_t& sourceCount,
                                   SceneUpdateContext& ctx)
{
    sourceCount = 0;
    InstanceSourceEntry* entry = ctx.tracker ? ctx.tracker->FindEntry(tracked) : nullptr;
    if (!entry || entry->data.mode >= 5 || entry->sources.empty())
        return;
    std::vector<InstanceSource> records;
    int32_t count = 0;
    const auto& matrices = entry->data.matrices;
    for (size_t i = 0; i < entry->sources.size(); ++i) {
        HostObject* object = entry->sources[i];
        if (!object)
            continue;
        // A matrix list shorter than the objects leaves the rest at the identity.
        const bool own = !matrices.empty() && i < matrices.size();
        // The flag and the matrix travel together: a source with a matrix of its own will have
        // Resolve start from that, any other starts from the source object's local matrix.
        if (AppendInstanceSources(records, object, count, own, own ? matrices[i] : Matrix(), ctx))
            ++count;
    }
    FinishCollection(set, records, count, sourceCount);
}

namespace {

// The renderable polygon caches and proxies below an object, in walk order.
void WalkSources(HostObject* object, std::vector<HostObject*>& out, std::set<HostObject*>& seen, int depth)
{
    // Walks the object and everything below it. The set of seen objects keeps one reached over two
    // paths from being listed twice, and the depth limit ends very deep trees.
    if (!object || depth > 64)
        return;
    // A proxy stands for its whole content, so neither its caches nor its children are visited.
    if (object->IsInstanceOf(TYPE_PROXY_OBJECT)) {
        if (seen.insert(object).second)
            out.push_back(object);
        return;
    }
    HostObjectSet caches;
    CollectCacheObjects(caches, object, false, true);
    for (HostObject* c : caches)
        if (IsRenderablePolygonCache(c) && seen.insert(c).second)
            out.push_back(c);
    // The caches of the object come before its children, which fixes the order in which the
    // sources are numbered.
    for (HostObject* child = object->GetDown(); child; child = child->GetNext())
        WalkSources(child, out, seen, depth + 1);
}

HostObject* ReferenceObject(HostObject* instance, const HostDocument* doc)
{
    return GetInstanceLink(instance, doc);
}

} // namespace

// Every renderable object below the reference becomes a source of its own, so a reference with
// three meshes gives three layers. Each of those layers later writes all the instances, which puts
// the whole reference together again at each place.
void CollectRenderInstanceSources(InstanceSourceSet& set, TrackedObject& tracked, int32_t& sourceCount,
                                  SceneUpdateContext& ctx)
{
    sourceCount = 0;
    HostObject* reference = ReferenceObject(tracked.Leaf(), ctx.frame->document);
    if (!reference)
        return;
    std::vector<HostObject*> walked;
    std::set<HostObject*> seen;
    WalkSources(reference, walked, seen, 0);
    // Emptied only once a reference was found. Without one the function has already returned, with
    // a count of 0 and the set as it was.
    set.clear();
    std::vector<InstanceSource> records;
    int32_t count = 0;
    for (HostObject* object : walked)
        if (AppendInstanceSources(records, object, count, false, Matrix(), ctx))
            ++count;
    FinishCollection(set, records, count, sourceCount);
}

// For clouds whose object tag instances a list (mode 4): puts the list's meshes and proxies into
// the two maps, with a mark that tells whether the originals stay visible. Other modes and a tag
// without a list add nothing.
void CollectPointCloudInstanceObjects(TrackedObject& cloud, PointCloudSourceMap& meshes, PointCloudSourceMap& proxies,
                                      SceneUpdateContext& ctx)
{
    const BaseContainer* data = ObjectTagData(cloud.Leaf());
    if (!data || data->GetInt32(kPointMode, 0) != 4)
        return;
    if (!data->GetCustomData(kObjectList, CUSTOMDATATYPE_OBJECTLIST))
        return;
    HostObjectSet meshSet, proxySet;
    CollectObjectListMembers(data, kObjectList, ctx.frame ? ctx.frame->document : nullptr, meshSet, proxySet);
    const bool keep = data->GetBool(kKeepVisible, false);
    // An object listed by several clouds keeps a mark of true once one of them asked for it: false
    // and then true gives true, and so does true and then false.
    const auto merge = [keep](PointCloudSourceMap& map, const HostObjectSet& set) {
        for (HostObject* o : set) {
            auto [it, inserted] = map.emplace(o, keep);
            if (!inserted)
                it->second = it->second || keep;
        }
    };
    merge(meshes, meshSet);
    merge(proxies, proxySet);
}

// Sources that come from the tracker go in with the mark true. emplace leaves a mark that is
// already there as it is.
void CollectPointCloudInstanceSources(TrackedObject& cloud, PointCloudSourceMap& meshes, PointCloudSourceMap& proxies,
                                      SceneUpdateContext& ctx)
{
    InstanceSourceEntry* entry = ctx.tracker ? ctx.tracker->FindEntry(cloud) : nullptr;
    if (!entry || entry->data.mode >= 5 || entry->sources.empty())
        return;
    for (HostObject* object : entry->sources) {
        if (!object)
            continue;
        HostObjectSet caches;
        CollectCacheObjects(caches, object, false, true);
        for (HostObject* c : caches) {
            // The two tests are independent, yet an object has to pass one of them to be noted at
            // all; other caches are not instanced and stay out of both maps.
            if (IsRenderablePolygonCache(c))
                meshes.emplace(c, true);
            if (c->IsInstanceOf(TYPE_PROXY_OBJECT))
                proxies.emplace(c, true);
        }
    }
}

// Lists what the reference of a render instance contains. The mark is assigned and not merged, so
// false replaces whatever the maps held for these objects before.
void ScanPointCloudSource(TrackedObject& cloud, PointCloudSourceMap& meshes, PointCloudSourceMap& proxies,
                          SceneUpdateContext& ctx)
{
    HostObject* reference = ReferenceObject(cloud.Leaf(), ctx.frame ? ctx.frame->document : nullptr);
    if (!reference)
        return;
    std::vector<HostObject*> walked;
    std::set<HostObject*> seen;
    WalkSources(reference, walked, seen, 0);
    for (HostObject* o : walked)
        (o->IsInstanceOf(TYPE_PROXY_OBJECT) ? proxies : meshes)[o] = false;
}

// Tells the tag's shape modes from instancing: 4 gives false because it draws other objects, and
// so do 0 and a missing tag.
bool ObjectTagUsesPointMode(const TrackedObject& tracked)
{
    const BaseContainer* data = ObjectTagData(tracked.Leaf());
    const Int32 mode = data ? data->GetInt32(kPointMode, 0) : 0;
    return mode == 1 || mode == 2 || mode == 3 || mode == 5;
}

// --- transforms and samples ---

namespace {

// A transform as four rows in registers: built, tested and stored once, never read back.
struct TransformRows {
    // The three axis rows, then the position. ValidRows expects 0 in the fourth lane of the axis
    // rows and 1 in that of the position.
    __m128 r[4];

    void Store(LWMatrix4x4& out) const
    {
        for (int i = 0; i < 4; ++i)
            _mm_storeu_ps(out.m[i], r[i]);
    }
};

// (float(v.x × k), float(v.y × k), float(v.z × k), w): the product in doubles, then rounded.
inline __m128 AxisRow(const Vector& v, double k, float w)
{
    // Loads x and y with one read, so the two have to lie next to each other in Vector as doubles.
    const __m128d xy = _mm_mul_pd(_mm_loadu_pd(&v.x), _mm_set1_pd(k));
    // The arguments run from the high lane to the low one: z lands in the low half and w in the
    // high half, which gives the order x, y, z, w after the join below.
    const __m128d zw = _mm_set_pd(double(w), v.z * k);
    return _mm_movelh_ps(_mm_cvtpd_ps(xy), _mm_cvtpd_ps(zw));
}

// Each axis is scaled by its own component of s. The position uses the factor 1, so a larger point
// scale grows the particle without moving it.
inline TransformRows AxisRows(const Matrix& p, const Vector& s)
{
    return {{AxisRow(p.v1, s.x, 0.0f), AxisRow(p.v2, s.y, 0.0f), AxisRow(p.v3, s.z, 0.0f), AxisRow(p.off, 1.0, 1.0f)}};
}

// Modes 1 to 5 (the caller keeps its transform for the others).
inline TransformRows BuildRows(int32_t pointMode, const Matrix& m, const Vector& s, const Matrix& instanceOffset,
                               const LWVector4 camera[3])
{
    // The flat shapes, disc (2) and plane (3), face the camera: the camera's axes replace the
    // particle's own, and only the lengths of those are kept. A particle axis of length 2 with a
    // scale of 0.5 gives the factor 1.
    if (pointMode == 2 || pointMode == 3) {
        const double f[3] = {Len(m.v1) * s.x, Len(m.v2) * s.y, Len(m.v3) * s.z};
        TransformRows t;
        for (int r = 0; r < 3; ++r)
            t.r[r] = _mm_mul_ps(_mm_loadu_ps(&camera[r].x), _mm_set1_ps(float(f[r])));
        t.r[3] = AxisRow(m.off, 1.0, 1.0f);
        return t;
    }
    // When instancing, the offset is applied inside the particle's matrix: the source's rotation
    // and scale come first, then the particle places the result.
    return AxisRows(pointMode == 4 ? MultiplyMatrix(m, instanceOffset) : m, s);
}

// Passes a transform whose values are all finite, whose last column is (0, 0, 0, 1) and whose axes
// all have a length. The captures store nothing else, so a rejected sample simply leaves its slot
// empty. Squares too small for a float count as zero, so an axis of length 1e-25 is refused as
// well.
inline bool ValidRows(const TransformRows& t)
{
    const __m128 zero = _mm_setzero_ps();
    // x − x is 0 for every finite x and NaN for the others.
    __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(t.r[0], t.r[0]), zero);
    for (int i = 1; i < 4; ++i)
        finite = _mm_and_ps(finite, _mm_cmpeq_ps(_mm_sub_ps(t.r[i], t.r[i]), zero));
    // Each bit stands for one lane that was finite in all four rows, so a single NaN or infinity
    // anywhere clears a bit and fails the test.
    if (_mm_movemask_ps(finite) != 0xF)
        return false;
    // The last column (0, 0, 0, 1): bit 3 of each row's comparison.
    const int column = _mm_movemask_ps(_mm_cmpeq_ps(t.r[0], zero)) & _mm_movemask_ps(_mm_cmpeq_ps(t.r[1], zero)) &
                       _mm_movemask_ps(_mm_cmpeq_ps(t.r[2], zero)) &
                       _mm_movemask_ps(_mm_cmpeq_ps(t.r[3], _mm_set1_ps(1.0f)));
    if (!(column & 8))
        return false;
    // A sum of squares is 0 exactly when every square is.
    for (int i = 0; i < 3; ++i)
        if (_mm_movemask_ps(_mm_cmpeq_ps(_mm_mul_ps(t.r[i], t.r[i]), zero)) == 0xF)
            return false;
    return true;
}

// Modes 1 to 5 built; the identity for the others.
inline TransformRows BuildModeRows(int32_t pointMode, const Matrix& m, const Vector& s, const Matrix& instanceOffset,
                                   const LWVector4 camera[3])
{
    // The modes outside 1 to 5 get the identity so that the result is defined;
    // BuildParticleTransform, by contrast, leaves its output untouched for them.
    if (pointMode >= 1 && pointMode <= 5)
        return BuildRows(pointMode, m, s, instanceOffset, camera);
    const LWMatrix4x4 identity;
    return {{_mm_loadu_ps(identity.m[0]), _mm_loadu_ps(identity.m[1]), _mm_loadu_ps(identity.m[2]),
             _mm_loadu_ps(identity.m[3])}};
}

// (x, y, z, mean axis length): the three axis rows side by side, their x, y and z each in one
// register, the three lengths from one square root.
inline LWVector4 RowsToSphere(const TransformRows& t)
{
    // After the transposition x holds the x values of all three axes, y and z likewise, so one sum
    // gives three squared lengths. The fourth lane belongs to the position row, and its length is
    // not used.
    __m128 x = t.r[0], y = t.r[1], z = t.r[2], w = t.r[3];
    _MM_TRANSPOSE4_PS(x, y, z, w);
    const __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y)), _mm_mul_ps(z, z)));
    alignas(16) float l[4], position[4];
    _mm_store_ps(l, len);
    _mm_store_ps(position, t.r[3]);
    // The radius is the mean of the axis lengths: lengths of 1, 2 and 3 give 2. A stretched
    // particle thus still becomes a round sphere.
    return {position[0], position[1], position[2], (l[0] + l[1] + l[2]) / 3.0f};
}

inline TransformRows LoadRows(const LWMatrix4x4& m)
{
    return {{_mm_loadu_ps(m.m[0]), _mm_loadu_ps(m.m[1]), _mm_loadu_ps(m.m[2]), _mm_loadu_ps(m.m[3])}};
}

} // namespace

// For modes outside 1 to 5 out keeps what the caller put there, so it has to be filled beforehand.
void BuildParticleTransform(LWMatrix4x4& out, int32_t pointMode, const Matrix& m, const Vector& s,
                            const Matrix& instanceOffset, const LWVector4 camera[3])
{
    if (pointMode >= 1 && pointMode <= 5)
        BuildRows(pointMode, m, s, instanceOffset, camera).Store(out);
}

// The same test on a stored matrix. OutputPoint runs it again for sources that ask for it, after
// empty slots have been filled from their neighbours.
bool IsValidParticleTransform(const LWMatrix4x4& m)
{
    return ValidRows(LoadRows(m));
}

// Spreads one captured transform over all the motion samples by moving it along the velocity. With
// velocity 50, frame rate 25, duration 1 and scale 1 the way per frame is 2. With a shutter from 0
// to 1 and position 0, three samples then lie at -1, 0 and +1 from the captured place.
void ExtrapolateParticleSamples(ParticleSlots& p, const LWMatrix4x4& t, const Vector& velocity,
                                ParticleSampleTable& table)
{
    // A frame rate of 0 gives no movement at all instead of a division by zero.
    const double f = table.frameRate != 0.0 ? 1.0 / table.frameRate : 0.0;
    const Vector v = Scaled(velocity, f * table.frameDuration * table.velocityScale);
    const double a = table.shutterStart, b = table.shutterEnd;
    // Moves the shutter interval against the captured frame: position 0 takes half a frame off
    // both ends, position 1 nothing, any other value a whole frame.
    const double shift = table.shutterPosition == 0 ? 0.5 : table.shutterPosition == 1 ? 0.0 : 1.0;
    const Vector start = Scaled(v, a - shift), end = Scaled(v, b - shift);
    const uint32_t n = table.samplesPerParticle;
    // A sphere keeps the transform's radius; only its position moves.
    const LWVector4 sphere = table.sphereSlots ? SlotToSphere(t) : LWVector4{};
    for (uint32_t i = 0; i < n; ++i) {
        // One sample keeps the transform where it is (the quotient would be 0 / 0).
        const double k = n > 1 ? double(i) / double(n - 1) : 0.0;
        // Each sample starts from the captured transform, not from the one before, so rounding
        // does not build up over the samples.
        LWMatrix4x4 m = t;
        if (n > 1) {
            m.m[3][0] += float(start.x + (end.x - start.x) * k);
            m.m[3][1] += float(start.y + (end.y - start.y) * k);
            m.m[3][2] += float(start.z + (end.z - start.z) * k);
        }
        // A value other than 0 here also marks the slot as filled for FillEmptySlots.
        m.m[3][3] = 1.0f;
        if (table.sphereSlots)
            table.spheres[p.first + i] = {m.m[3][0], m.m[3][1], m.m[3][2], sphere.w};
        else
            table.slots[p.first + i] = m;
        // Counted per sample, so after one call all the particle's slots are valid and the filling
        // has nothing left to do for it.
        ++p.valid;
    }
}

namespace {

template <class Row, class Filled>
void FillEmptyRows(ParticleSlots& p, uint32_t n, SlotArray<Row>& rows, Filled filled)
{
    // The first pass copies the latest filled row forward into gaps and notes empty rows at the
    // start, which have nothing before them. With four rows and only row 2 filled, it fills row 3
    // and leaves 0 and 1 to the second pass.
    int64_t last = -1;
    bool empty = false;
    for (uint32_t i = 0; i < n; ++i) {
        if (filled(rows[p.first + i]))
            last = i;
        else if (last >= 0)
            rows[p.first + i] = rows[p.first + uint32_t(last)], ++p.valid;
        else
            empty = true;
    }
    // No row was empty before the first filled one, so the particle is complete and the second
    // pass can be saved.
    if (!empty)
        return;
    // The second pass runs from the end, so the rows at the start take the first filled one: in
    // the example above, rows 1 and 0 both get row 2. If no row was filled at all, last stays at
    // -1 and nothing is written.
    last = -1;
    for (uint32_t i = n; i-- > 0;) {
        if (filled(rows[p.first + i]))
            last = i;
        else if (last >= 0)
            rows[p.first + i] = rows[p.first + uint32_t(last)], ++p.valid;
    }
}

} // namespace

// Gives samples in which a particle was missing or invalid the transform of a neighbouring sample,
// so that its point can be handed over with the full number of samples.
void FillEmptySlots(ParticleSlots& p, ParticleSampleTable& table)
{
    const uint32_t n = table.samplesPerParticle;
    if (p.valid >= n)
        return;
    // An empty slot is known by a value that no captured one has: radius 0 for spheres, as
    // ValidRows demands axes with a length, and 0 in the bottom right corner for transforms.
    // AppendParticleSlots writes these marks when a particle has more than one sample.
    if (table.sphereSlots)
        FillEmptyRows(p, n, table.spheres, [](const LWVector4& s) { return s.w != 0.0f; });
    else
        FillEmptyRows(p, n, table.slots, [](const LWMatrix4x4& m) { return m.m[3][3] != 0.0f; });
}

LWVector4 SlotToSphere(const LWMatrix4x4& s)
{
    return RowsToSphere(LoadRows(s));
}

// Asks the object for its instances with a message whose container is filled in by the answer.
// False when the object does not answer or gives a negative count. Nothing is copied: out points
// straight at the arrays named in the answer, so callers query again for each use instead of
// keeping it.
bool QueryFlaggedInstances(HostObject* object, FlaggedInstances& out)
{
    // Cleared before anything can fail, so a caller never sees pointers left from an earlier
    // query.
    out = FlaggedInstances();
    if (!object)
        return false;
    BaseContainer query(ID_INSTANCE_QUERY);
    query.SetInt32(1000, 1);
    query.SetInt32(1001, 3);
    if (!object->Message(MSG_INSTANCE_QUERY, &query) || !query.GetBool(1002, false))
        return false;
    ObjectInstanceData& d = out.data;
    d.count = query.GetInt64(2005, 0);
    if (d.count < 0)
        return false;
    d.relative = query.GetBool(2006, false);
    d.objects = static_cast<HostObject* const*>(query.GetPointer(2007));
    d.matrices = static_cast<const Matrix*>(query.GetPointer(2008));
    d.indices = static_cast<const int32_t*>(query.GetPointer(2009));
    d.values = static_cast<const Vector*>(query.GetPointer(2010));
    // One array read in two ways: as object pointers and as the 64-bit ids that serve as particle
    // keys.
    out.ids = reinterpret_cast<const uint64_t*>(d.objects);
    // Limits each array to its own stated length. Without a statement the common count is taken, a
    // missing array has length 0, and a length of 12 with a count of 10 becomes 10.
    const auto length = [&](Int32 id, const void* array) {
        return array ? std::clamp<int64_t>(query.GetInt64(id, d.count), 0, d.count) : 0;
    };
    out.idCount = length(2107, d.objects);
    out.matrixCount = length(2108, d.matrices);
    out.indexCount = length(2109, d.indices);
    out.colourCount = length(2110, d.values);
    return true;
}

// The number of instances for which every array to be read has an entry. With 10 ids, 10 matrices
// and 8 indices that is 8 when the indices are needed and 10 otherwise.
int64_t FlaggedInstances::Usable(bool indices, bool colours) const
{
    int64_t n = std::min(idCount, matrixCount);
    if (indices)
        n = std::min(n, indexCount);
    // A missing colour array sets no limit, since the writer then uses the default object colour
    // for all instances.
    if (colours && data.values)
        n = std::min(n, colourCount);
    return std::max<int64_t>(n, 0);
}

// Decides whether the source with this index takes the particle. Every layer asks with the same
// key and hash, so for modes 1 and 3 at most one index fits, and all the layers made from one
// source keep the particle together.
bool KeepsParticle(int32_t mode, uint64_t key, uint64_t hashBase, int32_t sourceIndex, int32_t sourceCount)
{
    if (sourceCount <= 1)
        return true;
    // Deals the keys out in turn. The count is added before the index is taken off so that the
    // unsigned difference cannot wrap: with 3 sources, key 4 and index 1, 6 % 3 is 0 and source 1
    // keeps it.
    if (mode == 1)
        return (key + uint64_t(sourceCount) - uint64_t(sourceIndex)) % uint64_t(sourceCount) == 0;
    if (mode == 3) {
        // The generator is seeded afresh from the key's hash, so the choice depends on that
        // particle alone and stays the same when others appear or vanish.
        StrandRandom r;
        r.Seed(uint32_t(hashBase));
        return int32_t(r.Next() * sourceCount) == sourceIndex;
    }
    return true;
}

// --- layer ---

PointCloudGeometry::PointCloudGeometry()
{
    instanceSource.ownMatrix = false;
    // The template for rows not yet captured; the 0 in this corner is the mark that FillEmptySlots
    // tests.
    samples.emptySlot.m[3][3] = 0.0f;
    for (size_t i = 0; i < kChannelCount; ++i)
        channels[i].Init(kChannelNames[i], kChannelTypes[i], 0);
    kinetraChannels.InitKinetraNames();
    // Makes the first SetUp hand over materials and choose channels, even if it finds no other
    // difference.
    flags |= POINTCLOUD_SETUP;
}

// Named with its class because a virtual call from a destructor would get no further than this
// class anyway.
PointCloudGeometry::~PointCloudGeometry()
{
    PointCloudGeometry::Release();
}

// Takes the new references before giving back the old ones. If the geometry stays the same, its
// count goes from 1 to 2 and back to 1 and does not touch 0 in between.
void PointCloudGeometry::HoldGeometries(SceneGeometry* mesh, SceneGeometry* proxy)
{
    if (mesh)
        ++mesh->instanceCount;
    if (proxy)
        ++proxy->instanceCount;
    // The test for a count above 0 keeps the number from wrapping round when the geometry's own
    // count was already cleared.
    if (instancedMesh && instancedMesh->instanceCount)
        --instancedMesh->instanceCount;
    if (instancedProxy && instancedProxy->instanceCount)
        --instancedProxy->instanceCount;
    instancedMesh = mesh;
    instancedProxy = proxy;
}

// Gives back the core objects, the use counts and the collected particles. Each pointer is cleared
// as its object goes, so a second call, such as the one from the destructor, does nothing more to
// them.
void PointCloudGeometry::Release()
{
    // The cloud goes before the generated mesh, because WritePoints may have made it refer to that
    // mesh.
    if (pointCloud)
        LW_PointCloud_Delete(pointCloud), pointCloud = nullptr;
    if (generatedMesh)
        LW_Mesh_Delete(generatedMesh), generatedMesh = nullptr;
    if (matteInfo)
        LW_MatteInfo_Delete(matteInfo), matteInfo = nullptr;
    if (userData.pointData)
        LW_PointData_Delete(userData.pointData), userData.pointData = nullptr;
    HoldGeometries(nullptr, nullptr);
    // Points into the item's groups and is not owned, so it is merely dropped.
    group = nullptr;
    userData.stamp = UserDataSet::kUnsetStamp;
    userData.empty = true;
    userData.gathered.clear();
    particles.clear();
    pointScale = 1.0f;
    transformSampleCount = 0;
    velocityBlur = false;
    SceneGeometry::Release();
}

std::string PointCloudGeometry::GetCoreName() const
{
    return pointCloud ? pointCloud->GetName() : std::string();
}

// Whether there is something to draw at each point. Mode 5 needs no object, as the core has
// spheres of its own; modes 1 to 4 need a mesh or proxy; mode 0 has nothing. Preparing, capturing
// and writing skip a layer for which this is false.
bool PointCloudGeometry::HasPrimitive() const
{
    if (pointMode == 5)
        return true;
    if (pointMode >= 1 && pointMode <= 4)
        return generatedMesh || instancedMesh || instancedProxy;
    return false;
}

// Brings the layer to its starting state and runs the first SetUp. The cloud and the matte
// settings are kept if they exist, so a repeated call makes no second ones. SetUpLayers tells a
// lasting failure from a passing one by whether these two exist.
bool PointCloudGeometry::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext& ctx)
{
    SCENE_ASSERT(FirstUser(users) && FirstUser(users)->Leaf());
    if (!BeginUpdate(newKey))
        return false;
    flags |= GEOMETRY_DEFERRED;
    pointScale = 1.0f;
    transformSampleCount = 0;
    pointMode = 0;
    velocityBlur = false;
    if (!pointCloud)
        pointCloud = LW_PointCloud_New();
    if (!matteInfo)
        matteInfo = LW_MatteInfo_New();
    if (!pointCloud || !matteInfo)
        return false;
    *matteInfo = LW_MatteInfo_GetDefaults();
    particleCount = 0;
    particles.clear();
    channelList.clear();
    dataChannels.clear();
    // Read as numerator and denominator: 0 / 1, the time zero that NewerTime compares the next
    // frame with.
    extractionTime[0] = preparationTime[0] = 0.0;
    extractionTime[1] = preparationTime[1] = 1.0;
    distributionMode = seed = 0;
    pointHash = 0;
    TrackedObject* unused = nullptr;
    return SetUp(users, unused, ctx);
}

// Keeps the present list when the same set number is asked for again; the number merely tells the
// sets apart. The list holds pointers to the layer's own channels and no copies.
void PointCloudGeometry::UseChannels(int32_t set, const std::vector<int>& list, bool withKinetra)
{
    if (!channelList.empty() && channelSet == set)
        return;
    channelList.clear();
    for (int i : list)
        channelList.push_back(&channels[i]);
    if (withKinetra)
        for (UserDataChannel& c : kinetraChannels.entries)
            channelList.push_back(&c);
    channelSet = set;
}

// Built anew at each set-up, without the shortcut of UseChannels, because the host's extra
// channels can differ while the set number stays 2. Channels 0 to 14, from CH_ID to CH_COLOR, come
// first.
bool PointCloudGeometry::UseSWChannels(SceneUpdateContext& ctx)
{
    channelList.clear();
    for (int i = 0; i <= 14; ++i)
        channelList.push_back(&channels[i]);
    channelSet = 2;
    dataChannels.clear();
    dataChannelTypes.clear();
    const HostSWParticleLibrary* lib = SWParticleLibrary();
    HostElement* master = GetParticleMaster(ctx.frame ? ctx.frame->document : nullptr);
    const Int32 count = lib && master ? lib->GetChannelCount(master) : 0;
    // Reserved first: the channel list points into the data channels.
    dataChannels.reserve(size_t(std::max<Int32>(count, 0)));
    for (Int32 i = 0; i < count; ++i) {
        const Int32 type = lib->GetChannelType(master, i);
        // Integers and switches become code 5, reals and times 1, both vector types 3. Any other
        // type gets 0 and is left out.
        const uint32_t code = type == DTYPE_LONG || type == kDataBool       ? 5
                              : type == DTYPE_REAL || type == DTYPE_TIME    ? 1
                              : type == DTYPE_VECTOR || type == kDataVector ? 3
                                                                            : 0;
        if (!code)
            continue;
        UserDataChannel c;
        // The host's channel number is kept as the value, since skipped types make the positions
        // differ. If the middle one of three channels is skipped, entries 0 and 1 carry the
        // numbers 0 and 2.
        c.Init(HostToStdString(lib->GetChannelName(master, i)), code, uint64_t(i));
        dataChannels.push_back(std::move(c));
        // Runs parallel to dataChannels; WriteSWParticles picks the kind of read by it.
        dataChannelTypes.push_back(type);
        channelList.push_back(&dataChannels.back());
    }
    return true;
}

// Works out the point mode from the kind of source, gets the primitive for it, names the cloud
// and, when something relevant changed, hands over materials and channels. Layers pass through
// here from the item and again from their own Update, where onUpdatingThread is false and the use
// counts of other geometries must stay untouched.
bool PointCloudGeometry::SetUp(const GeometryUserSet& users, TrackedObject*& instanceTracked, SceneUpdateContext& ctx,
                               bool onUpdatingThread)
{
    TrackedObject* first = FirstUser(users);
    SCENE_ASSERT(first != nullptr);
    if (!first)
        return false;
    SCENE_ASSERT(pointCloud != nullptr);
    HostObject* source = first->Leaf();
    FrameInfo& frame = *ctx.frame;
    pointScale = 1.0f;
    distributionMode = seed = 0;
    int32_t m = 0;
    if (ReadParticleSourceFlag(source)) {
        InstanceSourceEntry* entry = ctx.tracker ? ctx.tracker->FindEntry(*first) : nullptr;
        if (!entry)
            return false;
        // The tracker's modes 0 to 4 become instancing, disc, sphere mesh, plane and sphere
        // primitive. Any other value gives 0, a layer without a primitive.
        static const int32_t kByKind[] = {4, 2, 1, 3, 5};
        m = entry->data.mode >= 0 && entry->data.mode < 5 ? kByKind[entry->data.mode] : 0;
    } else if (IsRenderInstance(source)) {
        m = 4;
    } else {
        const BaseContainer* data = ObjectTagData(source);
        if (!data)
            return false;
        const Int32 mode = data->GetInt32(kPointMode, 0);
        // The tag counts the disc as 1 and the sphere mesh as 2, the layer the other way round. 3
        // to 5 mean the same in both.
        m = mode == 1 ? 2 : mode == 2 ? 1 : (mode >= 3 && mode <= 5) ? mode : 0;
        distributionMode = data->GetInt32(kDistribution, 0);
        seed = data->GetInt32(kSeed, 0);
        pointScale = float(data->GetFloat(kPointScale, 1.0));
    }

    MaterialArray list;
    if (m == 4) {
        Matrix offset;
        SceneGeometry *mesh = nullptr, *proxy = nullptr;
        // Resolved by name at each call and not kept as a pointer, so the layer notices when the
        // instanced item was replaced or is gone.
        instanceSource.Resolve(offset, mesh, proxy, instanceTracked, ctx);
        // The offset is built into the captured transforms, so a new one makes them stale even if
        // the geometry is the same.
        if (!(offset == instanceOffset)) {
            instanceOffset = offset;
            flags |= POINTCLOUD_EXTRACT;
        }
        // Off the updating thread pointMode and the held geometries stay as they are. The
        // difference therefore remains visible and is dealt with at the next call on that thread.
        if (pointMode != 4 || mesh != instancedMesh || proxy != instancedProxy) {
            // Only the updating thread changes another geometry's use count.
            if (onUpdatingThread) {
                if (generatedMesh)
                    LW_Mesh_Delete(generatedMesh), generatedMesh = nullptr;
                HoldGeometries(mesh, proxy);
                pointMode = 4;
            }
            flags |= POINTCLOUD_SETUP;
        }
        if (instancedMesh) {
            // An instanced mesh brings the materials of its own bindings. A proxy adds none here,
            // so its list holds only what is appended further down.
            instancedMesh->bindings.CollectMaterials(list);
            pointCloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_MESHINSTANCE");
        } else if (instancedProxy) {
            pointCloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_PROXYINSTANCE");
        }
    } else {
        // Shapes instance nothing. Clearing the record also makes its source count 0, so
        // Distributes lets every particle through.
        instanceSource.Reset();
        MaterialScanInputs inputs;
        inputs.defaultMaterial = ctx.defaultMaterial;
        inputs.materials = ctx.materialInfos;
        inputs.materialOverride = &frame.materialOverride;
        inputs.document = frame.document;
        const bool changed = bindings.Rebuild(users, 1, inputs, nullptr);
        SCENE_ASSERT(!bindings.entries.empty());
        bindings.CollectMaterials(list);
        if (m != pointMode || changed) {
            SCENE_ASSERT(list.GetSize() > 0);
            // A generated shape has a single surface, so the first material is enough.
            if (list.GetSize() > 1)
                list.Resize(1);
            if (onUpdatingThread)
                HoldGeometries(nullptr, nullptr);
            if (generatedMesh)
                LW_Mesh_Delete(generatedMesh), generatedMesh = nullptr;
            if (m >= 1 && m <= 3) {
                // A quarter turn about the x axis for the generated shape: with rows as axes, y
                // goes to -z and z goes to y.
                const float c = std::cos(-1.5707964f), s = std::sin(-1.5707964f);
                LWMatrix4x4 r;
                r.m[1][1] = c, r.m[1][2] = s, r.m[2][1] = -s, r.m[2][2] = c;
                LWMaterial* material = list.GetSize() ? list[0] : nullptr;
                const std::string& unique = first->uniqueName;
                generatedMesh =
                    m == 1 ? LW_MeshGenerator_CreateSphereMesh(unique.c_str(), r, LWMatrix4x4(), material, nullptr,
                                                               true, 1.0f, 32)
                    : m == 2
                        ? LW_MeshGenerator_CreateDiscMesh(unique.c_str(), r, LWMatrix4x4(), material, nullptr, true,
                                                          1.0f, 32)
                        : LW_MeshGenerator_CreatePlaneMesh(unique.c_str(), r, LWMatrix4x4(), material, nullptr, true, 1,
                                                           1, 1.0f, 1.0f, true);
                if (!generatedMesh)
                    return false;
                // The names are set only when the generator did not already give the mesh the
                // unique one.
                if (unique != generatedMesh->GetName()) {
                    generatedMesh->SetName(unique.c_str());
                    generatedMesh->SetSecondName(first->GetName().c_str());
                }
                generatedMesh->SetPerFrameFlag(frame.coreObjectFlag);
                pointCloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_MESHINSTANCE");
            } else if (m == 5) {
                pointCloud->SetPrimitiveType("LW_POINTCLOUDPRIMITIVETYPE_SPHERE");
            }
            // Set after the mesh was made. If the generator fails, the function has returned
            // before this, so a new mode still counts as new at the next call.
            pointMode = m;
            flags |= POINTCLOUD_SETUP;
        }
    }

    // Names: the second and later layers carry "#" and their index in hexadecimal.
    std::string name = first->uniqueName, objectName = first->GetName();
    if (layerIndex > 0) {
        char suffix[16];
        // The longest suffix is the sign, eight digits and the terminator, 10 characters, so the
        // 16 suffice.
        std::snprintf(suffix, sizeof(suffix), "#%x", unsigned(layerIndex));
        name += suffix;
        objectName += suffix;
    }
    if (GetCoreName() != name) {
        pointCloud->SetName(name.c_str());
        pointCloud->SetObjectName(objectName.c_str());
    }

    // The layer's own materials, followed by those for custom AOVs that are not among them yet.
    // The own ones stay at the front, so their positions do not depend on the AOV list.
    MaterialArray extended;
    extended.Assign(list);
    const auto holds = [](const MaterialArray& a, LWMaterial* m) {
        for (uint32_t i = 0; i < a.GetSize(); ++i)
            if (a[i] == m)
                return true;
        return false;
    };
    if (ctx.customAovMaterials)
        for (LWMaterial* material : *ctx.customAovMaterials)
            if (!holds(extended, material))
                extended.Append(material);
    // Compared position by position, so a mere change of order counts as a difference too.
    bool differs = extended.GetSize() != extraMaterials.GetSize();
    for (uint32_t i = 0; !differs && i < extended.GetSize(); ++i)
        differs = extended[i] != extraMaterials[i];
    if (differs)
        flags |= POINTCLOUD_SETUP;

    // Picks the channel set that fits the source. The kinds are tested in the same order as when
    // collecting, capturing and writing; a source that passes two tests has to end up in the same
    // branch everywhere.
    if (flags & POINTCLOUD_SETUP) {
        SetMaterials(list, extended);
        pointCloud->SetMaterials(const_cast<LWMaterial**>(materials.Data()), materials.GetSize());
        // Cleared first and set again only for clone data and flagged instances, whose matrices
        // can be relative to the object and are then multiplied by its world matrix at capture.
        flags &= ~GEOMETRY_OWN_TRANSFORM;
        if (source->IsInstanceOf(TYPE_PARTICLE_EMITTER)) {
            UseChannels(1, {0, 1, 2, 3});
        } else if (source->IsInstanceOf(kTypeKinetraData)) {
            UseChannels(5, {0, 14, 27}, true);
            flags |= GEOMETRY_OWN_TRANSFORM;
        } else if (IsHostParticleGeometry(source)) {
            UseSWChannels(ctx);
        } else if (IsExternalParticleObject(source)) {
            // CH_ indices of exactly the channels that WriteExternalEmitter fills; a channel added
            // there needs its number here to be declared.
            UseChannels(3, {0, 1, 2, 3, 4, 5, 8, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26});
        } else if (ReadParticleSourceFlag(source)) {
            UseChannels(4, {0, 14, 27});
            flags |= GEOMETRY_OWN_TRANSFORM;
        } else if (IsRenderInstance(source)) {
            UseChannels(6, {0, 14, 27});
        }
        // Set-up turns into extraction: points written with other materials or channels are out of
        // date and have to be written again.
        flags &= ~POINTCLOUD_SETUP;
        flags |= POINTCLOUD_EXTRACT;
    }
    return true;
}

// Reserves a run of neighbouring rows, one per motion sample, and notes the index of the first.
// With three samples the second particle starts at row 3. An index is kept because the table can
// move in memory while it grows.
void PointCloudGeometry::AppendParticleSlots(uint64_t key)
{
    // Only the filling of several samples looks for empty slots; one sample is read only once a
    // capture wrote it (its valid count says so).
    const uint32_t n = samples.samplesPerParticle;
    uint32_t first = 0;
    if (samples.sphereSlots) {
        const LWVector4 empty{};
        first = uint32_t(samples.spheres.size());
        samples.spheres.Append(n, n > 1 ? &empty : nullptr);
    } else {
        first = uint32_t(samples.slots.size());
        samples.slots.Append(n, n > 1 ? &samples.emptySlot : nullptr);
    }
    // Starts with no valid sample. The writers skip a particle whose count is still 0, so one that
    // was collected but not captured gives no point.
    particles.emplace_back(key, ParticleSlots{first, 0});
    ++particleCount;
}

// Keys appended out of order are put in order; of a repeated key the last collected stands.
void PointCloudGeometry::SortParticles()
{
    const auto byKey = [](const auto& a, const auto& b) { return a.first < b.first; };
    // Keys that come from a running index are in order already, and then nothing is moved or
    // copied.
    if (std::is_sorted(particles.begin(), particles.end(), byKey) &&
        std::adjacent_find(particles.begin(), particles.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }) == particles.end())
        return;
    // Stable, so equal keys stay in the order in which they were collected and the last of a run
    // is the one collected last. Keys 5, 2, 5 become 2 and the second 5; the rows of the dropped
    // one stay in the table unused.
    std::stable_sort(particles.begin(), particles.end(), byKey);
    std::vector<std::pair<uint64_t, ParticleSlots>> kept;
    kept.reserve(particles.size());
    for (size_t i = 0; i < particles.size(); ++i)
        if (i + 1 == particles.size() || particles[i + 1].first != particles[i].first)
            kept.push_back(particles[i]);
    particles.swap(kept);
    particleCount = particles.size();
}

// A binary search, valid only while the keys are in rising order. CollectParticles sees to that
// with running indices or by calling SortParticles. Null for a key that was not collected.
ParticleSlots* PointCloudGeometry::FindParticle(uint64_t key)
{
    auto found = std::lower_bound(particles.begin(), particles.end(), key,
                                  [](const auto& e, uint64_t k) { return e.first < k; });
    return found != particles.end() && found->first == key ? &found->second : nullptr;
}

// Lists the particles and reserves their rows. The sample table is not cleared here: both callers
// empty it just before and set the number of samples first, as each append takes that many rows. A
// source that is known but has no data gives true and an empty list.
bool PointCloudGeometry::CollectParticles(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    particles.clear();
    particleCount = 0;
    HostObject* source = tracked.Leaf();
    if (!source)
        return false;
    if (source->IsInstanceOf(TYPE_PARTICLE_EMITTER)) {
        Int32 count = 0;
        const HostParticle* records = EmitterParticles(source, count);
        // The index is the key, and particles that are hidden or dead are left out, so the keys
        // can have gaps but stay in order.
        for (Int32 i = 0; records && i < count; ++i)
            if ((records[i].bits & (PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE)) ==
                (PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE))
                AppendParticleSlots(uint64_t(i));
        return true;
    }
    if (source->IsInstanceOf(kTypeKinetraData)) {
        const HostCloneData* data = CloneDataOf(source);
        const HostCloneLibrary* lib = CloneLibrary();
        if (!data || !lib)
            return true;
        const Int32 count = lib->GetCount(data);
        const auto* bits = static_cast<const Int32*>(lib->GetArray(data, CLONEARRAY_INT1));
        // Keeps the clones whose lowest bit is set and whose second bit is clear; 1 and 5 pass, 0
        // and 3 do not.
        for (Int32 i = 0; bits && i < count; ++i)
            if ((bits[i] & 3) == 1)
                AppendParticleSlots(uint64_t(i));
        return true;
    }
    if (IsHostParticleGeometry(source)) {
        HostObject* geometry = GetHostParticleGeometry(source);
        HostDocument* doc = ctx.frame ? ctx.frame->document : nullptr;
        SCENE_ASSERT(geometry && doc);
        if (!geometry || !doc)
            return false;
        const BaseContainer* data = geometry->GetDataInstance();
        HostElement* linked = data ? data->GetLink(kSWGroupLink, doc) : nullptr;
        HostObject* group = linked && linked->IsInstanceOf(TYPE_SW_PARTICLE_GROUP) ? linked->ToObject() : nullptr;
        if (!group)
            return false;
        const HostSWParticleLibrary* lib = SWParticleLibrary();
        HostElement* master = GetParticleMaster(doc);
        // The ids come in the order of the groups, and one particle may be reached through
        // several, hence the sort that follows.
        if (lib && master)
            WalkSWGroup(*lib, master, group, data->GetBool(kSWSubgroups, false), 0,
                        [this](Int64 id) { AppendParticleSlots(uint64_t(id)); });
        SortParticles();
        return true;
    }
    if (IsExternalParticleObject(source)) {
        HostDocument* doc = ctx.frame ? ctx.frame->document : nullptr;
        // An object that stands for one emitter takes all that emitter's particles. Otherwise it
        // has to be a group with an id of at least 1, which gathers its particles from all known
        // emitters.
        if (HostObject* emitter = ResolveExternalEmitter(source, doc)) {
            CollectExternal(emitter, 0, 0);
        } else {
            const Int32 groupId = source->IsInstanceOf(kExternalGroup)
                                      ? source->GetDataInstance()->GetInt32(kExternalGroupId, 0)
                                      : 0;
            if (groupId < 1)
                return false;
            const auto emitters = ExternalEmitterMap(ctx);
            if (emitters.empty())
                return false;
            // Counted in the order of the emitter map. CaptureSample and WriteExternalParticles
            // count in the same way and so arrive at the same keys.
            uint32_t j = 0;
            for (const auto& [name, e] : emitters)
                CollectExternal(e, groupId, j++);
        }
        SortParticles();
        return true;
    }
    if (ReadParticleSourceFlag(source)) {
        FlaggedInstances answer;
        if (!QueryFlaggedInstances(source, answer) || !answer.ids || !answer.data.matrices)
            return true;
        // Colours and indices are not needed to list and place the particles, so short arrays of
        // those do not reduce the number here.
        const int64_t n = answer.Usable(false, false);
        for (int64_t i = 0; i < n; ++i)
            AppendParticleSlots(answer.ids[i]);
        SortParticles();
        return true;
    }
    if (IsRenderInstance(source)) {
        const HostInstanceLibrary* lib = InstanceLibrary();
        const Int64 count = lib ? lib->GetInstanceCount(source) : 0;
        for (Int64 i = 0; i < count; ++i)
            AppendParticleSlots(uint64_t(i));
        return true;
    }
    (void)ctx;
    return false;
}

// A group filter of 0 or less takes every group. The key is made from the id and the emitter
// index, because ids are handed out per emitter. The filter must be the same one that
// CaptureExternal and WriteExternalEmitter use, or particles would be listed and not found again.
void PointCloudGeometry::CollectExternal(HostObject* emitter, int32_t groupFilter, uint32_t emitterIndex)
{
    for (const void* p = ParticleLibFirstParticle(emitter); p; p = ParticleLibNextParticle(p)) {
        const Int32 id = ParticleLibGetId(p);
        if (id < 0 || (groupFilter > 0 && ParticleLibGetGroup(p) != groupFilter))
            continue;
        AppendParticleSlots(ExternalParticleKey(uint32_t(id), emitterIndex));
    }
}

namespace {

// A valid built transform into the particle's slot, where the writer reads it; with a velocity
// spread over every slot.
inline void StoreRows(ParticleSampleTable& table, ParticleSlots& p, const TransformRows& t, uint32_t slot,
                      const Vector* velocity)
{
    // With a velocity a single capture fills all the samples, and slot is not used. A velocity
    // that is not finite counts as none, so the particle stays in place instead of being lost.
    if (velocity) {
        LWMatrix4x4 m;
        t.Store(m);
        ExtrapolateParticleSamples(p, m, FiniteVector(*velocity) ? *velocity : Vector(0, 0, 0), table);
        return;
    }
    if (table.sphereSlots)
        table.spheres[p.first + slot] = RowsToSphere(t);
    else
        t.Store(table.slots[p.first + slot]);
    // Counts stored samples only. FillEmptySlots compares the count with the number of samples to
    // see whether gaps are left.
    ++p.valid;
}

} // namespace

// Walks one emitter and stores the transforms of the particles that were collected before. One
// that was born since then has no key in the list and is passed over.
bool PointCloudGeometry::CaptureExternal(HostObject* emitter, int32_t groupFilter, uint32_t emitterIndex,
                                         uint32_t slot, const LWVector4 camera[3], const void* material,
                                         const void* videoPost, SceneUpdateContext& ctx)
{
    for (const void* p = ParticleLibFirstParticle(emitter); p; p = ParticleLibNextParticle(p)) {
        const Int32 id = ParticleLibGetId(p);
        if (id < 0 || (groupFilter > 0 && ParticleLibGetGroup(p) != groupFilter))
            continue;
        ParticleSlots* slots = FindParticle(ExternalParticleKey(uint32_t(id), emitterIndex));
        if (!slots)
            continue;
        // With a material its radius at this particle is the size, otherwise the particle's own
        // size. Both are multiplied by the point scale and used for all three axes.
        const double size = material ? ParticleLibMaterialRadius(material, p, ParticleLibGetEvalPoint(p),
                                                                 ctx.frame->reserved1, videoPost)
                                     : ParticleLibGetSize(p);
        const double k = size * double(pointScale);
        const TransformRows t =
            BuildModeRows(pointMode, ParticleLibGetMatrix(p), Vector(k, k, k), instanceOffset, camera);
        // The slot stays empty, and if another sample of the particle is valid, it is filled from
        // that one later.
        if (!ValidRows(t))
            continue;
        Vector velocity;
        if (samples.velocity)
            velocity = ParticleLibGetVelocity(p);
        StoreRows(samples, *slots, t, slot, samples.velocity ? &velocity : nullptr);
    }
    return true;
}

// Captures the placement of all collected particles at the document's present time into one slot.
// It is called once per motion sample. A particle that is missing at this sample keeps an empty
// slot. False when the source's data cannot be had.
bool PointCloudGeometry::CaptureSample(TrackedObject& tracked, SceneUpdateContext& ctx, uint32_t slot,
                                       const LWVector4 camera[3])
{
    HostObject* source = tracked.Leaf();
    // A sample beyond the table would write into the rows of the next particle.
    if (!source || slot >= samples.samplesPerParticle)
        return false;
    const Vector s(pointScale, pointScale, pointScale);
    // Instances without an offset are placed by their own matrices, as in mode 1: no product
    // with the identity for every point.
    const int32_t mode = pointMode == 4 && instanceOffset == Matrix() ? 1 : pointMode;
    // All the sources below end here, so the test for a valid transform is the same for each of
    // them.
    const auto store = [&](ParticleSlots& p, const Matrix& m, const Vector& scale, const Vector* velocity = nullptr) {
        const TransformRows t = BuildModeRows(mode, m, scale, instanceOffset, camera);
        if (ValidRows(t))
            StoreRows(samples, p, t, slot, velocity);
    };
    if (source->IsInstanceOf(TYPE_PARTICLE_EMITTER)) {
        Int32 count = 0;
        const HostParticle* records = EmitterParticles(source, count);
        const HostParticleState* states = EmitterParticleArray(source, ctx.frame->document);
        if (!states)
            return false;
        for (auto& [key, p] : particles) {
            // The key was collected at an earlier moment: by now the list can be shorter, or the
            // particle dead or hidden.
            if (key >= uint64_t(count) || (records[key].bits & 3) != 3)
                continue;
            Matrix m;
            // The position comes from the record and the axes from the state; neither alone holds
            // the whole placement.
            m.off = records[key].off;
            m.v1 = states[key].v1, m.v2 = states[key].v2, m.v3 = states[key].v3;
            store(p, m, s);
        }
        return true;
    }
    if (source->IsInstanceOf(kTypeKinetraData)) {
        const HostCloneData* data = CloneDataOf(source);
        const HostCloneLibrary* lib = CloneLibrary();
        if (!data || !lib)
            return false;
        const Int32 count = lib->GetCount(data);
        const auto* matrices = static_cast<const Matrix*>(lib->GetArray(data, CLONEARRAY_MATRIX));
        const auto* sizes = static_cast<const Vector*>(lib->GetArray(data, CLONEARRAY_VECTOR2));
        HostPolygonObject* deformed = GetLastPolygonDeform(source);
        const Vector* points = deformed ? deformed->GetPointR() : nullptr;
        const Int32 pointCount = deformed ? deformed->GetPointCount() : 0;
        // A deformed clone cache has four points per clone, those of clone k from 4k to 4k + 3.
        SCENE_ASSERT(!deformed || pointCount == 4 * count);
        for (auto& [key, p] : particles) {
            if (key >= uint64_t(count))
                continue;
            Matrix m = matrices ? matrices[key] : Matrix();
            // Clones whose quad lies past the cache's points keep their own matrix.
            if (points && int64_t(key) * 4 + 3 < pointCount) {
                // Rebuilds the clone's axes from its quad. With q0 at the origin, q2 at (0, 1, 0)
                // and q3 at (0, 0, 1), the first cross product gives x, the second y and the third
                // z, an unturned clone. Only directions come from the points, which is why the
                // lengths are taken from the size array.
                const Vector* q = points + key * 4;
                const Vector size = sizes ? sizes[key] : Vector(0, 0, 0);
                const Vector e2 = Sub(q[2], q[0]), e3 = Sub(q[3], q[0]);
                m.v1 = Scaled(Unit(Cross(e2, e3)), size.x);
                m.v2 = Scaled(Unit(Cross(e3, m.v1)), size.y);
                m.v3 = Scaled(Unit(Cross(m.v1, m.v2)), size.z);
                m.off = q[0];
            }
            // Clone matrices and cache points are relative to the object, so the world matrix goes
            // in front.
            store(p, MultiplyMatrix(tracked.worldMatrix, m), s);
        }
        return true;
    }
    if (IsHostParticleGeometry(source)) {
        const HostSWParticleLibrary* lib = SWParticleLibrary();
        HostElement* master = GetParticleMaster(ctx.frame->document);
        if (!lib || !master)
            return false;
        // Looked up by id in the host's present state; a particle that has died since gives null
        // and keeps its slot empty. The velocity is passed on only when the table is to be spread
        // along it.
        for (auto& [key, p] : particles)
            if (const HostSWParticle* sp = lib->FindParticle(master, Int64(key)))
                store(p, sp->matrix, s, samples.velocity ? &sp->velocity : nullptr);
        return true;
    }
    if (IsExternalParticleObject(source)) {
        const void* videoPost = nullptr;
        const void* material = FindExternalParticleMaterial(source, *ctx.frame, videoPost);
        if (HostObject* emitter = ResolveExternalEmitter(source, ctx.frame->document))
            return CaptureExternal(emitter, 0, 0, slot, camera, material, videoPost, ctx);
        const Int32 groupId =
            source->IsInstanceOf(kExternalGroup) ? source->GetDataInstance()->GetInt32(kExternalGroupId, 0) : 0;
        if (groupId < 1)
            return false;
        uint32_t j = 0;
        // The counter also runs on for an emitter without particles in this group, as it did when
        // collecting.
        for (const auto& [name, e] : ExternalEmitterMap(ctx))
            CaptureExternal(e, groupId, j++, slot, camera, material, videoPost, ctx);
        return true;
    }
    if (ReadParticleSourceFlag(source)) {
        FlaggedInstances answer;
        if (!QueryFlaggedInstances(source, answer) || !answer.ids || !answer.data.matrices)
            return false;
        const int64_t n = answer.Usable(false, false);
        for (int64_t i = 0; i < n; ++i) {
            // Matched by id and not by position, so the object may list its instances in another
            // order at another sample.
            ParticleSlots* found = FindParticle(answer.ids[i]);
            if (!found)
                continue;
            const Matrix& m = answer.data.matrices[i];
            // Only an answer marked as relative needs the object's world matrix; otherwise the
            // matrices are already in world space.
            store(*found, answer.data.relative ? MultiplyMatrix(tracked.worldMatrix, m) : m, s);
        }
        return true;
    }
    if (IsRenderInstance(source)) {
        const HostInstanceLibrary* lib = InstanceLibrary();
        const Int64 count = lib ? lib->GetInstanceCount(source) : 0;
        const Matrix* matrices = lib ? lib->GetInstanceMatrices(source) : nullptr;
        if (!matrices)
            return false;
        for (auto& [key, p] : particles)
            if (int64_t(key) < count)
                store(p, matrices[key], s);
        return true;
    }
    return false;
}

namespace {

// The three axis rows of the camera's transform at a slot.
void CameraFrame(SceneUpdateContext& ctx, uint32_t slot, LWVector4 out[3])
{
    LWCamera* camera = ctx.camera ? ctx.camera->GetCoreCamera() : nullptr;
    SCENE_ASSERT(camera != nullptr);
    // Without a camera the axes stay those of the identity, so discs and planes are still drawn,
    // unturned.
    LWMatrix4x4 t;
    // A camera with a single sample is asked for that one, whichever slot is being filled.
    if (camera)
        t = camera->GetTransform(camera->GetNumSamples() > 1 ? int(slot) : 0);
    for (int r = 0; r < 3; ++r)
        out[r] = {t.m[r][0], t.m[r][1], t.m[r][2], t.m[r][3]};
}

} // namespace

// The capture for velocity blur, called from Update right after the particles were collected. Does
// nothing without a primitive or when no extraction is due.
void PointCloudGeometry::CaptureCurrentSample(TrackedObject& tracked, SceneUpdateContext& ctx, uint32_t sample)
{
    if (!HasPrimitive() || !(flags & POINTCLOUD_EXTRACT))
        return;
    // With one sample per particle the row is 0, whatever number the frame gives its sample.
    const uint32_t slot = transformSampleCount >= 2 ? sample : 0;
    LWVector4 camera[3];
    CameraFrame(ctx, slot, camera);
    CaptureSample(tracked, ctx, slot, camera);
}

// Compares the source with what the table was built from. If nothing changed, the table and the
// written points stay. Otherwise it sets the number of samples, empties the table, collects the
// particles and marks the layer for capture and writing. Gives true also when there was nothing to
// do.
bool PointCloudGeometry::PrepareFrame(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    if (!HasPrimitive())
        return true;
    FrameInfo& frame = *ctx.frame;
    HostObject* source = tracked.Leaf();
    SCENE_ASSERT(source != nullptr);
    if (!source)
        return true;
    const HostTime now = frame.document ? frame.document->GetTime() : HostTime();
    const bool timeChanged = NewerTime(preparationTime, now);
    bool blur = false;
    uint32_t steps = 0;
    ReadTagMotionBlur(tracked, blur, steps, frame.motion.transformSteps > 1, frame.motion.deformationBlur,
                      frame.motion.deformSteps);
    HostString vx, vy, vz;
    float velocityScale = 1.0f;
    int32_t velocityMode = 0;
    // All four conditions have to hold; with a scale of 0 the samples would all coincide, so the
    // ordinary capture is used instead.
    velocityBlur = blur && IsAnyParticleGeometry(source) &&
                   ReadTagVelocityBlur(tracked, vx, vy, vz, velocityScale, velocityMode) && velocityScale != 0.0f;
    // Deformation steps do not matter here, as a point has only its transform to blur.
    const int32_t n = blur ? frame.motion.transformSteps : 1;

    ObjectKey key;
    key.Set(UnwrapCacheObject(source), tracked.uniqueName, (flags & GEOMETRY_OWN_TRANSFORM) ? 118 : 116);
    const bool keyChanged = !(key == changeKey);
    // Covers changes that the object's key may not show: the deformed clone points, the clone
    // data's own counter, and the data of an instance. For other sources it stays 0 and thus
    // equal.
    uint64_t hash = 0;
    if (source->IsInstanceOf(kTypeKinetraData)) {
        if (HostPolygonObject* deformed = GetLastPolygonDeform(source))
            hash = CityHash64(reinterpret_cast<const char*>(deformed->GetPointR()),
                              size_t(deformed->GetPointCount()) * sizeof(Vector));
        // The clone data's change counter: its tag changes without touching the object.
        if (const HostCloneData* data = CloneDataOf(source))
            hash ^= CloneDataFingerprint(data, false).low;
    } else if (source->IsInstanceOf(Oinstance)) {
        hash = HashInstanceData(source, 0);
    }
    bool cameraChanged = false;
    // Discs and planes are turned towards the camera at capture, so a moved or exchanged camera
    // makes their transforms stale. The other modes do not read the camera and need not be redone
    // for it.
    if (pointMode == 2 || pointMode == 3) {
        HostObject* camera = frame.camera;
        const uint32_t dirty = camera ? GetObjectDirty(camera) : 0, h = camera ? ObjectStateHash(camera) : 0;
        cameraChanged = camera != view || dirty != viewDirty || h != cameraHash;
        view = camera, viewDirty = dirty, cameraHash = h;
    }
    // A table of the other slot kind was collected for another point mode.
    if (n == transformSampleCount && !keyChanged && !timeChanged && !cameraChanged && hash == pointHash &&
        samples.sphereSlots == (pointMode == 5))
        return true;
    // From here on the old table is given up, because at least one of the things compared above
    // differs.
    transformSampleCount = n;
    pointCloud->SetMotionBlur(n > 1);
    const LWMatrix4x4 scale = SceneScaleMatrix(frame);
    for (int32_t i = 0; i < n; ++i)
        pointCloud->SetTransform(scale, i);
    coreCalls += 1 + uint64_t(n);
    // Has to be set before the particles are collected, as AppendParticleSlots reserves this many
    // rows for each.
    samples.samplesPerParticle = uint32_t(n);
    samples.Clear(pointMode == 5);
    samples.velocity = velocityBlur;
    samples.frameRate = double(frame.frameRate);
    // In velocity mode 2 the scale is divided by the frame rate once more on top of the division
    // in ExtrapolateParticleSamples: a scale of 1 at 25 frames becomes 0.04. A frame rate of 0
    // leaves it undivided.
    samples.velocityScale =
        velocityMode == 2 && frame.frameRate != 0 ? double(velocityScale) / frame.frameRate : double(velocityScale);
    samples.shutterStart = frame.motion.shutterStart;
    samples.shutterEnd = frame.motion.shutterEnd;
    samples.frameDuration = frame.motion.frameDuration;
    samples.shutterPosition = frame.motion.shutterPosition;
    // With velocity blur, Update collects and captures in one go, so that the particles and their
    // velocities belong to the same moment.
    if (!velocityBlur)
        CollectParticles(tracked, ctx);
    // Stored last, together with the hash and the key, so that the next call compares with the
    // state the table was built from.
    preparationTime[0] = double(now.num), preparationTime[1] = double(now.den);
    pointHash = hash;
    changeKey = key;
    flags &= ~POINTCLOUD_EXTRACTED;
    flags |= POINTCLOUD_EXTRACT;
    return true;
}

// Only distribution modes 1 and 3 read a key's hash: the others skip computing it.
bool PointCloudGeometry::DistributesByHash() const
{
    return pointMode == 4 && instanceSource.sourceCount > 1 && (distributionMode == 1 || distributionMode == 3);
}

// Decides whether this layer takes the particle when several sources share the cloud. Modes 1 and
// 3 are worked out from key and hash; mode 2 uses the set that ScenePointCloud::Update assigned to
// the layer. Without such a set every layer takes every particle.
bool PointCloudGeometry::Distributes(uint64_t key, uint64_t hashBase) const
{
    if (pointMode != 4 || instanceSource.sourceCount <= 1)
        return true;
    if (distributionMode == 1 || distributionMode == 3)
        return KeepsParticle(distributionMode, key, hashBase, instanceSource.sourceIndex, instanceSource.sourceCount);
    return !group || group->count(key);
}

// Adds one point that refers to the pending row of channel values, so the values have to be
// written before the call. With test set, a particle with a bad sample is refused and false tells
// the caller to count it.
bool PointCloudGeometry::OutputPoint(const ParticleSlots& slots, bool test)
{
    const uint32_t n = samples.samplesPerParticle;
    if (pointMode == 5) {
        // Spheres are handed over with at most two samples, the first and the last. Each writer
        // gives the same number to SetNumSphereSamples beforehand.
        const uint32_t count = n > 1 ? 2 : 1;
        LWVector4 spheres[2] = {};
        const uint32_t last = slots.first + n - 1;
        if (samples.sphereSlots) {
            spheres[0] = samples.spheres[slots.first];
            spheres[1] = samples.spheres[last];
        } else {
            // The table can still hold transforms when the mode has changed to spheres since it
            // was built; they are reduced to position and radius here.
            spheres[0] = SlotToSphere(samples.slots[slots.first]);
            if (count > 1)
                spheres[1] = SlotToSphere(samples.slots[last]);
        }
        if (test)
            for (uint32_t i = 0; i < count; ++i)
                if (!std::isfinite(spheres[i].x) || !std::isfinite(spheres[i].y) || !std::isfinite(spheres[i].z) ||
                    !std::isfinite(spheres[i].w))
                    return false;
        // Read before the point is added, so that it names the row just filled.
        const uint32_t row = userData.pointData->GetPendingRowIndex();
        coreCalls += 2;
        return pointCloud->AddPointSpheres(spheres, count, row);
    }
    // Spheres collected for point mode 5 give no transforms.
    if (samples.sphereSlots)
        return false;
    // The core copies the samples as the point is added: they are handed over where they lie.
    const LWMatrix4x4* transforms = samples.slots.data() + slots.first;
    if (test)
        for (uint32_t i = 0; i < n; ++i)
            if (!IsValidParticleTransform(transforms[i]))
                return false;
    const uint32_t row = userData.pointData->GetPendingRowIndex();
    coreCalls += 2;
    return pointCloud->AddPointTransforms(transforms, n, row);
}

namespace {

// A negative index means that the channel was not declared in this point data. The writers can
// therefore offer all their values without asking first; the two functions below do the same.
void WriteInt(LWPointData& data, const UserDataChannel& c, int32_t v)
{
    if (c.index >= 0)
        data.SetInteger(uint32_t(c.index), v);
}
void WriteFloat(LWPointData& data, const UserDataChannel& c, float v)
{
    if (c.index >= 0)
        data.SetFloat(uint32_t(c.index), v);
}
void WriteFloat3(LWPointData& data, const UserDataChannel& c, const LWVector3& v)
{
    if (c.index >= 0)
        data.SetFloat3(uint32_t(c.index), v);
}

} // namespace

// Writes id, ages and point of each captured particle that belongs to this layer. The records are
// fetched again, as the table holds transforms only.
bool PointCloudGeometry::WriteEmitterParticles(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    HostObject* source = tracked.Leaf();
    Int32 count = 0;
    const HostParticle* records = EmitterParticles(source, count);
    const HostParticleState* states = EmitterParticleArray(source, ctx.frame->document);
    pointCloud->SetNumSphereSamples(pointMode == 5 && samples.samplesPerParticle > 1 ? 2 : 1);
    // A missing state array is expected only together with an empty emitter.
    SCENE_ASSERT(states || !count);
    const uint64_t seedHash = HashUInt32(uint32_t(seed));
    const bool byHash = DistributesByHash();
    for (auto& [key, p] : particles) {
        if (!states || key >= uint64_t(count) || !p.valid)
            continue;
        uint64_t h = 0;
        if (byHash) {
            // The seed is hashed first and the key added to it, so another seed spreads the
            // particles differently. The second round brings in the bits from 31 upwards, which
            // the 32-bit sum would lose; keys below 2^31 do without it.
            h = HashUInt32(uint32_t(seedHash + key));
            if (int32_t(key >> 31) > 0)
                h = HashUInt32(uint32_t(h + (key >> 31)));
        }
        if (!Distributes(key, h))
            continue;
        WriteInt(*userData.pointData, channels[CH_ID], int32_t(uint32_t(key)));
        const double age = records[key].age, life = states[key].life;
        WriteFloat(*userData.pointData, channels[CH_AGE], float(age));
        WriteFloat(*userData.pointData, channels[CH_LIFE], float(life));
        // A life of 0 gives a normalised age of 0 instead of a division by zero.
        WriteFloat(*userData.pointData, channels[CH_AGE_NORMALIZED], life > 0 ? float(age / life) : 0.0f);
        OutputPoint(p, true);
    }
    return true;
}

// Writes clone values, colours and points. The clone arrays are read once in front of the loop,
// then picked by key.
bool PointCloudGeometry::WriteKinetraClones(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    HostObject* source = tracked.Leaf();
    const HostCloneData* data = CloneDataOf(source);
    const HostCloneLibrary* lib = CloneLibrary();
    pointCloud->SetNumSphereSamples(pointMode == 5 && samples.samplesPerParticle > 1 ? 2 : 1);
    if (!data || !lib)
        return true;
    const Int32 count = lib->GetCount(data);
    // Colours are read and converted only if one of the two colour channels was declared.
    const bool colour = channels[CH_COLOR].index >= 0 || channels[CH_OBJECT_COLOR].index >= 0;
    kinetraChannels.ReadCloneArrays(data, colour);
    const bool colours = colour && kinetraChannels.colour.data;
    int32_t invalid = 0;
    const uint64_t seedHash = HashUInt32(uint32_t(seed));
    const bool byHash = DistributesByHash();
    for (auto& [key, p] : particles) {
        if (key >= uint64_t(count) || !p.valid)
            continue;
        if (!Distributes(key, byHash ? HashUInt32(uint32_t(seedHash + key)) : 0))
            continue;
        WriteInt(*userData.pointData, channels[CH_ID], int32_t(uint32_t(key)));
        kinetraChannels.WriteCloneValues(userData.pointData, int32_t(key), ctx.frame->colorConverter);
        if (colours) {
            const LWVector3 c = ctx.frame->colorConverter.ToRenderRGB(kinetraChannels.CloneColour(int32_t(key)));
            WriteFloat3(*userData.pointData, channels[CH_COLOR], c);
            WriteFloat3(*userData.pointData, channels[CH_OBJECT_COLOR], c);
        }
        // A refused clone is only counted; the total goes to the log once per layer and does not
        // make the extraction fail.
        if (!OutputPoint(p, true))
            ++invalid;
    }
    LogInvalid(tracked, layerIndex, layerCount, invalid);
    return true;
}

// There is no distribution among layers here: each layer draws one part of the referenced object,
// so each writes all the instances.
bool PointCloudGeometry::WriteRenderInstances(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    HostObject* source = tracked.Leaf();
    const HostInstanceLibrary* lib = InstanceLibrary();
    pointCloud->SetNumSphereSamples(pointMode == 5 && samples.samplesPerParticle > 1 ? 2 : 1);
    const Int64 count = lib ? lib->GetInstanceCount(source) : 0;
    const Vector* colours = lib ? lib->GetInstanceColors(source) : nullptr;
    const bool colour = channels[CH_COLOR].index >= 0 || channels[CH_OBJECT_COLOR].index >= 0;
    // Without instance colours the default object colour stands in.
    const LWVector3 fallback = ctx.frame->colorConverter.ToRenderRGB(ctx.frame->defaultObjectColor);
    for (auto& [key, p] : particles) {
        if (int64_t(key) >= count || !p.valid)
            continue;
        WriteInt(*userData.pointData, channels[CH_ID], int32_t(uint32_t(key)));
        if (colour) {
            const LWVector3 c = colours ? ctx.frame->colorConverter.ToRenderRGB(colours[key]) : fallback;
            WriteFloat3(*userData.pointData, channels[CH_COLOR], c);
            WriteFloat3(*userData.pointData, channels[CH_OBJECT_COLOR], c);
        }
        // Not tested again: captured transforms passed ValidRows when they were stored, and filled
        // slots are copies of such ones.
        OutputPoint(p, false);
    }
    return true;
}

// Writes the instances the object reports. When instancing, the object itself says by index which
// source each instance shows, so the seed and the distribution modes play no part.
bool PointCloudGeometry::WriteFlaggedInstances(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    pointCloud->SetNumSphereSamples(pointMode == 5 && samples.samplesPerParticle > 1 ? 2 : 1);
    FlaggedInstances answer;
    if (!QueryFlaggedInstances(tracked.Leaf(), answer) || !answer.ids || !answer.data.matrices)
        return true;
    const bool instancing = pointMode == 4;
    // Without indices no instance can be assigned to a layer, so none is written; the layer still
    // counts as extracted.
    if (instancing && !answer.data.indices) {
        SCENE_ASSERT(answer.data.indices != nullptr);
        return true;
    }
    const bool colour = channels[CH_COLOR].index >= 0 || channels[CH_OBJECT_COLOR].index >= 0;
    const int64_t n = answer.Usable(instancing, colour);
    const LWVector3 fallback = ctx.frame->colorConverter.ToRenderRGB(ctx.frame->defaultObjectColor);
    for (int64_t i = 0; i < n; ++i) {
        const ParticleSlots* found = FindParticle(answer.ids[i]);
        if (!found || !found->valid)
            continue;
        // Compared with the source's number, so all the layers made from one source object write
        // the same instances.
        if (instancing && answer.data.indices[i] != instanceSource.sourceIndex)
            continue;
        WriteInt(*userData.pointData, channels[CH_ID], int32_t(uint32_t(answer.ids[i])));
        if (colour) {
            const LWVector3 c =
                answer.data.values ? ctx.frame->colorConverter.ToRenderRGB(answer.data.values[i]) : fallback;
            WriteFloat3(*userData.pointData, channels[CH_COLOR], c);
            WriteFloat3(*userData.pointData, channels[CH_OBJECT_COLOR], c);
        }
        OutputPoint(*found, false);
    }
    return true;
}

namespace {

// Float values of one particle into its pending row, noting whether every one was finite.
struct FiniteWriter {
    // The values are tested as doubles before they are narrowed and are written in any case. The
    // caller looks at finite at the end and leaves the point out if one of them was bad.
    LWPointData& data;
    bool finite = true;
    void Float(const UserDataChannel& c, double v)
    {
        finite = finite && std::isfinite(v);
        WriteFloat(data, c, float(v));
    }
    void Float3(const UserDataChannel& c, const Vector& v)
    {
        finite = finite && FiniteVector(v);
        WriteFloat3(data, c, LWVector3{float(v.x), float(v.y), float(v.z)});
    }
    void Float3(const UserDataChannel& c, const LWVector3& v)
    {
        finite = finite && std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
        WriteFloat3(data, c, v);
    }
};

} // namespace

// Writes the built-in values and the host's extra data channels of each particle. A particle with
// a value that is not finite gives no point and is counted as invalid.
bool PointCloudGeometry::WriteSWParticles(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    pointCloud->SetNumSphereSamples(pointMode == 5 && samples.samplesPerParticle > 1 ? 2 : 1);
    const HostSWParticleLibrary* lib = SWParticleLibrary();
    HostElement* master = GetParticleMaster(ctx.frame->document);
    if (!lib || !master)
        return true;
    const ColorConverter& converter = ctx.frame->colorConverter;
    int32_t invalid = 0;
    const uint64_t seedHash = HashUInt32(uint32_t(seed));
    const bool byHash = DistributesByHash();
    LWPointData& row = *userData.pointData;
    for (auto& [key, p] : particles) {
        const HostSWParticle* sp = lib->FindParticle(master, Int64(key));
        if (!sp || !p.valid)
            continue;
        uint64_t h = 0;
        if (byHash) {
            // The same two rounds as for emitters. Here the keys are host ids, which can be larger
            // than 31 bits.
            h = HashUInt32(uint32_t(seedHash + key));
            if (int32_t(key >> 31) > 0)
                h = HashUInt32(uint32_t(h + (key >> 31)));
        }
        if (!Distributes(key, h))
            continue;
        WriteInt(row, channels[CH_ID], int32_t(uint32_t(key)));
        FiniteWriter w{row};
        const double age = Seconds(sp->age), life = Seconds(sp->life);
        w.Float(channels[CH_AGE], age);
        w.Float(channels[CH_LIFE], life);
        w.Float(channels[CH_AGE_NORMALIZED], life > 0 ? age / life : 0.0);
        w.Float3(channels[CH_VELOCITY], sp->velocity);
        w.Float(channels[CH_MASS], sp->mass);
        // The first three numbers are the axis and the fourth the speed, which go to separate
        // channels.
        w.Float3(channels[CH_SPIN_AXIS], Vector(sp->spin[0], sp->spin[1], sp->spin[2]));
        w.Float(channels[CH_SPIN_SPEED], sp->spin[3]);
        w.Float(channels[CH_SIZE], sp->size);
        w.Float3(channels[CH_SCALE], sp->scale);
        w.Float3(channels[CH_ALIGNMENT_X], sp->alignment.v1);
        w.Float3(channels[CH_ALIGNMENT_Y], sp->alignment.v2);
        w.Float3(channels[CH_ALIGNMENT_Z], sp->alignment.v3);
        WriteInt(row, channels[CH_RANDOM_SEED], sp->seed);
        w.Float3(channels[CH_COLOR], converter.ToRenderRGB(sp->colour));
        for (size_t d = 0; d < dataChannels.size(); ++d) {
            const UserDataChannel& c = dataChannels[d];
            // An undeclared channel is skipped before the host is asked for its value.
            if (c.index < 0)
                continue;
            const Int32 channel = Int32(c.value);
            // Each case passes a variable of exactly the type that the host writes for the
            // requested kind, so the type and the variable must be changed together. Each starts
            // at zero, which stands if the host writes nothing.
            switch (dataChannelTypes[d]) {
            case DTYPE_LONG: {
                Int32 v = 0;
                lib->GetChannelValue(master, sp, channel, SWDATA_INTEGER, &v);
                WriteInt(row, c, v);
                break;
            }
            case kDataBool: {
                Int32 v = 0;
                lib->GetChannelValue(master, sp, channel, SWDATA_BOOL, &v);
                WriteInt(row, c, v ? 1 : 0);
                break;
            }
            case DTYPE_REAL: {
                double v = 0.0;
                lib->GetChannelValue(master, sp, channel, SWDATA_REAL, &v);
                w.Float(c, v);
                break;
            }
            case DTYPE_TIME: {
                HostTime v;
                lib->GetChannelValue(master, sp, channel, SWDATA_TIME, &v);
                w.Float(c, Seconds(v));
                break;
            }
            case DTYPE_VECTOR:
            case kDataVector: {
                Vector v(0, 0, 0);
                lib->GetChannelValue(master, sp, channel, dataChannelTypes[d] == DTYPE_VECTOR ? SWDATA_VECTOR
                                                                                              : SWDATA_VECTOR2,
                                     &v);
                w.Float3(c, v);
                break;
            }
            default: break;
            }
        }
        // The order matters: with a bad value OutputPoint is not called at all, so no point refers
        // to that row.
        if (!w.finite || !OutputPoint(p, true))
            ++invalid;
    }
    LogInvalid(tracked, layerIndex, layerCount, invalid);
    return true;
}

// Writes the particles of one emitter and returns how many were refused. Filter and emitter index
// must be those used for collecting, as the key made from them has to be found again.
int32_t PointCloudGeometry::WriteExternalEmitter(HostObject* emitter, int32_t groupFilter, uint32_t emitterIndex,
                                                 const void* material, const void* videoPost, SceneUpdateContext& ctx)
{
    const FrameInfo& frame = *ctx.frame;
    const bool toRender = frame.renderSettings.GetBool(20915, false);
    const uint64_t seedHash = HashUInt32(uint32_t(seed));
    const bool byHash = DistributesByHash();
    LWPointData& row = *userData.pointData;
    int32_t invalid = 0;
    for (const void* p = ParticleLibFirstParticle(emitter); p; p = ParticleLibNextParticle(p)) {
        const Int32 id = ParticleLibGetId(p);
        const Int32 group = ParticleLibGetGroup(p);
        if (id < 0 || (groupFilter > 0 && group != groupFilter))
            continue;
        const uint64_t key = ExternalParticleKey(uint32_t(id), emitterIndex);
        const ParticleSlots* slots = FindParticle(key);
        if (!slots || !slots->valid)
            continue;
        uint64_t h = 0;
        if (byHash) {
            // Hashes the plain id, and for a group its number too, but not the emitter index. In
            // mode 3, particles with the same id in two emitters of one group therefore go to the
            // same source.
            h = HashUInt32(uint32_t(seedHash + uint32_t(id)));
            if (groupFilter > 0)
                h = HashUInt32(uint32_t(uint32_t(groupFilter) + h));
        }
        if (!Distributes(key, h))
            continue;
        WriteInt(row, channels[CH_ID], id);
        FiniteWriter w{row};
        // An evaluated material replaces the colour, size and transparency of the particle, and
        // its colour is written as it comes. Without one the particle's own values are used, with
        // a transparency of 0.
        if (material) {
            const ParticleMaterialValues m = ParticleLibEvaluateMaterial(material, p, frame.reserved1, videoPost);
            w.Float3(channels[CH_COLOR], m.colour);
            w.Float(channels[CH_SIZE], m.radius);
            w.Float(channels[CH_TRANSPARENCY], m.transparency);
        } else {
            const Vector c = ParticleLibGetColor(p);
            // The conversion of the particle's own colour depends on a render setting; otherwise
            // the host's value goes through unchanged.
            if (toRender)
                w.Float3(channels[CH_COLOR], frame.colorConverter.ToRenderRGB(c));
            else
                w.Float3(channels[CH_COLOR], c);
            w.Float(channels[CH_SIZE], ParticleLibGetSize(p));
            w.Float(channels[CH_TRANSPARENCY], 0.0);
        }
        const double age = ParticleLibGetAge(p), life = ParticleLibGetLife(p);
        w.Float(channels[CH_AGE], age);
        w.Float(channels[CH_LIFE], life);
        w.Float(channels[CH_AGE_NORMALIZED], life > 0 ? age / life : 0.0);
        w.Float3(channels[CH_VELOCITY], ParticleLibGetVelocity(p));
        w.Float(channels[CH_MASS], ParticleLibGetMass(p));
        WriteInt(row, channels[CH_GROUP_ID], group);
        w.Float(channels[CH_DENSITY], ParticleLibGetDensity(p));
        w.Float(channels[CH_DISTANCE], ParticleLibGetDistanceTravelled(p));
        w.Float(channels[CH_TEMPERATURE], ParticleLibGetTemperature(p));
        w.Float(channels[CH_FUEL], ParticleLibGetFuel(p));
        w.Float(channels[CH_FIRE], ParticleLibGetFire(p));
        w.Float(channels[CH_SMOKE], ParticleLibGetSmoke(p));
        w.Float(channels[CH_EXPANSION], ParticleLibGetExpansion(p));
        w.Float3(channels[CH_ROTATION], ParticleLibGetRotation(p));
        w.Float3(channels[CH_SPIN], ParticleLibGetSpin(p));
        w.Float3(channels[CH_UVW], ParticleLibGetUVW(p));
        if (!w.finite || !OutputPoint(*slots, true))
            ++invalid;
    }
    return invalid;
}

// Takes either the one emitter the object stands for or, for a group, all emitters in the order of
// the map, and adds up the refused particles for one log line.
bool PointCloudGeometry::WriteExternalParticles(TrackedObject& tracked, SceneUpdateContext& ctx)
{
    pointCloud->SetNumSphereSamples(pointMode == 5 && samples.samplesPerParticle > 1 ? 2 : 1);
    HostObject* source = UnwrapCacheObject(tracked.Leaf());
    const void* videoPost = nullptr;
    const void* material = FindExternalParticleMaterial(source, *ctx.frame, videoPost);
    int32_t invalid = 0;
    if (HostObject* emitter = ResolveExternalEmitter(source, ctx.frame->document)) {
        invalid = WriteExternalEmitter(emitter, 0, 0, material, videoPost, ctx);
    } else if (source->IsInstanceOf(kExternalGroup)) {
        const Int32 groupId = source->GetDataInstance()->GetInt32(kExternalGroupId, 0);
        uint32_t j = 0;
        if (groupId >= 1)
            for (const auto& [name, e] : ExternalEmitterMap(ctx))
                invalid += WriteExternalEmitter(e, groupId, j++, material, videoPost, ctx);
    }
    LogInvalid(tracked, layerIndex, layerCount, invalid);
    return true;
}

// Carries out one extraction: declares the point data, tells the cloud what to draw at each point,
// writes the values common to all points, fills gaps in the samples and has the writer for the
// source add the points. The common values must come before the first point, as later rows are
// copied from the pending one.
bool PointCloudGeometry::WritePoints(TrackedObject& tracked, TrackedObject* instanceTracked, SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    const int32_t id = ReadTagObjectId(tracked);
    LW_Log(LW_LOG_DEBUGVERBOSE, "PointCloud:\t'%s' Extracting Layer: %d / %d Particles: %lu",
           tracked.uniqueName.c_str(), layerIndex + 1, layerCount, static_cast<unsigned long>(particleCount));
    // An earlier extraction must have deleted its point data at the end of this function; a second
    // set made over it would be lost.
    SCENE_ASSERT(userData.pointData == nullptr);
    userData.CollectPointData(tracked, instanceTracked, channelList, extraMaterials);
    // Without channels or host entries nothing was declared: the points still need their rows.
    if (!userData.pointData)
        userData.BuildPointData({}, extraMaterials);
    SCENE_ASSERT(userData.pointData != nullptr);
    if (!userData.pointData)
        return false;
    pointCloud->SetPointData(userData.pointData);
    if (instancedMesh) {
        // The geometry is held as its base type, so the cast finds out whether it really has a
        // core mesh to refer to. Otherwise the cloud is given null.
        auto* mesh = dynamic_cast<SceneMeshBase*>(instancedMesh);
        SCENE_ASSERT(mesh && mesh->coreObject);
        pointCloud->SetMeshInstance(mesh ? mesh->coreObject : nullptr);
    } else if (instancedProxy) {
        auto* proxy = dynamic_cast<SceneProxyGeometry*>(instancedProxy);
        SCENE_ASSERT(proxy && proxy->coreProxy);
        pointCloud->SetProxyInstance(proxy ? proxy->coreProxy : nullptr);
    } else if (generatedMesh) {
        // The generated mesh carries the same object id as the cloud that draws it.
        generatedMesh->SetObjectId(uint32_t(id));
        pointCloud->SetMeshInstance(generatedMesh);
    } else {
        pointCloud->SetMeshInstance(nullptr);
    }
    pointCloud->SetMatteInfo(*matteInfo);
    pointCloud->SetObjectId(uint32_t(id));
    coreCalls += 4;
    // Every row starts as a copy of the pending one: the host values written now reach every point.
    userData.WriteAllHostValues(tracked, instanceTracked, frame.colorConverter, userData.pointData);
    // One sample a particle leaves no other slot to fill an empty one from.
    if (samples.samplesPerParticle > 1)
        for (auto& [key, p] : particles)
            FillEmptySlots(p, samples);
    // Tested in the same order as in SetUp and CollectParticles, so that the writer is the one the
    // channels and keys were made for.
    HostObject* source = UnwrapCacheObject(tracked.Leaf());
    bool ok = false;
    if (source->IsInstanceOf(TYPE_PARTICLE_EMITTER))
        ok = WriteEmitterParticles(tracked, ctx);
    else if (source->IsInstanceOf(kTypeKinetraData))
        ok = WriteKinetraClones(tracked, ctx);
    else if (IsHostParticleGeometry(source))
        ok = WriteSWParticles(tracked, ctx);
    else if (IsExternalParticleObject(source))
        ok = WriteExternalParticles(tracked, ctx);
    else if (ReadParticleSourceFlag(source))
        ok = WriteFlaggedInstances(tracked, ctx);
    else if (IsRenderInstance(source))
        ok = WriteRenderInstances(tracked, ctx);
    pointCloud->SetObjectFlag(frame.coreObjectFlag ? 1u : 0u);
    if (AttributeTextTable* texts = ctx.cryptomatteNames; texts && !texts->empty()) {
        // The texts of the instanced object go under the name of its mesh, those of the cloud
        // under the cloud's own name. The first are published only when a mesh is instanced and
        // its tracked object is known.
        const auto* mesh = dynamic_cast<const SceneMeshBase*>(instancedMesh);
        if (pointMode == 4 && mesh && instanceTracked)
            userData.PublishTexts(*instanceTracked, 1, mesh->GetCoreName(), int32_t(mesh->geometryId), *texts);
        userData.PublishTexts(tracked, 0, GetCoreName(), 0, *texts);
    }
    // The point data lives for one extraction. Both the pointer and the gathered values are
    // cleared, so the next one starts from nothing.
    LW_PointData_Delete(userData.pointData);
    userData.pointData = nullptr;
    userData.empty = true;
    userData.gathered.clear();
    return ok;
}

// Does the layer's work once the samples are captured: decides whether the points have to be
// written again and has that done. Besides a pending extraction, changed user data, another time,
// visibility, matte settings or object id are reasons.
bool PointCloudGeometry::Update(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* instanceTracked = nullptr;
    if (!SetUp(users, instanceTracked, ctx, false))
        return false;
    if (!HasPrimitive())
        return true;
    TrackedObject* tracked = FirstUser(users);
    if (!tracked || !pointCloud)
        return false;
    FrameInfo& frame = *ctx.frame;
    // Velocity blur needs only the state at the frame's own sample, so the particles are collected
    // and captured here; UpdateSamples passes such layers over.
    if (velocityBlur) {
        samples.Clear(pointMode == 5);
        CollectParticles(*tracked, ctx);
        CaptureCurrentSample(*tracked, ctx, uint32_t(frame.motion.frameSampleIndex));
    }
    // Asked before the point data is built anew, since building it takes over the present state.
    bool forced = userData.IsStale(*tracked, instanceTracked);
    const HostTime now = frame.document ? frame.document->GetTime() : HostTime();
    if (NewerTime(extractionTime, now))
        forced = true;
    const int32_t mask = int32_t(ReadTagVisibilityFlags(*tracked));
    // Also looks at the cloud's own flags, so a change made to them from elsewhere is noticed even
    // if the tag's mask is the same. A new mask that maps to the same flags does not force a new
    // extraction.
    if (mask != visibilityMask || int32_t(pointCloud->GetCachedMeshFlags()) != coreMeshFlags) {
        const uint32_t mapped = ToCachedMeshFlags(uint32_t(mask), pointCloud->GetCachedMeshFlags());
        if (mapped != pointCloud->GetCachedMeshFlags()) {
            pointCloud->SetCachedMeshFlags(mapped);
            forced = true;
        }
        visibilityMask = mask;
        coreMeshFlags = int32_t(pointCloud->GetCachedMeshFlags());
    }
    bool matteChanged = false;
    ReadTagMatteInfo(*matteInfo, *tracked, frame.colorConverter, matteChanged);
    const int32_t id = ReadTagObjectId(*tracked);
    if (matteChanged || uint32_t(id) != pointCloud->GetObjectId())
        forced = true;
    // Nothing is due, so the points of the last extraction stay in the core.
    if (!forced && !(flags & POINTCLOUD_EXTRACT))
        return true;
    const bool ok = WritePoints(*tracked, instanceTracked, ctx);
    // After a failure the extraction flag and the old time remain, so the next Update tries again.
    if (ok) {
        extractionTime[0] = double(now.num), extractionTime[1] = double(now.den);
        flags &= ~POINTCLOUD_EXTRACT;
        flags |= POINTCLOUD_EXTRACTED;
    }
    return ok;
}

// --- item ---

ScenePointCloud::~ScenePointCloud()
{
    // The layers belong to the item. Destroying them also gives back the use counts they hold on
    // instanced geometries.
    for (PointCloudGeometry* layer : layers) {
        SceneGeometry* g = layer;
        DestroySceneGeometry(g);
    }
}

// Counts both a mesh that a layer instances and a shape it generated itself. Null gives false, so
// layers without any mesh do not match it.
bool ScenePointCloud::InstancesCoreMesh(const LWMesh* mesh) const
{
    for (const PointCloudGeometry* layer : layers) {
        const auto* instanced = dynamic_cast<const SceneMeshBase*>(layer->instancedMesh);
        if (mesh && ((instanced && instanced->coreObject == mesh) || layer->generatedMesh == mesh))
            return true;
    }
    return false;
}

// Keeps the key, because layers added in a later update are initialised with it too.
bool ScenePointCloud::FirstUpdate(const TrackedObjectSet& instances, uint64_t key, SceneUpdateContext& ctx)
{
    geometryKey = key;
    sourceCount = 0;
    distributionMode = seed = 0;
    TrackedObject* first = FirstUser(instances);
    SCENE_ASSERT(first != nullptr);
    if (first)
        name = first->uniqueName;
    return SetUpLayers(instances, ctx);
}

// Finds out how many layers the cloud needs, adds or removes layers to match, then gives each its
// source record and sets it up. Called at the first update and again at every later one, so a
// changed object list shows up as more or fewer layers.
bool ScenePointCloud::SetUpLayers(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    instanceSources.clear();
    sourceCount = 0;
    distributionMode = seed = 0;
    TrackedObject* first = FirstUser(users);
    if (!first)
        return false;
    HostObject* source = first->Leaf();
    size_t count = 0;
    int32_t sources = 0;
    if (ReadParticleSourceFlag(source)) {
        InstanceSourceEntry* entry = ctx.tracker ? ctx.tracker->FindEntry(*first) : nullptr;
        if (!entry)
            return false;
        // Only the tracker's mode 0 instances objects; the shapes need one layer for all
        // particles.
        if (entry->data.mode != 0) {
            count = 1;
        } else {
            CollectTrackerInstanceSources(instanceSources, *first, sources, ctx);
            count = instanceSources.size();
        }
    } else if (IsRenderInstance(source)) {
        CollectRenderInstanceSources(instanceSources, *first, sources, ctx);
        count = instanceSources.size();
    } else if (const BaseContainer* data = ObjectTagData(source)) {
        if (data->GetInt32(kPointMode, 0) == 4) {
            if (data->GetCustomData(kObjectList, CUSTOMDATATYPE_OBJECTLIST))
                CollectTagInstanceSources(instanceSources, data, sources, ctx);
            count = instanceSources.size();
            distributionMode = data->GetInt32(kDistribution, 0);
            seed = data->GetInt32(kSeed, 0);
        } else {
            count = 1;
        }
    }
    // Sources and layers are counted apart. A list of two objects, the first with three meshes and
    // the second with one, gives 2 sources but 4 layers.
    sourceCount = uint32_t(sources);

    // Surplus layers are taken from the end, so the others keep their core clouds and names.
    while (layers.size() > count) {
        SceneGeometry* g = layers.back();
        DestroySceneGeometry(g);
        layers.pop_back();
    }
    bool ok = true;
    while (layers.size() < count) {
        auto* layer = kx::New<PointCloudGeometry>();
        // Without memory for a layer the set-up stops here.
        if (!layer)
            return false;
        // Set before Initialize, which already names the cloud after the index.
        layer->layerIndex = int32_t(layers.size());
        layer->layerCount = int32_t(count);
        const uint64_t key = geometryKey;
        // A layer the core made no point cloud or matte for is dropped: it could never be set up.
        if (!layer->Initialize(users, &key, ctx) && (!layer->pointCloud || !layer->matteInfo)) {
            SceneGeometry* g = layer;
            DestroySceneGeometry(g);
            return false;
        }
        layers.push_back(layer);
    }
    // Records and layers are paired by position in the set's order. A record that sorts in at the
    // front therefore shifts the sources of all the layers behind it.
    auto record = instanceSources.begin();
    for (size_t i = 0; i < layers.size(); ++i) {
        PointCloudGeometry& layer = *layers[i];
        layer.layerIndex = int32_t(i);
        layer.layerCount = int32_t(count);
        layer.group = nullptr;
        if (record != instanceSources.end()) {
            // Read before SetUp can change the mode. A layer that was instancing needs new points
            // when its source changes; one that starts instancing gets the flag from SetUp.
            const bool wasInstancing = layer.pointMode == 4;
            if (layer.instanceSource.Assign(*record) && wasInstancing)
                layer.flags |= POINTCLOUD_EXTRACT;
            ++record;
        }
        TrackedObject* unused = nullptr;
        if (!layer.SetUp(users, unused, ctx))
            ok = false;
    }
    return ok;
}

// The item's part of a frame: layers set up, their tables prepared and, for distribution mode 2,
// the particles dealt out at random. Capturing the samples and writing the points follow in later
// calls.
bool ScenePointCloud::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool)
{
    if (!tracked)
        return false;
    TrackedObjectSet users;
    ObjectRefSetInsert(users, tracked);
    if (!SetUpLayers(users, ctx))
        return false;
    bool ok = true;
    for (PointCloudGeometry* layer : layers) {
        if (!layer->PrepareFrame(*tracked, ctx))
            ok = false;
        // Dropped before the groups are built anew below, as the old sets go away with that.
        layer->group = nullptr;
    }
    if (!ok)
        return false;
    if (sourceCount > 1 && !layers.empty() && distributionMode == 2) {
        groups.assign(sourceCount, {});
        // Seeded from the tag's value alone, so the same particles in the same order are dealt out
        // in the same way in each frame.
        random.Seed(uint32_t(seed));
        for (const auto& [key, slots] : layers.front()->particles) {
            // One draw per particle decides its source: with 4 sources, a draw of 0.6 gives 2.4
            // and thus source 2. The limit in the next line catches a draw that would land on the
            // count itself.
            const size_t g = size_t(random.Next() * double(sourceCount));
            groups[std::min(g, groups.size() - 1)].insert(key);
        }
        for (PointCloudGeometry* layer : layers) {
            // Layers made from one source share its set, so all parts of an instanced object
            // appear at the same particles.
            const int32_t s = layer->instanceSource.sourceIndex;
            if (!layer->instanceSource.name.empty() && s >= 0 && size_t(s) < groups.size())
                layer->group = &groups[size_t(s)];
        }
    }
    return true;
}

// Called once for each motion sample while the document stands at its time. Layers with velocity
// blur, without a primitive or with nothing to extract are passed over.
void ScenePointCloud::UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex)
{
    SCENE_ASSERT(tracked && tracked->Leaf());
    if (!tracked || !tracked->Leaf())
        return;
    for (PointCloudGeometry* layer : layers) {
        if (layer->velocityBlur || !layer->HasPrimitive() || !(layer->flags & POINTCLOUD_EXTRACT))
            continue;
        // With a single sample per particle everything goes to row 0, whatever index was passed.
        const uint32_t slot = layer->transformSampleCount >= 2 ? sampleIndex : 0;
        LWVector4 camera[3];
        CameraFrame(ctx, slot, camera);
        layer->CaptureSample(*tracked, ctx, slot, camera);
    }
}

SceneItem* CreateScenePointCloud(size_t)
{
    return kx::New<ScenePointCloud>();
}

// Connects this translation with the rest of the plug-in: the factory for the item kind and the
// three collectors, one for each way in which a cloud can name the objects it instances.
void InstallPointCloudTranslation()
{
    SetSceneItemFactory(ITEM_POINT_CLOUD, &CreateScenePointCloud);
    PointCloudSourceCollectors collectors;
    collectors.particleSources = &CollectPointCloudInstanceSources;
    collectors.renderInstances = &ScanPointCloudSource;
    collectors.objectLists = &CollectPointCloudInstanceObjects;
    SetPointCloudSourceCollectors(collectors);
}
