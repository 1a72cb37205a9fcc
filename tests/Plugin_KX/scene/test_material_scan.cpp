// The material scan of tracked objects, the attribute requests it collects, and the binding and
// material-array helpers of mesh geometry.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "MaterialOverride.h"
#include "ObjectTracker.h"
#include "SceneMaterial.h"
#include "SceneMaterialScan.h"
#include "base/Utils.h"

#include <kxhost/kxd.h>
#include <lw/lwmesh.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A translated material with one core material per primitive.
class ScanMaterial final : public SceneMaterial {
public:
    bool BuildShaderGraph(MaterialBuildContext&) override { return true; }
    bool GetOutput(int32_t, MaterialOutput& out) const override
    {
        out.nodeIndex = -1;
        return true;
    }
    // The order of the calls numbers the primitives: the first core material added is primitive 0.
    // The names ML#0 and ML#1 follow that numbering.
    void AddCore(const std::string& name) { AddInstance()->coreMaterial = LW_Material_Get(name.c_str()); }
    // Records that the material wants a named attribute on the object with the given unique name.
    // A set of indices limits the request to those primitives of the material; without one it
    // holds for all of them.
    void Associate(const std::string& object, int32_t kind, const std::string& name,
                   std::set<int32_t>* indices = nullptr)
    {
        TextureBinding binding;
        binding.kind = kind;
        binding.tagIndex = 0;
        binding.attributeName = name;
        AddAttributeAssociationForTag(object, kind, binding, indices);
    }
};

