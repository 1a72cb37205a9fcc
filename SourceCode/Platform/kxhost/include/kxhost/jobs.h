// What tests see of and steer in the host's job queues and parallel loops.
#pragma once
#include <kx/types.h>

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
// Called by HostRuntime::Reset; live queues are kept, their records dropped.
void ResetJobRecords();

} // namespace kxhost
