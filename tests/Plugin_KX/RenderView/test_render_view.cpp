// The RenderView window's frame API: blocks into the live buffers, refused blocks, the AOV name
// index, the region, the scale modes of a frame, the host's actions, the bucket list and the
// hand-over of blocks written on render threads.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewParts.h"

#include "support/LogCapture.h"

#include <lw/lwcore.h>

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QToolBar>

#include <gtest/gtest.h>

#include <atomic>
#include <cfloat>
#include <cmath>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

RenderViewAOV Aov(const std::string& name, int32_t pixelType, bool hidden = false)
{
    RenderViewAOV aov;
    aov.name = name;
    aov.pixelType = pixelType;
    aov.hidden = hidden;
    return aov;
}

// Debug-level lines reach the capture only while the reporting level lets them through.
class DebugLog {
public:
    DebugLog() : m_level(LW_Log_GetReportingLevel())
    {
        LW_Log_SetReportingLevel(LW_LOG_DEBUG);
        capture.Attach();
    }
    ~DebugLog() { LW_Log_SetReportingLevel(m_level); }
    LogCapture capture;

private:
    int m_level;
};

void Fill(RenderViewBuffer& buffer, const LWVector4& value)
{
    std::lock_guard<std::mutex> lock(buffer.mutex);
    std::fill(buffer.pixels.begin(), buffer.pixels.end(), value);
}

const LWVector4 kSentinel{9.0f, 9.0f, 9.0f, 9.0f};

class RenderViewFrame : public ::testing::Test {
protected:
    void Begin(const std::vector<RenderViewAOV>& aovs, int32_t w = 32, int32_t h = 16)
    {
        window.BeginFrame(aovs, w, h, 16, true, false, 1.0f);
    }
    RenderViewBuffer& Live(size_t i) { return window.GetFramebuffer().liveBuffers[i]; }
    // A frame of w x h with a "Z" buffer of distances, its first columns written with d (rows of
    // d.size() / h values), shown: the view's picture once it is drawn.
    QImage ShowDistances(int32_t w, int32_t h, const std::vector<float>& d)
    {
        RenderViewAOV z = Aov("Z", 5);
        z.distances = true;
        Begin({Aov("Beauty", 1), z}, w, h);
        const int32_t written = int32_t(d.size()) / h;
        window.WriteBlockToBuffer(1, 0, 0, written, h, written, 5, d.data());
        window.setCurrentBuffer(1);
        QCoreApplication::processEvents();
        NewLWFrameBuffer* view = window.GetUi().view;
        EXPECT_TRUE(QTest::qWaitFor([&] { return !view->IsUpdatePending(); }, 5000));
        return view->GetImage();
    }

    RenderView window;
};

TEST_F(RenderViewFrame, BlocksOfEachPixelTypeLandInTheirRectangle)
{
    Begin({Aov("Beauty", 1)});
    // A 3 x 2 block at (2, 1), source rows 4 pixels apart: the fourth source pixel of a row is
    // padding that must not be copied.
    const std::vector<float> rgba = {1, 2, 3, 4,    5, 6, 7, 8,    9, 10, 11, 12,  -1, -1, -1, -1,
                                     13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, -1, -1, -1, -1};
    const std::vector<float> rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, -1, -1, -1, 10, 11, 12, 13, 14, 15, 16, 17, 18, -1, -1, -1};
    const std::vector<float> scalar = {0.25f, 0.5f, 0.75f, -1, 1.0f, 2.0f, 3.0f, -1};
    auto p = [](float x, float y, float z, float w) { return LWVector4{x, y, z, w}; };
    struct Case {
        const char* what;
        int32_t pixelType;
        const float* data;
        std::vector<LWVector4> want; // the block's six pixels, rows from the top
    };
    const std::vector<Case> cases = {
        {"rgba", 1, rgba.data(),
         {p(1, 2, 3, 4), p(5, 6, 7, 8), p(9, 10, 11, 12), p(13, 14, 15, 16), p(17, 18, 19, 20), p(21, 22, 23, 24)}},
        {"rgb", 3, rgb.data(),
         {p(1, 2, 3, 1), p(4, 5, 6, 1), p(7, 8, 9, 1), p(10, 11, 12, 1), p(13, 14, 15, 1), p(16, 17, 18, 1)}},
        {"scalar", 5, scalar.data(),
         {p(0.25f, 0.25f, 0.25f, 1), p(0.5f, 0.5f, 0.5f, 1), p(0.75f, 0.75f, 0.75f, 1), p(1, 1, 1, 1), p(2, 2, 2, 1),
          p(3, 3, 3, 1)}},
        {"unknown type", 7, rgba.data(), std::vector<LWVector4>(6, kSentinel)},
        {"rgba null", 1, nullptr, std::vector<LWVector4>(6, p(0, 0, 0, 0))},
        {"rgb null", 3, nullptr, std::vector<LWVector4>(6, p(0, 0, 0, 1))},
        {"scalar null", 5, nullptr, std::vector<LWVector4>(6, p(0, 0, 0, 1))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RenderViewBuffer& buffer = Live(0);
        Fill(buffer, kSentinel);
        window.AddBucket(2, 1, 3, 2);
        window.WriteBlockToBuffer(0, 2, 1, 3, 2, 4, c.pixelType, c.data);
        for (int32_t y = 0; y < buffer.height; ++y)
            for (int32_t x = 0; x < buffer.width; ++x) {
                const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
                const LWVector4 want = inside ? c.want[size_t((y - 1) * 3 + (x - 2))] : kSentinel;
                const LWVector4& got = buffer.pixels[size_t(y * buffer.width + x)];
                ASSERT_EQ(got, want) << "pixel " << x << ", " << y;
            }
        // Even a block of an unknown type finishes its bucket.
        EXPECT_TRUE(window.GetBuckets().empty());
    }
}

