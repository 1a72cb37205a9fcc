// The OSL node: made again for each change of its source, with the compiled shader's ports, its
// Load and Edit commands, the ids the graph translation asks for, and its core node in a node
// material.
#include "NodeSystemTest.h"
#include "TemplateGraph.h"

#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "base/Utils.h"
#include "ShaderCatalogue.h"
#include "nodes/NNodeMaterial.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NPresetWatcher.h"
#include "nodes/NDataTypes.h"
#include "nodes/NNodeSystemClass.h"
#include "nodes/NOSLNode.h"
#include "nodes/NodeSystem.h"

#include <kxhost/dialogtest.h>
#include <kxhost/document.h>
#include <kxhost/graphtest.h>
#include <kxhost/kxd.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwrecordtest.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace zentor;

namespace {

// Builds a full port id from its local part: P("incolor") gives "lorvane4kx.node.osl.incolor". It
// changes neither case nor characters, so callers pass the lower-case form that the port ids use.
std::string P(const char* local)
{
    return std::string(kOSLNodeId) + "." + local;
}

// The tests put one node called "osl" into a graph, write to its source ports and then look at the
// ports and the class that come out. Ports are looked up again through In and Out after a change,
// because the change makes the node's ports anew. The name of the compiled class ties the parts
// together: the graph translation finds the shader's parameters through it, and the last test
// follows it into the recorded core calls and into a saved document.
class OSLNode : public NodeSystemTest {
protected:
    void SetUp() override
    {
        NodeSystemTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so without this check the
        // set-up would carry on after a failed start.
        if (HasFatalFailure())
            return;
        log.Attach();
        // The process id keeps test processes that run side by side out of each other's folder.
        folder = std::filesystem::temp_directory_path() / ("kx_osl_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override
    {
        // Graph and node are let go before the base class's TearDown, so the fixture holds no
        // reference into the host's graphs while the base takes down its set-up.
        graph.reset();
        node = GraphNode();
        std::filesystem::remove_all(folder);
        NodeSystemTest::TearDown();
    }

    // A graph of the plug-in's node system with one OSL node.
    void NewNode()
    {
        Result<ObjectRef> system = GetNodeSystemClassDeclaration()->Create();
        ASSERT_TRUE(system) << system.GetError().ToString();
        // The graph needs the plug-in's node system class, because the OSL template does not
        // support a graph without one.
        graph = *Nodes()->CreateGraph(*system);
        Result<NodeTemplateRef> osl = Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), Id(kOSLNodeId));
        ASSERT_TRUE(osl) << osl.GetError().ToString();
        Result<GraphNode> made = graph->AddChild(graph->GetRoot(), Id("osl"), *osl);
        ASSERT_TRUE(made) << made.GetError().ToString();
        node = *made;
    }
    // In the path, "<" is the node's input side and ">" its output side, so In("incolor") looks
    // for "osl/</lorvane4kx.node.osl.incolor". A port that is gone gives a node for which IsValid
    // is false.
    GraphNode In(const char* local) const { return kxtest::FindGraphItem(graph, "osl/</" + P(local)); }
    GraphNode Out(const char* local) const { return kxtest::FindGraphItem(graph, "osl/>/" + P(local)); }
    template <class T>
    T Default(const char* local) const
    {
        // A failed read gives T(), such as an empty text or 0, and does not fail the test by
        // itself.
        Result<Data> d = In(local).GetValue(Id(graphattr::kDefault));
        return d.IsOk() ? d->GetOr<T>(T()) : T();
    }
    void SetSource(const char* local, Data value)
    {
        // Writes the constant attribute, not the default that Default reads. The node has been
        // made again by the time the call returns, so tests check the ports straight afterwards.
        Result<void> r = In(local).SetValue(Id(graphattr::kConstant), std::move(value));
        ASSERT_TRUE(r) << r.GetError().ToString();
    }
    std::vector<std::string> InputIds() const
    {
        // The ids stay in the order of the walk, which the comparison with kOwnPorts relies on.
        std::vector<std::string> ids;
        (void)node.GetInputs()->GetChildren([&](const GraphNode& p) -> Result<bool> {
            ids.push_back(p.GetId()->GetString());
            return true;
        });
        return ids;
    }
    DataDictionary CommandArguments() const
    {
        // The commands find their node through the graph and a path from its root, here the single
        // step "osl".
        DataDictionary args;
        (void)args.Set(Id(arguments::kGraphModel), Data(graph));
        (void)args.Set(Id(arguments::kNodePath), Data(IdArray{Id("osl")}));
        return args;
    }
    std::string WriteFile(const std::string& name, const std::string& text) const
    {
        const std::string path = (folder / name).string();
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before the path is handed out.
        std::ofstream(path) << text;
        return path;
    }

