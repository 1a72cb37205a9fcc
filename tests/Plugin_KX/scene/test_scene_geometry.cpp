/*
 * Exercises how a scene turns tracked object records into geometry, and how extension items and
 * point cloud marks then use that geometry. Records are grouped into request maps keyed by the
 * link id of the leaf object, the creation calls fill one geometry bucket per kind from those
 * maps, and later lookups find geometry by the same key. Fakes stand in for real geometry and
 * items and count the calls made on them, so the tests judge results by those counts, by flags, by
 * bucket contents and by the log lines. The scene has to be initialised, have its tables sized and
 * have its update context made before the first creation call, and it is cleared before the pool
 * stops.
 */
#include "support/SceneFixture.h"

#include "SceneExtension.h"

#include <kx/thread.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>

namespace {

// A thread with nothing to run. It is started only so that a frame can carry the handle of a real
// evaluation thread.
class IdleThread : public HostThread {
protected:
    void Main() override {}
};

// An extension whose geometry and items are the fakes.
class FakeExtension : public SceneExtension {
public:
    const char* TypeName() const override { return "Fake"; }
    bool AcceptObject(HostObject*, Int32&) override { return true; }
    // Succeeds with an empty type list, so a caller has to go by the count and not read through
    // the null pointer.
    bool GetObjectTypes(const Int32** types, Int32* count) override
    {
        *types = nullptr;
        *count = 0;
        return true;
    }
    SceneGeometry* CreateGeometry(const TrackedObjectSet&, uint64_t key, SceneUpdateContext&) override
    {
        ++geometriesMade;
        auto* g = static_cast<FakeGeometry*>(MakeFakeGeometry());
        // The key is stored here because extension geometry gets no initialise call from the
        // scene; the extension test checks that the count stays at 0.
        g->key = key;
        return g;
    }
    SceneItem* CreateInstance(TrackedObject&, SceneGeometry* geometry, SceneUpdateContext&) override
    {
        auto* item = kx::New<FakeItem>(geometry);
        // The result is fixed when the item is made. A test that wants a later update to fail
        // changes updateResult on the item itself.
        item->updateResult = !failItems;
        return item;
    }
    bool PrepareGeometry(SceneGeometry*, LWScene*) override { return true; }
    bool PrepareInstance(SceneItem*, LWScene*) override { return true; }

