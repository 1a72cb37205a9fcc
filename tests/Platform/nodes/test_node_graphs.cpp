// The host's graph model: nodes and ports from templates, groups, wires, transactions, stamps,
// notifications and variants asked of the node-system class.
#include "GraphTestSupport.h"

#include "kxhost/graphtest.h"

#include <kx/nodes.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace zentor;
using namespace graphtest;

namespace {

// Leaving out the system gives a graph without a node-system class.
// PortTypesAreVariantsOfTheNodeSystem relies on both forms: with a class its answers decide which
// port types are stored, without one a type is stored as given.
GraphModelRef NewGraph(ObjectRef system = nullptr)
{
    return Ok(Host()->CreateGraph(system));
}

// "test.graphs.mix": inputs a (float 0.5), b; output out.
NodeTemplateRef MixTemplate()
{
    // Only "a" has a default. The tests lean on that 0.5: as the value a rollback must restore,
    // and as the lowest value the reader threads may see.
    return Template("test.graphs.mix", {Port("a", types::kFloat, Data(0.5)), Port("b", types::kFloat)},
                    {Port("out", types::kColor)});
}

// Pairs the port id at the far end of each incoming wire with the wire's value. The id does not
// say which node the port belongs to, so wires from two mix nodes both show as "out". Use
// OnlyIncoming where the source itself matters.
std::vector<std::pair<Id, UInt64>> Incoming(const GraphNode& port)
{
    std::vector<std::pair<Id, UInt64>> found;
    // The second argument picks the direction: 0 lists wires that arrive at the port, 1 those that
    // leave it. The receiver answers true to get the next wire.
    Ok(port.GetGraph()->GetConnections(port, 0, [&](const GraphNode& other, UInt64 wires) -> Result<bool> {
        found.emplace_back(Ok(other.GetId()), wires);
        return true;
    }));
    return found;
}

// Returns the source's handle, so callers can compare it or walk on from it. With no wire the
// handle comes back empty, with several it is the last one listed. In both cases the count check
// fails but the test carries on.
GraphNode OnlyIncoming(const GraphNode& port)
{
    GraphNode source;
    int count = 0;
    Ok(port.GetGraph()->GetConnections(port, 0, [&](const GraphNode& other, UInt64) -> Result<bool> {
        source = other;
        ++count;
        return true;
    }));
    EXPECT_EQ(count, 1);
    return source;
}

} // namespace

