// The material graph walk over node materials read from documents: groups, held and doubled
// connections, cycles, refused sources, reference nodes into node materials and legacy graph
// materials and their chains; the node-material queries; and the resolution of preview picks.
#include "NodeHost.h"

#include "../support/LogCapture.h"
#include "../support/SmallStack.h"
#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NMaterialReferences.h"
#include "nodes/NNodeUtils.h"

#include <kxhost/document.h>
#include <kxhost/graphtest.h>
#include <kxhost/kxd.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace zentor;

namespace {

// The surface input of the output node. It serves both as a port id and as the last segment of the
// wire paths.
constexpr const char* kSurface = "lorvane4kx.node.output.surface";
// That is 1052688, the flags Wire() uses by default, plus 2^40 = 1099511627776. The sum differs
// from an ordinary wire in byte 5 only.
constexpr const char* kHeldWire = "1099512680464"; // 0x101010 with a byte 5

// Without a value the port has no default in its template.
PortPrototype TypedPort(const char* id, const char* type, Data value = {})
{
    PortPrototype p;
    p.id = Id(id);
    p.dataType = Id(type);
    p.defaultValue = std::move(value);
    return p;
}

// The number fills the last four digits in hexadecimal, padded with zeros, so the text keeps its
// length: Uid(99) ends in "a0063". Reference() builds its link with the same function, which is
// how it meets the uid of its target.
std::string Uid(int n)
{
    char text[40];
    std::snprintf(text, sizeof text, "000000000000000000000000000a%04x", n);
    return text;
}

// A node material of the plug-in's space: its nodes and wires as document text.
std::string MaterialText(const std::string& name, int uid, const std::string& nodes, const std::string& wires)
{
    // Nodes and wires come in already joined by commas. An empty string is fine for either and
    // yields an empty list.
    return R"({"type": 5703, "name": ")" + name + R"(", "uid": ")" + Uid(uid) +
           R"(", "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [)" + nodes + R"(], "wires": [)" + wires +
           "]}}}";
}

// The inputs are the bare members of a JSON object, without braces; leaving them out gives an
// empty object.
std::string Node(const std::string& id, const std::string& asset, const std::string& inputs = "")
{
    return R"({"id": ")" + id + R"(", "asset": ")" + asset + R"(", "inputs": {)" + inputs + "}}";
}
std::string Mix(const std::string& id)
{
    return Node(id, "lorvane4kx.nodes.core.testmix");
}
// The id is the same in every material, so paths such as "output/</..." and the "{output}" in
// recorded names hold for all of them.
std::string Output()
{
    return Node("output", "lorvane4kx.node.output");
}
// The target is named by uid only. It may stand later in the document, or be missing altogether as
// in the "lost" reference below.
std::string Reference(const std::string& id, int source, int targetUid)
{
    return Node(id, "lorvane4kx.node.reference",
                R"("lorvane4kx.node.reference.source": )" + std::to_string(source) +
                    R"(, "lorvane4kx.node.reference.object": {"link": ")" + Uid(targetUid) + R"("})");
}
// Both ends must already be path arrays made by P(). The flags are inserted as a bare number, and
// 1052688 is 0x101010.
std::string Wire(const std::string& from, const std::string& to, const char* wires = "1052688")
{
    return "[" + from + ", " + to + ", " + wires + "]";
}
// A path as document text: "a/>/out" -> ["a", ">", "out"].
std::string P(const std::string& path)
{
    std::string out = "[";
    size_t start = 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        // In the last round slash is npos, so the length runs past the end and substr takes
        // whatever is left. The break must come after this line or the last segment would be lost.
        // In these paths ">" stands for a node's outputs and "<" for its inputs.
        out += "\"" + path.substr(start, slash - start) + "\"";
        if (slash == std::string::npos)
            break;
        out += ", ";
        start = slash + 1;
    }
    return out + "]";
}
std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : ", ") + p;
    return out;
}

