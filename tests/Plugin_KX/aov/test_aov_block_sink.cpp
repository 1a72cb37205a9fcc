// The AOV block sink on its own: core channel configuration per kind, attachment, buffer infos,
// and where each block goes on the denoise and post-processing routes.
#include "support/LogCapture.h"

#include "AOVChannels.h"
#include "PostEffectState.h"
#include "PostEffectsVideoPost.h"
#include "RenderOutput.h"
#include "base/Utils.h"
#include "Scene.h"
#include "base/PixelBuffer.h"

#include <gtest/gtest.h>
#include <kx/host.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace {

// Records what reaches the host side, under a real lock as a host output has.
class RecordingOutput final : public RenderOutput {
public:
    // Keeps a copy of what the tests compare, so no pixel pointer has to outlive the call that
    // delivered it.
    struct Write {
        std::string name;
        uint32_t x, y, width, height, rowLength;
        std::string dataType;
        float first; // the first float of the block, NaN without pixels
        bool colour;
    };
    void Lock() override { m_lock.Lock(); }
    void Unlock() override { m_lock.Unlock(); }
    bool AddLayer(const AOVRecord&, const HostString&, Int32, Int32, void*) override { return true; }
    // Hands out layer numbers 0, 1, 2 and so on; the counter advances even when the caller passes
    // no place for the number.
    bool AddLayerIndexed(const AOVRecord&, const HostString&, Int32, Int32* out, void*) override
    {
        if (out)
            *out = m_next;
        ++m_next;
        return true;
    }
    void WriteBlock(const AOVRecord&, const HostString& name, const BlockRecord& b) override
    {
        // WriteBlock must never be entered with the target's lock held: it takes it itself.
        EXPECT_TRUE(m_lock.TryLock());
        m_lock.Unlock();
        // A mutex apart from the target's lock, because two tests let a second thread deliver a
        // block while the first is still inside the sink.
        std::lock_guard<std::mutex> g(m_mutex);
        // A block without pixels records NaN, which equals nothing, so a check of its first value
        // fails instead of matching by chance.
        writes.push_back({HostToStdString(name), b.x, b.y, b.width, b.height, b.rowLength, b.dataType,
                          b.pixels ? b.pixels[0] : std::nanf(""), b.colorProcessing});
    }
    void DrawBucket(const AOVRecord&, const HostString& name, uint32_t x, uint32_t y, uint32_t, uint32_t) override
    {
        buckets.push_back(HostToStdString(name) + "@" + std::to_string(x) + "," + std::to_string(y));
    }
    // Reads the list without the mutex: call it only when no worker can still be writing.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> out;
        for (const Write& w : writes)
            out.push_back(w.name);
        return out;
    }
    std::vector<Write> writes;
    std::vector<std::string> buckets;

private:
    CoreLock m_lock;
    std::mutex m_mutex;
    Int32 m_next = 0;
};

// An enabled record of the given type, with everything else at its defaults. Tests that need no
// host layer pass false for multiPass.
AOVRecord Aov(Int32 type, bool multiPass = true)
{
    AOVRecord r;
    r.SetType(type);
    r.enabled = true;
    r.multiPassOutput = multiPass;
    return r;
}

class AOVBlockSinkTest : public ::testing::Test {
protected:
    // The runtime is reset before its table is attached, and the core before the log is set up.
    // The level is the most verbose one because a test looks for a message logged at that level.
    void SetUp() override
    {
        kxhost::Runtime().Reset();
        LWTest_Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Log_SetReportingLevel(LW_LOG_DEBUGVERBOSE);
        log.Attach();
    }
    void TearDown() override
    {
        // The channels are released before the core is reset, while the sinks' channel pointers
        // are still good. A test that deletes a sink itself must take it out of the vector, or
        // this loop would release and delete it a second time.
        for (AOVBlockSink*& s : sinks) {
            s->ReleaseChannel(true);
            kx::Delete(s);
        }
        LWTest_Reset();
    }

