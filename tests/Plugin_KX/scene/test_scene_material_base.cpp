// The scene material base: instances, flags and change markers across updates, and the core
// material built from a translator's outputs (checks, global AO override, preview error colour).
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"

#include <kx/gradient.h>
#include <kx/render.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>

namespace {

// A translator that builds one node per entry of classes and reports the outputs it is given.
class TestMaterial final : public SceneMaterial {
public:
    // Surface points at entry 0 of classes, so the default single-node graph already yields a
    // valid surface material.
    TestMaterial() { outputs[MATERIAL_OUTPUT_SURFACE].nodeIndex = 0; }

    // A refusal returns before materialId or flags are written, so a test can tell that a failed
    // preparation leaves the earlier state alone.
    bool Prepare(HostMaterial*, const std::string&, const FrameInfo&) override
    {
        if (!prepares)
            return false;
        materialId = id;
        // The preview bit is both set and cleared here because flags outlives an update; the other
        // bits pass through unchanged.
        flags = preview ? flags | MATERIALFLAG_PREVIEW_OUTPUT : flags & ~MATERIALFLAG_PREVIEW_OUTPUT;
        return true;
    }
    // Called once for each instance. It records what the build was given, then acquires one node
    // for each class, stopping at the first that cannot be had.
    bool BuildShaderGraph(MaterialBuildContext& ctx) override
    {
        // Recorded ahead of the failAt check, so a build that is told to fail still shows up in
        // builds.
        builds.push_back(Build{ctx.instance->index, ctx.baseInstance, ctx.instance->flags, ctx.flags});
        if (ctx.instance->index == failAt)
            return false;
        for (size_t k = 0; k < classes.size(); ++k) {
            // The position k keeps nodes of one instance apart and the instance index keeps
            // instances apart: k = 0 gives "doc:M@[2].n0" in instance 2.
            const std::string name =
                ctx.frame->MakeShaderName("n" + std::to_string(k), ctx.material, ctx.instance->index, "");
            if (!ctx.instance->AcquireNode(name, classes[k], {}, ctx.collector))
                return false;
        }
        // A null baseInstance marks the build of instance 0. Associations and markers belong to
        // the material as a whole, so they are reported once, from that build.
        if (!ctx.baseInstance) {
            TextureBinding binding;
            binding.attributeName = "uvw";
            AddAttributeAssociationForTag("doc:Cube", ATTRIBUTE_KIND_UVW, binding, nullptr);
            // Stands for an object that refers to an instance number of its own; with highest = 2
            // the material needs instances 0 to 2 whatever the hint says.
            if (highest > 0)
                ctx.attributeAssociations->highestInstance["doc:Other"] = highest;
            *ctx.changeMarkers = markers;
        }
        return true;
    }
    // The slot is noted before it is answered, so asked holds refused slots too and shows the
    // order in which the caller goes through them.
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        asked.push_back(slot);
        // A refused slot leaves out untouched; what the caller then sees is the value it started
        // with.
        if (slot < 0 || slot >= MATERIAL_OUTPUT_COUNT || unfilled.count(slot))
            return false;
        out = outputs[slot];
        return true;
    }

    // What one build was given. The base pointer is kept for comparison with GetInstance(0), not
    // for reading through it later.
    struct Build {
        int32_t index;
        const SceneMaterialInstance* base;
        uint32_t instanceFlags;
        uint32_t materialFlags;
    };
    // The order matters: nodeIndex in outputs counts into this list, since entry k becomes node k
    // of the instance.
    std::vector<const char*> classes{"Architectural"};
    MaterialOutput outputs[MATERIAL_OUTPUT_COUNT];
    std::set<int32_t> unfilled; // slots answered false without writing
    bool prepares = true;
    bool preview = false;
    // Index of the instance whose build fails; -1 matches none, as instance indices start at 0.
    int32_t failAt = -1;
    int32_t highest = 0;
    int32_t id = 0;
    WeightedValue markers;
    std::vector<Build> builds;
    // Mutable because GetOutput is const and still has to log its calls.
    mutable std::vector<int32_t> asked;
};

