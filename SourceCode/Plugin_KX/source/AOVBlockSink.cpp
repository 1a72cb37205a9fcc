// The AOV block sink: set-up, the layer and limit decisions, channel configuration and attachment,
// buffer infos, Cryptomatte name lists, and the block path under the target's lock.
#include "AOVBlockSink.h"

#include "AOVChannelState.h"
#include "DirectAOVOutput.h"
#include "PostEffectState.h"
#include "Scene.h"
#include "base/PixelBuffer.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// Decides which host layer an AOV gets, then carries its rendered blocks to that layer and to
// files. AllocateChannel creates the layers and records their names; Setup repeats the same
// decision with separate counters and finds the layers again by running number, so both passes
// must visit the AOVs in the same order. ConfigureChannel fetches the core channel,
// AttachToChannel connects the block sinks, and OutputBlock receives the blocks; PostProcess sends
// one last block without pixels down the same path. The target's lock guards the shared buffers
// and in-flight flags, but is dropped around the denoiser, the post effects and the host layer
// writes.
constexpr const char* kSourceFile = "AOVBlockSink";

// What the shared decisions settle for one AOV.
struct LayerDecision {
    Int32 kind = CHANNEL_NONE;
    // AOVCOUNT_SLOTS is one past the counters and means that the kind has none; DecideLayer
    // refuses such an AOV before the value is used as an index.
    size_t slot = AOVCOUNT_SLOTS;
    // The counter before this AOV is added, which makes it the zero-based index among the AOVs
    // sharing the slot: the third one sees 2.
    Int32 countBefore = 0;
    // Stays -1 when the AOV gets no host layer. Such an AOV is still accepted and counted.
    Int32 hostChannelType = -1;
    // Filled here for the Beauty image and the native buffers. For a generic layer Setup takes it
    // from the name entry that the allocation recorded.
    Int32 layerIndex = -1;
    HostString nativeName; // the name of a native host buffer (Depth, Motion Vector, ObjectID)
    // Set for the first main AOV. Setup then uses the fixed layer name "Beauty" in place of the
    // display name.
    bool beauty = false;
};

// The render settings that decide about layers, read once per call so that the main layer and the
// denoise sub-layers follow the same values.
struct AOVSettings {
    bool hostBuffers = true;
    bool showDenoise = false;
    bool saveDenoise = false;
};

// Allocation and set-up both read through here, so a missing setting falls back to the same
// default in both. Different defaults would make them disagree on which layers exist.
AOVSettings ReadAOVSettings(const BaseContainer& settings, const DenoiseParams& denoise)
{
    (void)denoise;
    AOVSettings s;
    s.hostBuffers = settings.GetBool(RS_AOV_HOST_BUFFERS, true);
    s.showDenoise = settings.GetBool(RS_DENOISE_SHOW_AOVS, false);
    // Saving the extra buffers keeps OptiX's noisy input as well: without it a denoised final
    // render keeps no trace of what the denoiser was given.
    s.saveDenoise = settings.GetBool(RS_DENOISE_SAVE_BUFFERS, false);
    return s;
}

// Builds the name of a native host buffer: "Depth " with 0 gives "Depth 0". Setup rebuilds the
// same text from its own count, which is how blocks find the buffer later.
HostString NumberedName(const char* base, Int32 n)
{
    return HostString((std::string(base) + std::to_string(n)).c_str());
}

// The per-kind limits and host-layer kind of one AOV, shared by the allocation (counts in
// channelCounts) and the sink set-up (counts in sinkCounts). A refused AOV is not counted, so
// both passes agree on the indices of the AOVs that remain.
bool DecideLayer(const AOVRecord& record, const AOVSettings& s, AOVChannelState::Counters& counts,
                 AOVChannelState& state, bool first, bool forSetup, LayerDecision& out)
{
    const AOVTypeEntry* entry = FindAOVTypeEntry(record.type);
    if (!entry) {
        ReportAssertion(kSourceFile, forSetup ? 1453 : 1198);
        return false;
    }
    const bool output = (record.outputFlags & AOVOUT_OUTPUT) != 0;
    // A host layer needs both the output flag and multi-pass output. With either missing the AOV
    // is still counted, but hostChannelType stays -1.
    const bool multi = output && record.multiPassOutput;
    out.kind = entry->kind;
    out.slot = AOVCounterSlot(entry->kind);
    // A kind without a counter has to be refused here, because the next step indexes counts with
    // the slot.
    if (out.slot == AOVCOUNT_SLOTS) {
        LW_Log(LW_LOG_ERROR, "Unsupported Channel Type %d", int(entry->kind));
        return false;
    }
    out.countBefore = counts[out.slot];
    // A maxCount of 0 or less means no limit. With a maxCount of 2 and two AOVs counted, 2 + 1 > 2
    // refuses the third.
    const auto overLimit = [&] { return entry->maxCount > 0 && counts[out.slot] + 1 > entry->maxCount; };
    switch (entry->kind) {
    case CHANNEL_MAIN:
        // The first main AOV is the Beauty image. The allocation leaves hostChannelType at -1, so
        // no layer is added for it; the set-up marks it as HOSTCHANNEL_BEAUTY. Further main AOVs
        // become generic layers if they are multi-pass.
        if (first) {
            out.beauty = true;
            if (forSetup) {
                out.hostChannelType = HOSTCHANNEL_BEAUTY;
                out.layerIndex = out.countBefore;
            }
        } else if (multi) {
            out.hostChannelType = HOSTCHANNEL_AOV;
        }
        break;
    case CHANNEL_WORLD:
        // The limit is tested before anything is recorded, so a refused AOV leaves its counter
        // unchanged and the next one takes the index.
        if (overLimit()) {
            LW_Log(LW_LOG_ERROR, "Too many World AOVs");
            return false;
        }
        if (multi)
            out.hostChannelType = HOSTCHANNEL_AOV;
        break;
    case CHANNEL_DEPTH:
    case CHANNEL_MOTIONVECTOR:
    case CHANNEL_OBJECTID: {
        const bool depth = entry->kind == CHANNEL_DEPTH, motion = entry->kind == CHANNEL_MOTIONVECTOR;
        if (overLimit()) {
            LW_Log(LW_LOG_ERROR, "%s",
                   depth ? "Too many Depth AOVs" : motion ? "Too many Motion Vector AOVs" : "Too many ObjectID AOVs");
            return false;
        }
        if (multi) {
            // With host buffers on, these kinds go to the host's own buffer types, numbered by
            // kind: a second depth AOV gets "Depth 1" and layer index 1. With them off they are
            // generic layers under their display name, and count in AOVCOUNT_LAYERS as well.
            if (s.hostBuffers) {
                out.hostChannelType = depth ? HOSTCHANNEL_DEPTH : motion ? HOSTCHANNEL_MOTIONVECTOR
                                                                         : HOSTCHANNEL_OBJECTBUFFER;
                out.nativeName =
                    NumberedName(depth ? "Depth " : motion ? "Motion Vector " : "ObjectID ", out.countBefore);
                out.layerIndex = out.countBefore;
            } else {
                out.hostChannelType = HOSTCHANNEL_AOV;
            }
        }
        break;
    }
    case CHANNEL_PUZZLEMATTE:
        // ConfigureChannel has a source name for modes 0 and 1 alone, so the set-up refuses a
        // higher mode here.
        if (record.puzzleMatteMode > 1) {
            if (forSetup) {
                ReportAssertion(kSourceFile, 1606);
                return false;
            }
            if (multi)
                ReportAssertion(kSourceFile, 1342);
        }
        if (multi)
            out.hostChannelType = HOSTCHANNEL_AOV;
        break;
    case CHANNEL_MATERIALAOV:
        // The allocation pass already refused repeated single-instance types; their indices are
        // in failedAOVs, so the set-up pass never sees them (and must not re-check against the
        // names the allocation recorded).
        if (!forSetup && entry->maxCount == 1) {
            const std::string coreName = entry->coreName;
            // A copy made for a named light group may repeat a single-instance type, since the
            // group tells the copies apart. It is neither checked against the recorded names nor
            // added to them, so it does not block a later plain AOV of the type.
            const bool lightGroupCopy = record.SupportsLightGroups() && !record.lightGroupName.IsEmpty();
            if (!lightGroupCopy) {
                if (state.singleTypeNames.count(coreName)) {
                    LW_Log(LW_LOG_WARNING, "AOV type '%s' is already defined, Skipping.", coreName.c_str());
                    return false;
                }
                state.singleTypeNames.insert(coreName);
            }
        }
        if (multi)
            out.hostChannelType = HOSTCHANNEL_AOV;
        break;
    case CHANNEL_CRYPTOMATTE:
        if (multi)
            out.hostChannelType = HOSTCHANNEL_AOV;
        break;
    default:
        LW_Log(LW_LOG_ERROR, "Unsupported Channel Type %d", int(entry->kind));
        return false;
    }
    return true;
}

