// Graph editing helpers, port values and connection sources on the host's own graphs.
#include "NodeHost.h"

#include "nodes/NGraphNode.h"
#include "nodes/NNodeSystemClass.h"
#include "nodes/NNodeUtils.h"

#include <kxhost/graphtest.h>

using namespace zentor;

namespace {

// An omitted defaultValue leaves the port's Data empty, meaning the template offers no value of
// its own. The value tests need that difference: "in" has none, "half" has 0.5.
PortPrototype FloatPort(const char* id, Data defaultValue = {})
{
    PortPrototype p;
    p.id = Id(id);
    p.dataType = Id(types::kFloat);
    p.defaultValue = std::move(defaultValue);
    return p;
}

// Gives each test an empty graph in which nodes of three templates can be made. Node, Group, Port
// and Wire build the graph and Resolved walks it. The value-returning helpers report a failure
// through EXPECT and hand back an empty GraphNode, so a broken setup shows up as several failures
// in a row, the first being the cause.
class GraphEditing : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        // A plain node "test.node" (input "in", output "out"), the output node and the reference node.
        AddTemplate("test.node", {FloatPort("in"), FloatPort("half", Data(Float(0.5)))}, {FloatPort("out")});
        AddTemplate("lorvane4kx.node.output", {FloatPort("lorvane4kx.node.output.surface")}, {});
        AddTemplate("lorvane4kx.node.reference", {}, {FloatPort("out")});
        // The graph is made for an instance of the node system class. A failed ASSERT leaves SetUp
        // at once, with graph and root still empty.
        Result<ObjectRef> nodeSystemClass = GetNodeSystemClassDeclaration()->Create();
        ASSERT_TRUE(nodeSystemClass.IsOk());
        Result<GraphModelRef> made = Nodes()->CreateGraph(*nodeSystemClass);
        ASSERT_TRUE(made.IsOk()) << made.GetError().ToString();
        graph = *made;
        root = graph->GetRoot();
    }

    // Registers a lazily loaded template as a builtin, which is where Node() looks it up. An
    // ASSERT in here returns from this helper only, so SetUp carries on after a failed
    // registration.
    void AddTemplate(const char* id, std::vector<PortPrototype> inputs, std::vector<PortPrototype> outputs)
    {
        auto prototype = std::make_shared<NodePrototype>();
        prototype->assetId = {Id(id), Id()};
        prototype->inputs = std::move(inputs);
        prototype->outputs = std::move(outputs);
        NodePrototypeRef ref = prototype;
        // The callback may run long after this function has returned, so it captures the prototype
        // reference by value and keeps the prototype alive. The second callback accepts whatever
        // object it is asked about.
        Result<NodeTemplateRef> t = Nodes()->CreateLazyNodeTemplate(
            Id(id), [ref] { return Result<NodePrototypeRef>(ref); }, [](const ObjectRef&) { return Result<bool>(true); });
        ASSERT_TRUE(t.IsOk());
        Result<Registration> entry = Nodes()->InsertRegistryEntry(Id(registry::kBuiltinNodes), Id(id), Data(*t), false);
        ASSERT_TRUE(entry.IsOk());
        // The registration has to be kept, because TearDown releases the entries through this
        // list.
        registrations.push_back(std::move(*entry));
    }

    void TearDown() override
    {
        // The test's handles to the graph go first, then the templates its nodes were made from,
        // and the host itself last.
        graph.reset();
        root = GraphNode();
        for (Registration& r : registrations)
            r.Release();
        NodeHostTest::TearDown();
    }

    // The empty Id leaves the naming of the node to the graph, so one template can be used many
    // times under the same parent. If the template fails to load, a null template is passed on and
    // the second EXPECT reports as well.
    GraphNode Node(const char* templateId, const GraphNode& parent)
    {
        Result<NodeTemplateRef> t = LoadTemplate(GetBuiltinRepository(), Id(templateId));
        EXPECT_TRUE(t.IsOk());
        Result<GraphNode> n = GraphAddChild(graph, parent, Id(), t.IsOk() ? *t : nullptr);
        EXPECT_TRUE(n.IsOk()) << n.GetError().ToString();
        return n.IsOk() ? *n : GraphNode();
    }

    GraphNode Group(const GraphNode& parent)
    {
        Result<GraphNode> g = graph->AddGroup(parent, Id());
        EXPECT_TRUE(g.IsOk());
        return g.IsOk() ? *g : GraphNode();
    }

    // Looks the port up in the node's input or output list and adds it when it is absent. The call
    // can therefore change the graph: asking for "knots" or "more" creates that port. It must not
    // be used to prove that a port exists.
    static GraphNode Port(const GraphNode& node, bool input, const char* id)
    {
        Result<GraphNode> list = input ? GraphNodeGetInputs(node) : GraphNodeGetOutputs(node);
        Result<GraphNode> port = list.IsOk() ? list->FindChild(Id(id)) : Result<GraphNode>(list.GetError());
        // A successful lookup with an empty result means "not there", which is different from a
        // failed lookup. Only the former leads to adding the port.
        if (port.IsOk() && port->IsEmpty())
            port = GraphNodeAddPort(*list, Id(id));
        EXPECT_TRUE(port.IsOk());
        return port.IsOk() ? *port : GraphNode();
    }

    // Connects in the direction of the data, source first. Wires inside a group run from the
    // group's input port, or to its output port, so a group port can stand on either side.
    static void Wire(const GraphNode& from, const GraphNode& to, UInt64 wires = kDefaultWires)
    {
        Result<void> c = GraphNodeConnect(from, to, wires);
        ASSERT_TRUE(c.IsOk()) << c.GetError().ToString();
    }

    // Starts the walk from a pair holding only the new-style port and returns the port it ends at.
    // It expects success, so tests of failing walks call ResolvePortSource directly.
    static GraphNode Resolved(const GraphNode& port)
    {
        NodeRefPair given;
        given.port = port;
        Result<NodeRefPair> r = ResolvePortSource(given);
        EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
        return r.IsOk() ? r->port : GraphNode();
    }

    // Searches the console text as a whole. Nothing in this fixture clears it, so once an
    // assertion has been printed this stays true; checks for silence have to come before the step
    // that provokes a report.
    bool Asserted() const { return Console().find("Assertion failed") != std::string::npos; }

    std::vector<Registration> registrations;
    GraphModelRef graph;
    GraphNode root;
};

