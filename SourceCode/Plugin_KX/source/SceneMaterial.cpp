/*
 * Translates host materials into core materials, with one shader graph and one LWMaterial per
 * instance. CreateSceneMaterial picks the translator for the material's type; its Update builds
 * the graph of instance 0, reads from the attribute associations how many instances are needed,
 * builds the others with instance 0 as their base and then hands the output nodes to
 * BuildCoreMaterial. Instances keep their shader nodes between updates and find them again by
 * name, so an update can reuse them. Changes are reported through the ChangeSink and by comparing
 * the change markers from before and after the build.
 */
#include "SceneMaterial.h"
#include "HairMaterial.h"

#include "GraphMaterial.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderGraph.h"
#include "ShaderNodeUtils.h"
#include "StandardMaterial.h"
#include "base/HostParams.h"
#include "base/Utils.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeMaterial.h"
#include "nodes/NNodeMaterialWalks.h"
#include "nodes/NodeSystem.h"

#include <kx/gradient.h>
#include <kx/render.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <algorithm>
#include <cstring>

namespace {

// Nulls the caller's own pointer, so that GetNamedNode later sees an empty slot and creates the
// node anew.
void ReleaseNode(LWShaderNode*& node)
{
    LW_ShaderNode_Release(node);
    node = nullptr;
}

void ReleaseEntries(std::vector<ShaderNodeEntry>& nodes)
{
    // Runs from the last entry to the first, and PrepareRelease comes before the reference is
    // given up. Entries without a node are passed over.
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it)
        if (it->node) {
            it->node->PrepareRelease();
            ReleaseNode(it->node);
        }
    for (ShaderNodeEntry& entry : nodes)
        entry.names.clear();
    nodes.clear();
}

} // namespace

// --- SceneMaterialInstance ---

void SceneMaterialInstance::Release()
{
    // The core material is let go before the shader nodes that were set on it.
    LW_Material_Release(coreMaterial);
    coreMaterial = nullptr;
    ReleaseShaderNodes();
    index = -1;
    surfaceOutputIndex = 0;
    flags = 0;
}

// An index outside the list asserts and yields null, so callers have to test the result.
LWShaderNode* SceneMaterialInstance::GetShaderNode(int32_t i) const
{
    const bool inRange = i >= 0 && size_t(i) < nodes.size();
    LWKX_ASSERT(inRange);
    return inRange ? nodes[size_t(i)].node : nullptr;
}

// Finds the node of this name or creates it. A node with the right name but another class is
// released and replaced at the same position, which keeps the indices of the other entries valid.
// The names set is stored for a newly created node; a reused one keeps what it has.
LWShaderNode* SceneMaterialInstance::AcquireNode(const std::string& nodeName, const char* className,
                                                 const std::set<std::string>& names, ChangeSink* collector)
{
    size_t position = nodes.size();
    for (size_t k = 0; k < nodes.size(); ++k) {
        // The search starts after the last hit and wraps round: with four nodes and a start of 2
        // it looks at 2, 3, 0, 1. A graph that asks for its nodes in the same order as last time
        // finds each at the first try. With an empty list the loop does not run, so there is no
        // division by zero.
        const size_t i = (acquireStart + k) % nodes.size();
        LWShaderNode* node = nodes[i].node;
        if (!node || nodeName != node->GetName())
            continue;
        acquireStart = i + 1;
        // Without a class name nothing can match, so the node is replaced.
        if (className && std::strcmp(node->GetClassName(), className) == 0)
            return node;
        node->PrepareRelease();
        ReleaseNode(nodes[i].node);
        nodes[i].names.clear();
        position = i;
        break;
    }
    LWShaderNode* node = LW_ShaderNode_Get(nodeName.c_str(), className);
    // If a node was released above, its entry stays behind with a null pointer, which the search
    // skips.
    if (!node)
        return nullptr;
    // Creation counts as a change, while reuse reports nothing; the collector may be null.
    if (collector)
        collector->MarkChanged();
    if (position < nodes.size())
        nodes[position] = ShaderNodeEntry{node, names};
    else
        nodes.push_back(ShaderNodeEntry{node, names});
    acquireStart = position + 1;
    return node;
}

