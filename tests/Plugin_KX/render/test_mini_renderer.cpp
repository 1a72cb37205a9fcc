// The mini renderer of the interactive clients: its passes on its own host thread, the change
// level each prepare works out, its answers to the render-context lock and its owner's view.
#include "../support/LogCapture.h"
#include "../support/PluginFixture.h"

#include "MiniRenderer.h"
#include "PreviewChangeSet.h"
#include "RenderContextLock.h"
#include "RenderVideoPost.h"

#include <kx/render.h>
#include <kxhost/kxd.h>
#include <lw/lwrecordtest.h>
#include <lw/lwtest.h>
#include <lw/lwvram.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// The output size of an ordinary pass. The region test expects its clamped values to equal these
// two, and the row buffer check repeats the height as the literal 48, so a new height has to reach
// that check too.
constexpr uint32_t kWidth = 64, kHeight = 48;

// What the plug-in handed the core, one word a kind of call: the scene's calls by name, the
// calls on a shader node by the node's name. Parameter look-ups are left out: they change nothing,
// and the core's own shading asks them too.
std::set<std::string> TranslationCalls(const std::vector<LWTestCall>& calls)
{
    using K = LWTestCallKind;
    static const std::pair<K, const char*> kNames[] = {
        {K::SceneAdd, "SceneAdd"},
        {K::SceneRemoveAll, "SceneRemoveAll"},
        {K::MeshSetVertexData, "MeshSetVertexData"},
        {K::MeshEndPrimitives, "MeshEndPrimitives"},
        {K::MeshSetMaterials, "MeshSetMaterials"},
        {K::MeshSetTransform, "MeshSetTransform"},
        {K::MeshSetFlags, "MeshSetFlags"},
        {K::InstanceSetMesh, "InstanceSetMesh"},
        {K::InstanceSetTransform, "InstanceSetTransform"},
        {K::InstanceSetFlags, "InstanceSetFlags"},
        {K::LightNew, "LightNew"},
        {K::LightDelete, "LightDelete"},
        {K::LightSetTransform, "LightSetTransform"},
        {K::CameraNew, "CameraNew"},
        {K::CameraDelete, "CameraDelete"},
        {K::CameraSetTransform, "CameraSetTransform"},
        {K::CameraSetImageSizeAndRegion, "CameraSetImageSizeAndRegion"},
        {K::CameraSetFieldOfView, "CameraSetFieldOfView"},
        {K::SetGlobalEnvironmentShader, "SetGlobalEnvironmentShader"},
        {K::SetGlobalVolumeShader, "SetGlobalVolumeShader"},
    };
    // A node released within the record may be gone: only the others are asked their names.
    std::set<const LWShaderNode*> released;
    // The whole record is read for releases before any word is made: a call on a node can stand
    // earlier in the record than its release, and the node is gone by then for both.
    for (const LWTestCall& call : calls)
        if (call.kind == K::NodeRelease)
            released.insert(call.node);
    // A set drops order and repeats, so three SceneAdd calls leave one word and the tests compare
    // only which kinds of call took place.
    std::set<std::string> words;
    for (const LWTestCall& call : calls) {
        if (call.kind == K::ParameterIndex || call.kind == K::InputIndex)
            continue;
        // A kind in the table is named by its kind even if the call carries a node. A NodeRelease
        // is not in the table, so with its node set it comes out as "released node".
        const auto* named = std::find_if(std::begin(kNames), std::end(kNames),
                                         [&](const auto& n) { return n.first == call.kind; });
        if (named != std::end(kNames))
            words.insert(named->second);
        else if (call.node && released.count(call.node))
            words.insert("released node");
        else if (call.node)
            words.insert(std::string("node ") + (call.node->GetName() ? call.node->GetName() : ""));
        else
            words.insert("call " + std::to_string(int(call.kind)));
    }
    return words;
}

