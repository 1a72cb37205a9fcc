/*
 * Places one geometry in the core scene, either through the geometry's own core mesh or, when the
 * geometry is shared, through a mesh instance owned by this object. Attach registers the object as
 * a user, Update chooses the target and sizes the transform samples, UpdateSamples writes the
 * transforms, and Prepare refreshes the user data and completes the samples. Transforms are read
 * and written through one pair of accessors that picks the target, so the sampling code need not
 * know which one is in use. Detach gives everything back and needs the geometry to be still alive.
 */
#include "SceneObject.h"

#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "SceneMeshBase.h"
#include "Tags/ObjectTagReaders.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"

#include <kx/host.h>
#include <lw/lwcore.h>
#include <lw/lwmesh.h>

#include <cfloat>
#include <cmath>

namespace {

// m × diag(s, s, s, 1) for row vectors: the first three columns scaled.
LWMatrix4x4 ScaledBy(LWMatrix4x4 m, float s)
{
    // The last row is scaled too, so the position shrinks with the axes: with s = 0.01 an offset
    // of 200 becomes 2.
    for (auto& row : m.m)
        for (int j = 0; j < 3; ++j)
            row[j] *= s;
    return m;
}

} // namespace

SceneObject::~SceneObject()
{
    // After an explicit Detach the geometry is already null, so the user is not counted off twice.
    Detach();
}

bool SceneObject::Attach(const TrackedObject& tracked, SceneMeshBase* g)
{
    name = tracked.pathKey;
    SCENE_ASSERT(g);
    if (!g)
        return false;
    geometry = g;
    // Counted before the allocation below can fail; as geometry is set by then, Detach still takes
    // the count back. Attaching again without a Detach in between would leave the former
    // geometry's count raised.
    ++geometry->instanceCount;
    SCENE_ASSERT(!matteInfo);
    if (!matteInfo)
        matteInfo = LW_MatteInfo_New();
    SCENE_ASSERT(matteInfo);
    if (!matteInfo)
        return false;
    *matteInfo = LW_MatteInfo_GetDefaults();
    untaggedRecords.Clear();
    transformSamples.Clear();
    attributes.InitChannelNames();
    visibilityMask = 0;
    coreMeshFlags = 0;
    flags |= ITEMFLAG_INITIALISED;
    return true;
}

void SceneObject::Detach()
{
    if (geometry) {
        LWMesh* core = geometry->coreObject;
        // The core mesh may carry the user data of another user, so it is cleared only when it is
        // this object's own. This has to come before attributes.Clear(), while the pointer can
        // still be compared.
        if (core && attributes.coreUserData && core->GetUserData() == attributes.coreUserData)
            core->SetUserData(nullptr);
        if (geometry->instanceCount > 0)
            --geometry->instanceCount;
    }
    geometry = nullptr;
    LW_MeshInstance_Delete(meshInstance);
    meshInstance = nullptr;
    LW_MatteInfo_Delete(matteInfo);
    matteInfo = nullptr;
    untaggedRecords.Clear();
    attributes.Clear();
    transformSamples.Clear();
}

SceneGeometry* SceneObject::GetGeometry(size_t) const
{
    return geometry;
}

bool SceneObject::IsShared() const
{
    // The flag makes even a single user go through an instance.
    return geometry && (geometry->instanceCount > 1 || (geometry->flags & GEOMETRY_INSTANCE_SOURCE));
}

