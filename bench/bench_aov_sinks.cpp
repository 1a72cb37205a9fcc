// A UHD frame of three AOVs (Main, Depth, Diffuse Lighting) pushed in 64 x 64 blocks from eight
// threads through the render channels and the AOV sinks into the host's multi-layer image,
// beside a plain copy of the same bytes in the same block pattern.
#include "AOVChannels.h"
#include "RenderOutput.h"
#include "base/CoreLock.h"

#include <benchmark/benchmark.h>
#include <kx/host.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Compares the cost of sending one frame through three AOV sinks with a bare memcpy of the same
// floats. ForBlocksInThreads drives both sides: eight new threads per call draw block numbers from
// a shared counter and hand clipped rectangles to a callback. The sink benchmark sets up records,
// host image, sinks and channels in that order before timing starts, then feeds each block to the
// three channels. The plain copy writes the same blocks into vectors, either freely or with one
// lock shared by all planes. Both read the one static Frame and report the same byte count.
constexpr uint32_t kWidth = 3840, kHeight = 2160, kBlock = 64, kThreads = 8;
// Rounded up so a partial block still counts: 60 across and 34 down, 2040 in all. The last row is
// only 2160 - 33 * 64 = 48 pixels high.
constexpr uint32_t kBlocksX = (kWidth + kBlock - 1) / kBlock, kBlocksY = (kHeight + kBlock - 1) / kBlock;

struct Frame {
    std::vector<float> main, depth, diffuse;
    Frame()
        : main(size_t(kWidth) * kHeight * 4), depth(size_t(kWidth) * kHeight), diffuse(size_t(kWidth) * kHeight * 4)
    {
        for (size_t i = 0; i < depth.size(); ++i) {
            depth[i] = float(i % 1000);
            for (int c = 0; c < 4; ++c) {
                main[i * 4 + c] = float((i + c) % 255) / 255.0f;
                diffuse[i * 4 + c] = float((i * 3 + c) % 255) / 255.0f;
            }
        }
    }
};

const Frame& TheFrame()
{
    // Built on the first call and then shared read-only. Both benchmarks call this before their
    // timed loop, so filling the frame is not measured.
    static const Frame frame;
    return frame;
}

template <class Fn>
void ForBlocksInThreads(Fn&& fn)
{
    std::atomic<uint32_t> next{0};
    std::vector<std::thread> workers;
    for (uint32_t t = 0; t < kThreads; ++t)
        workers.emplace_back([&] {
            // fetch_add gives each block number to exactly one thread, and a thread stops at its
            // first number past the end. Block 61, for example, is column 1, row 1, so x = 64 and
            // y = 64.
            for (uint32_t b; (b = next.fetch_add(1)) < kBlocksX * kBlocksY;) {
                const uint32_t x = (b % kBlocksX) * kBlock, y = (b / kBlocksX) * kBlock;
                fn(x, y, std::min(kBlock, kWidth - x), std::min(kBlock, kHeight - y));
            }
        });
    // The workers hold references to next and fn, so they must finish before this call returns.
    for (std::thread& w : workers)
        w.join();
}

AOVRecord Aov(Int32 type)
{
    AOVRecord r;
    r.SetType(type);
    r.enabled = true;
    r.multiPassOutput = true;
    return r;
}

