// The standard material as a stack of KXLegacy layer nodes: which layers the host material makes,
// their order and chaining, the reflectance layers' parameters, mix textures, scaled values and
// the global AO flag, read back from the core's nodes.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderCatalogue.h"
#include "StandardMaterial.h"
#include "base/Files.h"
#include "base/Names.h"

#include <kxhost/document.h>
#include <kxhost/files.h>
#include <lw/lwcore.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr Int32 TRANS_ID = 9; // host id of the transparency layer in these tests

// The tests call BuildShaderGraph() directly, on an instance and a context that the fixture wires
// up itself, and read the nodes out of that instance; the global AO test goes through Update()
// instead. A test may build several times: nodes of the same name are used again, so a pointer
// taken after one build still serves after the next, and links that the new state does not need
// have to be cleared by the build.
class LegacyLayersTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
        // The classes' parameter descriptions, which the attribute parameters are looked up in.
        ASSERT_TRUE(ShaderCatalogue::Create());
        folder = std::filesystem::temp_directory_path() / ("lwkx-legacy-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        frame.renderData = doc().AddRenderSettings("Final");
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        frame.renderSettings.SetInt32(RS_STANDARD_MATERIAL_MODE, STANDARDMATERIALMODE_LEGACY);
        host = doc().AddMaterial(Mmaterial, "M");
        material = std::make_unique<StandardMaterial>();
        instance.index = 0;
        ctx.document = &doc();
        ctx.material = host;
        ctx.users = &users;
        ctx.colorConverter = &frame.colorConverter;
        ctx.collector = &collector;
        ctx.instance = &instance;
        // This member and attributeAssociations point into the translator itself, so a test that
        // replaced the translator would have to set them again.
        ctx.acquiredShaderClasses = &material->acquiredShaderClasses;
        ctx.frame = &frame;
        ctx.attributeAssociations = &material->attributeAssociations;
        ctx.changeMarkers = &markers;
    }
    void TearDown() override
    {
        // The instance gives up its nodes first, then the translator goes, then the catalogue. The
        // node count is read after these, so whatever is left over is a leak.
        instance.Release();
        material.reset();
        ShaderCatalogue::Destroy();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        LWTest_Reset();
        std::filesystem::remove_all(folder);
        HostDocumentFixture::TearDown();
    }

    BaseContainer& Data() { return *host->GetDataInstance(); }
    void AllChannelsOff()
    {
        // This switches off diffuse as well, which a new material has on: tests that do not call
        // it find a DiffuseLayer in the stack without enabling 2000.
        for (Int32 id = 2000; id <= 2013; ++id)
            Data().SetBool(id, false);
    }
    // A one-pixel image behind a bitmap shader, which converts to a sampler of that file.
    HostShader* Bitmap(const std::string& name)
    {
        const std::string path = (folder / (name + ".ppm")).string();
        std::ofstream(path) << "P3\n1 1\n255\n200 100 50\n";
        kxhost::Element* shader = host->AddShader(Xbitmap, name);
        BaseContainer& data = *shader->GetDataInstance();
        data.Set(BITMAP_FILE, HostVariant(HostPath(HostString(path.c_str()))));
        data.SetFloat(BITMAP_VALUE_A, 0.0);
        data.SetFloat(BITMAP_VALUE_B, 1.0);
        data.SetFloat(BITMAP_VALUE_C, 0.0);
        HostShader* result = shader->ToShader();
        // The sampler's node name carries the shader's unique id as hex in braces, which a test
        // cannot write down in advance. Through this map Short() puts the shader's name there, so
        // that "Bump{Bump}" can be compared.
        suffixes["{" + UniqueIdHex(result->GetMarker()) + "}"] = "{" + name + "}";
        return result;
    }
    // An active reflectance layer of strength 1 (flags add to the active bit).
    void AddLayer(Int32 id, Int32 flags = 0, double strength = 1.0)
    {
        ReflectionLayer layer;
        layer.id = id;
        layer.flags = REFLECTION_FLAG_ACTIVE | flags;
        ASSERT_TRUE(host->AddReflectionLayer(layer));
        // The strength sits at offset 82 and is set apart from the layer itself. At 0 the build
        // skips the layer, unless it has the transparency flag.
        SetLayer(id, 82, HostVariant(strength));
    }
    void SetLayer(Int32 id, Int32 offset, const HostVariant& value)
    {
        ASSERT_TRUE(host->SetReflectionLayerParameter(id, offset, value)) << id << "+" << offset;
    }
    void LinkLayer(Int32 id, Int32 offset, HostShader* shader)
    {
        Int32 pid = 0;
        ASSERT_TRUE(kxhost::Material::ReflectionLayerParameterId(id, offset, pid));
        Data().SetLink(pid, shader);
    }
    bool Build()
    {
        const bool ok = material->BuildShaderGraph(ctx);
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list. Clearing afterwards keeps the errors of one build out of the check of the next.
        EXPECT_TRUE(LWTest_ShaderErrors().empty()) << LWTest_ShaderErrors().front();
        LWTest_ClearShaderErrors();
        return ok;
    }

    // Node names without the material's item name, baked suffixes as "{<shader name>}".
    std::string Short(const std::string& name) const
    {
        std::string s = name.rfind("doc:M.", 0) == 0 ? name.substr(6) : name;
        for (const auto& [hex, label] : suffixes)
            if (size_t at = s.find(hex); at != std::string::npos)
                s.replace(at, hex.size(), label);
        return s;
    }
    LWShaderNode* Node(const std::string& name) const
    {
        for (const ShaderNodeEntry& entry : instance.nodes)
            if (entry.node && Short(entry.node->GetName()) == name)
                return entry.node;
        return nullptr;
    }
    int32_t IndexOf(const std::string& name) const
    {
        for (size_t i = 0; i < instance.nodes.size(); ++i)
            if (instance.nodes[i].node && Short(instance.nodes[i].node->GetName()) == name)
                return int32_t(i);
        return -1;
    }
    // "<node>.<output>" feeding the parameter, "" when nothing does.
    std::string Link(const LWShaderNode* node, const char* name) const
    {
        // A text in place of a null pointer makes a missing node fail the comparison with a
        // readable message instead of a crash.
        if (!node)
            return "no node";
        LWShaderNode* source = nullptr;
        LWString output;
        if (!node->GetParameterNode(node->GetInputIndex(name), source, output) || !source)
            return "";
        return Short(source->GetName()) + "." + output.c_str();
    }
    static std::string Value(const LWShaderNode* node, int index)
    {
        // Types without a case, strings among them, read as "?" whatever they hold, so Record()
        // cannot report a difference in their values.
        char text[128] = "?";
        switch (node->GetParameterType(index)) {
        case LW_SHADERPARAM_FLOAT: {
            float v = 0;
            node->GetParameterFloat(index, v);
            std::snprintf(text, sizeof text, "%g", v);
            break;
        }
        case LW_SHADERPARAM_FLOAT3: {
            LWVector3 v{};
            node->GetParameterFloat3(index, v);
            std::snprintf(text, sizeof text, "%g %g %g", v.x, v.y, v.z);
            break;
        }
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR: {
            LWVector4 v{};
            node->GetParameterFloat4(index, v);
            std::snprintf(text, sizeof text, "%g %g %g %g", v.x, v.y, v.z, v.w);
            break;
        }
        case LW_SHADERPARAM_BOOL: {
            bool v = false;
            node->GetParameterBool(index, v);
            return v ? "true" : "false";
        }
        case LW_SHADERPARAM_INT: {
            int32_t v = 0;
            node->GetParameterInt(index, v);
            return std::to_string(v);
        }
        default: break;
        }
        return text;
    }
    std::string Value(const LWShaderNode* node, const char* name) const
    {
        if (!node)
            return "no node";
        const int index = node->GetParameterIndex(name);
        EXPECT_GE(index, 0) << node->GetClassName() << " " << name;
        return index < 0 ? "none" : Value(node, index);
    }
    // What the build left in a node: its links, and every value that differs from a new node of its class.
    std::vector<std::string> Record(const LWShaderNode* node) const
    {
        std::vector<std::string> lines;
        // The node is compared with a new one of its class, so a value the build set to the
        // default leaves no line. The new node is released again below, or TearDown would count it
        // as a leak.
        LWShaderNode* fresh = LW_ShaderNode_Get("fresh", node->GetClassName());
        const std::string name = Short(node->GetName());
        for (int i = 0; i < node->GetParameterCount(); ++i) {
            const char* param = node->GetParameterName(i);
            // A link wins over a value: a linked parameter gives one line with its source,
            // whatever value it holds.
            const std::string link = Link(node, param);
            if (!link.empty())
                lines.push_back(name + "." + param + " <- " + link);
            else if (Value(node, i) != Value(fresh, i))
                lines.push_back(name + "." + param + " = " + Value(node, i));
        }
        LW_ShaderNode_Release(fresh);
        return lines;
    }
    // Layer names from the surface down, following "parent_layer_color"; the weights must follow
    // the same chain and the bottom layer starts from white.
    std::vector<std::string> Stack() const
    {
        std::vector<std::string> names;
        const int32_t surface = material->outputNodes[MATERIAL_OUTPUT_SURFACE];
        EXPECT_GE(surface, 0);
        LWShaderNode* node = surface >= 0 ? instance.nodes[size_t(surface)].node : nullptr;
        // The limit of 20 ends the walk if the links ever form a ring; the stacks in these tests
        // are far shorter.
        while (node && names.size() < 20) {
            names.push_back(Short(node->GetName()));
            LWShaderNode* below = nullptr;
            LWString output;
            // An unlinked colour marks the bottom layer. A weight that is still linked there would
            // be half of an earlier chain, so the weight's link is checked as well as the two
            // values.
            if (!node->GetParameterNode(node->GetInputIndex("parent_layer_color"), below, output) || !below) {
                EXPECT_EQ(Link(node, "parent_layer_weight"), "") << names.back();
                EXPECT_EQ(Value(node, "parent_layer_color"), "1 1 1 1") << names.back();
                EXPECT_EQ(Value(node, "parent_layer_weight"), "1 1 1 1") << names.back();
                break;
            }
            EXPECT_STREQ(output.c_str(), "outColor") << names.back();
            EXPECT_EQ(Link(node, "parent_layer_weight"), Short(below->GetName()) + ".outLayerWeight") << names.back();
            node = below;
        }
        return names;
    }
    std::string Converted(double r, double g, double b) const
    {
        // Written with %g like Value(), so both sides round to the same six digits.
        const LWVector4 v = frame.colorConverter.ToRenderRGBA(Vector(r, g, b), 1.0);
        char text[128];
        std::snprintf(text, sizeof text, "%g %g %g %g", v.x, v.y, v.z, v.w);
        return text;
    }

    LogCapture log;
    std::filesystem::path folder;
    std::map<std::string, std::string> suffixes;
    FrameInfo frame;
    kxhost::Material* host = nullptr;
    std::unique_ptr<StandardMaterial> material;
    SceneMaterialInstance instance;
    TrackedObjectSet users;
    ChangeCollector collector;
    WeightedValue markers;
    MaterialBuildContext ctx;
};