// Releases the graph's nodes first, then the three helper nodes that BuildCoreMaterial keeps
// outside the list.
void SceneMaterialInstance::ReleaseShaderNodes()
{
    ReleaseEntries(nodes);
    ReleaseNode(aoNode);
    ReleaseNode(aoBlenderNode);
    ReleaseNode(errorColorNode);
}

// Takes the entry out without releasing the node. Later entries move down by one, so a stored node
// index beyond it no longer fits: after erasing entry 1, the former entry 2 is at 1.
bool SceneMaterialInstance::EraseNode(const LWShaderNode* node)
{
    for (auto it = nodes.begin(); it != nodes.end(); ++it)
        if (it->node == node) {
            nodes.erase(it);
            return true;
        }
    return false;
}

// --- SceneMaterial ---

SceneMaterial::~SceneMaterial()
{
    // The qualified call states what holds in a destructor anyway: the derived part is gone, so
    // this class's Reset is the one that runs.
    SceneMaterial::Reset();
}

void SceneMaterial::Reset()
{
    changeMarkers = WeightedValue{};
    materialId = 0;
    flags = 0;
    attributeAssociations.Clear();
    DeleteInstances();
    // The shader classes are given back after the instances are deleted, with one release for each
    // entry.
    for (const LWString& name : acquiredShaderClasses)
        LW_ShaderClass_Release(name.c_str());
    acquiredShaderClasses.clear();
}

// The base has nothing to prepare. Update calls this first, and a false result ends it before the
// old associations are cleared.
bool SceneMaterial::Prepare(HostMaterial*, const std::string&, const FrameInfo&)
{
    return true;
}