// The owner of a mini renderer: counts blocks and keeps the status texts.
class TestOwner final : public PreviewRenderer {
public:
    // The block lock and the status lock are separate mutexes. std::mutex is not recursive, so a
    // status sent between Lock and Unlock would block on itself if OnStatus used this one.
    void Lock() override { m_mutex.lock(); }
    void Unlock() override { m_mutex.unlock(); }
    void WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block) override
    {
        PreviewRenderer::WriteBlock(record, name, block);
        // Counted after the base class has taken the block. The counter is atomic because blocks
        // arrive while the test's own thread may read it.
        ++blocks;
    }
    void OnStatus(const char* text, float percentage) override
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_texts.push_back(text);
        // A text at exactly 0 goes into both lists, so m_startTexts holds a part of m_texts in the
        // same order.
        if (percentage == 0.0f)
            m_startTexts.push_back(text);
    }
    // The texts of the pass's own steps (the core's progress comes with its percentage).
    std::vector<std::string> StartTexts() const
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        // A copy made under the lock, so a test can search it while the pass goes on adding texts.
        return m_startTexts;
    }
    MiniRenderer* GetMiniRenderer() override { return renderer; }
    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        return m_texts;
    }
    void ClearTexts()
    {
        std::lock_guard<std::mutex> lock(m_statusMutex);
        m_texts.clear();
        m_startTexts.clear();
    }

    // Not owned. It is null until the fixture has built the mini renderer, whose constructor needs
    // this owner first.
    MiniRenderer* renderer = nullptr;
    std::atomic<int> blocks{0};

private:
    std::mutex m_mutex;
    // Mutable so that the const getters can lock it.
    mutable std::mutex m_statusMutex;
    std::vector<std::string> m_texts;
    std::vector<std::string> m_startTexts;
};

// A holder of the render context that never gives way.
class Holder final : public RenderContextClient {
public:
    // Holder(true) is exclusive and running, which makes RenderPass answer 2 at once.
    // Holder(false, false) passes CanLockRenderContext and is refused only later, in the pass's
    // thread.
    explicit Holder(bool exclusive, bool running = true) : m_exclusive(exclusive), m_running(running) {}
    // The wait has to stand in this destructor: in the base class's destructor the overrides and
    // the two flags would already be gone for a call still under way.
    ~Holder() override { WaitForLockCalls(); }
    bool IsExclusive() override { return m_exclusive; }
    void Stop() override {}
    bool IsRunning() override { return m_running; }

private:
    bool m_exclusive;
    bool m_running;
};

// Builds one mini renderer per test around the cube scene. A test goes through Start, Prepare and
// RenderPass: Prepare works out the job and the frame info, RenderPass carries them out on the
// thread, and with MINIRENDER_WAIT it returns once the pass has ended. The checks read the job's
// state, the core's render count, the captured log and the owner's texts. Log lines and texts add
// up over the passes of a test, so tests compare with an earlier count or clear the texts first.
class MiniRendererTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        // Attached after BringUp, so the log starts with what the test itself causes.
        log.Attach();
        std::string error;
        ASSERT_TRUE(host().LoadActiveDocument(
            std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/cube.kxd", error))
            << error;
        // The scene's first object has to be the camera; a later test takes the object after it as
        // the cube.
        camera = doc().GetFirstObject();
        ASSERT_TRUE(camera && camera->IsInstanceOf(Ocamera));
        kxhost::View* view = doc().AddView("Perspective");
        // This link makes the scene's camera the one found when no camera selection applies.
        view->GetDataInstance()->SetLink(VIEW_CAMERA, camera);
        owner = std::make_unique<TestOwner>();
        mini = std::make_unique<MiniRenderer>(owner.get());
        owner->renderer = mini.get();
    }
    void TearDown() override
    {
        // The bucket delay and the user break are put back here as well as in the tests, because a
        // failed ASSERT leaves a test before its own reset and the next test would inherit them.
        LWTest_SetRenderBucketDelayMs(0);
        host().SetUserBreak(false);
        // The mini renderer goes before the owner it points to. The log sink is removed last, so
        // it is still there for messages from the shutdown, but no longer attached when the
        // fixture's members are destroyed.
        mini.reset();
        owner.reset();
        LW_Log_RemoveSink(&log);
        PluginFixture::TearDown();
    }

    static kxhost::Document& doc() { return host().ActiveDocument(); }
    static RenderSize Size(uint32_t w = kWidth, uint32_t h = kHeight)
    {
        return RenderSize::Make(w, h, w, h, 1.0, nullptr);
    }
    // Hands on Prepare's answer: 1 for a prepared pass, 2 while the job is updating, 0 when
    // nothing can be prepared, as without a document or after Reset. The size is read from the
    // fixture at the call, so a test sets it beforehand.
    int Prepare(Int32 flags = 0, bool* changedOut = nullptr, std::function<void()> completion = {})
    {
        // The local starts as false, so a value the caller put into *changedOut does not reach
        // MiniRenderer::Prepare; it is only overwritten afterwards.
        bool changed = false;
        const int r = mini->Prepare(&doc(), size, FRAME_IPR, RENDERCONTEXT_IPR, flags, changed, &changes,
                                    completion);
        if (changedOut)
            *changedOut = changed;
        return r;
    }
    // A render that lasts: many buckets, each delayed (the core renders them in parallel).
    void SlowRenders()
    {
        // Takes effect with the next Prepare, while the delay holds for the core until it is set
        // back to 0.
        size = Size(512, 384);
        LWTest_SetRenderBucketDelayMs(100);
    }
    // A whole pass that the caller waits for.
    void Pass(Int32 flags = 0)
    {
        // A failed ASSERT returns from this helper only; the calling test goes on with its next
        // line.
        ASSERT_EQ(Prepare(flags), 1);
        ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, flags | MINIRENDER_WAIT, nullptr), 1);
    }
    // The number of lines tells how many prepares found something to do: a prepare of an unchanged
    // document adds none.
    std::vector<std::string> PreparedLines() const { return log.Starting("MiniRender: Prepared:"); }
    bool AssertionReported() const
    {
        // Failed assertions of the plug-in show up in the host's console text, not in the captured
        // log.
        return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos;
    }

    LogCapture log;
    RenderSize size = Size();
    // Belongs to the document; the fixture only points to it.
    HostObject* camera = nullptr;
    // Declared before the mini renderer, so even without TearDown's resets the members would be
    // destroyed in the right order, the mini renderer first.
    std::unique_ptr<TestOwner> owner;
    std::unique_ptr<MiniRenderer> mini;
    PreviewChangeSet changes;
};

} // namespace

