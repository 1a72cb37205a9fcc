#include "GuiFixture.h"

#include "DocStates.h"
#include "Preferences.h"
#include "base/PreviewArea.h"
#include "base/Utils.h"

#include <kxhost/files.h>

#include <array>
#include <filesystem>
#include <fstream>

namespace {

using Rgb = std::array<float, 3>;

Rgb PixelAt(const HostBitmap* b, Int32 x, Int32 y)
{
    Rgb p{-1.0f, -1.0f, -1.0f};
    b->GetPixelRow(x, y, 1, p.data(), PIXELFORMAT_RGB_FLOAT);
    return p;
}

void Fill(HostBitmap* b, Int32 x1, Int32 y1, Int32 x2, Int32 y2, const Rgb& c)
{
    for (Int32 y = y1; y <= y2; ++y)
        for (Int32 x = x1; x <= x2; ++x)
            b->SetPixelRow(x, y, 1, c.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
}

constexpr Rgb kRed{1.0f, 0.0f, 0.0f}, kBlue{0.0f, 0.0f, 1.0f}, kGreen{0.0f, 1.0f, 0.0f}, kBlack{0.0f, 0.0f, 0.0f};

struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

BitmapPtr NewBitmap(Int32 w, Int32 h, const Rgb& c)
{
    BitmapPtr b(kx::AllocBitmap());
    b->Init(w, h, 24);
    Fill(b.get(), 0, 0, w - 1, h - 1, c);
    return b;
}

using Box = std::array<Int32, 4>;
Box Corners(const UserAreaDrawOp& op)
{
    return {op.x1, op.y1, op.x2, op.y2};
}

// A dialog whose one gadget is its area.
template <class Area>
class AreaDialog final : public HostAsyncDialog {
public:
    bool CreateLayout() override
    {
        return AddUserAreaGadget(kGadget, BFH_LEFT | BFV_TOP, 0, 0) && AttachUserArea(area, kGadget, 0);
    }
    static constexpr Int32 kGadget = 10;
    Area area;
};

class PreviewAreas : public GuiFixture {
protected:
    void TearDown() override
    {
        ReleaseAllDocStates();
        GuiFixture::TearDown();
    }
    HostDocument* Doc() { return &host().ActiveDocument(); }
    const std::filesystem::file_time_type m_baseTime =
        std::chrono::floor<std::chrono::minutes>(std::filesystem::file_time_type::clock::now()) - std::chrono::hours(1);

    // A PNG of one colour (w x h) in the test's folder, with a fixed modification time.
    HostPath WritePng(const std::string& name, Int32 w, Int32 h, const Rgb& c, int minute = 0)
    {
        const std::filesystem::path file = m_profile / name;
        BitmapPtr b = NewBitmap(w, h, c);
        EXPECT_EQ(b->Save(Path(file), IMAGEFORMAT_PNG, nullptr, 0), IMAGERESULT_OK);
        SetTime(file, minute);
        return Path(file);
    }
    // Whole minutes from a time an hour ago: one minute apart shows in the host's file time.
    void SetTime(const std::filesystem::path& file, int minute)
    {
        std::filesystem::last_write_time(file, m_baseTime + std::chrono::minutes(minute));
    }
    static HostPath Path(const std::filesystem::path& p) { return HostPath(HostString(p.string().c_str())); }
};

} // namespace

TEST_F(PreviewAreas, ResizeBitmapCases)
{
    // From an empty bitmap, keeping contents: the new bitmap is black.
    PreviewArea area;
    ASSERT_NE(area.GetBitmap(), nullptr);
    EXPECT_TRUE(area.ResizeBitmap(4, 2, 24, true, false));
    EXPECT_EQ(PixelAt(area.GetBitmap(), 3, 1), kBlack);
    Fill(area.GetBitmap(), 0, 0, 1, 1, kRed);
    Fill(area.GetBitmap(), 2, 0, 3, 1, kBlue);

    // The same width, height and depth: false, pixels kept.
    EXPECT_FALSE(area.ResizeBitmap(4, 2, 24, false, true));
    EXPECT_EQ(PixelAt(area.GetBitmap(), 0, 0), kRed);
    EXPECT_EQ(area.GetBitmap()->GetAlphaChannelCount(), 0);

    // A new size keeping contents: the old image scaled; the spare bitmap takes its place.
    const HostBitmap* before = area.GetBitmap();
    EXPECT_TRUE(area.ResizeBitmap(8, 4, 48, true, true));
    EXPECT_NE(area.GetBitmap(), before);
    Int32 w = 0, h = 0;
    EXPECT_TRUE(area.GetBitmapSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(8, 4));
    EXPECT_EQ(area.GetBitmap()->GetBitsPerPixel(), 48);
    EXPECT_EQ(area.GetDepth(), 48);
    EXPECT_EQ(area.GetBitmap()->GetAlphaChannelCount(), 1);
    EXPECT_EQ(PixelAt(area.GetBitmap(), 0, 3), kRed);
    EXPECT_EQ(PixelAt(area.GetBitmap(), 3, 0), kRed);
    EXPECT_EQ(PixelAt(area.GetBitmap(), 4, 0), kBlue);
    EXPECT_EQ(PixelAt(area.GetBitmap(), 7, 3), kBlue);

    // Without keeping contents: black; a size the host refuses: false, nothing changes.
    EXPECT_TRUE(area.ResizeBitmap(3, 3, 24, false, false));
    EXPECT_EQ(PixelAt(area.GetBitmap(), 0, 0), kBlack);
    EXPECT_FALSE(area.ResizeBitmap(0, 5, 24, false, false));
    EXPECT_TRUE(area.GetBitmapSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(3, 3));

    // Clear: black again, depth 24.
    area.ResizeBitmap(3, 3, 96, false, false);
    Fill(area.GetBitmap(), 0, 0, 2, 2, kGreen);
    area.Clear();
    EXPECT_EQ(PixelAt(area.GetBitmap(), 1, 1), kBlack);
    EXPECT_EQ(area.GetDepth(), 24);
}

TEST_F(PreviewAreas, DrawingShowsTheBitmapScaledByZoomOrTheBackground)
{
    host().UiModel().SetInterfaceColor(PREVIEW_BACKGROUND_COLOR, Vector(0.25, 0.5, 0.75));
    AreaDialog<PreviewArea> dialog;
    PreviewArea& area = dialog.area;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 0, 0));

    // Nothing to show yet: the area's background over the asked rectangle, clipped to it.
    std::vector<UserAreaDrawOp> ops = kxhost::RecordDrawing(&area, [&] { area.DrawMsg(2, 3, 9, 7); });
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, UserAreaDrawOp::Clip);
    EXPECT_EQ(Corners(ops[0]), (Box{2, 3, 9, 7}));
    EXPECT_EQ(ops[1].kind, UserAreaDrawOp::Fill);
    EXPECT_EQ(Corners(ops[1]), (Box{2, 3, 9, 7}));
    EXPECT_EQ(ops[1].color, Vector(0.25, 0.5, 0.75));

    // A zoom of 2: the minimum size and the drawn rectangle are twice the bitmap's.
    area.ResizeBitmap(5, 3, 24, false, false);
    Fill(area.GetBitmap(), 0, 0, 4, 2, kGreen);
    Fill(area.GetBitmap(), 4, 2, 4, 2, kRed);
    area.SetZoom(2.0f);
    Int32 w = 0, h = 0;
    EXPECT_TRUE(area.GetMinSize(w, h));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(10, 6));
    dialog.SendDialogCommand(DLGCMD_LAYOUTUSERAREA, AreaDialog<PreviewArea>::kGadget);
    ops = kxhost::DrawUserArea(&area);
    EXPECT_TRUE(kxhost::UserAreaDrawsOffScreen(&area));
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].kind, UserAreaDrawOp::Clip);
    const UserAreaDrawOp& bmp = ops[1];
    ASSERT_EQ(bmp.kind, UserAreaDrawOp::Bitmap);
    EXPECT_EQ(Corners(bmp), (Box{0, 0, 9, 5}));
    EXPECT_EQ(bmp.mode, PREVIEW_DRAWBITMAP_MODE);
    ASSERT_EQ(std::make_pair(bmp.width, bmp.height), std::make_pair(5, 3));
    // The record keeps the pixels as they were at the draw.
    Fill(area.GetBitmap(), 0, 0, 4, 2, kBlue);
    EXPECT_EQ(std::vector<UInt8>(bmp.pixels.begin(), bmp.pixels.begin() + 3), (std::vector<UInt8>{0, 255, 0}));
    EXPECT_EQ(std::vector<UInt8>(bmp.pixels.end() - 3, bmp.pixels.end()), (std::vector<UInt8>{255, 0, 0}));

    // An override bitmap is shown instead; with alphaOnly its alpha channel, when it has one.
    BitmapPtr other = NewBitmap(2, 2, kRed);
    area.SetOverrideBitmap(other.get());
    area.SetAlphaOnly(true);
    ops = kxhost::DrawUserArea(&area);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(std::make_pair(ops[1].width, ops[1].x2), std::make_pair(2, 3));
    EXPECT_EQ(ops[1].pixels[0], 255);
    EXPECT_EQ(ops[1].pixels[1], 0);
    HostBitmap* alpha = other->AddAlphaChannel(true, false);
    const float half = 0.5f;
    alpha->SetPixelRow(0, 0, 2, &half, 0, PIXELFORMAT_FLOAT1, 0);
    ops = kxhost::DrawUserArea(&area);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ((std::vector<UInt8>(ops[1].pixels.begin(), ops[1].pixels.begin() + 3)),
              (std::vector<UInt8>{128, 128, 128}));
    area.SetOverrideBitmap(nullptr);
    dialog.Close();
}

