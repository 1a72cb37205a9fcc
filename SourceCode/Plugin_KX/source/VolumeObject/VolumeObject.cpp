#include "VolumeObject/VolumeObject.h"

#include "SceneWalker.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/Registration.h"

namespace {
class VolumeObjectData final : public ObjectData {};

enum : Int32 {
    TYPE_VOLUME_OBJECT = 1038655, // "Olwvolume"
    TYPE_TURBULENCEFD = 1023131,
    TYPE_PARTICLE_FLUID = 1039162,
    TYPE_FLUID_SIMULATION = 1051530,
    TYPE_HOST_VOLUME_MESHER = 1039867,
    TYPE_HOST_VOLUME_BUILDER = 1039858,
};
constexpr UInt32 CAP_TURBULENCEFD = 0x4;
constexpr UInt32 CAP_PARTICLE_FLUIDS = 0x8;
constexpr UInt32 CAP_FLUID_LIBRARY = 0x10;
} // namespace

bool RegisterVolumeObject()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Object, 1038655, "Olwvolume", &AllocatePluginData<VolumeObjectData>},
        }))
        return false;
    return true;
}

VolumeSceneExtension::VolumeSceneExtension()
{
    // Outside plug-ins' volumes only count when their library was found at start.
    m_types.push_back(TYPE_VOLUME_OBJECT);
    if (HasCapabilities(CAP_TURBULENCEFD))
        m_types.push_back(TYPE_TURBULENCEFD);
    if (HasCapabilities(CAP_PARTICLE_FLUIDS))
        m_types.push_back(TYPE_PARTICLE_FLUID);
    if (HasCapabilities(CAP_FLUID_LIBRARY))
        m_types.push_back(TYPE_FLUID_SIMULATION);
    m_types.push_back(TYPE_HOST_VOLUME_MESHER);
    m_types.push_back(TYPE_HOST_VOLUME_BUILDER);
}

bool VolumeSceneExtension::Accepts(HostObject* object, Int32& mask)
{
    if (!object || IsInputOfGenerator(object))
        return false;
    // The volume is read from the object itself, never from what its cache builds.
    mask &= ~Int32(SceneWalker::VisitCache);
    return true;
}

bool VolumeSceneExtension::GeometryTypes(std::vector<Int32>& types)
{
    types = m_types;
    return true;
}

SceneGeometry* VolumeSceneExtension::CreateGeometry(const TrackedObjectSet&, uint64_t, SceneUpdateContext&)
{
    return nullptr; // no volume geometry class yet: the Scene reports the volume and leaves it out
}

SceneItem* VolumeSceneExtension::CreateItem(TrackedObject&, SceneGeometry*, SceneUpdateContext&)
{
    return nullptr;
}

void VolumeSceneExtension::RegisterGeometry(SceneGeometry*, LWScene*) {}

void VolumeSceneExtension::RegisterItem(SceneItem*, LWScene*) {}
