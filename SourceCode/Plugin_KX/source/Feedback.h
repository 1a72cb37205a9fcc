// The log-message (Feedback) window.
#pragma once
#include <kx/host.h>

bool RegisterFeedback();
// Appends to the window's message list when the window exists.
void AddFeedbackMessage(const std::string& text, Int32 type);
// Opens the window when it exists, is closed and the host is interactive.
void ShowFeedbackWindow();
void SetFeedbackRenderState(Int32 state);
