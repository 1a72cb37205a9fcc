// The host's graph-node system: nodes made under a parent, ports by kind and id, the connection
// test, groups passing ports through, calculation runs with their conversions and errors, the
// host's own node types, and node masters in .kxd files.
#include <gtest/gtest.h>

#include <kx/curve.h>
#include <kx/customdata.h>
#include <kx/gradient.h>
#include <kx/graph.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <map>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// The tests register small plug-in node types, build graphs of them through a node master, wire
// their ports and run the master's Calculate. The nodes write each callback into the shared g_log,
// and the run returns its values by port and its calculation counts by node, so a test can check
// both the results and the calls that led to them. Sum nodes enter a run only when a parameter
// asks for it; otherwise they are calculated when a consumer pulls them. The document tests load
// masters from text, where nodes are filled by Read instead of InitNode. The fixture resets the
// runtime, the log and the failure switch around each test.
constexpr Int32 kSumNode = 1100201;
constexpr Int32 kTextType = 1100202; // a custom data type converted from the graph's strings
constexpr Int32 kInA = 2000, kInB = 2001, kInText = 2002;
constexpr Int32 kOutSum = 3000, kOutTwice = 3001;
constexpr Int32 kSinkParam = 900; // 1: the node puts itself into the run's table
// The level stored in the test documents. SetUp registers the node with a disk level one higher
// (3), so a Read that receives 2 shows that the file's level is passed on and not the registered
// one.
constexpr Int32 kNodeLevel = 2;

// One global log, because the host creates the nodes through a plain allocator function and the
// tests have no other handle to pass in. The start value of -1 for readLevel tells a Read that
// never ran from one at level 0.
struct Log {
    std::vector<std::string> calls;
    Int32 readLevel = -1;
    std::vector<Int32> readValues;
    HostVariant textIn; // what port kInText carried in the last calculation
} g_log;

// A node that sums its two real inputs onto its outputs (the second output twice the sum).
class SumNode final : public HostGraphNodeData {
public:
    std::vector<Int32> stored; // its own data, written and read as a count and values
    // Both tables are filled by InitCalculation and are valid only until FreeCalculation;
    // Calculate walks them without looking ports up again.
    std::vector<HostInValue*> inputs;
    std::vector<HostGraphPort*> outputs;

    bool InitNode(HostGraphNode* node) override
    {
        g_log.calls.push_back("InitNode");
        // Gives a freshly created node a first input of 1.0. Loaded nodes do not pass through
        // here, so theirs comes from the document's parameters alone.
        node->GetOperatorContainer()->SetFloat(kInA, 1.0);
        return true;
    }
    bool Read(HostGraphNode* node, HostDataStream& stream, Int32 level) override
    {
        (void)node;
        g_log.calls.push_back("Read");
        // Set before anything is read from the stream, so a node without stored data records its
        // level too.
        g_log.readLevel = level;
        Int32 count = 0;
        // Write puts nothing in the stream for an empty list, so a missing count is a normal empty
        // node and not an error.
        if (!stream.ReadInt32(count))
            return true; // nothing stored
        stored.resize(size_t(count));
        // A stream that ends before the announced count is an error: a count of 3 with no values
        // behind it makes the load fail.
        for (Int32& v : stored)
            if (!stream.ReadInt32(v))
                return false;
        // Reached only after a complete read. A later node without stored data returns earlier and
        // leaves the values of the node before it in the log.
        g_log.readValues = stored;
        return true;
    }
    bool Write(const HostGraphNode* node, HostDataStream& stream) const override
    {
        (void)node;
        if (stored.empty())
            return true;
        bool ok = stream.WriteInt32(Int32(stored.size()));
        // The first failed write turns ok false, and the short circuit then skips the remaining
        // values.
        for (Int32 v : stored)
            ok = ok && stream.WriteInt32(v);
        return ok;
    }
    bool ListPorts(HostGraphNode* node, Int32 kind, HostPortIdList& list) override
    {
        (void)node;
        // Only three ports exist from the start. The text input and the doubled output are
        // described and calculated as well, but a test has to add them with AddPort.
        for (Int32 id : kind == GVPORT_INPUT ? std::vector<Int32>{kInA, kInB} : std::vector<Int32>{kOutSum})
            list.Append(id);
        return true;
    }
    bool GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& d) override
    {
        (void)node, (void)kind;
        // The kind can be ignored because input ids (2000 on) and output ids (3000 on) do not
        // overlap. Every id other than the text input is a real.
        d.dataType = id == kInText ? kTextType : DTYPE_REAL;
        return true;
    }
    bool InitCalculation(HostGraphNode* node, HostCalculation* calc, HostCalcRun* run) override
    {
        (void)run;
        g_log.calls.push_back("InitCalculation");
        // The ids are passed without a length, so the list ends in a 0, which is no port id here.
        // It names the text input even for nodes that lack that port; Calculate skips null entries
        // for this reason.
        const Int32 ids[] = {kInA, kInB, kInText, 0};
        // The output table is fetched only once the inputs were obtained; a failure of either one
        // fails the initialisation.
        return calc->GetInValues(node, ids, inputs) && calc->GetPortTable(node, GVPORT_OUTPUT, outputs);
    }
    void FreeCalculation(HostGraphNode* node, HostCalculation* calc) override
    {
        (void)node;
        g_log.calls.push_back("FreeCalculation");
        // The input values came from the calculation and are given back to it. The output entries
        // are the node's own ports, so forgetting the pointers is enough.
        calc->FreeInValues(inputs);
        outputs.clear();
    }
    // Fills all outputs in one call whichever port was asked for, so a node whose two outputs are
    // both pulled still has to be calculated only once per run.
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override
    {
        (void)port, (void)calc;
        g_log.calls.push_back("Calculate " + node->GetName().ToUtf8());
        double sum = 0.0;
        for (HostInValue* in : inputs) {
            if (!in)
                continue;
            // This is the pull: it makes the feeding node calculate if needed and converts its
            // value to the port's type. It fails when the feeding node fails or the value does not
            // convert.
            if (!in->Calculate(run)) {
                // Error 11 and state 3 are markers that the failing-object test finds again in the
                // run's result. Returning here, before any SetPortValue, leaves this node's
                // outputs without a value.
                run->SetError(11);
                run->SetState(3);
                return false;
            }
            // The text input is kept aside for the test to inspect and stays out of the sum, which
            // takes reals only.
            if (in->GetPort()->GetMainId() == kInText)
                g_log.textIn = in->GetValue();
            else
                sum += in->GetValue().GetFloat();
        }
        // With inputs 2.0 and 0.5 the sum output gets 2.5 and the doubled output 5.0.
        for (HostGraphPort* out : outputs)
            if (!run->SetPortValue(out, out->GetMainId() == kOutTwice ? 2.0 * sum : sum))
                return false;
        return true;
    }
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override
    {
        // Only a node with the sink parameter set to 1 lets the base class enter it, which makes
        // it a starting point of the run. The others report success without entering, so they are
        // calculated only if something pulls them.
        if (node->GetOperatorContainer()->GetInt32(kSinkParam) == 1)
            return HostGraphNodeData::AddToCalculationTable(node, run);
        return true;
    }
};