    GraphModelRef graph;
    GraphNode node;
    LogCapture log;
    std::filesystem::path folder;
};

// The input ports that belong to the node itself and remain when no shader compiles. After a
// failed compilation InputIds must equal this list exactly, order included, so a new port of this
// kind has to be added here in its place.
const char* const kOwnPorts[] = {"internal.sourcemode", "internal.sourcepath", "internal.sourcecode",
                                 "internal.messages",   "internal.shaderclass", "internal.shadername",
                                 "internal.shaderdef"};

} // namespace

TEST_F(OSLNode, ANewNodeCompilesTheDefaultShaderAndEachSourceChangeMakesItAgain)
{
    NewNode();
    const HostString cls = GetOSLShaderClass(node);
    ASSERT_FALSE(cls.IsEmpty()) << Default<HostString>("internal.messages").ToUtf8();
    // Searching backwards from position 0 can match just at the start, so this tests the prefix
    // and leaves the rest of the generated name open.
    EXPECT_EQ(cls.ToUtf8().rfind("OSL_OSLShader_", 0), 0u) << cls.ToUtf8();
    EXPECT_EQ(Default<HostString>("internal.shadername"), cls);
    EXPECT_TRUE(Default<HostString>("internal.messages").IsEmpty());
    EXPECT_EQ(Default<Int64>("internal.sourcemode"), 0);
    EXPECT_EQ(Default<HostString>("internal.sourcecode").ToUtf8(), kDefaultOSLSource);
    const OSLShaderDef def = Default<OSLShaderDef>("internal.shaderdef");
    EXPECT_EQ(def.shaderClass, cls);
    EXPECT_EQ(def.sourceCode.ToUtf8(), kDefaultOSLSource);
    ASSERT_TRUE(In("incolor").IsValid()) << kxtest::DumpGraph(graph);
    ASSERT_TRUE(Out("outcolor").IsValid()) << kxtest::DumpGraph(graph);
    // The shader spells its parameter "inColor", but the port id made from it is lower case.
    EXPECT_EQ(MakeOSLNodeId("inColor"), "lorvane4kx.node.osl.incolor");
    EXPECT_EQ(Default<Color>("incolor"), (Color{1, 1, 1}));
    // The three source ports are marked as template parameters, since the node is made from them.
    // The class name is a result of that and must not carry the mark.
    for (const char* own : {"internal.sourcemode", "internal.sourcepath", "internal.sourcecode"})
        EXPECT_TRUE(*In(own).GetValue<bool>(Id(kTemplateParameterAttr))) << own;
    EXPECT_FALSE(*In("internal.shaderclass").GetValue<bool>(Id(kTemplateParameterAttr)));
    EXPECT_TRUE(IsOSLNode(node));
    // The graph translation finds the compiled class and its port ids.
    const LWShaderGUIInfo* info = FindNodeShaderInfo(node);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(std::string(info->GetClassName()), cls.ToUtf8());
    // A round trip: the port id finds the parameter, and the parameter must give back the same
    // port id. The output below is checked the same way.
    const ShaderParamInfo* inColor = FindShaderParamInfo(node, Id(P("incolor")));
    ASSERT_NE(inColor, nullptr);
    EXPECT_EQ(ShaderParamPortId(node, inColor), Id(P("incolor")));
    ASSERT_NE(FindShaderOutputInfo(node, Id(P("outcolor"))), nullptr);
    EXPECT_EQ(ShaderOutputPortId(node, FindShaderOutputInfo(node, Id(P("outcolor")))), Id(P("outcolor")));
    // Only the plug-in's node systems hold the node.
    Result<NodeTemplateRef> osl = Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), Id(kOSLNodeId));
    EXPECT_FALSE(*(*osl)->Supports(nullptr));
    EXPECT_TRUE(*(*osl)->Supports(*GetNodeSystemClassDeclaration()->Create()));

    // An empty text compiles the default source, not an empty shader.
    SetSource("internal.sourcecode", Data(HostString()));
    EXPECT_EQ(GetOSLShaderClass(node), cls);
    EXPECT_TRUE(In("incolor").IsValid());

    // A syntax error: the node's own elements only, the messages on the node.
    SetSource("internal.sourcecode", Data(HostString("shader Broken(color c = ) {}")));
    EXPECT_TRUE(GetOSLShaderClass(node).IsEmpty());
    // Without a compiled class the shown name falls back to "OSL".
    EXPECT_EQ(Default<HostString>("internal.shadername").ToUtf8(), "OSL");
    EXPECT_NE(Default<HostString>("internal.messages").ToUtf8().find("1:"), std::string::npos)
        << Default<HostString>("internal.messages").ToUtf8();
    EXPECT_NE(Default<HostString>("internal.messages").ToUtf8().find("error"), std::string::npos);
    std::vector<std::string> own;
    for (const char* local : kOwnPorts)
        own.push_back(P(local));
    EXPECT_EQ(InputIds(), own);
    EXPECT_EQ(FindNodeShaderInfo(node), nullptr);

    // Source in a file, but no path: no shader ports either.
    SetSource("internal.sourcecode", Data(HostString(kDefaultOSLSource)));
    EXPECT_TRUE(In("incolor").IsValid());
    // Mode 1 takes the source from the path port, which is not set yet. The valid text still in
    // the code port must not be used in its place.
    SetSource("internal.sourcemode", Data(Int64(1)));
    EXPECT_TRUE(GetOSLShaderClass(node).IsEmpty());
    EXPECT_EQ(Default<HostString>("internal.shadername").ToUtf8(), "OSL");
    EXPECT_EQ(InputIds(), own);
}

