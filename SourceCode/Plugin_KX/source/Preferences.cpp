#include "Preferences.h"

#include "CacheFolders.h"
#include "PythonModule.h"
#include "RView/RViewQt.h"
#include "RendererCore.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <kx/description.h>
#include <kx/dialog.h>
#include <kx/elements.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace {

constexpr Int32 kCategoryRenderers = 465001630;
constexpr Int32 kCommandInfo = 0x10000000;
constexpr Int32 kOpenPreferencesCommand = 1038663;
constexpr Int32 kResetPreferencesCommand = 1040223;
constexpr Int32 kResTitle = 0, kResOpenCommand = 24, kResResetCommand = 25, kResPageNote = 43;
constexpr Int32 kResCreateFolder = 46, kResFolderFailed = 47, kResChooseFolder = 54;
constexpr Int32 kIdCoreVersion = 1001, kIdBuild = 1002, kIdNote = 20004;
constexpr Int32 kIdBrowse = 20005, kIdReset = 20006, kIdDeviceGroup = 2000;
constexpr Int32 kPrefViewportOpacity = 18102;
constexpr Int32 kFileSelectFolder = 2;

enum class Kind { Bool, Int, Float, Folder };
struct PrefEntry {
    Int32 id;
    Kind kind;
    // The page default; hasDefault false for a preference the page never initialises.
    bool hasDefault;
    double value;
};

// The stored ids of the page, with their page defaults (3001 and 3002 come from the core).
constexpr PrefEntry kPrefs[] = {
    {3001, Kind::Folder, true, 0},  {3002, Kind::Int, true, 0},     {19018, Kind::Bool, false, 0},
    {19001, Kind::Bool, true, 1},   {19003, Kind::Bool, true, 0},   {19008, Kind::Bool, true, 0},
    {19010, Kind::Bool, true, 1},   {19011, Kind::Bool, true, 1},   {19013, Kind::Bool, true, 1},
    {19014, Kind::Bool, true, 1},   {19015, Kind::Bool, true, 0},   {19017, Kind::Int, true, 2},
    {18001, Kind::Bool, true, 0},   {18002, Kind::Bool, true, 1},   {18006, Kind::Bool, true, 0},
    {18101, Kind::Bool, true, 0},   {18102, Kind::Float, true, 0.5},
};

const PrefEntry* FindPref(Int32 id)
{
    for (const PrefEntry& e : kPrefs)
        if (e.id == id)
            return &e;
    return nullptr;
}

bool IsDeviceId(Int32 id)
{
    return id >= kPrefFirstDevice && id <= kPrefFirstDevice + kMaxDeviceOrdinal;
}

double ClampOpacity(double v)
{
    return std::clamp(v, 0.01, 1.0);
}

HostVariant DefaultValue(const PrefEntry& e)
{
    switch (e.kind) {
    case Kind::Folder: return HostVariant(HostPath(StdToHostString(GetDefaultCacheFolder())));
    case Kind::Int:
        return HostVariant(e.id == kPrefTextureBudget ? Int32(LW_Renderer_GetDefaultTextureCacheBudgetGB())
                                                      : Int32(e.value));
    case Kind::Float: return HostVariant(e.value);
    case Kind::Bool: return HostVariant(Int32(e.value != 0 ? 1 : 0));
    }
    return HostVariant();
}

HostVariant::Type StoredType(Kind k)
{
    return k == Kind::Folder ? HostVariant::Type::Path
           : k == Kind::Float ? HostVariant::Type::Float
                              : HostVariant::Type::Int32;
}

std::string CoreText(const char* name, const std::string& fallback)
{
    LWString v;
    return LW_Renderer_GetPreferenceValue(name, v) ? v.str() : fallback;
}

int CoreInt(const char* name, int fallback)
{
    int v = 0;
    return LW_Renderer_GetPreferenceValue(name, v) ? v : fallback;
}

bool CoreKnows(const char* name)
{
    return LW_Renderer_GetPreferenceType(name) != LW_PREFTYPE_NONE;
}

// The first of the two names the core has.
bool ReadDeviceText(const char* name, const char* older, std::string& out)
{
    for (const char* n : {name, older}) {
        LWString v;
        if (CoreKnows(n) && LW_Renderer_GetPreferenceValue(n, v)) {
            out = v.str();
            return true;
        }
    }
    return false;
}

// A write the container refused: the host has no preference container for the plug-in.
void StoreOrReport(Int32 id, const HostVariant& value)
{
    const bool stored = SetPrefValue(id, value);
    LWKX_ASSERT(stored);
}

