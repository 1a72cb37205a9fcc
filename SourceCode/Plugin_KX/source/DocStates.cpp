/*
 * Keeps loaded preview data alive for the plug-in: per document its preview bitmaps and its volume
 * and proxy data, and for all documents one cache of preview scenes with their renderers.
 * GetDocState makes a document's state on demand, and volume and proxy data in it are counted by
 * path, so an acquire that returns true needs a matching release. Both acquires load under the
 * render context lock; proxy loads also need a try-lock that turns a second load away. A preview
 * scene stays cached while documents use it. Closing a document drops its state, and
 * ReleaseAllDocStates waits for the render context to be free before it clears everything.
 */
#include "DocStates.h"

#include "MatPreview.h"
#include "RenderContextLock.h"
#include "RendererSession.h"
#include "base/DisplayTexts.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/thread.h>
#include <lw/lwproxy.h>
#include <lw/lwvolume.h>

#include <lw/lwcore.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>

// Guards the document states and, in the functions here that take it, the preview scene cache.
// AcquirePreviewScene, ReleasePreviewSceneUser and the DocState methods do not take it themselves.
CoreLock g_docStateLock;

namespace {

// How often the end of the plug-in asks a render holder again to let the render context go.
constexpr Int32 kReleaseRetryMs = 10;
// Rounds a holder gets to let go at its own abort check before it is stopped through the lock.
constexpr int kPatientRounds = 50;

// One preview load at a time: a second asks again later rather than waiting behind a slow file.
CoreLock g_previewLoadLock;

// The key is a bare address that does not keep the document alive, so an entry has to go when its
// document closes; otherwise a new document at the same address would get the old state.
std::map<HostDocument*, std::unique_ptr<DocState>> g_docStates;
std::unique_ptr<std::vector<PreviewSceneEntry>> g_previewSceneList;

// A loaded preview scene, its renderer and the documents that use it.
struct PreviewSceneCacheEntry {
    std::unique_ptr<MaterialPreviewRenderer> renderer;
    // A set, not a count: a document that acquires the scene three times is in it once, and one
    // release ends its use.
    std::set<HostDocument*> users;
};
// Ordered by the byte order of the path's text.
std::unique_ptr<std::map<std::string, PreviewSceneCacheEntry>> g_previewSceneCache;

void ListPreviewScenes(std::vector<PreviewSceneEntry>& list)
{
    HostServices* host = kx::Host();
    if (!host)
        return;
    // The folder order matters later: the sort is stable, so scenes of equal name stay in the
    // order application first, profile last.
    const std::string app = HostToStdString(host->GetApplicationPath().GetString());
    const std::string profile = HostToStdString(host->GetProfileFolder().GetString());
    for (const std::string& folder : {app + "/resource/modules/xtensions/preview_scenes",
                                      app + "/library/materialpreview", profile + "/library/materialpreview"}) {
        std::vector<std::string> files;
        ScanFolderFiles(files, folder, "kx", false);
        for (const std::string& file : files) {
            const HostPath path(StdToHostString(file));
            std::string name = HostToStdString(path.GetFileName());
            // Only the last extension goes: "my_scene.v2.kx" becomes "my_scene.v2", and the
            // underscore turns into a space further down.
            if (const size_t dot = name.rfind('.'); dot != std::string::npos)
                name.erase(dot);
            // The host's own scenes have names of their own.
            for (const auto& [part, builtIn] : {std::pair{"2torus", "Double Torus"},
                                                std::pair{"planeback", "Plane Backlight"},
                                                std::pair{"roundedcube", "Rounded Cube"}})
                if (file.find(part) != std::string::npos) {
                    name = builtIn;
                    break;
                }
            ReplaceAllStd(name, "_", " ");
            list.push_back({StdToHostString(PrettifyName(name.c_str())), path});
        }
    }
    std::stable_sort(list.begin(), list.end(), [](const PreviewSceneEntry& a, const PreviewSceneEntry& b) {
        return CompareStrings(a.name, b.name) < 0;
    });
}

// The holder of a preview load that runs on a host thread known only by its handle: a client of
// higher priority ends that thread's work to get the renderer.
class ThreadHandleClient final : public RenderContextClient {
public:
    explicit ThreadHandleClient(HostThreadHandle* thread) : m_thread(thread) {}
    // The wait belongs in this destructor and not in a base one: once this body has ended, a
    // virtual call no longer reaches Stop and IsRunning of this class.
    ~ThreadHandleClient() override { WaitForLockCalls(); }
    bool IsExclusive() override { return false; }
    void Stop() override
    {
        if (HostServices* host = kx::Host())
            host->ThreadEnd(m_thread, true);
    }
    bool IsRunning() override { return kx::ThreadIsRunning(m_thread); }

private:
    HostThreadHandle* m_thread;
};

// Looks for the last dot and rejects it when a slash follows, since it then belongs to a folder:
// "smoke.VDB" passes, "cache.vdb/smoke" does not.
bool HasVdbSuffix(const std::string& path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos)
        return false;
    std::string suffix = path.substr(dot + 1);
    ToLowerInPlace(suffix);
    return suffix == "vdb";
}

} // namespace

