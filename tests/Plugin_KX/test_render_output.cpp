// Render output targets: blocks into host bitmaps in their pixel formats, layers and their names,
// bucket outlines, the pixel-buffer pool and many worker threads writing into one target.
#include "support/LogCapture.h"

#include "AOVRecord.h"
#include "RenderOutput.h"

#include <gtest/gtest.h>
#include <kx/bitmap.h>
#include <kx/host.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include <cmath>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A host bitmap that records the pixel formats of its row writes and passes them on.
class RecordingBitmap final : public HostBitmap {
public:
    // Borrows the inner bitmap: the wrapper has no destructor that frees it, so the inner one must
    // outlive the wrapper. Every virtual is forwarded, so a property set or a layer added through
    // the wrapper shows up on the inner bitmap too, and tests may read results from either.
    explicit RecordingBitmap(HostBitmap* inner) : m_inner(inner) {}
    Int32 Init(Int32 w, Int32 h, Int32 b) override { return m_inner->Init(w, h, b); }
    Int32 GetWidth() const override { return m_inner->GetWidth(); }
    Int32 GetHeight() const override { return m_inner->GetHeight(); }
    Int32 GetBitsPerPixel() const override { return m_inner->GetBitsPerPixel(); }
    Int32 GetChannelCount() const override { return m_inner->GetChannelCount(); }
    void Clear(Int32 r, Int32 g, Int32 b) override { m_inner->Clear(r, g, b); }
    // Adds one entry to both lists per call before forwarding, so the size of formats counts the
    // row writes, including those the inner bitmap turns down.
    bool SetPixelRow(Int32 x, Int32 y, Int32 count, const void* src, Int32 inc, Int32 format, Int32 flags) override
    {
        // Held across the forwarded call as well, so the recorded order is also the order in which
        // rows reach the inner bitmap.
        std::lock_guard<std::mutex> lock(m_mutex);
        formats.push_back(format);
        increments.push_back(inc);
        return m_inner->SetPixelRow(x, y, count, src, inc, format, flags);
    }
    bool GetPixelRow(Int32 x, Int32 y, Int32 count, void* dst, Int32 format) const override
    {
        return m_inner->GetPixelRow(x, y, count, dst, format);
    }
    Int64 GetProperty(Int32 id) const override { return m_inner->GetProperty(id); }
    void SetProperty(Int32 id, Int64 v) override { m_inner->SetProperty(id, v); }
    Int32 GetAlphaChannelCount() const override { return m_inner->GetAlphaChannelCount(); }
    HostBitmap* GetAlphaChannel(Int32 n) override { return m_inner->GetAlphaChannel(n); }
    HostBitmap* AddAlphaChannel(bool i, bool s) override { return m_inner->AddAlphaChannel(i, s); }
    HostColorProfile GetColorProfile() const override { return m_inner->GetColorProfile(); }
    void SetColorProfile(const HostColorProfile& p) override { m_inner->SetColorProfile(p); }
    Int32 Save(const HostPath& p, Int32 f, const BaseContainer* s, Int32 fl) const override
    {
        return m_inner->Save(p, f, s, fl);
    }
    bool IsMultiLayer() const override { return m_inner->IsMultiLayer(); }
    HostBitmap* AddLayer(HostBitmap* a, Int32 f) override { return m_inner->AddLayer(a, f); }
    HostBitmap* AddAlpha(HostBitmap* a, Int32 f) override { return m_inner->AddAlpha(a, f); }
    bool RemoveLayer(HostBitmap* l) override { return m_inner->RemoveLayer(l); }
    Int32 GetLayerCount() const override { return m_inner->GetLayerCount(); }
    HostBitmap* GetLayerNum(Int32 n, bool a) override { return m_inner->GetLayerNum(n, a); }
    bool SetParameter(Int32 id, Int64 v) override { return m_inner->SetParameter(id, v); }
    Int64 GetParameter(Int32 id) const override { return m_inner->GetParameter(id); }
    void SetName(const HostString& n) override { m_inner->SetName(n); }
    HostString GetName() const override { return m_inner->GetName(); }
    void SetChannelType(Int32 t) override { m_inner->SetChannelType(t); }
    Int32 GetChannelType() const override { return m_inner->GetChannelType(); }
    void SetLayerIndex(Int32 i) override { m_inner->SetLayerIndex(i); }
    Int32 GetLayerIndex() const override { return m_inner->GetLayerIndex(); }
    void SetLayerFlag(Int32 f) override { m_inner->SetLayerFlag(f); }
    Int32 GetLayerFlag() const override { return m_inner->GetLayerFlag(); }

