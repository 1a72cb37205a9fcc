// Graph materials into node materials: every legacy node becomes one node of the plug-in's node
// space, its parameters port values and its wires port connections.
#include "MaterialConversion.h"

#include "ColorSettings.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"
#include "ShaderInfo.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeUtils.h"

#include "base/Files.h"
#include "base/HostEnvironment.h"
#include "base/LWFile.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <kx/graph.h>
#include <lw/lwcore.h>

#include <string>

using zentor::Data;
using zentor::Id;
using zentor::Result;

namespace {

constexpr const char* kAssertFile = "source/MaterialConversionNodes";
// The new material is created with this type and carries the node graph, while kGraphMaterial
// below is the type the source must have. Neither number changes during a conversion.
constexpr Int32 kStandardMaterial = 5703;
constexpr Int32 kGraphMaterial = 1036224;
// Container id under which a legacy constant node keeps the type number of its value. The value
// itself sits under GVCONSTANT_VALUE, and both must be present before anything is written to the
// new node.
constexpr Int32 kConstantDataType = 200000001;
// This id reads the material id from the output node's container, and the next one is the input
// port for the same setting. The value is copied, but a wire into that port is dropped by
// TargetPort.
constexpr Int32 kOutputMaterialId = 11000;
constexpr Int32 kOutputMaterialIdPort = 10005;
// The OSL node's source: mode, code and file.
constexpr Int32 kOSLSourceMode = 2003;
constexpr Int32 kOSLSourceCode = 2000;
constexpr Int32 kOSLSourceFile = 2004;
// Serves both as the node id and as the start of the ids of its source ports, so changing it
// changes those ports as well.
constexpr const char* kOSLNodeId = "lorvane4kx.node.osl";
constexpr const char* kValueNodeId = "zentor.node.type";

// The pointer is null when the container has no entry for the id; callers test for that and fall
// back to a default value.
const HostVariant* Stored(const BaseContainer& data, Int32 id)
{
    return data.Find(id);
}

// An absent entry yields a default Vector, so the port is still written with that value and does
// not keep the default of the new node.
Vector StoredVector(const BaseContainer& data, Int32 id)
{
    const HostVariant* v = Stored(data, id);
    return v ? v->GetVector() : Vector();
}

zentor::Color ToColor(const Vector& v)
{
    return {v.x, v.y, v.z};
}

zentor::Matrix ToNodeMatrix(const Matrix& m)
{
    zentor::Matrix out;
    // The offset comes first, then the three axes, each taking three consecutive slots. For
    // example m.off.y lands in v[1] and m.v2.x, with i = 2, lands in v[6]. Changing this order
    // would mix up translation and axes.
    const Vector parts[4] = {m.off, m.v1, m.v2, m.v3};
    for (int i = 0; i < 4; ++i) {
        out.v[i * 3 + 0] = parts[i].x;
        out.v[i * 3 + 1] = parts[i].y;
        out.v[i * 3 + 2] = parts[i].z;
    }
    return out;
}

zentor::ColorA ToRenderColorA(const ColorConverter& colours, double r, double g, double b, double a)
{
    const Vector4 c = colours.ToRenderKeepAlpha(Vector4{r, g, b, a});
    return {c.x, c.y, c.z, c.w};
}

// The port of the parameter's variadic entry k.
Result<GraphNode> EntryPort(const GraphNode& list, Int32 k)
{
    // The lookup is by number, counted from 0, so the list must already have been given its
    // entries by SetPortInsertIndices. A lookup can succeed and still deliver an invalid node;
    // turning that into an error lets callers dereference the result after one check.
    Result<GraphNode> entry = GraphNodeFindChild(list, zentor::GetNumberedId(k));
    if (entry.IsError())
        return entry;
    if (!GraphNodeIsValid(*entry))
        return zentor::EmptyGraphNodeError(__FILE__, __LINE__);
    return entry;
}

// Finds an input port in two steps, first the node's input list and then the child with the given
// id. An unknown port comes back as an error, never as an invalid node, so a caller only has to
// test IsError.
Result<GraphNode> InputPortOf(const GraphNode& node, const Id& portId)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(node);
    if (inputs.IsError())
        return inputs;
    Result<GraphNode> port = GraphNodeFindChild(*inputs, portId);
    if (port.IsError())
        return port;
    if (!GraphNodeIsValid(*port))
        return zentor::EmptyGraphNodeError(__FILE__, __LINE__);
    return port;
}