PluginData* AllocSumNode() { return new SumNode(); }

struct TextValue final : CustomDataValue {
    HostString text;
    Int32 GetDataType() const override { return kTextType; }
    bool Equals(const CustomDataValue& o) const override
    {
        // The type is compared first, so the cast is reached only for another TextValue.
        return o.GetDataType() == kTextType && static_cast<const TextValue&>(o).text == text;
    }
};

// Takes the graph's strings, upper-cased; hands itself on as its text.
class TextClass final : public CustomDataTypeClass {
public:
    Int32 GetId() const override { return kTextType; }
    CustomDataValue* AllocData() override { return new TextValue(); }
    void FreeData(CustomDataValue* d) override { delete d; }
    bool CopyData(const CustomDataValue* s, CustomDataValue* d) override
    {
        // The casts in this class rely on receiving only values of its own type, as AllocData
        // makes them.
        static_cast<TextValue*>(d)->text = static_cast<const TextValue*>(s)->text;
        return true;
    }
    // Tells equal from different only; the 1 does not order the two values.
    Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) override { return a->Equals(*b) ? 0 : 1; }
    bool WriteData(const CustomDataValue* d, HostDataStream& s) override
    {
        return s.WriteString(static_cast<const TextValue*>(d)->text);
    }
    bool ReadData(CustomDataValue* d, HostDataStream& s, Int32 level) override
    {
        (void)level;
        return s.ReadString(static_cast<TextValue*>(d)->text);
    }
    Int32 ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination) override
    {
        // Handled ahead of the string branch because only a real source fills the reals array. 2.0
        // becomes "positive", 0 or a negative number "other".
        if (source.type == GRAPHVALUE_REAL && index < source.count) {
            static_cast<TextValue*>(destination)->text = HostString(source.reals[index] > 0.0 ? "positive" : "other");
            return CONVERT_OK;
        }
        if (source.type != GRAPHVALUE_STRING || index >= source.count)
            return CONVERT_FAILED;
        std::string t = source.strings[index].ToUtf8();
        // A text that fails on purpose, so a test can provoke a refused conversion with valid
        // input.
        if (t == "refuse")
            return CONVERT_FAILED;
        // The cast to unsigned char matters: toupper is undefined for negative values, which the
        // bytes of non-ASCII UTF-8 text can be where char is signed.
        for (char& c : t)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        static_cast<TextValue*>(destination)->text = HostString(t.c_str());
        return CONVERT_OK;
    }
    // Reals get the text's length.
    Int32 ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index) override
    {
        if (destination.type == GRAPHVALUE_REAL && index < destination.count) {
            // The length counts UTF-8 bytes, so "ABC" gives 3.0.
            destination.reals[index] = double(static_cast<const TextValue*>(source)->text.ToUtf8().size());
            return CONVERT_OK;
        }
        if (destination.type != GRAPHVALUE_STRING || index >= destination.count)
            return CONVERT_FAILED;
        destination.strings[index] = static_cast<const TextValue*>(source)->text;
        return CONVERT_OK;
    }
};

// A node that knows its ports only from what it stored, as a compiled shader knows its
// parameters: each stored port is its id and a data type.
constexpr Int32 kStoredPortsNode = 1100203;
class StoredPortsNode final : public HostGraphNodeData {
public:
    std::map<Int32, Int32> types;
    bool Read(HostGraphNode* node, HostDataStream& stream, Int32 level) override
    {
        (void)node, (void)level;
        Int32 id = 0, type = 0;
        // The stream is a plain run of id and type pairs without a count, so the end of the data
        // ends the loop. An id with no type behind it is dropped.
        while (stream.ReadInt32(id) && stream.ReadInt32(type))
            types[id] = type;
        return true;
    }
    bool GetPortDescription(HostGraphNode* node, Int32 kind, Int32 id, HostPortDescription& d) override
    {
        (void)node, (void)kind;
        const auto it = types.find(id);
        // Refusing an unknown id leaves the port undescribed; the host then keeps type 0 and uses
        // the id as its name.
        if (it == types.end())
            return false;
        d.dataType = it->second;
        d.name = HostString(("Stored " + std::to_string(id)).c_str());
        return true;
    }
};
PluginData* AllocStoredPortsNode()
{
    return new StoredPortsNode();
}