    // A sink set up as the n-th of its kind, its channel configured.
    AOVBlockSink* Make(const AOVRecord& r, bool beauty = false, DenoiseParams denoise = DenoiseParams(),
                       uint32_t w = 8, uint32_t h = 4)
    {
        AOVBlockSink* s = kx::New<AOVBlockSink>();
        // Stored before Setup, so that TearDown also deletes a sink whose set-up was refused and
        // for which the caller gets null.
        sinks.push_back(s);
        // The fixture's settings, state and scale are read here, so a test must change them before
        // it calls Make. The shared state carries over from sink to sink, which makes the order of
        // calls matter. The last argument is 0; the tests that need a beauty post buffer call
        // Setup themselves with 1.
        if (!s->Setup(r, &output, settings, state, w, h, scale, denoise, &sinks, beauty, false, 0))
            return nullptr;
        return s;
    }

    LogCapture log;
    RecordingOutput output;
    BaseContainer settings;
    AOVChannelState state;
    std::vector<AOVBlockSink*> sinks;
    float scale = 1.0f;
};

// A ramp that rises by 1 per float, four floats to a pixel: 2 x 2 pixels from 0.5 run up to 15.5.
// The base is thus the first float of the block and identifies it in the recorded writes.
std::vector<float> Rgba(uint32_t w, uint32_t h, float base)
{
    std::vector<float> p(size_t(w) * h * 4);
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = base + float(i);
    return p;
}

} // namespace

