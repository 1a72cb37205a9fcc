// The standard material as an "Architectural" node (render setting 20918 = 1) and as a renderer
// "Material" node (20918 = 2): what reaches the core for the host's channels and its first
// reflectance layer. The main node is seeded with marker values before a build, so a record of
// it lists exactly the parameters the build set or linked.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "StandardMaterial.h"
#include "base/Files.h"

#include <kx/material.h>
#include <lw/lwshader.h>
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

using Record = std::map<std::string, std::string>;

// A marker must differ from the values the tests expect: a build that set exactly 42.5 would look
// like one that set nothing, because Touched() compares texts. Num() prints it as "42.5" without
// loss.
constexpr float kMarker = 42.5f;
constexpr int32_t kMarkerInt = 4242;

// Six significant digits hide float noise, so 0.8f reads "0.8" and 1.75 / 3 reads "0.583333".
// Expected values worked out in float go through it too, so both sides round the same way.
std::string Num(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return text;
}
std::string Rgb(float r, float g, float b) { return "(" + Num(r) + ", " + Num(g) + ", " + Num(b) + ")"; }
std::string Rgba(const LWVector4& v)
{
    return "(" + Num(v.x) + ", " + Num(v.y) + ", " + Num(v.z) + ", " + Num(v.w) + ")";
}
// The colour part of a three- or four-float record.
std::string Rgb3(const std::string& text)
{
    // A four-float text has three commas and is cut at the third, then closed again: "(1, 1, 1,
    // 0.5)" becomes "(1, 1, 1)". A three-float text has two commas and comes back as it is.
    size_t commas = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == ',' && ++commas == 3)
            return text.substr(0, i) + ")";
    return text;
}

// The node's parameters as text; a linked one as "<- node.output" with the material's item name
// cut from the node's name. Texture, matrix, curve and light parameters are left out.
Record Dump(const LWShaderNode* node)
{
    Record record;
    for (int i = 0; i < node->GetParameterCount(); ++i) {
        const std::string name = node->GetParameterName(i);
        LWShaderNode* source = nullptr;
        LWString output;
        // The link is tested before the type, so a linked parameter is recorded by its source and
        // not by a value of its own.
        if (node->GetParameterNode(i, source, output)) {
            std::string from = source->GetName();
            const size_t dot = from.find('.');
            record[name] = "<- " + (dot == std::string::npos ? from : from.substr(dot + 1)) + "." + output.c_str();
            continue;
        }
        float f = 0;
        LWVector3 v3{};
        LWVector4 v4{};
        bool b = false;
        int32_t n = 0;
        LWString s;
        switch (node->GetParameterType(i)) {
        case LW_SHADERPARAM_FLOAT:
            node->GetParameterFloat(i, f);
            record[name] = Num(f);
            break;
        case LW_SHADERPARAM_FLOAT3:
            node->GetParameterFloat3(i, v3);
            record[name] = Rgb(v3.x, v3.y, v3.z);
            break;
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR:
            node->GetParameterFloat4(i, v4);
            record[name] = Rgba(v4);
            break;
        case LW_SHADERPARAM_BOOL:
            node->GetParameterBool(i, b);
            record[name] = b ? "true" : "false";
            break;
        case LW_SHADERPARAM_INT:
            node->GetParameterInt(i, n);
            record[name] = std::to_string(n);
            break;
        case LW_SHADERPARAM_STRING:
            node->GetParameterString(i, s);
            record[name] = std::string("'") + s.c_str() + "'";
            break;
        // Other types leave no entry unless they are linked, so Param() answers "?" for them.
        default:
            break;
        }
    }
    return record;
}

// Sets every value parameter to a marker (a bool to the opposite of its default).
void Seed(LWShaderNode* node)
{
    // Seed() and Dump() must handle the same types. One that is printed but not seeded would go
    // unnoticed when the build sets it to its default.
    node->BeginUpdate();
    for (int i = 0; i < node->GetParameterCount(); ++i) {
        bool b = false;
        switch (node->GetParameterType(i)) {
        case LW_SHADERPARAM_FLOAT:
            node->SetParameterFloat(i, kMarker);
            break;
        case LW_SHADERPARAM_FLOAT3:
            node->SetParameterFloat3(i, LWVector3{kMarker, kMarker, kMarker});
            break;
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR:
            node->SetParameterFloat4(i, LWVector4{kMarker, kMarker, kMarker, kMarker});
            break;
        case LW_SHADERPARAM_BOOL:
            // A bool has no third value to serve as a marker. Inverting the default makes a build
            // that sets the default visible, as with refr_use_base_IOR = "true" below, while one
            // that sets the opposite of the default stays hidden from Touched().
            node->GetParameterBool(i, b);
            node->SetParameterBool(i, !b);
            break;
        case LW_SHADERPARAM_INT:
            node->SetParameterInt(i, kMarkerInt);
            break;
        case LW_SHADERPARAM_STRING:
            node->SetParameterString(i, "marker");
            break;
        default:
            break;
        }
    }
    node->EndUpdate();
}

