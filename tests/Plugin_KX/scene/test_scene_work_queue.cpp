/*
 * Runs geometry and item updates through work queues, serially and on a worker pool, against fake
 * geometries and items whose failures can be switched on. A test fills the queue, runs it and
 * reads the finished items from Done(), which keeps them until Clear(). Items refer to geometries,
 * the user set and the context by pointer, so the queue has to be cleared before the geometries
 * are destroyed. Parallel geometry runs also expect the handle of an evaluation thread, for which
 * an idle thread stands in.
 */
#include "support/SceneFixture.h"

#include <kx/thread.h>

#include <memory>
#include <thread>

namespace {

// A thread that only stands for the frame's evaluation thread.
class IdleThread : public HostThread {
protected:
    // Has nothing to do, since the tests need a started thread with a handle and not any work from
    // it.
    void Main() override {}
};

// Owns the pool, the queue and the fake geometries. The processor count is fixed at 4 so that pool
// sizes do not depend on the machine that runs the tests.
class SceneWorkQueueTest : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        kxhost::SetProcessorThreadCount(4);
        ASSERT_TRUE(pool.Create(4));
        ctx.frame = &frame;
    }
    void TearDown() override
    {
        // Goes first because queued and finished items still point to the geometries destroyed in
        // the next step.
        queue.Clear();
        for (auto* g : geometries)
            DestroySceneGeometry(g);
        pool.Terminate();
        SceneFixture::TearDown();
    }

    // count geometries with keys 0 .. count-1, one update item each.
    void Fill(int count)
    {
        // Keys start at 0 on each call, so filling twice without clearing the queue would give two
        // items the same key. All items share the fixture's one user set and context.
        for (int i = 0; i < count; ++i) {
            auto* g = static_cast<FakeGeometry*>(MakeFakeGeometry());
            g->key = uint64_t(i);
            geometries.push_back(g);
            GeometryWorkItem item;
            item.instances = &users;
            item.geometry = g;
            item.context = &ctx;
            queue.Add(item);
        }
    }
    std::vector<std::pair<uint64_t, bool>> Results() const
    {
        std::vector<std::pair<uint64_t, bool>> out;
        for (const auto& item : queue.Done())
            out.emplace_back(item.geometry->key, item.result);
        // Workers may finish in any order. Sorting by key makes the list comparable between a
        // serial and a parallel run.
        std::sort(out.begin(), out.end());
        return out;
    }

    WorkerPool pool{"LWKX ThreadPool"};
    FrameInfo frame;
    SceneUpdateContext ctx;
    GeometryUserSet users;
    SceneWorkQueue queue;
    // Raw pointers that the tests must destroy with DestroySceneGeometry. A test that does so
    // itself also empties this list, or TearDown would destroy them a second time.
    std::vector<SceneGeometry*> geometries;
    IdleThread evaluation;
};

TEST_F(SceneWorkQueueTest, WorkerPoolMakesOneQueueWithAWorkerPerProcessorThread)
{
    auto queues = kxhost::CreatedJobQueues();
    ASSERT_EQ(queues.size(), 1u);
    EXPECT_EQ(queues[0].workers, 4);
    EXPECT_EQ(queues[0].priority, 4);
    EXPECT_TRUE(log.Has("ThreadPool: Creating LWKX ThreadPool Ok", LW_LOG_DEBUGVERBOSE));
    pool.Terminate();
    EXPECT_EQ(kxhost::LiveJobQueueCount(), 0u);
    EXPECT_EQ(CountLines("ThreadPool: Terminating LWKX ThreadPool"), 1u);
    // Ending a pool twice is allowed: the second call logs nothing, so the number of lines stays
    // at 1.
    pool.Terminate();
    EXPECT_EQ(CountLines("ThreadPool: Terminating"), 1u); // nothing left to end
}

TEST_F(SceneWorkQueueTest, AnEmptyQueueRunsSilently)
{
    for (bool parallel : {false, true}) {
        log.Clear();
        // The parallel pass has no evaluation thread either, yet nothing is logged. With no items
        // the run ends before that would be reported.
        EXPECT_TRUE(queue.RunGeometryItems(&pool, parallel, nullptr, "Mesh Creation"));
        EXPECT_TRUE(log.Lines().empty());
        EXPECT_FALSE(pool.busy.load());
    }
    EXPECT_TRUE(kxhost::ParallelLoops().empty());
}

