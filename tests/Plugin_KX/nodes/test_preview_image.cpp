// The node and material preview provider: its preview scene by scene type, the fallback image,
// the request faults, TakeOutput while another thread's ComputeIteration holds the bitmap, and
// real renders of the node-preview example.
#include "BuiltinTemplates.h"
#include "NodeHost.h"

#include "DocStates.h"
#include "Preferences.h"
#include "RenderContextLock.h"
#include "support/PluginFixture.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NPreviewImage.h"

#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/files.h>
#include <kxhost/graphtest.h>
#include <lw/lwtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace zentor;

namespace {

constexpr const char* kSpace = "lorvane4kx.class.nodespace";

class Job final : public PreviewJob {
public:
    bool IsCancelled() const override { return false; }
};

class PreviewImage : public NodeHostTest {
protected:
    void TearDown() override
    {
        kxhost::Runtime().SetActiveDocument(nullptr);
        ReleaseAllDocStates();
        NodeHostTest::TearDown();
    }

    static PreviewImageRequestRef Request(const GraphNode& subject, Int64 width, Int64 height)
    {
        auto request = std::make_shared<DataDictionary>();
        EXPECT_TRUE(request->Set(Id(previewrequest::kSubject), Data(subject)).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{width, height})).IsOk());
        return request;
    }
    static ObjectRef Provider()
    {
        Result<ObjectRef> made = GetPreviewImageProviderClassDeclaration()->Create();
        EXPECT_TRUE(made.IsOk()) << made.GetError().ToString();
        return made.IsOk() ? *made : nullptr;
    }
    static PreviewImageProvider& Of(Object& o)
    {
        return *o.FindComponent<PreviewImageProvider>(Id(kPreviewImageProviderClassId));
    }
};

TEST_F(PreviewImage, SceneFilesByType)
{
    const std::string scenes =
        HostToStdString(kx::Host()->GetApplicationPath().GetString()) + "/resource/modules/xtensions/preview_scenes/";
    const struct {
        Int32 type;
        Int32 preference; // 0: none
        const char* name;
    } cases[] = {
        {1006, 0, "sphere"}, {1001, 0, "cube"},   {1010, 0, "multiple_objects"}, {1015, 0, "Object"},
        {42, 0, "sphere"},   {999, 0, "sphere"},  {999, 1002, "plane"},          {999, 1051, "sphere"},
        {1002, 1001, "plane"},
    };
    for (const auto& c : cases) {
        kxhost::SetHostPreference(1138, HostVariant(c.preference));
        EXPECT_EQ(HostToStdString(LoadPreviewScene(c.type)), scenes + c.name + ".kx")
            << c.type << " with preference " << c.preference;
    }
}

TEST_F(PreviewImage, FallbackAndRequestFaults)
{
    ObjectRef provider = Provider();
    ASSERT_TRUE(provider);
    PreviewImageProvider& p = Of(*provider);
    // Before any iteration there is no array: a not-valid image and nothing written.
    ASSERT_TRUE(p.Initialize(Request(GraphNode(), 128, 64)).IsOk());
    Result<PreviewImageOutput> early = p.TakeOutput();
    ASSERT_TRUE(early.IsOk());
    EXPECT_EQ(early->first, 0);
    EXPECT_FALSE(early->images.at(Id()).valid);
    EXPECT_EQ(early->images.at(Id()).pixels, nullptr);

    // A subject no preview node stands for: black, no error, at the requested size, opaque.
    ASSERT_TRUE(p.ComputeIteration(std::make_shared<Job>()).IsOk());
    Result<PreviewImageOutput> out = p.TakeOutput();
    ASSERT_TRUE(out.IsOk());
    EXPECT_EQ(out->first, 1);
    EXPECT_EQ(out->second, 2);
    const PreviewOutputImage& image = out->images.at(Id());
    EXPECT_TRUE(image.valid);
    EXPECT_EQ(image.width, 128);
    EXPECT_EQ(image.height, 64);
    ASSERT_EQ(image.pixels->size(), 128u * 64u);
    for (const PreviewPixel& px : *image.pixels)
        ASSERT_EQ(px, (PreviewPixel{0, 0, 0, 1}));

    // A new request, with the last iteration's pixels still there: until its own iteration has
    // drawn, the output is not valid, so a poll in between never takes the cleared picture.
    ASSERT_TRUE(p.Initialize(Request(GraphNode(), 128, 64)).IsOk());
    EXPECT_FALSE(p.TakeOutput()->images.at(Id()).valid);
    ASSERT_TRUE(p.ComputeIteration(std::make_shared<Job>()).IsOk());
    EXPECT_TRUE(p.TakeOutput()->images.at(Id()).valid);

    // Sizes that cannot be allocated fail before anything is made.
    for (const IntVector2 size : {IntVector2{-1, 4}, IntVector2{Int64(1) << 40, Int64(1) << 40}})
        EXPECT_EQ(p.Initialize(Request(GraphNode(), size.x, size.y)).GetError().GetKind(), ErrorKind::OutOfMemory);
    // A cancelled or absent job does nothing.
    EXPECT_TRUE(p.ComputeIteration(nullptr).IsOk());
    EXPECT_TRUE(provider->Clone().IsError());
}