TEST_F(AOVBlockSinkTest, ConfiguresTheCoreChannelOfItsKind)
{
    // The core must have enough channels before any sink is configured: two material AOVs for the
    // diffuse and AO records, one puzzle matte. The next test leaves this out and sees the
    // configuration fail.
    LW_RenderChannel_SetNumMaterialAOVs(2);
    LW_RenderChannel_SetNumPuzzleMattes(1);
    // Set before the first Make. The world record's scale of (2, 4, 6) becomes (1, 2, 3) with it.
    scale = 2.0f;

    AOVRecord world = Aov(AOV_TYPE_WORLD, false);
    world.scale = Vector(2, 4, 6);
    world.filterType = 1;
    AOVRecord depth = Aov(AOV_TYPE_DEPTH, false);
    depth.depthMode = 1;
    // With this flag off the two depth values below reach the channel as a fixed range, and
    // autoRange reads false.
    depth.depthFlag = false;
    depth.depthRealA = 1.5;
    depth.depthRealB = 20.0;
    AOVRecord puzzle = Aov(AOV_TYPE_PUZZLEMATTE, false);
    puzzle.puzzleMatteMode = 1;
    puzzle.puzzleMatteIdA = 3;
    AOVRecord objectId = Aov(AOV_TYPE_OBJECTID, false);
    objectId.scale = Vector(7, 0, 0);
    AOVRecord diffuse = Aov(AOV_TYPE_DIFFUSELIGHTING, true);
    diffuse.multiPassOutput = false; // no host layer needed for this test
    AOVRecord ao = Aov(AOV_TYPE_AO, false);

    struct Case {
        AOVRecord record;
        const char* dataType;
        bool colour;
        LWRenderChannel* channel;
    };
    // Each index counts within a kind of channel, not within this list: the diffuse and AO records
    // share the material kind and get 0 and 1 in the order they are set up. Changing their order
    // here would swap the expected channels.
    const Case cases[] = {
        {Aov(AOV_TYPE_MAIN, false), "RGBA", true, LW_RenderChannel_GetMain()},
        {world, "POINT", false, LW_RenderChannel_GetWorld(0)},
        {depth, "SCALAR", false, LW_RenderChannel_GetDepth(0)},
        {Aov(AOV_TYPE_MOTIONVECTORS, false), "RGBA", false, LW_RenderChannel_GetMotionVector()},
        {puzzle, "RGBA", false, LW_RenderChannel_GetPuzzleMatte(0)},
        {objectId, "SCALAR", false, LW_RenderChannel_GetObjectID()},
        {diffuse, "RGBA", false, LW_RenderChannel_GetMaterialAOV(0)},
        {ao, "SCALAR", false, LW_RenderChannel_GetMaterialAOV(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataType + std::string(" type ") + std::to_string(c.record.type));
        // Only the main record is set up as the beauty.
        AOVBlockSink* s = Make(c.record, c.record.type == AOV_TYPE_MAIN);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetTarget(), nullptr) << "Setup leaves the target to ConfigureChannel";
        EXPECT_TRUE(s->ConfigureChannel(&output, true));
        EXPECT_EQ(s->GetTarget(), &output);
        EXPECT_EQ(s->GetChannel(), c.channel);
        EXPECT_EQ(s->GetDataTypeName(), c.dataType);
        EXPECT_EQ(s->HasColorBlocks(), c.colour);
        // No record asks for denoising, so configuring must leave the channel's flag off.
        EXPECT_FALSE(c.channel->IsDenoised());
    }
    // The loop checked which channel each sink took; from here on the values written into those
    // channels are read back.
    const LWRenderChannelWorld* w = LW_RenderChannel_GetWorld(0);
    EXPECT_EQ(w->filter.str(), "MINDEPTH");
    EXPECT_EQ(w->scale.x, 1.0f);
    EXPECT_EQ(w->scale.y, 2.0f);
    EXPECT_EQ(w->scale.z, 3.0f) << "divided by the scene scale";
    const LWRenderChannelDepth* d = LW_RenderChannel_GetDepth(0);
    EXPECT_EQ(d->mode.str(), "ZNORMALIZED");
    EXPECT_FALSE(d->autoRange);
    EXPECT_EQ(d->rangeMin, 1.5f);
    EXPECT_EQ(d->rangeMax, 20.0f);
    EXPECT_EQ(LW_RenderChannel_GetPuzzleMatte(0)->source.str(), "OBJECTID");
    EXPECT_EQ(LW_RenderChannel_GetPuzzleMatte(0)->ids[0], 3);
    // Unlike the world scale, this one arrives undivided: 7 stays 7 at a scene scale of 2.
    EXPECT_EQ(LW_RenderChannel_GetObjectID()->scale, 7.0f);
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(0)->aovName.str(), "DIRECTLIGHTING_DIFFUSE");
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(0)->displayName.str(), "DiffuseLighting");
    EXPECT_EQ(LW_RenderChannel_GetMaterialAOV(1)->aovName.str(), "AO_RAW");

    // A material AOV with Multi-Pass takes colour blocks; before allocation the table says so.
    state.AddName(HostString("SpecularLighting"), 0, HOSTCHANNEL_AOV, 5);
    AOVBlockSink* colour = Make(Aov(8, true));
    ASSERT_NE(colour, nullptr);
    // With false the call succeeds without taking a core channel, so the channel stays null and
    // the answer about colour comes from the name added above.
    EXPECT_TRUE(colour->ConfigureChannel(&output, false));
    EXPECT_EQ(colour->GetChannel(), nullptr);
    EXPECT_TRUE(colour->HasColorBlocks());
}

TEST_F(AOVBlockSinkTest, PuzzleMatteOfAnUnknownModeAndChannelsBeyondTheCount)
{
    AOVRecord puzzle = Aov(AOV_TYPE_PUZZLEMATTE);
    puzzle.puzzleMatteMode = 2;
    // Make returns null but has already stored the sink, so TearDown still cleans it up.
    EXPECT_EQ(Make(puzzle), nullptr) << "refused by the set-up";

    // SetUp's reset left the core without material-AOV channels and this test asks for none, so
    // index 0 is already beyond the count.
    AOVBlockSink* diffuse = Make(Aov(AOV_TYPE_DIFFUSELIGHTING, false));
    ASSERT_NE(diffuse, nullptr);
    EXPECT_FALSE(diffuse->ConfigureChannel(&output, true)) << "no material-AOV channel was made";
    EXPECT_EQ(diffuse->GetChannel(), nullptr);
    // A caller need not check for a failed configuration: attaching and delivering on a sink
    // without a channel do nothing, here even with null pixels.
    diffuse->AttachToChannel(nullptr);
    diffuse->OutputBlock(LW_BLOCKSINK_OWN, 0, 0, 0, 1, 1, 1, "RGBA", "FLOAT32", false, nullptr);
    EXPECT_TRUE(output.writes.empty());
}

