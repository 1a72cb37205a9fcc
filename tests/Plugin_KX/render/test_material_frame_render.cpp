// A document with translated materials through the render context and the core render: a textured
// Material on a box, the global ambient-occlusion override from the host's AO post, the material
// AOVs of the document's AOV list, and the preview colour of a material without outputs.
#include "../support/ImageSink.h"
#include "../support/PluginFixture.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "ObjectTracker.h"
#include "RenderContext.h"
#include "RenderSettings.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "SceneItemKinds.h"
#include "SceneMaterial.h"
#include "SceneObject.h"
#include "ShaderNodeUtils.h"
#include "base/HostParams.h"

#include <OpenImageIO/imageio.h>
#include <kx/render.h>
#include <lw/lwcore.h>
#include <lw/lwtexture.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

// A "Material" with no reflection, its diffuse colour from a "TextureSampler" on texture when set,
// otherwise grey; a preview translator gives no outputs at all.
class CheckerMaterial final : public SceneMaterial {
public:
    bool Prepare(HostMaterial*, const std::string&, const FrameInfo&) override
    {
        flags = preview ? flags | MATERIALFLAG_PREVIEW_OUTPUT : flags & ~MATERIALFLAG_PREVIEW_OUTPUT;
        return true;
    }
    bool BuildShaderGraph(MaterialBuildContext& ctx) override
    {
        if (preview)
            return true;
        const int32_t index = ctx.instance->index;
        LWShaderNode* surface = ctx.instance->AcquireNode(ctx.frame->MakeShaderName("surface", ctx.material, index, ""),
                                                          "Material", {}, ctx.collector);
        if (!surface)
            return false;
        surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
        surface->SetParameterFloat4(surface->GetParameterIndex("diffuse_color"), LWVector4{0.5f, 0.5f, 0.5f, 1.0f});
        if (texture.empty())
            return true;
        LWShaderNode* sampler = ctx.instance->AcquireNode(
            ctx.frame->MakeShaderName("checker", ctx.material, index, ""), "TextureSampler", {}, ctx.collector);
        LWTexture* image = LW_Texture_Get(texture.c_str());
        if (!sampler || !image)
            return false;
        const bool set = sampler->SetParameterTexture(sampler->GetParameterIndex("tex0"), image) >= 0;
        LW_Texture_Release(image);
        if (!set || !LinkShaderNodes(sampler, "outColor", surface, "diffuse_color", ctx.collector))
            return false;
        if (!ctx.baseInstance) {
            // A marker the first update's translation did not set: the box is extracted again,
            // now with the texture coordinates.
            ctx.changeMarkers->value = 1.0f;
            TextureBinding uvw;
            uvw.Set(ATTRIBUTE_KIND_UVW, 0, -1, nullptr, 0, false, TextureTagProjection());
            for (TrackedObject* user : *ctx.users)
                AddAttributeAssociationForTag(user->uniqueName, ATTRIBUTE_KIND_UVW, uvw, nullptr);
        }
        return true;
    }
    bool GetOutput(int32_t slot, MaterialOutput& out) const override
    {
        out.nodeIndex = slot == MATERIAL_OUTPUT_SURFACE && !preview ? 0 : -1;
        return true;
    }

    std::string texture;
    bool preview = false;
};

class Owner final : public LWProgressReporter, public LWAbortChecker {
public:
    void ReportProgress(const char*, float) override {}
    bool IsAborted() override { return false; }
};

// The checker's two colours, as 8-bit values.
constexpr uint8_t kColourA[3] = {230, 26, 26};
constexpr uint8_t kColourB[3] = {26, 77, 230};

