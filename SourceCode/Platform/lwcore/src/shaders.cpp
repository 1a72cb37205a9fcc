// Shader nodes and materials by name, their classes from the shader-class catalogue of the core's
// data folder, and the renderer's global environment and volume shaders.
#include "lw/lwcore.h"
#include "lw/lwcurve.h"
#include "lw/lwrecordtest.h"
#include "lw/lwshadertest.h"
#include "osl.h"
#include "state.h"
#include "win/winport.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>

namespace {

// Keeps the registry of shader nodes and materials: creation by name, typed parameters, links,
// base nodes and the global shaders. FindClass supplies a class from the catalogue or from an OSL
// declaration, and GetNode fills a new node from its defaults. Value setters check the type with
// Param and store through Assign, which notes changes for EndUpdate to report; getters read
// through Holder, so an instance sees its base's values. Links, bases, materials and global slots
// each hold a counted reference on a node. One recursive lock guards g_state and the counts, and
// the internal helpers expect it held.
struct Value {
    // Holds float, vector, colour and matrix values, the matrix row by row, and the four words of
    // a uint4 by their bits. Slots past the type's size stay zero, so that whole values can be
    // compared.
    std::array<float, 16> f{};
    // Serves both bool parameters, as 0 or 1, and int parameters.
    int32_t i = 0;
    std::string s;
    // A texture or tile set (counted) or a light (not owned) of the parameter.
    void* object = nullptr;
    int tiles = 0; // what a texture parameter's object is: a TextureKind
    // Takes part in the comparison, so the same curve with changed knots counts as a different
    // value.
    uint64_t revision = 0; // a curve parameter's: the curve's revision when it was set
    friend bool operator==(const Value&, const Value&) = default;
};

// One parameter of a class. Its position in ClassDesc::params is the index that the node methods
// take.
struct ParamDesc {
    std::string name;
    int type = LW_SHADERPARAM_FLOAT;
    Value def;
    bool textureSpace = false; // ui "TSPACE"
    bool associates = false;   // has an association entry
    LWAttributeAssociationEntry entry;
};

// Shared by the nodes of the class and not changed once built. A node keeps its own share, so it
// goes on working with the description it was made from even if the class is described anew.
struct ClassDesc {
    std::string name;
    bool tiled = false; // its texture parameters take tile sets
    std::vector<ParamDesc> params;
    std::vector<std::string> outputs;
};

using ClassPtr = std::shared_ptr<const ClassDesc>;

// Tells which type Value::object has to be cast to. Plain is 0, the initial value of Value::tiles,
// so a value that sets no kind is treated as a plain texture.
enum TextureKind : int { kPlainTexture = 0, kUDIMTexture = 1, kUVTILETexture = 2 };

// Drops the reference that a texture value holds, through the release function of its kind. The
// kind must be the one stored with the object, since the void pointer does not reveal its type. An
// empty value is skipped.
void ReleaseTextureObject(const Value& value)
{
    if (!value.object)
        return;
    switch (value.tiles) {
    case kUDIMTexture: LW_UDIMTexture_Release(static_cast<LWUDIMTexture*>(value.object)); break;
    case kUVTILETexture: LW_UVTILETexture_Release(static_cast<LWUVTILETexture*>(value.object)); break;
    default: LW_Texture_Release(static_cast<LWTexture*>(value.object)); break;
    }
}

// The counterpart of ReleaseTextureObject, used when a value is copied to another node; the kinds
// must be handled alike in both.
void RetainTextureObject(const Value& value)
{
    if (!value.object)
        return;
    switch (value.tiles) {
    case kUDIMTexture: static_cast<LWUDIMTexture*>(value.object)->AddRef(); break;
    case kUVTILETexture: static_cast<LWUVTILETexture*>(value.object)->AddRef(); break;
    default: static_cast<LWTexture*>(value.object)->AddRef(); break;
    }
}

// The table is indexed by type, so its order must follow the LW_SHADERPARAM_ constants. The same
// words are the ones the catalogue uses, because TypeFromName searches through this function.
const char* TypeName(int type)
{
    static const char* names[] = {"float", "float2", "float3", "float4", "color", "bool",
                                  "int",   "string", "matrix", "texture", "light", "uint4", "curve"};
    return type >= 0 && type < int(sizeof(names) / sizeof(names[0])) ? names[type] : "unknown";
}

// Tries each type from float to curve, so a new type needs a word in TypeName and must lie within
// this range. An unknown or empty word gives -1.
int TypeFromName(const char* name)
{
    for (int t = LW_SHADERPARAM_FLOAT; t <= LW_SHADERPARAM_CURVE; ++t)
        if (std::strcmp(TypeName(t), name) == 0)
            return t;
    return -1;
}

// How many numbers a default of this type must have. A colour takes four, so a catalogue default
// of three numbers is refused for it. Zero marks types that are not made of numbers in the float
// slots.
size_t FloatCount(int type)
{
    switch (type) {
    case LW_SHADERPARAM_FLOAT: return 1;
    case LW_SHADERPARAM_FLOAT2: return 2;
    case LW_SHADERPARAM_FLOAT3: return 3;
    case LW_SHADERPARAM_FLOAT4:
    case LW_SHADERPARAM_COLOR: return 4;
    case LW_SHADERPARAM_MATRIX: return 16;
    case LW_SHADERPARAM_UINT4: return 4;
    default: return 0;
    }
}

struct ShaderNodeImpl;

// An incoming connection. The link holds a counted reference on source; without a source the
// output name is kept empty, so two empty links compare equal.
struct Link {
    ShaderNodeImpl* source = nullptr;
    std::string output;
};

// The vectors values, links and given run parallel to cls->params and must keep its length, since
// the accessors index them after checking against the class. The attribute tables are sparse and
// hold just what was set.
struct ShaderNodeImpl final : LWShaderNode {
    std::string name;
    ClassPtr cls;
    // Starts at one, the reference of whoever created the node. Changed under g_mutex.
    int refs = 1;
    std::vector<Value> values;
    std::vector<Link> links;
    std::map<std::string, std::string> attributes;
    std::map<std::string, std::string> vertexAttributes;
    // Per parameter index: primitive name ("" every primitive) -> attribute.
    std::map<int, std::map<std::string, std::string>> primitiveAttributes;
    // Nesting depth of BeginUpdate; the outermost EndUpdate is the one that reports.
    int editDepth = 0;
    // Change flags gathered since the outermost BeginUpdate. They are set outside such a bracket
    // as well, but the next BeginUpdate clears them.
    uint32_t pending = 0;
    // Per parameter: whether this node was given a value or link of its own; a parameter it was
    // not given reads from the base node (an instance's node takes the rest from its base).
    std::vector<char> given;
    ShaderNodeImpl* base = nullptr; // counted
    // The curves "<name>.<parameter>" registered for the curve parameters (counted), so that the
    // curve of a parameter is found by that name while the node lives.
    std::vector<LWCurve*> ownCurves;
};

// Holds a counted reference on its surface node and on each flag shader that is set; FreeMaterial
// gives them back.
struct MaterialImpl final : LWMaterial {
    std::string name;
    std::string label;
    int refs = 1;
    ShaderNodeImpl* surface = nullptr;
    int surfaceOutput = 0;
    bool cameraRays = true;
    bool secondaryRays = true;
    int32_t materialId = 0;
    struct FlagShader {
        ShaderNodeImpl* node = nullptr;
        int output = 0;
    };
    std::array<FlagShader, 3> flagShaders; // in the order of kFlagSlots
};

// The position of a name here is the index into MaterialImpl::flagShaders, so the two must be kept
// the same length.
const char* const kFlagSlots[] = {"LW_SF_ENVIRONMENT", "LW_SF_DISPLACEMENT", "LW_SF_VOLUME"};

// A null slot ends the loop at once and gives -1, like an unknown name.
int FlagSlotIndex(const char* slot)
{
    for (int i = 0; slot && i < 3; ++i)
        if (std::strcmp(slot, kFlagSlots[i]) == 0)
            return i;
    return -1;
}

struct Catalogue {
    std::string file;
    // Set even when reading fails, so a missing catalogue is reported once and not at each lookup.
    bool read = false;
    std::map<std::string, ClassPtr> classes;
};

struct ShaderState {
    Catalogue catalogue;
    // Classes made from OSL: the declaration each was described from.
    std::map<std::string, std::pair<std::weak_ptr<const lwcore::OSLShader>, ClassPtr>> oslClasses;
    // Nodes that can be found by name. One that gave up its name is missing here but stays in
    // liveNodes until it is freed.
    std::map<std::string, ShaderNodeImpl*> nodes;
    // Compared by address only, so a pointer from a caller can be looked up here before it is
    // followed.
    std::set<const LWShaderNode*> liveNodes;
    std::map<std::string, MaterialImpl*> materials;
    // Holds the named materials and the global invalid one.
    std::set<const LWMaterial*> liveMaterials;
    ShaderNodeImpl* environment = nullptr;
    LWVector4 environmentVector;
    ShaderNodeImpl* volume = nullptr;
    // Live but not listed by name: no name can reach it and the material counts leave it out.
    MaterialImpl* globalInvalid = nullptr;
    int globalShaderCalls = 0;
    std::vector<std::string> errors;
};

// One lock for the registry and every node: links and references cross nodes. Recursive because a
// log sink may ask the core again.
std::recursive_mutex g_mutex;
ShaderState g_state;

using Lock = std::lock_guard<std::recursive_mutex>;

void Error(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Formats, remembers and logs an error. The caller holds g_mutex, because the text is added to
// g_state. Text beyond 1023 characters is cut off.
void Error(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    g_state.errors.emplace_back(buffer);
    // Passed as an argument and not as the format, so a percent sign in a node name is not taken
    // for a directive.
    LW_Log(LW_LOG_ERROR, "%s", buffer);
}

// Wants exactly count numbers: for two, "1 2" is accepted, while "1" and "1 2 3" are refused. On
// failure value may already be partly written, so the caller has to discard it.
bool ParseFloats(const char* text, size_t count, Value& value)
{
    std::istringstream in(text ? text : "");
    for (size_t i = 0; i < count; ++i)
        if (!(in >> value.f[i]))
            return false;
    // Anything left after the last number, other than white space, makes the text invalid.
    std::string rest;
    return !(in >> rest);
}

// Turns the default attribute into a value of the given type and returns false when the text does
// not fit. Leaving the attribute out is accepted and differs from an empty one, which is refused
// for numbers and bools.
bool ParseDefault(int type, const pugi::xml_attribute& attr, Value& value)
{
    if (!attr)
        return true; // zero, empty or none
    const std::string text = attr.as_string();
    switch (type) {
    case LW_SHADERPARAM_BOOL:
        if (text != "true" && text != "false")
            return false;
        value.i = text == "true";
        return true;
    case LW_SHADERPARAM_INT: {
        char* end = nullptr;
        long v = std::strtol(text.c_str(), &end, 10);
        value.i = int32_t(v);
        // The whole text must be consumed, so "12" passes and "12px" is refused. The test for
        // empty text is needed because strtol then stops at the terminator and would look
        // successful.
        return !text.empty() && *end == '\0';
    }
    case LW_SHADERPARAM_STRING: value.s = text; return true;
    // Objects cannot be named in the catalogue, so the attribute may be present but must be empty.
    case LW_SHADERPARAM_TEXTURE:
    case LW_SHADERPARAM_LIGHT:
    case LW_SHADERPARAM_CURVE: return text.empty();
    case LW_SHADERPARAM_UINT4: {
        // Four unsigned words, kept in the float slots by their bits.
        std::istringstream in(text);
        for (size_t i = 0; i < 4; ++i) {
            uint32_t word = 0;
            if (!(in >> word))
                return false;
            std::memcpy(&value.f[i], &word, sizeof word);
        }
        std::string rest;
        return !(in >> rest);
    }
    // The remaining types are floats, vectors, colours and matrices, whose counts come from
    // FloatCount.
    default: return ParseFloats(text.c_str(), FloatCount(type), value);
    }
}

// "associate": the words texcoords, tangents and vertexdata; an unknown word is refused.
bool ParseAssociation(pugi::xml_attribute attribute, int index, ParamDesc& param)
{
    // Without the attribute the parameter has no association entry, which is not an error.
    if (!attribute)
        return true;
    std::istringstream words(attribute.as_string());
    std::string word;
    param.entry.parameter = index;
    while (words >> word) {
        if (word == "texcoords")
            param.entry.texcoords = true;
        else if (word == "tangents")
            param.entry.tangents = true;
        else if (word == "vertexdata")
            param.entry.vertexData = true;
        else
            return false;
    }
    // Set even if the attribute held no words; the entry then exists with none of its flags turned
    // on here.
    param.associates = true;
    return true;
}

// Replaces the classes with those of cat.file. Errors within a class are collected for all its
// parameters before it is dropped, so one reading reports them together. Nodes created earlier
// keep their old descriptions through their own share.
void ReadCatalogue(Catalogue& cat)
{
    cat.read = true;
    cat.classes.clear();
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_file(cat.file.c_str());
    if (!result) {
        Error("Shader class catalogue '%s' could not be read: %s", cat.file.c_str(), result.description());
        return;
    }
    pugi::xml_node root = doc.child("shaderclasses");
    // A root element that is missing is caught here too, since a null node tests false before its
    // attribute is read.
    if (!root || root.attribute("format").as_int() != 1) {
        Error("Shader class catalogue '%s': not a catalogue of format 1", cat.file.c_str());
        return;
    }
    // A faulty class is left out; the others stay usable.
    for (pugi::xml_node c : root.children("class")) {
        auto desc = std::make_shared<ClassDesc>();
        desc->name = c.attribute("name").as_string();
        desc->tiled = c.attribute("tiled").as_bool(false);
        // A second class of the same name is refused, so the first good one stands.
        bool good = !desc->name.empty() && !cat.classes.count(desc->name);
        std::set<std::string> names;
        for (pugi::xml_node p : c.children("param")) {
            ParamDesc param;
            param.name = p.attribute("name").as_string();
            param.type = TypeFromName(p.attribute("type").as_string());
            // The insertion doubles as the test for a repeated name. It must come after the test
            // for an empty name and before the default is parsed, since the conditions are taken
            // from left to right.
            if (param.name.empty() || param.type < 0 || !names.insert(param.name).second ||
                !ParseDefault(param.type, p.attribute("default"), param.def)) {
                Error("Shader class catalogue: class '%s' has a bad parameter '%s'", desc->name.c_str(),
                      param.name.c_str());
                good = false;
                continue;
            }
            // The size before the push is the index this parameter will have, which is what the
            // entry must name.
            if (!ParseAssociation(p.attribute("associate"), int(desc->params.size()), param)) {
                Error("Shader class catalogue: class '%s' has a bad association on '%s'", desc->name.c_str(),
                      param.name.c_str());
                good = false;
                continue;
            }
            param.textureSpace = std::strcmp(p.attribute("ui").as_string(), "TSPACE") == 0;
            // A matrix without a default starts as the identity, with ones at slots 0, 5, 10 and
            // 15, instead of the zeros of an empty Value.
            if (param.type == LW_SHADERPARAM_MATRIX && !p.attribute("default"))
                param.def.f = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
            desc->params.push_back(std::move(param));
        }
        for (pugi::xml_node o : c.children("output"))
            desc->outputs.push_back(o.attribute("name").as_string());
        if (!good) {
            Error("Shader class catalogue: class '%s' left out", desc->name.c_str());
            continue;
        }
        cat.classes.emplace(desc->name, std::move(desc));
    }
}

// A class made from OSL, described from its declaration once per declaration.
ClassPtr OSLClassDesc(const char* className)
{
    std::shared_ptr<const lwcore::OSLShader> shader = lwcore::FindOSLShader(className);
    if (!shader)
        return nullptr;
    // The reference goes into the map, so the assignment at the end updates the cache in place.
    // For a class not seen before, the entry is created empty here.
    auto& cached = g_state.oslClasses[className];
    // The weak pointer shows whether the cached description came from this very declaration. If
    // the class was declared again or the old declaration is gone, the two differ and the
    // description is built anew.
    if (cached.first.lock() == shader)
        return cached.second;
    auto desc = std::make_shared<ClassDesc>();
    desc->name = className;
    for (const lwcore::OSLParam& p : shader->params) {
        ParamDesc param;
        param.name = p.name;
        param.type = p.paramType;
        switch (p.paramType) {
        case LW_SHADERPARAM_INT: param.def.i = p.defaults.empty() ? 0 : int32_t(p.defaults[0]); break;
        case LW_SHADERPARAM_STRING: param.def.s = p.defaultText; break;
        // Alpha is set to one before the defaults are copied. Three defaults 0.2 0.4 0.6 thus give
        // 0.2 0.4 0.6 1, while a fourth would replace the one.
        case LW_SHADERPARAM_COLOR: param.def.f[3] = 1.0f; [[fallthrough]];
        default:
            // Bounded by both sides, so a declaration with more than 16 defaults cannot write past
            // the float slots.
            for (size_t i = 0; i < p.defaults.size() && i < param.def.f.size(); ++i)
                param.def.f[i] = float(p.defaults[i]);
            break;
        }
        desc->params.push_back(std::move(param));
    }
    for (const lwcore::OSLParam& o : shader->outputs)
        desc->outputs.push_back(o.name);
    cached = {shader, desc};
    return desc;
}

// Looks in the catalogue first and then among the OSL classes. The catalogue is read on first use
// and again when the core data path has changed; edits to the file under the same path are not
// looked for. The caller holds the lock and passes a name that is not null.
ClassPtr FindClass(const char* className)
{
    std::string file = win::NativeFsPath(LW_Renderer_GetCoreDataPath().str() + "/Data/ShaderClasses.xml");
    Catalogue& cat = g_state.catalogue;
    if (!cat.read || cat.file != file) {
        cat.file = file;
        ReadCatalogue(cat);
    }
    auto it = cat.classes.find(className);
    if (it != cat.classes.end())
        return it->second;
    return OSLClassDesc(className);
}

ShaderNodeImpl* Impl(LWShaderNode* n) { return static_cast<ShaderNodeImpl*>(n); }
const ShaderNodeImpl* Impl(const LWShaderNode* n) { return static_cast<const ShaderNodeImpl*>(n); }
MaterialImpl* Impl(LWMaterial* m) { return static_cast<MaterialImpl*>(m); }
const MaterialImpl* Impl(const LWMaterial* m) { return static_cast<const MaterialImpl*>(m); }

void ReleaseNode(ShaderNodeImpl* node);

// A node that gave up its name (PrepareRelease) leaves the name to its successor.
void Unname(ShaderNodeImpl* node)
{
    // Compares the address as well as the name: after PrepareRelease another node may own the
    // name, and freeing the old node must not remove the new one from the map.
    auto it = g_state.nodes.find(node->name);
    if (it != g_state.nodes.end() && it->second == node)
        g_state.nodes.erase(it);
}

// Frees a node whose count reached zero: takes it out of the registry, gives back its textures and
// curves, deletes it, then releases its sources and base. That last part can free further nodes in
// turn, so a whole upstream network may go with one call.
void FreeNode(ShaderNodeImpl* node)
{
    Unname(node);
    g_state.liveNodes.erase(node);
    // Saved before the delete, because the sources are released after the node is gone and can no
    // longer be read from it.
    std::vector<Link> links = std::move(node->links);
    ShaderNodeImpl* base = node->base;
    // Uses the class to tell what each object pointer is. Lights are left alone, since the node
    // holds no reference on them.
    for (size_t i = 0; i < node->values.size(); ++i)
        if (node->cls->params[i].type == LW_SHADERPARAM_TEXTURE)
            ReleaseTextureObject(node->values[i]);
        else if (node->cls->params[i].type == LW_SHADERPARAM_CURVE)
            LW_Curve_Release(static_cast<LWCurve*>(node->values[i].object));
    // Separate from the curves in values: these references come from LW_Curve_Get in GetNode, so a
    // curve that is also set as a value is released once for each.
    for (LWCurve* curve : node->ownCurves)
        LW_Curve_Release(curve);
    delete node;
    for (const Link& l : links)
        if (l.source)
            ReleaseNode(l.source);
    if (base)
        ReleaseNode(base);
}

// Gives back one reference and may delete the node, so the pointer must not be used afterwards
// unless the caller knows of another reference.
void ReleaseNode(ShaderNodeImpl* node)
{
    if (--node->refs == 0)
        FreeNode(node);
}

// Accepts null, so setters can call it for a slot that is being cleared.
void Retain(ShaderNodeImpl* node)
{
    if (node)
        ++node->refs;
}

// True when following links from node reaches target.
bool Reaches(const ShaderNodeImpl* node, const ShaderNodeImpl* target)
{
    // Testing for equality first makes a node reach itself, which is how linking a node to itself
    // is refused.
    if (node == target)
        return true;
    // The recursion ends because the graph has no cycles, a rule that SetParameterNode,
    // SetBaseNode and CopyFrom keep by calling this before they add an edge. Bases count as edges
    // as well.
    for (const Link& l : node->links)
        if (l.source && Reaches(l.source, target))
            return true;
    return node->base && Reaches(node->base, target);
}

// The node whose value or link stands for the parameter: the node itself when it was given one,
// else the nearest base that was (the last base when none was).
const ShaderNodeImpl* Holder(const ShaderNodeImpl* node, size_t index)
{
    // The size check covers a base whose class has the same name but fewer parameters, which
    // SetBaseNode lets through. Example: if an instance was not given parameter 2 but its base
    // was, the base is returned; if neither was, the last base still answers with its own slot.
    while (!node->given[index] && node->base && index < node->base->given.size())
        node = node->base;
    return node;
}

void Changed(ShaderNodeImpl* node, uint32_t flags)
{
    node->pending |= flags;
}

// The parameter at index when it has one of the accepted types; an error otherwise.
const ParamDesc* Param(const ShaderNodeImpl* node, int index, std::initializer_list<int> types, const char* what)
{
    if (index < 0 || size_t(index) >= node->cls->params.size()) {
        Error("ShaderNode '%s' (%s): no parameter %d for %s", node->name.c_str(), node->cls->name.c_str(), index,
              what);
        return nullptr;
    }
    const ParamDesc& p = node->cls->params[size_t(index)];
    for (int t : types)
        if (p.type == t)
            return &p;
    Error("ShaderNode '%s' (%s): parameter '%s' is %s, not %s", node->name.c_str(), node->cls->name.c_str(),
          p.name.c_str(), TypeName(p.type), what);
    return nullptr;
}

// Stores a value and returns 1 when the node's effective value may have changed, else 0. The index
// must have been checked, and references on objects are the caller's business: nothing is counted
// here.
int Assign(ShaderNodeImpl* node, int index, const Value& value)
{
    Value& slot = node->values[size_t(index)];
    char& given = node->given[size_t(index)];
    // A value the node is given for the first time replaces its base's, which may differ.
    if (given && slot == value)
        return 0;
    // A node without a base already showed its slot, so setting 0.5 over a default of 0.5 is no
    // change. With a base that shows 0.8, the first setting of 0.5 is one, even though the node's
    // own unused slot held 0.5 all along.
    const bool sameAsBefore = given || !node->base ? slot == value : false;
    given = 1;
    if (sameAsBefore)
        return 0;
    slot = value;
    Changed(node, LW_SHADERNODE_CHANGED_VALUES);
    return 1;
}

// Shared path of the setters for floats. N is the number of components, and types lists what the
// parameter may be; on a mismatch Param reports the error and nothing is stored. The components
// past N remain zero.
template <size_t N>
int SetFloats(LWShaderNode* self, int index, const float (&v)[N], std::initializer_list<int> types, const char* what)
{
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(self);
    if (!Param(node, index, types, what))
        return 0;
    Value value;
    for (size_t i = 0; i < N; ++i)
        value.f[i] = v[i];
    return Assign(node, index, value);
}

// Flattens row by row, so m[1][2] lands in slot 6; GetParameterMatrix uses the same formula to
// read back.
int SetMatrixValue(LWShaderNode* self, int index, const LWMatrix4x4& value)
{
    float v[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            v[r * 4 + c] = value.m[r][c];
    return SetFloats(self, index, v, {LW_SHADERPARAM_MATRIX}, "matrix");
}

// --- the call record (lw/lwrecordtest.h), reached only while it is on ---

__attribute__((cold, noinline)) LWTestCall MakeCall(LWTestCallKind kind, const LWShaderNode* node, int index = -1)
{
    // The const is cast away because the record keeps plain pointers; the node is not changed
    // here.
    LWTestCall call;
    call.kind = kind;
    call.node = const_cast<LWShaderNode*>(node);
    call.index = index;
    return call;
}

__attribute__((cold, noinline)) void RecordNodeCall(LWTestCallKind kind, const LWShaderNode* node, int index = -1,
                                                    const char* name = nullptr, const char* text = nullptr)
{
    // Null texts are stored as empty ones, because a std::string must not be built from a null
    // pointer.
    LWTestCall call = MakeCall(kind, node, index);
    call.name = name ? name : "";
    call.text = text ? text : "";
    lwcore::RecordCall(std::move(call));
}

__attribute__((cold, noinline)) void RecordValues(LWTestCallKind kind, const LWShaderNode* node, int index,
                                                  const float* values, size_t count)
{
    LWTestCall call = MakeCall(kind, node, index);
    // Copies without a bound of its own; the largest count passed by the setters is the 16 of a
    // matrix.
    std::copy(values, values + count, call.values);
    lwcore::RecordCall(std::move(call));
}

__attribute__((cold, noinline)) void RecordInteger(LWTestCallKind kind, const LWShaderNode* node, int index,
                                                   int32_t value)
{
    LWTestCall call = MakeCall(kind, node, index);
    call.integer = value;
    lwcore::RecordCall(std::move(call));
}

__attribute__((cold, noinline)) void RecordObject(LWTestCallKind kind, const LWShaderNode* node, int index,
                                                  const void* object, LWShaderNode* source = nullptr,
                                                  const char* text = nullptr)
{
    LWTestCall call = MakeCall(kind, node, index);
    // Kept as an address without taking a reference, so the record does not prolong the life of
    // the object.
    call.object = const_cast<void*>(object);
    call.source = source;
    call.text = text ? text : "";
    lwcore::RecordCall(std::move(call));
}

__attribute__((cold, noinline)) void RecordMaterialCall(LWTestCallKind kind, LWMaterial* material,
                                                        LWShaderNode* source = nullptr, int index = -1,
                                                        int32_t integer = 0, const char* text = nullptr,
                                                        bool cameraRays = false, bool secondaryRays = false)
{
    LWTestCall call;
    call.kind = kind;
    call.material = material;
    call.source = source;
    call.index = index;
    call.integer = integer;
    call.text = text ? text : "";
    call.cameraRays = cameraRays;
    call.secondaryRays = secondaryRays;
    lwcore::RecordCall(std::move(call));
}

// The reading side of Param: a wrong index or type gives null without logging an error. The value
// comes from Holder, so it may belong to a base node, and the pointer is good only while the
// caller holds the lock.
const Value* Get(const LWShaderNode* self, int index, std::initializer_list<int> types)
{
    const ShaderNodeImpl* node = Impl(self);
    if (index < 0 || size_t(index) >= node->cls->params.size())
        return nullptr;
    for (int t : types)
        if (node->cls->params[size_t(index)].type == t)
            return &Holder(node, size_t(index))->values[size_t(index)];
    return nullptr;
}

// Linear search by name, the first match winning; null gives -1 like an unknown name.
int ParamIndex(const ShaderNodeImpl* node, const char* name)
{
    if (!name)
        return -1;
    const auto& params = node->cls->params;
    for (size_t i = 0; i < params.size(); ++i)
        if (params[i].name == name)
            return int(i);
    return -1;
}

// Common to the two tables keyed by parameter name. Setting the attribute that is already there
// succeeds but raises no flag, so repeated exports do not look like changes.
bool Associate(ShaderNodeImpl* node, std::map<std::string, std::string>& table, const char* parameter,
               const char* attribute, uint32_t flag)
{
    int index = ParamIndex(node, parameter);
    if (index < 0) {
        Error("ShaderNode '%s' (%s): no parameter '%s' for an attribute association", node->name.c_str(),
              node->cls->name.c_str(), parameter ? parameter : "");
        return false;
    }
    if (!attribute || !*attribute) {
        Error("ShaderNode '%s': attribute association of '%s' without an attribute name", node->name.c_str(),
              parameter);
        return false;
    }
    // A new entry starts as an empty string and attribute is known not to be empty, so the first
    // association always counts as a change.
    std::string& current = table[parameter];
    if (current != attribute) {
        current = attribute;
        Changed(node, flag);
    }
    return true;
}

// Deletes the material, then drops its references on its shaders.
void FreeMaterial(MaterialImpl* m)
{
    // The pointers are gathered first because the material is deleted before its nodes are
    // released. One node used in two places is listed twice and released twice, matching the
    // references taken.
    std::vector<ShaderNodeImpl*> held{m->surface};
    for (const auto& f : m->flagShaders)
        held.push_back(f.node);
    delete m;
    for (ShaderNodeImpl* node : held)
        if (node)
            ReleaseNode(node);
}

// Replaces a global shader and its reference. A pointer that is not live is reported and treated
// as null, so the slot is cleared and does not keep its former shader.
void SetGlobal(ShaderNodeImpl*& slot, LWShaderNode* shader)
{
    ShaderNodeImpl* node = shader ? Impl(shader) : nullptr;
    if (node && !g_state.liveNodes.count(shader)) {
        Error("Global shader: not a live shader node");
        node = nullptr;
    }
    // Retained before the old one is released: when the same node is set again and the slot holds
    // its last reference, the other order would free it in between.
    Retain(node);
    if (slot)
        ReleaseNode(slot);
    slot = node;
    ++g_state.globalShaderCalls;
}

} // namespace

namespace lwcore {

// Plain deletes are used because FreeNode would erase from the set being walked and release
// neighbours that the loop deletes itself. No pointer to a node or material obtained earlier may
// be used after this.
void ResetShaders()
{
    Lock lock(g_mutex);
    // Whatever a test left behind: free every object regardless of its references.
    for (const LWShaderNode* node : g_state.liveNodes)
        delete const_cast<ShaderNodeImpl*>(Impl(node));
    for (auto& [name, material] : g_state.materials)
        delete material;
    delete g_state.globalInvalid;
    // Also forgets the catalogue and the OSL descriptions, so the next lookup of a class reads the
    // file again.
    g_state = ShaderState();
}

} // namespace lwcore

// Needs no lock because the name is set at creation and not changed later, not even by
// PrepareRelease. The pointer is good as long as the node.
const char* LWShaderNode::GetName() const
{
    return Impl(this)->name.c_str();
}

const char* LWShaderNode::GetClassName() const
{
    return Impl(this)->cls->name.c_str();
}

void LWShaderNode::AddRef()
{
    Lock lock(g_mutex);
    Retain(Impl(this));
}

int LWShaderNode::GetParameterCount() const
{
    return int(Impl(this)->cls->params.size());
}

int LWShaderNode::GetParameterIndex(const char* name) const
{
    const int index = ParamIndex(Impl(this), name);
    // Lookups are recorded only while t_renderingLookups is zero, and together with the index
    // found, which may be -1.
    if (lwcore::Recording() && lwcore::t_renderingLookups == 0)
        RecordNodeCall(LWTestCallKind::ParameterIndex, this, index, name);
    return index;
}

// Parameters are the link inputs too, so this is the same search as GetParameterIndex; only the
// kind of the recorded call differs.
int LWShaderNode::GetInputIndex(const char* name) const
{
    const int index = ParamIndex(Impl(this), name);
    if (lwcore::Recording() && lwcore::t_renderingLookups == 0)
        RecordNodeCall(LWTestCallKind::InputIndex, this, index, name);
    return index;
}

const char* LWShaderNode::GetParameterName(int index) const
{
    const auto& params = Impl(this)->cls->params;
    return index >= 0 && size_t(index) < params.size() ? params[size_t(index)].name.c_str() : nullptr;
}

int LWShaderNode::GetParameterType(int index) const
{
    const auto& params = Impl(this)->cls->params;
    return index >= 0 && size_t(index) < params.size() ? params[size_t(index)].type : -1;
}

int LWShaderNode::GetOutputCount() const
{
    return int(Impl(this)->cls->outputs.size());
}

int LWShaderNode::GetOutputIndex(const char* name) const
{
    const auto& outputs = Impl(this)->cls->outputs;
    for (size_t i = 0; name && i < outputs.size(); ++i)
        if (outputs[i] == name)
            return int(i);
    return -1;
}

const char* LWShaderNode::GetOutputName(int index) const
{
    const auto& outputs = Impl(this)->cls->outputs;
    return index >= 0 && size_t(index) < outputs.size() ? outputs[size_t(index)].c_str() : nullptr;
}

// Opens an edit bracket. Brackets nest, and the flags are cleared only at the outermost one, so an
// inner pair does not lose what was gathered before it.
void LWShaderNode::BeginUpdate()
{
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::BeginUpdate, this);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (node->editDepth++ == 0)
        node->pending = 0;
}

// Closes a bracket and returns the flags of the whole outermost one. With Begin, Begin, a changed
// value, End, End, the first End returns 0 and the second the values flag. A call without a
// matching Begin is an error and returns 0.
uint32_t LWShaderNode::EndUpdate()
{
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::EndUpdate, this);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (node->editDepth == 0) {
        Error("ShaderNode '%s': EndUpdate without BeginUpdate", node->name.c_str());
        return 0;
    }
    if (--node->editDepth > 0)
        return 0;
    uint32_t flags = node->pending;
    node->pending = 0;
    return flags;
}

