// Final renders into the RenderView: the settings of the "RToRV" render, the frame hand-over
// between a render thread and the host's main loop, the host operations that need no IPR, and a
// whole render of a document into the window.
#include "RViewFixture.h"

#include "Hooks.h"
#include "RView/RView.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderContextLock.h"
#include "RenderView/RenderView.h"

#include <kx/render.h>
#include <kxhost/files.h>
#include <kxhost/viewer.h>
#include <lw/lwtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RViewRenderSettings, CopyOfTheDocumentsSettingsRendersIntoTheWindowAndSavesNothing)
{
    BaseContainer settings;
    settings.SetInt32(RENDERSETTING_WIDTH, 200);
    settings.SetInt32(RENDERSETTING_HEIGHT, 100);
    settings.SetInt32(RENDERSETTING_RENDERENGINE, 1023342);
    settings.SetBool(5076, true);
    settings.SetBool(5200, true);
    settings.SetInt32(5041, 7);
    BaseContainer renderer;
    renderer.SetInt32(21001, 64);
    renderer.SetBool(26002, false);

    const BaseContainer copy = MakeRenderViewRenderSettings(settings, renderer, nullptr);
    EXPECT_EQ(copy.GetInt32(RENDERSETTING_RENDERENGINE), 1036219);
    EXPECT_EQ(copy.GetInt32(5016), 1);
    EXPECT_FALSE(copy.GetBool(5076, true));
    EXPECT_FALSE(copy.GetBool(5200, true));
    EXPECT_EQ(copy.GetInt32(RENDERSETTING_WIDTH), 200);
    EXPECT_EQ(copy.GetInt32(RENDERSETTING_HEIGHT), 100);
    EXPECT_EQ(copy.GetInt32(5041), 7);
    EXPECT_FALSE(copy.GetBool(7004, false)) << "no region without the window's";
    const BaseContainer* sub = copy.GetContainer(1036219);
    ASSERT_NE(sub, nullptr);
    EXPECT_TRUE(sub->GetBool(26002, false));
    EXPECT_EQ(sub->GetInt32(26003), 2);
    EXPECT_EQ(sub->GetInt32(21001), 64);
    // The document's own settings stay as they were.
    EXPECT_TRUE(settings.GetBool(5076, false));
    EXPECT_EQ(settings.GetContainer(1036219), nullptr);
}

TEST(RViewRenderSettings, RegionBordersCountThePixelsLeftOut)
{
    struct Case {
        const char* what;
        int32_t region[4]; // left, top, right, bottom (last column and row)
        Int32 borders[4];  // 7005 left, 7006 top, 7007 right, 7008 bottom
    };
    const Case cases[] = {
        {"the whole image", {0, 0, 199, 99}, {0, 0, 0, 0}},
        {"columns 10 to 99", {10, 0, 99, 99}, {10, 0, 100, 0}},
        {"one pixel in a corner", {199, 99, 199, 99}, {199, 99, 0, 0}},
        {"rows 20 to 29", {0, 20, 199, 29}, {0, 20, 0, 70}},
    };
    BaseContainer settings;
    settings.SetInt32(RENDERSETTING_WIDTH, 200);
    settings.SetInt32(RENDERSETTING_HEIGHT, 100);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const BaseContainer copy = MakeRenderViewRenderSettings(settings, BaseContainer(), c.region);
        EXPECT_TRUE(copy.GetBool(7004, false));
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(copy.GetInt32(7005 + i, -1), c.borders[i]) << 7005 + i;
    }
}

class RViewFinalTest : public RViewFixture {
protected:
    void SetUp() override
    {
        RViewFixture::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(host().CallCommand(RVIEW_CMD_OPEN, 0));
        dialog = GetRenderViewDialog();
        window = g_renderViewWindow;
        ASSERT_NE(dialog, nullptr);
        ASSERT_NE(window, nullptr);
        // What the opening posted runs first, so that a frame's begin only waits for itself (a slow
        // first pass of the window, under ThreadSanitizer on two cores, can outlast its wait).
        ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 30000));
    }
    void TearDown() override
    {
        LWTest_SetRenderBucketDelayMs(0);
        ui().SetMainLoopBlocked(false);
        if (frame.valid())
            frame.wait();
        EndRenderViewRender();
        RViewFixture::TearDown();
    }

    // Begins a frame on a render thread, as the render video post does.
    void BeginOnRenderThread(int32_t width, int32_t height)
    {
        std::vector<RenderViewAOV> aovs(1);
        aovs[0].name = "Beauty";
        aovs[0].pixelType = 1;
        frame = std::async(std::launch::async,
                           [=] { return RView::BeginFinalFrame(aovs, width, height, 16, 1.0f); });
    }
    static bool Ready(const std::future<bool>& f)
    {
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    bool AssertionReported() const
    {
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    // The cube example as the active document, in the test's own folder.
    void LoadCube()
    {
        const std::filesystem::path folder = m_profile / "scene";
        std::filesystem::create_directories(folder);
        const std::filesystem::path scene = folder / "cube.kxd";
        std::filesystem::copy_file(std::filesystem::path(LW_TEST_FIXTURES_DIR) / "kxd" / "cube_three_aovs.kxd", scene);
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(scene.string(), error)) << error;
    }

    RViewDialog* dialog = nullptr;
    RenderView* window = nullptr;
    std::future<bool> frame;
};