TEST_F(AOVBlockSinkTest, AttachesWhereItHasSomethingToDo)
{
    AOVBlockSink* depth = Make(Aov(AOV_TYPE_DEPTH, false));
    ASSERT_TRUE(depth && depth->ConfigureChannel(&output, true));
    depth->AttachToChannel(nullptr);
    EXPECT_EQ(LW_RenderChannel_GetDepth(0)->GetNumBlockSinks(), 0u) << "neither Multi-Pass nor Direct";
    EXPECT_FALSE(LW_RenderChannel_GetDepth(0)->IsEnabled());
    // Shared by both sinks below: the call appends, so the main AOV's entry is at index 0 only
    // because the depth AOV added nothing.
    std::vector<RenderViewAOV> infos;
    depth->AppendBufferInfo(infos);
    EXPECT_TRUE(infos.empty());

    AOVBlockSink* main = Make(Aov(AOV_TYPE_MAIN), true);
    ASSERT_TRUE(main && main->ConfigureChannel(&output, true));
    LWRenderChannelMain* channel = LW_RenderChannel_GetMain();
    // Attaching also enables the channel, and ResetOutput below undoes both.
    main->AttachToChannel(nullptr);
    EXPECT_EQ(channel->GetNumBlockSinks(), 1u);
    EXPECT_TRUE(channel->IsEnabled());
    main->AppendBufferInfo(infos);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].name, "Beauty");
    EXPECT_EQ(infos[0].pixelType, 1);

    // The core's block path: a bucket announced and a block pushed reach the host as "Beauty".
    const std::vector<float> px = Rgba(2, 2, 0.5f);
    // The recorder notes a bucket as name@x,y, so this one at x = 2, y = 0 reads "Beauty@2,0".
    channel->NotifyWillRenderBlock(2, 0, 2, 2);
    channel->OutputBlock(2, 0, 2, 2, 2, px.data());
    EXPECT_EQ(output.buckets, (std::vector<std::string>{"Beauty@2,0"}));
    ASSERT_EQ(output.writes.size(), 1u);
    EXPECT_EQ(output.writes[0].name, "Beauty");
    EXPECT_EQ(output.writes[0].first, 0.5f);
    EXPECT_TRUE(output.writes[0].colour);
    EXPECT_EQ(main->GetLastDataTypeIndex(), 1);
    EXPECT_EQ(main->GetLastBitDepthIndex(), 4);

    // Two stages of letting go: ResetOutput detaches the sink and disables the channel but
    // remembers it, while ReleaseChannel also forgets channel and target.
    main->ResetOutput();
    EXPECT_EQ(channel->GetNumBlockSinks(), 0u);
    EXPECT_FALSE(channel->IsEnabled());
    EXPECT_EQ(main->GetChannel(), channel) << "ResetOutput keeps the channel";
    main->ReleaseChannel(true);
    EXPECT_EQ(main->GetChannel(), nullptr);
    EXPECT_EQ(main->GetTarget(), nullptr);
    // Called directly on the sink, since the channel no longer has it in its list; the count must
    // stay at the one earlier write.
    main->OutputBlock(LW_BLOCKSINK_OWN, 0, 0, 0, 2, 2, 2, "RGBA", "FLOAT32", false, px.data());
    EXPECT_EQ(output.writes.size(), 1u) << "a released sink writes nothing";
}

