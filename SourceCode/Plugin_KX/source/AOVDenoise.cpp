// Denoise buffer table and the calls into the core's denoisers.
#include "AOVDenoise.h"

#include "AOVBlockSink.h"
#include "base/PixelBuffer.h"
#include "base/Utils.h"

#include <lw/lwchannels.h>
#include <lw/lwcore.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <new>

namespace {

// Turns the render settings into denoise parameters, readies the AOV list for the chosen engine
// and runs that engine over the layered pixel buffers of the block sinks. Settings come first,
// because CheckDenoiseAOVs needs the engine they yield. Denoise reads the feature AOVs straight
// from the sinks, while CaptureDenoiseInputs copies them for DenoiseCaptured; both paths end in
// RunEngine and differ in the feature lookup. The result is written into a layer of the same
// buffer, so the returned block is valid no longer than that buffer's pixels. The throttle carries
// its times from call to call.
const std::vector<DenoiseBufferEntry>& DenoiseBufferTable()
{
    // A row's layer count is the base layer plus its suffixes, and RunEngine's checks rely on it:
    // Altus Single Pass on type 38 gives 1 + 3 = 4 layers, OptiX gives 1 + 1 = 2. Suffixes and
    // flags are parallel lists and must stay the same length. OptiX has no row for type 0, as it
    // reads no World AOV.
    static const std::vector<DenoiseBufferEntry> table = {
        {DENOISE_OPTIX, 38, true, {"_Noisy"}, {2}},
        {DENOISE_OPTIX, 7, true, {}, {}},
        {DENOISE_OPTIX, 25, true, {}, {}},
        {DENOISE_ALTUS_SINGLE, 38, true, {"_Noisy", "_V0", "_V1"}, {2, 3, 3}},
        {DENOISE_ALTUS_SINGLE, 7, true, {"_V0", "_V1"}, {3, 3}},
        {DENOISE_ALTUS_SINGLE, 25, true, {"_V0", "_V1"}, {3, 3}},
        {DENOISE_ALTUS_SINGLE, 0, true, {"_V0", "_V1"}, {3, 3}},
        {DENOISE_ALTUS_DUAL, 38, true, {"_Noisy1", "_Noisy2"}, {2, 3}},
        {DENOISE_ALTUS_DUAL, 7, true, {"_D1"}, {3}},
        {DENOISE_ALTUS_DUAL, 25, true, {"_D1"}, {3}},
        {DENOISE_ALTUS_DUAL, 0, true, {"_D1"}, {3}},
    };
    return table;
}

// The host's timer, so a host (or a test) decides what a pass and a denoise cost.
double NowSeconds()
{
    // The throttle works with differences of this value, so the two clocks may start from
    // different origins, but one measurement must not mix them.
    if (HostServices* host = kx::Host())
        return host->GetTimer();
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Returns a pointer into the sink's own buffer, or null after logging the warning. RunEngine hands
// that null on to the denoiser instead of stopping.
const LWVector4* FeatureLayer(const std::vector<AOVBlockSink*>* sinks, Int32 type, uint32_t layer,
                              const char* missing)
{
    AOVBlockSink* sink = FindAOVBlockSinkByType(sinks, type);
    PixelBuffer* buffer = sink ? sink->GetDenoiseBuffer() : nullptr;
    if (!buffer || layer >= buffer->LayerCount()) {
        LW_Log(LW_LOG_WARNING, "%s", missing);
        return nullptr;
    }
    return buffer->GetLayer(layer);
}

// Nothing is copied: the block points at the layer itself, read as four floats per pixel. The
// stride is counted in pixels, not bytes.
void SetResult(DenoisedBlock& out, PixelBuffer& buffer, uint32_t layer)
{
    out.x = 0;
    out.y = 0;
    out.width = buffer.Width();
    out.height = buffer.Height();
    out.stride = buffer.Width();
    out.dataType = "RGBA";
    out.bitDepth = "FLOAT32";
    out.pixels = reinterpret_cast<const float*>(buffer.GetLayer(layer));
}

} // namespace

// Null means that the engine keeps no denoise buffer for the type. With OptiX, type 12 falls back
// to row 38 and gets a "_Noisy" layer, but type 0 is not remapped and yields null.
const DenoiseBufferEntry* FindDenoiseBufferEntry(Int32 type, Int32 engine)
{
    if (type != 0 && type != 7 && type != 25 && type != 38)
        type = 38;
    for (const DenoiseBufferEntry& e : DenoiseBufferTable())
        if (e.engine == engine && e.type == type)
            return &e;
    return nullptr;
}

// With flags 2 a buffer shows in interactive renders and stays out of final ones unless
// saveSetting is on; with flags 3 it needs the matching setting in both.
bool IsDenoiseBufferShown(uint32_t flags, bool interactive, bool showSetting, bool saveSetting)
{
    if (interactive)
        return showSetting || !(flags & DENOISEBUF_HIDE_INTERACTIVE);
    return saveSetting || !(flags & DENOISEBUF_HIDE_FINAL);
}

void ReadDenoiseSettings(DenoiseParams& params, const BaseContainer& settings, bool interactive,
                         bool ignoreRenderingMode)
{
    // Starting from the defaults keeps the values of an earlier render from surviving in fields
    // that the chosen engine does not set.
    params = DenoiseParams();
    const Int32 mode = interactive ? settings.GetInt32(RS_RENDERMODE_INTERACTIVE, 0) : settings.GetInt32(RS_RENDERMODE_FINAL, 1);
    Int32 engine = DENOISE_NONE;
    // Deep output rules out denoising in final renders but not in interactive ones.
    if (!(!interactive && IsDeepOutputEnabled(&settings)) && settings.GetBool(RS_DENOISE) &&
        settings.GetInt32(RS_RENDERING_ENGINE) == 0) {
        engine = settings.GetInt32(RS_DENOISE_ENGINE, 0);
        // Without a usable GPU platform, denoising is switched off; there is no fallback to
        // another engine.
        if (engine == DENOISE_OPTIX && !IsGPUComputePlatformAvailable(0))
            engine = DENOISE_NONE;
        if (engine < 0 || engine >= 4)
            engine = DENOISE_NONE;
        // Altus is dropped in progressive rendering unless the caller ignores the mode.
        if ((engine == DENOISE_ALTUS_SINGLE || engine == DENOISE_ALTUS_DUAL) && !ignoreRenderingMode && mode != 1)
            engine = DENOISE_NONE;
    }
    params.engine = engine;
    // Must be set before the OptiX budget is read below, which picks its setting by this mode.
    params.renderingMode = ignoreRenderingMode ? 1 : mode;
    if (engine == DENOISE_ALTUS_SINGLE || engine == DENOISE_ALTUS_DUAL) {
        params.kc1 = float(settings.GetFloat(RS_DENOISE_ALTUS_KC1, 0.45));
        params.kc2 = float(settings.GetFloat(RS_DENOISE_ALTUS_KC2, 0.45));
        params.kc4 = float(settings.GetFloat(RS_DENOISE_ALTUS_KC4, 0.45));
        params.kf = float(settings.GetFloat(RS_DENOISE_ALTUS_KF, 0.6));
    } else if (engine == DENOISE_OPTIX) {
        params.overhead = params.renderingMode == 1 ? float(settings.GetFloat(RS_DENOISE_OPTIX_BUDGET_BUCKET, 10.0))
                                                    : float(settings.GetFloat(RS_DENOISE_OPTIX_BUDGET_PROGRESSIVE, 100.0));
    }
}

// Works in two steps: the loop over the list notes where the features already are and which
// outputs are in use, then the missing features are appended with those outputs.
void CheckDenoiseAOVs(AOVList& list, Int32 engine, const BaseContainer& settings, bool interactive)
{
    if (engine == DENOISE_NONE)
        return;
    const bool show = interactive && settings.GetBool(RS_DENOISE_SHOW_AOVS, false);
    const bool denoiseAll = settings.GetBool(RS_DENOISE_ALL_AOVS, true);
    const bool create = settings.GetBool(RS_DENOISE_AUTOCREATE_AOVS, true);
    constexpr Int32 kWorld = 0, kDiffuse = 7, kNormals = 25;
    // Indices are kept instead of pointers, because push_back may move the records.
    long first[4] = {-1, -1, -1, -1}; // World, Diffuse Filter, Bump Normals, Main
    const auto slot = [](Int32 type) {
        return type == kWorld ? 0 : type == kDiffuse ? 1 : type == kNormals ? 2 : type == AOV_TYPE_MAIN ? 3 : -1;
    };
    bool anyDirect = false, anyMultiPass = false;
    for (size_t i = 0; i < list.size(); ++i) {
        AOVRecord& r = list[i];
        if (!r.IsActive(true))
            continue;
        const int k = slot(r.type);
        // The first active AOV of a type wins, in line with FindAOVBlockSinkByType, which also
        // takes the first match.
        if (k >= 0 && first[k] < 0)
            first[k] = long(i);
        anyDirect = anyDirect || (r.type != AOV_TYPE_CRYPTOMATTE && r.directOutput);
        anyMultiPass = anyMultiPass || r.multiPassOutput;
        // Only the list's first AOV keeps its switch.
        if (!denoiseAll && i != 0 && r.TypeSupportsDenoise())
            r.denoise = false;
    }
    // With no output in use, created feature AOVs go to Multi-Pass, so that they have at least one
    // output switched on.
    if (!anyDirect && !anyMultiPass)
        anyMultiPass = true;
    const bool altus = engine == DENOISE_ALTUS_SINGLE || engine == DENOISE_ALTUS_DUAL;
    for (Int32 type : {kWorld, kDiffuse, kNormals}) {
        if (type == kWorld && !altus)
            continue;
        // A reference, so that an appended AOV's index is stored back and the checks at the end
        // also cover a created World AOV.
        long& at = first[slot(type)];
        if (at < 0 && create) {
            AOVRecord r;
            r.SetType(type);
            r.enabled = true;
            r.multiPassOutput = anyMultiPass;
            r.directOutput = anyDirect;
            if (show)
                r.outputFlags |= AOVOUT_OUTPUT;
            else
                r.outputFlags &= ~UInt32(AOVOUT_OUTPUT);
            // A created World AOV meets the filter and scale conditions tested below.
            if (type == kWorld) {
                r.filterType = 0;
                r.scale = Vector(1.0, 1.0, 1.0);
            } else {
                r.typeOption = false;
            }
            list.push_back(std::move(r));
            at = long(list.size() - 1);
        }
        if (at >= 0)
            list[size_t(at)].denoiseFeature = true;
    }
    // Main's own switch is part of anyDirect, so this can turn its Direct output on but not off.
    if (first[3] >= 0)
        list[size_t(first[3])].directOutput = anyDirect;
    if (first[0] >= 0) {
        const AOVRecord& world = list[size_t(first[0])];
        if (world.filterType != 0)
            LW_Log(LW_LOG_WARNING, "AOV: World AOV needs a filter type of Full for denoising");
        // The tolerance is 2^-52, about 2.2e-16, so in effect the scale must be exactly 1. A
        // mismatch is logged and the record is left as it is.
        const double eps = std::ldexp(1.0, -52);
        if (std::fabs(world.scale.x - 1.0) >= eps || std::fabs(world.scale.y - 1.0) >= eps ||
            std::fabs(world.scale.z - 1.0) >= eps)
            LW_Log(LW_LOG_WARNING, "AOV: World AOV needs a scale of (1, 1, 1) for denoising");
    }
}

AOVBlockSink* FindAOVBlockSinkByType(const std::vector<AOVBlockSink*>* sinks, Int32 type)
{
    if (!sinks)
        return nullptr;
    for (AOVBlockSink* s : *sinks)
        if (s && s->GetType() == type)
            return s;
    return nullptr;
}

namespace {

using FeatureLookup = std::function<const LWVector4*(Int32 type, uint32_t layer, const char* missing)>;

// Runs the engine over the buffer, reading the feature AOVs through the lookup; the layer the
// result was written to, or -1 when no denoiser ran.
int RunEngine(const DenoiseParams& params, PixelBuffer& buffer, const FeatureLookup& feature, bool postPass,
              uint32_t sub)
{
    const uint32_t w = buffer.Width(), h = buffer.Height();
    // OptiX may run during the render as well as after it, but just for sub-buffer 0.
    if (params.engine == DENOISE_OPTIX && sub == 0) {
        // Layer 0 holds the noisy image and layer 1 receives the result.
        if (buffer.LayerCount() != 2) {
            ReportAssertion("AOVDenoise", 118);
            return -1;
        }
        const LWVector4* albedo = feature(7, 0, "Denoise: Diffuse Filter AOV not found");
        const LWVector4* normal = feature(25, 0, "Denoise: Bump Normal AOV not found");
        LW_Denoise_OptiX(w, h, buffer.GetLayer(1), buffer.GetLayer(0), albedo, normal);
        return 1;
    }
    // Altus waits for the post pass. OptiX calls for other sub-buffers also leave through here or
    // the last return.
    if (!postPass)
        return -1;
    const char* kDiffuse = "Denoise: Diffuse Filter AOV not found";
    const char* kNormal = "Denoise: Bump Normal AOV not found";
    const char* kWorld = "Denoise: World AOV not found";
    // Layers 0 and 1 are the inputs and layer 2 the result; each feature supplies two layers, its
    // base and "_D1".
    if (params.engine == DENOISE_ALTUS_DUAL) {
        if (buffer.LayerCount() < 3) {
            ReportAssertion("AOVDenoise", 131);
            return -1;
        }
        LW_Denoise_Altus_DualPass(w, h, buffer.GetLayer(2), buffer.GetLayer(0), buffer.GetLayer(1),
                                  feature(7, 0, kDiffuse), feature(7, 1, kDiffuse), feature(0, 0, kWorld),
                                  feature(0, 1, kWorld), feature(25, 0, kNormal), feature(25, 1, kNormal),
                                  params.kc1, params.kc2, params.kc4, params.kf, false);
        return 2;
    }
    // Layers 0 to 2 are the inputs and layer 3 the result; each feature supplies its base, "_V0"
    // and "_V1".
    if (params.engine == DENOISE_ALTUS_SINGLE) {
        if (buffer.LayerCount() < 4) {
            ReportAssertion("AOVDenoise", 145);
            return -1;
        }
        LW_Denoise_Altus_SinglePass(w, h, buffer.GetLayer(3), buffer.GetLayer(0), buffer.GetLayer(1),
                                    buffer.GetLayer(2), feature(7, 0, kDiffuse), feature(7, 1, kDiffuse),
                                    feature(7, 2, kDiffuse), feature(0, 0, kWorld), feature(0, 1, kWorld),
                                    feature(0, 2, kWorld), feature(25, 0, kNormal), feature(25, 1, kNormal),
                                    feature(25, 2, kNormal), params.kc1, params.kc2, params.kc4, params.kf, false);
        return 3;
    }
    return -1;
}

} // namespace

// Reads the sinks' live buffers, so they must stay unchanged until the call returns.
// DenoiseCaptured is the variant for running without that hold.
void Denoise(const HostString& sinkName, const DenoiseParams& params, PixelBuffer* buffer,
             const std::vector<AOVBlockSink*>* sinks, bool postPass, uint32_t channel, uint32_t sub,
             DenoisedBlock& out, LWProgressReporter* progress)
{
    (void)sinkName, (void)channel, (void)progress;
    if (!buffer)
        return;
    const int layer = RunEngine(params, *buffer, [sinks](Int32 type, uint32_t n, const char* missing) {
        return FeatureLayer(sinks, type, n, missing);
    }, postPass, sub);
    if (layer >= 0)
        SetResult(out, *buffer, uint32_t(layer));
}

// Repeats RunEngine's choice of engine without its layer-count checks, so a change to the
// conditions there has to be made here too.
bool DenoiseRuns(const DenoiseParams& params, const PixelBuffer* buffer, bool postPass, uint32_t sub)
{
    if (!buffer)
        return false;
    if (params.engine == DENOISE_OPTIX && sub == 0)
        return true;
    return postPass && (params.engine == DENOISE_ALTUS_DUAL || params.engine == DENOISE_ALTUS_SINGLE);
}

bool CaptureDenoiseInputs(const PixelBuffer& buffer, const std::vector<AOVBlockSink*>* sinks, DenoiseInputs& in)
{
    in.features.clear();
    try {
        in.buffer = buffer;
        // A missing feature is skipped silently here; the warning comes when DenoiseCaptured asks
        // for it.
        for (Int32 type : {0, 7, 25}) {
            AOVBlockSink* sink = FindAOVBlockSinkByType(sinks, type);
            if (const PixelBuffer* feature = sink ? sink->GetDenoiseBuffer() : nullptr)
                in.features.emplace_back(type, *feature);
        }
    } catch (const std::bad_alloc&) {
        in = DenoiseInputs();
        LW_Log(LW_LOG_ERROR, "Denoise: not enough memory to copy the %ux%u image, not denoised", buffer.Width(),
               buffer.Height());
        return false;
    }
    return true;
}

// The lookup returns pointers into in.features and the result lies in in.buffer, so in must
// outlive the use of out.
int DenoiseCaptured(const DenoiseParams& params, DenoiseInputs& in, bool postPass, uint32_t sub, DenoisedBlock& out)
{
    const int layer = RunEngine(params, in.buffer, [&in](Int32 type, uint32_t n, const char* missing) {
        for (const auto& [t, buffer] : in.features)
            if (t == type && n < buffer.LayerCount())
                return buffer.GetLayer(n);
        LW_Log(LW_LOG_WARNING, "%s", missing);
        return static_cast<const LWVector4*>(nullptr);
    }, postPass, sub);
    if (layer >= 0)
        SetResult(out, in.buffer, uint32_t(layer));
    return layer;
}

bool DenoiseThrottleStart(DenoiseThrottle& t, const DenoiseParams& params, bool postPass, bool& completed)
{
    completed = true;
    // Post passes and Altus bypass the budget and leave the measured times untouched.
    if (!postPass && params.engine == DENOISE_OPTIX) {
        if (params.overhead == 0.0f)
            return false;
        if (params.renderingMode != 1)
            completed = false;
        const double now = NowSeconds();
        // The first call has no earlier time to measure from. It sets the clock and allows the
        // denoise, which Finish leaves uncounted because passCount is still 0.
        if (t.lastTime == 0.0) {
            t.lastTime = now;
        } else {
            t.passTime += now - t.lastTime;
            t.passCount += 1;
            t.lastTime = now;
            // Running when denoiseCount is 0 also keeps the average below from dividing by zero.
            bool run = t.denoiseCount == 0 || double(params.overhead) == 1.0;
            if (!run) {
                const double denoiseAvg = t.denoiseTime / t.denoiseCount;
                const double passAvg = t.passTime / t.passCount;
                // With overhead 0.5, a denoise average of 2 s and a pass average of 1 s, the limit
                // is 0.5 / 2 = 0.25 denoises per pass: 2 in 10 passes (0.2) runs, 3 in 10 (0.3)
                // waits.
                if (denoiseAvg > 0.0 && passAvg > 0.0)
                    run = double(params.overhead) / (denoiseAvg / passAvg) >
                          double(t.denoiseCount) / double(t.passCount);
                else
                    run = denoiseAvg <= 0.0; // a denoise that took no measurable time costs nothing
            }
            return run;
        }
    }
    return true;
}

// Moves lastTime to the end of the denoise, so that the next Start does not count the denoise as
// pass time.
void DenoiseThrottleFinish(DenoiseThrottle& t)
{
    if (t.passCount > 0) {
        const double now = NowSeconds();
        t.denoiseTime += now - t.lastTime;
        t.denoiseCount += 1;
        t.lastTime = now;
    }
}

// When the budget refuses, out stays as it was, but completed has still been set.
void DenoiseThrottled(DenoiseThrottle& t, const HostString& sinkName, bool& completed, const DenoiseParams& params,
                      PixelBuffer* buffer, const std::vector<AOVBlockSink*>* sinks, bool postPass, uint32_t channel,
                      uint32_t sub, DenoisedBlock& out, LWProgressReporter* progress)
{
    if (!DenoiseThrottleStart(t, params, postPass, completed))
        return;
    Denoise(sinkName, params, buffer, sinks, postPass, channel, sub, out, progress);
    DenoiseThrottleFinish(t);
}
