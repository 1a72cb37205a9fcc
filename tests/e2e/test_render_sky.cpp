// The sky example: a physical sky linked to its sun 30 degrees above the horizon, ahead and to
// the left of a level camera, over a floor with a box, and an environment object that switches
// volume lighting on. And a host background whose texture tag shows an image as back plate
// behind an unlit box (a scene without lights shows its objects' base colour).
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

fs::path Examples() { return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes"; }

std::string Text(const Vec& c)
{
    return "(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) + ")";
}

double Grey(const Vec& c) { return (c[0] + c[1] + c[2]) / 3.0; }

class RenderSky : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = fs::temp_directory_path() / ("lwkx-e2e-sky-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "profile");
    }
    void TearDown() override { fs::remove_all(work); }

    // Renders the document (copied into the work folder with the files beside it) and reads its
    // picture and the plug-in's log.
    void Render(const fs::path& document, const std::string& picture)
    {
        for (const auto& entry : fs::directory_iterator(document.parent_path()))
            if (entry.is_regular_file() && entry.path().extension() != ".kxd")
                fs::copy_file(entry.path(), work / entry.path().filename(), fs::copy_options::overwrite_existing);
        fs::copy_file(document, work / document.filename(), fs::copy_options::overwrite_existing);
        std::ifstream in(document);
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
        ASSERT_TRUE(Pinhole::Of(doc, "Camera", camera));
        geometry.Add(doc["document"]["objects"]);
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / document.filename()).string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const fs::path file = work / "render" / picture;
        EXPECT_NE(r.output.find("Wrote " + file.string()), std::string::npos) << r.output;
        ASSERT_TRUE(ReadImage(file, image)) << r.output;
        ASSERT_EQ(image.width, camera.width);
        ASSERT_EQ(image.height, camera.height);
        std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
        log.assign(std::istreambuf_iterator<char>(logFile), std::istreambuf_iterator<char>());
    }

    Vec Pixel(int x, int y, int radius = 1) const
    {
        Vec sum{0, 0, 0};
        for (int j = -radius; j <= radius; ++j)
            for (int i = -radius; i <= radius; ++i)
                for (int c = 0; c < 3; ++c)
                    sum[size_t(c)] += At(image, c, x + i, y + j);
        const double n = double((2 * radius + 1) * (2 * radius + 1));
        return {sum[0] / n, sum[1] / n, sum[2] / n};
    }
    // The pixel of a world point, which the camera must see on the named object.
    void PixelOf(const Vec& p, const std::string& object, int& x, int& y) const
    {
        const auto at = camera.Project(p);
        x = int(std::floor(at[0])), y = int(std::floor(at[1]));
        ASSERT_TRUE(x >= 2 && y >= 2 && x < camera.width - 2 && y < camera.height - 2) << object;
        ASSERT_EQ(geometry.Hit(camera.at.off, camera.Ray(x + 0.5, y + 0.5)), object) << object;
    }

    fs::path work;
    Json::Value doc;
    Pinhole camera;
    Triangles geometry;
    Image image;
    std::string log;
};