    std::vector<Int32> formats;
    std::vector<Int32> increments;

private:
    HostBitmap* m_inner;
    // Guards the two lists during writes only. They are public and read without the lock, so a
    // test may look at them only once its writers have finished.
    std::mutex m_mutex;
};

struct BitmapDeleter {
    // Bitmaps come from the host's allocator and have to go back to it through kx::FreeBitmap; a
    // plain delete would bypass the host.
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

// An AOVOutput over plain host bitmaps, as the render video post keeps over the host's image.
class BitmapOutput final : public AOVOutput {
public:
    // Registers the name with null bitmaps; they stay null until SetLayerBitmap supplies them,
    // because no host creates layers here.
    bool AddLayer(const AOVRecord&, const HostString& name, Int32 type, Int32 index, void*) override
    {
        return InsertLayer({name, type, index, nullptr, nullptr});
    }
    // Reports index 0 for each layer instead of counting up, unlike MultiLayerOutput further down,
    // whose indices are under test. A null out pointer is accepted.
    bool AddLayerIndexed(const AOVRecord&, const HostString& name, Int32 type, Int32* out, void*) override
    {
        if (out)
            *out = 0;
        return InsertLayer({name, type, 0, nullptr, nullptr});
    }
    // The name must have been added before, since the lookup result is used without a null check.
    // Both pointers are stored as given; the tests keep the bitmaps alive themselves, and alpha
    // may be null for a layer without one.
    void SetLayerBitmap(const HostString& name, HostBitmap* layer, HostBitmap* alpha)
    {
        LayerEntry* e = FindLayer(name);
        e->layer = layer;
        e->alpha = alpha;
    }
};

// The beauty argument decides where a block ends up: with the bit set it goes to the bound host
// image whatever name is passed, without it the name is looked up among the layers like any other.
AOVRecord Record(Int32 type, bool beauty = false)
{
    AOVRecord r;
    r.SetType(type);
    if (beauty)
        r.outputFlags |= AOVOUT_BEAUTY_TARGET;
    return r;
}

// Describes the pixels without copying them, so px has to stay valid until WriteBlock returns; a
// null px makes a block without pixels. A rowLength of 0 means rows packed to the block's width.
// Bit depth is FLOAT32 throughout, and colorProcessing keeps its default, so tests that need
// something else change the returned record.
BlockRecord MakeBlock(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const char* type, const float* px,
                  uint32_t rowLength = 0)
{
    BlockRecord b;
    b.x = x;
    b.y = y;
    b.width = w;
    b.height = h;
    b.rowLength = rowLength ? rowLength : w;
    b.dataType = type;
    b.bitDepth = "FLOAT32";
    b.pixels = px;
    return b;
}

// Reads a full row, three floats per pixel unless the format is PIXELFORMAT_FLOAT1. Pixel x
// therefore starts at index x * 3: in an 8 pixel row of 24 floats, index 15 is the red of pixel 5.
// A four-component format would not fit the buffer.
std::vector<float> Row(HostBitmap* bmp, Int32 y, Int32 format = PIXELFORMAT_RGB_FLOAT)
{
    const Int32 n = format == PIXELFORMAT_FLOAT1 ? 1 : 3;
    std::vector<float> row(size_t(bmp->GetWidth()) * n);
    EXPECT_TRUE(bmp->GetPixelRow(0, y, bmp->GetWidth(), row.data(), format));
    return row;
}

class RenderOutputTest : public ::testing::Test {
protected:
    // Host runtime and core are both reset before the host table is attached, so no bitmap, option
    // or log line of an earlier test carries over, and the kx:: allocation functions have their
    // table before a test body uses them.
    void SetUp() override
    {
        kxhost::Runtime().Reset();
        LWTest_Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        m_log.Attach();
    }
    void TearDown() override { LWTest_Reset(); }

    // 96 bits per pixel are three 32-bit floats, so float values survive a write and a read
    // unchanged and tests can compare with EXPECT_EQ. The optional alpha is a separate channel,
    // reached as GetAlphaChannel(0).
    BitmapPtr NewBitmap(Int32 w, Int32 h, bool alpha)
    {
        BitmapPtr b(kx::AllocBitmap());
        EXPECT_EQ(b->Init(w, h, 96), IMAGERESULT_OK);
        if (alpha)
            b->AddAlphaChannel(true, false);
        return b;
    }