TEST_F(LegacyLayersTest, AllChannelsOffLeaveOneBlackDiffuseLayer)
{
    AllChannelsOff();
    // A stale index is planted in the slot, so the -1 expected below shows that the build clears
    // it and does not merely leave it alone.
    material->outputNodes[MATERIAL_OUTPUT_ENVIRONMENT] = 3;
    ASSERT_TRUE(Build());
    // With no channel on, one diffuse layer of colour 0 and weight 1 still fills the surface slot,
    // so the material is black and not without a surface shader.
    ASSERT_EQ(instance.nodes.size(), 1u);
    LWShaderNode* black = Node("BlackDiffuseLayer");
    ASSERT_NE(black, nullptr);
    EXPECT_STREQ(black->GetClassName(), "KXLegacyDiffuse");
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_SURFACE], 0);
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_DISPLACEMENT], -1);
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_ENVIRONMENT], -1);

    // Every parameter is listed in the class's own order, defaults included, so a parameter added
    // to the class fails this test too.
    std::vector<std::string> all;
    for (int i = 0; i < black->GetParameterCount(); ++i)
        all.push_back(std::string(black->GetParameterName(i)) + " = " + Value(black, i) +
                      (Link(black, black->GetParameterName(i)).empty() ? "" : " linked"));
    const std::vector<std::string> golden = {
        "parent_layer_color = 1 1 1 1",
        "parent_layer_weight = 1 1 1 1",
        "diffuse_color = 0 0 0 1",
        "diffuse_color_mix_texture = 1 1 1 1",
        "diffuse_color_mix_texture_mode = 0",
        "diffuse_color_mix_texture_amount = 0",
        "diffuse_roughness = 0",
        "diffuse_weight = 1",
        "bump_input = 0 0 0",
    };
    EXPECT_EQ(all, golden);
}