// Recorded before the type check, as in the other setters, so the record shows refused calls as
// well. The return value is 1 for a change and 0 for none or an error.
int LWShaderNode::SetParameterFloat(int index, float value)
{
    const float v[1] = {value};
    if (lwcore::Recording())
        RecordValues(LWTestCallKind::SetFloat, this, index, v, 1);
    return SetFloats(this, index, v, {LW_SHADERPARAM_FLOAT}, "float");
}

int LWShaderNode::SetParameterFloat2(int index, const LWVector2& value)
{
    const float v[2] = {value.x, value.y};
    if (lwcore::Recording())
        RecordValues(LWTestCallKind::SetFloat2, this, index, v, 2);
    return SetFloats(this, index, v, {LW_SHADERPARAM_FLOAT2}, "float2");
}

int LWShaderNode::SetParameterFloat3(int index, const LWVector3& value)
{
    if (lwcore::Recording()) {
        const float v[3] = {value.x, value.y, value.z};
        RecordValues(LWTestCallKind::SetFloat3, this, index, v, 3);
    }
    // Builders set colours from three floats too; such a colour is opaque.
    if (GetParameterType(index) == LW_SHADERPARAM_COLOR) {
        // Setting (0.2, 0.4, 0.6) on a colour stores (0.2, 0.4, 0.6, 1). The type test before this
        // answers -1 for a bad index, which then falls through to SetFloats and is reported there.
        const float c[4] = {value.x, value.y, value.z, 1.0f};
        return SetFloats(this, index, c, {LW_SHADERPARAM_COLOR}, "float3");
    }
    const float v[3] = {value.x, value.y, value.z};
    return SetFloats(this, index, v, {LW_SHADERPARAM_FLOAT3}, "float3");
}

