// Plug-in custom data types: their registry, description resources, values made through their
// classes, the in-memory data stream and the .kxd form of a stored value.
#include "kxhost/customdata.h"
#include "kxhost/document.h"
#include "kxhost/files.h"
#include "kxhost/runtime.h"
#include "customdata_json.h"
#include "jsonread.h"

#include <kx/curve.h>
#include <kx/gradient.h>
#include <kx/scene.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <set>
#include <mutex>

namespace kxhost {

namespace {

// Maps plug-in data type ids to the classes that allocate, copy, read, write and free their
// values, and turns those values into typed stream entries and then JSON, and back. Registration
// fills the tables, and later lookups by id lead to the class. A value whose class is not
// registered is held as a StoredCustomData with its stream and disk level, so it can still be
// saved, and registering the class later converts such values inside the document. One mutex
// guards the tables and is released before a data type class is called, because that class may
// come back into these functions.
struct Registry {
    std::mutex mutex;
    std::map<Int32, DataTypeEntry> types;
    std::map<Int32, std::string> descriptionNames;
    std::map<Int32, std::string> descriptionFiles;
    std::map<Int32, ParameterDescription> descriptions; // read on first use
};

Registry& R()
{
    // Built on the first call, so registration does not depend on the order in which static
    // objects of different files are initialised.
    static Registry r;
    return r;
}

// The deleter hands the value back to the class that allocated it instead of using delete. The
// class pointer is captured raw, so the class must outlive the values wrapped here. Callers wrap
// straight after AllocData, so that an early return frees the value too.
std::shared_ptr<const CustomDataValue> Wrap(CustomDataTypeClass* cls, CustomDataValue* value)
{
    return std::shared_ptr<const CustomDataValue>(value, [cls](const CustomDataValue* p) {
        cls->FreeData(const_cast<CustomDataValue*>(p));
    });
}

// The lock covers only the lookup, and the class is used after it is released. Null means the id
// is not registered, since RegisterDataTypeClass refuses an entry without a class.
CustomDataTypeClass* ClassById(Int32 type)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().types.find(type);
    return it == R().types.end() ? nullptr : it->second.typeClass;
}

} // namespace

// ---------------------------------------------------------------- the stream

bool ValueStream::Pass()
{
    // A negative m_refuseAfter switches the limit off. With 2, the calls made at m_passed 0 and 1
    // succeed and the third fails, as do later ones, because a refusal does not advance the
    // counter. Reads and writes share the count.
    if (m_refuseAfter >= 0 && m_passed >= m_refuseAfter)
        return false;
    ++m_passed;
    return true;
}

bool ValueStream::Put(Value v)
{
    // Checked before the append, so a refused write leaves the stored values as they were.
    if (!Pass())
        return false;
    m_values.push_back(std::move(v));
    return true;
}

const ValueStream::Value* ValueStream::Next(Kind kind)
{
    // The kind must match exactly: an Int32 entry cannot be read as Int64. A mismatch leaves the
    // position alone, so the caller may try another kind. Pass() stands last so that a mismatch or
    // the end of the stream does not use up a pass.
    if (m_readPos >= m_values.size() || m_values[m_readPos].kind != kind || !Pass())
        return nullptr;
    // Points into m_values, so it holds only until the next Put, which may move the elements. The
    // Read methods copy from it at once.
    return &m_values[m_readPos++];
}

bool ValueStream::WriteInt32(Int32 v)
{
    Value x;
    x.kind = Kind::Int32;
    // Int32, Int64 and Bool entries share the field i and differ only in kind. The narrowing in
    // ReadInt32 therefore loses nothing, as only this method stores that kind.
    x.i = v;
    return Put(std::move(x));
}

bool ValueStream::WriteInt64(Int64 v)
{
    Value x;
    x.kind = Kind::Int64;
    x.i = v;
    return Put(std::move(x));
}

bool ValueStream::WriteFloat64(double v)
{
    Value x;
    x.kind = Kind::Float64;
    x.f = v;
    return Put(std::move(x));
}

bool ValueStream::WriteTime(const HostTime& v)
{
    Value x;
    x.kind = Kind::Time;
    x.t = v;
    return Put(std::move(x));
}

