// Core hair objects and the strand mesh generator: strands traced as round curves (placed,
// deformed, instanced), what a hit on them carries, and the ribbons and tubes the generator builds.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwhair.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/shade.h"
#include "../../SourceCode/Platform/lwcore/src/trace.h"
#include <lw/lwlight.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr uint32_t W = 20, H = 20;

LWMatrix4x4 Translation(float x, float y, float z = 0)
{
    LWMatrix4x4 m;
    m.m[3][0] = x, m.m[3][1] = y, m.m[3][2] = z;
    return m;
}

// Every line the core logs while it lives.
struct LogCapture final : LWLogSink {
    LogCapture() { LW_Log_AddSink(this); }
    ~LogCapture() override { LW_Log_RemoveSink(this); }
    void Output(int, const char* line) override { text += std::string(line) + "\n"; }
    std::string text;
};

// A hair vertex as the tests lay it out: position and radius per sample, then one float.
struct Vertex {
    float p[4];
    float p1[4];
    float id;
};

class CoreHair : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        scene = LW_Scene_New();
        // Orthographic along +z from z -10, one unit a pixel: pixel (x, y) sees world x in
        // [x - 10, x - 9] and y in [9 - y, 10 - y].
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(W, H, 0, 0, W, H);
        EXPECT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
        camera->SetFieldOfView(float(W), 0, -1);
        camera->SetAspect(1.0f, -1);
        camera->SetTransform(Translation(0, 0, -10), -1);
        material = LW_Material_Get("grey");
        LWShaderNode* shader = LW_ShaderNode_Get("grey.surface", "Architectural");
        shader->SetParameterFloat4(shader->GetParameterIndex("diffuse"), LWVector4{0.5f, 0.5f, 0.5f, 1});
        material->SetSurfaceShader(shader, true, true, 1);
        LW_ShaderNode_Release(shader);
    }
    void TearDown() override
    {
        traced.reset();
        LW_Scene_Delete(scene);
        for (LWMeshInstance* i : instances)
            LW_MeshInstance_Delete(i);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        LWTest_Reset();
    }

    // Position and radius per sample, and "LWCurveIDNorm".
    static void Layout(LWMesh& object, uint32_t samples, LWMaterial* m)
    {
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS",
                                 "<<position+radius>>", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "LWCurveIDNorm", true);
        ASSERT_TRUE(layout->Setup(true, samples, false, object.GetName(), &m, 1));
        object.SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        object.SetMaterials(&m, 1);
    }
    // A vertical strand at x from y0 to y1 in n vertices of radius r; sample 1 moved by dx (the
    // records of a two-sample layout).
    static std::vector<Vertex> Strand(float x, float y0, float y1, uint32_t n, float r, float dx = 0)
    {
        std::vector<Vertex> v(n);
        for (uint32_t i = 0; i < n; ++i) {
            const float y = y0 + (y1 - y0) * float(i) / float(n - 1);
            v[i] = Vertex{{x, y, 0, r}, {x + dx, y, 0, r}, 0.25f + float(i)};
        }
        return v;
    }
    LWMeshHair* Hair(const char* name, uint32_t samples = 2)
    {
        LWMeshHair* hair = LW_MeshHair_New(name);
        meshes.push_back(hair);
        Layout(*hair, samples, material);
        hair->SetDeformationSampleCount(samples);
        return hair;
    }
    const lwcore::TracedScene& Trace()
    {
        records.clear();
        traced = std::make_unique<lwcore::TracedScene>(*camera, *scene, warnings, records);
        return *traced;
    }
    // The hit at the centre of the pixel column that sees world x, row of world y.
    lwcore::TraceHit At(float x, float y, float time = 0.0f) { return traced->Trace(x + 10.0f, 10.0f - y, time); }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    std::vector<LWMesh*> meshes;
    std::vector<LWMeshInstance*> instances;
    lwcore::RenderWarnings warnings;
    std::vector<LWTestRenderMesh> records;
    std::unique_ptr<lwcore::TracedScene> traced;
};

static_assert(sizeof(Vertex) == 36, "the layout of two samples and one float");

