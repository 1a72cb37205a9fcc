// The core nodes built from the shader catalogue: the groups, ports and outputs of one class's
// layout, and the database registered with the host.
#include "NodeHost.h"

#include "ShaderCatalogue.h"
#include "nodes/NNodeDescriptions.h"
#include "support/LogCapture.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

using namespace zentor;

namespace {

// The id of the only class in the probe fixture. Elements are found by ids built on it, as kNode +
// ".color" for a port or kNode + ".group.0" for a group.
const std::string kNode = "lorvane4kx.nodes.core.probe_node";

// Each test starts with a catalogue made from the probe fixture but with no core database
// registered. The first two tests run the builder directly and read its description; only the
// registration tests go through BuildCoreNodeDescriptions.
class CoreNodes : public NodeHostTest {
protected:
    // The data path has to be set before Create, or the catalogue would not be made from the probe
    // folder.
    void SetUp() override
    {
        NodeHostTest::SetUp();
        log.Attach();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/probe"));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    // The result of unregistering is dropped because only one test registers the database; for the
    // others there is nothing to remove.
    void TearDown() override
    {
        (void)Nodes()->UnregisterDescriptionDatabase(Id(CoreNodeDatabase::kId));
        // In the test without a catalogue this is the second Destroy in a row, so Destroy must
        // accept that nothing is left.
        ShaderCatalogue::Destroy();
        NodeHostTest::TearDown();
    }
    // Goes through the package info unchecked, so it may be called only while the catalogue
    // exists.
    static const LWShaderGUIInfo* Probe() { return ShaderCatalogue::GetPackageInfo()->GetClass(0); }

    // The entry of an element by its local id in a description.
    static const DataDictionary* Entry(const DescriptionDefinitionRef& d, const std::string& local)
    {
        return d->FindEntry(Id(kNode + "." + local));
    }
    static std::string IdAt(const DataDictionary* e, const char* key)
    {
        return e ? e->GetOr<Id>(Id(key), Id("<none>")).GetString() : "<no entry>";
    }

    LogCapture log;
};

TEST_F(CoreNodes, TheLayoutBecomesGroupsAndPortsAndOutputsFollowInTheirGroup)
{
    // The node is built by hand and never ended; the checks read the builder's description as it
    // stands after the ports are added.
    NNodeBuilder b;
    b.Reset();
    NodeInfo info;
    info.id = kNode;
    b.BeginNode(info);
    ASSERT_TRUE(AddShaderParameterPorts(b, Probe(), false));
    // Each group that was opened has been closed again; a leftover in the path would put later
    // ports into the wrong group.
    EXPECT_TRUE(b.groupPath.empty());
    const auto& ui = b.description.ui;
    const auto& data = b.description.data;

    struct Group {
        const char* local;
        const char* parent;
        bool closed;
    };
    // Parents are full ids, so group.1 is nested in group.0 while group.0 and group.2 are at the
    // top.
    for (const Group& g : {Group{"group.0", "<none>", false}, Group{"group.1", "lorvane4kx.nodes.core.probe_node.group.0", true},
                           Group{"group.2", "<none>", true}}) {
        SCOPED_TRACE(g.local);
        const DataDictionary* e = Entry(ui, g.local);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(IdAt(e, attr::kGroupId), g.parent);
        // Compares only whether the key is there, not its value: the groups listed as closed have
        // it, and group.0 must not have it.
        EXPECT_EQ(e->Contains(Id("zentor.description.ui.base.groupdefaultopen")), g.closed);
        EXPECT_TRUE(e->GetOr<bool>(Id("zentor.description.ui.base.grouptitlebar"), false));
    }
    // Group numbers run on from 0 without regard to nesting, so three groups end at group.2.
    EXPECT_EQ(Entry(ui, "group.3"), nullptr);

    struct Port {
        const char* local;
        const char* group;
        const char* type;
    };
    for (const Port& p : {Port{"color", "group.0", "zentor.parametrictype.col<3,float>"}, Port{"weight", "group.0", "float"},
                          Port{"mode", "group.1", "int"}, Port{"tex0", "zentor.node.base.group.inputs", "lorvane4kx.portbundle.file"},
                          Port{"secret", "group.2", "float"}, Port{"outcolor", "zentor.node.base.group.outputs", "zentor.parametrictype.col<3,float>"},
                          Port{"alpha", "zentor.node.base.group.outputs", "float"}}) {
        SCOPED_TRACE(p.local);
        // A group that starts with "zentor." is a full id of the host and stays as it is; a local
        // one gets the node's prefix, so "group.0" becomes kNode + ".group.0".
        const std::string group = std::string(p.group).rfind("zentor.", 0) == 0 ? p.group : kNode + "." + p.group;
        // One id has an entry in two descriptions: the ui entry holds the group, the data entry
        // the type.
        EXPECT_EQ(IdAt(Entry(ui, p.local), attr::kGroupId), group);
        const DataDictionary* d = Entry(data, p.local);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->GetOr<DataTypeName>(Id(attr::kDataType), DataTypeName{}).id.GetString(), p.type);
    }
    // The label, the default colour and the hard range come from the class.
    EXPECT_EQ(Entry(b.description.strings, "color")->GetOr<HostString>(Id(attr::kTranslatedString), HostString()).ToUtf8(),
              "Base Color");
    EXPECT_EQ(Entry(data, "color")->Get(Id(attr::kDefaultValue)), Data(Color{0.5, 0.25, 1}));
    EXPECT_EQ(Entry(data, "weight")->Get(Id("zentor.description.data.base.maxvalue")), Data(1.0));
    // The enumeration is a constant parameter; the hidden parameter one that is internal.
    EXPECT_TRUE(Entry(data, "mode")->GetOr<bool>(Id("zentor.node.attribute.constantparameter"), false));
    EXPECT_EQ(Entry(data, "mode")->Get(Id(attr::kDefaultValue)), Data(Int64(65536)));
    EXPECT_TRUE(Entry(data, "secret")->GetOr<bool>(Id("zentor.node.attribute.internalhidden"), false));
    EXPECT_EQ(Entry(ui, "tex0")->Get(Id("zentor.description.ui.zentor.ui.variadicport.complexcustomui")), Data(Int32(1040227)));
    // The first output that has a port is the preview port; the later ones are not.
    EXPECT_TRUE(Entry(data, "outcolor")->GetOr<bool>(Id("zentor.node.attribute.ispreviewport"), false));
    // The attribute has to be absent, not merely false.
    EXPECT_FALSE(Entry(data, "alpha")->Contains(Id("zentor.node.attribute.ispreviewport")));
    // The separator sits in the group it follows; the suppressed companion and the unsupported
    // parameter and output have no entries, only the latter two a message.
    EXPECT_EQ(IdAt(Entry(ui, "misc.0"), attr::kGroupId), kNode + ".group.0");
    for (const char* missing : {"quad", "tex0_layername", "packed"})
        EXPECT_EQ(Entry(data, missing), nullptr) << missing;
    // The whole list is compared, so the order counts and a message for the suppressed companion
    // would fail the test. Outputs are numbered on their own but are also reported as "Parameter":
    // packed is output 0, which is why outcolor, coming after it, is the preview port.
    const std::vector<std::string> unsupported = log.Starting("ShaderNode Probe Node: Unsupported");
    EXPECT_EQ(unsupported, (std::vector<std::string>{"ShaderNode Probe Node: Unsupported Parameter[1] quad(quad) Type 2(0)",
                                                     "ShaderNode Probe Node: Unsupported Parameter[0] packed(packed) Type 2(0)"}));

