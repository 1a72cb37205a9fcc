// Vertex attributes, texture projections, attribute names and requests, weights and selection
// references.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "base/HostLinkArray.h"
#include "base/Utils.h"

#include <kxhost/document.h>
#include <lw/lwtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Gives each test an empty document, a reset core and a log that counts assertions. The core is
// reset on both sides of a test, so no state is carried in from or out to other tests.
class SceneAttributesTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
    }
    void TearDown() override
    {
        // The sink is a member of this fixture, so it has to be unregistered before the fixture is
        // destroyed, or the core would keep a dangling pointer.
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // A unit quad in the xy plane, tracked with the unique name "doc:Quad".
    kxhost::PolygonObject* Quad(const char* name = "Quad")
    {
        auto* object = static_cast<kxhost::PolygonObject*>(doc().AddObject(Opolygon, name));
        object->ResizeObject(4, 1);
        // Point 0 is not written: the quad relies on it being at the origin after the resize.
        Vector* p = object->GetPointW();
        p[1] = Vector(1, 0, 0);
        p[2] = Vector(1, 1, 0);
        p[3] = Vector(0, 1, 0);
        object->GetPolygonW()[0] = CPolygon{0, 1, 2, 3};
        return object;
    }
    // There is a single record per fixture. Each call replaces its path and name, so a reference
    // from an earlier call then describes the new object.
    TrackedObject& Track(HostObject* object)
    {
        tracked.Set({}, {PathElement{object, {}}}, "k");
        tracked.uniqueName = "doc:" + HostToStdString(object->GetName());
        return tracked;
    }
    static HostTag* TextureTag(kxhost::Object* object, Int32 projection)
    {
        HostTag* tag = object->AddTag(Ttexture);
        tag->GetDataInstance()->SetInt32(TEXTURETAG_PROJECTION, projection);
        return tag;
    }
    // A request of the kind assigned from a binding that reads tag 0 of its type.
    static AttributeRequest Request(int32_t kind, Int32 projection, bool useProjection)
    {
        // No tag is linked here, so the request has to find its source by tag index 0 when it is
        // resolved.
        TextureBinding binding;
        TextureTagProjection p;
        p.projection = uint8_t(projection);
        EXPECT_TRUE(binding.Set(kind, 0, 0, nullptr, 0, useProjection, p));
        AttributeRequest request;
        request.Assign(binding, 1, 0);
        return request;
    }

    TrackedObject tracked;
    LogCapture log;
};

// Only usages that move with time keep the requested sample count. A texture coordinate asked for
// 3 samples gets 1, and so does a reference position asked for 4. A count of 0 is raised to 1, so
// there is at least one sample to place.
TEST_F(SceneAttributesTest, SampleCountsOnlyForPerSampleUsages)
{
    struct Case {
        uint8_t usage;
        uint32_t samples;
        uint8_t expected;
    } cases[] = {
        {ATTRIBUTE_USAGE_TEXCOORD, 3, 1},
        {ATTRIBUTE_USAGE_POSITION, 3, 3},
        {ATTRIBUTE_USAGE_NORMAL, 2, 2},
        {ATTRIBUTE_USAGE_TANGENT, 17, 17},
        {ATTRIBUTE_USAGE_POSITION_AND_RADIUS, 4, 4},
        {ATTRIBUTE_USAGE_REFERENCE_POSITION, 4, 1},
        {ATTRIBUTE_USAGE_POSITION, 1, 1},
        {ATTRIBUTE_USAGE_POSITION, 0, 1},
    };
    for (const Case& c : cases) {
        VertexAttribute a("a", ATTRIBUTE_TYPE_FLOAT3, c.usage, c.samples, 0);
        EXPECT_EQ(a.sampleCount, c.expected) << "usage " << int(c.usage) << " samples " << c.samples;
        // An offset or channel of -1 means not placed yet. The last channel slot is checked too,
        // because the arrays are filled to their full length and not just up to the sample count.
        EXPECT_EQ(a.offsets[0], -1);
        EXPECT_EQ(a.channels[kMaxVertexSamples - 1], -1);
    }

    VertexAttribute a("n", ATTRIBUTE_TYPE_NORMAL, ATTRIBUTE_USAGE_NORMAL, 3, ATTRIBUTE_DISABLED);
    // Packed normals take 4 bytes, hence offsets 0, 4 and 8. The attribute counts as placed only
    // when each of its 3 samples has an offset.
    a.offsets[0] = 0;
    a.offsets[1] = 4;
    EXPECT_FALSE(a.IsPlaced()) << "the third sample has no offset";
    a.offsets[2] = 8;
    EXPECT_TRUE(a.IsPlaced());
    a.Reset();
    EXPECT_EQ(a.sampleCount, 3) << "Reset keeps the sample count";
    EXPECT_EQ(a.type, 0);
    EXPECT_TRUE(a.name.empty());
    EXPECT_EQ(a.offsets[0], -1);
}