// Gives each test a reset runtime with the sum node and the text type registered, and a material
// whose node master the test builds in. Registration comes after the reset, since a reset clears
// what was registered. A test that resets the runtime again has to register its own types and
// should not go on using material or master.
class KxhostGraph : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        g_log = Log();
        SetObjectNodeFails(false);
        PluginRegistration reg;
        reg.kind = PluginKind::GraphNode;
        reg.id = kSumNode;
        reg.allocator = &AllocSumNode;
        reg.diskLevel = kNodeLevel + 1;
        ASSERT_TRUE(Runtime().RegisterPlugin(reg));
        // The registration keeps a pointer to this object, so it has to outlive the set-up call.
        // It is static and shared by all tests, which works because it holds no state.
        static TextClass textClass;
        PluginRegistration text;
        text.kind = PluginKind::CustomDataType;
        text.id = kTextType;
        text.name = HostString("Text");
        text.dataType = &textClass;
        ASSERT_TRUE(Runtime().RegisterPlugin(text));
        material = Runtime().ActiveDocument().AddMaterial(Mmaterial, "Graph");
        master = &material->Graph();
    }
    void TearDown() override
    {
        SetObjectNodeFails(false);
        Runtime().Reset();
        // The log may hold a custom value whose class is a function static: free it while
        // the class still exists, not at exit.
        g_log = Log();
    }
    // Without a parent the node goes directly under the master's root. Returns null when the host
    // refuses the type, the parent or the node's InitNode, so callers check the result where that
    // matters.
    GraphNode* Make(Int32 type, const char* name, HostGraphNode* parent = nullptr)
    {
        auto* n = dynamic_cast<GraphNode*>(master->CreateNode(parent, type, 10, 20));
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    // Both lookups give null when the node has no port of that kind and id.
    static GraphPort* In(GraphNode* n, Int32 id) { return n->GetPortById(GVPORT_INPUT, id); }
    static GraphPort* Out(GraphNode* n, Int32 id) { return n->GetPortById(GVPORT_OUTPUT, id); }
    // Compares whole entries. Calculations are logged with the node's name behind them, so
    // "Calculate" alone would match none.
    Int32 Count(const std::string& call) const
    {
        return Int32(std::count(g_log.calls.begin(), g_log.calls.end(), call));
    }

    Material* material = nullptr;
    NodeGraph* master = nullptr;
};

TEST_F(KxhostGraph, NodesAreMadeUnderTheirParentWithInitNodeAndTheirListedPorts)
{
    GraphNode* group = Make(GVgroup, "Group");
    GraphNode* inner = Make(kSumNode, "Inner", group);
    ASSERT_TRUE(group && inner);
    EXPECT_EQ(inner->GetUp(), group);
    EXPECT_EQ(group->GetUp(), master->GetRoot());
    EXPECT_EQ(inner->GetNodeMaster(), master);
    EXPECT_EQ(master->GetOwner(), material);
    EXPECT_EQ(inner->GetDocument(), &Runtime().ActiveDocument());
    EXPECT_EQ(inner->x, 10);
    EXPECT_EQ(inner->y, 20);
    // Only the inner node logs this; the group is one of the host's own types.
    EXPECT_EQ(Count("InitNode"), 1);
    EXPECT_DOUBLE_EQ(inner->GetOperatorContainer()->GetFloat(kInA), 1.0);
    HostPortIdList ins, outs;
    inner->GetPortIds(GVPORT_INPUT, ins);
    inner->GetPortIds(GVPORT_OUTPUT, outs);
    ASSERT_EQ(ins.GetCount(), 2);
    // The ids come in the order in which ListPorts appended them.
    EXPECT_EQ(ins.GetIndex(1), kInB);
    ASSERT_EQ(outs.GetCount(), 1);
    EXPECT_EQ(Out(inner, kOutSum)->GetDataType(), DTYPE_REAL);

    // A parent of another master, a type that is no graph node: nothing is made.
    NodeGraph other;
    // The type is fine here and the parent is not: it belongs to the other graph. The next call
    // has an acceptable parent and a camera type instead.
    EXPECT_EQ(master->CreateNode(other.Root(), kSumNode, 0, 0), nullptr);
    EXPECT_EQ(master->CreateNode(nullptr, Ocamera, 0, 0), nullptr);
}

// A new node's uid is the first "n<k>" from the count of uids on that no node holds, whatever the
// uids read from a document look like.
TEST_F(KxhostGraph, NewNodesTakeTheFirstFreeNumberedUid)
{
    GraphNode* a = Make(kSumNode, "A");
    GraphNode* b = Make(kSumNode, "B");
    ASSERT_TRUE(a && b);
    // The search starts one past the number of distinct uids: none held gives n1, one held gives
    // n2.
    EXPECT_EQ(a->uid, "n1");
    EXPECT_EQ(b->uid, "n2");
    struct Case {
        const char* a;
        const char* b;
        const char* made;
    } cases[] = {
        {"n3", "n4", "n5"},   // the numbers from the count on are taken
        {"n3", "x", "n4"},    // the count of uids, not the highest number
        {"n03", "n3+", "n3"}, // only the plain spelling of a number takes it
        {"", "n3", "n4"},     // nodes without a uid count once
        {"n18446744073709551620", "n3", "n4"}, // 2^64 + 4: no number
    };
    // Two distinct uids are held in every case, so the search starts at n3. With n3 and n4 taken
    // it moves on to n5; with n03 and n3+ the name n3 is still free.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " " + c.b);
        a->uid = c.a;
        b->uid = c.b;
        GraphNode* made = Make(kSumNode, "Made");
        ASSERT_TRUE(made);
        EXPECT_EQ(made->uid, c.made);
        // Remove takes the node out of the graph and leaves the object to the caller. Both steps
        // are needed so that the next case again starts from just two nodes.
        made->Remove();
        delete made;
    }
}

