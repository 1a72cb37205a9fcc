// The host's document render for a plug-in's host thread (its own settings and bitmap, the
// thread's break, the save switches, the region), the picture viewer's copies and the looks.
#include <gtest/gtest.h>

#include <kx/bitmap.h>
#include <kx/dialog.h>
#include <kx/host.h>
#include <kx/thread.h>
#include <kxhost/kxd.h>
#include <kxhost/render.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <kxhost/viewer.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kxhost;

namespace {

// Both ids are registered with the same allocator, so the type recorded with a call is what tells
// which engine ran. The document selects A and the settings handed to the render select B, so a
// mix-up of the two sources shows.
constexpr Int32 kEngineA = 1999101;
constexpr Int32 kEngineB = 1999102;

// One Execute call. It keeps the host's thread handle and the id of the thread that really ran the
// call, because a render could pass on the right handle and still work elsewhere.
struct EngineCall {
    Int32 engine;
    Int32 kind;
    bool open;
    HostThreadHandle* thread;
    std::thread::id threadId;
};

// What the engines saw; the render's thread writes it, the test reads it once that thread ended.
struct EngineState {
    // In the order of arrival. The state lives for a whole test, so a test that renders several
    // times clears this before each further render whose calls it counts.
    std::vector<EngineCall> calls;
    BaseContainer renderData;
    Int32 outputWidth = 0, outputHeight = 0;
    bool hasRegion = false;
    Int32 region[4] = {0, 0, 0, 0};
    // Set before the render starts. A plain bool is enough: RenderFromHostThread stores the atomic
    // handle afterwards, and the render's thread loads it before it calls any engine.
    bool failFrame = false;
    bool waitForBreak = false;
    // Atomic because the main thread polls it while the render's thread is still inside the frame.
    std::atomic<bool> inFrame{false};
    bool breakSeen = false;
    // The x offset of the first object of the document the engine was given.
    double firstObjectX = 0.0;
};
// The allocator is a plain function without a context argument, so the engines reach the running
// test's state through this pointer. SetUp points it at a new state before any render can start.
EngineState* g_engine = nullptr;

// Paints (r, g, b, a) = (0.25, 0.5, 0.75, 0.5) and keeps a multipass buffer named "Depth".
class RecordingEngine final : public VideoPostData {
public:
    // Besides asking for its buffer, the engine samples the document here: the x offset shows
    // which edit the render's copy holds. Without a document or an object the field keeps its
    // former value.
    void AllocateBuffers(BaseVideoPost*, HostRender* render, HostDocument* doc) override
    {
        if (HostObject* first = doc ? doc->GetFirstObject() : nullptr)
            g_engine->firstObjectX = first->GetMl().off.x;
        // The buffer is named only if it could be allocated. The name ends up in the layer's file
        // name, picture_Depth.tif.
        if (render->AllocateBuffer(100, 0, 32, true))
            render->GetBuffer(100, 0)->SetName(HostString("Depth"));
    }
    // Each call is recorded before anything is decided, so a frame that fails or breaks is counted
    // as well. Opening the sequence samples settings, size and region; closing the frame does the
    // painting.
    Int32 Execute(BaseVideoPost* node, VideoPostCall* call) override
    {
        EngineState& s = *g_engine;
        s.calls.push_back({node->GetType(), call->kind, call->open, call->thread, std::this_thread::get_id()});
        if (call->kind == VIDEOPOSTCALL_SEQUENCE && call->open) {
            s.renderData = call->render->GetRenderData();
            HostBitmap* out = call->render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
            s.outputWidth = out->GetWidth();
            s.outputHeight = out->GetHeight();
            s.hasRegion = call->renderJob->GetRenderRegion(s.region[0], s.region[1], s.region[2], s.region[3]);
        }
        // Only the closing call of a frame goes on from here; the other calls have done their part
        // once they are recorded.
        if (call->kind != VIDEOPOSTCALL_FRAME || call->open)
            return VIDEOPOST_RESULT_OK;
        // Fails before a pixel is written. The value 1 stays inside the render: the caller is
        // expected to get 10.
        if (s.failFrame)
            return 1;
        // The flag is raised before the waiting starts, so the test ends the thread while the
        // engine is certainly in its frame. The loop gives up after 500 times 10 ms, about 5 s, so
        // a break that does not arrive fails the test instead of hanging it.
        if (s.waitForBreak) {
            s.inFrame.store(true);
            for (int i = 0; i < 500 && !kx::ThreadTestBreak(call->thread); ++i)
                HostApp::Sleep(10);
            // Asked again because the loop also ends by running out of turns; only a real break
            // may set this.
            s.breakSeen = kx::ThreadTestBreak(call->thread);
        }
        HostBitmap* out = call->render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
        // Alpha comes first in this pixel format: alpha 0.5, then red 0.25, green 0.5 and blue
        // 0.75.
        const float argb[4] = {0.5f, 0.25f, 0.5f, 0.75f};
        // The source is one pixel and the increment is 0, so the same four floats are read again
        // for each column of the row.
        for (Int32 y = 0; y < out->GetHeight(); ++y)
            out->SetPixelRow(0, y, out->GetWidth(), argb, 0, PIXELFORMAT_ARGB_FLOAT, 0);
        return VIDEOPOST_RESULT_OK;
    }
};

// Each allocation gives a new engine without members of its own; what it sees goes to g_engine.
PluginData* AllocEngine()
{
    return new RecordingEngine();
}

// Bitmaps come from kx::AllocBitmap and have to go back through kx::FreeBitmap, not through
// delete.
struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

// Gives a null pointer if the allocation fails. If Init fails, the object is still returned, but
// without the alpha channel that the pixel checks read back.
BitmapPtr MakeBitmap(Int32 width, Int32 height)
{
    BitmapPtr b(kx::AllocBitmap());
    if (b && b->Init(width, height, 96) == IMAGERESULT_OK)
        b->AddAlphaChannel(true, true);
    return b;
}

// With the error code overload a directory that does not exist gives an empty set instead of an
// exception. The save test needs that, because it removes the directory before each render. The
// set makes the comparison independent of the listing order.
std::set<std::string> FilesIn(const std::filesystem::path& dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        names.insert(e.path().filename().string());
    return names;
}

class ThreadRenderTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The runtime is shared by the tests of the process, so what an earlier test left is
        // cleared before this one registers its engines.
        host().Reset();
        kx::AttachHost(host().Table());
        m_engine = std::make_unique<EngineState>();
        g_engine = m_engine.get();
        for (Int32 id : {kEngineA, kEngineB}) {
            PluginRegistration reg;
            reg.kind = PluginKind::VideoPost;
            reg.id = id;
            reg.name = HostString("Recording Engine");
            reg.allocator = &AllocEngine;
            ASSERT_TRUE(host().RegisterPlugin(reg));
        }
        // The process id keeps test processes that run side by side apart; the removal clears what
        // an earlier process with the same id may have left.
        m_dir = std::filesystem::temp_directory_path() / ("kx-threadrender-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir / "out");

        // The document renders 8 x 4 through engine A and saves; the settings given render 6 x 3
        // through engine B into the RenderView and save nothing.
        m_doc = std::make_unique<Document>();
        m_doc->SetFilePath((m_dir / "scene.kxd").string());
        m_doc->SetFps(25);
        RenderSettings* rs = m_doc->AddRenderSettings("Final");
        m_doc->SetActiveRenderSettings(rs);
        BaseContainer& data = *rs->GetDataInstance();
        data.SetInt32(RENDERSETTING_WIDTH, 8);
        data.SetInt32(RENDERSETTING_HEIGHT, 4);
        data.SetInt32(RENDERSETTING_RENDERENGINE, kEngineA);
        // The path is relative and is resolved against the folder of scene.kxd, so the files
        // appear in the out directory below m_dir. The ending .tif comes from the format.
        data.SetString(RENDERSETTING_SAVE_PATH, HostString("out/picture"));
        data.SetInt32(RENDERSETTING_SAVE_FORMAT, IMAGEFORMAT_TIFF);
        rs->AddVideoPost(kEngineA);
        rs->AddVideoPost(kEngineB);
        // Present only so that a refusal case can name a video post that is in the settings but
        // belongs to the host.
        rs->AddVideoPost(VPambientocclusion);

        // Starting from the document's entries keeps the save path and format the same, so only
        // the switches below decide whether files are written.
        m_settings = data;
        m_settings.SetInt32(RENDERSETTING_RENDERENGINE, kEngineB);
        m_settings.SetInt32(RENDERSETTING_WIDTH, 6);
        m_settings.SetInt32(RENDERSETTING_HEIGHT, 3);
        m_settings.SetBool(RENDERSETTING_SAVE_ALPHA, true);
        m_settings.SetInt32(5016, 1);
        // 5076 switches the saving of the picture and 5200 that of its layers. Both are off here,
        // so a test that expects files has to ask for them.
        m_settings.SetBool(5076, false);
        m_settings.SetBool(5200, false);
        // A container nested under the engine's id. Its values matter only to the comparison of
        // whole containers, which shows that nested entries reach the engine too.
        BaseContainer engine;
        engine.SetBool(26002, true);
        engine.SetInt32(26003, 2);
        m_settings.SetContainer(kEngineB, engine);
    }
    void TearDown() override
    {
        // The document is released while the runtime and its plug-ins are still set up.
        m_doc.reset();
        host().Reset();
        g_engine = nullptr;
        std::filesystem::remove_all(m_dir);
    }
    static HostRuntime& host() { return Runtime(); }