// Returns false as soon as a step fails, and changed is then left unwritten. A failed graph build
// also deletes the instances, so no half-built graph stays behind.
bool SceneMaterial::Update(HostMaterial* material, const TrackedObjectSet& users, const std::string& itemName,
                           int32_t instanceHint, bool aovMaterial, ChangeSink& collector, bool* changed,
                           const FrameInfo& frame)
{
    if (!material || !Prepare(material, itemName, frame))
        return false;
    // Associations are appended during an update, so those of the last one must go first or they
    // would pile up.
    attributeAssociations.Clear();

    const bool globalAO = !aovMaterial && frame.renderSettings.GetBool(RS_GLOBAL_AMBIENT_OCCLUSION, false);
    // The preview bit is the one flag that survives from earlier updates; the other two are worked
    // out afresh each time.
    flags = (flags & MATERIALFLAG_PREVIEW_OUTPUT) | (aovMaterial ? MATERIALFLAG_AOV : 0u) |
            (globalAO ? MATERIALFLAG_GLOBAL_AO : 0u);
    const uint32_t instanceAO = globalAO ? INSTANCEFLAG_GLOBAL_AO : 0u;

    MaterialBuildContext context;
    context.document = frame.document;
    context.material = material;
    context.users = &users;
    context.colorConverter = &frame.colorConverter;
    context.collector = &collector;
    context.acquiredShaderClasses = &acquiredShaderClasses;
    context.frame = &frame;
    context.attributeAssociations = &attributeAssociations;
    context.changeMarkers = &changeMarkers;
    context.flags = flags;

    // The old markers are set aside and the build starts from empty ones, so the comparison at the
    // end sees what this update alone has gathered.
    const WeightedValue saved = changeMarkers;
    changeMarkers = WeightedValue{};

    if (m_instances.empty() && !AddInstance()) {
        LWKX_ASSERT(false);
        return false;
    }
    // Instance 0 is built before the rest, because the number of instances is read from the
    // associations after its build and the others receive it as their base.
    SceneMaterialInstance* base = m_instances[0];
    // Every update, so that switching 20929 reaches instance 0 as it reaches the others.
    base->flags = (base->flags & ~INSTANCEFLAG_GLOBAL_AO) | instanceAO;
    context.instance = base;
    context.baseInstance = nullptr;
    if (!BuildShaderGraph(context)) {
        LW_Log(LW_LOG_ERROR, "Material '%s': Could not Update Shader Graph", itemName.c_str());
        DeleteInstances();
        return false;
    }

    // The count is the highest index plus one, and a negative hint counts as 0. A hint of 1 with
    // objects whose highest indices are 0 and 3 gives 3, hence four instances, 0 to 3. The list
    // also shrinks when fewer are needed.
    int32_t highest = std::max(instanceHint, 0);
    for (const auto& [object, index] : attributeAssociations.highestInstance)
        highest = std::max(highest, index);
    if (!ResizeInstances(size_t(highest) + 1)) {
        LWKX_ASSERT(false);
        return false;
    }
    for (size_t i = 1; i < m_instances.size(); ++i) {
        SceneMaterialInstance* instance = m_instances[i];
        instance->index = int32_t(i);
        instance->flags = (instance->flags & ~INSTANCEFLAG_GLOBAL_AO) | instanceAO;
        context.instance = instance;
        context.baseInstance = base;
        if (!BuildShaderGraph(context)) {
            LW_Log(LW_LOG_ERROR, "Material '%s': Instance[%d]: Could not Update Shader Graph", itemName.c_str(),
                   int(i));
            DeleteInstances();
            return false;
        }
    }

    // One set of outputs serves all instances, and BuildCoreMaterial looks up the same node
    // indices in each. Every instance's graph must therefore hold its output nodes at the same
    // positions.
    MaterialOutput outputs[MATERIAL_OUTPUT_COUNT];
    for (int32_t slot : {MATERIAL_OUTPUT_SURFACE, MATERIAL_OUTPUT_ENVIRONMENT, MATERIAL_OUTPUT_DISPLACEMENT,
                         MATERIAL_OUTPUT_VOLUME, MATERIAL_OUTPUT_LIGHT})
        (void)GetOutput(slot, outputs[slot]);

    const std::string materialName = HostToStdString(material->GetName());
    const bool preview = (flags & MATERIALFLAG_PREVIEW_OUTPUT) != 0;
    // The instance number goes into the item name, while the label is the host material's name for
    // all of them.
    for (size_t i = 0; i < m_instances.size(); ++i)
        if (!BuildCoreMaterial(*m_instances[i], frame.MakeItemName(material, Int32(i)), materialName, materialId,
                               outputs, collector, preview, frame))
            return false;

    // A NaN marker never equals itself, so it counts as a change.
    if (changed)
        *changed = !(changeMarkers.value == saved.value) || changeMarkers.count != saved.count ||
                   changeMarkers.id != saved.id;
    return true;
}

SceneMaterialInstance* SceneMaterial::GetInstance(size_t index) const
{
    LWKX_ASSERT(index < m_instances.size());
    return index < m_instances.size() ? m_instances[index] : nullptr;
}

// Also null while the instance has no core material, as after a failed BuildCoreMaterial.
LWMaterial* SceneMaterial::GetCoreMaterial(int32_t index) const
{
    const bool inRange = index >= 0 && size_t(index) < m_instances.size();
    LWKX_ASSERT(inRange);
    return inRange ? m_instances[size_t(index)]->coreMaterial : nullptr;
}

// The pointer leads into the association map, which Update and Reset clear, so it must not be kept
// beyond either.
const SceneMaterialAssociationList* SceneMaterial::FindAttributeAssociations(const std::string& uniqueName) const
{
    auto it = attributeAssociations.bindings.find(uniqueName);
    return it == attributeAssociations.bindings.end() ? nullptr : &it->second;
}

