// Job queues with their own worker threads, and the dynamic parallel loop that runs on them.
#include "kxhost/jobs.h"
#include "kxhost/runtime.h"

#include <kx/sampling.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace {

// One loop handed to the workers of a queue.
struct LoopTask {
    HostParallelBody body = nullptr;
    HostWorkerBody workerBody = nullptr; // instead of body: the loop that tells each range its worker
    void* userData = nullptr;
    Int64 count = 0;
    Int64 chunk = 1;
    std::atomic<Int64> next{0};
    std::atomic<Int64> chunks{0};
    std::atomic<Int64> largest{0};
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
};

std::mutex g_recordsMutex;
std::vector<kxhost::JobQueueRecord> g_created;
std::vector<kxhost::ParallelLoopRecord> g_loops;
std::atomic<size_t> g_live{0};
std::atomic<Int32> g_processorThreads{0};
std::atomic<UInt64> g_nextContext{1};
std::atomic<bool> g_createFails{false};
// The host's configuration value g_enableParallelFor: off runs indexed loops on the caller.
std::atomic<bool> g_enableParallelFor{true};

} // namespace

struct HostJobQueue {
    explicit HostJobQueue(Int32 workerCount)
    {
        for (Int32 i = 0; i < workerCount; ++i)
            workers.emplace_back([this, i] { WorkerMain(i); });
    }
    ~HostJobQueue()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& t : workers)
            t.join();
    }

    bool IsWorker() const
    {
        auto self = std::this_thread::get_id();
        return std::any_of(workers.begin(), workers.end(), [&](const std::thread& t) { return t.get_id() == self; });
    }

    // Hands the loop to the workers and waits until every one of them let go of it.
    void Run(LoopTask& task)
    {
        std::lock_guard<std::mutex> one(loopMutex); // one loop at a time per queue
        std::unique_lock<std::mutex> lock(mutex);
        current = &task;
        busyWorkers = Int32(workers.size());
        ++generation;
        wake.notify_all();
        done.wait(lock, [&] { return busyWorkers == 0; });
        current = nullptr;
    }

    void WaitIdle()
    {
        std::lock_guard<std::mutex> one(loopMutex);
    }

    void WorkerMain(Int32 index)
    {
        UInt64 seen = 0;
        for (;;) {
            LoopTask* task = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping)
                    return;
                seen = generation;
                task = current;
            }
            Work(*task, index);
            std::lock_guard<std::mutex> lock(mutex);
            if (--busyWorkers == 0)
                done.notify_all();
        }
    }

    static void Work(LoopTask& task, Int32 index)
    {
        bool ran = false;
        for (;;) {
            Int64 begin = task.next.fetch_add(task.chunk);
            if (begin >= task.count)
                break;
            Int64 end = std::min(task.count, begin + task.chunk);
            if (task.workerBody)
                task.workerBody(task.userData, begin, end, index);
            else
                task.body(task.userData, begin, end);
            task.chunks.fetch_add(1);
            Int64 size = end - begin, prev = task.largest.load();
            while (size > prev && !task.largest.compare_exchange_weak(prev, size)) {
            }
            ran = true;
        }
        if (ran) {
            std::lock_guard<std::mutex> lock(task.threadsMutex);
            task.threads.insert(std::this_thread::get_id());
        }
    }

    UInt64 context = 0;
    std::vector<std::thread> workers;
    std::mutex loopMutex;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;
    LoopTask* current = nullptr;
    UInt64 generation = 0;
    Int32 busyWorkers = 0;
    bool stopping = false;
};

