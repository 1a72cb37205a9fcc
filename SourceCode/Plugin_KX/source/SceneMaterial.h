// The base of the translated materials: instances with their core shader nodes and core material,
// the output slots, the build of the core material from them, and the factory that picks a
// translator per host material.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"

#include <kx/host.h>
#include <lw/lwtypes.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class ChangeSink;
class ColorConverter;
class FrameInfo;
class LWMaterial;
class LWShaderNode;

// Host material types the factory tells apart.
enum : Int32 {
    MATERIAL_TYPE_GRAPH = 1036224,
    MATERIAL_TYPE_HAIR = 1017730,
    MATERIAL_TYPE_IGNORED_A = 1027417,
    MATERIAL_TYPE_IGNORED_B = 1051514,
};

// Output slots of a translated material.
enum : int32_t {
    MATERIAL_OUTPUT_SURFACE = 0,
    MATERIAL_OUTPUT_DISPLACEMENT = 1,
    MATERIAL_OUTPUT_ENVIRONMENT = 2,
    MATERIAL_OUTPUT_VOLUME = 3,
    MATERIAL_OUTPUT_LIGHT = 4,
    MATERIAL_OUTPUT_RESERVED = 5, // filled by some builders, read by nothing
    MATERIAL_OUTPUT_COUNT = 6,
};

// SceneMaterial::flags.
enum : uint32_t {
    MATERIALFLAG_AOV = 1u << 0,            // shades a Custom AOV on every object
    MATERIALFLAG_PREVIEW_OUTPUT = 1u << 1, // a surface-less material previews in the error colour
    MATERIALFLAG_GLOBAL_AO = 1u << 2,      // render setting 20929 asks for the global AO override
};

// SceneMaterialInstance::flags.
enum : uint32_t {
    INSTANCEFLAG_GLOBAL_AO = 1u << 0,
};

// Render setting of the renderer video post: the host's ambient-occlusion post shades our materials.
constexpr Int32 RS_GLOBAL_AMBIENT_OCCLUSION = 20929;

// One core shader node of an instance (owned; null = none) and the names its builder gave with it.
struct ShaderNodeEntry {
    LWShaderNode* node = nullptr;
    std::set<std::string> names;
};

// The shader node behind one material output.
struct MaterialOutput {
    int32_t nodeIndex = -1; // into the instance's nodes; -1 when the output is not used
    std::string outputName; // empty: the node's first output
};

// The core objects of one instance of a translated material. Host-allocated; the material owns it.
struct SceneMaterialInstance {
    SceneMaterialInstance() = default;
    SceneMaterialInstance(const SceneMaterialInstance&) = delete;
    SceneMaterialInstance& operator=(const SceneMaterialInstance&) = delete;
    ~SceneMaterialInstance() { Release(); }

    // Releases the core material, then every node; the instance is as new, with index -1.
    void Release();
    // The node of an entry; null, after a consistency report, for an index out of range.
    LWShaderNode* GetShaderNode(int32_t index) const;
    // The node of that name when it has that class (nothing reported); otherwise a new node from
    // the core, reported to the collector, in the entry of the name or a new one at the end. Null
    // when the core has none (a replaced entry then stays empty).
    LWShaderNode* AcquireNode(const std::string& nodeName, const char* className, const std::set<std::string>& names,
                              ChangeSink* collector);
    // Releases every node (the last entry first) and empties the entries; the core material stays.
    void ReleaseShaderNodes();
    // Takes out the entry holding the node, the later entries moving down; false when none does.
    bool EraseNode(const LWShaderNode* node);

    std::vector<ShaderNodeEntry> nodes;
    LWMaterial* coreMaterial = nullptr;
    uint32_t flags = 0; // INSTANCEFLAG_*
    LWShaderNode* aoNode = nullptr;
    LWShaderNode* aoBlenderNode = nullptr;
    LWShaderNode* errorColorNode = nullptr;
    int32_t index = -1;
    int32_t surfaceOutputIndex = 0;
    // Where AcquireNode's search starts: after the entry it answered last, since a build asks for
    // its nodes in the same order every update.
    size_t acquireStart = 0;
};

// Per-vertex data a material's shaders asked one object for.
struct SceneMaterialAssociation {
    int32_t kind = ATTRIBUTE_KIND_NONE; // ATTRIBUTE_KIND_UVW ... ATTRIBUTE_KIND_VERTEX_COLOR
    TextureBinding binding;             // what an AttributeRequest is assigned from
    std::string name;
    bool limited = false;       // applies only to the instance indices below
    std::set<int32_t> indices;
};
using SceneMaterialAssociationList = std::vector<SceneMaterialAssociation>;

// What the builders recorded per tracked object's unique name during an update.
struct MaterialAttributeAssociations {
    std::map<std::string, SceneMaterialAssociationList> bindings;
    std::map<std::string, int32_t> highestInstance; // the highest instance index the object needs
    void Clear()
    {
        bindings.clear();
        highestInstance.clear();
    }
};