// One way of translating the material. The node text serves as class name and as the last part of
// the node name, so "Material" gives a node of class Material called "doc:M.Material".
struct Form {
    const char* what;
    Int32 mode;
    const char* node; // the main node's name and class
};
const Form kArchitectural{"Architectural", STANDARDMATERIALMODE_ARCHITECTURAL, "Architectural"};
const Form kMaterial{"Material", STANDARDMATERIALMODE_MATERIAL, "Material"};

// Holds one host material and one translator, and keeps its own reference to the main node so that
// it can be read after a build. A test sets channels through Data(), calls Build() or Rebuild(),
// then reads the node with Param(), Source() or Touched(). Rebuild() starts from new nodes; a
// further Build() updates the existing ones, which is how the tests catch links and slots left
// from the previous state.
class StandardMaterialForms : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        // Together with the material's name this gives the "doc:M" passed to Update() and node
        // names starting with "doc:M.", the six characters that Nodes() cuts and IndexOf() adds.
        frame.namePrefix = "doc:";
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        // The process id keeps test processes that run at the same time out of each other's
        // pictures. TearDown removes the folder.
        folder = std::filesystem::temp_directory_path() / ("lwkx-stdforms-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        host = doc().AddMaterial(Mmaterial, "M");
        ASSERT_NE(host, nullptr);
        for (Int32 channel : {2000, 2002, 2003, 2004, 2005, 2007, 2008, 2012, 2013})
            Data().SetBool(channel, false);
    }
    void TearDown() override
    {
        Drop();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        EXPECT_EQ(LWTest_MaterialCount(), 0);
        LWTest_Reset();
        std::filesystem::remove_all(folder);
        HostDocumentFixture::TearDown();
    }

    BaseContainer& Data() { return *host->GetDataInstance(); }

    // The translator and the seeded main node go, so the next build starts from new nodes.
    void Drop()
    {
        // The seeded node carries a reference of its own from LW_ShaderNode_Get, apart from what
        // the translator holds, so both are given up. Clearing the pointer makes the next Build()
        // fetch and seed a node again instead of using the released one.
        material.reset();
        if (seeded)
            LW_ShaderNode_Release(seeded);
        seeded = nullptr;
    }
    // Builds instance 0 in the form, its main node seeded first unless a build made it already.
    bool Build(const Form& form)
    {
        // Translator and main node survive from one call to the next, so a second Build() is an
        // update of the first translation. A test that changes the form between builds has to
        // replace the seeded node itself, because the check below asks only whether one exists.
        if (!material)
            material = std::make_unique<StandardMaterial>();
        if (!seeded) {
            // The name has to be the one the translator gives its main node, so that the build
            // picks up this very node. AllChannelsOffPerForm checks that by comparing pointers.
            seeded = LW_ShaderNode_Get((std::string("doc:M.") + form.node).c_str(), form.node);
            if (!seeded)
                return false;
            Seed(seeded);
            marker = Dump(seeded);
        }
        LWTest_ClearShaderErrors();
        frame.renderSettings.SetInt32(RS_STANDARD_MATERIAL_MODE, form.mode);
        ChangeCollector collector;
        bool changed = false;
        return material->Update(host, users, "doc:M", 0, false, collector, &changed, frame);
    }
    // A fresh translation in the form.
    bool Rebuild(const Form& form)
    {
        Drop();
        return Build(form);
    }

    // What the build set on the main node: its parameters that no longer hold their marker.
    Record Touched() const
    {
        Record record;
        for (const auto& [name, text] : Dump(seeded))
            if (marker.at(name) != text)
                record[name] = text;
        return record;
    }
    std::string Param(const char* name) const
    {
        const Record r = Dump(seeded);
        const auto it = r.find(name);
        return it == r.end() ? "?" : it->second;
    }
    // Names ("<node>:<class>") of the instance's nodes, in order, without the item name.
    std::vector<std::string> Nodes() const
    {
        std::vector<std::string> names;
        for (const ShaderNodeEntry& e : material->GetInstance(0)->nodes)
            names.push_back(std::string(e.node->GetName()).substr(6) + ":" + e.node->GetClassName());
        return names;
    }
    int32_t Slot(int32_t slot) const
    {
        // An empty slot shows as -1, the same number IndexOf() gives for a node that does not
        // exist, so tests can compare the two directly.
        MaterialOutput out;
        EXPECT_TRUE(material->GetOutput(slot, out));
        return out.nodeIndex;
    }
    int32_t IndexOf(const std::string& name) const
    {
        const auto& nodes = material->GetInstance(0)->nodes;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (nodes[i].node->GetName() == "doc:M." + name)
                return int32_t(i);
        return -1;
    }
    // The node linked into the main node's parameter, or null.
    LWShaderNode* Source(const char* name) const
    {
        LWShaderNode* source = nullptr;
        LWString output;
        seeded->GetParameterNode(seeded->GetParameterIndex(name), source, output);
        return source;
    }
    // Expected colours pass through the frame's own converter, so the tests check which colour
    // reached the node and not the conversion itself.
    std::string Converted(const Vector& c) const { return Rgba(frame.colorConverter.ToRenderRGBA(c, 1.0)); }

    // A bitmap shader on a small picture, linked at the material's parameter; its value range is
    // 0..1, so the sampler itself is what links.
    kxhost::Element* LinkBitmap(Int32 parameter, const std::string& name = "tex")
    {
        const std::string path = (folder / (name + ".ppm")).string();
        // A binary picture of 2 x 1 pixels with three bytes each, hence the explicit length of 6.
        // The unnamed stream closes at the end of the statement, so the file is complete on disk
        // before the shader refers to it.
        std::ofstream(path, std::ios::binary) << std::string("P6\n2 1\n255\n") + std::string("\x20\x40\x60\xff\x80\x10", 6);
        kxhost::Element* shader = host->AddShader(Xbitmap, name);
        shader->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(path.c_str())));
        shader->GetDataInstance()->SetFloat(BITMAP_VALUE_B, 1.0);
        Data().SetLink(parameter, shader);
        return shader;
    }

    // A reflectance layer with the id, its parameters by offset.
    void AddLayer(Int32 id, const std::map<Int32, HostVariant>& params)
    {
        ReflectionLayer layer;
        layer.id = id;
        layer.flags = REFLECTION_FLAG_ACTIVE;
        ASSERT_TRUE(host->AddReflectionLayer(layer));
        for (const auto& [offset, value] : params)
            ASSERT_TRUE(host->SetReflectionLayerParameter(id, offset, value)) << offset;
    }
    static Int32 LayerParam(Int32 id, Int32 offset)
    {
        Int32 out = 0;
        EXPECT_TRUE(kxhost::Material::ReflectionLayerParameterId(id, offset, out));
        return out;
    }

    LogCapture log;
    FrameInfo frame;
    kxhost::Material* host = nullptr;
    TrackedObjectSet users;
    std::unique_ptr<StandardMaterial> material;
    LWShaderNode* seeded = nullptr;
    Record marker;
    std::filesystem::path folder;
};