TEST(NodeGraphs, NodesFromTemplatesHaveTheirPortsIdsAndPaths)
{
    GraphModelRef graph = NewGraph();
    GraphNode root = graph->GetRoot();
    // An empty id lets the graph make one from the template's id, "@" and a running number, so the
    // two nodes become "@1" and "@2".
    GraphNode first = Ok(graph->AddChild(root, Id(), MixTemplate()));
    GraphNode second = Ok(graph->AddChild(root, Id(), MixTemplate()));
    EXPECT_EQ(Ok(first.GetId()).GetString(), "test.graphs.mix@1");
    EXPECT_EQ(Ok(second.GetId()).GetString(), "test.graphs.mix@2");
    // An id given by the caller is taken literally and must be free among its siblings. A clash is
    // an error, with no switch to the next number.
    EXPECT_TRUE(graph->AddChild(root, Id("test.graphs.mix@1"), MixTemplate()).IsError());

    // PortOf takes the side first, "<" for inputs and ">" for outputs, then the port's path below
    // that side.
    GraphNode a = PortOf(first, "<", {"a"});
    EXPECT_EQ(Ok(a.GetKind()), kGraphInputPort);
    EXPECT_EQ(Ok(PortOf(first, ">", {"out"}).GetKind()), kGraphOutputPort);
    EXPECT_EQ(Ok(Ok(first.GetInputs()).GetKind()), kGraphInputs);
    // The port's stored value answers under both names of the attribute.
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(graphattr::kDefault))), 0.5);
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(attr::kDefaultValue))), 0.5);
    EXPECT_EQ(Ok(a.GetValue<DataTypeName>(Id(graphattr::kType))).id.GetString(), types::kFloat);
    // An attribute that was not set reads as empty data and not as an error, so callers must test
    // for emptiness before they use the value.
    EXPECT_TRUE(Ok(PortOf(first, "<", {"b"}).GetValue(Id(graphattr::kConstant))).IsEmpty());
    // The asset id is a pair of id and version. A node made from this template has an empty
    // version.
    EXPECT_EQ(Ok(first.GetValue<IdArray>(Id(graphattr::kAssetId))), (IdArray{Id("test.graphs.mix"), Id()}));
    EXPECT_FALSE(Ok(first.GetValue<bool>(Id(graphattr::kIsGroup))));
    // The group flag can be read like other attributes but not written, so a node cannot be turned
    // into a group afterwards.
    EXPECT_TRUE(first.SetValue(Id(graphattr::kIsGroup), Data(true)).IsError());

    // A path leaves out the root and counts the side as a step of its own. That is why port "a"
    // has three parts, and why the text form below reads node, "<", port.
    const NodePath path = Ok(a.GetPath());
    EXPECT_EQ(path, (NodePath{Id("test.graphs.mix@1"), Id("<"), Id("a")}));
    EXPECT_EQ(graph->GetNode(path), a);
    EXPECT_EQ(kxtest::FindGraphItem(graph, "test.graphs.mix@1/</a"), a);
    // Climbs from the port past the inputs list to the nearest item of the asked kind.
    EXPECT_EQ(Ok(a.GetAncestor(kGraphNode)), first);
    EXPECT_EQ(Ok(first.GetParent()), root);
    // The root has no parent, which is answered with an empty handle and success, not with an
    // error.
    EXPECT_TRUE(Ok(root.GetParent()).IsEmpty());
    // The kind narrows the search. "<" exists below the node but is the inputs list, so asking for
    // it as outputs finds nothing.
    EXPECT_TRUE(Ok(first.FindChild(Id("<"), kGraphOutputs)).IsEmpty());

    std::vector<std::string> nodes;
    Ok(root.GetChildren(
        [&](const GraphNode& c) -> Result<bool> {
            nodes.push_back(Ok(c.GetId()).GetString());
            return false; // stops after the first
        },
        kGraphNode));
    EXPECT_EQ(nodes, (std::vector<std::string>{"test.graphs.mix@1"}));

    // Removing a node takes its ports with it. Handles to either remain as objects but turn
    // invalid, and a read through them gives an error.
    Ok(graph->Remove(first));
    EXPECT_FALSE(first.IsValid());
    EXPECT_FALSE(a.IsValid());
    EXPECT_TRUE(a.GetValue(Id(graphattr::kType)).IsError());
    // The inputs list is a fixed part of its node and cannot be removed by itself.
    EXPECT_TRUE(graph->Remove(Ok(second.GetInputs())).IsError());
    // An empty handle fails with the host's wording.
    EXPECT_EQ(GraphNode().GetId().GetError().GetMessage(),
              "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");
}

TEST(NodeGraphs, TemplatesThatDoNotSupportTheNodeSystemAreRefused)
{
    GraphModelRef graph = NewGraph();
    NodeTemplateRef refusing = Template("test.graphs.refusing", {}, {}, false);
    // Template's last argument was false here, which makes the template refuse the node system.
    // The null template below must fail in the same way, and neither attempt may leave a node
    // behind in the root.
    EXPECT_TRUE(graph->AddChild(graph->GetRoot(), Id(), refusing).IsError());
    EXPECT_TRUE(graph->AddChild(graph->GetRoot(), Id(), nullptr).IsError());
    int nodes = 0;
    // The comma expression counts the child and answers true, so the visit runs through all
    // children.
    Ok(graph->GetRoot().GetChildren([&](const GraphNode&) -> Result<bool> { return ++nodes, true; }));
    EXPECT_EQ(nodes, 0);
}

