/*
 * Turns host spline objects into one core curve object and keeps it up to date. SetUpCoreObject
 * reads the tag settings, creates or swaps the hair or mesh object and declares its vertex
 * attributes; it runs from Initialize and again at the start of Update. Update then compares
 * change keys and calls BuildStrands when something differs. With motion blur, SampleDeformation
 * collects one sample per step and calls BuildStrands once the set is complete. The paths share
 * the samples array, the sampledSteps bit mask and the geometry flags, so a change to one of these
 * affects both.
 */
#include "SceneCurve.h"

#include "Scene.h"
#include "SceneAssert.h"
#include "Tags/ObjectTagReaders.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <lw/lwcore.h>
#include <lw/lwhair.h>
#include <lw/lwmesh.h>

#include <bit>
#include <cmath>

namespace {

constexpr UInt32 kCurveKeyFlags = 116;

// The object and its generator cache get separate keys, because the cache can change while the
// object itself does not. Without a cache the second key stays in its reset state.
void MakeKeys(ObjectKey& objectKey, ObjectKey& cacheKey, HostObject* object, const std::string& name)
{
    objectKey.Reset(kCurveKeyFlags);
    objectKey.Set(object, name, kCurveKeyFlags);
    cacheKey.Reset(kCurveKeyFlags);
    if (HostObject* cache = object->GetCache())
        cacheKey.Set(cache, name, kCurveKeyFlags);
}

StrandPoint DefaultPoint()
{
    return StrandPoint();
}

} // namespace

const CurveData* CurveSettings::Profile() const
{
    return static_cast<const CurveData*>(profile.GetCustomData(CUSTOMDATATYPE_CURVE));
}

void CurveSettings::ResetKeepingOrientation()
{
    // The assignment below overwrites the whole struct, so the value has to be saved first. Mode
    // 34, orientation 2 and 8 sides become mode 1, orientation 2 and 3 sides.
    const Int32 keep = orientation;
    *this = CurveSettings();
    orientation = keep;
}

// Index -1 addresses the base transform, which is kept apart from samples 0 to count - 1. With a
// count of 0 the sample list stays empty and the base is still captured.
CoreTransformState CaptureCoreTransforms(const LWMesh& object)
{
    CoreTransformState state;
    state.count = object.GetNumTransformSamples();
    state.base = object.GetTransform(-1);
    for (int k = 0; k < state.count; ++k)
        state.samples.push_back(object.GetTransform(k));
    return state;
}

SceneGeometry* CreateSceneCurve()
{
    return kx::New<SceneCurve>();
}

SceneCurve::SceneCurve()
{
    cacheKey.Reset(kChangeKeyFlags);
}

// The release happens here because this class's members are gone by the time the base destructor
// runs.
SceneCurve::~SceneCurve()
{
    SceneCurve::Release();
}

void SceneCurve::Release()
{
    for (int k = 0; k < ATTR_UNUSED; ++k)
        attributes[k].Reset();
    samples.clear();
    // coreObject in the base refers to coreHair or coreMesh, so the base is released while both
    // still exist.
    SceneMeshBase::Release();
    if (coreHair)
        LW_MeshHair_Delete(coreHair);
    // Cleared so that a second Release, such as the one from the destructor, does not delete the
    // object twice.
    coreHair = nullptr;
    if (coreMesh)
        LW_Mesh_Delete(coreMesh);
    coreMesh = nullptr;
    settings.ResetKeepingOrientation();
    cacheKey.Reset(kChangeKeyFlags);
}

// Has to run before the object is deleted. Clearing coreObject also lets SetUpCoreObject recognise
// a replacement as new, even if the allocator hands out the same address again. An object that is
// not the bound one is left alone.
void SceneCurve::Detach(LWMesh* object)
{
    if (!object || coreObject != object)
        return;
    object->SetUserData(nullptr);
    object->SetTraceSet(0, nullptr);
    object->SetTraceSet(1, nullptr);
    coreObject = nullptr;
}

bool SceneCurve::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext& ctx)
{
    if (!SceneMeshBase::Initialize(users, newKey, ctx))
        return false;
    flags |= GEOMETRY_DEFERRED;
    SCENE_ASSERT(coreHair == nullptr);
    return SetUpCoreObject(users, ctx);
}

