// The core's tessellation and displacement at render start: subdivision levels and their cap,
// Catmull-Clark's shape, and "Displacement" shaders moving the vertices seen in the Depth channel.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/coremath.h"
#include "../../SourceCode/Platform/lwcore/src/tessellate.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace {

using lwcore::SubdivisionMesh;

// A cube of side 2 about the origin: eight shared points, six quads facing out, one record a
// corner (so its face-varying values are not shared).
SubdivisionMesh Cube()
{
    SubdivisionMesh m;
    m.points = 8;
    for (uint32_t p = 0; p < 8; ++p)
        m.positions.push_back({p & 1 ? 1.0f : -1.0f, p & 2 ? 1.0f : -1.0f, p & 4 ? 1.0f : -1.0f});
    const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : faces) {
        for (uint32_t p : f) {
            m.corners.push_back(uint32_t(m.recordPoint.size()));
            m.recordPoint.push_back(p);
        }
        m.slots.push_back(0);
    }
    return m;
}

float Radius(const LWVector3& p) { return std::sqrt(lwcore::Dot(p, p)); }

TEST(CoreTessellation, CatmullClarkRoundsACubeAndKeepsItClosed)
{
    SubdivisionMesh m = Cube();
    lwcore::Subdivide(m, true, false);
    // The first level by hand: face points stay at the face centres, edge points (3/4, 3/4, 0),
    // corners (5/9, 5/9, 5/9).
    std::vector<float> radii;
    for (const LWVector3& p : m.positions)
        radii.push_back(Radius(p));
    std::sort(radii.begin(), radii.end());
    EXPECT_NEAR(radii.front(), 5.0f / 9.0f * std::sqrt(3.0f), 1e-6f);
    EXPECT_NEAR(radii.back(), 0.75f * std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(std::count_if(radii.begin(), radii.end(), [](float r) { return std::fabs(r - 1.0f) < 1e-6f; }), 6);

    for (int level = 2; level <= 4; ++level)
        lwcore::Subdivide(m, true, false);
    // Quads on a closed surface of genus 0: V = F + 2; every face a quad.
    EXPECT_EQ(m.Faces(), 6u * 256u);
    EXPECT_EQ(m.points, m.Faces() + 2);
    float lo = 10, hi = 0;
    for (const LWVector3& p : m.positions)
        lo = std::min(lo, Radius(p)), hi = std::max(hi, Radius(p));
    // Toward the limit surface: inside the cube, corners pulled in, nearly round.
    EXPECT_GT(lo, 0.80f);
    EXPECT_LT(hi, 0.96f);
    EXPECT_LT(hi / lo, 1.12f);
    // Outward normals everywhere.
    const std::vector<LWVector3> n = lwcore::PointNormals(m, 0);
    for (uint32_t p = 0; p < m.points; ++p)
        ASSERT_GT(lwcore::Dot(n[p], lwcore::Normalized(m.positions[p])), 0.9f) << p;
}

TEST(CoreTessellation, BoundariesLinearSplitsAndRecords)
{
    // One quad of side 2 with a value per corner: its u coordinate.
    const auto quad = [] {
        SubdivisionMesh m;
        m.points = 4;
        m.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        m.width = 1;
        m.values = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
        m.recordPoint = {0, 1, 2, 3};
        m.corners = {0, 1, 2, 3};
        m.slots = {0};
        return m;
    };
    struct Case {
        bool catmullClark, keepBoundaries;
        float corner; // where the corner point (1, 1) goes in two levels
    };
    // Along the boundary curve: 3/4 (1, 1) + 1/8 ((1, -1) + (-1, 1)) = (3/4, 3/4), then
    // 3/4 (3/4, 3/4) + 1/8 ((1, 0) + (0, 1)) = (11/16, 11/16).
    for (const Case c : {Case{true, false, 0.6875f}, Case{true, true, 1.0f}, Case{false, false, 1.0f}}) {
        SCOPED_TRACE(std::to_string(c.catmullClark) + std::to_string(c.keepBoundaries));
        SubdivisionMesh m = quad();
        lwcore::Subdivide(m, c.catmullClark, c.keepBoundaries);
        lwcore::Subdivide(m, c.catmullClark, c.keepBoundaries);
        EXPECT_EQ(m.Faces(), 16u);
        EXPECT_EQ(m.points, 25u);
        EXPECT_EQ(m.Records(), 25u) << "records inside one face are shared";
        EXPECT_NEAR(m.positions[2].x, c.corner, 1e-6f);
        EXPECT_NEAR(m.positions[2].y, c.corner, 1e-6f);
        for (uint32_t r = 0; r < m.Records(); ++r) {
            const LWVector3 p = m.positions[m.recordPoint[r]];
            EXPECT_EQ(p.z, 0.0f);
            if (!c.catmullClark) { // the shape stays, and values follow it linearly
                EXPECT_NEAR(m.values[r].x, (p.x + 1) * 0.5f, 1e-6f);
            }
        }
    }
    // A linear triangle splits into four triangles a level.
    SubdivisionMesh t;
    t.points = 3;
    t.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    t.recordPoint = {0, 1, 2};
    t.corners = {0, 1, 2, 2};
    t.slots = {3};
    for (int level = 0; level < 3; ++level)
        lwcore::Subdivide(t, false, false);
    EXPECT_EQ(t.Faces(), 64u);
    EXPECT_EQ(t.points, 45u);
    for (uint32_t f = 0; f < t.Faces(); ++f)
        ASSERT_TRUE(t.Triangle(f) && t.slots[f] == 3);
}

// OpenSubdiv's Catmull-Clark: without creases the cube rounds as the own rules round it. The edge
// between points 6 and 7 (y = z = 1) creased at sharpness 10 stays sharp through three levels: its
// middle stays out at 31/36 of the corner (only its smooth ends pull it in), where the opposite
// edge (y = z = -1) rounds to 0.62; a crease of sharpness 1 lies in between. Faces keep their slots.
TEST(CoreTessellation, ACreasedEdgeOfACubeStaysSharpAndTheOthersRound)
{
    SubdivisionMesh own = Cube();
    for (int level = 0; level < 3; ++level)
        lwcore::Subdivide(own, true, false);
    // How far the surface reaches toward the middle of the edge y = z = +-1: the most of
    // (+-y +-z) / 2 over points near x = 0.
    const auto reach = [](const SubdivisionMesh& m, float side) {
        float most = -10.0f;
        for (const LWVector3& p : m.positions)
            if (std::fabs(p.x) < 0.2f)
                most = std::max(most, side * (p.y + p.z) * 0.5f);
        return most;
    };
    struct Case {
        float sharpness;
        float lo, hi; // of the creased edge's reach
    };
    for (const Case c : {Case{0.0f, 0.0f, 0.0f}, Case{10.0f, 31.0f / 36.0f - 1e-4f, 31.0f / 36.0f + 1e-4f},
                         Case{1.0f, 0.0f, 0.0f}}) {
        SCOPED_TRACE("sharpness " + std::to_string(c.sharpness));
        SubdivisionMesh m = Cube();
        for (uint16_t f = 0; f < 6; ++f)
            m.slots[f] = f;
        lwcore::SmoothRules rules;
        rules.creaseSharpness = c.sharpness;
        rules.creases = {{6, 7}};
        ASSERT_TRUE(lwcore::SubdivideSmooth(m, 3, rules));
        EXPECT_EQ(m.Faces(), 6u * 64u);
        EXPECT_EQ(m.points, m.Faces() + 2);
        for (uint16_t f = 0; f < 6; ++f)
            EXPECT_EQ(std::count(m.slots.begin(), m.slots.end(), f), 64) << "slot " << f;
        const float round = reach(own, -1.0f);
        EXPECT_NEAR(reach(m, -1.0f), round, 0.02f) << "the opposite edge rounds as without creases";
        const float creased = reach(m, 1.0f);
        if (c.sharpness == 0.0f) {
            EXPECT_NEAR(creased, round, 1e-5f);
            std::vector<float> a, b;
            for (const LWVector3& p : m.positions)
                a.push_back(Radius(p));
            for (const LWVector3& p : own.positions)
                b.push_back(Radius(p));
            std::sort(a.begin(), a.end()), std::sort(b.begin(), b.end());
            ASSERT_EQ(a.size(), b.size());
            for (size_t i = 0; i < a.size(); ++i)
                ASSERT_NEAR(a[i], b[i], 1e-5f) << i;
        } else if (c.sharpness >= 10.0f) {
            EXPECT_GT(creased, c.lo);
            EXPECT_LE(creased, c.hi);
        } else {
            EXPECT_GT(creased, round + 0.03f);
            EXPECT_LT(creased, 31.0f / 36.0f - 0.03f);
        }
    }
}

// A cube mesh whose normals are smooth but break along the edge y = z = 1 (each side's own face
// normal there), subdivided three levels at render start and seen along +x, 16 pixels over
// y, z in [-1, 1]: with crease sharpness 10 the pixel at (0.69, 0.69) is covered by the sharp
// edge, the pixel at (-0.69, -0.69) is not (that edge rounds). Sharpness 0, or normals without
// the break, round both.
TEST(CoreTessellation, AMeshsHardEdgeCreasesAtItsSharpness)
{
    LWTest_Reset();
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetBool("TessellationDisplacementEnable", true);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    constexpr uint32_t N = 16;
    LWCamera* camera = LW_Camera_New();
    camera->SetImageSizeAndRegion(N, N, 0, 0, N, N);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    camera->SetFieldOfView(2.0f, 0, -1);
    camera->SetAspect(1.0f, -1);
    // Looking along +x from x = -10: the camera's x is world -z, its y world y.
    LWMatrix4x4 look;
    look.m[0][0] = 0, look.m[0][2] = -1, look.m[2][0] = 1, look.m[2][2] = 0, look.m[3][0] = -10;
    camera->SetTransform(look, -1);
    LWMaterial* material = LW_Material_Get("cube");

    struct Case {
        float sharpness;
        bool broken;
        bool sharpCovered;
    };
    for (const Case c : {Case{10, true, true}, Case{0, true, false}, Case{10, false, false}}) {
        SCOPED_TRACE("sharpness " + std::to_string(c.sharpness) + (c.broken ? ", normals broken" : ""));
        LWMesh* mesh = LW_Mesh_New("cube");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "<<position>>", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true);
        ASSERT_TRUE(layout->Setup(true, 1, true, "cube", &material, 1));
        mesh->SetVertexData(*layout);
        mesh->SetMaterials(&material, 1);
        LWVertexData::Channel position, normal;
        ASSERT_TRUE(layout->GetChannel(0, position) && layout->GetChannel(1, normal));
        const uint32_t size = layout->GetVertexSize();
        LW_VertexData_Delete(layout);
        const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        const LWVector3 faceNormal[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        ASSERT_TRUE(mesh->BeginPrimitives(1));
        for (int f = 0; f < 6; ++f) {
            std::vector<uint8_t> r[4];
            for (int k = 0; k < 4; ++k) {
                const uint32_t p = faces[f][k];
                const float at[3] = {p & 1 ? 1.0f : -1.0f, p & 2 ? 1.0f : -1.0f, p & 4 ? 1.0f : -1.0f};
                // The faces beside the edge y = z = 1 take their own normal at its points 6 and 7.
                LWVector3 n = lwcore::Normalized({at[0], at[1], at[2]});
                if (c.broken && (p == 6 || p == 7) && (f == 1 || f == 3))
                    n = faceNormal[f];
                LWNormal packed;
                packed.Set(n.x, n.y, n.z);
                r[k].resize(size);
                std::memcpy(&r[k][position.offset], at, sizeof at);
                std::memcpy(&r[k][normal.offset], &packed.packed, 4);
            }
            ASSERT_TRUE(mesh->AddQuad(r[0].data(), r[1].data(), r[2].data(), r[3].data(), nullptr, faces[f][0],
                                      faces[f][1], faces[f][2], faces[f][3], 0));
        }
        ASSERT_TRUE(mesh->EndPrimitives(0));
        LWTessDispInfo& tess = mesh->GetTessDispInfo();
        tess.tessellationEnabled = true;
        tess.level = 3;
        tess.creaseSharpness = c.sharpness;
        LWScene* scene = LW_Scene_New();
        scene->AddMesh(mesh);
        lwcore::RenderWarnings warnings;
        std::vector<LWTestRenderMesh> records;
        {
            const lwcore::TracedScene traced(*camera, *scene, warnings, records);
            // Pixel (x, y) sees z = -(x + 0.5) / 8 + 1 and y = 1 - (y + 0.5) / 8.
            const auto covered = [&](float y, float z) {
                return traced.Trace((1.0f - z) * 8.0f, (1.0f - y) * 8.0f, 0.5f).hit;
            };
            EXPECT_TRUE(covered(0.0f, 0.0f));
            EXPECT_EQ(covered(0.6875f, 0.6875f), c.sharpCovered);
            EXPECT_FALSE(covered(-0.6875f, -0.6875f));
        }
        LW_Scene_Delete(scene);
        LW_Mesh_Delete(mesh);
    }
    LW_Material_Release(material);
    LW_Camera_Delete(camera);
    LWTest_Reset();
}

// Texture coordinates through OpenSubdiv on one quad whose u is (x + 1) / 2: linear values keep
// the corner's 1 where the corner point moved to x = 11/16; smoothed everywhere they follow the
// surface, u = (x + 1) / 2 at every record; smoothed but for corners the corner keeps 1. Kept
// boundaries keep the corner point in place.
TEST(CoreTessellation, SmoothedTextureCoordinatesFollowTheSurface)
{
    const auto quad = [] {
        SubdivisionMesh m;
        m.points = 4;
        m.positions = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
        m.width = 1;
        m.values = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}};
        m.recordPoint = {0, 1, 2, 3};
        m.corners = {0, 1, 2, 3};
        m.slots = {0};
        return m;
    };
    struct Case {
        uint8_t smoothing;
        bool keepBoundaries;
        float cornerPoint, cornerValue; // x of the point nearest (1, 1), u of its record
        bool follows;                   // u = (x + 1) / 2 at every record
    };
    for (const Case c : {Case{0, false, 0.6875f, 1.0f, false}, Case{2, false, 0.6875f, 0.84375f, true},
                         Case{1, false, 0.6875f, 1.0f, false}, Case{0, true, 1.0f, 1.0f, true}}) {
        SCOPED_TRACE("smoothing " + std::to_string(c.smoothing) + (c.keepBoundaries ? ", kept boundaries" : ""));
        SubdivisionMesh m = quad();
        lwcore::SmoothRules rules;
        rules.keepBoundaries = c.keepBoundaries;
        rules.smoothing = {c.smoothing};
        ASSERT_TRUE(lwcore::SubdivideSmooth(m, 2, rules));
        ASSERT_EQ(m.Faces(), 16u);
        ASSERT_EQ(m.Records(), 25u);
        uint32_t corner = 0;
        bool follows = true;
        for (uint32_t r = 0; r < m.Records(); ++r) {
            const LWVector3& p = m.positions[m.recordPoint[r]];
            const LWVector3& q = m.positions[m.recordPoint[corner]];
            if (p.x + p.y > q.x + q.y)
                corner = r;
            follows = follows && std::fabs(m.values[r].x - (p.x + 1.0f) * 0.5f) < 1e-5f;
        }
        EXPECT_NEAR(m.positions[m.recordPoint[corner]].x, c.cornerPoint, 1e-5f);
        EXPECT_NEAR(m.values[corner].x, c.cornerValue, 1e-5f);
        EXPECT_EQ(follows, c.follows);
    }
}

