/*
 * Writes starting values into the member ports of a node prototype's bundles. InitNodePortBundles
 * walks the shader class's parameters, finds each one's port through the node shader registry and
 * hands it to SetDefaultBundleValues, which chooses a setter by type. The setters reach members by
 * id with FindMember and write them with StoreDefault. Errors travel back up unchanged, and the
 * first one ends the walk, leaving earlier defaults in place.
 */
#include "nodes/NPortBundles.h"

#include "ShaderInfo.h"
#include "base/Utils.h"
#include "nodes/NNodeShaderRegistry.h"

#include <kx/string.h>

#include <array>
#include <string>

using namespace zentor;

namespace {

// A missing member fails as a store on an empty graph handle would.
Result<PortPrototype*> FindMember(PortPrototype* parent, const char* id)
{
    if (!parent)
        return EmptyGraphNodeError(__FILE__, __LINE__);
    // The result points at the child itself, so a write through it lands in the prototype. An
    // absent child is a null pointer and not an error; the caller decides whether that matters.
    for (PortPrototype& child : parent->children)
        if (child.id == Id(id))
            return &child;
    return static_cast<PortPrototype*>(nullptr);
}

// Here an absent member is an error. The value goes to both the defaultValue field and the
// default-value attribute so that the two agree; it is copied first because the second store moves
// it away.
Result<void> StoreDefault(PortPrototype* parent, const char* memberId, Data value)
{
    Result<PortPrototype*> member = FindMember(parent, memberId);
    if (member.IsError())
        return member.GetError();
    if (!*member)
        return EmptyGraphNodeError(__FILE__, __LINE__);
    (*member)->defaultValue = value;
    return (*member)->attributes.Set(Id(attr::kDefaultValue), std::move(value));
}

Data Tangent(Float v)
{
    return Data(Vector2{v, v});
}

// The left tangent is (-0.2, -0.2) and the right one (0.2, 0.2), so both lie on the diagonal
// between the spline's two end points.
Result<void> SetPointTangents(PortPrototype* point)
{
    Result<void> r = StoreDefault(point, "tangentleft", Tangent(-0.2));
    if (r.IsError())
        return r;
    return StoreDefault(point, "tangentright", Tangent(0.2));
}

// The "points" member is required, but the points in it are optional: a missing "_0" or "_1" is
// passed over without an error.
Result<void> SetSplineDefaults(PortPrototype* port)
{
    Result<PortPrototype*> points = FindMember(port, "points");
    if (points.IsError())
        return points.GetError();
    if (!*points)
        return EmptyGraphNodeError(__FILE__, __LINE__);
    // The first point keeps its position.
    Result<PortPrototype*> first = FindMember(*points, "_0");
    if (first.IsError())
        return first.GetError();
    if (*first) {
        Result<void> r = SetPointTangents(*first);
        if (r.IsError())
            return r;
    }
    Result<PortPrototype*> second = FindMember(*points, "_1");
    if (second.IsError())
        return second.GetError();
    if (!*second)
        return {};
    Result<void> r = StoreDefault(*second, "positionx", Data(Float(1.0)));
    if (r.IsOk())
        r = StoreDefault(*second, "positiony", Data(Float(1.0)));
    // Runs only if both position stores succeeded, so r keeps the first error.
    if (r.IsOk())
        r = SetPointTangents(*second);
    return r;
}

Result<void> SetGradientDefaults(PortPrototype* port)
{
    // Only knot "_0" is written. A gradient without it is left alone and counts as success.
    Result<PortPrototype*> knot = FindMember(port, "_0");
    if (knot.IsError())
        return knot.GetError();
    if (!*knot)
        return {};
    Result<void> r = StoreDefault(*knot, "color", Data(Color{0, 0, 0}));
    if (r.IsError())
        return r;
    return StoreDefault(*knot, "position", Data(Float(0.0)));
}

Result<void> SetFileDefaults(PortPrototype* port, const ShaderParamInfo* param)
{
    // Without a default text nothing is stored, and the port is not touched, so even a null port
    // passes here.
    const char* text = param->GetDefaultText();
    if (!text || !*text)
        return {};
    const ::Url url = StringToUrl(StdToHostString(text));
    return StoreDefault(port, "path", Data(zentor::Url{url.IsEmpty() ? std::string() : url.GetUrlText().ToUtf8()}));
}

} // namespace

Result<void> SetDefaultBundleValues(PortPrototype* port, const ShaderParamInfo* param)
{
    if (!param)
        return {};
    switch (param->GetType()) {
    case LW_GUITYPE_FILENAME: return SetFileDefaults(port, param);
    case LW_GUITYPE_COLORRAMP: return SetGradientDefaults(port);
    case LW_GUITYPE_CURVE: return SetSplineDefaults(port);
    default: return {}; // textures too: their files come from the user, never from the class
    }
}

Result<void> InitNodePortBundles(NodePrototype& prototype, const Id& templateId)
{
    const LWShaderGUIInfo* cls = FindShaderInfoByNodeId(templateId);
    const NodeShaderRegistry* registry = GetNodeShaderRegistry();
    if (!cls || !registry || cls->GetParamCount() <= 0)
        return {};
    for (int i = 0; i < cls->GetParamCount(); ++i) {
        const ShaderParamInfo* param = cls->GetParam(i);
        // Parameters that are unsupported or suppressed for this class are skipped before the port
        // lookup.
        if (!param || !ShaderInfo::IsParamSupported(param) || ShaderInfo::IsSuppressedParam(cls, param))
            continue;
        // The registry is searched by the parameter's address, so param must be the very object
        // the registry recorded.
        auto portId = registry->parameterIds.find(param);
        if (portId == registry->parameterIds.end())
            continue;
        Result<void> r = SetDefaultBundleValues(prototype.FindInput(Id(portId->second)), param);
        if (r.IsError())
            return r;
    }
    return {};
}