TEST_F(SceneWorkQueueTest, AFailingItemIsReportedAndTheOthersKeepTheirResults)
{
    evaluation.Start("eval");
    for (bool parallel : {false, true}) {
        log.Clear();
        FakeBehaviour().failUpdate = {3};
        Fill(6);
        EXPECT_FALSE(queue.RunGeometryItems(&pool, parallel, evaluation.Handle(), "Mesh Creation"));
        std::string suffix = parallel ? " +" : "";
        EXPECT_TRUE(log.Has("Mesh Creation Begin" + suffix, LW_LOG_DEBUG));
        EXPECT_TRUE(log.Has("Mesh Creation End" + suffix, LW_LOG_DEBUG));
        EXPECT_EQ(log.Starting("Update: Could not execute"),
                  std::vector<std::string>{"Update: Could not execute Mesh Creation for object '3'"});
        auto results = Results();
        ASSERT_EQ(results.size(), 6u);
        // The run as a whole returns false, but the result is kept per item: key 3 is false and
        // the other five are true.
        for (const auto& [key, ok] : results)
            EXPECT_EQ(ok, key != 3) << key;
        // IsEmpty() looks at waiting work, not at finished work. It is true here while Done()
        // still holds six items.
        EXPECT_TRUE(queue.IsEmpty());
        EXPECT_FALSE(pool.busy.load());
        EXPECT_EQ(Assertions(), 0u);
        queue.Clear();
        for (auto* g : geometries)
            DestroySceneGeometry(g);
        geometries.clear();
    }
    evaluation.End();
}

// An update that runs out of memory (on a worker too) fails that geometry alone, named.
TEST_F(SceneWorkQueueTest, AnItemOutOfMemoryFailsNamedAndTheOthersRun)
{
    evaluation.Start("eval");
    for (bool parallel : {false, true}) {
        log.Clear();
        // Key 2 runs out of memory in both passes. The error must name the geometry, and the other
        // three items must still succeed, so the failure may not leave the worker or stop the
        // loop.
        FakeBehaviour().outOfMemory = {2};
        Fill(4);
        EXPECT_FALSE(queue.RunGeometryItems(&pool, parallel, evaluation.Handle(), "Mesh Creation"));
        EXPECT_TRUE(log.Has("Could not create mesh 'fake2': out of memory", LW_LOG_ERROR)) << parallel;
        for (const auto& [key, ok] : Results())
            EXPECT_EQ(ok, key != 2) << key;
        queue.Clear();
        for (auto* g : geometries)
            DestroySceneGeometry(g);
        geometries.clear();
    }
    evaluation.End();
}

TEST_F(SceneWorkQueueTest, SerialAndParallelRunsGiveTheSameResults)
{
    evaluation.Start("eval");
    // The failing keys are spread over the 200 items, so with chunks of at most 16 they fall into
    // different chunks of the parallel run.
    FakeBehaviour().failUpdate = {5, 77, 199};
    std::vector<std::pair<uint64_t, bool>> serial;
    for (bool parallel : {false, true}) {
        Fill(200);
        queue.RunGeometryItems(&pool, parallel, evaluation.Handle(), "Mesh Geometry Update");
        auto results = Results();
        // Exactly one call each shows that the chunks neither overlap nor leave gaps, which the
        // results alone would not reveal for a repeated update.
        for (auto* g : geometries)
            EXPECT_EQ(static_cast<FakeGeometry*>(g)->updateCalls.load(), 1);
        if (!parallel)
            serial = results;
        else
            EXPECT_EQ(results, serial);
        queue.Clear();
        for (auto* g : geometries)
            DestroySceneGeometry(g);
        geometries.clear();
    }
    evaluation.End();
    auto loops = kxhost::ParallelLoops();
    ASSERT_EQ(loops.size(), 1u); // the serial run stayed on this thread
    EXPECT_EQ(loops[0].count, 200);
    EXPECT_LE(loops[0].largestChunk, 16);
    EXPECT_TRUE(loops[0].onWorkers);
}

