// Exporting an unchanged node material of 128 nodes for the viewport (a Material fed through a
// chain of blenders, each blender with a texture on its layer, and a bump map over a texture),
// beside a floor in the same run: the same graph walked with the export's filters plus one read
// of every input port value. The figures of each per export, and their ratio (goal: within 3x).
#include "BenchNodeSystem.h"
#include "ShaderCatalogue.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NMaterialViewport.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NodeSystem.h"

#include <benchmark/benchmark.h>
#include <kx/host.h>
#include <kx/nodes.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using namespace zentor;

constexpr int kBlenders = 62; // with a sampler each, the material, output, bump map and its sampler: 128

std::string P(const std::string& cls, const std::string& port)
{
    return "lorvane4kx.nodes.core." + cls + "." + port;
}
std::string NodeText(const std::string& id, const std::string& cls, const std::string& inputs, const std::string& out)
{
    return R"({"id": ")" + id + R"(", "asset": "lorvane4kx.nodes.core.)" + cls + R"(", "inputs": {)" + inputs +
           R"(}, "outputs": {")" + P(cls, out) + R"(": {}}})";
}
std::string WireText(const std::string& from, const std::string& out, const std::string& to, const std::string& in)
{
    return R"([[")" + from + R"(", ">", ")" + out + R"("], [")" + to + R"(", "<", ")" + in + R"("], 1052688])";
}
std::string Sampler(const std::string& id)
{
    return NodeText(id, "texturesampler", "\"" + P("texturesampler", "tex0") + R"(": {"ports": {"path": {"url": "t.png"}}})",
                    "outcolor");
}

std::string GraphDocument()
{
    std::string nodes = R"({"id": "output", "asset": "lorvane4kx.node.output", "inputs": {"lorvane4kx.node.output.surface": {}}})";
    nodes += ", " + NodeText("m", "material",
                             "\"" + P("material", "diffuse_color") + "\": {}, \"" + P("material", "bump_input") + "\": {}",
                             "outcolor");
    nodes += ", " + NodeText("bump", "bumpmap", "\"" + P("bumpmap", "input") + "\": {}", "out") + ", " + Sampler("bt");
    std::string wires = WireText("m", P("material", "outcolor"), "output", "lorvane4kx.node.output.surface") + ", " +
                        WireText("b0", P("materialblender", "out"), "m", P("material", "diffuse_color")) + ", " +
                        WireText("bump", P("bumpmap", "out"), "m", P("material", "bump_input")) + ", " +
                        WireText("bt", P("texturesampler", "outcolor"), "bump", P("bumpmap", "input"));
    for (int i = 0; i < kBlenders; ++i) {
        const std::string b = "b" + std::to_string(i), s = "s" + std::to_string(i);
        nodes += ", " + NodeText(b, "materialblender",
                                 "\"" + P("materialblender", "basecolor") + "\": {}, \"" + P("materialblender", "layercolor1") + "\": {}",
                                 "out") +
                 ", " + Sampler(s);
        wires += ", " + WireText(s, P("texturesampler", "outcolor"), b, P("materialblender", "layercolor1"));
        if (i + 1 < kBlenders)
            wires += ", " + WireText("b" + std::to_string(i + 1), P("materialblender", "out"), b, P("materialblender", "basecolor"));
    }
    return R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "Chain", "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [)" +
           nodes + R"(], "wires": [)" + wires + "]}}}]}}";
}

struct ExportRun : bench::NodeSystemSession {
    ExportRun()
    {
        if (!started)
            return;
        std::string error;
        std::unique_ptr<kxhost::Document> document = kxhost::ReadDocumentText(GraphDocument(), "chain.kxd", error);
        material = document ? static_cast<kxhost::Material*>(document->Materials().first) : nullptr;
        if (!material)
            return;
        kxhost::Runtime().SetActiveDocument(std::move(document));
        graph = NodeSystem()->MaterialGetNodeGraph(material, Id(kNodeSpaceId));
        output = graph ? graph->GetNode({Id("output")}) : GraphNode();
        ok = !output.IsEmpty() && Export() && Floor() == 128;
    }
    ~ExportRun()
    {
        graph.reset();
        output = GraphNode();
        kxhost::Runtime().SetActiveDocument(nullptr);
    }
    bool Export()
    {
        ViewportMaterialDescription description;
        DataDictionary urls;
        return ExportViewportMaterial(description, urls, material, output, 1, false).IsOk() &&
               description.GetCount() == 43;
    }
    // The walk with the export's filters and one value read per input port; the nodes walked.
    size_t Floor()
    {
        GraphNodeMap map;
        int32_t counter = 0;
        WalkMaterialGraph(
            map, material, MaterialGraphNode(output), counter,
            [](const MaterialGraphNode& n) { return !n.IsLegacy() && (n.IsRendererNode() || n.IsOutputNode()); },
            [](const NodeRefPair&, const MaterialGraphNode& s, const NodeRefPair&) { return s.IsRendererNode(); }, true,
            std::string(), false);
        size_t values = 0;
        for (const auto& [key, record] : map) {
            Result<GraphNode> inputs = GraphNodeGetInputs(key.graphNode);
            if (inputs.IsError())
                continue;
            (void)GraphNodeGetChildren(
                *inputs,
                [&](const GraphNode& port) -> Result<bool> {
                    values += GetInputPortValue(key.graphNode, GetNodeBaseTemplateId(port)).IsPopulated() ? 1 : 0;
                    return true;
                },
                kGraphInputPort);
        }
        benchmark::DoNotOptimize(values);
        return map.size();
    }

    bool ok = false;
    kxhost::Material* material = nullptr;
    GraphModelRef graph;
    GraphNode output;
};

void BM_ViewportExportBesideFloor(benchmark::State& state)
{
    ExportRun run;
    if (!run.ok) {
        state.SkipWithError("the node material did not export");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double exported = 0, floor = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = run.Export();
        const auto t1 = Clock::now();
        benchmark::DoNotOptimize(run.Floor());
        const auto t2 = Clock::now();
        if (!ok) {
            state.SkipWithError("an export failed");
            return;
        }
        exported += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double runs = double(state.iterations());
    state.counters["export_us"] = exported / runs * 1e6;
    state.counters["floor_us"] = floor / runs * 1e6;
    state.counters["ratio"] = floor > 0 ? exported / floor : 0.0;
}
BENCHMARK(BM_ViewportExportBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