// SetUp loads a scene and gives some of its materials hand-made translations, so that the scan
// runs without building real shader graphs. A test then names an object by its path through Track,
// scans it, and compares the bindings and requests as text through Describe and Names.
class MaterialScanTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        // Clears what earlier tests left in the core before the first material is fetched; the
        // reference counts checked below are kept there.
        LWTest_Reset();
        log.Attach();
        std::string error;
        document = kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/materials/scan.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        defaultMaterial = LW_Material_Get("default");

        ScanMaterial* m1 = Translated("M1", 0);
        m1->AddCore("M1");
        // These three numbers come back as the weight of a binding to M1: value 0.5, count 2 and
        // id 7. M2 gets none and so reports a value of 0.
        m1->changeMarkers = WeightedValue{0.5f, 2, 7};
        // The object named here binds M2 and not M1, so no scan in these tests may return uvw_m1.
        m1->Associate("doc:TwoUnrestricted", ATTRIBUTE_KIND_UVW, "uvw_m1");
        Translated("M2", 0)->AddCore("M2");
        Translated("MX", 1)->AddCore("MX");
        Translated("MI", 0); // no core material: a broken shader graph
        ScanMaterial* ml = Translated("ML", 0);
        ml->AddCore("ML#0");
        ml->AddCore("ML#1");
        std::set<int32_t> first{0}, second{1};
        // Primitive 0 asks for uvw_a, and primitive 1 for vmap_b and then uvw_a again. A scan that
        // binds both primitives therefore has three associations to go through but only two
        // distinct names to return.
        ml->Associate("doc:SameMaterial", ATTRIBUTE_KIND_UVW, "uvw_a", &first);
        ml->Associate("doc:SameMaterial", ATTRIBUTE_KIND_VERTEX_MAP, "vmap_b", &second);
        ml->Associate("doc:SameMaterial", ATTRIBUTE_KIND_UVW, "uvw_a", &second); // a name already asked for
        // No index set is given, so the association does not tie either tag of the object to a
        // primitive of its own.
        ml->Associate("doc:SameUnlimited", ATTRIBUTE_KIND_VERTEX_COLOR, "vcol_c");
    }
    void TearDown() override
    {
        // The infos go first, while the document still holds the materials that are the keys of
        // this map. The document itself is freed only further down.
        for (auto& entry : materials)
            DestroyMaterialInfo(entry.second);
        materials.clear();
        LW_Material_Release(defaultMaterial);
        document.reset();
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // Returns the first material with that name in document order, or null if there is none.
    HostMaterial* FindMaterial(const std::string& name) const
    {
        for (HostMaterial* m = document->GetFirstMaterial(); m; m = m->GetNext())
            if (HostToStdString(m->GetName()) == name)
                return m;
        return nullptr;
    }
    // Creates the info for a material of the loaded scene and hangs an empty translation on it.
    // The caller adds the core materials; left without any, as for MI, the material counts as one
    // with a broken shader graph.
    ScanMaterial* Translated(const std::string& name, uint8_t excluded)
    {
        HostMaterial* material = FindMaterial(name);
        EXPECT_NE(material, nullptr) << name;
        MaterialInfo* info = CreateMaterialInfo(materials, material, 0);
        auto* translated = kx::New<ScanMaterial>();
        info->sceneMaterial = translated;
        info->excludedFromTags = excluded;
        return translated;
    }
    // The path of the named objects, root first.
    TrackedObject& Track(const std::vector<std::string>& names)
    {
        // Walks down one level per name: it searches the siblings for the name, then goes on among
        // the children of the object found. For Parent and Child the path holds two elements, the
        // leaf last.
        std::vector<PathElement> path;
        HostObject* level = document->GetFirstObject();
        for (const std::string& name : names) {
            while (level && HostToStdString(level->GetName()) != name)
                level = level->GetNext();
            EXPECT_NE(level, nullptr) << name;
            path.push_back(PathElement{level, {}});
            if (level)
                level = level->GetDown();
        }
        // The records are held by pointer, so a reference returned by an earlier call stays valid
        // when the vector grows.
        records.push_back(std::make_unique<TrackedObject>(LinkPath{}, path, names.back()));
        // This is the name that the associations made in SetUp are matched against; with another
        // prefix no request would be found.
        records.back()->uniqueName = "doc:" + names.back();
        return *records.back();
    }
    // "material@selection#order" per binding; material by core name, "default" or "invalid".
    std::vector<std::string> Describe(const SelectionBindingList& bindings) const
    {
        std::vector<std::string> out;
        for (const SelectionBinding& b : bindings) {
            // The default and the invalid material are recognised by pointer before any name is
            // read, and a null material gets a text of its own instead of being dereferenced.
            std::string text = b.material == defaultMaterial                ? "default"
                               : b.material == LW_Material_GetGlobalInvalid() ? "invalid"
                               : b.material                                   ? b.material->GetName()
                                                                              : "null";
            if (b.restriction)
                text += "@" + HostToStdString(b.restriction->GetName());
            text += "#" + std::to_string(b.order);
            out.push_back(text);
        }
        return out;
    }
    static std::vector<std::string> Names(const AttributeRequestList& list)
    {
        std::vector<std::string> names;
        for (const AttributeRequest& r : list)
            names.push_back(r.attribute.name);
        return names;
    }

    // The scans work on this loaded scene and not on the document that the base fixture provides.
    std::unique_ptr<kxhost::Document> document;
    MaterialInfoMap materials;
    MaterialOverride override;
    LWMaterial* defaultMaterial = nullptr;
    std::vector<std::unique_ptr<TrackedObject>> records;
    LogCapture log;
};

