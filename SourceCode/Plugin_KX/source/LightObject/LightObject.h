// The light object "Olwlight": one host object for every light type of the renderer, its
// parameters (routed to the light's shader graph while it has one), description and hooks.
#pragma once
#include "ColorSettings.h"

#include <kx/host.h>

class LWFile;
struct SceneScale;

constexpr Int32 LIGHT_OBJECT_DISK_LEVEL = 6;
constexpr Int32 ID_SKY_OBJECT = 1036754;

// LightType, parameter 10000.
enum : Int32 {
    LIGHTTYPE_INFINITE = 0,
    LIGHTTYPE_POINT = 1,
    LIGHTTYPE_SPOT = 2,
    LIGHTTYPE_AREA = 3,
    LIGHTTYPE_DOME = 4,
    LIGHTTYPE_IES = 5,
    LIGHTTYPE_PORTAL = 6,
    LIGHTTYPE_SUN = 7,
};

// LightShaderKind: the core class at the output of the light's shader graph; -1 for none.
enum : Int32 {
    LIGHTSHADER_NONE = -1,
    LIGHTSHADER_LIGHT = 0,
    LIGHTSHADER_DOME = 1,
    LIGHTSHADER_IES = 2,
    LIGHTSHADER_PORTAL = 3,
    LIGHTSHADER_SUN = 4,
};

// Parameter ids the object's own code refers to by name (the full list is in the Init table).
enum : Int32 {
    LIGHT_ORIENTATION_MODE = 2300,
    LIGHT_TYPE = 10000,
    LIGHT_LEGACY_SWITCH_A = 10002, // read only while upgrading
    LIGHT_LEGACY_SWITCH_B = 10003, // read only while upgrading
    LIGHT_SWITCH_10004 = 10004,
    LIGHT_SCALE_10005 = 10005,
    LIGHT_LEGACY_VALUE = 10006, // read only while upgrading
    LIGHT_COUNT_10008 = 10008,
    LIGHT_SHADOW = 10009,
    LIGHT_SHADOW_TRANSPARENCY = 10010,
    LIGHT_SHADOW_SAMPLES_SCALE = 10011,
    LIGHT_SHADOW_SAMPLES = 10012,
    LIGHT_SWITCH_10013 = 10013,
    LIGHT_EMISSION1_ON = 10014,
    LIGHT_EMISSION2_ON = 10017,
    LIGHT_SKY_LINK = 10020,
    LIGHT_GRAPH_NODE = 10026, // description only, never stored
    LIGHT_REFRACTION_MODE = 10030,
    LIGHT_TINT_WITH_DISPLAY_COLOR = 10033,
    LIGHT_SCALE_10034 = 10034,
    LIGHT_SCALE_10035 = 10035,
    LIGHT_SWITCH_16000 = 16000,
    LIGHT_SWITCH_16001 = 16001,

    LIGHT_COLOR = 11000,
    LIGHT_TEXTURE = 11001,
    LIGHT_COLOR_MODE = 11002,
    LIGHT_INTENSITY = 11004,
    LIGHT_UNITS_TYPE = 11005,
    LIGHT_DECAY_TYPE = 11007,
    LIGHT_FALLOFF_START = 11008,
    LIGHT_FALLOFF_STOP = 11009,
    LIGHT_AREA_SHAPE = 11010,
    LIGHT_AREA_COUNT = 11015,
    LIGHT_LEGACY_TEXTURE_TINT = 11024, // read only while upgrading

    DOME_TEXTURE = 12000,
    DOME_TEXTURE_GAMMA = 12002,
    DOME_ALPHA_REPLACE = 12005,
    DOME_BACKPLATE_ON = 12007,
    DOME_BACKPLATE_TEXTURE = 12008,
    DOME_BACKPLATE_GAMMA = 12009,
    DOME_COUNT = 12021,
    DOME_LEGACY_GAMMA_OVERRIDE = 12022,
    DOME_LEGACY_BACKPLATE_GAMMA_OVERRIDE = 12023,

