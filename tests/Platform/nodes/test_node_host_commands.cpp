// Description commands of the host's node system and its colour transformation of node defaults.
#include "node_host_fixture.h"

#include <gtest/gtest.h>

#include <kx/color.h>
#include <kxhost/colortest.h>
#include <kxhost/nodecommandstest.h>

using namespace zentor;

namespace {

// Registers description commands with a stub handler, runs them through the test interface and
// checks what the handler received, then checks how colours pass through the attached host. The
// handler copies its arguments into a dictionary owned by the test, which is how the graph and
// node path become visible. Each test starts from a reset runtime and node system, so commands,
// refusals and recorded transforms from earlier tests don't count.
class NodeHostCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        kxhost::Runtime().Reset();
        kxtest::ResetNodeSystem();
    }
    void TearDown() override { kxtest::ResetNodeSystem(); }

    static DescriptionCommandHandler Handler(DataDictionary* seen)
    {
        // The execute function keeps the raw pointer, so the dictionary must outlive the
        // registration. The state is a fixed 3, a value the test can recognise when it comes back.
        DescriptionCommandHandler h;
        h.state = [](const DataDictionary&) -> Result<Int32> { return Int32(3); };
        h.execute = [seen](const DataDictionary& args) -> Result<void> {
            *seen = args;
            return {};
        };
        return h;
    }
};

TEST_F(NodeHostCommands, ACommandRunsWithTheGraphAndNodePathUntilItsRegistrationIsReleased)
{
    DataDictionary seen;
    Result<Registration> r = nodehost::Nodes().RegisterDescriptionCommand(Id("n"), Id("n.c"), Id(), Handler(&seen));
    ASSERT_TRUE(r.IsOk());
    // The same id twice on one node is refused; on another node it is its own command.
    EXPECT_TRUE(nodehost::Nodes().RegisterDescriptionCommand(Id("n"), Id("n.c"), Id(), Handler(&seen)).IsError());
    // Commands are keyed by node and command id together: (n, n.c) and (m, n.c) coexist, hence the
    // count of two below.
    Result<Registration> other = nodehost::Nodes().RegisterDescriptionCommand(Id("m"), Id("n.c"), Id(), Handler(&seen));
    ASSERT_TRUE(other.IsOk());
    EXPECT_EQ(kxtest::DescriptionCommands().size(), 2u);
    EXPECT_NE(kxtest::NodeSystemLeftovers().find("description command n.c of n"), std::string::npos);

    Result<Int32> state = kxtest::DescriptionCommandState("n", "n.c", nullptr, {});
    ASSERT_TRUE(state.IsOk());
    EXPECT_EQ(*state, 3);
    const NodePath path{Id("material@1"), Id("<"), Id("port")};
    ASSERT_TRUE(kxtest::RunDescriptionCommand("n", "n.c", nullptr, path).IsOk());
    // The graph argument is present even though a null graph was passed in.
    ASSERT_TRUE(seen.Contains(Id(arguments::kGraphModel)));
    // Held in a local because the pointer taken from it on the next line is used afterwards.
    const Data pathArgument = seen.Get(Id(arguments::kNodePath));
    const IdArray* given = pathArgument.GetPtr<IdArray>();
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(*given, IdArray(path.begin(), path.end()));

    r->Release();
    other->Release();
    EXPECT_TRUE(kxtest::DescriptionCommands().empty());
    // Running a command after its release gives Unresolved, not a call into the old handler.
    EXPECT_EQ(kxtest::RunDescriptionCommand("n", "n.c", nullptr, path).GetError().GetKind(), ErrorKind::Unresolved);
    EXPECT_TRUE(kxtest::NodeSystemLeftovers().empty());
}

TEST_F(NodeHostCommands, ARefusedOrIncompleteCommandIsNotRegistered)
{
    DataDictionary seen;
    kxtest::RefuseDescriptionCommand("n.c");
    EXPECT_EQ(nodehost::Nodes().RegisterDescriptionCommand(Id("n"), Id("n.c"), Id(), Handler(&seen)).GetError().GetKind(),
              ErrorKind::OutOfMemory);
    // A handler without a state function is incomplete. It uses the id n.d, so the refusal set for
    // n.c can't be what stops it.
    DescriptionCommandHandler noState = Handler(&seen);
    noState.state = nullptr;
    EXPECT_TRUE(nodehost::Nodes().RegisterDescriptionCommand(Id("n"), Id("n.d"), Id(), noState).IsError());
    EXPECT_TRUE(kxtest::DescriptionCommands().empty());
}

TEST_F(NodeHostCommands, NodeDefaultsKeepTheirColourAndEveryTransformIsRecorded)
{
    // kx::TransformColor reaches the host through this table, so attaching comes before the first
    // transform.
    kx::AttachHost(kxhost::Runtime().Table());
    kxtest::RecordColorTransforms(true);
    // The components are exact in binary, so equality is a fair test, and -1 shows that a node
    // default isn't clamped either.
    const Vector c(0.5, 0.25, -1);
    const Vector kept = kx::TransformColor(c, COLORTRANSFORM_NODE_DEFAULT);
    const Vector linear = kx::TransformColor(Vector(0.5, 0.5, 0.5), COLORTRANSFORM_SRGB_TO_LINEAR);
    EXPECT_EQ(kept.x, 0.5);
    EXPECT_EQ(kept.y, 0.25);
    EXPECT_EQ(kept.z, -1);
    // sRGB 0.5 is about 0.214 in linear light, so a bound of 0.25 tells a real conversion from an
    // unchanged value.
    EXPECT_LT(linear.x, 0.25);
    const auto calls = kxtest::ColorTransformCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, COLORTRANSFORM_NODE_DEFAULT);
    EXPECT_EQ(calls[0].input.y, 0.25);
    EXPECT_EQ(calls[1].output.x, linear.x);
    // A reset host records nothing.
    kxhost::Runtime().Reset();
    EXPECT_TRUE(kxtest::ColorTransformCalls().empty());
    (void)kx::TransformColor(c, COLORTRANSFORM_NODE_DEFAULT);
    // The earlier check shows that the reset cleared the two records. This one, after another
    // transform, shows that it also switched recording off.
    EXPECT_TRUE(kxtest::ColorTransformCalls().empty());
    // Detaches the host so that no table stays attached after the test.
    kx::AttachHost(nullptr);
}

} // namespace
