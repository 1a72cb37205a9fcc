// The standard material translator: the form chosen by render setting 20918, its output slots,
// node naming, baked channel textures and the channel recipes the forms share, read back from the
// core's nodes.
#include "support/CoreNodeValues.h"
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "ShaderCatalogue.h"
#include "StandardMaterial.h"
#include "base/Files.h"
#include "base/Names.h"

#include <kxhost/document.h>
#include <lw/lwcore.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using corenode::Bool;
using corenode::Color;
using corenode::Float;
using corenode::Float3;
using corenode::Int;
using corenode::Link;
using corenode::String;

// Each test gets a fresh document with one material M and a build context wired to the fixture's
// own members. A test writes channel settings through Data(), calls one translator method with
// ctx, then looks up the nodes that landed in instance by name and reads their values and links.
// Nodes belong to instance from then on, and TearDown expects the core's node count to be back at
// zero, so a node obtained any other way has to be released by the test itself.
class StandardMaterialTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        // A fatal failure here leaves SetUp early. GoogleTest then skips the test body but still
        // runs TearDown, which copes with a null material and an empty folder path.
        ASSERT_TRUE(ShaderCatalogue::Create());
        log.Attach();
        // The process id keeps test processes that run side by side out of each other's images.
        // Tests within one process share the path, which is why TearDown removes the folder.
        folder = std::filesystem::temp_directory_path() / ("lwkx-stdmat-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        // This prefix and the material name M make up the "doc:M." that starts the node names
        // expected below.
        frame.namePrefix = "doc:";
        frame.renderData = doc().AddRenderSettings("Final");
        frame.textures.Rebind(&doc(), nullptr, nullptr, 0, nullptr);
        host = doc().AddMaterial(Mmaterial, "M");
        material = std::make_unique<StandardMaterial>();
        // Index 0 leaves the instance out of node names; an index of 2 would give "M@[2]".
        instance.index = 0;
        // The context keeps addresses, not copies. A test can therefore change a setting in frame
        // after this point, or point collector or instance at an object of its own.
        ctx.document = &doc();
        ctx.material = host;
        ctx.users = &users;
        ctx.colorConverter = &frame.colorConverter;
        ctx.collector = &collector;
        ctx.instance = &instance;
        // This and attributeAssociations below point into the translator, so material has to exist
        // before the context is filled, and ctx must not be used once TearDown resets it.
        ctx.acquiredShaderClasses = &material->acquiredShaderClasses;
        ctx.frame = &frame;
        ctx.attributeAssociations = &material->attributeAssociations;
        ctx.changeMarkers = &markers;
    }
    void TearDown() override
    {
        // Nodes go first, then the translator, and then the count is checked while the core and
        // the catalogue are still up. Resetting the core earlier would defeat the check for leaked
        // nodes.
        instance.Release();
        material.reset();
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        std::filesystem::remove_all(folder);
        HostDocumentFixture::TearDown();
    }

    // Hands out a reference to the material's own container, so a value set here is what the next
    // build call reads.
    BaseContainer& Data() { return *host->GetDataInstance(); }
    // A one-pixel image the core can read, behind a bitmap shader with that value range and exposure.
    HostShader* Bitmap(const std::string& name, double minimum = 0.0, double maximum = 1.0, double exposure = 0.0)
    {
        // The shader's name is also the file name, so two bitmaps in one test need different names
        // to get separate images.
        const std::string path = (folder / (name + ".ppm")).string();
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // disk before anything opens the file. The format has no alpha channel.
        std::ofstream(path) << "P3\n1 1\n255\n200 100 50\n";
        kxhost::Element* shader = host->AddShader(Xbitmap, name);
        BaseContainer& data = *shader->GetDataInstance();
        data.Set(BITMAP_FILE, HostVariant(HostPath(HostString(path.c_str()))));
        data.SetFloat(BITMAP_VALUE_A, minimum);
        data.SetFloat(BITMAP_VALUE_B, maximum);
        data.SetFloat(BITMAP_VALUE_C, exposure);
        return shader->ToShader();
    }
    // Gives the "{hex}" tail that texture nodes carry. It comes from the shader's marker, so two
    // shaders baked under the same channel name get separate nodes.
    std::string Suffix(const HostShader* shader) const { return "{" + UniqueIdHex(shader->GetMarker()) + "}"; }

    // Searches the instance's entries in order, skipping those without a node. Null means no such
    // node was acquired, which tests also use to check that a node is absent.
    LWShaderNode* Node(const std::string& name) const
    {
        for (const ShaderNodeEntry& entry : instance.nodes)
            if (entry.node && name == entry.node->GetName())
                return entry.node;
        return nullptr;
    }
    // Gives the position that an output slot should hold. A missing node yields -1, the same value
    // as an empty slot, so comparing the two proves something just when the node is known to
    // exist.
    int32_t IndexOf(const std::string& name) const
    {
        for (size_t i = 0; i < instance.nodes.size(); ++i)
            if (instance.nodes[i].node && name == instance.nodes[i].node->GetName())
                return int32_t(i);
        return -1;
    }

    LogCapture log;
    std::filesystem::path folder;
    FrameInfo frame;
    kxhost::Material* host = nullptr;
    std::unique_ptr<StandardMaterial> material;
    // The output slots of material are indices into this instance's nodes, so they go stale as
    // soon as the nodes are released.
    SceneMaterialInstance instance;
    TrackedObjectSet users;
    ChangeCollector collector;
    // BuildDisplacement reports here through ctx.changeMarkers: value takes the displacement
    // amount, count and id the tessellation integers.
    WeightedValue markers;
    MaterialBuildContext ctx;
};