// Holds one material under test together with the frame it is updated in. Tests change frame,
// settings or the translator's public fields and then call Update; TearDown checks that no node or
// core material outlives the material.
class SceneMaterialBase : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        // The core finds its shader classes, such as "Architectural", under this path, so it has
        // to be set before the first node is acquired.
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        // The prefix that turns up in the core names the tests look for, such as "doc:Cube" and
        // "doc:M".
        frame.namePrefix = "doc:";
        hostMaterial = doc().AddMaterial(Mmaterial, "M");
        settings = doc().AddRenderSettings("Final");
        frame.renderData = settings;
        material = std::make_unique<TestMaterial>();
    }
    void TearDown() override
    {
        // The material holds references on nodes and core materials, so it must go before the two
        // counts are taken; otherwise they could not be zero.
        material.reset();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        EXPECT_EQ(LWTest_MaterialCount(), 0);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // Runs one update with a fresh collector, so changes noted by an earlier call do not carry
    // over. The hint is the highest instance index asked for, so 0 means one instance. Without a
    // changed pointer the flag goes to a local and is dropped.
    bool Update(int32_t hint = 0, bool aov = false, bool* changed = nullptr)
    {
        ChangeCollector collector;
        bool ignored = false;
        return material->Update(hostMaterial, users, "doc:M", hint, aov, collector, changed ? changed : &ignored, frame);
    }
    // The host AO post with its defaults, in the frame's render settings.
    BaseContainer& AddAmbientOcclusionPost()
    {
        // The pointer is kept in post so that a test can disable or destroy the post later; the
        // returned container belongs to the post and ends with it.
        post = settings->AddVideoPost(VPambientocclusion);
        return *post->GetDataInstance();
    }
    static LWVector4 Color(const LWShaderNode* node, const char* name)
    {
        // The -1 fill matches no colour expected in these tests, so a read that writes nothing
        // cannot pass for a right answer.
        LWVector4 v{-1, -1, -1, -1};
        EXPECT_TRUE(node->GetParameterFloat4(node->GetParameterIndex(name), v)) << name;
        return v;
    }
    static LWShaderNode* Linked(const LWShaderNode* node, const char* name)
    {
        // Starts as null, so a parameter for which no source is written compares unequal to any
        // real node.
        LWShaderNode* source = nullptr;
        LWString output;
        node->GetParameterNode(node->GetParameterIndex(name), source, output);
        return source;
    }

    LogCapture log;
    FrameInfo frame;
    HostMaterial* hostMaterial = nullptr;
    kxhost::RenderSettings* settings = nullptr;
    kxhost::VideoPost* post = nullptr;
    TrackedObjectSet users;
    std::unique_ptr<TestMaterial> material;
};

// The what text is printed with a mismatch because the failure is reported from this helper, where
// the calling case would not be visible.
void ExpectColor(const LWVector4& v, float r, float g, float b, float a, const char* what)
{
    EXPECT_FLOAT_EQ(v.x, r) << what;
    EXPECT_FLOAT_EQ(v.y, g) << what;
    EXPECT_FLOAT_EQ(v.z, b) << what;
    EXPECT_FLOAT_EQ(v.w, a) << what;
}

// Grows the material from one instance to three, shrinks it back and grows it again by
// association. A hint of h yields h + 1 instances, unless an association names a higher index.
TEST_F(SceneMaterialBase, InstancesFollowTheHintAndTheAssociations)
{
    // A slot the translator leaves unfilled stays without a node.
    material->unfilled = {MATERIAL_OUTPUT_ENVIRONMENT};
    ASSERT_TRUE(Update(0));
    ASSERT_EQ(material->GetInstanceCount(), 1u);
    EXPECT_EQ(material->GetInstance(0)->index, 0);
    ASSERT_NE(material->GetCoreMaterial(0), nullptr);
    EXPECT_EQ(material->GetCoreMaterial(0), material->GetInstance(0)->coreMaterial);
    EXPECT_STREQ(material->GetCoreMaterial(0)->GetName(), "doc:M");
    EXPECT_STREQ(material->GetCoreMaterial(0)->GetLabel(), "M");
    EXPECT_EQ(material->GetCoreMaterial(0)->GetFlagShader("LW_SF_ENVIRONMENT"), nullptr);
    // Only the outputs Update uses, in its order, whatever each answers.
    EXPECT_EQ(material->asked, (std::vector<int32_t>{0, 2, 1, 3, 4}));

    // Drops the record of the first update, so the three entries checked below all come from the
    // second one.
    material->builds.clear();
    ASSERT_TRUE(Update(2));
    ASSERT_EQ(material->GetInstanceCount(), 3u);
    ASSERT_EQ(material->builds.size(), 3u);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(material->builds[size_t(i)].index, i);
        // Instance 0 is built first and without a base; the later ones are handed instance 0, so
        // they can rely on its results being there.
        EXPECT_EQ(material->builds[size_t(i)].base, i == 0 ? nullptr : material->GetInstance(0));
        EXPECT_EQ(material->GetInstance(size_t(i))->index, i);
    }
    // Instances above 0 carry their index in the name; instance 0 keeps the plain "doc:M" seen
    // above.
    EXPECT_STREQ(material->GetCoreMaterial(2)->GetName(), "doc:M@[2]");
    EXPECT_EQ(LWTest_ShaderNodeRefs("doc:M@[2].n0"), 2); // the entry and the core material

    // Shrinking to one releases instances 2 and 1 with their nodes and core materials.
    ASSERT_TRUE(Update(0));
    EXPECT_EQ(material->GetInstanceCount(), 1u);
    for (const char* name : {"doc:M@[1]", "doc:M@[2]"})
        EXPECT_EQ(LWTest_MaterialRefs(name), 0) << name;
    for (const char* name : {"doc:M@[1].n0", "doc:M@[2].n0"})
        EXPECT_EQ(LWTest_ShaderNodeRefs(name), 0) << name;
    // What remains is the one node and the one core material of instance 0.
    EXPECT_EQ(LWTest_ShaderNodeCount(), 1);
    EXPECT_EQ(LWTest_MaterialCount(), 1);

    // An object's association asks for instances beyond the hint.
    material->highest = 2;
    // The hint alone would give two instances, but the association names index 2, so three are
    // made. It is reported during the build of instance 0, so the count has to be settled after
    // that build.
    ASSERT_TRUE(Update(1));
    EXPECT_EQ(material->GetInstanceCount(), 3u);
    // Out of range: null after the consistency report.
    log.Clear();
    EXPECT_EQ(material->GetCoreMaterial(3), nullptr);
    EXPECT_EQ(material->GetInstance(3), nullptr);
    // Instance 0 has a single node at index 0, so index 1 is the first one out of range.
    EXPECT_EQ(material->GetInstance(0)->GetShaderNode(1), nullptr);
    // One report for each of the three lookups above, since the log was cleared just before them.
    EXPECT_EQ(log.Starting("Assertion failed").size(), 3u);
}

