// Every example document renders through the host, the module and the core into image files.
#include <gtest/gtest.h>

#include "support/GIRoom.h"
#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <OpenImageIO/imageio.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

class RenderExamples : public ::testing::Test {
protected:
    void SetUp() override
    {
        work = fs::temp_directory_path() / ("lwkx-e2e-render-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "profile");
    }
    void TearDown() override { fs::remove_all(work); }

    // Renders a copy of the example, so that its relative output paths land in the work folder.
    RunResult Render(const std::string& name)
    {
        fs::copy_file(Example(name), work / name);
        return RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                         (work / name).string() + "' --render");
    }
    static fs::path Example(const std::string& name)
    {
        return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes" / name;
    }

    fs::path work;
};

TEST_F(RenderExamples, CubeWritesThePictureWithItsLayersAndTheDirectFiles)
{
    RunResult r = Render("cube.kxd");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const fs::path picture = work / "render" / "cube.exr";
    EXPECT_NE(r.output.find("Wrote " + picture.string()), std::string::npos) << r.output;

    Image image;
    ASSERT_TRUE(ReadImage(picture, image)) << r.output;
    EXPECT_EQ(image.width, 320);
    EXPECT_EQ(image.height, 240);
    // The picture, its alpha, and the Multi-Pass layers of the Beauty and Depth AOVs.
    for (const char* channel : {"R", "G", "B", "A", "Beauty.R", "Beauty.G", "Beauty.B"})
        EXPECT_GE(ChannelIndex(image, channel), 0) << channel << " in " << r.output;
    bool depthLayer = false;
    for (const std::string& c : image.channels)
        depthLayer = depthLayer || c.rfind("Depth", 0) == 0;
    EXPECT_TRUE(depthLayer) << r.output;

    // The cube's front face (side 200 at depth 500 through a 36 mm lens on a 36 mm aperture, 0.64 px
    // a unit) covers exactly columns 96-223 x rows 56-183, lit head-on in its material's colour; the
    // background stays black and transparent.
    const int red = ChannelIndex(image, "R"), green = ChannelIndex(image, "G"), blue = ChannelIndex(image, "B");
    const int alpha = ChannelIndex(image, "A");
    ASSERT_TRUE(red >= 0 && green >= 0 && blue >= 0 && alpha >= 0);
    // The standard material's colour (0.8, 0.2, 0.1), a display colour, made linear: the example
    // renders in linear Rec.709, which the picture names.
    EXPECT_TRUE(IsRec709Linear(image)) << image.colorSpace;
    const float kColour[3] = {0.6038f, 0.0331f, 0.0100f};
    for (int y : {56, 120, 183})
        for (int x : {96, 160, 223}) {
            EXPECT_EQ(At(image, alpha, x, y), 1.0f) << x << ", " << y;
            EXPECT_NEAR(At(image, red, x, y), kColour[0], 0.01f) << x << ", " << y;
            EXPECT_NEAR(At(image, green, x, y), kColour[1], 0.01f) << x << ", " << y;
            EXPECT_NEAR(At(image, blue, x, y), kColour[2], 0.01f) << x << ", " << y;
        }
    for (auto [x, y] : {std::pair{95, 120}, std::pair{224, 120}, std::pair{160, 55}, std::pair{160, 184},
                        std::pair{0, 0}, std::pair{319, 239}}) {
        EXPECT_EQ(At(image, alpha, x, y), 0.0f) << x << ", " << y;
        EXPECT_EQ(At(image, red, x, y), 0.0f) << x << ", " << y;
    }

    // The Direct outputs of the Depth and Position AOVs, one file each, at the render size.
    for (const char* file : {"cube_Depth0000.tif", "cube_Position0000.exr"}) {
        Image direct;
        ASSERT_TRUE(ReadImage(work / "render" / file, direct)) << file << "\n" << r.output;
        EXPECT_EQ(direct.width, 320) << file;
        EXPECT_EQ(direct.height, 240) << file;
    }
    EXPECT_EQ(r.output.find("Could not save Direct AOV"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Could not create Direct AOV"), std::string::npos) << r.output;
}

// The volumes example: the VDB sphere "Smoke" scattering the infinite light in grey, and the
// volume builder "Glow" emitting green, both marched by the core over a transparent background,
// above a floor lit from straight above on which the sphere's shadow falls. Rendered at 240 x 120
// instead of its 360 x 180 (the same view, 1/3 px a unit at the volumes' depth of 1000): every
// point below is the one the full size checks, to within a unit and a half.
TEST_F(RenderExamples, VolumesShowTheScatteringSphereAndTheGlowingBox)
{
    fs::copy(Example("vdb"), work / "vdb");
    Json::Value doc;
    {
        std::ifstream in(Example("volumes.kxd"));
        ASSERT_TRUE(in >> doc);
    }
    Json::Value& params = doc["document"]["renderSettings"][0]["params"];
    ASSERT_EQ(params["5008"].asInt(), 360);
    ASSERT_EQ(params["5009"].asInt(), 180);
    params["5008"] = 240;
    params["5009"] = 120;
    {
        std::ofstream out(work / "volumes.kxd");
        out << doc;
    }
    // At the info level the log carries the registration's summary.
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "volumes.kxd").string() + "' --render -lorvane-log-console info");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Volumes:2"), std::string::npos) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "volumes.exr", image)) << r.output;
    ASSERT_EQ(image.width, 240);
    ASSERT_EQ(image.height, 120);
    const int red = ChannelIndex(image, "R"), green = ChannelIndex(image, "G"), blue = ChannelIndex(image, "B");
    const int alpha = ChannelIndex(image, "A");
    ASSERT_TRUE(red >= 0 && green >= 0 && blue >= 0 && alpha >= 0);

    // Smoke (radius 80 about pixel (70, 60), density 0.01): 1 - e^-1.6 through its centre (the
    // pixel's centre 1.5 units off it), 1 - e^-1.39 40.5 units off it, nothing beyond its box.
    EXPECT_NEAR(At(image, alpha, 70, 60), 0.80f, 0.02f);
    EXPECT_NEAR(At(image, alpha, 83, 60), 0.75f, 0.02f);
    EXPECT_EQ(At(image, alpha, 100, 60), 0.0f);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < 120; ++x) {
            if (At(image, alpha, x, y) <= 0.1f)
                continue;
            const float g = At(image, green, x, y);
            ASSERT_GT(g, 0.0f) << x << ", " << y;
            EXPECT_NEAR(At(image, red, x, y), g, 0.01f * g) << x << ", " << y;
            EXPECT_NEAR(At(image, blue, x, y), g, 0.01f * g) << x << ", " << y;
        }
    // Glow: 80 units deep at density 0.02, emitting 0.01 green a unit: 0.5 x (1 - e^-1.6); its
    // inside, 10 units clear of its sides.
    for (int y = 50; y <= 70; y += 4)
        for (int x = 160; x <= 176; x += 4) {
            EXPECT_NEAR(At(image, alpha, x, y), 0.80f, 0.02f) << x << ", " << y;
            EXPECT_NEAR(At(image, red, x, y), 0.0f, 0.02f) << x << ", " << y;
            EXPECT_NEAR(At(image, green, x, y), 0.40f, 0.02f) << x << ", " << y;
            EXPECT_NEAR(At(image, blue, x, y), 0.0f, 0.02f) << x << ", " << y;
        }
    for (auto [x, y] : {std::pair{0, 0}, std::pair{120, 60}, std::pair{239, 119}, std::pair{200, 13}})
        EXPECT_EQ(At(image, alpha, x, y), 0.0f) << x << ", " << y;
    // The floor under Smoke's centre (5 units off it) keeps e^-1.6 (the sphere's vertical chord)
    // of the light the floor far beside it receives.
    const float beside = At(image, green, 3, 93), under = At(image, green, 70, 93);
    ASSERT_GT(beside, 0.0f);
    EXPECT_NEAR(under / beside, std::exp(-1.6f), 0.05f * std::exp(-1.6f));
}

