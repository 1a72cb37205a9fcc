// Saving and loading a proxy file of a core scene with one mesh of 1,000,000 triangles (normals and
// UVs), beside writing and reading as many bytes with plain buffered file I/O: the plain I/O is the
// least a save or load of that file pays. bytes_per_second of each pair, and their ratio, are the
// figures; a load is compared with the plain read into fresh memory (it has to keep what it read)
// and into memory used before.
#include "BenchSmoke.h"
#include <benchmark/benchmark.h>
#include <lw/lwcore.h>
#include <lw/lwproxy.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kColumns = 1000;
constexpr uint32_t kRows = 500; // 1000 x 500 quads, two triangles each

struct Vertex {
    float p[3];
    LWNormal n;
    float uv[3];
};

// The scene, saved once so that the loads and the plain I/O know the file's size.
struct ProxyScene {
    ProxyScene()
    {
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_BENCH_PLUGIN_DIR) + "/core"));
        LW_Log_Mute();
        const std::string base =
            (std::filesystem::temp_directory_path() / ("lw-bench-proxy-" + std::to_string(getpid()))).string();
        path = base + ".lw";
        plainPath = base + ".bin";
        scene = LW_Scene_New();
        camera = LW_Camera_New();
        material = LW_Material_Get("bench.kxd:Grid");
        mesh = LW_Mesh_New("bench.kxd:Grid@1");
        LWVertexData* layout = LW_VertexData_New();
        layout->SetNumAttributes(3);
        layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
        layout->DeclareAttribute(1, "LW_ATTRIBUTETYPE_NORMAL", "LW_ATTRIBUTEUSAGETYPE_NORMAL", "N", true);
        layout->DeclareAttribute(2, "LW_ATTRIBUTETYPE_FLOAT2", "LW_ATTRIBUTEUSAGETYPE_TEXCOORD", "uv", true);
        layout->Setup(true, 1, false, "bench.kxd:Grid@1", &material, 1);
        mesh->SetVertexData(*layout);
        LW_VertexData_Delete(layout);
        mesh->SetMaterials(&material, 1);
        mesh->BeginPrimitives(1);
        auto vertex = [](uint32_t x, uint32_t z) {
            Vertex v{};
            v.p[0] = float(x), v.p[2] = float(z);
            v.n.Set(0, 1, 0);
            v.uv[0] = float(x) / kColumns, v.uv[1] = float(z) / kRows;
            return v;
        };
        for (uint32_t z = 0; z < kRows; ++z)
            for (uint32_t x = 0; x < kColumns; ++x) {
                const Vertex a = vertex(x, z), b = vertex(x + 1, z), c = vertex(x + 1, z + 1), d = vertex(x, z + 1);
                const uint32_t pa = z * (kColumns + 1) + x, pd = pa + kColumns + 1;
                mesh->AddTriangle(&a, &b, &c, nullptr, pa, pa + 1, pd + 1, 0);
                mesh->AddTriangle(&a, &c, &d, nullptr, pa, pd + 1, pd, 0);
            }
        mesh->EndPrimitives(0);
        scene->AddMesh(mesh);
        proxy = LW_Proxy_New("bench");
        if (!proxy->SaveScene(scene, camera, path.c_str(), true))
            std::abort();
        bytes = std::filesystem::file_size(path);
        block.assign(size_t(bytes), 0x5a);
    }
    ~ProxyScene()
    {
        LW_Proxy_Delete(proxy);
        LW_Scene_Delete(scene);
        LW_Mesh_Delete(mesh);
        LW_Material_Release(material);
        LW_Camera_Delete(camera);
        std::filesystem::remove(path);
        std::filesystem::remove(plainPath);
    }

    std::string path, plainPath;
    LWScene* scene = nullptr;
    LWCamera* camera = nullptr;
    LWMaterial* material = nullptr;
    LWMesh* mesh = nullptr;
    LWProxy* proxy = nullptr;
    uint64_t bytes = 0;
    std::vector<char> block;
};

ProxyScene& Scene()
{
    static ProxyScene scene;
    return scene;
}

constexpr size_t kChunk = 64 * 1024;

void BM_ProxySave(benchmark::State& state)
{
    ProxyScene& s = Scene();
    for (auto _ : state)
        if (!s.proxy->SaveScene(s.scene, s.camera, s.path.c_str(), true))
            state.SkipWithError("save failed");
    state.SetBytesProcessed(int64_t(state.iterations() * s.bytes));
}

void BM_PlainWrite(benchmark::State& state)
{
    ProxyScene& s = Scene();
    for (auto _ : state) {
        FILE* f = std::fopen(s.plainPath.c_str(), "wb");
        for (size_t at = 0; at < s.block.size(); at += kChunk)
            std::fwrite(s.block.data() + at, 1, std::min(kChunk, s.block.size() - at), f);
        std::fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.bytes));
}

void BM_ProxyLoad(benchmark::State& state)
{
    ProxyScene& s = Scene();
    LWProxy* loaded = LW_Proxy_New("loaded");
    for (auto _ : state)
        if (!loaded->LoadFile(s.path.c_str()))
            state.SkipWithError("load failed");
    LW_Proxy_Delete(loaded);
    state.SetBytesProcessed(int64_t(state.iterations() * s.bytes));
}

void BM_PlainRead(benchmark::State& state)
{
    ProxyScene& s = Scene();
    std::vector<char> into(s.block.size());
    {
        FILE* f = std::fopen(s.plainPath.c_str(), "wb");
        std::fwrite(s.block.data(), 1, s.block.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        FILE* f = std::fopen(s.plainPath.c_str(), "rb");
        for (size_t at = 0; at < into.size(); at += kChunk)
            if (std::fread(into.data() + at, 1, std::min(kChunk, into.size() - at), f) == 0)
                break;
        std::fclose(f);
        benchmark::DoNotOptimize(into.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.bytes));
}

// The same read into memory made for it, as a load must: the pages of the new memory are the
// price of any load of that many bytes.
void BM_PlainReadFresh(benchmark::State& state)
{
    ProxyScene& s = Scene();
    {
        FILE* f = std::fopen(s.plainPath.c_str(), "wb");
        std::fwrite(s.block.data(), 1, s.block.size(), f);
        std::fclose(f);
    }
    for (auto _ : state) {
        std::unique_ptr<char[]> into(new char[s.block.size()]);
        FILE* f = std::fopen(s.plainPath.c_str(), "rb");
        for (size_t at = 0; at < s.block.size(); at += kChunk)
            if (std::fread(into.get() + at, 1, std::min(kChunk, s.block.size() - at), f) == 0)
                break;
        std::fclose(f);
        benchmark::DoNotOptimize(into.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * s.bytes));
}

BENCHMARK(BM_ProxySave)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));
BENCHMARK(BM_ProxyLoad)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));
BENCHMARK(BM_PlainReadFresh)->Unit(benchmark::kMillisecond)->MinTime(bench::MinSeconds(2.0));

} // namespace
