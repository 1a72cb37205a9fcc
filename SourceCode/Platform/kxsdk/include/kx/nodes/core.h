// The host node framework's value layer: ids, errors and results, typed values and dictionaries.
// Compiled into both the host and every module (kxsdk), so nothing here keeps state that must be
// shared: ids and data types compare by their text, never by address.
#pragma once
#include "kx/string.h"
#include "kx/types.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zentor {

// --- Ids ------------------------------------------------------------------------------------------

// Text with its hash. Two ids are equal when their hash words (flag bit ignored), lengths and texts
// are equal; the same text pointer counts as equal at once. Interned ids share one text per
// process side.
class Id {
public:
    static constexpr UInt64 kInternedFlag = 1ull << 63;

    Id() = default;
    // Copies the text. Texts the host refuses (control characters, "@" at the start) give the
    // empty id; use Create to learn why.
    explicit Id(const char* text);
    explicit Id(const std::string& text);

    // False for a text the host refuses as an id.
    static bool IsAcceptedText(const std::string& text);

    const std::string& GetString() const;
    const char* GetCString() const { return GetString().c_str(); }
    size_t GetLength() const { return GetString().size(); }
    bool IsEmpty() const { return GetLength() == 0; }
    bool IsPopulated() const { return !IsEmpty(); }
    // Hash word; bit 63 flags an interned id.
    UInt64 GetHashWord() const { return m_hash; }
    UInt64 GetHashCode() const { return m_hash & ~kInternedFlag; }
    bool IsInterned() const { return (m_hash & kInternedFlag) != 0; }
    // The interned form (same text, shared storage).
    Id Intern() const;
    // Pointer to the text storage, for the same-pointer shortcut of the comparison.
    const void* TextAddress() const { return m_text.get(); }

    friend bool operator==(const Id& a, const Id& b);
    friend bool operator!=(const Id& a, const Id& b) { return !(a == b); }
    friend bool operator<(const Id& a, const Id& b) { return a.GetString() < b.GetString(); }

private:
    std::shared_ptr<const std::string> m_text;
    UInt64 m_hash = 0;
};

struct IdHash {
    size_t operator()(const Id& id) const { return size_t(id.GetHashCode()); }
};

// An id with a version ("lorvane4kx.nodes.core.material" @ "").
struct IdAndVersion {
    Id id;
    Id version;
    friend bool operator==(const IdAndVersion& a, const IdAndVersion& b)
    {
        return a.id == b.id && a.version == b.version;
    }
    friend bool operator!=(const IdAndVersion& a, const IdAndVersion& b) { return !(a == b); }
};

// --- Errors and results ---------------------------------------------------------------------------

enum class ErrorKind : Int32 {
    None = 0,
    OutOfMemory,
    NullPointer,       // the "null-return" error of an operation that answered nothing
    IllegalArgument,
    IllegalState,
    NotImplemented,
    Unresolved,
    UnsupportedOperation,
    Generic,
};

// An error object: its kind, message and the source location that made it. Messages beginning
// with "@" are literal texts of the caller (the "@" is not shown).
class Error {
public:
    Error() = default;
    Error(ErrorKind kind, const char* file, Int32 line, std::string message = {});

    // "Illegal state: Condition <condition> not fulfilled. " (the host's wording, trailing blank).
    static Error IllegalStateCondition(const char* file, Int32 line, const char* condition);

    ErrorKind GetKind() const { return m_kind; }
    bool IsError() const { return m_kind != ErrorKind::None; }
    explicit operator bool() const { return IsError(); }
    // The kind's id, e.g. "zentor.error.illegalargument"; empty without an error.
    const char* GetKindId() const;
    // The text shown for the error: the message without its "@", or the kind's own text.
    std::string GetMessage() const;
    const char* GetFile() const { return m_file; }
    Int32 GetLine() const { return m_line; }
    // Message, then " [file:line]".
    std::string ToString() const;

private:
    ErrorKind m_kind = ErrorKind::None;
    std::string m_message;
    const char* m_file = "";
    Int32 m_line = 0;
};

#define ZENTOR_ERROR(kind, ...) ::zentor::Error(::zentor::ErrorKind::kind, __FILE__, __LINE__, ##__VA_ARGS__)