// An 8-bit texel as the render (linear Rec.709) sees it: the file is sRGB.
float Linear(uint8_t texel)
{
    const float v = texel / 255.0f;
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

// One render: Main and the material AOVs, each by the core name of its type.
struct Frame {
    std::unique_ptr<ImageSink> main;
    std::vector<std::pair<std::string, std::unique_ptr<ImageSink>>> aovs;
    const ImageSink* Aov(const std::string& coreName) const
    {
        for (const auto& [name, sink] : aovs)
            if (name == coreName)
                return sink.get();
        return nullptr;
    }
};

class MaterialFrameRender : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(std::string(LW_TEST_FIXTURES_DIR) + "/kxd/material_frame.kxd", error))
            << error;
        SetSceneItemFactory(ITEM_MESH_INSTANCE, &CreateSceneObject);
        dir = std::filesystem::temp_directory_path() / ("lw-material-frame-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override
    {
        SetSceneItemFactory(ITEM_MESH_INSTANCE, nullptr);
        DetachChannels();
        context.reset();
        frame.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
        PluginFixture::TearDown();
    }
    static kxhost::Document& doc() { return host().ActiveDocument(); }

    static void DetachChannels()
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetMain()->SetEnabled(false);
        for (uint32_t i = 0; i < LW_RenderChannel_GetNumMaterialAOVs(); ++i) {
            LW_RenderChannel_GetMaterialAOV(i)->DetachAllBlockSinks();
            LW_RenderChannel_GetMaterialAOV(i)->SetEnabled(false);
        }
        LW_RenderChannel_SetNumMaterialAOVs(0);
    }

    // The settings of the document's renderer video post over the defaults.
    BaseContainer RendererSettings()
    {
        BaseContainer settings;
        SetRenderSettingDefaults(settings);
        BaseVideoPost* vp = FindVideoPost(doc().GetActiveRenderSettings(), 1036219);
        EXPECT_NE(vp, nullptr);
        if (vp)
            for (const auto& [id, value] : vp->GetDataInstance()->Entries())
                settings.Set(id, value);
        return settings;
    }

    // A 2 x 2 checker of colours A and B, as an 8-bit RGB PNG in the temp folder.
    std::string WriteChecker()
    {
        constexpr int side = 64;
        std::vector<uint8_t> pixels;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                const uint8_t* c = (x < side / 2) == (y < side / 2) ? kColourA : kColourB;
                pixels.insert(pixels.end(), c, c + 3);
            }
        const std::string path = (dir / "checker.png").string();
        auto out = OIIO::ImageOutput::create(path);
        EXPECT_TRUE(out && out->open(path, OIIO::ImageSpec(side, side, 3, OIIO::TypeDesc::UINT8)));
        if (out) {
            EXPECT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
            out->close();
        }
        return path;
    }

    bool Update(const BaseContainer& settings)
    {
        FrameSetupArgs a;
        a.document = &doc();
        a.camera = doc().GetFirstObject();
        a.renderData = doc().GetActiveRenderSettings();
        a.renderSettings = &settings;
        a.reporter = &owner;
        a.frameKind = FRAME_FINAL;
        a.frameSize = RenderSize::Make(kWidth, kHeight, kWidth, kHeight, 1.0, nullptr);
        frame = std::make_unique<FrameInfo>();
        frame->Setup(a);
        // As the render job does: one sample at the frame time translates what this scan found.
        context->GetObjectTracker()->Scan(*frame, nullptr);
        return UpdateFrame(*context, *frame, nullptr, doc().GetTime(), doc().GetFps(), false, true);
    }

    // Updates with the settings and renders Main and the material AOVs of the document's list.
    void Render(const BaseContainer& settings, Frame& out)
    {
        ASSERT_TRUE(Update(settings));
        DetachChannels();
        std::vector<const AOVTypeEntry*> materialAovs;
        for (const AOVRecord& record : ReadAOVList(settings)) {
            const AOVTypeEntry* entry = FindAOVTypeEntry(record.type);
            ASSERT_NE(entry, nullptr) << record.type;
            if (entry->kind == CHANNEL_MATERIALAOV)
                materialAovs.push_back(entry);
        }
        ASSERT_EQ(materialAovs.size(), 2u);
        out.main = std::make_unique<ImageSink>(kWidth, kHeight, 4);
        LW_RenderChannel_GetMain()->AttachBlockSink(out.main.get(), 0);
        LW_RenderChannel_GetMain()->SetEnabled(true);
        LW_RenderChannel_SetNumMaterialAOVs(uint32_t(materialAovs.size()));
        for (uint32_t i = 0; i < materialAovs.size(); ++i) {
            LWRenderChannelMaterialAOV* channel = LW_RenderChannel_GetMaterialAOV(i);
            const char* name = materialAovs[i]->coreName;
            ASSERT_TRUE(channel->Configure(name, name, false, 0, 0, "", false, "")) << name;
            channel->SetEnabled(true);
            const std::string type = channel->GetDataType();
            const uint32_t floats = type == "SCALAR" ? 1 : type == "POINT" ? 3 : 4;
            out.aovs.emplace_back(name, std::make_unique<ImageSink>(kWidth, kHeight, floats));
            ASSERT_TRUE(channel->AttachBlockSink(out.aovs.back().second.get(), 0));
        }
        Scene& scene = *context->members.scene;
        ASSERT_TRUE(LW_Renderer_Render(scene.camera.GetCoreCamera(), scene.coreScene, false, false, nullptr, nullptr));
        DetachChannels();
    }

    // The test translator on the record of the material of that name (made by an update before).
    CheckerMaterial* Translate(const char* name)
    {
        Scene& scene = *context->members.scene;
        for (HostMaterial* m = doc().GetFirstMaterial(); m; m = m->GetNext())
            if (HostToStdString(m->GetName()) == name) {
                auto found = scene.materialInfos.find(m);
                if (found == scene.materialInfos.end() || !found->second)
                    return nullptr;
                DestroySceneMaterial(found->second->sceneMaterial);
                auto* material = kx::New<CheckerMaterial>();
                found->second->sceneMaterial = material;
                return material;
            }
        return nullptr;
    }

    static constexpr uint32_t kWidth = 64, kHeight = 48;
    Owner owner;
    std::unique_ptr<RenderContext> context;
    std::unique_ptr<FrameInfo> frame;
    std::filesystem::path dir;
};

bool Near(float got, float want, float relative)
{
    return std::abs(got - want) <= relative * std::abs(want) + 1e-4f;
}