// Tests describe materials as text, load them with Read(), run Walk() from a node path and then
// check the records through Named() and NamesByIndex(). The templates registered here fix the port
// counts the tests rely on: five inputs on the output node and two on the mix node.
class MaterialGraphWalk : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        AddTemplate("lorvane4kx.node.output",
                    {TypedPort(kSurface, types::kColor), TypedPort("lorvane4kx.node.output.displacement", types::kColor),
                     TypedPort("lorvane4kx.node.output.environment", types::kColor),
                     TypedPort("lorvane4kx.node.output.light", types::kColor),
                     TypedPort("lorvane4kx.node.output.materialid", types::kInt, Data(Int64(0)))},
                    {});
        AddTemplate("lorvane4kx.node.reference",
                    {TypedPort("lorvane4kx.node.reference.source", types::kInt, Data(Int64(0))),
                     TypedPort("lorvane4kx.node.reference.object", types::kObjectLink)},
                    {TypedPort("lorvane4kx.node.reference.out", types::kColor)});
        AddTemplate("lorvane4kx.nodes.core.testmix", {TypedPort("a", types::kColor), TypedPort("b", types::kColor)},
                    {TypedPort("out", types::kColor)});
        // Attached after the templates are in place, so their registration does not show up in the
        // captured log.
        log.Attach();
    }

    void TearDown() override
    {
        // The document goes first because its graphs hold nodes made from the templates released
        // next.
        document.reset();
        for (Registration& r : registrations)
            r.Release();
        registrations.clear();
        FreeGraphNodeGlobals(); // a test may have registered the legacy graph nodes
        NodeHostTest::TearDown();
    }

    void AddTemplate(const char* id, std::vector<PortPrototype> inputs, std::vector<PortPrototype> outputs)
    {
        auto prototype = std::make_shared<NodePrototype>();
        prototype->assetId = {Id(id), Id()};
        prototype->inputs = std::move(inputs);
        prototype->outputs = std::move(outputs);
        NodePrototypeRef ref = prototype;
        // The prototype is handed over by shared reference inside the callback, so it can be built
        // here and loaded later, when a document first needs it.
        Result<NodeTemplateRef> t = Nodes()->CreateLazyNodeTemplate(
            Id(id), [ref] { return Result<NodePrototypeRef>(ref); }, [](const ObjectRef&) { return Result<bool>(true); });
        ASSERT_TRUE(t.IsOk());
        Result<Registration> entry = Nodes()->InsertRegistryEntry(Id(registry::kBuiltinNodes), Id(id), Data(*t), false);
        ASSERT_TRUE(entry.IsOk());
        registrations.push_back(std::move(*entry));
    }

    // Reads the materials; the first is the one walked.
    void Read(const std::vector<std::string>& materials)
    {
        // On failure the reader returns null and puts the reason here. Assigning the result
        // destroys the document read before, along with its materials, so pointers obtained from
        // Material() must not be kept across a second Read().
        std::string error;
        document = kxhost::ReadDocumentText(R"({"kxd": 1, "document": {"materials": [)" + Join(materials) + "]}}",
                                            "walk.kxd", error);
        ASSERT_NE(document, nullptr) << error;
    }
    // Returns the first material of that name, or records a failure and returns null.
    HostMaterial* Material(const std::string& name) const
    {
        for (HostMaterial* m = document->GetFirstMaterial(); m; m = m->GetNext())
            if (m->GetName().ToUtf8() == name)
                return m;
        ADD_FAILURE() << "no material " << name;
        return nullptr;
    }
    static GraphModelRef GraphOf(HostMaterial* material)
    {
        return HostMaterialGetNodeGraph(material, Id(kNodeSpaceId));
    }
    // Finds a node or a port by its path text. A wrong path is reported here with its text but
    // does not stop the test.
    static GraphNode At(HostMaterial* material, const std::string& path)
    {
        GraphNode item = kxtest::FindGraphItem(GraphOf(material), path);
        EXPECT_TRUE(item.IsValid()) << path;
        return item;
    }

    // Walks from the given node into a new map. The counter hands out the indices, so it has to
    // end equal to the number of records: each recorded node took one index and none was spent on
    // a node that was dropped.
    GraphNodeMap Walk(const std::string& material, const std::string& start,
                      const MaterialGraphNodeFilter& nodeFilter = {})
    {
        GraphNodeMap map;
        int32_t counter = 0;
        HostMaterial* m = Material(material);
        WalkMaterialGraph(map, m, MaterialGraphNode(At(m, start)), counter, nodeFilter, {}, true, "", false);
        EXPECT_EQ(counter, int32_t(map.size()));
        return map;
    }
    // The map is keyed otherwise, so names need a scan. The result points into the map, which is
    // why callers hold the map in a local variable before asking for records.
    static const GraphNodeRecord* Named(const GraphNodeMap& map, const std::string& name)
    {
        for (const auto& [key, record] : map)
            if (record.name == name)
                return &record;
        return nullptr;
    }
    // Lists the names in the order in which indices were given. An index that is missing, doubled
    // or out of range leaves an empty name somewhere, and the comparison with the expected list
    // then fails.
    static std::vector<std::string> NamesByIndex(const GraphNodeMap& map)
    {
        std::vector<std::string> names(map.size());
        for (const auto& [key, record] : map)
            if (record.index >= 0 && size_t(record.index) < names.size())
                names[size_t(record.index)] = record.name;
        return names;
    }

    std::vector<Registration> registrations;
    std::unique_ptr<kxhost::Document> document;
    LogCapture log;
};

} // namespace