// A value or an error.
template <class T>
class [[nodiscard]] Result {
public:
    Result() : m_value(), m_hasValue(true) {}
    Result(T value) : m_value(std::move(value)), m_hasValue(true) {}
    Result(Error error) : m_error(std::move(error)), m_hasValue(!m_error.IsError()) {}

    bool IsOk() const { return !m_error.IsError(); }
    bool IsError() const { return m_error.IsError(); }
    explicit operator bool() const { return IsOk(); }
    const Error& GetError() const { return m_error; }
    const T& GetValue() const { return m_value; }
    T& GetValue() { return m_value; }
    const T& operator*() const { return m_value; }
    T& operator*() { return m_value; }
    const T* operator->() const { return &m_value; }
    T* operator->() { return &m_value; }

private:
    T m_value{};
    Error m_error;
    bool m_hasValue = false;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}
    bool IsOk() const { return !m_error.IsError(); }
    bool IsError() const { return m_error.IsError(); }
    explicit operator bool() const { return IsOk(); }
    const Error& GetError() const { return m_error; }

private:
    Error m_error;
};

// The host's standard error report: writes the error to the host console (critical class) and
// breaks into an attached debugger. Safe without a host (then it only writes to stderr).
void ReportError(const Error& error);

// --- Value structs of the built-in data types -----------------------------------------------------

struct Color {
    Float r = 0, g = 0, b = 0;
    friend bool operator==(const Color& a, const Color& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }
};
struct ColorA {
    Float r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const ColorA& x, const ColorA& y)
    {
        return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
    }
};
struct Vector3 {
    Float x = 0, y = 0, z = 0;
    friend bool operator==(const Vector3& a, const Vector3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
};
struct Vector2 {
    Float x = 0, y = 0;
    friend bool operator==(const Vector2& a, const Vector2& b) { return a.x == b.x && a.y == b.y; }
};
// 3 x 4: offset, then the three axes (the host's matrix layout).
struct Matrix {
    Float v[12] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    friend bool operator==(const Matrix& a, const Matrix& b)
    {
        for (int i = 0; i < 12; ++i)
            if (a.v[i] != b.v[i])
                return false;
        return true;
    }
};
// A URL: scheme and path as one text ("file:///tex/a.png", "lorvane4kx:icon.svg"); empty = no URL.
struct Url {
    std::string text;
    friend bool operator==(const Url& a, const Url& b) { return a.text == b.text; }
};
struct TimeValue {
    Int64 numerator = 0;
    Int64 denominator = 1;
    friend bool operator==(const TimeValue& a, const TimeValue& b)
    {
        return a.numerator * b.denominator == b.numerator * a.denominator;
    }
};
// Layer names of an image file and which of them are chosen, with the chooser's mode.
struct LayerSet {
    std::vector<std::string> layers;
    std::string selected;
    Int32 mode = 0;
    friend bool operator==(const LayerSet& a, const LayerSet& b)
    {
        return a.layers == b.layers && a.selected == b.selected && a.mode == b.mode;
    }
};
// A link to a document element as the node editor stores it: the element's unique id text.
struct ObjectLink {
    std::string elementId;
    friend bool operator==(const ObjectLink& a, const ObjectLink& b) { return a.elementId == b.elementId; }
};
// A node path: the ids from the root down ("material@1", "<", "port").
using NodePath = std::vector<Id>;

class Data;
class DataDictionary;
using DataArray = std::vector<Data>;
using IdArray = std::vector<Id>;

// --- Data types -----------------------------------------------------------------------------------

// The stored form a module's data type gives its values: each member by name and data type with
// the place it lies in the value, and a hook the host calls with notifications about the value
// (kNotifyFinalize once a value was read and its members set).
constexpr UInt32 kNotifyFinalize = 0x66696E61; // 'fina'
class StreamDescription {
public:
    virtual ~StreamDescription() = default;
    virtual Result<void> AddMember(const Id& name, const Id& type, void* member) = 0;
    virtual Result<void> SetNotificationHook(std::function<Result<void>(UInt32 code)> hook) = 0;
};

// A data type: its id and its operation table over a value of `size` bytes.
struct DataType {
    Id id;
    size_t size = 0;
    size_t alignment = 1;
    void (*construct)(void* value) = nullptr;
    void (*destruct)(void* value) = nullptr;
    void (*copy)(void* target, const void* source) = nullptr;   // target constructed
    void (*assign)(void* target, const void* source) = nullptr; // target holds a value
    void (*move)(void* target, void* source) = nullptr;         // target constructed
    bool (*equal)(const void* a, const void* b) = nullptr;
    // -1, 0, 1; kIncomparable (or a null entry) when the type has no order.
    Int32 (*compare)(const void* a, const void* b) = nullptr;
    UInt64 (*hash)(const void* value) = nullptr;
    std::string (*text)(const void* value) = nullptr;
    // The stored form of a value (null: the type has none of its own, documents cannot hold it).
    Result<void> (*describe)(void* value, StreamDescription& description) = nullptr;
    // The C++ class of the values, for messages.
    const char* className = "";
    static constexpr Int32 kIncomparable = -2;