// Type ids run from 1 to 7, and an id outside the range gives a null name, so callers must check
// before using it as a string.
TEST_F(SceneAttributesTest, CoreNamesAndSizes)
{
    EXPECT_STREQ(AttributeTypeName(ATTRIBUTE_TYPE_FLOAT1), "LW_ATTRIBUTETYPE_FLOAT1");
    EXPECT_STREQ(AttributeTypeName(ATTRIBUTE_TYPE_USHORT4), "LW_ATTRIBUTETYPE_USHORT4");
    EXPECT_EQ(AttributeTypeName(0), nullptr);
    EXPECT_EQ(AttributeTypeName(8), nullptr);
    EXPECT_STREQ(AttributeUsageName(ATTRIBUTE_USAGE_REFERENCE_NORMAL), "LW_ATTRIBUTEUSAGETYPE_REFERENCENORMAL");
    EXPECT_EQ(AttributeUsageName(9), nullptr);
    // User data types use numbering of their own: 8 is a string here but has no name among the
    // vertex attribute types above.
    EXPECT_STREQ(UserDataAttributeTypeName(5), "LW_ATTRIBUTETYPE_INTEGER");
    EXPECT_STREQ(UserDataAttributeTypeName(6), "LW_ATTRIBUTETYPE_FLOAT3");
    EXPECT_STREQ(UserDataAttributeTypeName(7), "LW_ATTRIBUTETYPE_FLOAT4");
    EXPECT_STREQ(UserDataAttributeTypeName(8), "LW_ATTRIBUTETYPE_STRING");
    EXPECT_EQ(UserDataAttributeTypeName(9), nullptr);

    // Indexed by type minus 1, since ids start at 1: type 4 reads sizes[3], which is 16 bytes.
    const uint32_t sizes[] = {4, 8, 12, 16, 4, 4, 8};
    for (uint8_t t = 1; t <= 7; ++t)
        EXPECT_EQ(VertexAttribute("a", t, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0).GetElementSize(), sizes[t - 1]);
    // Checked before and after the bad type, so the single assertion is known to come from type 9.
    // Its size is 0, which a caller adding up a vertex layout would not notice.
    EXPECT_EQ(log.Assertions(), 0u);
    EXPECT_EQ(VertexAttribute("a", 9, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0).GetElementSize(), 0u);
    EXPECT_EQ(log.Assertions(), 1u);
}

TEST_F(SceneAttributesTest, EqualProjectionsHashEqualWhateverThePadding)
{
    // Raw buffers allow the padding bytes to be chosen before the records are built in them. The
    // alignment is needed for placement new.
    alignas(TextureTagProjection) unsigned char zeroed[sizeof(TextureTagProjection)];
    alignas(TextureTagProjection) unsigned char filled[sizeof(TextureTagProjection)];
    std::memset(zeroed, 0, sizeof zeroed);
    std::memset(filled, 0xa5, sizeof filled);
    auto* a = new (zeroed) TextureTagProjection; // default-initialised: the padding keeps its bytes
    auto* b = new (filled) TextureTagProjection;
    a->projection = b->projection = TEXTUREPROJECTION_FLAT;
    a->objectSpace = b->objectSpace = true;
    // Guards the test itself: if the bytes were identical, a hash over the raw memory would pass
    // as well and nothing would be proved.
    ASSERT_NE(std::memcmp(zeroed, filled, sizeof zeroed), 0) << "the record has padding";
    ASSERT_TRUE(a->Equals(*b));
    EXPECT_EQ(a->Hash(), b->Hash());

    // -0 equals 0, so it hashes as 0; hasMatrices is not compared and not hashed.
    b->offsetU = -0.0;
    b->hasMatrices = true;
    ASSERT_TRUE(a->Equals(*b));
    EXPECT_EQ(a->Hash(), b->Hash());

    // From here each case starts from a fresh copy and changes one field, so a failure points to
    // the field that was left out of the comparison or the hash.
    TextureTagProjection c = *a;
    c.projection = TEXTUREPROJECTION_CUBIC;
    EXPECT_NE(c.Hash(), a->Hash());
    c = *a;
    c.tagObjectMatrix.off.z = 1;
    EXPECT_FALSE(c.Equals(*a));
    EXPECT_NE(c.Hash(), a->Hash());
    c = *a;
    c.scaleU = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(c.Equals(c)) << "an unordered comparison counts as different";
    // Placement new has no matching delete, so the destructors are called by hand and the buffers
    // are left to the stack.
    a->~TextureTagProjection();
    b->~TextureTagProjection();
}

