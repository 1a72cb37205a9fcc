// Per-render AOV set-up: output checks, channel limits, host layers and their names, and the
// block sinks made for the AOVs whose channels were allocated.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "AOVChannels.h"
#include "RenderOutput.h"
#include "base/Utils.h"

#include <gtest/gtest.h>
#include <kx/bitmap.h>
#include <kx/host.h>
#include <kxhost/runtime.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The flags are assigned after SetType, so the arguments decide them whatever SetType leaves.
// Without a name the record shows its type's own name, such as "Main" or "Z", which is what the
// sink names below rely on.
AOVRecord Aov(Int32 type, const char* name = nullptr, bool multiPass = true, bool direct = false)
{
    AOVRecord r;
    r.SetType(type);
    r.enabled = true;
    r.multiPassOutput = multiPass;
    r.directOutput = direct;
    if (name)
        r.name = HostString(name);
    return r;
}

// The list is checked with EXPECT because this function returns a value, and a fatal ASSERT needs
// a void function. A failed write therefore shows up here while the test goes on.
BaseContainer Settings(const std::vector<AOVRecord>& list, bool hostBuffers = true)
{
    BaseContainer s;
    s.SetInt32(RS_AOV_MODE, 1);
    s.SetBool(RS_AOV_HOST_BUFFERS, hostBuffers);
    AOVList l(list.begin(), list.end());
    EXPECT_TRUE(WriteAOVList(s, l));
    return s;
}

// The module is brought up: AOV records live in settings containers as its custom data.
class AOVChannelsTest : public PluginFixture {
protected:
    // The capture is attached last, after the bring-up and the change of log level, so that the
    // tests look at the lines their own calls produce.
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        LW_Log_SetReportingLevel(LW_LOG_DEBUGVERBOSE);
        log.Attach();
    }
    // The sinks are raw pointers that the fixture has to delete, and they go before the base
    // fixture is torn down. OutputChecks makes none, so the list may be empty here.
    void TearDown() override
    {
        DeleteAOVBlockSinks(sinks);
        PluginFixture::TearDown();
    }

    bool Logged(const std::string& text) const { return log.Has(text); }
    bool LoggedContaining(const std::string& part) const
    {
        for (const auto& l : log.Lines())
            if (l.text.find(part) != std::string::npos)
                return true;
        return false;
    }

    LogCapture log;
    // AllocateAOVChannels fills this state and CreateAOVBlockSinks then reads it, so the calls
    // must come in that order and with the same settings, output, flags and own Main record.
    AOVChannelState state;
    AOVBlockSinkList sinks;
};

} // namespace

