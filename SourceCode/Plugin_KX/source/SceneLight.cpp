/*
 * Turns light objects, host lights and skies rendered as domes into core lights, and supplies the
 * frame's default light. Attach resets the bookkeeping, Update translates the object when its key,
 * tint or animated texture time has changed, UpdateSamples then sends placement and linking, and
 * Prepare fills the motion samples still missing. The steps share one core light and, unless a
 * material supplies the shader, one shader owned by the item. A failed translation is not recorded
 * as done, so the next Update tries again. The default light skips this path: it is created once
 * and then driven through SetTransform.
 */
#include "SceneLight.h"
#include "SceneLightParams.h"

#include "ColorSettings.h"
#include "SceneAssert.h"
#include "SceneCommon.h"
#include "Scene.h"
#include "SceneItemKinds.h"
#include "SceneMaterials.h"
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "SceneMaterial.h"
#include "ShaderNodeUtils.h"
#include "Tags/ObjectTagReaders.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <cmath>
#include <set>
#include <string>

namespace {

using namespace lightparams;

// A parameter that a node fed: a value set later must not stay hidden behind the old link.
void Unlink(LWShaderNode* node, const char* name)
{
    // A parameter the shader does not have gives a negative index and is left alone, so callers
    // need not know which shader class they hold.
    if (const int index = ShaderParameterIndex(node, name); index >= 0) {
        LWShaderNode* source = nullptr;
        LWString output;
        if (node->GetParameterNode(index, source, output))
            node->SetParameterNode(index, nullptr, nullptr);
    }
}

// Clears both pointers after the release, so a second call, or the destructor's ReleaseCore
// afterwards, finds nothing left to free.
void ReleaseDefaultObjects(SceneLight& light)
{
    if (light.ownShader)
        LW_ShaderNode_Release(light.ownShader);
    if (light.coreLight)
        LW_Light_Delete(light.coreLight);
    light.ownShader = nullptr;
    light.coreLight = nullptr;
}

// The frame's default light: not tracked, so it has nothing to update per object; the Scene
// places it through SetTransform.
class DefaultLight final : public SceneLight {
public:
    bool Update(TrackedObject*, SceneUpdateContext&, bool) override { return true; }
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override {}
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    void SetTransform(const Matrix& transform, const ColorConverter& colours) override
    {
        // It follows the camera: unless that or the colour space changed, the core has it already.
        const LWMatrix4x4 placement = HostMatrixToLW(transform);
        // White in render space stands in for the whole converter: it is the one colour
        // UpdateDefault sends, so if it comes out equal, a changed converter makes no difference
        // to this light.
        const LWVector4 colour = colours.ToRenderRGBAFromComponents(1.0, 1.0, 1.0, 1.0);
        // m_sent is tested first, so the stored placement and colour are not compared before a
        // successful send has made them meaningful.
        if (m_sent && SameMatrix(placement, m_placement) && colour == m_colour)
            return;
        // Keeps the result rather than plain true: if the core objects were missing, the next call
        // sends again even for the same placement.
        m_sent = UpdateDefault(transform, colours);
        m_placement = placement;
        m_colour = colour;
    }

private:
    // True once the core holds m_placement and m_colour; false again after a failed send.
    bool m_sent = false;
    LWMatrix4x4 m_placement;
    LWVector4 m_colour{};
};

// Gives either a light with both core objects or null, so the scene does not have to handle a
// half-made one.
SceneItem* CreateDefaultLightItem(FrameInfo& frame)
{
    DefaultLight* light = kx::New<DefaultLight>();
    if (!light)
        return nullptr;
    if (!light->CreateDefault(frame)) {
        SceneItem* item = light;
        DestroySceneItem(item);
        return nullptr;
    }
    return light;
}

} // namespace

// The members are assigned after both core objects exist. On failure they therefore stay null,
// which UpdateDefault checks before it touches them.
bool SceneLight::CreateDefault(FrameInfo& frame)
{
    // A second call must not leak what the first one made.
    ReleaseDefaultObjects(*this);
    // The frame's prefix becomes part of the core names: with prefix "A_" the light is "A___LWKX
    // Default Light" and its shader has the same name plus ".Shader".
    const std::string lightName = frame.GetNamePrefix() + "__LWKX Default Light";
    name = lightName;
    LWShaderNode* shader = LW_ShaderNode_Get((lightName + ".Shader").c_str(), "Light");
    if (!shader) {
        LW_Log(LW_LOG_ERROR, "%s", "Could not create light shader");
        return false;
    }
    LWLight* light = LW_Light_New(lightName.c_str(), (lightName + ".LightMaterial").c_str());
    if (!light) {
        LW_Log(LW_LOG_ERROR, "%s", "Could not create light");
        // The shader is not in ownShader yet, so neither the destructor nor a later CreateDefault
        // would release it.
        LW_ShaderNode_Release(shader);
        return false;
    }
    light->SetShader(shader);
    ownShader = shader;
    coreLight = light;
    return true;
}

// Sends the complete state of the default light: infinite, white, intensity 1, without shadow or
// motion blur. Returns false when CreateDefault has not succeeded before, which makes SetTransform
// try again.
bool SceneLight::UpdateDefault(const Matrix& matrix, const ColorConverter& converter)
{
    SCENE_ASSERT(coreLight && ownShader);
    if (!coreLight || !ownShader)
        return false;
    coreLight->SetMotionBlur(false);
    coreLight->SetType("LW_LT_INFINITE");
    // Parameter changes on a shader are grouped between BeginUpdate and EndUpdate, here and in the
    // translations further down.
    ownShader->BeginUpdate();
    SetInt(ownShader, "decayType", 1);
    SetFloat(ownShader, "intensity", 1.0f);
    SetColor(ownShader, "color", converter.ToRenderRGBAFromComponents(1.0, 1.0, 1.0, 1.0));
    SetBool(ownShader, "shadow", false);
    ownShader->EndUpdate();
    coreLight->SetValueX(true);
    coreLight->SetValueY(true);
    coreLight->SetTransform(HostMatrixToLW(matrix), -1);
    return true;
}

// Hands over the factory function, so the scene can make the default light without seeing its
// class. It has to run before the scene asks for one.
void InstallDefaultLight()
{
    SetDefaultLightFactory(&CreateDefaultLightItem);
}

// --- light items ---

