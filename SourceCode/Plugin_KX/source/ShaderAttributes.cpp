/*
 * Connects a shader parameter to vertex attributes of the objects that use its material. The
 * public builders first ask the core node which kinds of vertex data the parameter accepts, then
 * visit each user: direct attributes and curves are associated by plain name, while other eligible
 * objects go through the entry loop. That loop has the object's tag list resolved into bindings,
 * records each binding in the material's association maps to obtain an attribute name, and sets
 * that name on the node for the object's unique name. Bindings of other material instances are
 * recorded too, but only a binding of the current instance, or one meant for all instances,
 * reaches the node. The tag walk depends on tag order, because positions counted there become part
 * of the record.
 */
#include "ShaderAttributes.h"

#include "MaterialOverride.h"
#include "SceneMaterial.h"

#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <kx/elements.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <cstring>
#include <tuple>

namespace {

// Objects that take no tag bindings besides curves.
constexpr Int32 kHairObject = 1017305;
constexpr Int32 kOrnatrixHair = 1050340;
constexpr Int32 kProxyObject = 1038649;
constexpr Int32 kVolumeObject = 1038655;

// Texture-tag parameters that make two tags on one UVW tag differ in what they shade.
constexpr Int32 kTextureTagDistinctA = 1006;
constexpr Int32 kTextureTagDistinctB = 1009;

// Given to a curve's UVW parameter when no attribute name was asked for; no binding record is made
// for it.
const char* const kCurveUV = "LWCurveUV";

const char* TagTypeName(Int32 type)
{
    switch (type) {
    case Tuvw: return "UVW";
    case Tvertexmap: return "VertexMap";
    case Tvertexcolor: return "VertexColor";
    default: return "Unknown";
    }
}

// Ornatrix hair is taken out even when it counts as a spline source, so it does not get the
// by-name association that curves get.
bool IsCurveObject(const HostObject* object)
{
    return IsSplineSource(object) && !IsOrnatrixHair(object);
}

// Null, the listed types and curves are refused. Since curves are handled before this test in both
// builders, a listed object that is not a curve ends up with no association unless the attribute
// is direct.
bool TakesTagBindings(const HostObject* object)
{
    if (!object)
        return false;
    for (Int32 type : {kHairObject, kOrnatrixHair, kProxyObject, kVolumeObject})
        if (object->IsInstanceOf(type))
            return false;
    return !IsCurveObject(object);
}

// The parameter names the attribute itself: no tag stands behind it.
bool IsDirectAttribute(const std::string& className, const char* parameter)
{
    // Holds for whichever parameter is asked about, unlike the classes below, which also need a
    // matching parameter name.
    if (className == "LWUserDataString")
        return true;
    // The parameter must not be null here; the caller makes sure of it by running
    // FindParameterKinds first, which fails on a null parameter.
    if (std::strcmp(parameter, "attribute") == 0)
        return className == "ParticleAttribute" || className == "LWUserDataColor" ||
               className == "LWUserDataInteger" || className == "LWUserDataScalar" ||
               className == "LWUserDataVector";
    // These names have to match the pairs in AddHairAttributeAssociations. One missing here would
    // have its attribute name looked up as a tag name on each user instead of being set directly.
    if (className == "KXHairAttribute")
        for (const char* name : {"colorsprop", "uvprop", "translucencyprop", "specularprop", "materialprop"})
            if (std::strcmp(parameter, name) == 0)
                return true;
    return false;
}

// The override is consulted only for a tag that has a material, so an unassigned tag gives null
// with or without an override. Comparisons against a restriction must use this result, since the
// restriction is matched after overriding.
HostMaterial* AssignedMaterial(const HostTag* textureTag, const MaterialOverride* materialOverride,
                               const HostDocument* document)
{
    HostMaterial* material = GetAssignedMaterial(textureTag, document);
    return material && materialOverride ? materialOverride->Resolve(material, document) : material;
}

// A missing tag and a failed read both give a default value, whatever the failed call may have
// left in the variant.
HostVariant ReadParameter(const HostTag* tag, Int32 id)
{
    HostVariant value;
    if (!tag || !tag->GetParameter(DescriptionId(id), value, 0))
        return HostVariant();
    return value;
}

// Used together with an equal UVW position to decide that two texture tags need only one binding.
bool SameShading(const HostTag* a, const HostTag* b)
{
    return ReadParameter(a, kTextureTagDistinctA) == ReadParameter(b, kTextureTagDistinctA) &&
           ReadParameter(a, kTextureTagDistinctB) == ReadParameter(b, kTextureTagDistinctB);
}

// The type position, in the object's tag list, of the last UVW tag of the list's first object.
int32_t LastUvwOfFirstObject(const TagRange& range)
{
    // The list may span several objects; only the owner of its first tag counts here. An empty
    // list or a null first tag leaves this null, and the loop then does not run.
    const HostObject* first = range.count > 0 && range.tags[0] ? range.tags[0]->GetObject() : nullptr;
    int32_t found = -1, seen = 0;
    for (int64_t i = 0; first && i < range.count && range.tags[i]; ++i) {
        if (!range.tags[i]->IsInstanceOf(Tuvw))
            continue;
        if (range.tags[i]->GetObject() == first)
            found = seen;
        // Counts UVW tags of other objects as well, so the result is a position in the whole list.
        // With tags UVW, texture, UVW on the first object and one more UVW on the next, the answer
        // is 1.
        ++seen;
    }
    return found;
}

// An empty name leaves the parameter untouched. A null primitive is passed for associations that
// are not tied to one object's binding record.
void Associate(LWShaderNode* node, int parameterIndex, const std::string& attribute, const char* primitive)
{
    if (!attribute.empty())
        node->SetAttributeAssociation(parameterIndex, attribute.c_str(), primitive);
}

// What the entry loop of one object needs.
struct EntryLoop {
    MaterialBuildContext& ctx;
    LWShaderNode* node;
    int parameterIndex;
    const char* parameter;
    const AssociationEntry* entries;
    int count;
    // Compared with the instance number of each binding; the builders pass 0 when there is no
    // material instance.
    int32_t instanceIndex;
    // Restricts the walk to texture tags that assign this material; null accepts any texture tag.
    HostMaterial* material;
    const MaterialOverride* materialOverride;
    HostDocument* document;

