/*
 * Finds out which host materials the frame needs, translates them to core materials and binds the
 * Custom AOV ones to their targets. UpdateMaterials drives the work in a fixed order: drop stale
 * records, scan objects and note in each MaterialInfo who uses it, drop the unused records,
 * translate the rest, then bind. The scan writes user names per item kind, and UpdateMaterial
 * later turns them back into tracked objects and flags their geometry for a rebuild when the
 * vertex attributes asked for have changed. CreateDefaultMaterials stands apart: it builds the two
 * fallback materials, whose colour the next UpdateMaterials sends.
 */
#include "SceneMaterials.h"

#include "AOVRecord.h"
#include "ProfileNodes.h"
#include "ProxyHeaderInfo.h"
#include "Proxy/Proxy.h"
#include "SceneExtension.h"
#include "SceneProxy.h"
#include "RenderStatus.h"
#include "Scene.h"
#include "SceneItemKinds.h"
#include "SceneMaterial.h"
#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <atomic>

namespace {

// Profiling nodes of the materials step.
enum : int {
    PROFILE_MATERIALS = 8,
    PROFILE_MATERIAL_SCAN = 9,
    PROFILE_MATERIAL_USERS = 10,
    PROFILE_MATERIAL_TRANSLATE = 11,
    PROFILE_MATERIAL_GEOMETRY = 12,
};

constexpr Int32 TAG_OBJECT = 1036222;       // "Tlwobject"
constexpr Int32 OBJECT_TAG_POINT_MODE = 3000;
constexpr Int32 OBJECT_HAIR = 1017305;
constexpr Int32 TAG_HAIR_MATERIAL = 1017729;
constexpr Int32 HAIR_MATERIAL_LINK = 1000;
constexpr Int32 TEXTURE_TAG_MATERIAL_LINK = 1010;

// Atomic because SetDefaultLightFactory swaps the pointer while CreateDefaultMaterials may load it
// on another thread. It starts as null, which means that no default light is made.
std::atomic<DefaultLightFactory> g_defaultLightFactory{nullptr};

// Either of the two flags is enough. The leaf check matters to the proxy scan in UpdateMaterials,
// which dereferences Leaf() right after this test.
bool IsTranslatable(const TrackedObject* tracked)
{
    return tracked && (tracked->flags & (TRACKED_VALID_TRANSFORM | TRACKED_SOURCE_ONLY)) && tracked->Leaf();
}

bool IsGraphOrNodeMaterial(const HostMaterial* material)
{
    return material && (material->GetType() == MATERIAL_TYPE_GRAPH || IsLorvaneNodeMaterial(material));
}

// Accepts null, so the result of a link lookup can be passed in directly; an element that is not a
// material gives null instead of a bad conversion.
HostMaterial* AsMaterial(HostElement* element)
{
    return element && element->IsInstanceOf(Mbase) ? element->ToMaterial() : nullptr;
}

// Point clouds take materials only from particle sources whose object tag renders them as points.
bool UsesPointMode(const TrackedObject& tracked)
{
    HostObject* leaf = tracked.Leaf();
    HostTag* tag = leaf ? leaf->GetTag(TAG_OBJECT) : nullptr;
    const BaseContainer* data = tag ? tag->GetDataInstance() : nullptr;
    if (!data)
        return false;
    // A missing value reads as 0, which is refused just as 4 is, so an object needs one of the
    // four listed modes set on its tag.
    const Int32 mode = data->GetInt32(OBJECT_TAG_POINT_MODE, 0);
    return mode == 1 || mode == 2 || mode == 3 || mode == 5;
}

// The material a Custom AOV renders with: its linked material as the frame's override resolves it.
HostMaterial* CustomAovMaterial(const CustomAovTarget* sink, const FrameInfo& frame)
{
    const AOVRecord* record = sink ? sink->GetAOVRecord() : nullptr;
    if (!record || record->type != AOV_TYPE_CUSTOM_ID || !record->IsActive(true))
        return nullptr;
    HostMaterial* linked = AsMaterial(record->GetLinkedMaterial(frame.document));
    // The override is applied before the type test, so it is the replacement, not the linked
    // material, that has to be a graph or node material.
    HostMaterial* resolved = frame.materialOverride.Resolve(linked, frame.document);
    return IsGraphOrNodeMaterial(resolved) ? resolved : nullptr;
}

// Takes the pointer by reference so that the caller's slot becomes null and can be filled again.
void ReleaseNode(LWShaderNode*& node)
{
    LW_ShaderNode_Release(node);
    node = nullptr;
}

// One default material: an Architectural surface whose diffuse colour comes from a user-data node.
bool MakeDefaultMaterial(const std::string& name, const char* userDataSuffix, LWShaderNode*& surface,
                         LWShaderNode*& userData, LWMaterial*& material)
{
    // The three slots must be empty on entry, because they are overwritten without releasing what
    // they held.
    LWKX_ASSERT(!surface && !userData && !material);
    surface = LW_ShaderNode_Get((name + ".Architectural").c_str(), "Architectural");
    userData = LW_ShaderNode_Get((name + userDataSuffix).c_str(), "LWUserDataColor");
    // The material is requested once both nodes exist, so a failure leaves just nodes to give back
    // and the caller ends up with all three objects or none.
    material = surface && userData ? LW_Material_Get(name.c_str()) : nullptr;
    if (!material) {
        ReleaseNode(userData);
        ReleaseNode(surface);
        return false;
    }
    material->SetLabel("Default Material");
    material->SetSurfaceShader(surface, true, true, 0);
    surface->BeginUpdate();
    // Linking diffuse to the user-data node lets one shared material show a different colour for
    // each object or vertex; with reflectivity at zero the surface stays diffuse.
    surface->SetParameterNode(surface->GetParameterIndex("diffuse"), userData, "out");
    surface->SetParameterFloat(surface->GetParameterIndex("reflectivity"), 0.0f);
    surface->EndUpdate();
    return true;
}

// Chooses the attribute the node reads: LWPColor from the mesh vertices or LWObjectColor from the
// object. The colour goes to the node's "default" parameter. A null node is ignored, so this can
// run when the default materials were not made.
void SetDefaultColour(LWShaderNode* node, bool perVertex, const LWVector4& colour)
{
    if (!node)
        return;
    node->BeginUpdate();
    if (perVertex)
        node->AddVertexAttributeMeshAssociation("attribute", "LWPColor", nullptr);
    else
        node->AddAttributeAssociation("attribute", "LWObjectColor");
    node->SetParameterFloat4(node->GetParameterIndex("default"), colour);
    node->EndUpdate();
}

// Null for a kind the frame has no set for, which callers treat as nothing to scan.
const TrackedObjectMap* TrackedOfKind(const FrameInfo& frame, size_t kind)
{
    return kind < frame.objectSets.size() ? &frame.objectSets[kind] : nullptr;
}

void MarkAllGeometry(Scene& scene, uint32_t flags)
{
    for (GeometryBucket& bucket : scene.geometryBuckets)
        for (auto& [key, geometry] : bucket)
            if (geometry)
                geometry->flags |= flags;
}

} // namespace

