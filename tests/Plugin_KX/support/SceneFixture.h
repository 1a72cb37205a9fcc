// A fresh host and core for Scene tests, with the log captured, and fake items and geometry that
// count what the Scene did with them.
#pragma once
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "Scene.h"
#include "SceneCommon.h"
#include "WorkerPool.h"

#include <kxhost/jobs.h>
#include <lw/lwscenetest.h>
#include <lw/lwtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

// What the fake geometry of a test does; reset by the fixture.
struct FakeGeometryBehaviour {
    // Keys listed here make Initialize return false. The lookup runs after BeginUpdate, so it uses
    // the key the geometry holds at that point.
    std::set<uint64_t> failInitialize;
    // Keys listed here make Update return false, which the caller sees as a failed update without
    // an exception.
    std::set<uint64_t> failUpdate;
    std::set<uint64_t> outOfMemory; // Update throws std::bad_alloc
    bool deferred = false;
};
inline FakeGeometryBehaviour& FakeBehaviour()
{
    // A static inside an inline function is one object for the whole program, so the fixture and
    // the fakes see the same switches whichever source file they are compiled into.
    static FakeGeometryBehaviour behaviour;
    return behaviour;
}
inline std::atomic<int>& FakeGeometriesAlive()
{
    // The constructor adds one and the destructor takes one off, so a test can detect leaked
    // geometry. The fixture does not reset this count: a fake left alive by an earlier test in the
    // same process still shows in it.
    static std::atomic<int> alive{0};
    return alive;
}

class FakeGeometry : public SceneGeometry {
public:
    FakeGeometry() { ++FakeGeometriesAlive(); }
    ~FakeGeometry() override { --FakeGeometriesAlive(); }

    bool Initialize(const GeometryUserSet& users, const uint64_t* newKey, SceneUpdateContext&) override
    {
        BeginUpdate(newKey);
        ++initializeCalls;
        // Keeps a copy of the user pointers as they were at this call, for later comparison. The
        // objects behind them are not owned.
        initialUsers.assign(users.begin(), users.end());
        if (FakeBehaviour().deferred)
            flags |= GEOMETRY_DEFERRED;
        return !FakeBehaviour().failInitialize.count(key);
    }
    bool Update(const GeometryUserSet& users, SceneUpdateContext&) override
    {
        ++updateCalls;
        updatedUsers = users.size();
        // Tested before failUpdate, so a key in both sets throws. The call has already been
        // counted by then, so updateCalls includes attempts that end in the exception.
        if (FakeBehaviour().outOfMemory.count(key))
            throw std::bad_alloc();
        return !FakeBehaviour().failUpdate.count(key);
    }
    bool SampleDeformation(const GeometryUserSet&, const std::vector<MotionDeformEntry>& entries,
                           SceneUpdateContext&) override
    {
        // Calls without entries are counted too, though they return false.
        ++sampleCalls;
        return !entries.empty();
    }
    std::string GetCoreName() const override { return "fake" + std::to_string(key); }

    std::atomic<int> initializeCalls{0};
    std::atomic<int> updateCalls{0};
    std::atomic<int> sampleCalls{0};
    size_t updatedUsers = 0;
    std::vector<TrackedObject*> initialUsers;
};

inline SceneGeometry* MakeFakeGeometry()
{
    return kx::New<FakeGeometry>();
}

// An item that holds a reference on its geometry, as instances do.
class FakeItem : public SceneItem {
public:
    explicit FakeItem(SceneGeometry* g = nullptr, std::atomic<int>* destroyed = nullptr)
        : geometry(g), destroyedCounter(destroyed)
    {
        // Matched by the decrement in the destructor: two items on one geometry raise the count by
        // two. The geometry must outlive the item, and assigning another one to the public pointer
        // later would unbalance both counts.
        if (geometry)
            ++geometry->instanceCount;
    }
    ~FakeItem() override
    {
        if (geometry)
            --geometry->instanceCount;
        // The counter belongs to the test and must outlive the item.
        if (destroyedCounter)
            ++*destroyedCounter;
    }
    bool Update(TrackedObject* tracked, SceneUpdateContext&, bool isForced) override
    {
        ++updates;
        lastTracked = tracked;
        forced = isForced;
        return updateResult;
    }
    void UpdateSamples(TrackedObject*, SceneUpdateContext&, uint32_t sampleIndex) override
    {
        ++sampleUpdates;
        lastSample = sampleIndex;
    }
    bool Prepare(TrackedObject*, SceneUpdateContext&) override { return true; }
    size_t GetGeometryCount() const override { return geometry ? 1 : 0; }
    // Agrees with GetGeometryCount: without geometry the count is 0 and index 0 gives null.
    SceneGeometry* GetGeometry(size_t index) const override { return index == 0 ? geometry : nullptr; }

    SceneGeometry* geometry;
    std::atomic<int>* destroyedCounter;
    bool updateResult = true;
    int updates = 0;
    int sampleUpdates = 0;
    uint32_t lastSample = 0;
    bool forced = false;
    TrackedObject* lastTracked = nullptr;
};

class SceneFixture : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        // Assigning a fresh value empties all three sets and switches deferred off, so failures
        // asked for by one test do not reach the next.
        FakeBehaviour() = FakeGeometryBehaviour();
        // Clears the factory of every class, so a test starts with only those it installs itself.
        for (int c = 0; c < kGeometryClassCount; ++c)
            SetGeometryFactory(GeometryClass(c), nullptr);
        SetPointCloudSourceCollectors({});
    }
    void TearDown() override
    {
        for (int c = 0; c < kGeometryClassCount; ++c)
            SetGeometryFactory(GeometryClass(c), nullptr);
        SetPointCloudSourceCollectors({});
        // Taken off before the reset and the base teardown, so lines written by those do not reach
        // the capture.
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // Lines at the level that contain the text.
    size_t CountLines(const std::string& text, int level = 0) const
    {
        // Level 0 counts matches of every level.
        size_t n = 0;
        for (const auto& l : log.Lines())
            if (l.text.find(text) != std::string::npos && (level == 0 || l.level == level))
                ++n;
        return n;
    }
    size_t Assertions() const { return log.Assertions(); }

    LogCapture log;
};
