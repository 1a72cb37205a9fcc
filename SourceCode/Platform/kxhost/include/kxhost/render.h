// The host's render jobs: what a render of a document renders through and where it reports.
#pragma once
#include "kxhost/document.h"

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/files.h>
#include <kx/render.h>
#include <kx/renderpath.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kxhost {

class HostRuntime;

class RenderJob final : public HostRenderJob {
public:
    explicit RenderJob(Document& document) : m_document(document) {}

    // --- steering ---
    void SetRegion(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    void ClearRegion() { m_hasRegion = false; }
    // Renders through this camera object instead of the active view's camera (null: the view's).
    void SetCamera(HostObject* camera) { m_camera = camera; }

    // --- HostRenderJob ---
    bool GetRenderRegion(Int32& x1, Int32& y1, Int32& x2, Int32& y2) const override;
    // The chosen camera; else the active view's scene camera, else its editor camera; a document
    // without views renders through its first camera object.
    bool GetRenderCamera(HostRenderCamera& camera) const override;
    // Status and progress arrive from any thread of the render engine.
    void SetStatusText(const HostString& text) override;
    void SetProgress(double fraction) override;
    void NotifyRenderStart() override { m_renderStarts.fetch_add(1); }

    // --- steering ---
    // The status text also goes to the host's status bar.
    void SetStatusBar(HostServices* host) { m_statusBar = host; }

    // --- looking in ---
    std::string StatusText() const;
    double Progress() const;
    Int32 RenderStartCount() const { return m_renderStarts.load(); }

private:
    Document& m_document;
    bool m_hasRegion = false;
    Int32 m_region[4] = {0, 0, 0, 0};
    HostObject* m_camera = nullptr;
    mutable std::mutex m_mutex;
    std::string m_status;
    double m_progress = 0.0;
    std::atomic<Int32> m_renderStarts{0};
    HostServices* m_statusBar = nullptr;
};

// A render's buffers and render data. The main output (VPBUFFER_OUTPUT, -1) is a multi-layer
// bitmap of the picture size, with an alpha channel when the render saves alpha; each multipass
// buffer is one of its layers (format 36, bit depth 8/16/32 per channel, channel type = buffer
// type, layer index = id, layer parameter 1000 = visible, named "<type>_<id>" until renamed).
class Render final : public HostRender {
public:
    // Null output when the bitmap library cannot make a picture of the size.
    Render(HostServices& host, Int32 width, Int32 height, bool alpha, const HostColorProfile& profile,
           const BaseContainer& renderData);
    ~Render() override;
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    HostBitmap* GetBuffer(Int32 type, Int32 id) override;
    bool AllocateBuffer(Int32 type, Int32 id, Int32 bitDepth, bool visible) override;
    Int32 AllocateBufferIndexed(Int32 type, Int32 bitDepth, bool visible) override;
    BaseContainer GetRenderData() const override;
    void SetRenderData(const BaseContainer& data) override;

    struct Buffer {
        Int32 type;
        Int32 id;
        Int32 bitDepth;
        bool visible;
        HostBitmap* layer;
    };
    HostBitmap* Output() const { return m_output; }
    // In the order they were made.
    std::vector<Buffer> Buffers() const;

private:
    bool AddBufferLocked(Int32 type, Int32 id, Int32 bitDepth, bool visible);

    const HostBitmapLibrary* m_library = nullptr;
    HostBitmap* m_output = nullptr;
    mutable std::mutex m_mutex;
    std::vector<Buffer> m_buffers;
    BaseContainer m_renderData;
};

// What the host's render of a document does besides its render settings.
struct RenderRequest {
    // Frames first..last; without them the document's current frame.
    bool hasFrames = false;
    Int32 firstFrame = 0;
    Int32 lastFrame = 0;
    Int32 flags = VIDEOPOSTFLAG_EXTERNAL;
    // A node of a network render: the frames render the tiles of this context's server and
    // nothing is saved.
    HostNetRenderContext* network = nullptr;
};

struct RenderOutcome {
    bool ok = false;
    // The non-zero Execute result that stopped the render, and the call kind that answered it.
    Int32 result = 0;
    Int32 failedKind = 0;
    bool broken = false; // a break request ended it (nothing is saved)
    std::string error;   // why it failed, for the user
    bool noOutputPath = false; // saving was on, but 5041 named no file: nothing rendered or saved
    std::vector<std::string> written; // files written, in the host's path form
};

// Renders the document as the host renders to its picture output (render.cpp lists the steps):
// the active render settings' render engine video post (setting 5300, else the first video post
// of a registered plug-in) allocates its buffers and is executed on a render thread of its own,
// then the picture is saved to setting 5041 in format 5033 while 5036 is on (the default). The
// file name ends in the format's extension (replacing another image format's); an output that
// names a folder, or a file the document reads (the document itself, its textures and caches, the
// host's own files), is refused before anything renders, as is saving without a 5041. Runs on the
// calling thread until the render ends; the render's own thread is the caller thread of every call.
RenderOutcome RenderDocument(HostRuntime& host, Document& document, const RenderRequest& request);

// The same render of the document's current frame for a plug-in's host thread: with a private
// copy of renderSettings instead of the active ones (5300 the engine, 5008 x 5009 the size of
// bitmap, which receives the picture; 7004 to 7008 the region), on the calling thread, whose
// break ends it. Saves the picture only when 5076 is on (default on) and its multipass layers
// only when 5200 is on as well. The flags (5: no picture viewer, no progress window) change
// nothing here. A null thread renders on a render thread of its own, as the render command does.
// Returns 0 done, 1 out of memory, 3 user break, 5 no such render engine, 10 failed.
Int32 RenderDocumentFromThread(HostRuntime& host, Document& document, const BaseContainer& renderSettings,
                               HostBitmap* bitmap, Int32 flags, HostThreadHandle* thread);

// The server of a network render of the document's current frame: the render engine prepares
// its multipass bitmap, the server listens on 127.0.0.1 on a port the system picks and starts
// nodes processes "program nodeArguments... --net-node 127.0.0.1:PORT --document documentPath";
// once every tile arrived (or every node ended) the engine post-processes and writes the files.
constexpr Int32 kMaxNetNodes = 64;
struct NetServerRequest {
    Int32 nodes = 1;
    std::string program;
    std::vector<std::string> nodeArguments;
    std::string documentPath;
    std::string profileFolder; // the server's; each node gets a folder of its own below it
};
RenderOutcome RenderDocumentOnNodes(HostRuntime& host, Document& document, const NetServerRequest& request);

// The host's "$" tokens of an output path replaced ("$prj", "$frame", "$take", "$rs", "$pass",
// "$userpass"), as the plug-ins' own outputs have them replaced through the render-path library.
HostString ExpandRenderPathTokens(const HostString& path, const RenderPathData* data);

// Asks the running render (or the next one that starts) to break; its thread's TestBreak then
// answers true. Safe from a signal handler.
void RequestRenderBreak();

// How often the bitmap was told its pixels changed outside a render (0 for a bitmap of another kind).
Int32 BitmapChangeNotices(const HostBitmap* bitmap);
// Every bitmap save since the last clear: the path, format and flags asked for and the colour
// profile the bitmap had when it was saved.
struct BitmapSaveRecord {
    std::string path;
    Int32 format = 0;
    Int32 flags = 0;
    HostColorProfile profile;
};
// A bitmap of the host's own, freed with delete.
HostBitmap* NewHostBitmap();
std::vector<BitmapSaveRecord> BitmapSaves();
void ClearBitmapSaves();

} // namespace kxhost
