/*
 * Tests the containers that collect a render in progress: a mask of valid samples, a list of
 * blocks and a layered pixel buffer. The mask fills its gaps by calling back with a target and a
 * source index, so the test can record copies without any pixel data. Blocks are known by their
 * origin and marked done by rectangle. The buffer must be resized before blocks are written, and
 * it answers false, instead of writing, when a block does not fit.
 */
#include "base/PixelBuffer.h"
#include "base/SampleMask.h"

#include <gtest/gtest.h>
#include <lw/lwcore.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Keeps every log line with its level, so that a test can count messages. The log works with the
// sink's address, so the sink has to be removed before it goes out of scope.
struct CapturingSink final : LWLogSink {
    std::vector<std::pair<int, std::string>> lines;
    void Output(int level, const char* text) override { lines.emplace_back(level, text); }
};

// Marks the samples given as 'V' and answers the copies FillMissing made.
std::vector<std::pair<int64_t, int64_t>> Fill(const std::string& pattern, SampleMask& mask)
{
    // Reset gives the mask one sample per character and clears earlier marks, so a mask can be
    // used for several patterns.
    mask.Reset(int64_t(pattern.size()));
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == 'V')
            mask.MarkValid(int64_t(i));
    std::vector<std::pair<int64_t, int64_t>> copies;
    mask.FillMissing([&](int64_t d, int64_t s) { copies.emplace_back(d, s); }, nullptr, nullptr);
    return copies;
}

} // namespace

TEST(SampleMaskTest, FillMissingCopiesTheNearestValidSampleLaterOnTies)
{
    using Copies = std::vector<std::pair<int64_t, int64_t>>;
    // A filled sample counts as valid for the ones after it. In "VMMMV" sample 1 copies 0, sample
    // 2 then finds 1 nearer than 4, and sample 3 has 2 and 4 equally near and takes the later one.
    // The copies must therefore run in the order they are reported, as the pair (2, 1) reads what
    // (1, 0) wrote.
    const std::pair<std::string, Copies> cases[] = {
        {"VMMMV", {{1, 0}, {2, 1}, {3, 4}}},
        {"MV", {{0, 1}}},
        {"VM", {{1, 0}}},
        {"VMV", {{1, 2}}},
        {"VVV", {}},
    };
    for (const auto& [pattern, expected] : cases) {
        SCOPED_TRACE(pattern);
        SampleMask mask;
        EXPECT_EQ(Fill(pattern, mask), expected);
        EXPECT_EQ(mask.ValidCount(), mask.SampleCount());
        for (int64_t i = 0; i < mask.SampleCount(); ++i)
            EXPECT_TRUE(mask.IsValid(i));
    }
}

TEST(SampleMaskTest, NoValidSampleLogsOncePerSampleAndCopiesNothing)
{
    CapturingSink sink;
    LW_Log_AddSink(&sink);
    SampleMask mask;
    auto copies = Fill("MMM", mask);
    LW_Log_RemoveSink(&sink);
    EXPECT_TRUE(copies.empty());
    EXPECT_EQ(mask.ValidCount(), 0);
    int logged = 0;
    for (const auto& [level, text] : sink.lines)
        if (text.find("No valid samples available") != std::string::npos) {
            EXPECT_EQ(level, LW_LOG_DEBUG);
            ++logged;
        }
    // One message for each of the three missing samples, at debug level, while the mask stays
    // without valid samples.
    EXPECT_EQ(logged, 3);
}

TEST(SampleMaskTest, ResetAnswersWhetherTheCountChangedAndAlwaysClears)
{
    SampleMask mask;
    EXPECT_TRUE(mask.Reset(3));
    mask.MarkValid(1);
    // The same count answers false, but the mark set on sample 1 is still cleared.
    EXPECT_FALSE(mask.Reset(3));
    EXPECT_FALSE(mask.IsValid(1));
    EXPECT_EQ(mask.ValidCount(), 0);
    // Out of range changes nothing.
    mask.MarkValid(3);
    EXPECT_EQ(mask.ValidCount(), 0);
    // A count of 0 empties the mask.
    mask.Reset(0);
    EXPECT_EQ(mask.SampleCount(), 0);
}

