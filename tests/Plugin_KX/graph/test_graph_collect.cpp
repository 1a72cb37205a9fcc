// Collecting a graph material's node graph into records (indices, sources, connections, names
// through reference nodes, group nodes, filters) and ordering the records into levels.
#include "GraphTestSupport.h"
#include "support/SmallStack.h"

#include "GraphUtils.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kxhost/document.h>

#include <map>
#include <string>
#include <vector>

namespace {

using kxhost::GraphNode;
using kxhost::Material;

// Builds small graphs by hand and checks what the collection and the level ordering make of them.
// A test makes and wires nodes, collects them from a start node into a GraphNodeMap while a
// counter hands out the indices, and may then let ShaderGraphLevels sort the records so that
// sources come before their users. The material allocator stays null here, so a graph has no
// output node until a test makes one. Numbers such as 10000 and 50000 are port ids.
class GraphCollectTest : public GraphNodeFixture {
protected:
    // GraphTestShader: base_color is port 10000, strength 10001; its output outColor is 50000.
    GraphNode* Shader(const char* name, kxhost::NodeGraph* in = nullptr)
    {
        // Setting the class names the node after it: the test's name goes on afterwards.
        GraphNode* n = MakeShader("GraphTestShader", name, in);
        if (n)
            n->SetName(HostString(name));
        return n;
    }
    GraphNode* Output(kxhost::NodeGraph* in = nullptr) { return Make(ID_GV_OUTPUT, "Output", in); }
    // A missing record fails the test but yields an empty one, so the checks after it can run on
    // without a null pointer.
    static const GraphNodeRecord& Record(GraphNodeMap& map, HostGraphNode* node)
    {
        static const GraphNodeRecord none;
        const GraphNodeRecord* r = map.Find(node);
        EXPECT_TRUE(r) << (node ? node->GetName().ToUtf8() : "null");
        return r ? *r : none;
    }
    // A reference node in graph `in` that links material `to` in mode `mode`.
    GraphNode* Reference(kxhost::NodeGraph* in, HostElement* to, Int32 mode, const char* name = "Ref")
    {
        GraphNode* ref = Make(ID_GV_REFERENCE, name, in);
        if (ref) {
            // Link and mode are written straight into the container, so null and materials that
            // are not graphs can be linked too.
            ref->GetOperatorContainer()->SetLink(REFERENCENODE_LINK, to);
            ref->GetOperatorContainer()->SetInt32(REFERENCENODE_MODE, mode);
        }
        return ref;
    }
    // Copies the names level by level and keeps the order inside a level, which the tests compare
    // as well.
    static std::vector<std::vector<std::string>> Names(const ShaderGraphLevels& levels)
    {
        std::vector<std::vector<std::string>> out;
        for (const auto& level : levels.levels) {
            out.emplace_back();
            for (const GraphNodeRecord* r : level)
                out.back().push_back(r->name);
        }
        return out;
    }
    using Levels = std::vector<std::vector<std::string>>;
};

TEST_F(GraphCollectTest, AChainIsNumberedDepthFirstAndRecordsItsConnections)
{
    GraphNode* out = Output();
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, a, 10001));

    GraphNodeMap map;
    int32_t counter = 0;
    // Empty filters let everything pass. The fifth argument decides whether references are
    // followed, the text is put in front of the names, and the last argument decides whether
    // groups are followed.
    map.CollectShaderGraphNodes(out, &counter, {}, {}, false, "p.", false, false);
    ASSERT_EQ(map.size(), 3u);
    // The counter is left at the next free index: 0, 1 and 2 are taken, so it reads 3.
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(Record(map, out).index, 0);
    EXPECT_EQ(Record(map, a).index, 1);
    EXPECT_EQ(Record(map, b).index, 2);
    EXPECT_EQ(Record(map, a).name, "p.A");
    EXPECT_EQ(Record(map, a).inputCount, a->GetInPortCount());
    // The sources hold the nodes that feed A directly, which is B alone; the output node that A
    // feeds is not among them.
    EXPECT_EQ(Record(map, a).sources, std::set<MaterialGraphNode>{{b}});

    // The output node is no shader node: its input goes by the host's port name.
    const GraphNodeRecord& o = Record(map, out);
    ASSERT_EQ(o.inputs.size(), 1u);
    const GraphInputLink& toOut = o.inputs.begin()->second;
    EXPECT_EQ(o.inputs.begin()->first, HostToStdString(out->GetInPortById(10000)->GetName()));
    EXPECT_EQ(toOut.source.legacy, a);
    EXPECT_EQ(toOut.sourcePort.legacyNode, a);
    EXPECT_EQ(toOut.sourcePort.legacyPort, a->GetPortById(GVPORT_OUTPUT, 50000));
    EXPECT_EQ(toOut.sourcePortKey.legacyId, 50000);
    EXPECT_EQ(toOut.outputName, "outColor");
    EXPECT_EQ(toOut.inputPortKey.legacyId, 10000);
    EXPECT_EQ(toOut.sourceIndex, 1);
    // A shader node's input by its parameter's name.
    const GraphNodeRecord& ra = Record(map, a);
    ASSERT_EQ(ra.inputs.count("strength"), 1u);
    EXPECT_EQ(ra.inputs.at("strength").sourceIndex, 2);
    EXPECT_EQ(ra.inputs.at("strength").inputPortKey.legacyId, 10001);

    // Starting again at a collected node adds nothing and asks no filter.
    int calls = 0;
    // The comma expressions count the question and then answer true, so any call to either filter
    // would show in the total.
    map.CollectShaderGraphNodes(
        out, &counter, [&](HostGraphNode*) { return ++calls, true; },
        [&](HostGraphPort*, HostGraphNode*, HostGraphPort*) { return ++calls, true; }, false, "", false, false);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(map.size(), 3u);
}

