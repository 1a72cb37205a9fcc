// The IPR example: the host runs examples/scenes/ipr_steps.json on ipr.kxd (open the RenderView,
// start its IPR, then move the cube, make its material blue, switch the key light off and write a
// value equal to the current one, a screenshot after each). The screenshots show each change; the
// same steps run in this process with the core's call recorder show that each change translated
// only what it touched. Screenshots go to $LW_SCREENSHOT_DIR when that is set.
#include "RViewFixture.h"

#include "IPRWindow.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/RenderView.h"

#include <kxhost/dialogtest.h>
#include <kxhost/paint.h>
#include <kxhost/script.h>
#include <kxhost/viewer.h>
#include <kx/bitmap.h>
#include <lw/lwrecordtest.h>
#include <lw/lwtest.h>

#include <QImage>

#include <json/json.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kShots = 5;

fs::path Examples()
{
    return fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
}

// environment: assignments put before the host's command line ("NAME=value ...").
int RunHost(const std::string& args, const fs::path& folder, std::string& output, const std::string& environment = "")
{
    const std::string cmd = "cd '" + folder.string() + "' && " + environment + (environment.empty() ? "" : " ") + "'" +
                            std::string(LW_KXHOST_EXE) + "' " + args + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        output.append(buf.data(), n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rendered picture inside a screenshot: the rectangle around the screenshot's centre whose
// pixels differ from the view's background, found along the centre row and column.
struct Picture {
    QImage shot;
    int left = 0, top = 0, width = 0, height = 0;
    QRgb At(double fx, double fy) const
    {
        return shot.pixel(left + std::clamp(int(fx * width), 0, width - 1), top + std::clamp(int(fy * height), 0, height - 1));
    }
    // The mean of each channel over a rectangle in picture fractions.
    std::array<double, 3> Mean(double x0, double y0, double x1, double y1) const
    {
        std::array<double, 3> sum{};
        int count = 0;
        for (int y = top + int(y0 * height); y < top + int(y1 * height); ++y)
            for (int x = left + int(x0 * width); x < left + int(x1 * width); ++x) {
                const QRgb p = shot.pixel(x, y);
                sum[0] += qRed(p);
                sum[1] += qGreen(p);
                sum[2] += qBlue(p);
                ++count;
            }
        for (double& s : sum)
            s /= std::max(count, 1);
        return sum;
    }
};

bool FindPicture(const QImage& shot, Picture& picture)
{
    picture.shot = shot;
    const int cx = shot.width() / 2, cy = shot.height() / 2;
    // The view's background is the colour at the view's left edge, on the centre row.
    const QRgb background = shot.pixel(2, cy);
    if (shot.pixel(cx, cy) == background)
        return false;
    int left = cx, right = cx, top = cy, bottom = cy;
    while (left > 0 && shot.pixel(left - 1, cy) != background)
        --left;
    while (right + 1 < shot.width() && shot.pixel(right + 1, cy) != background)
        ++right;
    while (top > 0 && shot.pixel(cx, top - 1) != background)
        --top;
    while (bottom + 1 < shot.height() && shot.pixel(cx, bottom + 1) != background)
        ++bottom;
    picture.left = left;
    picture.top = top;
    picture.width = right - left + 1;
    picture.height = bottom - top + 1;
    return picture.width > 16 && picture.height > 16;
}

bool IsRed(QRgb p)
{
    return qRed(p) > 80 && qRed(p) > 2 * qGreen(p) && qRed(p) > 2 * qBlue(p);
}

// The red run on a row of the picture, in fractions of its width; false without one.
bool RedRun(const Picture& picture, double fy, double& from, double& to)
{
    int first = -1, last = -1;
    for (int x = 0; x < picture.width; ++x)
        if (IsRed(picture.shot.pixel(picture.left + x, picture.top + int(fy * picture.height)))) {
            if (first < 0)
                first = x;
            last = x;
        }
    if (first < 0)
        return false;
    from = double(first) / picture.width;
    to = double(last + 1) / picture.width;
    return true;
}

// The calls of a step, grouped: what the checks below allow each step.
struct StepCalls {
    std::vector<LWTestCall> calls;
    std::map<int, int> kinds;
};

bool IsCameraCall(LWTestCallKind k)
{
    return k == LWTestCallKind::CameraNew || k == LWTestCallKind::CameraDelete ||
           k == LWTestCallKind::CameraSetTransform || k == LWTestCallKind::CameraSetImageSizeAndRegion ||
           k == LWTestCallKind::CameraSetFieldOfView;
}

bool IsNodeCall(LWTestCallKind k)
{
    return int(k) <= int(LWTestCallKind::SetAttributeAssociation) || k == LWTestCallKind::TextureGet ||
           k == LWTestCallKind::TextureRelease;
}

bool IsMaterialCall(LWTestCallKind k)
{
    return int(k) >= int(LWTestCallKind::MaterialGet) && int(k) <= int(LWTestCallKind::MaterialSetFlagShader);
}

// Makes the document render at width x height, so that its passes are quick.
void SmallerRender(const fs::path& document, int width, int height)
{
    Json::Value root;
    {
        std::ifstream in(document);
        in >> root;
    }
    Json::Value& params = root["document"]["renderSettings"][0]["params"];
    params["5008"] = width;
    params["5009"] = height;
    std::ofstream out(document);
    out << root;
}

class IprExamples : public RViewFixture {
protected:
    void SetUp() override
    {
        RViewFixture::SetUp();
        work = fs::temp_directory_path() / ("lwkx-ipr-examples-" + std::to_string(getpid()));
        fs::remove_all(work);
        fs::create_directories(work / "profile");
        // The notes overlay shows each pass's time over the picture: an empty format shows none, so
        // that two passes of one scene compare equal.
        std::ofstream(work / "profile" / "lorvane_rv.cfg") << "{\"state\": {\"stateVersion\": 1, \"notesFormat\": \"\"}}";
        fs::copy_file(Examples() / "ipr.kxd", work / "ipr.kxd");
        fs::copy_file(Examples() / "ipr_steps.json", work / "ipr_steps.json");
        fs::copy_file(Examples() / "ipr_window_steps.json", work / "ipr_window_steps.json");
        fs::copy_file(Examples() / "viewport_ipr_steps.json", work / "viewport_ipr_steps.json");
        fs::copy_file(Examples() / "ipr_tags_steps.json", work / "ipr_tags_steps.json");
    }
    void TearDown() override
    {
        LWTest_SetCallRecording(false);
        RViewFixture::TearDown();
        if (!std::getenv("LW_KEEP_WORK"))
            fs::remove_all(work);
    }

    fs::path work;
};

TEST_F(IprExamples, ScriptedSessionFollowsTheDocument)
{
#if defined(__SANITIZE_THREAD__)
    // At this build's speed a screenshot once caught the window before its last repaint (shot 5
    // differed from shot 4 in 35 pixels); the IPR's threads are checked by the dialog's tests.
    GTEST_SKIP() << "the screenshots are timed for an uninstrumented host";
#endif
    // Half the example's size each way, so that each change's passes stay quick: the checks
    // below read fractions of the picture, each pixel still well inside their tolerances.
    SmallerRender(work / "ipr.kxd", 180, 120);
    // --- the host runs the script ---
    std::string output;
    const int code = RunHost("--profile '" + (work / "profile").string() +
                                 "' --document ipr.kxd --script ipr_steps.json",
                             work, output);
    ASSERT_EQ(code, 0) << output;
    std::vector<Picture> shots(kShots);
    for (int i = 0; i < kShots; ++i) {
        const fs::path file = work / ("ipr_" + std::to_string(i + 1) + ".png");
        QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull()) << file << "\n" << output;
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
            image.save(QString::fromStdString((fs::path(dir) / file.filename()).string()));
        ASSERT_TRUE(FindPicture(image.convertToFormat(QImage::Format_RGB32), shots[size_t(i)])) << file;
    }
    const Picture& first = shots[0];
    // The document's 3:2 shape, however the view scaled it.
    EXPECT_NEAR(double(first.width) / first.height, 1.5, 0.05) << first.width << " x " << first.height;
    for (const Picture& p : shots) {
        EXPECT_EQ(p.width, first.width);
        EXPECT_EQ(p.height, first.height);
    }

    // 1: the red front face from 36 % to 64 % of the width, on the face's middle row.
    const double row = 0.5;
    double from = 0, to = 0;
    ASSERT_TRUE(RedRun(shots[0], row, from, to)) << "no red face";
    EXPECT_NEAR(from, 0.36, 0.015);
    EXPECT_NEAR(to, 0.64, 0.015);
    // 2: moved by 100 units, 50 % to 78 %; the strip it left is no longer red.
    ASSERT_TRUE(RedRun(shots[1], row, from, to)) << "no red face after the move";
    EXPECT_NEAR(from, 0.50, 0.015);
    EXPECT_NEAR(to, 0.78, 0.015);
    for (double x = 0.37; x < 0.49; x += 0.01)
        EXPECT_FALSE(IsRed(shots[1].At(x, row))) << "still red at " << x;
    // The face, inside its moved edges.
    const auto face = [](const Picture& p) { return p.Mean(0.53, 0.42, 0.75, 0.58); };
    const auto floor = [](const Picture& p) { return p.Mean(0.05, 0.85, 0.30, 0.95); };
    const auto red = face(shots[1]);
    EXPECT_GT(red[0], 2 * red[2]) << red[0] << " " << red[1] << " " << red[2];
    // 3: blue.
    const auto blue = face(shots[2]);
    EXPECT_GT(blue[2], 2 * blue[0]) << blue[0] << " " << blue[1] << " " << blue[2];
    // 4: the key off darkens the face below a tenth; the fill still lights the floor.
    const auto dark = face(shots[3]);
    const double blueMean = (blue[0] + blue[1] + blue[2]) / 3, darkMean = (dark[0] + dark[1] + dark[2]) / 3;
    EXPECT_LT(darkMean, 0.1 * blueMean) << darkMean << " of " << blueMean;
    const auto lit = floor(shots[3]), before = floor(shots[2]);
    EXPECT_GT(lit[0], 40.0);
    EXPECT_NEAR(lit[0], before[0], 0.2 * before[0]);
    // 5: a write of the same value changes nothing.
    int differences = 0;
    for (int y = 0; y < first.height; ++y)
        for (int x = 0; x < first.width; ++x) {
            const QRgb a = shots[3].shot.pixel(shots[3].left + x, shots[3].top + y);
            const QRgb b = shots[4].shot.pixel(shots[4].left + x, shots[4].top + y);
            if ((std::abs(qRed(a) - qRed(b)) > 2 || std::abs(qGreen(a) - qGreen(b)) > 2 ||
                 std::abs(qBlue(a) - qBlue(b)) > 2) &&
                ++differences <= 5)
                ADD_FAILURE() << "pixel " << x << ", " << y << ": " << qRed(b) << " " << qGreen(b) << " " << qBlue(b)
                              << " for " << qRed(a) << " " << qGreen(a) << " " << qBlue(a);
        }
    EXPECT_EQ(differences, 0);

}

// The same steps in this process with the core's call recorder, one script a shot, so that each
// change's calls are its own. The move sends only the cube's transform. The colour, the light and
// the equal write run a full update (the host counts an equal write as a change of the light),
// which translates every used material and the changed light again and registers the core scene
// anew: values the core holds already are not sent, so besides the change itself only the
// registration, the global shaders and the nodes' update brackets remain.
TEST_F(IprExamples, InProcessStepsTranslateOnlyWhatChanged)
{
#if defined(__SANITIZE_THREAD__)
    // Its waits ran out under the thread checker on a loaded machine; the IPR's threads are
    // checked by the dialog's tests.
    GTEST_SKIP() << "the script's waits are timed for an uninstrumented host";
#endif
    // The checks read the calls, not the pictures: the RenderView shows the document at its own
    // size, a small one, instead of fitted to the window, so that each pass is quick.
    SmallerRender(work / "ipr.kxd", 90, 60);
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument((work / "ipr.kxd").string(), error)) << error;
    Json::Value steps;
    {
        std::ifstream in(work / "ipr_steps.json");
        in >> steps;
    }
    ASSERT_TRUE(steps.isArray());
    std::vector<StepCalls> recorded;
    Json::Value part(Json::arrayValue);
    LWTest_SetCallRecording(true);
    for (const Json::Value& step : steps) {
        Json::Value s = step;
        if (s.isMember("screenshot"))
            s["screenshot"] = (work / ("inproc_" + s["screenshot"].asString())).string();
        part.append(s);
        if (recorded.empty() && s.isMember("command") && s["command"].asInt() == RVIEW_CMD_OPEN) {
            // Opened, before the IPR starts (its calls stay in the record of the first shot).
            const fs::path file = work / "part_open.json";
            {
                std::ofstream out(file);
                out << part;
            }
            part = Json::Value(Json::arrayValue);
            ASSERT_EQ(kxhost::RunScript(host(), file.string()), kxhost::SCRIPT_DONE) << file;
            ASSERT_NE(g_renderViewWindow, nullptr);
            g_renderViewWindow->setScaleMode(RenderView::ScaleOriginalSize);
            continue;
        }
        if (!s.isMember("screenshot"))
            continue;
        const fs::path file = work / ("part_" + std::to_string(recorded.size()) + ".json");
        {
            std::ofstream out(file);
            out << part;
        }
        part = Json::Value(Json::arrayValue);
        ASSERT_EQ(kxhost::RunScript(host(), file.string()), kxhost::SCRIPT_DONE) << file;
        StepCalls calls;
        calls.calls = LWTest_TakeRecordedCalls();
        for (const LWTestCall& c : calls.calls)
            ++calls.kinds[int(c.kind)];
        recorded.push_back(std::move(calls));
    }
    ASSERT_EQ(recorded.size(), size_t(kShots));
    // Who is who, from the first translation: nodes by their scene names, the cube's mesh by its
    // six polygons, the Red material by its label, the Key light by its name.
    std::set<const void*> redNodes, greyNodes, keyNodes, keyLights, cubeMeshes, defaults;
    const void* redMaterial = nullptr;
    for (const LWTestCall& c : recorded[0].calls) {
        if (c.kind == LWTestCallKind::NodeGet && c.name.rfind("IPR:Red.", 0) == 0)
            redNodes.insert(c.node);
        if (c.kind == LWTestCallKind::NodeGet && c.name.rfind("IPR:Grey.", 0) == 0)
            greyNodes.insert(c.node);
        if (c.kind == LWTestCallKind::NodeGet && c.name.rfind("IPR:Key@", 0) == 0)
            keyNodes.insert(c.node);
        if (c.kind == LWTestCallKind::LightNew && c.name.rfind("IPR:Key@", 0) == 0)
            keyLights.insert(c.object);
        // The default light (unused here, the document has lights) and the default materials'
        // nodes, which no step changes.
        if ((c.kind == LWTestCallKind::LightNew || c.kind == LWTestCallKind::NodeGet) &&
            c.name.rfind("IPR:__LWKX Default ", 0) == 0)
            defaults.insert(c.kind == LWTestCallKind::LightNew ? c.object : static_cast<const void*>(c.node));
        if (c.kind == LWTestCallKind::MeshEndPrimitives && c.integer == 6)
            cubeMeshes.insert(c.object);
        if (c.kind == LWTestCallKind::MaterialSetLabel && c.text == "Red")
            redMaterial = c.material;
    }
    ASSERT_FALSE(redNodes.empty());
    ASSERT_FALSE(greyNodes.empty());
    ASSERT_FALSE(keyNodes.empty());
    ASSERT_EQ(keyLights.size(), 1u);
    ASSERT_EQ(cubeMeshes.size(), 1u);
    ASSERT_EQ(defaults.size(), 6u);
    ASSERT_NE(redMaterial, nullptr);

    // Camera writes are allowed when they repeat the camera's values.
    std::map<std::pair<const void*, int>, std::vector<float>> cameraValues;
    const auto cameraChanges = [&](const LWTestCall& c) {
        std::vector<float>& last = cameraValues[{c.object, int(c.kind) * 100 + c.index}];
        const std::vector<float> now(c.values, c.values + 16);
        const bool changed = !last.empty() && last != now;
        last = now;
        return changed;
    };
    for (const LWTestCall& c : recorded[0].calls)
        if (IsCameraCall(c.kind))
            cameraChanges(c);
    // What a full update sends however little changed (a material or light edit is one): the
    // core scene registered anew with the same objects, the global shaders set with it, and each
    // translated material's and light's node opened and closed around values it already holds.
    const auto forcedByFullUpdate = [&](const LWTestCall& c) {
        if (c.kind == LWTestCallKind::SceneRemoveAll || c.kind == LWTestCallKind::SetGlobalEnvironmentShader ||
            c.kind == LWTestCallKind::SetGlobalVolumeShader)
            return true;
        if (c.kind == LWTestCallKind::SceneAdd)
            return c.name == "Lights" || c.name == "Meshes";
        const bool bracket = c.kind == LWTestCallKind::BeginUpdate || c.kind == LWTestCallKind::EndUpdate;
        return bracket && (redNodes.count(c.node) || greyNodes.count(c.node) || keyNodes.count(c.node));
    };
    // Every call must be the change's own, forced by the full update (fullUpdate), or a camera
    // write that repeats a value.
    const auto check = [&](size_t step, const char* what, const std::function<bool(const LWTestCall&)>& own,
                           bool needsOne, bool fullUpdate) {
        SCOPED_TRACE(what);
        int owned = 0;
        for (const LWTestCall& c : recorded[step].calls) {
            if (IsCameraCall(c.kind)) {
                EXPECT_FALSE(cameraChanges(c)) << "a camera write changes a value, kind " << int(c.kind);
                continue;
            }
            if (defaults.count(c.object) || defaults.count(c.node))
                ADD_FAILURE() << "a default light or material node was sent again, call of kind " << int(c.kind);
            else if (own(c) && !(fullUpdate && forcedByFullUpdate(c)))
                ++owned;
            else if (!(fullUpdate && forcedByFullUpdate(c)))
                ADD_FAILURE() << "call of kind " << int(c.kind) << " on '" << c.name << "' index " << c.index;
        }
        if (needsOne) {
            EXPECT_GT(owned, 0) << "the change was not translated";
        }
    };
    const auto none = [](const LWTestCall&) { return false; };
    check(1, "the move", [&](const LWTestCall& c) {
        return (c.kind == LWTestCallKind::MeshSetTransform || c.kind == LWTestCallKind::InstanceSetTransform) &&
               cubeMeshes.count(c.object);
    }, true, false);
    // The colour: a value of a Red node (its bracket does not count as the change).
    check(2, "the colour", [&](const LWTestCall& c) {
        return (IsNodeCall(c.kind) && redNodes.count(c.node)) || (IsMaterialCall(c.kind) && c.material == redMaterial);
    }, true, true);
    check(3, "the light", [&](const LWTestCall& c) {
        const bool lightCall = c.kind == LWTestCallKind::LightNew || c.kind == LWTestCallKind::LightDelete ||
                               c.kind == LWTestCallKind::LightSetTransform;
        return (lightCall && keyLights.count(c.object)) || (IsNodeCall(c.kind) && keyNodes.count(c.node));
    }, true, true);
    check(4, "the equal write", none, false, true);
}