TEST_F(RenderSky, SkyFollowsItsSunAndTheBoxShadowFallsAwayFromIt)
{
    ASSERT_NO_FATAL_FAILURE(Render(Examples() / "sky.kxd", "sky.exr"));

    // The camera is level: the horizon runs through the picture's middle row. Row 30 looks
    // about 23 degrees up, row 145 about 7 degrees down, past the horizon's blur and the floor's far edge.
    const int horizon = camera.height / 2, w = camera.width, up = 30, below = horizon + 25;
    const int left = w / 8, middle = 3 * w / 8, right = w - w / 8; // beside the box
    for (int x : {left, middle, right}) {
        ASSERT_EQ(geometry.Hit(camera.at.off, camera.Ray(x + 0.5, up + 0.5)), "") << x;
        ASSERT_EQ(geometry.Hit(camera.at.off, camera.Ray(x + 0.5, below + 0.5)), "") << x;
        const Vec sky = Pixel(x, up), ground = Pixel(x, below, 0);
        // Below the horizon the sky shows its ground colour, a grey far darker than the sky.
        EXPECT_LT(Grey(ground), 0.5 * Grey(sky)) << Text(ground) << " below " << Text(sky);
        EXPECT_GT(Grey(ground), 0.0) << Text(ground);
        EXPECT_LT(std::abs(ground[2] - ground[0]), 0.25 * Grey(ground) + 0.01) << Text(ground);
        // Away from the sun's glow the sky is blue.
        if (x != left) {
            EXPECT_GT(sky[2], 1.2 * sky[0]) << "the sky is blue at " << x << " " << Text(sky);
        }
    }
    // The sun stands ahead and to the left: the sky brightens toward it.
    EXPECT_GT(Grey(Pixel(left, up)), 1.3 * Grey(Pixel(middle, up)));
    EXPECT_GT(Grey(Pixel(middle, up)), 1.2 * Grey(Pixel(right, up)));

    // The box's shadow runs along the floor away from the sun, toward the camera's right.
    int sx = 0, sy = 0, lx = 0, ly = 0;
    ASSERT_NO_FATAL_FAILURE(PixelOf({110, 0, -110}, "Floor", sx, sy));
    ASSERT_NO_FATAL_FAILURE(PixelOf({-110, 0, -110}, "Floor", lx, ly));
    const Vec shadow = Pixel(sx, sy), lit = Pixel(lx, ly);
    EXPECT_GT(Grey(lit), 0.02) << Text(lit);
    EXPECT_LT(Grey(shadow), 0.6 * Grey(lit)) << "shadow " << Text(shadow) << " lit " << Text(lit);

    // The environment object's fog (of no extinction here) is rendered, not noted as left out.
    EXPECT_EQ(log.find("fog is not evaluated"), std::string::npos) << log;
}

// Switched off for renders, the sun brings no light, but the sky it is linked to still stands
// where it points: seen straight from the camera the sky is the same as with the sun on.
TEST_F(RenderSky, ASunSwitchedOffForRendersStillPlacesTheSky)
{
    ASSERT_NO_FATAL_FAILURE(Render(Examples() / "sky.kxd", "sky.exr"));
    const Image lit = image;

    Json::Value off = doc;
    bool found = false;
    for (Json::Value& object : off["document"]["objects"])
        for (Json::Value& child : object["children"])
            if (child["name"] == "Sun") {
                child["modes"]["render"] = 1;
                found = true;
            }
    ASSERT_TRUE(found);
    const fs::path variant = work / "variant";
    fs::create_directories(variant);
    std::ofstream(variant / "sky.kxd") << Json::writeString(Json::StreamWriterBuilder(), off);
    geometry = Triangles();
    ASSERT_NO_FATAL_FAILURE(Render(variant / "sky.kxd", "sky.exr"));

    const int up = 30, w = camera.width;
    for (int x : {w / 8, 3 * w / 8, w - w / 8}) {
        const Vec sky = Pixel(x, up);
        Vec before{0, 0, 0};
        for (int c = 0; c < 3; ++c)
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i)
                    before[size_t(c)] += At(lit, c, x + i, up + j) / 9.0;
        for (size_t c = 0; c < 3; ++c)
            EXPECT_NEAR(sky[c], before[c], 0.05 * before[c] + 1e-3)
                << x << " " << Text(sky) << " with the sun " << Text(before);
    }
}

TEST_F(RenderSky, BackgroundShowsItsBackPlateBehindTheObjects)
{
    ASSERT_NO_FATAL_FAILURE(Render(fs::path(LW_TEST_FIXTURES_DIR) / "kxd" / "environment" / "backplate.kxd",
                                   "backplate.exr"));
    const int w = camera.width, h = camera.height;
    // The plate's left half is red, its right half blue, stretched over the frame.
    const Vec left = Pixel(w / 8, h / 8), right = Pixel(w - w / 8, h / 8);
    EXPECT_GT(left[0], 4 * left[2]) << Text(left);
    EXPECT_GT(right[2], 4 * right[0]) << Text(right);
    // The box in the middle hides the plate: it is neither of the plate's colours.
    int bx = 0, by = 0;
    ASSERT_NO_FATAL_FAILURE(PixelOf({0, 0, -40}, "Box", bx, by));
    const Vec box = Pixel(bx, by);
    EXPECT_LT(std::abs(box[0] - box[2]), 0.2 * std::max(box[0], box[2]) + 0.01) << Text(box);
}

} // namespace
