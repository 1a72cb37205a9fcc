// The status texts of render steps: to the running render's progress reporter and the core log.
#pragma once

class LWProgressReporter;

// Texts longer than 511 characters are cut. A null reporter only logs.
void SetRenderStatus(LWProgressReporter* reporter, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A progress reporter whose render a translator can stop: the render stops at its next abort check.
class RenderAbortWord {
public:
    virtual void SetAbortWord() = 0;

protected:
    ~RenderAbortWord() = default;
};
// Sets the abort word of a reporter that has one; others (and null) are left alone.
void SetReporterAbortWord(LWProgressReporter* reporter);
