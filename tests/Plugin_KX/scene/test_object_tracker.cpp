/*
 * Checks how the tracker turns a host document into records keyed by object path, and how it
 * reports what changed between scans. Tests build a small document through the fixture's helpers,
 * run Scan, then read the per-kind tables in frame.objectSets, with change level and reasons as
 * the second result. The fixture's single frame and tracker carry links, records and sums from
 * scan to scan, so a test first scans to set a baseline, then edits and scans again. Other tests
 * re-resolve the tracked paths for motion samples, map core meshes back to host objects, or call
 * the path, matrix and instance-query functions directly.
 */
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "ScenePointCloud.h"
#include "SceneVolume.h"
#include "VolumeObject/VolumeObject.h"
#include "base/HostEnvironment.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/scene.h>
#include <kx/tracking.h>
#include <lw/lwmesh.h>
#include <kxhost/kxd.h>
#include <kxhost/scene.h>
#include <kxhost/tracking.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using kxhost::Object;

namespace {

// kObjectTag and kCompositingTag are registered in SetUp for the whole fixture. kCloneInstancer
// and kLightObject are registered inside the tests that add such objects, so a new test that uses
// them has to do the same.
constexpr Int32 kObjectTag = 1036222;
constexpr Int32 kCompositingTag = 5637;
constexpr Int32 kCloneInstancer = 1018544;
constexpr Int32 kCloner = 1018639;
constexpr Int32 kLightObject = 1036751;

// Leaves the axes as the default constructor sets them, so the result only translates. The tests
// use a default Matrix() as the identity.
Matrix At(double x, double y = 0, double z = 0)
{
    Matrix m;
    m.off = Vector(x, y, z);
    return m;
}

// Returns the keys in the map's own iteration order. Callers compare the result with a literal
// list, so they check the order as well as the contents.
std::vector<std::string> Keys(const TrackedObjectMap& map)
{
    std::vector<std::string> keys;
    for (const auto& e : map)
        keys.push_back(e.first);
    return keys;
}

// Gives each test a document, a frame and a tracker. The helpers add objects at the end of the
// document or below a parent, and tests count on that order, because links are numbered as the
// walk meets the objects: the first object gets 0 and appears in keys as "0".
class ObjectTrackerTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first, since the lines below already use the document it
        // provides.
        HostDocumentFixture::SetUp();
        RegisterType(PluginKind::Tag, kObjectTag);
        RegisterType(PluginKind::Tag, kCompositingTag);
        // The "shot.kxd:" prefix seen in the expected names does not come from this path: Scan
        // writes it into the frame by hand, so both have to be edited together if the name
        // changes.
        doc().SetFilePath("D:\\scenes\\shot.kxd");
    }

    // A polygon object with one triangle: what the scan tracks as a mesh.
    Object* Mesh(const std::string& name, Object* parent = nullptr)
    {
        auto* o = doc().AddObject(Opolygon, name, parent);
        auto* poly = dynamic_cast<kxhost::PolygonObject*>(o);
        // Three points and one polygon. The polygon count matters, because a polygon object
        // without polygons is not tracked as a mesh.
        poly->ResizeObject(3, 1);
        // The fourth index repeats the third, which makes the four-corner polygon a triangle.
        poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
        return o;
    }

    // Sets only the link and leaves the instance mode alone, so a target reached this way gets a
    // key such as "1/^0" with no placement index.
    Object* Instance(const std::string& name, Object* target, Object* parent = nullptr)
    {
        Object* o = doc().AddObject(Oinstance, name, parent);
        o->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, target);
        return o;
    }

    // A render instance with one placement per x offset.
    Object* MultiInstance(const std::string& name, Object* target, const std::vector<double>& xs,
                          Object* parent = nullptr)
    {
        Object* o = Instance(name, target, parent);
        o->GetDataInstance()->SetInt32(INSTANCEOBJECT_MODE, INSTANCEMODE_MULTI);
        std::vector<Matrix> matrices;
        std::vector<Vector> colours;
        for (double x : xs) {
            matrices.push_back(At(x));
            // Ties the red channel to the offset so that a test can tell which placement a record
            // came from: the placement at x = 2 is red 2 / 10 = 0.2.
            colours.push_back(Vector(x / 10.0, 0.5, 0.25));
        }
        // Matrices and colours are parallel arrays: entry i of both describes placement i.
        o->SetInstances(std::move(matrices), std::move(colours));
        return o;
    }

    // Runs one scan over the fixture's frame and returns the change level. In these tests 0 means
    // nothing changed, 1 means only transforms did, and 2 covers the other reasons. It rewrites
    // just the fields below, so options a test sets on the frame, such as the selection mode,
    // frame kind or material override, stay in force for later scans.
    int Scan(ChangeReasons* reasons = nullptr)
    {
        frame.document = &doc();
        frame.namePrefix = "shot.kxd:";
        frame.defaultObjectColor = Vector(0.5, 0.5, 0.5);
        // Resizing to the size it already has leaves the filled tables untouched, which the tests
        // on reused tables depend on. Clearing here instead would hide whether the tracker keeps
        // or refills them. It would also cut off a table added for a scene extension, so that test
        // calls the tracker directly.
        frame.objectSets.resize(kBuiltInItemKinds);
        return tracker.Scan(frame, reasons);
    }

    // Returns a reference to the live table, not a copy. The next Scan may change it, so values or
    // record pointers read from it describe the latest scan only.
    const TrackedObjectMap& Meshes() const { return frame.objectSets[ITEM_MESH_INSTANCE]; }

    // Packs the eight reason flags into one byte, so that one comparison checks both that the
    // expected reason is set and that no other is. The shift binds tighter than the or, so each
    // flag lands on its own bit: a material change alone is 1 << 3 = 8, a transform change alone
    // is 1 << 7 = 128.
    static uint8_t ReasonBits(const ChangeReasons& r)
    {
        return uint8_t(r.objectsChanged | r.instanceSourcesChanged << 1 | r.referencedObjectsChanged << 2 |
                       r.materialsChanged << 3 | r.objectSetChanged << 4 | r.fingerprintsChanged << 5 |
                       r.attributesChanged << 6 | r.transformsChanged << 7);
    }

    // Collects nothing for a test until Attach is called, which the cycle-warning test does before
    // its first scan.
    LogCapture log;
    FrameInfo frame;
    ObjectTracker tracker;
};

} // namespace

// --- names, keys and matrices ---

TEST(TrackedObjectNames, NameBetweenPrefixAndLinkId)
{
    // Each pair is a unique name and the name expected from it. "ab:cd@[2]" loses "ab:" and "@[2]"
    // and leaves "cd"; "cd" has neither mark and comes back whole. In ":@" the "@" follows the
    // prefix directly, so cutting there would leave an empty name, and it is kept as the name
    // instead.
    const std::pair<const char*, const char*> cases[] = {
        {"ab:cd@[2]", "cd"}, {"cd", "cd"}, {"ab:c@d", "c"}, {":@", "@"}, {"doc.kxd:Null.Cube@12", "Null.Cube"},
        // An object name holding a ":" of its own keeps it: the prefix ends at the first one.
        {"doc.kxd:Box:1@7", "Box:1"}};
    for (const auto& [unique, name] : cases) {
        TrackedObject t;
        t.uniqueName = unique;
        EXPECT_EQ(t.GetName(), name) << unique;
    }
}

TEST(TrackedObjectNames, PathKeyMarksInstancesClonesAndIndices)
{
    // One clone entry has an explicit index of 3, the other keeps its default, which stands for no
    // index. The pair shows when a clone entry adds a "#" part and when it does not.
    CloneEntry clone;
    clone.cloneIndex = 3;
    CloneEntry noIndex;
    auto element = [](uint64_t id, int32_t flags, uint64_t index, const CloneEntry* c) {
        LinkPathElement e;
        e.linkId = id;
        e.context.flags = flags;
        e.context.instanceIndex = index;
        e.clone = c;
        return e;
    };
    // The key lists link ids from root to leaf, joined by "/". A "^" in front of an id marks an
    // element reached through an instance, and "#n" behind it gives the placement. An empty path
    // gives an empty key.
    EXPECT_EQ(BuildObjectPathKey({}), "");
    EXPECT_EQ(BuildObjectPathKey({element(7, 0, 0, nullptr)}), "7");
    EXPECT_EQ(BuildObjectPathKey({element(1, 0, 0, nullptr), element(2, PATH_VIA_INSTANCE, 0, nullptr)}), "1/^2");
    EXPECT_EQ(BuildObjectPathKey({element(1, 0, 0, nullptr), element(2, PATH_VIA_INSTANCE | PATH_INSTANCE_INDEXED, 4,
                                                                       nullptr)}),
              "1/^2#4");
    // A clone entry's index wins over the instance index; a negative one does not count.
    EXPECT_EQ(BuildObjectPathKey({element(5, PATH_INSTANCE_INDEXED, 4, &clone)}), "^5#3");
    // Neither a clone entry without an index nor the generator flag leaves a mark, so this path
    // reads like two plainly nested objects.
    EXPECT_EQ(BuildObjectPathKey({element(5, 0, 0, &noIndex), element(6, PATH_VIA_GENERATOR, 0, nullptr)}), "5/6");
}

TEST(TrackedObjectNames, InvertMatrix)
{
    // A quarter turn about z with axis lengths 2, 1 and 4 and an offset. Because the lengths
    // differ from 1, an inverse that merely transposed the axes would fail. For example (1, 2, 3)
    // maps to (3 - 2, -2 + 2, 5 + 12) = (1, 0, 17), and the inverse has to bring that back.
    Matrix m;
    m.off = Vector(3, -2, 5);
    m.v1 = Vector(0, 2, 0);
    m.v2 = Vector(-1, 0, 0);
    m.v3 = Vector(0, 0, 4);
    Matrix inv = InvertMatrix(m);
    // inv * (m * p) == p for a few points.
    auto apply = [](const Matrix& a, const Vector& p) {
        // Treats v1, v2 and v3 as the images of the three unit axes: the point's x scales v1, its
        // y scales v2, its z scales v3, and the offset is added.
        return Vector(a.off.x + a.v1.x * p.x + a.v2.x * p.y + a.v3.x * p.z,
                      a.off.y + a.v1.y * p.x + a.v2.y * p.y + a.v3.y * p.z,
                      a.off.z + a.v1.z * p.x + a.v2.z * p.y + a.v3.z * p.z);
    };
    for (const Vector& p : {Vector(0, 0, 0), Vector(1, 2, 3), Vector(-4, 0.5, 9)}) {
        Vector back = apply(inv, apply(m, p));
        EXPECT_NEAR(back.x, p.x, 1e-12);
        EXPECT_NEAR(back.y, p.y, 1e-12);
        EXPECT_NEAR(back.z, p.z, 1e-12);
    }
    // With one axis zero the matrix cannot be inverted. The answer is the whole identity, so the
    // offset (3, -2, 5) is dropped too and a caller cannot tell this result from a true identity.
    Matrix flat = m;
    flat.v2 = Vector(0, 0, 0);
    EXPECT_EQ(InvertMatrix(flat), Matrix()) << "a zero axis gives the identity";
}

