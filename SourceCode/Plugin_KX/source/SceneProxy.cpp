/*
 * Loads proxy files into core proxies and keeps their placements, visibility, trace sets, object
 * lists and user data in step with the host objects. A SceneProxyGeometry owns the core proxy, and
 * each SceneProxyInstance that attaches to it raises instanceCount. That count, or the
 * instance-source flag, decides whether a placement writes to a core proxy instance of its own or
 * straight to the core proxy. The geometry must be updated before its placements, since they read
 * its object id and userDataEnabled. For a placement, Update picks the target, UpdateSamples
 * writes transforms to it, and Prepare adds user data and completes the motion samples.
 */
#include "SceneProxy.h"

#include "DocStates.h"
#include "ObjectTracker.h"
#include "Proxy/Proxy.h"
#include "Proxy/ProxyObjectList.h"
#include "ProxyHeaderInfo.h"
#include "RenderStatus.h"
#include "Scene.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "Tags/ObjectTagReaders.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/TexturePathResolver.h"

#include <lw/lwcore.h>
#include <lw/lwmesh.h>

#include <algorithm>

namespace {

constexpr UInt32 kProxyResolveFlags = 8;
constexpr UInt32 kProxyKeyFlags = 116;

// m × diag(s, s, s, 1) for row vectors.
LWMatrix4x4 ScaledBy(LWMatrix4x4 m, float s)
{
    // The last row holds the translation, so it is scaled too: with s = 0.01 a row (10, 0, 5, 1)
    // becomes (0.1, 0, 0.05, 1). The fourth column stays as it is.
    for (auto& row : m.m)
        for (int j = 0; j < 3; ++j)
            row[j] *= s;
    return m;
}

// Strips plain spaces only; tabs and line breaks stay. For "  ab " the first kept index is 2 and
// the last is 3, so substr takes 3 - 2 + 1 = 2 characters.
std::string Trimmed(const std::string& text)
{
    const size_t first = text.find_first_not_of(' ');
    // Text that is empty or all spaces has no first index, and calling substr with npos would
    // throw.
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The std::set delivers the names sorted and without duplicates, so equal sets give equal arrays.
LWArray<LWString> ToArray(const std::set<std::string>& names)
{
    LWArray<LWString> out;
    for (const std::string& name : names)
        out.push_back(LWString(name.c_str()));
    return out;
}

// The set is taken by reference to the caller's pointer, so one created here stays with the
// geometry that must delete it. An existing set is refilled and handed over again instead of being
// replaced.
void HandTraceSet(LWProxy& proxy, int which, LWTraceSet*& set, const std::set<std::string>& names, bool inclusive)
{
    // No names means no trace set on the proxy. The set object itself is kept for a later update
    // that has names again.
    if (names.empty()) {
        proxy.SetTraceSet(which, nullptr);
        return;
    }
    if (!set)
        set = LW_TraceSet_New();
    if (!set)
        return;
    set->SetObjectNames(ToArray(names));
    set->SetInclusive(inclusive);
    proxy.SetTraceSet(which, set);
}

// Works in two stages: the file parameter is evaluated at the given time, then the path found is
// resolved as a texture path. An empty result can come from either stage.
std::string ResolveAt(const LWFile& file, const HostTime& time, FrameInfo& frame, HostPath* unresolved)
{
    HostPath atTime;
    file.ResolveFileAtTime(atTime, time, frame.frameRate);
    // Stored before the early return and before resolving, so the caller can tell "no file named"
    // (empty here) from "named but not found" (filled here, empty result).
    if (unresolved)
        *unresolved = atTime;
    if (atTime.IsEmpty())
        return std::string();
    return ResolveTexturePathWithFlags(&frame.textures, atTime, kProxyResolveFlags).GetString().ToUtf8();
}

} // namespace

// ---------------------------------------------------------------- geometry

SceneProxyGeometry::~SceneProxyGeometry()
{
    ReleaseCore();
}

// Frees the core proxy and both trace sets. The pointers are nulled, so the destructor can run
// this again after Release without deleting anything twice.
void SceneProxyGeometry::ReleaseCore()
{
    if (coreProxy) {
        // The proxy refers to the trace sets but this geometry owns them, so they are detached
        // before the proxy goes and deleted only afterwards.
        coreProxy->SetTraceSet(0, nullptr);
        coreProxy->SetTraceSet(1, nullptr);
        LW_Proxy_Delete(coreProxy);
        coreProxy = nullptr;
    }
    LW_TraceSet_Delete(firstTraceSet);
    LW_TraceSet_Delete(secondTraceSet);
    firstTraceSet = secondTraceSet = nullptr;
}

void SceneProxyGeometry::Release()
{
    ReleaseCore();
    SceneGeometry::Release();
}

std::string SceneProxyGeometry::GetCoreName() const
{
    return coreProxy ? coreProxy->GetName() : "";
}

// Asks the core proxy, not the firstTraceSet member: after the name list has become empty the
// member still exists, but the proxy holds null and so does the result.
LWTraceSet* SceneProxyGeometry::GetFirstTraceSet() const
{
    return coreProxy ? coreProxy->GetTraceSet(0) : nullptr;
}

LWTraceSet* SceneProxyGeometry::GetSecondTraceSet() const
{
    return coreProxy ? coreProxy->GetTraceSet(1) : nullptr;
}

// A core proxy exists from Initialize on, before a file has been read, so its presence alone is
// not enough; Traced() must also return something.
bool SceneProxyGeometry::IsLoaded() const
{
    return coreProxy && coreProxy->Traced() != nullptr;
}

bool SceneProxyGeometry::Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext&)
{
    if (!BeginUpdate(newKey))
        return false;
    flags |= GEOMETRY_DEFERRED;
    // With the stored path empty, a resolved path differs from it in the first Update, which makes
    // that Update load the file.
    filePath.clear();
    cacheDirtyCount = 0;
    userDataEnabled = false;
    SCENE_ASSERT(!coreProxy);
    return EnsureCoreProxy(users);
}

