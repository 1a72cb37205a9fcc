// Attribute associations of shader parameters: which per-vertex attribute of the objects that use
// a material feeds a core node's texture-space or attribute parameter.
//
// For now these name no attribute: each answers true for a parameter the node has, so the builders
// go on, and the core reads an unbound texture-space parameter from the mesh's first UV set, which a
// texture space asks every user of the material to export (its first UVW tag).
#pragma once
#include "ObjectTracker.h"

#include <kx/host.h>

class LWShaderNode;
struct MaterialBuildContext;
struct MaterialOverride;
struct SceneMaterialInstance;

// The parameter's attribute (prefix + name when both are given) for every object in users.
// False when the node lacks the parameter.
bool AddAttributeAssociation(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter,
                             const HostString& attribute, const HostString& prefix, SceneMaterialInstance* instance,
                             const TrackedObjectSet* users, HostMaterial* material,
                             const MaterialOverride* materialOverride, HostDocument* document);

// The parameter takes its attribute from a vertex map or vertex colour tag. False when the node
// lacks the parameter, or for another kind of tag ("Unsupported tag type").
bool AddAttributeAssociationForTag(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter,
                                   HostTag* tag, SceneMaterialInstance* instance, const TrackedObjectSet* users,
                                   HostMaterial* material, const MaterialOverride* materialOverride,
                                   HostDocument* document);
