// The IPR window's block display: a 1920 x 1080 Beauty delivered in 64 x 64 blocks through
// IPRWindow::WriteBlock (the session's output, the display lock, the output context with the
// mini renderer's colour conversion into the 24-bit picture, the bucket marks), window_ms for the
// whole picture. In the same run bare_ms writes the same blocks into the same bitmap rows with
// the same conversion, without the window. Goal: ratio = window_ms / bare_ms at most 1.5.
#include "BenchSmoke.h"
#include "IPRWindow.h"
#include "MiniRenderer.h"
#include "PluginMain.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <benchmark/benchmark.h>
#include <kx/render.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// 1920 divides evenly into 30 columns of 64, but 1080 leaves a last row of 56 lines (16 * 64 =
// 1024), so the picture takes 30 * 17 = 510 blocks and the clipped case is exercised too.
constexpr Int32 kWidth = 1920, kHeight = 1080, kBlock = 64;
constexpr Int32 RS_MIN_SAMPLES = 1101, RS_MAX_SAMPLES = 1102;

// The records hold raw pointers into pixels, so both must live together. Moving the struct keeps
// the vector's storage and the pointers valid; a copy's records would still point into the
// original's buffer.
struct Blocks {
    std::vector<float> pixels; // one block's RGBA floats, shared by every block
    std::vector<BlockRecord> records;
};

Blocks MakeBlocks()
{
    Blocks b;
    b.pixels.resize(size_t(kBlock) * kBlock * 4);
    // Red varies with the float index, so neighbouring pixels differ: the first pixel (i = 0) gets
    // 0, the second (i = 4) gets 0.8 * 4 / 97, about 0.033. As 4 and 97 share no factor, the
    // pattern repeats only after 97 pixels.
    for (size_t i = 0; i < b.pixels.size(); i += 4) {
        b.pixels[i] = 0.8f * float(i % 97) / 97.0f;
        b.pixels[i + 1] = 0.3f;
        b.pixels[i + 2] = 0.1f;
        b.pixels[i + 3] = 1.0f;
    }
    for (Int32 y = 0; y < kHeight; y += kBlock)
        for (Int32 x = 0; x < kWidth; x += kBlock) {
            BlockRecord r;
            r.x = uint32_t(x);
            r.y = uint32_t(y);
            r.width = uint32_t(std::min(kBlock, kWidth - x));
            r.height = uint32_t(std::min(kBlock, kHeight - y));
            // The row length stays that of the full buffer even where a block is clipped, because
            // rows are laid out 64 pixels apart in the shared storage.
            r.rowLength = uint32_t(kBlock);
            r.dataType = "RGBA";
            r.bitDepth = "FLOAT32";
            r.pixels = b.pixels.data();
            r.colorProcessing = true;
            b.records.push_back(r);
        }
    return b;
}

