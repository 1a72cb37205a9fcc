#include "DocStates.h"

#include "RenderContextLock.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/thread.h>
#include <lw/lwvolume.h>

#include <cctype>
#include <cmath>

CoreLock g_docStateLock;

namespace {

std::map<HostDocument*, std::unique_ptr<DocState>> g_docStates;

// The holder of a preview load that runs on a host thread known only by its handle: a client of
// higher priority ends that thread's work to get the renderer.
class ThreadHandleClient final : public RenderContextClient {
public:
    explicit ThreadHandleClient(HostThreadHandle* thread) : m_thread(thread) {}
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

void VolumePreviewInfo::Clear()
{
    for (int axis = 0; axis < 3; ++axis)
        boundsMin[axis] = boundsMax[axis] = 0.0;
    points.clear();
    gridNames.clear();
}

DocState::DocState(HostDocument* doc) : m_document(doc) {}

DocState::~DocState() = default;

bool DocState::Load(VolumePreview& preview, const std::string& path, UInt32 loadCount, float loadValue,
                    HostThreadHandle* thread)
{
    preview.data.reset();
    preview.loadCount = 0;
    preview.loadValue = 0.0f;
    auto data = std::make_unique<LWVolumeGridPreviewData>();
    {
        // Without a thread nobody could stop the load: it holds the renderer exclusively, briefly.
        ThreadHandleClient threadClient(thread);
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
    const UInt32 count = UInt32(loadCount);
    auto it = m_volumePreviews.find(path);
    if (it == m_volumePreviews.end()) {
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
    if (--it->second.refCount <= 0)
        m_volumePreviews.erase(it);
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

void ReleaseAllDocStates()
{
    // Every holder is stopped first, so no render still uses a state that goes now.
    ExclusiveRenderContextClient client;
    Int64 token = LockRenderContext(&client, RENDERCONTEXT_HIGHEST, nullptr);
    if (token != -1)
        UnlockRenderContext(token);
    CoreLockGuard guard(g_docStateLock);
    g_docStates.clear();
}

void DocStateDocumentClosed(HostDocument* doc)
{
    CoreLockGuard guard(g_docStateLock);
    g_docStates.erase(doc);
}
