// The multi-shader node: its calculation sorting inputs into colours, connections, textures and
// baked host shaders, the input count's bounds, the worker pool's teardown, copies, the input
// edits, and the core network of index nodes and ten-input switches it translates into.
#include "GraphTestSupport.h"
#include "support/CoreNodeValues.h"

#include "MultiShader.h"
#include "RenderVideoPost.h"
#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "ShaderGraph.h"
#include "PluginLibrary.h"
#include "base/ExportFolder.h"
#include "base/Files.h"

#include <kx/elements.h>
#include <kx/jobs.h>
#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/render.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

using kxhost::GraphNode;
using kxhost::GraphRunResult;

class MultiShaderTest : public GraphNodeFixture {
protected:
    void SetUp() override
    {
        GraphNodeFixture::SetUp();
        // The plug-in's view of the host, as its start attaches it (custom port values need it).
        kx::AttachHost(host().Table());
        ASSERT_TRUE(InstallPluginLibrary());
        folder = std::filesystem::temp_directory_path() / ("lwkx-multi-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder / "cache");
        AssignGlobalString(HostString((folder / "cache").string().c_str()));
        kxhost::ClearBitmapSaves();
        data.nodeMaster = master;
        data.valid = true;
        frame.document = &doc();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        context.document = &doc();
        context.material = material;
        context.collector = &collector;
        context.frame = &frame;
        context.colorConverter = &frame.colorConverter;
        context.instance = &instance;
        instance.index = 0;
    }
    void TearDown() override
    {
        graph.Reset();
        instance.Release();
        data.nodeMaster = nullptr;
        AssignGlobalString(HostString());
        std::filesystem::remove_all(folder);
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        GraphNodeFixture::TearDown();
        kx::AttachHost(nullptr);
    }

    GraphNode* Multi(Int32 count)
    {
        GraphNode* n = Make(ID_GV_MULTISHADER, "Multi");
        if (n) {
            EXPECT_TRUE(n->SetParameter(DescriptionId(MULTISHADER_COUNT), HostVariant(count), 0));
            // The ports the node lists for its inputs, as the host adds them.
            for (Int32 i = 0; i < count; ++i)
                EXPECT_TRUE(n->GetPortById(GVPORT_INPUT, MULTISHADER_PORT + i) ||
                            n->AddPort(GVPORT_INPUT, MULTISHADER_PORT + i));
        }
        return n;
    }
    // A shader owned by the node, linked as input i.
    kxhost::Element* Input(GraphNode* n, Int32 i, Int32 type)
    {
        kxhost::Element* s = n->AddShader(type, "Input " + std::to_string(i));
        n->GetOperatorContainer()->SetLink(MULTISHADER_LINK + i, s->ToShader());
        return s;
    }
    kxhost::Element* ColorInput(GraphNode* n, Int32 i, const Vector& c)
    {
        kxhost::Element* s = Input(n, i, Xcolor);
        s->GetDataInstance()->Set(1000, HostVariant(c));
        return s;
    }
    static MultiShader* Of(GraphNode* n) { return DataOf<MultiShader>(n); }
    GraphRunResult Calculate() { return master->Calculate(&doc()); }
    bool Build() { return graph.PrepareGraph(data, frame) && graph.BuildShaderGraph(context); }
    LWShaderNode* CoreOf(HostGraphNode* n)
    {
        const int32_t index = graph.FindNodeIndex(n);
        return index >= 0 && size_t(index) < instance.nodes.size() ? instance.nodes[size_t(index)].node : nullptr;
    }
    // The output wired to the multi-shader, for the translation.
    GraphNode* Output(GraphNode* multi)
    {
        GraphNode* out = Make(ID_GV_OUTPUT, "Output");
        EXPECT_TRUE(Wire(multi, MULTISHADER_OUT_COLOR, out, 10000));
        return out;
    }

    std::filesystem::path folder;
    GraphMaterial data;
    ShaderGraph graph;
    FrameInfo frame;
    ChangeCollector collector;
    SceneMaterialInstance instance;
    MaterialBuildContext context;
};

} // namespace

TEST_F(MultiShaderTest, WithoutInputsOnlyTheWhiteDefaultIsEvaluated)
{
    GraphNode* n = Multi(0);
    ASSERT_TRUE(n);
    Output(n);
    EXPECT_TRUE(Calculate().ok);
    MultiShader* m = Of(n);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->entries.empty());
    EXPECT_EQ(m->defaultEntry.kind, MultiShaderBakeEntry::Color);
    EXPECT_EQ(m->defaultEntry.color[0] + m->defaultEntry.color[1] + m->defaultEntry.color[2], 3.0);
}