// With nothing enabled the build still writes a full set of neutral values. The whole record is
// compared, so a parameter the build starts or stops setting fails the test even when its value
// changes nothing in the picture.
TEST_F(StandardMaterialForms, AllChannelsOffPerForm)
{
    const std::string black = Rgba(frame.colorConverter.ToRenderRGBAFromComponents(0, 0, 0, 1.0));
    struct Case {
        const Form* form;
        Record golden;
    };
    // Both forms switch light off in the same way: diffuse and reflection by a weight of 0,
    // emission by a black colour while its scale stays 1. Refraction gets a white colour with
    // weight 0, and the opacity stays at 1.
    const Case cases[] = {
        {&kArchitectural,
         {{"diffuse", black},
          {"diffuse_weight", "0"},
          {"additional_color", "(0, 0, 0, 1)"},
          {"incandescent_scale", "1"},
          {"reflectivity", "0"},
          {"refl_gloss", "0"},
          {"refr_color", "(1, 1, 1, 1)"},
          {"transparency", "0"},
          {"refr_ior", "1.5"},
          {"refr_gloss", "1"},
          {"refr_gloss_samples", "8"},
          {"cutout_opacity", "1"}}},
        {&kMaterial,
         {{"diffuse_color", black},
          {"diffuse_weight", "0"},
          {"emission_color", "(0, 0, 0, 1)"},
          {"emission_weight", "1"},
          {"refl_weight", "0"},
          {"refl_brdf", "0"},
          {"refr_color", "(1, 1, 1, 1)"},
          {"refr_weight", "0"},
          {"refr_use_base_IOR", "true"},
          {"refr_ior", "1.5"},
          {"refr_roughness", "0"},
          {"refr_samples", "8"},
          {"opacity_color", "(1, 1, 1, 1)"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form->what);
        ASSERT_TRUE(Rebuild(*c.form));
        EXPECT_EQ(Touched(), c.golden);
        EXPECT_EQ(Nodes(), std::vector<std::string>{std::string(c.form->node) + ":" + c.form->node});
        EXPECT_EQ(Source("bump_input"), nullptr);
        EXPECT_EQ(LWTest_ShaderErrors(), std::vector<std::string>{});
        EXPECT_EQ(Slot(MATERIAL_OUTPUT_SURFACE), 0);
        EXPECT_EQ(Slot(MATERIAL_OUTPUT_DISPLACEMENT), -1);
        EXPECT_EQ(Slot(MATERIAL_OUTPUT_ENVIRONMENT), -1);
        // The core's surface shader is the seeded node itself, which proves that the records were
        // read from the node in use and not from a second one.
        EXPECT_EQ(material->GetCoreMaterial(0)->GetSurfaceShader(), seeded);
    }
}

// Blurriness runs in opposite directions in the two forms: as gloss it is 1 - blurriness, as
// roughness it is passed unchanged. A blurriness of 0.25 thus gives gloss 0.75 and roughness 0.25.
// Sample counts below 1, here 0 and -4, are raised to 1.
TEST_F(StandardMaterialForms, TransparencySamplesAtLeastOneAndBlurriness)
{
    Data().SetBool(2003, true);
    Data().Set(2400, HostVariant(Vector(0.5, 0.25, 1.0)));
    Data().SetFloat(2401, 0.8);
    Data().SetFloat(1005, 1.33);
    struct Case {
        Int32 samples;
        double blurriness;
        const char* samplesOut;
        const char* glossOut; // Architectural: 1 - blurriness
    };
    const Case cases[] = {
        {16, 0.25, "16", "0.75"},
        {0, 0.0, "1", "1"},
        {1, 1.0, "1", "0"},
        {-4, 0.5, "1", "0.5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.samples);
        Data().SetInt32(1122, c.samples);
        Data().SetFloat(8020, c.blurriness);

        ASSERT_TRUE(Rebuild(kArchitectural));
        EXPECT_EQ(Param("refr_gloss_samples"), c.samplesOut);
        EXPECT_EQ(Param("refr_gloss"), c.glossOut);
        EXPECT_EQ(Param("refr_color"), Converted(Vector(0.5, 0.25, 1.0)));
        // The brightness 0.8 travels as a separate weight and is not multiplied into the colour,
        // unlike in the legacy layers, where refr_color carries the product.
        EXPECT_EQ(Param("transparency"), "0.8");
        EXPECT_EQ(Param("refr_ior"), "1.33");

        ASSERT_TRUE(Rebuild(kMaterial));
        EXPECT_EQ(Param("refr_samples"), c.samplesOut);
        EXPECT_EQ(Param("refr_roughness"), Num(float(c.blurriness))) << "the blurriness itself";
        EXPECT_EQ(Param("refr_color"), Converted(Vector(0.5, 0.25, 1.0)));
        EXPECT_EQ(Param("refr_weight"), "0.8");
        EXPECT_EQ(Param("refr_use_base_IOR"), "false");
        EXPECT_EQ(Param("refr_ior"), "1.33");
        EXPECT_EQ(LWTest_ShaderErrors(), std::vector<std::string>{});
    }
}

// Without the reflectance channel the environment alone gives reflection and gloss 1. Once
// reflectance is on, its settings decide: the Architectural form takes the two floats set below,
// 0.6 and 0.4, while the Material form looks for a reflectance layer and gets weight 0, because
// this material has none.
TEST_F(StandardMaterialForms, EnvironmentWithoutReflectanceIsAFullMirror)
{
    Data().SetFloat(32944, 0.6);
    Data().SetFloat(32960, 0.4);
    struct Case {
        bool environment, reflectance;
        const char* reflectivity; // Architectural "reflectivity"
        const char* gloss;        // Architectural "refl_gloss"
        const char* weight;       // Material "refl_weight" (no reflectance layer)
    };
    const Case cases[] = {
        {true, false, "1", "1", "1"},
        {true, true, "0.6", "0.4", "0"},
        {false, false, "0", "0", "0"},
        {false, true, "0.6", "0.4", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("environment ") + (c.environment ? "on" : "off") + ", reflectance " +
                     (c.reflectance ? "on" : "off"));
        Data().SetBool(2005, c.environment);
        Data().SetBool(2004, c.reflectance);
        for (const Form* form : {&kArchitectural, &kMaterial}) {
            SCOPED_TRACE(form->what);
            ASSERT_TRUE(Rebuild(*form));
            if (form == &kArchitectural) {
                EXPECT_EQ(Param("reflectivity"), c.reflectivity);
                EXPECT_EQ(Param("refl_gloss"), c.gloss);
            } else {
                EXPECT_EQ(Param("refl_weight"), c.weight);
            }
            const int32_t environment = IndexOf("Environment");
            EXPECT_EQ(environment >= 0, c.environment);
            EXPECT_EQ(Slot(MATERIAL_OUTPUT_ENVIRONMENT), environment);
            EXPECT_EQ(Slot(MATERIAL_OUTPUT_SURFACE), IndexOf(form->node));
        }
    }
}

// Each channel is translated with its texture, then updated without it on the same nodes. The
// texture takes over the colour and moves the weight to 1; removing it must bring back the plain
// colour and the brightness 0.6.
TEST_F(StandardMaterialForms, ChannelTexturesReplaceThePlainValuesUntilTheyGo)
{
    struct Case {
        const Form* form;
        Int32 on, texture, colour;
        const char* target;
        const char* weight; // 1 with a texture, else the brightness; null when the channel has none
        Int32 brightness;
    };
    const Case cases[] = {
        {&kArchitectural, 2000, 8000, 2100, "diffuse", "diffuse_weight", 2101},
        {&kArchitectural, 2002, 8002, 2300, "additional_color", "incandescent_scale", 2301},
        {&kArchitectural, 2003, 8003, 2400, "refr_color", nullptr, 0},
        {&kMaterial, 2000, 8000, 2100, "diffuse_color", "diffuse_weight", 2101},
        {&kMaterial, 2002, 8002, 2300, "emission_color", "emission_weight", 2301},
        {&kMaterial, 2003, 8003, 2400, "refr_color", nullptr, 0},
    };
    const Vector colour(0.5, 0.25, 1.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.form->what) + " " + c.target);
        Data().SetBool(c.on, true);
        Data().Set(c.colour, HostVariant(colour));
        if (c.brightness)
            Data().SetFloat(c.brightness, 0.6);
        LinkBitmap(c.texture, "channel" + std::to_string(c.texture));
        ASSERT_TRUE(Rebuild(*c.form));
        LWShaderNode* texture = Source(c.target);
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(texture->GetClassName(), "TextureSampler");
        if (c.weight) {
            EXPECT_EQ(Param(c.weight), "1");
        }

        // The next update without the texture: plain values, and the link is gone.
        Data().Remove(c.texture);
        // This is Build() and not Rebuild(): the node keeps its state, so a link the update forgot
        // to remove would still be there.
        ASSERT_TRUE(Build(*c.form));
        EXPECT_EQ(Source(c.target), nullptr);
        EXPECT_EQ(Param(c.target), Converted(colour));
        if (c.weight) {
            EXPECT_EQ(Param(c.weight), "0.6");
        }
        EXPECT_EQ(LWTest_ShaderErrors(), std::vector<std::string>{});
        // The rows share one host material, so the channel goes off again before the next row
        // turns on its own.
        Data().SetBool(c.on, false);
    }
}

TEST_F(StandardMaterialForms, ArchitecturalNormalMapIsBakedAndFeedsTheBumpInput)
{
    Data().SetBool(2013, true);
    Data().SetFloat(3300, 0.7);
    Data().SetBool(3303, true);
    LinkBitmap(8012, "normal");
    struct Case {
        Int32 normalMode;
        bool normalMap;
    };
    // Only mode 0 is translated.
    for (const Case& c : {Case{0, true}, Case{1, false}}) {
        SCOPED_TRACE(c.normalMode);
        Data().SetInt32(3305, c.normalMode);
        ASSERT_TRUE(Rebuild(kArchitectural));
        LWShaderNode* normal = Source("bump_input");
        ASSERT_EQ(normal != nullptr, c.normalMap);
        EXPECT_EQ(Nodes().size(), c.normalMap ? 2u : 1u);
        if (!normal)
            continue;
        EXPECT_STREQ(normal->GetClassName(), "NormalMap");
        // With position 0, rfind is a prefix test. The start of the link and its output are
        // compared, but not the part in braces, which is made from an id that the test does not
        // know.
        EXPECT_EQ(Param("bump_input").rfind("<- NormalTexture{", 0), 0u) << Param("bump_input");
        EXPECT_EQ(Param("bump_input").substr(Param("bump_input").rfind('.')), ".outDisplacementVector");
        const Record r = Dump(normal);
        EXPECT_EQ(r.at("scale"), "0.7");
        EXPECT_EQ(r.at("flipY"), "true");
        EXPECT_EQ(LWTest_ShaderErrors(), std::vector<std::string>{});
    }
}

// --- the Material form's reflection from the first reflectance layer ---

class StandardMaterialReflection : public StandardMaterialForms {
protected:
    // The base class comes first: it makes the host material and switches channel 2004 off, which
    // in the other order would undo the setting made here.
    void SetUp() override
    {
        StandardMaterialForms::SetUp();
        Data().SetBool(2004, true);
        Data().SetFloat(32944, 1.0);
        Data().SetFloat(32960, 1.0);
    }
    // Layer 0 (host id 3): strengths specular 1, reflection 0.25 and the third term 0.5;
    // roughness 0.3, anisotropy 0.4 turned by 0.5 radians.
    void AddFirstLayer(Int32 distribution)
    {
        AddLayer(kLayerId, {{16, HostVariant(distribution)},
                            {32, HostVariant(0.3)},
                            {36, HostVariant(0.25)},
                            {37, HostVariant(1.0)},
                            {48, HostVariant(0.5)},
                            {65, HostVariant(kLayerColor)},
                            {66, HostVariant(1.0)},
                            {106, HostVariant(0.4)},
                            {107, HostVariant(0.5)}});
    }
    void SetLayer(Int32 offset, const HostVariant& value)
    {
        ASSERT_TRUE(host->SetReflectionLayerParameter(kLayerId, offset, value));
    }
    // The layer is addressed by this id and not by its place in the list. A parameter id is (id +
    // 1024) x 512 + offset, so offset 67 of this layer is 1027 x 512 + 67 = 525891.
    static constexpr Int32 kLayerId = 3;
    static constexpr Vector kLayerColor{0.5, 0.25, 1.0};
};

// The weight is the mean of the three strengths: (1 + 0.25 + 0.5) / 3 = 0.583333, or (1 + 1 + 0.5)
// / 3 = 0.833333 for distributions 1 and 10. Of the distributions tried, 6 alone passes anisotropy
// and rotation on; for the others both are written as 0, although the layer holds 0.4 and 0.5.
TEST_F(StandardMaterialReflection, ByDistribution)
{
    AddFirstLayer(0);
    // A parameter that still reads "42.5" was not written by the build at all, which a comparison
    // with its default could not show.
    const std::string untouched = Num(kMarker);
    struct Case {
        Int32 distribution;
        const char* brdf;
        float weight;
        std::string roughness, aniso, rotation;
    };
    const Case cases[] = {
        {3, "1", (1.0f + 0.25f + 0.5f) / 3.0f, "0.3", "0", "0"},
        // 1 and 10 take the reflection strength as 1 and have no roughness.
        {1, "0", (1.0f + 1.0f + 0.5f) / 3.0f, untouched, "0", "0"},
        {10, "0", (1.0f + 1.0f + 0.5f) / 3.0f, untouched, "0", "0"},
        // The rotation in degrees.
        {6, "0", (1.0f + 0.25f + 0.5f) / 3.0f, "0.3", "0.4", "28.6479"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distribution);
        SetLayer(16, HostVariant(c.distribution));
        ASSERT_TRUE(Rebuild(kMaterial));
        EXPECT_EQ(Param("refl_brdf"), c.brdf);
        EXPECT_EQ(Param("refl_weight"), Num(c.weight));
        EXPECT_EQ(Param("refl_roughness"), c.roughness);
        EXPECT_EQ(Param("refl_aniso"), c.aniso);
        // For distribution 6 this is 0.5 radians x 180 / pi = 28.6479 degrees.
        EXPECT_EQ(Param("refl_aniso_rotation"), c.rotation);
        EXPECT_EQ(Param("refl_color"), Converted(kLayerColor));
        EXPECT_EQ(LWTest_ShaderErrors(), std::vector<std::string>{});
    }
}

TEST_F(StandardMaterialReflection, BrightnessScalesTheWeightOrTheTexture)
{
    AddFirstLayer(3);
    // With all three strengths at 1 their mean is 1, so the weight read back is the brightness
    // factor alone.
    SetLayer(36, HostVariant(1.0));
    SetLayer(48, HostVariant(1.0));
    struct Case {
        double brightness;
        bool texture;
        const char* weight;
    };
    // The textured row comes last because nothing removes the bitmap again; a plain row after it
    // would still find the link.
    const Case cases[] = {
        {1.0, false, "1"},
        {0.5, false, "0.5"},
        {0.5, true, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.brightness) + (c.texture ? " with a texture" : ""));
        SetLayer(66, HostVariant(c.brightness));
        if (c.texture)
            LinkBitmap(LayerParam(kLayerId, 67), "refl");
        ASSERT_TRUE(Rebuild(kMaterial));
        EXPECT_EQ(Param("refl_weight"), c.weight);
        LWShaderNode* texture = Source("refl_color");
        ASSERT_EQ(texture != nullptr, c.texture);
        if (texture) {
            EXPECT_STREQ(texture->GetClassName(), "TextureSampler");
            // With a texture the brightness moves into the sampler's multiplier, and the weight
            // stays 1: the layer colour (0.5, 0.25, 1) times 0.5 is (0.25, 0.125, 0.5), which is
            // then converted.
            const Vector scaled(kLayerColor.x * 0.5, kLayerColor.y * 0.5, kLayerColor.z * 0.5);
            EXPECT_EQ(Dump(texture).at("color_multiplier"), Converted(scaled));
        } else {
            EXPECT_EQ(Param("refl_color"), Converted(kLayerColor));
        }
    }
}

