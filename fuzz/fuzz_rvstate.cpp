// The RenderView's window state and preferences as read from the profile and the preset folder:
// the same bytes as the state text, the older binary state and the preferences text, each into
// its record. A reader answers or refuses; what it accepts writes back and reads again the same.
#include "RenderView/RenderViewStateFiles.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    RenderViewStateRecord state;
    if (ParseStateJson(text, state) == StateParse::Loaded) {
        if (state.lastLocations.size() > 6)
            Fail("more than six folders taken from a state");
        RenderViewStateRecord again;
        if (ParseStateJson(WriteStateJson(state), again) != StateParse::Loaded)
            Fail("a written state that does not read back");
        if (WriteStateJson(again) != WriteStateJson(state))
            Fail("a state that changes when written and read again");
    }

    RenderViewLegacyState legacy;
    if (ParseLegacyState(QByteArray(reinterpret_cast<const char*>(data), int(size)), legacy)) {
        if (legacy.version > 18 || legacy.lastLocations.size() > 6)
            Fail("a legacy state past its version or its six folders");
    }

    RenderViewPreferences prefs;
    if (ParsePreferencesJson(text, prefs)) {
        RenderViewPreferences again;
        if (!ParsePreferencesJson(WritePreferencesJson(prefs), again))
            Fail("written preferences that do not read back");
        if (WritePreferencesJson(again) != WritePreferencesJson(prefs))
            Fail("preferences that change when written and read again");
    }
    return 0;
}
