#include "lw/lwaov.h"
#include "lw/lwtest.h"
#include "state.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

std::mutex g_mutex;
std::optional<std::vector<int>> g_platforms; // set by a test; else derived from the devices

} // namespace

namespace lwcore {

void ResetAOVCapabilities()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_platforms.reset();
}

} // namespace lwcore

int* LW_Renderer_GetGPUComputePlatforms(int& count)
{
    std::vector<int> platforms;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_platforms)
            platforms = *g_platforms;
        else if (lwcore::Switches().deviceCount > 0)
            platforms.push_back(0);
    }
    count = int(platforms.size());
    if (platforms.empty())
        return nullptr;
    int* out = static_cast<int*>(LWAlloc(platforms.size() * sizeof(int)));
    if (!out) {
        count = 0;
        return nullptr;
    }
    std::memcpy(out, platforms.data(), platforms.size() * sizeof(int));
    return out;
}

bool LW_RenderChannel_MaterialAOVSupportsSecondaryRayVisibility(const char* name)
{
    // Lighting passes can be limited to what camera rays see; data passes (normals, positions,
    // mattes, tints) describe the first hit only.
    static const std::set<std::string> lighting = {
        "DIRECTLIGHTING_DIFFUSE", "DIRECTLIGHTING_DIFFUSE_RAW", "DIRECTLIGHTING_REFLECTIONS",
        "SSS", "SSS_RAW", "INDIRECTLIGHTING_REFLECTIONS", "INDIRECTLIGHTING_REFLECTIONS_RAW",
        "INDIRECTLIGHTING_REFRACTIONS", "INDIRECTLIGHTING_REFRACTIONS_RAW", "EMISSION", "GI", "GI_RAW",
        "CAUSTICS", "CAUSTICS_RAW", "SHADOWS", "VOLUMELIGHTING", "INDIRECTLIGHTING_TRANS_RAW",
        "DIRECTLIGHTING_TRANS_RAW", "LIGHTING_DIFFUSE_RAW", "LIGHTING_TRANS_RAW", "BEAUTY", "CUSTOM"};
    return name && lighting.count(name) != 0;
}

void LWTest_SetGPUComputePlatforms(const std::vector<int>& platforms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_platforms = platforms;
}
