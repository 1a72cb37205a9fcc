/*
 * Turns host hair and Ornatrix hair into strands of a core hair object. SetUpCoreObject makes the
 * object and its vertex layout; a build then reads the hair and adds it strand by strand. Without
 * deformation steps, Update does both. With more than one step, the build Update starts writes
 * nothing yet: SampleDeformation collects a position list per step and builds once sampledSteps is
 * full. Samples and builds must count vertices in the same order, because a vertex is found in
 * another step by its index alone. Host hair has to be locked and generated before it is read,
 * then freed and unlocked.
 */
#include "SceneHair.h"

#include "ColorSettings.h"
#include "OrnatrixHair.h"
#include "Scene.h"
#include "SceneAssert.h"
#include "ShaderCurves.h"
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <lw/lwhair.h>
#include <lw/lwmesh.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace {

// Goes into both Reset and Set, for the key Update compares and for the one it stores, so that the
// two stay comparable.
constexpr UInt32 kHairKeyFlags = 116;
// Settings of the renderer: the hair colour is packed as it is (else as its square root).
constexpr Int32 RS_HAIR_LINEAR_COLOR = 20914;
// The most vertices BuildOrnatrixHair puts into one strand, the largest 16-bit count; the rest of
// a longer strand is dropped.
constexpr uint32_t kStrandVertexLimit = 65535;

// A null object is no hair, so callers may pass a leaf without testing it.
bool IsHostHair(const HostObject* object)
{
    return object && object->IsInstanceOf(Ohair);
}

// The type alone is not enough: an object of the type that hands out no interface is refused,
// since there would be nothing to read strands from. The interface is asked for last, after the
// cheaper tests.
bool IsOrnatrixObject(HostObject* object)
{
    return object && !IsHostHair(object) && object->IsInstanceOf(TYPE_ORNATRIX_HAIR_OBJECT) &&
           GetOrnatrixHairInterface(object).hair != nullptr;
}

// Writes count floats at the attribute's offset of the sample, when it has one.
void Put(uint8_t* record, const VertexAttribute& attribute, uint32_t sample, const float* values, uint32_t count)
{
    // A negative offset means that the attribute has no place in the record; writing there would
    // land before the record.
    if (attribute.name.empty() || sample >= attribute.sampleCount || attribute.offsets[sample] < 0)
        return;
    // Both sides are counted in words of 4 bytes and the smaller wins, so four floats for an
    // attribute of 8 bytes write its first two and leave the neighbouring field alone.
    std::memcpy(record + attribute.offsets[sample], values, size_t(std::min(count, attribute.GetElementSize() / 4)) * 4);
}

// Where sample 0 of an attribute lands in a record and how many bytes of count words it takes
// (0 when it has no place), found once for a whole build.
struct Slot {
    int32_t offset = 0;
    // Zero is the mark for an absent attribute; the offset means nothing then, so test this first.
    uint32_t bytes = 0;
};

// Keeps to the same conditions as Put, but for sample 0 alone. Asking for 4 words of an attribute
// of 8 bytes gives bytes = 8. A slot holds for the current layout and must be found again once the
// attributes are declared anew.
Slot SlotOf(const VertexAttribute& attribute, uint32_t count)
{
    if (attribute.name.empty() || attribute.sampleCount == 0 || attribute.offsets[0] < 0)
        return {};
    return {attribute.offsets[0], std::min(count, attribute.GetElementSize() / 4) * 4};
}

// A slot never takes more than the N words it is given: the full width, the usual case, is a
// copy of fixed size.
template <size_t N>
void PutSlot(uint8_t* record, const Slot& slot, const uint32_t (&words)[N])
{
    if (slot.bytes == N * 4)
        std::memcpy(record + slot.offset, words, N * 4);
    else if (slot.bytes != 0)
        std::memcpy(record + slot.offset, words, std::min<size_t>(slot.bytes, N * 4));
}

// Lets WriteHostHairs skip fetching colours that no attribute would hold.
bool Declared(const VertexAttribute& attribute)
{
    return !attribute.name.empty() && attribute.offsets[0] >= 0;
}

// A value from 0 to 1 as a byte, cut off rather than rounded: 0.5 gives 127, 1 gives 255. Values
// outside are clamped, but NaN and both infinities become 0, because converting such a value to an
// integer is undefined.
uint32_t UnitByte(double v)
{
    const double c = std::min(std::max(0.0, std::isfinite(v) ? v : 0.0), 1.0);
    return uint32_t(c * 255.0);
}

// The same rules as UnitByte on 16 bits: 0.5 gives 32767.
uint32_t UnitShort(double v)
{
    const double c = std::min(std::max(0.0, std::isfinite(v) ? v : 0.0), 1.0);
    return uint32_t(c * 65535.0);
}

// Reduces three samples to one end of a straight move through the middle one, with the slope from
// p0 to p2. For x = 0, 1, 4 the end is 3 with sign 1 and -1 with sign -1; for the even move 0, 1,
// 2 the ends are the outer samples 2 and 0. The radius is treated like a coordinate.
HairVertex Merged(const HairVertex& p0, const HairVertex& p1, const HairVertex& p2, float sign)
{
    return {p1.x + sign * (p2.x - p0.x) * 0.5f, p1.y + sign * (p2.y - p0.y) * 0.5f,
            p1.z + sign * (p2.z - p0.z) * 0.5f, p1.radius + sign * (p2.radius - p0.radius) * 0.5f};
}

