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
};

class DescriptionId {
public:
    DescriptionId() = default;
    DescriptionId(Int32 id) { m_levels.push_back({id, 0, 0}); }
    DescriptionId(DescLevel a) { m_levels.push_back(a); }
    DescriptionId(DescLevel a, DescLevel b) { m_levels.push_back(a); m_levels.push_back(b); }
    void PushId(DescLevel l) { m_levels.push_back(l); }
    Int32 GetDepth() const { return Int32(m_levels.size()); }
    const DescLevel& operator[](Int32 i) const { return m_levels[size_t(i)]; }
    friend bool operator==(const DescriptionId&, const DescriptionId&) = default;
    friend bool operator<(const DescriptionId& a, const DescriptionId& b);

private:
    std::vector<DescLevel> m_levels;
};

class BaseContainer;
class HostElement;

// A typed value. Containers are held by shared pointer so that variants stay copyable.
class HostVariant {
public:
    enum class Type { None, Bool, Int32, Int64, Float, Vector, Matrix, String, Path, Time, Container, Pointer };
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
    void* GetPointer() const;

    friend bool operator==(const HostVariant& a, const HostVariant& b);

private:
    std::variant<std::monostate, bool, Int32, Int64, double, Vector, Matrix, HostString, HostPath, HostTime,
                 std::shared_ptr<BaseContainer>, void*>
        m_v;
};

// Typed values keyed by 32-bit ids; absent entries answer the caller's default.
class BaseContainer {
public:
    explicit BaseContainer(Int32 id = 0) : m_id(id) {}
    Int32 GetId() const { return m_id; }
    void SetId(Int32 id) { m_id = id; }

    bool Has(Int32 id) const { return m_data.count(id) != 0; }
    const HostVariant* Find(Int32 id) const;
    void Set(Int32 id, const HostVariant& v) { m_data[id] = v; }
    bool Remove(Int32 id) { return m_data.erase(id) != 0; }
    void Clear() { m_data.clear(); }
    size_t Size() const { return m_data.size(); }

    void SetBool(Int32 id, bool v) { Set(id, HostVariant(v)); }
    void SetInt32(Int32 id, Int32 v) { Set(id, HostVariant(v)); }
    void SetInt64(Int32 id, Int64 v) { Set(id, HostVariant(v)); }
    void SetFloat(Int32 id, double v) { Set(id, HostVariant(v)); }
    void SetString(Int32 id, const HostString& v) { Set(id, HostVariant(v)); }
    void SetContainer(Int32 id, const BaseContainer& v) { Set(id, HostVariant(v)); }
    void SetPointer(Int32 id, void* p) { Set(id, HostVariant(p)); }

    bool GetBool(Int32 id, bool def = false) const;
    Int32 GetInt32(Int32 id, Int32 def = 0) const;
    Int64 GetInt64(Int32 id, Int64 def = 0) const;
    double GetFloat(Int32 id, double def = 0.0) const;
    HostString GetString(Int32 id, const HostString& def = HostString()) const;
    const BaseContainer* GetContainer(Int32 id) const;
    void* GetPointer(Int32 id) const;

    const std::map<Int32, HostVariant>& Entries() const { return m_data; }
    friend bool operator==(const BaseContainer& a, const BaseContainer& b)
    {
        return a.m_id == b.m_id && a.m_data == b.m_data;
    }

private:
    Int32 m_id;
    std::map<Int32, HostVariant> m_data;
};