CoreLock& GetDocStateLock()
{
    return g_docStateLock;
}

// A filled list is kept until ReleaseAllDocStates and not scanned again, while an empty one is
// scanned anew at each call. The returned pointer stays owned here.
const std::vector<PreviewSceneEntry>* GetPreviewSceneList()
{
    if (!g_previewSceneList)
        g_previewSceneList = std::make_unique<std::vector<PreviewSceneEntry>>();
    if (g_previewSceneList->empty())
        ListPreviewScenes(*g_previewSceneList);
    return g_previewSceneList.get();
}

void VolumePreviewInfo::Clear()
{
    for (int axis = 0; axis < 3; ++axis)
        boundsMin[axis] = boundsMax[axis] = 0.0;
    points.clear();
    gridNames.clear();
}

DocState::DocState(HostDocument* doc) : m_document(doc) {}

DocState::~DocState()
{
    ClearPreviewBitmaps();
}

MaterialPreviewRenderer* AcquirePreviewScene(const HostPath& sceneFile, HostDocument* doc)
{
    if (!g_previewSceneCache)
        g_previewSceneCache = std::make_unique<std::map<std::string, PreviewSceneCacheEntry>>();
    const std::string key = HostToStdString(sceneFile.GetString());
    auto it = g_previewSceneCache->find(key);
    if (it == g_previewSceneCache->end()) {
        // The renderer enters the cache only after Prepare succeeded, so a failed scene leaves no
        // entry behind and the next request tries again.
        auto renderer = std::make_unique<MaterialPreviewRenderer>();
        if (!renderer->Prepare(sceneFile))
            return nullptr;
        it = g_previewSceneCache->emplace(key, PreviewSceneCacheEntry{std::move(renderer), {}}).first;
    }
    // Without a document the scene gets no user, so it stays only until the next
    // ReleasePreviewSceneUser call with a document, which drops each entry that has no users.
    if (doc)
        it->second.users.insert(doc);
    LW_Log(LW_LOG_DEBUG, "DocState: %d Preview Scenes", int(g_previewSceneCache->size()));
    // The cache keeps ownership; the pointer is good only until the entry's last user is released
    // or the cache is reset.
    return it->second.renderer.get();
}

void ReleasePreviewSceneUser(HostDocument* doc)
{
    if (!g_previewSceneCache || !doc)
        return;
    for (auto it = g_previewSceneCache->begin(); it != g_previewSceneCache->end();) {
        it->second.users.erase(doc);
        // Erasing returns the next iterator, which is why the loop header does not advance.
        // Dropping the entry destroys its renderer too.
        if (it->second.users.empty())
            it = g_previewSceneCache->erase(it);
        else
            ++it;
    }
}

void ResetPreviewSceneRenderers()
{
    CoreLockGuard guard(g_docStateLock);
    if (!g_previewSceneCache)
        return;
    // Stops the renderers but leaves entries and users in place, so pointers handed out earlier
    // stay valid.
    for (auto& [path, entry] : *g_previewSceneCache)
        entry.renderer->Stop();
}

size_t PreviewSceneCount()
{
    return g_previewSceneCache ? g_previewSceneCache->size() : 0;
}

const PreviewBitmapEntry* DocState::FindPreviewBitmap(UInt32 key, const std::string& keyText) const
{
    auto it = m_previewBitmaps.find(key);
    // The key alone is not enough: an entry with the same number but another text counts as not
    // found, and a following SetPreviewBitmap replaces it.
    return it != m_previewBitmaps.end() && it->second.keyText == keyText ? &it->second : nullptr;
}

