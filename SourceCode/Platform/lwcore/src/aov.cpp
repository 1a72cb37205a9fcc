/*
 * Answers two kinds of capability question: which GPU compute platforms there are, and which
 * restrictions a material AOV accepts. The platform list is a test's override if one is set,
 * otherwise it is derived from the device count, and a mutex guards the override. The AOV answers
 * come from a constant table searched by name, so they need no lock.
 */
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
// An engaged but empty list differs from no value: it reports no platforms even while devices
// exist.
std::optional<std::vector<int>> g_platforms; // set by a test; else derived from the devices

} // namespace

namespace lwcore {

// Drops the override, so the next query derives the list from the device count again.
void ResetAOVCapabilities()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_platforms.reset();
}

} // namespace lwcore

// The caller owns the returned block. Null always comes with a count of 0, whether there are no
// platforms or the allocation failed.
int* LW_Renderer_GetGPUComputePlatforms(int& count)
{
    std::vector<int> platforms;
    {
        // The lock covers only the copy; allocation happens after it is released. Without an
        // override, a device count of 2 still gives the single entry 0, so count becomes 1.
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

namespace {

// The material AOVs the core can restrict: lighting passes can be limited to what camera rays
// see; those the environment lights can also count environment rays as black. Data passes
// (normals, positions, mattes, tints) describe the first hit only and take neither.
struct MaterialAOVCapability {
    const char* name;
    bool secondaryRays;
    bool environmentRays;
};
constexpr MaterialAOVCapability kMaterialAOVCapabilities[] = {
    {"DIRECTLIGHTING_DIFFUSE", true, true},
    {"DIRECTLIGHTING_DIFFUSE_RAW", true, true},
    {"DIRECTLIGHTING_REFLECTIONS", true, true},
    {"SSS", true, true},
    {"SSS_RAW", true, true},
    {"INDIRECTLIGHTING_REFLECTIONS", true, true},
    {"INDIRECTLIGHTING_REFLECTIONS_RAW", true, true},
    {"INDIRECTLIGHTING_REFRACTIONS", true, true},
    {"INDIRECTLIGHTING_REFRACTIONS_RAW", true, true},
    {"EMISSION", true, false},
    {"GI", true, true},
    {"GI_RAW", true, true},
    {"CAUSTICS", true, false},
    {"CAUSTICS_RAW", true, false},
    {"SHADOWS", true, false},
    {"VOLUMELIGHTING", true, true},
    {"INDIRECTLIGHTING_TRANS_RAW", true, true},
    {"DIRECTLIGHTING_TRANS_RAW", true, true},
    {"LIGHTING_DIFFUSE_RAW", true, true},
    {"LIGHTING_TRANS_RAW", true, true},
    {"BEAUTY", true, true},
    {"CUSTOM", true, true},
};

// Matches the whole name, case-sensitively: "SSS_RAW" never matches "SSS". A null or unlisted name
// gives null, which both queries below turn into false.
const MaterialAOVCapability* FindMaterialAOVCapability(const char* name)
{
    if (!name)
        return nullptr;
    for (const MaterialAOVCapability& c : kMaterialAOVCapabilities)
        if (std::strcmp(c.name, name) == 0)
            return &c;
    return nullptr;
}

} // namespace

bool LW_RenderChannel_MaterialAOVSupportsSecondaryRayVisibility(const char* name)
{
    const MaterialAOVCapability* c = FindMaterialAOVCapability(name);
    return c && c->secondaryRays;
}

bool LW_RenderChannel_MaterialAOVSupportsSettingEnvironmentRaysToBlack(const char* name)
{
    const MaterialAOVCapability* c = FindMaterialAOVCapability(name);
    return c && c->environmentRays;
}

void LWTest_SetGPUComputePlatforms(const std::vector<int>& platforms)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_platforms = platforms;
}