    // Without a class the call returns false instead of reading through the null pointer.
    EXPECT_FALSE(AddShaderParameterPorts(b, nullptr, false));
}

TEST_F(CoreNodes, BundleLabelsGoAheadOfFileBundlesWhenAsked)
{
    NNodeBuilder b;
    b.Reset();
    NodeInfo info;
    info.id = kNode;
    b.BeginNode(info);
    // The last argument asks for the labels; the test above passes false and gets none.
    ASSERT_TRUE(AddShaderParameterPorts(b, Probe(), true));
    std::vector<std::string> ids;
    // Collects the identifiers in entry order. An entry without one still adds an empty id, so
    // positions in the list match positions in the description.
    for (const DataDictionary& e : b.description.ui->GetEntries())
        ids.push_back(e.GetOr<Id>(Id(attr::kIdentifier), Id()).GetString());
    auto at = std::find(ids.begin(), ids.end(), kNode + ".tex0");
    ASSERT_NE(at, ids.end());
    // The next checks step back two places, which is valid only if at least two entries come
    // first.
    ASSERT_GE(at - ids.begin(), 2);
    EXPECT_EQ(*(at - 2), kNode + ".misc.0");
    // Separators and labels share one counter: misc.0 is already the separator, so the label
    // becomes misc.1.
    EXPECT_EQ(*(at - 1), kNode + ".misc.1");
    EXPECT_EQ(IdAt(b.description.ui->FindEntry(Id(kNode + ".misc.1")), attr::kCommand), "string");
}

TEST_F(CoreNodes, RegistrationStoresOneNodePerClassAndRegistersTheDatabase)
{
    ASSERT_TRUE(BuildCoreNodeDescriptions());
    // Compares the full list, so an additional node would fail as well as a missing one.
    EXPECT_EQ(Listed(CoreNodeDatabase::kId), std::vector<std::string>{kNode});
    // The three parts of a description, "gui", "data" and "string", are loaded one by one under
    // the same node id and an empty version.
    Result<DescriptionDefinitionRef> gui =
        Nodes()->LoadDescription(Id(CoreNodeDatabase::kId), Id("gui"), nullptr, IdAndVersion{Id(kNode), Id()});
    ASSERT_TRUE(gui.IsOk());
    // A class the class table does not know.
    EXPECT_EQ((*gui)->GetInfo().GetOr<Id>(Id(attr::kMenuCategoryInfo), Id()).GetString(),
              "zentor.nodecategory.uncategorized");
    Result<DescriptionDefinitionRef> data =
        Nodes()->LoadDescription(Id(CoreNodeDatabase::kId), Id("data"), nullptr, IdAndVersion{Id(kNode), Id()});
    ASSERT_TRUE(data.IsOk());
    EXPECT_EQ((*data)->GetInfo().GetOr<Id>(Id(attr::kProcessorInfo), Id()).GetString(),
              "lorvane4kx.nodespace.corenodedescriptionprocessor");
    const DataDictionary* icon = (*data)->FindEntry(Id("zentor.node.base.icon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetOr<std::string>(Id(attr::kDefaultValue), ""), "lorvane4kx:lorvane.tif");
    Result<DescriptionDefinitionRef> strings =
        Nodes()->LoadDescription(Id(CoreNodeDatabase::kId), Id("string"), nullptr, IdAndVersion{Id(kNode), Id()});
    ASSERT_TRUE(strings.IsOk());
    const DataDictionary* name = (*strings)->FindEntry(Id("zentor.object.base.name"));
    ASSERT_NE(name, nullptr);
    // The stored name is "Probe", whereas the messages about unsupported parameters call the node
    // "Probe Node".
    EXPECT_EQ(name->GetOr<HostString>(Id(attr::kTranslatedString), HostString()).ToUtf8(), "Probe");
}

TEST_F(CoreNodes, WithoutACatalogueNothingIsRegistered)
{
    // Undoes the Create of SetUp, so that the build finds no catalogue.
    ShaderCatalogue::Destroy();
    EXPECT_FALSE(BuildCoreNodeDescriptions());
    EXPECT_TRUE(Listed(CoreNodeDatabase::kId).empty());
    // The failed build is also reported on the console; only the source name is matched, not the
    // place within it.
    EXPECT_NE(Console().find("Assertion failed source/nodes/NNodeDescriptions"), std::string::npos) << Console();
}

} // namespace
