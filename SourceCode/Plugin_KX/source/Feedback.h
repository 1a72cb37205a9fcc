// The log-message (Feedback) window: the render state, the active devices' memory and the core's
// errors and warnings with a marker line per rendered frame.
#pragma once
#include <kx/host.h>

bool RegisterFeedback();
// Any thread: appends the text's lines to what the window shows at its next tick (type 0
// warning, 1 error, 2 frame marker).
void AddFeedbackMessage(const HostString& text, Int32 type);
// Any thread: 0 idle, 1 updating the scene, 2 rendering.
void SetFeedbackRenderState(Int32 state);
// Opens the window when it exists, is closed and the host is interactive.
void ShowFeedbackWindow();
// The core's HTML log file as a native path; empty when the core keeps none.
HostString GetHtmlLogFilePath();

// At most this many lines wait for the window; older ones are dropped for one line saying so.
constexpr size_t kFeedbackPendingLimit = 10000;
