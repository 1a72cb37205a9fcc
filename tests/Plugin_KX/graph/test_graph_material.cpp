// The graph material's plug-in data: a new material's graph, its stored form and older documents,
// copies, the node links of its description, render notifications, references and the look it
// shows in the host's own renderer.
#include "GraphTestSupport.h"
#include "SceneMaterial.h"
#include "support/LWFileType.h"

#include "ColorSettings.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/material.h>
#include <kxhost/customdata.h>
#include <kxhost/kxd.h>
#include <kxhost/render.h>

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace kxhost;

namespace {

// Fixture whose materials carry GraphMaterial data; the editor texture and texture file fixtures
// below build on it.
class GraphMaterialTest : public GraphNodeFixture {
protected:
    // GoogleTest runs the constructor before SetUp, so the allocator is chosen before any set-up
    // code can create a material.
    GraphMaterialTest() { materialAllocator = &AllocatePluginData<GraphMaterial>; }
    // Without an argument this reads the fixture's material at the moment of the call. Clones and
    // materials of reloaded documents have to be passed in.
    GraphMaterial* Data(HostElement* m = nullptr) { return GetGraphMaterialData(m ? m : material); }
    // A shader node takes its class's name; the tests name it afterwards.
    static GraphNode* Named(GraphNode* n, const char* name)
    {
        // Null is passed through, so a caller can wrap the creation call and assert on the result.
        if (n)
            n->SetName(HostString(name));
        return n;
    }

    // Walks the siblings below the root in graph order and does not descend into them. A node that
    // is no GraphNode leaves a null entry, which keeps the indices in line with the graph.
    std::vector<GraphNode*> TopNodes(NodeGraph& graph)
    {
        std::vector<GraphNode*> out;
        for (HostGraphNode* n = graph.Root()->GetDown(); n; n = n->GetNext())
            out.push_back(dynamic_cast<GraphNode*>(n));
        return out;
    }
    // A document of one graph material whose stored data holds a master with one shader node.
    static std::string StoredDocument(Int32 level, const char* params)
    {
        // The params argument is pasted in as raw JSON, so it must be a complete object. The
        // stored graph has two nodes, one more than a new material's graph, which lets a test tell
        // the loaded master from the initial one.
        return std::string(R"({"kxd": 1, "document": {"materials": [{"type": 1036224, "name": "Stored", "params": )") +
               params + R"(, "data": {"level": )" + std::to_string(level) +
               R"(, "stream": [{"master": {"root": "Shader Graph", "nodes": [{"type": 1036746, "name": "Out",
               "position": [300, 300]}, {"type": 1036227, "name": "Sampler", "level": 1}]}}]}}]}})";
    }
};

TEST_F(GraphMaterialTest, NewMaterialHoldsOneOutputNodeInItsOwnMaster)
{
    GraphMaterial* data = Data();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->GetMaterial(), material);
    ASSERT_TRUE(data->nodeMaster);
    // The host answers the plug-in's master, so code asking the material finds the same graph.
    EXPECT_EQ(material->GetNodeMaster(), data->nodeMaster);
    EXPECT_EQ(&material->Graph(), data->nodeMaster);
    EXPECT_EQ(data->nodeMaster->GetRoot()->GetName().ToUtf8(), "Shader Graph");
    const std::vector<GraphNode*> nodes = TopNodes(material->Graph());
    ASSERT_EQ(nodes.size(), 1u);
    EXPECT_EQ(nodes[0]->GetType(), ID_GRAPH_OUTPUT_NODE);
    EXPECT_EQ(nodes[0]->x, 300);
    EXPECT_EQ(nodes[0]->y, 300);
    // The way back is checked too: from the master and from a node to the plug-in data, and from
    // the material to the master.
    EXPECT_EQ(GetGraphMaterialOfMaster(data->nodeMaster), data);
    EXPECT_EQ(GetGraphMaterialOfNode(nodes[0]), data);
    EXPECT_EQ(GetGraphMaterialNodeMaster(material), data->nodeMaster);

    const BaseContainer* c = material->GetDataInstance();
    EXPECT_TRUE(c->Find(GRAPHMATERIAL_PREVIEW) &&
                c->Find(GRAPHMATERIAL_PREVIEW)->GetCustomData(CUSTOMDATATYPE_MATERIALPREVIEW));
    EXPECT_EQ(c->Find(GRAPHMATERIAL_MASTER_LINK)->GetPointer(), data->nodeMaster);
    EXPECT_TRUE(c->GetContainer(GRAPHMATERIAL_FLAGS));
    // The default of -1 differs from the expected 0, so a missing entry fails here instead of
    // passing as zero.
    EXPECT_EQ(c->GetInt32(GRAPHMATERIAL_PREVIEW_SIZE, -1), 0);
    EXPECT_TRUE(c->Has(GRAPHMATERIAL_ANIMATED_PREVIEW));
    EXPECT_FALSE(data->valid);
    EXPECT_TRUE(data->previewTimeUpdates);
    EXPECT_FALSE(data->executionId.ToUtf8().empty());

    // Without the host's unique ids the execution id stays empty; another material, another id.
    const std::string first = data->executionId.ToUtf8();
    EXPECT_NE(Data(doc().AddMaterial(ID_GRAPH_MATERIAL, "Second"))->executionId.ToUtf8(), first);
    host().SetUniqueIdsFail(true);
    EXPECT_TRUE(Data(doc().AddMaterial(ID_GRAPH_MATERIAL, "Third"))->executionId.ToUtf8().empty());

    // Freeing the material gives its master back.
    const size_t live = host().LiveNodeMasters();
    material->Destroy();
    // Cleared because Data() without an argument would otherwise follow a pointer to the destroyed
    // material.
    material = nullptr;
    EXPECT_EQ(host().LiveNodeMasters(), live - 1);
}