// Stack() lists from the surface down, so the host's first reflectance layer is the lower of the
// two and alpha lies at the bottom. Diffuse appears although it is not enabled here, because a new
// material has it on.
TEST_F(LegacyLayersTest, LayersStackInHostOrderAndOnlyShadingLayersTakeTheBump)
{
    HostShader* bump = Bitmap("Bump");
    Data().SetBool(2008, true);
    Data().SetBool(2004, true);
    Data().SetBool(2002, true);
    Data().SetBool(2007, true);
    Data().SetLink(8006, bump);
    AddLayer(0);
    AddLayer(1);
    ASSERT_TRUE(Build());

    const std::vector<std::string> stack = {"LuminanceLayer", "DiffuseLayer", "ReflLayer_1", "ReflLayer_0",
                                            "AlphaLayer"};
    EXPECT_EQ(Stack(), stack);
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_SURFACE], IndexOf("LuminanceLayer"));
    const std::map<std::string, const char*> classes = {{"LuminanceLayer", "KXLegacyEmission"},
                                                        {"DiffuseLayer", "KXLegacyDiffuse"},
                                                        {"ReflLayer_1", "KXLegacyReflection"},
                                                        {"ReflLayer_0", "KXLegacyReflection"},
                                                        {"AlphaLayer", "KXLegacyTransparency"}};
    for (const auto& [name, cls] : classes) {
        LWShaderNode* node = Node(name);
        ASSERT_NE(node, nullptr) << name;
        EXPECT_STREQ(node->GetClassName(), cls) << name;
    }
    // The three receivers share one BumpMap node. The alpha and luminance layers are left out
    // because they take no bump.
    for (const char* receiver : {"ReflLayer_0", "ReflLayer_1", "DiffuseLayer"})
        EXPECT_EQ(Link(Node(receiver), "bump_input"), "BumpMap.out") << receiver;
    EXPECT_EQ(Link(Node("BumpMap"), "input"), "Bump{Bump}.outColor");

    // The bump switched off leaves no stale bump on the receivers.
    Data().SetBool(2007, false);
    // The same nodes are updated, so a bump link the build failed to clear would still be in
    // place.
    ASSERT_TRUE(Build());
    for (const char* receiver : {"ReflLayer_0", "ReflLayer_1", "DiffuseLayer"})
        EXPECT_EQ(Link(Node(receiver), "bump_input"), "") << receiver;
}

