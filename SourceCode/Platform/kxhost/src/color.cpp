// The host's colour library: built-in profiles and the sRGB transfer curve for single colours.
#include "kxhost/colortest.h"
#include "kxhost/runtime.h"

#include <kx/color.h>
#include <kx/colorprofile.h>
#include <kx/elements.h>

#include <atomic>
#include <cmath>
#include <mutex>

namespace kxhost {

namespace {

const HostColorProfile* LinearProfile()
{
    // The static is built on the first call, and C++ makes that initialisation thread-safe. The
    // returned pointer stays valid until program exit, so callers must not free it.
    static const HostColorProfile profile = HostColorProfile::Linear();
    return &profile;
}

const HostColorProfile* SrgbProfile()
{
    static const HostColorProfile profile = HostColorProfile::SRGB();
    return &profile;
}

double ToLinear(double v)
{
    // The straight segment near black meets the power curve at 0.04045, which is 0.0031308 in
    // linear terms, the switch point in ToSrgb. An input of 0.5 takes the power branch and gives
    // about 0.214. Values above 1 are not clamped.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double ToSrgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Negative values keep their sign so that out-of-gamut colours survive a round trip.
double Apply(double v, double (*curve)(double))
{
    // Without the mirroring, a negative value would always land on the straight segment: -0.5
    // would become about -0.039 instead of -0.214.
    return v < 0.0 ? -curve(-v) : curve(v);
}

// Renders call the transformation from their own threads.
std::atomic<bool> g_recording{false};
std::mutex g_recordMutex;
std::vector<kxtest::ColorTransformCall> g_calls;

// Node defaults (and unknown kinds) keep the colour as it is.
Vector Convert(const Vector& c, Int32 kind)
{
    double (*curve)(double) = kind == COLORTRANSFORM_SRGB_TO_LINEAR   ? &ToLinear
                              : kind == COLORTRANSFORM_LINEAR_TO_SRGB ? &ToSrgb
                                                                      : nullptr;
    if (!curve)
        return c;
    return Vector(Apply(c.x, curve), Apply(c.y, curve), Apply(c.z, curve));
}

Vector Transform(const Vector& c, Int32 kind)
{
    const Vector out = Convert(c, kind);
    // Testing the atomic flag first keeps render threads off the mutex while nothing is being
    // recorded.
    if (g_recording.load()) {
        std::lock_guard<std::mutex> lock(g_recordMutex);
        g_calls.push_back({c, kind, out});
    }
    return out;
}

const ColorProfileData* StoredProfile(const BaseContainer& c, Int32 id)
{
    return static_cast<const ColorProfileData*>(c.GetCustomData(id, CUSTOMDATATYPE_COLORPROFILE));
}

bool ViewProfile(const HostDocument* document, HostColorProfile& profile)
{
    // This is the only failing case, and it leaves the profile untouched. Otherwise the document's
    // own profile wins, then the one in the preferences, then sRGB.
    if (!document)
        return false;
    if (const BaseContainer* data = document->GetDataInstance())
        if (const ColorProfileData* p = StoredProfile(*data, DOCUMENT_VIEW_COLOR_PROFILE)) {
            profile = p->profile;
            return true;
        }
    BaseContainer prefs;
    const ColorProfileData* p = Runtime().GetHostPreferences(prefs) ? StoredProfile(prefs, PREF_VIEW_COLOR_PROFILE)
                                                                     : nullptr;
    profile = p ? p->profile : HostColorProfile::SRGB();
    return true;
}

HostColorLibrary g_colorLibrary{1,          Int32(sizeof(HostColorLibrary)), &LinearProfile, &SrgbProfile,
                                &Transform, &ViewProfile};

} // namespace

void HostRuntime::InstallColorLibrary()
{
    m_libraries[LIBRARY_COLOR] = {1, &g_colorLibrary, Int32(sizeof(HostColorLibrary))};
    // A reset host records nothing.
    kxtest::RecordColorTransforms(false);
}

} // namespace kxhost

void kxtest::RecordColorTransforms(bool on)
{
    // The lock keeps the clear from colliding with a Transform that is appending.
    std::lock_guard<std::mutex> lock(kxhost::g_recordMutex);
    kxhost::g_recording.store(on);
    // Switching off also empties the list, so fetch the calls before stopping.
    kxhost::g_calls.clear();
}

std::vector<kxtest::ColorTransformCall> kxtest::ColorTransformCalls()
{
    std::lock_guard<std::mutex> lock(kxhost::g_recordMutex);
    // The copy is made under the lock, so callers can walk it while renders keep appending.
    return kxhost::g_calls;
}