bool ValueStream::WriteString(const HostString& v)
{
    Value x;
    x.kind = Kind::String;
    x.s = v;
    return Put(std::move(x));
}

bool ValueStream::WriteVector(const Vector& v)
{
    Value x;
    x.kind = Kind::Vector;
    x.v = v;
    return Put(std::move(x));
}

// On failure v keeps its old value, as in the other Read methods, so a caller can set a default
// beforehand.
bool ValueStream::ReadInt32(Int32& v)
{
    const Value* x = Next(Kind::Int32);
    if (x)
        v = Int32(x->i);
    return x != nullptr;
}

bool ValueStream::ReadInt64(Int64& v)
{
    const Value* x = Next(Kind::Int64);
    if (x)
        v = x->i;
    return x != nullptr;
}

bool ValueStream::ReadFloat64(double& v)
{
    const Value* x = Next(Kind::Float64);
    if (x)
        v = x->f;
    return x != nullptr;
}

bool ValueStream::ReadTime(HostTime& v)
{
    const Value* x = Next(Kind::Time);
    if (x)
        v = x->t;
    return x != nullptr;
}

bool ValueStream::WriteMasterText(const std::string& text)
{
    Value x;
    // Shares the field s with String entries, but its own kind keeps ReadString from picking up a
    // master's text and ReadMasterText from taking a plain string.
    x.kind = Kind::Master;
    x.s = HostString(text.c_str());
    return Put(std::move(x));
}

bool ValueStream::ReadMasterText(std::string& text)
{
    const Value* x = Next(Kind::Master);
    if (x)
        text = x->s.ToUtf8();
    return x != nullptr;
}

bool ValueStream::ReadString(HostString& v)
{
    const Value* x = Next(Kind::String);
    if (x)
        v = x->s;
    return x != nullptr;
}

bool ValueStream::ReadVector(Vector& v)
{
    const Value* x = Next(Kind::Vector);
    if (x)
        v = x->v;
    return x != nullptr;
}

bool ValueStream::WriteBool(bool v)
{
    Value x;
    x.kind = Kind::Bool;
    x.i = v ? 1 : 0;
    return Put(std::move(x));
}

bool ValueStream::ReadBool(bool& v)
{
    const Value* x = Next(Kind::Bool);
    if (x)
        v = x->i != 0;
    return x != nullptr;
}

bool ValueStream::WriteVariant(const HostVariant& v)
{
    // StreamValueToJson writes any variant that is not a link as null, so another type let in here
    // would lose its value on saving.
    if (!v.IsNone() && v.GetType() != HostVariant::Type::Link)
        return false;
    Value x;
    x.kind = Kind::Variant;
    x.variant = v;
    return Put(std::move(x));
}

bool ValueStream::ReadVariant(HostVariant& v)
{
    const Value* x = Next(Kind::Variant);
    if (x)
        v = x->variant;
    return x != nullptr;
}

bool StoredCustomData::Equals(const CustomDataValue& other) const
{
    // The cast fails for a value made by a registered class, so such a value never equals a stored
    // one, even with the same type id. The entries are compared without regard to how far either
    // stream has been read.
    auto* o = dynamic_cast<const StoredCustomData*>(&other);
    return o && o->m_type == m_type && o->m_level == m_level && o->m_stream.Values() == m_stream.Values();
}

// ---------------------------------------------------------------- the registry

void ResetCustomDataTypes()
{
    // FindDataType and DataTypeDescription hand out pointers into these maps, so those must not be
    // kept across a reset. Values already made still free themselves, because their deleters hold
    // the class pointer directly.
    std::lock_guard<std::mutex> lock(R().mutex);
    R().types.clear();
    R().descriptionNames.clear();
    R().descriptionFiles.clear();
    R().descriptions.clear();
}