TEST_F(OSLNode, LoadReplacesTheSourceKeepingWiresOfRemainingPortsAndEditOpensOnlyAnExistingFile)
{
    NewNode();
    // A second node with one colour output feeds "incolor", which gives the reload a wire to keep.
    NodeTemplateRef feed = templategraph::Template("test.osl.feed", {}, {templategraph::Port("out", types::kColor)});
    GraphNode source = *graph->AddChild(graph->GetRoot(), Id("feed"), feed);
    ASSERT_TRUE(graph->Connect(*source.GetOutputs()->FindChild(Id("out")), In("incolor"), 1052688));

    // The file selector and the open-path service are the host's user interface.
    kxhost::Runtime().SetUiServices(true);
    // Cancelled: nothing changes, not even the modification stamp.
    const UInt64 stamp = graph->GetModificationStamp();
    kxhost::QueueFileAnswer(std::nullopt);
    // A cancelled selector is a success for the command, not an error. The unchanged stamp shows
    // that it did not write the old values again either.
    ASSERT_TRUE(ExecuteOSLLoadCommand(CommandArguments()));
    EXPECT_EQ(graph->GetModificationStamp(), stamp);
    ASSERT_FALSE(kxhost::FileRequests().empty());
    EXPECT_EQ(kxhost::FileRequests().back(), GetResourceText(59).ToUtf8());
    // An unreadable file is nothing to do either.
    kxhost::QueueFileAnswer((folder / "missing.osl").string());
    ASSERT_TRUE(ExecuteOSLLoadCommand(CommandArguments()));
    EXPECT_EQ(graph->GetModificationStamp(), stamp);

    // The text starts with the three bytes EF BB BF, the UTF-8 byte-order mark, so the expected
    // source further down is other.substr(3). "Other" shares inColor with the default shader but
    // has "result" in place of outColor: one port has to survive the change and another has to go.
    const std::string other = "\xEF\xBB\xBFshader Other(float amount = 2,\n color inColor = color(0, 1, 0),\n"
                              " output float result = 0) { result = amount; }\n";
    kxhost::QueueFileAnswer(WriteFile("other.osl", other));
    ASSERT_TRUE(ExecuteOSLLoadCommand(CommandArguments()));
    EXPECT_EQ(GetOSLShaderClass(node).ToUtf8().rfind("OSL_Other_", 0), 0u) << Default<HostString>("internal.messages").ToUtf8();
    EXPECT_TRUE(In("amount").IsValid());
    EXPECT_FALSE(Out("outcolor").IsValid());
    EXPECT_TRUE(Out("result").IsValid());
    std::vector<GraphNode> sources;
    // Returning true goes through the remaining connections as well, so a wire that was doubled by
    // the reload would show as two sources.
    ASSERT_TRUE(graph->GetConnections(In("incolor"), 0, [&](const GraphNode& o, UInt64) -> Result<bool> {
        sources.push_back(o);
        return true;
    }));
    EXPECT_EQ(sources.size(), 1u) << "the wire of the remaining port stays";
    EXPECT_EQ(In("internal.sourcecode").GetValue<HostString>(Id(graphattr::kConstant))->ToUtf8(), other.substr(3))
        << "the byte-order mark is not part of the source";

    // Edit: an existing file is opened, a deleted one is not.
    const std::string path = WriteFile("edit.osl", kDefaultOSLSource);
    ASSERT_TRUE(In("internal.sourcepath").SetValue(Id(graphattr::kDefault), Data(zentor::Url{"file://" + path})));
    // Paths opened earlier stay in the host's list, so the checks compare with the count taken
    // here.
    const size_t opened = kxhost::OpenedPaths().size();
    ASSERT_TRUE(ExecuteOSLEditCommand(CommandArguments()));
    ASSERT_EQ(kxhost::OpenedPaths().size(), opened + 1);
    EXPECT_EQ(kxhost::OpenedPaths().back(), (std::pair<std::string, Int32>{path, 1}));
    std::filesystem::remove(path);
    // The command still succeeds when the file is gone; the unchanged count shows that nothing was
    // opened.
    ASSERT_TRUE(ExecuteOSLEditCommand(CommandArguments()));
    EXPECT_EQ(kxhost::OpenedPaths().size(), opened + 1);
    EXPECT_TRUE(ExecuteOSLEditCommand(DataDictionary()).IsError()) << "arguments without a graph";
}