TEST_F(MultiShaderTest, InputsSortIntoTheirKinds)
{
    GraphNode* n = Multi(5);
    ASSERT_TRUE(n);
    BaseContainer* c = n->GetOperatorContainer();
    ColorInput(n, 0, Vector(0.0, 1.0, 0.0));
    // A disabled input counts as none, even while connected.
    ColorInput(n, 1, Vector(1.0, 0.0, 0.0));
    c->SetBool(MULTISHADER_ENABLED + 1, false);
    ASSERT_TRUE(Wire(MakeShader("GraphTestShader", "Feed"), 50000, n, MULTISHADER_PORT + 1));
    // Bitmaps (a still and a movie) are used as files, not baked.
    const std::string still = (std::filesystem::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/tex/checker.png").string();
    Input(n, 2, Xbitmap)->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(still.c_str()))));
    const std::string movie = (folder / "clip.mov").string();
    std::filesystem::copy_file(still, movie);
    Input(n, 3, Xbitmap)->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(movie.c_str()))));
    // A host checkerboard is baked at the node's size.
    Input(n, 4, Xcheckerboard);
    c->SetInt32(MULTISHADER_BAKE_WIDTH, 256);
    c->SetInt32(MULTISHADER_BAKE_HEIGHT, 128);
    Output(n);

    EXPECT_TRUE(Calculate().ok);
    MultiShader* m = Of(n);
    ASSERT_TRUE(m);
    ASSERT_EQ(m->entries.size(), 5u);
    EXPECT_EQ(m->entries[0].kind, MultiShaderBakeEntry::Color);
    EXPECT_EQ(m->entries[0].color[1], 1.0);
    EXPECT_EQ(m->entries[1].kind, MultiShaderBakeEntry::None);
    EXPECT_EQ(m->entries[2].kind, MultiShaderBakeEntry::Texture);
    EXPECT_EQ(m->entries[2].texturePath.GetString().ToUtf8(), still);
    EXPECT_EQ(m->entries[3].kind, MultiShaderBakeEntry::Texture);
    EXPECT_EQ(m->entries[3].texturePath.GetString().ToUtf8(), movie);
    EXPECT_EQ(m->entries[4].kind, MultiShaderBakeEntry::Texture);
    const std::string baked = m->entries[4].texturePath.GetString().ToUtf8();
    EXPECT_EQ(baked.rfind((folder / "cache" / "LWKX-BakedShader-").string(), 0), 0u) << baked;
    ASSERT_EQ(kxhost::BitmapSaves().size(), 1u) << "only the checkerboard was baked";
    EXPECT_EQ(m->entries[4].bakeState.width, 256);
    EXPECT_EQ(m->entries[4].bakeState.height, 128);

    // Connected and enabled: a connection, named by its port.
    c->SetBool(MULTISHADER_ENABLED + 1, true);
    EXPECT_TRUE(Calculate().ok);
    EXPECT_EQ(m->entries[1].kind, MultiShaderBakeEntry::Connection);
}

TEST_F(MultiShaderTest, TheInputCountIsBoundedAndPortsFollowIt)
{
    GraphNode* n = Multi(3);
    ASSERT_TRUE(n);
    for (Int32 i = 0; i < 3; ++i)
        EXPECT_TRUE(n->GetPortById(GVPORT_INPUT, MULTISHADER_PORT + i)) << i;
    // Default's connection stays when inputs go.
    ASSERT_TRUE(Wire(MakeShader("GraphTestShader", "Feed"), 50000, n, MULTISHADER_DEFAULT_PORT));
    ASSERT_TRUE(n->SetParameter(DescriptionId(MULTISHADER_COUNT), HostVariant(Int32(1)), 0));
    EXPECT_TRUE(n->GetPortById(GVPORT_INPUT, MULTISHADER_PORT));
    EXPECT_FALSE(n->GetPortById(GVPORT_INPUT, MULTISHADER_PORT + 1));
    EXPECT_FALSE(n->GetPortById(GVPORT_INPUT, MULTISHADER_PORT + 2));
    HostGraphPort* def = n->GetPortById(GVPORT_INPUT, MULTISHADER_DEFAULT_PORT);
    ASSERT_TRUE(def);
    EXPECT_EQ(def->GetConnectionCount(), 1);

    // A document's count beyond the limit sizes the entries at 500.
    Output(n);
    n->GetOperatorContainer()->SetInt32(MULTISHADER_COUNT, 2147483647);
    EXPECT_TRUE(Calculate().ok);
    EXPECT_EQ(Of(n)->entries.size(), size_t(kMultiShaderMaxInputs));
    n->GetOperatorContainer()->SetInt32(MULTISHADER_COUNT, -4);
    EXPECT_TRUE(Calculate().ok);
    EXPECT_TRUE(Of(n)->entries.empty());
}

