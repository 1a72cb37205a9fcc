// The baked-shaders example: a standard material whose colour is the host's gradient shader (no
// translator converts it, so it is baked), and three planes sharing a graph material whose
// multi-shader picks a green colour, a checker bitmap or a baked blue and yellow checkerboard by
// the object id of each plane's object tag. Only the two host shaders are baked, each once, into
// 128 x 128 8-bit TIFFs in the profile's cache folder; a second render bakes nothing.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

std::string Text(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

double SrgbToLinear(double v)
{
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

Rgb Srgb8(int r, int g, int b)
{
    return {SrgbToLinear(r / 255.0), SrgbToLinear(g / 255.0), SrgbToLinear(b / 255.0)};
}

// The mean over a 3 x 3 window.
Rgb MeanAt(const Image& image, int x, int y)
{
    const int r = ChannelIndex(image, "R"), g = ChannelIndex(image, "G"), b = ChannelIndex(image, "B");
    Rgb sum;
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            sum.r += At(image, r, x + i, y + j);
            sum.g += At(image, g, x + i, y + j);
            sum.b += At(image, b, x + i, y + j);
        }
    return {sum.r / 9, sum.g / 9, sum.b / 9};
}

bool Near(const Rgb& a, const Rgb& b, double tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::vector<fs::path> BakedFiles(const fs::path& folder)
{
    std::vector<fs::path> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("LWKX-Baked", 0) == 0)
            files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string Output(const std::string& command)
{
    std::string out;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        pclose(pipe);
    }
    return out;
}

// The baker's 8-bit encoding of a channel in 0..1.
int Byte(double c)
{
    return int(std::trunc(std::clamp(c, 0.0, 1.0) * 255.99));
}

// The planes: 220 units square at depth 1100 through a 36 mm lens on a 36 mm aperture, 320 / 1100
// pixels a unit; centres at x -390, -130, 130 and 390, the image centre at (160, 80).
constexpr double kPixelsPerUnit = 320.0 / 1100.0;
constexpr double kSide = 220.0 * kPixelsPerUnit;
double PlaneLeft(double centre)
{
    return 160.0 + (centre - 110.0) * kPixelsPerUnit;
}
constexpr double kTop = 80.0 - kSide / 2;

} // namespace

TEST(e2e, BakedShadersRender)
{
    const fs::path work = fs::temp_directory_path() / ("lwkx-e2e-baked-" + std::to_string(getpid()));
    fs::remove_all(work);
    fs::create_directories(work / "profile");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    fs::copy_file(examples / "baked_shaders.kxd", work / "baked_shaders.kxd");
    const std::string args = "--headless --profile '" + (work / "profile").string() + "' --document '" +
                             (work / "baked_shaders.kxd").string() + "' --render";

    RunResult r = RunKxhost(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "baked_shaders.exr", image)) << r.output;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 160);

    // The light's factor, from B0's green (albedo 1).
    const Rgb green = MeanAt(image, int(PlaneLeft(-130) + kSide / 2), 80);
    const double k = green.g;
    ASSERT_GT(k, 0.1) << Text(green);

    // A's middle row rises black to white: the gradient runs along u in the document's sRGB input
    // colours, which the render sees linearised.
    const double left = PlaneLeft(-390);
    for (int i = 0; i < 8; ++i) {
        const int x = int(left + 4 + i * 8);
        const double u = (x + 0.5 - left) / kSide;
        const double expected = k * SrgbToLinear(u);
        const Rgb c = MeanAt(image, x, 80);
        EXPECT_TRUE(Near(c, {expected, expected, expected}, 0.02 * k)) << "A at " << x << ": " << Text(c);
    }
    // B0 green, B1 the checker bitmap (5 x 5, light where column + row is even), B2 the
    // checkerboard (5 x 5, blue where column + row is even): at eight cell centres each.
    const Rgb light = Srgb8(235, 235, 235), dark = Srgb8(30, 40, 180);
    const Rgb blue{0, 0, 1}, yellow{1, 1, 0};
    const int cells[8][2] = {{0, 0}, {1, 0}, {2, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 3}, {4, 4}};
    struct PlaneCase {
        const char* name;
        double centre;
        Rgb even, odd;
    } planes[] = {{"B0", -130, {0, 1, 0}, {0, 1, 0}}, {"B1", 130, light, dark}, {"B2", 390, blue, yellow}};
    for (const PlaneCase& p : planes) {
        for (const auto& cell : cells) {
            const int x = int(PlaneLeft(p.centre) + (cell[0] + 0.5) * kSide / 5);
            const int y = int(kTop + (cell[1] + 0.5) * kSide / 5);
            const Rgb& albedo = (cell[0] + cell[1]) % 2 == 0 ? p.even : p.odd;
            const Rgb expected{k * albedo.r, k * albedo.g, k * albedo.b};
            const Rgb c = MeanAt(image, x, y);
            EXPECT_TRUE(Near(c, expected, 0.02 * k))
                << p.name << " cell " << cell[0] << "," << cell[1] << ": " << Text(c) << " for " << Text(expected);
        }
    }

    // Two host shaders baked, once each; the colour and the bitmap are not.
    const fs::path cache = work / "profile" / "Lorvane" / "Cache" / "Textures";
    const std::vector<fs::path> baked = BakedFiles(cache);
    ASSERT_EQ(baked.size(), 2u) << r.output;
    std::map<std::string, fs::file_time_type> written;
    for (const fs::path& file : baked) {
        SCOPED_TRACE(file.filename().string());
        EXPECT_EQ(file.filename().string().rfind("LWKX-BakedShader-", 0), 0u);
        EXPECT_EQ(file.extension(), ".tif");
        written[file.filename().string()] = fs::last_write_time(file);
        const std::string stats = Output("oiiotool --stats '" + file.string() + "'");
        EXPECT_NE(stats.find("128 x  128, 3 channel, uint8 tiff"), std::string::npos) << stats;

        // Every texel is the host's sample at ((x + 0.5) / 128, (y + 0.5) / 128), sRGB encoded.
        Image texture;
        ASSERT_TRUE(ReadImage(file, texture));
        ASSERT_EQ(texture.channels.size(), 3u);
        const bool isGradient = std::abs(At(texture, 0, 64, 64) - At(texture, 2, 64, 64)) < 1e-6f &&
                                std::abs(At(texture, 0, 0, 0) - At(texture, 2, 0, 0)) < 1e-6f;
        int wrong = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const double u = (x + 0.5) / 128, v = (y + 0.5) / 128;
                int expected[3];
                if (isGradient) {
                    // The gradient gives the linearised u; the baker encodes it back to sRGB.
                    expected[0] = expected[1] = expected[2] = Byte(u);
                } else {
                    const bool even = (int(std::floor(5 * u)) + int(std::floor(5 * v))) % 2 == 0;
                    expected[0] = expected[1] = even ? 0 : 255;
                    expected[2] = even ? 255 : 0;
                }
                for (int c = 0; c < 3; ++c)
                    wrong += int(std::lround(At(texture, c, x, y) * 255.0)) != expected[c];
            }
        EXPECT_EQ(wrong, 0) << (isGradient ? "gradient" : "checkerboard");
    }

    // A second render finds both files and writes nothing.
    r = RunKxhost(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const std::vector<fs::path> again = BakedFiles(cache);
    ASSERT_EQ(again.size(), 2u);
    for (const fs::path& file : again) {
        auto it = written.find(file.filename().string());
        ASSERT_NE(it, written.end()) << file;
        EXPECT_EQ(fs::last_write_time(file), it->second) << file;
    }
    fs::remove_all(work);
}
