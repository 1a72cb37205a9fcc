// The hair material: its two core nodes, their links and attribute associations, and its outputs.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "HairMaterial.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderCatalogue.h"

#include <kx/hair.h>
#include <kxhost/kxd.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Builds the shader graph of one hair material from a small document parsed from text, and
// inspects the resulting core nodes. SetUp() wires a build context whose pointers lead back into
// the fixture's own members, so BuildShaderGraph() leaves its results in the instance and the
// material, where the tests read them. By default the shader classes come from the plugin's own
// core data; UseOwnCore() replaces them with two hand-written classes to see how the build copes
// with parameters that are absent. The nodes have to be released before the catalogue and the
// document go.
class HairMaterialTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        UseCore(std::string(LW_TEST_PLUGIN_DIR) + "/core");
        log.Attach();
        std::string error;
        document = kxhost::ReadDocumentText(
            R"({"kxd": 1, "document": {"materials": [{"type": 1017730, "name": "Fur"}],
                "objects": [{"type": 1017305, "name": "H"}]}})",
            "hair.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        frame.document = document.get();
        frame.namePrefix = "doc:";
        // Both pointers are borrowed from the document and are valid until TearDown() resets it.
        host = document->GetFirstMaterial();
        object = document->GetFirstObject();
        tracked = std::make_unique<TrackedObject>(LinkPath{}, std::vector<PathElement>{PathElement{object, {}}},
                                                  "doc:H");
        tracked->uniqueName = "doc:H";
        users = {tracked.get()};
        instance.index = 0;
        // The context keeps addresses of fixture members, so it has to be filled after they are
        // set up and must not outlive them.
        ctx.document = document.get();
        ctx.material = host;
        ctx.users = &users;
        ctx.colorConverter = &frame.colorConverter;
        ctx.collector = &collector;
        ctx.instance = &instance;
        // The build records the classes it acquires in the material itself, which lets
        // material.Reset() give them back in TearDown().
        ctx.acquiredShaderClasses = &material.acquiredShaderClasses;
        ctx.frame = &frame;
        ctx.attributeAssociations = &material.attributeAssociations;
        ctx.changeMarkers = &markers;
    }
    void TearDown() override
    {
        // The instance and the material let go first; the node count of 0 then proves that the
        // build leaked none, and this must be read before the core is reset.
        instance.Release();
        material.Reset();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        // The folder is set by UseOwnCore() alone; otherwise there is nothing on disk to remove.
        if (!folder.empty())
            std::filesystem::remove_all(folder);
        document.reset();
        HostDocumentFixture::TearDown();
    }
    void UseCore(const std::string& path)
    {
        // The old catalogue goes first and the new one is created after the path is set, because
        // the classes are to come from the new folder.
        ShaderCatalogue::Destroy();
        LW_Renderer_SetCoreDataPath(LWString(path.c_str()));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    // A core of two classes: "Hair" and "KXHairAttribute" with what the texts give.
    void UseOwnCore(const std::string& hairParams, const std::string& attributeParams)
    {
        // The process id keeps test processes that run at the same time out of each other's files.
        folder = std::filesystem::temp_directory_path() / ("lwkx-hair-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder / "Data");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before UseCore() reads it.
        std::ofstream(folder / "Data" / "ShaderClasses.xml")
            << R"(<?xml version="1.0" encoding="UTF-8"?><shaderclasses format="1">)"
            << R"(<class name="Hair" category="0">)" << hairParams << R"(<output name="out" type="closure"/></class>)"
            << R"(<class name="KXHairAttribute" category="2">)" << attributeParams
            << R"(<output name="outColor" type="color"/></class></shaderclasses>)";
        UseCore(folder.string());
    }
    LWShaderNode* Node(const std::string& name) const
    {
        // Entries without a node are skipped before their name is read; a name that is not found
        // gives null, which the callers check.
        for (const ShaderNodeEntry& entry : instance.nodes)
            if (entry.node && name == entry.node->GetName())
                return entry.node;
        return nullptr;
    }

    LogCapture log;
    std::filesystem::path folder;
    std::unique_ptr<kxhost::Document> document;
    HostMaterial* host = nullptr;
    HostObject* object = nullptr;
    std::unique_ptr<TrackedObject> tracked;
    FrameInfo frame;
    HairMaterial material;
    SceneMaterialInstance instance;
    TrackedObjectSet users;
    ChangeCollector collector;
    WeightedValue markers;
    MaterialBuildContext ctx;
};

TEST_F(HairMaterialTest, BuildsTheAttributeNodeIntoTheHairShader)
{
    ASSERT_TRUE(material.BuildShaderGraph(ctx));
    // Node names are put together from the frame's prefix, the material's name and the class:
    // "doc:", "Fur" and ".Hair".
    LWShaderNode* hair = Node("doc:Fur.Hair");
    LWShaderNode* attribute = Node("doc:Fur.KXHairAttribute");
    ASSERT_NE(hair, nullptr);
    ASSERT_NE(attribute, nullptr);
    EXPECT_STREQ(hair->GetClassName(), "Hair");
    EXPECT_STREQ(attribute->GetClassName(), "KXHairAttribute");
    // Pairs of a hair parameter and the attribute node's output that feeds it. Two of the hair
    // colours share outColor.
    const char* const links[][2] = {
        {"irefl_color", "outColor"},
        {"diffuse_color", "outColor"},
        {"refl_color", "outPReflColor"},
        {"trans_color", "outTranslucencyColor"},
        {"transp_weight", "outTransparencyWeight"},
        {"diffuse_weight", "outStdMatDiffuseWeight"},
        {"irefl_weight", "outStdMatIReflWeight"},
        {"irefl_gloss", "outStdMatIReflGloss"},
        {"refl_weight", "outStdMatPReflWeight"},
        {"refl_gloss", "outStdMatPReflGloss"},
        {"trans_weight", "outStdMatTranslucencyWeight"},
    };
    for (const auto& link : links) {
        LWShaderNode* source = nullptr;
        LWString output;
        // Looks up which node and which output drive the parameter, so a link from the right node
        // but the wrong output is noticed as well.
        ASSERT_TRUE(hair->GetParameterNode(hair->GetParameterIndex(link[0]), source, output)) << link[0];
        EXPECT_EQ(source, attribute) << link[0];
        EXPECT_STREQ(output.c_str(), link[1]) << link[0];
    }
    const char* const associations[][2] = {
        {"colorsprop", "__LWKX_hair_color_trans"},   {"uvprop", "__LWKX_hair_uv"},
        {"translucencyprop", "__LWKX_hair_translucency"}, {"specularprop", "__LWKX_hair_specular"},
        {"materialprop", "__LWKX_hair_material_data"},
    };
    for (const auto& a : associations)
        EXPECT_STREQ(attribute->GetPrimitiveAttributeAssociation(attribute->GetParameterIndex(a[0]), nullptr).c_str(),
                     a[1])
            << a[0];
    // Starts as false, so the true expected below has to come from the node.
    bool compatible = false;
    ASSERT_TRUE(hair->GetParameterBool(hair->GetParameterIndex("shaveCompatibility"), compatible));
    EXPECT_TRUE(compatible);

    struct Case {
        int32_t slot;
        bool known;
        int32_t node;
    };
    // Slot 0 leads to node 0. Slots 1 and 5 are known but have no node, hence -1, and 6 lies past
    // the end: it returns false and raises one assertion.
    const Case cases[] = {{0, true, 0}, {1, true, -1}, {5, true, -1}, {6, false, -1}};
    for (const Case& c : cases) {
        MaterialOutput out;
        // A leftover name shows that GetOutput() clears it for a known slot.
        out.outputName = "x";
        const size_t before = log.Assertions();
        EXPECT_EQ(material.GetOutput(c.slot, out), c.known) << c.slot;
        EXPECT_EQ(log.Assertions() - before, c.known ? 0u : 1u) << c.slot;
        if (c.known) {
            EXPECT_EQ(out.nodeIndex, c.node) << c.slot;
            EXPECT_EQ(out.outputName, "") << c.slot;
        }
    }
    EXPECT_EQ(log.Lines().size(), log.Assertions()) << "nothing but the one report";
}

TEST_F(HairMaterialTest, AHairClassWithoutCompatibilityBuilds)
{
    // Of the eleven hair parameters that the build links, this class has just diffuse_color, and
    // it has no shaveCompatibility either. The build has to pass over what is absent.
    UseOwnCore(R"(<param name="diffuse_color" type="color" default="1 1 1 1"/>)",
               R"(<param name="colorsprop" type="string" default="" associate="vertexdata"/>
                  <param name="uvprop" type="string" default="" associate="vertexdata"/>
                  <param name="translucencyprop" type="string" default="" associate="vertexdata"/>
                  <param name="specularprop" type="string" default="" associate="vertexdata"/>
                  <param name="materialprop" type="string" default="" associate="vertexdata"/>)");
    ASSERT_TRUE(material.BuildShaderGraph(ctx));
    EXPECT_EQ(material.outputs[0], 0);
    LWShaderNode* source = nullptr;
    LWString output;
    LWShaderNode* hair = Node("doc:Fur.Hair");
    ASSERT_NE(hair, nullptr);
    EXPECT_TRUE(hair->GetParameterNode(hair->GetParameterIndex("diffuse_color"), source, output));
    // An index of -1 confirms that the class really lacks the parameter, so the successful build
    // above did go without it.
    EXPECT_EQ(hair->GetParameterIndex("shaveCompatibility"), -1);
}

TEST_F(HairMaterialTest, AFailedAssociationFailsTheBuild)
{
    // The attribute node lacks the material data's parameter.
    UseOwnCore(R"(<param name="shaveCompatibility" type="bool" default="false"/>)",
               R"(<param name="colorsprop" type="string" default="" associate="vertexdata"/>
                  <param name="uvprop" type="string" default="" associate="vertexdata"/>
                  <param name="translucencyprop" type="string" default="" associate="vertexdata"/>
                  <param name="specularprop" type="string" default="" associate="vertexdata"/>)");
    // Four of the five associations can be made and the fifth cannot. The hair class also lacks
    // the linked colours, but the test above shows that this alone does not fail a build.
    EXPECT_FALSE(material.BuildShaderGraph(ctx));
    EXPECT_EQ(log.Count(LW_LOG_ERROR,
                        "StdHairMaterial: Name:'doc:Fur.KXHairAttribute' Could not add explicit vertex attributes"),
              1u);
    // A failed build must not offer a node as its output, so slot 0 stays at -1.
    EXPECT_EQ(material.outputs[0], -1);
}

} // namespace