TEST_F(GraphEditing, CreatesNamedNodesAndConnectsAddingMissingPorts)
{
    Result<GraphNode> a = CreateGraphNode(graph, Id("test.node"), HostString("Mixer"));
    ASSERT_TRUE(a.IsOk()) << a.GetError().ToString();
    EXPECT_EQ(GetNodeTemplateId(*a), Id("test.node"));
    EXPECT_EQ(a->GetValue<HostString>(Id(graphattr::kName)).GetValue(), HostString("Mixer"));
    // No parent is passed to CreateGraphNode, so the new node has to land directly under the root.
    EXPECT_TRUE(GraphNodeIsSame(*GraphNodeGetParent(*a), root));
    // An empty name is accepted, and a second node of the same template is a node of its own.
    Result<GraphNode> b = CreateGraphNode(graph, Id("test.node"), HostString());
    ASSERT_TRUE(b.IsOk());
    EXPECT_FALSE(GraphNodeIsSame(*a, *b));
    EXPECT_TRUE(CreateGraphNode(graph, Id("test.missing"), HostString("x")).IsError());
    EXPECT_TRUE(CreateGraphNode(nullptr, Id("test.node"), HostString("x")).IsError());

    // "extra" and "more" exist on neither node: both are added, then wired output to input.
    ASSERT_TRUE(ConnectNodePorts(*a, Id("out"), *b, Id("in")).IsOk());
    ASSERT_TRUE(ConnectNodePorts(*a, Id("extra"), *b, Id("more")).IsOk());
    EXPECT_TRUE(HasPortConnection(Port(*b, true, "in")));
    EXPECT_TRUE(HasPortConnection(Port(*b, true, "more")));
    // "half" exists but has no wire, and an empty port counts as unconnected; neither is an error.
    EXPECT_FALSE(HasPortConnection(Port(*b, true, "half")));
    EXPECT_FALSE(HasPortConnection(GraphNode()));
    std::vector<std::pair<GraphNode, UInt64>> feeding;
    // Reads the far end of each wire at "more" together with its flags. Exactly one entry, coming
    // from "extra", shows that the added ports were joined once and with the default wires.
    ASSERT_TRUE(GraphNodeGetConnections(Port(*b, true, "more"), 0, [&](const GraphNode& other, UInt64 wires) -> Result<bool> {
                    feeding.emplace_back(other, wires);
                    return true;
                }).IsOk());
    ASSERT_EQ(feeding.size(), 1u);
    EXPECT_EQ(feeding[0].first, Port(*a, false, "extra"));
    EXPECT_EQ(feeding[0].second, kDefaultWires);
    EXPECT_TRUE(ConnectNodePorts(GraphNode(), Id("out"), *b, Id("in")).IsError());

    // Emptying the root removes the nodes with their wires.
    ASSERT_TRUE(RemoveChildNodes(root).IsOk());
    // Set by the callback only if the root still has a child of the node kind.
    bool any = false;
    ASSERT_TRUE(GraphNodeGetChildren(root, [&](const GraphNode&) -> Result<bool> {
                    any = true;
                    return true;
                }, kGraphNode).IsOk());
    EXPECT_FALSE(any);
    // The handle taken before the removal is still held here; it has to report itself invalid once
    // its node is gone.
    EXPECT_FALSE(GraphNodeIsValid(*a));
    EXPECT_TRUE(GraphValidate(graph).IsOk());
}