// Adds a generic host layer for name and records it; false refuses the AOV.
bool AddGenericLayer(RenderOutput& target, const AOVRecord& record, const HostString& name, AOVChannelState& state)
{
    // Blocks find their layer by name, so two layers of one name could not be told apart. The
    // later AOV is refused and the earlier one keeps the name.
    if (state.FindName(name)) {
        LW_Log(LW_LOG_WARNING, "AOV '%s' is already defined, Skipping.", HostToStdString(name).c_str());
        return false;
    }
    Int32 index = -1;
    if (!target.AddLayerIndexed(record, name, HOSTCHANNEL_AOV, &index, nullptr))
        return false;
    // The entry is stored under the running layer number before that number goes up: the first
    // generic layer is 0, the next 1. Setup looks entries up by this number, so the counter must
    // move only when a layer was really added.
    state.AddName(name, state.channelCounts[AOVCOUNT_LAYERS], HOSTCHANNEL_AOV, index);
    state.channelCounts[AOVCOUNT_LAYERS] += 1;
    return true;
}

// Maps a core data type to the pixelType code in the buffer infos. RGBA depends on the AOV as
// well: the main and beauty types give 1, while a motion vector, also RGBA, gives 2. Unknown
// names, the empty one included, give 0.
Int32 DisplayKind(const std::string& dataType, Int32 aovType)
{
    if (dataType == "RGBA")
        return aovType == AOV_TYPE_MAIN || aovType == AOV_TYPE_BEAUTY ? 1 : 2;
    if (dataType == "RGB")
        return 3;
    if (dataType == "POINT")
        return 4;
    if (dataType == "SCALAR")
        return 5;
    return 0;
}

// True for the one role that drives the interactive feedback: its blocks draw the buckets and may
// start the denoiser during the render. Setup rewrites the flag in its own record, so the answer
// follows the beautyTarget argument and not the flag in the source record.
bool BeautyTargetOf(const AOVRecord& r)
{
    return r.type == AOV_TYPE_MAIN && (r.outputFlags & AOVOUT_BEAUTY_TARGET) != 0;
}

} // namespace

// --- channel allocation of one record ---

bool AOVRecord::AllocateChannel(RenderOutput& target, const BaseContainer& settings, AOVChannelState& state,
                                const DenoiseParams& denoiseParams, bool firstOfType, bool interactive) const
{
    const AOVSettings s = ReadAOVSettings(settings, denoiseParams);
    LayerDecision d;
    if (!DecideLayer(*this, s, state.channelCounts, state, firstOfType, false, d))
        return false;
    const HostString displayName = GetDisplayName();
    // Three outcomes are possible: a generic layer under the display name, a native host buffer
    // under its numbered name, or no layer at all when hostChannelType is -1. The last case still
    // goes on to be counted.
    if (d.hostChannelType == HOSTCHANNEL_AOV) {
        if (!AddGenericLayer(target, *this, displayName, state))
            return false;
    } else if (d.hostChannelType == HOSTCHANNEL_DEPTH || d.hostChannelType == HOSTCHANNEL_MOTIONVECTOR ||
               d.hostChannelType == HOSTCHANNEL_OBJECTBUFFER) {
        if (!target.AddLayer(*this, d.nativeName, d.hostChannelType, d.countBefore, nullptr))
            return false;
    }
    // Counted after the layer exists, so an AOV that the host or the name check refused does not
    // use up an index.
    state.channelCounts[d.slot] += 1;

    // The denoiser's extra buffers become layers of their own, named after the AOV with a suffix.
    // They take layer numbers directly after their AOV's own layer.
    if ((denoise || denoiseFeature) && denoiseParams.engine != DENOISE_NONE) {
        const bool output = (outputFlags & AOVOUT_OUTPUT) != 0;
        if (const DenoiseBufferEntry* entry = FindDenoiseBufferEntry(type, denoiseParams.engine)) {
            for (size_t i = 0; i < entry->suffixes.size(); ++i) {
                const bool shown = output && multiPassOutput &&
                                   IsDenoiseBufferShown(entry->flags[i], interactive, s.showDenoise, s.saveDenoise);
                // A buffer that is not shown gets no layer and no number. Setup advances its layer
                // counter under the same conditions; if the two tests drifted apart, later AOVs
                // would pick up the wrong layer.
                if (!shown)
                    continue;
                const HostString layerName((HostToStdString(displayName) + entry->suffixes[i]).c_str());
                if (!AddGenericLayer(target, *this, layerName, state))
                    return false;
            }
        }
    }
    return true;
}

// --- AOVBlockSink ---

AOVBlockSink::AOVBlockSink() = default;

// Of the three pointers handled here the post-effect buffer alone belongs to the sink. The post
// effects and the converter are borrowed through SyncCryptomatteNameLists and are merely
// forgotten.
AOVBlockSink::~AOVBlockSink()
{
    kx::Delete(beautyPostBuffer);
    postEffects = nullptr;
    colorConverter = nullptr;
}

