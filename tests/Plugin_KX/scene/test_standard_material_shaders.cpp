// Host shaders of the standard material's channels as core nodes: which class and output each
// shader type gives, the parameters that reach the core, the layer shader's colour-layer stack,
// and the luminance alpha, read back from the core's nodes.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "StandardMaterial.h"
#include "base/Files.h"
#include "base/Names.h"

#include <kx/gradient.h>
#include <kxhost/document.h>
#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// The fixture builds one host document with one material "M", and each test hangs shaders on that
// material, converts them through StandardMaterial and inspects the nodes left in the scene
// instance. Helpers fall into three groups: some make host shaders and layers, Convert runs the
// conversion, and the rest find nodes by name and read their parameters and links. Nodes pile up
// in the instance over all conversions of a test, so a search or count sees the earlier ones too.
class StandardMaterialShadersTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        // The base fixture goes first because doc() is used by nearly everything below.
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
        // The process id in the name keeps test processes that run at the same time out of each
        // other's directory, which TearDown deletes as a whole.
        folder = std::filesystem::temp_directory_path() / ("lwkx-stdshaders-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        frame.renderData = doc().AddRenderSettings("Final");
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        host = doc().AddMaterial(Mmaterial, "M");
        // The material has to exist before the context is filled, because the context takes the
        // addresses of two of its members, acquiredShaderClasses and attributeAssociations.
        material = std::make_unique<StandardMaterial>();
        instance.index = 0;
        ctx.document = &doc();
        ctx.material = host;
        ctx.users = &users;
        ctx.colorConverter = &frame.colorConverter;
        ctx.collector = &collector;
        ctx.instance = &instance;
        ctx.acquiredShaderClasses = &material->acquiredShaderClasses;
        ctx.frame = &frame;
        ctx.attributeAssociations = &material->attributeAssociations;
    }
    void TearDown() override
    {
        // The instance and the material let go of their core objects before the counts are read.
        // Whatever is still counted then was leaked by a conversion, so every test in this fixture
        // also checks for leaked nodes and curves.
        instance.Release();
        material.reset();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        EXPECT_EQ(LWTest_CurveCount(), 0);
        LWTest_Reset();
        std::filesystem::remove_all(folder);
        // The base fixture goes last, as the frame and the context point into its document until
        // the end.
        HostDocumentFixture::TearDown();
    }

    // Without a parent the shader is put on the material itself, in the same child list that
    // host->Shaders() walks.
    kxhost::Element* Shader(Int32 type, const std::string& name, kxhost::Element* parent = nullptr)
    {
        return parent ? parent->AddShader(type, name) : host->AddShader(type, name);
    }
    kxhost::Shader* LayerShader(const std::string& name)
    {
        return dynamic_cast<kxhost::Shader*>(host->AddShader(Xlayer, name));
    }
    // An enabled shader layer of the layer shader, linking a new colour shader (none when null).
    HostShaderLayer* ColorLayer(kxhost::Shader* owner, HostShaderLayer* folder, const char* name, const Vector& color)
    {
        // A folder argument nests the layer in that folder, and a null one puts it at the top
        // level. Either way the colour shader made below belongs to the layer shader, and the
        // layer holds just a link to it.
        HostShaderLayer* layer = folder ? folder->AddChild(SHADERLAYER_SHADER) : owner->AddLayer(SHADERLAYER_SHADER);
        layer->params.SetBool(LAYER_ENABLED, true);
        if (name) {
            kxhost::Element* shader = owner->AddShader(Xcolor, name);
            // Parameter 1000 of the colour shader is its colour, as the brightness test also uses
            // it.
            shader->GetDataInstance()->Set(1000, HostVariant(color));
            layer->params.SetLink(LAYER_SHADER, shader);
        }
        return layer;
    }
    // Makes a bitmap shader on a real 1x1 text PPM file, so that the conversion has an image it
    // can load.
    HostShader* Bitmap(const std::string& name)
    {
        const std::string path = (folder / (name + ".ppm")).string();
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete on disk before a shader refers to it.
        std::ofstream(path) << "P3\n1 1\n255\n200 100 50\n";
        kxhost::Element* shader = host->AddShader(Xbitmap, name);
        shader->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(path.c_str()))));
        shader->GetDataInstance()->SetFloat(BITMAP_VALUE_A, 0.0);
        shader->GetDataInstance()->SetFloat(BITMAP_VALUE_B, 1.0);
        return shader->ToShader();
    }

    struct Result {
        bool ok = false;
        LWShaderNode* node = nullptr;
        std::string output;
        // A null node reads as an empty class name, which lets the case tables write "" for "no
        // node".
        std::string Class() const { return node ? node->GetClassName() : ""; }
        std::string Name() const { return node ? node->GetName() : ""; }
    };
    // Converts as the colour channel does; the handed-back node is closed as a builder would.
    Result Convert(HostElement* shader, uint32_t flags = 0)
    {
        Result r;
        // Both results start out as junk, so a conversion that yields no node must still write
        // null and an empty output itself. If it left them alone, the tests would see "stale", and
        // CloseNode would be handed a bogus pointer.
        r.node = reinterpret_cast<LWShaderNode*>(1);
        r.output = "stale";
        r.ok = material->ConvertHostShader(r.node, r.output, "Color", shader->ToShader(), ctx, flags);
        // The tests go on reading the node after this close, which works because the instance
        // keeps its own entry for it until TearDown.
        CloseNode(r.node, ctx);
        return r;
    }

    // Gives the full name a node is expected to have, with the shader's unique id as the last
    // part. A null shader leaves that part out, as for layer nodes, whose id already sits inside
    // the node name; "Color" alone becomes "doc:M.Color".
    std::string Full(const std::string& nodeName, const HostElement* shader) const
    {
        return frame.MakeShaderName(nodeName, host, 0, shader ? UniqueIdHex(shader->GetMarker()) : std::string());
    }
    std::string Uid(const HostElement* shader) const { return UniqueIdHex(shader->GetMarker()); }
    // Searches all nodes the instance holds and skips empty entries. Null means no node has that
    // name, and several tests use this to show that a layer made nothing.
    LWShaderNode* Node(const std::string& name) const
    {
        for (const ShaderNodeEntry& entry : instance.nodes)
            if (entry.node && name == entry.node->GetName())
                return entry.node;
        return nullptr;
    }
    // Lists classes in the instance's order with duplicates kept, so that tests can count how many
    // nodes of a class the conversions so far have made.
    std::vector<std::string> Classes() const
    {
        std::vector<std::string> out;
        for (const ShaderNodeEntry& entry : instance.nodes)
            if (entry.node)
                out.push_back(entry.node->GetClassName());
        return out;
    }

    static LWVector4 Color(const LWShaderNode* node, const char* name)
    {
        // The readers below start from -9, a value no test expects, so a failed read shows up in
        // the compared value as well as in the EXPECT on the call.
        LWVector4 v{-9, -9, -9, -9};
        EXPECT_TRUE(node->GetParameterFloat4(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
        return v;
    }
    static LWVector3 Float3(const LWShaderNode* node, const char* name)
    {
        LWVector3 v{-9, -9, -9};
        EXPECT_TRUE(node->GetParameterFloat3(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
        return v;
    }
    static float Float(const LWShaderNode* node, const char* name)
    {
        float v = -9;
        EXPECT_TRUE(node->GetParameterFloat(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
        return v;
    }
    static int32_t Int(const LWShaderNode* node, const char* name)
    {
        int32_t v = -9;
        EXPECT_TRUE(node->GetParameterInt(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
        return v;
    }
    static bool Bool(const LWShaderNode* node, const char* name)
    {
        bool v = false;
        EXPECT_TRUE(node->GetParameterBool(node->GetParameterIndex(name), v)) << node->GetName() << " " << name;
        return v;
    }
    // "<node name>.<output>" of what feeds the parameter, "" when nothing does.
    static std::string Link(const LWShaderNode* node, const char* name)
    {
        LWShaderNode* source = nullptr;
        LWString output;
        // Links are looked up by input index, while the value readers above use the parameter
        // index.
        if (!node->GetParameterNode(node->GetInputIndex(name), source, output) || !source)
            return "";
        return std::string(source->GetName()) + "." + output.c_str();
    }

    LogCapture log;
    std::filesystem::path folder;
    FrameInfo frame;
    kxhost::Material* host = nullptr;
    std::unique_ptr<StandardMaterial> material;
    SceneMaterialInstance instance;
    TrackedObjectSet users;
    ChangeCollector collector;
    // Declared last and therefore destroyed first, since it holds pointers to the frame, instance,
    // users, collector and material above.
    MaterialBuildContext ctx;
};

// Compares each component to within a few float rounding steps. Callers run the expected colour
// through the frame's converter, the same one the context hands to the conversion, so the tests do
// not depend on what that converter does to a colour.
void ExpectVector(const LWVector4& v, const LWVector4& e, const std::string& what)
{
    EXPECT_FLOAT_EQ(v.x, e.x) << what;
    EXPECT_FLOAT_EQ(v.y, e.y) << what;
    EXPECT_FLOAT_EQ(v.z, e.z) << what;
    EXPECT_FLOAT_EQ(v.w, e.w) << what;
}

TEST_F(StandardMaterialShadersTest, EachShaderTypeGivesItsClassAndOutput)
{
    struct Case {
        const char* what;
        // A function rather than a ready shader, so each shader is made when its case runs. The
        // material's shader list then follows the order of this table, which the lookups after the
        // loop rely on.
        std::function<HostElement*()> make;
        const char* className; // "" when no node results
        const char* output;
    };
    const std::vector<Case> cases = {
        {"vertex map", [&] { return Shader(Xvertexmap, "vm"); }, "VertexAttributeLookup", "outColor"},
        {"kinetra colour 0",
         [&] {
             kxhost::Element* s = Shader(Xkinetracolor, "kc0");
             s->GetDataInstance()->SetInt32(1000, 0);
             return s;
         },
         "LWUserDataColor", "out"},
        {"kinetra colour 8",
         [&] {
             kxhost::Element* s = Shader(Xkinetracolor, "kc8");
             s->GetDataInstance()->SetInt32(1000, 8);
             return s;
         },
         "LWUserDataScalar", "out"},
        {"kinetra colour 3",
         [&] {
             // An index the conversion has no counterpart for: it still reports success, but with
             // no node and no output name.
             kxhost::Element* s = Shader(Xkinetracolor, "kc3");
             s->GetDataInstance()->SetInt32(1000, 3);
             return s;
         },
         "", ""},
        {"colour", [&] { return Shader(Xcolor, "c"); }, "LWColorConstant", "outColor"},
        {"noise", [&] { return Shader(Xnoise, "n"); }, "ZentorNoise", "outColor"},
        {"checkerboard", [&] { return Shader(Xcheckerboard, "cb"); }, "KXLegacyCheckerboard", "outColor"},
        {"fresnel", [&] { return Shader(Xfresnel, "f"); }, "KXLegacyFresnel", "outColor"},
        {"layer",
         [&] {
             kxhost::Shader* s = LayerShader("l");
             ColorLayer(s, nullptr, "inner", Vector(1, 0, 0));
             return static_cast<kxhost::Element*>(s);
         },
         "KXLegacyColorLayer", "outColor"},
        {"empty layer", [&] { return static_cast<kxhost::Element*>(LayerShader("l0")); }, "", ""},
        {"bitmap (baked)", [&] { return Bitmap("bm"); }, "TextureSampler", "outColor"},
    };
    for (const Case& c : cases) {
        HostElement* shader = c.make();
        const Result r = Convert(shader);
        // Success is expected in the rows without a node too; having nothing to connect is not an
        // error.
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.Class(), c.className) << c.what;
        EXPECT_EQ(r.output, c.output) << c.what;
        // The layer shader hands back the node of its topmost layer, which is named after its
        // place in the stack and not after the shader.
        if (r.node && std::string(c.className) != "KXLegacyColorLayer") {
            EXPECT_EQ(r.Name(), Full("Color", shader)) << c.what;
        }
    }
    EXPECT_EQ(Full("Color", nullptr), "doc:M.Color");

    // The second shader in the list is "kc0", after "vm", and the third is "kc8". A row put in
    // front of them in the table would shift both lookups.
    LWShaderNode* objectColor = Node(Full("Color", host->Shaders().first->Next()));
    ASSERT_NE(objectColor, nullptr);
    EXPECT_STREQ(objectColor->GetAttributeAssociation("attribute").c_str(), "LWObjectColor");
    // The default is white given as plain components, through ToRenderRGBAFromComponents and not
    // the ToRenderRGBA used for shader colours.
    ExpectVector(Color(objectColor, "default"), frame.colorConverter.ToRenderRGBAFromComponents(1, 1, 1, 1), "default");
    LWShaderNode* ratio = Node(Full("Color", host->Shaders().first->Next()->Next()));
    ASSERT_NE(ratio, nullptr);
    EXPECT_STREQ(ratio->GetAttributeAssociation("attribute").c_str(), "LWKNIDRatioColor");
    EXPECT_FLOAT_EQ(Float(ratio, "default"), 0.0f);
}

TEST_F(StandardMaterialShadersTest, ColourIsTheColourTimesBrightness)
{
    kxhost::Element* shader = Shader(Xcolor, "c");
    shader->GetDataInstance()->Set(1000, HostVariant(Vector(0.5, 0.25, 0.1)));
    shader->GetDataInstance()->SetFloat(1001, 2.0);
    const Result r = Convert(shader);
    ASSERT_EQ(r.Class(), "LWColorConstant");
    // Each component is multiplied by the brightness of 2: 0.5, 0.25 and 0.1 become 1.0, 0.5 and
    // 0.2, and alpha stays 1. The product is taken before the colour conversion.
    ExpectVector(Color(r.node, "color"), frame.colorConverter.ToRenderRGBA(Vector(1.0, 0.5, 0.2), 1.0), "color");

    // With neither colour nor brightness stored the result is full white, so a missing brightness
    // counts as 1 and not as 0.
    const Result plain = Convert(Shader(Xcolor, "white"));
    ExpectVector(Color(plain.node, "color"), frame.colorConverter.ToRenderRGBA(Vector(1, 1, 1), 1.0), "default");
}

TEST_F(StandardMaterialShadersTest, NoiseTypeAndSpaceMapOntoTheCoreNode)
{
    // host noise type, host space (0: not stored) -> noise_type, coord_source
    const struct {
        Int32 type;
        Int32 space;
        int32_t noiseType;
        int32_t source;
    } cases[] = {
        {2005, 0, 5, 0}, {2018, 2101, 1, 2}, {1999, 2102, 1, 3}, {2033, 2100, 33, 0}, {2001, 2099, 1, 0},
        {0, 0, 1, 0},
    };
    // The type is the host number minus 2000, so 2005 gives 5 and 2033 gives 33. 1999, 2018 and a
    // missing type give 1. The spaces 2101 and 2102 give 2 and 3; the other numbers tried here,
    // and a missing one, give 0.
    for (const auto& c : cases) {
        kxhost::Element* shader = Shader(Xnoise, "n" + std::to_string(c.type) + "_" + std::to_string(c.space));
        // A zero in the table leaves the key out of the container, which tests an absent value and
        // not a stored 0.
        if (c.type)
            shader->GetDataInstance()->SetInt32(1001, c.type);
        if (c.space)
            shader->GetDataInstance()->SetInt32(1022, c.space);
        const Result r = Convert(shader);
        ASSERT_EQ(r.Class(), "ZentorNoise") << c.type;
        EXPECT_EQ(Int(r.node, "noise_type"), c.noiseType) << c.type;
        EXPECT_EQ(Int(r.node, "coord_source"), c.source) << c.space;
    }

    kxhost::Element* shader = Shader(Xnoise, "n");
    BaseContainer& data = *shader->GetDataInstance();
    data.Set(1009, HostVariant(Vector(0.2, 0.3, 0.4)));
    data.SetFloat(1007, 3.0);
    data.SetFloat(1005, 0.25);
    data.SetBool(1011, true);
    data.SetFloat(1013, 0.1);
    data.SetFloat(1014, 0.9);
    data.SetFloat(1015, 0.3);
    data.SetFloat(1016, -0.2);
    data.SetFloat(1012, 4.0);
    data.SetInt32(1024, 7);
    data.SetFloat(1002, 2.5);
    data.Set(1003, HostVariant(Vector(1.0, 2.0, 3.0)));
    const Result r = Convert(shader);
    ASSERT_EQ(r.Class(), "ZentorNoise");
    ExpectVector(Color(r.node, "color1"), frame.colorConverter.ToRenderRGBA(Vector(0.2, 0.3, 0.4), 1.0), "color1");
    // No second colour was stored above, and it comes out black.
    ExpectVector(Color(r.node, "color2"), frame.colorConverter.ToRenderRGBA(Vector(0, 0, 0), 1.0), "color2");
    const struct {
        const char* name;
        float value;
    } floats[] = {{"octaves", 3.0f},      {"exponent", 2.0f},
                  {"lacunarity", 2.1f},   {"gain", 0.5f},
                  {"animation_speed", 0.25f}, {"low_clip", 0.1f},
                  {"high_clip", 0.9f},    {"brightness", 0.3f},
                  {"contrast", -0.2f},    {"cycles", 4.0f},
                  {"coord_scale_global", 2.5f}, {"legacy_globalscale_uv", 12.8f},
                  {"legacy_globalscale_obj", 0.1f}, {"legacy_globalscale_world", 0.1f}};
    // Eight of these fourteen values come from the data stored above, such as octaves from 1007
    // and cycles from 1012. The other six, exponent, lacunarity, gain and the three legacy scales,
    // were not stored, so the conversion has to supply them or leave them at these numbers.
    for (const auto& f : floats)
        EXPECT_FLOAT_EQ(Float(r.node, f.name), f.value) << f.name;
    EXPECT_TRUE(Bool(r.node, "absolute"));
    EXPECT_EQ(Int(r.node, "seed"), 7);
    EXPECT_EQ(Int(r.node, "animation_source"), 0);
    const LWVector3 scale = Float3(r.node, "coord_scale");
    EXPECT_FLOAT_EQ(scale.x, 1.0f);
    EXPECT_FLOAT_EQ(scale.y, 2.0f);
    EXPECT_FLOAT_EQ(scale.z, 3.0f);
    const LWVector3 offset = Float3(r.node, "coord_offset");
    EXPECT_FLOAT_EQ(offset.x + offset.y + offset.z, 0.0f);

    // The core's defaults (seed 665, scales 1) are not the host's when nothing is stored.
    const Result bare = Convert(Shader(Xnoise, "bare"));
    // The seed keeps the core's 665 when none is stored, whereas the scales are overwritten with 0
    // because the missing host values read as zero.
    EXPECT_EQ(Int(bare.node, "seed"), 665);
    EXPECT_FLOAT_EQ(Float(bare.node, "coord_scale_global"), 0.0f);
    EXPECT_FLOAT_EQ(Float3(bare.node, "coord_scale").x, 0.0f);
}

TEST_F(StandardMaterialShadersTest, CheckerboardScalesDefaultToTen)
{
    const Result bare = Convert(Shader(Xcheckerboard, "cb"));
    ASSERT_EQ(bare.Class(), "KXLegacyCheckerboard");
    EXPECT_FLOAT_EQ(Float(bare.node, "scaleU"), 10.0f);
    EXPECT_FLOAT_EQ(Float(bare.node, "scaleV"), 10.0f);
    // Without stored colours the checks are white and black, in that order.
    ExpectVector(Color(bare.node, "inColor1"), frame.colorConverter.ToRenderRGBA(Vector(1, 1, 1), 1.0), "inColor1");
    ExpectVector(Color(bare.node, "inColor2"), frame.colorConverter.ToRenderRGBA(Vector(0, 0, 0), 1.0), "inColor2");

    kxhost::Element* shader = Shader(Xcheckerboard, "cb2");
    shader->GetDataInstance()->Set(1000, HostVariant(Vector(0.1, 0.2, 0.3)));
    shader->GetDataInstance()->Set(1001, HostVariant(Vector(0.7, 0.6, 0.5)));
    shader->GetDataInstance()->SetFloat(1002, 4.0);
    shader->GetDataInstance()->SetFloat(1003, 6.0);
    const Result r = Convert(shader);
    // The two stored scales go to U and V separately, and the differing values 4 and 6 would
    // expose a swap.
    EXPECT_FLOAT_EQ(Float(r.node, "scaleU"), 4.0f);
    EXPECT_FLOAT_EQ(Float(r.node, "scaleV"), 6.0f);
    ExpectVector(Color(r.node, "inColor1"), frame.colorConverter.ToRenderRGBA(Vector(0.1, 0.2, 0.3), 1.0), "1");
    ExpectVector(Color(r.node, "inColor2"), frame.colorConverter.ToRenderRGBA(Vector(0.7, 0.6, 0.5), 1.0), "2");
}

TEST_F(StandardMaterialShadersTest, FresnelModesAndItsRampCurve)
{
    const struct {
        Int32 host; // 0: not stored
        int32_t core;
    } modes[] = {{2001, 0}, {2002, 1}, {2003, 2}, {2004, 3}, {2005, 4}, {2006, 0}, {2000, 0}, {0, 0}};
    // Host modes 2001 to 2005 map to 0 to 4 by subtracting 2001. The neighbours just outside, 2000
    // and 2006, and a missing mode fall back to 0.
    for (const auto& m : modes) {
        kxhost::Element* shader = Shader(Xfresnel, "f" + std::to_string(m.host));
        if (m.host)
            shader->GetDataInstance()->SetInt32(1002, m.host);
        const Result r = Convert(shader);
        ASSERT_EQ(r.Class(), "KXLegacyFresnel");
        EXPECT_EQ(Int(r.node, "mode"), m.core) << m.host;
    }

    kxhost::Element* shader = Shader(Xfresnel, "ramp");
    BaseContainer& data = *shader->GetDataInstance();
    data.SetBool(1010, true);
    data.SetFloat(1011, 1.33);
    data.SetBool(1012, true);
    GradientKnot black;
    black.color = Vector(0, 0, 0);
    black.position = 0.0;
    black.interpolation = GRADIENT_INTERPOLATION_LINEARKNOT;
    // Copying the black knot carries over its interpolation, so the two knots differ in colour and
    // position alone.
    GradientKnot white = black;
    white.color = Vector(1, 1, 1);
    white.position = 1.0;
    data.Set(1003, HostVariant(std::make_shared<const Gradient>(std::vector<GradientKnot>{black, white})));
    const Result r = Convert(shader);
    ASSERT_EQ(r.Class(), "KXLegacyFresnel");
    EXPECT_TRUE(Bool(r.node, "use_physical"));
    EXPECT_FLOAT_EQ(Float(r.node, "ior"), 1.33f);
    EXPECT_TRUE(Bool(r.node, "invert"));
    LWCurve* ramp = nullptr;
    ASSERT_TRUE(r.node->GetParameterCurve(r.node->GetParameterIndex("ramp"), ramp));
    ASSERT_NE(ramp, nullptr);
    // The curve is named after the channel and the shader's id, without the "doc:" prefix and
    // material name that node names carry.
    const std::string rampName = "Color.gradient." + Uid(shader);
    EXPECT_EQ(ramp->GetName(), rampName);
    EXPECT_EQ(ramp->GetKnotCount(), 2u);
    // Checking both ends shows that the knots kept their positions and order: black at 0 and white
    // at 1.
    EXPECT_NEAR(ramp->EvaluateColor(0.0f).x, 0.0f, 1e-6);
    EXPECT_NEAR(ramp->EvaluateColor(1.0f).y, 1.0f, 1e-6);
    // Only the node holds it: the conversion gave its own reference back.
    EXPECT_EQ(LWTest_CurveRefs(rampName.c_str()), 1);

    // Without a gradient the ramp is still the shader's (empty) curve.
    kxhost::Element* flat = Shader(Xfresnel, "flat");
    // The pointer from the first ramp is reused here, so the name check below is what tells that
    // this is the second shader's own curve.
    const Result f = Convert(flat);
    ASSERT_TRUE(f.node->GetParameterCurve(f.node->GetParameterIndex("ramp"), ramp));
    ASSERT_NE(ramp, nullptr);
    EXPECT_EQ(ramp->GetName(), "Color.gradient." + Uid(flat));
    EXPECT_EQ(ramp->GetKnotCount(), 0u);
}

TEST_F(StandardMaterialShadersTest, VertexMapLooksUpItsTagAndInvertsWeightsOnly)
{
    kxhost::Object* object = doc().AddObject(Opolygon, "Obj");
    HostTag* weights = object->AddTag(Tvertexmap, "weights");
    HostTag* colours = object->AddTag(Tvertexcolor, "colours");
    HostTag* uvs = object->AddTag(Tuvw, "uvs");
    const struct {
        const char* what;
        HostTag* tag;
        bool invert;
        bool inverted; // an ".Invert" node gives the result
    } cases[] = {
        {"no link", nullptr, true, false},       {"weights", weights, false, false},
        {"weights inverted", weights, true, true}, {"colours inverted", colours, true, false},
        {"uv tag", uvs, true, false},
    };
    // Four of the five cases ask for inversion or have weights, but an extra node is expected just
    // for a linked weight tag with the invert flag set. Without a link, or with a colour or UV
    // tag, the flag has no effect on the nodes.
    for (const auto& c : cases) {
        kxhost::Element* shader = Shader(Xvertexmap, c.what);
        shader->GetDataInstance()->SetBool(1002, c.invert);
        if (c.tag)
            shader->GetDataInstance()->SetLink(1001, c.tag);
        const Result r = Convert(shader);
        ASSERT_TRUE(r.ok) << c.what;
        EXPECT_EQ(r.output, "outColor") << c.what;
        // The lookup keeps the plain channel name in each case, inverted or not; inversion adds a
        // second node behind it.
        LWShaderNode* lookup = Node(Full("Color", shader));
        ASSERT_NE(lookup, nullptr) << c.what;
        EXPECT_EQ(std::string(lookup->GetClassName()), "VertexAttributeLookup");
        // Every case has the same white default, the one without a linked tag included.
        ExpectVector(Color(lookup, "defaultColor"), frame.colorConverter.ToRenderRGBAFromComponents(1, 1, 1, 1),
                     c.what);
        LWShaderNode* invert = Node(Full("Color.Invert", shader));
        EXPECT_EQ(invert != nullptr, c.inverted) << c.what;
        if (c.inverted) {
            // The result handed to the channel is the math node, which reads the lookup through
            // "inputv1". Handing back the lookup would lose the inversion.
            EXPECT_EQ(r.node, invert) << c.what;
            EXPECT_EQ(std::string(invert->GetClassName()), "LWMath");
            EXPECT_EQ(Int(invert, "math_op"), 20);
            EXPECT_EQ(Link(invert, "inputv1"), Full("Color", shader) + ".outColor");
        } else {
            EXPECT_EQ(r.node, lookup) << c.what;
        }
    }
}

TEST_F(StandardMaterialShadersTest, LayerShaderBakesOnlyForAnEnabledLayerItCannotRebuild)
{
    for (const bool enabled : {true, false}) {
        // Cleared on each pass, so a message from the enabled pass cannot count in the disabled
        // one.
        log.Clear();
        kxhost::Shader* shader = LayerShader(enabled ? "on" : "off");
        ColorLayer(shader, nullptr, "red", Vector(1, 0, 0));
        HostShaderLayer* effect = shader->AddLayer(SHADERLAYER_HSL);
        effect->params.SetBool(LAYER_ENABLED, enabled);
        // A disabled layer of a kind that cannot be rebuilt does not stand in the way, as it would
        // add nothing to the stack.
        EXPECT_EQ(StandardMaterial::CanConvertLayerShader(shader), !enabled);

        const size_t before = instance.nodes.size();
        const Result r = Convert(shader);
        EXPECT_TRUE(r.ok);
        if (enabled) {
            // The baker cannot bake the layer shader yet: the channel keeps its plain values.
            EXPECT_EQ(r.node, nullptr);
            // The red layer alone could be rebuilt, yet it must leave no node behind: the choice
            // between stack and baking is made for the whole shader before any layer is converted.
            EXPECT_EQ(instance.nodes.size(), before);
            EXPECT_EQ(log.Starting("Could not bake 'on' shader").size(), 1u);
        } else {
            EXPECT_EQ(r.Class(), "KXLegacyColorLayer");
            EXPECT_TRUE(log.Starting("Could not bake").empty());
        }
    }
    // A folder is convertible when everything enabled inside it is.
    kxhost::Shader* shader = LayerShader("folder");
    // This local hides the fixture's directory path of the same name.
    HostShaderLayer* folder = shader->AddLayer(SHADERLAYER_FOLDER);
    folder->params.SetBool(LAYER_ENABLED, true);
    ColorLayer(shader, folder, "inside", Vector(0, 1, 0));
    EXPECT_TRUE(StandardMaterial::IsConvertibleLayer(folder));
    // One enabled clamp layer is enough to make the whole folder unconvertible, even next to the
    // good colour layer.
    folder->AddChild(SHADERLAYER_CLAMP)->params.SetBool(LAYER_ENABLED, true);
    EXPECT_FALSE(StandardMaterial::IsConvertibleLayer(folder));
    // With the folder off, the clamp inside it no longer matters: an inactive folder counts as
    // convertible, because it is passed over whole.
    folder->params.SetBool(LAYER_ENABLED, false);
    EXPECT_TRUE(StandardMaterial::IsConvertibleLayer(folder));
    EXPECT_FALSE(StandardMaterial::IsActiveLayer(folder));
}

TEST_F(StandardMaterialShadersTest, TwoShaderLayersStackBottomUp)
{
    kxhost::Shader* shader = LayerShader("stack");
    // Layers added first lie lower, so A becomes [0] at the bottom and B becomes [1] on top.
    HostShaderLayer* a = ColorLayer(shader, nullptr, "A", Vector(1, 0, 0));
    a->params.SetInt32(LAYER_BLEND_MODE, 3);
    a->params.SetFloat(LAYER_BLEND_STRENGTH, 0.5);
    a->params.SetInt32(LAYER_BLEND_FLAGS, 1);
    ColorLayer(shader, nullptr, "B", Vector(0, 0, 1));
    HostElement* shaderA = shader->Shaders().first;
    HostElement* shaderB = shader->Shaders().first->Next();

    const Result r = Convert(shader);
    ASSERT_TRUE(r.ok);
    // Layer nodes carry the layer shader's id in braces, followed by the path of indices, as in
    // "Color.Layer{id}[0].layer". The id keeps the stacks of two layer shaders in the same channel
    // apart.
    const std::string prefix = "Color.Layer{" + Uid(shader) + "}";
    LWShaderNode* bottom = Node(Full(prefix + "[0].layer", nullptr));
    LWShaderNode* top = Node(Full(prefix + "[1].layer", nullptr));
    ASSERT_NE(bottom, nullptr);
    ASSERT_NE(top, nullptr);
    // The topmost layer is the result, since it takes in everything below through its baseColor.
    EXPECT_EQ(r.node, top);
    EXPECT_EQ(r.output, "outColor");

    EXPECT_EQ(Link(bottom, "blendColor"), Full(prefix + "[0].shader", shaderA) + ".outColor");
    EXPECT_EQ(Link(bottom, "baseColor"), "");
    EXPECT_EQ(Int(bottom, "blendMode"), 3);
    EXPECT_FLOAT_EQ(Float(bottom, "blendStrength"), 0.5f);
    // The layer's own flags, 1, are kept and 128 is added, giving 129. That bit appears on a layer
    // with nothing beneath it, which is why its baseColor is unlinked; B has A below and gets 0.
    EXPECT_EQ(Int(bottom, "blendFlags"), 1 | 128);

    EXPECT_EQ(Link(top, "blendColor"), Full(prefix + "[1].shader", shaderB) + ".outColor");
    EXPECT_EQ(Link(top, "baseColor"), Full(prefix + "[0].layer", nullptr) + ".outColor");
    // B sets no blend values in this test and still gets mode 1 at full strength.
    EXPECT_EQ(Int(top, "blendMode"), 1);
    EXPECT_FLOAT_EQ(Float(top, "blendStrength"), 1.0f);
    EXPECT_EQ(Int(top, "blendFlags"), 0);
}

TEST_F(StandardMaterialShadersTest, FoldersAndLayersWithoutShaderKeepTheCounterRunning)
{
    // [0] folder { [0][0] C1, [0][1] no shader }, [3] disabled-out, [3] C2.
    kxhost::Shader* shader = LayerShader("nested");
    HostShaderLayer* folder = shader->AddLayer(SHADERLAYER_FOLDER);
    folder->params.SetBool(LAYER_ENABLED, true);
    folder->params.SetInt32(LAYER_BLEND_MODE, 5);
    ColorLayer(shader, folder, "C1", Vector(1, 0, 0));
    // A null name makes an enabled layer with no shader link; the colour passed along is not used.
    ColorLayer(shader, folder, nullptr, Vector());
    HostShaderLayer* off = ColorLayer(shader, nullptr, "Off", Vector(0, 1, 0));
    off->params.SetBool(LAYER_ENABLED, false);
    ColorLayer(shader, nullptr, "C2", Vector(0, 0, 1));

    const Result r = Convert(shader);
    ASSERT_TRUE(r.ok);
    const std::string prefix = "Color.Layer{" + Uid(shader) + "}";
    LWShaderNode* inner = Node(Full(prefix + "[0][0].layer", nullptr));
    LWShaderNode* folderLayer = Node(Full(prefix + "[0].layer", nullptr));
    // C2 is numbered 3 because the folder and its two children use up three numbers, the child
    // without a shader among them, while the disabled layer uses none. Changing how the counter
    // runs would rename these nodes.
    LWShaderNode* last = Node(Full(prefix + "[3].layer", nullptr));
    ASSERT_NE(inner, nullptr);
    ASSERT_NE(folderLayer, nullptr);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(Node(Full(prefix + "[0][1].layer", nullptr)), nullptr);
    EXPECT_EQ(r.node, last);

    // A folder starts a stack of its own, so its first layer has no base and carries 128, just
    // like the first layer at the top level.
    EXPECT_EQ(Int(inner, "blendFlags"), 128);
    // The folder blends as a single layer whose colour is the top of its inner stack. That is C1's
    // node, as the child after it produced nothing.
    EXPECT_EQ(Link(folderLayer, "blendColor"), Full(prefix + "[0][0].layer", nullptr) + ".outColor");
    EXPECT_EQ(Int(folderLayer, "blendMode"), 5);
    EXPECT_EQ(Int(folderLayer, "blendFlags"), 128);
    // C2 rests directly on the folder's node, since the disabled layer between them leaves no gap
    // in the chain.
    EXPECT_EQ(Link(last, "baseColor"), Full(prefix + "[0].layer", nullptr) + ".outColor");
    EXPECT_EQ(Int(last, "blendFlags"), 0);
    // Three colour layers, their two colour sources; the disabled layer made nothing.
    const std::vector<std::string> classes = Classes();
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "KXLegacyColorLayer"), 3);
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "LWColorConstant"), 2);
}

TEST_F(StandardMaterialShadersTest, ALayerCycleIsSkippedAfterAReport)
{
    // A shader layer that links its own layer shader.
    kxhost::Shader* shader = LayerShader("loop");
    ColorLayer(shader, nullptr, "A", Vector(1, 0, 0));
    HostShaderLayer* self = shader->AddLayer(SHADERLAYER_SHADER);
    self->params.SetBool(LAYER_ENABLED, true);
    // The link leads back to the shader being converted, so following it without a check would
    // recurse without end.
    self->params.SetLink(LAYER_SHADER, shader);
    const Result r = Convert(shader);
    ASSERT_TRUE(r.ok);
    const std::string prefix = "Color.Layer{" + Uid(shader) + "}";
    // The result falls back to the layer below the skipped one: the cycle costs its own layer and
    // not the whole stack.
    EXPECT_EQ(r.Name(), Full(prefix + "[0].layer", nullptr));
    EXPECT_EQ(Node(Full(prefix + "[1].layer", nullptr)), nullptr);
    EXPECT_EQ(log.Starting("StandardMaterial: Material 'doc:M': Shader 'loop' is inside itself").size(), 1u);

    // A layer list whose last layer leads back to its first.
    log.Clear();
    kxhost::Shader* ring = LayerShader("ring");
    HostShaderLayer* first = ColorLayer(ring, nullptr, "R1", Vector(1, 0, 0));
    HostShaderLayer* second = ColorLayer(ring, nullptr, "R2", Vector(0, 1, 0));
    // Turns the list into a ring: R1, R2, R1 and so on. This is a different loop from the one
    // above, in the layer list itself and not in the shader links.
    second->next = first;
    // The check walks the same list before the conversion does, so it has to end on a ring as
    // well.
    EXPECT_TRUE(StandardMaterial::CanConvertLayerShader(ring));
    const Result rr = Convert(ring);
    // The ring is opened before the ASSERT below, which leaves the test on failure, so that no
    // later walk over the list meets it.
    second->next = nullptr;
    ASSERT_TRUE(rr.ok);
    const std::string ringPrefix = "Color.Layer{" + Uid(ring) + "}";
    // Both layers are converted once, [0] and [1], and the walk stops when it comes back to R1, so
    // there is no [2].
    EXPECT_EQ(rr.Name(), Full(ringPrefix + "[1].layer", nullptr));
    EXPECT_EQ(Node(Full(ringPrefix + "[2].layer", nullptr)), nullptr);
    // One message covers both walks, the check and the conversion, as the log was cleared before
    // either ran.
    EXPECT_EQ(log.Starting("StandardMaterial: Material 'doc:M': The layers of").size(), 1u);
}

TEST_F(StandardMaterialShadersTest, AlphaFromLuminanceGoesThroughAColorMaker)
{
    kxhost::Element* shader = Shader(Xcolor, "c");
    const Result r = Convert(shader, CONVERT_RAW | CONVERT_ALPHA_FROM_LUMA);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.Class(), "LWColorMaker");
    EXPECT_EQ(r.Name(), Full("Color.RGBToRGBALuma.ColorMaker", shader));
    EXPECT_EQ(r.output, "outColor");
    // The reported output name must exist on the node's class, or a channel connecting to it would
    // find nothing.
    ASSERT_GE(r.node->GetOutputIndex(r.output.c_str()), 0);
    const std::string colour = Full("Color", shader) + ".outColor";
    const std::string splitter = Full("Color.RGBToRGBALuma.ColorSplitter", shader);
    // The colour feeds two places: straight into the alpha input, and into a splitter whose three
    // outputs are put back as red, green and blue. Colour therefore passes through unchanged while
    // alpha comes from the whole colour.
    EXPECT_EQ(Link(r.node, "alpha"), colour);
    EXPECT_EQ(Link(r.node, "red"), splitter + ".outR");
    EXPECT_EQ(Link(r.node, "green"), splitter + ".outG");
    EXPECT_EQ(Link(r.node, "blue"), splitter + ".outB");
    EXPECT_EQ(Link(Node(splitter), "input"), colour);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());

    // Data without alpha request: the colour itself.
    const Result raw = Convert(Shader(Xcolor, "raw"), CONVERT_RAW);
    EXPECT_EQ(raw.Class(), "LWColorConstant");

    // A layer shader's layers convert without it; only the stack's result gets the alpha.
    kxhost::Shader* layered = LayerShader("layered");
    ColorLayer(layered, nullptr, "inner", Vector(1, 1, 0));
    const Result l = Convert(layered, CONVERT_RAW | CONVERT_ALPHA_FROM_LUMA);
    EXPECT_EQ(l.Class(), "LWColorMaker");
    // The splitter reads the finished stack's node and not the inner colour, so the alpha follows
    // the blended result.
    EXPECT_EQ(Link(Node(Full("Color.RGBToRGBALuma.ColorSplitter", layered)), "input"),
              Full("Color.Layer{" + Uid(layered) + "}[0].layer", nullptr) + ".outColor");
    const std::vector<std::string> classes = Classes();
    // One color maker comes from the first conversion and one from the layered shader. A third
    // would mean that the alpha flag had been passed down to the inner layer.
    EXPECT_EQ(std::count(classes.begin(), classes.end(), "LWColorMaker"), 2);
}

} // namespace
