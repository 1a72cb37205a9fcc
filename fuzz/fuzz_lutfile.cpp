// LUT files as the RenderView's LUT group reads them: the same bytes as a cube and as a 3dl file.
// Either reader gives null or a full grid; never a crash or a short grid.
#include <lw/lwcore.h>
#include <lw/lwocio.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// A small grid: the file's parsing is what is fuzzed, not the sampling.
constexpr int kSize = 8;

void Check(LWOCIOLUT* lut)
{
    if (!lut)
        return;
    if (lut->size != kSize || lut->rgb.size() != size_t(kSize) * kSize * kSize * 3)
        Fail("a LUT whose grid does not match its size");
    LW_OCIO_DeleteLUT(lut);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder = [] {
        const std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("fuzz_lutfile_" + std::to_string(getpid()));
        std::filesystem::create_directories(p);
        return p;
    }();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const char* name : {"input.cube", "input.3dl"}) {
        const std::filesystem::path file = folder / name;
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(text.data(), std::streamsize(text.size()));
        const std::string path = file.string();
        Check(LW_OCIO_ComputeLUTFromCubeFile(path.c_str(), kSize, 0.0, 10000.0));
        Check(LW_OCIO_ComputeLUTFrom3DLFile(path.c_str(), kSize, 0.0, 10000.0));
    }
    return 0;
}
