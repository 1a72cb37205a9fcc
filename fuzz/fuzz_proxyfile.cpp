// Proxy files as they arrive from disk: the core's header reader, its dependency listing, its
// preview geometry at two densities and the whole file loaded into a core proxy. Whatever they
// accept must be consistent: indices inside the points, whole triangles, and object names for
// every object a proxy counts. Nested files are not followed (a file may name any path).
#include <lw/lwcore.h>
#include <lw/lwproxy.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void Fault(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

struct ScratchFile {
    ScratchFile()
        : path((std::filesystem::temp_directory_path() / ("lw-fuzz-proxy-" + std::to_string(getpid()) + ".lw")).string())
    {
        LW_Log_Mute();
    }
    ~ScratchFile() { std::filesystem::remove(path); }
    std::string path;
};

void CheckGeometry(const std::string& path, float density)
{
    LWProxyGeometryData* g = LW_ProxyData_LoadGeometryDataFromFile(path.c_str(), density, 0);
    if (!g)
        return;
    if (g->indices.size() % 3)
        Fault("preview geometry: not whole triangles");
    for (uint32_t i : g->indices)
        if (i >= g->points.size())
            Fault("preview geometry: an index past the points");
    LW_ProxyGeometryData_Delete(g);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ScratchFile scratch;
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::string& path = scratch.path;

    if (LWProxyHeaderData* h = LW_ProxyData_LoadHeaderDataFromFile(path.c_str()))
        LW_ProxyHeaderData_Delete(h);

    LWArray<LWString> a, b, c, d, e;
    if (!LW_ProxyData_ListDependencies(LWString(path), a, b, c, d, e, false) &&
        (!a.empty() || !b.empty() || !c.empty() || !d.empty() || !e.empty()))
        Fault("dependencies: a refused file left names in the lists");

    CheckGeometry(path, 1.0f);
    CheckGeometry(path, 0.37f);

    LWProxy* proxy = LW_Proxy_New("fuzz");
    if (proxy->LoadFile(path.c_str())) {
        for (int kind = 0; kind < LW_PROXYOBJECT_KINDS; ++kind)
            for (uint32_t i = 0; i < proxy->GetObjectCount(kind); ++i) {
                if (!proxy->GetObjectName(kind, i) || !proxy->IsObjectEnabled(kind, i))
                    Fault("proxy: a counted object without a name or switched off by the load");
                proxy->SetObjectEnabled(kind, i, false);
            }
    } else if (proxy->Contents() || proxy->GetObjectCount(LW_PROXYOBJECT_MESH)) {
        Fault("proxy: a failed load kept contents");
    }
    LW_Proxy_Delete(proxy);
    return 0;
}