TEST_F(KxhostGraph, ARefusedInitNodeLeavesNoNode)
{
    // Clears the fixture's registration of the same id, so the refusing node can take its place.
    // The test then works in a graph of its own, not in the master made before this reset.
    Runtime().Reset();
    struct Refusing final : HostGraphNodeData {
        bool InitNode(HostGraphNode* node) override { (void)node; return false; }
    };
    PluginRegistration reg;
    reg.kind = PluginKind::GraphNode;
    reg.id = kSumNode;
    reg.allocator = [] { return static_cast<PluginData*>(new Refusing()); };
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    NodeGraph graph;
    EXPECT_EQ(graph.CreateNode(nullptr, kSumNode, 0, 0), nullptr);
    // The node had to be allocated before it could refuse, so the graph must have dropped it
    // again. The root is not among the listed nodes.
    EXPECT_TRUE(graph.Nodes().empty());
}

TEST_F(KxhostGraph, PortsAreAddedOncePerKindAndIdAndRemovedWithTheirWires)
{
    GraphNode* a = Make(kSumNode, "A");
    GraphNode* b = Make(kSumNode, "B");
    EXPECT_EQ(a->AddPort(GVPORT_INPUT, kInA), nullptr); // already there
    // The doubled output is described by the node but not listed by it, so it is still free to be
    // added.
    GraphPort* extra = a->AddPort(GVPORT_OUTPUT, kOutTwice, GVPORT_FLAG_HIDDEN);
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->GetFlags(), GVPORT_FLAG_HIDDEN);
    EXPECT_EQ(a->AddPort(7, 1), nullptr); // no such kind
    ASSERT_TRUE(In(b, kInA)->Connect(extra));
    EXPECT_EQ(extra->GetConnectionCount(), 1);
    EXPECT_TRUE(a->RemovePort(extra));
    // Removing the output also clears the wire at the input on the other node.
    EXPECT_EQ(In(b, kInA)->GetConnectionCount(), 0);
    EXPECT_EQ(Out(a, kOutTwice), nullptr);
    EXPECT_FALSE(a->RemovePort(In(b, kInB))); // another node's port
}

TEST_F(KxhostGraph, TheConnectionTestRefusesWrongKindsSelfWiresCyclesAndOtherMasters)
{
    GraphNode* a = Make(kSumNode, "A");
    GraphNode* b = Make(kSumNode, "B");
    GraphNode* c = Make(kSumNode, "C");
    GraphNode* group = Make(GVgroup, "G");
    GraphNode* inner = Make(kSumNode, "Inner", group);
    GraphPort* groupIn = group->AddPort(GVPORT_INPUT, 5000);
    GraphPort* groupOut = group->AddPort(GVPORT_OUTPUT, 6000);
    // The chain A to B to C stays in place for all cases below. A wire from C to A would close a
    // cycle over two nodes, one from B to A a cycle over the single existing wire.
    ASSERT_TRUE(In(b, kInA)->Connect(Out(a, kOutSum)));
    ASSERT_TRUE(In(c, kInA)->Connect(Out(b, kOutSum)));
    NodeGraph other;
    auto* stranger = dynamic_cast<GraphNode*>(other.CreateNode(nullptr, kSumNode, 0, 0));

    // A group port has two sides: its input acts as a source for nodes inside the group, and its
    // output takes a source from inside and feeds nodes outside. The cases try each side from the
    // right and from the wrong place.
    struct Case {
        const char* what;
        GraphPort* from;
        GraphPort* to;
        bool valid;
    } cases[] = {
        {"output to input", Out(a, kOutSum), In(c, kInB), true},
        {"input to input", In(a, kInB), In(c, kInB), false},
        {"output to output", Out(a, kOutSum), Out(c, kOutSum), false},
        {"the node to itself", Out(a, kOutSum), In(a, kInB), false},
        {"closing a cycle through two nodes", Out(c, kOutSum), In(a, kInA), false},
        {"closing a cycle of one wire", Out(b, kOutSum), In(a, kInB), false},
        {"another master", stranger->GetPortById(GVPORT_OUTPUT, kOutSum), In(a, kInB), false},
        {"the group's input inside it", groupIn, In(inner, kInA), true},
        {"the group's input outside it", groupIn, In(c, kInB), false},
        {"an inner output onto the group's output", Out(inner, kOutSum), groupOut, true},
        {"an outer output onto the group's output", Out(a, kOutSum), groupOut, false},
        {"the group's output outside", groupOut, In(c, kInB), true},
        {"the group's output back into it", groupOut, In(inner, kInB), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // The test function and Connect have to agree, since callers may ask first or simply try.
        EXPECT_EQ(master->IsConnectionValid(k.from->GetNode(), k.from, k.to->GetNode(), k.to), k.valid);
        EXPECT_EQ(k.to->Connect(k.from), k.valid);
        // Takes the wire away again so that no case influences the next. No case ends at the
        // inputs used by the A, B, C chain, so that chain survives.
        k.to->Connect(nullptr);
    }
    // A cycle through a group: inner feeds the group's output, which feeds a node the group's
    // input takes again.
    ASSERT_TRUE(In(inner, kInA)->Connect(groupIn));
    ASSERT_TRUE(groupOut->Connect(Out(inner, kOutSum)));
    ASSERT_TRUE(In(c, kInB)->Connect(groupOut));
    EXPECT_FALSE(groupIn->Connect(Out(c, kOutSum)));
}

TEST_F(KxhostGraph, ARunPullsEachFeedingNodeOnceAndTakesUnwiredInputsFromParameters)
{
    GraphNode* feed = Make(kSumNode, "Feed");
    GraphNode* sink = Make(kSumNode, "Sink");
    // Not in the node's port list, so it has to be added before the sink can take it.
    feed->AddPort(GVPORT_OUTPUT, kOutTwice);
    feed->GetOperatorContainer()->SetFloat(kInA, 2.0);
    feed->GetOperatorContainer()->SetFloat(kInB, 0.5);
    sink->GetOperatorContainer()->SetInt32(kSinkParam, 1);
    // Both outputs of the feeding node are asked for.
    ASSERT_TRUE(In(sink, kInA)->Connect(Out(feed, kOutSum)));
    ASSERT_TRUE(In(sink, kInB)->Connect(Out(feed, kOutTwice)));

    // Two runs in a row show that a run keeps nothing from the one before: every node is
    // initialised, calculated once and freed again. Clearing the log makes the counts those of one
    // run.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        g_log.calls.clear();
        GraphRunResult r = master->Calculate(&Runtime().ActiveDocument());
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.error, 0);
        // Once, although the sink pulls both of its outputs.
        EXPECT_EQ(r.calculations[feed], 1);
        EXPECT_EQ(r.calculations[sink], 1);
        EXPECT_DOUBLE_EQ(r.values[Out(feed, kOutSum)].GetFloat(), 2.5);
        // The wired values 2.5 and 2 * 2.5 = 5.0 add up to 7.5. The 1.0 that InitNode stored for
        // the sink's first input is not used while a wire feeds it.
        EXPECT_DOUBLE_EQ(r.values[Out(sink, kOutSum)].GetFloat(), 2.5 + 5.0);
        EXPECT_EQ(Count("InitCalculation"), 2);
        EXPECT_EQ(Count("FreeCalculation"), 2);
    }
    // The feeding node is calculated before its consumer finishes; a node nobody takes and that
    // stays out of the table is not calculated at all.
    GraphNode* idle = Make(kSumNode, "Idle");
    GraphRunResult r = master->Calculate();
    // Asked with count because the index operator would itself insert an entry for the node.
    EXPECT_EQ(r.calculations.count(idle), 0u);
}