// --- tag queries ---

TEST_F(ObjectTrackerTest, TagsLeafFirstAndLookups)
{
    constexpr Int32 typeA = kObjectTag, typeB = kCompositingTag;
    Object* parent = doc().AddObject(Onull, "Parent");
    HostTag* t3 = parent->AddTag(typeA, "T3");
    Object* child = doc().AddObject(Onull, "Child", parent);
    HostTag* t1 = child->AddTag(typeA, "T1");
    HostTag* t2 = child->AddTag(typeB, "T2");

    // The path runs from root to leaf, while the tag list built from it runs the other way, with
    // the child's tags ahead of the parent's.
    TrackedObject t({}, {PathElement{parent, {}}, PathElement{child, {}}}, "k");
    TagRange range = t.GetTags();
    ASSERT_EQ(range.count, 3);
    // Within one object the tag added last comes first, hence T2 before T1. T3 sits on the parent
    // and follows both.
    EXPECT_EQ(range.tags[0], t2);
    EXPECT_EQ(range.tags[1], t1);
    EXPECT_EQ(range.tags[2], t3);

    // Two positions come back through the arguments: pos counts among all tags of the path,
    // typePos among tags of the same type. T1 has T2 in front of it, so pos is 1, but it is the
    // first of its type, so typePos is 0.
    int32_t pos = -1, typePos = -1;
    EXPECT_EQ(t.FindTag(typeA, pos, typePos), t1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(typePos, 0);
    // The count of a type carries on from the child to the parent: number 1 of typeA is T3 on the
    // parent, and number 2 does not exist, which gives null rather than an error.
    EXPECT_EQ(t.FindNthTag(typeA, 1), t3);
    EXPECT_EQ(t.FindNthTag(typeA, 2), nullptr);
    EXPECT_EQ(t.FindNthTagOfAnyType(2), t3);
    ASSERT_TRUE(t.GetTagIndex(t3, pos, typePos));
    EXPECT_EQ(pos, 2);
    EXPECT_EQ(typePos, 1);
    EXPECT_EQ(t.FindTagByName(HostString("T3"), typeA, pos, typePos), t3);
    EXPECT_EQ(typePos, 1);
    EXPECT_EQ(t.FindTagIf([&](HostTag* tag) { return tag->GetName() == HostString("T1"); }), t1);

    // The cache stays until the record is refilled.
    child->AddTag(typeB, "Late");
    EXPECT_EQ(t.GetTags().count, 3);
    // Set refills the record and drops the cached tags. The new path holds the child alone, so T3
    // is gone and the late tag is in: again three tags, but a different three.
    t.Set({}, {PathElement{child, {}}}, "k");
    EXPECT_EQ(t.GetTags().count, 3) << "T1, T2 and the late tag";
}

TEST_F(ObjectTrackerTest, TagCacheIsFilledOnceForAllThreads)
{
    Object* o = Mesh("Cube");
    // Types alternate and i = 19 is added last, so a kObjectTag ends up at the front of the list.
    // That is why the threads below expect position 0 for it.
    for (int i = 0; i < 20; ++i)
        o->AddTag(i % 2 ? kObjectTag : kCompositingTag);
    TrackedObject t({}, {PathElement{o, {}}}, "k");
    // Nothing asks for the tags before the threads start, so the eight of them meet an empty cache
    // and compete to fill it.
    std::vector<std::thread> threads;
    // Failures are counted in an atomic and checked once after the joins, so the threads share
    // nothing else that they write to.
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            int32_t pos = 0, typePos = 0;
            // A cache that was filled twice or read half filled would show up as a count other
            // than 20 or as a tag that is missing or out of place.
            if (t.GetTags().count != 20 || t.FindTag(kObjectTag, pos, typePos) == nullptr || pos != 0)
                wrong.fetch_add(1);
        });
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ObjectTrackerTest, MatchingTagIsTheFirstTextureTagWithAMaterial)
{
    Object* o = Mesh("Cube");
    auto* material = doc().AddMaterial(Mmaterial, "Red");
    o->AddTag(Ttexture, "Empty");
    HostTag* linked = o->AddTag(Ttexture, "Linked");
    // Field 1010 of a texture tag holds its material link. The tag named Empty leaves it unset and
    // must be passed over. The query returns the linked material itself, not the tag that carries
    // it.
    linked->GetDataInstance()->SetLink(1010, material);
    TrackedObject t({}, {PathElement{o, {}}}, "k");
    EXPECT_EQ(t.FindMatchingTag(), material);
}

TEST_F(ObjectTrackerTest, KinetraCloneIndexNeedsAnEnabledCloner)
{
    Object* plain = Mesh("Plain");
    // Field 440000062 carries a clone index stored on the object. With no cloner in the path the
    // query returns false, yet it still writes the stored 5 to index, so callers have to test the
    // return value and not the index.
    plain->GetDataInstance()->SetInt32(440000062, 5);
    int32_t index = 0;
    HostObject* cloner = nullptr;
    TrackedObject t({LinkPathElement{}}, {PathElement{plain, {}}}, "k");
    EXPECT_FALSE(t.GetKinetraCloneIndex(index, cloner)) << "an index without a cloner";
    EXPECT_EQ(index, 5);

    Object* kinetra = doc().AddObject(kCloner, "Cloner");
    // This element computes its index from its placement: base 10, stride 3 and instance index 2
    // give 10 + 3 * 2 + 1 = 17. The leaf still stores 5 in its own field, so the expected 17 also
    // shows that the computed index wins.
    LinkPathElement computed;
    computed.context.flags = PATH_VIA_INSTANCE | PATH_INSTANCE_INDEXED;
    computed.context.instanceIndex = 2;
    computed.context.cloneBase = 10;
    computed.context.cloneStride = 3;
    TrackedObject c({LinkPathElement{}, computed}, {PathElement{kinetra, {}}, PathElement{plain, computed.context}}, "k");
    ASSERT_TRUE(c.GetKinetraCloneIndex(index, cloner));
    EXPECT_EQ(cloner, kinetra);
    EXPECT_EQ(index, 10 + 3 * 2 + 1);
    // Switching the cloner off is enough to make the query fail, although path and indices are
    // unchanged.
    kinetra->SetMode(OBJECT_MODE_ENABLED, 0);
    EXPECT_FALSE(c.GetKinetraCloneIndex(index, cloner));
}

// --- instance queries ---

TEST_F(ObjectTrackerTest, InstanceSourceAnswersAreChecked)
{
    constexpr Int32 kInstancer = 1040500;
    RegisterType(PluginKind::Object, kInstancer);
    Object* o = doc().AddObject(kInstancer, "Instancer");
    uint64_t sources[2] = {11, 12};
    struct Answer {
        bool handled;
        bool answered;
        Int32 mode;
        Int64 count;
        bool accepted;
    };
    // Each row is one answer of the object and whether the query accepts it. The rows sit on the
    // edges: modes 0 and 4 pass while -1 and 5 do not, and a count of 0 is refused for mode 0 but
    // accepted for mode 4.
    const Answer answers[] = {
        {false, true, 1, 2, false}, // the object does not take message 9
        {true, false, 1, 2, false}, // it takes it but does not answer
        {true, true, 0, 0, false},  // mode 0 needs sources
        {true, true, 5, 2, false},  {true, true, -1, 2, false},
        {true, true, 0, 2, true},   {true, true, 4, 0, true},
    };
    for (const Answer& a : answers) {
        // Installs a new handler for each row in place of the last one. It captures the row and
        // the sources array by reference, so it may only be called while both are alive.
        kxhost::SetElementMessageHandler(kInstancer, [&](HostElement&, Int32 id, void* data) {
            if (id != MSG_INSTANCE_QUERY)
                return false;
            auto* query = static_cast<BaseContainer*>(data);
            // Field 1001 tells the kinds of query apart: 2 asks for instance sources, and 3, used
            // in the next test, asks for object instances. Other queries are declined.
            if (query->GetId() != ID_INSTANCE_QUERY || query->GetInt32(1001) != 2)
                return false;
            query->SetBool(1002, a.answered);
            query->SetInt32(2001, a.mode);
            query->SetInt64(2002, a.count);
            query->SetPointer(2003, sources);
            return a.handled;
        });
        InstanceSourceData data;
        EXPECT_EQ(QueryInstanceSources(o, data), a.accepted) << a.mode << " " << a.count;
        if (a.accepted) {
            EXPECT_EQ(data.entries.size(), size_t(a.count));
            // Every slot starts as all ones, one per entry. With a count of 0 both vectors are
            // simply empty.
            EXPECT_EQ(data.slots, std::vector<uint64_t>(size_t(a.count), ~uint64_t(0)));
            EXPECT_TRUE(data.matrices.empty());
        }
    }
    // An empty handler removes the last one, which still refers to locals of this test. It also
    // sets up the final check, where the object has nobody to answer for it.
    kxhost::SetElementMessageHandler(kInstancer, {});
    InstanceSourceData data;
    EXPECT_FALSE(QueryInstanceSources(o, data)) << "no provider";
}