TEST_F(MultiShaderTest, APoolIsEndedOnceWithItsLogLineAndCopiesKeepThePrefix)
{
    {
        std::unique_ptr<PluginData> quiet(AllocMultiShader());
        ASSERT_TRUE(quiet);
    }
    EXPECT_TRUE(log.Starting("ThreadPool: Terminating").empty());
    std::unique_ptr<PluginData> owner(AllocMultiShader());
    auto* m = dynamic_cast<MultiShader*>(owner.get());
    ASSERT_TRUE(m);
    ASSERT_TRUE(m->pool.Create(1));
    owner.reset();
    EXPECT_EQ(log.Starting("ThreadPool: Terminating LWKX Baker").size(), 1u);

    std::unique_ptr<PluginData> source(AllocMultiShader()), copy(AllocMultiShader());
    auto* from = dynamic_cast<MultiShader*>(source.get());
    auto* to = dynamic_cast<MultiShader*>(copy.get());
    ASSERT_TRUE(from && to);
    from->attributePrefix = HostString("uv.");
    from->indexValue = 2.0;
    ASSERT_TRUE(from->CopyTo(*to));
    source.reset();
    EXPECT_EQ(to->attributePrefix.ToUtf8(), "uv.");
}

// The translation: index source and mode nodes, then switches of ten inputs each, offsets 0, 10, ...
TEST_F(MultiShaderTest, TranslatesIntoIndexNodesAndChainedSwitches)
{
    GraphNode* n = Multi(11);
    ASSERT_TRUE(n);
    for (Int32 i = 0; i < 11; ++i)
        ColorInput(n, i, Vector(0.1 * i, 0.0, 0.0));
    n->GetOperatorContainer()->SetInt32(MULTISHADER_INDEX_SOURCE, 2); // object id
    Output(n);
    ASSERT_TRUE(Calculate().ok);
    ASSERT_TRUE(Build());
    LWShaderNode* first = CoreOf(n);
    ASSERT_TRUE(first);
    EXPECT_STREQ(first->GetClassName(), "LWShaderSwitch");
    EXPECT_EQ(corenode::Int(first, "selector_offset"), 0);
    // Input 3's colour, 0.3 in the document's sRGB input, linearised for the render.
    EXPECT_NEAR(corenode::Color(first, "shader3").x, std::pow((0.3 + 0.055) / 1.055, 2.4), 1e-5);
    // The object id, wrapped by the number of entries, selects.
    const std::string selector = corenode::Link(first, "selector");
    EXPECT_NE(selector.find(".IndexMod"), std::string::npos) << selector;
    // Input 10 lies in the second switch, the first's default.
    const std::string next = corenode::Link(first, "default_shader");
    EXPECT_FALSE(next.empty());
}

TEST_F(MultiShaderTest, WithoutUsableEntriesOneSwitchGivesTheWhiteDefaultEverywhere)
{
    GraphNode* n = Multi(2);
    ASSERT_TRUE(n);
    Output(n);
    ASSERT_TRUE(Calculate().ok);
    ASSERT_TRUE(Build());
    LWShaderNode* sw = CoreOf(n);
    ASSERT_TRUE(sw);
    EXPECT_STREQ(sw->GetClassName(), "LWShaderSwitch");
    // The default is a white colour node linked to the switch's default.
    LWShaderNode* white = nullptr;
    LWString output;
    ASSERT_TRUE(sw->GetParameterNode(sw->GetInputIndex("default_shader"), white, output) && white);
    EXPECT_STREQ(white->GetClassName(), "LWColorMaker");
    EXPECT_EQ(corenode::Float(white, "red") + corenode::Float(white, "green") + corenode::Float(white, "blue"), 3.0f);
    // Every input of the switch takes the default too.
    const std::string def = corenode::Link(sw, "default_shader");
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(corenode::Link(sw, ("shader" + std::to_string(i)).c_str()), def) << i;
}