// The pixels of two pictures that differ by more than one level in a channel.
int PixelsApart(const Picture& a, const Picture& b)
{
    int apart = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const QRgb p = a.shot.pixel(a.left + x, a.top + y), q = b.shot.pixel(b.left + x, b.top + y);
            if (std::abs(qRed(p) - qRed(q)) > 1 || std::abs(qGreen(p) - qGreen(q)) > 1 ||
                std::abs(qBlue(p) - qBlue(q)) > 1)
                ++apart;
        }
    return apart;
}

// The tags example: kxhost runs examples/scenes/ipr_tags_steps.json on ipr.kxd (the cube takes the
// floor's material through its material tag, a sky is made by its command, the cube is moved and
// the move undone), a screenshot of the IPR after each; then the same edits without the IPR, each
// followed by a final render into the RenderView and a screenshot. Each IPR picture is the final
// render's of the document as changed, with nothing but the edit itself to start the pass.
TEST_F(IprExamples, TagEditsCreationAndUndoReachTheIpr)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the screenshots are timed for an uninstrumented host";
#endif
    Json::Value steps;
    {
        std::ifstream in(work / "ipr_tags_steps.json");
        in >> steps;
    }
    ASSERT_TRUE(steps.isArray());
    // The final renders' script: the IPR is not started; before each screenshot a final render.
    // The last shot (a move undone) is the document of the one before it, and is compared with
    // that one's final render.
    Json::Value finalSteps(Json::arrayValue);
    int shotCount = 0;
    for (const Json::Value& step : steps) {
        if (shotCount == 3)
            break;
        if (step.isMember("command") && step["command"].asInt() == 1040206)
            continue;
        if (step.isMember("screenshot")) {
            ++shotCount;
            finalSteps.append(Json::Value(Json::objectValue))["command"] = 1038668;
            finalSteps.append(Json::Value(Json::objectValue))["wait"] = Json::Value(Json::objectValue);
            finalSteps.append(Json::Value(Json::objectValue))["screenshot"] = "final_tags_" + std::to_string(shotCount) + ".png";
            continue;
        }
        finalSteps.append(step);
    }
    ASSERT_EQ(shotCount, 3);
    {
        std::ofstream out(work / "final_tags_steps.json");
        out << finalSteps;
    }
    // Half the example's size each way, so that the sky's passes stay quick (and the picture
    // still covers the screenshot's centre, where FindPicture looks).
    SmallerRender(work / "ipr.kxd", 180, 120);
    for (const char* script : {"ipr_tags_steps.json", "final_tags_steps.json"}) {
        std::string output;
        const int code = RunHost("--profile '" + (work / "profile").string() + "' --document ipr.kxd --script " + script,
                                 work, output);
        ASSERT_EQ(code, 0) << script << "\n" << output;
    }
    std::vector<Picture> ipr(4), finals(4);
    for (int i = 0; i < 4; ++i)
        for (auto [name, shots] : {std::pair{"ipr_tags_", &ipr}, std::pair{"final_tags_", &finals}}) {
            const int n = std::string(name) == "final_tags_" ? std::min(i + 1, 3) : i + 1;
            const fs::path file = work / (name + std::to_string(n) + ".png");
            QImage image(QString::fromStdString(file.string()));
            ASSERT_FALSE(image.isNull()) << file;
            if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
                image.save(QString::fromStdString((fs::path(dir) / file.filename()).string()));
            ASSERT_TRUE(FindPicture(image.convertToFormat(QImage::Format_RGB32), (*shots)[size_t(i)])) << file;
        }
    const char* what[] = {"the first picture", "the material tag relinked", "a sky made", "a move undone"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(what[i]);
        const Picture& a = ipr[size_t(i)];
        const Picture& b = finals[size_t(i)];
        ASSERT_EQ(std::make_pair(a.width, a.height), std::make_pair(b.width, b.height));
        EXPECT_LE(PixelsApart(a, b), a.width * a.height / 200) << "of " << a.width * a.height;
    }
    // Each edit shows by itself: the red face goes grey, the sky changes the picture, the undone
    // move leaves it as it was.
    double from = 0, to = 0;
    EXPECT_TRUE(RedRun(ipr[0], 0.5, from, to));
    EXPECT_FALSE(RedRun(ipr[1], 0.5, from, to)) << "still red after the relink";
    EXPECT_GT(PixelsApart(ipr[1], ipr[2]), ipr[1].width * ipr[1].height / 10) << "the sky does not show";
    EXPECT_LE(PixelsApart(ipr[2], ipr[3]), ipr[2].width * ipr[2].height / 200) << "the undone move shows";
}

