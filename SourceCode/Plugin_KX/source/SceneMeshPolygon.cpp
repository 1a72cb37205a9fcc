/*
 * Turns host polygon objects into the triangles and quads of a core mesh, with motion samples,
 * tangents, rest geometry and the channels its materials ask for. BuildCoreMesh settles the core
 * object and its vertex layout, and Update then extracts when a key, a flag or a cache count
 * changed. With deformation steps the extraction waits: SampleDeformation fills one buffer per
 * sub-frame, marks it in sampledSteps, and runs the extraction once every buffer is marked.
 * Extract packs each polygon into four reused vertex records, drops polygons it cannot use, and
 * counts them. The flags carry the need for a rebuild or a new extraction from one step to the
 * next.
 */
#include "SceneMeshPolygon.h"

#include "Scene.h"
#include "SceneAssert.h"
#include "SceneMeshTangents.h"
#include "SceneMeshVelocity.h"
#include "Tags/ObjectTag.h"
#include "Tags/ObjectTagReaders.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <memory>
#include <type_traits>

// The polygon loops are functions of their own: inlined into the extraction's setup they ran
// out of registers and kept their counters and pointers on the stack.
#if defined(__GNUC__)
#define EXTRACTION_LOOP __attribute__((noinline))
#else
#define EXTRACTION_LOOP
#endif