    friend bool operator==(const DataType& a, const DataType& b) { return a.id == b.id; }
};

// The host's default hash of a block of bytes (FNV-1a, 64 bit).
UInt64 DefaultHash(const void* bytes, size_t size);

// The data type of a C++ type: specialised below for the built-in types, and by
// ZENTOR_DECLARE_DATATYPE for a module's own.
template <class T>
struct DataTypeOf;

namespace detail {
template <class T, class = void>
struct HasEqual : std::false_type {};
template <class T>
struct HasEqual<T, std::void_t<decltype(std::declval<const T&>() == std::declval<const T&>())>> : std::true_type {};

template <class T>
struct NativeOps {
    static void Construct(void* p) { new (p) T(); }
    static void Destruct(void* p) { static_cast<T*>(p)->~T(); }
    static void Copy(void* t, const void* s) { new (t) T(*static_cast<const T*>(s)); }
    static void Assign(void* t, const void* s) { *static_cast<T*>(t) = *static_cast<const T*>(s); }
    static void Move(void* t, void* s) { new (t) T(std::move(*static_cast<T*>(s))); }
    // Types without == (delegates, records) are equal only to themselves.
    static bool Equal(const void* a, const void* b)
    {
        if constexpr (HasEqual<T>::value)
            return *static_cast<const T*>(a) == *static_cast<const T*>(b);
        else
            return a == b;
    }
};
std::string TextOfNative(const DataType& type, const void* value);
} // namespace detail

// A data type with native operations for T; equality through T's ==, no ordering unless given.
template <class T>
DataType MakeNativeDataType(const char* id, std::string (*text)(const void*) = nullptr,
                            UInt64 (*hash)(const void*) = nullptr, Int32 (*compare)(const void*, const void*) = nullptr)
{
    DataType t;
    t.id = Id(id);
    t.size = sizeof(T);
    t.alignment = alignof(T);
    t.construct = &detail::NativeOps<T>::Construct;
    t.destruct = &detail::NativeOps<T>::Destruct;
    t.copy = &detail::NativeOps<T>::Copy;
    t.assign = &detail::NativeOps<T>::Assign;
    t.move = &detail::NativeOps<T>::Move;
    t.equal = &detail::NativeOps<T>::Equal;
    t.compare = compare;
    t.hash = hash;
    t.text = text;
    return t;
}

// Ids of the built-in data types.
namespace types {
constexpr const char* kBool = "bool";
constexpr const char* kInt = "int"; // 64-bit
constexpr const char* kInt32 = "int32";
constexpr const char* kFloat = "float"; // 64-bit
constexpr const char* kFloat32 = "float32";
constexpr const char* kString = "zentor.String";   // HostString
constexpr const char* kCString = "zentor.CString"; // 8-bit (UTF-8) std::string
constexpr const char* kId = "zentor.Id";
constexpr const char* kInternedId = "zentor.InternedId";
constexpr const char* kUrl = "zentor.Url";
constexpr const char* kColor = "zentor.parametrictype.col<3,float>";
constexpr const char* kColorA = "zentor.parametrictype.col<4,float>";
constexpr const char* kVector = "zentor.parametrictype.vec<3,float>";
constexpr const char* kVector2 = "zentor.parametrictype.vec<2,float>";
constexpr const char* kMatrix = "zentor.parametrictype.mat<3x4,float>";
constexpr const char* kTimeValue = "zentor.TimeValue";
constexpr const char* kLayerSet = "zentor.LayerSet";
constexpr const char* kObjectLink = "zentor.BaseLink";
constexpr const char* kDataType = "zentor.DataType"; // a value naming a data type (its id)
constexpr const char* kIdArray = "zentor.BaseArray<zentor.Id>";
constexpr const char* kDataArray = "zentor.BaseArray<zentor.Data>";
constexpr const char* kDataDictionary = "zentor.DataDictionary";
constexpr const char* kNodePath = "zentor.NodePath";
} // namespace types

// A value naming a data type, as a port's "type" attribute holds it.
struct DataTypeName {
    Id id;
    friend bool operator==(const DataTypeName& a, const DataTypeName& b) { return a.id == b.id; }
};

#define ZENTOR_BUILTIN_DATATYPE(T, ID)                                                                    \
    template <>                                                                                          \
    struct DataTypeOf<T> {                                                                               \
        static const DataType& Get();                                                                    \
    };

ZENTOR_BUILTIN_DATATYPE(bool, types::kBool)
ZENTOR_BUILTIN_DATATYPE(Int64, types::kInt)
ZENTOR_BUILTIN_DATATYPE(Int32, types::kInt32)
ZENTOR_BUILTIN_DATATYPE(UInt32, "uint32")
ZENTOR_BUILTIN_DATATYPE(Float, types::kFloat)
ZENTOR_BUILTIN_DATATYPE(Float32, types::kFloat32)
ZENTOR_BUILTIN_DATATYPE(HostString, types::kString)
ZENTOR_BUILTIN_DATATYPE(std::string, types::kCString)
ZENTOR_BUILTIN_DATATYPE(Id, types::kId)
ZENTOR_BUILTIN_DATATYPE(Url, types::kUrl)
ZENTOR_BUILTIN_DATATYPE(Color, types::kColor)
ZENTOR_BUILTIN_DATATYPE(ColorA, types::kColorA)
ZENTOR_BUILTIN_DATATYPE(Vector3, types::kVector)
ZENTOR_BUILTIN_DATATYPE(Vector2, types::kVector2)
ZENTOR_BUILTIN_DATATYPE(Matrix, types::kMatrix)
ZENTOR_BUILTIN_DATATYPE(TimeValue, types::kTimeValue)
ZENTOR_BUILTIN_DATATYPE(LayerSet, types::kLayerSet)
ZENTOR_BUILTIN_DATATYPE(ObjectLink, types::kObjectLink)
ZENTOR_BUILTIN_DATATYPE(DataTypeName, types::kDataType)
ZENTOR_BUILTIN_DATATYPE(IdArray, types::kIdArray)
ZENTOR_BUILTIN_DATATYPE(DataArray, types::kDataArray)
ZENTOR_BUILTIN_DATATYPE(DataDictionary, types::kDataDictionary)
// NodePath is IdArray's type; a path is stored as an id array.

// A module's own data type for T, defined once in one source file of the module:
//   ZENTOR_DEFINE_DATATYPE(MyType, "lorvane4kx.datatype.mytype", textFunction-or-nullptr)
// and declared where it is used with ZENTOR_DECLARE_DATATYPE(MyType).
#define ZENTOR_DECLARE_DATATYPE(T)                                                                        \
    namespace zentor {                                                                                   \
    template <>                                                                                          \
    struct DataTypeOf<T> {                                                                               \
        static const DataType& Get();                                                                    \
    };                                                                                                   \
    }
#define ZENTOR_DEFINE_DATATYPE(T, ID, TEXT)                                                               \
    const ::zentor::DataType& ::zentor::DataTypeOf<T>::Get()                                             \
    {                                                                                                    \
        static const ::zentor::DataType type = ::zentor::MakeNativeDataType<T>(ID, TEXT);                \
        return type;                                                                                     \
    }

// --- Data -----------------------------------------------------------------------------------------

// A typed value, or empty (no type). Copies are deep through the type's operations; dictionaries
// and arrays inside are copy-on-write, so copies stay cheap.
class Data {
public:
    Data() = default;
    Data(const Data& other);
    Data(Data&& other) noexcept;
    Data& operator=(const Data& other);
    Data& operator=(Data&& other) noexcept;
    ~Data();

