#include "network.h"
#include "coremath.h"
#include "lw/lwocio.h"
#include "lw/lwtest.h"
#include "lw/lwuserdata.h"

#include <OpenImageIO/texture.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace lwcore {

namespace {

enum class Kind { Constant, UserData, Texture, Occlusion, Blender, Material, Architectural };

// A parameter: a value, or the node (by position in the program) linked into it.
struct In {
    int node = -1;
    LWVector4 value{0, 0, 0, 1};
};

struct Node {
    Kind kind = Kind::Constant;
    std::vector<In> in; // by the slots of the kind's table below
    // LWUserDataColor
    std::string attribute;
    // TextureSampler
    OIIO::TextureSystem::TextureHandle* handle = nullptr;
    bool tiles = false;          // UV space tiles (v up), else one image
    bool opaque = true;          // the file has no alpha
    std::vector<int> uvChannel;  // by traced mesh
    LWOCIOProcessor* colorSpace = nullptr;
    // AmbientOcclusion
    int samples = 16;
    float maxDistance = 100.0f, spread = 1.0f;
    bool invert = false;
};

// The parameters each kind reads, in slot order, with what an absent one stands for.
struct Slot {
    const char* name;
    LWVector4 fallback;
};
const std::vector<Slot>& SlotsOf(Kind kind)
{
    static const std::vector<Slot> constant = {{"color", {1, 1, 1, 1}}};
    static const std::vector<Slot> userData = {{"default", {1, 1, 1, 1}}};
    static const std::vector<Slot> texture = {
        {"color_multiplier", {1, 1, 1, 1}}, {"invalid_color", {1, 1, 1, 1}}, {"alpha_multiplier", {1, 1, 1, 1}}};
    static const std::vector<Slot> occlusion = {{"bright", {1, 1, 1, 1}}, {"dark", {0, 0, 0, 1}}};
    static const std::vector<Slot> blender = {
        {"baseColor", {0, 0, 0, 1}}, {"layerColor1", {0, 0, 0, 1}}, {"blendColor1", {0, 0, 0, 1}}};
    static const std::vector<Slot> material = {
        {"diffuse_color", {0.8f, 0.8f, 0.8f, 1}}, {"diffuse_weight", {1, 1, 1, 1}},
        {"refl_color", {1, 1, 1, 1}},             {"refl_weight", {1, 1, 1, 1}},
        {"refl_roughness", {0.1f, 0, 0, 1}},      {"refl_ior", {1.5f, 0, 0, 1}},
        {"refl_metalness", {0, 0, 0, 1}},         {"coat_color", {1, 1, 1, 1}},
        {"coat_weight", {0, 0, 0, 1}},            {"coat_roughness", {0, 0, 0, 1}},
        {"coat_ior", {1.5f, 0, 0, 1}},            {"refr_color", {1, 1, 1, 1}},
        {"refr_weight", {0, 0, 0, 1}},            {"refr_roughness", {0, 0, 0, 1}},
        {"refr_ior", {1.5f, 0, 0, 1}},            {"refr_use_base_IOR", {1, 0, 0, 1}},
        {"emission_color", {0, 0, 0, 1}},         {"emission_weight", {1, 1, 1, 1}},
        {"opacity_color", {1, 1, 1, 1}},          {"cutout_opacity", {1, 1, 1, 1}}};
    static const std::vector<Slot> architectural = {
        {"diffuse", {0.7f, 0.7f, 0.7f, 1}},    {"diffuse_weight", {1, 1, 1, 1}},
        {"reflectivity", {1, 1, 1, 1}},        {"reflection", {1, 1, 1, 1}},
        {"roughness", {0, 0, 0, 1}},           {"refl_gloss", {0, 0, 0, 1}},
        {"additional_color", {0, 0, 0, 1}},    {"incandescent_scale", {1, 1, 1, 1}},
        {"refr_color", {1, 1, 1, 1}},          {"transparency", {0, 0, 0, 1}},
        {"refr_ior", {1.5f, 0, 0, 1}},         {"refr_gloss", {1, 1, 1, 1}},
        {"opacity", {1, 1, 1, 1}},             {"cutout_opacity", {1, 1, 1, 1}}};
    switch (kind) {
    case Kind::Constant: return constant;
    case Kind::UserData: return userData;
    case Kind::Texture: return texture;
    case Kind::Occlusion: return occlusion;
    case Kind::Blender: return blender;
    case Kind::Material: return material;
    case Kind::Architectural: return architectural;
    }
    return constant;
}

// Slots of Material and Architectural, by name.
enum MaterialSlot {
    kDiffuseColor, kDiffuseWeight, kReflColor, kReflWeight, kReflRoughness, kReflIor, kReflMetalness, kCoatColor,
    kCoatWeight, kCoatRoughness, kCoatIor, kRefrColor, kRefrWeight, kRefrRoughness, kRefrIor, kRefrUseBaseIor,
    kEmissionColor, kEmissionWeight, kOpacityColor, kCutoutOpacity
};
enum ArchitecturalSlot {
    kADiffuse, kADiffuseWeight, kAReflectivity, kAReflection, kARoughness, kAReflGloss, kAAdditional, kAIncandescent,
    kARefrColor, kATransparency, kARefrIor, kARefrGloss, kAOpacity, kACutout
};

bool KindOf(const std::string& cls, Kind& kind)
{
    static const std::map<std::string, Kind> kinds = {
        {"LWColorConstant", Kind::Constant},  {"LWUserDataColor", Kind::UserData},
        {"TextureSampler", Kind::Texture},    {"AmbientOcclusion", Kind::Occlusion},
        {"MaterialBlender", Kind::Blender},   {"Material", Kind::Material},
        {"Architectural", Kind::Architectural}};
    auto it = kinds.find(cls);
    if (it == kinds.end())
        return false;
    kind = it->second;
    return true;
}

bool IsSurface(Kind kind) { return kind == Kind::Blender || kind == Kind::Material || kind == Kind::Architectural; }

OIIO::TextureSystem* Textures()
{
    static OIIO::TextureSystem* system = [] {
        OIIO::TextureSystem* ts = OIIO::TextureSystem::create(true);
        ts->attribute("gray_to_rgb", 1);
        return ts;
    }();
    return system;
}

OIIO::TextureSystem::Perthread* ThreadInfo()
{
    thread_local OIIO::TextureSystem::Perthread* info = Textures()->get_perthread_info();
    return info;
}

OIIO::TextureOpt& Options()
{
    thread_local OIIO::TextureOpt opt = [] {
        OIIO::TextureOpt o;
        o.swrap = o.twrap = OIIO::TextureOpt::WrapPeriodic;
        return o;
    }();
    return opt;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

LWVector3 Rgb(const LWVector4& v) { return {v.x, v.y, v.z}; }


} // namespace

struct Program {
    std::vector<Node> nodes; // the surface last; sources come before the nodes they feed
    int surface = -1;
    int occlusion = -1; // the first AmbientOcclusion node
    int texture = -1;   // the first TextureSampler node
};

namespace {

// Builds a program from a surface node; the texture system, OCIO and the catalogue are read here
// and nowhere during shading.
class Compiler {
public:
    Compiler(const TracedScene& traced, RenderWarnings& warnings, std::vector<LWOCIOProcessor*>& processors,
             std::map<std::string, LWOCIOConfig*>& configs)
        : m_traced(traced), m_warnings(warnings), m_processors(processors), m_configs(configs)
    {
    }