// The frame's render time in the profile is the core's render and what wraps it: the frame loop
// wakes when the render ends rather than at its next break check.
TEST_F(RenderExamples, CubeProfileRenderTimeFollowsTheCoreRender)
{
    fs::copy_file(Example("cube.kxd"), work / "cube.kxd");
#if defined(__SANITIZE_THREAD__)
    // Everything around the core's render, the wake included, runs many times slower here.
    const auto marginFor = [](double core) { return std::max(0.050, 0.02 * core); };
#else
    const auto marginFor = [](double) { return 0.050; };
#endif
    // A loaded machine can hold any one process back after its render ends: up to three renders,
    // and the frame must follow the core's render in one of them. A 200 ms poll fails all three.
    double core = 0.0, profiled = 0.0;
    std::string output;
    for (int attempt = 0; attempt < 3; ++attempt) {
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "cube.kxd").string() + "' --render -lorvane-log-console debug");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string finished = "Render finished after 20 of 20 buckets in ";
        const size_t at = r.output.find(finished);
        ASSERT_NE(at, std::string::npos) << r.output;
        core = std::stod(r.output.substr(at + finished.size()));
        const size_t summary = r.output.find("Summary: Profile: ");
        ASSERT_NE(summary, std::string::npos) << r.output;
        const size_t render = r.output.find(" Render:", summary);
        ASSERT_NE(render, std::string::npos) << r.output;
        int minutes = 0;
        double secs = 0.0;
        ASSERT_EQ(std::sscanf(r.output.c_str() + render, " Render:%d:%lf", &minutes, &secs), 2) << r.output;
        profiled = minutes * 60.0 + secs;
        ASSERT_GE(profiled, core - 0.002) << r.output;
        output = r.output;
        if (profiled <= core + marginFor(core))
            break;
    }
    EXPECT_LE(profiled, core + marginFor(core)) << "core " << core << " s, profile " << profiled << " s\n" << output;
}

