// Extraction of host polygon objects into core meshes: corner orders, dropped polygons, normals,
// channel data with its messages, material indices by selection, rest geometry and the
// fingerprint of progressive frames.
#include "test_polygon_mesh_support.h"

#include <cmath>

namespace {

using Floats = std::vector<float>;

class MeshExtractionTest : public PolygonMeshFixture {
protected:
    void SetUp() override
    {
        PolygonMeshFixture::SetUp();
        Load("kxd/meshes/extraction.kxd");
        m1 = Translated("M1");
        Translated("M2");
        m1->Associate("doc:ShortUVW", ATTRIBUTE_KIND_UVW, "uv");
        m1->Associate("doc:ShortColor", ATTRIBUTE_KIND_VERTEX_COLOR, "col");
        m1->Associate("doc:ShortMap", ATTRIBUTE_KIND_VERTEX_MAP, "map");
    }
    size_t Lines(const std::string& text) const { return CountLines(text); }

    AssociatingMaterial* m1 = nullptr;
};

TEST_F(MeshExtractionTest, PolygonsReachTheCoreInItsWinding)
{
    SceneMesh& mesh = Extracted(Track("Shapes"));
    ASSERT_NE(mesh.coreMesh, nullptr);
    const LWMesh& core = *mesh.coreMesh;
    // The triangle (c = d) keeps a, c, b; the quad with one coincident pair stays, as a, d, c, b;
    // the triangle with a coincident pair is dropped.
    ASSERT_EQ(core.GetNumPrimitives(), 2u);
    const LWMesh::Primitive& triangle = core.GetPrimitive(0);
    EXPECT_EQ(triangle.corners, 3u);
    EXPECT_EQ(std::vector<uint32_t>(triangle.pointIndices, triangle.pointIndices + 3), (std::vector<uint32_t>{0, 2, 1}));
    const LWMesh::Primitive& quad = core.GetPrimitive(1);
    EXPECT_EQ(quad.corners, 4u);
    EXPECT_EQ(std::vector<uint32_t>(quad.pointIndices, quad.pointIndices + 4), (std::vector<uint32_t>{0, 4, 2, 1}));
    // Vertex records follow the same order: the triangle's second record is point c.
    EXPECT_EQ(Read(core, 0, 1, "<<position>>", 3), (Floats{1, 1, 0}));
    EXPECT_EQ(Read(core, 1, 3, "<<position>>", 3), (Floats{1, 0, 0}));
    EXPECT_EQ(core.GetPrimitiveSampleCount(), 1u);
    EXPECT_TRUE(mesh.flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_EQ(Lines("Object: 'doc:Shapes' Contains some invalid geometry."), 1u);
    EXPECT_EQ(Lines("Contains no valid geometry"), 0u);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MeshExtractionTest, ChannelTable)
{
    struct Case {
        const char* object;
        uint32_t primitive, corner; // in the core's order
        const char* channel;        // "normal" reads a packed normal
        Floats expected;
        const char* message; // logged once, or null for none
    };
    const Case cases[] = {
        // A zero tag normal gives the face normal; the next polygon's tag normals are used.
        {"Normals", 0, 0, "normal", {0, 0, 1}, nullptr},
        {"Normals", 0, 2, "normal", {0, 0, 1}, nullptr},
        {"Normals", 1, 1, "normal", {1, 0, 0}, nullptr},
        // v is flipped (0.25 -> 0.75); a polygon past the tag's count gets zeros.
        {"ShortUVW", 0, 0, "uv", {0.5f, 0.75f, 0.125f}, "Object: 'doc:ShortUVW' References an incompatible UVW tag."},
        {"ShortUVW", 0, 3, "uv", {1, 1, 0}, nullptr}, // host corner 1: (1, 0, 0) in the tag
        {"ShortUVW", 1, 0, "uv", {0, 0, 0}, nullptr},
        // Per-corner colours; the polygon past the count gets (0, 0, 0, 0), not the preset alpha.
        {"ShortColor", 0, 0, "col", {0.25f, 0.5f, 0.75f, 1}, "Object: 'doc:ShortColor' References an incompatible VertexColor tag."},
        {"ShortColor", 1, 2, "col", {0, 0, 0, 0}, nullptr},
        // Points past the map's count read 0.
        {"ShortMap", 0, 0, "map", {0.5f}, "Object: 'doc:ShortMap' References an incompatible VertexMap tag."},
        {"ShortMap", 0, 3, "map", {0.75f}, nullptr},
        {"ShortMap", 0, 2, "map", {0}, nullptr},
    };
    std::map<std::string, SceneMesh*> built;
    for (const Case& c : cases) {
        SceneMesh*& mesh = built[c.object];
        if (!mesh)
            mesh = &Extracted(Track(c.object));
        ASSERT_NE(mesh->coreMesh, nullptr) << c.object;
        const LWMesh& core = *mesh->coreMesh;
        ASSERT_LT(c.primitive, core.GetNumPrimitives()) << c.object;
        const std::string channel = c.channel;
        const Floats got = channel == "normal" ? Normal(core, c.primitive, c.corner)
                                               : Read(core, c.primitive, c.corner, channel, uint32_t(c.expected.size()));
        Floats expected = c.expected;
        if (channel == "col") {
            // Colours arrive in the rendering space, alpha as it was.
            const LWVector4 v = frame.colorConverter.ToRenderRGBAFromComponents(expected[0], expected[1], expected[2],
                                                                                expected[3]);
            expected = {v.x, v.y, v.z, v.w};
        }
        EXPECT_EQ(got, expected) << c.object << " " << c.primitive << "/" << c.corner;
        if (c.message) {
            EXPECT_EQ(Lines(c.message), 1u) << c.message;
        }
    }
    // Bad channel data never drops a polygon.
    for (const char* object : {"ShortUVW", "ShortColor", "ShortMap"})
        EXPECT_EQ(Lines(std::string("Object: 'doc:") + object + "' Contains some invalid geometry."), 0u);
    EXPECT_EQ(Lines("with invalid data"), 0u);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MeshExtractionTest, ChannelMessagesNeedGeometryChecks)
{
    frame.geometryChecks = false;
    Extracted(Track("ShortUVW"));
    Extracted(Track("Shapes"));
    EXPECT_EQ(Lines("References an incompatible"), 0u);
    EXPECT_EQ(Lines("invalid geometry"), 0u);
}

TEST_F(MeshExtractionTest, SelectionsGiveTheirMaterialIndex)
{
    SceneMesh& mesh = Extracted(Track("Selection"));
    ASSERT_NE(mesh.coreMesh, nullptr);
    const LWMesh& core = *mesh.coreMesh;
    ASSERT_EQ(core.GetNumPrimitives(), 3u);
    std::vector<std::string> names;
    for (uint32_t k = 0; k < 3; ++k) {
        LWMaterial* material = core.GetMaterial(core.GetPrimitive(k).material);
        names.push_back(material ? material->GetName() : "none");
    }
    EXPECT_EQ(names, (std::vector<std::string>{"M1", "M2", "M1"}));
}

TEST_F(MeshExtractionTest, RestGeometryNeedsEqualCounts)
{
    // The cache owner with another point count is no rest geometry: no rest channels at all.
    SceneMesh& other = Extracted(Track("RestOwner", true));
    ASSERT_NE(other.coreMesh, nullptr);
    EXPECT_EQ(FindChannel(*other.coreMesh, "<<rest>>"), nullptr);
    EXPECT_EQ(other.restObject, nullptr);

    SceneMesh& match = Extracted(Track("RestMatch", true));
    ASSERT_NE(match.coreMesh, nullptr);
    ASSERT_EQ(match.coreMesh->GetNumPrimitives(), 1u);
    EXPECT_EQ(Read(*match.coreMesh, 0, 1, "<<position>>", 3), (Floats{0, 1, 1}));
    EXPECT_EQ(Read(*match.coreMesh, 0, 1, "<<rest>>", 3), (Floats{0, 1, 5}));
    EXPECT_EQ(Normal(*match.coreMesh, 0, 1, "<<rnml>>"), (Floats{0, 0, 1}));
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MeshExtractionTest, ProgressiveFramesSkipUnchangedObjects)
{
    TrackedObject& tracked = Track("Shapes");
    SceneMesh& mesh = Mesh(tracked);
    bool valid = false;
    // Without progressive frames nothing is stored: the first progressive frame extracts.
    ASSERT_TRUE(mesh.ExtractGeometry(tracked, valid, ctx));
    EXPECT_EQ(mesh.geometryHash, (CityUint128{0, 0}));
    frame.progressiveIpr = true;
    mesh.flags &= ~GEOMETRY_SOURCE_CHANGED;
    uint64_t revision = mesh.coreMesh->GetRevision();
    ASSERT_TRUE(mesh.ExtractGeometry(tracked, valid, ctx));
    EXPECT_NE(mesh.coreMesh->GetRevision(), revision);
    EXPECT_NE(mesh.geometryHash, (CityUint128{0, 0}));

    revision = mesh.coreMesh->GetRevision();
    ASSERT_TRUE(mesh.ExtractGeometry(tracked, valid, ctx));
    EXPECT_EQ(mesh.coreMesh->GetRevision(), revision) << "unchanged: no core call";

    // The re-extraction bit, and moved points, each extract again.
    mesh.flags |= GEOMETRY_SOURCE_CHANGED;
    ASSERT_TRUE(mesh.ExtractGeometry(tracked, valid, ctx));
    EXPECT_NE(mesh.coreMesh->GetRevision(), revision);
    mesh.flags &= ~GEOMETRY_SOURCE_CHANGED;
    revision = mesh.coreMesh->GetRevision();
    tracked.Leaf()->ToPolygonObject()->GetPointW()[1].x = 2.0;
    ASSERT_TRUE(mesh.ExtractGeometry(tracked, valid, ctx));
    EXPECT_NE(mesh.coreMesh->GetRevision(), revision);
}

TEST_F(MeshExtractionTest, ProgressiveFramesSeeAnEditedUVWTag)
{
    frame.progressiveIpr = true;
    for (int32_t steps : {0, 3}) {
        SCOPED_TRACE(steps);
        frame.motion.deformationBlur = steps > 0;
        frame.motion.deformSteps = steps;
        TrackedObject& tracked = Track("ShortUVW");
        SceneMesh& mesh = Mesh(tracked);
        HostTag* uvw = tracked.Leaf()->GetTag(Tuvw, 0);
        ASSERT_NE(uvw, nullptr);
        double* corners = static_cast<double*>(uvw->GetDataAddressW());
        corners[0] = 0.5;
        // Each frame as the scene runs it: the update, then every deformation step.
        auto runFrame = [&]() {
            ASSERT_TRUE(mesh.Update(users, ctx));
            for (int32_t s = 0; s < steps; ++s) {
                const std::vector<MotionDeformEntry> entries{MotionDeformEntry{uint32_t(steps), uint32_t(s), s == 1}};
                ASSERT_TRUE(mesh.SampleDeformation(users, entries, ctx));
            }
        };
        runFrame();
        ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 2u);
        EXPECT_EQ(Read(*mesh.coreMesh, 0, 0, "uv", 3)[0], 0.5f);
        corners[0] = 0.25;
        uvw->SetDirty(DIRTYFLAGS_DATA);
        runFrame();
        EXPECT_EQ(Read(*mesh.coreMesh, 0, 0, "uv", 3)[0], 0.25f);
        // Nothing changed: the core mesh is left alone.
        const uint64_t revision = mesh.coreMesh->GetRevision();
        runFrame();
        EXPECT_EQ(mesh.coreMesh->GetRevision(), revision);
    }
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(MeshExtractionTest, EarlyReturnsLeaveTheCoreMeshAndGiveBackTheirMemory)
{
    // The object has phong normals, taken before either return (the leak check sees them).
    TrackedObject& tracked = Track("Selection");
    SceneMesh& mesh = Mesh(tracked);
    const uint64_t revision = mesh.coreMesh->GetRevision();
    bool valid = false;
    // Without a tangent request there is nothing to generate tangents for.
    EXPECT_FALSE(mesh.ExtractGeometryWithTangents(tracked, valid, ctx));
    EXPECT_EQ(Lines("Object: 'doc:Selection' Could not generate tangents."), 1u);
    EXPECT_FALSE(mesh.tangentGenerator.IsReady());
    mesh.bindings.Clear();
    EXPECT_FALSE(mesh.ExtractGeometry(tracked, valid, ctx));
    EXPECT_EQ(mesh.coreMesh->GetRevision(), revision);
    EXPECT_EQ(Assertions(), 1u) << "no binding list is a broken invariant";
}

TEST_F(MeshExtractionTest, ASlotOfAnotherSizeIsReportedAndNotWritten)
{
    TrackedObject& tracked = Track("ShortMap");
    SceneMesh& mesh = Mesh(tracked);
    ASSERT_EQ(mesh.attributeRequests.vertexMaps.size(), 1u);
    // The core places the map as three floats; the one-float writer must leave the slot alone.
    AttributeRequestLists lists;
    lists.vertexMaps.push_back(mesh.attributeRequests.vertexMaps[0]);
    lists.vertexMaps[0].attribute.type = ATTRIBUTE_TYPE_FLOAT3;
    mesh.flags |= GEOMETRY_RESEND;
    mesh.UploadVertexData(mesh.coreMesh, {&mesh.positionAttribute, &mesh.normalAttribute}, lists, false, true, nullptr);
    ASSERT_EQ(mesh.attributeRequests.vertexMaps.size(), 1u);
    bool valid = false;
    ASSERT_TRUE(mesh.ExtractGeometry(tracked, valid, ctx));
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
    EXPECT_EQ(Read(*mesh.coreMesh, 0, 0, "map", 3), (Floats{0, 0, 0}));
    EXPECT_EQ(Assertions(), 1u);
}

TEST_F(MeshExtractionTest, ATangentChannelWithoutItsUVWTagStillTranslates)
{
    m1->Associate("doc:ShortMap", ATTRIBUTE_KIND_TANGENT, "tan");
    SceneMesh& mesh = Extracted(Track("ShortMap"));
    ASSERT_EQ(mesh.attributeRequests.tangents.size(), 1u);
    ASSERT_NE(mesh.coreMesh, nullptr);
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
    EXPECT_TRUE(mesh.flags & GEOMETRY_HAS_PRIMITIVES);
    EXPECT_NE(FindChannel(*mesh.coreMesh, "tan"), nullptr);
    EXPECT_EQ(Lines("Could not generate tangents"), 0u);
    EXPECT_EQ(Lines("Extracting Geometry (V:4 P:1 MT:1)"), 1u) << "the tangent variant ran";
}

} // namespace