    // Resolves the entries in order for the object until one sets an association; whether one did.
    bool Run(TrackedObject& tracked, const HostString& attribute, bool tagLinkMode) const
    {
        const std::string attributeText = HostToStdString(attribute);
        for (int e = 0; e < count; ++e) {
            const AssociationEntry& entry = entries[e];
            AttributeBindingSet bindings;
            ResolveAttributeTags(tracked, bindings, entry, node->GetName(), attribute, tagLinkMode, material,
                                 materialOverride, document);
            // For AOV materials an object need not carry the material on a texture tag, so the
            // search is repeated without the restriction. That second walk stops at its first
            // binding.
            if (bindings.empty() && (ctx.flags & MATERIALFLAG_AOV)) {
                ResolveAttributeTags(tracked, bindings, entry, node->GetName(), attribute, tagLinkMode, nullptr,
                                     materialOverride, document);
                // Last resort for an object with no usable texture tag: a UVW tag on the object
                // itself. One found on another object of the tag list is refused. The binding has
                // instance -1 and so serves all instances.
                if (bindings.empty() && entry.tagType == Tuvw) {
                    int32_t position = -1, typePosition = -1;
                    HostTag* uvw = tracked.FindTag(Tuvw, position, typePosition);
                    if (uvw && uvw->GetObject() == tracked.Leaf())
                        bindings.insert(AttributeBinding{0, typePosition, -1, -1, nullptr});
                }
            }
            if (bindings.empty()) {
                LW_Log(LW_LOG_DEBUGVERBOSE,
                       "ShaderNode %s: Cannot resolve attribute for parameter '%s' tag '%s' for Object '%s' "
                       "Primitive '%s' TagType:%s. Skipping",
                       node->GetName(), parameter, attributeText.c_str(), tracked.GetName().c_str(),
                       tracked.uniqueName.c_str(), TagTypeName(entry.tagType));
                continue;
            }
            bool associated = false;
            for (const AttributeBinding& binding : bindings) {
                // Stays at its default for bindings without a texture tag, so the projection does
                // not tell such records apart.
                TextureTagProjection projection;
                if (binding.textureTag)
                    projection.Read(tracked, binding.textureTag, nullptr, nullptr);
                std::string name;
                // Recording comes before the instance test below, so that bindings belonging to
                // other instances also enter the maps and the mesh side knows about them. Without
                // association maps nothing is recorded and the parameter is not associated.
                bool recorded = ctx.attributeAssociations &&
                                AddAttributeBinding(*ctx.attributeAssociations, &name, tracked.uniqueName,
                                                    binding.instanceIndex, entry.kind, binding.tagIndex,
                                                    binding.textureTagIndex, nullptr, binding.fromTextureTag,
                                                    projection);
                // UV sets come with their tangents.
                if (recorded && entry.kind == ATTRIBUTE_KIND_UVW)
                    recorded = AddAttributeBinding(*ctx.attributeAssociations, nullptr, tracked.uniqueName,
                                                   binding.instanceIndex, ATTRIBUTE_KIND_TANGENT, binding.tagIndex,
                                                   binding.textureTagIndex, nullptr, binding.fromTextureTag,
                                                   projection);
                LWKX_ASSERT(recorded);
                if (!recorded)
                    continue;
                // With bindings for instances 0 and 1 and a current instance of 1, both are
                // recorded but only the second one's name is set on the node. If none matches, the
                // next entry is tried.
                if (binding.instanceIndex == -1 || binding.instanceIndex == instanceIndex) {
                    Associate(node, parameterIndex, name, tracked.uniqueName.c_str());
                    associated = true;
                }
            }
            if (associated)
                return true;
        }
        return false;
    }
};

// Turns a null user set into an empty one, so the builders' loops simply do nothing.
const TrackedObjectSet& UsersOf(const TrackedObjectSet* users)
{
    static const TrackedObjectSet none;
    return users ? *users : none;
}

// Checks node and parameter for null as well, so after it succeeds callers can use both freely.
bool FindParameterKinds(const LWShaderNode* node, const char* parameter, int& index, AssociationEntry (&entries)[3],
                        int& count)
{
    index = node && parameter ? node->GetParameterIndex(parameter) : -1;
    if (index == -1)
        return false;
    return GetAttributeAssociationKinds(node, index, entries, count);
}

} // namespace