TEST(NodeGraphs, RollbackRestoresValuesNodesAndWires)
{
    GraphModelRef graph = NewGraph();
    GraphNode root = graph->GetRoot();
    GraphNode kept = Ok(graph->AddChild(root, Id("kept"), MixTemplate()));
    GraphNode doomed = Ok(graph->AddChild(root, Id("doomed"), MixTemplate()));
    GraphNode a = PortOf(kept, "<", {"a"});
    // This wire ends at a node that stays and starts at one that goes. Its loss and its return can
    // therefore be checked from the "b" side.
    Ok(graph->Connect(PortOf(doomed, ">", {"out"}), PortOf(kept, "<", {"b"}), 0x101010));
    // Taken after the set-up, so that the comparisons below cover just the edits made in
    // transactions.
    const UInt64 stamp = graph->GetModificationStamp();
    int changes = 0;
    GraphSubscription watch = Ok(graph->SubscribeChange([&] { ++changes; }));

    {
        GraphTransaction tx = Ok(graph->BeginTransaction());
        EXPECT_TRUE(graph->BeginTransaction().IsError()); // one at a time
        // The edits cover each kind the rollback has to undo: a changed value, a value that was
        // unset before, an added node, an added port and a removed node with its wire.
        Ok(a.SetValue(Id(graphattr::kDefault), Data(2.0)));
        Ok(a.SetValue(Id(graphattr::kConstant), Data(1.0)));
        GraphNode added = Ok(graph->AddChild(root, Id("added"), MixTemplate()));
        Ok(graph->AddPort(Ok(kept.GetInputs()), Id("extra")));
        Ok(graph->Remove(doomed));
        // Edits show at once inside the transaction. The removed node's handle is already invalid
        // and its wire is gone from "b".
        EXPECT_FALSE(doomed.IsValid());
        EXPECT_TRUE(Incoming(PortOf(kept, "<", {"b"})).empty());
        tx.Rollback();
        EXPECT_FALSE(added.IsValid());
    }
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(graphattr::kDefault))), 0.5);
    EXPECT_TRUE(Ok(a.GetValue(Id(graphattr::kConstant))).IsEmpty());
    // The old handle becomes valid again, so a rollback brings the item back under its former
    // identity and does not make a copy.
    EXPECT_TRUE(doomed.IsValid());
    EXPECT_TRUE(PortOf(doomed, ">", {"out"}).IsValid());
    EXPECT_TRUE(Ok(Ok(kept.GetInputs()).FindChild(Id("extra"))).IsEmpty());
    EXPECT_TRUE(Ok(root.FindChild(Id("added"))).IsEmpty());
    // The wire returns with the value it was made with, not just with its two ends.
    EXPECT_EQ(Incoming(PortOf(kept, "<", {"b"})), (std::vector<std::pair<Id, UInt64>>{{Id("out"), 0x101010}}));
    // The stamp returns to its value from before the transaction, and no subscriber was called. To
    // an observer a rolled back transaction did not happen.
    EXPECT_EQ(graph->GetModificationStamp(), stamp);
    EXPECT_EQ(changes, 0);
    Ok(graph->Validate());

    // A transaction dropped without commit rolls back too; a committed one is one change.
    {
        GraphTransaction tx = Ok(graph->BeginTransaction());
        Ok(a.SetValue(Id(graphattr::kDefault), Data(3.0)));
    }
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(graphattr::kDefault))), 0.5);
    {
        GraphTransaction tx = Ok(graph->BeginTransaction());
        Ok(a.SetValue(Id(graphattr::kDefault), Data(4.0)));
        Ok(graph->Remove(doomed));
        // Subscribers hear nothing while the transaction is open. The call comes with Commit.
        EXPECT_EQ(changes, 0);
        Ok(tx.Commit());
    }
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(graphattr::kDefault))), 4.0);
    EXPECT_FALSE(doomed.IsValid());
    // A value edit and a removal were made, yet the stamp moves by one and there is one callback:
    // the transaction counts as a single change.
    EXPECT_EQ(graph->GetModificationStamp(), stamp + 1);
    EXPECT_EQ(changes, 1);
    // Commit ended the transaction, so a further commit finds none open and fails.
    EXPECT_TRUE(graph->CommitTransaction().IsError());
}

