// Core meshes the platform tests build by hand.
#pragma once
#include <lw/lwmesh.h>

// A mesh of one quad with positions only, in one material slot; the caller lists it in a scene
// and deletes it.
LWMesh* NewPositionQuad(const char* name, LWMaterial* material, const float corners[4][3]);