void BM_AOVSinksIntoHostImage(benchmark::State& state)
{
    kxhost::Runtime().Reset();
    LWTest_Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    const Frame& frame = TheFrame();

    // The records go through the per-record allocation and set-up the render's list would take
    // them through (a settings container holds records only once the module has registered them).
    BaseContainer settings;
    settings.SetBool(RS_AOV_HOST_BUFFERS, true);
    std::vector<AOVRecord> records{Aov(AOV_TYPE_MAIN), Aov(AOV_TYPE_DEPTH), Aov(AOV_TYPE_DIFFUSELIGHTING)};
    AOVChannelState channels;
    MultiLayerOutput output(true);
    AOVBlockSinkList sinks;
    // Each record passes through the same channels object, whose sink counts are read further
    // down, and the image is allocated only after the last record has been accepted.
    for (AOVRecord& r : records)
        if (!r.CheckOutputSupport(AOVALLOC_MULTILAYER, settings) ||
            !r.AllocateChannel(output, settings, channels, DenoiseParams(), true, false)) {
            state.SkipWithError("AOV refused");
            return;
        }
    if (!output.Allocate(kWidth, kHeight, nullptr, true, false)) {
        state.SkipWithError("no host image");
        return;
    }
    for (const AOVRecord& r : records) {
        AOVBlockSink* s = kx::New<AOVBlockSink>();
        // A sink that fails here is not yet in the list, so it is deleted on the spot. The list
        // then stays short and the size test below ends the benchmark.
        if (!s->Setup(r, &output, settings, channels, kWidth, kHeight, 1.0f, DenoiseParams(), &sinks, true, false, 0)) {
            kx::Delete(s);
            break;
        }
        sinks.push_back(s);
    }
    LW_RenderChannel_SetNumMaterialAOVs(uint32_t(channels.sinkCounts[AOVCOUNT_MATERIALAOV]));
    for (AOVBlockSink* s : sinks)
        s->ConfigureChannel(&output, true);
    // A second loop, so that every sink is configured before the first one is attached.
    for (AOVBlockSink* s : sinks)
        s->AttachToChannel(nullptr);
    LWRenderChannelMain* main = LW_RenderChannel_GetMain();
    LWRenderChannelDepth* depth = LW_RenderChannel_GetDepth(0);
    LWRenderChannelMaterialAOV* diffuse = LW_RenderChannel_GetMaterialAOV(0);
    if (sinks.size() != 3 || !diffuse || !main->IsEnabled() || !depth->IsEnabled() || !diffuse->IsEnabled()) {
        state.SkipWithError("AOVs were not set up");
        return;
    }

    // Starting and joining the eight threads is part of each timed iteration, here and in the
    // plain copy alike.
    for (auto _ : state)
        ForBlocksInThreads([&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
            // Index of the block's first pixel, scaled by 4 for the four-float planes. At x = 64,
            // y = 64 it is 245,824, so main starts at float 983,296. The source is the whole
            // frame, hence the row stride of kWidth.
            const size_t at = size_t(y) * kWidth + x;
            main->NotifyWillRenderBlock(x, y, w, h);
            main->OutputBlock(x, y, w, h, kWidth, &frame.main[at * 4]);
            depth->OutputBlock(x, y, w, h, kWidth, &frame.depth[at]);
            diffuse->OutputBlock(x, y, w, h, kWidth, &frame.diffuse[at * 4]);
        });
    // Nine floats a pixel, 4 + 1 + 4, which makes 298,598,400 bytes per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 9 * sizeof(float));

    // Taken down in reverse of the set-up: channels released, then sinks deleted, and the image
    // they were configured with reset last.
    for (AOVBlockSink* s : sinks)
        s->ReleaseChannel(true);
    DeleteAOVBlockSinks(sinks);
    output.Reset();
    LWTest_Reset();
}

// The same copy from the same eight threads, each block under one shared output lock as the
// sinks' host writes are: the floor of any path that serialises its host writes.
template <bool kUnderOneLock>
void PlainBlockCopy(benchmark::State& state)
{
    const Frame& frame = TheFrame();
    // Allocated and zero-filled outside the loop, so the timed part pays for neither.
    std::vector<float> main(frame.main.size()), depth(frame.depth.size()), diffuse(frame.diffuse.size());
    CoreLock lock;
    // n is the number of floats per pixel. Rows are copied one by one because a block is narrower
    // than the frame.
    const auto copy = [](float* dst, const float* src, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t n) {
        for (uint32_t r = 0; r < h; ++r) {
            const size_t at = (size_t(y + r) * kWidth + x) * n;
            std::memcpy(dst + at, src + at, size_t(w) * n * sizeof(float));
        }
    };
    // The lock is taken once per plane, so three times per block, and is held for the whole
    // plane's copy.
    const auto guarded = [&](auto&& fn) {
        if (kUnderOneLock)
            lock.Lock();
        fn();
        if (kUnderOneLock)
            lock.Unlock();
    };
    for (auto _ : state) {
        ForBlocksInThreads([&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
            guarded([&] { copy(main.data(), frame.main.data(), x, y, w, h, 4); });
            guarded([&] { copy(depth.data(), frame.depth.data(), x, y, w, h, 1); });
            guarded([&] { copy(diffuse.data(), frame.diffuse.data(), x, y, w, h, 4); });
        });
        benchmark::DoNotOptimize(main.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kWidth) * kHeight * 9 * sizeof(float));
}

void BM_PlainBlockCopy(benchmark::State& state)
{
    PlainBlockCopy<false>(state);
}

void BM_PlainBlockCopyUnderOneLock(benchmark::State& state)
{
    PlainBlockCopy<true>(state);
}

} // namespace

// Wall-clock time is needed because the work runs on worker threads, whose CPU time the
// benchmark's own thread does not show.
BENCHMARK(BM_AOVSinksIntoHostImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBlockCopy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainBlockCopyUnderOneLock)->Unit(benchmark::kMillisecond)->UseRealTime();