namespace {

// Values of the type that were stored before its class was there, read through the class now.
// A value the class refuses stays stored.
bool ReviveStored(BaseContainer& data, Int32 type, CustomDataTypeClass* cls)
{
    bool changed = false;
    // The ids are gathered first because data.Set below changes the container, which must not
    // happen while its entries are being iterated.
    std::vector<Int32> ids;
    for (const auto& [id, value] : data.Entries())
        ids.push_back(id);
    for (Int32 id : ids) {
        const HostVariant* v = data.Find(id);
        if (auto* stored = dynamic_cast<const StoredCustomData*>(v->GetAnyCustomData())) {
            if (stored->Type() != type)
                continue;
            // Reading moves the position, so it is done on a copy, rewound to the first entry. If
            // the class refuses, the stored value is still whole.
            ValueStream stream = stored->Stream();
            stream.Rewind();
            const Int32 level = stored->Level();
            CustomDataValue* fresh = cls->AllocData();
            if (!fresh)
                continue;
            // Wrapped before ReadData, so a refused value is freed when this block ends.
            auto value = Wrap(cls, fresh);
            if (cls->ReadData(fresh, stream, level)) {
                // Setting the id may destroy the stored value, so neither stored nor v is used
                // after this.
                data.Set(id, HostVariant(std::shared_ptr<const CustomDataValue>(std::move(value))));
                changed = true;
            }
        } else if (const BaseContainer* inner = v->GetContainer()) {
            // The inner container is const, so a copy is converted, to any depth, and written back
            // only if something in it changed.
            BaseContainer copy = *inner;
            if (ReviveStored(copy, type, cls)) {
                data.Set(id, HostVariant(copy));
                changed = true;
            }
        }
    }
    return changed;
}

} // namespace

void RegisterDataTypeClass(const PluginRegistration& reg, HostElement* document)
{
    if (reg.kind != PluginKind::CustomDataType || !reg.dataType)
        return;
    {
        // The lock ends with this block. The pass over the document below runs the plug-in's
        // ReadData, and a call from there into the registry would otherwise block on the same
        // mutex.
        std::lock_guard<std::mutex> lock(R().mutex);
        // Registering an id again overwrites its entry in place, so pointers from FindDataType
        // stay valid and show the new data.
        R().types[reg.id] = DataTypeEntry{reg.id, reg.name.ToUtf8(), reg.info, reg.diskLevel, reg.dataType};
    }
    // The cast gives null for a null document or an element that is not a Document, and then no
    // stored values are converted.
    if (auto* doc = dynamic_cast<Document*>(document))
        doc->ForEach([&](Element& e) { ReviveStored(*e.GetDataInstance(), reg.id, reg.dataType); });
}

// The pointer is used after the lock is gone. That works because std::map does not move its
// entries when others are added, so it holds until ResetCustomDataTypes.
const DataTypeEntry* FindDataType(Int32 id)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().types.find(id);
    return it == R().types.end() ? nullptr : &it->second;
}


const ParameterDescription* DataTypeDescription(Int32 typeId)
{
    // Held while the file is read as well, so two threads asking for the same type do not both
    // parse it. ReadDescriptionFile must therefore never call a function that takes this lock.
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().descriptions.find(typeId);
    if (it != R().descriptions.end())
        return &it->second;
    auto file = R().descriptionFiles.find(typeId);
    ParameterDescription description;
    // The file is parsed into a local, so a half-read description is dropped. A failure is not
    // remembered, and the next request tries the file again.
    if (file == R().descriptionFiles.end() || !ReadDescriptionFile(file->second, description))
        return nullptr;
    return &R().descriptions.emplace(typeId, std::move(description)).first->second;
}

std::string DataTypeDescriptionName(Int32 typeId)
{
    std::lock_guard<std::mutex> lock(R().mutex);
    auto it = R().descriptionNames.find(typeId);
    // An empty result can only mean that nothing is registered, since RegisterDescriptionResource
    // refuses empty names.
    return it == R().descriptionNames.end() ? std::string() : it->second;
}

std::shared_ptr<const CustomDataValue> NewCustomData(Int32 type)
{
    CustomDataTypeClass* cls = ClassById(type);
    CustomDataValue* v = cls ? cls->AllocData() : nullptr;
    // Null for an unregistered type and for a failed allocation alike. Wrap is skipped then, so
    // FreeData is not called with null.
    return v ? Wrap(cls, v) : nullptr;
}

