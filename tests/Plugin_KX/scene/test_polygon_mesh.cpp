// Polygon mesh geometry: initialisation and the core mesh it builds, renames, and deformation
// blur from sampled sub-frames and from per-point motion vectors.
#include "test_polygon_mesh_support.h"

#include "SceneCommon.h"

namespace {

using Floats = std::vector<float>;

// The scene is a flat quad with corners (0,0), (1,0), (1,1) and (0,1). A test changes the quad or
// the frame settings, then drives a mesh through initialisation, an update and its sub-frame
// samples, and reads the core mesh back.
class PolygonMeshTest : public PolygonMeshFixture {
protected:
    // The base set-up runs first because the lines after it use what the base class provides. The
    // object is resized before the polygon and points are written, since those writes go straight
    // into its arrays.
    void SetUp() override
    {
        PolygonMeshFixture::SetUp();
        RegisterType(PluginKind::Tag, kObjectTagType);
        Use(&doc());
        quad = doc().AddObject(Opolygon, "Quad");
        HostPolygonObject* poly = quad->ToPolygonObject();
        ASSERT_TRUE(poly->ResizeObject(4, 1));
        poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 3};
        SetPoints(0.0);
        // The shutter is open for the whole of a frame of length 1, so the displacements expected
        // from velocities can be worked out by hand: 4 units per frame give 4 units between
        // shutter start and end.
        frame.motion.shutterPosition = 0;
        frame.motion.shutterStart = 0.0;
        frame.motion.shutterEnd = 1.0;
        frame.motion.frameDuration = 1.0;
    }
    // The quad's points at sub-frame height z.
    void SetPoints(double z)
    {
        // Four points are written with no size check, so the object needs at least four. A fifth
        // point keeps its position, and the object is not marked dirty here.
        Vector* p = quad->ToPolygonObject()->GetPointW();
        p[0] = Vector(0, 0, z);
        p[1] = Vector(1, 0, z);
        p[2] = Vector(1, 1, z);
        p[3] = Vector(0, 1, z);
    }
    // Call this before Mesh(): the step count is already expected in the mesh once it is
    // initialised, before the first update.
    void DeformationBlur(int32_t steps)
    {
        frame.motion.deformationBlur = true;
        frame.motion.deformSteps = steps;
    }
    bool Sample(SceneMesh& mesh, uint32_t series, uint32_t index, bool middle)
    {
        // One entry per call, so each call stands for one sub-frame of one series. The points have
        // to be set beforehand, as the height they have at the call is the one expected for that
        // step.
        const std::vector<MotionDeformEntry> entries{MotionDeformEntry{series, index, middle}};
        return mesh.SampleDeformation(users, entries, ctx);
    }
    // Height z of the first corner (point 0) in every position component.
    std::vector<float> Heights(const LWMesh& core, uint32_t components)
    {
        std::vector<float> out;
        for (uint32_t s = 0; s < components; ++s)
            out.push_back(Read(core, 0, 0, "<<position>>", 3, s)[2]);
        return out;
    }
    // The tag gets as many elements as there are values, whatever the point count. The velocity
    // cases rely on this to attach three values to four points.
    kxhost::Tag* Map(Int32 type, const char* name, std::vector<float> values)
    {
        kxhost::Tag* tag = quad->AddTag(type, name);
        tag->ResizeData(Int32(values.size()));
        std::copy(values.begin(), values.end(), static_cast<float*>(tag->GetDataAddressW()));
        return tag;
    }
    void VelocityTag()
    {
        // The three strings have to equal the names given to Map(), because this tag refers to the
        // maps by name and holds no velocities itself.
        BaseContainer& t = *quad->AddTag(kObjectTagType)->GetDataInstance();
        t.SetBool(6001, true);
        t.SetString(6002, HostString("vx"));
        t.SetString(6003, HostString("vy"));
        t.SetString(6004, HostString("vz"));
    }

    kxhost::Object* quad = nullptr;
};

