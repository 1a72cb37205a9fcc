// The core's surface shading against bare texture lookups, in one run: the 1920 x 1080 camera hits on
// a quad whose "Material" takes its diffuse colour from a "TextureSampler" on a 1024 x 1024 PNG
// (no lights: the albedo shows unlit, so the texture is the work). Each iteration shades every
// hit through the compiled network (core_s), then does what the sampler does for each hit by hand
// (bare_s), row by row on the same TBB workers: OpenImageIO's TextureSystem::texture on the same
// file at the very (s, t) the hit looked up, bilinear with a periodic wrap, then the texel from the
// configuration's sRGB into its linear sRGB (an 8-bit file without a named colour space is read as
// sRGB) through OpenColorIO's CPU processor. Both give the same albedo (max_diff).
// ratio = core_s / bare_s; goal: within 1.5.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>
#include <OpenColorIO/OpenColorIO.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace OCIO = OCIO_NAMESPACE;

// The sanitizer pass renders a small picture.
const uint32_t kWidth = bench::Size(1920u, 128u), kHeight = bench::Size(1080u, 72u);
constexpr uint32_t kTexture = 1024;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A chequer of 64 texel cells with a gradient, so that neighbouring lookups differ.
bool WriteTexture(const std::string& path)
{
    std::vector<uint8_t> pixels(size_t(kTexture) * kTexture * 3);
    for (uint32_t y = 0; y < kTexture; ++y)
        for (uint32_t x = 0; x < kTexture; ++x) {
            uint8_t* p = &pixels[(size_t(y) * kTexture + x) * 3];
            const bool on = ((x / 64) + (y / 64)) % 2 == 0;
            p[0] = on ? 230 : 20;
            p[1] = uint8_t(x / 4);
            p[2] = uint8_t(y / 4);
        }
    auto out = OIIO::ImageOutput::create(path);
    return out && out->open(path, OIIO::ImageSpec(kTexture, kTexture, 3, OIIO::TypeDesc::UINT8)) &&
           out->write_image(OIIO::TypeDesc::UINT8, pixels.data()) && out->close();
}

struct CoreScene {
    explicit CoreScene(const std::string& texturePath)
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        material = LW_Material_Get("bench.textured");
        surface = LW_ShaderNode_Get("bench.textured.Material", "Material");
        sampler = LW_ShaderNode_Get("bench.textured.Tex", "TextureSampler");
        surface->SetParameterFloat(surface->GetParameterIndex("refl_weight"), 0.0f);
        LWTexture* texture = LW_Texture_Get(texturePath.c_str());
        sampler->SetParameterTexture(sampler->GetParameterIndex("tex0"), texture);
        LW_Texture_Release(texture);
        surface->SetParameterNode(surface->GetParameterIndex("diffuse_color"), sampler, "outColor");
        material->SetSurfaceShader(surface, true, true, 1);

        mesh = LW_Mesh_New("bench.quad");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(2);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        mesh->BeginPrimitives(1);
        // Wider than the view, the UVs repeating twice across it.
        float r[4][6];
        for (int c = 0; c < 4; ++c) {
            const float x = c == 1 || c == 2 ? 10.0f : -10.0f, y = c >= 2 ? 6.0f : -6.0f;
            const float v[6] = {x, y, 0, (x + 10) / 10, (y + 6) / 6, 0};
            std::memcpy(r[c], v, sizeof v);
        }
        mesh->AddQuad(r[0], r[1], r[2], r[3], nullptr, 0, 1, 2, 3, 0);
        mesh->EndPrimitives(0);
        scene = LW_Scene_New();
        scene->AddMesh(mesh);

        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kWidth, kHeight, 0, 0, kWidth, kHeight);
        camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL");
        camera->SetFieldOfView(19.0f, 0, -1);
        camera->SetAspect(float(kHeight) / float(kWidth), -1);
        LWMatrix4x4 m;
        m.m[3][2] = -10.0f;
        camera->SetTransform(m, -1);
    }
    ~CoreScene()
    {
        LW_Scene_Delete(scene);
        LW_Mesh_Delete(mesh);
        LW_ShaderNode_Release(sampler);
        LW_ShaderNode_Release(surface);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
    }

    LWMaterial* material = nullptr;
    LWShaderNode* surface = nullptr;
    LWShaderNode* sampler = nullptr;
    LWMesh* mesh = nullptr;
    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
};

