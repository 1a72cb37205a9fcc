// What tests see of and steer in the host's job queues and parallel loops.
#pragma once
#include <kx/types.h>

struct HostJobQueue;

#include <cstddef>
#include <vector>

namespace kxhost {

struct JobQueueRecord {
    Int32 workers = 0;
    Int32 priority = 0;
    Int32 flags = 0;
};

struct ParallelLoopRecord {
    Int64 count = 0;
    Int64 maxChunk = 0;
    Int64 chunks = 0;       // ranges handed out
    Int64 largestChunk = 0;
    size_t threads = 0;     // distinct threads that ran a range
    bool onWorkers = false; // every range ran on a worker thread of the queue
};

// Every queue created since the last reset, in order.
std::vector<JobQueueRecord> CreatedJobQueues();
size_t LiveJobQueueCount();
// Loops run on a queue since the last reset, in order.
std::vector<ParallelLoopRecord> ParallelLoops();
// 0 gives the machine's count back.
void SetProcessorThreadCount(Int32 count);
// While on, JobQueueCreate gives no queue (a host out of threads).
void SetJobQueueCreateFails(bool fails);
// The host's configuration value g_enableParallelFor (on by default): while off, loops with
// worker indices run on the calling thread as worker 0.
void SetParallelForEnabled(bool enabled);
// The worker count of a queue, and its loop whose ranges learn their worker's index
// (LIBRARY_SAMPLING hands both to plug-ins).
Int32 JobQueueWorkerCount(HostJobQueue* queue);
bool ParallelForWorkers(HostJobQueue* queue, Int64 count, Int64 maxChunk,
                        void (*body)(void* userData, Int64 begin, Int64 end, Int32 worker), void* userData);
// Called by HostRuntime::Reset; live queues are kept, their records dropped.
void ResetJobRecords();

} // namespace kxhost