// At level 0 a pixel size in entry 1001 is turned into a power-of-two code in entry 500 and then
// removed: 256 is 2^8 and gives 8, 4096 is 2^12 and gives 12 in place of the stored 3. 300 is no
// power of two and gives 0. Without a pixel size the stored code stays, and at level 1 both
// entries are left as they are.
TEST_F(GraphMaterialTest, StoredDataConvertsPreviewPixelsOnlyAtLevelZero)
{
    struct Case {
        Int32 level;
        const char* params;
        Int32 code;
        bool pixelsKept;
    } cases[] = {
        {0, R"({"1001": 300})", 0, false},
        {0, R"({"1001": 256})", 8, false},
        {0, R"({"1001": 4096, "500": 3})", 12, false},
        {0, R"({"500": 3})", 3, false},
        {1, R"({"1001": 256, "500": 3})", 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        std::string error;
        std::unique_ptr<Document> loaded = ReadDocumentText(StoredDocument(c.level, c.params), "stored.kxd", error);
        ASSERT_TRUE(loaded) << error;
        auto* m = dynamic_cast<Material*>(loaded->GetFirstMaterial());
        ASSERT_TRUE(m && Data(m));
        // The default of -1 again separates a missing code from the valid code 0.
        EXPECT_EQ(m->GetDataInstance()->GetInt32(GRAPHMATERIAL_PREVIEW_SIZE, -1), c.code);
        EXPECT_EQ(m->GetDataInstance()->Has(GRAPHMATERIAL_PREVIEW_PIXELS), c.pixelsKept);
        // The stored master replaced Init's: two nodes, the root's name kept.
        EXPECT_EQ(TopNodes(m->Graph()).size(), 2u);
        EXPECT_EQ(m->Graph().Root()->GetName().ToUtf8(), "Shader Graph");
    }
}

TEST_F(GraphMaterialTest, SaveAndReloadKeepsTheGraph)
{
    // The new shader lands behind the output node that came with the material; the indices 0 and 1
    // used after the reload depend on that order.
    GraphNode* shader = Named(MakeShader("Material", ""), "Surface");
    ASSERT_TRUE(shader);
    GraphNode* output = TopNodes(material->Graph())[0];
    ASSERT_TRUE(Wire(shader, 50000, output, 10000));
    std::string text, error;
    ASSERT_TRUE(WriteDocumentText(doc(), text, error)) << error;
    EXPECT_EQ(text.find("nodemaster"), std::string::npos); // the graph goes with the plug-in's data
    std::unique_ptr<Document> again = ReadDocumentText(text, "saved.kxd", error);
    ASSERT_TRUE(again) << error;
    auto* reread = dynamic_cast<Material*>(again->GetFirstMaterial());
    ASSERT_TRUE(reread && Data(reread));
    const std::vector<GraphNode*> nodes = TopNodes(reread->Graph());
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0]->GetType(), ID_GRAPH_OUTPUT_NODE);
    EXPECT_EQ(nodes[1]->GetName().ToUtf8(), "Surface");
    // The connection is followed from the input side: the output node's port 10000 must name the
    // reread shader as its source, not merely exist.
    HostGraphNode* source = nullptr;
    HostGraphPort* sourcePort = nullptr;
    ASSERT_TRUE(nodes[0]->GetInPortById(10000));
    ASSERT_TRUE(nodes[0]->GetInPortById(10000)->GetConnection(source, sourcePort));
    EXPECT_EQ(source, nodes[1]);
    // Writing the reloaded document must give the same text again. This covers what the single
    // checks above leave out, such as positions, parameters and the order of nodes.
    EXPECT_EQ(WriteDocumentText(*again), text);

    // A stream that refuses the master fails the save instead of writing a material without graph.
    GraphMaterial* data = Data();
    ValueStream refusing;
    // A budget of zero makes the stream refuse from the start, so the failure does not depend on
    // how much Write puts out before the master.
    refusing.RefuseAfter(0);
    EXPECT_FALSE(data->Write(material, refusing));
    // Reading from the same stream has to report failure as well.
    EXPECT_FALSE(data->Read(material, refusing, 1));
}

