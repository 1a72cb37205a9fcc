// Image files of host bitmaps: the format extensions, the save flags chosen by depth and saver,
// the colour profile a file is saved with, and the tinted image of bitmap buttons.
#include "support/PluginFixture.h"

#include "base/Bitmaps.h"
#include "base/Icons.h"

#include <kx/colorprofile.h>
#include <kxhost/render.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

class BitmapFilesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        bitmap = kx::AllocBitmap();
        ASSERT_NE(bitmap, nullptr);
        ASSERT_EQ(bitmap->Init(4, 2, 24), IMAGERESULT_OK);
        bitmap->SetColorProfile(HostColorProfile::Linear());
        kxhost::ClearBitmapSaves();
    }
    void TearDown() override
    {
        kx::FreeBitmap(bitmap);
        PluginFixture::TearDown();
    }
    HostPath File(const std::string& name) const { return HostPath(HostString((m_profile / name).string().c_str())); }

    HostBitmap* bitmap = nullptr;
};

} // namespace

TEST(BitmapFiles, FormatExtensions)
{
    const std::pair<Int32, const char*> cases[] = {
        {1100, "tif"}, {1101, "tga"}, {1102, "bmp"},  {1103, "iff"}, {1104, "jpg"},     {1105, "pict"}, {1106, "psd"},
        {1122, "avi"}, {1001379, "hdr"}, {1016606, "exr"}, {1023671, "png"}, {0, ""}, {1107, ""},
    };
    for (const auto& [format, extension] : cases)
        EXPECT_EQ(ImageFormatExtension(format).ToUtf8(), extension) << format;
}

TEST_F(BitmapFilesTest, SaveFlagsFollowTheDepthAndTheSaversBits)
{
    // Savers' bits: EXR 0x1 | 0x4 | 0x8, TIFF 0x4 | 0x10, PNG 0x2, TGA none.
    const struct {
        Int32 format;
        Int32 depthClass;
        Int32 baseFlags;
        bool alpha, straight;
        Int32 flags;
    } cases[] = {
        {IMAGEFORMAT_EXR, 2, 0, false, false, 0x300},  {IMAGEFORMAT_TIFF, 2, 0, false, false, 0x208},
        {IMAGEFORMAT_TGA, 2, 0, false, false, 0x300},  {IMAGEFORMAT_PNG, 2, 0, false, false, 0x200},
        {IMAGEFORMAT_EXR, 1, 0, false, false, 0x208},  {IMAGEFORMAT_TGA, 1, 0, false, false, 0x300},
        {IMAGEFORMAT_PNG, 1, 0, false, false, 0x200},  {IMAGEFORMAT_EXR, 0, 0, false, false, 0x300},
        {IMAGEFORMAT_PNG, 0, 0, false, false, 0x200},  {IMAGEFORMAT_PNG, 5, 0, false, false, 0x200},
        // Premultiplied alpha adds 0x401; straight alpha nothing.
        {IMAGEFORMAT_PNG, 0, 0, true, false, 0x601},   {IMAGEFORMAT_PNG, 0, 0, true, true, 0x200},
        // Layers (2) stay only for a saver with one of the bits 0x38.
        {IMAGEFORMAT_EXR, 1, 2, false, false, 0x20a},  {IMAGEFORMAT_PNG, 0, 2, false, false, 0x200},
    };
    int n = 0;
    for (const auto& c : cases) {
        const HostPath path = File("out" + std::to_string(n++) + "." + ImageFormatExtension(c.format).ToUtf8());
        EXPECT_EQ(SaveImageFile(bitmap, path, c.format, c.depthClass, c.baseFlags, c.alpha, c.straight, HostVariant(),
                                false, BaseContainer()),
                  IMAGERESULT_OK);
        ASSERT_FALSE(kxhost::BitmapSaves().empty());
        EXPECT_EQ(kxhost::BitmapSaves().back().flags, c.flags) << c.format << " class " << c.depthClass;
    }
}