TEST_F(PolygonMeshTest, InitialisationBuildsTheCoreMesh)
{
    // A scale other than 1 tells the two transform checks apart: the diagonal axis entry becomes
    // 2, while the homogeneous entry [3][3] has to stay 1.
    frame.sceneScale.scale = 2.0;
    SceneMesh& mesh = Mesh(Track("Quad"));
    EXPECT_EQ(mesh.flags & (GEOMETRY_DEFERRED | GEOMETRY_OWN_TRANSFORM), uint32_t(GEOMETRY_DEFERRED | GEOMETRY_OWN_TRANSFORM));
    ASSERT_NE(mesh.coreMesh, nullptr);
    EXPECT_EQ(mesh.coreObject, mesh.coreMesh);
    EXPECT_STREQ(mesh.coreMesh->GetName(), "doc:Quad");
    // The id is the hash of the unique name, and 8 is the length of "doc:Quad" without its
    // terminator.
    EXPECT_EQ(mesh.geometryId, HashBytes("doc:Quad", 8, 0));
    EXPECT_EQ(mesh.coreMesh->GetTransform(0).m[1][1], 2.0f);
    EXPECT_EQ(mesh.coreMesh->GetTransform(0).m[3][3], 1.0f);
    EXPECT_NE(FindChannel(*mesh.coreMesh, "<<position>>"), nullptr);
    EXPECT_NE(FindChannel(*mesh.coreMesh, "<<normal>>"), nullptr);
    EXPECT_EQ(FindChannel(*mesh.coreMesh, "<<rest>>"), nullptr);
    EXPECT_EQ(mesh.coreMesh->GetNumPrimitives(), 0u) << "the first extraction is the update's";
    EXPECT_EQ(Assertions(), 0u);
}

// The vertex data's tessellation switch is the one whose change rebuilds the mesh, adaptive
// tessellation: on with it, off with only kept boundaries.
TEST_F(PolygonMeshTest, TheVertexDataCarriesTheAdaptiveSwitch)
{
    BaseContainer& tag = *quad->AddTag(kObjectTagType)->GetDataInstance();
    tag.SetBool(5999, true); // the tessellation group
    tag.SetBool(5000, true); // tessellation on
    struct Case {
        bool adaptive, keepBoundaries;
    };
    // The two switches always have opposite values, so vertex data that followed the kept
    // boundaries instead of the adaptive switch would fail in both cases.
    for (const Case c : {Case{true, false}, Case{false, true}}) {
        SCOPED_TRACE(c.adaptive ? "adaptive" : "kept boundaries");
        tag.SetBool(5012, c.adaptive);
        tag.SetBool(5003, c.keepBoundaries);
        SceneMesh& mesh = Extracted(Track("Quad"));
        ASSERT_NE(mesh.coreMesh, nullptr);
        EXPECT_EQ(mesh.coreMesh->GetTessDispInfo().keepBoundaries, c.keepBoundaries);
        ASSERT_NE(mesh.coreMesh->GetVertexData(), nullptr);
        EXPECT_EQ(mesh.coreMesh->GetVertexData()->HasTessellation(), c.adaptive);
    }
}

TEST_F(PolygonMeshTest, AnObjectWithoutPolygonsIsRefused)
{
    // The four points stay, so the refusal depends on the polygon count alone.
    quad->ToPolygonObject()->ResizeObject(4, 0);
    // The refusal is the same either way and only the message depends on the checks. The log is
    // not cleared between passes, so the silent pass has to come first for the counts 0 and 1 to
    // hold.
    for (bool checks : {false, true}) {
        frame.geometryChecks = checks;
        SceneMesh mesh;
        const uint64_t key = 1;
        TrackedObject& tracked = Track("Quad");
        EXPECT_FALSE(mesh.Initialize({&tracked}, &key, ctx));
        EXPECT_EQ(mesh.coreMesh, nullptr);
        EXPECT_EQ(CountLines("Object: 'doc:Quad' does not contain any polygons. Skipping", LW_LOG_ERROR),
                  checks ? 1u : 0u);
    }
}

TEST_F(PolygonMeshTest, ARenameKeepsTheCoreMesh)
{
    TrackedObject& tracked = Track("Quad");
    SceneMesh& mesh = Extracted(tracked);
    LWMesh* core = mesh.coreMesh;
    const uint32_t id = mesh.geometryId;
    const uint64_t revision = core->GetRevision();
    // Only the tracked name changes and the quad stays untouched, so whatever the update does here
    // is caused by the rename.
    tracked.uniqueName = "doc:Renamed";
    ASSERT_TRUE(mesh.Update(users, ctx));
    EXPECT_EQ(mesh.coreMesh, core);
    EXPECT_STREQ(core->GetName(), "doc:Renamed");
    EXPECT_EQ(mesh.geometryId, HashBytes("doc:Renamed", 11, 0));
    EXPECT_NE(mesh.geometryId, id);
    EXPECT_NE(core->GetRevision(), revision) << "vertex data sent again";
    EXPECT_EQ(core->GetNumPrimitives(), 1u);
}