Result<void> WriteCurve(const GraphNode& node, const Id& portId, const CurveData* curve,
                        const zentor::GraphModelRef& graph)
{
    Result<GraphNode> port = InputPortOf(node, portId);
    if (port.IsError())
        return port.GetError();
    // Knots are not direct children of the curve's port but of its "points" child, unlike gradient
    // knots, which hang directly below their port.
    Result<GraphNode> points = GraphNodeFindChild(*port, Id("points"));
    if (points.IsError())
        return points.GetError();
    if (!GraphNodeIsValid(*points))
        return zentor::EmptyGraphNodeError(__FILE__, __LINE__);
    const Int32 count = curve ? curve->GetKnotCount() : -1;
    if (Result<void> r = SetPortInsertIndices(*points, count); r.IsError())
        return r;
    // EntryPort looks the entries up by number in the loop below, so sizing the list and
    // validating the graph have to come before the first knot is written.
    if (Result<void> r = GraphValidate(graph); r.IsError())
        return r;
    for (Int32 k = 0; k < count; ++k) {
        const CurveKnot& knot = *curve->GetKnot(k);
        Result<GraphNode> entry = EntryPort(*points, k);
        if (entry.IsError())
            return entry.GetError();
        // An interpolation outside the three known ones is reported and then written as linear, so
        // one odd knot does not stop the material from being converted.
        const char* interpolation = "linear";
        switch (knot.interpolation) {
        case CURVEINTERPOLATION_SPLINE: interpolation = "spline"; break;
        case CURVEINTERPOLATION_LINEAR: interpolation = "linear"; break;
        case CURVEINTERPOLATION_CUBIC: interpolation = "cubic"; break;
        default: ReportAssertion(kAssertFile, __LINE__); break;
        }
        // Knot flags are packed as bits in one integer, while the node has a separate boolean port
        // for each. The comparison with 0 reduces the masked bit to true or false whatever its
        // position.
        const auto flag = [&](Int32 bit) { return Data((knot.flags & bit) != 0); };
        const std::pair<const char*, Data> values[] = {
            {"positionx", Data(Float(knot.position.x))},
            {"positiony", Data(Float(knot.position.y))},
            {"tangentleft", Data(zentor::Vector2{knot.leftTangent.x, knot.leftTangent.y})},
            {"tangentright", Data(zentor::Vector2{knot.rightTangent.x, knot.rightTangent.y})},
            {"lockx", flag(CURVEKNOT_LOCKX)},
            {"locky", flag(CURVEKNOT_LOCKY)},
            {"breaktangent", flag(CURVEKNOT_BREAKTANGENT)},
            {"keepvisualangle", flag(CURVEKNOT_KEEPVISUALANGLE)},
            {"lockangle", flag(CURVEKNOT_LOCKANGLE)},
            {"locklength", flag(CURVEKNOT_LOCKLENGTH)},
            {"interpolation", Data(Id(interpolation))},
        };
        // The first port that refuses its value ends the whole curve with that error, which
        // travels up to GraphMaterialToNodeMaterial and makes it give up the new material.
        for (const auto& [child, value] : values)
            if (Result<void> r = SetChildPortValue(*entry, Id(child), value); r.IsError())
                return r;
    }
    return {};
}

