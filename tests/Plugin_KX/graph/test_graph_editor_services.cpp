// The shader-graph editor's services: end nodes, the automatic layout in columns by level, and
// the two description texts that tell a changed graph.
#include "GraphTestSupport.h"

#include "GraphUtils.h"
#include "base/HostEnvironment.h"
#include "base/ObjectQueries.h"

#include <kxhost/document.h>

#include <string>
#include <vector>

namespace {

using kxhost::GraphNode;

class GraphEditorServices : public GraphNodeFixture {
protected:
    GraphNode* Shader(const char* name)
    {
        GraphNode* n = MakeShader("GraphTestShader", name);
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    struct Rect {
        double left, top, width, height;
    };
    static Rect RectOf(HostGraphNode* n)
    {
        const BaseContainer* view = n->GetNodeData()->GetContainer(1001);
        const BaseContainer* r = view ? view->GetContainer(1000) : nullptr;
        EXPECT_NE(r, nullptr) << n->GetName().ToUtf8();
        return r ? Rect{r->GetFloat(100), r->GetFloat(101), r->GetFloat(108), r->GetFloat(109)} : Rect{-1, -1, -1, -1};
    }
    static void SetSize(HostGraphNode* n, double width, double height)
    {
        BaseContainer rect;
        rect.SetFloat(108, width);
        rect.SetFloat(109, height);
        BaseContainer view;
        view.SetContainer(1000, rect);
        n->GetNodeData()->SetContainer(1001, view);
    }
    std::string Signature(HostGraphNode* n) { return n->GetName().ToUtf8() + "{" + std::to_string(ObjectDirtySum(n)) + "}"; }
};

} // namespace

TEST_F(GraphEditorServices, TwoGraphsAreLaidOutInColumnsAndStackedOutputFirst)
{
    // A loose chain C -> D comes first in the tree; the output's graph A, B -> Out after it.
    GraphNode* c = Shader("C");
    GraphNode* d = Shader("D");
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* out = Make(ID_GV_OUTPUT, "Out");
    ASSERT_TRUE(Wire(c, 50000, d, 10000));
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, out, 10003));
    SetSize(a, 0, 30);   // 0 wide: no usable size, arranged at 100 x 40 (then the column's width)
    SetSize(b, 160, 50); // the widest of its column
    SetSize(c, 80, 60);

    std::vector<HostGraphNode*> ends;
    CollectEndNodes(master->GetRoot(), ends, master->GetRoot(), true);
    EXPECT_EQ(ends, (std::vector<HostGraphNode*>{d, out}));
    EXPECT_TRUE(HasConnectedOutputs(c));
    EXPECT_FALSE(HasConnectedOutputs(out));

    ASSERT_TRUE(ArrangeGraphNodes(master->GetRoot(), &doc(), true));
    struct Want {
        HostGraphNode* node;
        Rect rect;
    };
    // Sources in the left column (A over B, each as wide as the column), Out 50 to the right of
    // it; the loose chain starts 20 below the lowest node of the output's graph.
    const double second = 40 + 20 + 50 + 20;
    for (const Want& w : {Want{a, {0, 0, 160, 40}}, Want{b, {0, 60, 160, 50}}, Want{out, {210, 0, 100, 40}},
                          Want{c, {0, second, 80, 60}}, Want{d, {130, second, 100, 40}}}) {
        const Rect r = RectOf(w.node);
        EXPECT_EQ(std::vector<double>({r.left, r.top, r.width, r.height}),
                  std::vector<double>({w.rect.left, w.rect.top, w.rect.width, w.rect.height}))
            << w.node->GetName().ToUtf8();
    }
}

TEST_F(GraphEditorServices, AGraphWithoutEndOrOutputNodeIsNeitherArrangedNorDescribed)
{
    // The host refuses the wire that would close a loop, so an empty tree is the one without an
    // end node.
    EXPECT_FALSE(ArrangeGraphNodes(master->GetRoot(), &doc(), false));
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    ASSERT_TRUE(Wire(a, 50000, b, 10000));
    EXPECT_FALSE(Wire(b, 50000, a, 10000));
    EXPECT_EQ(DescribeShaderGraph(master->GetRoot(), false), "");
    // A drop outside any graph does nothing.
    EXPECT_FALSE(AddShaderToLegacyGraph(nullptr, 0, 0, a));
}

TEST_F(GraphEditorServices, TheOutputsGraphTextNamesLevelsNodesAndWires)
{
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* out = Make(ID_GV_OUTPUT, "Out");
    GraphNode* loose = Shader("Loose");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, out, 10003));
    const auto port = [](GraphNode* n, Int32 kind, Int32 id) { return n->GetPortById(kind, id)->GetName().ToUtf8(); };
    const std::string want = "[" + Signature(a) + "|" + Signature(b) + "]>[" + Signature(out) + "(A." +
                             port(a, GVPORT_OUTPUT, 50000) + "->" + port(out, GVPORT_INPUT, 10000) + ", B." +
                             port(b, GVPORT_OUTPUT, 50000) + "->" + port(out, GVPORT_INPUT, 10003) + ")]";
    EXPECT_EQ(DescribeShaderGraph(master->GetRoot(), false), want);
    const std::string withUid = DescribeShaderGraph(master->GetRoot(), true);
    EXPECT_NE(withUid.find(UniqueIdHexOfNode(a) + "|"), std::string::npos) << withUid;

    // A node outside the output's graph changes only the connections' text.
    const std::string connections = DescribeGraphConnections(master->GetRoot(), false);
    loose->SetName(HostString("Renamed"));
    EXPECT_EQ(DescribeShaderGraph(master->GetRoot(), false), want);
    EXPECT_NE(DescribeGraphConnections(master->GetRoot(), false), connections);
    a->SetName(HostString("A2"));
    EXPECT_NE(DescribeShaderGraph(master->GetRoot(), false), want);
}

TEST_F(GraphEditorServices, ASourceFeedingTwoLevelsOfTheOutputsGraphComesOnceBeforeBoth)
{
    // A feeds B and the output; B feeds the output: A is levelled before B, however the walk
    // reached it first, and named on both of its wires.
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* out = Make(ID_GV_OUTPUT, "Out");
    ASSERT_TRUE(Wire(b, 50000, out, 10000));
    ASSERT_TRUE(Wire(a, 50000, out, 10003));
    ASSERT_TRUE(Wire(a, 50000, b, 10000));
    const auto port = [](GraphNode* n, Int32 kind, Int32 id) { return n->GetPortById(kind, id)->GetName().ToUtf8(); };
    const std::string aOut = port(a, GVPORT_OUTPUT, 50000), bOut = port(b, GVPORT_OUTPUT, 50000);
    const std::string want = "[" + Signature(a) + "]>[" + Signature(b) + "(A." + aOut + "->" +
                             port(b, GVPORT_INPUT, 10000) + ")]>[" + Signature(out) + "(B." + bOut + "->" +
                             port(out, GVPORT_INPUT, 10000) + ", A." + aOut + "->" + port(out, GVPORT_INPUT, 10003) +
                             ")]";
    EXPECT_EQ(DescribeShaderGraph(master->GetRoot(), false), want);
}