TEST_F(AOVChannelsTest, LimitsDuplicatesAndHostLayers)
{
    // The position in this list is the number that failedAOVs reports. Order matters, because the
    // earlier of two competing records wins: entry 9 fails only because the layer of entry 2
    // already took the name "P".
    const std::vector<AOVRecord> list = {
        Aov(AOV_TYPE_MAIN),                    // 0: the Beauty, no layer of its own
        Aov(AOV_TYPE_MAIN, "Main 2"),          // 1: a second Main gets a generic layer
        Aov(AOV_TYPE_WORLD),                   // 2: "P"
        Aov(AOV_TYPE_WORLD, "P2"),             // 3: one World only
        Aov(AOV_TYPE_DEPTH),                   // 4: host depth buffer 0
        Aov(AOV_TYPE_DEPTH, "Z2"),             // 5: host depth buffer 1
        Aov(AOV_TYPE_DEPTH, "Z3"),             // 6: two Depth at most
        Aov(AOV_TYPE_DIFFUSELIGHTING),         // 7
        Aov(AOV_TYPE_DIFFUSELIGHTING, "DL2"),  // 8: a single-instance type
        Aov(11, "P"),                          // 9: a name already taken by a layer
    };
    const BaseContainer settings = Settings(list);
    MultiLayerOutput output(true);
    AllocateAOVChannels(state, settings, output, nullptr, AOVALLOC_MULTILAYER, nullptr);

    EXPECT_TRUE(Logged("Too many World AOVs"));
    EXPECT_TRUE(Logged("Too many Depth AOVs"));
    EXPECT_TRUE(Logged("AOV type 'DIRECTLIGHTING_DIFFUSE' is already defined, Skipping."));
    EXPECT_TRUE(Logged("AOV 'P' is already defined, Skipping."));
    // Refused are the second World (3), the third Depth (6), the second DiffuseLighting (8) and
    // the record whose name is taken (9). The other six are accepted, which matches the counts 2 +
    // 1 + 2 + 1 below.
    EXPECT_EQ(state.failedAOVs, (std::set<Int64>{3, 6, 8, 9}));
    EXPECT_EQ(state.channelCounts[AOVCOUNT_MAIN], 2);
    EXPECT_EQ(state.channelCounts[AOVCOUNT_WORLD], 1);
    EXPECT_EQ(state.channelCounts[AOVCOUNT_DEPTH], 2);
    EXPECT_EQ(state.channelCounts[AOVCOUNT_MATERIALAOV], 1);
    // Five layers exist, but only the generic ones are counted here: "Main 2", "P" and
    // "DiffuseLighting". The two Depth layers go to the host's depth channel and are numbered on
    // their own.
    EXPECT_EQ(state.channelCounts[AOVCOUNT_LAYERS], 3);

    std::vector<std::string> layerKeys;
    for (const auto& [name, entry] : output.Layers())
        layerKeys.push_back(HostToStdString(name));
    // The layers come back sorted by key, not in list order. A Depth on a host buffer is keyed by
    // its buffer number, so the records "Z" and "Z2" appear as "Depth 0" and "Depth 1".
    EXPECT_EQ(layerKeys, (std::vector<std::string>{"Depth 0", "Depth 1", "DiffuseLighting", "Main 2", "P"}));
    EXPECT_EQ(output.Layers().at(HostString("Depth 1")).hostChannelType, HOSTCHANNEL_DEPTH);
    EXPECT_EQ(output.Layers().at(HostString("Depth 1")).layerIndex, 1);
    ASSERT_EQ(state.names.size(), 3u);
    EXPECT_EQ(HostToStdString(state.names[0].name), "Main 2");

    // The host image names its layers by kind and index: "Depth", "Depth 1", "P 1" ...
    ASSERT_TRUE(output.Allocate(8, 8, nullptr, true, false));
    std::vector<std::string> hostNames;
    for (const auto& [name, entry] : output.Layers()) {
        ASSERT_NE(entry.layer, nullptr);
        hostNames.push_back(HostToStdString(entry.layer->GetName()));
    }
    // Index 0 adds no number. "Main 2" is generic layer 0 and owes its 2 to the record's name,
    // while "P 1" and "DiffuseLighting 2" are generic layers 1 and 2.
    EXPECT_EQ(hostNames, (std::vector<std::string>{"Depth", "Depth 1", "DiffuseLighting 2", "Main 2", "P 1"}));

    // One sink per allocated AOV; none for the refused ones, and both passes counted alike.
    CreateAOVBlockSinks(state, settings, output, nullptr, sinks, 8, 8, 1, AOVALLOC_MULTILAYER, nullptr);
    std::vector<std::string> sinkNames;
    for (AOVBlockSink* s : sinks)
        sinkNames.push_back(HostToStdString(s->GetName()));
    // Sinks keep the list order with the refused records left out, so sinks[4] belongs to entry 5
    // ("Z2") and sinks[5] to entry 7. The checks further down index them that way.
    EXPECT_EQ(sinkNames, (std::vector<std::string>{"Main", "Main 2", "P", "Z", "Z2", "DiffuseLighting"}));
    EXPECT_FALSE(Logged("AOV count inconsistency detected."));
    // The second pass counts again into sinkCounts. If it accepted a record that the first
    // refused, or the other way round, a slot would differ here.
    for (size_t slot = 0; slot < AOVCOUNT_SLOTS; ++slot)
        EXPECT_EQ(state.sinkCounts[slot], state.channelCounts[slot]) << slot;

    EXPECT_EQ(sinks[0]->GetHostChannelType(), HOSTCHANNEL_BEAUTY);
    EXPECT_EQ(sinks[0]->GetBufferInfo().name, "Beauty");
    EXPECT_EQ(HostToStdString(sinks[0]->GetLayerName()), "Beauty");
    // Entries 0 and 1 were built with the same type and flags, so the beauty target goes to the
    // first Main by its place in the list. The sink keeps the record's name "Main", yet its buffer
    // and layer are called "Beauty".
    EXPECT_TRUE(sinks[0]->GetRecord().outputFlags & AOVOUT_BEAUTY_TARGET);
    EXPECT_FALSE(sinks[1]->GetRecord().outputFlags & AOVOUT_BEAUTY_TARGET);
    EXPECT_EQ(sinks[1]->GetHostChannelType(), HOSTCHANNEL_AOV);
    EXPECT_EQ(sinks[1]->GetLayerIndex(), output.Layers().at(HostString("Main 2")).layerIndex);
    EXPECT_EQ(sinks[4]->GetHostChannelType(), HOSTCHANNEL_DEPTH);
    // Entry 5 is the second Depth, hence buffer 1 of the depth channel. Generic layers are found
    // through their layer index instead, as the next check does for DiffuseLighting.
    EXPECT_EQ(sinks[4]->GetChannelIndex(), 1);
    EXPECT_EQ(HostToStdString(sinks[4]->GetLayerName()), "Depth 1");
    EXPECT_EQ(sinks[5]->GetLayerIndex(), output.Layers().at(HostString("DiffuseLighting")).layerIndex);
}

