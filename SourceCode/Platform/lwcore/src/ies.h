// Photometric profiles of LM-63 (IES) files: the candela grid of a type C profile and its
// intensity in a direction, relative to the profile's peak.
#pragma once
#include <string>
#include <vector>

namespace lwcore {

struct IESProfile {
    std::vector<float> vertical;   // degrees from the nadir, increasing, within [0, 180]
    std::vector<float> horizontal; // degrees, increasing: 0, 0-90, 0-180, 90-270 or 0-360 (the symmetry)
    std::vector<float> candela;    // horizontal-major: candela[h * vertical.size() + v], multiplied
    float peak = 0.0f;             // the largest candela value

    // The intensity at vertical angle v from the nadir and horizontal angle h (degrees) over the
    // peak; 0 outside the measured vertical range.
    float Relative(float v, float h) const;
    // The same for a unit direction in the light's frame, whose +Z is the nadir and +X the
    // horizontal angle 0 (+Y 90).
    float RelativeToward(float x, float y, float z) const;
};

// False, with the reason in error, for text that is no well-formed type C profile. Exactly the
// declared values are read (what follows them is ignored), and only those the text holds are
// stored, whatever the counts declare.
bool ParseIES(const std::string& text, IESProfile& profile, std::string& error);
// Reads and parses the file (refused above 16 MB).
bool ReadIES(const std::string& path, IESProfile& profile, std::string& error);

} // namespace lwcore
