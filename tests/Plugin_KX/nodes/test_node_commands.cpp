// The buttons of core nodes' file and name ports as the node editor runs them, and the node
// space's image drop and layer-set query: detect frames writes the found range in one
// transaction, edit and locate open only a plain file the texture search found, the attribute
// preset writes the chosen name.
#include "NodeHost.h"

#include "support/LogCapture.h"

#include "GraphNodes.h"
#include "ShaderCatalogue.h"
#include "UserDataMenu.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"
#include "nodes/NNodeCommands.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NodeSystem.h"

#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/graphtest.h>
#include <kxhost/nodecommandstest.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <unistd.h>

using namespace zentor;

namespace {

namespace fs = std::filesystem;

constexpr const char* kSpace = "lorvane4kx.class.nodespace";
constexpr const char* kSampler = "lorvane4kx.nodes.core.texturesampler";
// The sampler's id with the port name added. Members of the bundle have short ids such as "path",
// and the button commands add ".cmd." and a name to this id.
constexpr const char* kBundle = "lorvane4kx.nodes.core.texturesampler.tex0";

// Runs against the plugin's own core data with the node system started. Each test gets a material
// with an empty graph to add nodes to and a folder of its own for image files.
class NodeCommandsTest : public NodeHostTest {
protected:
    // The catalogue must exist before the node system starts, and the node system before a
    // material can get a graph in its node space.
    void SetUp() override
    {
        NodeHostTest::SetUp();
        kxhost::Runtime().SetUiServices(true);
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        ASSERT_TRUE(NodeSystemStart()) << Console();
        // Set directly after the start, so that TearDown ends the system even if one of the later
        // assertions stops SetUp.
        m_started = true;
        std::string error;
        material = kxtest::AddNodeMaterial(Doc(), "Nodes", kSpace, &error);
        ASSERT_NE(material, nullptr) << error;
        graph = HostMaterialGetNodeGraph(material, Id(kSpace));
        ASSERT_TRUE(graph);
        dir = fs::path(::testing::TempDir()) / ("node_commands_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Attached last, so the log begins after start-up.
        log.Attach();
    }
    // Goes backwards through SetUp: the graph and the document are let go while the node system
    // still runs, and the catalogue is destroyed after it.
    void TearDown() override
    {
        graph.reset();
        kxhost::Runtime().SetActiveDocument(nullptr);
        if (m_started)
            NodeSystemEnd();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        std::error_code ignored;
        // The overload with an error code does not throw, so a folder that cannot be removed does
        // not stop the rest of the teardown.
        fs::remove_all(dir, ignored);
        NodeHostTest::TearDown();
    }

    static kxhost::Document& Doc() { return kxhost::Runtime().ActiveDocument(); }

    // The file holds a single character and is no real image; the commands tested here go by names
    // and file attributes. With executable set the owner may run it.
    std::string Touch(const std::string& name, bool executable = false)
    {
        const fs::path file = dir / name;
        std::ofstream(file) << "x";
        if (executable)
            fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
        return file.string();
    }

    // Adds the node in a transaction of its own, which is committed before the node is returned,
    // so later stamps do not include it.
    GraphNode Add(const char* templateId)
    {
        Result<GraphTransaction> t = GraphBeginTransaction(graph);
        EXPECT_TRUE(t.IsOk());
        Result<GraphNode> node = CreateGraphNode(graph, Id(templateId), HostString());
        EXPECT_TRUE(node.IsOk()) << node.GetError().ToString();
        EXPECT_TRUE(GraphTransactionCommit(*t).IsOk());
        return node.IsOk() ? *node : GraphNode();
    }
    // Goes from the inputs to the bundle by its full id and from there to the member by its short
    // id.
    static GraphNode Member(const GraphNode& node, const char* bundle, const char* member)
    {
        Result<GraphNode> inputs = GraphNodeGetInputs(node);
        Result<GraphNode> b = GraphNodeFindChild(*inputs, Id(bundle), kGraphAny);
        Result<GraphNode> m = GraphNodeFindChild(*b, Id(member), kGraphAny);
        EXPECT_TRUE(m.IsOk() && GraphNodeIsValid(*m)) << bundle << " " << member;
        return m.IsOk() ? *m : GraphNode();
    }
    // Each call commits one transaction, so a test reads the modification stamp after its last
    // SetMember. A failed ASSERT leaves only this helper; the test itself goes on.
    void SetMember(const GraphNode& node, const char* member, const Data& value)
    {
        Result<GraphTransaction> t = GraphBeginTransaction(graph);
        ASSERT_TRUE(t.IsOk());
        ASSERT_TRUE(GraphNodeSetValue(Member(node, kBundle, member), Id(attr::kDefaultValue), value).IsOk());
        ASSERT_TRUE(GraphTransactionCommit(*t).IsOk());
    }
    // A value that cannot be read gives empty Data, which then fails the comparison with the
    // expected number.
    static Data Stored(const GraphNode& node, const char* member)
    {
        Result<Data> v = GraphNodeGetValue(Member(node, kBundle, member), Id(attr::kDefaultValue));
        return v.IsOk() ? *v : Data();
    }
    // nodeId names the description that owns the command, while the path tells it which node in
    // the graph to work on.
    Result<void> Run(const GraphNode& node, const std::string& nodeId, const std::string& commandId)
    {
        Result<NodePath> path = GraphNodeGetPath(node);
        EXPECT_TRUE(path.IsOk());
        return kxtest::RunDescriptionCommand(nodeId, commandId, graph, *path);
    }

    kxhost::Material* material = nullptr;
    GraphModelRef graph;
    fs::path dir;
    LogCapture log;
    // Whether NodeSystemStart succeeded; NodeSystemEnd may run only then.
    bool m_started = false;
};

// Guards against a table row whose button would do nothing because no command is registered under
// its id.
TEST_F(NodeCommandsTest, EveryRowAndKindHasItsCommand)
{
    std::set<std::string> registered;
    for (const kxtest::DescriptionCommandEntry& e : kxtest::DescriptionCommands())
        registered.insert(e.commandId);
    size_t count = 0;
    for (const FileBundleCommandRow& row : FileBundleCommandTable)
        for (Int32 kind = 0; kind < 3; ++kind) {
            EXPECT_TRUE(registered.count(FileBundleCommandId(row, kind))) << FileBundleCommandId(row, kind);
            ++count;
        }
    // Twelve rows with three kinds each; the fixed number also catches a row lost from the table,
    // which the loop alone would not notice.
    EXPECT_EQ(count, 36u);
    // Kinds run from 0 to 2; the one after gives an empty id.
    EXPECT_EQ(FileBundleCommandId(FileBundleCommandTable[0], 3), "");
}

TEST_F(NodeCommandsTest, DetectFramesWritesTheRangeInOneTransaction)
{
    // The frames start at 3, so a start that was assumed instead of found would show.
    for (int frame = 3; frame <= 9; ++frame)
        Touch("shot.000" + std::to_string(frame) + ".exr");
    const GraphNode sampler = Add(kSampler);
    const std::string command = std::string(kBundle) + ".cmd.detectframes";

    // No path: nothing to do.
    const UInt64 empty = graph->GetModificationStamp();
    EXPECT_TRUE(Run(sampler, kSampler, command).IsOk());
    // The command succeeds without a path, and the unchanged stamp shows that it committed
    // nothing.
    EXPECT_EQ(graph->GetModificationStamp(), empty);

    // Frame 5 lies inside the range, so the search has to go both down to 3 and up to 9.
    SetMember(sampler, "path", Data(zentor::Url{(dir / "shot.0005.exr").string()}));
    // Offset and loops are set to other values than 0 so that their reset by the command can be
    // seen.
    SetMember(sampler, "startoffset", Data(Int64(4)));
    SetMember(sampler, "loops", Data(Int64(2)));
    const UInt64 before = graph->GetModificationStamp();
    ASSERT_TRUE(Run(sampler, kSampler, command).IsOk()) << Console();
    // Four members change but the stamp moves by one, so the whole result is a single step.
    EXPECT_EQ(graph->GetModificationStamp(), before + 1); // one transaction
    EXPECT_EQ(Stored(sampler, "framestart"), Data(Int64(3)));
    EXPECT_EQ(Stored(sampler, "frameend"), Data(Int64(9)));
    EXPECT_EQ(Stored(sampler, "startoffset"), Data(Int64(0)));
    EXPECT_EQ(Stored(sampler, "loops"), Data(Int64(0)));

    // A file that is not there: the illegal-state error, nothing written.
    SetMember(sampler, "path", Data(zentor::Url{(dir / "gone.0001.exr").string()}));
    // Taken after the path was changed, because that change moves the stamp too.
    const UInt64 missing = graph->GetModificationStamp();
    Result<void> r = Run(sampler, kSampler, command);
    ASSERT_TRUE(r.IsError());
    EXPECT_EQ(r.GetError().GetKind(), ErrorKind::IllegalState);
    EXPECT_EQ(graph->GetModificationStamp(), missing);
    // Still the 9 of the earlier run: a failed detection leaves the old range in place.
    EXPECT_EQ(Stored(sampler, "frameend"), Data(Int64(9)));
}

// Opening runs what the file names when it is a program: only a plain file without execute
// permission that the texture search found is handed to the host.
TEST_F(NodeCommandsTest, EditAndLocateOpenOnlyAPlainFileThatWasFound)
{
    const GraphNode sampler = Add(kSampler);
    struct Case {
        std::string path;
        bool opened;
    };
    // One file that may be opened and three that may not: a missing one, one with execute
    // permission and a folder.
    const Case cases[] = {
        {Touch("wood.png"), true},
        {(dir / "missing.png").string(), false},
        {Touch("run.sh", true), false},
        {dir.string(), false}, // a folder
    };
    for (const Case& c : cases) {
        SetMember(sampler, "path", Data(zentor::Url{c.path}));
        // The number is the mode expected with the opened path: 1 for edit and 0 for locate.
        for (const auto& [suffix, mode] : {std::pair{".cmd.edit", 1}, std::pair{".cmd.locate", 0}}) {
            // Clears the recorded paths before each command, so that the count of one below
            // belongs to this run alone.
            kxhost::ResetDialogTests();
            // A refused file is no error for the command either; the refusal shows only in the
            // recorded paths and in the log.
            EXPECT_TRUE(Run(sampler, kSampler, std::string(kBundle) + suffix).IsOk()) << c.path;
            const auto& opened = kxhost::OpenedPaths();
            if (c.opened) {
                ASSERT_EQ(opened.size(), 1u) << c.path << suffix;
                EXPECT_EQ(opened[0], (std::pair<std::string, Int32>{c.path, mode}));
            } else {
                EXPECT_TRUE(opened.empty()) << c.path << suffix;
            }
        }
    }
    EXPECT_GT(log.Count(LW_LOG_WARNING, "is not opened"), 0u);
}

TEST_F(NodeCommandsTest, TheAttributePresetWritesExactlyTheChosenName)
{
    // Node, port, shader class and parameter all come from the same table row, so the test follows
    // the table if its first row changes.
    const AttributePresetCommandRow& row = AttributePresetCommandTable[0];
    const GraphNode node = Add(row.nodeId);
    const std::string port = std::string(row.nodeId) + "." + row.portName;
    const std::string command = AttributePresetCommandId(row);
    auto stored = [&] {
        Result<GraphNode> inputs = GraphNodeGetInputs(node);
        Result<GraphNode> p = GraphNodeFindChild(*inputs, Id(port), kGraphAny);
        Result<Data> v = GraphNodeGetValue(*p, Id(attr::kDefaultValue));
        return v.IsOk() ? *v : Data();
    };
    const Data before = stored();

    kxhost::ResetDialogTests();
    // No answer has been queued, so the popup opens once and ends without a choice, and the stored
    // name must not change.
    EXPECT_TRUE(Run(node, row.nodeId, command).IsOk()); // closed without a choice
    ASSERT_EQ(kxhost::Popups().size(), 1u);
    EXPECT_EQ(kxhost::Popups()[0].x, 0x7FFFFFFF);
    EXPECT_EQ(kxhost::Popups()[0].y, 0x7FFFFFFF);
    EXPECT_EQ(kxhost::Popups()[0].flags, 8);
    EXPECT_EQ(stored(), before);

    std::vector<UserDataSource> rows;
    // Builds the same list for the same document to learn which name stands at which place in the
    // menu.
    BuildUserDataSourceTable(rows, row.shaderClass, row.paramIndex, &Doc());
    ASSERT_GE(rows.size(), 2u);
    // Menu ids count up from kUserDataMenuFirstId in list order, so adding 1 picks rows[1]. The
    // second entry is used so that always taking the first would fail.
    kxhost::QueuePopupAnswer(kUserDataMenuFirstId + 1);
    EXPECT_TRUE(Run(node, row.nodeId, command).IsOk());
    EXPECT_EQ(stored(), Data(rows[1].attribute));
}

TEST_F(NodeCommandsTest, AnImageDropCompletesTheSampler)
{
    // Frames 1 to 4 exist, so a detection would find a range that differs from both cases below.
    for (int frame = 1; frame <= 4; ++frame)
        Touch("drop.000" + std::to_string(frame) + ".png");
    const zentor::Url file{(dir / "drop.0002.png").string()};
    struct Case {
        std::optional<Int64> start, end;
        Int64 storedStart, storedEnd;
    };
    // A missing end is stored as 0 and the given 7 is kept, although no such frame exists.
    const Case cases[] = {
        {Int64(7), std::nullopt, 7, 0}, // a start only: no detection, though the files are there
        {Int64(2), Int64(3), 2, 3},
    };
    for (const Case& c : cases) {
        Result<GraphNode> node = kxtest::DropImageNode(graph, kSpace, file, c.start, c.end);
        ASSERT_TRUE(node.IsOk()) << node.GetError().ToString();
        // Reads the whole bundle back as one file value, so the path and the range are checked
        // together.
        Result<LWFile> stored = ReadFilePortBundle(*node, Id(kBundle));
        ASSERT_TRUE(stored.IsOk());
        EXPECT_EQ(stored->path.ToUtf8(), file.text);
        EXPECT_EQ(stored->framestart, c.storedStart);
        EXPECT_EQ(stored->frameend, c.storedEnd);
    }
}

TEST_F(NodeCommandsTest, TheLayerSetQueryAnswersTheImagesPath)
{
    const GraphNode sampler = Add(kSampler);
    const GraphNode layer = Member(sampler, kBundle, "layerset");
    // An empty node is answered with an empty path and no error.
    EXPECT_TRUE(kxtest::QueryLayerSetUrl(kSpace, GraphNode())->text.empty()); // no parent

    // With a parent but no path set yet, the answer is an error instead.
    Result<zentor::Url> none = kxtest::QueryLayerSetUrl(kSpace, layer);
    ASSERT_TRUE(none.IsError());
    EXPECT_EQ(none.GetError().GetKind(), ErrorKind::IllegalState);

    Result<GraphTransaction> t = GraphBeginTransaction(graph);
    // Written as the port's constant, not as the default value that SetMember writes, hence the
    // separate transaction.
    ASSERT_TRUE(GraphNodeSetValue(Member(sampler, kBundle, "path"), Id(graphattr::kConstant),
                                  Data(zentor::Url{"/tex/layers.psd"}))
                    .IsOk());
    ASSERT_TRUE(GraphTransactionCommit(*t).IsOk());
    Result<zentor::Url> url = kxtest::QueryLayerSetUrl(kSpace, layer);
    ASSERT_TRUE(url.IsOk());
    // The query starts at the "layerset" member and answers with the "path" of the same bundle,
    // its text unchanged.
    EXPECT_EQ(url->text, "/tex/layers.psd");
}

} // namespace
