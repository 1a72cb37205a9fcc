#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class LWBlockSink;

namespace lwcore {

struct PreviewGeometry {
    std::vector<float> points; // x, y, z per point
    std::vector<uint32_t> indices;
};

struct TestSwitches {
    int apiVersion = 3500;
    // Preview geometry the proxy loader hands out for a path instead of reading the file.
    std::map<std::string, PreviewGeometry> previewGeometry;
    bool initFails = false;
    bool shutdownThrows = false;
    std::string defaultCoreData;
    std::string defaultLocalData;
    int deviceCount = 1;
};

TestSwitches& Switches();
void ResetPreferences();
void ResetLog();
void ResetRenderer();
// channels.cpp: every channel back to its defaults, without sinks.
void ResetChannels();
// Takes a sink off every channel that lists it.
void DetachSinkFromAllChannels(LWBlockSink* sink);
void ResetOptions();
void ResetScene();
void ResetShaders();
// curve.cpp: frees every curve.
void ResetCurves();
void ResetAOVCapabilities();
void ResetOCIO();
// render.cpp: the render switches and records.
void ResetRender();
// Frees the scene the last render traced (kept for tests' attribute lookups).
void ReleaseLastTracedScene();
}

class LWCurve;
class LWShaderNode;
class LWMaterial;
class LWMesh;
class LWMeshInstance;
class LWRenderOptions;
namespace lwcore {
// curve.cpp: a count that grows with every change of the curve's type or knots (0 for null).
uint64_t CurveRevision(const LWCurve* curve);
// texture.cpp: the record of LW_ComputeColorAdjustMatrix calls cleared.
void ResetColorAdjustCalls();
// shaders.cpp: the global environment shader with a reference for the caller (release it with
// LW_ShaderNode_Release), or null.
LWShaderNode* AcquireGlobalEnvironmentShader();
// The same for the global volume shader.
LWShaderNode* AcquireGlobalVolumeShader();
// shaders.cpp: whether the material is alive (stale pointers are refused, not dereferenced); the
// global invalid material freed (renderer shutdown).
bool IsLiveMaterial(const LWMaterial* material);
void FreeGlobalInvalidMaterial();
// mesh.cpp: whether the mesh is alive; the mesh switches back to their defaults.
bool IsLiveMesh(const LWMesh* mesh);
void ResetMeshes();
void ResetPointClouds();
// mesh.cpp: which of the instances are alive, looked up under one lock.
std::vector<bool> LiveMeshInstances(const std::vector<const LWMeshInstance*>& instances);
// userdata.cpp: the user-data switch back to its default.
void ResetUserData();
// options.cpp: a copy of the renderer's current options, null when none were set.
std::unique_ptr<LWRenderOptions> CopyCurrentRenderOptions();

} // namespace lwcore

struct LWOCIOLUT;
struct LWVector4;
namespace lwcore {
// ocio.cpp: a display LUT readied for many lookups (a shaper table over the input's float bits
// and the grid padded to four floats an entry). Only LUTs of LW_OCIO_ComputeLUT have one, made on
// first use and dropped with the LUT; null for any other LUT, which callers look up exactly.
struct PreparedLUT;
std::shared_ptr<const PreparedLUT> PrepareLUT(const LWOCIOLUT* lut);
// Looks the colour channels of count pixels up, in place (alpha kept); with strength s below 1
// the result is in + (lut(in) - in) * s.
void ApplyPreparedLUT(const PreparedLUT& lut, LWVector4* pixels, int count, float strength);
// display.cpp: the record of display calls cleared.
void ResetDisplay();
// pointcloud.cpp: the row blocks that deleted point data keep for the next one, handed back to
// the system (once no scene is left to extract into), and their size in bytes.
void ReleaseSparePointRows();
size_t SparePointRowBytes();
} // namespace lwcore

struct LWTestCall;
enum class LWTestCallKind : int;
namespace lwcore {
// callrecord.cpp: the call record of lw/lwrecordtest.h. Recording() is the one test a recorded
// call pays while it is off.
extern std::atomic<bool> g_recordingCalls __attribute__((visibility("hidden")));
inline bool Recording()
{
    return __builtin_expect(g_recordingCalls.load(std::memory_order_relaxed), 0);
}
void RecordCall(LWTestCall&& call);
void ResetCallRecord();
// The core's own parameter look-ups while it renders are not the caller's calls: a scope on each
// rendering thread keeps them out of the record.
extern thread_local int t_renderingLookups;
struct RenderingLookups {
    RenderingLookups() { ++t_renderingLookups; }
    ~RenderingLookups() { --t_renderingLookups; }
    RenderingLookups(const RenderingLookups&) = delete;
    RenderingLookups& operator=(const RenderingLookups&) = delete;
};
// A translation call on a scene, mesh, instance, light, camera or global shader: count values
// row by row, name and scene where the kind has them.
void RecordTranslation(LWTestCallKind kind, const void* object, int index = -1, int32_t integer = 0,
                       const float* values = nullptr, size_t count = 0, const char* name = nullptr,
                       const void* scene = nullptr, bool flag = false);
} // namespace lwcore

namespace lwcore {
// scene.cpp: a revision no object has had (so an object made at a freed one's address differs
// from it), and a count of mesh and instance deletions (a kept traced form whose count still
// holds knows its listed objects alive).
uint64_t NextRevision();
void CountDeletion();
uint64_t Deletions();
// renderer.cpp: whether fast VRAM updates are on.
bool FastVRAMUpdatesOn();
// Frees the traced forms every scene keeps (before the ray tracer's statics go).
void ReleaseKeptRenders();
} // namespace lwcore
