/*
 * Implements a colour with alpha as a host data type: four floating-point components that can be
 * compared, stored, converted and edited one by one. The class methods receive base-class
 * pointers, narrow them with AsColor and stop early when that gives null. Conversions pick the
 * array that matches the graph value's type and check it with InTable before touching an element.
 * The parameter calls map a one- or two-level id to a component and report through Handled whether
 * they knew it.
 */
#include "LWColorAlpha.h"

#include <kx/description.h>

namespace {

// The host's own custom GUI of the alpha slider.
constexpr Int32 kAlphaSliderGui = 1000489;
// Container keys under which LoadSubDescription stores the lower and upper bound of the alpha
// parameter.
enum : Int32 { kDescMin = 5, kDescMax = 6 };

// Returns null for a null pointer or a foreign type id, so the unchecked static_cast is reached
// only by values that report this type.
LWColorAlpha* AsColor(CustomDataValue* v)
{
    return v && v->GetDataType() == LWCOLORALPHA_DATATYPE ? static_cast<LWColorAlpha*>(v) : nullptr;
}

const LWColorAlpha* AsColor(const CustomDataValue* v)
{
    return v && v->GetDataType() == LWCOLORALPHA_DATATYPE ? static_cast<const LWColorAlpha*>(v) : nullptr;
}

// Guards one element access: the array for the type must exist and the index must lie in 0 to
// count - 1. With a count of 3, indexes 0 to 2 pass while -1 and 3 fail.
bool InTable(const GraphValueArray& values, Int32 index, const void* table)
{
    return table && index >= 0 && index < values.count;
}

// Shared ending of the sub-parameter calls. The flag has to be raised before the default handler
// runs, because that handler is given the flags.
bool Handled(Int32& flags, bool handled)
{
    if (handled)
        flags |= DESCFLAGS_HANDLED;
    return DefaultCustomDataParameter(flags);
}

} // namespace

bool LWColorAlpha::Equals(const CustomDataValue& other) const
{
    const LWColorAlpha* o = AsColor(&other);
    return o && Compare(*o) == 0;
}

// Orders by red, then green, blue and alpha; the first component that differs decides. For (0.2,
// 0.9, 0, 1) against (0.2, 0.5, 1, 1) red ties and green 0.9 > 0.5 gives 1, so blue is not looked
// at. The comparison is exact, without a tolerance, and Equals relies on it.
Int32 LWColorAlpha::Compare(const LWColorAlpha& other) const
{
    const double a[] = {red, green, blue, alpha};
    const double b[] = {other.red, other.green, other.blue, other.alpha};
    for (int i = 0; i < 4; ++i) {
        if (a[i] < b[i])
            return -1;
        if (b[i] < a[i])
            return 1;
    }
    return 0;
}

CustomDataValue* LWColorAlphaClass::AllocData()
{
    return kx::New<LWColorAlpha>();
}

void LWColorAlphaClass::FreeData(CustomDataValue* data)
{
    LWColorAlpha* c = AsColor(data);
    kx::Delete(c);
}

bool LWColorAlphaClass::CopyData(const CustomDataValue* source, CustomDataValue* destination)
{
    const LWColorAlpha* s = AsColor(source);
    LWColorAlpha* d = AsColor(destination);
    if (!s || !d)
        return false;
    *d = *s;
    return true;
}

Int32 LWColorAlphaClass::Compare(const CustomDataValue* a, const CustomDataValue* b)
{
    const LWColorAlpha* x = AsColor(a);
    const LWColorAlpha* y = AsColor(b);
    // Values that cannot be compared, because one is null or of another type, give 0, the same
    // result as equal ones.
    return x && y ? x->Compare(*y) : 0;
}

bool LWColorAlphaClass::WriteData(const CustomDataValue* data, HostDataStream& stream)
{
    const LWColorAlpha* c = AsColor(data);
    // The order on the stream is the colour as one vector, then alpha as a 64-bit float. ReadData
    // must take them back in the same order, and the && stops at the first failed write.
    return c && stream.WriteVector(Vector(c->red, c->green, c->blue)) && stream.WriteFloat64(c->alpha);
}