    // A value of a built-in or declared type.
    template <class T, class = std::enable_if_t<!std::is_same<std::decay_t<T>, Data>::value>>
    explicit Data(T&& value)
    {
        using V = std::decay_t<T>;
        SetRaw(DataTypeOf<V>::Get(), nullptr);
        *static_cast<V*>(m_value) = std::forward<T>(value);
    }
    // A default-constructed value of a type given by its table; with source, a copy of it.
    static Data FromRaw(const DataType& type, const void* source);

    bool IsEmpty() const { return m_type == nullptr; }
    bool IsPopulated() const { return m_type != nullptr; }
    const DataType* GetType() const { return m_type; }
    // Empty id for empty data.
    Id GetTypeId() const;
    bool Is(const DataType& type) const { return m_type && m_type->id == type.id; }
    template <class T>
    bool Is() const
    {
        return Is(DataTypeOf<T>::Get());
    }

    // The value when the data holds a T; null otherwise (a mismatched read).
    template <class T>
    const T* GetPtr() const
    {
        return Is<T>() ? static_cast<const T*>(m_value) : nullptr;
    }
    template <class T>
    T* GetPtr()
    {
        return Is<T>() ? static_cast<T*>(m_value) : nullptr;
    }
    // The value, or an illegal-argument error naming both types.
    template <class T>
    Result<T> Get() const
    {
        if (const T* p = GetPtr<T>())
            return *p;
        return MismatchError(DataTypeOf<T>::Get());
    }
    // The value, or the fallback when the data is empty or of another type.
    template <class T>
    T GetOr(T fallback) const
    {
        const T* p = GetPtr<T>();
        return p ? *p : fallback;
    }
    template <class T>
    void Set(T&& value)
    {
        *this = Data(std::forward<T>(value));
    }
    void Reset();
    const void* GetRaw() const { return m_value; }
    // The value itself, to be changed in place (copies are deep, so no other Data sees it).
    void* GetRawMutable() { return m_value; }