// Serves float4 and colour parameters alike, the fourth component being stored as given.
int LWShaderNode::SetParameterFloat4(int index, const LWVector4& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    if (lwcore::Recording())
        RecordValues(LWTestCallKind::SetFloat4, this, index, v, 4);
    return SetFloats(this, index, v, {LW_SHADERPARAM_FLOAT4, LW_SHADERPARAM_COLOR}, "float4");
}

int LWShaderNode::SetParameterMatrix(int index, const LWMatrix4x4& value)
{
    if (lwcore::Recording())
        RecordValues(LWTestCallKind::SetMatrix, this, index, &value.m[0][0], 16);
    return SetMatrixValue(this, index, value);
}

int LWShaderNode::SetParameterUInt4(int index, const LWUInt4& value)
{
    float v[4];
    const uint32_t words[4] = {value.x, value.y, value.z, value.w};
    // The words are copied by their bits, as ParseDefault does. Converting them as numbers would
    // round large ones: 16777217 has no exact float and would become 16777216.
    std::memcpy(v, words, sizeof v);
    if (lwcore::Recording())
        RecordValues(LWTestCallKind::SetUInt4, this, index, v, 4);
    // A matrix parameter that takes a colour adjustment takes its packed form too.
    if (GetParameterType(index) == LW_SHADERPARAM_MATRIX)
        return SetMatrixValue(this, index, LW_ColorAdjustMatrix_Unpack(value));
    return SetFloats(this, index, v, {LW_SHADERPARAM_UINT4}, "uint4");
}

