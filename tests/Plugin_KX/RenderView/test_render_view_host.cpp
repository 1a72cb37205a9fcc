// The host interface's default bodies: notifications reach their apply operation only for a
// single edit, the colour-controls-with-alpha path ends in the plain colour controls, and a host
// that overrides nothing offers nothing and answers the few non-trivial defaults.
#include "RenderView/RenderViewHost.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Overrides every apply operation and records what reached it.
class RecordingHost final : public RenderViewHost {
public:
    // The flags default to false, so operations without flags, and expected values in the table
    // that leave them out, compare equal without naming them. The parameter block is kept as an
    // untyped address because the tests ask which object arrived, not what it holds.
    struct Call {
        std::string op;
        const void* params = nullptr;
        bool flag0 = false;
        bool flag1 = false;
    };
    std::vector<Call> calls;

    // The switches come by reference, so taking the address here shows whether the caller's own
    // object was passed on or a copy. The two members go into flag0 and flag1 in this order, and
    // the expected entries below rely on it.
    void ApplyPostEffectsEnabled(const PostEffectsSwitches& s) override
    {
        calls.push_back({"ApplyPostEffectsEnabled", &s, s.enabled, s.applyToFileOutput});
    }
    void ApplyPhysicalCameraParams(const LWPhysicalCameraParams* p) override
    {
        calls.push_back({"ApplyPhysicalCameraParams", p});
    }
    void ApplyBloomParams(const LWBloomParams* p) override { calls.push_back({"ApplyBloomParams", p}); }
    void ApplyStreakParams(const LWStreakParams* p) override { calls.push_back({"ApplyStreakParams", p}); }
    void ApplyFlareParams(const LWFlareParams* p) override { calls.push_back({"ApplyFlareParams", p}); }
    // This override hides the base class's forwarding to ApplyColorControls. The test of that
    // forwarding therefore has to name the base version explicitly.
    void ApplyColorControlsAlpha(const LWColorControlParams* p, bool alpha) override
    {
        calls.push_back({"ApplyColorControlsAlpha", p, alpha});
    }
    void ApplyColorControls(const LWColorControlParams* p) override { calls.push_back({"ApplyColorControls", p}); }
    void ApplyLutParams(const LWLUTParams* p) override { calls.push_back({"ApplyLutParams", p}); }
    // The two flags are copied out of the array during the call, so the record does not depend on
    // how long the array lives.
    void ApplyDofParamsTwoFlags(const LWDOFParams* p, const bool flags[2]) override
    {
        calls.push_back({"ApplyDofParamsTwoFlags", p, flags[0], flags[1]});
    }
    void ApplyDofParams(const LWDOFParams* p, bool derive) override { calls.push_back({"ApplyDofParams", p, derive}); }
    void ApplyDenoiseSettings(const DenoiseSettings& s) override
    {
        calls.push_back({"ApplyDenoiseSettings", &s, s.denoiseAOVs, s.saveAddBuffers});
    }
    void ApplyTintaLooksParams(const LWTintaLooksParams* p) override { calls.push_back({"ApplyTintaLooksParams", p}); }
};

// An empty subclass compiles only while the interface has no pure virtual functions, so this line
// also guards the rule that a host may override nothing.
class BareHost final : public RenderViewHost {};