    std::unique_ptr<Program> Compile(LWShaderNode* surface)
    {
        m_program = std::make_unique<Program>();
        m_seen.clear();
        m_program->surface = Add(surface, 0);
        return std::move(m_program);
    }

private:
    int Add(LWShaderNode* source, int depth)
    {
        auto seen = m_seen.find(source);
        if (seen != m_seen.end())
            return seen->second;
        Node node;
        const std::string cls = source->GetClassName();
        if (depth > 32 || !KindOf(cls, node.kind)) {
            // Read once as the constant it holds, as before networks were compiled.
            bool evaluated = false;
            node.kind = Kind::Constant;
            node.in = {In{-1, ConstantColor(source, &evaluated)}};
            if (!evaluated)
                m_warnings.Warn("Render: cannot evaluate shader class '" + cls + "'");
        } else {
            for (const Slot& slot : SlotsOf(node.kind))
                node.in.push_back(Read(*source, slot, depth));
            Details(*source, node);
        }
        const int index = int(m_program->nodes.size());
        if (node.kind == Kind::Occlusion && m_program->occlusion < 0)
            m_program->occlusion = index;
        if (node.kind == Kind::Texture && m_program->texture < 0)
            m_program->texture = index;
        m_program->nodes.push_back(std::move(node));
        m_seen[source] = index;
        return index;
    }

