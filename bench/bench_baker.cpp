// Baking a host noise shader into a 1024 x 1024 8-bit bitmap: BakeShaderToBitmapParallel on the
// "LWKX Baker" pool beside a plain parallel loop on the same pool that samples the same shader at
// the same texel centres into floats (ratio), and the serial BakeShaderToBitmap beside a serial
// loop of the same samples. A third loop adds what an 8-bit bake must also ask of the host for
// every texel, its colour transform (required_ratio against the plain loop); over_required is the
// bake against that loop. A fourth loop also turns the transformed samples into bytes and writes
// them into a host bitmap row by row, as a bake must (over_written): what is left beyond it is the
// baker's own work, the digest above all.
#include "BenchSmoke.h"
#include "Baker.h"
#include "WorkerPool.h"
#include "base/CoreLock.h"
#include "base/Digests.h"

#include <benchmark/benchmark.h>
#include <kx/bitmap.h>
#include <kx/sampling.h>
#include <kxhost/document.h>
#include <kxhost/jobs.h>
#include <kxhost/runtime.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include <sched.h>

namespace {

// The sanitizer pass bakes a small bitmap.
const Int32 kSide = bench::Size(1024, 128);

struct BitmapFree {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};

struct NoiseBake {
    NoiseBake()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        doc = &kxhost::Runtime().ActiveDocument();
        kxhost::Material* holder = doc->AddMaterial(Mmaterial, "Holder");
        kxhost::Element* noise = holder->AddShader(Xnoise, "Noise");
        noise->GetDataInstance()->Set(1009, HostVariant(Vector(0.1, 0.2, 0.9)));
        noise->GetDataInstance()->Set(1010, HostVariant(Vector(1.0, 0.6, 0.0)));
        shader = noise->ToShader();
        // As many workers as the cores the benchmark may run on (taskset), as a host sizes its
        // pool: more threads than cores would measure the scheduler's preemption of lock holders.
        cpu_set_t cpus;
        CPU_ZERO(&cpus);
        if (sched_getaffinity(0, sizeof cpus, &cpus) == 0)
            kxhost::SetProcessorThreadCount(CPU_COUNT(&cpus));
        bitmap.reset(kx::AllocBitmap());
        ok = bitmap && bitmap->Init(kSide, kSide, 24) == IMAGERESULT_OK && pool.Create(0);
        lib = kx::SamplingLibrary();
        ok = ok && lib;
        floats.assign(size_t(kSide) * kSide * 3, 0.0f);
        bytes.assign(size_t(kSide) * kSide * 3, 0);
        written.reset(kx::AllocBitmap());
        ok = ok && written && written->Init(kSide, kSide, 24) == IMAGERESULT_OK;
        object = HostObject::Alloc(Ocamera);
        record = lib ? lib->recordAlloc() : nullptr;
        BaseContainer settings;
        ok = ok && object && record && lib->recordInit(record, object, &settings);
        // As the baker decides it.
        HostVariant linear, profile;
        convert = doc->GetParameter(DescriptionId(DOCUMENT_LINEARWORKFLOW), linear, 0) && linear.GetBool() &&
                  !(doc->GetParameter(DescriptionId(DOCUMENT_COLORPROFILE), profile, 0) && profile.GetInt32() == 2);
    }
    ~NoiseBake()
    {
        if (lib && record)
            lib->recordFree(record);
        if (object)
            object->Destroy();
    }
    // The samples alone, rows [begin, end), as the baker takes them.
    void SampleRows(Int64 begin, Int64 end)
    {
        ChannelData cd;
        for (Int64 y = begin; y < end; ++y)
            for (Int32 x = 0; x < kSide; ++x) {
                cd.p = Vector((x + 0.5) / kSide, (double(y) + 0.5) / kSide, 0.0);
                const Vector c = lib->shaderSample(shader, cd);
                float* at = &floats[(size_t(y) * kSide + size_t(x)) * 3];
                at[0] = float(c.x);
                at[1] = float(c.y);
                at[2] = float(c.z);
            }
    }
    // The same samples through the host's colour transform, as an 8-bit bake must send them.
    void SampleRowsTransformed(Int64 begin, Int64 end)
    {
        ChannelData cd;
        for (Int64 y = begin; y < end; ++y)
            for (Int32 x = 0; x < kSide; ++x) {
                cd.p = Vector((x + 0.5) / kSide, (double(y) + 0.5) / kSide, 0.0);
                const Vector c = lib->transformColor(record, lib->shaderSample(shader, cd), convert);
                float* at = &floats[(size_t(y) * kSide + size_t(x)) * 3];
                at[0] = float(c.x);
                at[1] = float(c.y);
                at[2] = float(c.z);
            }
    }
    // Also what a bake must hand the host for every row: the transformed samples as the bitmap's
    // bytes, written into a host bitmap one row at a time, under one lock when rows run in
    // parallel (the bitmap is not to be written by two threads at once).
    void SampleRowsWritten(Int64 begin, Int64 end, CoreLock* lock)
    {
        ChannelData cd;
        for (Int64 y = begin; y < end; ++y) {
            uint8_t* line = &bytes[size_t(y) * size_t(kSide) * 3];
            for (Int32 x = 0; x < kSide; ++x) {
                cd.p = Vector((x + 0.5) / kSide, (double(y) + 0.5) / kSide, 0.0);
                const Vector c = lib->transformColor(record, lib->shaderSample(shader, cd), convert);
                uint8_t* at = line + size_t(x) * 3;
                at[0] = uint8_t(std::clamp(c.x, 0.0, 1.0) * 255.99);
                at[1] = uint8_t(std::clamp(c.y, 0.0, 1.0) * 255.99);
                at[2] = uint8_t(std::clamp(c.z, 0.0, 1.0) * 255.99);
            }
            if (lock)
                lock->Lock();
            written->SetPixelRow(0, Int32(y), kSide, line, 3, PIXELFORMAT_RGB_U8, 0);
            if (lock)
                lock->Unlock();
        }
    }
    static void Body(void* self, Int64 begin, Int64 end, Int32) { static_cast<NoiseBake*>(self)->SampleRows(begin, end); }
    static void WrittenBody(void* self, Int64 begin, Int64 end, Int32)
    {
        auto* f = static_cast<NoiseBake*>(self);
        f->SampleRowsWritten(begin, end, &f->rowLock);
    }
    static void TransformedBody(void* self, Int64 begin, Int64 end, Int32)
    {
        static_cast<NoiseBake*>(self)->SampleRowsTransformed(begin, end);
    }

