// The light items of the Scene and its default light (the SceneLight class is in SceneItemKinds.h).
#pragma once

// Gives every Scene a default light item, which the frame uses when the document has no lights.
void InstallDefaultLight();

#include <cstddef>

class SceneItem;

// The factory of kind 4: one light item per tracked light.
SceneItem* CreateSceneLight(size_t kind);