TEST(BlockListTest, AddKeepsTheFirstEntryPerOriginAndMarkDoneTestsOrigins)
{
    BlockList list;
    list.Add({0, 0, 32, 32, true});
    // Shares its origin with the first block and is dropped, although its size differs: three
    // blocks remain and the first keeps width 32. The done flag passed with the first block is not
    // taken over either.
    list.Add({0, 0, 64, 64, false});
    list.Add({32, 0, 32, 32, false});
    list.Add({64, 0, 32, 32, false});
    ASSERT_EQ(list.Blocks().size(), 3u);
    EXPECT_EQ(list.Blocks()[0].width, 32);
    EXPECT_FALSE(list.Blocks()[0].done);
    // The rectangle covers x from 0 up to but not including 33 and the single row 0. The origins
    // at 0 and 32 lie inside, the one at 64 does not. Block sizes play no part, so a block is done
    // even when it reaches far beyond the rectangle.
    list.MarkDone(0, 0, 33, 1);
    EXPECT_TRUE(list.Blocks()[0].done);
    EXPECT_TRUE(list.Blocks()[1].done);
    EXPECT_FALSE(list.Blocks()[2].done);
}

// Scattered origins, negative ones and ones near the limits, against a plain scan of every entry.
TEST(BlockListTest, MarkDoneMatchesEveryOriginInsideTheRectangle)
{
    std::vector<std::pair<int32_t, int32_t>> origins;
    for (int32_t y = -40; y <= 100; y += 20)
        for (int32_t x = -30; x <= 130; x += 16)
            origins.emplace_back((x * 7 + y) % 13 == 0 ? x + 3 : x, y);
    origins.emplace_back(INT32_MAX, INT32_MAX);
    origins.emplace_back(INT32_MIN, INT32_MIN);
    struct Rect {
        int32_t x, y, w, h;
    };
    // Rectangles with a zero or negative side must mark nothing. Those at the integer limits have
    // edges that do not fit in 32 bits, such as INT32_MAX + 5.
    const Rect rects[] = {{0, 0, 64, 64},     {-30, -40, 1, 1},        {17, -25, 50, 90},  {100, 0, 200, 21},
                          {-5, 55, 3, 200},   {0, 0, 0, 50},           {40, 40, -5, 10},   {INT32_MAX, INT32_MAX, 5, 5},
                          {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {-1000, -1000, 5000, 5000}};
    for (const Rect& r : rects) {
        BlockList list;
        for (const auto& [x, y] : origins)
            list.Add({x, y, 16, 16, false});
        list.MarkDone(r.x, r.y, r.w, r.h);
        for (const Block& b : list.Blocks()) {
            // Adding in 64 bits keeps the far edge from overflowing; the near edge is inclusive
            // and the far edge exclusive.
            const bool inside = b.x >= r.x && b.x < int64_t(r.x) + r.w && b.y >= r.y && b.y < int64_t(r.y) + r.h;
            EXPECT_EQ(b.done, inside) << "origin " << b.x << "," << b.y << " rect " << r.x << "," << r.y << " "
                                      << r.w << "x" << r.h;
        }
    }
}

TEST(PixelBufferTest, WriteBlockFitsAtTheLastLayerAndColumnButNotOneBeyond)
{
    PixelBuffer buf;
    buf.Resize(2, 4, 3, true);
    const float rgba[] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Two RGBA pixels go to layer 1 at column 2, row 2 of a 4 by 3 layer, ending exactly at the
    // last column and row. The second lands at index 2 * 4 + 3 = 11, with 8 in its fourth channel.
    EXPECT_TRUE(buf.WriteBlock(1, 4, 2, 2, 2, 1, 2, rgba));
    EXPECT_EQ(buf.GetLayer(1)[2 * 4 + 3].w, 8.0f);
    EXPECT_FALSE(buf.WriteBlock(2, 4, 0, 0, 1, 1, 1, rgba));
    EXPECT_FALSE(buf.WriteBlock(0, 4, 3, 0, 2, 1, 2, rgba));
    EXPECT_FALSE(buf.WriteBlock(0, 4, 0, 2, 1, 2, 1, rgba));
    // A huge width must not wrap past the bounds test.
    EXPECT_FALSE(buf.WriteBlock(0, 4, 2, 0, 0xffffffffu, 1, 1, rgba));
    EXPECT_EQ(buf.GetLayer(2), nullptr);
}

TEST(PixelBufferTest, ChannelCountsAndStrideShapeThePixels)
{
    PixelBuffer buf;
    buf.Resize(1, 2, 2, true);
    // Two rows of one pixel each, the source stride two pixels.
    const float rgb[] = {0.1f, 0.2f, 0.3f, 9, 9, 9, 0.4f, 0.5f, 0.6f};
    ASSERT_TRUE(buf.WriteBlock(0, 3, 0, 0, 1, 2, 2, rgb));
    EXPECT_FLOAT_EQ(buf.GetLayer(0)[2].x, 0.4f);
    EXPECT_FLOAT_EQ(buf.GetLayer(0)[2].w, 1.0f);
    const float grey[] = {0.7f};
    // A single channel is spread over the colour channels with alpha 1. Two channels are not
    // accepted.
    ASSERT_TRUE(buf.WriteBlock(0, 1, 1, 0, 1, 1, 1, grey));
    EXPECT_FLOAT_EQ(buf.GetLayer(0)[1].y, 0.7f);
    EXPECT_FLOAT_EQ(buf.GetLayer(0)[1].w, 1.0f);
    EXPECT_FALSE(buf.WriteBlock(0, 2, 0, 0, 1, 1, 1, grey));
    // A null source writes zeros over the block, alpha included.
    ASSERT_TRUE(buf.WriteBlock(0, 4, 0, 0, 2, 2, 2, nullptr));
    for (const auto& p : buf.Pixels())
        EXPECT_EQ(p.x + p.y + p.z + p.w, 0.0f);
}

TEST(PixelBufferTest, ResizeKeepsPixelsOnlyWithSameSizeAndNoClear)
{
    PixelBuffer buf;
    buf.Resize(1, 2, 1, true);
    const float v[] = {0.5f, 0.5f};
    ASSERT_TRUE(buf.WriteBlock(0, 1, 0, 0, 2, 1, 2, v));
    buf.Resize(1, 2, 1, false);
    EXPECT_FLOAT_EQ(buf.Pixels()[0].x, 0.5f);
    buf.Resize(1, 2, 1, true);
    EXPECT_FLOAT_EQ(buf.Pixels()[0].x, 0.0f);
    ASSERT_TRUE(buf.WriteBlock(0, 1, 0, 0, 2, 1, 2, v));
    // One by two holds as many pixels as two by one, but the shape differs, so the old contents
    // must not survive even without a clear.
    buf.Resize(1, 1, 2, false);
    EXPECT_FLOAT_EQ(buf.Pixels()[0].x, 0.0f);
}

// A size no machine holds (from a document or render settings) fails the resize and empties the
// buffer instead of throwing out of the render.
TEST(PixelBufferTest, ResizeBeyondMemoryFailsAndEmpties)
{
    PixelBuffer buf;
    ASSERT_TRUE(buf.Resize(1, 4, 4, true));
    // This asks for 2^12 * 2^16 * 2^16 = 2^44 pixels. After the failure the sizes are 0 as well as
    // the storage, and a later resize to a normal size has to work.
    EXPECT_FALSE(buf.Resize(4096, 65536, 65536, true));
    EXPECT_EQ(buf.LayerCount(), 0u);
    EXPECT_EQ(buf.Width(), 0u);
    EXPECT_TRUE(buf.Pixels().empty());
    ASSERT_TRUE(buf.Resize(1, 2, 2, false));
    EXPECT_EQ(buf.Pixels().size(), 4u);
}