void BM_Shading(benchmark::State& state)
{
    LWTest_Reset();
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lw-bench-shading-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "chequer.png").string();
    if (!WriteTexture(path)) {
        state.SkipWithError("cannot write the texture");
        return;
    }
    {
        CoreScene scene(path);
        LWTestShading* shading = LWTest_ShadingBegin(*scene.camera, *scene.scene);
        // A pixel on the quad's diagonal may slip between its triangles.
        if (!shading || LWTest_ShadingHitCount(shading) < size_t(kWidth) * kHeight * 999 / 1000) {
            state.SkipWithError(("the quad does not fill the view: " +
                                 std::to_string(shading ? LWTest_ShadingHitCount(shading) : 0) + " hits").c_str());
            LWTest_ShadingEnd(shading);
            return;
        }
        const size_t hits = LWTest_ShadingHitCount(shading);
        std::vector<float> st(2 * hits);
        for (size_t i = 0; i < hits; ++i)
            if (!LWTest_ShadingTextureCoordinates(shading, i, st[2 * i], st[2 * i + 1])) {
                state.SkipWithError("a hit without texture coordinates");
                LWTest_ShadingEnd(shading);
                return;
            }
        // The conversion the core picks for the texture: the configuration's sRGB into the
        // rendering space (its linear sRGB unless one is named).
        const LWTestOCIOState ocio = LWTest_RendererOCIOState();
        const std::string configPath =
            LW_OCIO_DetermineAbsoluteConfigPath(ocio.configPath.empty() ? "$OCIO" : ocio.configPath.c_str()).str();
        LWOCIOConfig* config = LW_OCIO_CreateConfigFromFile(configPath.c_str());
        LWString srgb, linear;
        const bool found = config && LW_OCIO_FindSRGBColorSpacesInConfig(config, srgb, linear);
        LW_OCIO_DeleteConfig(config);
        std::string rendering = ocio.renderingColorSpace;
        if (rendering.empty())
            rendering = linear.str();
        if (!found || rendering == srgb.str()) {
            state.SkipWithError("no sRGB conversion in the core's configuration");
            LWTest_ShadingEnd(shading);
            return;
        }
        const OCIO::ConstCPUProcessorRcPtr convert = OCIO::Config::CreateFromFile(configPath.c_str())
                                                         ->getProcessor(srgb.c_str(), rendering.c_str())
                                                         ->getDefaultCPUProcessor();
        OIIO::TextureSystem* ts = OIIO::TextureSystem::create(true);
        std::vector<float> core(4 * hits), bare(4 * hits);
        const size_t rows = (hits + kWidth - 1) / kWidth; // runs of kWidth hits, the last one shorter
        double core_s = 0, bare_s = 0;
        for (auto _ : state) {
            auto start = std::chrono::steady_clock::now();
            tbb::parallel_for(size_t(0), rows, [&](size_t y) {
                LWTest_Shade(shading, y * kWidth, std::min<size_t>(kWidth, hits - y * kWidth), &core[4 * y * kWidth]);
            });
            core_s += Seconds(start);
            start = std::chrono::steady_clock::now();
            tbb::parallel_for(size_t(0), rows, [&](size_t y) {
                thread_local OIIO::TextureSystem::Perthread* info = ts->get_perthread_info();
                OIIO::TextureSystem::TextureHandle* handle = ts->get_texture_handle(OIIO::ustring(path), info);
                for (size_t i = y * kWidth; i < std::min<size_t>((y + 1) * kWidth, hits); ++i) {
                    // Fresh options each time: the texture system rewrites the wrap modes it is given.
                    OIIO::TextureOpt opt;
                    opt.swrap = opt.twrap = OIIO::TextureOpt::WrapPeriodic;
                    opt.interpmode = OIIO::TextureOpt::InterpBilinear;
                    float* texel = &bare[4 * i];
                    ts->texture(handle, info, opt, st[2 * i], st[2 * i + 1], 0, 0, 0, 0, 4, texel);
                    texel[3] = 1.0f; // an RGB file is opaque
                    convert->applyRGBA(texel);
                }
            });
            bare_s += Seconds(start);
            benchmark::DoNotOptimize(core.data());
            benchmark::DoNotOptimize(bare.data());
        }
        // The same texels on both sides: the core's albedo is the lookup itself.
        double diff = 0;
        for (size_t i = 0; i < hits; ++i)
            for (int c = 0; c < 3; ++c)
                diff = std::max(diff, double(std::fabs(core[4 * i + c] - bare[4 * i + c])));
        LWTest_ShadingEnd(shading);
        const double n = double(state.iterations());
        state.counters["core_s"] = core_s / n;
        state.counters["bare_s"] = bare_s / n;
        state.counters["ratio"] = core_s / bare_s;
        state.counters["hits"] = double(hits);
        state.counters["max_diff"] = diff;
    }
    std::filesystem::remove_all(dir);
    LWTest_Reset();
}
BENCHMARK(BM_Shading)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(10));

} // namespace
