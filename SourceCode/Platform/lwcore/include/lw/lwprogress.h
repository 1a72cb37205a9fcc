// Progress reports of a running render: the core's worker threads and the render steps call them.
#pragma once

class LWProgressReporter {
public:
    virtual ~LWProgressReporter() = default;
    // percentage 0 to 100.
    virtual void ReportProgress(const char* text, float percentage) = 0;
};