TEST_F(CoreHair, StrandsAreTracedAsRoundCurvesWithTheirStrandAttributes)
{
    LWMeshHair* hair = Hair("hair", 2);
    ASSERT_EQ(hair->GetVertexData()->GetVertexSize(), sizeof(Vertex));
    const std::vector<Vertex> first = Strand(-5, -6, 6, 5, 1.5f), second = Strand(4, -6, 6, 3, 1.0f);
    ASSERT_TRUE(hair->AddStrand(5, first.data()));
    ASSERT_TRUE(hair->AddStrand(3, second.data()));
    EXPECT_EQ(hair->GetNumStrands(), 2u);
    hair->SetTransform(Translation(1, 0), -1);
    scene->AddMesh(hair);
    Trace();
    ASSERT_TRUE(traced->CanHit());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strands, 2u);
    EXPECT_TRUE(records[0].traced);

    // The first strand stands at x -4 (its transform moved it), radius 1.5.
    for (float x : {-5.2f, -4.5f, -3.5f, -2.8f})
        EXPECT_TRUE(At(x, 0.5f).hit) << x;
    for (float x : {-6.0f, -2.0f, 0.0f})
        EXPECT_FALSE(At(x, 0.5f).hit) << x;
    const lwcore::TraceHit h = At(-3.5f, 1.5f);
    ASSERT_TRUE(h.hit);
    EXPECT_EQ(h.strand, 0);
    EXPECT_EQ(h.segment, 2) << "y 1.5 lies on the third of four segments";
    EXPECT_NEAR(h.strandParameter, (1.5f + 6.0f) / 12.0f, 1e-3f);
    // The shading normal points from the axis out to the hit: right of the axis, towards the camera.
    EXPECT_GT(h.normal.x, 0.2f);
    EXPECT_LT(h.normal.z, -0.5f);
    EXPECT_NEAR(h.normal.y, 0.0f, 1e-3f);
    EXPECT_NEAR(h.world.x, -3.5f, 1e-3f);
    EXPECT_NEAR(h.world.z, -std::sqrt(1.5f * 1.5f - 0.5f * 0.5f), 1e-2f);
    // Strand values are read on the strand's first vertex, wherever the hit lies.
    LWVector4 id;
    ASSERT_TRUE(traced->Attribute(h, "LWCurveIDNorm", id));
    EXPECT_FLOAT_EQ(id.x, 0.25f);
    const lwcore::TraceHit other = At(5.0f, -5.5f);
    ASSERT_TRUE(other.hit);
    EXPECT_EQ(other.strand, 1);
    EXPECT_EQ(other.segment, 0);
    ASSERT_TRUE(traced->Attribute(other, "LWCurveIDNorm", id));
    EXPECT_FLOAT_EQ(id.x, 0.25f);
    // The positions and radii are per vertex.
    ASSERT_TRUE(traced->Attribute(other, "<<position+radius>>", id));
    EXPECT_NEAR(id.w, 1.0f, 1e-5f);
    EXPECT_EQ(h.material, material);
}