// The channel learns how many sample halves to deliver: the Altus engines compare them for what
// they denoise and for its features; OptiX and AOVs outside the denoise take none.
TEST_F(AOVBlockSinkTest, AltusChannelsAskTheCoreForTheirSampleHalves)
{
    // Being denoised or serving as a feature is enough on its own to ask for the halves; with
    // neither, even an Altus engine gets 0.
    struct Case {
        Int32 engine;
        bool denoise, feature;
        uint32_t subs;
    } cases[] = {
        {DENOISE_ALTUS_SINGLE, true, false, 2}, {DENOISE_ALTUS_DUAL, true, false, 1},
        {DENOISE_OPTIX, true, false, 0},        {DENOISE_ALTUS_SINGLE, false, true, 2},
        {DENOISE_ALTUS_DUAL, false, true, 1},   {DENOISE_ALTUS_SINGLE, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.engine) + (c.denoise ? " denoised" : "") + (c.feature ? " feature" : ""));
        LWRenderChannel* channel = LW_RenderChannel_GetMain();
        channel->SetDenoiseSubBuffers(2); // what an earlier render left
        AOVRecord r = Aov(AOV_TYPE_MAIN);
        r.denoise = c.denoise;
        r.denoiseFeature = c.feature;
        DenoiseParams params;
        params.engine = c.engine;
        AOVBlockSink* main = Make(r, true, params);
        ASSERT_NE(main, nullptr);
        ASSERT_TRUE(main->ConfigureChannel(&output, true));
        // The channel starts each round at 2, so the cases that expect 0 or 1 prove that
        // configuring overwrites the old number and does not merely leave it alone.
        EXPECT_EQ(channel->GetDenoiseSubBuffers(), c.subs);
        // All cases use the one main channel, so it is given back before the next sink takes it.
        // The sink stays in the vector and is released again by TearDown, which therefore has to
        // be harmless.
        main->ReleaseChannel(true);
    }
}

TEST_F(AOVBlockSinkTest, AltusWritesRawBlocksTwiceAndTheDenoisedImageAfterTheRender)
{
    settings.SetBool(RS_DENOISE_SAVE_BUFFERS, true); // the extra buffers are shown in a final render
    AOVRecord r = Aov(AOV_TYPE_MAIN);
    r.denoise = true;
    DenoiseParams altus;
    altus.engine = DENOISE_ALTUS_SINGLE;
    AOVBlockSink* main = Make(r, true, altus);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(main->GetDenoiseBuffer(), nullptr);
    EXPECT_EQ(main->GetDenoiseBuffer()->LayerCount(), 4u);
    ASSERT_EQ(main->SubBuffers().size(), 3u);
    EXPECT_EQ(main->GetBufferInfo().noisyName, "Main_Noisy");
    ASSERT_TRUE(main->ConfigureChannel(&output, true));
    EXPECT_TRUE(LW_RenderChannel_GetMain()->IsDenoised());

    std::vector<RenderViewAOV> infos;
    main->AppendBufferInfo(infos);
    // The image itself and one entry for each of the three sub-buffers, with the noisy one
    // directly after the image.
    ASSERT_EQ(infos.size(), 4u);
    EXPECT_EQ(infos[1].name, "Main_Noisy");

    const std::vector<float> px = Rgba(4, 4, 1.0f);
    // Two tiles of 4 x 4, at x = 0 and x = 4, cover the whole 8 x 4 image; the outer loop runs
    // once.
    for (uint32_t y = 0; y < 4; y += 4)
        for (uint32_t x = 0; x < 8; x += 4)
            main->OutputBlock(LW_BLOCKSINK_OWN, 0, x, y, 4, 4, 4, "RGBA", "FLOAT32", false, px.data());
    // Sub-buffer 1 goes to its own layer only. The five names expected below are two tiles, each
    // written noisy first and then as Beauty, plus this one block.
    main->OutputBlock(LW_BLOCKSINK_OWN, 1, 0, 0, 4, 4, 4, "RGBA", "FLOAT32", false, px.data());
    EXPECT_EQ(output.Names(), (std::vector<std::string>{"Main_Noisy", "Beauty", "Main_Noisy", "Beauty", "Main_V0"}));

    output.writes.clear();
    main->PostProcess(8, 4);
    EXPECT_TRUE(log.Has("AOV: Post-Processing 'Main'", LW_LOG_DEBUGVERBOSE));
    // No other AOV exists in this test, so the denoiser reports the missing feature and still has
    // to deliver an image.
    EXPECT_TRUE(log.Has("Denoise: Diffuse Filter AOV not found"));
    ASSERT_EQ(output.writes.size(), 1u);
    const RecordingOutput::Write& w = output.writes[0];
    EXPECT_EQ(w.name, "Beauty");
    EXPECT_EQ(std::vector<uint32_t>({w.x, w.y, w.width, w.height, w.rowLength}),
              std::vector<uint32_t>({0, 0, 8, 4, 8}));
    // The ramp 1, 2, ... filtered: no longer the first noisy value, and within the input's range.
    EXPECT_GT(w.first, 1.0f) << "the denoised image, not the noisy one";
    // The top of the ramp: 4 x 4 pixels of four floats starting at 1 end at 64.
    EXPECT_LT(w.first, 64.0f);
}

