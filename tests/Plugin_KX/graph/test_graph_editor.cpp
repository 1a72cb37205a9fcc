// The shader-graph editor's parts that work on a graph alone: palette order and contents, the
// clean-up walks, and the entry points while no editor exists.
#include "GraphTestSupport.h"

#include "GraphEditor.h"
#include "GraphUtils.h"
#include "ShaderInfo.h"
#include "base/Utils.h"

#include <kx/nodeview.h>

#include <string>
#include <vector>

using kxhost::GraphNode;

namespace {

// Reads the direct children in their linked order, so a test can check sorting as well as content.
// The cast is unchecked: a tree passed here must hold nothing but PaletteItem children.
std::vector<std::string> ChildNames(const TreeItem& root)
{
    std::vector<std::string> names;
    for (const TreeItem* c = root.firstChild; c; c = c->next)
        names.push_back(HostToStdString(static_cast<const PaletteItem*>(c)->displayName));
    return names;
}

// Compares display names of direct children only and returns the first match, or null. To reach a
// deeper entry the caller chains the calls, as the palette test does from "Utilities" to "KX" to
// "KX Shader".
const PaletteItem* FindChild(const TreeItem& root, const char* name)
{
    for (const TreeItem* c = root.firstChild; c; c = c->next)
        if (HostToStdString(static_cast<const PaletteItem*>(c)->displayName) == name)
            return static_cast<const PaletteItem*>(c);
    return nullptr;
}

class GraphEditorParts : public GraphNodeFixture {
protected:
    // Set in the constructor because googletest constructs the fixture before it calls SetUp, so
    // the allocator is in place when the base SetUp runs. The material must carry GraphMaterial
    // data by the time SetUp reads it.
    GraphEditorParts() { materialAllocator = &AllocatePluginData<GraphMaterial>; }
    void SetUp() override
    {
        // The base SetUp has to come first: the lines below read the material it leaves. A failed
        // ASSERT here keeps the test body from running, so tests may use master without a check.
        GraphNodeFixture::SetUp();
        GraphMaterial* data = GetGraphMaterialData(material);
        ASSERT_TRUE(data);
        master = dynamic_cast<kxhost::NodeGraph*>(data->nodeMaster);
        ASSERT_TRUE(master);
    }
    // The output node every new graph material holds.
    GraphNode* Output()
    {
        // Looks at the top level only and does not enter groups. The result is null when no output
        // node is there, hence the ASSERT in the test that wires to it.
        for (HostGraphNode* n = master->GetRoot()->GetDown(); n; n = n->GetNext())
            if (n->IsInstanceOf(ID_GRAPH_OUTPUT_NODE))
                return dynamic_cast<GraphNode*>(n);
        return nullptr;
    }

