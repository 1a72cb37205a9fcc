/*
 * Reads gradient and spline ports from a host node and sets them as curves on a core node. For
 * each kind a child walk calls a reader once per entry; the reader resolves the entry's ports to
 * their sources, reads all values and only then adds a knot. Gradient knots are gathered in a list
 * that is sorted after the walk, while spline points go straight into a host curve that is
 * finished after it. The two converters at the end check their arguments, run the walk, fill the
 * core curve, set it at the parameter's index and release their reference to it.
 */
#include "nodes/NGradients.h"

#include "ColorSettings.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "base/Utils.h"
#include "nodes/NNodeUtils.h"

#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwshader.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

using namespace zentor;

namespace {

constexpr const char* kAssertFile = "source/nodes/NGradients";
// The child of a variadic port that its entries are made from.
constexpr const char* kVariadicTemplateId = "#";

// Appends with the growth the knot arrays are specified with: (1 + capacity) x 3 / 2 rounded up to
// 16 elements (16 for an empty array). A failed allocation is the walk's out-of-memory error.
template <class T>
Result<void> Append(std::vector<T>& array, const T& value)
{
    // The value must not be an element of the same array, because reserve can move the elements
    // before push_back copies it. The callers here pass locals.
    try {
        if (array.size() == array.capacity()) {
            // In integer arithmetic, a full array of 16 grows to (17 * 3 / 2 + 15) / 16 * 16 = 32,
            // one of 32 to 64, and one of 64 to 112.
            const size_t grown = array.capacity() == 0 ? 16 : ((1 + array.capacity()) * 3 / 2 + 15) / 16 * 16;
            array.reserve(grown);
        }
        array.push_back(value);
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
    return {};
}

// The attribute as a T; the fallback when the port has none.
template <class T>
Result<T> ReadAttribute(const GraphNode& port, const char* attribute, const T& fallback)
{
    Result<Data> value = GraphNodeGetValue(port, Id(attribute));
    if (value.IsError())
        return value.GetError();
    // Only a missing value takes the fallback; a failed read has already returned its error, so a
    // broken port is not mistaken for an unset one.
    if (value->IsEmpty())
        return fallback;
    return value->Get<T>();
}

Result<Id> ReadId(const GraphNode& port, const char* attribute)
{
    return ReadAttribute<Id>(port, attribute, Id());
}

// The core curve of the parameter, with a reference for the caller; null after a consistency
// report when the core has none.
LWCurve* ParameterCurve(LWShaderNode* coreNode, const std::string& parameterName, Int32 line)
{
    const std::string name = std::string(coreNode->GetName()) + "." + parameterName;
    LWCurve* curve = LW_Curve_Get(name.c_str());
    if (!curve)
        ReportAssertion(kAssertFile, line);
    return curve;
}

// The node's input port of that id; an error when the inputs cannot be listed.
Result<GraphNode> InputPort(const GraphNode& hostNode, const Id& portId)
{
    Result<GraphNode> inputs = GraphNodeGetInputs(hostNode);
    if (inputs.IsError())
        return inputs;
    return GraphNodeFindChild(*inputs, portId, kGraphInputPort);
}

// The upper bound matters because the converters cast the index to int for SetParameterCurve; a
// larger value would be changed by the cast and could name another parameter.
bool UsableArguments(LWShaderNode* coreNode, Int64 coreIndex)
{
    if (!coreNode || coreIndex < 0 || coreIndex > std::numeric_limits<int>::max()) {
        ReportAssertion(kAssertFile, __LINE__);
        return false;
    }
    return true;
}

// The collector is optional. It receives true for any nonzero result of setting the curve, and the
// converters' own return value does not depend on that result.
void Report(const MaterialBuildContext& context, int result)
{
    if (context.collector)
        context.collector->Notify(result != 0);
}

} // namespace

int32_t GradientKnotInterpolation(const Id& id)
{
    // "none" gives the same code as an id that is not in the table, so callers cannot tell the two
    // apart.
    static const std::pair<const char*, int32_t> table[] = {
        {"smoothknot", GRADIENTKNOT_SMOOTH}, {"cubicknot", GRADIENTKNOT_CUBIC}, {"cubicbias", GRADIENTKNOT_CUBICBIAS},
        {"linearknot", GRADIENTKNOT_LINEAR}, {"none", GRADIENTKNOT_NONE},       {"blend", GRADIENTKNOT_BLEND}};
    for (const auto& [text, code] : table)
        if (id == Id(text))
            return code;
    return GRADIENTKNOT_NONE;
}

Int32 SplinePointInterpolation(const Id& id)
{
    if (id == Id("spline"))
        return CURVEINTERPOLATION_SPLINE;
    if (id == Id("cubic"))
        return CURVEINTERPOLATION_CUBIC;
    return CURVEINTERPOLATION_LINEAR;
}

Result<Float> GetPortConstantValue(const GraphNode& port, Float fallback)
{
    return ReadAttribute<Float>(port, graphattr::kConstant, fallback);
}

Result<Float> GetPortDefaultFloat(const GraphNode& port, Float fallback)
{
    return ReadAttribute<Float>(port, graphattr::kDefault, fallback);
}

Result<zentor::Vector2> GetPortDefaultVector2(const GraphNode& port, const zentor::Vector2& fallback)
{
    return ReadAttribute<zentor::Vector2>(port, graphattr::kDefault, fallback);
}

Result<bool> GetPortDefaultBool(const GraphNode& port, bool fallback)
{
    return ReadAttribute<bool>(port, graphattr::kDefault, fallback);
}

// Nothing is added until every port is resolved and read, so a knot with a bad port leaves both
// lists as they were. Skipped entries answer true, since only an error should end the walk.
Result<bool> ReadGradientKnot(NodeGradientKnots& knots, const GraphNode& knotPort)
{
    if (knotPort.IsEmpty())
        return true;
    // The knot port's template entry, which new knots are copied from, is no knot of the gradient.
    Result<Id> knotId = knotPort.GetId();
    if (knotId.IsError())
        return knotId.GetError();
    if (*knotId == Id(kVariadicTemplateId))
        return true;
    GraphNode ports[4];
    const char* const ids[4] = {"color", "position", "bias", "interpolation"};
    for (int i = 0; i < 4; ++i) {
        // Each child is replaced by its source port before reading, so the attributes below are
        // those of the source.
        Result<GraphNode> port = ResolveChildPortSource(knotPort, Id(ids[i]));
        if (port.IsError())
            return port.GetError();
        ports[i] = *port;
    }
    Result<zentor::Color> colour = ReadAttribute<zentor::Color>(ports[0], graphattr::kConstant, zentor::Color{});
    if (colour.IsError())
        return colour.GetError();
    Result<Float> position = GetPortConstantValue(ports[1], 0.0);
    if (position.IsError())
        return position.GetError();
    Result<Float> bias = GetPortConstantValue(ports[2], 0.0);
    if (bias.IsError())
        return bias.GetError();
    Result<Id> interpolation = ReadId(ports[3], graphattr::kConstant);
    if (interpolation.IsError())
        return interpolation.GetError();

    NodeGradientKnot knot;
    // The port's colour is narrowed to float, and alpha is fixed at 1 because the port's alpha is
    // not read.
    knot.colour = {float(colour->r), float(colour->g), float(colour->b), 1.0f};
    knot.bias = float(*bias);
    knot.interpolation = GradientKnotInterpolation(*interpolation);
    // The row takes the knot's index from the list size, so it must be made before the knot is
    // appended: the third knot gets index 2. Position lives only in the row; the sort moves rows
    // and leaves the knots in visiting order.
    const NodeGradientRow row{int32_t(knots.knots.size()), float(*position)};
    if (Result<void> r = Append(knots.knots, knot); r.IsError())
        return r.GetError();
    if (Result<void> r = Append(knots.sorted, row); r.IsError())
        return r.GetError();
    return true;
}

Result<void> SortGradientKnots(NodeGradientKnots& knots)
{
    // Knot indexes are unique, so the order is total: equal positions keep their port order, and
    // positions that are not numbers go last (the sort needs a strict order to stay in the array;
    // the conversion then refuses them).
    std::sort(knots.sorted.begin(), knots.sorted.end(), [](const NodeGradientRow& a, const NodeGradientRow& b) {
        const bool aNan = std::isnan(a.position), bNan = std::isnan(b.position);
        // With exactly one NaN, a comes first only if b is the NaN; with two, the lower index
        // wins. Plain comparisons with NaN are all false and would make it equivalent to every
        // number, which breaks the ordering std::sort requires.
        if (aNan || bNan)
            return aNan != bNan ? bNan : a.knot < b.knot;
        return a.position < b.position || (a.position == b.position && a.knot < b.knot);
    });
    try {
        // The map only grows. Indexes given by ReadGradientKnot run from 0 to one less than the
        // row count, so this size holds them all.
        if (knots.rowMap.size() < knots.sorted.size())
            knots.rowMap.resize(knots.sorted.size(), 0);
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
    // Inverts the sorted order: positions 0.8, 0.1, 0.5 sort to knots 1, 2, 0, so rowMap becomes
    // {2, 0, 1}, the rank of each knot by its index.
    for (size_t i = 0; i < knots.sorted.size(); ++i) {
        const int32_t knot = knots.sorted[i].knot;
        if (knot < 0 || size_t(knot) >= knots.rowMap.size()) {
            ReportAssertion(kAssertFile, __LINE__);
            continue;
        }
        knots.rowMap[size_t(knot)] = int32_t(i);
    }
    return {};
}

// Adds to what knots already holds, so pass an empty object for a single gradient. After a walk
// error the rows are unsorted and the rank map is not updated; use the knots only on success.
Result<void> CollectGradientKnots(const GraphNode& gradientPort, NodeGradientKnots& knots, UInt32 kinds)
{
    if (gradientPort.IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    Result<void> walked = GraphNodeGetChildren(
        gradientPort, [&knots](const GraphNode& knot) { return ReadGradientKnot(knots, knot); }, kinds);
    if (walked.IsError())
        return walked;
    return SortGradientKnots(knots);
}

Result<bool> ReadSplinePoint(CurveData& curve, const GraphNode& pointPort)
{
    if (pointPort.IsEmpty())
        return true;
    // As for gradient knots: the template entry of the points is no point of the curve.
    Result<Id> pointId = pointPort.GetId();
    if (pointId.IsError())
        return pointId.GetError();
    if (*pointId == Id(kVariadicTemplateId))
        return true;
    // The enumerators index both ids and ports, so their order must match the id strings below; a
    // new port needs an entry at the same place in both.
    enum { kX, kY, kLockX, kLockY, kInterpolation, kLeft, kRight, kBreak, kKeepVisual, kLockAngle, kLockLength, kCount };
    const char* const ids[kCount] = {"positionx",   "positiony",    "lockx",        "locky",
                                     "interpolation", "tangentleft", "tangentright", "breaktangent",
                                     "keepvisualangle", "lockangle", "locklength"};
    GraphNode ports[kCount];
    for (int i = 0; i < kCount; ++i) {
        Result<GraphNode> port = ResolveChildPortSource(pointPort, Id(ids[i]));
        if (port.IsError())
            return port.GetError();
        ports[i] = *port;
    }
    Result<Float> x = GetPortDefaultFloat(ports[kX], 0.0);
    if (x.IsError())
        return x.GetError();
    Result<Float> y = GetPortDefaultFloat(ports[kY], 0.0);
    if (y.IsError())
        return y.GetError();
    // Each true flag port adds its knot flag.
    const std::pair<int, Int32> flagPorts[] = {{kLockX, CURVEKNOT_LOCKX},
                                               {kLockY, CURVEKNOT_LOCKY},
                                               {kBreak, CURVEKNOT_BREAKTANGENT},
                                               {kKeepVisual, CURVEKNOT_KEEPVISUALANGLE},
                                               {kLockAngle, CURVEKNOT_LOCKANGLE},
                                               {kLockLength, CURVEKNOT_LOCKLENGTH}};
    Int32 flags = 0;
    for (const auto& [port, flag] : flagPorts) {
        Result<bool> on = GetPortDefaultBool(ports[port], false);
        if (on.IsError())
            return on.GetError();
        // Each flag appears once in the table, so with separate bits the sum equals a bitwise or.
        // An unset port counts as false.
        if (*on)
            flags += flag;
    }
    Result<zentor::Vector2> left = GetPortDefaultVector2(ports[kLeft], zentor::Vector2{});
    if (left.IsError())
        return left.GetError();
    Result<zentor::Vector2> right = GetPortDefaultVector2(ports[kRight], zentor::Vector2{});
    if (right.IsError())
        return right.GetError();
    Result<Id> interpolation = ReadId(ports[kInterpolation], graphattr::kDefault);
    if (interpolation.IsError())
        return interpolation.GetError();

    // Inserted only after every read has succeeded, so a failing point leaves the curve unchanged.
    // The returned index is used at once to fetch the knot and fill in what InsertKnot does not
    // take.
    const Int32 index = curve.InsertKnot(*x, *y, flags);
    CurveKnot* knot = curve.GetKnot(index);
    if (!knot) {
        ReportAssertion(kAssertFile, __LINE__);
        // The point's tangents and interpolation are dropped after the report, but the walk goes
        // on with the remaining points.
        return true;
    }
    // Port tangents have two components; the host vector's third is set to 0.
    knot->leftTangent = ::Vector(left->x, left->y, 0.0);
    knot->rightTangent = ::Vector(right->x, right->y, 0.0);
    knot->interpolation = SplinePointInterpolation(*interpolation);
    return true;
}

bool ConvertGradientParameter(const MaterialBuildContext& context, LWShaderNode* coreNode,
                              const std::string& parameterName, Int64 coreIndex, const GraphNode& hostNode,
                              const Id& portId)
{
    if (!UsableArguments(coreNode, coreIndex))
        return false;
    // The curve is obtained before the port is read, so every later way out must release it,
    // including the error branch below.
    LWCurve* curve = ParameterCurve(coreNode, parameterName, __LINE__);
    if (!curve)
        return false;
    NodeGradientKnots knots;
    // Collects the failure of either step, so reporting and releasing are written once.
    Error error;
    Result<GraphNode> port = InputPort(hostNode, portId);
    if (port.IsError()) {
        error = port.GetError();
    } else {
        Result<void> collected = CollectGradientKnots(*port, knots, kGraphInputPort);
        if (collected.IsError())
            error = collected.GetError();
    }
    if (error.IsError()) {
        ReportError(error);
        LW_Curve_Release(curve);
        return false;
    }
    // One shared default converter stands in when the context supplies none.
    static const ColorConverter plain;
    const ColorConverter& converter = context.colorConverter ? *context.colorConverter : plain;
    // A refusal is logged but does not stop the function: the curve is still set and the result is
    // still true.
    if (!NodeGradientToCurve(curve, knots, converter))
        LW_Log(LW_LOG_ERROR, "Gradient conversion failed in Shader Node '%s'", coreNode->GetName());
    Report(context, coreNode->SetParameterCurve(int(coreIndex), curve));
    LW_Curve_Release(curve);
    return true;
}

bool ConvertCurveParameter(const MaterialBuildContext& context, LWShaderNode* coreNode,
                           const std::string& parameterName, Int64 coreIndex, const GraphNode& hostNode,
                           const Id& portId)
{
    if (!UsableArguments(coreNode, coreIndex))
        return false;
    CurveData data;
    // Knots are cleared first so that the curve ends up with only the points the walk inserts.
    data.ClearKnots();
    Error error;
    Result<GraphNode> port = InputPort(hostNode, portId);
    // A failed port lookup is carried over into points, so the single check below covers both
    // lookups.
    Result<GraphNode> points = port.IsError() ? port : GraphNodeFindChild(*port, Id("points"), kGraphInputPort);
    if (points.IsError()) {
        error = points.GetError();
    } else {
        Result<void> walked = GraphNodeGetChildren(
            *points, [&data](const GraphNode& point) { return ReadSplinePoint(data, point); }, kGraphInputPort);
        if (walked.IsError())
            error = walked.GetError();
    }
    if (error.IsError()) {
        ReportError(error);
        return false;
    }
    // Closes the edit once all points are in, before the data is copied to the core curve.
    data.FinishEdit(0);
    // Unlike the gradient converter, this takes the core curve only after the ports were read, so
    // the error return above has no reference to release.
    LWCurve* curve = ParameterCurve(coreNode, parameterName, __LINE__);
    if (!curve)
        return false;
    CurveDataToCurve(curve, data, false);
    Report(context, coreNode->SetParameterCurve(int(coreIndex), curve));
    LW_Curve_Release(curve);
    return true;
}
