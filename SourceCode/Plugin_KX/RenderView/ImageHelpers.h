// Small routines on the RenderView's float RGBA images (LWVector4 pixels, rows from the top, no
// padding): the 8-bit snapshot thumbnail, bilinear downsizing, the channel names image files
// store an AOV under, and the raw transfer of large pixel blocks through a QDataStream.
#pragma once
#include <lw/lwtypes.h>

#include <cstdint>
#include <memory>

class QDataStream;
class QImage;
class QString;

// An RGB888 image of the source reduced by a whole factor f so that it fits the box (f from the
// dimension that decides the fit, at least 1, so a source smaller than the box keeps its size);
// pixel (x, y) is source pixel (x f, y f). Colours clamp to 0..1 (NaN gives 0) and round; alpha
// is dropped. flip puts the first source row at the bottom. Null for null pixels, a box or
// source side below 1, or a result without pixels.
std::unique_ptr<QImage> MakeQImageFromFloatRgba(int32_t boxWidth, int32_t boxHeight, const LWVector4* pixels,
                                                int32_t sourceWidth, int32_t sourceHeight, bool flip);

// Bilinear resampling to targetWidth x targetHeight; target pixel (c, r) samples the source at
// (c (SW - 1) / TW, r (SH - 1) / TH). Neighbours past the last column or row are clamped to it,
// so a source one pixel wide or high works. Null for null pixels or any side below 1.
std::unique_ptr<LWVector4[]> ResampleFloatImage(const LWVector4* pixels, int32_t sourceWidth, int32_t sourceHeight,
                                                int32_t targetWidth, int32_t targetHeight);

// The channel-layout name of a pixel type: "RGB" (3), "POINT" (4), "SCALAR" (5), else "RGBA".
const char* PixelTypeName(int32_t pixelType);

// Appends the file channel names of one AOV: "R", "G", "B" (and "A" for types 1 and 2) prefixed
// with "layer." unless the layer is called beauty in any letter case; a scalar (type 5) layer has
// one channel named after the layer itself.
void AppendChannelNames(LWArray<LWString>& names, const QString& layer, int32_t pixelType);

// Raw bytes in pieces of at most kRawDataChunk bytes: pieces of exactly that size, then the rest.
// A count below 1 transfers nothing; a piece the stream does not take (or give) completely ends
// the transfer, and the stream's status tells the caller.
constexpr int32_t kRawDataChunk = 33554432;
void WriteRawDataChunked(QDataStream& stream, const char* bytes, int32_t count);
void ReadRawDataChunked(QDataStream& stream, char* bytes, int32_t count);
