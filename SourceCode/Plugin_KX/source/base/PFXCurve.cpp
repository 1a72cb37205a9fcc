/*
 * Holds the ordered points of a curve as a host custom data value and answers the host's calls for
 * that type: allocate, free, copy, compare, save, load and blend. The type class keeps no state of
 * its own; the callbacks check the type id of the values they get through AsCurve and pass the
 * work to PFXCurvePoints. The points are never sorted here, so their order is the caller's.
 * Conversion to the LW array narrows to float and drops the third number, so only the host-side
 * forms keep a point whole.
 */
#include "base/PFXCurve.h"

#include <new>

namespace {

// More points than any curve editor makes; a stored count above it is damage, not a curve.
constexpr Int64 kMaxStoredPoints = 1 << 20;

// The type id is tested before the cast, so null and foreign values both come back as null and
// callers need a single check.
const PFXCurvePoints* AsCurve(const CustomDataValue* v)
{
    return v && v->GetDataType() == LWPFXCURVE_DATATYPE ? static_cast<const PFXCurvePoints*>(v) : nullptr;
}

PFXCurvePoints* AsCurve(CustomDataValue* v)
{
    return v && v->GetDataType() == LWPFXCURVE_DATATYPE ? static_cast<PFXCurvePoints*>(v) : nullptr;
}

// A NaN is neither less nor greater, so it counts as equal here.
Int32 CompareDoubles(double a, double b)
{
    return a < b ? -1 : (a > b ? 1 : 0);
}

} // namespace

bool PFXCurvePoints::Equals(const CustomDataValue& other) const
{
    const PFXCurvePoints* o = AsCurve(&other);
    return o && Compare(*this, *o) == 0;
}

bool PFXCurvePoints::CopyTo(PFXCurvePoints& target) const
{
    // Copying onto itself has to leave early, because the clear below would wipe the source.
    if (&target == this)
        return true;
    target.points.clear();
    try {
        target.points = points;
    } catch (const std::bad_alloc&) {
        // Running out of memory leaves an empty curve rather than stale points, and still counts
        // as success.
        target.points.clear();
    }
    return true;
}

void PFXCurvePoints::Reset()
{
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<PFXCurvePoint>().swap(points);
}

Int32 PFXCurvePoints::Compare(const PFXCurvePoints& a, const PFXCurvePoints& b)
{
    // The point count decides first: two points sort before three, whatever their values. Only
    // equal counts are compared point by point, by x, then y, then third.
    if (a.points.size() != b.points.size())
        return a.points.size() < b.points.size() ? -1 : 1;
    for (size_t i = 0; i < a.points.size(); ++i) {
        const PFXCurvePoint& p = a.points[i];
        const PFXCurvePoint& q = b.points[i];
        if (Int32 c = CompareDoubles(p.x, q.x))
            return c;
        if (Int32 c = CompareDoubles(p.y, q.y))
            return c;
        if (Int32 c = CompareDoubles(p.third, q.third))
            return c;
    }
    return 0;
}

void PFXCurvePoints::ToLWVector2Array(LWArray<LWVector2>& out) const
{
    out.clear();
    for (const PFXCurvePoint& p : points)
        out.push_back(LWVector2{float(p.x), float(p.y)});
}

void PFXCurvePoints::Assign(const LWArray<LWVector2>& curve)
{
    points.clear();
    for (const LWVector2& v : curve) {
        try {
            // The LW array has no third number, so it starts at zero here.
            points.push_back(PFXCurvePoint{v.x, v.y, 0.0});
        } catch (const std::bad_alloc&) {
            // a point that cannot be stored is left out
        }
    }
}

bool PFXCurvePoints::Write(HostDataStream& stream) const
{
    // Stored form: the count as a 64-bit integer, then one vector per point. Read depends on
    // exactly this order.
    if (!stream.WriteInt64(Int64(points.size())))
        return false;
    for (const PFXCurvePoint& p : points)
        if (!stream.WriteVector(Vector(p.x, p.y, p.third)))
            return false;
    return true;
}