bool LWColorAlphaClass::ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level)
{
    LWColorAlpha* c = AsColor(data);
    if (!c)
        return false;
    // A value stored before the type had a level keeps its defaults.
    if (level <= 0)
        return true;
    // Both parts are read into locals first, so a failure halfway leaves the value as it was
    // instead of mixing a new colour with the old alpha.
    Vector rgb;
    double alpha = 1.0;
    if (!stream.ReadVector(rgb) || !stream.ReadFloat64(alpha))
        return false;
    *c = LWColorAlpha(rgb.x, rgb.y, rgb.z, alpha);
    return true;
}

void LWColorAlphaClass::GetDefaultProperties(BaseContainer& settings) const
{
    settings.SetInt32(CUSTOMGUI_SETTINGS_SHOW, 1);
    settings.SetInt32(CUSTOMGUI_SETTINGS_GUI, LWCOLORALPHA_GUI);
}

std::vector<Int32> LWColorAlphaClass::GetConversionsFrom() const
{
    return {GRAPHVALUE_REAL, GRAPHVALUE_VECTOR, GRAPHVALUE_COLORALPHA, LWCOLORALPHA_DATATYPE};
}

Int32 LWColorAlphaClass::ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination)
{
    LWColorAlpha* c = AsColor(destination);
    if (!c)
        return CONVERT_FAILED;
    switch (source.type) {
    // A single number becomes an opaque grey: 0.25 gives (0.25, 0.25, 0.25, 1).
    case GRAPHVALUE_REAL:
        if (!InTable(source, index, source.reals))
            return CONVERT_FAILED;
        *c = LWColorAlpha(source.reals[index], source.reals[index], source.reals[index], 1.0);
        return CONVERT_OK;
    // A vector carries no alpha, so the result is made opaque.
    case GRAPHVALUE_VECTOR: {
        if (!InTable(source, index, source.vectors))
            return CONVERT_FAILED;
        const Vector& v = source.vectors[index];
        *c = LWColorAlpha(v.x, v.y, v.z, 1.0);
        return CONVERT_OK;
    }
    case GRAPHVALUE_COLORALPHA: {
        if (!InTable(source, index, source.colors))
            return CONVERT_FAILED;
        const Vector4& v = source.colors[index];
        *c = LWColorAlpha(v.x, v.y, v.z, v.w);
        return CONVERT_OK;
    }
    // Types without a case leave the destination untouched and return CONVERT_DEFAULT. That
    // includes this type's own id, although GetConversionsFrom lists it.
    default:
        return CONVERT_DEFAULT;
    }
}

std::vector<Int32> LWColorAlphaClass::GetConversionsTo() const
{
    return {GRAPHVALUE_VECTOR, GRAPHVALUE_REAL, GRAPHVALUE_COLORALPHA};
}

Int32 LWColorAlphaClass::ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index)
{
    const LWColorAlpha* c = AsColor(source);
    if (!c)
        return CONVERT_FAILED;
    switch (destination.type) {
    // The weights add up to 1, so a grey keeps its value apart from rounding. As an example, red
    // 1, green 0.5 and blue 0 give 0.3576 + 0.2126 = 0.5702.
    case GRAPHVALUE_REAL:
        if (!InTable(destination, index, destination.reals))
            return CONVERT_FAILED;
        // Luminance; the alpha is dropped.
        destination.reals[index] = 0.7152 * c->green + 0.2126 * c->red + 0.0722 * c->blue;
        return CONVERT_OK;
    // Only the colour fits into a vector; the alpha is lost, and converting back yields 1.
    case GRAPHVALUE_VECTOR:
        if (!InTable(destination, index, destination.vectors))
            return CONVERT_FAILED;
        destination.vectors[index] = Vector(c->red, c->green, c->blue);
        return CONVERT_OK;
    case GRAPHVALUE_COLORALPHA:
        if (!InTable(destination, index, destination.colors))
            return CONVERT_FAILED;
        destination.colors[index] = Vector4{c->red, c->green, c->blue, c->alpha};
        return CONVERT_OK;
    default:
        return CONVERT_DEFAULT;
    }
}

