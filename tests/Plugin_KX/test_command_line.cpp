/*
 * Checks the two passes that ParseCommandLine makes over the argument array. With the flags true,
 * false it applies the options to the plug-in's settings and leaves the array alone; with false,
 * true it sets the plug-in's own entries to null so that they are taken out of the array. The
 * settings outlive a single call, so results are read back through getters and reset between
 * cases.
 */
#include "support/PluginFixture.h"

#include <vector>

namespace {

// Owns the strings and hands out writable pointers to them, as argv does. The pointers aim into
// store, so store must not change after construction, and a copied Args would still point into the
// original.
struct Args {
    std::vector<std::string> store;
    std::vector<char*> ptrs;
    explicit Args(std::initializer_list<const char*> list) : store(list.begin(), list.end())
    {
        for (auto& s : store)
            ptrs.push_back(s.data());
    }
    Int32 argc() { return Int32(ptrs.size()); }
    char** argv() { return ptrs.data(); }
};

} // namespace

class CommandLineTest : public PluginFixture {};

TEST_F(CommandLineTest, ApplyPassSettings)
{
    // One command line and the state expected after applying it. An unknown level such as "trace"
    // answers false when it stands alone, but true once another option on the same line is
    // accepted.
    struct Case {
        std::initializer_list<const char*> args;
        bool answer;
        std::vector<Int32> ordinals;
        Int32 logLevel;
        bool fastVram;
    } cases[] = {
        {{"-lorvane-device", "1", "-lorvane-gpu", "0"}, true, {1, 0}, 0, true},
        {{"-lorvane-log-console", "DEBUG"}, true, {}, 5, true},
        {{"-lorvane-log-console", "Max"}, true, {}, 8, true},
        {{"-lorvane-log-console", "trace"}, false, {}, 0, true},
        {{"-lorvane-log-console", "trace", "-lorvane-device", "0"}, true, {0}, 0, true},
        {{"-lorvane-log-console"}, true, {}, 0, true},
        {{"-lorvane-cache-vram", "0"}, true, {}, 0, false},
        {{"-lorvane-cache-vram", "2"}, true, {}, 0, false},
        {{"-lorvane-cache-vram", "-1"}, true, {}, 0, true},
        {{"-Lorvane-device", "3"}, true, {}, 0, true},
        {{"-lorvane-device", "abc"}, true, {0}, 0, true},
        {{"-lorvane-device", "-2"}, true, {}, 0, true},
    };
    for (auto& c : cases) {
        // Ordinals and levels would otherwise carry over from the previous row.
        ResetSettings();
        Args a(c.args);
        EXPECT_EQ(ParseCommandLine(a.argc(), a.argv(), true, false), c.answer) << a.store[0];
        EXPECT_EQ(GetExplicitGPUOrdinals(), c.ordinals) << a.store[0];
        EXPECT_EQ(GetConsoleLogLevel(), c.logLevel) << a.store[0];
        EXPECT_EQ(GetFastVRAMUpdates(), c.fastVram) << a.store[0];
        for (size_t i = 0; i < a.ptrs.size(); ++i)
            EXPECT_NE(a.ptrs[i], nullptr) << "apply pass must not consume";
    }
}

TEST_F(CommandLineTest, AtMostFifteenOrdinalsAreKept)
{
    std::vector<std::string> store;
    for (int i = 0; i < 17; ++i) {
        store.push_back("-lorvane-device");
        store.push_back(std::to_string(i));
    }
    // Pointers are collected only after store is complete, since growing it could move the
    // strings.
    std::vector<char*> argv;
    for (auto& s : store)
        argv.push_back(s.data());
    EXPECT_TRUE(ParseCommandLine(Int32(argv.size()), argv.data(), true, false));
    auto ordinals = GetExplicitGPUOrdinals();
    // Of the ordinals 0 to 16 the first fifteen are kept and later ones dropped, so the last one
    // is 14.
    ASSERT_EQ(ordinals.size(), 15u);
    EXPECT_EQ(ordinals.back(), 14);
}

TEST_F(CommandLineTest, ConsumePassBlanksOnlyThePluginsOptions)
{
    Args a({"-lorvane-device", "2", "scene.kxd", "-lorvane-log-console", "bogus", "-help", "-lorvane-pfxgpu-disable",
            "-lorvane-log-console"});
    ParseCommandLine(a.argc(), a.argv(), false, true);
    std::vector<bool> blank;
    for (char* p : a.ptrs)
        blank.push_back(p == nullptr);
    // A value is blanked with its option even if it is invalid, like "bogus". The scene file and
    // -help stay for others, and so does the final -lorvane-log-console, which has no value after
    // it.
    EXPECT_EQ(blank, (std::vector<bool>{true, true, false, true, true, false, true, false}));
    EXPECT_FALSE(GetPostEffectsCommandLineFlag());
    EXPECT_EQ(GetConsoleLogLevel(), 0);
    EXPECT_TRUE(host().Console().empty()); // the consume pass prints nothing, not even the help
}

TEST_F(CommandLineTest, HelpPrintsFourLinesWhenApplied)
{
    kx::AttachHost(host().Table());
    Args a({"-help"});
    EXPECT_TRUE(ParseCommandLine(a.argc(), a.argv(), true, false));
    auto lines = ConsoleTexts();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Lorvane Options:");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // rest of the line open.
    EXPECT_EQ(lines[1].rfind("-lorvane-device <ID>          ... Select a specific compute device", 0), 0u);
    EXPECT_EQ(lines[2].rfind("-lorvane-log-console <Level>  ... Output log messages", 0), 0u);
    EXPECT_EQ(lines[3], "");
    EXPECT_NE(a.ptrs[0], nullptr);
}

TEST_F(CommandLineTest, NullEntriesAreSkipped)
{
    Args a({"-lorvane-device", "4"});
    // A null entry is what the consume pass leaves behind. argc() counts it too, so the option
    // that follows is still reached.
    a.ptrs.insert(a.ptrs.begin(), nullptr);
    EXPECT_TRUE(ParseCommandLine(a.argc(), a.argv(), true, false));
    EXPECT_EQ(GetExplicitGPUOrdinals(), std::vector<Int32>{4});
}
