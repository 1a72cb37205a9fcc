// The shader-graph editor's idle tick, which runs every 250 ms while the window shows a graph:
// GraphEditor::RefreshGraphState on an unchanged graph of 256 shader nodes with 8 wired inputs
// each, beside a bare walk that reads those nodes' names, their ObjectDirtySum and, for each
// input, FollowPortConnection; both timed in the same run and reported as medians:
// tick_us, bare_us and ratio (goal within 3), and collect_us: the node collection and levels
// that the evaluation text is built on, alone, and structure_us and evaluation_us: the tick's two
// fingerprints (the connection text of every node, the evaluation text of the output's graph),
// each alone; floor_us and floor_ratio: a floor that reads, once, every value the fingerprints
// hold (node names, unique ids and change sums, each wire's source and both ports' names) into
// one text. The module is brought up through kx_main as the
// host does at start-up and the editor opened by its command.
#include "BenchSmoke.h"
#include "BenchModule.h"
#include "BenchTiming.h"
#include "DocStates.h"
#include "GraphEditor.h"
#include "GraphMaterial.h"
#include "GraphUtils.h"
#include "Hooks.h"
#include "PluginMain.h"
#include "base/Names.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using bench::Median;
using bench::Microseconds;
using Clock = bench::Clock;

constexpr int kNodes = 256;
constexpr int kInputs = 8;

struct Module : bench::ModuleSession {
    Module() : ModuleSession("graph-editor")
    {
        kxhost::HostRuntime& host = kxhost::Runtime();
        ok = ok && BuildGraph(host.ActiveDocument());
        ok = ok && host.CallCommand(ID_OPEN_SHADER_GRAPH_EDITOR, 0) && g_graphEditor &&
             g_graphEditor->GetShownGraph() != nullptr;
        host.UiModel().ProcessMessages();
    }
    // Node i's first eight inputs are fed by the eight nodes before it (the first ones by node 0);
    // the last node feeds the output's surface port.
    bool BuildGraph(kxhost::Document& doc)
    {
        kxhost::Material* material = doc.AddMaterial(ID_GRAPH_MATERIAL, "Big");
        GraphMaterial* data = material ? GetGraphMaterialData(material) : nullptr;
        HostNodeMaster* master = data ? data->nodeMaster : nullptr;
        if (!master)
            return false;
        HostGraphNode* output = nullptr;
        for (HostGraphNode* n = master->GetRoot()->GetDown(); n; n = n->GetNext())
            if (n->IsInstanceOf(ID_GRAPH_OUTPUT_NODE))
                output = n;
        std::vector<HostGraphNode*> made;
        for (int i = 0; i < kNodes; ++i) {
            HostGraphNode* n = master->CreateNode(nullptr, ID_GRAPH_SHADER_NODE, 0, 0);
            if (!n || !n->SetParameter(DescriptionId(GRAPH_SHADER_CLASS_NAME), HostVariant(HostString("Material")), 0))
                return false;
            n->SetName(HostString(("N" + std::to_string(i)).c_str()));
            HostGraphPort* out = n->GetPortById(GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT);
            if (!out)
                out = n->AddPort(GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT);
            for (int k = 0; k < kInputs && i > 0; ++k) {
                HostGraphPort* in = n->GetPortById(GVPORT_INPUT, GRAPH_SHADER_FIRST_PORT + k);
                if (!in)
                    in = n->AddPort(GVPORT_INPUT, GRAPH_SHADER_FIRST_PORT + k);
                HostGraphNode* from = made[size_t(std::max(0, i - 1 - k))];
                if (!in || !in->Connect(from->GetPortById(GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT)))
                    return false;
            }
            made.push_back(n);
        }
        HostGraphPort* surface = output ? output->GetPortById(GVPORT_INPUT, GRAPH_OUTPUT_FIRST_PORT) : nullptr;
        if (output && !surface)
            surface = output->AddPort(GVPORT_INPUT, GRAPH_OUTPUT_FIRST_PORT);
        if (!surface || !surface->Connect(made.back()->GetPortById(GVPORT_OUTPUT, GRAPH_SHADER_FIRST_OUTPUT)))
            return false;
        nodes = made;
        doc.SetActiveMaterial(material);
        return true;
    }

