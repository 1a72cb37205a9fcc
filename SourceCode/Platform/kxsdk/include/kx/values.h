// Host value types: paths, times, parameter addresses, variants and containers.
#pragma once
#include "kx/string.h"

#include <map>
#include <memory>
#include <variant>
#include <vector>

class HostPath {
public:
    HostPath() = default;
    HostPath(const HostString& s) : m_text(s) {}
    HostPath(const char* s) : m_text(s) {}
    const HostString& GetString() const { return m_text; }
    void SetString(const HostString& s) { m_text = s; }
    bool IsEmpty() const { return m_text.IsEmpty(); }
    // The folder part (everything before the last separator of either kind).
    HostPath GetDirectory() const;
    // The last component.
    HostString GetFileName() const;
    // The text after the last "." of the last component (empty without one); SetSuffix replaces
    // it or appends one, an empty suffix removes it (kx/files.h).
    HostString GetSuffix() const;
    void SetSuffix(const HostString& suffix);
    // Joins with the host's separator.
    HostPath operator+(const HostString& component) const;
    friend bool operator==(const HostPath&, const HostPath&) = default;

private:
    HostString m_text;
};

struct HostTime {
    Int64 num = 0;
    Int64 den = 1;
    double Get() const { return den ? double(num) / double(den) : 0.0; }
    friend bool operator==(const HostTime&, const HostTime&) = default;
    // The host's conversions: numerator and denominator rounded to whole numbers and the fraction
    // reduced (a denominator of 0 gives time 0); seconds approximated by the nearest fraction.
    static HostTime FromFraction(double numerator, double denominator);
    static HostTime FromSeconds(double seconds);
};

// Data type ids of parameters.
enum : Int32 {
    DTYPE_NONE = 0,
    DTYPE_GROUP = 1,
    DTYPE_BUTTON = 8,
    DTYPE_LONG = 15,
    DTYPE_REAL = 19,
    DTYPE_TIME = 22,
    DTYPE_VECTOR = 23,
    DTYPE_MATRIX = 25,
    DTYPE_STRING = 130,
    DTYPE_FILENAME = 131,
    DTYPE_BASELISTLINK = 133,
    DTYPE_BOOL = 400006001,
};

struct DescLevel {
    Int32 id = 0;
    Int32 dtype = 0;
    Int32 creator = 0;
    friend bool operator==(const DescLevel&, const DescLevel&) = default;
    // The host's level test: a data type or creator of 0 on either side matches any.
    bool Matches(const DescLevel& o) const
    {
        return id == o.id && (dtype == 0 || o.dtype == 0 || dtype == o.dtype) &&
               (creator == 0 || o.creator == 0 || creator == o.creator);
    }
};

class DescriptionId {
public:
    DescriptionId() = default;
    DescriptionId(Int32 id) { PushId({id, 0, 0}); }
    DescriptionId(DescLevel a) { PushId(a); }
    DescriptionId(DescLevel a, DescLevel b)
    {
        PushId(a);
        PushId(b);
    }
    void PushId(DescLevel l)
    {
        if (m_depth < kInline)
            m_first[m_depth] = l;
        else
            m_more.push_back(l);
        ++m_depth;
    }
    Int32 GetDepth() const { return m_depth; }
    // Same depth and every level matching (data type and creator 0 match anything).
    bool Matches(const DescriptionId& o) const
    {
        if (GetDepth() != o.GetDepth())
            return false;
        for (Int32 i = 0; i < m_depth; ++i)
            if (!(*this)[i].Matches(o[i]))
                return false;
        return true;
    }
    // This id's levels match the leading levels of o (o itself or a part of it).
    bool IsPartOf(const DescriptionId& o) const
    {
        if (GetDepth() == 0 || GetDepth() > o.GetDepth())
            return false;
        for (Int32 i = 0; i < m_depth; ++i)
            if (!(*this)[i].Matches(o[i]))
                return false;
        return true;
    }
    const DescLevel& operator[](Int32 i) const { return i < kInline ? m_first[i] : m_more[size_t(i - kInline)]; }
    // Levels past the depth stay zero, so comparing every member compares the levels.
    friend bool operator==(const DescriptionId&, const DescriptionId&) = default;
    friend bool operator<(const DescriptionId& a, const DescriptionId& b);

private:
    // Ids of up to three levels, nearly all of them, are held in place: making one allocates nothing.
    static constexpr Int32 kInline = 3;
    DescLevel m_first[kInline] = {};
    std::vector<DescLevel> m_more;
    Int32 m_depth = 0;
};

class BaseContainer;
class HostElement;
class HostDocument;

