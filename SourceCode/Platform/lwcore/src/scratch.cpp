#include "scratch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>

namespace lwcore {
namespace {

// Small blocks are cheap to make: only large ones are kept.
constexpr size_t kSmallest = size_t(1) << 20;
// A 4K picture's glare holds about 0.4 GB at once; two such runs (a compare view) fit.
constexpr size_t kBudget = size_t(1) << 30;
constexpr std::align_val_t kAlign{64};
// Each new block starts at its own place within a page: planes read side by side at the same
// offset would otherwise alias in the processor's load queue and slow every pass several times.
constexpr size_t kStagger = 64, kStaggers = 4096 / kStagger;

// The block as allocated lies just before the memory handed out.
void* Allocate(size_t bytes)
{
    static std::atomic<size_t> next{0};
    const size_t offset = kStagger * (1 + next.fetch_add(1, std::memory_order_relaxed) % kStaggers);
    auto* base = static_cast<char*>(::operator new(bytes + offset, kAlign));
    char* data = base + offset;
    std::memcpy(data - sizeof(void*), &base, sizeof(void*));
    return data;
}

void Free(void* data)
{
    void* base = nullptr;
    std::memcpy(&base, static_cast<char*>(data) - sizeof(void*), sizeof(void*));
    ::operator delete(base, kAlign);
}

struct Block {
    void* data;
    size_t bytes;
};

struct Pool {
    std::mutex mutex;
    std::deque<Block> kept; // most recently returned last
    size_t bytes = 0;
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const Block& b : kept)
            Free(b.data);
        kept.clear();
        bytes = 0;
    }
};

// Never destroyed: passes may return blocks while statics are torn down at exit.
Pool& ThePool()
{
    static Pool* pool = new Pool;
    return *pool;
}

} // namespace

void* TakeScratch(size_t bytes)
{
    if (bytes >= kSmallest) {
        Pool& pool = ThePool();
        std::lock_guard<std::mutex> lock(pool.mutex);
        for (auto it = pool.kept.rbegin(); it != pool.kept.rend(); ++it)
            if (it->bytes == bytes) {
                void* data = it->data;
                pool.bytes -= bytes;
                pool.kept.erase(std::next(it).base());
                return data;
            }
    }
    return Allocate(bytes);
}

void GiveScratch(void* block, size_t bytes) noexcept
{
    if (!block)
        return;
    if (bytes < kSmallest || bytes > kBudget) {
        Free(block);
        return;
    }
    Pool& pool = ThePool();
    std::deque<Block> dropped;
    {
        std::lock_guard<std::mutex> lock(pool.mutex);
        pool.kept.push_back({block, bytes});
        pool.bytes += bytes;
        while (pool.bytes > kBudget) {
            dropped.push_back(pool.kept.front());
            pool.bytes -= pool.kept.front().bytes;
            pool.kept.pop_front();
        }
    }
    for (const Block& b : dropped)
        Free(b.data);
}

void ClearScratch() noexcept
{
    ThePool().Clear();
}

} // namespace lwcore
