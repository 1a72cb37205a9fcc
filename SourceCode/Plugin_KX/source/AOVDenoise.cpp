// Denoise buffer table and the calls into the core's denoisers.
#include "AOVDenoise.h"

#include "AOVBlockSink.h"
#include "base/PixelBuffer.h"
#include "base/Utils.h"

#include <lw/lwchannels.h>
#include <lw/lwcore.h>

#include <chrono>

namespace {

const std::vector<DenoiseBufferEntry>& DenoiseBufferTable()
{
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

double NowSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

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

const DenoiseBufferEntry* FindDenoiseBufferEntry(Int32 type, Int32 engine)
{
    if (type != 0 && type != 7 && type != 25 && type != 38)
        type = 38;
    for (const DenoiseBufferEntry& e : DenoiseBufferTable())
        if (e.engine == engine && e.type == type)
            return &e;
    return nullptr;
}

bool IsDenoiseBufferShown(uint32_t flags, bool interactive, bool showSetting, bool saveSetting)
{
    if (interactive)
        return showSetting || !(flags & DENOISEBUF_HIDE_INTERACTIVE);
    return saveSetting || !(flags & DENOISEBUF_HIDE_FINAL);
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

void Denoise(const HostString& sinkName, const DenoiseParams& params, PixelBuffer* buffer,
             const std::vector<AOVBlockSink*>* sinks, bool postPass, uint32_t channel, uint32_t sub,
             DenoisedBlock& out, LWProgressReporter* progress)
{
    (void)sinkName, (void)channel, (void)progress;
    if (!buffer)
        return;
    const uint32_t w = buffer->Width(), h = buffer->Height();
    if (params.engine == DENOISE_OPTIX && sub == 0) {
        if (buffer->LayerCount() != 2) {
            ReportAssertion("AOVDenoise", 118);
            return;
        }
        const LWVector4* albedo = FeatureLayer(sinks, 7, 0, "Denoise: Diffuse Filter AOV not found");
        const LWVector4* normal = FeatureLayer(sinks, 25, 0, "Denoise: Bump Normal AOV not found");
        LW_Denoise_OptiX(w, h, buffer->GetLayer(1), buffer->GetLayer(0), albedo, normal);
        SetResult(out, *buffer, 1);
        return;
    }
    if (!postPass)
        return;
    if (params.engine == DENOISE_ALTUS_DUAL) {
        if (buffer->LayerCount() < 3) {
            ReportAssertion("AOVDenoise", 131);
            return;
        }
        const char* kDiffuse = "Denoise: Diffuse Filter AOV not found";
        const char* kNormal = "Denoise: Bump Normal AOV not found";
        const char* kWorld = "Denoise: World AOV not found";
        LW_Denoise_Altus_DualPass(w, h, buffer->GetLayer(2), buffer->GetLayer(0), buffer->GetLayer(1),
                                  FeatureLayer(sinks, 7, 0, kDiffuse), FeatureLayer(sinks, 7, 1, kDiffuse),
                                  FeatureLayer(sinks, 0, 0, kWorld), FeatureLayer(sinks, 0, 1, kWorld),
                                  FeatureLayer(sinks, 25, 0, kNormal), FeatureLayer(sinks, 25, 1, kNormal),
                                  params.kc1, params.kc2, params.kc4, params.kf, false);
        SetResult(out, *buffer, 2);
    } else if (params.engine == DENOISE_ALTUS_SINGLE) {
        if (buffer->LayerCount() < 4) {
            ReportAssertion("AOVDenoise", 145);
            return;
        }
        const char* kDiffuse = "Denoise: Diffuse Filter AOV not found";
        const char* kNormal = "Denoise: Bump Normal AOV not found";
        const char* kWorld = "Denoise: World AOV not found";
        LW_Denoise_Altus_SinglePass(
            w, h, buffer->GetLayer(3), buffer->GetLayer(0), buffer->GetLayer(1), buffer->GetLayer(2),
            FeatureLayer(sinks, 7, 0, kDiffuse), FeatureLayer(sinks, 7, 1, kDiffuse), FeatureLayer(sinks, 7, 2, kDiffuse),
            FeatureLayer(sinks, 0, 0, kWorld), FeatureLayer(sinks, 0, 1, kWorld), FeatureLayer(sinks, 0, 2, kWorld),
            FeatureLayer(sinks, 25, 0, kNormal), FeatureLayer(sinks, 25, 1, kNormal),
            FeatureLayer(sinks, 25, 2, kNormal), params.kc1, params.kc2, params.kc4, params.kf, false);
        SetResult(out, *buffer, 3);
    }
}

void DenoiseThrottled(DenoiseThrottle& t, const HostString& sinkName, bool& completed, const DenoiseParams& params,
                      PixelBuffer* buffer, const std::vector<AOVBlockSink*>* sinks, bool postPass, uint32_t channel,
                      uint32_t sub, DenoisedBlock& out, LWProgressReporter* progress)
{
    completed = true;
    if (!postPass && params.engine == DENOISE_OPTIX) {
        if (params.overhead == 0.0f)
            return;
        if (params.renderingMode != 1)
            completed = false;
        const double now = NowSeconds();
        if (t.lastTime == 0.0) {
            t.lastTime = now;
        } else {
            t.passTime += now - t.lastTime;
            t.passCount += 1;
            t.lastTime = now;
            bool run = t.denoiseCount == 0 || double(params.overhead) == 1.0;
            if (!run) {
                const double denoiseAvg = t.denoiseTime / t.denoiseCount;
                const double passAvg = t.passTime / t.passCount;
                if (denoiseAvg > 0.0 && passAvg > 0.0)
                    run = double(params.overhead) / (denoiseAvg / passAvg) >
                          double(t.denoiseCount) / double(t.passCount);
                else
                    run = denoiseAvg <= 0.0; // a denoise that took no measurable time costs nothing
            }
            if (!run)
                return;
        }
    }
    Denoise(sinkName, params, buffer, sinks, postPass, channel, sub, out, progress);
    if (t.passCount > 0) {
        const double now = NowSeconds();
        t.denoiseTime += now - t.lastTime;
        t.denoiseCount += 1;
        t.lastTime = now;
    }
}