namespace kxhost {

Int32 HostRuntime::GetProcessorThreadCount()
{
    Int32 n = g_processorThreads.load();
    if (n > 0)
        return n;
    unsigned hw = std::thread::hardware_concurrency();
    return hw ? Int32(hw) : 1;
}

HostJobQueue* HostRuntime::JobQueueCreate(Int32 workers, Int32 priority, Int32 flags, UInt64& context)
{
    if (g_createFails.load())
        return nullptr;
    if (workers < 1)
        workers = 1;
    auto* queue = new HostJobQueue(workers);
    queue->context = g_nextContext.fetch_add(1);
    context = queue->context;
    ++g_live;
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    g_created.push_back({workers, priority, flags});
    return queue;
}

void HostRuntime::JobQueueCancelAndWait(HostJobQueue* queue, UInt64 context)
{
    // Loops are the only work a queue runs, so cancelling means waiting for the one in flight.
    if (queue && queue->context == context)
        queue->WaitIdle();
}

void HostRuntime::JobQueueFree(HostJobQueue* queue)
{
    if (!queue)
        return;
    delete queue;
    --g_live;
}

bool HostRuntime::ParallelFor(HostJobQueue* queue, Int64 count, Int64 maxChunk, HostParallelBody body,
                              void* userData)
{
    if (!queue || !body)
        return false;
    if (count <= 0)
        return true;
    if (maxChunk < 1)
        maxChunk = 1;
    LoopTask task;
    task.body = body;
    task.userData = userData;
    task.count = count;
    // A worker's share, but never more than maxChunk, so uneven items still balance.
    Int64 share = count / Int64(queue->workers.size());
    task.chunk = std::clamp<Int64>(share, 1, maxChunk);
    bool onWorkers = true;
    if (queue->IsWorker()) {
        // A loop started from one of the queue's own workers would wait for itself.
        body(userData, 0, count);
        task.chunks = 1;
        task.largest = count;
        task.threads.insert(std::this_thread::get_id());
        onWorkers = false;
    } else {
        queue->Run(task);
    }
    ParallelLoopRecord record;
    record.count = count;
    record.maxChunk = maxChunk;
    record.chunks = task.chunks.load();
    record.largestChunk = task.largest.load();
    record.threads = task.threads.size();
    record.onWorkers = onWorkers && !task.threads.count(std::this_thread::get_id());
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    g_loops.push_back(record);
    return true;
}

Int32 JobQueueWorkerCount(HostJobQueue* queue)
{
    return queue ? Int32(queue->workers.size()) : 0;
}

bool ParallelForWorkers(HostJobQueue* queue, Int64 count, Int64 maxChunk, HostWorkerBody body, void* userData)
{
    if (!queue || !body)
        return false;
    if (count <= 0)
        return true;
    if (!g_enableParallelFor.load() || queue->IsWorker()) {
        // One worker: the calling thread, index 0.
        body(userData, 0, count, 0);
        std::lock_guard<std::mutex> lock(g_recordsMutex);
        g_loops.push_back({count, maxChunk, 1, count, 1, false});
        return true;
    }
    LoopTask task;
    task.workerBody = body;
    task.userData = userData;
    task.count = count;
    const Int64 share = count / Int64(queue->workers.size());
    task.chunk = std::clamp<Int64>(share, 1, std::max<Int64>(maxChunk, 1));
    queue->Run(task);
    ParallelLoopRecord record;
    record.count = count;
    record.maxChunk = maxChunk;
    record.chunks = task.chunks.load();
    record.largestChunk = task.largest.load();
    record.threads = task.threads.size();
    record.onWorkers = true;
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    g_loops.push_back(record);
    return true;
}

void SetParallelForEnabled(bool enabled)
{
    g_enableParallelFor.store(enabled);
}

std::vector<JobQueueRecord> CreatedJobQueues()
{
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    return g_created;
}

size_t LiveJobQueueCount()
{
    return g_live.load();
}

std::vector<ParallelLoopRecord> ParallelLoops()
{
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    return g_loops;
}

void SetProcessorThreadCount(Int32 count)
{
    g_processorThreads.store(count > 0 ? count : 0);
}

void SetJobQueueCreateFails(bool fails)
{
    g_createFails.store(fails);
}

void ResetJobRecords()
{
    std::lock_guard<std::mutex> lock(g_recordsMutex);
    g_created.clear();
    g_loops.clear();
    g_processorThreads.store(0);
    g_createFails.store(false);
    g_enableParallelFor.store(true);
}

} // namespace kxhost
