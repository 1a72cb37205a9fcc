/*
 * Renders material previews and checks the pixels, render counts and log texts that come out. The
 * fixtures start the module, load an example document and send a material through a preview
 * renderer directly, through the preview area in a dialog, or through the host's prepare and
 * render messages. The render count before and after a request tells a stored picture from a new
 * one. Doc states are released around the tests because they hold shared scenes and pictures, and
 * calls on a shared scene are made with the doc state lock held. Viewport pictures of texture
 * files are tested last, from images written into the profile folder.
 */
#include "GuiFixture.h"

#include "ColorSettings.h"
#include "DocStates.h"
#include "GraphMaterial.h"
#include "GraphMaterialPreview.h"
#include "MatPreview.h"
#include "Preferences.h"
#include "RenderContextLock.h"
#include "RenderVideoPost.h"
#include "base/HostParams.h"
#include "base/PreviewArea.h"
#include "nodes/NPreviewImage.h"
#include "support/LogCapture.h"

#include <kx/graph.h>
#include <kx/material.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/paint.h>
#include <lw/lwcolorspace.h>
#include <lw/lwrender.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

namespace {

using Rgb = std::array<float, 3>;

// The pixel starts at -1, so a read that writes nothing cannot be mistaken for black or for
// another real colour.
Rgb PixelAt(const HostBitmap* b, Int32 x, Int32 y)
{
    Rgb p{-1.0f, -1.0f, -1.0f};
    b->GetPixelRow(x, y, 1, p.data(), PIXELFORMAT_RGB_FLOAT);
    return p;
}

// Writes one pixel at a time from the same three floats; 12 is their size in bytes.
void Fill(HostBitmap* b, const Rgb& c)
{
    for (Int32 y = 0; y < b->GetHeight(); ++y)
        for (Int32 x = 0; x < b->GetWidth(); ++x)
            b->SetPixelRow(x, y, 1, c.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
}

// Bitmaps from kx::AllocBitmap have to go back through kx::FreeBitmap, so the unique_ptr must not
// use plain delete.
struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};
using BitmapPtr = std::unique_ptr<HostBitmap, BitmapDeleter>;

// The bitmap gets a known colour at once. Tests that expect a refused request pass a colour no
// render would be likely to give and look for it afterwards.
BitmapPtr NewBitmap(Int32 w, Int32 h, const Rgb& c = {0.0f, 0.0f, 0.0f})
{
    BitmapPtr b(kx::AllocBitmap());
    b->Init(w, h, 24);
    Fill(b.get(), c);
    return b;
}

// The mean colour of the bitmap's pixels inside the circle.
Rgb DiscMean(const HostBitmap* b, float cx, float cy, float radius)
{
    // Distances are measured from pixel centres. In a bitmap 150 wide a centre of 75 lies between
    // pixels 74 and 75, each half a pixel away, so the disc is symmetric.
    Rgb sum{0, 0, 0};
    int n = 0;
    for (Int32 y = 0; y < b->GetHeight(); ++y)
        for (Int32 x = 0; x < b->GetWidth(); ++x)
            if (std::hypot(x + 0.5f - cx, y + 0.5f - cy) < radius) {
                const Rgb p = PixelAt(b, x, y);
                for (int c = 0; c < 3; ++c)
                    sum[c] += p[c];
                ++n;
            }
    // With no pixel inside the circle the divisor is 1, and the result is black instead of a
    // division by zero.
    for (float& c : sum)
        c /= float(std::max(n, 1));
    return sum;
}

// Searches depth first: a node, then everything below it, then its next sibling. The first match
// wins, and a null start, such as a node without children, simply gives null.
HostGraphNode* FindNode(HostGraphNode* node, const HostString& name)
{
    for (; node; node = static_cast<HostGraphNode*>(node->GetNext())) {
        if (node->GetName() == name)
            return node;
        if (HostGraphNode* found = FindNode(static_cast<HostGraphNode*>(node->GetDown()), name))
            return found;
    }
    return nullptr;
}

// The area is a member of the dialog, so it lives as long as the gadget it is attached to. The
// gadget must exist before the area is attached, and a failed gadget ends the layout there.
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

std::string ExamplePath(const char* name)
{
    return std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/" + name;
}

// The host's own preview scene, which the build puts into its application folder.
HostPath SpherePath()
{
    HostServices* host = kx::Host();
    return HostPath(HostString(
        (HostToStdString(host->GetApplicationPath().GetString()) + "/resource/modules/xtensions/preview_scenes/sphere.kx")
            .c_str()));
}

// The tests share three things: the log, the material that Preview sends, and one renderer with
// its cache. The material pointer owns nothing; a test that wants another material previewed
// points it there first, and one that loads a new document takes the pointer from that document.
class MaterialPreviews : public GuiFixture {
protected:
    void SetUp() override
    {
        GuiFixture::SetUp();
        // The module's start registers the graph material and starts the renderer core.
        ASSERT_EQ(Start(), 1) << host().ConsoleText();
        // States left from earlier work are dropped before the test begins, so no stored picture
        // or loaded scene can answer for a render the test expects. The log is attached after the
        // start and therefore holds no messages from it.
        ReleaseAllDocStates();
        log.Attach();
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(ExamplePath("graph_material.kxd"), error)) << error;
        material = host().ActiveDocument().GetFirstMaterial();
        ASSERT_NE(material, nullptr);
        ASSERT_EQ(material->GetType(), ID_GRAPH_MATERIAL);
    }
    // Taken down in the reverse order of use: the test's own renderer, then the states with the
    // shared scenes, and last the host they depend on.
    void TearDown() override
    {
        renderer.reset();
        ReleaseAllDocStates();
        GuiFixture::TearDown();
    }
    HostDocument* Doc() { return &host().ActiveDocument(); }
    // The renderer is made on first use, so tests that work through the area or the shared scenes
    // load no extra one. Resetting the pointer gives the next call a new renderer with an empty
    // cache. A failed Prepare is recorded, yet the renderer is still returned.
    MaterialPreviewRenderer& Renderer()
    {
        if (!renderer) {
            renderer = std::make_unique<MaterialPreviewRenderer>();
            EXPECT_TRUE(renderer->Prepare(SpherePath())) << HostToStdString(SpherePath().GetString());
        }
        return *renderer;
    }
    // The result is 1 when the target got its picture, whether rendered or stored, 0 when the
    // request failed, and 2 when the render context was busy. The info is built anew for each
    // request from the current material. Without a node list no thumbnails are asked for.
    int Preview(HostBitmap* target, std::vector<PreviewNodeBitmap>* nodes = nullptr)
    {
        const GraphMaterialPreviewInfo info(material, Doc());
        return Renderer().DocPreview(info, target, RENDERCONTEXT_PREVIEW, nodes);
    }
    // Changes the graph itself, which makes the stored picture stale and the next preview render
    // again. A failed assertion here leaves this helper but not the test that called it.
    void SetMixColour(const Vector& colour)
    {
        HostGraphNode* mix = FindNode(material->GetNodeMaster()->GetRoot(), HostString("Mix"));
        ASSERT_NE(mix, nullptr);
        ASSERT_TRUE(mix->SetParameter(DescriptionId(10001), HostVariant(colour), 0));
    }
    // This is the key of the renderer's cache. It is built without a document, yet it finds the
    // entries that Preview makes with one, so the name must not depend on the document.
    std::string Name() const { return GraphMaterialPreviewInfo(material, nullptr).materialName; }