// The light is stored without a reference, so the node does not keep it alive; whoever sets it
// must see that it outlives its use here. Null clears the parameter.
int LWShaderNode::SetParameterLight(int index, LWLight* light)
{
    if (lwcore::Recording())
        RecordObject(LWTestCallKind::SetLight, this, index, light);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!Param(node, index, {LW_SHADERPARAM_LIGHT}, "light"))
        return 0;
    Value v;
    v.object = light;
    return Assign(node, index, v);
}

int LWShaderNode::SetParameterTexture(int index, LWTexture* texture)
{
    if (lwcore::Recording())
        RecordObject(LWTestCallKind::SetTexture, this, index, texture);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!Param(node, index, {LW_SHADERPARAM_TEXTURE}, "texture"))
        return 0;
    // A copy, not a reference: Assign overwrites the slot, and the old object and its kind are
    // needed afterwards to release it properly.
    const Value old = node->values[size_t(index)];
    if (old.object == texture)
        return 0;
    // The node's reference is taken before the value is stored, so the slot does not hold an
    // uncounted texture.
    if (texture)
        texture->AddRef();
    Value v;
    v.object = texture;
    const int changed = Assign(node, index, v);
    ReleaseTextureObject(old);
    return changed;
}

// Stores the curve with its current revision. The node takes a reference of its own, apart from
// the one it may hold on a curve registered under its name.
int LWShaderNode::SetParameterCurve(int index, LWCurve* curve)
{
    if (lwcore::Recording())
        RecordObject(LWTestCallKind::SetCurve, this, index, curve);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!Param(node, index, {LW_SHADERPARAM_CURVE}, "curve"))
        return 0;
    LWCurve* old = static_cast<LWCurve*>(node->values[size_t(index)].object);
    Value v;
    v.object = curve;
    v.revision = lwcore::CurveRevision(curve);
    // The same curve set again counts as a change when its knots changed since.
    if (old == curve) {
        // The slot already holds a reference on this curve, so just the revision is updated and
        // nothing is counted. If the curve was at revision 3 when set and is at 4 now, the values
        // differ and the result is 1.
        return Assign(node, index, v);
    }
    if (curve)
        curve->AddRef();
    const int changed = Assign(node, index, v);
    LW_Curve_Release(old);
    return changed;
}

