// The core's denoisers: noise goes, edges that the features show stay.
#include <gtest/gtest.h>

#include <lw/lwchannels.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kW = 96, kH = 64;

// A checker of 16-px squares, 0.2 and 0.8, with noise of the given spread.
std::vector<LWVector4> Checker(float noise, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, noise);
    std::vector<LWVector4> img(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            const float v = ((x / 16 + y / 16) % 2) ? 0.8f : 0.2f;
            const float e = noise > 0.0f ? n(rng) : 0.0f;
            img[size_t(y) * kW + x] = LWVector4{v + e, v + e, v + e, 1.0f};
        }
    return img;
}

double StdDev(const std::vector<LWVector4>& img, uint32_t x0, uint32_t y0, uint32_t size)
{
    double s = 0, s2 = 0;
    for (uint32_t y = y0; y < y0 + size; ++y)
        for (uint32_t x = x0; x < x0 + size; ++x) {
            const double v = img[size_t(y) * kW + x].x;
            s += v, s2 += v * v;
        }
    const double n = double(size) * size, m = s / n;
    return std::sqrt(std::max(0.0, s2 / n - m * m));
}

// The width, in pixels, over which row y rises from 10 % to 90 % of the step at the edge x = 16.
int RiseWidth(const std::vector<LWVector4>& img, uint32_t y)
{
    const float lo = 0.2f, hi = 0.8f;
    int first = -1, last = -1;
    for (int x = 4; x < 28; ++x) {
        const float t = (img[size_t(y) * kW + x].x - lo) / (hi - lo);
        if (first < 0 && t > 0.1f)
            first = x;
        if (t < 0.9f)
            last = x;
    }
    return last - first + 1;
}

TEST(Denoise, EdgeAvoidingFilterKeepsTheCheckerEdgeAndLowersTheNoise)
{
    const std::vector<LWVector4> noisy = Checker(0.1f, 1), albedo = Checker(0.0f, 0);
    std::vector<LWVector4> normal(noisy.size(), LWVector4{0, 0, 1, 0});
    struct Case {
        const char* name;
        bool halves;
    };
    for (const Case c : {Case{"OptiX", false}, Case{"Altus single pass", true}, Case{"Altus dual pass", true}}) {
        std::vector<LWVector4> out(noisy.size());
        const std::vector<LWVector4> half0 = Checker(0.14f, 2), half1 = Checker(0.14f, 3);
        if (std::string(c.name) == "OptiX")
            LW_Denoise_OptiX(kW, kH, out.data(), noisy.data(), albedo.data(), normal.data());
        else if (std::string(c.name) == "Altus single pass")
            LW_Denoise_Altus_SinglePass(kW, kH, out.data(), noisy.data(), half0.data(), half1.data(), albedo.data(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr, normal.data(), nullptr,
                                        nullptr, 0.45f, 0.45f, 0.45f, 0.6f, false);
        else
            LW_Denoise_Altus_DualPass(kW, kH, out.data(), half0.data(), half1.data(), albedo.data(), albedo.data(),
                                      nullptr, nullptr, normal.data(), normal.data(), 0.45f, 0.45f, 0.45f, 0.6f,
                                      false);
        const std::vector<LWVector4>& in = c.halves && std::string(c.name) != "Altus single pass" ? half0 : noisy;
        EXPECT_LT(StdDev(out, 34, 2, 12), StdDev(in, 34, 2, 12) / 3.0) << c.name;
        for (uint32_t y : {4u, 8u, 12u})
            EXPECT_LE(RiseWidth(out, y), 2) << c.name << " row " << y;
        EXPECT_NEAR(out[size_t(8) * kW + 40].w, 1.0f, 1e-5f) << c.name;
    }
}

TEST(Denoise, WithoutFeaturesTheColourAloneStopsAStrongEdge)
{
    const std::vector<LWVector4> noisy = Checker(0.03f, 5);
    std::vector<LWVector4> out(noisy.size());
    LW_Denoise_OptiX(kW, kH, out.data(), noisy.data(), nullptr, nullptr);
    EXPECT_LT(StdDev(out, 34, 2, 12), StdDev(noisy, 34, 2, 12) / 2.0);
    EXPECT_LE(RiseWidth(out, 8), 3);
    // In place works as well.
    std::vector<LWVector4> same = noisy;
    LW_Denoise_OptiX(kW, kH, same.data(), same.data(), nullptr, nullptr);
    EXPECT_EQ(same[500].x, out[500].x);
}

} // namespace