TEST(NodeGraphs, ConnectionsThroughNestedGroups)
{
    GraphModelRef graph = NewGraph();
    GraphNode root = graph->GetRoot();
    // The layout is root holding source, sink and outer, outer holding inner, and inner holding
    // node. A wire from source to node therefore has two group walls to pass.
    GraphNode source = Ok(graph->AddChild(root, Id("source"), MixTemplate()));
    GraphNode sink = Ok(graph->AddChild(root, Id("sink"), MixTemplate()));
    GraphNode outer = Ok(graph->AddGroup(root, Id("outer")));
    GraphNode inner = Ok(graph->AddGroup(outer, Id("inner")));
    GraphNode node = Ok(graph->AddChild(inner, Id("node"), MixTemplate()));
    EXPECT_TRUE(Ok(outer.GetValue<bool>(Id(graphattr::kIsGroup))));
    EXPECT_EQ(Ok(node.GetPath()), (NodePath{Id("outer"), Id("inner"), Id("node")}));
    // Nodes go into the root or groups only.
    EXPECT_TRUE(graph->AddChild(source, Id(), MixTemplate()).IsError());

    GraphNode outerIn = Ok(graph->AddPort(Ok(outer.GetInputs()), Id("in")));
    GraphNode outerOut = Ok(graph->AddPort(Ok(outer.GetOutputs()), Id("out")));
    GraphNode innerIn = Ok(graph->AddPort(Ok(inner.GetInputs()), Id("in")));
    GraphNode innerOut = Ok(graph->AddPort(Ok(inner.GetOutputs()), Id("out")));
    // Adding a port under an id that is taken returns the port already there. AddChild differs, as
    // it refuses a taken id.
    EXPECT_EQ(Ok(graph->AddPort(Ok(inner.GetOutputs()), Id("out"))), innerOut);

    // Into the groups: outside to the group's input, the group's input to what is inside.
    Ok(graph->Connect(PortOf(source, ">", {"out"}), outerIn, 0x101010));
    // Each wire passes one wall at most, so the way in takes three: source to outer, outer to
    // inner, inner to node. The way out mirrors it, with different wire values so the hops can be
    // told apart.
    Ok(graph->Connect(outerIn, innerIn, 0x101010));
    Ok(graph->Connect(innerIn, PortOf(node, "<", {"a"}), 0x101010));
    // Out of them: inside to the group's output, the group's output to outside.
    Ok(graph->Connect(PortOf(node, ">", {"out"}), innerOut, 0x20));
    Ok(graph->Connect(innerOut, outerOut, 0x30));
    // Reversed arguments: target first.
    Ok(graph->Connect(PortOf(sink, "<", {"a"}), outerOut, 0x40, true));

    // The incoming listing of a group's port reaches inside (output) or outside (input).
    GraphNode step = OnlyIncoming(PortOf(sink, "<", {"a"}));
    // Walks back one wire at a time: sink's "a", outer's "out", inner's "out", then node's "out".
    EXPECT_EQ(step, outerOut);
    step = OnlyIncoming(step);
    EXPECT_EQ(step, innerOut);
    EXPECT_EQ(OnlyIncoming(step), PortOf(node, ">", {"out"}));
    step = OnlyIncoming(PortOf(node, "<", {"a"}));
    EXPECT_EQ(step, innerIn);
    // Starting at inner's input, the inner call steps to outer's input and the outer call to the
    // source node.
    EXPECT_EQ(OnlyIncoming(OnlyIncoming(step)), PortOf(source, ">", {"out"}));
    // The listing gives the next hop and its wire value 0x30. It does not follow the chain to
    // node's output, whose wire has 0x20.
    EXPECT_EQ(Incoming(outerOut), (std::vector<std::pair<Id, UInt64>>{{Id("out"), 0x30}}));

    std::vector<Id> outgoing;
    // Outer's output has wires on both sides. Direction 1 must list the sink outside and leave out
    // the wire that comes from inner.
    Ok(graph->GetConnections(outerOut, 1, [&](const GraphNode& o, UInt64) -> Result<bool> {
        outgoing.push_back(Ok(Ok(o.GetAncestor(kGraphNode)).GetId()));
        return true;
    }));
    EXPECT_EQ(outgoing, (std::vector<Id>{Id("sink")}));

    // One forbidden pair per entry. The text is printed on failure to show which rule gave way.
    struct Refused {
        const char* what;
        GraphNode from, to;
    };
    // A group's port works in one direction: its input is fed from outside and feeds the inside,
    // its output the reverse. The two group entries break this from within, the others break the
    // wall, the direction or the need for two distinct, valid ends.
    const Refused refused[] = {
        {"across a group wall", PortOf(source, ">", {"out"}), PortOf(node, "<", {"b"})},
        {"input to input", PortOf(sink, "<", {"b"}), PortOf(source, "<", {"b"})},
        {"output to output", PortOf(source, ">", {"out"}), PortOf(sink, ">", {"out"})},
        {"a group's input from inside", PortOf(node, ">", {"out"}), innerIn},
        {"a group's output to inside", innerOut, PortOf(node, "<", {"b"})},
        {"a port to itself", outerIn, outerIn},
        {"an empty handle", GraphNode(), outerIn},
    };
    for (const Refused& r : refused)
        EXPECT_TRUE(graph->Connect(r.from, r.to, 0x101010).IsError()) << r.what;

    // Removing the inner group drops every wire that touched it or what it held.
    Ok(graph->Remove(inner));
    EXPECT_TRUE(Incoming(outerOut).empty());
    // Outer's input keeps its wire from source. Its other wire led into inner and went with it.
    EXPECT_EQ(Incoming(outerIn).size(), 1u);
    // Inner's input went with its group, and source was not wired to it directly, so there is
    // nothing to disconnect. That is an error and not a silent success.
    EXPECT_TRUE(graph->Disconnect(PortOf(source, ">", {"out"}), innerIn).IsError());
    Ok(graph->Disconnect(PortOf(source, ">", {"out"}), outerIn));
    EXPECT_TRUE(Incoming(outerIn).empty());
    Ok(graph->Validate());
}

