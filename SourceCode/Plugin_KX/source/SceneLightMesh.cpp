// The light mesh of mesh-shaped area lights.
#include "SceneItemKinds.h"

#include <lw/lwcore.h>

// Until the light mesh is built, a mesh light keeps no geometry.
bool SceneLight::UpdateLightMesh(SceneUpdateContext&, TrackedObject&, HostObject*, bool)
{
    LW_Log(LW_LOG_ERROR, "Light mesh: not built yet");
    return false;
}