// Creates the core proxy or renames the existing one, so that it carries the path key of the first
// user, or an empty name without users. Both Initialize and Update come through here, so a change
// of first user reaches the name at the next update.
bool SceneProxyGeometry::EnsureCoreProxy(const GeometryUserSet& users)
{
    const TrackedObject* representative = FirstUser(users);
    const std::string name = representative ? representative->pathKey : std::string();
    if (coreProxy) {
        if (name != coreProxy->GetName())
            coreProxy->SetName(name.c_str());
    } else {
        coreProxy = LW_Proxy_New(name.c_str());
        if (coreProxy) {
            coreProxy->SetTransformMotion(false);
            coreProxy->SetTransform(LWMatrix4x4(), -1);
        }
    }
    if (!coreProxy)
        return false;
    // Cleared only once a core proxy exists; after a failed creation the rebuild stays pending.
    flags &= ~GEOMETRY_REBUILD;
    return true;
}

// Writes the settings that belong to the proxy as a whole, taken from the first user: object id,
// tessellation and displacement, and trace sets.
void SceneProxyGeometry::UpdateObjectSettings(TrackedObject& representative, SceneUpdateContext& ctx)
{
    if (!coreProxy || !ctx.frame)
        return;
    // A shared proxy gets the default visibility, because each placement sets its own flags on its
    // instance. With a single placement, SceneProxyInstance::Update writes that object's flags to
    // the proxy instead, using the same two remembered fields.
    if (IsShared()) {
        const int32_t mask = int32_t(DefaultVisibilityFlags());
        const uint32_t current = coreProxy->GetCachedMeshFlags();
        // The flags are compared with what was last written as well as the mask, so a change made
        // to the core proxy elsewhere is noticed even when the mask is the same.
        if (int32_t(current) != coreMeshFlags || mask != visibilityMask) {
            const uint32_t converted = ToCachedMeshFlags(uint32_t(mask), current);
            if (converted != current) {
                visibilityMask = mask;
                coreMeshFlags = int32_t(converted);
                coreProxy->SetCachedMeshFlags(converted);
            }
        }
    }
    const uint32_t id = uint32_t(ReadTagObjectId(representative));
    if (id != coreProxy->GetObjectId())
        coreProxy->SetObjectId(id);
    bool uvSmoothing = false, changed = false;
    ReadTagTessDispInfo(coreProxy->GetTessDispInfo(), representative, IsShared(), uvSmoothing, changed,
                        WeightedValue());
    std::set<std::string> first, second;
    bool inclusive = true;
    ReadTagObjectLists(representative, first, second, inclusive, *ctx.frame);
    // Both lists share the one inclusive switch read from the tag.
    HandTraceSet(*coreProxy, 0, firstTraceSet, first, inclusive);
    HandTraceSet(*coreProxy, 1, secondTraceSet, second, inclusive);
}