    LogCapture log;
    HostMaterial* material = nullptr;
    std::unique_ptr<MaterialPreviewRenderer> renderer;
};

} // namespace

TEST_F(MaterialPreviews, SmallTargetsRenderAtTheLeastSizeAndAreScaled)
{
    BitmapPtr target = NewBitmap(100, 60);
    const int before = LWTest_RenderCount();
    ASSERT_EQ(Preview(target.get()), 1) << ::testing::PrintToString(log.Texts());
    EXPECT_GT(LWTest_RenderCount(), before);
    // Both sides of 100 x 60 are below the least size, so the render is a square of 150 x 150. The
    // entry keeps that size, and just the copy in the target is scaled.
    const LWTestRenderCall last = LWTest_LastRender();
    EXPECT_EQ(std::make_pair(last.width, last.height), std::make_pair(150u, 150u));
    const PreviewCacheEntry* entry = Renderer().FindEntry(Name());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::make_pair(entry->bitmap->GetWidth(), entry->bitmap->GetHeight()), std::make_pair(150, 150));
    // The middle of the target shows the sphere, which is not the black it started as.
    const Rgb middle = PixelAt(target.get(), 50, 30);
    EXPECT_GT(middle[0] + middle[1] + middle[2], 0.1f);
}

// A standard material's colour channel links the checker shader it owns: the copy in the preview
// scene must link its own copy of the shader, or the sphere renders without the texture. Both
// kinds of request copy the material the same way.
TEST_F(MaterialPreviews, TheCopiedMaterialKeepsTheTextureItsChannelLinks)
{
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument(ExamplePath("materials.kxd"), error)) << error;
    HostMaterial* checker = Doc()->GetFirstMaterial();
    while (checker && checker->GetName() != HostString("Checker"))
        checker = checker->GetNext();
    ASSERT_NE(checker, nullptr);
    ASSERT_NE(checker->GetFirstShader(), nullptr);
    // The pictures go to the folder named in the environment if there is one, otherwise to the
    // profile folder. The variable is tested first because a std::string must not be built from
    // null.
    const std::string shots = std::getenv("LW_SCREENSHOT_DIR") ? std::getenv("LW_SCREENSHOT_DIR") : m_profile.string();
    for (const bool node : {false, true}) {
        SCOPED_TRACE(node ? "node material request" : "material request");
        // Both the states and the renderer are dropped between the two kinds of request. Otherwise
        // the second could be answered with the first one's picture and would not show that its
        // own copy keeps the link.
        ReleaseAllDocStates();
        renderer.reset();
        std::unique_ptr<MaterialPreviewInfo> info;
        if (node)
            info = std::make_unique<NodeMaterialPreviewInfo>(checker, Doc());
        else
            info = std::make_unique<GraphMaterialPreviewInfo>(checker, Doc());
        BitmapPtr target = NewBitmap(150, 150);
        ASSERT_EQ(Renderer().DocPreview(*info, target.get(), RENDERCONTEXT_PREVIEW, nullptr), 1)
            << ::testing::PrintToString(log.Texts());
        EXPECT_EQ(target->Save(HostPath(HostString((shots + (node ? "/checker_node.png" : "/checker.png")).c_str())),
                               IMAGEFORMAT_PNG, nullptr, 0),
                  IMAGERESULT_OK);
        // The checker's blue and white cells both show on the sphere.
        int blue = 0, white = 0;
        for (Int32 y = 45; y < 105; ++y)
            for (Int32 x = 45; x < 105; ++x) {
                const Rgb p = PixelAt(target.get(), x, y);
                blue += p[2] > p[0] + 0.2f && p[2] > p[1] + 0.2f;
                white += p[0] > 0.3f && std::abs(p[0] - p[2]) < 0.1f && std::abs(p[1] - p[2]) < 0.1f;
            }
        EXPECT_GT(blue, 200);
        EXPECT_GT(white, 200);
        // The source kept its own link.
        EXPECT_EQ(checker->GetDataInstance()->GetLink(8000, Doc()), checker->GetFirstShader());
    }
}

TEST_F(MaterialPreviews, OneRenderServesEverySizeOfTheSameShape)
{
    struct Case {
        Int32 w, h;
        bool renders;
    };
    // 200 x 200 renders; 150 x 150 is served from it; 300 x 150 differs in shape by 1.0.
    const Case cases[] = {{200, 200, true}, {150, 150, false}, {300, 300, true}, {300, 150, true}, {150, 150, true}};
    // The order of the cases matters, since all go through one renderer. 300 x 300 renders because
    // the stored picture is just 200 wide. 300 x 150 has a ratio of 2 against 1 and takes the
    // entry over, which is why the last 150 x 150 has to render again although it was served
    // before.
    for (const Case& c : cases) {
        BitmapPtr target = NewBitmap(c.w, c.h);
        const int before = LWTest_RenderCount();
        EXPECT_EQ(Preview(target.get()), 1) << c.w << "x" << c.h;
        EXPECT_EQ(LWTest_RenderCount() > before, c.renders) << c.w << "x" << c.h;
    }
}

