// The gradient swatch provider as the node editor drives it: a gradient port's knots sampled
// into one row over the request's u range, the request and call-order faults, and TakeOutput
// polled while another thread computes.
#include "NodeHost.h"
#include "TemplateGraph.h"

#include "nodes/NNodeUtils.h"
#include "nodes/NPreviewGradient.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

using namespace zentor;
using namespace templategraph;

namespace {

constexpr const char* kGradientPort = "lorvane4kx.nodes.core.lwramp.gradient";

// One knot as a test states it. The interpolation is the name written to the port, so a test can
// also pass a name that does not exist.
struct Knot {
    zentor::Color colour;
    double position = 0.0;
    const char* interpolation = "linearknot";
};

class GradientPreview : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        Result<GraphModelRef> made = Nodes()->CreateGraph(nullptr);
        ASSERT_TRUE(made.IsOk());
        graph = *made;
    }

    // The gradient port bundle of a new ramp node with one knot child per knot.
    GraphNode GradientPort(const std::vector<Knot>& knots)
    {
        // The prototype gives the members only their types; the values are set afterwards on the
        // node in the graph.
        const auto knotPort = [](const char* id) {
            return Port(id, "", {},
                        {Port("color", types::kColor), Port("position", types::kFloat), Port("bias", types::kFloat),
                         Port("interpolation", types::kId)});
        };
        std::vector<PortPrototype> children;
        // The children get their ids from GetNumberedId, and the loop below finds them with the
        // same call and index, so the two must stay in step.
        for (size_t i = 0; i < knots.size(); ++i)
            children.push_back(knotPort(GetNumberedId(Int64(i)).GetCString()));
        const GraphNode node = AddNode(graph, Template("lorvane4kx.nodes.core.lwramp",
                                                       {Port(kGradientPort, "", {}, std::move(children))}));
        // The port is looked up in the live graph, since the provider takes a graph node as its
        // subject and not a prototype.
        const GraphNode port = node.GetInputs()->FindChild(Id(kGradientPort)).GetValue();
        for (size_t i = 0; i < knots.size(); ++i) {
            const GraphNode knot = port.FindChild(GetNumberedId(Int64(i))).GetValue();
            // Stores the value as the member's constant. A failure is only recorded, and the
            // remaining members are still set.
            const auto set = [&](const char* child, Data value) {
                EXPECT_TRUE(knot.FindChild(Id(child))->SetValue(Id(graphattr::kConstant), std::move(value)).IsOk());
            };
            set("color", Data(knots[i].colour));
            set("position", Data(Float(knots[i].position)));
            set("bias", Data(Float(0.5)));
            set("interpolation", Data(Id(knots[i].interpolation)));
        }
        return port;
    }

    // Without a range the key is left out of the request altogether, which is a different case
    // from a range of zeros. The fixed height of 64 must have no influence: the result is one row.
    static PreviewImageRequestRef Request(const GraphNode& subject, Int64 width, std::optional<zentor::Vector2> range)
    {
        auto request = std::make_shared<DataDictionary>();
        EXPECT_TRUE(request->Set(Id(previewrequest::kSubject), Data(subject)).IsOk());
        EXPECT_TRUE(request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{width, 64})).IsOk());
        if (range) {
            EXPECT_TRUE(request->Set(Id(previewrequest::kURange), Data(*range)).IsOk());
        }
        return request;
    }

    // The provider made from its declared class, as the host makes it.
    static ObjectRef Provider()
    {
        Result<ObjectRef> made = GetGradientPreviewProviderClassDeclaration()->Create();
        EXPECT_TRUE(made.IsOk()) << made.GetError().ToString();
        // Null after a failed creation, so a caller has to check it before dereferencing.
        return made.IsOk() ? *made : nullptr;
    }
    // These three helpers call the provider through its interface and method ids rather than its
    // C++ type, so they also cover how the class declares its methods.
    static Result<void> Initialize(Object& p, const PreviewImageRequestRef& r)
    {
        return CallMethodAs<interfaces::PreviewInitializeFn>(p, interfaces::kPreviewImageProvider,
                                                             interfaces::kPreviewInitialize, r);
    }
    static Result<void> Compute(Object& p)
    {
        // The job reference is empty, so an iteration must work without a job to ask about
        // cancellation.
        return CallMethodAs<interfaces::PreviewComputeIterationFn>(p, interfaces::kPreviewImageProvider,
                                                                   interfaces::kPreviewComputeIteration, PreviewJobRef());
    }
    static Result<PreviewImageOutput> Take(Object& p)
    {
        return CallMethodAs<interfaces::PreviewTakeOutputFn>(p, interfaces::kPreviewImageProvider,
                                                             interfaces::kPreviewTakeOutput);
    }

    GraphModelRef graph;
};

