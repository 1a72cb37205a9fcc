// Host threads, directory listing and the core's renderer, as the render session relies on them.
#include <gtest/gtest.h>

#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace {

// Drives a host thread that must stop on request, folder listing and deletion, plugin preferences,
// and the core's device choice and renderer creation. Job is what the test thread and WaitForBreak
// share: the test fills in host before the start and self after it, while the worker reports
// through started and sawBreak. The flags and the handle are atomic because both threads touch
// them. The runtime and the core keep global state, so the tests reset whichever they use first.
struct Job {
    kxhost::HostRuntime* host = nullptr;
    std::atomic<HostThreadHandle*> self{nullptr};
    std::atomic<bool> started{false};
    std::atomic<bool> sawBreak{false};
};

void WaitForBreak(void* data)
{
    auto* job = static_cast<Job*>(data);
    job->started.store(true);
    // The handle is known only once ThreadStart has returned, and the worker may already be
    // running by then, so it waits for the handle before testing for a break.
    while (!job->self.load())
        std::this_thread::yield();
    while (!job->host->ThreadTestBreak(job->self.load()))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    job->sawBreak.store(true);
}

} // namespace

TEST(HostThreads, EndAsksTheJobToBreakAndWaits)
{
    auto& host = kxhost::Runtime();
    host.Reset();
    for (bool userBreak : {false, true}) {
        // Lives on the stack of this loop pass while the worker holds its address, so both
        // branches below have to see the thread finished before the pass ends.
        Job job;
        job.host = &host;
        HostThreadHandle* t = host.ThreadStart(&WaitForBreak, &job, "waiter");
        ASSERT_NE(t, nullptr);
        job.self = t;
        EXPECT_TRUE(host.ThreadIsRunning(t));
        // A user break reaches the worker without ThreadEnd. The flag is cleared after the thread
        // has stopped: earlier, the worker could miss it between two polls and the loop here would
        // not end.
        if (userBreak) {
            host.SetUserBreak(true);
            while (host.ThreadIsRunning(t))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            host.SetUserBreak(false);
        } else {
            while (!job.started.load())
                std::this_thread::yield();
            EXPECT_FALSE(host.ThreadTestBreak(t));
            // The second argument asks to wait. sawBreak is read right afterwards, so returning
            // before the worker finishes would fail the test.
            host.ThreadEnd(t, true);
        }
        EXPECT_TRUE(job.sawBreak.load());
        EXPECT_FALSE(host.ThreadIsRunning(t));
        host.ThreadFree(t);
    }
    EXPECT_EQ(host.ThreadStart(nullptr, nullptr, "none"), nullptr);
}

TEST(HostFiles, BrowseListsByNameAndDeleteKeepsFolders)
{
    auto& host = kxhost::Runtime();
    host.Reset();
    // The process id keeps runs at the same time apart, and removing leftovers makes sure the
    // folder is missing for the first listing.
    auto dir = std::filesystem::temp_directory_path() / ("lwkx-browse-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    std::vector<HostDirectoryEntry> entries;
    EXPECT_TRUE(host.BrowseDirectory(HostPath(dir.string().c_str()), entries)); // missing: nothing in it
    EXPECT_TRUE(entries.empty());

    std::filesystem::create_directories(dir / "sub");
    std::ofstream(dir / "b.png") << "x";
    std::ofstream(dir / ".hidden") << "x";
    std::ofstream(dir / "a.exr") << "x";
    ASSERT_TRUE(host.BrowseDirectory(HostPath(dir.string().c_str()), entries));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name.ToUtf8(), ".hidden");
    EXPECT_TRUE(entries[0].isHidden);
    EXPECT_EQ(entries[1].name.ToUtf8(), "a.exr");
    EXPECT_EQ(entries[3].name.ToUtf8(), "sub");
    EXPECT_TRUE(entries[3].isDirectory);
    // Listing a file is an error, whereas a missing folder above is a success with no entries.
    EXPECT_FALSE(host.BrowseDirectory(HostPath((dir / "a.exr").string().c_str()), entries));

    EXPECT_FALSE(host.DeleteFile(HostPath((dir / "sub").string().c_str()), DELETEFILE_FILESONLY));
    EXPECT_TRUE(std::filesystem::exists(dir / "sub"));
    // A path with a backslash before the file name has to find the file too. The second deletion
    // fails because the file is gone.
    std::string windowsForm = dir.string() + "\\a.exr";
    EXPECT_TRUE(host.DeleteFile(HostPath(windowsForm.c_str()), DELETEFILE_FILESONLY));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.exr"));
    EXPECT_FALSE(host.DeleteFile(HostPath(windowsForm.c_str()), DELETEFILE_FILESONLY));
    std::filesystem::remove_all(dir);
}

