// The stand-ins' own contracts that the plug-in relies on.
#include <gtest/gtest.h>

#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>
#include <win/winport.h>

#include <cstdlib>
#include <filesystem>

// Checks the ported Windows string calls, the core's preferences, log and tag stripping, and the
// host's registries for plug-ins and libraries. The core and the host keep global state, so the
// tests that change it reset it at their start and end and do not depend on the order they run in.
TEST(WinPort, ExpandsSetVariablesAndKeepsUnsetOnes)
{
    setenv("LWKX_TEST_VAR", "C:\\tex", 1);
    unsetenv("LWKX_TEST_UNSET");
    std::u16string in = win::Utf8ToUtf16("%LWKX_TEST_VAR%\\a.png;%LWKX_TEST_UNSET%\\b;100%");
    win::WCHAR out[260];
    uint32_t n = win::ExpandEnvironmentStringsW(in.c_str(), out, 260);
    std::string text = win::Utf16ToUtf8(std::u16string(out));
    EXPECT_EQ(text, "C:\\tex\\a.png;%LWKX_TEST_UNSET%\\b;100%");
    // The result counts the terminating null. The text is plain ASCII, so its UTF-8 length equals
    // its UTF-16 length.
    EXPECT_EQ(n, text.size() + 1);
    // Too small a buffer: the needed size comes back, nothing is written.
    win::WCHAR small[4] = {u'x', 0, 0, 0};
    EXPECT_EQ(win::ExpandEnvironmentStringsW(in.c_str(), small, 4), n);
    EXPECT_EQ(small[0], u'x');
    unsetenv("LWKX_TEST_VAR");
}

TEST(WinPort, Utf8RoundTripThroughUtf16)
{
    std::string s = "Lorvane \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xA8";
    EXPECT_EQ(win::Utf16ToUtf8(win::Utf8ToUtf16(s)), s);
    // Eight units for the first word and its space, three for the accented word, one space and two
    // for the emoji.
    EXPECT_EQ(win::Utf8ToUtf16(s).size(), 14u); // the emoji takes a surrogate pair
}

TEST(CorePreferences, SavedValuesSurviveReload)
{
    LWTest_Reset();
    // The process id keeps the folders of runs going on at the same time apart.
    auto file = std::filesystem::temp_directory_path() / ("lwkx-prefs-" + std::to_string(getpid())) / "preferences.xml";
    std::filesystem::remove_all(file.parent_path());
    LW_Renderer_SetPreferencesFilePath(LWString(file.string()));
    ASSERT_TRUE(LW_Renderer_SetPreferenceValue("CacheFolder", "D:\\cache", true));
    ASSERT_TRUE(LW_Renderer_SetPreferenceValue("TextureCacheBudgetGB", 6, true));
    // The last argument decides whether the value is written to the file; this one must be gone
    // after the reload.
    ASSERT_TRUE(LW_Renderer_SetPreferenceValue("NotSaved", 1, false));

    // Clears the values held in memory, so whatever is read below came from the file. The path has
    // to be set again.
    LWTest_Reset();
    LW_Renderer_SetPreferencesFilePath(LWString(file.string()));
    LWString folder;
    int budget = 0;
    ASSERT_TRUE(LW_Renderer_GetPreferenceValue("CacheFolder", folder));
    EXPECT_EQ(folder.str(), "D:\\cache");
    ASSERT_TRUE(LW_Renderer_GetPreferenceValue("TextureCacheBudgetGB", budget));
    EXPECT_EQ(budget, 6);
    EXPECT_EQ(LW_Renderer_GetPreferenceType("TextureCacheBudgetGB"), LW_PREFTYPE_INT);
    EXPECT_EQ(LW_Renderer_GetPreferenceType("CacheFolder"), LW_PREFTYPE_STRING);
    EXPECT_EQ(LW_Renderer_GetPreferenceType("NotSaved"), LW_PREFTYPE_NONE);
    std::filesystem::remove_all(file.parent_path());
    LWTest_Reset();
}

