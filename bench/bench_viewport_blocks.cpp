// The viewport IPR's block display: a 1280 x 720 Beauty delivered in 64 x 64 blocks through
// ViewportIprBase::WriteBlock with Mixed Rendering on and four AOV bitmaps (the listeners, the
// display lock, the bucket marks, the stored picture, the output context with the mini
// renderer's colour conversion, and the Beauty's alpha rows shared into each AOV bitmap),
// viewport_ms for the whole picture. In the same run bare_ms does the same conversions and row
// copies on the same bitmaps without the session. Goal: ratio = viewport_ms / bare_ms within 2.
#include "BenchSmoke.h"
#include "IPRViewport.h"
#include "MiniRenderer.h"
#include "PluginMain.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"

#include <benchmark/benchmark.h>
#include <kx/bitmap.h>
#include <kx/render.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// The picture splits into 20 columns and 12 rows of blocks, 240 in all; 720 / 64 leaves 16 rows
// over, so the bottom row of blocks is 16 high.
constexpr Int32 kWidth = 1280, kHeight = 720, kBlock = 64;
constexpr Int32 RS_MIN_SAMPLES = 1101, RS_MAX_SAMPLES = 1102;
constexpr const char* kAovs[4] = {"Depth", "Normal", "Albedo", "Emission"};

// The records hold raw pointers into pixels. Moving the struct keeps them valid because the
// vector's buffer moves along, but resizing pixels, or copying the struct and dropping the source,
// would leave them dangling.
struct Blocks {
    std::vector<float> pixels;
    std::vector<BlockRecord> records;
};

// Fills one 64 x 64 RGBA float buffer and lets every record point at it, so the blocks differ in
// place and size but not in content.
Blocks MakeBlocks()
{
    Blocks b;
    b.pixels.resize(size_t(kBlock) * kBlock * 4);
    for (size_t i = 0; i < b.pixels.size(); i += 4) {
        b.pixels[i] = 0.8f * float(i % 97) / 97.0f;
        b.pixels[i + 1] = 0.3f;
        b.pixels[i + 2] = 0.1f;
        // Because i steps by 4, i % 5 runs 0, 4, 3, 2, 1 and the alpha 0, 1, 0.75, 0.5, 0.25, so
        // the shared alpha rows are not constant.
        b.pixels[i + 3] = float(i % 5) / 4.0f;
    }
    for (Int32 y = 0; y < kHeight; y += kBlock)
        for (Int32 x = 0; x < kWidth; x += kBlock) {
            BlockRecord r;
            r.x = uint32_t(x);
            r.y = uint32_t(y);
            r.width = uint32_t(std::min(kBlock, kWidth - x));
            // At y = 704 this gives min(64, 16) = 16. The width is never cut, since 1280 is a
            // multiple of 64.
            r.height = uint32_t(std::min(kBlock, kHeight - y));
            // Counted in pixels, not floats: the buffer holds 64 pixels of four floats per row.
            r.rowLength = uint32_t(kBlock);
            r.dataType = "RGBA";
            r.bitDepth = "FLOAT32";
            r.pixels = b.pixels.data();
            r.colorProcessing = true;
            b.records.push_back(r);
        }
    return b;
}