TEST_F(LegacyLayersTest, SkippedReflectanceLayersKeepTheHostIndicesOfTheOthers)
{
    Data().SetBool(2004, true);
    Data().SetBool(2003, true);
    AddLayer(0);
    AddLayer(1, 0, 0.0); // no strength
    AddLayer(2, 0, 0.5);
    ReflectionLayer inactive;
    // Without the active flag this layer is skipped, although its strength is set to 1 below.
    inactive.id = 3;
    ASSERT_TRUE(host->AddReflectionLayer(inactive));
    SetLayer(3, 82, HostVariant(1.0));
    // A transparency layer needs no strength, but this one's parameter ids do not fit 32 bits.
    ReflectionLayer wide;
    // (4193280 + 1024) x 512 is 2147483648, one more than a signed 32-bit id can hold. One id
    // lower, the base would be 2147483136 and would still fit.
    wide.id = 4193280;
    wide.flags = REFLECTION_FLAG_ACTIVE | REFLECTION_FLAG_TRANS;
    ASSERT_TRUE(host->AddReflectionLayer(wide));

    ASSERT_TRUE(Build());
    const std::vector<std::string> stack = {"DiffuseLayer", "TransparencyLayer", "ReflLayer_2", "ReflLayer_0"};
    EXPECT_EQ(Stack(), stack);
    // Ordinary layers are named by their place in the host's list, so ReflLayer_2 keeps its number
    // although 1 is missing. A transparency layer is numbered one higher than its place: the wide
    // one, at place 4 counted from 0, would have been ReflLayer_5.
    for (const char* skipped : {"ReflLayer_1", "ReflLayer_3", "ReflLayer_5"})
        EXPECT_EQ(Node(skipped), nullptr) << skipped;
    EXPECT_EQ(Value(Node("ReflLayer_2"), "mask_weight"), "0.5");
    EXPECT_EQ(log.Assertions(), 0u);
}

// The transparency layer is built after the ordinary ones and so lies nearer the surface. Its
// reflection index is the material's 1.33, and its own strength, blend mode and mask colour have
// no effect.
TEST_F(LegacyLayersTest, TheTransparencyLayerComesAfterTheOthersWithTheRefractionIndex)
{
    Data().SetBool(2004, true);
    Data().SetBool(2003, true);
    Data().SetFloat(1005, 1.33);
    Data().SetFloat(8020, 0.25);
    // The refraction colour is the product of colour and brightness, with no separate weight:
    // (0.5, 1, 1) x 0.5 = (0.25, 0.5, 0.5).
    Data().Set(2400, HostVariant(Vector(0.5, 1.0, 1.0)));
    Data().SetFloat(2401, 0.5);
    for (Int32 id : {0, 1, 2}) {
        AddLayer(id);
        SetLayer(id, 20, HostVariant(Int32(3)));
    }
    AddLayer(TRANS_ID, REFLECTION_FLAG_TRANS, 0.0); // weak, yet it is made
    SetLayer(TRANS_ID, 20, HostVariant(Int32(3)));
    // The blend mode 3 above and this grey mask must both be ignored: the node is expected to show
    // mode 0 and a white mask.
    SetLayer(TRANS_ID, 81, HostVariant(Vector(0.2, 0.2, 0.2)));
    ASSERT_TRUE(Build());

    const std::vector<std::string> stack = {"DiffuseLayer", "TransparencyLayer", "ReflLayer_4", "ReflLayer_2",
                                            "ReflLayer_1", "ReflLayer_0"};
    EXPECT_EQ(Stack(), stack);
    LWShaderNode* special = Node("ReflLayer_4");
    LWShaderNode* plain = Node("ReflLayer_0");
    struct Row {
        const char* param;
        std::string special, plain;
    };
    // Refraction colour and index go to both kinds of layer alike. The plain one has no fresnel
    // mode set, so it keeps reflection index 1.5 with fresnel strength 0. Its mask colour was not
    // set either and comes out as converted black, while the special layer's mask is a plain
    // white.
    const Row rows[] = {
        {"layer_blend_mode", "0", "3"},
        {"is_special_trans_layer", "true", "false"},
        {"refl_ior", "1.33", "1.5"},
        {"refl_fresnel_strength", "1", "0"},
        {"mask_color", "1 1 1 1", Converted(0, 0, 0)},
        {"mask_weight", "1", "1"},
        {"refr_ior", "1.33", "1.33"},
        {"refr_color", Converted(0.25, 0.5, 0.5), Converted(0.25, 0.5, 0.5)},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(Value(special, r.param), r.special) << r.param;
        EXPECT_EQ(Value(plain, r.param), r.plain) << r.param;
    }
    EXPECT_EQ(Link(special, "mask_mix_texture"), "");

    LWShaderNode* transmission = Node("TransparencyLayer");
    EXPECT_EQ(Value(transmission, "refr_roughness"), "0.25");
    EXPECT_EQ(Value(transmission, "refr_color"), Converted(0.25, 0.5, 0.5));
    EXPECT_EQ(Value(transmission, "refr_ior"), "1.33");
    // The host's sample count, at least one.
    for (const auto& [samples, expected] : std::vector<std::pair<Int32, const char*>>{{16, "16"}, {0, "1"}, {-3, "1"}}) {
        Data().SetInt32(1122, samples);
        ASSERT_TRUE(Build());
        EXPECT_EQ(Value(transmission, "refr_samples"), expected) << samples;
    }

    // Without the transparency channel the layer is not made and reflections refract nothing.
    instance.ReleaseShaderNodes();
    Data().SetBool(2003, false);
    ASSERT_TRUE(Build());
    const std::vector<std::string> opaque = {"DiffuseLayer", "ReflLayer_2", "ReflLayer_1", "ReflLayer_0"};
    EXPECT_EQ(Stack(), opaque);
    // The refraction colour turns black without conversion, while the index 1.33 is still handed
    // over.
    EXPECT_EQ(Value(Node("ReflLayer_0"), "refr_color"), "0 0 0 1");
    EXPECT_EQ(Value(Node("ReflLayer_0"), "refr_ior"), "1.33");
}