// Starts the denoise throttle afresh. Setup and ResetOutput both call it, so the pacing of one
// render does not carry over into the next.
void AOVBlockSink::ZeroTiming()
{
    throttle = DenoiseThrottle();
}

// Prepares the sink for one record and puts the state of an earlier use back to its start values.
// It must run for the AOVs in allocation order, because the layer is found by counting. False
// means that the AOV has no usable sink, either because it was refused, its layer was not found or
// its post-effect buffer could not be made.
bool AOVBlockSink::Setup(const AOVRecord& rec, RenderOutput* out, const BaseContainer& settings,
                         AOVChannelState& state, uint32_t width, uint32_t height, float scale,
                         const DenoiseParams& denoise, const std::vector<AOVBlockSink*>* sinks, bool beautyTarget,
                         bool interactive, Int32 postEffectsMode)
{
    const AOVSettings s = ReadAOVSettings(settings, denoise);
    LayerDecision d;
    if (!DecideLayer(rec, s, state.sinkCounts, state, beautyTarget, true, d))
        return false;
    const HostString displayName = rec.GetDisplayName();
    if (d.hostChannelType == HOSTCHANNEL_AOV) {
        // The running number stands for the order of allocation: if two generic layers were taken
        // before, the counter is 2 and the entry recorded third is returned.
        const AOVNameEntry* e = state.FindByLayerNumber(state.sinkCounts[AOVCOUNT_LAYERS]);
        if (!e) {
            LW_Log(LW_LOG_DEBUG, "Could not retrieve PostEffect buffer %d for AOV '%s'",
                   int(state.sinkCounts[AOVCOUNT_LAYERS]), HostToStdString(displayName).c_str());
            return false;
        }
        d.layerIndex = e->hostLayerIndex;
        state.sinkCounts[AOVCOUNT_LAYERS] += 1;
    }
    // Done after the layer lookup, so a sink that fails there does not shift the indices of those
    // that follow.
    state.sinkCounts[d.slot] += 1;

    kind = d.kind;
    // A copy of its own, so the flag changes further down do not reach the caller's record.
    record = rec;
    name = displayName;
    // Blocks find their host target by name: the Beauty image as "Beauty", a native host buffer
    // under the name it was recorded with ("Depth 0"), any other layer under the AOV's name.
    layerName = d.beauty ? HostString("Beauty") : d.nativeName.IsEmpty() ? displayName : d.nativeName;
    channel = nullptr;
    target = nullptr;
    // The index among AOVs of the same kind, which ConfigureChannel hands to the core to fetch the
    // matching channel.
    channelIndex = d.countBefore;
    colorBlocks = false;
    hostChannelType = d.hostChannelType;
    layerIndex = d.layerIndex;
    lastDataTypeIndex = 4;
    lastBitDepthIndex = 5;
    lastBlockFlag = false;
    sceneScale = scale;
    forwardBufferInfo = false;
    denoiseBuffer = nullptr;
    progress = nullptr;
    // A sink that is set up again may still hold the buffer of the previous render; it has to be
    // freed before the pointer is filled anew below.
    kx::Delete(beautyPostBuffer);
    postEffects = nullptr;
    colorConverter = nullptr;
    directOutputs = nullptr;
    bufferInfo = RenderViewAOV();
    bufferInfo.name = HostToStdString(d.beauty ? HostString("Beauty") : displayName);
    bufferInfo.distances = HoldsDistances(record);
    directLinks.clear();
    ZeroTiming();
    denoiseSettings = DenoiseParams();
    sinkList = nullptr;

    // Later code asks the record and not this argument, so the flag is both set and cleared here.
    // A flag left over in the source record would otherwise make a second AOV act as beauty
    // target.
    if (beautyTarget)
        record.outputFlags |= AOVOUT_BEAUTY_TARGET;
    else
        record.outputFlags &= ~UInt32(AOVOUT_BEAUTY_TARGET);

    subBuffers.clear();
    uint32_t bufferCount = 0;
    const bool output = (record.outputFlags & AOVOUT_OUTPUT) != 0;
    if ((record.denoise || record.denoiseFeature) && denoise.engine != DENOISE_NONE) {
        if (const DenoiseBufferEntry* entry = FindDenoiseBufferEntry(record.type, denoise.engine)) {
            // One layer for each suffix, plus one if the entry also needs the AOV's own pixels:
            // two suffixes with a base give 3.
            bufferCount = uint32_t(entry->suffixes.size()) + (entry->base ? 1u : 0u);
            const std::string base = HostToStdString(displayName);
            for (size_t i = 0; i < entry->suffixes.size(); ++i) {
                AOVSubBuffer sb;
                const std::string subName = base + entry->suffixes[i];
                sb.name = HostString(subName.c_str());
                // Copies the AOV's info and then replaces the name, so properties such as
                // distances agree. The pixel type is not known yet; SetDataTypeName adds it to the
                // copies later.
                sb.info = bufferInfo;
                sb.info.name = subName;
                sb.hidden = !(output && IsDenoiseBufferShown(entry->flags[i], interactive, s.showDenoise,
                                                             s.saveDenoise));
                if (!sb.hidden) {
                    // The first shown sub-buffer whose name contains "_Noisy" is noted in the main
                    // info, which links the denoised image with its noisy counterpart.
                    if (bufferInfo.noisyName.empty() && subName.find("_Noisy") != std::string::npos)
                        bufferInfo.noisyName = subName;
                    if (record.multiPassOutput) {
                        if (!state.FindByLayerNumber(state.sinkCounts[AOVCOUNT_LAYERS]))
                            LW_Log(LW_LOG_DEBUG, "Could not find SubLayer PostEffect Buffer %d",
                                   int(state.sinkCounts[AOVCOUNT_LAYERS]));
                        // Advances even if the lookup above failed and was logged, so that the
                        // numbering stays in step with the allocation for the AOVs that follow.
                        state.sinkCounts[AOVCOUNT_LAYERS] += 1;
                    }
                }
                // Hidden sub-buffers are kept too, because OutputBlock picks them by position.
                // Leaving one out would send the blocks of the later ones to the wrong layer.
                subBuffers.push_back(std::move(sb));
            }
        }
    }
    if (bufferCount != 0) {
        // Failing to get the buffer does not fail the set-up. denoiseSettings keeps its defaults
        // and sinkList stays null, so OutputBlock skips the denoise step and the AOV is still
        // delivered.
        denoiseBuffer = out ? out->AcquirePixelBuffer(bufferCount, width, height) : nullptr;
        if (!denoiseBuffer) {
            LW_Log(LW_LOG_ERROR, "Could not allocate denoise buffer");
        } else {
            denoiseSettings = denoise;
            sinkList = sinks;
        }
    }

    // Only a main AOV collects its image for the post effects. Unlike the denoise buffer this one
    // is required: if it cannot be sized it is freed and the set-up fails.
    if (postEffectsMode == 1 && record.type == AOV_TYPE_MAIN) {
        beautyPostBuffer = kx::New<PixelBuffer>();
        if (beautyPostBuffer && !beautyPostBuffer->Resize(1, width, height, true)) {
            LW_Log(LW_LOG_ERROR, "Could not allocate the post-effect buffer of AOV '%s' at %u x %u",
                   HostToStdString(record.name).c_str(), width, height);
            kx::Delete(beautyPostBuffer);
            return false;
        }
    }
    return true;
}

