// Switches and records of the core stand-in that tests use. The plug-in never includes this.
#pragma once
#include "lw/lwshadertest.h"

#include <string>
#include <vector>

class LWCamera;
class LWRenderOptions;
class LWScene;

void LWTest_Reset();
void LWTest_SetAPIVersion(int version);
void LWTest_SetInitFails(bool fails);
void LWTest_SetShutdownThrows(bool throws);
void LWTest_SetDefaultCoreDataPath(const std::string& path);
void LWTest_SetDefaultLocalDataPath(const std::string& path);
void LWTest_SetDeviceCount(int count);
// The device (an active index) whose memory figures cannot be read; -1: none.
void LWTest_SetMemStatusMissing(int activeIndex);
int LWTest_SinkCount();

// Renderer session: creation and destruction failures, and what the plug-in passed.
void LWTest_SetComputeCapabilityFails(bool fails);
// stdException false throws something that is not a std::exception.
void LWTest_SetCreateThrows(bool throws, bool stdException = true, const std::string& what = "device lost");
void LWTest_SetDestroyThrows(bool throws);
std::vector<int> LWTest_CreatedDevices();
// What LW_Renderer_SetDevicesToUse was last told; set says whether it was told at all.
std::vector<int> LWTest_DevicesToUse(bool& set);
int LWTest_CreateCount();
bool LWTest_FastVRAMUpdates();
int LWTest_FastVRAMCalls();
bool LWTest_CUDAShutdownAssertsDisabled();
unsigned LWTest_TextureCacheBudgetMB();
std::vector<std::string> LWTest_CachePathRequests();
std::string LWTest_Metric(const std::string& key);

// Colour management: configurations read, processors and LUTs made (reset with LWTest_Reset),
// and the OCIO handles not deleted yet.
int LWTest_OCIOConfigLoads();
int LWTest_OCIOProcessorCreations();
int LWTest_OCIOLUTComputations();
// The display's LUT lookups on their SSE2 path even where AVX2 is offered (off after LWTest_Reset).
void LWTest_SetSSELookUpsOnly(bool only);
int LWTest_OCIOLiveHandles();

// Calls of the display functions (RenderViewPostEffect), in order, the latest 4096 at most;
// cleared by LWTest_Reset.
struct LWTestDisplayCall {
    std::string function; // "GPURender", "GPURenderFloat", "GPURenderToBuffer", "GPUCompare", "GPUBackplate"
    const LWCamera* camera = nullptr;       // the (left) camera
    const LWCamera* secondCamera = nullptr; // compare: the right camera; backplate: the plate's
    bool cameraIsDefault = false;           // the camera's post-effect sets all equal the defaults
    const void* ocioLut = nullptr;
    const void* fileLut = nullptr;
    int channelFilter = 0;
    bool curveOn = false;
    const float* curveTable = nullptr;
    int width = 0, height = 0;           // the (left) pixels
    int imageWidth = 0, imageHeight = 0; // the 8-bit image; 0 for the float forms
    float scale = 0.0f;
};
std::vector<LWTestDisplayCall> LWTest_DisplayCalls();
void LWTest_ClearDisplayCalls();

// Calls of LW_ComputeColorAdjustMatrix (both forms), with their arguments in call order; cleared
// by LWTest_Reset.
struct LWTestColorAdjustCall {
    float hue = 0.0f, saturation = 0.0f, saturationScale = 0.0f, exposure = 0.0f;
};
std::vector<LWTestColorAdjustCall> LWTest_ColorAdjustCalls();

// The GPU compute platforms the core reports (by default platform 0 while there is a device).
void LWTest_SetGPUComputePlatforms(const std::vector<int>& platforms);

// Render options: every rejected access (a name the catalogue lacks, a wrong type, a text that is
// no entry of an enum, an additional file index out of range), in order; the alternative engine;
// the colour management handed to the renderer; the default log level of renders.
std::vector<std::string> LWTest_OptionErrors();
void LWTest_ClearOptionErrors();
void LWTest_SetCanUseLorvaneRT(bool can);
// A new copy of the renderer's current options (delete with LW_RenderOption_Delete), null when
// none were set; how many times they were set.
LWRenderOptions* LWTest_CurrentRenderOptions();
int LWTest_CurrentRenderOptionsSetCount();
struct LWTestOCIOState {
    std::string configPath;
    std::string renderingColorSpace;
    std::string display;
    std::string view;
};
LWTestOCIOState LWTest_RendererOCIOState();
void LWTest_SetDefaultReportingLevel(int level);

