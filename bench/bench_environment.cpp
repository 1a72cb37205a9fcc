// Miss shading against a bare lookup, in one run: 1920 x 1080 ray directions (a spherical
// camera's, covering every direction) through the global environment as the core's renders read
// it, once as a "PhysicalSky" (sky_s) and once as an "Environment" with a 2048 x 1024 lat-long
// OpenEXR image (env_s), then a plain bilinear lookup of the same directions in the same image in
// memory, the texture's own RGBA floats (bare_s), row by row on the same TBB workers. Both read the
// same texels with the same weights (max_diff, mean_diff over every direction); oiio_max_diff checks
// the core's lat-long frame against OpenImageIO's bilinear, unfiltered environment lookup (untimed).
// ratio_sky = sky_s / bare_s, ratio_env = env_s / bare_s; goal: both within 1.5. setup_s is the
// sky's table, made once per render.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <OpenImageIO/imageio.h>
#include <OpenImageIO/texture.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The sanitizer pass renders a small picture.
const uint32_t kWidth = bench::Size(1920u, 128u), kHeight = bench::Size(1080u, 72u);
constexpr uint32_t kImageWidth = 2048, kImageHeight = 1024;
constexpr float kPi = 3.14159265358979f;

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A smooth sky-like gradient with a bright spot and a chequer, in floats.
bool WriteImage(const std::string& path)
{
    std::vector<float> pixels(size_t(kImageWidth) * kImageHeight * 3);
    for (uint32_t y = 0; y < kImageHeight; ++y)
        for (uint32_t x = 0; x < kImageWidth; ++x) {
            float* p = &pixels[(size_t(y) * kImageWidth + x) * 3];
            const float v = float(y) / kImageHeight, u = float(x) / kImageWidth;
            const bool on = ((x / 64) + (y / 64)) % 2 == 0;
            p[0] = 0.2f + 0.6f * v + (on ? 0.1f : 0.0f);
            p[1] = 0.3f + 0.4f * u;
            p[2] = 0.9f - 0.5f * v + (std::fabs(u - 0.3f) < 0.01f && std::fabs(v - 0.3f) < 0.02f ? 20.0f : 0.0f);
        }
    auto out = OIIO::ImageOutput::create(path);
    return out && out->open(path, OIIO::ImageSpec(kImageWidth, kImageHeight, 3, OIIO::TypeDesc::FLOAT)) &&
           out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()) && out->close();
}

// The seconds the core takes to shade every direction's miss, rows on the TBB workers.
double CoreMisses(const std::vector<LWVector3>& directions, std::vector<float>& rgba)
{
    LWTestEnvironment* env = LWTest_EnvironmentBegin();
    const auto start = std::chrono::steady_clock::now();
    tbb::parallel_for(size_t(0), size_t(kHeight), [&](size_t y) {
        LWTest_EnvironmentMiss(env, 0, kWidth, &directions[y * kWidth], &rgba[4 * y * kWidth]);
    });
    const double s = Seconds(start);
    LWTest_EnvironmentEnd(env);
    return s;
}

// The floor: the direction made unit (as the core does after its placement, which is none here),
// to lat-long (u, v), then bilinear between texel centres of the RGBA image, wrapping around in u
// and clamped at the poles.
void BareLookups(const LWVector3* directions, size_t n, const float* pixels, uint32_t width, uint32_t height,
                 float* rgba)
{
    const int w = int(width), h = int(height);
    for (size_t i = 0; i < n; ++i) {
        const LWVector3& r = directions[i];
        const float k = 1.0f / std::sqrt(r.x * r.x + r.y * r.y + r.z * r.z);
        const LWVector3 d{r.x * k, r.y * k, r.z * k};
        const float u = 0.5f + std::atan2(d.x, -d.z) * (0.5f / kPi);
        const float v = std::acos(std::clamp(d.y, -1.0f, 1.0f)) * (1.0f / kPi);
        const float x = (u - std::floor(u)) * float(w) - 0.5f, y = v * float(h) - 0.5f;
        const float fx = std::floor(x), fy = std::floor(y);
        const float wx = x - fx, wy = y - fy;
        const int x0 = ((int(fx) % w) + w) % w, x1 = (x0 + 1) % w;
        const int y0 = std::clamp(int(fy), 0, h - 1), y1 = std::clamp(int(fy) + 1, 0, h - 1);
        const float* p00 = &pixels[(size_t(y0) * width + size_t(x0)) * 4];
        const float* p10 = &pixels[(size_t(y0) * width + size_t(x1)) * 4];
        const float* p01 = &pixels[(size_t(y1) * width + size_t(x0)) * 4];
        const float* p11 = &pixels[(size_t(y1) * width + size_t(x1)) * 4];
        float* o = &rgba[4 * i];
        for (int c = 0; c < 3; ++c)
            o[c] = (p00[c] * (1 - wx) + p10[c] * wx) * (1 - wy) + (p01[c] * (1 - wx) + p11[c] * wx) * wy;
        o[3] = 1.0f;
    }
}