TEST_F(RenderViewFrame, BlocksOutsideTheBufferOrMalformedAreDropped)
{
    Begin({Aov("Beauty", 1)});
    ASSERT_EQ(Live(0).width, 32);
    ASSERT_EQ(Live(0).height, 16);
    const std::vector<float> data(size_t(40) * 40 * 4, 0.5f);
    struct Case {
        const char* what;
        int32_t x, y, w, h, stride;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"x + w = width", 28, 0, 4, 2, 4, true},
        {"y + h = height", 0, 14, 2, 2, 2, true},
        {"one column more", 29, 0, 4, 2, 4, false},
        {"one row more", 0, 15, 2, 2, 2, false},
        {"negative x", -1, 0, 4, 2, 4, false},
        {"negative y", 0, -1, 4, 2, 4, false},
        {"zero width", 0, 0, 0, 2, 4, false},
        {"zero height", 0, 0, 4, 0, 4, false},
        {"stride below width", 0, 0, 4, 2, 3, false},
        {"x + w wraps", 2147483600, 0, 100, 1, 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DebugLog log;
        Fill(Live(0), kSentinel);
        window.ClearBuckets();
        window.AddBucket(c.x, c.y, c.w, c.h);
        window.WriteBlockToBuffer(0, c.x, c.y, c.w, c.h, c.stride, 1, data.data());
        const size_t written = size_t(std::count(Live(0).pixels.begin(), Live(0).pixels.end(),
                                                 LWVector4{0.5f, 0.5f, 0.5f, 0.5f}));
        if (c.accepted) {
            EXPECT_EQ(written, size_t(c.w) * size_t(c.h));
            EXPECT_TRUE(window.GetBuckets().empty());
            EXPECT_FALSE(log.capture.Has("RenderView: Invalid Dimensions"));
        } else {
            EXPECT_EQ(written, 0u);
            EXPECT_EQ(window.GetBuckets().size(), 1u) << "a dropped block keeps its bucket";
            EXPECT_TRUE(log.capture.Has("RenderView: Invalid Dimensions", LW_LOG_DEBUG));
        }
    }
}

TEST_F(RenderViewFrame, BlocksFindTheirBufferByName)
{
    const float one[4] = {1, 1, 1, 1};
    {
        // No frame yet: every block is dropped.
        DebugLog log;
        window.WriteAovBlockByName("Beauty", 0, 0, 1, 1, 1, 1, one);
        EXPECT_TRUE(log.capture.Has("RenderView: Invalid configuration", LW_LOG_DEBUG));
    }
    Begin({Aov("Beauty", 1), Aov("Depth", 5), Aov("Beauty", 1)});
    EXPECT_EQ(window.FindAovIndexByName(std::string("Beauty")), 2) << "the later duplicate wins";
    EXPECT_EQ(window.FindAovIndexByName("Depth"), 1);
    EXPECT_EQ(window.FindAovIndexByName("Missing"), -1);
    EXPECT_EQ(window.FindAovIndexByName(static_cast<const char*>(nullptr)), -1);

    for (size_t i = 0; i < 3; ++i)
        Fill(Live(i), kSentinel);
    RenderViewAOV block = Aov("Beauty", 1);
    block.data = one;
    window.WriteAovBlock(block, 0, 0, 1, 1, 1);
    EXPECT_EQ(Live(2).pixels[0], (LWVector4{1, 1, 1, 1}));
    EXPECT_EQ(Live(0).pixels[0], kSentinel);

    DebugLog log;
    block.name = "Missing";
    window.WriteAovBlock(block, 0, 0, 1, 1, 1);
    EXPECT_TRUE(log.capture.Has("RenderView: Invalid configuration", LW_LOG_DEBUG));
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(Live(i).pixels[0], kSentinel);
}

