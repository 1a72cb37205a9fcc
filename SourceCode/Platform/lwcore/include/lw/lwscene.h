// The core scene: the objects a render sees, listed by family. The scene only lists what it is
// given; the objects belong to whoever created them. Also the scene camera.
#pragma once
#include "lw/lwpostfx.h"
#include "lw/lwtypes.h"

#include <cstdint>
#include <memory>
#include <vector>

class LWLight;
class LWMesh;
class LWMeshInstance;
class LWInstanceMaterialOverrides;
class LWProxy;
class LWProxyInstance;
class LWVolumeGrid;
class LWPointCloud;
class LWTraceSet;

namespace lwcore {
struct KeptRender;
}

// A render of the scene keeps its traced form (and, for a progressive render, what its pixels
// have accumulated) for the next render of the scene while fast VRAM updates are on
// (LW_Renderer_EnableFastVRAMUpdates) or after KeepTracedForm. The next render then rebuilds
// only the meshes that changed and updates only the instances that changed; a render with
// neither drops what was kept and builds afresh.
class LWScene {
public:
    LWScene();
    LWScene(const LWScene&) = delete;
    LWScene& operator=(const LWScene&) = delete;
    virtual ~LWScene();
    // Every render of this scene from now on keeps its traced form, whether fast VRAM updates
    // are on or not (material previews, whose holder takes and leaves the renderer per frame).
    virtual void KeepTracedForm();
    bool KeepsTracedForm() const { return m_keepTracedForm; }

    void RemoveAllLights();
    int GetLightCount() const;
    void AddLight(LWLight* light);
    // Null for an index out of range (as the other families' getters).
    LWLight* GetLight(int index) const;

    void RemoveAllMeshes();
    int GetMeshCount() const;
    void AddMesh(LWMesh* mesh);
    // Null for an index out of range.
    LWMesh* GetMesh(int index) const;

    void RemoveAllMeshInstances();
    int GetMeshInstanceCount() const;
    void AddMeshInstance(LWMeshInstance* instance);
    LWMeshInstance* GetMeshInstance(int index) const;

    // The count is also the index the next added override gets.
    void RemoveAllMaterialOverrides();
    int GetMaterialOverrideCount() const;
    void AddMaterialOverride(LWInstanceMaterialOverrides* materialOverride);
    LWInstanceMaterialOverrides* GetMaterialOverride(int index) const;

    void RemoveAllProxies();
    int GetProxyCount() const;
    void AddProxy(LWProxy* proxy);
    LWProxy* GetProxy(int index) const;

    void RemoveAllProxyInstances();
    int GetProxyInstanceCount() const;
    void AddProxyInstance(LWProxyInstance* instance);
    LWProxyInstance* GetProxyInstance(int index) const;

    void RemoveAllVolumes();
    int GetVolumeCount() const;
    void AddVolume(LWVolumeGrid* volume);
    LWVolumeGrid* GetVolume(int index) const;

    void RemoveAllPointClouds();
    int GetPointCloudCount() const;
    void AddPointCloud(LWPointCloud* pointCloud);
    LWPointCloud* GetPointCloud(int index) const;

    void RemoveAllTraceSets();
    int GetTraceSetCount() const;
    void AddTraceSet(LWTraceSet* traceSet);
    LWTraceSet* GetTraceSet(int index) const;

private:
    std::vector<LWLight*> m_lights;
    std::vector<LWMesh*> m_meshes;
    std::vector<LWMeshInstance*> m_meshInstances;
    std::vector<LWInstanceMaterialOverrides*> m_overrides;
    std::vector<LWProxy*> m_proxies;
    std::vector<LWProxyInstance*> m_proxyInstances;
    std::vector<LWVolumeGrid*> m_volumes;
    std::vector<LWPointCloud*> m_pointClouds;
    std::vector<LWTraceSet*> m_traceSets;
    bool m_keepTracedForm = false;

public:
    // What a render keeps for the next one; the renderer's own.
    std::unique_ptr<lwcore::KeptRender> kept;
};