void BM_IprWindowBlocks(benchmark::State& state)
{
    kxhost::HostRuntime& host = kxhost::Runtime();
    host.Reset();
    LWTest_Reset();
    kx::AttachHost(host.Table());
    // The process id in the name keeps benchmarks running side by side out of each other's profile
    // folder.
    const auto profile = std::filesystem::temp_directory_path() / ("lw_bench_iprw_" + std::to_string(getpid()));
    std::filesystem::create_directories(profile);
    host.SetProfileFolder(profile.string());
    host.SetUiServices(true);
    host.UiModel().SetMainThread();
    kxtest::SetModuleFolder("lorvane4kx", LW_BENCH_PLUGIN_DIR);
    HostPath module(HostString((std::string(LW_BENCH_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
    // The calls run in this order and stop at the first one that does not return 1, so a later
    // stage is not entered after a failed one.
    const bool started = kx_main(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, &module) == 1 &&
                         kx_main(6, reinterpret_cast<void*>(intptr_t(1)), nullptr, nullptr) == 1 &&
                         kx_main(2, nullptr, nullptr, nullptr) == 1;
    std::string error;
    const std::string document = std::string(LW_BENCH_SOURCE_DIR) + "/examples/scenes/ipr.kxd";
    IPRWindow* window = started && host.LoadActiveDocument(document, error) ? GetIprWindowDialog() : nullptr;
    if (!window) {
        state.SkipWithError(("the module did not start or the document did not load: " + error).c_str());
        return;
    }
    kxhost::Document& doc = host.ActiveDocument();
    doc.RenderSettingsElement()->GetDataInstance()->SetInt32(5008, kWidth);
    doc.RenderSettingsElement()->GetDataInstance()->SetInt32(5009, kHeight);
    // Minimum and maximum are both one sample, which keeps the untimed pass short; its image does
    // not matter, only the sizes it leaves behind.
    if (BaseVideoPost* vp = FindVideoPost(doc.GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST)) {
        vp->GetDataInstance()->SetInt32(RS_MIN_SAMPLES, 1);
        vp->GetDataInstance()->SetInt32(RS_MAX_SAMPLES, 1);
    }
    // The render size itself (size mode 2 at 100 %), and one pass, which sizes the mini
    // renderer's row buffer for it.
    host.CallCommand(IPRWINDOW_COMMAND, 0);
    window->SetInt32(IPRW_SIZE_MODE, 2);
    window->SetPercent(IPRW_SCALE, 1.0, 0.01, 500.0, 1.0);
    // Read after the document's size and the window's size mode and scale are in place, since the
    // picture width checked below must come out as kWidth.
    window->ReadRenderSettings(&doc, true);
    window->Command(IPRW_START, BaseContainer(IPRW_START));
    MiniRenderer* mini = window->GetMiniRenderer();
    host.UiModel().RunMainLoopUntil([&] { return mini && mini->GetRowBufferPixels() >= uint32_t(kWidth); }, 600.0);
    window->Stop();
    // Without this check a smaller picture or a short row buffer would give figures for a
    // different amount of work.
    if (window->PictureWidth() != kWidth || !mini || mini->GetRowBufferPixels() < uint32_t(kWidth)) {
        state.SkipWithError("the window's picture or the mini renderer's row buffer has not the render size");
        return;
    }
    const Blocks blocks = MakeBlocks();
    const AOVRecord record;
    const HostString beauty("Beauty");
    // Both halves write into the window's own bitmap, so memory and row layout are equal and the
    // ratio shows the cost of the window alone.
    HostBitmap* target = window->Preview().GetBitmap();

    double windowMs = 0.0, bareMs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // Each block is marked and then written, one after the other on this thread.
        for (const BlockRecord& b : blocks.records) {
            window->DrawBucket(record, beauty, b.x, b.y, b.width, b.height);
            window->WriteBlock(record, beauty, b);
        }
        const auto t1 = Clock::now();
        for (const BlockRecord& b : blocks.records) {
            // A context is set up anew for each block, so its preparation counts in bare_ms as
            // well.
            OutputContext ctx;
            ctx.x = b.x;
            ctx.y = b.y;
            ctx.width = b.width;
            ctx.height = b.height;
            ctx.rowLength = b.rowLength;
            ctx.pixels = b.pixels;
            ctx.dataType = b.dataType;
            ctx.bitDepth = b.bitDepth;
            ctx.target = target;
            ctx.colorTransform = mini->GetColorConversion();
            ctx.scratch = mini->GetRowBuffer();
            ctx.scratchSize = mini->GetRowBufferSize();
            ctx.scratchParts = mini->GetRowBufferKind();
            // isColor is read only after Init has succeeded, and colorProcessing must be settled
            // before Prepare and the write that follow from it.
            if (ctx.Init()) {
                ctx.colorProcessing = b.colorProcessing && ctx.isColor;
                ctx.Prepare();
            }
        }
        const auto t2 = Clock::now();
        windowMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        bareMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        // Called after t2, so its time falls in neither sum, though the library's own time for the
        // iteration includes it.
        window->OnFrameBeginHook();
    }
    const double n = double(state.iterations());
    state.counters["window_ms"] = windowMs / n;
    state.counters["bare_ms"] = bareMs / n;
    // The ratio is taken from the sums, as the iteration count cancels out: 60 ms against 50 ms
    // over 20 runs gives 3.0, 2.5 and 1.2.
    state.counters["ratio"] = windowMs / bareMs;
    state.counters["blocks"] = double(blocks.records.size());
    window->Close();
    kx_main(6, reinterpret_cast<void*>(intptr_t(1001)), nullptr, nullptr);
    host.FreePluginInstances();
    // The loop ends only when the module's use count has come down to zero, and the host is reset
    // after that.
    while (GetModuleUseCount() > 0)
        kx_main(3, nullptr, nullptr, nullptr);
    host.Reset();
    std::error_code ec;
    std::filesystem::remove_all(profile, ec);
}

BENCHMARK(BM_IprWindowBlocks)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(20));

} // namespace
