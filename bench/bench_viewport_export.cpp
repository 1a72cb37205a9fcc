// Exporting an unchanged node material of 128 nodes for the viewport (a Material fed through a
// chain of blenders, each blender with a texture on its layer, and a bump map over a texture),
// beside a floor in the same run: the same graph walked with the export's filters plus the port
// reads the export cannot leave out: from the output, the ports each node's parse reads (the
// Material's channels and modes, a blender's base, a bump map's input and settings, a sampler's
// file bundle and scale), an unlinked port read once, a linked one followed to its source once.
// The figures of each per export, their ratio (goal: within 3x), and the floor's port reads.
#include "BenchNodeSystem.h"
#include "ShaderCatalogue.h"
#include "base/LWFile.h"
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
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace zentor;

constexpr int kBlenders = 62; // with a sampler each, the material, output, bump map and its sampler: 128

// Builds a full port id: P("bumpmap", "input") gives lorvane4kx.nodes.core.bumpmap.input. The
// output node's ids have another prefix and are written out where they are needed.
std::string P(const std::string& cls, const std::string& port)
{
    return "lorvane4kx.nodes.core." + cls + "." + port;
}
// Takes inputs as ready JSON members, whose port ids must already be complete, while out is a bare
// port name that is completed here through P.
std::string NodeText(const std::string& id, const std::string& cls, const std::string& inputs, const std::string& out)
{
    return R"({"id": ")" + id + R"(", "asset": "lorvane4kx.nodes.core.)" + cls + R"(", "inputs": {)" + inputs +
           R"(}, "outputs": {")" + P(cls, out) + R"(": {}}})";
}
// Unlike NodeText, this expects complete ids for both ports; from and to are the node ids given in
// the nodes list.
std::string WireText(const std::string& from, const std::string& out, const std::string& to, const std::string& in)
{
    return R"([[")" + from + R"(", ">", ")" + out + R"("], [")" + to + R"(", "<", ")" + in + R"("], 1052688])";
}
// The texture path sits inside the tex0 port bundle, which is why the floor reads that port as a
// bundle and not as a single value.
std::string Sampler(const std::string& id)
{
    return NodeText(id, "texturesampler", "\"" + P("texturesampler", "tex0") + R"(": {"ports": {"path": {"url": "t.png"}}})",
                    "outcolor");
}

// Writes the graph as document text. Its wires form a tree: 4 for the output, the material and the
// bump map, 62 from samplers to blenders and 61 along the chain, 127 wires for 128 nodes.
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
        // b1 feeds b0, b2 feeds b1 and so on up to b61, whose base stays unlinked and ends the
        // chain.
        if (i + 1 < kBlenders)
            wires += ", " + WireText("b" + std::to_string(i + 1), P("materialblender", "out"), b, P("materialblender", "basecolor"));
    }
    return R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "Chain", "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [)" +
           nodes + R"(], "wires": [)" + wires + "]}}}]}}";
}