// Sets the type of the AOV and passes the display code on to the sub-buffers, which hold copies of
// the info. It therefore has to run after Setup has built them, and before AppendBufferInfo copies
// the infos out.
void AOVBlockSink::SetDataTypeName(const std::string& typeName)
{
    dataTypeName = typeName;
    bufferInfo.pixelType = DisplayKind(typeName, record.type);
    for (AOVSubBuffer& sb : subBuffers)
        sb.info.pixelType = bufferInfo.pixelType;
}

// Without allocate it settles the data type and the colour flag alone and returns true, leaving
// the channel untouched. With allocate it also fetches and configures the core channel, and false
// means that none could be had. Setup must come first, since kind, index and denoise settings are
// read from the sink.
bool AOVBlockSink::ConfigureChannel(RenderOutput* out, bool allocate)
{
    target = out;
    colorBlocks = false;
    LWRenderChannel* got = nullptr;
    const AOVTypeEntry* entry = FindAOVTypeEntry(record.type);
    // A negative index would turn into a huge unsigned number, so it is taken as 0.
    const uint32_t index = channelIndex < 0 ? 0u : uint32_t(channelIndex);
    switch (kind) {
    // Cryptomatte has no channel getter of its own here and shares the main channel. The assertion
    // below reports a sink that still holds a channel from an earlier call, as ReleaseChannel
    // should have come between.
    case CHANNEL_MAIN:
    case CHANNEL_CRYPTOMATTE:
        SetDataTypeName("RGBA");
        colorBlocks = true;
        if (allocate) {
            if (channel)
                ReportAssertion(kSourceFile, kind == CHANNEL_MAIN ? 1989 : 2002);
            got = LW_RenderChannel_GetMain();
        }
        break;
    case CHANNEL_WORLD:
        SetDataTypeName("POINT");
        if (allocate) {
            LWRenderChannelWorld* c = LW_RenderChannel_GetWorld(index);
            const char* filter = GetFilterTypeName(record.filterType);
            // The record's scale is divided by the scene scale: 100 with a scene scale of 2 is
            // passed on as 50. A scene scale of 0 counts as 1 to avoid the division by zero.
            const double s = sceneScale != 0.0f ? double(sceneScale) : 1.0;
            if (c && filter &&
                c->Configure(filter, float(record.scale.x / s), float(record.scale.y / s), float(record.scale.z / s),
                             record.environmentRaysToBlack))
                got = c;
        }
        break;
    case CHANNEL_DEPTH:
        SetDataTypeName("SCALAR");
        if (allocate) {
            LWRenderChannelDepth* c = LW_RenderChannel_GetDepth(index);
            const char* filter = GetFilterTypeName(record.filterType);
            const char* mode = GetDepthModeName(record.depthMode);
            // A filter or depth mode without a name, or a refused configuration, leaves got null,
            // so the function ends with false instead of keeping a half-configured channel.
            if (c && filter && mode &&
                c->Configure(filter, mode, record.depthFlag, float(record.depthRealA), float(record.depthRealB),
                             record.environmentRaysToBlack))
                got = c;
        }
        break;
    case CHANNEL_MOTIONVECTOR:
        SetDataTypeName("RGBA");
        if (allocate) {
            if (LWRenderChannelMotionVector* c = LW_RenderChannel_GetMotionVector()) {
                c->Configure(record.motionFlagC, record.motionFlagA, record.motionFlagB, float(record.motionInteger),
                             float(record.motionRealA), float(record.motionRealB));
                got = c;
            }
        }
        break;
    case CHANNEL_PUZZLEMATTE:
        SetDataTypeName("RGBA");
        if (allocate) {
            if (channel)
                ReportAssertion(kSourceFile, 1958);
            if (index >= LW_RenderChannel_GetNumPuzzleMattes())
                ReportAssertion(kSourceFile, 1961);
            // Modes other than 0 and 1 have no source name. No channel is fetched for them, and
            // the function returns false.
            const char* source = record.puzzleMatteMode == 0   ? "MATERIALID"
                                 : record.puzzleMatteMode == 1 ? "OBJECTID"
                                                               : nullptr;
            LWRenderChannelPuzzleMatte* c = source ? LW_RenderChannel_GetPuzzleMatte(index) : nullptr;
            if (c && c->Configure(source, record.puzzleMatteIdA, record.puzzleMatteIdB, record.puzzleMatteIdC,
                                  record.puzzleMatteFlag))
                got = c;
        }
        break;
    case CHANNEL_OBJECTID:
        SetDataTypeName("SCALAR");
        if (allocate) {
            if (LWRenderChannelObjectID* c = LW_RenderChannel_GetObjectID()) {
                c->SetScale(float(record.scale.x));
                got = c;
            }
        }
        break;
    case CHANNEL_MATERIALAOV:
        if (!allocate) {
            // Before the core channel exists the type has to come from the record. In the allocate
            // case further down, the configured channel is asked instead and its answer replaces
            // this one.
            const char* typeName = GetAOVDataTypeName(GetAOVTypeDataType(record));
            SetDataTypeName(typeName ? typeName : "");
            // The flag becomes colorProcessing in the block records. It stays false for POINT and
            // SCALAR, whose values are data and not colours.
            colorBlocks = dataTypeName == "RGB" || dataTypeName == "RGBA";
            break;
        }
        if (channel)
            ReportAssertion(kSourceFile, 1892);
        if (index >= LW_RenderChannel_GetNumMaterialAOVs())
            ReportAssertion(kSourceFile, 1895);
        if (LWRenderChannelMaterialAOV* c = entry ? LW_RenderChannel_GetMaterialAOV(index) : nullptr) {
            const std::string display = HostToStdString(name);
            const std::string lightGroup = HostToStdString(record.lightGroupName);
            // The type option is passed as set only if the type's entry has an option; for other
            // types a leftover value in the record has no effect.
            if (c->Configure(entry->coreName, display.c_str(), entry->option != 0 && record.typeOption, 0, 0,
                             record.GetSecondaryRayVisibilityName(), record.environmentRaysToBlack,
                             lightGroup.c_str()))
                got = c;
        }
        if (got) {
            SetDataTypeName(got->GetDataType());
            colorBlocks = record.multiPassOutput && (dataTypeName == "RGB" || dataTypeName == "RGBA");
        }
        break;
    default:
        LW_Log(LW_LOG_ERROR, "Unsupported AOV Type %d", int(record.type));
        break;
    }
    if (allocate) {
        // Assigned on failure too, so a failed call leaves null here and not the channel of an
        // earlier call.
        channel = got;
        if (channel) {
            // Asks denoiseSettings and not the caller's parameters: Setup fills them once the
            // denoise buffer is there, so the channel follows what the sink can actually handle.
            channel->SetDenoised(denoiseSettings.engine != DENOISE_NONE && record.denoise);
            // The Altus denoisers compare the halves of the samples of what they denoise and of
            // its features: the core delivers them as sub-buffer blocks (Single Pass two, Dual
            // Pass one beside the whole).
            const Int32 engine = denoiseSettings.engine;
            const bool altus = engine == DENOISE_ALTUS_SINGLE || engine == DENOISE_ALTUS_DUAL;
            channel->SetDenoiseSubBuffers(altus && (record.denoise || record.denoiseFeature)
                                              ? (engine == DENOISE_ALTUS_SINGLE ? 2u : 1u)
                                              : 0u);
        }
        return channel != nullptr;
    }
    return true;
}

