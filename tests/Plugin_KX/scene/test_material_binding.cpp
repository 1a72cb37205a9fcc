// The material binding map: entry lookup, slot tables and plain material lists, rebuilds from
// the users' material scans, restrictions that disappear, and the order of the collected
// materials.
#include "support/SceneFixture.h"

#include "SceneMeshBase.h"

#include <lw/lwmesh.h>
#include <lw/lwshader.h>

#include <deque>

namespace {

// A mesh-like geometry over a core mesh of its own.
class BoundMesh final : public SceneMeshBase {
public:
    // The inherited coreObject is pointed at own, so the base class code works on the same core
    // mesh that the tests read through own.
    BoundMesh() : own(LW_Mesh_New("bound")) { coreObject = own; }
    ~BoundMesh() override
    {
        // Release has to run while own is still alive. The base destructor only starts after this
        // body, when the core mesh has already been deleted.
        SceneMeshBase::Release();
        LW_Mesh_Delete(own);
    }
    // The three overrides do no work and report success; the tests fill the bindings and material
    // lists by hand.
    bool Initialize(const GeometryUserSet&, const uint64_t*, SceneUpdateContext&) override { return true; }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override { return true; }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    // Owned here: created in the constructor and deleted in the destructor, while coreObject is
    // only a second pointer to it.
    LWMesh* own;
};

class MaterialBindingTest : public SceneFixture {
protected:
    void TearDown() override
    {
        // One release for each Material() call, including repeated names, and done before the base
        // fixture is torn down.
        for (LWMaterial* m : made)
            LW_Material_Release(m);
        SceneFixture::TearDown();
    }
    LWMaterial* Material(const char* name)
    {
        made.push_back(LW_Material_Get(name));
        return made.back();
    }
    // Builds a binding for one slot of the material list. Tests pass -1 when the index is still to
    // be assigned by IndexMaterials.
    static SelectionBinding Binding(LWMaterial* material, int32_t index, HostTag* restriction = nullptr)
    {
        SelectionBinding b(material, restriction, 1, WeightedValue{});
        b.materialIndex = index;
        return b;
    }
    TrackedObject& User(HostObject* object, const std::string& key)
    {
        PathElement element;
        element.object = object;
        LinkPathElement link;
        // Taken before the new record is added, so the first user gets 0, the second 1, and no two
        // users of a test share a link id.
        link.linkId = records.size();
        TrackedObject& t = records.emplace_back();
        // The same key goes into the path and into uniqueName; the rebuild test later finds the
        // entries under it, for example "doc:A".
        t.Set({link}, {element}, key);
        t.uniqueName = key;
        return t;
    }
    // The materials of a slot table (null past its end).
    static std::vector<LWMaterial*> Slots(const LWInstanceMaterialOverrides& o)
    {
        std::vector<LWMaterial*> slots;
        for (uint32_t i = 0; i < o.GetCount(); ++i)
            slots.push_back(o.GetSlot(i));
        return slots;
    }