    IES_FILE = 13000,
    IES_COLOR_MODE = 13003,

    PORTAL_COUNT = 14005,

    LIGHT_BUTTON_GRAPH = 21000,
    LIGHT_BUTTON_EDIT_GRAPH = 21002,
};

// Description groups.
enum : Int32 {
    LIGHTGROUP_AREA = 20007,
    LIGHTGROUP_SPOT = 20008,
    LIGHTGROUP_NOT_DOME = 20029,
    LIGHTGROUP_GRAPH = 20030,
    LIGHTGROUP_LIGHT = 20033,
    LIGHTGROUP_DOME = 20034, // then IES, portal and sun up to 20037
};

// The points of a loaded IES web, in memory of the core's allocator.
struct IESShapeCache {
    UInt32 width = 0;  // points per ring
    UInt32 height = 0; // rings
    float* points = nullptr; // count triples
    Int64 capacity = 0;      // triples
    Int64 count = 0;         // triples
    double boundsMin[3];
    double boundsMax[3];

    IESShapeCache() { Reset(); }
    ~IESShapeCache();
    IESShapeCache(const IESShapeCache&) = delete;
    IESShapeCache& operator=(const IESShapeCache&) = delete;

    // Frees the points and resets the bounds.
    void Reset();
    // Replaces the contents by a copy of source (a new block of its capacity).
    bool CopyFrom(const IESShapeCache& source);
};

class LightObject final : public ObjectData {
public:
    ~LightObject() override;

    bool Init(HostElement* node) override;
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override;
    bool CopyTo(ElementData& dest, const HostElement* node, HostElement* destNode) const override;
    bool Message(HostElement* node, Int32 type, void* data) override;
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override;
    bool GetDParameter(const HostElement* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetDParameter(HostElement* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                      const BaseContainer* itemDescription) override;

    // Viewport: outlines of area, IES and portal lights, drag handles, the IES web's size.
    Int32 Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc) override;
    Int32 GetHandleCount(HostObject* object) override;
    void GetHandle(HostObject* object, Int32 index, HandleInfo& info) override;
    void SetHandle(HostObject* object, Int32 index, const Vector& position, const HandleInfo& info) override;
    void GetDimension(const HostObject* object, Vector& centre, Vector& radius) override;
    // The host light that lights the viewport like the render, or the empty null; both are kept
    // by the object and reused.
    HostObject* GetVirtualObjects(HostObject* object, const HierarchyHelp& help) override;

    // Instance data, in the order the viewport code relies on.
    HostObject* viewportLight = nullptr; // owned; made on first need
    HostObject* viewportNull = nullptr;  // owned; made on first need
    UInt32 converterFingerprint = 0;
    IESShapeCache iesShape;
    HostPath iesPath;
    UInt64 viewFlags = 0;
    double tint[3] = {1.0, 1.0, 1.0};
    ColorConverter converter;
};

bool RegisterLightObject();

// Message 1054802: the host asks an object for its resource name by kind.
constexpr Int32 MSG_NAME_QUERY = 1054802;
struct LightNameQuery {
    Int32 kind = 0;
    const char* name = nullptr; // kind 1: "Olwlight"; any other kind: null
};

// Brings the container of a light stored at an older disk level up to date.
void UpgradeLightSettings(BaseContainer& data, Int32 level);