// A failure is reported at a line inside this helper, so the what text is what tells which case
// failed. EXPECT is used so that all components are compared even after a mismatch.
void ExpectVector(const LWVector4& v, float x, float y, float z, float w, const std::string& what)
{
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
    EXPECT_FLOAT_EQ(v.z, z) << what;
    EXPECT_FLOAT_EQ(v.w, w) << what;
}

void ExpectVector(const LWVector3& v, float x, float y, float z, const std::string& what)
{
    EXPECT_FLOAT_EQ(v.x, x) << what;
    EXPECT_FLOAT_EQ(v.y, y) << what;
    EXPECT_FLOAT_EQ(v.z, z) << what;
}

// The setters change what the core would change and report it; what the node holds is skipped.
TEST_F(StandardMaterialTest, SettersReportAndChangeWhatTheCoreWould)
{
    // Keeps the flag of each Notify call in order, so a test can count the reports. NotifyBits is
    // dropped, so a report made that way would not show in notes.
    struct Recorder final : ChangeSink {
        void Notify(bool changed) override { notes.push_back(changed); }
        void NotifyBits(uint32_t) override {}
        bool HasChanged() const override { return false; }
        void MarkChanged() override {}
        std::vector<bool> notes;
    } recorder;
    ctx.collector = &recorder;
    // These two nodes come straight from the core and never enter instance, hence the explicit
    // releases at the end of the test.
    LWShaderNode* node = LW_ShaderNode_Get("setters.diffuse", "KXLegacyDiffuse");
    LWShaderNode* source = LW_ShaderNode_Get("setters.split", "LWColorSplitter");
    ASSERT_TRUE(node && source);
    const float nan = std::nanf("");
    node->BeginUpdate();
    // A NaN never equals itself, so the core takes it each time; -0 equals the 0 it holds.
    for (float v : {0.25f, 0.25f, nan, nan, 0.0f, -0.0f})
        SetNodeFloat(node, "diffuse_roughness", v, ctx);
    // The two zeros compare equal, so the sign bit is the one way to see that the -0 was skipped
    // and the earlier +0 is still held.
    EXPECT_FALSE(std::signbit(Float(node, "diffuse_roughness")));
    SetNodeRGBA(node, "diffuse_color", LWVector4{0.5f, 0.5f, 0.5f, 1.0f}, ctx);
    SetNodeRGBA(node, "diffuse_color", LWVector4{0.5f, 0.5f, 0.5f, 1.0f}, ctx);
    // The colour differs from the one before in alpha alone, and that has to count as a change.
    SetNodeRGBA(node, "diffuse_color", LWVector4{0.5f, 0.5f, 0.5f, 0.0f}, ctx);
    // The input has no link yet, so this call must report nothing.
    UnlinkNodeParameter(node, "bump_input", ctx);
    LinkNodeParameter(node, "bump_input", source, "outR", ctx);
    LinkNodeParameter(node, "bump_input", source, "outR", ctx);
    LinkNodeParameter(node, "bump_input", source, "outG", ctx);
    UnlinkNodeParameter(node, "bump_input", ctx);
    UnlinkNodeParameter(node, "bump_input", ctx);
    EXPECT_NE(node->EndUpdate(), 0u);
    // A value or link the node holds already is not written, so the collector hears only the
    // nine changes (each NaN is one).
    EXPECT_EQ(recorder.notes, std::vector<bool>(9, true));
    // An edit of values the node holds already writes nothing.
    recorder.notes.clear();
    // The values below are those the first edit ended on: roughness 0, alpha 0 and no link.
    // EndUpdate answers 0 when the edit changed nothing.
    node->BeginUpdate();
    SetNodeFloat(node, "diffuse_roughness", 0.0f, ctx);
    SetNodeRGBA(node, "diffuse_color", LWVector4{0.5f, 0.5f, 0.5f, 0.0f}, ctx);
    UnlinkNodeParameter(node, "bump_input", ctx);
    EXPECT_EQ(node->EndUpdate(), 0u);
    EXPECT_TRUE(recorder.notes.empty());
    LW_ShaderNode_Release(node);
    LW_ShaderNode_Release(source);
}

