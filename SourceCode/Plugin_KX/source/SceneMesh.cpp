#include "SceneMesh.h"

#include "base/ObjectQueries.h"
#include "base/Utils.h"

#include <atomic>

namespace {

constexpr Int32 TYPE_POLYGON = 5100;
constexpr Int32 TYPE_HAIR = 1017305;

std::atomic<GeometryFactory> g_factories[kGeometryClassCount] = {};

} // namespace

SceneGeometry::~SceneGeometry()
{
    SceneGeometry::Release();
}

void SceneGeometry::Release()
{
    LWKX_ASSERT(instanceCount == 0);
    flags = kGeometryInitialFlags;
    deformationSteps = 0;
    sampledSteps = 0;
}

bool SceneGeometry::BeginUpdate(const uint64_t* newKey)
{
    if (newKey)
        key = *newKey;
    flags = kGeometryInitialFlags;
    instanceCount = 0;
    deformationSteps = 0;
    sampledSteps = 0;
    return true;
}

void DestroySceneGeometry(SceneGeometry*& geometry)
{
    kx::Delete(geometry);
}

GeometryFactory SetGeometryFactory(GeometryClass cls, GeometryFactory factory)
{
    return g_factories[int(cls)].exchange(factory);
}

GeometryFactory GetGeometryFactory(GeometryClass cls)
{
    return g_factories[int(cls)].load();
}

bool MeshGeometryClassOf(const HostObject* object, GeometryClass& cls)
{
    if (!object)
        return false;
    if (object->IsInstanceOf(TYPE_POLYGON))
        cls = GeometryClass::Mesh;
    else if (object->IsInstanceOf(TYPE_HAIR) || IsOrnatrixHair(object))
        cls = GeometryClass::Hair;
    else if (IsSplineSource(object)) // the mesh sources that give curves
        cls = GeometryClass::Curve;
    else
        return false;
    return true;
}

const MaterialBinding* MaterialBindingMap::FindOrOnly(const std::string& name) const
{
    auto it = bindings.find(name);
    if (it != bindings.end())
        return &it->second;
    return bindings.size() == 1 ? &bindings.begin()->second : nullptr;
}