// Null when the core cannot make one.
LWScene* LW_Scene_New();
void LW_Scene_Delete(LWScene* scene);

// The render camera: image size and render region, projection, and per motion sample its
// transform and lens. Every per-sample setter takes the sample index last; -1 addresses every
// sample there is (at least the first). Samples beyond the last one set are added as copies of it.
class LWCamera {
public:
    static constexpr int kMaxSamples = 256;

    // How the renderer reads a sample: fieldOfView spans the view's width (mode 0, horizontal, the
    // only mode traced); the view's height is its width times aspect, which already holds the
    // pixel aspect; the lens shift moves the view by lensShift / filmSize of its width and height
    // (x to the right, y up); near and far clip depth along the forward axis.
    struct Sample {
        LWMatrix4x4 transform; // rows: right, up, forward (view direction), position
        float fieldOfView = 0.0f; // radians; the view width for orthogonal cameras
        int32_t fieldOfViewMode = 0;
        float aspect = 1.0f;      // height over width
        float pixelAspect = 1.0f;
        float nearClip = 0.0f;
        float farClip = 3.4028235e38f;
        LWVector2 filmSize{36.0f, 36.0f};
        LWVector2 lensShift;
    };

    LWCamera(const LWCamera&) = delete;
    // Copies every setting (the defaults of LW_Camera_GetDefaults onto a camera of one's own).
    LWCamera& operator=(const LWCamera& other);

    // Back to the core defaults.
    void Reset();
    // The region is kept inside the image.
    void SetImageSizeAndRegion(uint32_t width, uint32_t height, uint32_t regionX, uint32_t regionY,
                               uint32_t regionWidth, uint32_t regionHeight);
    uint32_t GetImageWidth() const { return m_width; }
    uint32_t GetImageHeight() const { return m_height; }
    void GetRegion(uint32_t& x, uint32_t& y, uint32_t& width, uint32_t& height) const;
    // The region as the caller gave it, before the camera kept it inside the image.
    void GetRequestedRegion(uint32_t& x, uint32_t& y, uint32_t& width, uint32_t& height) const;
    void SetName(const char* name);
    const char* GetName() const { return m_name.c_str(); }
    // "LW_CAMERA_TYPE_PERSPECTIVE", "_ORTHOGONAL", "_FISHEYE", "_SPHERICAL", "_CYLINDRICAL",
    // "_STEREO_SPHERICAL"; false (and the type kept) for another name.
    bool SetProjectionType(const char* typeName);
    const char* GetProjectionType() const { return m_projection.c_str(); }

    void SetTransform(const LWMatrix4x4& transform, int sample);
    // The last sample's for an index beyond it.
    LWMatrix4x4 GetTransform(int sample) const;
    // More than one sample and their transforms differ.
    bool HasMotion() const;
    // The sample's transform as 16 floats, row by row (sample -1: the frame's, the first).
    void GetTransformationMatrix(float (&matrix)[16], int sample) const;
    // The sample's projection as 16 floats, row by row, for column vectors in camera space (x
    // right, y up, z forward): perspective cameras (and every type that is not orthogonal) scale x
    // by 1 / tan(fov / 2) and y by that over the aspect, map near..far depth to -1..1 with w = z
    // (element 14 is 1, element 15 is 0); orthogonal cameras scale by 2 over the view's width and
    // height, map depth the same way and keep w = 1 (element 15 is 1). An endless far clip gives
    // the limit (element 10 is 1, element 11 is -2 near).
    void GetProjectionMatrix(float (&matrix)[16], int sample) const;
    int GetNumSamples() const { return int(m_samples.size()); }
    const Sample& GetSample(int sample) const;

    void SetFieldOfView(float value, int32_t mode, int sample);
    void SetAspect(float aspect, int sample);
    void SetPixelAspect(float pixelAspect, int sample);
    void SetNearClip(float value, int sample);
    void SetFarClip(float value, int sample);
    void SetFilmSize(float width, float height, int sample);
    void SetLensShift(float x, float y, int sample);