// Records an association of the kind (ATTRIBUTE_KIND_UVW ... ATTRIBUTE_KIND_VERTEX_COLOR) for the
// object, named after the binding's attribute name; indices (may be null) limit it to those
// instance indices, the highest of which the object then needs. False for another kind.
bool AddTagAssociation(MaterialAttributeAssociations& associations, const std::string& uniqueName, int32_t kind,
                       const TextureBinding& binding, const std::set<int32_t>* indices);

// What an update hands the builder of one instance.
struct MaterialBuildContext {
    HostDocument* document = nullptr;
    HostMaterial* material = nullptr;
    const TrackedObjectSet* users = nullptr;
    const ColorConverter* colorConverter = nullptr;
    ChangeSink* collector = nullptr;
    SceneMaterialInstance* instance = nullptr;
    SceneMaterialInstance* baseInstance = nullptr; // null while instance 0 is built
    LWArray<LWString>* acquiredShaderClasses = nullptr;
    const FrameInfo* frame = nullptr;
    MaterialAttributeAssociations* attributeAssociations = nullptr;
    WeightedValue* changeMarkers = nullptr;
    uint32_t flags = 0; // a copy of the material's MATERIALFLAG_*
};

class SceneMaterial {
public:
    SceneMaterial() = default;
    SceneMaterial(const SceneMaterial&) = delete;
    SceneMaterial& operator=(const SceneMaterial&) = delete;
    virtual ~SceneMaterial();

    // Back to a new material: markers, id and flags cleared, associations emptied, every
    // instance deleted, the acquired shader classes released.
    virtual void Reset();
    // The node (and output) behind an output slot; false when the slot is unknown.
    virtual bool GetOutput(int32_t slot, MaterialOutput& out) const = 0;
    // Reads what the build needs from the host material; false when it cannot be translated.
    virtual bool Prepare(HostMaterial* material, const std::string& itemName, const FrameInfo& frame);
    // Builds (or refreshes) the core shader nodes of the context's instance.
    virtual bool BuildShaderGraph(MaterialBuildContext& context) = 0;

    // Translates the material for the objects that use it; false when it cannot be translated.
    // changed is written only on success: whether the change markers moved.
    bool Update(HostMaterial* material, const TrackedObjectSet& users, const std::string& itemName,
                int32_t instanceHint, bool aovMaterial, ChangeSink& collector, bool* changed, const FrameInfo& frame);

    size_t GetInstanceCount() const { return m_instances.size(); }
    // Null, after a consistency report, for an index out of range.
    SceneMaterialInstance* GetInstance(size_t index) const;
    // The core material of an instance index; null, after a consistency report, when the index
    // is not below the instance count.
    LWMaterial* GetCoreMaterial(int32_t index) const;

    // The associations recorded for a tracked object's unique name, or null.
    const SceneMaterialAssociationList* FindAttributeAssociations(const std::string& uniqueName) const;
    // Records an association of the kind for the object, named after the binding's attribute
    // name; indices (may be null) limit it to those instance indices, the highest of which the
    // object then needs. False for a kind outside 1 to 4.
    bool AddAttributeAssociationForTag(const std::string& uniqueName, int32_t kind, const TextureBinding& binding,
                                       const std::set<int32_t>* indices);
    void ClearAttributeAssociations() { attributeAssociations.Clear(); }

    // The node behind the environment output of the first instance; null after an error line when
    // the material has none.
    LWShaderNode* GetEnvironmentShader(const HostMaterial* material, const FrameInfo& frame) const;

    LWArray<LWString> acquiredShaderClasses; // released on Reset
    MaterialAttributeAssociations attributeAssociations;
    // Settings whose change makes the material's meshes be extracted again; also copied into
    // the bindings of the material. (0, -1, -1) when unset.
    WeightedValue changeMarkers;
    int32_t materialId = 0;
    uint32_t flags = 0; // MATERIALFLAG_*

protected:
    // A new instance at the end, its index its position (host-allocated; null without memory).
    SceneMaterialInstance* AddInstance();
    // Deletes the instances from the last down to position n, or appends new ones up to n.
    bool ResizeInstances(size_t n);
    void DeleteInstances();

private:
    std::vector<SceneMaterialInstance*> m_instances;
};

// Builds the instance's core material from the outputs: checks them, adds the global
// ambient-occlusion override and the preview error colour, sets surface, flag slots and id.
// False, with the core material released, when the outputs do not go together; false when the
// core gives no material.
bool BuildCoreMaterial(SceneMaterialInstance& instance, const std::string& itemName, const std::string& materialName,
                       int32_t materialId, const MaterialOutput (&outputs)[MATERIAL_OUTPUT_COUNT],
                       ChangeSink& collector, bool preview, const FrameInfo& frame);

// Position of a pointer in a vector of pointers, -1 when absent.
template <class T>
int32_t IndexOfPointer(const std::vector<T*>& items, const T* item)
{
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i] == item)
            return int32_t(i);
    return -1;
}

// The translator of a host material (host-allocated), or null: for kinds the renderer does not
// translate, and for kinds whose translator is not there, which render with the default material.
SceneMaterial* CreateSceneMaterial(HostMaterial* material);
// Host free with the destructor; sets material to null.
void DestroySceneMaterial(SceneMaterial*& material);

// The change count of a material and of what its translation reads.
uint64_t GetMaterialDirtyCount(const HostMaterial* material);