    int geometriesMade = 0;
    bool failItems = false;
};

// Holds one scene with its tracker, pool and frame, plus helpers that build records and requests.
// Each test starts with empty buckets and both geometry factories installed.
class SceneGeometryTest : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        kxhost::SetProcessorThreadCount(3);
        ASSERT_TRUE(pool.Create(4));
        ASSERT_TRUE(scene.Init(&tracker, &pool));
        // One slot more than the built-in kinds: index kBuiltInItemKinds is the place of the fake
        // extension. The frame's object sets get the same size because both are indexed by kind.
        scene.ResizeTables(kBuiltInItemKinds + 1);
        frame.objectSets.resize(kBuiltInItemKinds + 1);
        ctx = scene.MakeUpdateContext(frame);
        // Factories are set per geometry class, outside the scene. Setting them for each test lets
        // a test remove one without affecting the next.
        SetGeometryFactory(GeometryClass::Mesh, &MakeFakeGeometry);
        SetGeometryFactory(GeometryClass::Proxy, &MakeFakeGeometry);
    }
    void TearDown() override
    {
        // Clearing comes first: the fakes in the buckets count as alive until the scene releases
        // them, so the check below would fail in the other order.
        scene.Clear();
        EXPECT_EQ(FakeGeometriesAlive().load(), 0);
        pool.Terminate();
        SceneFixture::TearDown();
    }

    HostObject* AddObject(Int32 type, const std::string& name)
    {
        kxhost::Object* o = doc().AddObject(type, name);
        // The link gives the object its id. Without it Key() would have no link to read.
        tracker.CreateLink(o, 0);
        return o;
    }
    // The object must already be linked, since the result of FindLink is used without a null
    // check. AddObject() of this fixture sees to that.
    uint64_t Key(const HostObject* object) const { return uint64_t(tracker.FindLink(object)->linkId); }

    // A renderable record of the path, root first; elements after the first came through an
    // instance reference when viaInstance is set.
    TrackedObject* Track(std::vector<HostObject*> path, const std::string& key, bool viaInstance = false,
                         uint32_t flags = TRACKED_VALID_TRANSFORM)
    {
        std::vector<PathElement> elements;
        LinkPath links;
        for (size_t i = 0; i < path.size(); ++i) {
            PathElement e;
            e.object = path[i];
            // The root is the instance object itself, so it does not count as reached through a
            // reference. For the path {I0, Cube} only Cube gets the flag.
            if (viaInstance && i > 0)
                e.context.flags = PATH_VIA_INSTANCE;
            elements.push_back(e);
            LinkPathElement l;
            // The link path runs in step with the object path, one id for each element, so every
            // object on the path needs a link.
            l.linkId = Key(path[i]);
            links.push_back(l);
        }
        TrackedObject& t = records.emplace_back();
        t.Set(links, elements, key);
        t.flags = flags;
        t.longName = "doc:" + key;
        return &t;
    }
    void Request(GeometryRequestMap& requests, TrackedObject* t)
    {
        // Indexing creates the user set on first use, so further paths to the same leaf join the
        // set that is already there.
        ObjectRefSetInsert(requests[Key(t->Leaf())], t);
    }
    // Returns null when the bucket has no such key. Bucket 0 holds meshes, 2 proxies and
    // kBuiltInItemKinds the extension's geometry. The cast holds because the factories installed
    // here and the fake extension all make FakeGeometry.
    FakeGeometry* Mesh(uint64_t key, size_t bucket = 0)
    {
        auto& b = scene.geometryBuckets[bucket];
        auto it = b.find(key);
        return it == b.end() ? nullptr : static_cast<FakeGeometry*>(it->second);
    }

    // Tracker and pool are declared before the scene, which is given pointers to both, so they are
    // destroyed after it.
    ObjectTracker tracker;
    WorkerPool pool{"LWKX ThreadPool"};
    Scene scene;
    FrameInfo frame;
    // Made from the frame by the scene, so a test that initialises the scene again has to make it
    // again too.
    SceneUpdateContext ctx;
    // A deque, because adding at its end leaves references to earlier elements valid. Tests hold
    // pointers from Track() while they add more records; a vector could move them.
    std::deque<TrackedObject> records;
};

TEST_F(SceneGeometryTest, FivePathsToOneObjectShareOneGeometry)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    GeometryRequestMap requests;
    for (int i = 0; i < 4; ++i)
        Request(requests, Track({AddObject(Oinstance, "I" + std::to_string(i)), cube}, "i" + std::to_string(i), true));
    TrackedObject* direct = Track({cube}, "direct");
    // Requested last on purpose: when it still comes first among the initial users, that place is
    // due to the set's ordering and not to the order of the requests.
    Request(requests, direct);

    EXPECT_TRUE(scene.CreateMeshes(requests, ctx));
    ASSERT_EQ(scene.geometryBuckets[0].size(), 1u);
    FakeGeometry* g = Mesh(Key(cube));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->key, Key(cube));
    EXPECT_EQ(g->initializeCalls.load(), 1);
    ASSERT_EQ(g->initialUsers.size(), 5u);
    EXPECT_EQ(g->initialUsers.front(), direct); // the one with no instance reference on its path
    EXPECT_EQ(g->updateCalls.load(), 1);
    EXPECT_TRUE(g->flags & GEOMETRY_IN_USE);
    EXPECT_TRUE(log.Has("Scene: Created 1 meshes", LW_LOG_DEBUGVERBOSE));
}

