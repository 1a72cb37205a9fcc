// The viewport texture provider driven with the request the material exchange makes: texture ids,
// their files in the bake map and a size; colour textures come back in linear light, data
// textures as stored.
#include "NodeHost.h"

#include "DocStates.h"
#include "nodes/NViewportTexture.h"

#include <kx/bitmap.h>
#include <kxhost/document.h>

#include <cmath>
#include <filesystem>
#include <vector>

using namespace zentor;

namespace {

// 8-bit sRGB texel values of the 2 x 2 test image, row by row.
constexpr unsigned char kTexels[4][3] = {{255, 0, 0}, {0, 128, 255}, {64, 32, 16}, {200, 100, 50}};

float SrgbToLinear(float v)
{
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

class CancelAfter final : public PreviewJob {
public:
    explicit CancelAfter(int checks) : m_left(checks) {}
    bool IsCancelled() const override { return m_left-- <= 0; }

private:
    mutable int m_left;
};

class ViewportTexture : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        folder = std::filesystem::temp_directory_path() / ("lw_viewport_texture_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        png = (folder / "checker.png").string();
        HostBitmap* bitmap = kx::AllocBitmap();
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(bitmap->Init(2, 2, 24), IMAGERESULT_OK);
        for (Int32 i = 0; i < 4; ++i) {
            const float rgb[3] = {kTexels[i][0] / 255.0f, kTexels[i][1] / 255.0f, kTexels[i][2] / 255.0f};
            ASSERT_TRUE(bitmap->SetPixelRow(i % 2, i / 2, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
        }
        bitmap->SetColorProfile(HostColorProfile::SRGB());
        ASSERT_EQ(bitmap->Save(HostPath(png.c_str()), IMAGEFORMAT_PNG, nullptr, 0), IMAGERESULT_OK);
        kx::FreeBitmap(bitmap);
    }
    void TearDown() override
    {
        // The thumbnails the loads cached for the document.
        ReleaseAllDocStates();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        NodeHostTest::TearDown();
    }

    PreviewImageRequestRef Request(std::vector<const char*> ids, Int64 size, bool flip = false) const
    {
        auto request = std::make_shared<DataDictionary>();
        IdArray textureIds;
        for (const char* id : ids)
            textureIds.push_back(Id(id));
        DataDictionary bake;
        for (const char* id : {"diffuse_color", "overall_normal"})
            EXPECT_TRUE(bake.Set(Id(id), Data(zentor::Url{"file://" + png})).IsOk());
        EXPECT_TRUE(request->Set(Id(kViewportTextureBakeColors), Data(bake)).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kTextureIds), Data(textureIds)).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{size, size})).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kFlipVertically), Data(flip)).IsOk());
        return request;
    }

    static ObjectRef Provider()
    {
        Result<ObjectRef> made = GetViewportTextureProviderClassDeclaration()->Create();
        EXPECT_TRUE(made.IsOk()) << made.GetError().ToString();
        return made.IsOk() ? *made : nullptr;
    }
    static Result<void> Initialize(Object& p, const PreviewImageRequestRef& r)
    {
        return CallMethodAs<interfaces::PreviewInitializeFn>(p, interfaces::kPreviewImageProvider,
                                                             interfaces::kPreviewInitialize, r);
    }
    static Result<void> Compute(Object& p, PreviewJobRef job = std::make_shared<CancelAfter>(1000))
    {
        return CallMethodAs<interfaces::PreviewComputeIterationFn>(p, interfaces::kPreviewImageProvider,
                                                                   interfaces::kPreviewComputeIteration, job);
    }
    static Result<PreviewImageOutput> Take(Object& p)
    {
        return CallMethodAs<interfaces::PreviewTakeOutputFn>(p, interfaces::kPreviewImageProvider,
                                                             interfaces::kPreviewTakeOutput);
    }
    // The texel the image pixel (x, y) of a 256 x 256 image shows.
    static const unsigned char* TexelAt(Int64 x, Int64 y) { return kTexels[(y / 128) * 2 + x / 128]; }

    std::filesystem::path folder;
    std::string png;
};

TEST_F(ViewportTexture, ColourTexturesInLinearLightDataTexturesAsStored)
{
    for (bool flip : {false, true}) {
        ObjectRef provider = Provider();
        ASSERT_TRUE(provider);
        ASSERT_TRUE(Initialize(*provider, Request({"diffuse_color", "overall_normal", "coat_color"}, 256, flip)).IsOk());
        ASSERT_TRUE(Compute(*provider).IsOk());
        Result<PreviewImageOutput> out = Take(*provider);
        ASSERT_TRUE(out.IsOk());
        EXPECT_EQ(out->first, 0);
        EXPECT_EQ(out->second, 1);
        ASSERT_EQ(out->images.size(), 3u);
        for (const char* id : {"diffuse_color", "overall_normal"}) {
            const PreviewOutputImage& image = out->images.at(Id(id));
            const bool colour = std::string(id) == "diffuse_color";
            EXPECT_EQ(image.width, 256);
            EXPECT_EQ(image.height, 256);
            EXPECT_TRUE(image.valid);
            ASSERT_EQ(image.pixels->size(), 256u * 256u) << id;
            for (Int64 y : {Int64(0), Int64(100), Int64(200), Int64(255)})
                for (Int64 x : {Int64(0), Int64(127), Int64(128), Int64(255)}) {
                    // With flip the first bitmap row is the last image row.
                    const unsigned char* texel = TexelAt(x, flip ? 255 - y : y);
                    const PreviewPixel& p = (*image.pixels)[size_t(y * 256 + x)];
                    const float got[3] = {p.r, p.g, p.b};
                    for (int c = 0; c < 3; ++c) {
                        const float stored = texel[c] / 255.0f;
                        EXPECT_NEAR(got[c], colour ? SrgbToLinear(stored) : stored, 1e-6)
                            << id << " flip " << flip << " at " << x << ", " << y << " channel " << c;
                    }
                    EXPECT_EQ(p.a, 1.0f);
                }
        }
        // No file in the bake map: one opaque black pixel standing for the requested size.
        const PreviewOutputImage& missing = out->images.at(Id("coat_color"));
        EXPECT_EQ(missing.width, 256);
        EXPECT_EQ(missing.height, 256);
        ASSERT_EQ(missing.pixels->size(), 1u);
        EXPECT_EQ((*missing.pixels)[0], (PreviewPixel{0, 0, 0, 1}));
    }
}

