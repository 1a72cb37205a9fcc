// The Asset Manager's rescan, which runs on every document change while the window is open:
// AssetEditor::Rescan on a document of n nulls with one file parameter each (every second file
// missing), beside a bare loop that resolves the same stored paths through a fresh resolver with
// flags 16 and tests each, both timed in the same run and reported as medians:
// rescan_us, bare_us and ratio (goal within 3). n = 1,000 and 10,000.
// The module is brought up through kx_main as the host does at start-up.
#include "BenchSmoke.h"
#include "Asset/AssetEditor.h"
#include "BenchModule.h"
#include "BenchTiming.h"
#include "DocStates.h"
#include "Hooks.h"
#include "PluginMain.h"
#include "RenderContext.h"
#include "base/TexturePathResolver.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::Median;
using bench::Microseconds;
using Clock = bench::Clock;

std::string StoredPath(int i)
{
    return "tex/f" + std::to_string(i) + (i % 2 ? "_missing.png" : ".png");
}

// The document as text: n nulls, each with file parameter 1001; the even files exist.
void WriteScene(const std::filesystem::path& folder, int n)
{
    std::filesystem::create_directories(folder / "tex");
    std::ofstream out(folder / "assets.kxd");
    out << "{\"kxd\": 1, \"document\": {\"name\": \"assets.kxd\", \"fps\": 30,"
           " \"renderSettings\": [{\"name\": \"Lorvane\", \"active\": true, \"params\": {\"5300\": 1036219},"
           " \"videoPosts\": [{\"type\": 1036219}]}],"
           " \"descriptions\": [{\"type\": 5140, \"parameters\": [{\"id\": 1001, \"dtype\": 1036765,"
           " \"name\": \"Texture\", \"gui\": 1036766}]}], \"objects\": [";
    for (int i = 0; i < n; ++i) {
        if (i % 2 == 0)
            std::ofstream(folder / StoredPath(i)) << "x";
        out << (i ? "," : "") << "{\"type\": 5140, \"name\": \"N" << i << "\", \"params\": {\"1001\": "
            << "{\"customdata\": {\"type\": 1036765, \"level\": 5, \"stream\": [{\"string\": \"" << StoredPath(i)
            << "\"}, {\"int32\": 0}, {\"int32\": 0}, {\"int32\": 0}, {\"int32\": 0}, {\"int32\": 30},"
               " {\"time\": [0, 1]}, {\"time\": [0, 1]}, {\"int32\": 0}, {\"int32\": 0}, {\"string\": \"\"},"
               " {\"string\": \"\"}]}}}}";
    }
    out << "]}}\n";
}

struct Module : bench::ModuleSession {
    explicit Module(int n) : ModuleSession("assets")
    {
        kxhost::HostRuntime& host = kxhost::Runtime();
        WriteScene(profile / "scene", n);
        std::string error;
        ok = ok && host.LoadActiveDocument((profile / "scene" / "assets.kxd").string(), error);
        ok = ok && host.CallCommand(ID_ASSET_MANAGER, 0) && g_assetEditor;
        host.UiModel().ProcessMessages();
    }
};

void BM_AssetRescan(benchmark::State& state)
{
    const int n = int(state.range(0));
    Module m(n);
    if (!m.ok) {
        state.SkipWithError("the module or the window did not start");
        return;
    }
    HostDocument* doc = &kxhost::Runtime().ActiveDocument();
    std::vector<HostPath> paths;
    for (int i = 0; i < n; ++i)
        paths.emplace_back(HostString(StoredPath(i).c_str()));
    std::vector<double> rescan, bare;
    for (auto _ : state) {
        auto start = Clock::now();
        g_assetEditor->Rescan();
        rescan.push_back(Microseconds(start));
        start = Clock::now();
        int found = 0;
        {
            TexturePathResolver resolver(doc, nullptr, nullptr, CacheLookups, nullptr);
            for (const HostPath& p : paths)
                found += ResolveTexturePathWithFlags(&resolver, p, ResolveTiles).IsEmpty() ? 0 : 1;
        }
        bare.push_back(Microseconds(start));
        if (g_assetEditor->filesCount != n || g_assetEditor->missingCount != n / 2 || found != n - n / 2) {
            state.SkipWithError("the rows or the bare loop's answers are not the document's");
            return;
        }
    }
    state.counters["rescan_us"] = Median(rescan);
    state.counters["bare_us"] = Median(bare);
    state.counters["ratio"] = Median(rescan) / Median(bare);
}
BENCHMARK(BM_AssetRescan)->Arg(1000)->Arg(10000)->Iterations(bench::Runs(5))->Unit(benchmark::kMillisecond);

} // namespace