// A red cube A at x -200 (the default material shows its object colour) and a blue instance B of
// it (its own tag's blue standard material) at x 200 moving +100 units a frame, seen from
// z -1100 through a 50 mm lens on a 36 mm aperture (0.5 px a unit at depth 1000) at frame 1, with a
// centred one-frame shutter: A stands still and sharp, B smears over 50 px.
TEST_F(RenderExamples, InstancesShowTheStillCubeSharpAndTheMovingInstanceSmeared)
{
    RunResult r = Render("instances.kxd");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Summary: Lights:1 Meshes:1 Instances:2 "), std::string::npos) << log;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "instances.exr", image)) << r.output;
    ASSERT_EQ(image.width, 360);
    ASSERT_EQ(image.height, 180);
    const int red = ChannelIndex(image, "R"), green = ChannelIndex(image, "G"), blue = ChannelIndex(image, "B");
    const int alpha = ChannelIndex(image, "A");
    const int depth = LayerChannel(image, "Depth"), motion = LayerChannel(image, "Motion Vector");
    ASSERT_TRUE(red >= 0 && green >= 0 && blue >= 0 && alpha >= 0) << r.output;
    ASSERT_GE(depth, 0) << r.output;
    ASSERT_GE(motion, 0) << r.output;

    // The colours (A's object colour, B's material): pure red and pure blue, the example rendering
    // in linear Rec.709.
    EXPECT_TRUE(IsRec709Linear(image)) << image.colorSpace;
    const float kRed[3] = {1.0f, 0.0f, 0.0f}, kBlue[3] = {0.0f, 0.0f, 1.0f};
    // A's front face covers exactly columns 30-129 x rows 40-139, lit head-on by the default light.
    for (int y : {40, 90, 139})
        for (int x : {30, 80, 129}) {
            SCOPED_TRACE(testing::Message() << "A at " << x << ", " << y);
            EXPECT_EQ(At(image, alpha, x, y), 1.0f);
            EXPECT_NEAR(At(image, red, x, y), kRed[0], 0.01f);
            EXPECT_NEAR(At(image, green, x, y), kRed[1], 0.01f);
            EXPECT_NEAR(At(image, blue, x, y), kRed[2], 0.01f);
            EXPECT_NEAR(At(image, depth, x, y), 1000.0f, 1.0f);
            EXPECT_NEAR(At(image, motion, x, y), 0.0f, 0.01f);
        }
    for (auto [x, y] : {std::pair{29, 90}, std::pair{80, 39}, std::pair{80, 140}})
        EXPECT_EQ(At(image, alpha, x, y), 0.0f) << "outside A at " << x << ", " << y;
    // Its inner side face (towards the image centre) is seen edge-on to the light: covered, unlit.
    EXPECT_EQ(At(image, alpha, 133, 90), 1.0f);
    EXPECT_NEAR(At(image, red, 133, 90), 0.0f, 0.02f);

    // B smeared along row 90. At the shutter's opening its front face spans columns 205-304 and
    // its inner side face reaches back to 201; at its closing they span 255-354 and 243-254. So
    // nothing lies before 201 or after 355, and columns 243-304 are covered at every time, by the
    // lit front face alone from 255 on.
    EXPECT_EQ(At(image, alpha, 199, 90), 0.0f);
    EXPECT_EQ(At(image, alpha, 356, 90), 0.0f);
    for (int x = 243; x <= 304; x += 6) {
        SCOPED_TRACE(testing::Message() << "B at column " << x);
        EXPECT_NEAR(At(image, alpha, x, 90), 1.0f, 1e-4f);
        EXPECT_NEAR(At(image, motion, x, 90), 50.0f, 5.0f);
        if (x >= 255) {
            EXPECT_NEAR(At(image, red, x, 90), kBlue[0], 0.01f);
            EXPECT_NEAR(At(image, blue, x, 90), kBlue[2], 0.01f);
        } else {
            EXPECT_LT(At(image, blue, x, 90), kBlue[2] - 0.05f) << "partly the unlit side face";
        }
    }
    for (int x : {215, 330}) {
        const float a = At(image, alpha, x, 90);
        EXPECT_GT(a, 0.05f) << x;
        EXPECT_LT(a, 0.95f) << x;
    }
}

