// The sky object "Olwsky": the settings of the renderer's physical sky, a link to the sun light
// whose direction it follows, and the creation command that makes a sky with its sun.
#pragma once
#include "LightObject/LightObject.h" // ID_SKY_OBJECT

#include <kx/host.h>

constexpr Int32 ID_SKY_COMMAND = 1038653;
constexpr Int32 SKY_OBJECT_DISK_LEVEL = 1;
// Scene-evaluation priority at which the sky copies its sun settings onto the sun light.
constexpr Int32 SKY_EXECUTION_PRIORITY = 3000;

// Parameter ids of the sky's container.
enum : Int32 {
    SKY_ORIENTATION_MODE = 2300,
    SKY_MULTIPLIER = 10001,
    SKY_NON_PHYSICAL_INTENSITY = 10002,
    SKY_HAZE = 10003,
    SKY_OZONE = 10004,
    SKY_HORIZON_HEIGHT = 10005,
    SKY_HORIZON_BLUR = 10006,
    SKY_GROUND_COLOR = 10007,
    SKY_NIGHT_COLOR = 10008,
    SKY_RED_BLUE_SHIFT = 10009,
    SKY_SATURATION = 10010,
    SKY_SUN_DIRECTION = 10011, // used while no sun is linked
    SKY_SUN_LINK = 10012,
    SKY_SUN_DISK_INTENSITY = 10013,
    SKY_SUN_DISK_SCALE = 10014,
    SKY_SUN_GLOW_INTENSITY = 10015,
    SKY_FORCE_ALPHA_ZERO = 10016,
    SKY_BACKGROUND_ENABLE = 10017,
    SKY_REFLECTION_ENABLE = 10018,
    SKY_REFLECTION_INTENSITY = 10019,
    SKY_REFRACTION_ENABLE = 10020,
    SKY_REFRACTION_INTENSITY = 10021,
    SKY_GI_ENABLE = 10022,
    SKY_GI_INTENSITY = 10023,
    SKY_MODEL = 10024,
    SKY_BUTTON_CREATE_SUN = 30000,
    SKY_BUTTON_DELETE_SUN = 30001,
};

class SkyObject final : public ObjectData {
public:
    ~SkyObject() override;

    bool Init(HostElement* node) override;
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override;
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override;
    bool AddToExecution(HostObject* object, std::vector<Int32>& priorities) override;
    Int32 Execute(HostObject* object, HostDocument* doc, HostThreadHandle* thread, Int32 priority,
                  Int32 flags) override;

    // The empty null last answered as the generated cache; the host does not own it.
    HostObject* cache = nullptr;
};

// The light the sky's 10012 links to when it is a light object of the sky's document, else null.
HostObject* GetSkySunLight(const HostObject* sky, const HostDocument* document);
// Copies the sky's sun settings onto its linked sun light; a light that is not a sun is left
// alone. Only values that differ are written, so an unchanged sky leaves the light unchanged.
void CopySunSettings(const HostObject* sky, HostDocument* document);

bool RegisterSkyObject();
