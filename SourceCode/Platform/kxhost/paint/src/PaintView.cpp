// An editor view painted from what its last drawing recorded: the background, textured
// rectangles (stretched over their corners, opaque or blended by the picture's alpha) and 2D
// lines in the pen colour.
#include "kxhost/paint.h"

#include "kxhost/document.h"

#include <QImage>

#include <algorithm>
#include <cmath>

namespace kxhost {

namespace {

// Replays a view's recorded drawing in software into a buffer of packed 32-bit pixels and saves
// that buffer as a PNG. PaintViewPixels fills the buffer with the background, then walks the
// recorded operations in order, so later ones cover or blend over earlier ones. A pen operation
// changes the colour for the lines after it. Textures and lines clip themselves to the buffer, and
// PaintView copies the finished rows into an image for saving.
UInt32 Pack(double r, double g, double b)
{
    // Rounds to the nearest step and clamps: 0.5 gives 127.5 and then 128, and a component above 1
    // stays at 255 instead of spilling into its neighbour's bits.
    const auto c = [](double v) { return UInt32(std::clamp(std::lround(v * 255.0), 0L, 255L)); };
    return 0xff000000u | (c(r) << 16) | (c(g) << 8) | c(b);
}

void PaintTexture(const View::DrawOp& op, std::vector<UInt32>& pixels, Int32 width, Int32 height)
{
    if (op.corners.size() < 4 || op.width <= 0 || op.height <= 0)
        return;
    double x0 = op.corners[0].x, y0 = op.corners[0].y, x1 = x0, y1 = y0;
    for (const Vector& c : op.corners) {
        x0 = std::min(x0, c.x);
        y0 = std::min(y0, c.y);
        x1 = std::max(x1, c.x);
        y1 = std::max(y1, c.y);
    }
    // A box without area would divide by zero in u and v below.
    if (x1 <= x0 || y1 <= y0)
        return;
    const bool blended = op.value == VIEWTEXTURE_BLENDED;
    // Floor and ceil take in partly covered edge pixels; the bounds keep both loops inside the
    // buffer.
    const Int32 px0 = std::max(0, Int32(std::floor(x0))), py0 = std::max(0, Int32(std::floor(y0)));
    const Int32 px1 = std::min(width, Int32(std::ceil(x1))), py1 = std::min(height, Int32(std::ceil(y1)));
    for (Int32 y = py0; y < py1; ++y) {
        const double v = (double(y) + 0.5 - y0) / (y1 - y0);
        const Int32 ty = std::clamp(Int32(v * op.height), 0, op.height - 1);
        for (Int32 x = px0; x < px1; ++x) {
            const double u = (double(x) + 0.5 - x0) / (x1 - x0);
            // Sampled at the pixel's centre: pixel 13 in a box from 10 to 20 gives u = 0.35, and
            // with 5 texels across 1.75, so texel 1. An edge pixel's centre can lie outside the
            // box, hence the clamp.
            const Int32 tx = std::clamp(Int32(u * op.width), 0, op.width - 1);
            const float* t = op.pixels.data() + (size_t(ty) * size_t(op.width) + size_t(tx)) * 4;
            UInt32& out = pixels[size_t(y) * size_t(width) + size_t(x)];
            double a = blended ? std::clamp(double(t[3]), 0.0, 1.0) : 1.0;
            const double br = double((out >> 16) & 0xff) / 255.0, bg = double((out >> 8) & 0xff) / 255.0,
                         bb = double(out & 0xff) / 255.0;
            out = Pack(t[0] * a + br * (1 - a), t[1] * a + bg * (1 - a), t[2] * a + bb * (1 - a));
        }
    }
}

void PaintLine(const Vector& a, const Vector& b, UInt32 colour, std::vector<UInt32>& pixels, Int32 width,
               Int32 height)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    // One step per pixel along the longer axis leaves no gaps, and at least one step keeps a line
    // of zero length from dividing by zero.
    const Int32 steps = std::max(1, Int32(std::ceil(std::max(std::fabs(dx), std::fabs(dy)))));
    for (Int32 i = 0; i <= steps; ++i) {
        const Int32 x = Int32(std::lround(a.x + dx * i / steps)), y = Int32(std::lround(a.y + dy * i / steps));
        if (x >= 0 && y >= 0 && x < width && y < height)
            pixels[size_t(y) * size_t(width) + size_t(x)] = colour;
    }
}

} // namespace

bool PaintViewPixels(const View& view, std::vector<UInt32>& pixels, Int32& width, Int32& height)
{
    width = view.Width();
    height = view.Height();
    if (width <= 0 || height <= 0)
        return false;
    const Vector& bg = view.Background();
    pixels.assign(size_t(width) * size_t(height), Pack(bg.x, bg.y, bg.z));
    // Lines recorded before the first pen operation come out black.
    UInt32 pen = Pack(0, 0, 0);
    for (const View::DrawOp& op : view.DrawOps()) {
        switch (op.kind) {
        case View::DrawOp::Kind::Texture:
            PaintTexture(op, pixels, width, height);
            break;
        case View::DrawOp::Kind::Pen:
            pen = Pack(op.pen.x, op.pen.y, op.pen.z);
            break;
        case View::DrawOp::Kind::Line:
            if (op.corners.size() == 2)
                PaintLine(op.corners[0], op.corners[1], pen, pixels, width, height);
            break;
        default:
            break;
        }
    }
    return true;
}

bool PaintView(const View& view, const std::string& file, std::string& error)
{
    std::vector<UInt32> pixels;
    Int32 width = 0, height = 0;
    if (!PaintViewPixels(view, pixels, width, height)) {
        error = "the view has no size";
        return false;
    }
    QImage image(width, height, QImage::Format_RGB32);
    for (Int32 y = 0; y < height; ++y)
        std::copy_n(pixels.data() + size_t(y) * size_t(width), width, reinterpret_cast<UInt32*>(image.scanLine(y)));
    if (!image.save(QString::fromStdString(file), "PNG")) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

} // namespace kxhost