// A strand's own values (everything but positions and radii) are kept once per strand, not copied
// onto each of its vertices: a million hairs of 11 vertices would otherwise take gigabytes.
TEST_F(CoreHair, StrandValuesAreHeldOncePerStrand)
{
    constexpr uint32_t strands = 1000, vertices = 11, extra = 4;
    const auto held = [&](uint32_t channels) {
        LWMeshHair* hair = LW_MeshHair_New(channels ? "valued" : "bare");
        meshes.push_back(hair);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(1 + channels);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS",
                                 "<<position+radius>>", true);
        const std::string names[extra] = {"a", "b", "c", "d"};
        for (uint32_t c = 0; c < channels; ++c)
            layout->DeclareAttribute(1 + c, "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED",
                                     names[c].c_str(), true);
        LWMaterial* m = material;
        EXPECT_TRUE(layout->Setup(true, 1, false, hair->GetName(), &m, 1));
        hair->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        hair->SetMaterials(&m, 1);
        hair->SetDeformationSampleCount(1);
        const size_t size = hair->GetVertexData()->GetVertexSize();
        EXPECT_EQ(size, (1 + channels) * 16u);
        std::vector<float> v(size / 4 * vertices);
        for (uint32_t s = 0; s < strands; ++s) {
            for (uint32_t i = 0; i < vertices; ++i) {
                float* r = &v[i * size / 4];
                r[0] = float(s % 40) * 0.5f - 9.75f, r[1] = float(i) - 5.0f, r[2] = float(s / 40), r[3] = 0.1f;
                for (uint32_t c = 0; c < 4 * channels; ++c)
                    r[4 + c] = float(s) + 0.5f * float(c);
            }
            EXPECT_TRUE(hair->AddStrand(vertices, v.data()));
        }
        scene->AddMesh(hair);
        Trace();
        const size_t bytes = traced->HeldBytes();
        if (!channels)
            scene->RemoveAllMeshes();
        return bytes;
    };
    const size_t bare = held(0), valued = held(extra);
    ASSERT_GT(bare, 0u);
    // Four channels of 16 bytes: per strand that is 64 bytes, per vertex it would be 704.
    EXPECT_LE(valued - bare, size_t(strands) * extra * 16 * 2) << bare << " then " << valued;

    // Each strand still reads its own values on every segment.
    const lwcore::TraceHit h = At(float(7 % 40) * 0.5f - 9.75f, 3.5f);
    ASSERT_TRUE(h.hit);
    ASSERT_EQ(h.strand, 7);
    LWVector4 value;
    ASSERT_TRUE(traced->Attribute(h, "c", value));
    EXPECT_FLOAT_EQ(value.x, 7.0f + 4.0f);
    EXPECT_FLOAT_EQ(value.w, 7.0f + 5.5f);
}