// A render into the RenderView asked for while the IPR runs, and the host quitting while that
// render is in its scene update (the write after it runs the main loop once, which hands the
// render its copy of the document): the plug-in's end ends that render's thread and waits until
// nobody holds the render context before it frees what renders read (the colour processors among
// them). Each run exits cleanly, with no internal error and no sanitizer report.
TEST_F(IprExamples, QuittingDuringAFinalRenderIntoTheRenderViewIsSafe)
{
    {
        std::ofstream(work / "quit_steps.json")
            << R"([{"command": 1038666}, {"command": 1040206}, {"wait": {}}, {"command": 1038668},
                  {"screenshot": "quit.png"},
                  {"set": {"uid": "6b78640000000000000000000000c006", "parameter": 11004, "value": {"float": 2.0}}}])";
    }
    SmallerRender(work / "ipr.kxd", 120, 80);
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        std::string output;
        // The leak checker's own tracer crashes now and then at the exit of a host that quits
        // in the middle of a render ("Tracer caught signal 11"); the address checks stay on.
        const int code = RunHost("--profile '" + (work / "profile").string() +
                                     "' --document ipr.kxd --script quit_steps.json",
                                 work, output, "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\"");
        EXPECT_EQ(code, 0) << output;
        for (const char* report : {"Assertion failed", "Sanitizer", "runtime error"})
            EXPECT_EQ(output.find(report), std::string::npos) << output;
        if (HasFailure())
            break;
    }
}

} // namespace

