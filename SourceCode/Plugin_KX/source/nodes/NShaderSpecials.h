// What two core classes need after every port of their node was set: the environment's placement
// and texture colour adjustments, and the noise's global scale outside the legacy scene scale.
#pragma once
#include "nodes/NGraphNode.h"

struct MaterialBuildContext;
class LWShaderGUIInfo;
class LWShaderNode;

// "Environment": "placementMatrix" = placement x Rx x Ry x Rz when the three rotations and the
// placement have values; "effectsMatrix<n>" for each texture slot whose exposure, hue and
// saturation all have values. A value of the wrong kind ends the environment's handling silently.
// "ZentorNoise": both legacy global scales 10 unless the frame's scene scale is in legacy mode.
// Other classes (the class name compared exactly) are left as they are; the class description is
// not read.
void ApplyShaderClassSpecials(LWShaderNode* coreNode, const LWShaderGUIInfo* classInfo, const GraphNode& hostNode,
                              const MaterialBuildContext& context);