// A texture of other proportions than the requested square is stretched over all of it, as the
// render lays it over the surface: no band of black above and below.
TEST_F(ViewportTexture, AWideTextureFillsTheWholeRequestedImage)
{
    HostBitmap* wide = kx::AllocBitmap();
    ASSERT_NE(wide, nullptr);
    ASSERT_EQ(wide->Init(64, 8, 24), IMAGERESULT_OK);
    std::vector<float> row(64 * 3, 1.0f);
    for (Int32 y = 0; y < 8; ++y)
        ASSERT_TRUE(wide->SetPixelRow(0, y, 64, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0));
    wide->SetColorProfile(HostColorProfile::SRGB());
    ASSERT_EQ(wide->Save(HostPath(png.c_str()), IMAGEFORMAT_PNG, nullptr, 0), IMAGERESULT_OK);
    kx::FreeBitmap(wide);

    ObjectRef provider = Provider();
    ASSERT_TRUE(provider);
    ASSERT_TRUE(Initialize(*provider, Request({"diffuse_color"}, 32)).IsOk());
    ASSERT_TRUE(Compute(*provider).IsOk());
    Result<PreviewImageOutput> out = Take(*provider);
    ASSERT_TRUE(out.IsOk());
    const PreviewOutputImage& image = out->images.at(Id("diffuse_color"));
    ASSERT_EQ(image.pixels->size(), 32u * 32u);
    size_t dark = 0;
    for (const PreviewPixel& p : *image.pixels)
        if (p.r < 0.99f || p.g < 0.99f || p.b < 0.99f)
            ++dark;
    EXPECT_EQ(dark, 0u);
}

TEST_F(ViewportTexture, ResultsCallOrderAndCancellation)
{
    // Taken once: the second TakeOutput has no images.
    ObjectRef provider = Provider();
    ASSERT_TRUE(Initialize(*provider, Request({"diffuse_color"}, 8)).IsOk());
    // A second request's size is not used; its ids and flag replace the first's.
    ASSERT_TRUE(Initialize(*provider, Request({"diffuse_color", "overall_normal"}, 512)).IsOk());
    ASSERT_TRUE(Compute(*provider).IsOk());
    Result<PreviewImageOutput> first = Take(*provider);
    ASSERT_TRUE(first.IsOk());
    ASSERT_EQ(first->images.size(), 2u);
    EXPECT_EQ(first->images.at(Id("overall_normal")).width, 8);
    EXPECT_EQ(first->images.at(Id("overall_normal")).pixels->size(), 64u);
    Result<PreviewImageOutput> second = Take(*provider);
    ASSERT_TRUE(second.IsOk());
    EXPECT_TRUE(second->images.empty());

    // Cancelled after the first texture: that one stays, the rest is dropped; no job counts as
    // cancelled at once.
    ObjectRef cancelled = Provider();
    ASSERT_TRUE(Initialize(*cancelled, Request({"diffuse_color", "overall_normal"}, 8)).IsOk());
    ASSERT_TRUE(Compute(*cancelled, std::make_shared<CancelAfter>(1)).IsOk());
    ASSERT_TRUE(Compute(*cancelled, nullptr).IsOk());
    const PreviewImageOutput kept = Take(*cancelled).GetValue();
    ASSERT_EQ(kept.images.size(), 1u);
    EXPECT_EQ(kept.images.count(Id("diffuse_color")), 1u);

    // Faults: nothing to bake, no stored size, sizes that cannot be allocated.
    ObjectRef faulty = Provider();
    EXPECT_EQ(Initialize(*faulty, Request({}, 8)).GetError().GetMessage(), "Illegal state: Nothing to bake.");
    EXPECT_EQ(Compute(*faulty).GetError().GetKind(), ErrorKind::IllegalState);
    for (Int64 size : {Int64(-4), Int64(1) << 31, Int64(1) << 40}) {
        ObjectRef sized = Provider();
        ASSERT_TRUE(Initialize(*sized, Request({"diffuse_color"}, size)).IsOk());
        EXPECT_EQ(Compute(*sized).GetError().GetKind(), ErrorKind::OutOfMemory) << size;
    }

    // The provider cannot be copied.
    EXPECT_TRUE(provider->Clone().IsError());
}

} // namespace