bool LWShaderNode::TakesTiledTextures() const
{
    return Impl(this)->cls->tiled;
}

namespace {

// Common to UDIM and UVTILE sets. kind must match the type Tiles, since it later decides the cast
// by which the object is released or returned.
template <class Tiles>
int SetTiles(LWShaderNode* self, int index, Tiles* tiles, int kind, const char* what)
{
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(self);
    if (!Param(node, index, {LW_SHADERPARAM_TEXTURE}, what))
        return 0;
    // Tile sets need more than a texture parameter: the class as a whole must be marked tiled,
    // which OSL classes are not, as their description leaves the mark false.
    if (!node->cls->tiled) {
        Error("ShaderNode '%s' (%s): the class takes no tile sets (%s)", node->name.c_str(),
              node->cls->name.c_str(), what);
        return 0;
    }
    const Value old = node->values[size_t(index)];
    Value v;
    v.object = tiles;
    // Clearing falls back to the plain kind, so an emptied parameter looks the same whichever
    // setter emptied it.
    v.tiles = tiles ? kind : kPlainTexture;
    if (old == v)
        return 0;
    if (tiles)
        tiles->AddRef();
    const int changed = Assign(node, index, v);
    ReleaseTextureObject(old);
    return changed;
}

} // namespace

int LWShaderNode::SetParameterUDIMTexture(int index, LWUDIMTexture* texture)
{
    if (lwcore::Recording())
        RecordObject(LWTestCallKind::SetUDIMTexture, this, index, texture);
    return SetTiles(this, index, texture, kUDIMTexture, "UDIM texture");
}

int LWShaderNode::SetParameterUVTILETexture(int index, LWUVTILETexture* texture)
{
    if (lwcore::Recording())
        RecordObject(LWTestCallKind::SetUVTILETexture, this, index, texture);
    return SetTiles(this, index, texture, kUVTILETexture, "UVTILE texture");
}

int LWShaderNode::SetParameterBool(int index, bool value)
{
    if (lwcore::Recording())
        RecordInteger(LWTestCallKind::SetBool, this, index, value);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!Param(node, index, {LW_SHADERPARAM_BOOL}, "bool"))
        return 0;
    Value v;
    v.i = value;
    return Assign(node, index, v);
}

int LWShaderNode::SetParameterInt(int index, int32_t value)
{
    if (lwcore::Recording())
        RecordInteger(LWTestCallKind::SetInt, this, index, value);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!Param(node, index, {LW_SHADERPARAM_INT}, "int"))
        return 0;
    Value v;
    v.i = value;
    return Assign(node, index, v);
}

int LWShaderNode::SetParameterString(int index, const char* value)
{
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::SetString, this, index, nullptr, value);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!Param(node, index, {LW_SHADERPARAM_STRING}, "string"))
        return 0;
    Value v;
    // A null text is stored as an empty string, so GetParameterString cannot tell the two apart.
    v.s = value ? value : "";
    return Assign(node, index, v);
}

// Links an output of source into a parameter, or removes the link when source is null. Any
// parameter type may be linked; types are not compared. All checks come before the first write, so
// a refused link leaves the node as it was. Returns 1 when the link changed.
int LWShaderNode::SetParameterNode(int index, LWShaderNode* source, const char* sourceOutput)
{
    if (lwcore::Recording())
        RecordObject(LWTestCallKind::SetNode, this, index, nullptr, source, sourceOutput);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (index < 0 || size_t(index) >= node->cls->params.size()) {
        Error("ShaderNode '%s' (%s): no parameter %d for a link", node->name.c_str(), node->cls->name.c_str(),
              index);
        return 0;
    }
    const std::string& param = node->cls->params[size_t(index)].name;
    ShaderNodeImpl* src = source ? Impl(source) : nullptr;
    // The address is looked up among the live nodes before anything is read through it.
    if (src && !g_state.liveNodes.count(source)) {
        Error("ShaderNode '%s': link of '%s' from a node that is not live", node->name.c_str(), param.c_str());
        return 0;
    }
    std::string output = sourceOutput ? sourceOutput : "";
    // A null output name was turned into an empty one above, so it passes only if the class has an
    // output with an empty name.
    if (src && source->GetOutputIndex(output.c_str()) < 0) {
        Error("ShaderNode '%s' (%s): class has no output '%s' to link into '%s'", src->name.c_str(),
              src->cls->name.c_str(), output.c_str(), param.c_str());
        return 0;
    }
    Link& link = node->links[size_t(index)];
    // The link the parameter holds already adds no edge, so it cannot close a cycle: only a new
    // one is checked (a walk over everything upstream).
    const bool held = src && link.source == src && link.output == output;
    if (src && !held && Reaches(src, node)) {
        Error("ShaderNode '%s': linking '%s' from '%s' would make a cycle", node->name.c_str(), param.c_str(),
              src->name.c_str());
        return 0;
    }
    if (!src)
        output.clear();
    char& given = node->given[size_t(index)];
    const bool wasGiven = given != 0;
    // Set for a removed link as well: the parameter then counts as the node's own and no longer
    // shows the link of its base.
    given = 1;
    // An instance that clears a link for the first time has an empty link before and after, yet it
    // cuts off the one inherited from the base. That is why it counts as a change unless the
    // parameter was given before or there is no base.
    if (link.source == src && link.output == output && (wasGiven || !node->base))
        return 0;
    // Taken before the old source is released. When just the output changes, both are the same
    // node, and if this link holds its last reference the count has to go from 1 to 2 and back,
    // not through 0.
    Retain(src);
    ShaderNodeImpl* old = link.source;
    link = Link{src, output};
    if (old)
        ReleaseNode(old);
    Changed(node, LW_SHADERNODE_CHANGED_LINKS);
    return 1;
}

// Keyed by parameter name in a table of its own, so it neither replaces nor is replaced by the
// vertex attribute associations.
bool LWShaderNode::AddAttributeAssociation(const char* parameter, const char* attribute)
{
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::AddAttributeAssociation, this, -1, parameter, attribute);
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    return Associate(node, node->attributes, parameter, attribute, LW_SHADERNODE_CHANGED_ATTRIBUTES);
}

bool LWShaderNode::AddVertexAttributeMeshAssociation(const char* parameter, const char* attribute, const LWMesh* mesh)
{
    if (lwcore::Recording()) {
        LWTestCall call = MakeCall(LWTestCallKind::AddVertexAttributeMeshAssociation, this);
        call.name = parameter ? parameter : "";
        call.text = attribute ? attribute : "";
        call.object = const_cast<LWMesh*>(mesh);
        lwcore::RecordCall(std::move(call));
    }
    (void)mesh; // every mesh: the stand-in keeps no per-mesh associations
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    return Associate(node, node->vertexAttributes, parameter, attribute, LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES);
}

// As with the other getters, the output is written only on true. False means a wrong index or
// type, while a parameter never set still gives true with its default or its base's value.
bool LWShaderNode::GetParameterFloat(int index, float& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_FLOAT});
    if (v)
        value = v->f[0];
    return v != nullptr;
}

bool LWShaderNode::GetParameterFloat2(int index, LWVector2& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_FLOAT2});
    if (v)
        value = {v->f[0], v->f[1]};
    return v != nullptr;
}

// Takes float3 parameters only: a colour set through SetParameterFloat3 has to be read with
// GetParameterFloat4.
bool LWShaderNode::GetParameterFloat3(int index, LWVector3& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_FLOAT3});
    if (v)
        value = {v->f[0], v->f[1], v->f[2]};
    return v != nullptr;
}

bool LWShaderNode::GetParameterFloat4(int index, LWVector4& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_FLOAT4, LW_SHADERPARAM_COLOR});
    if (v)
        value = {v->f[0], v->f[1], v->f[2], v->f[3]};
    return v != nullptr;
}

