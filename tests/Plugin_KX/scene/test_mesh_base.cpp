// The mesh-like geometry base: initialisation, the vertex-data and material upload with its
// attribute placement, the per-update settings and the tessellation settings.
#include "support/SceneFixture.h"

#include "SceneMeshBase.h"
#include "Tags/ObjectTagReaders.h"

#include <lw/lwmesh.h>
#include <lw/lwshader.h>

#include <deque>

namespace {

// A minimal mesh geometry for testing the base class alone: its two update methods do nothing and
// report success. It brings its own core mesh, which the base uses only after SetCoreObject or an
// upload has been given it.
class PlainMesh final : public SceneMeshBase {
public:
    PlainMesh() : own(LW_Mesh_New("plain")) {}
    ~PlainMesh() override
    {
        // Release detaches user data and trace sets from the core mesh, so it has to run before
        // that mesh is deleted on the next line.
        SceneMeshBase::Release();
        LW_Mesh_Delete(own);
    }
    bool Update(const GeometryUserSet&, SceneUpdateContext&) override { return true; }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>&, SceneUpdateContext&) override
    {
        return true;
    }
    LWMesh* own;
};

// Tests drive the base class directly: they write bindings, requests and flags into a PlainMesh,
// call one step, and read the result from the core mesh. Several tests also count the assertions
// raised, since a null mesh is reported that way.
class MeshBaseTest : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        // The update context only points to the frame, so a test can change the motion settings in
        // the frame and the next call sees them.
        ctx.frame = &frame;
        material = LW_Material_Get("surface");
    }
    void TearDown() override
    {
        LW_Material_Release(material);
        SceneFixture::TearDown();
    }
    TrackedObject& User(const std::string& name)
    {
        PathElement element;
        element.object = doc().AddObject(Opolygon, name);
        LinkPathElement link;
        // Read before the new record is added, so the users are numbered 0, 1, 2 and so on, and no
        // two share a link id.
        link.linkId = records.size();
        // A deque does not move its elements when it grows at the end, so the reference returned
        // stays valid after further users are added.
        TrackedObject& t = records.emplace_back();
        t.Set({link}, {element}, "doc:" + name);
        t.uniqueName = "doc:" + name;
        return t;
    }
    // One user binding the test's material over the whole object.
    void BindWhole(PlainMesh& mesh, const std::string& key = "doc:A")
    {
        // Writes the binding straight into the entry, creating it if needed, in place of a
        // material scan. The null restriction makes it cover the whole object.
        mesh.bindings.entries[key].bindings = {SelectionBinding(material, nullptr, 1, WeightedValue{})};
    }
    static AttributeRequest Request(int32_t kind, int32_t tagIndex)
    {
        TextureBinding binding;
        EXPECT_TRUE(binding.Set(kind, tagIndex, -1, nullptr, 0, false, TextureTagProjection{}));
        AttributeRequest request;
        request.Assign(binding, 1, 0);
        return request;
    }

    FrameInfo frame;
    SceneUpdateContext ctx;
    LWMaterial* material = nullptr;
    std::deque<TrackedObject> records;
};