TEST_F(RenderExamples, WithoutMotionBlurTheInstanceStandsSharpAtTheFrame)
{
    // The same document with motion blur off and without its Motion Vector AOV (which would turn
    // motion blur on again).
    const fs::path source = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/instances.kxd";
    std::ifstream in(source);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replace = [&text](const std::string& from, const std::string& to) {
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        text.replace(at, from.size(), to);
    };
    replace("\"1401\": true", "\"1401\": false");
    replace("\"3101\": 3", "\"3101\": 2");
    { std::ofstream(work / "instances.kxd") << text; }
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "instances.kxd").string() + "' --render");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "instances.exr", image)) << r.output;
    const int alpha = ChannelIndex(image, "A"), blue = ChannelIndex(image, "B");
    ASSERT_TRUE(alpha >= 0 && blue >= 0);
    // The lit front face on exactly columns 230-329; its unlit inner side face left of it.
    for (int x : {230, 280, 329}) {
        EXPECT_EQ(At(image, alpha, x, 90), 1.0f) << x;
        EXPECT_NEAR(At(image, blue, x, 90), 1.0f, 0.01f) << x; // pure blue, rendered in linear Rec.709
    }
    EXPECT_EQ(At(image, alpha, 330, 90), 0.0f);
    EXPECT_EQ(At(image, alpha, 226, 90), 1.0f);
    EXPECT_NEAR(At(image, blue, 226, 90), 0.0f, 0.02f);
    EXPECT_EQ(At(image, alpha, 220, 90), 0.0f);
}