TEST_F(MaterialPreviews, AnotherWorkflowEmptiesTheCache)
{
    BitmapPtr target = NewBitmap(150, 150);
    ASSERT_EQ(Preview(target.get()), 1);
    // Preview reads the fixture's material, so the graph material is kept aside while the red one
    // takes its place. After both requests the cache holds one entry for each.
    HostMaterial* graph = material;
    HostMaterial* red = host().ActiveDocument().AddMaterial(Mmaterial, "Red");
    material = red;
    ASSERT_EQ(Preview(target.get()), 1);
    EXPECT_EQ(Renderer().CacheSize(), 2u);
    material = graph;
    // The same material again: current, nothing is dropped.
    ASSERT_EQ(Preview(target.get()), 1);
    EXPECT_EQ(Renderer().CacheSize(), 2u);
    ASSERT_TRUE(Doc()->SetParameter(DescriptionId(DOCUMENT_LINEARWORKFLOW), HostVariant(false), 0));
    // The workflow applies to the whole scene, so pictures made under the old one are all out of
    // date. The next request drops both and stores its own, which leaves one entry and none for
    // the red material.
    const int before = LWTest_RenderCount();
    ASSERT_EQ(Preview(target.get()), 1);
    EXPECT_GT(LWTest_RenderCount(), before);
    EXPECT_EQ(Renderer().CacheSize(), 1u);
    EXPECT_EQ(Renderer().FindEntry(GraphMaterialPreviewInfo(red, nullptr).materialName), nullptr);
}

TEST_F(MaterialPreviews, EveryOutputOfEveryCoreNodeGetsAThumbnail)
{
    BitmapPtr target = NewBitmap(150, 150);
    std::vector<PreviewNodeBitmap> nodes;
    ASSERT_EQ(Preview(target.get(), &nodes), 1) << ::testing::PrintToString(log.Texts());
    // The checker, the mix and the material: one output each.
    ASSERT_EQ(nodes.size(), 3u);
    std::vector<Rgb> middles;
    for (const PreviewNodeBitmap& n : nodes) {
        ASSERT_NE(n.bitmap, nullptr);
        EXPECT_EQ(n.outputIndex, 0);
        EXPECT_EQ(std::make_pair(n.bitmap->GetWidth(), n.bitmap->GetHeight()), std::make_pair(150, 150));
        middles.push_back(DiscMean(n.bitmap, 75, 75, 40));
    }
    // The checker alone is red and white, without the mix's blue.
    const auto blueShare = [](const Rgb& c) { return c[2] / std::max(1e-4f, c[0] + c[1] + c[2]); };
    // The share of blue is blue divided by the sum of the channels, so brightness does not count:
    // a grey gives 1/3. The floor of 1e-4 keeps a black disc from dividing by zero.
    const Rgb main = DiscMean(Renderer().FindEntry(Name())->bitmap, 75, 75, 40);
    EXPECT_LT(blueShare(middles[0]) + blueShare(middles[1]) + blueShare(middles[2]), 3 * blueShare(main) + 0.5f);
    // One thumbnail whose share is at least 0.05 below the whole material's is enough. The order
    // of the thumbnails is not assumed, so the test does not say which of the three it has to be.
    EXPECT_TRUE(std::any_of(middles.begin(), middles.end(), [&](const Rgb& c) { return blueShare(c) < blueShare(main) - 0.05f; }))
        << "no thumbnail shows the checker without the blue";
    // The material as a whole is still connected as before.
    const int before = LWTest_RenderCount();
    // The second request asks for thumbnails too and still renders nothing, so these are stored
    // along with the picture.
    ASSERT_EQ(Preview(target.get(), &nodes), 1);
    EXPECT_EQ(LWTest_RenderCount(), before);
}

TEST_F(MaterialPreviews, NodeThumbnailsNameTheirGraphNodes)
{
    // A node material's thumbnails name the graph node each shows: the node's path in its graph.
    std::string error;
    ASSERT_TRUE(host().LoadActiveDocument(ExamplePath("node_material.kxd"), error)) << error;
    // The fixture's pointer came from the document loaded in SetUp, so it is set again before
    // Preview uses it.
    material = host().ActiveDocument().GetFirstMaterial();
    ASSERT_NE(material, nullptr);
    BitmapPtr target = NewBitmap(150, 150);
    std::vector<PreviewNodeBitmap> nodes;
    ASSERT_EQ(Preview(target.get(), &nodes), 1) << ::testing::PrintToString(log.Texts());
    // The material, the checker, the noise and the ramp; the output node has no core node.
    std::map<std::string, int> outputs;
    for (const PreviewNodeBitmap& n : nodes) {
        ASSERT_EQ(n.names.size(), 1u) << ::testing::PrintToString(n.names);
        // The counter starts at 0 for a new name and is raised after the comparison. A node with
        // several outputs must therefore deliver them as 0, 1, 2 without gaps or repeats.
        EXPECT_EQ(n.outputIndex, outputs[*n.names.begin()]++) << *n.names.begin();
    }
    // The map hands out its names in sorted order, so the expected list is alphabetical and does
    // not depend on the order of the thumbnails.
    std::vector<std::string> named;
    for (const auto& [name, count] : outputs)
        named.push_back(name);
    EXPECT_EQ(named, (std::vector<std::string>{"checker", "material", "noise", "ramp"}));
}

TEST_F(MaterialPreviews, ABusyRenderContextLeavesTheTargetAndTheAreaShowsTheLastImageMarked)
{
    ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, 1));
    AreaDialog<ShaderPreviewArea> dialog;
    ShaderPreviewArea& area = dialog.area;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 0, 0));
    // The list must be filled before the scene path is asked for, because the path is that of the
    // scene chosen from it.
    area.FillPreviewSceneList(ShaderPreviewArea::kRenderPreview);
    ASSERT_EQ(area.ScenePath().GetFileName().ToUtf8(), "sphere.kx");
    area.SetMaterial(material);
    // UpdatePreview returns false when the area is up to date and true when it wants to be called
    // again. This first call also stores the image that is shown later while the context is busy.
    ASSERT_FALSE(area.UpdatePreview(true)) << ::testing::PrintToString(log.Texts());
    MaterialPreviewRenderer* shared = nullptr;
    {
        CoreLockGuard guard(GetDocStateLock());
        shared = AcquirePreviewScene(area.ScenePath(), Doc());
    }
    ASSERT_NE(shared, nullptr);

    // Without this change the stored picture would still be current, and the request below could
    // be answered without needing the render context at all.
    SetMixColour(Vector(0, 1, 0));
    ExclusiveRenderContextClient finalRender;
    // Stands in for a final render that holds the context. A token of -1 would mean that the lock
    // was not given, and the busy case would not be tested.
    Int64 token = LockRenderContext(&finalRender, RENDERCONTEXT_RENDER, nullptr);
    ASSERT_NE(token, -1);
    BitmapPtr target = NewBitmap(150, 150, {0.0f, 0.5f, 1.0f});
    const int before = LWTest_RenderCount();
    {
        // DocPreview on a shared renderer is called under the doc state lock. The block ends the
        // guard before the area makes its own update.
        CoreLockGuard guard(GetDocStateLock());
        EXPECT_EQ(shared->DocPreview(GraphMaterialPreviewInfo(material, Doc()), target.get(), RENDERCONTEXT_PREVIEW,
                                     nullptr),
                  2);
    }
    EXPECT_EQ(PixelAt(target.get(), 75, 75), (Rgb{0.0f, 0.5f, 1.0f}));
    // The area keeps the last image, marked, and wants another try.
    EXPECT_TRUE(area.UpdatePreview(true));
    EXPECT_EQ(LWTest_RenderCount(), before);
    HostBitmap* shown = area.GetBitmap();
    // The marker is an 8-bit colour, about 0.706, 0.235 and 0.235 as floats, and the tolerance of
    // 0.01 covers rounding by two steps. Both sample points lie near the top right, while the
    // middle has to stay free of it.
    const Rgb marker{180 / 255.0f, 60 / 255.0f, 60 / 255.0f};
    for (const auto& [x, y] : {std::pair{106, 4}, std::pair{115, 12}}) {
        const Rgb p = PixelAt(shown, x, y);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(p[c], marker[c], 0.01f) << x << "," << y;
    }
    EXPECT_NE(PixelAt(shown, 60, 60), marker);
    UnlockRenderContext(token);
    // Once the context is free the same request renders: a refused request left the entry stale.
    EXPECT_FALSE(area.UpdatePreview(true));
    EXPECT_GT(LWTest_RenderCount(), before);
    EXPECT_NE(PixelAt(area.GetBitmap(), 110, 8), marker);
    dialog.Close();
}

