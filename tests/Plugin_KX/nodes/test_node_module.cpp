// The node module on small description databases: which descriptions become templates, the
// registrations it keeps, and what its end takes back after a start that stopped half-way.
#include "NodeHost.h"
#include "nodes/NOSLNode.h"

#include "nodes/NNodeSystemClass.h"
#include "nodes/NodeSystem.h"

using namespace zentor;

namespace {

// The OSL node's entry is a declaration of the module: it stays until the module goes.
const std::vector<std::string> kDeclaredNodes = {kOSLNodeId};

std::string FixtureFolderUrl(const char* name)
{
    return std::string("file://") + LW_TEST_FIXTURES_DIR + "/nodes/" + name;
}

class NodeModule : public NodeHostTest {
protected:
    void RegisterFixture(const char* databaseId, const char* folder)
    {
        ASSERT_TRUE(Nodes()->RegisterDescriptionDatabaseFolder(Id(databaseId), zentor::Url{FixtureFolderUrl(folder)}).IsOk());
        m_databases.push_back(databaseId);
    }
    void TearDown() override
    {
        for (const char* id : m_databases)
            (void)Nodes()->UnregisterDescriptionDatabase(Id(id));
        NodeHostTest::TearDown();
    }
    std::vector<const char*> m_databases;
};

TEST_F(NodeModule, DatabaseWithoutNodeDescriptionsRegistersNothing)
{
    RegisterFixture("test.nodes.nonodes", "nonodes");
    ASSERT_EQ(Listed("test.nodes.nonodes").size(), 3u);
    Result<void> r = RegisterNodeSpaceNodes(Id("test.nodes.nonodes"));
    EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
    EXPECT_TRUE(GetNodeRegistrations().GetEntries().empty());
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), kDeclaredNodes);
    EXPECT_TRUE(EntryIds(registry::kDescriptionFinalizers).empty());
}

TEST_F(NodeModule, EachNodeGetsTemplateThenFinaliserAndOtherCodesNodesAreLeftOut)
{
    RegisterFixture("test.nodes.mixed", "mixed");
    ASSERT_TRUE(RegisterNodeSpaceNodes(Id("test.nodes.mixed")).IsOk());

    // In the order the host lists them, two entries per node: the template, then the finaliser.
    std::vector<std::string> nodes;
    for (const std::string& id : Listed("test.nodes.mixed"))
        if (id.rfind("test.node.", 0) == 0)
            nodes.push_back(id);
    ASSERT_EQ(nodes.size(), 2u);
    const auto& entries = GetNodeRegistrations().GetEntries();
    ASSERT_EQ(entries.size(), 4u);
    for (size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(entries[2 * i].registryId, Id(registry::kBuiltinNodes));
        EXPECT_EQ(entries[2 * i].entryId, Id(nodes[i]));
        EXPECT_EQ(entries[2 * i + 1].registryId, Id(registry::kDescriptionFinalizers));
        EXPECT_EQ(entries[2 * i + 1].entryId, Id(nodes[i]));
    }
    const std::vector<std::string> expected = {"test.node.first", "test.node.second"};
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), (std::vector<std::string>{kOSLNodeId, expected[0], expected[1]}));
    EXPECT_EQ(EntryIds(registry::kDescriptionFinalizers), expected);

    // The template is lazy: it builds the node from its description for the plug-in's class only.
    Data entry = Nodes()->FindRegistryEntry(Id(registry::kBuiltinNodes), Id("test.node.first"));
    const NodeTemplateRef* nodeTemplate = entry.GetPtr<NodeTemplateRef>();
    ASSERT_TRUE(nodeTemplate && *nodeTemplate);
    Result<ObjectRef> own = GetNodeSystemClassDeclaration()->Create();
    ASSERT_TRUE(own.IsOk());
    EXPECT_TRUE((*nodeTemplate)->Supports(*own).GetValue());
    Result<ObjectRef> base = Nodes()->FindClass(Id(kBaseNodeSystemClassId))->Create();
    ASSERT_TRUE(base.IsOk());
    EXPECT_FALSE((*nodeTemplate)->Supports(*base).GetValue());
    Result<NodePrototypeRef> prototype = (*nodeTemplate)->Instantiate();
    ASSERT_TRUE(prototype.IsOk()) << prototype.GetError().ToString();
    EXPECT_EQ((*prototype)->assetId.id, Id("test.node.first"));
    ASSERT_EQ((*prototype)->inputs.size(), 1u);
    EXPECT_EQ((*prototype)->inputs[0].id, Id("test.node.first.in"));

    NodeModuleEnd();
    EXPECT_TRUE(GetNodeRegistrations().GetEntries().empty());
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), kDeclaredNodes);
    EXPECT_TRUE(EntryIds(registry::kDescriptionFinalizers).empty());
}