// Checks how much of a working two-instance material survives a failure. A failed preparation
// leaves everything, a failed build of either instance drops both, and a failed core material
// keeps the instances but gives up the core material.
TEST_F(SceneMaterialBase, FailuresLeaveWhatTheirStepAllows)
{
    struct Case {
        const char* what;
        bool prepares;
        int32_t failAt;
        bool noSurface;
        // Null also carries an expectation: no line that starts with "Material '" may be logged.
        const char* line; // logged at level 1, or null
        // Counted against the two instances present before the failing update.
        size_t instancesAfter;
    };
    const Case cases[] = {
        {"prepare", false, -1, false, nullptr, 2},
        {"instance 0", true, 0, false, "Material 'doc:M': Could not Update Shader Graph", 0},
        {"instance 1", true, 1, false, "Material 'doc:M': Instance[1]: Could not Update Shader Graph", 0},
        {"core material", true, -1, true, "Material 'doc:M': No Surface Shader Node detected", 2},
    };
    for (const Case& c : cases) {
        // A fresh translator for each case, so the damage done by one failure does not affect the
        // next.
        material = std::make_unique<TestMaterial>();
        // The hint 1 gives instances 0 and 1, so the case "instance 1" has a second build to fail
        // in.
        ASSERT_TRUE(Update(1)) << c.what;
        ASSERT_EQ(material->GetInstanceCount(), 2u);
        log.Clear();
        material->prepares = c.prepares;
        material->failAt = c.failAt;
        if (c.noSurface)
            material->outputs[MATERIAL_OUTPUT_SURFACE].nodeIndex = -1;
        // The markers stay as they were, so a write would say false.
        bool changed = true;
        EXPECT_FALSE(Update(1, false, &changed)) << c.what;
        // The preset true has to survive: the second update reports the same markers as the first,
        // so a write would have turned it to false.
        EXPECT_TRUE(changed) << c.what << ": written only on success";
        EXPECT_EQ(material->GetInstanceCount(), c.instancesAfter) << c.what;
        if (c.line) {
            EXPECT_TRUE(log.Has(c.line, LW_LOG_ERROR)) << c.what;
        } else {
            EXPECT_TRUE(log.Starting("Material '").empty()) << c.what;
        }
        if (!c.prepares) {
            // Prepare failed before anything was touched.
            EXPECT_NE(material->FindAttributeAssociations("doc:Cube"), nullptr);
            EXPECT_NE(material->GetCoreMaterial(1), nullptr);
        }
        if (c.noSurface) {
            EXPECT_EQ(material->GetInstance(0)->coreMaterial, nullptr) << "released by the failed check";
        }
    }
}