// Logs and nothing more; the caller turns deformation off for its build and goes on with the
// current positions.
void LogTopology(const TrackedObject& representative)
{
    LW_Log(LW_LOG_WARNING, "Object: '%s' Contains inconsistent topology. Disabling Deformation Blur.",
           representative.uniqueName.c_str());
}

} // namespace

// Null without a host, so LockAndGenerate tests the result. Code that runs after a successful
// LockAndGenerate uses the library without testing again.
const HostHairLibrary* GetHostHairLibrary()
{
    HostServices* host = kx::Host();
    return host ? static_cast<const HostHairLibrary*>(host->LookupLibrary(LIBRARY_HAIR, Int32(sizeof(HostHairLibrary))))
                : nullptr;
}

SceneGeometry* CreateSceneHair()
{
    return kx::New<SceneHair>();
}

// Has to happen here: once the base destructor runs, this class's attributes and samples are
// already gone.
SceneHair::~SceneHair()
{
    SceneHair::Release();
}

// Drops the layout, the samples and the core object together, since the offsets and samples
// describe that object's vertices.
void SceneHair::Release()
{
    for (VertexAttribute& attribute : attributes)
        attribute.Reset();
    samples.clear();
    SceneMeshBase::Release();
    if (coreHair)
        LW_MeshHair_Delete(coreHair);
    // Keeps a second Release, such as the destructor's after an explicit one, from deleting the
    // object twice.
    coreHair = nullptr;
}

// Prepares the core object and its layout but writes no strands; those come with Update. The core
// object must not exist yet.
bool SceneHair::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext& ctx)
{
    if (!SceneMeshBase::Initialize(users, newKey, ctx))
        return false;
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative ? representative->Leaf() : nullptr;
    // Host hair is made in world space: instances do not place it again.
    if (IsOrnatrixObject(leaf))
        flags |= GEOMETRY_OWN_TRANSFORM;
    else
        flags &= ~GEOMETRY_OWN_TRANSFORM;
    flags &= ~GEOMETRY_DEFERRED;
    SCENE_ASSERT(coreHair == nullptr);
    return SetUpCoreObject(users, ctx);
}

// Brings the name, the attributes and the layout up to date. It runs at the start of each Update
// too, so it returns early when no rebuild is asked for, keeping the layout and the samples
// gathered so far. False means that there is no leaf or frame, that the leaf is no hair of either
// kind, or that the core object could not be made.
bool SceneHair::SetUpCoreObject(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative ? representative->Leaf() : nullptr;
    SCENE_ASSERT(leaf != nullptr && ctx.frame != nullptr);
    if (!leaf || !ctx.frame)
        return false;
    const bool hostHair = IsHostHair(leaf);
    if (!hostHair && !IsOrnatrixObject(leaf))
        return false;
    FrameInfo& frame = *ctx.frame;

    // Cleared before anything else, so that after the call the flag tells whether this very call
    // set up the layout.
    flags &= ~GEOMETRY_REBUILT;
    MaterialScanInputs inputs;
    inputs.defaultMaterial = ctx.defaultMaterial;
    inputs.materials = ctx.materialInfos;
    inputs.materialOverride = &frame.materialOverride;
    inputs.document = frame.document;
    AttributeRequestLists requests;
    // Changed bindings can ask for other attributes. The layout is then rebuilt, and
    // GEOMETRY_SOURCE_CHANGED keeps Update from returning early with strands written for the old
    // layout.
    if (bindings.Rebuild(users, GetDeformationSampleCount(), inputs, &requests))
        flags |= GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD | GEOMETRY_RESEND;
    const std::string& name = representative->uniqueName;
    // A rename takes the whole rebuild path below, attributes included, even when the bindings are
    // the same.
    if (GetCoreName() != name)
        flags |= GEOMETRY_REBUILD;
    if (!(flags & GEOMETRY_REBUILD))
        return true;

    // The unique name identifies the core object and feeds geometryId; the plain one is passed
    // along as its second name.
    const std::string plainName = representative->GetName();
    bool named = false;
    if (coreHair) {
        if (name != coreHair->GetName()) {
            coreHair->SetName(name.c_str());
            coreHair->SetSecondName(plainName.c_str());
            named = true;
        }
    } else {
        coreHair = LW_MeshHair_New(name.c_str());
        if (!coreHair)
            return false;
        coreHair->SetNumTransformSamples(0);
        // Points and radii are written in host units, so the scene scale goes into the object's
        // transform instead of into each vertex.
        const float s = float(frame.sceneScale.scale);
        LWMatrix4x4 scale;
        scale.m[0][0] = s;
        scale.m[1][1] = s;
        scale.m[2][2] = s;
        coreHair->SetTransform(scale, -1);
        coreHair->SetSecondName(plainName.c_str());
        named = true;
    }
    // The id is a hash of the unique name, so it needs computing again just when the name was set:
    // the same name gives the same id.
    if (named)
        geometryId = HashBytes(name.data(), int64_t(name.size()), 0);

    const uint32_t n = GetDeformationSampleCount();
    // Host hair and Ornatrix hair declare different attributes. Whatever the last setup declared
    // has to go first, or the builds would still find a place for it.
    for (VertexAttribute& attribute : attributes)
        attribute.Reset();
    std::vector<VertexAttribute*> channels;
    // Each attribute gets n samples. The pointers put into channels point into the member array,
    // so they stay valid while the list grows.
    auto declare = [&](Attribute which, const char* attributeName, uint8_t type, uint8_t usage, uint8_t flag) {
        attributes[which].Set(attributeName, type, usage, n, flag);
        channels.push_back(&attributes[which]);
    };
    declare(ATTR_POSITION_RADIUS, "<<position+radius>>", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_POSITION_AND_RADIUS, 0);
    if (hostHair) {
        // The float types here reserve room; most of the content is packed bits. Colour,
        // translucency and specular hold four RGBA8 words, the UV attribute two words with two (u,
        // v) pairs each, and the material data two packed words followed by one real float.
        // Whoever reads them has to take the bits, not the float values.
        declare(ATTR_COLOR_TRANS, "__LWKX_hair_color_trans", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 0);
        declare(ATTR_UV, "__LWKX_hair_uv", ATTRIBUTE_TYPE_FLOAT2, ATTRIBUTE_USAGE_UNSPECIFIED, 0);
        declare(ATTR_TRANSLUCENCY, "__LWKX_hair_translucency", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 0);
        declare(ATTR_SPECULAR, "__LWKX_hair_specular", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 0);
        declare(ATTR_MATERIAL_DATA, "__LWKX_hair_material_data", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_UNSPECIFIED, 0);
    } else {
        declare(ATTR_ORNATRIX_UV, "__LWKX_ornatrix_uv", ATTRIBUTE_TYPE_FLOAT2, ATTRIBUTE_USAGE_TEXCOORD,
                ATTRIBUTE_DISABLED);
    }
    // The builds take their record size from the vertex data of the core object, so they have to
    // run after this.
    UploadVertexData(coreHair, channels, requests, false, frame.IsNotMaterialPreview(), ctx.customAovMaterials);

    // A rebuild discards steps already sampled: all of them must be sampled again before the
    // strands are written. With one step or none the lists are not read, so they can stay as they
    // are.
    if (deformationSteps > 1) {
        samples.resize(deformationSteps);
        for (std::vector<HairVertex>& sample : samples)
            sample.clear();
        sampledSteps = 0;
    }
    flags &= ~GEOMETRY_REBUILD;
    flags |= GEOMETRY_REBUILT;
    return true;
}