    LogCapture m_log;
};

} // namespace

// Each data type is written once to a plain target and once to one whose row format property is 1.
// Only RGBA reacts to the property, by switching to ARGB rows; its alpha also goes to the separate
// alpha bitmap in both cases, while the types without alpha leave that bitmap alone.
TEST_F(RenderOutputTest, DataTypesGoOutInTheirPixelFormats)
{
    struct Case {
        const char* dataType;
        bool alphaFirstTarget;
        Int32 format;
        bool alphaWritten;
    };
    const Case cases[] = {
        {"RGBA", false, PIXELFORMAT_RGB_FLOAT, true},  {"RGBA", true, PIXELFORMAT_ARGB_FLOAT, true},
        {"RGB", false, PIXELFORMAT_RGB_FLOAT, false},  {"RGB", true, PIXELFORMAT_RGB_FLOAT, false},
        {"POINT", false, PIXELFORMAT_RGB_FLOAT, false}, {"POINT", true, PIXELFORMAT_RGB_FLOAT, false},
        {"SCALAR", false, PIXELFORMAT_FLOAT1, false},  {"SCALAR", true, PIXELFORMAT_FLOAT1, false},
    };
    // The same eight floats serve every type, read with a different stride. The second pixel
    // starts at px[4] = 0.4 for RGBA, at px[3] = 0.5 for RGB and POINT, and at px[1] = 0.2 for
    // SCALAR, so a wrong stride shows up in the values.
    const float px[2 * 4] = {0.1f, 0.2f, 0.3f, 0.5f, 0.4f, 0.6f, 0.8f, 1.0f};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataType) + (c.alphaFirstTarget ? " alpha first" : ""));
        BitmapPtr inner = NewBitmap(2, 1, true);
        RecordingBitmap target(inner.get());
        RecordingBitmap alpha(inner->GetAlphaChannel(0));
        if (c.alphaFirstTarget)
            target.SetProperty(BITMAP_PROPERTY_ROWFORMAT, 1);
        BitmapOutput out;
        out.BindHostBitmap(&target, false);
        // No colour transform is passed, so the values have to come through exactly even though
        // the block below asks for colour processing.
        ASSERT_TRUE(out.Allocate(2, 1, nullptr, true, false));
        out.AddLayer(AOVRecord(), HostString("Pass"), HOSTCHANNEL_AOV, 0, nullptr);
        out.SetLayerBitmap(HostString("Pass"), &target, &alpha);

        BlockRecord b = MakeBlock(0, 0, 2, 1, c.dataType, px);
        b.colorProcessing = true;
        out.WriteBlock(AOVRecord(), HostString("Pass"), b);
        // The block is one row high, hence exactly one row write. It is an ASSERT because the next
        // line indexes the list.
        ASSERT_EQ(target.formats.size(), 1u);
        EXPECT_EQ(target.formats[0], c.format);
        EXPECT_EQ(alpha.formats.size(), c.alphaWritten ? 1u : 0u);

        std::vector<float> rgb = Row(inner.get(), 0);
        // Components per pixel, taken from the type's letters: RGBA gives 4, SCALAR 1, the rest 3.
        // For "RGB" index 3 is the terminating zero, which is still inside the literal and differs
        // from 'A'.
        const int n = c.dataType[0] == 'R' && c.dataType[3] == 'A' ? 4 : (c.dataType[0] == 'S' ? 1 : 3);
        EXPECT_EQ(rgb[0], px[0]) << "the first value lands in red whatever the order on the way";
        if (n > 1) {
            EXPECT_EQ(rgb[2], px[2]);
            // Index 3 is the red of the second pixel in the three-float row read back, whereas
            // px[n] is its position in the source.
            EXPECT_EQ(rgb[3], px[n]) << "the second pixel starts after the first's components";
        }
        if (c.alphaWritten) {
            // These are px[3] and px[7], the fourth component of each RGBA pixel.
            EXPECT_EQ(Row(inner->GetAlphaChannel(0), 0, PIXELFORMAT_FLOAT1), (std::vector<float>{0.5f, 1.0f}));
        }
    }

    // Unknown data types and bit depths are logged and not written.
    BitmapPtr inner = NewBitmap(2, 1, false);
    // A fresh recorder is used, so an empty format list afterwards proves that neither rejected
    // block reached the bitmap, not even with zeros.
    RecordingBitmap target(inner.get());
    BitmapOutput out;
    out.BindHostBitmap(&target, false);
    out.AddLayer(AOVRecord(), HostString("Pass"), HOSTCHANNEL_AOV, 0, nullptr);
    out.SetLayerBitmap(HostString("Pass"), &target, nullptr);
    out.WriteBlock(AOVRecord(), HostString("Pass"), MakeBlock(0, 0, 2, 1, "CMYK", px));
    BlockRecord half = MakeBlock(0, 0, 2, 1, "RGBA", px);
    // The data type stays valid here, so only the bit depth can be the reason for the rejection.
    half.bitDepth = "FLOAT16";
    out.WriteBlock(AOVRecord(), HostString("Pass"), half);
    EXPECT_TRUE(target.formats.empty());
    EXPECT_TRUE(m_log.Has("ClassifyDataType: Unsupported buffer format CMYK", LW_LOG_ERROR));
    EXPECT_TRUE(m_log.Has("OutputContext: Unsupported bit-depth FLOAT16", LW_LOG_ERROR));
}