bool LWShaderNode::GetParameterMatrix(int index, LWMatrix4x4& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_MATRIX});
    if (v)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                value.m[r][c] = v->f[r * 4 + c];
    return v != nullptr;
}

bool LWShaderNode::GetParameterBool(int index, bool& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_BOOL});
    if (v)
        value = v->i != 0;
    return v != nullptr;
}

bool LWShaderNode::GetParameterInt(int index, int32_t& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_INT});
    if (v)
        value = v->i;
    return v != nullptr;
}

bool LWShaderNode::GetParameterString(int index, LWString& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_STRING});
    if (v)
        value = LWString(v->s);
    return v != nullptr;
}

bool LWShaderNode::GetParameterUInt4(int index, LWUInt4& value) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_UINT4});
    if (v) {
        uint32_t words[4];
        // Brings back the bits that SetParameterUInt4 stored; the floats are not to be read as
        // numbers.
        std::memcpy(words, v->f.data(), sizeof words);
        value = {words[0], words[1], words[2], words[3]};
    }
    return v != nullptr;
}

// The pointer may be null with a result of true, which means the parameter exists but has no
// light. No reference is added for the caller.
bool LWShaderNode::GetParameterLight(int index, LWLight*& light) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_LIGHT});
    if (v)
        light = static_cast<LWLight*>(v->object);
    return v != nullptr;
}

// Returns the curve that was set as the value, not the one registered under the node's name. It is
// not counted for the caller.
bool LWShaderNode::GetParameterCurve(int index, LWCurve*& curve) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_CURVE});
    if (v)
        curve = static_cast<LWCurve*>(v->object);
    return v != nullptr;
}

// True says the parameter is a texture parameter. If it holds a tile set, texture becomes null, so
// a caller has to ask the other two getters to learn what is there.
bool LWShaderNode::GetParameterTexture(int index, LWTexture*& texture) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_TEXTURE});
    if (v)
        texture = v->tiles == kPlainTexture ? static_cast<LWTexture*>(v->object) : nullptr;
    return v != nullptr;
}

bool LWShaderNode::GetParameterUDIMTexture(int index, LWUDIMTexture*& texture) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_TEXTURE});
    if (v)
        texture = v->tiles == kUDIMTexture ? static_cast<LWUDIMTexture*>(v->object) : nullptr;
    return v != nullptr;
}

bool LWShaderNode::GetParameterUVTILETexture(int index, LWUVTILETexture*& texture) const
{
    Lock lock(g_mutex);
    const Value* v = Get(this, index, {LW_SHADERPARAM_TEXTURE});
    if (v)
        texture = v->tiles == kUVTILETexture ? static_cast<LWUVTILETexture*>(v->object) : nullptr;
    return v != nullptr;
}

// Reads the link through the base chain and adds no reference on source. False covers a bad index
// and a parameter without a link, and leaves the outputs alone.
bool LWShaderNode::GetParameterNode(int index, LWShaderNode*& source, LWString& sourceOutput) const
{
    Lock lock(g_mutex);
    const ShaderNodeImpl* node = Impl(this);
    if (index < 0 || size_t(index) >= node->links.size())
        return false;
    // Once the instance was given the parameter, even by a plain value, its own link slot counts,
    // and a link on the base is no longer seen.
    node = Holder(node, size_t(index));
    if (!node->links[size_t(index)].source)
        return false;
    source = node->links[size_t(index)].source;
    sourceOutput = LWString(node->links[size_t(index)].output);
    return true;
}

int LWShaderNode::GetAttributeAssociationEntryCount() const
{
    int count = 0;
    for (const ParamDesc& param : Impl(this)->cls->params)
        count += param.associates ? 1 : 0;
    return count;
}

bool LWShaderNode::GetAttributeAssociationEntry(int i, LWAttributeAssociationEntry& entry) const
{
    // Counts down only on parameters with an entry, because the decrement follows the && test.
    // With entries on parameters 1 and 4, i = 1 passes parameter 1 and stops at 4. A negative i
    // never meets zero and gives false.
    for (const ParamDesc& param : Impl(this)->cls->params)
        if (param.associates && i-- == 0) {
            entry = param.entry;
            return true;
        }
    return false;
}

bool LWShaderNode::IsTextureSpaceParameter(int index) const
{
    const auto& params = Impl(this)->cls->params;
    return index >= 0 && size_t(index) < params.size() && params[size_t(index)].textureSpace;
}

// Any string parameter counts, since the class description does not mark attribute names apart
// from other texts.
bool LWShaderNode::IsAttributeNameParameter(int index) const
{
    return GetParameterType(index) == LW_SHADERPARAM_STRING;
}

// Sets the attribute a parameter reads, for one primitive or, with a null or empty primitive, for
// those without an entry of their own. The associations lie beside the parameter values and do not
// change them.
bool LWShaderNode::SetAttributeAssociation(int index, const char* attribute, const char* primitive)
{
    if (lwcore::Recording()) {
        LWTestCall call = MakeCall(LWTestCallKind::SetAttributeAssociation, this, index);
        call.text = attribute ? attribute : "";
        call.name = primitive ? primitive : "";
        // Keeps a null primitive apart from an empty one in the record, since both leave name
        // empty; the table below treats the two alike.
        call.integer = primitive ? 1 : 0;
        lwcore::RecordCall(std::move(call));
    }
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (index < 0 || size_t(index) >= node->cls->params.size()) {
        Error("ShaderNode '%s' (%s): no parameter %d for an attribute association", node->name.c_str(),
              node->cls->name.c_str(), index);
        return false;
    }
    if (!attribute || !*attribute) {
        Error("ShaderNode '%s': attribute association of '%s' without an attribute name", node->name.c_str(),
              node->cls->params[size_t(index)].name.c_str());
        return false;
    }
    std::string& current = node->primitiveAttributes[index][primitive ? primitive : ""];
    // A fresh entry is empty and the attribute is not, so a first setting raises the flag, while
    // repeating it does not.
    if (current != attribute) {
        current = attribute;
        Changed(node, LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES);
    }
    return true;
}

// Looks for the primitive's own entry and then for the general one. With "" set to "st" and "hair"
// set to "uv", asking for "hair" gives "uv" and asking for "grass" gives "st". The result is empty
// when neither exists.
LWString LWShaderNode::GetPrimitiveAttributeAssociation(int index, const char* primitive) const
{
    Lock lock(g_mutex);
    const auto& table = Impl(this)->primitiveAttributes;
    auto it = table.find(index);
    if (it == table.end())
        return LWString();
    auto own = primitive && *primitive ? it->second.find(primitive) : it->second.end();
    if (own == it->second.end())
        own = it->second.find("");
    return own == it->second.end() ? LWString() : LWString(own->second);
}

LWString LWShaderNode::GetAttributeAssociation(const char* parameter) const
{
    Lock lock(g_mutex);
    const auto& table = Impl(this)->attributes;
    auto it = parameter ? table.find(parameter) : table.end();
    return it == table.end() ? LWString() : LWString(it->second);
}

LWString LWShaderNode::GetVertexAttributeMeshAssociation(const char* parameter) const
{
    Lock lock(g_mutex);
    const auto& table = Impl(this)->vertexAttributes;
    auto it = parameter ? table.find(parameter) : table.end();
    return it == table.end() ? LWString() : LWString(it->second);
}

// Lets go of the name, the links and the base while the node itself lives on until its last
// reference goes. Another node can then be created under the same name, and networks held together
// by links can come apart. Values and attributes stay.
void LWShaderNode::PrepareRelease()
{
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    Unname(node);
    // Swapped with empty links of the same number, so indexing by parameter still works
    // afterwards. The node is also out of the way before the sources are released, which may free
    // them.
    std::vector<Link> links(node->links.size());
    links.swap(node->links);
    bool linked = false;
    for (const Link& l : links)
        if (l.source) {
            linked = true;
            ReleaseNode(l.source);
        }
    if (ShaderNodeImpl* base = node->base) {
        node->base = nullptr;
        linked = true;
        ReleaseNode(base);
    }
    // Flagged only if a link or a base was really removed, so a second call does not report a
    // change.
    if (linked)
        Changed(node, LW_SHADERNODE_CHANGED_LINKS);
}

// Makes the node an instance that reads from base whatever it was not given itself; null removes
// the base. Returns true if the base is already the one asked for, and false with an error if it
// is refused.
bool LWShaderNode::SetBaseNode(LWShaderNode* base)
{
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    ShaderNodeImpl* b = base ? Impl(base) : nullptr;
    if (b && !g_state.liveNodes.count(base)) {
        Error("ShaderNode '%s': base node is not live", node->name.c_str());
        return false;
    }
    // Classes are compared by name, not by description, so a node whose OSL class was declared
    // again is accepted; Holder guards against a difference in size.
    if (b && b->cls->name != node->cls->name) {
        Error("ShaderNode '%s' (%s): base node '%s' is of class '%s'", node->name.c_str(), node->cls->name.c_str(),
              b->name.c_str(), b->cls->name.c_str());
        return false;
    }
    // Links and bases count together here, so a base that takes input from this node is refused
    // too.
    if (b && Reaches(b, node)) {
        Error("ShaderNode '%s': base node '%s' would make a cycle", node->name.c_str(), b->name.c_str());
        return false;
    }
    if (b == node->base)
        return true;
    Retain(b);
    ShaderNodeImpl* old = node->base;
    node->base = b;
    if (old)
        ReleaseNode(old);
    // What the node shows may differ in any parameter it was not given, so both flags are raised
    // without comparing the two bases.
    Changed(node, LW_SHADERNODE_CHANGED_VALUES | LW_SHADERNODE_CHANGED_LINKS);
    return true;
}

