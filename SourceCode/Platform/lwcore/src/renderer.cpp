// The core's one renderer: devices, creation and destruction, cache folder, VRAM mode, metrics.
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "state.h"
#include "win/winport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>

namespace {

// Everything the renderer remembers between calls, test switches included. ResetRenderer assigns a
// default-constructed value over it, so a new field is reset without further code as long as its
// initializer is the wanted start state.
struct RendererState {
    bool created = false;
    std::vector<int> devices;
    std::vector<int> devicesToUse;
    // Tells an explicitly empty selection from no selection at all; devicesToUse is empty in both
    // cases.
    bool devicesToUseSet = false;
    // Counts successful creations only, and LW_Renderer_Destroy does not lower it.
    int createCount = 0;
    bool fastVram = false;
    int fastVramCalls = 0;
    bool cudaShutdownAssertsOff = false;
    std::string cachePath;
    unsigned budgetMB = 0;
    // Holds every requested folder, including those LW_Renderer_SetCachePath refused.
    std::vector<std::string> cacheRequests;
    std::map<std::string, std::string> metrics;
    // test switches
    bool capabilityFails = false;
    bool createThrows = false;
    // Chooses what a throwing creation raises: a std::runtime_error carrying createWhat, or a
    // plain int.
    bool createThrowsStd = true;
    std::string createWhat;
    bool destroyThrows = false;
};

// Guards g_renderer and g_memStatusMissing. It is not recursive, so code holding it must not call
// another function here that locks it.
std::mutex g_rendererMutex;
RendererState g_renderer;
// Kept outside RendererState, so ResetRenderer has to restore it separately. The value -1 matches
// no device, because LW_Renderer_GetMemStatus rejects negative indices before comparing.
int g_memStatusMissing = -1;

// Valid ordinals run from 0 to deviceCount - 1: with two devices 0 and 1 pass, while -1 and 2
// fail. The count is read on each call, so a changed switch takes effect at once.
bool IsSupported(int ordinal)
{
    return ordinal >= 0 && ordinal < lwcore::Switches().deviceCount;
}

} // namespace

namespace lwcore {

void ResetRenderer()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer = RendererState();
    g_memStatusMissing = -1;
}

} // namespace lwcore

// Fills three parallel arrays: the same index in each describes the same device. Two devices give
// ordinals 0 and 1, names "CPU" and "CPU 1", and bus ids 1 and 2. No devices gives empty arrays
// and still returns true.
bool LW_Renderer_EnumerateSupportedDevices(LWArray<int>& ordinals, LWArray<LWString>& names, LWArray<int>& busIds)
{
    ordinals.clear();
    names.clear();
    busIds.clear();
    // Devices are CPU slices; their bus ids follow the PCI numbering of a typical board.
    for (int i = 0; i < lwcore::Switches().deviceCount; ++i) {
        ordinals.push_back(i);
        names.push_back(LWString(i == 0 ? std::string("CPU") : "CPU " + std::to_string(i)));
        busIds.push_back(i + 1);
    }
    return true;
}

// Without a stored preference all devices are selected. A stored text with no usable entry gives
// an empty list and still returns true, so callers have to look at the list and not just the
// result. The stored order is kept: with two devices, "1:CPU 1,0:CPU," yields 1, then 0.
bool LW_Renderer_GetSelectedComputeDeviceOrdinalsFromPreferences(LWArray<int>& ordinals)
{
    ordinals.clear();
    LWString text;
    if (!LW_Renderer_GetPreferenceValue("SelectedComputeDevices", text)) {
        for (int i = 0; i < lwcore::Switches().deviceCount; ++i)
            ordinals.push_back(i);
        return true;
    }
    // Entries "ordinal:name," ; malformed ones and devices no longer present are skipped.
    const std::string& s = text.str();
    size_t start = 0;
    while (start < s.size()) {
        size_t end = s.find(',', start);
        std::string piece = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Without a further comma the piece runs to the end of the text, and moving start to the
        // size ends the loop. A trailing comma is therefore optional.
        start = end == std::string::npos ? s.size() : end + 1;
        size_t colon = piece.find(':');
        // Exactly one colon is required, so both "0" and "0:a:b" are skipped.
        if (piece.empty() || colon == std::string::npos || piece.find(':', colon + 1) != std::string::npos)
            continue;
        int ordinal = std::atoi(piece.substr(0, colon).c_str());
        // A repeated ordinal keeps its first position and is not added again.
        bool listed = std::find(ordinals.begin(), ordinals.end(), ordinal) != ordinals.end();
        if (IsSupported(ordinal) && !listed)
            ordinals.push_back(ordinal);
    }
    return true;
}