std::string ValueText(const HostVariant& v)
{
    return HostToStdString(v.GetString());
}

std::string DeviceLabel(const ComputeDevice& d)
{
    std::string label = FormatStdString("%d: ", d.ordinal);
    if (d.busId >= 0)
        label += FormatStdString("BusID %d: ", d.busId);
    return label + d.name;
}

class OpenPreferencesCommand final : public CommandData {
public:
    bool Execute(HostDocument*) override
    {
        HostServices* host = kx::Host();
        auto* lib = host ? static_cast<HostPreferencesLibrary*>(
                               host->LookupLibrary(LIBRARY_PREFERENCES, Int32(sizeof(HostPreferencesLibrary))))
                         : nullptr;
        return lib && lib->openPage && lib->openPage(kPreferencePageId);
    }
    Int32 GetState(HostDocument* doc) override { return EngineCommandState(doc) | 0x40000000; }
};

void ResetAndRefresh()
{
    ResetAllPreferences();
    ResetRenderViewStateFiles();
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

class ResetPreferencesCommand final : public CommandData {
public:
    bool Execute(HostDocument*) override
    {
        ResetAndRefresh();
        return true;
    }
};

} // namespace

// --- the container ---

bool GetPluginPrefContainer(BaseContainer& out)
{
    HostServices* host = kx::Host();
    return host && host->GetPluginPreferences(kPluginPrefContainerId, out);
}

bool GetPrefValue(Int32 id, HostVariant& out)
{
    BaseContainer prefs;
    const HostVariant* v = GetPluginPrefContainer(prefs) ? prefs.Find(id) : nullptr;
    if (!v)
        return false;
    out = *v;
    return true;
}

bool SetPrefValue(Int32 id, const HostVariant& value)
{
    HostServices* host = kx::Host();
    BaseContainer prefs;
    if (!host || !host->GetPluginPreferences(kPluginPrefContainerId, prefs))
        return false;
    prefs.Set(id, value);
    return host->SetPluginPreferences(kPluginPrefContainerId, prefs);
}

bool GetPrefBool(Int32 id, bool fallback)
{
    HostVariant v;
    return GetPrefValue(id, v) ? v.GetInt32() != 0 : fallback;
}

bool SetPrefBool(Int32 id, bool value)
{
    return SetPrefValue(id, HostVariant(Int32(value ? 1 : 0)));
}

Int32 GetPrefInt(Int32 id, Int32 fallback)
{
    HostVariant v;
    return GetPrefValue(id, v) ? v.GetInt32() : fallback;
}

bool SetPrefInt(Int32 id, Int32 value)
{
    return SetPrefValue(id, HostVariant(value));
}

double GetPrefFloat(Int32 id, double fallback)
{
    HostVariant v;
    return GetPrefValue(id, v) ? v.GetFloat() : fallback;
}

bool SetPrefFloat(Int32 id, double value)
{
    return SetPrefValue(id, HostVariant(value));
}

Int32 GetPreviewModePref()
{
    return GetPrefInt(kPrefPreviewMode, 2);
}

bool ArePreviewsEnabled()
{
    return GetPrefInt(kPrefPreviewMode, 2) != 0;
}

void SetPreviewsEnabled(bool on)
{
    SetPrefInt(kPrefPreviewMode, on ? 2 : 0);
}

bool GetNodeMaterialsPref()
{
    return GetPrefBool(kPrefNodeMaterials, false);
}

bool GetInsertMainMenuPref()
{
    return GetPrefBool(kPrefInsertMainMenu, false);
}

bool AreNodePreviewsEnabled()
{
    return true;
}

// --- compute devices ---

std::vector<std::pair<Int32, std::string>> ParseDeviceList(const std::string& text)
{
    std::vector<std::pair<Int32, std::string>> out;
    for (const std::string& piece : SplitString(text, ",")) {
        if (piece.empty())
            continue;
        const std::vector<std::string> parts = SplitString(piece, ":");
        if (parts.size() != 2)
            continue;
        // Leading digits after blanks (none give 0); anything that is no ordinal of a box is dropped.
        const std::string& number = parts[0];
        size_t i = 0;
        while (i < number.size() && std::isspace(static_cast<unsigned char>(number[i])))
            ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (negative || (i < number.size() && number[i] == '+'))
            ++i;
        int64_t ordinal = 0;
        for (; i < number.size() && std::isdigit(static_cast<unsigned char>(number[i])) && ordinal <= kMaxDeviceOrdinal;
             ++i)
            ordinal = ordinal * 10 + (number[i] - '0');
        if (negative && ordinal != 0)
            continue;
        if (ordinal > kMaxDeviceOrdinal)
            continue;
        std::string name = parts[1];
        TrimBlanks(name);
        out.emplace_back(Int32(ordinal), name);
    }
    return out;
}