// Holds the graph for the whole benchmark. The constructor leaves ok false at the first step that
// fails, and the caller must check it before using Export or Floor.
struct ExportRun : bench::NodeSystemSession {
    ExportRun()
    {
        if (!started)
            return;
        std::string error;
        std::unique_ptr<kxhost::Document> document = kxhost::ReadDocumentText(GraphDocument(), "chain.kxd", error);
        // A plain pointer into the document. It stays valid when the document is handed to the
        // runtime below, since only the owning pointer moves.
        material = document ? static_cast<kxhost::Material*>(document->Materials().first) : nullptr;
        if (!material)
            return;
        kxhost::Runtime().SetActiveDocument(std::move(document));
        graph = NodeSystem()->MaterialGetNodeGraph(material, Id(kNodeSpaceId));
        output = graph ? graph->GetNode({Id("output")}) : GraphNode();
        // Both passes run once before timing. A graph that exports differently, or a walk that
        // does not reach all 128 nodes, leaves ok false, so no figures are reported for the wrong
        // work.
        ok = !output.IsEmpty() && Export() && Floor() == 128;
    }
    ~ExportRun()
    {
        // The graph and node references are let go before the document they belong to is replaced,
        // and the base session ends after this body.
        graph.reset();
        output = GraphNode();
        kxhost::Runtime().SetActiveDocument(nullptr);
    }
    // Starts from an empty description and url dictionary on each call, so nothing carries over
    // between iterations. The count is fixed for this graph: changing the graph or what the
    // exporter emits means updating it.
    bool Export()
    {
        ViewportMaterialDescription description;
        DataDictionary urls;
        return ExportViewportMaterial(description, urls, material, output, 1, false).IsOk() &&
               description.GetCount() == 43;
    }
    // The ports a node's parse reads, by template id; the sampler's file bundle is read whole.
    struct Read {
        std::string key; // the record's input name
        Id port;
        bool bundle = false;
    };
    // The keys must equal the template id strings Floor looks up; a node whose kind is missing
    // here is neither read nor followed further.
    static std::map<std::string, std::vector<Read>> ParsedPorts()
    {
        auto reads = [](const std::string& cls, std::initializer_list<const char*> ports) {
            std::vector<Read> out;
            for (const char* port : ports) {
                const std::string id = P(cls, port);
                // The full id serves twice: as text to find a link in the walked record, and as an
                // Id to read the port from the host.
                out.push_back({id, Id(id), cls == "texturesampler" && std::string(port) == "tex0"});
            }
            return out;
        };
        std::map<std::string, std::vector<Read>> kinds;
        kinds["lorvane4kx.nodes.core.material"] = reads(
            "material", {"diffuse_color", "diffuse_weight", "refl_color", "refl_weight", "refl_roughness",
                         "refl_fresnel_mode", "refl_ior", "refl_brdf", "coat_brdf", "bump_input", "coat_bump_input",
                         "overall_color", "opacity_color", "diffuse_roughness", "emission_color", "emission_weight",
                         "refr_weight", "refl_aniso", "refl_aniso_rotation", "refr_color", "refr_roughness", "refr_ior",
                         "refr_abbe", "refl_metalness", "refl_reflectivity", "refl_edge_tint", "sheen_color",
                         "sheen_weight", "sheen_roughness", "coat_color", "coat_weight", "coat_roughness", "coat_ior",
                         "coat_reflectivity", "coat_fresnel_mode"});
        // The layer input is not listed, so the 62 layer samplers are walked as nodes but their
        // ports are not read.
        kinds["lorvane4kx.nodes.core.materialblender"] = reads("materialblender", {"basecolor"});
        kinds["lorvane4kx.nodes.core.bumpmap"] = reads("bumpmap", {"input", "inputtype", "inuse", "scale"});
        kinds["lorvane4kx.nodes.core.texturesampler"] = reads("texturesampler", {"tex0", "scale"});
        kinds["lorvane4kx.node.output"] = {{"lorvane4kx.node.output.surface", Id("lorvane4kx.node.output.surface")}};
        return kinds;
    }
    // The export's walk, then from the output the ports each parse reads; the nodes walked.
    size_t Floor()
    {
        // The export's own scope: each node's attributes asked of the host once.
        NodeQueryScope scope;
        GraphNodeMap map;
        int32_t counter = 0;
        // The first filter admits renderer nodes that are not legacy, and the output node; the
        // second follows a link when its source is a renderer node. These must match the export's
        // filters, or the two passes cover different graphs.
        WalkMaterialGraph(
            map, material, MaterialGraphNode(output), counter,
            [](const MaterialGraphNode& n) { return !n.IsLegacy() && (n.IsRendererNode() || n.IsOutputNode()); },
            [](const NodeRefPair&, const MaterialGraphNode& s, const NodeRefPair&) { return s.IsRendererNode(); }, true,
            std::string(), false);
        size_t values = 0;
        // A record reached through several links is read once, and a loop in the graph could not
        // keep the search running.
        std::set<const GraphNodeRecord*> seen;
        std::vector<const GraphNodeRecord*> pending{map.Find(MaterialGraphNode(output))};
        while (!pending.empty()) {
            const GraphNodeRecord* record = pending.back();
            pending.pop_back();
            // A link whose source has no record in the map arrives here as null and is dropped.
            if (!record || !seen.insert(record).second)
                continue;
            auto kind = ports.find(GetNodeTemplateId(record->node.graphNode).GetString());
            if (kind == ports.end())
                continue;
            for (const Read& read : kind->second) {
                auto link = record->inputs.find(read.key);
                if (link != record->inputs.end()) {
                    // A linked port costs no value read; its source is queued instead, which leads
                    // from the output to the material, the blenders and the bump map.
                    pending.push_back(map.Find(link->second.source));
                } else if (read.bundle) {
                    LWFile file;
                    file.Reset();
                    values += file.ReadFromPortBundle(record->node.graphNode, read.port, true) ? 1 : 0;
                } else {
                    // The read is paid for either way, but only populated values are counted. At
                    // most that is 33 for the material, 1 for the last blender, 3 for the bump map
                    // and 2 for its sampler, 39 in all.
                    values += GetInputPortValue(record->node.graphNode, read.port).IsPopulated() ? 1 : 0;
                }
            }
        }
        // Overwritten on each pass, so the counter reported at the end belongs to one pass and is
        // not a sum.
        reads = values;
        benchmark::DoNotOptimize(values);
        // Counts every node walked, the layer samplers included, and not just those whose ports
        // were read.
        return map.size();
    }

    // Initialised before the constructor body runs, which matters because the body already calls
    // Floor, and after the base session, so the ids are made once that has been set up.
    const std::map<std::string, std::vector<Read>> ports = ParsedPorts();
    size_t reads = 0;

    bool ok = false;
    kxhost::Material* material = nullptr;
    GraphModelRef graph;
    GraphNode output;
};

void BM_ViewportExportBesideFloor(benchmark::State& state)
{
    // Built once outside the loop, so parsing the document and the trial passes are not timed.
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
        // Tested after both clocks have stopped, so handling a failure falls into neither figure.
        if (!ok) {
            state.SkipWithError("an export failed");
            return;
        }
        exported += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        // The library's reported time is the export and the floor together; the counters below
        // separate them.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    const double runs = double(state.iterations());
    // The sums are in seconds: 0.5 s over 1000 runs gives 500 microseconds per export.
    state.counters["export_us"] = exported / runs * 1e6;
    state.counters["floor_us"] = floor / runs * 1e6;
    state.counters["ratio"] = floor > 0 ? exported / floor : 0.0;
    state.counters["floor_reads"] = double(run.reads);
}
// Manual time is needed for the value given to SetIterationTime to be used.
BENCHMARK(BM_ViewportExportBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