    std::vector<HostGraphNode*> nodes;
};

void BM_GraphEditorIdleTick(benchmark::State& state)
{
    Module m;
    if (!m.ok) {
        state.SkipWithError("the module, the graph or the editor did not start");
        return;
    }
    GraphMaterial* shown = g_graphEditor->GetShownGraph();
    const HostString stamp = shown->executionId;
    HostGraphNode* output = nullptr;
    for (HostGraphNode* n = m.nodes.back()->GetNodeMaster()->GetRoot()->GetDown(); n; n = n->GetNext())
        if (n->IsInstanceOf(ID_GRAPH_OUTPUT_NODE))
            output = n;
    std::vector<double> tick, bare, collect, structure, evaluation, floor;
    for (auto _ : state) {
        auto start = Clock::now();
        g_graphEditor->RefreshGraphState();
        tick.push_back(Microseconds(start));
        start = Clock::now();
        UInt64 sum = 0;
        size_t names = 0;
        for (HostGraphNode* n : m.nodes) {
            names += n->GetName().ToUtf8().size();
            sum += ObjectDirtySum(n);
            for (Int32 i = 0; i < n->GetInPortCount(); ++i) {
                HostGraphNode* from = nullptr;
                HostGraphPort* port = nullptr;
                if (FollowPortConnection(n->GetInPort(i), from, port))
                    sum += UInt64(port->GetMainId());
            }
        }
        bare.push_back(Microseconds(start));
        // The collection and levels the evaluation text is built on, without the text.
        start = Clock::now();
        {
            GraphNodeMap map;
            int32_t counter = 0;
            map.CollectShaderGraphNodes(output, &counter, nullptr, nullptr, false, std::string(), false, true);
            ShaderGraphLevels levels;
            sum += levels.Build(map) ? levels.levels.size() : 0;
        }
        collect.push_back(Microseconds(start));
        // A floor that reads what the fingerprints hold, once, into one text: per node its name,
        // unique id and change sum, per wire its source and both ports' names.
        start = Clock::now();
        {
            std::string text, name;
            for (HostGraphNode* n : m.nodes) {
                HostToStdStringAssign(name, n->GetName());
                text += name;
                AppendUniqueIdHex(text, n->GetMarker());
                text += std::to_string(ObjectDirtySum(n));
                for (Int32 i = 0; i < n->GetInPortCount(); ++i) {
                    HostGraphNode* from = nullptr;
                    HostGraphPort* port = nullptr;
                    HostGraphPort* in = n->GetInPort(i);
                    if (!FollowPortConnection(in, from, port))
                        continue;
                    HostToStdStringAssign(name, port->GetName());
                    text += name;
                    HostToStdStringAssign(name, in->GetName());
                    text += name;
                }
            }
            sum += text.size();
        }
        floor.push_back(Microseconds(start));
        // The tick's two fingerprints, each alone.
        start = Clock::now();
        sum += DescribeGraphConnections(output->GetNodeMaster()->GetRoot(), true).size();
        structure.push_back(Microseconds(start));
        start = Clock::now();
        sum += DescribeShaderGraph(output->GetNodeMaster()->GetRoot(), true).size();
        evaluation.push_back(Microseconds(start));
        benchmark::DoNotOptimize(sum);
        benchmark::DoNotOptimize(names);
    }
    if (!(shown->executionId == stamp)) {
        state.SkipWithError("an idle tick evaluated the graph");
        return;
    }
    state.counters["tick_us"] = Median(tick);
    state.counters["bare_us"] = Median(bare);
    state.counters["ratio"] = Median(tick) / Median(bare);
    state.counters["collect_us"] = Median(collect);
    state.counters["structure_us"] = Median(structure);
    state.counters["floor_us"] = Median(floor);
    state.counters["floor_ratio"] = Median(tick) / Median(floor);
    state.counters["evaluation_us"] = Median(evaluation);
}
BENCHMARK(BM_GraphEditorIdleTick)->Iterations(bench::Runs(20))->Unit(benchmark::kMillisecond);

} // namespace