TEST_F(MiniRendererTest, AFullPassRendersTheDocumentIntoTheOwner)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
    // The core's count is not reset per test, so each test compares with the value it read
    // beforehand.
    const int renders = LWTest_RenderCount();
    Pass();
    EXPECT_EQ(LWTest_RenderCount(), renders + 1);
    EXPECT_GT(owner->blocks.load(), 0);
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
    EXPECT_FALSE(mini->IsThreadRunning());
    // At least 64 * 48 = 3072, one entry for each pixel of the output.
    EXPECT_GE(mini->GetRowBufferSize(), kWidth * 48);
    EXPECT_EQ(mini->GetRowBufferKind(), 3u);
    // The first pass translates everything.
    ASSERT_EQ(PreparedLines().size(), 1u);
    // The leading blank and the closing bracket pin "Full" as a whole word and as the last of the
    // listed reasons.
    EXPECT_NE(PreparedLines()[0].find(" Full]"), std::string::npos) << PreparedLines()[0];
    // PLvl is the level still open from before and Lvl the one this prepare chose. Both are 3,
    // since nothing has been translated yet.
    EXPECT_NE(PreparedLines()[0].find("PLvl:3 Lvl:3"), std::string::npos) << PreparedLines()[0];
    const std::vector<std::string> texts = owner->StartTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Updating"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Rendering"), texts.end());
    // The pass ends with an empty text, which takes "Rendering" off the owner's status.
    EXPECT_EQ(owner->Texts().back(), "");
    PathTokenMap tokens;
    mini->CopyResultMap(tokens);
    EXPECT_TRUE(tokens.count("<rendertime>"));
    EXPECT_FALSE(AssertionReported());
}

TEST_F(MiniRendererTest, PrepareWhileUpdatingAnswersBusyAndChangesNothing)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    Pass();
    // The state is set by hand, so the busy answer is met without having to catch a running thread
    // in its update.
    mini->GetJob()->SetState(MINIRENDER_UPDATING);
    bool changed = true;
    // Called directly, not through the helper, so the true above reaches Prepare and shows that a
    // busy answer leaves it standing.
    EXPECT_EQ(mini->Prepare(&doc(), Size(), FRAME_IPR, RENDERCONTEXT_IPR, 0, changed, &changes, {}), 2);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(mini->IsPreparing());
    EXPECT_TRUE(mini->IsBusy());
    // Back to idle first, so that the 0 of the next call comes from the missing document and is
    // not hidden by the busy answer 2.
    mini->GetJob()->SetState(MINIRENDER_IDLE);
    // Without render settings nothing is prepared.
    EXPECT_EQ(mini->Prepare(nullptr, Size(), FRAME_IPR, RENDERCONTEXT_IPR, 0, changed, &changes, {}), 0);
}