// The profile pointer is borrowed from settings.profile, so use the result before the settings are
// read again. The vertex limit of 65535 applies to hair; a strand mesh gets 0, which means no
// limit.
CurveSampling SceneCurve::MakeSampling(const TrackedObject& representative, const FrameInfo& frame) const
{
    CurveSampling sampling;
    sampling.pathName = representative.longName.empty() ? representative.uniqueName : representative.longName;
    sampling.width = settings.width;
    sampling.profile = settings.Profile();
    sampling.resample = settings.resample;
    sampling.resampleCount = settings.resampleCount;
    sampling.sampler = settings.sampler;
    sampling.vertexLimit = settings.mode == 1 ? kHairVertexLimit : 0;
    sampling.reportInvalid = frame.geometryChecks;
    return sampling;
}

// Runs on each Update, so most of it has to cope with a core object that already exists. It
// returns early when no rebuild is flagged, leaving the core object, attributes and samples as
// they are. Only a completed rebuild sets GEOMETRY_REBUILT.
bool SceneCurve::SetUpCoreObject(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative ? representative->Leaf() : nullptr;
    SCENE_ASSERT(leaf != nullptr && ctx.frame != nullptr);
    if (!leaf || !ctx.frame || !IsSplineSource(leaf))
        return false;
    FrameInfo& frame = *ctx.frame;

    // Back to the start values first, so that a setting the tag reader leaves untouched does not
    // carry over from the previous call.
    settings.width = 1.0;
    settings.profile = HostVariant();
    settings.sampler = 0;
    settings.resample = false;
    settings.resampleCount = 128;
    settings.orientation = 0;
    settings.sides = 3;
    // Mode is read into a local because settings.mode must hold the previous mode until wasHair
    // has been taken from it. Width needs a local because the reader takes a float and the setting
    // is a double.
    Int32 mode = 1;
    float width = float(settings.width);
    if (!ReadTagCurveSettings(*representative, mode, width, settings.profile, settings.sampler, settings.resample,
                              settings.resampleCount, settings.orientation, settings.sides))
        return false;
    settings.width = width;
    const std::string& path = representative->longName.empty() ? representative->uniqueName : representative->longName;
    // A count of 100000 is logged and becomes 65535. The clamp precedes the sampling, which takes
    // the count from these settings.
    if (settings.resampleCount > kMaxResampleCount) {
        LW_Log(LW_LOG_WARNING, "Curve: '%s' Resample count %d exceeds %d vertices. Limiting.", path.c_str(),
               int(settings.resampleCount), int(kMaxResampleCount));
        settings.resampleCount = kMaxResampleCount;
    }
    if (settings.sides > kMaxTubeSides) {
        LW_Log(LW_LOG_WARNING, "Curve: '%s' %d sides exceed %d. Limiting.", path.c_str(), int(settings.sides),
               int(kMaxTubeSides));
        settings.sides = kMaxTubeSides;
    }
    const bool wasHair = settings.mode == 1;
    const bool isHair = mode == 1;
    settings.mode = mode;
    // Cleared on each pass that gets this far, so the flag tells whether this call rebuilt the
    // object and not an earlier one.
    flags &= ~GEOMETRY_REBUILT;

    MaterialScanInputs inputs;
    inputs.defaultMaterial = ctx.defaultMaterial;
    inputs.materials = ctx.materialInfos;
    inputs.materialOverride = &frame.materialOverride;
    inputs.document = frame.document;
    AttributeRequestLists requests;
    // Changed bindings can ask for other vertex attributes, so the layout is rebuilt and the
    // strands are filled again.
    if (bindings.Rebuild(users, GetDeformationSampleCount(), inputs, &requests))
        flags |= GEOMETRY_SOURCE_CHANGED | GEOMETRY_REBUILD | GEOMETRY_RESEND;

    const std::string& name = representative->uniqueName;
    // A switch between hair and mesh needs another kind of core object, and a new name needs a new
    // geometryId; both go through the rebuild below.
    if (GetCoreName() != name || wasHair != isHair)
        flags |= GEOMETRY_REBUILD;
    if (coreMesh)
        UpdateTessellation(coreMesh, *representative, false);
    if (!(flags & GEOMETRY_REBUILD))
        return true;

    // The copy is taken before either branch below can delete the old object, since its
    // replacement starts without the placement.
    CoreTransformState captured;
    const bool haveCaptured = coreObject != nullptr;
    if (haveCaptured)
        captured = CaptureCoreTransforms(*coreObject);
    const std::string plainName = representative->GetName();
    auto place = [&](LWMesh& object) {
        if (haveCaptured) {
            object.SetNumTransformSamples(std::max(captured.count, 1));
            for (int k = 0; k < int(captured.samples.size()); ++k)
                object.SetTransform(captured.samples[size_t(k)], k);
            object.SetTransform(captured.base, -1);
        } else {
            // With no earlier object there is nothing to carry over, so the scene scale goes on
            // the diagonal: a scale of 0.01 gives 0.01 on x, y and z.
            object.SetNumTransformSamples(0);
            const float s = float(frame.sceneScale.scale);
            LWMatrix4x4 scale;
            scale.m[0][0] = s;
            scale.m[1][1] = s;
            scale.m[2][2] = s;
            object.SetTransform(scale, -1);
        }
        object.SetSecondName(plainName.c_str());
    };
    // Answers whether the object is new or renamed.
    auto keep = [&](LWMesh& object) {
        if (name == object.GetName())
            return false;
        object.SetName(name.c_str());
        object.SetSecondName(plainName.c_str());
        return true;
    };

    bool named = false;
    LWMesh* object = nullptr;
    if (isHair) {
        // The other kind is detached and deleted first, so at most one of coreHair and coreMesh is
        // set afterwards. BuildStrands relies on this when it picks the fill method.
        if (coreMesh) {
            Detach(coreMesh);
            LW_Mesh_Delete(coreMesh);
            coreMesh = nullptr;
        }
        if (coreHair) {
            named = keep(*coreHair);
        } else if ((coreHair = LW_MeshHair_New(name.c_str())) != nullptr) {
            place(*coreHair);
            named = true;
        }
        object = coreHair;
    } else {
        if (coreHair) {
            Detach(coreHair);
            LW_MeshHair_Delete(coreHair);
            coreHair = nullptr;
        }
        if (coreMesh) {
            named = keep(*coreMesh);
        } else if ((coreMesh = LW_Mesh_New(name.c_str())) != nullptr) {
            place(*coreMesh);
            named = true;
        }
        object = coreMesh;
    }
    if (!object)
        return false;
    // A new core object holds no strands yet, whatever the keys say.
    if (object != coreObject)
        flags |= GEOMETRY_SOURCE_CHANGED;
    // The id is a hash of the unique name and seeds the random strand ids in the fill methods. The
    // same name therefore gives the same ids after a rebuild.
    if (named || !geometryId)
        geometryId = HashBytes(name.data(), int64_t(name.size()), 0);

    const uint32_t n = GetDeformationSampleCount();
    for (int k = 0; k < ATTR_UNUSED; ++k)
        attributes[k].Reset();
    // Holds pointers into the attributes member, which stay valid because that array has a fixed
    // size.
    std::vector<VertexAttribute*> channels;
    auto declare = [&](Attribute which, const char* attributeName, uint8_t type, uint8_t usage) {
        attributes[which].Set(attributeName, type, usage, n, 0);
        channels.push_back(&attributes[which]);
    };
    // Hair carries its radius as the fourth float of the position. A mesh has no such attribute;
    // its radii reach the generator separately.
    if (isHair) {
        declare(ATTR_POSITION_RADIUS, "<<position+radius>>", ATTRIBUTE_TYPE_FLOAT4,
                ATTRIBUTE_USAGE_POSITION_AND_RADIUS);
        declare(ATTR_HAIR_COLOR, "__LWKX_hair_color_trans", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED);
    } else {
        UpdateTessellation(coreMesh, *representative, false);
        declare(ATTR_POSITION, "<<position>>", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_POSITION);
        declare(ATTR_NORMAL, "<<normal>>", ATTRIBUTE_TYPE_NORMAL, ATTRIBUTE_USAGE_NORMAL);
        declare(ATTR_UV, "LWCurveUV", ATTRIBUTE_TYPE_FLOAT2, ATTRIBUTE_USAGE_TEXCOORD);
        declare(ATTR_CURVE_POSITION, "LWCurvePosition", ATTRIBUTE_TYPE_FLOAT1, ATTRIBUTE_USAGE_UNSPECIFIED);
        declare(ATTR_COLOR, "LWCurveColor", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_UNSPECIFIED);
    }
    declare(ATTR_ID_NORM, "LWCurveIDNorm", ATTRIBUTE_TYPE_FLOAT1, ATTRIBUTE_USAGE_UNSPECIFIED);
    declare(ATTR_ID_COLOR, "LWCurveIDColor", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_UNSPECIFIED);
    declare(ATTR_ID_COLOR_ALPHA, "LWCurveIDColorAlpha", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED);
    UploadVertexData(object, channels, requests, false, frame.IsNotMaterialPreview(), ctx.customAovMaterials);

    // One empty sample per deformation step, and at least one for a still curve. The mask is
    // cleared with them because its bits say which samples are filled.
    samples.assign(std::max<uint32_t>(deformationSteps, 1), CurveSample());
    sampledSteps = 0;
    if (coreMesh)
        UpdateTessellation(coreMesh, *representative, true);
    flags &= ~GEOMETRY_REBUILD;
    flags |= GEOMETRY_REBUILT;
    return true;
}

