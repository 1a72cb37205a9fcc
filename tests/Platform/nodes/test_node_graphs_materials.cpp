// Node materials: graphs per node space, dirty counts, the space's default graph, and their
// graphs in documents (completed when their templates register late, written back as read).
#include "GraphTestSupport.h"

#include "kxhost/document.h"
#include "kxhost/graphtest.h"
#include "kxhost/kxd.h"
#include "kxhost/previewtest.h"

#include <json/json.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace zentor;
using namespace graphtest;

namespace {

// The JSON documents below spell this id out, so a change here has to be made there too.
constexpr const char* kSpace = "test.graphs.space";

NodeTemplateRef MixTemplate()
{
    // Has no "b", unlike the template of the same id in the graph tests. A test that needs a
    // second input has to bring its own template.
    return Template("test.graphs.mix", {Port("a", types::kFloat, Data(0.5))}, {Port("out", types::kColor)});
}

// The space's default graph: a mix node feeding a second one.
Result<void> FillTwoNodes(const GraphModelRef& graph)
{
    // Errors are handed back and not unwrapped, because the host turns a failing fill into a
    // refused material.
    Result<GraphNode> a = graph->AddChild(graph->GetRoot(), Id("first"), MixTemplate());
    if (a.IsError())
        return a.GetError();
    Result<GraphNode> b = graph->AddChild(graph->GetRoot(), Id("second"), MixTemplate());
    if (b.IsError())
        return b.GetError();
    return graph->Connect(PortOf(*a, ">", {"out"}), PortOf(*b, "<", {"a"}), 0x101010);
}

} // namespace

TEST(NodeMaterials, NewNodeMaterialGetsTheSpacesGraphAndCommitsMarkItChanged)
{
    // Declared before the document, so it is destroyed after it and the space stays registered for
    // as long as the material lives.
    SpaceRegistration space(kSpace, &FillTwoNodes);
    kxhost::Document doc;
    std::string error;
    kxhost::Material* material = kxtest::AddNodeMaterial(doc, "node material", kSpace, &error);
    ASSERT_NE(material, nullptr) << error;
    EXPECT_TRUE(Host()->MaterialHasNodeSpace(material, Id(kSpace)));
    EXPECT_FALSE(Host()->MaterialHasNodeSpace(material, Id("test.graphs.other")));
    // Asking for a space the material does not have gives a null graph and no error.
    EXPECT_EQ(Host()->MaterialGetNodeGraph(material, Id("test.graphs.other")), nullptr);
    GraphModelRef graph = Host()->MaterialGetNodeGraph(material, Id(kSpace));
    ASSERT_TRUE(graph);
    EXPECT_EQ(graph->GetNodeSystemClass(), space.nodeSystem);
    const std::string dump = kxtest::DumpGraph(graph);
    EXPECT_NE(dump.find("node first"), std::string::npos) << dump;
    // The dump writes a wire as source path, arrow, target path and value, so this line checks the
    // ends and the value together.
    EXPECT_NE(dump.find("wire first/>/out -> second/</a 0x101010"), std::string::npos) << dump;

    GraphNode a = kxtest::FindGraphItem(graph, "first/</a");
    const UInt32 before = material->GetDirty(DIRTYFLAGS_DATA);
    Ok(a.SetValue(Id(graphattr::kDefault), Data(0.75)));
    // An edit outside a transaction is a change of its own and raises the dirty count by exactly
    // one.
    EXPECT_EQ(material->GetDirty(DIRTYFLAGS_DATA), before + 1);
    {
        GraphTransaction tx = Ok(graph->BeginTransaction());
        Ok(a.SetValue(Id(graphattr::kDefault), Data(0.1)));
        Ok(graph->Remove(kxtest::FindGraphItem(graph, "second")));
        // The two edits of the open transaction do not count yet. The count reaches before + 2
        // with Commit, one step for both.
        EXPECT_EQ(material->GetDirty(DIRTYFLAGS_DATA), before + 1);
        Ok(tx.Commit());
    }
    EXPECT_EQ(material->GetDirty(DIRTYFLAGS_DATA), before + 2);
    {
        GraphTransaction tx = Ok(graph->BeginTransaction());
        Ok(a.SetValue(Id(graphattr::kDefault), Data(0.2)));
    }
    // The transaction was dropped without a commit, so the value is rolled back and the material
    // does not become dirty.
    EXPECT_EQ(material->GetDirty(DIRTYFLAGS_DATA), before + 2);

    EXPECT_TRUE(Host()->MaterialGetSoloNodePath(material, Id(kSpace)).empty());
    ASSERT_TRUE(kxtest::SetSoloNodePath(*material, kSpace, {Id("first")}));
    EXPECT_EQ(Host()->MaterialGetSoloNodePath(material, Id(kSpace)), (NodePath{Id("first")}));

    // A copied material has a graph of its own.
    std::unique_ptr<kxhost::Element> copy = material->CloneElement();
    // Points into the object that copy owns, so it must not be used after copy is gone.
    auto* copied = dynamic_cast<kxhost::Material*>(copy.get());
    ASSERT_NE(copied, nullptr);
    GraphModelRef copiedGraph = Host()->MaterialGetNodeGraph(copied, Id(kSpace));
    ASSERT_TRUE(copiedGraph);
    // The graph must be another object, or edits to the copy would change the original. The equal
    // dumps and solo paths show that the content came along.
    EXPECT_NE(copiedGraph, graph);
    EXPECT_EQ(kxtest::DumpGraph(copiedGraph), kxtest::DumpGraph(graph));
    EXPECT_EQ(Host()->MaterialGetSoloNodePath(copied, Id(kSpace)), (NodePath{Id("first")}));
}

