// The host's job queues and parallel loops, and the core scene's object lists.
#include <gtest/gtest.h>

#include <kx/jobs.h>
#include <kxhost/jobs.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// A fixture that resets the shared host runtime around every test and drives queue creation,
// parallel loops, cancelling and freeing through it, then reads back what the runtime recorded
// about them. The queue and its context are fixture members, so TearDown can free a queue that a
// failed assertion left behind, and it does so before the runtime is reset. The CoreScene test
// stands apart: it uses the core's own test hooks and calls their reset itself.
class JobQueueTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        kx::AttachHost(host().Table());
    }
    void TearDown() override
    {
        if (queue)
            host().JobQueueFree(queue);
        host().Reset();
    }
    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }

    HostJobQueue* queue = nullptr;
    UInt64 context = 0;
};

TEST_F(JobQueueTest, ParallelLoopRunsEveryIndexOnceOnTheWorkers)
{
    queue = host().JobQueueCreate(4, 3, 3, context);
    ASSERT_NE(queue, nullptr);
    EXPECT_NE(context, 0u);
    ASSERT_EQ(kxhost::CreatedJobQueues().size(), 1u);
    EXPECT_EQ(kxhost::CreatedJobQueues()[0].priority, 3);

    for (Int64 count : {Int64(1), Int64(7), Int64(1000)}) {
        // One counter per index shows both a skipped index (0) and a repeated one (2 or more). The
        // counters are atomic because iterations run on several threads, while the set of thread
        // ids needs the mutex.
        std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
        std::mutex mutex;
        std::set<std::thread::id> threads;
        ASSERT_TRUE(kx::ParallelFor(queue, count, 16, [&](Int64 i) {
            ++hits[size_t(i)];
            std::lock_guard<std::mutex> lock(mutex);
            threads.insert(std::this_thread::get_id());
        }));
        for (auto& h : hits)
            EXPECT_EQ(h.load(), 1);
        // The calling thread never runs an iteration itself, not even for a count of 1.
        EXPECT_FALSE(threads.count(std::this_thread::get_id()));
    }
    auto loops = kxhost::ParallelLoops();
    ASSERT_EQ(loops.size(), 3u);
    EXPECT_EQ(loops[2].count, 1000);
    EXPECT_EQ(loops[2].largestChunk, 16); // a worker's share (250) is capped
    // A lower bound only: 1000 / 16 is 62 in integer division, while chunks of at most 16 need at
    // least 63.
    EXPECT_GE(loops[2].chunks, 1000 / 16);
    EXPECT_TRUE(loops[2].onWorkers);
    EXPECT_EQ(loops[1].largestChunk, 1); // 7 items over 4 workers: single items
}

TEST_F(JobQueueTest, LoopsWithoutQueueOrWorkAndLoopsFromAWorker)
{
    EXPECT_FALSE(kx::ParallelFor(nullptr, 3, 16, [](Int64) {}));
    queue = host().JobQueueCreate(2, 4, 3, context);
    int calls = 0;
    // A loop of zero items succeeds without calling the body, whereas a missing queue is reported
    // as false.
    EXPECT_TRUE(kx::ParallelFor(queue, 0, 16, [&](Int64) { ++calls; }));
    EXPECT_EQ(calls, 0);

    // A loop started inside a loop of the same queue runs where it is, instead of waiting for
    // the workers that run it.
    std::atomic<int> inner{0};
    EXPECT_TRUE(kx::ParallelFor(queue, 2, 1, [&](Int64) {
        kx::ParallelFor(queue, 5, 16, [&](Int64) { ++inner; });
    }));
    // Two outer iterations of five inner ones each give 10.
    EXPECT_EQ(inner.load(), 10);

    host().JobQueueCancelAndWait(queue, context);
    EXPECT_EQ(kxhost::LiveJobQueueCount(), 1u);
    host().JobQueueFree(queue);
    // Cleared so that TearDown does not free the same queue again.
    queue = nullptr;
    EXPECT_EQ(kxhost::LiveJobQueueCount(), 0u);
}

TEST_F(JobQueueTest, ProcessorThreadCountCanBeSet)
{
    EXPECT_GE(kx::ProcessorThreadCount(), 1);
    kxhost::SetProcessorThreadCount(6);
    EXPECT_EQ(kx::ProcessorThreadCount(), 6);
    host().Reset();
    // The reset drops the override of 6. hardware_concurrency may return 0 when the count is
    // unknown, hence the floor of 1.
    EXPECT_EQ(host().GetProcessorThreadCount(), Int32(std::max(1u, std::thread::hardware_concurrency())));
}

TEST_F(JobQueueTest, TypeNamesOfBuiltInAndRegisteredTypes)
{
    EXPECT_EQ(host().GetTypeName(Opolygon).ToUtf8(), "Polygon");
    PluginRegistration reg;
    reg.kind = PluginKind::Object;
    reg.id = 1038649;
    reg.name = HostString("Lorvane Proxy");
    ASSERT_TRUE(host().RegisterPlugin(reg));
    EXPECT_EQ(host().GetTypeName(1038649).ToUtf8(), "Lorvane Proxy");
    EXPECT_EQ(host().GetTypeName(42).ToUtf8(), "42");
}

TEST(CoreScene, CountsWhatIsAddedPerFamilyUntilRemoved)
{
    LWTest_Reset();
    LWScene* scene = LW_Scene_New();
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(LWTest_LiveSceneCount(), 1);
    // A made-up address that points at no object, so the scene may list it but the calls below
    // must not look through it.
    auto* any = reinterpret_cast<void*>(uintptr_t(0x1000));
    scene->AddLight(static_cast<LWLight*>(any));
    scene->AddLight(nullptr); // nothing to list
    scene->AddMesh(static_cast<LWMesh*>(any));
    scene->AddMaterialOverride(static_cast<LWInstanceMaterialOverrides*>(any));
    EXPECT_EQ(scene->GetMaterialOverrideCount(), 1); // the index the next override gets
    scene->AddTraceSet(static_cast<LWTraceSet*>(any));
    EXPECT_EQ(scene->GetLightCount(), 1);
    EXPECT_EQ(scene->GetMeshCount(), 1);
    EXPECT_EQ(scene->GetTraceSetCount(), 1);
    EXPECT_EQ(scene->GetProxyCount(), 0);
    scene->RemoveAllLights();
    scene->RemoveAllTraceSets();
    EXPECT_EQ(scene->GetLightCount(), 0);
    EXPECT_EQ(scene->GetTraceSetCount(), 0);
    EXPECT_EQ(scene->GetMeshCount(), 1);
    // The names come in the order of the RemoveAll calls; meshes were not removed and so are
    // missing.
    EXPECT_EQ(LWTest_SceneRemoveAllCalls(), (std::vector<std::string>{"Lights", "TraceSets"}));
    LW_Scene_Delete(scene);
    LW_Scene_Delete(scene); // a second delete is ignored
    EXPECT_EQ(LWTest_LiveSceneCount(), 0);

    LWTest_SetSceneNewFails(true);
    EXPECT_EQ(LW_Scene_New(), nullptr);
    LWTest_Reset();
    LWCamera* camera = LW_Camera_New();
    EXPECT_EQ(LWTest_LiveCameraCount(), 1);
    LW_Camera_Delete(camera);
    EXPECT_EQ(LWTest_LiveCameraCount(), 0);
}

} // namespace