// Takes over the entry's bitmap, which is freed when another replaces it or the bitmaps are
// cleared. An entry without a bitmap is ignored and leaves the stored one alone.
void DocState::SetPreviewBitmap(const PreviewBitmapEntry& entry)
{
    if (!entry.bitmap)
        return;
    auto [it, added] = m_previewBitmaps.try_emplace(entry.key, entry);
    if (!added) {
        // Storing the same bitmap again must not free it, or the entry would keep a dangling
        // pointer.
        if (it->second.bitmap != entry.bitmap)
            kx::FreeBitmap(it->second.bitmap);
        it->second = entry;
    }
}

// Also ends the document's use of its preview scenes, so renderers that nobody else uses are
// destroyed here. The destructor relies on this for both.
void DocState::ClearPreviewBitmaps()
{
    for (auto& [key, entry] : m_previewBitmaps)
        kx::FreeBitmap(entry.bitmap);
    m_previewBitmaps.clear();
    ReleasePreviewSceneUser(m_document);
}

bool DocState::Load(VolumePreview& preview, const std::string& path, UInt32 loadCount, float loadValue,
                    HostThreadHandle* thread)
{
    // The old data goes before the load starts, so after a failure the preview is empty;
    // AcquireVolumePreview then discards it.
    preview.data.reset();
    preview.loadCount = 0;
    preview.loadValue = 0.0f;
    auto data = std::make_unique<LWVolumeGridPreviewData>();
    {
        // Without a thread nobody could stop the load: it holds the renderer exclusively, briefly.
        ThreadHandleClient threadClient(thread);
        // Both clients are declared before the lock guard, so the guard gives the lock back before
        // the client it points to is destroyed.
        ExclusiveRenderContextClient exclusiveClient;
        RenderContextClient* client = thread ? static_cast<RenderContextClient*>(&threadClient) : &exclusiveClient;
        RenderContextLockGuard lock(client, RENDERCONTEXT_DATAPREVIEW);
        if (!lock.Granted())
            return false;
        if (!LW_VolumeGridPreviewData_LoadFromFile(path.c_str(), int(loadCount), loadValue, *data))
            return false;
    }
    preview.data = std::move(data);
    preview.loadCount = loadCount;
    preview.loadValue = loadValue;
    return true;
}

bool DocState::AcquireVolumePreview(VolumePreviewInfo& info, const std::string& path, Int32 loadCount,
                                    float loadValue, HostThreadHandle* thread)
{
    if (!HasVdbSuffix(path))
        return false;
    // From here the count is handled unsigned, so the comparison with the stored loadCount is
    // between equal types.
    const UInt32 count = UInt32(loadCount);
    auto it = m_volumePreviews.find(path);
    if (it == m_volumePreviews.end()) {
        // Loaded into a local first, so a failed first load puts nothing in the map.
        VolumePreview fresh;
        if (!Load(fresh, path, count, loadValue, thread))
            return false;
        it = m_volumePreviews.emplace(path, std::move(fresh)).first;
    } else if (it->second.loadCount != count || !(std::fabs(it->second.loadValue - loadValue) < 1.1920929e-7f)) {
        // The other holders keep their references on the reloaded entry.
        if (!Load(it->second, path, count, loadValue, thread)) {
            m_volumePreviews.erase(it);
            return false;
        }
    }
    VolumePreview& preview = it->second;
    // Counted only once the data is there: a call that returned false took no reference and must
    // not be released.
    ++preview.refCount;
    if (const LWVolumeGridPreviewData* data = preview.data.get()) {
        for (int axis = 0; axis < 3; ++axis) {
            info.boundsMin[axis] = data->boundsMin[axis];
            info.boundsMax[axis] = data->boundsMax[axis];
        }
        info.points = data->points;
        info.gridNames = data->gridNames;
    }
    return true;
}

void DocState::ReleaseVolumePreview(const std::string& path)
{
    if (path.empty())
        return;
    auto it = m_volumePreviews.find(path);
    if (it == m_volumePreviews.end())
        return;
    // Two acquires of a path bring the count to 2; the first release leaves 1 and keeps the data,
    // the second reaches 0 and frees it.
    if (--it->second.refCount <= 0)
        m_volumePreviews.erase(it);
}

// The caller owns the returned data and has to free it with LW_ProxyGeometryData_Delete. Null can
// mean a busy load lock, a refused render context or a failed load; the result does not tell them
// apart.
LWProxyGeometryData* LoadProxyGeometryForPreview(HostThreadHandle* thread, const std::string& path, float density,
                                                 bool flag)
{
    if (!g_previewLoadLock.TryLock())
        return nullptr;
    // Unlocks on every way out. Declared first, it is destroyed last, after the render context has
    // been given back.
    struct Held {
        ~Held() { g_previewLoadLock.Unlock(); }
    } held;
    ThreadHandleClient threadClient(thread);
    ExclusiveRenderContextClient exclusiveClient;
    RenderContextClient* client = thread ? static_cast<RenderContextClient*>(&threadClient) : &exclusiveClient;
    RenderContextLockGuard lock(client, RENDERCONTEXT_DATAPREVIEW);
    if (!lock.Granted())
        return nullptr;
    return LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), density, flag ? 1 : 0);
}