TEST_F(AOVChannelsTest, DepthWithoutNativeBuffersIsAGenericLayer)
{
    // The second argument switches the host buffers off. The Depth then competes for a generic
    // layer like other types and is keyed by its display name "Z" instead of "Depth 0".
    const BaseContainer settings = Settings({Aov(AOV_TYPE_DEPTH)}, false);
    MultiLayerOutput output(true);
    AllocateAOVChannels(state, settings, output, nullptr, AOVALLOC_MULTILAYER, nullptr);
    // This has to be fatal, since the next lines dereference begin(), which is invalid on an empty
    // map.
    ASSERT_EQ(output.Layers().size(), 1u);
    EXPECT_EQ(output.Layers().begin()->second.hostChannelType, HOSTCHANNEL_AOV);
    EXPECT_EQ(HostToStdString(output.Layers().begin()->first), "Z");
}

TEST_F(AOVChannelsTest, WithoutMultiLayerOutputNoLayersAreAdded)
{
    // A bake or export render: no host layers, yet every AOV gets its channel and sink.
    const BaseContainer settings = Settings({Aov(AOV_TYPE_MAIN), Aov(AOV_TYPE_DEPTH), Aov(AOV_TYPE_DIFFUSELIGHTING)});
    NullRenderOutput output;
    AllocateAOVChannels(state, settings, output, nullptr, 0, nullptr);
    EXPECT_TRUE(state.failedAOVs.empty());
    EXPECT_EQ(state.channelCounts[AOVCOUNT_LAYERS], 0);
    CreateAOVBlockSinks(state, settings, output, nullptr, sinks, 4, 4, 0, 0, nullptr);
    ASSERT_EQ(sinks.size(), 3u);
    // The records were built with multiPassOutput on. Without AOVALLOC_MULTILAYER the check turns
    // it off in the record the sink carries, and the AOV is still accepted.
    for (AOVBlockSink* s : sinks)
        EXPECT_FALSE(s->GetRecord().multiPassOutput);
}

// The window is told which buffers hold raw distances: a depth AOV in mode "Z" only.
TEST_F(AOVChannelsTest, OnlyADepthInZModeHandsTheWindowDistances)
{
    // Apart from the name, depthMode is the one difference from the plain Depth in the list, so
    // only the mode can explain why one buffer is reported as distances and the other is not.
    AOVRecord normalised = Aov(AOV_TYPE_DEPTH, "Normalised");
    normalised.depthMode = 1;
    const BaseContainer settings =
        Settings({Aov(AOV_TYPE_MAIN), Aov(AOV_TYPE_DEPTH), normalised, Aov(AOV_TYPE_DIFFUSELIGHTING)});
    NullRenderOutput output;
    AllocateAOVChannels(state, settings, output, nullptr, 0, nullptr);
    CreateAOVBlockSinks(state, settings, output, nullptr, sinks, 4, 4, 0, 0, nullptr);
    // Name and flag are compared as pairs, in sink order, so a flag that landed on the wrong
    // buffer fails the test even if the number of flags is right.
    std::vector<std::pair<std::string, bool>> got;
    for (AOVBlockSink* s : sinks)
        got.emplace_back(s->GetBufferInfo().name, s->GetBufferInfo().distances);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, bool>>{
                       {"Beauty", false}, {"Z", true}, {"Normalised", false}, {"DiffuseLighting", false}}));
}

TEST_F(AOVChannelsTest, OwnMainRecordComesFirst)
{
    // This record is handed over by pointer and is not part of the settings list. The caller sets
    // the beauty target itself, which sets it apart from the list's own Main.
    AOVRecord own = Aov(AOV_TYPE_MAIN, "Own");
    own.outputFlags |= AOVOUT_BEAUTY_TARGET;
    const BaseContainer settings = Settings({Aov(AOV_TYPE_MAIN), Aov(AOV_TYPE_DEPTH)});
    MultiLayerOutput output(true);
    const UInt32 flags = AOVALLOC_INTERACTIVE | AOVALLOC_MULTILAYER | AOVALLOC_OWN_MAIN_ONLY;
    AllocateAOVChannels(state, settings, output, nullptr, flags, &own);
    CreateAOVBlockSinks(state, settings, output, nullptr, sinks, 4, 4, 0, flags, &own);
    // Three records are on offer: the caller's, the list's Main and the list's Depth. The list's
    // Main is refused as well, although it has the same type.
    ASSERT_EQ(sinks.size(), 1u) << "only the caller's Main record is accepted";
    EXPECT_EQ(HostToStdString(sinks[0]->GetName()), "Own");
    EXPECT_EQ(sinks[0]->GetHostChannelType(), HOSTCHANNEL_BEAUTY);
}

