// The light parameters that live in the light's shader graph while it has one, and the accessors
// every part of the light object reads and writes its parameters through.
#include "GraphMaterial.h"
#include "LightObject/LightGroups.h"
#include "LightObject/LightObject.h"
#include "base/LWFile.h"
#include "base/Utils.h"

#include <kx/customdata.h>

#include <iterator>

namespace {

// Pairs a parameter id with its port name in the graph's shader. A parameter without a row is not
// looked for in the graph and stays in the light's container.
const LightShaderParameter kLightParams[] = {
    {11002, "colorMode"},
    {11000, "color"},
    {11003, "temperature"},
    {11001, "tex0"},
    {11005, "unitsType"},
    {11006, "lumensperwatt"},
    {11004, "intensity"},
    {11022, "exposure"},
    {11007, "decayType"},
    {11008, "falloffStart"},
    {11009, "falloffStop"},
    {11020, "spotConeFalloffAngle"},
    {11021, "dropoff"},
    {10009, "shadow"},
    {10010, "shadowTransparency"},
    {10011, "SAMPLINGOVERRIDES_shadowSamplesScale"},
    {10012, "SAMPLINGOVERRIDES_numShadowSamples"},
};
// Port names repeat between tables with different ids: tex0 is 12000 here and 11001 in the table
// above. An id therefore has to be looked up in the table of the light's own kind.
const LightShaderParameter kDomeParams[] = {
    {12000, "tex0"},
    {12001, "envType"},
    {12024, "multiplier"},
    {12002, "tex0_gamma"},
    {12009, "tex1_gamma"},
    {12003, "color"},
    {12004, "background_enable"},
    {12005, "alphaReplaceEnable"},
    {12006, "alphaReplaceValue"},
    {12007, "backPlateEnabled"},
    {12008, "tex1"},
    {12011, "backPlateAspect"},
    {12012, "applyExposureCompensation"},
    {10009, "shadow"},
    {10010, "shadowTransparency"},
};
// The profile file is a graph parameter too, so GetLightFile may find it on the node and not in
// the container.
const LightShaderParameter kIESParams[] = {
    {13000, "profile"},
    {13003, "colorMode"},
    {13001, "color"},
    {13002, "temperature"},
    {13004, "multiplier"},
    {13005, "exposure"},
    {10009, "shadow"},
    {10010, "shadowTransparency"},
    {10011, "SAMPLINGOVERRIDES_shadowSamplesScale"},
    {10012, "SAMPLINGOVERRIDES_numShadowSamples"},
};
// Has no rows for 10011 and 10012, so those two stay in the container for this kind.
const LightShaderParameter kPortalParams[] = {
    {14002, "multiplier"},
    {14007, "exposure"},
    {14003, "tint_color"},
    {14004, "transparency"},
    {14006, "environment_shader"},
    {10009, "shadow"},
    {10010, "shadowTransparency"},
};
// Has no row for 10009, so that setting stays in the container even while the light has a graph.
const LightShaderParameter kSunParams[] = {
    {15000, "multiplier"},
    {15001, "useNonPhysicalIntensity"},
    {15002, "sun_disk_scale"},
    {15003, "haze"},
    {15004, "ozone"},
    {15005, "horizon_height"},
    {15006, "redblueshift"},
    {15007, "saturation"},
    {10010, "shadowTransparency"},
    {10011, "SAMPLINGOVERRIDES_shadowSamplesScale"},
    {10012, "SAMPLINGOVERRIDES_numShadowSamples"},
};

struct Table {
    const LightShaderParameter* entries;
    Int32 count;
};
// The shader kind is the index into this array, so the order must match the kind values.
const Table kTables[] = {
    {kLightParams, Int32(std::size(kLightParams))},
    {kDomeParams, Int32(std::size(kDomeParams))},
    {kIESParams, Int32(std::size(kIESParams))},
    {kPortalParams, Int32(std::size(kPortalParams))},
    {kSunParams, Int32(std::size(kSunParams))},
};

// Null for an unknown kind or an unlisted id. FindPortByName accepts that null and reports no
// port, so the result can be passed on unchecked.
const char* FindCoreName(Int32 kind, Int32 id)
{
    const LightShaderParameter* entries = nullptr;
    Int32 count = 0;
    if (!GetLightShaderParameterTable(kind, entries, count))
        return nullptr;
    for (Int32 i = 0; i < count; ++i)
        if (entries[i].id == id)
            return entries[i].coreName;
    return nullptr;
}

// Steps 3 to 5 of the lookup: the light's graph node and the port of a core parameter.
bool FindPortByName(const HostObject* light, const char* coreName, HostGraphNode*& node, Int32& portId)
{
    // Each step may fail, and node and portId are written only when all of them have succeeded, so
    // callers keep their own values on failure.
    HostDocument* doc = light ? light->GetDocument() : nullptr;
    if (!doc || !coreName)
        return false;
    HostMaterial* material = nullptr;
    HostGraphNode* found = GetTextureTagShaderNode(light, doc, nullptr, &material);
    if (!found || !material)
        return false;
    HostString className;
    // The port number depends on the shader's class, so the class name is needed before the port
    // can be looked up by name.
    GetGraphMaterialOutputShaderNode(material, &className);
    if (className.IsEmpty())
        return false;
    const Int32 port = GetShaderNodePortId(className, coreName);
    if (port < 0)
        return false;
    node = found;
    portId = port;
    return true;
}

// A connected port is no stored value.
bool IsPortFed(const HostGraphNode* node, Int32 portId)
{
    // A port that the node does not have counts as not connected.
    const HostGraphPort* port = node->GetInPortById(portId);
    return port && port->GetConnectionCount() > 0;
}

bool ReadPort(HostGraphNode* node, Int32 portId, HostVariant& value)
{
    // Refusing here sends the getters on to the container, since the node's own value is not what
    // a connected port delivers.
    if (IsPortFed(node, portId))
        return false;
    return node->GetParameter(DescriptionId(portId), value, 0);
}

bool HasContainer(const HostObject* light)
{
    return light && light->GetDataInstance();
}

} // namespace