// A grey floor and three cubes seen straight down under the default light. Cube A's object tag
// hides it from camera rays, cube B sits below a null whose tag gives it object ID 7, cube C's
// tag makes it a matte. Each cube's place in the image comes from the document's geometry and
// camera; a control render with the tags' groups switched off shows the cubes where they are.
TEST_F(RenderExamples, TagsHideACubeGiveOneItsObjectIdAndHoldOneOut)
{
    std::ifstream in(Example("tags.kxd"));
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Json::Value doc;
    std::string errors;
    std::istringstream stream(text);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), stream, &doc, &errors)) << errors;
    const Json::Value& objects = doc["document"]["objects"];
    const Json::Value& settings = doc["document"]["renderSettings"][0]["params"];
    Pinhole camera;
    std::vector<Vec> none;
    ASSERT_TRUE(FindPoints(objects, "Camera", Placement(), none, &camera.at));
    for (const Json::Value& object : objects)
        if (object["name"].asString() == "Camera") {
            camera.focal = object["params"]["500"].asDouble();
            camera.aperture = object["params"]["1006"].asDouble();
        }
    camera.width = settings["5008"].asInt();
    camera.height = settings["5009"].asInt();
    std::vector<Vec> floor, a, b, c;
    ASSERT_TRUE(FindPoints(objects, "Floor", Placement(), floor));
    ASSERT_TRUE(FindPoints(objects, "A", Placement(), a));
    ASSERT_TRUE(FindPoints(objects, "B", Placement(), b));
    ASSERT_TRUE(FindPoints(objects, "C", Placement(), c));
    const Footprint floorAt = FootprintOf(camera, floor), aAt = FootprintOf(camera, a), bAt = FootprintOf(camera, b),
                    cAt = FootprintOf(camera, c);
    // The floor lies square to the view: one depth all over.
    const double floorDepth = floorAt.topDepth;
    ASSERT_NEAR(camera.Project(floor.front())[2], camera.Project(floor.back())[2], 1e-9);
    // A floor point clear of every cube: between A and the floor's far edge.
    double ax = 0, aFar = -1e30, floorFar = -1e30;
    for (const Vec& p : a)
        ax += p[0] / double(a.size()), aFar = std::max(aFar, p[2]);
    for (const Vec& p : floor)
        floorFar = std::max(floorFar, p[2]);
    const auto reference = camera.Project({ax, floor.front()[1], (aFar + floorFar) / 2});
    const int refX = int(reference[0]), refY = int(reference[1]);
    ASSERT_TRUE(floorAt.all.Inside(refX, refY, 2) && aAt.all.Outside(refX, refY, 2));

    struct Layers {
        Image image;
        int r = -1, g = -1, b = -1, alpha = -1, depth = -1, id = -1;
        float R(int x, int y) const { return At(image, r, x, y); }
        float G(int x, int y) const { return At(image, g, x, y); }
        float B(int x, int y) const { return At(image, b, x, y); }
        float A(int x, int y) const { return At(image, alpha, x, y); }
        float Z(int x, int y) const { return At(image, depth, x, y); }
        float Id(int x, int y) const { return At(image, id, x, y); }
    };
    const auto render = [&](const std::string& document, Layers& out) {
        { std::ofstream(work / "tags.kxd") << document; }
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "tags.kxd").string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_TRUE(ReadImage(work / "render" / "tags.exr", out.image)) << r.output;
        ASSERT_EQ(out.image.width, camera.width);
        ASSERT_EQ(out.image.height, camera.height);
        out.r = ChannelIndex(out.image, "Beauty.R"), out.g = ChannelIndex(out.image, "Beauty.G");
        out.b = ChannelIndex(out.image, "Beauty.B"), out.alpha = ChannelIndex(out.image, "A");
        out.depth = LayerChannel(out.image, "Depth"), out.id = LayerChannel(out.image, "ObjectID");
        ASSERT_TRUE(out.r >= 0 && out.g >= 0 && out.b >= 0 && out.alpha >= 0) << r.output;
        ASSERT_TRUE(out.depth >= 0 && out.id >= 0) << r.output;
    };
    const auto forEach = [&](const Box& box, double margin, const std::function<void(int, int)>& check) {
        int count = 0;
        for (int y = 0; y < camera.height; ++y)
            for (int x = 0; x < camera.width; ++x)
                if (box.Inside(x, y, margin)) {
                    ++count, check(x, y);
                    if (::testing::Test::HasFatalFailure())
                        return; // the first pixel that fails is enough
                }
        ASSERT_GT(count, 100);
    };

    // Control: every tag's group off, so each cube shows where its geometry says.
    std::string control = text;
    for (const char* group : {"\"1999\": true", "\"2999\": true", "\"4999\": true"}) {
        const size_t at = control.find(group);
        ASSERT_NE(at, std::string::npos) << group;
        control.replace(at, std::strlen(group), std::string(group, 8) + "false");
    }
    Layers plain;
    ASSERT_NO_FATAL_FAILURE(render(control, plain));
    for (const Footprint* cube : {&aAt, &bAt, &cAt})
        forEach(cube->top, 1, [&](int x, int y) {
            ASSERT_EQ(plain.A(x, y), 1.0f) << x << ", " << y;
            ASSERT_NEAR(plain.Z(x, y), cube->topDepth, 0.01) << x << ", " << y;
            ASSERT_EQ(plain.Id(x, y), 0.0f) << x << ", " << y;
        });
    forEach(aAt.top, 1, [&](int x, int y) { ASSERT_GT(plain.R(x, y), plain.G(x, y) + 0.3f) << x << ", " << y; });

    Layers tagged;
    ASSERT_NO_FATAL_FAILURE(render(text, tagged));
    const float floorRGB[3] = {tagged.R(refX, refY), tagged.G(refX, refY), tagged.B(refX, refY)};
    ASSERT_EQ(tagged.A(refX, refY), 1.0f);
    ASSERT_NEAR(tagged.Z(refX, refY), floorDepth, 0.01);
    ASSERT_GT(floorRGB[0], 0.05f);
    // A: the floor's colour and depth, not the cube's.
    forEach(aAt.top, 1, [&](int x, int y) {
        ASSERT_EQ(tagged.A(x, y), 1.0f) << x << ", " << y;
        ASSERT_NEAR(tagged.R(x, y), floorRGB[0], 1e-5f) << x << ", " << y;
        ASSERT_NEAR(tagged.G(x, y), floorRGB[1], 1e-5f) << x << ", " << y;
        ASSERT_NEAR(tagged.B(x, y), floorRGB[2], 1e-5f) << x << ", " << y;
        ASSERT_NEAR(tagged.Z(x, y), floorDepth, 0.01) << x << ", " << y;
    });
    // B: object ID 7 over it, 0 everywhere clear of it (floor, A, C and background).
    forEach(bAt.top, 1, [&](int x, int y) { ASSERT_EQ(tagged.Id(x, y), 7.0f) << x << ", " << y; });
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x) {
            if (bAt.all.Outside(x, y, 1)) {
                ASSERT_EQ(tagged.Id(x, y), 0.0f) << x << ", " << y;
            }
        }
    // C: held out (black, alpha 0) yet hiding the floor behind it; the floor around it opaque.
    forEach(cAt.top, 1, [&](int x, int y) {
        ASSERT_EQ(tagged.A(x, y), 0.0f) << x << ", " << y;
        ASSERT_EQ(tagged.R(x, y) + tagged.G(x, y) + tagged.B(x, y), 0.0f) << x << ", " << y;
        ASSERT_NEAR(tagged.Z(x, y), cAt.topDepth, 0.01) << x << ", " << y;
    });
    Box around = cAt.all;
    around.Add(cAt.all.x0 - 8, cAt.all.y0 - 8);
    around.Add(cAt.all.x1 + 8, cAt.all.y1 + 8);
    int ring = 0;
    for (int y = 0; y < camera.height; ++y)
        for (int x = 0; x < camera.width; ++x)
            if (around.Inside(x, y, 0) && cAt.all.Outside(x, y, 1) && floorAt.all.Inside(x, y, 1)) {
                ++ring;
                ASSERT_EQ(tagged.A(x, y), 1.0f) << x << ", " << y;
            }
    EXPECT_GT(ring, 200);
    // Off the floor the background stays empty.
    ASSERT_TRUE(floorAt.all.Outside(0, 0, 1));
    EXPECT_EQ(tagged.A(0, 0), 0.0f);

    // Everything the tags set is something the renderer evaluates.
    std::ifstream logFile(work / "profile" / "Lorvane" / "log.html");
    const std::string log((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("Summary: Lights:1 Meshes:4 "), std::string::npos) << log;
    EXPECT_EQ(log.find("they render as their defaults"), std::string::npos) << log;
}

