// Updating 500 unchanged standard materials in the legacy-layer form (two reflectance layers, a
// bitmap on the colour channel) through SceneMaterial::Update, beside replaying on the same objects
// the core calls the first update made, as the core recorded them (ratio). Each setter and link of
// the record finds its parameter by name first, as the builders' setters name them. Two replays
// derived from what the first update left on the nodes, set by name between BeginUpdate and
// EndUpdate, stay beside it: every parameter off its class default and every link
// (ratio_off_default), and every parameter and link (ratio_every_parameter). The update's required
// work beside those calls, which no core replay does, is the floor of ratio_required: the recorded
// replay, the host element reads one unchanged update makes (replayed in order on the same
// elements) and the one existence test of each material's bitmap.
#include "CacheFolders.h"
#include "SceneCommon.h"
#include "SceneItem.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "StandardMaterial.h"
#include "base/Files.h"
#include "base/TexturePathResolver.h"

#include <benchmark/benchmark.h>
#include <kx/material.h>
#include <kxhost/document.h>
#include <kxhost/readrecordtest.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwrecordtest.h>
#include <lw/lwshader.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMaterials = 500;

// One call of a replay derived from the nodes' state.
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

// The derived calls, looked up by name as the setters look them up.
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

// The recorded first update as replay steps. A setter or link of the record finds its index by
// name first (parameter), as the builders' setters name it, unless the record's own lookup on
// the node just before it answered that index: then the step takes that lookup's answer.
struct Step {
    LWTestCall call;
    std::string parameter;
    bool lookup = false;
};

struct Literal {
    std::vector<Step> steps;
    size_t lookups = 0;
    // References the replay's acquisitions add, given back after each replay: the update keeps
    // the objects it acquired the first time.
    std::map<LWShaderNode*, int> nodes;
    std::map<LWMaterial*, int> materials;
};

bool IsLookup(LWTestCallKind kind)
{
    return kind == LWTestCallKind::ParameterIndex || kind == LWTestCallKind::InputIndex;
}

// The calls that name a parameter by index.
bool IsIndexed(LWTestCallKind kind)
{
    switch (kind) {
    case LWTestCallKind::SetFloat:
    case LWTestCallKind::SetFloat2:
    case LWTestCallKind::SetFloat3:
    case LWTestCallKind::SetFloat4:
    case LWTestCallKind::SetBool:
    case LWTestCallKind::SetInt:
    case LWTestCallKind::SetString:
    case LWTestCallKind::SetMatrix:
    case LWTestCallKind::SetUInt4:
    case LWTestCallKind::SetLight:
    case LWTestCallKind::SetTexture:
    case LWTestCallKind::SetUDIMTexture:
    case LWTestCallKind::SetUVTILETexture:
    case LWTestCallKind::SetCurve:
    case LWTestCallKind::SetNode:
    case LWTestCallKind::SetAttributeAssociation: return true;
    default: return false;
    }
}

Literal MakeLiteral(std::vector<LWTestCall> calls)
{
    Literal literal;
    literal.steps.reserve(calls.size());
    for (LWTestCall& call : calls) {
        Step step;
        if (IsIndexed(call.kind) && call.index >= 0) {
            const Step* before = literal.steps.empty() ? nullptr : &literal.steps.back();
            step.lookup = !(before && IsLookup(before->call.kind) && before->call.node == call.node &&
                            before->call.index == call.index);
            if (const char* name = call.node->GetParameterName(call.index); step.lookup && name)
                step.parameter = name;
        }
        if (IsLookup(call.kind) || step.lookup)
            ++literal.lookups;
        switch (call.kind) {
        case LWTestCallKind::NodeGet: ++literal.nodes[call.node]; break;
        case LWTestCallKind::NodeRelease: --literal.nodes[call.node]; break;
        case LWTestCallKind::MaterialGet: ++literal.materials[call.material]; break;
        case LWTestCallKind::MaterialRelease: --literal.materials[call.material]; break;
        default: break;
        }
        step.call = std::move(call);
        literal.steps.push_back(std::move(step));
    }
    return literal;
}

