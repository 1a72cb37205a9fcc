/*
 * Turns values of the node system into JSON and back so that their data type survives the trip.
 * Types that JSON has itself are written plain, and the rest become an object of one key, the tag,
 * which FromTagged uses to choose how to read the content. Containers call DataToJsonChecked and
 * DataFromJson again for their elements, so nested values carry their own tags. Module types with
 * a stored form pass through MemberList, which collects the members that the type's describe
 * function reports. Failures travel up as Result values, and no state is kept between calls.
 */
#include "nodejson.h"
#include "../jsonread.h"

#include <kx/nodes.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace kxhost::nodes {

using namespace zentor;
// kx has its own Url and Matrix at global scope.
using zentor::Matrix;
using zentor::Url;

namespace {

// File and line are those of this function whichever check failed, so the text passed in has to
// say which value was wrong.
Error Malformed(const std::string& what)
{
    return Error(ErrorKind::IllegalArgument, __FILE__, __LINE__, "@Typed JSON: " + what);
}

Json::Value Numbers(std::initializer_list<double> values)
{
    Json::Value a(Json::arrayValue);
    for (double v : values)
        a.append(v);
    return a;
}

// Gives the shape DataFromJson expects of a typed value: tag "int32" with 5 becomes {"int32": 5}.
Json::Value Tagged(const char* tag, Json::Value value)
{
    Json::Value o(Json::objectValue);
    o[tag] = std::move(value);
    return o;
}

// Looks at the stored type rather than at convertibility, because jsoncpp's asDouble would turn
// true into 1.
bool IsNumber(const Json::Value& v)
{
    return v.type() == Json::intValue || v.type() == Json::uintValue || v.type() == Json::realValue;
}

// A fixed-length array of numbers.
bool ReadNumbers(const Json::Value& v, size_t count, double* out)
{
    if (!v.isArray() || v.size() != count)
        return false;
    for (Json::ArrayIndex i = 0; i < count; ++i) {
        if (!IsNumber(v[i]))
            return false;
        // Written while the check still runs, so after a false return the front of out may already
        // hold numbers of the refused array.
        out[i] = v[i].asDouble();
    }
    return true;
}

// An empty text is the empty id and no error. Other text is tested first, so an unaccepted id is
// reported with its wording instead of reaching the Id constructor.
Result<Id> ReadId(const Json::Value& v)
{
    if (!v.isString())
        return Malformed("an id must be a string");
    const std::string text = v.asString();
    if (text.empty())
        return Id();
    if (!Id::IsAcceptedText(text))
        return Malformed("\"" + text + "\" is not an accepted id");
    return Id(text);
}

HostString ToHost(const std::string& utf8)
{
    return HostString(utf8.c_str(), Int64(utf8.size()));
}

// The members a module type gives a value, in its order, and its notification hook.
class MemberList final : public StreamDescription {
public:
    struct Member {
        Id name;
        const DataType* type = nullptr;
        void* at = nullptr;
    };
    // Called by a type's describe function once per stored member. A member whose type the node
    // system does not know fails the whole description, rather than being dropped from the JSON
    // unnoticed.
    Result<void> AddMember(const Id& name, const Id& type, void* member) override
    {
        NodeSystemHost* host = NodeSystem();
        const DataType* t = host ? host->FindDataType(type) : nullptr;
        if (name.IsEmpty() || !t || !member)
            return Malformed("a stored member \"" + name.GetString() + "\" of unknown type " + type.GetString());
        // Keeps the member's address, not a copy, so the list is usable only while the described
        // value stays where it is.
        members.push_back({name, t, member});
        return {};
    }
    Result<void> SetNotificationHook(std::function<Result<void>(UInt32)> h) override
    {
        hook = std::move(h);
        return {};
    }
    std::vector<Member> members;
    std::function<Result<void>(UInt32)> hook;
};

// {"typed": {"type": id, "members": {...}}}: a value of a module type with a stored form, set
// member by member over a new value, which is then told it was read.
Result<Data> ReadTyped(const Json::Value& v, JsonStrings mode)
{
    // A missing "type" reads as null and fails the string test, while a missing "members" is
    // allowed. The object test has to come first, since the lookups by key need an object.
    if (!v.isObject() || !v["type"].isString() || (v.isMember("members") && !v["members"].isObject()))
        return Malformed("\"typed\" needs {\"type\": id, \"members\": {...}}");
    // Unknown keys are refused so that a misspelt "members" does not pass as a value without any.
    for (const std::string& key : v.getMemberNames())
        if (key != "type" && key != "members")
            return Malformed("\"typed\" has no key \"" + key + "\"");
    Result<Id> id = ReadId(v["type"]);
    if (id.IsError())
        return id.GetError();
    NodeSystemHost* host = NodeSystem();
    const DataType* type = host ? host->FindDataType(*id) : nullptr;
    if (!type || !type->describe)
        return Malformed("no data type " + id->GetString() + " with a stored form");
    // The list filled below holds addresses inside this value's storage, so the value is not moved
    // or replaced until its members are assigned and the hook has run.
    Data value = Data::FromRaw(*type, nullptr);
    MemberList list;
    Result<void> described = type->describe(value.GetRawMutable(), list);
    if (described.IsError())
        return described.GetError();
    // Null when the key is absent. OrderedMemberNames then returns no names and the value keeps
    // the members it was created with.
    const Json::Value& members = v["members"];
    for (const std::string& key : OrderedMemberNames(members)) {
        auto m = std::find_if(list.members.begin(), list.members.end(),
                              [&](const MemberList::Member& e) { return e.name.GetString() == key; });
        if (m == list.members.end())
            return Malformed(id->GetString() + " has no member \"" + key + "\"");
        Result<Data> d = DataFromJson(members[key], mode);
        if (d.IsError())
            return d.GetError();
        // The types must agree exactly, as nothing is converted here. A bare 1 reads as Int64, so
        // a Float member has to be written 1.0.
        if (!d->Is(*m->type))
            return Malformed("member \"" + key + "\" of " + id->GetString() + " is a " + m->type->id.GetString() +
                             ", not a " + d->GetTypeId().GetString());
        if (m->type->assign)
            m->type->assign(m->at, d->GetRaw());
    }
    // Runs after the last assignment so that the type sees its complete members. An error from the
    // hook fails the read.
    if (list.hook) {
        Result<void> told = list.hook(kNotifyFinalize);
        if (told.IsError())
            return told.GetError();
    }
    return value;
}

Result<Data> FromTagged(const std::string& tag, const Json::Value& v, JsonStrings mode)
{
    if (tag == "typed")
        return ReadTyped(v, mode);
    // Scratch space for the numeric tags, sized for the longest of them, the matrix with twelve
    // numbers.
    double n[12];
    if (tag == "id") {
        Result<Id> id = ReadId(v);
        if (id.IsError())
            return id.GetError();
        return Data(*id);
    }
    if (tag == "string" || tag == "cstring" || tag == "url" || tag == "link") {
        if (!v.isString())
            return Malformed("\"" + tag + "\" needs a string");
        const std::string text = v.asString();
        if (tag == "string")
            return Data(ToHost(text));
        if (tag == "cstring")
            return Data(text);
        if (tag == "url")
            return Data(Url{text});
        return Data(ObjectLink{text});
    }
    if (tag == "int32") {
        // isInt also tests the range, so 3000000000 is refused instead of being cut to 32 bits. An
        // integral real such as 5.0 passes.
        if (!v.isInt())
            return Malformed("\"int32\" needs a 32-bit integer");
        return Data(Int32(v.asInt()));
    }
    if (tag == "float32") {
        if (!IsNumber(v))
            return Malformed("\"float32\" needs a number");
        return Data(Float32(v.asDouble()));
    }
    if (tag == "color") {
        if (!ReadNumbers(v, 3, n))
            return Malformed("\"color\" needs three numbers");
        return Data(Color{n[0], n[1], n[2]});
    }
    if (tag == "colora") {
        if (!ReadNumbers(v, 4, n))
            return Malformed("\"colora\" needs four numbers");
        return Data(ColorA{n[0], n[1], n[2], n[3]});
    }
    if (tag == "vector") {
        if (!ReadNumbers(v, 3, n))
            return Malformed("\"vector\" needs three numbers");
        return Data(Vector3{n[0], n[1], n[2]});
    }
    if (tag == "vector2") {
        if (!ReadNumbers(v, 2, n))
            return Malformed("\"vector2\" needs two numbers");
        return Data(Vector2{n[0], n[1]});
    }
    if (tag == "matrix") {
        if (!ReadNumbers(v, 12, n))
            return Malformed("\"matrix\" needs twelve numbers");
        Matrix m;
        std::copy(n, n + 12, m.v);
        return Data(m);
    }
    if (tag == "timevalue") {
        // [1, 0] is refused, which keeps a zero denominator out of the TimeValue.
        if (!v.isArray() || v.size() != 2 || !v[0].isInt64() || !v[1].isInt64() || v[1].asInt64() == 0)
            return Malformed("\"timevalue\" needs [numerator, non-zero denominator]");
        return Data(TimeValue{v[0].asInt64(), v[1].asInt64()});
    }
    if (tag == "layerset") {
        // "selected" and "mode" may be missing and then read as empty text and 0. Their types are
        // tested up front because jsoncpp's conversions throw on values they cannot convert.
        if (!v.isObject() || !v["layers"].isArray() || (v.isMember("selected") && !v["selected"].isString()) ||
            (v.isMember("mode") && !v["mode"].isInt()))
            return Malformed("\"layerset\" needs {\"layers\": [...], \"selected\": \"...\", \"mode\": n}");
        LayerSet set;
        for (const Json::Value& layer : v["layers"]) {
            if (!layer.isString())
                return Malformed("layer names are strings");
            set.layers.push_back(layer.asString());
        }
        set.selected = v.get("selected", "").asString();
        set.mode = Int32(v.get("mode", 0).asInt());
        return Data(std::move(set));
    }
    if (tag == "datatype") {
        Result<Id> id = ReadId(v);
        if (id.IsError())
            return id.GetError();
        return Data(DataTypeName{*id});
    }
    if (tag == "ids") {
        if (!v.isArray())
            return Malformed("\"ids\" needs an array");
        IdArray ids;
        for (const Json::Value& e : v) {
            Result<Id> id = ReadId(e);
            if (id.IsError())
                return id.GetError();
            ids.push_back(*id);
        }
        return Data(std::move(ids));
    }
    if (tag == "array") {
        if (!v.isArray())
            return Malformed("\"array\" needs an array");
        DataArray values;
        // Elements may differ in type: {"array": [1, 2.5]} gives an Int64 followed by a Float.
        for (const Json::Value& e : v) {
            Result<Data> d = DataFromJson(e, mode);
            if (d.IsError())
                return d.GetError();
            values.push_back(std::move(*d));
        }
        return Data(std::move(values));
    }
    if (tag == "dict") {
        if (!v.isObject())
            return Malformed("\"dict\" needs an object");
        DataDictionary dict;
        // Goes in text order, not in jsoncpp's sorted order, so the entries are set in the
        // sequence the author of the JSON wrote them.
        for (const std::string& key : OrderedMemberNames(v)) {
            if (key.empty() || !Id::IsAcceptedText(key))
                return Malformed("\"" + key + "\" is not an accepted dictionary key");
            Result<Data> d = DataFromJson(v[key], mode);
            if (d.IsError())
                return d.GetError();
            Result<void> set = dict.Set(Id(key), std::move(*d));
            if (set.IsError())
                return set.GetError();
        }
        return Data(std::move(dict));
    }
    return Malformed("unknown value tag \"" + tag + "\"");
}

} // namespace

