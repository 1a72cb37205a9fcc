// Updating an unchanged node material of 256 nodes again (Prepare and BuildShaderGraph, every core
// node reused), beside a floor in the same run: a bare loop that reads every input port value of
// the same graph through the host's graph calls and sets as many core parameters on the nodes the
// update made. The update must also find what feeds each input, which those reads do not: the
// floor of ratio_required adds the walk's host calls, each node's input list and each input's
// incoming wires with the node a wire comes from. The figures of each per update, and their
// ratios (goal: within 3x).
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "BenchNodeSystem.h"
#include "ShaderCatalogue.h"
#include "nodes/NGraphNode.h"
#include "nodes/NNodeMaterial.h"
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
#include <lw/lwshader.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace zentor;

constexpr int kMixes = 254; // with the material and the output node: 256 nodes

std::string MixPort(const char* port)
{
    return std::string("lorvane4kx.nodes.core.lwcolormix.") + port;
}

// A chain of colour mixes into the material's diffuse colour, each mix fed by the one before.
std::string ChainDocument()
{
    std::string nodes = R"({"id": "output", "asset": "lorvane4kx.node.output", "inputs": {"lorvane4kx.node.output.surface": {}}},
      {"id": "material", "asset": "lorvane4kx.nodes.core.material",
       "inputs": {"lorvane4kx.nodes.core.material.diffuse_color": {}},
       "outputs": {"lorvane4kx.nodes.core.material.outcolor": {}}})";
    std::string wires = R"([["material", ">", "lorvane4kx.nodes.core.material.outcolor"], ["output", "<", "lorvane4kx.node.output.surface"], 1052688],
      [["m0", ">", ")" + MixPort("outcolor") + R"("], ["material", "<", "lorvane4kx.nodes.core.material.diffuse_color"], 1052688])";
    for (int i = 0; i < kMixes; ++i) {
        const std::string id = "m" + std::to_string(i);
        nodes += R"(, {"id": ")" + id + R"(", "asset": "lorvane4kx.nodes.core.lwcolormix", "inputs": {")" +
                 MixPort("input1") + R"(": {}, ")" + MixPort("mix") + R"(": {"constant": )" +
                 std::to_string(0.25 + 0.5 * i / kMixes) + R"(}}, "outputs": {")" + MixPort("outcolor") + R"(": {}}})";
        if (i + 1 < kMixes)
            wires += R"(, [["m)" + std::to_string(i + 1) + R"(", ">", ")" + MixPort("outcolor") + R"("], [")" + id +
                     R"(", "<", ")" + MixPort("input1") + R"("], 1052688])";
    }
    return R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "Chain", "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [)" +
           nodes + R"(], "wires": [)" + wires + "]}}}]}}";
}

// One value the floor reads and the core parameter it sets.
struct FloorPort {
    GraphNode node;
    GraphNode portNode;
    Id port;
    LWShaderNode* core = nullptr;
    int index = -1;
};

struct NodeMaterialRun : bench::NodeSystemSession {
    NodeMaterialRun()
    {
        if (!started)
            return;
        std::string error;
        document = kxhost::ReadDocumentText(ChainDocument(), "chain.kxd", error);
        material = document ? static_cast<kxhost::Material*>(document->Materials().first) : nullptr;
        if (!material)
            return;
        frame.document = document.get();
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        context.document = document.get();
        context.material = material;
        context.collector = &collector;
        context.frame = &frame;
        context.colorConverter = &frame.colorConverter;
        context.instance = &instance;
        instance.index = 0;
        ok = Update() && graph.GetNodeCount() == size_t(kMixes + 2);
        if (ok)
            CollectFloorPorts();
    }
    ~NodeMaterialRun()
    {
        graph.Reset();
        instance.Release();
        document.reset();
    }
    bool Update() { return graph.Prepare(material, "Chain", frame) && graph.BuildShaderGraph(context); }