TEST_F(ObjectTrackerTest, ObjectInstanceHashFollowsTheArrays)
{
    constexpr Int32 kInstancer = 1040501;
    RegisterType(PluginKind::Object, kInstancer);
    Object* o = doc().AddObject(kInstancer, "Instancer");
    // The arrays belong to the test, and the query result points at them instead of copying. That
    // is why a later edit of matrices[1] changes the hash without another query.
    Matrix matrices[2] = {At(1), At(2)};
    int32_t indices[2] = {0, 1};
    kxhost::SetElementMessageHandler(kInstancer, [&](HostElement&, Int32 id, void* data) {
        auto* query = static_cast<BaseContainer*>(data);
        if (id != MSG_INSTANCE_QUERY || query->GetInt32(1001) != 3)
            return false;
        // The handler gives no pointer for the objects, so data.objects stays null while count,
        // matrices and indices are filled.
        query->SetBool(1002, true);
        query->SetInt64(2005, 2);
        query->SetBool(2006, true);
        query->SetPointer(2008, matrices);
        query->SetPointer(2009, indices);
        return true;
    });
    ObjectInstanceData data;
    ASSERT_TRUE(QueryObjectInstances(o, data));
    EXPECT_EQ(data.count, 2);
    EXPECT_TRUE(data.relative);
    EXPECT_EQ(data.objects, nullptr);
    // Hashes into two separate sums starting from zero: one for what is instanced and one for
    // where it is placed. Keeping them apart lets a pure move be told from a change of the
    // entries.
    auto hash = [&] {
        CityUint128 entries{0, 0}, placements{0, 0};
        ObjectInstanceData::Hash(data, o, entries, placements);
        return std::make_pair(entries, placements);
    };
    auto before = hash();
    // Moves the second placement only, so the entries sum has to stay equal and the placements sum
    // has to differ.
    matrices[1] = At(3);
    auto moved = hash();
    EXPECT_EQ(moved.first, before.first);
    EXPECT_FALSE(moved.second == before.second);
    o->SetMl(At(7));
    EXPECT_FALSE(hash().second == moved.second) << "relative matrices fold in the object's own";
}

// --- the scan and its change levels ---

TEST_F(ObjectTrackerTest, ChangeLevels)
{
    // Cube comes before Ball and so gets link 0. Two meshes and one material give each later step
    // a single thing to change and one reason to expect.
    Object* cube = Mesh("Cube");
    auto* material = doc().AddMaterial(Mmaterial, "Red");
    cube->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, material);
    Object* ball = Mesh("Ball");
    ChangeReasons r;

    EXPECT_EQ(Scan(&r), 2);
    EXPECT_EQ(ReasonBits(r), 1) << "new links";
    ASSERT_EQ(Meshes().size(), 2u);
    // Taken after the first scan as the baseline: a rescan that finds nothing new must neither
    // number new links nor grow the record pool.
    const uint64_t links = tracker.LinkCount();
    const size_t pool = tracker.PoolSize();

    EXPECT_EQ(Scan(&r), 0);
    EXPECT_EQ(ReasonBits(r), 0);
    EXPECT_EQ(tracker.LinkCount(), links) << "an unchanged scan makes no links";
    EXPECT_EQ(tracker.PoolSize(), pool) << "nor records";

    // A move alone is level 1, so the caller can tell it from changes that need more than new
    // matrices. The scan after it returns 0 because the new matrix has become part of the
    // baseline.
    cube->SetMl(At(5));
    EXPECT_EQ(Scan(&r), 1);
    EXPECT_EQ(ReasonBits(r), 1 << 7);
    EXPECT_EQ(Scan(&r), 0);

    material->SetDirty(DIRTYFLAGS_DATA);
    EXPECT_EQ(Scan(&r), 2);
    EXPECT_EQ(ReasonBits(r), 1 << 3) << "only the material";

    // Written past the change counters: only the attribute sum can see it.
    cube->GetDataInstance()->SetInt32(OBJECT_COLORMODE, 1);
    // Both writes go straight to the container and leave the object's change counters alone, so a
    // tracker that compared only counters would report 0 here.
    cube->GetDataInstance()->Set(OBJECT_COLOR, HostVariant(Vector(1, 0, 0)));
    EXPECT_EQ(Scan(&r), 2);
    EXPECT_EQ(ReasonBits(r), 1 << 6);

    const std::string oldName = Meshes().begin()->second->uniqueName;
    // The name belongs to the link, so a rename retires the old link and makes a new one. Links
    // are numbered in order, so the new number equals the count before the rename, which the
    // expected "Sphere@" name uses.
    ball->SetName(HostString("Sphere"));
    EXPECT_EQ(Scan(&r), 2);
    EXPECT_TRUE(r.objectsChanged);
    EXPECT_EQ(tracker.LinkCount(), links + 1) << "a renamed object gets a new link";
    std::vector<std::string> names;
    for (const auto& e : Meshes())
        names.push_back(e.second->uniqueName);
    EXPECT_EQ(names, (std::vector<std::string>{"shot.kxd:Cube@0", "shot.kxd:Sphere@" + std::to_string(links)}));

    // Reset forgets links, sums and the scan count, so the next scan reports the same as the
    // first: level 2 with new links as its only reason.
    tracker.Reset();
    EXPECT_EQ(tracker.ScanCount(), 0u);
    EXPECT_EQ(Scan(&r), 2);
    EXPECT_EQ(ReasonBits(r), 1);
}

// A graph material shows what its reference nodes link: a change there is a material change.
TEST_F(ObjectTrackerTest, MaterialsReferencedByGraphMaterialsCount)
{
    // Both plug-in types have to be registered before the materials and nodes below can be
    // created, since the host makes their data through these allocators.
    for (const auto& [kind, id, allocator] :
         {std::tuple{PluginKind::Material, ID_GRAPH_MATERIAL, &AllocatePluginData<GraphMaterial>},
          std::tuple{PluginKind::GraphNode, Int32(ID_GV_REFERENCE), &AllocatePluginData<GraphReferenceNodeData>}}) {
        PluginRegistration reg;
        reg.kind = kind;
        reg.id = id;
        reg.name = HostString("test");
        reg.allocator = allocator;
        ASSERT_TRUE(host().RegisterPlugin(reg));
    }
    Object* cube = Mesh("Cube");
    HostMaterial* shown = doc().AddMaterial(ID_GRAPH_MATERIAL, "Shown");
    HostMaterial* used = doc().AddMaterial(ID_GRAPH_MATERIAL, "Used");
    HostMaterial* further = doc().AddMaterial(ID_GRAPH_MATERIAL, "Further");
    cube->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, shown);
    // Builds the chain Shown, Used, Further with one reference node per step. Cube's tag links
    // only Shown, so Used is one reference away from the cube and Further is two.
    for (auto [from, to] : {std::pair{shown, used}, std::pair{used, further}}) {
        HostNodeMaster* master = GetGraphMaterialNodeMaster(from);
        // A material without a node master gives null here, and the assertion below then stops the
        // test before the null is used.
        HostGraphNode* reference = master ? master->CreateNode(nullptr, ID_GV_REFERENCE, 0, 0) : nullptr;
        ASSERT_TRUE(reference);
        reference->GetOperatorContainer()->SetLink(REFERENCENODE_LINK, to);
    }
    ChangeReasons r;
    // The first scan's level does not matter. It only sets the baseline, and the scan after it
    // confirms that the chain itself is stable before anything is changed.
    Scan(&r);
    EXPECT_EQ(Scan(&r), 0);
    // Marks each referenced material in turn. Had the tracker followed references only one deep,
    // the pass for Further would return 0.
    for (HostMaterial* m : {used, further}) {
        m->SetDirty(DIRTYFLAGS_DATA);
        EXPECT_EQ(Scan(&r), 2) << m->GetName().ToUtf8();
        EXPECT_EQ(ReasonBits(r), 1 << 3);
    }
}

// Which tags and materials are on a path counts, not only the sum of their change counts: each
// step below leaves the sum of the tags' or the materials' counts as it was. Only the leaf's own
// count sees its tag list change; a parent's tags are the only trace of a change on the parent.
TEST_F(ObjectTrackerTest, TagsAndMaterialsCountByIdentity)
{
    Object* parent = doc().AddObject(Onull, "Parent");
    // This pointer and the compositing one below are reassigned by steps that destroy their tag
    // and add another, so they refer to the tag currently on the object.
    kxhost::Tag* parentCompositing = parent->AddTag(kCompositingTag);
    Object* cube = Mesh("Cube", parent);
    kxhost::Tag* compositing = cube->AddTag(kCompositingTag);
    auto* red = doc().AddMaterial(Mmaterial, "Red");
    auto* blue = doc().AddMaterial(Mmaterial, "Blue");
    HostTag* texture = cube->AddTag(Ttexture);
    texture->GetDataInstance()->SetLink(1010, red);
    // Set by the first step and destroyed by the second, so the steps only work in the order
    // listed.
    kxhost::Tag* parentTag = nullptr;

    struct Step {
        const char* what;
        std::function<void()> change;
        uint8_t reasons;
    };
    // The lambdas capture by reference and run later in the loop, one after the other on the same
    // document. Each step starts from what the previous one left behind.
    const Step steps[] = {
        {"an object tag with change count 0 inserted on the parent",
         [&] {
             // Made directly rather than with AddTag, so that its change count is 0 and it adds
             // nothing to a sum of counts. The check after the insert confirms that condition.
             parentTag = new kxhost::Tag(kObjectTag);
             ASSERT_TRUE(parent->InsertTag(parentTag, nullptr));
             ASSERT_EQ(parentTag->GetDirty(DIRTYFLAGS_ALL), 0u);
         },
         1},
        {"that tag removed", [&] { parentTag->Destroy(); }, 1},
        {"the parent's compositing tag swapped for one with an equal count",
         [&] {
             // Remembers the old tag's count so that the assertion can prove the new tag has the
             // same one. Without that the step might pass on the count alone and say nothing about
             // identity.
             const UInt32 count = parentCompositing->GetDirty(DIRTYFLAGS_ALL);
             parentCompositing->Destroy();
             parentCompositing = parent->AddTag(kCompositingTag);
             ASSERT_EQ(parentCompositing->GetDirty(DIRTYFLAGS_ALL), count);
         },
         1},
        {"the compositing tag swapped for a new one",
         [&] {
             compositing->Destroy();
             compositing = cube->AddTag(kCompositingTag);
         },
         1},
        {"the material tag relinked", [&] { texture->GetDataInstance()->SetLink(1010, blue); }, 1 << 3},
        {"every material overridden by another",
         [&] {
             // By now the cube's tag links Blue, after the step before, so overriding with Red
             // does change the material in use. The setting stays in the frame, which is why the
             // second scan in the loop returns 0.
             frame.materialOverride.state = 2;
             frame.materialOverride.exceptListed = 1;
             frame.materialOverride.overrideMaterial = HostLink(red->GetMarker());
         },
         1 << 3},
    };
    ChangeReasons r;
    ASSERT_EQ(Scan(&r), 2);
    ASSERT_EQ(Scan(&r), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        EXPECT_EQ(Scan(&r), 2);
        EXPECT_EQ(ReasonBits(r), step.reasons);
        EXPECT_EQ(Scan(&r), 0) << "and nothing after it";
    }
}

