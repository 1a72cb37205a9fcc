// The AOVs of one render turned into core channels, block sinks and Direct files: channel
// allocation with the host layers of the render output, one AOVBlockSink per allocated AOV, the
// render's Direct outputs (Multi-Part file, one file per Direct AOV, deep and denoise layers).
#pragma once
#include "AOVBlockSink.h"
#include "AOVChannelState.h"

#include <kx/host.h>
#include <lw/lwchannels.h>

#include <vector>

class DirectAOVOutput;
class RenderOutput;

// Allocation flags.
enum : UInt32 {
    AOVALLOC_INTERACTIVE = 0x1,           // IPR and previews
    AOVALLOC_MULTILAYER = 0x2,            // the render has a host multi-layer output
    AOVALLOC_IGNORE_RENDERING_MODE = 0x4, // denoising ignores the rendering mode
    AOVALLOC_OWN_MAIN_ONLY = 0x8,         // only the caller's Main record and records without output
};

// Render kinds handed to SetupDirectAOVOutputs.
enum : Int32 { AOVRENDER_MINI = 1 };

using AOVBlockSinkList = std::vector<AOVBlockSink*>;

// The render's working list: the caller's record, then the settings' list (AOV mode on), with
// light-group copies expanded. Both passes build it the same way, so list indices agree.
// The caller's record, the settings' AOVs, their light groups expanded, readied for the denoiser.
AOVList BuildRenderAOVList(const BaseContainer& settings, const HostDocument* document, const AOVRecord* ownRecord,
                           const DenoiseParams& denoise, bool interactive);

void AllocateAOVChannels(AOVChannelState& state, const BaseContainer& settings, RenderOutput& output,
                         const HostDocument* document, UInt32 flags, const AOVRecord* ownRecord);
// Appends one set-up sink per allocated AOV to sinks (which must be empty). frameKind is the
// caller's render kind; the sinks' set-up does not depend on it.
void CreateAOVBlockSinks(AOVChannelState& state, const BaseContainer& settings, RenderOutput& output,
                         const HostDocument* document, AOVBlockSinkList& sinks, uint32_t width, uint32_t height,
                         Int32 frameKind, UInt32 flags, const AOVRecord* ownRecord);
// Frees every sink through the host and empties the list.
void DeleteAOVBlockSinks(AOVBlockSinkList& sinks);
// Appends the render's Direct outputs to outputs and records each sink's (output, layer) links.
void SetupDirectAOVOutputs(std::vector<DirectAOVOutput*>& outputs, AOVBlockSinkList& sinks,
                           const HostString& outputFolder, const HostString& baseName, const HostString& bakeId,
                           bool addFrameNumber, const HostString& frameSeparator, Int32 frameDigits, UInt32 width,
                           UInt32 height, double renderGamma, bool multiPart, bool multiPartSecond, bool deep,
                           const LWBlockSinkFileFormatInfo& multiPartFormat, Int32 multiPartPixelFormat,
                           bool saveDenoiseBuffers, Int32 renderKind, bool exportFlag);
// Frees one Direct output made by SetupDirectAOVOutputs.
void DestroyDirectAOVOutput(DirectAOVOutput* output);