TEST_F(StandardMaterialTest, OutputSlotsStartEmptyAndEveryBuildClearsThem)
{
    for (int32_t slot = 0; slot < MATERIAL_OUTPUT_COUNT; ++slot) {
        MaterialOutput out;
        // Index and name are filled with junk first, so a GetOutput that returned true without
        // writing would be caught.
        out.nodeIndex = 7;
        out.outputName = "old";
        ASSERT_TRUE(material->GetOutput(slot, out)) << slot;
        EXPECT_EQ(out.nodeIndex, -1) << slot;
        EXPECT_TRUE(out.outputName.empty()) << slot;
    }
    // Slot 4 is set by hand although the instance has no nodes, which shows that GetOutput passes
    // on the stored index.
    material->outputNodes[4] = 2;
    MaterialOutput out;
    ASSERT_TRUE(material->GetOutput(4, out));
    EXPECT_EQ(out.nodeIndex, 2);

    log.Clear();
    // Ids on either side of the valid slots are refused. Each logs one assertion, and the log was
    // cleared just before, so the count is exactly two.
    EXPECT_FALSE(material->GetOutput(6, out));
    EXPECT_FALSE(material->GetOutput(-1, out));
    EXPECT_EQ(log.Assertions(), 2u);
    log.Clear();

    // The architectural form does not write slot 1: a displacement left by another form must go.
    for (Int32 mode : {1, 2, 0, 3, -5}) {
        // A stale index goes into every slot, so a -1 found afterwards must have been written by
        // this build.
        for (int32_t& slot : material->outputNodes)
            slot = 5;
        frame.renderSettings.SetInt32(RS_STANDARD_MATERIAL_MODE, mode);
        material->BuildShaderGraph(ctx);
        // The surface slot is left out because each form fills it, as the next test checks.
        for (int32_t slot : {MATERIAL_OUTPUT_DISPLACEMENT, MATERIAL_OUTPUT_VOLUME, MATERIAL_OUTPUT_LIGHT,
                             MATERIAL_OUTPUT_RESERVED})
            EXPECT_EQ(material->outputNodes[slot], -1) << "mode " << mode << " slot " << slot;
        // Without this the next mode would start with the nodes of the previous form still in the
        // instance.
        instance.ReleaseShaderNodes();
    }
}

TEST_F(StandardMaterialTest, FormFollowsTheModeSetting)
{
    struct Case {
        Int32 mode;
        const char* surfaceClass; // or the prefix of the legacy layers' classes
    };
    // Modes 1 and 2 have forms of their own. The values outside 0 to 2, here 3 and -5, end up with
    // the same legacy layers as 0.
    const Case cases[] = {{1, "Architectural"}, {2, "Material"}, {0, "KXLegacy"}, {3, "KXLegacy"}, {-5, "KXLegacy"}};
    for (const Case& c : cases) {
        instance.ReleaseShaderNodes();
        frame.renderSettings.SetInt32(RS_STANDARD_MATERIAL_MODE, c.mode);
        ASSERT_TRUE(material->BuildShaderGraph(ctx)) << c.mode;
        const int32_t surface = material->outputNodes[MATERIAL_OUTPUT_SURFACE];
        // Both bounds are asserted before the slot is used as an index, since an empty slot's -1
        // would turn into a huge size_t.
        ASSERT_GE(surface, 0) << c.mode;
        ASSERT_LT(size_t(surface), instance.nodes.size()) << c.mode;
        const std::string cls = instance.nodes[size_t(surface)].node->GetClassName();
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test. It is needed because the legacy form's surface may be one of several KXLegacy
        // classes.
        EXPECT_EQ(cls.rfind(c.surfaceClass, 0), 0u) << c.mode << ": " << cls;
    }
}

TEST_F(StandardMaterialTest, NodesAreNamedAfterTheInstanceAndReusedByName)
{
    LWShaderNode* bump = material->AcquireNamedNode("BumpMap", "Bump", "", ctx);
    ASSERT_NE(bump, nullptr);
    EXPECT_STREQ(bump->GetName(), "doc:M.Bump");
    // The fourth argument's neighbour, the suffix "3fa0", is added in braces. It makes a different
    // name from the plain "Bump", so a second node is created.
    LWShaderNode* baked = material->AcquireNamedNode("TextureSampler", "Bump", "3fa0", ctx);
    ASSERT_NE(baked, nullptr);
    EXPECT_STREQ(baked->GetName(), "doc:M.Bump{3fa0}");
    // The same name leads back to the same node and adds no entry, which is why the instance still
    // holds two.
    EXPECT_EQ(material->AcquireNamedNode("BumpMap", "Bump", "", ctx), bump);
    EXPECT_EQ(instance.nodes.size(), 2u);

    // A second instance of the material names its nodes apart.
    SceneMaterialInstance second;
    second.index = 2;
    ctx.instance = &second;
    LWShaderNode* other = material->AcquireNamedNode("BumpMap", "Bump", "", ctx);
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->GetName(), "doc:M@[2].Bump");

    log.Clear();
    // An unknown class gives null and an error that names both the material instance and the node.
    EXPECT_EQ(material->AcquireNamedNode("NoSuchClass", "Odd", "", ctx), nullptr);
    EXPECT_TRUE(log.Has("StandardMaterial: Material 'doc:M@[2]': Could not create ShaderNode 'doc:M@[2].Odd'",
                        LW_LOG_ERROR));
    // second is a local object, so its node has to be released before TearDown counts, and ctx
    // must stop pointing at it before it goes out of scope.
    second.Release();
    ctx.instance = &instance;
}

