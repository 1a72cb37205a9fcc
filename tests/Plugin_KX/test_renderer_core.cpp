/*
 * Tests the start and stop of the renderer core. InitRendererCore appends its report to a caller's
 * text buffer and returns whether the core came up, so the tests compare that text with the state
 * left in the core, on disk and in the host. The fixture must have run Initialise first, because
 * the module path kept there decides where core data is looked for. The LWTest_ calls make the
 * core fail in a chosen way, and have to come before the call under test.
 */
#include "support/PluginFixture.h"

#include "PluginMessage.h"
#include "RendererCore.h"

#include <lw/lwcore.h>

#include <cstring>

class RendererCoreTest : public PluginFixture {
protected:
    // A failed assertion here skips the test body, though TearDown still runs.
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1); // keeps the module path
        // InitRendererCore writes after the text already in the buffer, so the buffer must begin
        // as an empty string.
        std::memset(m_buffer, 0, sizeof(m_buffer));
    }
    void TearDown() override
    {
        // Also runs after a failed InitRendererCore and after tests that have shut down
        // themselves, so ShutdownRendererCore must accept a core that is not up.
        ShutdownRendererCore();
        PluginFixture::TearDown();
    }

    // A plug-in folder with resources but without the core inside it.
    HostPath BareModule()
    {
        // Only the folders are created. No file is written at the returned module path.
        auto folder = m_profile / "bare";
        std::filesystem::create_directories(folder / "res");
        return HostPath(HostString((folder / "lorvane4kx.so").string().c_str()));
    }

    char m_buffer[4096];
};

TEST_F(RendererCoreTest, CoreInsidePluginFolderUsesLocalDataBelowProfile)
{
    ASSERT_TRUE(InitRendererCore(m_buffer, sizeof(m_buffer))) << m_buffer;
    EXPECT_TRUE(GetCacheLocationMode());
    // The local path is joined with a backslash, and the text checks need that exact spelling. The
    // folder on disk is checked separately through a native path.
    std::string expectedLocal = m_profile.string() + "\\Lorvane";
    std::string text = m_buffer;
    EXPECT_NE(text.find("Plugin path: " + std::string(LW_TEST_PLUGIN_DIR) + "/lorvane4kx.so\n"), std::string::npos);
    EXPECT_NE(text.find("Local data path: " + expectedLocal + "\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Core data path: " + std::string(LW_TEST_PLUGIN_DIR) + "/core\n"), std::string::npos) << text;
    // The window reads the shipped LUTs and presets through Qt, below the path as the core has it.
    const std::string coreData = LW_Renderer_GetCoreDataPath().str();
    EXPECT_EQ(coreData.find('\\'), std::string::npos) << coreData;
    EXPECT_TRUE(std::filesystem::is_regular_file(coreData + "/Data/LUT/Tovrik_Advantix_100.cube")) << coreData;
    EXPECT_TRUE(std::filesystem::is_directory(m_profile / "Lorvane"));
    LWString cache;
    ASSERT_TRUE(LW_Renderer_GetPreferenceValue("CacheFolder", cache));
    EXPECT_EQ(cache.str(), expectedLocal + "\\Cache");
    EXPECT_EQ(LW_Renderer_GetPreferencesFilePath().str(), expectedLocal + "\\preferences.xml");
    EXPECT_TRUE(LW_Renderer_IsInitialised());
    EXPECT_EQ(LWTest_SinkCount(), 1);
    EXPECT_TRUE(IsHostLoggerRegistered());
    // The plug-in's library folder joins the host's module search paths.
    auto paths = host().GetModuleSearchPaths();
    ASSERT_FALSE(paths.empty());
    EXPECT_EQ(paths.back().GetString().ToUtf8(), std::string(LW_TEST_PLUGIN_DIR) + "/libs/win64");
}

// The local cache folder is the first start's default: a folder the user chose on the preference
// page is kept by every later start.
TEST_F(RendererCoreTest, ALaterStartKeepsTheChosenCacheFolder)
{
    ASSERT_TRUE(InitRendererCore(m_buffer, sizeof(m_buffer))) << m_buffer;
    const std::string chosen = (m_profile / "chosen-cache").string();
    ASSERT_TRUE(LW_Renderer_SetPreferenceValue("CacheFolder", chosen.c_str(), true));
    ShutdownRendererCore();
    // Without this the second report would be added behind the first.
    std::memset(m_buffer, 0, sizeof(m_buffer));
    ASSERT_TRUE(InitRendererCore(m_buffer, sizeof(m_buffer))) << m_buffer;
    LWString cache;
    ASSERT_TRUE(LW_Renderer_GetPreferenceValue("CacheFolder", cache));
    EXPECT_EQ(cache.str(), chosen);
    EXPECT_EQ(LW_Renderer_GetCachePath().str(), chosen);
}

