// The file port bundle: its shipped description, and LWFile values written into a node's bundle
// and read back, with the conversions of stored values and the failures of incomplete bundles.
#include "NodeHost.h"
#include "TemplateGraph.h"

#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace zentor;
using namespace templategraph;

namespace {

// The port id extends the id of the node template that MakeNode builds. One test asks for "tex1"
// instead, to name a bundle the node lacks.
constexpr const char* kBundleId = "lorvane4kx.nodes.core.texturesampler.tex0";

// The members in bundle order with their host data types.
const std::vector<std::pair<std::string, std::string>>& Members()
{
    // The order matters as much as the names. It is compared with the shipped description, and it
    // decides which members are already handled when a read or write stops at a missing one:
    // "rangeend" comes before "loops", "framestart" after it.
    static const std::vector<std::pair<std::string, std::string>> members = {
        {"path", types::kUrl},          {"layerset", types::kLayerSet},   {"colorspace", types::kString},
        {"animation", types::kInt},     {"timing", types::kInt},          {"rangestart", types::kTimeValue},
        {"rangeend", types::kTimeValue}, {"loops", types::kInt},          {"framestart", types::kInt},
        {"frameend", types::kInt},      {"framerate", types::kInt},       {"startoffset", types::kInt}};
    return members;
}

// The helpers build a node whose bundle has the listed members and reach the stored values
// directly. A test can therefore check what a write left in the graph apart from what a read makes
// of it.
class FileBundleTest : public NodeHostTest {
protected:
    // A node with one bundle input whose members hold no values; `without` names one left out.
    GraphNode MakeNode(const std::string& without = "", bool inGroup = false)
    {
        std::vector<PortPrototype> members;
        for (const auto& [id, type] : Members())
            if (id != without)
                members.push_back(Port(id.c_str(), type.c_str()));
        Result<GraphModelRef> graph = Nodes()->CreateGraph(nullptr);
        EXPECT_TRUE(graph.IsOk());
        // Each call makes a new graph and replaces the one held here, so values from an earlier
        // node cannot leak into the next.
        m_graph = *graph;
        NodeTemplateRef sampler = Template("lorvane4kx.nodes.core.texturesampler",
                                           {Port(kBundleId, kFileBundleTypeId, {}, std::move(members))});
        if (!inGroup)
            return AddNode(m_graph, sampler);
        // In the grouped form the node becomes a child of a group, which is kept in `m_group` so
        // that a test can add ports to it and connect them to the node inside.
        Result<GraphNode> group = m_graph->AddGroup(m_graph->GetRoot(), Id());
        EXPECT_TRUE(group.IsOk());
        m_group = *group;
        Result<GraphNode> node = m_graph->AddChild(m_group, Id(), sampler);
        EXPECT_TRUE(node.IsOk());
        return node.IsOk() ? *node : GraphNode();
    }
    static GraphNode Member(const GraphNode& node, const char* id)
    {
        return node.GetInputs().GetValue().FindChild(Id(kBundleId)).GetValue().FindChild(Id(id)).GetValue();
    }
    static Data Stored(const GraphNode& node, const char* id)
    {
        // A member that exists but was not written gives empty Data. The test of incomplete
        // bundles relies on this to tell an untouched member from one holding zero.
        return Member(node, id).GetValue(Id(graphattr::kDefault)).GetValue();
    }
    static void Store(const GraphNode& node, const char* id, Data value)
    {
        ASSERT_TRUE(Member(node, id).SetValue(Id(graphattr::kDefault), std::move(value)).IsOk()) << id;
    }

