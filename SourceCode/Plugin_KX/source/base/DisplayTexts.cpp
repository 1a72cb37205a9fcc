/*
 * Turns clock readings, durations, indices and identifiers into text, and mixes integers into hash
 * values. The functions share no state and do not call one another. Input outside the expected
 * range ends in a fixed text or in zero, not in an error.
 */
#include "DisplayTexts.h"

#include "Utils.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

HostString FormatDateTime(bool fileNameForm)
{
    // Shown as is when the clock cannot be read.
    std::tm tm{};
    // Years count from 1900 here, so a failed clock read prints 2000-01-01 00:00:00 and not an
    // impossible day zero.
    tm.tm_year = 100;
    tm.tm_mday = 1;
    std::time_t now = std::time(nullptr);
    if (now != std::time_t(-1))
        localtime_r(&now, &tm);
    // Windows allows no colon in a file name, hence the dots in that form.
    const char* format = fileNameForm ? "%04d-%02d-%02d %02d.%02d.%02d" : "%04d-%02d-%02d %02d:%02d:%02d";
    return StdToHostString(FormatStdString(format, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                                           tm.tm_min, tm.tm_sec));
}

std::string FormatDuration(double milliseconds, bool withHours, bool withMillis)
{
    // A negative or unreadable duration shows as zero.
    double ms = (milliseconds > 0.0 && milliseconds < 1e12) ? milliseconds : 0.0;
    // Whole seconds are rounded before the split, so 59.6 s carries into the minute (01:00).
    if (!withMillis)
        ms = std::floor(ms / 1000.0 + 0.5) * 1000.0;
    std::string out;
    // Stays zero when hours are not asked for, so the minutes take the whole time: 3725000 ms
    // gives 01:02:05 with hours and 62:05 without.
    double hours = 0.0;
    if (withHours) {
        hours = std::floor(ms / 3600000.0);
        out = FormatStdString("%02d:", int(hours));
    }
    double rest = ms - hours * 3600000.0;
    double minutes = std::floor(rest / 60000.0);
    if (withMillis) {
        rest -= minutes * 60000.0;
        double seconds = std::floor(rest / 1000.0);
        double millis = std::floor(rest - seconds * 1000.0);
        out += FormatStdString("%02d:%02d.%03d", int(minutes), int(seconds), int(millis));
    } else {
        double seconds = std::floor((rest - minutes * 60000.0) / 1000.0 + 0.5);
        out += FormatStdString("%02d:%02d", int(minutes), int(seconds));
    }
    return out;
}

std::string FormatElapsed(double milliseconds)
{
    // The bound keeps the hour count, below 2.8e8, inside unsigned. NaN fails the comparison and
    // becomes zero.
    const double ms = (milliseconds > 0.0 && milliseconds < 1e15) ? milliseconds : 0.0;
    // Each conversion truncates: 3661900 ms gives 1 h, 1 m and 1 s. Fractions of a second show
    // only below one minute.
    const unsigned hours = unsigned(ms / 3600000.0);
    const double rest = ms - double(hours) * 3600000.0;
    const unsigned minutes = unsigned(rest / 60000.0);
    const double seconds = (rest - double(minutes) * 60000.0) / 1000.0;
    if (hours > 0)
        return FormatStdString("%uh:%um:%us", hours, minutes, unsigned(seconds));
    if (minutes > 0)
        return FormatStdString("%um:%us", minutes, unsigned(seconds));
    return FormatStdString("%.2fs", seconds);
}

const char* TextureProjectionName(int index)
{
    static const char* const names[] = {"spherical", "cylindrical", "flat",       "cubic",    "frontal",
                                        "spatial",   "uvw",         "shrinkwrap", "cameramap"};
    return index >= 0 && index < int(sizeof(names) / sizeof(names[0])) ? names[index] : "unknown";
}

void AppendU64(std::string& text, uint64_t value)
{
    // The largest 64-bit value has 20 digits, so the text is never cut.
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "%llu", static_cast<unsigned long long>(value));
    text += buffer;
}

uint32_t HashUInt32(uint32_t a)
{
    // The multiplications rely on unsigned wrap-around at 32 bits. Constants and order fix the
    // result: 0 becomes 61, then 549, before the later shifts.
    a = (a ^ 61u) ^ (a >> 16);
    a = a * 9u;
    a = a ^ (a >> 4);
    a = a * 0x27d4eb2du;
    a = a ^ (a >> 15);
    return a;
}

std::string PrettifyName(const char* identifier)
{
    std::string label;
    if (!identifier)
        return label;
    // The casts matter: the ctype functions are undefined for negative char values.
    const auto isLower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
    const auto isUpper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
    const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
    const auto isLetter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    for (size_t i = 0; identifier[i]; ++i) {
        const char c = identifier[i];
        if (c == '_' || c == ' ') {
            label += ' ';
            continue;
        }
        const char p = i > 0 ? identifier[i - 1] : '\0';
        // A run of capitals is not split, so RGBColor stays one word.
        const bool split = i > 0 && ((isLower(p) && isUpper(c)) || (isDigit(p) != isDigit(c)));
        if (split)
            label += ' ';
        const bool capital = isLetter(c) && (i == 0 || split || !isLetter(p));
        label += capital ? char(std::toupper(static_cast<unsigned char>(c))) : c;
    }
    return label;
}