    In Read(const LWShaderNode& node, const Slot& slot, int depth)
    {
        In in;
        in.value = slot.fallback;
        const int index = node.GetParameterIndex(slot.name);
        if (index < 0)
            return in;
        LWShaderNode* source = nullptr;
        LWString output;
        if (node.GetParameterNode(index, source, output) && source) {
            in.node = Add(source, depth + 1);
            return in;
        }
        float f = 0.0f;
        bool b = false;
        int32_t i = 0;
        LWVector3 v3;
        LWVector4 v4;
        switch (node.GetParameterType(index)) {
        case LW_SHADERPARAM_FLOAT:
            if (node.GetParameterFloat(index, f))
                in.value = {f, f, f, 1};
            break;
        case LW_SHADERPARAM_FLOAT3:
            if (node.GetParameterFloat3(index, v3))
                in.value = {v3.x, v3.y, v3.z, 1};
            break;
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR:
            if (node.GetParameterFloat4(index, v4))
                in.value = v4;
            break;
        case LW_SHADERPARAM_BOOL:
            if (node.GetParameterBool(index, b))
                in.value = {b ? 1.0f : 0.0f, 0, 0, 1};
            break;
        case LW_SHADERPARAM_INT:
            if (node.GetParameterInt(index, i))
                in.value = {float(i), 0, 0, 1};
            break;
        default: break;
        }
        return in;
    }

    void Details(const LWShaderNode& source, Node& node)
    {
        switch (node.kind) {
        case Kind::UserData: node.attribute = source.GetAttributeAssociation("attribute").str(); break;
        case Kind::Occlusion: {
            int32_t samples = 16;
            source.GetParameterInt(source.GetParameterIndex("numSamples"), samples);
            node.samples = std::clamp(samples, 1, 256);
            source.GetParameterFloat(source.GetParameterIndex("maxDistance"), node.maxDistance);
            source.GetParameterFloat(source.GetParameterIndex("spread"), node.spread);
            source.GetParameterBool(source.GetParameterIndex("invert"), node.invert);
            bool sameObject = false;
            if (source.GetParameterBool(source.GetParameterIndex("sameObjectOnly"), sameObject) && sameObject)
                m_warnings.Warn("Render: ambient occlusion of the same object only is not evaluated; every object occludes");
            break;
        }
        case Kind::Texture: Texture(source, node); break;
        default: break;
        }
    }

    void Texture(const LWShaderNode& source, Node& node)
    {
        const int tex = source.GetParameterIndex("tex0");
        std::string path;
        LWTexture* image = nullptr;
        LWUDIMTexture* udim = nullptr;
        LWUVTILETexture* uvtile = nullptr;
        if (source.GetParameterUDIMTexture(tex, udim) && udim) {
            path = udim->GetPath();
            node.tiles = true;
        } else if (source.GetParameterUVTILETexture(tex, uvtile) && uvtile) {
            // The core's tiles are named "_u1_v1" where the token stands.
            path = uvtile->GetPath();
            ReplaceAll(path, "<UVTILE>", "_u<U>_v<V>");
            node.tiles = true;
        } else if (source.GetParameterTexture(tex, image) && image && image->IsImage()) {
            path = image->GetPath();
        }
        if (path.empty())
            return;
        OIIO::TextureSystem* ts = Textures();
        const OIIO::ustring name(path);
        // A file rewritten since the last render is read again.
        ts->invalidate(name, true);
        node.handle = ts->get_texture_handle(name, ThreadInfo());
        int channels = 0;
        if (!node.handle || (!node.tiles && !ts->get_texture_info(node.handle, ThreadInfo(), 0,
                                                                  OIIO::ustring("channels"), OIIO::TypeInt, &channels))) {
            m_warnings.Warn("Render: texture '" + path + "' cannot be read: " + ts->geterror());
            node.handle = nullptr;
            return;
        }
        node.opaque = node.tiles || (channels != 4 && channels != 2);
        std::string uvName = source.GetVertexAttributeMeshAssociation("tspace_id").str();
        if (uvName.empty())
            uvName = source.GetAttributeAssociation("tspace_id").str();
        for (int m = 0; m < m_traced.MeshCount(); ++m)
            node.uvChannel.push_back(m_traced.FindAttribute(m, uvName));
        LWString space;
        source.GetParameterString(source.GetParameterIndex("tex0_colorSpace"), space);
        node.colorSpace = ColorSpace(space.str());
    }