// The hair material's network: a "KXHairAttribute" node reading a strand's packed values feeds the
// "Hair" shader, which shades Kajiya-Kay about the strand.
TEST_F(CoreHair, TheHairAttributeNodeFeedsTheHairShader)
{
    struct Record {
        float p[4];
        uint32_t colour[4];   // RGBA8 at 0, 1/3, 2/3, 1; the colour as its square root
        uint32_t specular[4];
        uint32_t material[3]; // weights, glosses, brightness
    };
    static_assert(sizeof(Record) == 60);
    LWMeshHair* hair = LW_MeshHair_New("fur");
    meshes.push_back(hair);
    LWMaterial* fur = LW_Material_Get("fur");
    LWShaderNode* surface = LW_ShaderNode_Get("fur.Hair", "Hair");
    LWShaderNode* attribute = LW_ShaderNode_Get("fur.KXHairAttribute", "KXHairAttribute");
    ASSERT_TRUE(surface && attribute);
    const char* const links[][2] = {{"diffuse_color", "outColor"},       {"diffuse_weight", "outStdMatDiffuseWeight"},
                                    {"refl_color", "outPReflColor"},     {"refl_weight", "outStdMatPReflWeight"},
                                    {"refl_gloss", "outStdMatPReflGloss"}, {"transp_weight", "outTransparencyWeight"}};
    for (const auto& l : links)
        ASSERT_EQ(surface->SetParameterNode(surface->GetParameterIndex(l[0]), attribute, l[1]), 1) << l[0];
    const char* const props[][2] = {{"colorsprop", "__LWKX_hair_color_trans"},
                                    {"specularprop", "__LWKX_hair_specular"},
                                    {"materialprop", "__LWKX_hair_material_data"}};
    for (const auto& a : props)
        ASSERT_TRUE(attribute->SetAttributeAssociation(attribute->GetParameterIndex(a[0]), a[1], nullptr)) << a[0];
    fur->SetSurfaceShader(surface, true, true, 1);
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(4);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_POSITION_AND_RADIUS",
                             "<<position+radius>>", true);
    layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", props[0][1], true);
    layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT4", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", props[1][1], true);
    layout->DeclareAttribute(3, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", props[2][1], true);
    ASSERT_TRUE(layout->Setup(true, 1, false, "fur", &fur, 1));
    ASSERT_EQ(layout->GetVertexSize(), sizeof(Record));
    hair->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    hair->SetMaterials(&fur, 1);
    scene->AddMesh(hair);
    LWLight* light = LW_Light_New("sun", "");
    ASSERT_TRUE(light->SetType("LW_LT_INFINITE"));
    LWShaderNode* lightShader = LW_ShaderNode_Get("sun.shader", "Light");
    lightShader->SetParameterBool(lightShader->GetParameterIndex("shadow"), false);
    light->SetShader(lightShader);
    LW_ShaderNode_Release(lightShader);
    scene->AddLight(light);

    struct Case {
        const char* what;
        uint8_t alpha;      // the stored root of the transparency
        uint32_t weights;   // bytes: primary reflection, diffuse, secondary, translucency
        LWMatrix4x4 light;  // shines along its +Z
    };
    LWMatrix4x4 sideways; // along +X: no Lambert term at a hit facing the camera
    sideways.m[0][0] = 0, sideways.m[0][2] = -1, sideways.m[2][0] = 1, sideways.m[2][2] = 0;
    const Case cases[] = {
        {"head-on", 0, 255u << 8, LWMatrix4x4()},
        {"from the side", 0, 255u << 8, sideways},
        {"with a highlight", 0, 255u | 255u << 8, LWMatrix4x4()},
        {"half transparent", 180, 255u << 8, LWMatrix4x4()},
    };
    for (const Case& c : cases) {
        hair->SetDeformationSampleCount(1);
        std::vector<Record> strand(4);
        for (uint32_t i = 0; i < 4; ++i) {
            strand[i] = Record{{0, -6.0f + 4.0f * float(i), 0, 2}, {}, {}, {}};
            // Red at the root to blue at the tip.
            const uint32_t a = uint32_t(c.alpha) << 24;
            strand[i].colour[0] = 255u | a;
            strand[i].colour[1] = 209u | 147u << 16 | a; // roots of 2/3 and 1/3
            strand[i].colour[2] = 147u | 209u << 16 | a;
            strand[i].colour[3] = 255u << 16 | a;
            for (uint32_t& w : strand[i].specular)
                w = 0x00ffffffu | 255u << 24;
            strand[i].material[0] = c.weights;
            strand[i].material[1] = 65535u; // the tightest primary gloss
            const float brightness = 1.0f;
            std::memcpy(&strand[i].material[2], &brightness, 4);
        }
        ASSERT_TRUE(hair->AddStrand(4, strand.data()));
        light->SetTransform(c.light, -1);
        Trace();
        lwcore::SceneLights lights(*scene, warnings, traced.get());
        const lwcore::TraceHit root = At(0, -5.5f), tip = At(0, 5.5f);
        ASSERT_TRUE(root.hit && tip.hit) << c.what;
        const LWVector4 r = lights.Shade(*traced, root), t = lights.Shade(*traced, tip);
        if (c.weights & 0xff) {
            EXPECT_GT(r.y, 0.5f) << "the white highlight, " << c.what;
            EXPECT_GT(r.x, r.z + 0.5f) << c.what;
            continue;
        }
        // Colours interpolated along the strand: at 1/24 and 23/24 of it. Half transparent, the
        // ray goes on and meets the strand's far side as well: 1 - 0.5 x 0.5 covered.
        const float least = c.alpha ? 0.6f : 0.8f;
        EXPECT_GT(r.x, least) << c.what;
        EXPECT_LT(r.z, 0.1f) << c.what;
        EXPECT_GT(t.z, least) << c.what;
        EXPECT_LT(t.x, 0.1f) << c.what;
        EXPECT_LT(r.y, 1e-4f) << c.what;
        EXPECT_NEAR(r.w, c.alpha ? 0.75f : 1.0f, 0.02f) << c.what;
    }
    LW_ShaderNode_Release(attribute);
    LW_ShaderNode_Release(surface);
    // The scene goes before its light.
    traced.reset();
    LW_Scene_Delete(scene);
    scene = LW_Scene_New();
    LW_Light_Delete(light);
    LW_Material_Release(fur);
}