TEST_F(RenderOutputTest, ColourStagesRunOnlyForColourBlocks)
{
    // Shared by all cases and freed by the test. Each case's output lives inside the loop body, so
    // none still holds the transform when it is freed.
    HostColorTransform* toSrgb = kx::AllocColorTransform(HostColorProfile::Linear(), HostColorProfile::SRGB());
    const float rgba[4] = {0.1f, 0.2f, 0.25f, 0.5f}; // premultiplied by 0.5
    struct Case {
        const char* dataType;
        bool colorProcessing;
        bool straight;
        float expectedRed;
    };
    // The standard sRGB curve. It turns 0.1 into about 0.349 and 0.2 into about 0.485, far enough
    // apart to tell whether red was divided by its alpha (0.1 / 0.5 = 0.2) before the transform.
    auto srgb = [](float v) { return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f; };
    const Case cases[] = {
        {"RGBA", true, false, srgb(0.1f)},
        {"RGBA", true, true, srgb(0.2f)}, // un-premultiplied before the transform
        {"RGBA", false, true, 0.1f},      // no colour processing: as it arrived
        {"POINT", true, true, 0.1f},      // not a colour type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dataType) + (c.straight ? " straight" : "") + (c.colorProcessing ? " colour" : ""));
        BitmapPtr bmp = NewBitmap(1, 1, true);
        BitmapOutput out;
        out.BindHostBitmap(bmp.get(), true);
        ASSERT_TRUE(out.Allocate(1, 1, toSrgb, true, c.straight));
        // Switched on in every case, so the last argument of Allocate is what separates straight
        // from premultiplied output: the first case has it false and keeps the multiplied red.
        out.SetStraightAlphaForBeauty(true);
        BlockRecord b = MakeBlock(0, 0, 1, 1, c.dataType, rgba);
        b.colorProcessing = c.colorProcessing;
        out.WriteBlock(Record(AOV_TYPE_MAIN, true), HostString("Beauty"), b);
        EXPECT_NEAR(Row(bmp.get(), 0)[0], c.expectedRed, 1e-6);
        // The second letter picks RGBA, as POINT has an 'O' there. The alpha must stay 0.5 whether
        // or not red was divided by it.
        if (c.dataType[1] == 'G' && c.colorProcessing) {
            EXPECT_EQ(Row(bmp->GetAlphaChannel(0), 0, PIXELFORMAT_FLOAT1)[0], 0.5f) << "alpha as it arrived";
        }
    }
    kx::FreeColorTransform(toSrgb);
}