// The values 0.3 and 0.4 become grey multipliers without colour conversion, because these textures
// carry numbers and not colours, and a conversion could alter the numbers.
TEST_F(StandardMaterialReflection, RoughnessAndAnisotropyTexturesAreDataScaledUnconverted)
{
    AddFirstLayer(6);
    LinkBitmap(LayerParam(kLayerId, 40), "rough");
    LinkBitmap(LayerParam(kLayerId, 109), "aniso");
    ASSERT_TRUE(Build(kMaterial));
    struct Case {
        const char* parameter;
        const char* multiplier;
    };
    for (const Case& c : {Case{"refl_roughness", "(0.3, 0.3, 0.3, 1)"}, Case{"refl_aniso", "(0.4, 0.4, 0.4, 1)"}}) {
        SCOPED_TRACE(c.parameter);
        LWShaderNode* texture = Source(c.parameter);
        ASSERT_NE(texture, nullptr);
        EXPECT_STREQ(texture->GetClassName(), "TextureSampler");
        EXPECT_EQ(Dump(texture).at("color_multiplier"), c.multiplier);
    }
    EXPECT_EQ(Param("refl_aniso_rotation"), "28.6479");
}

TEST_F(StandardMaterialReflection, NoUsableLayerGivesNoReflection)
{
    struct Case {
        const char* what;
        Int32 layerId; // 0 for none
    };
    // (id + 1024) x 512 past 32 bits: the layer's parameters have no ids.
    const Case cases[] = {{"no layer", 0}, {"a layer whose ids overflow", 5000000}};
    // For id 5000000 the base is 5001024 x 512 = 2560524288, above the largest signed 32-bit value
    // of 2147483647. The row without a layer must run first, because a layer once added stays on
    // the material.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.layerId) {
            ReflectionLayer layer;
            layer.id = c.layerId;
            layer.flags = REFLECTION_FLAG_ACTIVE;
            ASSERT_TRUE(host->AddReflectionLayer(layer));
        }
        ASSERT_TRUE(Rebuild(kMaterial));
        // Weight and brdf are written as 0, while the four other parameters keep their markers:
        // without a usable layer the build does not write them.
        const Record touched = Touched();
        EXPECT_EQ(touched.at("refl_weight"), "0");
        EXPECT_EQ(touched.at("refl_brdf"), "0");
        for (const char* p : {"refl_color", "refl_roughness", "refl_aniso", "refl_aniso_rotation"})
            EXPECT_EQ(touched.count(p), 0u) << p;
    }
}