TEST_F(GraphEditing, StoresPortValuesAndInsertIndices)
{
    GraphNode n = Node("test.node", root);
    // The value is stored on the port under kDefaultValue, as the direct read on the next line
    // confirms.
    ASSERT_TRUE(SetInputPortValue(n, Id("in"), Data(Float(2))).IsOk());
    EXPECT_EQ(Port(n, true, "in").GetValue<Float>(Id(attr::kDefaultValue)).GetValue(), 2.0);
    Result<GraphNode> inputs = GraphNodeGetInputs(n);
    // This variant takes the list of ports instead of the node. The stored 3 then hides the
    // template's 0.5 when the value is read through the node.
    ASSERT_TRUE(SetChildPortValue(*inputs, Id("half"), Data(Float(3))).IsOk());
    EXPECT_EQ(GetInputPortValue(n, Id("half")).GetOr<Float>(0), 3.0);

    // Setting a value never adds the port, unlike ConnectNodePorts. The message is compared in
    // full, trailing space included.
    Result<void> absent = SetInputPortValue(n, Id("nothere"), Data(Float(1)));
    ASSERT_TRUE(absent.IsError());
    EXPECT_EQ(absent.GetError().GetMessage(), "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");
    EXPECT_TRUE(SetChildPortValue(*inputs, Id("nothere"), Data(Float(1))).IsError());

    // The template has no "knots", so Port() adds it here.
    const GraphNode knots = Port(n, true, "knots");
    struct Case {
        Int32 count;
        std::vector<std::string> ids;
    };
    // The order of the cases matters: after three entries have been written, a count of 0 has to
    // leave an empty array, which shows that the call replaces the old entries and does not
    // append.
    for (const Case& c : {Case{3, {"_0", "_1", "_2"}}, Case{0, {}}}) {
        ASSERT_TRUE(SetPortInsertIndices(knots, c.count).IsOk());
        Result<DataArray> entries = knots.GetValue<DataArray>(Id(attr::kDefaultValue));
        ASSERT_TRUE(entries.IsOk()) << entries.GetError().ToString();
        ASSERT_EQ(entries->size(), c.ids.size());
        for (size_t i = 0; i < c.ids.size(); ++i) {
            // Each entry is a pair of the id and a dictionary.
            const DataArray* pair = (*entries)[i].GetPtr<DataArray>();
            ASSERT_TRUE(pair && pair->size() == 2u);
            EXPECT_EQ((*pair)[0].GetOr<Id>(Id()), Id(c.ids[i]));
            const DataDictionary* dict = (*pair)[1].GetPtr<DataDictionary>();
            ASSERT_NE(dict, nullptr);
            // Ids count from 0 but insert indices from 1, so "_0" carries 1 and "_2" carries 3.
            // The fallback 0 matches none of the expected indices, so a missing key fails the
            // check.
            EXPECT_EQ(dict->GetOr<Int64>(Id(graphattr::kInsertIndex), 0), Int64(i + 1));
        }
    }
    EXPECT_TRUE(SetPortInsertIndices(GraphNode(), 2).IsError());
}