TEST_F(MaterialPreviews, ScenesThatDoNotLoadOrLackThePreviewObjectOrItsTagAreRefused)
{
    const std::filesystem::path folder = m_profile / "scenes";
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        const char* objects;
        const char* message;
    };
    // Both files load, so Prepare succeeds and the refusal comes from DocPreview. The first has a
    // camera but no preview object, the second has the object without a texture tag on it.
    const Case cases[] = {
        {"empty.kx", R"([{"type": 5103, "name": "Camera", "uid": "6b78640000000000000000000000c001"}])",
         "Preview Scene does not contain the preview object"},
        {"untagged.kx",
         R"([{"type": 5100, "name": "Object", "uid": "6b78640000000000000000000000c002", "points": [[0,0,0],[1,0,0],[0,1,0]], "polygons": [[0,1,2,2]]}])",
         "Preview Scene does not contain a valid texture tag"},
    };
    for (const Case& c : cases) {
        const std::filesystem::path file = folder / c.name;
        std::ofstream(file) << R"({"kxd": 1, "document": {"name": ")" << c.name << R"(", "objects": )" << c.objects
                            << R"(, "renderSettings": [{"name": "Preview", "active": true, "uid": "6b78640000000000000000000000e001"}]}})";
        MaterialPreviewRenderer r;
        ASSERT_TRUE(r.Prepare(HostPath(HostString(file.string().c_str())))) << c.name;
        BitmapPtr target = NewBitmap(150, 150, {0.25f, 0.5f, 0.75f});
        // The log is emptied for each case, so a message from the case before cannot satisfy the
        // check.
        log.Clear();
        EXPECT_EQ(r.DocPreview(GraphMaterialPreviewInfo(material, Doc()), target.get(), RENDERCONTEXT_PREVIEW, nullptr), 0)
            << c.name;
        EXPECT_TRUE(log.Has(c.message, LW_LOG_ERROR)) << c.name << ::testing::PrintToString(log.Texts());
        EXPECT_EQ(PixelAt(target.get(), 75, 75), (Rgb{0.25f, 0.5f, 0.75f})) << c.name;
    }
    // Files that give no scene: cut short, of a later format version, missing. Each says so
    // with its path and gives no renderer, so no preview is drawn from it.
    const std::string scene = R"({"kxd": 1, "document": {"name": "cut.kx", "objects": [{"type": 5100, "name": "Object", "uid": "6b78640000000000000000000000c003"}]}})";
    struct Broken {
        const char* name;
        std::string text; // none: the file is not written
    };
    // cut.kx is the first half of a valid text, so its brackets do not close. later.kx has its
    // opening replaced to give version 2 and keeps the rest. An empty text means that no file is
    // written. In contrast to the cases above, Prepare itself fails here.
    const Broken broken[] = {
        {"cut.kx", scene.substr(0, scene.size() / 2)},
        {"later.kx", R"({"kxd": 2)" + scene.substr(std::string(R"({"kxd": 1)").size())},
        {"missing.kx", std::string()},
    };
    for (const Broken& b : broken) {
        const std::filesystem::path file = folder / b.name;
        if (!b.text.empty())
            std::ofstream(file) << b.text;
        log.Clear();
        MaterialPreviewRenderer r;
        EXPECT_FALSE(r.Prepare(HostPath(HostString(file.string().c_str())))) << b.name;
        EXPECT_TRUE(log.Has("Could not load material preview " + file.string(), LW_LOG_ERROR))
            << b.name << ::testing::PrintToString(log.Texts());
        // A renderer whose Prepare failed can still be asked. It answers 0 and leaves the target's
        // colour as it was.
        BitmapPtr target = NewBitmap(150, 150, {0.25f, 0.5f, 0.75f});
        EXPECT_EQ(r.DocPreview(GraphMaterialPreviewInfo(material, Doc()), target.get(), RENDERCONTEXT_PREVIEW, nullptr), 0)
            << b.name;
        EXPECT_EQ(PixelAt(target.get(), 75, 75), (Rgb{0.25f, 0.5f, 0.75f})) << b.name;
    }
}