// The looks of the host's colour-grading video post grade the finished picture: the cube rendered
// with a look equals OCIO's image tool's grade of the cube rendered without it, mixed by the
// look's strength.
TEST_F(RenderExamples, LooksGradeTheFinishedPicture)
{
    const std::string config = (fs::path(LW_TEST_FIXTURES_DIR) / "ocio" / "looks.ocio").string();
    const double strength = 0.75;
    const auto renderWith = [&](bool looks, const fs::path& keep) {
        Json::Value doc;
        {
            std::ifstream in(Example("cube.kxd"));
            ASSERT_TRUE(in >> doc);
        }
        Json::Value& settings = doc["document"]["renderSettings"][0];
        settings["params"]["5008"] = 96;
        settings["params"]["5009"] = 72;
        if (looks) {
            Json::Value grading(Json::objectValue);
            grading["type"] = 1054755;
            grading["params"]["10005"]["path"] = config;
            grading["params"]["10001"] = "Faded";
            grading["params"]["10004"] = strength;
            settings["videoPosts"].append(grading);
        }
        {
            std::ofstream out(work / "cube.kxd");
            out << doc;
        }
        RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                                (work / "cube.kxd").string() + "' --render");
        ASSERT_EQ(r.exitCode, 0) << r.output;
        fs::rename(work / "render" / "cube.exr", keep);
    };
    const fs::path plain = work / "plain.exr", graded = work / "graded.exr", tool = work / "tool.exr";
    ASSERT_NO_FATAL_FAILURE(renderWith(false, plain));
    ASSERT_NO_FATAL_FAILURE(renderWith(true, graded));
    const std::string space = "Linear Rec.709 (sRGB)";
    RunResult t = RunCommand("oiiotool --colorconfig '" + config + "' '" + plain.string() + "' --ch R,G,B,A --ociolook:from=\"" +
                             space + "\":to=\"" + space + "\" Faded -d float -o '" + tool.string() + "'");
    ASSERT_EQ(t.exitCode, 0) << t.output;
    Image before, after, expected;
    ASSERT_TRUE(ReadImage(plain, before));
    ASSERT_TRUE(ReadImage(graded, after));
    ASSERT_TRUE(ReadImage(tool, expected));
    ASSERT_EQ(after.width, before.width);
    double moved = 0;
    int checked = 0;
    for (const char* name : {"R", "G", "B"}) {
        const int c = ChannelIndex(before, name), g = ChannelIndex(after, name), e = ChannelIndex(expected, name);
        ASSERT_TRUE(c >= 0 && g >= 0 && e >= 0) << name;
        for (int y = 0; y < before.height; y += 3)
            for (int x = 0; x < before.width; x += 3) {
                const float in = At(before, c, x, y), want = in + float(strength) * (At(expected, e, x, y) - in);
                EXPECT_NEAR(At(after, g, x, y), want, 2e-3f + 2e-3f * std::fabs(want)) << name << " " << x << "," << y;
                moved += std::fabs(At(after, g, x, y) - in);
                ++checked;
            }
    }
    EXPECT_GT(moved / checked, 0.02) << "the look changes the picture";
}