namespace {

constexpr UInt32 kMeshKeyFlags = 116;
// Used as an absolute distance per axis on unscaled host coordinates. Floats between 1 and 2
// already lie this far apart and the comparison is strict, so from 1 upward only equal coordinates
// count as coincident.
constexpr float kCoincidence = 1.1920929e-7f; // single-precision epsilon
constexpr Int32 TYPE_MOTION_VECTOR_MAP = 1036829;

// --- small vector helpers (doubles) ---

Vector Sub(const Vector& a, const Vector& b)
{
    return Vector(a.x - b.x, a.y - b.y, a.z - b.z);
}
Vector Add(const Vector& a, const Vector& b)
{
    return Vector(a.x + b.x, a.y + b.y, a.z + b.z);
}
Vector Scale(const Vector& a, double s)
{
    return Vector(a.x * s, a.y * s, a.z * s);
}
Vector Normalized(const Vector& v)
{
    // A zero vector comes back unchanged instead of being divided by zero. A vector that is not
    // finite stays so, which the Finite tests of the callers rely on.
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return length == 0.0 ? v : Scale(v, 1.0 / length);
}
bool Finite(const Vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
Vector FromFloat(const LWVector3& v)
{
    return Vector(v.x, v.y, v.z);
}
LWVector3 ToFloat(const Vector& v)
{
    return LWVector3{float(v.x), float(v.y), float(v.z)};
}
bool Finite(const LWVector3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

int32_t CornerIndex(const CPolygon& polygon, int i)
{
    // On a triangle the fourth index repeats the third, so asking for corner 3 still names a point
    // of the polygon.
    switch (i) {
    case 0: return polygon.a;
    case 1: return polygon.b;
    case 2: return polygon.c;
    default: return polygon.d;
    }
}

// A generator or another plug-in may store any index: a polygon with a corner outside the
// points is dropped before anything of it is read.
inline bool CornersInside(const CPolygon& polygon, Int32 pointCount)
{
    // The unsigned casts fold two tests into one: an index of -1 becomes 4294967295 and fails
    // against the limit like one that is too large. A negative point count becomes a limit of 0,
    // which refuses every polygon.
    const uint32_t limit = uint32_t(std::max<Int32>(pointCount, 0));
    return uint32_t(polygon.a) < limit && uint32_t(polygon.b) < limit && uint32_t(polygon.c) < limit &&
           uint32_t(polygon.d) < limit;
}

// Host blocks given back on every path out.
struct HostFree {
    void operator()(void* block) const
    {
        if (HostServices* host = kx::Host())
            host->Free(block);
    }
};
using HostBlock = std::unique_ptr<uint8_t, HostFree>;

// Where one attribute lands in a vertex record. An attribute the core placed with an element
// size the writers do not produce is reported once and never written.
struct Slot {
    // PlaceSlot fills only the first components entries and leaves the rest unset, so Writes(k)
    // has to hold before the entry of a further sample is used.
    int32_t offsets[kMaxVertexSamples];
    uint32_t components = 0;
    uint32_t size = 0; // bytes of one element in the core's channel
    bool valid = false;

    bool Writes(uint32_t component) const { return valid && component < components; }
};

// Looks the attribute up through the channel of its first sample and takes that channel's element
// size for all samples. An attribute without a name, or one the core did not place, gives an
// invalid slot without an assertion, since a layout may leave a channel out.
Slot PlaceSlot(const VertexAttribute& attribute, const LWVertexData& data, std::initializer_list<uint32_t> sizes)
{
    Slot slot;
    if (attribute.name.empty() || !attribute.IsPlaced())
        return slot;
    LWVertexData::Channel channel;
    if (!data.GetChannel(uint32_t(attribute.channels[0]), channel))
        return slot;
    slot.size = LWVertexData::GetTypeSize(channel.typeName.c_str());
    slot.components = std::min<uint32_t>(attribute.sampleCount, kMaxVertexSamples);
    const bool sizeOk = std::find(sizes.begin(), sizes.end(), slot.size) != sizes.end();
    bool inside = true;
    for (uint32_t k = 0; k < slot.components; ++k) {
        slot.offsets[k] = attribute.offsets[k];
        // The sign is tested before the cast, as a negative offset would turn into a large
        // unsigned number. An element of 12 bytes at offset 24 ends at 36: it fits a vertex of 36
        // bytes and is refused in one of 32.
        inside = inside && attribute.offsets[k] >= 0 && uint32_t(attribute.offsets[k]) + slot.size <= data.GetVertexSize();
    }
    SCENE_ASSERT(sizeOk && inside);
    slot.valid = sizeOk && inside;
    return slot;
}

// One float at a time: a block copy of floats just stored would stall on store forwarding.
void PutVector(uint8_t* record, const Slot& slot, uint32_t k, const LWVector3& v)
{
    uint8_t* out = record + slot.offsets[k];
    std::memcpy(out, &v.x, 4);
    std::memcpy(out + 4, &v.y, 4);
    // An element of 8 bytes holds two floats. Writing the third would run into the next attribute,
    // or past the end of the record.
    if (slot.size >= 12)
        std::memcpy(out + 8, &v.z, 4);
}

void PutNormal(uint8_t* record, const Slot& slot, uint32_t k, const LWVector3& v)
{
    // Packs on every call. Motion samples and rest normals come this way; the normals of a
    // one-sample extraction go through NormalPacker instead.
    LWNormal normal;
    normal.Set(v.x, v.y, v.z);
    std::memcpy(record + slot.offsets[k], &normal.packed, 4);
}

// The corners of a flat polygon share one normal: it is packed once.
struct NormalPacker {
    uint32_t Pack(const LWVector3& v)
    {
        // The valid flag forces the first call to pack, whatever last holds by then. A NaN never
        // compares equal to itself, so such a normal is packed anew and cannot pick up an earlier
        // result.
        if (!(v.x == last.x && v.y == last.y && v.z == last.z) || !valid) {
            LWNormal normal;
            normal.Set(v.x, v.y, v.z);
            packed = normal.packed;
            last = v;
            valid = true;
        }
        return packed;
    }
    LWVector3 last;
    uint32_t packed = 0;
    bool valid = false;
};

void PutFloat(uint8_t* record, const Slot& slot, const float value)
{
    std::memcpy(record + slot.offsets[0], &value, 4);
}

// Each bad channel datum is reported once per extraction.
enum : uint32_t {
    // The INCOMPATIBLE bits mean a tag with fewer entries than the mesh has points or polygons,
    // the INVALID bits a value that was not finite. In both cases the corner gets zeros and the
    // polygon is kept.
    UVW_INCOMPATIBLE = 0x1,
    UVW_INVALID = 0x2,
    VMAP_INCOMPATIBLE = 0x4,
    VMAP_INVALID = 0x8,
    VCOL_INCOMPATIBLE = 0x10,
    VCOL_INVALID = 0x20,
};

struct ChannelSource {
    const HostTag* tag = nullptr;
    const void* data = nullptr;
    // Counted in the unit the loops index by: points for vertex maps and per-point colours,
    // polygons for texture coordinates and per-corner colours.
    Int32 count = 0;
    bool perPoint = true;
    Slot slot;
    const AttributeRequest* request = nullptr;
    // The request's texture projection, copied so the corner loop reads it from the stack.
    double scaleU = 1.0, offsetU = 0.0, scaleV = 1.0, offsetV = 0.0;
};

ChannelSource MakeSource(AttributeRequest& request, TrackedObject& tracked, Int32 tagType, const LWVertexData& data,
                         std::initializer_list<uint32_t> sizes)
{
    ChannelSource source;
    source.request = &request;
    source.scaleU = request.projection.scaleU;
    source.offsetU = request.projection.offsetU;
    source.scaleV = request.projection.scaleV;
    source.offsetV = request.projection.offsetV;
    source.slot = PlaceSlot(request.attribute, data, sizes);
    // Without a tag, or with a tag that has no data, data stays null and count 0. The slot is
    // still filled then: the loops write zeros for such a channel and report no problem. The
    // per-point answer matters to the colour loops alone.
    source.tag = request.FindSourceTag(tracked, tagType);
    if (source.tag) {
        source.data = source.tag->GetDataAddressR();
        source.count = source.data ? source.tag->GetDataCount() : 0;
        source.perPoint = source.tag->IsPerPointColor();
    }
    return source;
}

// The stored normals of polygon k (twelve floats a polygon) when all n are finite and not zero,
// as the normal source accepts them. Squared in doubles, a finite float's length is above zero
// exactly when a component is not zero, so the test reads the bits: no exponent of all ones and
// not all three magnitudes zero.
inline bool StoredNormals(LWVector3* out, const float* stored, Int32 count, Int32 k, int n)
{
    // A refusal leaves out untouched, and the caller then asks the normal source for the whole
    // polygon.
    if (!stored || k >= count)
        return false;
    const float* corners = stored + 12 * size_t(k);
    // Every polygon has room for four corners, so one fixed-size copy reads them all.
    uint32_t bits[12];
    std::memcpy(bits, corners, sizeof(bits));
    bool accepted = true;
    for (int i = 0; i < n; ++i) {
        // The magnitude mask removes the sign bit, so a negative zero counts as zero. For (0, -0,
        // 1) the combined bits are 0xbf800000, masked 0x3f800000, and the normal is accepted; for
        // (0, -0, 0) they are 0x80000000, masked 0, and it is refused.
        const uint32_t x = bits[3 * i], y = bits[3 * i + 1], z = bits[3 * i + 2];
        constexpr uint32_t exponent = 0x7f800000u, magnitude = 0x7fffffffu;
        accepted = accepted && (x & exponent) != exponent && (y & exponent) != exponent &&
                   (z & exponent) != exponent && ((x | y | z) & magnitude) != 0;
    }
    if (!accepted)
        return false;
    for (int i = 0; i < n; ++i)
        out[i] = LWVector3{corners[3 * i], corners[3 * i + 1], corners[3 * i + 2]};
    return true;
}

void FoldBytes(CityUint128& hash, const void* bytes, size_t length)
{
    // The hash so far is the seed of the next block, so the order of the calls is part of the
    // result: fold the same data in another order and the fingerprint differs. An empty block
    // leaves the hash as it was.
    if (bytes && length)
        hash = CityHash128WithSeed(static_cast<const char*>(bytes), length, hash);
}

} // namespace

// --- rest geometry and fingerprints ---

bool FindRestGeometry(TrackedObject& tracked, const HostPolygonObject* object, HostPolygonObject*& restObject,
                      const ReferenceGeometry*& restRecord, const HostDocument* document)
{
    // Both answers are cleared first. When the function returns true exactly one of them is set:
    // the object for live rest geometry, the record for a stored capture.
    restObject = nullptr;
    restRecord = nullptr;
    if (!object)
        return false;
    const Int32 points = object->GetPointCount();
    const Int32 polygons = object->GetPolygonCount();
    // Rest data is paired with the mesh by index, polygon k with polygon k. Equal counts are what
    // makes that indexing stay in range; the extraction still checks the indices inside each rest
    // polygon.
    auto matches = [&](const HostPolygonObject* candidate) {
        return candidate && candidate->GetPointCount() == points && candidate->GetPolygonCount() == polygons;
    };

    HostObject* linked = nullptr;
    const ReferenceGeometry* record = nullptr;
    if (!ReadTagLinkedObject(tracked, linked, record, document)) {
        // With no link on the tag, a deformed mesh can serve as its own reference: if this object
        // is the deform cache of its cache parent, that parent holds the undeformed points. A
        // parent whose deform cache is another object is not taken.
        HostObject* owner = object->GetCacheParent();
        HostPolygonObject* candidate = owner ? owner->ToPolygonObject() : nullptr;
        if (candidate && candidate->GetDeformCache() == static_cast<const HostObject*>(object) && matches(candidate)) {
            restObject = candidate;
            return true;
        }
        return false;
    }
    // A stored reference belongs to the mesh it was captured from: same counts, four normals a polygon.
    if (record) {
        // A mesh of 10 polygons and 12 points needs a record of 10 polygons, 12 points and 40
        // normals. The extraction reads the record's arrays by the mesh's own polygon index, so a
        // shorter record must be refused here.
        if (record->polygons.size() != size_t(std::max<Int32>(polygons, 0)) ||
            record->points.size() != size_t(std::max<Int32>(points, 0)) ||
            record->cornerNormals.size() != 4 * record->polygons.size())
            return false;
        restRecord = record;
        return true;
    }
    HostPolygonObject* cache = linked ? GetPolygonCache(linked, document, false) : nullptr;
    if (!matches(cache))
        return false;
    restObject = cache;
    return true;
}

void HashPolygonObject(CityUint128& hash, const HostPolygonObject* object)
{
    if (!object)
        return;
    // Only points and corner indices go in. Normals are left to the caller, because their source
    // differs: the extraction folds in the phong normals or the tag's data itself.
    FoldBytes(hash, object->GetPointR(), size_t(std::max<Int32>(object->GetPointCount(), 0)) * sizeof(Vector));
    FoldBytes(hash, object->GetPolygonR(), size_t(std::max<Int32>(object->GetPolygonCount(), 0)) * sizeof(CPolygon));
}

void HashMaterialBindings(CityUint128& hash, const SelectionBindingList& bindings)
{
    // The list order is part of the hash because it decides which material a polygon gets.
    // Material 2 restricted to polygons 0-4 and 8-9 folds 2, then the pair 0 and 4, then the pair
    // 8 and 9, so an edited selection changes the result although the material stays the same.
    for (const SelectionBinding& binding : bindings) {
        const int32_t index = binding.materialIndex;
        FoldBytes(hash, &index, sizeof(index));
        if (!binding.restriction)
            continue;
        const Int32 ranges = binding.restriction->GetSelectionRangeCount();
        for (Int32 r = 0; r < ranges; ++r) {
            SelectionRange range;
            if (!binding.restriction->GetSelectionRange(r, range))
                continue;
            const int32_t bounds[2] = {range.first, range.last};
            FoldBytes(hash, bounds, sizeof(bounds));
        }
    }
}

// --- life cycle ---

SceneGeometry* CreatePolygonMesh()
{
    return kx::New<SceneMesh>();
}

SceneMesh::~SceneMesh()
{
    // The core mesh belongs to this class, and the base only detaches from it, so it has to be
    // deleted here before the base destructor runs. Calling Release earlier does no harm, as it
    // leaves the pointer null.
    SceneMesh::Release();
}

void SceneMesh::ResetTangents()
{
    tangentGenerator.Reset();
}

void SceneMesh::Release()
{
    tangentGenerator.Reset();
    samplePoints.clear();
    sampleNormals.clear();
    sampleTangents.clear();
    pointCount = 0;
    cornerCount = 0;
    positionAttribute.Reset();
    normalAttribute.Reset();
    restAttribute.Reset();
    restNormalAttribute.Reset();
    // The base takes its user data and trace sets off the core object, so it must run while the
    // core mesh still exists. Only then is the mesh deleted and the pointer cleared.
    SceneMeshBase::Release();
    if (coreMesh)
        LW_Mesh_Delete(coreMesh);
    coreMesh = nullptr;
    geometryHash = CityUint128{0, 0};
    restObject = nullptr;
    restDirtySum = 0;
    restRecord = nullptr;
}

uint32_t SceneMesh::StepCount() const
{
    // This is the number of sample buffers, which can be larger than the number of motion samples
    // handed to the core: velocity blur writes two samples but works on three buffers, start,
    // middle and end. A mesh with fewer than two steps uses no buffers at all.
    if (deformationSteps < 2)
        return deformationSteps;
    return DeformationPlan(deformationSteps).BufferCount();
}

uint32_t SceneMesh::SeriesSteps() const
{
    // Velocity blur follows the two-step series whatever the object's own step count is.
    // SampleDeformation compares this number with the entries of a sub-frame to find the one meant
    // for this mesh.
    return (flags & GEOMETRY_VELOCITY_DEFORM) ? 2 : deformationSteps;
}

bool SceneMesh::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext& ctx)
{
    if (!SceneMeshBase::Initialize(users, newKey, ctx))
        return false;
    flags |= GEOMETRY_DEFERRED | GEOMETRY_OWN_TRANSFORM;
    SCENE_ASSERT(coreMesh == nullptr);
    cacheDirtyCount = 0;
    // Zero stands for no fingerprint yet. Extract never takes a zero hash as a match, so the first
    // extraction after this cannot be skipped.
    geometryHash = CityUint128{0, 0};
    return BuildCoreMesh(users, ctx);
}

// Runs from Initialize and again from every Update. It first gathers the reasons for a rebuild
// into the flags, returns early when there are none, and otherwise names or creates the core mesh,
// declares the channels and uploads the vertex layout. No polygons are written here.
bool SceneMesh::BuildCoreMesh(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative ? representative->Leaf() : nullptr;
    SCENE_ASSERT(leaf != nullptr && ctx.frame != nullptr);
    if (!leaf || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    if (!IsRenderablePolygonCache(leaf)) {
        if (frame.geometryChecks)
            LW_Log(LW_LOG_ERROR, "Object: '%s' does not contain any polygons. Skipping",
                   representative->uniqueName.c_str());
        return false;
    }
    HostPolygonObject* object = leaf->ToPolygonObject();
    // Cleared on each call that reaches this point, so the flag tells whether this very call
    // rebuilt the mesh and not some earlier one.
    flags &= ~GEOMETRY_REBUILT;

    HostPolygonObject* rest = nullptr;
    const ReferenceGeometry* record = nullptr;
    const bool hasRest = FindRestGeometry(*representative, object, rest, record, frame.document);
    const int32_t restSum = rest ? int32_t(ObjectDirtySum(rest)) : 0;
    // Rest geometry adds two channels to the vertex, so its coming or going changes the layout and
    // not just the data. That is why a difference asks for a rebuild as well as a new extraction.
    // The dirty sum catches an edit of the same rest object.
    if (rest != restObject || restSum != restDirtySum || record != restRecord)
        flags |= GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD;

    MaterialScanInputs inputs;
    inputs.defaultMaterial = ctx.defaultMaterial;
    inputs.materials = ctx.materialInfos;
    inputs.materialOverride = &frame.materialOverride;
    inputs.document = frame.document;
    AttributeRequestLists requests;
    // Rebuild also collects the attribute requests that UploadVertexData needs further down. A
    // changed binding asks for a resend because an equal vertex layout would otherwise keep the
    // material list the core object already has.
    if (bindings.Rebuild(users, GetDeformationSampleCount(), inputs, &requests))
        flags |= GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD | GEOMETRY_RESEND;

    const bool renamed = GetCoreName() != representative->uniqueName;
    if (renamed)
        flags |= GEOMETRY_REBUILD;
    // This has to come before the test of GEOMETRY_REBUILD, since a changed tessellation setting
    // may raise that flag. A mesh that does not exist yet gets its settings after its creation.
    if (coreMesh)
        UpdateTessellation(coreMesh, *representative, false);
    if (!(flags & GEOMETRY_REBUILD)) {
        // A frame whose host counts differ from the last frame's starts its steps on new buffers:
        // only counts that differ between the steps of one frame are inconsistent.
        const uint32_t steps = StepCount();
        if (steps >= 2 && (StepBufferCount() != steps || object->GetPointCount() != pointCount ||
                           4 * object->GetPolygonCount() != cornerCount))
            SizeStepBuffers(*object);
        return true;
    }

    if (coreMesh) {
        if (renamed)
            coreMesh->SetName(representative->uniqueName.c_str());
    } else {
        coreMesh = LW_Mesh_New(representative->uniqueName.c_str());
        if (!coreMesh)
            return false;
        // The scene scale goes into the transform of the new core mesh. The extraction therefore
        // writes plain host coordinates, and multiplying them by the scale as well would apply it
        // twice.
        const float s = float(frame.sceneScale.scale);
        LWMatrix4x4 scale;
        scale.m[0][0] = s;
        scale.m[1][1] = s;
        scale.m[2][2] = s;
        coreMesh->SetTransform(scale, -1);
    }
    if (renamed || !geometryId)
        geometryId = HashBytes(representative->uniqueName.data(), int64_t(representative->uniqueName.size()), 0);
    // A core mesh created just now gets its settings here for the first time. The call must stand
    // before UploadVertexData, whose tessellation argument is read back from these settings.
    UpdateTessellation(coreMesh, *representative, false);

    const uint32_t n = GetDeformationSampleCount();
    // Position and normal get one channel per motion sample. The rest attributes below get a
    // single one, since the reference shape does not move with the deformation.
    positionAttribute.Set("<<position>>", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_POSITION, n, 0);
    normalAttribute.Set("<<normal>>", ATTRIBUTE_TYPE_NORMAL, ATTRIBUTE_USAGE_NORMAL, n, 0);
    std::vector<VertexAttribute*> channels{&positionAttribute, &normalAttribute};
    if (hasRest) {
        restAttribute.Set("<<rest>>", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_REFERENCE_POSITION, 1, 0);
        restNormalAttribute.Set("<<rnml>>", ATTRIBUTE_TYPE_NORMAL, ATTRIBUTE_USAGE_REFERENCE_NORMAL, 1, 0);
        channels.push_back(&restAttribute);
        channels.push_back(&restNormalAttribute);
    } else {
        restAttribute.Reset();
        restNormalAttribute.Reset();
    }
    UploadVertexData(coreMesh, channels, requests, RebuildSwitch(coreMesh->GetTessDispInfo()),
                     frame.IsNotMaterialPreview(), ctx.customAovMaterials);

    // The buffers are sized after the upload because the tangent buffers are counted by the
    // tangent requests, which the new layout may have changed.
    SizeStepBuffers(*object);

    ResetTangents();
    // Forced this time, so that the texture-coordinate smoothing is pushed into the settings even
    // if the switch has not changed since the last push.
    UpdateTessellation(coreMesh, *representative, true);
    // GEOMETRY_SOURCE_CHANGED is left standing: Update clears it, and only after an extraction has
    // succeeded.
    flags &= ~GEOMETRY_REBUILD;
    flags |= GEOMETRY_REBUILT;
    // The rest source is remembered only at the end of a complete rebuild. After an early return
    // the old values remain, so the next call sees the difference again and retries.
    restObject = rest;
    restDirtySum = restSum;
    restRecord = record;
    return true;
}

void SceneMesh::SizeStepBuffers(const HostPolygonObject& object)
{
    // Even series have a middle sub-frame more than steps: every sub-frame gets its buffer.
    const uint32_t steps = StepCount();
    // Clearing before the assign drops buffers sized for an earlier topology, including the
    // tangent buffers, which are not assigned again in every case.
    samplePoints.clear();
    sampleNormals.clear();
    sampleTangents.clear();
    if (steps >= 2) {
        pointCount = std::max<Int32>(object.GetPointCount(), 0);
        // Normals and tangents are kept per corner with four slots a polygon, triangles included,
        // so polygon k begins at slot 4k. A cube of 8 points and 6 polygons with 3 buffers gets 3
        // lists of 8 points and 3 lists of 24 normals.
        cornerCount = 4 * std::max<Int32>(object.GetPolygonCount(), 0);
        samplePoints.assign(steps, std::vector<LWVector3>(size_t(pointCount)));
        sampleNormals.assign(steps, std::vector<LWVector3>(size_t(cornerCount)));
        if (steps >= 3)
            sampleTangents.assign(attributeRequests.tangents.size(),
                                  std::vector<std::vector<uint32_t>>(steps, std::vector<uint32_t>(size_t(cornerCount), 0)));
    } else {
        pointCount = 0;
        cornerCount = 0;
    }
    // New buffers hold no samples yet, so the count of a half-finished series starts again from
    // nothing.
    sampledSteps = 0;
}

namespace {

// The object key of the mesh: the object's checksum plus the data changes of its tags, which the
// host counts on the tags alone.
void MakeMeshKey(ObjectKey& key, HostObject* object, const std::string& name)
{
    key.Reset(kMeshKeyFlags);
    key.Set(object, name, kMeshKeyFlags);
    for (HostTag* tag = object->GetFirstTag(); tag; tag = tag->GetNext())
        key.dirtySum += tag->GetDirty(DIRTYFLAGS_DATA);
}

} // namespace

bool SceneMesh::RunExtraction(TrackedObject& representative, bool& valid, SceneUpdateContext& ctx)
{
    return attributeRequests.tangents.empty() ? ExtractGeometry(representative, valid, ctx)
                                              : ExtractGeometryWithTangents(representative, valid, ctx);
}

// Brings the core mesh up to date, applies the tag settings, and extracts only if something
// differs from the last successful run. For a mesh with deformation steps the extraction called
// from here returns at once while sub-frames are outstanding, and SampleDeformation completes the
// work.
bool SceneMesh::Update(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative ? representative->Leaf() : nullptr;
    SCENE_ASSERT(leaf != nullptr);
    if (!leaf || !BuildCoreMesh(users, ctx))
        return false;
    ApplySettings(*representative, ctx);

    // The new key is kept apart from changeKey until the extraction has succeeded. After a failure
    // the old key stays, and the next Update finds a difference again.
    ObjectKey fresh;
    MakeMeshKey(fresh, leaf, representative->uniqueName);
    bool changed = false;
    RefreshAttributeRequests(*representative, users, ctx.frame ? ctx.frame->document : nullptr, changed);
    if (changed)
        flags |= GEOMETRY_SOURCE_CHANGED;
    const uint32_t cacheCount = GetCacheDirtyCount(leaf);
    // Three independent signs of change are needed: the flag for changed bindings, rest geometry
    // or requests, the key for the object and its tags, and the count for its caches. Any one of
    // them is enough to extract.
    if (!(flags & GEOMETRY_SOURCE_CHANGED) && fresh == changeKey && cacheCount == cacheDirtyCount)
        return true;

    // Cleared before the extraction, so a failed one, or one that kept no polygon, leaves the mesh
    // marked as having no primitives.
    flags &= ~GEOMETRY_HAS_PRIMITIVES;
    bool valid = true;
    const bool ok = RunExtraction(*representative, valid, ctx);
    if (ok) {
        changeKey = fresh;
        cacheDirtyCount = cacheCount;
        flags &= ~GEOMETRY_SOURCE_CHANGED;
        if (valid)
            flags |= GEOMETRY_HAS_PRIMITIVES;
    }
    return ok;
}

// --- deformation samples ---

bool SceneMesh::SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                                  SceneUpdateContext& ctx)
{
    SCENE_ASSERT(coreMesh != nullptr && ctx.frame != nullptr);
    if (!coreMesh || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    LW_Log(LW_LOG_DEBUGVERBOSE, "Object: '%s' Sampling Deformation", coreMesh->GetName());

    const uint32_t n = GetDeformationSampleCount();
    const uint32_t series = SeriesSteps();
    const MotionDeformEntry* entry = nullptr;
    // A sub-frame can belong to several series with different step counts. Only the entry for this
    // mesh's series applies, and its index names the buffer to fill. A sub-frame without such an
    // entry is no error, just not one of this mesh's.
    for (const MotionDeformEntry& e : entries)
        if (e.steps == series)
            entry = &e;
    if (!entry)
        return true;
    const uint32_t s = entry->index;
    // The first sub-frame opens a new series. Until the extraction at its end succeeds, the mesh
    // counts as having no primitives.
    if (s == 0)
        flags &= ~GEOMETRY_HAS_PRIMITIVES;
    SCENE_ASSERT(deformationSteps > 1);

    TrackedObject* representative = FirstUser(users);
    if (!representative)
        return false;
    HostObject* leaf = representative->Leaf();
    HostPolygonObject* object = leaf && leaf->IsInstanceOf(Opolygon) ? leaf->ToPolygonObject() : nullptr;
    SCENE_ASSERT(object != nullptr);
    if (!object)
        return false;

    const uint32_t buffers = StepBufferCount();
    // A sub-frame past the buffers has nowhere to go; it is reported and left out.
    SCENE_ASSERT(s < buffers && s < 32);
    // The limit of 32 comes from the bit mask below: shifting a 32-bit one by 32 or more is
    // undefined in C++.
    if (s >= buffers || s >= 32)
        return true;

    const Int32 P = object->GetPolygonCount();
    const Int32 V = object->GetPointCount();
    const Vector* points = object->GetPointR();
    const CPolygon* polygons = object->GetPolygonR();
    SCENE_ASSERT((points || V == 0) && (polygons || P == 0));
    if ((!points && V) || (!polygons && P))
        return false;

    MotionVectorMaps maps;
    float tagScale = 1.0f;
    int32_t unit = 1;
    const bool velocity = BuildTagVelocityBlur(*representative, maps, tagScale, unit);
    double scale = tagScale;
    MeshNormalSource normalSource;
    bool invalidNormals = false;

    if (velocity) {
        SCENE_ASSERT(n == 2);
        // Velocity blur needs a single look at the mesh, at the middle sub-frame; start and end
        // are computed from the motion vectors. The other sub-frames are left without work and
        // without a mark.
        if (!entry->middle)
            return true;
        // With unit 2 the scale is divided by the frame rate, so a tag scale of 1 at 25 frames per
        // second becomes 0.04. A rate of zero skips the division.
        if (unit == 2 && frame.frameRate > 0)
            scale /= double(frame.frameRate);
        const bool symmetric = unit == 0;
        // The maps are indexed by point, so they are used as they stand only when their count
        // equals the mesh's. On a mismatch a motion vector map is used all the same, point by
        // point as far as it answers; with other tags every vector stays zero.
        bool useMaps = maps.IsConsistent() && maps.GetPointCount() == V;
        if (!useMaps) {
            const HostTag* first = maps.tags[0] ? maps.tags[0] : maps.tags[1] ? maps.tags[1] : maps.tags[2];
            if (first && first->IsInstanceOf(TYPE_MOTION_VECTOR_MAP)) {
                LW_Log(LW_LOG_DEBUG,
                       "Object: '%s' References incompatible Motion Vector data. Vertices:%d VertexMap:%d. Enabling workaround.",
                       representative->uniqueName.c_str(), int(V), int(maps.GetPointCount()));
                useMaps = true;
            } else {
                LW_Log(LW_LOG_WARNING,
                       "Object: '%s' References incompatible Motion Vector data. Vertices:%d VertexMap:%d. Disabling Deformation Blur.",
                       representative->uniqueName.c_str(), int(V), int(maps.GetPointCount()));
            }
        }
        if (useMaps)
            maps.Lock();
        normalSource.Init(object);
        SCENE_ASSERT(buffers >= 3);
        if (buffers < 3)
            return false;
        // The assign also resizes the three buffers to this frame's counts. Points no valid
        // polygon uses remain zero, which does no harm, since the extraction reads samples only
        // through the corners of polygons it accepts.
        for (uint32_t step = 0; step < 3; ++step) {
            samplePoints[step].assign(size_t(V), LWVector3{});
            sampleNormals[step].assign(size_t(4) * size_t(P), LWVector3{});
        }
        // The recorded counts follow the resized buffers. Extract compares them with the object
        // and would turn deformation off if they still held the old topology.
        pointCount = V;
        cornerCount = 4 * P;
        const MotionSampleList& motion = frame.motion;
        for (Int32 k = 0; k < P; ++k) {
            const CPolygon& polygon = polygons[k];
            // Its corners stay zero; the extraction drops and counts the polygon.
            if (!CornersInside(polygon, V))
                continue;
            const Vector face = ComputePolygonNormal(points, polygon);
            const bool triangle = polygon.c == polygon.d;
            const int corners = triangle ? 3 : 4;
            Vector normals[4] = {};
            const int got = normalSource.GetPolygonNormals(normals, polygon, points, k, corners);
            // Either condition means that the face normal is not finite. It then stands in for all
            // four corners, and the object is reported once after the loop instead of once a
            // polygon.
            if (got == POLYGON_NORMALS_DEGENERATE || !Finite(face)) {
                invalidNormals = true;
                for (Vector& c : normals)
                    c = face;
            }
            Vector position[4] = {}, vectors[4] = {};
            for (int i = 0; i < corners; ++i) {
                const int32_t p = CornerIndex(polygon, i);
                position[i] = points[p];
                // A point the maps have no vector for is treated as standing still.
                if (useMaps && !maps.GetVector(p, vectors[i]))
                    vectors[i] = Vector();
            }
            Vector start[4], startNormal[4], middle[4], middleNormal[4], end[4], endNormal[4];
            SampleCornerVelocityMotion(symmetric, triangle, start, startNormal, middle, middleNormal, end, endNormal,
                                       position, normals, vectors, face, scale, motion);
            for (int i = 0; i < corners; ++i) {
                const int32_t p = CornerIndex(polygon, i);
                // Normals are stored per corner, so neighbouring polygons keep their own: corner 2
                // of polygon 5 goes to slot 22. Positions are stored per point, and where polygons
                // share a point the last one written stays.
                const size_t c = 4 * size_t(k) + size_t(i);
                samplePoints[0][size_t(p)] = ToFloat(start[i]);
                samplePoints[1][size_t(p)] = ToFloat(middle[i]);
                samplePoints[2][size_t(p)] = ToFloat(end[i]);
                sampleNormals[0][c] = ToFloat(startNormal[i]);
                sampleNormals[1][c] = ToFloat(middleNormal[i]);
                sampleNormals[2][c] = ToFloat(endNormal[i]);
            }
        }
        // One call has filled all three buffers, so start and end are marked here and the middle
        // by its own index further down. With index 1 the mask becomes 1 + 4 + 2 = 7, three bits,
        // and the extraction follows in the same call.
        sampledSteps |= 0x1u | 0x4u;
    } else {
        SCENE_ASSERT(std::popcount(sampledSteps) != int(buffers));
        Int32 points3 = V;
        Int32 polygonCount = P;
        // A topology that changes between sub-frames cannot be matched up. Only the common part is
        // copied: with 100 points expected and 120 present the first 100 are taken, and with 80
        // present the last 20 entries of the buffer are not written.
        if (V != pointCount || 4 * P != cornerCount) {
            points3 = std::min(V, pointCount);
            polygonCount = std::min(P, cornerCount / 4);
            LW_Log(LW_LOG_WARNING,
                   "Object: '%s' Contains inconsistent topology. Deformation Blur output will be inconsistent.",
                   representative->uniqueName.c_str());
        }
        std::vector<LWVector3>& stepPoints = samplePoints[s];
        for (Int32 p = 0; p < points3 && size_t(p) < stepPoints.size(); ++p)
            stepPoints[size_t(p)] = ToFloat(points[p]);
        normalSource.Init(object);
        std::vector<LWVector3>& stepNormals = sampleNormals[s];
        for (Int32 k = 0; k < polygonCount; ++k) {
            const CPolygon& polygon = polygons[k];
            if (!CornersInside(polygon, V))
                continue;
            const int corners = polygon.c == polygon.d ? 3 : 4;
            float normals[4][3];
            if (GetPolygonNormalsFloat(normalSource, normals, polygon, points, k, corners) == POLYGON_NORMALS_DEGENERATE)
                invalidNormals = true;
            for (int i = 0; i < corners && 4 * size_t(k) + size_t(i) < stepNormals.size(); ++i)
                stepNormals[4 * size_t(k) + size_t(i)] = LWVector3{normals[i][0], normals[i][1], normals[i][2]};
        }
    }
    if (invalidNormals && frame.geometryChecks)
        LW_Log(LW_LOG_WARNING, "Object: '%s' Contains some invalid normals.", representative->uniqueName.c_str());

    // With more than two samples every step makes tangents, copies them into its own buffer and
    // empties the generator. With two, only the middle sub-frame makes them, and the result stays
    // in the generator for the extraction to read.
    if (!attributeRequests.tangents.empty() && ((n == 2 && entry->middle) || n > 2)) {
        bool ignored = false;
        // The requests are refreshed for the sub-frame's state of the object before the generator
        // reads them. Whether they changed is not needed here, because the series ends in an
        // extraction anyway.
        RefreshAttributeRequests(*representative, users, frame.document, ignored);
        ResetTangents();
        if (!normalSource.IsInitialised())
            normalSource.Init(object);
        if (!GenerateMeshTangents(tangentGenerator, *representative, object, attributeRequests.tangents,
                                  normalSource)) {
            LW_Log(LW_LOG_ERROR, "Object: '%s' Could not generate tangents.", representative->uniqueName.c_str());
            ResetTangents();
        } else if (n > 2) {
            SCENE_ASSERT(sampleTangents.size() == attributeRequests.tangents.size());
            const size_t channels = std::min(sampleTangents.size(), attributeRequests.tangents.size());
            for (size_t t = 0; t < channels; ++t)
                if (s < sampleTangents[t].size())
                    WriteStepTangents(sampleTangents[t][s], tangentGenerator, int32_t(t), P, sampleNormals[s]);
            ResetTangents();
        }
    }

    // A bit per buffer makes the order of the sub-frames irrelevant, and a sub-frame delivered
    // twice counts once. With three buffers taken in order the mask runs 1, 3, 7, and only the
    // last has the three bits that start the extraction.
    sampledSteps |= 1u << s;
    if (std::popcount(sampledSteps) != int(StepCount()))
        return true;
    bindings.CheckRestrictions(frame.document);
    bool valid = true;
    const bool ok = RunExtraction(*representative, valid, ctx);
    // Cleared whether or not the extraction succeeded, so that the next series does not begin with
    // marks from this one.
    sampledSteps = 0;
    if (ok && valid)
        flags |= GEOMETRY_HAS_PRIMITIVES;
    return ok;
}

// --- extraction ---

bool SceneMesh::ExtractGeometry(TrackedObject& tracked, bool& valid, SceneUpdateContext& ctx)
{
    return Extract(tracked, valid, ctx, false);
}

bool SceneMesh::ExtractGeometryWithTangents(TrackedObject& tracked, bool& valid, SceneUpdateContext& ctx)
{
    return Extract(tracked, valid, ctx, true);
}

// Common body of both extractions. The steps are: decide how motion is read, resolve slots and
// sources, compare fingerprints, loop over the polygons, report. A return of false means the
// extraction could not be carried out; true with valid set to false means it ran but kept no
// polygon.
bool SceneMesh::Extract(TrackedObject& tracked, bool& valid, SceneUpdateContext& ctx, bool withTangents)
{
    HostObject* leaf = tracked.Leaf();
    HostPolygonObject* object = leaf && leaf->IsInstanceOf(Opolygon) ? leaf->ToPolygonObject() : nullptr;
    SCENE_ASSERT(object != nullptr && ctx.frame != nullptr && coreMesh != nullptr);
    valid = true;
    if (!object || !ctx.frame || !coreMesh)
        return false;
    FrameInfo& frame = *ctx.frame;
    const char* name = tracked.uniqueName.c_str();

    // Extraction waits for the last deformation sample.
    const uint32_t N = StepCount();
    // Returning true here is no failure: Update may call before any sub-frame has been sampled,
    // and the primitives already in the core mesh are not touched.
    if (N >= 2 && uint32_t(std::popcount(sampledSteps)) != N)
        return true;

    const Int32 P = object->GetPolygonCount();
    const Int32 V = object->GetPointCount();
    CheckAttributeTags(tracked);

    bool deform = false;
    if (N >= 2) {
        // The buffers must match the object as it is now, because the loop indexes them by its
        // points and corners. If they do not, the extraction falls back to a single sample read
        // from the object itself.
        deform = V == pointCount && 4 * P == cornerCount && samplePoints.size() >= N && sampleNormals.size() >= N;
        if (!deform)
            LW_Log(LW_LOG_WARNING, "Object: '%s' Contains inconsistent topology. Disabling Deformation Blur.", name);
    }
    // Velocity motion reads three buffers but writes two samples, start and end, while other
    // deformation writes one sample per buffer. Five buffers thus give five samples without
    // velocity blur, and no usable buffers give one.
    const bool velocity = deform && N >= 3 && (flags & GEOMETRY_VELOCITY_DEFORM);
    const bool multi = deform && !velocity;
    const uint32_t primitiveSamples = velocity ? 2 : multi ? N : 1;

    MeshNormalSource normals;
    normals.Init(object);

    HostPolygonObject* restPolygons = nullptr;
    const ReferenceGeometry* record = nullptr;
    const bool hasRest = FindRestGeometry(tracked, object, restPolygons, record, frame.document);

    const LWVertexData* data = coreMesh->GetVertexData();
    SCENE_ASSERT(data != nullptr);
    if (!data)
        return false;
    const uint32_t vertexSize = data->GetVertexSize();
    const BindingEntry* entry = bindings.FindOrOnly(BindingKeyOf(tracked));
    SCENE_ASSERT(entry && !entry->bindings.empty());
    if (!entry || entry->bindings.empty())
        return false;
    const SelectionBindingList& bindingList = entry->bindings;

    // The lists name the element sizes the writers can produce: 12 bytes for a position of three
    // floats, 4 for a packed normal.
    const Slot position = PlaceSlot(positionAttribute, *data, {12});
    const Slot normal = PlaceSlot(normalAttribute, *data, {4});
    const Slot restPosition = hasRest ? PlaceSlot(restAttribute, *data, {12}) : Slot{};
    const Slot restNormal = hasRest ? PlaceSlot(restNormalAttribute, *data, {4}) : Slot{};
    // Rest data that no placed channel takes is ignored altogether. This also keeps a polygon from
    // being dropped for bad rest data that nobody reads, and leaves the plain loop available.
    const bool useRest = hasRest && (restPosition.valid || restNormal.valid);
    const Vector* restPoints = nullptr;
    const CPolygon* restPolys = nullptr;
    const Vector* restRecordNormals = nullptr; // four a polygon
    MeshNormalSource restNormals;
    if (useRest) {
        // A live rest object gets a normal source of its own, while a stored record brings its
        // corner normals along. The source is set up only if the rest normal has a place in the
        // vertex.
        if (restPolygons) {
            restPoints = restPolygons->GetPointR();
            restPolys = restPolygons->GetPolygonR();
            if (restNormal.valid)
                restNormals.Init(restPolygons);
        } else if (record) {
            restPoints = record->points.data();
            restPolys = record->polygons.data();
            restRecordNormals = record->cornerNormals.data();
        }
    }

    // Tangents of one sample come from the generator, made here unless a deformation sample did.
    if (withTangents && !deform) {
        ResetTangents();
        if (!GenerateMeshTangents(tangentGenerator, tracked, object, attributeRequests.tangents, normals)) {
            LW_Log(LW_LOG_ERROR, "Object: '%s' Could not generate tangents.", name);
            ResetTangents();
            // Update keeps its old key after this failure, so the tangents are tried again next
            // time.
            return false;
        }
    }

    CityUint128 fingerprint{0, 0};
    // Without progressive rendering nothing is folded and the fingerprint stays zero, a value the
    // comparison below never accepts. Everything the polygon loops read has to be folded in here,
    // or an edit to it could be skipped as unchanged.
    if (frame.progressiveIpr) {
        HashPolygonObject(fingerprint, object);
        if (restPolygons) {
            HashPolygonObject(fingerprint, restPolygons);
        } else if (record && useRest) {
            // A new capture keeps the record's address: its contents tell it apart.
            FoldBytes(fingerprint, record->points.data(), record->points.size() * sizeof(Vector));
            FoldBytes(fingerprint, record->polygons.data(), record->polygons.size() * sizeof(CPolygon));
            FoldBytes(fingerprint, record->cornerNormals.data(), record->cornerNormals.size() * sizeof(Vector));
        }
        // Four corners of three floats make 48 bytes a polygon, so 100 polygons fold 4800 bytes.
        if (const float* phong = normals.GetPhongNormals())
            FoldBytes(fingerprint, phong, size_t(P) * 4 * 12);
        else if (const HostTag* tag = normals.GetNormalTag())
            FoldBytes(fingerprint, tag->GetDataAddressR(),
                      size_t(std::max<Int32>(tag->GetDataCount(), 0)) * size_t(std::max<Int32>(tag->GetDataElementSize(), 0)));
        HashMaterialBindings(fingerprint, bindingList);
        // The channel data the requests read: an edit that no key saw is still seen here.
        const std::pair<AttributeRequestList*, Int32> channelLists[] = {
            {&attributeRequests.uvw, Tuvw}, {&attributeRequests.vertexMaps, Tvertexmap},
            {&attributeRequests.vertexColors, Tvertexcolor}};
        for (const auto& [list, tagType] : channelLists)
            for (AttributeRequest& request : *list)
                if (const HostTag* tag = request.FindSourceTag(tracked, tagType))
                    FoldBytes(fingerprint, tag->GetDataAddressR(),
                              size_t(std::max<Int32>(tag->GetDataCount(), 0)) *
                                  size_t(std::max<Int32>(tag->GetDataElementSize(), 0)));
        if (deform) {
            for (uint32_t s = 0; s < N; ++s) {
                FoldBytes(fingerprint, samplePoints[s].data(), samplePoints[s].size() * sizeof(LWVector3));
                FoldBytes(fingerprint, sampleNormals[s].data(), sampleNormals[s].size() * sizeof(LWVector3));
            }
        }
        if (withTangents) {
            // The tangents are folded from wherever the loop will read them: the step buffers for
            // several samples, the generator's result for one sample or velocity motion.
            if (multi) {
                for (const auto& channel : sampleTangents) {
                    SCENE_ASSERT(channel.size() == N);
                    for (const auto& step : channel)
                        FoldBytes(fingerprint, step.data(), step.size() * sizeof(uint32_t));
                }
            } else {
                FoldBytes(fingerprint, tangentGenerator.GetResult(), tangentGenerator.GetResultBytes());
            }
        }
        // The core mesh keeps its primitives only if all three conditions hold. The flag has to
        // win over equal data, since a changed layout or binding list needs the records written
        // again even though the geometry is the same.
        if (!(flags & GEOMETRY_SOURCE_CHANGED) && !(geometryHash == CityUint128{0, 0}) && geometryHash == fingerprint)
            return true;
    }

    LW_Log(LW_LOG_DEBUGVERBOSE,
           withTangents ? "Object: '%s' Extracting Geometry (V:%d P:%d MT:%d)"
                        : "Object: '%s' Extracting Geometry (V:%d P:%d T:%d)",
           name, int(V), int(P), int(attributeRequests.tangents.size()));

    HostServices* host = kx::Host();
    // Room for the four corner records of one polygon, reused for every polygon. The pointer owns
    // the block, so the early returns below give it back too.
    HostBlock buffer(host ? static_cast<uint8_t*>(host->Alloc(size_t(4) * vertexSize)) : nullptr);
    if (!buffer)
        return false;
    const Vector* points = object->GetPointR();
    const CPolygon* polygons = object->GetPolygonR();
    SCENE_ASSERT((points || V == 0) && (polygons || P == 0));
    if ((!points && V) || (!polygons && P))
        return false;

    // The sources are resolved once, before the loops, so tags are not searched for each polygon.
    // Accepted sizes are one float for a vertex map, three or two floats for texture coordinates,
    // and three or four for colours.
    std::vector<ChannelSource> maps, uvws, colors;
    for (AttributeRequest& request : attributeRequests.vertexMaps)
        maps.push_back(MakeSource(request, tracked, Tvertexmap, *data, {4}));
    for (AttributeRequest& request : attributeRequests.uvw)
        uvws.push_back(MakeSource(request, tracked, Tuvw, *data, {12, 8}));
    for (AttributeRequest& request : attributeRequests.vertexColors)
        colors.push_back(MakeSource(request, tracked, Tvertexcolor, *data, {12, 16}));
    std::vector<Slot> tangentSlots;
    if (withTangents)
        for (AttributeRequest& request : attributeRequests.tangents)
            tangentSlots.push_back(PlaceSlot(request.attribute, *data, {4}));

    // The stored corner normals read directly; the normal source stands in for the rest.
    const float* storedNormals = nullptr;
    Int32 storedCount = 0;
    if (const HostTag* tag = normals.GetNormalTag()) {
        storedNormals = static_cast<const float*>(tag->GetDataAddressR());
        storedCount = storedNormals ? tag->GetDataCount() : 0;
    } else if (normals.GetPhongNormals()) {
        storedNormals = normals.GetPhongNormals();
        storedCount = P;
    }

    // Every polygon writes the same slots, so what no polygon writes stays zero from here.
    std::memset(buffer.get(), 0, size_t(4) * vertexSize);
    // Every early return lies above this line. From here the code runs through to EndPrimitives,
    // so the core mesh is not left with an open primitive list.
    coreMesh->BeginPrimitives(primitiveSamples);
    NormalPacker packer;
    uint32_t problems = 0;
    Int32 invalid = 0;
    const float zeros[8] = {};
    // With a vertex of 32 bytes the records begin at 0, 32, 64 and 96.
    uint8_t* record4[4] = {buffer.get(), buffer.get() + vertexSize, buffer.get() + 2 * vertexSize,
                           buffer.get() + 3 * vertexSize};

    // The polygon loop of deformation samples, tangents or rest geometry; extractPlain below is
    // the one-sample case without them.
    auto extractPolygons = [&]() EXTRACTION_LOOP {
        const bool velocityHere = velocity;
        const bool multiHere = multi;
        const bool tangentsHere = withTangents;
        const bool restHere = useRest;
        for (Int32 k = 0; k < P; ++k) {
            const CPolygon& polygon = polygons[k];
            // Rest polygons index rest points of the same count.
            if (!CornersInside(polygon, V) || (restHere && restPolys && !CornersInside(restPolys[k], V))) {
                ++invalid;
                continue;
            }
            const int n = polygon.c == polygon.d ? 3 : 4;
            int32_t face = -1;
            if (tangentsHere && !multiHere) {
                // The generator numbers its own faces. A negative index means it made none for
                // this polygon, and without tangents the polygon is dropped and counted.
                face = tangentGenerator.GetFaceIndex(k);
                if (face < 0) {
                    ++invalid;
                    continue;
                }
            }

            int32_t material = 0;
            // The first restriction that selects the polygon wins and ends the walk; an
            // unrestricted binding only sets the value to fall back on. With material 1
            // unrestricted, then 2 on polygons 0-9, then 3 on 5-12, polygon 7 gets 2, polygon 11
            // gets 3 and polygon 20 gets 1. If nothing applies the index is 0.
            for (const SelectionBinding& binding : bindingList) {
                if (!binding.restriction) {
                    material = binding.materialIndex;
                } else if (binding.restriction->IsSelected(k)) {
                    material = binding.materialIndex;
                    break;
                }
            }
            SCENE_ASSERT(material <= 65534);
            // The index is passed on as 16 bits. Unclamped, 70000 would wrap to 4464 and pick an
            // unrelated material; clamped it becomes 65534.
            material = std::clamp(material, 0, 65534);

            LWVector3 corner[4];
            // Stored normals are finite once accepted; computed ones are checked per corner.
            const bool stored = StoredNormals(corner, storedNormals, storedCount, k, n);
            if (!stored) {
                Vector computed[4] = {};
                // Degenerate means that neither stored normals nor a finite face normal exist, so
                // there is nothing to shade with. A replaced normal is a usable answer and passes.
                if (normals.GetPolygonNormals(computed, polygon, points, k, n) == POLYGON_NORMALS_DEGENERATE) {
                    ++invalid;
                    continue;
                }
                for (int i = 0; i < 4; ++i)
                    corner[i] = ToFloat(computed[i]);
            }
            bool finite = true;

            if (restHere) {
                Vector restCorner[4] = {};
                const CPolygon* rp = restPolys ? &restPolys[k] : nullptr;
                // Recorded normals are copied as captured, whereas those of a live rest object go
                // through its normal source, which can put the face normal in place of bad ones.
                if (restNormal.valid && restRecordNormals) {
                    for (int i = 0; i < n; ++i)
                        restCorner[i] = restRecordNormals[4 * size_t(k) + size_t(i)];
                } else if (restNormal.valid) {
                    if (restNormals.IsInitialised() && rp && restPoints &&
                        restNormals.GetPolygonNormals(restCorner, *rp, restPoints, k, n) == POLYGON_NORMALS_DEGENERATE)
                        finite = false;
                }
                // Rest positions and normals go straight into the records. A value that is not
                // finite stops the loop and drops the polygon, even if its current shape is fine,
                // because a record with such a value must not reach the core.
                for (int i = 0; i < n && finite; ++i) {
                    if (restPosition.valid && rp && restPoints) {
                        const LWVector3 r = ToFloat(restPoints[CornerIndex(*rp, i)]);
                        finite = finite && Finite(r);
                        PutVector(record4[i], restPosition, 0, r);
                    }
                    if (restNormal.valid) {
                        const LWVector3 r = ToFloat(restCorner[i]);
                        finite = finite && Finite(r);
                        PutNormal(record4[i], restNormal, 0, r);
                    }
                }
            }

            int coincidences = 0;
            LWVector3 first[4];
            for (int i = 0; i < n && finite; ++i) {
                const int32_t p = CornerIndex(polygon, i);
                uint8_t* out = record4[i];
                const size_t c = 4 * size_t(k) + size_t(i);

                // Positions.
                if (velocityHere) {
                    const Vector s0 = FromFloat(samplePoints[0][size_t(p)]);
                    const Vector s1 = FromFloat(samplePoints[1][size_t(p)]);
                    const Vector s2 = FromFloat(samplePoints[2][size_t(p)]);
                    // The motion is made linear and centred on the middle sample. With x at 0, 4
                    // and 10 the half step is 5, so the corner travels from -1 to 9 and passes 4
                    // halfway.
                    const Vector half = Scale(Sub(s2, s0), 0.5);
                    first[i] = ToFloat(Sub(s1, half));
                    const LWVector3 end = ToFloat(Add(s1, half));
                    finite = finite && Finite(end);
                    // Sample 1 is the end of the motion. The start has been put in first[i] and is
                    // written below as sample 0, on the same path as in the other modes.
                    if (position.Writes(1))
                        PutVector(out, position, 1, end);
                } else if (multiHere) {
                    first[i] = samplePoints[0][size_t(p)];
                    for (uint32_t s = 1; s < N; ++s) {
                        // Later samples are checked and written here, while sample 0 takes the
                        // common path below. Coincident corners are therefore looked for in the
                        // first sample alone.
                        finite = finite && Finite(samplePoints[s][size_t(p)]);
                        if (position.Writes(s))
                            PutVector(out, position, s, samplePoints[s][size_t(p)]);
                    }
                } else {
                    first[i] = ToFloat(points[p]);
                }
                // Kept in registers: the record stores below would otherwise make it reload.
                const LWVector3 at = first[i];
                finite = finite && Finite(at);
                if (position.Writes(0))
                    PutVector(out, position, 0, at);
                // Counts pairs, comparing each corner with those before it. Three corners on one
                // spot count as 3, not 2.
                for (int j = 0; j < i; ++j)
                    coincidences += std::fabs(at.x - first[j].x) < kCoincidence && std::fabs(at.y - first[j].y) < kCoincidence &&
                                    std::fabs(at.z - first[j].z) < kCoincidence;

                // Normals.
                LWVector3 cornerNormal = corner[i];
                if (velocityHere) {
                    const Vector q0 = FromFloat(sampleNormals[0][c]);
                    const Vector q1 = FromFloat(sampleNormals[1][c]);
                    const Vector q2 = FromFloat(sampleNormals[2][c]);
                    const Vector h = Scale(Sub(q2, q0), 0.5);
                    // Start and end are formed around the middle like the positions. Adding and
                    // subtracting the half step changes the length, so both are brought back to
                    // unit length before packing.
                    const Vector start = Normalized(Sub(q1, h));
                    const Vector end = Normalized(Add(q1, h));
                    cornerNormal = ToFloat(start);
                    finite = finite && Finite(start) && Finite(end);
                    if (normal.Writes(0))
                        PutNormal(out, normal, 0, ToFloat(start));
                    if (normal.Writes(1))
                        PutNormal(out, normal, 1, ToFloat(end));
                    for (size_t j = 0; tangentsHere && j < tangentSlots.size(); ++j) {
                        LWTangent t0, t1;
                        // The call stands before finite in the expression on purpose: the other
                        // way round, a corner already found bad would skip it, and the tangents
                        // copied below would not have been made.
                        finite = MakeVelocityTangents(t0, t1, tangentGenerator, int32_t(j), face, i, ToFloat(q0),
                                                      ToFloat(q2), ToFloat(start), ToFloat(end)) &&
                                 finite;
                        if (tangentSlots[j].Writes(0))
                            std::memcpy(out + tangentSlots[j].offsets[0], &t0.packed, 4);
                        if (tangentSlots[j].Writes(1))
                            std::memcpy(out + tangentSlots[j].offsets[1], &t1.packed, 4);
                    }
                } else if (multiHere) {
                    cornerNormal = sampleNormals[0][c];
                    for (uint32_t s = 0; s < N; ++s) {
                        finite = finite && Finite(sampleNormals[s][c]);
                        if (normal.Writes(s))
                            PutNormal(out, normal, s, sampleNormals[s][c]);
                    }
                } else {
                    const LWVector3& f = corner[i];
                    finite = finite && (stored || Finite(f));
                    if (normal.Writes(0)) {
                        // Only this one-sample case gains from the packer, as neighbouring corners
                        // of a flat polygon ask for the same normal in a row.
                        const uint32_t packed = packer.Pack(f);
                        std::memcpy(out + normal.offsets[0], &packed, 4);
                    }
                }

                // Tangents.
                if (tangentsHere && !velocityHere) {
                    for (size_t j = 0; j < tangentSlots.size(); ++j) {
                        const Slot& slot = tangentSlots[j];
                        if (multiHere) {
                            LWTangent steps[kMaxVertexSamples];
                            // Limited both by the samples the slot has room for and by the steps
                            // that were filled, so neither the record nor the step buffers are
                            // read or written past their end.
                            const uint32_t count = std::min<uint32_t>(slot.components, N);
                            if (j < sampleTangents.size() && CopyStepTangents(steps, count, sampleTangents[j], c))
                                for (uint32_t s = 0; s < count; ++s)
                                    if (slot.Writes(s))
                                        std::memcpy(out + slot.offsets[s], &steps[s].packed, 4);
                        } else if (slot.Writes(0)) {
                            const LWTangent t = MakeCornerTangent(tangentGenerator, int32_t(j), face, i, cornerNormal);
                            std::memcpy(out + slot.offsets[0], &t.packed, 4);
                        }
                    }
                }

                // Vertex maps.
                for (const ChannelSource& map : maps) {
                    if (!map.slot.valid)
                        continue;
                    // Zero is the value for every corner without a usable weight: no tag, a point
                    // past the end of the map, or a number that is not finite. Only the last two
                    // set a problem bit.
                    float value = 0.0f;
                    if (map.data) {
                        if (p >= map.count) {
                            problems |= VMAP_INCOMPATIBLE;
                        } else {
                            value = static_cast<const float*>(map.data)[p];
                            if (!std::isfinite(value)) {
                                value = 0.0f;
                                problems |= VMAP_INVALID;
                            }
                        }
                    }
                    PutFloat(out, map.slot, value);
                }

                // Texture coordinates, v flipped.
                for (const ChannelSource& uvw : uvws) {
                    if (!uvw.slot.valid)
                        continue;
                    LWVector3 value{0, 0, 0};
                    if (uvw.data) {
                        if (k >= uvw.count) {
                            problems |= UVW_INCOMPATIBLE;
                        } else {
                            // The tag holds twelve doubles a polygon, three for each of four
                            // corners, so corner 2 of polygon 3 starts at 36 + 6 = 42.
                            const double* u = static_cast<const double*>(uvw.data) + 12 * size_t(k) + 3 * size_t(i);
                            const double uu = u[0] * uvw.scaleU + uvw.offsetU;
                            // The projection is applied before the flip. With scale 2 and offset 0
                            // a v of 0.25 becomes 0.5 and then 1 - 0.5 = 0.5, while a v of 0.1
                            // becomes 0.2 and then 0.8. Flipping first would give other results
                            // whenever scale or offset is set.
                            const double vv = 1.0 - (u[1] * uvw.scaleV + uvw.offsetV);
                            value = LWVector3{float(uu), float(vv), float(u[2])};
                            if (!Finite(value)) {
                                value = LWVector3{0, 0, 0};
                                problems |= UVW_INVALID;
                            }
                        }
                    }
                    PutVector(out, uvw.slot, 0, value);
                }

                // Vertex colours.
                for (const ChannelSource& color : colors) {
                    if (!color.slot.valid)
                        continue;
                    float rgba[4] = {0, 0, 0, 0};
                    if (color.data) {
                        const float* values = static_cast<const float*>(color.data);
                        // Per-point colours take four floats a point, the others sixteen a
                        // polygon, four for each corner. The second kind is measured against the
                        // polygon index: corner 1 of polygon 2 starts at 32 + 4 = 36.
                        if (color.perPoint) {
                            if (p < color.count)
                                std::memcpy(rgba, values + 4 * size_t(p), sizeof(rgba));
                            else
                                problems |= VCOL_INCOMPATIBLE;
                        } else if (k < color.count) {
                            std::memcpy(rgba, values + 16 * size_t(k) + 4 * size_t(i), sizeof(rgba));
                        } else {
                            problems |= VCOL_INCOMPATIBLE;
                        }
                    }
                    LWVector4 render = frame.colorConverter.ToRenderRGBAFromComponents(rgba[0], rgba[1], rgba[2], rgba[3]);
                    // Tested after the conversion, which catches a bad value in the tag as well as
                    // one that only arises in converting it. All four components are then cleared
                    // together.
                    if (!std::isfinite(render.x) || !std::isfinite(render.y) || !std::isfinite(render.z) ||
                        !std::isfinite(render.w)) {
                        render = LWVector4{0, 0, 0, 0};
                        problems |= VCOL_INVALID;
                    }
                    PutVector(out, color.slot, 0, LWVector3{render.x, render.y, render.z});
                    if (color.slot.size == 16)
                        std::memcpy(out + color.slot.offsets[0] + 12, &render.w, 4);
                }
            }

            // A triangle with two corners on one spot has no area and is dropped. A quad survives
            // one coincident pair, as it still spans a triangle; two pairs, or three corners
            // together (3 pairs), drop it.
            const bool keep = finite && (n == 3 ? coincidences == 0 : coincidences <= 1);
            if (!keep) {
                ++invalid;
                continue;
            }
            // The corners are handed over in reverse order, a c b or a d c b. The records and the
            // point indices are reordered alike, and a change to one list must be made in the
            // other, or the indices would name the wrong points.
            if (n == 3)
                coreMesh->AddTriangle(record4[0], record4[2], record4[1], zeros, uint32_t(polygon.a), uint32_t(polygon.c),
                                      uint32_t(polygon.b), uint16_t(material));
            else
                coreMesh->AddQuad(record4[0], record4[3], record4[2], record4[1], zeros, uint32_t(polygon.a),
                                  uint32_t(polygon.d), uint32_t(polygon.c), uint32_t(polygon.b), uint16_t(material));
        }
    };
    // One sample, no tangents, no rest geometry: the same steps with everything the loop reads
    // held in locals. The records are written through byte pointers, which may alias whatever is
    // reached by reference, so read through the captures every value would be loaded again after
    // each store. Per record the attributes are written in the same order as above (position,
    // normal, maps, texture coordinates, colours), and the channels of a polygon are read for the
    // corners the position and normal steps reached, so the reported problems are the same.
    auto extractPlain = [&]() EXTRACTION_LOOP {
        LWMesh* const mesh = coreMesh;
        const CPolygon* const polys = polygons;
        const Vector* const pts = points;
        const Int32 count = P;
        const float* const normalsIn = storedNormals;
        const Int32 normalsCount = storedCount;
        // An offset of -1 marks an attribute that has no place, so the loop needs one comparison
        // instead of the whole slot.
        const int32_t positionAt = position.Writes(0) ? position.offsets[0] : -1;
        const bool positionZ = position.size >= 12;
        const int32_t normalAt = normal.Writes(0) ? normal.offsets[0] : -1;
        uint8_t* const records[4] = {record4[0], record4[1], record4[2], record4[3]};
        const SelectionBinding* const bindingsBegin = bindingList.data();
        const SelectionBinding* const bindingsEnd = bindingsBegin + bindingList.size();
        // Without restrictions the walk gives every polygon the last binding's index.
        bool restricted = false;
        int32_t unrestricted = 0;
        for (const SelectionBinding* b = bindingsBegin; b != bindingsEnd; ++b) {
            restricted = restricted || b->restriction;
            unrestricted = b->restriction ? unrestricted : b->materialIndex;
        }
        // The packer, the problem bits and the drop count are worked on as local copies. They are
        // written back after the loop, so nothing may read the shared ones in between.
        NormalPacker normalPacker = packer;
        uint32_t found = problems;
        Int32 dropped = invalid;

        for (Int32 k = 0; k < count; ++k) {
            const CPolygon polygon = polys[k];
            if (!CornersInside(polygon, V)) {
                ++dropped;
                continue;
            }
            const int n = polygon.c == polygon.d ? 3 : 4;
            const int32_t indices[4] = {polygon.a, polygon.b, polygon.c, polygon.d};

            int32_t material = unrestricted;
            if (restricted) {
                material = 0;
                for (const SelectionBinding* b = bindingsBegin; b != bindingsEnd; ++b) {
                    if (!b->restriction) {
                        material = b->materialIndex;
                    } else if (b->restriction->IsSelected(k)) {
                        material = b->materialIndex;
                        break;
                    }
                }
            }
            SCENE_ASSERT(material <= 65534);
            material = std::clamp(material, 0, 65534);

            LWVector3 corner[4];
            const bool stored = StoredNormals(corner, normalsIn, normalsCount, k, n);
            if (!stored) {
                Vector computed[4] = {};
                if (normals.GetPolygonNormals(computed, polygon, pts, k, n) == POLYGON_NORMALS_DEGENERATE) {
                    ++dropped;
                    continue;
                }
                for (int i = 0; i < 4; ++i)
                    corner[i] = ToFloat(computed[i]);
            }

            // Positions and normals. The corner whose values are not finite is the last one whose
            // record is written (a triangle's fourth index repeats its third, so it reads a point
            // of the polygon).
            LWVector3 first[4];
            for (int i = 0; i < 4; ++i)
                first[i] = ToFloat(pts[indices[i]]);
            bool finite = true;
            int reached = n;
            // Finds the first bad corner before anything is written. If corner 1 of a quad is bad,
            // reached becomes 2: records 0 and 1 are filled, their channel data is still checked
            // for problems, and the polygon is dropped at the end.
            for (int i = 0; i < n; ++i)
                if (!Finite(first[i]) || !(stored || Finite(corner[i]))) {
                    finite = false;
                    reached = i + 1;
                    break;
                }
            int coincidences = 0;
            for (int i = 0; i < reached; ++i) {
                uint8_t* const out = records[i];
                const LWVector3 at = first[i];
                if (positionAt >= 0) {
                    std::memcpy(out + positionAt, &at.x, 4);
                    std::memcpy(out + positionAt + 4, &at.y, 4);
                    if (positionZ)
                        std::memcpy(out + positionAt + 8, &at.z, 4);
                }
                for (int j = 0; j < i; ++j)
                    coincidences += std::fabs(at.x - first[j].x) < kCoincidence &&
                                    std::fabs(at.y - first[j].y) < kCoincidence &&
                                    std::fabs(at.z - first[j].z) < kCoincidence;
                if (normalAt >= 0) {
                    const uint32_t packed = normalPacker.Pack(corner[i]);
                    std::memcpy(out + normalAt, &packed, 4);
                }
            }

            // Here the channels form the outer loop and the corners the inner one, so each
            // channel's pointers and offsets are fetched once a polygon. Each attribute has its
            // own bytes in the record, so the result does not depend on this nesting.
            for (const ChannelSource& map : maps) {
                if (!map.slot.valid)
                    continue;
                const float* const values = static_cast<const float*>(map.data);
                const Int32 mapCount = map.count;
                const int32_t at = map.slot.offsets[0];
                for (int i = 0; i < reached; ++i) {
                    const int32_t p = indices[i];
                    float value = 0.0f;
                    if (values) {
                        if (p >= mapCount) {
                            found |= VMAP_INCOMPATIBLE;
                        } else {
                            value = values[p];
                            if (!std::isfinite(value)) {
                                value = 0.0f;
                                found |= VMAP_INVALID;
                            }
                        }
                    }
                    std::memcpy(records[i] + at, &value, 4);
                }
            }

            for (const ChannelSource& uvw : uvws) {
                if (!uvw.slot.valid)
                    continue;
                const int32_t at = uvw.slot.offsets[0];
                const bool withW = uvw.slot.size >= 12;
                const double* const tag = static_cast<const double*>(uvw.data);
                // Texture coordinates are stored per polygon, so one range test answers for all
                // its corners. If the tag is too short, the corners get zeros.
                const bool inside = tag && k < uvw.count;
                if (tag && !inside)
                    found |= UVW_INCOMPATIBLE;
                const double scaleU = uvw.scaleU, offsetU = uvw.offsetU, scaleV = uvw.scaleV, offsetV = uvw.offsetV;
                for (int i = 0; i < reached; ++i) {
                    LWVector3 value{0, 0, 0};
                    if (inside) {
                        const double* u = tag + 12 * size_t(k) + 3 * size_t(i);
                        value = LWVector3{float(u[0] * scaleU + offsetU), float(1.0 - (u[1] * scaleV + offsetV)),
                                          float(u[2])};
                        if (!Finite(value)) {
                            value = LWVector3{0, 0, 0};
                            found |= UVW_INVALID;
                        }
                    }
                    uint8_t* const out = records[i] + at;
                    std::memcpy(out, &value.x, 4);
                    std::memcpy(out + 4, &value.y, 4);
                    if (withW)
                        std::memcpy(out + 8, &value.z, 4);
                }
            }

            for (const ChannelSource& color : colors) {
                if (!color.slot.valid)
                    continue;
                for (int i = 0; i < reached; ++i) {
                    float rgba[4] = {0, 0, 0, 0};
                    if (color.data) {
                        const float* values = static_cast<const float*>(color.data);
                        if (color.perPoint) {
                            // The colour is picked per corner even here, because a per-point tag
                            // can run out at one corner of a polygon and still cover the others.
                            if (indices[i] < color.count)
                                std::memcpy(rgba, values + 4 * size_t(indices[i]), sizeof(rgba));
                            else
                                found |= VCOL_INCOMPATIBLE;
                        } else if (k < color.count) {
                            std::memcpy(rgba, values + 16 * size_t(k) + 4 * size_t(i), sizeof(rgba));
                        } else {
                            found |= VCOL_INCOMPATIBLE;
                        }
                    }
                    LWVector4 render = frame.colorConverter.ToRenderRGBAFromComponents(rgba[0], rgba[1], rgba[2], rgba[3]);
                    if (!std::isfinite(render.x) || !std::isfinite(render.y) || !std::isfinite(render.z) ||
                        !std::isfinite(render.w)) {
                        render = LWVector4{0, 0, 0, 0};
                        found |= VCOL_INVALID;
                    }
                    PutVector(records[i], color.slot, 0, LWVector3{render.x, render.y, render.z});
                    if (color.slot.size == 16)
                        std::memcpy(records[i] + color.slot.offsets[0] + 12, &render.w, 4);
                }
            }

            // The same rule as in the general loop. The two must stay equal, or a mesh would gain
            // or lose polygons when tangents or rest geometry are switched on.
            const bool keep = finite && (n == 3 ? coincidences == 0 : coincidences <= 1);
            if (!keep) {
                ++dropped;
                continue;
            }
            if (n == 3)
                mesh->AddTriangle(records[0], records[2], records[1], zeros, uint32_t(polygon.a), uint32_t(polygon.c),
                                  uint32_t(polygon.b), uint16_t(material));
            else
                mesh->AddQuad(records[0], records[3], records[2], records[1], zeros, uint32_t(polygon.a),
                              uint32_t(polygon.d), uint32_t(polygon.c), uint32_t(polygon.b), uint16_t(material));
        }
        // Hands the totals back to the shared variables. The code after the loops reads the drop
        // count to tell whether anything was kept, and the problem bits to choose its warnings.
        packer = normalPacker;
        problems = found;
        invalid = dropped;
    };
    // The plain loop reads neither step buffers nor tangents nor rest data, so each of the four
    // conditions is needed. A mesh whose deformation was turned off for inconsistent topology can
    // end up here as well.
    if (!velocity && !multi && !withTangents && !useRest)
        extractPlain();
    else
        extractPolygons();
    coreMesh->EndPrimitives(frame.coreObjectFlag ? 1u : 0u);

    // A mesh without polygons has 0 dropped of 0 and so also counts as having no valid geometry.
    // Without geometry checks the result still reaches the caller through valid, just without a
    // message.
    const bool none = invalid == P;
    if (none)
        valid = false;
    if (frame.geometryChecks) {
        if (none)
            LW_Log(LW_LOG_ERROR, "Object: '%s' Contains no valid geometry.", name);
        else if (invalid > 0)
            LW_Log(LW_LOG_WARNING, "Object: '%s' Contains some invalid geometry.", name);
        static const std::pair<uint32_t, const char*> kMessages[] = {
            {UVW_INCOMPATIBLE, "Object: '%s' References an incompatible UVW tag."},
            {UVW_INVALID, "Object: '%s' References a UVW tag with invalid data"},
            {VMAP_INCOMPATIBLE, "Object: '%s' References an incompatible VertexMap tag."},
            {VMAP_INVALID, "Object: '%s' References a VertexMap tag with invalid data"},
            {VCOL_INCOMPATIBLE, "Object: '%s' References an incompatible VertexColor tag."},
            {VCOL_INVALID, "Object: '%s' References a VertexColor tag with invalid data"},
        };
        for (const auto& [bit, message] : kMessages)
            if (problems & bit)
                LW_Log(LW_LOG_WARNING, message, name);
    }
    // Stored only after the primitives have been handed over, so a failed extraction never leaves
    // a fingerprint that would make the next one skip its work. Outside progressive rendering this
    // stores zero, which forgets any earlier fingerprint.
    geometryHash = fingerprint;
    return true;
}
