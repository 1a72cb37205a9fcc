// Material previews served from their caches, each beside the bare bitmap call it ends in, both
// timed in the same run and reported as medians over the iterations:
// - viewport_us: RenderViewportPreviewBitmap of an unchanged 512 x 512 texture whose preview is
//   cached (path resolution, the key, the file date, the lookup and the copy), beside copy_us:
//   HostBitmap::CopyTo of the cached entry's bitmap into the same target, the call the preview
//   ends in. ratio_viewport, goal within 1.5. (A copy between two bitmaps made one after the
//   other is no floor: their pixels lie a whole number of pages plus a few bytes apart, and a
//   copy between addresses that close modulo the page size runs several times slower.)
// - docpreview_us: MaterialPreviewRenderer::DocPreview of the example graph material into a
//   200 x 200 target while its entry is current, beside scale_us: ScaleInto from that entry's
//   bitmap into the target. ratio_docpreview, goal within 1.5.
// The module is brought up through kx_main as the host does at start-up.
#include "BenchSmoke.h"
#include "BenchModule.h"
#include "BenchTiming.h"
#include "DocStates.h"
#include "GraphMaterialPreview.h"
#include "Hooks.h"
#include "MatPreview.h"
#include "PluginMain.h"
#include "RenderContext.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <benchmark/benchmark.h>
#include <kx/bitmap.h>
#include <kx/material.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <QApplication>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::Clock;
using bench::Median;
using bench::Microseconds;

struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