TEST_F(GraphCollectTest, ANodeReachedTwiceHasOneRecordAndIsFilteredOnce)
{
    // out.surface <- A <- C and out.volume <- B <- C, and A takes C on two ports.
    GraphNode* out = Output();
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* c = Shader("C");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, out, 10003));
    ASSERT_TRUE(Wire(c, 50000, a, 10000));
    ASSERT_TRUE(Wire(c, 50000, a, 10001));
    ASSERT_TRUE(Wire(c, 50000, b, 10001));

    std::map<std::string, int> nodeCalls;
    int edgeCalls = 0;
    GraphNodeMap map;
    int32_t counter = 0;
    // The node filter counts by name and the connection filter in total, because a node is to be
    // asked about once but each wire on its own.
    map.CollectShaderGraphNodes(
        out, &counter, [&](HostGraphNode* n) { return ++nodeCalls[n->GetName().ToUtf8()], true; },
        [&](HostGraphPort*, HostGraphNode*, HostGraphPort*) { return ++edgeCalls, true; }, false, "", false, false);
    ASSERT_EQ(map.size(), 4u);
    EXPECT_EQ(nodeCalls, (std::map<std::string, int>{{"A", 1}, {"B", 1}, {"C", 1}, {"Output", 1}}));
    // One call for each of the five wires, including the two that both run from C to A.
    EXPECT_EQ(edgeCalls, 5);
    // C is reached three times, but its index comes from the first time. The later connections
    // have to point to that same record.
    const int32_t ci = Record(map, c).index;
    EXPECT_EQ(Record(map, a).inputs.at("base_color").sourceIndex, ci);
    EXPECT_EQ(Record(map, a).inputs.at("strength").sourceIndex, ci);
    EXPECT_EQ(Record(map, b).inputs.at("strength").sourceIndex, ci);
    // The sources are a set, so two wires from C count as one source, while the inputs keep both
    // ports.
    EXPECT_EQ(Record(map, a).sources.size(), 1u);
    EXPECT_EQ(Record(map, out).inputs.size(), 2u);
}

