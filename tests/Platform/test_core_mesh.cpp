// Core meshes: vertex layouts, packed normals, cached-mesh flags, mesh building, material
// references of meshes and override tables, the global invalid material.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks meshes and what hangs on them: vertex layouts, packed vectors, flags, materials, trace
// sets, instances and matte settings. MakeLayout declares and sets up a layout in one step and
// hands it over in a VertexDataPtr, whose deleter returns it to the core; the tests delete the
// other core objects by hand. Ownership is checked from outside, by reference counts and live
// counts kept by the core. That state is shared by the whole process, so the CoreMesh fixture
// resets it before and after each test.
struct VertexDataDeleter {
    void operator()(LWVertexData* d) const { LW_VertexData_Delete(d); }
};
using VertexDataPtr = std::unique_ptr<LWVertexData, VertexDataDeleter>;

// The arguments of one DeclareAttribute call except its index. The strings are not owned, so they
// must outlive the call; the tests pass literals.
struct Attribute {
    const char* type;
    const char* usage;
    const char* name;
    bool enabled;
};

// Declares the attributes in list order, so a position in the list is also the channel index. It
// uses EXPECT and not ASSERT because ASSERT returns without a value, which a function with a
// result cannot do; after a failed step the caller still gets the object.
VertexDataPtr MakeLayout(const std::vector<Attribute>& attributes, uint32_t samples, const char* object = "obj",
                         LWMaterial* const* materials = nullptr, uint32_t materialCount = 0)
{
    VertexDataPtr data(LW_VertexData_New());
    EXPECT_TRUE(data->SetNumAttributes(uint32_t(attributes.size())));
    for (uint32_t i = 0; i < attributes.size(); ++i)
        EXPECT_TRUE(data->DeclareAttribute(i, attributes[i].type, attributes[i].usage, attributes[i].name,
                                           attributes[i].enabled));
    EXPECT_TRUE(data->Setup(true, samples, false, object, materials, materialCount));
    return data;
}

class CoreMesh : public ::testing::Test {
protected:
    // Resets first, so that counts left by an earlier test in the same process do not enter this
    // one.
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    }
    // Runs even when an ASSERT ended the test early and its own deletes were skipped.
    void TearDown() override { LWTest_Reset(); }
};