bool EnumerateComputeDevices(ComputeDeviceMap& devices)
{
    devices.clear();
    std::string all, selected;
    if (!ReadDeviceText("AllComputeDevices", "AllCudaDevices", all))
        return false;
    for (const auto& [ordinal, name] : ParseDeviceList(all))
        devices[ordinal] = ComputeDevice{ordinal, name, false, -1};
    if (!ReadDeviceText("SelectedComputeDevices", "SelectedCudaDevices", selected)) {
        devices.clear();
        return false;
    }
    for (const auto& entry : ParseDeviceList(selected))
        if (auto it = devices.find(entry.first); it != devices.end())
            it->second.selected = true;
    LWArray<int> ordinals;
    LWArray<LWString> names;
    LWArray<int> busIds;
    if (LW_Renderer_EnumerateSupportedDevices(ordinals, names, busIds))
        for (auto& [ordinal, device] : devices)
            for (size_t i = 0; i < ordinals.size(); ++i)
                if (ordinals[i] == ordinal) {
                    if (i < busIds.size())
                        device.busId = busIds[i];
                    break;
                }
    return true;
}

bool ApplyDeviceSelection(const ComputeDeviceMap& devices)
{
    std::string text;
    std::vector<int> ordinals;
    for (const auto& [ordinal, device] : devices)
        if (device.selected) {
            text += FormatStdString("%d:", ordinal) + device.name + ",";
            ordinals.push_back(ordinal);
        }
    LW_Renderer_SetDevicesToUse(int(ordinals.size()), ordinals.empty() ? nullptr : ordinals.data());
    if (CoreKnows("SelectedCudaDevices"))
        LW_Renderer_SetPreferenceValue("SelectedCudaDevices", text.c_str(), true);
    return LW_Renderer_SetPreferenceValue("SelectedComputeDevices", text.c_str(), true);
}

// --- the page ---

bool SetCacheFolderPreference(const std::string& text)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    const std::string expanded = ExpandEnvVars(text);
    const HostPath folder(StdToHostString(expanded));
    if (!host->DirectoryExists(folder)) {
        if (!IsInteractiveHost())
            return false;
        std::string question = HostToStdString(GetResourceText(kResCreateFolder));
        ReplaceAllStd(question, "#", expanded);
        if (!host->QuestionDialog(StdToHostString(question)))
            return false;
        if (!host->CreateDirectory(folder)) {
            std::string message = HostToStdString(GetResourceText(kResFolderFailed));
            ReplaceAllStd(message, "#", expanded);
            host->MessageDialog(StdToHostString(message));
            return false;
        }
    }
    // Stored as typed, so references like %TEMP% follow the environment of each start.
    LW_Renderer_SetPreferenceValue("CacheFolder", text.c_str(), true);
    StoreOrReport(kPrefCacheFolder, HostVariant(HostPath(StdToHostString(text))));
    return true;
}

bool PreferencePage::Init()
{
    InitAllPreferenceValues(*this);
    return true;
}

bool PreferencePage::InitValues(const DescriptionId& id, ParameterDescription* description)
{
    const Int32 pid = id.GetDepth() > 0 ? id[0].id : 0;
    HostVariant value;
    if (IsDeviceId(pid)) {
        ComputeDeviceMap devices;
        if (EnumerateComputeDevices(devices)) {
            auto it = devices.find(pid - kPrefFirstDevice);
            if (it == devices.end())
                return false;
            value = HostVariant(Int32(it->second.selected ? 1 : 0));
        } else {
            return true;
        }
    } else if (const PrefEntry* e = FindPref(pid); e && e->hasDefault) {
        value = DefaultValue(*e);
    } else {
        return true;
    }
    if (description) {
        if (BaseContainer* settings = description->FindParameter(DescriptionId(pid)))
            settings->Set(DESC_DEFAULT, value);
        return true;
    }
    HostVariant stored;
    const PrefEntry* e = FindPref(pid);
    const HostVariant::Type type = e ? StoredType(e->kind) : HostVariant::Type::Int32;
    if (!GetPrefValue(pid, stored) || stored.GetType() != type)
        SetPrefValue(pid, value);
    return true;
}