TEST_F(GraphCollectTest, FiltersRefuseNodesAndConnections)
{
    GraphNode* out = Output();
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* c = Shader("C");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, a, 10000));
    ASSERT_TRUE(Wire(c, 50000, a, 10001));

    // Refusing the connection from C leaves C out entirely; refusing only the node B (the
    // filters unpaired) keeps the connection without a source record.
    GraphNodeMap map;
    int32_t counter = 0;
    map.CollectShaderGraphNodes(
        out, &counter, [&](HostGraphNode* n) { return n != b; },
        [&](HostGraphPort*, HostGraphNode* source, HostGraphPort*) { return source != c; }, false, "", false, false);
    // The output and A are left. B is refused as a node and C is never reached, because its
    // connection is refused.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.Find(b));
    EXPECT_FALSE(map.Find(c));
    const GraphNodeRecord& ra = Record(map, a);
    ASSERT_EQ(ra.inputs.size(), 1u);
    // -1 says that the source has no record. The input and the entry in the sources stay, since
    // the connection itself was accepted.
    EXPECT_EQ(ra.inputs.at("base_color").sourceIndex, -1);
    EXPECT_EQ(ra.sources.count(MaterialGraphNode{b}), 1u);

    // Such a source holds nothing back in the levels: [A][out].
    ShaderGraphLevels levels;
    EXPECT_TRUE(levels.Build(map));
    EXPECT_EQ(Names(levels), (Levels{{"A"}, {"Output"}}));
}

TEST_F(GraphCollectTest, GroupsAreFollowedOnlyWhenAsked)
{
    GraphNode* out = Output();
    // The group passes its inner node's result on through a port of its own: Inner feeds the
    // group's output, and that feeds the output node.
    GraphNode* group = Make(GVgroup, "Group");
    HostGraphPort* groupOut = group->AddOutPort(1);
    GraphNode* inner = Shader("Inner");
    // A new node lies under the root, so it is taken out there before the group can take it in.
    inner->Remove();
    group->Children().Append(inner);
    // Returns the port with this id, or adds it if the node does not have it yet.
    const auto port = [](GraphNode* n, Int32 kind, Int32 id) {
        kxhost::GraphPort* p = n->GetPortById(kind, id);
        return p ? p : n->AddPort(kind, id);
    };
    kxhost::GraphPort* innerOut = port(inner, GVPORT_OUTPUT, 50000);
    kxhost::GraphPort* outIn = port(out, GVPORT_INPUT, 10000);
    ASSERT_TRUE(innerOut && outIn);
    // The two halves of the path are set directly as port sources, first into the group's port and
    // then out of it.
    static_cast<kxhost::GraphPort*>(groupOut)->SetSource(innerOut);
    outIn->SetSource(static_cast<kxhost::GraphPort*>(groupOut));

    for (bool follow : {true, false}) {
        SCOPED_TRACE(follow);
        GraphNodeMap map;
        int32_t counter = 0;
        map.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, follow);
        // Two records either way: the output together with Inner when groups are followed, or
        // together with the group itself when they are not.
        EXPECT_EQ(map.size(), 2u);
        const GraphInputLink& in = Record(map, out).inputs.begin()->second;
        EXPECT_EQ(in.source.legacy, follow ? static_cast<HostGraphNode*>(inner) : group);
        EXPECT_EQ(in.outputName, follow ? "outColor" : HostToStdString(groupOut->GetName()));
    }
}

TEST_F(GraphCollectTest, ShaderPortsWithoutAParameterShareTheEmptyNameAndTheLastOneStays)
{
    GraphNode* a = Shader("A");
    GraphNode* first = Shader("First");
    GraphNode* second = Shader("Second");
    // The class has no parameter for the ids 19990 and 19991, so Wire adds these ports and both
    // get the empty name.
    ASSERT_TRUE(Wire(first, 50000, a, 19990));
    ASSERT_TRUE(Wire(second, 50000, a, 19991));
    GraphNodeMap map;
    int32_t counter = 0;
    map.CollectShaderGraphNodes(a, &counter, {}, {}, false, "", false, false);
    EXPECT_EQ(map.size(), 3u) << "both sources are collected";
    const GraphNodeRecord& ra = Record(map, a);
    // The inputs are keyed by name, so the second link replaces the first. The sources are keyed
    // by node and keep both.
    ASSERT_EQ(ra.inputs.size(), 1u);
    EXPECT_EQ(ra.inputs.at("").source.legacy, second);
    EXPECT_EQ(ra.sources.size(), 2u);
}