TEST_F(MiniRendererTest, RenderPassAnswersByJobAndLock)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    EXPECT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 0); // nothing prepared

    // A final render holds the lock; a caller that holds it for the pass is not asked about it.
    Holder finalRender(true);
    Int64 token = LockRenderContext(&finalRender, RENDERCONTEXT_RENDER, nullptr);
    ASSERT_NE(token, -1);
    ASSERT_EQ(Prepare(MINIRENDER_CALLER_HOLDS), 1);
    // The refusal comes before a thread is started and leaves the prepared pass in place: the call
    // with MINIRENDER_CALLER_HOLDS below runs it without another Prepare.
    EXPECT_EQ(mini->RenderPass(RENDERCONTEXT_PREVIEW, MINIRENDER_WAIT, nullptr), 2);
    const int renders = LWTest_RenderCount();
    EXPECT_EQ(mini->RenderPass(RENDERCONTEXT_PREVIEW, MINIRENDER_CALLER_HOLDS | MINIRENDER_WAIT, nullptr), 1);
    EXPECT_EQ(LWTest_RenderCount(), renders + 1);
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
    // Given back before the next pass, which asks for the lock itself, and before the holder goes
    // out of scope.
    UnlockRenderContext(token);

    // The pass is consumed: the next one needs a new prepare.
    EXPECT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
}

TEST_F(MiniRendererTest, PendingChangesLastUntilAPassUpdatedWithThatCounter)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    EXPECT_TRUE(mini->HasPendingChanges());
    Pass();
    EXPECT_FALSE(mini->HasPendingChanges());
    // Moves the change counter past the one the last pass updated with, which is what makes
    // changes pending again.
    mini->Invalidate();
    EXPECT_TRUE(mini->HasPendingChanges());

    // A pass whose update is broken off leaves the change pending.
    ASSERT_EQ(Prepare(), 1);
    // Set between Prepare and RenderPass, so the break meets the pass in its update. RenderPass
    // still answers 1, because the pass was started; only the state tells that it was aborted.
    host().SetUserBreak(true);
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    host().SetUserBreak(false);
    EXPECT_EQ(mini->GetState(), MINIRENDER_ABORTED);
    EXPECT_TRUE(mini->HasPendingChanges());

    Pass();
    EXPECT_FALSE(mini->HasPendingChanges());

    // Options: an equal record is no change.
    IprOptions options = mini->GetOptions();
    EXPECT_FALSE(mini->SetOptions(options));
    EXPECT_FALSE(mini->HasPendingChanges());
    // One differing field is enough for SetOptions to answer true and leave a change pending.
    options.undersampling = 2;
    EXPECT_TRUE(mini->SetOptions(options));
    EXPECT_TRUE(mini->HasPendingChanges());
    // Clears the pending change without a pass.
    mini->MarkUpToDate();
    EXPECT_FALSE(mini->HasPendingChanges());
}

TEST_F(MiniRendererTest, IdleAbortLogsNothingAndSendsAnEmptyStatus)
{
    owner->ClearTexts();
    // Nothing was started here. The exact comparison of the texts below also fails if a second
    // status is sent.
    mini->Abort();
    EXPECT_TRUE(log.Starting("MiniRender:").empty());
    EXPECT_EQ(owner->Texts(), std::vector<std::string>{""});
}

