// The viewport texture provider's first answer: four 1024 x 1024 textures (two colour, two data)
// from 2048 x 2048 PNG files with an empty preview cache, Initialize, ComputeIteration and
// TakeOutput, beside a floor in the same run: OpenImageIO reading and resizing the same files to
// the same size into float RGBA buffers (ratio = provider / floor).
#include "BenchSmoke.h"
#include "DocStates.h"
#include "nodes/NViewportTexture.h"

#include <benchmark/benchmark.h>
#include <kx/host.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace zentor;

// Twice kSide on each axis, so both sides of the comparison have to shrink by two in each
// direction and neither can pass the texels straight through.
constexpr int kSource = 2048;
constexpr Int64 kSide = 1024;
const char* const kIds[4] = {"diffuse_color", "refl_color", "overall_normal", "opacity"};

// Always cancelled never.
class Job final : public PreviewJob {
public:
    bool IsCancelled() const override { return false; }
};

// Built once by Fixture and shared by every pass. The constructor resets and attaches the host,
// writes the files, then builds the request; ok ends up true only if each of those writes and
// settings succeeded.
struct Textures {
    Textures()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        // The process id keeps two runs at the same time in separate folders, so the removal in
        // the destructor takes only this run's files.
        folder = std::filesystem::temp_directory_path() / ("lw-bench-viewport-textures-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // Four different 8-bit RGB images, so that no file is a copy of another.
        std::vector<unsigned char> texels(size_t(kSource) * kSource * 3);
        for (int i = 0; i < 4; ++i) {
            for (int y = 0; y < kSource; ++y)
                for (int x = 0; x < kSource; ++x) {
                    // Three bytes a texel, rows from the top without padding: x = 5, y = 1 starts
                    // at byte (2048 + 5) * 3 = 6159.
                    unsigned char* t = &texels[(size_t(y) * kSource + size_t(x)) * 3];
                    // The cast keeps the low eight bits, so the pattern wraps: i = 1, x = 200, y =
                    // 3 gives 400 ^ 3 = 403, stored as 147.
                    t[0] = static_cast<unsigned char>((x * (i + 1)) ^ y);
                    t[1] = static_cast<unsigned char>((y * (i + 2)) + x / 3);
                    // A checkerboard of 64-texel squares; the largest value is 200 + 30 = 230, so
                    // this channel never wraps.
                    t[2] = static_cast<unsigned char>(((x / 64 + y / 64) % 2) * 200 + i * 10);
                }
            const std::string file = (folder / ("texture" + std::to_string(i) + ".png")).string();
            auto out = OIIO::ImageOutput::create(file);
            OIIO::ImageSpec spec(kSource, kSource, 3, OIIO::TypeDesc::UINT8);
            ok = out && out->open(file, spec) && out->write_image(OIIO::TypeDesc::UINT8, texels.data()) && out->close();
            // Leaves ok false and request null, which is why the benchmark tests ok before it
            // touches the request.
            if (!ok)
                return;
            files.push_back(file);
        }
        DataDictionary bake;
        IdArray ids;
        for (int i = 0; i < 4; ++i) {
            ok = ok && bake.Set(Id(kIds[i]), Data(zentor::Url{"file://" + files[size_t(i)]})).IsOk();
            ids.push_back(Id(kIds[i]));
        }
        request = std::make_shared<DataDictionary>();
        ok = ok && request->Set(Id(kViewportTextureBakeColors), Data(bake)).IsOk() &&
             request->Set(Id(previewrequest::kTextureIds), Data(ids)).IsOk() &&
             request->Set(Id(previewrequest::kTextureSize), Data(IntVector2{kSide, kSide})).IsOk();
    }
    ~Textures()
    {
        ReleaseAllDocStates();
        // With an error code remove_all reports a failure instead of throwing, which a destructor
        // must not do.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
    std::vector<std::string> files;
    PreviewImageRequestRef request;
    bool ok = false;
};

Textures& Fixture()
{
    static Textures f;
    return f;
}

double Seconds(const auto& work)
{
    // The steady clock never steps back. Objects local to work are destroyed before the second
    // reading, so their clean-up is part of the time.
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ViewportTexturesFirstAnswer(benchmark::State& state)
{
    Textures& f = Fixture();
    if (!f.ok) {
        state.SkipWithError("the texture files could not be written");
        return;
    }
    double provider = 0.0, floor = 0.0;
    size_t images = 0;
    for (auto _ : state) {
        // An empty preview cache: every file is read again.
        ReleaseAllDocStates();
        provider += Seconds([&] {
            ViewportTextureProvider p;
            if (p.Initialize(f.request).IsError() || p.ComputeIteration(std::make_shared<Job>()).IsError())
                return;
            Result<PreviewImageOutput> out = p.TakeOutput();
            images = out.IsOk() ? out->images.size() : 0;
            benchmark::DoNotOptimize(out);
        });
        // Timed in the same pass as the provider, so a slow spell of the machine tends to weigh on
        // both sums.
        floor += Seconds([&] {
            for (const std::string& file : f.files) {
                // Opening by name puts off reading the pixels; the resize below sets it off,
                // inside the timed part.
                OIIO::ImageBuf source(file);
                OIIO::ImageBuf sized(OIIO::ImageSpec{int(kSide), int(kSide), 3, OIIO::TypeDesc::FLOAT});
                OIIO::ImageBufAlgo::resize(sized, source);
                // Index -1 takes the channel from fill, so (r, g, b) becomes (r, g, b, 1).
                const int order[4] = {0, 1, 2, -1};
                const float fill[4] = {0, 0, 0, 1};
                OIIO::ImageBuf rgba = OIIO::ImageBufAlgo::channels(sized, 4, order, fill);
                // get_pixels writes through a bare pointer, so the buffer must already hold all
                // 1024 * 1024 * 4 floats.
                std::vector<float> pixels(size_t(kSide) * kSide * 4);
                rgba.get_pixels(OIIO::ROI::All(), OIIO::TypeDesc::FLOAT, pixels.data());
                benchmark::DoNotOptimize(pixels.data());
            }
        });
    }
    if (images != 4) {
        state.SkipWithError("the provider did not answer four textures");
        return;
    }
    const double passes = double(state.iterations());
    // The benchmark's own time covers both halves of a pass, so the separate figures come from
    // these sums: 0.4 s over 5 passes is 80 ms.
    state.counters["provider_ms"] = 1000.0 * provider / passes;
    state.counters["floor_ms"] = 1000.0 * floor / passes;
    state.counters["ratio"] = floor > 0.0 ? provider / floor : 0.0;
}
// Real time also counts work done on other threads while this one waits, which this thread's CPU
// time would miss.
BENCHMARK(BM_ViewportTexturesFirstAnswer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(bench::Runs(5));

} // namespace
