// Example documents rendered by the host into the RenderView window: the window's picture is the
// document's Beauty at its own size, shown through the display transform of the document's OCIO
// display and view, and the same picture as the host's own render of the document.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <OpenColorIO/OpenColorIO.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <fstream>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace OCIO = OCIO_NAMESPACE;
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
        // The notes overlay over the picture's bottom edge would join the picture: an empty format
        // shows none. The examples compare the picture alone.
        std::ofstream(work / "profile" / "lorvane_rv.cfg") << "{\"state\": {\"stateVersion\": 1, \"notesFormat\": \"\"}}";
    }
    void TearDown() override
    {
        // A failed comparison keeps its screenshot beside the test's output for a look.
        if (HasFailure() && fs::exists(work / "shot.png")) {
            const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            std::error_code ignored;
            fs::copy_file(work / "shot.png", fs::current_path() / ("failed-" + name + ".png"),
                          fs::copy_options::overwrite_existing, ignored);
        }
        fs::remove_all(work);
    }

    static fs::path Examples() { return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes"; }
    // The document, with the textures it names beside it; relative: named from the work folder's
    // parent, where the host runs.
    RunResult Run(const std::string& name, const std::string& args, bool relative = false)
    {
        if (!fs::exists(work / name))
            fs::copy_file(Examples() / name, work / name);
        if (!fs::exists(work / "tex"))
            fs::copy(Examples() / "tex", work / "tex", fs::copy_options::recursive);
        const fs::path document = relative ? work.filename() / name : work / name;
        return RunKxhost("--profile '" + (work / "profile").string() + "' --document '" + document.string() + "' " +
                             args,
                         relative ? work.parent_path().string() : std::string());
    }

    fs::path work;
};

// 8-bit RGB of a float picture's colour channels as the window shows a colour buffer by default:
// through the display transform of the core configuration's display and view from the document's
// rendering colour space, computed by OpenColorIO itself, then clamped, v * 255 + 0.5 truncated.
std::vector<std::array<int, 3>> DisplayedColour(const Image& picture, const std::string& red,
                                                const std::string& renderingSpace)
{
    const int r = ChannelIndex(picture, red);
    EXPECT_GE(r, 0) << red;
    std::vector<float> rgb(size_t(picture.width) * size_t(picture.height) * 3);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * size_t(picture.width) + size_t(x)) * 3 + size_t(c)] = At(picture, r + c, x, y);
    OCIO::ConstConfigRcPtr config =
        OCIO::Config::CreateFromFile((std::string(LW_TEST_PLUGIN_DIR) + "/core/Data/ocio/config.ocio").c_str());
    const char* display = config->getDefaultDisplay();
    OCIO::ConstProcessorRcPtr processor = config->getProcessor(renderingSpace.c_str(), display,
                                                               config->getDefaultView(display),
                                                               OCIO::TRANSFORM_DIR_FORWARD);
    OCIO::PackedImageDesc desc(rgb.data(), picture.width, picture.height, 3);
    processor->getDefaultCPUProcessor()->apply(desc);
    std::vector<std::array<int, 3>> out(size_t(picture.width) * size_t(picture.height));
    for (size_t i = 0; i < out.size(); ++i)
        for (size_t c = 0; c < 3; ++c)
            out[i][c] = int(std::clamp(rgb[i * 3 + c], 0.0f, 1.0f) * 255.0f + 0.5f);
    return out;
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

// The run of pixels other than the view's background on the row, through the centre column.
void RowExtent(const Screenshot& shot, int row, int& left, int& right)
{
    left = right = shot.width / 2;
    while (left > 0 && shot.At(left - 1, row) != kBackground)
        --left;
    while (right + 1 < shot.width && shot.At(right + 1, row) != kBackground)
        ++right;
}

// The region that differs from the view's background around the screenshot's centre: the runs of
// other pixels through the centre, across and down.
bool FindPicture(const Screenshot& shot, int& left, int& top, int& right, int& bottom)
{
    const int cx = shot.width / 2, cy = shot.height / 2;
    if (shot.At(cx, cy) == kBackground)
        return false;
    RowExtent(shot, cy, left, right);
    top = bottom = cy;
    while (top > 0 && shot.At(cx, top - 1) != kBackground)
        --top;
    while (bottom + 1 < shot.height && shot.At(cx, bottom + 1) != kBackground)
        ++bottom;
    return true;
}