TEST_F(MaterialScanTest, BindingsPerObject)
{
    using Names = std::vector<std::string>;
    // Orders count from 1 in the sequence in which the tags bind. The default material comes last,
    // and only if no binding for the whole object was found: OwnRestricted gets it as number 2,
    // while RestrictedRight ends with M1 and gets none.
    struct Case {
        std::vector<std::string> path;
        Names expected;
    } cases[] = {
        {{"NoTags"}, {"default#1"}},
        {{"TwoUnrestricted"}, {"M2#1"}},
        // The restricted tag right of the unrestricted one binds; the one left of it is not read.
        {{"RestrictedRight"}, {"M2@S#1", "M1#2"}},
        // An empty selection and a missing one drop their texture tags.
        {{"UnusableSelections"}, {"default#1"}},
        {{"Parent", "Child"}, {"M1#1"}},
        // Once the object's own selection bound, the parent's tags are no longer read.
        {{"ParentOfOwn", "OwnRestricted"}, {"M2@S#1", "default#2"}},
        {{"Excluded"}, {"M1#1"}},
        // An excluded restricted tag is as absent: it does not cut off the parent's tags.
        {{"ParentOfExcluded", "ExcludedRestricted"}, {"M1#1"}},
        {{"Invalid"}, {"invalid#1"}},
        // Limited associations give the second tag of a material its second primitive ...
        {{"SameMaterial"}, {"ML#0@S2#1", "ML#1@S1#2", "default#3"}},
        // ... unlimited ones keep both on the first.
        {{"SameUnlimited"}, {"ML#0@S2#1", "ML#0@S1#2", "default#3"}},
    };
    for (const Case& c : cases) {
        // New lists for each case, so that nothing from the object before can show up in the
        // comparison.
        SelectionBindingList bindings;
        AttributeRequestLists requests;
        ScanMaterials(Track(c.path), 1, bindings, defaultMaterial, materials, override, document.get(), &requests);
        EXPECT_EQ(Describe(bindings), c.expected) << c.path.back();
        for (const SelectionBinding& b : bindings) {
            // The scan leaves both indices unset. The slot in the core mesh is known only once the
            // materials are uploaded.
            EXPECT_EQ(b.materialIndex, -1);
            EXPECT_EQ(b.linkIndex, -1);
        }
    }

    const std::string line = "ScanMaterials: Geometry Object 'Invalid' Primitive 'doc:Invalid' : Invalid shader graph "
                             "in material 'MI'";
    size_t found = 0;
    // The condition adds 1 for each matching line of debug level. The total must be exactly 1, so
    // the message may not be repeated for the one object that uses MI.
    for (const auto& l : log.Lines())
        found += l.text.find(line) != std::string::npos && l.level == LW_LOG_DEBUG;
    EXPECT_EQ(found, 1u);
}

TEST_F(MaterialScanTest, WeightsAndRequests)
{
    SelectionBindingList bindings;
    AttributeRequestLists requests;
    // The request lists are optional: with null only the bindings are gathered.
    ScanMaterials(Track({"TwoUnrestricted"}), 3, bindings, defaultMaterial, materials, override, document.get(),
                  nullptr);
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].weight.value, 0.0f) << "M2's weight";
    ScanMaterials(Track({"Parent", "Child"}), 3, bindings, defaultMaterial, materials, override, document.get(),
                  &requests);
    // The list still held M2's binding from the scan before. A size of 1 shows that the scan
    // replaces the contents and does not append.
    ASSERT_EQ(bindings.size(), 1u);
    EXPECT_EQ(bindings[0].weight.value, 0.5f);
    EXPECT_EQ(bindings[0].weight.count, 2);
    EXPECT_EQ(bindings[0].weight.id, 7);
    EXPECT_TRUE(requests.uvw.empty()) << "M1's association is for another object";

    // Both primitives of ML are bound here, so the associations of primitive 0 and of primitive 1
    // are both collected.
    ScanMaterials(Track({"SameMaterial"}), 3, bindings, defaultMaterial, materials, override, document.get(),
                  &requests);
    EXPECT_EQ(Names(requests.uvw), (std::vector<std::string>{"uvw_a"})) << "a name already asked for is skipped";
    EXPECT_EQ(Names(requests.vertexMaps), (std::vector<std::string>{"vmap_b"}));
    EXPECT_TRUE(requests.vertexColors.empty());
    // One sample only, although the scan was called with 3.
    EXPECT_EQ(requests.uvw[0].attribute.sampleCount, 1);
    EXPECT_EQ(requests.uvw[0].kind, ATTRIBUTE_KIND_UVW);

    // A material excluded from tags whose attributes are still gathered adds them for every object.
    MaterialInfo* ml = materials.at(FindMaterial("ML"));
    // With this flag the object's two texture tags count as absent, which leaves the default
    // material as the only binding. The second flag keeps ML's associations in the scan although
    // ML itself is no longer bound.
    ml->excludedFromTags = 1;
    ml->collectsAttributes = 1;
    AttributeRequestLists more;
    ScanMaterials(Track({"SameUnlimited"}), 3, bindings, defaultMaterial, materials, override, document.get(), &more);
    EXPECT_EQ(Describe(bindings), (std::vector<std::string>{"default#1"}));
    EXPECT_EQ(Names(more.vertexColors), (std::vector<std::string>{"vcol_c"}));

    ClearRequestLists(requests);
    for (int i = 0; i < AttributeRequestLists::kCount; ++i)
        EXPECT_TRUE(requests[i].empty());
}