namespace {

constexpr int kWindowShots = 6;

// The picture in a painted screenshot of the IPR window: the area that differs from the dialog's
// background around the screenshot's middle row, left of the middle, and the column through it.
bool FindWindowPicture(const QImage& shot, Picture& picture)
{
    picture.shot = shot;
    const QRgb background = qRgb(0x33, 0x33, 0x33);
    const int cy = shot.height() / 2;
    int left = 0;
    while (left < shot.width() && shot.pixel(left, cy) == background)
        ++left;
    int right = left;
    while (right + 1 < shot.width() && shot.pixel(right + 1, cy) != background)
        ++right;
    const int cx = (left + right) / 2;
    int top = cy, bottom = cy;
    while (top > 0 && shot.pixel(cx, top - 1) != background)
        --top;
    while (bottom + 1 < shot.height() && shot.pixel(cx, bottom + 1) != background)
        ++bottom;
    picture.left = left;
    picture.top = top;
    picture.width = right - left + 1;
    picture.height = bottom - top + 1;
    return picture.width > 16 && picture.height > 16;
}

bool IsGrey(QRgb p)
{
    return std::abs(qRed(p) - qGreen(p)) <= 1 && std::abs(qRed(p) - qBlue(p)) <= 1;
}

} // namespace

// The IPR window's example: the host runs examples/scenes/ipr_window_steps.json on ipr.kxd and
// paints the window after each step; the same steps in this process show the status bar, the
// picture viewer and the threads behind the pictures.
TEST_F(IprExamples, IprWindowSession)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the script's waits are timed for an uninstrumented host";
#endif
    std::string output;
    const int code = RunHost("--profile '" + (work / "profile").string() +
                                 "' --document ipr.kxd --script ipr_window_steps.json",
                             work, output);
    ASSERT_EQ(code, 0) << output;
    std::vector<Picture> shots(kWindowShots);
    for (int i = 0; i < kWindowShots; ++i) {
        const fs::path file = work / ("ipr_window_" + std::to_string(i + 1) + ".png");
        QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull()) << file << "\n" << output;
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
            image.save(QString::fromStdString((fs::path(dir) / file.filename()).string()));
        ASSERT_TRUE(FindWindowPicture(image.convertToFormat(QImage::Format_RGB32), shots[size_t(i)])) << file;
    }
    const Picture& first = shots[0];
    EXPECT_NEAR(double(first.width) / first.height, 1.5, 0.02) << first.width << " x " << first.height;
    for (const Picture& p : shots)
        EXPECT_EQ(std::make_pair(p.width, p.height), std::make_pair(first.width, first.height));

    // 1: the red face from 36 % to 64 % of the picture's width.
    double from = 0, to = 0;
    ASSERT_TRUE(RedRun(shots[0], 0.5, from, to)) << "no red face";
    EXPECT_NEAR(from, 0.36, 0.015);
    EXPECT_NEAR(to, 0.64, 0.015);
    // 2: the region over the left half: its right edge in colour 59; blue inside, red outside.
    const Vector c59 = ui().InterfaceColor(IPRPreviewArea::kRegionColor);
    const QRgb frame = qRgb(int(std::lround(c59.x * 255)), int(std::lround(c59.y * 255)), int(std::lround(c59.z * 255)));
    int frameRows = 0;
    const int edge = shots[1].left + shots[1].width / 2 - 1;
    for (int y = shots[1].top; y < shots[1].top + shots[1].height; ++y)
        for (int x = edge - 1; x <= edge + 1; ++x)
            if (shots[1].shot.pixel(x, y) == frame) {
                ++frameRows;
                break;
            }
    EXPECT_GT(frameRows, shots[1].height * 9 / 10) << "the region's right edge in colour 59";
    const auto inside = shots[1].Mean(0.40, 0.35, 0.47, 0.55), outside = shots[1].Mean(0.53, 0.35, 0.60, 0.55);
    EXPECT_GT(inside[2], 2 * inside[0]) << inside[0] << " " << inside[1] << " " << inside[2];
    EXPECT_GT(outside[0], 2 * outside[2]) << outside[0] << " " << outside[1] << " " << outside[2];
    // 4: Depth: the face one even grey level, nothing red anywhere.
    // (The region's right edge runs down the middle column.)
    const QRgb depth = shots[3].At(0.45, 0.45);
    for (double y = 0.35; y < 0.56; y += 0.02)
        for (double x : {0.40, 0.43, 0.46, 0.54, 0.57, 0.60}) {
            EXPECT_EQ(shots[3].At(x, y), depth) << x << ", " << y;
            EXPECT_TRUE(IsGrey(shots[3].At(x, y)));
        }
    for (double y = 0.02; y < 1.0; y += 0.04)
        for (double x = 0.02; x < 1.0; x += 0.04)
            EXPECT_FALSE(IsRed(shots[3].At(x, y))) << x << ", " << y;
    // 5: Beauty again, with its colours.
    const auto again = shots[4].Mean(0.53, 0.35, 0.60, 0.55);
    EXPECT_GT(again[0], 2 * again[2]);
    const auto againBlue = shots[4].Mean(0.40, 0.35, 0.47, 0.55);
    EXPECT_GT(againBlue[2], 2 * againBlue[0]);

    // --- the same steps in this process, one screenshot a part ---
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument((work / "ipr.kxd").string(), error)) << error;
    Json::Value steps;
    {
        std::ifstream in(work / "ipr_window_steps.json");
        in >> steps;
    }
    Json::Value part(Json::arrayValue);
    int shot = 0;
    // The picture and the pass's time as the snapshot click left them: a pass may end after the
    // click and move the window on, the snapshot must not move with it.
    std::string shownFrameTime;
    Int32 shownWidth = 0, shownHeight = 0;
    std::vector<float> shownPixels;
    for (const Json::Value& step : steps) {
        Json::Value s = step;
        if (s.isMember("screenshot"))
            s["screenshot"] = (work / ("inproc_" + s["screenshot"].asString())).string();
        part.append(s);
        const bool snapshot = s.isMember("click") && s["click"]["gadget"].asInt() == IPRW_SNAPSHOT;
        if (!s.isMember("screenshot") && !snapshot)
            continue;
        const fs::path file =
            work / (snapshot ? std::string("window_snapshot.json") : "window_part_" + std::to_string(shot) + ".json");
        {
            std::ofstream out(file);
            out << part;
        }
        part = Json::Value(Json::arrayValue);
        ASSERT_EQ(kxhost::RunScript(host(), file.string()), kxhost::SCRIPT_DONE) << file;
        IPRWindow* window = GetIprWindowDialog();
        ASSERT_TRUE(window && window->IsOpen());
        if (snapshot) {
            const auto info = window->GetRenderInfo().find("<frametime>");
            shownFrameTime = info == window->GetRenderInfo().end() ? std::string() : info->second;
            HostBitmap* shown = window->Preview().GetShownBitmap();
            ASSERT_TRUE(shown);
            shownWidth = shown->GetWidth();
            shownHeight = shown->GetHeight();
            shownPixels.assign(size_t(shownWidth) * size_t(shownHeight) * 3, 0.0f);
            for (Int32 y = 0; y < shownHeight; ++y)
                shown->GetPixelRow(0, y, shownWidth, shownPixels.data() + size_t(y) * size_t(shownWidth) * 3,
                                   PIXELFORMAT_RGB_FLOAT);
            continue;
        }
        ++shot;
        ASSERT_TRUE(window && window->IsOpen());
        kxhost::DialogRef ref{window->Handle()};
        if (shot == 1) {
            // The host's status bar in shot 1 begins "Time: ": the same strip of this window
            // painted with that text (the text is monospaced, seven pixels a character).
            EXPECT_TRUE(kxhost::BitmapButtonPressed(ref.GuiObject(IPRW_START)));
            auto* bar = static_cast<StatusBarGui*>(ref.GuiObject(IPRW_STATUS));
            const BaseContainer kept = bar->GetStatus();
            BaseContainer status(STATUSBAR_CONTAINER);
            status.SetString(STATUSBAR_TEXT, HostString("Time: "));
            bar->SetStatus(status);
            const fs::path painted = work / "status_reference.png";
            std::string paintError;
            ASSERT_TRUE(kxhost::PaintDialog(ref, painted.string(), paintError)) << paintError;
            bar->SetStatus(kept);
            const QImage reference = QImage(QString::fromStdString(painted.string())).convertToFormat(QImage::Format_RGB32);
            const kxhost::GadgetInfo r = ref.Info(IPRW_STATUS);
            const QImage& shot1 = shots[0].shot;
            ASSERT_EQ(std::make_pair(reference.width(), reference.height()), std::make_pair(shot1.width(), shot1.height()));
            int differing = 0, inked = 0;
            for (int y = r.y + kxhost::kPaintMenuBarHeight; y < r.y + r.height + kxhost::kPaintMenuBarHeight - 4; ++y)
                for (int x = r.x + 4; x < r.x + 4 + 6 * DIALOG_CHAR_WIDTH; ++x) {
                    differing += reference.pixel(x, y) != shot1.pixel(x, y) ? 1 : 0;
                    inked += qRed(reference.pixel(x, y)) > 0x80 ? 1 : 0;
                }
            EXPECT_GT(inked, 20) << "the reference shows no text";
            EXPECT_EQ(differing, 0) << "the status bar of shot 1 does not begin with \"Time: \"";
        }
        if (shot == 3) {
            // One picture-viewer image, the shown picture within one level, with its frame.
            const std::vector<kxhost::ShownPicture> pictures = kxhost::ShownPictures();
            ASSERT_EQ(pictures.size(), 1u);
            const kxhost::ShownPicture& p = pictures[0];
            EXPECT_TRUE(p.entry);
            EXPECT_EQ(p.name, "Snapshot");
            EXPECT_EQ(std::make_tuple(p.frame, p.firstFrame, p.lastFrame), std::make_tuple(0, 0, 0));
            EXPECT_EQ(p.fps, 30);
            ASSERT_FALSE(shownFrameTime.empty()) << "no pass had ended before the snapshot";
            EXPECT_GT(std::atoll(shownFrameTime.c_str()), 0);
            EXPECT_EQ(p.frameTime, std::atoll(shownFrameTime.c_str()));
            ASSERT_EQ(std::make_pair(p.width, p.height), std::make_pair(shownWidth, shownHeight));
            int off = 0;
            for (size_t i = 0; i < size_t(p.width) * size_t(p.height); ++i)
                for (size_t c = 0; c < 3; ++c)
                    if (std::abs(std::lround(shownPixels[i * 3 + c] * 255.0f) - std::lround(p.rgba[i * 4 + c] * 255.0f)) > 1)
                        ++off;
            EXPECT_EQ(off, 0);
        }
        if (shot == kWindowShots) {
            EXPECT_FALSE(kxhost::BitmapButtonPressed(ref.GuiObject(IPRW_START)));
            EXPECT_FALSE(window->IsRunning());
            EXPECT_FALSE(host().ThreadsRunningSince(0));
        }
    }
    EXPECT_EQ(shot, kWindowShots);
    if (IPRWindow* window = GetIprWindowDialog())
        window->Close();
}