// Compares the value's type with one known type after another and falls back to the type's
// describe function at the end. What is left has no JSON form and gives an UnsupportedOperation
// error.
Result<Json::Value> DataToJsonChecked(const Data& data, JsonStrings mode)
{
    if (data.IsEmpty())
        return Json::Value(Json::nullValue);
    if (const bool* b = data.GetPtr<bool>())
        return Json::Value(*b);
    if (const Int64* i = data.GetPtr<Int64>())
        return Json::Value(Json::Int64(*i));
    if (const Float* f = data.GetPtr<Float>()) {
        // JSON has no number for infinity or NaN.
        if (!std::isfinite(*f))
            return Error(ErrorKind::UnsupportedOperation, __FILE__, __LINE__, "@Typed JSON: a float is not finite");
        return Json::Value(*f);
    }
    // The mode decides which of the two text types may be a plain string, and the other keeps its
    // tag so that they stay apart. With Ids, the id a is "a" and the HostString a is {"string":
    // "a"}; with Text, they are {"id": "a"} and "a".
    if (const Id* id = data.GetPtr<Id>())
        return mode == JsonStrings::Ids ? Json::Value(id->GetString()) : Tagged("id", id->GetString());
    if (const HostString* s = data.GetPtr<HostString>())
        return mode == JsonStrings::Text ? Json::Value(s->ToUtf8()) : Tagged("string", s->ToUtf8());
    if (const std::string* s = data.GetPtr<std::string>())
        return Tagged("cstring", *s);
    if (const Int32* i = data.GetPtr<Int32>())
        return Tagged("int32", Json::Value(*i));
    if (const Float32* f = data.GetPtr<Float32>())
        return Tagged("float32", Json::Value(double(*f)));
    if (const Url* u = data.GetPtr<Url>())
        return Tagged("url", u->text);
    if (const Color* c = data.GetPtr<Color>())
        return Tagged("color", Numbers({c->r, c->g, c->b}));
    if (const ColorA* c = data.GetPtr<ColorA>())
        return Tagged("colora", Numbers({c->r, c->g, c->b, c->a}));
    if (const Vector3* v = data.GetPtr<Vector3>())
        return Tagged("vector", Numbers({v->x, v->y, v->z}));
    if (const Vector2* v = data.GetPtr<Vector2>())
        return Tagged("vector2", Numbers({v->x, v->y}));
    if (const Matrix* m = data.GetPtr<Matrix>()) {
        Json::Value a(Json::arrayValue);
        for (Float x : m->v)
            a.append(x);
        return Tagged("matrix", a);
    }
    if (const TimeValue* t = data.GetPtr<TimeValue>()) {
        Json::Value a(Json::arrayValue);
        a.append(Json::Int64(t->numerator));
        a.append(Json::Int64(t->denominator));
        return Tagged("timevalue", a);
    }
    if (const LayerSet* l = data.GetPtr<LayerSet>()) {
        Json::Value o(Json::objectValue);
        o["layers"] = Json::Value(Json::arrayValue);
        for (const std::string& layer : l->layers)
            o["layers"].append(layer);
        o["selected"] = l->selected;
        // Left out when 0, which is what the reader assumes for a missing "mode".
        if (l->mode != 0)
            o["mode"] = Json::Int(l->mode);
        return Tagged("layerset", o);
    }
    if (const ObjectLink* l = data.GetPtr<ObjectLink>())
        return Tagged("link", l->elementId);
    if (const DataTypeName* t = data.GetPtr<DataTypeName>())
        return Tagged("datatype", t->id.GetString());
    if (const IdArray* ids = data.GetPtr<IdArray>()) {
        Json::Value a(Json::arrayValue);
        for (const Id& id : *ids)
            a.append(id.GetString());
        return Tagged("ids", a);
    }
    if (const DataArray* values = data.GetPtr<DataArray>()) {
        Json::Value a(Json::arrayValue);
        for (const Data& v : *values) {
            Result<Json::Value> j = DataToJsonChecked(v, mode);
            if (j.IsError())
                return j.GetError();
            a.append(*j);
        }
        return Tagged("array", a);
    }
    if (const DataDictionary* dict = data.GetPtr<DataDictionary>()) {
        Json::Value o(Json::objectValue);
        Error failure;
        // The callback returns nothing with which to stop the walk, so after a failure it skips
        // the remaining entries and the error is returned afterwards.
        dict->ForEach([&](const Id& key, const Data& value) {
            if (failure)
                return;
            Result<Json::Value> j = DataToJsonChecked(value, mode);
            if (j.IsError())
                failure = j.GetError();
            else
                o[key.GetString()] = *j;
        });
        if (failure)
            return failure;
        return Tagged("dict", o);
    }
    if (data.GetType()->describe) {
        MemberList list;
        // describe takes a mutable pointer because reading a value uses it too. Here the reported
        // addresses are just read, and the notification hook is not called.
        Result<void> described = data.GetType()->describe(const_cast<void*>(data.GetRaw()), list);
        if (described.IsError())
            return described.GetError();
        Json::Value members(Json::objectValue);
        for (const MemberList::Member& m : list.members) {
            Result<Json::Value> j = DataToJsonChecked(Data::FromRaw(*m.type, m.at), mode);
            if (j.IsError())
                return j.GetError();
            members[m.name.GetString()] = *j;
        }
        Json::Value o(Json::objectValue);
        o["type"] = data.GetTypeId().GetString();
        o["members"] = std::move(members);
        return Tagged("typed", o);
    }
    return Error(ErrorKind::UnsupportedOperation, __FILE__, __LINE__,
                 "@Typed JSON: no JSON form for data type " + data.GetTypeId().GetString());
}