    // Renders from a host thread of its own, as a plug-in's render thread does; whileRunning runs
    // on the test's thread meanwhile.
    Int32 RenderFromHostThread(const BaseContainer& settings, HostBitmap* bitmap,
                               const std::function<void(HostThreadHandle*)>& whileRunning = {})
    {
        // Lives on this function's stack and is used by the other thread through a pointer, so the
        // function must not return before that thread has ended. The wait below has no time limit
        // for that reason.
        struct Job {
            Document* doc;
            const BaseContainer* settings;
            HostBitmap* bitmap;
            // The thread may run before ThreadStart has returned its handle. It gets the handle
            // through this field, and the store also publishes the rest of the job.
            std::atomic<HostThreadHandle*> self{nullptr};
            Int32 result = -1;
            std::thread::id id;
        } job{m_doc.get(), &settings, bitmap, {nullptr}, -1, {}};
        // Captures nothing, since the thread gets only a function and one pointer; that is why it
        // calls Runtime() itself.
        auto main = [](void* p) {
            auto* j = static_cast<Job*>(p);
            HostThreadHandle* self = nullptr;
            // Without this wait the render could start with a null handle, and ending the thread
            // could not break it.
            while (!(self = j->self.load()))
                std::this_thread::yield();
            j->id = std::this_thread::get_id();
            j->result = RenderDocumentFromThread(Runtime(), *j->doc, *j->settings, j->bitmap, 5, self);
        };
        HostThreadHandle* thread = host().ThreadStart(main, &job, "RToRV");
        // The same -1 a job starts with, so neither can be taken for one of the results 0, 3, 5
        // and 10 the tests expect.
        if (!thread)
            return -1;
        m_thread = thread;
        job.self.store(thread);
        // Runs before the main loop below. Until the loop turns, the render waits for its copy of
        // the document, unless the callback runs the loop itself, as the break test does.
        if (whileRunning)
            whileRunning(thread);
        // The main loop runs meanwhile: the document's copy for the render is made there.
        host().UiModel().RunMainLoopUntil([&] { return !host().ThreadIsRunning(thread); }, -1);
        host().ThreadFree(thread);
        // Read only now: the thread wrote both the id and the result, and the loop above ended
        // when it was no longer running.
        m_threadId = job.id;
        return job.result;
    }

