// The camera's post-effect sets: the members that are not inline, and the stand-alone sets.
#include "lw/lwcore.h"
#include "lw/lwpostfx.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Only membership counts here: the setter keeps the name, so the order of this table has no
// meaning.
const char* const kBokehNormalizations[] = {
    "LW_BOKEHNORMALIZATION_NONE",
    "LW_BOKEHNORMALIZATION_UNITINTENSITY",
    "LW_BOKEHNORMALIZATION_WHITECOLORSUM",
};
// The position in this table is the display mode's number, LINEAR 0 and OCIO 1, so entries may be
// added at the end but not moved.
const char* const kDisplayModes[] = {
    "LW_COLORMANAGEMENTDISPLAYMODE_LINEAR",
    "LW_COLORMANAGEMENTDISPLAYMODE_OCIO",
};

// The index of name in names, -1 when it is none of them.
template <size_t N>
int IndexOf(const char* name, const char* const (&names)[N])
{
    // Null would crash strcmp; it counts as an unknown name instead.
    if (!name)
        return -1;
    for (size_t i = 0; i < N; ++i)
        if (!std::strcmp(names[i], name))
            return int(i);
    return -1;
}

// Two points on the diagonal, so a value maps to itself until a curve is changed.
LWArray<LWVector2> IdentityCurve()
{
    LWArray<LWVector2> points;
    points.push_back(LWVector2{0.0f, 0.0f});
    points.push_back(LWVector2{1.0f, 1.0f});
    return points;
}

const LWVector3 kWhite{1.0f, 1.0f, 1.0f};

} // namespace

// An unknown or null name is logged and refused, and the earlier setting stays in force.
bool LWDOFParams::SetBokehNormalization(const char* name)
{
    if (IndexOf(name, kBokehNormalizations) < 0) {
        LW_Log(LW_LOG_ERROR, "PostEffects: unknown bokeh normalization '%s'", name ? name : "");
        return false;
    }
    m_bokehNormalization = LWString(name);
    return true;
}

// An index outside 0 to kTintCount - 1 reads as white, a tint that changes nothing when multiplied
// in.
LWVector3 LWBloomParams::GetTint(int index) const
{
    return index >= 0 && index < kTintCount ? m_tints[index] : kWhite;
}

// An index out of range is ignored without a log line.
void LWBloomParams::SetTint(int index, const LWVector3& c)
{
    if (index >= 0 && index < kTintCount)
        m_tints[index] = c;
}

LWVector3 LWFlareParams::GetTint(int index) const
{
    return index >= 0 && index < kTintCount ? m_tints[index] : kWhite;
}

void LWFlareParams::SetTint(int index, const LWVector3& c)
{
    if (index >= 0 && index < kTintCount)
        m_tints[index] = c;
}

// Each of the four curves gets its own list, so changing one leaves the others alone.
LWColorControlParams::LWColorControlParams()
    : m_rgbCurve(IdentityCurve()), m_redCurve(IdentityCurve()), m_greenCurve(IdentityCurve()),
      m_blueCurve(IdentityCurve())
{
}

bool LWColorManagementParams::SetDisplayMode(const char* name)
{
    if (IndexOf(name, kDisplayModes) < 0) {
        LW_Log(LW_LOG_ERROR, "PostEffects: unknown display mode '%s'", name ? name : "");
        return false;
    }
    m_displayMode = LWString(name);
    return true;
}

// Takes the number as an index into kDisplayModes and stores the name, so both setters end in the
// same state.
bool LWColorManagementParams::SetDisplayModeNumber(int32_t mode)
{
    if (mode < 0 || mode >= int32_t(std::size(kDisplayModes))) {
        LW_Log(LW_LOG_ERROR, "PostEffects: unknown display mode number %d", int(mode));
        return false;
    }
    m_displayMode = LWString(kDisplayModes[mode]);
    return true;
}

int32_t LWColorManagementParams::GetDisplayModeNumber() const
{
    // IndexOf gives -1 for a name not in the table, which max turns into 0, the linear mode.
    return std::max(0, IndexOf(m_displayMode.c_str(), kDisplayModes));
}

// Writes the New, Delete and GetDefaults functions of one parameter set. The defaults are a local
// static, built on the first call and shared by later ones, so a caller may keep the reference.
#define LW_PARAMS_FUNCTIONS(X)                                                                                       \
    LW##X##Params* LW_##X##Params_New() { return new LW##X##Params(); }                                              \
    void LW_##X##Params_Delete(LW##X##Params* params) { delete params; }                                             \
    const LW##X##Params& LW_##X##Params_GetDefaults()                                                                \
    {                                                                                                                \
        static const LW##X##Params defaults;                                                                         \
        return defaults;                                                                                             \
    }

// A new set needs a line here, or its three functions are not defined.
LW_PARAMS_FUNCTIONS(PhysicalCamera)
LW_PARAMS_FUNCTIONS(DOF)
LW_PARAMS_FUNCTIONS(CameraImageEffect)
LW_PARAMS_FUNCTIONS(Bloom)
LW_PARAMS_FUNCTIONS(Streak)
LW_PARAMS_FUNCTIONS(Flare)
LW_PARAMS_FUNCTIONS(LUT)
LW_PARAMS_FUNCTIONS(ColorControl)
LW_PARAMS_FUNCTIONS(TintaLooks)
LW_PARAMS_FUNCTIONS(ColorManagement)

#undef LW_PARAMS_FUNCTIONS
