/*
 * Formats a status text into a fixed buffer and passes it to the reporter and the core's debug
 * log, and forwards stop requests to reporters that can take one.
 */
#include "RenderStatus.h"

#include <lw/lwcore.h>

#include <cstdarg>
#include <cstdio>

void SetRenderStatus(LWProgressReporter* reporter, const char* format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format ? format : "", args);
    va_end(args);
    // After a failed format the buffer's content can't be relied on, so an empty text is reported.
    if (n < 0)
        text[0] = 0;
    if (reporter)
        reporter->ReportProgress(text, 0.0f);
    LW_Log(LW_LOG_DEBUG, "Status: %s", text);
}

void SetReporterAbortWord(LWProgressReporter* reporter)
{
    if (auto* word = dynamic_cast<RenderAbortWord*>(reporter))
        word->SetAbortWord();
}
