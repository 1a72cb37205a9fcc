// The document execution's pass over the graph materials when nothing changed:
// CheckMaterialReferenceCycles on 32 graph materials of 64 nodes each (an output node fed by a
// chain of 63 shader nodes), already evaluated, beside a bare walk over the same nodes that sums
// their ObjectDirtySum. checks_us and bare_us per pass, and their ratio.
#include "GraphMaterial.h"
#include "CacheFolders.h"
#include "GraphNodes.h"
#include "ShaderCatalogue.h"

#include "base/ObjectQueries.h"
#include "base/Registration.h"

#include <benchmark/benchmark.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kMaterials = 32;
constexpr int kNodes = 64;
const char* const kClass = "TextureSampler";
constexpr Int32 kFedPort = 10003; // color_multiplier

struct Document {
    Document()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        const std::pair<Int32, PluginAllocator> types[] = {
            {ID_GRAPH_MATERIAL, &AllocatePluginData<GraphMaterial>},
            {ID_GV_SHADER, &AllocatePluginData<ShaderNodeData>},
            {ID_GV_OUTPUT, &AllocatePluginData<OutputNodeData>},
        };
        for (const auto& [id, allocator] : types) {
            PluginRegistration reg;
            reg.kind = id == ID_GRAPH_MATERIAL ? PluginKind::Material : PluginKind::GraphNode;
            reg.id = id;
            reg.name = HostString("bench");
            reg.allocator = allocator;
            kxhost::Runtime().RegisterPlugin(reg);
        }
        ok = ShaderCatalogue::Create() && CreatePluginCacheLocation(); // the evaluation reads the bake settings
        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        for (int m = 0; ok && m < kMaterials; ++m) {
            // Appended, not "M" + ...: GCC 12 warns wrongly about that form.
            std::string name = "M";
            name += std::to_string(m);
            HostMaterial* material = doc.AddMaterial(ID_GRAPH_MATERIAL, name);
            HostNodeMaster* master = material ? GetGraphMaterialNodeMaster(material) : nullptr;
            HostGraphNode* root = master ? master->GetRoot() : nullptr;
            if (!root) {
                ok = false;
                break;
            }
            // The output node the material starts with, or a new one.
            HostGraphNode* output = root->GetDown();
            if (!output || output->GetType() != ID_GV_OUTPUT)
                output = master->CreateNode(nullptr, ID_GV_OUTPUT, 300, 300);
            HostGraphNode* previous = output;
            Int32 previousPort = OUTPUTNODE_FIRST_PORT;
            for (int n = 1; ok && n < kNodes; ++n) {
                HostGraphNode* node = master->CreateNode(nullptr, ID_GV_SHADER, 0, 0);
                ok = node && node->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(HostString(kClass)), 0) &&
                     Wire(node, previous, previousPort);
                previous = node;
                previousPort = kFedPort;
            }
            materials.push_back(material);
            roots.push_back(root);
        }
        // The first pass evaluates every material; what is measured are the passes after it.
        CheckMaterialReferenceCycles(&doc, nullptr);
        for (HostMaterial* material : materials) {
            bool changed = true;
            ok = ok && GraphMaterial::ExecuteGraph(material, changed) && !changed;
        }
        document = &doc;
    }
    // The document goes first: its nodes' data must not outlive what the plug-in frees at exit.
    ~Document()
    {
        kxhost::Runtime().Reset();
        ShaderCatalogue::Destroy();
        DestroyPluginCacheLocation();
    }

    static bool Wire(HostGraphNode* from, HostGraphNode* to, Int32 inId)
    {
        HostGraphPort* out = from->GetPortById(GVPORT_OUTPUT, SHADERNODE_FIRST_OUTPUT);
        if (!out)
            out = from->AddPort(GVPORT_OUTPUT, SHADERNODE_FIRST_OUTPUT);
        HostGraphPort* in = to->GetPortById(GVPORT_INPUT, inId);
        if (!in)
            in = to->AddPort(GVPORT_INPUT, inId);
        return out && in && in->Connect(out);
    }
    static UInt64 Sum(HostGraphNode* node)
    {
        UInt64 sum = 0;
        for (HostGraphNode* n = node; n; n = n->GetNext()) {
            sum += ObjectDirtySum(n, 0);
            if (HostGraphNode* child = n->GetDown())
                sum += Sum(child);
        }
        return sum;
    }
    UInt64 Bare() const
    {
        UInt64 sum = 0;
        for (HostGraphNode* root : roots)
            sum += Sum(root);
        return sum;
    }
    // Whether a pass changed anything: the evaluation ids stay when nothing ran.
    std::vector<std::string> Ids() const
    {
        std::vector<std::string> ids;
        for (HostMaterial* material : materials)
            ids.push_back(GetGraphMaterialData(material)->executionId.ToUtf8());
        return ids;
    }

    bool ok = false;
    HostDocument* document = nullptr;
    std::vector<HostMaterial*> materials;
    std::vector<HostGraphNode*> roots;
};

void BM_MaterialReferenceChecksBesideBareWalk(benchmark::State& state)
{
    Document d;
    if (!d.ok) {
        state.SkipWithError("the document did not evaluate");
        return;
    }
    const std::vector<std::string> ids = d.Ids();
    using Clock = std::chrono::steady_clock;
    double checks = 0, bare = 0;
    UInt64 sum = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        CheckMaterialReferenceCycles(d.document, nullptr);
        const auto t1 = Clock::now();
        sum += d.Bare();
        const auto t2 = Clock::now();
        checks += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
    }
    if (d.Ids() != ids) {
        state.SkipWithError("an unchanged pass evaluated a material");
        return;
    }
    benchmark::DoNotOptimize(sum);
    const double runs = double(state.iterations());
    state.counters["checks_us"] = checks / runs * 1e6;
    state.counters["bare_us"] = bare / runs * 1e6;
    state.counters["ratio"] = bare > 0 ? checks / bare : 0.0;
}
BENCHMARK(BM_MaterialReferenceChecksBesideBareWalk)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