bool SceneCurve::Update(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    if (!SetUpCoreObject(users, ctx))
        return false;
    // No null checks are needed here: SetUpCoreObject has already failed if the user, its leaf or
    // the frame is missing.
    TrackedObject* representative = FirstUser(users);
    HostObject* leaf = representative->Leaf();
    ApplySettings(*representative, ctx);

    ObjectKey objectKey, freshCacheKey;
    MakeKeys(objectKey, freshCacheKey, leaf, representative->uniqueName);
    bool changed = false;
    RefreshAttributeRequests(*representative, users, ctx.frame->document, changed);
    // The strands are kept only if no source change is flagged, both keys match the stored ones
    // and the attribute requests are unchanged.
    if (!(flags & GEOMETRY_SOURCE_CHANGED) && objectKey == changeKey && freshCacheKey == cacheKey && !changed)
        return true;

    flags &= ~GEOMETRY_HAS_PRIMITIVES;
    bool anyStrand = false;
    const bool ok = BuildStrands(*representative, anyStrand, ctx);
    // The keys are read again after the build, so that changes made to the object by sampling it
    // are part of the stored state and do not cause another build next time. A failed build leaves
    // the old keys and the source flag in place.
    MakeKeys(objectKey, freshCacheKey, leaf, representative->uniqueName);
    if (ok) {
        changeKey = objectKey;
        cacheKey = freshCacheKey;
        flags &= ~GEOMETRY_SOURCE_CHANGED;
        if (anyStrand)
            flags |= GEOMETRY_HAS_PRIMITIVES;
        else
            flags &= ~GEOMETRY_HAS_PRIMITIVES;
    }
    return ok;
}