bool GetLightShaderParameterTable(Int32 kind, const LightShaderParameter*& entries, Int32& count)
{
    // On a bad kind the two outputs are left untouched.
    if (kind < 0 || kind >= Int32(std::size(kTables)))
        return false;
    entries = kTables[kind].entries;
    count = kTables[kind].count;
    return true;
}

bool FindLightShaderParameter(const HostObject* light, Int32 id, HostGraphNode*& node, Int32& portId)
{
    // A light of no known kind has no table, so the graph is not searched at all.
    const Int32 kind = GetLightShaderKind(light);
    if (kind == LIGHTSHADER_NONE)
        return false;
    return FindPortByName(light, FindCoreName(kind, id), node, portId);
}

bool GetLightGraphParameter(const HostObject* light, Int32 id, HostVariant& value)
{
    HostGraphNode* node = nullptr;
    Int32 port = -1;
    // The port is read only when the search has succeeded; before that the node pointer is null.
    return FindLightShaderParameter(light, id, node, port) && ReadPort(node, port, value);
}

bool SetLightGraphParameter(HostObject* light, Int32 id, const HostVariant& value)
{
    HostGraphNode* node = nullptr;
    Int32 port = -1;
    // A connected port is not overwritten. The false result makes SetLightFloat and SetLightInt
    // store the value in the container instead.
    if (!FindLightShaderParameter(light, id, node, port) || IsPortFed(node, port))
        return false;
    return node->SetParameter(DescriptionId(port), value, 0);
}

bool GetLightGraphParameterByName(const HostObject* light, const char* coreName, HostVariant& value)
{
    HostGraphNode* node = nullptr;
    Int32 port = -1;
    // Skips the id tables, so it also reaches ports that have no parameter id.
    return FindPortByName(light, coreName, node, port) && ReadPort(node, port, value);
}

bool GetLightBool(const HostObject* light, Int32 id, bool def)
{
    // The getters share one order: the default without a container, then the graph's value, then
    // the stored one with the default behind it. Callers may therefore pass a null light.
    if (!HasContainer(light))
        return def;
    HostVariant v;
    if (GetLightGraphParameter(light, id, v))
        return v.GetBool();
    return light->GetDataInstance()->GetBool(id, def);
}