TEST_F(RenderViewFrame, ComboListsVisibleAovsAndKeepsTheSelectionByName)
{
    Begin({Aov("Beauty", 1), Aov("Noisy", 1, true), Aov("Depth", 5)});
    QComboBox* combo = window.GetUi().aovCombo;
    ASSERT_EQ(combo->count(), 2);
    EXPECT_EQ(combo->itemText(1), "Depth");
    combo->setCurrentIndex(1);
    EXPECT_EQ(window.GetFramebuffer().currentAov, 2);
    EXPECT_EQ(window.GetUi().view->GetCurrentBuffer(), &Live(2));

    Begin({Aov("Depth", 5), Aov("Beauty", 1)});
    EXPECT_EQ(combo->currentText(), "Depth");
    EXPECT_EQ(window.GetFramebuffer().currentAov, 0);

    // A selection past the new list returns to the first buffer.
    window.setCurrentBuffer(1);
    Begin({Aov("Alpha", 5)});
    EXPECT_EQ(window.GetFramebuffer().currentAov, 0);
    window.setCurrentBuffer(-3);
    EXPECT_EQ(window.GetFramebuffer().currentAov, 0);
}

TEST_F(RenderViewFrame, RegionWithoutARegionItemIsTheWholeFrame)
{
    Begin({Aov("Beauty", 1)}, 40, 20);
    EXPECT_FALSE(window.IsRegionEnabled());
    int32_t left = -7, right = -7, top = -7, bottom = -7;
    window.GetRegion(left, right, top, bottom);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(right, 39);
    EXPECT_EQ(top, 0);
    EXPECT_EQ(bottom, 19);
}

TEST_F(RenderViewFrame, KeepScaleFalseShowsOriginalSizeAndKeepsTheRequestedMode)
{
    window.SetRequestedScaleMode(1);
    window.GetFramebuffer().fixedPercent = 50.0;
    window.BeginFrame({Aov("Beauty", 1)}, 64, 32, 16, true, false, 1.0f);
    EXPECT_EQ(window.GetAppliedScaleMode(), 0);
    EXPECT_EQ(window.GetRequestedScaleMode(), 1);
    EXPECT_EQ(Live(0).width, 64);

    window.BeginFrame({Aov("Beauty", 1)}, 64, 32, 16, true, true, 1.0f);
    EXPECT_EQ(window.GetAppliedScaleMode(), 1);
    EXPECT_EQ(Live(0).width, 32) << "the buffers follow the applied mode";
    EXPECT_EQ(Live(0).height, 16);
}

TEST_F(RenderViewFrame, StatusShowsTextAndProgress)
{
    const RenderViewUi& ui = window.GetUi();
    window.SetStatus("Rendering", 40);
    EXPECT_FALSE(ui.statusLabel->isHidden());
    EXPECT_EQ(ui.statusLabel->text(), "Rendering");
    EXPECT_FALSE(ui.progressBar->isHidden());
    EXPECT_EQ(ui.progressBar->value(), 40);
    window.SetStatus("Saving", 0);
    EXPECT_TRUE(ui.progressBar->isHidden());
    window.SetStatus("", 70);
    EXPECT_TRUE(ui.statusLabel->isHidden());
    EXPECT_TRUE(ui.progressBar->isHidden());
    EXPECT_EQ(ui.statusLabel->text(), "");
}

