// Wheel zoom of the frame buffer view: a 3840 x 2160 picture in a 1600 x 900 view, 50 wheel steps
// (up from 10 % in notches, then back down), each followed by rendering the viewport into an image
// with QGraphicsView::render (view_ms), beside drawing the same pixmap with QPainter at the same 50
// transforms into an image of that size (painter_ms), in one run. ratio = view_ms / painter_ms,
// goal within 1.5. display_calls counts the core display calls during the steps (must stay 0:
// zooming reuses the picture).
#include "BenchSmoke.h"
#include "BenchTiming.h"
#include "RenderView/FrameBuffer.h"

#include <benchmark/benchmark.h>
#include <lw/lwtest.h>

#include <QApplication>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 3840, kHeight = 2160, kViewW = 1600, kViewH = 900, kSteps = 50;

double Milliseconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_WheelZoomRender(benchmark::State& state)
{
    bench::QtApp();
    LWTest_Reset();
    NewLWFrameBuffer view(nullptr, nullptr);
    view.resize(kViewW, kViewH);
    view.show();
    QCoreApplication::processEvents();
    view.SetImageSize(kWidth, kHeight, 1.0f);
    view.updateFrame();
    // A picture with detail, so that scaling has work to do.
    QImage picture(kWidth, kHeight, QImage::Format_ARGB32);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < kWidth; ++x)
            row[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
    }
    const QPixmap pixmap = QPixmap::fromImage(picture);
    view.GetImageItem()->setPixmap(pixmap);

    QImage viewImage(kViewW, kViewH, QImage::Format_ARGB32_Premultiplied);
    QImage painterImage(kViewW, kViewH, QImage::Format_ARGB32_Premultiplied);
    const QPoint cursor(kViewW / 2 + 137, kViewH / 2 - 91);
    auto wheel = [&](int delta) {
        QWheelEvent event(QPointF(cursor), QPointF(view.viewport()->mapToGlobal(cursor)), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.viewport(), &event);
    };

    double viewMs = 0, painterMs = 0;
    size_t displayCalls = 0;
    for (auto _ : state) {
        view.SetZoom(0.1f);
        LWTest_ClearDisplayCalls();
        std::vector<QTransform> transforms;
        transforms.reserve(kSteps);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kSteps; ++i) {
            wheel(i < 30 ? 120 : -120);
            QPainter painter(&viewImage);
            view.render(&painter, QRectF(viewImage.rect()), view.viewport()->rect());
            transforms.push_back(view.GetImageItem()->sceneTransform() * view.viewportTransform());
        }
        viewMs += Milliseconds(start);
        displayCalls += LWTest_DisplayCalls().size();

        const QRectF source = view.GetImageItem()->boundingRect();
        start = std::chrono::steady_clock::now();
        for (const QTransform& t : transforms) {
            QPainter painter(&painterImage);
            painter.fillRect(painterImage.rect(), view.backgroundBrush());
            painter.setTransform(t);
            const bool smooth = t.m11() < 1.0;
            painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
            painter.drawPixmap(source.topLeft(), pixmap);
        }
        painterMs += Milliseconds(start);
        benchmark::DoNotOptimize(viewImage.bits());
        benchmark::DoNotOptimize(painterImage.bits());
    }
    const double n = double(state.iterations());
    state.counters["view_ms"] = viewMs / n;
    state.counters["painter_ms"] = painterMs / n;
    state.counters["ratio"] = viewMs / painterMs;
    state.counters["display_calls"] = double(displayCalls);
    LWTest_Reset();
}

} // namespace

BENCHMARK(BM_WheelZoomRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(3));