    std::unique_ptr<EngineState> m_engine;
    std::filesystem::path m_dir;
    std::unique_ptr<Document> m_doc;
    BaseContainer m_settings;
    // The handle is already freed when RenderFromHostThread returns, so this value serves for
    // comparing with recorded calls and must not be handed to the host.
    HostThreadHandle* m_thread = nullptr;
    std::thread::id m_threadId;
};

TEST_F(ThreadRenderTest, RendersTheGivenSettingsOnTheCallingThreadIntoItsBitmap)
{
    // Taken before the render and compared afterwards, to show that rendering with other settings
    // writes nothing back to the document.
    const BaseContainer documentSettings = *m_doc->GetActiveRenderSettings()->GetDataInstance();
    BitmapPtr bitmap = MakeBitmap(6, 3);
    ASSERT_TRUE(bitmap);

    ASSERT_EQ(RenderFromHostThread(m_settings, bitmap.get()), 0);

    // Engine B of the settings given, never the document's engine A, every call on the caller.
    ASSERT_EQ(m_engine->calls.size(), 6u);
    // The handle alone would not prove where the engine ran, so the thread id is compared as well.
    for (const EngineCall& c : m_engine->calls) {
        EXPECT_EQ(c.engine, kEngineB);
        EXPECT_EQ(c.thread, m_thread);
        EXPECT_EQ(c.threadId, m_threadId);
    }
    EXPECT_EQ(m_engine->renderData, m_settings);
    EXPECT_EQ(m_engine->outputWidth, 6);
    EXPECT_EQ(m_engine->outputHeight, 3);
    EXPECT_FALSE(m_engine->hasRegion);
    EXPECT_EQ(*m_doc->GetActiveRenderSettings()->GetDataInstance(), documentSettings);

    for (Int32 y = 0; y < 3; ++y) {
        // One row of 6 pixels with 4 floats each. Pixel x = 2 starts at index 8: alpha at 8, red
        // at 9, blue at 11.
        float argb[6 * 4];
        ASSERT_TRUE(bitmap->GetPixelRow(0, y, 6, argb, PIXELFORMAT_ARGB_FLOAT));
        for (int x = 0; x < 6; ++x) {
            EXPECT_FLOAT_EQ(argb[x * 4 + 0], 0.5f) << x << "," << y;
            EXPECT_FLOAT_EQ(argb[x * 4 + 1], 0.25f);
            EXPECT_FLOAT_EQ(argb[x * 4 + 3], 0.75f);
        }
    }
    // The switches off: neither the picture nor its layers, although the path is set.
    EXPECT_TRUE(FilesIn(m_dir / "out").empty());
}

