// The host's sampling services as plug-ins see them (LIBRARY_SAMPLING): its shaders sampled at a
// texture position, its materials evaluated for a direction through a sample record, the colour
// transform of a record, and the dynamic parallel loop that tells each body its worker.
#pragma once
#include "kx/bitmap.h"
#include "kx/elements.h"
#include "kx/gradient.h"
#include "kx/graph.h"
#include "kx/host.h"
#include "kx/jobs.h"

constexpr Int32 LIBRARY_SAMPLING = 1000712;

// Integer row formats of bitmaps (beside kx/bitmap.h's float formats).
enum : Int32 {
    PIXELFORMAT_RGB_U8 = 4,   // three bytes a pixel
    PIXELFORMAT_RGB_U16 = 20, // three 16-bit words a pixel
};

// The stand-in's own gradient shader, which no translator converts: its gradient (custom data
// 1000481) along u, or along v with direction 1.
enum : Int32 {
    XGRADIENT_STANDIN = 1090111,
    GRADIENTSHADER_GRADIENT = 1000,
    GRADIENTSHADER_DIRECTION = 1001,
};

// Settings a sample record is initialised with.
enum : Int32 {
    SAMPLESETTING_WORKER_COUNT = 440000176,
    SAMPLESETTING_WORKER_INDEX = 440000177,
};

// What a material is evaluated with, and what the evaluation answers.
struct HostSampleRecord {
    double frameRate = 0.0;
    double time = 0.0;       // seconds
    double pixelSize[2] = {0.0, 0.0};
    Int32 cleared = 0;
    Vector direction;        // the ray direction the material is seen along
    Vector color;            // the evaluation's colour
    Int32 evaluated = 0;     // set by the evaluation
    HostObject* object = nullptr;
    Int32 workerIndex = 0;
    Int32 workerCount = 1;
};

// A body of the indexed loop: the indices [begin, end) on worker `worker`.
using HostWorkerBody = void (*)(void* userData, Int64 begin, Int64 end, Int32 worker);

struct HostSamplingLibrary {
    Int32 version;
    Int32 size;
    // Shaders: 0 from InitRender means ready; every InitRender needs a FreeRender.
    Int32 (*shaderInitRender)(HostShader* shader, const InitRenderStruct& irs);
    void (*shaderFreeRender)(HostShader* shader);
    Vector (*shaderSample)(HostShader* shader, const ChannelData& cd);
    // A bitmap shader's image while it is initialised (a movie's frame at the document time);
    // host-owned, null for other shaders or without a readable file.
    HostBitmap* (*shaderImage)(HostShader* shader);
    // Materials.
    Int32 (*materialInitRender)(HostMaterial* material, const InitRenderStruct& irs);
    void (*materialFreeRender)(HostMaterial* material);
    // Negative: the material wants its record prepared (materialPrepare) before evaluations.
    Int32 (*materialQuery)(HostMaterial* material);
    void (*materialPrepare)(HostMaterial* material, HostSampleRecord* record, Int32 flags);
    void (*materialEvaluate)(HostMaterial* material, HostSampleRecord* record);
    // Sample records.
    HostSampleRecord* (*recordAlloc)();
    bool (*recordInit)(HostSampleRecord* record, HostObject* object, const BaseContainer* settings);
    void (*recordFree)(HostSampleRecord* record);
    // The colour as a picture of the document shows it: with convert, linear values become the
    // document's sRGB output values.
    Vector (*transformColor)(const HostSampleRecord* record, const Vector& color, bool convert);
    // The worker count of a queue, and the parallel loop of kx/jobs.h with worker indices in
    // 0 .. that count - 1 (one worker, the calling thread, while the host's parallel loops are
    // switched off). False when the host could not run it.
    Int32 (*queueWorkerCount)(HostJobQueue* queue);
    bool (*parallelForWorkers)(HostJobQueue* queue, Int64 count, Int64 maxChunk, HostWorkerBody body,
                               void* userData);
    // The data a shader plug-in's registration made for the shader, or null.
    HostShaderData* (*shaderPluginData)(HostShader* shader);
};

namespace kx {

inline const HostSamplingLibrary* SamplingLibrary()
{
    HostServices* h = Host();
    return h ? static_cast<const HostSamplingLibrary*>(h->LookupLibrary(LIBRARY_SAMPLING, sizeof(HostSamplingLibrary)))
             : nullptr;
}

} // namespace kx