// Two updates per case on one material: the first stores markers, the second is compared with
// them. The table moves the value and the two integers one at a time, so a comparison that skips a
// member fails its row.
TEST_F(SceneMaterialBase, ChangedFlagFollowsTheMarkers)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        WeightedValue first, second;
        bool changed;
    };
    // NaN is unequal to itself, so a NaN marker counts as moved even when both updates report it.
    // The rows with NaN would fail if the comparison treated two NaNs as the same value.
    const Case cases[] = {
        {"unset both times", {}, {}, false},
        {"same value", {0.5f, -1, -1}, {0.5f, -1, -1}, false},
        {"value moved", {0.5f, -1, -1}, {0.7f, -1, -1}, true},
        {"NaN both times", {nan, -1, -1}, {nan, -1, -1}, true},
        {"NaN after a value", {0.0f, -1, -1}, {nan, -1, -1}, true},
        {"level moved", {0.0f, 2, 1}, {0.0f, 3, 1}, true},
        {"flag moved", {0.0f, 2, 0}, {0.0f, 2, 1}, true},
    };
    for (const Case& c : cases) {
        // Starts from unset markers again, so the first update does not compare against the
        // previous case.
        material = std::make_unique<TestMaterial>();
        material->markers = c.first;
        ASSERT_TRUE(Update());
        material->markers = c.second;
        // Preset to the wrong answer: an update that succeeds without writing the flag fails the
        // check in either direction.
        bool changed = !c.changed;
        ASSERT_TRUE(Update(0, false, &changed));
        EXPECT_EQ(changed, c.changed) << c.what;
    }
}

// The flag is on when the setting is on and the material does not serve a Custom AOV. One material
// goes through all steps, so the flag has to be both set and cleared on instances that already
// exist.
TEST_F(SceneMaterialBase, GlobalAOFlagReachesEveryInstanceAtEveryUpdate)
{
    struct Step {
        bool setting;
        bool aov;
        bool globalAO;
    };
    // Switched on after the instances exist, instance 0 takes it too; a Custom-AOV material never does.
    const Step steps[] = {{false, false, false}, {true, false, true}, {true, true, false}, {false, false, false}};
    for (const Step& s : steps) {
        frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, s.setting);
        // Needed for the indexing below: without it builds[0] to builds[2] would still be the
        // builds of the first step.
        material->builds.clear();
        ASSERT_TRUE(Update(2, s.aov));
        EXPECT_EQ((material->flags & MATERIALFLAG_GLOBAL_AO) != 0, s.globalAO);
        EXPECT_EQ((material->flags & MATERIALFLAG_AOV) != 0, s.aov);
        ASSERT_EQ(material->GetInstanceCount(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            // Comparing with 1u relies on INSTANCEFLAG_GLOBAL_AO being the lowest bit; if the flag
            // gets another value, these expectations have to change with it.
            EXPECT_EQ(material->GetInstance(i)->flags & INSTANCEFLAG_GLOBAL_AO, s.globalAO ? 1u : 0u)
                << "instance " << i << " setting " << s.setting << " aov " << s.aov;
            // The build reads the flag, so it has to be up to date before BuildShaderGraph runs.
            // Setting it after the build would pass the check above but fail here.
            EXPECT_EQ(material->builds[i].instanceFlags & INSTANCEFLAG_GLOBAL_AO, s.globalAO ? 1u : 0u)
                << "seen by the build of instance " << i;
            // The context hands the build the same material flags that are left on the material
            // after the update.
            EXPECT_EQ(material->builds[i].materialFlags, material->flags);
        }
    }
}

