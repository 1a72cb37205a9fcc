// Core lights: named records of the light's settings, its shader and its transform samples.
#include "lw/lwcore.h"
#include "coremath.h"
#include "lw/lwlight.h"
#include "lw/lwrecordtest.h"
#include "state.h"
#include "shade.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

namespace {

// Guards g_lights, which holds the address of each light made by LW_Light_New until
// LW_Light_Delete takes it out. A light constructed in another way is not in the set, so
// IsLiveLight denies it and LW_Light_Delete leaves it alone.
std::mutex g_mutex;
std::set<const LWLight*> g_lights;

// The match is exact, case included, and a null text matches nothing, so the setters below refuse
// null like an unknown name.
template <size_t N>
bool OneOf(const char* text, const char* const (&names)[N])
{
    return text && std::any_of(std::begin(names), std::end(names), [&](const char* n) { return !std::strcmp(n, text); });
}

const char* const kTypes[] = {"LW_LT_POINT", "LW_LT_SPOT", "LW_LT_AREA", "LW_LT_INFINITE", "LW_LT_DOME"};
const char* const kAreaGeometries[] = {"LW_LIGHTAREAGEOM_NONE",     "LW_LIGHTAREAGEOM_RECTANGLE",
                                       "LW_LIGHTAREAGEOM_DISC",     "LW_LIGHTAREAGEOM_SPHERE",
                                       "LW_LIGHTAREAGEOM_CYLINDER", "LW_LIGHTAREAGEOM_MESH"};
const char* const kRefractionModes[] = {"LW_AFFECTEDBYREFRACTIONMODE_CANCEL", "LW_AFFECTEDBYREFRACTIONMODE_AUTO",
                                        "LW_AFFECTEDBYREFRACTIONMODE_ALWAYS"};

} // namespace

namespace lwcore {

// Looks up the address without reading through it, so a null or dangling pointer may be asked
// about. The answer holds only for the moment of the call, since the lock is gone on return, and a
// new light at a deleted one's address counts as live.
bool IsLiveLight(const LWLight* light)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lights.count(light) != 0;
}

} // namespace lwcore

LWLight::LWLight(const char* name, const char* materialName) : m_name(name), m_materialName(materialName) {}

LWLight::~LWLight()
{
    // Gives back the reference SetShader took.
    if (m_shader)
        LW_ShaderNode_Release(m_shader);
}

bool LWLight::SetType(const char* typeName)
{
    // A refused name leaves the former type in place. The same holds for the area geometry and the
    // refraction mode.
    if (!OneOf(typeName, kTypes)) {
        LW_Log(LW_LOG_ERROR, "Light '%s': unknown type '%s'", m_name.c_str(), typeName ? typeName : "");
        return false;
    }
    m_type = typeName;
    return true;
}

bool LWLight::SetAreaGeometry(const char* geometryName)
{
    if (!OneOf(geometryName, kAreaGeometries)) {
        LW_Log(LW_LOG_ERROR, "Light '%s': unknown area geometry '%s'", m_name.c_str(),
               geometryName ? geometryName : "");
        return false;
    }
    m_areaGeometry = geometryName;
    return true;
}

bool LWLight::SetRefractionMode(const char* mode)
{
    if (!OneOf(mode, kRefractionModes)) {
        LW_Log(LW_LOG_ERROR, "Light '%s': unknown refraction mode '%s'", m_name.c_str(), mode ? mode : "");
        return false;
    }
    m_refractionMode = mode;
    return true;
}

void LWLight::SetValueGM(int index, float v)
{
    if (index < 0 || index >= int(std::size(valuesGM))) {
        LW_Log(LW_LOG_ERROR, "Light '%s': no value %d", m_name.c_str(), index);
        return;
    }
    valuesGM[index] = v;
}

// A null shader clears the slot: the old reference is released and null is stored.
void LWLight::SetShader(LWShaderNode* shader)
{
    if (shader == m_shader)
        return;
    // The new reference first: the old shader may hold the only other one on it.
    if (shader)
        shader->AddRef();
    if (m_shader)
        LW_ShaderNode_Release(m_shader);
    m_shader = shader;
}

void LWLight::SetTransform(const LWMatrix4x4& transform, int sample)
{
    // A refused sample returns here, so the recording gets only transforms that were stored.
    if (!lwcore::SetTransformSample(m_transforms, transform, sample)) {
        LW_Log(LW_LOG_ERROR, "Light '%s': motion sample %d out of range", m_name.c_str(), sample);
        return;
    }
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::LightSetTransform, this, sample, 0, &transform.m[0][0], 16, m_name.c_str());
}

LWMatrix4x4 LWLight::GetTransform(int sample) const
{
    return lwcore::GetTransformSample(m_transforms, sample);
}

void LWLight::AddMeshTriangle(const LWVector3 positions[3], const LWVector3 normals[3])
{
    MeshTriangle t;
    std::copy(positions, positions + 3, t.positions);
    std::copy(normals, normals + 3, t.normals);
    m_meshTriangles.push_back(t);
}

// Coordinates pair with mesh triangles by index, so add one set per triangle in the same order.
// DirectLights uses them only when both counts agree: with 12 triangles and 11 sets it reads a
// texture at (0.5, 0.5) for all of them.
void LWLight::AddTriangleCoordinates(const LWVector2 uv[3])
{
    TriangleCoordinates t;
    std::copy(uv, uv + 3, t.uv);
    m_meshCoordinates.push_back(t);
}

bool LWLight::GetMeshTriangle(size_t i, LWVector3 positions[3], LWVector3 normals[3]) const
{
    // Past the end, the caller's arrays stay unwritten.
    if (i >= m_meshTriangles.size())
        return false;
    std::copy(m_meshTriangles[i].positions, m_meshTriangles[i].positions + 3, positions);
    std::copy(m_meshTriangles[i].normals, m_meshTriangles[i].normals + 3, normals);
    return true;
}

bool LWLight::GetTriangleCoordinates(size_t i, LWVector2 uv[3]) const
{
    if (i >= m_meshCoordinates.size())
        return false;
    std::copy(m_meshCoordinates[i].uv, m_meshCoordinates[i].uv + 3, uv);
    return true;
}

// DirectLights reads set 0 as the objects the light reaches and set 1 as those that cast its
// shadows. Null in either slot means every object.
void LWLight::SetTraceSet(int which, LWTraceSet* traceSet)
{
    if (which != 0 && which != 1) {
        LW_Log(LW_LOG_ERROR, "Light '%s': no trace set %d", m_name.c_str(), which);
        return;
    }
    m_traceSets[which] = traceSet;
}

LWTraceSet* LWLight::GetTraceSet(int which) const
{
    return which == 0 || which == 1 ? m_traceSets[which] : nullptr;
}

LWLight* LW_Light_New(const char* name, const char* materialName)
{
    if (!name)
        return nullptr;
    auto* light = new LWLight(name, materialName);
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::LightNew, light, -1, 0, nullptr, 0, name);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lights.insert(light);
    return light;
}

void LW_Light_Delete(LWLight* light)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The erase decides who deletes: of two calls with the same pointer only one finds it, and
        // null or an unlisted address ends here without being dereferenced.
        if (!g_lights.erase(light))
            return;
    }
    // Must come before the delete, as it reads the light's name. The lock is already released, so
    // the destructor and its shader release run without it.
    if (lwcore::Recording())
        lwcore::RecordTranslation(LWTestCallKind::LightDelete, light, -1, 0, nullptr, 0, light->GetName());
    delete light;
}