bool LWShaderNode::CopyFrom(const LWShaderNode* other)
{
    Lock lock(g_mutex);
    ShaderNodeImpl* node = Impl(this);
    if (!other || !g_state.liveNodes.count(other)) {
        Error("ShaderNode '%s': copy from a node that is not live", node->name.c_str());
        return false;
    }
    const ShaderNodeImpl* from = Impl(other);
    if (from == node)
        return true;
    // Two descriptions of one class can differ when it was declared again in OSL. The values can
    // be carried over as long as the number and types of the parameters agree; parameter names are
    // not compared.
    auto sameLayout = [](const ClassDesc& a, const ClassDesc& b) {
        if (a.name != b.name || a.params.size() != b.params.size())
            return false;
        for (size_t i = 0; i < a.params.size(); ++i)
            if (a.params[i].type != b.params[i].type)
                return false;
        return true;
    };
    if (from->cls != node->cls && !sameLayout(*from->cls, *node->cls)) {
        Error("ShaderNode '%s' (%s): cannot copy node '%s' of class '%s'", node->name.c_str(),
              node->cls->name.c_str(), from->name.c_str(), from->cls->name.c_str());
        return false;
    }
    bool good = true;
    for (size_t i = 0; i < node->values.size(); ++i) {
        const Value& value = from->values[i];
        const int type = node->cls->params[i].type;
        Value old = node->values[i];
        // From here on the values differ, so Assign is certain to store the new one. That keeps
        // the counts right: the reference taken below belongs to the slot, and the one of the old
        // value is dropped.
        if (old == value)
            continue;
        // Textures and curves are counted per holder; lights are not owned.
        if (type == LW_SHADERPARAM_TEXTURE)
            RetainTextureObject(value);
        else if (type == LW_SHADERPARAM_CURVE && value.object)
            static_cast<LWCurve*>(value.object)->AddRef();
        Assign(node, int(i), value);
        if (type == LW_SHADERPARAM_TEXTURE)
            ReleaseTextureObject(old);
        else if (type == LW_SHADERPARAM_CURVE)
            LW_Curve_Release(static_cast<LWCurve*>(old.object));
    }
    // The parameters now count as the node's own, so a base it may have no longer shows through.
    std::fill(node->given.begin(), node->given.end(), char(1));
    for (size_t i = 0; i < node->links.size(); ++i) {
        const Link& link = from->links[i];
        Link& slot = node->links[i];
        if (slot.source == link.source && slot.output == link.output)
            continue;
        // The source may lie downstream of this node although it does not lie downstream of the
        // other one. Such a link is left as it was and reported, while the remaining links are
        // still copied; the result is then false.
        if (link.source && Reaches(link.source, node)) {
            Error("ShaderNode '%s': copying the link of '%s' from '%s' would make a cycle", node->name.c_str(),
                  node->cls->params[i].name.c_str(), link.source->name.c_str());
            good = false;
            continue;
        }
        Retain(link.source);
        ShaderNodeImpl* old = slot.source;
        slot = link;
        if (old)
            ReleaseNode(old);
        Changed(node, LW_SHADERNODE_CHANGED_LINKS);
    }
    return good;
}

namespace {

// Finds or creates a node, and either way gives the caller one reference to return with
// LW_ShaderNode_Release. Null comes back for an empty name, an unknown class, or a name in use
// with another class.
LWShaderNode* GetNode(const char* name, const char* shaderClass)
{
    Lock lock(g_mutex);
    if (!name || !*name || !shaderClass || !*shaderClass) {
        Error("LW_ShaderNode_Get: a node needs a name and a class");
        return nullptr;
    }
    auto it = g_state.nodes.find(name);
    if (it != g_state.nodes.end()) {
        ShaderNodeImpl* node = it->second;
        if (node->cls->name != shaderClass) {
            Error("ShaderNode '%s' exists with class '%s', not '%s'", name, node->cls->name.c_str(), shaderClass);
            return nullptr;
        }
        Retain(node);
        return node;
    }
    ClassPtr cls = FindClass(shaderClass);
    if (!cls) {
        Error("ShaderNode '%s': unknown shader class '%s'", name, shaderClass);
        return nullptr;
    }
    auto* node = new ShaderNodeImpl();
    node->name = name;
    node->cls = cls;
    // Each slot starts with the class default, and curve parameters also get a curve registered
    // under node and parameter name: "skin" with parameter "falloff" registers "skin.falloff". The
    // value itself stays empty until a curve is set.
    for (const ParamDesc& p : cls->params) {
        node->values.push_back(p.def);
        if (p.type == LW_SHADERPARAM_CURVE)
            node->ownCurves.push_back(LW_Curve_Get((node->name + "." + p.name).c_str()));
    }
    node->links.resize(cls->params.size());
    // Nothing counts as given yet, so a base set later shows through in every parameter.
    node->given.assign(cls->params.size(), 0);
    g_state.nodes.emplace(node->name, node);
    g_state.liveNodes.insert(node);
    return node;
}

} // namespace

LWShaderNode* LW_ShaderNode_Get(const char* name, const char* shaderClass)
{
    LWShaderNode* node = GetNode(name, shaderClass);
    // Recorded after the call, since the record includes the node returned, which may be null.
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::NodeGet, node, -1, name, shaderClass);
    return node;
}

// Gives back one reference. The pointer is only compared with the live nodes until it is found
// there, so one already freed is reported and not followed.
void LW_ShaderNode_Release(LWShaderNode* node)
{
    if (!node)
        return;
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::NodeRelease, node);
    Lock lock(g_mutex);
    // A stale pointer is refused rather than freed twice.
    if (!g_state.liveNodes.count(node)) {
        Error("LW_ShaderNode_Release: not a live shader node");
        return;
    }
    ReleaseNode(Impl(node));
}

// Reads the flags that EndUpdate returned. The bit is raised by AddVertexAttributeMeshAssociation
// and by SetAttributeAssociation.
bool LW_ShaderNode_VertexAttributeMeshAssociationsChanged(uint32_t changeFlags)
{
    return (changeFlags & LW_SHADERNODE_CHANGED_VERTEXATTRIBUTES) != 0;
}

const char* LWMaterial::GetName() const
{
    return Impl(this)->name.c_str();
}

void LWMaterial::AddRef()
{
    Lock lock(g_mutex);
    ++Impl(this)->refs;
}

void LWMaterial::SetLabel(const char* label)
{
    if (lwcore::Recording())
        RecordMaterialCall(LWTestCallKind::MaterialSetLabel, this, nullptr, -1, 0, label);
    Lock lock(g_mutex);
    Impl(this)->label = label ? label : "";
}

const char* LWMaterial::GetLabel() const
{
    return Impl(this)->label.c_str();
}

namespace {

// Stores the surface shader with its settings. A shader that is not live leaves the material
// entirely as it was, while null clears the surface but still takes over the ray flags and the id.
// The output goes back to 0.
void AssignSurface(MaterialImpl* m, LWShaderNode* shader, bool cameraRays, bool secondaryRays, int32_t materialId)
{
    ShaderNodeImpl* node = shader ? Impl(shader) : nullptr;
    if (node && !g_state.liveNodes.count(shader)) {
        Error("Material '%s': surface shader is not a live shader node", m->name.c_str());
        return;
    }
    Retain(node);
    if (m->surface)
        ReleaseNode(m->surface);
    m->surface = node;
    m->cameraRays = cameraRays;
    m->secondaryRays = secondaryRays;
    m->materialId = materialId;
    m->surfaceOutput = 0;
}

} // namespace

void LWMaterial::SetSurfaceShader(LWShaderNode* shader, bool cameraRays, bool secondaryRays, int32_t materialId)
{
    if (lwcore::Recording())
        RecordMaterialCall(LWTestCallKind::MaterialSetSurfaceShader, this, shader, -1, materialId, nullptr, cameraRays,
                           secondaryRays);
    Lock lock(g_mutex);
    AssignSurface(Impl(this), shader, cameraRays, secondaryRays, materialId);
}

// Like SetSurfaceShader but picks an output and keeps the material id. The output is checked
// before anything is stored, so a bad index leaves the former surface in place.
void LWMaterial::SetSurfaceShaderOutput(LWShaderNode* shader, bool cameraRays, bool secondaryRays, int outputIndex)
{
    if (lwcore::Recording())
        RecordMaterialCall(LWTestCallKind::MaterialSetSurfaceShaderOutput, this, shader, outputIndex, 0, nullptr,
                           cameraRays, secondaryRays);
    Lock lock(g_mutex);
    MaterialImpl* m = Impl(this);
    if (shader && g_state.liveNodes.count(shader) && (outputIndex < 0 || outputIndex >= shader->GetOutputCount())) {
        Error("Material '%s': shader '%s' has no output %d", m->name.c_str(), shader->GetName(), outputIndex);
        return;
    }
    AssignSurface(m, shader, cameraRays, secondaryRays, m->materialId);
    // AssignSurface keeps the old surface when it refuses a shader, so the output is stored only
    // if the shader asked for is now the surface. It must come after that call, which resets the
    // output.
    if (m->surface == (shader ? Impl(shader) : nullptr))
        m->surfaceOutput = shader ? outputIndex : 0;
}