TEST_F(GraphCollectTest, ReferencesResolveThePortTheirModeSelects)
{
    Material* other = doc().AddMaterial(ID_GRAPH_MATERIAL, "Other");
    kxhost::NodeGraph* og = &other->Graph();
    GraphNode* otherOut = Output(og);
    GraphNode* surface = Shader("Surface", og);
    GraphNode* displace = Shader("Displace", og);
    GraphNode* environment = Shader("Env", og);
    // Each port of the other output gets a shader of its own, so the node that comes back tells
    // which port was chosen.
    ASSERT_TRUE(Wire(surface, 50000, otherOut, 10000));
    ASSERT_TRUE(Wire(displace, 50000, otherOut, 10001));
    ASSERT_TRUE(Wire(environment, 50000, otherOut, 10002));

    struct Case {
        Int32 mode;
        // Modes 0, 1 and 2 select the ports 10000, 10001 and 10002. A mode outside that range,
        // such as 3 or -1, falls back to the first.
        HostGraphNode* expected;
    } cases[] = {{0, surface}, {1, displace}, {2, environment}, {3, surface}, {-1, surface}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        GraphNode* ref = Reference(master, other, c.mode);
        HostGraphNode* node = nullptr;
        HostGraphPort* port = nullptr;
        HostMaterial* found = nullptr;
        ASSERT_TRUE(ResolveReferenceNode(ref, node, port, found, false, 0));
        EXPECT_EQ(node, c.expected);
        // What comes back is the output port of the node behind the other material's output, not a
        // port of the reference or of that output node.
        EXPECT_EQ(port, c.expected->GetPortById(GVPORT_OUTPUT, 50000));
        EXPECT_EQ(found, other);
        ref->Destroy();
    }

    // Collected through a reference: the prefix names the material and the reference node.
    GraphNode* out = Output();
    GraphNode* ref = Reference(master, other, 1);
    ASSERT_TRUE(Wire(ref, REFERENCENODE_OUTPUT, out, 10000));
    GraphNodeMap map;
    int32_t counter = 0;
    map.CollectShaderGraphNodes(out, &counter, {}, {}, true, "", false, false);
    // The output and Displace. The reference is passed through and gets no record of its own.
    ASSERT_EQ(map.size(), 2u);
    EXPECT_FALSE(map.Find(ref));
    // The prefix is built from the reference's name, the material's name and the reference's
    // marker in hex. The marker keeps apart two references that share a name and a target.
    EXPECT_EQ(Record(map, displace).name, "Ref Other{" + UniqueIdHex(ref->GetMarker()) + "}.Displace");
    EXPECT_EQ(Record(map, out).inputs.begin()->second.source.legacy, displace);
    // Without following references the reference node is an ordinary source.
    GraphNodeMap plain;
    // Back to 0, since the second map is numbered on its own.
    counter = 0;
    plain.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, false);
    EXPECT_TRUE(plain.Find(ref));
    EXPECT_FALSE(plain.Find(displace));
}