// Rewrites the strands when the bindings, the object's key, the attribute requests or the
// placement changed, and otherwise keeps those already there. The order matters: the setup may
// raise GEOMETRY_SOURCE_CHANGED, which is tested further down.
bool SceneHair::Update(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    if (!SetUpCoreObject(users, ctx))
        return false;
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative->Leaf();
    ApplySettings(*representative, ctx);
    ObjectKey key;
    key.Reset(kHairKeyFlags);
    key.Set(leaf, representative->uniqueName, kHairKeyFlags);
    bool changed = false;
    RefreshAttributeRequests(*representative, users, ctx.frame->document, changed);
    const bool hostHair = IsHostHair(leaf);
    // Host hair comes in world space, so moving the object changes its points and calls for a new
    // build. For Ornatrix hair the matrix stays at its default on both sides of the comparison,
    // and a move alone does not rebuild.
    const Matrix placement = hostHair ? leaf->GetMg() : Matrix();
    if (!(flags & GEOMETRY_SOURCE_CHANGED) && key == changeKey && !changed && placement == builtPlacement)
        return true;

    // Taken away first, so that a failed build does not leave the geometry marked as having
    // primitives.
    flags &= ~GEOMETRY_HAS_PRIMITIVES;
    bool ok = false;
    if (hostHair)
        ok = BuildHostHair(*representative, ctx);
    else if (IsOrnatrixObject(leaf))
        ok = BuildOrnatrixHair(*representative, ctx);
    // Taken again after the build: if locking or generating the hair changed what the key reads,
    // the earlier key would differ at the next Update and cause a needless build.
    key.Reset(kHairKeyFlags);
    key.Set(leaf, representative->uniqueName, kHairKeyFlags);
    changeKey = key;
    builtPlacement = placement;
    // With several deformation steps the build reports success while samples are still missing, so
    // the flag can be set before SampleDeformation has written the strands.
    if (ok) {
        flags &= ~GEOMETRY_SOURCE_CHANGED;
        flags |= GEOMETRY_HAS_PRIMITIVES;
    }
    return ok;
}