TEST_F(SceneAttributesTest, BindingNames)
{
    TextureTagProjection flat;
    flat.projection = TEXTUREPROJECTION_FLAT;
    TextureTagProjection uvw;
    uvw.projection = TEXTUREPROJECTION_UVW;
    // Hashes are written in hex, and so are tag indices: index 11 appears as b and index 10 as a.
    auto hex = [](uint32_t v) { return FormatStdString("%x", v); };
    // Without useProjection the name is built from the tag index even for a flat projection. With
    // it, a flat projection replaces the index by its own name, while a uvw projection still reads
    // a tag and keeps the index. Tangents add a suffix to the name of their uvw source, so the two
    // never collide. Vertex maps and colours carry no projection state.
    struct Case {
        int32_t kind;
        int32_t tagIndex;
        bool useProjection;
        const TextureTagProjection* projection;
        std::string expected;
    } cases[] = {
        {ATTRIBUTE_KIND_UVW, 2, false, &flat, "uvw_tag#2_state_" + hex(flat.Hash())},
        {ATTRIBUTE_KIND_TANGENT, 2, false, &flat, "uvw_tag#2_state_" + hex(flat.Hash()) + "_tangents"},
        {ATTRIBUTE_KIND_UVW, 0, true, &flat, "uvw_flat_state_" + hex(flat.Hash())},
        {ATTRIBUTE_KIND_UVW, 11, true, &uvw, "uvw_tag#b_state_" + hex(uvw.Hash())},
        {ATTRIBUTE_KIND_VERTEX_MAP, 10, false, &flat, "vmap_tag#a"},
        {ATTRIBUTE_KIND_VERTEX_COLOR, 0, false, &flat, "vcol_tag#0"},
    };
    for (const Case& c : cases) {
        TextureBinding b;
        EXPECT_TRUE(b.Set(c.kind, c.tagIndex, -1, nullptr, 0, c.useProjection, *c.projection));
        EXPECT_EQ(b.attributeName, c.expected);
        EXPECT_EQ(b.flags, 0);
    }
    // A binding without a kind has no source to name, so Set refuses it.
    TextureBinding none;
    EXPECT_FALSE(none.Set(ATTRIBUTE_KIND_NONE, 0, -1, nullptr, 0, false, flat));

    // A given tag names the binding after its object and its place there, and links it.
    kxhost::Object* cube = doc().AddObject(Opolygon, "Cube");
    // The phong and uvw tags come first so that the map sits at place 2 among all tags of the
    // cube, which is the number that ends the expected name. Linking a tag also adds 0x10 to the
    // flags given: 0x1 becomes 0x11.
    cube->AddTag(Tphong);
    cube->AddTag(Tuvw);
    HostTag* map = cube->AddTag(Tvertexmap);
    TextureBinding linked;
    EXPECT_TRUE(linked.Set(ATTRIBUTE_KIND_VERTEX_MAP, 0, -1, map, 0x1, false, flat));
    EXPECT_EQ(linked.attributeName, "3Cube2");
    EXPECT_EQ(linked.flags, 0x11);
    EXPECT_EQ(doc().ResolveLink(linked.tagLink), map);
}