// The identity marker of a host element: bytes the host assigns, kept across save and load.
class HostMarker {
public:
    HostMarker() = default;
    explicit HostMarker(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {}
    const unsigned char* GetBytes() const { return m_bytes.data(); }
    Int32 GetSize() const { return Int32(m_bytes.size()); }
    bool IsEmpty() const { return m_bytes.empty(); }
    friend bool operator==(const HostMarker&, const HostMarker&) = default;

private:
    std::vector<unsigned char> m_bytes;
};

// A reference to an element by its marker; resolved in a document.
class HostLink {
public:
    HostLink() = default;
    explicit HostLink(HostMarker target) : m_target(std::move(target)) {}
    const HostMarker& GetTarget() const { return m_target; }
    bool IsEmpty() const { return m_target.IsEmpty(); }
    friend bool operator==(const HostLink&, const HostLink&) = default;

private:
    HostMarker m_target;
};

// A value of a custom data type registered with the host.
class CustomDataValue {
public:
    virtual ~CustomDataValue() = default;
    virtual Int32 GetDataType() const = 0;
    virtual bool Equals(const CustomDataValue& other) const = 0;
};

constexpr Int32 CUSTOMDATATYPE_UNITSCALE = 200000275;

// Units of the unit-scale data.
enum : Int32 { UNIT_KM = 1, UNIT_M = 2, UNIT_CM = 3, UNIT_MM = 4, UNIT_UM = 5, UNIT_NM = 6,
               UNIT_MILE = 7, UNIT_YARD = 8, UNIT_FEET = 9, UNIT_INCH = 10 };

// A document's unit scale: one scene unit is scale units of unit.
class UnitScaleData final : public CustomDataValue {
public:
    UnitScaleData() = default;
    UnitScaleData(double s, Int32 u) : scale(s), unit(u) {}
    Int32 GetDataType() const override { return CUSTOMDATATYPE_UNITSCALE; }
    bool Equals(const CustomDataValue& other) const override
    {
        if (other.GetDataType() != CUSTOMDATATYPE_UNITSCALE)
            return false;
        const auto& o = static_cast<const UnitScaleData&>(other);
        return scale == o.scale && unit == o.unit;
    }
    double scale = 1.0;
    Int32 unit = UNIT_CM;
};

// The host's unit factor: how many to-lengths one from-length is. False for a unit the host does
// not know or a scale of 0.
bool GetUnitFactor(const UnitScaleData& from, const UnitScaleData& to, double& factor);

// A typed value. Containers are held by shared pointer so that variants stay copyable.
class HostVariant {
public:
    enum class Type { None, Bool, Int32, Int64, Float, Vector, Matrix, String, Path, Time, Container, Pointer,
                      Link, CustomData };
    HostVariant() = default;
    HostVariant(bool v) : m_v(v) {}
    HostVariant(Int32 v) : m_v(v) {}
    HostVariant(Int64 v) : m_v(v) {}
    HostVariant(double v) : m_v(v) {}
    HostVariant(const Vector& v) : m_v(v) {}
    HostVariant(const Matrix& v) : m_v(v) {}
    HostVariant(const HostString& v) : m_v(v) {}
    HostVariant(const char* v) : m_v(HostString(v)) {}
    HostVariant(const HostPath& v) : m_v(v) {}
    HostVariant(const HostTime& v) : m_v(v) {}
    HostVariant(const BaseContainer& v);
    HostVariant(void* p) : m_v(p) {}
    HostVariant(const HostLink& v) : m_v(v) {}
    HostVariant(std::shared_ptr<const CustomDataValue> v) : m_v(std::move(v)) {}

    Type GetType() const { return Type(m_v.index()); }
    bool IsNone() const { return m_v.index() == 0; }

    bool GetBool() const;
    Int32 GetInt32() const;
    Int64 GetInt64() const;
    double GetFloat() const;
    Vector GetVector() const;
    Matrix GetMatrix() const;
    HostString GetString() const;
    HostPath GetPath() const;
    HostTime GetTime() const;
    const BaseContainer* GetContainer() const;
    // The held container itself, for edits in place (menus); null for other values.
    BaseContainer* EditContainer();
    void* GetPointer() const;
    HostLink GetLink() const;
    // The custom data when it is of the data type, else null.
    const CustomDataValue* GetCustomData(Int32 dataType) const;
    // The custom data of whatever type, or null (kx/files.h).
    const CustomDataValue* GetAnyCustomData() const;