TEST_F(RViewFinalTest, BlockedMainLoopTimesTheFrameOutAndTheNextFrameBeginsWithItsOwnSerial)
{
    const uint64_t serial = dialog->FrameSerial().load();
    const auto waitForSerial = [&](uint64_t n) {
        for (int i = 0; i < 400 && dialog->FrameSerial().load() != n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The event follows the serial at once.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return dialog->FrameSerial().load() == n;
    };
    ui().SetMainLoopBlocked(true);
    BeginOnRenderThread(100, 50);
    ASSERT_TRUE(waitForSerial(serial + 1));
    EXPECT_TRUE(dialog->IsFinalRenderRunning());
    EXPECT_FALSE(frame.get()) << "4 s without the main loop";
    EXPECT_FALSE(dialog->IsFinalRenderRunning());

    // The next frame posts its event behind the stale one of the frame that timed out.
    BeginOnRenderThread(64, 32);
    ASSERT_TRUE(waitForSerial(serial + 2));
    ui().SetMainLoopBlocked(false);
    ASSERT_TRUE(RunLoopUntil([&] { return Ready(frame); }, 3000));
    EXPECT_TRUE(frame.get());
    EXPECT_EQ(dialog->FrameSerial().load(), serial + 2);
    EXPECT_TRUE(dialog->IsFinalRenderRunning());
    EXPECT_EQ(window->GetFramebuffer().renderWidth, 64);
    EXPECT_EQ(window->GetFramebuffer().renderHeight, 32);
    // Only the current frame's answer set the condition: nothing is left set for the next one.
    EXPECT_FALSE(dialog->GetFrameBeginCondition().Wait(0.2));

    RView::EndFinalFrame({{"<frame>", "3"}});
    EXPECT_FALSE(dialog->IsFinalRenderRunning());
    EXPECT_EQ(dialog->RenderInfo().at("<frame>"), "3");
}

TEST_F(RViewFinalTest, BeautyBlocksPassThroughTheLooksAsTheWholeGradedFrame)
{
    const std::string look = "2 1 0.5";
    dialog->LooksData().assign(look.begin(), look.end());
    dialog->LooksStrength() = 1.0;
    dialog->FrameNumber() = 7;
    std::vector<RenderViewAOV> aovs(2);
    aovs[0].name = "Beauty";
    aovs[0].pixelType = 1;
    aovs[1].name = "Depth";
    aovs[1].pixelType = 5;
    frame = std::async(std::launch::async, [=] { return RView::BeginFinalFrame(aovs, 32, 16, 16, 1.0f); });
    ASSERT_TRUE(RunLoopUntil([&] { return Ready(frame); }, 5000));
    ASSERT_TRUE(frame.get());

    const std::vector<float> grey(4 * 2 * 4, 0.5f);
    RenderViewAOV block = aovs[0];
    block.data = grey.data();
    RView::WriteAovBlock(block, 2, 1, 4, 2, 4);
    block = aovs[1];
    block.data = grey.data();
    RView::WriteAovBlock(block, 0, 0, 4, 2, 4);

    const std::vector<kxhost::LooksCall> calls = kxhost::LooksCalls();
    ASSERT_EQ(calls.size(), 1u) << "only the Beauty is graded";
    EXPECT_EQ(calls[0].width, 32);
    EXPECT_EQ(calls[0].height, 16);
    EXPECT_EQ(calls[0].count, 512);
    EXPECT_EQ(calls[0].frame, 7);
    EXPECT_EQ(calls[0].strength, 1.0);
    int32_t w = 0, h = 0;
    LWVector4* beauty = window->LockAovBuffer("Beauty", w, h);
    ASSERT_NE(beauty, nullptr);
    ASSERT_EQ(w, 32);
    const LWVector4 inside = beauty[1 * 32 + 2], outside = beauty[0];
    window->UnlockAovBuffer("Beauty", false);
    EXPECT_EQ(inside.x, 1.0f);
    EXPECT_EQ(inside.y, 0.5f);
    EXPECT_EQ(inside.z, 0.25f);
    EXPECT_EQ(outside.x, 0.0f);
    LWVector4* depth = window->LockAovBuffer("Depth", w, h);
    ASSERT_NE(depth, nullptr);
    const float raw = depth[0].x;
    window->UnlockAovBuffer("Depth", false);
    EXPECT_EQ(raw, 0.5f);
    RView::EndFinalFrame({});
}

// The dialog hidden and shown again while a final frame's blocks arrive: attaching the window
// again must neither rebuild its buffers under the render threads nor wipe what they wrote.
TEST_F(RViewFinalTest, HidingAndShowingDuringAFinalFrameKeepsItsBlocks)
{
    std::vector<RenderViewAOV> aovs(2);
    aovs[0].name = "Beauty";
    aovs[0].pixelType = 1;
    aovs[1].name = "Depth";
    aovs[1].pixelType = 5;
    frame = std::async(std::launch::async, [=] { return RView::BeginFinalFrame(aovs, 64, 32, 16, 1.0f); });
    ASSERT_TRUE(RunLoopUntil([&] { return Ready(frame); }, 5000));
    ASSERT_TRUE(frame.get());

    const std::vector<float> ones(16 * 16 * 4, 1.0f);
    RenderViewAOV beauty = aovs[0], depth = aovs[1];
    beauty.data = ones.data();
    depth.data = ones.data();
    RView::WriteAovBlock(beauty, 0, 0, 16, 16, 16);

    std::atomic<bool> stop{false};
    // Small blocks: the render threads look their buffers up as often as they can.
    std::thread writer([&] {
        while (!stop.load())
            for (int y = 16; y < 32; ++y)
                for (int x = 48; x < 64; ++x) {
                    RView::WriteAovBlock(beauty, x, y, 1, 1, 1);
                    RView::WriteAovBlock(depth, x, y, 1, 1, 1);
                }
    });
    RViewUserArea& area = dialog->GetUserArea();
    bool attached = true;
    for (int i = 0; i < 25 && attached; ++i) {
        ui().SendDialogMessage(RVIEW_CMD_OPEN, BaseContainer(DLGMSG_HIDDEN));
        ui().SendDialogMessage(RVIEW_CMD_OPEN, BaseContainer(DLGMSG_VISIBLE));
        attached = RunLoopUntil([&] { return area.GetHostWidget() && !area.IsFramePending(); }, 2000);
    }
    stop = true;
    writer.join();
    ASSERT_TRUE(attached);

    const Framebuffer& record = window->GetFramebuffer();
    ASSERT_EQ(record.aovs.size(), 2u);
    EXPECT_EQ(record.renderWidth, 64);
    const auto at = [&](const char* name, int x, int y) {
        int32_t w = 0, h = 0;
        LWVector4* data = window->LockAovBuffer(name, w, h);
        const float v = data && w == 64 && h == 32 ? data[size_t(y) * 64 + size_t(x)].x : -1.0f;
        window->UnlockAovBuffer(name, false);
        return v;
    };
    EXPECT_EQ(at("Beauty", 0, 0), 1.0f) << "the block written before the dialog was hidden";
    EXPECT_EQ(at("Beauty", 63, 31), 1.0f);
    EXPECT_EQ(at("Depth", 48, 16), 1.0f);
    EXPECT_EQ(at("Beauty", 20, 0), 0.0f);
    RView::EndFinalFrame({});
}

// A quitting host that frees the dialog (command 1038666) before the render command (1038668),
// here while the render thread waits for its frame to begin: the render ends before the dialog
// goes, and the thread touches no freed dialog.
TEST_F(RViewFinalTest, QuittingWhileAFrameWaitsToBeginEndsTheRenderFirst)
{
    LoadCube();
    // The dialog's own events first: the main loop then only answers the render.
    ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 30000));
    const uint64_t serial = dialog->FrameSerial().load();
    ASSERT_TRUE(host().CallCommand(RVIEW_CMD_RENDER, 0));
    // The main loop runs until the frame's begin is asked for, then takes nothing more.
    ASSERT_TRUE(RunLoopUntil(
        [&] {
            const bool asked = dialog->FrameSerial().load() != serial;
            if (asked)
                ui().SetMainLoopBlocked(true);
            return asked;
        },
        60000))
        << host().ConsoleText();
    ASSERT_TRUE(IsRenderViewRenderRunning());

    host().FreePluginInstance(RVIEW_CMD_OPEN);
    EXPECT_EQ(GetRenderViewDialog(), nullptr);
    EXPECT_FALSE(IsRenderViewRenderRunning()) << "ended with the dialog";
    dialog = nullptr;
    host().FreePluginInstances();
}