TEST_F(LegacyLayersTest, MixTexturesLinkOnlyWithStrength)
{
    HostShader* color = Bitmap("Color");
    HostShader* clear = Bitmap("Clear");
    Data().SetBool(2003, true);
    Data().SetLink(8003, clear);
    Data().SetInt32(2403, 4);
    struct Case {
        bool texture;
        double strength;
        std::string link, mode, amount;
        std::string transparencyAmount; // its texture is always there
    };
    // A texture is linked only when its mix strength is above 0; otherwise the mode goes back to 0
    // as well. Strength 0.7 links it with mode 3 and amount 0.7, and -0.5 is raised to 0 and
    // counts as none. In the row without a diffuse texture the diffuse amount is 0 in spite of
    // strength 1, while the transparency, which keeps its texture, gets 1.
    const Case cases[] = {
        {true, 0.7, "Diffuse{Color}.outColor", "3", "0.7", "0.7"},
        {true, 0.0, "", "0", "0", "0"},
        {false, 1.0, "", "0", "0", "1"},
        {true, -0.5, "", "0", "0", "0"},
    };
    // The rows update the same nodes, so the second row also checks that the links made by the
    // first are removed.
    for (const Case& c : cases) {
        const std::string what = (c.texture ? "texture, " : "none, ") + std::to_string(c.strength);
        if (c.texture)
            Data().SetLink(8000, color);
        else
            Data().Set(8000, HostVariant());
        Data().SetFloat(2102, c.strength);
        Data().SetInt32(2103, 3);
        Data().SetFloat(2402, c.strength);
        ASSERT_TRUE(Build()) << what;
        LWShaderNode* diffuse = Node("DiffuseLayer");
        EXPECT_EQ(Link(diffuse, "diffuse_color_mix_texture"), c.link) << what;
        EXPECT_EQ(Value(diffuse, "diffuse_color_mix_texture_mode"), c.mode) << what;
        EXPECT_EQ(Value(diffuse, "diffuse_color_mix_texture_amount"), c.amount) << what;

        // The transparency texture mixes by its own strength and mode.
        LWShaderNode* transmission = Node("TransparencyLayer");
        const bool mixed = c.strength > 0;
        EXPECT_EQ(Link(transmission, "refr_color_mix_texture"), mixed ? "Transparency{Clear}.outColor" : "") << what;
        EXPECT_EQ(Value(transmission, "refr_color_mix_texture_mode"), mixed ? "4" : "0") << what;
        EXPECT_EQ(Value(transmission, "refr_color_mix_texture_amount"), c.transparencyAmount) << what;
    }
}

// Every update resolves the bitmap again, and its file is tested once on the way.
TEST_F(LegacyLayersTest, AColourBitmapIsTestedOnceEveryUpdateAndDroppedWhenItIsGone)
{
    AllChannelsOff();
    Data().SetBool(2000, true);
    Data().SetLink(8000, Bitmap("Color"));
    for (int update = 0; update < 2; ++update) {
        // The counter is not reset here, so only its growth over one build is compared.
        const size_t tests = kxhost::FileExistsCalls();
        ASSERT_TRUE(Build());
        EXPECT_EQ(kxhost::FileExistsCalls() - tests, 1u) << update;
        EXPECT_EQ(Link(Node("DiffuseLayer"), "diffuse_color_mix_texture"), "Diffuse{Color}.outColor") << update;
    }
    // The shader stays linked to the material and only its file is gone; that alone must drop the
    // texture link on the next build.
    ASSERT_TRUE(std::filesystem::remove(folder / "Color.ppm"));
    ASSERT_TRUE(Build());
    EXPECT_EQ(Link(Node("DiffuseLayer"), "diffuse_color_mix_texture"), "");
}

