/*
 * Walks a host document, keeps a record for each object path that is to be translated, and grades
 * the difference from the previous scan as 0 (none), 1 (transforms only) or 2 (anything else).
 * Scan drives it: TrackerWalker keeps a stack of path elements, TrackPath classifies that stack
 * and takes a record from a pool, UpdateTrackedObject evaluates it, and ExpandTrackedObject
 * multiplies it out over clones and render instances. Checksums build up in m_sums as records are
 * filled, and Scan compares them with the earlier ones at the end. ResolveObjects replays the
 * stored link paths against a document, so it depends on what an earlier Scan left behind.
 */
#include "ObjectTracker.h"
#include "OrnatrixHair.h"

#include "GraphMaterial.h"
#include "ProfileNodes.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneExtension.h"
#include "SceneMaterial.h"
#include "ScenePointCloud.h"
#include "Tags/ObjectTagReaders.h"
#include "VolumeObject/VolumeObject.h"
#include "base/HostParams.h"
#include "base/MatrixMath.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/scene.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Host and plug-in types the scan tells apart.
enum : Int32 {
    TYPE_OBJECT_TAG = 1036222, // "Tlwobject"
    TYPE_COMPOSITING_TAG = 5637,
    TYPE_USER_DATA_TAG = 1041349,
    TYPE_LIGHT_OBJECT = 1036751, // "Olwlight"
    TYPE_SKY_OBJECT = 1036754,   // "Olwsky"
    TYPE_ENVIRONMENT_OBJECT = 1036757, // "Olwenvironment"
    TYPE_PROXY_OBJECT = 1038649, // "Olwproxy"
    TYPE_HAIR = 1017305,
    TYPE_HOST_ENVIRONMENT = 5105,
    TYPE_HOST_FOREGROUND = 5122,
    TYPE_OUTSIDE_PARTICLES = 1027133,
    TYPE_PARTICLE_GROUP = 1018545,
    TYPE_CLONE_INSTANCER = 1018544,
    TYPE_KINETRA_CLONER = 1018639,
    TYPE_ORNATRIX_HAIR = 1050340,
    TYPE_LINE_OBJECT = 5137,
    TYPE_CAMERA = 5103,
    TYPE_COLOR_ALPHA = 1036232,
};

// Parameters the scan reads.
enum : Int32 {
    RS_GATHER_CLONES = 26001,
    RS_ENVIRONMENT_AS_LIGHT = 20924,
    HAIR_RENDER = 1190,
    CLONER_INSTANCE_MODE = 1025, // 1: the cache holds instances of the clone targets
    CLONER_FIXED_CLONES = 1021,
    CLONE_INDEX = 440000062,
    OBJECTTAG_PARTICLE_OBJECTS = 3002,
    PARTICLE_SOURCE_FLAG = 641040186,
    ID_USERDATA = 700,
    COLOR_ALPHA_ALPHA = 1001, // the alpha sub-parameter of a colour with alpha
};

// Change kinds the counts are taken with.
constexpr UInt32 kObjectChangeKinds = 108;
// Taken as bits, 110 is the common mask 108 with 2 added; ObjectDirtyCount uses it for render
// instances only.
constexpr UInt32 kMultiInstanceChangeKinds = 110;
// 124 is 108 with 16 added, the same bit that a cache owner is asked for on its own through
// kCacheOwnerChangeKinds.
constexpr UInt32 kGeneratorChangeKinds = 124;
constexpr UInt32 kCacheOwnerChangeKinds = 16;
constexpr int kProfileObjectScan = 1;

// Entry stamps are unique in the process, so an entry never mistakes a recomputed parent for the
// one it was computed under.
std::atomic<uint64_t> g_nextEntryStamp{1};

// A null object counts as disabled, so callers can pass the result of a link or path lookup
// directly.
bool IsEnabled(const HostObject* object)
{
    return object && object->GetMode(OBJECT_MODE_ENABLED) != 0;
}

// Null without a host. The lookup result is handed on as it is, so callers have to test the
// pointer before using it.
const HostInstanceLibrary* InstanceLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostInstanceLibrary*>(
                      host->LookupLibrary(LIBRARY_INSTANCES, Int32(sizeof(HostInstanceLibrary))))
                : nullptr;
}

// The same rule as for InstanceLibrary: the result may be null, and both the clone gathering and
// the path evaluation test it.
const HostCloneLibrary* CloneLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostCloneLibrary*>(
                      host->LookupLibrary(LIBRARY_CLONE_DATA, Int32(sizeof(HostCloneLibrary))))
                : nullptr;
}

// The instance count of a render instance, else -1.
int64_t MultiInstanceCount(const HostObject* object)
{
    // The result -1 covers both an object that is no render instance and a missing library.
    // EvaluateObjectPath treats it like a count of 0: no instance index is valid.
    if (!object || !IsRenderInstance(object))
        return -1;
    const HostInstanceLibrary* lib = InstanceLibrary();
    return lib ? lib->GetInstanceCount(object) : -1;
}

// Asks the tag for its clone data by message. The pointer starts as null, so a tag that accepts
// the message without setting anything still reads as having no data; callers test the pointer,
// not just the tag.
const HostCloneData* ReadCloneData(HostTag* tag)
{
    if (!tag)
        return nullptr;
    const HostCloneData* data = nullptr;
    if (!tag->Message(MSG_GET_CLONE_DATA, &data))
        return nullptr;
    return data;
}

// Chains the matrix into a running hash by seeding with the hash so far, so the order in which
// matrices are added is part of the result.
void HashMatrix(const Matrix& m, CityUint128& hash)
{
    // Copied into a plain array so that exactly the twelve values are hashed, whatever the layout
    // of the host's matrix type is.
    const double words[12] = {m.off.x, m.off.y, m.off.z, m.v1.x, m.v1.y, m.v1.z,
                              m.v2.x,  m.v2.y,  m.v2.z,  m.v3.x, m.v3.y, m.v3.z};
    hash = CityHash128WithSeed(reinterpret_cast<const char*>(words), sizeof(words), hash);
}

// What tells one element from another in a sum of change counts: its type and marker.
uint64_t ElementIdentity(const HostElement* element)
{
    const HostMarker& marker = element->GetMarker();
    // The type is the seed and the marker bytes are the data, so both take part in one value. The
    // cast through uint32_t keeps a negative type from being sign-extended to 64 bits.
    return CityHash64WithSeed(reinterpret_cast<const char*>(marker.GetBytes()), size_t(marker.GetSize()),
                              uint64_t(uint32_t(element->GetType())));
}

// Starts from a fixed seed instead of chaining, so the result can be added to a sum in which the
// order of the objects must not matter.
uint32_t HashMatrix32(const Matrix& m)
{
    const double words[12] = {m.off.x, m.off.y, m.off.z, m.v1.x, m.v1.y, m.v1.z,
                              m.v2.x,  m.v2.y,  m.v2.z,  m.v3.x, m.v3.y, m.v3.z};
    return HashBytes(words, sizeof(words), 0);
}


// Accepts an affine matrix whose first three rows are the axes and whose fourth row is the
// translation. A scale of exactly 0 on an axis fails, while a tiny one such as 1e-20 passes, since
// the test is for exact zero. A zero translation is fine.
bool IsValidLWTransform(const LWMatrix4x4& m)
{
    // This has to come before the axis test: a NaN compares unequal to 0, so a row holding one
    // would pass as a usable axis there.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m.m[r][c]))
                return false;
    if (m.m[0][3] != 0.0f || m.m[1][3] != 0.0f || m.m[2][3] != 0.0f || m.m[3][3] != 1.0f)
        return false;
    for (int r = 0; r < 3; ++r)
        if (m.m[r][0] == 0.0f && m.m[r][1] == 0.0f && m.m[r][2] == 0.0f)
            return false;
    return true;
}

// TrackerWalker::Enter uses this test twice, to skip the generator's instance objects and to
// gather its clone records. Both uses must agree: an instance that is skipped without a clone
// record would be missing from the scene.
bool IsCloneInstanceGenerator(const HostObject* object)
{
    return object && object->IsInstanceOf(TYPE_CLONE_INSTANCER) && IsEnabled(object) &&
           GetParamInt(object, CLONER_INSTANCE_MODE) == 1;
}

// Reads the stored value straight from the object's container. When the entry is missing or is not
// an Int32, index stays as the caller set it, so only the return value tells whether it means
// anything.
bool HoldsCloneIndex(const HostObject* object, Int32& index)
{
    const HostVariant* v = object ? object->GetDataInstance()->Find(CLONE_INDEX) : nullptr;
    if (!v || v->GetType() != HostVariant::Type::Int32)
        return false;
    index = v->GetInt32();
    return true;
}

// The object an instance object in a clone generator's cache shows, when it is a direct child of
// that cache.
HostObject* CloneTargetOf(const HostObject* instance, const HostObject* generator, const HostDocument* document)
{
    if (!instance || !instance->IsInstanceOf(Oinstance) || !generator)
        return nullptr;
    HostObject* target = GetInstanceLink(instance, document, 0);
    HostObject* cache = generator->GetCache();
    // The parent must be the cache itself. A target deeper down or outside the cache gives null,
    // and the walk then treats the instance like any other object.
    return target && cache && target->GetUp() == cache ? target : nullptr;
}

// The materials whose changes a frame sees: the assigned ones and what their graphs reference,
// directly or further down. Only their counts are summed, so the set's order does not show.
void CollectMaterials(HostMaterial* material, std::set<HostMaterial*>& out)
{
    if (!material)
        return;
    out.insert(material);
    // Both sets start empty on each call, so a graph shared by two materials is walked once for
    // each of them; the output set drops the duplicates.
    MaterialReferenceSet references;
    MaterialReferenceSet visited;
    CollectMaterialReferences(material, references, visited);
    out.insert(references.begin(), references.end());
}

// Asks scene extension i whether it takes the object. Its type list is a filter that compares
// exact types, not inheritance, and an empty list lets each object through to AcceptObject. The
// mask may be rewritten there, so callers pass a copy and use it only when the answer is true.
bool ExtensionTakes(FrameInfo& frame, size_t i, HostObject* object, Int32& mask)
{
    if (!frame.sceneExtensions || i >= frame.sceneExtensions->size())
        return false;
    SceneExtension* ext = (*frame.sceneExtensions)[i];
    if (!ext)
        return false;
    std::vector<Int32> types;
    ObjectTypesOf(*ext, types);
    if (!types.empty() && std::find(types.begin(), types.end(), object->GetType()) == types.end())
        return false;
    return ext->AcceptObject(object, mask);
}

} // namespace

// --- link paths ---

bool operator<(const LinkPathElement& a, const LinkPathElement& b)
{
    // The fields are compared in turn, the link id first. m_trackedPaths is keyed by paths built
    // from these elements, so a field that tells two paths apart has to be compared here or the
    // two would merge into one entry.
    if (a.linkId != b.linkId)
        return a.linkId < b.linkId;
    // An element without a clone counts as clone index -1 and so sorts ahead of clone 0. Clones
    // are compared by index only, not by colour or address.
    int32_t ca = a.clone ? a.clone->cloneIndex : -1, cb = b.clone ? b.clone->cloneIndex : -1;
    if (ca != cb)
        return ca < cb;
    if (a.context.flags != b.context.flags)
        return a.context.flags < b.context.flags;
    if (a.context.instanceIndex != b.context.instanceIndex)
        return a.context.instanceIndex < b.context.instanceIndex;
    if (a.context.cloneBase != b.context.cloneBase)
        return a.context.cloneBase < b.context.cloneBase;
    return a.context.cloneStride < b.context.cloneStride;
}

// Derived from the order, so that equality and order cannot disagree when a field is added to one
// of them.
bool operator==(const LinkPathElement& a, const LinkPathElement& b)
{
    return !(a < b) && !(b < a);
}

// For a one-off lookup. Filling records goes through the other overload with a string that is
// reused from call to call.
std::string BuildObjectPathKey(const LinkPath& path)
{
    std::string key;
    BuildObjectPathKey(path, key);
    return key;
}

// Writes the link ids joined by '/', with '^' in front of an element reached through an instance
// and '#' before a clone or instance index. Link 4 followed by link 7 as instance 2 gives
// "4/^7#2". A PATH_WITHOUT_CLONE element adds no mark of its own.
void BuildObjectPathKey(const LinkPath& path, std::string& key)
{
    key.clear();
    // The longest 64-bit value has 20 digits, so the conversion always fits and its error result
    // needs no test.
    char digits[24];
    auto append = [&key, &digits](uint64_t value) {
        const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
        key.append(digits, end);
    };
    for (size_t i = 0; i < path.size(); ++i) {
        const LinkPathElement& e = path[i];
        if (i > 0)
            key += '/';
        if (e.context.flags & (PATH_VIA_INSTANCE | PATH_INSTANCE_INDEXED))
            key += '^';
        append(e.linkId);
        // A clone index takes precedence over an instance index, so an element carries one '#' at
        // most.
        if (e.clone && e.clone->cloneIndex >= 0) {
            key += '#';
            append(uint64_t(e.clone->cloneIndex));
        } else if (e.context.flags & PATH_INSTANCE_INDEXED) {
            key += '#';
            append(uint64_t(e.context.instanceIndex));
        }
    }
}

// Inverts an affine matrix by cofactors. A determinant of exactly 0 returns a default matrix
// instead of dividing by zero, so the caller gets no sign that there was no inverse. With a scale
// of 2 and an offset of (4, 0, 0) the result scales by 0.5 and has an offset of (-2, 0, 0).
Matrix InvertMatrix(const Matrix& m)
{
    const Vector& a = m.v1;
    const Vector& b = m.v2;
    const Vector& c = m.v3;
    // Triple product a . (b x c).
    double det = a.x * (b.y * c.z - b.z * c.y) - b.x * (a.y * c.z - a.z * c.y) + c.x * (a.y * b.z - a.z * b.y);
    if (det == 0.0)
        return Matrix();
    double inv = 1.0 / det;
    // Rows of the inverse of the column matrix [a b c].
    Vector r0((b.y * c.z - b.z * c.y) * inv, (b.z * c.x - b.x * c.z) * inv, (b.x * c.y - b.y * c.x) * inv);
    Vector r1((a.z * c.y - a.y * c.z) * inv, (a.x * c.z - a.z * c.x) * inv, (a.y * c.x - a.x * c.y) * inv);
    Vector r2((a.y * b.z - a.z * b.y) * inv, (a.z * b.x - a.x * b.z) * inv, (a.x * b.y - a.y * b.x) * inv);
    Matrix r;
    // r0 to r2 are rows, but a Matrix holds its axes as columns, so each axis picks one component
    // from each row.
    r.v1 = Vector(r0.x, r1.x, r2.x);
    r.v2 = Vector(r0.y, r1.y, r2.y);
    r.v3 = Vector(r0.z, r1.z, r2.z);
    const Vector& o = m.off;
    // The inverse of "rotate and scale, then add o" is to subtract o first. Folded into one
    // offset, that is the inverse rows applied to o and negated.
    r.off = Vector(-(r0.x * o.x + r0.y * o.y + r0.z * o.z), -(r1.x * o.x + r1.y * o.y + r1.z * o.z),
                   -(r2.x * o.x + r2.y * o.y + r2.z * o.z));
    return r;
}

