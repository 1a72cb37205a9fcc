// The float image helpers (thumbnail, resampling, channel names, chunked raw transfer) and the
// camera-name order of the post-effect helpers.
#include "RenderView/ImageHelpers.h"
#include "RenderView/PostEffectHelpers.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QIODevice>
#include <QtCore/QString>
#include <QtGui/QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Pixel (x, y) carries x in red and y in green as byte levels, so a thumbnail byte names the
// source pixel it came from.
std::vector<LWVector4> PositionImage(int w, int h)
{
    // Both factors are widened before the multiply, so the pixel count is formed in size_t and not
    // in int. The levels name a source pixel uniquely only up to 255, which the sizes used below
    // respect: the largest are 192 columns and 200 rows.
    std::vector<LWVector4> pixels(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            pixels[size_t(y) * w + x] = {x / 255.0f, y / 255.0f, 1.0f, 0.0f};
    return pixels;
}

// Each case runs unflipped and flipped. The image must be the source reduced by one whole factor
// on both axes, each output pixel being a copy of one source pixel and not an average.
TEST(ImageHelpers, ThumbnailSizeSamplingAndFlip)
{
    // The output size is the source size divided by f, the reduction factor: 192 x 108 with f = 2
    // gives 96 x 54, and 50 x 172 gives 25 x 86 because 172 / 86 = 2.
    struct Case {
        int boxW, boxH, srcW, srcH;
        int outW, outH, f;
    };
    const Case cases[] = {
        {96, 86, 96, 54, 96, 54, 1},   // the fitted source of the snapshot list
        {96, 86, 192, 108, 96, 54, 2}, // wider than the box: width decides
        {96, 86, 50, 172, 25, 86, 2},  // taller than the box: height decides
        {96, 86, 86, 86, 86, 86, 1},
        {96, 86, 48, 27, 48, 27, 1},   // smaller than the box: the factor 0 becomes 1
    };
    for (const Case& c : cases) {
        const std::vector<LWVector4> src = PositionImage(c.srcW, c.srcH);
        for (bool flip : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.srcW << " x " << c.srcH << " flip " << flip);
            const auto image = MakeQImageFromFloatRgba(c.boxW, c.boxH, src.data(), c.srcW, c.srcH, flip);
            // Fatal, because the lines below dereference the image; the size checks are fatal too,
            // since the loops index by the expected size.
            ASSERT_TRUE(image);
            EXPECT_EQ(image->format(), QImage::Format_RGB888);
            ASSERT_EQ(image->width(), c.outW);
            ASSERT_EQ(image->height(), c.outH);
            for (int y = 0; y < c.outH; ++y) {
                const uint8_t* row = image->constScanLine(y);
                // The flip applies to output rows, before the factor. For 192 x 108 with f = 2,
                // flipped row 0 shows source row (54 - 1 - 0) * 2 = 106, not the very last row
                // 107.
                const int sourceRow = (flip ? c.outH - 1 - y : y) * c.f;
                for (int x = 0; x < c.outW; ++x) {
                    // Format_RGB888 packs three bytes per pixel. Red must equal the sampled
                    // column, so output column 10 at f = 2 holds 20.
                    ASSERT_EQ(row[3 * x], x * c.f) << "column " << x << " row " << y;
                    ASSERT_EQ(row[3 * x + 1], sourceRow) << "column " << x << " row " << y;
                    ASSERT_EQ(row[3 * x + 2], 255);
                }
            }
        }
    }
}

TEST(ImageHelpers, ThumbnailChannelBytes)
{
    // NaN fails every ordered comparison, so whether a clamp catches it depends on how the clamp
    // is written. The expected byte is 0.
    const float nan = std::nanf("");
    // Values are clamped to 0..1 and rounded, not truncated: 0.5 * 255 = 127.5 gives 128 and 0.25
    // * 255 = 63.75 gives 64, where truncation would give 127 and 63.
    const struct {
        float value;
        uint8_t byte;
    } cases[] = {{1.5f, 255}, {0.5f, 128}, {-0.2f, 0}, {nan, 0}, {0.0f, 0}, {1.0f, 255}, {0.25f, 64}};
    const int n = int(std::size(cases));
    std::vector<LWVector4> src;
    for (const auto& c : cases)
        src.push_back({c.value, 0.0f, 1.0f, -3.0f}); // alpha plays no part
    // The box is exactly the n x 1 source, so the factor stays 1 and case i lands in column i.
    const auto image = MakeQImageFromFloatRgba(n, 1, src.data(), n, 1, false);
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width(), n);
    const uint8_t* row = image->constScanLine(0);
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(row[3 * i], cases[i].byte) << cases[i].value;
        EXPECT_EQ(row[3 * i + 1], 0);
        EXPECT_EQ(row[3 * i + 2], 255);
    }
}

