// A colour profile as a parameter value: the host's custom data 200000266 (render settings 28507,
// the output profile).
#pragma once
#include "kx/bitmap.h"
#include "kx/values.h"

constexpr Int32 CUSTOMDATATYPE_COLORPROFILE = 200000266;
// Host preference: the colour profile of the host's view, a value of the type above.
constexpr Int32 PREF_VIEW_COLOR_PROFILE = 1086;
// Document colour setting: the profile the document's views show it in, a value of the type
// above; the host's view preference applies without it.
constexpr Int32 DOCUMENT_VIEW_COLOR_PROFILE = 2103;

class ColorProfileData final : public CustomDataValue {
public:
    ColorProfileData() = default;
    explicit ColorProfileData(const HostColorProfile& p) : profile(p) {}
    Int32 GetDataType() const override { return CUSTOMDATATYPE_COLORPROFILE; }
    bool Equals(const CustomDataValue& other) const override
    {
        return other.GetDataType() == CUSTOMDATATYPE_COLORPROFILE &&
               static_cast<const ColorProfileData&>(other).profile.IsSame(profile);
    }
    HostColorProfile profile;
};
