// An exposure edit in the RenderView window's settings panel on a 3840 x 2160 Beauty: the
// Color Controls Exposure LWSliderF set to a new value (the view's camera callback, the group's
// notifier, the recording host, the curve table) and the view's coalesced update run at once
// (edit_ms), beside RenderViewPostEffect::GPURender of the same buffer through the same camera,
// scale and curve table into an image of that size (render_ms), in one run. ratio = edit_ms /
// render_ms, goal within 1.2. histogram_ms is the curve editor's histogram of the shown image,
// which each update writes, timed on its own; host_calls counts the host's colour-control calls
// per edit (must be 1).
#include "BenchSmoke.h"
#include "BenchTiming.h"
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewParts.h"

#include <benchmark/benchmark.h>
#include <lw/lwcore.h>
#include <lw/lwdisplay.h>
#include <lw/lwpostfx.h>
#include <lw/lwtest.h>

#include <QApplication>
#include <QImage>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace {

constexpr int kWidth = 3840, kHeight = 2160;

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Keeps what the window sends, as a host does before applying it.
class RecordingHost : public RenderViewHost {
public:
    void ColorControlsChanged(const LWColorControlParams* params, int32_t type) override
    {
        exposures.push_back(params->GetExposure());
        types.push_back(type);
    }
    std::vector<float> exposures;
    std::vector<int32_t> types;
};

void BM_ExposureEditBesideDisplay(benchmark::State& state)
{
    bench::QtApp();
    LWTest_Reset();
    RenderView window;
    RecordingHost host;
    window.SetHost(&host);
    RenderViewAOV beauty;
    beauty.name = "Beauty";
    beauty.pixelType = 1;
    window.BeginFrame({beauty}, kWidth, kHeight, 64, true, false, 1.0f);
    int32_t w = 0, h = 0;
    LWVector4* px = window.LockAovBuffer("Beauty", w, h);
    if (!px || w != kWidth || h != kHeight) {
        if (px)
            window.UnlockAovBuffer("Beauty", false);
        state.SkipWithError("no UHD Beauty buffer");
        return;
    }
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / float(kWidth - 1), v = float(y) / float(kHeight - 1);
            px[size_t(y) * kWidth + x] = {4.0f * u, 2.0f * v, 4.0f * u * v, 1.0f};
        }
    window.UnlockAovBuffer("Beauty", false);

    const RenderViewSettingsPanel& p = window.GetUi().settings;
    NewLWFrameBuffer* view = window.GetUi().view;
    p.colorControls->SetEnabled(true);
    QCoreApplication::processEvents();
    view->updateFrame();
    if (view->GetImage().size() != QSize(kWidth, kHeight) || view->GetCurrentBuffer() == nullptr) {
        state.SkipWithError("the view does not show the Beauty at full size");
        return;
    }
    RenderViewBuffer* buffer = view->GetCurrentBuffer();

    // The reference call takes what the view's call takes: the camera, its scale and the
    // window's curve table.
    const float* curveTable = window.GetCurveTable();
    std::vector<uint32_t> image(size_t(kWidth) * kHeight);

    double editMs = 0, renderMs = 0, histogramMs = 0;
    size_t edits = 0;
    host.exposures.clear();
    for (auto _ : state) {
        const float exposure = edits % 2 == 0 ? 1.0f : 1.5f;
        auto start = std::chrono::steady_clock::now();
        p.exposure->SetValue(exposure, false);
        view->updateFrame();
        editMs += Milliseconds(start);
        ++edits;

        start = std::chrono::steady_clock::now();
        RenderViewPostEffect::GPURender(image.data(), kWidth, kHeight, buffer->Data(), buffer->width, buffer->height,
                                        view->GetCamera(0), view->GetPostEffectScale(), window.GetOcioLut(), nullptr,
                                        nullptr, 0, 1, curveTable);
        renderMs += Milliseconds(start);
        benchmark::DoNotOptimize(image.data());
        // The histogram the update writes, once more on its own: the part of edit_ms that the
        // display call does not have.
        start = std::chrono::steady_clock::now();
        window.on_rbgComboUpdated();
        histogramMs += Milliseconds(start);
        LWTest_ClearDisplayCalls();
    }
    if (host.exposures.size() != edits || (edits > 0 && host.exposures.back() != (edits % 2 == 1 ? 1.0f : 1.5f)))
        state.SkipWithError("the host did not get every edit");
    // The view showed the last edit: its picture equals the reference of the same camera.
    if (view->GetImage().pixel(kWidth / 2, kHeight / 2) != image[size_t(kHeight / 2) * kWidth + kWidth / 2])
        state.SkipWithError("the view's picture differs from the reference display");
    const double n = double(state.iterations());
    state.counters["edit_ms"] = editMs / n;
    state.counters["render_ms"] = renderMs / n;
    state.counters["histogram_ms"] = histogramMs / n;
    state.counters["ratio"] = editMs / renderMs;
    state.counters["host_calls"] = double(host.exposures.size()) / n;
    window.SetHost(nullptr);
    LWTest_Reset();
}

} // namespace

BENCHMARK(BM_ExposureEditBesideDisplay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(bench::MinSeconds(2.0));