TEST_F(ThreadRenderTest, SaveSwitchesDecideWhatIsWritten)
{
    // A switch that is absent is not the same as one that is off: with neither entry present the
    // picture and its layers are both written.
    struct Case {
        const char* name;
        int saveImage; // -1: not set
        int saveMultipass;
        std::set<std::string> files;
    };
    const Case cases[] = {
        {"both off", 0, 0, {}},
        {"picture only", 1, 0, {"picture.tif"}},
        {"picture and layers", 1, 1, {"picture.tif", "picture_Depth.tif"}},
        {"not set: as the render command", -1, -1, {"picture.tif", "picture_Depth.tif"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the files of the previous case, and also leaves the creation of the directory to
        // the render.
        std::filesystem::remove_all(m_dir / "out");
        BaseContainer settings = m_settings;
        // The fixture sets both switches to false, so they are removed first; otherwise the case
        // with -1 would test false again.
        settings.Remove(5076);
        settings.Remove(5200);
        if (c.saveImage >= 0)
            settings.SetBool(5076, c.saveImage == 1);
        if (c.saveMultipass >= 0)
            settings.SetBool(5200, c.saveMultipass == 1);
        BitmapPtr bitmap = MakeBitmap(6, 3);
        ASSERT_EQ(RenderFromHostThread(settings, bitmap.get()), 0);
        EXPECT_EQ(FilesIn(m_dir / "out"), c.files);
    }
}

TEST_F(ThreadRenderTest, EndingTheCallingThreadBreaksTheRenderAndSavesNothing)
{
    m_engine->waitForBreak = true;
    // Saving is switched on so that the empty directory at the end is the effect of the break and
    // not of the switch.
    m_settings.SetBool(5076, true);
    BitmapPtr bitmap = MakeBitmap(6, 3);
    // The callback has to run the main loop while it waits, because the render gets its document
    // copy only there. Once the engine reports that it is in its frame, the thread is ended and
    // the engine's polling sees the break.
    const Int32 result = RenderFromHostThread(m_settings, bitmap.get(), [&](HostThreadHandle* thread) {
        host().UiModel().RunMainLoopUntil([&] { return m_engine->inFrame.load(); }, 5.0);
        host().ThreadEnd(thread, false); // as the plug-in ends its thread
    });
    EXPECT_EQ(result, 3);
    EXPECT_TRUE(m_engine->breakSeen);
    // The engine closes what it opened, then nothing is saved.
    ASSERT_FALSE(m_engine->calls.empty());
    EXPECT_EQ(m_engine->calls.back().kind, VIDEOPOSTCALL_SEQUENCE);
    EXPECT_FALSE(m_engine->calls.back().open);
    EXPECT_TRUE(FilesIn(m_dir / "out").empty());
}

// The main thread edits the document while the render's thread starts: the copy the render works
// on is made by the main loop, so it is the document as the last edit before the loop left it,
// never one read while an edit writes. A thread ended before the loop took the copy renders
// nothing.
TEST_F(ThreadRenderTest, TheCopyIsMadeByTheMainLoopBetweenEdits)
{
    // The document has no other object, so this is the first one, whose offset the engine records.
    // The document owns it.
    Object* cube = m_doc->AddObject(Onull, "Null");
    ASSERT_NE(cube, nullptr);
    BitmapPtr bitmap = MakeBitmap(6, 3);
    ASSERT_EQ(RenderFromHostThread(m_settings, bitmap.get(),
                                   [&](HostThreadHandle*) {
                                       // The edits take at least 200 times 200 microseconds, 40
                                       // ms, and the loop does not run meanwhile. A render that
                                       // copied the document by itself could then start early or
                                       // record an offset such as 57.
                                       for (int i = 1; i <= 200; ++i) {
                                           Matrix m;
                                           m.off.x = i;
                                           cube->SetMl(m);
                                           std::this_thread::sleep_for(std::chrono::microseconds(200));
                                       }
                                       EXPECT_TRUE(m_engine->calls.empty()) << "rendered before the main loop ran";
                                   }),
              0);
    EXPECT_EQ(m_engine->firstObjectX, 200.0);

    // Cleared so that the check at the end speaks of the second render only.
    m_engine->calls.clear();
    // The thread is ended before the loop has run for it, so there is no copy yet. The answer is
    // the same 3 as for a break in the middle of a frame.
    EXPECT_EQ(RenderFromHostThread(m_settings, bitmap.get(),
                                   [&](HostThreadHandle* thread) { host().ThreadEnd(thread, true); }),
              3);
    EXPECT_TRUE(m_engine->calls.empty());
}

TEST_F(ThreadRenderTest, RefusalsAnswerTheHostsResults)
{
    struct Case {
        const char* name;
        std::function<void(BaseContainer&)> edit;
        Int32 bitmapWidth; // 0: no bitmap
        bool failFrame;
        Int32 result;
        // Needed beside the result because 10 has several causes: an unfit bitmap is refused
        // before the engine runs, a failed frame only after it has.
        bool engineCalled;
    };
    const Case cases[] = {
        {"5300 names no video post of the settings", [](BaseContainer& s) { s.SetInt32(5300, 4242); }, 6, false, 5,
         false},
        {"5300 names a video post of the host's own",
         [](BaseContainer& s) { s.SetInt32(5300, VPambientocclusion); }, 6, false, 5, false},
        {"a bitmap of another size", [](BaseContainer&) {}, 5, false, 10, false},
        {"no bitmap", [](BaseContainer&) {}, 0, false, 10, false},
        {"the engine fails its frame", [](BaseContainer&) {}, 6, true, 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine->calls.clear();
        // Assigned in each case, so the failure asked for by one case does not carry over to the
        // next.
        m_engine->failFrame = c.failFrame;
        BaseContainer settings = m_settings;
        c.edit(settings);
        // The height matches the settings, so in the case of another size only the width, 5
        // instead of 6, is the reason for the refusal.
        BitmapPtr bitmap = c.bitmapWidth ? MakeBitmap(c.bitmapWidth, 3) : BitmapPtr();
        EXPECT_EQ(RenderFromHostThread(settings, bitmap.get()), c.result);
        EXPECT_EQ(!m_engine->calls.empty(), c.engineCalled);
    }
}

TEST_F(ThreadRenderTest, RegionSettingsBecomeTheRenderJobsInclusiveRegion)
{
    // Left and top are the first column and row kept; right and bottom count from the far edges.
    // In a picture 200 wide and 4 high, right 100 makes column 199 - 100 = 99 the last and bottom
    // 2 makes row 3 - 2 = 1 the last. With left 150 and right 100 the region would run from 150 to
    // 99, so the render answers 10.
    struct Case {
        const char* name;
        bool on;
        Int32 left, top, right, bottom; // right and bottom: columns and rows left out
        Int32 result;
        bool hasRegion;
        Int32 x1, y1, x2, y2;
    };
    // A 200 x 4 picture.
    const Case cases[] = {
        {"off", false, 10, 1, 100, 2, 0, false, 0, 0, 0, 0},
        {"the full frame", true, 0, 0, 0, 0, 0, true, 0, 0, 199, 3},
        {"columns 10 to 99, row 1", true, 10, 1, 100, 2, 0, true, 10, 1, 99, 1},
        {"nothing left", true, 150, 0, 100, 0, 10, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_engine->calls.clear();
        // The engine writes this only when a sequence opens. The last case follows one that had a
        // region and expects none, so an old true must not remain.
        m_engine->hasRegion = false;
        BaseContainer settings = m_settings;
        settings.SetInt32(RENDERSETTING_WIDTH, 200);
        settings.SetInt32(RENDERSETTING_HEIGHT, 4);
        // 7004 turns the region on, and 7005 to 7008 hold left, top, right and bottom. The first
        // case sets the borders with the switch off, so it shows that they are ignored then.
        settings.SetBool(7004, c.on);
        settings.SetInt32(7005, c.left);
        settings.SetInt32(7006, c.top);
        settings.SetInt32(7007, c.right);
        settings.SetInt32(7008, c.bottom);
        // Has to match the changed size, or the render would answer 10 before the region matters.
        BitmapPtr bitmap = MakeBitmap(200, 4);
        ASSERT_EQ(RenderFromHostThread(settings, bitmap.get()), c.result);
        EXPECT_EQ(m_engine->hasRegion, c.hasRegion);
        if (c.hasRegion) {
            EXPECT_EQ(m_engine->region[0], c.x1);
            EXPECT_EQ(m_engine->region[1], c.y1);
            EXPECT_EQ(m_engine->region[2], c.x2);
            EXPECT_EQ(m_engine->region[3], c.y2);
        }
    }
}

// Reaches both libraries through the runtime's lookup by id and structure size, so the tests call
// the same function tables a plug-in gets.
class ViewerAndLooksTest : public ::testing::Test {
public:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
        m_viewer = static_cast<const HostPictureViewerLibrary*>(
            Runtime().LookupLibrary(LIBRARY_PICTUREVIEWER, Int32(sizeof(HostPictureViewerLibrary))));
        m_looks = static_cast<const HostLooksLibrary*>(
            Runtime().LookupLibrary(LIBRARY_LOOKS, Int32(sizeof(HostLooksLibrary))));
        // A fatal failure in SetUp keeps the test body from running, so the tests may use both
        // pointers without asking.
        ASSERT_TRUE(m_viewer && m_looks);
    }
    void TearDown() override { Runtime().Reset(); }

    const HostPictureViewerLibrary* m_viewer = nullptr;
    const HostLooksLibrary* m_looks = nullptr;
};

TEST_F(ViewerAndLooksTest, PictureViewerKeepsACopyOfTheBitmapWithItsNameAndInfo)
{
    BitmapPtr bitmap = MakeBitmap(3, 2);
    ASSERT_TRUE(bitmap);
    for (Int32 y = 0; y < 2; ++y)
        for (Int32 x = 0; x < 3; ++x) {
            // Position and channel can be told from the values, so swapped rows, columns or
            // channels would show. Pixel (2, 1) has alpha 0.3, red 2, green 1 and blue 0.5.
            const float argb[4] = {0.1f * float(x + 1), float(x), float(y), 0.5f};
            bitmap->SetPixelRow(x, y, 1, argb, 16, PIXELFORMAT_ARGB_FLOAT, 0);
        }
    BaseContainer info;
    info.SetString(1, HostString("<camera>"));
    ASSERT_TRUE(m_viewer->showBitmap(bitmap.get(), HostString("Snapshot 1"), info));
    bitmap.reset(); // the viewer's copy outlives the bitmap
    // The refused call must leave no entry either; the list below is expected to hold one picture.
    EXPECT_FALSE(m_viewer->showBitmap(nullptr, HostString("none"), info));

    const std::vector<ShownPicture> shown = ShownPictures();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].width, 3);
    EXPECT_EQ(shown[0].height, 2);
    EXPECT_EQ(shown[0].name, "Snapshot 1");
    EXPECT_EQ(shown[0].info, info);
    // 3 times 2 pixels with 4 floats each. Asserted, because the loop below takes addresses inside
    // this vector.
    ASSERT_EQ(shown[0].rgba.size(), 24u);
    for (Int32 y = 0; y < 2; ++y)
        for (Int32 x = 0; x < 3; ++x) {
            // The copy stores alpha last, while the bitmap was written with alpha first. Pixel (2,
            // 1) starts at (1 * 3 + 2) * 4 = 20, and its alpha of 0.3 is at 23.
            const float* p = &shown[0].rgba[size_t(y * 3 + x) * 4];
            EXPECT_FLOAT_EQ(p[0], float(x));
            EXPECT_FLOAT_EQ(p[1], float(y));
            EXPECT_FLOAT_EQ(p[2], 0.5f);
            EXPECT_FLOAT_EQ(p[3], 0.1f * float(x + 1));
        }
    Runtime().Reset();
    EXPECT_TRUE(ShownPictures().empty());
}

TEST_F(ViewerAndLooksTest, LooksAreReadFromTheColourGradingPostOfADocument)
{
    std::string error;
    // The third video post carries the same parameter key as the first but another type, so
    // reading it must fail because of the type and not for want of a value.
    const std::string text = R"({ "kxd": 1, "document": { "renderSettings": [ { "name": "R", "active": true,
        "videoPosts": [ { "type": 1054755, "params": { "10001": "cool", "10004": 0.25 } },
                        { "type": 1054755 },
                        { "type": 300001045, "params": { "10001": "warm" } } ] } ] } })";
    std::unique_ptr<Document> doc = ReadDocumentText(text, "looks.kxd", error);
    ASSERT_TRUE(doc) << error;
    const BaseVideoPost* looks = doc->GetActiveRenderSettings()->GetFirstVideoPost();
    const BaseVideoPost* bare = looks->GetNext();
    const BaseVideoPost* other = bare->GetNext();

    std::vector<UInt8> data;
    double strength = 0.0;
    ASSERT_TRUE(m_looks->readLooks(looks, data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "cool");
    ASSERT_TRUE(m_looks->readStrength(looks, strength));
    EXPECT_DOUBLE_EQ(strength, 0.25);
    // Both variables still hold the values of the first post. The second has no parameters, and a
    // successful read must overwrite them with no data and a strength of 1.
    ASSERT_TRUE(m_looks->readLooks(bare, data));
    EXPECT_TRUE(data.empty());
    ASSERT_TRUE(m_looks->readStrength(bare, strength));
    EXPECT_DOUBLE_EQ(strength, 1.0);
    EXPECT_FALSE(m_looks->readLooks(other, data));
    EXPECT_FALSE(m_looks->readStrength(other, strength));
    EXPECT_FALSE(m_looks->readLooks(nullptr, data));

    // Steered failures, one read at a time, until the host is reset.
    SetReadLooksFails(true);
    EXPECT_FALSE(m_looks->readLooks(looks, data));
    EXPECT_TRUE(m_looks->readStrength(looks, strength));
    SetReadLooksFails(false);
    SetReadStrengthFails(true);
    EXPECT_TRUE(m_looks->readLooks(looks, data));
    EXPECT_FALSE(m_looks->readStrength(looks, strength));
    // The strength read is still steered to fail at this point; the reset alone has to end that.
    Runtime().Reset();
    EXPECT_TRUE(m_looks->readStrength(looks, strength));
}