namespace {

constexpr Int32 ID_HOST_LIGHT = 5102;
constexpr Int32 ID_HOST_SKY = 5105;
// The changes of a host object that count for its key; Update compares such a key to decide
// whether the light must be translated again.
constexpr UInt32 kKeyDirtyFlags = 116;
// State given to the light and mesh keys when what they describe is no longer current.
constexpr UInt32 kKeyResetFlags = 118;
// Tolerance for comparing tint components and for treating the squared scene scale as zero.
constexpr double kEpsilon = 2.220446049250313e-16;
// Cone angles are stored in radians but sent in degrees: 0.5 becomes about 28.65.
constexpr double kDegreesPerRadian = 57.29578;
// Render setting that decides whether a sky object counts as a light at all; SourceOf reads it as
// off when it is absent.
constexpr Int32 RENDER_SKY_AS_DOME = 20924;
// Linking of a host light: mode switch and object list.
constexpr Int32 HOST_LIGHT_LINK_MODE = 100001;
constexpr Int32 HOST_LIGHT_LINK_LIST = 100000;
// The same pair of parameters for the plug-in's own light object, under its own ids.
constexpr Int32 LIGHT_LINK_MODE = 10021;
constexpr Int32 LIGHT_LINK_LIST = 10022;
// The polygon object an area light of mesh shape emits from.
constexpr Int32 HOST_LIGHT_MESH_LINK = 100014;
// Mesh link of the plug-in's own light object; Update picks between this id and the host light's
// by source.
constexpr Int32 LIGHT_MESH_LINK = 11011;
// Type that a linked element must derive from before it is used as a light mesh.
constexpr Int32 ID_BASE_OBJECT = 5155;
// The element a portal takes its environment from: a graph or node material, or a sky.
constexpr Int32 PORTAL_ENVIRONMENT_LINK = 14006;

// Which translation applies to a tracked object. None is a valid answer: Update then translates
// nothing and still reports success.
enum class LightSource { None, LightObject, HostLight, Sky };

// Asked again in UpdateSamples instead of being stored, so both steps judge from the object and
// render settings of the current frame.
LightSource SourceOf(const TrackedObject& tracked, const FrameInfo& frame)
{
    const HostObject* object = tracked.Leaf();
    SCENE_ASSERT(object);
    if (!object)
        return LightSource::None;
    if (object->IsInstanceOf(ID_LIGHT_OBJECT))
        return LightSource::LightObject;
    if (object->IsInstanceOf(ID_HOST_LIGHT))
        return LightSource::HostLight;
    if (object->IsInstanceOf(ID_HOST_SKY) && frame.renderSettings.GetBool(RENDER_SKY_AS_DOME, false))
        return LightSource::Sky;
    return LightSource::None;
}

// What a link parameter names in the document; null for an empty link or none. Anything but a
// link there is a fault of the object's description.
HostElement* LinkedElement(const HostObject* object, Int32 id, const HostDocument* document)
{
    // Besides an empty link, a missing object, parameter or document also gives null, so callers
    // can pass the result on and test it once.
    HostVariant value;
    if (!object || !object->GetParameter(DescriptionId(id), value, 0))
        return nullptr;
    SCENE_ASSERT(value.GetType() == HostVariant::Type::Link);
    if (value.GetType() != HostVariant::Type::Link || value.GetLink().IsEmpty() || !document)
        return nullptr;
    return document->ResolveLink(value.GetLink());
}

// A graph material, or a standard material holding a node graph of the plug-in.
HostMaterial* AsPortalMaterial(HostElement* element)
{
    // Accepts null, so the result of LinkedElement can be passed in directly.
    HostMaterial* material = element ? element->ToMaterial() : nullptr;
    if (!material)
        return nullptr;
    if (material->GetType() == ID_GRAPH_MATERIAL)
        return material;
    return material->GetType() == Mmaterial && IsLorvaneNodeMaterial(material) ? material : nullptr;
}

// The shader node of a translated material's output slot; null when the material is not
// translated, has no instance or no node there.
LWShaderNode* MaterialOutputNode(SceneUpdateContext& ctx, HostMaterial* material, int32_t slot)
{
    if (!ctx.materialInfos)
        return nullptr;
    // Uses find rather than the index operator, so asking for a material that was not translated
    // does not add an empty entry to the table.
    auto it = ctx.materialInfos->find(material);
    SceneMaterial* translated = it != ctx.materialInfos->end() && it->second ? it->second->sceneMaterial : nullptr;
    if (!translated || translated->GetInstanceCount() == 0)
        return nullptr;
    MaterialOutput output;
    // The slot is first mapped to a node index, which is then looked up in the first instance. A
    // negative index means no node for the slot, and one past the end is refused too: index 3 in
    // an instance of 3 nodes gives null.
    translated->GetOutput(slot, output);
    SceneMaterialInstance* instance = translated->GetInstance(0);
    if (output.nodeIndex < 0 || !instance || size_t(output.nodeIndex) >= instance->nodes.size())
        return nullptr;
    return instance->nodes[size_t(output.nodeIndex)].node;
}

// The shader of the environment item made from the sky object, through the frame's sky records.
LWShaderNode* SkyEnvironmentShader(SceneUpdateContext& ctx, const HostObject* sky)
{
    const FrameInfo& frame = *ctx.frame;
    // Both tables are indexed with ITEM_SKY below, so each must be longer than that index; equal
    // length is still one too short.
    if (frame.objectSets.size() <= ITEM_SKY || !ctx.items || ctx.items->size() <= ITEM_SKY)
        return nullptr;
    // The search goes from object to name to item: the record whose leaf is this sky gives the
    // name, and the same name is the key in the item table.
    for (const auto& [name, record] : frame.objectSets[ITEM_SKY]) {
        if (!record || record->Leaf() != sky)
            continue;
        const SceneItemTable& table = (*ctx.items)[ITEM_SKY];
        auto it = table.find(name);
        const auto* environment = it != table.end() ? dynamic_cast<const SceneEnvironment*>(it->second) : nullptr;
        // The first matching record decides, even when its item is absent or is not an
        // environment; the portal then falls back to black.
        return environment ? environment->shader : nullptr;
    }
    return nullptr;
}

// Floors of the cross products, so equal times in other fractions count as unchanged.
bool TimeChanged(const HostTime& now, const Int64 (&last)[2])
{
    if (now.num == last[0] && now.den == last[1])
        return false;
    // Cross multiplication compares the fractions without dividing. 1/25 against 2/50 gives 50 and
    // 50, so unchanged; 2/25 against 2/50 gives 100 and 50, so changed.
    return std::floor(double(now.num) * double(last[1])) != std::floor(double(last[0]) * double(now.den));
}


const ObjectListData* ObjectListOf(const HostObject* object, Int32 id)
{
    // Null when the object, its container or the entry is missing. The cast relies on the data
    // type passed to GetCustomData.
    const BaseContainer* data = object ? object->GetDataInstance() : nullptr;
    return data ? static_cast<const ObjectListData*>(data->GetCustomData(id, CUSTOMDATATYPE_OBJECTLIST)) : nullptr;
}

// Works on the caller's set pointer by reference: a set made here is kept in the light item,
// reused in later frames and deleted in ReleaseCore.
void HandLinkSet(LWLight* light, int which, LWTraceSet*& set, const LWArray<LWString>& names, bool inclusive)
{
    // Without names the light is detached from the set, or the linking of an earlier frame would
    // stay in force. The set itself is kept for reuse.
    if (names.empty()) {
        light->SetTraceSet(which, nullptr);
        return;
    }
    if (!set)
        set = LW_TraceSet_New();
    if (!set)
        return;
    set->SetObjectNames(names);
    set->SetInclusive(inclusive);
    light->SetTraceSet(which, set);
}

} // namespace