TEST_F(GraphCollectTest, AReferenceWithNothingBehindItContributesNoConnection)
{
    Material* noOutput = doc().AddMaterial(ID_GRAPH_MATERIAL, "NoOutput");
    // There is a shader, but no output node through which a reference could reach it.
    Shader("Lonely", &noOutput->Graph());
    Material* unfed = doc().AddMaterial(ID_GRAPH_MATERIAL, "Unfed");
    GraphNode* unfedOut = Output(&unfed->Graph());
    // Only port 10003 is fed, while mode 1 asks for 10001, so the output node exists but the
    // selected port leads nowhere.
    ASSERT_TRUE(Wire(Shader("Volume", &unfed->Graph()), 50000, unfedOut, 10003));
    Material* plain = doc().AddMaterial(Mmaterial, "Plain");

    struct Case {
        const char* what;
        HostElement* target;
        Int32 mode;
    } cases[] = {{"no output node", noOutput, 0}, {"unconnected port", unfed, 1}, {"no link", nullptr, 0},
                 {"not a graph material", plain, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GraphNode* out = Output();
        GraphNode* ref = Reference(master, c.target, c.mode);
        ASSERT_TRUE(Wire(ref, REFERENCENODE_OUTPUT, out, 10000));
        // The three results start out as valid pointers, so that the checks below prove that a
        // failed call sets them to null.
        HostGraphNode* node = out;
        HostGraphPort* port = out->GetInPort(0);
        HostMaterial* found = material;
        EXPECT_FALSE(ResolveReferenceNode(ref, node, port, found, false, 0));
        EXPECT_EQ(node, nullptr);
        EXPECT_EQ(port, nullptr);
        EXPECT_EQ(found, nullptr);
        GraphNodeMap map;
        int32_t counter = 0;
        map.CollectShaderGraphNodes(out, &counter, {}, {}, true, "", false, false);
        // Neither the reference nor anything behind it is collected, and the output keeps no input
        // for the wire.
        EXPECT_EQ(map.size(), 1u);
        EXPECT_TRUE(Record(map, out).inputs.empty());
        // Both nodes lie in the shared graph and are removed, so that the next case starts without
        // them.
        out->Destroy();
        ref->Destroy();
    }
}

TEST_F(GraphCollectTest, ReferenceChainsResolveUpTo32Deep)
{
    // Material k's output is fed by a reference to material k + 1; the last one by a shader.
    for (int chain : {32, 33}) {
        SCOPED_TRACE(chain);
        // The log is emptied so that the check for the error message sees the current chain alone.
        log.Clear();
        std::vector<Material*> materials;
        // One more material than there are references: a chain of 32 uses M0 to M32, with
        // references in M0 to M31 and the shader in M32.
        for (int k = 0; k <= chain; ++k)
            materials.push_back(doc().AddMaterial(ID_GRAPH_MATERIAL, ("M" + std::to_string(k)).c_str()));
        GraphNode* first = nullptr;
        for (int k = 0; k < chain; ++k) {
            GraphNode* out = Output(&materials[size_t(k)]->Graph());
            GraphNode* ref = Reference(&materials[size_t(k)]->Graph(), materials[size_t(k) + 1], 0);
            ASSERT_TRUE(Wire(ref, REFERENCENODE_OUTPUT, out, 10000));
            if (k == 0)
                first = ref;
        }
        GraphNode* lastOut = Output(&materials.back()->Graph());
        GraphNode* end = Shader("End", &materials.back()->Graph());
        ASSERT_TRUE(Wire(end, 50000, lastOut, 10000));

        HostGraphNode* node = nullptr;
        HostGraphPort* port = nullptr;
        HostMaterial* found = nullptr;
        const bool resolved = ResolveReferenceNode(first, node, port, found, false, 0);
        // 32 references in a row still resolve to the shader. The 33rd goes past the limit, which
        // gives false, null results and an error in the log.
        EXPECT_EQ(resolved, chain == 32);
        EXPECT_EQ(node, chain == 32 ? end : nullptr);
        EXPECT_EQ(found, chain == 32 ? materials.back() : nullptr);
        EXPECT_EQ(log.Has("Reference node recursion limit exceeded", LW_LOG_ERROR), chain == 33);
        // The second pass makes materials with the same names, so those of the first are removed.
        for (Material* m : materials)
            m->Destroy();
    }
}

TEST_F(GraphCollectTest, CollectingTheWholeTreeStartsInTreeOrder)
{
    // Made in one order, arranged in another: Root { C, A, Group { B }, Output }, with A fed by C.
    GraphNode* a = Shader("A");
    GraphNode* group = Make(GVgroup, "Group");
    GraphNode* b = Shader("B");
    GraphNode* c = Shader("C");
    b->Remove();
    group->Children().Append(b);
    c->Remove();
    // Inserting after null puts C in front of all its siblings.
    master->Root()->Children().Insert(c, nullptr);
    ASSERT_TRUE(Wire(c, 50000, a, 10000));
    GraphNode* out = Output();
    ASSERT_TRUE(Wire(a, 50000, out, 10000));

    GraphNodeMap map;
    map.CollectAllGraphNodes(master->Root());
    std::map<std::string, int32_t> indices;
    for (const auto& [key, record] : map)
        indices[record.name] = record.index;
    // The numbers follow the tree from the root down, with B right after its group. Starting at
    // the output would instead have given Output 0, A 1 and C 2.
    EXPECT_EQ(indices, (std::map<std::string, int32_t>{
                           {"Root", 0}, {"C", 1}, {"A", 2}, {"Group", 3}, {"B", 4}, {"Output", 5}}));
    EXPECT_EQ(Record(map, a).inputs.at("base_color").sourceIndex, 1);

    std::vector<HostGraphNode*> walked;
    CollectTreeNodes(c, walked);
    // The walk takes in the start node, the siblings after it and what lies beneath them, so B
    // comes between its group and the output.
    EXPECT_EQ(walked, (std::vector<HostGraphNode*>{c, a, group, b, out}));
    // The search is by class and takes the first match in tree order: C from the root, although A
    // was made earlier, and B when it starts at the group.
    EXPECT_EQ(FindFirstGraphObject(master->Root(), HostString("GraphTestShader")), c);
    EXPECT_EQ(FindFirstGraphObject(group, HostString("GraphTestShader")), b);
    EXPECT_EQ(FindFirstGraphObject(master->Root(), HostString("GraphProbe")), nullptr);
}

TEST_F(GraphCollectTest, LevelsPlaceSourcesBeforeTheirUsers)
{
    GraphNodeMap empty;
    ShaderGraphLevels levels;
    // With no records there is nothing to order, and the build reports that as false.
    EXPECT_FALSE(levels.Build(empty));
    EXPECT_TRUE(levels.empty());

    GraphNode* out = Output();
    GraphNodeMap single;
    int32_t counter = 0;
    single.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, false);
    EXPECT_TRUE(levels.Build(single));
    EXPECT_EQ(Names(levels), (Levels{{"Output"}}));

    // out <- A <- B and out <- B: a node sits one level above its longest chain of sources.
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, out, 10001));
    ASSERT_TRUE(Wire(b, 50000, a, 10000));
    GraphNodeMap map;
    counter = 0;
    map.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, false);
    ASSERT_TRUE(levels.Build(map));
    // B feeds the output directly, but also through A. The longer way decides: B is in level 0, A
    // in 1 and the output in 2.
    EXPECT_EQ(Names(levels), (Levels{{"B"}, {"A"}, {"Output"}}));
    EXPECT_EQ(Record(map, a).level, 1u);
    EXPECT_TRUE(Record(map, a).done);
    EXPECT_EQ(Record(map, a).sources.size(), 1u) << "the build works on a copy of the sources";
    // Built again from the same records: the same levels.
    ASSERT_TRUE(levels.Build(map));
    EXPECT_EQ(Names(levels), (Levels{{"B"}, {"A"}, {"Output"}}));
    levels.Free();
    EXPECT_TRUE(levels.empty());
}

