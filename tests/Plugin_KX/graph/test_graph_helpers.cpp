// The graph and scene helpers: port lookups, the data types a port takes, connection snapshots
// across a class change, the baker's linked-object collection and the scene's item and material
// lookups.
#include "GraphTestSupport.h"
#include "support/LWFileType.h"

#include "ObjectTracker.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"

#include <memory>

using namespace kxhost;

namespace {

using GraphHelpers = GraphNodeFixture;

// A scene item that is only looked up.
class ProbeItem final : public SceneItem {
public:
    // The stubs exist so that the class can be instantiated; the lookups are checked by comparing
    // the item's address, so no override has to do work.
    bool Update(TrackedObject*, SceneUpdateContext&, bool) override { return true; }
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t) override {}
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    size_t GetGeometryCount() const override { return 0; }
    SceneGeometry* GetGeometry(size_t) const override { return nullptr; }
};

// Builds a record from a path whose last object is the current one, as the lookups below read it.
// Path and links grow in step, one default link per object, so both lists have the same length; an
// empty path gives a record without a current object.
std::unique_ptr<TrackedObject> Record(std::vector<HostObject*> path, const std::string& key)
{
    std::vector<PathElement> elements;
    LinkPath links;
    for (HostObject* o : path) {
        PathElement e;
        e.object = o;
        elements.push_back(e);
        links.push_back(LinkPathElement());
    }
    auto record = std::make_unique<TrackedObject>(links, elements, key);
    record->pathKey = key;
    return record;
}

} // namespace

TEST_F(GraphHelpers, PortLookupsTakeInputPortsOnly)
{
    GraphNode* node = MakeShader("GraphProbe", "S");
    ASSERT_TRUE(node);
    EXPECT_EQ(GetPluginNodeData(node), node->GetGraphNodeData());
    // Port 10000 may already exist on the new node; it is added only when the lookup by id finds
    // none.
    HostGraphPort* in = node->GetInPortById(10000) ? node->GetInPortById(10000) : node->AddPort(GVPORT_INPUT, 10000);
    ASSERT_TRUE(in);
    EXPECT_EQ(FindGraphPortById(node, 10000), in);
    EXPECT_EQ(GetGraphPortId(in), 10000);
    // Only an output port has the id 50000.
    ASSERT_TRUE(node->GetPortById(GVPORT_OUTPUT, 50000));
    EXPECT_EQ(FindGraphPortById(node, 50000), nullptr);
    EXPECT_EQ(FindGraphPortById(nullptr, 10000), nullptr);
}

TEST_F(GraphHelpers, APortTakesItsOwnTypesAndThoseThatConvertToItsType)
{
    // Static because the registry is handed its address, which must stay valid after this test
    // body returns.
    static LWColorAlphaClass colorClass;
    // Registration has to come before the lookup of the colour type below, which fails for a type
    // the registry does not know.
    RegisterCustomDataType(LWCOLORALPHA_DATATYPE, "LWColorAlpha", &colorClass);
    HostGraphDataType real, vector, colour;
    ASSERT_TRUE(host().GetGraphDataType(DTYPE_REAL, real));
    ASSERT_TRUE(host().GetGraphDataType(DTYPE_VECTOR, vector));
    ASSERT_TRUE(host().GetGraphDataType(LWCOLORALPHA_DATATYPE, colour));
    // One row pairs a port's type with the type offered to it. The rows cover a plain numeric
    // match, conversions in both directions between vector and colour, refusals, and an
    // unregistered id.
    struct Case {
        const char* what;
        const HostGraphDataType* port;
        Int32 type;
        bool accepts;
    } cases[] = {
        {"a real port takes integers", &real, DTYPE_LONG, true},
        {"a real port takes no vector", &real, DTYPE_VECTOR, false},
        {"a vector port takes a colour with alpha, which converts to vectors", &vector, LWCOLORALPHA_DATATYPE, true},
        {"a colour port takes vectors it converts from", &colour, DTYPE_VECTOR, true},
        {"a colour port takes no strings", &colour, DTYPE_STRING, false},
        {"a type the registry does not know", &vector, 123456, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PortAcceptsDataType(*c.port, c.type), c.accepts) << c.what;
}

TEST_F(GraphHelpers, AClassChangeRestoresOnlyConnectionsToPortsTheNewClassHas)
{
    GraphNode* colour = MakeShader("GraphProbe", "Colour");
    GraphNode* rough = MakeShader("GraphProbe", "Rough");
    GraphNode* node = MakeShader("GraphProbe", "Node");
    GraphNode* consumer = MakeShader("GraphProbe", "Consumer");
    // Two inputs and one output are wired so that the class change has something to keep on either
    // side and one connection, rough to 10001, that it must drop.
    ASSERT_TRUE(Wire(colour, 50000, node, 10000));
    ASSERT_TRUE(Wire(rough, 50000, node, 10001));
    ASSERT_TRUE(Wire(node, 50000, consumer, 10000));

    GraphConnectionSnapshot snapshot;
    // This snapshot shows what Capture collects and is not restored here. The connections checked
    // after the class change are put back by SetParameter itself.
    snapshot.Capture(node);
    EXPECT_EQ(snapshot.inputs.size(), 2u);
    ASSERT_EQ(snapshot.outputs.size(), 1u);
    EXPECT_EQ(snapshot.outputs[0].destination, consumer);

    // "GraphClock" has parameter 0 and output 0, no parameter 1.
    ASSERT_TRUE(node->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(HostString("GraphClock")), 0));
    HostGraphNode* from = nullptr;
    HostGraphPort* fromPort = nullptr;
    // The ports are looked up again after the change, since pointers taken earlier may belong to
    // ports of the old class. Parameter 0 gives port 10000, which keeps its source; rough's port
    // 10001 is gone.
    HostGraphPort* rate = node->GetInPortById(10000);
    ASSERT_TRUE(rate);
    ASSERT_TRUE(rate->GetConnection(from, fromPort));
    EXPECT_EQ(from, colour);
    EXPECT_EQ(node->GetInPortById(10001), nullptr);
    HostGraphPort* fed = consumer->GetInPortById(10000);
    ASSERT_TRUE(fed && fed->GetConnection(from, fromPort));
    EXPECT_EQ(from, node);

    // A node outside any master restores nothing.
    GraphConnectionSnapshot loose;
    // A hand-made entry with a valid source node and port, so that the missing master of the
    // target is what stops the restore.
    loose.inputs.push_back({colour, colour->GetPortById(GVPORT_OUTPUT, 50000), 10001});
    GraphNode orphan(ID_GV_SHADER);
    loose.Restore(&orphan);
    EXPECT_EQ(orphan.GetInPortCount(), 0);
}