bool AttributeBindingOrder::operator()(const AttributeBinding& a, const AttributeBinding& b) const
{
    // Comparing whether a texture tag is present, rather than its address, keeps the set's
    // iteration order the same from run to run.
    return std::make_tuple(a.fromTextureTag, a.tagIndex, a.textureTagIndex, a.instanceIndex, a.textureTag != nullptr) <
           std::make_tuple(b.fromTextureTag, b.tagIndex, b.textureTagIndex, b.instanceIndex, b.textureTag != nullptr);
}

bool GetAttributeAssociationKinds(const LWShaderNode* node, int parameterIndex, AssociationEntry (&entries)[3],
                                  int& count)
{
    count = 0;
    if (!node)
        return false;
    LWAttributeAssociationEntry found;
    bool has = false;
    // The loop ends on the first entry for the parameter, leaving it in found; later entries for
    // the same parameter are not looked at. When nothing matches, found may hold another
    // parameter's entry, which is why each branch tests has.
    for (int i = 0; !has && i < node->GetAttributeAssociationEntryCount(); ++i)
        has = node->GetAttributeAssociationEntry(i, found) && found.parameter == parameterIndex;
    if (has && found.texcoords && node->IsTextureSpaceParameter(parameterIndex)) {
        entries[count++] = AssociationEntry{1, ATTRIBUTE_KIND_UVW, Tuvw};
    } else if (has && node->IsAttributeNameParameter(parameterIndex) && found.vertexData) {
        // Order is priority: the entry loop stops at the first kind that gets associated, so a
        // vertex colour tag wins over a vertex map of the same name.
        entries[count++] = AssociationEntry{0, ATTRIBUTE_KIND_VERTEX_COLOR, Tvertexcolor};
        entries[count++] = AssociationEntry{0, ATTRIBUTE_KIND_VERTEX_MAP, Tvertexmap};
    } else if (has && node->IsAttributeNameParameter(parameterIndex) && found.tangents) {
        entries[count++] = AssociationEntry{1, ATTRIBUTE_KIND_TANGENT, Tuvw};
    } else {
        LW_Log(LW_LOG_ERROR, "Unknown attribute assocation");
        return false;
    }
    return true;
}