TEST_F(GraphCollectTest, ALoopStopsTheLevelsAfterWhatDoesNotDependOnIt)
{
    // out <- A <-> B, out <- C. The host refuses a looping wire, so the records are made by hand.
    GraphNode* out = Output();
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* c = Shader("C");
    GraphNodeMap map;
    int32_t index = 0;
    // The loop is entered through the sources alone, which is all that the levels need; the input
    // links are left empty.
    for (auto [node, sources] : std::vector<std::pair<HostGraphNode*, std::vector<HostGraphNode*>>>{
             {out, {a, c}}, {a, {b}}, {b, {a}}, {c, {}}}) {
        GraphNodeRecord& r = map[MaterialGraphNode{node}];
        r.node = MaterialGraphNode{node};
        r.index = index++;
        r.name = node->GetName().ToUtf8();
        for (HostGraphNode* s : sources)
            r.sources.insert(MaterialGraphNode{s});
    }
    ShaderGraphLevels levels;
    // A and B wait for each other and the output waits for A, so none of them can be placed. C has
    // no sources and still gets its level.
    EXPECT_FALSE(levels.Build(map));
    EXPECT_EQ(Names(levels), (Levels{{"C"}}));
    EXPECT_FALSE(Record(map, a).done);
    EXPECT_FALSE(Record(map, out).done);
}