Int32 GetLightInt(const HostObject* light, Int32 id, Int32 def)
{
    if (!HasContainer(light))
        return def;
    HostVariant v;
    if (GetLightGraphParameter(light, id, v))
        return v.GetInt32();
    return light->GetDataInstance()->GetInt32(id, def);
}

double GetLightFloat(const HostObject* light, Int32 id, double def)
{
    if (!HasContainer(light))
        return def;
    HostVariant v;
    if (GetLightGraphParameter(light, id, v))
        return v.GetFloat();
    return light->GetDataInstance()->GetFloat(id, def);
}

Vector GetLightVector(const HostObject* light, Int32 id, const Vector& def)
{
    if (!HasContainer(light))
        return def;
    HostVariant v;
    if (GetLightGraphParameter(light, id, v))
        return v.GetVector();
    const HostVariant* stored = light->GetDataInstance()->Find(id);
    // A stored value of another type is not converted; the default is returned for it.
    return stored && stored->GetType() == HostVariant::Type::Vector ? stored->GetVector() : def;
}

LWFile GetLightFile(const HostObject* light, Int32 id)
{
    LWFile file;
    if (!HasContainer(light))
        return file;
    // Declared outside the branch because data may point into it and is read only after the branch
    // ends.
    HostVariant v;
    const CustomDataValue* data = nullptr;
    // Once the graph has answered, the container is not consulted, even when the value holds no
    // file; the result is then an empty file.
    if (GetLightGraphParameter(light, id, v))
        data = v.GetCustomData(LWFILE_DATATYPE);
    else
        data = light->GetDataInstance()->GetCustomData(id, LWFILE_DATATYPE);
    if (data)
        file = static_cast<const LWFile&>(*data);
    return file;
}

void SetLightFloat(HostObject* light, Int32 id, double value)
{
    // The value goes to one place only. After a successful graph write the container keeps its
    // older value, which the getters return again once the graph is gone.
    if (!HasContainer(light) || SetLightGraphParameter(light, id, HostVariant(value)))
        return;
    light->GetDataInstance()->SetFloat(id, value);
}

void SetLightInt(HostObject* light, Int32 id, Int32 value)
{
    if (!HasContainer(light) || SetLightGraphParameter(light, id, HostVariant(value)))
        return;
    light->GetDataInstance()->SetInt32(id, value);
}

HostObject* FindLightForShaderNode(const HostGraphNode* node, const HostDocument* document)
{
    // Finds the light whose graph link names this node, or null when none does or an argument is
    // missing.
    if (!node || !document)
        return nullptr;
    // Depth first, children before the next sibling, without recursion.
    HostObject* o = document->GetFirstObject();
    while (o) {
        if (o->IsInstanceOf(ID_LIGHT_OBJECT)) {
            HostVariant link;
            if (o->GetParameter(DescriptionId(DescLevel{LIGHT_GRAPH_NODE, DTYPE_BASELISTLINK, 0}), link, 0) &&
                link.GetType() == HostVariant::Type::Link) {
                // Graph nodes live in their material's graph, outside the document's link index:
                // the link names the node by its marker.
                HostElement* e = document->ResolveLink(link.GetLink());
                // A link that resolves is compared by element. One that does not resolve is
                // compared by marker, and an empty link is ruled out first so that it cannot
                // match.
                const bool same = e ? e->ToGraphNode() == node
                                    : !link.GetLink().IsEmpty() && link.GetLink().GetTarget() == node->GetMarker();
                // The node must also be a graph shader node; a matching link alone is not enough.
                if (same && node->IsInstanceOf(ID_GRAPH_SHADER_NODE))
                    return o;
            }
        }
        if (HostObject* down = o->GetDown()) {
            o = down;
            continue;
        }
        // Climbs until some ancestor has a next sibling. From the last child of the last top-level
        // object it climbs past the root, o becomes null and the walk ends.
        while (o && !o->GetNext())
            o = o->GetUp();
        if (o)
            o = o->GetNext();
    }
    return nullptr;
}