TEST_F(GraphMaterialTest, OlderDocumentsWithTheGraphBesideTheDataLoadIntoThePluginMaster)
{
    std::string error;
    // From here doc() is the loaded document, so the test works on its first material and leaves
    // the fixture's own material alone.
    ASSERT_TRUE(host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/graph/legacy_nodes.kxd", error))
        << error;
    auto* legacy = dynamic_cast<Material*>(doc().GetFirstMaterial());
    ASSERT_TRUE(legacy);
    GraphMaterial* data = Data(legacy);
    ASSERT_TRUE(data);
    EXPECT_EQ(legacy->GetNodeMaster(), data->nodeMaster);
    // The stored graph, not Init's output node beside it.
    Int32 outputs = 0;
    // A count of two would mean that the node made for a new material survived next to the loaded
    // one.
    for (GraphNode* n : legacy->Graph().Nodes())
        outputs += n->GetType() == ID_GRAPH_OUTPUT_NODE ? 1 : 0;
    EXPECT_EQ(outputs, 1);
    EXPECT_EQ(TopNodes(legacy->Graph())[0]->GetName().ToUtf8(), "Output");
    EXPECT_GT(legacy->Graph().Nodes().size(), 1u);
}

TEST_F(GraphMaterialTest, CopyCarriesGraphStateAndItsOwnMasterLink)
{
    GraphMaterial* data = Data();
    ASSERT_TRUE(Named(MakeShader("Material", ""), "Surface"));
    // The values differ from a new material's, which starts with valid off and previewTimeUpdates
    // on, so a clone that was merely initialised afresh would fail the checks below.
    data->changeCounter = 7;
    data->valid = true;
    data->shaderTimeDependent = true;
    data->previewTimeUpdates = false;
    data->nameOverride = HostString("Preview copy");
    HostElement* clone = material->GetClone();
    ASSERT_TRUE(clone);
    GraphMaterial* copy = Data(clone);
    ASSERT_TRUE(copy);
    ASSERT_NE(copy->nodeMaster, data->nodeMaster);
    // A plain copy of the container would still link to the source's master; the link has to be
    // set again to the clone's own.
    EXPECT_EQ(clone->GetDataInstance()->Find(GRAPHMATERIAL_MASTER_LINK)->GetPointer(), copy->nodeMaster);
    EXPECT_EQ(copy->changeCounter, 7);
    EXPECT_TRUE(copy->valid && copy->shaderTimeDependent && !copy->previewTimeUpdates);
    EXPECT_EQ(copy->nameOverride.ToUtf8(), "Preview copy");
    // The execution id is carried over to a clone, while a newly added material gets a different
    // one.
    EXPECT_EQ(copy->executionId.ToUtf8(), data->executionId.ToUtf8());
    // The output node comes first below the root, so the copied shader is its next sibling.
    HostGraphNode* root = copy->nodeMaster->GetRoot();
    ASSERT_TRUE(root->GetDown() && root->GetDown()->GetNext());
    EXPECT_EQ(root->GetDown()->GetNext()->GetName().ToUtf8(), "Surface");
    EXPECT_EQ(GetGraphMaterialOfMaster(copy->nodeMaster), copy);
    // The clone was not inserted into the document here, so the test frees it itself.
    clone->Destroy();
}

// Link ids start at 20000 and group ids at 21000, both plus the node's index. The output node is
// index 0, A is 1 and B is 2, so 20002 links to B and 21001 is A's group.
TEST_F(GraphMaterialTest, NodeLinksAndDescriptionFollowTheTopLevelNodes)
{
    GraphNode* a = Named(MakeShader("Material", ""), "A");
    GraphNode* b = Named(MakeShader("Material", ""), "B");
    ASSERT_TRUE(a && b);
    HostVariant value;
    ASSERT_TRUE(material->GetParameter(DescriptionId(20002), value, 0));
    EXPECT_EQ(value.GetLink().GetTarget(), b->GetMarker());
    // Index 3 has no node. Reading it still succeeds and gives an empty link, whereas the
    // description further down does not list that id.
    ASSERT_TRUE(material->GetParameter(DescriptionId(20003), value, 0));
    EXPECT_EQ(value.GetType(), HostVariant::Type::Link);
    EXPECT_TRUE(value.GetLink().IsEmpty());

    ParameterDescription description;
    ASSERT_TRUE(material->GetDescription(description));
    const BaseContainer* group = description.FindParameter(DescriptionId(21001));
    ASSERT_TRUE(group);
    EXPECT_EQ(group->GetString(DESC_NAME).ToUtf8(), "A");
    DescriptionId parent;
    // The link parameter must sit inside its node's group: 20001 belongs to 21001.
    ASSERT_TRUE(description.GetParameterGroup(DescriptionId(20001), parent));
    EXPECT_EQ(parent[0].id, 21001);
    EXPECT_FALSE(description.FindParameter(DescriptionId(20003)));

    // Every write through the host counts; the preview value answers that count.
    const Int32 before = Data()->changeCounter;
    ASSERT_TRUE(material->SetParameter(DescriptionId(1234), HostVariant(Int32(5)), 0));
    EXPECT_EQ(Data()->changeCounter, before + 1);
    EXPECT_EQ(material->GetDataInstance()->GetInt32(1234), 5);
    // The preview value is read through GetParameter, not from the container, because the change
    // count is filled in when the parameter is asked for. One write after "before" makes it before
    // + 1.
    ASSERT_TRUE(material->GetParameter(DescriptionId(GRAPHMATERIAL_PREVIEW), value, 0));
    const auto* preview = static_cast<const MaterialPreviewData*>(value.GetCustomData(CUSTOMDATATYPE_MATERIALPREVIEW));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->changeCount, before + 1);
}