bool SceneObject::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool)
{
    SCENE_ASSERT(geometry && tracked && ctx.frame);
    if (!geometry || !tracked || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;

    bool instanceChanged = false;
    if (IsShared()) {
        if (!meshInstance) {
            meshInstance = LW_MeshInstance_New();
            if (!meshInstance) {
                LW_Log(LW_LOG_ERROR, "Could not create instance");
                return false;
            }
            instanceChanged = true;
        }
        // Set on every update, not just on creation, so the instance follows the geometry when its
        // core mesh is replaced.
        meshInstance->SetMesh(geometry->coreObject, -1, true);
    } else if (meshInstance) {
        meshInstance->SetUserData(nullptr);
        LW_MeshInstance_Delete(meshInstance);
        meshInstance = nullptr;
        instanceChanged = true;
    }

    bool transformBlur = false;
    uint32_t deformationSteps = 0;
    ReadTagMotionBlur(*tracked, transformBlur, deformationSteps, frame.motion.transformSteps > 1,
                      frame.motion.deformationBlur, frame.motion.deformSteps);
    // One sample means no transform blur; it also stays at 1 when blur is on but the frame gives
    // no steps.
    int64_t n = 1;
    if (transformBlur) {
        SCENE_ASSERT(frame.motion.transformSteps != 0);
        if (frame.motion.transformSteps > 0)
            n = frame.motion.transformSteps;
    }

    LWMesh* core = geometry->coreObject;
    SCENE_ASSERT(core);
    if (!core)
        return false;

    // Reset stands first because the sample list must be resized in any case; with the operands
    // swapped, a changed instance would skip it.
    if (transformSamples.Reset(n) || instanceChanged) {
        if (meshInstance)
            meshInstance->SetTransformMotion(n > 1);
        else
            core->SetTransformMotion(n > 1);
        // The user data built so far was set on the other target, so the stamp is dropped to have
        // Prepare build it anew for this one.
        if (instanceChanged)
            attributes.stamp = UserDataSet::kUnsetStamp;
    }

    const int32_t mask = int32_t(ReadTagVisibilityFlags(*tracked));
    bool matteChanged = false;
    if (matteInfo)
        ReadTagMatteInfo(*matteInfo, *tracked, frame.colorConverter, matteChanged, &untaggedRecords);

    if (meshInstance) {
        const uint32_t current = meshInstance->GetCachedMeshFlags();
        if (int32_t(current) != coreMeshFlags || mask != visibilityMask) {
            // The remembered flags and mask are stored only when the conversion yields something
            // new; otherwise the conversion is simply tried again on the next update.
            const uint32_t converted = ToCachedMeshFlags(uint32_t(mask), current);
            if (converted != current) {
                coreMeshFlags = int32_t(converted);
                visibilityMask = mask;
                meshInstance->SetCachedMeshFlags(converted);
            }
        }
        if (matteInfo)
            meshInstance->SetMatteInfo(*matteInfo);
        // Each placement shows its own object ID; the shared mesh carries its first user's.
        meshInstance->SetObjectId(uint32_t(ReadTagObjectId(*tracked)));
    } else {
        geometry->ApplyVisibilityMask(*core, mask);
        if (matteInfo)
            core->SetMatteInfo(*matteInfo);
    }
    return true;
}

void SceneObject::UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex)
{
    if (!geometry || !tracked || !ctx.frame)
        return;
    const FrameInfo& frame = *ctx.frame;
    // Without blur there is a single slot, filled by the sub-frame that matches the frame's sample
    // index: with index 1, calls 0 and 2 return and call 1 writes slot 0. With blur each call
    // writes the slot of its own index.
    const bool blurred = transformSamples.SampleCount() > 1;
    if (!blurred && int64_t(sampleIndex) != frame.motion.frameSampleIndex)
        return;
    SCENE_ASSERT(tracked->Leaf());
    if (!tracked->Leaf())
        return;
    if (!meshInstance && !geometry->coreObject)
        return;

    LWMatrix4x4 placement; // identity: the geometry is in world space already
    if (geometry->flags & GEOMETRY_OWN_TRANSFORM)
        placement = HostMatrixToLW(tracked->worldMatrix);
    // Applied on both paths, so geometry already in world space gets the scene scale here as well.
    placement = ScaledBy(placement, float(frame.sceneScale.scale));
    const int64_t d = blurred ? int64_t(sampleIndex) : 0;
    // A placement the core holds already is not sent again, in a full update too.
    if (blurred || !SameMatrix(GetTargetTransform(d), placement))
        SetTargetTransform(placement, d);
    if (frame.updateLevel > 2)
        transformSamples.MarkValid(d);
}