// The preview scene is shared by every document: a document without the renderer's settings
// previews with the colour settings a new document starts with, not with those of the document
// previewed before it.
TEST_F(MaterialPreviews, ADocumentWithoutRenderSettingsPreviewsWithTheNewDocumentsColourSettings)
{
    HostRenderSettings* rs = Doc()->GetActiveRenderSettings();
    ASSERT_NE(rs, nullptr);
    BaseVideoPost* own = FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(HostToStdString(own->GetDataInstance()->GetString(RS_RENDERING_COLORSPACE)), "scene-linear Rec.709-sRGB");
    // Asks the renderer core which space it is using after the render, so the test sees what took
    // effect and not just what is written in the settings.
    auto renderedSpace = [] {
        LWString name;
        float chromaticities[8];
        return LW_Renderer_GetRenderingColorSpace(name, chromaticities) ? name.str() : std::string("none");
    };
    // Renders once, then returns the core's space followed by the three strings of the preview
    // document's own renderer settings. They are read from the preview scene, because the question
    // is what reached it from the source document.
    auto previewSettings = [&](const char* what) {
        SCOPED_TRACE(what);
        BitmapPtr target = NewBitmap(150, 150);
        EXPECT_EQ(Preview(target.get()), 1) << ::testing::PrintToString(log.Texts());
        const BaseContainer* post =
            FindVideoPost(Renderer().GetPreviewDocument()->GetActiveRenderSettings(), ID_RENDERER_VIDEOPOST)
                ->GetDataInstance();
        std::vector<std::string> out{renderedSpace()};
        for (Int32 id : {RS_RENDERING_COLORSPACE, RS_OCIO_DISPLAY, RS_OCIO_VIEW})
            out.push_back(HostToStdString(post->GetString(id)));
        return out;
    };
    const std::vector<std::string> withOwn = previewSettings("the document's own settings");
    EXPECT_EQ(withOwn[0], "scene-linear Rec.709-sRGB");

    // Settings as a new document's renderer gets them.
    own->Remove();
    // The removed settings belong to the test until they are inserted again, and so do these new
    // ones until InsertVideoPost. Their colour settings are what allocation gives them.
    BaseVideoPost* fresh = BaseVideoPost::Alloc(ID_RENDERER_VIDEOPOST);
    ASSERT_NE(fresh, nullptr);
    ASSERT_TRUE(rs->InsertVideoPost(fresh));
    const std::vector<std::string> asNew = previewSettings("a new document's settings");
    EXPECT_EQ(asNew, (std::vector<std::string>{"ACEScg", "ACEScg", "sRGB", "ACES 1.0 SDR-video"}));

    // Back to the document's own, then none at all.
    fresh->Remove();
    ASSERT_TRUE(rs->InsertVideoPost(own));
    // This step makes the next one meaningful. The shared scene now holds the document's own
    // settings, so if nothing were reset for a document without any, the last preview would still
    // show these and not those of a new document.
    EXPECT_EQ(previewSettings("the document's own settings again"), withOwn);
    own->Remove();
    EXPECT_EQ(previewSettings("no renderer settings"), asNew);
    // Both are out of the render settings by now, so no document frees them and the test has to.
    fresh->Destroy();
    own->Destroy();
}

TEST_F(MaterialPreviews, PreviewScenesAreSharedAndStoppedForAFinalRender)
{
    // A second document serves as another user of the same scene. Two acquisitions by one path
    // give one scene and the same renderer.
    auto other = std::make_unique<kxhost::Document>();
    MaterialPreviewRenderer* a = nullptr;
    MaterialPreviewRenderer* b = nullptr;
    {
        CoreLockGuard guard(GetDocStateLock());
        a = AcquirePreviewScene(SpherePath(), Doc());
        b = AcquirePreviewScene(SpherePath(), other.get());
        EXPECT_EQ(PreviewSceneCount(), 1u);
    }
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    BitmapPtr target = NewBitmap(150, 150);
    {
        CoreLockGuard guard(GetDocStateLock());
        ASSERT_EQ(a->DocPreview(GraphMaterialPreviewInfo(material, Doc()), target.get(), RENDERCONTEXT_PREVIEW, nullptr), 1);
    }
    EXPECT_TRUE(a->IsStarted());
    // Stops the renderer but keeps the scene: the pointer is still used afterwards, and the count
    // is still 1 when the first user leaves. The scene goes with its last user.
    ResetPreviewSceneRenderers();
    EXPECT_FALSE(a->IsStarted());
    // Previews are off while the core debugs its shaders.
    EXPECT_TRUE(MatPreview::IsPreviewEnabled());
    // The mode is a setting of the core and not of this test, so it is switched back at once;
    // otherwise previews would stay off for whatever runs next.
    LW_Renderer_SetShaderDebuggingModeEnable(true);
    EXPECT_FALSE(MatPreview::IsPreviewEnabled());
    LW_Renderer_SetShaderDebuggingModeEnable(false);
    {
        CoreLockGuard guard(GetDocStateLock());
        ReleasePreviewSceneUser(Doc());
        EXPECT_EQ(PreviewSceneCount(), 1u);
        ReleasePreviewSceneUser(other.get());
        EXPECT_EQ(PreviewSceneCount(), 0u);
    }
}

namespace {
class MaterialPreviewExamples : public MaterialPreviews {
protected:
    // The area's pixels in the painted dialog, the mean of the disc (the sphere's middle) and
    // of the four corners (the scene's background).
    struct Painted {
        QImage image;
        kxhost::GadgetInfo area;
        Rgb disc{0, 0, 0};
        std::array<Rgb, 4> corners{};
        int purple = 0, lightBlue = 0, green = 0;
    };
    // The dialog is painted into a file and read back, so the check covers what a user would see
    // and not just the area's bitmap. Positions are relative to the gadget, whose place in the
    // dialog comes from its info.
    Painted Paint(const kxhost::DialogRef& dialog, Int32 gadget, const std::string& file)
    {
        Painted out;
        std::string error;
        EXPECT_TRUE(kxhost::PaintDialog(dialog, file, error)) << error;
        out.image = QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
        out.area = dialog.Info(gadget);
        const auto at = [&](int x, int y) {
            const QRgb p = out.image.pixel(out.area.x + x, out.area.y + y);
            return Rgb{qRed(p) / 255.0f, qGreen(p) / 255.0f, qBlue(p) / 255.0f};
        };
        const int side = ShaderPreviewArea::kPreviewSize;
        int n = 0;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The radius is a fifth of the side. For a side of 120 that is 24 pixels, a disc
                // of roughly 1800 pixels that stays well inside the sphere, against which the
                // tests ask for more than 40 of a colour.
                if (std::hypot(x + 0.5 - side / 2.0, y + 0.5 - side / 2.0) > side * 0.2)
                    continue;
                const Rgb p = at(x, y);
                for (int c = 0; c < 3; ++c)
                    out.disc[c] += p[c];
                ++n;
                // Red and white mixed with blue: purple (no green) and light blue.
                if (p[0] > p[1] + 0.1f && p[2] > p[1] + 0.1f)
                    ++out.purple;
                else if (p[2] > p[0] + 0.1f && p[1] > 0.1f)
                    ++out.lightBlue;
                // Counted apart from the two mixed colours, so a pixel can be light blue and green
                // as well, but not both purple and light blue.
                if (p[1] > p[2] + 0.05f)
                    ++out.green;
            }
        for (float& c : out.disc)
            c /= float(std::max(n, 1));
        // The samples lie two pixels in from the edges, at 2 and 117 for a side of 120.
        out.corners = {at(2, 2), at(side - 3, 2), at(2, side - 3), at(side - 3, side - 3)};
        return out;
    }
};
} // namespace

