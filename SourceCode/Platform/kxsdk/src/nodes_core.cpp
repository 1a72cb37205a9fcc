// Value layer of the host node framework: ids, errors, typed values and dictionaries.
#include "kx/nodes.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace zentor {

// --- Ids ------------------------------------------------------------------------------------------

namespace {

const std::string& EmptyText()
{
    static const std::string empty;
    return empty;
}

UInt64 TextHash(const std::string& text)
{
    // The flag bit is kept out of the text hash because Intern sets it in m_hash as its marker.
    return DefaultHash(text.data(), text.size()) & ~Id::kInternedFlag;
}

// The mutex guards the map, which holds one shared string for each interned text.
struct InternTable {
    std::mutex lock;
    std::unordered_map<std::string, std::shared_ptr<const std::string>> texts;
};

InternTable& Interned()
{
    // Destroyed with this side (a module's copy when it is unloaded); ids made from it keep their
    // texts, since each holds its own reference.
    static InternTable table;
    return table;
}

} // namespace

bool Id::IsAcceptedText(const std::string& text)
{
    // Only a leading "@" is refused: "@x" fails while "a@x" passes.
    if (!text.empty() && text[0] == '@')
        return false;
    // The unsigned type matters: bytes of 0x80 and above, as in UTF-8 text, would be negative in a
    // signed char and fail the 0x20 test.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    return true;
}

Id::Id(const char* text) : Id(std::string(text ? text : ""))
{
}

Id::Id(const std::string& text)
{
    // Refused text gives the same empty id as no text, with no error, so callers who need to know
    // must use IsAcceptedText.
    if (text.empty() || !IsAcceptedText(text))
        return;
    m_text = std::make_shared<const std::string>(text);
    m_hash = TextHash(text);
}

const std::string& Id::GetString() const
{
    // The result is a reference, so an empty id needs a static string to refer to.
    return m_text ? *m_text : EmptyText();
}

Id Id::Intern() const
{
    // Past this check m_text is set, which the lookup below relies on.
    if (IsEmpty() || IsInterned())
        return *this;
    InternTable& table = Interned();
    std::lock_guard<std::mutex> guard(table.lock);
    // The first id interned with a text donates its string, and later ones take that string
    // instead of their own. Equal interned ids from one table therefore share a pointer, and
    // comparing them ends at the first test of operator==.
    auto& slot = table.texts[*m_text];
    if (!slot)
        slot = m_text;
    Id id;
    id.m_text = slot;
    id.m_hash = m_hash | kInternedFlag;
    return id;
}

bool operator==(const Id& a, const Id& b)
{
    // Also covers two empty ids, whose pointers are both null.
    if (a.m_text == b.m_text)
        return true;
    // Hash and length are cheap ways to rule out a match. Equal hashes do not prove equal text, so
    // the strings still decide below.
    if (a.GetHashCode() != b.GetHashCode() || a.GetLength() != b.GetLength())
        return false;
    return a.GetString() == b.GetString();
}

// --- Errors ---------------------------------------------------------------------------------------

Error::Error(ErrorKind kind, const char* file, Int32 line, std::string message)
    : m_kind(kind), m_message(std::move(message)), m_file(file ? file : ""), m_line(line)
{
}

Error Error::IllegalStateCondition(const char* file, Int32 line, const char* condition)
{
    // The leading "@" is removed again by GetMessage, so it does not reach the displayed text.
    return Error(ErrorKind::IllegalState, file, line,
                 std::string("@Illegal state: Condition ") + (condition ? condition : "") + " not fulfilled. ");
}

const char* Error::GetKindId() const
{
    switch (m_kind) {
    case ErrorKind::None: return "";
    case ErrorKind::OutOfMemory: return "zentor.error.outofmemory";
    case ErrorKind::NullPointer: return "zentor.error.nullpointer";
    case ErrorKind::IllegalArgument: return "zentor.error.illegalargument";
    case ErrorKind::IllegalState: return "zentor.error.illegalstate";
    case ErrorKind::NotImplemented: return "zentor.error.functionnotimplemented";
    case ErrorKind::Unresolved: return "zentor.error.unresolved";
    case ErrorKind::UnsupportedOperation: return "zentor.error.unsupportedoperation";
    case ErrorKind::Generic: return "zentor.error.generic";
    }
    // Reached only when the kind holds a value outside the enumeration.
    return "zentor.error.generic";
}