// Parameters the viewport code reads by name.
enum : Int32 {
    LIGHT_OBJECT_LIST_MODE = 10021,
    LIGHT_OBJECT_LIST = 10022,
    LIGHT_VIEWPORT_LIGHT = 10023,
    LIGHT_VIEWPORT_DRAW = 10024,
    LIGHT_VIEWPORT_BRIGHTNESS = 10025,
    LIGHT_SCALE_10031 = 10031,
    LIGHT_TEMPERATURE = 11003,
    LIGHT_AREA_MESH = 11011,
    LIGHT_AREA_SHADOWS = 11012,
    LIGHT_AREA_TWO_SIDED = 11013,
    LIGHT_AREA_KEEP_INTENSITY = 11014,
    LIGHT_AREA_SIZE_X = 11016,
    LIGHT_AREA_SIZE_Y = 11017,
    LIGHT_AREA_SIZE_Z = 11018,
    LIGHT_SPOT_CONE = 11019,
    LIGHT_SPOT_FALLOFF_ANGLE = 11020,
    LIGHT_EXPOSURE = 11022,
    LIGHT_AREA_SPREAD = 11023,
    IES_COLOR = 13001,
    IES_MULTIPLIER = 13004,
    IES_EXPOSURE = 13005,
    PORTAL_WIDTH = 14000,
    PORTAL_HEIGHT = 14001,
    PORTAL_MULTIPLIER = 14002,
    PORTAL_TINT = 14003,
    PORTAL_EXPOSURE = 14007,
    SUN_MULTIPLIER = 15000,
};

// Refreshes the IES web from the light's file 13000, resolved at the document's time.
void UpdateIESProfile(HostObject* light);
// Loads the web of the file into the light's cache unless it is the one loaded; an empty path
// leaves the cache empty.
void LoadIESShape(HostObject* light, const HostPath& path);
// The light's IES file (13000) at the document's time through the texture search; empty without
// one or when the file does not exist.
HostPath ResolveLightFile(const HostObject* light, HostDocument* document);
// Main-thread handler: data holds the IES path (0) and a link to the viewport light (1).
void ApplyIESFileToHostLight(const BaseContainer& data);

// The kind of the core shader at the output of the light's graph material; -1 without one.
Int32 GetLightShaderKind(const HostObject* light);
// The emitting area of an area light's shape (11010) for the size (11016, 11017, 11018); 1 for
// shapes without one.
double LightShapeArea(Int32 shape, const Vector& size);
// Whether the display colour may tint a light of the type: not while a graph supplies its shader,
// never for the dome and the sun.
bool IsLightShapeScalable(Int32 type, bool graphFlag);
// Swaps a reversed falloff range and forces the type the light's shader kind implies.
void SyncLightTypeWithShader(HostObject* light);

// --- parameters routed to the light's shader graph ---
// The graph node and port that carry parameter id of the light's shader kind.
bool FindLightShaderParameter(const HostObject* light, Int32 id, HostGraphNode*& node, Int32& portId);
// False when the parameter is not routed, its port is fed by a connection or the node refuses.
bool GetLightGraphParameter(const HostObject* light, Int32 id, HostVariant& value);
bool SetLightGraphParameter(HostObject* light, Int32 id, const HostVariant& value);
// The same read for a core parameter name that has no light id.
bool GetLightGraphParameterByName(const HostObject* light, const char* coreName, HostVariant& value);
// The routed value, else the container's, else the default.
bool GetLightBool(const HostObject* light, Int32 id, bool def);
Int32 GetLightInt(const HostObject* light, Int32 id, Int32 def);
double GetLightFloat(const HostObject* light, Int32 id, double def);
Vector GetLightVector(const HostObject* light, Int32 id, const Vector& def);
LWFile GetLightFile(const HostObject* light, Int32 id);
// Into the graph when routed there, else into the container; never both.
void SetLightFloat(HostObject* light, Int32 id, double value);
void SetLightInt(HostObject* light, Int32 id, Int32 value);
// The first light object of the document (depth first) whose graph node is node, or null.
HostObject* FindLightForShaderNode(const HostGraphNode* node, const HostDocument* document);
// The routing table of a shader kind: ids with their core names, in lookup order.
struct LightShaderParameter {
    Int32 id;
    const char* coreName;
};
bool GetLightShaderParameterTable(Int32 kind, const LightShaderParameter*& entries, Int32& count);

// The intensity slider's range for a light type and decay type; parameterId is -1 (and the
// outputs are left alone) for types without one.
void GetLightUnitScale(const SceneScale& scale, Int32 lightType, Int32 decayType, double& maximum, double& step,
                       Int32& parameterId);