// A frame's end keeps its render info as the session's, under the data lock, and hands it to the
// main thread: snapshots sent meanwhile read it while render threads end frames.
TEST_F(RViewFinalTest, RenderInfoOfFrameEndsIsReadBySnapshotsMeanwhile)
{
    const float pixel[4] = {0.5f, 0.5f, 0.5f, 1.0f};
    // Many values: copying the map takes long enough for snapshots to meet it.
    std::map<std::string, std::string> info;
    for (int i = 0; i < 300; ++i)
        info["<note" + std::to_string(i) + ">"] = std::string(40, 'x');
    std::atomic<bool> done{false};
    std::thread render([&] {
        for (int i = 1; i <= 40; ++i) {
            info["<frametime>"] = std::to_string(i);
            RView::EndFinalFrame(info);
        }
        done = true;
    });
    while (!done.load())
        dialog->SendSnapshotToHost(pixel, 1, 1, 1);
    render.join();
    dialog->SendSnapshotToHost(pixel, 1, 1, 1);
    const std::vector<kxhost::ShownPicture> shown = kxhost::ShownPictures();
    ASSERT_FALSE(shown.empty());
    // With the active document the snapshot is a render entry of its frame, with the frame time.
    EXPECT_TRUE(shown.back().entry);
    EXPECT_EQ(shown.back().name, "Snapshot");
    EXPECT_EQ(shown.back().frameTime, 40);
    EXPECT_GT(MainThreadQueueSize(), 0u) << "handed to the main thread";
    EXPECT_TRUE(RunLoopUntil([] { return MainThreadQueueSize() == 0; }, 30000));
    EXPECT_EQ(dialog->RenderInfo().at("<frametime>"), "40");
}