TEST_F(RenderViewFrame, BucketsLiveUntilTheirBlockOrTheFrameEnds)
{
    Begin({Aov("Beauty", 1)});
    window.AddBucket(0, 0, 16, 16);
    window.AddBucket(16, 0, 16, 16);
    window.AddBucket(0, 0, 16, 16);
    ASSERT_EQ(window.GetBuckets().size(), 3u);
    EXPECT_EQ(window.GetBuckets()[0].color, 0xECEFF1u);

    window.WriteBlockToBuffer(0, 0, 0, 16, 16, 16, 1, nullptr);
    auto buckets = window.GetBuckets();
    ASSERT_EQ(buckets.size(), 2u) << "only the first equal bucket goes";
    EXPECT_EQ(buckets[0].x, 16);
    EXPECT_EQ(buckets[1].x, 0);

    window.RemoveBucket(16, 0, 16, 16);
    EXPECT_EQ(window.GetBuckets().size(), 1u);
    window.EndFrame();
    EXPECT_TRUE(window.GetBuckets().empty());
}

class ScaledStyle : public RenderViewStyleProvider {
public:
    float GetUiScale() const override { return 1.5f; }
};

TEST(RenderViewWindow, BuildsItsWidgetsAtTheProvidersScale)
{
    ScaledStyle style;
    RenderView window(nullptr, Qt::WindowFlags(), &style);
    const RenderViewUi& ui = window.GetUi();
    EXPECT_FLOAT_EQ(window.GetUiScale(), 1.5f);
    EXPECT_EQ(ui.toolBar->minimumHeight(), 45);
    // 13 x 1.5 = 19.5, truncated.
    EXPECT_EQ(ui.statusButton->minimumHeight(), 19);
    EXPECT_EQ(ui.statusButton->maximumHeight(), 19);
    EXPECT_EQ(ui.settingsPanel->minimumWidth(), 450);
    EXPECT_EQ(ui.settingsPanel->maximumWidth(), 450);
    // Its height follows the notes' font.
    EXPECT_EQ(ui.snapshotLabelWidget->minimumWidth(), 450);
    EXPECT_EQ(ui.snapshotLabelWidget->maximumWidth(), 450);
    EXPECT_EQ(ui.progressBar->maximumSize(), QSize(255, 24));
    EXPECT_EQ(ui.snapshotList->minimumSize(), QSize(300, 187));
    EXPECT_EQ(window.centralWidget(), ui.centralWidget);
    EXPECT_EQ(ui.view->parentWidget(), ui.centralWidget);
    EXPECT_EQ(ui.view->GetFramebuffer(), &window.GetFramebuffer());

    RenderView plain;
    EXPECT_FLOAT_EQ(plain.GetUiScale(), 1.0f);
    EXPECT_EQ(plain.GetUi().toolBar->minimumHeight(), 30);
    EXPECT_EQ(plain.GetUi().statusButton->maximumHeight(), 13);
    EXPECT_EQ(plain.GetUi().settingsPanel->maximumWidth(), 300);
}

class RecordingHost : public RenderViewHost {
public:
    bool SupportsFinalRender() override { return finalRender; }
    bool CanStopFinalRender() override { return canStop; }
    bool GetCustomSnapshotActionName(std::string& name) override
    {
        name = "Send to Viewer";
        return true;
    }
    bool finalRender = true;
    bool canStop = false;
};

TEST_F(RenderViewFrame, HostAnswersDecideTheRenderActions)
{
    const RenderViewUi& ui = window.GetUi();
    const std::vector<QAction*> others = {ui.startStopIpr,   ui.refreshIpr,  ui.bucketRendering, ui.useRt,
                                          ui.lockCamera,     ui.clay,        ui.samples,         ui.undersampling,
                                          ui.clickToFocus,   ui.freezeGeometry, ui.freezeTessellation,
                                          ui.autoFreezeTessellation, ui.showBeforeDenoise};
    auto expectOthersHidden = [&] {
        for (QAction* a : others)
            EXPECT_FALSE(a->isVisible()) << a->text().toStdString();
    };

    window.SetHost(nullptr);
    EXPECT_EQ(window.GetHost(), nullptr);
    EXPECT_FALSE(ui.render->isVisible());
    EXPECT_FALSE(ui.customSnapshot->isVisible());
    expectOthersHidden();

    for (bool canStop : {false, true}) {
        SCOPED_TRACE(canStop ? "can stop" : "cannot stop");
        RecordingHost host;
        host.canStop = canStop;
        window.SetHost(&host);
        EXPECT_EQ(ui.view->GetHost(), &host);
        EXPECT_TRUE(ui.render->isVisible());
        EXPECT_EQ(ui.render->isCheckable(), canStop);
        EXPECT_TRUE(ui.customSnapshot->isVisible());
        EXPECT_EQ(ui.customSnapshot->text(), "Send to Viewer");
        expectOthersHidden();
        window.SetHost(nullptr);
        EXPECT_FALSE(ui.render->isVisible()) << "the host went away";
    }
}

