// Display texts for logs and windows.
#pragma once
#include <kx/host.h>

#include <cstdint>
#include <string>

// The current local date and time, "2024-05-01 13:45:07", or "2024-05-01 13.45.07" for file names.
HostString FormatDateTime(bool fileNameForm);

// A duration: "%02d:" hours when asked, then minutes and seconds "%02d:%02d", with ".%03d"
// milliseconds when asked. Without hours the minutes are not wrapped (62:05.000). Seconds
// are rounded before the split, so 59.6 s gives 01:00.
std::string FormatDuration(double milliseconds, bool withHours, bool withMillis);
// A time taken: "1h:1m:1s", "1m:1s" or "1.50s".
std::string FormatElapsed(double milliseconds);
// A texture projection's name by index ("spherical" ... "cameramap"), else "unknown".
const char* TextureProjectionName(int index);
// Appends the value in decimal.
void AppendU64(std::string& text, uint64_t value);
// Thomas Wang's 32-bit integer hash: the same on every platform.
uint32_t HashUInt32(uint32_t a);

// The label of an identifier: motion_blur gives Motion Blur, rgb2hsv Rgb 2 Hsv. Underscores and
// blanks become blanks, a blank also goes where a lower-case letter meets an upper-case one and
// where digits meet other characters, and words begin upper-case. Null gives the empty text.
std::string PrettifyName(const char* identifier);