TEST_F(RViewFinalTest, PicksAreRefusedWithoutIprAndNothingIsLocked)
{
    LWScene* scene = reinterpret_cast<LWScene*>(this);
    LWCamera* camera = reinterpret_cast<LWCamera*>(this);
    EXPECT_FALSE(dialog->LockRendererForPick(scene, camera, 10, 10));
    EXPECT_EQ(scene, nullptr);
    EXPECT_EQ(camera, nullptr);
    EXPECT_FALSE(IsRenderContextLocked());
    // Without a lock: unlocking does nothing, rendering is an internal error.
    dialog->UnlockRendererAfterPick();
    EXPECT_FALSE(AssertionReported());
    EXPECT_FALSE(dialog->RenderPickFrame(nullptr, nullptr));
    EXPECT_TRUE(AssertionReported());
}

TEST_F(RViewFinalTest, NotesTokensJoinTheListWhichIsThenSortedWhole)
{
    std::vector<std::string> tokens;
    dialog->AppendNotesTokens(tokens);
    EXPECT_EQ(tokens, (std::vector<std::string>{"<camera>", "<exporttime>", "<frame>", "<frametime>", "<rendersetting>",
                                                "<rendertime>", "<scene>", "<scenetime>", "<take>"}));
    std::vector<std::string> mine{"<zebra>", "<apple>"};
    dialog->AppendNotesTokens(mine);
    ASSERT_EQ(mine.size(), 11u);
    EXPECT_EQ(mine.front(), "<apple>");
    EXPECT_EQ(mine.back(), "<zebra>");
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
}

TEST_F(RViewFinalTest, SnapshotGoesToThePictureViewerAsColourRows)
{
    // A 3 x 2 RGBA image: the viewer keeps the colours, alpha is not part of a 96-bit bitmap.
    std::vector<float> pixels;
    for (int i = 0; i < 6; ++i)
        pixels.insert(pixels.end(), {0.1f * float(i), 0.5f, 2.0f + float(i), 0.25f});
    dialog->SendSnapshotToHost(nullptr, 3, 2, 1);
    dialog->SendSnapshotToHost(pixels.data(), 0, 2, 1);
    dialog->SendSnapshotToHost(pixels.data(), 3, -1, 1);
    EXPECT_TRUE(kxhost::ShownPictures().empty());

    dialog->SendSnapshotToHost(pixels.data(), 3, 2, 1);
    const std::vector<kxhost::ShownPicture> shown = kxhost::ShownPictures();
    ASSERT_EQ(shown.size(), 1u);
    ASSERT_EQ(shown[0].width, 3);
    ASSERT_EQ(shown[0].height, 2);
    ASSERT_EQ(shown[0].rgba.size(), 24u);
    for (size_t p = 0; p < 6; ++p)
        for (size_t c = 0; c < 3; ++c)
            EXPECT_FLOAT_EQ(shown[0].rgba[p * 4 + c], pixels[p * 4 + c]) << p << ", " << c;
}