TEST_F(KxhostGraph, GroupsPassValuesThroughTheirPorts)
{
    GraphNode* constant = Make(GVconstant, "Two");
    constant->GetOperatorContainer()->SetFloat(GVCONSTANT_VALUE, 2.0);
    GraphPort* constOut = constant->AddPort(GVPORT_OUTPUT, 100);
    GraphNode* group = Make(GVgroup, "G");
    GraphNode* inner = Make(kSumNode, "Inner", group);
    GraphNode* sink = Make(kSumNode, "Sink");
    sink->GetOperatorContainer()->SetInt32(kSinkParam, 1);
    GraphPort* groupIn = group->AddPort(GVPORT_INPUT, 5000);
    GraphPort* groupInUnfed = group->AddPort(GVPORT_INPUT, 5001);
    // The parameter's id is the port's id, which is how an unwired input finds its value.
    group->GetOperatorContainer()->SetFloat(5001, 0.25); // the unwired group port's parameter
    GraphPort* groupOut = group->AddPort(GVPORT_OUTPUT, 6000);
    ASSERT_TRUE(groupIn->Connect(constOut));
    ASSERT_TRUE(In(inner, kInA)->Connect(groupIn));
    ASSERT_TRUE(In(inner, kInB)->Connect(groupInUnfed));
    ASSERT_TRUE(groupOut->Connect(Out(inner, kOutSum)));
    ASSERT_TRUE(In(sink, kInA)->Connect(groupOut));
    sink->GetOperatorContainer()->SetFloat(kInB, 0.0);

    HostGraphNode* node = nullptr;
    HostGraphPort* port = nullptr;
    // For a group's output this gives the source inside the group, not the consumer outside.
    ASSERT_TRUE(groupOut->GetConnection(node, port));
    EXPECT_EQ(port, Out(inner, kOutSum));

    GraphRunResult r = master->Calculate();
    ASSERT_TRUE(r.ok);
    // 2.0 from the constant through the wired group port plus 0.25 from the unwired one give 2.25
    // inside the group. The sink adds 0.
    EXPECT_DOUBLE_EQ(r.values[Out(sink, kOutSum)].GetFloat(), 2.25);
    // A group only passes values on and is not calculated itself. The index operator gives 0 for a
    // node without an entry too.
    EXPECT_EQ(r.calculations[group], 0);
}

TEST_F(KxhostGraph, AFailingObjectNodeFailsItsConsumerAndTheRunKeepsTheError)
{
    GraphNode* object = Make(GVobject, "Object");
    GraphPort* out = object->AddPort(GVPORT_OUTPUT, 100);
    GraphNode* sink = Make(kSumNode, "Sink");
    sink->GetOperatorContainer()->SetInt32(kSinkParam, 1);
    ASSERT_TRUE(In(sink, kInA)->Connect(out));

    // The same graph succeeds first, so the failure below can come only from the switch.
    GraphRunResult fine = master->Calculate();
    EXPECT_TRUE(fine.ok);
    EXPECT_EQ(fine.error, 0);

    // A switch outside the graph that affects object nodes in general; the fixture sets it back
    // before and after every test.
    SetObjectNodeFails(true);
    g_log.calls.clear();
    GraphRunResult failed = master->Calculate();
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, 11);
    EXPECT_EQ(failed.state, 3);
    // The sink returned before it set its outputs, so the port has no entry at all, not a zero.
    EXPECT_EQ(failed.values.count(Out(sink, kOutSum)), 0u);
    // Every node that started its calculation ends it, the failed run too.
    EXPECT_EQ(Count("FreeCalculation"), 1);
}

