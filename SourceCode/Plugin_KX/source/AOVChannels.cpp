// Per render: the output checks, channel allocation, block sinks and Direct outputs of the AOVs.
#include "AOVChannels.h"

#include "DirectAOVOutput.h"
#include "RenderOutput.h"
#include "SceneCommon.h"
#include "base/Files.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace {

constexpr const char* kSourceFile = "AOVChannels";

std::string DisplayNameUtf8(const AOVRecord& r)
{
    return HostToStdString(r.GetDisplayName());
}

std::string TypeDisplayNameUtf8(const AOVRecord& r)
{
    return HostToStdString(GetAOVTypeDisplayName(r.type));
}

} // namespace

// --- output checks ---

bool AOVRecord::CheckOutputSupport(UInt32 flags, const BaseContainer& settings)
{
    // Besides giving a verdict, this rewrites multiPassOutput in the record. Allocation and sink
    // creation both run it on a freshly built list, so they need the same flags and settings to
    // agree on which AOVs take part.
    const bool interactive = (flags & AOVALLOC_INTERACTIVE) != 0;
    if (!SupportsMultiPass()) {
        if (interactive)
            return false;
        if (multiPassOutput) {
            LW_Log(LW_LOG_WARNING, "AOV: %s AOV '%s' is not supported for Multi-Pass output. Skipping",
                   TypeDisplayNameUtf8(*this).c_str(), DisplayNameUtf8(*this).c_str());
            return false;
        }
    }
    // This answers before the activity, deep and Cryptomatte tests. A Main record that is the
    // Beauty target passes, and so does a record of whatever type that lacks AOVOUT_OUTPUT.
    if (flags & AOVALLOC_OWN_MAIN_ONLY)
        return (type == AOV_TYPE_MAIN && (outputFlags & AOVOUT_BEAUTY_TARGET)) || !(outputFlags & AOVOUT_OUTPUT);
    bool deep = false;
    // An interactive render turns Multi-Pass on whatever the record says, but the multilayer test
    // below still clears it when AOVALLOC_MULTILAYER is missing. deep stays false here, so the
    // deep restrictions cannot refuse an interactive AOV.
    if (interactive)
        multiPassOutput = true;
    else
        deep = IsDeepOutputEnabled(&settings);
    if (!IsActive(true))
        return false;
    if (!(flags & AOVALLOC_MULTILAYER))
        multiPassOutput = false;
    if (deep) {
        if (!IsDeepCompatible()) {
            LW_Log(LW_LOG_WARNING, "AOV: %s AOV '%s' is not available during Deep output. Skipping",
                   TypeDisplayNameUtf8(*this).c_str(), DisplayNameUtf8(*this).c_str());
            return false;
        }
        if (type != AOV_TYPE_MAIN && !directOutput) {
            LW_Log(LW_LOG_WARNING, "AOV: %s AOV '%s' is not available as Multi-Pass during Deep output. Skipping",
                   TypeDisplayNameUtf8(*this).c_str(), DisplayNameUtf8(*this).c_str());
            return false;
        }
    }
    if (type == AOV_TYPE_CRYPTOMATTE && !directOutput) {
        LW_Log(LW_LOG_WARNING, "AOV: '%s' Cryptomatte requires Direct output to be enabled. Skipping",
               DisplayNameUtf8(*this).c_str());
        return false;
    }
    return true;
}

// --- the render's list ---

AOVList BuildRenderAOVList(const BaseContainer& settings, const HostDocument* document, const AOVRecord* ownRecord,
                           const DenoiseParams& denoise, bool interactive)
{
    // The order matters because failed AOVs are remembered by list position. The own record, if
    // given, comes first, followed by the settings' records unless RS_AOV_MODE is 0. Light groups
    // are expanded before the denoise check so that it sees the expanded list.
    AOVList list;
    if (ownRecord)
        list.push_back(*ownRecord);
    if (settings.GetInt32(RS_AOV_MODE, 0) != 0)
        for (AOVRecord& r : ReadAOVList(settings))
            list.push_back(std::move(r));
    list.ExpandLightGroups(document);
    CheckDenoiseAOVs(list, denoise.engine, settings, interactive);
    return list;
}

