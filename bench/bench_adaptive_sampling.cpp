// Adaptive against fixed sampling to the same noise, in one run: a grey floor lit evenly by a
// distant light (flat: no sample changes it) under a glossy white comb of strips narrower than a
// pixel over the middle quarter of the image (noisy: each sample sees strip or floor), 96 x 96,
// orthographic, no GI. A reference at 2048 samples a pixel gives each render's noise: the mean
// over the pixels of |pixel - reference| / max(reference, 0.1) in brightness. The adaptive render
// (4 to 1024 samples, threshold 0.02) sets the noise to reach; fixed renders of 4, 6, 8, 12
// ... samples (each half again the last) run until one is at least as clean; each time is the
// fastest of three renders. adaptive_s and fixed_s are their times, ratio =
// adaptive_s / fixed_s (goal: at most 0.5), adaptive_error and fixed_error their noise,
// fixed_samples the fixed render's count and adaptive_mean_samples the adaptive one's mean.
// LW_BENCH_THREADS=n limits the render to n workers: on one the ratio is the work's; on many the
// comb's samples fall on the two of the four 64-pixel buckets that hold most of it, which then
// set the time alone.
#include "BenchSmoke.h"

#include <benchmark/benchmark.h>
#include <tbb/global_control.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwoptions.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kSide = 96;

class Keep final : public LWBlockSink {
public:
    Keep() : values(size_t(kSide) * kSide, 0.0) {}
    const char* GetClassIdentifier() const override { return "Keep"; }
    bool IsValid() const override { return true; }
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t row, const char*,
                     const char*, bool, const float* p) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i) {
                const float* v = p + (size_t(j) * row + i) * 4;
                values[size_t(y + j) * kSide + x + i] = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
            }
    }
    std::mutex mutex;
    std::vector<double> values;
};

LWMaterial* Surface(const char* name, LWVector4 albedo, float reflection)
{
    LWMaterial* m = LW_Material_Get(name);
    LWShaderNode* s = LW_ShaderNode_Get((std::string(name) + ".surface").c_str(), "Material");
    s->SetParameterFloat(s->GetParameterIndex("refl_weight"), reflection);
    s->SetParameterFloat(s->GetParameterIndex("refl_roughness"), 0.3f);
    s->SetParameterFloat4(s->GetParameterIndex("diffuse_color"), albedo);
    m->SetSurfaceShader(s, true, true, 1);
    LW_ShaderNode_Release(s);
    return m;
}

LWMesh* Quad(LWScene* scene, const std::string& name, LWMaterial* material, const float p[4][3])
{
    LWMesh* mesh = LW_Mesh_New(name.c_str());
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(1);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->Setup(true, 1, false, mesh->GetName(), &material, 1);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(&material, 1);
    mesh->BeginPrimitives(1);
    mesh->AddTriangle(p[0], p[1], p[2], nullptr, 0, 1, 2, 0);
    mesh->AddTriangle(p[0], p[2], p[3], nullptr, 0, 2, 3, 0);
    mesh->EndPrimitives(0);
    scene->AddMesh(mesh);
    return mesh;
}