TEST(CoreTessellation, LevelsAreCappedAtSixteenMillionTriangles)
{
    EXPECT_EQ(lwcore::SubdividedTriangles(1, 0, 4, true), 512u);
    EXPECT_EQ(lwcore::SubdividedTriangles(0, 1, 1, true), 6u);  // a triangle: three quads
    EXPECT_EQ(lwcore::SubdividedTriangles(0, 1, 2, false), 16u);
    EXPECT_EQ(lwcore::CapSubdivisionLevel(1, 0, 4, true), 4u);
    // 4^11 quads are 8.4 million triangles, 4^12 33.6 million.
    EXPECT_EQ(lwcore::CapSubdivisionLevel(1, 0, 1000000, true), 11u);
    EXPECT_EQ(lwcore::CapSubdivisionLevel(1, 0, UINT32_MAX, true), 11u);
    EXPECT_EQ(lwcore::CapSubdivisionLevel(0, 1, UINT32_MAX, false), 11u);
    EXPECT_EQ(lwcore::CapSubdivisionLevel(5000000, 0, 3, false), 0u);
}

// Warnings at the default level, for the lines of a render.
class Warnings final : public LWLogSink {
public:
    Warnings() { LW_Log_AddSink(this); }
    ~Warnings() override { LW_Log_RemoveSink(this); }
    void Output(int level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (level == LW_LOG_WARNING)
            lines.push_back(text);
    }
    int Count(const std::string& part)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return int(std::count_if(lines.begin(), lines.end(),
                                 [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST(CoreTessellation, AnAbsurdLevelIsCappedWithOneWarning)
{
    Warnings log;
    lwcore::RenderWarnings warnings;
    EXPECT_EQ(lwcore::TessellationLevel("small", 1, 0, 4, true, warnings), 4u);
    for (int mesh = 0; mesh < 2; ++mesh)
        EXPECT_EQ(lwcore::TessellationLevel("cube", 6, 0, 1000, true, warnings), 10u);
    EXPECT_EQ(log.lines, std::vector<std::string>{"Render: mesh 'cube' at tessellation level 1000 would make more than "
                                                  "16 million triangles; it is tessellated at level 10"});
}

class DepthSink final : public LWBlockSink {
public:
    explicit DepthSink(uint32_t n) : size(n), depth(size_t(n) * n, -1.0f) {}
    const char* GetClassIdentifier() const override { return "TestDepth"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                depth[size_t(y + j) * size + x + i] = pixels[size_t(j) * rowLength + i];
    }
    float At(uint32_t x, uint32_t y) const { return depth[size_t(y) * size + x]; }
    uint32_t size;
    std::mutex mutex;
    std::vector<float> depth;
};

struct Depth {
    std::vector<float> values;
    float At(uint32_t x, uint32_t y) const { return values[size_t(y) * 32 + x]; }
};

// A plane of 2 x 2 quads over x, y in -16..16 at z 0, facing the camera at z -50 (normal -z),
// its UVs 0..1 along x and y, seen orthographically one unit a pixel in a 32 x 32 image.
class CoreDisplacement : public ::testing::Test {
protected:
    static constexpr uint32_t N = 32;

    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(N, N, 0, 0, N, N);
        ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(N), 0, -1);
        camera->SetAspect(1.0f, -1);
        camera->SetFarClip(1000.0f, -1);
        LWMatrix4x4 m;
        m.m[3][2] = -50.0f;
        camera->SetTransform(m, -1);
        Options(true, 1);

        material = LW_Material_Get("plane");
        LWShaderNode* surface = LW_ShaderNode_Get("plane.surface", "Architectural");
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse"), LWVector4{1, 1, 1, 1});
        material->SetSurfaceShader(surface, true, true, 1);
        LW_ShaderNode_Release(surface);
        displacement = LW_ShaderNode_Get("plane.Displacement", "Displacement");
        material->SetFlagShader("LW_SF_DISPLACEMENT", displacement, 0);

        mesh = LW_Mesh_New("plane");
        Build(true);
        LWTessDispInfo& tess = mesh->GetTessDispInfo();
        tess.tessellationEnabled = true;
        tess.level = 4;
        tess.keepBoundaries = true; // the plane's outline stays where it is
        tess.displacementEnabled = true;
        tess.displacementHeight = 20.0f;
        scene->AddMesh(mesh);
    }

    // pointIndices: the grid's own point numbers, else 0..3 for every quad (as callers that do not
    // number their points give).
    void Build(bool pointIndices)
    {
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(3);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "<<position>>", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true);
        layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        ASSERT_TRUE(layout->Setup(true, 1, true, "plane", &material, 1));
        mesh->SetVertexData(*layout);
        mesh->SetMaterials(&material, 1);
        LWVertexData::Channel position, normal, uv;
        ASSERT_TRUE(layout->GetChannel(0, position) && layout->GetChannel(1, normal) && layout->GetChannel(2, uv));
        const uint32_t size = layout->GetVertexSize();
        LW_VertexData_Delete(layout);
        // Points on a 3 x 3 grid, corner by corner; the winding faces +z, the normals -z.
        const auto record = [&](uint32_t i, uint32_t j) {
            std::vector<uint8_t> r(size);
            const float p[3] = {-16.0f + 16.0f * float(i), -16.0f + 16.0f * float(j), 0.0f};
            const float t[3] = {0.5f * float(i), 0.5f * float(j), 0.0f};
            LWNormal n;
            n.Set(0, 0, -1);
            std::memcpy(&r[position.offset], p, sizeof p);
            std::memcpy(&r[normal.offset], &n.packed, 4);
            std::memcpy(&r[uv.offset], t, 12);
            return r;
        };
        ASSERT_TRUE(mesh->BeginPrimitives(1));
        for (uint32_t j = 0; j < 2; ++j)
            for (uint32_t i = 0; i < 2; ++i) {
                const uint32_t c[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                std::vector<uint8_t> r[4];
                uint32_t point[4];
                for (int k = 0; k < 4; ++k)
                    r[k] = record(c[k][0], c[k][1]), point[k] = pointIndices ? c[k][1] * 3 + c[k][0] : k;
                ASSERT_TRUE(mesh->AddQuad(r[0].data(), r[1].data(), r[2].data(), r[3].data(), nullptr, point[0],
                                          point[1], point[2], point[3], 0));
            }
        ASSERT_TRUE(mesh->EndPrimitives(0));
    }
    void TearDown() override
    {
        LW_RenderChannel_GetDepth(0)->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        LW_Mesh_Delete(mesh);
        LW_ShaderNode_Release(displacement);
        for (LWShaderNode* n : nodes)
            LW_ShaderNode_Release(n);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    static void Options(bool displacementSwitch, unsigned samples, bool freeze = false)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", samples);
        options->SetBool("TessellationDisplacementEnable", displacementSwitch);
        options->SetBool("FreezeTessellation", freeze);
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
    }

    // The displacement reads texMap from a 2 x 2 checker of white and black cells.
    void Checker()
    {
        LWShaderNode* checker = LW_ShaderNode_Get("plane.checker", "KXLegacyCheckerboard");
        nodes.push_back(checker);
        checker->SetParameterFloat(checker->GetParameterIndex("scaleU"), 2.0f);
        checker->SetParameterFloat(checker->GetParameterIndex("scaleV"), 2.0f);
        ASSERT_EQ(displacement->SetParameterNode(displacement->GetParameterIndex("texMap"), checker, "outColor"), 1);
    }
    void Set(const char* name, int value) { displacement->SetParameterInt(displacement->GetParameterIndex(name), value); }
    void Set(const char* name, float value)
    {
        displacement->SetParameterFloat(displacement->GetParameterIndex(name), value);
    }

    std::vector<float> Render()
    {
        DepthSink depth(N);
        EXPECT_TRUE(LW_RenderChannel_GetDepth(0)->Configure("FULL", "Z", false, 0, 100, false));
        LW_RenderChannel_GetDepth(0)->SetEnabled(true);
        EXPECT_TRUE(LW_RenderChannel_GetDepth(0)->AttachBlockSink(&depth, 0));
        EXPECT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
        LW_RenderChannel_GetDepth(0)->DetachAllBlockSinks();
        return depth.depth;
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    LWShaderNode* displacement = nullptr;
    std::vector<LWShaderNode*> nodes;
    LWMesh* mesh = nullptr;
};

// Pixel (x, y) sees world x = x + 0.5 - 16, y = 16 - y - 0.5; the cell of UV (0, 0) (even: white)
// lies at x < 0, y < 0.
TEST_F(CoreDisplacement, AHeightMapMovesWhiteSquaresNearerWithinTheBound)
{
    Checker();
    Set("scale", 10.0f);
    struct Case {
        const char* what;
        bool displacementSwitch = true, tessellation = true, displacement = true;
        float bound = 20.0f;
        float nearer; // of the white cells
    };
    const Case cases[] = {
        {"displaced", true, true, true, 20.0f, 10.0f},
        {"bound by the mesh's displacement height", true, true, true, 4.0f, 4.0f},
        {"displaced without tessellation", true, false, true, 20.0f, 10.0f},
        {"TessellationDisplacementEnable off", false, true, true, 20.0f, 0.0f},
        {"the mesh's displacement off", true, true, false, 20.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Build(&c != &cases[1]); // once with points told apart by their positions
        Options(c.displacementSwitch, 1);
        LWTessDispInfo& tess = mesh->GetTessDispInfo();
        tess.tessellationEnabled = c.tessellation;
        tess.displacementEnabled = c.displacement;
        tess.displacementHeight = c.bound;
        Warnings log;
        const Depth depth{Render()};
        // Cell centres, and points 3 units inside the cells' borders.
        const uint32_t white[][2] = {{8, 24}, {24, 8}, {13, 19}, {19, 13}, {5, 27}};
        const uint32_t black[][2] = {{24, 24}, {8, 8}, {19, 19}, {13, 13}, {27, 27}};
        // Without tessellation only the plane's own nine points move: the corners and the middle
        // (UVs 0 or 1 and 0.5 fall in even cells) up, the middles of the sides (odd cells) not.
        if (!c.tessellation) {
            EXPECT_NEAR(depth.At(0, 31), 50.0f - c.nearer * 31.0f / 32.0f, 0.5f);
            EXPECT_NEAR(depth.At(16, 16), 50.0f - c.nearer, 0.5f);
            EXPECT_NEAR(depth.At(16, 31), 50.0f - c.nearer / 16.0f, 0.5f);
            continue;
        }
        for (const auto& p : white)
            EXPECT_NEAR(depth.At(p[0], p[1]), 50.0f - c.nearer, 0.5f) << p[0] << "," << p[1];
        for (const auto& p : black)
            EXPECT_NEAR(depth.At(p[0], p[1]), 50.0f, 0.5f) << p[0] << "," << p[1];
        EXPECT_EQ(log.Count("displacement"), 0) << "nothing is said about displacement that was applied";
    }
}

// Adaptive: the plane's edges span 16 pixels, so an edge limit of 1 pixel takes level 4 unless
// maxLevel is lower. A point 2.5 units inside a white cell is fully up at level 4 (edges of 1
// unit), not at level 1 (edges of 8). Frozen, the mesh keeps the level it had.
// The mesh's displacement offset moves the whole displaced plane along its normal (white cells
// 10 + 3 nearer, black ones 3), and its filter spreads the checker's step over the points beside
// it, while the cells' middles keep their heights.
TEST_F(CoreDisplacement, TheOffsetMovesTheDisplacedSurfaceAndTheFilterSoftensItsSteps)
{
    Checker();
    Set("scale", 10.0f);
    const auto render = [&](float offset, bool filter) {
        LWTessDispInfo& tess = mesh->GetTessDispInfo();
        tess.displacementOffset = offset;
        tess.displacementFilter = filter;
        return Depth{Render()};
    };
    const Depth plain = render(0.0f, false), offset = render(3.0f, false), filtered = render(0.0f, true);
    for (const auto& [x, y, nearer] : {std::tuple{8u, 24u, 10.0f}, std::tuple{24u, 24u, 0.0f}, std::tuple{24u, 8u, 10.0f}}) {
        EXPECT_NEAR(plain.At(x, y), 50.0f - nearer, 0.5f);
        EXPECT_NEAR(offset.At(x, y), 50.0f - nearer - 3.0f, 0.5f);
        EXPECT_NEAR(filtered.At(x, y), 50.0f - nearer, 0.5f);
    }
    // Along a row through a white and a black cell: the steepest step between neighbouring
    // pixels is gentler filtered.
    const auto steepest = [](const Depth& d) {
        float most = 0.0f;
        for (uint32_t x = 1; x < 32; ++x)
            most = std::max(most, std::fabs(d.At(x, 24) - d.At(x - 1, 24)));
        return most;
    };
    EXPECT_GT(steepest(plain), 2.0f);
    EXPECT_LT(steepest(filtered), 0.8f * steepest(plain));
}

TEST_F(CoreDisplacement, AdaptiveLevelsFollowTheEdgeLimitUpToMaxLevelAndFreeze)
{
    Checker();
    Set("scale", 10.0f);
    LWTessDispInfo& tess = mesh->GetTessDispInfo();
    tess.adaptive = true;
    tess.edgeLimit = 1.0f;
    tess.level = 0;
    struct Step {
        uint32_t maxLevel;
        bool freeze;
        bool full;
    };
    for (const Step& step : {Step{6, false, true}, Step{1, true, true}, Step{1, false, false}, Step{6, true, false}}) {
        SCOPED_TRACE(std::to_string(step.maxLevel) + (step.freeze ? " frozen" : ""));
        Options(true, 1, step.freeze);
        tess.maxLevel = step.maxLevel;
        const Depth depth{Render()};
        if (step.full) {
            EXPECT_NEAR(depth.At(13, 19), 40.0f, 0.5f);
            EXPECT_NEAR(depth.At(8, 24), 40.0f, 0.5f);
        } else {
            EXPECT_GT(depth.At(13, 19), 45.0f);
        }
    }
}

// map_encoding 0 moves by a vector: texMap (0.5, 0.5, 1) remapped from 0..1 to -1..1 is (0, 0, 1)
// times scale, in the frame space_type names.
TEST_F(CoreDisplacement, AVectorMapMovesInItsFrame)
{
    displacement->SetParameterFloat3(displacement->GetParameterIndex("texMap"), LWVector3{0.5f, 0.5f, 1.0f});
    Set("map_encoding", 0);
    Set("newrange_min", -1.0f);
    Set("newrange_max", 1.0f);
    Set("scale", 5.0f);
    // Tangent space: z is the normal (toward the camera); object and world space: +z (away).
    const std::pair<int, float> frames[] = {{0, 45.0f}, {1, 55.0f}, {2, 55.0f}};
    for (const auto& [space, expected] : frames) {
        SCOPED_TRACE(space);
        Set("space_type", space);
        const Depth depth{Render()};
        for (uint32_t p : {4u, 16u, 27u})
            EXPECT_NEAR(depth.At(p, p), expected, 0.5f);
    }
}

TEST_F(CoreDisplacement, AShaderOfAnotherClassIsNamedAndLeavesTheSurfaceFlat)
{
    LWShaderNode* bump = LW_ShaderNode_Get("plane.bump", "BumpMap");
    nodes.push_back(bump);
    material->SetFlagShader("LW_SF_DISPLACEMENT", bump, 0);
    Warnings log;
    const Depth depth{Render()};
    EXPECT_NEAR(depth.At(8, 24), 50.0f, 1e-3f);
    EXPECT_EQ(log.Count("Render: displacement shader 'plane.bump' of material 'plane' is of class 'BumpMap', not "
                        "'Displacement'; the surface renders undisplaced"),
              1);
}

} // namespace
