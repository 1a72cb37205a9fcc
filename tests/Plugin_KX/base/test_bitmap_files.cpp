// Image files of host bitmaps: the format extensions, the save flags chosen by depth and saver,
// the colour profile a file is saved with, the tinted image of bitmap buttons and icon files.
#include "support/PluginFixture.h"

#include "base/Bitmaps.h"
#include "base/Icons.h"

#include <kx/colorprofile.h>
#include <kx/customgui.h>
#include <kx/dialog.h>
#include <kxhost/dialogtest.h>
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
    // Savers' bits: EXR 0x1 | 0x4 | 0x8, TIFF 0x1 | 0x4 | 0x10, PNG 0x2, TGA none.
    const struct {
        Int32 format;
        Int32 depthClass;
        Int32 baseFlags;
        bool alpha, straight;
        Int32 flags;
    } cases[] = {
        {IMAGEFORMAT_EXR, 2, 0, false, false, 0x300},  {IMAGEFORMAT_TIFF, 2, 0, false, false, 0x300},
        {IMAGEFORMAT_TGA, 2, 0, false, false, 0x300},  {IMAGEFORMAT_PNG, 2, 0, false, false, 0x200},
        {IMAGEFORMAT_EXR, 1, 0, false, false, 0x208},  {IMAGEFORMAT_TIFF, 1, 0, false, false, 0x208},
        {IMAGEFORMAT_TGA, 1, 0, false, false, 0x300},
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

namespace {

// The module loaded from a folder of the test's own, whose images folder holds the icons it writes.
class IconFilesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        std::filesystem::create_directories(m_profile / "module" / "images");
        m_module = HostPath(HostString((m_profile / "module" / "lorvane4kx.so").string().c_str()));
        ASSERT_EQ(Initialise(&m_module), 1);
    }
    // A 64 x 64 icon whose quadrants have the alphas 1, 0.25 (top) and 0, 0.75 (bottom), red on
    // the left and blue on the right.
    void WriteIcon(const std::string& name) const
    {
        HostBitmap* icon = kx::AllocBitmap();
        ASSERT_EQ(icon->Init(64, 64, 24), IMAGERESULT_OK);
        HostBitmap* alpha = icon->AddAlphaChannel(true, true);
        ASSERT_NE(alpha, nullptr);
        for (Int32 y = 0; y < 64; ++y)
            for (Int32 x = 0; x < 64; ++x) {
                const float rgb[3] = {x < 32 ? 1.0f : 0.0f, 0.0f, x < 32 ? 0.0f : 1.0f};
                const float a = y < 32 ? (x < 32 ? 1.0f : 0.25f) : (x < 32 ? 0.0f : 0.75f);
                icon->SetPixelRow(x, y, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0);
                alpha->SetPixelRow(x, y, 1, &a, 4, PIXELFORMAT_FLOAT1, 0);
            }
        const std::string path = (m_profile / "module" / "images" / name).string();
        ASSERT_EQ(icon->Save(HostPath(HostString(path.c_str())), IMAGEFORMAT_PNG, nullptr, SAVEBIT_ALPHA),
                  IMAGERESULT_OK);
        kx::FreeBitmap(icon);
    }
    static float AlphaAt(HostBitmap* b, Int32 x, Int32 y)
    {
        float a = -1.0f;
        HostBitmap* channel = b->GetAlphaChannelCount() > 0 ? b->GetAlphaChannel(0) : nullptr;
        if (channel)
            channel->GetPixelRow(x, y, 1, &a, PIXELFORMAT_FLOAT1);
        return a;
    }

    HostPath m_module;
};

class ButtonDialog final : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        button = AddCustomGui(10, CUSTOMGUI_BITMAPBUTTON, HostString(), 0, 0, 0, BaseContainer());
        return button != nullptr;
    }
    HostCustomGui* button = nullptr;
};

} // namespace

TEST_F(IconFilesTest, LargerIconIsScaledDownKeepingItsAlpha)
{
    WriteIcon("badge.png");
    HostBitmap* icon = LoadPluginIcon("badge.png", 32, 32, 1.0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->GetWidth(), 32);
    EXPECT_EQ(icon->GetHeight(), 32);
    ASSERT_EQ(icon->GetAlphaChannelCount(), 1);
    // Each quadrant keeps its own alpha: the whole file was scaled, not its corner taken.
    const struct {
        Int32 x, y;
        float alpha;
    } cases[] = {{4, 4, 1.0f}, {27, 4, 0.25f}, {4, 27, 0.0f}, {27, 27, 0.75f}};
    for (const auto& c : cases)
        EXPECT_NEAR(AlphaAt(icon, c.x, c.y), c.alpha, 0.01f) << c.x << "," << c.y;
    float rgb[3] = {};
    ASSERT_TRUE(icon->GetPixelRow(4, 4, 1, rgb, PIXELFORMAT_RGB_FLOAT));
    EXPECT_NEAR(rgb[0], 1.0f, 0.01f);
    EXPECT_NEAR(rgb[2], 0.0f, 0.01f);
    ReleaseIcon(icon);

    // At the file's size it keeps the file's alpha as it is.
    HostBitmap* natural = LoadPluginIcon("badge.png", -1, -1, 2.5);
    ASSERT_NE(natural, nullptr);
    EXPECT_EQ(natural->GetWidth(), 64);
    EXPECT_NEAR(AlphaAt(natural, 60, 60), 0.75f, 0.01f);
    ReleaseIcon(natural);
}

TEST_F(IconFilesTest, BitmapButtonGetsTheIconAndItsTintedSilhouette)
{
    WriteIcon("button.png");
    host().SetUiServices(true);
    ButtonDialog dialog;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 100, 0));
    auto* button = dynamic_cast<BitmapButtonGui*>(dialog.button);
    ASSERT_NE(button, nullptr);
    const float tint[3] = {0.5f, 1.0f, 0.0f};

    // A missing icon leaves the button without images.
    BitmapButtonSetIcon(button, "missing.png", 2.5, tint);
    EXPECT_EQ(kxhost::BitmapButtonImage(button, false), nullptr);
    EXPECT_EQ(kxhost::BitmapButtonImage(button, true), nullptr);

    BitmapButtonSetIcon(button, "button.png", 2.5, tint);
    const HostBitmap* first = kxhost::BitmapButtonImage(button, false);
    const HostBitmap* second = kxhost::BitmapButtonImage(button, true);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->GetWidth(), 64);
    EXPECT_EQ(second->GetWidth(), 64);
    double ratio = 0.0;
    const Int64 bits = first->GetProperty(ICON_PIXEL_RATIO_PROPERTY);
    std::memcpy(&ratio, &bits, sizeof(ratio));
    EXPECT_EQ(ratio, 2.5);
    // The first image is the icon; the second its silhouette: alpha 0.75 gives 0.75 of the tint.
    float icon[3] = {}, tinted[3] = {};
    ASSERT_TRUE(first->GetPixelRow(60, 4, 1, icon, PIXELFORMAT_RGB_FLOAT));
    ASSERT_TRUE(second->GetPixelRow(60, 60, 1, tinted, PIXELFORMAT_RGB_FLOAT));
    EXPECT_NEAR(icon[2], 0.25f, 0.01f); // blue, premultiplied by the file's reader
    EXPECT_NEAR(tinted[0], 0.375f, 0.01f);
    EXPECT_NEAR(tinted[1], 0.75f, 0.01f);
    EXPECT_NEAR(tinted[2], 0.0f, 0.01f);
    dialog.Close();
}