TEST_F(MaterialGraphWalk, GroupsOnBothSidesRecordTheNodesInsideAndOutside)
{
    // outer -> g1 <in -> g2 <in -> inner.a; inner -> g2 >out -> g1 >out -> output.surface.
    const std::string groups =
        R"({"id": "g1", "group": true, "inputs": {"in": {}}, "outputs": {"out": {}}, "nodes": [
             {"id": "g2", "group": true, "inputs": {"in": {}}, "outputs": {"out": {}}, "nodes": [)" +
        Mix("inner") + "]}]}";
    // The wires cross each group border in two steps, one outside and one inside, so the source of
    // output.surface lies three wires away.
    Read({MaterialText("A", 1, Join({Output(), Mix("outer"), groups}),
                       Join({Wire(P("outer/>/out"), P("g1/</in")), Wire(P("g1/</in"), P("g1/g2/</in")),
                             Wire(P("g1/g2/</in"), P("g1/g2/inner/</a")), Wire(P("g1/g2/inner/>/out"), P("g1/g2/>/out")),
                             Wire(P("g1/g2/>/out"), P("g1/>/out")),
                             Wire(P("g1/>/out"), P(std::string("output/</") + kSurface))}))});
    const GraphNodeMap map = Walk("A", "output");
    // Only real nodes get records and indices: output 0, inner 1, outer 2. Neither g1 nor g2
    // appears.
    EXPECT_EQ(NamesByIndex(map), (std::vector<std::string>{"output", "g1/g2/inner", "outer"}));

    const GraphNodeRecord* output = Named(map, "output");
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->inputCount, 5); // every input looked at, one connected
    ASSERT_EQ(output->inputs.size(), 1u);
    // The link names the real source behind the groups, inner with its "out", and not the port of
    // g1 that is wired directly.
    const GraphInputLink& link = output->inputs.at(kSurface);
    const GraphNodeRecord* inner = Named(map, "g1/g2/inner");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(link.source, inner->node);
    EXPECT_EQ(link.sourceIndex, 1);
    // The value -1 marks a port that has no legacy id; a port of a legacy node carries its number
    // here instead.
    EXPECT_EQ(link.sourcePortKey.legacyId, -1);
    EXPECT_EQ(link.sourcePortKey.id, "out");
    EXPECT_EQ(link.inputPortKey.id, kSurface);
    EXPECT_EQ(output->sources, (std::set<MaterialGraphNode>{inner->node}));

    EXPECT_EQ(inner->inputCount, 2);
    ASSERT_EQ(inner->inputs.size(), 1u);
    // From inner.a the walk passes out through both group inputs and records outer as the third
    // node. Input b is unconnected, hence two inputs counted but one stored.
    EXPECT_EQ(inner->inputs.at("a").sourceIndex, 2);
    EXPECT_EQ(inner->sources, (std::set<MaterialGraphNode>{Named(map, "outer")->node}));
    EXPECT_TRUE(inner->node.IsRendererNode());
    // The output node is recorded like the others, yet it counts as an output node and not as a
    // renderer node.
    EXPECT_FALSE(output->node.IsRendererNode());
    EXPECT_TRUE(output->node.IsOutputNode());
}