TEST_F(MaterialFrameRender, CheckerAmbientOcclusionAndPreview)
{
    // The fixture's AOV types are in the table under the names the core produces.
    const AOVTypeEntry* filter = FindAOVTypeEntry(7);
    const AOVTypeEntry* ao = FindAOVTypeEntry(22);
    ASSERT_TRUE(filter && ao);
    ASSERT_STREQ(filter->defaultName, "DiffuseFilter");
    ASSERT_STREQ(filter->coreName, "DIFFUSE_TINT");
    ASSERT_STREQ(ao->defaultName, "AO");
    ASSERT_STREQ(ao->coreName, "AO_RAW");

    context = std::make_unique<RenderContext>(&owner);
    ASSERT_TRUE(context->Init(&doc(), FRAME_FINAL));
    BaseContainer on = RendererSettings();
    ASSERT_TRUE(on.GetBool(RS_GLOBAL_AMBIENT_OCCLUSION, false));
    BaseContainer off = on;
    off.SetBool(RS_GLOBAL_AMBIENT_OCCLUSION, false);

    // The first update makes the material records; the test's translators go on them.
    ASSERT_TRUE(Update(on));
    CheckerMaterial* box = Translate("Box");
    ASSERT_TRUE(box && Translate("Floor"));
    box->texture = WriteChecker();

    Frame withAO, without;
    ASSERT_NO_FATAL_FAILURE(Render(on, withAO));
    ASSERT_NO_FATAL_FAILURE(Render(off, without));
    const ImageSink* tint = without.Aov("DIFFUSE_TINT");
    ASSERT_NE(tint, nullptr);

    // The box top: every pixel whose diffuse filter is not the floor's grey (the camera looks
    // straight down, so no side of the box is seen).
    uint32_t x0 = kWidth, x1 = 0, y0 = kHeight, y1 = 0;
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x)
            if (std::abs(tint->Pixel(x, y)[0] - 0.5f) > 0.02f || std::abs(tint->Pixel(x, y)[2] - 0.5f) > 0.02f) {
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_TRUE(x1 > x0 + 8 && y1 > y0 + 8) << "the box is not in the picture";
    ASSERT_TRUE(x0 > 8 && x1 + 8 < kWidth) << "no floor beside the box";

    // The quarter centres of the top show the checker's two colours, each diagonal one colour.
    const uint32_t qx[2] = {x0 + (x1 - x0) / 4, x1 - (x1 - x0) / 4};
    const uint32_t qy[2] = {y0 + (y1 - y0) / 4, y1 - (y1 - y0) / 4};
    for (const ImageSink* image : {tint, withAO.Aov("DIFFUSE_TINT")}) {
        ASSERT_NE(image, nullptr);
        const float* first = image->Pixel(qx[0], qy[0]);
        const bool aFirst = first[0] > first[2];
        for (int i = 0; i < 2; ++i)
            for (int j = 0; j < 2; ++j) {
                const uint8_t* want = ((i == j) == aFirst) ? kColourA : kColourB;
                const float* got = image->Pixel(qx[i], qy[j]);
                for (int c = 0; c < 3; ++c)
                    EXPECT_TRUE(Near(got[c], Linear(want[c]), 0.02f))
                        << "quarter " << i << "," << j << " channel " << c << ": " << got[c] << " for "
                        << Linear(want[c]);
            }
    }

    // The floor beside the box is occluded by it; far from it nothing is within reach.
    const uint32_t cy = (y0 + y1) / 2;
    const uint32_t beside = x1 + 2, far = kWidth - 1;
    const ImageSink* occlusion = withAO.Aov("AO_RAW");
    ASSERT_NE(occlusion, nullptr);
    EXPECT_LT(occlusion->Pixel(beside, cy)[0], 0.9f);
    EXPECT_GT(occlusion->Pixel(far, 1)[0], 0.99f);
    for (int c = 0; c < 3; ++c) {
        EXPECT_GT(without.main->Pixel(beside, cy)[c], 0.01f) << "the floor beside the box is unlit";
        EXPECT_LT(withAO.main->Pixel(beside, cy)[c], 0.9f * without.main->Pixel(beside, cy)[c]) << c;
        EXPECT_GT(without.main->Pixel(far, 1)[c], 0.01f) << "the far floor is unlit";
        EXPECT_TRUE(Near(withAO.main->Pixel(far, 1)[c], without.main->Pixel(far, 1)[c], 0.02f))
            << c << ": " << withAO.main->Pixel(far, 1)[c] << " with, " << without.main->Pixel(far, 1)[c] << " without";
    }

    // A preview translator without outputs renders the box in the error colour, the global AO
    // override on: occlusion is for surfaces, not for the colour that says there is none.
    box->preview = true;
    Frame preview;
    ASSERT_NO_FATAL_FAILURE(Render(on, preview));
    for (uint32_t x : qx)
        for (uint32_t y : qy) {
            const float* rgba = preview.main->Pixel(x, y);
            EXPECT_NEAR(rgba[0], 1.0f, 1e-4f) << x << "," << y;
            EXPECT_NEAR(rgba[1], 0.0f, 1e-4f) << x << "," << y;
            EXPECT_NEAR(rgba[2], 0.0f, 1e-4f) << x << "," << y;
        }
}

} // namespace