std::string Error::GetMessage() const
{
    // An explicit message wins over the kind's standard text. One leading "@" is cut, so "@Empty
    // dictionary key" reads "Empty dictionary key".
    if (!m_message.empty())
        return m_message[0] == '@' ? m_message.substr(1) : m_message;
    switch (m_kind) {
    case ErrorKind::None: return "";
    case ErrorKind::OutOfMemory: return "Out of memory";
    case ErrorKind::NullPointer: return "Null pointer";
    case ErrorKind::IllegalArgument: return "Illegal argument";
    case ErrorKind::IllegalState: return "Illegal state";
    case ErrorKind::NotImplemented: return "Function not implemented";
    case ErrorKind::Unresolved: return "Unresolved";
    case ErrorKind::UnsupportedOperation: return "Unsupported operation";
    case ErrorKind::Generic: return "Error";
    }
    return "Error";
}

std::string Error::ToString() const
{
    if (!IsError())
        return "";
    std::string text = GetMessage();
    // The location is added only when a file name is known, giving for example "Out of memory
    // [a.cpp:12]".
    if (m_file && *m_file)
        text += " [" + std::string(m_file) + ":" + std::to_string(m_line) + "]";
    return text;
}

void ReportError(const Error& error)
{
    if (!error.IsError())
        return;
    // The node system gets the error when there is one; stderr is the fallback before it exists or
    // in a process without it.
    if (NodeSystemHost* host = NodeSystem()) {
        host->ReportError(error);
        return;
    }
    // Passing the text as an argument to "%s" keeps percent signs in a message from being read as
    // format directives.
    std::fprintf(stderr, "%s\n", error.ToString().c_str());
}

