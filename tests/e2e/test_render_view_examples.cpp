// An example document rendered by the host into the RenderView window: the window's picture is
// the document's Beauty at its own size, shown through the display chain of the window's view.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <lw/lwdisplay.h>
#include <lw/lwscene.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// The view's background around the picture.
constexpr std::array<int, 3> kBackground = {51, 51, 51};
constexpr int kTolerance = 2;

class RenderViewExamples : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window needs a platform; without one the host would start without an interface.
        if (!std::getenv("QT_QPA_PLATFORM"))
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
        work = fs::temp_directory_path() / ("lwkx-e2e-renderview-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "profile");
    }
    void TearDown() override { fs::remove_all(work); }

    RunResult Run(const std::string& name, const std::string& args)
    {
        if (!fs::exists(work / name))
            fs::copy_file(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes" / name, work / name);
        return RunKxhost("--profile '" + (work / "profile").string() + "' --document '" + (work / name).string() +
                         "' " + args);
    }

    fs::path work;
};

// 8-bit RGB of the float Beauty as the window's view shows it by default: camera 0 of the view
// (perspective, colour management in the OCIO display mode without a LUT), no post effects.
std::vector<std::array<int, 3>> DisplayedBeauty(const Image& picture)
{
    const int r = ChannelIndex(picture, "Beauty.R"), g = ChannelIndex(picture, "Beauty.G");
    const int b = ChannelIndex(picture, "Beauty.B"), a = ChannelIndex(picture, "Beauty.A");
    std::vector<LWVector4> pixels(size_t(picture.width) * size_t(picture.height));
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            pixels[size_t(y) * size_t(picture.width) + size_t(x)] = {At(picture, r, x, y), At(picture, g, x, y),
                                                                     At(picture, b, x, y),
                                                                     a >= 0 ? At(picture, a, x, y) : 1.0f};
    LWCamera* camera = LW_Camera_New();
    camera->SetProjectionType("LW_CAMERA_TYPE_PERSPECTIVE");
    camera->GetColorManagementParams().SetEnabled(true);
    camera->GetColorManagementParams().SetDisplayMode("LW_COLORMANAGEMENTDISPLAYMODE_OCIO");
    std::vector<uint32_t> image(pixels.size());
    RenderViewPostEffect::GPURender(image.data(), picture.width, picture.height, pixels.data(), picture.width,
                                    picture.height, camera, 10000.0f, nullptr, nullptr, nullptr, 0, 0, nullptr);
    LW_Camera_Delete(camera);
    std::vector<std::array<int, 3>> rgb(image.size());
    for (size_t i = 0; i < image.size(); ++i)
        rgb[i] = {int((image[i] >> 16) & 0xff), int((image[i] >> 8) & 0xff), int(image[i] & 0xff)};
    return rgb;
}

struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::array<int, 3>> rgb;
    const std::array<int, 3>& At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

bool ReadScreenshot(const fs::path& file, Screenshot& shot)
{
    Image image;
    if (!ReadImage(file, image) || image.channels.size() < 3)
        return false;
    shot.width = image.width;
    shot.height = image.height;
    shot.rgb.resize(size_t(image.width) * size_t(image.height));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            for (int c = 0; c < 3; ++c)
                shot.rgb[size_t(y) * size_t(image.width) + size_t(x)][size_t(c)] =
                    int(e2e::At(image, c, x, y) * 255.0f + 0.5f);
    return true;
}

bool Near(const std::array<int, 3>& a, const std::array<int, 3>& b)
{
    for (size_t c = 0; c < 3; ++c)
        if (std::abs(a[c] - b[c]) > kTolerance)
            return false;
    return true;
}

// The region that differs from the view's background around the screenshot's centre: the runs of
// other pixels through the centre, across and down.
bool FindPicture(const Screenshot& shot, int& left, int& top, int& right, int& bottom)
{
    const int cx = shot.width / 2, cy = shot.height / 2;
    if (shot.At(cx, cy) == kBackground)
        return false;
    left = right = cx;
    top = bottom = cy;
    while (left > 0 && shot.At(left - 1, cy) != kBackground)
        --left;
    while (right + 1 < shot.width && shot.At(right + 1, cy) != kBackground)
        ++right;
    while (top > 0 && shot.At(cx, top - 1) != kBackground)
        --top;
    while (bottom + 1 < shot.height && shot.At(cx, bottom + 1) != kBackground)
        ++bottom;
    return true;
}

TEST_F(RenderViewExamples, FinalRenderShowsInTheWindow)
{
    RunResult reference = Run("cube.kxd", "--headless --render");
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    Image picture;
    ASSERT_TRUE(ReadImage(work / "render" / "cube.exr", picture)) << reference.output;
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    ASSERT_GE(ChannelIndex(picture, "Beauty.R"), 0) << reference.output;
    const std::vector<std::array<int, 3>> expected = DisplayedBeauty(picture);
    fs::remove_all(work / "render");

    const fs::path shotFile = work / "shot.png";
    RunResult r = Run("cube.kxd", "--command 1038668 --screenshot '" + shotFile.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(work / "render" / "cube.exr")) << "a render into the window saves nothing";
    Screenshot shot;
    ASSERT_TRUE(ReadScreenshot(shotFile, shot)) << r.output;

    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_TRUE(FindPicture(shot, left, top, right, bottom)) << "nothing but background at the centre";
    // Shown at its original size, centred in the view.
    ASSERT_EQ(right - left + 1, kWidth) << left << ".." << right;
    ASSERT_EQ(bottom - top + 1, kHeight) << top << ".." << bottom;
    ASSERT_GT(left, 0);
    ASSERT_GT(top, 0);
    ASSERT_LT(right + 1, shot.width);
    ASSERT_LT(bottom + 1, shot.height);

    int differences = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const auto& want = expected[size_t(y) * kWidth + size_t(x)];
            const auto& got = shot.At(left + x, top + y);
            if (!Near(got, want) && ++differences <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2]
                              << " for " << want[0] << " " << want[1] << " " << want[2];
        }
    EXPECT_EQ(differences, 0);
    // The cube itself, so that a black or empty frame on both sides cannot pass: its red face at
    // the centre, the empty background at the picture's corner.
    const auto& centre = shot.At(left + kWidth / 2, top + kHeight / 2);
    EXPECT_GT(centre[0], centre[1] + 40) << centre[0] << " " << centre[1] << " " << centre[2];
    EXPECT_GT(centre[0], centre[2] + 40) << centre[0] << " " << centre[1] << " " << centre[2];
    const auto& corner = shot.At(left + 2, top + 2);
    EXPECT_LT(corner[0], centre[0] - 40);
    // Framed by the view's background on every side.
    for (int x = left - 1; x <= right + 1; ++x) {
        EXPECT_EQ(shot.At(x, top - 1), kBackground) << "above, " << x;
        EXPECT_EQ(shot.At(x, bottom + 1), kBackground) << "below, " << x;
    }
    for (int y = top; y <= bottom; ++y) {
        EXPECT_EQ(shot.At(left - 1, y), kBackground) << "left, " << y;
        EXPECT_EQ(shot.At(right + 1, y), kBackground) << "right, " << y;
    }
}

} // namespace