CustomDataTypeClass* ClassOf(const CustomDataValue& value)
{
    // The type may have a class by now, for instance one that refused this value in ReviveStored.
    // That class did not allocate this object and must not be given it as one of its own.
    if (dynamic_cast<const StoredCustomData*>(&value))
        return nullptr;
    return ClassById(value.GetDataType());
}

bool StreamCustomData(const CustomDataValue& value, ValueStream& stream, Int32& level)
{
    CustomDataTypeClass* cls = ClassOf(value);
    const DataTypeEntry* entry = cls ? FindDataType(value.GetDataType()) : nullptr;
    if (!entry)
        return false;
    // This is the level the class writes today, not the one the value was loaded with. If
    // WriteData then fails, the stream may hold part of the value, so the caller must discard
    // both.
    level = entry->diskLevel;
    return cls->WriteData(&value, stream);
}

std::shared_ptr<const CustomDataValue> UnstreamCustomData(Int32 type, Int32 level, ValueStream& stream)
{
    CustomDataTypeClass* cls = ClassById(type);
    // Without a class the entries are kept as they are, so an unknown type is not an error. Null
    // is left for a class that could not allocate or refused the values.
    if (!cls)
        return std::make_shared<StoredCustomData>(type, level, stream);
    CustomDataValue* v = cls->AllocData();
    if (!v)
        return nullptr;
    auto value = Wrap(cls, v);
    if (!cls->ReadData(v, stream, level))
        return nullptr;
    return value;
}

// ---------------------------------------------------------------- description resources

bool ReadDescriptionFile(const std::string& file, ParameterDescription& out)
{
    std::ifstream in(FsPath(file));
    if (!in)
        return false;
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    // The object test comes before root["parameters"] because JsonCpp allows lookup by name only
    // on an object or null. A missing key gives null there and fails isArray().
    if (!kxhost::ParseJsonStream(builder, in, &root, &errors) || !root.isObject() || !root["parameters"].isArray())
        return false;
    // Splits what a parameter holds from how it is shown: "vector" and "colour" are both
    // DTYPE_VECTOR, and only the element kind separates them.
    struct Kind {
        Int32 dtype;
        Int32 elementKind; // DESC_ELEMENTKIND, 0 for none
    };
    static const std::map<std::string, Kind> kinds = {
        {"group", {DTYPE_GROUP, 0}},
        {"int32", {DTYPE_LONG, 0}},
        {"float", {DTYPE_REAL, 0}},
        {"time", {DTYPE_TIME, 0}},
        {"string", {DTYPE_STRING, 0}},
        {"file", {DTYPE_FILENAME, 0}},
        {"bool", {DTYPE_BOOL, 0}},
        {"vector", {DTYPE_VECTOR, 0}},
        {"colour", {DTYPE_VECTOR, DESCKIND_COLOR}},
        {"link", {DTYPE_BASELISTLINK, 0}},
        {"objectlist", {CUSTOMDATATYPE_OBJECTLIST, 0}},
        {"curve", {CUSTOMDATATYPE_CURVE, 0}},
        {"button", {DTYPE_BUTTON, DESCKIND_BUTTON}},
        {"text", {DTYPE_STRING, DESCKIND_STATICTEXT}}, // shown, not edited
        {"customdata", {0, 0}},
    };
    for (const Json::Value& p : root["parameters"]) {
        // One bad parameter fails the whole file, and out may already hold the ones before it. The
        // caller must drop out on false, as DataTypeDescription does with its local.
        if (!p.isObject() || !p["id"].isInt() || !p["kind"].isString())
            return false;
        auto found = kinds.find(p["kind"].asString());
        if (found == kinds.end())
            return false;
        const Kind* kind = &found->second;
        // A custom data type's value names its type ("customdata" with "datatype": id).
        Int32 dtype = kind->dtype;
        // Zero marks "customdata" in the table. A parameter with "datatype": 1234 gets dtype 1234,
        // and the id need not be registered yet.
        if (dtype == 0) {
            if (!p["datatype"].isInt() || p["datatype"].asInt() <= 0)
                return false;
            dtype = p["datatype"].asInt();
        }
        BaseContainer settings;
        if (kind->elementKind)
            settings.SetInt32(DESC_ELEMENTKIND, kind->elementKind);
        // A name that is not text is skipped, as is a "hidden" that is not a boolean, whereas a
        // malformed "gui" or "choices" fails the file.
        if (p["name"].isString())
            settings.SetString(DESC_NAME, HostString(p["name"].asCString()));
        // A custom GUI by its id.
        if (p.isMember("gui")) {
            if (!p["gui"].isInt() || p["gui"].asInt() <= 0)
                return false;
            settings.SetInt32(DESC_CUSTOMGUI, p["gui"].asInt());
        }
        // A drop-down list: [[value, "name"], ...].
        if (p.isMember("choices")) {
            if (!p["choices"].isArray())
                return false;
            BaseContainer cycle;
            for (const Json::Value& c : p["choices"]) {
                if (!c.isArray() || c.size() != 2 || !c[0].isInt() || !c[1].isString())
                    return false;
                // The choice's value serves as the container id and its name as the text, so [[0,
                // "Off"], [1, "On"]] stores "Off" under 0 and "On" under 1.
                cycle.SetString(c[0].asInt(), HostString(c[1].asCString()));
            }
            settings.SetContainer(DESC_CYCLE, cycle);
        }
        if (p["hidden"].isBool() && p["hidden"].asBool())
            settings.SetBool(DESC_HIDE, true);
        // Parameters without an integer "group" are placed directly under the root.
        DescriptionId group(DESCID_ROOT);
        if (p["group"].isInt())
            group = DescriptionId(DescLevel{p["group"].asInt(), DTYPE_GROUP, 0});
        if (!out.AddParameter(DescriptionId(DescLevel{p["id"].asInt(), dtype, 0}), settings, group))
            return false;
    }
    return true;
}