TEST_F(MiniRendererTest, AnUnchangedPrepareAfterAPassOnlyRenders)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    Pass();
    const size_t lines = PreparedLines().size();
    bool changed = true;
    ASSERT_EQ(Prepare(0, &changed), 1);
    EXPECT_FALSE(changed);
    // LIGHT is level 1 in the log lines, the lowest level a prepare gives in these tests; the job
    // and the frame info have to agree on it.
    EXPECT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_LIGHT);
    EXPECT_EQ(mini->GetFrameInfo()->updateLevel, MINIRENDER_LEVEL_LIGHT);
    EXPECT_EQ(PreparedLines().size(), lines);
    EXPECT_FALSE(mini->GetJob()->resume);
    // Its pass renders again and translates nothing: it only places the camera again; the default
    // light and the global shaders the core holds are left as they are.
    const std::set<std::string> reapplied{"CameraSetFieldOfView", "CameraSetImageSizeAndRegion",
                                          "CameraSetTransform"};
    const int renders = LWTest_RenderCount();
    // Recording stays on for the three passes below. Each take empties the record, so a comparison
    // sees only its own pass: the light's calls of the second pass must not turn up in the third.
    LWTest_SetCallRecording(true);
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    EXPECT_EQ(LWTest_RenderCount(), renders + 1);
    EXPECT_EQ(TranslationCalls(LWTest_TakeRecordedCalls()), reapplied);

    // A moved camera is a change of the camera, not of the scene.
    camera->SetMl(Matrix{Vector(10, 0, -600), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)});
    ASSERT_EQ(Prepare(0, &changed), 1);
    EXPECT_TRUE(changed);
    ASSERT_EQ(PreparedLines().size(), lines + 1);
    EXPECT_NE(PreparedLines().back().find(" Camera"), std::string::npos) << PreparedLines().back();
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    // The default light looks along the view, so it turns with the camera.
    std::set<std::string> turned = reapplied;
    // The sets are compared for equality, so any further translation call in the camera's pass
    // fails the test.
    turned.insert({"LightSetTransform", "node IPR:__LWKX Default Light.Shader"});
    EXPECT_EQ(TranslationCalls(LWTest_TakeRecordedCalls()), turned);

    // A moved object is a change of the scene: its pass hands the core the new place and nothing
    // else of it (the one instance of a mesh moves with the mesh's transform).
    HostObject* cube = camera->GetNext();
    ASSERT_NE(cube, nullptr);
    cube->SetMl(Matrix{Vector(50, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)});
    changed = false;
    ASSERT_EQ(Prepare(0, &changed), 1);
    // A moved object raises the level above LIGHT but does not ask for the full translation.
    EXPECT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_TRANSFORMS);
    EXPECT_TRUE(changed);
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    std::set<std::string> moved = TranslationCalls(LWTest_TakeRecordedCalls());
    LWTest_SetCallRecording(false);
    // The camera's calls come with every one of these passes; without them only the calls for the
    // moved cube are left to compare.
    for (const std::string& word : reapplied)
        moved.erase(word);
    EXPECT_TRUE(moved == std::set<std::string>{"MeshSetTransform"} || moved == std::set<std::string>{"InstanceSetTransform"})
        << ::testing::PrintToString(moved);
}

TEST_F(MiniRendererTest, APassAbortedInItsUpdateLeavesItsLevelToTheNextPrepare)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    ASSERT_EQ(Prepare(), 1);
    ASSERT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_FULL);
    host().SetUserBreak(true);
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    host().SetUserBreak(false);
    EXPECT_EQ(mini->GetState(), MINIRENDER_ABORTED);
    // previousState keeps the step in which the abort came. After UPDATING the next prepare is
    // full and does not resume; after RENDERING, in the test below, it is level LIGHT and resumes.
    EXPECT_EQ(mini->GetJob()->previousState.load(), MINIRENDER_UPDATING);

    bool changed = false;
    ASSERT_EQ(Prepare(0, &changed), 1);
    EXPECT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_FULL);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(mini->GetJob()->resume);
}

TEST_F(MiniRendererTest, APassAbortedWhileRenderingResumes)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    // The first pass at the slow size but undelayed: only the second one is to be caught rendering.
    size = Size(512, 384);
    Pass();
    SlowRenders();
    ASSERT_EQ(Prepare(), 1);
    // Without MINIRENDER_WAIT the call returns while the thread is still at work.
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, 0, nullptr), 1);
    // Once there is a first result the update is over, so the abort below is sure to strike while
    // rendering.
    mini->WaitForFirstResult(20000);
    EXPECT_EQ(mini->GetState(), MINIRENDER_RENDERING);
    // Abort returns only when the thread has ended, so the state can be read right after it.
    mini->Abort();
    LWTest_SetRenderBucketDelayMs(0);
    EXPECT_FALSE(mini->IsThreadRunning());
    EXPECT_EQ(mini->GetState(), MINIRENDER_ABORTED);
    EXPECT_EQ(mini->GetJob()->previousState.load(), MINIRENDER_RENDERING);
    EXPECT_TRUE(log.Has("MiniRender: Abort Requested"));
    EXPECT_EQ(log.Starting("MiniRender: Aborted (").size(), 1u);

    bool changed = false;
    ASSERT_EQ(Prepare(0, &changed), 1);
    // The document is the same, yet picking up an interrupted pass counts as a change and writes a
    // "Prepared" line.
    EXPECT_TRUE(changed);
    EXPECT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_LIGHT);
    EXPECT_TRUE(mini->GetJob()->resume);
    const std::string line = PreparedLines().back();
    EXPECT_NE(line.find(" Scan"), std::string::npos) << line;
    EXPECT_EQ(line.find(" Full"), std::string::npos) << line;
    // The interrupted pass had finished its update (level 0).
    EXPECT_EQ(line.substr(line.size() - std::string(" [Resume] PLvl:0 Lvl:1").size()), " [Resume] PLvl:0 Lvl:1")
        << line;

    // Cleared so that the two searches below see only the resumed pass, which announces neither
    // step.
    owner->ClearTexts();
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    const std::vector<std::string> texts = owner->StartTexts();
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Rendering"), texts.end());
    EXPECT_EQ(std::find(texts.begin(), texts.end(), "Updating"), texts.end());
    EXPECT_TRUE(LWTest_LastRender().flagB);
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
}