TEST_F(SceneWorkQueueTest, MisuseIsReportedAndTheRunGoesOn)
{
    // A parallel run without evaluation thread, then a run on a pool another run holds.
    Fill(3);
    // The missing handle is reported once, but all three items run and the call still returns
    // true.
    EXPECT_TRUE(queue.RunGeometryItems(&pool, true, nullptr, "Deformation Update"));
    EXPECT_EQ(Assertions(), 1u);
    EXPECT_EQ(queue.Done().size(), 3u);
    queue.Clear();

    Fill(2);
    // Pretends that another run holds the pool. Execute reports it, does the work anyway and
    // leaves the flag cleared at the end.
    pool.busy = true;
    EXPECT_TRUE(queue.Execute(false, &pool));
    EXPECT_EQ(Assertions(), 2u);
    EXPECT_EQ(queue.Done().size(), 2u);
    EXPECT_FALSE(pool.busy.load());

    // Parallel work without a job queue runs on the calling thread.
    queue.Clear();
    Fill(2);
    // Create() is not called on this pool, so it has no job queue to hand the work to.
    WorkerPool noQueue{"none"};
    EXPECT_TRUE(queue.Execute(true, &noQueue));
    EXPECT_EQ(queue.Done().size(), 2u);
    EXPECT_EQ(Assertions(), 3u);
}

TEST_F(SceneWorkQueueTest, SampleItemsPassTheirDeformationEntries)
{
    Fill(1);
    // Fill is used for its geometry here. The update item it queued is dropped, which is why
    // updateCalls must stay 0.
    queue.Clear();
    std::vector<MotionDeformEntry> entries(1);
    GeometryWorkItem item;
    item.instances = &users;
    item.geometry = geometries[0];
    item.context = &ctx;
    item.mode = WORK_SAMPLE;
    item.sample = &entries;
    queue.Add(item);
    // The same item is changed and added again. The first entry still runs as a sample, so the
    // queue holds its own copy.
    item.mode = 7; // other modes do nothing
    queue.Add(item);
    queue.RunGeometryItems(&pool, false, nullptr, "Deformation Update");
    auto* g = static_cast<FakeGeometry*>(geometries[0]);
    EXPECT_EQ(g->sampleCalls.load(), 1);
    EXPECT_EQ(g->updateCalls.load(), 0);
    EXPECT_TRUE(queue.Done().front().result);
    EXPECT_EQ(GeometryWorkItem().GetObjectName(), "");
    EXPECT_EQ(queue.Done().front().GetObjectName(), "0");
}

TEST_F(SceneWorkQueueTest, ItemWorkUpdatesTheItemsOfTheFrame)
{
    frame.objectSets.resize(kBuiltInItemKinds);
    TrackedObject present, sourceOnly;
    // Items must take over this flag from their tracked object. Item a starts with the flag and
    // has to lose it, while b starts without it and has to gain it.
    sourceOnly.flags = TRACKED_SOURCE_ONLY;
    frame.objectSets[ITEM_LIGHT]["a"] = &present;
    frame.objectSets[ITEM_LIGHT]["b"] = &sourceOnly;
    FakeItem a, b, gone;
    a.name = "a";
    b.name = "b";
    b.updateResult = false;
    // No tracked object named "c" is in the light set, so this item is passed over without an
    // update or a message.
    gone.name = "c";
    a.flags = ITEMFLAG_INITIALISED | ITEMFLAG_SOURCE_ONLY;

    SceneItemWorkQueue items;
    for (FakeItem* item : {&a, &b, &gone})
        items.Add({item, ITEM_LIGHT, &ctx, 0, true, WORK_UPDATE});
    // Returns true even though b's update fails. Unlike the geometry queue, the failure shows in
    // the log and not in the return value.
    EXPECT_TRUE(items.Run(true, &pool));
    EXPECT_TRUE(items.IsEmpty());
    items.Clear();
    items.Add({&a, ITEM_LIGHT, &ctx, 2, false, WORK_SAMPLE});
    EXPECT_TRUE(items.Run(false, &pool));

    EXPECT_EQ(a.updates, 1);
    EXPECT_EQ(a.lastTracked, &present);
    EXPECT_TRUE(a.forced);
    EXPECT_EQ(a.flags, ITEMFLAG_INITIALISED);
    // The flag is carried over although the update of b failed, so a failed update does not hold
    // back the source-only state.
    EXPECT_EQ(b.flags, ITEMFLAG_SOURCE_ONLY);
    EXPECT_EQ(gone.updates, 0);
    EXPECT_EQ(a.sampleUpdates, 1);
    EXPECT_EQ(a.lastSample, 2u);
    EXPECT_EQ(log.Starting("Object '"), std::vector<std::string>{"Object 'b': Update Failed."});
    EXPECT_FALSE(pool.busy.load());
}

} // namespace
