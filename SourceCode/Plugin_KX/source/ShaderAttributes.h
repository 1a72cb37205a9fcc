// Attribute associations of shader parameters: which per-vertex attribute of the objects that use
// a material feeds a core node's texture-space or attribute parameter. For every user the builders
// find the host tag that supplies the attribute, record a binding in the material's association
// maps (the mesh exports the attribute under the binding's name), decide which material instance
// the binding belongs to, and associate the parameter with the attribute on the core node.
#pragma once
#include "ObjectTracker.h"
#include "SceneAttributes.h"

#include <kx/host.h>

#include <cstdint>
#include <set>
#include <string>

class LWShaderNode;
struct MaterialAttributeAssociations;
struct MaterialBuildContext;
struct MaterialOverride;
struct SceneMaterialInstance;

// One kind of vertex data a parameter accepts.
struct AssociationEntry {
    uint8_t fromTextureTag = 0; // the UVW kinds: the texture tags of the object choose the UVW tag
    int32_t kind = ATTRIBUTE_KIND_NONE;
    Int32 tagType = 0; // the host tag type that holds the data
};

// At most three kinds for the parameter, from the node's first association entry of it: UVW; or
// vertex colour then vertex map; or UVW tangents. False, after "Unknown attribute assocation",
// when the parameter has no entry or its entry fits none of them.
bool GetAttributeAssociationKinds(const LWShaderNode* node, int parameterIndex, AssociationEntry (&entries)[3],
                                  int& count);

// One tag resolution for an object.
struct AttributeBinding {
    uint8_t fromTextureTag = 0;
    int32_t tagIndex = -1;        // position among the object's tags of the kind's type; -1 none
    int32_t textureTagIndex = -1; // position among the object's texture tags; -1 none
    int32_t instanceIndex = -1;   // the material instance that uses it; -1 every instance
    HostTag* textureTag = nullptr; // whose projection applies
};
// Field by field: the tag positions and values, never padding or tag addresses (the texture tag
// is already told apart by its position).
struct AttributeBindingOrder {
    bool operator()(const AttributeBinding& a, const AttributeBinding& b) const;
};
using AttributeBindingSet = std::set<AttributeBinding, AttributeBindingOrder>;

// The parameter's attribute (prefix + name when both are given) for every object in users.
// False when the node lacks the parameter or no association kind applies.
bool AddAttributeAssociation(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter,
                             const HostString& attribute, const HostString& prefix, SceneMaterialInstance* instance,
                             const TrackedObjectSet* users, HostMaterial* material,
                             const MaterialOverride* materialOverride, HostDocument* document);

// The parameter takes its attribute from a vertex map or vertex colour tag. False when the node
// lacks the parameter or an association kind, or for another kind of tag ("Unsupported tag type").
bool AddAttributeAssociationForTag(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter,
                                   HostTag* tag, SceneMaterialInstance* instance, const TrackedObjectSet* users,
                                   HostMaterial* material, const MaterialOverride* materialOverride,
                                   HostDocument* document);

// The five attribute parameters of a "KXHairAttribute" node; true at once for other classes.
bool AddHairAttributeAssociations(MaterialBuildContext& ctx, LWShaderNode* node, SceneMaterialInstance* instance,
                                  const TrackedObjectSet* users, HostMaterial* material,
                                  const MaterialOverride* materialOverride, HostDocument* document);

// Walks the object's texture tags (those assigning restriction, or any until one binding is made
// without one) and adds the bindings the entry finds: the named tag, or for an unnamed UVW kind
// the UVW tag serving each texture tag. tagLinkMode takes the named tag's first namesake on its
// own object.
void ResolveAttributeTags(TrackedObject& tracked, AttributeBindingSet& bindings, const AssociationEntry& entry,
                          const char* nodeName, const HostString& attribute, bool tagLinkMode,
                          HostMaterial* restriction, const MaterialOverride* materialOverride,
                          HostDocument* document);

// Finds or adds the object's binding record of these values and marks the instance (-1: every
// instance) as using it; attributeOut (may be null) gets the record's attribute name. False when
// the record cannot be named.
bool AddAttributeBinding(MaterialAttributeAssociations& associations, std::string* attributeOut,
                         const std::string& uniqueName, int32_t instanceIndex, int32_t kind, int32_t tagIndex,
                         int32_t textureTagIndex, const HostTag* linked, uint8_t flag,
                         const TextureTagProjection& projection);

// The first tag of the type on the object whose name is name, or null.
HostTag* FindNamedTagOnObject(const HostObject* object, Int32 tagType, const HostString& name);