TEST_F(PolygonMeshTest, AnUnchangedObjectIsNotExtractedAgain)
{
    TrackedObject& tracked = Track("Quad");
    SceneMesh& mesh = Extracted(tracked);
    const uint64_t revision = mesh.coreMesh->GetRevision();
    ASSERT_TRUE(mesh.Update(users, ctx));
    EXPECT_EQ(mesh.coreMesh->GetRevision(), revision);
    // Points and tag data changes are seen: the host counts tag changes on the tag only.
    SetPoints(1.0);
    // SetPoints() writes through the raw point array, so the change has to be announced by hand
    // for the update to see it.
    quad->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(mesh.Update(users, ctx));
    EXPECT_EQ(Read(*mesh.coreMesh, 0, 0, "<<position>>", 3)[2], 1.0f);
    const uint64_t moved = mesh.coreMesh->GetRevision();
    kxhost::Tag* normals = quad->AddTag(Tnormal);
    // This update takes in the newly added tag, so the next one faces only a change of data on a
    // tag it already knows.
    ASSERT_TRUE(mesh.Update(users, ctx));
    // One element serves the one polygon and holds twelve floats, three for each corner. The loop
    // below writes the x values at indices 0, 3, 6 and 9.
    normals->ResizeData(1);
    static_cast<float*>(normals->GetDataAddressW())[0] = 1.0f;
    for (int c = 0; c < 4; ++c)
        static_cast<float*>(normals->GetDataAddressW())[3 * c] = 1.0f;
    normals->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(mesh.Update(users, ctx));
    EXPECT_NE(mesh.coreMesh->GetRevision(), moved);
    // The quad is flat in z, so its own face normal has no x part. A result of (1, 0, 0) can only
    // come from the tag.
    EXPECT_EQ(Normal(*mesh.coreMesh, 0, 0), (Floats{1, 0, 0}));
}

// --- deformation blur ---

