// The host's colour library: built-in profiles and the sRGB transfer curve for single colours.
#include "kxhost/runtime.h"

#include <kx/color.h>

#include <cmath>

namespace kxhost {

namespace {

const HostColorProfile* LinearProfile()
{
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
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double ToSrgb(double v)
{
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// Negative values keep their sign so that out-of-gamut colours survive a round trip.
double Apply(double v, double (*curve)(double))
{
    return v < 0.0 ? -curve(-v) : curve(v);
}

Vector Transform(const Vector& c, Int32 kind)
{
    double (*curve)(double) = kind == COLORTRANSFORM_SRGB_TO_LINEAR   ? &ToLinear
                              : kind == COLORTRANSFORM_LINEAR_TO_SRGB ? &ToSrgb
                                                                      : nullptr;
    if (!curve)
        return c;
    return Vector(Apply(c.x, curve), Apply(c.y, curve), Apply(c.z, curve));
}

HostColorLibrary g_colorLibrary{1, Int32(sizeof(HostColorLibrary)), &LinearProfile, &SrgbProfile, &Transform};

} // namespace

void HostRuntime::InstallColorLibrary()
{
    m_libraries[LIBRARY_COLOR] = {1, &g_colorLibrary, Int32(sizeof(HostColorLibrary))};
}

} // namespace kxhost