// Replays the steps on the objects they name. An acquisition that answers another object than the
// first update got counts in *moved (the replay then no longer repeats that update).
uint32_t ReplayLiteral(const Literal& literal, int* moved)
{
    uint32_t bits = 0;
    int index = -1; // the answer of the last lookup
    for (const Step& step : literal.steps) {
        const LWTestCall& c = step.call;
        LWShaderNode* n = c.node;
        if (step.lookup)
            index = c.kind == LWTestCallKind::SetNode ? n->GetInputIndex(step.parameter.c_str())
                                                      : n->GetParameterIndex(step.parameter.c_str());
        else if (IsIndexed(c.kind))
            index = c.index;
        const float* f = c.values;
        switch (c.kind) {
        case LWTestCallKind::NodeGet:
            *moved += LW_ShaderNode_Get(c.name.c_str(), c.text.c_str()) != n;
            break;
        case LWTestCallKind::NodeRelease: LW_ShaderNode_Release(n); break;
        case LWTestCallKind::ParameterIndex: index = n->GetParameterIndex(c.name.c_str()); break;
        case LWTestCallKind::InputIndex: index = n->GetInputIndex(c.name.c_str()); break;
        case LWTestCallKind::BeginUpdate: n->BeginUpdate(); break;
        case LWTestCallKind::EndUpdate: bits |= n->EndUpdate(); break;
        case LWTestCallKind::SetFloat: n->SetParameterFloat(index, f[0]); break;
        case LWTestCallKind::SetFloat2: n->SetParameterFloat2(index, LWVector2{f[0], f[1]}); break;
        case LWTestCallKind::SetFloat3: n->SetParameterFloat3(index, LWVector3{f[0], f[1], f[2]}); break;
        case LWTestCallKind::SetFloat4: n->SetParameterFloat4(index, LWVector4{f[0], f[1], f[2], f[3]}); break;
        case LWTestCallKind::SetBool: n->SetParameterBool(index, c.integer != 0); break;
        case LWTestCallKind::SetInt: n->SetParameterInt(index, c.integer); break;
        case LWTestCallKind::SetString: n->SetParameterString(index, c.text.c_str()); break;
        case LWTestCallKind::SetMatrix: {
            LWMatrix4x4 m;
            for (int r = 0; r < 4; ++r)
                for (int k = 0; k < 4; ++k)
                    m.m[r][k] = f[r * 4 + k];
            n->SetParameterMatrix(index, m);
            break;
        }
        case LWTestCallKind::SetUInt4: {
            uint32_t w[4];
            std::memcpy(w, f, sizeof w);
            n->SetParameterUInt4(index, LWUInt4{w[0], w[1], w[2], w[3]});
            break;
        }
        case LWTestCallKind::SetLight: n->SetParameterLight(index, static_cast<LWLight*>(c.object)); break;
        case LWTestCallKind::SetTexture: n->SetParameterTexture(index, static_cast<LWTexture*>(c.object)); break;
        case LWTestCallKind::SetUDIMTexture:
            n->SetParameterUDIMTexture(index, static_cast<LWUDIMTexture*>(c.object));
            break;
        case LWTestCallKind::SetUVTILETexture:
            n->SetParameterUVTILETexture(index, static_cast<LWUVTILETexture*>(c.object));
            break;
        case LWTestCallKind::SetCurve: n->SetParameterCurve(index, static_cast<LWCurve*>(c.object)); break;
        case LWTestCallKind::SetNode: n->SetParameterNode(index, c.source, c.source ? c.text.c_str() : nullptr); break;
        case LWTestCallKind::AddAttributeAssociation: n->AddAttributeAssociation(c.name.c_str(), c.text.c_str()); break;
        case LWTestCallKind::AddVertexAttributeMeshAssociation:
            n->AddVertexAttributeMeshAssociation(c.name.c_str(), c.text.c_str(), static_cast<const LWMesh*>(c.object));
            break;
        case LWTestCallKind::SetAttributeAssociation:
            n->SetAttributeAssociation(index, c.text.c_str(), c.integer ? c.name.c_str() : nullptr);
            break;
        case LWTestCallKind::TextureGet: *moved += LW_Texture_Get(c.name.c_str()) != c.object; break;
        case LWTestCallKind::TextureRelease: LW_Texture_Release(static_cast<LWTexture*>(c.object)); break;
        case LWTestCallKind::MaterialGet: *moved += LW_Material_Get(c.name.c_str()) != c.material; break;
        case LWTestCallKind::MaterialRelease: LW_Material_Release(c.material); break;
        case LWTestCallKind::MaterialSetLabel: c.material->SetLabel(c.text.c_str()); break;
        case LWTestCallKind::MaterialSetSurfaceShader:
            c.material->SetSurfaceShader(c.source, c.cameraRays, c.secondaryRays, c.integer);
            break;
        case LWTestCallKind::MaterialSetSurfaceShaderOutput:
            c.material->SetSurfaceShaderOutput(c.source, c.cameraRays, c.secondaryRays, c.index);
            break;
        case LWTestCallKind::MaterialSetMaterialId: c.material->SetMaterialId(c.integer); break;
        case LWTestCallKind::MaterialSetFlagShader: c.material->SetFlagShader(c.text.c_str(), c.source, c.index); break;
        default: break; // scene and mesh calls: a material's update makes none
        }
    }
    return bits;
}