UInt64 DefaultHash(const void* bytes, size_t size)
{
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    UInt64 h = 1469598103934665603ull;
    // Each byte is mixed in before the multiplication, so the order of bytes matters. With size 0
    // the pointer is not read and the start value is returned.
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

// --- Built-in data types --------------------------------------------------------------------------

std::string detail::TextOfNative(const DataType& type, const void* value)
{
    char buffer[64];
    // The address stands in for a value without a text function, so two equal copies print
    // differently.
    std::snprintf(buffer, sizeof buffer, "@%p", value);
    return type.id.GetString() + buffer;
}

namespace {

template <class T>
UInt64 HashBytes(const void* v)
{
    // Hashes the object's own bytes, so T must hold its whole value there; a type with a pointer
    // would hash the address and not the contents.
    return DefaultHash(v, sizeof(T));
}

std::string Num(Float v)
{
    char buffer[40];
    // Seventeen significant digits are enough to read a double back unchanged. A Float32 is
    // widened first, so 0.1f prints as 0.10000000149011612.
    std::snprintf(buffer, sizeof buffer, "%.17g", v);
    return buffer;
}

std::string Join(const Float* v, int n)
{
    std::string s = "(";
    for (int i = 0; i < n; ++i)
        s += (i ? ", " : "") + Num(v[i]);
    return s + ")";
}

std::string TextBool(const void* v) { return *static_cast<const bool*>(v) ? "true" : "false"; }
std::string TextInt64(const void* v) { return std::to_string(*static_cast<const Int64*>(v)); }
std::string TextInt32(const void* v) { return std::to_string(*static_cast<const Int32*>(v)); }
std::string TextUInt32(const void* v) { return std::to_string(*static_cast<const UInt32*>(v)); }
std::string TextFloat(const void* v) { return Num(*static_cast<const Float*>(v)); }
std::string TextFloat32(const void* v) { return Num(*static_cast<const Float32*>(v)); }
std::string TextHostString(const void* v) { return static_cast<const HostString*>(v)->ToUtf8(); }
std::string TextCString(const void* v) { return *static_cast<const std::string*>(v); }
std::string TextId(const void* v) { return static_cast<const Id*>(v)->GetString(); }
std::string TextUrl(const void* v) { return static_cast<const Url*>(v)->text; }
// Join reads three consecutive numbers starting at r, so the members must stay adjacent and in
// order. The other colour and vector types depend on the same layout.
std::string TextColor(const void* v) { return Join(&static_cast<const Color*>(v)->r, 3); }
std::string TextColorA(const void* v) { return Join(&static_cast<const ColorA*>(v)->r, 4); }
std::string TextVector(const void* v) { return Join(&static_cast<const Vector3*>(v)->x, 3); }
std::string TextVector2(const void* v) { return Join(&static_cast<const Vector2*>(v)->x, 2); }
std::string TextMatrix(const void* v) { return Join(static_cast<const Matrix*>(v)->v, 12); }
std::string TextTime(const void* v)
{
    const TimeValue& t = *static_cast<const TimeValue*>(v);
    // The fraction is printed as stored, so 1/2 and 2/4 give different texts.
    return std::to_string(t.numerator) + "/" + std::to_string(t.denominator);
}
std::string TextLayerSet(const void* v) { return static_cast<const LayerSet*>(v)->selected; }
std::string TextLink(const void* v) { return static_cast<const ObjectLink*>(v)->elementId; }
std::string TextTypeName(const void* v) { return static_cast<const DataTypeName*>(v)->id.GetString(); }
std::string TextIdArray(const void* v)
{
    std::string s = "[";
    const IdArray& a = *static_cast<const IdArray*>(v);
    for (size_t i = 0; i < a.size(); ++i)
        s += (i ? ", " : "") + a[i].GetString();
    return s + "]";
}
std::string TextDataArray(const void* v)
{
    std::string s = "[";
    const DataArray& a = *static_cast<const DataArray*>(v);
    // Elements print through Data::ToString, so nested arrays and dictionaries are written out
    // recursively.
    for (size_t i = 0; i < a.size(); ++i)
        s += (i ? ", " : "") + a[i].ToString();
    return s + "]";
}
std::string TextDictionary(const void* v)
{
    std::string s = "{";
    bool first = true;
    // Entries appear in the order ForEach visits them, such as "{a: 1, b: 2}". Two equal
    // dictionaries filled in a different order can therefore print differently.
    static_cast<const DataDictionary*>(v)->ForEach([&](const Id& k, const Data& d) {
        s += (first ? "" : ", ") + k.GetString() + ": " + d.ToString();
        first = false;
    });
    return s + "}";
}

UInt64 HashText(const std::string& s) { return DefaultHash(s.data(), s.size()); }
// Hashing the UTF-8 form gives a HostString the same hash as a std::string with the same bytes.
UInt64 HashHostString(const void* v) { return HashText(static_cast<const HostString*>(v)->ToUtf8()); }
UInt64 HashCString(const void* v) { return HashText(*static_cast<const std::string*>(v)); }
UInt64 HashId(const void* v) { return static_cast<const Id*>(v)->GetHashCode(); }
UInt64 HashUrl(const void* v) { return HashText(static_cast<const Url*>(v)->text); }

template <class T>
Int32 CompareNumbers(const void* a, const void* b)
{
    const T& x = *static_cast<const T*>(a);
    const T& y = *static_cast<const T*>(b);
    // Needs only operator<, so it also serves strings and ids. A floating-point NaN is neither
    // less nor greater, so it yields 0 against any number.
    return x < y ? -1 : (y < x ? 1 : 0);
}

} // namespace

// Each type is a function-local static, built on first use and kept at one address. That matters
// because Data stores a pointer to its type and not a copy.
#define DEFINE_BUILTIN(T, ID, ...)                                                                       \
    const DataType& DataTypeOf<T>::Get()                                                                 \
    {                                                                                                    \
        static const DataType type = MakeNativeDataType<T>(ID, __VA_ARGS__);                            \
        return type;                                                                                     \
    }

// After the id come the text, hash and compare functions. Trailing ones may be left out, as
// TimeValue does with hash and compare.
DEFINE_BUILTIN(bool, types::kBool, &TextBool, &HashBytes<bool>, &CompareNumbers<bool>)
DEFINE_BUILTIN(Int64, types::kInt, &TextInt64, &HashBytes<Int64>, &CompareNumbers<Int64>)
DEFINE_BUILTIN(Int32, types::kInt32, &TextInt32, &HashBytes<Int32>, &CompareNumbers<Int32>)
DEFINE_BUILTIN(UInt32, "uint32", &TextUInt32, &HashBytes<UInt32>, &CompareNumbers<UInt32>)
DEFINE_BUILTIN(Float, types::kFloat, &TextFloat, &HashBytes<Float>, &CompareNumbers<Float>)
DEFINE_BUILTIN(Float32, types::kFloat32, &TextFloat32, &HashBytes<Float32>, &CompareNumbers<Float32>)
DEFINE_BUILTIN(HostString, types::kString, &TextHostString, &HashHostString)
DEFINE_BUILTIN(std::string, types::kCString, &TextCString, &HashCString, &CompareNumbers<std::string>)
DEFINE_BUILTIN(Id, types::kId, &TextId, &HashId, &CompareNumbers<Id>)
DEFINE_BUILTIN(Url, types::kUrl, &TextUrl, &HashUrl)
DEFINE_BUILTIN(Color, types::kColor, &TextColor, &HashBytes<Color>)
DEFINE_BUILTIN(ColorA, types::kColorA, &TextColorA, &HashBytes<ColorA>)
DEFINE_BUILTIN(Vector3, types::kVector, &TextVector, &HashBytes<Vector3>)
DEFINE_BUILTIN(Vector2, types::kVector2, &TextVector2, &HashBytes<Vector2>)
DEFINE_BUILTIN(Matrix, types::kMatrix, &TextMatrix, &HashBytes<Matrix>)
DEFINE_BUILTIN(TimeValue, types::kTimeValue, &TextTime)
DEFINE_BUILTIN(LayerSet, types::kLayerSet, &TextLayerSet)
DEFINE_BUILTIN(ObjectLink, types::kObjectLink, &TextLink)
DEFINE_BUILTIN(DataTypeName, types::kDataType, &TextTypeName)
DEFINE_BUILTIN(IdArray, types::kIdArray, &TextIdArray)
DEFINE_BUILTIN(DataArray, types::kDataArray, &TextDataArray)
DEFINE_BUILTIN(DataDictionary, types::kDataDictionary, &TextDictionary)

#undef DEFINE_BUILTIN

// --- Data -----------------------------------------------------------------------------------------

namespace {

void* AllocateValue(const DataType& type)
{
    // A size or alignment of 0 is raised to 1, so even an empty type gets a real address of its
    // own.
    const size_t size = type.size ? type.size : 1;
    return ::operator new(size, std::align_val_t(type.alignment ? type.alignment : 1));
}

// Must apply the same alignment default as AllocateValue, since aligned delete has to be given the
// alignment used by the matching new.
void FreeValue(const DataType& type, void* value)
{
    ::operator delete(value, std::align_val_t(type.alignment ? type.alignment : 1));
}

} // namespace

void Data::SetRaw(const DataType& type, const void* source)
{
    // The old value is destroyed before the new one is built, so source must not point into the
    // value held here.
    Reset();
    void* value = AllocateValue(type);
    // With a source the value is copied, by the type's function or else byte by byte. Without one
    // it is default-constructed, or zeroed if the type has no constructor.
    if (source) {
        if (type.copy)
            type.copy(value, source);
        else
            std::memcpy(value, source, type.size);
    } else if (type.construct) {
        type.construct(value);
    } else {
        std::memset(value, 0, type.size);
    }
    // Set only after the value is complete, so Reset never destroys a half-built one. The type is
    // kept by address and must outlive this object.
    m_type = &type;
    m_value = value;
}

Data Data::FromRaw(const DataType& type, const void* source)
{
    Data d;
    d.SetRaw(type, source);
    return d;
}

Data::Data(const Data& other)
{
    if (other.m_type)
        SetRaw(*other.m_type, other.m_value);
}

Data::Data(Data&& other) noexcept : m_type(other.m_type), m_value(other.m_value)
{
    // The source is emptied so that its destructor does not free the value a second time.
    other.m_type = nullptr;
    other.m_value = nullptr;
}

Data& Data::operator=(const Data& other)
{
    if (this == &other)
        return *this;
    if (!other.m_type) {
        Reset();
        return *this;
    }
    // Copying before the old value goes keeps it intact if the copy throws. It also allows other
    // to be an element inside the value held here, such as one entry of a DataArray.
    Data copy(other);
    *this = std::move(copy);
    return *this;
}

Data& Data::operator=(Data&& other) noexcept
{
    // Without this check a self-move would destroy the value and leave the object empty.
    if (this == &other)
        return *this;
    Reset();
    m_type = other.m_type;
    m_value = other.m_value;
    other.m_type = nullptr;
    other.m_value = nullptr;
    return *this;
}

Data::~Data()
{
    Reset();
}

void Data::Reset()
{
    if (!m_type)
        return;
    // The destructor runs before the memory is released; types without one are simply freed.
    if (m_type->destruct)
        m_type->destruct(m_value);
    FreeValue(*m_type, m_value);
    // Clearing both fields makes a repeated Reset return at the first check.
    m_type = nullptr;
    m_value = nullptr;
}

Id Data::GetTypeId() const
{
    return m_type ? m_type->id : Id();
}

Error Data::MismatchError(const DataType& wanted) const
{
    // An empty object shows up as type 'none' in the message.
    return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__,
                 "@Data of type '" + (m_type ? m_type->id.GetString() : std::string("none")) +
                     "' read as '" + wanted.id.GetString() + "'");
}

