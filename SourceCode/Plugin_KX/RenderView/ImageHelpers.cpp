/*
 * Turns float RGBA pixel blocks into small 8-bit pictures or resampled float blocks, names the
 * channels a layer is stored under, and moves raw bytes through a QDataStream. The functions keep
 * no state between calls. The image functions return newly allocated results that the caller owns,
 * or null for unusable sizes. The two stream functions mirror each other and store no length, so
 * reader and writer have to agree on the byte count beforehand.
 */
#include "RenderView/ImageHelpers.h"

#include <QtCore/QDataStream>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <algorithm>
#include <cstddef>

namespace {

uint8_t ToByte(float v)
{
    // Written so that NaN fails the test and becomes 0.
    if (!(v > 0.0f))
        return 0;
    // Clamping comes before the cast because converting an out-of-range float to uint8_t is
    // undefined. Adding 0.5 then rounds to nearest: 0.5 gives 128, and 1.0 gives 255.5, which
    // truncates to 255.
    if (v > 1.0f)
        v = 1.0f;
    return uint8_t(v * 255.0f + 0.5f);
}

} // namespace

std::unique_ptr<QImage> MakeQImageFromFloatRgba(int32_t boxWidth, int32_t boxHeight, const LWVector4* pixels,
                                                int32_t sourceWidth, int32_t sourceHeight, bool flip)
{
    if (!pixels || boxWidth < 1 || boxHeight < 1 || sourceWidth < 1 || sourceHeight < 1)
        return nullptr;
    // The side that is relatively longer than the box's decides the factor. A 1920 x 1080 source
    // in a 192 x 192 box is wider (1.78 against 1), so f = 10 and the result is 192 x 108.
    const bool wider = float(sourceWidth) / float(sourceHeight) > float(boxWidth) / float(boxHeight);
    const int32_t f = std::max(1, wider ? sourceWidth / boxWidth : sourceHeight / boxHeight);
    const int32_t outWidth = sourceWidth / f;
    const int32_t outHeight = sourceHeight / f;
    // A very narrow source can lose its short side: 1000 x 2 in a 100 x 100 box gives f = 10 and a
    // height of 2 / 10 = 0.
    if (outWidth < 1 || outHeight < 1)
        return nullptr;
    auto image = std::make_unique<QImage>(outWidth, outHeight, QImage::Format_RGB888);
    if (image->isNull())
        return nullptr;
    for (int32_t i = 0; i < outHeight; ++i) {
        const LWVector4* src = pixels + size_t(i) * size_t(f) * size_t(sourceWidth);
        // RGB888 rows are padded to four bytes, so each row is addressed on its own.
        uint8_t* dst = image->scanLine(flip ? outHeight - 1 - i : i);
        for (int32_t x = 0; x < outWidth; ++x) {
            const LWVector4& p = src[size_t(x) * size_t(f)];
            *dst++ = ToByte(p.x);
            *dst++ = ToByte(p.y);
            *dst++ = ToByte(p.z);
        }
    }
    return image;
}

std::unique_ptr<LWVector4[]> ResampleFloatImage(const LWVector4* pixels, int32_t sourceWidth, int32_t sourceHeight,
                                                int32_t targetWidth, int32_t targetHeight)
{
    if (!pixels || sourceWidth < 1 || sourceHeight < 1 || targetWidth < 1 || targetHeight < 1)
        return nullptr;
    std::unique_ptr<LWVector4[]> out(new LWVector4[size_t(targetWidth) * size_t(targetHeight)]);
    // Going from 4 columns to 2 gives a step of 3 / 2 = 1.5, so column 1 reads at u = 1.5 and
    // mixes source columns 1 and 2 equally. A source one pixel wide gives step 0 and repeats that
    // pixel.
    const float sx = float(sourceWidth - 1) / float(targetWidth);
    const float sy = float(sourceHeight - 1) / float(targetHeight);
    const int32_t lastX = sourceWidth - 1;
    const int32_t lastY = sourceHeight - 1;
    LWVector4* dst = out.get();
    for (int32_t r = 0; r < targetHeight; ++r) {
        const float v = float(r) * sy;
        const int32_t y0 = std::min(int32_t(v), lastY);
        const int32_t y1 = std::min(y0 + 1, lastY);
        const float fy = v - float(y0);
        const LWVector4* row0 = pixels + size_t(y0) * size_t(sourceWidth);
        const LWVector4* row1 = pixels + size_t(y1) * size_t(sourceWidth);
        for (int32_t c = 0; c < targetWidth; ++c) {
            const float u = float(c) * sx;
            const int32_t x0 = std::min(int32_t(u), lastX);
            const int32_t x1 = std::min(x0 + 1, lastX);
            const float fx = u - float(x0);
            // The four weights add up to 1, so a uniform area keeps its value. Nothing is clamped,
            // and values above 1 survive.
            const float w00 = (1.0f - fx) * (1.0f - fy);
            const float w01 = fx * (1.0f - fy);
            const float w10 = (1.0f - fx) * fy;
            const float w11 = fx * fy;
            const LWVector4& p00 = row0[x0];
            const LWVector4& p01 = row0[x1];
            const LWVector4& p10 = row1[x0];
            const LWVector4& p11 = row1[x1];
            dst->x = w00 * p00.x + w01 * p01.x + w10 * p10.x + w11 * p11.x;
            dst->y = w00 * p00.y + w01 * p01.y + w10 * p10.y + w11 * p11.y;
            dst->z = w00 * p00.z + w01 * p01.z + w10 * p10.z + w11 * p11.z;
            dst->w = w00 * p00.w + w01 * p01.w + w10 * p10.w + w11 * p11.w;
            ++dst;
        }
    }
    return out;
}

const char* PixelTypeName(int32_t pixelType)
{
    switch (pixelType) {
    case 3:
        return "RGB";
    case 4:
        return "POINT";
    case 5:
        return "SCALAR";
    default:
        return "RGBA";
    }
}

void AppendChannelNames(LWArray<LWString>& names, const QString& layer, int32_t pixelType)
{
    const std::string name = layer.toStdString();
    // This returns before the beauty test, so a scalar layer called beauty is still named after
    // itself.
    if (pixelType == 5) {
        names.push_back(LWString(name));
        return;
    }
    const std::string prefix =
        layer.compare(QLatin1String("beauty"), Qt::CaseInsensitive) == 0 ? std::string() : name + ".";
    names.push_back(LWString(prefix + "R"));
    names.push_back(LWString(prefix + "G"));
    names.push_back(LWString(prefix + "B"));
    if (pixelType == 1 || pixelType == 2)
        names.push_back(LWString(prefix + "A"));
}

void WriteRawDataChunked(QDataStream& stream, const char* bytes, int32_t count)
{
    // A count of 70000000 goes out as 33554432, 33554432 and 2891136 bytes. Because piece never
    // exceeds what is left, done cannot run past count.
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, kRawDataChunk);
        if (stream.writeRawData(bytes + done, piece) != piece)
            return;
        done += piece;
    }
}

void ReadRawDataChunked(QDataStream& stream, char* bytes, int32_t count)
{
    for (int32_t done = 0; done < count;) {
        const int32_t piece = std::min(count - done, kRawDataChunk);
        if (stream.readRawData(bytes + done, piece) != piece)
            return;
        done += piece;
    }
}
