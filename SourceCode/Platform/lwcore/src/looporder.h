// TBB's scheduler is not built with ThreadSanitizer, so the order it gives a parallel loop
// (what comes before the loop, then each body, then what comes after) is invisible to the tool.
// These marks state that order and no more: bodies on different workers stay unordered. The
// marks are globals because a body must reach them before it reads any of its captures. Use the
// index form of tbb::parallel_for, which keeps one body for all workers, so that no worker reads
// a copy of the captures another worker made, and make the body before the start mark:
//     const auto body = [&](int i) { const LoopBody mark; ... };
//     LoopStart(); tbb::parallel_for(0, n, body); LoopEnd();
// ParallelFor does that, and isolates the loop: the core's loops are called from inside block
// sinks that the render's bucket tasks run, often under the caller's lock, and a thread that
// waits for its loop must not pick up another bucket that would take the same lock again.
#pragma once

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#if defined(__SANITIZE_THREAD__)
#define LW_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LW_THREAD_SANITIZER 1
#endif
#endif

#ifdef LW_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>

namespace lwcore {
inline char g_loopStart;
inline char g_loopEnd;
inline void LoopStart() { __tsan_release(&g_loopStart); }
inline void LoopEnd() { __tsan_acquire(&g_loopEnd); }
struct LoopBody {
    LoopBody() { __tsan_acquire(&g_loopStart); }
    ~LoopBody() { __tsan_release(&g_loopEnd); }
};
} // namespace lwcore
#else
namespace lwcore {
inline void LoopStart() {}
inline void LoopEnd() {}
struct LoopBody {};
} // namespace lwcore
#endif

namespace lwcore {
template <class Index, class Body>
void ParallelFor(Index begin, Index end, const Body& body)
{
    LoopStart();
    tbb::this_task_arena::isolate([&] { tbb::parallel_for(begin, end, body); });
    LoopEnd();
}
} // namespace lwcore
