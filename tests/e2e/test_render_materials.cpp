// The materials example: five boxes with standard materials on a floor before a wall, lit by one
// point light between the camera and the boxes that casts no shadows (so the wall behind the
// transparent box is lit). The document is rendered in each of the three forms the standard material takes (render
// setting 20918) and every box is checked where the camera sees its front face: in Main and in
// the material AOV that shows what its material is about.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr int kStandardMaterialMode = 20918;

double Linear(double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); }

// The picture's colour and its material AOV layers.
struct Picture {
    Image image;
    int main = -1, diffuseFilter = -1, specular = -1, refractions = -1, emission = -1;

    Vec Mean(int first, int x, int y, int radius) const
    {
        Vec sum{0, 0, 0};
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i)
                for (int c = 0; c < 3; ++c)
                    sum[size_t(c)] += At(image, first + c, x + i, y + j);
        const double n = double((2 * radius + 1) * (2 * radius + 1));
        return {sum[0] / n, sum[1] / n, sum[2] / n};
    }
};

double Grey(const Vec& c) { return (c[0] + c[1] + c[2]) / 3.0; }

std::string Text(const Vec& c)
{
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

class RenderMaterials : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override
    {
        work = fs::temp_directory_path() / ("lwkx-e2e-materials-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work);
        // The bitmap shader's file lies beside the document, where it names it.
        fs::copy(Example() / "tex", work / "tex", fs::copy_options::recursive);
        std::ifstream in(Example() / "materials.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
        ASSERT_TRUE(Pinhole::Of(doc, "Camera", camera));
        geometry.Add(Objects());
    }
    void TearDown() override { fs::remove_all(work); }

    static fs::path Example() { return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes"; }
    const Json::Value& Objects() const { return doc["document"]["objects"]; }
    const Json::Value& Named(const Json::Value& list, const std::string& name) const
    {
        for (const Json::Value& v : list)
            if (v["name"].asString() == name)
                return v;
        static const Json::Value none;
        ADD_FAILURE() << "no " << name;
        return none;
    }
    // A parameter of a material as the document gives it.
    const Json::Value& MaterialParam(const std::string& material, int id) const
    {
        return Named(doc["document"]["materials"], material)["params"][std::to_string(id)];
    }
    // A colour parameter of a material: a display colour, shown in linear light.
    Vec LinearColor(const std::string& material, int id) const
    {
        const Json::Value& v = MaterialParam(material, id)["vector"];
        EXPECT_EQ(v.size(), 3u) << material << " " << id;
        return {Linear(v[0].asDouble()), Linear(v[1].asDouble()), Linear(v[2].asDouble())};
    }
    std::vector<Vec> PointsOf(const std::string& name) const
    {
        std::vector<Vec> points;
        EXPECT_TRUE(FindPoints(Objects(), name, Placement(), points)) << name;
        return points;
    }
    Vec Centre(const std::string& box) const
    {
        Vec c{0, 0, 0};
        const std::vector<Vec> points = PointsOf(box);
        for (const Vec& p : points)
            for (int k = 0; k < 3; ++k)
                c[size_t(k)] += p[size_t(k)] / double(points.size());
        return c;
    }
    // The pixel a world point falls in, which must see that object first.
    void PixelOf(const Vec& p, const std::string& object, int& x, int& y) const
    {
        const auto at = camera.Project(p);
        x = int(std::floor(at[0])), y = int(std::floor(at[1]));
        ASSERT_TRUE(x >= 2 && y >= 2 && x < camera.width - 2 && y < camera.height - 2) << object;
        for (int j = -2; j <= 2; j += 2)
            for (int i = -2; i <= 2; i += 2)
                ASSERT_EQ(geometry.Hit(camera.at.off, camera.Ray(x + i + 0.5, y + j + 0.5)), object)
                    << object << " at " << x + i << ", " << y + j;
    }

    void Render(int mode, Picture& out)
    {
        Json::Value copy = doc;
        // A renderer setting: it lives in the render engine's video post.
        copy["document"]["renderSettings"][0]["videoPosts"][0]["params"][std::to_string(kStandardMaterialMode)] = mode;
        { std::ofstream(work / "materials.kxd") << copy; }
        fs::remove_all(work / "profile");
        fs::create_directories(work / "profile");
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "materials.kxd").string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const fs::path picture = work / "render" / "materials.exr";
        EXPECT_NE(r.output.find("Wrote " + picture.string()), std::string::npos) << r.output;
        ASSERT_TRUE(ReadImage(picture, out.image)) << r.output;
        ASSERT_EQ(out.image.width, camera.width);
        ASSERT_EQ(out.image.height, camera.height);
        const struct {
            const char* layer;
            int* first;
        } layers[] = {{"", &out.main},
                      {"DiffuseFilter", &out.diffuseFilter},
                      {"SpecularLighting", &out.specular},
                      {"Refractions", &out.refractions},
                      {"Emission", &out.emission}};
        for (const auto& l : layers) {
            const std::string red = *l.layer ? std::string(l.layer) + ".R" : std::string("R");
            *l.first = ChannelIndex(out.image, red);
            ASSERT_GE(*l.first, 0) << red;
            const std::string prefix = *l.layer ? std::string(l.layer) + "." : std::string();
            ASSERT_EQ(ChannelIndex(out.image, prefix + "G"), *l.first + 1) << l.layer;
            ASSERT_EQ(ChannelIndex(out.image, prefix + "B"), *l.first + 2) << l.layer;
        }
        std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
        const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("Summary: Lights:1 "), std::string::npos) << log;
        EXPECT_EQ(log.find("Could not"), std::string::npos) << log;
    }

    Json::Value doc;
    Pinhole camera;
    Triangles geometry;
    fs::path work;
};

TEST_P(RenderMaterials, EachBoxShowsItsMaterialInMainAndItsLayer)
{
    Picture picture;
    ASSERT_NO_FATAL_FAILURE(Render(GetParam(), picture));
    constexpr int kWindow = 2; // a 5 x 5 pixel mean, well inside a box's face

    // The red diffuse box: its colour in DiffuseFilter, lit red in Main.
    int rx = 0, ry = 0;
    ASSERT_NO_FATAL_FAILURE(PixelOf(Centre("Red box"), "Red box", rx, ry));
    const Vec red = LinearColor("Red", 2100);
    const Vec redFilter = picture.Mean(picture.diffuseFilter, rx, ry, kWindow);
    for (size_t c = 0; c < 3; ++c)
        EXPECT_NEAR(redFilter[c], red[c], 0.02) << "red box DiffuseFilter " << Text(redFilter);
    const Vec redMain = picture.Mean(picture.main, rx, ry, kWindow);
    EXPECT_GT(redMain[0], 0.05) << Text(redMain);
    EXPECT_GT(redMain[0], 8 * redMain[1]) << Text(redMain);
    EXPECT_GT(redMain[0], 8 * redMain[2]) << Text(redMain);
    // Nothing of it in the other layers.
    EXPECT_LT(Grey(picture.Mean(picture.specular, rx, ry, kWindow)), 1e-4);
    EXPECT_LT(Grey(picture.Mean(picture.refractions, rx, ry, kWindow)), 1e-4);

    // The checker box: the front face's cells (the UVs run 0 to 1 across it) alternate between
    // the texture's two colours in DiffuseFilter, and between bright and blue in Main.
    {
        Image checker;
        ASSERT_TRUE(ReadImage(work / "tex" / "checker.png", checker));
        const int cells = 5, cell = checker.width / cells;
        const auto texel = [&](int i, int j) {
            const int x = i * cell + cell / 2, y = j * cell + cell / 2;
            return Vec{At(checker, 0, x, y), At(checker, 1, x, y), At(checker, 2, x, y)};
        };
        // The pattern reads the same from either corner (an odd count of cells).
        ASSERT_EQ(checker.width, cells * cell);
        const Vec light = texel(0, 0), dark = texel(1, 0);
        ASSERT_GT(Grey(light), 2 * Grey(dark));
        const std::vector<Vec> corners = PointsOf("Checker box");
        Vec lo = corners[0], hi = corners[0];
        for (const Vec& p : corners)
            for (size_t k = 0; k < 3; ++k)
                lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
        const auto cellPoint = [&](int i, int j) {
            return Vec{lo[0] + (i + 0.5) / cells * (hi[0] - lo[0]), lo[1] + (j + 0.5) / cells * (hi[1] - lo[1]), lo[2]};
        };
        int wrong = 0;
        for (int j = 0; j < cells; ++j)
            for (int i = 0; i < cells; ++i) {
                int x = 0, y = 0;
                ASSERT_NO_FATAL_FAILURE(PixelOf(cellPoint(i, j), "Checker box", x, y));
                const bool even = (i + j) % 2 == 0;
                const Vec want = even ? light : dark;
                const Vec filter = picture.Mean(picture.diffuseFilter, x, y, 1);
                const Vec main = picture.Mean(picture.main, x, y, 1);
                bool right = even ? main[0] > 0.05 : main[2] > 4 * main[0];
                for (size_t c = 0; c < 3; ++c)
                    right = right && std::fabs(filter[c] - Linear(want[c])) <= 0.04;
                if (!right && wrong++ < 5)
                    ADD_FAILURE() << "cell " << i << ", " << j << " (" << (even ? "light" : "dark") << ") at " << x
                                  << ", " << y << ": DiffuseFilter " << Text(filter) << ", Main " << Text(main);
            }
        EXPECT_EQ(wrong, 0) << "of " << cells * cells << " cells";
    }

    // The glossy box (a blue diffuse under one glossy reflectance layer): where the light's mirror
    // image shows in its front face, the highlight, brighter than a white diffuse surface could be
    // under that light and white; away from it the box's own blue.
    Placement light;
    std::vector<Vec> none;
    ASSERT_TRUE(FindPoints(Objects(), "Light", Placement(), none, &light));
    const double intensity = Named(Objects(), "Light")["params"]["11004"].asDouble();
    const std::vector<Vec> glossyPoints = PointsOf("Glossy box");
    const double faceZ = glossyPoints[0][2];
    // The face looks down -Z: the light mirrored through its plane, seen from the camera.
    const Vec mirrored{light.off[0], light.off[1], 2 * faceZ - light.off[2]};
    const double t = (faceZ - camera.at.off[2]) / (mirrored[2] - camera.at.off[2]);
    const Vec spot{camera.at.off[0] + t * (mirrored[0] - camera.at.off[0]),
                   camera.at.off[1] + t * (mirrored[1] - camera.at.off[1]), faceZ};
    int gx = 0, gy = 0;
    ASSERT_NO_FATAL_FAILURE(PixelOf(spot, "Glossy box", gx, gy));
    const Vec toLight = Sub(light.off, spot);
    const double irradiance = intensity * (-toLight[2] / std::sqrt(Dot(toLight, toLight))) / Dot(toLight, toLight);
    ASSERT_GT(irradiance, 0.1);
    const Vec glossyMain = picture.Mean(picture.main, gx, gy, 1);
    const Vec glossySpecular = picture.Mean(picture.specular, gx, gy, 1);
    // The Architectural form shows no highlight of a light yet (see the README): there the spot
    // holds the box's colour like the rest of the face.
    const bool highlights = GetParam() != 1;
    if (!highlights) {
        EXPECT_LT(Grey(glossySpecular), 1e-4) << "SpecularLighting " << Text(glossySpecular);
        EXPECT_GT(glossyMain[2], 4 * glossyMain[0]) << "Main " << Text(glossyMain);
    } else {
        EXPECT_GT(Grey(glossyMain), 4 * irradiance) << "Main " << Text(glossyMain);
        EXPECT_GT(Grey(glossySpecular), 4 * irradiance) << "SpecularLighting " << Text(glossySpecular);
        EXPECT_GE(Grey(glossyMain), Grey(glossySpecular) - 1e-3);
        EXPECT_NEAR(glossyMain[0] / Grey(glossyMain), 1.0, 0.05) << "a white highlight " << Text(glossyMain);
    }
    // Near the face's lower corner the highlight has faded and the base colour shows, below the
    // display's white.
    const Vec base = LinearColor("Glossy", 2100);
    ASSERT_GT(base[2], 2 * base[0]);
    int bx = 0, by = 0;
    const Vec corner{glossyPoints[0][0] + 15, glossyPoints[0][1] + 15, faceZ};
    ASSERT_NO_FATAL_FAILURE(PixelOf(corner, "Glossy box", bx, by));
    const Vec away = picture.Mean(picture.main, bx, by, 1);
    EXPECT_GT(away[2], 1.5 * away[0]) << "the box's blue " << Text(away);
    EXPECT_LT(away[2], 1.0) << Text(away);

    // The transparent box: the wall behind it, as bright as the wall just above it, all of it
    // through Refractions.
    int tx = 0, ty = 0, wx = 0, wy = 0;
    const Vec glass = Centre("Transparent box");
    ASSERT_NO_FATAL_FAILURE(PixelOf(glass, "Transparent box", tx, ty));
    const std::vector<Vec> wallPoints = PointsOf("Wall");
    const double boxTop = PointsOf("Transparent box")[1][1];
    ASSERT_NO_FATAL_FAILURE(PixelOf({glass[0], boxTop + 60, wallPoints[0][2]}, "Wall", wx, wy));
    const Vec throughMain = picture.Mean(picture.main, tx, ty, kWindow);
    const Vec throughRefractions = picture.Mean(picture.refractions, tx, ty, kWindow);
    const Vec wall = picture.Mean(picture.main, wx, wy, kWindow);
    const Vec wallColor = LinearColor("Wall", 2100);
    ASSERT_GT(wallColor[1], 2 * wallColor[0]);
    EXPECT_GT(wall[1], 2 * wall[0]) << "the wall " << Text(wall);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(throughMain[c], wall[c], 0.1 * wall[c] + 0.005)
            << "through the box " << Text(throughMain) << ", wall " << Text(wall);
        EXPECT_NEAR(throughRefractions[c], throughMain[c], 0.05 * throughMain[c] + 0.002)
            << "Refractions " << Text(throughRefractions) << ", Main " << Text(throughMain);
    }

    // The emissive box: at least its luminance colour in Main, exactly that in Emission, which is
    // black everywhere else.
    int ex = 0, ey = 0;
    ASSERT_NO_FATAL_FAILURE(PixelOf(Centre("Emissive box"), "Emissive box", ex, ey));
    const Vec luminance = LinearColor("Emissive", 2300);
    const Vec emissiveMain = picture.Mean(picture.main, ex, ey, kWindow);
    const Vec emission = picture.Mean(picture.emission, ex, ey, kWindow);
    for (size_t c = 0; c < 3; ++c) {
        EXPECT_GE(emissiveMain[c], luminance[c] - 0.01) << "Main " << Text(emissiveMain);
        EXPECT_NEAR(emission[c], luminance[c], 0.01) << "Emission " << Text(emission);
    }
    const Footprint emissive = FootprintOf(camera, PointsOf("Emissive box"));
    int outside = 0, lit = 0;
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x) {
            if (!emissive.all.Outside(x, y, 1.0))
                continue;
            ++outside;
            const Vec e{At(picture.image, picture.emission, x, y), At(picture.image, picture.emission + 1, x, y),
                        At(picture.image, picture.emission + 2, x, y)};
            if (Grey(e) > 1e-5 && lit++ < 5)
                ADD_FAILURE() << "Emission at " << x << ", " << y << ": " << Text(e);
        }
    EXPECT_GT(outside, camera.width * camera.height * 3 / 4);
    EXPECT_EQ(lit, 0);
}

std::string FormName(const ::testing::TestParamInfo<int>& info)
{
    static const char* names[] = {"Legacy", "Architectural", "Material"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Forms, RenderMaterials, ::testing::Values(0, 1, 2), FormName);

} // namespace