TEST_F(SceneGeometryTest, ARepeatedCreationCreatesNothing)
{
    HostObject* a = AddObject(Opolygon, "A");
    HostObject* b = AddObject(Opolygon, "B");
    GeometryRequestMap both, onlyA;
    Request(both, Track({a}, "a"));
    Request(both, Track({b}, "b"));
    onlyA[Key(a)] = both[Key(a)];
    ASSERT_TRUE(scene.CreateMeshes(both, ctx));
    // Marks left over from an earlier pass. The next creation has to drop them even though it
    // reuses the geometry.
    Mesh(Key(a))->flags |= GEOMETRY_INSTANCE_SOURCE | GEOMETRY_SOURCE_HIDDEN;
    // Cleared so that the missing "Created" line below speaks for the second call alone.
    log.Clear();

    EXPECT_TRUE(scene.CreateMeshes(onlyA, ctx));
    EXPECT_TRUE(log.Starting("Scene: Created").empty());
    EXPECT_EQ(Mesh(Key(a))->initializeCalls.load(), 1);
    EXPECT_EQ(Mesh(Key(a))->flags & (GEOMETRY_IN_USE | GEOMETRY_INSTANCE_SOURCE | GEOMETRY_SOURCE_HIDDEN),
              GEOMETRY_IN_USE);
    EXPECT_FALSE(Mesh(Key(b))->flags & GEOMETRY_IN_USE); // not requested this time
    // Geometry that is not requested loses its in-use mark but stays in the bucket.
    EXPECT_EQ(scene.geometryBuckets[0].size(), 2u);
}

TEST_F(SceneGeometryTest, RequestsBetweenKeptGeometryAreCreatedOnceAndKeptOnesReused)
{
    std::vector<HostObject*> objects;
    std::vector<TrackedObject*> tracked;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        objects.push_back(AddObject(Opolygon, name));
        tracked.push_back(Track({objects.back()}, name));
    }
    auto requestsOf = [&](std::initializer_list<size_t> indices) {
        GeometryRequestMap requests;
        for (size_t i : indices)
            Request(requests, tracked[i]);
        return requests;
    };
    // Only b and d exist after this call. Their pointers are remembered to prove later that they
    // were reused and not made anew.
    ASSERT_TRUE(scene.CreateMeshes(requestsOf({1, 3}), ctx));
    FakeGeometry* kept[2] = {Mesh(Key(objects[1])), Mesh(Key(objects[3]))};
    log.Clear();

    // New keys before, between and after the kept ones.
    ASSERT_TRUE(scene.CreateMeshes(requestsOf({0, 1, 2, 3, 4}), ctx));
    // Five keys are requested and two already have geometry, which leaves three to create.
    EXPECT_TRUE(log.Has("Scene: Created 3 meshes", LW_LOG_DEBUGVERBOSE));
    ASSERT_EQ(scene.geometryBuckets[0].size(), 5u);
    EXPECT_EQ(Mesh(Key(objects[1])), kept[0]);
    EXPECT_EQ(Mesh(Key(objects[3])), kept[1]);
    for (size_t i = 0; i < objects.size(); ++i) {
        ASSERT_NE(Mesh(Key(objects[i])), nullptr) << i;
        EXPECT_EQ(Mesh(Key(objects[i]))->initializeCalls.load(), 1) << i;
        EXPECT_TRUE(Mesh(Key(objects[i]))->flags & GEOMETRY_IN_USE) << i;
    }

    // The marks follow the latest request alone: a and e keep theirs, while b, c and d lose it and
    // remain in the bucket.
    ASSERT_TRUE(scene.CreateMeshes(requestsOf({0, 4}), ctx));
    for (size_t i = 0; i < objects.size(); ++i)
        EXPECT_EQ((Mesh(Key(objects[i]))->flags & GEOMETRY_IN_USE) != 0, i == 0 || i == 4) << i;
}

