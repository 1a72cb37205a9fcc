// The host's bitmaps: rows in their pixel formats, alpha channels, layers, colour transforms and
// the savers, read back with OpenImageIO.
#include <gtest/gtest.h>

#include "FileSizeLimit.h"

#include <kx/bitmap.h>
#include <kx/host.h>
#include <kx/sampling.h>
#include <kxhost/runtime.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// Each test starts from a reset host whose table is attached afresh, and from a directory with the
// process id in its name, so that test processes running side by side don't touch each other's
// files. TearDown removes the directory with its contents.
class Bitmaps : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        m_dir = std::filesystem::temp_directory_path() / ("kx-bitmaps-" + std::to_string(getpid()));
        std::filesystem::create_directories(m_dir);
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
};

// Bitmaps go back through kx::FreeBitmap, not delete. The tests wrap the images they allocate,
// clone or load; layers and alpha channels stay plain pointers, because they belong to their
// image.
struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

// Gives the pixels as interleaved floats whatever the file's depth. If the file or the subimage
// can't be opened, the result is empty and spec is left as the caller passed it.
std::vector<float> ReadImage(const std::string& path, OIIO::ImageSpec& spec, int subimage = 0)
{
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1); // the values as stored
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in || !in->seek_subimage(subimage, 0))
        return {};
    spec = in->spec();
    std::vector<float> px(size_t(spec.width) * spec.height * spec.nchannels);
    in->read_image(subimage, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data());
    return px;
}

} // namespace

