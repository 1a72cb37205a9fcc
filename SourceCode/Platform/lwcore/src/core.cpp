/*
 * Starts and stops the core, works out its default folders, reports its version and offers the
 * heap functions. Init records the devices in the preferences; shutdown releases what other parts
 * keep between renders. One mutex guards the initialised flag and the core data path, and it is
 * held only for short blocks, not across calls into other parts. The test entry points set
 * switches that these functions read, and LWTest_Reset returns the library to its starting state.
 */
#include "lw/lwcore.h"
#include "lw/lwtest.h"
#include "osl.h"
#include "scratch.h"
#include "state.h"
#include "win/winport.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>

namespace lwcore {

TestSwitches& Switches()
{
    static TestSwitches s;
    return s;
}

} // namespace lwcore

using lwcore::Switches;

namespace {

std::mutex g_mutex;
bool g_initialised = false;
std::string g_coreDataPath;

// An empty HOME counts as unset, since it would otherwise put the local data at the file system's
// root.
std::string HomeFolder()
{
    const char* home = std::getenv("HOME");
    return home && *home ? home : "/tmp";
}

} // namespace

void* LWAlloc(size_t size)
{
    // malloc(0) may return null; asking for one byte keeps null as a sign of failure alone.
    return std::malloc(size ? size : 1);
}

void LWFree(void* p)
{
    std::free(p);
}

int LW_GetAPIVersion()
{
    return Switches().apiVersion;
}

void LW_Renderer_ObtainNecessaryPaths(const LWString& modulePath, LWString& coreDataPath, LWString& localDataPath,
                                      LWString& proceduralsPath, LWString& preferencesFile)
{
    // Defaults of a core installed on its own: data beside the module, local data in the home folder.
    std::filesystem::path module(win::NativeFsPath(modulePath.str()));
    // A module at /opt/core/lib.so gives /opt/core/lwdata, and from that
    // /opt/core/lwdata/procedurals. A test's default replaces the base folder, and the paths below
    // it follow.
    std::string core = Switches().defaultCoreData.empty() ? (module.parent_path() / "lwdata").string()
                                                         : Switches().defaultCoreData;
    std::string local = Switches().defaultLocalData.empty() ? HomeFolder() + "/.lorvane" : Switches().defaultLocalData;
    coreDataPath = LWString(core);
    localDataPath = LWString(local);
    proceduralsPath = LWString(core + "/procedurals");
    preferencesFile = LWString(local + "/preferences.xml");
}

bool LW_Renderer_Init(bool headless)
{
    (void)headless;
    {
        // The lock ends with this block, so the device search and the preference calls below run
        // without it.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (Switches().initFails)
            return false;
        g_initialised = true;
    }
    // The devices found at start go into the preferences, so that a user can choose among them;
    // a first start selects them all.
    LWArray<int> ordinals;
    LWArray<LWString> names;
    LWArray<int> busIds;
    LW_Renderer_EnumerateSupportedDevices(ordinals, names, busIds);
    std::string all;
    // Each device becomes "ordinal:name," with a comma after the last one too: devices 0 and 1
    // named A and B give "0:A,1:B,".
    for (size_t i = 0; i < ordinals.size(); ++i)
        all += std::to_string(ordinals[i]) + ":" + names[i].str() + ",";
    LW_Renderer_SetPreferenceValue("AllComputeDevices", all.c_str(), true);
    LWString selected;
    // Only the presence of a stored selection matters, not its content, so a user's choice
    // survives later starts even when the devices have changed.
    if (!LW_Renderer_GetPreferenceValue("SelectedComputeDevices", selected))
        LW_Renderer_SetPreferenceValue("SelectedComputeDevices", all.c_str(), true);
    return true;
}

// Clears the flag first, then releases the kept objects, whether or not Init ran before.
void LW_Renderer_Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_initialised = false;
    }
    lwcore::FreeGlobalInvalidMaterial();
    lwcore::ReleaseLastTracedScene();
    lwcore::ReleaseKeptRenders();
    lwcore::ClearScratch();
    // Thrown last, so the flag and the kept memory are already dealt with when a test sees the
    // exception.
    if (Switches().shutdownThrows)
        throw std::runtime_error("core shutdown failed");
}

bool LW_Renderer_IsInitialised()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_initialised;
}

void LW_Renderer_SetCoreDataPath(const LWString& path)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_coreDataPath = path.str();
}

LWString LW_Renderer_GetCoreDataPath()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy made under the lock; a later change of the path does not reach it.
    return LWString(g_coreDataPath);
}

void LW_Renderer_GetVersion(int& major, int& minor, int& patch)
{
    major = 3;
    minor = 5;
    patch = 0;
}

LWString LW_Renderer_GetVersionString()
{
    // Written out by hand, so it has to be changed together with the three numbers in
    // LW_Renderer_GetVersion.
    return LWString("3.5.0");
}

void LWTest_Reset()
{
    // The switches go first, so the resets that follow run with default switches. The mutex is
    // taken only after them, for the two values of this file.
    Switches() = lwcore::TestSwitches();
    lwcore::ResetPreferences();
    lwcore::ResetLog();
    lwcore::ResetRenderer();
    lwcore::ResetChannels();
    lwcore::ResetOptions();
    lwcore::ResetScene();
    lwcore::ResetMeshes();
    lwcore::ResetPointClouds();
    lwcore::ResetUserData();
    lwcore::ResetShaders();
    lwcore::ResetOSLClasses();
    lwcore::ResetCurves();
    lwcore::ResetAOVCapabilities();
    lwcore::ResetOCIO();
    lwcore::ResetRender();
    lwcore::ResetDisplay();
    lwcore::ResetColorAdjustCalls();
    lwcore::ResetCallRecord();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_initialised = false;
    g_coreDataPath.clear();
}

void LWTest_SetAPIVersion(int version) { Switches().apiVersion = version; }
void LWTest_SetInitFails(bool fails) { Switches().initFails = fails; }
void LWTest_SetShutdownThrows(bool throws) { Switches().shutdownThrows = throws; }
void LWTest_SetDefaultCoreDataPath(const std::string& path) { Switches().defaultCoreData = path; }
void LWTest_SetDefaultLocalDataPath(const std::string& path) { Switches().defaultLocalData = path; }
void LWTest_SetDeviceCount(int count) { Switches().deviceCount = count; }
