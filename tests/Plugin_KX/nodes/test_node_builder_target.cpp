// The node builder on a node being instantiated: ports made on it with their own descriptions,
// order indices, variadic ports, bundles, kept defaults, and the node's merged descriptions.
#include "nodes/NNodeBuilder.h"
#include "nodes/NodeHost.h"
#include "support/LogCapture.h"

#include <cfloat>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace zentor;

namespace {

// The builder puts this in front of the local names, so its port "a" has the id kNode + ".a".
// Entries given straight to CreatePortFromEntry keep their short ids.
const std::string kNode = "test.target.node";

// Holds a node system under construction whose root is the builder's target. The first test drives
// the builder against that root; the second leaves the builder aside, makes ports from single
// entries and finishes the system into a prototype.
class NodeBuilderTarget : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        log.Attach();
        context = Nodes()->CreateInstantiationContext(Id(kNode));
        ASSERT_TRUE(context);
        Result<GraphModelRef> made = context->CreateNodeSystem();
        ASSERT_TRUE(made) << made.GetError().ToString();
        system = *made;
        // Reset comes before the target is set because it clears the target; the other way round
        // the builder would write a database node.
        builder.Reset();
        builder.target = system->GetRoot();
    }

    // Fills in label, processor, menu category and tags so that the first test can show that none
    // of them reach a node made on its target.
    NodeInfo Info() const
    {
        NodeInfo info;
        info.id = kNode;
        info.label = HostString("Target");
        info.processorId = "lorvane4kx.nodespace.corenodedescriptionprocessor";
        info.menuCategory = "zentor.nodecategory.utility";
        info.tags = HostString("a, b");
        info.SetCategory(8);
        return info;
    }

    // Constant parameters are found here too, since they are made in the input list.
    GraphNode Input(const std::string& local) const
    {
        return Port("<", kNode + "." + local);
    }
    // The root has its inputs under "<" and its outputs under ">". An error at either step gives
    // an empty node, so callers check IsValid before they read from it.
    GraphNode Port(const char* list, const std::string& id) const
    {
        Result<GraphNode> l = system->GetRoot().FindChild(Id(list));
        Result<GraphNode> p = l.IsError() ? l : l->FindChild(Id(id));
        return p.IsOk() ? *p : GraphNode();
    }
    // An attribute that cannot be read fails the test but lets it go on with T(). Data of another
    // type also gives T(), without a failure of its own.
    template <class T>
    T Value(const GraphNode& item, const char* attribute) const
    {
        Result<Data> d = item.GetValue(Id(attribute));
        EXPECT_TRUE(d.IsOk());
        return d.IsOk() ? d->GetOr<T>(T()) : T();
    }
    // Turns the system into the prototype, so it is called after the last port has been made. A
    // failure is reported and gives null.
    NodePrototypeRef Finish()
    {
        Result<NodePrototypeRef> p = context->Finish(system, DataDictionary());
        EXPECT_TRUE(p) << p.GetError().ToString();
        return p.IsOk() ? *p : nullptr;
    }
    // Keeps the order of the children, which the prototype checks depend on.
    static std::vector<std::string> ChildIds(const PortPrototype& port)
    {
        std::vector<std::string> ids;
        for (const PortPrototype& c : port.children)
            ids.push_back(c.id.GetString());
        return ids;
    }
    // Writes the least a port entry needs. An empty type leaves the data type out, while an empty
    // classification is still stored, as an empty id.
    static DataDictionary Entry(const char* id, const char* classification, const char* type)
    {
        DataDictionary e;
        (void)e.Set(Id(attr::kCommand), Id("attribute"));
        (void)e.Set(Id(attr::kIdentifier), Id(id));
        (void)e.Set(Id(attr::kPortClassification), Id(classification));
        if (*type)
            (void)e.Set(Id(attr::kDataType), DataTypeName{Id(type)});
        return e;
    }
    // Both lists are taken without a check, so they may be used only after SetUp has made the
    // system.
    GraphNode Inputs() const { return *system->GetRoot().GetInputs(); }
    GraphNode Outputs() const { return *system->GetRoot().GetOutputs(); }

    // Members are destroyed in reverse order: the builder with its handle to the root goes first,
    // then the system, then the context it came from.
    LogCapture log;
    std::unique_ptr<InstantiationContext> context;
    GraphModelRef system;
    NNodeBuilder builder;
};

// Takes the full identifier, unlike Input, so that entries of the host can be looked up as well.
bool HasEntry(const DescriptionDefinition& d, const char* identifier)
{
    return d.FindEntry(Id(identifier)) != nullptr;
}

} // namespace

