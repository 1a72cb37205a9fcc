// Gradient and spline ports of node materials turned into the core's curves: the gradient bundle's
// knot ports become a sorted knot list, the spline bundle's points a host curve, and either fills
// the core curve that the node's curve parameter takes.
#pragma once
#include "ShaderCurves.h"
#include "nodes/NGraphNode.h"

#include <kx/curve.h>

#include <string>

struct MaterialBuildContext;
class LWShaderNode;

// Gradient knot interpolation codes, from the knot's "interpolation" id.
enum : int32_t {
    GRADIENTKNOT_NONE = 0,
    GRADIENTKNOT_LINEAR = 1,
    GRADIENTKNOT_SMOOTH = 2,
    GRADIENTKNOT_BLEND = 3,
    GRADIENTKNOT_CUBIC = 4,
    GRADIENTKNOT_CUBICBIAS = 5,
};

// "smoothknot", "cubicknot", "cubicbias", "linearknot", "none", "blend"; anything else (also no
// id) gives GRADIENTKNOT_NONE.
int32_t GradientKnotInterpolation(const zentor::Id& id);
// "spline", "cubic"; anything else (also "linear" and no id) gives CURVEINTERPOLATION_LINEAR.
Int32 SplinePointInterpolation(const zentor::Id& id);

// Child-walk receivers: true goes on with the next port, an error stops the walk.
// One knot port (children "color", "position", "bias", "interpolation", each read from its
// "constant"; no colour is black, no position or bias 0) appended to the knots in visiting order.
zentor::Result<bool> ReadGradientKnot(NodeGradientKnots& knots, const GraphNode& knotPort);
// Every knot child of the gradient port bundle (children of the kinds, in the graph's order),
// then sorted; the first error of a read or of the sort is the answer. An empty handle gives the
// empty-handle error.
zentor::Result<void> CollectGradientKnots(const GraphNode& gradientPort, NodeGradientKnots& knots,
                                          UInt32 kinds = zentor::kGraphAny);
// One point port (eleven children read from their "default") inserted into the curve.
zentor::Result<bool> ReadSplinePoint(CurveData& curve, const GraphNode& pointPort);
// Orders the knots by position (equal positions in visiting order) and fills the rank of each knot.
zentor::Result<void> SortGradientKnots(NodeGradientKnots& knots);

// The port's "constant" (or "default") attribute; the fallback when the port has none, an error
// when it holds a value of another kind.
zentor::Result<Float> GetPortConstantValue(const GraphNode& port, Float fallback);
zentor::Result<Float> GetPortDefaultFloat(const GraphNode& port, Float fallback);
zentor::Result<zentor::Vector2> GetPortDefaultVector2(const GraphNode& port, const zentor::Vector2& fallback);
zentor::Result<bool> GetPortDefaultBool(const GraphNode& port, bool fallback);

// The gradient (COLORRAMP) and spline (CURVE) parameters of a core node, from the host node's port:
// the core curve "<core node>.<parameter>" is filled and set at the core index. False, with nothing
// set, when the curve is unknown or the port cannot be read (the host's error goes to the console);
// a gradient the curve filler refuses is logged and set empty.
bool ConvertGradientParameter(const MaterialBuildContext& context, LWShaderNode* coreNode,
                              const std::string& parameterName, Int64 coreIndex, const GraphNode& hostNode,
                              const zentor::Id& portId);
bool ConvertCurveParameter(const MaterialBuildContext& context, LWShaderNode* coreNode,
                           const std::string& parameterName, Int64 coreIndex, const GraphNode& hostNode,
                           const zentor::Id& portId);
