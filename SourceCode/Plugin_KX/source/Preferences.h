// The plug-in's preference page and its commands, the plug-in preference container and the
// renderer's compute-device selection.
#pragma once
#include <kx/host.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

bool RegisterPreferences();

constexpr Int32 kPreferencePageId = 1036220;
// The plug-in's sub-container of the host preferences.
constexpr Int32 kPluginPrefContainerId = 1036747;
// Preview arbitration mode of the render-context lock.
constexpr Int32 kPrefPreviewMode = 19017;
// Material previews also key on the dates of the texture files their graph reads; the graph
// editor then re-evaluates a graph whose texture files changed on disk.
constexpr Int32 kPrefPreviewTextureDates = 18006;
// The shader-graph editor's options. 18001 and 18002 are off unless the user turns them on.
constexpr Int32 kPrefGraphAskTexture = 18001;       // ask for a file after a texture-like node is made
constexpr Int32 kPrefGraphPrunePorts = 18002;       // prune vanished parameters' ports on structure changes
constexpr Int32 kPrefGraphPreviewPlacement = 18003; // 0 none, 1 left column, 2 right column
constexpr Int32 kPrefGraphShowDescription = 18004;
constexpr Int32 kPrefGraphShowPalette = 18005;
constexpr Int32 kPrefGraphTwoColumns = 19003;
constexpr Int32 kPrefNodeMaterials = 19014;
constexpr Int32 kPrefInsertMainMenu = 19015;
constexpr Int32 kPrefCacheFolder = 3001;
constexpr Int32 kPrefTextureBudget = 3002;
constexpr Int32 kPrefHybridRendering = 19018;
// Device check boxes: 2500 + ordinal, ordinals 0 to 31.
constexpr Int32 kPrefFirstDevice = 2500;
constexpr Int32 kMaxDeviceOrdinal = 31;

// --- the plug-in preference container ---
// A copy of the container (an empty one is made on first use); false without a host.
bool GetPluginPrefContainer(BaseContainer& out);
bool GetPrefValue(Int32 id, HostVariant& out);
bool SetPrefValue(Int32 id, const HostVariant& value);
bool GetPrefBool(Int32 id, bool fallback);
bool SetPrefBool(Int32 id, bool value);
Int32 GetPrefInt(Int32 id, Int32 fallback);
bool SetPrefInt(Int32 id, Int32 value);
double GetPrefFloat(Int32 id, double fallback);
bool SetPrefFloat(Int32 id, double value);
// 2 (a final render may be suspended for a preview) when not stored.
Int32 GetPreviewModePref();
// Material previews are rendered unless the preview mode is 0.
bool ArePreviewsEnabled();
void SetPreviewsEnabled(bool on);
bool GetNodeMaterialsPref();
bool GetInsertMainMenuPref();
bool AreNodePreviewsEnabled();

// --- compute devices ---
struct ComputeDevice {
    Int32 ordinal = 0;
    std::string name;
    bool selected = false;
    Int32 busId = -1;
};
using ComputeDeviceMap = std::map<Int32, ComputeDevice>;
// The entries of a device list text ("0:Name,2:Other,"), in text order; ordinals outside 0-31 left out.
std::vector<std::pair<Int32, std::string>> ParseDeviceList(const std::string& text);
// From the core preferences; false (and empty) when the device lists are missing.
bool EnumerateComputeDevices(ComputeDeviceMap& devices);
// Tells the core to use the selected devices and stores the selection.
bool ApplyDeviceSelection(const ComputeDeviceMap& devices);

// --- the page ---
class PreferencePage final : public PreferenceData {
public:
    bool Init() override;
    bool GetDDescription(ParameterDescription& description, Int32& flags) override;
    bool GetDParameter(const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetDParameter(const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool InitValues(const DescriptionId& id, ParameterDescription* description) override;
    bool Message(Int32 type, void* data) override;

    // What set-parameter does with one id: true when handled; stored false when the value was
    // refused (a folder not made, an unchanged device).
    bool SetValue(Int32 id, const HostVariant& value, bool& stored);
};

void InitAllPreferenceValues(PreferencePage& page);
void ResetAllPreferences();
// Set-parameter of the cache folder: false when the folder is missing and is not made.
bool SetCacheFolderPreference(const std::string& text);
