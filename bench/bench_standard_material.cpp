// Updating 500 unchanged standard materials in the legacy-layer form (two reflectance layers, a
// bitmap on the colour channel) through SceneMaterial::Update, beside replaying on the same nodes
// what the first update left in the core, set by name between BeginUpdate and EndUpdate as the
// builders' setters do: every parameter off its class default and every link (ratio: the least
// an update of these nodes pays), and every parameter and link (ratio_all: the most a setter
// sequence of these nodes could hold). per_material figures of each, and both ratios.
#include "CacheFolders.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "StandardMaterial.h"
#include "base/Files.h"

#include <benchmark/benchmark.h>
#include <kx/material.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwshader.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaterials = 500;

// One core call of the recorded update.
struct Call {
    LWShaderNode* node = nullptr;
    enum Kind { Begin, End, Float, Float2, Float3, Float4, Bool, Int, Matrix, UInt4, Texture, Link } kind = Begin;
    std::string name;
    float f[16] = {};
    int32_t i = 0;
    LWTexture* texture = nullptr;
    LWShaderNode* source = nullptr;
    std::string output;
};

Call Mark(LWShaderNode* node, Call::Kind kind)
{
    Call c;
    c.node = node;
    c.kind = kind;
    return c;
}

bool Same(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

// The calls that give node its state, against a fresh node of its class: every parameter left off
// its default with all false, every parameter with all true; every link either way.
void Record(LWShaderNode* node, std::vector<Call>& calls, bool all)
{
    LWShaderNode* fresh = LW_ShaderNode_Get((std::string("bench.default.") + node->GetClassName()).c_str(), node->GetClassName());
    calls.push_back(Mark(node, Call::Begin));
    for (int k = 0; k < node->GetParameterCount(); ++k) {
        Call c;
        c.node = node;
        c.name = node->GetParameterName(k);
        LWString output;
        if (node->GetParameterNode(k, c.source, output) && c.source) {
            c.kind = Call::Link;
            c.output = output.str();
            calls.push_back(c);
            continue;
        }
        bool differs = false;
        switch (node->GetParameterType(k)) {
        case LW_SHADERPARAM_FLOAT: {
            float a = 0, b = 0;
            differs = node->GetParameterFloat(k, a) && (!fresh->GetParameterFloat(k, b) || a != b);
            c.kind = Call::Float, c.f[0] = a;
            break;
        }
        case LW_SHADERPARAM_FLOAT2:
        case LW_SHADERPARAM_FLOAT3: {
            LWVector3 a{}, b{};
            differs = node->GetParameterFloat3(k, a) && (!fresh->GetParameterFloat3(k, b) || !Same(&a.x, &b.x, 3));
            c.kind = node->GetParameterType(k) == LW_SHADERPARAM_FLOAT2 ? Call::Float2 : Call::Float3;
            c.f[0] = a.x, c.f[1] = a.y, c.f[2] = a.z;
            break;
        }
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR: {
            LWVector4 a{}, b{};
            differs = node->GetParameterFloat4(k, a) && (!fresh->GetParameterFloat4(k, b) || !Same(&a.x, &b.x, 4));
            c.kind = Call::Float4, c.f[0] = a.x, c.f[1] = a.y, c.f[2] = a.z, c.f[3] = a.w;
            break;
        }
        case LW_SHADERPARAM_BOOL: {
            bool a = false, b = false;
            differs = node->GetParameterBool(k, a) && (!fresh->GetParameterBool(k, b) || a != b);
            c.kind = Call::Bool, c.i = a;
            break;
        }
        case LW_SHADERPARAM_INT: {
            int32_t a = 0, b = 0;
            differs = node->GetParameterInt(k, a) && (!fresh->GetParameterInt(k, b) || a != b);
            c.kind = Call::Int, c.i = a;
            break;
        }
        case LW_SHADERPARAM_MATRIX: {
            LWMatrix4x4 a{}, b{};
            differs = node->GetParameterMatrix(k, a) &&
                      (!fresh->GetParameterMatrix(k, b) || std::memcmp(&a, &b, sizeof a) != 0);
            c.kind = Call::Matrix;
            std::memcpy(c.f, &a, sizeof a);
            break;
        }
        case LW_SHADERPARAM_UINT4: {
            LWUInt4 a{}, b{};
            differs = node->GetParameterUInt4(k, a) &&
                      (!fresh->GetParameterUInt4(k, b) || std::memcmp(&a, &b, sizeof a) != 0);
            c.kind = Call::UInt4;
            std::memcpy(c.f, &a, sizeof a);
            break;
        }
        case LW_SHADERPARAM_TEXTURE: {
            LWTexture* a = nullptr;
            differs = node->GetParameterTexture(k, a) && a;
            c.kind = Call::Texture, c.texture = a;
            break;
        }
        default: break;
        }
        if (differs || (all && c.kind != Call::Link && (c.kind != Call::Texture || c.texture)))
            calls.push_back(c);
    }
    calls.push_back(Mark(node, Call::End));
    LW_ShaderNode_Release(fresh);
}

// The same calls again, looked up by name as the setters look them up.
uint32_t Replay(const std::vector<Call>& calls)
{
    uint32_t bits = 0;
    for (const Call& c : calls) {
        LWShaderNode* n = c.node;
        switch (c.kind) {
        case Call::Begin: n->BeginUpdate(); break;
        case Call::End: bits |= n->EndUpdate(); break;
        case Call::Float: n->SetParameterFloat(n->GetParameterIndex(c.name.c_str()), c.f[0]); break;
        case Call::Float2:
            n->SetParameterFloat2(n->GetParameterIndex(c.name.c_str()), LWVector2{c.f[0], c.f[1]});
            break;
        case Call::Float3:
            n->SetParameterFloat3(n->GetParameterIndex(c.name.c_str()), LWVector3{c.f[0], c.f[1], c.f[2]});
            break;
        case Call::Float4:
            n->SetParameterFloat4(n->GetParameterIndex(c.name.c_str()), LWVector4{c.f[0], c.f[1], c.f[2], c.f[3]});
            break;
        case Call::Bool: n->SetParameterBool(n->GetParameterIndex(c.name.c_str()), c.i != 0); break;
        case Call::Int: n->SetParameterInt(n->GetParameterIndex(c.name.c_str()), c.i); break;
        case Call::Matrix: {
            LWMatrix4x4 m;
            std::memcpy(&m, c.f, sizeof m);
            n->SetParameterMatrix(n->GetParameterIndex(c.name.c_str()), m);
            break;
        }
        case Call::UInt4: {
            LWUInt4 u;
            std::memcpy(&u, c.f, sizeof u);
            n->SetParameterUInt4(n->GetParameterIndex(c.name.c_str()), u);
            break;
        }
        case Call::Texture: n->SetParameterTexture(n->GetParameterIndex(c.name.c_str()), c.texture); break;
        case Call::Link: n->SetParameterNode(n->GetInputIndex(c.name.c_str()), c.source, c.output.c_str()); break;
        }
    }
    return bits;
}

// 500 standard materials, each with two active reflectance layers and its own bitmap shader on
// the colour channel, updated once.
struct MaterialDeleter {
    void operator()(SceneMaterial* material) const { kx::Delete(material); }
};

struct Materials {
    Materials()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        // Where bakes would go, as the plug-in sets it up when it loads.
        ok = CreatePluginCacheLocation() && ShaderCatalogue::Create();
        folder = std::filesystem::temp_directory_path() / ("lwkx-bench-stdmat-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const std::string image = (folder / "colour.ppm").string();
        std::ofstream(image) << "P3\n2 2\n255\n200 100 50 20 40 60 90 90 90 255 255 255\n";

        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        frame.document = &doc;
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        frame.renderData = doc.AddRenderSettings("Final");
        frame.renderSettings.SetInt32(RS_STANDARD_MATERIAL_MODE, STANDARDMATERIALMODE_LEGACY);
        frame.textures.Rebind(&doc, nullptr, nullptr, 0, nullptr);
        for (int m = 0; m < kMaterials; ++m) {
            kxhost::Material* host = doc.AddMaterial(Mmaterial, "M" + std::to_string(m));
            BaseContainer& data = *host->GetDataInstance();
            data.SetBool(2004, true);
            for (Int32 id : {0, 1}) {
                ReflectionLayer layer;
                layer.id = id;
                layer.flags = REFLECTION_FLAG_ACTIVE;
                host->AddReflectionLayer(layer);
                host->SetReflectionLayerParameter(id, 16, HostVariant(Int32(3)));
                host->SetReflectionLayerParameter(id, 32, HostVariant(0.1 + 0.2 * id));
                host->SetReflectionLayerParameter(id, 65, HostVariant(Vector(1.0, 1.0, 1.0)));
                host->SetReflectionLayerParameter(id, 66, HostVariant(0.5));
                host->SetReflectionLayerParameter(id, 81, HostVariant(Vector(1.0, 1.0, 1.0)));
                host->SetReflectionLayerParameter(id, 82, HostVariant(1.0));
            }
            kxhost::Element* bitmap = host->AddShader(Xbitmap, "Colour");
            bitmap->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(image.c_str()))));
            data.SetLink(8000, bitmap->ToShader());
            hosts.push_back(host);
        }
        // As a frame update does: the document's material names are counted once.
        frame.BeginMaterialNames();
        for (int m = 0; m < kMaterials; ++m) {
            materials.emplace_back(CreateSceneMaterial(hosts[size_t(m)]));
            ok = ok && materials.back() && Update(m);
        }
    }
    ~Materials()
    {
        materials.clear();
        ShaderCatalogue::Destroy();
        DestroyPluginCacheLocation();
        std::filesystem::remove_all(folder);
    }
    bool Update(int m)
    {
        ChangeCollector collector;
        bool changed = false;
        return materials[size_t(m)]->Update(hosts[size_t(m)], users, "doc:M" + std::to_string(m), 0, false, collector,
                                            &changed, frame);
    }

    bool ok = false;
    std::filesystem::path folder;
    FrameInfo frame;
    TrackedObjectSet users;
    std::vector<HostMaterial*> hosts;
    std::vector<std::unique_ptr<SceneMaterial, MaterialDeleter>> materials;
};