Result<void> WriteGradient(const GraphNode& node, const Id& portId, const Gradient* gradient,
                           const ColorConverter& colours, const zentor::GraphModelRef& graph)
{
    Result<GraphNode> port = InputPortOf(node, portId);
    if (port.IsError())
        return port.GetError();
    // Without a gradient the count is 0: the port is sized to no entries, the loop does not run
    // and the call succeeds.
    const Int32 count = gradient ? gradient->GetKnotCount() : 0;
    if (Result<void> r = SetPortInsertIndices(*port, count); r.IsError())
        return r;
    if (Result<void> r = GraphValidate(graph); r.IsError())
        return r;
    for (Int32 j = 0; j < count; ++j) {
        const GradientKnot& knot = gradient->GetKnot(j);
        Result<GraphNode> entry = EntryPort(*port, j);
        if (entry.IsError())
            return entry.GetError();
        // The stored numbers have gaps, so each is mapped by name. A stored 3 becomes
        // "linearknot"; a stored 4 matches no case, is reported, and keeps the "smoothknot" set
        // here.
        const char* interpolation = "smoothknot";
        switch (knot.interpolation) {
        case 0: interpolation = "cubicknot"; break;
        case 1: interpolation = "cubicbias"; break;
        case 2: interpolation = "smoothknot"; break;
        case 3: interpolation = "linearknot"; break;
        case 5: interpolation = "none"; break;
        case 8: interpolation = "blend"; break;
        default: ReportAssertion(kAssertFile, __LINE__); break;
        }
        // Only the colour goes through the colour converter; position and bias are copied as they
        // are.
        const std::pair<const char*, Data> values[] = {
            {"color", Data(ToColor(colours.ToRender(knot.color)))},
            {"position", Data(Float(knot.position))},
            {"bias", Data(Float(knot.bias))},
            {"interpolation", Data(Id(interpolation))},
        };
        for (const auto& [child, value] : values)
            if (Result<void> r = SetChildPortValue(*entry, Id(child), value); r.IsError())
                return r;
    }
    return {};
}

// Works on a local copy, because the path is rewritten before it is stored and the source's data
// must stay untouched. When nothing is stored, the reset file is written instead, so the bundle is
// filled in either case.
Result<void> WriteFile(const GraphNode& node, const Id& portId, const LWFile* stored)
{
    LWFile file;
    file.Reset();
    if (stored)
        file = *stored;
    HostDocument* active = kx::Host() ? kx::Host()->GetActiveDocument() : nullptr;
    HostString path = ToRelativeTexturePath(file.path, false, false, active);
    TrimString(path, U' ');
    file.path = path;
    return WriteFilePortBundle(node, portId, 0, file);
}

} // namespace

// The id of the output node's material id port, written out in CreateConvertedNode, begins with
// this same text; the two have to be changed together.
const char* OutputNodeId()
{
    return "lorvane4kx.node.output";
}

// Groups are accepted although CreateConvertedNode makes no node for them: their contents are
// collected as entries of their own. Remarks are not listed here because the collector skips them
// before it asks. A null node is not convertible.
bool IsConvertibleGraphNode(const HostGraphNode* node)
{
    if (!node)
        return false;
    switch (node->GetType()) {
    case ID_GV_SHADER:
    case ID_GV_OUTPUT:
    case ID_GV_OSLSHADER:
    case GVgroup:
    case GVconstant: return true;
    default: return false;
    }
}

// Walks depth first, a node before its children and those before its next sibling. With siblings A
// and B, where A holds A1 and A2, the order is A, A1, A2, B, giving the indices 0 to 3. The
// recursion always asks for siblings, so withSiblings matters only for the node the caller passes
// in.
void CollectLegacyGraphNodes(HostGraphNode* node, GraphConversionState& state, bool withSiblings)
{
    for (HostGraphNode* n = node; n; n = withSiblings ? n->GetNext() : nullptr) {
        // Skipping here also leaves out whatever lies below the remark and keeps it out of
        // endNodes, although it feeds nothing.
        if (n->GetType() == GVremark)
            continue;
        // Tracks are looked at only on convertible nodes. Nothing is lost by that, since either
        // flag alone is enough to stop the conversion.
        if (!IsConvertibleGraphNode(n))
            state.unsupportedNodeSeen = true;
        else if (n->HasAnimationTracks())
            state.animatedNodeSeen = true;
        // One connected output is enough, so the search stops at the first. A node without output
        // ports, or with none connected, counts as an end node.
        bool fedSomething = false;
        for (Int32 i = 0; i < n->GetOutPortCount() && !fedSomething; ++i)
            fedSomething = n->GetOutPort(i) && n->GetOutPort(i)->GetConnectionCount() > 0;
        if (!fedSomething)
            state.endNodes.push_back(n);
        // A node gets one entry and one index, even if it is reached again. The index is the
        // vector's size before the append, so it points at the entry about to be added. A position
        // is kept instead of a pointer because the vector moves its entries when it grows.
        if (!state.index.count(n)) {
            state.index[n] = state.nodes.size();
            state.nodes.push_back({n, GraphNode()});
        }
        if (n->GetDown())
            CollectLegacyGraphNodes(n->GetDown(), state, true);
    }
}

