// A named host job queue that the scene translation runs its parallel work on, with the busy
// flag that lets only one run use it at a time.
#pragma once
#include <kx/host.h>

#include <atomic>
#include <string>

struct WorkerPool {
    WorkerPool() = default;
    explicit WorkerPool(std::string poolName) : name(std::move(poolName)) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() { Terminate(); }

    // A queue with one worker per processor thread the host reports; logs
    // "ThreadPool: Creating %s %s". False when the host gave no queue.
    bool Create(Int32 priority);
    // Cancels and waits for the queue's work and frees the queue; logs "ThreadPool: Terminating %s"
    // only when there was a queue.
    void Terminate();

    HostJobQueue* queue = nullptr;
    UInt64 context = 0;
    std::atomic<bool> busy{false};
    std::string name;
};
