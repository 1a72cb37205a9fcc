/*
 * Keeps named curves that several holders share and evaluates them as colours or single floats.
 * LW_Curve_Get finds or creates a curve and adds a reference, and LW_Curve_Release deletes it with
 * the last one. A curve needs its type and knot count set before knots are accepted; evaluation
 * then sorts the knots by position when needed. The global mutex guards the name map and the
 * reference counts, while each curve's own mutex guards its type, knots and sorted order.
 */
#include "lw/lwcurve.h"

#include "lw/lwcore.h"
#include "state.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

enum class Interp { Step, Linear, Smooth };

// Serves both curve types: a float knot has its value in x, y and z, with w at 1. The
// interpolation applies from this knot to the next one.
struct Knot {
    float position = 0.0f;
    LWVector4 color{0.0f, 0.0f, 0.0f, 1.0f};
    Interp interp = Interp::Linear;
};

// The single source of the names, used for output and by ParseInterp for input, so both directions
// agree.
const char* InterpName(Interp i)
{
    switch (i) {
    case Interp::Step: return "LW_CURVEINTERPTYPE_STEP";
    case Interp::Smooth: return "LW_CURVEINTERPTYPE_SMOOTH";
    default: return "LW_CURVEINTERPTYPE_LINEAR";
    }
}

// Needs an exact match; out is written only on success.
bool ParseInterp(const char* name, Interp& out)
{
    if (!name)
        return false;
    for (Interp i : {Interp::Step, Interp::Linear, Interp::Smooth})
        if (std::strcmp(name, InterpName(i)) == 0) {
            out = i;
            return true;
        }
    return false;
}

float Component(const LWVector4& c, int i)
{
    return i == 0 ? c.x : i == 1 ? c.y : i == 2 ? c.z : c.w;
}

// Passes through p1 at t = 0 and p2 at t = 1, with p0 and p3 shaping the slopes. The result can
// leave the range of the knots: 0, 1, 1, 0 at t = 0.5 gives 1 + 0.25 - 0.125 = 1.125.
float CatmullRom(float p0, float p1, float p2, float p3, float t)
{
    return p1 + t * 0.5f * (p2 - p0) + t * t * (p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) +
           t * t * t * (-0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3);
}

} // namespace

class CurveImpl final : public LWCurve {
public:
    std::string name;
    // Guarded by the global mutex, not by the curve's own. It starts at 1 for the caller that
    // created the curve.
    int refs = 1;
    mutable std::mutex mutex;
    // Empty until SetType, and SetKnot refuses knots as long as it is.
    std::string type;
    std::vector<Knot> knots;
    // Counts every change of type or knots, so a holder can tell a refilled curve from the same one.
    uint64_t revision = 0;
    // Knot indexes by ascending position, rebuilt after a change.
    mutable std::vector<uint32_t> order;
    mutable bool orderValid = false;

    // The caller must hold the curve's mutex, since even a const evaluation may rebuild the list
    // here. Positions 0.5, 0, 1 give the order 1, 0, 2.
    const std::vector<uint32_t>& Order() const
    {
        if (!orderValid) {
            order.resize(knots.size());
            for (uint32_t i = 0; i < order.size(); ++i)
                order[i] = i;
            // Stable, so knots at the same position keep their index order, which decides the
            // colours on either side of a hard jump.
            std::stable_sort(order.begin(), order.end(),
                             [this](uint32_t a, uint32_t b) { return knots[a].position < knots[b].position; });
            orderValid = true;
        }
        return order;
    }

