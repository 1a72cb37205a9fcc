// Shader nodes and materials of the core, and the renderer's global environment and volume shaders.
// Nodes and materials are named objects: Get returns the object of that name (a new one the first
// time) with one more reference, Release drops one; the last release frees it. A material keeps a
// reference on its surface shader, a node on every node linked into its parameters, the renderer on
// its global shaders.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <string>
#include <vector>

class LWMesh;
class LWLight;
class LWTexture;
class LWUDIMTexture;
class LWUVTILETexture;
class LWCurve;

// Parameter types of the shader-class catalogue ("Data/ShaderClasses.xml").
enum LWShaderParamType : int {
    LW_SHADERPARAM_FLOAT = 0,
    LW_SHADERPARAM_FLOAT2 = 1,
    LW_SHADERPARAM_FLOAT3 = 2,
    LW_SHADERPARAM_FLOAT4 = 3,
    LW_SHADERPARAM_COLOR = 4, // RGBA
    LW_SHADERPARAM_BOOL = 5,
    LW_SHADERPARAM_INT = 6,
    LW_SHADERPARAM_STRING = 7,
    LW_SHADERPARAM_MATRIX = 8,
    LW_SHADERPARAM_TEXTURE = 9,
    LW_SHADERPARAM_LIGHT = 10,
    LW_SHADERPARAM_UINT4 = 11, // packed values (LW_ComputeColorAdjustMatrix)
    LW_SHADERPARAM_CURVE = 12, // a core curve (lw/lwcurve.h)
};

// What changed in a node since its edit began, as EndUpdate reports it.
enum : uint32_t {
    LW_SHADERNODE_CHANGED_VALUES = 1,
    LW_SHADERNODE_CHANGED_LINKS = 2,
    LW_SHADERNODE_CHANGED_ATTRIBUTES = 4,
    LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES = 8,
};

// What an attribute parameter of a class accepts (its catalogue entry "associate").
struct LWAttributeAssociationEntry {
    int parameter = -1;      // index of the parameter
    bool texcoords = false;  // texture coordinates
    bool tangents = false;   // tangent frames of texture coordinates
    bool vertexData = false; // vertex colours and vertex maps
};

// Setters answer 1 when the value changed, 0 when it was already set or the call was refused; a
// refused call (no such parameter, wrong type, unknown output, a link that would make a cycle) is
// logged as an error.
class LWShaderNode {
public:
    LWShaderNode(const LWShaderNode&) = delete;
    LWShaderNode& operator=(const LWShaderNode&) = delete;

    const char* GetName() const;
    const char* GetClassName() const;
    void AddRef();

    int GetParameterCount() const;
    // -1 when the class has no such parameter.
    int GetParameterIndex(const char* name) const;
    const char* GetParameterName(int index) const;
    // -1 for an index out of range.
    int GetParameterType(int index) const;
    // The parameter that a link from another node feeds (every parameter takes links): its index,
    // -1 when the class has no such parameter.
    int GetInputIndex(const char* name) const;
    int GetOutputCount() const;
    int GetOutputIndex(const char* name) const;
    const char* GetOutputName(int index) const;

    void BeginUpdate();
    uint32_t EndUpdate();

    int SetParameterFloat(int index, float value);
    int SetParameterFloat2(int index, const LWVector2& value);
    int SetParameterFloat3(int index, const LWVector3& value);
    // Colour and four-component parameters.
    int SetParameterFloat4(int index, const LWVector4& value);
    int SetParameterBool(int index, bool value);
    int SetParameterInt(int index, int32_t value);
    int SetParameterString(int index, const char* value);
    int SetParameterMatrix(int index, const LWMatrix4x4& value);
    // Packed values; a matrix parameter takes a packed colour adjustment (LW_ComputeColorAdjustMatrix)
    // as its matrix.
    int SetParameterUInt4(int index, const LWUInt4& value);
    // A light parameter names a core light (null: none); the node does not own it.
    int SetParameterLight(int index, LWLight* light);
    // The node keeps a reference on the texture until it is replaced (null clears it).
    int SetParameterTexture(int index, LWTexture* texture);
    // Whether the class samples tile sets ("tiled" in the catalogue); the tile setters refuse
    // otherwise.
    bool TakesTiledTextures() const;
    int SetParameterUDIMTexture(int index, LWUDIMTexture* texture);
    int SetParameterUVTILETexture(int index, LWUVTILETexture* texture);
    // The node keeps a reference on the curve until it is replaced (null clears it). The same curve
    // set again is a change when its type or knots changed since it was last set. Every curve
    // parameter has a curve registered under "<node name>.<parameter name>" while the node lives
    // (LW_Curve_Get finds it); setting it is up to the owner.
    int SetParameterCurve(int index, LWCurve* curve);
    // Links output sourceOutput of source into the parameter; a null source removes the link.
    int SetParameterNode(int index, LWShaderNode* source, const char* sourceOutput);

    // The parameter takes its value from the named attribute of the object being shaded.
    bool AddAttributeAssociation(const char* parameter, const char* attribute);
    // Likewise from a vertex attribute that meshes must provide (mesh: only that one, or null).
    bool AddVertexAttributeMeshAssociation(const char* parameter, const char* attribute, const LWMesh* mesh);
    // The class's association entries, in parameter order.
    int GetAttributeAssociationEntryCount() const;
    bool GetAttributeAssociationEntry(int i, LWAttributeAssociationEntry& entry) const;
    // The parameter names a texture space ("TSPACE" in the catalogue).
    bool IsTextureSpaceParameter(int index) const;
    // The parameter can name an attribute of the shaded primitive (a string parameter).
    bool IsAttributeNameParameter(int index) const;
    // The parameter reads the named vertex attribute on one primitive (the core mesh of that name),
    // or on every primitive without one; a primitive's own association comes first.
    bool SetAttributeAssociation(int index, const char* attribute, const char* primitive);

