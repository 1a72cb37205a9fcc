// The node-material example's network as the core receives it: a texture sampler into the
// material's diffuse colour, noise through a two-knot linear ramp into its emission, and the
// noise's legacy scales for a scene outside the legacy scale mode.
#include "FinalFrameBuild.h"
#include "NodeSystemTest.h"

#include "support/CoreNodeValues.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "nodes/NNodeMaterial.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NodeSystem.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <lw/lwcore.h>
#include <lw/lwcurve.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Loads the example scene, translates its material into core shader nodes and inspects the result
// through the core's test interface.
class NodeMaterialExample : public NodeSystemTest {
protected:
    void SetUp() override
    {
        NodeSystemTest::SetUp();
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        // The graph and the instance are released first, so that the count after them shows any
        // core node left behind. The document goes next and the base fixture last.
        graph.Reset();
        instance.Release();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        document.reset();
        NodeSystemTest::TearDown();
    }

    // These are members rather than locals so that TearDown can release them in its own order even
    // when an ASSERT leaves the test early.
    std::unique_ptr<kxhost::Document> document;
    NNodeMaterial graph;
    SceneMaterialInstance instance;
};

TEST_F(NodeMaterialExample, RecordedNetwork)
{
    std::string error;
    document = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/node_material.kxd",
                                        error);
    ASSERT_NE(document, nullptr) << error;
    auto* material = static_cast<kxhost::Material*>(document->Materials().first);
    ASSERT_NE(material, nullptr);
    ASSERT_TRUE(IsLorvaneNodeMaterial(material));

    FinalFrameBuild build(document.get(), material, instance);
    // The two legacy scale values checked at the end depend on this, so a scene saved in legacy
    // mode is rejected at once.
    ASSERT_FALSE(build.frame.sceneScale.legacyMode);
    ASSERT_TRUE(build.Run(graph, material, "Checker Glow")) << Console();

    // Four core nodes by class; the output node has none.
    std::map<std::string, LWShaderNode*> byClass = FinalFrameBuild::NodesByClass(instance);
    // Both counts are needed: the map holds one node per class, so a second node of the same class
    // would show only in the core's count.
    ASSERT_EQ(byClass.size(), 4u);
    ASSERT_EQ(LWTest_ShaderNodeCount(), 4);
    LWShaderNode* mat = byClass["Material"];
    LWShaderNode* sampler = byClass["TextureSampler"];
    LWShaderNode* noise = byClass["ZentorNoise"];
    LWShaderNode* ramp = byClass["LWRamp"];
    // Looking up a missing class with operator[] yields a null pointer, which this stops before it
    // is used.
    ASSERT_TRUE(mat && sampler && noise && ramp);

    // Three links, each where the document wires it.
    int links = 0;
    // Counts the links over all parameters of all nodes. The named checks below would not notice
    // an additional, unwanted link, but the total of 3 does.
    for (const auto& [cls, node] : byClass)
        for (int k = 0; k < node->GetParameterCount(); ++k) {
            LWShaderNode* source = nullptr;
            LWString output;
            if (node->GetParameterNode(k, source, output) && source)
                ++links;
        }
    EXPECT_EQ(links, 3);
    EXPECT_EQ(corenode::Link(mat, "diffuse_color"), std::string(sampler->GetName()) + ".outColor");
    EXPECT_EQ(corenode::Link(mat, "emission_color"), std::string(ramp->GetName()) + ".outColor");
    EXPECT_EQ(corenode::Link(ramp, "input"), std::string(noise->GetName()) + ".outColor");
    EXPECT_FLOAT_EQ(corenode::Float(mat, "emission_weight"), 1.0f);

    // The ramp's curve: black at 0, half green at 1, linear between.
    LWCurve* curve = LW_Curve_Get((std::string(ramp->GetName()) + ".gradient").c_str());
    ASSERT_NE(curve, nullptr);
    ASSERT_EQ(curve->GetKnotCount(), 2u);
    const float positions[2] = {0.0f, 1.0f};
    for (uint32_t i = 0; i < 2; ++i) {
        float position = -1;
        LWVector4 color;
        LWString interpolation;
        ASSERT_TRUE(curve->GetKnot(i, position, color, interpolation));
        EXPECT_FLOAT_EQ(position, positions[i]) << i;
        EXPECT_STREQ(interpolation.c_str(), "LW_CURVEINTERPTYPE_LINEAR") << i;
    }
    const LWVector4 end = curve->EvaluateColor(1.0f);
    EXPECT_NEAR(end.x, 0.0f, 0.02f);
    // Green only has a lower limit of 0.3, while red and blue must lie within 0.02 of zero.
    EXPECT_GT(end.y, 0.3f);
    EXPECT_NEAR(end.z, 0.0f, 0.02f);
    const LWVector4 start = curve->EvaluateColor(0.0f);
    EXPECT_NEAR(start.x + start.y + start.z, 0.0f, 1e-6f);
    LW_Curve_Release(curve);

    EXPECT_FLOAT_EQ(corenode::Float(noise, "legacy_globalscale_obj"), 10.0f);
    EXPECT_FLOAT_EQ(corenode::Float(noise, "legacy_globalscale_world"), 10.0f);
}

} // namespace