// Gives back the references the replay's acquisitions added.
void Rebalance(const Literal& literal)
{
    for (const auto& [node, count] : literal.nodes)
        for (int k = 0; k < count; ++k)
            LW_ShaderNode_Release(node);
    for (const auto& [material, count] : literal.materials)
        for (int k = 0; k < count; ++k)
            LW_Material_Release(material);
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
        image = (folder / "colour.ppm").string();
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
        LWTest_SetCallRecording(true);
        for (int m = 0; m < kMaterials; ++m) {
            materials.emplace_back(CreateSceneMaterial(hosts[size_t(m)]));
            ok = ok && materials.back() && Update(m);
        }
        LWTest_SetCallRecording(false);
        firstUpdate = LWTest_TakeRecordedCalls();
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
    std::string image;
    FrameInfo frame;
    TrackedObjectSet users;
    std::vector<HostMaterial*> hosts;
    std::vector<std::unique_ptr<SceneMaterial, MaterialDeleter>> materials;
    std::vector<LWTestCall> firstUpdate; // the core calls of the first updates, in order
};

void BM_StandardMaterialUpdateBesideReplay(benchmark::State& state)
{
    Materials f;
    if (!f.ok) {
        state.SkipWithError("the materials did not translate");
        return;
    }
    const size_t recorded = f.firstUpdate.size();
    const Literal literal = MakeLiteral(std::move(f.firstUpdate));
    std::vector<Call> offDefault, every;
    size_t nodes = 0;
    for (const auto& material : f.materials)
        for (size_t i = 0; i < material->GetInstanceCount(); ++i)
            for (const ShaderNodeEntry& entry : material->GetInstance(i)->nodes) {
                Record(entry.node, offDefault, false);
                Record(entry.node, every, true);
                ++nodes;
            }
    // The host reads of one unchanged update, as the timed updates make them.
    kxtest::SetParameterReadRecording(true);
    for (int m = 0; m < kMaterials; ++m)
        f.Update(m);
    kxtest::SetParameterReadRecording(false);
    const std::vector<kxtest::ParameterRead> reads = kxtest::TakeParameterReads();
    const HostPath image{HostString(f.image.c_str())};
    using Clock = std::chrono::steady_clock;
    double update = 0, replay = 0, replayOffDefault = 0, replayEvery = 0, required = 0;
    uint32_t bits = 0;
    int moved = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        bool ok = true;
        for (int m = 0; m < kMaterials; ++m)
            ok = f.Update(m) && ok;
        const auto t1 = Clock::now();
        bits |= ReplayLiteral(literal, &moved);
        const auto t2 = Clock::now();
        Rebalance(literal);
        const auto t3 = Clock::now();
        bits |= Replay(offDefault);
        const auto t4 = Clock::now();
        bits |= Replay(every);
        const auto t5 = Clock::now();
        HostVariant value;
        for (const kxtest::ParameterRead& read : reads)
            bits += read.element->GetParameter(read.id, value, 0) ? 1u : 0u;
        int found = 0;
        for (int m = 0; m < kMaterials; ++m)
            found += AbsoluteFileExists(image) ? 1 : 0;
        const auto t6 = Clock::now();
        if (!ok) {
            state.SkipWithError("an update failed");
            return;
        }
        if (found != kMaterials) {
            state.SkipWithError("the bitmap was not found");
            return;
        }
        if (moved) {
            state.SkipWithError("the replay acquired other objects than the first update");
            return;
        }
        update += std::chrono::duration<double>(t1 - t0).count();
        replay += std::chrono::duration<double>(t2 - t1).count();
        replayOffDefault += std::chrono::duration<double>(t4 - t3).count();
        replayEvery += std::chrono::duration<double>(t5 - t4).count();
        required += std::chrono::duration<double>(t2 - t1).count() + std::chrono::duration<double>(t6 - t5).count();
        state.SetIterationTime(std::chrono::duration<double>(t6 - t0).count());
    }
    benchmark::DoNotOptimize(bits);
    const double runs = double(state.iterations());
    state.counters["nodes_per_material"] = double(nodes) / kMaterials;
    state.counters["update_us_per_material"] = update / runs / kMaterials * 1e6;
    // The recorded calls, and the name lookups among them or ahead of their setters and links.
    state.counters["calls_per_material"] = double(recorded) / kMaterials;
    state.counters["lookups_per_material"] = double(literal.lookups) / kMaterials;
    state.counters["replay_us_per_material"] = replay / runs / kMaterials * 1e6;
    state.counters["ratio"] = replay > 0 ? update / replay : 0.0;
    // Against the parameters off their class defaults and the links: the least these nodes need.
    state.counters["calls_off_default_per_material"] = double(offDefault.size()) / kMaterials;
    state.counters["ratio_off_default"] = replayOffDefault > 0 ? update / replayOffDefault : 0.0;
    // Against every parameter and link of the same nodes: the most a setter sequence could hold.
    state.counters["calls_every_parameter_per_material"] = double(every.size()) / kMaterials;
    state.counters["ratio_every_parameter"] = replayEvery > 0 ? update / replayEvery : 0.0;
    // Against the recorded replay with the host reads and the bitmap test the update must make.
    state.counters["host_reads_per_material"] = double(reads.size()) / kMaterials;
    state.counters["required_us_per_material"] = required / runs / kMaterials * 1e6;
    state.counters["ratio_required"] = required > 0 ? update / required : 0.0;
}
BENCHMARK(BM_StandardMaterialUpdateBesideReplay)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
