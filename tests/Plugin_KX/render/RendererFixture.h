// A started plug-in, a document with a camera and the renderer video post, and the host's side of
// a render (render, render job, caller thread) built here so a test drives RendererExecute itself.
#pragma once
#include "../support/LogCapture.h"
#include "../support/PluginFixture.h"

#include "AOVList.h"
#include "AOVRecord.h"
#include "RenderVideoPost.h"

#include <kx/bitmap.h>
#include <kx/plugins.h>
#include <kx/render.h>
#include <lw/lwtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// The host render of a test: a multi-layer output bitmap whose layers are the multipass buffers.
class TestRender final : public HostRender {
public:
    // The bitmap belongs to this object and is freed in the destructor. AllocateBuffer copes with
    // a null bitmap, so a failed allocation here shows up as buffers that cannot be made.
    TestRender(Int32 width, Int32 height) : m_bitmap(kx::AllocMultiLayerBitmap(width, height, PIXELFORMAT_RGB_FLOAT)) {}
    ~TestRender() override { kx::FreeBitmap(m_bitmap); }

    HostBitmap* GetBuffer(Int32 type, Int32 id) override
    {
        // The output buffer is answered from m_bitmap itself and has no entry in m_buffers. Any
        // other pair yields null until AllocateBuffer has added its layer.
        if (type == VPBUFFER_OUTPUT && id == VPBUFFER_OUTPUT_ID)
            return m_bitmap;
        auto it = m_buffers.find({type, id});
        return it == m_buffers.end() ? nullptr : it->second;
    }
    bool AllocateBuffer(Int32 type, Int32 id, Int32 bitDepth, bool visible) override
    {
        (void)visible;
        // A pair can be allocated once; a second request for the same type and id fails and leaves
        // the first layer in place. The bit depth is checked here but does not shape the layer,
        // which is RGB float for 8, 16 and 32 alike.
        if (m_buffers.count({type, id}) || (bitDepth != 8 && bitDepth != 16 && bitDepth != 32) || !m_bitmap)
            return false;
        HostBitmap* layer = m_bitmap->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
        if (!layer)
            return false;
        m_buffers[{type, id}] = layer;
        return true;
    }
    Int32 AllocateBufferIndexed(Int32 type, Int32 bitDepth, bool visible) override
    {
        Int32 id = 0;
        // Takes the lowest id still free for this type: with 0 and 2 in use it picks 1. Ids of
        // other types do not count, because the key is the pair.
        while (m_buffers.count({type, id}))
            ++id;
        return AllocateBuffer(type, id, bitDepth, visible) ? id : -1;
    }
    BaseContainer GetRenderData() const override { return data; }
    void SetRenderData(const BaseContainer& d) override { data = d; }

    BaseContainer data;

private:
    HostBitmap* m_bitmap;
    // Layers added to m_bitmap, held here by plain pointer; the destructor frees the bitmap and
    // nothing in this map.
    std::map<std::pair<Int32, Int32>, HostBitmap*> m_buffers;
};

// The render job of a test: its camera, region and status texts; onStatus sees every text.
class TestRenderJob final : public HostRenderJob {
public:
    bool GetRenderRegion(Int32& x1, Int32& y1, Int32& x2, Int32& y2) const override
    {
        // Without a region the four outputs stay as the caller left them, so the result has to be
        // checked before they are read.
        if (!hasRegion)
            return false;
        x1 = region[0], y1 = region[1], x2 = region[2], y2 = region[3];
        return true;
    }
    bool GetRenderCamera(HostRenderCamera& out) const override
    {
        if (!camera)
            return false;
        // Name and matrix are read from the camera object at the time of the call, so a test may
        // move or rename the camera between calls.
        out.camera = camera;
        out.name = camera->GetName();
        out.matrix = camera->GetMg();
        return true;
    }
    void SetStatusText(const HostString& text) override
    {
        const std::string t = text.ToUtf8();
        {
            // The lock ends with this block, before onStatus runs. A callback may therefore call
            // Texts(), which takes the same non-recursive mutex and would otherwise deadlock.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.push_back(t);
        }
        if (onStatus)
            onStatus(t);
    }
    void SetProgress(double) override {}
    void NotifyRenderStart() override { ++renderStarts; }
    std::vector<std::string> Texts() const
    {
        // Returns a copy made under the lock, so the caller can walk it while further texts
        // arrive.
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts;
    }