    // A shader node named after its class is set (the class names it otherwise).
    GraphNode* Shader(const char* className, const char* name)
    {
        GraphNode* n = MakeShader(className, name);
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    GraphNode* Group(const char* name)
    {
        GraphNode* g = Make(GVgroup, name);
        return g;
    }
    // The node is unlinked from the level it was made on before it joins the group's children, so
    // it sits in one sibling list at a time. Neither pointer may be null.
    static void MoveInto(GraphNode* node, GraphNode* group)
    {
        node->Remove();
        group->Children().Append(node);
    }
    // Returns the ids in the order the host lists them, which need not be ascending. A caller that
    // compares several ids sorts them first.
    static std::vector<Int32> InputIds(HostGraphNode* n)
    {
        HostPortIdList list;
        n->GetPortIds(GVPORT_INPUT, list);
        std::vector<Int32> ids;
        for (Int32 i = 0; i < list.GetCount(); ++i)
            ids.push_back(list.GetIndex(i));
        return ids;
    }
};

// A node whose input ports 2000 and up describe their flags as the id's last digit says (the
// host's flag 4 keeps a port).
constexpr Int32 kFlaggedNode = 1100302;
class FlaggedPortsNode final : public HostGraphNodeData {
public:
    bool GetPortDescription(HostGraphNode*, Int32 kind, Int32 id, HostPortDescription& description) override
    {
        // Ports outside the flagged range, outputs included, get no description from this class.
        if (kind != GVPORT_INPUT || id < 2000)
            return false;
        description.name = HostString(("in" + std::to_string(id)).c_str());
        // The last digit becomes the flags: 2004 % 10 = 4 gives a kept port, while 2000, 2010 and
        // 2020 all give 0.
        description.flags = id % 10;
        return true;
    }
};
PluginData* AllocFlaggedPortsNode()
{
    return new FlaggedPortsNode();
}

// Writes the order of a walk as text, "+name" on entering and "-name" on leaving. A node named as
// skip is refused, so what follows its "+" shows how the walk treats a refusal.
class RecordingVisitor : public GraphNodeVisitor {
public:
    bool Enter(HostGraphNode* node) override
    {
        // Logged before the refusal is decided, so a skipped node still leaves its "+" entry.
        events.push_back("+" + node->GetName().ToUtf8());
        return node->GetName().ToUtf8() != skip;
    }
    void Leave(HostGraphNode* node) override { events.push_back("-" + node->GetName().ToUtf8()); }
    std::string skip;
    std::vector<std::string> events;
};

} // namespace

TEST(GraphEditorPalette, EqualOrdersPutFoldersFirstThenNames)
{
    struct Row {
        const char* name;
        Int32 order;
        bool folder;
    };
    // The rows are listed out of order on purpose. Four share order 100, so only the tie rules can
    // separate them, and "late" is a folder with order 200, so it shows that the order number
    // outranks being a folder.
    const Row rows[] = {{"b leaf", 100, false}, {"z folder", 100, true}, {"a leaf", 100, false},
                        {"early", 50, false},   {"a folder", 100, true}, {"late", 200, true}};
    PaletteItem root;
    for (const Row& r : rows) {
        auto* item = new PaletteItem();
        item->displayName = HostString(r.name);
        item->sortOrder = r.order;
        // A child is the only thing that sets a folder row apart from a leaf here; the item has no
        // folder flag set.
        if (r.folder)
            TreeItem::AppendChild(item, new PaletteItem());
        TreeItem::AppendChild(&root, item);
    }
    root.SortChildren(&PaletteItemBefore);
    // Order 50 comes first, then the two folders at 100 by name, then the two leaves at 100 by
    // name, then 200.
    EXPECT_EQ(ChildNames(root),
              (std::vector<std::string>{"early", "a folder", "z folder", "a leaf", "b leaf", "late"}));
}

TEST_F(GraphEditorParts, ThePaletteShowsTheCatalogueCategoriesAndTheSpecialNodesInTheirFolders)
{
    PaletteItem tree;
    BuildNodePalette(tree, nullptr, false);
    std::vector<std::string> tops;
    // Only categories without a parent are expected at the top of the tree; the nested ones belong
    // inside them.
    ShaderCatalogue::ForEachCategory([&](const ShaderCatalogue::CategoryNode& c) {
        if (!c.parent)
            tops.push_back(HostToStdString(c.name));
    });
    std::vector<std::string> shown = ChildNames(tree);
    // The two lists are compared as sorted copies because the catalogue's order and the palette's
    // may differ. The palette's own order is checked apart, by its front entry.
    std::vector<std::string> sortedTops = tops, sortedShown = shown;
    std::sort(sortedTops.begin(), sortedTops.end());
    std::sort(sortedShown.begin(), sortedShown.end());
    EXPECT_EQ(sortedShown, sortedTops);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(), "Materials");

    const PaletteItem* utilities = FindChild(tree, "Utilities");
    ASSERT_TRUE(utilities);
    const PaletteItem* kx = FindChild(*utilities, "KX");
    ASSERT_TRUE(kx);
    EXPECT_TRUE(FindChild(*kx, "KX Shader"));
    EXPECT_TRUE(FindChild(*utilities, "Output"));
    const PaletteItem* textures = FindChild(tree, "Textures");
    ASSERT_TRUE(textures);
    const PaletteItem* sampler = nullptr;
    // The textures pointer is const, so the walk goes through the first child's parent link to get
    // the same folder as a non-const item. The folder therefore needs at least one child.
    textures->firstChild->parent->ForEachChild([&](TreeItem* c) {
        auto* p = static_cast<PaletteItem*>(c);
        // Entries hold either a shader class name as a string or something else, so the type is
        // tested before the string is read. Matching on the class keeps the test independent of
        // the display name.
        if (p->data.GetType() == HostVariant::Type::String && p->data.GetString() == HostString("TextureSampler"))
            sampler = p;
    });
    ASSERT_TRUE(sampler);
    EXPECT_EQ(sampler->GetDragType(), ID_PALETTE_DRAGTYPE);

    // Flat: every class and the eight special nodes in one list, coloured by their category.
    PaletteItem flat;
    BuildNodePalette(flat, nullptr, true);
    EXPECT_EQ(flat.CountChildren(), ShaderCatalogue::GetPackageInfo()->GetClassCount() + 8);
    const PaletteItem* output = FindChild(flat, "Output");
    ASSERT_TRUE(output);
    EXPECT_GE(output->color[0], 0.0);
    EXPECT_FALSE(output->firstChild);
}