Json::Value DataToJson(const Data& data, JsonStrings mode)
{
    Result<Json::Value> j = DataToJsonChecked(data, mode);
    // One element without a JSON form makes the whole result null: an array of three floats with
    // one infinite among them comes back as null, not as an array with a gap.
    return j.IsOk() ? *j : Json::Value(Json::nullValue);
}

Result<Data> DataFromJson(const Json::Value& json, JsonStrings mode)
{
    switch (json.type()) {
    case Json::nullValue: return Data();
    case Json::booleanValue: return Data(json.asBool());
    case Json::intValue: return Data(Int64(json.asInt64()));
    case Json::uintValue:
        // 9223372036854775808, one above the largest Int64, ends here instead of wrapping to a
        // negative number.
        if (!json.isInt64())
            return Malformed("an integer beyond 64-bit signed range");
        return Data(Int64(json.asInt64()));
    case Json::realValue: return Data(Float(json.asDouble()));
    case Json::stringValue:
        if (mode == JsonStrings::Text)
            return Data(ToHost(json.asString()));
        else {
            Result<Id> id = ReadId(json);
            if (id.IsError())
                return id.GetError();
            return Data(*id);
        }
    case Json::arrayValue: return Malformed("a bare array has no type (use {\"array\": …} or {\"ids\": …})");
    case Json::objectValue:
        // With no key there is no tag, and with two it would be unclear which one names the type.
        if (json.size() != 1)
            return Malformed("a typed value is an object of one key");
        {
            const std::string tag = json.getMemberNames().front();
            return FromTagged(tag, json[tag], mode);
        }
    }
    return Malformed("unknown JSON value");
}

std::vector<std::string> OrderedMemberNames(const Json::Value& object)
{
    if (!object.isObject())
        return {};
    std::vector<std::string> names = object.getMemberNames();
    // Offsets are the positions of the values in the parsed text. In {"b":1,"a":2} they are 5 for
    // b and 11 for a, so the sorted names a, b become b, a. Equal offsets keep the sorted order
    // because the sort is stable.
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return object[a].getOffsetStart() < object[b].getOffsetStart();
    });
    return names;
}

bool ParseJson(const std::string& text, Json::Value& root, std::string& error)
{
    Json::CharReaderBuilder builder;
    // Has to run before the override of "strictRoot", since it sets that key to true itself.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    // A single value is a text of its own too; callers check the root they need.
    builder.settings_["strictRoot"] = false;
    std::istringstream in(text);
    std::string errors;
    if (!kxhost::ParseJsonStream(builder, in, &root, &errors)) {
        error = errors;
        return false;
    }
    return true;
}

std::string WriteJson(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "  ";
    return Json::writeString(builder, root) + "\n";
}

} // namespace kxhost::nodes