void InitAllPreferenceValues(PreferencePage& page)
{
    for (Int32 id : {3002, 3001, 19018, 19001, 19008, 19013, 19003, 18001, 18006, 19017, 18002, 19010, 19011, 19014,
                     18101, 18102, 19015})
        page.InitValues(DescriptionId(id), nullptr);
    for (Int32 id = kPrefFirstDevice; id <= kPrefFirstDevice + kMaxDeviceOrdinal; ++id)
        if (!page.InitValues(DescriptionId(id), nullptr))
            break;
}

bool PreferencePage::GetDDescription(ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!host || !host->LoadDescription(kPreferencePageId, description))
        return false;
    const bool defaults = (flags & DESCFLAGS_DESC_NEEDDEFAULTS) != 0;
    if (defaults)
        for (Int32 id : {3002, 19018, 3001, 19001, 19008, 19013, 19003, 18001, 18006, 19017, 18002, 19010, 19011,
                         18101, 18102, 19014, 19015})
            InitValues(DescriptionId(id), &description);
    ComputeDeviceMap devices;
    if (EnumerateComputeDevices(devices))
        for (const auto& [ordinal, device] : devices) {
            BaseContainer settings;
            const HostString label = StdToHostString(DeviceLabel(device));
            settings.SetString(DESC_NAME, label);
            settings.SetString(DESC_SHORT_NAME, label);
            settings.Set(DESC_DEFAULT, HostVariant(Int32(device.selected ? 1 : 0)));
            const Int32 id = kPrefFirstDevice + ordinal;
            description.AddParameter(DescriptionId(DescLevel{id, DTYPE_BOOL, 0}), settings,
                                     DescriptionId(kIdDeviceGroup));
            if (defaults)
                InitValues(DescriptionId(id), &description);
        }
    ShowDescriptionParam(&description, DescriptionId(kPrefPreviewMode), true);
    const bool ownFolder = !GetCacheLocationMode();
    ShowDescriptionParam(&description, DescriptionId(kPrefCacheFolder), ownFolder);
    ShowDescriptionParam(&description, DescriptionId(kIdBrowse), ownFolder);
    flags |= DESCFLAGS_DESC_LOADED;
    return true;
}

bool PreferencePage::GetDParameter(const DescriptionId& id, HostVariant& value, Int32& flags)
{
    (void)flags;
    const Int32 pid = id.GetDepth() > 0 ? id[0].id : 0;
    switch (pid) {
    case kIdCoreVersion: value = HostVariant(StdToHostString(LW_Renderer_GetVersionString().str())); return true;
    case kIdBuild:
        value = HostVariant(StdToHostString(GetPluginBuildStamp()));
        return true;
    case kIdNote: value = HostVariant(GetResourceText(kResPageNote)); return true;
    case kPrefCacheFolder:
        value = HostVariant(HostPath(StdToHostString(CoreText("CacheFolder", GetDefaultCacheFolder()))));
        return true;
    case kPrefTextureBudget:
        value = HostVariant(Int32(CoreInt("TextureCacheBudgetGB", LW_Renderer_GetDefaultTextureCacheBudgetGB())));
        return true;
    case kPrefHybridRendering: value = HostVariant(Int32(CoreInt("HybridRendering", 0) != 0 ? 1 : 0)); return true;
    case kPrefPreviewMode: value = HostVariant(GetPrefInt(pid, 0)); return true;
    case kPrefViewportOpacity: value = HostVariant(GetPrefFloat(pid, 0.0)); return true;
    default: break;
    }
    if (FindPref(pid)) {
        value = HostVariant(Int32(GetPrefBool(pid, false) ? 1 : 0));
        return true;
    }
    if (IsDeviceId(pid)) {
        ComputeDeviceMap devices;
        if (!EnumerateComputeDevices(devices))
            return false;
        auto it = devices.find(pid - kPrefFirstDevice);
        if (it == devices.end())
            return false;
        value = HostVariant(Int32(it->second.selected ? 1 : 0));
        return true;
    }
    return false;
}