struct Scene {
    Scene()
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        LW_Renderer_Init(false);
        const int device = 0;
        LW_Renderer_Create(1, &device);
        scene = LW_Scene_New();
        grey = Surface("bench.adaptive.grey", {0.5f, 0.5f, 0.5f, 1}, 0.0f);
        white = Surface("bench.adaptive.white", {0.8f, 0.8f, 0.8f, 1}, 1.0f);
        const float h = float(kSide) / 2;
        const float floor[4][3] = {{-h, -h, 0}, {-h, h, 0}, {h, h, 0}, {h, -h, 0}};
        meshes.push_back(Quad(scene, "bench.adaptive.floor", grey, floor));
        // The comb: strips half a pixel wide, one a pixel, over the middle quarter.
        for (int k = -int(kSide) / 4; k < int(kSide) / 4; ++k) {
            const float x0 = float(k) + 0.25f, x1 = float(k) + 0.75f, y = h / 2;
            const float strip[4][3] = {{x0, -y, -1}, {x0, y, -1}, {x1, y, -1}, {x1, -y, -1}};
            meshes.push_back(Quad(scene, "bench.adaptive.strip" + std::to_string(k), white, strip));
        }
        light = LW_Light_New("bench.adaptive.sun", "");
        light->SetType("LW_LT_INFINITE");
        LWMatrix4x4 along;
        light->SetTransform(along, -1);
        LWShaderNode* shader = LW_ShaderNode_Get("bench.adaptive.sun.shader", "Light");
        shader->SetParameterBool(shader->GetParameterIndex("shadow"), false);
        light->SetShader(shader);
        LW_ShaderNode_Release(shader);
        scene->AddLight(light);
        camera = LW_Camera_New();
        camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
        camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL");
        camera->SetFieldOfView(float(kSide), 0, -1);
        camera->SetAspect(1.0f, -1);
        LWMatrix4x4 place;
        place.m[3][2] = -10.0f;
        camera->SetTransform(place, -1);
    }
    ~Scene()
    {
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_Scene_Delete(scene);
        LW_Light_Delete(light);
        for (LWMesh* m : meshes)
            LW_Mesh_Delete(m);
        LW_Material_Release(grey);
        LW_Material_Release(white);
        LW_Camera_Delete(camera);
    }
    // Renders Main with these sampling settings; the seconds it took.
    double Render(unsigned min, unsigned max, float threshold, Keep& into)
    {
        LWRenderOptions* options = LW_RenderOption_New();
        options->SetUInt("UnifiedMinSamples", min);
        options->SetUInt("UnifiedMaxSamples", max);
        options->SetFloat("UnifiedAdaptiveErrorThreshold", threshold);
        options->SetBool("EnableAutomaticSampling", !(max > min));
        options->SetBool("ProgressiveRenderingEnabled", false);
        options->SetString("PrimaryGIEngine", "LW_GIENGINE_NONE");
        LW_RenderOption_SetCurrentFromObject(options);
        LW_RenderOption_Delete(options);
        LW_RenderChannel_GetMain()->DetachAllBlockSinks();
        LW_RenderChannel_GetMain()->SetEnabled(true);
        LW_RenderChannel_GetMain()->AttachBlockSink(&into, 0);
        const auto start = std::chrono::steady_clock::now();
        LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWLight* light = nullptr;
    LWMaterial* grey = nullptr;
    LWMaterial* white = nullptr;
    std::vector<LWMesh*> meshes;
};

double Noise(const Keep& image, const Keep& reference)
{
    double sum = 0;
    for (size_t i = 0; i < image.values.size(); ++i)
        sum += std::fabs(image.values[i] - reference.values[i]) / std::max(reference.values[i], 0.1);
    return sum / double(image.values.size());
}

void BM_AdaptiveSampling(benchmark::State& state)
{
    const char* threads = std::getenv("LW_BENCH_THREADS");
    std::unique_ptr<tbb::global_control> limit;
    if (threads && std::atoi(threads) > 0)
        limit = std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                                      size_t(std::atoi(threads)));
    // The sanitizer pass renders with few samples: it checks that the benchmark runs, not its ratio.
    const unsigned most = bench::Size(2048u, 16u);
    Scene scene;
    Keep reference;
    scene.Render(most, most, 0.0f, reference);
    double adaptive = 0, fixed = 0, adaptiveError = 0, fixedError = 0, meanSamples = 0;
    unsigned fixedSamples = 0;
    // A render's time is its fastest of three, so that a busy machine shows less in the ratio.
    const auto timed = [&](unsigned min, unsigned max, float threshold, Keep& into) {
        double best = scene.Render(min, max, threshold, into);
        for (int k = 0; k < (bench::Smoke() ? 0 : 2); ++k) {
            Keep again;
            best = std::min(best, scene.Render(min, max, threshold, again));
        }
        return best;
    };
    for (auto _ : state) {
        Keep a;
        adaptive = timed(4, most / 2, 0.02f, a);
        adaptiveError = Noise(a, reference);
        const LWTestRenderCall call = LWTest_LastRender();
        meanSamples = 0;
        for (uint32_t n : call.pixelSamples)
            meanSamples += n;
        meanSamples /= double(std::max<size_t>(1, call.pixelSamples.size()));
        // Fixed counts grow by half at a time, so that the one found is not far above the least
        // that reaches the noise.
        for (fixedSamples = 4; fixedSamples <= most; fixedSamples += std::max(2u, fixedSamples / 4) * 2) {
            Keep f;
            fixed = scene.Render(fixedSamples, fixedSamples, 0.0f, f);
            fixedError = Noise(f, reference);
            if (fixedError <= adaptiveError) {
                fixed = timed(fixedSamples, fixedSamples, 0.0f, f);
                break;
            }
        }
    }
    state.counters["adaptive_s"] = adaptive;
    state.counters["fixed_s"] = fixed;
    state.counters["ratio"] = fixed > 0 ? adaptive / fixed : 0.0;
    state.counters["adaptive_error"] = adaptiveError;
    state.counters["fixed_error"] = fixedError;
    state.counters["fixed_samples"] = fixedSamples;
    state.counters["adaptive_mean_samples"] = meanSamples;
}
BENCHMARK(BM_AdaptiveSampling)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
