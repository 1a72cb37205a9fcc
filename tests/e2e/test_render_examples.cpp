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

    // No geometry or environment is translated yet: the whole frame shows the empty background,
    // black and transparent.
    const size_t n = image.channels.size();
    const int red = ChannelIndex(image, "R"), alpha = ChannelIndex(image, "A");
    ASSERT_GE(red, 0);
    ASSERT_GE(alpha, 0);
    for (size_t p = 0; p < size_t(image.width) * size_t(image.height); p += 997) {
        EXPECT_EQ(image.pixels[p * n + size_t(red)], 0.0f);
        EXPECT_EQ(image.pixels[p * n + size_t(alpha)], 0.0f);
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

TEST_F(RenderExamples, AnOutputFolderThatCannotBeMadeIsReportedAndNothingRenders)
{
    const fs::path source = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/cube.kxd";
    fs::copy_file(source, work / "cube.kxd");
    // A file where the output folder should be.
    { std::ofstream(work / "render") << "in the way"; }
    RunResult r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                            (work / "cube.kxd").string() + "' --render");
    EXPECT_EQ(r.exitCode, 4) << r.output;
    EXPECT_NE(r.output.find("kxhost: render failed: cannot write '"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Renderer: Render Begin"), std::string::npos) << r.output;
}

} // namespace