// Ordinals are stored as given, without a check against the present devices. A null pointer or a
// count of zero or less stores an empty list but still marks the selection as set.
void LW_Renderer_SetDevicesToUse(int count, const int* ordinals)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    // Two null pointers form an empty range, which avoids pointer arithmetic on a null array or
    // with a negative count.
    g_renderer.devicesToUse.assign(ordinals && count > 0 ? ordinals : nullptr,
                                   ordinals && count > 0 ? ordinals + count : nullptr);
    g_renderer.devicesToUseSet = true;
}

std::vector<int> LWTest_DevicesToUse(bool& set)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    set = g_renderer.devicesToUseSet;
    return g_renderer.devicesToUse;
}

// A usable buffer is written on success too, with an empty string, so no old text remains in it.
// Longer reasons are cut to fit and stay terminated: a size of 8 leaves "No supp". Having no
// device takes precedence over the capability switch.
bool LW_Renderer_CheckComputeCapability(char* message, int size)
{
    bool fails;
    {
        std::lock_guard<std::mutex> lock(g_rendererMutex);
        fails = g_renderer.capabilityFails;
    }
    const char* reason = nullptr;
    if (lwcore::Switches().deviceCount <= 0)
        reason = "No supported compute device found";
    else if (fails)
        reason = "The compute driver is too old for this renderer";
    if (message && size > 0)
        std::snprintf(message, size_t(size), "%s", reason ? reason : "");
    return reason == nullptr;
}

void LW_Renderer_DisableCUDAShutdownAsserts()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.cudaShutdownAssertsOff = true;
}

// The checks run before any state changes, so a refused call leaves an existing renderer as it
// was. A count of zero is accepted, even with null ordinals, and creates a renderer without active
// devices.
bool LW_Renderer_Create(int deviceCount, const int* ordinals)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    // The test throw comes before the other checks, so it also fires when creation would have been
    // refused. The lock guard releases the mutex as the exception leaves.
    if (g_renderer.createThrows) {
        if (g_renderer.createThrowsStd)
            throw std::runtime_error(g_renderer.createWhat);
        // An int is not caught by a handler for std::exception; callers need a catch-all to
        // survive it.
        throw 17;
    }
    // A second creation is refused until LW_Renderer_Destroy has run. LW_Renderer_IsInitialised is
    // called with the mutex held, so it must not lock it again.
    if (!LW_Renderer_IsInitialised() || g_renderer.created || deviceCount < 0 || (deviceCount > 0 && !ordinals))
        return false;
    // Collected locally first: with two devices, {0, 5} fails on 5 without 0 having reached
    // g_renderer.
    std::vector<int> devices;
    for (int i = 0; i < deviceCount; ++i) {
        if (!IsSupported(ordinals[i]))
            return false;
        devices.push_back(ordinals[i]);
    }
    g_renderer.created = true;
    g_renderer.devices = std::move(devices);
    ++g_renderer.createCount;
    return true;
}

// The state is cleared before the possible throw, so the renderer counts as destroyed even when
// the caller gets an exception. The cache path, metrics and creation count are kept.
void LW_Renderer_Destroy()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.created = false;
    g_renderer.devices.clear();
    if (g_renderer.destroyThrows)
        throw std::runtime_error("device reset failed");
}

bool LW_Renderer_IsCreated()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.created;
}