TEST_F(PreviewAreas, InputGoesToTheHandler)
{
    PreviewArea area;
    BaseContainer msg;
    msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    EXPECT_FALSE(area.InputEvent(msg));
    int calls = 0;
    area.SetInputHandler([&](const BaseContainer& m) { return ++calls && m.GetInt32(INPUT_DEVICE) == DEVICE_MOUSE; });
    EXPECT_TRUE(area.InputEvent(msg));
    EXPECT_EQ(calls, 1);
}

TEST_F(PreviewAreas, BitmapPreviewScalesTheFileAndCachesItPerDocument)
{
    // A 4 x 2 image, left half red, right half blue.
    const std::filesystem::path file = m_profile / "split.png";
    {
        BitmapPtr b = NewBitmap(4, 2, kRed);
        Fill(b.get(), 2, 0, 3, 1, kBlue);
        ASSERT_EQ(b->Save(Path(file), IMAGEFORMAT_PNG, nullptr, 0), IMAGERESULT_OK);
        SetTime(file, 0);
    }
    BitmapPtr target = NewBitmap(2, 1, kGreen);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kRed);
    EXPECT_EQ(PixelAt(target.get(), 1, 0), kBlue);
    DocState* state = GetDocState(Doc(), false);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->PreviewBitmapCount(), 1u);

    // The file changes but keeps its time: the second preview copies from the cache.
    WritePng("split.png", 4, 2, kGreen, 0);
    Fill(target.get(), 0, 0, 1, 0, kBlack);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kRed);
    // Without a document nothing is cached: the file as it is now.
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString(), nullptr, false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kGreen);
    // Force loads again, and stores the new image.
    WritePng("split.png", 4, 2, kBlue, 0);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString(), Doc(), true));
    EXPECT_EQ(PixelAt(target.get(), 1, 0), kBlue);
    // A new modification time loads again.
    WritePng("split.png", 4, 2, kRed, 5);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 1, 0), kRed);
    EXPECT_EQ(state->PreviewBitmapCount(), 1u);

    // Another target size and another layer name are entries of their own.
    BitmapPtr big = NewBitmap(3, 3, kBlack);
    EXPECT_TRUE(BitmapPreview(big.get(), Path(file), HostString(), Doc(), false));
    // Proportions kept: the 4 x 2 image fills the top two rows, black below.
    EXPECT_EQ(PixelAt(big.get(), 2, 1), kRed);
    EXPECT_EQ(PixelAt(big.get(), 2, 2), kBlack);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString("diffuse"), Doc(), false));
    EXPECT_EQ(state->PreviewBitmapCount(), 3u);
}