Result<void> ConvertGraphNodeParameter(const BaseContainer& data, const GraphNode& node, const LWShaderGUIInfo* cls,
                                       const ShaderParamInfo* param, const ColorConverter& colours,
                                       HostDocument* document, HostMaterial* material,
                                       const zentor::GraphModelRef& graph)
{
    // Parameters the node space does not take count as success, not as errors: their ports are
    // left alone and the caller goes on with the next parameter.
    if (!cls || !param || !ShaderInfo::IsParamSupported(param) || ShaderInfo::IsSuppressedParam(cls, param) ||
        !param->IsVisibleForHost())
        return {};
    // A parameter without a matching port is reported and its value dropped, but the rest of the
    // node is still converted.
    const Id port = ShaderParamPortId(node, param);
    if (port.IsEmpty()) {
        ReportAssertion(kAssertFile, __LINE__);
        return {};
    }
    // The legacy value is stored under the parameter's description id, so this id is the key for
    // each container read below.
    const Int32 d = ShaderInfo::GetParamDescId(cls, param);
    const HostVariant* v = Stored(data, d);
    switch (param->GetType()) {
    case LW_GUITYPE_COLOR_RGB:
    case LW_GUITYPE_CLOSURE:
        return SetInputPortValue(node, port, Data(ToColor(colours.ToRender(StoredVector(data, d)))));
    case LW_GUITYPE_COLOR_RGBA: {
        const auto* c = static_cast<const LWColorAlpha*>(data.GetCustomData(d, LWCOLORALPHA_DATATYPE));
        // A missing colour becomes black with alpha 1, so that it is opaque and not fully
        // transparent.
        const zentor::ColorA value = c ? ToRenderColorA(colours, c->red, c->green, c->blue, c->alpha)
                                       : zentor::ColorA{0, 0, 0, 1};
        return SetInputPortValue(node, port, Data(value));
    }
    case LW_GUITYPE_FLOAT3: {
        const Vector x = StoredVector(data, d);
        return SetInputPortValue(node, port, Data(zentor::Vector3{x.x, x.y, x.z}));
    }
    case LW_GUITYPE_FLOAT2: {
        const Vector x = StoredVector(data, d);
        return SetInputPortValue(node, port, Data(zentor::Vector2{x.x, x.y}));
    }
    case LW_GUITYPE_FLOAT: return SetInputPortValue(node, port, Data(Float(data.GetFloat(d))));
    case LW_GUITYPE_BOOL: return SetInputPortValue(node, port, Data(data.GetBool(d)));
    // Integers are widened to Int64 before they are stored, as for the other integer values
    // written to ports in this conversion.
    case LW_GUITYPE_INT: return SetInputPortValue(node, port, Data(Int64(data.GetInt32(d))));
    case LW_GUITYPE_MATRIX4X4:
        return SetInputPortValue(node, port, Data(ToNodeMatrix(v ? v->GetMatrix() : Matrix())));
    case LW_GUITYPE_CURVE:
        return WriteCurve(node, port, static_cast<const CurveData*>(data.GetCustomData(d, CUSTOMDATATYPE_CURVE)),
                          graph);
    case LW_GUITYPE_TEXTURE:
    case LW_GUITYPE_FILENAME:
        // A file name (an IES profile) travels in the same bundle as a texture.
        return WriteFile(node, port, static_cast<const LWFile*>(data.GetCustomData(d, LWFILE_DATATYPE)));
    case LW_GUITYPE_LIGHT:
    case LW_GUITYPE_CAMERAPICKER: {
        HostElement* linked = data.GetLink(d, document);
        // A picker that names nothing (or an element gone since) keeps the port's default
        // instead of failing the whole material.
        if (!linked)
            return {};
        // The port receives a reference made through the material being built, not the element
        // pointer itself. The material argument must therefore be the new one, which is what
        // ConvertClassParameters passes.
        Result<Data> reference = HostMaterialMakeElementReference(material, Id(kNodeSpaceId), linked);
        if (reference.IsError())
            return reference.GetError();
        return SetInputPortValue(node, port, *reference);
    }
    case LW_GUITYPE_TSPACE:
    case LW_GUITYPE_CSPACE:
    case LW_GUITYPE_STRING:
    // These four kinds are kept as text on both sides, so the string is copied without being
    // interpreted.
    case LW_GUITYPE_COLORSPACE: return SetInputPortValue(node, port, Data(data.GetString(d)));
    case LW_GUITYPE_COLORRAMP:
        return WriteGradient(node, port,
                             static_cast<const Gradient*>(data.GetCustomData(d, CUSTOMDATATYPE_GRADIENT)), colours,
                             graph);
    case LW_GUITYPE_AOVNAME: {
        const auto* aov = static_cast<const LWAOVRef*>(data.GetCustomData(d, DTYPE_LWAOVREF));
        // Only the name is carried over; other settings held by the reference are not transferred.
        return SetInputPortValue(node, port, Data(aov ? aov->name : HostString()));
    }
    default: return {};
    }
}

