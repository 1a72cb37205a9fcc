#include "Hooks.h"

#include "base/CoreLock.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <atomic>
#include <deque>

namespace {

constexpr Int32 kHandlerEntry = 100000;

CoreLock g_queueLock;
std::deque<BaseContainer> g_queue;
std::atomic<int> g_liveMessagePlugins{0};

class MessagePluginData final : public MessageData {
public:
    MessagePluginData() { ++g_liveMessagePlugins; }
    ~MessagePluginData() override { --g_liveMessagePlugins; }
    bool CoreMessage(Int32 id, const BaseContainer& msg) override
    {
        (void)msg;
        if (id == ID_MESSAGE_PLUGIN)
            ProcessMainThreadQueue();
        return true;
    }
};

class SceneHookPluginData final : public SceneHookData {};
class LorvaneFileType final : public PluginData {};

} // namespace

bool RegisterHooks()
{
    return RegisterPluginSpecs({
        {PluginKind::MessagePlugin, ID_MESSAGE_PLUGIN, "Lorvane Messages", &AllocatePluginData<MessagePluginData>},
        {PluginKind::SceneHook, ID_SCENE_HOOK, "Lorvane Scene Hook", &AllocatePluginData<SceneHookPluginData>},
        {PluginKind::FileType, 1036774, "Lorvane File Type", &AllocatePluginData<LorvaneFileType>},
    });
}

void CheckHooksReleased()
{
    LWKX_ASSERT(g_liveMessagePlugins.load() == 0);
}

void QueueMainThreadMessage(MainThreadHandler handler, const BaseContainer& msg)
{
    if (!handler)
        return;
    BaseContainer copy = msg;
    copy.SetPointer(kHandlerEntry, reinterpret_cast<void*>(handler));
    {
        CoreLockGuard guard(g_queueLock);
        g_queue.push_back(std::move(copy));
    }
    if (HostServices* host = kx::Host())
        host->PostEvent(ID_MESSAGE_PLUGIN);
}

void ProcessMainThreadQueue()
{
    for (;;) {
        BaseContainer entry;
        {
            CoreLockGuard guard(g_queueLock);
            if (g_queue.empty())
                return;
            entry = std::move(g_queue.front());
            g_queue.pop_front();
        }
        // Handlers run outside the lock: they may queue further entries.
        auto handler = reinterpret_cast<MainThreadHandler>(entry.GetPointer(kHandlerEntry));
        if (handler)
            handler(entry);
    }
}

size_t MainThreadQueueSize()
{
    CoreLockGuard guard(g_queueLock);
    return g_queue.size();
}