TEST_F(MeshBaseTest, InitialisationTakesTheDeformationStepsInTheirStoredForm)
{
    struct Case {
        bool blur;
        int32_t steps;
        uint32_t stored, flags;
    };
    // With blur off the step count is ignored and 0 is stored. With blur on, 2 steps are stored as
    // 3 and the velocity flag is added, while 5 steps are stored unchanged without that flag.
    const Case cases[] = {
        {false, 5, 0, 19},
        {true, 2, 3, 19 | GEOMETRY_VELOCITY_DEFORM},
        {true, 5, 5, 19},
    };
    TrackedObject& user = User("A");
    for (const Case& c : cases) {
        frame.motion.deformationBlur = c.blur;
        frame.motion.deformSteps = c.steps;
        PlainMesh mesh;
        // Both members start with values that are not zero, so the sum checked below shows that
        // Initialize clears them.
        mesh.geometryId = 77;
        mesh.instanceCount = 3;
        const uint64_t key = 12;
        ASSERT_TRUE(mesh.Initialize({&user}, &key, ctx));
        EXPECT_EQ(mesh.key, 12u);
        EXPECT_EQ(mesh.deformationSteps, c.stored) << c.steps;
        EXPECT_EQ(mesh.flags, c.flags) << c.steps;
        EXPECT_EQ(mesh.geometryId + mesh.instanceCount, 0u);
    }
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MeshBaseTest, AnUnchangedUploadLeavesTheCoreMeshAlone)
{
    PlainMesh mesh;
    BindWhole(mesh);
    LWMaterial* aov = LW_Material_Get("aov");
    OrderedMaterialSet extras;
    extras.Insert(aov);
    extras.Insert(material); // already bound: not twice in the extra list
    VertexAttribute position("<<position>>", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_POSITION, 1, 0);
    const std::vector<VertexAttribute*> channels{&position};
    // Each upload gets newly built, unplaced requests, so an unchanged layout has to be recognised
    // by its content and not by reused objects.
    auto requests = [] {
        AttributeRequestLists lists;
        lists.uvw.push_back(Request(ATTRIBUTE_KIND_UVW, 0));
        lists.vertexMaps.push_back(Request(ATTRIBUTE_KIND_VERTEX_MAP, 0));
        lists.vertexMaps.back().attribute.flags |= ATTRIBUTE_DISABLED; // gets no place
        return lists;
    };

    AttributeRequestLists first = requests();
    // The flags are cleared before each upload, so what is set afterwards comes from that call
    // alone.
    mesh.flags = 0;
    ASSERT_TRUE(mesh.UploadVertexData(mesh.own, channels, first, false, true, &extras));
    EXPECT_EQ(mesh.coreObject, mesh.own);
    const LWVertexData* data = mesh.own->GetVertexData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(mesh.own->GetNumMaterialSlots(), 1u);
    EXPECT_EQ(mesh.own->GetMaterial(0), material);
    ASSERT_EQ(mesh.materials.GetSize(), 1u);
    // The set holds two materials and one of them is bound already, so the list ends with 2
    // entries and not 3. The core mesh has a single slot all the same: extra materials take none.
    ASSERT_EQ(mesh.extraMaterials.GetSize(), 2u);
    EXPECT_EQ(mesh.extraMaterials[1], aov);
    // The upload fills in the slot index of each binding; here the only material goes into slot 0.
    EXPECT_EQ(mesh.bindings.entries["doc:A"].bindings[0].materialIndex, 0);
    EXPECT_EQ(mesh.attributeRequests.uvw.size(), 1u);
    EXPECT_TRUE(mesh.attributeRequests.vertexMaps.empty()) << "only placed requests are kept";
    EXPECT_EQ(position.channels[0], 0);
    EXPECT_EQ(mesh.flags, uint32_t(GEOMETRY_SOURCE_CHANGED));

    mesh.flags = 0;
    // The revision tells whether the core mesh was touched. After the second upload it must be the
    // same, as must the vertex data pointer, and no flag may ask for further work.
    const uint64_t revision = mesh.own->GetRevision();
    AttributeRequestLists again = requests();
    ASSERT_TRUE(mesh.UploadVertexData(mesh.own, channels, again, false, true, &extras));
    EXPECT_EQ(mesh.own->GetRevision(), revision);
    EXPECT_EQ(mesh.own->GetVertexData(), data);
    EXPECT_EQ(mesh.flags, 0u);

    // A resend goes to the core even with the same layout.
    mesh.flags = GEOMETRY_RESEND;
    AttributeRequestLists resent = requests();
    ASSERT_TRUE(mesh.UploadVertexData(mesh.own, channels, resent, false, true, &extras));
    EXPECT_NE(mesh.own->GetRevision(), revision);
    // The request to resend is used up by the upload; only the flag for a changed source is left.
    EXPECT_EQ(mesh.flags, uint32_t(GEOMETRY_SOURCE_CHANGED));
    EXPECT_EQ(Assertions(), 0u);
    LW_Material_Release(aov);
}