TEST_F(MaterialScanTest, SameMaterialCountAndTextureTags)
{
    TrackedObject& same = Track({"SameMaterial"});
    TagRange tags = same.GetTags(); // leaf first: S2's texture tag, S1's, then the selections
    // Stops the test before the array is indexed if the scene holds fewer tags than expected.
    ASSERT_EQ(tags.count, 4);
    EXPECT_EQ(CountSameMaterialTexturesBefore(same, tags.tags[0], override, document.get()), 0);
    // S1's tag comes after one other tag with the same material, so its count is 1. This agrees
    // with the bindings above, where S2 gets ML#0 and S1 gets ML#1.
    EXPECT_EQ(CountSameMaterialTexturesBefore(same, tags.tags[1], override, document.get()), 1);
    HostObject* other = Track({"Excluded"}).Leaf();
    // A tag that is not on the object's path gives -1, which differs from the 0 of a first tag.
    EXPECT_EQ(CountSameMaterialTexturesBefore(same, other->GetFirstTag(), override, document.get()), -1);

    EXPECT_TRUE(HasTextureTag(other));
    EXPECT_FALSE(HasTextureTag(Track({"NoTags"}).Leaf()));
}

TEST_F(MaterialScanTest, BindingOrderAndEquality)
{
    HostTag* s = Track({"RestrictedRight"}).FindNthTag(Tpolygonselection, 0);
    ASSERT_NE(s, nullptr);
    LWMaterial* m = defaultMaterial;
    // The orders go in as 1, 3, 0, 2. Bindings for the whole object sort before restricted ones,
    // and the order decides only within each group, so the result is 2, 3 and then 0, 1.
    SelectionBindingList list = {SelectionBinding(m, s, 1, {}), SelectionBinding(m, nullptr, 3, {}),
                                 SelectionBinding(m, s, 0, {}), SelectionBinding(m, nullptr, 2, {})};
    std::sort(list.begin(), list.end(), SelectionBindingLess);
    std::vector<int32_t> orders;
    for (const SelectionBinding& b : list)
        orders.push_back(b.order);
    EXPECT_EQ(orders, (std::vector<int32_t>{2, 3, 0, 1}));

    SelectionBindingList same = list;
    EXPECT_TRUE(SelectionBindingListsEqual(list, same));
    // A different weight id is enough to make the lists unequal, with material, restriction and
    // order all the same.
    same[3].weight.id = 4;
    EXPECT_FALSE(SelectionBindingListsEqual(list, same));
    same.pop_back();
    EXPECT_FALSE(SelectionBindingListsEqual(list, same));
}

TEST_F(MaterialScanTest, PlacedRequestsAndUVSmoothing)
{
    AttributeRequestLists source, target;
    for (int i = 0; i < 3; ++i) {
        AttributeRequest r;
        r.attribute.Set("uvw" + std::to_string(i), ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_TEXCOORD, 1, 0);
        source.uvw.push_back(r);
    }
    // Only the first and the last request get an offset and a channel. The middle one keeps the
    // state that Set gave it, which counts as not placed.
    source.uvw[0].attribute.offsets[0] = 12;
    source.uvw[0].attribute.channels[0] = 2;
    source.uvw[2].attribute.offsets[0] = 24;
    source.uvw[2].attribute.channels[0] = 5;
    AttributeRequest tangent;
    tangent.attribute.Set("t", ATTRIBUTE_TYPE_TANGENT, ATTRIBUTE_USAGE_TANGENT, 2, 0);
    // The tangent has two samples, and only the first one gets an offset.
    tangent.attribute.offsets[0] = 0;
    source.tangents.push_back(tangent);
    FilterPlacedRequests(target, source);
    EXPECT_EQ(Names(target.uvw), (std::vector<std::string>{"uvw0", "uvw2"}));
    EXPECT_TRUE(target.tangents.empty()) << "placed in one of two samples only";

    LWTessDispInfo tess;
    bool changed = false;
    SetUVChannelFlags(true, tess, target.uvw, changed);
    EXPECT_FALSE(changed) << "every channel smooths by default";
    // Only the channels of the placed requests, 2 and 5, are switched. Channel 3 belongs to no
    // request and keeps its smoothing.
    SetUVChannelFlags(false, tess, target.uvw, changed);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(tess.GetUVChannelSmoothing(2));
    EXPECT_FALSE(tess.GetUVChannelSmoothing(5));
    EXPECT_TRUE(tess.GetUVChannelSmoothing(3));
}

