/*
 * Implements the values that carry settings: paths, a variant that converts on reading, a
 * container of variants by id, and fractional times. The container keeps the first value of an id
 * in m_data, later ones in m_repeats and the sequence of all entries in m_order. m_keys and
 * m_values are a sorted index over m_data, which Find searches and the typed getters go through,
 * so they see only the first value of a repeated id. Adding or removing an id in m_data must be
 * matched in the index, or Find misses entries or returns dangling pointers.
 */
#include "kx/values.h"
#include "kx/elements.h"

#include <algorithm>
#include <cmath>
#include <limits>

// Without a separator the result is empty. "a/b" gives "a", "/a" gives "/" and "D:\x" gives "D:\".
HostPath HostPath::GetDirectory() const
{
    const auto& c = m_text.Chars();
    size_t pos = c.find_last_of(U"/\\");
    if (pos == std::u32string::npos)
        return HostPath();
    // A root keeps its separator (/, \ or D:\ stay whole): without it the folder would be relative.
    const bool driveRoot = pos == 2 && c[1] == U':' &&
                           ((c[0] >= U'a' && c[0] <= U'z') || (c[0] >= U'A' && c[0] <= U'Z'));
    if (pos == 0 || driveRoot)
        return HostPath(HostString(c.substr(0, pos + 1)));
    return HostPath(HostString(c.substr(0, pos)));
}

// A path that ends in a separator has an empty file name.
HostString HostPath::GetFileName() const
{
    const auto& c = m_text.Chars();
    size_t pos = c.find_last_of(U"/\\");
    return pos == std::u32string::npos ? m_text : HostString(c.substr(pos + 1));
}

// Adds "/" only where no separator ends the path: "a" and "b" give "a/b", "D:\" and "x" give
// "D:\x". An empty path yields the component alone, since a leading slash would make it absolute.
HostPath HostPath::operator+(const HostString& component) const
{
    if (m_text.IsEmpty())
        return HostPath(component);
    char32_t last = m_text[m_text.GetLength() - 1];
    if (last == U'/' || last == U'\\')
        return HostPath(m_text + component);
    return HostPath(m_text + HostString("/") + component);
}

// Orders level by level by id alone; when one is a prefix of the other, the shorter comes first,
// so a parent sorts before its children.
bool operator<(const DescriptionId& a, const DescriptionId& b)
{
    const Int32 n = std::min(a.m_depth, b.m_depth);
    for (Int32 i = 0; i < n; ++i) {
        if (a[i].id != b[i].id)
            return a[i].id < b[i].id;
    }
    return a.m_depth < b.m_depth;
}

// Holds a copy of its own, so later changes to the source container do not reach the variant.
HostVariant::HostVariant(const BaseContainer& v) : m_v(std::make_shared<BaseContainer>(v)) {}

bool HostVariant::GetBool() const
{
    if (auto p = std::get_if<bool>(&m_v))
        return *p;
    if (auto p = std::get_if<Int32>(&m_v))
        return *p != 0;
    if (auto p = std::get_if<Int64>(&m_v))
        return *p != 0;
    return false;
}

// Fractions are cut toward zero: 3.9 gives 3, and 1e12 gives 2147483647. The limits are tested
// before the cast because converting an out-of-range double is undefined.
Int32 HostVariant::GetInt32() const
{
    if (auto p = std::get_if<Int32>(&m_v))
        return *p;
    if (auto p = std::get_if<bool>(&m_v))
        return *p ? 1 : 0;
    if (auto p = std::get_if<Int64>(&m_v))
        return Int32(*p);
    // Saturated: a number past the range (or not a number) has no 32-bit value to cut to.
    if (auto p = std::get_if<double>(&m_v)) {
        if (std::isnan(*p))
            return 0;
        if (*p <= double(std::numeric_limits<Int32>::min()))
            return std::numeric_limits<Int32>::min();
        if (*p >= double(std::numeric_limits<Int32>::max()))
            return std::numeric_limits<Int32>::max();
        return Int32(*p);
    }
    return 0;
}

Int64 HostVariant::GetInt64() const
{
    if (auto p = std::get_if<Int64>(&m_v))
        return *p;
    if (auto p = std::get_if<Int32>(&m_v))
        return *p;
    if (auto p = std::get_if<bool>(&m_v))
        return *p ? 1 : 0;
    return 0;
}