// Each notification is sent through the base class's body and must end in exactly one apply
// operation per single edit, with the same parameter address and flags. The start and end of a
// drag, like unknown types, must reach nothing.
TEST(RenderViewHost, NotificationsForwardToTheirApplyOnlyForASingleEdit)
{
    // The two switches differ on purpose: if they were exchanged on the way, the record would read
    // false, true instead of true, false. The derive flags below use the same pattern.
    const PostEffectsSwitches switches{true, false};
    const LWPhysicalCameraParams physical;
    const LWBloomParams bloom;
    const LWStreakParams streak;
    const LWFlareParams flare;
    const LWColorControlParams colour;
    const LWLUTParams lut;
    const LWDOFParams dof;
    const bool deriveFlags[2] = {true, false};
    // These blocks have to live as long as the case table, because the lambdas capture them by
    // reference and the expected entries hold their addresses.
    DenoiseSettings denoise;
    denoise.denoiseAOVs = true;
    const LWTintaLooksParams looks;

    // The lambda hides the differing signatures of the notifications, so one loop can drive all of
    // them with nothing but a host and a change type.
    struct Case {
        const char* notification;
        std::function<void(RenderViewHost&, int32_t)> send;
        RecordingHost::Call expected;
    };
    // A new notification is covered by adding one row: its label for failure output, the call to
    // make, and the operation with the address and flags it should produce. Flags left out stand
    // for false.
    const std::vector<Case> cases = {
        {"PostEffectsEnabledChanged", [&](RenderViewHost& h, int32_t t) { h.PostEffectsEnabledChanged(switches, t); },
         {"ApplyPostEffectsEnabled", &switches, true, false}},
        {"PhysicalCameraParamsChanged",
         [&](RenderViewHost& h, int32_t t) { h.PhysicalCameraParamsChanged(&physical, t); },
         {"ApplyPhysicalCameraParams", &physical}},
        {"BloomParamsChanged", [&](RenderViewHost& h, int32_t t) { h.BloomParamsChanged(&bloom, t); },
         {"ApplyBloomParams", &bloom}},
        {"StreakParamsChanged", [&](RenderViewHost& h, int32_t t) { h.StreakParamsChanged(&streak, t); },
         {"ApplyStreakParams", &streak}},
        {"FlareParamsChanged", [&](RenderViewHost& h, int32_t t) { h.FlareParamsChanged(&flare, t); },
         {"ApplyFlareParams", &flare}},
        {"ColorControlsAlphaChanged",
         [&](RenderViewHost& h, int32_t t) { h.ColorControlsAlphaChanged(&colour, true, t); },
         {"ApplyColorControlsAlpha", &colour, true}},
        {"ColorControlsChanged", [&](RenderViewHost& h, int32_t t) { h.ColorControlsChanged(&colour, t); },
         {"ApplyColorControls", &colour}},
        {"LutParamsChanged", [&](RenderViewHost& h, int32_t t) { h.LutParamsChanged(&lut, t); },
         {"ApplyLutParams", &lut}},
        {"DofParamsChangedTwoFlags",
         [&](RenderViewHost& h, int32_t t) { h.DofParamsChangedTwoFlags(&dof, deriveFlags, t); },
         {"ApplyDofParamsTwoFlags", &dof, true, false}},
        {"DofParamsChanged", [&](RenderViewHost& h, int32_t t) { h.DofParamsChanged(&dof, true, t); },
         {"ApplyDofParams", &dof, true}},
        {"DenoiseSettingsChanged", [&](RenderViewHost& h, int32_t t) { h.DenoiseSettingsChanged(denoise, t); },
         {"ApplyDenoiseSettings", &denoise, true, false}},
        {"TintaLooksParamsChanged", [&](RenderViewHost& h, int32_t t) { h.TintaLooksParamsChanged(&looks, t); },
         {"ApplyTintaLooksParams", &looks}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.notification);
        // Each row gets its own host, so calls recorded for one notification cannot be counted for
        // the next.
        RecordingHost host;
        // A drag as the RenderView sends it: begin, two steps, end.
        for (int32_t type : {RVCHANGE_DRAG_BEGIN, RVCHANGE_SINGLE, RVCHANGE_SINGLE, RVCHANGE_DRAG_END})
            c.send(host, type);
        // Four changes were sent and two of them were single edits, so two calls must be there.
        // This is an ASSERT because the loop below would pass without checking anything if the
        // list were empty.
        ASSERT_EQ(host.calls.size(), 2u);
        for (const RecordingHost::Call& call : host.calls) {
            EXPECT_EQ(call.op, c.expected.op);
            EXPECT_EQ(call.params, c.expected.params) << "the apply operation must get the notification's own block";
            EXPECT_EQ(call.flag0, c.expected.flag0);
            EXPECT_EQ(call.flag1, c.expected.flag1);
        }
        // Any type other than a single edit is ignored, not only 1 and 2.
        host.calls.clear();
        // The values 3 and -1 lie on either side of the drag types, so a filter that merely
        // excluded begin and end would let them through and fail here.
        c.send(host, 3);
        c.send(host, -1);
        EXPECT_TRUE(host.calls.empty());
    }
}

// The default body with alpha hands the parameters on to the plain operation and drops the flag,
// so a host that implements just the plain colour controls still receives these edits.
TEST(RenderViewHost, ColorControlsWithAlphaEndInThePlainColorControls)
{
    RecordingHost host;
    const LWColorControlParams colour;
    for (bool alpha : {false, true})
        host.RenderViewHost::ApplyColorControlsAlpha(&colour, alpha);
    // One call for each alpha value: the forwarding happens for false as well as for true.
    ASSERT_EQ(host.calls.size(), 2u);
    for (const RecordingHost::Call& call : host.calls) {
        EXPECT_EQ(call.op, "ApplyColorControls");
        EXPECT_EQ(call.params, &colour);
    }
}

