/*
 * Checks where the plug-in keeps its cache, how the texture cache budget is chosen and which files
 * a purge deletes. Each test works in its own temporary profile folder and starts the core either
 * inside the plug-in folder, where the environment variables have no effect, or from a bare
 * folder, where a valid variable wins over the stored preference. ApplyCacheSettings, the creation
 * of the renderer session or the purge then picks the settings up, and the tests read the outcome
 * back from the core, the log and the file system. A variable or preference therefore has to be
 * set before the call that reads it.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"
#include "support/RecordingClient.h"

#include "CacheFolders.h"
#include "RendererCore.h"

#include <lw/lwcore.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace {

// The plug-in joins its folders with backslashes, which are ordinary name characters to
// std::filesystem on this platform. For example, "/tmp/p\Lorvane\Cache" becomes
// "/tmp/p/Lorvane/Cache"; without this the tests would create one oddly named entry instead of
// nested folders.
std::string FsPath(std::string windowsForm)
{
    std::replace(windowsForm.begin(), windowsForm.end(), '\\', '/');
    return windowsForm;
}

class CacheFoldersTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // Values inherited from the shell that runs the tests would otherwise change the results.
        unsetenv("LORVANE_TEXTURECACHEBUDGET");
        unsetenv("LORVANE_CACHEPATH");
        log.Attach();
        ASSERT_EQ(Initialise(), 1);
        std::memset(m_buffer, 0, sizeof(m_buffer));
    }
    void TearDown() override
    {
        unsetenv("LORVANE_TEXTURECACHEBUDGET");
        unsetenv("LORVANE_CACHEPATH");
        // The core goes down before the base teardown ends the module and removes the profile
        // folder that holds the cache.
        ShutdownRendererCore();
        PluginFixture::TearDown();
    }

    // The buffer is streamed as the failure message. A failed ASSERT returns from this helper
    // only, so the calling test goes on.
    void InitInsidePluginFolder() { ASSERT_TRUE(InitRendererCore(m_buffer, sizeof(m_buffer))) << m_buffer; }

    // A plug-in folder without the core: the core's own default paths apply.
    void InitOutsidePluginFolder()
    {
        // SetUp has already initialised the module with the plug-in folder's path, so that is
        // ended before it is initialised again with another path.
        End();
        auto folder = m_profile / "bare";
        std::filesystem::create_directories(folder);
        // Only the path matters here: no module file is created in the bare folder.
        HostPath bare(HostString((folder / "lorvane4kx.so").string().c_str()));
        ASSERT_EQ(Initialise(&bare), 1);
        // The bare folder has no core data, so the core is pointed at the data of the plug-in
        // folder.
        LWTest_SetDefaultCoreDataPath(std::string(LW_TEST_PLUGIN_DIR) + "/core");
        ASSERT_TRUE(InitRendererCore(m_buffer, sizeof(m_buffer))) << m_buffer;
        // The environment tests rest on this mode being off; in the other mode the variables are
        // ignored.
        ASSERT_FALSE(GetCacheLocationMode());
    }

    std::string DefaultCore() const { return (m_profile / "default-local").string() + "/cache"; }
    std::string PluginCachePath() const
    {
        std::string path;
        GetPluginCachePath(path);
        return path;
    }

    LogCapture log;
    char m_buffer[4096];
};

} // namespace

TEST_F(CacheFoldersTest, TextureBudgetFromTheEnvironment)
{
    InitOutsidePluginFolder();
    struct {
        const char* env; // null: not set
        int prefGB;      // 0: no preference stored
        // The budget in GB times 1024, so 16 gives 16384. 4194303 is the largest value accepted:
        // shifted by ten bits it is 4294966272, which still fits 32 unsigned bits, while 4194304
        // would give 2^32 and is refused.
        unsigned mb;
        // Names the source that won as well as the value, so a row fails if the right number came
        // from the wrong place.
        const char* line;
    } cases[] = {
        {"16", 0, 16384, "Querying texture cache budget from LORVANE_TEXTURECACHEBUDGET: 16 GB"},
        {" 8 ", 0, 8192, "Querying texture cache budget from LORVANE_TEXTURECACHEBUDGET: 8 GB"},
        {"4194303", 0, 4194303u << 10, "Querying texture cache budget from LORVANE_TEXTURECACHEBUDGET: 4194303 GB"},
        {"abc", 0, 4096, "Querying texture cache budget from preferences.xml: 4 GB"},
        {"16GB", 12, 12288, "Querying texture cache budget from preferences.xml: 12 GB"},
        {"-3", 0, 4096, "Querying texture cache budget from preferences.xml: 4 GB"},
        {"4194304", 0, 4096, "Querying texture cache budget from preferences.xml: 4 GB"},
        {"99999999999", 0, 4096, "Querying texture cache budget from preferences.xml: 4 GB"},
        {nullptr, 12, 12288, "Querying texture cache budget from preferences.xml: 12 GB"},
        {nullptr, 5000000, 4096, "Querying texture cache budget from preferences.xml: 4 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.env ? c.env : "(unset)");
        if (c.env)
            setenv("LORVANE_TEXTURECACHEBUDGET", c.env, 1);
        else
            unsetenv("LORVANE_TEXTURECACHEBUDGET");
        // The preference is written for every row, with 4 standing for none, so that the 12 of one
        // row does not carry over into the next.
        if (c.prefGB)
            LW_Renderer_SetPreferenceValue("TextureCacheBudgetGB", c.prefGB, false);
        else
            LW_Renderer_SetPreferenceValue("TextureCacheBudgetGB", 4, false);
        // Every row looks for its own lines only; those of the row before would otherwise satisfy
        // the checks.
        log.Clear();
        ApplyCacheSettings();
        EXPECT_EQ(LWTest_TextureCacheBudgetMB(), c.mb);
        EXPECT_TRUE(log.Has(c.line, LW_LOG_DEBUG)) << ::testing::PrintToString(log.Texts());
        // A variable that is set while the preferences supplied the value was refused, and that
        // must be logged exactly once. Rows without a variable expect no such line, even the one
        // whose preference of 5000000 is itself out of range.
        bool rejected = c.env && std::string(c.line).find("preferences.xml") != std::string::npos;
        EXPECT_EQ(log.Starting("Ignoring LORVANE_TEXTURECACHEBUDGET").size(), rejected ? 1u : 0u);
    }
}

TEST_F(CacheFoldersTest, EnvironmentHasNoEffectWithTheCoreInsideThePluginFolder)
{
    // Both variables are set before the core starts, so they are there to be read at every step.
    // The budget still stays at 4096 MB instead of 16384.
    setenv("LORVANE_TEXTURECACHEBUDGET", "16", 1);
    setenv("LORVANE_CACHEPATH", (m_profile / "elsewhere").string().c_str(), 1);
    InitInsidePluginFolder();
    std::string expected = m_profile.string() + "\\Lorvane\\Cache";
    EXPECT_EQ(GetDefaultCacheFolder(), expected);
    EXPECT_EQ(LWTest_TextureCacheBudgetMB(), 4096u);
    EXPECT_EQ(LW_Renderer_GetCachePath().str(), expected);
    EXPECT_TRUE(log.Has("Querying cache path from preferences.xml: " + expected));
    EXPECT_TRUE(log.Has("Cache path: " + expected, LW_LOG_DETAILED));
    // The folder from the variable must not even be created, as well as not being used.
    EXPECT_FALSE(std::filesystem::exists(m_profile / "elsewhere"));
    EXPECT_EQ(PluginCachePath(), expected + "\\Textures");
    // The log shows the folder with one kind of separator, as the file system names it.
    EXPECT_TRUE(log.Has("Plugin Cache Location: " + m_profile.string() + "/Lorvane/Cache/Textures", LW_LOG_DEBUG))
        << ::testing::PrintToString(log.Texts());
}

TEST_F(CacheFoldersTest, CachePathFromTheEnvironmentAtRendererCreation)
{
    InitOutsidePluginFolder();
    std::string folder = (m_profile / "envcache").string();
    setenv("LORVANE_CACHEPATH", folder.c_str(), 1);
    log.Clear();
    // The core was initialised before the variable was set and ApplyCacheSettings is not called
    // here, so creating the session has to pick up the new path.
    ASSERT_TRUE(EnsureRendererSession());
    EXPECT_TRUE(log.Has("Querying cache path from LORVANE_CACHEPATH: " + folder, LW_LOG_DEBUG));
    EXPECT_EQ(LW_Renderer_GetCachePath().str(), folder);
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_EQ(PluginCachePath(), folder + "\\Textures");
    EXPECT_EQ(GetPluginCachePathCopy().ToUtf8(), folder + "\\Textures");
}

TEST_F(CacheFoldersTest, CacheFolderThatCannotBeCreatedFallsBackToTheDefault)
{
    InitOutsidePluginFolder();
    // A regular file in the place of a parent folder makes creation fail for any user, whereas
    // missing permissions would not stop root.
    std::ofstream(m_profile / "blocker") << "a file, not a folder";
    std::string bad = (m_profile / "blocker" / "cache").string();
    LW_Renderer_SetPreferenceValue("CacheFolder", bad.c_str(), false);
    log.Clear();
    ApplyCacheSettings();
    EXPECT_TRUE(log.Has("Specified cache folder '" + bad + "' is invalid. Using default cache folder '" +
                            DefaultCore() + "'.",
                        LW_LOG_ERROR));
    EXPECT_EQ(LW_Renderer_GetCachePath().str(), DefaultCore());
    // The fallback worked, so only the first error may appear.
    EXPECT_TRUE(log.Starting("Failed to create").empty());

    // The default itself cannot be made: said once, with the folder tried last.
    LWTest_SetDefaultLocalDataPath((m_profile / "blocker").string());
    LW_Renderer_SetPreferenceValue("CacheFolder", (m_profile / "blocker" / "cache").string().c_str(), false);
    log.Clear();
    ApplyCacheSettings();
    // The default cache folder is now "cache" below the blocker file, the same path as the
    // preferred one, so the message can be compared with bad.
    EXPECT_TRUE(log.Has("Failed to create a cache path in the default location: " + bad, LW_LOG_ERROR));
    EXPECT_TRUE(log.Starting("Specified cache folder").empty());
}

TEST_F(CacheFoldersTest, PurgeDeletesOnlyBakedFiles)
{
    InitInsidePluginFolder();
    std::filesystem::path dir = FsPath(PluginCachePath());
    std::filesystem::create_directories(dir / "LWKX-BakedShader-dir");
    // The first three names must go. The others each miss on one point: no prefix, the prefix not
    // at the start, different case, or a place in a subfolder whose own name carries the prefix.
    for (const char* name : {"LWKX-BakedShader-12.png", "LWKX-BakedBitmap-3.exr", "LWKX-BakedPreset-a.tif",
                             "MyBakedShader-12.png", "x-LWKX-BakedBitmap-1.exr", "lwkx-bakedshader-1.png",
                             "LWKX-BakedShader-dir/LWKX-BakedShader-1.png"})
        std::ofstream(dir / name) << "x";
    EXPECT_TRUE(PurgeCacheFolder());
    EXPECT_FALSE(std::filesystem::exists(dir / "LWKX-BakedShader-12.png"));
    EXPECT_FALSE(std::filesystem::exists(dir / "LWKX-BakedBitmap-3.exr"));
    EXPECT_FALSE(std::filesystem::exists(dir / "LWKX-BakedPreset-a.tif"));
    EXPECT_TRUE(std::filesystem::exists(dir / "MyBakedShader-12.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "x-LWKX-BakedBitmap-1.exr"));
    EXPECT_TRUE(std::filesystem::exists(dir / "lwkx-bakedshader-1.png"));
    EXPECT_TRUE(std::filesystem::exists(dir / "LWKX-BakedShader-dir" / "LWKX-BakedShader-1.png"));
    // Nothing left to delete, or no folder at all: still a success.
    EXPECT_TRUE(PurgeCacheFolder());
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(PurgeCacheFolder());
}

TEST_F(CacheFoldersTest, PurgeBeforeAnyRenderDeletesInTheFolderFromTheEnvironment)
{
    InitOutsidePluginFolder();
    const std::string folder = (m_profile / "envcache").string();
    setenv("LORVANE_CACHEPATH", folder.c_str(), 1);
    std::filesystem::create_directories(std::filesystem::path(folder) / "Textures");
    const std::filesystem::path baked = std::filesystem::path(folder) / "Textures" / "LWKX-BakedShader-1.png";
    std::ofstream(baked) << "x";
    // Neither a session nor ApplyCacheSettings has run since the variable was set, so the purge
    // has to work out the folder by itself.
    EXPECT_TRUE(PurgeCacheFolder());
    EXPECT_FALSE(std::filesystem::exists(baked));
    EXPECT_EQ(PluginCachePath(), folder + "\\Textures");
}

TEST_F(CacheFoldersTest, PurgeStopsARenderAndGivesWayToAnExclusiveHolder)
{
    InitInsidePluginFolder();
    std::filesystem::path dir = FsPath(PluginCachePath());
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "LWKX-BakedShader-1.png") << "x";

    Journal journal;
    FakeClient render("A", journal, true);
    ASSERT_TRUE(render.Lock(RENDERCONTEXT_RENDER));
    EXPECT_TRUE(PurgeCacheFolder());
    // The client could be suspended, yet the purge stops it. FakeClient gives its lock back inside
    // Stop, which is why the context is free afterwards.
    EXPECT_EQ(journal, (Journal{"A:OnLocked", "A:Stop"}));
    EXPECT_FALSE(std::filesystem::exists(dir / "LWKX-BakedShader-1.png"));
    EXPECT_FALSE(IsRenderContextLocked());

    std::ofstream(dir / "LWKX-BakedShader-2.png") << "x";
    ExclusiveRenderContextClient pick;
    Int64 token = LockRenderContext(&pick, RENDERCONTEXT_UTILITY, nullptr);
    ASSERT_NE(token, -1);
    // With an exclusive holder the purge returns false and leaves the files alone instead of
    // stopping it.
    EXPECT_FALSE(PurgeCacheFolder());
    EXPECT_TRUE(std::filesystem::exists(dir / "LWKX-BakedShader-2.png"));
    // Released by hand before pick goes out of scope, since the lock was taken with its address.
    UnlockRenderContext(token);
}

TEST_F(CacheFoldersTest, CacheFolderThatDoesNotExpandLeavesNothingToPurge)
{
    InitOutsidePluginFolder();
    // Longer than the expansion buffer: the location stays empty instead of "\Textures" at the root.
    std::string folder = (m_profile / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c')).string();
    // Three names of 100 characters make the path longer than 300, while each name alone stays
    // short enough for the file system to create.
    setenv("LORVANE_CACHEPATH", folder.c_str(), 1);
    ApplyCacheSettings();
    // Shows that the core accepted the long path, so the empty location below comes from the
    // plug-in's own expansion.
    ASSERT_EQ(LW_Renderer_GetCachePath().str(), folder);
    SetupPluginCacheLocation();
    EXPECT_EQ(PluginCachePath(), "");
    // An unknown location is a failure, unlike a known folder that does not exist, which counts as
    // purged.
    EXPECT_FALSE(PurgeCacheFolder());
}
