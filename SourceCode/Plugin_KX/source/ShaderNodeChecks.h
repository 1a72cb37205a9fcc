// The shader node checks every graph evaluation makes, also on an unchanged graph, with the node's
// class looked up once by the caller: the lookup by name is what they cost most.
#pragma once
#include <kx/host.h>

class LWShaderGUIInfo;

// cls is the class data names (null: none); false without one.
bool IsTimeDependentShaderNode(const LWShaderGUIInfo* cls, HostElement* node, const BaseContainer* data);
// cls as above; 0 without one.
UInt64 GetCameraLinkChecksum(const LWShaderGUIInfo* cls, const BaseContainer* data, HostDocument* doc);