TEST_F(GradientPreview, RowsSampleTheRangeAtPixelCentres)
{
    // Black at 0 to red 1 at 1, linear: a pixel's red is its sampling position.
    const GraphNode ramp = GradientPort({{{0, 0, 0}, 0.0}, {{1, 0, 0}, 1.0}});
    // Pixel i samples at min + (i + 0.5) / width * (max - min). At width 4 over [0, 1] pixel 0
    // gives 0.5 / 4 = 0.125; at width 2 over [0.5, 1] it gives 0.5 + 0.25 * 0.5 = 0.625.
    const struct {
        Int64 width;
        std::optional<zentor::Vector2> range;
        std::vector<float> reds;
        const char* why;
    } cases[] = {
        {4, zentor::Vector2{0, 1}, {0.125f, 0.375f, 0.625f, 0.875f}, "[0, 1] at width 4"},
        {2, zentor::Vector2{0.5, 1}, {0.625f, 0.875f}, "[0.5, 1]"},
        {3, std::nullopt, {0, 0, 0}, "no range: every pixel at 0"},
        {3, zentor::Vector2{1, 0}, {0, 0, 0}, "minimum above maximum: every pixel at 0"},
        {0, zentor::Vector2{0, 1}, {}, "width 0: an empty row"},
    };
    for (const auto& c : cases) {
        // Each case needs its own provider, or at least a new Initialize, because an iteration
        // uses up the knots it was given.
        ObjectRef provider = Provider();
        ASSERT_TRUE(provider);
        ASSERT_TRUE(Initialize(*provider, Request(ramp, c.width, c.range)).IsOk()) << c.why;
        ASSERT_TRUE(Compute(*provider).IsOk()) << c.why;
        Result<PreviewImageOutput> out = Take(*provider);
        ASSERT_TRUE(out.IsOk()) << c.why;
        EXPECT_EQ(out->first, 0);
        EXPECT_EQ(out->second, 1);
        ASSERT_EQ(out->images.size(), 1u);
        const PreviewOutputImage& image = out->images.at(Id());
        EXPECT_EQ(image.width, Int64(c.reds.size())) << c.why;
        EXPECT_EQ(image.height, 1) << c.why;
        EXPECT_TRUE(image.valid);
        // At width 0 the pixel array still has to exist, only empty, as it is dereferenced here.
        ASSERT_EQ(image.pixels->size(), c.reds.size()) << c.why;
        for (size_t i = 0; i < c.reds.size(); ++i) {
            EXPECT_NEAR((*image.pixels)[i].r, c.reds[i], 1e-6) << c.why << " pixel " << i;
            EXPECT_EQ((*image.pixels)[i].a, 1.0f);
        }
    }
}

TEST_F(GradientPreview, KnotsAndInterpolationNamesReachTheRow)
{
    // The step case keeps the left knot's blue at 0.75. The smooth case gives 3 * 0.75^2 - 2 *
    // 0.75^3 = 1.6875 - 0.84375 = 0.84375, although its right knot is linear: the left knot of a
    // segment decides how it is interpolated.
    const struct {
        std::vector<Knot> knots;
        zentor::Color expected; // at pixel 1 of 2 over [0, 1], position 0.75
        const char* why;
    } cases[] = {
        {{}, {0, 0, 0}, "no knots: opaque black"},
        {{{{0, 0, 1}, 0.0, "nonsense"}, {{1, 1, 1}, 1.0, "nonsense"}}, {0, 0, 1}, "unknown name: step"},
        {{{{0, 0, 0}, 0.0, "smoothknot"}, {{0, 1, 0}, 1.0}}, {0, 0.84375, 0}, "smooth"},
    };
    for (const auto& c : cases) {
        ObjectRef provider = Provider();
        // Every case adds a further ramp node to the same graph; the subject in the request tells
        // them apart.
        ASSERT_TRUE(Initialize(*provider, Request(GradientPort(c.knots), 2, zentor::Vector2{0, 1})).IsOk());
        ASSERT_TRUE(Compute(*provider).IsOk()) << c.why;
        // Pixel 1 of 2 samples at 1.5 / 2 = 0.75. The pixel is copied, because the output it comes
        // from is gone after this statement.
        const PreviewPixel p = (*Take(*provider)->images.at(Id()).pixels)[1];
        EXPECT_NEAR(p.r, c.expected.r, 1e-6) << c.why;
        EXPECT_NEAR(p.g, c.expected.g, 1e-6) << c.why;
        EXPECT_NEAR(p.b, c.expected.b, 1e-6) << c.why;
        EXPECT_EQ(p.a, 1.0f) << c.why;
    }
}