TEST_F(MiniRendererTest, WithoutFastModeEveryPrepareIsForcedAndFull)
{
    // Start gets 0 while the prepares still pass FRAME_IPR, so it is the flags of Start that
    // decide about the fast mode.
    ASSERT_TRUE(mini->Start(0));
    // The first pass is full in any mode; it is the second one, on an unchanged document, that
    // shows the difference.
    for (int i = 0; i < 2; ++i) {
        Pass();
        EXPECT_EQ(mini->GetFrameInfo()->updateLevel, MINIRENDER_LEVEL_FULL);
        const std::string line = PreparedLines().back();
        // The brackets pin the whole list, so one more or one fewer reason fails, as does another
        // order.
        EXPECT_NE(line.find("Res:[NoFast Forced Scan Camera XForm Full]"), std::string::npos) << line;
    }
    EXPECT_EQ(PreparedLines().size(), 2u);
}

TEST_F(MiniRendererTest, PrepareOnlyReachesRenderingWithoutACoreRender)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    const int renders = LWTest_RenderCount();
    ASSERT_EQ(Prepare(MINIRENDER_PREPARE_ONLY), 1);
    // The pass waits as for 0x01.
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_PREPARE_ONLY, nullptr), 1);
    EXPECT_FALSE(mini->IsThreadRunning());
    EXPECT_EQ(LWTest_RenderCount(), renders);
    // A wait of 0.0 only asks whether the event is set. Both are set although the core rendered
    // nothing, so nobody waiting for a first result is left hanging.
    EXPECT_TRUE(mini->GetThread()->PreparedEvent().Wait(0.0));
    EXPECT_TRUE(mini->GetThread()->FirstResultEvent().Wait(0.0));
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
    EXPECT_FALSE(mini->HasPendingChanges());
    // The update was done: the next prepare of the unchanged document only renders.
    bool changed = true;
    ASSERT_EQ(Prepare(0, &changed), 1);
    EXPECT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_LIGHT);
}

TEST_F(MiniRendererTest, ARefusedLockInTheThreadSignalsPreparedAndEndsAborted)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    int completions = 0;
    // The completion has to be called exactly once even though this pass never gets to render. The
    // counter is captured by reference and outlives the pass because RenderPass waits.
    ASSERT_EQ(Prepare(0, nullptr, [&] { ++completions; }), 1);
    // A holder that may be stopped but whose thread has not started: a request gets through the
    // lock's rules and is still refused.
    Holder notStarted(false, false);
    Int64 token = LockRenderContext(&notStarted, RENDERCONTEXT_PREVIEW, nullptr);
    ASSERT_NE(token, -1);
    // Shows that the refusal below does not come from RenderPass's own check beforehand but from
    // the thread's request.
    ASSERT_TRUE(CanLockRenderContext(RENDERCONTEXT_IPR));
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    // Prepared is signalled on the refused path too; a caller waiting for it would otherwise never
    // wake.
    EXPECT_TRUE(mini->GetThread()->PreparedEvent().Wait(0.0));
    EXPECT_EQ(mini->GetState(), MINIRENDER_ABORTED);
    EXPECT_EQ(mini->GetJob()->previousState.load(), MINIRENDER_UPDATING);
    EXPECT_EQ(completions, 1);
    UnlockRenderContext(token);
}