// Records the hair as it stands now as one deformation step and builds the strands when the last
// missing step arrives. Steps may come in any order, since each has its own bit and its own list.
bool SceneHair::SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                                  SceneUpdateContext& ctx)
{
    SCENE_ASSERT(coreHair != nullptr);
    TrackedObject* representative = FirstUser(users);
    if (!coreHair || !representative || !ctx.frame)
        return false;
    LW_Log(LW_LOG_DEBUG, "Object: '%s' Sampling Deformation", coreHair->GetName());
    // The entries can belong to series of different lengths; the one that matters has as many
    // steps as this geometry has samples.
    const uint32_t series = GetDeformationSampleCount();
    const MotionDeformEntry* entry = nullptr;
    for (const MotionDeformEntry& e : entries)
        if (e.steps == series)
            entry = &e;
    // The current moment is none of this geometry's steps, which is no failure.
    if (!entry)
        return true;
    const uint32_t i = entry->index;
    SCENE_ASSERT(deformationSteps >= 2);
    SCENE_ASSERT(std::popcount(sampledSteps) < int(deformationSteps));
    SCENE_ASSERT(i < samples.size() && i < deformationSteps && i < 32);
    // The steps are kept as bits of a 32-bit mask, so an index of 32 or more has no bit, and
    // shifting by it would be undefined.
    if (i >= samples.size() || i >= deformationSteps || i >= 32)
        return true;
    HostObject* leaf = representative->Leaf();
    const bool hostHair = IsHostHair(leaf);
    bool ok = true;
    if (hostHair)
        ok = SampleHostHair(*representative, samples[i], ctx);
    else if (IsOrnatrixObject(leaf))
        ok = SampleOrnatrixHair(*representative, samples[i]);
    else
        return true;
    if (!ok)
        return false;
    // Set after the sampling succeeded: a failed step stays open and holds back the build.
    sampledSteps |= 1u << i;
    if (!AllStepsSampled())
        return true;
    ok = hostHair ? BuildHostHair(*representative, ctx) : BuildOrnatrixHair(*representative, ctx);
    // Must follow the build, which itself tests AllStepsSampled and would write nothing with an
    // empty mask. Clearing it starts the next round; the lists keep their size and are filled
    // again.
    sampledSteps = 0;
    return ok;
}

bool SceneHair::AllStepsSampled() const
{
    // Three steps give (1 << 3) - 1 = 7, bits 0 to 2. Shifting by 32 is undefined, so that count
    // takes the full mask directly. With no steps the mask is 0 and the test passes, which is why
    // the builds look at deformationSteps first.
    const uint32_t all = deformationSteps >= 32 ? ~0u : (1u << deformationSteps) - 1;
    return (sampledSteps & all) == all;
}

SceneHair::SampleMode SceneHair::ModeOf(bool deformation) const
{
    if (!deformation || deformationSteps <= 2)
        return SampleMode::Current;
    // Merge reads samples 0, 1 and 2; the test above ensures that there are at least three steps.
    return (flags & GEOMETRY_VELOCITY_DEFORM) ? SampleMode::Merge : SampleMode::AllSamples;
}

// The record belongs to one strand, but l counts vertices over the whole hair, as the sample lists
// do. Passing an index within the strand would fetch positions from the first strands.
void SceneHair::PutPosition(uint8_t* record, SampleMode mode, size_t l, const HairVertex& p) const
{
    const VertexAttribute& position = attributes[ATTR_POSITION_RADIUS];
    // Falls back to the current position p where a step has no such vertex, so the vertex stands
    // still instead of being read out of range.
    const auto at = [&](size_t k) { return k < samples.size() && l < samples[k].size() ? samples[k][l] : p; };
    const auto put = [&](uint32_t offset, const HairVertex& v) {
        const float values[4] = {v.x, v.y, v.z, v.radius};
        Put(record, position, offset, values, 4);
    };
    switch (mode) {
    case SampleMode::Merge: {
        const HairVertex p0 = at(0), p1 = at(1), p2 = at(2);
        // The end of the merged move goes to sample 1, its start to sample 0.
        put(1, Merged(p0, p1, p2, 1.0f));
        put(0, Merged(p0, p1, p2, -1.0f));
        break;
    }
    case SampleMode::AllSamples:
        // Steps beyond the attribute's sample count are dropped by Put.
        for (uint32_t k = 0; k < deformationSteps; ++k)
            put(k, at(k));
        break;
    case SampleMode::Current: put(0, p); break;
    }
}

// On success the caller holds the lock, the hair set and the render data, and must free both and
// unlock. On failure nothing is left to release and both outputs are null.
bool SceneHair::LockAndGenerate(HostObject* hair, HostDocument* document, HostHairSet*& set,
                                HostHairRenderData*& data)
{
    set = nullptr;
    data = nullptr;
    const HostHairLibrary* lib = GetHostHairLibrary();
    if (!lib || !hair)
        return false;
    // A lock still held from elsewhere is released first, then tested again: if the hair stays
    // locked, the call gives up rather than lock it twice.
    if (lib->IsLocked(hair))
        lib->Unlock(hair);
    if (lib->IsLocked(hair) || !lib->Lock(hair, document, 0, 1, 0)) {
        LW_Log(LW_LOG_ERROR, "Could not lock hair object");
        return false;
    }
    set = lib->Generate(hair, 0, -1, -1, &data, 0);
    // Either result may exist without the other, so each is freed on its own, and the lock is
    // released last.
    if (!set || !data) {
        LW_Log(LW_LOG_ERROR, "Could not generate hair");
        if (set)
            lib->FreeHairSet(set);
        if (data)
            lib->FreeRenderData(data);
        set = nullptr;
        data = nullptr;
        lib->Unlock(hair);
        return false;
    }
    return true;
}