// Past the 1000th top-level node the scheme's link ids would meet the first nodes' group ids:
// those nodes get ids of their own, and every node keeps its group and link.
TEST_F(GraphMaterialTest, NodesPastTheThousandthGetLinkIdsThatMeetNoOtherParameter)
{
    // Together with the output node this makes 1003 top-level nodes, with indices 0 to 1002.
    for (int k = 0; k < 1002; ++k)
        ASSERT_TRUE(Named(MakeShader("Material", ""), ("N" + std::to_string(k)).c_str()));
    std::vector<HostGraphNode*> nodes;
    for (HostGraphNode* n = Data()->nodeMaster->GetRoot()->GetDown(); n; n = n->GetNext())
        nodes.push_back(n);
    ASSERT_GE(nodes.size(), 1003u);
    ParameterDescription description;
    ASSERT_TRUE(material->GetDescription(description));
    // The second call fills a description that already holds the groups and links of the first.
    // The checks below must hold after such a repeat.
    ASSERT_TRUE(material->GetDescription(description));
    // The indices sit at the edges: first node, last one with a plain id, first one past it, and
    // the last node.
    for (Int32 i : {0, 999, 1000, 1002}) {
        SCOPED_TRACE(i);
        const Int32 link = NodeLinkId(i);
        // Index 999 gives 20999, the last id below the groups. Index 1000 would give 21000, the
        // first node's group, and gets 2001000 instead.
        EXPECT_EQ(link, i < 1000 ? 20000 + i : 2000000 + i);
        // The reverse mapping has to know both ranges, since a link id that comes in as a
        // parameter is turned back into a node index.
        EXPECT_EQ(NodeIndexOfLinkId(link), i);
        DescriptionId parent;
        ASSERT_TRUE(description.GetParameterGroup(DescriptionId(link), parent));
        EXPECT_EQ(parent[0].id, NodeGroupId(i));
        const BaseContainer* group = description.FindParameter(DescriptionId(NodeGroupId(i)));
        ASSERT_TRUE(group);
        EXPECT_EQ(group->GetString(DESC_NAME).ToUtf8(), nodes[size_t(i)]->GetName().ToUtf8());
        HostVariant value;
        ASSERT_TRUE(material->GetParameter(DescriptionId(link), value, 0));
        EXPECT_EQ(value.GetLink().GetTarget(), nodes[size_t(i)]->GetMarker());
    }
    // 21000 stays the first node's group.
    EXPECT_EQ(description.FindParameter(DescriptionId(21000))->GetString(DESC_NAME).ToUtf8(), nodes[0]->GetName().ToUtf8());
}

TEST_F(GraphMaterialTest, RenderNotificationsSteerTimeDrivenPreviews)
{
    RenderSettings* ours = doc().AddRenderSettings("Lorvane");
    RenderSettings* other = doc().AddRenderSettings("Other");
    // Besides their names the two settings differ in entry 5300, and the cases below tell a render
    // of ours from another by it.
    ours->GetDataInstance()->SetInt32(5300, 1036219);
    other->GetDataInstance()->SetInt32(5300, 0);
    // Time updates are switched off by an external render that starts with our settings, and by
    // the start of a preview render whatever settings come with it. The end of either switches
    // them on again. An editor render, another engine's render and one without settings leave them
    // on.
    struct Case {
        const char* what;
        Int32 message;
        bool start, external;
        RenderSettings* settings;
        bool timeUpdates;
    } cases[] = {
        {"editor render of ours", MSG_RENDER_NOTIFICATION, true, false, ours, true},
        {"external render of another engine", MSG_RENDER_NOTIFICATION, true, true, other, true},
        {"external render without settings", MSG_RENDER_NOTIFICATION, true, true, nullptr, true},
        {"external render of ours starts", MSG_RENDER_NOTIFICATION, true, true, ours, false},
        {"external render of ours ends", MSG_RENDER_NOTIFICATION, false, true, ours, true},
        {"our preview render starts", MSG_PREVIEW_RENDER_NOTIFICATION, true, true, other, false},
        {"our preview render ends", MSG_PREVIEW_RENDER_NOTIFICATION, false, true, nullptr, true},
    };
    GraphMaterial* data = Data();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The flag is preset to the opposite of the expected value, so a row passes only if the
        // message really wrote it, also where the result is true.
        data->previewTimeUpdates = !c.timeUpdates;
        data->refreshSpecialNodes = false;
        RenderNotification note;
        note.document = &doc();
        note.start = c.start;
        note.external = c.external;
        note.renderSettings = c.settings;
        // The message goes through the document, as the host would send it, and reaches the
        // material's data from there.
        EXPECT_EQ(doc().SendMaterialMessage(c.message, &note), 0);
        EXPECT_EQ(data->previewTimeUpdates, c.timeUpdates);
        // Special nodes are refreshed at the start of a render, whichever kind it is, and not at
        // its end.
        EXPECT_EQ(data->refreshSpecialNodes, c.start);
    }
}

TEST_F(GraphMaterialTest, HostMessagesCountChangesOpenTheEditorAndNamePreviewParameter)
{
    GraphMaterial* data = Data();
    const Int32 before = data->changeCounter;
    // Both messages raise the counter by one, hence the sum of two.
    material->Message(MSG_UPDATE);
    material->Message(MSG_MATERIAL_CHANGED);
    EXPECT_EQ(data->changeCounter, before + 2);

    // A command from another parameter must not open the editor; the empty call list is checked
    // before the real button is pressed.
    DescriptionCommand other{DescriptionId(1234)};
    material->Message(MSG_DESCRIPTION_COMMAND, &other);
    EXPECT_TRUE(host().CommandCalls().empty());
    DescriptionCommand edit{DescriptionId(GRAPHMATERIAL_EDIT_BUTTON)};
    EXPECT_TRUE(material->Message(MSG_DESCRIPTION_COMMAND, &edit));
    EXPECT_TRUE(material->Message(MSG_MATERIAL_EDIT));
    // The edit button and the material edit message lead to the same command. The exact list of
    // two also shows that neither of them runs it twice.
    const std::vector<CommandCall> expected{{ID_OPEN_SHADER_GRAPH_EDITOR, 0}, {ID_OPEN_SHADER_GRAPH_EDITOR, 0}};
    EXPECT_EQ(host().CommandCalls(), expected);

    Int32 id = 0;
    // The answer is written through the pointer passed with the message, so the id starts at 0 to
    // make a missing write visible.
    EXPECT_TRUE(material->Message(MSG_MATERIALPREVIEW_PARAMETER, &id));
    EXPECT_EQ(id, GRAPHMATERIAL_PREVIEW);
    MaterialPreviewSupport support;
    EXPECT_TRUE(material->Message(MSG_MATERIALPREVIEW_SUPPORT, &support));
    EXPECT_EQ(support.flags[0], 1);
    EXPECT_EQ(support.flags[1], 1);
    EXPECT_EQ(support.flags[2], 0);
    EXPECT_EQ(support.value, 0);
    EXPECT_EQ(data->GetRenderInfo(material), 0x4000000);
}