TEST_F(ObjectTrackerTest, RecordsCarryNamesMatrixAndColour)
{
    // Objects are added in the order Group, Cube, Grey and get links 0, 1 and 2, hence the keys
    // "0/1" and "0/2".
    Object* group = doc().AddObject(Onull, "Group");
    group->SetMl(At(10));
    Object* cube = Mesh("Cube", group);
    cube->SetMl(At(1, 2, 3));
    // Colour mode 2 makes the record take the object's own colour, here red. Grey stays at mode 0
    // and falls back to the 0.5 grey that Scan sets as the frame's default.
    cube->GetDataInstance()->SetInt32(OBJECT_COLORMODE, 2);
    cube->SetParameter(DescriptionId(OBJECT_COLOR), HostVariant(Vector(1, 0, 0)), 0);
    cube->AddTag(kObjectTag);
    Mesh("Grey", group); // colour mode 0: the document's default colour

    Scan();
    ASSERT_EQ(Keys(Meshes()), (std::vector<std::string>{"0/1", "0/2"}));
    const TrackedObject& t = *Meshes().at("0/1");
    EXPECT_EQ(t.uniqueName, "shot.kxd:Group.Cube@1");
    EXPECT_EQ(t.longName, "shot.kxd:Group.Cube");
    EXPECT_EQ(t.GetName(), "Group.Cube");
    // The world matrix combines the path: the group's 10 and the cube's 1 add up to 11 on x, and y
    // and z come from the cube alone.
    EXPECT_EQ(t.worldMatrix, At(11, 2, 3));
    EXPECT_EQ(t.colour[0], 1.0f);
    EXPECT_EQ(t.colour[1], 0.0f);
    // TRACKED_DERIVED is part of the mask but not of the expected value, so this also checks that
    // an ordinary record does not carry it.
    EXPECT_EQ(t.flags & (TRACKED_FILLED | TRACKED_VALID_TRANSFORM | TRACKED_OBJECT_TAG | TRACKED_DERIVED),
              TRACKED_FILLED | TRACKED_VALID_TRANSFORM | TRACKED_OBJECT_TAG);
    EXPECT_EQ(Meshes().at("0/2")->colour[0], 0.5f);
}

TEST_F(ObjectTrackerTest, TwoInstancesTwoKeysOneUniqueName)
{
    Object* cube = Mesh("Cube");
    Instance("A", cube)->SetMl(At(1));
    Instance("B", cube)->SetMl(At(2));
    Scan();
    // The cube has link 0 and the instances have 1 and 2. The key spells out the whole path and
    // tells the records apart, while the unique name uses only the leaf and its link id and is
    // therefore shared.
    ASSERT_EQ(Keys(Meshes()), (std::vector<std::string>{"0", "1/^0", "2/^0"}));
    const TrackedObject& a = *Meshes().at("1/^0");
    const TrackedObject& b = *Meshes().at("2/^0");
    EXPECT_EQ(a.uniqueName, b.uniqueName);
    EXPECT_EQ(a.uniqueName, "shot.kxd:Cube@0");
    EXPECT_EQ(a.longName, "shot.kxd:A.Cube");
    EXPECT_EQ(b.longName, "shot.kxd:B.Cube");
    // A target reached through an instance takes the place of that instance, so both records share
    // one cube but stand at x = 1 and x = 2.
    EXPECT_EQ(a.worldMatrix, At(1));
    EXPECT_EQ(b.worldMatrix, At(2));
    EXPECT_EQ(a.flaggedCount, 1u);
}

TEST_F(ObjectTrackerTest, RenderModeAlongThePath)
{
    // A mode set on the child beats the parent's, and a child left at the default inherits it. So
    // an "on" child below an "off" parent is tracked while a default child below the same parent
    // is not.
    struct Case {
        Int32 parent;
        Int32 child;
        bool tracked;
    };
    for (const Case& c : {Case{MODE_ON, MODE_OFF, false}, Case{MODE_OFF, MODE_DEFAULT, false},
                          Case{MODE_OFF, MODE_ON, true}, Case{MODE_DEFAULT, MODE_DEFAULT, true}}) {
        // Each case starts from an empty document. The host table is attached again after the
        // reset, and the tracker is reset too because its links refer to objects of the previous
        // case.
        host().Reset();
        kx::AttachHost(host().Table());
        tracker.Reset();
        Object* parent = doc().AddObject(Onull, "Parent");
        parent->SetMode(OBJECT_MODE_RENDER, c.parent);
        Mesh("Child", parent)->SetMode(OBJECT_MODE_RENDER, c.child);
        Scan();
        EXPECT_EQ(Meshes().size(), c.tracked ? 1u : 0u) << c.parent << " " << c.child;
    }
}

TEST_F(ObjectTrackerTest, MultiInstancesExpandIntoDerivedRecords)
{
    Object* cube = Mesh("Cube");
    MultiInstance("Three", cube, {0, 1, 2});
    Scan();
    // The cube keeps its own record "0" beside the three placements. The first placement is the
    // base record and is not derived; the ones after it are marked as derived.
    ASSERT_EQ(Keys(Meshes()), (std::vector<std::string>{"0", "1/^0#0", "1/^0#1", "1/^0#2"}));
    EXPECT_FALSE(Meshes().at("1/^0#0")->flags & TRACKED_DERIVED);
    EXPECT_TRUE(Meshes().at("1/^0#2")->flags & TRACKED_DERIVED);
    EXPECT_EQ(Meshes().at("1/^0#2")->worldMatrix, At(2));
    EXPECT_EQ(Meshes().at("1/^0#2")->longName, "shot.kxd:Three.Cube$2");
    EXPECT_FLOAT_EQ(Meshes().at("1/^0#2")->colour[0], 0.2f) << "the placement's colour";
    EXPECT_FLOAT_EQ(Meshes().at("0")->colour[0], 0.5f) << "the cube itself has the default colour";
}

TEST_F(ObjectTrackerTest, NestedMultiInstancesMultiply)
{
    Object* cube = Mesh("Cube");
    // The links are 0 for the cube, 1 for Inner and 2 for Outer, so keys that begin with "2/" are
    // the ones reached through Outer.
    Object* inner = MultiInstance("Inner", cube, {0, 10, 20});
    MultiInstance("Outer", inner, {0, 100});
    Scan();
    // The cube, inner's 3 placements, and outer (2) x inner (3): a base record and 5 derived ones.
    ASSERT_EQ(Meshes().size(), 10u);
    size_t nested = 0, derived = 0;
    for (const auto& e : Meshes()) {
        // Keeps the paths that start at Outer. Its 2 placements times Inner's 3 make 6, of which
        // one is the base record and 5 are derived.
        if (e.first.rfind("2/", 0) != 0)
            continue;
        ++nested;
        derived += (e.second->flags & TRACKED_DERIVED) ? 1 : 0;
    }
    EXPECT_EQ(nested, 6u);
    EXPECT_EQ(derived, 5u);
    // Reads as Outer, its placement 1 (x = 100) of Inner, and Inner's placement 2 (x = 20) of the
    // cube. The expected matrix is At(20), not At(120), because the placements along the path are
    // not combined.
    EXPECT_EQ(Meshes().count("2/^1#1/^0#2"), 1u);
    EXPECT_EQ(Meshes().at("2/^1#1/^0#2")->worldMatrix, At(20)) << "the innermost placement replaces the matrix";
    // Unchanged: the same records again, level 0.
    ChangeReasons r;
    EXPECT_EQ(Scan(&r), 0);
    EXPECT_EQ(Meshes().size(), 10u);
}

TEST_F(ObjectTrackerTest, CloneGeneratorWithFourClones)
{
    RegisterType(PluginKind::Object, kCloneInstancer);
    Object* generator = doc().AddObject(kCloneInstancer, "Clones");
    // These settings, the clone data on the tag and the cache built below together make up the
    // generator's state. Clearing just the clone data at the end of the test is enough to make the
    // clones disappear.
    generator->GetDataInstance()->SetInt32(1025, 1);
    generator->GetDataInstance()->SetBool(1021, true);
    auto* tag = dynamic_cast<kxhost::Tag*>(generator->AddTag(TAG_CLONE_DATA));
    auto clones = std::make_shared<HostCloneData>();
    clones->count = 4;
    std::vector<Matrix> placements = {At(0), At(1), At(2), At(3)};
    // The array needs one matrix for each of the 4 clones counted above, since clone i takes its
    // placement from entry i.
    ASSERT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_MATRIX, placements.data(), 4));
    tag->SetCloneData(clones);

    auto cache = std::unique_ptr<Object>(static_cast<Object*>(kxhost::MakeElement(Onull).release()));
    cache->SetName(HostString("Root"));
    // Keeps a plain pointer to the root, because the next line moves its ownership into the
    // generator while children are still to be appended.
    Object* root = cache.get();
    generator->SetCache(std::move(cache));
    auto* target = static_cast<Object*>(kxhost::MakeElement(Opolygon).release());
    target->SetName(HostString("Target"));
    dynamic_cast<kxhost::PolygonObject*>(target)->ResizeObject(3, 1);
    dynamic_cast<kxhost::PolygonObject*>(target)->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
    root->Children().Append(target);
    // Builds the instances the host would put in the cache, each linking the same target and
    // storing its clone number in field 440000062. The test expects them not to be tracked a
    // second time beside the records made from the clone data.
    for (int i = 0; i < 4; ++i) {
        auto* inst = static_cast<Object*>(kxhost::MakeElement(Oinstance).release());
        inst->SetName(HostString(("Clone" + std::to_string(i)).c_str()));
        inst->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, target);
        inst->GetDataInstance()->SetInt32(440000062, i);
        root->Children().Append(inst);
    }
    // The cache was put together piece by piece without going through the document's own calls, so
    // the document is told before the scan that its structure is different.
    doc().StructureChanged();

    Scan();
    // The target itself and one derived record per clone; the clone instances stand down.
    std::vector<std::string> keys = Keys(Meshes());
    ASSERT_EQ(keys.size(), 5u);
    // The generator, the cache root and the target have links 0, 1 and 2. The target has a record
    // of its own under "0/1/2", and clone i adds "#i" to that key, giving five in all.
    EXPECT_EQ(keys[0], "0/1/2");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(keys[size_t(i) + 1], "0/1/2#" + std::to_string(i));
    EXPECT_EQ(Meshes().at("0/1/2#3")->worldMatrix, At(3));
    EXPECT_EQ(Meshes().at("0/1/2#3")->longName, "shot.kxd:Clones.Root#0.Target#1$3") << "cache numbers and the clone index";
    EXPECT_TRUE(Meshes().at("0/1/2#3")->flags & TRACKED_DERIVED);

    // Clone data that is gone: the clones do not render.
    tag->SetCloneData(nullptr);
    Scan();
    EXPECT_EQ(Keys(Meshes()), (std::vector<std::string>{"0/1/2"}));
}

