// The spin lock the plug-in shares between threads: a word taken from 0 to 1 by
// compare-and-swap, waited on with a yielding back-off, released by storing 0.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

class CoreLock {
public:
    void Lock()
    {
        int spins = 0;
        int32_t expected = 0;
        while (!m_word.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
            expected = 0;
            if (++spins > 64)
                std::this_thread::yield();
        }
    }
    bool TryLock()
    {
        int32_t expected = 0;
        return m_word.compare_exchange_strong(expected, 1, std::memory_order_acquire);
    }
    void Unlock() { m_word.store(0, std::memory_order_release); }
    bool IsLocked() const { return m_word.load(std::memory_order_relaxed) != 0; }

private:
    std::atomic<int32_t> m_word{0};
};

class CoreLockGuard {
public:
    explicit CoreLockGuard(CoreLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~CoreLockGuard() { m_lock.Unlock(); }
    CoreLockGuard(const CoreLockGuard&) = delete;
    CoreLockGuard& operator=(const CoreLockGuard&) = delete;

private:
    CoreLock& m_lock;
};