bool PreferencePage::SetValue(Int32 id, const HostVariant& value, bool& stored)
{
    stored = true;
    switch (id) {
    case kPrefCacheFolder: stored = SetCacheFolderPreference(ValueText(value)); return true;
    case kPrefTextureBudget:
        LW_Renderer_SetPreferenceValue("TextureCacheBudgetGB", value.GetInt32(), true);
        StoreOrReport(id, HostVariant(value.GetInt32()));
        return true;
    case kPrefHybridRendering:
        LW_Renderer_SetPreferenceValue("HybridRendering", value.GetBool() ? 1 : 0, true);
        StoreOrReport(id, HostVariant(Int32(value.GetBool() ? 1 : 0)));
        return true;
    case kPrefInsertMainMenu:
        StoreOrReport(id, HostVariant(Int32(value.GetBool() ? 1 : 0)));
        if (HostServices* host = kx::Host())
            host->UpdateMenus();
        return true;
    case kPrefPreviewMode: StoreOrReport(id, HostVariant(value.GetInt32())); return true;
    case kPrefViewportOpacity: StoreOrReport(id, HostVariant(ClampOpacity(value.GetFloat()))); return true;
    default: break;
    }
    if (FindPref(id)) {
        StoreOrReport(id, HostVariant(Int32(value.GetBool() ? 1 : 0)));
        return true;
    }
    if (IsDeviceId(id)) {
        ComputeDeviceMap devices;
        if (!EnumerateComputeDevices(devices))
            return false;
        auto it = devices.find(id - kPrefFirstDevice);
        if (it == devices.end())
            return false;
        if (it->second.selected == value.GetBool()) {
            stored = false;
            return true;
        }
        it->second.selected = value.GetBool();
        StoreOrReport(id, HostVariant(Int32(it->second.selected ? 1 : 0)));
        ApplyDeviceSelection(devices);
        return true;
    }
    return false;
}

bool PreferencePage::SetDParameter(const DescriptionId& id, const HostVariant& value, Int32& flags)
{
    bool stored = false;
    if (!SetValue(id.GetDepth() > 0 ? id[0].id : 0, value, stored))
        return false;
    if (!stored)
        flags |= DESCFLAGS_SET_REFUSED;
    return true;
}

bool PreferencePage::Message(Int32 type, void* data)
{
    if (type != MSG_DESCRIPTION_COMMAND || !data)
        return false;
    const auto* command = static_cast<const DescriptionCommand*>(data);
    const Int32 id = command->id.GetDepth() > 0 ? command->id[0].id : 0;
    if (id == kIdBrowse) {
        HostPath folder;
        if (kx::SelectFile(folder, 0, kFileSelectFolder, GetResourceText(kResChooseFolder))) {
            bool stored = false;
            SetValue(kPrefCacheFolder, HostVariant(folder), stored);
        }
        return true;
    }
    if (id == kIdReset) {
        ResetAndRefresh();
        return true;
    }
    return false;
}

void ResetAllPreferences()
{
    HostServices* host = kx::Host();
    if (!host)
        return;
    host->SetPluginPreferences(kPluginPrefContainerId, BaseContainer(kPluginPrefContainerId));
    auto* page = static_cast<PreferencePage*>(host->FindPlugin(kPreferencePageId, PluginKind::PreferencePage));
    if (!page)
        return;
    InitAllPreferenceValues(*page);
    bool stored = false;
    page->SetValue(kPrefTextureBudget, HostVariant(Int32(LW_Renderer_GetDefaultTextureCacheBudgetGB())), stored);
    // The folder the page shows as its default, so that a reset never moves the cache elsewhere.
    page->SetValue(kPrefCacheFolder, HostVariant(HostPath(StdToHostString(GetDefaultCacheFolder()))), stored);
}

bool RegisterPreferences()
{
    const std::string title = HostToStdString(GetResourceText(kResTitle));
    const std::string open = HostToStdString(GetResourceText(kResOpenCommand));
    const std::string reset = HostToStdString(GetResourceText(kResResetCommand));
    // The page's info is the host's preference category it is listed under.
    return RegisterPluginSpecs({
        {PluginKind::PreferencePage, kPreferencePageId, title.c_str(), &AllocatePluginData<PreferencePage>,
         kCategoryRenderers, "prefslorvane"},
        {PluginKind::Command, kOpenPreferencesCommand, open.c_str(), &AllocatePluginData<OpenPreferencesCommand>,
         kCommandInfo},
        {.kind = PluginKind::Command, .id = kResetPreferencesCommand, .name = reset.c_str(),
         .allocator = &AllocatePluginData<ResetPreferencesCommand>, .info = kCommandInfo,
         .help = "Resets all preferences to their default values"},
    });
}