TEST_F(GraphMaterialTest, ReferencesMayNotCloseALoopNorPointAtThemselves)
{
    Material* b = doc().AddMaterial(ID_GRAPH_MATERIAL, "B");
    Material* c = doc().AddMaterial(ID_GRAPH_MATERIAL, "C");
    Material* standard = doc().AddMaterial(Mmaterial, "Standard");
    ASSERT_TRUE(b && c && standard);
    // material -> b -> c
    GraphNode* toB = Make(ID_GV_REFERENCE, "Ref B");
    GraphNode* toC = Make(ID_GV_REFERENCE, "Ref C", &b->Graph());
    ASSERT_TRUE(toB && toC);
    toB->GetDataInstance()->SetLink(REFERENCENODE_LINK, b);
    toC->GetDataInstance()->SetLink(REFERENCENODE_LINK, c);

    GraphMaterial* data = Data();
    EXPECT_FALSE(data->CanReference(material)); // every evaluation would fail on it
    EXPECT_TRUE(data->CanReference(c));
    // A material without a graph cannot be a reference target, and neither can null.
    EXPECT_FALSE(data->CanReference(standard));
    EXPECT_FALSE(data->CanReference(nullptr));
    EXPECT_FALSE(Data(c)->CanReference(material)); // c -> material -> b -> c
    // b would refer to material, which already refers to b: a loop of two steps.
    EXPECT_FALSE(Data(b)->CanReference(material));
    // Naming a target that is already referenced is allowed, because it closes no loop.
    EXPECT_TRUE(Data(b)->CanReference(c));

    // Updates reach what refers to the material, once and in document order.
    GraphMaterial::UpdatePreview(c, true);
    const std::vector<HostMarker> expected{c->GetMarker(), material->GetMarker(), b->GetMarker()};
    EXPECT_EQ(host().PreviewUpdates(), expected);
    // The message count is taken first, so that the check shows one update and not several,
    // although material is reached through another material.
    const size_t messages = material->Messages().size();
    GraphMaterial::UpdateMaterial(c, true);
    EXPECT_EQ(material->Messages().size(), messages + 1);
    EXPECT_EQ(material->Messages().back(), MSG_UPDATE);
}

// The fixed look has a red diffuse and a yellow specular with exponent 5. Diffuse therefore adds
// to red alone, specular to red and green, and blue stays at zero.
TEST_F(GraphMaterialTest, HostRendererShowsTheFixedLook)
{
    TestIllumination sample;
    sample.normal = Vector(0, 0, 1);
    sample.view = Vector(0, 0, 1);
    sample.lightColours[0] = {Vector(0.3, 0.4, 0.5)};
    sample.lightColours[1] = {Vector(0.6, 0.7, 0.8)};
    // The red and green of 9 must be overwritten, while the 0.25 in blue must come through
    // unchanged.
    sample.passColour[0] = Vector(9, 9, 0.25);
    // The reflected direction is 2(N.L)N - L, here (0, 0, 1.6) - (0, 0.6, 0.8) = (0, -0.6, 0.8).
    // With the view along z this gives R.V = 0.8 and a specular of 0.8^5 = 0.32768.
    HostLightSample front;
    front.colour = Vector(1, 1, 1);
    front.direction = Vector(0, 0.6, 0.8);   // N.L 0.8, R (0, -0.6, 0.8), R.V 0.8
    HostLightSample behind = front;
    behind.direction = Vector(0, 0, -1);     // far side: no diffuse, no specular (R.V < 0)
    // Ambient light adds its colour to the diffuse part and has no specular. Its direction lies
    // along the view, so a specular wrongly computed for it would add 0.5 to red and green.
    HostLightSample ambient;
    ambient.colour = Vector(0.5, 0.5, 0.5);
    ambient.direction = Vector(0, 0, 1);
    ambient.flags = LIGHTSAMPLE_AMBIENT;
    // A light without a direction must add nothing to the expected sums.
    HostLightSample missing = front;
    missing.direction = Vector();
    sample.lights = {front, behind, ambient, missing};
    Data()->ShadeInHostRenderer(material, sample);
    const double specular = std::pow(0.8, 5.0);
    // Red is front diffuse 0.8, ambient 0.5 and front specular 0.32768, together 1.62768. Green
    // gets the specular alone.
    EXPECT_NEAR(sample.colour.x, 0.8 + 0.5 + specular, 1e-9);
    EXPECT_NEAR(sample.colour.y, specular, 1e-9);
    EXPECT_EQ(sample.colour.z, 0.0);
    EXPECT_EQ(sample.passColour[0], Vector(1, 0, 0.25));
    EXPECT_EQ(sample.passColour[1], Vector(1, 1, 0));
    EXPECT_DOUBLE_EQ(sample.passScalar, 0.4);
    EXPECT_EQ(sample.passAmbient, Vector(0.5, 0, 0));
    // The light colours are multiplied by the fixed colours: (0.3, 0.4, 0.5) times red keeps 0.3,
    // and (0.6, 0.7, 0.8) times yellow keeps 0.6 and 0.7.
    EXPECT_EQ(sample.lightColours[0][0], Vector(0.3, 0, 0));
    EXPECT_EQ(sample.lightColours[1][0], Vector(0.6, 0.7, 0));
    EXPECT_EQ(sample.areaCalls, 0);

    // Switched-off diffuse, a diffuse exponent and an area light.
    HostLightSample squared = front;
    // With exponent 2 the diffuse factor 0.8 becomes 0.64, and the flag removes this light's
    // specular.
    squared.diffuseExponent = 2.0;
    squared.flags = LIGHTSAMPLE_NO_SPECULAR;
    HostLightSample dark = front;
    // Both parts are excluded, so this light must leave the sum unchanged.
    dark.diffuseExcluded = true;
    dark.specularExcluded = true;
    HostLightSample area = front;
    area.flags = LIGHTSAMPLE_AREA;
    sample.lights = {squared, dark, area};
    Data()->ShadeInHostRenderer(material, sample);
    // Red is 0.64 from the squared light plus 0.8 and 0.32768 from the area light, 1.76768 in all.
    // The 1.62768 of the first call is not in it, so shading starts from zero for a sample that is
    // used again.
    EXPECT_NEAR(sample.colour.x, 0.64 + 0.8 + specular, 1e-9);
    // The area light alone goes through the sample's area call, once.
    EXPECT_EQ(sample.areaCalls, 1);
}