// Builds one node with a failing port in the middle, compares what the graph holds with the
// builder's description, and then reuses the builder on the same root, after EndNode and after
// Reset.
TEST_F(NodeBuilderTarget, PortsAreMadeInCommitOrderWithTheirDescriptionsAndTheNodeGetsTheBuildersOwn)
{
    builder.BeginNode(Info());
    builder.BeginGroup(HostString("Group"), GroupSettings());
    builder.AddFloatPort(kPortInput, "a", HostString("A"), PortSettings(), 0.5f, 0.0f, 1.0f, -FLT_MAX, FLT_MAX, 0.0f);
    const float black[3] = {0, 0, 0};
    builder.AddColorPort(kPortOutput, "out", HostString("Out"), PortSettings(), black);
    // A type that is neither registered nor a bundle's: the port fails and takes no index.
    PortSettings internal;
    // Used for both the failing port and "b", so that the flags can be checked on the port that is
    // made.
    internal.flags = PortSettings::kInternalHidden | PortSettings::kTemplateParameter;
    builder.AddLinkedPort(kPortInput, "bad", HostString("Bad"), Id("test.target.notype"), 0, internal);
    // The text names the exact assertion, so no other failure can pass for it; it has to be kept
    // in step with the builder's source.
    EXPECT_EQ(log.Starting("Assertion failed at: source/nodes/NNodeBuilder(683)").size(), 1u);
    // Added after the failed port on purpose: its index shows whether the failure used one up.
    builder.AddBoolPort(kPortConstant, "b", HostString("B"), internal, true);
    builder.PopGroup();
    builder.EndNode();
    // The one counted here is the assertion already seen above; popping the group and ending the
    // node must add none.
    EXPECT_EQ(log.Starting("Assertion failed").size(), 1u) << "only the failed port";

    const GraphNode a = Input("a"), out = Port(">", kNode + ".out"), b = Input("b");
    ASSERT_TRUE(a.IsValid() && out.IsValid() && b.IsValid());
    // Inputs, outputs and constants share one counter: "a" takes 0, "out" 1, "bad" nothing and "b"
    // 2, which leaves portCounter at 3.
    EXPECT_EQ(Value<Int64>(a, graphattr::kOrderIndex), 0);
    EXPECT_EQ(Value<Int64>(out, graphattr::kOrderIndex), 1);
    EXPECT_EQ(Value<Int64>(b, graphattr::kOrderIndex), 2) << "the failed port consumed none";
    EXPECT_EQ(builder.portCounter, 3);
    // 0.5 is exact in both float and double, so the stored value can be compared without a
    // tolerance.
    EXPECT_EQ(Value<Float>(a, graphattr::kDefault), 0.5);
    EXPECT_EQ(Value<DataTypeName>(a, graphattr::kFixedType).id, Id(types::kFloat));
    EXPECT_FALSE(Value<bool>(a, kTemplateParameterAttr));
    EXPECT_TRUE(Value<bool>(b, kTemplateParameterAttr));
    EXPECT_TRUE(Value<bool>(b, "zentor.node.attribute.internalhidden"));
    // A constant parameter is marked under two names, with and without the host's prefix, and both
    // must be set.
    EXPECT_TRUE(Value<bool>(b, "zentor.node.attribute.constantparameter"));
    EXPECT_TRUE(Value<bool>(b, "constantparameter"));
    // The port's own descriptions are the entries the builder wrote for it.
    const DataDictionary portData = Value<DataDictionary>(a, graphattr::kPortDescriptionData);
    EXPECT_EQ(portData, *builder.description.data->FindEntry(Id(kNode + ".a")));
    EXPECT_EQ(Value<DataDictionary>(a, graphattr::kPortDescriptionUi), *builder.description.ui->FindEntry(Id(kNode + ".a")));
    // Strings are kept per language: the value is a dictionary of languages, and the builder's
    // entry is the one under "en-US".
    const DataDictionary strings = Value<DataDictionary>(a, graphattr::kPortDescriptionStringLazy);
    EXPECT_EQ(strings.GetOr<DataDictionary>(Id("en-US"), {}), *builder.description.strings->FindEntry(Id(kNode + ".a")));
    EXPECT_FALSE(HasEntry(*builder.description.data, (kNode + ".bad").c_str())) << "a failed port appends nothing";

    // No base, name, tags, category or icon on a node made on its target; on a bare target the
    // node's descriptions are exactly the builder's.
    const GraphNode root = system->GetRoot();
    // The node's descriptions are read after EndNode and compared whole, so an entry too many
    // fails as well as a missing one.
    const DescriptionDefinition data = Value<DescriptionDefinition>(root, graphattr::kNodeDescriptionData);
    const DescriptionDefinition ui = Value<DescriptionDefinition>(root, graphattr::kNodeDescriptionUi);
    const DescriptionDefinition english =
        Value<DataDictionary>(root, graphattr::kNodeDescriptionStringLazy).GetOr<DescriptionDefinition>(Id("en-US"), {});
    EXPECT_EQ(data, *builder.description.data);
    EXPECT_EQ(ui, *builder.description.ui);
    EXPECT_EQ(english, *builder.description.strings);
    // Each id is looked up in both the data and the strings, because name and tags would be
    // strings while the base and icon would be data.
    for (const char* id : {"zentor.node.base", "zentor.object.base.name", "zentor.object.base.tags",
                           "zentor.node.base.category", "zentor.node.base.icon"}) {
        EXPECT_FALSE(HasEntry(data, id)) << id;
        EXPECT_FALSE(HasEntry(english, id)) << id;
    }
    // Info() gave a processor and a menu category, yet the info on a target stays empty.
    EXPECT_TRUE(data.GetInfo().IsEmpty());
    EXPECT_TRUE(HasEntry(ui, (kNode + ".group.0").c_str()));

    // A second build merges into what the node holds: earlier entries stay, new ones follow.
    builder.Reset();
    // Reset has dropped the target, so it is set again; the root still holds the descriptions of
    // the first build.
    builder.target = root;
    builder.BeginNode(Info());
    builder.AddBoolPort(kPortInput, "c", HostString("C"), PortSettings(), false);
    // The index starts over with each BeginNode, so "c" gets 0 although "a" on the same node
    // already has it. The port exists as soon as it is added, before EndNode.
    EXPECT_EQ(Value<Int64>(Input("c"), graphattr::kOrderIndex), 0) << "counted from BeginNode";
    builder.EndNode();
    const DescriptionDefinition merged = Value<DescriptionDefinition>(root, graphattr::kNodeDescriptionData);
    EXPECT_TRUE(HasEntry(merged, (kNode + ".a").c_str()));
    EXPECT_TRUE(HasEntry(merged, (kNode + ".c").c_str()));
    // Exactly one entry more, the one for "c": nothing was replaced or written twice.
    EXPECT_EQ(merged.GetEntries().size(), data.GetEntries().size() + 1);

    // A direction beyond the constant parameter is reported and the port still made.
    builder.AddBoolPort(3, "d", HostString("D"), PortSettings(), false);
    EXPECT_EQ(log.Starting("Assertion failed at: source/nodes/NNodeBuilder(690)").size(), 1u);
    EXPECT_TRUE(Input("d").IsValid());

    // After Reset the builder writes a database node again.
    builder.Reset();
    EXPECT_TRUE(builder.target.IsEmpty());
    builder.BeginNode(Info());
    // The base entry, which was missing on the target above, is back once the builder has none.
    EXPECT_TRUE(HasEntry(*builder.description.data, "zentor.node.base"));
}