// Locks and generates the hair, checks the samples against it, writes the strands and releases
// everything again, whether or not the writing succeeded.
bool SceneHair::BuildHostHair(TrackedObject& representative, SceneUpdateContext& ctx)
{
    SCENE_ASSERT(coreHair != nullptr);
    if (!coreHair || !ctx.frame)
        return false;
    // Steps are still missing: success with nothing written. SampleDeformation calls again when
    // they are complete.
    if (deformationSteps > 1 && !AllStepsSampled())
        return true;
    HostObject* hair = representative.Leaf();
    HostHairSet* set = nullptr;
    HostHairRenderData* data = nullptr;
    if (!LockAndGenerate(hair, ctx.frame->document, set, data))
        return false;
    const HostHairLibrary* lib = GetHostHairLibrary();
    bool deformation = deformationSteps > 1;
    if (deformation) {
        const Int32 segments = lib->GetSegmentCount(set);
        // Each hair has one vertex more than it has segments: 100 hairs of 10 segments need 1100
        // positions in every sample. With another size the indices would no longer mean the same
        // vertex, so deformation is given up for this build.
        const size_t expected = segments > 0 ? size_t(segments + 1) * size_t(std::max(lib->GetHairCount(set), 0)) : 0;
        for (const std::vector<HairVertex>& sample : samples)
            if (sample.size() != expected) {
                LogTopology(representative);
                deformation = false;
                break;
            }
    }
    // Set before the strands are added. Without deformation one sample is announced, although the
    // record layout keeps its room for the others.
    coreHair->SetDeformationSampleCount(deformation ? GetDeformationSampleCount() : 1);
    const bool ok = WriteHostHairs(set, data, deformation, ctx);
    coreHair->SetPerFrameFlag(ctx.frame->coreObjectFlag);
    lib->FreeHairSet(set);
    lib->FreeRenderData(data);
    lib->Unlock(hair);
    return ok;
}