double HostVariant::GetFloat() const
{
    if (auto p = std::get_if<double>(&m_v))
        return *p;
    if (auto p = std::get_if<Int32>(&m_v))
        return *p;
    if (auto p = std::get_if<Int64>(&m_v))
        return double(*p);
    return 0.0;
}

Vector HostVariant::GetVector() const
{
    auto p = std::get_if<Vector>(&m_v);
    return p ? *p : Vector();
}

Matrix HostVariant::GetMatrix() const
{
    auto p = std::get_if<Matrix>(&m_v);
    return p ? *p : Matrix();
}

HostString HostVariant::GetString() const
{
    if (auto p = std::get_if<HostString>(&m_v))
        return *p;
    if (auto p = std::get_if<HostPath>(&m_v))
        return p->GetString();
    return HostString();
}

HostPath HostVariant::GetPath() const
{
    if (auto p = std::get_if<HostPath>(&m_v))
        return *p;
    if (auto p = std::get_if<HostString>(&m_v))
        return HostPath(*p);
    return HostPath();
}

HostTime HostVariant::GetTime() const
{
    auto p = std::get_if<HostTime>(&m_v);
    return p ? *p : HostTime();
}

const BaseContainer* HostVariant::GetContainer() const
{
    auto p = std::get_if<std::shared_ptr<BaseContainer>>(&m_v);
    return p ? p->get() : nullptr;
}

// Gives access to the held container itself, so edits change this variant in place. The pointer is
// null for other types and must not outlive the held value.
BaseContainer* HostVariant::EditContainer()
{
    auto p = std::get_if<std::shared_ptr<BaseContainer>>(&m_v);
    return p ? p->get() : nullptr;
}

void* HostVariant::GetPointer() const
{
    auto p = std::get_if<void*>(&m_v);
    return p ? *p : nullptr;
}

HostLink HostVariant::GetLink() const
{
    auto p = std::get_if<HostLink>(&m_v);
    return p ? *p : HostLink();
}

// The type must match exactly, so a caller can cast the result to the class that belongs to
// dataType. The variant keeps ownership.
const CustomDataValue* HostVariant::GetCustomData(Int32 dataType) const
{
    auto p = std::get_if<std::shared_ptr<const CustomDataValue>>(&m_v);
    if (!p || !*p || (*p)->GetDataType() != dataType)
        return nullptr;
    return p->get();
}

// Different stored types are unequal even for the same number: Int32 1 is not equal to Int64 1.
bool operator==(const HostVariant& a, const HostVariant& b)
{
    if (a.m_v.index() != b.m_v.index())
        return false;
    // Custom data and containers sit behind shared pointers, which would compare by address; they
    // are compared by content here, and two nulls are equal.
    if (auto pa = std::get_if<std::shared_ptr<const CustomDataValue>>(&a.m_v)) {
        auto pb = std::get_if<std::shared_ptr<const CustomDataValue>>(&b.m_v);
        if (!*pa || !*pb)
            return *pa == *pb;
        return (*pa)->Equals(**pb);
    }
    if (auto pa = std::get_if<std::shared_ptr<BaseContainer>>(&a.m_v)) {
        auto pb = std::get_if<std::shared_ptr<BaseContainer>>(&b.m_v);
        if (!*pa || !*pb)
            return *pa == *pb;
        return **pa == **pb;
    }
    return a.m_v == b.m_v;
}

BaseContainer::BaseContainer(const BaseContainer& other)
    : m_id(other.m_id), m_data(other.m_data), m_repeats(other.m_repeats), m_order(other.m_order)
{
    // The index holds addresses of values inside m_data, so it is rebuilt for the new map; a
    // copied index would point into the other container.
    Reindex();
}

BaseContainer& BaseContainer::operator=(const BaseContainer& other)
{
    if (this != &other) {
        m_id = other.m_id;
        m_data = other.m_data;
        m_repeats = other.m_repeats;
        m_order = other.m_order;
        Reindex();
    }
    return *this;
}

// The key and its value pointer go in at the same position k, as the two arrays are read in
// parallel. The id must not be indexed yet.
void BaseContainer::Index(Int32 id, HostVariant* value)
{
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), id);
    const std::ptrdiff_t k = at - m_keys.begin();
    m_keys.insert(at, id);
    m_values.insert(m_values.begin() + k, value);
}

void BaseContainer::Unindex(Int32 id)
{
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), id);
    if (at == m_keys.end() || *at != id)
        return;
    const std::ptrdiff_t k = at - m_keys.begin();
    m_keys.erase(at);
    m_values.erase(m_values.begin() + k);
}