TEST_F(MaterialGraphWalk, AChainOfThousandsOfNodesIsWalkedInDepthFirstOrder)
{
    // output.surface <- m0 <- m1 <- ... <- m2499 on input a; m0.b takes m1 once more.
    constexpr int kChain = 2500;
    // The expected list is built along with the nodes: output, m0, m1 and so on, which is the
    // order of a walk that follows input a to the end of the chain.
    std::vector<std::string> nodes{Output()};
    std::vector<std::string> wires{Wire(P("m0/>/out"), P(std::string("output/</") + kSurface)),
                                   Wire(P("m1/>/out"), P("m0/</b"))};
    std::vector<std::string> expected{"output"};
    for (int i = 0; i < kChain; ++i) {
        const std::string name = "m" + std::to_string(i);
        nodes.push_back(Mix(name));
        expected.push_back(name);
        // The last node, m2499, gets no incoming wire and so ends the chain.
        if (i + 1 < kChain)
            wires.push_back(Wire(P("m" + std::to_string(i + 1) + "/>/out"), P(name + "/</a")));
    }
    Read({MaterialText("A", 1, Join(nodes), Join(wires))});
    GraphNodeMap map;
    // The stack is deliberately small. A walk that called itself once per node would need stack
    // for 2500 levels, so this guards against turning the walk into plain recursion.
    RunOnStackOf(kRenderThreadStack, [&] { map = Walk("A", "output"); });
    EXPECT_EQ(NamesByIndex(map), expected);
    const GraphNodeRecord* m0 = Named(map, "m0");
    ASSERT_NE(m0, nullptr);
    ASSERT_EQ(m0->inputs.size(), 2u);
    // Output has index 0, m0 has 1 and m1 has 2.
    EXPECT_EQ(m0->inputs.at("a").sourceIndex, 2);
    EXPECT_EQ(m0->inputs.at("b").sourceIndex, 2) << "a source reached again keeps its first index";
    // Two inputs lead to m1, but the sources form a set and list it once.
    EXPECT_EQ(m0->sources.size(), 1u);
    const GraphNodeRecord* last = Named(map, "m" + std::to_string(kChain - 1));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->inputCount, 2);
    // Both inputs of the last node are counted, though none has a source.
    EXPECT_TRUE(last->inputs.empty());
}

TEST_F(MaterialGraphWalk, HeldDoubledAndRefusedSourcesAreNotRecorded)
{
    // mix.a held by wire byte 5, mix.b fed twice; kept.a plain, from a node the filter refuses.
    Read({MaterialText("A", 1, Join({Mix("mix"), Mix("n1"), Mix("n2"), Mix("n3"), Mix("kept"), Mix("refused")}),
                       Join({Wire(P("n1/>/out"), P("mix/</a"), kHeldWire), Wire(P("n2/>/out"), P("mix/</b")),
                             Wire(P("n3/>/out"), P("mix/</b")), Wire(P("refused/>/out"), P("kept/</a")),
                             Wire(P("n1/>/out"), P("kept/</b"))}))});
    // Neither input of mix may be followed: a hangs on a held wire, and b has both n2 and n3 as
    // feeders. The walk ends with mix alone, its two inputs still counted.
    const GraphNodeMap held = Walk("A", "mix");
    EXPECT_EQ(NamesByIndex(held), (std::vector<std::string>{"mix"}));
    EXPECT_EQ(Named(held, "mix")->inputCount, 2);
    EXPECT_TRUE(Named(held, "mix")->sources.empty());

    // The filter refuses a source by name before it is recorded. Here n1 is reached over a plain
    // wire into kept.b, so it is taken even though its wire into mix is held.
    const GraphNodeMap filtered =
        Walk("A", "kept", [](const MaterialGraphNode& node) { return node.GetName() != "refused"; });
    // The refused node uses up no index: n1 directly follows kept.
    EXPECT_EQ(NamesByIndex(filtered), (std::vector<std::string>{"kept", "n1"}));
    const GraphNodeRecord* kept = Named(filtered, "kept");
    // The refused source leaves no link either, so input a is missing from the record.
    ASSERT_EQ(kept->inputs.size(), 1u);
    EXPECT_EQ(kept->inputs.count("b"), 1u);
    EXPECT_EQ(kept->sources.size(), 1u);
}

TEST_F(MaterialGraphWalk, CycleRecordsEachNodeOnceAndLevelsRefuseIt)
{
    Read({MaterialText("A", 1, Join({Mix("x"), Mix("y")}),
                       Join({Wire(P("y/>/out"), P("x/</a")), Wire(P("x/>/out"), P("y/</a"))}))});
    // Starting at x the walk records y, whose input a leads back to x. As x already has a record,
    // the link is stored but x is not entered again, and that ends the walk.
    GraphNodeMap map = Walk("A", "x");
    EXPECT_EQ(NamesByIndex(map), (std::vector<std::string>{"x", "y"}));
    // The cycle stays visible in the records, each node being the other's source.
    EXPECT_EQ(Named(map, "x")->sources, (std::set<MaterialGraphNode>{Named(map, "y")->node}));
    EXPECT_EQ(Named(map, "y")->sources, (std::set<MaterialGraphNode>{Named(map, "x")->node}));
    ShaderGraphLevels levels;
    // Levels need every source to come before its user. With x and y feeding each other no such
    // order exists, so Build has to refuse.
    EXPECT_FALSE(levels.Build(map));
}