    // The conversion from the named space into the rendering space; null for none or the same.
    LWOCIOProcessor* ColorSpace(const std::string& space)
    {
        if (space.empty())
            return nullptr;
        const LWTestOCIOState state = LWTest_RendererOCIOState();
        const std::string path =
            LW_OCIO_DetermineAbsoluteConfigPath(state.configPath.empty() ? "$OCIO" : state.configPath.c_str()).str();
        auto it = m_configs.find(path);
        if (it == m_configs.end())
            it = m_configs.emplace(path, path.empty() ? nullptr : LW_OCIO_CreateConfigFromFile(path.c_str())).first;
        LWOCIOConfig* config = it->second;
        if (!config) {
            m_warnings.Warn("Render: no OCIO configuration; texture colour space '" + space + "' is not converted");
            return nullptr;
        }
        std::string rendering = state.renderingColorSpace;
        if (rendering.empty()) {
            LWString srgb, linear;
            if (LW_OCIO_FindSRGBColorSpacesInConfig(config, srgb, linear))
                rendering = linear.str();
        }
        if (rendering.empty() || rendering == space)
            return nullptr;
        LWOCIOProcessor* processor = LW_OCIO_CreateProcessor(config, space.c_str(), rendering.c_str());
        if (!processor)
            m_warnings.Warn("Render: texture colour space '" + space + "' is not converted");
        else
            m_processors.push_back(processor);
        return processor;
    }

    const TracedScene& m_traced;
    RenderWarnings& m_warnings;
    std::vector<LWOCIOProcessor*>& m_processors;
    std::map<std::string, LWOCIOConfig*>& m_configs;
    std::unique_ptr<Program> m_program;
    std::map<const LWShaderNode*, int> m_seen;
};

// Evaluates one program at one point; each node at most once.
class Evaluator {
public:
    Evaluator(const Program& program, const ShadePoint& point) : m_program(program), m_point(point) {}

    LWVector4 Color(int index)
    {
        const bool memo = index < 64;
        if (memo && (m_done >> index & 1))
            return m_colors[index];
        const LWVector4 c = Evaluate(m_program.nodes[size_t(index)]);
        if (memo) {
            m_done |= uint64_t(1) << index;
            m_colors[index] = c;
        }
        return c;
    }

    Lobes Surface(int index)
    {
        const Node& node = m_program.nodes[size_t(index)];
        switch (node.kind) {
        case Kind::Material: return MaterialLobes(node);
        case Kind::Architectural: return ArchitecturalLobes(node);
        case Kind::Blender: {
            const Lobes base = Closure(node.in[0]);
            const Lobes layer = Closure(node.in[1]);
            return Mix(base, layer, Rgb(Value(node.in[2])));
        }
        default: {
            Lobes emission;
            emission.emission = Rgb(Color(index));
            return emission;
        }
        }
    }

    float OcclusionOf(const Node& node)
    {
        float open = ShadingNetworks::Occlusion(m_point, node.samples, node.maxDistance, node.spread);
        return node.invert ? 1.0f - open : open;
    }

    bool UV(const Node& node, float& s, float& t) const
    {
        const TraceHit& hit = *m_point.hit;
        if (hit.mesh < 0 || size_t(hit.mesh) >= node.uvChannel.size() || node.uvChannel[size_t(hit.mesh)] < 0)
            return false;
        const LWVector4 uv = m_point.traced->AttributeAt(hit, node.uvChannel[size_t(hit.mesh)]);
        s = uv.x;
        // Images have their top row at t = 0; tiles pick their row by the whole part of t.
        if (node.tiles) {
            const float row = std::floor(uv.y);
            t = row + (1.0f - (uv.y - row));
        } else {
            t = 1.0f - uv.y;
        }
        return true;
    }

private:
    LWVector4 Value(const In& in) { return in.node < 0 ? in.value : Color(in.node); }
    float Scalar(const In& in) { return Value(in).x; }

    Lobes Closure(const In& in)
    {
        if (in.node >= 0 && IsSurface(m_program.nodes[size_t(in.node)].kind))
            return Surface(in.node);
        Lobes emission;
        emission.emission = Rgb(Value(in));
        return emission;
    }