// Starts with reset keys and no samples, so an item is in a defined state even before Attach.
SceneLight::SceneLight()
{
    transformSamples.Clear();
    lightKey.Reset(kKeyResetFlags);
    meshKey.Reset(kKeyResetFlags);
}

SceneLight::~SceneLight()
{
    ReleaseCore();
}

// Binds the item to a tracked object and forgets what was known of the previous one. The core
// light and shader are kept: EnsureCoreObjects decides by name and class whether they can serve
// again.
bool SceneLight::Attach(const TrackedObject& tracked)
{
    name = tracked.pathKey;
    meshLight = false;
    // A reset key makes the next Update translate the light, even when the object itself reports
    // no change.
    lightKey.Reset(kKeyResetFlags);
    ClearLightMesh();
    transformSamples.Clear();
    lastTime[0] = 0;
    // The denominator has to be non-zero: with 0 both cross products in TimeChanged would be 0,
    // and no later time would count as changed.
    lastTime[1] = 1;
    materialShader = nullptr;
    materialAssigned = false;
    animatedTexture = false;
    enabled = true;
    // White is also the tint Update uses when display colour tinting does not apply, so an
    // untinted light starts out equal.
    lastTint[0] = lastTint[1] = lastTint[2] = 1.0;
    return true;
}

// Drops the mesh bookkeeping and the core's triangles together. If the key survived, the next mesh
// update could take the emptied core light for one that is up to date.
void SceneLight::ClearLightMesh()
{
    meshKey.Reset(kKeyResetFlags);
    lightMeshName.clear();
    previousLightMeshName.clear();
    lightMeshPathName.clear();
    if (coreLight) {
        coreLight->ClearMeshTriangles();
        coreLight->ClearMeshCoordinates();
    }
}

// Gives back what this item owns and returns the bookkeeping to its unbuilt state. The pointers
// are cleared as well, so a later call does not release anything twice.
void SceneLight::ReleaseCore()
{
    if (ownShader)
        LW_ShaderNode_Release(ownShader);
    ownShader = nullptr;
    if (coreLight)
        LW_Light_Delete(coreLight);
    coreLight = nullptr;
    // The list may hold empty entries, hence the test for each one.
    for (LWShaderNode* sampler : textureSamplers)
        if (sampler)
            LW_ShaderNode_Release(sampler);
    textureSamplers.clear();
    LW_TraceSet_Delete(firstLinkSet);
    LW_TraceSet_Delete(secondLinkSet);
    firstLinkSet = secondLinkSet = nullptr;
    meshLight = false;
    lightKey.Reset(kKeyResetFlags);
    portalMaterials.clear();
    meshKey.Reset(kKeyResetFlags);
    lightMeshName.clear();
    previousLightMeshName.clear();
    lightMeshPathName.clear();
    // Dropped without a release: this node belongs to the instance of a translated material, not
    // to the light.
    materialShader = nullptr;
    materialAssigned = false;
}

// Makes sure a core light of this name exists and has the right shader: an own one of shaderClass,
// or none when a material will supply it. Existing objects are reused when name and class still
// match. On false there is no usable core light, and the caller must not go on.
bool SceneLight::EnsureCoreObjects(bool withShader, const std::string& itemName, const char* shaderClass)
{
    // The class is part of the name, so a change of light type asks the core for a different node:
    // "Lamp" gives "Lamp.Shader.Light" as an area light and "Lamp.Shader.Light_IES" as an IES
    // light.
    const std::string shaderName = itemName + ".Shader." + shaderClass;
    if (ownShader) {
        const char* cls = ownShader->GetClassName();
        const char* node = ownShader->GetName();
        // The shader is also given up when it is no longer wanted, or when the core cannot tell
        // its class or name; an unknown node is replaced rather than trusted to match.
        const bool keep = withShader && cls && node && shaderClass == std::string(cls) && shaderName == node;
        if (!keep) {
            // The light goes before its shader, so it is not left pointing at a released node.
            if (coreLight)
                LW_Light_Delete(coreLight);
            coreLight = nullptr;
            LW_ShaderNode_Release(ownShader);
            ownShader = nullptr;
        }
    }
    // Catches a renamed item that had no own shader; with one, the name test above has already
    // removed the light.
    if (coreLight && itemName != coreLight->GetName()) {
        LW_Light_Delete(coreLight);
        coreLight = nullptr;
    }
    auto makeLight = [&]() {
        // A new core light has no triangles. The mesh key is reset here so that Update builds the
        // mesh again instead of finding it unchanged.
        ClearLightMesh();
        coreLight = LW_Light_New(itemName.c_str(), (itemName + ".Material").c_str());
        if (coreLight)
            coreLight->SetMotionBlur(false);
        return coreLight != nullptr;
    };
    if (withShader) {
        if (!ownShader)
            ownShader = LW_ShaderNode_Get(shaderName.c_str(), shaderClass);
        // A light without its shader is of no use here, so the existing one is removed too and the
        // next attempt starts from nothing.
        if (!ownShader) {
            if (coreLight)
                LW_Light_Delete(coreLight);
            coreLight = nullptr;
            return false;
        }
        if (!coreLight && !makeLight())
            return false;
        // Set on reused lights as well: while a material supplied the shader, the light pointed at
        // that node instead.
        coreLight->SetShader(ownShader);
        return true;
    }
    if (!coreLight && !makeLight())
        return false;
    coreLight->SetMotionBlur(false);
    // Left without a shader for the moment; Update sets the material's node at its end.
    coreLight->SetShader(nullptr);
    return true;
}