TEST_F(MaterialGraphWalk, ReferenceSourceOneResolvesThroughTheDisplacementAndThreeIsDropped)
{
    // Both references point to material B. r1 has source 1 and feeds the surface; r3 has source 3
    // and feeds the displacement. In B, different nodes feed displacement and surface, so the
    // result tells which input was followed.
    Read({MaterialText("A", 1, Join({Output(), Reference("r1", 1, 2), Reference("r3", 3, 2)}),
                       Join({Wire(P("r1/>/lorvane4kx.node.reference.out"), P(std::string("output/</") + kSurface)),
                             Wire(P("r3/>/lorvane4kx.node.reference.out"),
                                  P("output/</lorvane4kx.node.output.displacement"))})),
          MaterialText("B", 2, Join({Output(), Mix("disp"), Mix("surf")}),
                       Join({Wire(P("disp/>/out"), P("output/</lorvane4kx.node.output.displacement")),
                             Wire(P("surf/>/out"), P(std::string("output/</") + kSurface))}))});
    const GraphNodeMap map = Walk("A", "output");
    // The name is put together from the referenced material, its output node and the node found
    // there. The reference node has no record of its own, and "surf" is absent because source 1
    // took the displacement input.
    EXPECT_EQ(NamesByIndex(map), (std::vector<std::string>{"output", "Ref B{output}.disp"}));
    const GraphNodeRecord* disp = Named(map, "Ref B{output}.disp");
    ASSERT_NE(disp, nullptr);
    // The reference by which the node was reached survives as an alias.
    EXPECT_EQ(disp->aliasNames, (std::set<std::string>{"r1"}));
    // The recorded node belongs to the graph of B, although the walk began in A.
    EXPECT_EQ(disp->node.graphNode.GetGraph(), GraphOf(Material("B")));
    const GraphNodeRecord* output = Named(map, "output");
    // Only the surface link remains; the displacement input lost its source together with r3.
    ASSERT_EQ(output->inputs.size(), 1u);
    EXPECT_EQ(output->inputs.at(kSurface).source, disp->node);
    EXPECT_EQ(output->inputs.at(kSurface).sourcePortKey.id, "out");
}

TEST_F(MaterialGraphWalk, ReferenceChainsEndAtTheRecursionLimit)
{
    const std::string surface = std::string("output/</") + kSurface;
    const std::string refOut = "/>/lorvane4kx.node.reference.out";
    // The two lengths lie on either side of the limit: 32 references in a row still resolve, the
    // 33rd is refused.
    for (int chain : {32, 33}) {
        SCOPED_TRACE(chain);
        log.Clear();
        // Material k's output is fed by a reference to material k + 1; the last one's by a node.
        std::vector<std::string> materials;
        // Material k has the uid k + 1, so a link to k + 2 is a link to the next material. The
        // final link meets the leaf material below, whose uid is chain + 1.
        for (int k = 0; k < chain; ++k)
            materials.push_back(MaterialText("M" + std::to_string(k), k + 1, Join({Output(), Reference("ref", 0, k + 2)}),
                                             Wire(P("ref" + refOut), P(surface))));
        materials.push_back(MaterialText("M" + std::to_string(chain), chain + 1, Join({Output(), Mix("leaf")}),
                                         Wire(P("leaf/>/out"), P(surface))));
        Read(materials);
        const GraphNodeMap map = Walk("M0", "output");
        // With 32 links the walk ends in M32. Only that last material appears in the name; the
        // ones passed on the way leave no trace in it.
        if (chain == 32)
            EXPECT_EQ(NamesByIndex(map), (std::vector<std::string>{"output", "Ref M32{output}.leaf"}));
        else
            EXPECT_EQ(NamesByIndex(map), (std::vector<std::string>{"output"}));
        // The error must appear for 33 and must not appear for 32, hence the clearing of the log
        // at the start of each round.
        EXPECT_EQ(log.Has("Reference node recursion limit exceeded", LW_LOG_ERROR), chain == 33);
    }

    // Two materials that reference each other.
    log.Clear();
    // The references of A and B lead to each other without end. The same limit stops them, with
    // the same error and the same single record.
    Read({MaterialText("A", 1, Join({Output(), Reference("ref", 0, 2)}), Wire(P("ref" + refOut), P(surface))),
          MaterialText("B", 2, Join({Output(), Reference("ref", 0, 1)}), Wire(P("ref" + refOut), P(surface)))});
    EXPECT_EQ(NamesByIndex(Walk("A", "output")), (std::vector<std::string>{"output"}));
    EXPECT_TRUE(log.Has("Reference node recursion limit exceeded", LW_LOG_ERROR));
}