HostTag* FindNamedTagOnObject(const HostObject* object, Int32 tagType, const HostString& name)
{
    for (HostTag* tag = object ? object->GetFirstTag() : nullptr; tag; tag = tag->GetNext())
        if (tag->IsInstanceOf(tagType) && tag->GetName() == name)
            return tag;
    return nullptr;
}

void ResolveAttributeTags(TrackedObject& tracked, AttributeBindingSet& bindings, const AssociationEntry& entry,
                          const char* nodeName, const HostString& attribute, bool tagLinkMode,
                          HostMaterial* restriction, const MaterialOverride* materialOverride, HostDocument* document)
{
    const TagRange range = tracked.GetTags();
    // Worked out before the walk because a texture tag may come ahead of its UVW tag. For texture,
    // UVW, UVW on one object, the texture tag is served by position 1.
    const int32_t fallbackUvw = LastUvwOfFirstObject(range);
    const HostObject* firstUvwOwner = nullptr;
    int32_t servingUvw = -1; // type position of the UVW tag serving the next texture tag
    int32_t uvwSeen = 0;
    int32_t textureIndex = -1;
    for (int64_t i = 0; i < range.count && range.tags[i]; ++i) {
        HostTag* tag = range.tags[i];
        if (tag->IsInstanceOf(Tuvw)) {
            if (!firstUvwOwner)
                firstUvwOwner = tag->GetObject();
            // Only UVW tags of the first object found to own one can serve a texture tag; the
            // others still advance uvwSeen, since positions count the whole list.
            if (tag->GetObject() == firstUvwOwner)
                servingUvw = uvwSeen;
            ++uvwSeen;
            continue;
        }
        if (!tag->IsInstanceOf(Ttexture))
            continue;
        // Counted before the material test, so positions include texture tags of other materials.
        // For materials M, N, M and a restriction to M, the accepted positions are 0 and 2.
        ++textureIndex;
        if (restriction && AssignedMaterial(tag, materialOverride, document) != restriction)
            continue;

        // The name lookup does not depend on the texture tag at hand. The walk is still needed,
        // because at least one accepted texture tag must exist and its position goes into the
        // binding.
        if (!attribute.IsEmpty()) {
            int32_t position = -1, typePosition = -1;
            HostTag* named = tracked.FindTagByName(attribute, entry.tagType, position, typePosition);
            // FindTagByName may answer a tag that is not the first of its name on its owner, so
            // the position is taken again from the first namesake. If that one has no position in
            // the list, -1 rejects it.
            if (named && tagLinkMode) {
                // The first namesake on the tag's own object, placed where the mesh will look for it.
                HostTag* own = FindNamedTagOnObject(named->GetObject(), entry.tagType, attribute);
                if (!own || !tracked.GetTagIndex(own, position, typePosition))
                    typePosition = -1;
            }
            if (!named || typePosition == -1)
                continue;
            // A named attribute is the same for all instances, hence instance -1, and one binding
            // is enough.
            bindings.insert(AttributeBinding{0, typePosition, textureIndex, -1, nullptr});
            return;
        }
        if (!entry.fromTextureTag)
            return; // vertex maps and colours need a name

        // The nearest preceding UVW tag has priority; the fallback applies only while none has
        // been passed.
        const int32_t uvw = servingUvw != -1 ? servingUvw : fallbackUvw;
        // Only UVW projection cannot do without a UVW tag. With another projection the binding is
        // made with tag index -1.
        if (uvw == -1 && GetParamInt(tag, TEXTURETAG_PROJECTION) == TEXTUREPROJECTION_UVW) {
            LW_Log(LW_LOG_DEBUGVERBOSE, "ShaderNode %s: Cannot resolve tag '%s' for attribute '%s' on Object '%s' Primitive '%s'",
                   nodeName ? nodeName : "", "UVW", HostToStdString(attribute).c_str(), tracked.GetName().c_str(),
                   tracked.uniqueName.c_str());
            continue;
        }
        // Texture tags that share the UVW tag and both distinguishing parameters would shade
        // alike, so they must not use up another instance number.
        const bool duplicate = std::any_of(bindings.begin(), bindings.end(), [&](const AttributeBinding& b) {
            return b.tagIndex == uvw && b.textureTag && SameShading(b.textureTag, tag);
        });
        // The set's size before insertion becomes the instance number. Three accepted texture
        // tags, the third a duplicate of the second, give instances 0 and 1.
        if (!duplicate)
            bindings.insert(AttributeBinding{1, uvw, textureIndex, int32_t(bindings.size()), tag});
        // Without a restriction the texture tags may carry unrelated materials, so the first
        // binding is taken and no further instances are numbered.
        if (!restriction && !bindings.empty())
            return;
    }
}