    GraphModelRef m_graph;
    GraphNode m_group;
};

TEST_F(FileBundleTest, DescriptionDeclaresTheTwelveMembers)
{
    ASSERT_TRUE(CreateNodeSpace().IsOk()) << Console();
    // This loads the shipped description and not the ports of MakeNode, so the table above is
    // checked against what the plugin delivers.
    Result<DescriptionDefinitionRef> bundle = Nodes()->LoadDescription(
        Id("lorvane4kx.nodes.module"), Id(category::kData), nullptr, IdAndVersion{Id(kFileBundleTypeId), Id()});
    ASSERT_TRUE(bundle.IsOk()) << bundle.GetError().ToString();
    std::vector<std::pair<std::string, std::string>> declared;
    for (const DataDictionary& entry : (*bundle)->GetEntries())
        declared.emplace_back(entry.GetOr<Id>(Id(attr::kIdentifier), Id()).GetString(),
                              entry.GetOr<DataTypeName>(Id(attr::kDataType), DataTypeName{}).id.GetString());
    // Comparing the whole vectors also checks order and count, so an added, missing or moved
    // member fails.
    EXPECT_EQ(declared, Members());
}

TEST_F(FileBundleTest, WrittenFilesReadBack)
{
    LWFile full;
    full.Reset();
    full.path = StdToHostString("/tex/wood.png");
    full.layerset = StdToHostString("diffuse");
    full.colorspace = StdToHostString("ACEScg");
    // The integer fields all differ from one another, so two members swapped in the write or the
    // read would show. The negative values check that the sign survives.
    full.animation = 1;
    full.timing = 2;
    full.rangestart = HostTime{2, 1};
    full.rangeend = HostTime{5, 2};
    full.loops = 3;
    full.framestart = -10;
    full.frameend = 40;
    full.framerate = 24;
    full.startoffset = -3;

    // Each row changes the file, then the read-back file must equal the expectation.
    const struct {
        const char* name;
        // `change` edits the file before it is written. `expect` then turns a copy of it into what
        // the read should give, and an empty function means the file comes back as it went in.
        std::function<void(LWFile&)> change;
        std::function<void(LWFile&)> expect;
    } rows[] = {
        {"every field", [](LWFile&) {}, [](LWFile&) {}},
        {"default composite", [](LWFile& f) { f.layerset = StdToHostString("Default Composite"); },
         [](LWFile& f) { f.layerset = HostString(); }},
        {"no layer", [](LWFile& f) { f.layerset = HostString(); }, [](LWFile& f) { f.layerset = HostString(); }},
        {"a thirtieth", [](LWFile& f) { f.rangestart = HostTime{1, 30}; },
         [](LWFile& f) { f.rangestart = HostTime{33, 1000}; }},
        {"no denominator", [](LWFile& f) { f.rangeend = HostTime{7, 0}; },
         [](LWFile& f) { f.rangeend = HostTime{0, 1}; }},
        {"zero seconds", [](LWFile& f) { f.rangestart = HostTime{0, 5}; },
         [](LWFile& f) { f.rangestart = HostTime{0, 1}; }},
        {"empty path", [](LWFile& f) { f.path = HostString(); }, [](LWFile& f) { f.path = HostString(); }},
    };
    // Times pass through seconds. 5/2 returns as 5/2, 1/30 returns as 33/1000, 0/5 is normalised
    // to 0/1, and the zero denominator of 7/0 gives 0/1 instead of a division. The layer name
    // "Default Composite" returns as an empty name.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GraphNode node = MakeNode();
        LWFile written = full;
        row.change(written);
        ASSERT_TRUE(WriteFilePortBundle(node, Id(kBundleId), 0, written).IsOk());
        Result<LWFile> read = ReadFilePortBundle(node, Id(kBundleId));
        ASSERT_TRUE(read.IsOk()) << read.GetError().ToString();
        // The expectation starts from the changed file, not from `full`, so `expect` needs to
        // state just the difference made by the round trip.
        LWFile expected = written;
        row.expect(expected);
        EXPECT_TRUE(read->Equals(expected)) << HostToStdString(read->path) << " " << read->rangestart.num << "/"
                                            << read->rangestart.den << " " << read->rangeend.num << "/"
                                            << read->rangeend.den;
    }

    // What the members hold: 64-bit integers, seconds, one chosen layer.
    const GraphNode node = MakeNode();
    LWFile written = full;
    written.rangestart = HostTime{1, 30};
    ASSERT_TRUE(WriteFilePortBundle(node, Id(kBundleId), 0, written).IsOk());
    EXPECT_EQ(Stored(node, "startoffset").GetOr<Int64>(0), -3);
    const TimeValue seconds = Stored(node, "rangestart").GetOr<TimeValue>({});
    // 1/30 is 0.03333, within the tolerance of 0.0333, while 0.033 would be outside it. So the
    // graph holds the finer value, and the rounding to 33/1000 seen above happens on reading.
    EXPECT_NEAR(double(seconds.numerator) / double(seconds.denominator), 0.0333, 1e-4);
    EXPECT_EQ(Stored(node, "layerset").GetOr<LayerSet>({}).selected, "diffuse");
}

