// The core's denoisers: noise goes, edges that the features show stay.
#include <gtest/gtest.h>

#include <lw/lwchannels.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

// Runs the core's denoisers on made-up pictures whose right answer is known. A noisy checker is
// measured in two ways, by the spread inside one flat square and by the width of an edge, so a
// filter that merely blurs fails as surely as one that does nothing. Further tests require a flat
// picture to come back bit for bit and a transposed picture to come back transposed. Fixed seeds
// make each run see the same noise.
constexpr uint32_t kW = 96, kH = 64;

// A checker of 16-px squares, 0.2 and 0.8, with noise of the given spread.
std::vector<LWVector4> Checker(float noise, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<float> n(0.0f, noise);
    std::vector<LWVector4> img(size_t(kW) * kH);
    for (uint32_t y = 0; y < kH; ++y)
        for (uint32_t x = 0; x < kW; ++x) {
            // The square at the origin is dark, so in rows 0 to 15 the step at x = 16 goes up from
            // 0.2 to 0.8. RiseWidth relies on that direction.
            const float v = ((x / 16 + y / 16) % 2) ? 0.8f : 0.2f;
            const float e = noise > 0.0f ? n(rng) : 0.0f;
            // All three channels get the same error, so the picture stays grey and measuring x
            // alone is enough.
            img[size_t(y) * kW + x] = LWVector4{v + e, v + e, v + e, 1.0f};
        }
    return img;
}

// The window must lie inside the picture and inside one square, or the checker's own step would
// count as noise.
double StdDev(const std::vector<LWVector4>& img, uint32_t x0, uint32_t y0, uint32_t size)
{
    double s = 0, s2 = 0;
    for (uint32_t y = y0; y < y0 + size; ++y)
        for (uint32_t x = x0; x < x0 + size; ++x) {
            const double v = img[size_t(y) * kW + x].x;
            s += v, s2 += v * v;
        }
    const double n = double(size) * size, m = s / n;
    // Rounding can push the variance of nearly equal values slightly below 0, and the square root
    // would then be NaN.
    return std::sqrt(std::max(0.0, s2 / n - m * m));
}

// The width, in pixels, over which row y rises from 10 % to 90 % of the step at the edge x = 16.
int RiseWidth(const std::vector<LWVector4>& img, uint32_t y)
{
    const float lo = 0.2f, hi = 0.8f;
    // Takes the first pixel above 10 % and the last one below 90 %. A perfect edge gives first =
    // 16 and last = 15, so a width of 0; each pixel caught between adds one.
    int first = -1, last = -1;
    // The range stops short of the next edge at x = 32, where the row falls again.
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
    // The clean checker serves as albedo and shows the filter where the edges are. The normals are
    // the same everywhere and give no hint.
    const std::vector<LWVector4> noisy = Checker(0.1f, 1), albedo = Checker(0.0f, 0);
    std::vector<LWVector4> normal(noisy.size(), LWVector4{0, 0, 1, 0});
    struct Case {
        const char* name;
        bool halves;
    };
    for (const Case c : {Case{"OptiX", false}, Case{"Altus single pass", true}, Case{"Altus dual pass", true}}) {
        std::vector<LWVector4> out(noisy.size());
        // Each half carries more noise, as two renders with half the samples would: averaging two
        // spreads of 0.14 gives 0.14 / sqrt(2), about 0.1, the spread of the full picture.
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
        // The dual pass never receives the full picture, so its result is measured against one of
        // its halves.
        const std::vector<LWVector4>& in = c.halves && std::string(c.name) != "Altus single pass" ? half0 : noisy;
        // The window covers x 34 to 45 and y 2 to 13, inside the dark square from 32 to 47 with
        // two pixels to spare on each side.
        EXPECT_LT(StdDev(out, 34, 2, 12), StdDev(in, 34, 2, 12) / 3.0) << c.name;
        for (uint32_t y : {4u, 8u, 12u})
            EXPECT_LE(RiseWidth(out, y), 2) << c.name << " row " << y;
        EXPECT_NEAR(out[size_t(8) * kW + 40].w, 1.0f, 1e-5f) << c.name;
    }
}

TEST(Denoise, WithoutFeaturesTheColourAloneStopsAStrongEdge)
{
    // The noise is much lower here because colour is the only guide: the step of 0.6 is 20 times
    // the spread of 0.03. The limits on noise and edge width are looser than with features.
    const std::vector<LWVector4> noisy = Checker(0.03f, 5);
    std::vector<LWVector4> out(noisy.size());
    LW_Denoise_OptiX(kW, kH, out.data(), noisy.data(), nullptr, nullptr);
    EXPECT_LT(StdDev(out, 34, 2, 12), StdDev(noisy, 34, 2, 12) / 2.0);
    EXPECT_LE(RiseWidth(out, 8), 3);
    // In place works as well.
    std::vector<LWVector4> same = noisy;
    // Source and target are the same array, so a filter that read pixels it had already
    // overwritten would give another value. Pixel 500 is x 20 in row 5, close to the edge at 16.
    LW_Denoise_OptiX(kW, kH, same.data(), same.data(), nullptr, nullptr);
    EXPECT_EQ(same[500].x, out[500].x);
}

} // namespace