TEST_F(MeshBaseTest, AttributesArePlacedPerSampleAndTakeTheChannelsType)
{
    LWVertexData* data = LW_VertexData_New();
    ASSERT_NE(data, nullptr);
    // The number of attributes is set before the three declarations below, which address them by
    // index.
    ASSERT_TRUE(data->SetNumAttributes(3));
    ASSERT_TRUE(data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true));
    ASSERT_TRUE(data->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "<<position>>", true));
    ASSERT_TRUE(data->DeclareAttribute(2, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true));
    ASSERT_TRUE(data->Setup(true, 3, false, "plain", nullptr, 0));

    VertexAttribute uv("uv", ATTRIBUTE_TYPE_FLOAT2, ATTRIBUTE_USAGE_TEXCOORD, 3, 0);
    VertexAttribute position("<<position>>", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_POSITION, 3, 0);
    VertexAttribute normal("<<normal>>", ATTRIBUTE_TYPE_NORMAL, ATTRIBUTE_USAGE_NORMAL, 3, 0);
    // Shares its name with one channel and its usage with another. Both have to match, so it finds
    // no place.
    VertexAttribute elsewhere("<<normal>>", ATTRIBUTE_TYPE_NORMAL, ATTRIBUTE_USAGE_POSITION, 3, 0);
    // The list is in another order than the channels and has one entry more, so the attributes
    // cannot be paired by position.
    SceneMeshBase::PlaceAttributes({&uv, &elsewhere, &position, &normal}, *data, 3);

    struct Expected {
        const char* what;
        // A reference, so that the table shows the offsets written by the placement and not a
        // copy.
        const VertexAttribute& attribute;
        uint32_t channel;
        uint32_t samples;
    };
    const Expected expected[] = {
        {"texture coordinates: one sample", uv, 0, 1},
        {"position", position, 1, 3},
        {"normal", normal, 2, 3},
    };
    for (const Expected& e : expected) {
        LWVertexData::Channel channel;
        ASSERT_TRUE(data->GetChannel(e.channel, channel)) << e.what;
        for (uint32_t k = 0; k < e.samples; ++k) {
            // Samples of one channel lie a fixed stride apart: the third position sample starts at
            // the channel's offset plus two strides.
            EXPECT_EQ(e.attribute.offsets[k], int32_t(channel.offset + k * channel.sampleStride)) << e.what << " " << k;
            EXPECT_EQ(e.attribute.channels[k], int32_t(e.channel)) << e.what << " " << k;
        }
        // The entry after the last sample stays at -1. For the texture coordinates that is index 1
        // already, although the attribute was created with 3 samples.
        EXPECT_EQ(e.attribute.offsets[e.samples], -1) << e.what;
    }
    EXPECT_EQ(uv.type, ATTRIBUTE_TYPE_FLOAT3) << "widened like its channel";
    EXPECT_EQ(normal.type, ATTRIBUTE_TYPE_NORMAL);
    EXPECT_EQ(elsewhere.offsets[0], -1) << "same name, other usage";
    EXPECT_EQ(Assertions(), 0u);
    LW_VertexData_Delete(data);
}

TEST_F(MeshBaseTest, ASharedCoreMeshGetsTheDefaultVisibility)
{
    TrackedObject& user = User("A");
    PlainMesh mesh;
    mesh.SetCoreObject(mesh.own);
    const uint32_t custom = LW_CachedMeshFlag_Set(0, "MESHFLAG_PRIMARYRAYVISIBLE", true);
    const uint32_t shared = ToCachedMeshFlags(DefaultVisibilityFlags(), custom);
    // If both values were equal, the checks below could not tell the mesh's own flags from the
    // shared ones.
    ASSERT_NE(shared, custom);

    mesh.instanceCount = 1;
    mesh.own->SetCachedMeshFlags(custom);
    // A stale id that ApplySettings must replace with the one read from the object's tags.
    mesh.own->SetObjectId(7);
    mesh.ApplySettings(user, ctx);
    EXPECT_EQ(mesh.own->GetCachedMeshFlags(), custom) << "a single instance applies its own";
    EXPECT_EQ(mesh.own->GetObjectId(), uint32_t(ReadTagObjectId(user)));

    mesh.instanceCount = 2;
    // With two instances the core mesh no longer belongs to one object, so visibility settings of
    // a single user must not reach it.
    mesh.ApplySettings(user, ctx);
    EXPECT_EQ(mesh.own->GetCachedMeshFlags(), shared);
    EXPECT_EQ(uint32_t(mesh.visibilityMask), DefaultVisibilityFlags());
    EXPECT_EQ(uint32_t(mesh.coreMeshFlags), shared);
    // Flags changed behind its back are set again.
    mesh.own->SetCachedMeshFlags(custom);
    // The flags remembered in coreMeshFlags already equal the shared ones. The call has to look at
    // the core mesh itself, or it would skip the update.
    mesh.ApplySettings(user, ctx);
    EXPECT_EQ(mesh.own->GetCachedMeshFlags(), shared);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MeshBaseTest, AnEmptyObjectListTakesTheTraceSetOffButKeepsIt)
{
    TrackedObject& user = User("A");
    PlainMesh mesh;
    mesh.SetCoreObject(mesh.own);
    // The mesh takes over this trace set: the Release further down clears the member, and the test
    // does not free the set itself.
    mesh.firstTraceSet = LW_TraceSet_New();
    LWTraceSet* kept = mesh.firstTraceSet;
    mesh.own->SetTraceSet(0, kept);
    ASSERT_EQ(mesh.GetFirstTraceSet(), kept);

    mesh.ApplySettings(user, ctx); // the object has no lists
    EXPECT_EQ(mesh.own->GetTraceSet(0), nullptr);
    // While the set is detached the getter returns null, although the member still holds it for
    // later use.
    EXPECT_EQ(mesh.GetFirstTraceSet(), nullptr);
    EXPECT_EQ(mesh.firstTraceSet, kept);

    // Release detaches everything from the core mesh and frees what it owns.
    int userData = 0;
    // Just an address that is not null; the test never reads through it.
    mesh.own->SetUserData(reinterpret_cast<LWUserData*>(&userData));
    mesh.own->SetTraceSet(1, kept);
    // The destructor calls Release once more, so a second call without a core object has to work
    // too.
    mesh.Release();
    EXPECT_EQ(mesh.own->GetUserData(), nullptr);
    EXPECT_EQ(mesh.own->GetTraceSet(1), nullptr);
    EXPECT_EQ(mesh.coreObject, nullptr);
    EXPECT_EQ(mesh.firstTraceSet, nullptr);
    EXPECT_EQ(mesh.GetCoreName(), "");
}