// Each port shows one rule of CreatePortFromEntry. Some of them are checked at once on the graph,
// the others on the prototype made at the end.
TEST_F(NodeBuilderTarget, VariadicEntriesBundlesAndKeptDefaults)
{
    // A variadic entry without a count: two instances with insert indices 1 and 2, and "#".
    DataDictionary variadic = Entry("list", "input", types::kFloat);
    (void)variadic.Set(Id(attr::kIsVariadic), true);
    (void)variadic.Set(Id(attr::kDefaultValue), Data(Float(0.25)));
    Result<GraphNode> list = CreatePortFromEntry(variadic, Inputs(), Outputs());
    ASSERT_TRUE(list) << list.GetError().ToString();
    EXPECT_TRUE(Value<bool>(*list, attr::kIsVariadic));
    EXPECT_TRUE(Value<bool>(*list, kTemplateParameterAttr));
    // The default of a variadic port is its list of instances, not the entry's 0.25; that value
    // goes to the "#" child instead.
    const VariadicInstances instances = Value<VariadicInstances>(*list, graphattr::kDefault);
    ASSERT_EQ(instances.size(), 2u);
    EXPECT_EQ(instances[0].id, GetNumberedId(0));
    // Ids count from 0 and insert indices from 1, so the instance _0 has index 1 and _1 has index
    // 2.
    EXPECT_EQ(instances[1].attributes.GetOr<Int64>(Id(graphattr::kInsertIndex), 0), 2);
    EXPECT_EQ(instances[0].attributes.GetOr<Int64>(Id(graphattr::kInsertIndex), 0), 1);
    const GraphNode element = *list->FindChild(Id("#"));
    ASSERT_TRUE(element.IsValid());
    EXPECT_EQ(Value<Float>(element, graphattr::kDefault), 0.25);
    EXPECT_EQ(Value<DataTypeName>(element, graphattr::kFixedType).id, Id(types::kFloat));

    // A port of the host's spline bundle: its members, the points again a variadic bundle.
    Result<GraphNode> curve =
        CreatePortFromEntry(Entry("curve", "input", "zentor.render.portbundle.spline"), Inputs(), Outputs());
    ASSERT_TRUE(curve) << curve.GetError().ToString();
    // A dynamic bundle gets no members.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("kx_target_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before the folder is registered. The bundle does list a member, "m", so a port without
    // children shows the effect of the dynamic flag and not of an empty bundle.
    std::ofstream(folder / "test.target.dynamic.json") << R"({"id": "test.target.dynamic", "version": "",
      "data": {"info": {"zentor.description.data.info.classification": "portbundle",
                        "zentor.description.data.info.dynamicbundle": true},
               "entries": [{"zentor.description.base.command": "attribute", "zentor.description.base.identifier": "m",
                            "zentor.description.data.base.classification": "input",
                            "zentor.description.data.base.datatype": "float"}]},
      "gui": {"info": {}, "entries": []}, "strings": {"en-US": {"info": {}, "entries": []}}})";
    // Must come before the port is made, since the port's type is a description from this
    // database.
    ASSERT_TRUE(Nodes()->RegisterDescriptionDatabaseFolder(Id("test.target.db"),
                                                           zentor::Url{"file://" + folder.string()}));
    Result<GraphNode> dynamic = CreatePortFromEntry(Entry("dyn", "input", "test.target.dynamic"), Inputs(), Outputs());
    ASSERT_TRUE(dynamic) << dynamic.GetError().ToString();
    (void)Nodes()->UnregisterDescriptionDatabase(Id("test.target.db"));
    std::filesystem::remove_all(folder);

    // A port that has a default keeps it; a classification other than input or output makes none.
    GraphNode kept = *system->AddPort(Inputs(), Id("kept"));
    ASSERT_TRUE(kept.SetValue(Id(graphattr::kDefault), Data(Float(9))));
    DataDictionary keptEntry = Entry("kept", "input", types::kFloat);
    (void)keptEntry.Set(Id(attr::kDefaultValue), Data(Float(1)));
    ASSERT_TRUE(CreatePortFromEntry(keptEntry, Inputs(), Outputs()));
    EXPECT_EQ(Value<Float>(kept, graphattr::kDefault), 9.0);
    // An unusable classification is not an error: the call succeeds with an empty node, so a
    // caller has to test both the result and the node.
    Result<GraphNode> none = CreatePortFromEntry(Entry("none", "", types::kFloat), Inputs(), Outputs());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->IsEmpty());

    // A type naming a sibling port between backquotes takes the id that port holds.
    GraphNode chooser = *system->AddPort(Inputs(), Id("chooser"));
    ASSERT_TRUE(chooser.SetValue(Id(graphattr::kDefault), Data(Id(types::kColor))));
    ASSERT_TRUE(CreatePortFromEntry(Entry("chosen", "input", "`chooser`"), Inputs(), Outputs()));
    EXPECT_EQ(Value<DataTypeName>(Port("<", "chosen"), graphattr::kFixedType).id, Id(types::kColor));
    EXPECT_TRUE(SetUpPortFromEntry(GraphNode(), keptEntry).IsError()) << "a port of no node system";

    // The node's prototype has the instances and the members.
    NodePrototypeRef prototype = Finish();
    ASSERT_TRUE(prototype);
    // The pointers found below lead into this copy, so it has to outlive them.
    NodePrototype p = *prototype;
    const PortPrototype* made = p.FindInput(Id("list"));
    ASSERT_TRUE(made);
    // The "#" element comes first and the instances follow, so children[1] is _0 and children[2]
    // is _1.
    EXPECT_EQ(ChildIds(*made), (std::vector<std::string>{"#", "_0", "_1"}));
    EXPECT_EQ(made->children[2].attributes.GetOr<Int64>(Id(graphattr::kInsertIndex), 0), 2);
    // The instance has taken over the 0.25 that was stored on the "#" element.
    EXPECT_EQ(made->children[1].defaultValue, Data(Float(0.25)));
    const PortPrototype* spline = p.FindInput(Id("curve"));
    ASSERT_TRUE(spline);
    ASSERT_EQ(ChildIds(*spline), (std::vector<std::string>{"interpolation", "points"}));
    EXPECT_EQ(ChildIds(spline->children[1]), (std::vector<std::string>{"#", "_0", "_1"}));
    // children[1] is "points" and children[2] below it the instance _1, so the members are made
    // for the instances of a nested variadic bundle too.
    EXPECT_EQ(spline->children[1].children[2].children.size(), 11u) << "each point has its eleven members";
    EXPECT_TRUE(p.FindInput(Id("dyn"))->children.empty());
}