    friend bool operator==(const Data& a, const Data& b);
    friend bool operator!=(const Data& a, const Data& b) { return !(a == b); }
    UInt64 GetHashCode() const;
    // The type's text of the value; "" for empty data.
    std::string ToString() const;

private:
    void SetRaw(const DataType& type, const void* source);
    Error MismatchError(const DataType& wanted) const;

    const DataType* m_type = nullptr;
    void* m_value = nullptr;
};

// --- Dictionaries ---------------------------------------------------------------------------------

// Id -> Data in insertion order, copy-on-write: copies share storage until one of them is written.
class DataDictionary {
public:
    DataDictionary() = default;

    size_t GetCount() const;
    bool IsEmpty() const { return GetCount() == 0; }
    bool Contains(const Id& key) const;
    // The value under key; empty data when there is none.
    Data Get(const Id& key) const;
    const Data* Find(const Id& key) const;
    template <class T>
    Result<T> Get(const Id& key) const
    {
        const Data* d = Find(key);
        if (!d)
            return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__,
                         "@Attribute " + key.GetString() + " not found");
        return d->Get<T>();
    }
    template <class T>
    T GetOr(const Id& key, T fallback) const
    {
        const Data* d = Find(key);
        return d ? d->GetOr<T>(std::move(fallback)) : fallback;
    }
    // Inserts or replaces (a replaced entry keeps its place).
    Result<void> Set(const Id& key, Data value);
    template <class T, class = std::enable_if_t<!std::is_same<std::decay_t<T>, Data>::value>>
    Result<void> Set(const Id& key, T&& value)
    {
        return Set(key, Data(std::forward<T>(value)));
    }
    bool Erase(const Id& key);
    void Clear();
    // Entries in insertion order.
    void ForEach(const std::function<void(const Id&, const Data&)>& visit) const;
    std::vector<Id> GetKeys() const;
    // True when another copy shares the storage (a write will copy it first).
    bool IsShared() const;

    friend bool operator==(const DataDictionary& a, const DataDictionary& b);
    friend bool operator!=(const DataDictionary& a, const DataDictionary& b) { return !(a == b); }

private:
    struct Storage;
    Storage& Writable();
    std::shared_ptr<Storage> m_storage;
};

// A switch of this stand-in for tests of callers' failure paths: every DataDictionary::Set of
// the key fails with the out-of-memory error; the empty id switches it off.
namespace test {
void FailDictionarySetsOf(const Id& key);
} // namespace test

} // namespace zentor