TEST(NodeGraphs, ModificationsSinceAStampCarryTheirFlags)
{
    GraphModelRef graph = NewGraph();
    GraphNode root = graph->GetRoot();
    GraphNode one = Ok(graph->AddChild(root, Id("one"), MixTemplate()));
    GraphNode two = Ok(graph->AddChild(root, Id("two"), MixTemplate()));
    GraphNode a = PortOf(one, "<", {"a"});
    GraphNode b = PortOf(one, "<", {"b"});
    GraphNode out = PortOf(two, ">", {"out"});
    // The set-up has moved the stamp already. Starting from here keeps the added nodes "one" and
    // "two" out of the listing.
    const UInt64 start = graph->GetModificationStamp();

    // Written under the attribute's second name, which must be reported as a value change just
    // like the first.
    Ok(a.SetValue(Id(attr::kDefaultValue), Data(0.25)));
    Ok(a.SetValue(Id(graphattr::kType), Data(DataTypeName{Id(types::kFloat32)})));
    const UInt64 middle = graph->GetModificationStamp();
    // Outside a transaction each edit is a change of its own, so two writes move the stamp by two.
    EXPECT_EQ(middle, start + 2);
    Ok(graph->Connect(out, b, 0x101010));
    // Passes no new value, but must still be reported as a value change.
    Ok(b.TouchValue(Id(graphattr::kDefault)));
    GraphNode three = Ok(graph->AddChild(root, Id("three"), MixTemplate()));
    Ok(graph->Remove(two));

    // Collects raw item handles with their flags in the order of the visit. Removed items are
    // listed too, so the test can look them up by handle afterwards.
    auto visit = [&](UInt64 since) {
        std::vector<std::pair<UInt64, UInt32>> seen;
        Ok(graph->VisitModificationsSince(since, [&](const GraphNode& item, UInt32 flags) -> Result<bool> {
            seen.emplace_back(item.GetItem(), flags);
            return true;
        }));
        return seen;
    };
    const auto all = visit(start);
    // Answers 0 for an item that is not listed, so a result of 0 means it is unchanged since the
    // stamp.
    auto flagsOf = [&](const std::vector<std::pair<UInt64, UInt32>>& seen, const GraphNode& item) {
        for (const auto& [handle, flags] : seen)
            if (handle == item.GetItem())
                return flags;
        return 0u;
    };
    // First change first; flags of one item gathered.
    ASSERT_GE(all.size(), 4u);
    EXPECT_EQ(all[0].first, a.GetItem());
    // The value write and the type write hit the same port and are merged into one entry with both
    // flags.
    EXPECT_EQ(flagsOf(all, a), UInt32(kChangeValue | kChangeType));
    EXPECT_EQ(flagsOf(all, b), UInt32(kChangeConnection | kChangeValue));
    EXPECT_EQ(flagsOf(all, three), UInt32(kChangeAdded));
    // An added node's ports are entries of their own, so a receiver need not walk the node to find
    // them.
    EXPECT_EQ(flagsOf(all, PortOf(three, "<", {"a"})), UInt32(kChangeAdded));
    // The port was first wired and then lost with its node. Both flags stay, although neither the
    // wire nor the port exists any more.
    EXPECT_EQ(flagsOf(all, out), UInt32(kChangeConnection | kChangeRemoved));
    EXPECT_EQ(flagsOf(all, two), UInt32(kChangeRemoved));

    const auto later = visit(middle);
    // Both edits of "a" lie at or before the middle stamp. The given stamp is excluded from the
    // listing, so they are left out.
    EXPECT_EQ(flagsOf(later, a), 0u);
    EXPECT_EQ(flagsOf(later, b), UInt32(kChangeConnection | kChangeValue));
    EXPECT_TRUE(visit(graph->GetModificationStamp()).empty());

    // A receiver that answers false ends the visit; an error is the visit's answer.
    size_t calls = 0;
    // Stopping early is success, so Ok passes. The single call shows that the false answer was
    // obeyed.
    Ok(graph->VisitModificationsSince(start, [&](const GraphNode&, UInt32) -> Result<bool> { return ++calls, false; }));
    EXPECT_EQ(calls, 1u);
    EXPECT_TRUE(graph
                    ->VisitModificationsSince(start,
                                              [](const GraphNode&, UInt32) -> Result<bool> {
                                                  return ZENTOR_ERROR(Generic, "@stop");
                                              })
                    .IsError());
}

