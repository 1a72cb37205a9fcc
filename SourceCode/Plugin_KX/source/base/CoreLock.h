// The spin lock the plug-in shares between threads: a word taken from 0 to 1 by
// compare-and-swap, waited on with a pausing back-off that ends in yielding, released by
// storing 0.
#pragma once
#include <atomic>
#include <cstdint>
#include <thread>

class CoreLock {
public:
    void Lock()
    {
        // Waiters read the word until it looks free and only then try to take it, pausing
        // between reads (longer each round) so that they neither bounce the word's cache line
        // nor starve the holder of its core; a long wait yields the processor.
        int pauses = 1;
        for (;;) {
            int32_t expected = 0;
            if (m_word.compare_exchange_weak(expected, 1, std::memory_order_acquire))
                return;
            while (m_word.load(std::memory_order_relaxed) != 0) {
                if (pauses < kMaxPauses) {
                    for (int i = 0; i < pauses; ++i)
                        Pause();
                    pauses *= 2;
                } else {
                    std::this_thread::yield();
                }
            }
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
    static constexpr int kMaxPauses = 64;
    static void Pause()
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
    }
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