TEST_F(GradientPreview, CallOrderAndSizeFaults)
{
    const GraphNode ramp = GradientPort({{{0, 0, 0}, 0.0}, {{1, 1, 1}, 1.0}});
    ObjectRef provider = Provider();
    // Nothing computed yet.
    EXPECT_EQ(Take(*provider).GetError().GetMessage(),
              "Illegal state: Condition _gradientBufferRef != nullptr not fulfilled. ");
    // A subject that is no graph node.
    auto noSubject = std::make_shared<DataDictionary>();
    // An empty request has no subject. The failure does not spoil the provider, which is
    // initialised again below and then works.
    EXPECT_EQ(Initialize(*provider, noSubject).GetError().GetKind(), ErrorKind::NullPointer);

    // The knots are read once: the second iteration fails, the first row stays.
    ASSERT_TRUE(Initialize(*provider, Request(ramp, 4, zentor::Vector2{0, 1})).IsOk());
    ASSERT_TRUE(Compute(*provider).IsOk());
    EXPECT_EQ(Compute(*provider).GetError().GetMessage(),
              "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");
    // The failed second iteration must leave the finished row in place, so the output can still be
    // taken.
    Result<PreviewImageOutput> kept = Take(*provider);
    ASSERT_TRUE(kept.IsOk());
    EXPECT_EQ(kept->images.at(Id()).width, 4);
    // The last of 4 pixels samples at 3.5 / 4 = 0.875.
    EXPECT_NEAR((*kept->images.at(Id()).pixels)[3].r, 0.875f, 1e-6);

    // Negative widths and byte counts past 64 bits fail before anything is allocated.
    for (Int64 width : {Int64(-1), Int64(1) << 62}) {
        ObjectRef sized = Provider();
        // Initialize accepts sizes like these; the fault only shows when the iteration works out
        // the row's memory. For 2^62 pixels of four components, even one byte each would come to
        // 2^64, one more than 64 bits can hold.
        ASSERT_TRUE(Initialize(*sized, Request(ramp, width, zentor::Vector2{0, 1})).IsOk());
        EXPECT_EQ(Compute(*sized).GetError().GetKind(), ErrorKind::OutOfMemory) << width;
        // A failed iteration publishes no row, not even an empty one.
        EXPECT_TRUE(Take(*sized).IsError());
    }

    // The texture size's height never matters: (64, 64) is a row of 64.
    ObjectRef square = Provider();
    ASSERT_TRUE(Initialize(*square, Request(ramp, 64, zentor::Vector2{0, 1})).IsOk());
    ASSERT_TRUE(Compute(*square).IsOk());
    // Taken by value, since the output is a temporary. The copy keeps the pixel array alive for
    // the comparison with the clone.
    const PreviewOutputImage image = Take(*square)->images.at(Id());
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 1);
    // The provider's data shares the row with what it handed out.
    Result<ObjectRef> copy = square->Clone();
    ASSERT_TRUE(copy.IsOk());
    // Compares the pointers, not the contents: a clone hands out the same pixel array. Code that
    // writes into a row after it was handed out would change it for every holder.
    EXPECT_EQ(Take(**copy)->images.at(Id()).pixels, image.pixels);
}

TEST_F(GradientPreview, TakeOutputPolledWhileAnotherThreadComputes)
{
    // As the host drives it: the iteration on a worker, TakeOutput polled from this thread. Every
    // answer is either "nothing yet" or the whole row, never a row in the making.
    constexpr Int64 kWidth = 1024;
    const GraphNode ramp = GradientPort({{{0, 0, 0}, 0.0}, {{1, 0, 0}, 1.0}});
    ObjectRef provider = Provider();
    ASSERT_TRUE(Initialize(*provider, Request(ramp, kWidth, zentor::Vector2{0, 1})).IsOk());
    // Starts out as an error, so that the check after the join cannot pass unless the worker has
    // stored a result.
    Result<void> computed = ZENTOR_ERROR(IllegalState, "@not run");
    std::thread worker([&] { computed = Compute(*provider); });
    // The first poll may already succeed if the worker was quick; the loop is then skipped.
    Result<PreviewImageOutput> taken = Take(*provider);
    int polls = 1;
    // Bounds the polling, so that an iteration that fails and never yields a row ends in a failed
    // test instead of an endless loop.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (taken.IsError() && std::chrono::steady_clock::now() < deadline) {
        // Checked at every poll: while the row is missing, this is the one error that may be seen.
        EXPECT_EQ(taken.GetError().GetMessage(), "Illegal state: Condition _gradientBufferRef != nullptr not fulfilled. ");
        std::this_thread::yield();
        taken = Take(*provider);
        ++polls;
    }
    // Joined before any ASSERT can leave the function, as destroying a joinable thread ends the
    // process. The join also makes it valid to read what the worker wrote to computed.
    worker.join();
    ASSERT_TRUE(computed.IsOk()) << computed.GetError().ToString();
    ASSERT_TRUE(taken.IsOk()) << "after " << polls << " polls";
    const PreviewOutputImage& image = taken->images.at(Id());
    ASSERT_TRUE(image.pixels);
    ASSERT_EQ(image.pixels->size(), size_t(kWidth));
    EXPECT_EQ(image.width, kWidth);
    // Checks the first, middle and last pixel, so a row published half-filled would show. Pixel
    // 512, for example, must be 512.5 / 1024 = 0.50048828125.
    for (Int64 i : {Int64(0), kWidth / 2, kWidth - 1})
        EXPECT_NEAR((*image.pixels)[size_t(i)].r, (double(i) + 0.5) / double(kWidth), 1e-6) << "pixel " << i;
}

} // namespace