// --- tracked objects ---

namespace {

// Compares the same four context fields that the order of LinkPathElement looks at; the two have
// to be kept in step.
bool SameContext(const WalkContext& a, const WalkContext& b)
{
    return a.flags == b.flags && a.instanceIndex == b.instanceIndex && a.cloneBase == b.cloneBase &&
           a.cloneStride == b.cloneStride;
}

// Whether the record already holds the path. Clone entries of an earlier pass belong to clone
// records that are gone, so paths with clones never count as the same.
bool SamePath(const TrackedObject& record, const LinkPath& linkPath, const std::vector<PathElement>& path)
{
    if (record.linkPath.size() != linkPath.size() || record.objectPath.size() != path.size() ||
        path.size() != linkPath.size())
        return false;
    // All three lengths have been found equal above, so one index serves both lists of the record
    // and both arguments.
    for (size_t i = 0; i < path.size(); ++i) {
        const LinkPathElement& a = record.linkPath[i];
        const LinkPathElement& b = linkPath[i];
        if (a.clone || b.clone || a.linkId != b.linkId || !SameContext(a.context, b.context))
            return false;
        // The object is compared as well as the link id, because a link can resolve to another
        // object than in the last pass, and the record keeps the object pointers too.
        if (record.objectPath[i].object != path[i].object ||
            !SameContext(record.objectPath[i].context, path[i].context))
            return false;
    }
    return true;
}

} // namespace

TrackedObject::TrackedObject(const LinkPath& lp, const std::vector<PathElement>& path, const std::string& key)
{
    Set(lp, path, key);
}

// Gives the record a new identity. The evaluated values belong to the path it held before, so they
// are reset along with it.
void TrackedObject::Set(const LinkPath& lp, const std::vector<PathElement>& path, const std::string& key)
{
    linkPath = lp;
    objectPath = path;
    pathKey = key;
    // Counts the elements reached through an instance. TrackedObjectOrder sorts by this first, so
    // it must be recomputed whenever the path is replaced.
    flaggedCount = 0;
    for (const PathElement& e : objectPath)
        if (e.context.flags & PATH_VIA_INSTANCE)
            ++flaggedCount;
    ClearEvaluation();
}

// Resets what belongs to one evaluation and keeps the path and its key, which is all a pooled
// record needs when it gets the same path again. Names and the world matrix are not touched here:
// EvaluateObjectPath and UpdateTrackedObject overwrite them.
void TrackedObject::ClearEvaluation()
{
    flags = 0;
    attributeHash = 0;
    userDataStamp = 0;
    fingerprintA = 0;
    fingerprintB = 0;
    for (int i = 0; i < 3; ++i)
        colour[i] = ownColour[i] = displayColour[i] = 1.0f;
    visibility = 1.0f;
    // GetTags fills the same list under this lock. The ranges it hands out point into the list, so
    // none may be used after this call.
    CoreLockGuard guard(tagCacheLock);
    tagCache.clear();
    tagCacheFilled.store(false, std::memory_order_release);
}

// Cuts the name out of the unique name: from after the first ':' up to the last '@', which
// UpdateTrackedObject puts before the link id. "p:cube@12" gives "cube", and "cube@12" without a
// prefix gives the same.
std::string TrackedObject::GetName() const
{
    size_t colon = uniqueName.find(':');
    size_t start = colon == std::string::npos ? 0 : colon + 1;
    size_t at = uniqueName.rfind('@');
    size_t end = at != std::string::npos && at > start ? at : uniqueName.size();
    return start <= end ? uniqueName.substr(start, end - start) : std::string();
}

// Climbs from the leaf to the root and remembers the latest index met until an enabled cloner
// turns up. Each step overwrites the index, so the one nearest below the cloner is returned. When
// the result is false, index may still hold a value from the climb and must not be used.
bool TrackedObject::GetKinetraCloneIndex(int32_t& index, HostObject*& cloner) const
{
    index = -1;
    cloner = nullptr;
    for (size_t n = objectPath.size(); n-- > 0;) {
        HostObject* object = objectPath[n].object;
        // A cloner counts only when an index was found below it. Otherwise it is treated like any
        // other element and may supply an index for a cloner further up.
        if (object && object->IsInstanceOf(TYPE_KINETRA_CLONER) && index >= 0 && IsEnabled(object)) {
            cloner = object;
            break;
        }
        if (n >= linkPath.size())
            continue;
        const LinkPathElement& e = linkPath[n];
        if (e.context.flags & PATH_INSTANCE_INDEXED) {
            int64_t p = int64_t(e.context.instanceIndex);
            int64_t q = e.context.cloneBase, r = e.context.cloneStride;
            // With base q and stride r, instance p is clone q + r * p + 1: for q = 10, r = 4 and p
            // = 3 that is 23. A stride of 0 means plain numbering, so p = 3 gives 4. Indices from
            // clone entries or stored on objects are taken without the added 1.
            index = int32_t(r != 0 ? q + r * p + 1 : p + 1);
        } else if (e.clone) {
            index = e.clone->cloneIndex;
        } else {
            Int32 stored = 0;
            if (HoldsCloneIndex(object, stored))
                index = stored;
        }
    }
    return cloner != nullptr && index >= 0;
}

// Gathers the tags of all objects on the path and reverses the list, so the leaf's tags come first
// and, within one object, its last tag comes first. A path A (a1, a2) over B (b1, b2) gives b2,
// b1, a2, a1. The list is built once and kept until ClearEvaluation.
TagRange TrackedObject::GetTags()
{
    CoreLockGuard guard(tagCacheLock);
    // Tested under the lock, so two threads that ask at the same time fill the list only once.
    if (!tagCacheFilled.load(std::memory_order_acquire)) {
        tagCache.clear();
        for (const PathElement& e : objectPath)
            for (HostTag* tag = e.object ? e.object->GetFirstTag() : nullptr; tag; tag = tag->GetNext())
                tagCache.push_back(tag);
        std::reverse(tagCache.begin(), tagCache.end());
        tagCacheFilled.store(true, std::memory_order_release);
    }
    return TagRange{tagCache.data(), -1, int64_t(tagCache.size())};
}

// Returns the match nearest to the leaf. It is the first of its type by definition, hence a type
// position of 0. Both outputs stay untouched when nothing matches.
HostTag* TrackedObject::FindTag(Int32 type, int32_t& position, int32_t& typePosition)
{
    TagRange range = GetTags();
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        if (range.tags[i]->IsInstanceOf(type)) {
            position = int32_t(i);
            typePosition = 0;
            return range.tags[i];
        }
    }
    return nullptr;
}

// Finds a given tag by its address and reports its place in the list and among the tags of its
// type. The type is compared exactly here, whereas FindTag and FindNthTag also count derived
// types.
bool TrackedObject::GetTagIndex(const HostTag* tag, int32_t& position, int32_t& typePosition)
{
    if (!tag)
        return false;
    TagRange range = GetTags();
    int32_t pos = -1, typePos = -1;
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        // This test runs before the one for the tag itself, so the tag has counted itself when it
        // is found: the first of its type gets type position 0.
        if (range.tags[i]->GetType() == tag->GetType()) {
            pos = int32_t(i);
            ++typePos;
        }
        if (range.tags[i] == tag) {
            position = pos;
            typePosition = typePos;
            return true;
        }
    }
    return false;
}

HostTag* TrackedObject::FindTagByName(const HostString& name, Int32 type, int32_t& position, int32_t& typePosition)
{
    TagRange range = GetTags();
    int32_t typePos = 0;
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        if (!tag->IsInstanceOf(type))
            continue;
        if (tag->GetName() == name) {
            position = int32_t(i);
            typePosition = typePos;
            return tag;
        }
        // Only tags of the type with another name get here, so the position reported on a match is
        // the zero-based number of its predecessors.
        ++typePos;
    }
    return nullptr;
}

// n counts from 0 at the leaf's last tag. A negative or too large value gives null.
HostTag* TrackedObject::FindNthTagOfAnyType(int32_t n)
{
    TagRange range = GetTags();
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i)
        if (i == n)
            return range.tags[i];
    return nullptr;
}

HostTag* TrackedObject::FindNthTag(Int32 type, int32_t n)
{
    TagRange range = GetTags();
    // The counter is raised only when the type matches, since && stops before it otherwise. It
    // therefore holds the number of earlier matches, and n = 0 asks for the match nearest to the
    // leaf.
    int32_t seen = 0;
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i)
        if (range.tags[i]->IsInstanceOf(type) && seen++ == n)
            return range.tags[i];
    return nullptr;
}

HostTag* TrackedObject::FindTagIf(std::function<bool(HostTag*)> predicate)
{
    std::function<bool(HostTag*)> held = std::move(predicate);
    TagRange range = GetTags();
    HostTag* found = nullptr;
    // Calling an empty std::function would throw, so it is tested in the loop condition and an
    // empty predicate finds nothing.
    for (int64_t i = 0; held && i < range.count && range.tags[i]; ++i) {
        if (held(range.tags[i])) {
            found = range.tags[i];
            break;
        }
    }
    return found;
}

// Returns a material, not a tag: that of the first texture tag, from the leaf upwards, that has
// one assigned. An object's own material therefore comes before those of its parents, and on one
// object the last tag comes before earlier ones. Texture tags without a material are passed over.
HostMaterial* TrackedObject::FindMatchingTag()
{
    TagRange range = GetTags();
    HostObject* leaf = Leaf();
    HostDocument* document = leaf ? leaf->GetDocument() : nullptr;
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i)
        if (range.tags[i]->IsInstanceOf(Ttexture))
            if (HostMaterial* material = GetAssignedMaterial(range.tags[i], document))
                return material;
    return nullptr;
}

TrackedObject* FindTrackedObjectByName(const std::map<std::string, TrackedObject*>& map, const std::string& uniqueName)
{
    auto it = map.find(uniqueName);
    return it == map.end() ? nullptr : it->second;
}

// Puts paths through fewer instances first and then shorter paths, so a direct path comes ahead of
// one to the same object through an instance. The key decides last; a set using this order takes
// two records as duplicates only when all three agree. Neither pointer may be null.
bool TrackedObjectOrder::operator()(const TrackedObject* a, const TrackedObject* b) const
{
    if (a->flaggedCount != b->flaggedCount)
        return a->flaggedCount < b->flaggedCount;
    if (a->objectPath.size() != b->objectPath.size())
        return a->objectPath.size() < b->objectPath.size();
    return a->pathKey < b->pathKey;
}

std::pair<TrackedObjectSet::iterator, bool> ObjectRefSetInsert(TrackedObjectSet& set, TrackedObject* object)
{
    return set.insert(object);
}

// --- links ---

HostObject* ObjectLink::Resolve(const HostDocument* document) const
{
    if (!document || link.IsEmpty())
        return nullptr;
    HostElement* element = document->ResolveLink(link);
    HostObject* resolved = element ? element->ToObject() : nullptr;
    // The name must still be the one the link was made with. A renamed object no longer resolves,
    // drops out of the link index and gets a new link, with a new id, when the next scan meets it.
    return resolved && resolved->GetName() == name ? resolved : nullptr;
}

// --- change counts and hashes ---

int32_t ObjectDirtyCount(const HostObject* object)
{
    if (!object)
        return 0;
    // Only equality with the stored count matters, so the parts are simply added up. Unsigned
    // arithmetic lets the sum wrap without undefined behaviour.
    uint32_t count = 0;
    if (object->IsInstanceOf(TYPE_PARTICLE_GROUP)) {
        HostObject* last = GetLastPolygonDeform(const_cast<HostObject*>(object));
        // The last deformed polygon object and a hash of the global matrix go in too, so a
        // particle group that has only moved counts as a changed object and not just as a new
        // transform.
        count = (last ? last->GetDirty(kObjectChangeKinds) : 0u) + HashMatrix32(object->GetMg()) +
                object->GetDirty(kObjectChangeKinds);
    } else if (object->IsInstanceOf(Oinstance)) {
        count = object->GetDirty(IsRenderInstance(object) ? kMultiInstanceChangeKinds : kObjectChangeKinds);
    } else if (IsSplineSource(object) && IsEnabled(object) && IsGeneratorWithInput(object)) {
        count = object->GetDirty(kGeneratorChangeKinds);
    } else {
        count = object->GetDirty(kObjectChangeKinds);
    }
    // An object inside a cache also takes on changes of the generator that owns the cache, unless
    // that owner is one to be ignored.
    HostObject* owner = object->GetCacheParent();
    if (owner && !IsIgnoredCacheOwner(owner))
        count += owner->GetDirty(kCacheOwnerChangeKinds);
    return int32_t(count);
}

int32_t TagDirtyCount(const HostObject* object)
{
    // A new tag starts at count 0 and a swapped one may carry the count of the one it replaced:
    // which tags are there must count as well as how often they changed.
    uint32_t sum = 0;
    // Adds up the object, compositing, texture and clone data tags in a way that does not depend
    // on their order. User data tags are not in this list: their values reach the attribute sum
    // through UserDataHash. A null object gives 0.
    for (HostTag* tag = object ? object->GetFirstTag() : nullptr; tag; tag = tag->GetNext())
        if (tag->IsInstanceOf(TYPE_OBJECT_TAG) || tag->IsInstanceOf(TYPE_COMPOSITING_TAG) ||
            tag->IsInstanceOf(Ttexture) || tag->IsInstanceOf(TAG_CLONE_DATA))
            sum += tag->GetDirty(kObjectChangeKinds) + uint32_t(ElementIdentity(tag) >> 32);
    return int32_t(sum);
}