bool operator==(const Data& a, const Data& b)
{
    // Two empty values are equal, while an empty and a filled one are not.
    if (!a.m_type || !b.m_type)
        return !a.m_type && !b.m_type;
    // Types are matched by id and not by address, so separate descriptions with the same id count
    // as one type.
    if (a.m_type->id != b.m_type->id)
        return false;
    if (a.m_type->equal)
        return a.m_type->equal(a.m_value, b.m_value);
    // Without an equal function the raw bytes decide, so padding counts as well.
    return std::memcmp(a.m_value, b.m_value, a.m_type->size) == 0;
}

UInt64 Data::GetHashCode() const
{
    if (!m_type)
        return 0;
    if (m_type->hash)
        return m_type->hash(m_value);
    // Values of a type without a hash function all share their type's hash. They collide in a hash
    // table, but equal values still get equal hashes.
    return m_type->id.GetHashCode();
}

std::string Data::ToString() const
{
    if (!m_type)
        return "";
    if (m_type->text)
        return m_type->text(m_value);
    return detail::TextOfNative(*m_type, m_value);
}

// --- Dictionaries ---------------------------------------------------------------------------------

struct DataDictionary::Storage {
    // The vector keeps insertion order and the index maps each key to its position there. Every
    // change must keep the two in step.
    std::vector<std::pair<Id, Data>> entries;
    std::unordered_map<Id, size_t, IdHash> index;

