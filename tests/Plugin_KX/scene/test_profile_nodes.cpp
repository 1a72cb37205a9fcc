/*
 * Tests the profile nodes, which time nested phases of a render. A scope makes its node the
 * calling thread's current one and, on leaving, adds the elapsed time to that node and to the
 * child time of its parent. The fixture gives each test a new table, and the tests read the nodes
 * directly after the scopes have closed. One test runs two threads over a shared table, where the
 * totals are shared but the nesting is per thread. The last one opens no scopes: it writes totals
 * by hand to check the time tokens and the summary text.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "ProfileNodes.h"
#include "SceneCommon.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class ProfileNodesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        table = CreateProfileNodeTable();
        ASSERT_NE(table, nullptr);
    }
    void TearDown() override
    {
        // The call takes the pointer by reference and is expected to null it, which the next line
        // checks.
        DestroyProfileNodeTable(table);
        EXPECT_EQ(table, nullptr);
        PluginFixture::TearDown();
    }
    // Yields until ProfileTimerMs has advanced by at least ms. It can overshoot, so the tests
    // assert lower bounds on times and no upper ones.
    static void Spin(double ms)
    {
        double until = ProfileTimerMs() + ms;
        while (ProfileTimerMs() < until)
            std::this_thread::yield();
    }
    ProfileNodeTable* table = nullptr;
};

} // namespace

TEST_F(ProfileNodesTest, NestedNodesAddChildTime)
{
    ProfileNode* before = CurrentProfileNode();
    {
        ProfileScope frame(table, PROFILE_UPDATE_FRAME);
        EXPECT_EQ(CurrentProfileNode(), &table->nodes[PROFILE_UPDATE_FRAME]);
        for (int i = 0; i < 2; ++i) {
            ProfileScope eval(table, PROFILE_EVALUATE);
            EXPECT_EQ(CurrentProfileNode(), &table->nodes[PROFILE_EVALUATE]);
            EXPECT_EQ(table->nodes[PROFILE_EVALUATE].parent, &table->nodes[PROFILE_UPDATE_FRAME]);
            Spin(2.0);
        }
        EXPECT_EQ(CurrentProfileNode(), &table->nodes[PROFILE_UPDATE_FRAME]);
        Spin(1.0);
    }
    EXPECT_EQ(CurrentProfileNode(), before);
    const ProfileNode& frame = table->nodes[PROFILE_UPDATE_FRAME];
    const ProfileNode& eval = table->nodes[PROFILE_EVALUATE];
    EXPECT_EQ(frame.count, 1);
    EXPECT_EQ(eval.count, 2);
    EXPECT_GE(eval.total, 4.0);
    // Both sides are sums of the same two elapsed times, so they must agree and no wider tolerance
    // is needed.
    EXPECT_DOUBLE_EQ(frame.childTime, eval.total);
    // The extra 1.0 is the spin made directly in the frame scope, outside any child.
    EXPECT_GE(frame.total, frame.childTime + 1.0);
    EXPECT_EQ(eval.childTime, 0.0);
    // The parent link lasts only while the node is open.
    EXPECT_EQ(eval.parent, nullptr);
    EXPECT_GT(eval.lastElapsed, 0.0);

    // The name is set first to show that a reset clears the measurements but keeps the label.
    table->nodes[PROFILE_EVALUATE].name = "Evaluate";
    ResetProfileNodes(table);
    for (const ProfileNode& n : table->nodes) {
        EXPECT_EQ(n.total, 0.0);
        EXPECT_EQ(n.childTime, 0.0);
        EXPECT_EQ(n.count, 0);
        EXPECT_EQ(n.parent, nullptr);
    }
    EXPECT_EQ(table->nodes[PROFILE_EVALUATE].name, "Evaluate");
    EXPECT_EQ(CurrentProfileNode(), nullptr);
}

TEST_F(ProfileNodesTest, WithoutTableNothingIsTimed)
{
    {
        ProfileScope off(nullptr, PROFILE_UPDATE_FRAME);
        EXPECT_EQ(CurrentProfileNode(), nullptr);
    }
    {
        // An index outside the table is reported and times nothing.
        ProfileScope bad(table, kProfileNodeCount);
        // The index is one past the last node. The rejected scope pushes nothing, so the current
        // node stays null.
        EXPECT_EQ(CurrentProfileNode(), nullptr);
    }
    EXPECT_NE(host().ConsoleText().find("Lorvane: Assertion failed"), std::string::npos);
}

TEST_F(ProfileNodesTest, ThreadsKeepTheirOwnStacks)
{
    // Two renders time nested phases at once, on separate tables and on one shared table.
    ProfileNodeTable* other = CreateProfileNodeTable();
    ASSERT_NE(other, nullptr);
    // Holds both threads at the start until each has been created, so that their loops overlap.
    std::atomic<bool> go{false};
    std::atomic<int> wrongParent{0};
    // Each pass nests three scopes: an outer node of its own table, the shared evaluate node, then
    // the output node of its own table. A current node leaking between threads would show as a
    // mismatch, counted here and asserted after the join.
    auto work = [&](ProfileNodeTable* own, int outer) {
        while (!go.load())
            std::this_thread::yield();
        for (int i = 0; i < 200; ++i) {
            ProfileScope a(own, outer);
            ProfileScope shared(table, PROFILE_EVALUATE);
            if (CurrentProfileNode() != &table->nodes[PROFILE_EVALUATE])
                ++wrongParent;
            {
                ProfileScope inner(own, PROFILE_OUTPUT);
                if (CurrentProfileNode() != &own->nodes[PROFILE_OUTPUT])
                    ++wrongParent;
            }
            if (CurrentProfileNode() != &table->nodes[PROFILE_EVALUATE])
                ++wrongParent;
        }
        if (CurrentProfileNode() != nullptr)
            ++wrongParent;
    };
    std::thread t1(work, table, PROFILE_RENDER);
    std::thread t2(work, other, PROFILE_UPDATE_FRAME);
    go = true;
    t1.join();
    t2.join();
    EXPECT_EQ(wrongParent.load(), 0);
    // Two threads with 200 passes each give 400 on the shared node. The outer nodes differ per
    // thread and get 200 each.
    EXPECT_EQ(table->nodes[PROFILE_EVALUATE].count, 400);
    EXPECT_EQ(table->nodes[PROFILE_RENDER].count, 200);
    EXPECT_EQ(other->nodes[PROFILE_UPDATE_FRAME].count, 200);
    EXPECT_EQ(table->nodes[PROFILE_OUTPUT].count + other->nodes[PROFILE_OUTPUT].count, 400);
    // Every pop of the shared node added its time to the parent its own thread had pushed.
    double parents = table->nodes[PROFILE_RENDER].childTime + other->nodes[PROFILE_UPDATE_FRAME].childTime;
    // The same times are summed in different orders on the two sides, so rounding can differ and
    // the comparison needs a tolerance.
    EXPECT_NEAR(parents, table->nodes[PROFILE_EVALUATE].total, 1e-6);
    EXPECT_FALSE(table->nodes[PROFILE_EVALUATE].lock.IsLocked());
    DestroyProfileNodeTable(other);
}

TEST_F(ProfileNodesTest, TimeTokensAndSummary)
{
    // Export time is nodes 0, 2 and 27: 100.4 + 2000 + 10 = 2110.4, cut to 2110. Render time is
    // nodes 23 and 25: 61234 + 5.9 = 61239.9, cut to 61239 and not rounded up. With the 300 of
    // node 26 the frame comes to 63650.3. In the summary the third update figure is the rest of
    // node 2 without node 6: 2000 - 1500 = 500.
    const struct {
        int node;
        double ms;
    } totals[] = {{0, 100.4}, {2, 2000.0}, {6, 1500.0}, {27, 10.0}, {23, 61234.0}, {24, 60000.0}, {25, 5.9}, {26, 300.0}};
    for (const auto& t : totals)
        table->nodes[t.node].total = t.ms;
    // One token already has a value and must be overwritten; the other is unrelated and must
    // survive.
    PathTokenMap tokens{{"<rendertime>", "old"}, {"<user>", "kept"}};
    RenderStats::FillTimeTokens(*table, tokens);
    EXPECT_EQ(tokens["<exporttime>"], "2110");
    EXPECT_EQ(tokens["<rendertime>"], "61239");
    EXPECT_EQ(tokens["<frametime>"], "63650");
    EXPECT_EQ(tokens["<posttime>"], "5");
    EXPECT_EQ(tokens["<user>"], "kept");

    LogCapture log;
    log.Attach();
    RenderStats::PrintSummary(*table);
    EXPECT_TRUE(log.Has("Summary: Profile: Update:00:02.110 (00:00.100/00:01.500/00:00.500/00:00.010) "
                        "Render:01:01.239 (01:00.000/00:00.005) Output:00:00.300 Total:01:03.650",
                        LW_LOG_DEBUG))
        << (log.Texts().empty() ? "" : log.Texts().back());
}