// A flat picture stays exactly as it is at every size, also where a row is too short for a
// level's taps to reach across it, whatever the features say.
TEST(Denoise, AFlatPictureStaysExactlyAsItIsAtEverySize)
{
    struct Size {
        uint32_t w, h;
    };
    for (const Size s : {Size{1, 1}, Size{2, 3}, Size{7, 5}, Size{33, 9}, Size{70, 3}, Size{131, 2}}) {
        const size_t n = size_t(s.w) * s.h;
        const std::vector<LWVector4> flat(n, LWVector4{0.3f, 0.6f, 0.9f, 0.7f});
        std::vector<LWVector4> albedo(n), normal(n), world(n);
        // The features change from pixel to pixel, so the weights differ everywhere. The result
        // may still not move by a single bit, which a plain weighted sum with rounding would not
        // promise.
        for (size_t i = 0; i < n; ++i) {
            const float t = float(i % 11) / 10.0f;
            albedo[i] = LWVector4{t, 1.0f - t, 0.5f, 1.0f};
            normal[i] = LWVector4{std::sin(3.0f * t), 0.0f, std::cos(3.0f * t), 0.0f};
            world[i] = LWVector4{float(i % s.w), float(i / s.w), t, 1.0f};
        }
        std::vector<LWVector4> out(n, LWVector4{-1, -1, -1, -1});
        // ASSERT_TRUE returns only from this lambda, so after a mismatch the remaining forms and
        // sizes still run.
        const auto same = [&](const char* form) {
            for (size_t i = 0; i < n; ++i)
                ASSERT_TRUE(out[i].x == flat[i].x && out[i].y == flat[i].y && out[i].z == flat[i].z &&
                            out[i].w == flat[i].w)
                    << form << " " << s.w << " x " << s.h << " pixel " << i;
        };
        LW_Denoise_OptiX(s.w, s.h, out.data(), flat.data(), albedo.data(), normal.data());
        same("OptiX with features");
        LW_Denoise_OptiX(s.w, s.h, out.data(), flat.data(), nullptr, nullptr);
        same("OptiX alone");
        LW_Denoise_Altus_DualPass(s.w, s.h, out.data(), flat.data(), flat.data(), albedo.data(), albedo.data(),
                                  world.data(), world.data(), normal.data(), normal.data(), 0.3f, 0.6f, 0.7f, 0.9f,
                                  false);
        same("Altus dual pass");
    }
}

// The filter treats rows and columns alike: a picture turned about its diagonal comes out turned
// the same way, so taps along a row are weighted as taps along a column are.
TEST(Denoise, APictureTurnedAboutItsDiagonalComesOutTurned)
{
    // Width and height differ, so code that mixes up the two shows itself.
    constexpr uint32_t w = 75, h = 41;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-0.2f, 0.2f);
    std::vector<LWVector4> colour(size_t(w) * h), albedo(colour.size()), normal(colour.size());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const bool a = (x / 9 + y / 6) % 2 != 0;
            const float v = a ? 0.7f : 0.25f, t = 0.04f * float(x) - 0.03f * float(y);
            colour[size_t(y) * w + x] = LWVector4{v + u(rng), v + u(rng), v + u(rng), 1.0f};
            albedo[size_t(y) * w + x] = a ? LWVector4{0.8f, 0.8f, 0.8f, 1} : LWVector4{0.3f, 0.5f, 0.2f, 1};
            normal[size_t(y) * w + x] = LWVector4{std::sin(t), 0.2f, std::cos(t), 0};
        }
    // Moves pixel (x, y) to (y, x): with x = 2 and y = 1, index 1 * 75 + 2 = 77 goes to 2 * 41 + 1
    // = 83. It reads its input as w by h, so it must not be given a picture that is already
    // turned.
    const auto turn = [&](const std::vector<LWVector4>& img) {
        std::vector<LWVector4> t(img.size());
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
                t[size_t(x) * h + y] = img[size_t(y) * w + x];
        return t;
    };
    const std::vector<LWVector4> tc = turn(colour), ta = turn(albedo), tn = turn(normal);
    struct Form {
        const char* name;
        bool features;
    };
    for (const Form f : {Form{"with features", true}, Form{"alone", false}}) {
        std::vector<LWVector4> out(colour.size()), tout(colour.size());
        LW_Denoise_OptiX(w, h, out.data(), colour.data(), f.features ? albedo.data() : nullptr,
                         f.features ? normal.data() : nullptr);
        // The turned picture is h wide and w high, so the sizes swap along with the data.
        LW_Denoise_OptiX(h, w, tout.data(), tc.data(), f.features ? ta.data() : nullptr,
                         f.features ? tn.data() : nullptr);
        const std::vector<LWVector4> back = turn(out);
        double worst = 0.0;
        for (size_t i = 0; i < back.size(); ++i)
            worst = std::max({worst, double(std::fabs(back[i].x - tout[i].x)), double(std::fabs(back[i].y - tout[i].y)),
                              double(std::fabs(back[i].z - tout[i].z))});
        // Not an exact comparison, since turning the picture can change the order in which the
        // taps are summed and with it the rounding.
        EXPECT_LT(worst, 1e-4) << f.name;
    }
}