TEST_F(RenderOutputTest, BlockWithoutPixelsWritesZerosAndZeroAlpha)
{
    BitmapPtr bmp = NewBitmap(4, 2, true);
    // Image and alpha both start at full value, so zeros found later can only come from the block
    // and not from fresh memory.
    bmp->Clear(255, 255, 255);
    const float one = 1.0f;
    // A source increment of 0 repeats the single float over all four pixels of the row.
    for (Int32 y = 0; y < 2; ++y)
        bmp->GetAlphaChannel(0)->SetPixelRow(0, y, 4, &one, 0, PIXELFORMAT_FLOAT1, 0);
    BitmapOutput out;
    out.BindHostBitmap(bmp.get(), true);
    ASSERT_TRUE(out.Allocate(4, 2, nullptr, true, true));
    // Covers columns 1 and 2 of both rows. Columns 0 and 3 have to keep their white and their
    // alpha of 1, which shows that the clearing stays within the block's rectangle.
    BlockRecord b = MakeBlock(1, 0, 2, 2, "RGBA", nullptr);
    b.colorProcessing = true;
    out.WriteBlock(Record(AOV_TYPE_MAIN, true), HostString("Beauty"), b);
    for (Int32 y = 0; y < 2; ++y) {
        EXPECT_EQ(Row(bmp.get(), y), (std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1, 1}));
        EXPECT_EQ(Row(bmp->GetAlphaChannel(0), y, PIXELFORMAT_FLOAT1), (std::vector<float>{1, 0, 0, 1}));
    }
}

TEST_F(RenderOutputTest, BeautyBlocksMarkBucketsAndOtherNamesFindTheirLayer)
{
    BitmapPtr beauty = NewBitmap(8, 8, false);
    BitmapPtr depth = NewBitmap(8, 8, false);
    BitmapOutput out;
    out.BindHostBitmap(beauty.get(), false);
    ASSERT_TRUE(out.Allocate(8, 8, nullptr, false, false));
    out.AddLayer(AOVRecord(), HostString("Z"), HOSTCHANNEL_DEPTH, 0, nullptr);
    out.SetLayerBitmap(HostString("Z"), depth.get(), nullptr);

    const AOVRecord main = Record(AOV_TYPE_MAIN, true);
    // The repeated call has the same origin as the first and must not add a second entry; the
    // third starts at x = 4 and does.
    out.DrawBucket(main, HostString("Beauty"), 0, 0, 4, 4);
    out.DrawBucket(main, HostString("Beauty"), 0, 0, 4, 4);
    out.DrawBucket(main, HostString("Beauty"), 4, 0, 4, 4);
    ASSERT_EQ(out.Buckets().Blocks().size(), 2u) << "one entry per origin";
    EXPECT_EQ(Row(beauty.get(), 0)[0], 1.0f) << "outlined in white";
    // Index 3 of row 1 is the red of pixel (1, 1), the first pixel inside the one pixel wide
    // outline of the bucket at (0, 0).
    EXPECT_EQ(Row(beauty.get(), 1)[3], 0.0f) << "inside the outline untouched";

    // Only red is filled and colour processing stays off, so 0.9 must arrive untransformed in
    // spite of the zero alpha.
    std::vector<float> red(16 * 4, 0.0f);
    for (size_t i = 0; i < 16; ++i)
        red[i * 4] = 0.9f;
    out.WriteBlock(main, HostString("Beauty"), MakeBlock(0, 0, 4, 4, "RGBA", red.data()));
    // Entries keep the order of drawing: index 0 is the bucket at (0, 0) just written, index 1 the
    // one at (4, 0) still waiting. The block also replaces the outline with its own pixels.
    EXPECT_TRUE(out.Buckets().Blocks()[0].done);
    EXPECT_FALSE(out.Buckets().Blocks()[1].done);
    EXPECT_EQ(Row(beauty.get(), 1)[3], 0.9f);

    // Without the Beauty-target bit the Main AOV is an ordinary layer name.
    out.WriteBlock(Record(AOV_TYPE_MAIN), HostString("Beauty"), MakeBlock(4, 0, 4, 4, "RGBA", red.data()));
    // No layer is called "Beauty", so the block is dropped: its bucket stays open and pixel (5,
    // 1), inside the outline, stays black.
    EXPECT_FALSE(out.Buckets().Blocks()[1].done);
    EXPECT_EQ(Row(beauty.get(), 1)[15], 0.0f);

    // Row 5 crosses both blocks. The right half holds the 7s written to "Z"; the left half would
    // show the block for "Nowhere" if an unknown name fell through to another layer, and the
    // beauty row is checked for the same reason.
    const std::vector<float> z(16, 7.0f);
    out.WriteBlock(AOVRecord(), HostString("Z"), MakeBlock(4, 4, 4, 4, "SCALAR", z.data()));
    out.WriteBlock(AOVRecord(), HostString("Nowhere"), MakeBlock(0, 4, 4, 4, "SCALAR", z.data()));
    EXPECT_EQ(Row(depth.get(), 5, PIXELFORMAT_FLOAT1), (std::vector<float>{0, 0, 0, 0, 7, 7, 7, 7}));
    EXPECT_EQ(Row(beauty.get(), 5)[0], 0.0f);

    // A negative outline colour switches outlines and the bucket list off.
    out.Reset();
    // Reset is followed by a new binding before the next Allocate. The rows from 4 on were never
    // outlined above, so a black pixel there means that DrawBucket drew nothing.
    out.BindHostBitmap(beauty.get(), false);
    out.SetOutlineColor(-1.0f, 0.0f, 0.0f);
    ASSERT_TRUE(out.Allocate(8, 8, nullptr, false, false));
    out.DrawBucket(main, HostString("Beauty"), 0, 4, 4, 4);
    EXPECT_TRUE(out.Buckets().Blocks().empty());
    EXPECT_EQ(Row(beauty.get(), 4)[0], 0.0f);
}