TEST_F(ObjectTrackerTest, DegenerateMatrixIsNotTracked)
{
    Object* flat = Mesh("Flat");
    Matrix m;
    // One zero axis flattens the object, so its matrix has no inverse and the walk makes no mesh
    // record for it. It still uses up link 0, which is why Fine appears as "1".
    m.v3 = Vector(0, 0, 0);
    flat->SetMl(m);
    Mesh("Fine");
    Scan();
    EXPECT_EQ(Keys(Meshes()), (std::vector<std::string>{"1"}));

    // Placed by a render instance, the placement replaces the flat matrix; a flat placement of an
    // expandable path stays, as a source-only record.
    Object* holder = MultiInstance("Holder", flat, {0, 1});
    // The first placement is flat and the second is a plain move to x = 1. This tests the
    // placement's own matrix, since the target's flat matrix no longer matters once a placement
    // replaces it.
    std::vector<Matrix> placements = {m, At(1)};
    // Replaces the placements made by the helper and passes no colours, so a placement list
    // without colours has to be accepted too.
    holder->SetInstances(placements, {});
    Scan();
    ASSERT_EQ(Keys(Meshes()), (std::vector<std::string>{"1", "2/^0#0", "2/^0#1"}));
    EXPECT_EQ(Meshes().at("2/^0#0")->flags & (TRACKED_VALID_TRANSFORM | TRACKED_SOURCE_ONLY), TRACKED_SOURCE_ONLY);
    EXPECT_EQ(Meshes().at("2/^0#1")->flags & (TRACKED_VALID_TRANSFORM | TRACKED_SOURCE_ONLY), TRACKED_VALID_TRANSFORM);
}

TEST_F(ObjectTrackerTest, SelectionModes)
{
    Object* a = Mesh("A");
    Object* group = doc().AddObject(Onull, "Group");
    Object* b = Mesh("B", group);
    doc().AddObject(Olight, "Lamp");

    // The option lives in the frame and applies to the scans that follow until it is set again.
    frame.iprOptions.selectionMode = SELECT_SELF;
    Scan();
    EXPECT_TRUE(Meshes().empty()) << "an empty selection tracks nothing";
    EXPECT_TRUE(frame.objectSets[ITEM_LIGHT].empty());

    a->SetBits(a->GetBits() | BIT_ACTIVE);
    // The group is a null object and adds no mesh itself, so while only direct selection counts,
    // the result is A alone. B is not selected and appears only once ancestors are taken into
    // account.
    group->SetBits(group->GetBits() | BIT_ACTIVE);
    Scan();
    EXPECT_EQ(Meshes().size(), 1u) << "only A itself is selected";

    frame.iprOptions.selectionMode = SELECT_WITH_ANCESTORS;
    Scan();
    EXPECT_EQ(Meshes().size(), 2u) << "B is below the selected group";

    // The lamp is not selected, yet this flag brings it in. When the opposite flag is set as well,
    // a few lines below, that one wins and the light table is empty.
    frame.iprOptions.selectionMode = SELECT_SELF | SELECT_LIGHTS_ALWAYS;
    Scan();
    EXPECT_EQ(frame.objectSets[ITEM_LIGHT].size(), 1u);
    frame.iprOptions.selectionMode = SELECT_SELF | SELECT_LIGHTS_ALWAYS | SELECT_LIGHTS_NEVER;
    Scan();
    EXPECT_TRUE(frame.objectSets[ITEM_LIGHT].empty());

    HostObjectSet set;
    CollectDocumentObjects(set, &doc(), SELECT_SELF | SELECT_ADD_TOP_ANCESTORS);
    b->SetBits(b->GetBits() | BIT_ACTIVE);
    // The set is filled afresh on each call rather than added to, which the last call shows: with
    // mode 0 it comes back empty although it held three objects.
    CollectDocumentObjects(set, &doc(), SELECT_ADD_TOP_ANCESTORS);
    EXPECT_EQ(set.size(), 3u) << "A, Group and B; the group is B's top ancestor";
    CollectDocumentObjects(set, &doc(), 0);
    EXPECT_TRUE(set.empty());
}

TEST_F(ObjectTrackerTest, InteractiveFramesSkipStatusBit78)
{
    Object* hidden = Mesh("Hidden");
    Object* lamp = doc().AddObject(Olight, "Lamp");
    kxhost::SetStatusBit(hidden, STATUSBIT_78, true);
    kxhost::SetStatusBit(lamp, STATUSBIT_78, true);
    Scan();
    EXPECT_EQ(Meshes().size(), 1u) << "final frames keep it";
    // Nothing in the document changes between the two scans. Only the frame kind does, so the mesh
    // drops out because of the combination of the bit and an interactive frame.
    frame.frameKind = FRAME_IPR;
    Scan();
    EXPECT_TRUE(Meshes().empty());
    EXPECT_EQ(frame.objectSets[ITEM_LIGHT].size(), 1u) << "lights excepted";
}

TEST_F(ObjectTrackerTest, GeneratorThatConsumesItsChildren)
{
    RegisterType(PluginKind::Object, kLightObject);
    Object* cloner = doc().AddObject(kCloner, "Cloner");
    // The host marks what a generator consumes as kept out of renders.
    Object* input = Mesh("Input", cloner);
    input->SetBits(input->GetBits() | BIT_IGNORE_FOR_RENDER);
    // Two lights below the same generator: one of a registered plug-in type and one of the host's
    // own type. The test expects only the host light to be tracked.
    doc().AddObject(kLightObject, "Olw", cloner);
    doc().AddObject(Olight, "HostLamp", cloner);
    auto cache = std::unique_ptr<Object>(static_cast<Object*>(kxhost::MakeElement(Opolygon).release()));
    cache->SetName(HostString("Generated"));
    // One polygon is enough for the cache object to count as a mesh. Its indices are left as
    // created because the tracker is not asked about its shape.
    dynamic_cast<kxhost::PolygonObject*>(cache.get())->ResizeObject(3, 1);
    cloner->SetCache(std::move(cache));
    doc().StructureChanged();
    Scan();
    // The cache is tracked through the generator, its input is not.
    ASSERT_EQ(Meshes().size(), 1u);
    // The name shows the route through the generator: a "Cache" part stands between the generator
    // and the cached object. The cloner has link 0 and the cached object link 1.
    EXPECT_EQ(Meshes().begin()->second->uniqueName, "shot.kxd:Cloner.Cache.Generated@1");
    // The lights below: the plug-in's is an input of the generator, the host light is kind 4.
    std::vector<std::string> lights;
    for (const auto& e : frame.objectSets[ITEM_LIGHT])
        lights.push_back(e.second->GetName());
    EXPECT_EQ(lights, (std::vector<std::string>{"Cloner.HostLamp"}));
}

TEST_F(ObjectTrackerTest, EntryRecomputedUnderAnotherParent)
{
    Object* cube = Mesh("Cube");
    Object* a = Instance("A", cube);
    a->GetDataInstance()->SetFloat(OBJECT_VISIBILITY, 0.5);
    a->AddTag(kObjectTag);
    Object* b = Instance("B", cube);
    (void)b;

    // One entry vector for both paths, as a pass that reuses its entries does.
    ObjectPathEntries entries(2);
    PathEntryScratch scratch;
    // An entry reads its parent's entry while it is set, so the path has to be filled from root to
    // leaf. Here A's visibility of 0.5 passes on to the cube unchanged, because the cube itself is
    // fully visible.
    entries[0].Set(a, nullptr, scratch);
    entries[1].Set(cube, &entries[0], scratch);
    EXPECT_DOUBLE_EQ(entries[1].visibility, 0.5);
    EXPECT_EQ(entries[1].tagFlags & 1, 1);
    entries[0].Set(b, nullptr, scratch);
    // The entry already holds the same cube from the path through A. If it kept its values because
    // the object is the same, it would carry on with 0.5 and A's tag flag.
    entries[1].Set(cube, &entries[0], scratch);
    EXPECT_DOUBLE_EQ(entries[1].visibility, 1.0) << "the cube reached through B takes B's visibility";
    EXPECT_EQ(entries[1].tagFlags & 1, 0) << "and not A's object tag";

    // The same through the tracker's re-resolution of its paths, which shares one entry vector.
    Scan();
    // The tables have to be emptied before the paths are resolved again, so that the checks below
    // see the records this pass makes and not the scan's.
    frame.ClearObjectSets();
    tracker.ResolveObjects(frame);
    ASSERT_EQ(Meshes().size(), 3u);
    EXPECT_FLOAT_EQ(Meshes().at("1/^0")->visibility, 0.5f);
    EXPECT_TRUE(Meshes().at("1/^0")->flags & TRACKED_OBJECT_TAG);
    EXPECT_FLOAT_EQ(Meshes().at("2/^0")->visibility, 1.0f);
    EXPECT_FALSE(Meshes().at("2/^0")->flags & TRACKED_OBJECT_TAG);
}