// The viewport IPR example: kxhost runs examples/scenes/viewport_ipr_steps.json on ipr.kxd, whose
// active view is 720 x 480 over a (90, 90, 90) background; each view-shot is the view as its last
// drawing left it. The preference page starts with Mixed Rendering off, so the script switches it
// on before the first shot. The same script in this process shows the commands' states.
TEST_F(IprExamples, ViewportSession)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the script's waits are timed for an uninstrumented host";
#endif
    std::string output;
    const int code = RunHost("--profile '" + (work / "profile").string() +
                                 "' --document ipr.kxd --script viewport_ipr_steps.json",
                             work, output);
    ASSERT_EQ(code, 0) << output;
    std::vector<QImage> shots;
    for (int i = 1; i <= 5; ++i) {
        const fs::path file = work / ("vipr_" + std::to_string(i) + ".png");
        QImage image(QString::fromStdString(file.string()));
        ASSERT_FALSE(image.isNull()) << file << "\n" << output;
        if (const char* dir = std::getenv("LW_SCREENSHOT_DIR"))
            image.save(QString::fromStdString((fs::path(dir) / file.filename()).string()));
        shots.push_back(image.convertToFormat(QImage::Format_RGB32));
        ASSERT_EQ(shots.back().width(), 720);
        ASSERT_EQ(shots.back().height(), 480);
    }
    const QRgb background = qRgb(90, 90, 90);
    const auto count = [](const QImage& image, const std::function<bool(QRgb)>& test) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += test(image.pixel(x, y)) ? 1 : 0;
        return n;
    };
    const auto isBackground = [&](QRgb p) { return (p & 0xffffff) == (background & 0xffffff); };
    const auto view = [&](const QImage& image) {
        Picture p;
        p.shot = image;
        p.width = image.width();
        p.height = image.height();
        return p;
    };

    // 1: the red face spans 36-64 % of the view; the transparent sky shows the view's grey.
    double from = 0, to = 0;
    ASSERT_TRUE(RedRun(view(shots[0]), 0.5, from, to)) << "no red face";
    EXPECT_NEAR(from, 0.36, 0.015);
    EXPECT_NEAR(to, 0.64, 0.015);
    EXPECT_GT(count(shots[0], isBackground), 720 * 480 / 10);
    // 2: Mixed Rendering off: the render covers the whole frame.
    EXPECT_EQ(count(shots[1], isBackground), 0);
    ASSERT_TRUE(RedRun(view(shots[1]), 0.5, from, to));
    // 3: the depth AOV has no red.
    EXPECT_EQ(count(shots[2], [](QRgb p) { return IsRed(p); }), 0);
    EXPECT_GT(count(shots[2], [&](QRgb p) { return !isBackground(p); }), 720 * 480 / 10);
    // 4: the face is blue.
    const auto blue = view(shots[3]).Mean(0.40, 0.35, 0.60, 0.65);
    EXPECT_GT(blue[2], 2 * blue[0]) << blue[0] << " " << blue[1] << " " << blue[2];
    // 5: stopped: the bare view.
    EXPECT_EQ(count(shots[4], [&](QRgb p) { return !isBackground(p); }), 0);

    // The same script in this process: restart is enabled while the IPR runs and not after.
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument((work / "ipr.kxd").string(), error)) << error;
    Json::Value steps;
    {
        std::ifstream in(work / "viewport_ipr_steps.json");
        in >> steps;
    }
    Json::Value first(Json::arrayValue), rest(Json::arrayValue);
    for (Json::ArrayIndex i = 0; i < steps.size(); ++i) {
        Json::Value s = steps[i];
        if (s.isMember("view-shot"))
            s["view-shot"] = (work / ("inproc_" + s["view-shot"].asString())).string();
        (i < 2 ? first : rest).append(s);
    }
    const auto run = [&](const Json::Value& part, const char* name) {
        const fs::path file = work / name;
        {
            std::ofstream out(file);
            out << part;
        }
        return kxhost::RunScript(host(), file.string());
    };
    ASSERT_EQ(run(first, "viewport_first.json"), kxhost::SCRIPT_DONE);
    EXPECT_NE(host().QueryCommandState(1040240, &host().ActiveDocument()) & 0x40000000, 0);
    ASSERT_EQ(run(rest, "viewport_rest.json"), kxhost::SCRIPT_DONE);
    EXPECT_EQ(host().QueryCommandState(1040240, &host().ActiveDocument()) & 0x40000000, 0);
}
