// The graph material "Mlwgraph".
#pragma once
#include <kx/host.h>

constexpr Int32 ID_GRAPH_MATERIAL = 1036224;

bool RegisterGraphMaterial();
// Reports materials of the document that reach themselves through their references.
void CheckMaterialReferenceCycles(HostDocument* doc, HostThreadHandle* thread);
// Brings graph materials of older documents up to date; answers the number of changes.
Int32 MigrateDocumentGraphMaterials(HostDocument* doc);
// A graph material element changed: its translation is rebuilt.
void GraphMaterialMarkDirty(HostElement* material);

constexpr Int32 ID_GRAPH_OUTPUT_NODE = 1036746; // "GVlwoutput"
constexpr Int32 ID_GRAPH_SHADER_NODE = 1036227; // "GVlwshader"
// The output node's input port of the light slot (10000 + slot 4).
constexpr Int32 GRAPH_OUTPUT_PORT_LIGHT = 10004;
// A "GVlwshader" node's shader class name (string), and its ports: 10000 + parameter index.
constexpr Int32 GRAPH_SHADER_CLASS_NAME = 1001;
constexpr Int32 GRAPH_SHADER_FIRST_PORT = 10000;
// A shader node's first output (50000 + output index).
constexpr Int32 GRAPH_SHADER_FIRST_OUTPUT = 50000;
constexpr Int32 ID_OPEN_SHADER_GRAPH_EDITOR = 1036229;

// The shader node that feeds the output node's light port of a graph material (with its class
// name when className is given), or null.
HostGraphNode* GetGraphMaterialOutputShaderNode(const HostMaterial* material, HostString* className);
// That node of the graph material on the object's texture tags (the first that links a graph
// material), with the material; null without one.
HostGraphNode* GetTextureTagShaderNode(const HostObject* object, const HostDocument* document,
                                       HostMaterial** material, void* reserved);
// Whether the object's graph material has an output shader node; the material comes back too.
bool GetTextureTagOutputShaderNode(const HostObject* object, const HostDocument* document, void* reserved,
                                   HostMaterial** material);
// A new graph material of a light preset (2000 to 2004: "Light", "Light_Dome", "Light_IES",
// "Light_Portal", "PhysicalSun"), inserted into the document with an undo step; null for another id.
HostMaterial* CreateShaderGraphPreset(HostDocument* document, Int32 presetId, const HostString& name, Int32 flags);
// The port id of a core parameter of a shader class, or -1 when the class has no such parameter.
Int32 GetShaderNodePortId(const HostString& className, const char* parameterName);