bool PFXCurvePoints::Read(HostDataStream& stream)
{
    Int64 count = 0;
    // The count is checked before memory is requested: 2000000 is over the limit of 1048576 and is
    // refused here.
    if (!stream.ReadInt64(count) || count < 0 || count > kMaxStoredPoints)
        return false;
    try {
        points.resize(size_t(count));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (PFXCurvePoint& p : points) {
        Vector v;
        if (!stream.ReadVector(v))
            return false;
        p = PFXCurvePoint{v.x, v.y, v.z};
    }
    return true;
}

CustomDataValue* LWPFXCurveClass::AllocData()
{
    return kx::New<PFXCurvePoints>();
}

void LWPFXCurveClass::FreeData(CustomDataValue* data)
{
    PFXCurvePoints* curve = AsCurve(data);
    if (curve)
        curve->Reset();
    kx::Delete(curve);
}

bool LWPFXCurveClass::CopyData(const CustomDataValue* source, CustomDataValue* destination)
{
    const PFXCurvePoints* s = AsCurve(source);
    PFXCurvePoints* d = AsCurve(destination);
    return s && d && s->CopyTo(*d);
}

Int32 LWPFXCurveClass::Compare(const CustomDataValue* a, const CustomDataValue* b)
{
    const PFXCurvePoints* x = AsCurve(a);
    const PFXCurvePoints* y = AsCurve(b);
    // Zero also stands for a pair that cannot be compared.
    return x && y ? PFXCurvePoints::Compare(*x, *y) : 0;
}

bool LWPFXCurveClass::WriteData(const CustomDataValue* data, HostDataStream& stream)
{
    const PFXCurvePoints* c = AsCurve(data);
    return c && c->Write(stream);
}

bool LWPFXCurveClass::ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level)
{
    (void)level; // one stored form only
    PFXCurvePoints* c = AsCurve(data);
    return c && c->Read(stream);
}

void LWPFXCurveClass::GetDefaultProperties(BaseContainer& settings) const
{
    settings.SetInt32(CUSTOMGUI_SETTINGS_SHOW, 1);
    settings.SetInt32(CUSTOMGUI_SETTINGS_GUI, LWPFXCURVE_GUI);
    // The letters are packed with the first in the highest byte, which gives 0x6C776363 as the id
    // of the colour entry.
    constexpr Int32 lwcc = Int32((UInt32('l') << 24) | (UInt32('w') << 16) | (UInt32('c') << 8) | UInt32('c'));
    HostServices* host = kx::Host();
    settings.Set(lwcc, HostVariant(host ? host->GetApplicationColor(1339) : Vector()));
}

bool LWPFXCurveClass::Interpolate(CustomDataValue* result, const CustomDataValue* a, const CustomDataValue* b,
                                  double mix)
{
    PFXCurvePoints* out = AsCurve(result);
    const PFXCurvePoints* ka = AsCurve(a);
    const PFXCurvePoints* kb = AsCurve(b);
    if (!out)
        return false;
    // The result starts as a copy of the first curve, so it still holds that curve when the second
    // is missing or has another number of points.
    if (ka)
        ka->CopyTo(*out);
    if (!ka || !kb)
        return false;
    // The result's own size is tested as well, because CopyTo reports success with an empty curve
    // when memory ran out.
    if (kb->points.size() == ka->points.size() && out->points.size() == ka->points.size()) {
        for (size_t i = 0; i < out->points.size(); ++i) {
            const PFXCurvePoint& p = ka->points[i];
            const PFXCurvePoint& q = kb->points[i];
            // A mix of 0.25 between y = 2 and y = 6 gives 3.
            out->points[i] = PFXCurvePoint{p.x + (q.x - p.x) * mix, p.y + (q.y - p.y) * mix,
                                           p.third + (q.third - p.third) * mix};
        }
    }
    return true;
}