TEST_F(GraphEditing, RecognisesNodeKindsAndSearchesIntoGroups)
{
    EXPECT_TRUE(IsReferenceNodeId(Id("lorvane4kx.node.reference")));
    EXPECT_FALSE(IsReferenceNodeId(Id("lorvane4kx.node.output")));
    EXPECT_TRUE(IsRootNode(root));
    EXPECT_FALSE(IsRootNode(GraphNode()));

    // The tree is root { plain, outer { inner { output } }, later }. Both output nodes share a
    // template, so the search order decides which one is found.
    const GraphNode plain = Node("test.node", root);
    const GraphNode outer = Group(root);
    const GraphNode inner = Group(outer);
    const GraphNode output = Node("lorvane4kx.node.output", inner);
    const GraphNode later = Node("lorvane4kx.node.output", root);
    EXPECT_TRUE(IsOutputNode(output));
    EXPECT_FALSE(IsOutputNode(plain));
    EXPECT_FALSE(IsRootNode(plain));

    // The nested node comes before a later direct child in depth-first order.
    EXPECT_EQ(FindNodeByTemplateId(root, Id("lorvane4kx.node.output")), output);
    EXPECT_EQ(FindNodeByTemplateId(root, Id("test.node")), plain);
    // The reference template is registered, but no node uses it: the search answers with an empty
    // node, as it does for an empty start.
    EXPECT_TRUE(FindNodeByTemplateId(root, Id("lorvane4kx.node.reference")).IsEmpty());
    EXPECT_TRUE(FindNodeByTemplateId(GraphNode(), Id("test.node")).IsEmpty());
    (void)later;

    ASSERT_TRUE(GraphNodeRemove(plain).IsOk());
    ASSERT_TRUE(GraphNodeRemove(later).IsOk());
    // What remains is root { outer { inner { output, deep } } }. The count of 2 shows that the
    // groups are searched but are not collected themselves.
    const GraphNode deep = Node("test.node", inner);
    GraphNodeSet nodes;
    ASSERT_TRUE(CollectGraphNodes(root, nodes).IsOk());
    EXPECT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes.count(output), 1u);
    EXPECT_EQ(nodes.count(deep), 1u);
    // Here an empty start is an error, whereas FindNodeByTemplateId just finds nothing.
    EXPECT_TRUE(CollectGraphNodes(GraphNode(), nodes).IsError());

    const GraphNode port = Port(deep, true, "in");
    // A port without the attribute reads as false and not as a failure; only an empty port is an
    // error.
    EXPECT_FALSE(IsPreviewPort(port).GetValue());
    ASSERT_TRUE(GraphNodeSetValue(port, Id("zentor.node.attribute.ispreviewport"), Data(true)).IsOk());
    EXPECT_TRUE(IsPreviewPort(port).GetValue());
    EXPECT_TRUE(IsPreviewPort(GraphNode()).IsError());
}