TEST_F(SceneGeometryTest, GeometrySourcesAreGroupedByTheirLeafWhateverTheTableOrder)
{
    // The table's name order runs against the link order, and two paths share each leaf.
    HostObject* leaves[3] = {AddObject(Opolygon, "L0"), AddObject(Opolygon, "L1"), AddObject(Opolygon, "L2")};
    TrackedObjectMap& table = frame.objectSets[ITEM_MESH_INSTANCE];
    std::map<uint64_t, std::set<TrackedObject*>> expected;
    for (int i = 0; i < 6; ++i) {
        // For i from 0 to 5 this picks L2, L1, L0, L2, L1, L0. So n0 and n3 share L2, the first by
        // a direct path and the second through an instance.
        HostObject* leaf = leaves[2 - i % 3];
        const std::string name = "n" + std::to_string(i);
        TrackedObject* t = i < 3 ? Track({leaf}, name) : Track({AddObject(Oinstance, "I" + name), leaf}, name, true);
        table[name] = t;
        expected[Key(leaf)].insert(t);
    }
    // Has no valid transform flag and is not entered in the expected users. Its leaf L0 is
    // requested by n2 and n5, so including it by mistake would show up as a third user.
    TrackedObject* hidden = Track({leaves[0]}, "hidden", false, 0);
    table["hidden"] = hidden;

    GeometryRequestMap requests;
    scene.CollectGeometrySources(requests, table, &MatchesExtensionTypes, nullptr, frame);
    ASSERT_EQ(requests.size(), expected.size());
    for (const auto& [key, users] : expected) {
        // Tested with count first, because indexing a missing key would quietly insert an empty
        // set.
        ASSERT_TRUE(requests.count(key)) << key;
        // Copied into a plain set of pointers, so this compares membership only; order is checked
        // separately below.
        EXPECT_EQ(std::set<TrackedObject*>(requests[key].begin(), requests[key].end()), users) << key;
        // The user set keeps its own order: the direct path first.
        EXPECT_EQ((*requests[key].begin())->objectPath.size(), 1u) << key;
    }
}

// The requests of the last update are collected into again: the result is what a fresh map gets,
// whatever left, joined or reordered, and records that are gone are never read.
TEST_F(SceneGeometryTest, RequestsKeptFromTheLastUpdateComeOutAsFreshOnes)
{
    HostObject* leaves[5];
    for (int i = 0; i < 5; ++i)
        leaves[i] = AddObject(Opolygon, "L" + std::to_string(i));
    TrackedObjectMap& table = frame.objectSets[ITEM_MESH_INSTANCE];
    auto instanceOf = [&](int leaf, const std::string& name) {
        return Track({AddObject(Oinstance, "I" + name), leaves[leaf]}, name, true);
    };
    // Records that go away between the updates are freed, so that reading one is caught.
    std::vector<std::unique_ptr<TrackedObject>> owned;
    // Makes a heap copy of a tracked record and returns the copy. The model stays in the fixture's
    // deque, so freeing the owned copies leaves nothing else affected.
    auto freeable = [&](int leaf, const std::string& name) {
        TrackedObject* model = Track({leaves[leaf]}, name);
        auto record = std::make_unique<TrackedObject>(model->linkPath, model->objectPath, name);
        record->flags = model->flags;
        owned.push_back(std::move(record));
        return owned.back().get();
    };
    table["a1"] = Track({leaves[1]}, "a1");
    table["a2"] = instanceOf(1, "a2");
    table["b1"] = Track({leaves[2]}, "b1");
    table["b2"] = freeable(2, "b2");
    table["c1"] = freeable(3, "c1");
    table["d1"] = Track({leaves[4]}, "d1");
    table["d2"] = instanceOf(4, "d2");

    GeometryRequestMap kept;
    scene.CollectGeometrySources(kept, table, &MatchesExtensionTypes, nullptr, frame);
    // Four of the five leaves are in use: L1 to L4. After the changes L3 is gone and L0 has
    // joined, so the count is four again and only comparing the keys can show the difference.
    ASSERT_EQ(kept.size(), 4u);
    const GeometryUserSet* unchanged = &kept[Key(leaves[1])];

    // The table entries go before the records are freed, so the table never holds a dead pointer.
    // The kept map still does, and the next collection has to drop those without looking at them.
    table.erase("b2"); // a key loses a user
    table.erase("c1"); // a key loses its only user
    owned.clear();
    table["b3"] = instanceOf(2, "b3");     // and gains one
    table["e1"] = Track({leaves[0]}, "e1"); // a new key in front of the kept ones
    // The lower count sorts first. With 0 on d2 and 1 on d1 the instance overtakes the direct
    // path, so a set kept in its old order would now be wrong.
    table["d2"]->flaggedCount = 0;
    table["d1"]->flaggedCount = 1; // the instance now goes first

    scene.CollectGeometrySources(kept, table, &MatchesExtensionTypes, nullptr, frame);
    GeometryRequestMap fresh;
    scene.CollectGeometrySources(fresh, table, &MatchesExtensionTypes, nullptr, frame);
    ASSERT_EQ(kept.size(), fresh.size());
    // Both maps are walked in step, which is sound because their sizes were just asserted equal.
    // The user sets are compared element by element, so a wrong order fails as well as a wrong
    // member.
    for (auto k = kept.begin(), f = fresh.begin(); f != fresh.end(); ++k, ++f) {
        EXPECT_EQ(k->first, f->first);
        EXPECT_TRUE(std::equal(k->second.begin(), k->second.end(), f->second.begin(), f->second.end())) << f->first;
    }
    EXPECT_EQ(kept.count(Key(leaves[3])), 0u);
    EXPECT_EQ(*kept[Key(leaves[4])].begin(), table["d2"]);
    // Compares addresses: the set for L1 has to be the same object as before, not an equal one
    // that was built again.
    EXPECT_EQ(&kept[Key(leaves[1])], unchanged) << "an unchanged key keeps its set";
}