// Lets go of the channel and the target, after which OutputBlock ignores blocks because target is
// null. With check set, the held pointer is first compared with what the core returns for the same
// index; a difference is reported, and the release goes on regardless.
void AOVBlockSink::ReleaseChannel(bool check)
{
    if (check && channel) {
        const uint32_t index = channelIndex < 0 ? 0u : uint32_t(channelIndex);
        switch (kind) {
        case CHANNEL_MAIN:
        case CHANNEL_CRYPTOMATTE: break;
        case CHANNEL_OBJECTID:
            if (channel != LW_RenderChannel_GetObjectID())
                ReportAssertion(kSourceFile, 2042);
            break;
        case CHANNEL_DEPTH:
            if (channel != LW_RenderChannel_GetDepth(index))
                ReportAssertion(kSourceFile, 2050);
            break;
        case CHANNEL_MOTIONVECTOR:
            if (channel != LW_RenderChannel_GetMotionVector())
                ReportAssertion(kSourceFile, 2058);
            break;
        case CHANNEL_WORLD:
            if (channel != LW_RenderChannel_GetWorld(index))
                ReportAssertion(kSourceFile, 2066);
            break;
        case CHANNEL_MATERIALAOV:
            if (channel != LW_RenderChannel_GetMaterialAOV(index))
                ReportAssertion(kSourceFile, 2074);
            break;
        case CHANNEL_PUZZLEMATTE:
            if (channel != LW_RenderChannel_GetPuzzleMatte(index))
                ReportAssertion(kSourceFile, 2082);
            break;
        default: LW_Log(LW_LOG_ERROR, "Unsupported AOV Type %d", int(record.type)); break;
        }
    }
    // Has to come before channel is cleared, as it needs the pointer to detach the sinks and
    // disable the channel.
    ResetOutput();
    channel = nullptr;
    target = nullptr;
}

// Cuts the link between the core and the sinks but keeps channel and target, so AttachToChannel
// can be called again without a new ConfigureChannel.
void AOVBlockSink::ResetOutput()
{
    directOutputs = nullptr;
    if (channel) {
        channel->DetachAllBlockSinks();
        channel->SetEnabled(false);
    }
    ZeroTiming();
}

// Connects the channel to those who want its blocks. File sinks marked as fed by the core are
// attached directly; this sink joins when a host layer, a denoiser, the post effects or a file
// written from here needs the blocks. It does nothing before ConfigureChannel has obtained a
// channel.
void AOVBlockSink::AttachToChannel(DirectAOVOutputList* outputs)
{
    if (!channel)
        return;
    directOutputs = outputs;
    // Denoising and post effects need the blocks even if the AOV has no host layer, since
    // OutputBlock is where their buffers get filled.
    bool attachSelf = record.multiPassOutput || denoiseSettings.engine != DENOISE_NONE ||
                      (record.type == AOV_TYPE_MAIN && beautyPostBuffer);
    if (outputs && record.directOutput) {
        for (const DirectLink& link : directLinks) {
            if (link.output >= outputs->size() || !(*outputs)[link.output]) {
                ReportAssertion(kSourceFile, 2180);
                continue;
            }
            // This file is written by the sink itself through WriteDirectBlock, so the blocks must
            // pass through here first.
            if (!link.fedByCore) {
                attachSelf = true;
                continue;
            }
            DirectAOVOutput* output = (*outputs)[link.output];
            // The link's layer was chosen elsewhere, so it is checked against the file. A link out
            // of range is reported and skipped while the others are still attached.
            if (link.layer >= output->GetLayerCount()) {
                ReportAssertion(kSourceFile, 2192);
                continue;
            }
            if (LWBlockSink* fileSink = output->GetSink())
                channel->AttachBlockSink(fileSink, link.layer);
        }
    }
    if (attachSelf) {
        // For Cryptomatte the file sink takes the blocks and passes a preview on to this sink.
        // Without a file sink there is no preview source, and this sink is not attached at all.
        if (kind == CHANNEL_CRYPTOMATTE) {
            if (LWBlockSink* crypto = GetDirectFileSink())
                crypto->SetPreviewPassthroughBlockSink(this, LW_BLOCKSINK_OWN);
        } else {
            channel->AttachBlockSink(this, LW_BLOCKSINK_OWN);
        }
    }
    // Evaluated last, when the sinks are in place: a channel nobody listens to is switched off.
    channel->SetEnabled(channel->GetNumBlockSinks() > 0);
}

// Adds the AOV first and its shown sub-buffers after it. An AOV without multi-pass output adds
// nothing, since its buffers have no host layer.
void AOVBlockSink::AppendBufferInfo(std::vector<RenderViewAOV>& list) const
{
    if (!record.multiPassOutput)
        return;
    list.push_back(bufferInfo);
    for (const AOVSubBuffer& sb : subBuffers)
        if (!sb.hidden)
            list.push_back(sb.info);
}

// Returns the file sink of a Cryptomatte AOV, or null for other types, without a link, or before
// AttachToChannel has supplied the outputs. More than one link is reported, and the first is used.
LWBlockSink* AOVBlockSink::GetDirectFileSink() const
{
    if (record.type != AOV_TYPE_CRYPTOMATTE || !record.directOutput || directLinks.empty())
        return nullptr;
    if (directLinks.size() != 1)
        ReportAssertion(kSourceFile, 2142);
    if (!directOutputs)
        return nullptr;
    const uint32_t index = directLinks.front().output;
    if (index >= directOutputs->size() || !(*directOutputs)[index]) {
        ReportAssertion(kSourceFile, 2148);
        return nullptr;
    }
    return (*directOutputs)[index]->GetSink();
}