TEST(NodeGraphs, ChangeAndDestructionNotifications)
{
    GraphModelRef graph = NewGraph();
    GraphNode node = Ok(graph->AddChild(graph->GetRoot(), Id("n"), MixTemplate()));
    GraphNode a = PortOf(node, "<", {"a"});
    std::vector<Float> seen; // what the callback reads back: no lock is held while it runs
    // Reads the graph from within the notification. This would hang or fail if the graph were
    // still locked for writing while it calls its subscribers.
    GraphSubscription change = Ok(graph->SubscribeChange([&] { seen.push_back(a.GetValue<Float>(Id(graphattr::kDefault)).GetValue()); }));
    int destroyed = 0, endedEarly = 0;
    GraphSubscription destruction = Ok(graph->SubscribeDestruction([&] { ++destroyed; }));
    GraphSubscription ended = Ok(graph->SubscribeDestruction([&] { ++endedEarly; }));
    // Ended before the graph goes, so its counter must still be 0 at the end of the test.
    ended.End();

    Ok(a.SetValue(Id(graphattr::kDefault), Data(1.0)));
    Ok(a.SetValue(Id(graphattr::kDefault), Data(2.0)));
    // The callback reads the value just written, so the notification follows the write and comes
    // once per edit.
    EXPECT_EQ(seen, (std::vector<Float>{1.0, 2.0}));
    // A subscriber may edit the graph from its callback (the edit publishes again).
    bool once = false;
    GraphSubscription editing = Ok(graph->SubscribeChange([&] {
        // The write below notifies this same callback again. Without the flag it would call itself
        // without end.
        if (!once) {
            once = true;
            Ok(a.SetValue(Id(graphattr::kDefault), Data(5.0)));
        }
    }));
    Ok(a.SetValue(Id(graphattr::kDefault), Data(3.0)));
    // The callback's write of 5.0 comes after the outer 3.0 has been stored, so it is the one that
    // remains.
    EXPECT_EQ(Ok(a.GetValue<Float>(Id(graphattr::kDefault))), 5.0);
    editing.End();
    change.End();
    const size_t before = seen.size();
    Ok(a.SetValue(Id(graphattr::kDefault), Data(4.0)));
    EXPECT_EQ(seen.size(), before);

    EXPECT_EQ(destroyed, 0);
    // The handles are emptied first, so none of them refers to the graph when its reference is
    // dropped below.
    a = GraphNode();
    node = GraphNode();
    graph.reset();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(endedEarly, 0);
    destruction.End(); // after the graph went: nothing to do
}