// The index's last node before the switch for each source and mode, and its second input: the
// entry count for wrapping, the count less one (0 for one entry) for scaling.
TEST_F(MultiShaderTest, IndexModesAndSourcesScaleByTheEntryCount)
{
    struct Case {
        Int32 source, mode, inputs;
        const char* suffix;
        float second;
    } cases[] = {
        {0, 0, 3, ".Index.outScalar", 0.0f},     {0, 1, 3, ".IndexMod.outScalar", 3.0f},
        {0, 2, 3, ".IndexMult.outScalar", 2.0f}, {0, 3, 3, ".IndexMult.outScalar", 2.0f},
        {3, 0, 3, ".IndexMult.outScalar", 2.0f}, {3, 0, 1, ".IndexMult.outScalar", 0.0f},
        {2, 0, 3, ".IndexMod.outScalar", 3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << "/" << c.mode << "/" << c.inputs);
        master->Clear();
        graph.Reset();
        instance.Release();
        GraphNode* n = Multi(c.inputs);
        ASSERT_TRUE(n);
        for (Int32 i = 0; i < c.inputs; ++i)
            ColorInput(n, i, Vector(0.5, 0.5, 0.5));
        n->GetOperatorContainer()->SetInt32(MULTISHADER_INDEX_SOURCE, c.source);
        n->GetOperatorContainer()->SetInt32(MULTISHADER_INDEX_MODE, c.mode);
        Output(n);
        ASSERT_TRUE(Calculate().ok);
        ASSERT_TRUE(Build());
        LWShaderNode* sw = CoreOf(n);
        ASSERT_TRUE(sw);
        const std::string selector = corenode::Link(sw, "selector");
        ASSERT_GE(selector.size(), std::strlen(c.suffix));
        EXPECT_EQ(selector.substr(selector.size() - std::strlen(c.suffix)), c.suffix);
        LWShaderNode* index = nullptr;
        LWString output;
        ASSERT_TRUE(sw->GetParameterNode(sw->GetInputIndex("selector"), index, output) && index);
        EXPECT_EQ(corenode::Float(index, "inputs2"), c.second);
    }
}

// An input of kind 0 takes no switch input: later inputs move up.
TEST_F(MultiShaderTest, ADisabledInputShiftsTheLaterOnes)
{
    GraphNode* n = Multi(3);
    ASSERT_TRUE(n);
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, false);
    ColorInput(n, 0, Vector(1.0, 0.0, 0.0));
    ColorInput(n, 1, Vector(0.0, 1.0, 0.0));
    ColorInput(n, 2, Vector(0.0, 0.0, 1.0));
    n->GetOperatorContainer()->SetBool(MULTISHADER_ENABLED + 1, false);
    Output(n);
    ASSERT_TRUE(Calculate().ok);
    ASSERT_TRUE(Build());
    LWShaderNode* sw = CoreOf(n);
    ASSERT_TRUE(sw);
    EXPECT_EQ(corenode::Color(sw, "shader0").x, 1.0f);
    EXPECT_EQ(corenode::Color(sw, "shader1").z, 1.0f);
    EXPECT_EQ(corenode::Color(sw, "shader1").y, 0.0f);
    // Two entries: the index wraps at 2.
    LWShaderNode* index = nullptr;
    LWString output;
    ASSERT_TRUE(sw->GetParameterNode(sw->GetInputIndex("selector"), index, output) && index);
    EXPECT_EQ(corenode::Float(index, "inputs2"), 2.0f);
}

// A button that changes the inputs asks the host to refresh once; a folder choice that adds
// nothing (cancelled, or without images) does not.
TEST_F(MultiShaderTest, InputButtonsRefreshTheHostOnce)
{
    GraphNode* n = Multi(1);
    ASSERT_TRUE(n);
    const auto press = [&](Int32 id) {
        const Int64 before = host().UpdateCount();
        DescriptionCommand command{DescriptionId(id)};
        EXPECT_TRUE(n->Message(MSG_DESCRIPTION_COMMAND, &command));
        return host().UpdateCount() - before;
    };
    const auto count = [&] { return n->GetOperatorContainer()->GetInt32(MULTISHADER_COUNT); };
    EXPECT_EQ(press(MULTISHADER_ADD_INPUT), 1);
    EXPECT_EQ(count(), 2);
    EXPECT_EQ(press(MULTISHADER_ADD_TEXTURE), 1);
    EXPECT_EQ(count(), 3);

    // The folder selector is the host's user interface.
    host().SetUiServices(true);
    const std::filesystem::path images = folder / "images";
    std::filesystem::create_directories(images);
    std::ofstream(images / "notes.txt") << "not an image";
    kxhost::QueueFileAnswer(std::nullopt);
    EXPECT_EQ(press(MULTISHADER_ADD_FOLDER), 0);
    kxhost::QueueFileAnswer(images.string());
    EXPECT_EQ(press(MULTISHADER_ADD_FOLDER), 0);
    EXPECT_EQ(count(), 3);
    std::filesystem::copy_file(std::filesystem::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/tex/checker.png",
                               images / "checker.png");
    kxhost::QueueFileAnswer(images.string());
    EXPECT_EQ(press(MULTISHADER_ADD_FOLDER), 1);

    EXPECT_EQ(count(), 4);

    EXPECT_EQ(press(MULTISHADER_CLEAR), 1);
    EXPECT_EQ(count(), 0);
}