// Runs each combination of outputs twice, without and with the global AO override, and compares
// the core material with the nodes the translator named.
TEST_F(SceneMaterialBase, CoreMaterialChecksTheOutputs)
{
    struct Case {
        const char* what;
        std::vector<const char*> classes;
        // Positions in classes, with -1 for an output that is not used.
        int32_t surface, environment, displacement, volume, light;
        bool preview;
        const char* line; // the refusal, or null when accepted
    };
    // A surface, an environment or a light each suffices alone; a volume has to stand alone. The
    // row "volume with a material as light" breaks two rules and expects the volume message, so
    // the volume check has to come before the check of the light's class. In the row with three
    // nodes, displacement is node 1 and environment node 2.
    const Case cases[] = {
        {"surface", {"Architectural"}, 0, -1, -1, -1, -1, false, nullptr},
        {"environment only", {"Environment"}, -1, 0, -1, -1, -1, false, nullptr},
        {"dome light", {"Light_Dome"}, -1, -1, -1, -1, 0, false, nullptr},
        {"surface, displacement and environment", {"Architectural", "Architectural", "Environment"}, 0, 2, 1, -1, -1,
         false, nullptr},
        {"light beside a surface", {"Architectural", "Light"}, 0, -1, -1, -1, 1, false, nullptr},
        {"material as light", {"Material"}, -1, -1, -1, -1, 0, false,
         "Material 'doc:M': Shader type 'Material' cannot be used as a Light Shader"},
        {"volume with surface", {"Architectural", "Architectural"}, 0, -1, -1, 1, -1, false,
         "Material 'doc:M': Volume Materials should only have a Volume input Shader Node"},
        {"volume with a material as light", {"Architectural", "Material"}, -1, -1, -1, 0, 1, false,
         "Material 'doc:M': Volume Materials should only have a Volume input Shader Node"},
        {"volume alone", {"Volume"}, -1, -1, -1, 0, -1, false, nullptr},
        {"nothing", {}, -1, -1, -1, -1, -1, false, "Material 'doc:M': No Surface Shader Node detected"},
        {"nothing in a preview", {}, -1, -1, -1, -1, -1, true, nullptr},
    };
    // The same outputs with the global AO override active: it wraps a surface and nothing else.
    for (const bool globalAO : {false, true}) {
        for (const Case& c : cases) {
            frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, globalAO);
            // The post is added at the first case with AO and then shared by the remaining ones,
            // since post stays non-null after that.
            if (globalAO && !post)
                AddAmbientOcclusionPost();
            // Built once with a plain surface, so a refusal has a core material to release.
            material = std::make_unique<TestMaterial>();
            ASSERT_TRUE(Update()) << c.what;
            log.Clear();
            // From here on the translator answers as the case says; the next Update rebuilds the
            // existing instance with it.
            material->classes = c.classes;
            material->id = 7;
            material->preview = c.preview;
            material->outputs[MATERIAL_OUTPUT_SURFACE].nodeIndex = c.surface;
            material->outputs[MATERIAL_OUTPUT_ENVIRONMENT].nodeIndex = c.environment;
            material->outputs[MATERIAL_OUTPUT_DISPLACEMENT].nodeIndex = c.displacement;
            material->outputs[MATERIAL_OUTPUT_VOLUME].nodeIndex = c.volume;
            material->outputs[MATERIAL_OUTPUT_LIGHT].nodeIndex = c.light;
            const bool accepted = Update();
            EXPECT_EQ(accepted, c.line == nullptr) << c.what;
            const SceneMaterialInstance* instance = material->GetInstance(0);
            // A refused material must not leave the core material of the earlier update behind:
            // the pointer is cleared and the name has no references left.
            if (!accepted) {
                EXPECT_TRUE(log.Has(c.line, LW_LOG_ERROR)) << c.what;
                EXPECT_EQ(instance->coreMaterial, nullptr) << c.what;
                EXPECT_EQ(LWTest_MaterialRefs("doc:M"), 0) << c.what;
                continue;
            }
            const LWMaterial* core = instance->coreMaterial;
            ASSERT_NE(core, nullptr) << c.what;
            // Maps the -1 of an unused output to null, so it compares directly with what the core
            // returns for a shader that is not set.
            auto node = [&](int32_t index) { return index >= 0 ? instance->nodes[size_t(index)].node : nullptr; };
            // In a preview without a surface the error colour node takes the surface's place, as
            // the instance has no node of its own.
            const LWShaderNode* surface = c.preview ? instance->errorColorNode : node(c.surface);
            // The blender is expected around a real surface alone. An environment, light or volume
            // material keeps a null surface, and the error colour is used unwrapped even with the
            // override on.
            EXPECT_EQ(core->GetSurfaceShader(), globalAO && surface && !c.preview ? instance->aoBlenderNode : surface)
                << c.what << (globalAO ? " with global AO" : "");
            // Checks that the AO node itself is not created either when there is no surface to
            // wrap.
            EXPECT_EQ(instance->aoNode != nullptr, globalAO && c.surface >= 0) << c.what;
            EXPECT_EQ(core->GetFlagShader("LW_SF_ENVIRONMENT"), node(c.environment)) << c.what;
            EXPECT_EQ(core->GetFlagShader("LW_SF_DISPLACEMENT"), node(c.displacement)) << c.what;
            EXPECT_EQ(core->GetFlagShader("LW_SF_VOLUME"), node(c.volume)) << c.what;
            // The id 7 was set after the first update, so it also shows that a later update passes
            // a new id on to the core material.
            EXPECT_EQ(core->GetMaterialId(), 7) << c.what;
            if (c.preview) {
                ASSERT_NE(surface, nullptr);
                EXPECT_STREQ(surface->GetName(), "doc:M_preview_error_color");
                ExpectColor(Color(surface, "color"), 1, 0, 0, 1, "error colour");
            }
        }
    }
}

// A wrong output name is reported but does not fail the update; the surface is still connected
// through output 0.
TEST_F(SceneMaterialBase, SurfaceOutputNameTheNodeLacksKeepsTheFirstOutput)
{
    material->outputs[MATERIAL_OUTPUT_SURFACE].outputName = "no such output";
    ASSERT_TRUE(Update());
    EXPECT_EQ(material->GetInstance(0)->surfaceOutputIndex, 0);
    EXPECT_EQ(material->GetCoreMaterial(0)->GetSurfaceOutputIndex(), 0);
    EXPECT_EQ(log.Starting("Assertion failed").size(), 1u);
}