TEST_F(MaterialGraphWalk, ReferencesIntoLegacyGraphMaterialsFollowOnlyAConnectedOutput)
{
    // The material and node types must be registered before the document is read, since its text
    // names them by number.
    ASSERT_TRUE(RegisterGraphMaterial());
    ASSERT_TRUE(RegisterGraphNodes());
    // "Legacy": a constant feeds output 0 (port 10000); output 1 (port 10001) is unconnected.
    // "Bare": a legacy graph material without an output node.
    const std::string legacy =
        R"({"type": 1036224, "name": "Legacy", "uid": ")" + Uid(2) + R"(", "nodemaster": {"nodes": [
             {"type": 1036746, "name": "Output", "uid": "out", "ports": [{"kind": 1, "id": 10000}, {"kind": 1, "id": 10001}]},
             {"type": 400001120, "name": "Const", "uid": "const", "ports": [{"kind": 2, "id": 7}]}],
           "connections": [{"from": "const", "fromPort": 7, "to": "out", "toPort": 10000}]}})";
    const std::string bare = R"({"type": 1036224, "name": "Bare", "uid": ")" + Uid(3) + R"(", "nodemaster": {"nodes": [
             {"type": 400001120, "name": "Const", "uid": "const", "ports": [{"kind": 2, "id": 7}]}]}})";
    const std::string refOut = "/>/lorvane4kx.node.reference.out";
    // Each reference feeds a different input of the output node, so a single walk covers all four:
    // a connected output, an unconnected one, source 3, and a material with no output node.
    Read({MaterialText("A", 1,
                       Join({Output(), Reference("r0", 0, 2), Reference("r1", 1, 2), Reference("r3", 3, 2),
                             Reference("bare", 0, 3)}),
                       Join({Wire(P("r0" + refOut), P(std::string("output/</") + kSurface)),
                             Wire(P("r1" + refOut), P("output/</lorvane4kx.node.output.displacement")),
                             Wire(P("r3" + refOut), P("output/</lorvane4kx.node.output.environment")),
                             Wire(P("bare" + refOut), P("output/</lorvane4kx.node.output.light"))})),
          legacy, bare});
    HostMaterial* a = Material("A");
    HostMaterial* legacyMaterial = Material("Legacy");
    ASSERT_TRUE(legacyMaterial && legacyMaterial->IsInstanceOf(ID_GRAPH_MATERIAL));

    const struct {
        const char* reference;
        bool resolves;
    } cases[] = {{"r0", true}, {"r1", false}, {"r3", false}, {"bare", false}};
    // Only r0 finds a connected output. r1 picks output 1, which has no connection, and "bare"
    // finds no output node to start from.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reference);
        // Fresh results for each case, so a value left from r0 cannot pass for an answer of a
        // later one. When resolving fails, the material must stay null and the node must not
        // become a legacy one.
        MaterialGraphNode node;
        NodeRefPair port;
        HostMaterial* referenced = nullptr;
        EXPECT_EQ(ResolveReferenceNode(a, MaterialGraphNode(At(a, c.reference)), node, port, referenced, false, 0),
                  c.resolves);
        EXPECT_EQ(referenced, c.resolves ? legacyMaterial : nullptr);
        EXPECT_EQ(node.IsLegacy(), c.resolves);
        if (c.resolves) {
            EXPECT_EQ(node.legacy->GetName().ToUtf8(), "Const");
            ASSERT_NE(port.legacyPort, nullptr);
            // The port is the output of the constant, number 7, that is, the source end of the
            // connection and not the port 10000 it leads to.
            EXPECT_EQ(port.legacyPort->GetMainId(), 7);
        }
    }

    // The walk records the legacy source under the reference's prefix and drops the others.
    const GraphNodeMap map = Walk("A", "output");
    // Output and the constant are recorded; the other three references leave nothing behind.
    ASSERT_EQ(map.size(), 2u);
    const GraphNodeRecord* output = Named(map, "output");
    ASSERT_NE(output, nullptr);
    ASSERT_EQ(output->inputs.size(), 1u);
    const GraphInputLink& link = output->inputs.at(kSurface);
    ASSERT_TRUE(link.source.IsLegacy());
    // The part after the prefix is taken from the source itself, so the test does not fix how a
    // legacy node is named.
    const GraphNodeRecord* source = Named(map, "Ref Legacy{output}." + link.source.GetName());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->aliasNames, (std::set<std::string>{"r0"}));
    // A legacy port is identified by its number, where node ports carry -1 and a text id.
    EXPECT_EQ(link.sourcePortKey.legacyId, 7);
    EXPECT_EQ(link.sourceIndex, source->index);
}