// Writes one strand per hair, using a buffer for a single strand again and again. Positions go to
// all vertices, while the packed colours, UVs and material values go to the first. The set must
// come from LockAndGenerate and the hair must still be locked.
bool SceneHair::WriteHostHairs(HostHairSet* set, HostHairRenderData* data, bool deformation, SceneUpdateContext& ctx)
{
    const HostHairLibrary* lib = GetHostHairLibrary();
    SCENE_ASSERT(set && data && coreHair && coreObject == coreHair && lib);
    if (!set || !data || !coreHair || coreObject != coreHair || !lib || !ctx.frame)
        return false;
    const LWVertexData* layout = coreHair->GetVertexData();
    const uint32_t stride = layout ? layout->GetVertexSize() : 0;
    const SampleMode mode = ModeOf(deformation);
    const Int32 segments = lib->GetSegmentCount(set);
    // Segments of 0 give n = 0, which leaves below; from there on n is at least 2, and the
    // division by n - 1 is sound.
    const size_t n = segments > 0 ? size_t(segments) + 1 : 0;
    const Int32 hairCount = lib->GetHairCount(set);
    // Hairs without segments have no vertices to write.
    if (n == 0 || hairCount <= 0 || stride == 0)
        return true;
    HostServices* host = kx::Host();
    auto* buffer = host ? static_cast<uint8_t*>(host->Alloc(n * stride)) : nullptr;
    if (!buffer) {
        LW_Log(LW_LOG_ERROR, "Could not allocate hair buffer");
        return false;
    }
    const bool linearColor = ctx.frame->renderSettings.GetBool(RS_HAIR_LINEAR_COLOR, false);
    const ColorConverter& converter = ctx.frame->colorConverter;
    const Vector* points = lib->GetPoints(set);
    float positions[4];
    float along = 0.0f;
    // Four places along the hair, from root to tip: 0, 1/3, 2/3 and 1.
    for (float& p : positions) {
        p = along;
        along += 0.33333334f;
    }
    // Translucency counts here too, because GetTranslucency takes the hair's colour as an input.
    const bool colours = Declared(attributes[ATTR_COLOR_TRANS]) || Declared(attributes[ATTR_TRANSLUCENCY]);
    // Without an OCIO stage the conversion gives the colour back: not called 12 times a hair.
    const bool ocio = converter.GetOCIOMode() == 1;
    const auto toRender = [&](const LWVector4& c) { return ocio ? converter.ApplyOCIOVector4(c) : c; };
    // The current mode's position slot, found once rather than per vertex.
    const VertexAttribute& position = attributes[ATTR_POSITION_RADIUS];
    const bool currentSlot = !position.name.empty() && position.sampleCount > 0 && position.offsets[0] >= 0;
    const size_t currentBytes = currentSlot ? std::min<size_t>(4, position.GetElementSize() / 4) * 4 : 0;
    const Slot colourSlot = SlotOf(attributes[ATTR_COLOR_TRANS], 4);
    const Slot translucencySlot = SlotOf(attributes[ATTR_TRANSLUCENCY], 4);
    const Slot specularSlot = SlotOf(attributes[ATTR_SPECULAR], 4);
    const Slot uvSlot = SlotOf(attributes[ATTR_UV], 2);
    const Slot materialSlot = SlotOf(attributes[ATTR_MATERIAL_DATA], 3);
    // The fraction along the hair at each vertex, the same for all hairs: 4 segments give 0, 0.25,
    // 0.5, 0.75 and 1.
    std::vector<Float> along01(n);
    for (size_t f = 0; f < n; ++f)
        along01[f] = Float(f) / Float(n - 1);
    // Every hair writes the same fields (all of vertex 0's, the positions of the others): the
    // rest stays zero from here.
    std::memset(buffer, 0, n * stride);
    for (Int32 i = 0; i < hairCount; ++i) {
        HostHairRootData rootData;
        // A hair without root data yields no strand. The sample index below is worked out from i
        // and not from the strands added, so the later hairs still match their samples.
        if (!lib->GetRootData(set, i, &rootData))
            continue;
        (void)lib->GetRoot(set, i);
        Float results[kHairMaterialResults] = {};
        lib->GetMaterial(data, set, i, results);
        for (size_t f = 0; f < n; ++f) {
            // The vertex's index in the whole set: with n = 11, vertex 3 of hair 2 is 25.
            // SampleHostHair stores its positions in the same order.
            const size_t g = n * size_t(i) + f;
            uint8_t* record = buffer + f * stride;
            const Vector q = points ? points[g] : Vector();
            // The host gives a thickness across the hair and the record takes a radius, hence the
            // half.
            const HairVertex p{float(q.x), float(q.y), float(q.z),
                               float(0.5 * lib->GetThickness(data, set, i, along01[f]))};
            if (mode == SampleMode::Current) {
                const float values[4] = {p.x, p.y, p.z, p.radius};
                // A copy of fixed size: the usual float4 slot goes in one store.
                if (currentBytes == sizeof values)
                    std::memcpy(record + position.offsets[0], values, sizeof values);
                else if (currentSlot)
                    std::memcpy(record + position.offsets[0], values, currentBytes);
            } else {
                PutPosition(record, mode, g, p);
            }
            // The remaining values belong to the hair as a whole and are stored once, at its first
            // vertex.
            if (f != 0)
                continue;
            LWVector4 colour[4];
            Vector hostColour[4];
            if (colours)
                for (int k = 0; k < 4; ++k) {
                    // The unconverted colour is kept as well, since GetTranslucency is given the
                    // host's colour and its result is converted afterwards.
                    const Vector c = hostColour[k] = lib->GetColor(data, set, i, positions[k]);
                    const Float alpha = lib->GetTransparency(data, set, i, positions[k]);
                    colour[k] = toRender(LWVector4{float(c.x), float(c.y), float(c.z), float(alpha)});
                }
            // Four colours along the hair, one from each call of colourAt(k), packed into the attribute.
            const auto putColours = [&](const Slot& slot, const auto& colourAt) {
                // Leaves before colourAt runs, so an attribute without a place costs no library
                // calls.
                if (slot.bytes == 0)
                    return;
                uint32_t words[4];
                for (int k = 0; k < 4; ++k)
                    words[k] = PackColorRGBA8(colourAt(k));
                PutSlot(record, slot, words);
            };
            putColours(colourSlot,
                       [&](int k) { return linearColor ? colour[k] : SqrtRGBA(colour[k]); });
            putColours(translucencySlot, [&](int k) {
                const Vector t = lib->GetTranslucency(data, set, i, positions[k], hostColour[k]);
                return toRender(LWVector4{float(t.x), float(t.y), float(t.z), 1});
            });
            putColours(specularSlot, [&](int k) {
                Vector sp;
                // No specular at this place counts as black.
                if (!lib->GetSpecular(data, set, i, positions[k], &sp))
                    sp = Vector();
                return toRender(LWVector4{float(sp.x), float(sp.y), float(sp.z), 1});
            });
            if (uvSlot.bytes != 0) {
                Vector uv[4];
                // A place without coordinates gets (0, 0).
                for (int k = 0; k < 4; ++k)
                    if (!lib->GetUV(data, set, i, positions[k], &uv[k]))
                        uv[k] = Vector();
                // Two positions' (u, v) a word, as PackColorsRGBA8 packs eight values.
                const uint32_t words[2] = {
                    PackColorRGBA8(LWVector4{float(uv[0].x), float(uv[0].y), float(uv[1].x), float(uv[1].y)}),
                    PackColorRGBA8(LWVector4{float(uv[2].x), float(uv[2].y), float(uv[3].x), float(uv[3].y)})};
                PutSlot(record, uvSlot, words);
            }
            if (materialSlot.bytes != 0) {
                // Results are numbered from 1 in call order.
                const auto r = [&](int number) { return results[number - 1]; };
                uint32_t words[3];
                // Result 5 takes the lowest byte, then 4, 6 and 7. With r(5) = 1, r(6) = 0.5 and
                // the other two 0, the word is 0x007F00FF.
                words[0] = UnitByte(r(5)) | UnitByte(r(4)) << 8 | UnitByte(r(6)) << 16 | UnitByte(r(7)) << 24;
                // Result 10 fills the low half and 12 the high half: 1 and 0 give 0x0000FFFF.
                words[1] = UnitShort(r(10)) | UnitShort(r(12)) << 16;
                const float thirteen = float(r(13));
                // Result 13 is stored with its float bits as they are, neither clamped nor packed.
                std::memcpy(&words[2], &thirteen, 4);
                PutSlot(record, materialSlot, words);
            }
        }
        coreHair->AddStrand(uint32_t(n), buffer);
    }
    host->Free(buffer);
    return true;
}