// Records that an object uses a tag of this kind, and raises the object's highest instance index,
// from which Update takes the instance count. Null indices mean no limit; an empty set means
// limited to no index at all. Returns false for a kind outside the UVW to vertex colour range.
bool AddTagAssociation(MaterialAttributeAssociations& associations, const std::string& uniqueName, int32_t kind,
                       const TextureBinding& binding, const std::set<int32_t>* indices)
{
    if (kind < ATTRIBUTE_KIND_UVW || kind > ATTRIBUTE_KIND_VERTEX_COLOR)
        return false;
    SceneMaterialAssociation association;
    association.kind = kind;
    association.binding = binding;
    // The kind passed in wins over the one the binding came with, so both fields agree.
    association.binding.kind = kind;
    association.name = binding.attributeName;
    // Enters the object with 0 if it is new and keeps its value otherwise. The set is sorted, so
    // its last element is the largest: {0, 2, 5} raises the value to 5, which makes Update build
    // six instances.
    int32_t& highest = associations.highestInstance.try_emplace(uniqueName, 0).first->second;
    if (indices) {
        association.limited = true;
        association.indices = *indices;
        if (!indices->empty())
            highest = std::max(highest, *indices->rbegin());
    }
    associations.bindings[uniqueName].push_back(std::move(association));
    return true;
}

bool SceneMaterial::AddAttributeAssociationForTag(const std::string& uniqueName, int32_t kind,
                                                  const TextureBinding& binding, const std::set<int32_t>* indices)
{
    return AddTagAssociation(attributeAssociations, uniqueName, kind, binding, indices);
}

// The list owns the instance, and its index is its position there. Null means the allocation
// failed and the list is unchanged.
SceneMaterialInstance* SceneMaterial::AddInstance()
{
    SceneMaterialInstance* instance = kx::New<SceneMaterialInstance>();
    if (!instance)
        return nullptr;
    instance->index = int32_t(m_instances.size());
    m_instances.push_back(instance);
    return instance;
}

// Removes from the back, so the instances that stay keep their indices, with instance 0 going
// last. On a failed allocation, those added so far remain in the list.
bool SceneMaterial::ResizeInstances(size_t n)
{
    while (m_instances.size() > n) {
        kx::Delete(m_instances.back());
        m_instances.pop_back();
    }
    while (m_instances.size() < n)
        if (!AddInstance())
            return false;
    return true;
}

void SceneMaterial::DeleteInstances()
{
    // Shrinking allocates nothing and cannot return false, so the result is not looked at.
    ResizeInstances(0);
}

// Looks at the first instance alone. The node still belongs to that instance, so the caller must
// not release it.
LWShaderNode* SceneMaterial::GetEnvironmentShader(const HostMaterial* material, const FrameInfo& frame) const
{
    MaterialOutput output;
    GetOutput(MATERIAL_OUTPUT_ENVIRONMENT, output);
    if (!m_instances.empty() && output.nodeIndex >= 0)
        if (LWShaderNode* node = m_instances.front()->GetShaderNode(output.nodeIndex))
            return node;
    LW_Log(LW_LOG_ERROR, "Global Environment Material '%s': Shader graph does not have a valid environment output",
           frame.MakeItemName(material, 0).c_str());
    return nullptr;
}

// --- the core material ---

namespace {

// Hands back the core's result, which callers report as a change when it is not zero.
int SetColor(LWShaderNode* node, const char* name, const LWVector4& value)
{
    return node->SetParameterFloat4(node->GetParameterIndex(name), value);
}

// The host's ambient-occlusion post when it is there, enabled and applied to the scene.
const BaseContainer* ActiveAmbientOcclusionPost(const FrameInfo& frame)
{
    BaseVideoPost* post = FindVideoPost(frame.renderData, VPambientocclusion);
    if (!post || !IsNodeEnabled(post))
        return nullptr;
    const BaseContainer* data = post->GetDataInstance();
    // A post that lacks the apply setting counts as applied.
    return data && data->GetBool(AMBIENTOCCLUSION_APPLY, true) ? data : nullptr;
}

// The post's gradient at 0 and 1; black and white when it has none or it cannot be prepared.
void AmbientOcclusionColours(const BaseContainer& post, const FrameInfo& frame, LWVector4& dark, LWVector4& bright)
{
    // Set first, so that both early returns leave usable colours behind.
    dark = LWVector4{0.0f, 0.0f, 0.0f, 1.0f};
    bright = LWVector4{1.0f, 1.0f, 1.0f, 1.0f};
    const auto* stored =
        static_cast<const Gradient*>(post.GetCustomData(AMBIENTOCCLUSION_GRADIENT, CUSTOMDATATYPE_GRADIENT));
    if (!stored)
        return;
    // Works on a copy, because the stored gradient is const and has to be prepared before it can
    // be sampled.
    Gradient gradient = *stored;
    if (!gradient.InitRender(InitRenderStruct(frame.document)))
        return;
    const Vector d = gradient.ColorAt(0.0);
    const Vector b = gradient.ColorAt(1.0);
    gradient.FreeRender();
    dark = LWVector4{float(d.x), float(d.y), float(d.z), 1.0f};
    bright = LWVector4{float(b.x), float(b.y), float(b.z), 1.0f};
}

// A filled slot is returned as it is, without comparing name or class, so each slot must serve one
// kind of node. Creating the node is reported as a change; if that fails the slot stays null.
LWShaderNode* GetNamedNode(LWShaderNode*& slot, const std::string& name, const char* className,
                           ChangeSink& collector)
{
    if (!slot) {
        slot = LW_ShaderNode_Get(name.c_str(), className);
        if (slot)
            collector.MarkChanged();
    }
    return slot;
}

} // namespace