// Hands back the previous factory, so a caller can put it back afterwards; null turns the default
// light off.
DefaultLightFactory SetDefaultLightFactory(DefaultLightFactory factory)
{
    return g_defaultLightFactory.exchange(factory);
}

// The 64-bit count has no field of its own: its low half lies in index and its high half in
// counterA. For example, index 5 and counterA 2 give 0x0000000200000005. Going through uint32_t
// first keeps a negative index from spreading its sign bit over the high half.
uint64_t MaterialChangeCount(const MaterialInfo& info)
{
    return uint64_t(uint32_t(info.index)) | uint64_t(uint32_t(info.counterA)) << 32;
}

// Counterpart of MaterialChangeCount; both must split the value the same way.
void SetMaterialChangeCount(MaterialInfo& info, uint64_t count)
{
    info.index = int32_t(uint32_t(count));
    info.counterA = int32_t(uint32_t(count >> 32));
}

// counterB carries the highest material index that proxy files ask for; it is unsigned in meaning
// though stored as a signed field.
uint32_t MaxProxyMaterialIndex(const MaterialInfo& info)
{
    return uint32_t(info.counterB);
}

void SetMaxProxyMaterialIndex(MaterialInfo& info, uint32_t index)
{
    info.counterB = int32_t(index);
}

