/*
 * Pins the exact strings that the display helpers produce, by tables of inputs and expected text
 * or by single calls. Negative time, null names and out-of-range projection numbers are among the
 * inputs, so their fallback results are fixed too.
 */
#include "base/DisplayTexts.h"

#include <gtest/gtest.h>

TEST(DisplayTexts, FormatDuration)
{
    // With hours off, minutes run past 59: 3725000 ms gives 62:05.000. With millis off, rounding
    // comes before the split into fields, so 119700 ms becomes 120 s and 02:00.
    const struct {
        double ms;
        bool hours, millis;
        const char* text;
    } cases[] = {
        {61234.0, false, true, "01:01.234"},
        {62 * 60000.0 + 5000.0, false, true, "62:05.000"},
        {3723004.0, true, true, "01:02:03.004"},
        {61400.0, false, false, "01:01"},
        // The last half second of a minute rounds into the next minute.
        {59600.0, false, false, "01:00"},
        {3600000.0 - 300.0, true, false, "01:00:00"},
        {119700.0, false, false, "02:00"},
        {0.0, false, true, "00:00.000"},
        {-5.0, false, true, "00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.ms, c.hours, c.millis), c.text) << c.ms;
}

TEST(DisplayTexts, PrettifyName)
{
    // A digit stands as its own word, a capital right after another gets no space, and each
    // leading underscore turns into a space.
    const struct {
        const char* identifier;
        const char* label;
    } cases[] = {
        {"motion_blur", "Motion Blur"}, {"rgb2hsv", "Rgb 2 Hsv"},        {"myVariableName2D", "My Variable Name 2 D"},
        {"__init", "  Init"},           {"ABc", "ABc"},                  {"diffuse color", "Diffuse Color"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrettifyName(c.identifier), c.label) << c.identifier;
    EXPECT_EQ(PrettifyName(nullptr), "");
}

TEST(DisplayTexts, ElapsedProjectionsNumbersAndHash)
{
    EXPECT_EQ(FormatElapsed(1500.0), "1.50s");
    EXPECT_EQ(FormatElapsed(61000.0), "1m:1s");
    EXPECT_EQ(FormatElapsed(3661000.0), "1h:1m:1s");
    EXPECT_EQ(FormatElapsed(0.0), "0.00s");

    EXPECT_STREQ(TextureProjectionName(0), "spherical");
    EXPECT_STREQ(TextureProjectionName(8), "cameramap");
    EXPECT_STREQ(TextureProjectionName(9), "unknown");
    EXPECT_STREQ(TextureProjectionName(-1), "unknown");

    std::string text = "key ";
    // Appending 0 adds one digit to the 20 of 2^64 - 1.
    AppendU64(text, 18446744073709551615ull);
    AppendU64(text, 0);
    EXPECT_EQ(text, "key 184467440737095516150");

    EXPECT_EQ(HashUInt32(0), 3232319850u);
    EXPECT_EQ(HashUInt32(1), 663891101u);
}