// Core meshes, vertex layouts, trace sets and material-override tables not deleted yet; creation
// failures of meshes and vertex layouts (LW_Mesh_New, LW_VertexData_New answer null).
int LWTest_LiveMeshCount();
int LWTest_LiveVertexDataCount();
int LWTest_LiveTraceSetCount();
int LWTest_LiveMaterialOverridesCount();
void LWTest_SetMeshNewFails(bool fails);
void LWTest_SetVertexDataNewFails(bool fails);
// Mesh instances and matte records not deleted yet; LW_MeshInstance_New answering null.
int LWTest_LiveMeshInstanceCount();
int LWTest_LiveMatteInfoCount();
void LWTest_SetMeshInstanceNewFails(bool fails);
// LW_PointCloud_New answering null.
void LWTest_SetPointCloudNewFails(bool fails);
// Builds and frees the traced scene a render of the camera and scene would trace; whether it
// could hit anything. For benchmarks of the preparation.
bool LWTest_PrepareTrace(const LWCamera& camera, const LWScene& scene);
// Ray recording, for benchmarks that replay a render's rays: while on, every ray the core traces
// (camera rays, glossy, transmitted and bounce rays, shadow segments) is kept per worker thread in
// the order that thread traced them; off (the default) nothing is kept. Turning it on drops what
// was kept; Take (once the render is done) hands the rays over, one list per thread that traced,
// and empties the store.
struct LWTestRay {
    float origin[3], direction[3];
    float tnear, tfar, time;
    uint32_t mask;
    bool shadow; // an occlusion query; otherwise a closest hit
};
void LWTest_SetRayRecording(bool on);
std::vector<std::vector<LWTestRay>> LWTest_TakeRecordedRays();

// The direct light a render of the camera and scene shades surface points with: Begin prepares
// the traced scene and the lights (null when nothing can be traced), DirectLight gives for n
// points with unit normals the light reaching each (one sample of every light, the samples picked
// by the seed) and, when rays is given, appends every shadow ray traced as 8 floats (origin,
// direction, start, end); End frees what Begin made. Mean averages samples seeds at one point.
struct LWTestDirectLight;
LWTestDirectLight* LWTest_DirectLightBegin(const LWCamera& camera, const LWScene& scene);
void LWTest_DirectLight(const LWTestDirectLight* state, size_t n, const LWVector3* positions,
                        const LWVector3* normals, uint64_t seed, LWVector3* light, std::vector<float>* rays = nullptr);
void LWTest_DirectLightEnd(LWTestDirectLight* state);
LWVector3 LWTest_DirectLightMean(const LWCamera& camera, const LWScene& scene, const LWVector3& position,
                                 const LWVector3& normal, unsigned samples);
// The shading of camera hits alone, for benchmarks: Begin traces the camera's pixel centres once
// and compiles the scene's materials; Shade writes the Main values (four floats each) of hits
// [first, first + n); TextureCoordinates gives the (s, t) that the first texture sampler of hit
// i's material looks up (false without one); End frees what Begin made.
struct LWTestShading;
LWTestShading* LWTest_ShadingBegin(const LWCamera& camera, const LWScene& scene);
size_t LWTest_ShadingHitCount(const LWTestShading* state);
void LWTest_Shade(const LWTestShading* state, size_t first, size_t n, float* rgba);
bool LWTest_ShadingTextureCoordinates(const LWTestShading* state, size_t i, float& s, float& t);
void LWTest_ShadingEnd(LWTestShading* state);
// What rays that leave the scene see of the renderer's global environment, as a render reads it:
// Begin reads it (a sky is tabulated then); Miss writes, for n unit directions, what rays of that
// kind see (0 camera rays at the frame's centre, 1 reflection, 2 refraction, 3 the light it
// casts; four floats each, alpha 1 but for camera rays); End frees what Begin made.
struct LWTestEnvironment;
LWTestEnvironment* LWTest_EnvironmentBegin();
void LWTest_EnvironmentMiss(const LWTestEnvironment* state, int kind, size_t n, const LWVector3* directions,
                            float* rgba);