// Chains the values and names of an element's user data onto the seed. The seed comes back
// unchanged when there is nothing to hash, so ObjectPathEntry::Set can feed the object's result
// into that of each of its tags.
uint64_t UserDataHash(const HostElement* element, uint64_t seed)
{
    if (!element)
        return seed;
    ParameterDescription description;
    if (!element->GetDescription(description))
        return seed;
    uint64_t hash = seed;
    auto add = [&hash](const void* bytes, size_t size) {
        hash = CityHash64WithSeed(static_cast<const char*>(bytes), size, hash);
    };
    for (Int32 i = 0; i < description.GetCount(); ++i) {
        const ParameterDescription::Entry& entry = description.GetEntry(i);
        // Takes only identifiers of exactly two levels that begin with ID_USERDATA and whose
        // settings describe a value.
        if (entry.id.GetDepth() != 2 || entry.id[0].id != ID_USERDATA || !IsValueDescElement(entry.settings))
            continue;
        HostVariant value;
        if (!element->GetParameter(entry.id, value, 0))
            continue;
        // The continue statements in this switch go on with the next entry of the loop. An entry
        // of another type, or one whose value does not have the declared type, therefore adds
        // neither its value nor its name.
        switch (entry.id[1].dtype) {
        case DTYPE_LONG: {
            if (value.GetType() != HostVariant::Type::Int32)
                continue;
            Int32 v = value.GetInt32();
            add(&v, sizeof(v));
            break;
        }
        case DTYPE_REAL: {
            if (value.GetType() != HostVariant::Type::Float)
                continue;
            double v = value.GetFloat();
            add(&v, sizeof(v));
            break;
        }
        case DTYPE_VECTOR: {
            if (value.GetType() != HostVariant::Type::Vector)
                continue;
            Vector v = value.GetVector();
            const double words[3] = {v.x, v.y, v.z};
            add(words, sizeof(words));
            break;
        }
        case DTYPE_STRING: {
            if (value.GetType() != HostVariant::Type::String)
                continue;
            std::string text = HostToStdString(value.GetString());
            add(text.data(), text.size());
            break;
        }
        case TYPE_COLOR_ALPHA: {
            // Red, green and blue, then the alpha of its own sub-parameter.
            if (value.GetType() != HostVariant::Type::Vector)
                continue;
            Vector v = value.GetVector();
            // The alpha has an identifier one level below the colour's. If it cannot be read as a
            // float, 1.0 is hashed in its place.
            DescriptionId alphaId = entry.id;
            alphaId.PushId(DescLevel{COLOR_ALPHA_ALPHA, DTYPE_REAL, 0});
            HostVariant alpha;
            const double words[4] = {v.x, v.y, v.z,
                                     element->GetParameter(alphaId, alpha, 0) &&
                                             alpha.GetType() == HostVariant::Type::Float
                                         ? alpha.GetFloat()
                                         : 1.0};
            add(words, sizeof(words));
            break;
        }
        default: continue;
        }
        // Hashed after the value, so renaming an entry changes the result even when its value
        // stays the same.
        std::string name = HostToStdString(entry.settings.GetString(DESC_NAME));
        add(name.data(), name.size());
    }
    return hash;
}

// --- path entries ---

void ObjectPathEntry::Set(HostObject* o, const ObjectPathEntry* parent, PathEntryScratch& scratch)
{
    // Refreshes the entry in one of three grades: nothing when object and parent are as before,
    // the inherited values when only the parent differs, everything for another object. It reads
    // the parent's stamp, visibility and tag flags, so a path must be set from the root down.
    const HostObject* parentObj = parent ? parent->object : nullptr;
    // A root entry uses 0 here. Stamps start at 1, so 0 cannot be mistaken for the stamp of a real
    // parent.
    uint64_t parentStampNow = parent ? parent->stamp : 0;
    if (object == o && parentObject == parentObj && parentStamp == parentStampNow)
        return;
    const HostObjectStateLibrary* state = o ? kx::ObjectState() : nullptr;
    const double parentVisibility = parent ? parent->visibility : 1.0;
    if (o && object == o) {
        // The same object under another parent (an instance's reference right after the object
        // itself): visibility and inherited tag flags come from the parent; what the object
        // holds is what the entry read a moment ago in the same walk.
        parentObject = parentObj;
        parentStamp = parentStampNow;
        // The new stamp makes the entries below recompute as well, because the parent stamp they
        // remember no longer matches.
        stamp = g_nextEntryStamp.fetch_add(1, std::memory_order_relaxed);
        visibility = state ? state->getVisibility(o, parentVisibility) : parentVisibility;
        tagFlags = (parent ? parent->tagFlags : 0) | ownTagFlags;
        return;
    }
    object = o;
    parentObject = parentObj;
    parentStamp = parentStampNow;
    stamp = g_nextEntryStamp.fetch_add(1, std::memory_order_relaxed);
    // The layer data is read on demand, so here it is only marked as not fetched; otherwise
    // DisplayRecord would return that of the previous object.
    displayFetched = false;
    hasDisplayRecord = false;
    displayRecord = LayerData();
    colourProperties = ObjectColorProperties();
    // An empty element is neutral: it hands the parent's visibility and tag flags on, while render
    // mode 2, cache index -1 and instance count -1 each read as "nothing here" during evaluation.
    if (!o) {
        name.clear();
        cacheIndex = -1;
        renderMode = 2;
        tagFlags = parent ? parent->tagFlags : 0;
        ownTagFlags = 0;
        visibility = parent ? parent->visibility : 1.0;
        materialTag = nullptr;
        hasCloneFingerprint = false;
        userDataHash = 0;
        instanceCount = -1;
        return;
    }
    if (state)
        state->getColorProperties(o, &colourProperties);
    cacheIndex = state ? state->getCacheIndex(o) : -1;
    localMatrix = o->GetMl();
    HostToStdStringAssign(scratch.name, o->GetName());
    name = scratch.name;
    materialTag = o->GetTag(Ttexture, 0);
    renderMode = o->GetMode(OBJECT_MODE_RENDER);
    visibility = state ? state->getVisibility(o, parentVisibility) : parentVisibility;
    // The bits 1, 2 and 4 stand for an object tag, a compositing tag and a user data tag;
    // EvaluateObjectPath turns them into record flags. The object's own bits are kept apart from
    // the inherited ones, so a change of parent can combine them again without reading the tags.
    ownTagFlags = 0;
    if (o->GetTag(TYPE_OBJECT_TAG, 0))
        ownTagFlags |= 1;
    if (o->GetTag(TYPE_COMPOSITING_TAG, 0))
        ownTagFlags |= 2;
    hasCloneFingerprint = false;
    cloneFingerprint = CityUint128{0, 0};
    if (const HostCloneData* clones = ReadCloneData(o->GetTag(TAG_CLONE_DATA, 0))) {
        cloneFingerprint = CloneDataFingerprint(clones, true);
        hasCloneFingerprint = true;
    }
    // The object's own user data comes first, then each user data tag seeded with the hash so far,
    // so the order of those tags matters.
    userDataHash = UserDataHash(o, 0);
    for (HostTag* tag = o->GetFirstTag(); tag; tag = tag->GetNext()) {
        if (tag->IsInstanceOf(TYPE_USER_DATA_TAG)) {
            userDataHash = UserDataHash(tag, userDataHash);
            ownTagFlags |= 4;
        }
    }
    tagFlags = (parent ? parent->tagFlags : 0) | ownTagFlags;
    // Kept on the owner's entry, where the element below reads it to check its instance index and
    // ExpandTrackedObject reads it as the number of instances.
    instanceCount = MultiInstanceCount(o);
}

// Fetches the layer data at the first call and keeps a copy. That there is none is remembered too,
// so an object without a layer is asked only once until Set clears the flag.
const LayerData* ObjectPathEntry::DisplayRecord()
{
    if (!displayFetched) {
        displayFetched = true;
        const LayerData* layer = object ? object->GetLayerData(object->GetDocument()) : nullptr;
        hasDisplayRecord = layer != nullptr;
        if (layer)
            displayRecord = *layer;
    }
    return hasDisplayRecord ? &displayRecord : nullptr;
}

// --- path evaluation ---

bool EvaluateObjectPath(TrackedObject& record, ObjectPathEntries& entries, const CloneRecordList* cloneRecords,
                        const std::string& namePrefix, const HostDocument* document, const Vector& defaultColour,
                        uint64_t& userDataSum)
{
    (void)document;
    // Goes from the root to the leaf and derives the record's names, colours, visibility, matrix
    // and fingerprints. Many values are overwritten at each element, so the leaf's remain. False
    // means that the path is not to render or that a clone or instance index could not be looked
    // up; the record may then be half filled, and the caller takes it back.
    const size_t n = record.objectPath.size();
    PathEntryScratch scratch;
    // The entries usually hold their names already: one allocation for a new record's name.
    size_t nameSize = namePrefix.size();
    for (size_t i = 0; i < n && i < entries.size(); ++i)
        nameSize += entries[i].name.size() + 1;
    record.longName.reserve(nameSize);
    record.longName = namePrefix;
    for (int i = 0; i < 3; ++i)
        record.colour[i] = record.ownColour[i] = record.displayColour[i] = 1.0f;
    record.visibility = 1.0f;
    record.flags &= ~uint32_t(TRACKED_DERIVED | TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG | TRACKED_USER_DATA_TAG);
    userDataSum = 0;

    // 2 means that no element has its own setting. The last other value on the way down wins, so a
    // child can override its parent.
    int32_t renderMode = 2;
    Matrix world;
    // These only go from false to true along the path, so what an ancestor sets also holds for the
    // elements below it.
    bool inherited = false, tinted = false, multiSeen = false, hasClone = false, nonZeroIndex = false;
    ObjectColorProperties instanceColour;
    bool instanceColourSet = false;
    // Clone records are used up in path order. An element that has a clone, and one marked as
    // being without, each take one, which keeps the later elements in step with their records.
    size_t nextClone = 0;
    ObjectPathEntry* displayEntry = nullptr;
    const HostInstanceLibrary* instances = nullptr; // looked up at the first multi-instance element

    for (size_t i = 0; i < n; ++i) {
        const PathElement& pe = record.objectPath[i];
        const LinkPathElement& le = record.linkPath[i];
        ObjectPathEntry& entry = entries[i];
        // The entries are shared by the records expanded from one path, so for those this call
        // returns at once: the object and the parent stamp have not changed.
        entry.Set(pe.object, i > 0 ? &entries[i - 1] : nullptr, scratch);
        const bool viaInstance = (pe.context.flags & PATH_VIA_INSTANCE) != 0;
        const bool multi = (pe.context.flags & PATH_INSTANCE_INDEXED) != 0;

        // Simply overwritten, since the entry's visibility was already worked out from that of its
        // parent.
        record.visibility = float(entry.visibility);
        record.flags &= ~uint32_t(TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG | TRACKED_USER_DATA_TAG);
        if (entry.tagFlags & 1)
            record.flags |= TRACKED_OBJECT_TAG;
        if (entry.tagFlags & 2)
            record.flags |= TRACKED_COMPOSITING_TAG;
        if (entry.tagFlags & 4)
            record.flags |= TRACKED_USER_DATA_TAG;
        // An element that came out of the generator or deform cache of the one above adds that
        // one's clone fingerprint, so changed clone data shows in the records made from it. The
        // leaf's own fingerprint follows after the loop.
        if ((pe.context.flags & (PATH_VIA_GENERATOR | PATH_VIA_DEFORM_CACHE)) && i > 0 &&
            entries[i - 1].hasCloneFingerprint) {
            record.fingerprintA += entries[i - 1].cloneFingerprint.low;
            record.fingerprintB += entries[i - 1].cloneFingerprint.high;
        }
        // Each object on the path adds its part, so an edit of a parent's user data changes the
        // attribute hash of the records below it too.
        userDataSum += entry.userDataHash;
        if (entry.renderMode != 2)
            renderMode = entry.renderMode;

        record.longName += entry.name;
        // '#' marks the cache index, '$' a clone or instance index and '.' the step to the next
        // element. Clone 5 of a cube with cache index 0 below a cloner reads "Cloner.Cube#0$5"
        // after the prefix.
        if (entry.cacheIndex >= 0) {
            record.longName += '#';
            record.longName += std::to_string(entry.cacheIndex);
        }

        // The object's own matrix is the default. A clone replaces it below, and for an object
        // reached through an instance it is not applied at all: the object then stands where the
        // instance stands.
        Matrix elementMatrix = entry.localMatrix;
        bool cloneApplied = false;
        if (cloneRecords && !cloneRecords->empty()) {
            if (le.clone && le.clone->cloneIndex >= 0) {
                if (nextClone >= cloneRecords->size()) {
                    LWKX_ASSERT(false);
                    return false;
                }
                const CloneRecord& cr = (*cloneRecords)[nextClone++];
                const int32_t index = le.clone->cloneIndex;
                record.longName += '$';
                record.longName += std::to_string(index);
                // A negative generator index becomes a huge size_t and fails the range test. The
                // generator is then null, and the evaluation ends at the missing tag.
                HostObject* generator = size_t(cr.generatorIndex) < n ? record.objectPath[size_t(cr.generatorIndex)].object
                                                                     : nullptr;
                HostTag* tag = generator ? generator->GetTag(TAG_CLONE_DATA, 0) : nullptr;
                if (!tag)
                    return false;
                const HostCloneData* data = ReadCloneData(tag);
                const HostCloneLibrary* lib = CloneLibrary();
                // ResolveObjects evaluates with clone records stored by an earlier scan, so the
                // index is checked against the number of clones the data holds now.
                if (!data || !lib || index >= lib->GetCount(data))
                    return false;
                const Matrix* matrices = static_cast<const Matrix*>(lib->GetArray(data, CLONEARRAY_MATRIX));
                if (!matrices)
                    return false;
                // targetMatrix is the target's matrix with the target's own clone matrix taken
                // out. Multiplying by the matrix of clone k puts the target in the place of k;
                // with the target's own index the product is its local matrix again.
                elementMatrix = MultiplyMatrix(matrices[index], cr.targetMatrix);
                instanceColour.mode = le.clone->colourMode;
                instanceColour.color = Vector(le.clone->colour[0], le.clone->colour[1], le.clone->colour[2]);
                instanceColourSet = true;
                cloneApplied = true;
                inherited = true;
                hasClone = true;
            } else if (le.context.flags & PATH_WITHOUT_CLONE) {
                // The combination that shows the target itself uses no clone matrix but still uses
                // up its record. Without this step the next clone element on the path would read
                // the record of the wrong generator.
                ++nextClone;
            }
        }

        // Further down this replaces the world matrix instead of being multiplied onto it, so the
        // matrices from the instance library are taken as complete placements before any global
        // transform.
        Matrix instanceMatrix;
        if (multi) {
            const ObjectPathEntry* owner = i > 0 ? &entries[i - 1] : nullptr;
            const int64_t count = owner ? owner->instanceCount : -1;
            const uint64_t index = pe.context.instanceIndex;
            // The count is tested for being positive before the cast, because -1 as an unsigned
            // number would accept any index.
            if (!owner || count <= 0 || index >= uint64_t(count)) {
                LWKX_ASSERT(false);
                return false;
            }
            record.longName += '$';
            record.longName += std::to_string(index);
            if (!instances)
                instances = InstanceLibrary();
            const Matrix* matrices = instances ? instances->GetInstanceMatrices(owner->object) : nullptr;
            if (matrices)
                instanceMatrix = matrices[index];
            // Only the outermost render instance on the path gives the colour; those further in
            // keep it. Without a colour array it is white. Mode 2 makes the switch below use the
            // colour directly.
            if (!multiSeen) {
                const Vector* colours = instances ? instances->GetInstanceColors(owner->object) : nullptr;
                instanceColour.mode = 2;
                instanceColour.color = colours ? colours[index] : Vector(1, 1, 1);
                instanceColourSet = true;
                tinted = true;
            }
            multiSeen = true;
            inherited = true;
            // Index 0 belongs to the record the walk itself acquired. Only the other indices,
            // which come from the expansion, make a record a derived one.
            if (index != 0)
                nonZeroIndex = true;
        }
        if (viaInstance)
            inherited = true;
        if (entry.materialTag)
            tinted = true;

        // Colour of this element; the leaf's values remain.
        const ObjectColorProperties& props =
            inherited && tinted && instanceColourSet ? instanceColour : entry.colourProperties;
        const LayerData* display = entry.DisplayRecord();
        Vector c;
        // Modes 1 and 2 use the object's colour. Mode 3 uses the layer's, unless there is no layer
        // or a material tag or render instance was met on the way; then it also falls back on the
        // object's colour. Other modes give the frame's default colour.
        switch (props.mode) {
        case 1:
        case 2: c = props.color; break;
        case 3: c = tinted || !display ? props.color : display->color; break;
        default: c = defaultColour; break;
        }
        record.colour[0] = float(c.x);
        record.colour[1] = float(c.y);
        record.colour[2] = float(c.z);
        record.ownColour[0] = float(props.color.x);
        record.ownColour[1] = float(props.color.y);
        record.ownColour[2] = float(props.color.z);
        // An element without a layer leaves the display colour as an ancestor set it, or at 1, 1,
        // 1 if none did.
        if (display) {
            record.displayColour[0] = float(display->color.x);
            record.displayColour[1] = float(display->color.y);
            record.displayColour[2] = float(display->color.z);
        }

        // Matrix.
        if (i == 0)
            world = elementMatrix;
        else if (multi)
            world = instanceMatrix;
        else if (!viaInstance || cloneApplied)
            world = MultiplyMatrix(world, elementMatrix);

        // What an instance reference passes on to what it shows.
        const bool nextViaInstance = i + 1 < n && (record.objectPath[i + 1].context.flags & PATH_VIA_INSTANCE);
        // From here on this instance's layer, not that of the object it shows, decides whether the
        // path renders. With nested instances the innermost one counts, because it is met last.
        if (nextViaInstance) {
            displayEntry = &entry;
            // The colour of a render instance further up takes precedence over that of a plain
            // instance.
            if (!multiSeen) {
                instanceColour = entry.colourProperties;
                instanceColourSet = true;
            }
        }
        if (i + 1 < n)
            record.longName += '.';
    }
    // The loop adds only fingerprints of elements that have another one below them, so the leaf's
    // is still missing here.
    if (n > 0 && entries[n - 1].hasCloneFingerprint) {
        record.fingerprintA += entries[n - 1].cloneFingerprint.low;
        record.fingerprintB += entries[n - 1].cloneFingerprint.high;
    }
    if (hasClone || nonZeroIndex)
        record.flags |= TRACKED_DERIVED;
    record.worldMatrix = world;

    // Mode 1 is what remains when the last explicit setting on the path switches rendering off.
    // The enabled switch is read from the leaf alone.
    if (renderMode == 1 || n == 0 || !IsEnabled(record.objectPath[n - 1].object))
        return false;
    if (!displayEntry)
        displayEntry = &entries[n - 1];
    const LayerData* display = displayEntry->DisplayRecord();
    // Without a layer there is nothing to switch the path off, so it renders.
    return !display || display->render;
}