TEST_F(GraphMaterialTest, FlagsNameOverrideDirtyCountAndTimeQueries)
{
    EXPECT_FALSE(GetGraphMaterialFlag(material));
    SetGraphMaterialFlag(material, true);
    EXPECT_TRUE(GetGraphMaterialFlag(material));
    SetGraphMaterialFlag(material, false);
    EXPECT_FALSE(GetGraphMaterialFlag(material));
    SetGraphMaterialNameOverride(material, HostString("Copy"));
    EXPECT_EQ(GetGraphMaterialNameOverride(material).ToUtf8(), "Copy");

    GraphMaterial* data = Data();
    // The count is taken as a base because it may already hold earlier changes. The two signatures
    // are added on top: 100 + 20 = 120.
    const uint64_t base = GetMaterialDirtyCount(material);
    data->nodeSignature = 100;
    data->linkSignature = 20;
    EXPECT_EQ(GetMaterialDirtyCount(material), base + 120);

    EXPECT_FALSE(MaterialNeedsTimeUpdate(material));
    // Animated content behind a link is enough to ask for time updates, even when the material's
    // own shaders are not marked as time dependent.
    data->linkedContentAnimated = true;
    EXPECT_TRUE(MaterialNeedsTimeUpdate(material));

    GraphMaterial::MarkDirty(material);
    EXPECT_TRUE(data->refreshSpecialNodes && data->rescanTextures);
    // The calculation exists between ResetCalculation and FreeCalculation; both take the material
    // and find its data themselves.
    ASSERT_TRUE(GraphMaterial::ResetCalculation(material));
    EXPECT_TRUE(data->calculation);
    GraphMaterial::FreeCalculation(material);
    EXPECT_FALSE(data->calculation);
    // Anything that is no graph material answers nothing.
    Material* standard = doc().AddMaterial(Mmaterial, "Standard");
    EXPECT_FALSE(GetGraphMaterialData(standard));
    EXPECT_FALSE(GraphMaterial::ResetCalculation(standard));
    EXPECT_FALSE(GetGraphMaterialFlag(standard));
}

// ---------------------------------------------------------------- viewport texture