TEST_F(LegacyLayersTest, ReflectanceLayerFollowsDistributionAttenuationAndFresnel)
{
    Data().SetBool(2004, true);
    Data().SetFloat(32944, 0.75);
    Data().SetFloat(32960, 0.5);
    AddLayer(0);
    SetLayer(0, 32, HostVariant(0.3));  // roughness
    SetLayer(0, 36, HostVariant(0.6));  // reflection strength
    SetLayer(0, 37, HostVariant(0.9));  // specular strength
    SetLayer(0, 106, HostVariant(0.4)); // anisotropy
    // Rotation is handed over as a fraction of a full turn: 3.14159 / (2 x pi) is 0.5 to six
    // digits. The Material form gives its node degrees for the same host value.
    SetLayer(0, 107, HostVariant(3.14159));
    // The fresnel settings stay in place through both loops below: strength 0.8, index 2.5, k 3.5
    // and both flags on. A row that shows strength 0, index 1.5 or a false flag therefore proves
    // that the build ignored them.
    SetLayer(0, 145, HostVariant(Int32(1)));
    SetLayer(0, 149, HostVariant(0.8));
    SetLayer(0, 150, HostVariant(2.5));
    SetLayer(0, 152, HostVariant(3.5));
    SetLayer(0, 148, HostVariant(true));
    SetLayer(0, 157, HostVariant(true));

    struct Distribution {
        Int32 d;
        const char *brdf, *indirect, *overallIndirect, *roughness, *aniso, *rotation, *ior;
    };
    // 1 and 10 reflect no environment and so take no fresnel; 7 and 9 are never rough.
    const Distribution distributions[] = {
        {0, "2", "0.6", "0.75", "0.3", "0", "0", "2.5"},   {1, "2", "0", "0", "0.3", "0", "0", "1.5"},
        {2, "0", "0.6", "0.75", "0.3", "0", "0", "2.5"},   {3, "1", "0.6", "0.75", "0.3", "0", "0", "2.5"},
        {5, "0", "0.6", "0.75", "0.3", "0", "0", "2.5"},   {6, "2", "0.6", "0.75", "0.3", "0.4", "0.5", "2.5"},
        {7, "2", "0.6", "0.75", "0", "0", "0", "2.5"},     {9, "2", "0.6", "0.75", "0", "0", "0", "2.5"},
        {10, "2", "0", "0", "0.3", "0", "0", "1.5"},
    };
    // One layer node is updated through all rows. Direct light is 0.9 for every distribution; 1
    // and 10 lose both indirect strengths and fall back to index 1.5, and 6 alone passes
    // anisotropy and rotation on.
    for (const Distribution& c : distributions) {
        SetLayer(0, 16, HostVariant(c.d));
        ASSERT_TRUE(Build()) << c.d;
        LWShaderNode* layer = Node("ReflLayer_0");
        EXPECT_EQ(Value(layer, "refl_brdf"), c.brdf) << c.d;
        EXPECT_EQ(Value(layer, "refl_direct"), "0.9") << c.d;
        EXPECT_EQ(Value(layer, "overall_direct"), "0.5") << c.d;
        EXPECT_EQ(Value(layer, "refl_indirect"), c.indirect) << c.d;
        EXPECT_EQ(Value(layer, "overall_indirect"), c.overallIndirect) << c.d;
        EXPECT_EQ(Value(layer, "refl_roughness"), c.roughness) << c.d;
        EXPECT_EQ(Value(layer, "refl_aniso"), c.aniso) << c.d;
        EXPECT_EQ(Value(layer, "refl_aniso_rotation"), c.rotation) << c.d;
        EXPECT_EQ(Value(layer, "refl_ior"), c.ior) << c.d;
    }

    // Back to a distribution that takes fresnel: the loop ended with 10, under which the modes
    // tested next would have no effect.
    SetLayer(0, 16, HostVariant(Int32(0)));
    struct Fresnel {
        Int32 f;
        const char *strength, *ior, *k, *opaque, *inverted;
    };
    const Fresnel fresnels[] = {
        {1, "0.8", "2.5", "0", "true", "true"},
        {2, "0.8", "2.5", "3.5", "true", "true"},
        {0, "0", "1.5", "0", "false", "false"},
        {3, "0", "1.5", "0", "false", "false"},
    };
    // Mode 1 passes strength and index, mode 2 adds k, and modes 0 and 3 put strength, index, k
    // and both flags back. Mode 0 follows mode 2, so the 3.5 has to be cleared from the node.
    for (const Fresnel& c : fresnels) {
        SetLayer(0, 145, HostVariant(c.f));
        ASSERT_TRUE(Build()) << c.f;
        LWShaderNode* layer = Node("ReflLayer_0");
        EXPECT_EQ(Value(layer, "refl_fresnel_strength"), c.strength) << c.f;
        EXPECT_EQ(Value(layer, "refl_ior"), c.ior) << c.f;
        EXPECT_EQ(Value(layer, "refl_k"), c.k) << c.f;
        EXPECT_EQ(Value(layer, "refl_fresnel_opaque"), c.opaque) << c.f;
        EXPECT_EQ(Value(layer, "refl_fresnel_inverted"), c.inverted) << c.f;
    }

    // Host attenuation codes; one outside 0..4 is reported and read as 0.
    const std::pair<Int32, const char*> attenuations[] = {{0, "1"}, {1, "0"}, {2, "2"}, {3, "0"},
                                                          {4, "3"}, {5, "1"}, {-1, "1"}};
    for (const auto& [attenuation, expected] : attenuations) {
        // The log is emptied for each code, so the count below belongs to this build alone. Codes
        // 5 and -1 give "1" like code 0 but log one assertion; codes 1 and 3 share the result "0"
        // and log none.
        log.Clear();
        SetLayer(0, 17, HostVariant(attenuation));
        ASSERT_TRUE(Build()) << attenuation;
        EXPECT_EQ(Value(Node("ReflLayer_0"), "refl_attenuation"), expected) << attenuation;
        EXPECT_EQ(log.Assertions(), attenuation < 0 || attenuation > 4 ? 1u : 0u) << attenuation;
    }
}

