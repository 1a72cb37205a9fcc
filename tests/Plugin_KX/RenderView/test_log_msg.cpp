// The log message record: its own copy of the text, reuse of the array for a text of the same
// size, and the comparison that tells a new message from the last one.
#include "RenderView/LWLogMsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The date is fixed, so two records from this function differ only by the text and level passed or
// by what a case changes afterwards.
LWLogMsg Message(const char* text = "Shader failed", int32_t level = 2)
{
    return LWLogMsg(level, text, 2026, 12, 16, 12, 30, 45);
}

TEST(LWLogMsg, Comparison)
{
    struct Case {
        const char* what;
        // Applied to one of two equal records; unequal says whether the result must then differ
        // from the untouched one.
        std::function<void(LWLogMsg&)> change;
        bool unequal;
    };
    const std::vector<Case> cases = {
        {"nothing", [](LWLogMsg&) {}, false},
        {"one character", [](LWLogMsg& m) { m = Message("Shader failEd"); }, true},
        {"a longer text", [](LWLogMsg& m) { m = Message("Shader failed!"); }, true},
        {"the level", [](LWLogMsg& m) { m.level = 1; }, true},
        {"the year", [](LWLogMsg& m) { m.year = 2025; }, true},
        {"the month", [](LWLogMsg& m) { m.month = 11; }, true},
        {"the day", [](LWLogMsg& m) { m.day = 15; }, true},
        {"the hour", [](LWLogMsg& m) { m.hour = 13; }, true},
        {"the minute", [](LWLogMsg& m) { m.minute = 31; }, true},
        {"the second", [](LWLogMsg& m) { m.second = 46; }, true},
        {"a null text given to Set keeps the text", [](LWLogMsg& m) { m.Set(2, nullptr, 2026, 12, 16, 12, 30, 45); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const LWLogMsg base = Message();
        // Built separately from base, so the "nothing" case holds only if texts are compared by
        // content and not by array address.
        LWLogMsg other = Message();
        c.change(other);
        EXPECT_EQ(base != other, c.unequal);
        EXPECT_EQ(other != base, c.unequal);
        EXPECT_EQ(base == other, !c.unequal);
    }

    // A null text is stored as the empty text.
    EXPECT_FALSE(Message(nullptr) != Message(""));
    EXPECT_STREQ(Message(nullptr).Text(), "");
    // The size counts the terminating zero, so the empty text has size 1.
    EXPECT_EQ(Message(nullptr).TextSize(), 1u);
}

TEST(LWLogMsg, OwnsItsTextAndReusesTheArrayForTheSameSize)
{
    char source[] = "Render started";
    LWLogMsg msg(3, source, 2026, 1, 2, 3, 4, 5);
    source[0] = 'X';
    EXPECT_STREQ(msg.Text(), "Render started") << "the record keeps its own copy";
    EXPECT_EQ(msg.TextSize(), sizeof(source));

    // Kept to compare addresses: both texts have 14 characters, 15 bytes with the terminator. It
    // must not be read after the longer text is set below.
    const char* array = msg.Text();
    msg.Set(2, "Render stopped", 2027, 6, 7, 8, 9, 10);
    EXPECT_EQ(msg.Text(), array) << "same size: the array is reused";
    EXPECT_STREQ(msg.Text(), "Render stopped");
    EXPECT_EQ(msg.level, 2);
    EXPECT_EQ(msg.year, 2027);
    EXPECT_EQ(msg.second, 10);

    msg.Set(1, "Out of memory on the device", 2027, 6, 7, 8, 9, 11);
    EXPECT_STREQ(msg.Text(), "Out of memory on the device");
    EXPECT_EQ(msg.TextSize(), std::strlen("Out of memory on the device") + 1);

    // A null text leaves the text alone, but the level and date are still taken over.
    msg.Set(3, nullptr, 2028, 1, 1, 0, 0, 0);
    EXPECT_STREQ(msg.Text(), "Out of memory on the device");
    EXPECT_EQ(msg.level, 3);
    EXPECT_EQ(msg.year, 2028);

    // The argument points into the record's own array, so Set must not release or overwrite that
    // array before it has read the text.
    msg.Set(3, msg.Text(), 2028, 1, 1, 0, 0, 0);
    EXPECT_STREQ(msg.Text(), "Out of memory on the device") << "its own text";

    // Assignment: the same length reuses the target's array, another length replaces it.
    LWLogMsg target = Message("Scene: 12 lights");
    const char* targetArray = target.Text();
    // Both texts have 16 characters, and the level is 1 instead of 2, so the comparison after the
    // assignment also shows that the level was copied.
    const LWLogMsg same = Message("Scene: 99 lights", 1);
    target = same;
    EXPECT_EQ(target.Text(), targetArray);
    EXPECT_FALSE(target != same);
    target = msg;
    EXPECT_FALSE(target != msg);
    EXPECT_NE(target.Text(), msg.Text());

    // The copy must have an array of its own; a shared one would let a later Set on one record
    // change the other.
    const LWLogMsg copy(msg);
    EXPECT_FALSE(copy != msg);
    EXPECT_NE(copy.Text(), msg.Text());
}

} // namespace