// Relies on m_data being walked in ascending id order, which the binary searches need.
void BaseContainer::Reindex()
{
    m_keys.clear();
    m_values.clear();
    m_keys.reserve(m_data.size());
    m_values.reserve(m_data.size());
    for (auto& [id, value] : m_data) {
        m_keys.push_back(id);
        m_values.push_back(&value);
    }
}

const HostVariant* BaseContainer::Find(Int32 id) const
{
    const auto at = std::lower_bound(m_keys.begin(), m_keys.end(), id);
    return at != m_keys.end() && *at == id ? m_values[size_t(at - m_keys.begin())] : nullptr;
}

// Only the first value of an id enters the index. Appending 5:a, 7:b, 5:c leaves a and b in
// m_data, c in m_repeats[5] and the order 5, 7, 5.
void BaseContainer::Append(Int32 id, const HostVariant& v)
{
    const auto [at, added] = m_data.emplace(id, v);
    if (added)
        Index(id, &at->second);
    else
        m_repeats[id].push_back(v);
    m_order.push_back(id);
}

// Drops all entries of the id, repeats included, from every structure so that they stay in step.
bool BaseContainer::Remove(Int32 id)
{
    if (m_data.erase(id) == 0)
        return false;
    Unindex(id);
    m_repeats.erase(id);
    std::erase(m_order, id);
    return true;
}

std::vector<std::pair<Int32, HostVariant>> BaseContainer::Sequence() const
{
    std::vector<std::pair<Int32, HostVariant>> out;
    out.reserve(m_order.size());
    std::map<Int32, size_t> seen;
    for (Int32 id : m_order) {
        // n counts the earlier entries of this id: 0 reads m_data, a higher n reads repeat n - 1.
        const size_t n = seen[id]++;
        out.emplace_back(id, n == 0 ? m_data.at(id) : m_repeats.at(id)[n - 1]);
    }
    return out;
}

// The index is a position in m_order. With the order 5, 7, 5, index 2 has one earlier 5, so rank 1
// picks the first repeat.
HostVariant* BaseContainer::EntryValue(size_t index)
{
    if (index >= m_order.size())
        return nullptr;
    const Int32 id = m_order[index];
    const size_t rank = size_t(std::count(m_order.begin(), m_order.begin() + std::ptrdiff_t(index), id));
    return rank == 0 ? &m_data.at(id) : &m_repeats.at(id)[rank - 1];
}

const HostVariant* BaseContainer::EntryValue(size_t index) const
{
    return const_cast<BaseContainer*>(this)->EntryValue(index);
}

// An index at or past the end appends, which also covers the empty container.
void BaseContainer::InsertAfter(size_t index, Int32 id, const HostVariant& v)
{
    if (index >= m_order.size()) {
        Append(id, v);
        return;
    }
    const size_t at = index + 1;
    // The new entry's rank among the entries of its id: those before it.
    const size_t rank = size_t(std::count(m_order.begin(), m_order.begin() + std::ptrdiff_t(at), id));
    auto it = m_data.find(id);
    if (it == m_data.end()) {
        Index(id, &m_data.emplace(id, v).first->second);
    } else if (rank == 0) {
        // The new entry comes before all others of its id, so the old first value moves to the
        // front of the repeats. Assigning in place keeps the address that the index holds.
        auto& repeats = m_repeats[id];
        repeats.insert(repeats.begin(), it->second);
        it->second = v;
    } else {
        auto& repeats = m_repeats[id];
        repeats.insert(repeats.begin() + std::ptrdiff_t(rank - 1), v);
    }
    m_order.insert(m_order.begin() + std::ptrdiff_t(at), id);
}

// The default stands in only for a missing id. A value of a type that does not convert gives the
// variant's fallback: a stored string read with GetInt32(id, 5) gives 0.
bool BaseContainer::GetBool(Int32 id, bool def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetBool() : def;
}

Int32 BaseContainer::GetInt32(Int32 id, Int32 def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetInt32() : def;
}

Int64 BaseContainer::GetInt64(Int32 id, Int64 def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetInt64() : def;
}

double BaseContainer::GetFloat(Int32 id, double def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetFloat() : def;
}

HostString BaseContainer::GetString(Int32 id, const HostString& def) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetString() : def;
}

const BaseContainer* BaseContainer::GetContainer(Int32 id) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetContainer() : nullptr;
}

void* BaseContainer::GetPointer(Int32 id) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetPointer() : nullptr;
}