void AOVBlockSink::FillCryptomatteNameLists(const AttributeTextTable* nameMap)
{
    LWBlockSink* sink = GetDirectFileSink();
    // The class identifier is compared before the cast, because the name and hash lists belong to
    // the Cryptomatte sink alone and another sink must not be treated as one.
    auto* crypto = sink && std::strcmp(sink->GetClassIdentifier(), "LWBlockSinkCryptomatte") == 0
                       ? static_cast<LWBlockSinkCryptomatte*>(sink)
                       : nullptr;
    if (!crypto || record.cryptomatteType != 3 || !nameMap)
        return;
    const auto it = nameMap->find(HostToStdString(record.cryptomatteAttribute));
    // An attribute that is not in the map leaves the lists as they were; they are cleared only
    // once there is something to replace them with.
    if (it == nameMap->end())
        return;
    // Cleared first so that a repeated sync does not list a name twice. Both lists are then filled
    // in step: entry i of hashes belongs to entry i of names.
    crypto->names.clear();
    crypto->hashes.clear();
    // The manifest names the attribute values, each once: Texts() copies them under the map's own
    // lock, sorted, so the manifest order is stable.
    for (const std::string& n : it->second.Texts()) {
        crypto->names.push_back(LWString(n));
        crypto->hashes.push_back(LW_Cryptomatte_NameHash(n.c_str()));
    }
}

// Hands the sink the helpers it borrows for a render: converter, progress reporter and post
// effects. Setup clears these pointers, so this must follow it, and it must follow AttachToChannel
// as well for the name lists to find their file sink. The helpers have to outlive the blocks that
// use them.
void AOVBlockSink::SyncCryptomatteNameLists(const AttributeTextTable* nameMap, PostEffectState* effects,
                                            const ColorConverter* converter, LWProgressReporter* reporter)
{
    FillCryptomatteNameLists(nameMap);
    colorConverter = converter;
    progress = reporter;
    postEffects = effects;
}

// The kind is tested before the cast, so the call has no effect on other channels or before a
// channel exists.
void AOVBlockSink::SetCustomMaterial(LWShaderNode* shader, int32_t materialId)
{
    if (channel && channel->GetKind() == LWRenderChannelKind::MaterialAOV)
        static_cast<LWRenderChannelMaterialAOV*>(channel)->SetCustomMaterial(shader, materialId);
}

// --- block path ---

void AOVBlockSink::NotifyWillRenderBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    // Only the beauty target draws the bucket marks; otherwise each AOV's sink would draw the same
    // bucket again.
    if (target && BeautyTargetOf(record))
        target->DrawBucket(record, layerName, x, y, width, height);
}

// Writes a block to the file behind one entry of directLinks. An index that does not resolve to an
// output with a sink is reported and the block dropped. OutputBlock holds the target's lock around
// these calls.
void AOVBlockSink::WriteDirectBlock(size_t link, uint32_t ch, uint32_t sub, uint32_t x, uint32_t y, uint32_t width,
                                    uint32_t height, uint32_t rowLength, const char* dataType, const char* bitDepth,
                                    bool flag, const float* pixels)
{
    (void)ch, (void)sub;
    if (link >= directLinks.size()) {
        ReportAssertion(kSourceFile, 2813);
        return;
    }
    if (!directOutputs) {
        ReportAssertion(kSourceFile, 2819);
        return;
    }
    const DirectLink& l = directLinks[link];
    if (l.output >= directOutputs->size() || !(*directOutputs)[l.output]) {
        ReportAssertion(kSourceFile, 2825);
        return;
    }
    DirectAOVOutput* output = (*directOutputs)[l.output];
    LWBlockSink* sink = output->GetSink();
    if (!sink) {
        ReportAssertion(kSourceFile, 2830);
        return;
    }
    // A bypassed output drops the block silently, as this is a normal state and not an error. The
    // file's own layer from the link is used, not the channel the block arrived on.
    if (!output->IsBypassed())
        sink->OutputBlock(l.layer, 0, x, y, width, height, rowLength, dataType, bitDepth, flag, pixels);
}

namespace {

// Packs the arguments of a block for the host. The converter and the post-effect rows are not
// among them; callers add those where they apply. The pixels are passed by pointer, so they must
// stay valid until the write is done.
BlockRecord MakeBlockRecord(bool colorProcessing, const RenderViewAOV* bufferInfo, uint32_t ch, uint32_t sub,
                            uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rowLength,
                            const char* dataType, const char* bitDepth, bool flag, const float* pixels)
{
    BlockRecord br;
    br.colorProcessing = colorProcessing;
    br.bufferInfo = bufferInfo;
    br.channel = ch;
    br.sub = sub;
    br.x = x;
    br.y = y;
    br.width = width;
    br.height = height;
    br.rowLength = rowLength;
    br.dataType = dataType;
    br.bitDepth = bitDepth;
    br.flag = flag;
    br.pixels = pixels;
    return br;
}

} // namespace

// Sends a processed block to its file in the form the file expects. dataType describes the pixels
// now, arrivedType what the core delivered. The block passes through unchanged unless it came in
// as SCALAR and has another type now.
void AOVBlockSink::WriteRouteDirect(const Route& route, uint32_t ch, uint32_t sub, uint32_t x, uint32_t y,
                                    uint32_t width, uint32_t height, uint32_t rowLength, const char* dataType,
                                    const char* bitDepth, bool flag, const float* pixels, const char* arrivedType)
{
    const bool sameType = dataType && arrivedType && std::strcmp(dataType, arrivedType) == 0;
    if (sameType || !arrivedType || std::strcmp(arrivedType, "SCALAR") != 0) {
        WriteDirectBlock(size_t(route.directLink), ch, sub, x, y, width, height, rowLength, dataType, bitDepth, flag,
                         pixels);
        return;
    }
    // A single-channel AOV that the processing turned into multi-channel data goes back to one
    // float a pixel for its file.
    if (width != rowLength)
        ReportAssertion(kSourceFile, 3163);
    int32_t components = 0;
    bool isColor = false;
    // Without a known number of components the pixels cannot be stepped through, so nothing is
    // written.
    if (!ClassifyDataType(dataType, components, isColor) || components <= 0)
        return;
    // Starts out as zeros, so a block without pixels reaches the file as zeros and not as
    // uninitialised memory.
    std::vector<float> single(size_t(width) * height, 0.0f);
    // Takes the first component of each pixel. With 4 components and a row length of 8, row 1,
    // column 2 is read from (8 + 2) * 4 = 40.
    if (pixels)
        for (uint32_t r = 0; r < height; ++r)
            for (uint32_t c = 0; c < width; ++c)
                single[size_t(r) * width + c] = pixels[(size_t(r) * rowLength + c) * size_t(components)];
    // The new buffer has no padding, so width replaces the old row length, and the type goes back
    // to the one that arrived.
    WriteDirectBlock(size_t(route.directLink), ch, sub, x, y, width, height, width, arrivedType, bitDepth, flag,
                     single.data());
}