bool HostRuntime::RegisterDescriptionResource(const HostPath& modulePath, Int32 typeId, const HostString& name)
{
    std::string text = name.ToUtf8();
    // The name becomes a file name below. Refusing slashes, backslashes and dots keeps the path
    // directly inside res/description and leaves ".json" as its only extension.
    if (typeId <= 0 || text.empty() || text.find_first_of("/\\.") != std::string::npos)
        return false;
    std::lock_guard<std::mutex> lock(R().mutex);
    // One description per type; it is read from the module's resources when first asked for.
    if (R().descriptionNames.count(typeId))
        return false;
    R().descriptionNames[typeId] = text;
    // Only the path is recorded. For a name "falloff" it ends in /res/description/falloff.json,
    // and a missing file first shows as a null result from DataTypeDescription.
    R().descriptionFiles[typeId] = FsPath(modulePath.GetDirectory()) + "/res/description/" + text + ".json";
    return true;
}

bool HostRuntime::GetDataTypeDefaults(Int32 dataType, BaseContainer& settings)
{
    // Cleared before anything is looked up, so the caller's old settings are gone even when the
    // type turns out to be unknown.
    settings.Clear();
    // Value types can be animated; layout elements (groups, separators, buttons, pop-ups) hold no value.
    static const std::set<Int32> animated = {
        3, DTYPE_LONG, DTYPE_REAL, DTYPE_TIME, DTYPE_VECTOR, DTYPE_MATRIX, DTYPE_STRING, DTYPE_FILENAME,
        DTYPE_BASELISTLINK, DTYPE_BOOL, CUSTOMDATATYPE_CURVE, CUSTOMDATATYPE_GRADIENT};
    static const std::set<Int32> layout = {DTYPE_GROUP, DTYPE_BUTTON, DESCKIND_SEPARATOR, DESCKIND_STATICTEXT,
                                           DESCKIND_POPUP};
    // The built-in sets are consulted before the registry, so a class registered under one of
    // these ids is not asked for its defaults. A layout type returns true with empty settings,
    // which sets it apart from an unknown type.
    if (animated.count(dataType)) {
        settings.SetBool(DESC_ANIMATE, true);
        return true;
    }
    if (layout.count(dataType))
        return true;
    if (CustomDataTypeClass* cls = ClassById(dataType)) {
        cls->GetDefaultProperties(settings);
        return true;
    }
    return false;
}