    void SetFisheyeValues(float a, float b);
    void SetCylindricalValues(bool on, float a, float b);
    void SetStereoSphericalValue(float value);
    void SetStereoSphericalValues(float a, float b);
    // "LW_STEREOSPHERICALMODE_SIDEBYSIDE", "_TOPBOTTOM", "_LEFTONLY", "_RIGHTONLY"; false otherwise.
    bool SetStereoSphericalMode(const char* mode);
    void SetStereoSphericalDistanceEnabled(bool on);
    void SetStereoSphericalDistance(float distance);

    float fisheye[2] = {0.0f, 0.0f};
    bool cylindricalOn = false;
    float cylindrical[2] = {0.0f, 0.0f};
    float stereoValue = 0.0f;
    float stereoValues[2] = {0.0f, 0.0f};
    LWString stereoMode = "LW_STEREOSPHERICALMODE_SIDEBYSIDE";
    bool stereoDistanceOn = false;
    float stereoDistance = 0.0f;

    // The camera's post-effect sets; copied with the camera and back to their defaults by Reset.
    LWPhysicalCameraParams& GetPhysicalCameraParams() { return m_physicalCamera; }
    const LWPhysicalCameraParams& GetPhysicalCameraParams() const { return m_physicalCamera; }
    LWDOFParams& GetDOFParams() { return m_dof; }
    const LWDOFParams& GetDOFParams() const { return m_dof; }
    LWCameraImageEffectParams& GetCameraImageEffectParams() { return m_imageEffect; }
    const LWCameraImageEffectParams& GetCameraImageEffectParams() const { return m_imageEffect; }
    LWBloomParams& GetBloomParams() { return m_bloom; }
    const LWBloomParams& GetBloomParams() const { return m_bloom; }
    LWStreakParams& GetStreakParams() { return m_streak; }
    const LWStreakParams& GetStreakParams() const { return m_streak; }
    LWFlareParams& GetFlareParams() { return m_flare; }
    const LWFlareParams& GetFlareParams() const { return m_flare; }
    LWLUTParams& GetLUTParams() { return m_lut; }
    const LWLUTParams& GetLUTParams() const { return m_lut; }
    LWColorControlParams& GetColorControlParams() { return m_colorControls; }
    const LWColorControlParams& GetColorControlParams() const { return m_colorControls; }
    LWTintaLooksParams& GetTintaLooksParams() { return m_tintaLooks; }
    const LWTintaLooksParams& GetTintaLooksParams() const { return m_tintaLooks; }
    LWColorManagementParams& GetColorManagementParams() { return m_colorManagement; }
    const LWColorManagementParams& GetColorManagementParams() const { return m_colorManagement; }

    // Marks the camera's settings as changed for whoever renders through it (a display camera
    // whose view value was replaced); GetRefreshCount tells how often.
    void Refresh() { ++m_refreshCount; }
    uint32_t GetRefreshCount() const { return m_refreshCount; }

protected:
    LWCamera();
    ~LWCamera() = default;

private:
    // The sample to change, grown on demand; null for an index out of range.
    Sample* Edit(int sample);
    template <class F>
    void ForSamples(int sample, F&& change);

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_region[4] = {0, 0, 0, 0};
    uint32_t m_requestedRegion[4] = {0, 0, 0, 0};
    LWString m_name;
    LWString m_projection;
    std::vector<Sample> m_samples;
    LWPhysicalCameraParams m_physicalCamera;
    LWDOFParams m_dof;
    LWCameraImageEffectParams m_imageEffect;
    LWBloomParams m_bloom;
    LWStreakParams m_streak;
    LWFlareParams m_flare;
    LWLUTParams m_lut;
    LWColorControlParams m_colorControls;
    LWTintaLooksParams m_tintaLooks;
    LWColorManagementParams m_colorManagement;
    uint32_t m_refreshCount = 0;
};
LWCamera* LW_Camera_New();
void LW_Camera_Delete(LWCamera* camera);
// The core's default camera (sample 0 holds the defaults of every sample).
const LWCamera& LW_Camera_GetDefaults();