namespace {

// One conversion's new material and graph; a node-system error is reported where it is handled
// and takes the material back out of the document.
struct NodeConversion {
    HostMaterial* source = nullptr;
    HostMaterial* created = nullptr;
    // Null means that no transaction is open. Abandon relies on this to decide whether there is
    // something to roll back.
    zentor::GraphModelRef graph;
    zentor::GraphTransaction transaction;
    // Set up once from the document before the first node is made, then shared by the parameters
    // and constants of the whole graph.
    ColorConverter colours;

    // Returns the null that Abandon gives, so the caller can report, clean up and leave in one
    // return statement.
    HostMaterial* Fail(const zentor::Error& error)
    {
        zentor::ReportError(error);
        return Abandon();
    }
    // The order matters: open changes are rolled back while the graph still exists, the handle is
    // released, and only then is the material that owns the graph destroyed. Both members end up
    // null, so a second call would do nothing more.
    HostMaterial* Abandon()
    {
        if (graph)
            GraphTransactionRollback(transaction);
        graph = nullptr;
        if (created) {
            kx::Print("Lorvane: material '" + HostToStdString(source->GetName()) +
                          "' cannot be converted: the node graph cannot be built.",
                      CONSOLE_WARNING);
            created->Destroy();
        }
        created = nullptr;
        return nullptr;
    }
};

Result<void> ConvertClassParameters(NodeConversion& c, const GraphConversionState::Entry& entry,
                                    const LWShaderGUIInfo* cls, const BaseContainer* data, HostDocument* document)
{
    // Without class information or a container the loop does not run and the call succeeds,
    // leaving the node with its default values.
    for (int i = 0; cls && data && i < cls->GetParamCount(); ++i)
        if (Result<void> r = ConvertGraphNodeParameter(*data, entry.node, cls, cls->GetParam(i), c.colours, document,
                                                       c.created, c.graph);
            r.IsError())
            return r;
    return {};
}

// Makes the new node for one entry and stores it in entry.node before writing values, since the
// parameter code reads it from there. Wires are left to ConnectConvertedNode. An entry whose node
// stays empty, as for a group, is treated there as giving no source.
Result<void> CreateConvertedNode(NodeConversion& c, GraphConversionState::Entry& entry, HostDocument* document)
{
    HostGraphNode* legacy = entry.legacy;
    BaseContainer* data = legacy->GetOperatorContainer();
    switch (legacy->GetType()) {
    case ID_GV_OUTPUT: {
        Result<GraphNode> made = CreateGraphNode(c.graph, Id(OutputNodeId()), HostString("Output"));
        if (made.IsError())
            return made.GetError();
        entry.node = *made;
        return SetInputPortValue(entry.node, Id("lorvane4kx.node.output.materialid"),
                                 Data(Int64(data ? data->GetInt32(kOutputMaterialId) : 0)));
    }
    case ID_GV_SHADER: {
        const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(legacy);
        const Id nodeId = cls ? NodeIdForShaderClass(cls) : Id();
        if (nodeId.IsEmpty())
            ReportAssertion(kAssertFile, __LINE__);
        Result<GraphNode> made = CreateGraphNode(c.graph, nodeId, legacy->GetName());
        if (made.IsError())
            return made.GetError();
        entry.node = *made;
        return ConvertClassParameters(c, entry, cls, data, document);
    }
    case GVconstant: {
        Result<GraphNode> made = CreateGraphNode(c.graph, Id(kValueNodeId), legacy->GetName());
        if (made.IsError())
            return made.GetError();
        entry.node = *made;
        const HostVariant* value = data ? data->Find(GVCONSTANT_VALUE) : nullptr;
        const HostVariant* type = data ? data->Find(kConstantDataType) : nullptr;
        // A constant lacking its value or its type still gets a node, so wires leaving it can be
        // connected; only its ports keep their defaults.
        if (!value || !type)
            return {};
        Data datatype, in;
        // Sets the type and the value together, so a case below cannot fill one and forget the
        // other.
        const auto typed = [&](const char* typeId, Data v) {
            datatype = Data(Id(typeId));
            in = std::move(v);
        };
        namespace types = zentor::types;
        const Vector vector = value->GetVector();
        // The stored type number decides both the type of the new node and how the value is read.
        // For 19 the type is kFloat and the value comes from GetFloat; for 3 and 23 the same
        // vector is used, but only 3 passes it through the colour converter.
        switch (type->GetInt32()) {
        case 3: typed(types::kColor, Data(ToColor(c.colours.ToRender(vector)))); break;
        case 15: typed(types::kInt, Data(Int64(value->GetInt32()))); break;
        case 19: typed(types::kFloat, Data(Float(value->GetFloat()))); break;
        case 23: typed(types::kVector, Data(zentor::Vector3{vector.x, vector.y, vector.z})); break;
        case 25: typed(types::kMatrix, Data(ToNodeMatrix(value->GetMatrix()))); break;
        case 130: typed(types::kString, Data(value->GetString())); break;
        case 131: typed(types::kUrl, Data(TextUrl(value->GetPath().GetString()))); break;
        case 400006001: typed(types::kBool, Data(value->GetInt32() != 0)); break;
        case 400007013: {
            const auto* ca = static_cast<const LWColorAlpha*>(data->GetCustomData(GVCONSTANT_VALUE, LWCOLORALPHA_DATATYPE));
            // Returns before either port is written, so the node does not end up with a colour
            // type and no matching value. A type number not listed in this switch is handled the
            // same way.
            if (!ca)
                return {};
            typed(types::kColorA, Data(ToRenderColorA(c.colours, ca->red, ca->green, ca->blue, ca->alpha)));
            break;
        }
        default: return {};
        }
        // The type is written ahead of the value, so the node already has its data type when "in"
        // receives the value.
        if (Result<void> r = SetInputPortValue(entry.node, Id("datatype"), datatype); r.IsError())
            return r;
        return SetInputPortValue(entry.node, Id("in"), in);
    }
    case ID_GV_OSLSHADER: {
        Result<GraphNode> made = CreateGraphNode(c.graph, Id(kOSLNodeId), legacy->GetName());
        if (made.IsError())
            return made.GetError();
        entry.node = *made;
        // Joined with the names below, this gives port ids such as
        // "lorvane4kx.node.osl.internal.sourcemode".
        const std::string prefix = std::string(kOSLNodeId) + ".internal.";
        if (Result<void> r = SetInputPortValue(entry.node, Id(prefix + "sourcemode"),
                                               Data(Int64(data ? data->GetInt32(kOSLSourceMode) : 0)));
            r.IsError())
            return r;
        if (Result<void> r = SetInputPortValue(entry.node, Id(prefix + "sourcecode"),
                                               Data(data ? data->GetString(kOSLSourceCode) : HostString()));
            r.IsError())
            return r;
        const HostVariant* file = data ? data->Find(kOSLSourceFile) : nullptr;
        if (Result<void> r = SetInputPortValue(entry.node, Id(prefix + "sourcepath"),
                                               Data(TextUrl(file ? file->GetPath().GetString() : HostString())));
            r.IsError())
            return r;
        // The compiled class's ports exist only once the source has been committed.
        if (Result<void> r = GraphTransactionCommit(c.transaction); r.IsError())
            return r;
        // The commit ended the running transaction, yet the parameters, the remaining nodes and
        // the wires still have to be written. The new one replaces it in the shared state, so the
        // final commit and a rollback act on the open transaction. A later rollback covers only
        // what came after this point; the earlier part goes when the material is destroyed.
        Result<zentor::GraphTransaction> next = GraphBeginTransaction(c.graph);
        if (next.IsError())
            return next.GetError();
        c.transaction = std::move(*next);
        const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(legacy);
        return ConvertClassParameters(c, entry, cls, data, document);
    }
    // Groups arrive here and succeed without a node.
    default: return {};
    }
}

// The port the legacy input becomes on the new node; empty when it gives no connection.
Id TargetPort(const GraphConversionState::Entry& entry, Int32 legacyPort)
{
    HostGraphNode* legacy = entry.legacy;
    if (legacy->GetType() == ID_GV_OUTPUT) {
        if (legacyPort == kOutputMaterialIdPort)
            return Id();
        // Legacy output ports are numbered in a row from GRAPH_OUTPUT_FIRST_PORT, and the distance
        // from it is the slot. The first port plus 2 gives slot 2. Only slots 0 to 4 exist on the
        // new node; another number is reported and the wire dropped.
        const Int32 slot = legacyPort - GRAPH_OUTPUT_FIRST_PORT;
        if (slot < 0 || slot > 4) {
            ReportAssertion(kAssertFile, __LINE__);
            return Id();
        }
        return OutputNodePortId(slot);
    }
    if (legacy->GetType() == ID_GV_SHADER || legacy->GetType() == ID_GV_OSLSHADER) {
        const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(legacy);
        const ShaderParamInfo* param = cls ? ShaderInfo::FindParamByDescId(cls, legacyPort) : nullptr;
        // Texture parameters take no wire in the new graph; their file has already been written as
        // a port value by ConvertGraphNodeParameter.
        if (!param || param->GetType() == LW_GUITYPE_TEXTURE)
            return Id();
        return ShaderParamPortId(entry.node, param);
    }
    // Reached for constants and groups, whose inputs have no counterpart in the new graph. The
    // wire is reported and left out, and the conversion continues.
    ReportAssertion(kAssertFile, __LINE__);
    return Id();
}

// Counterpart of TargetPort for the feeding end. A constant has the single output "out" whatever
// its type; shader and OSL nodes look theirs up by description id. Output nodes and groups feed
// nothing in the new graph, so they return an empty id.
Id SourcePort(const GraphConversionState::Entry& entry, Int32 legacyPort)
{
    HostGraphNode* legacy = entry.legacy;
    if (legacy->GetType() == GVconstant)
        return Id("out");
    if (legacy->GetType() != ID_GV_SHADER && legacy->GetType() != ID_GV_OSLSHADER)
        return Id();
    const LWShaderGUIInfo* cls = GetGraphNodeShaderInfo(legacy);
    const ShaderOutputInfo* output = cls ? ShaderInfo::FindOutputByDescId(cls, legacyPort) : nullptr;
    return output ? ShaderOutputPortId(entry.node, output) : Id();
}

// Walks only the inputs, so a wire is handled once, from its receiving end. Wires that cannot be
// carried over are skipped without an error; only a connection the new graph refuses stops the
// conversion.
Result<void> ConnectConvertedNode(const GraphConversionState& state, const GraphConversionState::Entry& entry)
{
    HostGraphNode* legacy = entry.legacy;
    for (Int32 i = 0; i < legacy->GetInPortCount(); ++i) {
        HostGraphPort* in = legacy->GetInPort(i);
        HostGraphNode* feeding = nullptr;
        HostGraphPort* feedingPort = nullptr;
        if (!in || !FollowPortConnection(in, feeding, feedingPort) || !feeding || !feedingPort)
            continue;
        const Id target = TargetPort(entry, in->GetMainId());
        if (target.IsEmpty())
            continue;
        // The map leads from the legacy node to its position in state.nodes. Entries must
        // therefore not be reordered or removed between collecting and connecting. A feeding node
        // that was never collected, such as a remark, is reported and its wire dropped.
        auto found = state.index.find(feeding);
        if (found == state.index.end()) {
            ReportAssertion(kAssertFile, __LINE__);
            continue;
        }
        const GraphConversionState::Entry& from = state.nodes[found->second];
        const Id source = SourcePort(from, feedingPort->GetMainId());
        // The feeding entry may have no new node. The receiving entry needs no such test here,
        // because TargetPort has already given an empty id for a group.
        if (source.IsEmpty() || from.node.IsEmpty())
            continue;
        if (Result<void> r = ConnectNodePorts(from.node, source, entry.node, target); r.IsError())
            return r;
    }
    return {};
}

} // namespace

