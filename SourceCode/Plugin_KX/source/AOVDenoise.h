// The denoise side of the AOV block sinks: the denoise settings of a render, the extra buffers a
// denoised AOV needs, and the calls into the core's denoisers over the collected pixels.
#pragma once
#include "AOVList.h"
#include "base/PixelBuffer.h"

#include <cstdint>
#include <utility>
#include <vector>

class AOVBlockSink;
class LWProgressReporter;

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

// What a denoiser reads, copied under the output target's lock so that the engine itself runs
// without it: the sink's own buffer and the denoise buffers of the feature AOVs (by type).
struct DenoiseInputs {
    PixelBuffer buffer;
    std::vector<std::pair<Int32, PixelBuffer>> features;
};
// Whether Denoise would run an engine for this pass and sub-buffer.
bool DenoiseRuns(const DenoiseParams& params, const PixelBuffer* buffer, bool postPass, uint32_t sub);
// False, with an error logged, when the memory for the copies cannot be had.
bool CaptureDenoiseInputs(const PixelBuffer& buffer, const std::vector<AOVBlockSink*>* sinks, DenoiseInputs& in);
// Denoise over captured inputs; out points into in.buffer. The result's layer, or -1.
int DenoiseCaptured(const DenoiseParams& params, DenoiseInputs& in, bool postPass, uint32_t sub,
                    DenoisedBlock& out);
// The throttle's halves: whether to denoise now (completed as in DenoiseThrottled), and the time
// accounting after a denoise that Start allowed.
bool DenoiseThrottleStart(DenoiseThrottle& throttle, const DenoiseParams& params, bool postPass, bool& completed);
void DenoiseThrottleFinish(DenoiseThrottle& throttle);
