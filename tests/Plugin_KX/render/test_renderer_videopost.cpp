// The render video post's own operations: a new video post, its stored words, the host features
// it keeps, its abort check, the colour decisions of a render, the output rules and bake settings.
#include "RendererFixture.h"

#include "AOVBlockSink.h"
#include "AOVChannels.h"
#include "AOVList.h"
#include "DirectAOVOutput.h"
#include "RenderSettings.h"

#include <json/json.h>
#include <kx/colorprofile.h>
#include <kxhost/customdata.h>
#include <kxhost/kxd.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace {

// These tests run a renderer video post against a live host document and check what it answers,
// stores or decides. The plain fixture below serves the tests that call the video post directly or
// call free functions such as Gamma and GetShaderBakeSettings, which read their input from the
// document's render settings. Input is mostly set by changing the settings container in place and
// calling again, so within a test each step inherits what the earlier ones left there. The second
// fixture, further down, also builds buffers, sinks and channels in that order, because the output
// rules work on finished sinks.
class RendererVideoPostTest : public RendererFixture {};

TEST_F(RendererVideoPostTest, ANewVideoPostHoldsTheBeautyAOVAndTheDefaults)
{
    const AOVRecord& beauty = renderer->defaultAOV;
    EXPECT_EQ(beauty.type, AOV_TYPE_MAIN);
    EXPECT_EQ(beauty.name, HostString("Beauty"));
    EXPECT_TRUE(beauty.enabled);
    EXPECT_TRUE(beauty.multiPassOutput);
    EXPECT_EQ(beauty.dataType, AOV_DATA_RGBA);
    BaseContainer defaults;
    SetRenderSettingDefaults(defaults);
    EXPECT_EQ(Settings(), defaults);
    EXPECT_EQ(renderer->creationCoreVersion, Int32(GetCoreVersionPacked()));
    EXPECT_EQ(Renderer().GetRenderInfo(node), 0x4000);

    // Stored after the host's own data: creation version, current version, two reserved words.
    kxhost::ValueStream stream;
    // A value unlike the current version lets the checks tell the first stored word from the
    // second, and shows that Write and CopyTo carry the field along instead of taking the running
    // version again.
    renderer->creationCoreVersion = 1234;
    ASSERT_TRUE(renderer->Write(node, stream));
    // The size is asserted, not just expected, because the next lines index into the values.
    ASSERT_EQ(stream.Values().size(), 4u);
    EXPECT_EQ(stream.Values()[0].i, 1234);
    EXPECT_EQ(stream.Values()[1].i, Int64(GetCoreVersionPacked()));
    Renderer copy;
    ASSERT_TRUE(renderer->CopyTo(copy, node, nullptr));
    EXPECT_EQ(copy.creationCoreVersion, 1234);
}

// A save leaves out every setting of a loaded video post that holds its default; a load gives
// them back from Init.
TEST_F(RendererVideoPostTest, ASaveWritesOnlyTheSettingsThatDifferFromTheirDefaults)
{
    // Writes the document to text, parses that text as JSON and returns the params of the first
    // renderer video post in the first render settings. The text is handed back too, so that a
    // caller can load it again. A video post without params gives a null value, because the lookup
    // on a const Json::Value does not insert the missing member.
    const auto savedParams = [](kxhost::Document& document, std::string& text) {
        std::string error;
        EXPECT_TRUE(kxhost::WriteDocumentText(document, text, error)) << error;
        Json::Value root;
        std::istringstream in(text);
        EXPECT_TRUE(in >> root);
        for (const Json::Value& vp : root["document"]["renderSettings"][0]["videoPosts"])
            if (vp["type"].asInt() == ID_RENDERER_VIDEOPOST)
                return vp["params"];
        ADD_FAILURE() << "no renderer video post in " << text;
        return Json::Value();
    };
    const auto load = [](const std::string& text) {
        std::string error;
        std::unique_ptr<kxhost::Document> document = kxhost::ReadDocumentText(text, "saved.kxd", error);
        EXPECT_NE(document, nullptr) << error;
        return document;
    };
    // The video post is given with a type and no params, so whatever its container holds after the
    // load was put there by Init.
    std::unique_ptr<kxhost::Document> first = load(R"({"kxd": 1, "document": {"renderSettings": [{"videoPosts": [{"type": )" +
                                                   std::to_string(ID_RENDERER_VIDEOPOST) + "}]}]}}");
    ASSERT_NE(first, nullptr);
    kxhost::Element* post = first->RenderSettingsElement()->VideoPosts().first;
    ASSERT_NE(post, nullptr);
    BaseContainer defaults;
    SetRenderSettingDefaults(defaults);
    ASSERT_EQ(*post->GetDataInstance(), defaults) << "Init wrote the defaults";
    std::string text;
    EXPECT_TRUE(savedParams(*first, text).isNull()) << text;

    // A changed setting and one the defaults do not have are written, and only they.
    post->GetDataInstance()->SetString(RS_AOV_DIRECT_PATH, HostString("D:\\out\\aovs"));
    // Moving the id up by 1000000 gives a setting that SetRenderSettingDefaults does not write.
    // With no default to compare against, it has to be saved.
    post->GetDataInstance()->SetBool(RS_AOV_DIRECT_PATH + 1000000, true);
    const Json::Value params = savedParams(*first, text);
    // JsonCpp returns member names in string order, not numeric order, which is why the larger id
    // is listed first. With an id of 1234, for example, "1001234" sorts before "1234".
    EXPECT_EQ(params.getMemberNames(),
              (std::vector<std::string>{std::to_string(RS_AOV_DIRECT_PATH + 1000000), std::to_string(RS_AOV_DIRECT_PATH)}))
        << params;
    std::unique_ptr<kxhost::Document> again = load(text);
    ASSERT_NE(again, nullptr);
    const kxhost::Element* loaded = again->RenderSettingsElement()->VideoPosts().first;
    ASSERT_NE(loaded, nullptr);
    // Comparing the whole containers covers both halves of the rule: the two changed settings come
    // from the text, the ones left out come from Init.
    EXPECT_EQ(*loaded->GetDataInstance(), *post->GetDataInstance());
    // Saved again unchanged, it writes the same.
    std::string twice;
    savedParams(*again, twice);
    EXPECT_EQ(twice, text);
}