TEST_F(CoreHair, DeformationSamplesAndInstancesPlaceStrands)
{
    LWMeshHair* hair = Hair("moving", 2);
    const std::vector<Vertex> v = Strand(0, -6, 6, 2, 1.0f, 6.0f);
    ASSERT_TRUE(hair->AddStrand(2, v.data()));
    scene->AddMesh(hair);
    Trace();
    EXPECT_TRUE(At(0.5f, 0.5f, 0.0f).hit);
    EXPECT_FALSE(At(0.5f, 0.5f, 1.0f).hit);
    EXPECT_TRUE(At(6.5f, 0.5f, 1.0f).hit);

    // A hair object that instances place is drawn at each of them, in its own space.
    LWMeshHair* still = Hair("still");
    const std::vector<Vertex> s = Strand(0, -2, 2, 2, 0.5f);
    ASSERT_TRUE(still->AddStrand(2, s.data()));
    scene->AddMesh(still);
    for (float x : {-7.0f, 7.0f}) {
        LWMeshInstance* instance = LW_MeshInstance_New();
        instances.push_back(instance);
        instance->SetMesh(still, -1, true);
        instance->SetTransform(Translation(x, 5), 0);
        scene->AddMeshInstance(instance);
    }
    Trace();
    EXPECT_TRUE(At(-6.8f, 5.5f).hit);
    EXPECT_TRUE(At(7.2f, 4.5f).hit);
    EXPECT_FALSE(At(0.2f, 1.0f, 1.0f).hit) << "not at its own place (the moving strand has left it by then)";
    EXPECT_EQ(At(7.2f, 4.5f).instance, 1);
    EXPECT_GT(At(7.2f, 4.5f).normal.x, 0.1f);
}

TEST_F(CoreHair, HairObjectsKeepStrandsUntilANewSampleCountAndRefuseBadOnes)
{
    LWMeshHair* bare = LW_MeshHair_New("bare");
    meshes.push_back(bare);
    const std::vector<Vertex> v = Strand(0, 0, 1, 3, 1.0f);
    EXPECT_FALSE(bare->AddStrand(3, v.data())) << "no vertex data";
    EXPECT_TRUE(bare->IsHair());
    bare->SetSecondName("Plain");
    EXPECT_STREQ(bare->GetSecondName(), "Plain");
    bare->SetNumTransformSamples(3);
    EXPECT_EQ(bare->GetNumTransformSamples(), 3);
    bare->SetNumTransformSamples(0);
    EXPECT_EQ(bare->GetNumTransformSamples(), 1);

    LWMeshHair* hair = Hair("hair");
    EXPECT_FALSE(hair->AddStrand(1, v.data()));
    EXPECT_FALSE(hair->AddStrand(3, nullptr));
    ASSERT_TRUE(hair->AddStrand(3, v.data()));
    EXPECT_EQ(hair->GetStrandVertexCount(0), 3u);
    float p[4];
    std::memcpy(p, hair->GetStrandVertex(0, 2), sizeof p);
    EXPECT_FLOAT_EQ(p[1], 1.0f);
    EXPECT_EQ(hair->GetStrandVertex(0, 3), nullptr);
    hair->SetDeformationSampleCount(1);
    EXPECT_EQ(hair->GetNumStrands(), 0u);

    // A layout without position and radius is named and left out.
    LWMesh* mesh = LW_Mesh_New("mesh");
    meshes.push_back(mesh);
    EXPECT_FALSE(mesh->IsHair());
    LWMeshHair* flat = LW_MeshHair_New("flat");
    meshes.push_back(flat);
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(1);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->Setup(true, 1, false, "flat", &material, 1);
    flat->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    const float points[2][3] = {{0, 0, 0}, {0, 5, 0}};
    ASSERT_TRUE(flat->AddStrand(2, points));
    scene->AddMesh(flat);
    LogCapture log;
    Trace();
    EXPECT_FALSE(traced->CanHit());
    EXPECT_NE(log.text.find("hair 'flat' has no position-and-radius channel"), std::string::npos) << log.text;
}

// --- the strand mesh generator ---