TEST(RenderViewHost, AHostThatOverridesNothingAnswersTheDefaults)
{
    BareHost host;

    // The pick lock fails and leaves no stale handles behind for the caller.
    LWScene* scene = reinterpret_cast<LWScene*>(uintptr_t(0x10));
    // Both handles start as non-null dummy addresses, otherwise the null checks below would pass
    // even if the host left them untouched. They are compared and passed along but must not be
    // dereferenced.
    LWCamera* camera = reinterpret_cast<LWCamera*>(uintptr_t(0x20));
    EXPECT_FALSE(host.LockRendererForPick(scene, camera, 3, 4));
    EXPECT_EQ(scene, nullptr);
    EXPECT_EQ(camera, nullptr);
    // Null arguments are accepted by the default body, which reports that no frame was rendered.
    EXPECT_FALSE(host.RenderPickFrame(nullptr, nullptr));

    const FileOutputOptions options = host.GetFileOutputOptions();
    // Of the six options, HDR colour is the one that starts switched off; the other five default
    // to true.
    EXPECT_FALSE(options.hdrColor);
    EXPECT_TRUE(options.hdrExposure);
    EXPECT_TRUE(options.hdrGlare);
    EXPECT_TRUE(options.ldrColor);
    EXPECT_TRUE(options.ldrExposure);
    EXPECT_TRUE(options.ldrGlare);

    const CameraEntry cameraEntry = host.GetCurrentCamera();
    EXPECT_TRUE(cameraEntry.name.empty());
    // An empty name with id -2 is the answer of a host that has no particular camera to report.
    EXPECT_EQ(cameraEntry.id, -2);

    // The second colour has a negative component and one far above 1, so a default conversion that
    // clamped its input would be noticed. Both directions must return the colour exactly.
    for (const LWVector3& c : {LWVector3{0.0f, 0.0f, 0.0f}, LWVector3{0.25f, -1.5f, 7.0f}}) {
        EXPECT_EQ(host.ConvertColorForDisplay(c), c);
        EXPECT_EQ(host.ConvertColorFromDisplay(c), c);
    }

    // This query answers true by default, while SupportsBucketRendering in the list below answers
    // false. The two are separate questions and a host has to override them separately.
    EXPECT_TRUE(host.CanToggleBucketRendering());

    // Nothing is offered, so the RenderView shows no host action and keeps its own values.
    const std::vector<std::pair<const char*, std::function<bool()>>> offers = {
        {"SupportsFinalRender", [&] { return host.SupportsFinalRender(); }},
        {"SupportsIpr", [&] { return host.SupportsIpr(); }},
        {"SupportsFreezeTessellation", [&] { return host.SupportsFreezeTessellation(); }},
        {"SupportsAutoFreezeTessellation", [&] { return host.SupportsAutoFreezeTessellation(); }},
        {"SupportsIprRefresh", [&] { return host.SupportsIprRefresh(); }},
        {"SupportsBucketRendering", [&] { return host.SupportsBucketRendering(); }},
        {"SupportsVizMode(1)", [&] { return host.SupportsVizMode(1); }},
        {"SupportsVizMode(2)", [&] { return host.SupportsVizMode(2); }},
        {"SupportsUndersampling", [&] { return host.SupportsUndersampling(); }},
        {"SupportsShowBeforeDenoise", [&] { return host.SupportsShowBeforeDenoise(); }},
        {"SupportsCameraSelection", [&] { return host.SupportsCameraSelection(); }},
        {"SupportsClickToFocus", [&] { return host.SupportsClickToFocus(); }},
        {"SupportsIsolateSelected", [&] { return host.SupportsIsolateSelected(); }},
        {"SupportsFreezeGeometry", [&] { return host.SupportsFreezeGeometry(); }},
        {"SupportsSelectObject", [&] { return host.SupportsSelectObject(); }},
        {"SupportsSelectMaterial", [&] { return host.SupportsSelectMaterial(); }},
        {"SupportsColorControlsAlpha", [&] { return host.SupportsColorControlsAlpha(); }},
        {"SupportsDofDeriveCoc", [&] { return host.SupportsDofDeriveCoc(); }},
        {"SupportsTintaLooks", [&] { return host.SupportsTintaLooks(); }},
        {"SupportsIprTextureReload", [&] { return host.SupportsIprTextureReload(); }},
        {"SupportsFileOutputOptions", [&] { return host.SupportsFileOutputOptions(); }},
        {"CanUseRtEngine", [&] { return host.CanUseRtEngine(); }},
        {"HandlesLogDisplay", [&] { return host.HandlesLogDisplay(); }},
        {"IsFinalRenderRunning", [&] { return host.IsFinalRenderRunning(); }},
        {"IsIprRunning", [&] { return host.IsIprRunning(); }},
        {"IsIprActive", [&] { return host.IsIprActive(); }},
        {"CanStopFinalRender", [&] { return host.CanStopFinalRender(); }},
        {"GetPhysicalCameraParams", [&] { return host.GetPhysicalCameraParams() != nullptr; }},
        {"GetBloomParams", [&] { return host.GetBloomParams() != nullptr; }},
        {"GetStreakParams", [&] { return host.GetStreakParams() != nullptr; }},
        {"GetFlareParams", [&] { return host.GetFlareParams() != nullptr; }},
        {"GetDenoiseSettings", [&] { return host.GetDenoiseSettings() != nullptr; }},
        {"GetTintaLooksParams", [&] { return host.GetTintaLooksParams() != nullptr; }},
        {"GetUndersampling", [&] { return host.GetUndersampling() != 0; }},
    };
    // EXPECT instead of ASSERT lets the loop go on after a failure, so one run names every default
    // that changed.
    for (const auto& [name, offered] : offers)
        EXPECT_FALSE(offered()) << name;

    std::string snapshotName;
    EXPECT_FALSE(host.GetCustomSnapshotActionName(snapshotName));
    // The list starts with one entry, because a default that cleared or replaced the tokens would
    // go unnoticed with an empty one.
    std::vector<std::string> tokens = {"<own>"};
    host.AppendNotesTokens(tokens);
    EXPECT_EQ(tokens, std::vector<std::string>{"<own>"});
}

} // namespace