TEST_F(StandardMaterialTest, BakedTexturesAreSampledWithTheirRangeAndExposure)
{
    frame.notRenderSetting20302 = true;
    struct Case {
        const char* what;
        double minimum, maximum, exposure;
        uint32_t flags;
        bool normalMap;
        bool range; // behind an LWColorRange
        float gain;
    };
    // The gain is two to the power of the exposure, so -3 gives 0.125. The normal map has the same
    // range, exposure and raw flag as the case before it, yet expects no range node and no colour
    // space: none of them applies there.
    const Case cases[] = {
        {"unit range", 0.0, 1.0, 0.0, 0, false, false, 1.0f},
        {"wider range, darker, data with alpha", -2.0, 3.0, -3.0, CONVERT_RAW | CONVERT_ALPHA_FROM_LUMA, false, true,
         0.125f},
        {"normal map", -2.0, 3.0, -3.0, CONVERT_RAW, true, false, 1.0f},
    };
    int n = 0;
    for (const Case& c : cases) {
        HostShader* shader = Bitmap("B" + std::to_string(n++), c.minimum, c.maximum, c.exposure);
        LWShaderNode* out = nullptr;
        LWShaderNode* sampler = nullptr;
        std::string output;
        // out is the node a channel should link to, while sampler is the texture node itself. They
        // differ when a range node is put in between.
        ASSERT_TRUE(material->BakeShaderToTexture(out, output, &sampler, c.normalMap, "Tex", shader, c.flags, ctx))
            << c.what;
        ASSERT_NE(out, nullptr) << c.what;
        const std::string name = "doc:M.Tex" + Suffix(shader);
        LWShaderNode* texture = Node(name);
        ASSERT_NE(texture, nullptr) << c.what;
        LWTexture* file = nullptr;
        EXPECT_TRUE(texture->GetParameterTexture(texture->GetParameterIndex("tex0"), file)) << c.what;
        EXPECT_NE(file, nullptr) << c.what << ": the bitmap's own file";

        if (c.normalMap) {
            EXPECT_STREQ(texture->GetClassName(), "NormalMap") << c.what;
            EXPECT_EQ(out, texture) << c.what;
            EXPECT_EQ(output, "outDisplacementVector") << c.what;
            EXPECT_EQ(sampler, nullptr) << c.what;
            EXPECT_EQ(String(texture, "tex0_colorSpace"), "") << c.what;
        } else {
            EXPECT_STREQ(texture->GetClassName(), "TextureSampler") << c.what;
            EXPECT_EQ(sampler, texture) << c.what;
            EXPECT_EQ(output, "outColor") << c.what;
            // The gain goes into the three colour components and leaves the fourth at 1; alpha has
            // a multiplier of its own, checked next.
            ExpectVector(Color(texture, "color_multiplier"), c.gain, c.gain, c.gain, 1.0f, c.what);
            EXPECT_FLOAT_EQ(Float(texture, "alpha_multiplier"), c.gain) << c.what;
            EXPECT_EQ(Bool(texture, "alpha_is_luminance_if_missing"), (c.flags & CONVERT_ALPHA_FROM_LUMA) != 0);
            EXPECT_EQ(String(texture, "tex0_colorSpace"), c.flags & CONVERT_RAW ? "LW_INPUT_COLORSPACE_RAW" : "")
                << c.what;
        }
        // The range node's name takes the marker at its end: "doc:M.Tex{id}" becomes
        // "doc:M.Tex.ColorRange{id}". So the suffix is cut off and put back after the new part.
        LWShaderNode* range = Node(name.substr(0, name.size() - Suffix(shader).size()) + ".ColorRange" + Suffix(shader));
        if (c.range) {
            ASSERT_NE(range, nullptr) << c.what;
            EXPECT_EQ(out, range) << c.what;
            EXPECT_EQ(Link(range, "input"), name + ".outColor") << c.what;
            // The shader's range of -2 to 3 is mapped onto 0 to 1, so an input of 0 comes out as
            // 0.4. Clamping is off, so values beyond the range are not cut, and alpha is not
            // remapped.
            ExpectVector(Color(range, "old_min"), -2, -2, -2, 0, c.what);
            ExpectVector(Color(range, "old_max"), 3, 3, 3, 1, c.what);
            ExpectVector(Color(range, "new_min"), 0, 0, 0, 0, c.what);
            ExpectVector(Color(range, "new_max"), 1, 1, 1, 1, c.what);
            EXPECT_FALSE(Bool(range, "clamp")) << c.what;
            EXPECT_FALSE(Bool(range, "applyToAlpha")) << c.what;
        } else {
            EXPECT_EQ(range, nullptr) << c.what;
        }
        // When no range node was added, out and sampler are the same node, and the test below
        // keeps it from being closed twice. For a normal map sampler is null and out is the one to
        // close.
        CloseNode(sampler, ctx);
        if (out != sampler)
            CloseNode(out, ctx);
    }
    EXPECT_TRUE(LWTest_ShaderErrors().empty());

    // A shader that needs the baker gives no node while baking fails (a bitmap shader without a
    // file has no image): the channel keeps its values.
    HostShader* noise = host->AddShader(Xbitmap, "Noise")->ToShader();
    LWShaderNode* out = nullptr;
    std::string output;
    const size_t before = instance.nodes.size();
    // A failed bake still returns true, so the caller has to look at the node pointer to learn
    // whether there is anything to link.
    EXPECT_TRUE(material->BakeShaderToTexture(out, output, nullptr, false, "Tex", noise, 0, ctx));
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(instance.nodes.size(), before);
    EXPECT_TRUE(log.Has("Could not bake 'Noise' shader"));
}

