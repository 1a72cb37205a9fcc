// One frame of an animated, textured sphere through the whole scene update (scan, update, motion
// samples, geometry, prepare) and the core render.
#include "../support/ImageSink.h"
#include "../support/PluginFixture.h"

#include "RenderContext.h"
#include "RenderSettings.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMaterial.h"
#include "SceneMeshBase.h"
#include "SceneObject.h"
#include "base/HostParams.h"

#include <kx/render.h>
#include <lw/lwcore.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// A material whose shader asks every object for the texture coordinates of its first UVW tag.
class TexturedMaterial final : public SceneMaterial {
public:
    bool BuildShaderGraph(MaterialBuildContext& ctx) override
    {
        const std::string name = ctx.frame->MakeShaderName("surface", ctx.material, ctx.instance->index, "");
        LWShaderNode* surface = ctx.instance->AcquireNode(name, "Architectural", {}, ctx.collector);
        if (!surface)
            return false;
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse"), LWVector4{0.2f, 0.6f, 0.9f, 1.0f});
        if (ctx.baseInstance)
            return true;
        // A marker the first frame's translation did not set: the sphere is extracted again,
        // now with the texture coordinates.
        ctx.changeMarkers->value = 1.0f;
        TextureBinding uvw;
        uvw.Set(ATTRIBUTE_KIND_UVW, 0, -1, nullptr, 0, false, TextureTagProjection());
        for (TrackedObject* user : *ctx.users)
            AddAttributeAssociationForTag(user->uniqueName, ATTRIBUTE_KIND_UVW, uvw, nullptr);
        return true;
    }
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        out.nodeIndex = slot == MATERIAL_OUTPUT_SURFACE ? 0 : -1;
        return true;
    }
};

class Owner final : public LWProgressReporter, public LWAbortChecker {
public:
    void ReportProgress(const char*, float) override {}
    bool IsAborted() override { return false; }
};

class SceneMeshFrame : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/meshes/sphere.kxd", error))
            << error;
        SetSceneItemFactory(ITEM_MESH_INSTANCE, &CreateSceneObject);
    }
    void TearDown() override
    {
        SetSceneItemFactory(ITEM_MESH_INSTANCE, nullptr);
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        frame.reset();
        PluginFixture::TearDown();
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }

    // The renderer settings of the document's renderer video post over the defaults.
    BaseContainer RendererSettings()
    {
        BaseContainer settings;
        SetRenderSettingDefaults(settings);
        BaseVideoPost* vp = FindVideoPost(doc().GetActiveRenderSettings(), 1036219);
        EXPECT_NE(vp, nullptr);
        if (vp)
            for (Int32 id = RS_MOTION_BLUR; id <= RS_MB_DEFORM_STEPS; ++id) {
                HostVariant v;
                if (vp->GetParameter(DescriptionId(id), v, 0))
                    settings.Set(id, v);
            }
        return settings;
    }

    Owner owner;
    std::unique_ptr<FrameInfo> frame;
};

// Position sample s of a primitive's corner.
std::vector<float> Position(const LWMesh& mesh, const LWVertexData::Channel& channel, uint32_t primitive,
                            uint32_t corner, uint32_t sample)
{
    std::vector<float> xyz(3);
    std::memcpy(xyz.data(), mesh.GetVertex(primitive, corner) + channel.offset + sample * channel.sampleStride,
                3 * sizeof(float));
    return xyz;
}