    LWVector4 Evaluate(const Node& node)
    {
        switch (node.kind) {
        case Kind::Constant: {
            const LWVector4 c = Value(node.in[0]);
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::UserData: return UserData(node);
        case Kind::Texture: return Texture(node);
        case Kind::Occlusion: {
            const float f = OcclusionOf(node);
            const LWVector4 bright = Value(node.in[0]), dark = Value(node.in[1]);
            return {dark.x + (bright.x - dark.x) * f, dark.y + (bright.y - dark.y) * f,
                    dark.z + (bright.z - dark.z) * f, 1.0f};
        }
        case Kind::Blender: {
            const LWVector4 a = Value(node.in[0]), b = Value(node.in[1]), w = Value(node.in[2]);
            return {a.x + (b.x - a.x) * w.x, a.y + (b.y - a.y) * w.y, a.z + (b.z - a.z) * w.z, 1.0f};
        }
        // A surface read as a colour: its diffuse colour.
        case Kind::Material: {
            const LWVector4 c = Value(node.in[kDiffuseColor]);
            return {c.x, c.y, c.z, 1.0f};
        }
        case Kind::Architectural: {
            const LWVector4 c = Value(node.in[kADiffuse]);
            return {c.x, c.y, c.z, 1.0f};
        }
        }
        return {0, 0, 0, 1};
    }

    LWVector4 UserData(const Node& node)
    {
        const LWUserData* data = m_point.hit->userData;
        if (data && !node.attribute.empty()) {
            for (uint32_t i = 0; i < data->GetNumChannels(); ++i) {
                LWVector4 value;
                if (data->IsChannelUsable(i) && node.attribute == data->GetChannelName(i) && data->GetFloats(i, value))
                    return {value.x, value.y, value.z, 1.0f};
            }
        }
        const LWVector4 fallback = Value(node.in[0]);
        return {fallback.x, fallback.y, fallback.z, 1.0f};
    }

    LWVector4 Texture(const Node& node)
    {
        float s = 0.0f, t = 0.0f;
        float rgba[4] = {0, 0, 0, 1};
        if (!node.handle || !UV(node, s, t) ||
            !Textures()->texture(node.handle, ThreadInfo(), Options(), s, t, 0, 0, 0, 0, 4, rgba))
            return Value(node.in[1]);
        if (node.opaque)
            rgba[3] = 1.0f;
        if (node.colorSpace)
            LW_OCIO_ApplyConversion(node.colorSpace, rgba, 1, 1, 4);
        const LWVector4 m = Value(node.in[0]);
        const float alpha = Scalar(node.in[2]);
        return {rgba[0] * m.x, rgba[1] * m.y, rgba[2] * m.z, rgba[3] * m.w * alpha};
    }

    Lobes MaterialLobes(const Node& node)
    {
        const std::vector<In>& in = node.in;
        Lobes l;
        l.diffuse = Rgb(Value(in[kDiffuseColor])) * Scalar(in[kDiffuseWeight]);
        l.specWeight = Scalar(in[kReflWeight]);
        l.specColor = Rgb(Value(in[kReflColor]));
        l.specRoughness = std::clamp(Scalar(in[kReflRoughness]), 0.0f, 1.0f);
        l.specIor = Scalar(in[kReflIor]);
        l.metalness = Scalar(in[kReflMetalness]);
        l.coatWeight = Scalar(in[kCoatWeight]);
        l.coatColor = Rgb(Value(in[kCoatColor]));
        l.coatRoughness = std::clamp(Scalar(in[kCoatRoughness]), 0.0f, 1.0f);
        l.coatIor = Scalar(in[kCoatIor]);
        l.transWeight = Scalar(in[kRefrWeight]);
        l.transColor = Rgb(Value(in[kRefrColor]));
        l.transRoughness = std::clamp(Scalar(in[kRefrRoughness]), 0.0f, 1.0f);
        l.transIor = Scalar(in[kRefrUseBaseIor]) != 0.0f ? l.specIor : Scalar(in[kRefrIor]);
        l.emission = Rgb(Value(in[kEmissionColor])) * Scalar(in[kEmissionWeight]);
        l.opacity = Rgb(Value(in[kOpacityColor])) * std::clamp(Scalar(in[kCutoutOpacity]), 0.0f, 1.0f);
        return l;
    }

    Lobes ArchitecturalLobes(const Node& node)
    {
        const std::vector<In>& in = node.in;
        Lobes l;
        l.additive = true;
        l.diffuse = Rgb(Value(in[kADiffuse])) * Scalar(in[kADiffuseWeight]);
        // The reflection's strength is its reflectivity times its specular strength ("refl_gloss",
        // 0 unless set), so that a node made with its defaults stays diffuse as it always was.
        l.specWeight = Scalar(in[kAReflectivity]) * Scalar(in[kAReflGloss]);
        l.specColor = Rgb(Value(in[kAReflection]));
        l.specRoughness = std::clamp(Scalar(in[kARoughness]), 0.0f, 1.0f);
        l.specIor = Scalar(in[kARefrIor]);
        l.transWeight = Scalar(in[kATransparency]);
        l.transColor = Rgb(Value(in[kARefrColor]));
        l.transRoughness = std::clamp(1.0f - Scalar(in[kARefrGloss]), 0.0f, 1.0f);
        l.transIor = l.specIor;
        l.emission = Rgb(Value(in[kAAdditional])) * Scalar(in[kAIncandescent]);
        l.opacity = Rgb(Value(in[kAOpacity])) * std::clamp(Scalar(in[kACutout]), 0.0f, 1.0f);
        return l;
    }

    const Program& m_program;
    const ShadePoint& m_point;
    uint64_t m_done = 0;
    LWVector4 m_colors[64];
};

} // namespace

bool IsNetworkClass(const char* className)
{
    Kind kind;
    return className && KindOf(className, kind);
}

ShadingNetworks::ShadingNetworks(const TracedScene& traced, RenderWarnings& warnings)
{
    std::vector<LWOCIOProcessor*> processors;
    std::map<std::string, LWOCIOConfig*> configs;
    Compiler compiler(traced, warnings, processors, configs);
    for (const LWMaterial* material : traced.Materials()) {
        LWShaderNode* surface = material->GetSurfaceShader();
        if (surface && IsNetworkClass(surface->GetClassName()))
            m_programs.emplace(material, compiler.Compile(surface));
    }
    // The processors outlive their configuration in OCIO's own counting; the programs keep them.
    for (auto& [path, config] : configs)
        LW_OCIO_DeleteConfig(config);
    m_processors = std::move(processors);
}

ShadingNetworks::~ShadingNetworks()
{
    for (LWOCIOProcessor* p : m_processors)
        LW_OCIO_DeleteProcessor(p);
}

const Program* ShadingNetworks::Find(const LWMaterial* material) const
{
    auto it = m_programs.find(material);
    return it == m_programs.end() ? nullptr : it->second.get();
}

Lobes ShadingNetworks::Surface(const Program& program, const ShadePoint& point) const
{
    Evaluator evaluator(program, point);
    return evaluator.Surface(program.surface);
}

bool ShadingNetworks::Occlusion(const Program& program, const ShadePoint& point, float& open) const
{
    if (program.occlusion < 0)
        return false;
    Evaluator evaluator(program, point);
    open = evaluator.OcclusionOf(program.nodes[size_t(program.occlusion)]);
    return true;
}

float ShadingNetworks::Occlusion(const ShadePoint& point, int samples, float maxDistance, float spread)
{
    constexpr int kMax = 256;
    samples = std::clamp(samples, 1, kMax);
    if (!(maxDistance > 0.0f))
        return 1.0f;
    LWVector3 directions[kMax];
    float distances[kMax];
    bool blocked[kMax];
    UniformStream random{point.seed ^ 0xa0761d6478bd642full};
    for (int i = 0; i < samples; ++i) {
        const float u1 = random.Next(), u2 = random.Next();
        directions[i] = SampleCosine(point.normal, spread, u1, u2);
        distances[i] = maxDistance;
    }
    point.traced->Occluded(size_t(samples), point.start, directions, distances, point.hit->time, blocked);
    int open = 0;
    for (int i = 0; i < samples; ++i)
        open += blocked[i] ? 0 : 1;
    return float(open) / float(samples);
}

bool ShadingNetworks::TextureCoordinates(const Program& program, const TracedScene& traced, const TraceHit& hit,
                                         float& s, float& t) const
{
    if (program.texture < 0)
        return false;
    ShadePoint point;
    point.traced = &traced;
    point.hit = &hit;
    const Evaluator evaluator(program, point);
    return evaluator.UV(program.nodes[size_t(program.texture)], s, t);
}

} // namespace lwcore