    friend bool operator==(const HostVariant& a, const HostVariant& b);

private:
    std::variant<std::monostate, bool, Int32, Int64, double, Vector, Matrix, HostString, HostPath, HostTime,
                 std::shared_ptr<BaseContainer>, void*, HostLink,
                 std::shared_ptr<const CustomDataValue>>
        m_v;
};

// Typed values keyed by 32-bit ids; absent entries answer the caller's default. An id may also
// hold further entries appended after its first (menus: separators and sub-menus at id 0); the
// getters, Entries and Size see only the first entry of each id, Sequence sees all in order.
class BaseContainer {
public:
    explicit BaseContainer(Int32 id = 0) : m_id(id) {}
    BaseContainer(const BaseContainer& other);
    BaseContainer& operator=(const BaseContainer& other);
    BaseContainer(BaseContainer&&) noexcept = default;
    BaseContainer& operator=(BaseContainer&&) noexcept = default;
    Int32 GetId() const { return m_id; }
    void SetId(Int32 id) { m_id = id; }

    bool Has(Int32 id) const { return Find(id) != nullptr; }
    const HostVariant* Find(Int32 id) const;
    // Replaces the first entry of the id (appended at the end when the id is new).
    void Set(Int32 id, const HostVariant& v)
    {
        const auto [at, added] = m_data.insert_or_assign(id, v);
        if (added) {
            m_order.push_back(id);
            Index(id, &at->second);
        }
    }
    // Appends an entry at the end, after any the id already has.
    void Append(Int32 id, const HostVariant& v);
    // Removes every entry of the id.
    bool Remove(Int32 id);
    void Clear()
    {
        m_data.clear();
        m_repeats.clear();
        m_order.clear();
        m_keys.clear();
        m_values.clear();
    }
    size_t Size() const { return m_data.size(); }
    // Every entry, repeated ids included, in the order they were first set or appended.
    std::vector<std::pair<Int32, HostVariant>> Sequence() const;
    // Entries by position, repeated ids included (menus address an entry this way).
    size_t EntryCount() const { return m_order.size(); }
    Int32 EntryId(size_t index) const { return index < m_order.size() ? m_order[index] : 0; }
    // The stored value at the position; null past the end.
    HostVariant* EntryValue(size_t index);
    const HostVariant* EntryValue(size_t index) const;
    // Inserts an entry right after the one at index; past the last (or into an empty container)
    // it goes to the end.
    void InsertAfter(size_t index, Int32 id, const HostVariant& v);

    void SetBool(Int32 id, bool v) { Set(id, HostVariant(v)); }
    void SetInt32(Int32 id, Int32 v) { Set(id, HostVariant(v)); }
    void SetInt64(Int32 id, Int64 v) { Set(id, HostVariant(v)); }
    void SetFloat(Int32 id, double v) { Set(id, HostVariant(v)); }
    void SetString(Int32 id, const HostString& v) { Set(id, HostVariant(v)); }
    void SetContainer(Int32 id, const BaseContainer& v) { Set(id, HostVariant(v)); }
    void SetPointer(Int32 id, void* p) { Set(id, HostVariant(p)); }
    // Links the element (by its marker); null stores an empty link.
    void SetLink(Int32 id, const HostElement* element);

    bool GetBool(Int32 id, bool def = false) const;
    Int32 GetInt32(Int32 id, Int32 def = 0) const;
    Int64 GetInt64(Int32 id, Int64 def = 0) const;
    double GetFloat(Int32 id, double def = 0.0) const;
    HostString GetString(Int32 id, const HostString& def = HostString()) const;
    const BaseContainer* GetContainer(Int32 id) const;
    void* GetPointer(Int32 id) const;
    // The linked element resolved in the document, or null.
    HostElement* GetLink(Int32 id, const HostDocument* doc) const;
    const CustomDataValue* GetCustomData(Int32 id, Int32 dataType) const;

    const std::map<Int32, HostVariant>& Entries() const { return m_data; }
    // The order of different ids does not take part, as before repeated ids existed.
    friend bool operator==(const BaseContainer& a, const BaseContainer& b)
    {
        return a.m_id == b.m_id && a.m_data == b.m_data && a.m_repeats == b.m_repeats;
    }

private:
    void Index(Int32 id, HostVariant* value);
    void Unindex(Int32 id);
    void Reindex();

    Int32 m_id;
    std::map<Int32, HostVariant> m_data;                 // the first entry of every id
    std::map<Int32, std::vector<HostVariant>> m_repeats; // the later entries of repeated ids
    std::vector<Int32> m_order;                          // one id per entry, in order
    // The ids of m_data in order beside their entries, so that a lookup searches a few
    // contiguous lines instead of chasing tree nodes (the host's containers are flat).
    std::vector<Int32> m_keys;
    std::vector<HostVariant*> m_values;
};