TEST_F(SceneMeshFrame, SphereReachesTheCore)
{
    HostObject* camera = doc().GetFirstObject();
    ASSERT_TRUE(camera && camera->IsInstanceOf(Ocamera));
    HostPolygonObject* sphere = camera->GetNext() ? camera->GetNext()->ToPolygonObject() : nullptr;
    ASSERT_NE(sphere, nullptr);
    const HostTag* uvwTag = sphere->GetTag(Tuvw);
    ASSERT_NE(uvwTag, nullptr);

    RenderContext context(&owner);
    ASSERT_TRUE(context.Init(&doc(), FRAME_FINAL));
    Scene& scene = *context.members.scene;

    constexpr uint32_t W = 320, H = 240;
    const BaseContainer settings = RendererSettings();
    auto update = [&] {
        FrameSetupArgs a;
        a.document = &doc();
        a.camera = camera;
        a.renderData = doc().GetActiveRenderSettings();
        a.renderSettings = &settings;
        a.reporter = &owner;
        a.frameKind = FRAME_FINAL;
        a.frameSize = RenderSize::Make(W, H, W, H, 1.0, nullptr);
        frame = std::make_unique<FrameInfo>();
        frame->Setup(a);
        return UpdateFrame(context, *frame, nullptr, doc().GetTime(), doc().GetFps(), false, true);
    };
    // The first frame renders with the standard material's translation; the second with the
    // test's material, which asks for texture coordinates.
    ASSERT_TRUE(update());
    HostMaterial* hostMaterial = doc().GetFirstMaterial();
    ASSERT_NE(hostMaterial, nullptr);
    auto found = scene.materialInfos.find(hostMaterial);
    ASSERT_TRUE(found != scene.materialInfos.end() && found->second);
    DestroySceneMaterial(found->second->sceneMaterial);
    found->second->sceneMaterial = kx::New<TexturedMaterial>();
    const size_t evaluatedBefore = doc().EvaluationTimes().size();
    ASSERT_TRUE(update());

    // The sub-frames the update evaluated, before it went back to the frame time.
    std::vector<HostTime> times(doc().EvaluationTimes().begin() + evaluatedBefore, doc().EvaluationTimes().end());
    ASSERT_EQ(times.size(), 4u);
    times.pop_back();
    std::vector<std::vector<Vector>> hostPoints;
    for (const HostTime& t : times) {
        doc().SetTime(t);
        ASSERT_TRUE(doc().Evaluate(nullptr, true, true, true, 0));
        hostPoints.emplace_back(sphere->GetPointR(), sphere->GetPointR() + sphere->GetPointCount());
    }
    doc().SetTime(times[1]);
    ASSERT_TRUE(doc().Evaluate(nullptr, true, true, true, 0));
    ASSERT_NE(hostPoints[0][0].x, hostPoints[2][0].x) << "the fixture's points do not move";

    ASSERT_EQ(scene.coreScene->GetMeshCount(), 1);
    const LWMesh& mesh = *scene.coreScene->GetMesh(0);
    int triangles = 0, quads = 0;
    for (uint32_t p = 0; p < mesh.GetNumPrimitives(); ++p)
        ++(mesh.GetPrimitive(p).corners == 3 ? triangles : quads);
    EXPECT_EQ(triangles, 24);
    EXPECT_EQ(quads, 72);

    const LWVertexData* layout = mesh.GetVertexData();
    ASSERT_NE(layout, nullptr);
    const LWVertexData::Channel* position = layout->FindChannel("LW_ATTRIBUTEUSAGETYPE_POSITION");
    const LWVertexData::Channel* uv = layout->FindChannel("LW_ATTRIBUTEUSAGETYPE_TEXCOORD");
    ASSERT_TRUE(position && uv);
    ASSERT_EQ(position->sampleCount, 3u);
    const auto* tagUV = static_cast<const double*>(uvwTag->GetDataAddressR());
    int wrongPositions = 0, wrongUVs = 0;
    for (uint32_t p = 0; p < mesh.GetNumPrimitives(); ++p) {
        const LWMesh::Primitive& primitive = mesh.GetPrimitive(p);
        // The host polygon behind the primitive: the one with the same points in reverse order.
        int32_t polygon = -1;
        for (Int32 k = 0; k < sphere->GetPolygonCount() && polygon < 0; ++k) {
            const CPolygon& c = sphere->GetPolygonR()[k];
            const bool triangle = c.c == c.d;
            if (triangle && primitive.corners == 3 && uint32_t(c.a) == primitive.pointIndices[0] &&
                uint32_t(c.c) == primitive.pointIndices[1] && uint32_t(c.b) == primitive.pointIndices[2])
                polygon = k;
            if (!triangle && primitive.corners == 4 && uint32_t(c.a) == primitive.pointIndices[0] &&
                uint32_t(c.d) == primitive.pointIndices[1] && uint32_t(c.c) == primitive.pointIndices[2] &&
                uint32_t(c.b) == primitive.pointIndices[3])
                polygon = k;
        }
        ASSERT_GE(polygon, 0) << "primitive " << p << " has no host polygon";
        // Primitive corner i is host corner 0, then the others backwards.
        static const int kHostCorner[2][4] = {{0, 2, 1, 0}, {0, 3, 2, 1}};
        for (uint32_t i = 0; i < primitive.corners; ++i) {
            const int hostCorner = kHostCorner[primitive.corners == 4][i];
            const Vector* points = nullptr;
            for (uint32_t s = 0; s < 3; ++s) {
                points = hostPoints[s].data();
                const Vector& expected = points[primitive.pointIndices[i]];
                const std::vector<float> got = Position(mesh, *position, p, i, s);
                if ((std::abs(got[0] - float(expected.x)) > 1e-3f || std::abs(got[1] - float(expected.y)) > 1e-3f ||
                     std::abs(got[2] - float(expected.z)) > 1e-3f) &&
                    ++wrongPositions <= 5)
                    ADD_FAILURE() << "primitive " << p << " corner " << i << " sample " << s;
            }
            float value[3];
            std::memcpy(value, mesh.GetVertex(p, i) + uv->offset, sizeof value);
            const double* tag = tagUV + size_t(polygon) * 12 + size_t(hostCorner) * 3;
            if ((std::abs(value[0] - float(tag[0])) > 1e-6f || std::abs(value[1] - float(1.0 - tag[1])) > 1e-6f) &&
                ++wrongUVs <= 5)
                ADD_FAILURE() << "uv " << value[0] << ", " << value[1] << " for tag " << tag[0] << ", " << tag[1];
        }
    }
    EXPECT_EQ(wrongPositions, 0);
    EXPECT_EQ(wrongUVs, 0);

    ImageSink main(W, H, 4);
    LW_RenderChannel_GetMain()->AttachBlockSink(&main, 0);
    LW_RenderChannel_GetMain()->SetEnabled(true);
    // The frame's options (motion blur on) are the renderer's now; no render-context lock is held
    // here, so the core renders without the context's abort check.
    ASSERT_TRUE(LW_Renderer_Render(scene.camera.GetCoreCamera(), scene.coreScene, false, false, nullptr, nullptr));
    // The sphere moves along x over the shutter: its left and right edges are blurred over
    // several pixels, its top and bottom stay as sharp as the pixel filter leaves them.
    auto partial = [](float a) { return a > 0.02f && a < 0.98f; };
    uint32_t cx = 0, cy = 0, count = 0;
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x)
            if (main.Pixel(x, y)[3] > 0.5f) {
                cx += x;
                cy += y;
                ++count;
            }
    ASSERT_GT(count, 100u) << "the sphere is not in the picture";
    cx /= count;
    cy /= count;
    int across = 0, down = 0;
    for (uint32_t x = 0; x < W; ++x)
        across += partial(main.Pixel(x, cy)[3]);
    for (uint32_t y = 0; y < H; ++y)
        down += partial(main.Pixel(cx, y)[3]);
    // Without motion blur each edge is about one pixel wide.
    EXPECT_GE(across, 6) << "no blur along the motion";
    EXPECT_GE(across, down + 3) << "the blur does not follow the motion";
}

} // namespace