// A document with three AOVs (Beauty, Depth, Position) rendered into the window by command 1038668.
TEST_F(RViewFinalTest, RenderOfTheDocumentFillsEachBufferFromItsOwnChannelWithOutlinesWhileItRuns)
{
    const std::filesystem::path folder = m_profile / "scene";
    std::filesystem::create_directories(folder);
    const std::filesystem::path scene = folder / "cube.kxd";
    // The cube example with its Position AOV in the Multi-Pass output too.
    std::filesystem::copy_file(std::filesystem::path(LW_TEST_FIXTURES_DIR) / "kxd" / "cube_three_aovs.kxd", scene);
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument(scene.string(), error)) << error;

    LWTest_SetRenderBucketDelayMs(150);
    ASSERT_TRUE(host().CallCommand(RVIEW_CMD_RENDER, 0));
    EXPECT_TRUE(IsRenderViewRenderRunning());
    std::string status;
    int32_t value = -1;
    ASSERT_TRUE(dialog->GetStatus(status, value));
    EXPECT_EQ(status, "Preparing...");

    // A second render while this one runs asks first; "no" leaves it alone.
    kxhost::SetQuestionAnswer(false);
    EXPECT_FALSE(host().CallCommand(RVIEW_CMD_RENDER, 0));
    EXPECT_EQ(kxhost::Questions().size(), 1u);
    EXPECT_TRUE(IsRenderViewRenderRunning());

    ASSERT_TRUE(RunLoopUntil([&] { return !window->GetBuckets().empty(); }, 60000)) << host().ConsoleText();
    EXPECT_TRUE(dialog->IsFinalRenderRunning());
    ASSERT_TRUE(RunLoopUntil([] { return !IsRenderViewRenderRunning(); }, 120000)) << host().ConsoleText();
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(window->GetBuckets().empty());
    EXPECT_FALSE(dialog->IsFinalRenderRunning());
    EXPECT_FALSE(std::filesystem::exists(folder / "render" / "cube.exr")) << "nothing is saved";
    EXPECT_FALSE(dialog->RenderInfo().empty());

    const std::vector<RenderViewAOV>& aovs = window->GetFramebuffer().aovs;
    ASSERT_EQ(aovs.size(), 3u);
    EXPECT_EQ(aovs[0].name, "Beauty");
    EXPECT_EQ(aovs[1].name, "Depth");
    EXPECT_EQ(aovs[2].name, "Position");

    // Each buffer holds its own AOV: the cube's front face covers columns 96-223 x rows 56-183,
    // at z = -100, 500 units in front of the camera.
    const auto at = [&](const char* name, int x, int y) {
        int32_t w = 0, h = 0;
        LWVector4* data = window->LockAovBuffer(name, w, h);
        LWVector4 v{-1.0f, -1.0f, -1.0f, -1.0f};
        EXPECT_EQ(w, 320) << name;
        EXPECT_EQ(h, 240) << name;
        if (data && x < w && y < h)
            v = data[size_t(y) * size_t(w) + size_t(x)];
        window->UnlockAovBuffer(name, false);
        return v;
    };
    for (auto [x, y] : {std::pair{96, 56}, std::pair{160, 120}, std::pair{223, 183}}) {
        SCOPED_TRACE(testing::Message() << x << ", " << y);
        const LWVector4 beauty = at("Beauty", x, y);
        EXPECT_NEAR(beauty.x, 0.3820f, 0.01f);
        EXPECT_NEAR(beauty.y, 0.0728f, 0.01f);
        EXPECT_NEAR(beauty.z, 0.0248f, 0.01f);
        EXPECT_EQ(beauty.w, 1.0f);
        EXPECT_NEAR(at("Depth", x, y).x, 500.0f, 1.0f);
        // World positions (0.64 px a unit) times the Position AOV's scale (0.5, 2, 4).
        const LWVector4 position = at("Position", x, y);
        EXPECT_NEAR(position.x, 0.5f * (float(x) + 0.5f - 160.0f) / 0.64f, 1.0f);
        EXPECT_NEAR(position.y, 2.0f * (120.0f - float(y) - 0.5f) / 0.64f, 4.0f);
        EXPECT_NEAR(position.z, 4.0f * -100.0f, 1.0f);
    }
    const LWVector4 background = at("Beauty", 10, 10);
    EXPECT_EQ(background.x, 0.0f);
    EXPECT_EQ(background.w, 0.0f);
}

} // namespace