// --- instance queries ---

namespace {

// The query container carries the question and the answer. An object that does not handle the
// message leaves 1002 unset, which reads as false, so both parts of the result are needed.
bool SendInstanceQuery(HostObject* object, Int32 kind, BaseContainer& query)
{
    if (!object)
        return false;
    query = BaseContainer(ID_INSTANCE_QUERY);
    query.SetInt32(1000, 1);
    query.SetInt32(1001, kind);
    return object->Message(MSG_INSTANCE_QUERY, &query) && query.GetBool(1002, false);
}

} // namespace

// The data is emptied first, so a failed query leaves nothing over from an earlier one. A mode
// other than 0 counts as an answer even without entries, which is why Scan tests the entry list as
// well.
bool QueryInstanceSources(HostObject* object, InstanceSourceData& data)
{
    data = InstanceSourceData();
    BaseContainer query;
    if (!SendInstanceQuery(object, 2, query))
        return false;
    const int32_t mode = query.GetInt32(2001, -1);
    const int64_t count = query.GetInt64(2002, 0);
    const auto* entries = static_cast<const uint64_t*>(query.GetPointer(2003));
    const auto* matrices = static_cast<const Matrix*>(query.GetPointer(2004));
    if (mode < 0 || mode > 4)
        return false;
    // An answer that names entries must hand them over.
    if (count < 0 || (count > 0 && !entries))
        return false;
    data.mode = mode;
    if (count > 0) {
        // Entries and matrices are copied, so the data does not depend on the query container,
        // which goes away on return.
        data.entries.assign(entries, entries + count);
        // All ones means "no link". The ids can be filled in only once Scan has walked the
        // sources, since links are created during that walk.
        data.slots.assign(size_t(count), ~uint64_t(0));
        if (matrices)
            data.matrices.assign(matrices, matrices + count);
    }
    return mode != 0 || !data.entries.empty();
}

// Unlike QueryInstanceSources this keeps the pointers from the answer instead of copying, so the
// data is meant for immediate use, as in Scan. Each array may be null, and a count of 0 is a valid
// answer.
bool QueryObjectInstances(HostObject* object, ObjectInstanceData& data)
{
    data = ObjectInstanceData();
    BaseContainer query;
    if (!SendInstanceQuery(object, 3, query))
        return false;
    const int64_t count = query.GetInt64(2005, 0);
    if (count < 0)
        return false;
    data.count = count;
    data.relative = query.GetBool(2006, false);
    data.objects = static_cast<HostObject* const*>(query.GetPointer(2007));
    data.matrices = static_cast<const Matrix*>(query.GetPointer(2008));
    data.indices = static_cast<const int32_t*>(query.GetPointer(2009));
    data.values = static_cast<const Vector*>(query.GetPointer(2010));
    return true;
}

// Hashes the link ids in slots, not the raw object addresses in entries, so the slots have to be
// filled before this is called. An empty list leaves the hash as it is.
void InstanceSourceData::Hash(const InstanceSourceData& data, CityUint128& hash)
{
    if (!data.slots.empty())
        hash = CityHash128WithSeed(reinterpret_cast<const char*>(data.slots.data()), data.slots.size() * 8, hash);
    for (const Matrix& m : data.matrices)
        HashMatrix(m, hash);
}

// Folds the arrays that are present into two running hashes. Scan passes the same hash for both,
// in which case the parts are chained into one in the order of the statements here.
void ObjectInstanceData::Hash(const ObjectInstanceData& data, const HostObject* object, CityUint128& entryHash,
                              CityUint128& matrixHash)
{
    if (data.count <= 0)
        return;
    const size_t n = size_t(data.count);
    // Relative matrices move along with the object, so its own global matrix has to count;
    // otherwise moving the object would not show.
    if (data.relative && object)
        HashMatrix(object->GetMg(), matrixHash);
    // The addresses themselves are hashed, so another object in the same place of the list counts
    // as a change.
    if (data.objects)
        entryHash = CityHash128WithSeed(reinterpret_cast<const char*>(data.objects), n * 8, entryHash);
    if (data.indices)
        entryHash = CityHash128WithSeed(reinterpret_cast<const char*>(data.indices), n * 4, entryHash);
    if (data.matrices)
        for (size_t i = 0; i < n; ++i)
            HashMatrix(data.matrices[i], matrixHash);
    if (data.values)
        for (size_t i = 0; i < n; ++i) {
            const double words[3] = {data.values[i].x, data.values[i].y, data.values[i].z};
            entryHash = CityHash128WithSeed(reinterpret_cast<const char*>(words), sizeof(words), entryHash);
        }
}

void HashInstanceSources(const InstanceSourceEntry& entry, CityUint128& hash)
{
    InstanceSourceData::Hash(entry.data, hash);
}

// --- classification helpers ---

bool IsOrnatrixHair(const HostObject* object)
{
    if (!object || !object->IsInstanceOf(TYPE_ORNATRIX_HAIR))
        return false;
    if (!GetOrnatrixHairInterface(const_cast<HostObject*>(object)).hair)
        return false;
    // With a polygon object as its cache the hair is not handled as a whole; the walk goes into
    // the cache and tracks the polygons there.
    const HostObject* cache = object->GetCache();
    if (cache && cache->IsInstanceOf(Opolygon))
        return false;
    // A spline source with this tag mode set is left to the spline branch in TrackerWalker::Enter,
    // which is tested after this one.
    return !IsSplineSource(object) || GetObjectTagMode9000(object) == 0;
}

bool ReadParticleSourceFlag(const HostObject* object)
{
    const HostVariant* v = object ? object->GetDataInstance()->Find(PARTICLE_SOURCE_FLAG) : nullptr;
    // Set by other plug-ins as a bool (SetParticleSourceFlag) or as an integer.
    if (!v)
        return false;
    if (v->GetType() == HostVariant::Type::Bool)
        return v->GetBool();
    return v->GetType() == HostVariant::Type::Int32 && v->GetInt32() != 0;
}

// Adds to both sets without clearing them. The same set may be passed for both, as
// TrackerWalker::Enter does when it needs only the union.
void CollectObjectListMembers(const BaseContainer* container, Int32 id, const HostDocument* document,
                              HostObjectSet& meshes, HostObjectSet& proxies)
{
    const auto* list = container ? static_cast<const ObjectListData*>(container->GetCustomData(id, CUSTOMDATATYPE_OBJECTLIST))
                                 : nullptr;
    if (!list)
        return;
    for (Int32 i = 0; i < list->GetObjectCount(); ++i) {
        HostElement* element = list->GetObject(i, document);
        HostObject* object = element ? element->ToObject() : nullptr;
        if (!object)
            continue;
        HostObjectSet collected;
        CollectCacheObjects(collected, object, false, true);
        for (HostObject* o : collected) {
            // The two tests are independent, so an object that meets both goes into both sets.
            if (IsRenderablePolygonCache(o))
                meshes.insert(o);
            if (o->IsInstanceOf(TYPE_PROXY_OBJECT))
                proxies.insert(o);
        }
    }
}

// Fills the set with the active objects. It is always emptied first, so mode 0 leaves it empty;
// SelectionPasses does not consult it in that mode.
void CollectDocumentObjects(HostObjectSet& set, HostDocument* document, Int32 mode)
{
    set.clear();
    const HostObjectStateLibrary* state = kx::ObjectState();
    if (mode == 0 || !document || !state)
        return;
    std::vector<HostObject*> active;
    state->getActiveObjects(document, ACTIVEOBJECTS_CHILDREN, &active);
    for (HostObject* object : active) {
        set.insert(object);
        if (mode & SELECT_ADD_TOP_ANCESTORS) {
            HostObject* top = object;
            // Climbs to the object without a parent. For a top-level object that is the object
            // itself, and the set ignores the second insertion.
            while (HostObject* up = top->GetUp())
                top = up;
            set.insert(top);
        }
    }
}

// --- the tracker's walkers ---

// The walk of a scan: classifies and records every object that reaches the renderer.
class TrackerWalker final : public ObjectStackWalker {
public:
    // Everything but the selection mode is held by reference, so tracker, frame and sets must
    // outlive the walk; the results are written straight into them.
    TrackerWalker(ObjectTracker& tracker, FrameInfo& frame, HostObjectSet& referenced, std::set<HostMaterial*>& materials,
                  const HostObjectSet& selection, bool& changed)
        : ObjectStackWalker(frame.document), m_tracker(tracker), m_frame(frame), m_referenced(referenced),
          m_materials(materials), m_selection(selection), m_changed(changed),
          m_selectionMode(frame.iprOptions.selectionMode)
    {
    }

    void Enter(HostObject* object, WalkContext context, int32_t& mask) override;
    void Leave(HostObject* object, WalkContext context) override;
    void VisitGeometry(HostObject* object) override;
    void InstanceCycle(HostObject* instance, HostObject* reference) override
    {
        m_tracker.ReportInstanceCycle(instance, reference);
    }

    // Pushes the clone map of a clone-instance generator; false when it cannot be built.
    bool GatherCloneInstances(HostObject* generator);

private:
    void Track(bool asParticles = false, bool forcedKind7 = false);
    bool SelectionPasses(HostObject* object) const;
    void Pop(HostObject* object, WalkContext context);

    ObjectTracker& m_tracker;
    FrameInfo& m_frame;
    // Objects that influence the picture without being tracked through this set: projection
    // cameras, caches of rendered splines, members of particle object lists. Scan adds their
    // change counts to a sum of its own.
    HostObjectSet& m_referenced;
    std::set<HostMaterial*>& m_materials;
    const HostObjectSet& m_selection;
    bool& m_changed;
    Int32 m_selectionMode;
    // One entry for each level of the walk stack. TrackPath insists on the same length, so Enter
    // and Pop have to keep the two in step.
    ObjectPathEntries m_entries;
    // Per depth, the entry last left there: an instance's reference is usually the object the
    // walk left a moment ago at that depth, whose own values the entry still holds.
    ObjectPathEntries m_parked;
    PathEntryScratch m_scratch;
    // Clone maps of the generators the walk is currently below, outermost first. m_pushedClone
    // tells Pop which levels own one.
    std::vector<CloneMap> m_cloneStack;
    std::vector<uint8_t> m_pushedClone; // per stack level
};

// Walks the sources of a point cloud; they are kept as source-only records.
class InstanceSourceWalker final : public ObjectStackWalker {
public:
    InstanceSourceWalker(ObjectTracker& tracker, FrameInfo& frame, bool& changed)
        : ObjectStackWalker(frame.document), m_tracker(tracker), m_frame(frame), m_changed(changed)
    {
    }
    void Enter(HostObject* object, WalkContext context, int32_t& mask) override;
    void Leave(HostObject* object, WalkContext context) override;
    void VisitGeometry(HostObject* object) override;

private:
    void Track();