TEST_F(GraphEditorParts, RemovingUnusedPortsKeepsConnectedOnesAndTheOutputsFirstPort)
{
    GraphNode* out = Output();
    ASSERT_TRUE(out);
    GraphNode* a = Shader("TextureSampler", "A");
    GraphNode* b = Shader("Material", "B");
    GraphNode* group = Group("G");
    GraphNode* inner = Shader("Material", "Inner");
    MoveInto(inner, group);
    // The wire goes to the output's second port and leaves the first one free, so the first can
    // survive only by its own rule and not by being connected.
    ASSERT_TRUE(Wire(b, GRAPH_SHADER_FIRST_OUTPUT, out, GRAPH_OUTPUT_FIRST_PORT + 1));
    ASSERT_TRUE(Wire(a, GRAPH_SHADER_FIRST_OUTPUT, b, 10003));
    // Four unconnected ports are added: the output's first, which must stay, and its third, 10004
    // on B and 10002 on the node inside the group, which must go. The last one shows that the
    // clean-up enters groups.
    out->AddPort(GVPORT_INPUT, GRAPH_OUTPUT_FIRST_PORT);
    out->AddPort(GVPORT_INPUT, GRAPH_OUTPUT_FIRST_PORT + 2);
    b->AddPort(GVPORT_INPUT, 10004);
    inner->AddPort(GVPORT_INPUT, 10002);

    RemoveUnusedPorts(nullptr, master->GetRoot());
    std::vector<Int32> outputPorts = InputIds(out);
    // The wired second port was made before the first was added, so the ids are sorted before the
    // comparison.
    std::sort(outputPorts.begin(), outputPorts.end());
    EXPECT_EQ(outputPorts, (std::vector<Int32>{GRAPH_OUTPUT_FIRST_PORT, GRAPH_OUTPUT_FIRST_PORT + 1}));
    EXPECT_EQ(InputIds(b), (std::vector<Int32>{10003}));
    EXPECT_TRUE(InputIds(a).empty());
    EXPECT_TRUE(InputIds(inner).empty());
    EXPECT_EQ(a->GetOutPortCount(), 1);
}

TEST_F(GraphEditorParts, PruningRemovesPortsWhoseWireVanishedUnlessConnectedOrKept)
{
    // The kind must be registered before Make asks for a node of it.
    RegisterKind(PluginKind::GraphNode, kFlaggedNode, &AllocFlaggedPortsNode);
    GraphNode* source = Shader("TextureSampler", "Source");
    GraphNode* node = Make(kFlaggedNode, "Flagged");
    ASSERT_TRUE(node);
    struct PortCase {
        Int32 id;
        bool unwired; // the wire goes between the two maps
        bool renamed; // still wired, but under another name in the new map
        bool stays;
    };
    const PortCase cases[] = {
        {2000, true, false, false}, // lost its wire: pruned
        {2004, true, false, true},  // flag 4: kept
        {2010, false, true, true},  // its name vanished but it is still connected
        {2020, false, false, true}, // unchanged
    };
    for (const PortCase& c : cases) {
        ASSERT_TRUE(Wire(source, GRAPH_SHADER_FIRST_OUTPUT, node, c.id)) << c.id;
    }
    // Taken while all four wires exist. It has to come before the loop that changes them, because
    // pruning works from the difference between this map and the fresh one.
    GraphNodeMap stored;
    stored.CollectAllGraphNodes(master->GetRoot());
    for (const PortCase& c : cases) {
        auto* port = dynamic_cast<kxhost::GraphPort*>(node->GetPortById(GVPORT_INPUT, c.id));
        ASSERT_TRUE(port);
        if (c.unwired) {
            // Connecting to null takes the wire off but leaves the port, which is what gives
            // pruning something to remove.
            ASSERT_TRUE(port->Connect(nullptr));
        }
        if (c.renamed)
            port->SetName(HostString("renamed"));
    }
    GraphNodeMap fresh;
    fresh.CollectAllGraphNodes(master->GetRoot());
    PruneNodePorts(nullptr, stored, fresh);
    for (const PortCase& c : cases) {
        EXPECT_EQ(node->GetPortById(GVPORT_INPUT, c.id) != nullptr, c.stays) << c.id;
    }
}