TEST_F(StandardMaterialTest, ChannelLinksThatNameNoShaderGiveNoNode)
{
    // 8005 holds nothing, 8006 a number, 8007 a link to a shader that was deleted.
    Data().SetInt32(8006, 4);
    kxhost::Element* gone = host->AddShader(Xbitmap, "Gone");
    // The link is made while the shader still exists and the shader is destroyed afterwards; that
    // order is what leaves a link without a target.
    Data().SetLink(8007, gone->ToShader());
    gone->Destroy();
    for (Int32 id : {8005, 8006, 8007}) {
        LWShaderNode* node = nullptr;
        LWShaderNode* sampler = nullptr;
        std::string output;
        // Both routes, direct conversion and baking, must treat such a link as an unused channel:
        // success, with the node pointers left null.
        EXPECT_TRUE(material->ConvertChannelLink(node, output, "C", id, ctx, 0)) << id;
        EXPECT_EQ(node, nullptr) << id;
        EXPECT_TRUE(material->BakeChannelLink(node, output, &sampler, false, "C", id, 0, ctx)) << id;
        EXPECT_EQ(node, nullptr) << id;
        EXPECT_EQ(sampler, nullptr) << id;
    }
    EXPECT_TRUE(instance.nodes.empty());
}

TEST_F(StandardMaterialTest, EnvironmentIsPlacedMirroredAndTurnedAboutY)
{
    Data().SetLink(8005, Bitmap("Sky"));
    LWShaderNode* environment = nullptr;
    ASSERT_TRUE(material->BuildEnvironment(ctx, environment));
    ASSERT_NE(environment, nullptr);
    EXPECT_STREQ(environment->GetName(), "doc:M.Environment");
    EXPECT_STREQ(environment->GetClassName(), "Environment");
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_ENVIRONMENT], IndexOf("doc:M.Environment"));
    LWTexture* file = nullptr;
    EXPECT_TRUE(environment->GetParameterTexture(environment->GetParameterIndex("tex0"), file));
    EXPECT_NE(file, nullptr);

    // A setter answers 0 for the value it already holds.
    const float c = std::cos(-1.5707964f);
    LWMatrix4x4 expected;
    // This is the Y rotation by minus a quarter turn with its X row negated, which is the
    // mirroring. The float angle is not exactly half of pi, so c is about -4.4e-8 rather than 0.
    // Writing the entries with c keeps them equal to what the translator computed.
    const float rows[4][4] = {{-c, 0, -1, 0}, {0, 1, 0, 0}, {-1, 0, c, 0}, {0, 0, 0, 1}};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            expected.m[i][j] = rows[i][j];
    const int index = environment->GetParameterIndex("placementMatrix");
    environment->BeginUpdate();
    // The setter serves as a comparison: 0 means the node already held this matrix. It has to be
    // called inside an update.
    EXPECT_EQ(environment->SetParameterMatrix(index, expected), 0);
    environment->EndUpdate();

    LWMatrix4x4 rotation;
    // An angle of 0.5 has a clearly different sine and cosine, so a swapped term or a wrong sign
    // would show. That sets the convention: minus sine in row 0, plus sine in row 2.
    MakeRotationMatrixY(rotation, 0.5f);
    EXPECT_FLOAT_EQ(rotation.m[0][0], std::cos(0.5f));
    EXPECT_FLOAT_EQ(rotation.m[0][2], -std::sin(0.5f));
    EXPECT_FLOAT_EQ(rotation.m[2][0], std::sin(0.5f));
    EXPECT_FLOAT_EQ(rotation.m[1][1], 1.0f);
    EXPECT_FLOAT_EQ(rotation.m[3][1], 0.0f);
}

