// A final render of a small frame of the graph-material example whose material's colour comes from
// a graph of N colour-mix nodes (a binary tree, so that its depth stays near log2 N, below the
// evaluation's depth limit), through the host's render with the module started as at start-up. Each iteration renders
// the same scene with a plain graph (the Material node alone), with 250 mixes and with 2,000, one
// after the other, each document built anew; reported as medians: base_s, n250_s, n2000_s, and
// the time per node of each past the plain graph (per_node_250_ms, per_node_2000_ms) and their
// ratio (goal within 2). The frame is 16 x 12 at one sample: the render's start is what it costs.
#include "BenchModule.h"
#include "BenchSmoke.h"
#include "BenchTiming.h"
#include "GraphMaterial.h"
#include "GraphUtils.h"
#include "base/HostParams.h"

#include <benchmark/benchmark.h>
#include <kx/render.h>
#include <kx/plugins.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/render.h>
#include <kxhost/runtime.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using bench::Median;
using Clock = bench::Clock;

constexpr Int32 kRendererVideoPost = 1036219;
constexpr Int32 kMixFirstInput = GRAPH_SHADER_FIRST_PORT;         // input1
constexpr Int32 kMaterialDiffuseColour = GRAPH_SHADER_FIRST_PORT; // diffuse_color

HostGraphNode* ShaderNode(HostNodeMaster* master, const char* cls, const std::string& name)
{
    HostGraphNode* n = master->CreateNode(nullptr, ID_GRAPH_SHADER_NODE, 0, 0);
    if (!n || !n->SetParameter(DescriptionId(GRAPH_SHADER_CLASS_NAME), HostVariant(HostString(cls)), 0))
        return nullptr;
    n->SetName(HostString(name.c_str()));
    return n;
}

HostGraphPort* Port(HostGraphNode* n, Int32 kind, Int32 id)
{
    HostGraphPort* p = n->GetPortById(kind, id);
    return p ? p : n->AddPort(kind, id);
}

bool Link(HostGraphNode* from, HostGraphNode* to, Int32 input)
{
    HostGraphPort* out = Port(from, GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT);
    HostGraphPort* in = Port(to, GVPORT_INPUT, input);
    return out && in && in->Connect(out);
}

struct Scene : bench::ModuleSession {
    Scene() : ModuleSession("graph-start")
    {
        namespace fs = std::filesystem;
        // The graph-material example beside the profile, so that the render's relative outputs
        // land there.
        document = profile / "graph_material.kxd";
        std::error_code ec;
        fs::copy_file(fs::path(LW_BENCH_SOURCE_DIR) / "examples/scenes/graph_material.kxd", document, ec);
        ok = ok && !ec;
    }

    // The example with its material's diffuse colour fed by a tree of mixes mixes instead of its
    // checker (none: the Material node's own colour). The checker and its mix stay, unconnected.
    bool Build(int mixes)
    {
        kxhost::HostRuntime& host = kxhost::Runtime();
        std::string error;
        if (!host.LoadActiveDocument(document.string(), error))
            return false;
        kxhost::Document& doc = host.ActiveDocument();
        // Opened as the host opens a file: announced to the scene hooks and executed once.
        host.SendDocumentEvent(DOCINFO_LOADED, &doc);
        host.ProcessEvents();
        kxtest::RunMainThreadJobs();
        doc.Evaluate(nullptr, true, true, true, 0);
        HostMaterial* material = doc.GetFirstMaterial();
        GraphMaterial* data = material ? GetGraphMaterialData(material) : nullptr;
        HostNodeMaster* master = data ? data->nodeMaster : nullptr;
        if (!master)
            return false;
        HostGraphNode* surface = nullptr;
        for (HostGraphNode* n = master->GetRoot()->GetDown(); n; n = n->GetNext())
            if (n->GetName().ToUtf8() == "Material")
                surface = n;
        HostGraphPort* diffuse = surface ? Port(surface, GVPORT_INPUT, kMaterialDiffuseColour) : nullptr;
        if (!diffuse || !diffuse->Connect(nullptr))
            return false;
        // Mix i takes mixes 2i + 1 and 2i + 2 on its two colour inputs; mix 0 gives the colour.
        std::vector<HostGraphNode*> made;
        for (int i = 0; i < mixes; ++i) {
            HostGraphNode* n = ShaderNode(master, "LWColorMix", "Mix " + std::to_string(i));
            if (!n)
                return false;
            made.push_back(n);
        }
        for (int i = 0; i < mixes; ++i)
            for (int k = 0; k < 2; ++k)
                if (const int from = 2 * i + 1 + k;
                    from < mixes && !Link(made[size_t(from)], made[size_t(i)], kMixFirstInput + k))
                    return false;
        if (mixes > 0 && !Link(made[0], surface, kMaterialDiffuseColour))
            return false;
        HostRenderSettings* rs = doc.GetActiveRenderSettings();
        BaseVideoPost* vp = rs ? FindVideoPost(rs, kRendererVideoPost) : nullptr;
        if (!vp)
            return false;
        BaseContainer* settings = rs->GetDataInstance();
        settings->SetInt32(RENDERSETTING_WIDTH, 16);
        settings->SetInt32(RENDERSETTING_HEIGHT, 12);
        settings->SetBool(5036, false);
        vp->GetDataInstance()->SetInt32(1101, 1);
        vp->GetDataInstance()->SetInt32(1102, 1);
        return true;
    }

    // Seconds of the host's render of a freshly built scene; negative when it failed.
    double Render(int mixes)
    {
        if (!Build(mixes))
            return -1;
        kxhost::HostRuntime& host = kxhost::Runtime();
        const auto start = Clock::now();
        const kxhost::RenderOutcome outcome = kxhost::RenderDocument(host, host.ActiveDocument(), kxhost::RenderRequest());
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return outcome.ok ? seconds : -1;
    }

    std::filesystem::path document;
};

void BM_GraphMaterialRenderStart(benchmark::State& state)
{
    Scene s;
    if (!s.ok) {
        state.SkipWithError("the module or the example did not start");
        return;
    }
    const int small = bench::Size(250, 25), large = bench::Size(2000, 200);
    std::vector<double> base, first, second;
    for (auto _ : state) {
        base.push_back(s.Render(0));
        first.push_back(s.Render(small));
        second.push_back(s.Render(large));
        if (base.back() < 0 || first.back() < 0 || second.back() < 0) {
            state.SkipWithError("a render failed");
            return;
        }
    }
    const double b = Median(base), one = Median(first), two = Median(second);
    state.counters["base_s"] = b;
    state.counters["n250_s"] = one;
    state.counters["n2000_s"] = two;
    const double perSmall = (one - b) / small * 1e3, perLarge = (two - b) / large * 1e3;
    state.counters["per_node_250_ms"] = perSmall;
    state.counters["per_node_2000_ms"] = perLarge;
    state.counters["ratio"] = perSmall > 0 ? perLarge / perSmall : 0.0;
}
BENCHMARK(BM_GraphMaterialRenderStart)->Iterations(bench::Runs(5))->Unit(benchmark::kSecond);

} // namespace
