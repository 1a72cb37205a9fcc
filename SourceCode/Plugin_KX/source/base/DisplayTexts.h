// Display texts for logs and windows.
#pragma once
#include <kx/host.h>

#include <string>

// The current local date and time, "2024-05-01 13:45:07", or "2024-05-01 13.45.07" for file names.
HostString FormatDateTime(bool fileNameForm);

// A duration: "%02d:" hours when asked, then minutes and seconds "%02d:%02d", with ".%03d"
// milliseconds when asked. Without hours the minutes are not wrapped (62:05.000).
std::string FormatDuration(double milliseconds, bool withHours, bool withMillis);

// The label of an identifier: motion_blur gives Motion Blur, rgb2hsv Rgb 2 Hsv. Underscores and
// blanks become blanks, a blank also goes where a lower-case letter meets an upper-case one and
// where digits meet other characters, and words begin upper-case. Null gives the empty text.
std::string PrettifyName(const char* identifier);