TEST_F(GraphEditing, ReadsConstantsDefaultsAndNodeAttributes)
{
    const GraphNode n = Node("test.node", root);
    // No constant: the template's default 0.5; neither: empty, without a report.
    EXPECT_EQ(GetInputPortValue(n, Id("half")).GetOr<Float>(0), 0.5);
    EXPECT_TRUE(GetInputPortValue(n, Id("in")).IsEmpty());
    EXPECT_FALSE(Asserted()) << Console();
    // A constant on the port gives "in" a value although its template has none. Both ways of
    // reading have to see it.
    ASSERT_TRUE(Port(n, true, "in").SetValue(Id(graphattr::kConstant), Data(Float(4))).IsOk());
    EXPECT_EQ(GetInputPortValue(n, Id("in")).GetOr<Float>(0), 4.0);
    EXPECT_EQ(GetChildPortValue(*GraphNodeGetInputs(n), Id("in")).GetValue().GetOr<Float>(0), 4.0);
    // Reading through the port list does not fall back to the template: "half" yields an empty
    // value here, while GetInputPortValue above gave 0.5 for the same port.
    EXPECT_TRUE(GetChildPortValue(*GraphNodeGetInputs(n), Id("half"))->IsEmpty());

    // Not an input port: the node's own attribute of that id.
    ASSERT_TRUE(GraphNodeSetValue(n, Id("test.attribute"), Data(Int32(7))).IsOk());
    EXPECT_EQ(GetInputPortValue(n, Id("test.attribute")).GetOr<Int32>(0), 7);
    // An id that is neither a port nor a set attribute gives an empty value, and again nothing is
    // reported.
    EXPECT_TRUE(GetInputPortValue(n, Id("test.unset")).IsEmpty());
    EXPECT_FALSE(Asserted()) << Console();

    // A constant of another type than the port's is a failed read.
    ASSERT_TRUE(Port(n, true, "in").SetValue(Id(graphattr::kConstant), Data(Int32(1))).IsOk());
    EXPECT_TRUE(GetInputPortValue(n, Id("in")).IsEmpty());
    EXPECT_TRUE(Asserted());
    EXPECT_TRUE(GetChildPortValue(*GraphNodeGetInputs(n), Id("in")).IsError());
    EXPECT_TRUE(GetChildPortValue(GraphNode(), Id("in")).IsError());
    // GetInputPortValue returns plain Data, so it can only answer an empty node with an empty
    // value.
    EXPECT_TRUE(GetInputPortValue(GraphNode(), Id("in")).IsEmpty());
}

TEST_F(GraphEditing, ResolvesSourcesThroughGroups)
{
    const GraphNode consumer = Node("test.node", root);
    const GraphNode in = Port(consumer, true, "in");
    // With nothing connected, a port is its own source.
    EXPECT_EQ(Resolved(in), in);

    // consumer.in <- outer.> <- inner.> <- deep.out, both groups nested.
    const GraphNode outer = Group(root);
    const GraphNode inner = Group(outer);
    const GraphNode deep = Node("test.node", inner);
    const GraphNode outerOut = Port(outer, false, "o"), innerOut = Port(inner, false, "o");
    // Wired from the inside out. The walk goes the other way: from "in" to outer's output, on to
    // inner's output, and stops at deep.out because deep is not a group.
    Wire(Port(deep, false, "out"), innerOut);
    Wire(innerOut, outerOut);
    Wire(outerOut, in);
    EXPECT_EQ(Resolved(in), Port(deep, false, "out"));
    // The same walk, started from a port list and an id.
    Result<GraphNode> child = ResolveChildPortSource(*GraphNodeGetInputs(consumer), Id("in"));
    ASSERT_TRUE(child.IsOk());
    EXPECT_EQ(*child, Port(deep, false, "out"));

    // Inside a group, a node fed by the group's input resolves to the port feeding the group.
    const GraphNode feeder = Node("test.node", root);
    const GraphNode groupIn = Port(outer, true, "i");
    const GraphNode innerNode = Node("test.node", outer);
    // This time the walk leaves a group: innerNode.in leads to outer's input, and that to
    // feeder.out beside the group.
    Wire(Port(feeder, false, "out"), groupIn);
    Wire(groupIn, Port(innerNode, true, "in"));
    EXPECT_EQ(Resolved(Port(innerNode, true, "in")), Port(feeder, false, "out"));

    // Two feeders, or a held wire (byte 5 set): the port itself.
    const GraphNode twice = Port(innerNode, true, "more");
    Wire(groupIn, twice);
    Wire(Port(Node("test.node", outer), false, "out"), twice);
    EXPECT_EQ(Resolved(twice), twice);
    const GraphNode held = Port(consumer, true, "half");
    // Bit 40 is the lowest bit of byte 5, counting bytes from 0. The other flags stay at the
    // default and this is the port's only wire, so the held byte alone stops the walk.
    Wire(Port(feeder, false, "out"), held, kDefaultWires | (UInt64(1) << 40));
    EXPECT_EQ(Resolved(held), held);

    // A pair without any port gives the walk nothing to start from.
    Result<NodeRefPair> empty = ResolvePortSource(NodeRefPair());
    EXPECT_TRUE(empty.IsError());
    EXPECT_TRUE(ResolveChildPortSource(GraphNode(), Id("in")).IsError());
}