// The value field holds two flags: the low byte says that the material is used, the high byte that
// it serves a Custom AOV. 0x0101 means both.
bool IsMaterialUsed(const MaterialInfo& info)
{
    return (uint16_t(info.value) & 0x00ff) != 0;
}

// The mask keeps the other byte, so setting used on 0x0100 gives 0x0101 and the Custom AOV mark
// survives.
void SetMaterialUsed(MaterialInfo& info, bool used)
{
    info.value = int16_t((uint16_t(info.value) & 0xff00) | (used ? 1 : 0));
}

bool IsCustomAovMaterial(const MaterialInfo& info)
{
    return (uint16_t(info.value) & 0xff00) != 0;
}

void SetCustomAovMaterial(MaterialInfo& info, bool custom)
{
    info.value = int16_t((uint16_t(info.value) & 0x00ff) | (custom ? 0x0100 : 0));
}

// Clears what a scan records but leaves the link and the scene material alone, so a material still
// in use keeps its translator from one update to the next.
void ResetMaterialUse(MaterialInfo& info)
{
    for (auto& names : info.namesByKind)
        names.clear();
    SetMaterialUsed(info, false);
    SetCustomAovMaterial(info, false);
    SetMaterialChangeCount(info, kMaterialChangeCountUnset);
    SetMaxProxyMaterialIndex(info, 0);
}

// Marks the material as used before the kind is checked, so a kind out of range still keeps the
// record alive but registers no user. For proxy instances the header raises the highest index,
// which later reaches SceneMaterial::Update.
void MaterialInfoAddUser(MaterialInfo& info, size_t kind, const std::string& uniqueName,
                         const ProxyHeaderInfo* header)
{
    SetMaterialUsed(info, true);
    LWKX_ASSERT(kind < info.namesByKind.size());
    if (kind >= info.namesByKind.size())
        return;
    info.namesByKind[kind].insert(uniqueName);
    if (kind == ITEM_PROXY_INSTANCE && header) {
        uint32_t highest = MaxProxyMaterialIndex(info);
        // The maximum can only grow here. Indices of 0 or below are skipped, since a cast would
        // turn -1 into 4294967295. With 2 recorded and a header listing 0, 5 and -1, the result is
        // 5.
        for (const auto& [name, index] : header->highestIndex)
            if (index > 0)
                highest = std::max(highest, uint32_t(index));
        SetMaxProxyMaterialIndex(info, highest);
    }
}

bool CreateDefaultMaterials(Scene& scene, FrameInfo& frame)
{
    // New nodes have no colour yet, so the next UpdateMaterials has to send it even if the object
    // colour equals the last one.
    scene.defaultColourSent = false;
    LWKX_ASSERT(!scene.defaultLight);
    // Having no factory is not an error, but a factory that returns null is. On a failure,
    // whatever was made earlier in this function stays in the scene.
    if (DefaultLightFactory factory = g_defaultLightFactory.load(); factory && !scene.defaultLight) {
        scene.defaultLight = factory(frame);
        if (!scene.defaultLight)
            return false;
    }
    if (!MakeDefaultMaterial(frame.DefaultMaterialName(0), ".ObjectColorUserData", scene.defaultShaderA,
                             scene.defaultShaderB, scene.defaultMaterial))
        return false;
    return MakeDefaultMaterial(frame.DefaultMaterialName(1), ".ParticleColor", scene.defaultShaderC,
                               scene.defaultShaderD, scene.defaultMaterial2);
}

