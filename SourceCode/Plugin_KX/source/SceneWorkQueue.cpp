/*
 * Runs queued geometry and scene item work, on the pool's job queue or serially on the calling
 * thread. RunQueue pops items until none are left, and each item's Run picks an update or a
 * sampling step by its mode. Geometry items keep their outcome in result, which RunGeometryItems
 * checks once the run has ended; scene items only log a failed update.
 */
#include "SceneWorkQueue.h"

#include "Scene.h"
#include "WorkerPool.h"
#include "base/Utils.h"

#include <kx/jobs.h>
#include <lw/lwcore.h>

#include <new>
#include <string>

namespace {

// Dynamic loops hand out at most this many items at once, so uneven items balance.
constexpr Int64 kMaxChunk = 16;

// The frame's per-kind tables hold records of the tracker's pool.
TrackedObject* TrackedOf(TrackedObject* t)
{
    return t;
}

// Runs every pending item of a queue under the pool's busy flag. Only one run may use a pool.
template <class Queue>
bool RunQueue(Queue& queue, bool parallel, WorkerPool* pool)
{
    if (pool) {
        // The exchange detects an overlapping run but does not wait for it; the assertion reports
        // it.
        bool wasBusy = pool->busy.exchange(true);
        LWKX_ASSERT(!wasBusy);
    }
    bool ranParallel = false;
    if (parallel) {
        if (pool && pool->queue) {
            Int64 count = Int64(queue.PendingCount());
            // The loop index is ignored: each iteration takes whichever item is next, so the count
            // only sets the number of attempts, and an empty pop is harmless.
            ranParallel = kx::ParallelFor(pool->queue, count, kMaxChunk, [&queue](Int64) {
                if (auto* item = queue.Pop())
                    item->Run();
            });
            LWKX_ASSERT(!ranParallel || queue.IsEmpty());
        } else {
            LWKX_ASSERT(false); // parallel work needs the pool's job queue
        }
    }
    // The serial run, and whatever a parallel loop could not take.
    while (auto* item = queue.Pop())
        item->Run();
    if (pool)
        pool->busy.store(false);
    // Says only that the queue was drained, not that the items succeeded.
    return true;
}

} // namespace

// Turns running out of memory into a failed update of this one geometry, so the other items still
// run. Other exceptions pass through. The log names the first user, or the core name when there
// are no users.
bool UpdateGeometry(SceneGeometry& geometry, const GeometryUserSet& users, SceneUpdateContext& ctx,
                    const char* createMessage)
{
    try {
        return geometry.Update(users, ctx);
    } catch (const std::bad_alloc&) {
        const TrackedObject* user = users.empty() ? nullptr : FirstUser(users);
        const std::string name = user ? user->uniqueName : geometry.GetCoreName();
        LW_Log(LW_LOG_ERROR, "%s '%s': out of memory", createMessage ? createMessage : "Could not create mesh",
               name.c_str());
        return false;
    }
}

void GeometryWorkItem::Run()
{
    // An incomplete item, like an unknown mode below, leaves result at the value it had before.
    if (!geometry || !context || !instances)
        return;
    switch (mode) {
    case WORK_UPDATE:
        result = UpdateGeometry(*geometry, *instances, *context, createMessage);
        break;
    case WORK_SAMPLE:
        if (sample) {
            result = geometry->SampleDeformation(*instances, *sample, *context);
        } else {
            LWKX_ASSERT(false);
            result = false;
        }
        break;
    default:
        break;
    }
}

std::string GeometryWorkItem::GetObjectName() const
{
    // Gives the geometry's key in decimal, not a name: key 42 becomes "42".
    return geometry ? std::to_string(geometry->key) : std::string();
}

// Finds the tracked object by kind and name at run time. If the frame's tables no longer hold it,
// the item is silently left as it was.
void SceneWorkItem::Run()
{
    if (!item || !context || !context->frame)
        return;
    auto& tables = context->frame->objectSets;
    if (kind >= tables.size())
        return;
    auto it = tables[kind].find(item->name);
    if (it == tables[kind].end())
        return;
    TrackedObject* tracked = TrackedOf(it->second);
    if (!tracked)
        return;
    if (mode == WORK_UPDATE) {
        // Copied before Update, so that Update already sees the current state; the else branch
        // clears a flag left from an earlier frame.
        if (tracked->flags & TRACKED_SOURCE_ONLY)
            item->flags |= ITEMFLAG_SOURCE_ONLY;
        else
            item->flags &= ~ITEMFLAG_SOURCE_ONLY;
        if (!item->Update(tracked, *context, forced))
            LW_Log(LW_LOG_ERROR, "Object '%s': Update Failed.", item->name.c_str());
    } else if (mode == WORK_SAMPLE) {
        item->UpdateSamples(tracked, *context, sampleIndex);
    }
}

bool SceneWorkQueue::Execute(bool parallel, WorkerPool* pool)
{
    return RunQueue(*this, parallel, pool);
}

// An empty queue counts as success and logs nothing. The " +" suffix in the log marks a parallel
// run.
bool SceneWorkQueue::RunGeometryItems(WorkerPool* pool, bool parallel, HostThreadHandle* evaluationThread,
                                      const char* name)
{
    if (IsEmpty())
        return true;
    if (!name)
        name = "";
    LWKX_ASSERT(!parallel || evaluationThread);
    const char* suffix = parallel ? " +" : "";
    LW_Log(LW_LOG_DEBUG, "%s Begin%s", name, suffix);
    if (!Execute(parallel, pool))
        LW_Log(LW_LOG_ERROR, "Could not execute work queue");
    LW_Log(LW_LOG_DEBUG, "%s End%s", name, suffix);
    bool ok = true;
    // Goes through all results instead of stopping at the first failure, so each failed geometry
    // gets its own log line.
    for (const GeometryWorkItem& item : Done()) {
        if (!item.result) {
            LW_Log(LW_LOG_ERROR, "Update: Could not execute %s for object '%s'", name, item.GetObjectName().c_str());
            ok = false;
        }
    }
    return ok;
}

bool SceneItemWorkQueue::Run(bool parallel, WorkerPool* pool)
{
    return RunQueue(*this, parallel, pool);
}