TEST_F(KxhostGraph, PortValuesConvertThroughTheDataTypeRegistry)
{
    GraphNode* constant = Make(GVconstant, "Text");
    GraphPort* textOut = constant->AddPort(GVPORT_OUTPUT, 100);
    // The constant's parameter is read according to the port's type, so the type has to change
    // together with the kind of value stored below.
    textOut->SetDataType(DTYPE_STRING);
    GraphNode* sink = Make(kSumNode, "Sink");
    sink->GetOperatorContainer()->SetInt32(kSinkParam, 1);
    GraphPort* textIn = sink->AddPort(GVPORT_INPUT, kInText);
    // The port was given no type here; it came from the node's GetPortDescription.
    ASSERT_EQ(textIn->GetDataType(), kTextType);
    ASSERT_TRUE(textIn->Connect(textOut));

    constant->GetOperatorContainer()->SetString(GVCONSTANT_VALUE, HostString("abc"));
    ASSERT_TRUE(master->Calculate().ok);
    const CustomDataValue* made = g_log.textIn.GetCustomData(kTextType);
    ASSERT_TRUE(made);
    // "abc" was upper-cased by ConvertFromData on its way into the input.
    EXPECT_EQ(static_cast<const TextValue*>(made)->text.ToUtf8(), "ABC");

    // The class refuses the text: the input does not convert and the calculation fails.
    constant->GetOperatorContainer()->SetString(GVCONSTANT_VALUE, HostString("refuse"));
    EXPECT_FALSE(master->Calculate().ok);

    // A real reaches the class as a real.
    constant->GetOperatorContainer()->SetFloat(GVCONSTANT_VALUE, 2.0);
    // The same wire stays in place; only the type of the source port decides which branch of the
    // class is taken.
    textOut->SetDataType(DTYPE_REAL);
    ASSERT_TRUE(master->Calculate().ok);
    ASSERT_TRUE(g_log.textIn.GetCustomData(kTextType));
    EXPECT_EQ(static_cast<const TextValue*>(g_log.textIn.GetCustomData(kTextType))->text.ToUtf8(), "positive");

    // Back to the graph's types through the class, and between builtin types.
    HostVariant out;
    HostVariant abc(std::shared_ptr<const CustomDataValue>(std::make_shared<TextValue>()));
    // The object was created non-const by make_shared, so casting away the variant's const view
    // and writing to it is allowed.
    const_cast<TextValue*>(static_cast<const TextValue*>(abc.GetCustomData(kTextType)))->text = HostString("ABC");
    ASSERT_TRUE(ConvertGraphValue(abc, DTYPE_STRING, out));
    EXPECT_EQ(out.GetString().ToUtf8(), "ABC");
    ASSERT_TRUE(ConvertGraphValue(abc, DTYPE_REAL, out));
    // The three characters of "ABC", counted by ConvertToData.
    EXPECT_DOUBLE_EQ(out.GetFloat(), 3.0);
    ASSERT_TRUE(ConvertGraphValue(HostVariant(Int32(3)), DTYPE_REAL, out));
    EXPECT_DOUBLE_EQ(out.GetFloat(), 3.0);
    // A real fills all three components of a vector. The reverse is refused below, as three
    // numbers have no single real value.
    ASSERT_TRUE(ConvertGraphValue(HostVariant(0.5), DTYPE_VECTOR, out));
    EXPECT_EQ(out.GetVector(), Vector(0.5, 0.5, 0.5));
    EXPECT_FALSE(ConvertGraphValue(HostVariant(Vector(1, 2, 3)), DTYPE_REAL, out));
}

TEST_F(KxhostGraph, TheTimeNodeAnswersTheDocumentTime)
{
    Document& doc = Runtime().ActiveDocument();
    // The run learns the time from the document handed to Calculate.
    doc.SetTime(HostTime::FromSeconds(1.5));
    GraphNode* time = Make(GVtime, "Time");
    GraphPort* out = time->AddPort(GVPORT_OUTPUT, 100);
    // The host's value nodes are calculated only when pulled.
    GraphRunResult alone = master->Calculate(&doc);
    EXPECT_EQ(alone.calculations.count(time), 0u);
    GraphNode* sink = Make(kSumNode, "Sink");
    sink->GetOperatorContainer()->SetInt32(kSinkParam, 1);
    ASSERT_TRUE(In(sink, kInA)->Connect(out));
    GraphRunResult r = master->Calculate(&doc);
    ASSERT_TRUE(r.ok);
    EXPECT_DOUBLE_EQ(r.values[out].GetFloat(), 1.5);
    // The sink adds its unwired second input, which was never set and counts as 0.
    EXPECT_DOUBLE_EQ(r.values[Out(sink, kOutSum)].GetFloat(), 1.5);
}

// A sum node with stored data feeding another inside a group, at the level of an older plug-in.
const char* kGraphDocument = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "M",
  "nodemaster": {"nodes": [
    {"type": 1100201, "name": "Feed", "uid": "a", "params": {"2000": 1.5}, "level": 2,
     "ports": [{"kind": 1, "id": 2000}, {"kind": 2, "id": 3000}], "position": [5, 6],
     "stream": [{"int32": 2}, {"int32": 7}, {"int32": 8}]},
    {"type": 1001102, "name": "G", "uid": "g", "level": 0,
     "ports": [{"kind": 1, "id": 5000}, {"kind": 2, "id": 6000, "flags": 1}], "position": [0, 0],
     "children": [{"type": 1100201, "name": "Inner", "uid": "i", "params": {"900": 1}, "level": 2,
                   "ports": [{"kind": 1, "id": 2000}, {"kind": 2, "id": 3000}], "position": [1, 2]}]}],
   "connections": [{"from": "a", "fromPort": 3000, "to": "g", "toPort": 5000},
                   {"from": "i", "fromPort": 3000, "to": "g", "toPort": 6000},
                   {"from": "g", "fromPort": 5000, "to": "i", "toPort": 2000}]}}]}})";

