// Display texts for logs and windows.
#pragma once
#include <kx/host.h>

#include <string>

// The current local date and time, "2024-05-01 13:45:07", or "2024-05-01 13.45.07" for file names.
HostString FormatDateTime(bool fileNameForm);

// A duration: "%02d:" hours when asked, then minutes and seconds "%02d:%02d", with ".%03d"
// milliseconds when asked. Without hours the minutes are not wrapped (62:05.000).
std::string FormatDuration(double milliseconds, bool withHours, bool withMillis);