// The shader preview area on the example's graph material, painted in its host dialog.
TEST_F(MaterialPreviewExamples, ShaderPreviewAreaRendersTheMaterial)
{
    AreaDialog<ShaderPreviewArea> dialog;
    ShaderPreviewArea& area = dialog.area;
    ASSERT_TRUE(dialog.Open(4711, 0, 0, 0, 0));
    area.FillPreviewSceneList(ShaderPreviewArea::kRenderPreview);
    ASSERT_EQ(area.ScenePath().GetFileName().ToUtf8(), "sphere.kx");
    area.SetMaterial(material);
    const kxhost::DialogRef ref{dialog.Handle()};
    const std::string shots = std::getenv("LW_SCREENSHOT_DIR") ? std::getenv("LW_SCREENSHOT_DIR") : m_profile.string();

    int renders = LWTest_RenderCount();
    EXPECT_FALSE(area.UpdatePreview(true)) << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(LWTest_RenderCount(), renders + 1);
    // The count is taken before painting. The check after the unchanged update thus also shows
    // that painting the dialog renders nothing.
    renders = LWTest_RenderCount();
    const Painted blue = Paint(ref, AreaDialog<ShaderPreviewArea>::kGadget, shots + "/material_preview_blue.png");
    ASSERT_EQ(std::make_pair(blue.area.width, blue.area.height), std::make_pair(120, 120));
    EXPECT_GT(blue.purple, 40) << "disc " << ::testing::PrintToString(blue.disc);
    EXPECT_GT(blue.lightBlue, 40) << "disc " << ::testing::PrintToString(blue.disc);
    // The corners: the background, one grey all round, unlike the disc.
    for (const Rgb& c : blue.corners) {
        EXPECT_NEAR(c[0], blue.corners[0][0], 0.02f);
        EXPECT_NEAR(c[1], blue.corners[0][1], 0.02f);
        EXPECT_NEAR(c[2], blue.corners[0][2], 0.02f);
        EXPECT_NEAR(c[0], c[1], 0.03f);
        EXPECT_NEAR(c[1], c[2], 0.03f);
        EXPECT_GT(c[0], 0.05f);
    }

    // Nothing changed: nothing is rendered.
    EXPECT_FALSE(area.UpdatePreview(true));
    EXPECT_EQ(LWTest_RenderCount(), renders);

    // The mix's second colour from blue to green: one render, the disc greener and less blue.
    SetMixColour(Vector(0, 1, 0));
    EXPECT_FALSE(area.UpdatePreview(true));
    EXPECT_EQ(LWTest_RenderCount(), renders + 1);
    const Painted green = Paint(ref, AreaDialog<ShaderPreviewArea>::kGadget, shots + "/material_preview_green.png");
    // Compared with the blue picture and not with fixed values, because the light in the scene
    // decides how strong either colour comes out.
    EXPECT_GT(green.disc[1], blue.disc[1] + 0.1f);
    EXPECT_LT(green.disc[2], blue.disc[2] - 0.1f);
    EXPECT_GT(green.green, 40);
    dialog.Close();
}

namespace {

// The host's own preview of a material: it prepares its preview scene through the material and
// asks it for the picture.
class HostMaterialPreviews : public MaterialPreviews {
protected:
    // A failed assertion in the base set-up returns from that function alone, so it has to be
    // checked here before the scene is loaded.
    void SetUp() override
    {
        MaterialPreviews::SetUp();
        if (HasFatalFailure())
            return;
        std::string error;
        scene = kxhost::LoadDocumentFile(HostToStdString(SpherePath().GetString()), error);
        ASSERT_NE(scene, nullptr) << error;
    }
    void TearDown() override
    {
        scene.reset();
        MaterialPreviews::TearDown();
    }
    // The result code of one request and the two messages' answers.
    struct Answer {
        Int32 result;
        bool prepared, rendered;
        bool operator==(const Answer&) const = default;
    };
    // Sends the two messages in the host's order, and the second even if the first was refused, so
    // that both answers can be compared. The result starts at -1 and keeps that value if nothing
    // answers the request.
    Answer Ask(HostBitmap* bitmap)
    {
        MaterialPreviewPrepare prepare{scene.get()};
        const bool prepared = material->Message(MSG_MATERIALPREVIEW_PREPARE, &prepare);
        MaterialPreviewRequest request{scene.get(), bitmap, -1};
        const bool rendered = material->Message(MSG_MATERIALPREVIEW_RENDER, &request);
        return {request.result, prepared, rendered};
    }
    std::unique_ptr<kxhost::Document> scene;
};

// Looks at the top level of the scene and returns the first object with the helper's name, or null
// before a preparation has put one there.
HostObject* Helper(HostDocument* doc)
{
    for (HostObject* o = doc->GetFirstObject(); o; o = o->GetNext())
        if (o->GetName() == HostString(kPreviewHelperName))
            return o;
    return nullptr;
}

} // namespace

TEST_F(HostMaterialPreviews, TheHelperCarriesTheMaterialAndAnUnchangedMaterialRendersOnce)
{
    // The workflow is switched off so that the scene's value can be seen to come from the
    // document. It is read below with a default of -1, which keeps an absent value apart from 0.
    ASSERT_TRUE(Doc()->SetParameter(DescriptionId(DOCUMENT_LINEARWORKFLOW), HostVariant(false), 0));
    BitmapPtr target = NewBitmap(150, 150);
    target->SetColorProfile(HostColorProfile::Linear());
    const int before = LWTest_RenderCount();
    EXPECT_EQ(Ask(target.get()), (Answer{MATERIALPREVIEW_DONE, true, true})) << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(LWTest_RenderCount(), before + 1);
    HostObject* helper = Helper(scene.get());
    ASSERT_NE(helper, nullptr);
    ASSERT_NE(helper->GetTag(Ttexture), nullptr);
    EXPECT_EQ(helper->GetTag(Ttexture)->GetDataInstance()->GetLink(TEXTURETAG_MATERIAL, Doc()), material);
    // The scene took the document's workflow.
    EXPECT_EQ(scene->GetDataInstance()->GetInt32(DOCUMENT_LINEARWORKFLOW, -1), 0);
    // The mix's second colour is blue at this point, so the sphere's middle must show more blue
    // than green.
    const Rgb middle = DiscMean(target.get(), 75, 75, 30);
    EXPECT_GT(middle[2], middle[1] + 0.05f) << ::testing::PrintToString(middle);

    // Asked again: one helper, nothing rendered, the same picture.
    BitmapPtr again = NewBitmap(150, 150);
    again->SetColorProfile(HostColorProfile::Linear());
    EXPECT_EQ(Ask(again.get()).result, MATERIALPREVIEW_DONE);
    EXPECT_EQ(LWTest_RenderCount(), before + 1);
    EXPECT_EQ(PixelAt(again.get(), 75, 75), PixelAt(target.get(), 75, 75));
    // Counts the objects by name, since a second preparation that added another helper would go
    // unnoticed by Helper, which stops at the first.
    int helpers = 0;
    for (HostObject* o = scene->GetFirstObject(); o; o = o->GetNext())
        helpers += o->GetName() == HostString(kPreviewHelperName);
    EXPECT_EQ(helpers, 1);
}

