// The renderer core's API.
#pragma once
#include "lw/lwtypes.h"
#include "lw/lwchannels.h"
#include "lw/lwscene.h"
#include "lw/lwproxy.h"
#include "lw/lwmesh.h"
#include "lw/lwuserdata.h"
#include "lw/lwshader.h"
#include "lw/lwtexture.h"
#include "lw/lwaov.h"
#include "lw/lwocio.h"
#include "lw/lwimagefile.h"
#include "lw/lwprogress.h"
#include "lw/lwprojection.h"
#include "lw/lwoptions.h"
#include "lw/lwrender.h"

#include <map>

#define LW_API_VERSION 3500

enum : int {
    LW_LOG_ERROR = 1,
    LW_LOG_WARNING = 2,
    LW_LOG_INFO = 3,
    LW_LOG_DETAILED = 4,
    LW_LOG_DEBUG = 5,
    LW_LOG_DEBUGVERBOSE = 6,
};

int LW_GetAPIVersion();

// Logging
class LWLogSink {
public:
    virtual ~LWLogSink() = default;
    virtual void Output(int level, const char* text) = 0;
};

bool LW_Log_Init(const LWString& localDataPath);
void LW_Log_Shutdown();
void LW_Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LW_Log_AddSink(LWLogSink* sink);
void LW_Log_RemoveSink(LWLogSink* sink);
void LW_Log_Mute();
void LW_Log_Unmute();
bool LW_Log_IsMuted();
void LW_Log_SetReportingLevel(int level);
int LW_Log_GetReportingLevel();
// The level a render logs at unless it asks for more.
int LW_Log_DefaultReportingLevel();
LWString LW_Log_HtmlLogPath();

LWString LW_Utility_StripHTMLTags(const char* text);

// Renderer life, paths and version
void LW_Renderer_ObtainNecessaryPaths(const LWString& modulePath, LWString& coreDataPath, LWString& localDataPath,
                                      LWString& proceduralsPath, LWString& preferencesFile);
bool LW_Renderer_Init(bool headless);
void LW_Renderer_Shutdown();
bool LW_Renderer_IsInitialised();
void LW_Renderer_SetCoreDataPath(const LWString& path);
LWString LW_Renderer_GetCoreDataPath();
void LW_Renderer_GetVersion(int& major, int& minor, int& patch);
LWString LW_Renderer_GetVersionString();

// Preferences ("preferences.xml")
enum LWPreferenceType : int { LW_PREFTYPE_NONE = 0, LW_PREFTYPE_INT = 1, LW_PREFTYPE_STRING = 2 };
void LW_Renderer_SetPreferencesFilePath(const LWString& path);
LWString LW_Renderer_GetPreferencesFilePath();
bool LW_Renderer_GetPreferenceValue(const char* name, LWString& value);
bool LW_Renderer_GetPreferenceValue(const char* name, int& value);
bool LW_Renderer_SetPreferenceValue(const char* name, const char* value, bool save);
bool LW_Renderer_SetPreferenceValue(const char* name, int value, bool save);
LWPreferenceType LW_Renderer_GetPreferenceType(const char* name);
LWString LW_Renderer_GetDefaultCachePath();
int LW_Renderer_GetDefaultTextureCacheBudgetGB();

// Devices: parallel lists of the supported devices' ordinals, names and PCI bus ids.
bool LW_Renderer_EnumerateSupportedDevices(LWArray<int>& ordinals, LWArray<LWString>& names, LWArray<int>& busIds);
// The supported devices that the preference "SelectedComputeDevices" ("0:Name,1:Name,") selects;
// every supported device while nothing was selected.
bool LW_Renderer_GetSelectedComputeDeviceOrdinalsFromPreferences(LWArray<int>& ordinals);
// The devices the next LW_Renderer_Create uses (none: count 0 and no list).
void LW_Renderer_SetDevicesToUse(int count, const int* ordinals);
// False, with the reason written into message, when no device can run the renderer.
bool LW_Renderer_CheckComputeCapability(char* message, int size);
void LW_Renderer_DisableCUDAShutdownAsserts();

// The one renderer. Create and Destroy throw when the core fails internally.
bool LW_Renderer_Create(int deviceCount, const int* ordinals);
void LW_Renderer_Destroy();
bool LW_Renderer_IsCreated();

// The devices the created renderer runs on (0 while there is none) and their names.
int LW_Renderer_GetNumActiveDevices();
LWString LW_Renderer_GetDeviceName(int activeIndex);
// The memory of an active device, in bytes. The devices are slices of the CPU, so their memory is
// the machine's and the process's.
class LWRendererMemStatus {
public:
    virtual ~LWRendererMemStatus();
    virtual uint64_t MachineTotal() const;         // physical memory of the machine
    virtual uint64_t MachineAvailable() const;     // of it, what is still available
    virtual uint64_t ProcessResident() const;      // the process's resident memory
    virtual uint64_t ProcessResidentPeak() const;  // and its peak
    virtual uint64_t ProcessVirtual() const;       // the process's address space
    virtual uint64_t ProcessVirtualPeak() const;   // and its peak
    virtual uint64_t ProcessData() const;          // data and stack segments
    virtual uint64_t SwapTotal() const;            // the machine's swap space
    virtual uint64_t SwapFree() const;             // of it, what is free
    virtual uint64_t ProcessResidentFile() const;  // resident memory backed by files
    virtual uint64_t ProcessResidentAnon() const;  // anonymous resident memory
    virtual uint64_t ProcessSwapped() const;       // the process's memory in swap

    // The figures read now, as the accessors give them in order.
    uint64_t values[12] = {};
};
// A new status of the active device, owned by the caller (delete); null for an index without a
// device or a device whose figures cannot be read.
LWRendererMemStatus* LW_Renderer_GetMemStatus(int activeIndex);
void LW_Renderer_EnableFastVRAMUpdates(bool on);

// Cache folder and texture-cache budget (megabytes).
LWString LW_Renderer_GetDefaultCacheFolder();
bool LW_Renderer_SetCachePath(const LWString& folder, uint32_t textureBudgetMB);
LWString LW_Renderer_GetCachePath();

// Usage metrics.
void LW_Metrics_SetString(const char* key, const char* value);