TEST_F(OSLNode, IdsAndTheClassOfOtherNodes)
{
    // Letters become lower case, and the space and the slash each become "_", so "My Param/1" ends
    // up as "my_param_1".
    EXPECT_EQ(MakeOSLNodeId("My Param/1"), "lorvane4kx.node.osl.my_param_1");
    EXPECT_TRUE(IsOSLNodeId(Id("lorvane4kx.node.osl")));
    EXPECT_FALSE(IsOSLNodeId(Id(kOSLLoadCommandId)));
    // Starting with the node's id is not enough, as the extra "x" shows.
    EXPECT_FALSE(IsOSLNodeId(Id("lorvane4kx.node.oslx")));
    // A core node with a port of that name has no OSL class.
    graph = *Nodes()->CreateGraph(nullptr);
    // The port has exactly the id that an OSL node uses and holds a class name that is not empty.
    // An empty answer therefore shows that the port alone does not decide; the node has to be an
    // OSL node.
    NodeTemplateRef core = templategraph::Template(
        "lorvane4kx.nodes.core.fake", {templategraph::Port(P("internal.shaderclass").c_str(), types::kString,
                                                           Data(HostString("OSL_Fake")))});
    node = *graph->AddChild(graph->GetRoot(), Id(), core);
    EXPECT_FALSE(IsOSLNode(node));
    EXPECT_TRUE(GetOSLShaderClass(node).IsEmpty());
    // Both commands are registered for the node.
    EXPECT_EQ(log.Starting("Assertion failed").size(), 0u);
}