    bool GetParameterFloat(int index, float& value) const;
    bool GetParameterFloat2(int index, LWVector2& value) const;
    bool GetParameterFloat3(int index, LWVector3& value) const;
    bool GetParameterFloat4(int index, LWVector4& value) const;
    bool GetParameterBool(int index, bool& value) const;
    bool GetParameterInt(int index, int32_t& value) const;
    bool GetParameterString(int index, LWString& value) const;
    bool GetParameterUInt4(int index, LWUInt4& value) const;
    bool GetParameterMatrix(int index, LWMatrix4x4& value) const;
    // False for a parameter of another type; the pointer is null when none is set.
    bool GetParameterLight(int index, LWLight*& light) const;
    bool GetParameterTexture(int index, LWTexture*& texture) const;
    // A texture parameter's tile set of that kind (null when it holds none or another kind).
    bool GetParameterUDIMTexture(int index, LWUDIMTexture*& texture) const;
    bool GetParameterUVTILETexture(int index, LWUVTILETexture*& texture) const;
    bool GetParameterCurve(int index, LWCurve*& curve) const;
    // False when the parameter is not linked.
    bool GetParameterNode(int index, LWShaderNode*& source, LWString& sourceOutput) const;
    // Empty when the parameter has no such association.
    LWString GetAttributeAssociation(const char* parameter) const;
    LWString GetVertexAttributeMeshAssociation(const char* parameter) const;
    // What SetAttributeAssociation gave the primitive (null: every primitive's association only).
    LWString GetPrimitiveAttributeAssociation(int index, const char* primitive) const;

    // Takes over every value and every link of another node of the same class (its own attribute
    // associations stay), as one change of this node's edit. False, logged, for a node of another
    // class, a node that is not live, or a link that would make a cycle (that link is left out).
    bool CopyFrom(const LWShaderNode* other);

    // An instance's node: every parameter this node is not given a value or link of its own reads
    // the base's (a null base clears it). The node keeps a reference on its base. False, logged,
    // for a base of another class, one that is not live, or one that reaches this node.
    bool SetBaseNode(LWShaderNode* base);

    // Made by an owner just before it drops its reference: the node gives up its name (a new node
    // may take it, also of another class) and lets go of the nodes linked into its parameters, so
    // a node others still hold no longer keeps a graph being taken down; its base goes too.
    void PrepareRelease();

protected:
    LWShaderNode() = default;
    ~LWShaderNode() = default;
};

class LWMaterial {
public:
    LWMaterial(const LWMaterial&) = delete;
    LWMaterial& operator=(const LWMaterial&) = delete;

    const char* GetName() const;
    void AddRef();
    void SetLabel(const char* label);
    const char* GetLabel() const;
    // The node shades surfaces seen by the camera and by secondary rays as the flags say; the id is
    // the material id that the material-id channels and Custom AOVs report.
    void SetSurfaceShader(LWShaderNode* shader, bool cameraRays, bool secondaryRays, int32_t materialId);
    LWShaderNode* GetSurfaceShader() const;
    // The ray kinds the surface shader was set for.
    bool ShadesCameraRays() const;
    bool ShadesSecondaryRays() const;
    int32_t GetMaterialId() const;
    // The surface shader with its flags, shading with the shader's output outputIndex; the id
    // stays. SetSurfaceShader shades with output 0.
    void SetSurfaceShaderOutput(LWShaderNode* shader, bool cameraRays, bool secondaryRays, int outputIndex);
    int GetSurfaceOutputIndex() const;
    void SetMaterialId(int32_t materialId);
    // The shaders of the flag slots "LW_SF_ENVIRONMENT", "LW_SF_DISPLACEMENT" and "LW_SF_VOLUME"
    // (null clears one); the material keeps a reference on each. Another slot name is refused.
    void SetFlagShader(const char* slot, LWShaderNode* shader, int outputIndex);
    // Null for an empty or unknown slot.
    LWShaderNode* GetFlagShader(const char* slot, int* outputIndex = nullptr) const;

protected:
    LWMaterial() = default;
    ~LWMaterial() = default;
};

// Null when the catalogue has no such class, or a node of that name has another class.
LWShaderNode* LW_ShaderNode_Get(const char* name, const char* shaderClass);
void LW_ShaderNode_Release(LWShaderNode* node);
// Whether the change flags of node updates change the vertex attributes that meshes must provide.
bool LW_ShaderNode_VertexAttributeMeshAssociationsChanged(uint32_t changeFlags);

LWMaterial* LW_Material_Get(const char* name);
void LW_Material_Release(LWMaterial* material);
// The names of the core's materials, in the order of its material list (the index a material-ID
// channel reports).
std::vector<std::string> LW_Material_GetNames();

// The renderer keeps a reference on each global shader until it is replaced (null clears it).
void LW_Renderer_SetGlobalEnvironmentShader(LWShaderNode* shader, const LWVector4& vector);
void LW_Renderer_SetGlobalVolumeShader(LWShaderNode* shader);