std::string SceneProxyGeometry::ResolveProxyFile(TrackedObject& representative, FrameInfo& frame)
{
    const LWFile file = GetLWFileParameter(representative.Leaf(), DescriptionId(PROXY_FILE));
    HostPath named;
    std::string path = ResolveAt(file, frame.time, frame, &named);
    // An object with no file named stays silent; only a named file that fails to resolve is
    // reported.
    if (path.empty() && !named.IsEmpty()) {
        const std::string unresolved = named.GetString().ToUtf8();
        LW_Log(LW_LOG_WARNING, "Proxy: '%s': Could not resolve Proxy file '%s'", representative.longName.c_str(),
               unresolved.c_str());
        // With notRenderSetting20302 set, a missing file costs only the warning and the result
        // stays empty.
        if (!frame.notRenderSetting20302) {
            path = unresolved;
            LW_Log(LW_LOG_ERROR, "Aborting Render due to 'Abort Rendering on Missing Resource' Renderer Setting");
            SetReporterAbortWord(frame.reporter);
        }
    }
    return path;
}

void SceneProxyGeometry::CollectProxyFilePaths(ProxyPathSet& paths, TrackedObject& representative, FrameInfo& frame)
{
    const LWFile file = GetLWFileParameter(representative.Leaf(), DescriptionId(PROXY_FILE));
    // A copy, because the frame time is added to it. An object whose file is the same at three
    // sample times still yields one path, as the set merges them.
    HostTimeSet times = frame.sampleTimes;
    times.insert(frame.time);
    for (const HostTime& time : times) {
        std::string path = ResolveAt(file, time, frame, nullptr);
        if (!path.empty())
            paths.insert(std::move(path));
    }
}

// Mode 1 sends every material name of the header to a single scene material, mode 2 pairs them by
// name, and other modes leave the remap empty. The old contents are dropped first in all cases.
void SceneProxyGeometry::BuildMaterialRemap(ProxyMaterialRemap& remap, Int32 mode, TrackedObject& representative,
                                            const ProxyHeaderInfo* header, FrameInfo& frame)
{
    remap.clear();
    if (!header || (mode != 1 && mode != 2))
        return;
    if (mode == 1) {
        // Without a matching material on the object, the names go to the frame's default material.
        HostMaterial* material = representative.FindMatchingTag();
        const std::string scene = material ? frame.MakeItemName(material, 0) : frame.DefaultMaterialName(0);
        const LWArray<LWString>& names = header->GetNames();
        for (size_t i = 0; i < names.size(); ++i)
            remap.push_back(LWProxyMaterialPair{names[i], LWString(scene.c_str())});
        return;
    }
    const BaseContainer* data = representative.Leaf() ? representative.Leaf()->GetDataInstance() : nullptr;
    const std::string prefix = data ? Trimmed(data->GetString(PROXY_MATERIAL_MAPPING).ToUtf8()) : std::string();
    HostDocument* document = frame.document;
    // Mode 2 looks for scene materials named prefix + base. With the object's prefix " A_ "
    // trimmed to "A_", base "Wood" and highest index 2, a material "A_Wood" adds three pairs, for
    // indices 0, 1 and 2 on both sides.
    for (const auto& [base, highest] : header->highestIndex) {
        const std::string key = prefix + base;
        for (HostMaterial* m = document ? document->GetFirstMaterial() : nullptr; m; m = m->GetNext()) {
            if (frame.MakeUnprefixedItemName(m, 0) != key)
                continue;
            // The bound is inclusive because highest is the last index in use: a value of 0 still
            // gives one pair.
            for (Int32 k = 0; k <= highest; ++k)
                remap.push_back(LWProxyMaterialPair{LWString(JoinNameWithIndex(header->prefix, base, k).c_str()),
                                                    LWString(frame.MakeItemName(m, k).c_str())});
        }
    }
}