TEST_F(HostMaterialPreviews, RequestsThatCannotRenderSayWhy)
{
    BitmapPtr target = NewBitmap(150, 150, {0.25f, 0.5f, 0.75f});
    target->SetColorProfile(HostColorProfile::Linear());
    // A scene file the plug-in does not list: failed, untouched.
    const HostPath listed(SpherePath());
    // The file name is that of a known scene and just the folder differs, so a match by name alone
    // would not be enough to refuse it.
    scene->SetFilePath((m_profile / "elsewhere" / "sphere.kx").string());
    EXPECT_EQ(Ask(target.get()).result, MATERIALPREVIEW_FAILED);
    EXPECT_EQ(PixelAt(target.get(), 75, 75), (Rgb{0.25f, 0.5f, 0.75f}));
    // A listed scene whose file is cut short: failed as well, and the load says which file.
    const std::filesystem::path library =
        std::filesystem::path(HostToStdString(host().GetProfileFolder().GetString())) / "library" / "materialpreview";
    std::filesystem::create_directories(library);
    const std::filesystem::path cut = library / "cut.kx";
    {
        std::ifstream in(HostToStdString(listed.GetString()));
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::ofstream(cut) << text.substr(0, text.size() / 2);
    }
    // Drops what the earlier requests left behind, so the next one has to begin with the new file.
    // The same is done after the file is removed, before the scene gets its proper path back.
    ReleaseAllDocStates();
    scene->SetFilePath(cut.string());
    log.Clear();
    EXPECT_EQ(Ask(target.get()).result, MATERIALPREVIEW_FAILED);
    EXPECT_TRUE(log.Has("Could not load material preview " + cut.string(), LW_LOG_ERROR))
        << ::testing::PrintToString(log.Texts());
    EXPECT_EQ(PixelAt(target.get(), 75, 75), (Rgb{0.25f, 0.5f, 0.75f}));
    std::filesystem::remove(cut);
    ReleaseAllDocStates();
    scene->SetFilePath(HostToStdString(listed.GetString()));

    // A render context held by a final render: no preview can be had, so the preparation is
    // refused and the request fails without rendering.
    ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, 1));
    ExclusiveRenderContextClient finalRender;
    Int64 token = LockRenderContext(&finalRender, RENDERCONTEXT_RENDER, nullptr);
    ASSERT_NE(token, -1);
    const int before = LWTest_RenderCount();
    // The return of the render message and its result are separate: the message counts as
    // answered, hence true, while the result says that no picture was made.
    EXPECT_EQ(Ask(target.get()), (Answer{MATERIALPREVIEW_FAILED, false, true}));
    EXPECT_EQ(LWTest_RenderCount(), before);
    UnlockRenderContext(token);
    EXPECT_EQ(Ask(target.get()).result, MATERIALPREVIEW_DONE);
    EXPECT_GT(LWTest_RenderCount(), before);
    const Rgb rendered = PixelAt(target.get(), 75, 75);

    // Previews switched off: the stored picture, marked, and nothing rendered; done.
    ASSERT_TRUE(SetPrefInt(kPrefPreviewMode, 0));
    // The stored picture is now out of date. If the answer still equals the earlier pixel, it came
    // from the store and not from a new render with green.
    SetMixColour(Vector(0, 1, 0));
    BitmapPtr stored = NewBitmap(150, 150);
    stored->SetColorProfile(HostColorProfile::Linear());
    const int renders = LWTest_RenderCount();
    EXPECT_EQ(Ask(stored.get()).result, MATERIALPREVIEW_DONE);
    EXPECT_EQ(LWTest_RenderCount(), renders);
    EXPECT_EQ(PixelAt(stored.get(), 75, 75), rendered);
    const Rgb marker{180 / 255.0f, 60 / 255.0f, 60 / 255.0f};
    // The marker keeps its distance from the right edge: x is 140 in a picture 150 wide, as 110 is
    // in the area's 120, ten pixels in both.
    const Rgb corner = PixelAt(stored.get(), 140, 8);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(corner[c], marker[c], 0.01f);
    // A forced preview renders even so, once.
    GetGraphMaterialData(material)->forcePreview = true;
    // The flag overrides the preference for one request. The render clears it, so a later request
    // follows the preference again.
    EXPECT_EQ(Ask(stored.get()).result, MATERIALPREVIEW_DONE);
    EXPECT_EQ(LWTest_RenderCount(), renders + 1);
    EXPECT_FALSE(GetGraphMaterialData(material)->forcePreview);
}

namespace {

// Texture files of the viewport previews, written by the host's savers.
class ViewportTextures : public MaterialPreviews {
protected:
    // Without layers the image is a plain bitmap saved as PNG; with layers it is a multi-layer
    // float bitmap saved as EXR. Just the plain one needs Init, because the other gets its size
    // when it is allocated. A name used twice overwrites the file, which the test of file dates
    // relies on.
    std::string WriteImage(const std::string& name, const Rgb& colour, const std::vector<std::pair<std::string, Rgb>>& layers = {})
    {
        const std::filesystem::path file = m_profile / name;
        HostBitmap* b = layers.empty() ? kx::AllocBitmap() : kx::AllocMultiLayerBitmap(16, 16, PIXELFORMAT_RGB_FLOAT);
        EXPECT_NE(b, nullptr);
        if (layers.empty())
            b->Init(16, 16, 24);
        b->SetColorProfile(HostColorProfile::Linear());
        Fill(b, colour);
        for (const auto& [layerName, c] : layers) {
            HostBitmap* layer = b->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
            EXPECT_NE(layer, nullptr);
            layer->SetName(HostString(layerName.c_str()));
            Fill(layer, c);
        }
        EXPECT_EQ(b->Save(HostPath(HostString(file.string().c_str())), layers.empty() ? IMAGEFORMAT_PNG : IMAGEFORMAT_EXR,
                          nullptr, layers.empty() ? 0 : SAVEBIT_MULTILAYER),
                  IMAGERESULT_OK);
        kx::FreeBitmap(b);
        return file.string();
    }
    // The target's own size is passed as the wanted size, and p1 and p2 go through unchanged. All
    // of these, with the file and the layer set, take part in telling stored pictures apart.
    bool Draw(HostBitmap* target, const std::string& file, const char* layers = "", Int32 p1 = 2, Int32 p2 = 1)
    {
        ShaderPreviewInfo info;
        info.kind = 2;
        info.file.path = HostString(file.c_str());
        info.file.layerset = HostString(layers);
        return RenderViewportPreviewBitmap(target, info, Doc(), HostTime{0, 1}, target->GetWidth(), target->GetHeight(),
                                           24, p1, p2, 0);
    }
    // Counts the document's stored texture pictures under the lock, and gives 0 if there is no
    // state.
    size_t Entries()
    {
        DocState* state = GetDocState(Doc(), true);
        CoreLockGuard guard(GetDocStateLock());
        return state ? state->PreviewBitmapCount() : 0;
    }
};

} // namespace