// Checks that the output nodes fit together, then creates or updates the instance's core material
// from them. An invalid combination or a failed creation returns false and leaves the instance
// without a core material; its shader nodes stay.
bool BuildCoreMaterial(SceneMaterialInstance& instance, const std::string& itemName, const std::string& materialName,
                       int32_t materialId, const MaterialOutput (&outputs)[MATERIAL_OUTPUT_COUNT],
                       ChangeSink& collector, bool preview, const FrameInfo& frame)
{
    // Starts at the first output on each update, so an index from an earlier graph does not
    // linger.
    instance.surfaceOutputIndex = 0;
    auto nodeOf = [&](int32_t slot) {
        const int32_t index = outputs[slot].nodeIndex;
        return index >= 0 ? instance.GetShaderNode(index) : nullptr;
    };
    LWShaderNode* surface = nodeOf(MATERIAL_OUTPUT_SURFACE);
    LWShaderNode* environment = nodeOf(MATERIAL_OUTPUT_ENVIRONMENT);
    LWShaderNode* displacement = nodeOf(MATERIAL_OUTPUT_DISPLACEMENT);
    LWShaderNode* volume = nodeOf(MATERIAL_OUTPUT_VOLUME);
    LWShaderNode* light = nodeOf(MATERIAL_OUTPUT_LIGHT);

    bool valid = true;
    // The order of the checks matters: a volume must stand alone, a light node must be a light
    // shader, and otherwise a surface, environment or volume is needed. A displacement node by
    // itself is refused outside a preview.
    if (volume && (surface || environment || displacement || light)) {
        LW_Log(LW_LOG_ERROR, "Material '%s': Volume Materials should only have a Volume input Shader Node",
               itemName.c_str());
        valid = false;
    } else if (light) {
        if (!IsLightShaderNode(light)) {
            LW_Log(LW_LOG_ERROR, "Material '%s': Shader type '%s' cannot be used as a Light Shader", itemName.c_str(),
                   light->GetClassName());
            valid = false;
        }
    } else if (!surface && !environment && !volume && !preview) {
        // A volume material has nothing but its volume node, which the check above keeps alone.
        LW_Log(LW_LOG_ERROR, "Material '%s': No Surface Shader Node detected", itemName.c_str());
        valid = false;
    }
    if (!valid) {
        // Releases a material left from an earlier, valid update too, so that it is not used
        // further.
        LW_Material_Release(instance.coreMaterial);
        instance.coreMaterial = nullptr;
        return false;
    }

    if (!instance.coreMaterial) {
        instance.coreMaterial = LW_Material_Get(itemName.c_str());
        if (!instance.coreMaterial)
            return false;
        collector.MarkChanged();
    }
    LWMaterial* core = instance.coreMaterial;
    // What the material holds already is not written again (an unchanged material sends nothing).
    if (const char* label = core->GetLabel(); !label || materialName != label)
        core->SetLabel(materialName.c_str());

    if (surface && !outputs[MATERIAL_OUTPUT_SURFACE].outputName.empty()) {
        const int index = surface->GetOutputIndex(outputs[MATERIAL_OUTPUT_SURFACE].outputName.c_str());
        // A builder naming an output its node lacks is a fault of ours; the first output stands in.
        LWKX_ASSERT(index >= 0);
        if (index >= 0)
            instance.surfaceOutputIndex = index;
    }

    // Occlusion darkens a surface: without one it would paint an environment-only material, a light
    // or a preview's error colour black, so it is left out there.
    const BaseContainer* post =
        surface && instance.flags & INSTANCEFLAG_GLOBAL_AO ? ActiveAmbientOcclusionPost(frame) : nullptr;
    if (post) {
        LWShaderNode* ao = GetNamedNode(instance.aoNode, itemName + "_global_ao", "AmbientOcclusion", collector);
        LWShaderNode* blender =
            GetNamedNode(instance.aoBlenderNode, itemName + "_global_ao_blender", "MaterialBlender", collector);
        if (ao && blender) {
            ao->BeginUpdate();
            blender->BeginUpdate();
            collector.Notify(SetColor(blender, "baseColor", LWVector4{0.0f, 0.0f, 0.0f, 1.0f}) != 0);
            // Uses the surface's own output index, so it has to come before that index is set to 0
            // for the blender.
            ConnectShaderPorts(surface, instance.surfaceOutputIndex, blender, blender->GetInputIndex("layerColor1"),
                               &collector);
            // The blender lays the surface over black with the occlusion colour as its weight:
            // white keeps the surface, black hides it.
            LinkShaderNodes(ao, "out", blender, "blendColor1", &collector);
            LWVector4 dark, bright;
            AmbientOcclusionColours(*post, frame, dark, bright);
            // The host's distance is brought to scene scale: the default of 100 at a scale of 0.01
            // gives 1.
            const double distance = post->GetFloat(AMBIENTOCCLUSION_MAX_DISTANCE, 100.0) * frame.sceneScale.scale;
            const bool invert = post->GetInt32(AMBIENTOCCLUSION_INVERT, 0) == 1;
            collector.Notify(SetColor(ao, "bright", bright) != 0);
            collector.Notify(SetColor(ao, "dark", dark) != 0);
            collector.Notify(
                ao->SetParameterInt(ao->GetParameterIndex("numSamples"), post->GetInt32(AMBIENTOCCLUSION_SAMPLES, 16)) !=
                0);
            collector.Notify(ao->SetParameterFloat(ao->GetParameterIndex("maxDistance"), float(distance)) != 0);
            collector.Notify(ao->SetParameterBool(ao->GetParameterIndex("invert"), invert) != 0);
            collector.Notify(ao->SetParameterFloat(ao->GetParameterIndex("spread"),
                                                   float(post->GetFloat(AMBIENTOCCLUSION_SPREAD, 1.0))) != 0);
            collector.Notify(ao->SetParameterBool(ao->GetParameterIndex("sameObjectOnly"),
                                                  post->GetBool(AMBIENTOCCLUSION_SELF_ONLY, false)) != 0);
            collector.NotifyBits(ao->EndUpdate());
            collector.NotifyBits(blender->EndUpdate());
            // From here on the blender stands in for the surface, with its first output. If either
            // helper node could not be made, the surface is used without occlusion.
            surface = blender;
            instance.surfaceOutputIndex = 0;
        }
    } else {
        // Also reached when occlusion has been switched off since the last update. The blender
        // goes before the occlusion node that feeds it.
        ReleaseNode(instance.aoBlenderNode);
        ReleaseNode(instance.aoNode);
    }

    // The red node is created for each preview, but becomes the surface just when the graph
    // delivered none.
    if (preview) {
        LWShaderNode* error =
            GetNamedNode(instance.errorColorNode, itemName + "_preview_error_color", "LWColorConstant", collector);
        LWKX_ASSERT(error);
        if (error) {
            error->BeginUpdate();
            collector.Notify(SetColor(error, "color", LWVector4{1.0f, 0.0f, 0.0f, 1.0f}) != 0);
            collector.NotifyBits(error->EndUpdate());
            if (!surface) {
                surface = error;
                instance.surfaceOutputIndex = 0;
            }
        }
    }

    // One differing value is enough to send the whole setting again, as shader, ray switches and
    // output index are written by a single call.
    if (core->GetSurfaceShader() != surface || !core->ShadesCameraRays() || !core->ShadesSecondaryRays() ||
        core->GetSurfaceOutputIndex() != instance.surfaceOutputIndex)
        core->SetSurfaceShaderOutput(surface, true, true, instance.surfaceOutputIndex);
    // Missing shaders are listed as null on purpose: a slot whose output has gone from the graph
    // is then emptied and does not keep the old node.
    const std::pair<const char*, LWShaderNode*> flagShaders[] = {
        {"LW_SF_ENVIRONMENT", environment}, {"LW_SF_DISPLACEMENT", displacement}, {"LW_SF_VOLUME", volume}};
    for (const auto& [slot, shader] : flagShaders) {
        int output = 0;
        const LWShaderNode* held = core->GetFlagShader(slot, &output);
        // The output index matters just where there is a shader; an empty slot that should be
        // empty is left alone.
        if (held != shader || (shader && output != 0))
            core->SetFlagShader(slot, shader, 0);
    }
    if (core->GetMaterialId() != materialId)
        core->SetMaterialId(materialId);
    return true;
}