TEST_F(BitmapFilesTest, ProfileGoesWithTheFileOnlyWhileItIsWritten)
{
    // Without 0x100 or 2 the file gets the given profile, sRGB when none is given.
    ASSERT_EQ(SaveImageFile(bitmap, File("a.png"), IMAGEFORMAT_PNG, 2, 0, false, false, HostVariant(), false,
                            BaseContainer()),
              IMAGERESULT_OK);
    const HostVariant gamma(std::shared_ptr<const CustomDataValue>(
        std::make_shared<ColorProfileData>(HostColorProfile::WithGamma(1.8f))));
    ASSERT_EQ(SaveImageFile(bitmap, File("b.png"), IMAGEFORMAT_PNG, 2, 0, false, false, gamma, true, BaseContainer()),
              IMAGERESULT_OK);
    // A 16-bit conversion (0x100) saves with the bitmap's own profile.
    ASSERT_EQ(SaveImageFile(bitmap, File("c.exr"), IMAGEFORMAT_EXR, 2, 0, false, false, gamma, true, BaseContainer()),
              IMAGERESULT_OK);
    const auto saves = kxhost::BitmapSaves();
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_TRUE(saves[0].profile.IsSame(HostColorProfile::SRGB()));
    EXPECT_TRUE(saves[1].profile.IsSame(HostColorProfile::WithGamma(1.8f)));
    EXPECT_TRUE(saves[2].profile.IsSame(HostColorProfile::Linear()));
    EXPECT_TRUE(IsSameColorProfile(bitmap->GetColorProfile(), HostColorProfile::Linear()));
    EXPECT_FALSE(IsSameColorProfile(HostColorProfile::WithGamma(1.8f), HostColorProfile::WithGamma(2.0f)));
}

TEST_F(BitmapFilesTest, MissingSaverAndFolderThatCannotBeMade)
{
    EXPECT_EQ(SaveImageFile(bitmap, File("a.bmp"), 1102, 0, 0, false, false, HostVariant(), false, BaseContainer()),
              -7);
    // A folder below a file cannot be made.
    std::ofstream(m_profile / "plain") << "x";
    EXPECT_EQ(SaveImageFile(bitmap, File("plain/deeper/a.png"), IMAGEFORMAT_PNG, 0, 0, false, false, HostVariant(),
                            false, BaseContainer()),
              -4);
    EXPECT_TRUE(kxhost::BitmapSaves().empty());
    EXPECT_TRUE(IsSameColorProfile(bitmap->GetColorProfile(), HostColorProfile::Linear()));
    // Missing parents are made.
    EXPECT_EQ(SaveImageFile(bitmap, File("new/folders/a.png"), IMAGEFORMAT_PNG, 0, 0, false, false, HostVariant(),
                            false, BaseContainer()),
              IMAGERESULT_OK);
    EXPECT_TRUE(std::filesystem::exists(m_profile / "new" / "folders" / "a.png"));
}

TEST_F(BitmapFilesTest, TintedIconIsTheSilhouetteInTheTint)
{
    HostBitmap* icon = kx::AllocBitmap();
    ASSERT_EQ(icon->Init(2, 1, 96), IMAGERESULT_OK);
    HostBitmap* alpha = icon->AddAlphaChannel(true, true);
    ASSERT_NE(alpha, nullptr);
    const float colours[6] = {0.2f, 0.4f, 0.6f, 1.5f, -0.5f, 0.5f};
    const float alphas[2] = {0.5f, 0.0f};
    icon->SetPixelRow(0, 0, 2, colours, 12, PIXELFORMAT_RGB_FLOAT, 0);
    alpha->SetPixelRow(0, 0, 2, alphas, 4, PIXELFORMAT_FLOAT1, 0);

    HostBitmap* tinted = nullptr;
    const float tint[3] = {1.0f, 0.5f, 4.0f};
    ASSERT_TRUE(MakeTintedIconBitmap(tinted, icon, tint));
    ASSERT_NE(tinted, nullptr);
    float out[6] = {}, outAlpha[2] = {};
    tinted->GetPixelRow(0, 0, 2, out, PIXELFORMAT_RGB_FLOAT);
    ASSERT_GT(tinted->GetAlphaChannelCount(), 0);
    tinted->GetAlphaChannel(0)->GetPixelRow(0, 0, 2, outAlpha, PIXELFORMAT_FLOAT1);
    // Alpha 0.5 takes half the tint (clamped); a transparent pixel keeps its colours, clamped.
    const float expected[6] = {0.5f, 0.25f, 1.0f, 1.0f, 0.0f, 0.5f};
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(out[i], expected[i], 1e-3f) << i;
    EXPECT_NEAR(outAlpha[0], 0.5f, 1e-2f);
    EXPECT_FLOAT_EQ(outAlpha[1], 0.0f);
    // An icon without a pixel ratio gives its image 1.0.
    double ratio = 0.0;
    const Int64 bits = tinted->GetProperty(ICON_PIXEL_RATIO_PROPERTY);
    std::memcpy(&ratio, &bits, sizeof(ratio));
    EXPECT_EQ(ratio, 1.0);
    kx::FreeBitmap(tinted);
    kx::FreeBitmap(icon);
}
