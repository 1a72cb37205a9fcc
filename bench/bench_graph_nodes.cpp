// Translating an unchanged graph of 256 shader nodes again through BuildShaderNodeFromGUIInfo
// (16 parameters a node: 15 values and the colour fed by the node before it), beside a bare loop
// of the same core calls on the same nodes: BeginUpdate, every value set by name, the link,
// EndUpdate. graph_us and bare_us per translation, and their ratio.
#include "GraphNodes.h"
#include "GraphUtils.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>
#include <lw/lwshaderinfo.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kNodes = 256;
constexpr Int32 kGraphMaterialType = 1036224;
const char* const kClass = "Architectural"; // 16 parameters
const char* const kLinked = "diffuse";

// Construction builds the host document and translates the graph once, so each later Translate or
// Bare call meets nodes that already hold their values. ctx points at this object's own frame,
// collector and instance, so a Graph must stay where it was built.
struct Graph {
    Graph()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        // Both plugin ids are registered before AddMaterial and AddNode below ask for them.
        for (auto [kind, id] : {std::pair{PluginKind::Material, kGraphMaterialType},
                                std::pair{PluginKind::GraphNode, Int32(ID_GV_SHADER)}}) {
            PluginRegistration reg;
            reg.kind = kind;
            reg.id = id;
            reg.name = HostString("bench");
            kxhost::Runtime().RegisterPlugin(reg);
        }
        ok = ShaderCatalogue::Create();
        cls = ShaderInfo::GetGUIInfo(kClass);
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        kxhost::Material* material = doc.AddMaterial(kGraphMaterialType, "Graph");
        // Bare steps through calls with a fixed 16 per node, so another parameter count would pair
        // values with the wrong nodes; it ends the setup here with ok false.
        ok = ok && cls && material && cls->GetParamCount() == 16;
        if (!ok)
            return;
        frame.document = &doc;
        frame.frameKind = FRAME_FINAL;
        ctx.document = &doc;
        ctx.material = material;
        ctx.colorConverter = &frame.colorConverter;
        ctx.collector = &collector;
        ctx.instance = &instance;
        ctx.frame = &frame;
        instance.nodes.resize(kNodes);
        evaluated.resize(kNodes);
        connections.resize(kNodes);
        for (int n = 0; n < kNodes; ++n) {
            kxhost::GraphNode* node = material->Graph().AddNode(ID_GV_SHADER, "N" + std::to_string(n));
            node->GetOperatorContainer()->SetString(SHADERNODE_CLASS, HostString(kClass));
            graphNodes.push_back(node);
            // Values off the class defaults, different per node.
            for (int i = 0; i < cls->GetParamCount(); ++i) {
                // Node 0's parameter 0 gets 0.001 and node 255's parameter 15 gets 0.256 + 0.15 =
                // 0.406.
                const double v = 0.001 * (n + 1) + 0.01 * i;
                switch (cls->GetParam(i)->GetType()) {
                case LW_GUITYPE_COLOR_RGB:
                case LW_GUITYPE_FLOAT3: evaluated[n].Set(i, HostVariant(Vector(v, v * 0.5, v * 0.25))); break;
                // Integers cycle through 1 to 7 by node: node 6 gets 7 and node 7 gets 1 again.
                case LW_GUITYPE_INT: evaluated[n].SetInt32(i, 1 + n % 7); break;
                default: evaluated[n].SetFloat(i, v); break;
                }
            }
            // The nodes form a chain. Node 0 has no source, so its diffuse keeps the evaluated
            // colour.
            if (n > 0)
                connections[n].inputs[kLinked] = Connection(graphNodes[n - 1], "out", n - 1);
            names.push_back("doc:Graph.N" + std::to_string(n) + "{" + std::to_string(n) + "}");
        }
        // This first translation fills instance.nodes, which the loop below reads; it runs in the
        // constructor and so stays out of the timings.
        ok = Translate();
        // The bare loop's calls: what the translation left in each node, set by name again.
        for (int n = 0; ok && n < kNodes; ++n) {
            LWShaderNode* node = instance.nodes[n].node;
            for (int i = 0; i < cls->GetParamCount(); ++i) {
                const ShaderParamInfo* param = cls->GetParam(i);
                Value value;
                value.node = node;
                value.name = param->GetName();
                value.type = param->GetType();
                const int index = node->GetParameterIndex(param->GetName());
                // A linked parameter records its source node instead of a value. Node 0's diffuse
                // falls through to the colour branches.
                if (n > 0 && value.name == kLinked) {
                    value.source = instance.nodes[n - 1].node;
                } else if (value.type == LW_GUITYPE_COLOR_RGB) {
                    node->GetParameterFloat4(index, value.v4);
                } else if (value.type == LW_GUITYPE_FLOAT3) {
                    node->GetParameterFloat3(index, value.v3);
                } else if (value.type == LW_GUITYPE_INT) {
                    node->GetParameterInt(index, value.i);
                } else {
                    node->GetParameterFloat(index, value.f);
                }
                // Entries lie node by node, so parameter i of node n is at n * 16 + i: parameter 3
                // of node 2 is entry 35.
                calls.push_back(value);
            }
        }
    }
    ~Graph()
    {
        // The instance's nodes are released while the catalogue still exists. This also runs when
        // the constructor returned early.
        instance.Release();
        ShaderCatalogue::Destroy();
    }

    static GraphInputLink Connection(HostGraphNode* source, const char* output, int32_t index)
    {
        GraphInputLink info;
        info.source.legacy = source;
        info.outputName = output;
        info.sourceIndex = index;
        return info;
    }

    // Goes in ascending order, so node n - 1 is translated before node n links to it. The build
    // call stands left of the && so that a failure does not keep the remaining nodes from being
    // translated.
    bool Translate()
    {
        bool good = true;
        for (int n = 0; n < kNodes; ++n)
            good = BuildShaderNodeFromGUIInfo(instance.nodes[n], nullptr, names[n], evaluated[n], nullptr, cls,
                                              nullptr, n > 0 ? &connections[n] : nullptr, ctx, nullptr) &&
                   good;
        return good;
    }

    // One recorded set call. Only the member matching type is filled, and a non-null source takes
    // precedence over it.
    struct Value {
        LWShaderNode* node = nullptr;
        std::string name;
        int type = 0;
        LWVector4 v4;
        LWVector3 v3;
        float f = 0;
        int32_t i = 0;
        LWShaderNode* source = nullptr;
    };
    // Replays the recorded calls and returns the EndUpdate results of all nodes ORed together;
    // zero means that no node reported a change.
    uint32_t Bare() const
    {
        uint32_t bits = 0;
        // k is not reset between nodes, because calls is one flat list.
        size_t k = 0;
        for (int n = 0; n < kNodes; ++n) {
            LWShaderNode* node = instance.nodes[n].node;
            node->BeginUpdate();
            for (int i = 0; i < 16; ++i, ++k) {
                const Value& c = calls[k];
                // The index is looked up by name on each set, so the lookup counts towards the
                // bare time.
                const int index = node->GetParameterIndex(c.name.c_str());
                if (c.source)
                    node->SetParameterNode(index, c.source, "out");
                else if (c.type == LW_GUITYPE_COLOR_RGB)
                    node->SetParameterFloat4(index, c.v4);
                else if (c.type == LW_GUITYPE_FLOAT3)
                    node->SetParameterFloat3(index, c.v3);
                else if (c.type == LW_GUITYPE_INT)
                    node->SetParameterInt(index, c.i);
                else
                    node->SetParameterFloat(index, c.f);
            }
            bits |= node->EndUpdate();
        }
        return bits;
    }

    bool ok = false;
    const LWShaderGUIInfo* cls = nullptr;
    FrameInfo frame;
    ChangeCollector collector;
    SceneMaterialInstance instance;
    MaterialBuildContext ctx;
    std::vector<kxhost::GraphNode*> graphNodes;
    std::vector<BaseContainer> evaluated;
    std::vector<GraphNodeRecord> connections;
    std::vector<std::string> names;
    std::vector<Value> calls;
};