// --- the factory ---

SceneMaterial* CreateSceneMaterial(HostMaterial* material)
{
    // Null means there is nothing to translate: no material, an ignored type or an unsupported
    // one, of which the last is logged. The caller owns the translator and gives it back through
    // DestroySceneMaterial.
    if (!material)
        return nullptr;
    const Int32 type = material->GetType();
    if (type == MATERIAL_TYPE_GRAPH)
        return kx::New<ShaderGraph>();
    if (type == Mmaterial) {
        // Node materials share the standard material's type number, so they have to be picked out
        // before falling back to StandardMaterial.
        if (IsLorvaneNodeMaterial(material))
            return kx::New<NNodeMaterial>();
        return kx::New<StandardMaterial>();
    }
    if (type == MATERIAL_TYPE_HAIR)
        return kx::New<HairMaterial>();
    if (type == MATERIAL_TYPE_IGNORED_A || type == MATERIAL_TYPE_IGNORED_B)
        return nullptr;
    HostServices* host = kx::Host();
    std::string typeName = host ? HostToStdString(host->GetTypeName(type)) : std::to_string(type);
    LW_Log(LW_LOG_DEBUG, "Material '%s': Unsupported type '%s'(%d)", HostToStdString(material->GetName()).c_str(),
           typeName.c_str(), int(type));
    return nullptr;
}