    // Type, index and interpolation are all checked before the knot is touched, so a refused call
    // leaves the curve as it was. Both public setters come through here.
    bool SetKnot(uint32_t index, float position, const LWVector4& color, const char* interpolation, bool colour)
    {
        std::lock_guard<std::mutex> lock(mutex);
        const char* wanted = colour ? "LW_CURVETYPE_COLOR" : "LW_CURVETYPE_FLOAT";
        Interp interp;
        if (type != wanted) {
            LW_Log(LW_LOG_ERROR, "Curve '%s': a %s knot on a curve of type '%s'", name.c_str(),
                   colour ? "colour" : "float", type.c_str());
            return false;
        }
        if (index >= knots.size()) {
            LW_Log(LW_LOG_ERROR, "Curve '%s': knot %u beyond the count %zu", name.c_str(), index, knots.size());
            return false;
        }
        if (!ParseInterp(interpolation, interp)) {
            LW_Log(LW_LOG_ERROR, "Curve '%s': unknown interpolation '%s'", name.c_str(),
                   interpolation ? interpolation : "");
            return false;
        }
        Knot& knot = knots[index];
        // Writing the same values again does not raise the revision, so holders need not rebuild
        // what they derived from the curve. A position that is not a number is unequal even to
        // itself and counts as a change each time.
        const bool same = knot.position == position && knot.interp == interp && knot.color.x == color.x &&
                          knot.color.y == color.y && knot.color.z == color.z && knot.color.w == color.w;
        if (!same) {
            knot = {position, color, interp};
            orderValid = false;
            ++revision;
        }
        return true;
    }
};

namespace {

std::mutex g_mutex;
std::map<std::string, CurveImpl*> g_curves;

// Unchecked casts: they hold because CurveImpl is the class LW_Curve_Get creates. Another class
// derived from LWCurve would break each method below.
CurveImpl* Impl(LWCurve* c) { return static_cast<CurveImpl*>(c); }
const CurveImpl* Impl(const LWCurve* c) { return static_cast<const CurveImpl*>(c); }

} // namespace

// Needs no lock, as the name is set before the curve enters the map and is not changed here later.
const char* LWCurve::GetName() const { return Impl(this)->name.c_str(); }

void LWCurve::AddRef()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++Impl(this)->refs;
}

bool LWCurve::SetType(const char* type)
{
    CurveImpl* c = Impl(this);
    if (!type || (std::strcmp(type, "LW_CURVETYPE_COLOR") != 0 && std::strcmp(type, "LW_CURVETYPE_FLOAT") != 0)) {
        LW_Log(LW_LOG_ERROR, "Curve '%s': unknown type '%s'", c->name.c_str(), type ? type : "");
        return false;
    }
    std::lock_guard<std::mutex> lock(c->mutex);
    // The knots stay when the type changes; only the revision tells holders about it.
    if (c->type != type) {
        c->type = type;
        ++c->revision;
    }
    return true;
}

const char* LWCurve::GetType() const
{
    const CurveImpl* c = Impl(this);
    std::lock_guard<std::mutex> lock(c->mutex);
    // Points into the curve's own string, so it is good only until the type changes or the curve
    // is deleted.
    return c->type.c_str();
}

void LWCurve::SetKnotCount(uint32_t count)
{
    CurveImpl* c = Impl(this);
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->knots.size() != count) {
        // New knots sit at position 0 in opaque black with linear interpolation until they are
        // set; shrinking drops those with the highest indexes.
        c->knots.resize(count);
        c->orderValid = false;
        ++c->revision;
    }
}

uint32_t LWCurve::GetKnotCount() const
{
    const CurveImpl* c = Impl(this);
    std::lock_guard<std::mutex> lock(c->mutex);
    return uint32_t(c->knots.size());
}

bool LWCurve::SetColorKnot(uint32_t index, float position, const LWVector4& color, const char* interpolation)
{
    return Impl(this)->SetKnot(index, position, color, interpolation, true);
}

bool LWCurve::SetFloatKnot(uint32_t index, float position, float value, const char* interpolation)
{
    return Impl(this)->SetKnot(index, position, {value, value, value, 1.0f}, interpolation, false);
}

bool LWCurve::GetKnot(uint32_t index, float& position, LWVector4& color, LWString& interpolation) const
{
    const CurveImpl* c = Impl(this);
    std::lock_guard<std::mutex> lock(c->mutex);
    if (index >= c->knots.size())
        return false;
    const Knot& k = c->knots[index];
    position = k.position;
    color = k.color;
    interpolation = LWString(InterpName(k.interp));
    return true;
}