TEST_F(PreviewAreas, BitmapPreviewFailuresLeaveTheTarget)
{
    BitmapPtr target = NewBitmap(2, 2, kGreen);
    // A texture-cache file, even one that holds a readable image.
    const HostPath png = WritePng("cache.png", 2, 2, kRed);
    std::filesystem::copy_file(m_profile / "cache.png", m_profile / "cache.LWTexBin");
    EXPECT_FALSE(BitmapPreview(target.get(), Path(m_profile / "cache.LWTexBin"), HostString(), Doc(), false));
    // A missing file, a file that is no image, no path.
    EXPECT_FALSE(BitmapPreview(target.get(), Path(m_profile / "missing.png"), HostString(), Doc(), false));
    std::ofstream(m_profile / "junk.png") << "not an image";
    EXPECT_FALSE(BitmapPreview(target.get(), Path(m_profile / "junk.png"), HostString(), Doc(), false));
    EXPECT_FALSE(BitmapPreview(target.get(), HostPath(), HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 1, 1), kGreen);
    EXPECT_FALSE(BitmapPreview(nullptr, png, HostString(), Doc(), false));
    // The area without a document.
    PreviewArea area;
    area.ResizeBitmap(2, 2, 24, false, false);
    EXPECT_TRUE(area.LoadImage(png, HostString(), nullptr, false));
    EXPECT_EQ(PixelAt(area.GetBitmap(), 0, 0), kRed);
}