TEST_F(MiniRendererTest, ARegionWiderThanTheOutputIsClamped)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    // Hides the fixture's size, so the helper would not pass it on; Prepare is therefore called
    // directly, here without a change set and without a completion.
    RenderSize size = Size();
    size.regionX = 200;
    size.regionWidth = 500;
    size.regionY = 10;
    size.regionHeight = 400;
    bool changed = false;
    ASSERT_EQ(mini->Prepare(&doc(), size, FRAME_IPR, RENDERCONTEXT_IPR, 0, changed, nullptr, {}), 1);
    const RenderSize& kept = mini->GetFrameInfo()->frameSize;
    // Each value is cut on its own to the output of 64 x 48: x from 200 to 64, the width from 500
    // to 64, the height from 400 to 48. The y of 10 lies within and stays.
    EXPECT_EQ(kept.regionX, kWidth);
    EXPECT_EQ(kept.regionWidth, kWidth);
    EXPECT_EQ(kept.regionY, 10u);
    EXPECT_EQ(kept.regionHeight, kHeight);
    EXPECT_EQ(mini->GetJob()->renderSettings.GetInt32(RENDERSETTING_WIDTH), Int32(kWidth));
}

TEST_F(MiniRendererTest, ADocumentReplacedBeforeTheThreadStartsIsNotRendered)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    ASSERT_EQ(Prepare(), 1);
    // The context is locked by the test and handed over with MINIRENDER_CALLER_LOCKED; the pass
    // gives the lock back even though it renders nothing.
    ASSERT_NE(mini->LockContext(RENDERCONTEXT_IPR), -1);
    EXPECT_TRUE(IsRenderContextLocked());
    host().SetActiveDocument(nullptr);
    const int renders = LWTest_RenderCount();
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_CALLER_LOCKED | MINIRENDER_WAIT, nullptr), 1);
    EXPECT_EQ(LWTest_RenderCount(), renders);
    EXPECT_FALSE(IsRenderContextLocked());
    // The dropped pass ends idle, not aborted, and its changes stay pending for a later one.
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
    EXPECT_TRUE(mini->HasPendingChanges());
    EXPECT_FALSE(AssertionReported());
}

TEST_F(MiniRendererTest, LockContextIsRefusedWhileTheThreadRuns)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    Pass();
    SlowRenders();
    ASSERT_EQ(Prepare(), 1);
    ASSERT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, 0, nullptr), 1);
    mini->WaitForFirstResult(20000);
    ASSERT_EQ(mini->GetState(), MINIRENDER_RENDERING);
    EXPECT_EQ(mini->LockContext(RENDERCONTEXT_IPR), -1);
    // A prepare that initialises takes the locks the other way round: it ends the thread first.
    mini->GetJob()->lock.Lock();
    mini->GetJob()->needsInit = true;
    mini->GetJob()->lock.Unlock();
    // Prepare returns with the thread ended although the slow pass was not done. This is the one
    // place in these tests where a reported assertion is expected.
    ASSERT_EQ(Prepare(), 1);
    EXPECT_TRUE(AssertionReported());
    EXPECT_FALSE(mini->IsThreadRunning());
    // The new context's scene is empty: the pass after the initialisation is full.
    EXPECT_EQ(mini->GetJob()->level, MINIRENDER_LEVEL_FULL);
    LWTest_SetRenderBucketDelayMs(0);
    EXPECT_EQ(mini->RenderPass(RENDERCONTEXT_IPR, MINIRENDER_WAIT, nullptr), 1);
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
}

TEST_F(MiniRendererTest, ResetLeavesTheJobDeadUntilTheNextStart)
{
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    Pass();
    mini->Reset();
    EXPECT_EQ(mini->GetState(), MINIRENDER_DEAD);
    // Prepare answers 0 until Start has been called again.
    EXPECT_EQ(Prepare(), 0);
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    mini->RequestRefresh();
    // Read after RequestRefresh and before the pass, so the one further free is shown to happen in
    // the pass and not in the request.
    const int frees = LWTest_StackAllocatorFrees();
    Pass();
    EXPECT_EQ(LWTest_StackAllocatorFrees(), frees + 1);
    EXPECT_TRUE(log.Has("MiniRender: Freeing VRAM"));
    EXPECT_EQ(mini->GetState(), MINIRENDER_IDLE);
}