bool SceneCurve::SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                                   SceneUpdateContext& ctx)
{
    SCENE_ASSERT(deformationSteps >= 2);
    TrackedObject* representative = FirstUser(users);
    if (!representative || !ctx.frame)
        return false;
    const uint32_t series = GetDeformationSampleCount();
    const MotionDeformEntry* entry = nullptr;
    // Entries of other series lengths belong to other geometry. If several match, the last one
    // wins; if none does, there is nothing to do and that is no error.
    for (const MotionDeformEntry& e : entries)
        if (e.steps == series)
            entry = &e;
    if (!entry)
        return true;
    const uint32_t i = entry->index;
    SCENE_ASSERT(std::popcount(sampledSteps) < int(deformationSteps));
    SCENE_ASSERT(i < deformationSteps && i < samples.size() && i < 32);
    if (i >= deformationSteps || i >= samples.size() || i >= 32)
        return true;
    if (!SampleCurve(samples[i], representative->Leaf(), MakeSampling(*representative, *ctx.frame))) {
        LW_Log(LW_LOG_ERROR, "Could not sample curve for deformation");
        return false;
    }
    // With 3 steps, samples 0 and 2 give the mask 101 and the method returns; sample 1 completes
    // 111 and starts the build. Sampling an index twice sets the same bit and does not count
    // twice.
    sampledSteps |= 1u << i;
    if (std::popcount(sampledSteps) != int(deformationSteps))
        return true;
    bool anyStrand = false;
    const bool ok = BuildStrands(*representative, anyStrand, ctx);
    // Cleared whether or not the build worked, so the next build needs a full new set of samples.
    sampledSteps = 0;
    if (ok) {
        if (anyStrand)
            flags |= GEOMETRY_HAS_PRIMITIVES;
        else
            flags &= ~GEOMETRY_HAS_PRIMITIVES;
    }
    return ok;
}