// Follows the post's settings into the AO node and checks how the override is wired. The update
// runs twice to see that the nodes are reused and that their parameters are written again.
TEST_F(SceneMaterialBase, GlobalAOOverrideTakesThePostsSettings)
{
    frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, true);
    // The distance is a length and takes the scene scale, 100 * 0.01 = 1, while the spread stays
    // at its 0.25.
    frame.sceneScale.scale = 0.01;
    BaseContainer& data = AddAmbientOcclusionPost();
    data.SetInt32(AMBIENTOCCLUSION_SAMPLES, 24);
    data.SetFloat(AMBIENTOCCLUSION_SPREAD, 0.25);
    data.SetBool(AMBIENTOCCLUSION_INVERT, true);
    data.SetBool(AMBIENTOCCLUSION_SELF_ONLY, true);
    ASSERT_TRUE(Update());

    const SceneMaterialInstance* instance = material->GetInstance(0);
    // Kept from the first update so the second can be checked for handing back the same node.
    const LWShaderNode* ao = instance->aoNode;
    LWShaderNode* blender = instance->aoBlenderNode;
    ASSERT_NE(ao, nullptr);
    ASSERT_NE(blender, nullptr);
    // The class default of baseColor is the colour the build sets: moved away, the next build
    // must set it again, on the same nodes.
    blender->SetParameterFloat4(blender->GetParameterIndex("baseColor"), LWVector4{0.5f, 0.5f, 0.5f, 0.5f});
    ASSERT_TRUE(Update());
    EXPECT_EQ(instance->aoNode, ao);
    EXPECT_EQ(instance->aoBlenderNode, blender);
    EXPECT_STREQ(ao->GetName(), "doc:M_global_ao");
    EXPECT_STREQ(blender->GetName(), "doc:M_global_ao_blender");
    EXPECT_EQ(instance->coreMaterial->GetSurfaceShader(), blender);
    EXPECT_EQ(instance->coreMaterial->GetSurfaceOutputIndex(), 0);
    // The translator's surface becomes the layer and the AO result its blend colour, over an
    // opaque black base, so occlusion darkens the surface towards black.
    EXPECT_EQ(Linked(blender, "layerColor1"), instance->nodes[0].node);
    EXPECT_EQ(Linked(blender, "blendColor1"), ao);
    ExpectColor(Color(blender, "baseColor"), 0, 0, 0, 1, "baseColor");

    float distance = 0, spread = 0;
    int32_t samples = 0;
    bool invert = false, self = false;
    EXPECT_TRUE(ao->GetParameterFloat(ao->GetParameterIndex("maxDistance"), distance));
    EXPECT_TRUE(ao->GetParameterFloat(ao->GetParameterIndex("spread"), spread));
    EXPECT_TRUE(ao->GetParameterInt(ao->GetParameterIndex("numSamples"), samples));
    EXPECT_TRUE(ao->GetParameterBool(ao->GetParameterIndex("invert"), invert));
    EXPECT_TRUE(ao->GetParameterBool(ao->GetParameterIndex("sameObjectOnly"), self));
    EXPECT_FLOAT_EQ(distance, 1.0f) << "100 at scene scale 0.01";
    EXPECT_FLOAT_EQ(spread, 0.25f);
    EXPECT_EQ(samples, 24);
    EXPECT_TRUE(invert);
    EXPECT_TRUE(self);
}

// The dark colour is the gradient at 0 and the bright one the gradient at 1. Without a usable
// gradient they fall back to black and white. All cases share one material, so a fallback has to
// be written over the colours left by the case before.
TEST_F(SceneMaterialBase, GlobalAOColoursComeFromThePostsGradient)
{
    frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, true);
    BaseContainer& data = AddAmbientOcclusionPost();
    struct Case {
        const char* what;
        bool gradient;
        bool initFails;
        LWVector4 dark, bright;
    };
    // Knot colours of 0 and 1 sample the same in any colour space. Black and white are also the
    // class defaults, so they follow a gradient that set other colours on the same node.
    const Case cases[] = {
        {"gradient", true, false, {0, 0, 1, 1}, {1, 1, 0, 1}},
        {"no gradient", false, false, {0, 0, 0, 1}, {1, 1, 1, 1}},
        {"gradient again", true, false, {0, 0, 1, 1}, {1, 1, 0, 1}},
        {"gradient not prepared", true, true, {0, 0, 0, 1}, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        // Removed for each case, so "no gradient" does not find the gradient of the case before
        // it.
        data.Remove(AMBIENTOCCLUSION_GRADIENT);
        if (c.gradient) {
            GradientKnot dark, bright;
            dark.color = Vector(0, 0, 1);
            bright.color = Vector(1, 1, 0);
            bright.position = 1.0;
            // The knots go in with the bright one first, so the expected colours come out only if
            // the position decides and not the order in the list.
            data.Set(AMBIENTOCCLUSION_GRADIENT, HostVariant(std::make_shared<Gradient>(std::vector{bright, dark})));
        }
        // With this on, the container still holds a gradient, but its preparation fails and the
        // fallback colours are due.
        host().SetGradientInitRenderFails(c.initFails);
        ASSERT_TRUE(Update()) << c.what;
        const LWShaderNode* ao = material->GetInstance(0)->aoNode;
        ASSERT_NE(ao, nullptr);
        const LWVector4 d = Color(ao, "dark"), b = Color(ao, "bright");
        ExpectColor(d, c.dark.x, c.dark.y, c.dark.z, c.dark.w, c.what);
        ExpectColor(b, c.bright.x, c.bright.y, c.bright.z, c.bright.w, c.what);
    }
    // The last case leaves the failure switched on; it is undone so that it does not stay set on
    // the host.
    host().SetGradientInitRenderFails(false);
}

