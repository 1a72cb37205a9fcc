// The status texts of render steps: to the running render's progress reporter and the core log.
#pragma once

class LWProgressReporter;

// Texts longer than 511 characters are cut. A null reporter only logs.
void SetRenderStatus(LWProgressReporter* reporter, const char* format, ...) __attribute__((format(printf, 2, 3)));