TEST_F(PreviewAreas, BitmapPreviewOfALayeredImage)
{
    const std::filesystem::path file = m_profile / "layers.exr";
    {
        BitmapPtr image(kx::AllocMultiLayerBitmap(2, 2, PIXELFORMAT_RGB_FLOAT));
        ASSERT_NE(image, nullptr);
        Fill(image.get(), 0, 0, 1, 1, kRed);
        HostBitmap* spec = image->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
        spec->SetName(HostString("spec"));
        Fill(spec, 0, 0, 1, 1, kBlue);
        HostBitmap* diff = image->AddLayer(spec, PIXELFORMAT_RGB_FLOAT);
        diff->SetName(HostString("diffuse"));
        Fill(diff, 0, 0, 1, 1, kGreen);
        ASSERT_EQ(image->Save(Path(file), IMAGEFORMAT_EXR, nullptr, SAVEBIT_MULTILAYER), IMAGERESULT_OK);
    }
    BitmapPtr target = NewBitmap(2, 2, kBlack);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString("diffuse"), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kGreen);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString("spec"), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 1, 1), kBlue);
    // No layer of that name (names match byte for byte): the composite image.
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString("Spec"), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kRed);
    EXPECT_TRUE(BitmapPreview(target.get(), Path(file), HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kRed);
}