    ObjectTracker& m_tracker;
    FrameInfo& m_frame;
    bool& m_changed;
    ObjectPathEntries m_entries;
    PathEntryScratch m_scratch;
    // Stays empty: TrackPath gets it so that the sources are not expanded over clones.
    std::vector<CloneMap> m_noClones;
};

// Hands the current stack to the tracker as a path. Both arguments concern only the leaf and steer
// the choice of kind in DecideKind.
void TrackerWalker::Track(bool asParticles, bool forcedKind7)
{
    TrackPathContext context;
    context.path = &stack;
    context.cloneStack = &m_cloneStack;
    context.asParticles = asParticles;
    context.forcedKind7 = forcedKind7;
    context.multiInstanceExpands = true;
    m_tracker.TrackPath(m_frame, context, m_entries, m_changed, TRACK_DOCUMENT_WALK);
}

// Decides whether an object may be tracked under the interactive selection mode. It is asked after
// the object was pushed, so the stack already ends with the object itself.
bool TrackerWalker::SelectionPasses(HostObject* object) const
{
    const Int32 mode = m_selectionMode;
    const bool light = IsLightObject(object);
    if (mode == 0) {
        // Without a selection mode the one thing held back is, in an IPR frame, a non-light object
        // that has the element bit set and is not inside an instance.
        return !(m_frame.frameKind == FRAME_IPR && instanceDepth == 0 && IsElementBit78Set(object) && !light);
    }
    // Contents of caches and instances are not selected by themselves. The owner of a cache was
    // judged before, and if it failed its cache was not visited.
    if (instanceDepth > 0 || object->GetCacheParent())
        return true;
    if (light) {
        // The two light switches settle the matter before the selection is looked at, and "never"
        // wins if both are set.
        if (mode & SELECT_LIGHTS_NEVER)
            return false;
        if (mode & SELECT_LIGHTS_ALWAYS)
            return true;
    }
    bool passes = true;
    if (mode & SELECT_WITH_ANCESTORS) {
        passes = false;
        // Any selected object on the stack is enough, so selecting a parent brings in everything
        // below it.
        for (const WalkStackEntry& e : stack)
            if (m_selection.count(e.object)) {
                passes = true;
                break;
            }
    } else if (mode & SELECT_SELF) {
        passes = m_selection.count(object) != 0;
    }
    if (!passes)
        return false;
    // A light that passes the selection still needs SELECT_LIGHTS_BY_TEST. With none of the light
    // switches set, lights outside caches and instances are left out.
    return light ? (mode & SELECT_LIGHTS_BY_TEST) != 0 : true;
}

// Takes back one level of Enter: the clone map if this level pushed one, the stack element, and
// the path entry. The entry is parked under its depth so that Enter can reuse it when the same
// object comes next at that level.
void TrackerWalker::Pop(HostObject* object, WalkContext context)
{
    if (!m_pushedClone.empty()) {
        if (m_pushedClone.back() && !m_cloneStack.empty())
            m_cloneStack.pop_back();
        m_pushedClone.pop_back();
    }
    ObjectStackWalker::Leave(object, context);
    if (!m_entries.empty()) {
        const size_t depth = m_entries.size() - 1;
        if (m_parked.size() <= depth)
            m_parked.resize(depth + 1);
        m_parked[depth] = std::move(m_entries.back());
        m_entries.pop_back();
    }
}

// Pushes the object, decides whether it gets a record and clears bits in the mask for the parts
// the walk must not go into. In the long chain of types the first match decides, so the order of
// the branches is part of the behaviour.
void TrackerWalker::Enter(HostObject* object, WalkContext context, int32_t& mask)
{
    HostDocument* doc = m_frame.document;
    // Instances a clone generator made are represented by its clone records.
    if (m_tracker.m_gatherClones && object->IsInstanceOf(Oinstance)) {
        HostObject* owner = object->GetCacheParent();
        Int32 index = 0;
        if (owner && IsCloneInstanceGenerator(owner) && CloneTargetOf(object, owner, doc) &&
            HoldsCloneIndex(object, index)) {
            // Nothing has been pushed yet, so there is nothing to take back. Both early returns
            // with a zero mask leave stack, entries and clone flags as they found them.
            mask = 0;
            return;
        }
    }

    ObjectStackWalker::Enter(object, context, mask);
    if (m_entries.size() > stack.size())
        m_entries.resize(stack.size());
    // Brings the entries up to the depth of the stack. A parked entry is used only if it is for
    // this very object; Set then needs to refresh just the inherited values, or nothing.
    while (m_entries.size() < stack.size()) {
        const size_t depth = m_entries.size();
        if (depth < m_parked.size() && m_parked[depth].object == object) {
            m_entries.push_back(std::move(m_parked[depth]));
            // Keeps the moved-out entry from being taken for a usable one the next time this
            // object comes by.
            m_parked[depth].object = nullptr;
        } else {
            m_entries.emplace_back();
        }
    }
    // One flag is pushed for each level, whether or not a clone map follows, because Pop removes
    // one each time.
    m_pushedClone.push_back(0);
    const size_t depth = stack.size();
    m_entries[depth - 1].Set(object, depth > 1 ? &m_entries[depth - 2] : nullptr, m_scratch);

    if (!SelectionPasses(object)) {
        // The children are still visited, as they may pass the test themselves, but the cache of
        // an object that failed is left out.
        mask = VisitChildren;
        return;
    }

    int32_t samples = 0;
    if (ReadTagVelocityBlurState(object->GetTag(TYPE_OBJECT_TAG, 0), samples))
        m_frame.deformationSampleCounts.insert(samples);

    if (m_tracker.m_gatherClones && IsCloneInstanceGenerator(object)) {
        if (!GatherCloneInstances(object)) {
            // Nothing below is walked, so the entry is taken back here.
            Pop(object, context);
            mask = 0;
            return;
        }
        // Tells Pop to remove the map that GatherCloneInstances has just pushed.
        m_pushedClone.back() = 1;
    }

    const bool hair = m_tracker.m_hairFlag;
    const bool environmentAsLight = m_tracker.m_environmentAsLight;
    if (object->IsInstanceOf(TYPE_LIGHT_OBJECT)) {
        Track();
        // Here and in the branches below, leaving out the cache keeps the geometry in it from
        // being tracked in addition to the object itself.
        mask &= ~VisitCache;
    } else if (object->IsInstanceOf(TYPE_HAIR)) {
        // With the hair flag off the object gets no record and its cache is skipped. With it on,
        // the cache stays in the mask, and HAIR_RENDER only decides whether the hair object itself
        // is tracked.
        if (!hair)
            mask &= ~VisitCache;
        else if (GetParamBool(object, HAIR_RENDER))
            Track();
    } else if (IsOrnatrixHair(object)) {
        Track();
        mask &= ~VisitCache;
    } else if (object->IsInstanceOf(TYPE_SKY_OBJECT) ||
               (object->IsInstanceOf(TYPE_HOST_ENVIRONMENT) && !environmentAsLight) ||
               object->IsInstanceOf(TYPE_HOST_FOREGROUND) || object->IsInstanceOf(TYPE_ENVIRONMENT_OBJECT)) {
        Track();
    } else if (object->IsInstanceOf(TYPE_PROXY_OBJECT)) {
        Track();
        mask &= ~VisitCache;
    } else if (IsParticleObject(object)) {
        HostTag* tag = nullptr;
        const Int32 particleMode = GetObjectTagMode3000(object, &tag);
        // With a particle mode set the object becomes a point cloud and its cache is skipped. In
        // mode 4 the objects listed in the tag are collected as referenced ones, so that changes
        // to them are noticed.
        if (particleMode != 0) {
            Track(true);
            mask &= ~VisitCache;
            if (particleMode == 4 && tag)
                CollectObjectListMembers(tag->GetDataInstance(), OBJECTTAG_PARTICLE_OBJECTS, doc, m_referenced,
                                         m_referenced);
        } else if (object->IsInstanceOf(TYPE_OUTSIDE_PARTICLES)) {
            // Tracked with the forced kind, which DecideKind tests ahead of the point cloud rule.
            // The cache remains in the mask here.
            Track(false, true);
        }
    } else if (ReadParticleSourceFlag(object)) {
        Track(true);
        mask &= ~VisitCache;
    } else if (IsSplineSource(object) && GetObjectTagMode9000(object) != 0) {
        // The cache is skipped even if the spline gets no record in the end, for instance because
        // it is disabled.
        mask &= ~VisitCache;
        if (IsEnabled(object)) {
            // The children are the input of such a generator and must not be tracked on their own.
            if (IsGeneratorWithInput(object))
                mask &= ~VisitChildren;
            HostObject* cache = object->GetCache();
            // Looks for a line object marked as ignored for rendering, both as the cache and one
            // cache further in. Either one means that the spline gets no record.
            auto ignoredLines = [](const HostObject* c) {
                return c && c->IsInstanceOf(TYPE_LINE_OBJECT) && (c->GetBits() & BIT_IGNORE_FOR_RENDER);
            };
            if (!(ignoredLines(cache) || (cache && ignoredLines(cache->GetCache())))) {
                Track();
                // The walk no longer enters the cache, so its changes are followed through the set
                // of referenced objects.
                if (cache)
                    m_referenced.insert(cache);
            }
        }
    } else if (!IsInputOfGenerator(object) && m_frame.sceneExtensions) {
        for (size_t i = 0; i < m_frame.sceneExtensions->size(); ++i) {
            // Each extension gets a fresh copy, so one that declines cannot alter the mask. The
            // first that accepts decides what is visited further.
            Int32 extensionMask = mask;
            if (ExtensionTakes(m_frame, i, object, extensionMask)) {
                Track();
                mask = extensionMask;
                break;
            }
        }
    }

    // GetTag finds the first texture tag, but GetNext then runs through tags of all types, hence
    // the test inside the loop.
    for (HostTag* tag = object->GetTag(Ttexture, 0); tag; tag = tag->GetNext()) {
        if (!tag->IsInstanceOf(Ttexture))
            continue;
        // The material recorded is the one the frame's override resolves to, so the change count
        // follows what is used in place of the assigned material.
        if (HostMaterial* material = m_frame.materialOverride.Resolve(GetAssignedMaterial(tag, doc), doc))
            m_materials.insert(material);
        // Moving a projection camera changes the picture although the textured object stays the
        // same, so the camera is recorded as a referenced object.
        if (GetParamInt(tag, TEXTURETAG_PROJECTION) == TEXTUREPROJECTION_CAMERAMAP) {
            HostElement* linked = tag->GetDataInstance()->GetLink(TEXTURETAG_CAMERA, doc);
            if (HostObject* o = linked ? linked->ToObject() : nullptr)
                m_referenced.insert(o);
        }
    }
}

void TrackerWalker::Leave(HostObject* object, WalkContext context)
{
    Pop(object, context);
}

void TrackerWalker::VisitGeometry(HostObject* object)
{
    if (IsRenderablePolygonCache(object) || IsTranslatableLight(object, m_tracker.m_environmentAsLight))
        Track();
}

// Builds, for each target in the generator's cache, the list of clones that show it. Instances
// with an unusable matrix are left out; Enter skips them as well, so they do not render. Only a
// missing cache makes this fail: a map without targets is pushed all the same.
bool TrackerWalker::GatherCloneInstances(HostObject* generator)
{
    HostDocument* doc = m_frame.document;
    HostObject* cache = generator ? generator->GetCache() : nullptr;
    if (!cache)
        return false;
    CloneMap map;
    map.generator = generator;
    // The generator is at index size - 1 of the stack, its cache follows at size, and the targets,
    // being direct children of the cache, are at size + 1. For a generator at index 1 that gives
    // 3.
    map.targetIndex = int32_t(stack.size()) + 1;
    // The clone matrices are read only for this exact type with CLONER_FIXED_CLONES off. In the
    // other cases the matrix of each target keeps its initial value.
    const bool fixedTargets = generator->GetType() == TYPE_CLONE_INSTANCER && !GetParamBool(generator, CLONER_FIXED_CLONES);
    const HostCloneData* clones = fixedTargets ? ReadCloneData(generator->GetTag(TAG_CLONE_DATA, 0)) : nullptr;
    const HostCloneLibrary* lib = CloneLibrary();
    const Int32 cloneCount = clones && lib ? lib->GetCount(clones) : 0;
    const Matrix* cloneMatrices =
        clones && lib ? static_cast<const Matrix*>(lib->GetArray(clones, CLONEARRAY_MATRIX)) : nullptr;
    const HostObjectStateLibrary* state = kx::ObjectState();

    for (HostObject* child = cache->GetDown(); child; child = child->GetNext()) {
        HostObject* target = CloneTargetOf(child, generator, doc);
        Int32 index = 0;
        if (!target || !HoldsCloneIndex(child, index) || !IsValidLWTransform(HostMatrixToLW(child->GetMg())))
            continue;
        // Several clones can share a target. The first one creates it and computes its matrix; the
        // later ones only add their entries.
        auto [it, inserted] = map.targets.try_emplace(target);
        if (inserted) {
            Int32 targetIndex = 0;
            if (cloneMatrices && HoldsCloneIndex(target, targetIndex) && targetIndex >= 0 && targetIndex < cloneCount)
                it->second.matrix = MultiplyMatrix(InvertMatrix(cloneMatrices[targetIndex]), target->GetMl());
        }
        CloneEntry entry;
        entry.cloneIndex = index;
        ObjectColorProperties props;
        if (state)
            state->getColorProperties(child, &props);
        entry.colour[0] = float(props.color.x);
        entry.colour[1] = float(props.color.y);
        entry.colour[2] = float(props.color.z);
        entry.colourMode = props.mode;
        it->second.entries.push_back(entry);
    }
    m_cloneStack.push_back(std::move(map));
    return true;
}

// Tracks in source mode: the records are marked as source-only, are not expanded, and are kept
// even when their own matrix is not usable.
void InstanceSourceWalker::Track()
{
    TrackPathContext context;
    context.path = &stack;
    context.cloneStack = &m_noClones;
    context.multiInstanceExpands = false;
    m_tracker.TrackPath(m_frame, context, m_entries, m_changed, TRACK_SOURCE_WALK);
}