TEST_F(RendererVideoPostTest, TheAOVExchangeMessageReachesTheSettings)
{
    AOVRecord depth;
    depth.SetType(AOV_TYPE_DEPTH);
    // The list goes into the settings container, not into the message, so the reply below can hold
    // an entry only if the handler reads the settings.
    ASSERT_TRUE(WriteAOVList(Settings(), AOVList{depth}));
    BaseContainer get(MSG_AOV_EXCHANGE);
    get.SetInt32(AOVEXCHANGE_ACTION, AOVEXCHANGE_GET);
    // The answer comes back in the container that carried the request, under AOVEXCHANGE_LIST.
    ASSERT_TRUE(renderer->Message(node, 9, &get));
    const BaseContainer* list = get.GetContainer(AOVEXCHANGE_LIST);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Size(), 1u);
    // Other messages keep the host's answer and touch nothing.
    BaseContainer other;
    EXPECT_TRUE(renderer->Message(node, 1, &other));
    EXPECT_EQ(other.Size(), 0u);
}

TEST_F(RendererVideoPostTest, RenderEngineCheckKeepsOnlyTheFeaturesTheRendererOffers)
{
    // The id 300001045 is expected to be unavailable here because its setting has not been
    // switched on yet; the end of the test turns it on.
    const struct {
        Int32 id;
        bool available;
    } cases[] = {{1001010, false}, {1001011, true}, {3, false}, {8, false}, {9, true}, {1001402, false},
                 {1040365, false}, {2, true}, {300001045, false}};
    for (const auto& c : cases)
        EXPECT_EQ(renderer->RenderEngineCheck(node, c.id), c.available) << c.id;
    // This feature follows a setting that is read at the time of the call, so the same video post
    // changes its answer without being set up again.
    Settings().SetBool(RS_FEATURE_300001045, true);
    EXPECT_TRUE(renderer->RenderEngineCheck(node, 300001045));
}

TEST_F(RendererVideoPostTest, IsAbortedLooksAtASuspensionOnlyWhileTheFrameLoopRuns)
{
    // The suspended state alone does not count, since the frame loop is not marked as running yet.
    renderer->holder.SetState(RENDERTHREAD_SUSPENDED);
    EXPECT_FALSE(renderer->IsAborted());
    renderer->renderThreadActive = true;
    EXPECT_TRUE(renderer->IsAborted());
    // A suspension is not remembered: once the state is running again, the answer goes back to
    // false.
    renderer->holder.SetState(RENDERTHREAD_RUNNING);
    EXPECT_FALSE(renderer->IsAborted());
    renderer->aborted = true;
    EXPECT_TRUE(renderer->IsAborted());
    // The aborted flag counts whether or not the frame loop runs, unlike the suspended state.
    renderer->renderThreadActive = false;
    EXPECT_TRUE(renderer->IsAborted());
}

