/*
 * Makes the pool's host job queue on demand and takes it down again, so a terminated pool can be
 * created anew.
 */
#include "WorkerPool.h"

#include <kx/jobs.h>
#include <lw/lwcore.h>

bool WorkerPool::Create(Int32 priority)
{
    HostServices* h = kx::Host();
    // An existing queue is kept: calling again succeeds but leaves its priority unchanged.
    if (!queue && h)
        queue = h->JobQueueCreate(kx::ProcessorThreadCount(), priority, 3, context);
    LW_Log(LW_LOG_DEBUGVERBOSE, "ThreadPool: Creating %s %s", name.c_str(), queue ? "Ok" : "Failed");
    return queue != nullptr;
}

void WorkerPool::Terminate()
{
    if (queue) {
        LW_Log(LW_LOG_DEBUGVERBOSE, "ThreadPool: Terminating %s", name.c_str());
        if (HostServices* h = kx::Host()) {
            // Jobs must have stopped before their queue is freed.
            h->JobQueueCancelAndWait(queue, context);
            h->JobQueueFree(queue);
        }
        queue = nullptr;
        context = 0;
    }
    busy.store(false);
}