TEST_F(RenderViewExamples, FinalRenderShowsInTheWindow)
{
#if defined(__SANITIZE_THREAD__)
    // The fresh window's opening holds the main thread longer than the render thread waits for
    // the frame to start (4 s) at this build's speed; the render then rightly skips the window.
    GTEST_SKIP() << "the window's frame start is timed for an uninstrumented main thread";
#endif
    RunResult reference = Run("cube.kxd", "--headless --render");
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    Image picture;
    ASSERT_TRUE(ReadImage(work / "render" / "cube.exr", picture)) << reference.output;
    ASSERT_EQ(picture.width, kWidth);
    ASSERT_EQ(picture.height, kHeight);
    ASSERT_GE(ChannelIndex(picture, "Beauty.R"), 0) << reference.output;
    // Through the rendering space the picture names.
    EXPECT_TRUE(IsRec709Linear(picture)) << picture.colorSpace;
    const std::vector<std::array<int, 3>> expected = DisplayedColour(picture, "Beauty.R", picture.colorSpace);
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

// The materials example names its checker texture relative to the document, which the host is
// given by a relative path: the window's render finds the texture as the host's own render does,
// so both show the same picture. Renders of one document are the same wherever they go; a few
// pixels may still differ by the order the samples sum in.
TEST_F(RenderViewExamples, MaterialsShowInTheWindowAsTheyRender)
{
    RunResult reference = Run("materials.kxd", "--headless --render -lorvane-log-console warning", true);
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    Image picture;
    ASSERT_TRUE(ReadImage(work / "render" / "materials.exr", picture)) << reference.output;
    EXPECT_EQ(reference.output.find("Could not"), std::string::npos) << reference.output;
    const int width = picture.width, height = picture.height;
    // The document's rendering colour space.
    const std::vector<std::array<int, 3>> expected = DisplayedColour(picture, "R", "scene-linear Rec.709-sRGB");
    fs::remove_all(work / "render");

    const fs::path shotFile = work / "shot.png";
    RunResult r = Run("materials.kxd",
                      "--command 1038668 --screenshot '" + shotFile.string() + "' -lorvane-log-console warning", true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Could not"), std::string::npos) << r.output;
    Screenshot shot;
    ASSERT_TRUE(ReadScreenshot(shotFile, shot)) << r.output;
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_TRUE(FindPicture(shot, left, top, right, bottom)) << "nothing but background at the centre";
    // The snapshot strip below the view moves the picture above the window's centre, where the
    // floor's dark ends can meet the background's grey: measure its width at its own middle row.
    RowExtent(shot, top + height / 2, left, right);
    ASSERT_EQ(right - left + 1, width) << left << ".." << right;
    // The floor darkens to the background's grey at the horizon below the centre: the picture's
    // bottom is where its height ends, framed by the background.
    bottom = top + height - 1;
    ASSERT_LT(bottom + 1, shot.height);
    for (int x = left - 1; x <= right + 1; ++x) {
        ASSERT_EQ(shot.At(x, top - 1), kBackground) << "above, " << x;
        ASSERT_EQ(shot.At(x, bottom + 1), kBackground) << "below, " << x;
    }
#if defined(__SANITIZE_THREAD__)
    // At this build's speed on a busy machine the window may still be opening when the render
    // thread's wait for it (4 s) ends; the render then rightly goes on without the window, which
    // keeps the empty frame it was given. Only that frame, one colour throughout, is let pass.
    bool oneColour = true;
    for (int y = 0; y < height && oneColour; ++y)
        for (int x = 0; x < width && oneColour; ++x)
            oneColour = shot.At(left + x, top + y) == shot.At(left, top);
    if (oneColour)
        GTEST_SKIP() << "the window's frame start is timed for an uninstrumented main thread";
#endif

    int differences = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto& want = expected[size_t(y) * size_t(width) + size_t(x)];
            const auto& got = shot.At(left + x, top + y);
            if (!Near(got, want) && ++differences <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << got[0] << " " << got[1] << " " << got[2]
                              << " for " << want[0] << " " << want[1] << " " << want[2];
        }
    EXPECT_LE(differences, width * height / 1000) << "of " << width * height << " pixels";
}

// The display's 8-bit colour of the centre of the host's own render of the document, through the
// core configuration's default display and view.
std::array<int, 3> DisplayedCentre(const Image& picture)
{
    const int r = ChannelIndex(picture, "Beauty.R");
    float rgb[3] = {At(picture, r, kWidth / 2, kHeight / 2), At(picture, r + 1, kWidth / 2, kHeight / 2),
                    At(picture, r + 2, kWidth / 2, kHeight / 2)};
    OCIO::ConstConfigRcPtr config =
        OCIO::Config::CreateFromFile((std::string(LW_TEST_PLUGIN_DIR) + "/core/Data/ocio/config.ocio").c_str());
    const char* display = config->getDefaultDisplay();
    OCIO::ConstProcessorRcPtr processor = config->getProcessor(picture.colorSpace.c_str(), display,
                                                               config->getDefaultView(display),
                                                               OCIO::TRANSFORM_DIR_FORWARD);
    OCIO::PackedImageDesc desc(rgb, 1, 1, 3);
    processor->getDefaultCPUProcessor()->apply(desc);
    std::array<int, 3> out{};
    for (size_t c = 0; c < 3; ++c)
        out[c] = int(std::clamp(rgb[c], 0.0f, 1.0f) * 255.0f + 0.5f);
    return out;
}

// The older state file as its stream wrote it: big-endian, strings as UTF-16 with a byte count.
class LegacyWriter {
public:
    void Int(int32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            bytes.push_back(char((uint32_t(v) >> s) & 0xff));
    }
    void Double(double v)
    {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        for (int s = 56; s >= 0; s -= 8)
            bytes.push_back(char((u >> s) & 0xff));
    }
    void Bool(bool v) { bytes.push_back(v ? 1 : 0); }
    void String(const std::string& ascii)
    {
        Int(int32_t(ascii.size() * 2));
        for (char c : ascii) {
            bytes.push_back(0);
            bytes.push_back(c);
        }
    }
    std::string bytes;
};

std::string Version18State(int channelFilter)
{
    LegacyWriter w;
    w.Int(255);
    w.Int(18);
    w.Double(0.0);
    w.Int(channelFilter);
    w.String("");
    w.Int(0), w.String("zips"), w.Int(0), w.String("lzw"), w.Int(95);
    w.Int(0), w.Int(0), w.Double(100.0), w.Int(0);
    w.Int(6);
    for (int i = 0; i < 6; ++i)
        w.String("/tmp");
    w.Int(2), w.Int(1), w.String("Frame <frame>");
    w.Bool(true);
    w.Bool(true);
    return w.bytes;
}

std::string ReadText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// python3's json module on a file: the printed expression's text.
std::string PythonJson(const fs::path& file, const std::string& expression)
{
    const std::string cmd = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(" + expression +
                            ")\" '" + file.string() + "' 2>&1";
    std::string out;
    if (FILE* pipe = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
            out.append(buf, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

// The window's state through the host: a profile's "/lorvane_rv.cfg" restores the channel filter
// and where the notes overlay sits, the host writes the state back at exit with the window's
// preferences beside the presets, and a state it cannot read falls back to "/lorvane_rv.dat".
TEST_F(RenderViewExamples, WindowStateAndNotesSurviveTheHost)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the window's frame start is timed for an uninstrumented main thread";
#endif
    setenv("LORVANE_PRESET_DIR", work.c_str(), 1);
    struct Unset {
        ~Unset() { unsetenv("LORVANE_PRESET_DIR"); }
    } unset;
    RunResult reference = Run("cube.kxd", "--headless --render");
    ASSERT_EQ(reference.exitCode, 0) << reference.output;
    Image picture;
    ASSERT_TRUE(ReadImage(work / "render" / "cube.exr", picture)) << reference.output;
    const std::array<int, 3> unfiltered = DisplayedCentre(picture);
    // The face is red: the filtered levels must be told apart.
    ASSERT_GT(unfiltered[0], unfiltered[1] + 40);
    fs::remove_all(work / "render");

    const fs::path cfg = work / "profile" / "lorvane_rv.cfg";
    const std::string format = "Frame <frame> <resolution>";
    std::ofstream(cfg) << "{\"state\": {\"stateVersion\": 1, \"channelFilter\": 1, \"jpegQuality\": 80, "
                          "\"notesHorizontalAlignment\": 2, \"notesFormat\": \""
                       << format << "\"}}";
    const fs::path shotFile = work / "shot.png";
    RunResult r = Run("cube.kxd", "--command 1038668 --screenshot '" + shotFile.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Screenshot shot;
    ASSERT_TRUE(ReadScreenshot(shotFile, shot)) << r.output;
    int left = 0, top = 0, right = 0, bottom = 0;
    ASSERT_TRUE(FindPicture(shot, left, top, right, bottom));
    ASSERT_EQ(right - left + 1, kWidth);
    const auto& face = shot.At(left + kWidth / 2, top + kHeight / 2);
    EXPECT_LE(std::abs(face[0] - face[1]), 1) << face[0] << " " << face[1] << " " << face[2];
    EXPECT_LE(std::abs(face[0] - face[2]), 1) << face[0] << " " << face[1] << " " << face[2];
    EXPECT_LE(std::abs(face[0] - unfiltered[0]), 2) << face[0] << " for red " << unfiltered[0];

    // The view: the background right of the picture and below it, up to the next widget.
    int viewRight = right, viewBottom = bottom;
    while (viewRight + 1 < shot.width && shot.At(viewRight + 1, top + kHeight / 2) == kBackground)
        ++viewRight;
    while (viewBottom + 1 < shot.height && shot.At(right + 1, viewBottom + 1) == kBackground)
        ++viewBottom;
    // The overlay right of the picture: a black box with white text, in the view's bottom-right
    // corner inside its 20-pixel margins.
    int boxLeft = shot.width, boxTop = shot.height, boxRight = -1, boxBottom = -1;
    for (int y = top; y <= viewBottom; ++y)
        for (int x = right + 1; x <= viewRight; ++x)
            if (shot.At(x, y) == std::array<int, 3>{0, 0, 0}) {
                boxLeft = std::min(boxLeft, x), boxRight = std::max(boxRight, x);
                boxTop = std::min(boxTop, y), boxBottom = std::max(boxBottom, y);
            }
    ASSERT_GE(boxRight, 0) << "no black overlay right of the picture";
    EXPECT_NEAR(viewRight - boxRight, 20, 2) << boxRight << " in a view ending at " << viewRight;
    // Below the view the window's layout leaves its spacing (6 pixels) in the same grey.
    EXPECT_GE(viewBottom - boxBottom, 20) << boxBottom << " in a view ending at " << viewBottom;
    EXPECT_LE(viewBottom - boxBottom, 28) << boxBottom << " in a view ending at " << viewBottom;
    EXPECT_GT(boxTop, bottom - kHeight / 2) << "the overlay sits at the bottom";
    int white = 0;
    for (int y = boxTop; y <= boxBottom; ++y)
        for (int x = boxLeft; x <= boxRight; ++x)
            if (const auto& p = shot.At(x, y); p[0] >= 240 && p[1] >= 240 && p[2] >= 240)
                ++white;
    EXPECT_GT(white, 20) << "no text in the overlay";

    // Written back at exit.
    EXPECT_EQ(PythonJson(cfg, "d['state']['stateVersion'], d['state']['channelFilter'], d['state']['jpegQuality'], "
                              "d['state']['notesFormat'], len(d['state']['lastLocations'])"),
              "1 1 80 " + format + " 6");
    const fs::path prefs = work / "Preferences" / "default.json";
    EXPECT_EQ(PythonJson(prefs, "d['Preferences']['preferenceVersion'], d['Preferences']['zoomSnapRate']"), "1 5");

    // A state cut short: the older file's green filter.
    const std::string state = ReadText(cfg);
    std::ofstream(cfg, std::ios::trunc) << state.substr(0, state.size() / 2);
    std::ofstream(work / "profile" / "lorvane_rv.dat", std::ios::binary) << Version18State(2);
    fs::remove(shotFile);
    r = Run("cube.kxd", "--command 1038668 --screenshot '" + shotFile.string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_TRUE(ReadScreenshot(shotFile, shot)) << r.output;
    // The same place as before: the face at the green level is the view's own grey, which the
    // search for the picture cannot tell from the background.
    const auto& green = shot.At(left + kWidth / 2, top + kHeight / 2);
    EXPECT_LE(std::abs(green[0] - green[1]), 1) << green[0] << " " << green[1] << " " << green[2];
    EXPECT_LE(std::abs(green[1] - unfiltered[1]), 2) << green[1] << " for green " << unfiltered[1];
    EXPECT_EQ(PythonJson(cfg, "d['state']['channelFilter']"), "2");
}

} // namespace