TEST_F(AOVChannelsTest, OutputChecks)
{
    struct Case {
        const char* what;
        AOVRecord record;
        UInt32 flags;
        bool deep;
        bool accepted;
        const char* logPart; // null: nothing logged
    };
    // This Depth lacks the output flag. Under AOVALLOC_OWN_MAIN_ONLY it is let through, while the
    // same record with the flag is refused.
    AOVRecord noOutput = Aov(AOV_TYPE_DEPTH);
    noOutput.outputFlags &= ~UInt32(AOVOUT_OUTPUT);
    AOVRecord ownMain = Aov(AOV_TYPE_MAIN);
    ownMain.outputFlags |= AOVOUT_BEAUTY_TARGET;
    AOVRecord disabled = Aov(AOV_TYPE_DEPTH);
    disabled.enabled = false;
    // Several rows differ in one input only. IDs and coverage is refused silently in an
    // interactive render and with a warning in a final one, and it is accepted once Direct output
    // replaces Multi-Pass.
    const Case cases[] = {
        {"no Multi-Pass type, interactive", Aov(AOV_TYPE_IDSANDCOVERAGE), AOVALLOC_INTERACTIVE, false, false, nullptr},
        {"no Multi-Pass type, final", Aov(AOV_TYPE_IDSANDCOVERAGE), AOVALLOC_MULTILAYER, false, false,
         "is not supported for Multi-Pass output. Skipping"},
        {"no Multi-Pass type, Direct only", Aov(AOV_TYPE_IDSANDCOVERAGE, nullptr, false, true), AOVALLOC_MULTILAYER,
         false, true, nullptr},
        {"Cryptomatte without Direct", Aov(AOV_TYPE_CRYPTOMATTE), AOVALLOC_MULTILAYER, false, false,
         "AOV: 'Cryptomatte' Cryptomatte requires Direct output to be enabled. Skipping"},
        {"deep, no deep type", Aov(AOV_TYPE_DIFFUSELIGHTING, nullptr, true, true), AOVALLOC_MULTILAYER, true, false,
         "is not available during Deep output. Skipping"},
        {"deep, ObjectID without Direct", Aov(AOV_TYPE_OBJECTID), AOVALLOC_MULTILAYER, true, false,
         "is not available as Multi-Pass during Deep output. Skipping"},
        {"deep, Main without Direct", Aov(AOV_TYPE_MAIN), AOVALLOC_MULTILAYER, true, true, nullptr},
        {"deep is ignored by interactive renders", Aov(AOV_TYPE_OBJECTID), AOVALLOC_INTERACTIVE, true, true, nullptr},
        {"disabled", disabled, AOVALLOC_MULTILAYER, false, false, nullptr},
        {"own Main only: the own Main", ownMain, AOVALLOC_OWN_MAIN_ONLY, false, true, nullptr},
        {"own Main only: another AOV", Aov(AOV_TYPE_DEPTH), AOVALLOC_OWN_MAIN_ONLY, false, false, nullptr},
        {"own Main only: no output flag", noOutput, AOVALLOC_OWN_MAIN_ONLY, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a capture of its own, so the expected single line cannot be a leftover of
        // an earlier row.
        LogCapture caseLog;
        caseLog.Attach();
        BaseContainer settings;
        settings.SetBool(RS_AOV_MULTIPART, c.deep);
        settings.SetBool(RS_DEEP_OUTPUT, c.deep);
        // The check may change multiPassOutput in the record, so it works on a copy and the table
        // stays as written.
        AOVRecord r = c.record;
        EXPECT_EQ(r.CheckOutputSupport(c.flags, settings), c.accepted);
        const auto lines = caseLog.Lines();
        if (c.logPart) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].text.find(c.logPart), std::string::npos) << lines[0].text;
            EXPECT_EQ(lines[0].level, LW_LOG_WARNING);
        } else {
            // The message is evaluated only when the check fails, and then lines is not empty, so
            // front() is valid.
            EXPECT_TRUE(lines.empty()) << lines.front().text;
        }
    }

    // Interactive renders force Multi-Pass on; renders without a multi-layer output turn it off.
    AOVRecord r = Aov(AOV_TYPE_DEPTH, nullptr, false, true);
    EXPECT_TRUE(r.CheckOutputSupport(AOVALLOC_INTERACTIVE | AOVALLOC_MULTILAYER, BaseContainer()));
    EXPECT_TRUE(r.multiPassOutput);
    // The record still has Multi-Pass on from the call before, so the false below is this call's
    // doing. Direct output remains, which leaves the record an output.
    EXPECT_TRUE(r.CheckOutputSupport(0, BaseContainer()));
    EXPECT_FALSE(r.multiPassOutput);
}
