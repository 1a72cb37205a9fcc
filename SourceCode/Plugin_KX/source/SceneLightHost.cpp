// Host lights and the host sky as a dome light.
#include "SceneItemKinds.h"

#include <lw/lwcore.h>

bool SceneLight::TranslateHostLight(TrackedObject&, SceneUpdateContext&)
{
    LW_Log(LW_LOG_ERROR, "Host light: not built yet");
    return false;
}

bool SceneLight::TranslateSkyDome(TrackedObject&, SceneUpdateContext&)
{
    LW_Log(LW_LOG_ERROR, "Sky dome: not built yet");
    return false;
}
