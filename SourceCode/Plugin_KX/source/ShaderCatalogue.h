// The catalogue of the core's shader classes for this host: the core's package and rename tables,
// class lookup by name, and the palette of the graph editor (an entry per class and per plug-in
// node type, in categories with colours). Built once at core start, read-only until core end.
#pragma once
#include <kx/host.h>
#include <lw/lwshaderinfo.h>

#include <functional>
#include <vector>

namespace ShaderCatalogue {

constexpr Int32 kShaderNodeType = 1036227; // "GVlwshader": every core class
constexpr Int32 kClassNameParam = 1001;

struct Color {
    double r = -1, g = -1, b = -1; // -1: none of its own
    bool IsSet() const { return r >= 0; }
};

struct CatalogueEntry {
    HostString key; // class name, or the title of a plug-in node
    Int32 nodeType = 0;
    HostString category; // parts separated by ":"
    Color color;
    const LWShaderGUIInfo* guiInfo = nullptr; // null for plug-in nodes
};

struct CategoryNode {
    HostString name; // last part of the path
    HostString path;
    CategoryNode* parent = nullptr;
    Color color;
    Int32 order = 100;
};

bool Create();
void Destroy();
const LWShaderPackageGUIInfo* GetPackageInfo();
const LWShaderPackageTranslationInfo* GetTranslationInfo();

// The shader classes in package order, then the plug-in's node types; null without catalogue.
const std::vector<CatalogueEntry>* GetEntries();
// The first entry of the node type with that key; an empty key matches the node type's first.
const CatalogueEntry* FindEntry(Int32 nodeType, const HostString& key);
// Null when there is no such entry or no catalogue.
const HostString* GetCategory(Int32 nodeType, const HostString& key);
// The colour a graph node is drawn in: its entry's own, else its category's nearest coloured one.
bool FindNodeEntry(const HostGraphNode* node, Color& color);
bool FindEntryForNode(Color& color, const HostGraphNode* node);
// Positions in the class's parameter list of its texture-space and colour-space parameters, for a
// class of the catalogue; null for any other (ask the class itself then).
const std::vector<int>* GetSpaceParamPositions(const LWShaderGUIInfo* cls);
// Description ids, in parameter order, of what the evaluation's unchanged-graph checks read on
// every pass: the class's supported camera pickers and its file parameters.
struct CheckedParamIds {
    std::vector<Int32> cameraLinks;
    std::vector<Int32> files;
};
// For a class of the catalogue; null for any other (walk the class itself then).
const CheckedParamIds* GetCheckedParamIds(const LWShaderGUIInfo* cls);
// Every category in path order.
void ForEachCategory(const std::function<void(const CategoryNode&)>& callback);

} // namespace ShaderCatalogue