TEST_F(ViewportTextures, AnUnchangedFileIsReusedAndANewFileDateRebuilds)
{
    const std::string file = WriteImage("tex.png", {1.0f, 0.0f, 0.0f});
    const auto written = std::filesystem::last_write_time(file);
    BitmapPtr target = NewBitmap(32, 32);
    ASSERT_TRUE(Draw(target.get(), file));
    EXPECT_NEAR(PixelAt(target.get(), 16, 16)[0], 1.0f, 0.01f);
    EXPECT_EQ(Entries(), 1u);
    // Other content with the old date: the cached picture.
    WriteImage("tex.png", {0.0f, 1.0f, 0.0f});
    // Writing the file gave it a new date, so the old one is put back. Red is still drawn
    // afterwards, which shows that the date decides and the content is not compared.
    std::filesystem::last_write_time(file, written);
    ASSERT_TRUE(Draw(target.get(), file));
    EXPECT_NEAR(PixelAt(target.get(), 16, 16)[0], 1.0f, 0.01f);
    // A new date: loaded again, in the same entry.
    std::filesystem::last_write_time(file, written + std::chrono::seconds(10));
    // A step of ten seconds is larger than the resolution of file times, so the change is certain
    // to be seen.
    ASSERT_TRUE(Draw(target.get(), file));
    EXPECT_NEAR(PixelAt(target.get(), 16, 16)[1], 1.0f, 0.01f);
    EXPECT_EQ(Entries(), 1u);
    // A missing file: none.
    EXPECT_FALSE(Draw(target.get(), (m_profile / "missing.png").string()));
}

TEST_F(ViewportTextures, HostValuesSizesAndLayersKeepEntriesApart)
{
    const std::string file = WriteImage("tex.png", {0.5f, 0.5f, 0.5f});
    BitmapPtr target = NewBitmap(32, 32);
    // Joined without a separator, 1 and 23 give the same digits as 12 and 3. Two entries prove
    // that the values are kept apart in the key.
    ASSERT_TRUE(Draw(target.get(), file, "", 1, 23));
    ASSERT_TRUE(Draw(target.get(), file, "", 12, 3));
    EXPECT_EQ(Entries(), 2u);
    BitmapPtr larger = NewBitmap(48, 32);
    ASSERT_TRUE(Draw(larger.get(), file, "", 1, 23));
    EXPECT_EQ(Entries(), 3u);

    // The image blue, a layer named like the composite red, another green.
    const std::string layered =
        WriteImage("layers.exr", {0.0f, 0.0f, 1.0f}, {{"Default Composite", {1.0f, 0.0f, 0.0f}}, {"Spec", {0.0f, 1.0f, 0.0f}}});
    struct Case {
        const char* layers;
        Rgb colour;
    };
    // An empty layer set, the composite's name and an unknown name all give the image itself, even
    // though a real layer with the composite's name is red. Spec comes before Missing, so the
    // target is green when the last case must turn it blue again.
    for (const Case& c : {Case{"", {0, 0, 1}}, Case{"Default Composite", {0, 0, 1}}, Case{"Spec", {0, 1, 0}},
                          Case{"Missing", {0, 0, 1}}}) {
        ASSERT_TRUE(Draw(target.get(), layered, c.layers)) << c.layers;
        const Rgb p = PixelAt(target.get(), 16, 16);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(p[k], c.colour[k], 0.01f) << c.layers;
    }
}

TEST_F(ViewportTextures, ColoursAreConvertedUnlessTheHostAsksForThemAsTheyAre)
{
    const std::string file = WriteImage("tex.png", {0.2f, 0.2f, 0.2f});
    BitmapPtr target = NewBitmap(16, 16);
    // The pair 2, 0 asks for the values as they are in the file, 0, 0 for sRGB and 0, 1 for
    // linear.
    ASSERT_TRUE(Draw(target.get(), file, "", 2, 0));
    const float raw = PixelAt(target.get(), 8, 8)[0];
    ASSERT_TRUE(Draw(target.get(), file, "", 0, 0));
    const float toSrgb = PixelAt(target.get(), 8, 8)[0];
    ASSERT_TRUE(Draw(target.get(), file, "", 0, 1));
    const float toLinear = PixelAt(target.get(), 8, 8)[0];
    EXPECT_NEAR(raw, 0.2f, 0.01f);
    // Converted from the profile the loader gives the file.
    HostBitmap* loaded = nullptr;
    ASSERT_EQ(kx::LoadBitmapFile(HostPath(HostString(file.c_str())), -1, loaded), IMAGERESULT_OK);
    // The profile the loader reports decides which of the two conversions changes anything; the
    // other must leave the value as it is.
    const bool linearFile = loaded->GetColorProfile().IsSame(HostColorProfile::Linear());
    kx::FreeBitmap(loaded);
    // These are the curved parts of the sRGB functions; 0.2 lies above the short straight part in
    // both directions. It encodes to about 0.484 and decodes to about 0.033, far enough from 0.2
    // for a tolerance of 0.01.
    const float encoded = 1.055f * std::pow(0.2f, 1.0f / 2.4f) - 0.055f;
    const float decoded = std::pow((0.2f + 0.055f) / 1.055f, 2.4f);
    EXPECT_NEAR(toSrgb, linearFile ? encoded : raw, 0.01f);
    EXPECT_NEAR(toLinear, linearFile ? raw : decoded, 0.01f);
}
