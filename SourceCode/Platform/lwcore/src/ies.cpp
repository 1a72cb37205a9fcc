// LM-63 photometric profiles: the parser, the profile's intensity by direction and the drawing
// shape the plug-in asks for.
#include "ies.h"
#include "lw/lwcore.h"
#include "lw/lwlight.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>

namespace lwcore {

namespace {

constexpr size_t kMaxAngles = 10000;
constexpr size_t kMaxFileBytes = size_t(16) << 20;

bool Increasing(const std::vector<float>& a)
{
    for (size_t i = 1; i < a.size(); ++i)
        if (!(a[i] > a[i - 1]))
            return false;
    return true;
}

// The interval of sorted angles a that holds x and the weight of its upper end; false outside.
bool Locate(const std::vector<float>& a, float x, size_t& i, float& f)
{
    if (a.size() == 1) {
        i = 0, f = 0.0f;
        return x == a[0];
    }
    if (!(x >= a.front() && x <= a.back()))
        return false;
    i = size_t(std::upper_bound(a.begin(), a.end(), x) - a.begin());
    i = std::min(std::max<size_t>(i, 1), a.size() - 1) - 1;
    f = (x - a[i]) / (a[i + 1] - a[i]);
    return true;
}

// The numbers of a profile after its TILT line, one at a time: split by blanks and commas, and
// ended by the end of the text or a DOS end-of-file mark (0x1A).
class NumberReader {
public:
    enum Result { Number, End, NotANumber };
    NumberReader(const std::string& text, size_t pos) : m_text(text), m_pos(pos) {}
    Result Next(double& value, std::string& token)
    {
        while (m_pos < m_text.size() && Separator(m_text[m_pos]))
            ++m_pos;
        if (m_pos >= m_text.size() || m_text[m_pos] == kEndOfFile)
            return End;
        const size_t first = m_pos;
        while (m_pos < m_text.size() && !Separator(m_text[m_pos]) && m_text[m_pos] != kEndOfFile)
            ++m_pos;
        token.assign(m_text, first, m_pos - first);
        errno = 0;
        char* end = nullptr;
        value = std::strtod(token.c_str(), &end);
        if (token.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value))
            return NotANumber;
        return Number;
    }

private:
    static constexpr char kEndOfFile = '\x1a';
    static bool Separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == '\f' || c == '\v'; }
    const std::string& m_text;
    size_t m_pos;
};

} // namespace

float IESProfile::Relative(float v, float h) const
{
    if (!(peak > 0.0f) || vertical.empty() || horizontal.empty())
        return 0.0f;
    // A vertical range of one angle is a cone edge: it counts only within a hair of it.
    size_t vi = 0;
    float vf = 0.0f;
    if (vertical.size() == 1) {
        if (std::fabs(v - vertical[0]) > 1e-3f)
            return 0.0f;
    } else if (!Locate(vertical, v, vi, vf)) {
        return 0.0f;
    }
    h = std::fmod(h, 360.0f);
    if (h < 0.0f)
        h += 360.0f;
    // The first and last horizontal angles tell which part of the turn was measured; the rest
    // mirrors it.
    const float first = horizontal.front(), last = horizontal.back();
    if (horizontal.size() == 1 || last == 0.0f)
        h = 0.0f;
    else if (first == 90.0f)
        h = h >= 90.0f && h <= 270.0f ? h : h < 90.0f ? 180.0f - h : 540.0f - h; // about the 90-270 plane
    else if (last == 90.0f)
        h = h <= 90.0f ? h : h <= 180.0f ? 180.0f - h : h <= 270.0f ? h - 180.0f : 360.0f - h;
    else if (last == 180.0f)
        h = h <= 180.0f ? h : 360.0f - h;
    else
        h = std::min(h, last);
    size_t hi = 0;
    float hf = 0.0f;
    if (horizontal.size() > 1)
        Locate(horizontal, h, hi, hf);
    const size_t nv = vertical.size();
    auto at = [&](size_t hh, size_t vv) { return candela[hh * nv + vv]; };
    const size_t v1 = std::min(vi + 1, nv - 1), h1 = std::min(hi + 1, horizontal.size() - 1);
    // In doubles, and held to the peak: float rounding of values near the float range's end must
    // not go past it.
    const double lo = double(at(hi, vi)) * (1.0 - vf) + double(at(hi, v1)) * vf;
    const double up = double(at(h1, vi)) * (1.0 - vf) + double(at(h1, v1)) * vf;
    return float(std::clamp((lo * (1.0 - hf) + up * hf) / double(peak), 0.0, 1.0));
}