// A preference stored as text is read as a number only when it is one whole number in range.
TEST(CorePreferences, TextReadAsANumberMustBeAWholeNumberInRange)
{
    LWTest_Reset();
    const struct {
        const char* text;
        bool ok;
        // 4294967297 is 2^32 + 1 and would become 1 if cut to 32 bits; 2147483648 is one more than
        // the largest int.
        int value;
    } cases[] = {{"6", true, 6}, {" -3 ", true, -3}, {"4294967297", false, 0}, {"2147483648", false, 0},
                 {"12GB", false, 0}, {"", false, 0}, {"0x10", false, 0}};
    for (const auto& c : cases) {
        ASSERT_TRUE(LW_Renderer_SetPreferenceValue("Budget", c.text, false)) << c.text;
        // A value no case expects, so a refused read can be seen to leave the output untouched.
        int value = -99;
        EXPECT_EQ(LW_Renderer_GetPreferenceValue("Budget", value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;
    }
    LWTest_Reset();
}

TEST(CoreLog, SinksReceiveLinesUpToTheReportingLevelUnlessMuted)
{
    LWTest_Reset();
    struct Sink : LWLogSink {
        std::vector<std::pair<int, std::string>> lines;
        void Output(int level, const char* text) override { lines.emplace_back(level, text); }
    } sink;
    LW_Log_AddSink(&sink);
    LW_Log(LW_LOG_INFO, "value %d", 7);
    LW_Log_SetReportingLevel(LW_LOG_WARNING);
    LW_Log(LW_LOG_INFO, "dropped");
    LW_Log(LW_LOG_ERROR, "kept");
    LW_Log_Mute();
    LW_Log(LW_LOG_ERROR, "muted");
    LW_Log_Unmute();
    // Only the first line and "kept" arrive: one line was below the level and one was muted.
    ASSERT_EQ(sink.lines.size(), 2u);
    EXPECT_EQ(sink.lines[0], (std::pair<int, std::string>{LW_LOG_INFO, "value 7"}));
    EXPECT_EQ(sink.lines[1].second, "kept");
    LWTest_Reset();
}

TEST(CoreLog, StripHtmlTagsKeepsTextAndComparisons)
{
    EXPECT_EQ(LW_Utility_StripHTMLTags("<b>Error</b> in <font color=\"red\">mesh</font>").str(), "Error in mesh");
    // A "<" followed by a space opens no tag and stays, while the entity is decoded.
    EXPECT_EQ(LW_Utility_StripHTMLTags("a < b &amp; c").str(), "a < b & c");
}

TEST(HostRuntime, RefusedIdsAndDuplicateIdsAreNotRegistered)
{
    kxhost::HostRuntime& host = kxhost::Runtime();
    host.Reset();
    host.RefuseRegistration(42);
    PluginRegistration reg;
    reg.id = 42;
    EXPECT_FALSE(host.RegisterPlugin(reg));
    reg.id = 43;
    EXPECT_TRUE(host.RegisterPlugin(reg));
    // The same registration again; the id is now taken.
    EXPECT_FALSE(host.RegisterPlugin(reg));
    ASSERT_EQ(host.Registered().size(), 1u);
    EXPECT_EQ(host.Registered()[0].id, 43);
    host.Reset();
}

TEST(HostRuntime, LibrariesAnswerOnlyWhenLargeEnough)
{
    kxhost::HostRuntime& host = kxhost::Runtime();
    host.Reset();
    // Aligned because the table's start is read as Int32 values below.
    alignas(8) unsigned char table[64] = {};
    ASSERT_TRUE(host.InstallLibrary(777, 3, table, 64));
    // Installing wrote the second argument, 3, and the size, 64, into the table's first two
    // integers.
    EXPECT_EQ(reinterpret_cast<Int32*>(table)[0], 3);
    EXPECT_EQ(reinterpret_cast<Int32*>(table)[1], 64);
    EXPECT_EQ(host.LookupLibrary(777, 64), table);
    // One byte more than the installed 64 is refused.
    EXPECT_EQ(host.LookupLibrary(777, 65), nullptr);
    EXPECT_EQ(host.LookupLibrary(778, 0), nullptr);
    host.Reset();
}