namespace {

// A node-system class that refuses colour with alpha (substituting colour) and "test.graphs.nope"
// (without substitute).
Result<bool> RefusingSupports(Object&, const void*, const std::vector<Id>& ids)
{
    // Judges by the last id in the list alone. The list must not be empty, since back() has no
    // element to return then.
    return !(ids.back() == Id(types::kColorA) || ids.back() == Id("test.graphs.nope"));
}
Result<Id> RefusingSubstitute(Object&, const void*, const std::vector<Id>& ids)
{
    // An empty id means that there is no substitute. The graph then refuses the type, as the case
    // table below shows for "test.graphs.nope".
    return ids.back() == Id(types::kColorA) ? Id(types::kColor) : Id();
}
// Puts the two functions into the class's method table. It answers false if the table has no
// node-system interface, so the failure can be reported instead of writing through a null pointer.
bool FillRefusing(ClassTables& tables, const void* context, void*)
{
    InterfaceTable* t = tables.Find(Id(interfaces::kNodeSystemClass));
    if (!t)
        return false;
    t->methods[interfaces::kSupportsVariant] = {ToMethod(&RefusingSupports), context};
    t->methods[interfaces::kSubstituteVariant] = {ToMethod(&RefusingSubstitute), context};
    return true;
}

// Builds a class on top of the base node-system class and replaces just the two variant methods.
// Base and component have to be added before Finalize, and only the finished class can create the
// object.
ObjectRef RefusingNodeSystem()
{
    ComponentDeclaration component;
    component.id = Id("test.graphs.refusingvariants");
    component.interfaces = {Id(interfaces::kNodeSystemClass)};
    component.fillMethodTable = &FillRefusing;
    ClassBuilder builder(Id("test.graphs.nodesystem"));
    Ok(builder.AddBase(Host()->FindClass(Id(kBaseNodeSystemClassId))));
    Ok(builder.AddComponent(component));
    ClassRef cls = Ok(builder.Finalize());
    return cls ? Ok(cls->Create()) : nullptr;
}

} // namespace

