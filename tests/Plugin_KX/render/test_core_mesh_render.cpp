// The example cube, built into a core mesh the way extraction builds one and seen through the scene
// camera of its document, lands on the pixels and depths its camera gives it.
#include "../support/ImageSink.h"
#include "SceneCamera.h"
#include "SceneCommon.h"

#include <gtest/gtest.h>
#include <kx/render.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Loads the example scene, sets up a core camera from the scene's camera, turns the cube's
// polygons into a core mesh, renders once and compares alpha, red, depth and world position with
// values worked out from the camera's geometry. The fixture brings the core up before the test and
// clears the channels and the core's state after it. The image sinks are locals of the test,
// filled by the one render call, so they are attached and their channels enabled before it. Alpha
// decides which pixels get the other checks.
class CoreMeshRender : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The data path is set before the renderer is initialised, and the device is created only
        // once that succeeds. A fatal failure here skips the test body, but TearDown still runs.
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(LW_Renderer_Init(false));
        const int device = 0;
        ASSERT_TRUE(LW_Renderer_Create(1, &device));
    }
    void TearDown() override
    {
        // The test leaves its sinks attached, and as its locals they are gone by now, so they must
        // be detached before anything renders again. The casts give the three channel pointers one
        // type for the list.
        for (LWRenderChannel* channel : {static_cast<LWRenderChannel*>(LW_RenderChannel_GetMain()),
                                         static_cast<LWRenderChannel*>(LW_RenderChannel_GetDepth(0)),
                                         static_cast<LWRenderChannel*>(LW_RenderChannel_GetWorld(0))}) {
            channel->DetachAllBlockSinks();
            channel->SetEnabled(false);
        }
        LWTest_Reset();
    }
};

// One vertex record of the layout: the position, then the packed normal.
struct Corner {
    float position[3];
    uint32_t normal;
};

// The core mesh of a host polygon object as extraction makes it: one record per polygon corner,
// quads handed over as corners 0, 3, 2, 1 with the host's point indices a, d, c, b.
LWMesh* BuildCoreMesh(const HostPolygonObject& object, LWMaterial* material)
{
    LWMesh* mesh = LW_Mesh_New("Cube");
    LWVertexData* layout = LW_VertexData_New();
    if (!mesh || !layout)
        return mesh;
    layout->SetNumAttributes(2);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "<<position>>", true);
    layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "<<normal>>", true);
    layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
    mesh->SetVertexData(*layout);
    mesh->SetMaterials(&material, 1);
    // The record size and channel offsets are read before the layout is deleted; the loop below
    // places its data by them.
    const uint32_t vertexSize = layout->GetVertexSize();
    LWVertexData::Channel position, normal;
    layout->GetChannel(0, position);
    layout->GetChannel(1, normal);
    LW_VertexData_Delete(layout);

    const Vector* points = object.GetPointR();
    // Holds one polygon's four corners and is refilled for each polygon. Corners are not shared
    // between polygons, so every face keeps its own flat normal.
    std::vector<uint8_t> records(4 * vertexSize);
    mesh->BeginPrimitives(1);
    for (Int32 k = 0; k < object.GetPolygonCount(); ++k) {
        const CPolygon& poly = object.GetPolygonR()[k];
        const Int32 index[4] = {poly.a, poly.b, poly.c, poly.d};
        const Vector &a = points[poly.a], &b = points[poly.b], &c = points[poly.c], &d = points[poly.d];
        // The face normal of a quad: (b - d) x (c - a).
        const double u[3] = {b.x - d.x, b.y - d.y, b.z - d.z}, v[3] = {c.x - a.x, c.y - a.y, c.z - a.z};
        // For a = (0,0,0), b = (0,1,0), c = (1,1,0), d = (1,0,0), u is (-1,1,0) and v is (1,1,0),
        // so n is (0,0,-2) and becomes (0,0,-1), facing a camera that looks along +z. The quad
        // needs a nonzero area, as the length is the divisor.
        double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        for (double& e : n)
            e /= length;
        for (int i = 0; i < 4; ++i) {
            uint8_t* record = &records[size_t(i) * vertexSize];
            // Points go in as stored, without the object's matrix, so the world positions checked
            // later are the cube's own coordinates.
            const Vector& p = points[index[i]];
            const float xyz[3] = {float(p.x), float(p.y), float(p.z)};
            std::memcpy(record + position.offset, xyz, sizeof xyz);
            LWNormal packed;
            packed.Set(float(n[0]), float(n[1]), float(n[2]));
            std::memcpy(record + normal.offset, &packed.packed, sizeof packed.packed);
        }
        const float values[8] = {};
        uint8_t* r = records.data();
        // Swapping corners 1 and 3 reverses the winding. Records and point indices must be swapped
        // alike, or a corner would carry another point's index.
        mesh->AddQuad(r, r + 3 * vertexSize, r + 2 * vertexSize, r + vertexSize, values, uint32_t(poly.a),
                      uint32_t(poly.d), uint32_t(poly.c), uint32_t(poly.b), 0);
    }
    mesh->EndPrimitives(0);
    return mesh;
}