// Compares the current state of the object with what the last update stored and does only the work
// needed: a load when path, modes, list or remap differ, otherwise at most the options and object
// rules. Returns false only without a user, frame or core proxy; a failed load is logged and still
// returns true.
bool SceneProxyGeometry::Update(const GeometryUserSet& users, SceneUpdateContext& ctx)
{
    TrackedObject* representative = FirstUser(users);
    SCENE_ASSERT(representative && ctx.frame);
    if (!representative || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    if (!EnsureCoreProxy(users))
        return false;
    UpdateObjectSettings(*representative, ctx);

    HostObject* object = representative->Leaf();
    ObjectKey newKey;
    newKey.Set(object, representative->pathKey, kProxyKeyFlags);
    bool requestsChanged = false;
    RefreshAttributeRequests(*representative, users, frame.document, requestsChanged);
    const uint32_t cacheCount = GetCacheDirtyCount(object);

    const std::string path = ResolveProxyFile(*representative, frame);
    const BaseContainer* data = object ? object->GetDataInstance() : nullptr;
    const HostString listText = data ? data->GetString(PROXY_LIST_STORED) : HostString();
    const Int32 listMode = data ? data->GetInt32(PROXY_LIST_MODE, 0) : 0;
    const Int32 mode = data ? data->GetInt32(PROXY_MATERIAL_MODE, 0) : 0;

    const bool settingsChanged = path != filePath || mode != materialMode || listMode != objectListMode ||
                                 !(listText == objectListText);
    ProxyMaterialRemap remap;
    // Stays null when mode is 0, when there is no header table or when the path is not in it; the
    // remap is then empty.
    const ProxyHeaderInfo* header = nullptr;
    if (ctx.proxyHeaders && mode != 0) {
        auto found = ctx.proxyHeaders->find(path);
        header = found == ctx.proxyHeaders->end() ? nullptr : found->second;
    }
    // Built on every update, since renaming a scene material can alter the remap while the proxy
    // object itself is unchanged. The comparison with the stored remap then decides about loading.
    BuildMaterialRemap(remap, mode, *representative, header, frame);
    const bool remapChanged = settingsChanged || !(remap == materialRemap);

    if ((flags & GEOMETRY_SOURCE_CHANGED) || !(newKey == changeKey) || cacheCount != cacheDirtyCount ||
        requestsChanged || remapChanged) {
        bool refused = false;
        if (remapChanged) {
            int loaded = 0;
            // A load refused because another load held the lock is tried again next time.
            if (!LoadProxyExclusive(coreProxy, path, 1, &loaded, remap, frame.notRenderSetting20302, &refused)) {
                LW_Log(LW_LOG_ERROR, "Proxy: '%s': Could not load proxy file '%s'", representative->longName.c_str(),
                       path.c_str());
            }
        }
        // Without object data every option is switched off. Option 2 is additionally written
        // through SetSampledOption.
        for (int i = 0; i < 5; ++i) {
            const bool on = data && data->GetBool(PROXY_SWITCH_FIRST + i, false);
            coreProxy->SetOption(i, on);
            if (i == 2)
                coreProxy->SetSampledOption(on, -1);
        }
        userDataEnabled = data && data->GetBool(PROXY_SWITCH_LAST, false);
        // Runs after the load, because rules and counts address the objects in the core proxy.
        // With an empty list, mode 1 disables every object of each kind, while other modes leave
        // the objects as they are.
        if (!listText.IsEmpty()) {
            ProxyObjectList list;
            list.FromJson(listText);
            for (const ProxyObjectRule& rule : list.GetRules())
                rule.Apply(coreProxy, listMode);
        } else if (listMode == 1) {
            for (int kind = 0; kind < LW_PROXYOBJECT_KINDS; ++kind)
                for (uint32_t i = 0; i < coreProxy->GetObjectCount(kind); ++i)
                    coreProxy->SetObjectEnabled(kind, i, false);
        }
        // After a refused load the old values stay stored, so the next Update sees the same
        // difference and loads again. A load that failed for another reason is recorded, and is
        // not repeated until a setting or the remap changes.
        if (!refused) {
            filePath = path;
            materialMode = mode;
            objectListMode = listMode;
            objectListText = listText;
            materialRemap = remap;
        }
        changeKey = newKey;
        cacheDirtyCount = cacheCount;
        flags &= ~GEOMETRY_SOURCE_CHANGED;
    }
    return true;
}

SceneGeometry* CreateSceneProxyGeometry()
{
    return kx::New<SceneProxyGeometry>();
}

// ---------------------------------------------------------------- instances

SceneProxyInstance::~SceneProxyInstance()
{
    if (geometry) {
        LWProxy* core = geometry->coreProxy;
        // The core proxy belongs to the geometry and remains after this placement. Its user data
        // is detached only if it is still this placement's own, before attributes.Clear() below.
        if (core && attributes.coreUserData && core->GetUserData() == attributes.coreUserData)
            core->SetUserData(nullptr);
        // Undoes the increment in Attach. When the count drops from 2 to 1, the remaining
        // placement moves back onto the core proxy in its next Update, unless the geometry is also
        // an instance source.
        if (geometry->instanceCount > 0)
            --geometry->instanceCount;
    }
    geometry = nullptr;
    // Deleted before the attributes are cleared, because RebuildUserData may have set their user
    // data on it.
    LW_ProxyInstance_Delete(coreInstance);
    coreInstance = nullptr;
    LW_MatteInfo_Delete(matteInfo);
    matteInfo = nullptr;
    attributes.Clear();
    transformSamples.Clear();
}

bool SceneProxyInstance::Attach(const TrackedObject& tracked, SceneProxyGeometry* g)
{
    name = tracked.pathKey;
    SCENE_ASSERT(g);
    if (!g)
        return false;
    geometry = g;
    // Counted here so that IsShared is right when Update runs. A second attachment makes the
    // geometry shared, and a placement that used the core proxy directly gets its own instance at
    // its next Update.
    ++geometry->instanceCount;
    SCENE_ASSERT(!matteInfo);
    if (!matteInfo)
        matteInfo = LW_MatteInfo_New();
    SCENE_ASSERT(matteInfo);
    if (matteInfo)
        *matteInfo = LW_MatteInfo_GetDefaults();
    transformSamples.Clear();
    attributes.InitChannelNames();
    visibilityMask = 0;
    coreMeshFlags = 0;
    flags |= ITEMFLAG_INITIALISED;
    return true;
}

// Chooses the target first, since everything below writes to the instance if there is one and to
// the core proxy otherwise. Returns false if the geometry, object, frame, core proxy or a needed
// instance is absent.
bool SceneProxyInstance::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool)
{
    SCENE_ASSERT(geometry && tracked && ctx.frame);
    if (!geometry || !tracked || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;

    bool instanceChanged = false;
    if (geometry->IsShared()) {
        if (!coreInstance) {
            coreInstance = LW_ProxyInstance_New();
            if (!coreInstance) {
                LW_Log(LW_LOG_ERROR, "Could not create proxy instance");
                return false;
            }
            instanceChanged = true;
        }
        coreInstance->SetProxy(geometry->coreProxy);
    } else if (coreInstance) {
        // The geometry is no longer shared, so the placement returns to the core proxy. Marking
        // the change makes the motion setting and user data get written again for the new target.
        LW_ProxyInstance_Delete(coreInstance);
        coreInstance = nullptr;
        instanceChanged = true;
    }

    bool transformBlur = false;
    uint32_t deformationSteps = 0;
    ReadTagMotionBlur(*tracked, transformBlur, deformationSteps, frame.motion.transformSteps > 1,
                      frame.motion.deformationBlur, frame.motion.deformSteps);
    // One sample without transform blur. With blur it is the frame's step count, for example 3; a
    // count of 0 keeps the single sample.
    int64_t n = 1;
    if (transformBlur) {
        SCENE_ASSERT(frame.motion.transformSteps != 0);
        if (frame.motion.transformSteps > 0)
            n = frame.motion.transformSteps;
    }
    LWProxy* core = geometry->coreProxy;
    SCENE_ASSERT(core);
    if (!core)
        return false;

    // Reset must stay on the left: with the operands swapped, short-circuiting would skip it
    // whenever the target changed, and the mask could keep the old sample count.
    if (transformSamples.Reset(n) || instanceChanged) {
        if (coreInstance)
            coreInstance->SetTransformMotion(n > 1);
        else
            core->SetTransformMotion(n > 1);
        // Marks the user data as out of date, so that Prepare builds it for the new target.
        if (instanceChanged)
            attributes.stamp = UserDataSet::kUnsetStamp;
    }

    const int32_t mask = int32_t(ReadTagVisibilityFlags(*tracked));
    bool matteChanged = false;
    if (matteInfo)
        ReadTagMatteInfo(*matteInfo, *tracked, frame.colorConverter, matteChanged);

    // One placement sets its own settings on its instance; the only one sets them on the proxy.
    int32_t& lastMask = coreInstance ? visibilityMask : geometry->visibilityMask;
    // The remembered values go with the target. Those of the core proxy live in the geometry,
    // where UpdateObjectSettings also records the defaults it wrote while shared.
    int32_t& lastFlags = coreInstance ? coreMeshFlags : geometry->coreMeshFlags;
    const uint32_t current = coreInstance ? coreInstance->GetCachedMeshFlags() : core->GetCachedMeshFlags();
    if (int32_t(current) != lastFlags || mask != lastMask) {
        const uint32_t converted = ToCachedMeshFlags(uint32_t(mask), current);
        if (converted != current) {
            lastMask = mask;
            lastFlags = int32_t(converted);
            if (coreInstance)
                coreInstance->SetCachedMeshFlags(converted);
            else
                core->SetCachedMeshFlags(converted);
        }
    }
    if (matteInfo) {
        if (coreInstance)
            coreInstance->SetMatteInfo(*matteInfo);
        else
            core->SetMatteInfo(*matteInfo);
    }
    // The core proxy's id was set by the geometry's UpdateObjectSettings, so the geometry has to
    // be updated first for the instance to get the current one.
    if (coreInstance)
        coreInstance->SetObjectId(core->GetObjectId());
    return true;
}

void SceneProxyInstance::UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sampleIndex)
{
    if (!geometry || !tracked || !ctx.frame)
        return;
    const FrameInfo& frame = *ctx.frame;
    const bool blurred = transformSamples.SampleCount() > 1;
    // An unblurred placement takes its transform only from the call for the frame's own sample.
    // With frameSampleIndex 1, the calls for 0 and 2 are ignored and that for 1 is stored as
    // sample 0; a blurred one stores each call under its own index.
    if (!blurred && int64_t(sampleIndex) != frame.motion.frameSampleIndex)
        return;
    SCENE_ASSERT(tracked->Leaf());
    if (!tracked->Leaf())
        return;
    LWMatrix4x4 placement;
    // Without this flag the default matrix is kept and only the scene scale is applied to it.
    if (geometry->flags & GEOMETRY_OWN_TRANSFORM)
        placement = HostMatrixToLW(tracked->worldMatrix);
    placement = ScaledBy(placement, float(frame.sceneScale.scale));
    const int64_t d = blurred ? int64_t(sampleIndex) : 0;
    SetTargetTransform(placement, d);
    // At lower update levels the transform is written but the sample is not marked valid.
    if (frame.updateLevel > 2)
        transformSamples.MarkValid(d);
}