void AllocateAOVChannels(AOVChannelState& state, const BaseContainer& settings, RenderOutput& output,
                         const HostDocument* document, UInt32 flags, const AOVRecord* ownRecord)
{
    // Clear leaves the sinks' counters alone, hence the separate fill. It also drops the failures
    // of the previous allocation, whose positions would otherwise be applied to the new list.
    state.Clear();
    state.sinkCounts.fill(0);
    const bool interactive = (flags & AOVALLOC_INTERACTIVE) != 0;
    DenoiseParams denoise;
    ReadDenoiseSettings(denoise, settings, interactive, (flags & AOVALLOC_IGNORE_RENDERING_MODE) != 0);
    AOVList list = BuildRenderAOVList(settings, document, ownRecord, denoise, interactive);
    std::set<Int32> allocatedTypes;
    for (size_t i = 0; i < list.size(); ++i) {
        AOVRecord& r = list[i];
        if (!r.CheckOutputSupport(flags, settings))
            continue;
        // A type is entered only after a success. If the first AOV of a type fails, the next one
        // of that type is therefore still passed as the first.
        const bool first = allocatedTypes.count(r.type) == 0;
        if (r.AllocateChannel(output, settings, state, denoise, first, interactive))
            allocatedTypes.insert(r.type);
        else
            state.failedAOVs.insert(Int64(i));
    }
}

void CreateAOVBlockSinks(AOVChannelState& state, const BaseContainer& settings, RenderOutput& output,
                         const HostDocument* document, AOVBlockSinkList& sinks, uint32_t width, uint32_t height,
                         Int32 frameKind, UInt32 flags, const AOVRecord* ownRecord)
{
    (void)frameKind;
    state.sinkCounts.fill(0);
    // The output's pool owns the denoise buffers that sinks point to, so sinks of an earlier
    // render should be gone by now. A list that is still filled is reported below, but the
    // function carries on and appends to it.
    output.ReleasePixelBuffers();
    SceneScale scale;
    SceneScale::FromDocument(scale, document);
    const Int32 postEffectsMode = settings.GetInt32(RS_AOV_SINK_VALUE, 0);
    const bool interactive = (flags & AOVALLOC_INTERACTIVE) != 0;
    DenoiseParams denoise;
    ReadDenoiseSettings(denoise, settings, interactive, (flags & AOVALLOC_IGNORE_RENDERING_MODE) != 0);
    AOVList list = BuildRenderAOVList(settings, document, ownRecord, denoise, interactive);
    if (!sinks.empty())
        ReportAssertion(kSourceFile, 412);
    std::set<Int32> createdTypes;
    for (size_t i = 0; i < list.size(); ++i) {
        if (state.failedAOVs.count(Int64(i)))
            continue;
        AOVRecord& r = list[i];
        if (!r.CheckOutputSupport(flags, settings))
            continue;
        AOVBlockSink* sink = kx::New<AOVBlockSink>();
        if (!sink)
            continue;
        const bool first = createdTypes.count(r.type) == 0;
        // Setup gets the list while it is still growing. During the call it holds just the sinks
        // accepted before this one, because the new sink is appended only on success.
        if (sink->Setup(r, &output, settings, state, width, height, float(scale.scale), denoise, &sinks, first,
                        interactive, postEffectsMode)) {
            sinks.push_back(sink);
            createdTypes.insert(r.type);
        } else {
            kx::Delete(sink);
        }
    }
    // Compares what allocation counted with what the sinks counted, leaving out the Main slot. A
    // difference is logged once and changes nothing. The own-Main-only mode skips the comparison.
    if (!(flags & AOVALLOC_OWN_MAIN_ONLY))
        for (size_t slot = 0; slot < AOVCOUNT_SLOTS; ++slot)
            if (slot != AOVCOUNT_MAIN && state.sinkCounts[slot] != state.channelCounts[slot]) {
                LW_Log(LW_LOG_DEBUG, "AOV count inconsistency detected.");
                break;
            }
}

void DeleteAOVBlockSinks(AOVBlockSinkList& sinks)
{
    for (AOVBlockSink*& sink : sinks)
        kx::Delete(sink);
    sinks.clear();
}

void DestroyDirectAOVOutput(DirectAOVOutput* output)
{
    // The pointer is not removed from a list that holds it, so the caller has to erase the entry
    // as well.
    kx::Delete(output);
}

// --- Direct outputs ---