bool AddAttributeBinding(MaterialAttributeAssociations& associations, std::string* attributeOut,
                         const std::string& uniqueName, int32_t instanceIndex, int32_t kind, int32_t tagIndex,
                         int32_t textureTagIndex, const HostTag* linked, uint8_t flag,
                         const TextureTagProjection& projection)
{
    SceneMaterialAssociationList& records = associations.bindings[uniqueName];
    // Starts at 0 for a new object and keeps the earlier maximum otherwise; the reference lets the
    // update below write straight into the map.
    int32_t& highest = associations.highestInstance.try_emplace(uniqueName, 0).first->second;
    const HostLink link = linked ? HostLink(linked->GetMarker()) : HostLink();
    const uint16_t useProjection = flag ? 1 : 0;
    // The instance is left out of the comparison on purpose of sharing: instances 0 and 1 with
    // equal values use one record and hence one attribute name.
    auto record = std::find_if(records.begin(), records.end(), [&](const SceneMaterialAssociation& r) {
        return r.kind == kind && r.binding.tagIndex == tagIndex && r.binding.textureTagIndex == textureTagIndex &&
               r.binding.tagLink == link && r.binding.useProjection == useProjection &&
               r.binding.projection.Equals(projection);
    });
    if (record == records.end()) {
        SceneMaterialAssociation added;
        // The binding derives the attribute name from these values. On failure nothing is appended
        // to the list.
        if (!added.binding.Set(kind, tagIndex, textureTagIndex, linked, 0, flag != 0, projection))
            return false;
        added.kind = kind;
        added.name = added.binding.attributeName;
        records.push_back(std::move(added));
        record = records.end() - 1;
    }
    // Instance 0 is already covered by the starting value and -1 names no particular instance.
    // Calls with 0, 2 and 1 leave 2.
    if (instanceIndex > 0)
        highest = std::max(highest, instanceIndex);
    if (instanceIndex != -1) {
        // A record some instances use is exported for those texture-tag positions only.
        record->indices.insert(instanceIndex);
        // The binding holds its own set of indices, so it has to be refreshed after each
        // insertion.
        record->binding.indices = record->indices;
        record->limited = true;
    }
    if (attributeOut)
        *attributeOut = record->name;
    return true;
}

bool AddAttributeAssociation(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter,
                             const HostString& attribute, const HostString& prefix, SceneMaterialInstance* instance,
                             const TrackedObjectSet* users, HostMaterial* material,
                             const MaterialOverride* materialOverride, HostDocument* document)
{
    AssociationEntry entries[3];
    int count = 0, index = -1;
    if (!FindParameterKinds(node, parameter, index, entries, count))
        return false;
    // Read only after FindParameterKinds has ruled out a null node.
    const std::string className = node->GetClassName();
    const bool direct = IsDirectAttribute(className, parameter);
    // The prefix is dropped for direct attributes and for an empty attribute. An empty name must
    // stay empty, because that is what selects the unnamed UVW search. Prefix "a_" with attribute
    // "b" gives "a_b".
    const HostString name = !direct && !prefix.IsEmpty() && !attribute.IsEmpty() ? prefix + attribute : attribute;
    const std::string nameText = HostToStdString(name);

    const EntryLoop loop{ctx,      node, index, parameter, entries, count, instance ? instance->index : 0,
                         material, materialOverride, document};
    for (TrackedObject* user : UsersOf(users)) {
        HostObject* object = user ? user->Leaf() : nullptr;
        if (!object)
            continue;
        const bool curve = IsCurveObject(object);
        if (direct || (curve && !name.IsEmpty())) {
            Associate(node, index, nameText, nullptr);
            continue;
        }
        // An unnamed curve attribute can be served only for the UVW kind; for other kinds the
        // parameter is left alone.
        if (curve) {
            for (int e = 0; e < count; ++e)
                if (entries[e].kind == ATTRIBUTE_KIND_UVW)
                    Associate(node, index, kCurveUV, nullptr);
            continue;
        }
        // The loop's result is ignored: a user without a matching tag is skipped with a log line,
        // and the function still returns true.
        if (TakesTagBindings(object))
            loop.Run(*user, name, false);
    }
    return true;
}

