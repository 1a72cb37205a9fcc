/*
 * Sets core parameters that the general parameter loop does not derive from a single port.
 * BuildLorvaneShaderNode calls ApplyShaderClassSpecials after that loop and before EndUpdate, so
 * these writes belong to the same update and replace values set earlier for the same parameters.
 * The core class name picks the work: an environment gets a combined placement matrix and one
 * colour adjustment per texture slot, a noise gets fixed scales outside legacy mode. Results go to
 * the collector, if there is one.
 */
#include "nodes/NShaderSpecials.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "base/MatrixMath.h"
#include "base/Utils.h"
#include "nodes/NNodeUtils.h"

#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace zentor;

namespace {

constexpr const char* kPortPrefix = "lorvane4kx.nodes.core.environment.";
constexpr int kTextureSlots = 5;
constexpr double kDegreesToRadians = 0.017453292519943295;

void Report(const MaterialBuildContext& context, int result)
{
    if (context.collector)
        context.collector->Notify(result != 0);
}

Data PortValue(const GraphNode& hostNode, const char* name)
{
    return GetInputPortValue(hostNode, Id(std::string(kPortPrefix) + name));
}

// The parameter's index; -1 when the class has none.
int Index(LWShaderNode* node, const char* name)
{
    return node->GetParameterIndex(name);
}

::Matrix ToHostMatrix(const zentor::Matrix& m)
{
    ::Matrix out;
    ::Vector* parts[4] = {&out.off, &out.v1, &out.v2, &out.v3};
    // The twelve values are stored as four triples, offset first and then the three axes: i = 2
    // copies v[6], v[7] and v[8] into v2.
    for (int i = 0; i < 4; ++i)
        *parts[i] = ::Vector(m.v[i * 3 + 0], m.v[i * 3 + 1], m.v[i * 3 + 2]);
    return out;
}

// Row-vector rotations about one axis by the angle in degrees (computed in single precision).
LWMatrix4x4 Rotation(int axis, double degrees)
{
    const float angle = float(degrees * kDegreesToRadians);
    const float c = std::cos(angle), s = std::sin(angle);
    LWMatrix4x4 r;
    // The two axes after the given one, in cyclic order: axis 1 gives a = 2 and b = 0. Only four
    // entries are written, so the result is a rotation only if a default LWMatrix4x4 is the
    // identity. For axis 0 and 90 degrees, c is about 0 and s is 1, which turns y into z.
    const int a = (axis + 1) % 3, b = (axis + 2) % 3;
    // x: rows (0, c, s), (0, -s, c); y: rows (c, 0, -s), (s, 0, c); z: rows (c, s, 0), (-s, c, 0).
    r.m[a][a] = c;
    r.m[a][b] = s;
    r.m[b][a] = -s;
    r.m[b][b] = c;
    return r;
}

// False when a value is of the wrong kind: the caller stops.
bool ApplyPlacement(LWShaderNode* node, const GraphNode& hostNode, const MaterialBuildContext& context)
{
    const Data rotations[3] = {PortValue(hostNode, "rotation_x"), PortValue(hostNode, "rotation_y"),
                               PortValue(hostNode, "rotation_z")};
    const Data placement = PortValue(hostNode, "placementmatrix");
    // A missing port is not a wrong kind: the placement matrix is left alone, but true lets the
    // caller go on to the textures.
    if (rotations[0].IsEmpty() || rotations[1].IsEmpty() || rotations[2].IsEmpty() || placement.IsEmpty())
        return true;
    LWMatrix4x4 rotation[3];
    for (int axis = 0; axis < 3; ++axis) {
        const Float* degrees = rotations[axis].GetPtr<Float>();
        if (!degrees)
            return false;
        rotation[axis] = Rotation(axis, *degrees);
    }
    const zentor::Matrix* host = placement.GetPtr<zentor::Matrix>();
    if (!host)
        return false;
    LWMatrix4x4 m = HostMatrixToLW(ToHostMatrix(*host));
    // The rotations are multiplied in one at a time, x, then y, then z. Rotations about different
    // axes do not commute, so another order gives another placement. Multiply gets m as both
    // target and operand here.
    for (const LWMatrix4x4& r : rotation)
        m.Multiply(m, r);
    const int index = Index(node, "placementMatrix");
    if (index >= 0)
        Report(context, node->SetParameterMatrix(index, m));
    return true;
}

void ApplyEnvironment(LWShaderNode* node, const GraphNode& hostNode, const MaterialBuildContext& context)
{
    if (!ApplyPlacement(node, hostNode, context))
        return;
    // Slot 2, for example, reads tex2_exp, tex2_hue and tex2_sat and writes effectsMatrix2. An
    // empty port skips only its own slot, while a value of the wrong type ends the loop and leaves
    // the slots already written as they are.
    for (int n = 0; n < kTextureSlots; ++n) {
        char name[255];
        std::snprintf(name, sizeof name, "tex%d_exp", n);
        const Data exposure = PortValue(hostNode, name);
        std::snprintf(name, sizeof name, "tex%d_hue", n);
        const Data hue = PortValue(hostNode, name);
        std::snprintf(name, sizeof name, "tex%d_sat", n);
        const Data saturation = PortValue(hostNode, name);
        if (exposure.IsEmpty() || hue.IsEmpty() || saturation.IsEmpty())
            continue;
        const Float* e = exposure.GetPtr<Float>();
        const Float* h = hue.GetPtr<Float>();
        const Float* s = saturation.GetPtr<Float>();
        if (!e || !h || !s)
            return;
        // The argument order differs from the reading order above: hue, saturation, a constant
        // that is the same for each slot, then exposure.
        const LWUInt4 adjust = LW_ComputeColorAdjustMatrix(float(*h), float(*s), 100.0f, float(*e));
        std::snprintf(name, sizeof name, "effectsMatrix%d", n);
        const int index = Index(node, name);
        if (index >= 0)
            Report(context, node->SetParameterUInt4(index, adjust));
    }
}

void ApplyNoiseScale(LWShaderNode* node, const MaterialBuildContext& context)
{
    // Both scales get the same constant. A parameter the class lacks has a negative index and is
    // skipped.
    for (const char* name : {"legacy_globalscale_obj", "legacy_globalscale_world"}) {
        const int index = Index(node, name);
        if (index >= 0)
            Report(context, node->SetParameterFloat(index, 10.0f));
    }
}

} // namespace

void ApplyShaderClassSpecials(LWShaderNode* coreNode, const LWShaderGUIInfo* classInfo, const GraphNode& hostNode,
                              const MaterialBuildContext& context)
{
    (void)classInfo;
    if (!coreNode) {
        ReportAssertion("source/nodes/NShaderSpecials", __LINE__);
        return;
    }
    // The name is that of the core node actually made, which can differ from classInfo's when the
    // class has been translated to a current name.
    const char* className = coreNode->GetClassName();
    if (std::strcmp(className, "Environment") == 0) {
        ApplyEnvironment(coreNode, hostNode, context);
        // Environments are finished before the frame is looked at, so they are handled even
        // without one and in legacy mode too.
        return;
    }
    // Without a frame there is no scene scale to tell the legacy mode from.
    if (!context.frame || context.frame->sceneScale.legacyMode)
        return;
    if (std::strcmp(className, "ZentorNoise") == 0)
        ApplyNoiseScale(coreNode, context);
}
