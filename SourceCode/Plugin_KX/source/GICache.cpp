/*
 * Turns renderer settings into answers about cache files: which GI engines are in effect, whether
 * a given cache involves a file, and what the final path of that file is. The three GI tests go
 * through ReadGIEngines with the bounce rule on, then compare the cache's mode with the one that
 * writes no file. The scattering test looks at its mode alone. No call changes the settings or
 * leaves state behind, so the order of calls does not matter.
 */
#include "GICache.h"

#include "RenderSettings.h"
#include "base/Utils.h"

namespace {

// Each row is {container value, core value}. No value repeats within a column, so the two lookups
// are inverses: 4 goes to 1 and 1 back to 4. Row 0 doubles as the fallback of both.
constexpr Int32 kRatePairs[6][2] = {{0, -3}, {1, -2}, {2, -1}, {3, 0}, {4, 1}, {5, 2}};

// GI engine numbers of the settings.
enum : UInt32 { ENGINE_NONE = 0, ENGINE_PHOTON_MAP = 1, ENGINE_POINT_CLOUD = 2, ENGINE_IRRADIANCE_CACHE = 3 };
// The mode in which a cache is computed and not written to a file.
constexpr UInt32 kPointCloudNoFileMode = 3;
constexpr UInt32 kCacheNoFileMode = 3;
constexpr UInt32 kPhotonNoFileMode = 2;
constexpr UInt32 kScatteringNoFileMode = 3;

UInt32 ReadUInt(const BaseContainer& settings, Int32 id)
{
    // A missing setting reads as 0. That is ENGINE_NONE for an engine, but for a mode it differs
    // from every no-file mode and so counts as using a file.
    return UInt32(settings.GetInt64(id, 0));
}

} // namespace

Int32 SubsurfaceScatteringRateMap::ToCore(Int32 containerValue) const
{
    for (const auto& pair : kRatePairs)
        if (pair[0] == containerValue)
            return pair[1];
    return kRatePairs[0][1];
}

Int32 SubsurfaceScatteringRateMap::ToContainer(Int32 coreValue) const
{
    for (const auto& pair : kRatePairs)
        if (pair[1] == coreValue)
            return pair[0];
    return kRatePairs[0][0];
}

const SubsurfaceScatteringRateMap& GetSubsurfaceScatteringRateMap()
{
    static const SubsurfaceScatteringRateMap map;
    return map;
}

void ReadGIEngines(const BaseContainer& settings, UInt32& primary, UInt32& secondary, bool applyBounceRule)
{
    primary = secondary = ENGINE_NONE;
    if (!settings.GetBool(RS_GI_ENABLED, false))
        return;
    primary = ReadUInt(settings, RS_GI_PRIMARY_ENGINE);
    secondary = ReadUInt(settings, RS_GI_SECONDARY_ENGINE);
    // With 0 bounces, primary 3 and secondary 2 come out as 3 and 0, so UsesIrradiancePointCloud
    // is false.
    if (applyBounceRule && secondary != ENGINE_NONE && settings.GetInt32(RS_GI_BOUNCES, 0) == 0)
        secondary = ENGINE_NONE;
    if (primary == ENGINE_NONE)
        secondary = ENGINE_NONE;
}

bool UsesIrradiancePointCloud(const BaseContainer& settings)
{
    UInt32 primary = 0, secondary = 0;
    ReadGIEngines(settings, primary, secondary, true);
    return secondary == ENGINE_POINT_CLOUD && ReadUInt(settings, RS_POINTCLOUD_MODE) != kPointCloudNoFileMode;
}

bool UsesIrradianceCache(const BaseContainer& settings)
{
    UInt32 primary = 0, secondary = 0;
    ReadGIEngines(settings, primary, secondary, true);
    return primary == ENGINE_IRRADIANCE_CACHE && ReadUInt(settings, RS_IRRADIANCECACHE_MODE) != kCacheNoFileMode;
}

bool UsesPhotonMap(const BaseContainer& settings)
{
    UInt32 primary = 0, secondary = 0;
    ReadGIEngines(settings, primary, secondary, true);
    bool photonGI = settings.GetBool(RS_GI_ENABLED, false) && primary != ENGINE_NONE &&
                    (primary == ENGINE_PHOTON_MAP || secondary == ENGINE_PHOTON_MAP) &&
                    settings.GetBool(RS_PHOTON_GI, false);
    // Caustics need the map on their own, even with GI off.
    bool used = photonGI || settings.GetBool(RS_PHOTON_CAUSTICS, false);
    return used && ReadUInt(settings, RS_PHOTON_MODE) != kPhotonNoFileMode;
}

bool UsesSubsurfaceScatteringMap(const BaseContainer& settings)
{
    return ReadUInt(settings, RS_SSS_MODE) != kScatteringNoFileMode;
}

HostString ExpandFramePath(const HostString& pathTemplate, Int32 frame, TexturePathResolver* resolver,
                           bool remoteFetch)
{
    HostString text = pathTemplate;
    // Frame 7 becomes "0007" and 12345 stays "12345". This must come before resolving, so that the
    // resolver gets the name of a real frame file.
    ReplaceAll(text, HostString("$frame"), StdToHostString(FormatStdString("%04d", frame)));
    return StdToHostString(ResolveOptionPath(HostPath(text), resolver, remoteFetch));
}