TEST_F(FileBundleTest, StoredValuesConvertOnRead)
{
    const GraphNode node = MakeNode();
    // The value does not fit 32 bits. The read keeps the low half: 2^32 + 5 becomes 5.
    Store(node, "loops", Data(Int64((Int64(1) << 32) + 5)));
    // Ten times the largest time the conversion gives. The read limits it to 10^15 seconds instead
    // of overflowing.
    Store(node, "rangestart", Data(TimeValue{10'000'000'000'000'000, 1}));
    Store(node, "rangeend", Data(TimeValue{1, 0})); // no number of seconds
    // Here a layer is selected, yet the read below gives an empty layer name, unlike the set that
    // a write of "diffuse" leaves.
    Store(node, "layerset", Data(LayerSet{{"diffuse", "alpha"}, "alpha", 4}));
    Result<LWFile> read = ReadFilePortBundle(node, Id(kBundleId));
    ASSERT_TRUE(read.IsOk()) << read.GetError().ToString();
    EXPECT_EQ(read->loops, 5);
    EXPECT_EQ(read->rangestart, (HostTime{1'000'000'000'000'000, 1}));
    EXPECT_EQ(read->rangeend, (HostTime{0, 1}));
    EXPECT_TRUE(read->layerset.IsEmpty());
    // Members without values read empty, not as the file's defaults.
    EXPECT_EQ(read->framerate, 0);
    EXPECT_TRUE(read->path.IsEmpty());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Values that are no finite number become zero seconds with a valid denominator, so later
    // arithmetic on the time does not divide by zero.
    for (double s : {nan, inf, -inf})
        EXPECT_EQ(FileBundleSecondsToTime(s), (HostTime{0, 1}));
    // The limit holds on the negative side too: -10^16 becomes -10^15. A value such as 0.25 that a
    // small fraction can express comes back exactly, as 1/4.
    EXPECT_EQ(FileBundleSecondsToTime(-1e16), (HostTime{-1'000'000'000'000'000, 1}));
    EXPECT_EQ(FileBundleSecondsToTime(0.25), (HostTime{1, 4}));
}

TEST_F(FileBundleTest, IncompleteBundlesFail)
{
    // A bundle from an older description without "framerate" cannot be read.
    EXPECT_TRUE(ReadFilePortBundle(MakeNode("framerate"), Id(kBundleId)).IsError());
    // Nor can a node without the bundle, or no node.
    EXPECT_TRUE(ReadFilePortBundle(MakeNode(), Id("lorvane4kx.nodes.core.texturesampler.tex1")).IsError());
    Result<LWFile> none = ReadFilePortBundle(GraphNode(), Id(kBundleId));
    ASSERT_TRUE(none.IsError());
    // The whole message is compared, including the space at its end, so a change in how the host
    // words a failed condition shows here.
    EXPECT_EQ(none.GetError().GetMessage(), "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");

    // A write that fails at "loops" leaves the members before it written and those after not.
    const GraphNode node = MakeNode("loops");
    LWFile file;
    file.Reset();
    // The fields set here lie on both sides of the missing member: "colorspace" and "rangeend" are
    // written before "loops" is reached, "framestart" would come after it. The write does not undo
    // what it has done, so the first two stay.
    file.colorspace = StdToHostString("sRGB");
    file.rangeend = HostTime{3, 1};
    file.framestart = 12;
    EXPECT_TRUE(WriteFilePortBundle(node, Id(kBundleId), 0, file).IsError());
    EXPECT_EQ(Stored(node, "colorspace").GetOr<HostString>({}), StdToHostString("sRGB"));
    EXPECT_EQ(Stored(node, "rangeend").GetOr<TimeValue>({}), (TimeValue{3, 1}));
    EXPECT_TRUE(Stored(node, "framestart").IsEmpty());
}

TEST_F(FileBundleTest, RenderReadFollowsMembersIntoTheFile)
{
    // The bundle's node sits in a group whose input port feeds "colorspace".
    const GraphNode node = MakeNode("", true);
    // The stored colour space must differ from the group's value set below. That difference tells
    // the two ways of reading apart at the end.
    LWFile stored;
    stored.Reset();
    stored.path = StdToHostString("/tex/wood.png");
    stored.layerset = StdToHostString("diffuse");
    stored.colorspace = StdToHostString("sRGB");
    stored.framestart = 4;
    stored.rangeend = HostTime{3, 2};
    ASSERT_TRUE(WriteFilePortBundle(node, Id(kBundleId), 0, stored).IsOk());
    Result<GraphNode> groupInputs = m_group.GetInputs();
    ASSERT_TRUE(groupInputs.IsOk());
    Result<GraphNode> groupIn = GraphNodeAddPort(*groupInputs, Id("space"));
    ASSERT_TRUE(groupIn.IsOk()) << groupIn.GetError().ToString();
    ASSERT_TRUE(groupIn->SetValue(Id(graphattr::kDefault), Data(StdToHostString("ACEScg"))).IsOk());
    // The connection runs from the group's input into the member, so the member now has both its
    // own stored "sRGB" and an incoming "ACEScg".
    ASSERT_TRUE(GraphNodeConnect(*groupIn, Member(node, "colorspace")).IsOk());

    // The render's read takes the group's value and works over the file as it is.
    LWFile seen;
    seen.Reset();
    // This value shows whether the read touches the layer set. With `false` as the last argument
    // it must stay, and the later read with `true` replaces it with "diffuse".
    seen.layerset = StdToHostString("kept");
    ASSERT_TRUE(seen.ReadFromPortBundle(node, Id(kBundleId), false));
    EXPECT_EQ(seen.colorspace, StdToHostString("ACEScg"));
    EXPECT_EQ(seen.layerset, StdToHostString("kept"));
    EXPECT_EQ(seen.path, stored.path);
    EXPECT_EQ(seen.framestart, 4);
    EXPECT_EQ(seen.rangeend, (HostTime{3, 2}));
    ASSERT_TRUE(seen.ReadFromPortBundle(node, Id(kBundleId), true));
    EXPECT_EQ(seen.layerset, StdToHostString("diffuse"));
    // The bundle's own read keeps to the member's stored value.
    Result<LWFile> own = ReadFilePortBundle(node, Id(kBundleId));
    ASSERT_TRUE(own.IsOk());
    // ReadFilePortBundle does not follow the connection, so it suits the member's own value and
    // not what a render would use.
    EXPECT_EQ(own->colorspace, StdToHostString("sRGB"));

    // Without the layer set asked for, a bundle lacking it still reads.
    LWFile noLayers;
    noLayers.Reset();
    noLayers.layerset = StdToHostString("kept");
    EXPECT_TRUE(noLayers.ReadFromPortBundle(MakeNode("layerset"), Id(kBundleId), false));
    EXPECT_EQ(noLayers.layerset, StdToHostString("kept"));
    // The same incomplete bundle fails as soon as the layer set is asked for, so the flag decides
    // whether that member is required.
    EXPECT_FALSE(noLayers.ReadFromPortBundle(MakeNode("layerset"), Id(kBundleId), true));

    // A missing member fails the read; the members before it are already read.
    const GraphNode partial = MakeNode("loops");
    // The write is expected to fail as well. It still fills the members before "loops", and those
    // are the values the read below can pick up.
    ASSERT_TRUE(WriteFilePortBundle(partial, Id(kBundleId), 0, stored).IsError());
    LWFile failed;
    failed.Reset();
    // A marker that the failing read must leave, since "framestart" comes after the missing
    // "loops". A caller that gets false therefore holds a partly changed file.
    failed.framestart = 99;
    EXPECT_FALSE(failed.ReadFromPortBundle(partial, Id(kBundleId), true));
    EXPECT_EQ(failed.path, stored.path);
    EXPECT_EQ(failed.rangeend, (HostTime{3, 2}));
    EXPECT_EQ(failed.framestart, 99);
    EXPECT_FALSE(failed.ReadFromPortBundle(GraphNode(), Id(kBundleId), true));
}

} // namespace