TEST_F(CoreMesh, VertexLayoutFollowsDeclarationOrderAndSamples)
{
    VertexDataPtr data = MakeLayout({{"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true},
                                     {"LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true},
                                     {"LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true},
                                     {"LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "off", false},
                                     {"LW_ATTRIBUTETYPE_TANGENT", "LW_ATTRIBUTEUSAGETYPE_TANGENT", "T", true},
                                     {"LW_ATTRIBUTETYPE_USHORT4", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "ids", true},
                                     {"LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS", "pr", true},
                                     {"LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTEUSAGETYPE_REFERENCEPOSITION", "ref", true}},
                                    3);
    // What GetChannel should report for one attribute, in declaration order.
    struct Expected {
        const char* name;
        const char* type;
        bool used;
        // In bytes, except the count. A stride of 0 with a count of 1 marks a channel stored once
        // for all samples; a disabled channel has 0 for both.
        uint32_t offset, stride, count;
    };
    // Offsets run on without gaps, sampled channels taking stride times 3. P fills 0 to 36, the
    // widened uv 12 bytes to 48, the normals 3 * 4 to 60, the tangents 3 * 4 to 72, ids 8 to 80,
    // and pr 3 * 16 to 128, where ref begins.
    const Expected expected[] = {
        {"P", "LW_ATTRIBUTETYPE_FLOAT3", true, 0, 12, 3},
        {"uv", "LW_ATTRIBUTETYPE_FLOAT3", true, 36, 0, 1}, // widened, one element
        {"<<normal>>", "LW_ATTRIBUTETYPE_NORMAL", true, 48, 4, 3},
        {"off", "LW_ATTRIBUTETYPE_FLOAT4", false, 60, 0, 0}, // no bytes
        {"T", "LW_ATTRIBUTETYPE_TANGENT", true, 60, 4, 3},
        {"ids", "LW_ATTRIBUTETYPE_USHORT4", true, 72, 0, 1},
        {"pr", "LW_ATTRIBUTETYPE_FLOAT4", true, 80, 16, 3},
        {"ref", "LW_ATTRIBUTETYPE_FLOAT1", true, 128, 0, 1},
    };
    ASSERT_EQ(data->GetNumChannels(), std::size(expected));
    for (uint32_t i = 0; i < data->GetNumChannels(); ++i) {
        SCOPED_TRACE(expected[i].name);
        LWVertexData::Channel c;
        ASSERT_TRUE(data->GetChannel(i, c));
        EXPECT_EQ(c.name.str(), expected[i].name);
        EXPECT_EQ(c.typeName.str(), expected[i].type);
        EXPECT_EQ(c.used, expected[i].used);
        EXPECT_EQ(c.offset, expected[i].offset);
        EXPECT_EQ(c.sampleStride, expected[i].stride);
        EXPECT_EQ(c.sampleCount, expected[i].count);
    }
    // The last channel starts at 128 and holds one float, so the record ends at 132.
    EXPECT_EQ(data->GetVertexSize(), 132u);
    EXPECT_EQ(data->GetSampleCount(), 3u);
    ASSERT_NE(data->FindChannel("LW_ATTRIBUTEUSAGETYPE_TANGENT"), nullptr);
    // The disabled channel also reports offset 60, so an offset alone does not identify a channel;
    // the lookup goes by usage.
    EXPECT_EQ(data->FindChannel("LW_ATTRIBUTEUSAGETYPE_TANGENT")->offset, 60u);
    EXPECT_EQ(data->FindChannel("LW_ATTRIBUTEUSAGETYPE_REFERENCENORMAL"), nullptr);
    LWVertexData::Channel none;
    // Eight channels were declared, so index 8 is the first past the end.
    EXPECT_FALSE(data->GetChannel(8, none));
}

// The refused calls and the accepted ones share one object, so this also shows that a refusal does
// not spoil it for later calls.
TEST_F(CoreMesh, VertexLayoutRefusesWhatItCannotLayOut)
{
    VertexDataPtr data(LW_VertexData_New());
    ASSERT_TRUE(data->SetNumAttributes(2));
    // With two attributes the valid indices are 0 and 1.
    EXPECT_FALSE(data->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true));
    // The type and the usage are checked by name, and one unknown name is enough to refuse the
    // declaration.
    EXPECT_FALSE(data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_DOUBLE3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true));
    EXPECT_FALSE(data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_COLOR", "P", true));
    EXPECT_FALSE(data->DeclareAttribute(0, nullptr, nullptr, "P", true));
    ASSERT_TRUE(data->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true));
    EXPECT_FALSE(data->Setup(true, 1, false, "obj", nullptr, 0)); // attribute 1 undeclared
    ASSERT_TRUE(data->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "w", true));
    // Both attributes are declared by now, so the sample count of 0 is the sole reason for this
    // refusal.
    EXPECT_FALSE(data->Setup(true, 0, false, "obj", nullptr, 0));
    EXPECT_TRUE(data->Setup(true, 1, false, "obj", nullptr, 0));
    // Three floats and one float: 12 + 4 bytes.
    EXPECT_EQ(data->GetVertexSize(), 16u);
    EXPECT_FALSE(data->SetNumAttributes(257));

    LWTest_SetVertexDataNewFails(true);
    EXPECT_EQ(LW_VertexData_New(), nullptr);
    // The one counted here is data; the failed creation must not be counted.
    EXPECT_EQ(LWTest_LiveVertexDataCount(), 1);
}

// Compares a reference layout with variants that differ from it in one property at a time, so that
// a failure names the property the comparison overlooked.
TEST_F(CoreMesh, VertexLayoutsAreEqualOnlyWhenEverythingMatches)
{
    LWMaterial* a = LW_Material_Get("a");
    LWMaterial* b = LW_Material_Get("b");
    const std::vector<Attribute> base = {{"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true},
                                         {"LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true}};
    LWMaterial* ab[] = {a, b};
    LWMaterial* ba[] = {b, a};
    VertexDataPtr reference = MakeLayout(base, 2, "obj", ab, 2);
    // A copy by value has to compare equal, or the differences below would prove nothing.
    LWVertexData copy = *reference;
    EXPECT_TRUE(copy.Equals(*reference));

    // The unique_ptr member makes a Case movable but not copyable, so the loop below takes it by
    // reference.
    struct Case {
        const char* change;
        VertexDataPtr data;
    };
    std::vector<Attribute> disabled = base;
    disabled[1].enabled = false;
    std::vector<Attribute> renamed = base;
    renamed[1].name = "st";
    Case cases[] = {
        {"sample count", MakeLayout(base, 1, "obj", ab, 2)},
        {"object name", MakeLayout(base, 2, "other", ab, 2)},
        {"material order", MakeLayout(base, 2, "obj", ba, 2)},
        {"material count", MakeLayout(base, 2, "obj", ab, 1)},
        {"disabled attribute", MakeLayout(disabled, 2, "obj", ab, 2)},
        {"attribute name", MakeLayout(renamed, 2, "obj", ab, 2)},
    };
    // Both directions are tried, because a comparison that walks just its own channels or
    // materials could miss a difference on the other side.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        EXPECT_FALSE(c.data->Equals(*reference));
        EXPECT_FALSE(reference->Equals(*c.data));
    }
    VertexDataPtr preview(LW_VertexData_New());
    *preview = *reference;
    // Starts from an equal copy and repeats the setup with the same arguments but the first, so
    // that flag alone has to make the two unequal.
    preview->Setup(false, 2, false, "obj", ab, 2);
    EXPECT_FALSE(preview->Equals(*reference));
    LW_Material_Release(a);
    LW_Material_Release(b);
}

TEST_F(CoreMesh, PackedNormalsAndTangentsRoundTrip)
{
    // The vectors need not have unit length: (-1, -1, -1) and the zero vector must come back as
    // they are, so packing may not normalize.
    const float vectors[][3] = {{1, 0, 0},  {0, -1, 0},         {0, 0, 1},      {-1, -1, -1},
                                {0.6f, -0.8f, 0}, {0.267f, 0.535f, -0.802f}, {0, 0, 0}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(std::to_string(v[0]) + " " + std::to_string(v[1]) + " " + std::to_string(v[2]));
        LWNormal n;
        n.Set(v[0], v[1], v[2]);
        const LWVector3 got = n.Get();
        // Components are stored in steps of 1/511, so rounding is off by at most half a step. For
        // example 0.6 * 511 = 306.6 is stored as 307 and read back as about 0.6008.
        EXPECT_NEAR(got.x, v[0], 0.5f / 511);
        EXPECT_NEAR(got.y, v[1], 0.5f / 511);
        EXPECT_NEAR(got.z, v[2], 0.5f / 511);
        // Both signs of w must come back exactly, without the rounding tolerance of x, y and z.
        for (float w : {1.0f, -1.0f}) {
            LWTangent t;
            t.Set(v[0], v[1], v[2], w);
            const LWVector4 g = t.Get();
            EXPECT_NEAR(g.x, v[0], 0.5f / 511);
            EXPECT_NEAR(g.y, v[1], 0.5f / 511);
            EXPECT_NEAR(g.z, v[2], 0.5f / 511);
            EXPECT_EQ(g.w, w);
            // The mask keeps the low 30 bits, three fields of 10; the two bits above them are left
            // for w.
            EXPECT_EQ(t.packed & 0x3fffffffu, n.packed); // the same xyz bits
        }
    }
    // The bit layout others pack by hand: x at bit 0, y at 10, z at 20, two's complement.
    LWNormal n;
    n.Set(1, -1, 0.5f);
    // 1 becomes 511; -1 becomes -511, which is 0x201 in ten bits; 0.5 * 511 = 255.5 rounds up to
    // 256. Without the mask the sign bits of y would run into z.
    EXPECT_EQ(n.packed, 511u | (uint32_t(-511) & 0x3ffu) << 10 | 256u << 20);
    n.Set(2, -7, NAN); // clamped; a value that is no number packs as 0
    EXPECT_FLOAT_EQ(n.Get().x, 1.0f);
    EXPECT_FLOAT_EQ(n.Get().y, -1.0f);
    EXPECT_FLOAT_EQ(n.Get().z, 0.0f);
}

TEST_F(CoreMesh, CachedMeshFlagsByName)
{
    // Names without their MESHFLAG_ prefix, which the loop puts in front. The bit values are fixed
    // here, so changing one in the core fails the test.
    const std::pair<const char*, uint32_t> flags[] = {
        {"PRIMARYRAYVISIBLE", 0x1},   {"SHADOWCASTER", 0x4},       {"SHADOWRECEIVER", 0x200},
        {"NOSELFSHADOW", 0x8000},     {"AOCASTER", 0x2},           {"REFLECTIONVISIBLE", 0x8},
        {"REFRACTIONVISIBLE", 0x10},  {"REFLECTIONCASTER", 0x800}, {"REFRACTIONCASTER", 0x1000},
        {"FGVISIBLE", 0x80},          {"GIVISIBLE", 0x20},         {"CAUSTICVISIBLE", 0x40},
        {"FGCASTER", 0x10000},        {"FORCEBRUTEFORCEGI", 0x40000}, {"GICASTER", 0x2000},
        {"CAUSTICCASTER", 0x4000},    {"GIRECEIVER", 0x100000},    {"CAUSTICSRECEIVER", 0x80000},
    };
    uint32_t all = 0;
    for (const auto& [suffix, bit] : flags) {
        const std::string name = std::string("MESHFLAG_") + suffix;
        SCOPED_TRACE(name);
        EXPECT_EQ(LW_CachedMeshFlag_Get(name.c_str()), bit);
        EXPECT_STREQ(LW_CachedMeshFlag_GetName(bit), name.c_str());
        // Checked before the bit is added: two names sharing a bit would show up here.
        EXPECT_EQ(all & bit, 0u);
        all |= bit;
    }
    // The two flags that start switched off, NOSELFSHADOW and FORCEBRUTEFORCEGI; the defaults have
    // the rest of the table on.
    const uint32_t off = 0x8000 | 0x40000;
    EXPECT_EQ(LW_CachedMeshFlag_Defaults(), all & ~off);
    EXPECT_EQ(LW_CachedMeshFlag_Get("MESHFLAG_UNKNOWN"), 0u);
    EXPECT_EQ(LW_CachedMeshFlag_Get(nullptr), 0u);
    // 0x100 belongs to none of the names above, so it has no name to return.
    EXPECT_EQ(LW_CachedMeshFlag_GetName(0x100), nullptr);
    // Set returns the changed flags: 0x1 with 0x2000 added is 0x2001, and taking 0x1 away again
    // leaves 0x2000. An unknown name changes nothing.
    EXPECT_EQ(LW_CachedMeshFlag_Set(0x1, "MESHFLAG_GICASTER", true), 0x2001u);
    EXPECT_EQ(LW_CachedMeshFlag_Set(0x2001, "MESHFLAG_PRIMARYRAYVISIBLE", false), 0x2000u);
    EXPECT_EQ(LW_CachedMeshFlag_Set(0x2001, "MESHFLAG_UNKNOWN", false), 0x2001u);

    LWMesh* mesh = LW_Mesh_New("m");
    EXPECT_EQ(mesh->GetCachedMeshFlags(), LW_CachedMeshFlag_Defaults());
    LW_Mesh_Delete(mesh);
}

// One vertex record as the mesh takes it: 12 bytes of position and 4 of w, matching the P and w
// layout declared in the test. It has no padding, so records can be compared with memcmp.
struct Vertex {
    float p[3];
    float w;
};

// Walks the build through its states: primitives are refused before Begin, without vertex data and
// after End, and accepted in between.
TEST_F(CoreMesh, PrimitivesAreAddedOnlyBetweenBeginAndEnd)
{
    LWMesh* mesh = LW_Mesh_New("m");
    ASSERT_NE(mesh, nullptr);
    const Vertex v[4] = {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}, {{1, 1, 0}, 3}, {{0, 1, 0}, 4}};
    // Two floats for each of a quad's four corners.
    const float values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    LWMaterial* material = LW_Material_Get("mat");
    mesh->SetMaterials(&material, 1);

    EXPECT_FALSE(mesh->AddTriangle(&v[0], &v[1], &v[2], values, 0, 1, 2, 0)); // before Begin
    // The count passed here is no upper limit: a triangle and a quad are both added to this build.
    ASSERT_TRUE(mesh->BeginPrimitives(1));
    EXPECT_FALSE(mesh->BeginPrimitives(1)); // already building
    EXPECT_FALSE(mesh->AddTriangle(&v[0], &v[1], &v[2], values, 0, 1, 2, 0)); // no vertex data
    VertexDataPtr layout = MakeLayout({{"LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true},
                                       {"LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "w", true}},
                                      1);
    mesh->SetVertexData(*layout);
    // Taken after the layout is set, so the difference checked later must come from adding the
    // primitives or ending the build.
    const uint64_t revision = mesh->GetRevision();
    EXPECT_FALSE(mesh->AddTriangle(&v[0], &v[1], &v[2], values, 0, 1, 2, 1)); // past the one slot
    // A single missing corner is enough to refuse the quad.
    EXPECT_FALSE(mesh->AddQuad(&v[0], nullptr, &v[2], &v[3], values, 0, 1, 2, 3, 0));
    EXPECT_TRUE(mesh->AddTriangle(&v[0], &v[1], &v[2], values, 0, 1, 2, 0));
    EXPECT_TRUE(mesh->AddQuad(&v[0], &v[1], &v[2], &v[3], values, 4, 5, 6, 7, 0));
    EXPECT_TRUE(mesh->IsBuilding());
    // The flags given here are kept and read back through GetEndFlags; a second End finds no open
    // build and fails.
    EXPECT_TRUE(mesh->EndPrimitives(7));
    EXPECT_FALSE(mesh->EndPrimitives(7));
    EXPECT_FALSE(mesh->AddTriangle(&v[0], &v[1], &v[2], values, 0, 1, 2, 0)); // after End
    EXPECT_NE(mesh->GetRevision(), revision);

    ASSERT_EQ(mesh->GetNumPrimitives(), 2u);
    EXPECT_EQ(mesh->GetEndFlags(), 7u);
    const LWMesh::Primitive& tri = mesh->GetPrimitive(0);
    EXPECT_EQ(tri.corners, 3u);
    // A triangle fills four corner entries too, the last repeating the third, so its point index
    // is again 2.
    EXPECT_EQ(tri.pointIndices[3], 2u);
    // Three corners use 3 * 2 values; the remaining two are zero and not the 7 and 8 of the source
    // array.
    EXPECT_EQ(std::vector<float>(tri.values, tri.values + 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 0, 0}));
    const LWMesh::Primitive& quad = mesh->GetPrimitive(1);
    // The triangle stored three vertex records, 0 to 2, so the quad's begin at 3. The repeated
    // corner takes no record of its own.
    EXPECT_EQ(quad.firstVertex, 3u);
    EXPECT_EQ(std::vector<float>(quad.values, quad.values + 8), std::vector<float>(values, values + 8));
    EXPECT_EQ(mesh->GetVertexRecordSize(), 16u);
    // Records are copied as given; a triangle's fourth corner is its third.
    EXPECT_EQ(std::memcmp(mesh->GetVertex(0, 3), &v[2], sizeof(Vertex)), 0);
    EXPECT_EQ(std::memcmp(mesh->GetVertex(1, 3), &v[3], sizeof(Vertex)), 0);
    // Two primitives exist, so index 2 is past the end and gives null.
    EXPECT_EQ(mesh->GetVertex(2, 0), nullptr);

    // A new build replaces the primitives.
    ASSERT_TRUE(mesh->BeginPrimitives(1));
    // The old primitives go at Begin, not at End, so the mesh is empty while a new build is open.
    EXPECT_EQ(mesh->GetNumPrimitives(), 0u);
    EXPECT_TRUE(mesh->EndPrimitives(0));
    // A build of zero primitives is refused, although the one before it ended without any being
    // added.
    EXPECT_FALSE(mesh->BeginPrimitives(0));

    EXPECT_EQ(LWTest_LiveMeshCount(), 1);
    LW_Mesh_Delete(mesh);
    LW_Mesh_Delete(mesh); // a second delete is ignored
    EXPECT_EQ(LWTest_LiveMeshCount(), 0);
    LW_Material_Release(material);
    LWTest_SetMeshNewFails(true);
    EXPECT_EQ(LW_Mesh_New("n"), nullptr);
}

TEST_F(CoreMesh, TransformSamplesFollowTheCameraRule)
{
    LWMesh* mesh = LW_Mesh_New("m");
    EXPECT_EQ(mesh->GetNumTransformSamples(), 1);
    // A new mesh already has one usable transform, with 1 in its last diagonal element.
    EXPECT_EQ(mesh->GetTransform(0).m[3][3], 1.0f);
    LWMatrix4x4 a, b;
    a.m[3][0] = 1;
    b.m[3][0] = 2;
    mesh->SetTransform(a, 0);
    // Writing index 2 of a single sample grows the list to three, so index 1 has to be filled in.
    mesh->SetTransform(b, 2);
    ASSERT_EQ(mesh->GetNumTransformSamples(), 3);
    EXPECT_EQ(mesh->GetTransform(1).m[3][0], 1.0f); // grown as copies of the last one
    // Reading past the end gives the last sample.
    EXPECT_EQ(mesh->GetTransform(9).m[3][0], 2.0f);
    // Index -1 writes every sample, so sample 0 changes from 1 to 2.
    mesh->SetTransform(b, -1);
    EXPECT_EQ(mesh->GetTransform(0).m[3][0], 2.0f);
    // The largest valid index is kMaxSamples - 1; this write is refused and the count stays at 3.
    mesh->SetTransform(a, LWCamera::kMaxSamples);
    EXPECT_EQ(mesh->GetNumTransformSamples(), 3);
    LW_Mesh_Delete(mesh);
}

TEST_F(CoreMesh, MeshesAndOverridesHoldOneReferencePerMaterial)
{
    LWMaterial* a = LW_Material_Get("a");
    LWMaterial* b = LW_Material_Get("b");
    LWMesh* mesh = LW_Mesh_New("m");
    // References are counted by slot, not by distinct material: the caller's one plus two slots
    // make 3, and the null slot takes none.
    LWMaterial* list[] = {a, nullptr, a};
    mesh->SetMaterials(list, 3);
    EXPECT_EQ(LWTest_MaterialRefs("a"), 3);
    EXPECT_EQ(mesh->GetNumMaterialSlots(), 3u);
    EXPECT_EQ(mesh->GetMaterial(1), nullptr);
    // Null is returned for an empty slot and for an index past the end alike; GetNumMaterialSlots
    // tells them apart.
    EXPECT_EQ(mesh->GetMaterial(3), nullptr);
    // Replacing the list releases both of the old slots, which leaves a with the caller's
    // reference, and takes one on b.
    mesh->SetMaterials(&b, 1);
    EXPECT_EQ(LWTest_MaterialRefs("a"), 1);
    EXPECT_EQ(LWTest_MaterialRefs("b"), 2);

    LWInstanceMaterialOverrides* overrides = LW_InstanceMaterialOverrides_New();
    overrides->Resize(3);
    EXPECT_EQ(overrides->GetSlot(2), nullptr);
    EXPECT_TRUE(overrides->SetSlot(0, a));
    EXPECT_TRUE(overrides->SetSlot(2, a));
    EXPECT_TRUE(overrides->SetSlot(2, a)); // already shown: no second reference
    EXPECT_FALSE(overrides->SetSlot(3, b));
    // The caller's reference and those of slots 0 and 2.
    EXPECT_EQ(LWTest_MaterialRefs("a"), 3);
    // Shrinking the table must release the slots it cuts off; here that is slot 2.
    overrides->Resize(1);
    EXPECT_EQ(LWTest_MaterialRefs("a"), 2);
    EXPECT_TRUE(overrides->SetSlot(0, b));
    EXPECT_EQ(LWTest_MaterialRefs("a"), 1);
    // Restart empties the table and releases its slots, so b falls back to the caller's reference
    // and the mesh's.
    overrides->Restart();
    EXPECT_EQ(overrides->GetCount(), 0u);
    EXPECT_EQ(LWTest_MaterialRefs("b"), 2);
    overrides->Resize(1);
    overrides->SetSlot(0, b);

    // A stale material is refused and the old list kept.
    LW_Material_Release(a);
    // No slot shows a any more, so the caller's release was the last and the pointer is now stale.
    EXPECT_EQ(LWTest_MaterialRefs("a"), 0);
    EXPECT_FALSE(overrides->SetSlot(0, a));
    // The live b comes first on purpose: if the list were taken slot by slot, b would have gained
    // a reference before a was refused.
    LWMaterial* stale[] = {b, a};
    mesh->SetMaterials(stale, 2);
    EXPECT_EQ(mesh->GetNumMaterialSlots(), 1u);
    // Still the caller, the mesh's old slot and the override's slot.
    EXPECT_EQ(LWTest_MaterialRefs("b"), 3);

    LW_InstanceMaterialOverrides_Delete(overrides);
    LW_Mesh_Delete(mesh);
    // Deleting the table and the mesh gives back one reference each, from 3 to 1.
    EXPECT_EQ(LWTest_MaterialRefs("b"), 1);
    LW_Material_Release(b);
    EXPECT_EQ(LWTest_MaterialCount(), 0);
    EXPECT_EQ(LWTest_LiveMaterialOverridesCount(), 0);
}

TEST_F(CoreMesh, TheGlobalInvalidMaterialBelongsToTheCore)
{
    LWMaterial* invalid = LW_Material_GetGlobalInvalid();
    ASSERT_NE(invalid, nullptr);
    EXPECT_EQ(LW_Material_GetGlobalInvalid(), invalid);
    EXPECT_EQ(LWTest_MaterialCount(), 0); // not one of the named materials
    // Asking for a material by the same name makes a separate one, since the invalid material is
    // not found by name.
    LWMaterial* sameName = LW_Material_Get(invalid->GetName());
    EXPECT_NE(sameName, invalid);
    LW_Material_Release(sameName);

    LWMesh* mesh = LW_Mesh_New("m");
    // A mesh may take and drop a reference to it like any other material.
    mesh->SetMaterials(&invalid, 1);
    LW_Mesh_Delete(mesh);
    // Cleared here so that the single error expected below can come from the next release alone.
    LWTest_ClearShaderErrors();
    LW_Material_Release(invalid); // the core's own reference stays
    EXPECT_EQ(LWTest_ShaderErrors().size(), 1u);
    EXPECT_EQ(LW_Material_GetGlobalInvalid(), invalid);

    // Shutdown frees it: a release of the old pointer is refused, a new one is made on demand.
    LW_Renderer_Shutdown();
    LWTest_ClearShaderErrors();
    // Released before GetGlobalInvalid is called again: a new material could be placed at the same
    // address, and the old pointer would then look live.
    LW_Material_Release(invalid);
    // ASSERT and not EXPECT, because the next line reads element 0.
    ASSERT_EQ(LWTest_ShaderErrors().size(), 1u);
    EXPECT_NE(LWTest_ShaderErrors()[0].find("not a live material"), std::string::npos);
    EXPECT_NE(LW_Material_GetGlobalInvalid(), nullptr);
}

TEST_F(CoreMesh, TraceSetsAndSceneMeshLists)
{
    LWTraceSet* set = LW_TraceSet_New();
    set->AddObjectName("a");
    // A null name is ignored, so the set ends up with one name.
    set->AddObjectName(nullptr);
    set->SetInclusive(false);
    LWMesh* mesh = LW_Mesh_New("m");
    mesh->SetTraceSet(1, set);
    // The valid slots are 0 and 1, and setting one leaves the other empty.
    mesh->SetTraceSet(2, set); // refused
    EXPECT_EQ(mesh->GetTraceSet(0), nullptr);
    EXPECT_EQ(mesh->GetTraceSet(1), set);
    EXPECT_EQ(set->GetObjectNames().size(), 1u);
    EXPECT_FALSE(set->IsInclusive());

    LWScene* scene = LW_Scene_New();
    scene->AddMesh(mesh);
    EXPECT_EQ(scene->GetMesh(0), mesh);
    EXPECT_EQ(scene->GetMesh(1), nullptr);
    EXPECT_EQ(scene->GetMesh(-1), nullptr);
    // The scene lists the mesh without owning it, so the mesh is still there to be deleted by the
    // test.
    LW_Scene_Delete(scene);
    LW_Mesh_Delete(mesh);
    // The trace set outlives the mesh that pointed to it; whoever made it deletes it.
    EXPECT_EQ(LWTest_LiveTraceSetCount(), 1);
    LW_TraceSet_Delete(set);
    EXPECT_EQ(LWTest_LiveTraceSetCount(), 0);
}

TEST_F(CoreMesh, MeshInstancesAndMatteSettings)
{
    LWMeshInstance* instance = LW_MeshInstance_New();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(instance->GetCachedMeshFlags(), LW_CachedMeshFlag_Defaults());
    // -1 stands for no override; an index from 0 up picks an entry of the scene's list.
    EXPECT_EQ(instance->GetMaterialOverride(), -1);
    EXPECT_TRUE(instance->GetMatteInfo() == LW_MatteInfo_GetDefaults());
    LWMesh* mesh = LW_Mesh_New("m");
    // Sets the mesh, the index of its override table and whether the instance is enabled, in one
    // call.
    instance->SetMesh(mesh, 2, false);
    EXPECT_EQ(instance->GetMesh(), mesh);
    EXPECT_EQ(instance->GetMaterialOverride(), 2);
    EXPECT_FALSE(instance->IsEnabled());

    LWMatrix4x4 a, b;
    a.m[3][0] = 1;
    b.m[3][0] = 2;
    instance->SetTransform(a, 0);
    // Instances follow the same sample rule as meshes: index 2 grows the list to three, with
    // sample 1 a copy of a.
    instance->SetTransform(b, 2);
    ASSERT_EQ(instance->GetNumTransformSamples(), 3);
    EXPECT_EQ(instance->GetTransform(1).m[3][0], 1.0f);
    EXPECT_EQ(instance->GetTransform(7).m[3][0], 2.0f);
    instance->SetTransform(a, LWCamera::kMaxSamples);
    EXPECT_EQ(instance->GetNumTransformSamples(), 3);
    instance->SetTransform(a, -1);
    EXPECT_EQ(instance->GetTransform(2).m[3][0], 1.0f);

    // Every field takes part in the comparison.
    LWMatteInfo* info = LW_MatteInfo_New();
    EXPECT_TRUE(*info == LW_MatteInfo_GetDefaults());
    // One entry for each setting that the comparison must notice. A new field of LWMatteInfo needs
    // an entry here, or leaving it out of operator== goes unseen. The lambdas capture nothing, so
    // they convert to plain function pointers.
    const std::vector<void (*)(LWMatteInfo&)> changes = {
        [](LWMatteInfo& m) { m.SetMatte(true, false); },  [](LWMatteInfo& m) { m.matteAlpha = true; },
        [](LWMatteInfo& m) { m.shadows = false; },        [](LWMatteInfo& m) { m.reflections = true; },
        [](LWMatteInfo& m) { m.shadowStrength = 0.5f; },  [](LWMatteInfo& m) { m.shadowValues[2] = 1; },
        [](LWMatteInfo& m) { m.background = true; },      [](LWMatteInfo& m) { m.backgroundColor.w = 0; },
        [](LWMatteInfo& m) { m.backgroundAmount = 1; },   [](LWMatteInfo& m) { m.backgroundLit = true; },
        [](LWMatteInfo& m) { m.backgroundShadows = false; }, [](LWMatteInfo& m) { m.keepAlpha = true; },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        LWMatteInfo changed;
        changes[i](changed);
        EXPECT_FALSE(changed == *info) << "change " << i;
    }
    // The second argument of SetMatte is the matte's alpha switch, read back below through the
    // instance.
    info->SetMatte(true, true);
    instance->SetMatteInfo(*info);
    EXPECT_TRUE(instance->GetMatteInfo().matteAlpha);
    // Counts those made by LW_MatteInfo_New; the local copies in the loop and the instance's own
    // settings do not enter.
    EXPECT_EQ(LWTest_LiveMatteInfoCount(), 1);
    LW_MatteInfo_Delete(info);
    EXPECT_EQ(LWTest_LiveMatteInfoCount(), 0);

    LWScene* scene = LW_Scene_New();
    LWInstanceMaterialOverrides* overrides = LW_InstanceMaterialOverrides_New();
    scene->AddMeshInstance(instance);
    scene->AddMaterialOverride(overrides);
    EXPECT_EQ(scene->GetMeshInstance(0), instance);
    EXPECT_EQ(scene->GetMeshInstance(1), nullptr);
    EXPECT_EQ(scene->GetMaterialOverride(0), overrides);
    EXPECT_EQ(scene->GetMaterialOverride(-1), nullptr);
    // No light was added, so even index 0 gives null.
    EXPECT_EQ(scene->GetLight(0), nullptr);
    LW_Scene_Delete(scene);
    LW_InstanceMaterialOverrides_Delete(overrides);

    // The instance has survived the scene that listed it.
    EXPECT_EQ(LWTest_LiveMeshInstanceCount(), 1);
    LW_MeshInstance_Delete(instance);
    LW_MeshInstance_Delete(instance); // a second delete is ignored
    EXPECT_EQ(LWTest_LiveMeshInstanceCount(), 0);
    LWTest_SetMeshInstanceNewFails(true);
    EXPECT_EQ(LW_MeshInstance_New(), nullptr);
    // The mesh goes last, after the instance that pointed to it, which did not delete it.
    LW_Mesh_Delete(mesh);
}

} // namespace