int LW_Renderer_GetNumActiveDevices()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.created ? int(g_renderer.devices.size()) : 0;
}

// The index is a position in the created device list, not an ordinal: after creation with {1},
// index 0 gives "CPU 1". An index out of range, or no renderer, gives an empty string.
LWString LW_Renderer_GetDeviceName(int activeIndex)
{
    int ordinal = -1;
    {
        std::lock_guard<std::mutex> lock(g_rendererMutex);
        if (g_renderer.created && activeIndex >= 0 && activeIndex < int(g_renderer.devices.size()))
            ordinal = g_renderer.devices[size_t(activeIndex)];
    }
    if (ordinal < 0)
        return LWString();
    // As the enumeration names them.
    return LWString(ordinal == 0 ? std::string("CPU") : "CPU " + std::to_string(ordinal));
}

namespace {

// "Name:   1234 kB" lines of a /proc file, in bytes.
std::map<std::string, uint64_t> ReadProcKilobytes(const char* file)
{
    std::map<std::string, uint64_t> out;
    std::FILE* f = std::fopen(file, "r");
    // An unreadable file ends up as an empty map, which LW_Renderer_GetMemStatus turns into a null
    // result.
    if (!f)
        return out;
    char line[256];
    while (std::fgets(line, sizeof(line), f)) {
        char name[128];
        unsigned long long value = 0;
        // The width 127 leaves room for the terminator in name. Both fields must parse, so rows
        // with a text value are skipped. "VmRSS: 2048 kB" is stored as 2097152. The unit is not
        // examined, so only names whose rows are in kB may be looked up.
        if (std::sscanf(line, "%127[^:]: %llu", name, &value) == 2)
            out[name] = uint64_t(value) * 1024u;
    }
    std::fclose(f);
    return out;
}

} // namespace

// Makes LW_Renderer_GetMemStatus return null for this one active index; -1 turns that off.
void LWTest_SetMemStatusMissing(int activeIndex)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_memStatusMissing = activeIndex;
}

LWRendererMemStatus::~LWRendererMemStatus() = default;
// The indices in these accessors must match the order of the array built in
// LW_Renderer_GetMemStatus; moving an entry there silently changes what they return.
uint64_t LWRendererMemStatus::MachineTotal() const { return values[0]; }
uint64_t LWRendererMemStatus::MachineAvailable() const { return values[1]; }
uint64_t LWRendererMemStatus::ProcessResident() const { return values[2]; }
uint64_t LWRendererMemStatus::ProcessResidentPeak() const { return values[3]; }
uint64_t LWRendererMemStatus::ProcessVirtual() const { return values[4]; }
uint64_t LWRendererMemStatus::ProcessVirtualPeak() const { return values[5]; }
uint64_t LWRendererMemStatus::ProcessData() const { return values[6]; }
uint64_t LWRendererMemStatus::SwapTotal() const { return values[7]; }
uint64_t LWRendererMemStatus::SwapFree() const { return values[8]; }
uint64_t LWRendererMemStatus::ProcessResidentFile() const { return values[9]; }
uint64_t LWRendererMemStatus::ProcessResidentAnon() const { return values[10]; }
uint64_t LWRendererMemStatus::ProcessSwapped() const { return values[11]; }