void BM_ViewportBlocks(benchmark::State& state)
{
    kxhost::HostRuntime& host = kxhost::Runtime();
    host.Reset();
    LWTest_Reset();
    kx::AttachHost(host.Table());
    // The process id in the name keeps benchmark processes running at the same time out of each
    // other's profile folder.
    const auto profile = std::filesystem::temp_directory_path() / ("lw_bench_vipr_" + std::to_string(getpid()));
    std::filesystem::create_directories(profile);
    host.SetProfileFolder(profile.string());
    host.SetUiServices(true);
    host.UiModel().SetMainThread();
    kxtest::SetModuleFolder("lorvane4kx", LW_BENCH_PLUGIN_DIR);
    HostPath module(HostString((std::string(LW_BENCH_PLUGIN_DIR) + "/lorvane4kx.so").c_str()));
    // The three calls run in this order and each must return 1; after a failure the later ones are
    // not made.
    const bool started = kx_main(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, &module) == 1 &&
                         kx_main(6, reinterpret_cast<void*>(intptr_t(1)), nullptr, nullptr) == 1 &&
                         kx_main(2, nullptr, nullptr, nullptr) == 1;
    std::string error;
    const std::string document = std::string(LW_BENCH_SOURCE_DIR) + "/examples/scenes/ipr.kxd";
    // Stays null when the module did not start or the document did not load. In the first case
    // error is still empty, so the message below ends at its colon.
    ViewportIpr* ipr = started && host.LoadActiveDocument(document, error) ? GetViewportIpr() : nullptr;
    if (!ipr) {
        state.SkipWithError(("the module did not start or the document did not load: " + error).c_str());
        return;
    }
    kxhost::Document& doc = host.ActiveDocument();
    auto* view = dynamic_cast<kxhost::View*>(doc.GetActiveView());
    if (BaseVideoPost* vp = FindVideoPost(doc.GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST)) {
        // One sample is enough: the render only prepares the session, and the timed loop feeds
        // blocks of its own.
        vp->GetDataInstance()->SetInt32(RS_MIN_SAMPLES, 1);
        vp->GetDataInstance()->SetInt32(RS_MAX_SAMPLES, 1);
    }
    view->SetSize(kWidth + 1, kHeight + 1); // frame (0, 0)-(1280, 720): 1280 x 720 at scale 1
    ipr->SetDocument(&doc);
    ipr->Prepare();
    ipr->SetDisplayScale(1.0);
    ipr->SetMixedRendering(true);
    // One pass at the render size sizes the mini renderer's row buffer.
    ipr->Start();
    MiniRenderer* mini = ipr->GetMiniRenderer();
    // Update and Poll run on each turn of the main loop until the row buffer holds a full row of
    // 1280 pixels and the session is idle. When mini is null the condition never holds, so the
    // wait ends at its limit and the check further down reports it.
    host.UiModel().RunMainLoopUntil(
        [&] {
            ipr->Update(false, false);
            ipr->Poll(false);
            return mini && mini->GetRowBufferPixels() >= uint32_t(kWidth) && !ipr->IsBusy();
        },
        600.0);
    ipr->Stop();
    ipr->SetMixedRendering(true);
    ipr->RefreshListenersFlag();
    // The bitmaps are fetched again by these same names below, so both loops must use kAovs.
    for (const char* name : kAovs) {
        AOVRecord r;
        r.type = 40;
        ipr->AddLayer(r, HostString(name), 0, 0, nullptr);
    }
    ipr->ResizeOutput(kWidth, kHeight);
    HostBitmap* target = ipr->Display().GetBitmap();
    // Without this check a picture of the wrong size or a missing AOV bitmap would make the two
    // passes do different work, and the ratio would mean nothing.
    if (!mini || mini->GetRowBufferPixels() < uint32_t(kWidth) || !target || target->GetWidth() != kWidth ||
        ipr->AovBitmapCount() != 4) {
        state.SkipWithError("the session's picture, its AOV bitmaps or the row buffer have not the render size");
        return;
    }
    // The alpha channels are looked up once, before the clock starts, so that bare_ms holds
    // conversions and row copies but no lookups.
    HostBitmap* alpha = target->GetAlphaChannel(0);
    std::vector<HostBitmap*> aovAlphas;
    for (const char* name : kAovs)
        aovAlphas.push_back(ipr->AovBitmap(name)->GetAlphaChannel(0));
    const Blocks blocks = MakeBlocks();
    AOVRecord record;
    record.type = AOV_TYPE_MAIN;
    const HostString beauty("Beauty");
    std::vector<float> row(size_t(kWidth) * 4);

    double viewportMs = 0.0, bareMs = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (const BlockRecord& b : blocks.records) {
            // The bucket mark comes before the block's pixels and counts towards viewport_ms; the
            // bare pass has no counterpart to it.
            ipr->DrawBucket(record, beauty, b.x, b.y, b.width, b.height);
            ipr->WriteBlock(record, beauty, b);
        }
        const auto t1 = Clock::now();
        for (const BlockRecord& b : blocks.records) {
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
            ctx.alphaTarget = alpha;
            ctx.colorTransform = mini->GetColorConversion();
            ctx.scratch = mini->GetRowBuffer();
            ctx.scratchSize = mini->GetRowBufferSize();
            ctx.scratchParts = 3;
            // Init must come first because isColor is read after it, and colorProcessing must be
            // set before Prepare. If Init fails, the conversion is left out but the alpha copies
            // below still run.
            if (ctx.Init()) {
                ctx.colorProcessing = b.colorProcessing && ctx.isColor;
                ctx.Prepare();
            }
            // Each of the 20 block columns covers 720 rows, so four bitmaps take 4 x 20 x 720 =
            // 57,600 row copies per picture.
            for (HostBitmap* a : aovAlphas)
                for (uint32_t y = b.y; y < b.y + b.height; ++y) {
                    alpha->GetPixelRow(Int32(b.x), Int32(y), Int32(b.width), row.data(), PIXELFORMAT_FLOAT1);
                    a->SetPixelRow(Int32(b.x), Int32(y), Int32(b.width), row.data(), 4, PIXELFORMAT_FLOAT1, 0);
                }
        }
        const auto t2 = Clock::now();
        viewportMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
        bareMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
        // Called after t2, so it counts in neither viewport_ms nor bare_ms.
        ipr->OnFrameBeginHook();
    }
    const double n = double(state.iterations());
    state.counters["viewport_ms"] = viewportMs / n;
    state.counters["bare_ms"] = bareMs / n;
    // Dividing the sums gives the same ratio as dividing the averages, since n cancels out.
    state.counters["ratio"] = viewportMs / bareMs;
    state.counters["blocks"] = double(blocks.records.size());
    kx_main(6, reinterpret_cast<void*>(intptr_t(1001)), nullptr, nullptr);
    host.FreePluginInstances();
    // The call is repeated until the use count reaches zero, and only then are the host reset and
    // the profile folder removed.
    while (GetModuleUseCount() > 0)
        kx_main(3, nullptr, nullptr, nullptr);
    host.Reset();
    std::error_code ec;
    // The error_code overload keeps a folder that cannot be deleted from throwing at the end of
    // the run.
    std::filesystem::remove_all(profile, ec);
}

// Without manual time, the library's own time per iteration covers both passes and the frame hook;
// the counters hold the separate figures.
BENCHMARK(BM_ViewportBlocks)->Unit(benchmark::kMillisecond)->Iterations(bench::Runs(20));

} // namespace
