// Core lights. A light is a named object with a type, an area shape, a light shader node (its
// colour, intensity, decay and shadow switch) and per motion sample a transform. The lettered
// values are the core's own light properties; the translators fix which host value reaches each.
//
// A light's frame is its transform: it shines along its +Z (infinite, sun and spot lights, the
// front of rectangles and discs), a point light sits at the origin. What the letters mean, and
// which of them the renderer evaluates (marked *):
//   A  the area's emitting surface casts shadows on other lights
//   B* area-independent: the radiance is divided by the emitting area, so the light's power stays
//      the same when its size changes
//   C* two-sided: a rectangle, disc or mesh emits from its back as well
//   D* a dome's importance map: the longest side in texels it is sampled at (0: the texture's own)
//   E* spread: the emission keeps to angles up to E x 90 degrees off the surface normal (1: all)
//   F* the light is visible to camera rays (its emitter drawn in the image: rectangles, discs
//      and light meshes, from the side they shine to)
//   G, H  reflection and refraction weight of the emitter
//   I  diffuse weight; J shadow-ray offset (0: automatic); K indirect weight; L volume weight;
//   M  specular weight; N the deepest bounce the light is seen at
//   O  the light is sampled by its estimated contribution rather than evenly
//   P  a dome is sampled as a finite sphere around the scene (ground projection)
//   Q, R, S  a range cut-off: on, fade fraction, distance
//   T, U, V  a shadow range: on, density scale, distance
//   W  the ray kinds the light is seen by, one bit each (255: all)
//   X, Y  the light shades primary and secondary hits
// The letters not marked are kept for the translators; a single sample of direct light a shading
// point has nothing for them to change.
#pragma once
#include "lw/lwtypes.h"

#include <cstdint>
#include <vector>

class LWShaderNode;
class LWTraceSet;

class LWLight {
public:
    LWLight(const LWLight&) = delete;
    LWLight& operator=(const LWLight&) = delete;

    const char* GetName() const { return m_name.c_str(); }
    const char* GetMaterialName() const { return m_materialName.c_str(); }

    // "LW_LT_POINT", "LW_LT_SPOT", "LW_LT_AREA", "LW_LT_INFINITE", "LW_LT_DOME"; false (and the
    // type kept) for another name. A new light is "LW_LT_POINT".
    bool SetType(const char* typeName);
    const char* GetType() const { return m_type.c_str(); }
    void SetEnabled(bool on) { m_enabled = on; }
    bool IsEnabled() const { return m_enabled; }
    void SetValueA(bool v) { valueA = v; }
    // "LW_LIGHTAREAGEOM_NONE", "_RECTANGLE", "_DISC", "_SPHERE", "_CYLINDER", "_MESH"; false
    // (and the shape kept) for another name.
    bool SetAreaGeometry(const char* geometryName);
    const char* GetAreaGeometry() const { return m_areaGeometry.c_str(); }
    void SetValueB(bool v) { valueB = v; }
    void SetValueC(bool v) { valueC = v; }
    void SetValueD(uint16_t v) { valueD = v; }
    void SetAreaSize(float x, float y, float z) { areaSize = {x, y, z}; }
    void SetValueE(float v) { valueE = v; }
    void SetValueF(bool v) { valueF = v; }
    // index 0 is G ... 6 is M.
    void SetValueGM(int index, float v);
    void SetValueN(uint16_t v) { valueN = v; }
    void SetConeAngle(float degrees) { coneAngle = degrees; }
    void SetValueO(bool v) { valueO = v; }
    void SetValueP(bool v) { valueP = v; }
    void SetSurface(bool on) { surface = on; }
    void SetValuesQRS(bool q, float r, uint32_t s) { valueQ = q, valueR = r, valueS = s; }
    void SetValuesTUV(bool t, float u, uint32_t v) { valueT = t, valueU = u, valueV = v; }
    // The light keeps a reference on its shader until it is replaced (null clears it) or deleted.
    void SetShader(LWShaderNode* shader);
    LWShaderNode* GetShader() const { return m_shader; }
    void SetMotionBlur(bool on) { m_motionBlur = on; }
    bool GetMotionBlur() const { return m_motionBlur; }
    // As LWCamera's: row-major, translation in row 3; -1 addresses every sample there is; samples
    // between the last one and the one set are added as copies of the last; an index of
    // LWCamera::kMaxSamples or more is refused. A new light has one identity sample.
    void SetTransform(const LWMatrix4x4& transform, int sample);
    // The last sample's for an index beyond it.
    LWMatrix4x4 GetTransform(int sample) const;
    int GetNumTransformSamples() const { return int(m_transforms.size()); }