TEST_F(LegacyLayersTest, TexturedValuesGoThroughAScalingMathNode)
{
    HostShader* rotation = Bitmap("Rotation");
    Data().SetBool(2004, true);
    AddLayer(0);
    // Distribution 6 is the one that passes anisotropy on; under the others tested above the
    // rotation comes out as 0.
    SetLayer(0, 16, HostVariant(Int32(6)));
    SetLayer(0, 107, HostVariant(3.14159));
    LinkLayer(0, 110, rotation);
    ASSERT_TRUE(Build());

    LWShaderNode* layer = Node("ReflLayer_0");
    LWShaderNode* multiply = Node("ReflAnisoRot_0.Mul");
    ASSERT_NE(multiply, nullptr);
    EXPECT_STREQ(multiply->GetClassName(), "LWMath");
    EXPECT_EQ(Link(layer, "refl_aniso_rotation"), "ReflAnisoRot_0.Mul.outColor");
    EXPECT_EQ(Value(multiply, "math_op"), "5");
    EXPECT_EQ(Link(multiply, "inputv1"), "ReflAnisoRot_0{Rotation}.outColor");
    // The plain value becomes the factor for the texture, already in the layer's unit: 3.14159
    // radians are half a turn, so 0.5 stands in three channels and 1 in the fourth.
    EXPECT_EQ(Value(multiply, "inputv2"), "0.5 0.5 0.5 1");
    // Scalar textures are data.
    LWShaderNode* sampler = Node("ReflAnisoRot_0{Rotation}");
    ASSERT_NE(sampler, nullptr);
    LWString space;
    // A colour space conversion would change the numbers the picture holds, so the sampler has to
    // read them raw.
    sampler->GetParameterString(sampler->GetParameterIndex("tex0_colorSpace"), space);
    EXPECT_STREQ(space.c_str(), "LW_INPUT_COLORSPACE_RAW");

    // The texture gone, the plain value takes the parameter back.
    Data().Set(Int32(ReflectionLayerBase(0) + 110), HostVariant());
    ASSERT_TRUE(Build());
    // The layer was fetched before this build, so the link must be gone from that same node and
    // the plain half turn must be back in it.
    EXPECT_EQ(Link(layer, "refl_aniso_rotation"), "");
    EXPECT_EQ(Value(layer, "refl_aniso_rotation"), "0.5");
}

TEST_F(LegacyLayersTest, GlobalAOStaysOnlyWithoutAlphaTransmissionOrCustomAOV)
{
    struct Case {
        bool setting, alpha, transparency, aov, expected;
    };
    // The flag needs the render setting on and alpha, transparency and custom AOV all absent. The
    // first row alone meets this, and each of the others breaks one condition.
    const Case cases[] = {
        {true, false, false, false, true},  {false, false, false, false, false}, {true, true, false, false, false},
        {true, false, true, false, false}, {true, false, false, true, false},
    };
    for (const Case& c : cases) {
        const std::string what = std::string("20929 ") + (c.setting ? "on" : "off") + (c.alpha ? ", alpha" : "") +
                                 (c.transparency ? ", transparency" : "") + (c.aov ? ", Custom AOV" : "");
        frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, c.setting);
        Data().SetBool(2008, c.alpha);
        Data().SetBool(2003, c.transparency);
        bool changed = false;
        // Update() keeps its own instance inside the translator, separate from the fixture's, so
        // the flag is read through GetInstance(0).
        ASSERT_TRUE(material->Update(host, users, "doc:M", 0, c.aov, collector, &changed, frame)) << what;
        SceneMaterialInstance* base = material->GetInstance(0);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ((base->flags & INSTANCEFLAG_GLOBAL_AO) != 0, c.expected) << what;
    }
    material->Reset();
}