TEST_F(MaterialGraphWalk, NodeMaterialQueries)
{
    // Three materials of the same type: one with a graph in the plug-in's space, one with a graph
    // in another space, and one with no graph at all. The type alone must not make a node
    // material.
    Read({MaterialText("nodes", 1, Join({Output(), R"({"id": "g", "group": true, "nodes": [)" + Mix("inner") + "]}"}),
                       ""),
          R"({"type": 5703, "name": "other space", "nodeSpaces": {"test.space": {"nodes": []}}})",
          R"({"type": 5703, "name": "plain"})"});
    HostMaterial* nodes = Material("nodes");
    EXPECT_TRUE(IsLorvaneNodeMaterial(nodes));
    EXPECT_TRUE(HasLorvaneNodeGraph(nodes));
    EXPECT_FALSE(IsLorvaneNodeMaterial(Material("other space")));
    EXPECT_FALSE(IsLorvaneNodeMaterial(Material("plain")));
    EXPECT_FALSE(IsLorvaneNodeMaterial(nullptr));

    EXPECT_EQ(FindGraphOwnerMaterial(GraphOf(nodes), document.get()), nodes);
    // This graph does belong to a material of the document, but in another space, and the search
    // must not return that material.
    GraphModelRef other = HostMaterialGetNodeGraph(Material("other space"), Id("test.space"));
    ASSERT_TRUE(other);
    EXPECT_EQ(FindGraphOwnerMaterial(other, document.get()), nullptr);
    // An empty document owns no graphs, so the search has to stay inside the document it was
    // given.
    kxhost::Document elsewhere;
    EXPECT_EQ(FindGraphOwnerMaterial(GraphOf(nodes), &elsewhere), nullptr);

    // The root has an empty path. Below it the segments, groups included, are joined by slashes,
    // and a walked node is named the same way.
    EXPECT_EQ(GetNodePathText(GraphOf(nodes)->GetRoot()), "");
    EXPECT_EQ(GetNodePathText(At(nodes, "g/inner")), "g/inner");
    EXPECT_EQ(MaterialGraphNode(At(nodes, "g/inner")).GetName(), "g/inner");
}