TEST_F(RenderOutputTest, HostLayerNames)
{
    struct Case {
        const char* aov;
        Int32 type;
        Int32 n;
        const char* expected;
    };
    // An object buffer shows any number from 0 up and drops it only when negative, while the other
    // types add a number only above 0. Fixed types such as depth ignore the AOV's own name;
    // HOSTCHANNEL_AOV uses it as the base.
    const Case cases[] = {
        {"Z", HOSTCHANNEL_OBJECTBUFFER, 0, "Object Buffer 0"}, {"Z", HOSTCHANNEL_OBJECTBUFFER, -1, "Object Buffer"},
        {"Z", HOSTCHANNEL_DEPTH, 0, "Depth"},                  {"Z", HOSTCHANNEL_DEPTH, 1, "Depth 1"},
        {"Z", HOSTCHANNEL_DEPTH, 2, "Depth 2"},                {"MV", HOSTCHANNEL_MOTIONVECTOR, 0, "Motion Vector"},
        {"Diffuse", HOSTCHANNEL_AOV, 0, "Diffuse"},            {"Diffuse", HOSTCHANNEL_AOV, 3, "Diffuse 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BuildHostLayerName(HostString(c.aov), c.type, c.n).ToUtf8(), c.expected) << c.aov << " " << c.n;
}

TEST_F(RenderOutputTest, MultiLayerOutputNamesItsLayersAndNeverPilesThemUp)
{
    MultiLayerOutput out(true);
    const AOVRecord rec;
    // Starts at -1 and is set back to it before the duplicate, so the test can tell that a refused
    // layer neither writes the index nor uses one up: the next index is still 2.
    Int32 index = -1;
    ASSERT_TRUE(out.AddLayerIndexed(rec, HostString("Specular"), HOSTCHANNEL_AOV, &index, nullptr));
    EXPECT_EQ(index, 0);
    ASSERT_TRUE(out.AddLayerIndexed(rec, HostString("Diffuse"), HOSTCHANNEL_AOV, &index, nullptr));
    EXPECT_EQ(index, 1);
    index = -1;
    EXPECT_FALSE(out.AddLayerIndexed(rec, HostString("Diffuse"), HOSTCHANNEL_AOV, &index, nullptr));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(out.NextLayerIndex(), 2);
    EXPECT_TRUE(m_log.Has("AOV: AOV 'Diffuse' already exists.", LW_LOG_WARNING));
    ASSERT_TRUE(out.AddLayer(rec, HostString("Depth 1"), HOSTCHANNEL_DEPTH, 1, nullptr));
    EXPECT_FALSE(out.AddLayer(rec, HostString("Depth 1"), HOSTCHANNEL_DEPTH, 1, nullptr));

    // Two rounds at the same size and one at another, because both a repeated and a resized
    // allocation have to rebuild the layers from the registered list instead of adding to those
    // already there.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(out.Allocate(round == 2 ? 32 : 16, 8, nullptr, true, false));
        HostBitmap* img = out.GetImage();
        ASSERT_NE(img, nullptr);
        EXPECT_EQ(img->GetWidth(), round == 2 ? 32 : 16);
        EXPECT_EQ(img->GetName().ToUtf8(), "Beauty");
        ASSERT_EQ(img->GetLayerCount(), 3) << "the layers of the last allocation were cleared first";
        EXPECT_EQ(img->GetAlphaChannelCount(), 1);
        EXPECT_EQ(out.GetBeautyAlpha(), img->GetAlphaChannel(0));
        EXPECT_EQ(out.GetBeautyAlpha()->GetParameter(LAYERPARAM_SAVE), 1);
        // Follows the image width, so 16 gives 768 and 32 gives 1536; a size kept from the earlier
        // rounds would fail in the last one.
        EXPECT_EQ(out.ScratchSize(), uint32_t(img->GetWidth()) * 48u);
        // In name order: "Depth 1", "Diffuse", "Specular".
        const char* names[] = {"Depth 1", "Diffuse 1", "Specular"};
        const Int32 types[] = {HOSTCHANNEL_DEPTH, HOSTCHANNEL_AOV, HOSTCHANNEL_AOV};
        const Int32 indices[] = {1, 1, 0};
        for (Int32 i = 0; i < 3; ++i) {
            // The AOV layers are numbered from 1 in this call. "Diffuse" has index 1 and is
            // therefore shown as "Diffuse 1", while "Specular" with index 0 gets no number.
            HostBitmap* layer = img->GetLayerNum(i + 1, false);
            EXPECT_EQ(layer->GetName().ToUtf8(), names[i]);
            EXPECT_EQ(layer->GetChannelType(), types[i]);
            EXPECT_EQ(layer->GetLayerIndex(), indices[i]);
            EXPECT_EQ(layer->GetLayerFlag(), 1);
            EXPECT_EQ(layer->GetParameter(LAYERPARAM_SHOWN), 1);
        }
        // The lookup goes by the AOV name as registered, not by the numbered name the host shows.
        EXPECT_EQ(out.FindLayer(HostString("Diffuse"))->layer, img->GetLayerNum(2, false));
    }

    // A borrowed image is used as it is and not freed.
    BitmapPtr host(kx::AllocMultiLayerBitmap(8, 8, PIXELFORMAT_RGB_FLOAT));
    // Declared after the owning pointer, so the output is destroyed first and the image it borrows
    // is still alive then.
    MultiLayerOutput borrowed(false);
    EXPECT_FALSE(borrowed.Allocate(8, 8, nullptr, false, false)) << "no image to borrow";
    borrowed.SetImage(host.get());
    borrowed.AddLayerIndexed(rec, HostString("GI"), HOSTCHANNEL_AOV, nullptr, nullptr);
    ASSERT_TRUE(borrowed.Allocate(8, 8, nullptr, true, true));
    // Allocating twice must leave one layer and one alpha on the borrowed image too, where the
    // output cannot simply throw the image away and start again.
    ASSERT_TRUE(borrowed.Allocate(8, 8, nullptr, true, true));
    EXPECT_EQ(host->GetLayerCount(), 1);
    EXPECT_EQ(host->GetAlphaChannelCount(), 1);
    EXPECT_EQ(borrowed.GetBeautyBitmap(), host.get());
}

TEST_F(RenderOutputTest, PixelBufferPoolReusesTheLastReleasedBuffer)
{
    NullRenderOutput out;
    PixelBuffer* a = out.AcquirePixelBuffer(2, 8, 8);
    PixelBuffer* b = out.AcquirePixelBuffer(1, 4, 4);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->LayerCount(), 2u);
    out.ReleasePixelBuffers();
    // The buffer acquired last comes back first, and it is reshaped to the new layer count, so
    // callers cannot rely on its earlier size or content.
    EXPECT_EQ(out.AcquirePixelBuffer(3, 2, 2), b);
    EXPECT_EQ(b->LayerCount(), 3u);
    EXPECT_EQ(out.AcquirePixelBuffer(1, 2, 2), a);
    EXPECT_EQ(out.PoolSize(), 2u);
    // Both pointers are dead from here on; the pool owns its buffers and callers only borrow them.
    out.FreePixelBuffers();
    EXPECT_EQ(out.PoolSize(), 0u);

    // The null output takes nothing.
    EXPECT_FALSE(out.AddLayer(AOVRecord(), HostString("A"), HOSTCHANNEL_AOV, 0, nullptr));
    EXPECT_FALSE(out.AddLayerIndexed(AOVRecord(), HostString("A"), HOSTCHANNEL_AOV, nullptr, nullptr));
}

