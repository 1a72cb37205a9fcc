// The host's picture viewer and its colour-grading looks library: the viewer keeps a copy of
// every bitmap it is shown, the looks grade through looks.cpp.
#include "kxhost/viewer.h"
#include "looks_internal.h"
#include "kxhost/runtime.h"

#include <kx/bitmap.h>

#include <atomic>
#include <map>
#include <cmath>
#include <cstring>
#include <mutex>
#include <sstream>

namespace kxhost {

namespace {

// An entry between BeginEntry and EndEntry. `base` carries no pixels; it holds the name, frame
// rate and frame range that AddImage copies into each picture.
struct PendingEntry {
    ShownPicture base;
    std::vector<ShownPicture> images; // added, not committed yet
};
// The mutex guards the containers and the two counters. The two failure switches are atomic
// because ReadLooks and ReadStrength check them without taking the lock.
struct Records {
    std::mutex mutex;
    std::vector<ShownPicture> shown;
    std::map<Int32, PendingEntry> entries;
    // Starts at 1 because BeginEntry returns 0 for a refused range.
    Int32 nextEntry = 1;
    Int32 openings = 0;
    std::vector<LooksCall> looks;
    std::atomic<bool> readLooksFails{false};
    std::atomic<bool> readStrengthFails{false};
};

Records& State()
{
    static Records r;
    return r;
}

// Reads the bitmap row by row as floats and stores it tightly packed as RGBA. A row that can't be
// read leaves `picture` partly filled, so callers pass a local and drop it on false.
bool CopyPicture(const HostBitmap* bitmap, ShownPicture& picture)
{
    if (!bitmap || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
        return false;
    picture.width = bitmap->GetWidth();
    picture.height = bitmap->GetHeight();
    const size_t w = size_t(picture.width);
    // The product is formed in size_t so that large pictures don't overflow Int32. A 1920 x 1080
    // picture takes 8,294,400 floats.
    picture.rgba.resize(w * size_t(picture.height) * 4);
    std::vector<float> argb(w * 4);
    for (Int32 y = 0; y < picture.height; ++y) {
        if (!bitmap->GetPixelRow(0, y, picture.width, argb.data(), PIXELFORMAT_ARGB_FLOAT))
            return false;
        float* row = picture.rgba.data() + size_t(y) * w * 4;
        for (size_t x = 0; x < w; ++x) {
            // Alpha moves from first to last: a source pixel (1.0, 0.2, 0.4, 0.6) is stored as
            // (0.2, 0.4, 0.6, 1.0).
            row[x * 4 + 0] = argb[x * 4 + 1];
            row[x * 4 + 1] = argb[x * 4 + 2];
            row[x * 4 + 2] = argb[x * 4 + 3];
            row[x * 4 + 3] = argb[x * 4 + 0];
        }
    }
    return true;
}

// Bypasses the entries: the picture is listed at once, with no commit. The pixels are copied
// before the lock is taken, so a large bitmap doesn't hold up other threads.
bool ShowBitmap(const HostBitmap* bitmap, const HostString& name, const BaseContainer& info)
{
    ShownPicture picture;
    if (!CopyPicture(bitmap, picture))
        return false;
    picture.name = name.ToUtf8();
    picture.info = info;
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.shown.push_back(std::move(picture));
    return true;
}

bool OpenViewer()
{
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    ++r.openings;
    return true;
}

Int32 BeginEntry(const HostString& name, Int32 fps, Int32 firstFrame, Int32 lastFrame, const BaseContainer* renderData)
{
    // Both ends are inclusive, so 5 to 5 is a valid range of one frame.
    if (firstFrame > lastFrame)
        return 0;
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    PendingEntry e;
    e.base.entry = true;
    e.base.name = name.ToUtf8();
    e.base.fps = fps;
    e.base.firstFrame = firstFrame;
    e.base.lastFrame = lastFrame;
    e.base.hasRenderData = renderData != nullptr;
    const Int32 id = r.nextEntry++;
    r.entries[id] = std::move(e);
    return id;
}

// Works in three steps: check the entry and frame under the lock, copy the pixels without it, then
// lock again to store the picture. It stays out of ShownPictures until CommitImage.
bool AddImage(Int32 entry, const HostBitmap* bitmap, const HostTime& time, Int32 frame)
{
    Records& r = State();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        auto it = r.entries.find(entry);
        if (it == r.entries.end() || frame < it->second.base.firstFrame || frame > it->second.base.lastFrame)
            return false;
    }
    ShownPicture picture;
    if (!CopyPicture(bitmap, picture))
        return false;
    std::lock_guard<std::mutex> lock(r.mutex);
    // Looked up afresh because EndEntry may have erased the entry during the copy, which would
    // leave the earlier iterator dangling.
    auto it = r.entries.find(entry);
    if (it == r.entries.end())
        return false;
    const ShownPicture& b = it->second.base;
    picture.entry = true;
    picture.name = b.name;
    picture.fps = b.fps;
    picture.firstFrame = b.firstFrame;
    picture.lastFrame = b.lastFrame;
    picture.hasRenderData = b.hasRenderData;
    picture.time = time;
    picture.frame = frame;
    picture.frameTime = bitmap->GetProperty(PICTUREVIEWER_FRAMETIME);
    it->second.images.push_back(std::move(picture));
    return true;
}

// Appends the waiting pictures in the order they were added. The entry stays open for more images,
// and a commit with nothing waiting still returns true.
bool CommitImage(Int32 entry)
{
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.entries.find(entry);
    if (it == r.entries.end())
        return false;
    for (ShownPicture& p : it->second.images)
        r.shown.push_back(std::move(p));
    // Moving from the elements doesn't remove them; without this the next commit would list
    // emptied pictures again.
    it->second.images.clear();
    return true;
}

void EndEntry(Int32 entry)
{
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Images never committed are dropped with the entry.
    r.entries.erase(entry);
}

bool IsLooksPost(const HostElement* element)
{
    return element && element->GetType() == VPLOOKS && element->GetDataInstance();
}

bool ReadLooks(const HostElement* videoPost, std::vector<UInt8>& data)
{
    // Cleared before the checks so that a failed read never leaves the caller with old data.
    data.clear();
    if (State().readLooksFails.load() || !IsLooksPost(videoPost))
        return false;
    data = LooksSession(*videoPost);
    return true;
}

// On false, `strength` keeps the caller's value.
bool ReadStrength(const HostElement* videoPost, double& strength)
{
    if (State().readStrengthFails.load() || !IsLooksPost(videoPost))
        return false;
    strength = LooksStrength(*videoPost);
    return true;
}

bool ApplyLooks(const std::vector<UInt8>& data, Int32 width, Int32 height, float* pixels, Int64 count, Int32 frame,
                double strength)
{
    std::string error;
    // The size checks run first and short-circuit, so GradeLooks never sees a negative count or
    // one beyond the picture. Fewer pixels are fine: a 4 x 2 picture accepts 0 to 8. The product
    // is widened to Int64 to avoid overflow.
    const bool graded = width > 0 && height > 0 && count >= 0 && count <= Int64(width) * Int64(height) &&
                        GradeLooks(data.data(), data.size(), pixels, count, strength, error);
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Refused and failed calls are recorded too, with `graded` false.
    r.looks.push_back({width, height, count, frame, strength, graded});
    return graded;
}

HostPictureViewerLibrary g_viewerLibrary{2,           Int32(sizeof(HostPictureViewerLibrary)),
                                         &ShowBitmap, &OpenViewer, &BeginEntry, &AddImage, &CommitImage, &EndEntry};
HostLooksLibrary g_looksLibrary{1, Int32(sizeof(HostLooksLibrary)), &ReadLooks, &ReadStrength, &ApplyLooks};

} // namespace

// Returns a copy made under the lock, so the caller can go through it while other threads add
// pictures.
std::vector<ShownPicture> ShownPictures()
{
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.shown;
}

Int32 PictureViewerOpenings()
{
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.openings;
}

std::vector<LooksCall> LooksCalls()
{
    Records& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.looks;
}

void SetReadLooksFails(bool fails)
{
    State().readLooksFails.store(fails);
}

void SetReadStrengthFails(bool fails)
{
    State().readStrengthFails.store(fails);
}

// Puts the records back to empty and both failure switches to off before registering the tables.
// `nextEntry` runs on, so an id from before the reset can't match a new entry.
void HostRuntime::InstallViewerLibraries()
{
    Records& r = State();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.shown.clear();
        r.looks.clear();
        r.entries.clear();
        r.openings = 0;
    }
    r.readLooksFails.store(false);
    r.readStrengthFails.store(false);
    m_libraries[LIBRARY_PICTUREVIEWER] = {2, &g_viewerLibrary, Int32(sizeof(HostPictureViewerLibrary))};
    m_libraries[LIBRARY_LOOKS] = {1, &g_looksLibrary, Int32(sizeof(HostLooksLibrary))};
}

} // namespace kxhost
