// The volume object "Olwvolume" and the volume scene extension.
#pragma once
#include <kx/host.h>

bool RegisterVolumeObject();

// The volume translation of a render context; stateless.
class VolumeSceneExtension {
public:
    virtual ~VolumeSceneExtension() = default;
};
