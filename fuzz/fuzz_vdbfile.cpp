// OpenVDB files as they arrive from disk: the core's volume grid reading a file, and its viewport
// preview of the same file. A refused file gives an error naming it; an accepted one gives grids
// whose values fill their index boxes.
#include <lw/lwcore.h>
#include <lw/lwvolume.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Fault(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Errors of the core, to see that a refused file is named.
struct Errors final : LWLogSink {
    void Output(int level, const char* text) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (level == LW_LOG_ERROR)
            lines.push_back(text);
    }
    bool Name(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& line : lines)
            if (line.find(path) != std::string::npos)
                return true;
        return false;
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

struct Scratch {
    Scratch()
        : path((std::filesystem::temp_directory_path() / ("lw-fuzz-vdb-" + std::to_string(getpid()) + ".vdb")).string())
    {
        LW_Log_AddSink(&errors);
    }
    ~Scratch()
    {
        LW_Log_RemoveSink(&errors);
        std::filesystem::remove(path);
    }
    std::string path;
    Errors errors;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Scratch scratch;
    {
        std::ofstream out(scratch.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::string& path = scratch.path;

    scratch.errors.lines.clear();
    LWVolumeGrid* grid = LW_VolumeGrid_New("fuzz");
    if (!grid)
        Fault("no volume grid");
    if (!grid->SetFile(path.c_str())) {
        if (!scratch.errors.Name(path))
            Fault("a refused volume file is not named in an error");
        if (!grid->GetGrids().empty())
            Fault("a refused volume file keeps grids");
    }
    for (const LWVolumeGrid::Grid& g : grid->GetGrids()) {
        if (g.components != 1 && g.components != 3)
            Fault("a grid of neither one nor three components");
        uint64_t count = uint64_t(g.components);
        for (int a = 0; a < 3; ++a)
            count *= g.max[a] >= g.min[a] ? uint64_t(int64_t(g.max[a]) - g.min[a] + 1) : 1;
        if (g.values.size() != count)
            Fault("a grid's values do not fill its index box");
    }
    LW_VolumeGrid_Delete(grid);

    scratch.errors.lines.clear();
    LWVolumeGridPreviewData preview;
    if (!LW_VolumeGridPreviewData_LoadFromFile(path.c_str(), 4, 0.5f, preview) && !scratch.errors.Name(path))
        Fault("a refused preview is not named in an error");
    return 0;
}