// The first pass reads the text above and the second reads what the first one wrote, so every
// check also covers the writer. The two written texts are compared with each other and not with
// the original, whose layout and optional fields may differ.
TEST_F(KxhostGraph, KxdNodeMastersLoadWithReadAtTheStoredLevelAndWriteBackUnchanged)
{
    std::string written;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Cleared for each pass so that the counts below are those of one load.
        g_log = Log();
        std::string error;
        std::unique_ptr<Document> doc = ReadDocumentText(pass == 0 ? kGraphDocument : written, "graph.kxd", error);
        ASSERT_TRUE(doc) << error;
        // Had InitNode run, it would have stored 1.0 as the first input; a loaded node must keep
        // what the document says.
        EXPECT_EQ(Count("InitNode"), 0);
        // Both sum nodes are read, including Inner, which has no stream.
        EXPECT_EQ(Count("Read"), 2);
        EXPECT_EQ(g_log.readLevel, kNodeLevel);
        // These are Feed's values. Inner found no count and returned before touching them.
        EXPECT_EQ(g_log.readValues, (std::vector<Int32>{7, 8}));

        auto* m = dynamic_cast<Material*>(doc->GetFirstMaterial());
        ASSERT_TRUE(m && m->GraphIfAny());
        NodeGraph& graph = *m->GraphIfAny();
        // The list contains the nodes inside groups as well, a parent ahead of its child.
        std::vector<GraphNode*> nodes = graph.Nodes();
        ASSERT_EQ(nodes.size(), 3u);
        GraphNode* feed = nodes[0];
        GraphNode* group = nodes[1];
        GraphNode* inner = nodes[2];
        EXPECT_EQ(inner->GetUp(), group);
        EXPECT_EQ(feed->uid, "a");
        EXPECT_EQ(feed->level, kNodeLevel);
        EXPECT_EQ(feed->x, 5);
        EXPECT_EQ(feed->y, 6);
        EXPECT_EQ(group->GetPortById(GVPORT_OUTPUT, 6000)->GetFlags(), 1);
        EXPECT_EQ(Out(feed, kOutSum)->GetDataType(), DTYPE_REAL);
        // Wires are restored with their direct source, so Inner's input below points at the
        // group's port and not at Feed.
        EXPECT_EQ(group->GetPortById(GVPORT_INPUT, 5000)->Source(), Out(feed, kOutSum));
        EXPECT_EQ(In(inner, kInA)->Source(), group->GetPortById(GVPORT_INPUT, 5000));
        // The loaded graph calculates: 1.5 from Feed's parameter through the group.
        GraphRunResult r = graph.Calculate(doc.get());
        ASSERT_TRUE(r.ok);
        // Inner carries the sink parameter in the document, which starts the run. It has no second
        // input port, so the 1.5 arrives unchanged.
        EXPECT_DOUBLE_EQ(r.values[Out(inner, kOutSum)].GetFloat(), 1.5);

        const std::string text = WriteDocumentText(*doc);
        if (pass == 1) {
            EXPECT_EQ(text, written);
        }
        // Becomes the input of the second pass.
        written = text;
    }
}

// A loaded node's stored ports take their types and names from the node once it has read its
// stored data, not from the empty node before.
TEST_F(KxhostGraph, KxdNodePortsAreDescribedByWhatTheNodeRead)
{
    PluginRegistration reg;
    reg.kind = PluginKind::GraphNode;
    reg.id = kStoredPortsNode;
    reg.allocator = &AllocStoredPortsNode;
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    // The ports carry no types in the document. The stream holds the pairs 2000 with 19 and 3000
    // with 23, which the checks below expect as real and vector; 2001 is listed as a port but
    // missing from the stream.
    const char* text = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "M",
      "nodemaster": {"nodes": [{"type": 1100203, "name": "Compiled", "uid": "c", "level": 0,
        "ports": [{"kind": 1, "id": 2000}, {"kind": 1, "id": 2001}, {"kind": 2, "id": 3000}],
        "stream": [{"int32": 2000}, {"int32": 19}, {"int32": 3000}, {"int32": 23}]}]}}]}})";
    std::string error;
    std::unique_ptr<Document> doc = ReadDocumentText(text, "stored.kxd", error);
    ASSERT_TRUE(doc) << error;
    auto* m = dynamic_cast<Material*>(doc->GetFirstMaterial());
    ASSERT_TRUE(m && m->GraphIfAny());
    const std::vector<GraphNode*> nodes = m->GraphIfAny()->Nodes();
    ASSERT_EQ(nodes.size(), 1u);
    GraphNode* node = nodes[0];
    // Right only if Read ran before the port was described; an empty node would refuse every id.
    EXPECT_EQ(In(node, 2000)->GetDataType(), DTYPE_REAL);
    EXPECT_EQ(In(node, 2000)->GetName().ToUtf8(), "Stored 2000");
    EXPECT_EQ(Out(node, 3000)->GetDataType(), DTYPE_VECTOR);
    EXPECT_EQ(Out(node, 3000)->GetName().ToUtf8(), "Stored 3000");
    // A port the stored data does not describe keeps no type and is named by its id.
    EXPECT_EQ(In(node, 2001)->GetDataType(), 0);
    EXPECT_EQ(In(node, 2001)->GetName().ToUtf8(), "2001");
}

