// The bake set example baked as a user does it: the bake command's dialog opened from its
// sub-menu and its Bake button pressed. The plane's textures come back texel for texel (the
// checker times the light's irradiance, the plane's normal), and a variant with UVs over two U
// tiles writes one file per tile, each holding its half of the plane.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

const fs::path kExamples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
// An infinite light of intensity 1 along the plane's normal.
constexpr double kIrradiance = 1.0;

std::string Command(const std::string& cmd)
{
    std::string out;
    if (FILE* pipe = popen((cmd + " 2>&1").c_str(), "r")) {
        std::array<char, 4096> buf{};
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
            out.append(buf.data(), n);
        pclose(pipe);
    }
    return out;
}

struct BakeFolder {
    explicit BakeFolder(const char* name) : dir(E2ETempFolder(name))
    {
        fs::create_directories(dir / "tex");
        fs::create_directories(dir / "profile");
        fs::copy_file(kExamples / "tex/checker_rw.png", dir / "tex/checker_rw.png");
    }
    ~BakeFolder() { fs::remove_all(dir); }
    RunResult Bake(const std::string& document)
    {
        { std::ofstream(dir / "bake_set.kxd") << document; }
        return RunKxhost("--profile '" + (dir / "profile").string() +
                             "' --document bake_set.kxd --command 1040212:1000 --press 1016",
                         dir.string());
    }
    fs::path dir;
};

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

Json::Value Parse(const std::string& text)
{
    Json::Value root;
    std::string errors;
    std::istringstream in(text);
    Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors);
    return root;
}

void ExpectSize(const fs::path& file, const char* size)
{
    const std::string stats = Command("oiiotool --stats '" + file.string() + "'");
    EXPECT_NE(stats.find(size), std::string::npos) << stats;
}

} // namespace

TEST(e2e, BakeSetWritesTextures)
{
    Image texture;
    ASSERT_TRUE(ReadImage(kExamples / "tex/checker_rw.png", texture));
    ASSERT_EQ(texture.width, 64);

    {
        BakeFolder work("bakeset");
        const RunResult r = work.Bake(ReadText(kExamples / "bake_set.kxd"));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const fs::path beautyFile = work.dir / "tex/baked_Plane_Beauty.exr";
        const fs::path normalFile = work.dir / "tex/baked_Plane_Normal.exr";
        ExpectSize(beautyFile, "64 x   64");
        ExpectSize(normalFile, "64 x   64");
        Image beauty, normal;
        ASSERT_TRUE(ReadImage(beautyFile, beauty)) << r.output;
        ASSERT_TRUE(ReadImage(normalFile, normal)) << r.output;
        ASSERT_EQ(beauty.width, 64);
        ASSERT_EQ(beauty.height, 64);
        const int alpha = ChannelIndex(beauty, "A");
        ASSERT_GE(alpha, 0);
        int wrong = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                for (int c = 0; c < 3; ++c) {
                    // The texture is pure white and red: its 8-bit values are the same linear.
                    const double expected = At(texture, c, x, y) * kIrradiance;
                    if (std::fabs(At(beauty, c, x, y) - expected) > 0.02 * std::max(1.0, expected) && wrong++ < 5)
                        ADD_FAILURE() << "Beauty (" << x << ", " << y << ") channel " << c << ": "
                                      << At(beauty, c, x, y) << " for " << expected;
                    const double n = c == 1 ? 1.0 : 0.0;
                    if (std::fabs(At(normal, c, x, y) - n) > 1e-3 && wrong++ < 5)
                        ADD_FAILURE() << "Normal (" << x << ", " << y << ") channel " << c << ": "
                                      << At(normal, c, x, y);
                }
                if (At(beauty, alpha, x, y) != 1.0f && wrong++ < 5)
                    ADD_FAILURE() << "alpha (" << x << ", " << y << "): " << At(beauty, alpha, x, y);
            }
        EXPECT_EQ(wrong, 0);
    }

    // UVs over u 0..2 with automatic tiles, and a position AOV that tells the halves apart.
    Json::Value doc = Parse(ReadText(kExamples / "bake_set.kxd"));
    for (Json::Value& o : doc["document"]["objects"]) {
        if (o["name"] == "Plane")
            for (Json::Value& tag : o["tags"])
                if (tag["type"].asInt() == 5671)
                    for (Json::ArrayIndex i = 0; i < tag["data"].size(); i += 3)
                        tag["data"][i] = tag["data"][i].asDouble() * 2.0;
        if (o["type"].asInt() == 1040211)
            o["params"]["10003"] = 1;
    }
    Json::Value& vp = doc["document"]["renderSettings"][0]["videoPosts"][0]["params"];
    Json::Value position = vp["3102"];
    position["customdata"]["stream"][0]["int32"] = 0;
    position["customdata"]["stream"][3]["string"] = "Position";
    vp["3103"] = position;
    vp["3101"] = 2;
    BakeFolder work("bakeset-tiled");
    const RunResult r = work.Bake(Json::writeString(Json::StreamWriterBuilder(), doc));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(work.dir / "tex/baked_Plane_Beauty.exr"));
    for (int tile = 0; tile < 2; ++tile) {
        const std::string number = std::to_string(1001 + tile);
        for (const char* pass : {"Beauty", "Normal"})
            ExpectSize(work.dir / ("tex/baked_Plane_" + std::string(pass) + "." + number + ".exr"), "64 x   64");
        Image p;
        ASSERT_TRUE(ReadImage(work.dir / ("tex/baked_Plane_Position." + number + ".exr"), p)) << r.output;
        ASSERT_EQ(p.width, 64);
        // Tile u covers x from -100 + 100 u to 100 u; the top row is the stored v of 0 (z = -100):
        // the host's v runs down its pictures.
        for (int y = 0; y < 64; y += 9)
            for (int x = 0; x < 64; x += 9) {
                const double ex = -100.0 + 100.0 * tile + (x + 0.5) * 100.0 / 64.0;
                const double ez = -100.0 + (y + 0.5) * 200.0 / 64.0;
                EXPECT_NEAR(At(p, 0, x, y), ex, 0.3) << number << " (" << x << ", " << y << ")";
                EXPECT_NEAR(At(p, 2, x, y), ez, 0.3) << number << " (" << x << ", " << y << ")";
            }
    }
}

// A bake set at 65536 x 65536 would need more memory than a bake may hold: the object is refused
// before anything is allocated, the host ends normally and writes nothing.
TEST(e2e, BakeSetTooLargeIsRefused)
{
    Json::Value doc = Parse(ReadText(kExamples / "bake_set.kxd"));
    for (Json::Value& o : doc["document"]["objects"])
        if (o["type"].asInt() == 1040211) {
            o["params"]["10000"] = 65536;
            o["params"]["10001"] = 65536;
        }
    BakeFolder work("bakeset-large");
    const std::string text = Json::writeString(Json::StreamWriterBuilder(), doc);
    const RunResult r = work.Bake(text);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Bake: Object 'Plane' at 65536 x 65536 with "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Bake: Object 'Plane' Invalid configuration. Skipping."), std::string::npos) << r.output;
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(work.dir / "tex"))
        files += e.path().filename() != "checker_rw.png";
    EXPECT_EQ(files, 0u);
    EXPECT_EQ(ReadText(work.dir / "bake_set.kxd"), text) << "the document is left as it was";
}