TEST_F(StandardMaterialTest, AlphaCutOutFollowsImageAlphaAndInversion)
{
    LWShaderNode* main = material->AcquireNamedNode("Material", "Main", "", ctx);
    ASSERT_NE(main, nullptr);
    HostShader* alpha = Bitmap("Alpha");
    const std::string sampler = "doc:M.AlphaTexture" + Suffix(alpha);
    Data().SetLink(8007, alpha);
    Data().SetBool(2008, true);
    // The image alpha switch picks the route: the splitter's alpha output, or the texture's
    // colour. The scales and offsets are those expected on the texture node.
    struct Case {
        bool imageAlpha, hostInvert, flip;
        bool viaSplitter;
        float alphaScale, alphaOffset, colorScale, colorOffset;
    };
    // The host's inversion and flip cancel each other when both are set. An inversion is a scale
    // of -1 with an offset of 1, so 0.25 becomes 0.75, and it is applied on the route in use while
    // the other keeps 1 and 0.
    const Case cases[] = {
        {true, false, false, true, 1, 0, 1, 0},  {true, true, false, true, -1, 1, 1, 0},
        {false, false, false, false, 1, 0, 1, 0}, {false, true, false, false, 1, 0, -1, 1},
        {false, false, true, false, 1, 0, -1, 1}, {true, true, true, true, 1, 0, 1, 0},
    };
    for (const Case& c : cases) {
        const std::string what = std::string("R ") + (c.imageAlpha ? "1" : "0") + " inv " + (c.hostInvert ? "1" : "0") +
                                 " flip " + (c.flip ? "1" : "0");
        Data().SetBool(1013, c.imageAlpha);
        Data().SetBool(1014, c.hostInvert);
        // Nodes are not released between cases, so each build must also write the neutral values
        // back; a -1 left by the previous case would fail here.
        ASSERT_TRUE(material->BuildAlphaCutout(ctx, main, "opacity_color", c.flip)) << what;
        EXPECT_EQ(Link(main, "opacity_color"), c.viaSplitter ? "doc:M.TransparencySplitter.outA" : sampler + ".outColor")
            << what;
        LWShaderNode* texture = Node(sampler);
        ASSERT_NE(texture, nullptr) << what;
        EXPECT_FLOAT_EQ(Float(texture, "alpha_multiplier"), c.alphaScale) << what;
        EXPECT_FLOAT_EQ(Float(texture, "alpha_offset"), c.alphaOffset) << what;
        ExpectVector(Color(texture, "color_multiplier"), c.colorScale, c.colorScale, c.colorScale, 1.0f, what);
        ExpectVector(Float3(texture, "color_offset"), c.colorOffset, c.colorOffset, c.colorOffset, what);
        if (c.viaSplitter) {
            EXPECT_EQ(Link(Node("doc:M.TransparencySplitter"), "input"), sampler + ".outColor") << what;
        }
    }

    // Off, the target loses its link and is opaque again; a float target takes 1.
    Data().SetBool(2008, false);
    ASSERT_TRUE(material->BuildAlphaCutout(ctx, main, "opacity_color", false));
    EXPECT_EQ(Link(main, "opacity_color"), "");
    ExpectVector(Color(main, "opacity_color"), 1, 1, 1, 1, "off");
    LWShaderNode* architectural = material->AcquireNamedNode("Architectural", "Arch", "", ctx);
    ASSERT_NE(architectural, nullptr);
    architectural->BeginUpdate();
    // Starting from 0.25 shows that the 1 found below was written by the build and is not just the
    // class default.
    architectural->SetParameterFloat(architectural->GetParameterIndex("cutout_opacity"), 0.25f);
    architectural->EndUpdate();
    ASSERT_TRUE(material->BuildAlphaCutout(ctx, architectural, "cutout_opacity", false));
    EXPECT_FLOAT_EQ(Float(architectural, "cutout_opacity"), 1.0f);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

TEST_F(StandardMaterialTest, DisplacementFollowsItsTypeAndMarksTessellation)
{
    Data().SetBool(2012, true);
    HostShader* height = Bitmap("Height");
    Data().SetLink(8009, height);
    Data().SetFloat(1025, 2.0);
    Data().SetFloat(1026, 3.0); // P = 6
    struct Case {
        Int32 type;
        int32_t encoding, space; // space -1: left at the class default
        float rangeMin, scale;
    };
    // Types 3, 4 and 5 expect half of P as scale, 3 instead of 6. Types 1, 3, 4 and 5 start their
    // range at -1, the others at 0. Type 7 has the same expectations as type 0.
    const Case cases[] = {
        {1, 2, -1, -1.0f, 6.0f}, {3, 0, 2, -1.0f, 3.0f}, {4, 0, 1, -1.0f, 3.0f},
        {5, 0, 1, -1.0f, 3.0f},  {0, 2, -1, 0.0f, 6.0f}, {7, 2, -1, 0.0f, 6.0f},
    };
    for (const Case& c : cases) {
        instance.ReleaseShaderNodes();
        Data().SetInt32(3210, c.type);
        LWShaderNode* displacement = nullptr;
        ASSERT_TRUE(material->BuildDisplacement(ctx, displacement)) << c.type;
        ASSERT_NE(displacement, nullptr) << c.type;
        EXPECT_STREQ(displacement->GetName(), "doc:M.Displacement");
        EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_DISPLACEMENT], IndexOf("doc:M.Displacement")) << c.type;
        EXPECT_EQ(Int(displacement, "map_encoding"), c.encoding) << c.type;
        EXPECT_EQ(Int(displacement, "space_type"), c.space < 0 ? 0 : c.space) << c.type;
        EXPECT_FLOAT_EQ(Float(displacement, "newrange_min"), c.rangeMin) << c.type;
        EXPECT_FLOAT_EQ(Float(displacement, "newrange_max"), 1.0f) << c.type;
        EXPECT_FLOAT_EQ(Float(displacement, "scale"), c.scale) << c.type;
        // The marker gets the full 6 even for the types whose scale is halved.
        EXPECT_FLOAT_EQ(markers.value, 6.0f) << c.type;
        const std::string texMap = Link(displacement, "texMap");
        if (c.type == 3) {
            // Y and Z swap and the new Z turns over.
            EXPECT_EQ(texMap, "doc:M.Disp Remap.out");
            EXPECT_EQ(Link(Node("doc:M.Disp Split"), "input"), "doc:M.Disp Texture" + Suffix(height) + ".outColor");
            LWShaderNode* shuffle = Node("doc:M.Disp Shuffle");
            LWShaderNode* remap = Node("doc:M.Disp Remap");
            ASSERT_TRUE(shuffle && remap);
            EXPECT_EQ(Link(shuffle, "x"), "doc:M.Disp Split.outX");
            EXPECT_EQ(Link(shuffle, "y"), "doc:M.Disp Split.outZ");
            EXPECT_EQ(Link(shuffle, "z"), "doc:M.Disp Split.outY");
            EXPECT_EQ(Link(remap, "input"), "doc:M.Disp Shuffle.out");
            // The z component runs from 1 to 0 while x and y keep their direction. For inputs
            // within 0 to 1, a texel of (0.2, 0.4, 0.9) is shuffled to (0.2, 0.9, 0.4) and leaves
            // as (0.2, 0.9, 0.6).
            ExpectVector(Float3(remap, "new_min"), 0, 0, 1, "remap");
            ExpectVector(Float3(remap, "new_max"), 1, 1, 0, "remap");
            EXPECT_TRUE(Bool(remap, "clamp"));
        } else {
            EXPECT_EQ(texMap, "doc:M.Disp Texture" + Suffix(height) + ".outColor") << c.type;
        }
    }
    EXPECT_EQ(markers.count, -1) << "tessellation off leaves the integers unset";

    struct Markers {
        bool round;
        int32_t id;
    };
    // Setting 3202 switches tessellation on. With 3203 at 2 the marker count is expected to be 3,
    // and 3208 decides whether the id is 0 or 1.
    for (const Markers m : {Markers{false, 0}, Markers{true, 1}}) {
        Data().SetBool(3202, true);
        Data().SetInt32(3203, 2);
        Data().SetBool(3208, m.round);
        LWShaderNode* displacement = nullptr;
        ASSERT_TRUE(material->BuildDisplacement(ctx, displacement));
        EXPECT_FLOAT_EQ(markers.value, 6.0f);
        EXPECT_EQ(markers.count, 3);
        EXPECT_EQ(markers.id, m.id);
    }

    // Off, or nothing linked: no node and slot 1 stays as the build left it.
    instance.ReleaseShaderNodes();
    // The builds above left an index in this slot. BuildDisplacement does not clear it when the
    // channel is off, as BuildShaderGraph does that beforehand, so the test empties it by hand.
    material->outputNodes[MATERIAL_OUTPUT_DISPLACEMENT] = -1;
    Data().SetBool(2012, false);
    LWShaderNode* none = nullptr;
    ASSERT_TRUE(material->BuildDisplacement(ctx, none));
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(material->outputNodes[MATERIAL_OUTPUT_DISPLACEMENT], -1);
    EXPECT_TRUE(instance.nodes.empty());
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