// Finishes the item once its samples are in. User data is rebuilt if needed before its values are
// refreshed, and missing samples are filled before symmetrizing, which reads samples 0 to 2.
bool SceneProxyInstance::Prepare(TrackedObject* tracked, SceneUpdateContext& ctx)
{
    if (!ctx.frame)
        return true;
    const FrameInfo& frame = *ctx.frame;
    if (tracked && geometry && geometry->coreProxy && geometry->userDataEnabled) {
        if ((geometry->flags & GEOMETRY_REBUILT) || attributes.IsStale(*tracked, nullptr))
            RebuildUserData(*tracked);
        attributes.UpdateValues(*tracked, nullptr, frame.colorConverter, 0, geometry->coreProxy->GetObjectId());
    }
    if (frame.motion.transformSteps > 1)
        FillMissingSamples();
    if (frame.motion.stepsRaisedFromTwo)
        SymmetrizeSamples();
    return true;
}

// Builds the user data against the materials of the core proxy followed by those of the geometry,
// then hands it to the current target.
void SceneProxyInstance::RebuildUserData(TrackedObject& tracked)
{
    SCENE_ASSERT(geometry && geometry->coreProxy);
    if (!geometry || !geometry->coreProxy)
        return;
    LWProxy* core = geometry->coreProxy;
    MaterialArray materials;
    for (uint32_t i = 0; i < core->GetMaterialCount(); ++i)
        materials.Append(core->GetMaterial(i));
    for (uint32_t i = 0; i < geometry->materials.GetSize(); ++i)
        materials.Append(geometry->materials[i]);
    LWUserData* data = attributes.Build(tracked, nullptr, materials, nullptr);
    // On a shared proxy the data may go only to this placement's instance; setting it on the core
    // proxy would impose one object's values on the other placements.
    if (geometry->IsShared()) {
        if (coreInstance)
            coreInstance->SetUserData(data);
        return;
    }
    core->SetUserData(data);
}