TEST_F(SceneAttributesTest, ProjectionRead)
{
    kxhost::PolygonObject* quad = Quad();
    // The texture tag sits on a different object from the one tracked, with a different offset, so
    // that swapping the object matrix and the tag object's matrix would be caught.
    kxhost::Object* carrier = doc().AddObject(Onull, "Carrier");
    Matrix moved;
    moved.off = Vector(3, 0, 0);
    carrier->SetMl(moved);
    quad->SetMl(Matrix{Vector(0, 2, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)});
    HostTag* tag = TextureTag(carrier, TEXTUREPROJECTION_FLAT);
    BaseContainer& data = *tag->GetDataInstance();
    data.SetFloat(TEXTURETAG_OFFSET_U, 0.5);
    data.SetFloat(TEXTURETAG_LENGTH_U, 2.0);
    data.SetFloat(TEXTURETAG_OFFSET_V, 0.25);
    data.SetFloat(TEXTURETAG_LENGTH_V, 0.0);

    TextureTagProjection p;
    ObjectKey objectKey, tagKey;
    ASSERT_TRUE(p.Read(Track(quad), tag, &objectKey, &tagKey));
    // The scale is the inverse of the length, 1 / 2 = 0.5, and the offset is negated and scaled:
    // -0.5 * 0.5 = -0.25. For V the length is 0, so the scale falls back to 1 instead of dividing
    // by zero, and the offset is -0.25 * 1.
    EXPECT_EQ(p.scaleU, 0.5);
    EXPECT_EQ(p.offsetU, -0.25);
    EXPECT_EQ(p.scaleV, 1.0) << "a length of 0 scales by 1";
    EXPECT_EQ(p.offsetV, -0.25);
    // The test sets no size, so these are default values.
    EXPECT_EQ(p.size, Vector(100, 100, 100));
    EXPECT_TRUE(p.hasMatrices);
    EXPECT_TRUE(p.objectSpace);
    EXPECT_FALSE(p.cameraDependent);
    EXPECT_EQ(p.objectMatrix.off, Vector(0, 2, 0));
    EXPECT_EQ(p.tagObjectMatrix.off, Vector(3, 0, 0));
    EXPECT_EQ(objectKey.node, static_cast<HostElement*>(quad));
    EXPECT_EQ(objectKey.name, "doc:Quad");
    EXPECT_EQ(tagKey.node, static_cast<HostElement*>(tag));
    EXPECT_STREQ(p.GetProjectionName(), "flat");

    data.SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_UVW);
    // The record and both keys still hold the results of the flat read. A uvw projection needs no
    // matrices, so Read must clear the old ones, or a move of the object would look like a change.
    ASSERT_TRUE(p.Read(tracked, tag, &objectKey, &tagKey));
    EXPECT_FALSE(p.hasMatrices);
    EXPECT_EQ(p.objectMatrix, Matrix());
    EXPECT_EQ(objectKey.node, nullptr);
    EXPECT_EQ(objectKey.dirtyFlags, 118u);
    EXPECT_EQ(tagKey.node, nullptr);

    data.SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_CAMERAMAP);
    // Both key arguments are optional, and null skips them. A camera projection depends on the
    // view and so is not in object space.
    ASSERT_TRUE(p.Read(tracked, tag, nullptr, nullptr));
    EXPECT_TRUE(p.cameraDependent);
    EXPECT_FALSE(p.objectSpace);

    // Any tag that is not a texture tag is refused; here it is a uvw tag.
    EXPECT_FALSE(p.Read(tracked, quad->AddTag(Tuvw), nullptr, nullptr));
}

// A uvw projection uses the coordinates the object already has, so the request resolves to the
// object's own tag and creates none.
TEST_F(SceneAttributesTest, UvwProjectionNeverGenerates)
{
    kxhost::PolygonObject* quad = Quad();
    HostTag* uvwTag = quad->AddTag(Tuvw);
    TextureTag(quad, TEXTUREPROJECTION_UVW);
    AttributeRequest r = Request(ATTRIBUTE_KIND_UVW, TEXTUREPROJECTION_UVW, true);
    EXPECT_EQ(r.attribute.type, ATTRIBUTE_TYPE_FLOAT3);
    EXPECT_EQ(r.attribute.usage, ATTRIBUTE_USAGE_TEXCOORD);
    // Resolved twice, because the second call takes the path where a key is already stored.
    for (int i = 0; i < 2; ++i) {
        bool changed = false;
        EXPECT_TRUE(r.ResolveTag(Track(quad), &doc(), changed));
        EXPECT_EQ(r.generatedTag, nullptr);
    }
    EXPECT_EQ(r.FindSourceTag(tracked, Tuvw), uvwTag);
}