TEST_F(StandardMaterialTest, BumpBlendsOverTheNormalMapOrStandsAlone)
{
    HostShader* normal = Bitmap("Normal");
    HostShader* bump = Bitmap("Bump");
    Data().SetLink(8012, normal);
    Data().SetLink(8006, bump);
    Data().SetFloat(3300, 0.75);
    Data().SetBool(3303, true);
    Data().SetFloat(1009, 0.5);

    // Only the first normal method is translated.
    Data().SetBool(2013, true);
    Data().SetInt32(3305, 1);
    LWShaderNode* source = nullptr;
    std::string sourceOutput;
    // Another method counts as success without a result: the source stays null and no node is
    // acquired.
    ASSERT_TRUE(material->BuildNormalBumpMap(ctx, source, sourceOutput));
    EXPECT_EQ(source, nullptr);
    EXPECT_TRUE(instance.nodes.empty());

    Data().SetInt32(3305, 0);
    ASSERT_TRUE(material->BuildNormalBumpMap(ctx, source, sourceOutput));
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->GetName(), "doc:M.Normal BumpMap");
    EXPECT_EQ(sourceOutput, "outDisplacementVector");
    EXPECT_EQ(Int(source, "inputType"), 1);
    EXPECT_EQ(Link(source, "input"), "doc:M.NormalTexture" + Suffix(normal) + ".outColor");
    EXPECT_FLOAT_EQ(Float(source, "scale"), 0.75f);
    EXPECT_TRUE(Bool(source, "flipY"));

    // Without a bump channel the normal map is the bump source.
    LWShaderNode* result = nullptr;
    std::string output;
    // The bump channel's switch, 2007, is not set yet, so the linked bump shader and the factor of
    // 2 have no effect and the source is passed straight through.
    ASSERT_TRUE(material->BuildBump(ctx, 2.0f, 0, true, source, sourceOutput, result, output));
    EXPECT_EQ(result, source);
    EXPECT_EQ(output, "outDisplacementVector");

    Data().SetBool(2007, true);
    ASSERT_TRUE(material->BuildBump(ctx, 2.0f, 0, true, source, sourceOutput, result, output));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result->GetName(), "doc:M.BumpBlender");
    EXPECT_EQ(output, "outDisplacementVector");
    EXPECT_EQ(Link(result, "baseInput"), "doc:M.Normal BumpMap.outDisplacementVector");
    EXPECT_EQ(Link(result, "bumpInput0"), "doc:M.BumpMap.out");
    EXPECT_TRUE(Bool(result, "additive"));
    // The blend weight stays at 1 because the strength is already in the BumpMap node's scale: 2
    // times 0.5 gives 1.
    EXPECT_FLOAT_EQ(Float(result, "bumpWeight0"), 1.0f);
    LWShaderNode* bumpMap = Node("doc:M.BumpMap");
    ASSERT_NE(bumpMap, nullptr);
    EXPECT_EQ(Link(bumpMap, "input"), "doc:M.Bump" + Suffix(bump) + ".outColor");
    EXPECT_FLOAT_EQ(Float(bumpMap, "scale"), 1.0f) << "factor x 1009";

    // With no normal map there is nothing to blend over, so the BumpMap node itself is the result
    // and the output name changes to "out". It is the same node, found by name, with its scale
    // rewritten to 1 times 0.5.
    ASSERT_TRUE(material->BuildBump(ctx, 1.0f, 0, false, nullptr, "", result, output));
    EXPECT_EQ(result, bumpMap);
    EXPECT_EQ(output, "out");
    EXPECT_FLOAT_EQ(Float(bumpMap, "scale"), 0.5f);
    EXPECT_TRUE(LWTest_ShaderErrors().empty());
}