    void Reindex()
    {
        index.clear();
        for (size_t i = 0; i < entries.size(); ++i)
            index.emplace(entries[i].first, i);
    }
};

// Copies of a dictionary share one storage until a write. The writer then gets its own copy of
// entries and index, so the other holders do not see the change.
DataDictionary::Storage& DataDictionary::Writable()
{
    if (!m_storage)
        m_storage = std::make_shared<Storage>();
    else if (m_storage.use_count() > 1)
        m_storage = std::make_shared<Storage>(*m_storage);
    return *m_storage;
}

size_t DataDictionary::GetCount() const
{
    return m_storage ? m_storage->entries.size() : 0;
}

bool DataDictionary::Contains(const Id& key) const
{
    return Find(key) != nullptr;
}

const Data* DataDictionary::Find(const Id& key) const
{
    if (!m_storage)
        return nullptr;
    auto it = m_storage->index.find(key);
    // The pointer leads into the entry vector, so it must not be used after a later Set, Erase or
    // Clear on this dictionary.
    return it == m_storage->index.end() ? nullptr : &m_storage->entries[it->second].second;
}

Data DataDictionary::Get(const Id& key) const
{
    const Data* d = Find(key);
    // Returns a copy. A missing key and a key stored with an empty Data look the same here;
    // Contains tells them apart.
    return d ? *d : Data();
}

