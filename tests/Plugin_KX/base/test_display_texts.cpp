#include "base/DisplayTexts.h"

#include <gtest/gtest.h>

TEST(DisplayTexts, FormatDuration)
{
    const struct {
        double ms;
        bool hours, millis;
        const char* text;
    } cases[] = {
        {61234.0, false, true, "01:01.234"},
        {62 * 60000.0 + 5000.0, false, true, "62:05.000"},
        {3723004.0, true, true, "01:02:03.004"},
        {61400.0, false, false, "01:01"},
        {0.0, false, true, "00:00.000"},
        {-5.0, false, true, "00:00.000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatDuration(c.ms, c.hours, c.millis), c.text) << c.ms;
}

TEST(DisplayTexts, PrettifyName)
{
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