void SceneProxyInstance::FillMissingSamples()
{
    transformSamples.FillMissing([this](int64_t destination, int64_t source) { CopySampleTransform(destination, source); },
                                 nullptr, nullptr);
}

void SceneProxyInstance::SymmetrizeSamples()
{
    if (transformSamples.SampleCount() < 2 || !geometry || (!coreInstance && !geometry->coreProxy))
        return;
    // All three samples are read before the first is written back, so the calculation sees only
    // original transforms.
    LWMatrix4x4 samples[3] = {GetTargetTransform(0), GetTargetTransform(1), GetTargetTransform(2)};
    SymmetrizeMotionSamples(samples);
    for (int64_t i = 0; i < 3; ++i)
        SetTargetTransform(samples[i], i);
}

void SceneProxyInstance::CopySampleTransform(int64_t destination, int64_t source)
{
    SetTargetTransform(GetTargetTransform(source), destination);
}

// Follows the same choice as Update: the instance if there is one, else the core proxy. With
// neither, it returns a default matrix, and SetTargetTransform does nothing.
LWMatrix4x4 SceneProxyInstance::GetTargetTransform(int64_t sample) const
{
    if (coreInstance)
        return coreInstance->GetTransform(int(sample));
    return geometry && geometry->coreProxy ? geometry->coreProxy->GetTransform(int(sample)) : LWMatrix4x4();
}

void SceneProxyInstance::SetTargetTransform(const LWMatrix4x4& transform, int64_t sample)
{
    if (coreInstance)
        coreInstance->SetTransform(transform, int(sample));
    else if (geometry && geometry->coreProxy)
        geometry->coreProxy->SetTransform(transform, int(sample));
}

SceneItem* CreateSceneProxyInstance(size_t)
{
    return kx::New<SceneProxyInstance>();
}