void DestroySceneMaterial(SceneMaterial*& material)
{
    kx::Delete(material);
}

namespace {

// Sums over the siblings in a loop and over the children by recursion. A shader at 3 with a child
// at 2 and a sibling at 1 gives 6; null gives 0.
uint64_t ShaderTreeDirty(const HostShader* shader)
{
    uint64_t sum = 0;
    for (const HostShader* s = shader; s; s = s->GetNext())
        sum += s->GetDirty(DIRTYFLAGS_DATA) + ShaderTreeDirty(s->GetDown());
    return sum;
}

} // namespace

// The number means something just in comparison with an earlier one for the same material, since
// each kind adds up different counters. Unsigned sums wrap round without harm.
uint64_t GetMaterialDirtyCount(const HostMaterial* material)
{
    if (!material)
        return 0;
    // Tested before the other kinds, as these materials have a count of their own and would
    // otherwise end up in the plain sum below.
    if (IsLorvaneNodeMaterial(material))
        return GetNodeMaterialDirtyCount(const_cast<HostMaterial*>(material));
    if (const GraphMaterial* graph = GetGraphMaterialData(const_cast<HostMaterial*>(material)))
        return graph->nodeSignature + graph->linkSignature + uint64_t(material->GetDirty(DIRTYFLAGS_ALL));
    // The material's own data counter does not stand in for its shaders, so their trees are added
    // to it.
    return uint64_t(material->GetDirty(DIRTYFLAGS_DATA)) + ShaderTreeDirty(material->GetFirstShader());
}