// Stores the positions and radii of the current moment, vertex f of hair i at n * i + f.
// BuildHostHair later compares the list's size with the hair it generates then.
bool SceneHair::SampleHostHair(TrackedObject& representative, std::vector<HairVertex>& sample, SceneUpdateContext& ctx)
{
    if (!ctx.frame)
        return false;
    HostObject* hair = representative.Leaf();
    HostHairSet* set = nullptr;
    HostHairRenderData* data = nullptr;
    if (!LockAndGenerate(hair, ctx.frame->document, set, data))
        return false;
    const HostHairLibrary* lib = GetHostHairLibrary();
    const Int32 segments = lib->GetSegmentCount(set);
    const size_t n = segments > 0 ? size_t(segments) + 1 : 0;
    const Int32 hairCount = std::max(lib->GetHairCount(set), 0);
    if (sample.size() != n * size_t(hairCount))
        sample.resize(n * size_t(hairCount));
    const Vector* points = lib->GetPoints(set);
    for (Int32 i = 0; points && i < hairCount; ++i) {
        HostHairRootData rootData;
        if (!lib->GetRootData(set, i, &rootData))
            continue;
        for (size_t f = 0; f < n; ++f) {
            const Vector& q = points[n * size_t(i) + f];
            // The same fraction along the hair and the same halving as in WriteHostHairs, so that
            // radii of different steps can be compared.
            sample[n * size_t(i) + f] = {float(q.x), float(q.y), float(q.z),
                                         float(0.5 * lib->GetThickness(data, set, i, Float(f) / Float(n - 1)))};
        }
    }
    lib->FreeHairSet(set);
    lib->FreeRenderData(data);
    lib->Unlock(hair);
    return true;
}

// Reads the strands through the plug-in's interface and writes them one at a time. Three counters
// run side by side: u over the strand's points, k over the vertices written to the buffer, and l
// over the vertices of the whole hair, which finds them in the samples.
bool SceneHair::BuildOrnatrixHair(TrackedObject& representative, SceneUpdateContext& ctx)
{
    SCENE_ASSERT(coreHair != nullptr);
    if (!coreHair || !ctx.frame)
        return false;
    if (deformationSteps > 1 && !AllStepsSampled())
        return true;
    const OrnatrixHairResult found = GetOrnatrixHairInterface(representative.Leaf());
    if (!found.hair) {
        LW_Log(LW_LOG_ERROR, "Could not retrieve Ornatrix Interface");
        return false;
    }
    const OrnatrixHairInterface& hair = *found.hair;
    const size_t total = size_t(std::max(hair.GetVertexCount(), 0));
    bool deformation = deformationSteps > 1;
    if (deformation)
        for (const std::vector<HairVertex>& sample : samples)
            if (sample.size() != total) {
                LogTopology(representative);
                deformation = false;
                break;
            }
    const SampleMode mode = ModeOf(deformation);
    SCENE_ASSERT(coreObject == coreHair);
    const LWVertexData* layout = coreHair->GetVertexData();
    const uint32_t stride = layout ? layout->GetVertexSize() : 0;
    coreHair->SetDeformationSampleCount(deformation ? GetDeformationSampleCount() : 1);
    const Int32 strands = std::max(hair.GetStrandCount(), 0);
    // Hair without strands is a success, but the per-frame flag still has to be set.
    if (total == 0 || stride == 0 || strands == 0) {
        coreHair->SetPerFrameFlag(ctx.frame->coreObjectFlag);
        return true;
    }
    HostServices* host = kx::Host();
    // Room for all the vertices, since one strand may hold them all; each strand starts again at
    // the beginning.
    auto* buffer = host ? static_cast<uint8_t*>(host->Alloc(total * stride)) : nullptr;
    if (!buffer) {
        LW_Log(LW_LOG_ERROR, "Could not allocate hair buffer");
        return false;
    }
    // Filled with zeros, so a strand the plug-in gives no count for is taken as empty.
    std::vector<Int32> firsts(size_t(strands), 0), counts(size_t(strands), 0);
    hair.GetStrandFirstVertexIndices(0, strands, firsts.data());
    hair.GetStrandPointCounts(0, strands, counts.data());
    const bool widths = hair.HasWidths();
    const bool coordinates = hair.GetTextureCoordinateChannelCount() >= 1;
    std::vector<float> width, uvw, points;
    bool warned = false;
    size_t l = 0;
    for (Int32 j = 0; j < strands; ++j) {
        const size_t t = size_t(std::max(counts[size_t(j)], 0));
        const Int32 a = firsts[size_t(j)];
        // The outside plug-in's counts are not trusted past the buffer of the vertex count.
        const size_t readable = std::min(t, total);
        if (widths) {
            width.assign(readable, 1.0f);
            hair.GetWidths(a, Int32(readable), width.data());
        }
        // What a coordinate of (0, 0) becomes once v is turned over.
        float uv[2] = {0.0f, 1.0f};
        if (coordinates && readable > 0) {
            uvw.assign(readable * 3, 0.0f);
            hair.GetTextureCoordinates(0, a, Int32(readable), uvw.data(), 1);
            // The first vertex's coordinate serves the whole strand, with v turned over: 0.25
            // becomes 0.75.
            uv[0] = uvw[0];
            uv[1] = 1.0f - uvw[1];
        }
        // Positions are read as far as the strand can still be written: nothing past the cut.
        size_t first = 0, end = 0;
        size_t k = 0;
        for (size_t u = 0; u < t; ++u) {
            // For 70000 good points this is reached at u = 65535: the strand is added with 65535
            // vertices and l moves on by the remaining 4465, so the next strand still finds its
            // samples. With k back at 0, nothing is added a second time below.
            if (k == kStrandVertexLimit) {
                coreHair->AddStrand(uint32_t(k), buffer);
                k = 0;
                l += t - u;
                break;
            }
            if (u >= readable) {
                if (!warned)
                    LW_Log(LW_LOG_WARNING,
                           "Object: '%s' Strand %d has more vertices than the hair holds; the rest is left out",
                           representative.uniqueName.c_str(), int(j));
                warned = true;
                l += t - u;
                break;
            }
            // Fetches the next stretch of points, at most as many as the strand can still take. If
            // 10 of the first 65535 points of a 70000-point strand were skipped as not finite, k
            // is 65525 and the second stretch holds 10 points.
            if (u >= end) {
                first = u;
                end = u + std::min(readable - u, size_t(kStrandVertexLimit) - k);
                points.assign((end - first) * 3, 0.0f);
                hair.GetStrandPoints(j, Int32(first), Int32(end - first), points.data(), 1);
            }
            const float* q = &points[3 * (u - first)];
            const HairVertex p{q[0], q[1], q[2],
                               0.5f * (widths ? width[u] : 1.0f)};
            // Such a point is left out of the strand, but l still counts it, because the samples
            // hold an entry for it.
            if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || !std::isfinite(p.radius)) {
                ++l;
                continue;
            }
            uint8_t* record = buffer + k * stride;
            // The buffer still holds the previous strand, so the fields that are not written below
            // have to be cleared.
            std::memset(record, 0, stride);
            PutPosition(record, mode, l, p);
            // Unlike the host hair's values, the coordinate is repeated at every vertex written.
            Put(record, attributes[ATTR_ORNATRIX_UV], 0, uv, 2);
            ++k;
            ++l;
        }
        // Nothing is left to add after the cut at the limit, or when the strand had no usable
        // point.
        if (k > 0)
            coreHair->AddStrand(uint32_t(k), buffer);
    }
    coreHair->SetPerFrameFlag(ctx.frame->coreObjectFlag);
    host->Free(buffer);
    return true;
}