// Builds a material with the override, takes away one of its conditions and updates again. The two
// AO nodes have to be released, and the surface has to be the translator's own node once more.
TEST_F(SceneMaterialBase, GlobalAOOverrideLeftOutReleasesItsNodes)
{
    struct Case {
        const char* what;
        std::function<void(BaseContainer&)> change;
    };
    const Case cases[] = {
        {"setting off", [this](BaseContainer&) { frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, false); }},
        {"post disabled", [this](BaseContainer&) { post->SetBits(post->GetBits() | BIT_DISABLED); }},
        {"post not applied", [](BaseContainer& d) { d.SetBool(AMBIENTOCCLUSION_APPLY, false); }},
        {"post removed",
         [this](BaseContainer&) {
             post->Destroy();
             // Cleared with the destruction, so the clean-up at the end of the loop does not
             // destroy the same post twice.
             post = nullptr;
         }},
    };
    for (const Case& c : cases) {
        material = std::make_unique<TestMaterial>();
        // Switched on again for each case, because the case "setting off" leaves it off.
        frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, true);
        BaseContainer& data = AddAmbientOcclusionPost();
        ASSERT_TRUE(Update()) << c.what;
        ASSERT_NE(material->GetInstance(0)->aoBlenderNode, nullptr) << c.what;

        // For the removed post this also ends the container behind data, so data must not be used
        // after this call.
        c.change(data);
        ASSERT_TRUE(Update()) << c.what;
        const SceneMaterialInstance* instance = material->GetInstance(0);
        EXPECT_EQ(instance->aoNode, nullptr) << c.what;
        EXPECT_EQ(instance->aoBlenderNode, nullptr) << c.what;
        // A count of zero shows that the references were given back to the core, which the null
        // pointers above could not tell.
        EXPECT_EQ(LWTest_ShaderNodeRefs("doc:M_global_ao"), 0) << c.what;
        EXPECT_EQ(LWTest_ShaderNodeRefs("doc:M_global_ao_blender"), 0) << c.what;
        // Node 0 is connected directly; a core material still pointing at the released blender
        // would fail here.
        EXPECT_EQ(instance->coreMaterial->GetSurfaceShader(), instance->nodes[0].node) << c.what;
        if (post)
            post->Destroy();
        post = nullptr;
    }
}

// Brings every kind of state into play first, with three instances, AO nodes, the error colour, an
// id, flags, markers and acquired classes, and then expects Reset to clear it all.
TEST_F(SceneMaterialBase, ResetReturnsToANewMaterial)
{
    frame.renderSettings.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, true);
    AddAmbientOcclusionPost();
    material->id = 7;
    material->preview = true;
    material->markers = WeightedValue{0.5f, 3, 1};
    ASSERT_TRUE(Update(2));
    // Each name is released: the core answers an unknown one with an error line.
    material->acquiredShaderClasses.push_back(LWString("Architectural"));
    material->acquiredShaderClasses.push_back(LWString("NoSuchClass"));
    // Without this check the zero count after Reset could be met by a material that never had
    // nodes.
    ASSERT_GT(LWTest_ShaderNodeCount(), 0);

    material->Reset();
    EXPECT_EQ(material->GetInstanceCount(), 0u);
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0) << "entry, AO, blender and error colour nodes";
    EXPECT_EQ(LWTest_MaterialCount(), 0);
    EXPECT_EQ(material->materialId, 0);
    EXPECT_EQ(material->flags, 0u);
    EXPECT_FLOAT_EQ(material->changeMarkers.value, 0.0f);
    EXPECT_EQ(material->changeMarkers.count, -1);
    EXPECT_EQ(material->changeMarkers.id, -1);
    EXPECT_TRUE(material->attributeAssociations.bindings.empty());
    EXPECT_TRUE(material->attributeAssociations.highestInstance.empty());
    EXPECT_TRUE(material->acquiredShaderClasses.empty());
    // Two classes were queued but one line is expected: "Architectural" is known and released
    // silently, while "NoSuchClass" is reported.
    EXPECT_EQ(log.Starting("LW_ShaderClass_Release").size(), 1u);
    EXPECT_TRUE(log.Has("LW_ShaderClass_Release: unknown shader class 'NoSuchClass'", LW_LOG_ERROR));

    // The next update starts from instance 0 again.
    material->builds.clear();
    // One build, for one instance: neither the earlier hint of 2 nor an old association may bring
    // the other instances back.
    ASSERT_TRUE(Update(0));
    ASSERT_EQ(material->builds.size(), 1u);
    EXPECT_EQ(material->GetInstanceCount(), 1u);
}