TEST_F(NodeModule, EndAfterPartialStartReleasesWhatWasRegistered)
{
    RegisterFixture("test.nodes.mixed", "mixed");
    std::vector<std::string> nodes;
    for (const std::string& id : Listed("test.nodes.mixed"))
        if (id.rfind("test.node.", 0) == 0)
            nodes.push_back(id);
    ASSERT_EQ(nodes.size(), 2u);
    // Someone else holds the second node's template id: its insertion fails and ends the run.
    Result<NodeTemplateRef> other = Nodes()->CreateLazyNodeTemplate(
        Id(nodes[1]), [] { return Result<NodePrototypeRef>(ZENTOR_ERROR(NotImplemented)); },
        [](const ObjectRef&) { return Result<bool>(false); });
    ASSERT_TRUE(other.IsOk());
    Result<Registration> blocker =
        Nodes()->InsertRegistryEntry(Id(registry::kBuiltinNodes), Id(nodes[1]), Data(*other), false);
    ASSERT_TRUE(blocker.IsOk());

    EXPECT_TRUE(RegisterNodeSpaceNodes(Id("test.nodes.mixed")).IsError());
    ASSERT_EQ(GetNodeRegistrations().GetEntries().size(), 2u);
    EXPECT_EQ(EntryIds(registry::kDescriptionFinalizers), std::vector<std::string>{nodes[0]});

    // The module's own database was never registered: that error only reaches the console.
    const size_t before = kxtest::ReportedErrors().size();
    NodeModuleEnd();
    EXPECT_EQ(kxtest::ReportedErrors().size(), before + 1);
    EXPECT_TRUE(GetNodeRegistrations().GetEntries().empty());
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), (std::vector<std::string>{kOSLNodeId, nodes[1]}));
    EXPECT_TRUE(EntryIds(registry::kDescriptionFinalizers).empty());
    blocker->Release();
}

TEST_F(NodeModule, StartRegistersModuleDescriptionsAndSpace)
{
    ASSERT_TRUE(NodeModuleStart()) << Console();
    EXPECT_FALSE(GetNodeSpaceRegistration().IsEmpty());
    EXPECT_EQ(EntryIds(registry::kMaterialNodeSpaces), std::vector<std::string>{"lorvane4kx.class.nodespace"});
    // The shipped nodes are templates; the bundle and the space's own description are not.
    const std::vector<std::string> nodes = {"lorvane4kx.node.output", "lorvane4kx.node.reference"};
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), (std::vector<std::string>{kOSLNodeId, nodes[0], nodes[1]}));
    EXPECT_EQ(EntryIds(registry::kDescriptionFinalizers), nodes);

    Data value = Nodes()->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), Id("lorvane4kx.class.nodespace"));
    const ObjectRef* space = value.GetPtr<ObjectRef>();
    ASSERT_TRUE(space && *space);
    EXPECT_EQ((*space)->GetClass().GetId(), Id("lorvane4kx.class.nodespace"));

    NodeModuleEnd();
    EXPECT_TRUE(GetNodeSpaceRegistration().IsEmpty());
    EXPECT_TRUE(EntryIds(registry::kMaterialNodeSpaces).empty());
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), kDeclaredNodes);
    EXPECT_TRUE(Listed("lorvane4kx.nodes.module").empty());
}

TEST_F(NodeModule, SystemEndTakesTheModuleBackAlsoWhenTheCoreDatabaseWillNotGo)
{
    // Started without the core database: its unregistration fails at the end.
    ASSERT_TRUE(NodeModuleStart()) << Console();
    ASSERT_NE(EntryIds(registry::kBuiltinNodes), kDeclaredNodes);
    const size_t before = kxtest::ReportedErrors().size();
    NodeSystemEnd();
    EXPECT_GT(kxtest::ReportedErrors().size(), before);
    EXPECT_TRUE(GetNodeSpaceRegistration().IsEmpty());
    EXPECT_TRUE(EntryIds(registry::kMaterialNodeSpaces).empty());
    EXPECT_EQ(EntryIds(registry::kBuiltinNodes), kDeclaredNodes);
    EXPECT_TRUE(EntryIds(registry::kDescriptionFinalizers).empty());
    EXPECT_TRUE(Listed("lorvane4kx.nodes.module").empty());
}

TEST_F(NodeModule, StartWithoutModuleFolderFails)
{
    kxtest::SetModuleFolder("lorvane4kx", std::string(LW_TEST_FIXTURES_DIR) + "/nodes/nowhere");
    EXPECT_FALSE(NodeModuleStart());
    EXPECT_TRUE(GetNodeSpaceRegistration().IsEmpty());
    EXPECT_TRUE(EntryIds(registry::kMaterialNodeSpaces).empty());
}

TEST_F(NodeModule, ProcessorEntryAcceptsOnlyThePluginsNodeSystemClass)
{
    // The entry the host made from the module's declaration, through the host's factory.
    Data entry = Nodes()->FindRegistryEntry(Id(registry::kDescriptionProcessors),
                                            Id("lorvane4kx.nodespace.corenodedescriptionprocessor"));
    const DescriptionProcessor* processor = entry.GetPtr<DescriptionProcessor>();
    ASSERT_TRUE(processor && processor->accepts);
    Result<ObjectRef> own = GetNodeSystemClassDeclaration()->Create();
    ASSERT_TRUE(own.IsOk());
    EXPECT_TRUE(processor->accepts(*own));
    Result<ObjectRef> base = Nodes()->FindClass(Id(kBaseNodeSystemClassId))->Create();
    ASSERT_TRUE(base.IsOk());
    EXPECT_FALSE(processor->accepts(*base));
    EXPECT_FALSE(processor->accepts(nullptr));

    kxtest::RefuseDescriptionProcessorFactory(true);
    EXPECT_TRUE(CreateCoreNodeDescriptionProcessor().IsError());
}

} // namespace
