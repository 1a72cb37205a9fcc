// Shader-node helpers the material and light translators share: links between core nodes by port
// name or index, the light-class test, and texture parameters set from host file paths.
#pragma once
#include <kx/host.h>

#include <lw/lwtypes.h>

#include <cstdint>

class ChangeSink;
class LWShaderNode;
class LWTexture;
class TexturePathResolver;

// The node's parameter (or input) index of that name, -1 when its class has none: as
// GetParameterIndex, from a per-thread table per class instead of a walk over the names.
int ShaderParameterIndex(const LWShaderNode* node, const char* name);

// Whether the node's parameter at index holds the value already, so that setting it would change
// nothing: the translators skip such a write, and a full update that changes nothing sends
// nothing. For nodes without a base node (the value the node reads is its own or its class
// default); false for an index the node lacks or a parameter of another type.
bool NodeHolds(const LWShaderNode* node, int index, float value);
bool NodeHolds(const LWShaderNode* node, int index, const LWVector3& value);
bool NodeHolds(const LWShaderNode* node, int index, const LWVector4& value);
bool NodeHolds(const LWShaderNode* node, int index, bool value);
bool NodeHolds(const LWShaderNode* node, int index, int32_t value);
bool NodeHolds(const LWShaderNode* node, int index, const char* value);
bool NodeHolds(const LWShaderNode* node, int index, const LWMatrix4x4& value);
bool NodeHolds(const LWShaderNode* node, int index, const LWUInt4& value);
// The parameter is linked from that output of source (output null or empty: the first output),
// or, for a null source, not linked.
bool NodeHoldsLink(const LWShaderNode* node, int index, const LWShaderNode* source, const char* output);
// The texture parameter holds that texture (null: none).
bool NodeHoldsTexture(const LWShaderNode* node, int index, const LWTexture* texture);

// Links source's named output into target's named input; false, with nothing linked, when either
// port does not exist. The link's status goes to the recorder when one is given (0 for a link
// that is there already).
bool LinkShaderNodes(LWShaderNode* source, const char* outputName, LWShaderNode* target, const char* inputName,
                     ChangeSink* recorder);
// The same by port indexes; false when either is -1.
bool ConnectShaderPorts(LWShaderNode* source, int outputIndex, LWShaderNode* target, int inputIndex,
                        ChangeSink* recorder);
// True for the light shader classes: "Light", "Light_Dome", "Light_IES", "Light_Portal", "PhysicalSun".
bool IsLightShaderNode(const LWShaderNode* node);

// Receives the status code of every parameter set SetShaderTextureParam makes, in call order.
class TextureResultSink {
public:
    virtual ~TextureResultSink() = default;
    virtual void Receive(int status) = 0;
};

// Sets the texture parameter of node from a host path: a blank path clears it; "<UDIM>" and
// "<UVTILE>" paths become tile sets on nodes that take them; a plain file that checkExistence
// finds missing is warned about and cleared. With a texture, the "<name>_layername" and
// "<name>_colorSpace" companions take the layer and colour space. False when the node has no
// such parameter or no texture was obtained for a non-blank path.
bool SetShaderTextureParam(LWShaderNode* node, const char* parameterName, const HostString& path,
                           const HostString& layerName, const HostString& colourSpace,
                           TexturePathResolver* resolver, bool checkExistence, TextureResultSink* sink);