// Receives blocks from the core's workers and the final pass from PostProcess. Under the lock it
// stores the pixels, chooses up to two routes and may run the denoiser and the post effects; the
// layers are written after unlocking. Route a carries the processed block, route b the one that
// arrived.
void AOVBlockSink::OutputBlock(uint32_t ch, uint32_t sub, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                               uint32_t rowLength, const char* dataType, const char* bitDepth, bool flag,
                               const float* pixels)
{
    RenderOutput* out = target;
    if (!out)
        return;
    const bool mode = denoiseSettings.engine != DENOISE_NONE;
    const bool denoising = mode && record.denoise;
    const bool denoiseInput = mode && record.denoiseFeature;
    // Sub-buffer blocks exist for the denoiser. Without one there is no buffer or layer to take
    // them, and they must not land on the main layer.
    if (sub != 0 && !denoising && !denoiseInput)
        return;
    // The marker channel alone is not enough: PostProcess also uses it for AOVs with post effects
    // but no denoising.
    const bool postPass = ch == AOV_POSTPASS_CHANNEL && denoising;

    // Blocks of an AOV without denoise or post-effect buffers go straight to the host and the
    // files; the target's lock is only needed for the buffer work.
    const bool bufferWork = denoiseBuffer || beautyPostBuffer || denoising || denoiseInput;
    if (!bufferWork) {
        if (!(record.outputFlags & AOVOUT_OUTPUT))
            return;
        lastDataTypeIndex = GetAOVDataTypeIndex(dataType);
        lastBitDepthIndex = GetAOVBitDepthIndex(bitDepth);
        lastBlockFlag = flag;
        if (sub == 0 && record.multiPassOutput && !layerName.IsEmpty()) {
            BlockRecord br = MakeBlockRecord(colorBlocks, forwardBufferInfo ? &bufferInfo : nullptr, ch, sub, x, y,
                                             width, height, rowLength, dataType, bitDepth, flag, pixels);
            br.converter = colorConverter;
            out->WriteBlock(record, layerName, br);
        }
        return;
    }

    // From here to the matching unlock the code touches state shared by the workers: buffers,
    // throttle and in-flight flags. Each early return below has to unlock first.
    out->Lock();
    // The post-processing pass carries no pixels of its own.
    if (denoiseBuffer && sub < denoiseBuffer->LayerCount() && ch != AOV_POSTPASS_CHANNEL) {
        // Stored before the output test, because an AOV that is not output can still be a feature
        // that another AOV's denoiser reads. A block of unknown type is not stored.
        int32_t components = 0;
        bool isColor = false;
        if (ClassifyDataType(dataType, components, isColor))
            denoiseBuffer->WriteBlock(sub, components, x, y, width, height, rowLength, pixels);
    }
    if (!(record.outputFlags & AOVOUT_OUTPUT)) {
        out->Unlock();
        return;
    }
    lastDataTypeIndex = GetAOVDataTypeIndex(dataType);
    lastBitDepthIndex = GetAOVBitDepthIndex(bitDepth);
    lastBlockFlag = flag;

    const auto subRoute = [](const AOVSubBuffer& sb) { return Route{&sb.name, &sb.info, sb.hidden, sb.directLink}; };
    // Route a starts as the AOV's own layer and its first direct link, with -1 for no link. The
    // branches below redirect it for sub-buffers.
    Route a{&layerName, &bufferInfo, false, directLinks.empty() ? -1 : 0};
    Route b{};
    // The block as it will be written: first the one that arrived, later replaced by the denoised
    // or post-processed image where there is one.
    DenoisedBlock pa{x, y, width, height, rowLength, dataType, bitDepth, pixels};
    bool routable = true;
    if (!denoising) {
        if (sub != 0) {
            // For a feature AOV, sub 0 is its own image, so the extra buffers start at 1: sub 1
            // belongs to subBuffers[0], sub 2 to subBuffers[1].
            if (sub - 1 < subBuffers.size())
                a = subRoute(subBuffers[sub - 1]);
            else {
                ReportAssertion(kSourceFile, 3043);
                routable = false;
            }
        }
    } else if (!postPass) {
        if (denoiseSettings.engine == DENOISE_ALTUS_SINGLE || denoiseSettings.engine == DENOISE_ALTUS_DUAL) {
            if (sub < subBuffers.size()) {
                // With Altus the sub-buffers count from 0: sub 0 goes to subBuffers[0] through a,
                // and through b also to the AOV's own layer as it arrived. Sub 1 goes to
                // subBuffers[1] alone.
                if (sub == 0)
                    b = Route{&layerName, &bufferInfo, false, -1};
                a = subRoute(subBuffers[sub]);
            } else {
                ReportAssertion(kSourceFile, 3012);
                routable = false;
            }
        } else if (denoiseSettings.engine == DENOISE_OPTIX) {
            // OptiX has exactly one extra buffer, for its noisy input. The block as it arrived
            // goes there through b, while a stays on the AOV's own layer and receives the denoised
            // result.
            if (subBuffers.size() != 1) {
                ReportAssertion(kSourceFile, 3025);
                routable = false;
            } else if (sub == 0) {
                b = subRoute(subBuffers[0]);
            }
        }
    }
    if (!routable) {
        out->Unlock();
        return;
    }

    bool denoised = false;
    // The denoiser runs without the lock, so that the other workers' blocks and buckets go on
    // meanwhile: during the render on copies taken under the lock, the result put back under it.
    // The copies outlive the unlocked writes below, which read the result from them.
    std::unique_ptr<DenoiseInputs> inputs;
    if (sinkList && denoiseBuffer) {
        bool keep = true;
        bool start = false;
        const bool throttled = !postPass;
        if (!postPass) {
            // During the render only the beauty target may start the denoiser, and the throttle
            // decides when. Blocks of other AOVs just fill their buffers.
            if (BeautyTargetOf(record))
                start = DenoiseThrottleStart(throttle, denoiseSettings, false, keep);
        } else {
            start = true;
        }
        // A start granted by the throttle has to be reported as finished below. The final pass
        // does not go through the throttle and is not counted.
        bool counted = start && throttled;
        if (start && DenoiseRuns(denoiseSettings, denoiseBuffer, postPass, sub)) {
            if (denoiseInFlight) {
                // Another worker is denoising this AOV; its result covers this block too.
                counted = false;
            } else if (postPass) {
                // The post pass comes after the render's last block: nothing writes the buffers
                // any more, so the denoiser reads them in place, without copies.
                denoiseInFlight = true;
                // The flag is set before unlocking and cleared after locking again, so another
                // worker cannot start a second run on the same buffers in between.
                out->Unlock();
                DenoisedBlock result;
                Denoise(name, denoiseSettings, denoiseBuffer, sinkList, true, ch, sub, result, progress);
                out->Lock();
                denoiseInFlight = false;
                // Without a result, pa keeps its null pixels and denoised stays false, which later
                // stops the final pass from writing an empty image.
                if (result.pixels) {
                    pa = result;
                    denoised = true;
                }
            } else {
                inputs = std::make_unique<DenoiseInputs>();
                // The copy is made while the lock is still held, so no other worker changes the
                // layers halfway. If it fails, the block goes on without denoising.
                if (CaptureDenoiseInputs(*denoiseBuffer, sinkList, *inputs)) {
                    denoiseInFlight = true;
                    out->Unlock();
                    DenoisedBlock result;
                    const int layer = DenoiseCaptured(denoiseSettings, *inputs, postPass, sub, result);
                    out->Lock();
                    denoiseInFlight = false;
                    // A negative layer or missing pixels means that the run gave no result; the
                    // block is then written as it arrived.
                    if (layer >= 0 && result.pixels) {
                        PixelBuffer& from = inputs->buffer;
                        // The target may have been re-sized meanwhile; only a same-sized result goes back.
                        if (uint32_t(layer) < denoiseBuffer->LayerCount() && from.Width() == denoiseBuffer->Width() &&
                            from.Height() == denoiseBuffer->Height())
                            std::copy_n(from.GetLayer(uint32_t(layer)), size_t(from.Width()) * from.Height(),
                                        denoiseBuffer->GetLayer(uint32_t(layer)));
                        // The result's pixels lie in the captured copies, so inputs must not be
                        // released before the writes at the end of the function.
                        pa = result;
                        denoised = true;
                    }
                } else {
                    inputs.reset();
                }
            }
        }
        if (counted)
            DenoiseThrottleFinish(throttle);
        if (!keep)
            a.hidden = false;
    }

    // Filled under the lock but attached to the block record after it is released, so it has to
    // live outside the branch.
    PostEffectRows postRows;
    bool postProcessed = false;
    if (record.type == AOV_TYPE_MAIN && beautyPostBuffer) {
        // A block that arrives while the post effects run over the buffer leaves it alone.
        if ((ch != AOV_POSTPASS_CHANNEL || denoised) && !postEffectsInFlight) {
            int32_t components = 0;
            bool isColor = false;
            // Stores pa and not the arrived pixels, so the post effects work on the denoised image
            // where there is one. Only sub 0 is the image itself; the others would overwrite it
            // with partial data.
            if (sub == 0 && ClassifyDataType(pa.dataType, components, isColor))
                beautyPostBuffer->WriteBlock(0, components, pa.x, pa.y, pa.width, pa.height, pa.stride, pa.pixels);
        }
        if (ch == AOV_POSTPASS_CHANNEL) {
            if (beautyPostBuffer->LayerCount() != 1)
                ReportAssertion(kSourceFile, 3100);
            if (!postEffects) {
                ReportAssertion(kSourceFile, 3101);
            } else if ((postEffects->active || postEffects->tintaActive) && !postEffectsInFlight) {
                // As the post pass's denoise, the effects run without the lock: their parallel
                // loops may hand this thread another worker's task, which takes the lock.
                PostEffectState* state = postEffects;
                // Raised before the unlock so that blocks arriving meanwhile leave the buffer
                // alone, and a second pass does not apply the effects on top of themselves.
                postEffectsInFlight = true;
                out->Unlock();
                state->Apply(beautyPostBuffer->GetLayer(0), beautyPostBuffer->Width(),
                             int32_t(beautyPostBuffer->Height()));
                out->Lock();
                postEffectsInFlight = false;
                postRows.Set(state->GetBuffers());
            }
            // The final pass delivers the whole collected image, starting at 0, 0 with the
            // buffer's width as row length, whether or not an effect was active.
            pa = DenoisedBlock{0,
                               0,
                               beautyPostBuffer->Width(),
                               beautyPostBuffer->Height(),
                               beautyPostBuffer->Width(),
                               "RGBA",
                               "FLOAT32",
                               reinterpret_cast<const float*>(beautyPostBuffer->GetLayer(0))};
            postProcessed = true;
        }
    }
    out->Unlock();

    // A post pass that produced no image must not overwrite the rendered one with zeros.
    const bool postWithoutImage = ch == AOV_POSTPASS_CHANNEL && !denoised && !postProcessed;
    const bool aWritable = !a.hidden && a.name && !a.name->IsEmpty() && !postWithoutImage;
    if (aWritable) {
        if (record.multiPassOutput) {
            BlockRecord br = MakeBlockRecord(colorBlocks, forwardBufferInfo ? a.info : nullptr, ch, sub, pa.x, pa.y,
                                             pa.width, pa.height, pa.stride, pa.dataType, pa.bitDepth, flag, pa.pixels);
            postRows.AttachTo(br);
            br.converter = colorConverter;
            out->WriteBlock(record, *a.name, br);
        }
        // Files are written from here only when the image may have been processed. The lock is
        // taken again because the layer write above runs without it.
        if ((denoising || (record.type == AOV_TYPE_MAIN && beautyPostBuffer)) && a.directLink >= 0) {
            out->Lock();
            // The last argument is the type the block arrived with, which lets a single-channel
            // AOV be turned back to one float a pixel.
            WriteRouteDirect(a, ch, sub, pa.x, pa.y, pa.width, pa.height, pa.stride, pa.dataType, pa.bitDepth, flag,
                             pa.pixels, dataType);
            out->Unlock();
        }
    }

    if (b.name && !b.name->IsEmpty() && !b.hidden) {
        if (record.multiPassOutput) {
            // Uses the original arguments and not pa, because this route exists to keep the pixels
            // as they were before denoising.
            BlockRecord br = MakeBlockRecord(colorBlocks, forwardBufferInfo ? b.info : nullptr, ch, sub, x, y, width,
                                             height, rowLength, dataType, bitDepth, flag, pixels);
            out->WriteBlock(record, *b.name, br);
        }
        if (b.directLink >= 0) {
            out->Lock();
            WriteDirectBlock(size_t(b.directLink), ch, sub, x, y, width, height, rowLength, dataType, bitDepth, flag,
                             pixels);
            out->Unlock();
        }
    }
}

