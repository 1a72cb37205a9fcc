// Core lights. A light is a named object with a type, an area shape, a light shader node (its
// colour, intensity, decay and shadow switch) and per motion sample a transform. The lettered
// values are the core's own light properties; the translators fix which host value reaches each.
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
// Null when the core cannot make one (or for a null name).
LWLight* LW_Light_New(const char* name, const char* materialName);
void LW_Light_Delete(LWLight* light);