// The quad has no uvw tag, so the coordinates must be generated from the projection. They are kept
// until something they depend on changes.
TEST_F(SceneAttributesTest, FlatProjectionGeneratesOnceAndAgainAfterAMove)
{
    kxhost::PolygonObject* quad = Quad();
    TextureTag(quad, TEXTUREPROJECTION_FLAT);
    AttributeRequest r = Request(ATTRIBUTE_KIND_UVW, TEXTUREPROJECTION_FLAT, true);
    Track(quad);

    bool changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed);
    ASSERT_NE(r.generatedTag, nullptr);
    HostTag* first = r.generatedTag.get();
    EXPECT_EQ(r.FindSourceTag(tracked, Tuvw), first);
    // One entry per polygon, and the quad has one polygon.
    EXPECT_EQ(first->GetDataCount(), 1);

    for (int i = 0; i < 2; ++i) {
        // The flag can carry a change reported by an earlier request, so it is cleared before each
        // call that is expected to report nothing.
        changed = false;
        ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
        EXPECT_FALSE(changed) << "pass " << i;
        EXPECT_EQ(r.generatedTag.get(), first);
    }

    // A change another request reported does not regenerate this one.
    changed = true;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_EQ(r.generatedTag.get(), first);

    // The matrix takes part in a flat projection, so moving the object is enough to make the
    // generated tag stale. The projection last used is stored in appliedProjection, and later
    // calls are compared with it.
    Matrix moved;
    moved.off = Vector(0.25, 0, 0);
    quad->SetMl(moved);
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.appliedProjection.objectMatrix.off, Vector(0.25, 0, 0));
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_FALSE(changed) << "the moved object is generated for once";

    // Copies share the generated tag; Reset lets go of it.
    AttributeRequest copy = r;
    r.Reset();
    EXPECT_EQ(r.generatedTag, nullptr);
    ASSERT_NE(copy.generatedTag, nullptr);
    EXPECT_EQ(copy.generatedTag->GetDataCount(), 1);
    EXPECT_EQ(log.Assertions(), 0u);
}

// A frontal projection depends on the camera as well as on the object, so the request also
// remembers the view it was generated for and has to notice when that view changes.
TEST_F(SceneAttributesTest, FrontalProjectionFollowsTheView)
{
    kxhost::PolygonObject* quad = Quad();
    TextureTag(quad, TEXTUREPROJECTION_FRONTAL);
    kxhost::View* view = doc().AddView("Perspective");
    Matrix back;
    back.off = Vector(0.5, 0.5, -5);
    view->EditorCamera().SetMl(back);
    AttributeRequest r = Request(ATTRIBUTE_KIND_UVW, TEXTUREPROJECTION_FRONTAL, true);
    Track(quad);

    bool changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(r.view, view);
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_FALSE(changed);

    // The camera has not moved here, so the dirty count of the view is the only thing that can
    // report the change.
    view->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed) << "the view's dirty count changed";
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_FALSE(changed);

    // This time the view is not marked dirty by the test; the change is in the camera's matrix.
    back.off.x = 1;
    view->EditorCamera().SetMl(back);
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed) << "the camera moved";
}

// A vertex map is watched in two ways: by a key made of the tag and its dirty state, and by a hash
// of its values. The test drives each one separately and checks that a change is reported exactly
// once.
TEST_F(SceneAttributesTest, VertexMapDataChangeUnderAnUnchangedKey)
{
    kxhost::PolygonObject* quad = Quad();
    HostTag* map = quad->AddTag(Tvertexmap);
    ASSERT_TRUE(map->ResizeData(4));
    AttributeRequest r = Request(ATTRIBUTE_KIND_VERTEX_MAP, 0, false);
    // Despite its name, the function gives the host tag type that the request has to look for.
    EXPECT_EQ(AttributeKindToCore(r), Tvertexmap);
    Track(quad);

    bool changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed);
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_FALSE(changed);

    // Writing through the raw address without SetDirty leaves the key as it was, so only the data
    // hash can reveal the new value.
    static_cast<float*>(map->GetDataAddressW())[2] = 0.5f; // the host sees no change
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed);
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_FALSE(changed);

    // A new key is a change too, and its data hash is kept with it.
    map->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_TRUE(changed);
    changed = false;
    ASSERT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_FALSE(changed);

    AttributeRequest second = Request(ATTRIBUTE_KIND_VERTEX_MAP, 0, false);
    // Index 1 asks for a second vertex map. The request must fail and not fall back to the first
    // one.
    second.tagIndex = 1;
    EXPECT_FALSE(second.ResolveTag(tracked, &doc(), changed)) << "no second vertex map";
}

