// The node and material preview provider: its preview scene by scene type, the fallback image,
// the request faults, and TakeOutput while another thread's ComputeIteration holds the bitmap.
#include "BuiltinTemplates.h"
#include "NodeHost.h"

#include "DocStates.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NPreviewImage.h"

#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/files.h>
#include <kxhost/graphtest.h>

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
