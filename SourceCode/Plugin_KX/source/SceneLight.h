// The default light item of the Scene (the SceneLight base is in SceneItemKinds.h).
#pragma once

// Gives every Scene a default light item, which the frame uses when the document has no lights.
void InstallDefaultLight();
