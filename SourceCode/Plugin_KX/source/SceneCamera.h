// The render camera of a Scene: its core camera, set up once per frame from the frame's host
// camera, with its lens and transform per motion sample. The set-up functions also serve callers
// that own cameras of their own (material previews, interactive sessions).
#pragma once
#include <kx/host.h>

#include <cstdint>

class LWCamera;
class FrameInfo;
struct RenderSize;
struct SceneScale;

// Camera-tag parameters read by the camera set-up.
enum : Int32 {
    CAMERATAG_LENS_PER_SAMPLE = 1001,
    CAMERATAG_FISHEYE_ANGLE = 5000,
    CAMERATAG_FISHEYE_A = 5001,
    CAMERATAG_FISHEYE_B = 5002,
    CAMERATAG_CYLINDRICAL_SWITCH = 6000,
    CAMERATAG_CYLINDRICAL_A = 6001,
    CAMERATAG_CYLINDRICAL_B = 6002,
    CAMERATAG_CYLINDRICAL_C = 6003,
    CAMERATAG_STEREO_MODE = 7000,
    CAMERATAG_STEREO_A = 7001,
    CAMERATAG_STEREO_B = 7002,
    CAMERATAG_STEREO_C = 7003,
    CAMERATAG_STEREO_DISTANCE_ON = 7004,
    CAMERATAG_STEREO_DISTANCE_FROM_FOCUS = 7005,
    CAMERATAG_STEREO_DISTANCE = 7006,
};
// Renderer setting: evaluate the lens once per frame instead of per motion sample.
constexpr Int32 RS_LENS_ONCE_PER_FRAME = 20922;

class SceneCamera {
public:
    SceneCamera() = default;
    SceneCamera(const SceneCamera&) = delete;
    SceneCamera& operator=(const SceneCamera&) = delete;
    ~SceneCamera() { Release(); }

    // Creates the core camera when there is none; false when the core gives none.
    bool Create();
    // Deletes the core camera.
    void Release();
    LWCamera* GetCoreCamera() const { return m_camera; }
    bool PerSampleLens() const { return m_perSampleLens; }

    // Once per frame: the camera from the frame's host camera. False without a core camera, without
    // a host camera, or for a projection the core cannot render.
    bool Update(FrameInfo& frame);
    // Once per motion sample: lens and transform. signature is 0 when nothing was set.
    void UpdateSamples(FrameInfo& frame, uint32_t sampleIndex, uint32_t& signature);
    // Before the render when two transformation steps were raised to three: the three transforms
    // made symmetric around the middle one.
    void Prepare();

private:
    LWCamera* m_camera = nullptr;
    bool m_perSampleLens = false;
};

// Size, region, name and projection of a frame's camera (bake frames: the core defaults).
bool SetupSceneCamera(LWCamera* camera, HostObject* object, FrameInfo& frame, double viewValue);
// Size, region, name and projection of a caller's own camera; projectionType receives the
// projection's type number. The camera is not reset.
bool SetupPreviewCamera(LWCamera* camera, HostObject* object, const char* name, const RenderSize& geometry,
                        double viewValue, Int32& projectionType);
// Lens and transform of samples first .. end - 1.
void SetupSceneCameraLens(LWCamera* camera, HostObject* object, const RenderSize& geometry, HostDocument* document,
                          double viewValue, bool editorView, uint32_t first, uint32_t end, const SceneScale& scale);
void SetupCameraLensSamples(LWCamera* camera, HostObject* object, const RenderSize& geometry, HostDocument* document,
                            double viewValue, bool editorView, uint32_t first, uint32_t end, const SceneScale& scale,
                            uint32_t& signature);