class StrandMeshes : public CoreHair {
protected:
    // A strand mesh's layout: positions and normals per sample, then one float of its own.
    LWMesh* Mesh(uint32_t samples)
    {
        LWMesh* mesh = LW_Mesh_New("strands");
        meshes.push_back(mesh);
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(3);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "<<position>>", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true);
        layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT1", "LW_ATTRIBUTEUSAGETYPE_UNSPECIFIED", "LWCurvePosition",
                                 true);
        EXPECT_TRUE(layout->Setup(true, samples, false, "strands", &material, 1));
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        mesh->SetDeformationSampleCount(samples);
        return mesh;
    }
    // A vertical strand at x 0 from y 0 to 10 in n vertices, radius 1, axis +x; its own float is
    // the vertex index. With moved, sample 1 lies 3 to the right.
    static LWMeshGeneratorStrand Strand(const LWMesh& mesh, uint32_t n, bool moved = false)
    {
        const uint32_t size = mesh.GetVertexData()->GetVertexSize();
        LWVertexData::Channel own;
        mesh.GetVertexData()->GetChannel(2, own);
        LWMeshGeneratorStrand s;
        for (uint32_t i = 0; i < n; ++i) {
            const float y = 10.0f * float(i) / float(n - 1);
            s.positions0.push_back({0, y, 0});
            s.axes0.push_back({1, 0, 0});
            s.values0.push_back(0);
            s.radii0.push_back({1, 1, 1});
            if (moved) {
                s.positions1.push_back({3, y, 0});
                s.axes1.push_back({1, 0, 0});
                s.values1.push_back(0);
                s.radii1.push_back({1, 1, 1});
            }
            const size_t at = s.vertexBytes.size();
            s.vertexBytes.resize(at + size);
            const float value = float(i);
            std::memcpy(s.vertexBytes.data() + at + own.offset, &value, sizeof value);
        }
        return s;
    }
    static LWVector3 PositionOf(const LWMesh& mesh, uint32_t primitive, uint32_t corner, uint32_t sample = 0)
    {
        const LWVertexData::Channel* c = mesh.GetVertexData()->FindChannel("LW_ATTRIBUTEUSAGETYPE_POSITION");
        LWVector3 p;
        std::memcpy(&p, mesh.GetVertex(primitive, corner) + c->offset + sample * c->sampleStride, sizeof p);
        return p;
    }
    static LWVector3 NormalOf(const LWMesh& mesh, uint32_t primitive, uint32_t corner)
    {
        const LWVertexData::Channel* c = mesh.GetVertexData()->FindChannel("LW_ATTRIBUTEUSAGETYPE_NORMAL");
        LWNormal n;
        std::memcpy(&n.packed, mesh.GetVertex(primitive, corner) + c->offset, sizeof n.packed);
        return n.Get();
    }
};

