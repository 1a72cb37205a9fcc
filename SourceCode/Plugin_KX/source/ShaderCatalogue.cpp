/*
 * Reads the core's shader package and builds the tables that the rest of the plug-in queries.
 * Create loads the package, then the translation table, then fills the catalogue: class lookup and
 * parameter lists first, palette entries and the category tree last. The catalogue borrows class
 * infos and name strings from the package, so the package has to outlive it, and Destroy takes
 * them down in that order. The query functions share the three globals, and those that read the
 * catalogue test it for null. Pointers they hand out are valid only until Destroy.
 */
#include "ShaderCatalogue.h"

#include "ShaderInfo.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace ShaderCatalogue {

namespace {

// Compares the text, not the addresses. With the default pointer order, a name would be found only
// through the very pointer stored as key.
struct CStrLess {
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

struct Catalogue {
    // The keys are the package's own strings, not copies, so this map must not be used once the
    // package is deleted.
    std::map<const char*, const LWShaderGUIInfo*, CStrLess> classes;
    // Per class, what is asked per node: the positions of its space parameters (material builds)
    // and the parameters every evaluation checks.
    struct ClassParams {
        std::vector<int> spaces;
        CheckedParamIds checked;
    };
    // Keyed by address: a class info obtained elsewhere is not found here, even when it describes
    // a class of the same name.
    std::unordered_map<const LWShaderGUIInfo*, ClassParams> classParams;
    // Keyed by the UTF-8 path: byte order.
    std::map<std::string, CategoryNode*> categories;
    std::vector<CatalogueEntry> entries;
    // Every node made, also one a later registration replaced (children may point at it).
    std::vector<std::unique_ptr<CategoryNode>> nodes;
};

LWShaderPackageGUIInfo* g_package = nullptr;
LWShaderPackageTranslationInfo* g_translation = nullptr;
Catalogue* g_catalogue = nullptr;

// Any non-negative input gives a colour that counts as set, so black (0, 0, 0) is still a colour
// and differs from the default -1.
Color Rgb255(int r, int g, int b)
{
    return {r / 255.0, g / 255.0, b / 255.0};
}

struct BaseCategory {
    const char* name;
    Color color;
};

// The row index is the core's category number. It selects the name in CategoryPath and the order
// in BuildCategories, so moving a row changes both; kMath, kUtilities and the bound 8 in those
// functions have to follow any change here.
const BaseCategory kBaseCategories[] = {
    {"Materials", Rgb255(135, 88, 85)},  {"Textures", Rgb255(169, 159, 108)}, {"Utilities", Rgb255(108, 100, 138)},
    {"Environment", Rgb255(194, 177, 200)}, {"Lights", Rgb255(232, 204, 135)}, {"Volume", Rgb255(135, 126, 85)},
    {"Math", Rgb255(137, 181, 145)},     {"Color", Rgb255(201, 142, 137)},
};
constexpr int kMath = 6;
constexpr int kUtilities = 2;

struct SubCategory {
    const char* path;
    Color color;
};

// A path that no entry uses is skipped. Paths without a row, such as "Math:Scalar" or
// "Utilities:KX", take the colour of their parent.
const SubCategory kSubCategories[] = {
    {"Utilities:AOVs", Rgb255(176, 169, 199)},       {"Utilities:Attributes", Rgb255(88, 79, 117)},
    {"Utilities:Bump", Rgb255(88, 79, 117)},         {"Utilities:Displacement", Rgb255(88, 79, 117)},
    {"Utilities:Hair", Rgb255(136, 128, 163)},       {"Utilities:Switch", Rgb255(136, 128, 163)},
    {"Utilities:User Data", Rgb255(176, 169, 199)},  {"Math:Vector", Rgb255(83, 130, 91)},
};

// First match wins: a title with "Hair" and "AOV" is a hair utility.
const std::pair<const char*, const char*> kUtilityWords[] = {
    {"Hair", "Hair"},       {"User Data", "User Data"},       {"AOV", "AOVs"},   {"Attribute", "Attributes"},
    {"Displacement", "Displacement"}, {"Switch", "Switch"}, {"Bump", "Bump"},
};

struct PluginNode {
    const char* title;
    Int32 nodeType;
    const char* category;
    Color color;
};

// An unset colour leaves the node to be drawn in the colour of its category.
const PluginNode kPluginNodes[] = {
    {"KX Shader", 1036762, "Utilities:KX", Color()},
    {"Output", 1036746, "Utilities", Rgb255(73, 84, 118)},
    {"KX Vertex Map", 1040213, "Utilities:KX", Color()},
    {"OSL Shader", 1040234, "Utilities", Color()},
    {"MultiShader", 1040190, "Utilities", Color()},
    {"Reference", 1040192, "Utilities", Color()},
    {"Remark", 400001129, "Utilities", Rgb255(94, 110, 125)},
    {"Constant", 400001120, "Math", Color()},
};

bool Contains(const char* text, const char* word)
{
    return text && std::strstr(text, word) != nullptr;
}

// Derives the palette path from the class's category number, title, type name and legacy flag. A
// math class titled "Vector Add" that is legacy gives "Math", then "Math:Vector", then
// "Math:Vector:Legacy".
std::string CategoryPath(const LWShaderGUIInfo* cls)
{
    const int number = cls->GetCategory();
    std::string path = number >= 0 && number < 8 ? kBaseCategories[number].name : "Other";
    const char* title = cls->GetTitle();
    bool utilityMatched = false;
    if (number == kMath) {
        path += Contains(title, "Vector") ? ":Vector" : ":Scalar";
    } else if (number == kUtilities) {
        for (const auto& [word, sub] : kUtilityWords)
            if (Contains(title, word)) {
                path = path + ":" + sub;
                utilityMatched = true;
                break;
            }
    }
    // Replaces the whole path, not just its end. Math classes and utilities already sorted by a
    // title word keep theirs, so a utility with "Bump" in its title stays in "Utilities:Bump".
    if (number != kMath && !utilityMatched && Contains(cls->GetTypeName(), "NormalMap"))
        path = "Textures";
    // Comes last so that the suffix survives the replacement above: a legacy normal map ends in
    // "Textures:Legacy".
    if (cls->IsLegacy())
        path += ":Legacy";
    return path;
}

CategoryNode* MakeNode(Catalogue& cat, const std::string& path, const std::string& name, CategoryNode* parent)
{
    auto node = std::make_unique<CategoryNode>();
    node->name = StdToHostString(name);
    node->path = StdToHostString(path);
    node->parent = parent;
    // Taken before the move, which leaves the unique_ptr empty. The nodes vector owns the object;
    // the categories map and the children's parent pointers only refer to it.
    CategoryNode* made = node.get();
    cat.nodes.push_back(std::move(node));
    cat.categories[path] = made;
    return made;
}

void BuildCategories(Catalogue& cat)
{
    // The set merges the paths shared by many entries and sorts them. A path sorts before its own
    // extensions, so "Utilities" is made before "Utilities:Bump" looks for its parent.
    std::set<std::string> paths;
    for (int i = 0; i < g_package->GetClassCount(); ++i) {
        const LWShaderGUIInfo* cls = g_package->GetClass(i);
        if (!cls)
            continue;
        const std::string path = CategoryPath(cls);
        paths.insert(path);
        // The colour stays unset, so classes are always drawn in their category's colour.
        cat.entries.push_back({CStrToHostString(cls->GetClassName()), kShaderNodeType, StdToHostString(path), Color(), cls});
    }
    for (const PluginNode& n : kPluginNodes) {
        paths.insert(n.category);
        cat.entries.push_back({HostString(n.title), n.nodeType, HostString(n.category), n.color, nullptr});
    }

    // Makes missing ancestors on the way down. For "Math:Vector:Legacy" the loop finds or makes
    // "Math" and "Math:Vector", and the last call hangs "Legacy" under the latter.
    for (const std::string& path : paths) {
        const std::vector<std::string> parts = SplitString(path, ":");
        CategoryNode* parent = nullptr;
        std::string prefix;
        for (size_t k = 0; k + 1 < parts.size(); ++k) {
            prefix += (k ? ":" : "") + parts[k];
            auto it = cat.categories.find(prefix);
            parent = it != cat.categories.end() ? it->second : MakeNode(cat, prefix, parts[k], parent);
        }
        MakeNode(cat, path, parts.empty() ? path : parts.back(), parent);
    }

    // Gives the base categories the orders 50 to 57 in table order; every other node keeps the
    // default 100.
    for (int number = 0; number < 8; ++number) {
        auto it = cat.categories.find(kBaseCategories[number].name);
        if (it != cat.categories.end()) {
            it->second->color = kBaseCategories[number].color;
            it->second->order = 50 + number;
        }
    }
    for (const SubCategory& sub : kSubCategories) {
        auto it = cat.categories.find(sub.path);
        if (it != cat.categories.end())
            it->second->color = sub.color;
    }
    // Has to follow both colour passes, as it fills only nodes that are still unset, from the
    // nearest coloured ancestor. "Other" has neither a colour nor a parent and stays unset.
    for (auto& [path, node] : cat.categories) {
        if (node->color.IsSet())
            continue;
        for (const CategoryNode* up = node->parent; up; up = up->parent)
            if (up->color.IsSet()) {
                node->color = up->color;
                break;
            }
    }
}

// Requires an existing catalogue; FindNodeEntry checks that before calling.
const CategoryNode* FindCategory(const HostString& path)
{
    auto it = g_catalogue->categories.find(HostToStdString(path));
    return it == g_catalogue->categories.end() ? nullptr : it->second;
}

} // namespace

// A false return can leave the package or the translation table in its global; Destroy tests each
// of the two separately and so handles a partly finished start.
bool Create()
{
    LWKX_ASSERT(g_package == nullptr);
    LW_ShaderPackageInfo_Delete(g_package);
    g_package = LW_ShaderPackageInfo_New("KX", nullptr);
    if (!g_package)
        return false;
    if (g_package->GetClassCount() == 0) {
        LW_Log(LW_LOG_ERROR, "Shader Metadata Missing");
        return false;
    }
    LWKX_ASSERT(g_translation == nullptr);
    LW_ShaderTranslationInfo_Delete(g_translation);
    g_translation = LW_ShaderTranslationInfo_New("KX", nullptr);
    if (!g_translation)
        return false;
    LWKX_ASSERT(g_catalogue == nullptr);
    kx::Delete(g_catalogue);
    g_catalogue = kx::New<Catalogue>();
    if (!g_catalogue)
        return false;
    for (int i = 0; i < g_package->GetClassCount(); ++i)
        if (const LWShaderGUIInfo* cls = g_package->GetClass(i)) {
            // emplace keeps the first class when two share a name.
            g_catalogue->classes.emplace(cls->GetClassName(), cls);
            // Makes the record even for a class without any matching parameter. The getters can
            // then return an empty list for a known class and reserve null for an unknown one.
            Catalogue::ClassParams& params = g_catalogue->classParams[cls];
            for (int p = 0; p < cls->GetParamCount(); ++p) {
                const ShaderParamInfo* param = cls->GetParam(p);
                const int type = param ? param->GetType() : -1;
                // Spaces are stored as positions in the parameter list, the two lists below as
                // description ids, so the values are not interchangeable. Null parameters still
                // count towards the position.
                if (type == LW_GUITYPE_TSPACE || type == LW_GUITYPE_CSPACE)
                    params.spaces.push_back(p);
                if (type == LW_GUITYPE_CAMERAPICKER && ShaderInfo::IsParamSupported(param))
                    params.checked.cameraLinks.push_back(ShaderInfo::GetParamDescId(cls, param));
                if (param && ShaderInfo::IsFileParamType(type))
                    params.checked.files.push_back(ShaderInfo::GetParamDescId(cls, param));
            }
        }
    BuildCategories(*g_catalogue);
    return true;
}

// The catalogue goes first because its keys and entries point into the package.
void Destroy()
{
    kx::Delete(g_catalogue);
    if (g_translation) {
        LW_ShaderTranslationInfo_Delete(g_translation);
        g_translation = nullptr;
    }
    if (g_package) {
        LW_ShaderPackageInfo_Delete(g_package);
        g_package = nullptr;
    }
}

const LWShaderPackageGUIInfo* GetPackageInfo()
{
    return g_package;
}

const LWShaderPackageTranslationInfo* GetTranslationInfo()
{
    return g_translation;
}

const std::vector<CatalogueEntry>* GetEntries()
{
    return g_catalogue ? &g_catalogue->entries : nullptr;
}

// Scans in entry order, so the cost grows with the number of classes. The result points into the
// entries vector, which is not resized after BuildCategories.
const CatalogueEntry* FindEntry(Int32 nodeType, const HostString& key)
{
    if (!g_catalogue)
        return nullptr;
    for (const CatalogueEntry& e : g_catalogue->entries)
        if (e.nodeType == nodeType && (key.IsEmpty() || e.key == key))
            return &e;
    return nullptr;
}

const HostString* GetCategory(Int32 nodeType, const HostString& key)
{
    const CatalogueEntry* e = FindEntry(nodeType, key);
    return e ? &e->category : nullptr;
}

// The colour argument is written only when the result is true.
bool FindNodeEntry(const HostGraphNode* node, Color& color)
{
    if (!g_catalogue || !node)
        return false;
    const Int32 type = node->GetType();
    HostString key;
    if (type == kShaderNodeType) {
        const BaseContainer* data = node->GetDataInstance();
        key = data ? data->GetString(kClassNameParam) : HostString();
        // An empty key would match the first class in the package and give this node a colour that
        // is not its own.
        if (key.IsEmpty())
            return false;
    }
    const CatalogueEntry* e = FindEntry(type, key);
    if (!e)
        return false;
    if (e->color.IsSet()) {
        color = e->color;
        return true;
    }
    // Inherited colours were already copied down at build time, so this usually ends at the first
    // node. It runs out without a colour for categories under "Other".
    for (const CategoryNode* c = FindCategory(e->category); c; c = c->parent)
        if (c->color.IsSet()) {
            color = c->color;
            return true;
        }
    return false;
}

bool FindEntryForNode(Color& color, const HostGraphNode* node)
{
    return FindNodeEntry(node, color);
}

const std::vector<int>* GetSpaceParamPositions(const LWShaderGUIInfo* cls)
{
    if (!g_catalogue || !cls)
        return nullptr;
    const auto it = g_catalogue->classParams.find(cls);
    return it == g_catalogue->classParams.end() ? nullptr : &it->second.spaces;
}

const CheckedParamIds* GetCheckedParamIds(const LWShaderGUIInfo* cls)
{
    if (!g_catalogue || !cls)
        return nullptr;
    const auto it = g_catalogue->classParams.find(cls);
    return it == g_catalogue->classParams.end() ? nullptr : &it->second.checked;
}

// The map is sorted by path, so a callback sees a parent before its children.
void ForEachCategory(const std::function<void(const CategoryNode&)>& callback)
{
    if (!g_catalogue)
        return;
    for (const auto& [path, node] : g_catalogue->categories)
        callback(*node);
}

} // namespace ShaderCatalogue

namespace ShaderInfo {

// Asserts that the catalogue exists but still works without it: a class not found there, for
// whichever reason, is asked of the core directly. Only a null name gives null without a lookup.
const LWShaderGUIInfo* GetGUIInfo(const char* className)
{
    LWKX_ASSERT(ShaderCatalogue::g_catalogue != nullptr);
    if (!className)
        return nullptr;
    if (ShaderCatalogue::g_catalogue) {
        const auto& classes = ShaderCatalogue::g_catalogue->classes;
        auto it = classes.find(className);
        if (it != classes.end())
            return it->second;
    }
    return LW_ShaderGUIInfo_GetFromShaderClass(className);
}

} // namespace ShaderInfo