// Shares the load lock with the geometry loads but does not take the render context lock itself.
// Through refused the caller can tell a busy lock, worth another try later, from a load that
// failed.
bool LoadProxyExclusive(LWProxy* proxy, const std::string& path, int flags, int* loaded,
                        const LWProxyMaterialRemap& remap, bool continueOnMissing, bool* refused)
{
    if (refused)
        *refused = false;
    if (!proxy)
        return false;
    if (!g_previewLoadLock.TryLock()) {
        if (refused)
            *refused = true;
        return false;
    }
    struct Held {
        ~Held() { g_previewLoadLock.Unlock(); }
    } held;
    return proxy->LoadFile(path.c_str(), flags, loaded, &remap, continueOnMissing);
}

CoreLock& GetPreviewLoadLock()
{
    return g_previewLoadLock;
}

void DocState::ProxyGeometryDeleter::operator()(LWProxyGeometryData* data) const
{
    LW_ProxyGeometryData_Delete(data);
}

bool DocState::Load(ProxyPreview& preview, const std::string& path, float density, HostThreadHandle* thread)
{
    preview.data.reset();
    preview.density = 0.0f;
    // The deleter set for this pointer frees the data through the core library, which also made
    // it.
    preview.data.reset(LoadProxyGeometryForPreview(thread, path, density, false));
    if (!preview.data)
        return false;
    preview.density = density;
    return true;
}

bool DocState::AcquireProxyPreview(HostPolygonObject*& object, const std::string& path, float density,
                                   HostThreadHandle* thread)
{
    // Written as a negation so that NaN is turned away along with zero and negative densities.
    if (!(density > 0.0f))
        return false;
    auto it = m_proxyPreviews.find(path);
    if (it == m_proxyPreviews.end()) {
        ProxyPreview fresh;
        if (!Load(fresh, path, density, thread))
            return false;
        // The tolerance is the spacing of floats just above 1, and the test is strict: from 1
        // upwards only an equal density passes, while below 1 neighbouring values such as 0.5 and
        // the next float count as the same.
        it = m_proxyPreviews.emplace(path, std::move(fresh)).first;
    } else if (!(std::fabs(it->second.density - density) < 1.1920929e-7f)) {
        // The other holders keep their references on the reloaded entry.
        if (!Load(it->second, path, density, thread)) {
            m_proxyPreviews.erase(it);
            return false;
        }
    }
    ProxyPreview& preview = it->second;
    ++preview.refCount;
    const LWProxyGeometryData* data = preview.data.get();
    // The reference is already taken, so this and the later early returns answer true although the
    // object may be missing or unfilled; the caller still has to release the path.
    if (!data || data->points.empty() || data->indices.size() < 3)
        return true;
    // An object passed in is reused and resized; otherwise a new one is made and handed to the
    // caller through the reference.
    if (!object) {
        HostElement* made = kx::Host() ? kx::Host()->AllocElement(Opolygon) : nullptr;
        object = made ? made->ToPolygonObject() : nullptr;
        if (!object) {
            if (made)
                made->Destroy();
            return true;
        }
    }
    const Int32 points = Int32(data->points.size());
    // A triangle naming a point the data does not hold would reach past the object's points.
    auto valid = [&](size_t t) {
        const uint32_t* tri = &data->indices[t * 3];
        return tri[0] < uint32_t(points) && tri[1] < uint32_t(points) && tri[2] < uint32_t(points);
    };
    // Whole triangles only: 8 indices give 2, and the last two indices are left out.
    const size_t allTriangles = data->indices.size() / 3;
    Int32 triangles = 0;
    // The valid triangles are counted before the resize, as the polygon array must have its exact
    // size. With 4 points and the indices 0 1 2 0 2 9, the second triangle names point 9 and the
    // count is 1.
    for (size_t t = 0; t < allTriangles; ++t)
        triangles += valid(t) ? 1 : 0;
    if (object->GetPointCount() != points || object->GetPolygonCount() != triangles)
        object->ResizeObject(points, triangles);
    // Checked again after the resize: if the object did not take the wanted size, the writes below
    // would run past its arrays.
    if (object->GetPointCount() != points || object->GetPolygonCount() != triangles)
        return true;
    Vector* p = object->GetPointW();
    for (Int32 i = 0; i < points; ++i)
        p[i] = Vector(data->points[i].x, data->points[i].y, data->points[i].z);
    CPolygon* polygons = object->GetPolygonW();
    // Moves only for valid triangles, so the polygons have no gaps, and the same test as in the
    // count makes it end at exactly the allocated number. Corners 0 1 2 are stored as 0 2 1 1.
    Int32 next = 0;
    for (size_t t = 0; t < allTriangles; ++t) {
        if (!valid(t))
            continue;
        const uint32_t* tri = &data->indices[t * 3];
        // The host winds its polygons the other way round; a triangle repeats its last corner.
        polygons[next++] = CPolygon{Int32(tri[0]), Int32(tri[2]), Int32(tri[1]), Int32(tri[1])};
    }
    object->Message(MSG_UPDATE);
    return true;
}