// A "Z" depth AOV holds distances far past 1 and misses at FLT_MAX: the view spreads them over
// the buffer's range of hits (nearest black, farthest white, misses white, pixels no block has
// reached black), and the buffer keeps the distances.
TEST_F(RenderViewFrame, DistancesAreShownOverTheBuffersRangeOfHits)
{
    // Columns 0..47 a ramp from 417 to 1417, 48..55 misses (one blended just below FLT_MAX),
    // 56..63 never written.
    std::vector<float> d(size_t(56) * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 56; ++x)
            d[size_t(y * 56 + x)] = x < 48 ? 417.0f + 1000.0f * float(x) / 47.0f : x == 48 ? FLT_MAX * 0.9f : FLT_MAX;
    const QImage image = ShowDistances(64, 16, d);
    ASSERT_EQ(image.size(), QSize(64, 16));
    auto grey = [&](int x) { return qRed(image.pixel(x, 8)); };
    EXPECT_EQ(grey(0), 0);
    EXPECT_EQ(grey(47), 255);
    EXPECT_EQ(grey(48), 255);
    EXPECT_EQ(grey(55), 255);
    EXPECT_EQ(grey(60), 0);
    std::set<int> levels;
    for (int x = 1; x < 48; ++x) {
        EXPECT_GE(grey(x), grey(x - 1)) << x;
        levels.insert(grey(x));
    }
    EXPECT_GT(levels.size(), 20u);
    EXPECT_FLOAT_EQ(Live(1).pixels[47].x, 1417.0f);
}

// A face seen head on lies at one distance, give or take the float noise of its hit positions:
// it shows one even grey between the black of pixels not reached and the white of the misses,
// not that noise stretched over black..white.
TEST_F(RenderViewFrame, AFaceAtOneDistanceShowsOneEvenGrey)
{
    // Columns 0..23 the face (417 and its neighbours a few float steps away), 24..27 misses,
    // 28..31 never written.
    std::vector<float> d(size_t(28) * 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 28; ++x) {
            float v = 417.0f;
            for (int step = 0; step < (x * 7 + y * 3) % 5; ++step)
                v = std::nextafter(v, 418.0f);
            d[size_t(y * 28 + x)] = x < 24 ? v : FLT_MAX;
        }
    const QImage image = ShowDistances(32, 16, d);
    ASSERT_EQ(image.size(), QSize(32, 16));
    std::set<QRgb> face;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 24; ++x)
            face.insert(image.pixel(x, y));
    ASSERT_EQ(face.size(), 1u);
    EXPECT_GT(qRed(*face.begin()), 60);
    EXPECT_LT(qRed(*face.begin()), 200);
    EXPECT_EQ(qRed(image.pixel(25, 8)), 255);
    EXPECT_EQ(qRed(image.pixel(30, 8)), 0);
}

TEST_F(RenderViewFrame, ABlockFromARenderThreadShowsOnceEventsRun)
{
    Begin({Aov("Beauty", 1), Aov("Depth", 5)});
    window.setCurrentBuffer(1);
    std::vector<RenderViewBuffer*> shown;
    QObject::connect(&window, &RenderView::currentBufferChanged, [&](Framebuffer* record) {
        EXPECT_EQ(record, &window.GetFramebuffer());
        shown.push_back(window.GetUi().view->GetCurrentBuffer());
    });

    const float depth[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    std::thread([&] {
        window.WriteBlockToBuffer(0, 0, 0, 2, 2, 2, 1, nullptr); // not the shown buffer: no redraw
        window.WriteBlockToBuffer(1, 0, 0, 2, 2, 2, 5, depth);
    }).join();
    EXPECT_TRUE(shown.empty()) << "shown only on the window's thread";
    QCoreApplication::sendPostedEvents();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], &Live(1));
    EXPECT_EQ(window.GetUi().view->GetCurrentBuffer(), &Live(1));

    // A caller that writes the buffer itself asks for the redraw on unlocking.
    int32_t w = 0, h = 0;
    LWVector4* pixels = window.LockAovBuffer("Depth", w, h);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(w, Live(1).width);
    EXPECT_EQ(h, Live(1).height);
    EXPECT_FALSE(Live(1).mutex.try_lock()) << "held until unlocked";
    pixels[0] = LWVector4{3, 3, 3, 1};
    window.UnlockAovBuffer("Depth", false);
    EXPECT_EQ(shown.size(), 1u);
    ASSERT_NE(window.LockAovBuffer("Depth", w, h), nullptr);
    window.UnlockAovBuffer("Depth", true);
    EXPECT_EQ(shown.size(), 2u);
    ASSERT_TRUE(Live(1).mutex.try_lock());
    Live(1).mutex.unlock();
    EXPECT_EQ(window.LockAovBuffer("Missing", w, h), nullptr);
}