void SetupDirectAOVOutputs(std::vector<DirectAOVOutput*>& outputs, AOVBlockSinkList& sinks,
                           const HostString& outputFolder, const HostString& baseName, const HostString& bakeId,
                           bool addFrameNumber, const HostString& frameSeparator, Int32 frameDigits, UInt32 width,
                           UInt32 height, double renderGamma, bool multiPart, bool multiPartSecond, bool deep,
                           const LWBlockSinkFileFormatInfo& multiPartFormat, Int32 multiPartPixelFormat,
                           bool saveDenoiseBuffers, Int32 renderKind, bool exportFlag)
{
    // Sinks refer to their files by position in outputs, not by pointer. Each accepted sink gets a
    // layer in the shared multi-part file or in a file of its own, and the place is stored as a
    // link. Removing an output later means renumbering the links behind it.
    DirectAOVOutput* multiOutput = nullptr;
    uint32_t multiIndex = 0;
    if (multiPart) {
        multiOutput = kx::New<DirectAOVOutput>();
        if (!multiOutput)
            return;
        multiOutput->SetFile(outputFolder, baseName, HostString("exr"), HostString("$filepath$filename"),
                             HostString(), bakeId, width, height, addFrameNumber, multiPartSecond, false, true,
                             multiPartFormat, frameSeparator, frameDigits);
        outputs.push_back(multiOutput);
        multiIndex = uint32_t(outputs.size() - 1);
    }

    // Creates a file for one AOV and appends it, so on success the caller finds its index at
    // outputs.size() - 1. On failure nothing is appended and null comes back.
    const auto newOutput = [&](const AOVRecord& r, const HostString& outputName) -> DirectAOVOutput* {
        DirectAOVOutput* o = kx::New<DirectAOVOutput>();
        if (!o)
            return nullptr;
        LWBlockSinkFileFormatInfo info;
        r.GetFileFormatInfo(info);
        const char* ext = GetAOVFileTypeName(r.fileType);
        const HostString extension(ext ? ext : "exr");
        if (r.type == AOV_TYPE_CRYPTOMATTE)
            o->SetCryptomatte(r.cryptomatteType, r.cryptomatteDepth, outputFolder, baseName, extension, r.directPath,
                              outputName, width, height, addFrameNumber, false, false, false, info, frameSeparator,
                              frameDigits);
        else
            o->SetFile(outputFolder, baseName, extension, r.directPath, outputName, bakeId, width, height,
                       addFrameNumber, false, false, false, info, frameSeparator, frameDigits);
        outputs.push_back(o);
        return o;
    };

    size_t multiMembers = 0;
    bool mainSeen = false;
    std::set<const DirectAOVOutput*> withDeepLayers;
    for (AOVBlockSink* sink : sinks) {
        if (!sink)
            continue;
        const AOVRecord& r = sink->GetRecord();
        if (!(r.outputFlags & AOVOUT_OUTPUT) || !r.directOutput)
            continue;
        // For AOVRENDER_MINI or with exportFlag set, just the Cryptomatte AOVs get past this
        // point.
        if (!((renderKind != AOVRENDER_MINI && !exportFlag) || r.type == AOV_TYPE_CRYPTOMATTE))
            continue;
        const bool mainKind = sink->GetKind() == CHANNEL_MAIN;
        // The first Main AOV is singled out because, with deep output, its data type and channel
        // names are chosen differently, and further Main AOVs are dropped.
        const bool firstMain = mainKind && !mainSeen;
        if (mainKind) {
            if (deep && mainSeen) {
                LW_Log(LW_LOG_DEBUG, "AOV: Disabling extra Main AOVs during Deep output.");
                continue;
            }
            mainSeen = true;
        }
        HostString fileNamePart = sink->GetName();
        TrimString(fileNamePart, U' ');
        SanitizeFileName(fileNamePart);
        if (deep && !r.IsDeepCompatible()) {
            LW_Log(LW_LOG_WARNING, "AOV: %s AOV '%s' is not available during Deep output. Skipping",
                   TypeDisplayNameUtf8(r).c_str(), HostToStdString(sink->GetName()).c_str());
            continue;
        }
        // Cryptomatte keeps a file of its own even when multi-part output is on, so outputs can
        // hold more than the shared file.
        const bool inMulti = multiOutput && r.type != AOV_TYPE_CRYPTOMATTE;
        const std::string& channelType = sink->GetDataTypeName();
        const char* layerType = GetAOVDataTypeName(r.GetEffectiveDataType(deep && firstMain));
        const char* pixelFormat = GetAOVBitDepthName(inMulti ? multiPartPixelFormat : r.bitDepth);
        LWArray<LWString> channelNames;
        const bool haveNames = r.AddChannelNames(channelNames, inMulti, deep && firstMain, fileNamePart);
        // The channel type comes from the sink, so its data type name has to be set before this
        // function runs; an empty one skips the AOV. The test comes before a file is created, so a
        // refused AOV leaves no empty output behind.
        if (channelType.empty() || !layerType || !pixelFormat || !haveNames || fileNamePart.IsEmpty()) {
            LW_Log(LW_LOG_ERROR, "AOV: Invalid Direct AOV '%s' Type %d. Skipping",
                   HostToStdString(sink->GetName()).c_str(), int(r.type));
            continue;
        }
        // Starting from an empty list puts the sink's own layer at link 0, with the denoise
        // sub-buffers following from 1.
        sink->DirectLinks().clear();

        const bool colorData = r.type != AOV_TYPE_DEPTH && (r.dataType == AOV_DATA_RGB || r.dataType == AOV_DATA_RGBA);
        // True when the combined gamma differs from 1 by at least 0.001. Render gamma counts only
        // for colour data and is capped at 1, and the AOV's output gamma counts only in a file of
        // its own. With a render gamma of 0.4545 and an output gamma of 2.2, a separate file gives
        // 0.9999 and so false, while the multi-part file gives 0.4545 and so true.
        const auto gammaFlag = [&](bool ownFile) {
            if (mainKind || r.type == AOV_TYPE_BEAUTY)
                return false;
            double g = colorData ? std::min(renderGamma, 1.0) : 1.0;
            if (ownFile)
                g *= r.GetOutputGamma();
            return std::abs(g - 1.0) >= 0.001;
        };

        DirectAOVOutput* output = inMulti ? multiOutput : newOutput(r, fileNamePart);
        if (!output)
            continue;
        // The index is taken right after creation, since files added later for sub-buffers would
        // change outputs.size().
        const uint32_t outputIndex = inMulti ? multiIndex : uint32_t(outputs.size() - 1);
        if (inMulti)
            ++multiMembers;
        const Int32 layer = output->AddLayer(gammaFlag(!inMulti), LWString(channelType), LWString(layerType),
                                             LWString(pixelFormat), channelNames, false);
        // The core feeds the layer directly unless the AOV is denoised; then the sink writes it
        // itself. A renderKind of 4 lets the core feed it in either case.
        sink->DirectLinks().push_back({outputIndex, uint32_t(layer), !sink->IsDenoised() || renderKind == 4});

        // The two depth layers are added once per file. In a multi-part file, the first
        // deep-compatible AOV brings them and the others share them. No sink gets a link to them.
        if (deep && r.IsDeepCompatible() && !withDeepLayers.count(output)) {
            withDeepLayers.insert(output);
            LWArray<LWString> z, zBack;
            z.push_back(LWString("Z"));
            zBack.push_back(LWString("ZBack"));
            output->AddLayer(false, LWString("SCALAR"), LWString("SCALAR"), LWString(pixelFormat), z, true);
            output->AddLayer(false, LWString("SCALAR"), LWString("SCALAR"), LWString(pixelFormat), zBack, true);
        }

        if (r.denoise && sink->IsDenoised() && saveDenoiseBuffers) {
            const DenoiseBufferEntry* entry = FindDenoiseBufferEntry(r.type, sink->GetDenoiseSettings().engine);
            // Suffixes and sub-buffers are paired by position, so their order must agree. Too few
            // sub-buffers are reported, and the loop then stops at the shorter of the two.
            if (entry && sink->SubBuffers().size() < entry->suffixes.size())
                ReportAssertion(kSourceFile, 1277);
            for (size_t i = 0; entry && i < entry->suffixes.size() && i < sink->SubBuffers().size(); ++i) {
                // The suffix is added to the cleaned file name: "Beauty" with "_Noisy" becomes
                // "Beauty_Noisy".
                const HostString subName((HostToStdString(fileNamePart) + entry->suffixes[i]).c_str());
                DirectAOVOutput* subOutput = inMulti ? multiOutput : newOutput(r, subName);
                if (!subOutput)
                    continue;
                const uint32_t subIndex = inMulti ? multiIndex : uint32_t(outputs.size() - 1);
                LWArray<LWString> subNames;
                r.AddChannelNames(subNames, inMulti, false, subName);
                const Int32 subLayer = subOutput->AddLayer(gammaFlag(!inMulti), LWString(channelType),
                                                           LWString(layerType), LWString(pixelFormat), subNames, false);
                // The index is read before the link is appended, so it names the entry added on
                // the next line. With the sink's own layer at 0, the first sub-buffer gets 1. If
                // no file could be made, the sub-buffer's directLink is left as it was.
                sink->SubBuffers()[i].directLink = int32_t(sink->DirectLinks().size());
                sink->DirectLinks().push_back({subIndex, uint32_t(subLayer), false});
            }
        }
    }

    if (multiOutput && multiMembers == 0) {
        LW_Log(LW_LOG_WARNING,
               "AOV: Multi-Part Direct output enabled, but no Direct AOVs detected. Disabling Multi-Part output.");
        // The entry is erased before the object is deleted, so the list never holds a dangling
        // pointer. Everything behind it moves down: with the shared file at 0, Cryptomatte files
        // at 1 and 2 become 0 and 1, and their links must follow. No link made above points at the
        // removed file, since each sink using it is counted in multiMembers first.
        outputs.erase(outputs.begin() + multiIndex);
        DestroyDirectAOVOutput(multiOutput);
        // Files of their own made after it (Cryptomatte) move down one place.
        for (AOVBlockSink* sink : sinks)
            if (sink)
                for (DirectLink& link : sink->DirectLinks())
                    if (link.output > multiIndex)
                        link.output -= 1;
    }
}
