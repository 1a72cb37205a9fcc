// The sanitizer pass runs every benchmark once at its smallest size (LW_BENCH_SMOKE set in the
// environment): fixed iteration counts and minimum times shrink to one pass and fixed work sizes
// to a small one, so that a broken benchmark fails there in seconds rather than in a Release run.
#pragma once
#include <cstdint>
#include <cstdlib>

namespace bench {

inline bool Smoke()
{
    static const bool on = std::getenv("LW_BENCH_SMOKE") != nullptr;
    return on;
}

// A registration's fixed iteration count.
inline int64_t Runs(int64_t n)
{
    return Smoke() ? 1 : n;
}

// A registration's minimum time in seconds.
inline double MinSeconds(double seconds)
{
    return Smoke() ? 1e-6 : seconds;
}

// A fixed work size: the full one, or the small one of the sanitizer pass.
template <class T>
inline T Size(T full, T small)
{
    return Smoke() ? small : full;
}

} // namespace bench