TEST(NodeMaterials, MaterialsTheSpaceCannotFillGetNoGraph)
{
    // A space whose fill function fails. Its message has to reach the caller's error text, or
    // nobody could tell why the material was refused.
    SpaceRegistration failing("test.graphs.failing", [](const GraphModelRef&) -> Result<void> {
        return ZENTOR_ERROR(Generic, "@the space refuses");
    });
    kxhost::Document doc;
    std::string error;
    EXPECT_EQ(kxtest::AddNodeMaterial(doc, "m", "test.graphs.failing", &error), nullptr);
    EXPECT_NE(error.find("the space refuses"), std::string::npos) << error;
    // The material is not left behind half made: after the refusal the document still has none.
    EXPECT_EQ(doc.Materials().count, 0u);

    // This material is added without a graph first. Creating one for an unregistered space must
    // fail and leave no trace of that space on the material.
    kxhost::Material* material = doc.AddMaterial(Mmaterial, "unregistered space");
    EXPECT_TRUE(Host()->MaterialCreateNodeGraph(material, Id("test.graphs.unknown")).IsError());
    EXPECT_FALSE(Host()->MaterialHasNodeSpace(material, Id("test.graphs.unknown")));
    kxhost::Material base(Mbase);
    // Registered before the next check, so the refusal there is due to the base material and not
    // to an unknown space.
    SpaceRegistration space(kSpace, &FillTwoNodes);
    EXPECT_TRUE(Host()->MaterialCreateNodeGraph(&base, Id(kSpace)).IsError());
    // A null material is a valid question and is answered with false.
    EXPECT_FALSE(Host()->MaterialHasNodeSpace(nullptr, Id(kSpace)));
}

namespace {

// A document whose node material names a template that registers later: a node with a bundle
// port, a variadic port and a constant, and a group around a second node of it.
const char* kLateDocument = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "late",
  "nodeSpaces": {
    "test.graphs.space": {
      "solo": ["late@1"],
      "attributes": {"zentor.nodes.nodespace.nodespacecontext":
                     {"dict": {"zentor.nodes.nodespace.startnodepath": {"ids": ["late@1"]}}}},
      "nodes": [
        {"id": "late@1", "asset": "test.graphs.late", "version": "2", "name": "Late",
         "attributes": {"test.graphs.note": 3},
         "inputs": {
           "amount": 0.25,
           "file": {"ports": {"path": {"url": "file:///tex/a.png"}}},
           "knots": {"ports": {"_0": {"ports": {"position": 0.5}},
                               "_1": {"ports": {"color": {"color": [1.0, 0.0, 0.0]}, "position": 1.0}}}},
           "tint": {"type": "zentor.parametrictype.col<3,float>", "constant": {"color": [0.0, 1.0, 0.0]}}},
         "outputs": {"out": {}}},
        {"id": "box", "group": true,
         "inputs": {"in": {}}, "outputs": {"out": {}},
         "nodes": [{"id": "inner", "asset": "test.graphs.late", "inputs": {"amount": {}}, "outputs": {"out": {}}}]}],
      "wires": [[["late@1", ">", "out"], ["box", "<", "in"], 1052688],
                [["box", "<", "in"], ["box", "inner", "<", "amount"], 1052688],
                [["box", "inner", ">", "out"], ["box", ">", "out"], 1052688]]},
    "test.graphs.later": {}}}]}})";