// Adds the material of each link key of the animated parameter, so that a tag whose material
// changes over time registers them all. The override runs per key and the set drops duplicates, so
// keys that resolve to one replacement count once.
void CollectAnimatedLinkMaterials(std::set<HostMaterial*, HostMaterialOrder>& materials, const HostTag* tag,
                                  Int32 parameterId, const MaterialOverride& override, const HostDocument* document)
{
    HostServices* host = kx::Host();
    std::vector<HostVariant> keys;
    if (!host || !tag || !document || !host->GetAnimatedValues(tag, parameterId, keys))
        return;
    for (const HostVariant& key : keys) {
        if (key.GetType() != HostVariant::Type::Link)
            continue;
        if (HostMaterial* m = override.Resolve(AsMaterial(document->ResolveLink(key.GetLink())), document))
            materials.insert(m);
    }
}

// Registers the object under its unique name with each material its tags give it. Without allTags
// the scan ends at the first tag that yields a material, not at the first tag: tags that yield
// nothing are passed over. A proxy instance needs its header, as the highest index comes from
// there.
void ScanObjectMaterials(Scene& scene, TrackedObject& tracked, const std::string& uniqueName,
                         const HostDocument* document, size_t kind, bool allTags, const ProxyHeaderInfo* header,
                         bool animatedLinks, const MaterialOverride& override,
                         const std::set<HostMaterial*, HostMaterialOrder>& customAovMaterials)
{
    if (kind == ITEM_PROXY_INSTANCE && !header) {
        LWKX_ASSERT(false);
        return;
    }
    HostObject* leaf = tracked.Leaf();
    const bool hairObject = leaf && leaf->GetType() == OBJECT_HAIR;
    TagRange tags = tracked.GetTags();
    // Ends at the count or at the first null entry, whichever comes first.
    for (int64_t i = 0; i < tags.count && tags.tags[i]; ++i) {
        HostTag* tag = tags.tags[i];
        std::set<HostMaterial*, HostMaterialOrder> gathered;
        if (tag->IsInstanceOf(Ttexture)) {
            if (HostMaterial* m = override.Resolve(GetAssignedMaterial(tag, document), document))
                gathered.insert(m);
            if (animatedLinks)
                CollectAnimatedLinkMaterials(gathered, tag, TEXTURE_TAG_MATERIAL_LINK, override, document);
        } else if (hairObject && tag->IsInstanceOf(TAG_HAIR_MATERIAL)) {
            const BaseContainer* data = tag->GetDataInstance();
            HostMaterial* hair = data ? AsMaterial(data->GetLink(HAIR_MATERIAL_LINK, document)) : nullptr;
            if (hair && !hair->IsInstanceOf(MATERIAL_TYPE_HAIR))
                hair = nullptr;
            if (HostMaterial* m = override.Resolve(hair, document))
                gathered.insert(m);
            if (animatedLinks)
                CollectAnimatedLinkMaterials(gathered, tag, HAIR_MATERIAL_LINK, override, document);
        }
        if (gathered.empty())
            continue;
        for (HostMaterial* m : gathered) {
            // A Custom AOV material is refused as an ordinary assignment and skipped; the loop
            // after the tags registers it for this object anyway.
            if (customAovMaterials.count(m)) {
                LW_Log(LW_LOG_ERROR, "AOV Material '%s' should not be assigned to a scene object.",
                       HostToStdString(m->GetName()).c_str());
                continue;
            }
            MaterialInfo* info = scene.GetMaterialInfo(m);
            if (!info)
                return;
            MaterialInfoAddUser(*info, kind, uniqueName, header);
        }
        // Reached even when the tag's materials were all refused above, so such a tag still ends a
        // first-tag scan.
        if (!allTags)
            break;
    }
    // Custom-AOV materials shade every object, so each one serves them all.
    for (HostMaterial* m : customAovMaterials) {
        MaterialInfo* info = scene.GetMaterialInfo(m);
        if (!info)
            return;
        MaterialInfoAddUser(*info, kind, uniqueName, header);
    }
}

// Whether item kind belongs to a frame extension whose material mode is not 0.
static bool ExtensionTakesMaterials(const FrameInfo& frame, size_t kind)
{
    // The first extension of that kind decides. A null extension or a null list counts as taking
    // no materials.
    for (size_t i = 0; frame.sceneExtensions && i < frame.sceneExtensions->size(); ++i)
        if (SceneItemTypeOfExtension(frame, i) == kind)
            return (*frame.sceneExtensions)[i] && (*frame.sceneExtensions)[i]->MaterialMode() != 0;
    return false;
}