// The binding says tag index 0 but links the second colour tag. The link has to win, otherwise the
// first tag would be read.
TEST_F(SceneAttributesTest, LinkedTagIsTheSource)
{
    kxhost::PolygonObject* quad = Quad();
    quad->AddTag(Tvertexcolor);
    HostTag* second = quad->AddTag(Tvertexcolor);
    TextureBinding binding;
    ASSERT_TRUE(binding.Set(ATTRIBUTE_KIND_VERTEX_COLOR, 0, -1, second, 0, false, TextureTagProjection()));
    AttributeRequest r;
    r.Assign(binding, 3, 0x1);
    // The 0x1 passed to Assign is joined with the 0x10 that the link put into the binding. The 3
    // samples asked for become 1, because a vertex colour is not stored per sample.
    EXPECT_EQ(r.attribute.flags, 0x11);
    EXPECT_EQ(r.attribute.type, ATTRIBUTE_TYPE_FLOAT4);
    EXPECT_EQ(r.attribute.sampleCount, 1);
    Track(quad);
    EXPECT_EQ(r.FindSourceTag(tracked, Tvertexcolor), second);
    bool changed = false;
    EXPECT_TRUE(r.ResolveTag(tracked, &doc(), changed));
    EXPECT_EQ(r.tagKey.node, static_cast<HostElement*>(second));
}

TEST_F(SceneAttributesTest, WeightedValues)
{
    // In the first row the values give (1 + 2) / 2 = 1.5, and the unset count and id are taken
    // from the second operand: 4 / 2 = 2 and 7. In the second row both counts are set and are not
    // summed: the result is 3 / 2, cut to 1, where a sum would give 3, and the first id stays. In
    // the third row a divisor of 0 skips the division, so 1 + 1 stays 2. In the last row a count
    // of -2 is also treated as unset.
    struct Case {
        WeightedValue a, b;
        int32_t divisor;
        WeightedValue expected;
    } cases[] = {
        {{1.0f, -1, -1}, {2.0f, 4, 7}, 2, {1.5f, 2, 7}},
        {{1.0f, 3, 5}, {2.0f, 4, 7}, 2, {1.5f, 1, 5}},
        {{1.0f, -1, -1}, {1.0f, -1, -1}, 0, {2.0f, -1, -1}},
        {{0.0f, -2, -1}, {0.0f, 0, -1}, 3, {0.0f, 0, -1}},
    };
    for (const Case& c : cases) {
        WeightedValue v = c.a;
        v.Add(c.b);
        v.Divide(c.divisor);
        EXPECT_EQ(v.value, c.expected.value);
        EXPECT_EQ(v.count, c.expected.count);
        EXPECT_EQ(v.id, c.expected.id);
    }
}

