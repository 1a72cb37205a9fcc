// The host's render of a document: the call order of the render engine's video post, its caller
// thread and breaks, its multipass buffers, results that stop the render and the saved picture.
#include <gtest/gtest.h>

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/thread.h>
#include <kxhost/render.h>
#include <kxhost/runtime.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace kxhost;

namespace {

// Links three places: the plugin registration, the engine named in the render settings and the
// video post added to them. They have to agree for a render to start.
constexpr Int32 kFakeEngine = 1999001;

// One call of Execute as the engine saw it. Thread and flags are kept beside the compared fields
// and checked on their own.
struct Call {
    Int32 kind;
    bool open;
    Int64 frame;
    Int32 flags;
    HostThreadHandle* thread;
    std::thread::id threadId;
    // Asked during the call, since the thread has ended by the time the test reads the record.
    bool callerRunning;
    // Compares kind, open and frame only, so an expected list need not know thread handles or
    // flags.
    friend bool operator==(const Call& a, const Call& b) { return a.kind == b.kind && a.open == b.open && a.frame == b.frame; }
    // GoogleTest finds this by its name and argument type and uses it when a comparison fails,
    // giving for example "(5 open 3)".
    friend void PrintTo(const Call& c, std::ostream* os) { *os << "(" << c.kind << (c.open ? " open " : " close ") << c.frame << ")"; }
};

// What the fake engine does and what it saw; the render thread writes it, the test reads it
// after RenderDocument returned (the render thread has ended by then).
struct FakeState {
    std::vector<Call> calls;
    // Together with failOpen and failFrame this picks the one call that answers failResult. The
    // tests see kinds 1, 4 and 5, so the 0 here lets no call fail.
    Int32 failKind = 0;
    bool failOpen = false;
    Int64 failFrame = 0;
    Int32 failResult = 0;
    bool breakInFrame = false;
    // Set once the caller thread reports the break; it also makes the later sequence close answer
    // 6.
    bool breakSeen = false;
    // Starts at a value the tests do not expect, so buffers that were never allocated cannot pass
    // for ids 0 and 1.
    Int32 indexedIds[2] = {-2, -2};
    bool duplicateRefused = false;
    bool defaultsThere = false;
    int renderStarts = 0;
};
// Global because the allocator takes no arguments, so an engine made by the host cannot be handed
// a state. Reset it before each render, or the calls of two renders run together.
FakeState g_fake;

// A render engine: a constant picture, a depth buffer with x / width and an indexed object buffer.
class FakeEngine final : public VideoPostData {
public:
    bool Init(BaseVideoPost* node) override
    {
        // Nothing else sets 100, so finding 7 later proves that Init ran. The document stores 5
        // under 101, which must survive the 1 written here.
        node->GetDataInstance()->SetInt32(100, 7);
        node->GetDataInstance()->SetInt32(101, 1);
        return true;
    }
    void AllocateBuffers(BaseVideoPost* node, HostRender* render, HostDocument*) override
    {
        g_fake.defaultsThere = node->GetDataInstance()->GetInt32(100) == 7;
        EXPECT_TRUE(render->AllocateBuffer(100, 0, 32, true));
        // The same type and id a second time must be turned down, leaving the first buffer in
        // place.
        g_fake.duplicateRefused = !render->AllocateBuffer(100, 0, 32, true);
        // The host picks the ids for these: 0 for the first call and 1 for the second.
        g_fake.indexedIds[0] = render->AllocateBufferIndexed(110, 16, true);
        g_fake.indexedIds[1] = render->AllocateBufferIndexed(110, 16, false);
        // The names reappear in the saved files, as layers such as "Object/1.R" in EXR or as parts
        // of file names in PNG.
        render->GetBuffer(100, 0)->SetName(HostString("Depth"));
        render->GetBuffer(110, 0)->SetName(HostString("Object/0"));
        render->GetBuffer(110, 1)->SetName(HostString("Object/1"));
    }
    Int32 Execute(BaseVideoPost*, VideoPostCall* call) override
    {
        // Turns the time back into a frame number. Rounding matters: 3 / 25 times 25 may land just
        // below 3 in floating point, and cutting off would give 2.
        const Int64 frame = std::llround(call->time.Get() * call->frameRate);
        // Recorded before any return, so a call that is made to fail is in the list as well.
        g_fake.calls.push_back({call->kind, call->open, frame, call->flags, call->thread, std::this_thread::get_id(),
                                kx::ThreadIsRunning(call->thread)});
        if (call->kind == VIDEOPOSTCALL_RENDER && call->open)
            call->renderJob->NotifyRenderStart(), ++g_fake.renderStarts;
        // Comes before the painting, so a frame whose close fails is never painted.
        if (call->kind == g_fake.failKind && call->open == g_fake.failOpen && frame == g_fake.failFrame)
            return g_fake.failResult;
        // The picture is written when the frame closes, so a frame that was opened but not closed
        // leaves the buffers alone.
        if (call->kind == VIDEOPOSTCALL_FRAME && !call->open) {
            if (g_fake.breakInFrame) {
                RequestRenderBreak(); // as the user's Escape or Ctrl-C would
                // Waits at most 500 times 10 ms, about five seconds, for the break to reach this
                // thread; without a bound a lost break would hang the test.
                for (int i = 0; i < 500 && !kx::ThreadTestBreak(call->thread); ++i)
                    HostApp::Sleep(10);
                // Asked again because the loop also ends when the time has run out.
                g_fake.breakSeen = kx::ThreadTestBreak(call->thread);
            }
            Paint(*call->render);
        }
        // A result other than OK after a break, so the test can see that the answer of the last
        // close reaches the outcome.
        if (call->kind == VIDEOPOSTCALL_SEQUENCE && !call->open && g_fake.breakSeen)
            return 6;
        return VIDEOPOST_RESULT_OK;
    }

private:
    static void Paint(HostRender& render)
    {
        HostBitmap* out = render.GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
        HostBitmap* depth = render.GetBuffer(100, 0);
        // Only the second object buffer is painted. The first stays as it was allocated, and the
        // EXR test expects 0 there.
        HostBitmap* object = render.GetBuffer(110, 1);
        const Int32 w = out->GetWidth();
        std::vector<float> argb, row;
        for (Int32 x = 0; x < w; ++x) {
            // Alpha comes first in this format: alpha 0.5, red 0.25, green 0.5, blue 0.75.
            argb.insert(argb.end(), {0.5f, 0.25f, 0.5f, 0.75f});
            // With a width of 8, column 6 gets 6 / 8 = 0.75 and column 4 gets 0.5, the values the
            // tests read back.
            row.push_back(float(x) / float(w));
        }
        for (Int32 y = 0; y < out->GetHeight(); ++y) {
            // The 16 is the step in bytes from one source pixel to the next: four floats of four
            // bytes.
            out->SetPixelRow(0, y, w, argb.data(), 16, PIXELFORMAT_ARGB_FLOAT, 0);
            depth->SetPixelRow(0, y, w, row.data(), 4, PIXELFORMAT_FLOAT1, 0);
            const float one[3] = {1.0f, 0.0f, 0.0f};
            // A step of 0 stays on the same source pixel, so one red value fills the whole row.
            object->SetPixelRow(0, y, w, one, 0, PIXELFORMAT_RGB_FLOAT, 0);
        }
    }
};

// Handed to the host as a function pointer. The object is not kept or deleted here.
PluginData* AllocFakeEngine()
{
    return new FakeEngine();
}

class HostRenderTest : public ::testing::Test {
public:
    void SetUp() override
    {
        // The runtime is shared by the whole process, so plugins and settings of an earlier test
        // are cleared before the engine is registered.
        host().Reset();
        kx::AttachHost(host().Table());
        g_fake = FakeState();
        PluginRegistration reg;
        reg.kind = PluginKind::VideoPost;
        reg.id = kFakeEngine;
        reg.name = HostString("Fake Engine");
        reg.allocator = &AllocFakeEngine;
        ASSERT_TRUE(host().RegisterPlugin(reg));
        // The process id keeps test programs that run at the same time out of each other's folder.
        m_dir = std::filesystem::temp_directory_path() / ("kx-hostrender-" + std::to_string(getpid()));
        Build();
    }
    // A document in its own folder whose render settings render 8 x 4 with alpha through the
    // fake engine to "out/picture".
    void Build()
    {
        // Tests call this again for each case, so state, folder and document all start anew.
        g_fake = FakeState();
        std::filesystem::remove_all(m_dir);
        std::filesystem::create_directories(m_dir);
        // Replacing the document ends the previous one and everything in it, so the settings and
        // video post pointers are set again below.
        m_doc = std::make_unique<Document>();
        // The path only gives relative output paths a folder to start from; the scene file itself
        // is not created.
        m_doc->SetFilePath((m_dir / "scene.kxd").string());
        m_doc->SetFps(25);
        m_settings = m_doc->AddRenderSettings("Final");
        m_doc->SetActiveRenderSettings(m_settings);
        BaseContainer& rs = *m_settings->GetDataInstance();
        rs.SetInt32(RENDERSETTING_WIDTH, 8);
        rs.SetInt32(RENDERSETTING_HEIGHT, 4);
        rs.SetInt32(RENDERSETTING_RENDERENGINE, kFakeEngine);
        // Without extension on purpose: the save adds the one of the format, here ".exr".
        rs.SetString(RENDERSETTING_SAVE_PATH, HostString("out/picture"));
        rs.SetBool(RENDERSETTING_SAVE_ALPHA, true);
        std::filesystem::create_directories(m_dir / "out");
        m_videoPost = m_settings->AddVideoPost(kFakeEngine);
        m_videoPost->GetDataInstance()->SetInt32(101, 5); // stored in the document
    }
    void TearDown() override
    {
        // The document goes while the host still knows the engine, and only then is the host
        // reset.
        m_doc.reset();
        host().Reset();
        std::filesystem::remove_all(m_dir);
    }
    static HostRuntime& host() { return Runtime(); }