// Stores the positions and radii of the current moment, strand after strand, in the order in which
// BuildOrnatrixHair counts its vertices.
bool SceneHair::SampleOrnatrixHair(TrackedObject& representative, std::vector<HairVertex>& sample)
{
    const OrnatrixHairResult found = GetOrnatrixHairInterface(representative.Leaf());
    if (!found.hair) {
        LW_Log(LW_LOG_ERROR, "Could not retrieve Ornatrix Interface");
        return false;
    }
    const OrnatrixHairInterface& hair = *found.hair;
    const size_t total = size_t(std::max(hair.GetVertexCount(), 0));
    if (sample.size() != total)
        sample.resize(total);
    const Int32 strands = std::max(hair.GetStrandCount(), 0);
    std::vector<Int32> firsts(size_t(strands), 0), counts(size_t(strands), 0);
    hair.GetStrandFirstVertexIndices(0, strands, firsts.data());
    hair.GetStrandPointCounts(0, strands, counts.data());
    const bool widths = hair.HasWidths();
    std::vector<float> width, points;
    bool warned = false;
    size_t r = 0;
    for (Int32 i = 0; i < strands; ++i) {
        const size_t t = size_t(std::max(counts[size_t(i)], 0));
        // Only as far as the sample reaches.
        const size_t readable = r < total ? std::min(t, total - r) : 0;
        // With 100 vertices in all, a strand of 20 that begins at 90 has 10 read and the rest left
        // out. The warning comes once per sampling, not per strand.
        if (readable < t && !warned) {
            LW_Log(LW_LOG_WARNING, "Object: '%s' Strand %d has more vertices than the hair holds; the rest is left out",
                   representative.uniqueName.c_str(), int(i));
            warned = true;
        }
        if (readable > 0) {
            if (widths) {
                width.assign(readable, 1.0f);
                // Widths are addressed by the strand's first vertex in the whole hair, points by
                // the strand's number and a place within it.
                hair.GetWidths(firsts[size_t(i)], Int32(readable), width.data());
            }
            points.assign(readable * 3, 0.0f);
            hair.GetStrandPoints(i, 0, Int32(readable), points.data(), 1);
            for (size_t j = 0; j < readable; ++j)
                sample[r + j] = {points[3 * j], points[3 * j + 1], points[3 * j + 2],
                                 0.5f * (widths ? width[j] : 1.0f)};
        }
        // Advances by the full count, even when fewer points were read, just as l does in the
        // build.
        r += t;
    }
    return true;
}