void InstanceSourceWalker::Enter(HostObject* object, WalkContext context, int32_t& mask)
{
    ObjectStackWalker::Enter(object, context, mask);
    // Also cuts off what is left over from a deeper branch, so the entry count equals the stack
    // depth, as TrackPath requires.
    m_entries.resize(stack.size());
    const size_t depth = stack.size();
    ObjectPathEntry& entry = m_entries[depth - 1];
    entry.Set(object, depth > 1 ? &m_entries[depth - 2] : nullptr, m_scratch);
    // The value survives the Set call in EvaluateObjectPath, because object and parent are
    // unchanged by then and Set returns early.
    if (depth == 1)
        entry.renderMode = 2; // a source renders whatever its own switch says
    if (object->IsInstanceOf(TYPE_PROXY_OBJECT)) {
        Track();
        mask &= ~VisitCache;
    }
}

void InstanceSourceWalker::Leave(HostObject* object, WalkContext context)
{
    ObjectStackWalker::Leave(object, context);
    if (!m_entries.empty())
        m_entries.pop_back();
}

// Lights are not considered here, unlike in the walk of the document: a source consists of polygon
// objects and the proxies that Enter tracks.
void InstanceSourceWalker::VisitGeometry(HostObject* object)
{
    if (IsRenderablePolygonCache(object))
        Track();
}

// --- the tracker ---

ObjectTracker::ObjectTracker() = default;

ObjectTracker::~ObjectTracker()
{
    Reset();
}

// Resets what belongs to a single scan but keeps the links and the pooled records, which the next
// scan compares itself with.
void ObjectTracker::ClearPerScan()
{
    // The tracked-path set stays until the scan commits its paths (it may keep it as it is).
    m_cloneRecords.clear();
    m_nameCache.clear();
    // Path names kept on the links carry the pass they were made in, so raising the number makes
    // all of them stale without touching a link.
    ++m_pass;
    m_sums = ObjectTrackerChecksums();
    m_instanceSources.clear();
    // The pool starts over at its first record. The records keep their contents, so an unchanged
    // scene meets the same path in the same record and SamePath holds.
    m_handedOut = 0;
}

void ObjectTracker::ClearPending()
{
    // Without a valid index the next RebuildLinkIndex fills it again from scratch, whatever the
    // links resolve to.
    m_linkIndex.clear();
    m_linkIndexValid = false;
    ClearPerScan();
    m_trackedPaths.clear();
    m_trackedPathsValid = false;
}

// Warns about a cycle once, as long as it lasts. The insertion stands first in the condition on
// purpose: a cycle that was warned about earlier must still be noted as found, since Scan makes
// the found set the list of warned ones.
void ObjectTracker::ReportInstanceCycle(const HostObject* instance, const HostObject* reference)
{
    if (!instance || !m_cyclesFound.insert(instance).second || m_cyclesWarned.count(instance))
        return;
    const std::string name = HostToStdString(instance->GetName());
    const std::string target = reference ? HostToStdString(reference->GetName()) : std::string();
    LW_Log(LW_LOG_WARNING, "Object '%s': Instance of '%s' contains itself and renders nothing.", name.c_str(),
           target.c_str());
}

// Returns the tracker to its initial state. The pool is freed, so record pointers handed out
// before, including those in a frame's object sets, are dead afterwards. Link ids start at 0
// again.
void ObjectTracker::Reset()
{
    ClearPending();
    m_cyclesFound.clear();
    m_cyclesWarned.clear();
    m_inScan = false;
    m_entered.clear();
    m_kinds.clear();
    m_committedKinds.clear();
    m_pathRecords.clear();
    m_committedPathRecords.clear();
    m_committedTables.clear();
    m_resolvedLinks.clear();
    m_lastLookups.clear();
    m_lookups.clear();
    m_poolBlocks.clear();
    // Has to be reset together with the blocks: AcquireTrackedObject allocates a block only when
    // the next index equals this size.
    m_poolSize = 0;
    m_links.clear();
    m_scanCounter = 0;
    m_scanned = false;
}

void ObjectTracker::RebuildLinkIndex(const HostDocument* document)
{
    // The index is a function of what every link resolves to: rebuilt only when one of them
    // resolves to another object than when it was built.
    bool changed = !m_linkIndexValid || m_resolvedLinks.size() != m_links.size();
    // New places start as null, so a link that resolves now but had no place before is noticed as
    // a change.
    m_resolvedLinks.resize(m_links.size(), nullptr);
    for (size_t i = 0; i < m_links.size(); ++i) {
        // Each link is resolved on every call; what is saved for an unchanged document is only the
        // rebuilding of the map.
        HostObject* object = m_links[i]->Resolve(document);
        if (object != m_resolvedLinks[i]) {
            m_resolvedLinks[i] = object;
            changed = true;
        }
    }
    if (changed) {
        // The recorded lookups pair object addresses with link ids from the old state, so they
        // cannot outlive the index.
        m_lastLookups.clear();
        m_lookups.clear();
        m_linkIndex.clear();
        // If two links resolve to the same object, the later one wins, since the links are gone
        // through in order of their ids.
        for (size_t i = 0; i < m_resolvedLinks.size(); ++i)
            if (m_resolvedLinks[i])
                m_linkIndex[m_resolvedLinks[i]] = uint64_t(i);
    }
    m_linkIndexValid = true;
}

// Puts the results of the walk into the frame's tables and the set of tracked paths, and leaves
// either alone when the fill would give what is already there. It must run after the sources are
// walked, as these add records too.
void ObjectTracker::CommitScan(FrameInfo& frame)
{
    m_inScan = false;
    // An attempt that failed at the very end has left a place beyond the last record handed out;
    // this cuts it off before the comparison.
    m_kinds.resize(m_handedOut, -1);
    // The same records for the same paths with the same kinds, in the same order: the tables and
    // the path set a fresh fill would give are the ones the last scan gave.
    const bool sameRecords = m_samePaths && m_kinds == m_committedKinds;
    // Equal records are not enough: the frame may be another one, or its tables may have been
    // changed since the last commit.
    if (!sameRecords || !FrameTablesMatch(frame)) {
        frame.ClearObjectSets();
        // The first record entered under a key stays and later ones with the same key are ignored,
        // so the order of the walk matters here.
        for (const EnteredRecord& e : m_entered)
            frame.objectSets[size_t(e.kind)].try_emplace(e.record->pathKey, e.record);
        SnapshotFrameTables(frame);
    }
    // The stored paths also depend on the mode each was tracked in, so the path records are
    // compared in addition to the kinds.
    if (!sameRecords || !m_trackedPathsValid || m_pathRecords != m_committedPathRecords) {
        m_trackedPaths.clear();
        for (const PathRecord& path : m_pathRecords)
            m_trackedPaths.try_emplace(path.record->linkPath, path.mode);
    }
    m_trackedPathsValid = true;
    // The lists of this scan become the basis of comparison for the next one. What is swapped out
    // is cleared when that scan starts.
    m_committedKinds.swap(m_kinds);
    m_committedPathRecords.swap(m_pathRecords);
    m_entered.clear();
}

bool ObjectTracker::FrameTablesMatch(const FrameInfo& frame) const
{
    if (frame.objectSets.size() != m_committedTables.size())
        return false;
    for (size_t kind = 0; kind < m_committedTables.size(); ++kind) {
        const TrackedObjectMap& table = frame.objectSets[kind];
        const std::vector<const TrackedObject*>& committed = m_committedTables[kind];
        if (table.size() != committed.size())
            return false;
        size_t i = 0;
        for (const auto& [key, record] : table) {
            // The address is compared first, so the key is read only from a record that was in the
            // snapshot, not through an unknown pointer in the frame.
            if (record != committed[i] || key != record->pathKey)
                return false;
            ++i;
        }
    }
    return true;
}

// Keeps only the addresses in table order. FrameTablesMatch compares each key with the one in the
// record instead of storing keys a second time.
void ObjectTracker::SnapshotFrameTables(const FrameInfo& frame)
{
    m_committedTables.resize(frame.objectSets.size());
    for (size_t kind = 0; kind < frame.objectSets.size(); ++kind) {
        std::vector<const TrackedObject*>& committed = m_committedTables[kind];
        committed.clear();
        committed.reserve(frame.objectSets[kind].size());
        for (const auto& entry : frame.objectSets[kind])
            committed.push_back(entry.second);
    }
}

// Appends a link for the object and enters it in the index. Links are removed only by Reset, so
// the id can double as the position in m_links. An object with an empty marker cannot be found
// again later, so it gets no link, and ClassifyObject gives up its path.
ObjectLink* ObjectTracker::CreateLink(HostObject* object, int32_t kind)
{
    if (!object || object->GetMarker().IsEmpty())
        return nullptr;
    auto link = std::make_unique<ObjectLink>();
    link->kind = kind;
    link->link = HostLink(object->GetMarker());
    link->linkId = int64_t(m_links.size());
    link->object = object;
    // The current counts are the basis for the next scan. That the object is new is reported by
    // ClassifyObject, not by these counts.
    link->objectChangeCount = ObjectDirtyCount(object);
    link->tagChangeCount = TagDirtyCount(object);
    link->name = object->GetName();
    ObjectLink* raw = link.get();
    m_links.push_back(std::move(link));
    m_linkIndex[object] = uint64_t(raw->linkId);
    // Keeps this list as long as m_links; a difference in length would make the next
    // RebuildLinkIndex build the index again for no reason.
    if (m_linkIndexValid)
        m_resolvedLinks.push_back(object);
    return raw;
}

ObjectLink* ObjectTracker::FindLink(const HostObject* object) const
{
    auto it = m_linkIndex.find(object);
    return it == m_linkIndex.end() ? nullptr : m_links[it->second].get();
}

ObjectLink* ObjectTracker::FindLinkInWalkOrder(const HostObject* object)
{
    // The last scan's lookup at this point, or one a few steps on (objects added or removed
    // before it); else the index.
    constexpr size_t kLookAhead = 4;
    const size_t end = std::min(m_lastLookups.size(), m_lookupCursor + kLookAhead);
    for (size_t i = m_lookupCursor; i < end; ++i) {
        if (m_lastLookups[i].object == object) {
            // The cursor moves only on a hit. After A, B, C, D in the last scan, the sequence A,
            // X, B now finds A, takes X from the index with the cursor still at B, and then finds
            // B at once.
            m_lookupCursor = i + 1;
            return m_links[m_lastLookups[i].linkId].get();
        }
    }
    return FindLink(object);
}

// An unknown id gives null. That includes all ones, the mark for a slot without a link.
ObjectLink* ObjectTracker::LinkAt(uint64_t linkId) const
{
    return linkId < m_links.size() ? m_links[linkId].get() : nullptr;
}

bool ObjectTracker::LeafLinkId(const TrackedObject& record, uint64_t& linkId) const
{
    // With paths of equal length the last link id belongs to the leaf, which saves a search; debug
    // builds check this against the index. Otherwise the leaf is looked up, and linkId stays unset
    // if it has no link.
    if (!record.linkPath.empty() && record.linkPath.size() == record.objectPath.size()) {
        linkId = record.linkPath.back().linkId;
#ifndef NDEBUG
        LWKX_ASSERT(FindLink(record.Leaf()) && FindLink(record.Leaf())->linkId == int64_t(linkId));
#endif
        return true;
    }
    const ObjectLink* link = FindLink(record.Leaf());
    if (link)
        linkId = uint64_t(link->linkId);
    return link != nullptr;
}

// Instance sources are kept under the link id of the leaf, so all records expanded from one point
// cloud share a single entry.
InstanceSourceEntry* ObjectTracker::FindEntry(const TrackedObject& object)
{
    if (object.linkPath.empty())
        return nullptr;
    auto it = m_instanceSources.find(object.linkPath.back().linkId);
    return it == m_instanceSources.end() ? nullptr : &it->second;
}

// Maps a mesh of the renderer back to host objects. The geometry keys collected here are link ids,
// which are then resolved in the given document; a key that no longer resolves is skipped.
void ObjectTracker::FindHostObjects(const Scene& scene, HostObjectSet& out, const LWMesh* rendererObject,
                                    const HostDocument* document) const
{
    out.clear();
    if (!rendererObject || scene.geometryBuckets.empty())
        return;
    std::vector<uint64_t> keys;
    for (const auto& [key, geometry] : scene.geometryBuckets[ITEM_MESH_INSTANCE]) {
        const auto* mesh = dynamic_cast<const SceneMeshBase*>(geometry);
        if (mesh && mesh->coreObject == rendererObject)
            keys.push_back(key);
    }
    // A point cloud placing the mesh stands for it too (the instanced source is found above).
    if (ITEM_POINT_CLOUD < scene.items.size())
        for (const auto& [name, item] : scene.items[ITEM_POINT_CLOUD]) {
            const auto* cloud = dynamic_cast<const ScenePointCloud*>(item);
            if (cloud && cloud->InstancesCoreMesh(rendererObject))
                keys.push_back(cloud->geometryKey);
        }
    for (uint64_t key : keys) {
        ObjectLink* link = LinkAt(key);
        HostObject* object = link ? link->Resolve(document) : nullptr;
        if (!object)
            continue;
        // Climbs out of nested caches to the object that stands in the document itself. Several
        // matching parts of one generator therefore come out as one object.
        while (HostObject* owner = object->GetCacheParent())
            object = owner;
        out.insert(object);
    }
}

const std::string& ObjectTracker::PathNameOf(const HostObject* object)
{
    // Kept with the object's link, so a pass computes it once without a table of its own.
    if (ObjectLink* link = FindLink(object)) {
        // A different pass number means that the stored name was made for an earlier scan or
        // another document and has to be built again.
        if (link->pathNamePass != m_pass) {
            link->pathName = ObjectPathName(object, std::string());
            link->pathNamePass = m_pass;
        }
        return link->pathName;
    }
    // Objects without a link use this map, which is emptied whenever the pass number changes.
    auto it = m_nameCache.find(object);
    if (it == m_nameCache.end())
        it = m_nameCache.emplace(object, ObjectPathName(object, std::string())).first;
    return it->second;
}

// Keeps the clone records under the key of the unexpanded path, where ResolveObjects looks them
// up. Records expanded from the list point into its entries, so it has to stay in place until the
// next scan clears it, and it must be stored before the expansion starts.
const CloneRecordList& ObjectTracker::StoreCloneRecords(const std::string& pathKey, CloneRecordList records)
{
    CloneRecordList& stored = m_cloneRecords[pathKey];
    stored = std::move(records);
    return stored;
}