void BM_GraphNodeTranslationBesideBareCalls(benchmark::State& state)
{
    Graph g;
    if (!g.ok) {
        state.SkipWithError("the graph did not translate");
        return;
    }
    using Clock = std::chrono::steady_clock;
    double graph = 0, bare = 0;
    uint32_t bits = 0;
    for (auto _ : state) {
        // Without a fresh collector, changes noted by the constructor's translation could still
        // show in HasChanged. Assigning to the member keeps ctx.collector pointing at it.
        g.collector = ChangeCollector();
        const auto t0 = Clock::now();
        const bool good = g.Translate();
        const auto t1 = Clock::now();
        bits |= g.Bare();
        const auto t2 = Clock::now();
        // Checked after t2, so the test is in neither timing. A translation that changed something
        // would not measure the unchanged case.
        if (!good || g.collector.HasChanged()) {
            state.SkipWithError("the second translation changed the graph");
            return;
        }
        graph += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
        // The reported iteration time is both passes together; the counters below separate them.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    benchmark::DoNotOptimize(bits);
    const double runs = double(state.iterations());
    state.counters["graph_us"] = graph / runs * 1e6;
    state.counters["bare_us"] = bare / runs * 1e6;
    state.counters["ratio"] = bare > 0 ? graph / bare : 0.0;
    // The ratio only holds if the bare sets also left the nodes unchanged, so a non-zero result
    // turns the run into an error.
    if (bits)
        state.SkipWithError(("the bare calls changed the nodes: " + std::to_string(bits)).c_str());
}
// Manual time leaves the collector reset and the checks out of the reported time.
BENCHMARK(BM_GraphNodeTranslationBesideBareCalls)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