TEST_F(PreviewImage, TakeOutputNeverWaitsForARunningIteration)
{
    ASSERT_TRUE(CreateNodeSpace().IsOk()) << Console();
    Registration materialNode = templategraph::RegisterMaterialNode();
    std::string error;
    kxhost::Material* material =
        kxtest::AddNodeMaterial(kxhost::Runtime().ActiveDocument(), "Red", kSpace, &error);
    ASSERT_NE(material, nullptr) << error;
    const GraphModelRef graph = NodeSystem()->MaterialGetNodeGraph(material, Id(kSpace));
    ASSERT_TRUE(graph);

    ObjectRef provider = Provider();
    PreviewImageProvider& p = Of(*provider);
    ASSERT_TRUE(p.Initialize(Request(graph->GetRoot(), 16, 16)).IsOk());
    // A second request replaces the preview it made.
    ASSERT_TRUE(p.Initialize(Request(graph->GetRoot(), 16, 16)).IsOk());

    // The iteration takes the provider lock and then waits for the document states held here.
    GetDocStateLock().Lock();
    std::atomic<bool> done{false};
    std::thread worker([&] {
        EXPECT_TRUE(p.ComputeIteration(std::make_shared<Job>()).IsOk());
        done = true;
    });
    Result<PreviewImageOutput> during;
    for (int i = 0; i < 2000; ++i) {
        during = p.TakeOutput();
        if (during.IsOk() && during->first == 0 && during->images.at(Id()).pixels)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(during.IsOk());
    EXPECT_EQ(during->first, 0);
    EXPECT_FALSE(during->images.at(Id()).valid);
    EXPECT_FALSE(done.load());
    GetDocStateLock().Unlock();
    worker.join();

    Result<PreviewImageOutput> after = p.TakeOutput();
    ASSERT_TRUE(after.IsOk());
    EXPECT_EQ(after->first, 1);
    EXPECT_TRUE(after->images.at(Id()).valid);
    EXPECT_EQ(after->images.at(Id()).pixels->size(), 256u);
    provider.reset();
    kxhost::Runtime().SetActiveDocument(nullptr);
    materialNode.Release();
}

} // namespace

namespace {

// The provider on the node-preview example with the module started, so that the previews render
// through the core on the host's preview scene.
class PreviewImageRender : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(BringUp());
        ReleaseAllDocStates();
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(
            std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/node_previews.kxd", error))
            << error;
        HostMaterial* red = host().ActiveDocument().GetFirstMaterial();
        ASSERT_NE(red, nullptr);
        graph = NodeSystem()->MaterialGetNodeGraph(red, Id(kSpace));
        ASSERT_TRUE(graph);
    }
    void TearDown() override
    {
        graph.reset();
        ReleaseAllDocStates();
        PluginFixture::TearDown();
    }