// The rows follow one pattern. A, or B together with C or D, asks for linear output, which sets
// gamma[0] to 1 and gives a linear profile in place of a stored one. An editor or preview render
// ignores that request and gets an sRGB profile. Linear workflow sets both gamma[0] and gamma[2]
// to 1. For "B and D" without linear workflow, gamma[0] is therefore 1 while gamma[2] stays at
// kInv.
TEST_F(RendererVideoPostTest, GammaDecisions)
{
    // About 1/2.2. EXPECT_EQ compares floats exactly, so this literal must be the very float that
    // Gamma returns.
    constexpr float kInv = 0.45454544f;
    using K = HostColorProfile::Kind;
    const struct {
        const char* name;
        bool a, b, c, d, linearWorkflow, editor, preview, stored;
        float gamma0, gamma2;
        bool outputLinear;
        bool hasProfile;
        K kind;
    } cases[] = {
        {"plain, linear workflow", false, false, false, false, true, false, false, false, 1.0f, 1.0f, false, false, K::SRGB},
        {"plain", false, false, false, false, false, false, false, false, kInv, kInv, false, false, K::SRGB},
        {"stored profile", false, false, false, false, false, false, false, true, kInv, kInv, false, true, K::Gamma},
        {"A", true, false, false, false, false, false, false, true, 1.0f, kInv, false, true, K::Linear},
        {"B and C", false, true, true, false, true, false, false, false, 1.0f, 1.0f, true, true, K::Linear},
        {"B and D", false, true, false, true, false, false, false, false, 1.0f, kInv, false, true, K::Linear},
        {"B alone", false, true, false, false, false, false, false, false, kInv, kInv, false, false, K::SRGB},
        {"A in an editor render", true, false, false, false, false, true, false, true, kInv, kInv, false, true, K::SRGB},
        {"A in a preview", true, false, false, false, true, false, true, false, 1.0f, 1.0f, false, true, K::SRGB},
    };
    HostRenderSettings* rs = doc().GetActiveRenderSettings();
    BaseContainer* data = rs->GetDataInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        data->SetBool(RD_LINEAR_A, c.a);
        data->SetBool(RD_ALPHA, c.b);
        data->SetBool(RD_LINEAR_C, c.c);
        data->SetBool(RD_LINEAR_D, c.d);
        // All rows share one container, so a row without a stored profile must remove the one an
        // earlier row left: "B and C" runs straight after "A", which stores one.
        if (c.stored)
            data->Set(RD_COLORPROFILE,
                      HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::WithGamma(1.8f))));
        else
            data->Remove(RD_COLORPROFILE);
        doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, c.linearWorkflow);
        const GammaResult g = Gamma(rs, c.editor, c.preview, HostColorProfile::SRGB(), &doc(), nullptr);
        EXPECT_EQ(g.gamma[0], c.gamma0);
        EXPECT_EQ(g.gamma[1], 2.2f);
        EXPECT_EQ(g.gamma[2], c.gamma2);
        EXPECT_EQ(g.outputLinear, c.outputLinear);
        // The profile is read only when there is one. In rows without a profile the kind in the
        // table is a filler and is not compared.
        ASSERT_EQ(g.hasProfile, c.hasProfile);
        if (c.hasProfile) {
            EXPECT_EQ(g.profile.GetKind(), c.kind);
        }
    }
}

TEST_F(RendererVideoPostTest, BakeSettingsComeFromTheRendererSettings)
{
    auto& s = Settings();
    s.SetInt32(RS_BAKE_WIDTH, 300);
    s.SetInt32(RS_BAKE_HEIGHT, 200);
    s.SetInt32(RS_BAKE_ENV_WIDTH, 1024);
    s.SetInt32(RS_BAKE_ENV_DEPTH, 1);
    s.SetBool(RS_BAKE_REUSE_EXISTING, true);
    // With the setting absent, the worker pool is expected to be on. Without a document, at the
    // end of the test, it is expected to be off.
    s.Remove(RS_BAKE_USE_WORKER_POOL);
    // Depth choices 0, 1 and 2 mean 8, 16 and 32 bits; values outside that range, here 7 and -1,
    // fall back to 8.
    const struct {
        Int32 depth;
        Int32 bits;
    } depths[] = {{0, 8}, {1, 16}, {2, 32}, {7, 8}, {-1, 8}};
    for (const auto& d : depths) {
        s.SetInt32(RS_BAKE_DEPTH, d.depth);
        const ShaderBakeSettings b = GetShaderBakeSettings(&doc(), false);
        EXPECT_EQ(b.bitsPerChannel, d.bits) << d.depth;
        EXPECT_EQ(b.width, 300);
        EXPECT_EQ(b.height, 200);
        EXPECT_TRUE(b.initialiseRender);
        EXPECT_TRUE(b.reuseExisting);
        EXPECT_TRUE(b.useWorkerPool);
        EXPECT_FALSE(b.outputFolder.empty());
    }
    // The environment variant reads its own width, height and depth. The loop left RS_BAKE_DEPTH
    // at -1, which would give 8 bits, so the 16 expected below can only come from
    // RS_BAKE_ENV_DEPTH being 1.
    const ShaderBakeSettings env = GetShaderBakeSettings(&doc(), true);
    EXPECT_EQ(env.width, 1024);
    EXPECT_EQ(env.height, s.GetInt32(RS_BAKE_ENV_HEIGHT, 256));
    EXPECT_EQ(env.bitsPerChannel, 16);

    // Without render settings: the fixed defaults.
    const ShaderBakeSettings none = GetShaderBakeSettings(nullptr, false);
    EXPECT_EQ(none.width, 128);
    EXPECT_EQ(none.height, 128);
    EXPECT_EQ(none.bitsPerChannel, 8);
    EXPECT_FALSE(none.reuseExisting);
    EXPECT_FALSE(none.useWorkerPool);
}