TEST(HostPreferences, PluginContainersStartEmptyAndKeepWhatWasStored)
{
    auto& host = kxhost::Runtime();
    host.Reset();
    BaseContainer prefs;
    // Asking for preferences that were never stored succeeds and gives an empty container carrying
    // the requested id.
    ASSERT_TRUE(host.GetPluginPreferences(1036747, prefs));
    EXPECT_EQ(prefs.GetId(), 1036747);
    EXPECT_EQ(prefs.Size(), 0u);
    prefs.SetInt32(19017, 1);
    ASSERT_TRUE(host.SetPluginPreferences(1036747, prefs));
    BaseContainer again;
    ASSERT_TRUE(host.GetPluginPreferences(1036747, again));
    // The default of 2 differs from the stored 1, so reading 1 shows that the value came from the
    // container.
    EXPECT_EQ(again.GetInt32(19017, 2), 1);
    host.Reset();
    ASSERT_TRUE(host.GetPluginPreferences(1036747, again));
    EXPECT_EQ(again.Size(), 0u);
}

TEST(CoreRenderer, DevicesFromPreferencesSkipMalformedAndMissingEntries)
{
    LWTest_Reset();
    LWTest_SetDeviceCount(3);
    // No selection means all three devices, but an empty one means none. In the third case the
    // order of the text is kept, 7 lies beyond the three devices, "0:a:b" is dropped, and 1 comes
    // out once although two entries start with it.
    struct {
        const char* selection; // null: nothing selected yet
        std::vector<int> devices;
    } cases[] = {
        {nullptr, {0, 1, 2}},
        {"0:CPU,2:CPU 2,", {0, 2}},
        {"2:CPU 2,,7:Gone,1,0:a:b,1: CPU 1 ,", {2, 1}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selection ? c.selection : "(none)");
        LWTest_Reset();
        LWTest_SetDeviceCount(3);
        if (c.selection)
            LW_Renderer_SetPreferenceValue("SelectedComputeDevices", c.selection, false);
        LWArray<int> ordinals;
        ASSERT_TRUE(LW_Renderer_GetSelectedComputeDeviceOrdinalsFromPreferences(ordinals));
        EXPECT_EQ(std::vector<int>(ordinals.begin(), ordinals.end()), c.devices);
    }
    LWTest_Reset();
}

TEST(CoreRenderer, CreationChecksItsDevicesAndCanBeMadeToThrow)
{
    LWTest_Reset();
    LWTest_SetDeviceCount(2);
    int bad[] = {0, 5};
    // The same call fails again after Init, then because ordinal 5 does not exist among two
    // devices.
    EXPECT_FALSE(LW_Renderer_Create(2, bad)); // not initialised yet
    ASSERT_TRUE(LW_Renderer_Init(false));
    EXPECT_FALSE(LW_Renderer_Create(2, bad));
    EXPECT_FALSE(LW_Renderer_IsCreated());
    int good[] = {1};
    EXPECT_TRUE(LW_Renderer_Create(1, good));
    EXPECT_FALSE(LW_Renderer_Create(1, good)); // one renderer only
    // The refused second creation leaves the first renderer and its device as they were.
    EXPECT_EQ(LWTest_CreatedDevices(), std::vector<int>{1});
    LW_Renderer_Destroy();
    EXPECT_FALSE(LW_Renderer_IsCreated());

    // Creation can throw a standard exception or a plain int, so catching std::exception alone
    // does not cover both. Neither leaves a renderer behind.
    LWTest_SetCreateThrows(true, true, "out of memory");
    EXPECT_THROW(LW_Renderer_Create(1, good), std::runtime_error);
    LWTest_SetCreateThrows(true, false);
    EXPECT_THROW(LW_Renderer_Create(1, good), int);
    EXPECT_FALSE(LW_Renderer_IsCreated());
    LWTest_Reset();
}