class EditorTextureTest : public GraphMaterialTest {
protected:
    // The base set-up comes first, because the output node is looked up in the graph it prepares.
    // The bitmap has 3 by 2 pixels, so (0, 0) and (2, 1) are opposite corners, and checking them
    // shows that the whole area was filled.
    void SetUp() override
    {
        GraphMaterialTest::SetUp();
        bitmap = kx::AllocBitmap();
        ASSERT_TRUE(bitmap && bitmap->Init(3, 2, 24) == IMAGERESULT_OK);
        for (HostGraphNode* n = master->Root()->GetDown(); n; n = n->GetNext())
            if (n->GetType() == ID_GRAPH_OUTPUT_NODE)
                output = dynamic_cast<GraphNode*>(n);
        ASSERT_TRUE(output);
    }
    void TearDown() override
    {
        // The bitmap belongs to the fixture and is released before the base fixture is taken down.
        kx::FreeBitmap(bitmap);
        GraphMaterialTest::TearDown();
    }
    // A shader node with the given preview feeding the output node's port.
    GraphNode* Feed(Int32 port, Int32 kind, Vector colour, double weight)
    {
        // The preview record is written straight into the node's state, without evaluating a
        // shader. EXPECT is used because ASSERT cannot stand in a function that returns a value.
        GraphNode* n = Make(ID_GV_SHADER, "Preview");
        auto* data = DataOf<ShaderNodeData>(n);
        EXPECT_TRUE(data && Wire(n, GRAPH_SHADER_FIRST_OUTPUT, output, port));
        if (data) {
            data->state.preview.kind = kind;
            data->state.preview.color[0] = colour.x;
            data->state.preview.color[1] = colour.y;
            data->state.preview.color[2] = colour.z;
            data->state.preview.weight = weight;
            // The path names no existing file, so a preview of kind 2, a texture, has no bitmap
            // and falls back to its colour.
            data->state.preview.file.path = HostString("/no/such/texture.png");
        }
        return n;
    }
    // Reads one pixel as floats. The preset of -1 cannot equal an expected colour, so a failed
    // read does not pass by accident.
    Vector Pixel(Int32 x, Int32 y) const
    {
        float p[3] = {-1, -1, -1};
        EXPECT_TRUE(bitmap->GetPixelRow(x, y, 1, p, PIXELFORMAT_RGB_FLOAT));
        return Vector(p[0], p[1], p[2]);
    }
    // Gives the colour a filled pixel must show: first the conversion to render RGB, then the
    // weight. The result is narrowed to float because Pixel returns float values and the two are
    // compared exactly.
    Vector Converted(Vector colour, double weight)
    {
        ColorConverter converter;
        converter.InitGammaOnly(&doc());
        const LWVector3 c = converter.ToRenderRGB(colour);
        return Vector(float(c.x * weight), float(c.y * weight), float(c.z * weight));
    }
    bool Draw() { return Data()->DrawEditorTexture(material, &doc(), bitmap, 0, 1); }

    HostBitmap* bitmap = nullptr;
    GraphNode* output = nullptr;
};

TEST_F(EditorTextureTest, FillsThePreviewColourOfTheEditorSlotElseTheSurface)
{
    const Vector grey(0.5, 0.5, 0.5), warm(0.8, 0.4, 0.2);
    // A colour and a texture whose bitmap cannot be made both fill the converted, weighted colour.
    Feed(10000, 1, grey, 1.0);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(2, 1), Converted(grey, 1.0));
    // A successful draw announces the bitmap change once; the count runs on over the later draws.
    EXPECT_EQ(kxhost::BitmapChangeNotices(bitmap), 1);

    // Port 10005 is the editor slot. The surface on 10000 stays wired, so the warm colour shows
    // that the slot takes precedence.
    GraphNode* editor = Feed(10005, 2, warm, 0.5);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(0, 0), Converted(warm, 0.5));
    EXPECT_EQ(Pixel(2, 1), Converted(warm, 0.5));
    // Makes sure that the weight of 0.5 matters for this colour, otherwise the comparisons above
    // could not detect a weight that was ignored.
    EXPECT_NE(Converted(warm, 0.5), Converted(warm, 1.0));

    // A record of kind none draws nothing, yet the bitmap is handed back as drawn.
    DataOf<ShaderNodeData>(editor)->state.preview.kind = 0;
    // Cleared to blue first, so an untouched pixel can be told from a filled one. The surface's
    // grey must not appear either: an empty record in the editor slot does not fall back to port
    // 10000.
    bitmap->Clear(0, 0, 255);
    ASSERT_TRUE(Draw());
    EXPECT_EQ(Pixel(1, 1), Vector(0, 0, 1));
    EXPECT_EQ(kxhost::BitmapChangeNotices(bitmap), 3);
}

TEST_F(EditorTextureTest, NothingToShowWithoutAShaderNodeOnTheOutput)
{
    // Unconnected output node.
    EXPECT_FALSE(Draw());
    // Fed by a node that keeps no preview.
    GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
    ASSERT_TRUE(Wire(wrapper, GRAPH_SHADER_FIRST_OUTPUT, output, 10000));
    EXPECT_FALSE(Draw());
    // No output node at all.
    output->Destroy();
    output = nullptr;
    EXPECT_FALSE(Draw());
    // None of the three refused draws may announce a change, since the bitmap was not drawn.
    EXPECT_EQ(kxhost::BitmapChangeNotices(bitmap), 0);
}

// ---------------------------------------------------------------- texture files