TEST(NodeGraphs, PortTypesAreVariantsOfTheNodeSystem)
{
    ObjectRef system = RefusingNodeSystem();
    ASSERT_TRUE(system);
    GraphModelRef graph = NewGraph(system);
    EXPECT_EQ(graph->GetNodeSystemClass(), system);
    GraphNode node = Ok(graph->AddChild(graph->GetRoot(), Id("n"), MixTemplate()));
    GraphNode out = PortOf(node, ">", {"out"});
    const Id type(graphattr::kType);

    // Pairs the type written with the type expected to be read back, which differ where the class
    // substitutes one.
    struct Case {
        const char* set;
        const char* stored; // nullptr: refused, the type before stays
    };
    const Case cases[] = {
        {types::kColorA, types::kColor},
        {types::kVector, types::kVector},
        {"test.graphs.nope", nullptr},
    };
    for (const Case& c : cases) {
        // Read anew for each case, because the earlier ones leave their type behind. For the
        // refused third case it is the vector type stored by the second.
        const Id before = Ok(out.GetValue<DataTypeName>(type)).id;
        // The result is kept and not unwrapped, since a refusal is expected in one case.
        Result<void> set = out.SetValue(type, Data(DataTypeName{Id(c.set)}));
        EXPECT_EQ(set.IsOk(), c.stored != nullptr) << c.set;
        EXPECT_EQ(Ok(out.GetValue<DataTypeName>(type)).id.GetString(), c.stored ? c.stored : before.GetString())
            << c.set;
    }
    // A type is a data type name.
    EXPECT_TRUE(out.SetValue(type, Data(Id(types::kColor))).IsError());

    // Without a node-system class every type is taken as it is.
    GraphModelRef plain = NewGraph();
    GraphNode port = PortOf(Ok(plain->AddChild(plain->GetRoot(), Id("n"), MixTemplate())), ">", {"out"});
    Ok(port.SetValue(type, Data(DataTypeName{Id(types::kColorA)})));
    EXPECT_EQ(Ok(port.GetValue<DataTypeName>(type)).id.GetString(), types::kColorA);
}

TEST(NodeGraphs, ReadersOnOtherThreadsWhileTheMainThreadEdits)
{
    GraphModelRef graph = NewGraph();
    GraphNode root = graph->GetRoot();
    GraphNode sink = Ok(graph->AddChild(root, Id("sink"), MixTemplate()));
    GraphNode a = PortOf(sink, "<", {"a"});
    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            while (!done.load()) {
                // The writer stores 0.5 + i with i from 0 upwards, so a smaller value would mean
                // that a reader saw something that was not written.
                Result<Float> v = a.GetValue<Float>(Id(graphattr::kDefault));
                if (v.IsError() || *v < 0.5)
                    ++failures;
                Result<void> listed = graph->GetConnections(PortOf(sink, "<", {"b"}), 0,
                                                            [](const GraphNode& o, UInt64) -> Result<bool> {
                                                                // The feeding node may be removed while it is being
                                                                // listed. Its kind is then an error, the answer
                                                                // false, and the listing ends early without counting
                                                                // as a failure.
                                                                return o.GetKind().IsOk();
                                                            });
                if (listed.IsError())
                    ++failures;
                (void)graph->VisitModificationsSince(graph->GetModificationStamp() - 1,
                                                     [](const GraphNode&, UInt32) -> Result<bool> { return true; });
            }
        });
    for (int i = 0; i < 200; ++i) {
        // Each round changes a value, adds a node, wires it and removes it again. Readers can thus
        // meet "b" with or without a wire, and the value climbs from 0.5 to 199.5.
        Ok(a.SetValue(Id(graphattr::kDefault), Data(0.5 + i)));
        GraphNode feed = Ok(graph->AddChild(root, Id(), MixTemplate()));
        Ok(graph->Connect(PortOf(feed, ">", {"out"}), PortOf(sink, "<", {"b"}), 0x101010));
        Ok(graph->Remove(feed));
    }
    // Must come before the joins, as the readers loop until they see it. The joins in turn must
    // finish before the locals that the threads capture by reference go away.
    done = true;
    for (std::thread& t : readers)
        t.join();
    EXPECT_EQ(failures.load(), 0);
}
