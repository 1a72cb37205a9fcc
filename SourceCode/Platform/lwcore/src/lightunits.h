// The units a light's intensity may be given in ("unitsType" of the light shaders) and the
// factor that turns such an intensity into the core's own quantity for the light's form:
//   0 the core's own: radiant intensity of point-like lights, radiance of surfaces and domes,
//     irradiance of distant lights;
//   1 watts: electrical power at "lumensperwatt" (683 makes it radiant power);
//   2 candela: luminous intensity (of a surface, on its axis: its luminance times its area);
//   3 lumens: luminous power;
//   4 lux: illuminance (of a point-like light at unit distance, of a surface its exitance, of a
//     dome what it brings to a surface facing it);
//   5 nits: luminance (candela per square unit).
// Photometric quantities become radiometric at 683 lumens per watt. Power spreads over the whole
// sphere for point-like lights and, for a Lambertian surface of area A, over pi A per side.
#pragma once

#include <string>

namespace lwcore {

enum class EmitterForm { Direction, Point, Surface, Dome };

// The factor for an intensity in `units`, false with why when the units are not known or do not
// apply to the form (the intensity is then taken as it is). area is a surface's, sides 1 or 2.
bool LightUnitsFactor(int units, EmitterForm form, float area, int sides, float lumensPerWatt, float& factor,
                      std::string& why);

} // namespace lwcore