TEST(ImageHelpers, ThumbnailRefusesEmptyInput)
{
    // The 4 x 4 source is valid, so each call below has one bad argument as its only reason to be
    // refused: the pointer, a box side or the source width.
    const std::vector<LWVector4> src = PositionImage(4, 4);
    EXPECT_FALSE(MakeQImageFromFloatRgba(96, 86, nullptr, 4, 4, false));
    EXPECT_FALSE(MakeQImageFromFloatRgba(0, 86, src.data(), 4, 4, false));
    EXPECT_FALSE(MakeQImageFromFloatRgba(96, -1, src.data(), 4, 4, false));
    EXPECT_FALSE(MakeQImageFromFloatRgba(96, 86, src.data(), 0, 4, false));
    // A sliver whose reduction leaves no column.
    const std::vector<LWVector4> sliver = PositionImage(1, 200);
    // The height asks for 200 / 86 = 2, and a width of 1 / 2 leaves 0 columns; the result must be
    // empty rather than an image without width.
    EXPECT_FALSE(MakeQImageFromFloatRgba(96, 86, sliver.data(), 1, 200, false));
}

// Every channel is linear in the position, so the bilinear result at the sample point is known
// exactly; the source vector has exactly its pixels, so ASan reports any read past it.
TEST(ImageHelpers, ResampleIsBilinearAndStaysInside)
{
    // The third channel depends on x alone and the fourth on y alone, so a mismatch there tells
    // which axis was sampled wrongly.
    const auto field = [](float x, float y) { return LWVector4{10 * x + 100 * y, x - y, 2 * x, 7 * y}; };
    // Sources one pixel wide or high have no right or lower neighbour to blend with, and several
    // cases enlarge, where samples fall between pixels.
    const struct {
        int srcW, srcH, dstW, dstH;
    } cases[] = {{2, 2, 1, 1}, {3, 2, 4, 2}, {7, 5, 3, 4}, {1, 5, 2, 5}, {5, 1, 3, 2}, {1, 1, 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.srcW << " x " << c.srcH << " to " << c.dstW << " x " << c.dstH);
        std::vector<LWVector4> src;
        for (int y = 0; y < c.srcH; ++y)
            for (int x = 0; x < c.srcW; ++x)
                src.push_back(field(float(x), float(y)));
        const auto out = ResampleFloatImage(src.data(), c.srcW, c.srcH, c.dstW, c.dstH);
        ASSERT_TRUE(out);
        // The step divides by the target size, not by the size less one, so the last source column
        // is not reached: 7 to 3 columns gives 6 / 3 = 2 and samples columns 0, 2 and 4. A source
        // one pixel wide gives step 0, and every sample stays on column 0.
        const float sx = float(c.srcW - 1) / float(c.dstW);
        const float sy = float(c.srcH - 1) / float(c.dstH);
        for (int r = 0; r < c.dstH; ++r)
            for (int col = 0; col < c.dstW; ++col) {
                const LWVector4 want = field(col * sx, r * sy);
                const LWVector4& got = out[size_t(r) * c.dstW + col];
                // This channel reaches into the hundreds, such as 10 * 4 + 100 * 3 = 340, where
                // float rounding is coarser; hence the wider tolerance than for the others.
                EXPECT_NEAR(got.x, want.x, 1e-3) << col << ", " << r;
                EXPECT_NEAR(got.y, want.y, 1e-4) << col << ", " << r;
                EXPECT_NEAR(got.z, want.z, 1e-4) << col << ", " << r;
                EXPECT_NEAR(got.w, want.w, 1e-4) << col << ", " << r;
            }
    }
    // 2 x 2 to 1 x 1 samples the top-left pixel alone.
    const std::vector<LWVector4> quad = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    // The only sample is at position (0, 0), so the neighbours carry no weight. An averaging
    // reduction would give {7, 8, 9, 10} here.
    const auto one = ResampleFloatImage(quad.data(), 2, 2, 1, 1);
    ASSERT_TRUE(one);
    EXPECT_EQ(one[0], quad[0]);
}