std::shared_ptr<const CustomDataValue> HostRuntime::AllocCustomData(Int32 type, const CustomDataValue& source)
{
    CustomDataTypeClass* cls = ClassById(type);
    // CopyData takes the source as a value of its own class, so one of a different type must be
    // turned away first.
    if (!cls || source.GetDataType() != type)
        return nullptr;
    CustomDataValue* v = cls->AllocData();
    if (!v)
        return nullptr;
    auto value = Wrap(cls, v);
    if (!cls->CopyData(&source, v))
        return nullptr;
    return value;
}

// ---------------------------------------------------------------- .kxd form

namespace {

// JsonCpp's isDouble() and isInt() both hold for 5 and 5.0: go by the stored kind.
bool IsIntegral(const Json::Value& v)
{
    // This tells the kind, not the range: 3000000000 is integral yet too large for isInt(), so
    // callers test both.
    return v.type() == Json::intValue || v.type() == Json::uintValue;
}

bool StreamValueFromJson(const Json::Value& e, ValueStream& stream, std::string& error)
{
    // Exactly one key makes the kind unambiguous and ensures that front() below has an element.
    if (!e.isObject() || e.size() != 1) {
        error = "a stream value is an object with one key";
        return false;
    }
    const std::string kind = e.getMemberNames().front();
    const Json::Value& x = e[kind];
    // Accepts the three words that NumberJson writes for values JSON cannot express as numbers.
    // Other text is refused rather than parsed.
    auto number = [&](const Json::Value& n, double& out) {
        if (n.isNumeric()) {
            out = n.asDouble();
            return true;
        }
        if (n.isString()) {
            const std::string s = n.asString();
            if (s == "nan")
                out = std::numeric_limits<double>::quiet_NaN();
            else if (s == "inf")
                out = std::numeric_limits<double>::infinity();
            else if (s == "-inf")
                out = -std::numeric_limits<double>::infinity();
            else
                return false;
            return true;
        }
        return false;
    };
    bool integral = IsIntegral(x);
    if (kind == "master") {
        if (!x.isObject()) {
            error = "expected a node master object";
            return false;
        }
        // The object is flattened to a single line of text to fit one stream entry.
        // StreamValueToJson parses it back into an object on saving.
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        return stream.WriteMasterText(Json::writeString(writer, x));
    }
    if (kind == "int32") {
        if (!integral || !x.isInt()) {
            error = "expected a 32-bit integer";
            return false;
        }
        return stream.WriteInt32(x.asInt());
    }
    if (kind == "int64") {
        if (integral && x.isInt64())
            return stream.WriteInt64(x.asInt64());
        // Decimal text is accepted too, which helps where a JSON tool would round integers above
        // 2^53.
        if (x.isString()) {
            const std::string t = x.asString();
            try {
                size_t used = 0;
                long long n = std::stoll(t, &used);
                // Rejects trailing characters: for "12x" stoll returns 12 with used 2, but the
                // size is 3. Empty or out-of-range text makes stoll throw, and both cases end at
                // the error below.
                if (used == t.size())
                    return stream.WriteInt64(n);
            } catch (...) {
            }
        }
        error = "expected a 64-bit integer";
        return false;
    }
    if (kind == "float") {
        double d = 0;
        if (!number(x, d)) {
            error = "expected a number";
            return false;
        }
        return stream.WriteFloat64(d);
    }
    if (kind == "time") {
        // The tests rely on their order: the array and size checks come before the elements are
        // indexed, and isInt64() before asInt64(), which throws on a value out of range.
        if (!x.isArray() || x.size() != 2 || !IsIntegral(x[0]) || !IsIntegral(x[1]) || !x[0].isInt64() ||
            !x[1].isInt64() || x[1].asInt64() <= 0) {
            error = "expected a time as [numerator, positive denominator]";
            return false;
        }
        return stream.WriteTime(HostTime{x[0].asInt64(), x[1].asInt64()});
    }
    if (kind == "string") {
        if (!x.isString()) {
            error = "expected text";
            return false;
        }
        return stream.WriteString(HostString(x.asCString()));
    }
    if (kind == "vector") {
        double v[3];
        // Each component goes through number, so [1, "inf", 0.5] is a valid vector.
        if (!x.isArray() || x.size() != 3 || !number(x[0], v[0]) || !number(x[1], v[1]) || !number(x[2], v[2])) {
            error = "expected a vector of three numbers";
            return false;
        }
        return stream.WriteVector(Vector(v[0], v[1], v[2]));
    }
    if (kind == "bool") {
        if (!x.isBool()) {
            error = "expected true or false";
            return false;
        }
        return stream.WriteBool(x.asBool());
    }
    if (kind == "variant") {
        // null for an empty value, {"link": "hex marker"} for a link ("" an empty link).
        if (x.isNull())
            return stream.WriteVariant(HostVariant());
        if (!x.isObject() || x.size() != 1 || !x.isMember("link") || !x["link"].isString()) {
            error = "expected a typed value as null or {\"link\": \"marker\"}";
            return false;
        }
        HostMarker marker;
        if (!MarkerFromHex(x["link"].asString(), marker)) {
            error = "a link needs two hexadecimal digits per byte and at most 64 bytes";
            return false;
        }
        return stream.WriteVariant(HostVariant(marker.IsEmpty() ? HostLink() : HostLink(marker)));
    }
    error = "unknown stream value kind \"" + kind + "\"";
    return false;
}

Json::Value NumberJson(double d)
{
    // JSON has no literal for NaN or the infinities, so they travel as words that the reader
    // knows.
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    return d;
}

Json::Value StreamValueToJson(const ValueStream::Value& v)
{
    Json::Value out(Json::objectValue);
    // A new Kind needs a case here and a branch in StreamValueFromJson. Without a case the entry
    // would become an empty object, which the reader refuses because it wants one key.
    switch (v.kind) {
    case ValueStream::Kind::Int32: out["int32"] = Json::Int(v.i); break;
    case ValueStream::Kind::Int64: out["int64"] = Json::Int64(v.i); break;
    case ValueStream::Kind::Float64: out["float"] = NumberJson(v.f); break;
    case ValueStream::Kind::Time: {
        // Numerator and denominator are kept as integers, so a time such as 1/30 is saved as [1,
        // 30] without rounding.
        Json::Value t(Json::arrayValue);
        t.append(Json::Int64(v.t.num));
        t.append(Json::Int64(v.t.den));
        out["time"] = t;
        break;
    }
    case ValueStream::Kind::String: out["string"] = v.s.ToUtf8(); break;
    case ValueStream::Kind::Vector: {
        Json::Value a(Json::arrayValue);
        a.append(NumberJson(v.v.x));
        a.append(NumberJson(v.v.y));
        a.append(NumberJson(v.v.z));
        out["vector"] = a;
        break;
    }
    case ValueStream::Kind::Bool: out["bool"] = v.i != 0; break;
    case ValueStream::Kind::Master: {
        // Written by the host itself: always well-formed.
        Json::Value master;
        Json::CharReaderBuilder builder;
        std::string errors;
        if (!kxhost::ParseJsonText(builder, v.s.ToUtf8(), &master, &errors))
            master = Json::Value(Json::objectValue);
        out["master"] = std::move(master);
        break;
    }
    case ValueStream::Kind::Variant: {
        if (v.variant.GetType() == HostVariant::Type::Link) {
            Json::Value link(Json::objectValue);
            link["link"] = MarkerToHex(v.variant.GetLink().GetTarget());
            out["variant"] = link;
        } else {
            out["variant"] = Json::Value();
        }
        break;
    }
    }
    return out;
}

} // namespace