TEST_F(StrandMeshes, ShapesGiveRibbonsCrossedRibbonsAndTubes)
{
    LWMesh* mesh = Mesh(1);
    LWArray<LWMeshGeneratorStrand> strands;
    strands.push_back(Strand(*mesh, 3));
    const struct {
        int shape, sides;
        uint32_t quads;
    } cases[] = {{0, 0, 2}, {1, 0, 4}, {2, 6, 12}, {2, 2, 6}};
    for (const auto& c : cases) {
        ASSERT_TRUE(LW_MeshGenerator_FillStrandMesh(c.shape, strands, nullptr, mesh, c.sides)) << c.shape;
        EXPECT_EQ(mesh->GetNumPrimitives(), c.quads) << c.shape << " " << c.sides;
        for (uint32_t q = 0; q < mesh->GetNumPrimitives(); ++q)
            for (uint32_t corner = 0; corner < 4; ++corner) {
                const LWVector3 p = PositionOf(*mesh, q, corner);
                EXPECT_NEAR(std::sqrt(p.x * p.x + p.z * p.z), 1.0f, 1e-5f) << "one radius off the axis";
            }
    }
    // The ribbon lies across its axis (x), its normal across both; the own float is the strand
    // vertex's.
    ASSERT_TRUE(LW_MeshGenerator_FillStrandMesh(0, strands, nullptr, mesh, 0));
    EXPECT_NEAR(std::fabs(PositionOf(*mesh, 0, 0).x), 1.0f, 1e-5f);
    EXPECT_NEAR(std::fabs(NormalOf(*mesh, 0, 0).z), 1.0f, 0.01f);
    LWVertexData::Channel own;
    mesh->GetVertexData()->GetChannel(2, own);
    float value = -1;
    std::memcpy(&value, mesh->GetVertex(1, 2) + own.offset, sizeof value);
    EXPECT_EQ(value, 2.0f) << "the second segment's far corners come from the third vertex";

    // Facing a camera on +x that looks along -x: the ribbon turns its width to z, its normal to
    // the camera.
    LWCamera* side = LW_Camera_New();
    LWMatrix4x4 place = Translation(20, 5, 0);
    const float axes[3][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {-1, 0, 0, 0}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            place.m[r][c] = axes[r][c];
    side->SetTransform(place, -1);
    ASSERT_TRUE(LW_MeshGenerator_FillStrandMesh(0, strands, side, mesh, 0));
    EXPECT_NEAR(std::fabs(PositionOf(*mesh, 0, 0).z), 1.0f, 1e-5f);
    EXPECT_NEAR(PositionOf(*mesh, 0, 0).x, 0.0f, 1e-5f);
    EXPECT_GT(NormalOf(*mesh, 0, 0).x, 0.99f);
    LW_Camera_Delete(side);

    // Shapes 3 and 4 are tubes, said once; an unknown shape fails.
    LogCapture log;
    ASSERT_TRUE(LW_MeshGenerator_FillStrandMesh(4, strands, nullptr, mesh, 4));
    EXPECT_EQ(mesh->GetNumPrimitives(), 8u);
    EXPECT_NE(log.text.find("strand shape 4 is built as a tube"), std::string::npos) << log.text;
    EXPECT_FALSE(LW_MeshGenerator_FillStrandMesh(5, strands, nullptr, mesh, 4));
}

TEST_F(StrandMeshes, TwoMotionSamplesAndStrandsLeftOut)
{
    LWMesh* mesh = Mesh(2);
    LWArray<LWMeshGeneratorStrand> strands;
    strands.push_back(Strand(*mesh, 2, true));
    LWMeshGeneratorStrand shortOne = Strand(*mesh, 2);
    shortOne.axes0.resize(1);
    strands.push_back(shortOne);
    LWMeshGeneratorStrand notFinite = Strand(*mesh, 2);
    notFinite.positions0[1].x = NAN;
    strands.push_back(notFinite);
    LogCapture log;
    ASSERT_TRUE(LW_MeshGenerator_FillStrandMesh(0, strands, nullptr, mesh, 0));
    EXPECT_EQ(mesh->GetNumPrimitives(), 1u);
    EXPECT_EQ(mesh->GetPrimitiveSampleCount(), 2u);
    EXPECT_NEAR(PositionOf(*mesh, 0, 0, 1).x - PositionOf(*mesh, 0, 0, 0).x, 3.0f, 1e-5f);
    EXPECT_NE(log.text.find("2 strands left out"), std::string::npos) << log.text;

    // Nothing to build into: no mesh, no material slot.
    EXPECT_FALSE(LW_MeshGenerator_FillStrandMesh(0, strands, nullptr, nullptr, 0));
    LWMesh* bare = LW_Mesh_New("bare");
    meshes.push_back(bare);
    EXPECT_FALSE(LW_MeshGenerator_FillStrandMesh(0, strands, nullptr, bare, 0));
}

// A strand mesh renders where its strands are.
TEST_F(StrandMeshes, TubesAreTracedAsMeshes)
{
    LWMesh* mesh = Mesh(1);
    LWArray<LWMeshGeneratorStrand> strands;
    strands.push_back(Strand(*mesh, 4));
    ASSERT_TRUE(LW_MeshGenerator_FillStrandMesh(2, strands, nullptr, mesh, 8));
    scene->AddMesh(mesh);
    Trace();
    ASSERT_TRUE(traced->CanHit());
    EXPECT_TRUE(At(0.5f, 5.5f).hit);
    EXPECT_FALSE(At(1.5f, 5.5f).hit);
    EXPECT_FALSE(At(0.5f, 10.5f).hit);
}

} // namespace