int LWMaterial::GetSurfaceOutputIndex() const
{
    Lock lock(g_mutex);
    return Impl(this)->surfaceOutput;
}

void LWMaterial::SetMaterialId(int32_t materialId)
{
    if (lwcore::Recording())
        RecordMaterialCall(LWTestCallKind::MaterialSetMaterialId, this, nullptr, -1, materialId);
    Lock lock(g_mutex);
    Impl(this)->materialId = materialId;
}

// Fills one of the three flag slots, or clears it when shader is null, which also resets the
// output to 0. The material holds a reference on the node until the slot is replaced or the
// material freed.
void LWMaterial::SetFlagShader(const char* slot, LWShaderNode* shader, int outputIndex)
{
    if (lwcore::Recording())
        RecordMaterialCall(LWTestCallKind::MaterialSetFlagShader, this, shader, outputIndex, 0, slot);
    Lock lock(g_mutex);
    MaterialImpl* m = Impl(this);
    const int index = FlagSlotIndex(slot);
    if (index < 0) {
        Error("Material '%s': no flag slot '%s'", m->name.c_str(), slot ? slot : "");
        return;
    }
    ShaderNodeImpl* node = shader ? Impl(shader) : nullptr;
    if (node && !g_state.liveNodes.count(shader)) {
        Error("Material '%s': shader of '%s' is not a live shader node", m->name.c_str(), slot);
        return;
    }
    auto& entry = m->flagShaders[size_t(index)];
    Retain(node);
    if (entry.node)
        ReleaseNode(entry.node);
    entry.node = node;
    entry.output = node ? outputIndex : 0;
}

// An unknown slot and an empty one both give null with output 0. outputIndex may be null, and the
// node comes back without an added reference.
LWShaderNode* LWMaterial::GetFlagShader(const char* slot, int* outputIndex) const
{
    Lock lock(g_mutex);
    const int index = FlagSlotIndex(slot);
    const MaterialImpl::FlagShader* entry = index < 0 ? nullptr : &Impl(this)->flagShaders[size_t(index)];
    if (outputIndex)
        *outputIndex = entry ? entry->output : 0;
    return entry ? entry->node : nullptr;
}

LWShaderNode* LWMaterial::GetSurfaceShader() const
{
    Lock lock(g_mutex);
    return Impl(this)->surface;
}

bool LWMaterial::ShadesCameraRays() const
{
    Lock lock(g_mutex);
    return Impl(this)->cameraRays;
}

bool LWMaterial::ShadesSecondaryRays() const
{
    Lock lock(g_mutex);
    return Impl(this)->secondaryRays;
}

int32_t LWMaterial::GetMaterialId() const
{
    Lock lock(g_mutex);
    return Impl(this)->materialId;
}

namespace {

// Finds or creates a material by name, with one reference for the caller. A new one has no shaders
// and is entered both by name and among the live ones.
LWMaterial* GetMaterial(const char* name)
{
    Lock lock(g_mutex);
    if (!name || !*name) {
        Error("LW_Material_Get: a material needs a name");
        return nullptr;
    }
    auto it = g_state.materials.find(name);
    if (it != g_state.materials.end()) {
        ++it->second->refs;
        return it->second;
    }
    auto* m = new MaterialImpl();
    m->name = name;
    g_state.materials.emplace(m->name, m);
    g_state.liveMaterials.insert(m);
    return m;
}

} // namespace

LWMaterial* LW_Material_Get(const char* name)
{
    LWMaterial* material = GetMaterial(name);
    if (lwcore::Recording()) {
        LWTestCall call;
        call.kind = LWTestCallKind::MaterialGet;
        call.material = material;
        call.name = name ? name : "";
        lwcore::RecordCall(std::move(call));
    }
    return material;
}

void LW_Material_Release(LWMaterial* material)
{
    if (!material)
        return;
    if (lwcore::Recording())
        RecordMaterialCall(LWTestCallKind::MaterialRelease, material);
    Lock lock(g_mutex);
    if (!g_state.liveMaterials.count(material)) {
        Error("LW_Material_Release: not a live material");
        return;
    }
    MaterialImpl* m = Impl(material);
    // At a count of 1 just the core's own reference is left, and a release would take what the
    // caller never had. Someone who called AddRef first finds the count at 2 and may release it
    // down to 1.
    if (m == g_state.globalInvalid && m->refs == 1) {
        Error("LW_Material_Release: the global invalid material belongs to the core");
        return;
    }
    if (--m->refs > 0)
        return;
    // Taken out of both registries before it is deleted, while its name can still be read.
    g_state.materials.erase(m->name);
    g_state.liveMaterials.erase(m);
    FreeMaterial(m);
}

// Returns copies in sorted order, as the map keeps them, so the list stays usable while materials
// come and go.
std::vector<std::string> LW_Material_GetNames()
{
    Lock lock(g_mutex);
    std::vector<std::string> names;
    names.reserve(g_state.materials.size());
    for (const auto& [name, material] : g_state.materials)
        names.push_back(name);
    return names;
}

// Created on first use and then the same until the core frees it. No reference is added, so a
// caller that does not call AddRef has nothing to release.
LWMaterial* LW_Material_GetGlobalInvalid()
{
    Lock lock(g_mutex);
    if (!g_state.globalInvalid) {
        auto* m = new MaterialImpl();
        m->name = "<<global invalid material>>";
        g_state.globalInvalid = m;
        // Entered as live so that IsLiveMaterial and LW_Material_Release accept the pointer, but
        // not by name.
        g_state.liveMaterials.insert(m);
    }
    return g_state.globalInvalid;
}

void LW_Renderer_SetGlobalEnvironmentShader(LWShaderNode* shader, const LWVector4& vector)
{
    if (lwcore::Recording()) {
        const float values[4] = {vector.x, vector.y, vector.z, vector.w};
        RecordValues(LWTestCallKind::SetGlobalEnvironmentShader, shader, -1, values, 4);
    }
    Lock lock(g_mutex);
    SetGlobal(g_state.environment, shader);
    // Stored even when the shader was null or refused, so the vector follows the latest call in
    // any case.
    g_state.environmentVector = vector;
}

void LW_Renderer_SetGlobalVolumeShader(LWShaderNode* shader)
{
    if (lwcore::Recording())
        RecordNodeCall(LWTestCallKind::SetGlobalVolumeShader, shader);
    Lock lock(g_mutex);
    SetGlobal(g_state.volume, shader);
}

// Includes nodes that gave up their name and live on through other references, which a count of
// the names would miss.
int LWTest_ShaderNodeCount()
{
    Lock lock(g_mutex);
    return int(g_state.liveNodes.size());
}

int LWTest_MaterialCount()
{
    Lock lock(g_mutex);
    return int(g_state.materials.size());
}

// Finds nodes by name only, so 0 is returned for one that gave up its name even while it lives.
int LWTest_ShaderNodeRefs(const std::string& name)
{
    Lock lock(g_mutex);
    auto it = g_state.nodes.find(name);
    return it == g_state.nodes.end() ? 0 : it->second->refs;
}

int LWTest_MaterialRefs(const std::string& name)
{
    Lock lock(g_mutex);
    auto it = g_state.materials.find(name);
    return it == g_state.materials.end() ? 0 : it->second->refs;
}

// Returns a copy, so the list does not change under the caller when further errors arrive.
std::vector<std::string> LWTest_ShaderErrors()
{
    Lock lock(g_mutex);
    return g_state.errors;
}

void LWTest_ClearShaderErrors()
{
    Lock lock(g_mutex);
    g_state.errors.clear();
}

LWShaderNode* LWTest_GlobalEnvironmentShader(LWVector4* vector)
{
    Lock lock(g_mutex);
    if (vector)
        *vector = g_state.environmentVector;
    return g_state.environment;
}

LWShaderNode* LWTest_GlobalVolumeShader()
{
    Lock lock(g_mutex);
    return g_state.volume;
}

// Counts both the environment and the volume, including calls that cleared the slot or passed a
// dead node.
int LWTest_GlobalShaderCalls()
{
    Lock lock(g_mutex);
    return g_state.globalShaderCalls;
}

namespace lwcore {

// The reference is taken under the same lock as the look at the slot, so another thread replacing
// the shader cannot free it in between. The caller gives it back with LW_ShaderNode_Release.
LWShaderNode* AcquireGlobalVolumeShader()
{
    Lock lock(g_mutex);
    if (!g_state.volume)
        return nullptr;
    Retain(g_state.volume);
    return g_state.volume;
}

LWShaderNode* AcquireGlobalEnvironmentShader()
{
    Lock lock(g_mutex);
    if (!g_state.environment)
        return nullptr;
    Retain(g_state.environment);
    return g_state.environment;
}

// Only looks up the address and does not follow it, so it may be asked about a pointer whose
// material is already gone. Null gives false.
bool IsLiveMaterial(const LWMaterial* material)
{
    Lock lock(g_mutex);
    return material && g_state.liveMaterials.count(material);
}

// Deletes the material whatever its count, so references on it end here. It is taken off the live
// list first, which makes a later release of the old pointer an error message and not a second
// delete. The next LW_Material_GetGlobalInvalid creates a new one.
void FreeGlobalInvalidMaterial()
{
    Lock lock(g_mutex);
    MaterialImpl* m = g_state.globalInvalid;
    if (!m)
        return;
    g_state.globalInvalid = nullptr;
    g_state.liveMaterials.erase(m);
    FreeMaterial(m);
}

} // namespace lwcore