// A w x h bitmap of 24 bits, a gradient, so that copies move real content.
BitmapPtr Gradient(Int32 w, Int32 h)
{
    BitmapPtr b(kx::AllocBitmap());
    if (!b || b->Init(w, h, 24) != IMAGERESULT_OK)
        return nullptr;
    std::vector<float> row(size_t(w) * 3);
    for (Int32 y = 0; y < h; ++y) {
        for (Int32 x = 0; x < w; ++x) {
            row[size_t(x) * 3] = float(x) / float(w);
            row[size_t(x) * 3 + 1] = float(y) / float(h);
            row[size_t(x) * 3 + 2] = 0.25f;
        }
        b->SetPixelRow(0, y, w, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    }
    return b;
}

std::array<float, 3> PixelAt(const HostBitmap* b, Int32 x, Int32 y)
{
    std::array<float, 3> p{-1.0f, -1.0f, -1.0f};
    b->GetPixelRow(x, y, 1, p.data(), PIXELFORMAT_RGB_FLOAT);
    return p;
}

// The host with the module started, a profile folder of its own, and the example document.
struct Module : bench::ModuleSession {
    Module() : ModuleSession("previews")
    {
        kxhost::HostRuntime& host = kxhost::Runtime();
        ReleaseAllDocStates();
        std::string error;
        ok = ok && host.LoadActiveDocument(std::string(LW_BENCH_SOURCE_DIR) + "/examples/scenes/graph_material.kxd",
                                           error);
    }
    HostDocument* Doc() { return &kxhost::Runtime().ActiveDocument(); }
};

void BM_ViewportPreviewFromCache(benchmark::State& state)
{
    Module m;
    if (!m.ok) {
        state.SkipWithError("the module did not start");
        return;
    }
    const std::string file = (m.profile / "texture.png").string();
    {
        BitmapPtr texture = Gradient(512, 512);
        texture->SetColorProfile(HostColorProfile::Linear());
        if (texture->Save(HostPath(HostString(file.c_str())), IMAGEFORMAT_PNG, nullptr, 0) != IMAGERESULT_OK) {
            state.SkipWithError("the texture was not written");
            return;
        }
    }
    ShaderPreviewInfo info;
    info.kind = 2;
    info.file.path = HostString(file.c_str());
    BitmapPtr target = Gradient(512, 512);
    auto draw = [&] {
        return RenderViewportPreviewBitmap(target.get(), info, m.Doc(), HostTime{0, 1}, 512, 512, 24, 2, 1, 0);
    };
    // The first request loads the file and fills the cache.
    if (!draw() || GetDocState(m.Doc(), true)->PreviewBitmapCount() != 1) {
        state.SkipWithError("the first preview was not cached");
        return;
    }
    // The entry the preview serves, found by its key as the preview finds it.
    HostPath named, resolved;
    {
        TexturePathResolver resolver(m.Doc(), nullptr, nullptr, 4, nullptr);
        if (info.file.ResolveFileAtTime(named, HostTime{0, 1}, m.Doc()->GetFps()))
            resolved = ResolveTexturePath(&resolver, named, true);
    }
    const std::string keyText = ViewportPreviewKeyText(info, resolved, 512, 512, 2, 1);
    const PreviewBitmapEntry* entry =
        GetDocState(m.Doc(), true)->FindPreviewBitmap(HashHostString(StdToHostString(keyText), 0), keyText);
    if (!entry || !entry->bitmap) {
        state.SkipWithError("the cached entry was not found");
        return;
    }
    std::vector<double> viewport, bare;
    for (auto _ : state) {
        auto start = Clock::now();
        const bool drawn = draw();
        viewport.push_back(Microseconds(start));
        start = Clock::now();
        const bool copied = entry->bitmap->CopyTo(target.get());
        bare.push_back(Microseconds(start));
        if (!drawn || !copied) {
            state.SkipWithError("a copy failed");
            return;
        }
    }
    if (GetDocState(m.Doc(), true)->PreviewBitmapCount() != 1)
        state.SkipWithError("an unchanged request added an entry");
    // The target shows the texture's gradient (8 bits a channel).
    if (std::abs(PixelAt(target.get(), 384, 128)[0] - 0.75f) > 0.01f)
        state.SkipWithError("the target lacks the texture");
    state.counters["viewport_us"] = Median(viewport);
    state.counters["copy_us"] = Median(bare);
    state.counters["ratio_viewport"] = Median(viewport) / Median(bare);
}

void BM_DocPreviewFromCurrentEntry(benchmark::State& state)
{
    Module m;
    if (!m.ok) {
        state.SkipWithError("the module did not start");
        return;
    }
    HostMaterial* material = m.Doc()->GetFirstMaterial();
    if (!material) {
        state.SkipWithError("the example has no material");
        return;
    }
    const HostPath scene(HostString((HostToStdString(kx::Host()->GetApplicationPath().GetString()) +
                                     "/resource/modules/xtensions/preview_scenes/sphere.kx")
                                        .c_str()));
    auto renderer = std::make_unique<MaterialPreviewRenderer>();
    if (!renderer->Prepare(scene)) {
        state.SkipWithError("the preview scene did not load");
        return;
    }
    BitmapPtr target = Gradient(200, 200), bareTarget = Gradient(200, 200);
    const GraphMaterialPreviewInfo info(material, m.Doc());
    // The first request renders and makes the entry current.
    if (renderer->DocPreview(info, target.get(), RENDERCONTEXT_PREVIEW, nullptr) != 1) {
        state.SkipWithError("the first preview did not render");
        return;
    }
    const PreviewCacheEntry* entry = renderer->FindEntry(info.materialName);
    if (!entry || !entry->bitmap) {
        state.SkipWithError("no cache entry");
        return;
    }
    const int renders = LWTest_RenderCount();
    std::vector<double> preview, bare;
    for (auto _ : state) {
        auto start = Clock::now();
        const int result = renderer->DocPreview(info, target.get(), RENDERCONTEXT_PREVIEW, nullptr);
        preview.push_back(Microseconds(start));
        start = Clock::now();
        entry->bitmap->ScaleInto(bareTarget.get(), 256, true, true);
        bare.push_back(Microseconds(start));
        if (result != 1) {
            state.SkipWithError("a current entry did not serve the preview");
            return;
        }
    }
    if (LWTest_RenderCount() != renders)
        state.SkipWithError("a current entry rendered again");
    // Both targets hold the same picture.
    const auto a = PixelAt(target.get(), 100, 100), b = PixelAt(bareTarget.get(), 100, 100);
    if (a != b)
        state.SkipWithError("the preview differs from the entry's picture");
    state.counters["docpreview_us"] = Median(preview);
    state.counters["scale_us"] = Median(bare);
    state.counters["ratio_docpreview"] = Median(preview) / Median(bare);
    renderer.reset();
}

} // namespace

BENCHMARK(BM_ViewportPreviewFromCache)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(bench::Runs(2000));
BENCHMARK(BM_DocPreviewFromCurrentEntry)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(bench::Runs(2000));
