// Which global-illumination cache files the renderer settings use, the value map of the
// subsurface-scattering rate, and "$frame" in cache file names.
#pragma once
#include "RenderOptions.h"

#include <kx/host.h>

class TexturePathResolver;

// Menu positions 0..5 of the rate are the core values -3..2.
class SubsurfaceScatteringRateMap final : public OptionValueMap {
public:
    // An index outside the map gives -3.
    Int32 ToCore(Int32 containerValue) const override;
    // A core value outside the map gives 0.
    Int32 ToContainer(Int32 coreValue) const override;
};
const SubsurfaceScatteringRateMap& GetSubsurfaceScatteringRateMap();

// The engines in effect: none without GI; a secondary engine only with a primary one and, when
// asked, with at least one GI bounce.
void ReadGIEngines(const BaseContainer& settings, UInt32& primary, UInt32& secondary, bool applyBounceRule);
bool UsesIrradiancePointCloud(const BaseContainer& settings);
bool UsesIrradianceCache(const BaseContainer& settings);
bool UsesPhotonMap(const BaseContainer& settings);
bool UsesSubsurfaceScatteringMap(const BaseContainer& settings);

// Every "$frame" of the template replaced by the frame as "%04d", then resolved for the renderer.
HostString ExpandFramePath(const HostString& pathTemplate, Int32 frame, TexturePathResolver* resolver,
                           bool remoteFetch);