bool LWColorAlphaClass::LoadSubDescription(ParameterDescription& description, Int32& flags)
{
    HostServices* host = kx::Host();
    if (!host || !host->LoadDescription(LWCOLORALPHA_DATATYPE, description))
        return DefaultCustomDataParameter(flags);
    // The bounds set here belong to the parameter's description. SetParameter stores the number it
    // gets without clamping it to 0 to 1.
    if (BaseContainer* alpha = description.FindParameter(DescriptionId(LWCOLORALPHA_ALPHA))) {
        alpha->SetFloat(kDescMin, 0.0);
        alpha->SetFloat(kDescMax, 1.0);
        alpha->SetFloat(DESC_LAYOUTFLAG, 1.0);
        alpha->SetFloat(DESC_STEP, 0.001);
        alpha->SetInt32(DESC_CUSTOMGUI, kAlphaSliderGui);
    }
    // Reached once the description has loaded, so the call counts as handled even if no alpha
    // parameter was found in it.
    return Handled(flags, true);
}

bool LWColorAlphaClass::GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value,
                                     Int32& flags)
{
    const LWColorAlpha* c = AsColor(data);
    if (!c || id.GetDepth() == 0)
        return DefaultCustomDataParameter(flags);
    bool handled = true;
    // The whole colour is tested first, at depth 1. The branches after it read id[1] only when
    // id[0] is the colour, and by then the depth is at least 2, since depth 0 has already
    // returned.
    if (id[0].id == LWCOLORALPHA_COLOR && id.GetDepth() == 1)
        value = HostVariant(Vector(c->red, c->green, c->blue));
    else if (id[0].id == LWCOLORALPHA_COLOR && id[1].id == LWCOLORALPHA_RED)
        value = HostVariant(c->red);
    else if (id[0].id == LWCOLORALPHA_COLOR && id[1].id == LWCOLORALPHA_GREEN)
        value = HostVariant(c->green);
    else if (id[0].id == LWCOLORALPHA_COLOR && id[1].id == LWCOLORALPHA_BLUE)
        value = HostVariant(c->blue);
    else if (id[0].id == LWCOLORALPHA_ALPHA)
        value = HostVariant(c->alpha);
    else
        handled = false;
    return Handled(flags, handled);
}

bool LWColorAlphaClass::SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value,
                                     Int32& flags)
{
    LWColorAlpha* c = AsColor(data);
    if (!c || id.GetDepth() == 0)
        return DefaultCustomDataParameter(flags);
    bool handled = true;
    // Setting the whole colour replaces red, green and blue and keeps the alpha. The branches
    // follow the same order as in GetParameter, so that id[1] is not read from a one-level id.
    if (id[0].id == LWCOLORALPHA_COLOR && id.GetDepth() == 1) {
        const Vector v = value.GetVector();
        c->red = v.x;
        c->green = v.y;
        c->blue = v.z;
    } else if (id[0].id == LWCOLORALPHA_COLOR && id[1].id == LWCOLORALPHA_RED) {
        c->red = value.GetFloat();
    } else if (id[0].id == LWCOLORALPHA_COLOR && id[1].id == LWCOLORALPHA_GREEN) {
        c->green = value.GetFloat();
    } else if (id[0].id == LWCOLORALPHA_COLOR && id[1].id == LWCOLORALPHA_BLUE) {
        c->blue = value.GetFloat();
    } else if (id[0].id == LWCOLORALPHA_ALPHA) {
        c->alpha = value.GetFloat();
    } else {
        // An unknown id changes no component and leaves the handled flag as the caller passed it.
        handled = false;
    }
    return Handled(flags, handled);
}