TEST_F(MaterialGraphWalk, PreviewPicksResolveToTheNodeThatProducesTheValue)
{
    // Groups for the different picks: gp has two outputs, the second flagged as its preview port;
    // "empty" has no port; "pass" sends its input straight to its output; "outer" nests a second
    // group.
    const std::string nodes = Join({
        Mix("p"),
        R"({"id": "gp", "group": true, "outputs": {"first": {},
             "second": {"attributes": {"zentor.node.attribute.ispreviewport": true}}}, "nodes": [)" +
            Join({Mix("n1"), Mix("n2")}) + "]}",
        R"({"id": "empty", "group": true})",
        R"({"id": "pass", "group": true, "inputs": {"in": {}}, "outputs": {"out": {}}})",
        R"({"id": "outer", "group": true, "outputs": {"out": {}}, "nodes": [
             {"id": "inner", "group": true, "outputs": {"out": {}}, "nodes": [)" +
            Mix("deep") + "]}]}",
    });
    const std::string wires = Join({Wire(P("gp/n1/>/out"), P("gp/>/first")), Wire(P("gp/n2/>/out"), P("gp/>/second")),
                                    Wire(P("p/>/out"), P("pass/</in")), Wire(P("pass/</in"), P("pass/>/out")),
                                    Wire(P("outer/inner/deep/>/out"), P("outer/inner/>/out")),
                                    Wire(P("outer/inner/>/out"), P("outer/>/out"))});
    Read({MaterialText("A", 1, nodes, wires)});
    HostMaterial* m = Material("A");
    struct Case {
        const char* pick;
        const char* node;
        const char* port; // "" for none
    } cases[] = {
        {"p", "p", ""},
        {"p/>/out", "p", "p/>/out"},
        {"gp", "gp/n2", "gp/n2/>/out"},
        {"pass", "pass", "pass/>/out"},
        {"outer", "outer/inner/deep", "outer/inner/deep/>/out"},
        {"outer/>/out", "outer/inner/deep", "outer/inner/deep/>/out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pick);
        // The call overwrites node and port with its results, so the picked item is copied to
        // start first.
        GraphNode node = At(m, c.pick);
        GraphNode port;
        const GraphNode start = node;
        Result<void> r = ResolvePreviewNode(node, port, start);
        ASSERT_TRUE(r.IsOk()) << r.GetError().ToString();
        EXPECT_EQ(GetNodePathText(node), c.node);
        EXPECT_EQ(port.IsEmpty() ? std::string() : GetNodePathText(port), c.port);
    }

    // A group without any output offers no port to follow, so the call fails. An empty pick
    // further down fails with a message of its own.
    GraphNode node = At(m, "empty"), port;
    Result<void> r = ResolvePreviewNode(node, port, node);
    ASSERT_TRUE(r.IsError());
    EXPECT_NE(r.GetError().ToString().find("NPreview: Could not locate group node port"), std::string::npos);
    node = GraphNode();
    r = ResolvePreviewNode(node, port, GraphNode());
    ASSERT_TRUE(r.IsError());
    EXPECT_NE(r.GetError().ToString().find("NPreview: Invalid Preview Node"), std::string::npos);
}

// The reference collection of a node material: its reference nodes, groups searched, each target
// once, an unresolvable one passed over.
TEST_F(MaterialGraphWalk, NodeMaterialReferencesAreCollectedOnce)
{
    // The references have no wires at all: the collection looks at which nodes exist, not at what
    // is connected. r1 and r2 share target B, r3 sits in a group, and no material has the uid of
    // "lost".
    Read({MaterialText("A", 1,
                       Join({Output(), Reference("r1", 0, 2), Reference("lost", 0, 99),
                             R"({"id": "g", "group": true, "nodes": [)" + Reference("r2", 0, 2) + ", " +
                                 Reference("r3", 0, 3) + "]}"}),
                       ""),
          MaterialText("B", 2, Join({Output(), Mix("m")}), Wire(P("m/>/out"), P(std::string("output/</") + kSurface))),
          MaterialText("C", 3, Join({Output(), Mix("m")}), Wire(P("m/>/out"), P(std::string("output/</") + kSurface)))});
    std::set<HostMaterial*> referenced;
    CollectNodeMaterialReferences(Material("A"), referenced);
    EXPECT_EQ(referenced, (std::set<HostMaterial*>{Material("B"), Material("C")}));
    // The tracker's material sum follows them through the shared collection.
    MaterialReferenceSet result, visited;
    // The material asked about is not part of its own result.
    CollectMaterialReferences(Material("A"), result, visited);
    EXPECT_EQ(result, (MaterialReferenceSet{Material("B"), Material("C")}));
}

// The refresh touches every input port but the output node's, in one transaction, and tells the
// material; a graph of the output node alone still commits and tells it.
TEST_F(MaterialGraphWalk, RefreshTouchesTheInputPortsAndTellsTheMaterial)
{
    // A holds a mix node whose inputs can be touched; B holds nothing but the output node.
    Read({MaterialText("A", 1, Join({Output(), Mix("m")}), ""), MaterialText("B", 2, Output(), "")});
    for (const char* name : {"A", "B"}) {
        // The message list is a member of the host's concrete material class, hence the cast.
        auto* material = dynamic_cast<kxhost::Material*>(Material(name));
        ASSERT_NE(material, nullptr);
        const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id("lorvane4kx.class.nodespace"));
        ASSERT_TRUE(graph);
        const UInt64 before = graph->GetModificationStamp();
        const size_t messages = material->Messages().size();
        RefreshNodeMaterial(material);
        // Exactly one more message each, however many ports were touched.
        ASSERT_EQ(material->Messages().size(), messages + 1) << name;
        EXPECT_EQ(material->Messages().back(), MSG_UPDATE);
        // The stamp of A moves by a single step although the mix node has two inputs, since all
        // touches share one transaction. B has nothing to touch and keeps its stamp.
        EXPECT_EQ(graph->GetModificationStamp(), std::string(name) == "A" ? before + 1 : before) << name;
    }
}