void BM_EnvironmentMisses(benchmark::State& state)
{
    LWTest_Reset();
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("lw-bench-environment-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "latlong.exr").string();
    if (!WriteImage(path)) {
        state.SkipWithError("cannot write the image");
        return;
    }
    // A spherical camera's directions, longitude over the width and latitude over the height.
    std::vector<LWVector3> directions(size_t(kWidth) * kHeight);
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            const float phi = ((float(x) + 0.5f) / kWidth - 0.5f) * 2.0f * kPi;
            const float theta = (float(y) + 0.5f) / kHeight * kPi;
            directions[size_t(y) * kWidth + x] = {std::sin(theta) * std::sin(phi), std::cos(theta),
                                                  -std::sin(theta) * std::cos(phi)};
        }

    LWShaderNode* sky = LW_ShaderNode_Get("bench.sky", "PhysicalSky");
    LWShaderNode* env = LW_ShaderNode_Get("bench.environment", "Environment");
    LWTexture* image = LW_Texture_Get(path.c_str());
    if (!sky || !env || !image) {
        state.SkipWithError("no sky, environment or image");
        return;
    }
    sky->SetParameterFloat3(sky->GetParameterIndex("sun_direction"), LWVector3{0.5f, 0.5f, -0.7f});
    sky->SetParameterFloat(sky->GetParameterIndex("haze"), 2.0f);
    env->SetParameterTexture(env->GetParameterIndex("tex0"), image);
    const float* pixels = image->GetPixels();
    const uint32_t width = image->GetWidth(), height = image->GetHeight();
    if (!pixels || width != kImageWidth || height != kImageHeight) {
        state.SkipWithError("the image was not read as written");
        LW_Texture_Release(image);
        return;
    }

    std::vector<float> skyOut(4 * directions.size()), envOut(4 * directions.size()), bare(4 * directions.size());
    double sky_s = 0, env_s = 0, bare_s = 0, setup_s = 0;
    for (auto _ : state) {
        LW_Renderer_SetGlobalEnvironmentShader(sky, LWVector4{});
        auto start = std::chrono::steady_clock::now();
        LWTestEnvironment* table = LWTest_EnvironmentBegin();
        setup_s += Seconds(start);
        LWTest_EnvironmentEnd(table);
        sky_s += CoreMisses(directions, skyOut);
        LW_Renderer_SetGlobalEnvironmentShader(env, LWVector4{});
        env_s += CoreMisses(directions, envOut);

        start = std::chrono::steady_clock::now();
        tbb::parallel_for(size_t(0), size_t(kHeight), [&](size_t y) {
            BareLookups(&directions[y * kWidth], kWidth, pixels, width, height, &bare[4 * y * kWidth]);
        });
        bare_s += Seconds(start);
        benchmark::DoNotOptimize(skyOut.data());
        benchmark::DoNotOptimize(envOut.data());
        benchmark::DoNotOptimize(bare.data());
    }
    double diff = 0, sum = 0;
    for (size_t i = 0; i < directions.size(); ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = std::fabs(double(envOut[4 * i + c]) - double(bare[4 * i + c]));
            diff = std::max(diff, d);
            sum += d;
        }
    // OpenImageIO's lookup of the same file, bilinear and unfiltered, in its own lat-long frame
    // (y up, s from atan2(-x, z)): the core's directions land on the same texels.
    // The shared system, as the core's: a private one's destroy frees it with the wrong size in
    // this OpenImageIO, which the sanitizers stop at.
    OIIO::TextureSystem* ts = OIIO::TextureSystem::create(true);
    ts->attribute("latlong_up", "y");
    double oiioDiff = 0;
    {
        OIIO::TextureSystem::Perthread* info = ts->get_perthread_info();
        OIIO::TextureSystem::TextureHandle* handle = ts->get_texture_handle(OIIO::ustring(path), info);
        const OIIO::V3fParam zero(0.0f, 0.0f, 0.0f);
        for (size_t i = 0; i < directions.size(); ++i) {
            OIIO::TextureOpt opt;
            opt.interpmode = OIIO::TextureOpt::InterpBilinear;
            opt.mipmode = OIIO::TextureOpt::MipModeNoMIP;
            const LWVector3& d = directions[i];
            float texel[3] = {0, 0, 0};
            if (!ts->environment(handle, info, opt, OIIO::V3fParam(-d.x, d.y, -d.z), zero, zero, 3, texel))
                oiioDiff = INFINITY;
            for (int c = 0; c < 3; ++c)
                oiioDiff = std::max(oiioDiff, std::fabs(double(envOut[4 * i + c]) - double(texel[c])));
        }
    }
    OIIO::TextureSystem::destroy(ts);
    LW_Texture_Release(image);
    LW_Renderer_SetGlobalEnvironmentShader(nullptr, LWVector4{});
    LW_ShaderNode_Release(sky);
    LW_ShaderNode_Release(env);
    const double n = double(state.iterations());
    state.counters["sky_s"] = sky_s / n;
    state.counters["env_s"] = env_s / n;
    state.counters["bare_s"] = bare_s / n;
    state.counters["setup_s"] = setup_s / n;
    state.counters["ratio_sky"] = sky_s / bare_s;
    state.counters["ratio_env"] = env_s / bare_s;
    state.counters["max_diff"] = diff;
    state.counters["mean_diff"] = sum / (3.0 * double(directions.size()));
    state.counters["oiio_max_diff"] = oiioDiff;
    std::filesystem::remove_all(dir);
    LWTest_Reset();
}
BENCHMARK(BM_EnvironmentMisses)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(10));

} // namespace