    std::vector<LWMaterial*> made;
    // A deque, because User() hands out references and tests keep their addresses in a set.
    // Growing at the end leaves existing elements in place, which a vector would not guarantee.
    std::deque<TrackedObject> records;
};

TEST_F(MaterialBindingTest, AnEntryIsFoundByItsKeyOrAsTheOnlyOne)
{
    MaterialBindingMap map;
    map.entries["A"];
    EXPECT_EQ(map.FindOrOnly("A"), &map.entries["A"]);
    EXPECT_EQ(map.FindOrOnly("B"), &map.entries["A"]) << "a single user serves every instance";
    // With a second entry the fallback ends: an unknown key now gives null, as there is no longer
    // a single candidate.
    map.entries["C"];
    EXPECT_EQ(map.FindOrOnly("B"), nullptr);
    EXPECT_EQ(map.FindOrOnly("C"), &map.entries["C"]);
    map.Clear();
    EXPECT_EQ(map.FindOrOnly("A"), nullptr);
}

TEST_F(MaterialBindingTest, SlotsShowTheEntrysMaterialsAndElsewhereItsFirst)
{
    LWMaterial* m[3] = {Material("m0"), Material("m1"), Material("m2")};
    BoundMesh mesh;
    MaterialArray list;
    for (LWMaterial* x : m)
        list.Append(x);
    mesh.SetMaterials(list, list);
    // The core mesh gets the same three slots in the same order, so a binding's materialIndex
    // means the same slot in both.
    mesh.own->SetMaterials(list.Data(), 3);
    BindingEntry& entry = mesh.bindings.entries["A"];
    // Slot 1 is left without a binding, and the entry's first binding is deliberately not the one
    // with the lowest index.
    entry.bindings = {Binding(m[2], 2), Binding(m[0], 0)};

    SetPrimitiveMaterials(mesh, entry);
    // Slots 0 and 2 get their own bindings. Slot 1 falls back to the first in list order, m2,
    // which tells it apart from a fallback to slot 0's m0.
    EXPECT_EQ((std::vector<LWMaterial*>{mesh.own->GetMaterial(0), mesh.own->GetMaterial(1), mesh.own->GetMaterial(2)}),
              (std::vector<LWMaterial*>{m[0], m[2], m[2]}));

    // The table must exist before ApplyMaterialBindings can fill it.
    entry.EnsureOverrides();
    ASSERT_NE(entry.overrides, nullptr);
    mesh.ApplyMaterialBindings();
    EXPECT_EQ(Slots(*entry.overrides), (std::vector<LWMaterial*>{m[0], m[2], m[2]}));
    EXPECT_FALSE(entry.dirty);
    // A filled table is left alone until it is dirty again.
    entry.bindings = {Binding(m[1], 1)};
    // The bindings were changed directly, without marking the entry dirty, so the table keeps its
    // old contents.
    mesh.ApplyMaterialBindings();
    EXPECT_EQ(Slots(*entry.overrides), (std::vector<LWMaterial*>{m[0], m[2], m[2]}));
    mesh.bindings.MarkDirty();
    mesh.ApplyMaterialBindings();
    // Only slot 1 is bound now, so slots 0 and 2 fall back to m1 as well and all three are equal.
    EXPECT_EQ(Slots(*entry.overrides), (std::vector<LWMaterial*>(3, m[1])));
    EXPECT_EQ(Assertions(), 0u);

    // Without core object or bindings nothing is set, and it is reported.
    BindingEntry empty;
    SetPrimitiveMaterials(mesh, empty);
    EXPECT_EQ(Assertions(), 1u);
    // Still m2 from the first SetPrimitiveMaterials call: neither the empty entry nor the later
    // table with m1 in every slot changed the core mesh.
    EXPECT_EQ(mesh.own->GetMaterial(1), m[2]);
}

TEST_F(MaterialBindingTest, ARebuildWithUnchangedBindingsKeepsTheFilledOverrides)
{
    TrackedObject& a = User(doc().AddObject(Opolygon, "A"), "doc:A");
    TrackedObject& b = User(doc().AddObject(Opolygon, "B"), "doc:B");
    const TrackedObjectSet users{&a, &b};
    MaterialScanInputs inputs;
    inputs.defaultMaterial = Material("default");
    inputs.document = &doc();
    BoundMesh mesh;

    // Objects without texture tags bind the default material over the whole object.
    ASSERT_TRUE(mesh.bindings.Rebuild(users, 1, inputs, nullptr));
    ASSERT_EQ(mesh.bindings.entries.size(), 2u);
    MaterialArray collected;
    mesh.bindings.CollectMaterials(collected);
    // Indices come from the collected list, so this follows CollectMaterials and precedes
    // ApplyMaterialBindings, which places materials by index. Both users bind the default
    // material, so the list has one element and the index is 0.
    mesh.bindings.IndexMaterials(collected);
    mesh.SetMaterials(collected, collected);
    mesh.own->SetMaterials(collected.Data(), collected.GetSize());
    mesh.ApplyMaterialBindings();
    const BindingEntry& first = mesh.bindings.entries.at("doc:A");
    const BindingEntry& second = mesh.bindings.entries.at("doc:B");
    ASSERT_TRUE(first.overrides && second.overrides);
    EXPECT_EQ(Slots(*first.overrides), Slots(*second.overrides)) << "identical bindings, identical tables";
    EXPECT_EQ(Slots(*first.overrides), (std::vector<LWMaterial*>{inputs.defaultMaterial}));
    // Remembered to prove that the next rebuild keeps the very same table, not merely an equal
    // one.
    const LWInstanceMaterialOverrides* kept = first.overrides;

    // False means nothing changed. The existing entries stay, with their filled tables and their
    // indices, so no new IndexMaterials call is needed.
    EXPECT_FALSE(mesh.bindings.Rebuild(users, 1, inputs, nullptr));
    EXPECT_EQ(mesh.bindings.entries.at("doc:A").overrides, kept);
    EXPECT_FALSE(mesh.bindings.entries.at("doc:A").dirty);
    EXPECT_EQ(mesh.bindings.entries.at("doc:A").bindings[0].materialIndex, 0) << "indices stay";

    // Another material replaces the whole map: fresh, dirty tables for every entry.
    inputs.defaultMaterial = Material("other");
    EXPECT_TRUE(mesh.bindings.Rebuild(users, 1, inputs, nullptr));
    for (const auto& [key, entry] : mesh.bindings.entries) {
        EXPECT_TRUE(entry.overrides && entry.dirty) << key;
        EXPECT_EQ(entry.bindings.at(0).material, inputs.defaultMaterial) << key;
    }
    EXPECT_EQ(mesh.bindings.averageWeight.count, -1);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MaterialBindingTest, ADeletedSelectionTagIsReportedAtTheNextCheck)
{
    kxhost::Object* object = doc().AddObject(Opolygon, "Cube");
    HostTag* selection = object->MakeTag(Tpolygonselection);
    ASSERT_NE(selection, nullptr);
    MaterialBindingMap map;
    SelectionBinding bound = Binding(Material("m"), 0, selection);
    // Resolved before the binding is copied into the entry, since the checks below look at the
    // entry's copy and not at this local.
    SelectionRef::Resolve(bound, map.selectionLinks, &doc());
    // The second binding uses the same material without a restriction, so it must not add a line
    // to the count below.
    map.entries["doc:Cube"].bindings = {bound, Binding(made.back(), 0)};

    map.CheckRestrictions(&doc());
    EXPECT_EQ(CountLines("Restriction no longer exists"), 0u);
    EXPECT_EQ(map.entries["doc:Cube"].bindings[0].restriction, selection);

    selection->Destroy();
    map.CheckRestrictions(&doc());
    EXPECT_EQ(CountLines("Restriction no longer exists", LW_LOG_DEBUG), 1u) << "once, for the restricted binding";
    // The dead tag's pointer is cleared, while the binding itself stays in the entry.
    EXPECT_EQ(map.entries["doc:Cube"].bindings[0].restriction, nullptr);
}

TEST_F(MaterialBindingTest, CollectedMaterialsAreDistinctAndOrderedByName)
{
    // Made in an order that is neither the names' nor, by luck, the addresses'.
    LWMaterial* c = Material("c");
    LWMaterial* a = Material("a");
    LWMaterial* b = Material("b");
    MaterialBindingMap map;
    // Four bindings over two entries name three materials, as a occurs in both. Neither the entry
    // keys nor the binding order matches the name order.
    map.entries["y"].bindings = {Binding(a, -1), Binding(c, -1)};
    map.entries["x"].bindings = {Binding(b, -1), Binding(a, -1)};
    MaterialArray out;
    out.Append(c); // emptied first
    map.CollectMaterials(out);
    ASSERT_EQ(out.GetSize(), 3u);
    EXPECT_EQ((std::vector<LWMaterial*>{out[0], out[1], out[2]}), (std::vector<LWMaterial*>{a, b, c}));

    map.IndexMaterials(out);
    // In the list a, b, c the indices are 0, 1 and 2, so b gets 1 and c gets 2.
    EXPECT_EQ(map.entries["x"].bindings[0].materialIndex, 1);
    EXPECT_EQ(map.entries["y"].bindings[1].materialIndex, 2);
    MaterialArray partial;
    partial.Append(a);
    map.IndexMaterials(partial);
    // b is not in the shorter list, so its earlier index 1 is reset to -1 instead of pointing past
    // the end.
    EXPECT_EQ(map.entries["x"].bindings[0].materialIndex, -1);

    // The Scene's extra-material set keeps the same order, whatever the insertion order.
    OrderedMaterialSet set, reversed;
    // The second a must leave no duplicate, as the comparison below expects exactly three
    // elements.
    for (LWMaterial* m : {c, a, b, a})
        set.Insert(m);
    for (LWMaterial* m : {b, a, c})
        reversed.Insert(m);
    EXPECT_EQ(std::vector<LWMaterial*>(set.begin(), set.end()), (std::vector<LWMaterial*>{a, b, c}));
    EXPECT_TRUE(set == reversed);
    // Null is refused, and the return value says so.
    EXPECT_FALSE(set.Insert(nullptr));
}

} // namespace