void BM_StandardMaterialUpdateBesideReplay(benchmark::State& state)
{
    Materials f;
    if (!f.ok) {
        state.SkipWithError("the materials did not translate");
        return;
    }
    std::vector<Call> calls, every;
    size_t nodes = 0;
    for (const auto& material : f.materials)
        for (size_t i = 0; i < material->GetInstanceCount(); ++i)
            for (const ShaderNodeEntry& entry : material->GetInstance(i)->nodes) {
                Record(entry.node, calls, false);
                Record(entry.node, every, true);
                ++nodes;
            }
    using Clock = std::chrono::steady_clock;
    double update = 0, replay = 0, replayEvery = 0;
    uint32_t bits = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool ok = true;
        for (int m = 0; m < kMaterials; ++m)
            ok = f.Update(m) && ok;
        const auto t1 = Clock::now();
        bits |= Replay(calls);
        const auto t2 = Clock::now();
        bits |= Replay(every);
        const auto t3 = Clock::now();
        if (!ok) {
            state.SkipWithError("an update failed");
            return;
        }
        update += std::chrono::duration<double>(t1 - t0).count();
        replay += std::chrono::duration<double>(t2 - t1).count();
        replayEvery += std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(std::chrono::duration<double>(t3 - t0).count());
    }
    benchmark::DoNotOptimize(bits);
    const double runs = double(state.iterations());
    state.counters["nodes_per_material"] = double(nodes) / kMaterials;
    state.counters["calls_per_material"] = double(calls.size()) / kMaterials;
    state.counters["update_us_per_material"] = update / runs / kMaterials * 1e6;
    state.counters["replay_us_per_material"] = replay / runs / kMaterials * 1e6;
    state.counters["ratio"] = replay > 0 ? update / replay : 0.0;
    // Against setting every parameter of the same nodes: the most a setter sequence could hold.
    state.counters["calls_all_per_material"] = double(every.size()) / kMaterials;
    state.counters["ratio_all"] = replayEvery > 0 ? update / replayEvery : 0.0;
}
BENCHMARK(BM_StandardMaterialUpdateBesideReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
