/*
 * Keeps one log message as plain fields plus a private copy of its text in a heap array. The
 * constructors, assignment and Set all route the text through AssignText, which alone allocates
 * and records the size. As each constructor stores at least a terminator, the array exists for the
 * record's whole life.
 */
#include "RenderView/LWLogMsg.h"

#include <cstring>

LWLogMsg::LWLogMsg(int32_t level_, const char* text, int32_t year_, int32_t month_, int32_t day_, int32_t hour_,
                   int32_t minute_, int32_t second_)
    : level(level_), year(year_), month(month_), day(day_), hour(hour_), minute(minute_), second(second_)
{
    if (!text)
        text = "";
    // The extra byte stores the terminator, so a null text ends as a one-byte array.
    AssignText(text, std::strlen(text) + 1);
}

LWLogMsg::LWLogMsg(const LWLogMsg& other)
    : level(other.level), year(other.year), month(other.month), day(other.day), hour(other.hour),
      minute(other.minute), second(other.second)
{
    AssignText(other.m_text ? other.m_text.get() : "", other.m_text ? other.m_textSize : 1);
}

LWLogMsg& LWLogMsg::operator=(const LWLogMsg& other)
{
    if (this == &other)
        return *this;
    level = other.level;
    if (other.m_text)
        AssignText(other.m_text.get(), other.m_textSize);
    year = other.year;
    month = other.month;
    day = other.day;
    hour = other.hour;
    minute = other.minute;
    second = other.second;
    return *this;
}

void LWLogMsg::Set(int32_t level_, const char* text, int32_t year_, int32_t month_, int32_t day_, int32_t hour_,
                   int32_t minute_, int32_t second_)
{
    level = level_;
    if (text)
        AssignText(text, std::strlen(text) + 1);
    year = year_;
    month = month_;
    day = day_;
    hour = hour_;
    minute = minute_;
    second = second_;
}

void LWLogMsg::AssignText(const char* text, size_t size)
{
    // A record handed its own Text() arrives with the size it already has, so the array it points
    // into is kept, not freed before the copy.
    if (!m_text || m_textSize != size) {
        m_text = std::make_unique<char[]>(size);
        m_textSize = size;
    }
    // memmove: Set may be handed the record's own text.
    std::memmove(m_text.get(), text, size);
}

bool LWLogMsg::operator!=(const LWLogMsg& other) const
{
    // Equal sizes let memcmp below use one length for both arrays: "abc" (4 bytes) against "abcd"
    // (5) is settled here.
    if (level != other.level || m_textSize != other.m_textSize)
        return true;
    if (m_textSize && std::memcmp(m_text.get(), other.m_text.get(), m_textSize) != 0)
        return true;
    return year != other.year || month != other.month || day != other.day || hour != other.hour ||
           minute != other.minute || second != other.second;
}