// A selection binding is stored as two numbers, the owner's place in a link array and the
// selection's place on that owner. Resolve writes the numbers from the tag, and Check later finds
// the tag again from them.
TEST_F(SceneAttributesTest, SelectionReferences)
{
    kxhost::PolygonObject* quad = Quad();
    quad->AddTag(Tpolygonselection, "A");
    // The vertex map stands between the two selections so that counting all tags, which gives B
    // place 2, can be told apart from counting selections, which gives 1.
    quad->AddTag(Tvertexmap);
    HostTag* b = quad->AddTag(Tpolygonselection, "B");
    kxhost::Object* other = doc().AddObject(Opolygon, "Other");
    HostTag* c = other->AddTag(Tpolygonselection, "C");

    HostLinkArray links;
    EXPECT_EQ(links.GetCapacity(), 0);
    SelectionBinding onB(nullptr, b, 1, WeightedValue());
    SelectionBinding onC(nullptr, c, 2, WeightedValue());
    SelectionBinding onB2(nullptr, b, 3, WeightedValue());
    // A binding without a restriction covers the whole object. It adds no link, keeps both indices
    // at -1 and still passes Check.
    SelectionBinding whole(nullptr, nullptr, 4, WeightedValue());
    SelectionRef::Resolve(onB, links, &doc());
    SelectionRef::Resolve(onC, links, &doc());
    SelectionRef::Resolve(onB2, links, &doc());
    SelectionRef::Resolve(whole, links, &doc());
    EXPECT_EQ(links.GetCount(), 2) << "each owner once";
    EXPECT_EQ(onB.linkIndex, 0);
    EXPECT_EQ(onB.selectionIndex, 1) << "counted among the selection tags only";
    EXPECT_EQ(onC.linkIndex, 1);
    EXPECT_EQ(onC.selectionIndex, 0);
    EXPECT_EQ(onB2.linkIndex, 0);
    EXPECT_EQ(whole.linkIndex, -1);
    EXPECT_EQ(whole.selectionIndex, -1);

    EXPECT_TRUE(SelectionRef::Check(onB, links, &doc()));
    EXPECT_EQ(onB.restriction, b);
    EXPECT_TRUE(SelectionRef::Check(whole, links, &doc()));
    EXPECT_EQ(whole.restriction, nullptr);

    // With the tag gone, Check has to fail and also clear the restriction, so that no pointer to
    // the destroyed tag is left in the binding.
    c->Destroy();
    EXPECT_FALSE(SelectionRef::Check(onC, links, &doc()));
    EXPECT_EQ(onC.restriction, nullptr);
    // Two links are stored, so valid indices are 0 and 1, and 2 is the first one outside.
    onB.linkIndex = 2;
    EXPECT_FALSE(SelectionRef::Check(onB, links, &doc())) << "past the links";

    links.Clear();
    EXPECT_EQ(links.GetCount(), 0);
    EXPECT_EQ(links.Get(0), nullptr);
    // Nine appends make the array grow from an empty start. Odd places link the quad and even
    // places hold null, and a null entry still counts, so the indices of the others do not shift.
    for (int i = 0; i < 9; ++i)
        ASSERT_TRUE(links.Append(i % 2 ? static_cast<HostElement*>(quad) : nullptr));
    EXPECT_EQ(links.GetCount(), 9);
    EXPECT_EQ(links.Resolve(1, &doc()), quad);
    EXPECT_EQ(links.Resolve(0, &doc()), nullptr) << "an empty link";
}

TEST_F(SceneAttributesTest, SelectionBindingEquality)
{
    // The address is only compared, never followed, so any distinct value that is not null will
    // do.
    LWMaterial* m = reinterpret_cast<LWMaterial*>(uintptr_t(0x10));
    const SelectionBinding a(m, nullptr, 1, WeightedValue{0.5f, 2, 3});
    // The first row differs only in its order, 9 against 1, and is still equal, so order takes no
    // part in the comparison. Each later row changes a single field: the material, the value, the
    // count or the id.
    struct Case {
        SelectionBinding b;
        bool equal;
    } cases[] = {
        {SelectionBinding(m, nullptr, 9, WeightedValue{0.5f, 2, 3}), true},
        {SelectionBinding(nullptr, nullptr, 1, WeightedValue{0.5f, 2, 3}), false},
        {SelectionBinding(m, nullptr, 1, WeightedValue{0.25f, 2, 3}), false},
        {SelectionBinding(m, nullptr, 1, WeightedValue{0.5f, 1, 3}), false},
        {SelectionBinding(m, nullptr, 1, WeightedValue{0.5f, 2, 4}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(a.Equals(c.b), c.equal) << "order " << c.b.order;
    // A NaN value is unequal even to itself, so such a binding never matches, not even its own
    // copy.
    SelectionBinding nan(m, nullptr, 1, WeightedValue{std::nanf(""), 2, 3});
    EXPECT_FALSE(nan.Equals(nan));
}

// The lists can be reached by position and by kind. The positions start at 0 with uvw, while a
// kind outside the known ones gives null, which callers must check.
TEST_F(SceneAttributesTest, RequestListsByIndexAndKind)
{
    AttributeRequestLists lists;
    EXPECT_EQ(&lists[0], &lists.uvw);
    EXPECT_EQ(&lists[1], &lists.tangents);
    EXPECT_EQ(&lists[2], &lists.vertexMaps);
    EXPECT_EQ(&lists[3], &lists.vertexColors);
    EXPECT_EQ(lists.ForKind(ATTRIBUTE_KIND_TANGENT), &lists.tangents);
    EXPECT_EQ(lists.ForKind(ATTRIBUTE_KIND_NONE), nullptr);
    EXPECT_EQ(lists.ForKind(5), nullptr);
    // The second word is there to show that only the first eight bytes are read.
    const uint64_t words[2] = {0x1122334455667788ull, 1};
    EXPECT_EQ(ReadFirstWord(words), 0x1122334455667788ull);
}

} // namespace