// The whole translation is compared with a written record. Colours are spelled out in it and not
// converted, since the inputs set here have components of 0 and 1 only and come out unchanged.
TEST_F(LegacyLayersTest, AFullMaterialReachesTheCoreAsThisRecord)
{
    HostShader* alpha = Bitmap("A");
    HostShader* color = Bitmap("C");
    HostShader* bump = Bitmap("B");
    HostShader* gloss = Bitmap("G");
    Data().SetBool(2008, true);
    Data().SetLink(8007, alpha);
    Data().SetBool(1013, false);
    Data().SetBool(2003, true);
    // An index of 1.5 equals that of a new node, so no refraction index appears in the golden
    // record.
    Data().SetFloat(1005, 1.5);
    Data().SetBool(2004, true);
    Data().SetLink(8000, color);
    Data().Set(2100, HostVariant(Vector(1.0, 0.0, 0.0)));
    Data().SetInt32(2103, 2);
    Data().SetBool(2002, true);
    Data().Set(2300, HostVariant(Vector(0.0, 0.0, 1.0)));
    Data().SetFloat(2302, 0.0);
    Data().SetInt32(2110, 1);
    Data().SetBool(2007, true);
    Data().SetLink(8006, bump);
    Data().SetBool(2005, true);
    AddLayer(0);
    SetLayer(0, 16, HostVariant(Int32(3)));
    SetLayer(0, 19, HostVariant(true));
    SetLayer(0, 37, HostVariant(0.5));
    // This texture drives the specular strength, so the 0.5 from offset 37 moves into
    // SpecStr_0.Mul as the factor 0.5 0.5 0.5 1, and refl_direct becomes a link.
    LinkLayer(0, 45, gloss);
    SetLayer(0, 65, HostVariant(Vector(1.0, 1.0, 1.0)));
    SetLayer(0, 66, HostVariant(1.0));
    SetLayer(0, 81, HostVariant(Vector(1.0, 1.0, 1.0)));
    AddLayer(TRANS_ID, REFLECTION_FLAG_TRANS);
    ASSERT_TRUE(Build());

    // The list keeps the instance's order: the stack from the bottom up, each layer followed by
    // its own texture and math nodes, then the environment. The bump nodes come last, although
    // layers far above them in the list link to them. The transparency layer, second in the host's
    // list, is ReflLayer_2.
    std::vector<std::string> nodes;
    for (const ShaderNodeEntry& entry : instance.nodes)
        nodes.push_back(Short(entry.node->GetName()) + " " + entry.node->GetClassName());
    const std::vector<std::string> goldenNodes = {
        "AlphaLayer KXLegacyTransparency",
        "AlphaTexture{A} TextureSampler",
        "ReflLayer_0 KXLegacyReflection",
        "SpecStr_0{G} TextureSampler",
        "SpecStr_0.Mul LWMath",
        "ReflDiffTint_0{C} TextureSampler",
        "ReflLayer_2 KXLegacyReflection",
        "TransparencyLayer KXLegacyTransmission",
        "DiffuseLayer KXLegacyDiffuse",
        "Diffuse{C} TextureSampler",
        "LuminanceLayer KXLegacyEmission",
        "Environment Environment",
        "Bump{B} TextureSampler",
        "BumpMap BumpMap",
    };
    EXPECT_EQ(nodes, goldenNodes);
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_SURFACE], IndexOf("LuminanceLayer"));
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_ENVIRONMENT], IndexOf("Environment"));
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_DISPLACEMENT], -1);

    std::vector<std::string> record;
    // The order of these names fixes the order of the golden lines. Samplers, environment and bump
    // nodes are covered by the node list above and by the links that name them, not by their
    // values.
    for (const char* name : {"AlphaLayer", "ReflLayer_0", "SpecStr_0.Mul", "ReflLayer_2", "TransparencyLayer",
                             "DiffuseLayer", "LuminanceLayer"}) {
        LWShaderNode* node = Node(name);
        ASSERT_NE(node, nullptr) << name;
        for (const std::string& line : Record(node))
            record.push_back(line);
    }
    const std::vector<std::string> golden = {
        "AlphaLayer.opacity_texture <- AlphaTexture{A}.outColor",
        "AlphaLayer.opacity_delta = 0 0 0 1",
        "AlphaLayer.opacity_from_alpha = false",
        "ReflLayer_0.parent_layer_color <- AlphaLayer.outColor",
        "ReflLayer_0.parent_layer_weight <- AlphaLayer.outLayerWeight",
        "ReflLayer_0.refl_brdf = 1",
        "ReflLayer_0.refl_attenuation = 1",
        "ReflLayer_0.refl_direct <- SpecStr_0.Mul.outColor",
        "ReflLayer_0.refl_indirect = 0",
        "ReflLayer_0.refl_is_colored = true",
        "ReflLayer_0.diffuse_color = 1 0 0 1",
        "ReflLayer_0.diffuse_color_mix_texture <- ReflDiffTint_0{C}.outColor",
        "ReflLayer_0.diffuse_color_mix_texture_mode = 2",
        "ReflLayer_0.diffuse_color_mix_texture_amount = 1",
        "ReflLayer_0.refr_color = 1 1 1 1",
        "ReflLayer_0.bump_input <- BumpMap.out",
        "SpecStr_0.Mul.math_op = 5",
        "SpecStr_0.Mul.inputv1 <- SpecStr_0{G}.outColor",
        "SpecStr_0.Mul.inputv2 = 0.5 0.5 0.5 1",
        "ReflLayer_2.parent_layer_color <- ReflLayer_0.outColor",
        "ReflLayer_2.parent_layer_weight <- ReflLayer_0.outLayerWeight",
        "ReflLayer_2.refl_attenuation = 1",
        "ReflLayer_2.refl_color = 0 0 0 1",
        "ReflLayer_2.refl_direct = 0",
        "ReflLayer_2.refl_indirect = 0",
        "ReflLayer_2.refl_fresnel_strength = 1",
        "ReflLayer_2.is_special_trans_layer = true",
        "ReflLayer_2.refr_color = 1 1 1 1",
        "ReflLayer_2.bump_input <- BumpMap.out",
        "TransparencyLayer.parent_layer_color <- ReflLayer_2.outColor",
        "TransparencyLayer.parent_layer_weight <- ReflLayer_2.outLayerWeight",
        "TransparencyLayer.bump_input <- BumpMap.out",
        "DiffuseLayer.parent_layer_color <- TransparencyLayer.outColor",
        "DiffuseLayer.parent_layer_weight <- TransparencyLayer.outLayerWeight",
        "DiffuseLayer.diffuse_color = 1 0 0 1",
        "DiffuseLayer.diffuse_color_mix_texture <- Diffuse{C}.outColor",
        "DiffuseLayer.diffuse_color_mix_texture_mode = 2",
        "DiffuseLayer.diffuse_color_mix_texture_amount = 1",
        "DiffuseLayer.diffuse_roughness = 0.5",
        "DiffuseLayer.bump_input <- BumpMap.out",
        "LuminanceLayer.parent_layer_color <- DiffuseLayer.outColor",
        "LuminanceLayer.parent_layer_weight <- DiffuseLayer.outLayerWeight",
        "LuminanceLayer.emission_color = 0 0 1 1",
    };
    EXPECT_EQ(record, golden);
}

} // namespace