void LWTest_EnvironmentEnd(LWTestEnvironment* state);
// Textures not released yet.
int LWTest_LiveTextureCount();
// Tile sets (UDIM and UVTILE) not released yet.
int LWTest_LiveTileSetCount();

// Renders: a throwing render (what the plug-in treats as a critical error), a delay per bucket
// (so that a test can abort, break or suspend in the middle of a frame), and what each render got.
void LWTest_SetRenderThrows(bool throws, bool stdException = true);
void LWTest_SetRenderBucketDelayMs(int milliseconds);
// One mesh of a render's scene as the renderer saw it, in scene order. traced: seen by camera
// rays (a live mesh, primary-ray visible, not being built, with a position channel and at least
// one primitive); the bounds are the world bounds of what was traced, over every time step. A mesh
// that enabled instances place is traced when one of its primary-visible instances is, and its
// bounds are those instances' (over their transformation samples).
struct LWTestRenderMesh {
    bool live = false; // false for an entry that is no live core mesh (nothing else is read)
    std::string name;
    uint32_t objectId = 0;
    uint32_t flags = 0; // cached-mesh flags
    unsigned triangles = 0;
    unsigned quads = 0;
    unsigned strands = 0; // of a hair object
    std::vector<std::string> materials; // names by slot, empty for a slot without a material
    bool traced = false;
    float boundsMin[3] = {0, 0, 0};
    float boundsMax[3] = {0, 0, 0};
};
struct LWTestRenderCall {
    std::string cameraName;
    std::string projection;
    unsigned width = 0, height = 0;
    unsigned region[4] = {0, 0, 0, 0}; // x, y, width, height
    bool flagA = false;
    bool flagB = false;
    bool hadAbortChecker = false;
    bool hadProgressReporter = false;
    int bucketCount = 0;    // buckets of the region
    int bucketsRendered = 0; // buckets delivered before the render ended
    bool aborted = false;
    bool result = false;
    unsigned samplesPerPixel = 0; // of a render that traced meshes, 0 otherwise
    // With adaptive sampling the most a pixel may take (else samplesPerPixel), and for images of
    // at most 65536 pixels the samples each pixel took, row by row (empty otherwise).
    unsigned maxSamplesPerPixel = 0;
    std::vector<uint32_t> pixelSamples;
    std::vector<LWTestRenderMesh> meshes;
    // How the traced form was had: "full" built afresh, "partial" the kept one with changed
    // meshes rebuilt and changed instances updated, "kept" the kept one unchanged; empty for a
    // render that traced nothing.
    std::string build;
    int meshesRebuilt = 0;    // of a partial build
    int instancesUpdated = 0; // of a partial build
    bool kept = false;        // the traced form is kept for the next render
    // A progressive render: the samples a pixel has accumulated after each pass this render
    // delivered (growing up to samplesPerPixel); empty for a bucket render.
    bool progressive = false;
    std::vector<unsigned> passSamples;
    // flagB continued an interrupted progressive render: the samples a pixel had already (the
    // least over the buckets), 0 for a render that started afresh.
    unsigned continuedFrom = 0;
    // A bake render (LW_Renderer_SetBakeData): its triangles and tile mode.
    bool bake = false;
    unsigned bakeTriangles = 0;
    int bakeTileMode = 0;
};
int LWTest_RenderCount();
// Traced forms built afresh and partly rebuilt since the reset, over every render and scene.
struct LWTestTraceBuilds {
    int full = 0;
    int partial = 0;
    int kept = 0; // renders that used the kept form unchanged
};
LWTestTraceBuilds LWTest_TraceBuilds();
LWTestRenderCall LWTest_LastRender();
// The named vertex channel of the last render's traced scene where the ray through the centre of
// pixel (x, y) hits, at the middle of the shutter: interpolated over the hit's corners and between
// the channel's samples, components past the channel's 0. False when the last render traced
// nothing, the ray misses or the mesh it hits has no channel of that name.
bool LWTest_AttributeAtPixel(const std::string& name, uint32_t x, uint32_t y, LWVector4& value);