// Brings the core light in line with its object. The steps are ordered: the material shader is
// found first because it decides whether an own shader is needed, then comes the translation, then
// the mesh, which needs the core light, and last motion blur and the material shader. Returns
// false when the translation failed.
bool SceneLight::Update(TrackedObject* tracked, SceneUpdateContext& ctx, bool force)
{
    SCENE_ASSERT(tracked && ctx.frame);
    if (!tracked || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    HostObject* object = tracked->Leaf();
    const LightSource source = SourceOf(*tracked, frame);

    // The material of a light object's texture tag may supply its light shader.
    LWShaderNode* foundShader = nullptr;
    if (source == LightSource::LightObject) {
        materialAssigned = false;
        HostMaterial* material = nullptr;
        GetTextureTagOutputShaderNode(object, frame.document, nullptr, &material);
        material = material ? frame.materialOverride.Resolve(material, frame.document) : nullptr;
        if (material) {
            // Remembered apart from the shader: a material without a light output still counts as
            // assigned when the display colour tint is decided below.
            materialAssigned = true;
            LWShaderNode* node = MaterialOutputNode(ctx, material, MATERIAL_OUTPUT_LIGHT);
            if (IsLightShaderNode(node))
                foundShader = node;
        }
    }
    // Assigned for other sources too, as null, so that a node found in an earlier update is not
    // used again.
    materialShader = foundShader;

    // White leaves the light's own colour as it is. The display colour replaces it when the light
    // type allows it and the object's switch is on.
    Vector tint(1.0, 1.0, 1.0);
    if (source == LightSource::LightObject &&
        IsLightShapeScalable(GetParamInt(object, LIGHT_TYPE), materialAssigned) &&
        GetParamBool(object, LIGHT_TINT_WITH_DISPLAY_COLOR))
        tint = Vector(tracked->colour[0], tracked->colour[1], tracked->colour[2]);

    ObjectKey key;
    // The unique name is part of the key, so a renamed object is translated again and its core
    // objects get the new name.
    key.Set(object, tracked->uniqueName, kKeyDirtyFlags);
    const bool timeChanged = TimeChanged(frame.time, lastTime);
    const bool tintSame = std::fabs(tint.x - lastTint[0]) < kEpsilon && std::fabs(tint.y - lastTint[1]) < kEpsilon &&
                          std::fabs(tint.z - lastTint[2]) < kEpsilon;
    // Read before the translation, which clears meshLight and sets it again for a mesh shape;
    // comparing the two afterwards shows that the shape was left.
    const bool wasMeshLight = meshLight;
    bool ok = true;
    // Time counts only for an animated texture on the light's own shader. With a material shader
    // the texture parameters of the light are not sent, so a new frame alone is no reason to
    // translate.
    const bool skip = key == lightKey && (materialShader || !animatedTexture || !timeChanged) && tintSame && !force;
    if (!skip) {
        // Filled again by the translation; without this the material of a portal's former link
        // would stay in the set.
        portalMaterials.clear();
        // The translation multiplies its sizes into these axes. Starting from the old matrix would
        // apply them twice: a factor of 50 would become 2500.
        shapeMatrix = IdentityMatrix();
        orientationMatrix = IdentityMatrix();
        switch (source) {
        case LightSource::LightObject:
            ok = TranslateLightObject(*tracked, tint, ctx);
            break;
        case LightSource::HostLight:
            ok = TranslateHostLight(*tracked, ctx);
            break;
        case LightSource::Sky:
            ok = TranslateSkyDome(*tracked, ctx);
            break;
        case LightSource::None:
            break;
        }
        // After a failure the old key, time and tint stay, so the next Update does not skip the
        // light.
        if (ok) {
            lightKey = key;
            lastTime[0] = frame.time.num;
            lastTime[1] = frame.time.den;
            lastTint[0] = tint.x;
            lastTint[1] = tint.y;
            lastTint[2] = tint.z;
        }
    }

    // The light mesh follows its object even when the light itself was not translated again.
    if (meshLight && coreLight) {
        // Source None and skies have no mesh link; id 0 skips the lookup, and the light then
        // counts as unlinked.
        const Int32 linkId = source == LightSource::HostLight    ? HOST_LIGHT_MESH_LINK
                             : source == LightSource::LightObject ? LIGHT_MESH_LINK
                                                                  : 0;
        // Assumes no geometry until the mesh is built, so a missing link or a failed build leaves
        // the light without area and surface instead of with a stale one.
        const char* geometry = "LW_LIGHTAREAGEOM_NONE";
        bool surface = false;
        HostElement* linked = nullptr;
        if (linkId != 0) {
            HostVariant value;
            if (frame.document && object->GetParameter(DescriptionId(linkId), value, 0) &&
                value.GetType() == HostVariant::Type::Link && !value.GetLink().IsEmpty())
                linked = frame.document->ResolveLink(value.GetLink());
        }
        if (linked && linked->IsInstanceOf(ID_BASE_OBJECT)) {
            if (UpdateLightMesh(ctx, *tracked, linked->ToObject(), force)) {
                geometry = "LW_LIGHTAREAGEOM_MESH";
                surface = true;
            } else {
                LW_Log(LW_LOG_ERROR, "Could not update light mesh");
            }
        } else {
            // The mesh was unlinked or deleted: the core would go on emitting from its old triangles.
            ClearLightMesh();
        }
        coreLight->SetAreaGeometry(geometry);
        coreLight->SetSurface(surface);
    }
    // The shape was changed away from a mesh, so the triangles in the core are no longer wanted.
    if (wasMeshLight && !meshLight)
        ClearLightMesh();

    bool transformBlur = false;
    uint32_t deformationSteps = 0;
    // The frame's motion settings are passed in as defaults for the object's own tag. Transform
    // blur is on by default when the frame has more than one transform step.
    ReadTagMotionBlur(*tracked, transformBlur, deformationSteps, frame.motion.transformSteps > 1,
                      frame.motion.deformationBlur, frame.motion.deformSteps);
    // One slot per transform step with blur, otherwise a single one; UpdateSamples takes the count
    // as its sign of whether to handle the other samples.
    transformSamples.Reset(transformBlur ? int64_t(frame.motion.transformSteps) : 1);
    if (coreLight) {
        if (coreLight->GetMotionBlur() != transformBlur)
            coreLight->SetMotionBlur(transformBlur);
        // Repeated in each update, since the translation detaches the shader and the material may
        // have a different node by now.
        if (materialShader)
            coreLight->SetShader(materialShader);
    }
    return ok;
}

// Called for a motion sample of the frame. Sends the placement for that sample, and on the frame's
// own sample the light linking and enabled state as well.
void SceneLight::UpdateSamples(TrackedObject* tracked, SceneUpdateContext& ctx, uint32_t sample)
{
    if (!tracked || !ctx.frame)
        return;
    FrameInfo& frame = *ctx.frame;
    const bool isFrameSample = int64_t(sample) == int64_t(frame.motion.frameSampleIndex);
    // A light without blur is handled once per frame: with three samples and frame sample 1, the
    // calls for 0 and 2 end here.
    if (transformSamples.SampleCount() <= 1 && !isFrameSample)
        return;
    // The shape and orientation found by the translation enter here, so a resized disc or sphere
    // reaches the core as part of its placement.
    Matrix world = MultiplyMatrix(MultiplyMatrix(tracked->worldMatrix, orientationMatrix), shapeMatrix);
    if (!coreLight)
        return;
    // Without motion blur the core light has one slot, so the frame sample goes to slot 0 whatever
    // its own index.
    const int target = coreLight->GetMotionBlur() ? int(sample) : 0;

    // A mesh light stands where its mesh stands: the mesh's world matrix replaces the light's
    // matrix, orientation and shape. If the mesh is not tracked, the light's own placement is kept
    // and an error is logged.
    if (meshLight && !lightMeshName.empty()) {
        TrackedObject* mesh = frame.objectSets.size() > ITEM_MESH_INSTANCE
                                  ? FindTrackedObjectByName(frame.objectSets[ITEM_MESH_INSTANCE], lightMeshName)
                                  : nullptr;
        if (mesh)
            world = mesh->worldMatrix;
        else
            LW_Log(LW_LOG_ERROR, "Light '%s': Could not resolve Light Mesh '%s'", tracked->longName.c_str(),
                   lightMeshPathName.c_str());
    }
    LWMatrix4x4 placement = HostMatrixToLW(world);
    // Scales the position alone: at scale 0.01 a position of 100 becomes 1. The axes stay as they
    // are because the translation has already multiplied the area sizes by the scene scale.
    const float scale = float(frame.sceneScale.scale);
    for (int i = 0; i < 3; ++i)
        placement.m[3][i] *= scale;
    // A placement the core holds already is not sent again, in a full update too.
    const bool unmoved = target == 0 && coreLight->GetNumTransformSamples() <= 1 &&
                         SameMatrix(coreLight->GetTransform(0), placement);
    // Skipping is limited to slot 0 of a light with at most one sample; with several samples each
    // placement is sent.
    if (!unmoved)
        coreLight->SetTransform(placement, target);

    const HostObject* object = tracked->Leaf();
    const LightSource source = SourceOf(*tracked, frame);
    const ObjectListData* list = nullptr;
    bool include = false;
    if (source == LightSource::HostLight) {
        // The mode switch is read inverted: off means the list names the objects that are lit, on
        // means the objects that are left out.
        include = !GetParamBool(object, HOST_LIGHT_LINK_MODE);
        list = ObjectListOf(object, HOST_LIGHT_LINK_LIST);
    } else if (source == LightSource::LightObject) {
        include = !GetParamBool(object, LIGHT_LINK_MODE);
        list = ObjectListOf(object, LIGHT_LINK_LIST);
        // Done here rather than in the translation, so a portal picks up a changed environment
        // shader even when its own key let Update skip it.
        if (GetParamInt(object, LIGHT_TYPE) == LIGHTTYPE_PORTAL)
            LinkPortalEnvironment(*tracked, ctx);
    }

    // Linking does not vary within a frame, so it is resolved on one sample and not for each of
    // them.
    if (isFrameSample) {
        LWArray<LWString> first, second;
        ResolveLightLinking(first, second, list, source == LightSource::HostLight, frame);
        HandLinkSet(coreLight, 0, firstLinkSet, first, include);
        HandLinkSet(coreLight, 1, secondLinkSet, second, include);
        // An include list that names nothing means nothing is lit, so the light is switched off.
        // An empty exclude list leaves nothing out, and the light keeps its enabled state.
        coreLight->SetEnabled(include && first.empty() && second.empty() ? false : enabled);
    }
    // Slots not marked here are the ones Prepare has to fill.
    if (frame.updateLevel > 2)
        transformSamples.MarkValid(target);
}

// Feeds the portal's environment from a material graph or a sky item. When neither yields a node,
// or the connection fails, the input is set to black, so the portal does not keep its former
// environment.
void SceneLight::LinkPortalEnvironment(const TrackedObject& tracked, SceneUpdateContext& ctx)
{
    FrameInfo& frame = *ctx.frame;
    HostElement* linked = LinkedElement(tracked.Leaf(), PORTAL_ENVIRONMENT_LINK, frame.document);
    LWShaderNode* environment = nullptr;
    if (HostMaterial* material = AsPortalMaterial(linked)) {
        environment = MaterialOutputNode(ctx, material, MATERIAL_OUTPUT_ENVIRONMENT);
        if (!environment)
            LW_Log(LW_LOG_ERROR, "Light '%s': Portal environment shader graph '%s' does not have an environment output",
                   tracked.longName.c_str(), frame.MakeItemName(material, 0).c_str());
    } else if (linked && linked->GetType() == ID_SKY_OBJECT) {
        environment = SkyEnvironmentShader(ctx, linked->ToObject());
    }
    // With a material shader there is no own node to connect to. The lookup above still runs, so a
    // graph without an environment output is reported in that case too.
    if (!ownShader)
        return;
    if (environment &&
        ConnectShaderPorts(environment, 0, ownShader, ownShader->GetInputIndex("environment_shader"), nullptr))
        return;
    // The link has to go first, or the black set next would stay hidden behind it.
    Unlink(ownShader, "environment_shader");
    SetColor(ownShader, "environment_shader", LWVector4{0.0f, 0.0f, 0.0f, 0.0f});
}

// Runs after the samples of the frame have been sent and completes them in the core.
bool SceneLight::Prepare(TrackedObject*, SceneUpdateContext& ctx)
{
    // A missing slot gets a copy of the transform that the sample set names as its source, read
    // back from the core light itself.
    transformSamples.FillMissing(
        [this](int64_t destination, int64_t source) {
            if (coreLight)
                coreLight->SetTransform(coreLight->GetTransform(int(source)), int(destination));
        },
        nullptr, nullptr);
    // This case works on exactly three samples, and it comes after the filling so that all three
    // hold a transform. They are read, adjusted together and written back.
    if (ctx.frame && ctx.frame->motion.stepsRaisedFromTwo && coreLight && coreLight->GetMotionBlur()) {
        LWMatrix4x4 samples[3] = {coreLight->GetTransform(0), coreLight->GetTransform(1), coreLight->GetTransform(2)};
        SymmetrizeMotionSamples(samples);
        for (int i = 0; i < 3; ++i)
            coreLight->SetTransform(samples[i], i);
    }
    return true;
}

void ResolveLightLinking(LWArray<LWString>& first, LWArray<LWString>& second, const ObjectListData* list,
                         bool hostLight, const FrameInfo& frame)
{
    // Cleared before the null test, so a light without a list gives two empty results and not
    // those of an earlier call.
    first.clear();
    second.clear();
    if (!list)
        return;
    const uint32_t toFirst = 1;
    // The two kinds of light store their flags differently. Bit 4 puts an object in the second set
    // for a host light, but means "with children" for a light object, so the source must be known
    // before the list is read.
    const uint32_t toSecond = hostLight ? 4 : 2;
    const uint32_t withChildren = hostLight ? 8 : 4;
    // Sets drop duplicates, as when an object is listed itself and also reached through its
    // parent, and they give the names a stable order.
    std::set<std::string> firstNames, secondNames;
    frame.SplitObjectListNames(*list, frame.document, toFirst, toSecond, withChildren, firstNames, secondNames);
    for (const std::string& n : firstNames)
        first.push_back(LWString(n));
    for (const std::string& n : secondNames)
        second.push_back(LWString(n));
}

void SetShaderNodeParameter(LWShaderNode* node, const char* parameterName, uint32_t value)
{
    if (!node)
        return;
    // Writes only a value that differs from the one the node holds, so an unchanged parameter is
    // not sent to the core again.
    if (const int index = ShaderParameterIndex(node, parameterName); index >= 0 && !NodeHolds(node, index, int32_t(value)))
        node->SetParameterInt(index, int32_t(value));
}

// The index of the factory signature is not used: each light item starts out the same, and Attach
// gives it its object.
SceneItem* CreateSceneLight(size_t)
{
    return kx::New<SceneLight>();
}

// --- light object translation ---

namespace {

// A shape value outside the table gives no geometry. The mesh entry is overridden in
// TranslateLightObject, where the geometry waits until the mesh is built.
const char* AreaGeometryOf(Int32 shape)
{
    static const struct {
        Int32 value;
        const char* geometry;
    } kShapes[] = {
        {0, "LW_LIGHTAREAGEOM_RECTANGLE"}, {1, "LW_LIGHTAREAGEOM_DISC"}, {2, "LW_LIGHTAREAGEOM_SPHERE"},
        {3, "LW_LIGHTAREAGEOM_CYLINDER"},  {4, "LW_LIGHTAREAGEOM_MESH"}, {5, "LW_LIGHTAREAGEOM_NONE"},
    };
    for (const auto& entry : kShapes)
        if (entry.value == shape)
            return entry.geometry;
    return "LW_LIGHTAREAGEOM_NONE";
}

// Values other than 1 and 2, unknown ones included, cancel the effect.
const char* RefractionModeOf(Int32 mode)
{
    switch (mode) {
    case 1:
        return "LW_AFFECTEDBYREFRACTIONMODE_AUTO";
    case 2:
        return "LW_AFFECTEDBYREFRACTIONMODE_ALWAYS";
    default:
        return "LW_AFFECTEDBYREFRACTIONMODE_CANCEL";
    }
}

// The tint is multiplied in before the conversion to render space: colour (0.5, 1, 1) with tint
// (0.5, 1, 0) is converted as (0.25, 1, 0).
LWVector4 TintedColour(const HostObject* object, Int32 id, const Vector& tint, const ColorConverter& converter)
{
    const Vector c = GetParamVector(object, id);
    return converter.ToRenderRGBA(Vector(c.x * tint.x, c.y * tint.y, c.z * tint.z), 1.0);
}

// The colour, or the colour file's sampler times it when the file (11001) names a frame.
void SetColourFile(SceneLight& light, const HostObject* object, const LWVector4& colour, const std::string& itemName,
                   FrameInfo& frame)
{
    LWShaderNode* shader = light.ownShader;
    const LWFile file = GetLWFileParameter(object, DescriptionId(LIGHT_TEXTURE));
    HostPath framePath;
    // The path is resolved for the frame's time, so an animated file gives the image of the
    // current frame.
    file.ResolveFileAtTime(framePath, frame.time, frame.frameRate);
    // Tells Update to translate again when the time changes; otherwise the sampler would stay on
    // the first image.
    if (file.IsAnimated())
        light.animatedTexture = true;
    if (!framePath.IsEmpty()) {
        LWShaderNode* sampler = light.GetTextureSampler(
            itemName + ".TextureSampler.color", framePath, file.layerset,
            frame.colorConverter.MapInputColorSpace(file.colorspace), frame.document, 0, 1, &frame.textures,
            frame.notRenderSetting20302);
        if (sampler) {
            LinkShaderNodes(sampler, "outColor", shader, "color", nullptr);
            // The shader's colour input is now fed by the sampler, so the light's colour has to be
            // applied on the sampler to have an effect.
            SetColor(sampler, "color_multiplier", colour);
            SetColor(sampler, "invalid_color", LWVector4{1.0f, 1.0f, 1.0f, 1.0f});
            sampler->EndUpdate();
            return;
        }
        // Not a failure of the light: it falls through to the plain colour below.
        LW_Log(LW_LOG_WARNING, "Light '%s': Could not resolve Texture '%s'", itemName.c_str(),
               HostToStdString(framePath.GetString()).c_str());
    }
    Unlink(shader, "color");
    SetColor(shader, "color", colour);
}

} // namespace

// Removes the core objects, so a light of the former type does not go on shining. The false result
// keeps the key unset, and the message comes again at the next Update.
bool SceneLight::RefuseLightType(const std::string& itemName, int type)
{
    if (ownShader)
        LW_ShaderNode_Release(ownShader);
    ownShader = nullptr;
    if (coreLight)
        LW_Light_Delete(coreLight);
    coreLight = nullptr;
    LW_Log(LW_LOG_ERROR, "Light '%s': Unsupported Light Type %d", itemName.c_str(), type);
    return false;
}

// Sends the parameters of a light object. The switch makes the core objects and sends what belongs
// to one type; the part after it sends what the types share and closes the shader update. A
// material shader leaves withShader false, and then only the core light is set.
bool SceneLight::TranslateLightObject(TrackedObject& tracked, const Vector& tint, SceneUpdateContext& ctx)
{
    SCENE_ASSERT(tracked.Leaf() && ctx.frame);
    if (!tracked.Leaf() || !ctx.frame)
        return false;
    FrameInfo& frame = *ctx.frame;
    const HostObject* object = tracked.Leaf();
    const std::string itemName = tracked.uniqueName; // the path name with its unique suffix
    // These describe the type found now, so they are cleared here and set again by the case that
    // needs them.
    meshLight = false;
    animatedTexture = false;
    domeLight = false;
    const bool withShader = materialShader == nullptr;
    // Converts lengths of the document to render units; it is applied to sizes, falloff distances
    // and the IES multiplier.
    const float S = float(frame.sceneScale.scale);
    const Int32 type = GetParamInt(object, LIGHT_TYPE);
    bool surface = false;

    auto couldNotCreate = [&]() {
        LW_Log(LW_LOG_ERROR, "Light '%s': Could not create objects", itemName.c_str());
        return false;
    };

    switch (type) {
    case LIGHTTYPE_INFINITE:
    case LIGHTTYPE_POINT:
    case LIGHTTYPE_SPOT:
    case LIGHTTYPE_AREA: {
        // These four types share one shader class, so switching between them keeps both core
        // objects. Values of the former type stay on the light until they are overwritten.
        if (!EnsureCoreObjects(withShader, itemName, "Light"))
            return couldNotCreate();
        const float intensity = GetParamFloat32(object, LIGHT_INTENSITY);
        const Int32 decay = GetParamInt(object, LIGHT_DECAY_TYPE);
        float falloffStart = GetParamFloat32(object, LIGHT_FALLOFF_START);
        float falloffStop = GetParamFloat32(object, LIGHT_FALLOFF_STOP);
        if (type == LIGHTTYPE_INFINITE) {
            coreLight->SetType("LW_LT_INFINITE");
            // Overwrites the geometry a reused core light may still have from its time as an area
            // light.
            coreLight->SetAreaGeometry("LW_LIGHTAREAGEOM_NONE");
            coreLight->SetValueC(false);
        } else if (type == LIGHTTYPE_POINT || type == LIGHTTYPE_SPOT) {
            coreLight->SetType(type == LIGHTTYPE_POINT ? "LW_LT_POINT" : "LW_LT_SPOT");
        } else {
            coreLight->SetType("LW_LT_AREA");
            surface = true;
            const Int32 shape = GetParamInt(object, LIGHT_AREA_SHAPE);
            const char* geometry = AreaGeometryOf(shape);
            const float x = GetParamFloat32(object, 11016) * S;
            const float y = GetParamFloat32(object, 11017) * S;
            const float z = GetParamFloat32(object, 11018) * S;
            // Size 1 and spread 1 remain for shapes that take their size from the matrix or have
            // no spread of their own.
            LWVector3 size{1.0f, 1.0f, 1.0f};
            float spread = 1.0f;
            switch (shape) {
            case 0:
                // A rectangle is sized through the area size. The round shapes below keep size 1
                // and scale the matrix axes instead.
                size = {x, y, 1.0f};
                spread = GetParamFloat32(object, 11023);
                break;
            case 1:
                // The factor is half the extent: a width of 200 at scene scale 0.01 gives x = 2
                // and an axis factor of 1.
                ScaleAxis(shapeMatrix.v1, x / 2.0);
                ScaleAxis(shapeMatrix.v2, y / 2.0);
                spread = GetParamFloat32(object, 11023);
                break;
            case 2:
            case 3:
                ScaleAxis(shapeMatrix.v1, x / 2.0);
                ScaleAxis(shapeMatrix.v2, y / 2.0);
                ScaleAxis(shapeMatrix.v3, z / 2.0);
                break;
            case 4:
                // The light mesh sets the geometry once it is built.
                geometry = "LW_LIGHTAREAGEOM_NONE";
                // Stays off until Update has built the mesh, which then turns the surface and the
                // geometry on together.
                surface = false;
                meshLight = true;
                break;
            default:
                break;
            }
            coreLight->SetAreaGeometry(geometry);
            coreLight->SetAreaSize(size.x, size.y, size.z);
            coreLight->SetValueA(GetParamBool(object, 11012));
            coreLight->SetValueC(GetParamBool(object, 11013));
            coreLight->SetValueD(uint16_t(GetParamUInt16(object, LIGHT_AREA_COUNT)));
            coreLight->SetValueE(spread);
        }
        // The falloff distances are converted as lengths for this decay type alone: at scale 0.01
        // a start of 100 becomes 1. Otherwise they are sent as entered.
        if (type != LIGHTTYPE_INFINITE && decay == 2) {
            falloffStart *= S;
            falloffStop *= S;
        }
        coreLight->SetConeAngle(GetParamFloat32(object, 11019) * float(kDegreesPerRadian));
        if (withShader) {
            // The matching EndUpdate is in the shared part after the switch. A case that sends
            // shader parameters has to open the update itself.
            ownShader->BeginUpdate();
            SetInt(ownShader, "colorMode", GetParamInt(object, LIGHT_COLOR_MODE));
            SetFloat(ownShader, "temperature", GetParamFloat32(object, 11003));
            const LWVector4 colour = TintedColour(object, LIGHT_COLOR, tint, frame.colorConverter);
            SetColourFile(*this, object, colour, itemName, frame);
            SetFloat(ownShader, "intensity", intensity);
            SetFloat(ownShader, "sceneScaleIntensityCompensation", 1.0f);
            SetFloat(ownShader, "exposure", GetParamFloat32(object, 11022));
            SetInt(ownShader, "unitsType", GetParamInt(object, LIGHT_UNITS_TYPE));
            SetFloat(ownShader, "lumensperwatt", GetParamFloat32(object, 11006));
            SetInt(ownShader, "decayType", decay);
            SetFloat(ownShader, "falloffStart", falloffStart);
            SetFloat(ownShader, "falloffStop", falloffStop);
            SetFloat(ownShader, "spotConeFalloffAngle", GetParamFloat32(object, 11020) * float(kDegreesPerRadian));
            SetFloat(ownShader, "dropoff", GetParamFloat32(object, 11021));
        }
        break;
    }
    case LIGHTTYPE_DOME:
        if (!EnsureCoreObjects(withShader, itemName, "Light_Dome"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_DOME");
        domeLight = true;
        surface = true;
        // The shared part leaves this value alone for a dome, so it has to be set here to replace
        // that of an earlier type.
        coreLight->SetValueO(false);
        coreLight->SetAreaSize(1.0f, 1.0f, 1.0f);
        coreLight->SetValueP(GetParamBool(object, 12013));
        coreLight->SetValueD(uint16_t(GetParamUInt16(object, DOME_COUNT)));
        if (withShader) {
            ownShader->BeginUpdate();
            SetFloat(ownShader, "multiplier", GetParamFloat32(object, 12024));
            BindTexture(GetLWFileParameter(object, DescriptionId(DOME_TEXTURE)), ownShader, "tex0", false, itemName,
                        frame);
            SetInt(ownShader, "envType", GetParamInt(object, 12001));
            SetFloat(ownShader, "tex0_gamma", GetParamFloat32(object, DOME_TEXTURE_GAMMA));
            SetUInt4(ownShader, "effectsMatrix0",
                     LW_ComputeColorAdjustMatrix(GetParamFloat32(object, 12016), GetParamFloat32(object, 12017), 100.0f,
                                                 GetParamFloat32(object, 12015)));
            SetColor(ownShader, "color", frame.colorConverter.ToRenderRGBA(GetParamVector(object, 12003), 1.0));
            SetBool(ownShader, "background_enable", GetParamBool(object, 12004));
            SetBool(ownShader, "alphaReplaceEnable", GetParamBool(object, DOME_ALPHA_REPLACE));
            SetFloat(ownShader, "alphaReplaceValue", GetParamFloat32(object, 12006));
            SetBool(ownShader, "backPlateEnabled", GetParamBool(object, DOME_BACKPLATE_ON));
            BindTexture(GetLWFileParameter(object, DescriptionId(DOME_BACKPLATE_TEXTURE)), ownShader, "tex1", false,
                        itemName, frame);
            SetFloat(ownShader, "tex1_gamma", GetParamFloat32(object, DOME_BACKPLATE_GAMMA));
            SetUInt4(ownShader, "effectsMatrix1",
                     LW_ComputeColorAdjustMatrix(GetParamFloat32(object, 12019), GetParamFloat32(object, 12020), 100.0f,
                                                 GetParamFloat32(object, 12018)));
            SetInt(ownShader, "backPlateAspect", GetParamInt(object, 12011));
            SetBool(ownShader, "applyExposureCompensation", GetParamBool(object, 12012));
        }
        break;
    case LIGHTTYPE_IES:
        if (!EnsureCoreObjects(withShader, itemName, "Light_IES"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_POINT");
        if (withShader) {
            ownShader->BeginUpdate();
            BindTexture(GetLWFileParameter(object, DescriptionId(IES_FILE)), ownShader, "profile", false, itemName,
                        frame);
            SetInt(ownShader, "colorMode", GetParamInt(object, IES_COLOR_MODE));
            SetColor(ownShader, "color", TintedColour(object, 13001, tint, frame.colorConverter));
            SetFloat(ownShader, "temperature", GetParamFloat32(object, 13002));
            // The profile's candela figures are per scene unit squared.
            const float S2 = S * S;
            const float multiplier = GetParamFloat32(object, 13004);
            // At scene scale 0.01 the factor is 0.0001, so a multiplier of 5000 is sent as 0.5. If
            // the squared scale is practically zero the multiplier goes out unscaled, as the light
            // would otherwise turn black.
            SetFloat(ownShader, "multiplier", std::fabs(double(S2)) < kEpsilon ? multiplier : multiplier * S2);
            SetFloat(ownShader, "exposure", GetParamFloat32(object, 13005));
        }
        break;
    case LIGHTTYPE_PORTAL:
        if (!EnsureCoreObjects(withShader, itemName, "Light_Portal"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_AREA");
        // A portal is a plain rectangle, so its size goes through the area size and its shape
        // matrix stays the identity.
        surface = true;
        coreLight->SetAreaGeometry("LW_LIGHTAREAGEOM_RECTANGLE");
        coreLight->SetAreaSize(GetParamFloat32(object, 14000) * S, GetParamFloat32(object, 14001) * S, 1.0f);
        coreLight->SetValueE(GetParamFloat32(object, 14008));
        coreLight->SetValueD(uint16_t(GetParamUInt16(object, PORTAL_COUNT)));
        if (withShader) {
            ownShader->BeginUpdate();
            SetFloat(ownShader, "multiplier", GetParamFloat32(object, 14002));
            SetFloat(ownShader, "exposure", GetParamFloat32(object, 14007));
            SetColor(ownShader, "tint_color", TintedColour(object, 14003, tint, frame.colorConverter));
            SetColor(ownShader, "transparency", frame.colorConverter.ToRenderRGBA(GetParamVector(object, 14004), 1.0));
        }
        // The materials step keeps the portal's environment material translated.
        if (HostMaterial* material =
                AsPortalMaterial(LinkedElement(object, PORTAL_ENVIRONMENT_LINK, frame.document)))
            portalMaterials.insert(material);
        break;
    case LIGHTTYPE_SUN:
        if (!EnsureCoreObjects(withShader, itemName, "PhysicalSun"))
            return couldNotCreate();
        coreLight->SetType("LW_LT_INFINITE");
        if (withShader) {
            ownShader->BeginUpdate();
            SetFloat(ownShader, "multiplier", GetParamFloat32(object, 15000));
            SetBool(ownShader, "useNonPhysicalIntensity", GetParamBool(object, 15001));
            SetFloat(ownShader, "sun_disk_scale", GetParamFloat32(object, 15002));
            SetFloat(ownShader, "haze", GetParamFloat32(object, 15003));
            SetFloat(ownShader, "ozone", GetParamFloat32(object, 15004));
            SetFloat(ownShader, "horizon_height", GetParamFloat32(object, 15005));
            SetFloat(ownShader, "redblueshift", GetParamFloat32(object, 15006));
            SetFloat(ownShader, "saturation", GetParamFloat32(object, 15007));
        }
        break;
    default:
        return RefuseLightType(itemName, int(type));
    }

    SCENE_ASSERT(coreLight);
    if (!coreLight)
        return false;
    if (withShader) {
        SCENE_ASSERT(ownShader);
        if (!ownShader)
            return false;
        // The portal's shader has a different name for this parameter than the other light
        // shaders.
        SetBool(ownShader, type == LIGHTTYPE_PORTAL ? "shadows" : "shadow", GetParamBool(object, LIGHT_SHADOW));
        SetFloat(ownShader, "shadowTransparency", GetParamFloat32(object, LIGHT_SHADOW_TRANSPARENCY));
        SetFloat(ownShader, "SAMPLINGOVERRIDES_shadowSamplesScale", GetParamFloat32(object, LIGHT_SHADOW_SAMPLES_SCALE));
        SetInt(ownShader, "SAMPLINGOVERRIDES_numShadowSamples", GetParamInt(object, LIGHT_SHADOW_SAMPLES));
        // Closes the update opened in the case above, after the shared shadow parameters are in.
        ownShader->EndUpdate();
    }
    // Set to false for the other types instead of being skipped, because a reused core light would
    // keep the value from its time as an area light.
    coreLight->SetValueB(type == LIGHTTYPE_AREA ? GetParamBool(object, 11014) : false);
    coreLight->SetSurface(surface);
    // A dome has its fixed value from its own case; sending the object's switch here would undo
    // it.
    if (type != LIGHTTYPE_DOME)
        coreLight->SetValueO(GetParamBool(object, LIGHT_SWITCH_10013));
    coreLight->SetValueGM(3, GetParamFloat32(object, 10007)); // J
    coreLight->SetValueN(uint16_t(GetParamUInt16(object, LIGHT_COUNT_10008)));
    coreLight->SetValueF(GetParamBool(object, LIGHT_SWITCH_10004));
    coreLight->SetValueGM(0, GetParamFloat32(object, LIGHT_SCALE_10005)); // G
    coreLight->SetValueGM(1, GetParamFloat32(object, LIGHT_SCALE_10034)); // H
    coreLight->SetValueGM(2, GetParamFloat32(object, LIGHT_SCALE_10035)); // I
    coreLight->SetRefractionMode(RefractionModeOf(GetParamInt(object, LIGHT_REFRACTION_MODE)));
    coreLight->SetValueW(uint32_t(GetParamInt(object, 10032)));
    coreLight->SetValueGM(4, GetParamFloat32(object, 10028)); // K
    coreLight->SetValueGM(5, GetParamFloat32(object, 10029)); // L
    coreLight->SetValueGM(6, GetParamFloat32(object, 10031)); // M
    coreLight->SetValueX(GetParamBool(object, LIGHT_SWITCH_16000));
    coreLight->SetValueY(GetParamBool(object, LIGHT_SWITCH_16001));
    coreLight->SetValuesTUV(GetParamBool(object, LIGHT_EMISSION2_ON), GetParamFloat32(object, 10018),
                            uint32_t(GetParamInt(object, 10019)));
    coreLight->SetValuesQRS(GetParamBool(object, LIGHT_EMISSION1_ON), GetParamFloat32(object, 10015),
                            uint32_t(GetParamInt(object, 10016)));
    coreLight->SetLightGroup(HostToStdString(GetParamString(object, 10027)).c_str());
    // Not sent to the core here: UpdateSamples combines it with the light linking, so an object
    // without a valid transform stays dark whatever its lists say.
    enabled = (tracked.flags & TRACKED_VALID_TRANSFORM) != 0;
    return true;
}