HostMaterial* GraphMaterialToNodeMaterial(HostMaterial* material, bool, bool replace)
{
    // A material of another type gets no master and so no root, and leaves through the same null
    // return as a graph without one.
    HostNodeMaster* master = material && material->GetType() == kGraphMaterial ? GetGraphMaterialNodeMaster(material)
                                                                                : nullptr;
    HostGraphNode* root = master ? master->GetRoot() : nullptr;
    HostDocument* document = material ? material->GetDocument() : nullptr;
    if (!root || !document)
        return nullptr;
    GraphConversionState state;
    if (root->GetDown())
        CollectLegacyGraphNodes(root->GetDown(), state, true);
    // An empty graph, or one in which each node feeds another, as in a closed loop, has no end and
    // is given up without a message. This and the two refusals below come before the new material
    // is created, so there is nothing to clean up.
    if (state.endNodes.empty())
        return nullptr;
    const std::string name = HostToStdString(material->GetName());
    if (state.unsupportedNodeSeen) {
        LW_Log(LW_LOG_WARNING, "Material '%s' cannot be converted. Unsupported node detected.", name.c_str());
        return nullptr;
    }
    if (state.animatedNodeSeen) {
        LW_Log(LW_LOG_WARNING, "Material '%s' cannot be converted. Nodes with animation tracks detected.",
               name.c_str());
        return nullptr;
    }

    NodeConversion c;
    c.source = material;
    c.colours.InitGammaOnly(document);
    // In replace mode the new material takes over the name. Otherwise it gets a prefix to tell the
    // two apart: "Wood" becomes "Node Wood".
    const HostString newName = replace ? material->GetName() : StdToHostString("Node " + name);
    // The source's predecessor is passed as the insertion point, which puts the new material
    // directly in front of the source.
    c.created = CreateMaterialInDocument(document, kStandardMaterial, newName, false, material->GetPred(), false,
                                         !replace);
    if (!c.created)
        return nullptr;
    const Id space(kNodeSpaceId);
    // Only the error is of interest here; the graph itself is fetched again below, once the
    // material is known to have the node space.
    if (Result<zentor::GraphModelRef> made = HostMaterialCreateNodeGraph(c.created, space); made.IsError())
        return c.Fail(made.GetError());
    if (!HostMaterialHasNodeSpace(c.created, space)) {
        ReportAssertion(kAssertFile, __LINE__);
        return c.Abandon();
    }
    c.graph = HostMaterialGetNodeGraph(c.created, space);
    if (!c.graph) {
        ReportAssertion(kAssertFile, __LINE__);
        return c.Abandon();
    }
    Result<zentor::GraphTransaction> transaction = GraphBeginTransaction(c.graph);
    if (transaction.IsError()) {
        // No transaction was begun, so the graph is cleared first; otherwise Abandon would roll
        // back one that does not exist.
        c.graph = nullptr;
        return c.Fail(transaction.GetError());
    }
    c.transaction = std::move(*transaction);
    Result<GraphNode> graphRoot = GraphGetRoot(c.graph);
    if (graphRoot.IsError())
        return c.Fail(graphRoot.GetError());
    // The host's new graph may come with nodes of its own. Removing them first leaves only nodes
    // made from the legacy graph.
    if (Result<void> r = RemoveChildNodes(*graphRoot); r.IsError())
        return c.Fail(r.GetError());
    // The node editor must not open at a node of the graph the host made.
    if (Result<void> r = SetStartNodePath(*graphRoot, {}); r.IsError())
        return c.Fail(r.GetError());

    // All nodes are made before the first wire, because a node can be fed by one that comes later
    // in the list. If entry 0 is the output and entry 1 the shader feeding it, connecting during
    // the first pass would find entry 1 still without a node.
    for (GraphConversionState::Entry& entry : state.nodes)
        if (Result<void> r = CreateConvertedNode(c, entry, document); r.IsError())
            return c.Fail(r.GetError());
    for (const GraphConversionState::Entry& entry : state.nodes)
        if (Result<void> r = ConnectConvertedNode(state, entry); r.IsError())
            return c.Fail(r.GetError());
    // Closes whichever transaction is open now, which is the one begun after the last OSL node if
    // the graph has one. The source material is left in place, also in replace mode; re-linking
    // and removing it is the caller's part.
    if (Result<void> r = GraphTransactionCommit(c.transaction); r.IsError())
        return c.Fail(r.GetError());
    return c.created;
}