TEST_F(PreviewAreas, KeysOfOneHashNeverShowTheOtherFile)
{
    // Two file names of the same length and checksum: their key texts share a hash in any folder.
    const HostPath a = WritePng("uejgtcuo.png", 2, 2, kRed);
    const HostPath b = WritePng("iiwucoup.png", 2, 2, kBlue);
    const std::string ka = BitmapPreviewKeyText(2, 2, HostString(), a);
    const std::string kb = BitmapPreviewKeyText(2, 2, HostString(), b);
    ASSERT_NE(ka, kb);
    ASSERT_EQ(HashStdString(ka, 0), HashStdString(kb, 0));

    BitmapPtr target = NewBitmap(2, 2, kBlack);
    EXPECT_TRUE(BitmapPreview(target.get(), a, HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kRed);
    EXPECT_TRUE(BitmapPreview(target.get(), b, HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kBlue);
    EXPECT_TRUE(BitmapPreview(target.get(), a, HostString(), Doc(), false));
    EXPECT_EQ(PixelAt(target.get(), 0, 0), kRed);
}

TEST(PreviewMarker, FillsASquareInsideTheTopRightCorner)
{
    kxhost::Runtime().Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    struct Case {
        Int32 w, h;
        std::array<Int32, 4> rect; // x1, y1, x2, y2, both corners included
    };
    for (const Case& c : {Case{120, 120, {106, 4, 115, 12}}, Case{200, 100, {188, 4, 195, 11}}}) {
        BitmapPtr b = NewBitmap(c.w, c.h, kBlack);
        DrawPreviewMarker(b.get());
        for (Int32 y = 0; y < c.h; ++y)
            for (Int32 x = 0; x < c.w; ++x) {
                const bool inside = x >= c.rect[0] && x <= c.rect[2] && y >= c.rect[1] && y <= c.rect[3];
                const Rgb p = PixelAt(b.get(), x, y);
                const Rgb want = inside ? Rgb{180.0f / 255.0f, 60.0f / 255.0f, 60.0f / 255.0f} : kBlack;
                ASSERT_EQ(p, want) << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
    kx::AttachHost(nullptr);
}

TEST(RegionRectTest, HitTestHandleTable)
{
    // The region (10, 20) to (29, 39): right 29, bottom 39; tolerance 2.
    const RegionRect r{10, 20, 20, 20};
    struct Case {
        Int32 x, y, answer;
        std::array<bool, 4> edges; // left, top, right, bottom
    };
    const Case cases[] = {
        {11, 21, 5, {true, true, false, false}},  // near the top-left corner and the left side
        {8, 18, 5, {true, true, false, false}},   // corners reach outside by the tolerance
        {31, 19, 6, {false, true, true, false}},
        {10, 41, 7, {true, false, false, true}},
        {28, 38, 8, {false, false, true, true}},
        {12, 30, 1, {true, false, false, false}},
        {27, 30, 2, {false, false, true, false}},
        {20, 22, 3, {false, true, false, false}}, // the top edge between the corners
        {20, 37, 4, {false, false, false, true}},
        {20, 30, 0, {false, false, false, false}}, // inside, away from the edges
        {7, 30, 0, {false, false, false, false}},  // beyond the tolerance
        {11, 45, 0, {false, false, false, false}}, // near the left edge's line but below the region
    };
    for (const Case& c : cases) {
        bool e[4] = {true, true, true, true};
        EXPECT_EQ(r.HitTestHandle(c.x, c.y, 2, e[0], e[1], e[2], e[3]), c.answer) << c.x << "," << c.y;
        EXPECT_EQ((std::array<bool, 4>{e[0], e[1], e[2], e[3]}), c.edges) << c.x << "," << c.y;
    }
}

TEST_F(PreviewAreas, DrawingHelpers)
{
    AreaDialog<PreviewArea> dialog;
    PreviewArea& area = dialog.area;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 0, 0));
    auto boxes = [](const std::vector<UserAreaDrawOp>& ops) {
        std::vector<Box> out;
        for (const auto& op : ops)
            out.push_back(Corners(op));
        return out;
    };
    std::vector<UserAreaDrawOp> ops =
        kxhost::RecordDrawing(&area, [&] { DrawRectOutline(&area, 1, 2, 5, 9); });
    EXPECT_EQ(boxes(ops), (std::vector<Box>{{1, 2, 1, 9}, {5, 2, 5, 9}, {1, 2, 5, 2}, {1, 9, 5, 9}}));

    // The arms are at most half the side long.
    ops = kxhost::RecordDrawing(&area, [&] { DrawBucketCorners(&area, 0, 0, 40, 5, 6); });
    EXPECT_EQ(boxes(ops), (std::vector<Box>{{0, 0, 6, 2}, {34, 3, 40, 5}}));

    const Vector color(1, 1, 0), shadow(0, 0, 0);
    ops = kxhost::RecordDrawing(&area, [&] { DrawRegionFrame(&area, 10, 20, 30, 41, 4, color, shadow); });
    ASSERT_EQ(ops.size(), 24u);
    // Shadow first: an outline one pixel outside, then handles of half side 3.
    EXPECT_EQ(boxes({ops.begin(), ops.begin() + 4}),
              (std::vector<Box>{{9, 19, 9, 42}, {31, 19, 31, 42}, {9, 19, 31, 19}, {9, 42, 31, 42}}));
    EXPECT_EQ(boxes({ops.begin() + 4, ops.begin() + 12}),
              (std::vector<Box>{{7, 17, 13, 23}, {27, 17, 33, 23}, {27, 38, 33, 44}, {7, 38, 13, 44},
                                {17, 17, 23, 23}, {27, 27, 33, 33}, {17, 38, 23, 44}, {7, 27, 13, 33}}));
    // Then the frame and handles of half side 2 in the colour.
    EXPECT_EQ(boxes({ops.begin() + 16, ops.begin() + 18}), (std::vector<Box>{{8, 18, 12, 22}, {28, 18, 32, 22}}));
    for (size_t i = 0; i < ops.size(); ++i) {
        EXPECT_EQ(ops[i].kind, (i % 12) < 4 ? UserAreaDrawOp::Line : UserAreaDrawOp::Fill) << i;
        EXPECT_EQ(ops[i].color, i < 12 ? shadow : color) << i;
    }
    dialog.Close();
}

namespace {

class ShaderPreviews : public PreviewAreas {
protected:
    void SetUp() override
    {
        PreviewAreas::SetUp();
        ReleaseAllDocStates();
        const std::filesystem::path folder = m_profile / "library" / "materialpreview";
        std::filesystem::create_directories(folder);
        // The sphere is the host's own, in its application folder.
        for (const char* name : {"cube.kx", "my_2torus_b.kx", "notes.txt"})
            std::ofstream(folder / name) << "x";
    }
    static std::vector<std::string> Names(const ShaderPreviewArea& a)
    {
        std::vector<std::string> out;
        for (const auto& s : a.Scenes())
            out.push_back(s.name.ToUtf8());
        return out;
    }
    static BaseContainer Mouse(Int32 channel, Int32 value, Int32 x = 0, Int32 y = 0, bool doubleClick = false)
    {
        BaseContainer m;
        m.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
        m.SetInt32(INPUT_CHANNEL, channel);
        m.SetInt32(INPUT_VALUE, value);
        m.SetInt32(INPUT_X, x);
        m.SetInt32(INPUT_Y, y);
        m.SetBool(INPUT_DOUBLECLICK, doubleClick);
        return m;
    }
};

} // namespace

TEST_F(ShaderPreviews, SceneListSelectsThePreferredSceneOrTheSphere)
{
    ShaderPreviewArea area;
    area.FillPreviewSceneList(ShaderPreviewArea::kRenderEditPreview);
    EXPECT_EQ(Names(area), (std::vector<std::string>{"Cube", "Double Torus", "Sphere"}));
    EXPECT_EQ(area.Selected(), 2u);
    EXPECT_EQ(area.ScenePath().GetFileName().ToUtf8(), "sphere.kx");
    EXPECT_EQ(area.RenderKind(), ShaderPreviewArea::kRenderEditPreview);
    EXPECT_TRUE(area.IsDirty());
    Int32 w = 0, h = 0;
    area.GetBitmapSize(w, h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(120, 120));

    kxhost::SetHostPreference(1051, HostVariant(HostString("cube")));
    area.FillPreviewSceneList(ShaderPreviewArea::kRenderPreview);
    EXPECT_EQ(area.Selected(), 0u);
    EXPECT_EQ(area.ScenePath().GetFileName().ToUtf8(), "cube.kx");
    // Selecting by name leaves the scene path; an unknown name selects nothing.
    EXPECT_TRUE(area.SelectSceneByName(HostString("sphere")));
    EXPECT_EQ(area.Selected(), 2u);
    EXPECT_EQ(area.ScenePath().GetFileName().ToUtf8(), "cube.kx");
    EXPECT_FALSE(area.SelectSceneByName(HostString("Sphere.kx")));
    area.SelectScene(7);
    EXPECT_EQ(area.Selected(), 2u);
    area.Reset();
    EXPECT_TRUE(area.Scenes().empty());
    EXPECT_TRUE(area.ScenePath().IsEmpty());
}

TEST_F(ShaderPreviews, SceneMenuChecksTheSelectedScene)
{
    AreaDialog<ShaderPreviewArea> dialog;
    ShaderPreviewArea& area = dialog.area;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 0, 0));
    area.FillPreviewSceneList(ShaderPreviewArea::kRenderPreview);
    area.SelectScene(1);
    kxhost::QueuePopupAnswer(900002);
    EXPECT_TRUE(kxhost::SendInput(&area, Mouse(2, 1)));
    ASSERT_EQ(kxhost::Popups().size(), 1u);
    const kxhost::PopupRecord& menu = kxhost::Popups()[0];
    std::vector<std::pair<Int32, std::string>> entries;
    for (const auto& [id, value] : menu.menu.Sequence())
        entries.emplace_back(id, value.GetString().ToUtf8());
    EXPECT_EQ(entries, (std::vector<std::pair<Int32, std::string>>{
                           {900000, "Cube"}, {900001, "Double Torus&c&"}, {900002, "Sphere"}}));
    EXPECT_EQ(std::make_tuple(menu.x, menu.y, menu.flags), std::make_tuple(2147483647, 2147483647, 8));
    EXPECT_EQ(area.Selected(), 2u);
    EXPECT_EQ(area.ScenePath().GetFileName().ToUtf8(), "sphere.kx");
    // Closed without a choice: handled, nothing changes.
    EXPECT_TRUE(kxhost::SendInput(&area, Mouse(2, 1)));
    EXPECT_EQ(area.Selected(), 2u);
    dialog.Close();
    // Outside a dialog there is no menu.
    ShaderPreviewArea loose;
    loose.FillPreviewSceneList(ShaderPreviewArea::kRenderPreview);
    EXPECT_FALSE(loose.InputEvent(Mouse(2, 1)));
    EXPECT_EQ(kxhost::Popups().size(), 2u);
}