// --- the Material form's alpha and displacement ---

TEST_F(StandardMaterialForms, MaterialAlphaInvertsOnlyWhenAskedTo)
{
    Data().SetBool(2008, true);
    LinkBitmap(8007, "alpha");
    struct Case {
        bool imageAlpha, invert;
        const char* link; // what feeds "opacity_color"
        const char *alphaMultiplier, *alphaOffset, *colorMultiplier, *colorOffset;
    };
    // Inversion is the multiplier -1 with the offset 1, so 0.25 becomes -0.25 + 1 = 0.75. It is
    // applied to the half of the sampler that is read, alpha for image alpha and colour otherwise;
    // the other half keeps multiplier 1 and offset 0.
    const Case cases[] = {
        {true, false, "TransparencySplitter.outA", "1", "0", "(1, 1, 1)", "(0, 0, 0)"},
        {true, true, "TransparencySplitter.outA", "-1", "1", "(1, 1, 1)", "(0, 0, 0)"},
        {false, false, "AlphaTexture{", "1", "0", "(1, 1, 1)", "(0, 0, 0)"},
        {false, true, "AlphaTexture{", "1", "0", "(-1, -1, -1)", "(1, 1, 1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.imageAlpha ? "image alpha" : "colour") + (c.invert ? ", inverted" : ""));
        Data().SetBool(1013, c.imageAlpha);
        Data().SetBool(1014, c.invert);
        ASSERT_TRUE(Rebuild(kMaterial));
        const std::string link = Param("opacity_color");
        EXPECT_EQ(link.rfind(std::string("<- ") + c.link, 0), 0u) << link;
        LWShaderNode* sampler = nullptr;
        // The sampler is found by class, since with image alpha the main node is linked to the
        // splitter and not to the sampler itself.
        for (const ShaderNodeEntry& e : material->GetInstance(0)->nodes)
            if (std::string(e.node->GetClassName()) == "TextureSampler")
                sampler = e.node;
        ASSERT_NE(sampler, nullptr);
        const Record r = Dump(sampler);
        EXPECT_EQ(r.at("alpha_multiplier"), c.alphaMultiplier);
        EXPECT_EQ(r.at("alpha_offset"), c.alphaOffset);
        EXPECT_EQ(Rgb3(r.at("color_multiplier")), c.colorMultiplier);
        EXPECT_EQ(Rgb3(r.at("color_offset")), c.colorOffset);
    }

    // Switched off again: the link goes and the opacity is full.
    Data().SetBool(2008, false);
    ASSERT_TRUE(Build(kMaterial));
    EXPECT_EQ(Source("opacity_color"), nullptr);
    EXPECT_EQ(Param("opacity_color"), "(1, 1, 1, 1)");
}

// The displacement node has an output slot of its own beside the surface. The slot must go back to
// -1 as soon as the node is no longer built, both when the channel goes off and when the form
// changes.
TEST_F(StandardMaterialForms, DisplacementFillsSlotOneOfTheMaterialFormOnly)
{
    Data().SetBool(2012, true);
    Data().SetFloat(1025, 2.0);
    Data().SetFloat(1026, 0.5);
    LinkBitmap(8009, "height");
    ASSERT_TRUE(Build(kMaterial));
    const int32_t displacement = IndexOf("Displacement");
    ASSERT_GE(displacement, 0);
    EXPECT_EQ(Slot(MATERIAL_OUTPUT_DISPLACEMENT), displacement);
    EXPECT_STREQ(material->GetInstance(0)->nodes[size_t(displacement)].node->GetClassName(), "Displacement");
    EXPECT_EQ(Slot(MATERIAL_OUTPUT_SURFACE), IndexOf("Material"));

    // Off again on the same translator: the slot is emptied.
    Data().SetBool(2012, false);
    ASSERT_TRUE(Build(kMaterial));
    EXPECT_EQ(Slot(MATERIAL_OUTPUT_DISPLACEMENT), -1);

    // A switch to the Architectural form, which builds no displacement, leaves none in the slot.
    Data().SetBool(2012, true);
    ASSERT_TRUE(Build(kMaterial));
    ASSERT_GE(Slot(MATERIAL_OUTPUT_DISPLACEMENT), 0);
    // Only the main node is exchanged. Drop() would also discard the translator and with it the
    // slot value from the Material build, which is exactly what must be cleared here.
    LW_ShaderNode_Release(seeded);
    seeded = nullptr;
    ASSERT_TRUE(Build(kArchitectural));
    EXPECT_EQ(Slot(MATERIAL_OUTPUT_DISPLACEMENT), -1);
    EXPECT_EQ(Slot(MATERIAL_OUTPUT_SURFACE), IndexOf("Architectural"));
}

} // namespace
