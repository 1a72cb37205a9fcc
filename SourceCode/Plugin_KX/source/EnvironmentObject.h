// The environment object "Olwenvironment": the settings of the renderer's global volume lighting
// and fog. It generates nothing; the environment translation reads its parameters.
#pragma once
#include <kx/host.h>

constexpr Int32 ID_ENVIRONMENT_OBJECT = 1036757;

// Parameter ids of the object's container.
enum : Int32 {
    ENVOBJ_ORIENTATION_MODE = 2300, // written, never read
    ENVOBJ_TINT = 11000,
    ENVOBJ_SCATTERING = 11001,
    ENVOBJ_EXTINCTION = 11002,
    ENVOBJ_PHASE = 11003,
    ENVOBJ_FOG_AMBIENT = 11004,
    ENVOBJ_EXPOSURE_COMPENSATION = 11005,
    ENVOBJ_FOG_HEIGHT = 11006, // scaled by the scene scale
    ENVOBJ_FOG_HORIZON_BLUR = 11007,
    ENVOBJ_FOG_ORIGIN = 11008, // scaled by the scene scale; used while 11016 is off
    ENVOBJ_FOG_NORMAL = 11009, // used while 11016 is off
    ENVOBJ_RAY_ENVIRONMENT = 11010,
    ENVOBJ_RAY_CAMERA = 11011,
    ENVOBJ_RAY_REFLECTION = 11012,
    ENVOBJ_RAY_GI = 11014,
    ENVOBJ_REPLACE_ALPHA = 11015,
    ENVOBJ_FOG_PLANE_FROM_OBJECT = 11016, // origin and Y axis of the object's global placement
};

class EnvironmentObject final : public ObjectData {
public:
    ~EnvironmentObject() override;

    bool Init(HostElement* node) override;
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override;

    // The empty null last answered as the generated cache; the host does not own it.
    HostObject* cache = nullptr;
};

bool RegisterEnvironmentObject();