float IESProfile::RelativeToward(float x, float y, float z) const
{
    constexpr float kDegrees = 57.29577951308232f;
    const float v = std::acos(std::clamp(z, -1.0f, 1.0f)) * kDegrees;
    const float h = (x == 0.0f && y == 0.0f) ? 0.0f : std::atan2(y, x) * kDegrees;
    return Relative(v, h);
}

bool ParseIES(const std::string& text, IESProfile& profile, std::string& error)
{
    profile = IESProfile();
    size_t pos = 0;
    bool tilt = false;
    bool tiltInclude = false;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string::npos && line.compare(first, 5, "TILT=") == 0) {
            tilt = true;
            std::string value = line.substr(first + 5);
            value.erase(value.find_last_not_of(" \t\r") + 1);
            tiltInclude = value == "INCLUDE";
            break;
        }
    }
    if (!tilt) {
        error = "no TILT line";
        return false;
    }
    // After the TILT line: numbers split by blanks or commas, read one by one up to the last one
    // declared, so that what a file carries after them (an END line, a DOS end-of-file mark) is
    // never looked at.
    NumberReader in(text, std::min(pos, text.size()));
    double values[13];
    std::string tokens[13];
    auto take = [&](size_t n, const char* what) {
        for (size_t i = 0; i < n; ++i) {
            switch (in.Next(values[i], tokens[i])) {
            case NumberReader::Number: break;
            case NumberReader::End: error = std::string("truncated ") + what; return false;
            case NumberReader::NotANumber: error = "'" + tokens[i] + "' is not a number"; return false;
            }
        }
        return true;
    };
    auto count = [&](double value, size_t limit, const char* what, size_t& out) {
        if (!(value >= 0.0 && value <= double(limit) && value == std::floor(value))) {
            error = std::string("bad ") + what + " count";
            return false;
        }
        out = size_t(value);
        return true;
    };
    if (tiltInclude) {
        // Lamp-to-luminaire geometry, the count of tilt angles, the angles and their factors: not
        // used (the lamp is taken as measured).
        size_t tilts = 0;
        if (!take(2, "tilt data") || !count(values[1], kMaxAngles, "tilt angle", tilts))
            return false;
        for (size_t i = 0; i < 2 * tilts; ++i)
            if (!take(1, "tilt data"))
                return false;
    }
    if (!take(13, "header"))
        return false;
    const double multiplier = values[2];
    size_t nv = 0, nh = 0;
    if (!count(values[3], kMaxAngles, "vertical angle", nv) || !count(values[4], kMaxAngles, "horizontal angle", nh))
        return false;
    if (nv == 0 || nh == 0) {
        error = "no angles";
        return false;
    }
    if (values[5] != 1.0) {
        // As written: the value may lie beyond every integer type.
        error = "photometric type " + tokens[5] + " is not supported (only type C)";
        return false;
    }
    if (!(multiplier > 0.0)) {
        error = "candela multiplier is not positive";
        return false;
    }
    // Read one by one, so that only values the text holds are stored, whatever it declares.
    const size_t needed = nv + nh + nv * nh;
    std::vector<double> numbers;
    numbers.reserve(std::min<size_t>(needed, 4096));
    while (numbers.size() < needed) {
        double value = 0.0;
        std::string token;
        const NumberReader::Result r = in.Next(value, token);
        if (r == NumberReader::NotANumber) {
            error = "'" + token + "' is not a number";
            return false;
        }
        if (r == NumberReader::End) {
            error = "declares " + std::to_string(needed) + " angles and values, holds " + std::to_string(numbers.size());
            return false;
        }
        numbers.push_back(value);
    }
    size_t at = 0;
    profile.vertical.assign(numbers.begin(), numbers.begin() + std::ptrdiff_t(nv));
    at += nv;
    profile.horizontal.assign(numbers.begin() + std::ptrdiff_t(at), numbers.begin() + std::ptrdiff_t(at + nh));
    at += nh;
    if (!Increasing(profile.vertical) || profile.vertical.front() < 0.0f || profile.vertical.back() > 180.0f) {
        error = "vertical angles are not increasing within 0 to 180";
        profile = IESProfile();
        return false;
    }
    // The horizontal ranges of a type C profile: one angle (0), 0 to 90, 0 to 180, 90 to 270 and
    // 0 to 360; the rest of the turn follows by symmetry.
    const float h0 = profile.horizontal.front(), h1 = profile.horizontal.back();
    const bool range = nh == 1 ? h0 == 0.0f
                               : (h0 == 0.0f && (h1 == 90.0f || h1 == 180.0f || h1 == 360.0f)) ||
                                     (h0 == 90.0f && h1 == 270.0f);
    if (!Increasing(profile.horizontal) || !range) {
        error = "horizontal angles do not increase over 0, 0 to 90, 0 to 180, 90 to 270 or 0 to 360";
        profile = IESProfile();
        return false;
    }
    profile.candela.resize(nv * nh);
    for (size_t i = 0; i < nv * nh; ++i) {
        const double c = numbers[at + i] * multiplier;
        if (!(c >= 0.0) || c > 3.4e38) {
            error = "negative or huge candela value";
            profile = IESProfile();
            return false;
        }
        profile.candela[i] = float(c);
        profile.peak = std::max(profile.peak, float(c));
    }
    return true;
}