// The walk reaches the cube below P and, right after, through the instance A: the second entry
// keeps what the cube holds and takes visibility and tag flags from A, and a change of A's
// visibility is seen.
TEST_F(ObjectTrackerTest, ObjectReachedAgainUnderAnInstanceTakesTheInstancesValues)
{
    Object* p = doc().AddObject(Onull, "P");
    p->AddTag(kCompositingTag);
    Object* cube = Mesh("Cube", p);
    cube->SetMl(At(0, 7));
    Object* a = Instance("A", cube);
    // The two paths give the cube different places: below P it stands at its own (0, 7, 0), while
    // through A it stands at the instance's (100, 0, 0) and its own 7 on y is not added.
    a->SetMl(At(100));
    a->GetDataInstance()->SetFloat(OBJECT_VISIBILITY, 0.5);
    a->AddTag(kObjectTag);

    ASSERT_EQ(Scan(), 2);
    ASSERT_EQ(Meshes().size(), 2u);
    const TrackedObject* direct = nullptr;
    const TrackedObject* viaA = nullptr;
    for (const auto& [key, record] : Meshes())
        (record->objectPath.front().object == p ? direct : viaA) = record;
    // The loop chooses which pointer to fill by the first object of the path. This assertion fails
    // if either of the two paths was not found.
    ASSERT_TRUE(direct && viaA);
    EXPECT_EQ(viaA->objectPath.front().object, a);
    EXPECT_FLOAT_EQ(direct->visibility, 1.0f);
    EXPECT_TRUE(direct->flags & TRACKED_COMPOSITING_TAG);
    EXPECT_FALSE(direct->flags & TRACKED_OBJECT_TAG);
    EXPECT_FLOAT_EQ(viaA->visibility, 0.5f);
    EXPECT_TRUE(viaA->flags & TRACKED_OBJECT_TAG);
    EXPECT_FALSE(viaA->flags & TRACKED_COMPOSITING_TAG);
    EXPECT_EQ(direct->worldMatrix.off, Vector(0, 7, 0));
    EXPECT_EQ(viaA->worldMatrix.off, Vector(100, 0, 0));
    EXPECT_EQ(direct->longName, "shot.kxd:P.Cube");
    EXPECT_EQ(viaA->longName, "shot.kxd:A.Cube");

    ASSERT_EQ(Scan(), 0);
    // Written straight to the container, so it is the attribute sum that has to notice it. That is
    // why the expected reason is bit 6 alone and not an object change.
    a->GetDataInstance()->SetFloat(OBJECT_VISIBILITY, 0.25);
    ChangeReasons r;
    EXPECT_EQ(Scan(&r), 2);
    EXPECT_EQ(ReasonBits(r), 1 << 6);
    for (const auto& [key, record] : Meshes())
        EXPECT_FLOAT_EQ(record->visibility, record->objectPath.front().object == a ? 0.25f : 1.0f) << key;
}

TEST_F(ObjectTrackerTest, ResolveObjectsRebuildsRecordsForASample)
{
    Object* cube = Mesh("Cube");
    Mesh("Gone");
    Scan();
    ASSERT_EQ(Meshes().size(), 2u);
    // Remembers how many records the scan gave out, so that the last check can show that resolving
    // takes new records instead of overwriting the scan's.
    const size_t scanned = tracker.RecordsHandedOut();
    frame.ClearObjectSets();
    cube->SetMl(At(4));
    // Removes Gone, the last object, without a new scan, so the tracker still has its path.
    // Resolving has to drop that path instead of reaching into the destroyed object.
    doc().Objects().Last()->Destroy();
    doc().StructureChanged();
    tracker.ResolveObjects(frame);
    ASSERT_EQ(Keys(Meshes()), (std::vector<std::string>{"0"})) << "a path that no longer resolves is dropped";
    EXPECT_EQ(Meshes().at("0")->worldMatrix, At(4));
    EXPECT_GT(tracker.RecordsHandedOut(), scanned) << "handed out behind the scan's records";
}

// Point-cloud sources that do not render themselves are found by the source walk only; every
// motion sample must find them the same way, or their geometry stays at the first sample.
TEST_F(ObjectTrackerTest, ResolveObjectsKeepsHiddenAndFlatInstanceSources)
{
    constexpr Int32 kCloud = 1040502;
    constexpr Int32 kParticleSource = 641040186;
    RegisterType(PluginKind::Object, kCloud);
    // The handler answers with this array. Its one slot is filled further down for each case,
    // after the source object exists and before the scan asks for it.
    uint64_t sources[1] = {0};
    kxhost::SetElementMessageHandler(kCloud, [&](HostElement&, Int32 id, void* data) {
        auto* query = static_cast<BaseContainer*>(data);
        if (id != MSG_INSTANCE_QUERY || query->GetInt32(1001) != 2)
            return false;
        query->SetBool(1002, true);
        query->SetInt32(2001, 0);
        query->SetInt64(2002, 1);
        query->SetPointer(2003, sources);
        return true;
    });
    struct Case {
        const char* what;
        bool hidden;
        double scale;
    };
    for (const Case& c : {Case{"hidden", true, 1.0}, Case{"zero scale", false, 0.0}}) {
        SCOPED_TRACE(c.what);
        // The tracker lets go of its links before the objects of the previous case are destroyed,
        // and both cases then start from an empty document.
        tracker.Reset();
        while (doc().Objects().first)
            doc().Objects().first->Destroy();
        doc().StructureChanged();
        Object* cloud = doc().AddObject(kCloud, "Cloud");
        cloud->GetDataInstance()->SetInt32(kParticleSource, 1);
        Object* source = Mesh("Source");
        if (c.hidden)
            source->SetMode(OBJECT_MODE_RENDER, MODE_OFF);
        // A scale of 1.0 gives the identity and a scale of 0.0 gives three zero axes. In the first
        // case the source is left out because it is hidden, in the second because it is flat.
        Matrix m;
        m.v1 = Vector(c.scale, 0, 0);
        m.v2 = Vector(0, c.scale, 0);
        m.v3 = Vector(0, 0, c.scale);
        source->SetMl(m);
        // The pointer is converted to HostObject before it becomes an integer, because the base
        // part of an object may have another address than the derived one and the integer has to
        // lead back to a HostObject.
        sources[0] = uint64_t(uintptr_t(static_cast<HostObject*>(source)));

        // Finds records by their leaf object and not by key, and returns all of them, so a source
        // that was tracked twice would fail the size checks.
        auto sourceRecords = [&] {
            std::vector<const TrackedObject*> found;
            for (const auto& [key, record] : Meshes())
                if (record->Leaf() == source)
                    found.push_back(record);
            return found;
        };
        Scan();
        ASSERT_EQ(frame.objectSets[ITEM_POINT_CLOUD].size(), 1u);
        ASSERT_EQ(sourceRecords().size(), 1u);
        EXPECT_TRUE(sourceRecords()[0]->flags & TRACKED_SOURCE_ONLY);

        frame.ClearObjectSets();
        // Moves the source between the scan and the sample. A record that still had the first
        // sample's matrix would report 0 instead of 4 on x.
        m.off = Vector(4, 0, 0);
        source->SetMl(m);
        tracker.ResolveObjects(frame);
        const auto sampled = sourceRecords();
        ASSERT_EQ(sampled.size(), 1u) << "the source is found at the later sample";
        EXPECT_TRUE(sampled[0]->flags & TRACKED_SOURCE_ONLY);
        EXPECT_EQ(sampled[0]->worldMatrix.off, Vector(4, 0, 0));
        EXPECT_EQ(frame.objectSets[ITEM_POINT_CLOUD].size(), 1u);
    }
    // The handler refers to the local sources array, so it is removed before the test returns.
    kxhost::SetElementMessageHandler(kCloud, {});
}

// --- the walker's fixture documents ---

TEST_F(ObjectTrackerTest, WalkerFixtureDocuments)
{
    struct Case {
        const char* file;
        size_t meshes;
        size_t lights;
        size_t skies;
    };
    // The columns are the file and the number of meshes, lights and skies expected. kinds.kxd has
    // to stay last, because the checks after the loop go on with the document that is loaded then.
    const Case cases[] = {
        {"walker/empty.kxd", 0, 0, 0},
        // Cube itself, Plain, the render instance (5 placements), the lamp; the lamp's instance is
        // not walked, RenderNone has no placements and Ignored is left out.
        {"walker/instances.kxd", 7, 1, 0},
        // Polygon objects without polygons render nothing.
        {"walker/caches.kxd", 0, 0, 0},
        {"walker/disabled.kxd", 0, 0, 0},
        {"walker/self_instance.kxd", 0, 0, 0},
        {"walker/hook_objects.kxd", 0, 0, 0},
        {"walker/multi_instances.kxd", 0, 0, 0},
        {"walker/clones.kxd", 0, 0, 0},
        // Cube, its instance and the group's child; the host environment is kind 6 while render
        // setting 20924 is off.
        {"tracker/kinds.kxd", 3, 1, 1},
    };
    for (const Case& c : cases) {
        std::string error;
        auto loaded = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/" + c.file, error);
        ASSERT_NE(loaded, nullptr) << error;
        // The host takes over the loaded document, and the tracker is reset afterwards so that
        // link numbers and sums do not carry over from the previous file.
        host().SetActiveDocument(std::move(loaded));
        tracker.Reset();
        ChangeReasons r;
        const int first = Scan(&r);
        EXPECT_EQ(Meshes().size(), c.meshes) << c.file;
        EXPECT_EQ(frame.objectSets[ITEM_LIGHT].size(), c.lights) << c.file;
        EXPECT_EQ(frame.objectSets[ITEM_SKY].size(), c.skies) << c.file;
        // With nothing to track, even a first scan reports 0: the level follows from the tracked
        // records and not from the document being new.
        EXPECT_EQ(first, c.meshes + c.lights + c.skies > 0 ? 2 : 0) << c.file;
        EXPECT_EQ(Scan(&r), 0) << c.file;
        EXPECT_EQ(ReasonBits(r), 0) << c.file;
    }
    // With 20924 on, the host environment is a light.
    frame.renderSettings.SetBool(20924, true);
    Scan();
    // The environment moves from one table to the other: the sky count falls from 1 to 0 and the
    // light count rises from 1 to 2.
    EXPECT_EQ(frame.objectSets[ITEM_LIGHT].size(), 2u);
    EXPECT_TRUE(frame.objectSets[ITEM_SKY].empty());
}