    // Both ends are included: Render(3, 4) covers two frames and Render(0, 2) three.
    RenderOutcome Render(Int32 first, Int32 last)
    {
        RenderRequest request;
        request.hasFrames = true;
        request.firstFrame = first;
        request.lastFrame = last;
        return RenderDocument(host(), *m_doc, request);
    }

    std::filesystem::path m_dir;
    std::unique_ptr<Document> m_doc;
    // This and the video post belong to the document. They are valid until the next Build, or
    // until a case destroys what they point to.
    RenderSettings* m_settings = nullptr;
    VideoPost* m_videoPost = nullptr;
};

// Fills only the three fields that the comparison looks at and gives the others placeholders.
std::vector<Call> Expected(std::initializer_list<std::tuple<Int32, bool, Int64>> calls)
{
    std::vector<Call> out;
    for (auto [kind, open, frame] : calls)
        out.push_back({kind, open, frame, 0, nullptr, {}, false});
    return out;
}

TEST_F(HostRenderTest, TwoFramesAreExecutedInTheHostsOrderOnOneRenderThread)
{
    ASSERT_NE(m_videoPost, nullptr);
    const RenderOutcome outcome = Render(3, 4);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    // Kinds 1 and 4 open once around the range and close in reverse order, while 5 opens and
    // closes for each frame. The outer opens carry the first frame, 3, and their closes the last,
    // 4.
    EXPECT_EQ(g_fake.calls, Expected({{1, true, 3}, {4, true, 3}, {5, true, 3}, {5, false, 3}, {5, true, 4},
                                      {5, false, 4}, {4, false, 4}, {1, false, 4}}));
    const Call& first = g_fake.calls.front();
    EXPECT_NE(first.threadId, std::this_thread::get_id()) << "the render has a thread of its own";
    // All calls share one thread, and the handle passed as caller stays the same and is running
    // during each of them.
    for (const Call& c : g_fake.calls) {
        EXPECT_EQ(c.threadId, first.threadId);
        EXPECT_EQ(c.thread, first.thread) << "the caller thread is the render thread";
        EXPECT_TRUE(c.callerRunning);
        EXPECT_EQ(c.flags, VIDEOPOSTFLAG_EXTERNAL);
    }
    EXPECT_EQ(g_fake.renderStarts, 1);
    EXPECT_TRUE(g_fake.defaultsThere) << "Init ran before the buffers were made";
    EXPECT_EQ(m_videoPost->GetDataInstance()->GetInt32(101), 5) << "stored settings win over the defaults";
    EXPECT_TRUE(g_fake.duplicateRefused);
    EXPECT_EQ(g_fake.indexedIds[0], 0);
    EXPECT_EQ(g_fake.indexedIds[1], 1);
    EXPECT_EQ(outcome.written, std::vector<std::string>{(m_dir / "out" / "picture.exr").string()})
        << "the relative path lies in the document's folder and gets the format's extension";
}

TEST_F(HostRenderTest, BreakReachesTheVideoPostThroughItsCallerThread)
{
    g_fake.breakInFrame = true;
    const RenderOutcome outcome = Render(1, 3);
    EXPECT_TRUE(g_fake.breakSeen);
    EXPECT_FALSE(outcome.ok);
    EXPECT_TRUE(outcome.broken);
    EXPECT_TRUE(outcome.written.empty()) << "a broken render saves nothing";
    EXPECT_EQ(outcome.result, 6) << "the sequence close reports the stop";
    // Only frame 1 was rendered, yet the outer closes carry 3, the last frame of the request.
    EXPECT_EQ(g_fake.calls, Expected({{1, true, 1}, {4, true, 1}, {5, true, 1}, {5, false, 1}, {4, false, 3},
                                      {1, false, 3}}))
        << "no further frames; what was opened is closed";

    // The request was used up: the next render runs through.
    g_fake = FakeState();
    // The state was reset, so the engine asks for no break; a break still pending in the host
    // would fail this render.
    EXPECT_TRUE(Render(1, 1).ok);
}

TEST_F(HostRenderTest, NonZeroResultStopsTheRender)
{
    struct Case {
        Int32 kind;
        bool open;
        Int64 frame;
        std::vector<Call> calls;
    };
    // Each list ends with the closes still owed. A failed open of kind 1 or 4 is closed all the
    // same, whereas in the last case the failed open of frame 2 is followed directly by the close
    // of 4.
    const std::vector<Case> cases = {
        {1, true, 0, Expected({{1, true, 0}, {1, false, 2}})},
        {4, true, 0, Expected({{1, true, 0}, {4, true, 0}, {4, false, 2}, {1, false, 2}})},
        {5, false, 1, Expected({{1, true, 0}, {4, true, 0}, {5, true, 0}, {5, false, 0}, {5, true, 1}, {5, false, 1},
                                {4, false, 2}, {1, false, 2}})},
        {5, true, 2, Expected({{1, true, 0}, {4, true, 0}, {5, true, 0}, {5, false, 0}, {5, true, 1}, {5, false, 1},
                               {5, true, 2}, {4, false, 2}, {1, false, 2}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "kind " << c.kind << (c.open ? " open" : " close") << " frame " << c.frame);
        // Only the engine's state is renewed; the document and its folder serve all cases.
        g_fake = FakeState();
        g_fake.failKind = c.kind;
        g_fake.failOpen = c.open;
        g_fake.failFrame = c.frame;
        g_fake.failResult = 1;
        const RenderOutcome outcome = Render(0, 2);
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.result, 1);
        EXPECT_EQ(outcome.failedKind, c.kind);
        EXPECT_NE(outcome.error.find("answered 1"), std::string::npos) << outcome.error;
        EXPECT_TRUE(outcome.written.empty());
        EXPECT_EQ(g_fake.calls, c.calls);
    }
}

// Reads a file back: its channel names and the first row of pixels.
struct ReadBack {
    std::vector<std::string> channels;
    // Holds every row with the channels of a pixel side by side, although At looks at the first
    // row only.
    std::vector<float> pixels;
    int width = 0;
};

ReadBack Read(const std::string& file)
{
    ReadBack out;
    auto in = OIIO::ImageInput::open(file);
    // A file that cannot be opened gives width 0, which the width check in the tests catches.
    if (!in)
        return out;
    const OIIO::ImageSpec& spec = in->spec();
    out.channels = spec.channelnames;
    out.width = spec.width;
    out.pixels.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    // Converts to float whatever the file stores, so 8-bit PNG values arrive between 0 and 1 and
    // compare with EXR values.
    in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, out.pixels.data());
    in->close();
    return out;
}

float At(const ReadBack& r, int x, const std::string& channel)
{
    // Looked up by name, as the position of a channel depends on the file.
    const auto it = std::find(r.channels.begin(), r.channels.end(), channel);
    if (it == r.channels.end())
        return NAN;
    // Pixel x starts at x times the channel count: with four channels, column 3 and the third
    // channel give 3 * 4 + 2 = 14. A missing channel gave NAN above, which equals nothing and so
    // fails the check.
    return r.pixels[size_t(x) * r.channels.size() + size_t(it - r.channels.begin())];
}

TEST_F(HostRenderTest, LayersAreSavedWithThePicture)
{
    // EXR: one file whose layers are the multipass buffers.
    RenderOutcome outcome = Render(0, 0);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    ASSERT_EQ(outcome.written.size(), 1u);
    ReadBack exr = Read(outcome.written[0]);
    ASSERT_EQ(exr.width, 8);
    EXPECT_FLOAT_EQ(At(exr, 3, "R"), 0.25f);
    EXPECT_FLOAT_EQ(At(exr, 3, "B"), 0.75f);
    EXPECT_FLOAT_EQ(At(exr, 3, "A"), 0.5f);
    EXPECT_NEAR(At(exr, 6, "Depth.R"), 0.75f, 1e-6);
    EXPECT_FLOAT_EQ(At(exr, 0, "Object/1.R"), 1.0f);
    EXPECT_FLOAT_EQ(At(exr, 0, "Object/0.R"), 0.0f);

    // PNG has no layers: a file per buffer beside the picture, names kept inside the folder.
    m_settings->GetDataInstance()->SetInt32(RENDERSETTING_SAVE_FORMAT, IMAGEFORMAT_PNG);
    // The settings are kept and only the format changed, so the same document is rendered a second
    // time.
    g_fake = FakeState();
    outcome = Render(0, 0);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const std::filesystem::path out = m_dir / "out";
    // The picture comes first, then the buffers in the order they were allocated. The slash in
    // "Object/0" becomes an underscore, so it makes no subfolder.
    EXPECT_EQ(outcome.written, (std::vector<std::string>{(out / "picture.png").string(), (out / "picture_Depth.png").string(),
                                                         (out / "picture_Object_0.png").string(),
                                                         (out / "picture_Object_1.png").string()}));
    ReadBack depth = Read((out / "picture_Depth.png").string());
    ASSERT_EQ(depth.width, 8);
    // Eight bits cannot hold 0.5 exactly, so one step of 1 / 255 is allowed.
    EXPECT_NEAR(At(depth, 4, "R"), 0.5f, 1.0f / 255.0f);
    ReadBack object = Read((out / "picture_Object_1.png").string());
    EXPECT_NEAR(At(object, 2, "R"), 1.0f, 1e-6);
}

TEST_F(HostRenderTest, BadInputIsReportedBeforeAnythingRenders)
{
    struct Case {
        const char* what;
        // Spoils one thing in a fixture that was just built, so the message can be traced to that
        // change.
        std::function<void(HostRenderTest&)> setup;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"no render settings",
         [](HostRenderTest& t) {
             // Destroying the first one moves the next to the front, so the loop ends when none is
             // left.
             while (HostRenderSettings* rs = t.m_doc->GetFirstRenderSettings())
                 rs->Destroy();
         },
         "no render settings"},
        {"no video post", [](HostRenderTest& t) { t.m_videoPost->Destroy(); }, "no video post of the render engine"},
        {"engine not registered",
         [](HostRenderTest& t) { t.m_settings->GetDataInstance()->SetInt32(RENDERSETTING_RENDERENGINE, 1999002);
                                 // The video post is there under the new id, so the missing
                                 // registration is the only thing left to complain about.
                                 t.m_settings->AddVideoPost(1999002); },
         "no video post of the render engine 1999002"},
        {"folder under a file",
         [](HostRenderTest& t) { t.m_settings->GetDataInstance()->SetString(RENDERSETTING_SAVE_PATH, HostString("/dev/null/p.exr")); },
         "folder cannot be made or is not writable"},
        {"relative path without a document folder", [](HostRenderTest& t) { t.m_doc->SetFilePath(""); },
         "relative and the document has no folder"},
        {"format without saver",
         [](HostRenderTest& t) { t.m_settings->GetDataInstance()->SetInt32(RENDERSETTING_SAVE_FORMAT, 4242); },
         "format 4242 has no saver"},
        {"size out of range", [](HostRenderTest& t) { t.m_settings->GetDataInstance()->SetInt32(RENDERSETTING_WIDTH, -3); },
         "out of range"},
        {"the document's own file",
         [](HostRenderTest& t) {
             // The scene file is created here, and the output path then reaches it by a detour
             // through "out", so comparing the texts of the two paths would not notice that they
             // are the same file.
             std::ofstream(t.m_dir / "scene.kxd") << "{}";
             t.m_settings->GetDataInstance()->SetString(RENDERSETTING_SAVE_PATH, HostString("out/../scene.kxd"));
         },
         "is the document or one of its inputs"},
        {"a folder", [](HostRenderTest& t) { t.m_settings->GetDataInstance()->SetString(RENDERSETTING_SAVE_PATH, HostString("out/")); },
         "' is a folder: give it a file name"},
        {"saving without a path",
         [](HostRenderTest& t) { t.m_settings->GetDataInstance()->SetString(RENDERSETTING_SAVE_PATH, HostString("")); },
         "no output path (5041): nothing was saved"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed for each case, since some of them destroy the settings or the video post.
        Build();
        c.setup(*this);
        const RenderOutcome outcome = Render(0, 0);
        EXPECT_FALSE(outcome.ok);
        // The table holds only the telling part of each message, so the rest of the wording may
        // change.
        EXPECT_NE(outcome.error.find(c.error), std::string::npos) << outcome.error;
        // Not one call: the input is checked before the engine is asked for anything.
        EXPECT_TRUE(g_fake.calls.empty());
    }
}

// The file name ends in the format's extension; with saving off nothing is written.
TEST_F(HostRenderTest, ThePictureIsNamedByItsFormat)
{
    struct Case {
        const char* path;
        Int32 format;
        const char* written;
    };
    // An image extension of another format is replaced, but ".v2" is no such extension and stays,
    // with ".png" added. A fitting extension is kept as written, including "TIFF" in capitals, and
    // a bare dot at the end is not doubled.
    const Case cases[] = {{"out/picture.png", IMAGEFORMAT_EXR, "out/picture.exr"},
                          {"out/picture.v2", IMAGEFORMAT_PNG, "out/picture.v2.png"},
                          {"out/picture.TIFF", IMAGEFORMAT_TIFF, "out/picture.TIFF"},
                          {"out/picture.jpeg", IMAGEFORMAT_JPEG, "out/picture.jpeg"},
                          {"out/picture.", IMAGEFORMAT_EXR, "out/picture.exr"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Build();
        BaseContainer& rs = *m_settings->GetDataInstance();
        rs.SetString(RENDERSETTING_SAVE_PATH, HostString(c.path));
        rs.SetInt32(RENDERSETTING_SAVE_FORMAT, c.format);
        const RenderOutcome outcome = Render(0, 0);
        ASSERT_TRUE(outcome.ok) << outcome.error;
        ASSERT_FALSE(outcome.written.empty());
        EXPECT_EQ(outcome.written[0], (m_dir / c.written).string());
        EXPECT_TRUE(std::filesystem::exists(m_dir / c.written));
    }
    Build();
    m_settings->GetDataInstance()->SetBool(5076, false);
    const RenderOutcome outcome = Render(0, 0);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_TRUE(outcome.written.empty());
    // Switching the saving off does not switch off the render: the engine is still called.
    EXPECT_FALSE(g_fake.calls.empty());
    // Build made this folder, so it exists and has to be still empty.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir / "out"));
}

// The host's tokens of the picture path and of the multipass path are replaced for the saved
// frame, as the network server replaces them; pass names go before the path's image extension.
TEST_F(HostRenderTest, OutputPathsHaveTheirTokensReplaced)
{
    BaseContainer& rs = *m_settings->GetDataInstance();
    // For frame 3 this becomes "scene_Final_0003": the document's file name without extension, the
    // name of the render settings and the frame padded to four digits.
    rs.SetString(RENDERSETTING_SAVE_PATH, HostString("out/$prj_$rs_$frame"));
    rs.SetBool(5200, true);
    // The folder "out/scene" does not exist yet, as Build makes only "out"; saving has to create
    // it once the token is replaced.
    rs.SetString(5206, HostString("out/$prj/passes_$frame.exr"));
    const RenderOutcome outcome = Render(3, 3);
    ASSERT_TRUE(outcome.ok) << outcome.error;
    const std::filesystem::path out = m_dir / "out";
    ASSERT_FALSE(outcome.written.empty());
    EXPECT_EQ(outcome.written[0], (out / "scene_Final_0003.exr").string());
    // Searched for in the list, so the test does not depend on the order of the pass files. The
    // pass name stands before ".exr" and not after it.
    EXPECT_NE(std::find(outcome.written.begin(), outcome.written.end(), (out / "scene" / "passes_0003_depth.exr").string()),
              outcome.written.end())
        << ::testing::PrintToString(outcome.written);
    for (const std::string& file : outcome.written) {
        EXPECT_EQ(file.find('$'), std::string::npos) << file;
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
}

TEST(HostRenderBuffers, BuffersAreLayersOfTheOutput)
{
    // This test has no fixture, so it clears the shared runtime itself.
    Runtime().Reset();
    BaseContainer data;
    data.SetInt32(5008, 4);
    // A render of 4 x 2 without alpha, used directly: no document, engine or render thread takes
    // part.
    kxhost::Render render(Runtime(), 4, 2, false, HostColorProfile::Linear(), data);
    HostBitmap* out = render.GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(out->IsMultiLayer());
    EXPECT_EQ(out->GetAlphaChannelCount(), 0);

    EXPECT_FALSE(render.AllocateBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID, 32, true)) << "the main output exists";
    EXPECT_FALSE(render.AllocateBuffer(100, -1, 32, true)) << "a buffer needs an id";
    EXPECT_FALSE(render.AllocateBuffer(100, 0, 12, true)) << "bit depth 8, 16 or 32";
    ASSERT_TRUE(render.AllocateBuffer(100, 0, 16, false));
    EXPECT_FALSE(render.AllocateBuffer(100, 0, 16, false));
    // Id 0 of type 100 was taken by the call above, so the next free one is 1.
    EXPECT_EQ(render.AllocateBufferIndexed(100, 8, true), 1) << "the host skips the ids in use";
    // Ids are counted per type, so a new type starts at 0 again.
    EXPECT_EQ(render.AllocateBufferIndexed(116, 8, true), 0);

    HostBitmap* depth = render.GetBuffer(100, 0);
    ASSERT_NE(depth, nullptr);
    // Three allocations succeeded: (100, 0), (100, 1) and (116, 0). The refused ones left no layer
    // behind.
    EXPECT_EQ(out->GetLayerCount(), 3);
    EXPECT_EQ(out->GetLayerNum(1, false), depth);
    EXPECT_EQ(depth->GetChannelType(), 100);
    EXPECT_EQ(depth->GetLayerIndex(), 0);
    // Three channels of 16 bits each.
    EXPECT_EQ(depth->GetBitsPerPixel(), 48);
    // The false given when the buffer was allocated comes back as this parameter.
    EXPECT_EQ(depth->GetParameter(LAYERPARAM_SHOWN), 0);
    EXPECT_EQ(depth->GetWidth(), 4);
    EXPECT_EQ(render.GetBuffer(100, 2), nullptr);

    // Changes to this container are handed back through SetRenderData before the render is asked
    // for them again.
    BaseContainer changed = render.GetRenderData();
    EXPECT_EQ(changed.GetInt32(5008), 4);
    changed.SetBool(6019, false);
    render.SetRenderData(changed);
    // Asks whether the entry exists, because its value is false and a missing entry could read the
    // same.
    EXPECT_TRUE(render.GetRenderData().Has(6019));
}

} // namespace