TEST_F(GraphEditorParts, ColoursReachGroupedNodesAndClasslessNodesKeepTheirs)
{
    GraphNode* top = Shader("TextureSampler", "Top");
    GraphNode* group = Group("G");
    GraphNode* inner = Shader("Material", "Inner");
    MoveInto(inner, group);
    GraphNode* plain = Make(ID_GRAPH_SHADER_NODE, "Plain");
    // All three nodes start with the same marker colour, so a changed value proves that the update
    // reached a node and an unchanged one proves that it was left alone.
    const Vector mark(0.25, 0.5, 0.75);
    for (GraphNode* n : {top, inner, plain})
        n->GetOperatorContainer()->Set(GVNODE_COLOR, HostVariant(mark));

    UpdateNodeColors(master->GetRoot(), true);
    for (GraphNode* n : {top, inner}) {
        ShaderCatalogue::Color want;
        ASSERT_TRUE(ShaderCatalogue::FindEntryForNode(want, n));
        EXPECT_EQ(n->GetOperatorContainer()->Find(GVNODE_COLOR)->GetVector(), Vector(want.r, want.g, want.b))
            << n->GetName().ToUtf8();
    }
    ShaderCatalogue::Color none;
    // Confirms that the plain node really has no catalogue entry; without that, its kept colour
    // would say nothing about classless nodes.
    ASSERT_FALSE(ShaderCatalogue::FindEntryForNode(none, plain));
    EXPECT_EQ(plain->GetOperatorContainer()->Find(GVNODE_COLOR)->GetVector(), mark);
}

TEST_F(GraphEditorParts, AWalkSkipsWhatEnterRefusesAndCollectsSelectedNodesInPreOrder)
{
    GraphNode* a = Shader("Material", "A");
    GraphNode* group = Group("G");
    GraphNode* inner = Shader("Material", "Inner");
    MoveInto(inner, group);
    GraphNode* b = Shader("Material", "B");

    RecordingVisitor walk;
    walk.skip = "G";
    GraphNodeVisitor::Walk(walk, master->GetRoot());
    const std::string root = master->GetRoot()->GetName().ToUtf8();
    const std::string out = Output()->GetName().ToUtf8();
    // G has a "+" but no "-", and Inner is absent: a refused node gets no Leave call and its
    // children are not visited, while the walk goes on with the sibling B.
    EXPECT_EQ(walk.events, (std::vector<std::string>{"+" + root, "+" + out, "-" + out, "+A", "-A", "+G", "+B", "-B",
                                                     "-" + root}));

    // The nodes are marked in the reverse of tree order, so the expected group, inner, b can come
    // only from the walk and not from the order of selection.
    for (GraphNode* n : {b, inner, group})
        n->SetBits(n->GetBits() | BIT_ACTIVE);
    (void)a;
    SelectedGraphNodeCollector selected;
    GraphNodeVisitor::Walk(selected, master->GetRoot());
    EXPECT_EQ(selected.nodes, (std::vector<HostGraphNode*>{group, inner, b}));
}

TEST_F(GraphEditorParts, WithoutAnEditorTheEntryPointsDoNothingAndANodeChangeMarksTheMaterial)
{
    ASSERT_EQ(g_graphEditor, nullptr);
    GraphNode* node = Shader("Material", "A");
    EXPECT_FALSE(GraphEditor::RevealNode(node, 10000));
    EXPECT_FALSE(GraphEditor::ExecuteIfShown(GetGraphMaterialOfMaster(master)));

    GraphMaterial* data = GetGraphMaterialOfMaster(master);
    ASSERT_TRUE(data);
    // The counter is compared with its earlier value and not with a fixed number. A port's
    // parameter id must raise it, while a change of the node's colour must leave it as it is.
    const Int32 before = data->changeCounter;
    NotifyGraphNodeChanged(node, 10001);
    EXPECT_GT(data->changeCounter, before);
    const Int32 after = data->changeCounter;
    NotifyGraphNodeChanged(node, GVNODE_COLOR);
    EXPECT_EQ(data->changeCounter, after);

    struct Case {
        Int32 id;
        Int32 answer;
    };
    // Only the first id is answered with 1; the other two must yield 0. In each case the function
    // hands back the address of the result it was given.
    for (const Case& c : {Case{KxFourCC("neoa"), 1}, Case{KxFourCC("neob"), 0}, Case{0, 0}}) {
        BaseContainer message(c.id);
        HostVariant result;
        EXPECT_EQ(GraphEditor::OnOwnerQuery(&result, &message), &result);
        EXPECT_EQ(result.GetInt32(), c.answer) << c.id;
    }
}