// Runs the final pass by sending a block without pixels on the marker channel, so it must come
// after the render's last block. ConfigureChannel must have set the data type name it passes on.
// AOVs without denoising and without a post-effect buffer are left alone.
void AOVBlockSink::PostProcess(uint32_t width, uint32_t height)
{
    // Tested first because one pass covers both jobs: OutputBlock denoises and then applies the
    // post effects. A second call for the same AOV would apply the effects twice.
    if (denoiseSettings.engine != DENOISE_NONE && record.denoise) {
        LW_Log(LW_LOG_DEBUGVERBOSE, "AOV: Post-Processing '%s'", HostToStdString(name).c_str());
        OutputBlock(AOV_POSTPASS_CHANNEL, 0, 0, 0, width, height, width, dataTypeName.c_str(), "FLOAT32", false,
                    nullptr);
    } else if (record.type == AOV_TYPE_MAIN && beautyPostBuffer) {
        LW_Log(LW_LOG_DEBUGVERBOSE, "AOV: Post-Processing '%s'", HostToStdString(name).c_str());
        // Takes the size from the post-effect buffer and not from the arguments, since that buffer
        // is the image being delivered.
        OutputBlock(AOV_POSTPASS_CHANNEL, 0, 0, 0, beautyPostBuffer->Width(), beautyPostBuffer->Height(),
                    beautyPostBuffer->Width(), dataTypeName.c_str(), "FLOAT32", false, nullptr);
    }
}