// Finds the segment around x and blends its two ends by the rule of the left knot. Outside the
// knots the nearest end's colour holds, and a curve without knots gives opaque black.
LWVector4 LWCurve::EvaluateColor(float x) const
{
    const CurveImpl* c = Impl(this);
    std::lock_guard<std::mutex> lock(c->mutex);
    if (c->knots.empty())
        return {0.0f, 0.0f, 0.0f, 1.0f};
    const std::vector<uint32_t>& order = c->Order();
    auto at = [&](size_t row) -> const Knot& { return c->knots[order[row]]; };
    const size_t rows = order.size();
    // Written as a negation so that an x that is not a number also ends here, with the first
    // knot's colour.
    if (!(x > at(0).position))
        return at(0).color;
    if (x >= at(rows - 1).position)
        return at(rows - 1).color;
    // The last row at or before x starts the segment. A position that is not a number leaves the
    // rows unordered for the search, so its answer is kept to a segment that exists.
    const size_t above = size_t(std::upper_bound(order.begin(), order.end(), x,
                                                 [&](float v, uint32_t k) { return v < c->knots[k].position; }) -
                                order.begin());
    // With positions 0, 0.5, 1 and x = 0.6, the search gives 2 and the segment starts at row 1.
    // With two knots at 0.5 and x = 0.5, the search passes both, so the second one starts the
    // segment.
    const size_t row = std::clamp<size_t>(above, 1, rows - 1) - 1;
    const Knot& a = at(row);
    const Knot& b = at(row + 1);
    const float span = b.position - a.position;
    // A span of zero or not a number would spoil the division below, so it is treated like a step.
    if (!(span > 0.0f) || a.interp == Interp::Step)
        return a.color;
    const float t = (x - a.position) / span;
    float out[4];
    for (int i = 0; i < 4; ++i) {
        const float p1 = Component(a.color, i), p2 = Component(b.color, i);
        if (a.interp == Interp::Linear) {
            out[i] = p1 + (p2 - p1) * t;
        } else {
            // At either end of the curve the missing neighbour is replaced by the segment's own
            // end knot.
            const float p0 = Component(at(row > 0 ? row - 1 : 0).color, i);
            const float p3 = Component(at(std::min(row + 2, rows - 1)).color, i);
            out[i] = CatmullRom(p0, p1, p2, p3, t);
        }
    }
    return {out[0], out[1], out[2], out[3]};
}

float LWCurve::EvaluateFloat(float x) const
{
    // Float knots repeat their value in x, y and z, so x alone is enough.
    return EvaluateColor(x).x;
}

// Returns the existing curve or creates an empty one. Either way the caller gains one reference
// and owes one LW_Curve_Release. Search and insertion share one lock, so two threads asking for a
// new name get the same curve.
LWCurve* LW_Curve_Get(const char* name)
{
    if (!name || !*name) {
        LW_Log(LW_LOG_ERROR, "LW_Curve_Get: a curve needs a name");
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto it = g_curves.find(name);
    if (it != g_curves.end()) {
        ++it->second->refs;
        return it->second;
    }
    auto* curve = new CurveImpl();
    curve->name = name;
    g_curves.emplace(curve->name, curve);
    return curve;
}

void LW_Curve_Release(LWCurve* curve)
{
    if (!curve)
        return;
    std::lock_guard<std::mutex> lock(g_mutex);
    CurveImpl* c = Impl(curve);
    if (--c->refs > 0)
        return;
    // Leaves the map before it is deleted, under the same lock, so no LW_Curve_Get can find a
    // dying curve. A later request for the name starts an empty one.
    g_curves.erase(c->name);
    delete c;
}

int LWTest_CurveCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_curves.size());
}

int LWTest_CurveRefs(const char* name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Null is looked up as an empty name, which LW_Curve_Get never registers, so the answer is 0.
    auto it = g_curves.find(name ? name : "");
    return it == g_curves.end() ? 0 : it->second->refs;
}

namespace lwcore {

uint64_t CurveRevision(const LWCurve* curve)
{
    // Null gives 0, the same as a curve that has not been changed yet, so the number alone does
    // not tell the two apart.
    if (!curve)
        return 0;
    const CurveImpl* c = Impl(curve);
    std::lock_guard<std::mutex> lock(c->mutex);
    return c->revision;
}

// Deletes the curves whatever their reference counts; pointers still held are dead and must not be
// released afterwards.
void ResetCurves()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [name, curve] : g_curves)
        delete curve;
    g_curves.clear();
}

} // namespace lwcore
