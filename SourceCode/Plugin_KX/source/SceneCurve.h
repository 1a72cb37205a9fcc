// The geometry of host splines: their line objects sampled into strands, written into a core hair
// object (curve mode 1) or into a core mesh that the core's strand mesh generator fills (modes 32
// to 36).
#pragma once
#include "SceneMeshBase.h"
#include "base/ObjectKey.h"

#include <kx/host.h>
#include <kx/values.h>
#include <lw/lwtypes.h>

#include <cstdint>
#include <string>
#include <vector>

class CurveData;
class FrameInfo;
class LWMeshHair;

// One sampled point of a strand.
struct StrandPoint {
    float position[3] = {0, 0, 0};
    float radius = 0;
    float axis[3] = {0, 1, 0};
    float t = 0;
    uint8_t colour[4] = {255, 255, 255, 255};
};

// The vertex count includes the closing point of a closed strand; a record of 0 describes none.
struct CurveStrand {
    int32_t vertexCount = 0;
    int16_t closed = 0;
};

// The strands of one deformation step: the points of strand k follow those of strand k - 1.
struct CurveSample {
    std::vector<StrandPoint> points;
    std::vector<CurveStrand> strands;

    void Clear()
    {
        points.clear();
        strands.clear();
    }
};

// One segment's entries of the particle plug-in's strand data (16 bytes each).
struct StrandColorRun {
    const uint8_t* first = nullptr;
    int32_t count = 0;
};

constexpr Int32 ID_PARTICLE_LINE_TAG = 1033981;
constexpr size_t kStrandColorEntrySize = 16;

// The curve group of the object tag, at the values a curve starts from.
struct CurveSettings {
    Int32 mode = 1;       // 0 none, 1 hair, 32 to 36 strand mesh
    double width = 1.0;   // radius = width / 2
    HostVariant profile;  // curve data of the width factor along the strand; empty for none
    bool resample = false;
    Int32 resampleCount = 128;
    Int32 orientation = 0; // 0 none, 2 faces the scene camera; strand mesh only
    Int32 sides = 3;
    Int32 sampler = 0; // 1 spline parameters, else line points

    // The profile's curve data; null when the setting holds none.
    const CurveData* Profile() const;
    // Everything but the orientation mode back to the start values.
    void ResetKeepingOrientation();
};

constexpr uint32_t kHairVertexLimit = 65535;
// A document's resample count and tube sides beyond these would only exhaust memory: every
// strand takes the resample count, and a tube ring has a vertex a side.
constexpr Int32 kMaxResampleCount = Int32(kHairVertexLimit);
constexpr Int32 kMaxTubeSides = 64;

// The inputs of the samplers that do not change between their calls.
struct CurveSampling {
    std::string pathName; // in messages only
    double width = 1.0;
    const CurveData* profile = nullptr;
    bool resample = false;
    Int32 resampleCount = 128;
    Int32 sampler = 0;
    uint32_t vertexLimit = 0; // 0: none
    bool reportInvalid = false;
};

// The transform state of a core object, to move it onto its replacement.
struct CoreTransformState {
    int count = 0;
    LWMatrix4x4 base;
    LWArray<LWMatrix4x4> samples;
};
CoreTransformState CaptureCoreTransforms(const LWMesh& object);

// Samples the line object under a spline (or under the spline a generator's cache holds) into
// out. True with an empty sample when there is nothing to sample; false (out emptied) when the
// spline evaluator cannot run.
bool SampleCurve(CurveSample& out, HostObject* object, const CurveSampling& settings);
// Both samplers; line may be null for the spline-parameter sampler only.
bool SampleLinePoints(CurveSample& out, const HostObject* line, const HostObject* spline, const Matrix& transform,
                      const CurveSampling& settings);
bool SampleSplineParameters(CurveSample& out, const HostObject* line, const HostObject* spline,
                            const Matrix& transform, const CurveSampling& settings);
// The runs of the particle plug-in's strand data on the line object's first line tag, one per
// segment in order; true when there is at least one.
bool ReadStrandColorRuns(std::vector<StrandColorRun>& out, const HostObject* line);

// The two shutter-end points of a velocity blur from the start, middle and end samples.
void BlendStrandPoints(const StrandPoint& before, const StrandPoint& at, const StrandPoint& after, StrandPoint& first,
                       StrandPoint& second);

class SceneCurve : public SceneMeshBase {
public:
    enum Attribute : int {
        ATTR_POSITION_RADIUS,
        ATTR_HAIR_COLOR,
        ATTR_POSITION,
        ATTR_NORMAL,
        ATTR_UV,
        ATTR_CURVE_POSITION,
        ATTR_ID_NORM,
        ATTR_ID_COLOR,
        ATTR_ID_COLOR_ALPHA,
        ATTR_COLOR,
        ATTR_UNUSED,
        kAttributeCount
    };

    SceneCurve();
    ~SceneCurve() override;

    void Release() override;
    bool Initialize(const GeometryUserSet& users, const uint64_t* key, SceneUpdateContext& ctx) override;
    bool Update(const GeometryUserSet& users, SceneUpdateContext& ctx) override;
    bool SampleDeformation(const GeometryUserSet& users, const std::vector<MotionDeformEntry>& entries,
                           SceneUpdateContext& ctx) override;

    bool SetUpCoreObject(const GeometryUserSet& users, SceneUpdateContext& ctx);
    bool BuildStrands(TrackedObject& representative, bool& anyStrand, SceneUpdateContext& ctx);
    void MergeVelocitySamples(TrackedObject& representative);
    bool FillHair(const CurveSample& sample, const CurveSample* second, bool writeAllSamples, bool& anyStrand,
                  SceneUpdateContext& ctx);
    bool FillStrandMesh(const CurveSample& sample, const CurveSample* second, bool& anyStrand,
                        SceneUpdateContext& ctx);

    // Forgets the bound core object when it is this one, before the kind deletes it.
    void Detach(LWMesh* object);
    // The sampling inputs of the stored settings for the representative.
    CurveSampling MakeSampling(const TrackedObject& representative, const FrameInfo& frame) const;

    LWMeshHair* coreHair = nullptr; // mode 1 only
    LWMesh* coreMesh = nullptr;     // modes 32 to 36 only
    VertexAttribute attributes[kAttributeCount];
    std::vector<CurveSample> samples;
    ObjectKey cacheKey;
    CurveSettings settings;
};

// Allocates a curve geometry through the host; the Scene's factory of curve geometry.
SceneGeometry* CreateSceneCurve();
