// The denoise side of the AOV block sinks: the denoise settings of a render, the extra buffers a
// denoised AOV needs, and the calls into the core's denoisers over the collected pixels.
#pragma once
#include "AOVList.h"

#include <cstdint>
#include <vector>

class AOVBlockSink;
class LWProgressReporter;
class PixelBuffer;

struct DenoiseParams {
    Int32 engine = DENOISE_NONE; // 0 none, 1 Altus Single Pass, 2 Altus Dual Pass, 3 OptiX
    float kc1 = 0.45f;
    float kc2 = 0.45f;
    float kc4 = 0.45f;
    float kf = 0.6f;
    float overhead = 10.0f; // OptiX: the share of time the denoiser may take during the render
    Int32 renderingMode = 1; // 1 bucket, 0 progressive
};

// Bits of a denoise buffer's flag word.
enum : uint32_t {
    DENOISEBUF_HIDE_INTERACTIVE = 0x1, // not shown in interactive renders unless 2003 is on
    DENOISEBUF_HIDE_FINAL = 0x2,       // not written in final renders unless 2004 is on
};

struct DenoiseBufferEntry {
    Int32 engine;
    Int32 type;
    bool base; // the AOV itself takes one layer of the denoise buffer
    std::vector<const char*> suffixes;
    std::vector<uint32_t> flags;
};

// The row for (type, engine); types without a row of their own use the Main AOV's.
const DenoiseBufferEntry* FindDenoiseBufferEntry(Int32 type, Int32 engine);
// Whether a denoise buffer of the entry is shown: the setting chosen by the render kind
// (2003 interactive, 2004 final) or the suffix's flag bit for that kind being clear.
bool IsDenoiseBufferShown(uint32_t flags, bool interactive, bool showSetting, bool saveSetting);

// The time budget of progressive OptiX denoising; kept per sink and zeroed per render.
struct DenoiseThrottle {
    double lastTime = 0.0;
    double passTime = 0.0;
    double denoiseTime = 0.0;
    int32_t passCount = 0;
    int32_t denoiseCount = 0;
};

// The block the denoiser hands back (its output layer as a whole image).
struct DenoisedBlock {
    uint32_t x = 0, y = 0, width = 0, height = 0, stride = 0;
    const char* dataType = nullptr;
    const char* bitDepth = nullptr;
    const float* pixels = nullptr;
};

// The render's denoise settings (interactive: an IPR or preview; ignoreRenderingMode: Altus even in
// progressive rendering).
void ReadDenoiseSettings(DenoiseParams& params, const BaseContainer& settings, bool interactive,
                         bool ignoreRenderingMode);
// Readies the render's working AOV list for the engine: denoise switches, the feature AOVs it
// needs (appended when missing and 2002 is on) and their marks.
void CheckDenoiseAOVs(AOVList& list, Int32 engine, const BaseContainer& settings, bool interactive);

AOVBlockSink* FindAOVBlockSinkByType(const std::vector<AOVBlockSink*>* sinks, Int32 type);
// Runs the engine over a Main-type buffer; out is only changed when a denoiser ran.
void Denoise(const HostString& sinkName, const DenoiseParams& params, PixelBuffer* buffer,
             const std::vector<AOVBlockSink*>* sinks, bool postPass, uint32_t channel, uint32_t sub,
             DenoisedBlock& out, LWProgressReporter* progress);
// Denoise under the OptiX time budget; completed is false for progressive OptiX.
void DenoiseThrottled(DenoiseThrottle& throttle, const HostString& sinkName, bool& completed,
                      const DenoiseParams& params, PixelBuffer* buffer, const std::vector<AOVBlockSink*>* sinks,
                      bool postPass, uint32_t channel, uint32_t sub, DenoisedBlock& out,
                      LWProgressReporter* progress);