// Direct outputs of AOV mode 2 in a host with a user interface, and deep output without a Main
// AOV that writes a file.
class OutputRulesTest : public RendererFixture {
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        // The AOV must be in the settings before the sinks are created, because
        // CreateAOVBlockSinks takes Settings() as its input.
        WriteDirectDepthAOV();
        renderer->AllocateBuffers(node, render.get(), &doc());
        CreateAOVBlockSinks(renderer->channelState, Settings(), renderer->output, &doc(), renderer->sinks, kWidth,
                            kHeight, FRAME_FINAL, AOVALLOC_MULTILAYER, &renderer->defaultAOV);
        // With no sinks, the tests that expect zero outputs would pass without proving anything.
        ASSERT_FALSE(renderer->sinks.empty());
        renderer->AllocateFrameAOVChannels(true);
    }
    // Runs the output rules afresh on the same sinks and returns how many direct outputs they
    // made. The outputs of the previous call are destroyed first, so a test can call this
    // repeatedly and each count stands for one call.
    size_t Apply(Int32 frameKind, bool renderView = false)
    {
        for (DirectAOVOutput* o : outputs)
            DestroyDirectAOVOutput(o);
        outputs.clear();
        ApplyAOVOutputRules(renderer->sinks, outputs, Settings(), HostString("D:\\out"), nullptr, false, HostString("_"),
                            4, kWidth, kHeight, 1.0f, frameKind, renderView);
        return outputs.size();
    }
    void TearDown() override
    {
        // The outputs go before the base fixture takes down the renderer and its sinks.
        for (DirectAOVOutput* o : outputs)
            DestroyDirectAOVOutput(o);
        outputs.clear();
        RendererFixture::TearDown();
    }
    // Raw pointers owned by this fixture: each must go through DestroyDirectAOVOutput before the
    // vector is cleared.
    std::vector<DirectAOVOutput*> outputs;
};

TEST_F(OutputRulesTest, AOVModeTwoWritesFilesOnlyForSpecialRendersInAnInteractiveHost)
{
    Settings().SetInt32(RS_AOV_MODE, 2);
    host().SetNoUserInterface(false);
    EXPECT_EQ(Apply(FRAME_FINAL), 0u);
    EXPECT_GT(Apply(FRAME_BAKE), 0u);
    EXPECT_GT(Apply(FRAME_PROXY_EXPORT), 0u);
    // The same final frame that gave no outputs above now gives some, so the user interface alone
    // makes the difference in mode 2.
    host().SetNoUserInterface(true);
    EXPECT_GT(Apply(FRAME_FINAL), 0u);
    // The host still has no user interface here, so the zero comes from mode 0 itself.
    Settings().SetInt32(RS_AOV_MODE, 0);
    EXPECT_EQ(Apply(FRAME_FINAL), 0u);
}

TEST_F(OutputRulesTest, DeepOutputWithoutAMainFileIsTurnedOff)
{
    Settings().SetInt32(RS_AOV_MODE, 1);
    Settings().SetBool(RS_AOV_MULTIPART, true);
    Settings().SetBool(RS_DEEP_OUTPUT, true);
    // The count is of no interest here; the test reads what the rules wrote to the log.
    Apply(FRAME_FINAL);
    EXPECT_TRUE(log.Has("Main AOV not found. Deep output requires a Main AOV with Direct Output activated. "
                        "Disabling Deep output",
                        LW_LOG_WARNING));
    // This message would mean that deep output was still on when the compression was chosen.
    EXPECT_FALSE(log.Has("Deep output is enabled. Forcing EXR compression to 'zip1'."));
}

} // namespace