bool ReadIES(const std::string& path, IESProfile& profile, std::string& error)
{
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) {
        error = "cannot be read";
        return false;
    }
    const std::streamoff size = file.tellg();
    if (size < 0 || size_t(size) > kMaxFileBytes) {
        error = "is too large for a profile";
        return false;
    }
    file.seekg(0);
    std::string text(size_t(size), '\0');
    file.read(text.data(), size);
    return ParseIES(text, profile, error);
}

} // namespace lwcore

bool LW_IESLightProfile_GetShape(const char* path, LWIESLightShape& shape)
{
    shape = LWIESLightShape();
    lwcore::IESProfile profile;
    std::string error;
    if (!path || !lwcore::ReadIES(path, profile, error)) {
        LW_Log(LW_LOG_ERROR, "IES profile '%s': %s", path ? path : "", path ? error.c_str() : "no path");
        return false;
    }
    // The measured horizontal angles mirrored over the full turn by the profile's symmetry; an
    // axially symmetric profile is drawn with 16 of them.
    std::vector<float> turn;
    const float last = profile.horizontal.back();
    for (float h : profile.horizontal) {
        if (profile.horizontal.size() == 1 || last == 0.0f)
            break;
        if (profile.horizontal.front() == 90.0f) {
            turn.push_back(h);
            turn.push_back(h <= 180.0f ? 180.0f - h : 540.0f - h);
        } else if (last == 90.0f) {
            for (float a : {h, 180.0f - h, 180.0f + h, 360.0f - h})
                turn.push_back(a);
        } else if (last == 180.0f) {
            turn.push_back(h);
            turn.push_back(360.0f - h);
        } else {
            turn.push_back(h);
        }
    }
    if (turn.empty())
        for (int i = 0; i < 16; ++i)
            turn.push_back(22.5f * float(i));
    for (float& a : turn)
        a = std::fmod(a, 360.0f);
    std::sort(turn.begin(), turn.end());
    turn.erase(std::unique(turn.begin(), turn.end()), turn.end());

    constexpr float kRadians = 0.017453292519943295f;
    shape.pointsPerRing = uint32_t(turn.size());
    shape.rings = uint32_t(profile.vertical.size());
    for (float v : profile.vertical)
        for (float h : turn) {
            const float r = profile.Relative(v, h);
            const float s = std::sin(v * kRadians);
            shape.points.push_back({s * std::cos(h * kRadians) * r, -std::cos(v * kRadians) * r,
                                    s * std::sin(h * kRadians) * r});
        }
    return true;
}
