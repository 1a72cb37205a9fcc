// Id helpers with their consistency reports, output port ids by kind, and the node queries on a
// small graph.
#include "NodeHost.h"

#include "nodes/NNodeSystemClass.h"
#include "nodes/NNodeUtils.h"

using namespace zentor;

namespace {

// The tests pair a call that must succeed without a report with one that is refused and must leave
// its report in the console text. That order ties a report to the call that made it, so a new
// check that triggers a report belongs after the checks for silence.
class NodeUtils : public NodeHostTest {};

TEST_F(NodeUtils, IdsFromTextsReportRefusedTexts)
{
    EXPECT_EQ(IdFromString("lorvane4kx.node.output"), Id("lorvane4kx.node.output"));
    EXPECT_EQ(Console().find("Assertion failed"), std::string::npos);

    // A refused text yields an empty id and a report, not an error result that the caller would
    // have to handle.
    EXPECT_TRUE(IdFromString("@refused").IsEmpty());
    EXPECT_NE(Console().find("Assertion failed source/nodes/NNodeUtils(813)"), std::string::npos) << Console();

    const Id interned = InternedIdFromCString("lorvane4kx.node.reference");
    EXPECT_TRUE(interned.IsInterned());
    EXPECT_EQ(interned, Id("lorvane4kx.node.reference"));
    // The search names 827 because the refused text above has already reported an assertion of its
    // own, at 813.
    EXPECT_EQ(Console().find("NNodeUtils(827)"), std::string::npos);
    EXPECT_TRUE(InternedIdFromCString(nullptr).IsEmpty());
    EXPECT_NE(Console().find("Assertion failed source/nodes/NNodeUtils(827)"), std::string::npos) << Console();
}

TEST_F(NodeUtils, OutputPortIdsByKind)
{
    const char* const expected[] = {"lorvane4kx.node.output.surface", "lorvane4kx.node.output.displacement",
                                    "lorvane4kx.node.output.environment", "lorvane4kx.node.output.volume",
                                    "lorvane4kx.node.output.light"};
    for (Int32 kind = 0; kind < 5; ++kind)
        EXPECT_EQ(OutputPortIdByKind(kind), Id(expected[kind])) << kind;
    EXPECT_EQ(Console().find("Assertion failed"), std::string::npos);
    // Kinds outside 0 to 4 fall back to the surface port, expected[0], so the caller still gets a
    // usable id. 5 is the first value past the end and -1 the first below the start.
    for (Int32 kind : {-1, 5, 7}) {
        EXPECT_EQ(OutputPortIdByKind(kind), Id(expected[0])) << kind;
    }
    EXPECT_NE(Console().find("Assertion failed source/nodes/NNodeUtils("), std::string::npos);
}

TEST_F(NodeUtils, NodeQueriesAndStartPathOnAGraph)
{
    Result<ObjectRef> nodeSystemClass = GetNodeSystemClassDeclaration()->Create();
    ASSERT_TRUE(nodeSystemClass.IsOk());
    Result<GraphModelRef> graph = Nodes()->CreateGraph(*nodeSystemClass);
    ASSERT_TRUE(graph.IsOk()) << graph.GetError().ToString();
    const GraphNode root = (*graph)->GetRoot();
    Result<NodeTemplateRef> value = Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), Id("zentor.node.type"));
    ASSERT_TRUE(value.IsOk()) << value.GetError().ToString();

    // The node's id and its template's id differ on purpose. This lets the checks below tell
    // GetNodeTemplateId, which gives "zentor.node.type", from GetNodeBaseTemplateId, which works
    // on the node's own id.
    Result<GraphNode> node = (*graph)->AddChild(root, Id("lorvane4kx.nodes.core.material@x1"), *value);
    ASSERT_TRUE(node.IsOk()) << node.GetError().ToString();
    Result<GraphNode> group = (*graph)->AddGroup(root, Id("group"));
    ASSERT_TRUE(group.IsOk());

    EXPECT_EQ(GetNodeTemplateId(*node), Id("zentor.node.type"));
    EXPECT_FALSE(IsGroupNode(*node).GetValue());
    EXPECT_TRUE(IsGroupNode(*group).GetValue());
    // An empty node is an error for IsGroupNode, but just an empty id for GetNodeTemplateId.
    EXPECT_TRUE(IsGroupNode(GraphNode()).IsError());
    EXPECT_TRUE(GetNodeTemplateId(GraphNode()).IsEmpty());
    // The node's id starts with "lorvane4kx.", but that alone does not make it one of these nodes.
    EXPECT_FALSE(IsLorvaneNode(*node));

    // A node's id loses its "@" suffix (after a consistency report); a port's id stays whole.
    EXPECT_EQ(Console().find("Assertion failed"), std::string::npos);
    EXPECT_EQ(GetNodeBaseTemplateId(*node), Id("lorvane4kx.nodes.core.material"));
    EXPECT_NE(Console().find("Assertion failed source/nodes/NNodeUtils("), std::string::npos);
    Result<GraphNode> outputs = node->GetOutputs();
    ASSERT_TRUE(outputs.IsOk());
    GraphNode port;
    // One output port is enough, so the callback keeps the port and returns false to end the walk.
    ASSERT_TRUE(outputs->GetChildren([&](const GraphNode& child) -> Result<bool> {
                           port = child;
                           return false;
                       }).IsOk());
    ASSERT_FALSE(port.IsEmpty());
    EXPECT_EQ(GetNodeBaseTemplateId(port), port.GetId().GetValue());
    EXPECT_TRUE(GetNodeBaseTemplateId(GraphNode()).IsEmpty());

    // The start path goes into the root's node-space context, next to what the context holds.
    ASSERT_TRUE(SetStartNodePath(root, node->GetPath().GetValue()).IsOk());
    DataDictionary context;
    ASSERT_TRUE(context.Set(Id("test.kept"), Data(true)).IsOk());
    // This replaces the whole context, including the path stored by the first call. The path read
    // back below must therefore come from the second call, which has to merge it with "test.kept"
    // instead of writing a new dictionary.
    ASSERT_TRUE(root.SetValue(Id(graphattr::kNodeSpaceContext), Data(context)).IsOk());
    ASSERT_TRUE(SetStartNodePath(root, node->GetPath().GetValue()).IsOk());
    Result<DataDictionary> stored = root.GetValue<DataDictionary>(Id(graphattr::kNodeSpaceContext));
    ASSERT_TRUE(stored.IsOk());
    EXPECT_EQ(stored->GetOr<IdArray>(Id(graphattr::kStartNodePath), {}), node->GetPath().GetValue());
    EXPECT_TRUE(stored->GetOr<bool>(Id("test.kept"), false));
    EXPECT_TRUE(SetStartNodePath(GraphNode(), {}).IsError());
}

} // namespace