TEST_F(RendererCoreTest, IncompatibleCoreStopsBeforeAnythingElse)
{
    LWTest_SetAPIVersion(3499);
    EXPECT_FALSE(InitRendererCore(m_buffer, sizeof(m_buffer)));
    // The whole buffer is compared, so not even a path line may be written before the version
    // check.
    EXPECT_STREQ(m_buffer, "Incompatible API Detected. Expected 3500 Found 3499\n");
    EXPECT_EQ(LWTest_SinkCount(), 0);
    EXPECT_FALSE(LW_Renderer_IsInitialised());
}

TEST_F(RendererCoreTest, MissingCoreDataIsAnInstallationError)
{
    End(); // initialise again with a plug-in folder that has no core inside
    HostPath bare = BareModule();
    ASSERT_EQ(Initialise(&bare), 1);
    // The default location must be missing too, otherwise the core could fall back to it and
    // start.
    LWTest_SetDefaultCoreDataPath((m_profile / "nowhere").string());
    EXPECT_FALSE(InitRendererCore(m_buffer, sizeof(m_buffer)));
    EXPECT_FALSE(GetCacheLocationMode());
    std::string text = m_buffer;
    EXPECT_NE(text.find("Core data path: " + (m_profile / "nowhere").string() + "\n"), std::string::npos) << text;
    EXPECT_GE(text.size(), strlen("Installation error. Renderer core data missing\n"));
    // The error has to be the very last text, after the paths that were tried.
    EXPECT_EQ(text.substr(text.size() - strlen("Installation error. Renderer core data missing\n")),
              "Installation error. Renderer core data missing\n");
    // The core's defaults were kept: no local data folder below the profile, no cache folder set.
    EXPECT_FALSE(std::filesystem::exists(m_profile / "Lorvane"));
    LWString cache;
    EXPECT_FALSE(LW_Renderer_GetPreferenceValue("CacheFolder", cache));
}

TEST_F(RendererCoreTest, NearlyFullBufferKeepsEarlierLines)
{
    // The filler takes 4076 of 4096 bytes. The 20 left hold 19 characters of the message, up to
    // "Incompatible API De", and the terminator, giving a length of 4095.
    std::string filler(4096 - 20, 'x');
    std::memcpy(m_buffer, filler.data(), filler.size());
    LWTest_SetAPIVersion(1);
    EXPECT_FALSE(InitRendererCore(m_buffer, sizeof(m_buffer)));
    EXPECT_EQ(std::strlen(m_buffer), 4095u);
    EXPECT_EQ(std::string(m_buffer + filler.size()), std::string("Incompatible API Detected").substr(0, 19));
}

TEST_F(RendererCoreTest, CoreInitFailureIsLogged)
{
    ASSERT_TRUE(RegisterHooks()); // the error line travels through the main-thread queue
    LWTest_SetInitFails(true);
    EXPECT_FALSE(InitRendererCore(m_buffer, sizeof(m_buffer)));
    // Until the queue is processed the error line has not reached the console.
    ProcessMainThreadQueue();
    EXPECT_NE(host().ConsoleText().find("Lorvane Error: Could not Initialize Renderer"), std::string::npos)
        << host().ConsoleText();
}

TEST_F(RendererCoreTest, ShutdownReportsCoreExceptionsAndGoesOn)
{
    ASSERT_TRUE(InitRendererCore(m_buffer, sizeof(m_buffer)));
    ASSERT_TRUE(EnsureRendererSession());
    LWTest_SetShutdownThrows(true);
    // Drops the start-up output, so that index 0 is the first line written by the shutdown.
    host().ClearConsole();
    ShutdownRendererCore();
    auto lines = ConsoleTexts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Lorvane: Exception during renderer shutdown log shutdown failed");
    EXPECT_EQ(lines[1].rfind("Lorvane: Version: 3.5.0 ", 0), 0u);
    EXPECT_NE(lines[1].find(" Session: "), std::string::npos);
    EXPECT_FALSE(IsRendererReady());
    EXPECT_FALSE(IsHostLoggerRegistered());
    EXPECT_FALSE(GetCoreLogSink()->IsInteractive());
    // TearDown calls ShutdownRendererCore once more, and that call must not throw.
    LWTest_SetShutdownThrows(false);
}