// Applies the rules in a set order, and the first that returns wins. The hair kind is only noted
// at the start: a later rule or a scene extension can still claim the object, and the noted kind
// is used when none does.
int32_t ObjectTracker::DecideKind(HostObject* object, bool isLeaf, FrameInfo& frame,
                                  const TrackPathContext& context) const
{
    const bool input = IsInputOfGenerator(object);
    int32_t kind = ITEM_NOT_TRANSLATED;
    if (!input && ((object->IsInstanceOf(TYPE_HAIR) && m_hairFlag) || IsOrnatrixHair(object)))
        kind = ITEM_MESH_INSTANCE;
    if (IsSplineSource(object))
        return input ? int32_t(ITEM_NOT_TRANSLATED) : int32_t(ITEM_MESH_INSTANCE);
    // The forced kind and the particle kind are meant for the object being tracked. Where the same
    // context classifies its ancestors, these rules do not apply.
    if (isLeaf && context.forcedKind7)
        return ITEM_FORCED_PARTICLES;
    if (isLeaf && context.asParticles && (IsParticleObject(object) || ReadParticleSourceFlag(object)))
        return ITEM_POINT_CLOUD;
    if (!(object->GetBits() & BIT_IGNORE_FOR_RENDER)) {
        if (object->IsInstanceOf(Opolygon))
            return ITEM_MESH_INSTANCE;
        if (IsTranslatableLight(object, m_environmentAsLight))
            return ITEM_LIGHT;
    }
    if (object->IsInstanceOf(TYPE_LIGHT_OBJECT))
        return input ? int32_t(ITEM_NOT_TRANSLATED) : int32_t(ITEM_LIGHT);
    if (object->IsInstanceOf(TYPE_SKY_OBJECT) || (object->IsInstanceOf(TYPE_HOST_ENVIRONMENT) && !m_environmentAsLight) ||
        object->IsInstanceOf(TYPE_HOST_FOREGROUND))
        return ITEM_SKY;
    if (object->IsInstanceOf(TYPE_ENVIRONMENT_OBJECT))
        return ITEM_ENVIRONMENT;
    if (object->IsInstanceOf(TYPE_PROXY_OBJECT))
        return input ? int32_t(ITEM_NOT_TRANSLATED) : int32_t(ITEM_PROXY_INSTANCE);
    // Inputs of generators end here. Splines, hosted lights and proxies were tested for this
    // above, while skies and environments are accepted even as inputs.
    if (input)
        return ITEM_NOT_TRANSLATED;
    if (frame.sceneExtensions) {
        for (size_t i = 0; i < frame.sceneExtensions->size(); ++i) {
            // Only whether the extension takes the object matters here; the mask it may write is
            // thrown away.
            Int32 mask = SceneWalker::VisitAll;
            if (ExtensionTakes(frame, i, object, mask))
                return int32_t(SceneItemTypeOfExtension(frame, i));
        }
    }
    return kind;
}

// Builds the link path and returns the kind of the last element. The elements above are classified
// too, because that refreshes the kinds and change counts on their links. A tag change anywhere on
// the path counts as a change, but an object change only on the leaf.
int32_t ObjectTracker::ClassifyObject(const std::vector<PathElement>& path, LinkPath& linkPath, FrameInfo& frame,
                                      const TrackPathContext& context, bool& changed)
{
    linkPath.clear();
    bool ch = false;
    int32_t kind = ITEM_NOT_TRANSLATED;
    for (size_t i = 0; i < path.size(); ++i) {
        HostObject* object = path[i].object;
        const bool leaf = i + 1 == path.size();
        ObjectLink* link = m_inScan ? FindLinkInWalkOrder(object) : FindLink(object);
        // The first visit in a scan overwrites the stored counts, so comparing again would find no
        // change. Later paths through the same object therefore reuse the flags and the kind from
        // that visit.
        if (link && link->scanNumber == int64_t(m_scanCounter)) {
            kind = link->kind;
            ch = ch || link->tagsChanged;
            if (leaf)
                ch = ch || link->objectChanged;
        } else {
            kind = DecideKind(object, leaf, frame, context);
            if (link) {
                link->kind = kind;
                // The link index holds only links that resolved to their object in this document.
                HostObject* resolved = object;
                const int32_t objectCount = ObjectDirtyCount(resolved);
                const int32_t tagCount = TagDirtyCount(resolved);
                // A link that now resolves to another object counts as changed even if the counts
                // happen to be equal.
                link->objectChanged = resolved != link->object || objectCount != link->objectChangeCount;
                link->tagsChanged = tagCount != link->tagChangeCount;
                link->object = resolved;
                link->objectChangeCount = objectCount;
                link->tagChangeCount = tagCount;
                ch = ch || link->tagsChanged;
                if (leaf)
                    ch = ch || link->objectChanged;
            } else {
                link = CreateLink(object, kind);
                // Without a link the path cannot be stored or found again, so it is dropped;
                // changes seen further up are still reported.
                if (!link) {
                    changed = changed || ch;
                    return ITEM_NOT_TRANSLATED;
                }
                ch = true;
            }
            link->scanNumber = int64_t(m_scanCounter);
        }
        // Recorded in walk order for the next scan, where FindLinkInWalkOrder runs along this
        // list.
        if (m_inScan)
            m_lookups.push_back(LinkLookup{object, uint64_t(link->linkId)});
        LinkPathElement element;
        element.linkId = uint64_t(link->linkId);
        element.context = path[i].context;
        linkPath.push_back(element);
    }
    changed = changed || ch;
    return kind;
}

TrackedObject* ObjectTracker::TrackPath(FrameInfo& frame, const TrackPathContext& context, ObjectPathEntries& entries,
                                        bool& changed, int32_t mode)
{
    if (!context.path || context.path->empty()) {
        LWKX_ASSERT(false);
        return nullptr;
    }
    const std::vector<PathElement>& path = *context.path;
    LinkPath& linkPath = m_linkPathScratch;
    // Comes before the other checks, so the links are refreshed and changes are noted even for a
    // path that is not translated.
    const int32_t kind = ClassifyObject(path, linkPath, frame, context, changed);
    if (kind == ITEM_NOT_TRANSLATED)
        return nullptr;
    if (entries.size() != path.size()) {
        LWKX_ASSERT(false);
        return nullptr;
    }
    const bool hasMulti = context.multiInstanceExpands &&
                          std::any_of(path.begin(), path.end(), [](const PathElement& e) {
                              return (e.context.flags & PATH_INSTANCE_INDEXED) != 0;
                          });
    const bool hasCloneStack = context.cloneStack && !context.cloneStack->empty();
    // Marks a record that others will be derived from. UpdateTrackedObject keeps such a record
    // even if its own matrix is not usable.
    const bool expandable = hasCloneStack || hasMulti;
    TrackedObject* record = AcquireTrackedObject(kind, linkPath, path, entries, frame, expandable, mode, nullptr);
    if (!record)
        return nullptr;
    // During a scan the path is only listed and CommitScan fills the set; outside of one it goes
    // in directly.
    if (m_inScan)
        m_pathRecords.push_back(PathRecord{record, mode});
    else
        m_trackedPaths.try_emplace(linkPath, mode);
    // Only reserves the entry. Scan queries the sources after the walk, when all entries are
    // known.
    if (kind == ITEM_POINT_CLOUD && ReadParticleSourceFlag(path.back().object))
        m_instanceSources.try_emplace(linkPath.back().linkId);

    if (hasCloneStack) {
        CloneRecordList records;
        for (const CloneMap& map : *context.cloneStack) {
            ObjectLink* generatorLink = FindLink(map.generator);
            if (!generatorLink)
                continue;
            auto at = std::find_if(path.begin(), path.end(),
                                   [&](const PathElement& e) { return e.object == map.generator; });
            if (at == path.end())
                break;
            CloneRecord cr;
            cr.generatorLinkId = generatorLink->linkId;
            cr.generatorIndex = int32_t(at - path.begin());
            cr.targetIndex = map.targetIndex;
            for (const PathElement& e : path) {
                auto target = map.targets.find(e.object);
                if (target == map.targets.end())
                    continue;
                cr.entries.insert(cr.entries.end(), target->second.entries.begin(), target->second.entries.end());
                cr.targetMatrix = target->second.matrix;
            }
            // A generator of which no target lies on this path gives no clone record, so the path
            // is not multiplied by its clones.
            if (!cr.entries.empty())
                records.push_back(std::move(cr));
        }
        if (!records.empty()) {
            const CloneRecordList& stored = StoreCloneRecords(record->pathKey, std::move(records));
            ExpandTrackedObject(*record, entries, kind, &stored, context.multiInstanceExpands, *this, frame);
        } else if (hasMulti) {
            ExpandTrackedObject(*record, entries, kind, nullptr, true, *this, frame);
        }
    } else if (hasMulti) {
        ExpandTrackedObject(*record, entries, kind, nullptr, true, *this, frame);
    }
    return record;
}

// Takes the next pooled record, fills and evaluates it and, if it is to be translated, enters it
// under its kind. Null means that the evaluation refused the path; its place in the pool is then
// free again.
TrackedObject* ObjectTracker::AcquireTrackedObject(int32_t kind, const LinkPath& linkPath,
                                                   const std::vector<PathElement>& path, ObjectPathEntries& entries,
                                                   FrameInfo& frame, bool expandable, int32_t mode,
                                                   const CloneRecordList* cloneRecords)
{
    const size_t index = m_handedOut;
    if (index == m_poolSize) {
        // The pool grows by whole blocks, and existing blocks do not move, so record pointers stay
        // valid while more are added.
        if (index % kPoolBlock == 0)
            m_poolBlocks.push_back(std::make_unique<TrackedObject[]>(kPoolBlock));
        ++m_poolSize;
    }
    TrackedObject* record = &m_poolBlocks[index / kPoolBlock][index % kPoolBlock];
    ++m_handedOut;
    // A record that held the same path in the last pass keeps its key and paths; everything else
    // is evaluated again.
    if (SamePath(*record, linkPath, path)) {
        record->ClearEvaluation();
    } else {
        BuildObjectPathKey(linkPath, m_keyScratch);
        record->Set(linkPath, path, m_keyScratch);
        // One differing path is enough to make CommitScan fill the frame's tables again.
        m_samePaths = false;
    }
    // The place is created with -1, "not entered", and gets its kind only after the evaluation has
    // succeeded.
    if (m_inScan && m_kinds.size() < m_handedOut)
        m_kinds.resize(m_handedOut, -1);
    if (!UpdateTrackedObject(*record, entries, frame, expandable, mode, cloneRecords)) {
        // Handed back: the next acquisition refills it.
        --m_handedOut;
        // The slot was filled for a path that ends up without a record, so equal records can no
        // longer be taken as proof of an unchanged scan.
        m_samePaths = false;
        return nullptr;
    }
    const bool entered = kind >= 0 && size_t(kind) < frame.objectSets.size();
    // During a scan the record waits in m_entered for CommitScan. Outside of one it goes into the
    // table at once, where a record already present under that key stays.
    if (m_inScan) {
        m_kinds[index] = entered ? kind : -1;
        if (entered)
            m_entered.push_back(EnteredRecord{kind, record});
    } else if (entered) {
        frame.objectSets[size_t(kind)].try_emplace(record->pathKey, record);
    }
    return record;
}

// Evaluates the record, decides whether its matrix is usable, adds it to the checksums and builds
// its unique name. Records refused on the way are not part of any checksum, so hiding an object
// changes the name hash.
bool ObjectTracker::UpdateTrackedObject(TrackedObject& record, ObjectPathEntries& entries, FrameInfo& frame,
                                        bool expandable, int32_t mode, const CloneRecordList* cloneRecords)
{
    record.flags &= ~uint32_t(TRACKED_FILLED | TRACKED_VALID_TRANSFORM);
    if (record.objectPath.empty() || record.linkPath.size() != record.objectPath.size() ||
        entries.size() < record.objectPath.size()) {
        LWKX_ASSERT(false);
        return false;
    }
    uint64_t userDataSum = 0;
    if (!EvaluateObjectPath(record, entries, cloneRecords, frame.namePrefix, frame.document, frame.defaultObjectColor,
                            userDataSum))
        return false;
    record.userDataStamp = userDataSum;
    // The global transform is applied last, from the left, so it moves the finished placement and
    // not the local axes.
    if (frame.globalTransform)
        record.worldMatrix = MultiplyMatrix(*frame.globalTransform, record.worldMatrix);

    const bool valid = IsValidLWTransform(HostMatrixToLW(record.worldMatrix));
    bool sourceOnly = false;
    // A record to be expanded stays as source-only if its own matrix is unusable, because its
    // clones and instances bring their own matrices. Any other record with such a matrix is
    // dropped, except in the source walk.
    if (expandable) {
        sourceOnly = !valid || mode == TRACK_SOURCE_WALK;
    } else {
        if (!valid && mode != TRACK_SOURCE_WALK)
            return false;
        sourceOnly = mode == TRACK_SOURCE_WALK;
    }

    // Keys and matrices are chained, so the order of the records counts in both hashes. The
    // fingerprints and attributes are added up, and the order does not matter for them.
    m_sums.nameHash = CityHash128WithSeed(record.pathKey.data(), record.pathKey.size(), m_sums.nameHash);
    HashMatrix(record.worldMatrix, m_sums.transformHash);
    m_sums.fingerprintA += record.fingerprintA;
    m_sums.fingerprintB += record.fingerprintB;
    const float attributes[10] = {record.colour[0],        record.colour[1],        record.colour[2],
                                  record.ownColour[0],     record.ownColour[1],     record.ownColour[2],
                                  record.displayColour[0], record.displayColour[1], record.displayColour[2],
                                  record.visibility};
    // The user data is the seed, so one number covers colours, visibility and user data alike.
    record.attributeHash = CityHash64WithSeed(reinterpret_cast<const char*>(attributes), sizeof(attributes), userDataSum);
    m_sums.attributeSum += record.attributeHash;

    if (valid)
        record.flags |= TRACKED_VALID_TRANSFORM;
    if (sourceOnly)
        record.flags |= TRACKED_SOURCE_ONLY;

    const HostObject* leaf = record.Leaf();
    // The leaf's link is the last of the path: its name is kept there for the pass.
    const uint64_t leafId = record.linkPath.back().linkId;
    ObjectLink* leafLink = LinkAt(leafId);
    const std::string* pathName = nullptr;
    // The link still holds the object of the last scan. When the path was resolved in another
    // document the leaf is a different object, and PathNameOf finds its link through the rebuilt
    // index.
    if (leafLink && leafLink->object == leaf) {
        if (leafLink->pathNamePass != m_pass) {
            leafLink->pathName = ObjectPathName(leaf, std::string());
            leafLink->pathNamePass = m_pass;
        }
        pathName = &leafLink->pathName;
    } else {
        pathName = &PathNameOf(leaf);
    }
    char digits[24];
    const char* digitsEnd = std::to_chars(digits, digits + sizeof(digits), leafId).ptr;
    const size_t digitCount = size_t(digitsEnd - digits);
    // The result is prefix, path name, '@' and link id, for example "cube@12". The id separates
    // objects of the same name. Records expanded from one leaf share this name; only their path
    // keys differ.
    record.uniqueName.reserve(frame.namePrefix.size() + pathName->size() + 1 + digitCount);
    record.uniqueName = frame.namePrefix;
    record.uniqueName += *pathName;
    record.uniqueName += '@';
    record.uniqueName.append(digits, digitCount);
    record.flags |= TRACKED_FILLED;
    return true;
}