// A null element stores an empty link, which GetLink reads back as null.
void BaseContainer::SetLink(Int32 id, const HostElement* element)
{
    Set(id, HostVariant(element ? HostLink(element->GetMarker()) : HostLink()));
}

HostElement* BaseContainer::GetLink(Int32 id, const HostDocument* doc) const
{
    const HostVariant* v = Find(id);
    if (!v || !doc)
        return nullptr;
    HostLink link = v->GetLink();
    return link.IsEmpty() ? nullptr : doc->ResolveLink(link);
}

const CustomDataValue* BaseContainer::GetCustomData(Int32 id, Int32 dataType) const
{
    const HostVariant* v = Find(id);
    return v ? v->GetCustomData(dataType) : nullptr;
}

namespace {
Int64 Gcd(Int64 a, Int64 b)
{
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b) {
        Int64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

bool MetresPerUnit(Int32 unit, double& metres)
{
    switch (unit) {
    case UNIT_KM: metres = 1000.0; return true;
    case UNIT_M: metres = 1.0; return true;
    case UNIT_CM: metres = 0.01; return true;
    case UNIT_MM: metres = 0.001; return true;
    case UNIT_UM: metres = 1e-6; return true;
    case UNIT_NM: metres = 1e-9; return true;
    case UNIT_MILE: metres = 1609.344; return true;
    case UNIT_YARD: metres = 0.9144; return true;
    case UNIT_FEET: metres = 0.3048; return true;
    case UNIT_INCH: metres = 0.0254; return true;
    default: return false;
    }
}
} // namespace

// Both parts are rounded first, so 2.5 seconds must come as 5 and 2; 2.5 and 1 would give 3/1. The
// sign ends up in the numerator and the fraction is reduced: 50 and -100 give -1/2.
HostTime HostTime::FromFraction(double numerator, double denominator)
{
    double n = std::round(numerator);
    double d = std::round(denominator);
    // Outside the 64-bit range the value is kept as well as a double allows.
    constexpr double kLimit = 9.2e18;
    if (!std::isfinite(n) || !std::isfinite(d) || d == 0.0)
        return HostTime{0, 1};
    while (std::fabs(n) > kLimit || std::fabs(d) > kLimit) {
        n = std::round(n / 2.0);
        d = std::round(d / 2.0);
    }
    if (d == 0.0)
        return HostTime{0, 1};
    if (d < 0) {
        n = -n;
        d = -d;
    }
    HostTime t{Int64(n), Int64(d)};
    // With numerator 0 the divisor is the denominator itself, so zero is stored as 0/1.
    Int64 g = Gcd(t.num, t.den);
    if (g > 1) {
        t.num /= g;
        t.den /= g;
    }
    return t;
}

HostTime HostTime::FromSeconds(double seconds)
{
    if (!std::isfinite(seconds))
        return HostTime{0, 1};
    // Continued fraction: the closest fraction with a denominator below 2^31.
    const double x = std::fabs(seconds);
    // p1/q1 is the current approximation and p0/q0 the one before. For 2.5 the first round gives
    // 2/1 and leaves 0.5, the second has a = 2 and gives (2*2+1)/(2*1+0) = 5/2.
    double p0 = 0, q0 = 1, p1 = 1, q1 = 0, v = x;
    for (int i = 0; i < 64; ++i) {
        double a = std::floor(v);
        double p2 = a * p1 + p0, q2 = a * q1 + q0;
        // Stops before taking over the oversized step, so the last fraction that fits remains.
        if (q2 > 2147483647.0 || p2 > 9.0e18)
            break;
        p0 = p1; q0 = q1; p1 = p2; q1 = q2;
        double frac = v - a;
        // Ends on an exact or close enough hit, and keeps a zero remainder out of the division
        // below.
        if (frac < 1e-12 || std::fabs(p1 / q1 - x) <= 1e-15 * std::max(1.0, x))
            break;
        v = 1.0 / frac;
    }
    if (q1 == 0.0)
        return HostTime{0, 1};
    return FromFraction(seconds < 0 ? -p1 : p1, q1);
}

bool GetUnitFactor(const UnitScaleData& from, const UnitScaleData& to, double& factor)
{
    double mFrom = 0.0, mTo = 0.0;
    if (!MetresPerUnit(from.unit, mFrom) || !MetresPerUnit(to.unit, mTo) || to.scale == 0.0)
        return false;
    factor = (from.scale * mFrom) / (to.scale * mTo);
    return std::isfinite(factor);
}