TEST(ImageHelpers, ResampleRefusesEmptySizes)
{
    // Sixteen pixels cover a valid 4 x 4 source, so the sizes alone cause each refusal in the
    // table.
    const std::vector<LWVector4> src(16);
    const struct {
        int srcW, srcH, dstW, dstH;
    } cases[] = {{0, 4, 2, 2}, {4, 0, 2, 2}, {4, 4, 0, 2}, {4, 4, 2, -1}, {-4, 4, 2, 2}};
    for (const auto& c : cases)
        EXPECT_FALSE(ResampleFloatImage(src.data(), c.srcW, c.srcH, c.dstW, c.dstH))
            << c.srcW << " x " << c.srcH << " to " << c.dstW << " x " << c.dstH;
    // With usable sizes, the null source alone must be refused.
    EXPECT_FALSE(ResampleFloatImage(nullptr, 4, 4, 2, 2));
}

TEST(ImageHelpers, PixelTypeAndChannelNames)
{
    // The index is the pixel type. Type 6 and the -1 checked below show that numbers outside 0 to
    // 5 fall back to "RGBA".
    const char* const typeNames[] = {"RGBA", "RGBA", "RGBA", "RGB", "POINT", "SCALAR", "RGBA"};
    for (int type = 0; type <= 6; ++type)
        EXPECT_STREQ(PixelTypeName(type), typeNames[type]) << type;
    EXPECT_STREQ(PixelTypeName(-1), "RGBA");

    // "Beauty" and "BEAUTY" lose their prefix, while "Beauty2" keeps it, so the whole name has to
    // match. Type 5 gives the bare layer name, without a suffix. Type 0 gives three names although
    // its type name is "RGBA", so the channel count can't be derived from PixelTypeName.
    const struct {
        const char* layer;
        int type;
        std::vector<std::string> names;
    } cases[] = {
        {"Beauty", 1, {"R", "G", "B", "A"}},
        {"BEAUTY", 3, {"R", "G", "B"}},
        {"Beauty2", 2, {"Beauty2.R", "Beauty2.G", "Beauty2.B", "Beauty2.A"}},
        {"Z", 5, {"Z"}},
        {"beauty", 5, {"beauty"}},
        {"DiffuseLighting", 3, {"DiffuseLighting.R", "DiffuseLighting.G", "DiffuseLighting.B"}},
        {"Position", 4, {"Position.R", "Position.G", "Position.B"}},
        {"Tiefe \xC3\xBC", 0, {"Tiefe \xC3\xBC.R", "Tiefe \xC3\xBC.G", "Tiefe \xC3\xBC.B"}},
    };
    for (const auto& c : cases) {
        LWArray<LWString> names;
        // The entry already present must survive in front, since the helper appends and does not
        // clear the array.
        names.push_back("earlier");
        // The layer passes through QString, and the names are compared as bytes, so the two-byte
        // UTF-8 letter must come back unchanged.
        AppendChannelNames(names, QString::fromUtf8(c.layer), c.type);
        std::vector<std::string> got;
        for (const LWString& n : names)
            got.push_back(n.str());
        std::vector<std::string> want = {"earlier"};
        want.insert(want.end(), c.names.begin(), c.names.end());
        EXPECT_EQ(got, want) << c.layer << " type " << c.type;
    }
}