TEST_F(PolygonMeshTest, ThreeStepsExtractAtTheThirdSubFrameOnly)
{
    DeformationBlur(3);
    SceneMesh& mesh = Mesh(Track("Quad"));
    ASSERT_EQ(mesh.deformationSteps, 3u);
    ASSERT_TRUE(mesh.Update(users, ctx)); // the first sub-frame's update extracts nothing yet
    // The count is checked before each sample, so it is still 0 after two of the three sub-frames,
    // and the third sample has to be the one that extracts.
    for (uint32_t s = 0; s < 3; ++s) {
        EXPECT_EQ(mesh.coreMesh->GetNumPrimitives(), 0u) << s;
        SetPoints(10.0 * s);
        ASSERT_TRUE(Sample(mesh, 3, s, s == 1));
    }
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
    EXPECT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), 3u);
    EXPECT_EQ(Heights(*mesh.coreMesh, 3), (Floats{0, 10, 20}));
    // The counter is back at 0 after extraction, ready for the next frame's series.
    EXPECT_EQ(mesh.sampledSteps, 0u);
    EXPECT_TRUE(mesh.flags & GEOMETRY_HAS_PRIMITIVES);

    // A sub-frame of another series is none of this mesh's steps.
    const uint64_t revision = mesh.coreMesh->GetRevision();
    // A foreign series is ignored but still reported as success, so a true result does not mean
    // that a step was taken.
    EXPECT_TRUE(Sample(mesh, 5, 0, false));
    EXPECT_EQ(mesh.sampledSteps, 0u);
    EXPECT_EQ(mesh.coreMesh->GetRevision(), revision);
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(PolygonMeshTest, AnEvenSeriesKeepsItsMiddleSubFrame)
{
    // Four steps take five sub-frames: each has its buffer and its vertex component.
    DeformationBlur(4);
    SceneMesh& mesh = Mesh(Track("Quad"));
    ASSERT_TRUE(mesh.Update(users, ctx));
    // The buffers exist after the update, before any sub-frame has been sampled. Indices 0 to 4
    // then fill them, with index 2 as the middle.
    EXPECT_EQ(mesh.samplePoints.size(), 5u);
    for (uint32_t s = 0; s < 5; ++s) {
        SetPoints(double(s));
        ASSERT_TRUE(Sample(mesh, 4, s, s == 2));
    }
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
    EXPECT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), 5u);
    EXPECT_EQ(Heights(*mesh.coreMesh, 5), (Floats{0, 1, 2, 3, 4}));
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(PolygonMeshTest, AChangedPointCountExtractsOneSample)
{
    DeformationBlur(3);
    SceneMesh& mesh = Mesh(Track("Quad"));
    ASSERT_TRUE(mesh.Update(users, ctx));
    ASSERT_TRUE(Sample(mesh, 3, 0, false));
    HostPolygonObject* poly = quad->ToPolygonObject();
    // The new point belongs to no polygon, so the count alone makes the mismatch: step 0 holds
    // four points, steps 1 and 2 meet five. That gives two warnings while sampling and one more
    // when blur is dropped.
    ASSERT_TRUE(poly->ResizeObject(5, 1));
    poly->GetPointW()[4] = Vector(7, 7, 7);
    ASSERT_TRUE(Sample(mesh, 3, 1, true));
    ASSERT_TRUE(Sample(mesh, 3, 2, false));
    EXPECT_EQ(CountLines("Object: 'doc:Quad' Contains inconsistent topology. Deformation Blur output will be "
                         "inconsistent.",
                         LW_LOG_WARNING),
              2u);
    EXPECT_EQ(CountLines("Object: 'doc:Quad' Contains inconsistent topology. Disabling Deformation Blur.", LW_LOG_WARNING),
              1u);
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
    EXPECT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), 1u);
    EXPECT_EQ(Read(*mesh.coreMesh, 0, 2, "<<position>>", 3), (Floats{1, 1, 0})) << "the current points";
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(PolygonMeshTest, ACountChangedBetweenFramesKeepsDeformationBlur)
{
    DeformationBlur(3);
    SceneMesh& mesh = Mesh(Track("Quad"));
    // Each frame starts with an update, followed by its three samples. A failing ASSERT inside the
    // lambda leaves only the lambda, not the test.
    auto sampleFrame = [&]() {
        ASSERT_TRUE(mesh.Update(users, ctx));
        for (uint32_t s = 0; s < 3; ++s) {
            SetPoints(10.0 * s);
            ASSERT_TRUE(Sample(mesh, 3, s, s == 1));
        }
    };
    sampleFrame();
    ASSERT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), 3u);
    // The next frame has a point and a polygon more, in every one of its steps.
    HostPolygonObject* poly = quad->ToPolygonObject();
    // The resize falls between two complete series, so all steps of the second frame agree on five
    // points. The same change in the middle of a series would cost the mesh its blur.
    ASSERT_TRUE(poly->ResizeObject(5, 2));
    poly->GetPointW()[4] = Vector(2, 0, 0);
    // The last index is repeated, which makes this polygon a triangle. Corner 0 of the first
    // polygon, the one Heights() reads, is unaffected.
    poly->GetPolygonW()[1] = CPolygon{1, 4, 2, 2};
    sampleFrame();
    EXPECT_EQ(CountLines("inconsistent topology"), 0u);
    ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 2u);
    EXPECT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), 3u);
    EXPECT_EQ(Heights(*mesh.coreMesh, 3), (Floats{0, 10, 20}));
    EXPECT_EQ(Assertions(), 0u);
}

// A generator can hand over any index: the polygon is dropped and counted before anything of it
// is read, whichever loop reads it.
TEST_F(PolygonMeshTest, ACornerOutsideThePointsDropsItsPolygon)
{
    struct Case {
        const char* name;
        int32_t steps; // deformation steps; 0 without deformation blur, 2 with velocity
    };
    const Case cases[] = {{"one sample", 0}, {"three sampled steps", 3}, {"velocity", 2}};
    frame.geometryChecks = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The first tag is fetched again on every pass because a destroyed tag cannot lead to its
        // successor. This removes the maps and the velocity tag of an earlier case.
        while (HostTag* tag = quad->GetFirstTag())
            tag->Destroy();
        log.Clear();
        HostPolygonObject* poly = quad->ToPolygonObject();
        ASSERT_TRUE(poly->ResizeObject(4, 3));
        // Just past the end and just before the start of the points.
        poly->GetPolygonW()[1] = CPolygon{0, 1, 4, 4};
        poly->GetPolygonW()[2] = CPolygon{-1, 0, 1, 2};
        frame.motion.deformationBlur = c.steps > 0;
        frame.motion.deformSteps = c.steps;
        if (c.steps == 2) {
            for (const char* name : {"vx", "vy", "vz"})
                Map(Tvertexmap, name, {0, 0, 1, 1});
            VelocityTag();
        }
        SceneMesh& mesh = Mesh(Track("Quad"));
        ASSERT_TRUE(mesh.Update(users, ctx));
        // Without blur the update itself extracts, so no samples follow. Velocity stops after
        // index 1, the middle sub-frame, because extraction happens there.
        const uint32_t subFrames = c.steps == 3 ? 3 : c.steps == 2 ? 2 : 0;
        for (uint32_t s = 0; s < subFrames; ++s)
            ASSERT_TRUE(Sample(mesh, uint32_t(c.steps), s, s == 1));
        ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
        EXPECT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), c.steps == 0 ? 1u : c.steps == 3 ? 3u : 2u);
        // Two polygons are dropped, yet the object is reported in a single line.
        EXPECT_EQ(CountLines("Object: 'doc:Quad' Contains some invalid geometry.", LW_LOG_WARNING), 1u);
        EXPECT_TRUE(mesh.flags & GEOMETRY_HAS_PRIMITIVES);
    }
    EXPECT_EQ(Assertions(), 0u);
}