NodeTemplateRef LateTemplate()
{
    // Declares more than the document stores: "gain", "file/framestart" and "alpha" are missing
    // there and have to be filled in. "knots" declares no children, so its "_0" and "_1" belong to
    // the node. "tint" has a white default next to the document's green constant.
    return Template("test.graphs.late",
                    {Port("amount", types::kFloat, Data(0.5)), Port("gain", types::kFloat, Data(1.0)),
                     Port("file", "test.graphs.filebundle", {},
                          {Port("path", types::kUrl), Port("framestart", types::kInt, Data(Int64(0)))}),
                     Port("knots", "test.graphs.knots"), Port("tint", types::kColor, Data(Color{1, 1, 1}))},
                    {Port("out", types::kColor), Port("alpha", types::kFloat)});
}

// Compares documents by their parsed node spaces, so spacing and the order of keys play no part,
// while the order within arrays does.
Json::Value NodeSpacesOf(const std::string& documentText)
{
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(documentText);
    // An ASSERT would not compile here, because it returns without a value and this function has
    // one. After a parse error the caller's comparison still runs.
    EXPECT_TRUE(Json::parseFromStream(reader, in, &root, &errors)) << errors;
    return root["document"]["materials"][0]["nodeSpaces"];
}

} // namespace

TEST(NodeMaterialDocuments, GraphCompletedLateIsWrittenBackAsRead)
{
    std::string error;
    // Neither the space nor the template is registered yet. Reading must succeed all the same and
    // keep what it cannot interpret.
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(kLateDocument, "late.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    auto* material = static_cast<kxhost::Material*>(doc->Materials().first);
    GraphModelRef graph = Host()->MaterialGetNodeGraph(material, Id(kSpace));
    ASSERT_TRUE(graph);
    EXPECT_FALSE(Host()->MaterialHasNodeSpace(material, Id("test.graphs.later"))); // its space is not there yet
    EXPECT_EQ(Host()->MaterialGetSoloNodePath(material, Id(kSpace)), (NodePath{Id("late@1")}));

    // Before the template registers the node has what was stored.
    EXPECT_TRUE(kxtest::FindGraphItem(graph, "late@1/</amount").IsValid());
    // "gain" and "framestart" are known from the template alone, so they cannot exist yet, whereas
    // "amount" is stored in the file.
    EXPECT_FALSE(kxtest::FindGraphItem(graph, "late@1/</gain").IsValid());
    EXPECT_FALSE(kxtest::FindGraphItem(graph, "late@1/</file/framestart").IsValid());
    // "_1" is an entry of the variadic port. Its colour must be readable as a Color even though no
    // template has named the type.
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "late@1/</knots/_1/color").GetValue<Color>(Id(graphattr::kDefault))),
              (Color{1, 0, 0}));
    GraphNode late = kxtest::FindGraphItem(graph, "late@1");
    EXPECT_EQ(Ok(late.GetValue<HostString>(Id(graphattr::kName))).ToUtf8(), "Late");
    // An attribute the host does not define is kept with its value, which is needed for writing
    // the document back unchanged.
    EXPECT_EQ(Ok(late.GetValue<Int64>(Id("test.graphs.note"))), 3);
    EXPECT_EQ(Ok(late.GetValue<IdArray>(Id(graphattr::kAssetId))), (IdArray{Id("test.graphs.late"), Id("2")}));
    // The path steps straight from the group to the node inside it. "<" appears just where a port
    // of an item is meant.
    GraphNode innerAmount = kxtest::FindGraphItem(graph, "box/inner/</amount");
    GraphNode source;
    Ok(graph->GetConnections(innerAmount, 0, [&](const GraphNode& o, UInt64) -> Result<bool> {
        source = o;
        return true;
    }));
    EXPECT_EQ(source, kxtest::FindGraphItem(graph, "box/</in"));

    // Registering the template is the trigger. Nothing is called on the graph itself, yet its
    // waiting nodes are completed before the checks below.
    Registration late_template = Ok(
        Host()->InsertRegistryEntry(Id(registry::kBuiltinNodes), Id("test.graphs.late"), Data(LateTemplate()), false));
    // Missing ports come from the template; stored values stay.
    GraphNode gain = kxtest::FindGraphItem(graph, "late@1/</gain");
    // An ASSERT, because the lines below read through this handle.
    ASSERT_TRUE(gain.IsValid()) << kxtest::DumpGraph(graph);
    EXPECT_EQ(Ok(gain.GetValue<Float>(Id(graphattr::kDefault))), 1.0);
    // The document's 0.25 wins over the template's 0.5. Completion adds what is missing and does
    // not reset what is there.
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "late@1/</amount").GetValue<Float>(Id(graphattr::kDefault))), 0.25);
    // Completion also goes into bundles: "file" was stored with "path" alone and gains its second
    // child.
    EXPECT_TRUE(kxtest::FindGraphItem(graph, "late@1/</file/framestart").IsValid());
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "late@1/</file/path").GetValue<zentor::Url>(Id(graphattr::kDefault))).text,
              "file:///tex/a.png");
    EXPECT_TRUE(kxtest::FindGraphItem(graph, "late@1/>/alpha").IsValid());
    // Nodes inside groups are completed as well, not just those directly below the root.
    EXPECT_TRUE(kxtest::FindGraphItem(graph, "box/inner/</gain").IsValid());
    // The constant from the document and the default from the template are separate attributes and
    // stand side by side, green and white.
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "late@1/</tint").GetValue<Color>(Id(graphattr::kConstant))),
              (Color{0, 1, 0}));
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "late@1/</tint").GetValue<Color>(Id(graphattr::kDefault))),
              (Color{1, 1, 1}));
    // The prototype's order, the node's own ports behind.
    std::vector<std::string> inputs;
    Ok(Ok(late.GetInputs()).GetChildren([&](const GraphNode& p) -> Result<bool> {
        inputs.push_back(Ok(p.GetId()).GetString());
        return true;
    }));
    // The file lists amount, file, knots and tint. "gain" goes to its place in the template,
    // second, and is not appended at the end.
    EXPECT_EQ(inputs, (std::vector<std::string>{"amount", "gain", "file", "knots", "tint"}));
    Ok(graph->Validate());

    // Ports that came from the template must not be written out, or the document would grow just
    // by being opened. The empty "test.graphs.later" has to survive too.
    EXPECT_EQ(NodeSpacesOf(kxhost::WriteDocumentText(*doc)), NodeSpacesOf(kLateDocument));
    // Read again with the template there, the nodes are complete at once and write the same.
    std::unique_ptr<kxhost::Document> again = kxhost::ReadDocumentText(kxhost::WriteDocumentText(*doc), "again.kxd", error);
    ASSERT_NE(again, nullptr) << error;
    GraphModelRef reread =
        Host()->MaterialGetNodeGraph(static_cast<kxhost::Material*>(again->Materials().first), Id(kSpace));
    // Completion in one go and completion after the fact must lead to the same graph, ports and
    // wires included.
    EXPECT_EQ(kxtest::DumpGraph(reread), kxtest::DumpGraph(graph));
    EXPECT_EQ(NodeSpacesOf(kxhost::WriteDocumentText(*again)), NodeSpacesOf(kLateDocument));

    // The spaces register: the graph read gets the space's node system, the space without nodes
    // its default graph.
    SpaceRegistration space(kSpace, &FillTwoNodes);
    EXPECT_EQ(graph->GetNodeSystemClass(), space.nodeSystem);
    SpaceRegistration later("test.graphs.later", &FillTwoNodes);
    // This space was stored as an empty object. With nothing to preserve, it is given the default
    // graph as soon as it is registered.
    GraphModelRef made = Host()->MaterialGetNodeGraph(material, Id("test.graphs.later"));
    ASSERT_TRUE(made);
    EXPECT_TRUE(kxtest::FindGraphItem(made, "second/</a").IsValid());
    const Json::Value written = NodeSpacesOf(kxhost::WriteDocumentText(*doc));
    // From here on the document stores the two default nodes where it had an empty object before.
    EXPECT_EQ(written["test.graphs.later"]["nodes"].size(), 2u);
    late_template.Release();
}