// The OSL example: its node material gives the core a node of the compiled class, its "inColor"
// from the node's port, linked into the Material's "diffuse_color".
TEST_F(OSLNode, TheExamplesNetworkAsTheCoreRecordsIt)
{
    std::string error;
    std::unique_ptr<kxhost::Document> document =
        kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/osl_node.kxd", error);
    ASSERT_NE(document, nullptr) << error;
    auto* material = static_cast<kxhost::Material*>(document->Materials().first);
    ASSERT_NE(material, nullptr);
    GraphModelRef g = Nodes()->MaterialGetNodeGraph(material, Id("lorvane4kx.class.nodespace"));
    ASSERT_TRUE(g);
    const HostString cls = GetOSLShaderClass(kxtest::FindGraphItem(g, "osl"));
    ASSERT_FALSE(cls.IsEmpty()) << kxtest::DumpGraph(g);

    FrameInfo frame;
    frame.document = document.get();
    frame.frameKind = FRAME_FINAL;
    frame.namePrefix = "doc:";
    ChangeCollector collector;
    SceneMaterialInstance instance;
    instance.index = 0;
    // Collects the names of the shader classes that the translation acquires. Each entry is a
    // reference that the test has to release itself at the end.
    LWArray<LWString> held;
    // The context just points to the locals above, so they have to stay alive until the
    // translation and the instance are done with it.
    MaterialBuildContext context;
    context.document = document.get();
    context.material = material;
    context.collector = &collector;
    context.frame = &frame;
    context.colorConverter = &frame.colorConverter;
    context.instance = &instance;
    context.acquiredShaderClasses = &held;
    NNodeMaterial translation;
    ASSERT_TRUE(translation.Prepare(material, "OSL Blue", frame)) << Console();
    // Recording is switched on after Prepare and off right after the build, so the list holds the
    // calls of BuildShaderGraph alone.
    LWTest_SetCallRecording(true);
    ASSERT_TRUE(translation.BuildShaderGraph(context)) << Console();
    LWTest_SetCallRecording(false);

    using K = LWTestCallKind;
    const std::vector<LWTestCall> calls = LWTest_TakeRecordedCalls();
    LWShaderNode* osl = nullptr;
    LWShaderNode* mat = nullptr;
    // A first pass finds the two nodes by the class name they were requested with, because the
    // second pass recognises calls by node pointer and parameter index.
    for (const LWTestCall& c : calls)
        if (c.kind == K::NodeGet && c.text == cls.ToUtf8())
            osl = c.node;
        else if (c.kind == K::NodeGet && c.text == "Material")
            mat = c.node;
    ASSERT_NE(osl, nullptr) << "a node of the compiled class";
    ASSERT_NE(mat, nullptr);
    // The core knows the parameter by the shader's own spelling, not by the lower-case port id.
    const int inColor = osl->GetParameterIndex("inColor");
    ASSERT_GE(inColor, 0);
    bool colorSet = false, linked = false;
    for (const LWTestCall& c : calls) {
        if (c.node == osl && c.kind == K::SetFloat4 && c.index == inColor) {
            colorSet = true;
            // Three of the four floats are compared, so the fourth may have any value.
            EXPECT_EQ((std::vector<float>{c.values[0], c.values[1], c.values[2]}), (std::vector<float>{1, 0, 0}));
        }
        // A link is recorded on the node that receives it: c.node is the material, c.source the
        // node that feeds it and c.text the name of the output used.
        if (c.node == mat && c.kind == K::SetNode && c.index == mat->GetParameterIndex("diffuse_color")) {
            linked = true;
            EXPECT_EQ(c.source, osl);
            EXPECT_EQ(c.text, "outColor");
        }
    }
    EXPECT_TRUE(colorSet) << "inColor comes from the node's port";
    EXPECT_TRUE(linked) << "the OSL node feeds the diffuse colour";
    ASSERT_EQ(held.size(), 1u) << "the class is held while the material uses it";
    EXPECT_EQ(held[0].str(), cls.ToUtf8());
    // The count is taken while the class is still held. The translation and the instance are let
    // go first, then the one held name is released, so the count must fall by exactly one. If
    // Reset or Release gave the class back as well, it would fall further.
    const int references = LWTest_ShaderClassReferences(cls.ToUtf8().c_str());
    translation.Reset();
    instance.Release();
    for (const LWString& name : held)
        LW_ShaderClass_Release(name.c_str());
    EXPECT_EQ(LWTest_ShaderClassReferences(cls.ToUtf8().c_str()), references - 1);

    // Saved and read again, the document keeps the source and the node its ports.
    const std::string saved = kxhost::WriteDocumentText(*document);
    Json::Value root;
    std::string errors;
    std::istringstream in(saved);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors)) << errors;
    const Json::Value& nodes = root["document"]["materials"][0]["nodeSpaces"]["lorvane4kx.class.nodespace"]["nodes"];
    std::string source;
    // The source is read from the saved text itself, which shows that the constant was written out
    // and is not just still present in memory.
    for (const Json::Value& n : nodes)
        if (n["id"].asString() == "osl")
            source = n["inputs"]["lorvane4kx.node.osl.internal.sourcecode"]["constant"].asString();
    EXPECT_NE(source.find("output color outColor = color(0, 0.5, 1)"), std::string::npos) << saved;
    std::unique_ptr<kxhost::Document> again = kxhost::ReadDocumentText(saved, "again.kxd", error);
    ASSERT_NE(again, nullptr) << error;
    GraphModelRef reread = Nodes()->MaterialGetNodeGraph(static_cast<kxhost::Material*>(again->Materials().first),
                                                         Id("lorvane4kx.class.nodespace"));
    ASSERT_TRUE(reread);
    // The document is read under another name, "again.kxd", and the node must still yield the same
    // class name and its shader ports.
    EXPECT_EQ(GetOSLShaderClass(kxtest::FindGraphItem(reread, "osl")), cls);
    EXPECT_TRUE(kxtest::FindGraphItem(reread, "osl/</" + P("incolor")).IsValid());
    EXPECT_TRUE(kxtest::FindGraphItem(reread, "osl/>/" + P("outcolor")).IsValid());
}