TEST_F(GraphCollectTest, LevelsFollowTheCollectionIndexNotTheMapOrder)
{
    // Twelve leaves made S0 .. S11 and wired the other way round into a hub, so that their
    // indices run against the order they were made (and most likely their addresses) in.
    GraphNode* out = Output();
    GraphNode* hub = Shader("Hub");
    ASSERT_TRUE(Wire(hub, 50000, out, 10000));
    std::vector<GraphNode*> leaves;
    for (int i = 0; i < 12; ++i)
        leaves.push_back(Shader(("S" + std::to_string(i)).c_str()));
    // The wiring runs backwards: port 10000 gets S11 and port 10011 gets S0. With the output at 0
    // and the hub at 1, S11 is numbered 2 and S0 is numbered 13.
    for (int i = 0; i < 12; ++i)
        ASSERT_TRUE(Wire(leaves[size_t(11 - i)], 50000, hub, 10000 + i));
    GraphNodeMap map;
    int32_t counter = 0;
    map.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, false);
    ShaderGraphLevels levels;
    ASSERT_TRUE(levels.Build(map));
    std::vector<std::string> expected;
    for (int i = 11; i >= 0; --i)
        expected.push_back("S" + std::to_string(i));
    // Inside a level the records stand by rising index, so S11 comes first. An order taken from
    // the node pointers in the map's keys could change from run to run.
    EXPECT_EQ(Names(levels), (Levels{expected, {"Hub"}, {"Output"}}));
}

TEST_F(GraphCollectTest, SinkingMovesANodeToJustBeforeItsFirstUser)
{
    // out <- A, out <- B <- C: A and C start in level 0; A sinks to level 1, C stays under B.
    GraphNode* out = Output();
    GraphNode* a = Shader("A");
    GraphNode* b = Shader("B");
    GraphNode* c = Shader("C");
    ASSERT_TRUE(Wire(a, 50000, out, 10000));
    ASSERT_TRUE(Wire(b, 50000, out, 10001));
    ASSERT_TRUE(Wire(c, 50000, b, 10000));
    GraphNodeMap map;
    int32_t counter = 0;
    map.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, false);
    ShaderGraphLevels levels;
    ASSERT_TRUE(levels.Build(map));
    EXPECT_EQ(Names(levels), (Levels{{"A", "C"}, {"B"}, {"Output"}}));
    // A's one user, the output, is in level 2, so A can move to level 1. C is used by B in level 1
    // and has to stay in level 0.
    SinkNodesToLatestLevel(map, levels);
    // A moved node is added behind those already in its new level, and its record's level is
    // updated with it.
    EXPECT_EQ(Names(levels), (Levels{{"C"}, {"B", "A"}, {"Output"}}));
    EXPECT_EQ(Record(map, a).level, 1u);
    EXPECT_EQ(Record(map, out).level, 2u);
    // A node nothing uses ends in the last level and stays there.
    SinkNodesToLatestLevel(map, levels);
    EXPECT_EQ(Names(levels), (Levels{{"C"}, {"B", "A"}, {"Output"}}));
}