// Acquires one more record for each further combination of instance indices and clones on the
// path. The first combination, all digits 0, is the given record. A render instance of 3 with a
// target shown by 2 clones has 3 * 3 = 9 combinations, so 8 records are added.
void ExpandTrackedObject(TrackedObject& record, ObjectPathEntries& entries, int32_t kind,
                         const CloneRecordList* cloneRecords, bool multiInstances, ObjectTracker& tracker,
                         FrameInfo& frame)
{
    struct Dimension {
        // The position on the path whose index or clone this dimension varies.
        size_t element;
        uint64_t size;
        const CloneRecord* clones; // null: an instance dimension
    };
    std::vector<Dimension> dims;
    size_t nextClone = 0;
    const size_t n = record.objectPath.size();
    for (size_t i = 0; i < n; ++i) {
        if (multiInstances && (record.objectPath[i].context.flags & PATH_INSTANCE_INDEXED)) {
            if (i == 0) {
                LWKX_ASSERT(false);
            } else if (entries[i - 1].instanceCount > 0) {
                dims.push_back({i, uint64_t(entries[i - 1].instanceCount), nullptr});
            }
        }
        // Compared in order against the next unused record only, so the records must be sorted by
        // the position of their targets on the path.
        if (cloneRecords && nextClone < cloneRecords->size() &&
            (*cloneRecords)[nextClone].targetIndex == int32_t(i)) {
            const CloneRecord& cr = (*cloneRecords)[nextClone++];
            // One more than the number of clones: digit 0 stands for the target itself, and digit
            // k for clone entry k - 1.
            dims.push_back({i, uint64_t(cr.entries.size()) + 1, &cr});
        }
    }
    if (dims.empty())
        return;
    // The combinations multiply: a product beyond what a frame can hold is a broken count.
    constexpr uint64_t kMaxCombinations = uint64_t(1) << 31;
    uint64_t total = 1;
    for (const Dimension& d : dims) {
        // Dividing the limit avoids an overflow in the product. With total at 2^20 and a size of
        // 2^12 the limit for total is 2^19, so the expansion is given up and only the given record
        // remains.
        if (d.size == 0 || total > kMaxCombinations / d.size) {
            LWKX_ASSERT(false);
            return;
        }
        total *= d.size;
    }
    // Working copies, because the given record must keep its own path. Elements without a
    // dimension stay the same in all combinations.
    LinkPath linkPath = record.linkPath;
    std::vector<PathElement> objectPath = record.objectPath;
    std::vector<uint64_t> digits(dims.size(), 0);
    for (uint64_t combination = 1; combination < total; ++combination) {
        // Counts like an odometer with the first dimension running fastest. For sizes 3 and 2 the
        // digits go (1,0), (2,0), (0,1), (1,1), (2,1).
        for (size_t d = 0; d < dims.size(); ++d) {
            if (++digits[d] < dims[d].size)
                break;
            digits[d] = 0;
        }
        for (size_t d = 0; d < dims.size(); ++d) {
            const Dimension& dim = dims[d];
            LinkPathElement& le = linkPath[dim.element];
            PathElement& pe = objectPath[dim.element];
            if (!dim.clones) {
                le.context.flags |= PATH_VIA_INSTANCE | PATH_INSTANCE_INDEXED;
                pe.context.flags |= PATH_VIA_INSTANCE | PATH_INSTANCE_INDEXED;
                le.context.instanceIndex = pe.context.instanceIndex = digits[d];
            } else if (digits[d] == 0) {
                // An earlier combination may have left a clone here. The flag makes
                // EvaluateObjectPath pass over the matching clone record instead of using it.
                le.clone = nullptr;
                le.context.flags |= PATH_WITHOUT_CLONE;
            } else {
                le.clone = &dim.clones->entries[size_t(digits[d] - 1)];
                le.context.flags &= ~PATH_WITHOUT_CLONE;
            }
        }
        // The result is not needed: a combination that is refused is just missing, and the others
        // go on.
        tracker.AcquireTrackedObject(kind, linkPath, objectPath, entries, frame, true, TRACK_DOCUMENT_WALK,
                                     cloneRecords);
    }
}

// The order of the steps matters: links are resolved before the walk uses them, point cloud
// sources are walked after the document has revealed the clouds, and the tables are committed
// after both. The checksums are compared last.
int ObjectTracker::Scan(FrameInfo& frame, ChangeReasons* reasons)
{
    ProfileScope profile(frame.profileNodes, kProfileObjectScan);
    // Copied before ClearPerScan resets the sums; it is what the new ones are compared with at the
    // end.
    const ObjectTrackerChecksums previous = m_sums;
    HostDocument* document = frame.document;

    m_gatherClones = frame.renderSettings.GetBool(RS_GATHER_CLONES, true);
    RebuildLinkIndex(document);
    // The frame's tables and the tracked-path set are filled when the walk is done (CommitScan).
    ClearPerScan();
    // Marks the links as not yet judged, so ClassifyObject compares the counts of each object once
    // in this scan.
    ++m_scanCounter;
    // The lookups of the last scan become the guide for this one. RebuildLinkIndex has run before
    // and has emptied them if a link now resolves to something else.
    m_lastLookups.swap(m_lookups);
    m_lookups.clear();
    m_lookupCursor = 0;
    // From here to CommitScan, records and paths are only collected; the frame's tables still show
    // the earlier state.
    m_inScan = true;
    m_samePaths = true;
    m_entered.clear();
    m_kinds.clear();
    m_pathRecords.clear();

    HostObjectSet referenced, selection;
    std::set<HostMaterial*> materials;
    CollectDocumentObjects(selection, document, frame.iprOptions.selectionMode);

    m_hairFlag = frame.videoPost1017325Enabled;
    m_environmentAsLight = frame.renderSettings.GetBool(RS_ENVIRONMENT_AS_LIGHT, false);
    ChangeReasons found;
    bool objectsChanged = false;
    m_scanned = true;
    m_cyclesFound.clear();
    if (document) {
        TrackerWalker walker(*this, frame, referenced, materials, selection, objectsChanged);
        walker.Walk(document);
    }
    // A cycle that is mended and made again is warned about again.
    m_cyclesWarned = m_cyclesFound;
    found.objectsChanged = objectsChanged;

    // Instance sources of point clouds.
    int level = 0;
    m_sums.instanceSourceHash = CityUint128{0, 0};
    for (auto& [linkId, entry] : m_instanceSources) {
        ObjectLink* link = LinkAt(linkId);
        HostObject* object = link ? link->Resolve(document) : nullptr;
        // A source that is gone or gives no usable answer adds nothing to the hash, so a cloud
        // losing its sources shows up as a change.
        if (!object || !QueryInstanceSources(object, entry.data) || entry.data.entries.empty())
            continue;
        entry.sources.assign(entry.data.entries.size(), nullptr);
        for (size_t k = 0; k < entry.data.entries.size(); ++k) {
            // The object hands over its sources as addresses in integer form.
            auto* source = reinterpret_cast<HostObject*>(uintptr_t(entry.data.entries[k]));
            entry.sources[k] = source;
            if (!source) {
                entry.data.slots[k] = ~uint64_t(0);
                continue;
            }
            bool sourceChanged = false;
            // Each source gets a walker of its own, so its path starts at the source and no entry
            // from another one is inherited.
            InstanceSourceWalker walker(*this, frame, sourceChanged);
            walker.document = document;
            walker.Visit(source, WalkContext{});
            objectsChanged = objectsChanged || sourceChanged;
            // Looked up after the walk, since the link of a new source is created there. A source
            // in which nothing was tracked may have none, and its slot then says "no link".
            ObjectLink* sourceLink = FindLink(source);
            entry.data.slots[k] = sourceLink ? uint64_t(sourceLink->linkId) : ~uint64_t(0);
        }
        HashInstanceSources(entry, m_sums.instanceSourceHash);
        ObjectInstanceData instances;
        // Both hash arguments are the same, so the objects and matrices of the cloud end up in the
        // one hash for instance sources.
        if (QueryObjectInstances(object, instances))
            ObjectInstanceData::Hash(instances, object, m_sums.instanceSourceHash, m_sums.instanceSourceHash);
    }
    CommitScan(frame);
    if (!(m_sums.instanceSourceHash == previous.instanceSourceHash)) {
        level = 2;
        found.instanceSourcesChanged = 1;
    }

    for (HostObject* object : referenced) {
        // A camera is judged by a hash of its state, other objects by their change count. The
        // global matrix is added for both, so moving the object counts as well.
        uint32_t count = object->IsInstanceOf(TYPE_CAMERA) ? ObjectStateHash(object)
                                                           : object->GetDirty(kGeneratorChangeKinds);
        m_sums.referencedSum += uint64_t(count) + HashMatrix32(object->GetMg());
    }

    std::set<HostMaterial*> allMaterials;
    for (HostMaterial* material : materials)
        CollectMaterials(material, allMaterials);
    // Another material with the same count is a change too.
    for (HostMaterial* material : allMaterials)
        m_sums.materialSum += GetMaterialDirtyCount(material) + ElementIdentity(material);

    // A single reason is enough for level 2, so the tests stop at the first difference and the
    // other reasons are not reported. If the instance sources have already set the level, the sums
    // are not compared at all.
    if (objectsChanged) {
        found.objectsChanged = 1;
        level = 2;
    } else if (level < 2) {
        if (m_sums.referencedSum != previous.referencedSum) {
            level = 2;
            found.referencedObjectsChanged = 1;
        } else if (m_sums.materialSum != previous.materialSum) {
            level = 2;
            found.materialsChanged = 1;
        } else if (!(m_sums.nameHash == previous.nameHash)) {
            level = 2;
            found.objectSetChanged = 1;
        } else if (m_sums.fingerprintA != previous.fingerprintA || m_sums.fingerprintB != previous.fingerprintB) {
            level = 2;
            found.fingerprintsChanged = 1;
        } else if (m_sums.attributeSum != previous.attributeSum) {
            level = 2;
            found.attributesChanged = 1;
        }
    }
    // Looked at only when nothing else has changed: objects that have just moved give level 1, but
    // a move together with, say, a new colour gives 2.
    if (level == 0 && !(m_sums.transformHash == previous.transformHash)) {
        level = 1;
        found.transformsChanged = 1;
    }
    if (reasons)
        *reasons = found;
    return level;
}

// Acquires records for the paths of the last scan in the frame's document, without a walk. Links
// are resolved there, so the document may be another one than was scanned. The pool goes on after
// the records of that scan, which keep their contents.
void ObjectTracker::ResolveObjects(FrameInfo& frame)
{
    HostDocument* document = frame.document;
    m_nameCache.clear();
    // Names stored on the links were made for the objects of the last pass and must not be used
    // for this document.
    ++m_pass;
    RebuildLinkIndex(document);
    // Entries of source-walk paths are kept apart: their root renders whatever its own switch
    // says, which must not leak into a document path through the entry cache.
    ObjectPathEntries documentEntries, sourceEntries;
    PathEntryScratch scratch;
    std::vector<PathElement> objectPath;
    for (const auto& [linkPath, mode] : m_trackedPaths) {
        objectPath.clear();
        bool resolved = !linkPath.empty();
        // One element that does not resolve is enough to drop the whole path, since its matrix and
        // colours depend on each step.
        for (const LinkPathElement& e : linkPath) {
            if (e.linkId >= m_links.size()) {
                LWKX_ASSERT(false);
                resolved = false;
                break;
            }
            HostObject* object = m_links[e.linkId]->Resolve(document);
            if (!object) {
                resolved = false;
                break;
            }
            objectPath.push_back(PathElement{object, e.context});
        }
        if (!resolved)
            continue;
        // The kind comes from the last classification; it is not decided anew here.
        const int32_t kind = m_links[linkPath.back().linkId]->kind;
        const bool fromSources = mode == TRACK_SOURCE_WALK;
        ObjectPathEntries& entries = fromSources ? sourceEntries : documentEntries;
        // The entries carry over from path to path. Where neighbouring paths begin with the same
        // objects, Set finds those levels unchanged and does not read them again.
        entries.resize(objectPath.size());
        for (size_t i = 0; i < objectPath.size(); ++i)
            entries[i].Set(objectPath[i].object, i > 0 ? &entries[i - 1] : nullptr, scratch);
        if (fromSources) {
            // As the source walk acquired it: a source-only record, never expanded.
            entries[0].renderMode = 2;
            AcquireTrackedObject(kind, linkPath, objectPath, entries, frame, false, TRACK_SOURCE_WALK, nullptr);
            continue;
        }
        // The stored paths are the unexpanded ones, so their keys are those under which TrackPath
        // stored the clone records.
        auto clones = m_cloneRecords.find(BuildObjectPathKey(linkPath));
        const CloneRecordList* cloneRecords = clones == m_cloneRecords.end() ? nullptr : &clones->second;
        const bool expand = m_scanned && std::any_of(linkPath.begin(), linkPath.end(), [](const LinkPathElement& e) {
                                return (e.context.flags & PATH_INSTANCE_INDEXED) != 0;
                            });
        // As in the scan, the base record is evaluated without clone records; only the expansion
        // below gets them.
        TrackedObject* record = AcquireTrackedObject(kind, linkPath, objectPath, entries, frame,
                                                     expand || cloneRecords, TRACK_DOCUMENT_WALK, nullptr);
        if (record && (cloneRecords || expand))
            ExpandTrackedObject(*record, entries, kind, cloneRecords, expand, *this, frame);
    }
    for (auto& [linkId, entry] : m_instanceSources) {
        ObjectLink* link = LinkAt(linkId);
        if (!link || !link->Resolve(document))
            continue;
        // The entry list holds addresses from the scanned document, so the sources are found again
        // through the link ids in the slots. A slot without a link gives a null source, which
        // keeps each position in line with the matrix of the same index.
        entry.sources.assign(entry.data.slots.size(), nullptr);
        for (size_t k = 0; k < entry.data.slots.size(); ++k) {
            ObjectLink* source = entry.data.slots[k] == ~uint64_t(0) ? nullptr : LinkAt(entry.data.slots[k]);
            entry.sources[k] = source ? source->Resolve(document) : nullptr;
        }
    }
}