TEST(NodeMaterialDocuments, MalformedNodeSpacesAreRefusedWithTheirPlace)
{
    // A space of many nodes, whose ids and wire paths are looked up rather than walked.
    std::string many;
    // Makes nodes n0 to n99. Each ends with a comma, so whoever uses the text has to put one more
    // node behind it to keep the JSON valid.
    for (int i = 0; i < 100; ++i)
        many += R"({"id": "n)" + std::to_string(i) + R"(", "inputs": {"in": {}}, "outputs": {"out": {}}}, )";
    // Pairs a malformed node space with a part of the message it must cause. In the large cases
    // "n42" repeats one of the hundred ids, and "n100" is one past the last, so its wire must fail
    // although the wire before it is fine.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"late": {"nodes": [{"id": "a", "colour": 1}]}})", "unknown key \"colour\""},
        {R"({"s": {"nodes": [{"id": "a"}], "wires": [[["a", ">", "out"], ["a", "<", "in"], 1]]}})", "names no port"},
        {R"({"s": {"nodes": [{"id": "a", "nodes": []}]}})", "only a group"},
        {R"({"s": {"nodes": [{"id": "a"}, {"id": "a"}]}})", "there twice"},
        {R"({"s": {"nodes": [{"id": 7}]}})", "node id"},
        {R"({"s": {"wires": []}})", "wires and attributes"},
        {R"({"s": {"nodes": [)" + many + R"({"id": "n42"}]}})", "node n42 is there twice"},
        {R"({"s": {"nodes": [)" + many + R"({"id": "last"}], "wires": [[["n7", ">", "out"], ["n8", "<", "in"], 1],
                                                                 [["n9", ">", "out"], ["n100", "<", "in"], 1]]}})",
         "names no port"},
    };
    for (const auto& [space, message] : cases) {
        // The text closes the material, the list and the document around the space, so a case
        // supplies just the value of "nodeSpaces".
        const std::string text =
            std::string(R"({"kxd": 1, "document": {"materials": [{"type": 5703, "nodeSpaces": )") + space + "}]}}";
        std::string error;
        // One malformed space refuses the whole document. No material is handed out with part of
        // its graph missing.
        EXPECT_EQ(kxhost::ReadDocumentText(text, "bad.kxd", error), nullptr) << space;
        EXPECT_NE(error.find(message), std::string::npos) << error;
        EXPECT_NE(error.find("nodeSpaces"), std::string::npos) << error;
    }
    // Wires among many nodes reach the ports their paths name.
    std::string error;
    // The counterpart to the refused cases: the same hundred nodes with a wire from the last of
    // them, n99, to a node listed after it.
    const std::string wired = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "nodeSpaces": {"s": {"nodes": [)" +
                              many + R"({"id": "last", "inputs": {"in": {}}}], "wires": [[["n99", ">", "out"], ["last", "<", "in"], 1]]}}}]}})";
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(wired, "wired.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    const Json::Value written = NodeSpacesOf(kxhost::WriteDocumentText(*doc));
    // An ASSERT, since the lines below index the first wire.
    ASSERT_EQ(written["s"]["wires"].size(), 1u) << written;
    // A wire is stored as source path, target path and value. The indices pick the first wire, its
    // source path and that path's first step, the node.
    EXPECT_EQ(written["s"]["wires"][0][0][0].asString(), "n99");
    EXPECT_EQ(written["s"]["wires"][0][1][0].asString(), "last");
}

namespace {

// "test.graphs.param": its input "mode" is a template parameter; mode 1 adds the input "b".
// Inside, "a" feeds "out".
struct ParametricTemplate {
    // Holds the arguments of each build, so its size is the number of builds. It is shared because
    // the template's delegate outlives the call to Make and has to write to the same list the test
    // reads.
    std::shared_ptr<std::vector<DataDictionary>> calls = std::make_shared<std::vector<DataDictionary>>();
    NodeTemplateRef Make() const
    {
        // A copy of the shared pointer for the delegate to hold. Capturing this would tie the
        // template to the lifetime of the struct.
        auto seen = calls;
        NodeTemplate::ParametricDelegate build = [seen](InstantiationContext* context,
                                                        const DataDictionary& arguments) -> Result<NodePrototypeRef> {
            // Recorded before anything can fail, so a build that ends in an error is counted as
            // well.
            seen->push_back(arguments);
            // The build fills a fresh graph whose root ports become the node's ports. Finish then
            // makes the prototype from this graph and the arguments.
            Result<GraphModelRef> system = context->CreateNodeSystem();
            if (system.IsError())
                return system.GetError();
            GraphModelRef g = *system;
            GraphNode inputs = Ok(g->GetRoot().GetInputs());
            GraphNode outputs = Ok(g->GetRoot().GetOutputs());
            GraphNode mode = Ok(g->AddPort(inputs, Id("mode")));
            // This mark is what makes a change of the port's value build the node again. "a" is
            // not marked, so its value can change without a build.
            Ok(mode.SetValue(Id(kTemplateParameterAttr), Data(true)));
            Ok(mode.SetValue(Id(graphattr::kFixedType), Data(DataTypeName{Id(types::kInt)})));
            Ok(mode.SetValue(Id(graphattr::kDefault), Data(Int64(0))));
            GraphNode a = Ok(g->AddPort(inputs, Id("a")));
            Ok(a.SetValue(Id(graphattr::kFixedType), Data(DataTypeName{Id(types::kFloat)})));
            Ok(a.SetValue(Id(graphattr::kDefault), Data(0.5)));
            // A missing argument is read as 0, the same as the port's default, so a new node
            // without arguments takes the form of mode 0.
            if (arguments.GetOr<Int64>(Id("mode"), 0) == 1) {
                GraphNode b = Ok(g->AddPort(inputs, Id("b")));
                Ok(b.SetValue(Id(graphattr::kDefault), Data(2.0)));
            }
            GraphNode out = Ok(g->AddPort(outputs, Id("out")));
            Ok(out.SetValue(Id(graphattr::kFixedType), Data(DataTypeName{Id(types::kColor)})));
            // The root's ports behave like a group's: from inside, the input is a source and the
            // output a target.
            Ok(g->Connect(a, out, 0x100000));
            return context->Finish(g, arguments);
        };
        return std::make_shared<NodeTemplate>(
            Id("test.graphs.param"), std::move(build), [](const ObjectRef&) -> Result<bool> { return true; });
    }
};

} // namespace

TEST(NodeMaterialDocuments, ATemplateParameterChangeMakesTheNodeAgainAndTheDocumentStoresItsArguments)
{
    ParametricTemplate param;
    NodeTemplateRef made = param.Make();
    Registration registered =
        Ok(Host()->InsertRegistryEntry(Id(registry::kBuiltinNodes), Id("test.graphs.param"), Data(made), false));
    GraphModelRef graph = Ok(Host()->CreateGraph(nullptr));
    GraphNode node = Ok(graph->AddChild(graph->GetRoot(), Id("p"), made));
    GraphNode feed = Ok(graph->AddChild(graph->GetRoot(), Id("feed"), MixTemplate()));
    // Adding the node is one build. Its arguments are empty because the default of "mode" is not
    // passed on as an argument.
    ASSERT_EQ(param.calls->size(), 1u);
    EXPECT_TRUE(param.calls->front().IsEmpty()) << "a new node has no arguments";
    EXPECT_TRUE(kxtest::FindGraphItem(graph, "p/</a").IsValid());
    EXPECT_FALSE(kxtest::FindGraphItem(graph, "p/</b").IsValid());
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "p/</a").GetValue<DataTypeName>(Id(graphattr::kType))).id,
              Id(types::kFloat));

    // "a" is given a constant and, on the next line, a wire. Both must outlast the builds that
    // follow.
    Ok(kxtest::FindGraphItem(graph, "p/</a").SetValue(Id(graphattr::kConstant), Data(0.7)));
    // 1052688 is the decimal form of the 0x101010 used elsewhere in these tests.
    Ok(graph->Connect(kxtest::FindGraphItem(graph, "feed/>/out"), kxtest::FindGraphItem(graph, "p/</a"), 1052688));
    ASSERT_EQ(param.calls->size(), 1u) << "no template parameter changed";

    // The node is built again within this call, so the new ports can be looked up directly
    // afterwards.
    Ok(kxtest::FindGraphItem(graph, "p/</mode").SetValue(Id(graphattr::kConstant), Data(Int64(1))));
    ASSERT_EQ(param.calls->size(), 2u) << kxtest::DumpGraph(graph);
    // The fallback of -1 is no mode, so a missing argument cannot pass for a real one.
    EXPECT_EQ(param.calls->back().GetOr<Int64>(Id("mode"), -1), 1);
    // "a" has a constant as well, 0.7, but it must not turn up among the arguments.
    EXPECT_EQ(param.calls->back().GetCount(), 1u) << "only the marked port is an argument";
    GraphNode b = kxtest::FindGraphItem(graph, "p/</b");
    ASSERT_TRUE(b.IsValid()) << kxtest::DumpGraph(graph);
    EXPECT_EQ(Ok(b.GetValue<Float>(Id(graphattr::kDefault))), 2.0);
    // What the ports that remain held stays: the value, the wire.
    GraphNode a = kxtest::FindGraphItem(graph, "p/</a");
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(graphattr::kConstant))), 0.7);
    std::vector<GraphNode> sources;
    Ok(graph->GetConnections(a, 0, [&](const GraphNode& o, UInt64) -> Result<bool> {
        sources.push_back(o);
        return true;
    }));
    EXPECT_EQ(sources, (std::vector<GraphNode>{kxtest::FindGraphItem(graph, "feed/>/out")}));
    // The handle from before the build still works: the node's ports were changed, the node itself
    // was not replaced.
    EXPECT_TRUE(node.IsValid());
    (void)feed;

    // Back to mode 0: "b" goes, the rest stays.
    Ok(kxtest::FindGraphItem(graph, "p/</mode").SetValue(Id(graphattr::kConstant), Data(Int64(0))));
    // Setting the value back is a change too and costs a third build. It removes "b" but must
    // leave the constant of "a" alone.
    EXPECT_EQ(param.calls->size(), 3u);
    EXPECT_FALSE(kxtest::FindGraphItem(graph, "p/</b").IsValid());
    EXPECT_EQ(Ok(kxtest::FindGraphItem(graph, "p/</a").GetValue<Float>(Id(graphattr::kConstant))), 0.7);

    // A document names the node's stored arguments: read, the node is made for them.
    const char* document = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "param",
      "nodeSpaces": {"test.graphs.space": {"nodes": [
        {"id": "p", "asset": "test.graphs.param", "inputs": {"mode": {"constant": 1}, "b": {"constant": 3.0}}}]}}}]}})";
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(document, "param.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    GraphModelRef read =
        Host()->MaterialGetNodeGraph(static_cast<kxhost::Material*>(doc->Materials().first), Id(kSpace));
    ASSERT_TRUE(read);
    // Reading built the node with the stored mode 1 as its argument. Built for mode 0 it would
    // have no "b" to take the stored value.
    EXPECT_EQ(param.calls->back().GetOr<Int64>(Id("mode"), -1), 1);
    // "b" keeps the 3.0 stored in the document as its constant, apart from the default of 2.0 that
    // the build gives it.
    EXPECT_EQ(Ok(kxtest::FindGraphItem(read, "p/</b").GetValue<Float>(Id(graphattr::kConstant))), 3.0);
    // The document lists no outputs for the node, so this port can only have come from the
    // template.
    EXPECT_TRUE(kxtest::FindGraphItem(read, "p/>/out").IsValid()) << kxtest::DumpGraph(read);
    registered.Release();
}

// Material and node names become single file-name parts of the node previews' files: nothing
// they hold can lead outside the output folder or into a folder of its own.
TEST(NodePreviewFiles, NamesBecomeSingleParts)
{
    // Separators and control characters become "_", and the rest stays: "../../etc/passwd" gives
    // ".._.._etc_passwd". Names that are empty or just "." or ".." get a leading "_", since these
    // are no usable file names. The embedded null needs the explicit length 10, as the string
    // would otherwise end before it. A name of 300 characters is cut to 200.
    const struct {
        std::string name, part;
    } cases[] = {
        {"Red", "Red"},
        {"lorvane4kx.nodes.core.lwramp.gradient", "lorvane4kx.nodes.core.lwramp.gradient"},
        {"..", "_.."},
        {".", "_."},
        {"", "_"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"/abs", "_abs"},
        {"a\\b", "a_b"},
        {std::string("new\nline\0x", 10), "new_line_x"},
        {std::string(300, 'm'), std::string(200, 'm')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(kxhost::SafeFileNamePart(c.name), c.part) << c.name;
}
