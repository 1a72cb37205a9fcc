/*
 * Checks the small helpers for text, numbers, URLs, environment variables and checksums by
 * comparing results with fixed values. Most need no plug-in and run as plain tests. The checksum
 * and resource tests use the plug-in fixture, because those helpers go through a host library or
 * the plug-in's loaded strings.
 */
#include "support/PluginFixture.h"

#include "base/Utils.h"

#include <cstdlib>

using UtilsTest = PluginFixture;

TEST(Utils, HostStringConversionsRoundTripUtf8)
{
    std::string text = "Würfel \xE2\x80\x94 mesh";
    HostString h = StdToHostString(text);
    // The length counts characters and not UTF-8 bytes: "ü" takes two bytes and the dash three, so
    // 16 bytes make 13 characters.
    EXPECT_EQ(h.GetLength(), 13);
    EXPECT_EQ(HostToStdString(h), text);
    EXPECT_EQ(HostToStdString(HostString()), "");
    EXPECT_TRUE(HostStringOrder::Less(StdToHostString("ab"), StdToHostString("abc")));
    EXPECT_FALSE(HostStringOrder::Less(StdToHostString("b"), StdToHostString("abc")));
}

// Longer output is cut at 2047 bytes instead of failing, so callers must not pass text that has to
// arrive whole.
TEST(Utils, FormatStdStringKeepsAtMost2047Bytes)
{
    std::string exact(2047, 'a');
    EXPECT_EQ(FormatStdString("%s", exact.c_str()), exact);
    std::string longer(3000, 'b');
    EXPECT_EQ(FormatStdString("%s", longer.c_str()), std::string(2047, 'b'));
    EXPECT_EQ(FormatStdString("%d-%s", 7, "x"), "7-x");
}

TEST(Utils, NumberTexts)
{
    // Zeros are dropped only behind a decimal point, and a point left bare goes too: "100.0"
    // becomes "100", while "100" stays as it is.
    struct {
        const char* in;
        const char* out;
    } zeros[] = {{"1.50000000", "1.5"}, {"2.00000000", "2"}, {"3.", "3"}, {"0.05000000", "0.05"},
                 {"1.25", "1.25"},      {"100.0", "100"},    {"100", "100"}, {"1.0010", "1.001"}};
    for (const auto& c : zeros)
        EXPECT_EQ(TrimTrailingZeros(c.in), c.out) << c.in;

    // The unit is chosen before rounding: one byte below a megabyte is still KB, and 1023.999
    // rounds to 1024.00.
    EXPECT_EQ(FormatByteSize(1048575).ToUtf8(), "1024.00 KB");
    EXPECT_EQ(FormatByteSize(1048576).ToUtf8(), "1.00 MB");
    EXPECT_EQ(FormatByteSize(3ull << 30).ToUtf8(), "3.00 GB");
}

TEST(Utils, TextEditing)
{
    // An empty piece between two separators is kept, but a separator at the very end adds none.
    EXPECT_EQ(SplitString("a\n\nb\n", "\n"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_EQ(SplitString("\na", "\n"), (std::vector<std::string>{"", "a"}));
    EXPECT_TRUE(SplitString("", "\n").empty());

    std::string s = " \t caf\xC3\xA9";
    TrimBlanks(s);
    EXPECT_EQ(s, "caf\xC3\xA9");
    s = " \t \t";
    TrimBlanks(s);
    EXPECT_EQ(s, "");
    s = "xxaxx";
    TrimChar(s, 'x');
    EXPECT_EQ(s, "a");

    s = "banana";
    // Inserted text is not searched again; otherwise replacing "a" with "aa" would never finish.
    ReplaceAllStd(s, "a", "aa");
    EXPECT_EQ(s, "baanaanaa");
    // Matches do not overlap, so "aaaa" holds two and not three.
    EXPECT_EQ(CountOccurrences("aaaa", "aa"), 2u);
    s = "MiXeD";
    ToLowerInPlace(s);
    EXPECT_EQ(s, "mixed");

    HostString h = StdToHostString("banana");
    ReplaceAll(h, StdToHostString("a"), StdToHostString("aa"));
    EXPECT_EQ(h.ToUtf8(), "baanaanaa");
    HostString tex = StdToHostString("wood.<udim>.png / wood.<UDim>.exr");
    ReplaceAllIgnoreCase(tex, StdToHostString("<UDIM>"), StdToHostString("1001"));
    EXPECT_EQ(tex.ToUtf8(), "wood.1001.png / wood.1001.exr");
    HostString padded = StdToHostString("  x y  ");
    TrimString(padded, U' ');
    EXPECT_EQ(padded.ToUtf8(), "x y");
}

TEST(Utils, UrlsAndEnvironment)
{
    EXPECT_TRUE(UrlToString(Url()).IsEmpty());
    Url file = StringToUrl(StdToHostString("D:\\tex\\a.png"));
    EXPECT_EQ(UrlToString(file).ToUtf8(), "D:\\tex\\a.png");
    EXPECT_EQ(UrlToString(Url(HostString("http"), HostString("example.org/a"))).ToUtf8(), "http://example.org/a");
    EXPECT_TRUE(StringToUrl(HostString()).IsEmpty());

    setenv("LWKX_CACHE_TEST", "/var/cache", 1);
    EXPECT_EQ(ExpandEnvVars("%LWKX_CACHE_TEST%\\Lorvane"), "/var/cache\\Lorvane");
    // An unset variable stays in the text as written, percent signs included.
    EXPECT_EQ(ExpandEnvVars("%LWKX_NOT_SET_ANYWHERE%\\x"), "%LWKX_NOT_SET_ANYWHERE%\\x");
    // Over-long text gives an empty result and is not cut, unlike FormatStdString.
    EXPECT_EQ(ExpandEnvVars(std::string(300, 'a')), "");
    unsetenv("LWKX_CACHE_TEST");
}

TEST_F(UtilsTest, ChecksumsChainThroughTheHostService)
{
    // With no data the seed comes back unchanged, which lets a chain pass through empty parts.
    EXPECT_EQ(HashBytes(nullptr, 10, 77), 77u);
    EXPECT_EQ(HashBytes("abc", 0, 77), 77u);
    uint32_t whole = HashStdString("abcdef", 0);
    // The checksum of "abc" seeds the one of "def", and the result equals hashing "abcdef" in one
    // go.
    EXPECT_EQ(HashStdString("def", HashStdString("abc", 0)), whole);
    EXPECT_EQ(HashHostString(StdToHostString("abcdef"), 0), whole);
    EXPECT_NE(HashStdString("abcdeg", 0), whole);
    EXPECT_EQ(HashStdString("123456789", 0), 0xCBF43926u); // CRC-32 check value
    EXPECT_NE(HashIdPair(1, 2, 0), HashIdPair(2, 1, 0));
    host().RemoveLibrary(LIBRARY_CHECKSUM);
    EXPECT_EQ(HashStdString("abc", 5), 0u);
    // Without the host library real data gives 0, but empty data still returns the seed because it
    // needs no library.
    EXPECT_EQ(HashStdString("", 5), 5u);
}

TEST_F(UtilsTest, ResourceTextsComeFromThePluginsStrings)
{
    ASSERT_EQ(Initialise(), 1);
    ASSERT_EQ(Message(1), 1);
    EXPECT_EQ(GetResourceText(1).ToUtf8(), "Lorvane");
    EXPECT_TRUE(GetResourceText(999999).IsEmpty());
}