TEST_F(ObjectTrackerTest, AnInstanceThatContainsItselfIsWarnedAboutOnce)
{
    log.Attach();
    std::string error;
    auto loaded = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/walker/self_instance.kxd", error);
    ASSERT_NE(loaded, nullptr) << error;
    host().SetActiveDocument(std::move(loaded));
    // Counts warnings by the start of their text and leaves out the target's name, since the
    // instances in the file link different targets.
    auto warnings = [&](const std::string& instance) {
        return log.Count(LW_LOG_WARNING, "Object '" + instance + "': Instance of '");
    };
    // An instance of its parent, of itself, and two instances of each other: each closes a cycle
    // when the walk starts above it.
    Scan();
    // The second scan meets the same cycles again, and the counts below show that it does not
    // repeat the warnings.
    Scan();
    for (const char* instance : {"SelfRef", "Loop", "A", "B"})
        EXPECT_EQ(warnings(instance), 1u) << instance;
    EXPECT_TRUE(log.Has("Object 'Loop': Instance of 'Loop' contains itself and renders nothing.", LW_LOG_WARNING));

    // Mended and made again: warned about again.
    HostObject* loop = nullptr;
    // Searches the top level only, which is enough because Loop sits there. The assertion below
    // stops the test if the fixture file no longer has it.
    for (HostObject* o = doc().GetFirstObject(); o; o = o->GetNext())
        if (HostToStdString(o->GetName()) == "Loop")
            loop = o;
    ASSERT_NE(loop, nullptr);
    Object* cube = Mesh("Cube");
    loop->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, cube);
    Scan();
    EXPECT_EQ(Meshes().size(), 2u) << "the cube and its instance";
    // A warning is held back only while its cycle lasts. Loop was free of its cycle for one scan,
    // so closing it again gives a second warning, while A stayed in its cycle throughout and
    // remains at one.
    loop->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, loop);
    Scan();
    EXPECT_EQ(warnings("Loop"), 2u);
    EXPECT_EQ(warnings("A"), 1u);
}

// --- rescans that reuse the last scan's records and tables ---

// Each change made between two scans of an unchanged document: the rescan that reuses the last
// scan's tables must still see it and leave the tables as a fresh scan would.
TEST_F(ObjectTrackerTest, CachedRescanSeesEachKindOfChange)
{
    struct Case {
        const char* what;
        int level;
        uint8_t reasons;
    };
    // Each row names one change with the level and the single reason bit it has to produce. The
    // text also selects the change in the code below, where a name that matches no branch is
    // treated as "new object".
    const Case cases[] = {
        {"transform", 1, 1 << 7},
        {"rename", 2, 1},
        {"material", 2, 1 << 3},
        {"parent visibility", 2, 1 << 6},
        {"new object", 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tracker.Reset();
        // Reset restarts the link numbers, and the document is emptied and built again, so in each
        // case the cube is walked first and has the key "0".
        while (doc().Objects().first)
            doc().Objects().first->Destroy();
        doc().StructureChanged();
        Object* cube = Mesh("Cube");
        auto* material = doc().AddMaterial(Mmaterial, "Red");
        cube->AddTag(Ttexture)->GetDataInstance()->SetLink(1010, material);
        // A parent seen directly and through two instance references.
        Object* parent = doc().AddObject(Onull, "Parent");
        Mesh("Ball", parent);
        Instance("A", parent);
        Instance("B", parent);

        ChangeReasons r;
        ASSERT_EQ(Scan(&r), 2);
        // The four records are the cube, the ball below its parent, and the ball once through each
        // of the instances A and B.
        ASSERT_EQ(Meshes().size(), 4u);
        ASSERT_EQ(Scan(&r), 0);
        // Takes the address of the entry inside the map, not of a copy. If the rescan emptied the
        // table and filled it again, the entry would be a new one, and the check below compares
        // these addresses.
        const auto* firstNode = &*Meshes().begin();
        ASSERT_EQ(Scan(&r), 0);
        ASSERT_EQ(&*Meshes().begin(), firstNode) << "an unchanged rescan keeps the table it filled";

        const std::string cubeKey = "0";
        if (std::string(c.what) == "transform") {
            cube->SetMl(At(5));
        } else if (std::string(c.what) == "rename") {
            cube->SetName(HostString("Box"));
        } else if (std::string(c.what) == "material") {
            material->SetDirty(DIRTYFLAGS_DATA);
        } else if (std::string(c.what) == "parent visibility") {
            parent->GetDataInstance()->SetFloat(OBJECT_VISIBILITY, 0.5);
        } else {
            Mesh("Extra");
        }
        EXPECT_EQ(Scan(&r), c.level);
        EXPECT_EQ(ReasonBits(r), c.reasons);

        // The tables hold what the change made of the records.
        if (std::string(c.what) == "transform") {
            EXPECT_EQ(Meshes().at(cubeKey)->worldMatrix, At(5));
        } else if (std::string(c.what) == "rename") {
            EXPECT_EQ(Meshes().count(cubeKey), 0u);
            // A renamed object gets a new link at the end of the numbering, so its number is the
            // link count minus one, and the old key "0" has to be gone.
            const std::string renamed = std::to_string(tracker.LinkCount() - 1);
            ASSERT_EQ(Meshes().count(renamed), 1u);
            EXPECT_EQ(Meshes().at(renamed)->uniqueName, "shot.kxd:Box@" + renamed);
        } else if (std::string(c.what) == "parent visibility") {
            // The changed object is the parent, not the ball. All three paths to the ball run
            // through that parent, so each of its records has to show 0.5.
            int halfVisible = 0;
            for (const auto& [key, record] : Meshes())
                if (record->Leaf()->GetName() == HostString("Ball")) {
                    EXPECT_FLOAT_EQ(record->visibility, 0.5f) << key;
                    ++halfVisible;
                }
            EXPECT_EQ(halfVisible, 3) << "directly and through both instances";
        } else if (std::string(c.what) == "new object") {
            EXPECT_EQ(Meshes().size(), 5u);
        }
        // The rescan must have taken the change into its baseline. Otherwise it would report the
        // same change again on each later scan.
        EXPECT_EQ(Scan(&r), 0) << "and nothing after it";
        EXPECT_EQ(ReasonBits(r), 0);
    }
}

// A rescan finds each object's link in the order the last walk asked for them; when the order
// changes, objects go or others take their place, every record still carries its own object's link.
TEST_F(ObjectTrackerTest, LinksFollowTheObjectsWhenTheWalkOrderChanges)
{
    const char* const cases[] = {"moved to the front", "inserted at the front", "replaced by a namesake", "renamed"};
    for (const char* what : cases) {
        SCOPED_TRACE(what);
        tracker.Reset();
        while (doc().Objects().first)
            doc().Objects().first->Destroy();
        doc().StructureChanged();
        std::vector<Object*> meshes;
        for (int i = 0; i < 6; ++i)
            meshes.push_back(Mesh("M" + std::to_string(i)));
        // Adds one path with two elements, so the later check also covers a target reached through
        // an instance. With the six meshes that makes seven records.
        Instance("I", meshes[4]);
        ASSERT_EQ(Scan(), 2);
        ASSERT_EQ(Scan(), 0);

        const std::string name = what;
        if (name == "moved to the front") {
            // Remove only takes the object out of the document and keeps it alive. Inserting it
            // with neither parent nor predecessor puts it at the front of the top level.
            meshes[3]->Remove();
            ASSERT_TRUE(doc().InsertObject(meshes[3], nullptr, nullptr));
        } else if (name == "inserted at the front") {
            Object* extra = Mesh("Extra");
            extra->Remove();
            ASSERT_TRUE(doc().InsertObject(extra, nullptr, nullptr));
        } else if (name == "replaced by a namesake") {
            // The freed object's place in memory may well hold the new one.
            Object* pred = meshes[1];
            // Between the destroyed object and its successor everything a quick comparison would
            // look at can be the same: the name, the position after M1, and even the address.
            meshes[2]->Destroy();
            Object* again = Mesh("M2");
            again->Remove();
            ASSERT_TRUE(doc().InsertObject(again, nullptr, pred));
        } else {
            meshes[2]->SetName(HostString("Renamed"));
        }
        doc().StructureChanged();
        ChangeReasons r;
        EXPECT_EQ(Scan(&r), 2);
        // Depending on the case the scan sees new links or merely a different set or order of
        // objects, so either reason is accepted.
        EXPECT_TRUE(r.objectsChanged || r.objectSetChanged) << int(ReasonBits(r));
        const size_t expected = name == "inserted at the front" ? 8u : 7u;
        EXPECT_EQ(Meshes().size(), expected);
        // The first pass checks the tables left by the scan that saw the change. The second checks
        // them after the rescan at the end of the loop body, which reuses what that scan stored.
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& [key, record] : Meshes()) {
                for (size_t i = 0; i < record->linkPath.size(); ++i) {
                    // linkPath and objectPath run side by side, so element i of one has to
                    // describe the same object as element i of the other.
                    const ObjectLink* link = tracker.LinkAt(record->linkPath[i].linkId);
                    ASSERT_NE(link, nullptr) << key;
                    EXPECT_EQ(link->object, record->objectPath[i].object) << key;
                    // The marker is what tells a new object from a destroyed one with the same
                    // name at the same address. The pointer and name comparisons around this one
                    // would both pass in that case.
                    EXPECT_EQ(link->link.GetTarget(), record->objectPath[i].object->GetMarker()) << key;
                    EXPECT_EQ(link->name, record->objectPath[i].object->GetName()) << key;
                }
            }
            // The scan after the change walks in the new order and finds nothing more.
            EXPECT_EQ(Scan(&r), 0);
        }
    }
}