    HostObject* camera = nullptr;
    bool hasRegion = false;
    Int32 region[4] = {0, 0, 0, 0};
    // Runs on whichever thread calls SetStatusText and is read without the mutex, so set it before
    // the render starts.
    std::function<void(const std::string&)> onStatus;
    std::atomic<int> renderStarts{0};

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A host thread that stands for the host's render thread: it runs until told to end.
class CallerThread {
public:
    CallerThread()
    {
        // Run may begin before this constructor returns. That works because m_stop has its initial
        // value before the constructor body is entered, and Run touches no other member.
        m_handle = kxhost::Runtime().ThreadStart(&CallerThread::Run, this, "test caller");
    }
    ~CallerThread()
    {
        // Run leaves its loop once this flag is set and reads it through the object's pointer, so
        // the flag is raised before the handle is given up.
        m_stop = true;
        kxhost::Runtime().ThreadFree(m_handle);
    }
    HostThreadHandle* Handle() const { return m_handle; }

private:
    static void Run(void* self)
    {
        auto* t = static_cast<CallerThread*>(self);
        while (!t->m_stop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::atomic<bool> m_stop{false};
    HostThreadHandle* m_handle = nullptr;
};

class RendererFixture : public PluginFixture {
protected:
    // The order matters: the video post hangs on the render settings, the renderer is initialised
    // from the video post's node, and the render data is taken from the settings after size and
    // video post are in them. A failed ASSERT leaves this function at once, with the later
    // pointers still empty.
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        log.Attach();
        doc().SetFps(30);
        doc().SetTime(HostTime{0, 1});
        auto* rs = doc().RenderSettingsElement();
        ASSERT_NE(rs, nullptr);
        // The same two constants size the TestRender bitmap below, so the settings and the output
        // agree.
        rs->GetDataInstance()->SetInt32(5008, kWidth);
        rs->GetDataInstance()->SetInt32(5009, kHeight);
        node = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        ASSERT_NE(node, nullptr);
        camera = doc().AddObject(Ocamera, "Camera");
        renderJob.camera = camera;
        renderer = std::make_unique<Renderer>();
        ASSERT_TRUE(renderer->Init(node));
        render = std::make_unique<TestRender>(kWidth, kHeight);
        caller = std::make_unique<CallerThread>();
        render->data = *rs->GetDataInstance();
    }
    void TearDown() override
    {
        // The bucket delay and the user break live outside the fixture's members, so they are put
        // back here to keep one test's values from reaching the next.
        LWTest_SetRenderBucketDelayMs(0);
        host().SetUserBreak(false);
        // The renderer goes first, while the render and the thread handle it was given in its
        // calls still exist.
        renderer.reset();
        render.reset();
        caller.reset();
        // The sink is a member of the fixture, so its address is taken off the log before the
        // member is destroyed.
        LW_Log_RemoveSink(&log);
        PluginFixture::TearDown();
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }

    BaseContainer& Settings() { return *node->GetDataInstance(); }

    // One enabled Depth AOV, in the Multi-Pass file and written as a Direct file below D:\out.
    void WriteDirectDepthAOV()
    {
        AOVRecord depth;
        depth.SetType(AOV_TYPE_DEPTH);
        depth.name = HostString("Depth");
        depth.enabled = true;
        depth.multiPassOutput = true;
        depth.directOutput = true;
        AOVList list;
        list.push_back(depth);
        // A failed ASSERT returns from this helper, not from the test that called it; the direct
        // path is then left unset and the test goes on.
        ASSERT_TRUE(WriteAOVList(Settings(), list));
        Settings().SetString(RS_AOV_DIRECT_PATH, HostString("D:\\out\\aovs"));
    }

    VideoPostCall Call(Int32 kind, bool open, Int32 flags = VIDEOPOSTFLAG_EXTERNAL)
    {
        VideoPostCall c;
        c.kind = kind;
        c.open = open;
        c.time = doc().GetTime();
        c.frameRate = 30;
        c.renderJob = &renderJob;
        c.document = &doc();
        // The call names the CallerThread as its thread although it is made on the test's own
        // thread.
        c.thread = caller->Handle();
        c.render = render.get();
        c.flags = flags;
        return c;
    }
    Int32 Execute(Int32 kind, bool open, Int32 flags = VIDEOPOST_FLAGS_FINAL)
    {
        VideoPostCall c = Call(kind, open, flags);
        return RendererExecute(*renderer, node, &c);
    }
    // The host's order: buffers, sequence open, frame open and close.
    Int32 OpenSequence(Int32 flags = VIDEOPOST_FLAGS_FINAL)
    {
        // The result is not looked at here; a test that cares about failed buffers calls
        // AllocateBuffers itself.
        renderer->AllocateBuffers(node, render.get(), &doc());
        return Execute(VIDEOPOSTCALL_SEQUENCE, true, flags);
    }
    Int32 RenderFrame(Int32 flags = VIDEOPOST_FLAGS_FINAL)
    {
        // EXPECT rather than ASSERT: a failed open is recorded and the frame is still closed. The
        // returned value is that of the close.
        EXPECT_EQ(Execute(VIDEOPOSTCALL_FRAME, true, flags), RENDERRESULT_OK);
        return Execute(VIDEOPOSTCALL_FRAME, false, flags);
    }
    Int32 CloseSequence(Int32 flags = VIDEOPOST_FLAGS_FINAL) { return Execute(VIDEOPOSTCALL_SEQUENCE, false, flags); }

    bool AssertionReported() const
    {
        // Searches the whole console text, so a report printed at any earlier point still in it
        // counts too.
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    // Default arguments above use this constant before its declaration, which C++ allows because
    // they are looked up in the complete class.
    static constexpr Int32 VIDEOPOST_FLAGS_FINAL = VIDEOPOSTFLAG_EXTERNAL;
    static constexpr Int32 kWidth = 640; // 20 buckets: more than the core has workers
    static constexpr Int32 kHeight = 128;

    LogCapture log;
    BaseVideoPost* node = nullptr;
    HostObject* camera = nullptr;
    TestRenderJob renderJob;
    // Members are destroyed in reverse order, so these three go renderer, render, caller, the same
    // order TearDown uses.
    std::unique_ptr<CallerThread> caller;
    std::unique_ptr<TestRender> render;
    std::unique_ptr<Renderer> renderer;
};