TEST_F(ViewerAndLooksTest, ApplyingLooksGradesColoursInPlaceAndRecordsEveryCall)
{
    // A look is a gain for red, green and blue, and the strength blends from 1 to that gain. Full
    // warm is 1.2, 1, 0.8; at 0.5 red becomes 1 + 0.5 * 0.2 = 1.1, so the second pixel's red goes
    // from 0.5 to 0.55. Alpha stays as it is.
    struct Case {
        const char* look;
        double strength;
        Int64 count;
        // Tells whether the call was accepted, not whether a colour changed: strength 0 answers
        // true and leaves the pixels alone. A count of 3 is refused because the image has only 2
        // times 1 pixels.
        bool graded;
        float first[4], second[4]; // the two pixels afterwards
    };
    // The pixels before: (1, 1, 1, 0.5) and (0.5, 0.2, 0.1, 1).
    const Case cases[] = {
        {"warm", 0.5, 2, true, {1.1f, 1.0f, 0.9f, 0.5f}, {0.55f, 0.2f, 0.09f, 1.0f}},
        {"2 1 0.5", 1.0, 2, true, {2.0f, 1.0f, 0.5f, 0.5f}, {1.0f, 0.2f, 0.05f, 1.0f}},
        {"warm", 1.0, 1, true, {1.2f, 1.0f, 0.8f, 0.5f}, {0.5f, 0.2f, 0.1f, 1.0f}},
        {"warm", 0.0, 2, true, {1.0f, 1.0f, 1.0f, 0.5f}, {0.5f, 0.2f, 0.1f, 1.0f}},
        {"sepia", 1.0, 2, false, {1.0f, 1.0f, 1.0f, 0.5f}, {0.5f, 0.2f, 0.1f, 1.0f}},
        {"", 1.0, 2, false, {1.0f, 1.0f, 1.0f, 0.5f}, {0.5f, 0.2f, 0.1f, 1.0f}},
        {"warm", 1.0, 3, false, {1.0f, 1.0f, 1.0f, 0.5f}, {0.5f, 0.2f, 0.1f, 1.0f}},
    };
    // Serves as the frame number and as the number of calls expected so far, since refused calls
    // are recorded too.
    Int32 frame = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.look) + " " + std::to_string(c.strength) + " " + std::to_string(c.count));
        // A third pixel past the image stays untouched by every call.
        float pixels[12] = {1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.2f, 0.1f, 1.0f, 9.0f, 9.0f, 9.0f, 9.0f};
        const std::string look = c.look;
        const std::vector<UInt8> data(look.begin(), look.end());
        EXPECT_EQ(m_looks->applyLooks(data, 2, 1, pixels, c.count, ++frame, c.strength), c.graded);
        // The graded values are float products and are compared with a tolerance; the pixel past
        // the image must be exactly the same.
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(pixels[i], c.first[i], 1e-6) << i;
            EXPECT_NEAR(pixels[4 + i], c.second[i], 1e-6) << i;
            EXPECT_EQ(pixels[8 + i], 9.0f);
        }
        const std::vector<LooksCall> calls = LooksCalls();
        ASSERT_EQ(calls.size(), size_t(frame));
        EXPECT_EQ(calls.back().width, 2);
        EXPECT_EQ(calls.back().height, 1);
        EXPECT_EQ(calls.back().count, c.count);
        EXPECT_EQ(calls.back().frame, frame);
        EXPECT_EQ(calls.back().strength, c.strength);
        EXPECT_EQ(calls.back().graded, c.graded);
    }
}

} // namespace