    // The light mesh: triangles with corner normals, then their texture coordinates.
    void ClearMeshTriangles() { m_meshTriangles.clear(); }
    void AddMeshTriangle(const LWVector3 positions[3], const LWVector3 normals[3]);
    void ClearMeshCoordinates() { m_meshCoordinates.clear(); }
    void AddTriangleCoordinates(const LWVector2 uv[3]);
    size_t GetNumMeshTriangles() const { return m_meshTriangles.size(); }
    size_t GetNumTriangleCoordinates() const { return m_meshCoordinates.size(); }
    // Triangle i's corners and corner normals, and its texture coordinates (false past the end).
    bool GetMeshTriangle(size_t i, LWVector3 positions[3], LWVector3 normals[3]) const;
    bool GetTriangleCoordinates(size_t i, LWVector2 uv[3]) const;

    // which: 0 the first linking set, 1 the second; null clears. Not owned.
    void SetTraceSet(int which, LWTraceSet* traceSet);
    LWTraceSet* GetTraceSet(int which) const;
    void SetLightGroup(const char* name) { lightGroup = name; }
    // "LW_AFFECTEDBYREFRACTIONMODE_CANCEL", "_AUTO", "_ALWAYS"; false otherwise.
    bool SetRefractionMode(const char* mode);
    const char* GetRefractionMode() const { return m_refractionMode.c_str(); }
    void SetValueW(uint32_t v) { valueW = v; }
    void SetValueX(bool v) { valueX = v; }
    void SetValueY(bool v) { valueY = v; }

    bool valueA = false, valueB = false, valueC = false;
    uint16_t valueD = 0;
    LWVector3 areaSize{1.0f, 1.0f, 1.0f};
    float valueE = 0.0f;
    bool valueF = false;
    float valuesGM[7] = {};
    uint16_t valueN = 0;
    float coneAngle = 45.0f;
    bool valueO = false, valueP = false;
    bool surface = false;
    bool valueQ = false;
    float valueR = 0.0f;
    uint32_t valueS = 0;
    bool valueT = false;
    float valueU = 0.0f;
    uint32_t valueV = 0;
    LWString lightGroup;
    uint32_t valueW = 0;
    bool valueX = false, valueY = false;

protected:
    LWLight(const char* name, const char* materialName);
    ~LWLight();
    friend LWLight* LW_Light_New(const char* name, const char* materialName);
    friend void LW_Light_Delete(LWLight* light);

private:
    struct MeshTriangle {
        LWVector3 positions[3];
        LWVector3 normals[3];
    };
    struct TriangleCoordinates {
        LWVector2 uv[3];
    };
    LWString m_name;
    LWString m_materialName;
    LWString m_type = "LW_LT_POINT";
    LWString m_areaGeometry = "LW_LIGHTAREAGEOM_NONE";
    LWString m_refractionMode = "LW_AFFECTEDBYREFRACTIONMODE_AUTO";
    bool m_enabled = true;
    bool m_motionBlur = false;
    LWShaderNode* m_shader = nullptr;
    LWTraceSet* m_traceSets[2] = {nullptr, nullptr};
    std::vector<LWMatrix4x4> m_transforms = std::vector<LWMatrix4x4>(1);
    std::vector<MeshTriangle> m_meshTriangles;
    std::vector<TriangleCoordinates> m_meshCoordinates;
};
// The shape of a photometric (IES) profile for drawing: B rings (one per vertical angle of the
// profile) of A points each (the horizontal angles over the full turn), ring-major. A point is the
// direction of its angles times the profile's intensity there over its peak, in a frame whose -Y
// is the profile's nadir (vertical angle 0) and +X its horizontal angle 0.
struct LWIESLightShape {
    uint32_t pointsPerRing = 0; // A
    uint32_t rings = 0;         // B
    LWArray<LWVector3> points;
};
// False, with the reason logged and the shape emptied, for a file that cannot be read or is no
// well-formed LM-63 profile.
bool LW_IESLightProfile_GetShape(const char* path, LWIESLightShape& shape);

// Null when the core cannot make one (or for a null name).
LWLight* LW_Light_New(const char* name, const char* materialName);
void LW_Light_Delete(LWLight* light);