// Records the material's change count, gathers its users, translates it and then flags geometry
// that must be rebuilt. objects and names are scratch containers of the caller; they are cleared
// here, so nothing carries over between materials.
void UpdateMaterial(Scene& scene, HostMaterial* material, MaterialInfo& info, TrackedObjectSet& objects,
                    std::set<std::string>& names, const HostMaterial* globalEnvironmentMaterial, FrameInfo& frame)
{
    if (!info.sceneMaterial) {
        // When no translator can be made, the record stays without one, and the Custom AOV binding
        // at the end of UpdateMaterials then passes a null shader.
        info.sceneMaterial = CreateSceneMaterial(material);
        if (!info.sceneMaterial)
            return;
    }
    const std::string itemName = frame.MakeItemName(material, 0);
    const std::string displayName = HostToStdString(material->GetName());

    // Read before the translation, so a change made while it runs leaves a count that differs from
    // the recorded one.
    const uint64_t count = GetMaterialDirtyCount(material);
    SetMaterialChangeCount(info, count);
    {
        // The lock covers the counter table alone and is released before the long translation.
        // emplace keeps the first entry if two materials share an item name.
        CoreLockGuard guard(scene.materialCountersLock);
        scene.materialCounters.emplace(itemName, count);
    }
    LW_Log(LW_LOG_DEBUGVERBOSE, "Updating Material: %s", displayName.c_str());

    objects.clear();
    names.clear();
    // Kept apart from names because the two kinds are flagged differently below: the first
    // geometry of a mesh, but every geometry of a point cloud.
    std::set<std::string> pointCloudNames;
    {
        ProfileScope users(frame.profileNodes, PROFILE_MATERIAL_USERS);
        // Environment and sky items (kinds 6, 7) read their materials themselves; extension
        // kinds take theirs when their material mode is not 0.
        for (size_t kind = 0; kind < info.namesByKind.size(); ++kind) {
            if (kind > ITEM_ENVIRONMENT && !ExtensionTakesMaterials(frame, kind))
                continue;
            const TrackedObjectMap* tracked = TrackedOfKind(frame, kind);
            if (!tracked)
                continue;
            for (const std::string& name : info.namesByKind[kind]) {
                // With frozen geometry, names from the last update are kept, so a name may no
                // longer have an object; it is then skipped.
                TrackedObject* object = FindTrackedObjectByName(*tracked, name);
                if (!object)
                    continue;
                ObjectRefSetInsert(objects, object);
                if (kind == ITEM_MESH_INSTANCE)
                    names.insert(name);
                else if (kind == ITEM_POINT_CLOUD)
                    pointCloudNames.insert(name);
            }
        }
    }

    ChangeCollector listener;
    bool changed = false;
    bool ok;
    {
        ProfileScope translate(frame.profileNodes, PROFILE_MATERIAL_TRANSLATE);
        ok = info.sceneMaterial->Update(material, objects, itemName, int32_t(MaxProxyMaterialIndex(info)),
                                        IsCustomAovMaterial(info), listener, &changed, frame);
    }
    // A material that fails leaves here, before the environment shader is fetched or any geometry
    // is flagged.
    if (!ok) {
        LW_Log(LW_LOG_ERROR, "Material '%s' is not valid.", displayName.c_str());
        return;
    }
    if (material == globalEnvironmentMaterial)
        scene.globalEnvironmentMaterialShader = info.sceneMaterial->GetEnvironmentShader(material, frame);

    const bool attributesChanged = LW_ShaderNode_VertexAttributeMeshAssociationsChanged(listener.bits) || changed;
    // Frozen geometry is left unflagged unless an update is forced, even though the material
    // itself has already been translated.
    if (!attributesChanged || (!scene.forcedUpdate && frame.iprOptions.freezeGeometry))
        return;
    ProfileScope geometry(frame.profileNodes, PROFILE_MATERIAL_GEOMETRY);
    if (scene.items.size() > ITEM_MESH_INSTANCE) {
        const SceneItemTable& meshes = scene.items[ITEM_MESH_INSTANCE];
        for (const std::string& name : names) {
            auto it = meshes.find(name);
            SceneGeometry* g = it != meshes.end() && it->second && it->second->GetGeometryCount() > 0
                                   ? it->second->GetGeometry(0)
                                   : nullptr;
            // A mesh with two or more deformation steps is not flagged.
            if (g && g->deformationSteps < 2)
                g->flags |= GEOMETRY_REBUILD;
        }
    }
    if (scene.items.size() > ITEM_POINT_CLOUD) {
        const SceneItemTable& clouds = scene.items[ITEM_POINT_CLOUD];
        for (const std::string& name : pointCloudNames) {
            auto it = clouds.find(name);
            if (it == clouds.end() || !it->second)
                continue;
            for (size_t i = 0; i < it->second->GetGeometryCount(); ++i)
                if (SceneGeometry* g = it->second->GetGeometry(i))
                    g->flags |= GEOMETRY_REBUILD;
        }
    }
}

