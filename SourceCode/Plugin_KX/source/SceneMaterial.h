// The base of the translated materials and the factory that picks a translator per host material.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"

#include <kx/host.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

class ChangeSink;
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
};

// The core objects of one instance of a translated material: its shader nodes (owned) and the
// core material built from them (owned).
struct SceneMaterialInstance {
    struct NodeEntry {
        LWShaderNode* node = nullptr;
    };

    SceneMaterialInstance() = default;
    SceneMaterialInstance(const SceneMaterialInstance&) = delete;
    SceneMaterialInstance& operator=(const SceneMaterialInstance&) = delete;
    ~SceneMaterialInstance() { Release(); }

    // Releases the core material, then the nodes from the last to the first.
    void Release();

    std::vector<NodeEntry> entries;
    LWMaterial* coreMaterial = nullptr;
    int32_t materialId = 0;
};

// Per-vertex data a material's shaders asked one object for.
struct SceneMaterialAssociation {
    int32_t kind = ATTRIBUTE_KIND_NONE; // ATTRIBUTE_KIND_UVW ... ATTRIBUTE_KIND_VERTEX_COLOR
    TextureBinding binding;             // what an AttributeRequest is assigned from
    std::string name;
    bool limited = false;       // applies only to the primitive indices below
    std::set<int32_t> indices;
};
using SceneMaterialAssociationList = std::vector<SceneMaterialAssociation>;

// The shader node behind one material output.
struct MaterialOutput {
    int32_t nodeIndex = -1; // into the instance's entries; -1 when the output is not used
    std::string name;
};

class SceneMaterial {
public:
    SceneMaterial() = default;
    SceneMaterial(const SceneMaterial&) = delete;
    SceneMaterial& operator=(const SceneMaterial&) = delete;
    // Releases every instance with its core objects.
    virtual ~SceneMaterial();

    // Translates the material for the objects that use it; false when it cannot be translated.
    // Sets changed when the vertex attributes the material needs changed.
    virtual bool Update(HostMaterial* material, const TrackedObjectSet& users, const std::string& itemName,
                        uint32_t maxProxyMaterialIndex, bool customAov, ChangeSink& listener, bool& changed,
                        const FrameInfo& frame) = 0;
    virtual void GetOutput(int32_t slot, MaterialOutput& out) const = 0;

    size_t GetInstanceCount() const { return m_instances.size(); }
    // Null, after a consistency report, for an index out of range.
    SceneMaterialInstance* GetInstance(size_t index) const;

    // The core material of a primitive (instance) index; null, after a consistency report, when
    // the index is not below the instance count.
    LWMaterial* GetCoreMaterial(int32_t primitiveIndex) const;

    // The associations recorded for a tracked object's unique name, or null.
    const SceneMaterialAssociationList* FindAttributeAssociations(const std::string& uniqueName) const;
    // Records an association of the kind for the object, named after the binding's attribute
    // name; indices (may be null) limit it to those primitive indices. False for a kind outside
    // 1 to 4.
    bool AddAttributeAssociationForTag(const std::string& uniqueName, int32_t kind, const TextureBinding& binding,
                                       const std::set<int32_t>* indices);
    void ClearAttributeAssociations() { m_associations.clear(); }

    // Copied into the bindings of the material ((0, -1, -1) by default).
    WeightedValue weight;

    // The node behind the environment output of the first instance; null after an error line when
    // the material has none.
    LWShaderNode* GetEnvironmentShader(const HostMaterial* material, const FrameInfo& frame) const;

protected:
    // Host-allocated; the material owns them.
    SceneMaterialInstance* AddInstance();
    void ReleaseInstances();

private:
    std::vector<SceneMaterialInstance*> m_instances;
    std::map<std::string, SceneMaterialAssociationList> m_associations;
};

// The translator of a host material (host-allocated), or null: for kinds the renderer does not
// translate, and for kinds whose translator is not there, which render with the default material.
SceneMaterial* CreateSceneMaterial(HostMaterial* material);
// Host free with the destructor; sets material to null.
void DestroySceneMaterial(SceneMaterial*& material);

// The change count of a material and of what its translation reads.
uint64_t GetMaterialDirtyCount(const HostMaterial* material);