TEST_F(Bitmaps, RowsInEveryPixelFormatAndAlphaFirstWritesTheAlphaChannel)
{
    BitmapPtr bmp(kx::AllocBitmap());
    ASSERT_TRUE(bmp);
    // A zero width and a depth of 40 bits are parameter errors. Neither spoils the object: the
    // valid Init after them succeeds on the same bitmap.
    EXPECT_EQ(bmp->Init(0, 4, 96), IMAGERESULT_PARAMERROR);
    EXPECT_EQ(bmp->Init(4, 4, 40), IMAGERESULT_PARAMERROR);
    ASSERT_EQ(bmp->Init(4, 2, 96), IMAGERESULT_OK);
    HostBitmap* alpha = bmp->AddAlphaChannel(true, false);
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(bmp->GetAlphaChannelCount(), 1);
    EXPECT_EQ(alpha->GetChannelCount(), 1);

    const float rgb[6] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
    // The increment is the step between source pixels in bytes: 12 for three packed floats.
    ASSERT_TRUE(bmp->SetPixelRow(0, 0, 2, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
    // Alpha comes first in this format: 0.25 goes to the alpha channel, the other three to the
    // colours.
    const float argb[4] = {0.25f, 0.7f, 0.8f, 0.9f};
    ASSERT_TRUE(bmp->SetPixelRow(2, 0, 2, argb, 0, PIXELFORMAT_ARGB_FLOAT, 0)) << "increment 0 repeats a pixel";
    const float grey = 0.5f;
    // A single float spreads over the three colours, so both the first and the last float of the
    // row read back as 0.5.
    ASSERT_TRUE(bmp->SetPixelRow(0, 1, 4, &grey, 0, PIXELFORMAT_FLOAT1, 0));

    std::vector<float> row(4 * 3);
    ASSERT_TRUE(bmp->GetPixelRow(0, 0, 4, row.data(), PIXELFORMAT_RGB_FLOAT));
    EXPECT_EQ(row, (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.7f, 0.8f, 0.9f}));
    float a[4];
    ASSERT_TRUE(alpha->GetPixelRow(0, 0, 4, a, PIXELFORMAT_FLOAT1));
    // The RGB row wrote pixels 0 and 1 without touching their alpha, which is still 0 from the
    // start.
    EXPECT_EQ(a[0], 0.0f);
    EXPECT_EQ(a[2], 0.25f);
    EXPECT_EQ(a[3], 0.25f);
    ASSERT_TRUE(bmp->GetPixelRow(0, 1, 4, row.data(), PIXELFORMAT_RGB_FLOAT));
    EXPECT_EQ(row[0], 0.5f);
    EXPECT_EQ(row[11], 0.5f);

    // Rows that leave the bitmap, unknown formats and missing sources are refused.
    EXPECT_FALSE(bmp->SetPixelRow(3, 0, 2, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
    EXPECT_FALSE(bmp->SetPixelRow(0, 2, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
    EXPECT_FALSE(bmp->SetPixelRow(-1, 0, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
    EXPECT_FALSE(bmp->SetPixelRow(0, 0, 1, rgb, 12, 35, 0));
    EXPECT_FALSE(bmp->SetPixelRow(0, 0, 1, nullptr, 12, PIXELFORMAT_RGB_FLOAT, 0));

    bmp->SetProperty(BITMAP_PROPERTY_ROWFORMAT, 1);
    EXPECT_EQ(bmp->GetProperty(BITMAP_PROPERTY_ROWFORMAT), 1);
    // A property that was not set reads as 0, not as an error.
    EXPECT_EQ(bmp->GetProperty(4711), 0);
}

// Whole rows of spaced source pixels (RGBA rows read as RGB, their alpha as one float) must land
// exactly as the same pixels written one at a time, and nothing beyond the row may change.
TEST_F(Bitmaps, StridedRowsMatchPixelByPixelWritesAndStayInsideTheRow)
{
    struct Case {
        Int32 channels; // 3: a colour bitmap, 1: a single-channel layer
        Int32 format;
        Int32 increment;
        bool withAlpha;
    };
    // The increments cover packed pixels (12 bytes for RGB, 4 for one float), RGBA spacing (16)
    // and a wider gap (20), since a copy that takes packed rows in one go must still step
    // correctly over gaps.
    const Case cases[] = {{3, PIXELFORMAT_RGB_FLOAT, 16, false},  {3, PIXELFORMAT_RGB_FLOAT, 12, false},
                          {3, PIXELFORMAT_RGB_FLOAT, 20, false},  {3, PIXELFORMAT_ARGB_FLOAT, 16, true},
                          {3, PIXELFORMAT_FLOAT1, 16, false},     {1, PIXELFORMAT_FLOAT1, 16, false},
                          {1, PIXELFORMAT_FLOAT1, 4, false},      {1, PIXELFORMAT_RGB_FLOAT, 16, false}};
    constexpr Int32 kWidth = 7, kCount = 5, kX = 1;
    // Five floats a pixel match the widest increment, 20 bytes, so no case reads past the end of
    // the source.
    std::vector<float> source(size_t(kCount) * 5);
    // The values 0.01 to 0.25 are all different, so a read from a wrong offset shows up in the
    // comparison.
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = 0.01f * float(i + 1);
    const auto* bytes = reinterpret_cast<const unsigned char*>(source.data());
    const Int32 readFormat = PIXELFORMAT_RGB_FLOAT;

    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "channels " << c.channels << " format " << c.format << " increment "
                                        << c.increment);
        // The cases without alpha write into layers, because a layer can have one channel, which
        // the single-channel cases need.
        BitmapPtr image(kx::AllocMultiLayerBitmap(kWidth, 1, PIXELFORMAT_RGB_FLOAT));
        ASSERT_TRUE(image);
        HostBitmap* rows = image->AddLayer(nullptr, c.channels == 1 ? PIXELFORMAT_FLOAT1 : PIXELFORMAT_RGB_FLOAT);
        HostBitmap* single = image->AddLayer(nullptr, c.channels == 1 ? PIXELFORMAT_FLOAT1 : PIXELFORMAT_RGB_FLOAT);
        ASSERT_TRUE(rows && single);
        // Declared outside the if so that the bitmaps live as long as rows and single point to
        // them.
        BitmapPtr plainRows, plainSingle;
        if (c.withAlpha) {
            // Alpha-first rows feed the alpha channel of a plain bitmap.
            plainRows.reset(kx::AllocBitmap());
            plainSingle.reset(kx::AllocBitmap());
            ASSERT_EQ(plainRows->Init(kWidth, 1, 96), IMAGERESULT_OK);
            ASSERT_EQ(plainSingle->Init(kWidth, 1, 96), IMAGERESULT_OK);
            ASSERT_TRUE(plainRows->AddAlphaChannel(true, false) && plainSingle->AddAlphaChannel(true, false));
            rows = plainRows.get();
            single = plainSingle.get();
        }
        // Negative values don't occur in the source, so a pixel that still holds the marker was
        // not written.
        const float marker[3] = {-1.0f, -2.0f, -3.0f};
        for (HostBitmap* b : {rows, single})
            for (Int32 x = 0; x < kWidth; ++x)
                ASSERT_TRUE(b->SetPixelRow(x, 0, 1, marker, 0, PIXELFORMAT_RGB_FLOAT, 0));

        // Fills pixels 1 to 5 of 7 in one call and leaves pixels 0 and 6 to the marker.
        ASSERT_TRUE(rows->SetPixelRow(kX, 0, kCount, bytes, c.increment, c.format, 0));
        // Builds the reference: the same source pixels, one call each, with the address advanced
        // here instead of by the increment.
        for (Int32 i = 0; i < kCount; ++i)
            ASSERT_TRUE(single->SetPixelRow(kX + i, 0, 1, bytes + size_t(i) * size_t(c.increment), 0, c.format, 0));

        std::vector<float> got(size_t(kWidth) * 3), want(size_t(kWidth) * 3);
        ASSERT_TRUE(rows->GetPixelRow(0, 0, kWidth, got.data(), readFormat));
        ASSERT_TRUE(single->GetPixelRow(0, 0, kWidth, want.data(), readFormat));
        EXPECT_EQ(got, want);
        EXPECT_EQ(got[0], -1.0f) << "the pixel before the row is untouched";
        // Index (1 + 5) * 3 = 18 is the red of pixel 6. The check holds for single-channel layers
        // too, as they keep the first float of the RGB marker.
        EXPECT_EQ(got[size_t(kX + kCount) * 3], -1.0f) << "the pixel after the row is untouched";
        if (c.withAlpha) {
            std::vector<float> a(kWidth), b(kWidth);
            ASSERT_TRUE(rows->GetAlphaChannel(0)->GetPixelRow(0, 0, kWidth, a.data(), PIXELFORMAT_FLOAT1));
            ASSERT_TRUE(single->GetAlphaChannel(0)->GetPixelRow(0, 0, kWidth, b.data(), PIXELFORMAT_FLOAT1));
            EXPECT_EQ(a, b);
            // In an alpha-first row the very first source float is the alpha of the first pixel
            // written, which lies at kX.
            EXPECT_EQ(a[kX], source[0]);
        }
    }
}

TEST_F(Bitmaps, MultiLayerImagesAddLookUpAndRemoveLayers)
{
    BitmapPtr plain(kx::AllocBitmap());
    EXPECT_FALSE(plain->IsMultiLayer());
    // Only a multi-layer image takes layers; a plain bitmap answers with null. The next line
    // expects null for a zero width as well.
    EXPECT_EQ(plain->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT), nullptr);
    EXPECT_EQ(kx::AllocMultiLayerBitmap(0, 4, PIXELFORMAT_RGB_FLOAT), nullptr);

    BitmapPtr img(kx::AllocMultiLayerBitmap(8, 4, PIXELFORMAT_RGB_FLOAT));
    ASSERT_TRUE(img);
    EXPECT_TRUE(img->IsMultiLayer());
    // Number 0 without the alpha flag is the image itself, so its layers count from 1.
    EXPECT_EQ(img->GetLayerNum(0, false), img.get());
    EXPECT_EQ(img->GetLayerNum(1, false), nullptr);
    HostBitmap* a = img->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
    HostBitmap* c = img->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
    // The first argument names the layer to insert behind, null appends. b is created after c yet
    // becomes layer 2 and moves c to 3, so a layer number must not be kept across an insertion.
    HostBitmap* b = img->AddLayer(a, PIXELFORMAT_RGB_FLOAT);
    HostBitmap* alpha = img->AddAlpha(nullptr, PIXELFORMAT_FLOAT1);
    ASSERT_TRUE(a && b && c && alpha);
    EXPECT_EQ(img->GetLayerCount(), 3);
    EXPECT_EQ(img->GetLayerNum(1, false), a);
    EXPECT_EQ(img->GetLayerNum(2, false), b) << "inserted behind a";
    EXPECT_EQ(img->GetLayerNum(3, false), c);
    // With the flag set the alpha channels are numbered by themselves, from 0, and they don't add
    // to the layer count of 3.
    EXPECT_EQ(img->GetLayerNum(0, true), alpha);
    EXPECT_EQ(img->GetAlphaChannel(0), alpha);
    EXPECT_EQ(a->GetWidth(), 8);
    EXPECT_EQ(alpha->GetChannelCount(), 1);

    a->SetName(HostString("Diffuse"));
    a->SetChannelType(111);
    a->SetLayerIndex(2);
    a->SetLayerFlag(1);
    a->SetParameter(LAYERPARAM_SHOWN, true);
    EXPECT_EQ(a->GetName().ToUtf8(), "Diffuse");
    EXPECT_EQ(a->GetChannelType(), 111);
    EXPECT_EQ(a->GetLayerIndex(), 2);
    EXPECT_EQ(a->GetLayerFlag(), 1);
    EXPECT_EQ(a->GetParameter(LAYERPARAM_SHOWN), 1);
    // A parameter that was not set reads as 0, the same as one set to false.
    EXPECT_EQ(a->GetParameter(LAYERPARAM_SAVE), 0);

    // Layers and alpha channels are removed by the same call. A bitmap that is not part of the
    // image gives false and leaves the counts alone.
    EXPECT_TRUE(img->RemoveLayer(b));
    EXPECT_TRUE(img->RemoveLayer(alpha));
    EXPECT_FALSE(img->RemoveLayer(plain.get()));
    EXPECT_EQ(img->GetLayerCount(), 2);
    EXPECT_EQ(img->GetAlphaChannelCount(), 0);
}

TEST_F(Bitmaps, ColourTransformsConvertBetweenProfilesAndKeepAlpha)
{
    HostColorTransform* toSrgb = kx::AllocColorTransform(HostColorProfile::Linear(), HostColorProfile::SRGB());
    ASSERT_NE(toSrgb, nullptr);
    // Two RGBA pixels. 0.0031308 is where the straight part of the sRGB curve ends, 0.0031308 *
    // 12.92 = 0.04045, and 0.214041 is the linear value of 0.5 on the curved part, so both
    // branches are tested.
    const float src[8] = {0.0f, 0.0031308f, 0.214041f, 0.5f, 1.0f, 1.0f, 1.0f, 0.25f};
    float dst[8] = {};
    ASSERT_TRUE(toSrgb->TransformRow(src, dst, 2, true, true));
    EXPECT_FLOAT_EQ(dst[0], 0.0f);
    EXPECT_NEAR(dst[1], 0.04045f, 1e-4);
    EXPECT_NEAR(dst[2], 0.5f, 1e-4);
    EXPECT_EQ(dst[3], 0.5f) << "alpha passes";
    EXPECT_NEAR(dst[4], 1.0f, 1e-6);
    EXPECT_EQ(dst[7], 0.25f);
    float rgb[3];
    // src + 4 is the second pixel. The target has room for three floats, so with the last flag off
    // no alpha may be written.
    ASSERT_TRUE(toSrgb->TransformRow(src + 4, rgb, 1, true, false));
    EXPECT_NEAR(rgb[0], 1.0f, 1e-6);
    kx::FreeColorTransform(toSrgb);

    HostColorTransform* same = kx::AllocColorTransform(HostColorProfile::WithGamma(1.8f), HostColorProfile::WithGamma(1.8f));
    ASSERT_TRUE(same->TransformRow(src, dst, 2, true, true));
    // Between equal profiles the values must pass through unchanged, hence the exact comparison.
    EXPECT_EQ(dst[2], src[2]);
    kx::FreeColorTransform(same);
    EXPECT_TRUE(HostColorProfile::SRGB().IsSame(HostColorProfile::SRGB()));
    EXPECT_FALSE(HostColorProfile::SRGB().IsSame(HostColorProfile::Linear()));
    EXPECT_FALSE(HostColorProfile::WithGamma(1.8f).IsSame(HostColorProfile::WithGamma(2.0f)));
}

TEST_F(Bitmaps, EverySaverWritesWhatReadsBack)
{
    struct Case {
        Int32 format;
        Int32 bits;
        const char* file;
        bool alphaKept;
        float tolerance;
    };
    // The depth counts three colour channels: 96 is float, 48 sixteen bits each and 24 eight bits
    // each. A tolerance is one step of an integer depth, such as 1 / 255, or zero for floats. JPEG
    // gets 0.1 because it is lossy, and it has no alpha.
    const Case cases[] = {
        {IMAGEFORMAT_EXR, 96, "a.exr", true, 0.0f},      {IMAGEFORMAT_EXR, 48, "h.exr", true, 1e-3f},
        {IMAGEFORMAT_TIFF, 96, "a.tif", true, 0.0f},     {IMAGEFORMAT_TIFF, 48, "b.tif", true, 1.0f / 65535},
        {IMAGEFORMAT_TIFF, 24, "c.tif", true, 1.0f / 255}, {IMAGEFORMAT_PNG, 48, "a.png", true, 1.0f / 65535},
        {IMAGEFORMAT_PNG, 24, "b.png", true, 1.0f / 255},  {IMAGEFORMAT_TGA, 24, "a.tga", true, 1.0f / 255},
        {IMAGEFORMAT_JPEG, 24, "a.jpg", false, 0.1f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NE(kx::FindBitmapSaver(c.format), nullptr);
        BitmapPtr bmp(kx::AllocBitmap());
        ASSERT_EQ(bmp->Init(16, 8, c.bits), IMAGERESULT_OK);
        HostBitmap* alpha = bmp->AddAlphaChannel(true, false);
        for (Int32 y = 0; y < 8; ++y) {
            std::vector<float> row;
            // Red is constant, green follows the column and blue the row, so swapped channels or
            // swapped axes can't pass.
            for (Int32 x = 0; x < 16; ++x)
                row.insert(row.end(), {0.5f, float(x) / 15.0f, float(y) / 7.0f});
            ASSERT_TRUE(bmp->SetPixelRow(0, y, 16, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0));
            const float a = 0.75f;
            ASSERT_TRUE(alpha->SetPixelRow(0, y, 16, &a, 0, PIXELFORMAT_FLOAT1, 0));
        }
        const std::string path = (m_dir / c.file).string();
        ASSERT_EQ(bmp->Save(HostPath(path.c_str()), c.format, nullptr, SAVEBIT_ALPHA), IMAGERESULT_OK);
        OIIO::ImageSpec spec;
        std::vector<float> px = ReadImage(path, spec);
        ASSERT_EQ(spec.width, 16);
        ASSERT_EQ(spec.height, 8);
        ASSERT_EQ(spec.nchannels, c.alphaKept ? 4 : 3);
        // The small addition allows for float rounding in the cases whose tolerance is zero.
        const float tol = c.tolerance + 1e-6f;
        // Checks the first and last row at columns 0, 5, 10 and 15, which takes in the four
        // corners, where a shifted or flipped image shows first.
        for (Int32 y = 0; y < 8; y += 7)
            for (Int32 x = 0; x < 16; x += 5) {
                const float* p = &px[(size_t(y) * 16 + x) * spec.nchannels];
                EXPECT_NEAR(p[0], 0.5f, tol);
                EXPECT_NEAR(p[1], float(x) / 15.0f, tol);
                EXPECT_NEAR(p[2], float(y) / 7.0f, tol);
                if (c.alphaKept) {
                    EXPECT_NEAR(p[3], 0.75f, tol);
                }
            }
    }
    BitmapPtr bmp(kx::AllocBitmap());
    ASSERT_EQ(bmp->Init(4, 4, 24), IMAGERESULT_OK);
    // An unknown format and a path that can't be written give different results. The second case
    // also shows that a saver does not create the folder it is asked to write into.
    EXPECT_EQ(bmp->Save(HostPath((m_dir / "x.bmp").string().c_str()), 1234, nullptr, 0), IMAGERESULT_WRONGTYPE);
    EXPECT_EQ(bmp->Save(HostPath((m_dir / "missing" / "x.png").string().c_str()), IMAGEFORMAT_PNG, nullptr, 0),
              IMAGERESULT_FILEERROR);
}

// A writer that runs out of room (here a file-size limit) fails the save for every format.
TEST_F(Bitmaps, ASaveCutShortIsAFileError)
{
    BitmapPtr bmp(kx::AllocBitmap());
    ASSERT_EQ(bmp->Init(64, 64, 24), IMAGERESULT_OK);
    for (Int32 y = 0; y < 64; ++y) {
        std::vector<float> row;
        // The values vary from pixel to pixel so that compression can't bring the file under the
        // 512-byte limit, which would let the cut save succeed.
        for (Int32 x = 0; x < 64; ++x)
            row.insert(row.end(), {float((x * 7 + y) % 13) / 12.0f, float(x) / 63.0f, float(y) / 63.0f});
        ASSERT_TRUE(bmp->SetPixelRow(0, y, 64, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0));
    }
    for (const auto& [format, file] : {std::pair{IMAGEFORMAT_TIFF, "cut.tif"}, std::pair{IMAGEFORMAT_EXR, "cut.exr"},
                                       std::pair{IMAGEFORMAT_PNG, "cut.png"}, std::pair{IMAGEFORMAT_JPEG, "cut.jpg"}}) {
        SCOPED_TRACE(file);
        const std::string path = (m_dir / file).string();
        Int32 result = IMAGERESULT_OK;
        {
            // The limit lasts for this block. The result is checked after it, so gtest's own
            // output is not written under the limit.
            FileSizeLimit limit(512);
            // If the limit could not be set, the save would succeed and say nothing about a
            // cut-off write.
            ASSERT_TRUE(limit.Active());
            result = bmp->Save(HostPath(path.c_str()), format, nullptr, 0);
        }
        EXPECT_EQ(result, IMAGERESULT_FILEERROR);
        // The same bitmap is saved to the same path again: a failed save must neither damage the
        // bitmap nor leave a file that blocks the next one.
        EXPECT_EQ(bmp->Save(HostPath(path.c_str()), format, nullptr, 0), IMAGERESULT_OK) << "without the limit";
    }
}

TEST_F(Bitmaps, MultiLayerExrCarriesItsNamedLayers)
{
    BitmapPtr img(kx::AllocMultiLayerBitmap(4, 2, PIXELFORMAT_RGB_FLOAT));
    HostBitmap* diffuse = img->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
    diffuse->SetName(HostString("Diffuse"));
    const float red[3] = {1.0f, 0.0f, 0.0f};
    for (Int32 y = 0; y < 2; ++y)
        ASSERT_TRUE(diffuse->SetPixelRow(0, y, 4, red, 0, PIXELFORMAT_RGB_FLOAT, 0));
    const std::string path = (m_dir / "layers.exr").string();
    ASSERT_EQ(img->Save(HostPath(path.c_str()), IMAGEFORMAT_EXR, nullptr, SAVEBIT_MULTILAYER), IMAGERESULT_OK);
    OIIO::ImageSpec spec;
    std::vector<float> px = ReadImage(path, spec);
    // Three channels of the image itself and three of the layer.
    ASSERT_EQ(spec.nchannels, 6);
    std::vector<std::string> names(spec.channelnames.begin(), spec.channelnames.end());
    // A layer's channels are named after the layer, a dot and the channel letter. The index is
    // looked up by name, so the test doesn't depend on the channel order in the file.
    EXPECT_NE(std::find(names.begin(), names.end(), "Diffuse.R"), names.end());
    const int r = int(std::find(names.begin(), names.end(), "Diffuse.R") - names.begin());
    // r is below 6, so this reads the layer's red in the first pixel.
    EXPECT_EQ(px[size_t(r)], 1.0f);
}

// A linear bitmap that names its space says so in the EXR: the name ("colorspace") and the
// chromaticities; a plain linear one gives neither.
TEST_F(Bitmaps, ExrNamesTheLinearSpaceOfItsPixels)
{
    // Four x, y pairs in the order of the EXR attribute: red, green, blue and white point.
    const float ap1[8] = {0.7131f, 0.2927f, 0.1595f, 0.8388f, 0.1287f, 0.0439f, 0.3127f, 0.3290f};
    for (bool named : {true, false}) {
        BitmapPtr img(kx::AllocMultiLayerBitmap(2, 2, PIXELFORMAT_RGB_FLOAT));
        // Both passes save a linear profile; they differ only in whether the space is named.
        HostColorProfile profile = HostColorProfile::Linear();
        if (named)
            profile.SetLinearSpace(HostString("ACEScg"), ap1);
        img->SetColorProfile(profile);
        const std::string path = (m_dir / (named ? "named.exr" : "plain.exr")).string();
        ASSERT_EQ(img->Save(HostPath(path.c_str()), IMAGEFORMAT_EXR, nullptr, 0), IMAGERESULT_OK);
        auto in = OIIO::ImageInput::open(path);
        ASSERT_TRUE(in) << path;
        const OIIO::ImageSpec& spec = in->spec();
        EXPECT_EQ(spec.get_string_attribute("colorspace"), named ? "ACEScg" : "") << path;
        const OIIO::ParamValue* xy = spec.find_attribute("chromaticities", OIIO::TypeDesc(OIIO::TypeDesc::FLOAT, 8));
        // The attribute must be there exactly when the space was named. For the plain file xy is
        // null, and the loop's condition then skips the comparison.
        ASSERT_EQ(xy != nullptr, named) << path;
        for (int i = 0; xy && i < 8; ++i)
            EXPECT_FLOAT_EQ(static_cast<const float*>(xy->data())[i], ap1[i]) << i;
    }
}

TEST_F(Bitmaps, InitWithReadsAnImageFileAtItsDepth)
{
    BitmapPtr saved(kx::AllocBitmap());
    ASSERT_EQ(saved->Init(3, 2, 48), IMAGERESULT_OK);
    for (Int32 y = 0; y < 2; ++y)
        for (Int32 x = 0; x < 3; ++x) {
            // Red runs 0, 0.5, 1 over the columns and green is the row number, so the pixel read
            // back at (2, 1) must be 1, 1, 0.25.
            const float rgb[3] = {float(x) / 2.0f, float(y), 0.25f};
            ASSERT_TRUE(saved->SetPixelRow(x, y, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
        }
    const std::string path = (m_dir / "in.png").string();
    ASSERT_EQ(saved->Save(HostPath(path.c_str()), IMAGEFORMAT_PNG, nullptr, 0), IMAGERESULT_OK);

    BitmapPtr read(kx::AllocBitmap());
    // The bitmap had no Init before: size and depth come from the file, 48 bits for a PNG of
    // sixteen bits a channel.
    ASSERT_EQ(read->InitWith(HostPath(path.c_str()), -1), IMAGERESULT_OK);
    EXPECT_EQ(read->GetWidth(), 3);
    EXPECT_EQ(read->GetHeight(), 2);
    EXPECT_EQ(read->GetBitsPerPixel(), 48);
    float rgb[3] = {};
    ASSERT_TRUE(read->GetPixelRow(2, 1, 1, rgb, PIXELFORMAT_RGB_FLOAT));
    EXPECT_NEAR(rgb[0], 1.0f, 1e-4f);
    EXPECT_NEAR(rgb[1], 1.0f, 1e-4f);
    EXPECT_NEAR(rgb[2], 0.25f, 1.0f / 65535 + 1e-6f);
    EXPECT_EQ(read->GetAlphaChannelCount(), 0);
    // The file's alpha becomes the one alpha channel; reading again replaces it.
    HostBitmap* alpha = saved->AddAlphaChannel(true, true);
    ASSERT_NE(alpha, nullptr);
    // These values go to row 1 only, and they differ, so reading the wrong row or a reversed one
    // fails.
    const float a[3] = {1.0f, 0.5f, 0.0f};
    ASSERT_TRUE(alpha->SetPixelRow(0, 1, 3, a, 4, PIXELFORMAT_FLOAT1, 0));
    ASSERT_EQ(saved->Save(HostPath(path.c_str()), IMAGEFORMAT_PNG, nullptr, SAVEBIT_ALPHA), IMAGERESULT_OK);
    // The second pass reads into a bitmap that already has an alpha channel, and the count must
    // stay at 1 instead of growing to 2.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(read->InitWith(HostPath(path.c_str()), -1), IMAGERESULT_OK);
        ASSERT_EQ(read->GetAlphaChannelCount(), 1);
        float back[3] = {};
        ASSERT_TRUE(read->GetAlphaChannel(0)->GetPixelRow(0, 1, 3, back, PIXELFORMAT_FLOAT1));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(back[i], a[i], 1e-3f) << i;
    }
    EXPECT_EQ(read->InitWith(HostPath((m_dir / "none.png").string().c_str()), -1), IMAGERESULT_NOTEXISTING);
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // InitWith opens the file.
    std::ofstream(m_dir / "text.png") << "not an image";
    EXPECT_EQ(read->InitWith(HostPath((m_dir / "text.png").string().c_str()), -1), IMAGERESULT_WRONGTYPE);
}

namespace {

// Starts from -1, a value the pixels tested here don't have, so a read that fails shows up as a
// wrong number.
float Red(const HostBitmap* b, Int32 x, Int32 y)
{
    float rgb[3] = {-1.0f, -1.0f, -1.0f};
    b->GetPixelRow(x, y, 1, rgb, PIXELFORMAT_RGB_FLOAT);
    return rgb[0];
}

// Needs a bitmap with at least one alpha channel, because channel 0 is used without a check.
float Alpha(HostBitmap* b, Int32 x, Int32 y)
{
    float a = -1.0f;
    b->GetAlphaChannel(0)->GetPixelRow(x, y, 1, &a, PIXELFORMAT_FLOAT1);
    return a;
}

} // namespace

TEST_F(Bitmaps, ScaleIntoFitsAveragesAndTakesTheAlpha)
{
    // 4 x 2, red 0.1 .. 0.4 along the top row and 0.5 .. 0.8 along the bottom one; alpha 0.5.
    BitmapPtr src(kx::AllocBitmap());
    ASSERT_EQ(src->Init(4, 2, 96), IMAGERESULT_OK);
    HostBitmap* srcAlpha = src->AddAlphaChannel(true, false);
    const float half = 0.5f;
    for (Int32 y = 0; y < 2; ++y) {
        srcAlpha->SetPixelRow(0, y, 4, &half, 0, PIXELFORMAT_FLOAT1, 0);
        for (Int32 x = 0; x < 4; ++x) {
            // Counts up in steps of 0.1: (0, 0) gives 0.1, (3, 0) gives 0.4 and (3, 1) gives 0.8.
            const float rgb[3] = {0.1f * float(1 + x + 4 * y), 0.0f, 0.0f};
            src->SetPixelRow(x, y, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0);
        }
    }
    BitmapPtr dst(kx::AllocBitmap());
    ASSERT_EQ(dst->Init(2, 2, 24), IMAGERESULT_OK);
    dst->AddAlphaChannel(true, false);
    // White beforehand, so the black expected in the lower row must have been written by
    // ScaleInto.
    dst->Clear(255, 255, 255);

    // Fitted: the image fills the top row, black with no alpha below; each pixel the average of
    // the 2 x 2 source pixels it covers.
    ASSERT_TRUE(src->ScaleInto(dst.get(), 256, true, true));
    // Fitting 4 x 2 into 2 x 2 halves it to 2 x 1, which leaves row 1 as the empty bar. The
    // average here is 0.35, or 89.25 / 255: the 24-bit target has to keep it finer than its 8-bit
    // steps.
    EXPECT_NEAR(Red(dst.get(), 0, 0), (0.1f + 0.2f + 0.5f + 0.6f) / 4, 1e-6f);
    EXPECT_NEAR(Red(dst.get(), 1, 0), (0.3f + 0.4f + 0.7f + 0.8f) / 4, 1e-6f);
    EXPECT_EQ(Red(dst.get(), 1, 1), 0.0f);
    EXPECT_EQ(Alpha(dst.get(), 0, 0), 0.5f);
    EXPECT_EQ(Alpha(dst.get(), 0, 1), 0.0f);
    // Stretched and not sampled: the nearest source pixel, at half intensity.
    ASSERT_TRUE(src->ScaleInto(dst.get(), 128, false, false));
    // The source is picked at the pixel's centre: (0 + 0.5) * 2 = 1 gives column 1, whose 0.2 is
    // halved by 128 of 256. For (1, 1) it is 1.5 * 2 = 3, so 0.8 becomes 0.4.
    EXPECT_NEAR(Red(dst.get(), 0, 0), 0.1f, 1e-6f);
    EXPECT_NEAR(Red(dst.get(), 1, 1), 0.4f, 1e-6f);
    EXPECT_EQ(dst->GetWidth(), 2);
    EXPECT_FALSE(src->ScaleInto(nullptr, 256, true, true));
}

TEST_F(Bitmaps, CopyCloneAndFill)
{
    BitmapPtr src(kx::AllocMultiLayerBitmap(3, 2, PIXELFORMAT_RGB_FLOAT));
    src->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT)->SetName(HostString("spec"));
    src->SetColorProfile(HostColorProfile::Linear());
    src->FillRect(-5, 1, 1, 9, 255, 0, 0); // cut to the bitmap
    // The two corners are inclusive. (-5, 1) to (1, 9) is cut to columns 0 and 1 of row 1, so
    // column 2 and row 0 stay black.
    EXPECT_EQ(Red(src.get(), 0, 1), 1.0f);
    EXPECT_EQ(Red(src.get(), 1, 1), 1.0f);
    EXPECT_EQ(Red(src.get(), 2, 1), 0.0f);
    EXPECT_EQ(Red(src.get(), 0, 0), 0.0f);
    // A single-channel bitmap takes the first of the three values: 51 / 255 = 0.2.
    src->AddAlphaChannel(true, true)->Clear(51, 0, 0);

    // A clone is a whole, separate image.
    BitmapPtr clone(src->Clone());
    ASSERT_TRUE(clone);
    // Blackens the source after cloning; a clone that shared its pixels would lose the red checked
    // next.
    src->FillRect(0, 0, 2, 1, 0, 0, 0);
    EXPECT_EQ(Red(clone.get(), 0, 1), 1.0f);
    EXPECT_TRUE(clone->IsMultiLayer());
    EXPECT_EQ(clone->GetLayerNum(1, false)->GetName().ToUtf8(), "spec");
    EXPECT_TRUE(clone->GetColorProfile().IsSame(HostColorProfile::Linear()));
    EXPECT_NEAR(Alpha(clone.get(), 2, 0), 0.2f, 1e-6f);

    // A copy takes the size, depth, pixels and alpha.
    BitmapPtr copy(kx::AllocBitmap());
    ASSERT_EQ(copy->Init(8, 8, 24), IMAGERESULT_OK);
    ASSERT_TRUE(clone->CopyTo(copy.get()));
    // The target began as 8 x 8 at 24 bits. CopyTo gives it the source's shape instead of scaling
    // into the old one, and 96 is the depth of the float RGB source.
    EXPECT_EQ(std::make_tuple(copy->GetWidth(), copy->GetHeight(), copy->GetBitsPerPixel()), std::make_tuple(3, 2, 96));
    EXPECT_EQ(Red(copy.get(), 1, 1), 1.0f);
    ASSERT_EQ(copy->GetAlphaChannelCount(), 1);
    EXPECT_NEAR(Alpha(copy.get(), 0, 0), 0.2f, 1e-6f);
}

TEST_F(Bitmaps, TheLoaderGivesAlphaAndNamedLayers)
{
    BitmapPtr png(kx::AllocBitmap());
    ASSERT_EQ(png->Init(2, 1, 24), IMAGERESULT_OK);
    png->Clear(255, 0, 0);
    png->AddAlphaChannel(true, true)->Clear(255, 0, 0);
    const HostPath pngPath((m_dir / "alpha.png").string().c_str());
    ASSERT_EQ(png->Save(pngPath, IMAGEFORMAT_PNG, nullptr, SAVEBIT_ALPHA), IMAGERESULT_OK);
    HostBitmap* loaded = nullptr;
    ASSERT_EQ(kx::LoadBitmapFile(pngPath, -1, loaded), IMAGERESULT_OK);
    // The loader hands over ownership. loaded stays as a plain second pointer to the same image
    // and is valid as long as owned holds it.
    BitmapPtr owned(loaded);
    EXPECT_FALSE(loaded->IsMultiLayer());
    // The depth counts the colour channels; the file's alpha arrives as a channel of its own and
    // does not raise it to 32.
    EXPECT_EQ(loaded->GetBitsPerPixel(), 24);
    ASSERT_EQ(loaded->GetAlphaChannelCount(), 1);
    EXPECT_EQ(Alpha(loaded, 1, 0), 1.0f);
    EXPECT_EQ(Red(loaded, 1, 0), 1.0f);

    BitmapPtr exr(kx::AllocMultiLayerBitmap(2, 2, PIXELFORMAT_RGB_FLOAT));
    // Blue for the image and green for its layer, so a loader that mixed up the two would fail.
    exr->Clear(0, 0, 255);
    exr->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT)->SetName(HostString("diffuse"));
    exr->GetLayerNum(1, false)->Clear(0, 255, 0);
    exr->AddLayer(nullptr, PIXELFORMAT_FLOAT1)->SetName(HostString("depth"));
    const HostPath exrPath((m_dir / "layers.exr").string().c_str());
    ASSERT_EQ(exr->Save(exrPath, IMAGEFORMAT_EXR, nullptr, SAVEBIT_MULTILAYER), IMAGERESULT_OK);
    ASSERT_EQ(kx::LoadBitmapFile(exrPath, -1, loaded), IMAGERESULT_OK);
    // The load above overwrote loaded while owned still held the PNG's bitmap; the reset frees
    // that one and takes over the new image.
    owned.reset(loaded);
    ASSERT_TRUE(loaded->IsMultiLayer());
    // The image's own colours are not counted as a layer, and the one-channel "depth" comes back
    // as a layer, not as alpha.
    ASSERT_EQ(loaded->GetLayerCount(), 2);
    EXPECT_EQ(loaded->GetAlphaChannelCount(), 0);
    float rgb[3] = {};
    loaded->GetPixelRow(1, 1, 1, rgb, PIXELFORMAT_RGB_FLOAT);
    EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float>{0.0f, 0.0f, 1.0f}));
    // Files may keep their channels sorted: the layers are found by name.
    std::map<std::string, HostBitmap*> layers;
    // Starts at 1, because number 0 is the image itself.
    for (Int32 n = 1; n <= 2; ++n)
        layers[loaded->GetLayerNum(n, false)->GetName().ToUtf8()] = loaded->GetLayerNum(n, false);
    ASSERT_EQ(layers.size(), 2u);
    ASSERT_TRUE(layers.count("diffuse") && layers.count("depth"));
    layers["diffuse"]->GetPixelRow(0, 0, 1, rgb, PIXELFORMAT_RGB_FLOAT);
    EXPECT_EQ(std::vector<float>(rgb, rgb + 3), (std::vector<float>{0.0f, 1.0f, 0.0f}));
    EXPECT_EQ(layers["depth"]->GetChannelCount(), 1);

    EXPECT_EQ(kx::LoadBitmapFile(HostPath((m_dir / "none.png").string().c_str()), -1, loaded), IMAGERESULT_NOTEXISTING);
    // A failed load sets the output pointer to null. The previous image is not lost, since owned
    // still holds it.
    EXPECT_EQ(loaded, nullptr);
}

namespace {

// The sampling library's colour transform is the sRGB curve, clamped to 0..1, to within rounding:
// 8- and 16-bit bakes truncate its answer, so an error near a step would change a texel.
TEST_F(Bitmaps, TheSamplingColourTransformIsTheSrgbCurve)
{
    const HostSamplingLibrary* lib = kx::SamplingLibrary();
    ASSERT_NE(lib, nullptr);
    // The reference curve in double precision: clamped first, then a straight line up to 0.0031308
    // and a power curve above it.
    auto srgb = [](double v) {
        v = std::clamp(v, 0.0, 1.0);
        return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    double worst = 0.0;
    // v runs from -0.005 to 1.005 in steps of 0.000005, so values beyond both ends test the
    // clamping.
    for (int i = -1000; i <= 201000; ++i) {
        const double v = i / 200000.0;
        // The three components get different inputs, so swapped ones show up, and v * v puts many
        // samples close to zero, around the bend of the curve.
        const Vector c = lib->transformColor(nullptr, Vector(v, v * v, 1.0 - v), true);
        worst = std::max({worst, std::abs(c.x - srgb(v)), std::abs(c.y - srgb(v * v)), std::abs(c.z - srgb(1.0 - v))});
    }
    // A 16-bit step is about 1.5e-5, so an error under 1e-10 can change a truncated texel only
    // where the exact value lies almost on a step.
    EXPECT_LT(worst, 1e-10);
    // With the flag off the colour passes through without even the clamping: -0.5 and 3.0 come
    // back as they are.
    const Vector same = lib->transformColor(nullptr, Vector(-0.5, 0.25, 3.0), false);
    EXPECT_EQ(same.x, -0.5);
    EXPECT_EQ(same.z, 3.0);
}

} // namespace