TEST_F(GraphHelpers, SceneItemsAreFoundByTheCurrentObjectOfTheirRecord)
{
    Object* lamp = doc().AddObject(Olight, "Lamp");
    Object* older = doc().AddObject(Olight, "Older");
    Object* moved = doc().AddObject(Olight, "Moved");
    // The last path object counts: "a:Lamp" stands for lamp and "b:Stale" stands for older,
    // although older also appears as the earlier object of "a:Lamp".
    auto current = Record({older, lamp}, "a:Lamp");
    auto stale = Record({moved, older}, "b:Stale");
    auto empty = Record({}, "0:Empty");
    FrameInfo frame;
    // Five sets make 4 the highest valid kind, so the lookup with kind 7 below lies outside the
    // tables. The item tables get the same size.
    frame.objectSets.resize(5);
    // The record without objects is listed first, so the search must cope with an empty path as
    // well as with a match.
    frame.objectSets[4] = {{"0:Empty", empty.get()}, {"a:Lamp", current.get()}, {"b:Stale", stale.get()}};
    ProbeItem lampItem;
    std::vector<std::map<std::string, SceneItem*>> items(5);
    items[4]["a:Lamp"] = &lampItem;
    frame.sceneItems = &items;

    EXPECT_EQ(FindSceneItemEntryByObject(frame.objectSets[4], lamp), current.get());
    EXPECT_EQ(FindSceneItemForObject(frame, lamp, 4), &lampItem);
    // The record that holds the object only as an older entry does not count.
    EXPECT_EQ(FindSceneItemForObject(frame, moved, 4), nullptr);
    // Found, but no item of that name; a kind beyond the tables.
    EXPECT_EQ(FindSceneItemForObject(frame, older, 4), nullptr);
    EXPECT_EQ(FindSceneItemForObject(frame, lamp, 7), nullptr);
    // A frame without item tables answers null even for an object whose record is found.
    frame.sceneItems = nullptr;
    EXPECT_EQ(FindSceneItemForObject(frame, lamp, 4), nullptr);
}

TEST_F(GraphHelpers, SceneMaterialsAreFoundByHostMaterialAndAnEmptyEntryIsAFault)
{
    kxhost::Material* a = doc().AddMaterial(Mmaterial, "A");
    kxhost::Material* b = doc().AddMaterial(Mmaterial, "B");
    kxhost::Material* c = doc().AddMaterial(Mmaterial, "C");
    // The three materials stand for three states: a has an entry with a scene material, b an entry
    // without one, and c no entry.
    MaterialInfoMap map;
    MaterialInfo withMaterial;
    withMaterial.sceneMaterial = CreateSceneMaterial(a);
    ASSERT_TRUE(withMaterial.sceneMaterial);
    MaterialInfo without;
    map[a] = &withMaterial;
    map[b] = &without;
    EXPECT_EQ(FindSceneMaterialByHostMaterial(map, a), withMaterial.sceneMaterial);
    EXPECT_EQ(FindSceneMaterialByHostMaterial(map, c), nullptr);
    // The count is checked before b is looked up, so that the single assertion afterwards can come
    // from b's empty entry alone. A missing entry such as c's is an ordinary miss; both cases
    // answer null.
    EXPECT_EQ(log.Assertions(), 0u);
    EXPECT_EQ(FindSceneMaterialByHostMaterial(map, b), nullptr);
    EXPECT_EQ(log.Assertions(), 1u);
}