// Render threads writing small blocks faster than the window shows them must not flood its event
// loop: the blocks written before a redraw runs share it, and a block written after it asks for
// the next one, so that no block stays unshown.
TEST_F(RenderViewFrame, BlocksWrittenBeforeARedrawRunsShareIt)
{
    Begin({Aov("Beauty", 1), Aov("Depth", 5)});
    window.setCurrentBuffer(1);
    int redraws = 0;
    QObject::connect(&window, &RenderView::currentBufferChanged, [&](Framebuffer*) { ++redraws; });
    const float depth[1] = {0.25f};
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        std::thread([&] {
            for (int32_t i = 0; i < 200; ++i)
                window.WriteBlockToBuffer(1, i % 32, (i / 32 + round) % 16, 1, 1, 1, 5, depth);
        }).join();
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(redraws, round);
    }
    // A caller's own write shares a pending redraw too.
    std::thread([&] { window.WriteBlockToBuffer(1, 0, 0, 1, 1, 1, 5, depth); }).join();
    int32_t w = 0, h = 0;
    ASSERT_NE(window.LockAovBuffer("Depth", w, h), nullptr);
    window.UnlockAovBuffer("Depth", true);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(redraws, 4);
    EXPECT_EQ(Live(1).pixels[0].x, 0.25f);
}

TEST_F(RenderViewFrame, TreatAsBeautyFollowsThePixelTypeUnlessSetByTag)
{
    std::vector<RenderViewAOV> aovs = {Aov("Beauty", 1), Aov("Albedo", 3), Aov("Glow", 3)};
    aovs[0].treatAsBeauty = false;
    aovs[1].treatAsBeauty = true;
    for (RenderViewAOV& aov : aovs)
        aov.tagName = "tag";
    Begin(aovs);
    // A window without a host that gives the flags derives them from the pixel type.
    EXPECT_TRUE(Live(0).treatAsBeauty);
    EXPECT_FALSE(Live(1).treatAsBeauty);

    // The first AOV after the first one that carries the tag.
    window.SetAovTreatAsBeauty("tag", true);
    EXPECT_TRUE(Live(1).treatAsBeauty);
    EXPECT_FALSE(Live(2).treatAsBeauty);
    window.SetAovTreatAsBeauty("tag", false);
    EXPECT_TRUE(Live(0).treatAsBeauty) << "the first AOV never changes";
    EXPECT_FALSE(Live(1).treatAsBeauty);
}

// A render thread keeps writing while the window begins frames of other sizes: every buffer is
// resized under its mutex, so no block is copied into storage being replaced.
TEST_F(RenderViewFrame, RenderThreadWritesWhileFramesBegin)
{
    Begin({Aov("Beauty", 1), Aov("Depth", 5)});
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread render([&] {
        const std::vector<float> data(16 * 16 * 4, 1.0f);
        while (!stop) {
            for (int64_t index : {0, 1})
                window.WriteBlockToBuffer(index, 0, 0, 16, 16, 16, index == 0 ? 1 : 5, data.data());
            ++blocks;
        }
    });
    for (int i = 0; i < 200; ++i) {
        const int32_t side = 16 + (i % 4) * 16;
        window.BeginFrame(window.GetFramebuffer().aovs, side * 2, side, 16, i % 2 == 0, i % 3 == 0, 1.0f);
        QCoreApplication::sendPostedEvents();
    }
    // Whole rounds after the last frame began, so that its buffer holds a block.
    const int seen = blocks;
    while (blocks < seen + 2)
        std::this_thread::yield();
    stop = true;
    render.join();
    window.EndFrame();
    EXPECT_EQ(Live(0).width, 2 * (16 + 3 * 16));
    EXPECT_EQ(Live(0).pixels[0], (LWVector4{1, 1, 1, 1}));
}

} // namespace