TEST_F(KxhostGraph, KxdNodeMastersWithBadContentAreRefused)
{
    const std::string head = R"({"kxd": 1, "document": {"materials": [{"type": 5703, "nodemaster": )";
    const std::string tail = "}]}}";
    // Each case is a complete node master with one mistake: a type that makes no graph node, a uid
    // used twice, a wire from an unknown uid, a wire from a port its node lacks, and a stream that
    // announces three values and holds none.
    struct Case {
        const char* master;
        const char* message;
    } cases[] = {
        {R"({"nodes": [{"type": 5100}]})", "not a graph-node type"},
        {R"({"nodes": [{"type": 1001102, "uid": "x"}, {"type": 1001102, "uid": "x"}]})", "used once"},
        {R"({"nodes": [{"type": 1001102, "uid": "x"}], "connections": [{"from": "y", "fromPort": 1, "to": "x", "toPort": 1}]})",
         "names no node"},
        {R"({"nodes": [{"type": 1001102, "uid": "x", "ports": [{"kind": 1, "id": 1}]}, {"type": 1001102, "uid": "y"}],
            "connections": [{"from": "y", "fromPort": 1, "to": "x", "toPort": 1}]})",
         "does not have"},
        {R"({"nodes": [{"type": 1100201, "level": 2, "stream": [{"int32": 3}]}]})", "refused its stored data (level 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.master);
        std::string error;
        // No document comes back at all, rather than one without the bad part.
        EXPECT_FALSE(ReadDocumentText(head + c.master + tail, "bad.kxd", error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

TEST_F(KxhostGraph, ParticleMastersListTheirChannelsAndKnotsAreEdited)
{
    Document& doc = Runtime().ActiveDocument();
    // Before a particle master is added, the lookup gives an empty list.
    EXPECT_TRUE(GetParticleDataChannels(doc.FindSceneHook(ID_PARTICLE_MASTER)).empty());
    AddParticleMaster(doc, {{DTYPE_REAL, HostString("heat")}, {DTYPE_VECTOR, HostString("wind")}});
    std::vector<ParticleDataChannel> channels = GetParticleDataChannels(doc.FindSceneHook(ID_PARTICLE_MASTER));
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[1].type, DTYPE_VECTOR);
    EXPECT_EQ(channels[1].name.ToUtf8(), "wind");

    Gradient g;
    GradientKnot k;
    k.position = 0.25;
    // InsertKnot returns the index at which the knot ended up.
    EXPECT_EQ(g.InsertKnot(k), 0);
    k.position = 0.75;
    EXPECT_EQ(g.InsertKnot(k), 1);
    // Two knots have the indices 0 and 1, so 2 is one past the end and nothing is set.
    EXPECT_FALSE(g.SetKnot(2, k));
    EXPECT_TRUE(g.RemoveKnot(0));
    // Removing the first knot moves the one at 0.75 down to index 0.
    EXPECT_DOUBLE_EQ(g.GetKnot(0).position, 0.75);

    CurveData curve = CurveData::WithKnots(3);
    ASSERT_TRUE(curve.GetKnot(2));
    EXPECT_EQ(curve.GetKnot(3), nullptr);
    // A copy is changed and stored with SetKnot; editing the copy alone would leave the curve as
    // it was.
    CurveKnot top = *curve.GetKnot(1);
    top.position.y = 1.0;
    EXPECT_TRUE(curve.SetKnot(1, top));
    // The check relies on the middle of the three knots lying at 0.5, where the curve passes
    // through the raised knot.
    EXPECT_DOUBLE_EQ(curve.Evaluate(0.5).y, 1.0);
    EXPECT_TRUE(curve.RemoveKnot(1));
    EXPECT_EQ(curve.GetKnotCount(), 2);
}

// A node that stays out of the run's table and, when pulled, only marks the asked port calculated.
class MarkingNode final : public HostGraphNodeData {
public:
    bool AddToCalculationTable(HostGraphNode* node, HostCalcRun* run) override
    {
        (void)node, (void)run;
        // False here only means that the node is not entered: the run that uses it still succeeds.
        return false;
    }
    bool Calculate(HostGraphNode* node, HostGraphPort* port, HostCalcRun* run, HostCalculation* calc) override
    {
        (void)node, (void)calc;
        // Marks the port as done without giving it a value, so that whoever pulls it reads the
        // empty value.
        if (port)
            run->SetCalculated(port);
        return true;
    }
};

TEST_F(KxhostGraph, ANodeOutOfTheTableIsPulledAndAMarkedPortCarriesTheEmptyValue)
{
    constexpr Int32 kMarking = 1100203;
    PluginRegistration reg;
    reg.kind = PluginKind::GraphNode;
    reg.id = kMarking;
    reg.allocator = [] { return static_cast<PluginData*>(new MarkingNode()); };
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    GraphNode* marking = Make(kMarking, "Marking");
    GraphNode* sink = Make(kSumNode, "Sink");
    sink->GetOperatorContainer()->SetInt32(kSinkParam, 1);
    sink->GetOperatorContainer()->SetFloat(kInB, 0.5);
    // The marking node lists no ports of its own, so its output is added here.
    ASSERT_TRUE(In(sink, kInA)->Connect(marking->AddPort(GVPORT_OUTPUT, 100)));
    GraphRunResult r = master->Calculate(&Runtime().ActiveDocument());
    EXPECT_TRUE(r.ok);
    // It was not in the table, so this one calculation comes from the sink's pull.
    EXPECT_EQ(r.calculations[marking], 1);
    // The empty value counts as 0 and the second input adds 0.5. Falling back to the sink's own
    // parameter of 1.0 would have given 1.5.
    EXPECT_DOUBLE_EQ(r.values[Out(sink, kOutSum)].GetFloat(), 0.5);
}

} // namespace
