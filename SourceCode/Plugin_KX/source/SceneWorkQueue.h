// The Scene's queues of work: geometry work (create, update, sample deformation) and scene-item
// work (update, sample update), run on the calling thread or on the render context's worker pool.
#pragma once
#include "SceneMesh.h"
#include "base/CoreLock.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>
#include <vector>

struct HostThreadHandle;
class SceneItem;
struct SceneUpdateContext;
struct WorkerPool;

// Items waiting to run and, in the order they were taken, the items taken for running with
// their results. Adding and taking lock the queue; an item never runs under the lock.
template <class Item>
class WorkQueue {
public:
    WorkQueue() = default;
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    void Add(const Item& item)
    {
        CoreLockGuard guard(m_lock);
        m_pending.push_back(item);
    }
    // Empties both lists.
    void Clear()
    {
        CoreLockGuard guard(m_lock);
        m_pending.clear();
        m_done.clear();
    }
    // Nothing is pending.
    bool IsEmpty() const
    {
        CoreLockGuard guard(m_lock);
        return m_pending.empty();
    }
    size_t PendingCount() const
    {
        CoreLockGuard guard(m_lock);
        return m_pending.size();
    }
    // Moves the front pending item to the end of the done list and answers it there, where it
    // stays put while other items are taken; null when nothing is pending.
    Item* Pop()
    {
        CoreLockGuard guard(m_lock);
        if (m_pending.empty())
            return nullptr;
        m_done.splice(m_done.end(), m_pending, m_pending.begin());
        return &m_done.back();
    }
    // The items taken so far; read only while no run is in progress.
    const std::list<Item>& Done() const { return m_done; }

private:
    mutable CoreLock m_lock;
    std::list<Item> m_pending;
    std::list<Item> m_done;
};

enum : int32_t {
    WORK_UPDATE = 0,
    WORK_SAMPLE = 1, // geometry: sample deformation; items: sample update
};

// One geometry operation; the geometry is the subject of at most one item per run.
struct GeometryWorkItem {
    const GeometryUserSet* instances = nullptr;
    SceneGeometry* geometry = nullptr;
    SceneUpdateContext* context = nullptr;
    const std::vector<MotionDeformEntry>* sample = nullptr; // WORK_SAMPLE only
    bool result = false;
    int32_t mode = WORK_UPDATE;
    const char* createMessage = "Could not create mesh"; // with the name, when memory runs out

    // Runs the operation of the mode and stores its result; other modes do nothing.
    void Run();
    // The geometry's key in decimal, empty without geometry.
    std::string GetObjectName() const;
};

// geometry.Update, false when it runs out of memory: a document's counts can ask for more than
// there is, and that geometry is left out with createMessage and its name.
bool UpdateGeometry(SceneGeometry& geometry, const GeometryUserSet& users, SceneUpdateContext& ctx,
                    const char* createMessage);

// One scene-item operation on the item's tracked object of the frame.
struct SceneWorkItem {
    SceneItem* item = nullptr;
    size_t kind = 0;
    SceneUpdateContext* context = nullptr;
    uint32_t sampleIndex = 0; // WORK_SAMPLE only
    bool forced = false;
    int32_t mode = WORK_UPDATE;

    // Update (logging "Object '%s': Update Failed." on false) or UpdateSamples; an item whose
    // tracked object is not in the frame is skipped.
    void Run();
};

// The geometry queue of a Scene.
class SceneWorkQueue : public WorkQueue<GeometryWorkItem> {
public:
    // Runs every pending item, logging "%s Begin%s" and "%s End%s" with the name (" +" when
    // parallel) and a line for every item that failed. True when every item succeeded; an empty
    // queue answers true and logs nothing.
    bool RunGeometryItems(WorkerPool* pool, bool parallel, HostThreadHandle* evaluationThread, const char* name);
    // Runs the pending items under the pool's busy flag, in parallel on its job queue or on the
    // calling thread.
    bool Execute(bool parallel, WorkerPool* pool);
};

// The scene-item queue of a Scene.
class SceneItemWorkQueue : public WorkQueue<SceneWorkItem> {
public:
    bool Run(bool parallel, WorkerPool* pool);
};