TEST_F(ShaderPreviews, DraggingOutTheMaterialStartsPastOnePixel)
{
    AreaDialog<ShaderPreviewArea> dialog;
    ShaderPreviewArea& area = dialog.area;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 0, 0));
    int handled = 0;
    area.SetInputHandler([&](const BaseContainer&) { return ++handled, false; });
    HostMaterial* material = host().ActiveDocument().AddMaterial(Mmaterial, "Red");
    area.SetMaterial(material);
    EXPECT_FALSE(kxhost::SendInput(&area, Mouse(1, 1, 10, 10)));
    EXPECT_FALSE(kxhost::SendInput(&area, Mouse(1, 1, 11, 9)));
    EXPECT_TRUE(kxhost::DragOuts().empty());
    EXPECT_TRUE(kxhost::SendInput(&area, Mouse(1, 1, 10, 12)));
    ASSERT_EQ(kxhost::DragOuts().size(), 1u);
    EXPECT_EQ(kxhost::DragOuts()[0].type, DRAGTYPE_ELEMENTS);
    EXPECT_EQ(kxhost::DragOuts()[0].elements, std::vector<HostElement*>{material});
    EXPECT_EQ(handled, 2);
    // A release forgets the press: the next press starts over.
    EXPECT_FALSE(kxhost::SendInput(&area, Mouse(1, 0, 10, 12)));
    EXPECT_FALSE(kxhost::SendInput(&area, Mouse(1, 1, 40, 40)));
    EXPECT_FALSE(kxhost::SendInput(&area, Mouse(1, 1, 41, 41)));
    EXPECT_EQ(kxhost::DragOuts().size(), 1u);
    // Without a material nothing is dragged.
    area.SetMaterial(nullptr);
    EXPECT_FALSE(kxhost::SendInput(&area, Mouse(1, 1, 50, 50)));
    EXPECT_EQ(kxhost::DragOuts().size(), 1u);
    // A double click updates the preview and is handled.
    EXPECT_TRUE(kxhost::SendInput(&area, Mouse(1, 1, 41, 41, true)));
    dialog.Close();
}

TEST_F(ShaderPreviews, UpdateWithAPreviewSceneThatCannotLoad)
{
    ShaderPreviewArea area;
    area.FillPreviewSceneList(ShaderPreviewArea::kRenderPreview);
    Fill(area.GetBitmap(), 0, 0, 119, 119, kRed);
    // Without a material: cleared, nothing to do.
    EXPECT_FALSE(area.UpdatePreview(false));
    EXPECT_EQ(PixelAt(area.GetBitmap(), 60, 60), kBlack);
    // Previews switched off: nothing happens unless forced.
    area.SetMaterial(host().ActiveDocument().AddMaterial(Mmaterial, "Red"));
    ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, 0));
    EXPECT_TRUE(area.UpdatePreview(false));
    EXPECT_TRUE(area.IsDirty());
    // The "Cube" file is no scene: no preview renderer takes the material, nothing is drawn and
    // there is nothing to retry.
    area.SelectScene(0);
    ASSERT_EQ(area.ScenePath().GetFileName().ToUtf8(), "cube.kx");
    EXPECT_FALSE(area.UpdatePreview(true));
    EXPECT_FALSE(area.IsDirty());
    EXPECT_EQ(PixelAt(area.GetBitmap(), 60, 60), kBlack);
}