TEST_F(CoreMeshRender, CubeSilhouette)
{
    std::string error;
    std::unique_ptr<kxhost::Document> doc =
        kxhost::LoadDocumentFile(std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/cube.kxd", error);
    ASSERT_TRUE(doc) << error;
    // The scene must hold the camera first and the polygon cube right after it.
    HostObject* camera = doc->GetFirstObject();
    ASSERT_TRUE(camera && camera->IsInstanceOf(Ocamera));
    HostPolygonObject* cube = camera->GetNext() ? camera->GetNext()->ToPolygonObject() : nullptr;
    ASSERT_NE(cube, nullptr);

    constexpr uint32_t W = 320, H = 240;
    FrameInfo frame;
    frame.document = doc.get();
    frame.camera = camera;
    frame.namePrefix = "cube.kxd:";
    frame.frameKind = FRAME_FINAL;
    // Output, render and region sizes agree, so sink pixels are the camera's pixels with no crop
    // or scaling.
    frame.frameSize.outputWidth = frame.frameSize.renderWidth = frame.frameSize.regionWidth = W;
    frame.frameSize.outputHeight = frame.frameSize.renderHeight = frame.frameSize.regionHeight = H;
    LWCamera* core = LW_Camera_New();
    ASSERT_TRUE(SetupSceneCamera(core, camera, frame, 0.0));
    uint32_t signature = 0;
    SetupCameraLensSamples(core, camera, frame.frameSize, doc.get(), 0.0, false, 0, 1, frame.sceneScale, signature);

    LWShaderNode* surface = LW_ShaderNode_Get("cube.surface", "Architectural");
    ASSERT_NE(surface, nullptr);
    surface->SetParameterFloat4(surface->GetParameterIndex("diffuse"), LWVector4{0.8f, 0.2f, 0.1f, 1.0f});
    LWMaterial* material = LW_Material_Get("cube.material");
    material->SetSurfaceShader(surface, true, true, 1);
    LWMesh* mesh = BuildCoreMesh(*cube, material);
    ASSERT_NE(mesh, nullptr);
    ASSERT_EQ(mesh->GetNumPrimitives(), 6u);
    LWScene* scene = LW_Scene_New();
    scene->AddMesh(mesh);

    ImageSink main(W, H, 4), depth(W, H, 1), world(W, H, 3);
    LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0);
    LW_RenderChannel_GetMain()->SetEnabled(true);
    LWRenderChannelDepth* depthChannel = LW_RenderChannel_GetDepth(0);
    ASSERT_TRUE(depthChannel->Configure("FULL", "Z", false, 0.0f, 10000.0f, true));
    depthChannel->AttachBlockSink(&depth, 0);
    depthChannel->SetEnabled(true);
    LW_RenderChannel_GetWorld(0)->AttachBlockSink(&world, 0);
    LW_RenderChannel_GetWorld(0)->SetEnabled(true);

    ASSERT_TRUE(LW_Renderer_Render(core, scene, false, false, nullptr, nullptr));
    // Must hold before the first entry is read.
    ASSERT_EQ(LWTest_LastRender().meshes.size(), 1u);
    EXPECT_TRUE(LWTest_LastRender().meshes[0].traced);

    // Each counter takes in all misses of its kind, but only the first five are reported in
    // detail.
    int wrongAlpha = 0, wrongDepth = 0, wrongWorld = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            // The front face spans -100 to 100 at distance 500, where 160 pixels cover 250 units,
            // so it reaches 64 pixels either side of the centre (160, 120): columns 96 to 223,
            // rows 56 to 183. Its edges fall on pixel borders, so alpha can be compared exactly.
            const bool inside = x >= 96 && x <= 223 && y >= 56 && y <= 183;
            const float* rgba = main.Pixel(x, y);
            if (rgba[3] != (inside ? 1.0f : 0.0f)) {
                if (++wrongAlpha <= 5)
                    ADD_FAILURE() << "alpha " << rgba[3] << " at " << x << ", " << y;
                continue;
            }
            if (!inside)
                continue;
            // The scene has no lights, and the hit shows the diffuse red set above.
            EXPECT_NEAR(rgba[0], 0.8f, 1e-6f);
            // Depth is measured along the view axis, so it is 500 across the whole face; the ray
            // to a corner is about 519.6 long.
            if (std::abs(*depth.Pixel(x, y) - 500.0f) > 1e-3f && ++wrongDepth <= 5)
                ADD_FAILURE() << "depth " << *depth.Pixel(x, y) << " at " << x << ", " << y;
            const float* p = world.Pixel(x, y);
            // The pixel's rays meet the front face (z = -100) where the pixel's span projects.
            const double left = (double(x) - 160.0) / 160.0 * 250.0, right = (double(x) + 1.0 - 160.0) / 160.0 * 250.0;
            // Rows count downwards while y points up, so row 56 runs from 100 down to 98.4375. The
            // divisor stays 160 because pixels are square.
            const double top = (120.0 - double(y)) / 160.0 * 250.0, bottom = (120.0 - double(y) - 1.0) / 160.0 * 250.0;
            const bool onFace = std::abs(p[2] + 100.0f) < 1e-3f && std::abs(p[0]) <= 100.0f && std::abs(p[1]) <= 100.0f;
            // A sample may lie anywhere inside its pixel, so the position is tested against the
            // span, with a little room for rounding.
            const bool alongRay = p[0] >= left - 1e-3 && p[0] <= right + 1e-3 && p[1] <= top + 1e-3 && p[1] >= bottom - 1e-3;
            if ((!onFace || !alongRay) && ++wrongWorld <= 5)
                ADD_FAILURE() << "world " << p[0] << ", " << p[1] << ", " << p[2] << " at " << x << ", " << y;
        }
    EXPECT_EQ(wrongAlpha, 0);
    EXPECT_EQ(wrongDepth, 0);
    EXPECT_EQ(wrongWorld, 0);

    // The scene goes before the mesh it holds, the mesh before its material, and the material
    // before its shader.
    LW_Scene_Delete(scene);
    LW_Mesh_Delete(mesh);
    LW_Material_Release(material);
    LW_ShaderNode_Release(surface);
    LW_Camera_Delete(core);
}

} // namespace