// Works on an instance without a material around it, to follow the list of entries and the node
// references through reuse, replacement, failure and erasure.
TEST_F(SceneMaterialBase, AcquireNodeReusesByNameAndClass)
{
    SceneMaterialInstance instance;
    ChangeCollector collector;
    LWShaderNode* first = instance.AcquireNode("doc:M.a", "Architectural", {"x"}, &collector);
    LWShaderNode* second = instance.AcquireNode("doc:M.b", "Architectural", {}, &collector);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(collector.HasChanged());

    // A fresh collector is needed because the first one already reports a change from creating the
    // two nodes.
    collector = ChangeCollector();
    EXPECT_EQ(instance.AcquireNode("doc:M.a", "Architectural", {}, &collector), first);
    EXPECT_FALSE(collector.HasChanged()) << "a reused node is no change";
    // The reusing call passed an empty set of names, and the entry keeps the set it was created
    // with.
    EXPECT_EQ(instance.nodes[0].names, std::set<std::string>{"x"});

    // Another class: a new node of the same name in the same entry.
    LWShaderNode* replaced = instance.AcquireNode("doc:M.a", "Environment", {"y"}, &collector);
    ASSERT_NE(replaced, nullptr);
    EXPECT_TRUE(collector.HasChanged());
    ASSERT_EQ(instance.nodes.size(), 2u);
    // The replacement stays at position 0. Outputs refer to nodes by position, so appending it
    // instead would shift what they mean.
    EXPECT_EQ(instance.nodes[0].node, replaced);
    EXPECT_STREQ(replaced->GetClassName(), "Environment");
    EXPECT_EQ(instance.nodes[0].names, std::set<std::string>{"y"});
    EXPECT_EQ(instance.nodes[1].node, second);

    // A class the core lacks: null, and the replaced entry stays empty.
    EXPECT_EQ(instance.AcquireNode("doc:M.b", "NoSuchClass", {}, &collector), nullptr);
    // The old node is given up before the new one is known to exist, so a failure leaves an empty
    // entry that keeps its position. Code that walks nodes has to expect null there.
    EXPECT_EQ(instance.nodes[1].node, nullptr);
    EXPECT_EQ(LWTest_ShaderNodeRefs("doc:M.b"), 0);

    // Erasing an entry moves the later ones down; the node is the caller's again.
    ASSERT_NE(instance.AcquireNode("doc:M.c", "Architectural", {}, &collector), nullptr);
    // Taken straight from the core, so the instance does not know it. EraseNode has to refuse it,
    // and the test releases its own reference.
    LWShaderNode* other = LW_ShaderNode_Get("doc:N.a", "Architectural");
    EXPECT_FALSE(instance.EraseNode(other));
    LW_ShaderNode_Release(other);
    // The entries were the replaced node, an empty one and "doc:M.c"; removing the first leaves
    // the empty one at 0 and "doc:M.c" at 1.
    EXPECT_TRUE(instance.EraseNode(replaced));
    ASSERT_EQ(instance.nodes.size(), 2u);
    EXPECT_EQ(instance.nodes[0].node, nullptr);
    ASSERT_NE(instance.nodes[1].node, nullptr);
    EXPECT_STREQ(instance.nodes[1].node->GetName(), "doc:M.c");
    // EraseNode drops the entry but not the reference, so without this release the count below
    // would not reach zero.
    LW_ShaderNode_Release(replaced);

    // Nothing in the test releases this reference; it has to go with the instance at the end of
    // the body, or the material count in TearDown fails.
    instance.coreMaterial = LW_Material_Get("doc:M");
    instance.ReleaseShaderNodes();
    EXPECT_TRUE(instance.nodes.empty());
    EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
    EXPECT_NE(instance.coreMaterial, nullptr) << "the core material stays";
}

} // namespace