void DocState::ReleaseProxyPreview(const std::string& path)
{
    if (path.empty())
        return;
    auto it = m_proxyPreviews.find(path);
    if (it == m_proxyPreviews.end())
        return;
    if (--it->second.refCount <= 0)
        m_proxyPreviews.erase(it);
}

Int32 DocState::ProxyPreviewReferences(const std::string& path) const
{
    auto it = m_proxyPreviews.find(path);
    return it == m_proxyPreviews.end() ? 0 : it->second.refCount;
}

Int32 DocState::VolumePreviewReferences(const std::string& path) const
{
    auto it = m_volumePreviews.find(path);
    return it == m_volumePreviews.end() ? 0 : it->second.refCount;
}

DocState* GetDocState(HostDocument* doc, bool create)
{
    if (!doc) {
        ReportAssertion(__FILE__, __LINE__);
        return nullptr;
    }
    // Covers the lookup and the insertion together, so two threads asking for the same document
    // cannot both create its state. The pointer is used after the lock is released and lasts until
    // the document closes or all states are released.
    CoreLockGuard guard(g_docStateLock);
    auto it = g_docStates.find(doc);
    if (it != g_docStates.end() && it->second)
        return it->second.get();
    if (!create)
        return nullptr;
    auto& slot = g_docStates[doc];
    slot = std::make_unique<DocState>(doc);
    return slot.get();
}

// Meant for the end of the plug-in. The state lock is taken only after the wait: held earlier, it
// would block a render holder that calls GetDocState and so could not finish.
void ReleaseAllDocStates()
{
    // Every holder is stopped and waited for first, so no render still uses a state that goes
    // now. A holder in its scene update lets go only at its next abort check: the stop is asked
    // again until the render context is free and the exclusive lock is granted.
    ExclusiveRenderContextClient client;
    bool told = false;
    for (int round = 0;; ++round) {
        AbortRenderContextHolder();
        // A holder that does not see the stop at an abort check of its own within the patient
        // rounds is stopped through the lock itself, which calls its Stop.
        const bool stopThroughLock = round >= kPatientRounds && round % kPatientRounds == 0;
        if (!IsRenderContextLocked() || stopThroughLock) {
            // With the pauses below, rounds 0 to 49 give the holder about half a second; while it
            // still holds on, this lock is tried at rounds 50, 100, 150 and so on. The token is
            // given back at once, as it only proves that nobody else holds the context.
            Int64 token = LockRenderContext(&client, RENDERCONTEXT_HIGHEST, nullptr);
            if (token != -1) {
                UnlockRenderContext(token);
                break;
            }
            // A disabled renderer refuses every lock; with nobody holding it nothing runs.
            if (IsRendererDisabled())
                break;
        }
        if (!told) {
            LW_Log(LW_LOG_DEBUG, "%s", "Context: Waiting for the render holder to end");
            told = true;
        }
        HostApp::Sleep(kReleaseRetryMs);
    }
    CoreLockGuard guard(g_docStateLock);
    g_docStates.clear();
    g_previewSceneCache.reset();
    g_previewSceneList.reset();
}

void DocStateDocumentClosed(HostDocument* doc)
{
    CoreLockGuard guard(g_docStateLock);
    // Destroying the state already releases the document's preview scenes; the call after it
    // covers a document that used a scene but had no state.
    g_docStates.erase(doc);
    ReleasePreviewSceneUser(doc);
}