    struct Taken {
        Int64 first = -1;
        PreviewOutputImage image;
    };
    // One request answered: Initialize, one iteration, the output.
    static Taken Preview(const GraphNode& subject, Int64 width, Int64 height, bool flip = false)
    {
        Taken taken;
        Result<ObjectRef> made = GetPreviewImageProviderClassDeclaration()->Create();
        EXPECT_TRUE(made.IsOk());
        if (made.IsError())
            return taken;
        PreviewImageProvider& p = *(*made)->FindComponent<PreviewImageProvider>(Id(kPreviewImageProviderClassId));
        auto request = std::make_shared<DataDictionary>();
        EXPECT_TRUE(request->Set(Id(previewrequest::kSubject), Data(subject)).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{width, height})).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kFlipVertically), Data(flip)).IsOk());
        Result<void> init = p.Initialize(request);
        EXPECT_TRUE(init.IsOk()) << init.GetError().ToString();
        Result<void> computed = p.ComputeIteration(std::make_shared<Job>());
        EXPECT_TRUE(computed.IsOk()) << computed.GetError().ToString();
        Result<PreviewImageOutput> out = p.TakeOutput();
        EXPECT_TRUE(out.IsOk());
        if (out.IsOk()) {
            taken.first = out->first;
            taken.image = out->images.at(Id());
        }
        return taken;
    }
    static PreviewPixel At(const PreviewOutputImage& image, Int64 x, Int64 y)
    {
        return (*image.pixels)[size_t(y * image.width + x)];
    }
    void SetRedDiffuse(const zentor::Color& colour)
    {
        Result<GraphTransaction> t = graph->BeginTransaction();
        ASSERT_TRUE(t.IsOk());
        const GraphNode port = kxtest::FindGraphItem(graph, "material/</lorvane4kx.nodes.core.material.diffuse_color");
        ASSERT_FALSE(port.IsEmpty());
        ASSERT_TRUE(port.SetValue(Id(graphattr::kConstant), Data(colour)).IsOk());
        ASSERT_TRUE(t->Commit().IsOk());
    }

    GraphModelRef graph;
};

bool RedDominant(const PreviewPixel& p)
{
    return p.r > 0.05f && p.r > 4 * p.g && p.r > 4 * p.b;
}
bool BlueDominant(const PreviewPixel& p)
{
    return p.b > 0.05f && p.b > 4 * p.r && p.b > 4 * p.g;
}

} // namespace

// The material preview at 128 x 64, opaque, and flipped; a second request of the unchanged
// material is answered from the cache, a changed one renders again and shows its new colour.
TEST_F(PreviewImageRender, MaterialPreviewSizeFlipAndCache)
{
    const int before = LWTest_RenderCount();
    const Taken plain = Preview(graph->GetRoot(), 128, 64);
    EXPECT_EQ(LWTest_RenderCount(), before + 1);
    ASSERT_EQ(plain.first, 1);
    ASSERT_TRUE(plain.image.valid);
    ASSERT_EQ(plain.image.width, 128);
    ASSERT_EQ(plain.image.height, 64);
    ASSERT_EQ(plain.image.pixels->size(), 128u * 64u);
    for (const PreviewPixel& p : *plain.image.pixels)
        ASSERT_EQ(p.a, 1.0f);
    EXPECT_TRUE(RedDominant(At(plain.image, 64, 32)));
    EXPECT_FALSE(RedDominant(At(plain.image, 2, 2))) << "the background";

    const Taken flipped = Preview(graph->GetRoot(), 128, 64, true);
    EXPECT_EQ(LWTest_RenderCount(), before + 1) << "unchanged: from the cache";
    ASSERT_TRUE(flipped.image.valid);
    for (Int64 y = 0; y < 64; ++y)
        for (Int64 x = 0; x < 128; x += 7)
            ASSERT_EQ(At(flipped.image, x, y), At(plain.image, x, 63 - y)) << x << ", " << y;

    ASSERT_NO_FATAL_FAILURE(SetRedDiffuse({0.1, 0.1, 0.8}));
    const Taken changed = Preview(graph->GetRoot(), 128, 64);
    EXPECT_EQ(LWTest_RenderCount(), before + 2);
    EXPECT_TRUE(BlueDominant(At(changed.image, 64, 32)));
}