    // Every input port of every node that has a core node, with the parameter of that name.
    void CollectFloorPorts()
    {
        for (const auto& [key, record] : graph.nodeMap) {
            LWShaderNode* core = instance.nodes[size_t(record.index)].node;
            if (!core)
                continue;
            Result<GraphNode> inputs = GraphNodeGetInputs(key.graphNode);
            if (inputs.IsError())
                continue;
            (void)GraphNodeGetChildren(
                *inputs,
                [&](const GraphNode& port) -> Result<bool> {
                    const Id id = GetNodeBaseTemplateId(port);
                    std::string text = id.GetString();
                    const std::string name = text.substr(text.rfind('.') + 1);
                    ports.push_back({key.graphNode, port, id, core, core->GetParameterIndex(name.c_str())});
                    return true;
                },
                kGraphInputPort);
        }
    }
    // Reads every port value and sets it on the core node, between a begin and end of update.
    uint32_t Floor()
    {
        uint32_t bits = 0;
        LWShaderNode* open = nullptr;
        for (const FloorPort& p : ports) {
            if (p.core != open) {
                if (open)
                    bits |= open->EndUpdate();
                open = p.core;
                open->BeginUpdate();
            }
            const Data value = GetInputPortValue(p.node, p.port);
            if (const Color* c = value.GetPtr<Color>())
                bits += uint32_t(p.core->SetParameterFloat4(p.index, LWVector4{float(c->r), float(c->g), float(c->b), 1}));
            else if (const Float* f = value.GetPtr<Float>())
                bits += uint32_t(p.core->SetParameterFloat(p.index, float(*f)));
            else if (const Int64* i = value.GetPtr<Int64>())
                bits += uint32_t(p.core->SetParameterInt(p.index, int32_t(*i)));
            else if (const bool* b = value.GetPtr<bool>())
                bits += uint32_t(p.core->SetParameterBool(p.index, *b));
            else
                bits += uint32_t(p.core->SetParameterFloat(p.index, 0.0f));
        }
        if (open)
            bits |= open->EndUpdate();
        return bits;
    }

    // The walk's host calls: every node's inputs listed, every input's incoming wires, and for a
    // wired input the node its wire comes from.
    uint32_t Walk()
    {
        uint32_t found = 0;
        for (const auto& [key, record] : graph.nodeMap) {
            Result<GraphNode> inputs = GraphNodeGetInputs(key.graphNode);
            if (inputs.IsError())
                continue;
            (void)GraphNodeGetChildren(
                *inputs,
                [&](const GraphNode& port) -> Result<bool> {
                    GraphNode first;
                    Int32 count = 0;
                    (void)GraphNodeGetConnections(port, kIncomingConnections,
                                                  [&](const GraphNode& other, UInt64) -> Result<bool> {
                                                      if (count++ == 0)
                                                          first = other;
                                                      return true;
                                                  });
                    if (count == 1) {
                        Result<GraphNode> owner = GraphNodeGetAncestor(first, kGraphNode);
                        found += owner.IsOk() && !owner->IsEmpty();
                    }
                    return true;
                },
                kGraphInputPort);
        }
        return found;
    }

    bool ok = false;
    std::unique_ptr<kxhost::Document> document;
    kxhost::Material* material = nullptr;
    NNodeMaterial graph;
    FrameInfo frame;
    ChangeCollector collector;
    SceneMaterialInstance instance;
    MaterialBuildContext context;
    std::vector<FloorPort> ports;
};

void BM_NodeMaterialUpdateBesideFloor(benchmark::State& state)
{
    NodeMaterialRun run;
    if (!run.ok) {
        state.SkipWithError("the node material did not translate");
        return;
    }
    std::vector<const LWShaderNode*> before;
    for (const ShaderNodeEntry& entry : run.instance.nodes)
        before.push_back(entry.node);
    using Clock = std::chrono::steady_clock;
    double update = 0, floor = 0, walk = 0;
    uint32_t bits = 0, wired = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool ok = run.Update();
        const auto t1 = Clock::now();
        bits |= run.Floor();
        const auto t2 = Clock::now();
        wired = run.Walk();
        const auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError("an update failed");
            return;
        }
        update += std::chrono::duration<double>(t1 - t0).count();
        floor += std::chrono::duration<double>(t2 - t1).count();
        walk += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
    }
    benchmark::DoNotOptimize(bits);
    for (size_t i = 0; i < before.size(); ++i)
        if (run.instance.nodes[i].node != before[i]) {
            state.SkipWithError("an unchanged update made a core node again");
            return;
        }
    const double runs = double(state.iterations());
    state.counters["nodes"] = double(run.graph.GetNodeCount());
    state.counters["ports"] = double(run.ports.size());
    state.counters["update_us"] = update / runs * 1e6;
    state.counters["floor_us"] = floor / runs * 1e6;
    state.counters["ratio"] = floor > 0 ? update / floor : 0.0;
    // Every mix and the material are fed by a wire.
    if (wired != uint32_t(kMixes + 1))
        state.SkipWithError("the walk's floor did not find every wire");
    state.counters["wired_inputs"] = double(wired);
    state.counters["walk_us"] = walk / runs * 1e6;
    state.counters["ratio_required"] = floor + walk > 0 ? update / (floor + walk) : 0.0;
}
BENCHMARK(BM_NodeMaterialUpdateBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