// The GI example: red bounced light on the floor and the box, a lit ceiling, the GI AOV; none of
// it with GI off (test_render_gi_room.cpp).
// The post-effects example: bloom around the emitter in the Beauty, the floor denoised (OptiX form
// with albedo and normals) against the saved noisy layer, and the box's edge kept sharp.
// Fifty frames of the example with its denoiser and bloom: the denoise, run from a bucket's block,
// must never hand its thread another bucket of the render that would wait for the AOV output's
// lock. A hang ends at the time limit instead of at the test's. The frame is small but still
// three by two buckets of 64 pixels, so that buckets wait while a block's denoise runs.
TEST_F(RenderExamples, PostEffectsWithTheDenoiserFinishFrameAfterFrame)
{
    constexpr int kLoopFrames = 50, kLoopWidth = 130, kLoopHeight = 66, kLoopSeconds = 600;
    Json::Value doc;
    {
        std::ifstream in(Example("post_effects.kxd"));
        ASSERT_TRUE(in >> doc);
    }
    Json::Value& params = doc["document"]["renderSettings"][0]["params"];
    params["5008"] = kLoopWidth;
    params["5009"] = kLoopHeight;
    {
        std::ofstream out(work / "post_effects.kxd");
        out << doc;
    }
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "post_effects.kxd").string() + "' --render --frames 0-" +
                            std::to_string(kLoopFrames - 1) + " -lorvane-log-console info",
                            std::string(), kLoopSeconds);
    ASSERT_EQ(r.exitCode, 0) << "124 is the time limit: " << r.output;
    EXPECT_TRUE(fs::exists(work / "render" / "post_effects.exr")) << r.output;
    // At the info level each frame's scene update says what it sent: every frame rendered.
    int frames = 0;
    for (size_t at = r.output.find("Summary: Lights:"); at != std::string::npos;
         at = r.output.find("Summary: Lights:", at + 1))
        ++frames;
    EXPECT_EQ(frames, kLoopFrames) << r.output;
}