// Tables emptied or refilled by someone else between scans are filled again.
TEST_F(ObjectTrackerTest, RescanRefillsTablesChangedOutside)
{
    Object* cube = Mesh("Cube");
    Mesh("Ball");
    Scan();
    ASSERT_EQ(Keys(Meshes()), (std::vector<std::string>{"0", "1"}));
    frame.ClearObjectSets();
    // The level stays 0 because the document did not change, but the tables still have to be
    // filled. Callers may therefore not take 0 to mean that the tables were left alone.
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Keys(Meshes()), (std::vector<std::string>{"0", "1"}));

    // A motion sample's records replace the scan's in the tables; the next scan puts its own back.
    frame.ClearObjectSets();
    // Moves the cube for the sample only and puts it back before the next scan, so a record left
    // over from the sample would be recognised by its offset of 3.
    cube->SetMl(At(3));
    tracker.ResolveObjects(frame);
    ASSERT_EQ(Meshes().size(), 2u);
    TrackedObject* sampled = Meshes().at("0");
    cube->SetMl(Matrix());
    Scan(); // the sample's records went into the sums too
    ASSERT_EQ(Meshes().size(), 2u);
    // The sample's record came from behind the scan's own records, so finding the same pointer
    // here would mean that the table still held the sample.
    EXPECT_NE(Meshes().at("0"), sampled);
    EXPECT_EQ(Meshes().at("0")->worldMatrix, Matrix());
    EXPECT_EQ(Scan(), 0);
    EXPECT_EQ(Keys(Meshes()), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(tracker.TrackedPaths().size(), 2u);

    // After ClearPending the tracked paths come back with the next scan.
    tracker.ClearPending();
    // ClearPending drops the paths but not what the tracker needs to find them again: one ordinary
    // scan brings both back.
    EXPECT_TRUE(tracker.TrackedPaths().empty());
    Scan();
    EXPECT_EQ(tracker.TrackedPaths().size(), 2u);
}

// --- host objects behind a core mesh ---

namespace {

class CoreMeshGeometry final : public SceneMeshBase {
public:
    bool Initialize(const GeometryUserSet&, const uint64_t*, SceneUpdateContext&) override { return true; }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override { return true; }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
};

// The meshes come from LW_Mesh_New and have to be released with LW_Mesh_Delete, which a plain
// delete in unique_ptr would not do.
struct CoreMeshDeleter {
    void operator()(LWMesh* mesh) const { LW_Mesh_Delete(mesh); }
};

} // namespace

TEST_F(ObjectTrackerTest, FindHostObjectsClimbsToTheCacheOwner)
{
    Object* generator = doc().AddObject(Onull, "Generator");
    auto root = std::unique_ptr<Object>(static_cast<Object*>(kxhost::MakeElement(Onull).release()));
    // Keeps a plain pointer to the cache root before its ownership moves to the generator, so that
    // a mesh can still be added below it.
    Object* cacheRoot = root.get();
    cacheRoot->SetName(HostString("Root"));
    generator->SetCache(std::move(root));
    Object* inCache = Mesh("Generated", cacheRoot);
    Object* plain = Mesh("Plain");
    Object* gone = Mesh("Gone");
    // The links are made directly and without a scan, because the search needs only the link ids
    // and the objects behind them.
    ObjectLink* cacheLink = tracker.CreateLink(inCache, ITEM_MESH_INSTANCE);
    ObjectLink* plainLink = tracker.CreateLink(plain, ITEM_MESH_INSTANCE);
    ObjectLink* goneLink = tracker.CreateLink(gone, ITEM_MESH_INSTANCE);
    ASSERT_TRUE(cacheLink && plainLink && goneLink);
    // Destroyed after its link was made, so the tracker holds a link whose object no longer exists
    // and the search has to skip it.
    gone->Destroy();
    doc().StructureChanged();

    std::unique_ptr<LWMesh, CoreMeshDeleter> meshA(LW_Mesh_New("A")), meshB(LW_Mesh_New("B"));
    const LWMesh* coreA = meshA.get();
    const LWMesh* coreB = meshB.get();
    CoreMeshGeometry a, b, c, d;
    // Three geometries share one core mesh, as happens when several host objects use the same
    // mesh. A search for it has to go through all of them and not stop at the first.
    a.coreObject = b.coreObject = c.coreObject = meshA.get();
    d.coreObject = meshB.get();
    Scene scene;
    scene.geometryBuckets.resize(1);
    // The scene's geometry is keyed by link id, and that is how the search gets from a mesh back
    // to an object. The key 99 belongs to no link, so mesh B is found in the scene but leads to no
    // object.
    scene.geometryBuckets[0] = {{uint64_t(cacheLink->linkId), &a},
                                {uint64_t(plainLink->linkId), &b},
                                {uint64_t(goneLink->linkId), &c},
                                {99, &d}};

    HostObjectSet found;
    found.insert(plain); // emptied first
    tracker.FindHostObjects(scene, found, coreA, &doc());
    EXPECT_EQ(found, (HostObjectSet{generator, plain})) << "the generator stands for its cache; a gone object is skipped";
    tracker.FindHostObjects(scene, found, coreB, &doc());
    EXPECT_TRUE(found.empty()) << "a key without a link finds nothing";
    int other = 0;
    // The address of an int serves as a mesh pointer that matches none in the scene. This holds
    // only as long as the search compares the pointer and does not read through it.
    tracker.FindHostObjects(scene, found, reinterpret_cast<const LWMesh*>(&other), &doc());
    EXPECT_TRUE(found.empty());
    // The geometries are locals of this test, so the scene lets go of them before it is destroyed.
    scene.geometryBuckets.clear();
}

TEST_F(ObjectTrackerTest, FindHostObjectsTakesThePointCloudsPlacingTheMesh)
{
    Object* unit = Mesh("Unit");
    Object* clones = doc().AddObject(Onull, "Clones");
    ObjectLink* unitLink = tracker.CreateLink(unit, ITEM_MESH_INSTANCE);
    ObjectLink* clonesLink = tracker.CreateLink(clones, ITEM_POINT_CLOUD);
    ASSERT_TRUE(unitLink && clonesLink);
    std::unique_ptr<LWMesh, CoreMeshDeleter> meshA(LW_Mesh_New("A")), sphere(LW_Mesh_New("Sphere"));
    CoreMeshGeometry a;
    a.coreObject = meshA.get();
    {
        // The inner block makes the cloud and the scene go away before the core meshes and the
        // geometry they refer to.
        ScenePointCloud cloud;
        cloud.geometryKey = uint64_t(clonesLink->linkId);
        auto* layer = kx::New<PointCloudGeometry>();
        // The layer places the same mesh that the unit has as its own geometry, so one search has
        // to return both the unit and the cloud.
        layer->instancedMesh = &a;
        cloud.layers.push_back(layer);
        Scene scene;
        scene.geometryBuckets.resize(1);
        scene.geometryBuckets[0] = {{uint64_t(unitLink->linkId), &a}};
        scene.items.resize(ITEM_POINT_CLOUD + 1);
        scene.items[ITEM_POINT_CLOUD]["doc:Clones"] = &cloud;

        HostObjectSet found;
        tracker.FindHostObjects(scene, found, meshA.get(), &doc());
        EXPECT_EQ(found, (HostObjectSet{unit, clones})) << "the instanced source and the cloud placing it";
        // Now the layer uses a generated mesh in place of the instanced one. That mesh is in no
        // geometry bucket, so it can be found through the cloud only.
        layer->instancedMesh = nullptr;
        layer->generatedMesh = sphere.get();
        tracker.FindHostObjects(scene, found, sphere.get(), &doc());
        EXPECT_EQ(found, (HostObjectSet{clones})) << "a generated sphere stands for its cloud alone";
        // With both pointers null the layer matches nothing, and a search for mesh A is back to
        // the unit alone.
        layer->generatedMesh = nullptr;
        tracker.FindHostObjects(scene, found, meshA.get(), &doc());
        EXPECT_EQ(found, (HostObjectSet{unit}));
        scene.items.clear();
        scene.geometryBuckets.clear();
    }
}

// --- scene-extension kinds ---

TEST_F(ObjectTrackerTest, VolumeObjectsBecomeTheExtensionsKind)
{
    constexpr Int32 kVolumeObject = 1038655;
    RegisterType(PluginKind::Object, kVolumeObject);
    Object* volume = doc().AddObject(kVolumeObject, "Smoke");
    // The cache gets a polygon so that it would be tracked as a mesh if the walk went into it. The
    // single entry expected in the mesh table shows that it does not.
    auto cache = std::unique_ptr<Object>(static_cast<Object*>(kxhost::MakeElement(Opolygon).release()));
    cache->SetName(HostString("Built"));
    dynamic_cast<kxhost::PolygonObject*>(cache.get())->ResizeObject(3, 1);
    volume->SetCache(std::move(cache));
    doc().StructureChanged();
    Mesh("Cube");

    SceneVolumeExtension extension;
    SceneExtensionList extensions{&extension};
    frame.sceneExtensions = &extensions;
    frame.document = &doc();
    frame.namePrefix = "shot.kxd:";
    // Extension kinds are numbered after the built-in ones, so the first extension's table is at
    // index kBuiltInItemKinds and needs one more slot. The scan is called on the tracker here
    // because the fixture's helper would cut the tables back to the built-in size.
    frame.objectSets.resize(kBuiltInItemKinds + 1);
    ChangeReasons r;
    EXPECT_EQ(tracker.Scan(frame, &r), 2);
    const TrackedObjectMap& volumes = frame.objectSets[kBuiltInItemKinds];
    ASSERT_EQ(volumes.size(), 1u);
    EXPECT_EQ(volumes.begin()->second->Leaf(), volume);
    // The kind is stored in the link as well as being shown by the table the record is in, and the
    // two have to agree.
    EXPECT_EQ(tracker.FindLink(volume)->kind, int32_t(kBuiltInItemKinds));
    ASSERT_EQ(Meshes().size(), 1u) << "the volume's cache is not walked";
    EXPECT_EQ(Meshes().begin()->second->Leaf()->GetName(), HostString("Cube"));
    EXPECT_EQ(tracker.Scan(frame, &r), 0);
    // The extension list is a local, while the frame belongs to the fixture and outlives it, so
    // the pointer is cleared before the test returns.
    frame.sceneExtensions = nullptr;
}

TEST(SceneVolumeExtension, KeepsTheWalkOutOfTheCache)
{
    // The extension reads the volume from the object itself, never from its cache.
    SceneVolumeExtension extension;
    EXPECT_STREQ(extension.TypeName(), "Volume");
    EXPECT_EQ(extension.MaterialMode(), 1);
    // The mask goes in with everything allowed. Given no object, AcceptObject refuses and has to
    // hand the mask back as it was.
    Int32 mask = SceneWalker::VisitAll;
    EXPECT_FALSE(extension.AcceptObject(nullptr, mask));
    EXPECT_EQ(mask, SceneWalker::VisitAll);
}