// A node the renderer has no preview of (the output node) and a subject that resolves to no
// node both give black and no error, without a render.
TEST_F(PreviewImageRender, NodesWithoutPreviewAreBlack)
{
    const GraphNode cases[] = {kxtest::FindGraphItem(graph, "output"), GraphNode()};
    for (const GraphNode& subject : cases) {
        const int before = LWTest_RenderCount();
        const Taken taken = Preview(subject, 32, 32);
        EXPECT_EQ(LWTest_RenderCount(), before);
        ASSERT_TRUE(taken.image.valid);
        for (const PreviewPixel& p : *taken.image.pixels)
            ASSERT_EQ(p, (PreviewPixel{0, 0, 0, 1}));
    }
}

// Previews switched off leave the bitmap as Initialize left it (black), with no render; a render
// context held by another client gives the material's cached image with the outdated marker at
// the top right.
TEST_F(PreviewImageRender, PreviewsOffAndABusyContext)
{
    Result<ObjectRef> made = GetPreviewImageProviderClassDeclaration()->Create();
    ASSERT_TRUE(made.IsOk());
    PreviewImageProvider& p = *(*made)->FindComponent<PreviewImageProvider>(Id(kPreviewImageProviderClassId));
    auto request = std::make_shared<DataDictionary>();
    ASSERT_TRUE(request->Set(Id(previewrequest::kSubject), Data(graph->GetRoot())).IsOk());
    ASSERT_TRUE(request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{128, 64})).IsOk());
    ASSERT_TRUE(p.Initialize(request).IsOk());
    ASSERT_TRUE(p.ComputeIteration(std::make_shared<Job>()).IsOk());
    const PreviewOutputImage red = p.TakeOutput()->images.at(Id());
    ASSERT_TRUE(RedDominant(At(red, 64, 32)));

    // The changed material would render again; a new request takes its copy.
    ASSERT_NO_FATAL_FAILURE(SetRedDiffuse({0.1, 0.1, 0.8}));
    ASSERT_TRUE(p.Initialize(request).IsOk());
    const int before = LWTest_RenderCount();
    SetPreviewsEnabled(false);
    EXPECT_TRUE(p.ComputeIteration(std::make_shared<Job>()).IsOk());
    SetPreviewsEnabled(true);
    const PreviewOutputImage off = p.TakeOutput()->images.at(Id());
    EXPECT_EQ(LWTest_RenderCount(), before);
    for (const PreviewPixel& px : *off.pixels)
        ASSERT_EQ(px, (PreviewPixel{0, 0, 0, 1})) << "the bitmap is untouched";

    ExclusiveRenderContextClient finalRender;
    Int64 token = LockRenderContext(&finalRender, RENDERCONTEXT_RENDER, nullptr);
    ASSERT_NE(token, -1);
    EXPECT_TRUE(p.ComputeIteration(std::make_shared<Job>()).IsOk());
    UnlockRenderContext(token);
    const PreviewOutputImage busy = p.TakeOutput()->images.at(Id());
    EXPECT_EQ(LWTest_RenderCount(), before);
    const PreviewPixel marker = At(busy, 120, 6);
    EXPECT_NEAR(marker.r, 180 / 255.0f, 0.01f);
    EXPECT_NEAR(marker.g, 60 / 255.0f, 0.01f);
    EXPECT_NEAR(marker.b, 60 / 255.0f, 0.01f);
    EXPECT_EQ(At(busy, 64, 32), At(red, 64, 32)) << "the last image of the material";
    EXPECT_EQ(At(busy, 100, 32), At(red, 100, 32));
}
