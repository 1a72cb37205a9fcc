// The core set up, and the core meshes and cameras, that the platform tests build by hand.
#pragma once
#include <lw/lwchannels.h>
#include <lw/lwlight.h>
#include <lw/lwmesh.h>
#include <lw/lwscene.h>

#include <cstdint>

// The core started as the plug-in starts it: the stand-in reset, the data path of the test
// build, initialised, one renderer on device 0. False when a step fails.
bool StartCoreRenderer();

// An orthographic camera of width x height pixels spanning fieldOfView units across, looking
// along +z from z = -10; the caller deletes it.
LWCamera* NewOrthographicCamera(uint32_t width, uint32_t height, float fieldOfView);

// Renders the scene with only sink on the main channel (a test failure when the render fails).
void RenderMainInto(LWCamera* camera, LWScene* scene, LWBlockSink& sink);

// A mesh of one quad with positions only, in one material slot; the caller lists it in a scene
// and deletes it.
LWMesh* NewPositionQuad(const char* name, LWMaterial* material, const float corners[4][3]);

// A distant light named name whose light travels along +x and +z at 45 degrees, casting shadows;
// the caller lists it in a scene and deletes it.
LWLight* NewShadowingSun45(const char* name);