TEST_F(MaterialScanTest, RequestTagChangedTriesEveryUser)
{
    TrackedObject& bare = Track({"NoTags"});
    TrackedObject& mapped = Track({"Excluded"});
    HostTag* map = mapped.Leaf()->MakeTag(Tvertexmap);
    ASSERT_TRUE(map->ResizeData(4));
    TrackedObjectSet users = {&bare, &mapped};
    // If the set took the two records for equal it would keep only one, and the checks below would
    // no longer show that a second user is tried.
    ASSERT_EQ(users.size(), 2u);
    TextureBinding binding;
    ASSERT_TRUE(binding.Set(ATTRIBUTE_KIND_VERTEX_MAP, 0, -1, nullptr, 0, false, TextureTagProjection()));
    AttributeRequest request;
    request.Assign(binding, 1, 0);

    bool changed = false;
    // The function object holds pointers, so the copy inside std::function still reports through
    // the local variable.
    std::function<void(AttributeRequest&)> check = RequestTagChanged{&bare, &users, document.get(), &changed};
    check(request);
    EXPECT_TRUE(changed) << "the second user has the vertex map";
    // The request now remembers the tag it was resolved to. The next check compares against this
    // key and finds no difference.
    EXPECT_EQ(request.tagKey.node, static_cast<HostElement*>(map));
    check(request);
    EXPECT_TRUE(changed) << "never cleared";
    changed = false;
    // The flag was lowered by hand and stays down, since the request already points to this vertex
    // map. Had the key not been stored, it would be raised again.
    check(request);
    EXPECT_FALSE(changed);
}

TEST_F(MaterialScanTest, MaterialArrayHoldsOneReferenceEach)
{
    LWMaterial* a = LW_Material_Get("A");
    LWMaterial* b = LW_Material_Get("B");
    // Taken after both fetches, so the test's own references are part of the baseline and the
    // checks count only what the arrays add.
    const int aBefore = LWTest_MaterialRefs("A"), bBefore = LWTest_MaterialRefs("B");
    {
        // Both arrays live in an inner block, so their destructors have run when the counts are
        // compared with the baseline at the end.
        MaterialArray first, second;
        ASSERT_TRUE(first.Append(a));
        ASSERT_TRUE(first.Append(b));
        EXPECT_EQ(LWTest_MaterialRefs("A"), aBefore + 1);
        // Each array holds a reference of its own, so with B in both arrays its count is two above
        // the baseline.
        second.Assign(first);
        EXPECT_EQ(second.GetSize(), 2u);
        EXPECT_EQ(second.GetCapacity(), first.GetCapacity());
        EXPECT_EQ(second[1], b);
        EXPECT_EQ(LWTest_MaterialRefs("B"), bBefore + 2);
        second.Assign(second);
        EXPECT_EQ(LWTest_MaterialRefs("B"), bBefore + 2) << "self-assignment changes nothing";
        second.Assign(first); // a material in both keeps its count throughout
        EXPECT_EQ(LWTest_MaterialRefs("A"), aBefore + 2);
        // Shrinking also cuts the capacity to the new size. B, the second element, loses the
        // reference of this array and keeps the one held by the first.
        second.Resize(1);
        EXPECT_EQ(second.GetSize(), 1u);
        EXPECT_EQ(second.GetCapacity(), 1u);
        EXPECT_EQ(LWTest_MaterialRefs("B"), bBefore + 1) << "the dropped material is released";
        second.Resize(0);
        EXPECT_EQ(second.GetCapacity(), 0u);
        EXPECT_EQ(LWTest_MaterialRefs("A"), aBefore + 1);
    }
    EXPECT_EQ(LWTest_MaterialRefs("A"), aBefore);
    EXPECT_EQ(LWTest_MaterialRefs("B"), bBefore);
    // The test's own references go last; released earlier, they would have changed the counts just
    // compared.
    LW_Material_Release(a);
    LW_Material_Release(b);
}

} // namespace
