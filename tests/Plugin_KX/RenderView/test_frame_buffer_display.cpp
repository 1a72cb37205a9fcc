// A live render buffer, sized by the frame record and shown through it, becomes after one
// coalesced update the view's image, and the view shows that image at 1:1 in its centre.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderViewBuffers.h"

#include <lw/lwdisplay.h>
#include <lw/lwtest.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsPixmapItem>
#include <QPixmap>
#include <QTimer>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

void RunEvents(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TEST(FrameBufferDisplay, LiveGradientBecomesTheCentredImage)
{
    constexpr int kW = 320;
    constexpr int kH = 240;
    Framebuffer record;
    RenderViewAOV beauty;
    beauty.name = "Beauty";
    beauty.pixelType = 1;
    record.aovs.push_back(beauty);
    record.renderWidth = kW;
    record.renderHeight = kH;
    record.scaleMode = 0;

    NewLWFrameBuffer view(&record, nullptr);
    int updates = 0;
    QObject::connect(&view, &NewLWFrameBuffer::postFXUpdated, [&] { ++updates; });
    view.resize(640, 480);
    view.show();
    RunEvents(20);

    // Showing the view sized the buffers already and drew them once; a forced pass sizes them again.
    {
        QElapsedTimer shown;
        shown.start();
        while (view.IsUpdatePending() && shown.elapsed() < 5000)
            RunEvents(5);
    }
    updates = 0;
    ASSERT_EQ(record.displayedWidth, kW);
    ASSERT_TRUE(record.ComputeViewSize(nullptr, &view, true, 0, true));
    ASSERT_EQ(record.liveBuffers.size(), 1u);
    RenderViewBuffer& live = record.liveBuffers[0];
    {
        std::lock_guard<std::mutex> lock(live.mutex);
        ASSERT_EQ(live.width, kW);
        ASSERT_EQ(live.height, kH);
        ASSERT_EQ(live.pixels.size(), size_t(kW * kH));
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                live.pixels[size_t(y * kW + x)] = {1.2f * float(x) / float(kW - 1), float(y) / float(kH - 1),
                                                   0.5f * float(x + y) / float(kW + kH), 1.0f};
    }
    record.ShowCurrentBuffers(&view);
    EXPECT_EQ(view.GetCurrentBuffer(), &live);
    // Settings changed in the same burst are drawn by the same update.
    view.SetColorControls(true, 0);
    view.SetExposure(0.5f, 0);
    view.SetContrast(0.25f, 0);

    QElapsedTimer timer;
    timer.start();
    while (view.IsUpdatePending() && timer.elapsed() < 5000)
        RunEvents(5);
    RunEvents(100);
    ASSERT_FALSE(view.IsUpdatePending());
    EXPECT_EQ(updates, 1);

    // The view's image is the core chain's output for camera 0 on the same pixels.
    const QImage& image = view.GetImage();
    ASSERT_EQ(image.size(), QSize(kW, kH));
    std::vector<uint32_t> expected(size_t(kW * kH));
    RenderViewPostEffect::GPURender(expected.data(), kW, kH, live.Data(), kW, kH, view.GetCamera(0),
                                    view.GetPostEffectScale(), nullptr, nullptr, nullptr, 0, 0, nullptr);
    int differences = 0;
    for (int y = 0; y < kH; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        for (int x = 0; x < kW; ++x)
            differences += row[x] != expected[size_t(y * kW + x)];
    }
    EXPECT_EQ(differences, 0);
    // Not a flat image: the gradient reached it.
    EXPECT_NE(image.pixel(0, 0), image.pixel(kW - 1, kH - 1));

    // The shown widget: the image at 1:1 in the middle of the background, at the view's home
    // position (half a scroll bar's width off the centre).
    const QImage grab = view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(grab.size(), QSize(640, 480));
    const QRgb background = qRgb(51, 51, 51);
    for (const QPoint corner : {QPoint(0, 0), QPoint(639, 0), QPoint(0, 479), QPoint(639, 479)})
        EXPECT_EQ(grab.pixel(corner), background) << corner.x() << "," << corner.y();
    const QPoint home = view.HomePosition().toPoint();
    const int left = (640 - kW) / 2 + home.x();
    const int top = (480 - kH) / 2 + home.y();
    EXPECT_EQ(view.MapFromImagePixel(QPoint(0, 0)), QPoint(left, top));
    EXPECT_EQ(grab.pixel(left - 1, top + kH / 2), background);
    EXPECT_EQ(grab.pixel(left + kW, top + kH / 2), background);
    EXPECT_EQ(grab.pixel(left + kW / 2, top - 1), background);
    EXPECT_EQ(grab.pixel(left + kW / 2, top + kH), background);
    int offImage = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            offImage += grab.pixel(left + x, top + y) != image.pixel(x, y);
    EXPECT_EQ(offImage, 0);
}

} // namespace