TEST_F(SceneGeometryTest, OneBadGeometryIsReportedAndTheOthersAreCreated)
{
    // One way for the middle object to fail, with the error line it must produce. The first and
    // last objects are good in each case.
    struct Case {
        const char* name;
        Int32 middleType;
        bool failInitialize;
        bool failUpdate;
        bool noFactory;
        const char* message;
    };
    const Case cases[] = {
        {"no geometry class", Onull, false, false, false, "Could not create mesh"},
        {"no factory", Opolygon, false, false, true, "Could not create mesh"},
        {"initialise fails", Opolygon, true, false, false, "Could not initialize mesh"},
        {"update fails", Opolygon, false, true, false, "Could not update mesh"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty scene, repeating the steps of SetUp. The context is made
        // again after the new Init, and the cleared log keeps the error count to this case.
        scene.Clear();
        ASSERT_TRUE(scene.Init(&tracker, &pool));
        scene.ResizeTables(kBuiltInItemKinds + 1);
        ctx = scene.MakeUpdateContext(frame);
        log.Clear();
        HostObject* first = AddObject(Opolygon, "First");
        HostObject* middle = AddObject(c.middleType, "Middle");
        HostObject* last = AddObject(Opolygon, "Last");
        GeometryRequestMap requests;
        for (HostObject* o : {first, middle, last})
            Request(requests, Track({o}, "k" + std::to_string(Key(o))));
        // Reset first, so that a failure set up by the previous case does not carry over into this
        // one.
        FakeBehaviour() = FakeGeometryBehaviour();
        if (c.failInitialize)
            FakeBehaviour().failInitialize = {Key(middle)};
        if (c.failUpdate)
            FakeBehaviour().failUpdate = {Key(middle)};
        // Taking the factory away would make all three meshes fail, so the middle one is requested
        // alone. The factory then returns and the middle key is removed, which makes the main call
        // below succeed.
        if (c.noFactory) {
            // Only the middle object asks for a class without a factory.
            SetGeometryFactory(GeometryClass::Mesh, nullptr);
            GeometryRequestMap one;
            one[Key(middle)] = requests[Key(middle)];
            EXPECT_FALSE(scene.CreateMeshes(one, ctx));
            SetGeometryFactory(GeometryClass::Mesh, &MakeFakeGeometry);
            requests.erase(Key(middle));
        }

        bool ok = scene.CreateMeshes(requests, ctx);
        EXPECT_EQ(ok, c.noFactory); // without the bad key the rest succeeds
        EXPECT_EQ(CountLines(c.message, LW_LOG_ERROR), 1u);
        EXPECT_NE(Mesh(Key(first)), nullptr);
        EXPECT_NE(Mesh(Key(last)), nullptr);
        EXPECT_EQ(Mesh(Key(middle)), nullptr);
        // As many fakes are alive as the bucket holds, so a geometry that failed part way was
        // released and not merely left out.
        EXPECT_EQ(size_t(FakeGeometriesAlive().load()), scene.geometryBuckets[0].size()); // released
        EXPECT_TRUE(log.Has("Scene: Created 2 meshes"));
    }
}

TEST_F(SceneGeometryTest, AFailedQueuedUpdateRemovesOnlyItsGeometry)
{
    IdleThread evaluation;
    evaluation.Start("eval");
    // The frame gets the handle of a started thread along with the parallel switch; the loop check
    // at the end expects the work to have run on the workers.
    frame.evaluationThread = evaluation.Handle();
    frame.parallelGeometry = true;
    FakeBehaviour().deferred = true;
    std::vector<HostObject*> objects;
    GeometryRequestMap requests;
    for (int i = 0; i < 40; ++i) {
        objects.push_back(AddObject(Opolygon, "M" + std::to_string(i)));
        Request(requests, Track({objects.back()}, "m" + std::to_string(i)));
    }
    // A key from inside the range, so geometry on both sides of it must survive: 40 requested, 39
    // left.
    uint64_t bad = Key(objects[17]);
    FakeBehaviour().failUpdate = {bad};

    EXPECT_FALSE(scene.CreateMeshes(requests, ctx));
    std::string key = std::to_string(bad);
    EXPECT_TRUE(log.Has("Mesh Creation Begin +"));
    // The one failure is logged at two levels: the queue names the task that failed, and the scene
    // reports the mesh. Each line must appear exactly once.
    EXPECT_EQ(log.Starting("Update: Could not execute"),
              std::vector<std::string>{"Update: Could not execute Mesh Creation for object '" + key + "'"});
    EXPECT_EQ(CountLines("Could not update mesh " + key, LW_LOG_ERROR), 1u);
    EXPECT_EQ(Mesh(bad), nullptr);
    EXPECT_EQ(scene.geometryBuckets[0].size(), 39u);
    for (auto& [k, g] : scene.geometryBuckets[0])
        EXPECT_EQ(static_cast<FakeGeometry*>(g)->updateCalls.load(), 1);
    // Nothing may be pending or waiting to be collected once CreateMeshes returns.
    EXPECT_TRUE(scene.geometryQueue.IsEmpty());
    EXPECT_TRUE(scene.geometryQueue.Done().empty());
    // The at() call throws when no loop was recorded, so the test also fails if the parallel path
    // was not taken.
    EXPECT_TRUE(kxhost::ParallelLoops().at(0).onWorkers);
    evaluation.End();
}

TEST_F(SceneGeometryTest, ProxiesAreCreatedFromTheProxyFactoryAndNeverInParallel)
{
    // The parallel switch is on, and still no loop may be recorded for proxies.
    frame.parallelGeometry = true;
    FakeBehaviour().deferred = true;
    HostObject* proxy = AddObject(Onull, "Proxy");
    GeometryRequestMap requests;
    Request(requests, Track({proxy}, "p"));
    EXPECT_TRUE(scene.CreateProxies(requests, ctx));
    EXPECT_NE(Mesh(Key(proxy), 2), nullptr);
    EXPECT_TRUE(log.Has("Scene: Created 1 proxies", LW_LOG_DEBUGVERBOSE));
    EXPECT_TRUE(log.Has("Proxy Creation Begin", LW_LOG_DEBUG));
    EXPECT_TRUE(kxhost::ParallelLoops().empty());

    SetGeometryFactory(GeometryClass::Proxy, nullptr);
    HostObject* other = AddObject(Onull, "Other");
    // The map still holds the first proxy, whose geometry exists and needs no factory. Only the
    // new key can fail, and that failure must leave the first one in its bucket.
    Request(requests, Track({other}, "q"));
    EXPECT_FALSE(scene.CreateProxies(requests, ctx));
    EXPECT_TRUE(log.Has("Could not create proxy", LW_LOG_ERROR));
    EXPECT_NE(Mesh(Key(proxy), 2), nullptr);
}

TEST_F(SceneGeometryTest, ExtensionGeometryAndItems)
{
    FakeExtension extension;
    const size_t kind = kBuiltInItemKinds;
    HostObject* a = AddObject(Onull, "VolA");
    HostObject* b = AddObject(Onull, "VolB");
    HostObject* untracked = AddObject(Onull, "VolC");
    TrackedObject* ta = Track({a}, "a");
    // Source-only records still get geometry and an item; the item just carries the matching flag.
    TrackedObject* tb = Track({b}, "b", false, TRACKED_SOURCE_ONLY);
    // Linked like the others but never requested, so it has no geometry. The update then warns and
    // makes no item for it.
    TrackedObject* tc = Track({untracked}, "c");
    GeometryRequestMap requests;
    Request(requests, ta);
    Request(requests, tb);
    EXPECT_TRUE(scene.CreateBucketGeometries(kind, extension, requests, ctx));
    // The number in the text is the value of kBuiltInItemKinds, so this line has to follow when a
    // built-in kind is added.
    EXPECT_TRUE(log.Has("Scene: Bucket: 8 Created 2 geometries", LW_LOG_DEBUGVERBOSE));
    EXPECT_EQ(Mesh(Key(a), kind)->initializeCalls.load(), 0); // the extension initialises
    EXPECT_EQ(Mesh(Key(a), kind)->updateCalls.load(), 1);

    frame.objectSets[kind] = {{"a", ta}, {"b", tb}, {"c", tc}};
    // The last argument reaches the items as their forced state, which is checked on item a below.
    EXPECT_TRUE(scene.UpdateExtensionItems(kind, extension, frame.objectSets, scene.items, scene.deleteSets, ctx,
                                           true));
    auto& table = scene.items[kind];
    ASSERT_EQ(table.size(), 2u); // c has no geometry
    EXPECT_TRUE(log.Has("Object 'doc:c' Type 'Null', is not being tracked", LW_LOG_WARNING));
    EXPECT_EQ(table["a"]->flags & ITEMFLAG_SOURCE_ONLY, 0u);
    EXPECT_EQ(table["b"]->flags & ITEMFLAG_SOURCE_ONLY, ITEMFLAG_SOURCE_ONLY);
    EXPECT_EQ(static_cast<FakeItem*>(table["a"])->updates, 1);
    EXPECT_TRUE(static_cast<FakeItem*>(table["a"])->forced);
    EXPECT_TRUE(scene.deleteSets[kind].empty());

    // a stops being renderable and b leaves the frame: both go after the frame, a still updates.
    ta->flags = 0;
    frame.objectSets[kind].erase("b");
    // A failing item update is logged, but the call as a whole still returns true.
    static_cast<FakeItem*>(table["a"])->updateResult = false;
    EXPECT_TRUE(scene.UpdateExtensionItems(kind, extension, frame.objectSets, scene.items, scene.deleteSets, ctx,
                                           false));
    EXPECT_EQ(scene.deleteSets[kind], (SceneDeleteSet{"a", "b"}));
    EXPECT_EQ(static_cast<FakeItem*>(table["a"])->updates, 2);
    // Still 1: an item whose record has left the frame is queued for deletion without another
    // update.
    EXPECT_EQ(static_cast<FakeItem*>(table["b"])->updates, 1);
    EXPECT_TRUE(log.Has("Object 'a': Update Failed.", LW_LOG_ERROR));
    // Deletion is only noted in the delete set here. Both items stay in the table after the call.
    EXPECT_EQ(table.size(), 2u);
}

TEST_F(SceneGeometryTest, PointCloudSourcesMarkTheGeometryTheyInstance)
{
    HostObject* shown = AddObject(Opolygon, "Shown");
    HostObject* hidden = AddObject(Opolygon, "Hidden");
    HostObject* proxy = AddObject(Onull, "Proxy");
    HostObject* cloud = AddObject(Onull, "Cloud");
    GeometryRequestMap meshes, proxies;
    Request(meshes, Track({shown}, "s"));
    Request(meshes, Track({hidden}, "h"));
    Request(proxies, Track({proxy}, "p"));
    ASSERT_TRUE(scene.CreateMeshes(meshes, ctx));
    ASSERT_TRUE(scene.CreateProxies(proxies, ctx));

    // The collector lambda captures nothing, so it reaches this test's objects through statics,
    // which are assigned on every run.
    static HostObject* s_shown;
    static HostObject* s_hidden;
    static HostObject* s_proxy;
    s_shown = shown, s_hidden = hidden, s_proxy = proxy;
    PointCloudSourceCollectors collectors;
    collectors.objectLists = [](TrackedObject&, PointCloudSourceMap& m, PointCloudSourceMap& p, SceneUpdateContext&) {
        // The first map is matched against meshes and the second against proxies. The value says
        // whether the source stays visible: true clears the hidden mark and false sets it.
        m[s_shown] = true;
        m[s_hidden] = false;
        p[s_proxy] = false;
    };
    SetPointCloudSourceCollectors(collectors);
    // Set beforehand so that the check has to see the mark cleared, not merely left unset.
    Mesh(Key(shown))->flags |= GEOMETRY_SOURCE_HIDDEN;
    TrackedObjectMap clouds = {{"cloud", Track({cloud}, "cloud")}};
    scene.MarkPointCloudSources(clouds, ctx);

    const uint32_t both = GEOMETRY_INSTANCE_SOURCE | GEOMETRY_SOURCE_HIDDEN;
    EXPECT_EQ(Mesh(Key(shown))->flags & both, GEOMETRY_INSTANCE_SOURCE);
    EXPECT_EQ(Mesh(Key(hidden))->flags & both, both);
    EXPECT_EQ(Mesh(Key(proxy), 2)->flags & both, both);
}

TEST_F(SceneGeometryTest, LookupsReportWhatTheyCannotFind)
{
    HostObject* cube = AddObject(Opolygon, "Cube");
    // Added through the document and not through the fixture's helper, which would have linked it.
    kxhost::Object* stranger = doc().AddObject(Opolygon, "Stranger"); // no link
    EXPECT_EQ(scene.FindGeometryByObject(0, nullptr), nullptr);
    EXPECT_EQ(scene.FindGeometryByObject(0, stranger), nullptr);
    // The null object and the unlinked one raise one assertion each.
    EXPECT_EQ(Assertions(), 2u);
    // A linked object without geometry is an ordinary case: it gives a warning and raises no
    // assertion, so the count is still 2 before the next lookup.
    EXPECT_EQ(scene.FindGeometryForTrackedObject(0, *Track({cube}, "cube")), nullptr);
    EXPECT_TRUE(log.Has("Object 'doc:cube' Type 'Polygon', is not being tracked", LW_LOG_WARNING));
    // A record with no path has no leaf to look up, and that is the third assertion.
    TrackedObject empty;
    EXPECT_EQ(scene.FindGeometryForTrackedObject(0, empty), nullptr);
    EXPECT_EQ(Assertions(), 3u);
}

} // namespace