// The result is allocated with new and not retained here, so releasing it falls to the caller. The
// index only decides whether there is an answer: the figures describe the whole machine and this
// process, not a single device.
LWRendererMemStatus* LW_Renderer_GetMemStatus(int activeIndex)
{
    {
        std::lock_guard<std::mutex> lock(g_rendererMutex);
        if (!g_renderer.created || activeIndex < 0 || activeIndex >= int(g_renderer.devices.size()) ||
            activeIndex == g_memStatusMissing)
            return nullptr;
    }
    // Read after the lock is released, so file access does not hold up other renderer calls.
    const auto machine = ReadProcKilobytes("/proc/meminfo");
    const auto process = ReadProcKilobytes("/proc/self/status");
    if (machine.empty() || process.empty())
        return nullptr;
    // A row the kernel does not report counts as 0 and does not fail the whole query.
    auto get = [](const std::map<std::string, uint64_t>& m, const char* name) {
        auto it = m.find(name);
        return it == m.end() ? uint64_t(0) : it->second;
    };
    auto* status = new LWRendererMemStatus();
    const uint64_t v[12] = {get(machine, "MemTotal"),  get(machine, "MemAvailable"), get(process, "VmRSS"),
                            get(process, "VmHWM"),     get(process, "VmSize"),       get(process, "VmPeak"),
                            get(process, "VmData"),    get(machine, "SwapTotal"),    get(machine, "SwapFree"),
                            get(process, "RssFile"),   get(process, "RssAnon"),      get(process, "VmSwap")};
    std::copy(v, v + 12, status->values);
    return status;
}

// Each call is counted, even one that repeats the current setting.
void LW_Renderer_EnableFastVRAMUpdates(bool on)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.fastVram = on;
    ++g_renderer.fastVramCalls;
}

namespace lwcore {
bool FastVRAMUpdatesOn()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.fastVram;
}
} // namespace lwcore

LWString LW_Renderer_GetDefaultCacheFolder()
{
    return LW_Renderer_GetDefaultCachePath();
}

// The request is logged before any check, so tests also see refused folders. On failure the
// previous path and budget stay in force.
bool LW_Renderer_SetCachePath(const LWString& folder, uint32_t textureBudgetMB)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.cacheRequests.push_back(folder.str());
    if (folder.empty())
        return false;
    std::string native = win::NativeFsPath(folder.str());
    std::error_code ec;
    // The error code overload reports failure without throwing. Its return value is no guide,
    // being false for a folder that already exists, so the directory test that follows decides.
    std::filesystem::create_directories(native, ec);
    if (!std::filesystem::is_directory(native, ec))
        return false;
    // Keeps the folder as the caller wrote it; the native form serves only the file system calls.
    g_renderer.cachePath = folder.str();
    g_renderer.budgetMB = textureBudgetMB;
    return true;
}

LWString LW_Renderer_GetCachePath()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return LWString(g_renderer.cachePath);
}

// A null key is ignored and a null value is stored as empty text, since a std::string must not be
// built from a null pointer. A repeated key overwrites the earlier value.
void LW_Metrics_SetString(const char* key, const char* value)
{
    if (!key)
        return;
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.metrics[key] = value ? value : "";
}

void LWTest_SetComputeCapabilityFails(bool fails)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.capabilityFails = fails;
}

// The text matters only when stdException is true; the int variant carries no message.
void LWTest_SetCreateThrows(bool throws, bool stdException, const std::string& what)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.createThrows = throws;
    g_renderer.createThrowsStd = stdException;
    g_renderer.createWhat = what;
}

void LWTest_SetDestroyThrows(bool throws)
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    g_renderer.destroyThrows = throws;
}

std::vector<int> LWTest_CreatedDevices()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.devices;
}

int LWTest_CreateCount()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.createCount;
}

bool LWTest_FastVRAMUpdates()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.fastVram;
}

int LWTest_FastVRAMCalls()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.fastVramCalls;
}

bool LWTest_CUDAShutdownAssertsDisabled()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.cudaShutdownAssertsOff;
}

unsigned LWTest_TextureCacheBudgetMB()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.budgetMB;
}

std::vector<std::string> LWTest_CachePathRequests()
{
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    return g_renderer.cacheRequests;
}

// An unknown key and a key stored with empty text both return an empty string.
std::string LWTest_Metric(const std::string& key)
{
    // This key is computed on demand and not looked up, so a metric stored under the same name is
    // never returned. It is answered before the renderer mutex is taken.
    if (key == "spare point row bytes")
        return std::to_string(lwcore::SparePointRowBytes());
    std::lock_guard<std::mutex> lock(g_rendererMutex);
    auto it = g_renderer.metrics.find(key);
    return it == g_renderer.metrics.end() ? std::string() : it->second;
}