// Records the size of every read and write that reaches it. With keep set it stores what is
// written and reads it back; otherwise it takes writes without keeping them and reads a fill
// byte. With fail set every transfer fails.
class PieceDevice : public QIODevice {
public:
    explicit PieceDevice(bool keep, bool fail = false) : m_keep(keep), m_fail(fail)
    {
        // Unbuffered, because QIODevice would otherwise fill a read buffer of its own, and the
        // recorded read sizes would be those of that buffer and not the pieces asked for.
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    // Without keep there is no stored length to report, so the device claims 2^40 bytes, more than
    // any transfer here needs.
    qint64 size() const override { return m_keep ? m_data.size() : qint64(1) << 40; }

    std::vector<qint64> writes;
    std::vector<qint64> reads;

protected:
    qint64 writeData(const char* data, qint64 n) override
    {
        // Recorded before the failure check, so a refused piece counts as well; the failure test
        // relies on that to see exactly one attempt.
        writes.push_back(n);
        if (m_fail)
            return -1;
        // Data goes to the end whatever pos() is, so this device suits one sequential write
        // followed by a seek to 0 and a read.
        if (m_keep)
            m_data.append(data, int(n));
        return n;
    }
    qint64 readData(char* data, qint64 n) override
    {
        reads.push_back(n);
        if (m_fail)
            return -1;
        if (!m_keep) {
            std::memset(data, 0x5a, size_t(n));
            return n;
        }
        // QIODevice advances pos() only after this returns, so it is still the offset of the
        // current piece. A read past what is left is shortened.
        const qint64 count = std::min(n, qint64(m_data.size()) - pos());
        std::memcpy(data, m_data.constData() + pos(), size_t(count));
        return count;
    }

private:
    QByteArray m_data;
    bool m_keep;
    bool m_fail;
};

TEST(ImageHelpers, ChunkedRawDataPieces)
{
    constexpr qint64 C = kRawDataChunk;
    const struct {
        // The counts sit on both sides of the piece boundary: an exact multiple must not produce
        // an empty last piece, and zero or a negative count must not touch the device.
        int32_t count;
        std::vector<qint64> pieces;
    } cases[] = {
        {-5, {}},
        {0, {}},
        {1, {1}},
        {int32_t(C), {C}},
        {int32_t(C + 1), {C, 1}},
        {int32_t(2 * C), {C, C}},
        {int32_t(2 * C + 1), {C, C, 1}},
    };
    // Sized for the largest count in the table; every case uses a prefix of it.
    std::vector<char> bytes(size_t(2 * C + 1), 'x');
    for (const auto& c : cases) {
        // Nothing is kept, so only piece sizes are checked here. A new device per case starts with
        // empty records.
        PieceDevice device(false);
        QDataStream stream(&device);
        WriteRawDataChunked(stream, bytes.data(), c.count);
        EXPECT_EQ(device.writes, c.pieces) << "writing " << c.count;
        ReadRawDataChunked(stream, bytes.data(), c.count);
        EXPECT_EQ(device.reads, c.pieces) << "reading " << c.count;
        EXPECT_EQ(stream.status(), QDataStream::Ok) << c.count;
    }
}

TEST(ImageHelpers, ChunkedRawDataRoundTripAndFailure)
{
    const int32_t count = kRawDataChunk + 1;
    std::vector<char> out(static_cast<size_t>(count));
    // i * 131 repeats every 256 bytes; adding i >> 16 changes the pattern from one 64 KiB block to
    // the next, so data landing in a neighbouring block is noticed.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char(i * 131 + (i >> 16));
    out.back() = '!'; // the byte that travels alone

    PieceDevice device(true);
    QDataStream stream(&device);
    WriteRawDataChunked(stream, out.data(), count);
    ASSERT_EQ(device.size(), count);
    // Reading and writing share one position, which stands at the end after the write; without the
    // seek the read would find no data.
    device.seek(0);
    std::vector<char> in(static_cast<size_t>(count), 0);
    ReadRawDataChunked(stream, in.data(), count);
    EXPECT_EQ(device.reads, (std::vector<qint64>{kRawDataChunk, 1}));
    EXPECT_EQ(stream.status(), QDataStream::Ok);
    EXPECT_TRUE(in == out);

    // A stream that fails its first piece is not asked for the second.
    PieceDevice failing(false, true);
    QDataStream failingStream(&failing);
    WriteRawDataChunked(failingStream, out.data(), count);
    EXPECT_EQ(failing.writes.size(), 1u);
    EXPECT_EQ(failingStream.status(), QDataStream::WriteFailed);
    // QDataStream keeps its first error. Without the reset, the last check would pass on the old
    // write failure, whatever the read did.
    failingStream.resetStatus();
    ReadRawDataChunked(failingStream, in.data(), count);
    EXPECT_EQ(failing.reads.size(), 1u);
    EXPECT_NE(failingStream.status(), QDataStream::Ok);
}

// The order is that of UTF-16 code units, without regard to language: 'Z' (0x5A) precedes 'a'
// (0x61), and U+1F3A5 begins with the surrogate 0xD83C, which is below 0xFF21. Equal names are not
// less than each other, as a strict ordering for sorting requires.
TEST(PostEffectHelpers, CameraNameOrder)
{
    const struct {
        const char* a;
        const char* b;
        bool less;
    } cases[] = {
        {"Camera", "camera", true},
        {"camera", "Camera", false},
        {"Zoom", "apple", true}, // all capitals before all small letters
        {"Cam", "Cam", false},
        {"Cam", "Cam 2", true},
        {"Cam\xC3\xA9ra", "Camera", false},      // U+00E9 after 'e'
        {"\xC3\x89mile", "emile", false},        // U+00C9 after 'e' as well
        {"\xF0\x9F\x8E\xA5", "\xEF\xBC\xA1", true}, // U+1F3A5 (a surrogate pair) before U+FF21,
        {"\xEF\xBC\xA1", "\xF0\x9F\x8E\xA5", false}, // though its UTF-8 bytes sort after
    };
    for (const auto& c : cases)
        EXPECT_EQ(CameraNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
}

} // namespace