TEST_F(PolygonMeshTest, VelocityFillsTheStepsAtTheMiddleSubFrame)
{
    struct Case {
        const char* name;
        Int32 mapType;
        std::vector<float> vz; // z velocity per point
        Floats start, end;     // point 0's height in components 0 and 1
        const char* message;
        int level;
    };
    // With all points at height 0, a velocity of 4 gives -2 and 2: half a frame's motion back and
    // half forward, so the modelled points sit in the middle of the shutter. A rejected map leaves
    // both components at 0.
    const Case cases[] = {
        {"maps of the point count", Tvertexmap, {4, 4, 4, 4}, {-2}, {2}, nullptr, 0},
        {"a map of another count", Tvertexmap, {4, 4, 4},  {0}, {0},
         "References incompatible Motion Vector data. Vertices:4 VertexMap:3. Disabling Deformation Blur.",
         LW_LOG_WARNING},
        {"the outside plug-in's map type", kxhost::TYPE_VELOCITY_VERTEXMAP, {4, 4, 4}, {-2}, {2},
         "References incompatible Motion Vector data. Vertices:4 VertexMap:3. Enabling workaround.", LW_LOG_DEBUG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        while (HostTag* tag = quad->GetFirstTag())
            tag->Destroy();
        // All three maps get the same length, so a short case is short on every axis.
        const std::vector<float> zeros(c.vz.size(), 0.0f);
        Map(c.mapType, "vx", zeros);
        Map(c.mapType, "vy", zeros);
        Map(c.mapType, "vz", c.vz);
        VelocityTag();
        log.Clear();
        DeformationBlur(2);
        SceneMesh& mesh = Mesh(Track("Quad"));
        // The flag is expected straight after initialisation, so the maps and the tag have to be
        // on the object before Mesh() is called.
        ASSERT_TRUE(mesh.flags & GEOMETRY_VELOCITY_DEFORM);
        ASSERT_TRUE(mesh.Update(users, ctx));
        // Only the middle sub-frame computes anything; it extracts at once.
        ASSERT_TRUE(Sample(mesh, 2, 0, false));
        EXPECT_EQ(mesh.coreMesh->GetNumPrimitives(), 0u);
        ASSERT_TRUE(Sample(mesh, 2, 1, true));
        ASSERT_EQ(mesh.coreMesh->GetNumPrimitives(), 1u);
        // This holds for the rejected map too: the mesh still has two position components, only
        // without any motion between them.
        EXPECT_EQ(mesh.coreMesh->GetPrimitiveSampleCount(), 2u);
        // Corners are stored in reverse winding: corner 0 is point 0, but corner 1 is point 3.
        // That is why the check after this one reads corner 1 to see the point a three-value map
        // does not cover.
        EXPECT_EQ(Heights(*mesh.coreMesh, 2), (Floats{c.start[0], c.end[0]}));
        // Point 3 lies past a short map of the outside type: it does not move.
        EXPECT_EQ(Read(*mesh.coreMesh, 0, 1, "<<position>>", 3, 1)[2], c.vz.size() == 4 ? 2.0f : 0.0f);
        const uint64_t revision = mesh.coreMesh->GetRevision();
        // The sub-frame after the middle one succeeds but must not touch the mesh that has already
        // been extracted.
        ASSERT_TRUE(Sample(mesh, 2, 2, false));
        EXPECT_EQ(mesh.coreMesh->GetRevision(), revision);
        if (c.message) {
            EXPECT_EQ(CountLines(std::string("Object: 'doc:Quad' ") + c.message, c.level), 1u);
        } else {
            EXPECT_EQ(CountLines("Motion Vector"), 0u);
        }
    }
    EXPECT_EQ(Assertions(), 0u);
}

} // namespace