bool AddAttributeAssociationForTag(MaterialBuildContext& ctx, LWShaderNode* node, const char* parameter, HostTag* tag,
                                   SceneMaterialInstance* instance, const TrackedObjectSet* users,
                                   HostMaterial* material, const MaterialOverride* materialOverride,
                                   HostDocument* document)
{
    AssociationEntry entries[3];
    int count = 0, index = -1;
    if (!FindParameterKinds(node, parameter, index, entries, count))
        return false;
    // The tag's type is checked before any user is visited, so an unsupported or null tag changes
    // nothing on the node.
    const int32_t kind = !tag                             ? ATTRIBUTE_KIND_NONE
                         : tag->IsInstanceOf(Tvertexmap)   ? ATTRIBUTE_KIND_VERTEX_MAP
                         : tag->IsInstanceOf(Tvertexcolor) ? ATTRIBUTE_KIND_VERTEX_COLOR
                                                           : ATTRIBUTE_KIND_NONE;
    if (kind == ATTRIBUTE_KIND_NONE) {
        LW_Log(LW_LOG_ERROR, "ShaderNode %s: Unsupported tag type '%s' for parameter '%s'", node->GetName(),
               TagTypeName(tag ? tag->GetType() : 0), parameter);
        return false;
    }
    const HostString name = tag->GetName();
    const std::string nameText = HostToStdString(name);
    // Same-named tags of one type on the object are represented by the first of them, the same
    // choice the tag-link mode of the walk makes.
    HostTag* direct = FindNamedTagOnObject(tag->GetObject(), tag->GetType(), name);
    if (!direct)
        direct = tag;

    const EntryLoop loop{ctx,      node, index, parameter, entries, count, instance ? instance->index : 0,
                         material, materialOverride, document};
    for (TrackedObject* user : UsersOf(users)) {
        HostObject* object = user ? user->Leaf() : nullptr;
        if (!object)
            continue;
        if (IsCurveObject(object)) {
            Associate(node, index, nameText, nullptr);
            continue;
        }
        // Run does the association itself as a side effect, so on success there is nothing left to
        // do for this user.
        if (!TakesTagBindings(object) || loop.Run(*user, name, true))
            continue;
        // No texture tag leads to it: bind the tag itself.
        for (int e = 0; e < count; ++e) {
            // Entries of the other kind do not fit the tag. If the parameter does not accept the
            // tag's kind at all, nothing is bound.
            if (entries[e].kind != kind)
                continue;
            std::string attribute;
            // Both positions are -1 because the tag was not reached through the list; the link
            // identifies the record instead. Instance -1 leaves the record without an instance
            // limit.
            const bool recorded =
                ctx.attributeAssociations && AddAttributeBinding(*ctx.attributeAssociations, &attribute,
                                                                 user->uniqueName, -1, kind, -1, -1, direct, 0,
                                                                 TextureTagProjection());
            LWKX_ASSERT(recorded);
            if (recorded)
                Associate(node, index, attribute, user->uniqueName.c_str());
            break;
        }
    }
    return true;
}

bool AddHairAttributeAssociations(MaterialBuildContext& ctx, LWShaderNode* node, SceneMaterialInstance* instance,
                                  const TrackedObjectSet* users, HostMaterial* material,
                                  const MaterialOverride* materialOverride, HostDocument* document)
{
    // Being of another class is not a failure, so callers may pass any node, null included.
    if (!node || std::strcmp(node->GetClassName(), "KXHairAttribute") != 0)
        return true;
    static const char* const kPairs[][2] = {
        {"colorsprop", "__LWKX_hair_color_trans"},
        {"uvprop", "__LWKX_hair_uv"},
        {"translucencyprop", "__LWKX_hair_translucency"},
        {"specularprop", "__LWKX_hair_specular"},
        {"materialprop", "__LWKX_hair_material_data"},
    };
    // These parameters count as direct, so each name is set as it stands for users that have a
    // leaf object. The first parameter that cannot be associated ends the loop, leaving earlier
    // ones set.
    for (const auto& pair : kPairs)
        if (!AddAttributeAssociation(ctx, node, pair[0], HostString(pair[1]), HostString(), instance, users,
                                     material, materialOverride, document))
            return false;
    return true;
}