// From consumer.in the walk reaches the group's output, then its input, then its output again, and
// never meets an ordinary node. It has to give up with an error; following the wires without a
// bound would never return.
TEST_F(GraphEditing, GroupPortsWiredInARingEndTheWalk)
{
    const GraphNode consumer = Node("test.node", root);
    const GraphNode group = Group(root);
    const GraphNode gin = Port(group, true, "i"), gout = Port(group, false, "o");
    Wire(gin, gout);  // inside: the group's input feeds its output
    Wire(gout, gin);  // outside: the output feeds the input back
    Wire(gout, Port(consumer, true, "in"));
    NodeRefPair given;
    given.port = Port(consumer, true, "in");
    EXPECT_TRUE(ResolvePortSource(given).IsError());
}

TEST_F(GraphEditing, GraphAndMaterialServices)
{
    const GraphNode n = Node("test.node", root);
    // A path taken from a node has to lead back to that node through both lookup functions.
    Result<NodePath> path = GraphNodeGetPath(n);
    ASSERT_TRUE(path.IsOk());
    EXPECT_EQ(GraphGetNode(graph, *path).GetValue(), n);
    EXPECT_EQ(NodeSystemFindNode(graph, *path).GetValue(), n);
    EXPECT_TRUE(GraphGetNode(nullptr, *path).IsError());
    // The nearest enclosing item of the node kind is the owner of the port, past the input list
    // that lies between them.
    EXPECT_EQ(GraphNodeGetAncestor(Port(n, true, "in"), kGraphNode).GetValue(), n);
    EXPECT_EQ(GraphNodeGetKind(Port(n, true, "in")).GetValue(), kGraphInputPort);
    EXPECT_EQ(GetNumberedId(4), Id("_4"));

    // A rolled-back transaction drops its changes; a committed one keeps them.
    Result<GraphTransaction> t = GraphBeginTransaction(graph);
    ASSERT_TRUE(t.IsOk());
    ASSERT_TRUE(SetInputPortValue(n, Id("in"), Data(Float(9))).IsOk());
    GraphTransactionRollback(*t);
    // The port is fetched afresh after the rollback. Its attribute was unset before the
    // transaction, so it must read as empty again, not as 9.
    EXPECT_TRUE(Port(n, true, "in").GetValue(Id(attr::kDefaultValue))->IsEmpty());
    t = GraphBeginTransaction(graph);
    ASSERT_TRUE(t.IsOk());
    ASSERT_TRUE(SetInputPortValue(n, Id("in"), Data(Float(9))).IsOk());
    ASSERT_TRUE(GraphTransactionCommit(*t).IsOk());
    EXPECT_EQ(Port(n, true, "in").GetValue<Float>(Id(attr::kDefaultValue)).GetValue(), 9.0);

    // Touching a value has to advance the stamp even though no new value is written.
    const UInt64 stamp = graph->GetModificationStamp();
    ASSERT_TRUE(GraphNodeTouchValue(Port(n, true, "in"), Id(attr::kDefaultValue)).IsOk());
    EXPECT_GT(graph->GetModificationStamp(), stamp);
    ASSERT_TRUE(GraphNodeRemoveValue(Port(n, true, "in"), Id(attr::kDefaultValue)).IsOk());
    // A removed value reads as empty Data in a successful result.
    EXPECT_TRUE(Port(n, true, "in").GetValue(Id(attr::kDefaultValue))->IsEmpty());

    // Without a material each service answers in its own way: false, a null graph, an error, or an
    // empty path.
    EXPECT_FALSE(HostMaterialHasNodeSpace(nullptr, Id("lorvane4kx.class.nodespace")));
    EXPECT_EQ(HostMaterialGetNodeGraph(nullptr, Id("lorvane4kx.class.nodespace")), nullptr);
    EXPECT_TRUE(HostMaterialCreateNodeGraph(nullptr, Id("lorvane4kx.class.nodespace")).IsError());
    EXPECT_TRUE(HostMaterialGetSoloNodePath(nullptr, Id("lorvane4kx.class.nodespace")).empty());
}

} // namespace
