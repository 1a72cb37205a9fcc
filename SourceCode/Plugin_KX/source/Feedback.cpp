#include "Feedback.h"

#include "base/HostParams.h"
#include "base/Registration.h"
#include <string>

namespace {
class FeedbackCommand final : public CommandData {};
} // namespace

bool RegisterFeedback()
{
    if (!RegisterPluginSpecs({
            {PluginKind::Command, 1036756, "Lorvane Feedback", &AllocatePluginData<FeedbackCommand>},
        }))
        return false;
    return true;
}

void AddFeedbackMessage(const std::string& text, Int32 type)
{
    // The window object arrives with the Feedback window itself; until then there is no list.
    (void)text;
    (void)type;
}

void ShowFeedbackWindow()
{
}

void SetFeedbackRenderState(Int32 state)
{
    (void)state;
}