TEST_F(MiniRendererTest, SettingsChangeOnceForTheSameInputs)
{
    const HostColorProfile srgb = HostColorProfile::SRGB();
    const HostColorProfile linear = HostColorProfile::Linear();
    const Int32 before = mini->GetChangeCounter();
    EXPECT_TRUE(mini->CheckSettingsChanged(&doc(), &srgb, true));
    EXPECT_FALSE(mini->CheckSettingsChanged(&doc(), &srgb, true));
    // Two calls with the same inputs move the counter by one; only the call that answers true
    // counts.
    EXPECT_EQ(mini->GetChangeCounter(), before + 1);
    // The document works linearly: rendering linear into an sRGB target needs a conversion.
    EXPECT_NE(mini->GetColorConversion(), nullptr);
    EXPECT_TRUE(mini->CheckSettingsChanged(&doc(), &linear, true));
    EXPECT_EQ(mini->GetColorConversion(), nullptr);
    EXPECT_EQ(mini->GetJob()->displayGamma, 1.0f);
    doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, false);
    EXPECT_TRUE(mini->CheckSettingsChanged(&doc(), &linear, true));
    // With the linear workflow off the display gamma is 1 / 2.2, about 0.4545, and a conversion is
    // needed even for the linear profile.
    EXPECT_FLOAT_EQ(mini->GetJob()->displayGamma, 0.45454544f);
    EXPECT_NE(mini->GetColorConversion(), nullptr);
    EXPECT_FALSE(mini->CheckSettingsChanged(nullptr, &linear, true));
}

TEST_F(MiniRendererTest, PreviewCameraFollowsTheSelection)
{
    HostView* view = nullptr;
    HostObject* found = nullptr;
    HostString name;
    double matrix[12] = {};
    // Starts at a value the view does not have, so the 0.0 below proves that it was written.
    double viewValue = 1.0;
    double direction[3] = {};
    CameraSelection selection;
    ASSERT_TRUE(FindPreviewCamera(view, found, name, matrix, viewValue, direction, &doc(), selection));
    EXPECT_EQ(found, camera);
    EXPECT_EQ(name.ToUtf8(), "Camera");
    // The position comes first in the twelve values, so index 2 is its z.
    EXPECT_EQ(matrix[2], -600.0);
    EXPECT_EQ(viewValue, 0.0);
    EXPECT_EQ(direction[2], 1.0);

    // The render view looks through its own editor camera.
    kxhost::View* renderView = doc().AddView("Render");
    renderView->GetDataInstance()->SetFloat(VIEW_ROLL, 0.5);
    doc().SetRenderView(renderView);
    selection.mode = CAMERASELECT_RENDER_VIEW;
    selection.document = &doc();
    ASSERT_TRUE(FindPreviewCamera(view, found, name, matrix, viewValue, direction, &doc(), selection));
    EXPECT_EQ(view, renderView);
    EXPECT_EQ(found, renderView->GetEditorCamera());
    EXPECT_EQ(name.ToUtf8(), "Render");
    // The roll set on the render view comes back as the view value, and the name is the view's,
    // not a camera object's.
    EXPECT_EQ(viewValue, 0.5);

    // A camera object; a selection of another document falls back to the active view.
    HostObject* second = doc().AddObject(Ocamera, "Second");
    selection.mode = CAMERASELECT_CAMERA;
    selection.link = HostLink(second->GetMarker());
    ASSERT_TRUE(FindPreviewCamera(view, found, name, matrix, viewValue, direction, &doc(), selection));
    EXPECT_EQ(found, second);
    EXPECT_EQ(name.ToUtf8(), "Second");
    kxhost::Document other;
    // The link to the second camera is still set; it is the foreign document alone that makes the
    // selection fall away.
    selection.document = &other;
    ASSERT_TRUE(FindPreviewCamera(view, found, name, matrix, viewValue, direction, &doc(), selection));
    EXPECT_EQ(found, camera);

    // The mini renderer keeps its own link to the selection.
    selection.document = &doc();
    mini->SetCameraSelection(selection);
    EXPECT_TRUE(mini->HasCameraSelection());
    EXPECT_EQ(mini->GetCameraSelectionDocument(), &doc());
    ASSERT_TRUE(mini->Start(FRAME_IPR));
    ASSERT_EQ(Prepare(), 1);
    EXPECT_EQ(mini->GetFrameInfo()->camera, second);
    EXPECT_FALSE(AssertionReported());
}