TEST_F(AOVBlockSinkTest, OptiXDuringTheRenderFollowsItsTimeBudget)
{
    struct Case {
        float overhead;
        bool denoisesEachBlock;
    };
    // The overhead is the share of time the denoiser may take during the render: with 0 each block
    // passes through raw, with 1 each of the three triggers a denoise.
    for (const Case c : {Case{0.0f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(c.overhead);
        output.writes.clear();
        // Without these two resets the second round would start from the name table and the core
        // channels that the first one left.
        state.Reset();
        LWTest_Reset();
        AOVRecord r = Aov(AOV_TYPE_MAIN);
        r.denoise = true;
        DenoiseParams optix;
        optix.engine = DENOISE_OPTIX;
        optix.overhead = c.overhead;
        AOVBlockSink* main = Make(r, true, optix);
        ASSERT_NE(main, nullptr);
        ASSERT_EQ(main->SubBuffers().size(), 1u);
        ASSERT_TRUE(main->ConfigureChannel(&output, true));
        const std::vector<float> px = Rgba(4, 4, 2.0f);
        // The same block three times. A raw write keeps its place, x = 4 and width 4, while a
        // denoised one covers the image, x = 0 and width 8, which is how the checks below tell
        // them apart.
        for (int i = 0; i < 3; ++i)
            main->OutputBlock(LW_BLOCKSINK_OWN, 0, 4, 0, 4, 4, 4, "RGBA", "FLOAT32", false, px.data());
        // The raw block goes to "_Noisy" (hidden in a final render without 2004), the Beauty
        // receives the block itself or, when denoised, the whole image.
        ASSERT_EQ(output.writes.size(), 3u);
        for (const auto& w : output.writes) {
            EXPECT_EQ(w.name, "Beauty");
            EXPECT_EQ(w.x, c.denoisesEachBlock ? 0u : 4u);
            EXPECT_EQ(w.width, c.denoisesEachBlock ? 8u : 4u);
        }
        EXPECT_EQ(main->GetThrottle().denoiseCount, c.denoisesEachBlock ? 2 : 0);

        output.writes.clear();
        main->PostProcess(8, 4);
        ASSERT_EQ(output.writes.size(), 1u) << "the post pass always denoises";
        EXPECT_EQ(output.writes[0].width, 8u);
        main->ReleaseChannel(true);
        // Deleted here and not in TearDown, so the vector must be emptied as well: the next
        // round's sink is given this same list and would find a dangling pointer in it.
        kx::Delete(main);
        sinks.clear();
    }
}

TEST_F(AOVBlockSinkTest, OtherWorkersDeliverBlocksWhileOneDenoises)
{
    AOVRecord r = Aov(AOV_TYPE_MAIN);
    r.denoise = true;
    DenoiseParams optix;
    optix.engine = DENOISE_OPTIX;
    optix.overhead = 1.0f;
    AOVBlockSink* main = Make(r, true, optix);
    ASSERT_NE(main, nullptr);
    ASSERT_TRUE(main->ConfigureChannel(&output, true));
    const std::vector<float> px = Rgba(4, 4, 2.0f);

    // The denoiser warns of its missing feature AOVs while it runs: from there a second worker
    // delivers a block of its own, which must get through while the first is still denoising.
    struct SecondWorker final : LWLogSink {
        AOVBlockSink* sink = nullptr;
        const float* pixels = nullptr;
        // Exchanged to true by the first matching message, so later ones, including those that the
        // second worker's own thread might log, return at once and start no further thread.
        std::atomic<bool> started{false};
        std::atomic<bool> finishedInTime{false};
        std::promise<void> done;
        std::thread worker;
        void Output(int, const char* text) override
        {
            if (std::strncmp(text, "Denoise:", 8) != 0 || started.exchange(true))
                return;
            // Taken before the thread starts, and only once, as a promise allows a single
            // get_future.
            std::future<void> finished = done.get_future();
            worker = std::thread([this] {
                sink->OutputBlock(LW_BLOCKSINK_OWN, 0, 0, 0, 4, 4, 4, "RGBA", "FLOAT32", false, pixels);
                done.set_value();
            });
            // Joined by the test: a worker held by the denoise finishes only after this returns.
            finishedInTime = finished.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        }
    } second;
    second.sink = main;
    second.pixels = px.data();
    // The log keeps a pointer to this local object, so it is removed again before the test can
    // leave the scope.
    LW_Log_AddSink(&second);
    main->OutputBlock(LW_BLOCKSINK_OWN, 0, 4, 0, 4, 4, 4, "RGBA", "FLOAT32", false, px.data());
    LW_Log_RemoveSink(&second);
    // Joined before the first ASSERT that could return, because destroying a joinable std::thread
    // ends the program. There is no thread at all if the denoiser logged nothing.
    if (second.worker.joinable())
        second.worker.join();

    ASSERT_TRUE(second.started) << "the denoiser ran";
    EXPECT_TRUE(second.finishedInTime) << "the second worker waited for the denoise";
    // The second block arrived raw (its AOV was being denoised), the first as the denoised image.
    ASSERT_EQ(output.writes.size(), 2u);
    // The raw block comes first because it is delivered while the first call is still inside the
    // denoiser; that call writes its full-width image afterwards.
    EXPECT_EQ(output.writes[0].width, 4u);
    EXPECT_EQ(output.writes[1].width, 8u);
    EXPECT_EQ(main->GetThrottle().denoiseCount, 1) << "one denoise ran; the skipped one costs nothing";
}

TEST_F(AOVBlockSinkTest, OtherWorkersDeliverBlocksWhileThePostPassRunsItsEffects)
{
    // Set up by hand instead of through Make, whose last argument of 0 would give no beauty post
    // buffer.
    AOVBlockSink* main = kx::New<AOVBlockSink>();
    sinks.push_back(main);
    ASSERT_TRUE(main->Setup(Aov(AOV_TYPE_MAIN), &output, settings, state, 8, 4, 1.0f, DenoiseParams(), &sinks, true,
                            false, 1));
    ASSERT_TRUE(main->ConfigureChannel(&output, true));
    LWCamera* camera = LW_Camera_New();
    PostEffectState effects;
    effects.camera = camera;
    effects.active = true;
    // The sink is handed a pointer to the local effects, which in turn point to the camera. Both
    // must stay alive until the call with nulls below takes the pointer back.
    main->SyncCryptomatteNameLists(nullptr, &effects, nullptr, nullptr);
    SetPostEffectsCommandLineFlag(false); // the CPU effects, which say so as they start
    const std::vector<float> px = Rgba(4, 4, 2.0f);
    // Fills the left half of the image during the render; the second worker later brings the right
    // half at x = 4.
    main->OutputBlock(LW_BLOCKSINK_OWN, 0, 0, 0, 4, 4, 4, "RGBA", "FLOAT32", false, px.data());

    // From inside the running effects a second worker delivers a block, which must get through.
    struct SecondWorker final : LWLogSink {
        AOVBlockSink* sink = nullptr;
        const float* pixels = nullptr;
        std::atomic<bool> started{false};
        std::atomic<bool> finishedInTime{false};
        std::promise<void> done;
        std::thread worker;
        void Output(int, const char* text) override
        {
            // Compares the 21 characters of the prefix, so any text may follow it.
            if (std::strncmp(text, "PostEffects: Applying", 21) != 0 || started.exchange(true))
                return;
            std::future<void> finished = done.get_future();
            worker = std::thread([this] {
                sink->OutputBlock(LW_BLOCKSINK_OWN, 0, 4, 0, 4, 4, 4, "RGBA", "FLOAT32", false, pixels);
                done.set_value();
            });
            finishedInTime = finished.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
        }
    } second;
    second.sink = main;
    second.pixels = px.data();
    LW_Log_AddSink(&second);
    // Forgets the write made during the render, so that only the late block and the post pass are
    // counted.
    output.writes.clear();
    main->PostProcess(8, 4);
    LW_Log_RemoveSink(&second);
    if (second.worker.joinable())
        second.worker.join();
    SetPostEffectsCommandLineFlag(true);
    // Withdrawn before the camera is deleted, so the sink is not left with effects that refer to a
    // dead camera.
    main->SyncCryptomatteNameLists(nullptr, nullptr, nullptr, nullptr);
    LW_Camera_Delete(camera);

    ASSERT_TRUE(second.started) << "the effects ran";
    EXPECT_TRUE(second.finishedInTime) << "the second worker waited for the effects";
    // The late block went out as it came and left the effects' buffer alone; the post pass wrote
    // the whole image.
    ASSERT_EQ(output.writes.size(), 2u);
    EXPECT_EQ(output.writes[0].width, 4u);
    EXPECT_EQ(output.writes[1].width, 8u);
    // Pixel 4 is the first one of the late block. It would read 2 if that block had been stored; 0
    // shows the buffer was not changed under the running effects.
    EXPECT_EQ(main->GetBeautyPostBuffer()->GetLayer(0)[4].x, 0.0f);
}

TEST_F(AOVBlockSinkTest, SubBlocksOfAnAOVThatIsNotDenoisedAreIgnored)
{
    AOVBlockSink* main = Make(Aov(AOV_TYPE_MAIN), true);
    ASSERT_TRUE(main && main->ConfigureChannel(&output, true));
    const std::vector<float> px = Rgba(1, 1, 0.0f);
    // Index 2 names a sub-buffer that exists only with denoising. The block must not fall through
    // to the Beauty layer either.
    main->OutputBlock(LW_BLOCKSINK_OWN, 2, 0, 0, 1, 1, 1, "RGBA", "FLOAT32", false, px.data());
    main->PostProcess(8, 4);
    EXPECT_TRUE(output.writes.empty()) << "no post pass without denoising or post effects";
}

TEST_F(AOVBlockSinkTest, BeautyPostBufferCollectsTheImageForThePostPass)
{
    AOVBlockSink* main = kx::New<AOVBlockSink>();
    sinks.push_back(main);
    ASSERT_TRUE(main->Setup(Aov(AOV_TYPE_MAIN), &output, settings, state, 8, 4, 1.0f, DenoiseParams(), &sinks, true,
                            false, 1));
    ASSERT_NE(main->GetBeautyPostBuffer(), nullptr);
    ASSERT_TRUE(main->ConfigureChannel(&output, true));
    // Needed here because the block below comes through the core channel, which passes it on only
    // to attached sinks.
    main->AttachToChannel(nullptr);
    const std::vector<float> px = Rgba(4, 4, 3.0f);
    LW_RenderChannel_GetMain()->OutputBlock(4, 0, 4, 4, 4, px.data());
    // The block was also written to the host as it arrived; clearing leaves the post pass as the
    // only write to count.
    output.writes.clear();
    main->PostProcess(8, 4);
    ASSERT_EQ(output.writes.size(), 1u);
    EXPECT_EQ(output.writes[0].width, 8u);
    // The layer is stored row by row, so index 4 is x = 4, y = 0 and holds the ramp's base of 3.
    // Nothing was delivered for x = 0, which keeps its zero.
    const LWVector4* image = main->GetBeautyPostBuffer()->GetLayer(0);
    EXPECT_EQ(image[4].x, 3.0f) << "the block landed at x = 4";
    EXPECT_EQ(image[0].x, 0.0f);
}
