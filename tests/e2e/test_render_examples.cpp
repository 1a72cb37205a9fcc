// Every example document renders through the host, the module and the core into image files.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"

#include <OpenImageIO/imageio.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::string> channels;
    std::vector<float> pixels;
};

bool ReadImage(const fs::path& file, Image& image)
{
    auto in = OIIO::ImageInput::open(file.string());
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.channelnames;
    image.pixels.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    return in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, image.pixels.data());
}

int ChannelIndex(const Image& image, const std::string& name)
{
    for (size_t i = 0; i < image.channels.size(); ++i)
        if (image.channels[i] == name)
            return int(i);
    return -1;
}

// The value of a channel at a pixel (x to the right, y down from the top).
float At(const Image& image, int channel, int x, int y)
{
    const size_t n = image.channels.size();
    return image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * n + size_t(channel)];
}

// The first channel of a layer (its channels are named "<layer> <n>.<component>").
int LayerChannel(const Image& image, const std::string& layer)
{
    for (size_t i = 0; i < image.channels.size(); ++i) {
        const std::string& c = image.channels[i];
        if (c.rfind(layer, 0) == 0 && c.find('.', layer.size()) != std::string::npos)
            return int(i);
    }
    return -1;
}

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
        const fs::path source = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes" / name;
        fs::copy_file(source, work / name);
        return RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                         (work / name).string() + "' --render");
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
    const int red = ChannelIndex(image, "R"), green = ChannelIndex(image, "G"), alpha = ChannelIndex(image, "A");
    ASSERT_TRUE(red >= 0 && green >= 0 && alpha >= 0);
    for (int y : {56, 120, 183})
        for (int x : {96, 160, 223}) {
            // The default material shows the object colour, white.
            EXPECT_EQ(At(image, alpha, x, y), 1.0f) << x << ", " << y;
            EXPECT_NEAR(At(image, red, x, y), 1.0f, 0.01f) << x << ", " << y;
            EXPECT_NEAR(At(image, green, x, y), 1.0f, 0.01f) << x << ", " << y;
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

// A red cube A at x -200 and a blue instance B of it at x 200 moving +100 units a frame, seen from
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

    // The objects' colours (the default material shows them) in rendering colour: pure red and
    // pure blue in the rendering space's primaries.
    const float kRed[3] = {0.6131f, 0.0702f, 0.0206f}, kBlue[3] = {0.0475f, 0.0137f, 0.8698f};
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
        EXPECT_NEAR(At(image, blue, x, 90), 0.8698f, 0.01f) << x;
    }
    EXPECT_EQ(At(image, alpha, 330, 90), 0.0f);
    EXPECT_EQ(At(image, alpha, 226, 90), 1.0f);
    EXPECT_NEAR(At(image, blue, 226, 90), 0.0f, 0.02f);
    EXPECT_EQ(At(image, alpha, 220, 90), 0.0f);
}

} // namespace