namespace {
// The mutex guards the key, while the atomic flag lets Set skip the lock when no failure is
// requested.
std::mutex g_failingSetLock;
Id g_failingSetKey;
std::atomic<bool> g_failingSetOn{false};
} // namespace

void test::FailDictionarySetsOf(const Id& key)
{
    std::lock_guard<std::mutex> guard(g_failingSetLock);
    g_failingSetKey = key;
    // An empty key switches the forced failure off.
    g_failingSetOn.store(!key.IsEmpty());
}

Result<void> DataDictionary::Set(const Id& key, Data value)
{
    if (key.IsEmpty())
        return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@Empty dictionary key");
    if (g_failingSetOn.load()) {
        std::lock_guard<std::mutex> guard(g_failingSetLock);
        // The error is returned before the storage is touched, so the dictionary keeps its
        // previous contents.
        if (key == g_failingSetKey)
            return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
    }
    // Taken only after the checks, so a refused Set does not cause a copy of shared storage.
    Storage& s = Writable();
    auto it = s.index.find(key);
    if (it != s.index.end()) {
        // Replacing a value keeps the key at its original place in the order.
        s.entries[it->second].second = std::move(value);
        return {};
    }
    s.entries.emplace_back(key, std::move(value));
    // The new entry is the last one, so the third key gets position 2.
    s.index.emplace(key, s.entries.size() - 1);
    return {};
}

bool DataDictionary::Erase(const Id& key)
{
    // Checked before Writable so that erasing a missing key does not copy shared storage.
    if (!Contains(key))
        return false;
    Storage& s = Writable();
    // The lookup has to follow Writable, which may have switched to a new storage with its own
    // index.
    auto it = s.index.find(key);
    s.entries.erase(s.entries.begin() + std::ptrdiff_t(it->second));
    // Entries behind the gap move down by one: removing a from a, b, c takes b from 1 to 0 and c
    // from 2 to 1. This makes Erase linear in the number of entries.
    s.Reindex();
    return true;
}

void DataDictionary::Clear()
{
    // Drops only this dictionary's reference; others that share the storage keep their entries.
    m_storage.reset();
}

void DataDictionary::ForEach(const std::function<void(const Id&, const Data&)>& visit) const
{
    if (!m_storage)
        return;
    // Hold the storage: a visitor may write to this dictionary, which then copies it.
    std::shared_ptr<Storage> keep = m_storage;
    // The extra reference makes Writable see a shared storage, so the walk continues over the old
    // entries and does not show the visitor its own changes.
    for (const auto& [k, v] : keep->entries)
        visit(k, v);
}

std::vector<Id> DataDictionary::GetKeys() const
{
    // Keys come out in insertion order, as copies that stay valid after the dictionary changes.
    std::vector<Id> keys;
    if (m_storage)
        for (const auto& e : m_storage->entries)
            keys.push_back(e.first);
    return keys;
}

bool DataDictionary::IsShared() const
{
    return m_storage && m_storage.use_count() > 1;
}

bool operator==(const DataDictionary& a, const DataDictionary& b)
{
    // Unmodified copies share their storage and are equal without a look at the entries.
    if (a.m_storage == b.m_storage)
        return true;
    if (a.GetCount() != b.GetCount())
        return false;
    // The counts match here, so if one side has no storage both hold 0 entries.
    if (!a.m_storage || !b.m_storage)
        return true; // both empty
    // Keys are unique, so with equal counts it is enough to find each of a's entries in b. Order
    // does not matter: {a: 1, b: 2} equals {b: 2, a: 1}.
    for (const auto& [k, v] : a.m_storage->entries) {
        const Data* other = b.Find(k);
        if (!other || !(*other == v))
            return false;
    }
    return true;
}

} // namespace zentor