TEST_F(GraphCollectTest, AChainOfThousandsOfNodesIsCollectedInOrderAndBranchesAsBefore)
{
    // out <- S0 <- S1 <- ... <- S1999, each on the next one's base colour, collected on a thread
    // with a render thread's stack.
    constexpr int kChain = 2000;
    GraphNode* out = Output();
    std::vector<GraphNode*> chain;
    chain.reserve(kChain);
    for (int i = 0; i < kChain; ++i) {
        chain.push_back(Shader(("S" + std::to_string(i)).c_str()));
        ASSERT_TRUE(chain.back());
        // Each new node feeds the one made before it, and S0 feeds the output, so the collection
        // has to go 2000 nodes deep.
        ASSERT_TRUE(Wire(chain.back(), 50000, i == 0 ? out : chain[size_t(i) - 1], 10000));
    }
    GraphNodeMap map;
    int32_t counter = 0;
    // Only the collection runs on the small stack. A walk that called itself for each node would
    // use up more of it with each link of the chain.
    RunOnStackOf(kRenderThreadStack,
                 [&] { map.CollectShaderGraphNodes(out, &counter, {}, {}, false, "", false, false); });
    ASSERT_EQ(map.size(), size_t(kChain) + 1);
    // Samples both ends and the middle instead of checking all 2000 nodes.
    for (int i : {0, 1, kChain / 2, kChain - 2, kChain - 1}) {
        SCOPED_TRACE(i);
        const GraphNodeRecord& r = Record(map, chain[size_t(i)]);
        // The output has index 0, so node i has i + 1 and its source i + 2: S0 is 1 and takes its
        // input from 2. The last node, S1999, is 2000 and has no input.
        EXPECT_EQ(r.index, i + 1);
        if (i + 1 < kChain) {
            ASSERT_EQ(r.inputs.count("base_color"), 1u);
            EXPECT_EQ(r.inputs.at("base_color").sourceIndex, i + 2);
        } else {
            EXPECT_TRUE(r.inputs.empty());
        }
    }

    // A node reached again deeper down is numbered where it was first reached: out <- A
    // (base colour <- B, strength <- C) and B's strength <- C gives A 1, B 2, C 3.
    Material* other = doc().AddMaterial(ID_GRAPH_MATERIAL, "Branches");
    ASSERT_TRUE(other);
    GraphNode* o = Output(&other->Graph());
    GraphNode* a = Shader("A", &other->Graph());
    GraphNode* b = Shader("B", &other->Graph());
    GraphNode* c = Shader("C", &other->Graph());
    ASSERT_TRUE(Wire(a, 50000, o, 10000) && Wire(b, 50000, a, 10000) && Wire(c, 50000, a, 10001) &&
                Wire(c, 50000, b, 10001));
    GraphNodeMap branches;
    // Starts at 5 to show that numbering goes on from the caller's counter and not from 0.
    counter = 5;
    branches.CollectShaderGraphNodes(o, &counter, {}, {}, false, "", false, false);
    EXPECT_EQ(Record(branches, o).index, 5);
    EXPECT_EQ(Record(branches, a).index, 6);
    EXPECT_EQ(Record(branches, b).index, 7);
    // C is first reached through B, before A's second input is looked at, so it gets the number
    // after B, and A's link uses the same one.
    EXPECT_EQ(Record(branches, c).index, 8);
    EXPECT_EQ(Record(branches, a).inputs.at("strength").sourceIndex, 8);
    EXPECT_EQ(Record(branches, b).inputs.at("strength").sourceIndex, 8);
    EXPECT_EQ(Record(branches, a).sources, (std::set<MaterialGraphNode>{{b}, {c}}));
}

TEST_F(GraphCollectTest, StringsDifferOnlyWhenTheirTextDoes)
{
    // The plain text is read as UTF-8, so the umlaut compares equal to itself and differs from a
    // plain u.
    EXPECT_FALSE(StringDiffersFromText(HostString("Grün"), "Grün"));
    EXPECT_TRUE(StringDiffersFromText(HostString("Grün"), "Grun"));
    EXPECT_TRUE(StringDiffersFromText(HostString("a"), "A"));
    // A null text counts as empty and so does not differ from an empty string.
    EXPECT_FALSE(StringDiffersFromText(HostString(""), nullptr));
}

} // namespace
