// The node system's start and end under the host: the space with its entries, the shipped and the
// core node descriptions as templates, a new node material's default graph, and nothing left in
// the host's registries afterwards.
#include "NodeHost.h"

#include <kxhost/document.h>
#include <lw/lwtest.h>

#include "ShaderCatalogue.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NOSLNode.h"
#include "nodes/NodeSystem.h"

#include <lw/lwcore.h>

#include <memory>

using namespace zentor;

namespace {

// Runs the node system's start and end against the host and checks what is registered in between
// and what remains afterwards. The fixture brings up the host and a catalogue of one class, since
// the start builds the core node templates from that catalogue. The main test then follows the
// data from the registered space through the templates to the default graph of a new material,
// ends the system and looks for leftovers. A second test makes the start fail and expects the same
// empty registries.
constexpr const char* kSpaceId = "lorvane4kx.class.nodespace";

class NodeSpaceLifecycle : public NodeHostTest {
protected:
    // The host comes first and the catalogue second, and both precede any start. If the ASSERT
    // fails, the test body is skipped but TearDown still runs.
    void SetUp() override
    {
        NodeHostTest::SetUp();
        // A catalogue of one core class: "Material" with two parameters and its colour output.
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    // The reverse of SetUp: the node system ends while its catalogue and the host still exist, and
    // the host goes last.
    void TearDown() override
    {
        if (m_started)
            NodeSystemEnd();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    // Goes the way a user of the node would: load the template from the built-in repository, then
    // instantiate it. Either step may fail; the failure is recorded with the template id and null
    // is returned, so callers assert on the result.
    static NodePrototypeRef Prototype(const char* templateId)
    {
        Result<NodeTemplateRef> t = Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), Id(templateId));
        EXPECT_TRUE(t.IsOk()) << templateId << ": " << t.GetError().ToString();
        if (t.IsError())
            return nullptr;
        Result<NodePrototypeRef> p = (*t)->Instantiate();
        EXPECT_TRUE(p.IsOk()) << templateId << ": " << p.GetError().ToString();
        return p.IsOk() ? *p : nullptr;
    }
    // Looks for one port and ignores order and extra ports. Use PortIds where the complete list
    // and its order matter.
    static bool HasPort(const std::vector<PortPrototype>& ports, const char* id)
    {
        return std::any_of(ports.begin(), ports.end(), [&](const PortPrototype& p) { return p.id == Id(id); });
    }
    static std::vector<std::string> PortIds(const std::vector<PortPrototype>& ports)
    {
        std::vector<std::string> out;
        for (const PortPrototype& p : ports)
            out.push_back(p.id.GetString());
        return out;
    }