TEST_F(RenderOutputTest, EightThreadsWritingIntoOneTargetLoseNoBlock)
{
    // 64 pixels in blocks of 8 make an 8 by 8 grid, so 64 blocks.
    constexpr uint32_t kSize = 64, kBlock = 8, kBlocks = (kSize / kBlock) * (kSize / kBlock);
    MultiLayerOutput out(true);
    out.AddLayer(AOVRecord(), HostString("Z"), HOSTCHANNEL_DEPTH, 0, nullptr);
    ASSERT_TRUE(out.Allocate(kSize, kSize, nullptr, true, false));
    const AOVRecord main = Record(AOV_TYPE_MAIN, true);
    const AOVRecord depthRecord = Record(AOV_TYPE_DEPTH);

    std::vector<std::thread> workers;
    // Thread t takes blocks t, t + 8, t + 16 and so on, which is column t of the grid. All eight
    // threads thus work on the same pixel rows side by side, where unguarded row writes would be
    // most likely to collide.
    for (uint32_t t = 0; t < 8; ++t)
        workers.emplace_back([&, t] {
            // One pair of buffers per thread is refilled for every block, so WriteBlock must be
            // done with the pixels when it returns.
            std::vector<float> rgba(kBlock * kBlock * 4), z(kBlock * kBlock);
            for (uint32_t b = t; b < kBlocks; b += 8) {
                // Block 10, for example, lies in column 2 and row 1, so its origin is (16, 8).
                const uint32_t bx = (b % (kSize / kBlock)) * kBlock, by = (b / (kSize / kBlock)) * kBlock;
                // Every pixel carries its block number plus one and its own coordinates, so a
                // lost, shifted or swapped block can be recognised from the image alone. The
                // values are small whole numbers, which floats hold exactly.
                for (uint32_t i = 0; i < kBlock * kBlock; ++i) {
                    const float id = float(b) + 1.0f;
                    rgba[i * 4 + 0] = id;
                    rgba[i * 4 + 1] = float(bx + i % kBlock);
                    rgba[i * 4 + 2] = float(by + i / kBlock);
                    rgba[i * 4 + 3] = 1.0f;
                    z[i] = id * 10.0f;
                }
                out.DrawBucket(main, HostString("Beauty"), bx, by, kBlock, kBlock);
                BlockRecord blk = MakeBlock(bx, by, kBlock, kBlock, "RGBA", rgba.data());
                blk.colorProcessing = true;
                out.WriteBlock(main, HostString("Beauty"), blk);
                out.WriteBlock(depthRecord, HostString("Z"), MakeBlock(bx, by, kBlock, kBlock, "SCALAR", z.data()));
            }
        });
    // All reads below depend on these joins; neither the image nor the bucket list is looked at
    // while a worker still runs.
    for (auto& w : workers)
        w.join();

    HostBitmap* img = out.GetImage();
    HostBitmap* zLayer = out.FindLayer(HostString("Z"))->layer;
    for (uint32_t y = 0; y < kSize; ++y) {
        std::vector<float> rgb = Row(img, Int32(y)), z = Row(zLayer, Int32(y), PIXELFORMAT_FLOAT1);
        std::vector<float> a = Row(out.GetBeautyAlpha(), Int32(y), PIXELFORMAT_FLOAT1);
        for (uint32_t x = 0; x < kSize; ++x) {
            // Recomputes the block number from the position: pixel (17, 9) gives 1 * 8 + 2 + 1 =
            // 11, the value block 10 wrote. Unwritten pixels would not match, since the numbers
            // start at 1.
            const float id = float((y / kBlock) * (kSize / kBlock) + x / kBlock) + 1.0f;
            ASSERT_EQ(rgb[x * 3 + 0], id) << x << "," << y;
            ASSERT_EQ(rgb[x * 3 + 1], float(x));
            ASSERT_EQ(rgb[x * 3 + 2], float(y));
            ASSERT_EQ(a[x], 1.0f);
            ASSERT_EQ(z[x], id * 10.0f);
        }
    }
    // Each origin was drawn once, so fewer entries would mean that concurrent DrawBucket calls
    // lost one.
    ASSERT_EQ(out.Buckets().Blocks().size(), kBlocks);
    for (const ::Block& b : out.Buckets().Blocks())
        EXPECT_TRUE(b.done);
}