class TextureFilesTest : public GraphMaterialTest {
protected:
    // The file type has to be registered before a test stores an LWFile in a parameter. The
    // process id in the directory name keeps test processes that run at the same time apart.
    void SetUp() override
    {
        GraphMaterialTest::SetUp();
        RegisterLWFileType();
        m_root = std::filesystem::temp_directory_path() / ("lwkx-texhash-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_root);
    }
    void TearDown() override
    {
        std::filesystem::remove_all(m_root);
        GraphMaterialTest::TearDown();
    }
    // Creates a file and sets its time. The order matters, because writing changes the
    // modification time; the temporary stream is closed at the end of its statement, before
    // SetHour runs. The content plays no part in the expected hash.
    std::string File(const char* name, int hour)
    {
        const std::filesystem::path p = m_root / name;
        std::ofstream(p) << "x";
        SetHour(p.string(), hour);
        return p.string();
    }
    static void SetHour(const std::string& path, int hour)
    {
        // The zeroed month means January. The time is local, and the -1 lets mktime decide on
        // daylight saving, so the file's local hour is the one that Chained puts into its date.
        struct tm local {};
        local.tm_year = 2020 - 1900;
        local.tm_mday = 1;
        local.tm_hour = hour;
        local.tm_isdst = -1;
        const time_t when = mktime(&local);
        // The first entry is the access time, the second the modification time; the nanoseconds
        // are zero.
        const struct timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Computes the expected hash: the date of one file is hashed with the result so far as the
    // seed, starting from 0. The order of the hours therefore changes the result, and an empty
    // list gives 0.
    static UInt32 Chained(const std::vector<int>& hours)
    {
        UInt32 hash = 0;
        for (int h : hours) {
            const HostDateTime date{2020, 1, 1, UInt16(h), 0, 0};
            hash = HashBytes(&date, sizeof(date), hash);
        }
        return hash;
    }
    std::filesystem::path m_root;
};

TEST_F(TextureFilesTest, HashFoldsEachExistingFileOnceInPathOrder)
{
    // b.png is created first and is also met first on the nodes, so the expected order of hours 1
    // and 2 can only come from sorting by path.
    const std::string b = File("b.png", 2), a = File("a.png", 1);
    // Files of an LWFile and of plain paths on two nodes; b named twice, one missing.
    GraphNode* first = Make(ID_GV_SHADER, "First");
    GraphNode* second = Make(ID_GV_SHADER, "Second");
    ASSERT_TRUE(first && second);
    LWFile file;
    file.path = HostString(b.c_str());
    ASSERT_TRUE(SetLWFileParameter(first, DescriptionId(SHADERNODE_FIRST_PARAM), file));
    first->GetDataInstance()->Set(SHADERNODE_FIRST_PARAM + 1, HostVariant(HostPath((m_root / "gone.png").c_str())));
    second->GetDataInstance()->Set(SHADERNODE_FIRST_PARAM, HostVariant(HostPath(b.c_str())));
    second->GetDataInstance()->Set(SHADERNODE_FIRST_PARAM + 2, HostVariant(HostPath(a.c_str())));
    const UInt32 hash = GraphMaterial::TextureFilesHash(material);
    // Four parameters leave two dates: gone.png does not exist, and the second mention of b.png is
    // dropped.
    EXPECT_EQ(hash, Chained({1, 2}));
    EXPECT_NE(hash, Chained({2, 1}));
    EXPECT_EQ(GraphMaterial::TextureFilesHash(material), hash);

    // An edited file changes it.
    SetHour(b, 5);
    EXPECT_EQ(GraphMaterial::TextureFilesHash(material), Chained({1, 5}));

    // A material without a graph has no files and answers 0, the same value as an empty chain.
    EXPECT_EQ(GraphMaterial::TextureFilesHash(doc().AddMaterial(Mmaterial, "Standard")), 0u);
}

// ---------------------------------------------------------------- texture-tag lookups

TEST_F(GraphMaterialTest, TextureTagLookupsReadTheFirstTaggedGraphMaterial)
{
    Object* light = doc().AddObject(Opolygon, "Lamp");
    ASSERT_TRUE(light);
    HostString className;
    HostMaterial* found = nullptr;
    // An object without texture tags gives no shader, and the material pointer stays null.
    EXPECT_FALSE(GetTextureTagShaderNode(light, &doc(), &className, &found));
    EXPECT_FALSE(found);

    HostTag* tag = light->MakeTag(Ttexture);
    tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);
    GraphNode* shader = Make(ID_GV_SHADER, "Unset");
    GraphNode* output = TopNodes(material->Graph())[0];
    ASSERT_TRUE(Wire(shader, GRAPH_SHADER_FIRST_OUTPUT, output, GRAPH_OUTPUT_PORT_LIGHT));
    // A shader node without class is no light shader, but the tag's graph material still comes back.
    EXPECT_FALSE(GetTextureTagShaderNode(light, &doc(), &className, &found));
    EXPECT_EQ(found, material);
    EXPECT_FALSE(HasTextureTagShaderNode(light, &doc()));

    // The classless shader is destroyed first, which leaves the output's light port free for its
    // replacement.
    shader->Destroy();
    shader = MakeShader("Light", "Lamp shader");
    ASSERT_TRUE(Wire(shader, GRAPH_SHADER_FIRST_OUTPUT, output, GRAPH_OUTPUT_PORT_LIGHT));
    // Reset so that the next call has to write the material again.
    found = nullptr;
    EXPECT_EQ(GetTextureTagShaderNode(light, &doc(), &className, &found), shader);
    EXPECT_EQ(className.ToUtf8(), "Light");
    EXPECT_EQ(found, material);
    // Both result pointers may be null when the caller wants nothing but the node.
    EXPECT_TRUE(GetTextureTagOutputShaderNode(light, &doc(), nullptr, nullptr));
    EXPECT_TRUE(HasTextureTagShaderNode(light, &doc()));
    // Without a document the lookup answers false, even though the tag and its shader are in
    // place.
    EXPECT_FALSE(HasTextureTagShaderNode(light, nullptr));

    // The first tag holding a graph material counts, after tags of other materials.
    Material* other = doc().AddMaterial(ID_GRAPH_MATERIAL, "Other");
    // The tags now name a standard material, then other, then material. The first is skipped and
    // the search ends at other, whose output has no shader. It does not go on to material, which
    // would have one.
    tag->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, doc().AddMaterial(Mmaterial, "Standard"));
    light->MakeTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, other);
    light->MakeTag(Ttexture)->GetDataInstance()->SetLink(TEXTURETAG_MATERIAL, material);
    EXPECT_FALSE(GetTextureTagShaderNode(light, &doc(), &className, &found));
    EXPECT_EQ(found, other);
    // The name still held "Light" from the successful lookup, so a failed one has to clear it.
    EXPECT_TRUE(className.IsEmpty());
}

} // namespace
