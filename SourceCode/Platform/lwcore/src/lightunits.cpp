/*
 * Turns a light's intensity, given in one of the numbered units, into a multiplier for the kind of
 * emitter it belongs to. The unit is first reduced to watts, then divided by whatever the
 * emitter's form spreads it over. A unit that does not fit the form leaves the factor at 1 and
 * puts the reason in why.
 */
#include "lightunits.h"

#include <cmath>

namespace lwcore {

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kLumensPerWatt = 683.0; // the luminous efficacy that turns photometric units radiometric
const char* const kNames[] = {"default", "watts", "candela", "lumens", "lux", "nits"};
} // namespace

bool LightUnitsFactor(int units, EmitterForm form, float area, int sides, float lumensPerWatt, float& factor,
                      std::string& why)
{
    factor = 1.0f;
    if (units == 0)
        return true;
    if (units < 0 || units > 5) {
        why = "light units " + std::to_string(units) + " are not known";
        return false;
    }
    const double efficacy = std::isfinite(lumensPerWatt) && lumensPerWatt > 0.0f ? double(lumensPerWatt) : kLumensPerWatt;
    // Radiant power (or, of a distant light, irradiance) of the electrical watts; the photometric
    // units in watts.
    const double watts = units == 1 ? efficacy / kLumensPerWatt : 1.0 / kLumensPerWatt;
    // One side of area 2 spreads over 2 pi, about 6.28; two sides double that to about 12.57,
    // which halves the factor.
    const double a = double(area), spread = kPi * a * double(sides > 1 ? 2 : 1);
    // Stays negative when no case below accepts the unit, which the check after the switch reads
    // as a refusal.
    double f = -1.0;
    switch (form) {
    case EmitterForm::Point:
        if (units == 1 || units == 3)
            f = watts / (4.0 * kPi);
        else if (units == 2 || units == 4)
            f = watts;
        break;
    case EmitterForm::Surface:
        if ((units == 1 || units == 3) && spread > 0.0)
            f = watts / spread;
        else if (units == 2 && a > 0.0)
            f = watts / a;
        else if (units == 4)
            f = watts / kPi;
        else if (units == 5)
            f = watts;
        break;
    case EmitterForm::Direction:
        if (units == 1 || units == 4)
            f = watts;
        break;
    case EmitterForm::Dome:
        if (units == 4)
            f = watts / kPi;
        else if (units == 5)
            f = watts;
        break;
    }
    // Written as a negated comparison so that NaN is refused too.
    if (!(f >= 0.0) || !std::isfinite(f)) {
        static const char* const forms[] = {"a distant light", "a point-like light", "a surface without area", "a dome"};
        why = std::string("light units ") + std::to_string(units) + " (" + kNames[units] + ") do not apply to " +
              (form == EmitterForm::Surface ? forms[2] : forms[int(form)]);
        return false;
    }
    factor = float(f);
    return true;
}

} // namespace lwcore