bool SceneObject::Prepare(TrackedObject* tracked, SceneUpdateContext& ctx)
{
    if (!ctx.frame)
        return true;
    const FrameInfo& frame = *ctx.frame;
    if (tracked && geometry && geometry->coreObject) {
        LWMesh* core = geometry->coreObject;
        // The opacity channel exists only while visibility differs from 1. At 0.5 it is wanted and
        // a rebuild adds it; back at 1.0 it is present but not wanted, and the mismatch triggers
        // another rebuild.
        const bool wantsOpacity = std::fabs(double(tracked->visibility) - 1.0) >= double(FLT_EPSILON);
        const bool hasOpacity = attributes.objectChannels[ObjectAttributeSet::CHANNEL_OPACITY].index != -1;
        if ((geometry->flags & GEOMETRY_REBUILT) || attributes.IsStale(*tracked, nullptr) || wantsOpacity != hasOpacity)
            RebuildUserData(*tracked);
        // Runs after a possible rebuild, so the values go into the current channels. The ID comes
        // from the instance if there is one, since placements of a shared mesh differ in it.
        attributes.UpdateValues(*tracked, nullptr, frame.colorConverter, geometry->geometryId,
                                meshInstance ? meshInstance->GetObjectId() : core->GetObjectId());
        AttributeTextTable* texts = ctx.cryptomatteNames;
        if (texts && !texts->empty() && !(tracked->flags & TRACKED_DERIVED))
            attributes.PublishAttributeTexts(*tracked, 0, core->GetName(), geometry->geometryId, *texts);
    }
    // Gaps are closed before the samples are made symmetric, because that step reads all three of
    // them.
    if (frame.motion.transformSteps > 1)
        FillMissingSamples();
    if (frame.motion.stepsRaisedFromTwo)
        SymmetrizeSamples();
    return true;
}

void SceneObject::RebuildUserData(TrackedObject& tracked)
{
    SCENE_ASSERT(geometry);
    if (!geometry)
        return;
    LWUserData* data = attributes.Build(tracked, nullptr, geometry->extraMaterials, nullptr);
    if (IsShared()) {
        // The core mesh is left alone here: its user data would show on the other placements too.
        if (meshInstance)
            meshInstance->SetUserData(data);
        return;
    }
    LWMesh* core = geometry->coreObject;
    if (!core)
        return;
    SCENE_ASSERT(core->GetNumMaterialSlots() <= geometry->extraMaterials.GetSize());
    core->SetUserData(data);
}

void SceneObject::FillMissingSamples()
{
    // Copying goes through the target accessors, so it works alike for an instance and for a core
    // mesh.
    transformSamples.FillMissing([this](int64_t destination, int64_t source) { CopySampleTransform(destination, source); },
                                 nullptr, nullptr);
}

void SceneObject::SymmetrizeSamples()
{
    // Other sample counts are left as they are.
    if (transformSamples.SampleCount() != 3)
        return;
    if (!meshInstance && !(geometry && geometry->coreObject)) {
        SCENE_ASSERT(false);
        return;
    }
    // All three are read before any is written back, so the calculation sees only the sampled
    // transforms.
    LWMatrix4x4 samples[3] = {GetTargetTransform(0), GetTargetTransform(1), GetTargetTransform(2)};
    SymmetrizeMotionSamples(samples);
    for (int64_t i = 0; i < 3; ++i)
        SetTargetTransform(samples[i], i);
}

void SceneObject::CopySampleTransform(int64_t destination, int64_t source)
{
    SetTargetTransform(GetTargetTransform(source), destination);
}

LWMatrix4x4 SceneObject::GetTargetTransform(int64_t sample) const
{
    // The instance takes precedence: in the shared case the core mesh's transform does not belong
    // to this object.
    if (meshInstance)
        return meshInstance->GetTransform(int(sample));
    return geometry && geometry->coreObject ? geometry->coreObject->GetTransform(int(sample)) : LWMatrix4x4{};
}

void SceneObject::SetTargetTransform(const LWMatrix4x4& transform, int64_t sample)
{
    if (meshInstance)
        meshInstance->SetTransform(transform, int(sample));
    else if (geometry && geometry->coreObject)
        geometry->coreObject->SetTransform(transform, int(sample));
}

SceneItem* CreateSceneObject(size_t)
{
    // The new object has no geometry yet, and Update returns false until Attach has given it one.
    return kx::New<SceneObject>();
}