    kxhost::Document* doc = nullptr;
    HostShader* shader = nullptr;
    std::unique_ptr<HostBitmap, BitmapFree> bitmap;
    WorkerPool pool{"LWKX Baker"};
    const HostSamplingLibrary* lib = nullptr;
    std::vector<float> floats;
    std::vector<uint8_t> bytes;
    std::unique_ptr<HostBitmap, BitmapFree> written;
    CoreLock rowLock;
    HostObject* object = nullptr;
    HostSampleRecord* record = nullptr;
    bool convert = false;
    bool ok = false;
};

NoiseBake& Fixture()
{
    static NoiseBake f;
    return f;
}

template <class F>
double Seconds(F&& f)
{
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Report(benchmark::State& state, double bake, double loop, double required, double written)
{
    const double passes = double(state.iterations());
    state.counters["bake_ms"] = 1000.0 * bake / passes;
    state.counters["loop_ms"] = 1000.0 * loop / passes;
    state.counters["required_ms"] = 1000.0 * required / passes;
    state.counters["written_ms"] = 1000.0 * written / passes;
    state.counters["ratio"] = loop > 0.0 ? bake / loop : 0.0;
    state.counters["required_ratio"] = loop > 0.0 ? required / loop : 0.0;
    state.counters["over_required"] = required > 0.0 ? bake / required : 0.0;
    state.counters["over_written"] = written > 0.0 ? bake / written : 0.0;
}

void BM_BakeNoiseParallel(benchmark::State& state)
{
    NoiseBake& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("no host noise shader or pool");
        return;
    }
    double bake = 0.0, loop = 0.0, required = 0.0, written = 0.0;
    for (auto _ : state) {
        Sha1 digest;
        Sha1::Init(digest);
        bake += Seconds([&] {
            benchmark::DoNotOptimize(BakeShaderToBitmapParallel(f.shader, f.bitmap.get(), f.doc, &digest, &f.pool));
        });
        loop += Seconds([&] {
            InitRenderStruct irs(f.doc);
            f.lib->shaderInitRender(f.shader, irs);
            f.lib->parallelForWorkers(f.pool.queue, kSide, 1, &NoiseBake::Body, &f);
            f.lib->shaderFreeRender(f.shader);
        });
        required += Seconds([&] {
            InitRenderStruct irs(f.doc);
            f.lib->shaderInitRender(f.shader, irs);
            f.lib->parallelForWorkers(f.pool.queue, kSide, 1, &NoiseBake::TransformedBody, &f);
            f.lib->shaderFreeRender(f.shader);
        });
        written += Seconds([&] {
            InitRenderStruct irs(f.doc);
            f.lib->shaderInitRender(f.shader, irs);
            f.lib->parallelForWorkers(f.pool.queue, kSide, 1, &NoiseBake::WrittenBody, &f);
            f.lib->shaderFreeRender(f.shader);
        });
    }
    Report(state, bake, loop, required, written);
}
BENCHMARK(BM_BakeNoiseParallel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BakeNoiseSerial(benchmark::State& state)
{
    NoiseBake& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("no host noise shader");
        return;
    }
    double bake = 0.0, loop = 0.0, required = 0.0, written = 0.0;
    for (auto _ : state) {
        Sha1 digest;
        Sha1::Init(digest);
        bake += Seconds([&] {
            benchmark::DoNotOptimize(BakeShaderToBitmap(f.shader, f.bitmap.get(), f.doc, true, nullptr, &digest));
        });
        loop += Seconds([&] {
            InitRenderStruct irs(f.doc);
            f.lib->shaderInitRender(f.shader, irs);
            f.SampleRows(0, kSide);
            f.lib->shaderFreeRender(f.shader);
        });
        required += Seconds([&] {
            InitRenderStruct irs(f.doc);
            f.lib->shaderInitRender(f.shader, irs);
            f.SampleRowsTransformed(0, kSide);
            f.lib->shaderFreeRender(f.shader);
        });
        written += Seconds([&] {
            InitRenderStruct irs(f.doc);
            f.lib->shaderInitRender(f.shader, irs);
            f.SampleRowsWritten(0, kSide, nullptr);
            f.lib->shaderFreeRender(f.shader);
        });
    }
    Report(state, bake, loop, required, written);
}
BENCHMARK(BM_BakeNoiseSerial)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