TEST_F(RenderExamples, PostEffectsAndDenoise)
{
    // With bloom and without, each in a folder of its own, rendered one after the other by one host.
    std::string args = "--headless --profile '" + (work / "profile").string() + "' --render";
    for (bool bloom : {true, false}) {
        Json::Value doc;
        {
            std::ifstream in(Example("post_effects.kxd"));
            ASSERT_TRUE(in >> doc);
        }
        for (Json::Value& vp : doc["document"]["renderSettings"][0]["videoPosts"])
            if (vp["type"].asInt() == 1040189)
                vp["params"]["12100"] = bloom;
        const fs::path folder = work / (bloom ? "on" : "off");
        fs::create_directories(folder);
        {
            std::ofstream out(folder / "post_effects.kxd");
            out << doc;
        }
        args += std::string(bloom ? " --document '" : " --render-next '") + (folder / "post_effects.kxd").string() + "'";
    }
    const RunResult rendered = RunKxhost(args);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.output;
    const auto read = [&](bool bloom, Image& image) {
        const fs::path picture = work / (bloom ? "on" : "off") / "render" / "post_effects.exr";
        ASSERT_TRUE(ReadImage(picture, image)) << (bloom ? "with bloom\n" : "without bloom\n") << rendered.output;
        // No NaN or infinity reaches the file.
        RunResult stats = RunCommand("oiiotool --stats '" + picture.string() + "'");
        ASSERT_EQ(stats.exitCode, 0) << stats.output;
        EXPECT_NE(stats.output.find("NanCount: 0 0 0 0"), std::string::npos) << picture << "\n" << stats.output;
        EXPECT_NE(stats.output.find("InfCount: 0 0 0 0"), std::string::npos) << picture << "\n" << stats.output;
    };
    Image on, off;
    ASSERT_NO_FATAL_FAILURE(read(true, on));
    ASSERT_NO_FATAL_FAILURE(read(false, off));
    const int r = ChannelIndex(on, "R"), noisy = ChannelIndex(on, "Beauty_Noisy.R");
    ASSERT_GE(r, 0);
    ASSERT_GE(noisy, 0) << "the noisy layer is saved";
    ASSERT_EQ(ChannelIndex(off, "R"), r);

    // The emitter's right edge on its middle row, found in the noisy input.
    const int row = 97;
    int edge = -1;
    for (int x = 0; x < on.width; ++x)
        if (At(on, noisy, x, row) > 10.0f)
            edge = x;
    ASSERT_GT(edge, 150) << "the emitter is on the right half";
    ASSERT_LT(edge + 61, on.width);
    for (int x = edge + 1; x <= edge + 10; ++x)
        EXPECT_GE(At(on, r, x, row) - At(off, r, x, row), 0.05f) << "bloom at " << x;
    for (int y : {row - 10, row, row + 10})
        EXPECT_NEAR(At(on, r, edge + 60, y), At(off, r, edge + 60, y), 0.01f) << "60 px away, row " << y;

    // A floor patch below and right of the emitter, away from its bloom.
    const auto stats = [&](const Image& image, int channel, double& mean, double& deviation) {
        double s = 0.0, s2 = 0.0;
        for (int y = 195; y < 235; ++y)
            for (int x = 230; x < 270; ++x) {
                const double v = At(image, channel, x, y);
                s += v, s2 += v * v;
            }
        mean = s / 1600.0;
        deviation = std::sqrt(std::max(0.0, s2 / 1600.0 - mean * mean));
    };
    double mean = 0, deviation = 0, noisyMean = 0, noisyDeviation = 0;
    stats(on, r, mean, deviation);
    stats(on, noisy, noisyMean, noisyDeviation);
    EXPECT_GT(noisyDeviation, 0.01) << "the input is noisy";
    EXPECT_LE(deviation, noisyDeviation / 3.0);
    EXPECT_NEAR(mean, noisyMean, noisyMean * 0.03);

    // The box's bottom edge over the floor, down a band of columns: from the box's level to the
    // floor's within 3 px, in the denoised picture and in the noisy input.
    for (const Image* image : {&on, &off})
        for (int channel : {r, noisy}) {
            std::vector<double> profile;
            for (int y = 186; y < 214; ++y) {
                double s = 0.0;
                for (int x = 90; x <= 130; ++x)
                    s += At(*image, channel, x, y);
                profile.push_back(s / 41.0);
            }
            // The levels a few rows either side of the steepest step: the floor brightens on
            // towards the camera, which is no part of the edge.
            size_t edge = 6;
            for (size_t i = 6; i + 7 < profile.size(); ++i)
                if (profile[i + 1] - profile[i] > profile[edge + 1] - profile[edge])
                    edge = i;
            const double low = (profile[edge - 5] + profile[edge - 4] + profile[edge - 3] + profile[edge - 2]) / 4.0;
            const double high = (profile[edge + 3] + profile[edge + 4] + profile[edge + 5] + profile[edge + 6]) / 4.0;
            ASSERT_GT(high - low, 0.05) << "the floor is brighter than the box's shaded face";
            int rise10 = -1, rise90 = -1;
            for (size_t i = edge - 5; i <= edge + 6; ++i) {
                const double t = (profile[i] - low) / (high - low);
                if (rise10 < 0 && t > 0.1)
                    rise10 = int(i);
                if (rise90 < 0 && t > 0.9)
                    rise90 = int(i);
            }
            ASSERT_GE(rise10, 0);
            ASSERT_GE(rise90, 0);
            EXPECT_LE(rise90 - rise10, 3) << (channel == r ? "denoised" : "noisy") << " rows from "
                                          << 186 + rise10 << " to " << 186 + rise90;
        }
}

TEST_F(RenderExamples, GlobalIlluminationRoom)
{
    e2e::CheckGlobalIlluminationRoom();
}

} // namespace