    // Tells TearDown whether NodeSystemEnd is still owed. The main test clears it after its own
    // call, so the end does not run twice.
    bool m_started = false;
};

TEST_F(NodeSpaceLifecycle, StartNewMaterialAndEnd)
{
    ASSERT_TRUE(NodeSystemStart()) << Console();
    m_started = true;

    // The space, registered with its entries.
    Data entry = Nodes()->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), Id(kSpaceId));
    const ObjectRef* space = entry.GetPtr<ObjectRef>();
    ASSERT_TRUE(space && *space);
    const DataDictionary* data = SpaceData(**space);
    ASSERT_NE(data, nullptr);
    // Only the presence of the keys is checked here, each built from the short name and the common
    // prefix. A missing one is named in the failure text.
    for (const char* key :
         {"nodesystemclass", "creatematerialgraphfunc", "configurepreviewimagerequestfunc", "disablepreviews",
          "materialendnodeids", "materialpreviewids", "imagenodeassetid", "IMAGENODEPORTS", "imagenodesetup",
          "materialexchangebundleids", "materialexchangeclass", "materialmessagehandlerfunc", "layerseturl",
          "renderers", "nodematerialimportclass"})
        EXPECT_TRUE(data->Contains(Id(std::string("zentor.nodes.nodespace.") + key))) << key;
    // Next to what the space's own description brought.
    EXPECT_EQ(data->GetOr<Id>(Id("zentor.nodes.nodespace.id"), Id()), Id(kSpaceId));

    // The shipped node descriptions are templates; the gradient bundle is a description only.
    NodePrototypeRef output = Prototype("lorvane4kx.node.output");
    ASSERT_TRUE(output);
    const std::vector<std::string> outputInputs = {
        "lorvane4kx.node.output.surface", "lorvane4kx.node.output.displacement", "lorvane4kx.node.output.environment",
        "lorvane4kx.node.output.volume",  "lorvane4kx.node.output.light",        "lorvane4kx.node.output.materialid"};
    // A comparison of the full list: the output node must have exactly these six inputs in this
    // order.
    EXPECT_EQ(PortIds(output->inputs), outputInputs);
    NodePrototypeRef reference = Prototype("lorvane4kx.node.reference");
    ASSERT_TRUE(reference);
    EXPECT_EQ(PortIds(reference->inputs),
              (std::vector<std::string>{"lorvane4kx.node.reference.source", "lorvane4kx.node.reference.object"}));
    // The gradient bundle is tested from both sides: it has no entry among the built-in nodes, yet
    // its description loads from the module's database under the data category.
    EXPECT_TRUE(Nodes()
                    ->FindRegistryEntry(Id(registry::kBuiltinNodes), Id("lorvane4kx.portbundle.gradient"))
                    .IsEmpty());
    Result<DescriptionDefinitionRef> gradient =
        Nodes()->LoadDescription(Id("lorvane4kx.nodes.module"), Id(category::kData), nullptr,
                                 IdAndVersion{Id("lorvane4kx.portbundle.gradient"), Id()});
    ASSERT_TRUE(gradient.IsOk()) << gradient.GetError().ToString();

    // The core database holds the catalogue's one class, as a template with its two parameters.
    EXPECT_EQ(Listed("lorvane4kx.nodes.core.module"), std::vector<std::string>{"lorvane4kx.nodes.core.material"});
    NodePrototypeRef material = Prototype("lorvane4kx.nodes.core.material");
    ASSERT_TRUE(material);
    EXPECT_TRUE(HasPort(material->inputs, "lorvane4kx.nodes.core.material.diffuse_color"));
    EXPECT_TRUE(HasPort(material->inputs, "lorvane4kx.nodes.core.material.diffuse_weight"));
    EXPECT_TRUE(HasPort(material->outputs, "lorvane4kx.nodes.core.material.outcolor"));

    // A new node material: the material node wired to "Output", the editor opening at the material.
    {
        // The inner block matters: the graph and its nodes are released before NodeSystemEnd and
        // the leftover check. hostMaterial is declared first and so destroyed last, after the
        // graph made from it.
        auto hostMaterial = std::make_unique<kxhost::Material>(Mmaterial);
        Result<GraphModelRef> graph = Nodes()->MaterialCreateNodeGraph(hostMaterial.get(), Id(kSpaceId));
        ASSERT_TRUE(graph.IsOk()) << graph.GetError().ToString();
        const GraphNode root = (*graph)->GetRoot();
        std::vector<GraphNode> nodes;
        ASSERT_TRUE(root.GetChildren(
                            [&](const GraphNode& child) -> Result<bool> {
                                // Collects the children and returns true to go on to the next one,
                                // since both nodes are needed.
                                nodes.push_back(child);
                                return true;
                            },
                            kGraphNode)
                        .IsOk());
        ASSERT_EQ(nodes.size(), 2u);
        GraphNode materialNode, outputNode;
        // The nodes are told apart by template id, so the test does not depend on the order in
        // which they were created. With two nodes in total and both variables filled, there is one
        // of each.
        for (const GraphNode& n : nodes) {
            const Id templateId = GetNodeTemplateId(n);
            if (templateId == Id("lorvane4kx.nodes.core.material"))
                materialNode = n;
            else if (templateId == Id("lorvane4kx.node.output"))
                outputNode = n;
        }
        ASSERT_FALSE(materialNode.IsEmpty());
        ASSERT_FALSE(outputNode.IsEmpty());
        EXPECT_EQ(outputNode.GetValue<HostString>(Id(graphattr::kName)).GetValue(), HostString("Output"));
        Result<HostString> materialName = materialNode.GetValue<HostString>(Id(graphattr::kName));
        // Either no name at all or an empty one is accepted; only the output node is given a name.
        EXPECT_TRUE(materialName.IsError() || materialName->IsEmpty());

        const GraphNode surface =
            outputNode.GetInputs().GetValue().FindChild(Id("lorvane4kx.node.output.surface")).GetValue();
        const GraphNode outColor =
            materialNode.GetOutputs().GetValue().FindChild(Id("lorvane4kx.nodes.core.material.outcolor")).GetValue();
        ASSERT_FALSE(surface.IsEmpty());
        // Connections are gathered from the side of the surface input. Exactly one source is
        // expected, and it must be the material's colour output itself.
        std::vector<std::pair<GraphNode, UInt64>> sources;
        ASSERT_TRUE((*graph)
                        ->GetConnections(surface, 0,
                                         [&](const GraphNode& other, UInt64 wires) -> Result<bool> {
                                             sources.emplace_back(other, wires);
                                             return true;
                                         })
                        .IsOk());
        ASSERT_EQ(sources.size(), 1u);
        EXPECT_EQ(sources[0].first, outColor);
        EXPECT_EQ(sources[0].second, 0x101010u);

        Result<DataDictionary> context = root.GetValue<DataDictionary>(Id(graphattr::kNodeSpaceContext));
        ASSERT_TRUE(context.IsOk()) << context.GetError().ToString();
        // The root's context stores the start node as a path of ids, so it is compared with the
        // material node's own path.
        EXPECT_EQ(context->GetOr<IdArray>(Id(graphattr::kStartNodePath), {}), materialNode.GetPath().GetValue());
    }

    // Ended here and not in TearDown, because the checks below need the state after the end.
    NodeSystemEnd();
    m_started = false;
    EXPECT_TRUE(kxtest::RegistryEntryIds(registry::kMaterialNodeSpaces).empty());
    // Only the OSL node's entry, a declaration of the module, stays until the module goes.
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kBuiltinNodes), std::vector<std::string>{kOSLNodeId});
    EXPECT_TRUE(kxtest::RegistryEntryIds(registry::kDescriptionFinalizers).empty());
    // The databases have to be emptied as well as the registries: neither the module's
    // descriptions nor the core ones may still be listed.
    EXPECT_TRUE(Listed("lorvane4kx.nodes.module").empty());
    EXPECT_TRUE(Listed("lorvane4kx.nodes.core.module").empty());
    EXPECT_EQ(kxtest::NodeSystemLeftovers(), "");
}

} // namespace

namespace {

TEST_F(NodeSpaceLifecycle, FailedStartLeavesNothingRegistered)
{
    // The core nodes register; the module's own descriptions are not found.
    kxtest::SetModuleFolder("lorvane4kx", std::string(LW_TEST_FIXTURES_DIR) + "/nodes/nowhere");
    // m_started stays false, so nothing else ends the system. The empty registries below are the
    // work of the failed start alone.
    EXPECT_FALSE(NodeSystemStart());
    EXPECT_TRUE(kxtest::RegistryEntryIds(registry::kMaterialNodeSpaces).empty());
    // Only the OSL node's entry, a declaration of the module, stays until the module goes.
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kBuiltinNodes), std::vector<std::string>{kOSLNodeId});
    EXPECT_TRUE(kxtest::RegistryEntryIds(registry::kDescriptionFinalizers).empty());
    // The core nodes were registered before the failure, so an empty list shows that the part
    // which had succeeded was undone too.
    EXPECT_TRUE(Listed("lorvane4kx.nodes.core.module").empty());
    EXPECT_TRUE(Listed("lorvane4kx.nodes.module").empty());
}

} // namespace