bool StreamFromJson(const Json::Value& values, ValueStream& stream, std::string& error, const Json::Value*& at)
{
    // Starts at the whole array and narrows to the failing element. It points into the caller's
    // JSON, so it lasts only as long as values does. Entries before the failing one stay in the
    // stream.
    at = &values;
    if (!values.isArray()) {
        error = "expected the stream as an array of typed values";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
        if (!StreamValueFromJson(values[i], stream, error)) {
            at = &values[i];
            return false;
        }
    }
    return true;
}

Json::Value StreamToJson(const ValueStream& stream)
{
    Json::Value list(Json::arrayValue);
    for (const auto& v : stream.Values())
        list.append(StreamValueToJson(v));
    return list;
}

bool CustomDataFromJson(const Json::Value& x, HostVariant& out, std::string& error, const Json::Value*& at)
{
    at = &x;
    if (!x.isObject()) {
        error = "expected {\"type\": id, \"level\": level, \"stream\": [values]}";
        return false;
    }
    // An unknown key is an error because a mistyped one would otherwise be ignored and vanish at
    // the next save.
    for (const auto& key : x.getMemberNames()) {
        if (key != "type" && key != "level" && key != "stream") {
            at = &x[key];
            error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    // For a missing key JsonCpp returns a null value here, which then fails the checks below, so
    // no separate test for presence is needed.
    const Json::Value& type = x["type"];
    const Json::Value& level = x["level"];
    const Json::Value& values = x["stream"];
    if (!IsIntegral(type) || !type.isInt() || type.asInt() <= 0) {
        at = &type;
        error = "expected a custom data type id";
        return false;
    }
    if (!IsIntegral(level) || !level.isInt()) {
        at = &level;
        error = "expected the disk level as an integer";
        return false;
    }
    if (!values.isArray()) {
        at = &values;
        error = "expected the stream as an array of typed values";
        return false;
    }
    ValueStream stream;
    for (Json::ArrayIndex i = 0; i < values.size(); ++i) {
        if (!StreamValueFromJson(values[i], stream, error)) {
            at = &values[i];
            return false;
        }
    }
    // An unregistered type succeeds here as a stored value. Only a registered class can cause the
    // error below, and out is not touched unless everything succeeded.
    std::shared_ptr<const CustomDataValue> value = UnstreamCustomData(type.asInt(), level.asInt(), stream);
    if (!value) {
        error = "custom data of type " + std::to_string(type.asInt()) + " refused its stored values";
        return false;
    }
    out = HostVariant(std::move(value));
    return true;
}

Json::Value CustomDataToJson(const CustomDataValue& value)
{
    ValueStream stream;
    Int32 level = 0;
    const ValueStream* written = &stream;
    if (auto* stored = dynamic_cast<const StoredCustomData*>(&value)) {
        // The entries were never read by a class, so they go back with the level they came with
        // and not the class's current one.
        level = stored->Level();
        written = &stored->Stream();
    } else if (!StreamCustomData(value, stream, level)) {
        return Json::Value(); // no class to store it with: left out, as a pointer would be
    }
    Json::Value out(Json::objectValue);
    // Comparing the pointers tells which branch ran. The static_cast is valid because written
    // differs from &stream only after the dynamic_cast above succeeded.
    out["type"] = written == &stream ? value.GetDataType() : static_cast<const StoredCustomData&>(value).Type();
    out["level"] = level;
    Json::Value list(Json::arrayValue);
    for (const auto& v : written->Values())
        list.append(StreamValueToJson(v));
    out["stream"] = list;
    return out;
}

bool MarkerFromHex(const std::string& s, HostMarker& out)
{
    // Two digits per byte, so at most 128 characters. The even length also guarantees that s[i +
    // 1] exists in the loop.
    if (s.size() % 2 != 0 || s.size() > size_t(2 * kMaxMarkerHexBytes))
        return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < s.size(); i += 2) {
        int hi = digit(s[i]), lo = digit(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        // "7f" gives 7 * 16 + 15 = 127. Capitals are read as well, though MarkerToHex writes small
        // letters.
        bytes.push_back((unsigned char)(hi * 16 + lo));
    }
    out = HostMarker(std::move(bytes));
    return true;
}

std::string MarkerToHex(const HostMarker& m)
{
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (Int32 i = 0; i < m.GetSize(); ++i) {
        // The high four bits come first, matching the reader: byte 165 gives digits 10 and 5,
        // written "a5".
        out += digits[m.GetBytes()[i] >> 4];
        out += digits[m.GetBytes()[i] & 15];
    }
    return out;
}

} // namespace kxhost