// Order matters: the Custom AOV set must be complete before objects are scanned, unused records go
// only after every source of use has been scanned, and binding needs the translated materials.
// Without a document no link resolves, so the first loop drops every record.
bool UpdateMaterials(Scene& scene, FrameInfo& frame, const CustomAovTargetList* sinks)
{
    ProfileScope step(frame.profileNodes, PROFILE_MATERIALS);
    HostDocument* document = frame.document;

    // Keep the records whose material is still there; forget what the last update recorded,
    // unless geometry is frozen and the last update's users must stay.
    for (auto it = scene.materialInfos.begin(); it != scene.materialInfos.end();) {
        MaterialInfo* info = it->second;
        HostMaterial* resolved =
            info && document && !info->link.IsEmpty() ? AsMaterial(document->ResolveLink(info->link)) : nullptr;
        // The link must still lead to the very pointer the record was made for; if it finds
        // another material or none, the record is destroyed.
        if (info && resolved && resolved == info->material) {
            if (!frame.iprOptions.freezeGeometry)
                ResetMaterialUse(*info);
            ++it;
        } else {
            DestroyMaterialInfo(it->second);
            it = scene.materialInfos.erase(it);
        }
    }

    const LWVector4 objectColour = frame.colorConverter.ToRenderRGBA(frame.defaultObjectColor, 1.0);
    // The colour is sent after the default materials were created or when it differs from the last
    // one, which spares the nodes needless updates.
    if (!scene.defaultColourSent || !(objectColour == scene.defaultColour)) {
        SetDefaultColour(scene.defaultShaderB, false, objectColour);
        SetDefaultColour(scene.defaultShaderD, true, objectColour);
        scene.defaultColour = objectColour;
        scene.defaultColourSent = true;
    }

    SetRenderStatus(frame.reporter, "Scanning Materials");
    // With more than one transform step, the scan also gathers the materials keyed on the tags'
    // links.
    const bool animated = frame.motion.transformSteps > 1;
    HostMaterial* environmentMaterial = nullptr;
    {
        ProfileScope scan(frame.profileNodes, PROFILE_MATERIAL_SCAN);

        // Filled completely before any object is scanned, because ScanObjectMaterials both refuses
        // these materials on tags and registers every object with them.
        std::set<HostMaterial*, HostMaterialOrder> customAov;
        for (size_t i = 0; sinks && i < sinks->size(); ++i) {
            HostMaterial* m = CustomAovMaterial((*sinks)[i], frame);
            if (!m)
                continue;
            customAov.insert(m);
            if (MaterialInfo* info = scene.GetMaterialInfo(m)) {
                SetMaterialUsed(*info, true);
                SetCustomAovMaterial(*info, true);
            }
        }

        // Passes no proxy header, so it must not be used for ITEM_PROXY_INSTANCE, which
        // ScanObjectMaterials rejects without one.
        auto scanKind = [&](size_t kind, bool allTags, auto&& accept) {
            const TrackedObjectMap* tracked = TrackedOfKind(frame, kind);
            if (!tracked)
                return;
            for (const auto& [name, object] : *tracked)
                if (IsTranslatable(object) && accept(*object))
                    ScanObjectMaterials(scene, *object, name, document, kind, allTags, nullptr, animated,
                                        frame.materialOverride, customAov);
        };
        // Meshes take every tag, while point clouds, lights and environments stop at the first tag
        // that yields a material. Derived mesh objects are left out.
        scanKind(ITEM_MESH_INSTANCE, true, [](const TrackedObject& t) { return !(t.flags & TRACKED_DERIVED); });
        scanKind(ITEM_POINT_CLOUD, false,
                 [](const TrackedObject& t) { return IsParticleObject(t.Leaf()) && UsesPointMode(t); });
        scanKind(ITEM_LIGHT, false, [](const TrackedObject&) { return true; });
        scanKind(ITEM_ENVIRONMENT, false, [](const TrackedObject&) { return true; });
        // Extension kinds take the materials their material mode names (2: every tag on the path).
        for (size_t i = 0; frame.sceneExtensions && i < frame.sceneExtensions->size(); ++i) {
            const SceneExtension* extension = (*frame.sceneExtensions)[i];
            const Int32 mode = extension ? extension->MaterialMode() : 0;
            if (mode != 0)
                scanKind(SceneItemTypeOfExtension(frame, i), mode == 2, [](const TrackedObject&) { return true; });
        }

        // Proxy objects stand in for their files' materials: mode 1 with the object's own
        // material, mode 2 with the document's materials named after the file's.
        if (const TrackedObjectMap* proxies = TrackedOfKind(frame, ITEM_PROXY_INSTANCE)) {
            for (const auto& [name, object] : *proxies) {
                if (!IsTranslatable(object) || (object->flags & TRACKED_DERIVED))
                    continue;
                const BaseContainer* data = object->Leaf()->GetDataInstance();
                const Int32 mode = data->GetInt32(PROXY_MATERIAL_MODE, 0);
                if (mode == 0)
                    continue;
                ProxyPathSet paths;
                // One object can name several files, and each file with a readable header adds its
                // own materials and indices.
                SceneProxyGeometry::CollectProxyFilePaths(paths, *object, frame);
                for (const std::string& path : paths) {
                    const ProxyHeaderInfo* header = scene.GetProxyHeader(path);
                    if (!header)
                        continue;
                    if (mode == 1) {
                        ScanObjectMaterials(scene, *object, name, document, ITEM_PROXY_INSTANCE, false, header,
                                            animated, frame.materialOverride, customAov);
                        continue;
                    }
                    if (mode != 2)
                        continue;
                    std::string prefix = data->GetString(PROXY_MATERIAL_MAPPING).ToUtf8();
                    // Trims spaces at both ends: "  set_ " becomes "set_". A string of spaces
                    // alone is emptied here, since min turns npos into the full size; on the next
                    // line npos + 1 wraps to 0, and erasing from 0 in an empty string is valid.
                    prefix.erase(0, std::min(prefix.size(), prefix.find_first_not_of(' ')));
                    prefix.erase(prefix.find_last_not_of(' ') + 1);
                    for (const auto& [base, highest] : header->highestIndex)
                        for (HostMaterial* m = document ? document->GetFirstMaterial() : nullptr; m; m = m->GetNext()) {
                            // With the prefix "set_" and the base name "wood", a document material
                            // named "set_wood" matches. The loop goes on after a match, so several
                            // materials of that name are all registered.
                            if (frame.MakeUnprefixedItemName(m, 0) != prefix + base)
                                continue;
                            MaterialInfo* info = scene.GetMaterialInfo(m);
                            if (!info)
                                continue;
                            // The header is withheld on purpose: it would raise the index to the
                            // highest of all base names, whereas this material needs just the one
                            // of its own base, set on the next line.
                            MaterialInfoAddUser(*info, ITEM_PROXY_INSTANCE, name, nullptr);
                            SetMaxProxyMaterialIndex(*info, std::max(MaxProxyMaterialIndex(*info), uint32_t(highest)));
                        }
                }
            }
        }

        HostMaterial* env = frame.environmentMaterial;
        // Unlike a Custom AOV, the environment also accepts a standard material.
        if (env && (IsGraphOrNodeMaterial(env) || env->GetType() == Mmaterial)) {
            if (MaterialInfo* info = scene.GetMaterialInfo(env)) {
                SetMaterialUsed(*info, true);
                environmentMaterial = env;
            }
        }

        // A portal's environment material renders through the portal only, so no tag marks it.
        if (scene.items.size() > ITEM_LIGHT)
            for (const auto& entry : scene.items[ITEM_LIGHT])
                if (const auto* light = dynamic_cast<const SceneLight*>(entry.second))
                    for (HostMaterial* material : light->portalMaterials)
                        if (MaterialInfo* info = scene.GetMaterialInfo(material))
                            SetMaterialUsed(*info, true);
    }

    // Removes records no scan has marked. With frozen geometry the marks of the last update were
    // not reset, so its materials survive this sweep too.
    for (auto it = scene.materialInfos.begin(); it != scene.materialInfos.end();) {
        if (it->second && IsMaterialUsed(*it->second)) {
            ++it;
        } else {
            DestroyMaterialInfo(it->second);
            it = scene.materialInfos.erase(it);
        }
    }

    if (frame.frameKind == FRAME_IPR)
        SetRenderStatus(frame.reporter, "Updating Materials");
    {
        CoreLockGuard guard(scene.materialCountersLock);
        // UpdateMaterial fills the table again material by material, so counters of removed
        // materials do not linger.
        scene.materialCounters.clear();
    }
    TrackedObjectSet objects;
    std::set<std::string> names;
    for (auto& [material, info] : scene.materialInfos)
        if (info && IsMaterialUsed(*info))
            UpdateMaterial(scene, material, *info, objects, names, environmentMaterial, frame);

    // Bind with the same resolved material that was registered above, so that an overridden
    // Custom-AOV material binds the shader of the material actually translated.
    scene.customAovBindings.clear();
    OrderedMaterialSet bound;
    for (size_t i = 0; sinks && i < sinks->size(); ++i) {
        CustomAovTarget* sink = (*sinks)[i];
        const AOVRecord* record = sink ? sink->GetAOVRecord() : nullptr;
        if (!record || record->type != AOV_TYPE_CUSTOM_ID || !record->IsActive(true))
            continue;
        // These stay null and 0 when no translated material is found, and are still passed on, so
        // that the target drops a shader set by an earlier update.
        LWShaderNode* shader = nullptr;
        int32_t materialId = 0;
        if (HostMaterial* m = CustomAovMaterial(sink, frame)) {
            auto it = scene.materialInfos.find(m);
            // No translator: the material renders nothing of its own in the AOV.
            SceneMaterial* translated = it != scene.materialInfos.end() && it->second ? it->second->sceneMaterial
                                                                                        : nullptr;
            // Instance 0 supplies the shader; further instances are not bound to the AOV.
            SceneMaterialInstance* first =
                translated && translated->GetInstanceCount() > 0 ? translated->GetInstance(0) : nullptr;
            if (first && first->coreMaterial) {
                bound.Insert(first->coreMaterial);
                shader = first->coreMaterial->GetSurfaceShader();
                materialId = translated->materialId;
            }
        }
        sink->SetCustomMaterial(shader, materialId);
        // The index is the position in sinks. Targets skipped above leave gaps, so it is not the
        // position in customAovBindings.
        scene.customAovBindings.push_back(CustomAovBinding{shader, materialId, int32_t(i)});
    }
    // Every object is shaded by these materials, so a change in the set marks all geometry; an
    // unchanged set costs nothing.
    if (bound != scene.customAovMaterials) {
        MarkAllGeometry(scene, GEOMETRY_REBUILD | GEOMETRY_RESEND);
        scene.customAovMaterials = std::move(bound);
    }
    return true;
}