TEST_F(MeshBaseTest, ANewCoreObjectMarksTheBindingsDirty)
{
    PlainMesh mesh;
    BindWhole(mesh);
    BindingEntry& entry = mesh.bindings.entries["doc:A"];
    mesh.SetCoreObject(mesh.own);
    // Lowered by hand after the first assignment, so the next check sees only what assigning the
    // same mesh again does.
    entry.dirty = false;
    mesh.SetCoreObject(mesh.own);
    EXPECT_FALSE(entry.dirty);
    LWMesh* other = LW_Mesh_New("other");
    mesh.SetCoreObject(other);
    EXPECT_TRUE(entry.dirty);
    EXPECT_EQ(mesh.GetCoreName(), "other");
    mesh.SetCoreObject(nullptr);
    EXPECT_EQ(Assertions(), 1u);
    // The mesh is pointed back to its own core object before the other one is deleted; its
    // destructor must not find a pointer to a deleted mesh.
    mesh.SetCoreObject(mesh.own);
    LW_Mesh_Delete(other);
}

TEST_F(MeshBaseTest, TessellationChangesRaiseTheFlagsAndForcingPushesTheSmoothing)
{
    TrackedObject& user = User("A");
    PlainMesh mesh;
    AttributeRequest uvw = Request(ATTRIBUTE_KIND_UVW, 0);
    // The request needs a place, because the smoothing is set per channel and an unplaced request
    // names none.
    uvw.attribute.offsets[0] = 0;
    uvw.attribute.channels[0] = 0;
    mesh.attributeRequests.uvw.push_back(uvw);
    LWTessDispInfo& settings = mesh.own->GetTessDispInfo();
    // Puts channel 0 at odds with the default by hand. Whether it is corrected shows whether an
    // update pushed the smoothing.
    settings.SetUVChannelSmoothing(0, false);

    mesh.flags = 0;
    mesh.UpdateTessellation(mesh.own, user, false);
    EXPECT_EQ(mesh.flags, 0u) << "nothing asks for tessellation";
    EXPECT_FALSE(settings.GetUVChannelSmoothing(0)) << "the switch did not change";
    // Forcing writes the smoothing even though no setting changed, which brings channel 0 back to
    // smooth.
    mesh.UpdateTessellation(mesh.own, user, true);
    EXPECT_TRUE(settings.GetUVChannelSmoothing(0));

    // Subdivisions asked for by the bindings switch tessellation on: a new extraction.
    mesh.bindings.averageWeight.count = 2;
    mesh.UpdateTessellation(mesh.own, user, false);
    EXPECT_TRUE(settings.tessellationEnabled);
    EXPECT_EQ(mesh.flags, uint32_t(GEOMETRY_SOURCE_CHANGED));
    // A null mesh raises one assertion and the call returns; the updates before it raised none, so
    // the count is exactly 1.
    mesh.UpdateTessellation(nullptr, user, false);
    EXPECT_EQ(Assertions(), 1u);
}

} // namespace