// No document or core is needed here, since the id is plain arithmetic on the layer's number:
// (layer id + 1024) * 512 + offset.
TEST(StandardMaterialLayers, LayerParameterIdsThatOverflowAreRefused)
{
    struct Case {
        Int32 layerId, offset;
        bool fits;
        Int32 id;
    };
    // Layer 0 with offset 5 gives 1024 * 512 + 5 = 524293. An offset may exceed 511, as 1002 does.
    // Layer 4193279 with 511 lands exactly on the largest 32-bit value, one more no longer fits,
    // and for the last layer id adding 1024 would already overflow.
    const Case cases[] = {
        {0, 5, true, 524293},
        {7, 1002, true, (7 + 1024) * 512 + 1002},
        {4193279, 511, true, 2147483647},
        {4193279, 512, false, 0},
        {2147483647, 0, false, 0},
    };
    for (const Case& c : cases) {
        ReflectionLayer layer;
        layer.id = c.layerId;
        // The -1 is a sentinel: a refused id must leave the caller's variable as it was.
        Int32 id = -1;
        EXPECT_EQ(ReflectionLayerParameterId(layer, c.offset, id), c.fits) << c.layerId << "+" << c.offset;
        if (c.fits)
            EXPECT_EQ(id, c.id) << c.layerId << "+" << c.offset;
        else
            EXPECT_EQ(id, -1) << "untouched";
    }
}

} // namespace