// Without deformation it samples the curve itself; otherwise it expects SampleDeformation to have
// filled the samples. True with anyStrand false can mean that steps are still outstanding, as when
// Update calls it before the series is sampled.
bool SceneCurve::BuildStrands(TrackedObject& representative, bool& anyStrand, SceneUpdateContext& ctx)
{
    anyStrand = false;
    if (!ctx.frame || samples.empty())
        return false;
    const CurveSample* second = nullptr;
    bool writeAll = false;
    bool sampled = true;
    if (deformationSteps < 2) {
        sampled = SampleCurve(samples[0], representative.Leaf(), MakeSampling(representative, *ctx.frame));
    } else {
        // Three steps give the mask 7. The case of 32 is separate because shifting a 32-bit value
        // by 32 is undefined.
        const uint32_t all = deformationSteps >= 32 ? ~0u : (1u << deformationSteps) - 1;
        if ((sampledSteps & all) != all)
            return true;
        if (deformationSteps == 3 && (flags & GEOMETRY_VELOCITY_DEFORM)) {
            MergeVelocitySamples(representative);
            second = &samples[1];
        } else if (deformationSteps > 2) {
            writeAll = true;
        }
    }
    LWMesh* object = coreObject;
    if (!object)
        return false;
    object->SetDeformationSampleCount(deformationSteps < 2 ? 1 : GetDeformationSampleCount());
    bool ok = true;
    // If sampling failed, the fill is skipped but ok stays true, so the caller sees a curve
    // without strands and not an error.
    if (sampled) {
        if (coreHair)
            ok = FillHair(samples[0], second, writeAll, anyStrand, ctx);
        else if (coreMesh)
            ok = FillStrandMesh(samples[0], second, anyStrand, ctx);
    }
    object->SetPerFrameFlag(ctx.frame->coreObjectFlag);
    return ok;
}

// Reduces three samples to two, in place: samples 0 and 1 receive the blended points and sample 2
// is only read. The strand records are not touched, so the fill goes by those of sample 0.
void SceneCurve::MergeVelocitySamples(TrackedObject& representative)
{
    if (samples.size() < 3)
        return;
    std::vector<StrandPoint>& p0 = samples[0].points;
    std::vector<StrandPoint>& p1 = samples[1].points;
    const std::vector<StrandPoint>& p2 = samples[2].points;
    const size_t n = std::max({p0.size(), p1.size(), p2.size()});
    // The sizes are taken before the loop because p0 and p1 may grow inside it, and the tests must
    // refer to the original points.
    const size_t n0 = p0.size(), n1 = p1.size(), n2 = p2.size();
    bool inconsistent = false;
    for (size_t i = 0; i < n; ++i) {
        if (i < n0 && i < n1 && i < n2) {
            // Blended into locals, since p0[i] and p1[i] are also inputs of the call.
            StrandPoint first, second;
            BlendStrandPoints(p0[i], p1[i], p2[i], first, second);
            p0[i] = first;
            p1[i] = second;
            continue;
        }
        inconsistent = true;
        // Missing points are borrowed from a sample that has them. With sizes 3, 2 and 4, index 2
        // takes p0 and p2, and index 3 uses p2 for both ends. Both lists end up 4 long, so the
        // fill can index them alike.
        const StrandPoint first = i < n0 ? p0[i] : i < n1 ? p1[i] : i < n2 ? p2[i] : DefaultPoint();
        const StrandPoint second = (i < n0 && i < n1) ? p1[i] : i < n2 ? p2[i] : first;
        if (i < p0.size())
            p0[i] = first;
        else
            p0.push_back(first);
        if (i < p1.size())
            p1[i] = second;
        else
            p1.push_back(second);
    }
    if (inconsistent)
        LW_Log(LW_LOG_WARNING,
               "Curve: '%s' Contains inconsistent topology. Deformation Blur output will be inconsistent. Consider "
               "enabling the Resample option in the Curve section of the LWObject tag.",
               representative.uniqueName.c_str());
}
