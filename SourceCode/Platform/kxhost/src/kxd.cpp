/*
 * Turns a scene document into strict JSON text and back. Loading goes from LoadDocumentFile or
 * ReadDocumentText through ParseStrictJson to one Reader, whose methods walk the parsed tree,
 * build the elements and throw LoadError at the first value that does not fit; Describe then turns
 * that error into a line, a column and an element path. Saving goes through WriteDocumentText,
 * whose Write functions produce forms the Read methods take and throw WriteFailure when a plug-in
 * cannot write its data. The Reader carries used markers, layer names and the active material from
 * element to element, so the order in Read matters: layers are read before the objects and
 * materials that name them. SaveDocumentFile writes a second file beside the target and renames
 * it, so a failed write leaves the old document in place.
 */
#include "kxhost/kxd.h"
#include "kxhost/nodeview.h"
#include "customdata_json.h"
#include "kxhost/files.h"
#include "kxhost/hair.h"
#include "kxhost/plugindata.h"
#include "nodes/graph_kxd.h"

#include <kx/colorprofile.h>
#include <kx/curve.h>
#include <kx/gradient.h>
#include "kxhost/scene.h"
#include "kxhost/volumes.h"
#include "jsonread.h"
#include <kx/draw.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <json/json.h>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace kxhost {

namespace {

// Written as "kxd" at the top of each document and used by Read as the highest version it accepts.
// With the value 1 a file saying "kxd": 2 is refused instead of being read half understood, so
// raise it when the form changes in a way an older reader would misread.
constexpr int kFormatVersion = 1;
// 512 shifted left by 20 is 536870912 bytes. LoadDocumentFile compares the file size with it
// before it allocates the text, and shifts it back by 20 to print "512 MB" in the error.
constexpr std::uintmax_t kMaxFileBytes = 512ull << 20;
// Handed to the parser as its stack limit. The Reader and FindPlace recurse along the nesting of
// the JSON, so this number bounds their recursion as well as the parser's; raising it costs stack
// in all of them.
constexpr int kMaxJsonDepth = 256;
// Counted in bytes of the marker: ReadMarker allows twice as many hexadecimal digits.
constexpr int kMaxMarkerBytes = kMaxMarkerHexBytes;

// ---------------------------------------------------------------- reading

// "key[i]", built by appending (GCC 12 warns wrongly on the operator+ chain here).
std::string Indexed(const char* key, unsigned i)
{
    std::string out(key);
    out += '[';
    out += std::to_string(i);
    out += ']';
    return out;
}

// Thrown by Reader::Fail and caught in the functions that start a Reader. The message already
// begins with the element path and ": ", which Describe and ReadKxdValue rely on when they take it
// apart.
struct LoadError {
    std::string message;
    // The value the error is about. Describe asks it for its offset in the text; without one the
    // message goes out with no line and column.
    const Json::Value* at;
};

// Appends the place of target below v ("objects[2].uid") to path; false when it is not there.
bool FindPlace(const Json::Value& v, const Json::Value* target, std::string& path)
{
    // Compares addresses, not contents: two values with the same text are still two places, and
    // here the place of one particular value is wanted.
    if (&v == target)
        return true;
    // The path is one string shared by the whole search. Each branch that fails is cut back to
    // this length, so "objects" becomes "objects[0]" while the first entry is searched and is
    // "objects" again before "[1]" is added.
    const size_t length = path.size();
    if (v.isArray()) {
        for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
            path += '[';
            path += std::to_string(i);
            path += ']';
            if (FindPlace(v[i], target, path))
                return true;
            path.resize(length);
        }
    } else if (v.isObject()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            // A dot goes between two parts but not in front of the first: "uid" below "objects[2]"
            // gives "objects[2].uid", a key of the starting value gives just its name.
            if (!path.empty())
                path += '.';
            path += it.name();
            if (FindPlace(*it, target, path))
                return true;
            path.resize(length);
        }
    }
    // The path holds again what it held on entry, since each loop cut its additions off; the
    // caller may go on with its next branch.
    return false;
}

// The whole text of a JSON string: an escaped NUL ("\u0000") is a character like any other.
HostString TextOf(const Json::Value& v)
{
    // JsonCpp hands out the string as a begin and an end pointer, so the length does not depend on
    // a terminator. Values that are no strings, an absent key among them, give an empty text; a
    // caller that must tell the two apart checks isString first.
    const char* begin = nullptr;
    const char* end = nullptr;
    if (!v.getString(&begin, &end) || !begin)
        return HostString();
    return HostString(begin, Int64(end - begin));
}

// Keeps the path of the value being read in m_path, so that a method can fail with a full place
// without being told where it is. Methods that return a raw pointer pass ownership to the caller,
// which appends the element to a list or wraps it at once. Use a new Reader for each text: the
// used markers, the layer names and the active-material flag are not reset by Read.
class Reader {
public:
    // The text is held by reference and must outlive the Reader, since Describe counts lines in it
    // after the failure; the file name is copied.
    Reader(const std::string& text, const std::string& file) : m_text(text), m_file(file) {}

    std::unique_ptr<Document> Read(const Json::Value& root);
    std::string Describe(const LoadError& e) const;
    // A node master alone (the stored data of a graph material).
    void ReadMasterOnly(const Json::Value& v, NodeGraph& graph) { ReadNodeMaster(v, graph); }
    // One parameter value alone, as the parameters of an element hold it.
    HostVariant ReadValueOnly(const Json::Value& v) { return ReadValue(v); }

private:
    // Pushes one path part for as long as a block runs and pops it on the way out, through an
    // exception too. Scopes have to nest strictly, because the destructor removes whatever part is
    // last. A method that opens none reports errors at its caller's place.
    struct Scope {
        Reader& r;
        Scope(Reader& reader, std::string part) : r(reader) { r.m_path.push_back(std::move(part)); }
        ~Scope() { r.m_path.pop_back(); }
    };

    // Spells out the path at the moment of the throw: the Scopes on the way up pop their parts
    // while the exception unwinds, so later it would be gone. Being noreturn, it can end a
    // function that returns a value or close a switch without a break.
    [[noreturn]] void Fail(const Json::Value& at, const std::string& message) const
    {
        throw LoadError{PathText() + ": " + message, &at};
    }
    std::string PathText() const;
    void CheckKeys(const Json::Value& v, std::initializer_list<const char*> allowed) const;
    const Json::Value& Member(const Json::Value& v, const char* key) const;
    Int32 ReadInt32(const Json::Value& v) const;
    double ReadNumber(const Json::Value& v) const;
    void ReadVolumeGrid(const Json::Value& v, Object& object);
    HostMarker ReadMarker(const Json::Value& v) const;
    HostVariant ReadValue(const Json::Value& v);
    void ReadParams(const Json::Value& v, BaseContainer& data);
    void ReadCommon(const Json::Value& v, Element& e);
    void ReadShaders(const Json::Value& v, Element& owner);
    void ReadShaderList(const Json::Value& list, ElementList& into, const char* key);
    void ReadShaderLayers(const Json::Value& list, Shader& shader, HostShaderLayer* folder);
    void ReadReflectance(const Json::Value& list, Material& material);
    Object* ReadObject(const Json::Value& v);
    void ReadObjectScene(const Json::Value& v, Object& object);
    void ReadPointKeys(const Json::Value& v, PolygonObject& poly);
    std::vector<Vector> ReadPointList(const Json::Value& v, const char* key);
    void ReadSpline(const Json::Value& v, SplineObject& spline);
    void ReadHair(const Json::Value& v, HairObject& hair);
    Vector ReadVector3(const Json::Value& v);
    void ReadMatrixKeys(const Json::Value& v, Object& object);
    std::vector<HostSWParticle> ReadSWParticles(const Json::Value& v);
    void ReadUserData(const Json::Value& v, Element& e);
    std::vector<Matrix> ReadMatrices(const Json::Value& v);
    void ReadLayers(const Json::Value& v, Document& doc);
    void ReadHooks(const Json::Value& v, Document& doc);
    void ReadSubstanceAssets(const Json::Value& v, Document& doc);
    void ReadDescriptions(const Json::Value& v, Document& doc);
    Tag* ReadTag(const Json::Value& v, const Object& owner);
    void ReadTagData(const Json::Value& v, Tag& tag, const Object& owner);
    void ReadPluginData(const Json::Value& v, Element& e);
    CurveData ReadCurve(const Json::Value& x);
    Gradient ReadGradient(const Json::Value& x);
    Material* ReadMaterial(const Json::Value& v);
    void ReadNodeMaster(const Json::Value& v, NodeGraph& graph);
    void ReadGraphNodes(const Json::Value& list, NodeGraph& graph, GraphNode& parent,
                        std::map<std::string, GraphNode*>& byUid);
    RenderSettings* ReadRenderSettings(const Json::Value& v, RenderSettings*& active);
    void ReadTakes(const Json::Value& v, TakeData& takes, Take* parent, Take*& current);
    void CheckType(const Json::Value& v, Int32 type, Int32 base, const char* what) const;
    Int32 ReadType(const Json::Value& v) const;
    // Values of another kind than the host's description of the type gives are refused.
    void CheckParameterKinds(const Json::Value& params, Int32 type);

    // Read by Describe alone, to count lines and columns up to an offset.
    const std::string& m_text;
    // Stands at the front of each described error. Texts that come from no file use a word in its
    // place, such as "node master".
    std::string m_file;
    // Set by the first material with "active": true; a second one is then refused, since the
    // document has one active material.
    bool m_activeMaterialRead = false;
    // The start for FindPlace when a marker is used twice. Only Read sets it; when a single master
    // or value is read it stays null and the message says "an earlier element" instead.
    const Json::Value* m_root = nullptr;
    // The parts from the top to the value being read, such as "document", "objects[0]", "tags[1]".
    // Changed by Scope alone, joined by PathText.
    std::vector<std::string> m_path;
    // Marker bytes -> where they were given; the place is only spelled out for an error.
    std::unordered_map<std::string, const Json::Value*> m_markers;
    // Filled by ReadLayers while Read runs. An object or material read before that would have its
    // layer name refused.
    std::set<std::string> m_layers;               // layer names of the document
};

// Joins the parts with dots, except in front of a part that starts with "[": "document",
// "objects[0]" and "matrix" give "document.objects[0].matrix". A part may be an empty key; p[0] is
// then the terminating zero and counts as an ordinary part.
std::string Reader::PathText() const
{
    std::string out;
    for (const auto& p : m_path) {
        if (!out.empty() && p[0] != '[')
            out += '.';
        out += p;
    }
    // With no Scope open there is no path. ReadKxdValue looks for this very text to take it off
    // again, so the two must change together.
    return out.empty() ? "top level" : out;
}

// Builds "file: line L, column C (path): message". The place is worked out here and not at the
// throw, because scanning the text is only worth it for an error that is shown.
std::string Reader::Describe(const LoadError& e) const
{
    std::string place;
    if (e.at) {
        // The parser records byte offsets into the text it was given, so the line is right only
        // when the Reader holds that same text. An offset past the end is ignored and leaves the
        // place out.
        ptrdiff_t offset = e.at->getOffsetStart();
        if (offset >= 0 && size_t(offset) <= m_text.size()) {
            int line = 1, column = 1;
            for (ptrdiff_t i = 0; i < offset; ++i) {
                if (m_text[size_t(i)] == '\n') {
                    ++line;
                    column = 1;
                } else {
                    ++column;
                }
            }
            place = "line " + std::to_string(line) + ", column " + std::to_string(column) + " ";
        }
    }
    // The message starts with the element path; put it in brackets behind the line.
    std::string msg = e.message;
    // Splits at the first ": ", where Fail joined path and message: "document.fps: the frame rate
    // must be positive" becomes "(document.fps): the frame rate must be positive" behind the line
    // and column.
    size_t colon = msg.find(": ");
    if (colon != std::string::npos)
        msg = "(" + msg.substr(0, colon) + "): " + msg.substr(colon + 2);
    return m_file + ": " + place + msg;
}

// Refuses keys outside the list, so a misspelt optional key is an error and not a silently missing
// value. A key added to a Read method has to be added to its list here too. The value should be an
// object, since JsonCpp lists member names for objects and null only.
void Reader::CheckKeys(const Json::Value& v, std::initializer_list<const char*> allowed) const
{
    for (const auto& key : v.getMemberNames()) {
        bool ok = false;
        for (const char* a : allowed)
            ok = ok || key == a;
        if (!ok)
            Fail(v[key], "unknown key \"" + key + "\"");
    }
}

// Gives a reference in every case: to the member, or to one static null that lives as long as the
// program. An absent key and an explicit null therefore look the same to callers; where the
// difference counts, as for "takes", isMember is asked. The static null has no place in the text,
// which is why callers pass the parent to Fail when a key is missing.
const Json::Value& Reader::Member(const Json::Value& v, const char* key) const
{
    static const Json::Value null;
    const Json::Value* m = v.find(key, key + std::strlen(key));
    return m ? *m : null;
}

// Tests the stored type first, because JsonCpp's isInt also says yes to a real number without a
// fraction: 3 is accepted, 3.0 is not. isInt then does the range test, so 3000000000 fails. An
// absent key arrives as null and fails too, which makes it a required one unless the caller
// checks.
Int32 Reader::ReadInt32(const Json::Value& v) const
{
    if ((v.type() != Json::intValue && v.type() != Json::uintValue) || !v.isInt())
        Fail(v, "expected a 32-bit integer");
    return v.asInt();
}

// The counterpart of Number: takes JSON numbers, whole or not, and the three words for values JSON
// cannot write. The result can therefore be NaN or infinite, and callers that need finite numbers
// test for that themselves.
double Reader::ReadNumber(const Json::Value& v) const
{
    if (v.isNumeric())
        return v.asDouble();
    if (v.isString()) {
        // Values JSON has no numbers for.
        const std::string s = v.asString();
        if (s == "nan")
            return std::numeric_limits<double>::quiet_NaN();
        if (s == "inf")
            return std::numeric_limits<double>::infinity();
        if (s == "-inf")
            return -std::numeric_limits<double>::infinity();
    }
    Fail(v, "expected a number");
}

HostMarker Reader::ReadMarker(const Json::Value& v) const
{
    if (!v.isString())
        Fail(v, "expected a marker as hexadecimal text");
    const std::string s = v.asString();
    // Checked before the conversion, so the length of the text is bounded by then and each byte
    // has its two digits.
    if (s.size() % 2 != 0 || s.size() > size_t(2 * kMaxMarkerBytes))
        Fail(v, "a marker needs two hexadecimal digits per byte and at most " + std::to_string(kMaxMarkerBytes) +
                    " bytes");
    HostMarker m;
    if (!MarkerFromHex(s, m))
        Fail(v, "\"" + s + "\" is not hexadecimal");
    return m;
}

// Plain JSON values stand for the plain kinds, and an object with one key names any other kind: 5
// gives an Int32, 3000000000 an Int64, 5.5 a float, {"vector": [1, 2, 3]} a vector. WriteValue
// produces the same forms. Containers call back through ReadParams, so values nest as deep as the
// text does.
HostVariant Reader::ReadValue(const Json::Value& v)
{
    switch (v.type()) {
    case Json::booleanValue: return HostVariant(v.asBool());
    case Json::intValue:
    case Json::uintValue:
        // The smallest type that holds the number wins. An unsigned number above the 64-bit signed
        // range fits neither and is refused rather than wrapped.
        if (v.isInt())
            return HostVariant(Int32(v.asInt()));
        if (v.isInt64())
            return HostVariant(Int64(v.asInt64()));
        Fail(v, "integer out of range");
    case Json::realValue: return HostVariant(v.asDouble());
    case Json::stringValue: return HostVariant(TextOf(v));
    case Json::objectValue: break;
    default: Fail(v, "expected a value (a number, text, true/false or a typed object)");
    }
    // With two keys it would be open which kind is meant, and with none there would be no first
    // name to take below.
    if (v.size() != 1)
        Fail(v, "a typed value has exactly one key");
    const std::string kind = v.getMemberNames().front();
    const Json::Value& x = v[kind];
    // Puts the kind into the path for the rest of the method, so an error in a vector parameter
    // reads "params.1000.vector: ...".
    Scope s(*this, kind);
    // Checks the length before reading, so the callers below can index the result up to n - 1
    // without further tests.
    auto numbers = [&](Json::ArrayIndex n) {
        if (!x.isArray() || x.size() != n)
            Fail(x, "expected an array of " + std::to_string(n) + " numbers");
        std::vector<double> out;
        for (Json::ArrayIndex i = 0; i < n; ++i)
            out.push_back(ReadNumber(x[i]));
        return out;
    };
    // Needed for two cases: a number JSON has no form for, as in {"float": "nan"}, and a float
    // written without a fraction. {"float": 2} gives the float 2.0 where a plain 2 would give an
    // Int32.
    if (kind == "float")
        return HostVariant(ReadNumber(x));
    // Keeps the 64-bit type for small numbers: {"int64": 5} stays an Int64 while a plain 5 becomes
    // an Int32. The number may also stand as decimal text, for writers whose JSON numbers do not
    // hold 64 bits exactly.
    if (kind == "int64") {
        if ((x.type() == Json::intValue || x.type() == Json::uintValue) && x.isInt64())
            return HostVariant(Int64(x.asInt64()));
        if (x.isString()) {
            const std::string t = x.asString();
            char* end = nullptr;
            // strtoll reports an overflow only through errno and does not clear it on success, so
            // it is zeroed first. The end pointer must have reached the terminator: "12x" stops at
            // the x and is refused, and an empty text, which would convert to 0, is caught by its
            // own test.
            errno = 0;
            long long n = std::strtoll(t.c_str(), &end, 10);
            if (!t.empty() && end && *end == 0 && errno == 0)
                return HostVariant(Int64(n));
        }
        Fail(x, "expected a 64-bit integer");
    }
    if (kind == "vector") {
        auto n = numbers(3);
        return HostVariant(Vector(n[0], n[1], n[2]));
    }
    if (kind == "matrix") {
        // Twelve numbers in the order offset, v1, v2, v3, three each: numbers 0 to 2 are the
        // offset and 9 to 11 the third axis. WriteValue lists them in the same order, so a change
        // here must be made there as well.
        auto n = numbers(12);
        Matrix m;
        m.off = Vector(n[0], n[1], n[2]);
        m.v1 = Vector(n[3], n[4], n[5]);
        m.v2 = Vector(n[6], n[7], n[8]);
        m.v3 = Vector(n[9], n[10], n[11]);
        return HostVariant(m);
    }
    if (kind == "path") {
        if (!x.isString())
            Fail(x, "expected a path as text");
        return HostVariant(HostPath(TextOf(x)));
    }
    if (kind == "time") {
        // Goes by the stored type, so 1.0 is no part of a time; both parts have to fit 64 signed
        // bits.
        auto integral = [](const Json::Value& n) {
            return (n.type() == Json::intValue || n.type() == Json::uintValue) && n.isInt64();
        };
        if (!x.isArray() || x.size() != 2 || !integral(x[0]) || !integral(x[1]))
            Fail(x, "expected a time as [numerator, denominator]");
        HostTime t{x[0].asInt64(), x[1].asInt64()};
        // A zero denominator would leave the time without a value. [45, 30] is 1.5 and passes,
        // [45, 0] and [45, -30] do not. Times that other methods read by wrapping them as {"time":
        // ...} get the same test.
        if (t.den <= 0)
            Fail(x[1], "a time's denominator must be positive");
        return HostVariant(t);
    }
    if (kind == "link") {
        // Handled before ReadMarker, so an empty text gives a default link without going through
        // the hexadecimal conversion.
        if (x.isString() && x.asString().empty())
            return HostVariant(HostLink());
        return HostVariant(HostLink(ReadMarker(x)));
    }
    if (kind == "container") {
        if (!x.isObject())
            Fail(x, "expected a container object");
        CheckKeys(x, {"id", "params"});
        // A container without an "id" has id 0; WriteValue leaves the id out in just that case, so
        // both ways agree.
        BaseContainer c(Member(x, "id").isNull() ? 0 : ReadInt32(Member(x, "id")));
        if (!Member(x, "params").isNull())
            ReadParams(Member(x, "params"), c);
        return HostVariant(c);
    }
    if (kind == "colorprofile") {
        // {"kind": 1 sRGB, 2 linear or 3 gamma, "gamma": exponent (kind 3)}, as the preferences keep it.
        if (!x.isObject())
            Fail(x, "expected a colour profile as {\"kind\": 1 to 3, \"gamma\": number}");
        CheckKeys(x, {"kind", "gamma"});
        // Read inside a lambda so that its Scope ends with it: the path gains "kind" for this one
        // read and loses it before the next Scope opens.
        const Int32 profileKind = [&] {
            Scope ks(*this, "kind");
            return ReadInt32(Member(x, "kind"));
        }();
        // Names the key the checks below are about: the exponent for a gamma profile, the kind
        // itself for the others, which covers the unknown kind too.
        Scope ks(*this, profileKind == Int32(HostColorProfile::Kind::Gamma) ? "gamma" : "kind");
        switch (profileKind) {
        case Int32(HostColorProfile::Kind::SRGB):
            return HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::SRGB()));
        case Int32(HostColorProfile::Kind::Linear):
            return HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::Linear()));
        case Int32(HostColorProfile::Kind::Gamma): {
            const double gamma = ReadNumber(Member(x, "gamma"));
            // Written as a negated range so that NaN fails as well: each comparison with NaN is
            // false, the negation is true. ReadNumber can return NaN for the text "nan".
            if (!(gamma > 0.0 && gamma < 100.0))
                Fail(Member(x, "gamma"), "a colour profile's gamma lies above 0 and below 100");
            return HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::WithGamma(float(gamma))));
        }
        default: Fail(Member(x, "kind"), "colour profile kinds are 1 (sRGB), 2 (linear) and 3 (gamma), not " +
                                             std::to_string(profileKind));
        }
    }
    if (kind == "customdata") {
        HostVariant value;
        std::string error;
        // Starts at the whole value; the conversion gets it too, so an error can name a value
        // deeper inside.
        const Json::Value* at = &x;
        if (!CustomDataFromJson(x, value, error, at))
            Fail(*at, error);
        return value;
    }
    if (kind == "objectlist") {
        if (!x.isArray())
            Fail(x, "expected an array of element markers");
        // An entry is a marker, or {"link": marker, "flags": switches} for an entry with switches.
        std::vector<HostLink> links;
        // Runs parallel to links but is filled only when needed: while each entry so far has all
        // its switches it stays empty, which stands for the same thing.
        std::vector<UInt32> flags;
        for (Json::ArrayIndex i = 0; i < x.size(); ++i) {
            Scope ls(*this, Indexed("objectlist", i));
            // The value for an entry given as a bare marker. WriteValue writes an entry with all
            // switches in that short form.
            UInt32 f = ObjectListData::kAllFlags;
            if (x[i].isObject()) {
                CheckKeys(x[i], {"link", "flags"});
                links.push_back(HostLink(ReadMarker(Member(x[i], "link"))));
                const Json::Value& fv = Member(x[i], "flags");
                if (!fv.isUInt())
                    Fail(fv, "expected the entry's switches as an unsigned 32-bit integer");
                f = fv.asUInt();
            } else {
                links.push_back(HostLink(ReadMarker(x[i])));
            }
            if (f != ObjectListData::kAllFlags) {
                // Catches up with the entries before this one. If only the third of three entries
                // has switches, say 1, links has 3 entries by now, flags grows to 3 filled with
                // kAllFlags and its last becomes 1. Later entries with all switches add nothing,
                // so flags may end shorter than links.
                flags.resize(links.size(), ObjectListData::kAllFlags);
                flags.back() = f;
            }
        }
        return HostVariant(std::make_shared<const ObjectListData>(std::move(links), std::move(flags)));
    }
    if (kind == "curve")
        return HostVariant(std::make_shared<const CurveData>(ReadCurve(x)));
    if (kind == "gradient")
        return HostVariant(std::make_shared<const Gradient>(ReadGradient(x)));
    if (kind == "unitscale") {
        if (!x.isObject())
            Fail(x, "expected {\"scale\": number, \"unit\": integer}");
        CheckKeys(x, {"scale", "unit"});
        double scale = ReadNumber(Member(x, "scale"));
        Int32 unit = ReadInt32(Member(x, "unit"));
        // The first half also catches NaN, for which scale > 0.0 is false; the second catches
        // "inf", which ReadNumber lets through.
        if (!(scale > 0.0) || !std::isfinite(scale))
            Fail(Member(x, "scale"), "a unit scale must be a positive number");
        // A range test over the unit constants: it holds as long as UNIT_KM is the lowest and
        // UNIT_INCH the highest of an unbroken run.
        if (unit < UNIT_KM || unit > UNIT_INCH)
            Fail(Member(x, "unit"), "unknown unit " + std::to_string(unit));
        return HostVariant(std::make_shared<const UnitScaleData>(scale, unit));
    }
    Fail(v, "unknown value kind \"" + kind + "\"");
}

// A curve: [{"position": [x, y], "left": [x, y, z], "right": [x, y, z], "interpolation": n,
// "flags": n}, ...]; all but the position may be left out (zero).
CurveData Reader::ReadCurve(const Json::Value& x)
{
    // The order of the array is the order of the knots. Keys left out keep what a new CurveKnot
    // holds.
    if (!x.isArray())
        Fail(x, "expected an array of curve knots");
    CurveData curve;
    for (Json::ArrayIndex i = 0; i < x.size(); ++i) {
        Scope s(*this, Indexed("curve", i));
        const Json::Value& k = x[i];
        if (!k.isObject())
            Fail(k, "expected a knot object");
        CheckKeys(k, {"position", "left", "right", "interpolation", "flags"});
        CurveKnot knot;
        const Json::Value& position = Member(k, "position");
        // When the position is missing the error points at the knot, because an absent key has no
        // place in the text of its own.
        if (!position.isArray() || position.size() != 2)
            Fail(position.isNull() ? k : position, "a knot needs its \"position\" as [x, y]");
        knot.position = Vector(ReadNumber(position[0]), ReadNumber(position[1]), 0.0);
        // Runs the same check for both tangents; each pair joins the JSON key with the field it
        // fills. A tangent left out keeps the knot's own value, one that is given needs all three
        // numbers.
        for (auto [key, into] : {std::pair{"left", &knot.leftTangent}, std::pair{"right", &knot.rightTangent}}) {
            const Json::Value& t = Member(k, key);
            if (t.isNull())
                continue;
            if (!t.isArray() || t.size() != 3)
                Fail(t, std::string("a knot's \"") + key + "\" tangent is [x, y, z]");
            *into = Vector(ReadNumber(t[0]), ReadNumber(t[1]), ReadNumber(t[2]));
        }
        if (!Member(k, "interpolation").isNull())
            knot.interpolation = ReadInt32(Member(k, "interpolation"));
        if (!Member(k, "flags").isNull())
            knot.flags = ReadInt32(Member(k, "flags"));
        curve.knots.push_back(knot);
    }
    return curve;
}

// A gradient: [{"color": [r, g, b], "brightness": b, "position": p, "bias": b, "interpolation": n},
// ...]; all but the position may be left out (white, brightness 1, bias 0.5, cubic knot).
Gradient Reader::ReadGradient(const Json::Value& x)
{
    // Built like ReadCurve: one Scope per knot, and a new GradientKnot supplies what the text
    // leaves out.
    if (!x.isArray())
        Fail(x, "expected an array of gradient knots");
    Gradient gradient;
    for (Json::ArrayIndex i = 0; i < x.size(); ++i) {
        Scope s(*this, Indexed("gradient", i));
        const Json::Value& k = x[i];
        if (!k.isObject())
            Fail(k, "expected a knot object");
        CheckKeys(k, {"color", "brightness", "position", "bias", "interpolation"});
        GradientKnot knot;
        const Json::Value& position = Member(k, "position");
        // The one key without a default: a knot needs to be somewhere on the gradient, so it is
        // not guessed.
        if (position.isNull())
            Fail(k, "a knot needs its \"position\"");
        knot.position = ReadNumber(position);
        const Json::Value& color = Member(k, "color");
        if (!color.isNull()) {
            if (!color.isArray() || color.size() != 3)
                Fail(color, "a knot's \"color\" is [r, g, b]");
            knot.color = Vector(ReadNumber(color[0]), ReadNumber(color[1]), ReadNumber(color[2]));
        }
        if (!Member(k, "brightness").isNull())
            knot.brightness = ReadNumber(Member(k, "brightness"));
        if (!Member(k, "bias").isNull())
            knot.bias = ReadNumber(Member(k, "bias"));
        if (!Member(k, "interpolation").isNull())
            knot.interpolation = ReadInt32(Member(k, "interpolation"));
        gradient.knots.push_back(knot);
    }
    return gradient;
}

// A plug-in element's stored data: "data": {"level": disk level, "stream": [typed values]}. The
// element's plug-in data is made now when its type is registered; otherwise the stored form is
// kept until the type registers.
void Reader::ReadPluginData(const Json::Value& v, Element& e)
{
    // Runs for elements without "data" as well, because LoadPluginData below also has to see
    // elements that store nothing. Call it once the name, the bits and the parameters are read.
    const Json::Value& data = Member(v, "data");
    if (!data.isNull()) {
        Scope s(*this, "data");
        RegistryEntry entry;
        // Stored data is refused for a type the host knows but no plug-in registered, since
        // nothing could ever read it. An unknown type passes: its module may still register it.
        // The registration entry is filled only to find out whether there is one.
        if (IsKnownType(e.GetType()) && !Runtime().CopyRegistration(e.GetType(), entry))
            Fail(data, "type " + std::to_string(e.GetType()) + " is no plug-in type and stores no data");
        CheckKeys(data, {"level", "stream"});
        if (Member(data, "level").isNull())
            Fail(data, "stored data needs its \"level\"");
        StoredPluginData stored;
        stored.level = ReadInt32(Member(data, "level"));
        std::string error;
        const Json::Value* at = &data;
        // Two failures share this line. A missing stream leaves the error text empty and gets the
        // fixed message; a stream that does not convert brings its own message and, through at,
        // its own place.
        if (Member(data, "stream").isNull() || !StreamFromJson(Member(data, "stream"), stored.stream, error, at))
            Fail(*at, error.empty() ? "stored data needs its \"stream\"" : error);
        // Has to come before LoadPluginData, which works from the data stored on the element.
        e.SetStoredData(stored);
    }
    std::string error;
    // With no "data" in the text the error points at the whole element instead.
    if (!e.LoadPluginData(error))
        Fail(data.isNull() ? v : data, error);
}

void Reader::ReadParams(const Json::Value& v, BaseContainer& data)
{
    // Keys are parameter ids as decimal text, since JSON keys are texts. Values are set one by one
    // into the given container, so ids the text does not name keep what the container already
    // held, such as the defaults of a new element.
    if (!v.isObject())
        Fail(v, "expected an object of parameter id -> value");
    for (const auto& key : v.getMemberNames()) {
        Scope s(*this, key);
        char* end = nullptr;
        // strtol shows an overflow only in errno, so that is cleared first. The end pointer
        // refuses trailing characters ("12a"), and the range test is needed besides because long
        // has 64 bits on some platforms: 3000000000 would convert there without an error and be
        // cut to 32 bits below.
        errno = 0;
        long id = std::strtol(key.c_str(), &end, 10);
        if (key.empty() || !end || *end || errno || id < std::numeric_limits<Int32>::min() ||
            id > std::numeric_limits<Int32>::max())
            Fail(v[key], "\"" + key + "\" is not a parameter id");
        data.Set(Int32(id), ReadValue(v[key]));
    }
}

void Reader::CheckParameterKinds(const Json::Value& params, Int32 type)
{
    // Gives null for a type the host does not describe, and nothing is checked then. The method
    // looks at the JSON values, not at the stored ones, so it can name the offending place.
    const std::map<Int32, ParameterKind>* kinds = DescribedParameterKinds(type);
    if (!kinds || !params.isObject())
        return;
    Scope s(*this, "params");
    for (const auto& key : params.getMemberNames()) {
        // atoi suffices here because ReadParams has been over the same keys and refused those that
        // are not whole 32-bit ids. Calling this method before ReadCommon would take that
        // guarantee away.
        auto it = kinds->find(std::atoi(key.c_str()));
        if (it == kinds->end())
            continue;
        const Json::Value& value = params[key];
        const char* wanted = nullptr;
        switch (it->second) {
        case ParameterKind::Bool:
            if (!value.isBool())
                wanted = "true or false";
            break;
        case ParameterKind::Integer:
            if (value.isBool() || !value.isInt())
                wanted = "an integer";
            break;
        case ParameterKind::Number:
            if (value.isBool() || !value.isNumeric())
                wanted = "a number";
            break;
        case ParameterKind::Path:
            // A file may be given as the typed path or as bare text, so both forms pass.
            if (!value.isString() && !(value.isObject() && value.isMember("path")))
                wanted = "a file as {\"path\": \"...\"} or text";
            break;
        case ParameterKind::Any: break;
        }
        if (wanted) {
            // Opened only for the failure, so that the path ends in the parameter's id; a check
            // that passes costs no path work.
            Scope k(*this, key);
            Fail(value, "parameter " + key + " of the render settings takes " + std::string(wanted));
        }
    }
}

// The missing key is reported on the element, a bad one on its value. Zero and negative ids are
// refused here, so the methods that make elements start from a positive type.
Int32 Reader::ReadType(const Json::Value& v) const
{
    const Json::Value& t = Member(v, "type");
    if (t.isNull())
        Fail(v, "the element has no \"type\"");
    Int32 type = ReadInt32(t);
    if (type <= 0)
        Fail(t, "type ids are positive");
    return type;
}

// The last argument completes the sentence "type N is not ...", so it carries its article, as in
// "a tag type".
void Reader::CheckType(const Json::Value& v, Int32 type, Int32 base, const char* what) const
{
    // Types of plug-ins that are not loaded yet are kept as they are; known ones must fit.
    if (IsKnownType(type) && !IsTypeOf(type, base))
        Fail(Member(v, "type"), "type " + std::to_string(type) + " is not " + what);
}

// Reads the four keys that elements share: name, uid, bits and params. It checks no other keys, so
// the caller runs CheckKeys with its own list first. What is left out keeps the value the new
// element already had.
void Reader::ReadCommon(const Json::Value& v, Element& e)
{
    const Json::Value& name = Member(v, "name");
    if (!name.isNull()) {
        if (!name.isString())
            Fail(name, "expected a name as text");
        e.SetName(TextOf(name));
    }
    const Json::Value& uid = Member(v, "uid");
    if (!uid.isNull()) {
        Scope s(*this, "uid");
        HostMarker m = ReadMarker(uid);
        // The key is the marker's raw bytes with their length, so a zero byte inside counts and
        // two spellings of the same bytes are one marker.
        std::string key(reinterpret_cast<const char*>(m.GetBytes()), size_t(m.GetSize()));
        // emplace keeps the older entry when the marker is known already, so it->second then still
        // points to where the marker was first given.
        auto [it, fresh] = m_markers.emplace(std::move(key), &uid);
        if (!fresh) {
            std::string first;
            // Searches the whole tree for the first use. That is slow for a large document but
            // happens only on the way to an error, which is why the map stores a pointer and no
            // path.
            if (!m_root || !FindPlace(*m_root, it->second, first))
                first = "an earlier element";
            Fail(uid, "marker \"" + uid.asString() + "\" is used twice (first at " + first + ")");
        }
        e.SetMarker(std::move(m));
    }
    const Json::Value& bits = Member(v, "bits");
    if (!bits.isNull()) {
        // Bits are unsigned: 2147483648, the highest bit alone, is valid here although ReadInt32
        // would refuse it. As there, the type test keeps out real numbers such as 4.0.
        if ((bits.type() != Json::intValue && bits.type() != Json::uintValue) || !bits.isUInt())
            Fail(bits, "expected element bits as an unsigned 32-bit integer");
        e.SetBits(bits.asUInt());
    }
    const Json::Value& params = Member(v, "params");
    if (!params.isNull()) {
        // The values go into the element's own container over what its constructor put there.
        Scope s(*this, "params");
        ReadParams(params, *e.GetDataInstance());
    }
}

void Reader::ReadShaders(const Json::Value& v, Element& owner)
{
    const Json::Value& list = Member(v, "shaders");
    if (!list.isNull())
        ReadShaderList(list, owner.Shaders(), "shaders");
}

// Used for both the shaders an element owns and the children of a shader; the key only serves the
// path and the messages. It calls itself through ReadShaders and through "children", so shader
// trees of any shape the nesting limit allows are read.
void Reader::ReadShaderList(const Json::Value& list, ElementList& into, const char* key)
{
    if (!list.isArray())
        Fail(list, "expected an array of shaders");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        Scope s(*this, Indexed(key, i));
        const Json::Value& sv = list[i];
        if (!sv.isObject())
            Fail(sv, "expected a shader object");
        CheckKeys(sv, {"type", "name", "uid", "bits", "params", "shaders", "children", "layers", "data"});
        Int32 type = ReadType(sv);
        CheckType(sv, type, Xbase, "a shader type");
        // Held by a unique_ptr until the append at the end: a failure in any of the steps between
        // throws, and the half-read shader is freed with what it already owns.
        auto shader = std::make_unique<Shader>(type);
        ReadCommon(sv, *shader);
        ReadShaders(sv, *shader);
        const Json::Value& layers = Member(sv, "layers");
        if (!layers.isNull()) {
            // The layers have their own class of records, which only layer shaders use, so the key
            // is an error anywhere else rather than dropped.
            if (!IsTypeOf(type, Xlayer))
                Fail(layers, "only layer shaders (type " + std::to_string(Xlayer) + ") hold \"layers\"");
            ReadShaderLayers(layers, *shader, nullptr);
        }
        const Json::Value& children = Member(sv, "children");
        if (!children.isNull())
            ReadShaderList(children, shader->Children(), "children");
        // Last of the steps, so the plug-in's data is loaded on a shader that has its parameters,
        // its own shaders, its layers and its children.
        ReadPluginData(sv, *shader);
        into.Append(shader.release());
    }
}

// A layer: {"type", "params": {"<id>": value}, "layers": [...] for a folder's children}.
void Reader::ReadShaderLayers(const Json::Value& list, Shader& shader, HostShaderLayer* folder)
{
    // Fills the top level when folder is null and the children of that folder otherwise. The
    // shader is passed down unchanged in the recursion but takes new layers only at the top.
    if (!list.isArray())
        Fail(list, "expected an array of layers");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        Scope s(*this, Indexed("layers", i));
        const Json::Value& lv = list[i];
        if (!lv.isObject())
            Fail(lv, "expected a layer object");
        CheckKeys(lv, {"type", "params", "layers"});
        Int32 type = ReadType(lv);
        // The types are tested as one range from SHADERLAYER_FOLDER to SHADERLAYER_TRANSFORM, 1 to
        // 9 in the message; a new type outside it needs this test changed.
        if (type < SHADERLAYER_FOLDER || type > SHADERLAYER_TRANSFORM)
            Fail(Member(lv, "type"), "layer types are 1 (folder) to 9, not " + std::to_string(type));
        // Both calls create the layer inside its owner and return a pointer into it, so there is
        // nothing to free here when a later check fails.
        HostShaderLayer* layer = folder ? folder->AddChild(type) : shader.AddLayer(type);
        const Json::Value& params = Member(lv, "params");
        if (!params.isNull()) {
            Scope ps(*this, "params");
            ReadParams(params, layer->params);
            // A folder's children could otherwise arrive twice, as this parameter and as "layers".
            // The test runs after ReadParams, so the value is in the container already, but the
            // throw gives up the whole shader.
            if (layer->params.Find(LAYER_FOLDER_CHILDREN))
                Fail(params[std::to_string(LAYER_FOLDER_CHILDREN)],
                     "a folder's children are its \"layers\", not parameter " +
                         std::to_string(LAYER_FOLDER_CHILDREN));
        }
        const Json::Value& children = Member(lv, "layers");
        if (!children.isNull()) {
            if (type != SHADERLAYER_FOLDER)
                Fail(children, "only folders (type 1) hold \"layers\"");
            // The layer just made becomes the folder of the next level, which is safe to rely on
            // because the type was checked right above.
            ReadShaderLayers(children, shader, layer);
        }
    }
}

// A layer: {"id", "name", "flags", "params": {"<offset>": value}}; the values are parameters of
// the material at ReflectionLayerBase(id) + offset.
void Reader::ReadReflectance(const Json::Value& list, Material& material)
{
    // The test comes before the list is looked at, so even an empty "reflectance" is an error on
    // another material type.
    if (!IsTypeOf(material.GetType(), Mmaterial))
        Fail(list, "only standard materials (type " + std::to_string(Mmaterial) + ") have reflectance layers");
    if (!list.isArray())
        Fail(list, "expected an array of reflectance layers");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        Scope s(*this, Indexed("reflectance", i));
        const Json::Value& lv = list[i];
        if (!lv.isObject())
            Fail(lv, "expected a reflectance layer object");
        CheckKeys(lv, {"id", "name", "flags", "params"});
        const Json::Value& idv = Member(lv, "id");
        if (idv.isNull())
            Fail(lv, "a reflectance layer needs an \"id\"");
        ReflectionLayer layer;
        {
            Scope is(*this, "id");
            layer.id = ReadInt32(idv);
        }
        // Only asked for whether an id exists; its value is not used. 511 is the highest offset,
        // so if that parameter fits 32 bits the lower ones do too. By the formula in the message
        // the highest layer id is 4193279: (4193279 + 1024) x 512 + 511 = 2147483647.
        Int32 probe = 0;
        if (layer.id < 0)
            Fail(idv, "a reflectance layer id is not negative");
        if (!Material::ReflectionLayerParameterId(layer.id, 511, probe))
            Fail(idv, "reflectance layer id " + std::to_string(layer.id) +
                          " is too large: its parameters ((id + 1024) x 512 + offset) pass 32-bit parameter ids");
        const Json::Value& name = Member(lv, "name");
        if (!name.isNull()) {
            if (!name.isString())
                Fail(name, "expected a layer name as text");
            layer.name = TextOf(name);
        }
        const Json::Value& flags = Member(lv, "flags");
        if (!flags.isNull()) {
            Scope fs(*this, "flags");
            layer.flags = ReadInt32(flags);
        }
        // Ids are unique within a material because they decide where a layer's parameters lie: two
        // layers with one id would share each parameter. The check runs before the layer is added,
        // or it would find itself.
        for (const ReflectionLayer& other : material.ReflectionLayers())
            if (other.id == layer.id)
                Fail(idv, "reflectance layer id " + std::to_string(layer.id) + " is used twice");
        // The layer has to exist before its parameters are set below. The refusal is reported on
        // "flags", since that is where the transparency bit stands.
        if (!material.AddReflectionLayer(layer))
            Fail(flags, "a material has at most one transparency layer (flags bit " +
                            std::to_string(REFLECTION_FLAG_TRANS) + ")");
        const Json::Value& params = Member(lv, "params");
        if (params.isNull())
            continue;
        Scope ps(*this, "params");
        if (!params.isObject())
            Fail(params, "expected an object of layer parameter offset -> value");
        // Keys are offsets inside the layer, not parameter ids, so they run from 0 to 511; strtol
        // is checked as in ReadParams.
        for (const auto& key : params.getMemberNames()) {
            Scope ks(*this, key);
            char* end = nullptr;
            errno = 0;
            long offset = std::strtol(key.c_str(), &end, 10);
            if (key.empty() || !end || *end || errno || offset < 0 || offset > 511)
                Fail(params[key], "\"" + key + "\" is not a layer parameter offset (0 to 511)");
            // Adds the layer's base to the offset. By the formula above, offset 3 of layer 0 is
            // parameter (0 + 1024) x 512 + 3 = 524291. WriteMaterial turns such ids back into
            // offsets.
            material.SetReflectionLayerParameter(layer.id, Int32(offset), ReadValue(params[key]));
        }
    }
}

// The owner has to have its points and polygons already, because ReadTagData measures the tag's
// data against them; ReadObject reads geometry before tags for this reason. The caller owns the
// returned tag.
Tag* Reader::ReadTag(const Json::Value& v, const Object& owner)
{
    if (!v.isObject())
        Fail(v, "expected a tag object");
    CheckKeys(v, {"type", "name", "uid", "bits", "params", "shaders", "clones", "data", "ranges", "perPoint",
                  "userData"});
    Int32 type = ReadType(v);
    CheckType(v, type, Tbase, "a tag type");
    // Such ids answer the question whether a tag is of a kind and are no type a tag can be made
    // with, though they pass the type check above.
    if (IsTypeTestOnly(type))
        Fail(Member(v, "type"), "type " + std::to_string(type) + " is a type test, not a tag type");
    auto tag = std::make_unique<Tag>(type);
    ReadCommon(v, *tag);
    ReadShaders(v, *tag);
    ReadTagData(v, *tag, owner);
    if (!Member(v, "userData").isNull())
        ReadUserData(Member(v, "userData"), *tag);
    // The key "data" has two meanings: numbers on a tag with a data layout, stored plug-in data on
    // one without. ReadTagData takes the first, so the second is only tried when the layout is
    // empty.
    if (tag->DataLayout().size == 0)
        ReadPluginData(v, *tag);
    // Clone data: {"dirty", "count", "arrays": {"<array id>": [one entry per clone]}}.
    const Json::Value& clones = Member(v, "clones");
    if (!clones.isNull()) {
        Scope cs(*this, "clones");
        if (type != TAG_CLONE_DATA)
            Fail(clones, "only clone-data tags (type " + std::to_string(TAG_CLONE_DATA) + ") hold clones");
        if (!clones.isObject())
            Fail(clones, "expected {\"dirty\", \"count\", \"arrays\"}");
        CheckKeys(clones, {"dirty", "count", "arrays"});
        auto data = std::make_shared<HostCloneData>();
        // The counter is unsigned but travels as a signed 32-bit number, as WriteClones writes it:
        // 4294967295 stands in the file as -1 and is cast back here.
        if (!Member(clones, "dirty").isNull())
            data->dirty = UInt32(ReadInt32(Member(clones, "dirty")));
        // Read before the arrays, because each of them must hold exactly this many entries.
        data->count = Member(clones, "count").isNull() ? 0 : ReadInt32(Member(clones, "count"));
        if (data->count < 0)
            Fail(Member(clones, "count"), "a clone count is not negative");
        const Json::Value& arrays = Member(clones, "arrays");
        if (!arrays.isNull() && !arrays.isObject())
            Fail(arrays, "expected an object of array id -> entries");
        for (const auto& key : arrays.isObject() ? arrays.getMemberNames() : std::vector<std::string>{}) {
            Scope as(*this, key);
            const Json::Value& a = arrays[key];
            char* end = nullptr;
            errno = 0;
            long id = std::strtol(key.c_str(), &end, 10);
            // A key that is no whole number is given the size 0, the same answer as for an id that
            // names no clone array, so a single test below refuses both.
            Int32 size = key.empty() || !end || *end || errno || id > std::numeric_limits<Int32>::max()
                             ? 0
                             : CloneArrayElementSize(Int32(id));
            if (size == 0)
                Fail(a, "\"" + key + "\" is not a clone array id");
            if (!a.isArray() || a.size() != Json::ArrayIndex(data->count))
                Fail(a, "expected an array of " + std::to_string(data->count) + " entries, one per clone");
            // One flat block per array, entry i starting at i x size. The product is made in
            // size_t, so a large count does not overflow 32 bits.
            std::vector<unsigned char> bytes(size_t(data->count) * size_t(size));
            for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
                unsigned char* at = bytes.data() + size_t(i) * size_t(size);
                // The size alone decides what an entry is: a matrix, a vector, a double, and for
                // what remains a 32-bit integer. A new kind of array needs a size that differs
                // from these or a branch of its own. memcpy is used because the block is plain
                // bytes with no typed objects in it.
                if (size == Int32(sizeof(Matrix))) {
                    // The file holds the bare twelve numbers. Wrapping them as {"matrix": ...}
                    // lets ReadValue check and order them, so the rule stands in one place.
                    Json::Value wrap(Json::objectValue);
                    wrap["matrix"] = a[i];
                    Matrix m = ReadValue(wrap).GetMatrix();
                    std::memcpy(at, &m, sizeof m);
                } else if (size == Int32(sizeof(Vector))) {
                    Json::Value wrap(Json::objectValue);
                    wrap["vector"] = a[i];
                    Vector vec = ReadValue(wrap).GetVector();
                    std::memcpy(at, &vec, sizeof vec);
                } else if (size == Int32(sizeof(double))) {
                    double d = ReadNumber(a[i]);
                    std::memcpy(at, &d, sizeof d);
                } else {
                    Int32 n = ReadInt32(a[i]);
                    std::memcpy(at, &n, sizeof n);
                }
            }
            // Replaces nothing: the ids come from the keys of one object, each converted once.
            data->arrays[Int32(id)] = std::move(bytes);
        }
        tag->SetCloneData(std::move(data));
    }
    return tag.release();
}

// Beyond the float range a number becomes an infinity, as the conversion gives on this machine.
float ToFloat(double d)
{
    // Converting a double outside the float range is undefined in C++, so the infinity is chosen
    // by hand: 1e39 gives infinity, -1e39 minus infinity. NaN and values that are infinite already
    // skip this test and convert as they are.
    if (std::isfinite(d) && std::fabs(d) > double(std::numeric_limits<float>::max()))
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return float(d);
}

// Data tags: "perPoint" (vertex colours, true when absent), "data" (the elements' numbers in
// order, doubles for UVW and floats otherwise; at most as many elements as the object has points
// or polygons), polygon selections: "ranges" ([[first, last], ...]).
void Reader::ReadTagData(const Json::Value& v, Tag& tag, const Object& owner)
{
    // Goes by the tag's type and data layout, so the tag must have its final type; which of the
    // three keys fit is checked here rather than by the caller's key list.
    const Json::Value& perPoint = Member(v, "perPoint");
    if (!perPoint.isNull()) {
        if (tag.GetType() != Tvertexcolor)
            Fail(perPoint, "only vertex colour tags (type " + std::to_string(Tvertexcolor) + ") have \"perPoint\"");
        if (!perPoint.isBool())
            Fail(perPoint, "\"perPoint\" is true or false");
        tag.SetPerPointColor(perPoint.asBool());
    }
    const Json::Value& data = Member(v, "data");
    // On a tag without a data layout an object is the stored data of a plug-in tag.
    if (!data.isNull() && !(data.isObject() && tag.DataLayout().size == 0)) {
        Scope s(*this, "data");
        // Says how many numbers make one element, whether they are doubles, and whether there is
        // an element for each point or each polygon. Size 0 means a tag without such data.
        const TagDataLayout layout = tag.DataLayout();
        if (layout.size == 0)
            Fail(data, "only UVW, normal, vertex map and vertex colour tags hold data");
        if (!data.isArray())
            Fail(data, "expected an array of numbers");
        const Json::ArrayIndex numbers = data.size();
        // An element cut short would shift the ones behind it. With 3 numbers per element, 9
        // numbers give 3 elements and 10 are refused.
        if (numbers % Json::ArrayIndex(layout.numbers) != 0)
            Fail(data, "expected " + std::to_string(layout.numbers) + " numbers per element, not " +
                           std::to_string(numbers) + " in all");
        // Bounded by the object before anything is allocated: a tag holds no more elements than
        // the object has points or polygons.
        const auto* poly = dynamic_cast<const PolygonObject*>(&owner);
        // On an owner that is no polygon object the limit is 0, so any number in the list is
        // refused while an empty list still passes.
        const Int32 limit = !poly ? 0 : layout.perPolygon ? poly->GetPolygonCount() : poly->GetPointCount();
        const Json::ArrayIndex count = numbers / Json::ArrayIndex(layout.numbers);
        if (count > Json::ArrayIndex(limit))
            Fail(data, "holds " + std::to_string(count) + " elements, more than the object's " + std::to_string(limit) +
                           (layout.perPolygon ? " polygons" : " points"));
        // Fewer elements than points or polygons are allowed; the tag gets the count the file
        // holds.
        tag.ResizeData(Int32(count));
        // Fetched after the resize, which may move the block.
        void* block = tag.GetDataAddressW();
        for (Json::ArrayIndex i = 0; i < numbers; ++i) {
            const double d = ReadNumber(data[i]);
            // The block is filled number by number, not element by element. UVWs keep their full
            // precision, the others are narrowed by ToFloat.
            if (layout.doubles)
                static_cast<double*>(block)[i] = d;
            else
                static_cast<float*>(block)[i] = ToFloat(d);
        }
    }
    const Json::Value& ranges = Member(v, "ranges");
    if (!ranges.isNull()) {
        Scope s(*this, "ranges");
        if (!IsTypeOf(tag.GetType(), Tpolygonselection))
            Fail(ranges, "only polygon selection tags (type " + std::to_string(Tpolygonselection) + ") hold ranges");
        if (!ranges.isArray())
            Fail(ranges, "expected an array of [first, last] ranges");
        std::vector<SelectionRange> list;
        list.reserve(ranges.size());
        for (Json::ArrayIndex i = 0; i < ranges.size(); ++i) {
            const Json::Value& r = ranges[i];
            if (!r.isArray() || r.size() != 2)
                Fail(r, "a range is [first, last]");
            SelectionRange range{ReadInt32(r[0]), ReadInt32(r[1])};
            // Both ends belong to the range, so [3, 3] selects one element and is valid, while [4,
            // 3] is not.
            if (range.first < 0 || range.first > range.last)
                Fail(r, "a range needs 0 <= first <= last");
            list.push_back(range);
        }
        tag.SetSelectionRanges(list.data(), Int32(list.size()));
    }
}

// Point animation: [{"time": [num, den], "points": [[x, y, z], ...]}, ...] in ascending time.
// Every key holds a point for each index the polygons use, so the polygons stay whole at any time.
void Reader::ReadPointKeys(const Json::Value& v, PolygonObject& poly)
{
    // Call it after the polygons are stored, since they decide how many points a key has to hold.
    if (!v.isArray())
        Fail(v, "expected an array of {\"time\", \"points\"} keys");
    // One more than the highest index in use: polygons [0, 1, 2, 3] and [4, 5, 6] need 7 points. A
    // triangle repeats its third index as its fourth, which does not change the maximum. An object
    // without polygons needs 0.
    Int32 needed = 0;
    for (Int32 i = 0; i < poly.GetPolygonCount(); ++i) {
        const CPolygon& f = poly.GetPolygonR()[i];
        needed = std::max({needed, f.a + 1, f.b + 1, f.c + 1, f.d + 1});
    }
    std::vector<PolygonObject::PointKey> keys;
    keys.reserve(v.size());
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("pointKeys", i));
        const Json::Value& k = v[i];
        if (!k.isObject())
            Fail(k, "a point key is {\"time\": [num, den], \"points\": [[x, y, z], ...]}");
        CheckKeys(k, {"time", "points"});
        const Json::Value& time = Member(k, "time");
        const Json::Value& points = Member(k, "points");
        if (time.isNull() || points.isNull())
            Fail(k, "a point key needs \"time\" and \"points\"");
        // ReadValue knows times only as {"time": ...}, so the bare pair is wrapped to get its
        // checks, the positive denominator among them.
        Json::Value wrap(Json::objectValue);
        wrap["time"] = time;
        PolygonObject::PointKey key;
        key.time = ReadValue(wrap).GetTime();
        // Each key is compared with the one before it, which is enough to make the whole list
        // ascending.
        if (!keys.empty() && !TimeBefore(keys.back().time, key.time))
            Fail(time, "point keys need ascending times");
        if (!points.isArray())
            Fail(points, "expected an array of points");
        if (points.size() > Json::ArrayIndex(std::numeric_limits<Int32>::max()))
            Fail(points, "too many points");
        // More points than needed are accepted, fewer are not: an index of a polygon would then
        // point past the end of the key. Compared in 64 bits so that neither side is cut.
        if (Int64(points.size()) < Int64(needed))
            Fail(points, "holds " + std::to_string(points.size()) + " points; the polygons use " +
                             std::to_string(needed));
        key.points.reserve(points.size());
        for (Json::ArrayIndex n = 0; n < points.size(); ++n) {
            const Json::Value& p = points[n];
            if (!p.isArray() || p.size() != 3)
                Fail(p, "a point is [x, y, z]");
            const Vector q(ReadNumber(p[0]), ReadNumber(p[1]), ReadNumber(p[2]));
            // ReadNumber accepts "nan" and "inf", which have no place in a shape, so coordinates
            // are tested after reading.
            if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
                Fail(p, "a point needs finite coordinates");
            key.points.push_back(q);
        }
        keys.push_back(std::move(key));
    }
    // The object takes over the whole list at once; if a key fails, none of them reaches it.
    poly.SetPointKeys(std::move(keys));
}

// Shared by splines, spline keys and hair roots; the key names the list in the path and the
// messages, as in "roots[3]". The size is limited to a 32-bit count because points are counted in
// Int32.
std::vector<Vector> Reader::ReadPointList(const Json::Value& v, const char* key)
{
    if (!v.isArray())
        Fail(v, std::string("expected an array of ") + key);
    if (v.size() > Json::ArrayIndex(std::numeric_limits<Int32>::max()))
        Fail(v, std::string("too many ") + key);
    std::vector<Vector> out;
    out.reserve(v.size());
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed(key, i));
        const Json::Value& p = v[i];
        if (!p.isArray() || p.size() != 3)
            Fail(p, "a point is [x, y, z]");
        const Vector q(ReadNumber(p[0]), ReadNumber(p[1]), ReadNumber(p[2]));
        if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
            Fail(p, "a point needs finite coordinates");
        out.push_back(q);
    }
    return out;
}

// An absent key arrives as null, which is no array and fails. Callers that pass Member straight in
// thereby make the key required, as ReadHair does for "start" and "step".
Vector Reader::ReadVector3(const Json::Value& v)
{
    if (!v.isArray() || v.size() != 3)
        Fail(v, "expected [x, y, z]");
    const Vector q(ReadNumber(v[0]), ReadNumber(v[1]), ReadNumber(v[2]));
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
        Fail(v, "expected finite numbers");
    return q;
}

// A hair object's hairs: "roots" (object space) as a list of points, or {"row": {"start",
// "step", "count"}}, or {"grid": {"start", "stepU", "stepV", "countU", "countV"}}; "direction"
// and "length" of every hair, "segments"; root and tip values as pairs: "thickness",
// "color", "transparency", "translucency", "specular"; "uv" one [u, v] per root;
// "withoutRootData" root indices; "material" up to 20 numbers of the material query.
void Reader::ReadHair(const Json::Value& v, HairObject& hair)
{
    // Works out the final list of roots here, whichever of the three forms gave it, and keeps the
    // JSON text beside it so that a save can give the short form back. The roots are read first
    // because "uv" is counted against them.
    Scope scope(*this, "hair");
    if (!v.isObject())
        Fail(v, "expected an object");
    CheckKeys(v, {"roots", "direction", "length", "segments", "thickness", "color", "transparency", "translucency",
                  "specular", "uv", "withoutRootData", "material"});
    HairDefinition d;
    const Json::Value& roots = Member(v, "roots");
    // Each count is limited to ten million before a loop runs on it, so a short text cannot ask
    // for an unbounded list. A missing count fails in ReadInt32.
    auto count = [&](const Json::Value& n) {
        const Int32 c = ReadInt32(n);
        if (c < 0 || c > 10000000)
            Fail(n, "a count is 0 to 10000000");
        return c;
    };
    if (roots.isArray()) {
        d.roots = ReadPointList(roots, "roots");
    } else if (roots.isObject()) {
        Scope r(*this, "roots");
        CheckKeys(roots, {"row", "grid"});
        if (!Member(roots, "row").isNull()) {
            const Json::Value& row = Member(roots, "row");
            CheckKeys(row, {"start", "step", "count"});
            const Vector start = ReadVector3(Member(row, "start")), step = ReadVector3(Member(row, "step"));
            const Int32 n = count(Member(row, "count"));
            // Root i lies at start + i x step: start [0, 0, 0], step [2, 0, 0] and count 3 give x
            // = 0, 2 and 4. A count of 0 gives no roots and is allowed.
            for (Int32 i = 0; i < n; ++i)
                d.roots.emplace_back(start.x + step.x * i, start.y + step.y * i, start.z + step.z * i);
        } else if (!Member(roots, "grid").isNull()) {
            const Json::Value& grid = Member(roots, "grid");
            CheckKeys(grid, {"start", "stepU", "stepV", "countU", "countV"});
            const Vector start = ReadVector3(Member(grid, "start"));
            const Vector su = ReadVector3(Member(grid, "stepU")), sv = ReadVector3(Member(grid, "stepV"));
            const Int32 nu = count(Member(grid, "countU")), nv = count(Member(grid, "countV"));
            // The product is made in 64 bits: both counts may be ten million, and their product of
            // 10^14 does not fit an Int32.
            if (Int64(nu) * nv > 10000000)
                Fail(grid, "too many roots");
            // U runs inside V, so root (i, j) has the index j x countU + i: with countU 3 the root
            // i = 1, j = 2 is number 7. Lists that go by root, such as "uv" and "withoutRootData",
            // follow this order.
            for (Int32 j = 0; j < nv; ++j)
                for (Int32 i = 0; i < nu; ++i)
                    d.roots.emplace_back(start.x + su.x * i + sv.x * j, start.y + su.y * i + sv.y * j,
                                         start.z + su.z * i + sv.z * j);
        } else {
            Fail(roots, "expected \"row\" or \"grid\"");
        }
    } else if (!roots.isNull()) {
        Fail(roots, "expected a list of points, a row or a grid");
    }
    if (!Member(v, "direction").isNull())
        d.direction = ReadVector3(Member(v, "direction"));
    if (!Member(v, "length").isNull())
        d.length = ReadNumber(Member(v, "length"));
    // The upper limit of 65535 is what 16 unsigned bits hold; 0 is accepted.
    if (!Member(v, "segments").isNull()) {
        d.segments = ReadInt32(Member(v, "segments"));
        if (d.segments < 0 || d.segments > 65535)
            Fail(Member(v, "segments"), "\"segments\" is 0 to 65535");
    }
    // A single number stands for both ends: 0.5 gives 0.5 at the root and at the tip. When the key
    // is absent the definition keeps its own values.
    auto pairOfNumbers = [&](const char* key, double (&out)[2]) {
        const Json::Value& p = Member(v, key);
        if (p.isNull())
            return;
        if (p.isNumeric()) {
            out[0] = out[1] = ReadNumber(p);
            return;
        }
        if (!p.isArray() || p.size() != 2)
            Fail(p, std::string("\"") + key + "\" is a number or [root, tip]");
        out[0] = ReadNumber(p[0]);
        out[1] = ReadNumber(p[1]);
    };
    // Returns whether the key was given, so that translucency and specular can be marked as set;
    // an absent key leaves the colours alone.
    auto pairOfColors = [&](const char* key, Vector (&out)[2]) {
        const Json::Value& p = Member(v, key);
        if (p.isNull())
            return false;
        if (!p.isArray() || p.size() != 2)
            Fail(p, std::string("\"") + key + "\" is [root colour, tip colour]");
        out[0] = ReadVector3(p[0]);
        out[1] = ReadVector3(p[1]);
        return true;
    };
    pairOfNumbers("thickness", d.thickness);
    pairOfNumbers("transparency", d.transparency);
    pairOfColors("color", d.color);
    d.hasTranslucency = pairOfColors("translucency", d.translucency);
    d.hasSpecular = pairOfColors("specular", d.specular);
    const Json::Value& uv = Member(v, "uv");
    if (!uv.isNull()) {
        // One entry for each root after a row or grid has been spread out: a grid of 3 by 4 needs
        // 12. Without roots only an empty list fits.
        if (!uv.isArray() || uv.size() != d.roots.size())
            Fail(uv, "\"uv\" has one [u, v] per root");
        for (const Json::Value& e : uv) {
            if (!e.isArray() || e.size() != 2)
                Fail(e, "a UV is [u, v]");
            d.uv.emplace_back(ReadNumber(e[0]), ReadNumber(e[1]), 0.0);
        }
    }
    const Json::Value& without = Member(v, "withoutRootData");
    if (!without.isNull()) {
        if (!without.isArray())
            Fail(without, "expected a list of root indices");
        for (const Json::Value& e : without)
            d.withoutRootData.push_back(ReadInt32(e));
    }
    const Json::Value& material = Member(v, "material");
    if (!material.isNull()) {
        // The limit also keeps the loop below inside the fixed array of the definition; entries
        // left out keep their values.
        if (!material.isArray() || material.size() > Json::ArrayIndex(kHairMaterialResults))
            Fail(material, "\"material\" is a list of up to 20 numbers");
        for (Json::ArrayIndex i = 0; i < material.size(); ++i)
            d.material[i] = ReadNumber(material[i]);
    }
    // An empty indentation gives the text on one line. WriteObject parses it again through
    // ParseHairSource, so a row stays a row in the saved file instead of turning into its points.
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    hair.SetDefinition(std::move(d), Json::writeString(writer, v));
}

// A spline: "segments" [{"count", "closed"}, ...] whose counts add up to the "points",
// "interpolation" "linear" (the default) or "cubic" with "subdivision" lines a span (default 8),
// "pointKeys" as polygon objects have them, and "deformCache" a spline entry of the same segments
// whose points are the deformed shape.
void Reader::ReadSpline(const Json::Value& v, SplineObject& spline)
{
    // The steps build on each other: segments and points must agree before SetShape, the point
    // keys are counted against the points, and the deformed shape is compared with the segments.
    std::vector<SplineSegment> segments;
    const Json::Value& list = Member(v, "segments");
    if (!list.isNull()) {
        Scope s(*this, "segments");
        if (!list.isArray())
            Fail(list, "expected an array of {\"count\", \"closed\"} segments");
        for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
            Scope e(*this, Indexed("segments", i));
            const Json::Value& seg = list[i];
            if (!seg.isObject())
                Fail(seg, "a segment is {\"count\": n, \"closed\": true or false}");
            CheckKeys(seg, {"count", "closed"});
            SplineSegment segment;
            segment.count = ReadInt32(Member(seg, "count"));
            if (segment.count < 0)
                Fail(seg, "a segment's count is 0 or more");
            const Json::Value& closed = Member(seg, "closed");
            if (!closed.isNull() && !closed.isBool())
                Fail(closed, "\"closed\" is true or false");
            // An absent "closed" is false; the isBool test in front keeps asBool away from null.
            segment.closed = closed.isBool() && closed.asBool();
            segments.push_back(segment);
        }
    }
    std::vector<Vector> points;
    if (!Member(v, "points").isNull())
        points = ReadPointList(Member(v, "points"), "points");
    // Summed in 64 bits, since each count alone may reach the 32-bit limit. Segments of 4 and 3
    // need 7 points; a spline with neither segments nor points passes with 0 on both sides.
    Int64 sum = 0;
    for (const SplineSegment& segment : segments)
        sum += segment.count;
    if (sum != Int64(points.size()))
        Fail(v, "the segments' counts add up to " + std::to_string(sum) + ", the spline has " +
                    std::to_string(points.size()) + " points");
    Int32 interpolation = SplineObject::INTERPOLATION_LINEAR;
    const Json::Value& mode = Member(v, "interpolation");
    if (!mode.isNull()) {
        // Compares whole JSON values, so the type counts as well as the text: a number is neither
        // of the two words and is refused.
        if (mode == Json::Value("cubic"))
            interpolation = SplineObject::INTERPOLATION_CUBIC;
        else if (mode != Json::Value("linear"))
            Fail(mode, "\"interpolation\" is \"linear\" or \"cubic\"");
    }
    Int32 subdivision = SplineObject::kDefaultSubdivision;
    if (!Member(v, "subdivision").isNull()) {
        subdivision = ReadInt32(Member(v, "subdivision"));
        if (subdivision < 1 || subdivision > SplineObject::kMaxSubdivision)
            Fail(Member(v, "subdivision"), "\"subdivision\" is 1 to " + std::to_string(SplineObject::kMaxSubdivision));
    }
    // Called even when nothing was given, so a spline that came without a shape is set to an
    // empty, linear one with the default subdivision.
    spline.SetShape(segments, points, interpolation, subdivision);

    const Json::Value& keys = Member(v, "pointKeys");
    if (!keys.isNull()) {
        if (!keys.isArray())
            Fail(keys, "expected an array of {\"time\", \"points\"} keys");
        std::vector<SplineObject::PointKey> out;
        for (Json::ArrayIndex i = 0; i < keys.size(); ++i) {
            Scope s(*this, Indexed("pointKeys", i));
            const Json::Value& k = keys[i];
            if (!k.isObject())
                Fail(k, "a point key is {\"time\": [num, den], \"points\": [[x, y, z], ...]}");
            CheckKeys(k, {"time", "points"});
            if (Member(k, "time").isNull() || Member(k, "points").isNull())
                Fail(k, "a point key needs \"time\" and \"points\"");
            Json::Value wrap(Json::objectValue);
            wrap["time"] = Member(k, "time");
            SplineObject::PointKey key;
            key.time = ReadValue(wrap).GetTime();
            if (!out.empty() && !TimeBefore(out.back().time, key.time))
                Fail(Member(k, "time"), "point keys need ascending times");
            key.points = ReadPointList(Member(k, "points"), "points");
            // Exactly as many points as the spline, where ReadPointKeys lets a polygon object's
            // key hold more: the segments divide up all the points, so a spare one would belong to
            // none.
            if (key.points.size() != points.size())
                Fail(k, "a spline's point key holds as many points as the spline (" + std::to_string(points.size()) +
                            ")");
            out.push_back(std::move(key));
        }
        spline.SetPointKeys(std::move(out));
    }

    const Json::Value& deform = Member(v, "deformCache");
    if (!deform.isNull()) {
        Scope s(*this, "deformCache");
        if (!deform.isObject() || ReadType(deform) != Ospline)
            Fail(deform, "a spline's deformed cache is a spline of its segments (type " + std::to_string(Ospline) + ")");
        // ReadObject hands over ownership, and the unique_ptr frees the object at the end of the
        // block. The cast below is sound because the type was compared with Ospline just before
        // and ReadObject makes a SplineObject for it.
        std::unique_ptr<Object> deformed(ReadObject(deform));
        const auto& shape = static_cast<const SplineObject&>(*deformed);
        // Same number of segments, each with the same count and the same closed state; that also
        // makes the number of points equal. The loop stops at the first difference.
        bool same = shape.Segments().size() == segments.size();
        for (size_t i = 0; same && i < segments.size(); ++i)
            same = shape.Segments()[i].count == segments[i].count && shape.Segments()[i].closed == segments[i].closed;
        if (!same)
            Fail(deform, "the deformed spline needs the same segments as the spline");
        // Only the points are taken from the deformed entry. Its name, parameters and anything
        // else it carried go when the block ends.
        spline.SetDeformedPoints(shape.Points());
    }
}

// Matrix animation: [{"time": [num, den], "matrix": [12 numbers]}, ...] in ascending time.
// A SW particle group's particles: [{"id", "position", "matrix" (12 numbers), "age", "life" (seconds),
// "velocity", "mass", "spin" ([axis, speed]), "size", "scale", "alignment" (12 numbers), "seed",
// "colour", "data" (per data channel a number or [x, y, z]; a time as [num, den, 0])}].
std::vector<HostSWParticle> Reader::ReadSWParticles(const Json::Value& v)
{
    // The caller has checked that the value is an array. Fields left out keep what a new record
    // holds, apart from the id, the age, the life and the seed, which are given a value here.
    std::vector<HostSWParticle> out;
    const auto vec = [&](const Json::Value& a) {
        if (!a.isArray() || a.size() != 3)
            Fail(a, "expected [x, y, z]");
        return Vector(ReadNumber(a[0]), ReadNumber(a[1]), ReadNumber(a[2]));
    };
    // Lets ReadValue check the twelve numbers by giving them the typed form it knows.
    const auto matrix = [&](const Json::Value& m) {
        Json::Value wrap(Json::objectValue);
        wrap["matrix"] = m;
        return ReadValue(wrap).GetMatrix();
    };
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope ps(*this, Indexed("particles", i));
        const Json::Value& p = v[i];
        if (!p.isObject())
            Fail(p, "expected a particle object");
        CheckKeys(p, {"id", "position", "matrix", "age", "life", "velocity", "mass", "spin", "size", "scale",
                      "alignment", "seed", "colour", "data"});
        HostSWParticle r;
        // Without an id a particle is numbered by its place in the list, so the third one gets 2.
        r.id = Member(p, "id").isNull() ? Int64(i) : Int64(ReadInt32(Member(p, "id")));
        if (!Member(p, "matrix").isNull())
            r.matrix = matrix(Member(p, "matrix"));
        // Comes after "matrix" on purpose: the position replaces the offset the matrix brought
        // along. Swapped, a given position would be lost whenever both keys are there.
        if (!Member(p, "position").isNull())
            r.matrix.off = vec(Member(p, "position"));
        const auto number = [&](const char* key, double fallback) {
            return Member(p, key).isNull() ? fallback : ReadNumber(Member(p, key));
        };
        // Ages and lives stand in the file as seconds and become host times here; WriteParticles
        // writes them with Get as seconds again.
        r.age = HostTime::FromSeconds(number("age", 0.0));
        r.life = HostTime::FromSeconds(number("life", 0.0));
        if (!Member(p, "velocity").isNull())
            r.velocity = vec(Member(p, "velocity"));
        r.mass = number("mass", r.mass);
        const Json::Value& spin = Member(p, "spin");
        if (!spin.isNull()) {
            // Four numbers in one flat list, the axis and then the speed, stored in that order.
            if (!spin.isArray() || spin.size() != 4)
                Fail(spin, "expected [x, y, z, speed]");
            for (Json::ArrayIndex k = 0; k < 4; ++k)
                r.spin[k] = ReadNumber(spin[k]);
        }
        r.size = number("size", r.size);
        if (!Member(p, "scale").isNull())
            r.scale = vec(Member(p, "scale"));
        if (!Member(p, "alignment").isNull())
            r.alignment = matrix(Member(p, "alignment"));
        r.seed = Member(p, "seed").isNull() ? 0 : ReadInt32(Member(p, "seed"));
        if (!Member(p, "colour").isNull())
            r.colour = vec(Member(p, "colour"));
        const Json::Value& data = Member(p, "data");
        if (!data.isNull()) {
            if (!data.isArray())
                Fail(data, "expected an array of channel values");
            // Each channel takes one vector whatever its type; a plain number goes into x: 5
            // becomes (5, 0, 0). WriteParticles writes the vectors out in full, and those are read
            // back through the array branch.
            for (Json::ArrayIndex k = 0; k < data.size(); ++k)
                r.data.push_back(data[k].isArray() ? vec(data[k]) : Vector(ReadNumber(data[k]), 0, 0));
        }
        out.push_back(std::move(r));
    }
    return out;
}

void Reader::ReadMatrixKeys(const Json::Value& v, Object& object)
{
    // Works like ReadPointKeys, with one matrix for each time. The list is handed over in one
    // piece at the end, so a failing key changes nothing on the object.
    if (!v.isArray())
        Fail(v, "expected an array of {\"time\", \"matrix\"} keys");
    std::vector<Object::MatrixKey> keys;
    keys.reserve(v.size());
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("matrixKeys", i));
        const Json::Value& k = v[i];
        if (!k.isObject())
            Fail(k, "a matrix key is {\"time\": [num, den], \"matrix\": [12 numbers]}");
        CheckKeys(k, {"time", "matrix"});
        const Json::Value& time = Member(k, "time");
        const Json::Value& matrix = Member(k, "matrix");
        if (time.isNull() || matrix.isNull())
            Fail(k, "a matrix key needs \"time\" and \"matrix\"");
        Object::MatrixKey key;
        {
            Json::Value wrap(Json::objectValue);
            wrap["time"] = time;
            key.time = ReadValue(wrap).GetTime();
        }
        if (!keys.empty() && !TimeBefore(keys.back().time, key.time))
            Fail(time, "matrix keys need ascending times");
        Json::Value wrap(Json::objectValue);
        wrap["matrix"] = matrix;
        key.matrix = ReadValue(wrap).GetMatrix();
        // ReadValue lets "nan" and "inf" through inside a matrix, so the four vectors are tested
        // here. A plain object matrix is not held to this.
        for (const Vector* row : {&key.matrix.off, &key.matrix.v1, &key.matrix.v2, &key.matrix.v3})
            if (!std::isfinite(row->x) || !std::isfinite(row->y) || !std::isfinite(row->z))
                Fail(matrix, "a matrix key needs finite numbers");
        keys.push_back(key);
    }
    object.SetMatrixKeys(std::move(keys));
}

// User data: [{"id": n, "name": text, "type": data type, "colour": bool, "value": ...}, ...]; the
// value is an integer (15), a number (19), [x, y, z] (23), a text (130) or [r, g, b, a] (1036232).
void Reader::ReadUserData(const Json::Value& v, Element& e)
{
    if (!v.isArray())
        Fail(v, "expected an array of user-data elements");
    // Used for objects and for tags. The elements are added one by one, and the test for repeated
    // ids looks at what the element has by then.
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("userData", i));
        const Json::Value& u = v[i];
        if (!u.isObject())
            Fail(u, "a user-data element is {\"id\", \"name\", \"type\", \"value\"}");
        CheckKeys(u, {"id", "name", "type", "colour", "value"});
        // Four of the five keys are required; testing them together lets the code below read them
        // without asking again.
        for (const char* key : {"id", "name", "type", "value"})
            if (Member(u, key).isNull())
                Fail(u, std::string("a user-data element needs \"") + key + "\"");
        UserDataElement element;
        element.id = ReadInt32(Member(u, "id"));
        if (element.id <= 0)
            Fail(Member(u, "id"), "user-data ids are positive");
        for (const UserDataElement& other : e.UserData())
            if (other.id == element.id)
                Fail(Member(u, "id"), "user-data id " + std::to_string(element.id) + " is given twice");
        const Json::Value& name = Member(u, "name");
        if (!name.isString())
            Fail(name, "expected a name as text");
        element.name = TextOf(name);
        element.type = ReadInt32(Member(u, "type"));
        const Json::Value& colour = Member(u, "colour");
        if (!colour.isNull()) {
            if (!colour.isBool())
                Fail(colour, "\"colour\" is true or false");
            // The flag is refused for other types only when it is true; "colour": false may stand
            // anywhere.
            if (colour.asBool() && element.type != DTYPE_VECTOR)
                Fail(colour, "only vector user data (type " + std::to_string(DTYPE_VECTOR) + ") is shown as a colour");
            element.colour = colour.asBool();
        }
        const Json::Value& value = Member(u, "value");
        // The same check as in ReadValue, for lists that stand bare in the file because "type"
        // already says what they are.
        auto numbers = [&](Json::ArrayIndex n) {
            if (!value.isArray() || value.size() != n)
                Fail(value, "expected an array of " + std::to_string(n) + " numbers");
            std::vector<double> out;
            for (Json::ArrayIndex k = 0; k < n; ++k)
                out.push_back(ReadNumber(value[k]));
            return out;
        };
        // The declared type decides how the value is read, not the form of the value: for a number
        // (19) a plain 3 becomes the float 3.0 instead of an integer.
        switch (element.type) {
        case DTYPE_LONG: element.value = HostVariant(ReadInt32(value)); break;
        case DTYPE_REAL: element.value = HostVariant(ReadNumber(value)); break;
        case DTYPE_VECTOR: {
            auto n = numbers(3);
            element.value = HostVariant(Vector(n[0], n[1], n[2]));
            break;
        }
        case DTYPE_STRING:
            if (!value.isString())
                Fail(value, "expected a text");
            element.value = HostVariant(TextOf(value));
            break;
        // The variant has room for three numbers, so the fourth is kept beside it: [1, 0.5, 0,
        // 0.25] gives the vector (1, 0.5, 0) and alpha 0.25. WriteUserData joins them again.
        case USERDATA_COLOR_ALPHA: {
            auto n = numbers(4);
            element.value = HostVariant(Vector(n[0], n[1], n[2]));
            element.alpha = n[3];
            break;
        }
        default:
            Fail(Member(u, "type"), "user-data type " + std::to_string(element.type) +
                                        " is not 15, 19, 23, 130 or " + std::to_string(USERDATA_COLOR_ALPHA));
        }
        e.AddUserData(std::move(element));
    }
}

// Builds an object in a fixed order: class, common data, shaders, matrix, plug-in data, geometry,
// then tags, which need the geometry, then children, caches and scene data. The caller owns the
// result and appends it to a list or sets it as a cache. Children, caches and items come back
// here, so a tree is read depth first.
Object* Reader::ReadObject(const Json::Value& v)
{
    if (!v.isObject())
        Fail(v, "expected an object entry");
    CheckKeys(v, {"type", "name", "uid", "bits", "params", "shaders", "children", "tags", "matrix", "cache",
                  "points", "polygons", "pointKeys", "deformCache", "modes", "layer", "instances", "multiInstance",
                  "matrixKeys", "userData", "data", "segments", "interpolation", "subdivision", "grid", "particles", "hair"});
    Int32 type = ReadType(v);
    CheckType(v, type, Obase, "an object type");
    const Json::Value& points = Member(v, "points");
    const Json::Value& polygons = Member(v, "polygons");
    bool isPolygon = IsTypeOf(type, Opolygon);
    const bool isSpline = IsTypeOf(type, Ospline);
    const Json::Value& pointKeys = Member(v, "pointKeys");
    // These tests come before the object is made: a key that belongs to another class of object is
    // an error, since its class would have nowhere to keep it.
    if ((!points.isNull() || !pointKeys.isNull()) && !isPolygon && !isSpline)
        Fail(v, "only polygon objects (type " + std::to_string(Opolygon) + ") and splines (type " +
                    std::to_string(Ospline) + ") have points and point keys");
    if (!polygons.isNull() && !isPolygon)
        Fail(v, "only polygon objects (type " + std::to_string(Opolygon) + ") have polygons");
    for (const char* key : {"segments", "interpolation", "subdivision"})
        if (!Member(v, key).isNull() && !isSpline)
            Fail(Member(v, key), std::string("only splines (type ") + std::to_string(Ospline) + ") have \"" + key + "\"");
    const bool isHair = type == Ohair;
    if (!Member(v, "hair").isNull() && !isHair)
        Fail(Member(v, "hair"), "only hair objects (type " + std::to_string(Ohair) + ") have \"hair\"");
    // A cache on a hair object or a spline would compete with the one the host makes from the
    // definition, so the file may not bring one.
    if (isHair && !Member(v, "cache").isNull())
        Fail(Member(v, "cache"), "a hair object makes its hairs itself");
    if (isSpline && !Member(v, "cache").isNull())
        Fail(Member(v, "cache"), "a spline's cache is the line object the host makes from its shape");
    // The class has to match the type tests above, because the code below casts the object to
    // PolygonObject, SplineObject or HairObject without asking again. Until the return it is owned
    // here and freed on a failure.
    std::unique_ptr<Object> object;
    if (isPolygon)
        object = std::make_unique<PolygonObject>(type);
    else if (isSpline)
        object = std::make_unique<SplineObject>(type);
    else if (isHair)
        object = std::make_unique<HairObject>(type);
    else
        object = std::make_unique<Object>(type);
    ReadCommon(v, *object);
    ReadShaders(v, *object);

    const Json::Value& matrix = Member(v, "matrix");
    if (!matrix.isNull()) {
        // The bare list of twelve numbers is wrapped for ReadValue. The matrix is the object's
        // local one; left out, the object keeps the one it was made with.
        Json::Value wrap(Json::objectValue);
        wrap["matrix"] = matrix;
        HostVariant m = ReadValue(wrap);
        object->SetMl(m.GetMatrix());
    }
    if (!Member(v, "matrixKeys").isNull())
        ReadMatrixKeys(Member(v, "matrixKeys"), *object);
    if (!Member(v, "userData").isNull())
        ReadUserData(Member(v, "userData"), *object);
    // Runs before the geometry, the tags and the children are read, so a plug-in that loads its
    // data here cannot count on them yet.
    ReadPluginData(v, *object);

    if (isPolygon) {
        auto* poly = static_cast<PolygonObject*>(object.get());
        if (!points.isNull() && !points.isArray())
            Fail(points, "expected an array of points");
        if (!polygons.isNull() && !polygons.isArray())
            Fail(polygons, "expected an array of polygons");
        // Missing lists count as empty, so a polygon object without points is valid and gets a
        // size of 0 and 0.
        Json::ArrayIndex np = points.isArray() ? points.size() : 0;
        Json::ArrayIndex nf = polygons.isArray() ? polygons.size() : 0;
        if (np > Json::ArrayIndex(std::numeric_limits<Int32>::max()) ||
            nf > Json::ArrayIndex(std::numeric_limits<Int32>::max()))
            Fail(v, "too many points or polygons");
        // Sizes both arrays first; the write pointers below are fetched afterwards because
        // resizing may move the arrays.
        poly->ResizeObject(Int32(np), Int32(nf));
        Vector* pw = poly->GetPointW();
        for (Json::ArrayIndex i = 0; i < np; ++i) {
            Scope s(*this, Indexed("points", i));
            const Json::Value& p = points[i];
            if (!p.isArray() || p.size() != 3)
                Fail(p, "a point is [x, y, z]");
            // Written straight into the object and tested afterwards. A bad coordinate throws, and
            // the object goes with it, so no one sees the value.
            pw[i] = Vector(ReadNumber(p[0]), ReadNumber(p[1]), ReadNumber(p[2]));
            if (!std::isfinite(pw[i].x) || !std::isfinite(pw[i].y) || !std::isfinite(pw[i].z))
                Fail(p, "a point needs finite coordinates");
        }
        CPolygon* fw = poly->GetPolygonW();
        for (Json::ArrayIndex i = 0; i < nf; ++i) {
            Scope s(*this, Indexed("polygons", i));
            const Json::Value& f = polygons[i];
            if (!f.isArray() || (f.size() != 3 && f.size() != 4))
                Fail(f, "a polygon is [a, b, c] or [a, b, c, d]");
            Int32 idx[4];
            for (Json::ArrayIndex k = 0; k < f.size(); ++k) {
                idx[k] = ReadInt32(f[k]);
                // Each index must name an existing point: with 8 points 0 to 7 pass and 8 fails.
                // Later code, the point keys included, relies on polygons whose indices are in
                // range.
                if (idx[k] < 0 || idx[k] >= Int32(np))
                    Fail(f[k], "point index " + std::to_string(idx[k]) + " is outside the " + std::to_string(np) +
                                   " points");
            }
            // A triangle is stored with its third index repeated: [0, 1, 2] becomes {0, 1, 2, 2}.
            // WriteObject recognises it by that, so a quad given as [0, 1, 2, 2] is written back
            // as a triangle.
            fw[i] = CPolygon{idx[0], idx[1], idx[2], f.size() == 4 ? idx[3] : idx[2]};
        }
        if (!pointKeys.isNull())
            ReadPointKeys(pointKeys, *poly);
    }
    if (isSpline)
        ReadSpline(v, static_cast<SplineObject&>(*object));
    if (!Member(v, "grid").isNull()) {
        if (type != Ovolume)
            Fail(Member(v, "grid"), "only volume builders (type " + std::to_string(Ovolume) + ") have a grid");
        Scope s(*this, "grid");
        ReadVolumeGrid(Member(v, "grid"), *object);
    }
    if (isHair && !Member(v, "hair").isNull())
        ReadHair(Member(v, "hair"), static_cast<HairObject&>(*object));

    const Json::Value& tags = Member(v, "tags");
    if (!tags.isNull()) {
        if (!tags.isArray())
            Fail(tags, "expected an array of tags");
        for (Json::ArrayIndex i = 0; i < tags.size(); ++i) {
            Scope s(*this, Indexed("tags", i));
            // The tag list takes ownership of the pointer. The object passed as the owner has its
            // points and polygons by now.
            object->Tags().Append(ReadTag(tags[i], *object));
        }
    }
    const Json::Value& children = Member(v, "children");
    if (!children.isNull()) {
        if (!children.isArray())
            Fail(children, "expected an array of child objects");
        for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
            Scope s(*this, Indexed("children", i));
            object->Children().Append(ReadObject(children[i]));
        }
    }
    const Json::Value& cache = Member(v, "cache");
    if (!cache.isNull()) {
        Scope s(*this, "cache");
        // The cache is a full object entry of its own with tags and children; the unique_ptr
        // passes it on to the object.
        object->SetCache(std::unique_ptr<Object>(ReadObject(cache)));
    }
    ReadObjectScene(v, *object);
    return object.release();
}

// A builder's grid: {"name", "valueType" (1, 2, 6, 7), "transform", "background", "voxels":
// [[x, y, z, value], ...], "boxes": [{"min", "max", "value"}, ...]}; a vector value is [x, y, z].
void Reader::ReadVolumeGrid(const Json::Value& v, Object& object)
{
    // Collects the grid into a specification first and makes the grid from it at the end, so
    // nothing is built from a half-read entry.
    if (!v.isObject())
        Fail(v, "expected a grid entry");
    CheckKeys(v, {"name", "valueType", "transform", "background", "voxels", "boxes"});
    VolumeGridSpec spec;
    // An absent name comes out of TextOf as an empty text, so no test is needed here.
    spec.name = TextOf(Member(v, "name")).ToUtf8();
    if (!Member(v, "valueType").isNull())
        spec.valueType = ReadInt32(Member(v, "valueType"));
    // Decides how the values below are read, so "valueType" is settled before the background, the
    // voxels and the boxes.
    const bool vector = spec.valueType == VOLUMEVALUE_VECTOR_FLOAT || spec.valueType == VOLUMEVALUE_VECTOR_DOUBLE;
    if (!vector && spec.valueType != VOLUMEVALUE_FLOAT && spec.valueType != VOLUMEVALUE_DOUBLE)
        Fail(Member(v, "valueType"), "grid value types are 1, 2, 6 and 7");
    // A value always has three slots; a number grid uses the first and leaves the others at 0.
    // WriteVolumeGrid picks the slots by the same rule.
    auto value = [&](const Json::Value& at) {
        std::array<double, 3> out{0, 0, 0};
        if (vector) {
            if (!at.isArray() || at.size() != 3)
                Fail(at, "a vector grid's value is [x, y, z]");
            for (Json::ArrayIndex k = 0; k < 3; ++k)
                out[k] = ReadNumber(at[k]);
        } else {
            out[0] = ReadNumber(at);
        }
        return out;
    };
    auto index = [&](const Json::Value& at) {
        if (!at.isArray() || at.size() != 3)
            Fail(at, "a voxel index is [x, y, z]");
        return std::array<Int32, 3>{ReadInt32(at[0]), ReadInt32(at[1]), ReadInt32(at[2])};
    };
    if (!Member(v, "transform").isNull()) {
        Json::Value wrap(Json::objectValue);
        wrap["matrix"] = Member(v, "transform");
        spec.transform = ReadValue(wrap).GetMatrix();
    }
    if (!Member(v, "background").isNull())
        spec.background = value(Member(v, "background"));
    const Json::Value& voxels = Member(v, "voxels");
    if (!voxels.isNull() && !voxels.isArray())
        Fail(voxels, "expected an array of voxels");
    // The test for an array inside the loop condition lets an absent list run zero times.
    for (Json::ArrayIndex i = 0; voxels.isArray() && i < voxels.size(); ++i) {
        const Json::Value& e = voxels[i];
        if (!e.isArray() || e.size() != 4)
            Fail(e, "a voxel is [x, y, z, value]");
        // The first three numbers of [x, y, z, value] are copied into an array of their own, so
        // that the same check serves voxels and the corners of boxes. For a vector grid the fourth
        // entry is a list itself: [1, 2, 3, [0, 1, 0]].
        Json::Value at(Json::arrayValue);
        for (Json::ArrayIndex k = 0; k < 3; ++k)
            at.append(e[k]);
        spec.voxels.push_back({index(at), value(e[3])});
    }
    const Json::Value& boxes = Member(v, "boxes");
    if (!boxes.isNull() && !boxes.isArray())
        Fail(boxes, "expected an array of boxes");
    for (Json::ArrayIndex i = 0; boxes.isArray() && i < boxes.size(); ++i) {
        const Json::Value& b = boxes[i];
        CheckKeys(b, {"min", "max", "value"});
        VolumeGridSpec::Box box{index(Member(b, "min")), index(Member(b, "max")), value(Member(b, "value"))};
        // Compared axis by axis; equal corners pass, so a box may be as thin as its min and max
        // allow.
        for (int a = 0; a < 3; ++a)
            if (box.max[a] < box.min[a])
                Fail(b, "a box's max is below its min");
        spec.boxes.push_back(box);
    }
    // The grid has to be made first, because the next line moves the specification away. The
    // specification is kept so that WriteObjectScene can write the entry back in its short form.
    object.SetVolumeGrid(MakeVolumeGrid(spec));
    object.SetVolumeGridSpec(std::make_shared<const VolumeGridSpec>(std::move(spec)));
}

// The number checks are those of ReadValue; an empty list gives an empty result.
std::vector<Matrix> Reader::ReadMatrices(const Json::Value& v)
{
    if (!v.isArray())
        Fail(v, "expected an array of matrices");
    std::vector<Matrix> out;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("matrices", i));
        Json::Value wrap(Json::objectValue);
        wrap["matrix"] = v[i];
        out.push_back(ReadValue(wrap).GetMatrix());
    }
    return out;
}

// Deform cache, modes, layer, render instances and multi-instance items.
void Reader::ReadObjectScene(const Json::Value& v, Object& object)
{
    // Called at the end of ReadObject, when the object's type, tags and children are in place.
    // Each part is optional, and what is absent leaves the object as it is.
    const Json::Value& deform = Member(v, "deformCache");
    // A spline's deformed shape went to its line object (ReadSpline).
    if (!deform.isNull() && !dynamic_cast<SplineObject*>(&object)) {
        Scope s(*this, "deformCache");
        object.SetDeformCache(std::unique_ptr<Object>(ReadObject(deform)));
    }
    const Json::Value& modes = Member(v, "modes");
    if (!modes.isNull()) {
        Scope s(*this, "modes");
        if (!modes.isObject())
            Fail(modes, "expected {\"editor\", \"render\", \"enabled\"}");
        CheckKeys(modes, {"editor", "render", "enabled"});
        // Joins each JSON key with the mode it sets, so both go through the same range test.
        // "enabled" is a boolean and is treated apart.
        const std::pair<const char*, Int32> visibility[] = {{"editor", OBJECT_MODE_EDITOR}, {"render", OBJECT_MODE_RENDER}};
        for (const auto& [key, mode] : visibility) {
            const Json::Value& m = Member(modes, key);
            if (m.isNull())
                continue;
            Int32 value = ReadInt32(m);
            // The modes are the numbers 0 to 2. WriteObjectScene leaves out the default, so an
            // absent key and 2 mean the same after a round trip.
            if (value < MODE_ON || value > MODE_DEFAULT)
                Fail(m, "a mode is 0 (on), 1 (off) or 2 (default)");
            object.SetMode(mode, value);
        }
        const Json::Value& enabled = Member(modes, "enabled");
        if (!enabled.isNull()) {
            if (!enabled.isBool())
                Fail(enabled, "\"enabled\" is true or false");
            object.SetMode(OBJECT_MODE_ENABLED, enabled.asBool() ? 1 : 0);
        }
    }
    const Json::Value& layer = Member(v, "layer");
    if (!layer.isNull()) {
        if (!layer.isString())
            Fail(layer, "expected a layer name");
        // Objects name their layer by text. A name the document did not list is an error, so
        // ReadLayers must have run before any object is read.
        if (!m_layers.count(layer.asString()))
            Fail(layer, "the document has no layer \"" + layer.asString() + "\"");
        object.SetLayer(layer.asString());
    }
    const Json::Value& instances = Member(v, "instances");
    if (!instances.isNull()) {
        Scope s(*this, "instances");
        if (!object.IsInstanceOf(Oinstance))
            Fail(instances, "only instance objects (type " + std::to_string(Oinstance) + ") have instances");
        if (!instances.isObject())
            Fail(instances, "expected {\"matrices\", \"colors\"}");
        CheckKeys(instances, {"matrices", "colors"});
        std::vector<Matrix> matrices =
            Member(instances, "matrices").isNull() ? std::vector<Matrix>{} : ReadMatrices(Member(instances, "matrices"));
        std::vector<Vector> colors;
        const Json::Value& cv = Member(instances, "colors");
        if (!cv.isNull()) {
            // Fewer colours than instances are allowed, more are not; the matrices are read first
            // to have the number to compare with.
            if (!cv.isArray() || cv.size() > matrices.size())
                Fail(cv, "expected an array of at most one colour per instance");
            for (Json::ArrayIndex i = 0; i < cv.size(); ++i) {
                Scope cs(*this, Indexed("colors", i));
                Json::Value wrap(Json::objectValue);
                wrap["vector"] = cv[i];
                colors.push_back(ReadValue(wrap).GetVector());
            }
        }
        object.SetInstances(std::move(matrices), std::move(colors));
    }
    // Emitter particles: [{"position": [x, y, z], "axes": [[x], [y], [z]], "age", "life", "bits"}].
    const Json::Value& particles = Member(v, "particles");
    if (!particles.isNull()) {
        Scope s(*this, "particles");
        if (!object.IsInstanceOf(TYPE_PARTICLE_EMITTER) && !object.IsInstanceOf(TYPE_SW_PARTICLE_GROUP))
            Fail(particles, "only particle emitters (type " + std::to_string(TYPE_PARTICLE_EMITTER) +
                                ") and particle groups (type " + std::to_string(TYPE_SW_PARTICLE_GROUP) +
                                ") have particles");
        if (!particles.isArray())
            Fail(particles, "expected an array of particles");
        // The two kinds of particles share the key "particles" but have different fields. Groups
        // are finished here, emitters go on in the next block, which uses a path scope of its own.
        if (object.IsInstanceOf(TYPE_SW_PARTICLE_GROUP))
            object.SetSWParticles(ReadSWParticles(particles));
    }
    if (!particles.isNull() && object.IsInstanceOf(TYPE_PARTICLE_EMITTER)) {
        Scope s(*this, "particles");
        // Two lists in step: entry i of the states belongs to entry i of the records. The loop
        // pushes one to each every time round, and they are handed over together.
        std::vector<HostParticle> records;
        std::vector<HostParticleState> states;
        const auto vec = [&](const Json::Value& a) {
            if (!a.isArray() || a.size() != 3)
                Fail(a, "expected [x, y, z]");
            return Vector(ReadNumber(a[0]), ReadNumber(a[1]), ReadNumber(a[2]));
        };
        for (Json::ArrayIndex i = 0; i < particles.size(); ++i) {
            Scope ps(*this, Indexed("particles", i));
            const Json::Value& p = particles[i];
            if (!p.isObject())
                Fail(p, "expected a particle object");
            CheckKeys(p, {"position", "axes", "age", "life", "bits"});
            HostParticle r;
            HostParticleState st;
            if (!Member(p, "position").isNull())
                r.off = vec(Member(p, "position"));
            const Json::Value& axes = Member(p, "axes");
            if (!axes.isNull()) {
                if (!axes.isArray() || axes.size() != 3)
                    Fail(axes, "expected three axes");
                st.v1 = vec(axes[0]), st.v2 = vec(axes[1]), st.v3 = vec(axes[2]);
            }
            r.age = Member(p, "age").isNull() ? 0.0 : ReadNumber(Member(p, "age"));
            st.life = Member(p, "life").isNull() ? 0.0 : ReadNumber(Member(p, "life"));
            // Without "bits" a particle is visible and alive, so a short entry with just a
            // position shows up.
            r.bits = Member(p, "bits").isNull() ? PARTICLEFLAG_VISIBLE | PARTICLEFLAG_ALIVE : ReadInt32(Member(p, "bits"));
            records.push_back(r);
            states.push_back(st);
        }
        object.SetParticles(std::move(records), std::move(states));
    }
    const Json::Value& multi = Member(v, "multiInstance");
    if (!multi.isNull()) {
        Scope s(*this, "multiInstance");
        if (!object.IsInstanceOf(431000174))
            Fail(multi, "only multi-instance objects (type 431000174) have items");
        if (!multi.isObject())
            Fail(multi, "expected {\"items\", \"current\", \"steps\", \"lists\"}");
        CheckKeys(multi, {"items", "current", "steps", "lists"});
        // A reference into the object, so the numbers below go straight into its state. The items
        // are kept apart, in the object's item list.
        auto& state = object.MultiInstance();
        if (!Member(multi, "current").isNull())
            state.current = ReadInt32(Member(multi, "current"));
        if (!Member(multi, "steps").isNull())
            state.steps = ReadInt32(Member(multi, "steps"));
        const Json::Value& items = Member(multi, "items");
        if (!items.isNull() && !items.isArray())
            Fail(items, "expected an array of item objects");
        // Zero when there are no items; the limit for "lists" then allows only an empty list.
        Json::ArrayIndex itemCount = items.isArray() ? items.size() : 0;
        for (Json::ArrayIndex i = 0; i < itemCount; ++i) {
            Scope is(*this, Indexed("items", i));
            object.Items().Append(ReadObject(items[i]));
        }
        const Json::Value& lists = Member(multi, "lists");
        if (!lists.isNull()) {
            // Entry i names the parameter id for item i. The list may be shorter than the items
            // but not longer.
            if (!lists.isArray() || lists.size() > itemCount)
                Fail(lists, "expected an array of at most one parameter id per item (0: none)");
            for (Json::ArrayIndex i = 0; i < lists.size(); ++i) {
                Scope ls(*this, Indexed("lists", i));
                state.listIds.push_back(ReadInt32(lists[i]));
            }
        }
    }
}

// Layers: [{name, solo, view, render, locked, color}], names unique.
void Reader::ReadLayers(const Json::Value& v, Document& doc)
{
    // This Scope serves only the error: the entries below open "layers[0]" themselves, and an
    // outer "layers" around the loop would put the name into the path twice.
    if (!v.isArray()) {
        Scope s(*this, "layers");
        Fail(v, "expected an array of layers");
    }
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("layers", i));
        const Json::Value& lv = v[i];
        if (!lv.isObject())
            Fail(lv, "expected a layer object");
        CheckKeys(lv, {"name", "solo", "view", "render", "locked", "color"});
        const Json::Value& name = Member(lv, "name");
        // Empty names are refused because the name is the only way objects and materials refer to
        // a layer. A missing name is reported on the layer, as an absent key has no place.
        if (!name.isString() || name.asString().empty())
            Fail(name.isNull() ? lv : name, "a layer needs a name");
        LayerData data;
        // Pairs each key with the field it sets; a key left out keeps what a new LayerData holds.
        const std::pair<const char*, bool*> flags[] = {
            {"solo", &data.solo}, {"view", &data.view}, {"render", &data.render}, {"locked", &data.locked}};
        for (const auto& [key, flag] : flags) {
            const Json::Value& f = Member(lv, key);
            if (f.isNull())
                continue;
            if (!f.isBool())
                Fail(f, "\"" + std::string(key) + "\" is true or false");
            *flag = f.asBool();
        }
        if (!Member(lv, "color").isNull()) {
            Scope cs(*this, "color");
            Json::Value wrap(Json::objectValue);
            wrap["vector"] = Member(lv, "color");
            data.color = ReadValue(wrap).GetVector();
        }
        // The document refuses a name it has already, which is how a repeated layer is noticed.
        if (!doc.AddLayer(name.asString(), data))
            Fail(name, "layer \"" + name.asString() + "\" is given twice");
        // The names are noted as they are accepted; ReadObjectScene and ReadMaterial look them up
        // here.
        m_layers.insert(name.asString());
    }
}

// Scene hooks of the host: [{id, objects}].
// Descriptions the document gives types: [{"type", "parameters": [{"id", "dtype", "name", "gui",
// "settings": {"<id>": value}, "keywords": {"NAME": value}}]}].
void Reader::ReadDescriptions(const Json::Value& v, Document& doc)
{
    // Collects the descriptions in a local list and sets them in one go at the end, so the
    // document gets all of them or none.
    if (!v.isArray()) {
        Scope s(*this, "descriptions");
        Fail(v, "expected an array of type descriptions");
    }
    std::vector<DocumentDescription> descriptions;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("descriptions", i));
        const Json::Value& dv = v[i];
        if (!dv.isObject())
            Fail(dv, "expected a description object");
        CheckKeys(dv, {"type", "parameters"});
        DocumentDescription d;
        d.type = ReadType(dv);
        // A plain search through the earlier entries. Two descriptions of a type would leave open
        // which parameters it has.
        for (const DocumentDescription& earlier : descriptions)
            if (earlier.type == d.type)
                Fail(Member(dv, "type"), "type " + std::to_string(d.type) + " is described twice");
        const Json::Value& params = Member(dv, "parameters");
        // "parameters" is required but may be an empty array. As an absent key has no place, the
        // error then points at the description.
        if (!params.isArray())
            Fail(params.isNull() ? dv : params, "a description needs its \"parameters\" as an array");
        for (Json::ArrayIndex k = 0; k < params.size(); ++k) {
            Scope ps(*this, Indexed("parameters", k));
            const Json::Value& pv = params[k];
            if (!pv.isObject())
                Fail(pv, "expected a parameter object");
            CheckKeys(pv, {"id", "dtype", "name", "gui", "settings", "keywords"});
            DocumentParameter p;
            // These two have no default that would make sense; the name, the GUI, the settings and
            // the keywords may be left out.
            for (const char* key : {"id", "dtype"})
                if (Member(pv, key).isNull())
                    Fail(pv, std::string("a parameter needs its \"") + key + "\"");
            p.id = ReadInt32(Member(pv, "id"));
            p.dataType = ReadInt32(Member(pv, "dtype"));
            if (p.id <= 0)
                Fail(Member(pv, "id"), "parameter ids are positive");
            for (const DocumentParameter& earlier : d.parameters)
                if (earlier.id == p.id)
                    Fail(Member(pv, "id"), "parameter " + std::to_string(p.id) + " is given twice");
            if (const Json::Value& name = Member(pv, "name"); !name.isNull()) {
                if (!name.isString())
                    Fail(name, "expected a name as text");
                p.name = name.asString();
            }
            if (const Json::Value& gui = Member(pv, "gui"); !gui.isNull()) {
                p.gui = ReadInt32(gui);
                if (p.gui <= 0)
                    Fail(gui, "custom GUI ids are positive");
            }
            if (const Json::Value& settings = Member(pv, "settings"); !settings.isNull()) {
                Scope ss(*this, "settings");
                ReadParams(settings, p.settings);
            }
            if (const Json::Value& keywords = Member(pv, "keywords"); !keywords.isNull()) {
                Scope ks(*this, "keywords");
                if (!keywords.isObject())
                    Fail(keywords, "expected an object of keyword -> value");
                // Runs after "gui" has been read; 0 means that none was given. An empty keywords
                // object needs no GUI and passes.
                if (!keywords.empty() && p.gui == 0)
                    Fail(keywords, "keywords belong to a custom GUI: the parameter needs its \"gui\"");
                for (const auto& key : keywords.getMemberNames()) {
                    Scope kk(*this, key);
                    if (key.empty())
                        Fail(keywords[key], "a keyword needs a name");
                    // Keyword values use the same forms as parameters, so typed objects are
                    // possible here as well.
                    p.keywords.emplace_back(key, ReadValue(keywords[key]));
                }
            }
            d.parameters.push_back(std::move(p));
        }
        descriptions.push_back(std::move(d));
    }
    doc.SetDescriptions(std::move(descriptions));
}

// Substance assets: [{"name", "uid", "bits", "params", "outputs": [{"name", "channels": [{"id",
// "kind", "name"}]}]}]; bits 2 selects an asset.
void Reader::ReadSubstanceAssets(const Json::Value& v, Document& doc)
{
    // The assets become elements with markers of their own; Read calls this ahead of the
    // materials.
    if (!v.isArray()) {
        Scope s(*this, "substanceAssets");
        Fail(v, "expected an array of Substance assets");
    }
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("substanceAssets", i));
        const Json::Value& av = v[i];
        if (!av.isObject())
            Fail(av, "expected a Substance asset object");
        CheckKeys(av, {"type", "name", "uid", "bits", "params", "outputs"});
        // The type may be left out, since the list says what its entries are; when it is there it
        // has to be the right one. The writer leaves it out.
        if (!Member(av, "type").isNull() && ReadType(av) != TYPE_SUBSTANCE_ASSET)
            Fail(Member(av, "type"), "Substance assets have type " + std::to_string(TYPE_SUBSTANCE_ASSET));
        std::unique_ptr<Element> asset = MakeSubstanceAsset();
        ReadCommon(av, *asset);
        // A reference to the outputs kept by the asset itself, so what is pushed below is stored
        // there directly.
        std::vector<SubstanceOutput>& outputs = *SubstanceOutputsOf(asset.get());
        const Json::Value& ov = Member(av, "outputs");
        if (!ov.isNull() && !ov.isArray())
            Fail(ov, "expected an array of outputs");
        // The null test is part of the condition because an absent list has passed the check
        // above; the loop then does not run.
        for (Json::ArrayIndex k = 0; !ov.isNull() && k < ov.size(); ++k) {
            Scope os(*this, Indexed("outputs", k));
            const Json::Value& o = ov[k];
            if (!o.isObject())
                Fail(o, "expected an output object");
            CheckKeys(o, {"name", "channels"});
            SubstanceOutput output;
            if (!Member(o, "name").isNull()) {
                if (!Member(o, "name").isString())
                    Fail(Member(o, "name"), "expected a name as text");
                output.name = TextOf(Member(o, "name"));
            }
            const Json::Value& cv = Member(o, "channels");
            if (!cv.isNull() && !cv.isArray())
                Fail(cv, "expected an array of channels");
            for (Json::ArrayIndex c = 0; !cv.isNull() && c < cv.size(); ++c) {
                Scope cs(*this, Indexed("channels", c));
                const Json::Value& ch = cv[c];
                if (!ch.isObject())
                    Fail(ch, "expected a channel {id, kind, name}");
                CheckKeys(ch, {"id", "kind", "name"});
                HostSubstanceChannel channel;
                channel.id = ReadInt32(Member(ch, "id"));
                channel.kind = ReadInt32(Member(ch, "kind"));
                if (!Member(ch, "name").isNull()) {
                    if (!Member(ch, "name").isString())
                        Fail(Member(ch, "name"), "expected a name as text");
                    channel.name = TextOf(Member(ch, "name"));
                }
                output.channels.push_back(std::move(channel));
            }
            outputs.push_back(std::move(output));
        }
        // The list takes the asset over only after all its outputs were read; before that a
        // failure frees it.
        doc.SubstanceAssets().Append(asset.release());
    }
}

// Each entry adds one hook to the document and fills it. The hook is made before its objects are
// read; a failure further on gives up the whole document, so no half-filled hook remains in use.
void Reader::ReadHooks(const Json::Value& v, Document& doc)
{
    if (!v.isArray()) {
        Scope s(*this, "hooks");
        Fail(v, "expected an array of scene hooks");
    }
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
        Scope s(*this, Indexed("hooks", i));
        const Json::Value& hv = v[i];
        if (!hv.isObject())
            Fail(hv, "expected a scene hook object");
        CheckKeys(hv, {"id", "objects", "channels"});
        const Json::Value& id = Member(hv, "id");
        if (id.isNull())
            Fail(hv, "a scene hook needs an \"id\"");
        Int32 hookId = ReadInt32(id);
        if (hookId <= 0)
            Fail(id, "scene hook ids are positive");
        // Hooks are found by id, so a second one with the same id could not be told from the
        // first.
        if (doc.FindSceneHook(hookId))
            Fail(id, "scene hook " + std::to_string(hookId) + " is given twice");
        SceneHookElement& hook = doc.AddSceneHook(hookId);
        // The particle master's data channels: [{"type": data type, "name": text}].
        const Json::Value& channels = Member(hv, "channels");
        if (!channels.isNull()) {
            if (hookId != ID_PARTICLE_MASTER || !channels.isArray())
                Fail(channels, "only the particle master (" + std::to_string(ID_PARTICLE_MASTER) +
                                   ") has an array of channels");
            // The channels are no list of their own but parameters of the hook: a count, then two
            // ids for each channel. Channel k has its type at PARTICLE_CHANNEL_FIRST + 2k and its
            // name one above, so channel 1 uses FIRST + 2 and FIRST + 3.
            BaseContainer* data = hook.GetDataInstance();
            data->SetInt32(PARTICLE_CHANNEL_COUNT, Int32(channels.size()));
            for (Json::ArrayIndex k = 0; k < channels.size(); ++k) {
                Scope cs(*this, Indexed("channels", k));
                CheckKeys(channels[k], {"type", "name"});
                data->SetInt32(PARTICLE_CHANNEL_FIRST + 2 * Int32(k), ReadInt32(Member(channels[k], "type")));
                data->SetString(PARTICLE_CHANNEL_FIRST + 2 * Int32(k) + 1,
                                HostString(Member(channels[k], "name").asString().c_str()));
            }
        }
        const Json::Value& objects = Member(hv, "objects");
        if (objects.isNull())
            continue;
        if (!objects.isArray())
            Fail(objects, "expected an array of objects");
        for (Json::ArrayIndex k = 0; k < objects.size(); ++k) {
            Scope os(*this, Indexed("objects", k));
            // The hook's list takes over the objects, which are full entries like those of the
            // document.
            hook.Objects().Append(ReadObject(objects[k]));
        }
    }
}

// The order matters: the bits before the active flag, the stored graph before ReadPluginData,
// which loads from it. The caller owns the returned material.
Material* Reader::ReadMaterial(const Json::Value& v)
{
    if (!v.isObject())
        Fail(v, "expected a material object");
    CheckKeys(v, {"type", "name", "uid", "bits", "params", "shaders", "reflectance", "nodemaster", "data", "nodeSpaces",
                  "layer", "active"});
    Int32 type = ReadType(v);
    CheckType(v, type, Mbase, "a material type");
    auto m = std::make_unique<Material>(type);
    ReadCommon(v, *m);
    // The document's active material (the one its material manager has selected).
    if (const Json::Value& act = Member(v, "active"); !act.isNull()) {
        if (!act.isBool())
            Fail(act, "expected true or false");
        if (act.asBool()) {
            // The flag belongs to the Reader, not to the list, so it holds over all materials of
            // the document.
            if (m_activeMaterialRead)
                Fail(act, "only one material can be active");
            m_activeMaterialRead = true;
            // Adds its bit to what ReadCommon set from "bits". Done earlier, SetBits there would
            // have wiped it out.
            m->SetBits(m->GetBits() | BIT_ACTIVE);
        }
    }
    ReadShaders(v, *m);
    if (!Member(v, "reflectance").isNull())
        ReadReflectance(Member(v, "reflectance"), *m);
    const Json::Value& master = Member(v, "nodemaster");
    // Both would say what the graph is. The test comes first, because the branches below turn
    // "nodemaster" into stored data.
    if (!master.isNull() && !Member(v, "data").isNull())
        Fail(master, "a material keeps its graph in its \"data\" or as \"nodemaster\", not both");
    PluginAllocator allocator = nullptr;
    Int32 level = 0;
    // The registration is looked up only when there is a graph to place. It also fills level,
    // which the stored data needs.
    const bool registered = !master.isNull() && Runtime().FindElementType(type, allocator, level);
    // Three cases: a registered plug-in type and a type nobody knows yet both keep the graph as
    // stored data, and a type the host knows without a plug-in reads it into the material's own
    // graph below.
    if (!master.isNull() && (registered || !IsKnownType(type))) {
        // Older documents keep the graph beside the plug-in's data: it becomes the stored data
        // the plug-in reads its master from, at the registration's level. A module that has not
        // started yet (documents open before modules start) gets it once its type registers.
        Scope s(*this, "nodemaster");
        if (!master.isObject())
            Fail(master, "expected a node master object");
        if (registered) {
            // A throwaway graph: reading it finds mistakes now, with their line in the file, and
            // not later when the plug-in reads the stored text. It is skipped for an unknown type,
            // whose nodes may not be known yet either.
            NodeGraph probe(m.get());
            ReadNodeMaster(master, probe);
        }
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        StoredPluginData stored;
        // The special level marks a graph that still waits for its registration. WriteUnreadMaster
        // knows it by this level and gives it back as "nodemaster".
        stored.level = registered ? level : kStoredLevelOfRegistration;
        stored.stream.WriteMasterText(Json::writeString(writer, master));
        // Must happen before ReadPluginData further down, which makes the plug-in's data from what
        // is stored.
        m->SetStoredData(stored);
    } else if (!master.isNull()) {
        Scope s(*this, "nodemaster");
        ReadNodeMaster(master, m->Graph());
    }
    ReadPluginData(v, *m);
    if (const Json::Value& layer = Member(v, "layer"); !layer.isNull()) {
        if (!layer.isString())
            Fail(layer, "expected a layer name");
        if (!m_layers.count(layer.asString()))
            Fail(layer, "the document has no layer \"" + layer.asString() + "\"");
        // The material takes its layer as a HostLayer, from which only the name is filled; a local
        // object is enough for the call.
        HostLayer named;
        named.name = layer.asString();
        m->SetLayer(&named);
    }
    if (const Json::Value& spaces = Member(v, "nodeSpaces"); !spaces.isNull()) {
        Scope s(*this, "nodeSpaces");
        std::string why;
        // Starts at the whole entry and is passed on, so that the error can point at the part that
        // failed.
        const Json::Value* at = &spaces;
        if (!nodes::ReadNodeSpaces(spaces, *m, why, at))
            Fail(*at, why);
    }
    return m.release();
}

// An owner's node master: {"nodes": [node], "connections": [{"from", "fromPort", "to", "toPort"}]}.
// A node: {"type", "name", "uid", "params", "level", "ports": [{"kind", "id", "flags"}],
// "position": [x, y], "children": [node], "stream": [typed values]}. Its data gets Read with the
// stream at the stored level, never InitNode. A connection names nodes by uid; its source is an
// output port, or the input port of a group around the destination; its destination an input
// port, or the output port of a group around the source.
void Reader::ReadNodeMaster(const Json::Value& v, NodeGraph& graph)
{
    // Reads the nodes first, groups and their children included, and the connections after them,
    // because a connection names two nodes that may stand anywhere in the tree.
    if (!v.isObject())
        Fail(v, "expected a node master object");
    CheckKeys(v, {"root", "nodes", "connections"});
    // Left out by WriteNodeMaster when the root has its usual name "Root".
    if (!Member(v, "root").isNull())
        graph.Root()->SetName(TextOf(Member(v, "root")));
    // One map for the whole master: the recursion hands it down, so connections can reach nodes
    // inside groups and a uid is unique across all levels.
    std::map<std::string, GraphNode*> byUid;
    if (!Member(v, "nodes").isNull()) {
        Scope s(*this, "nodes");
        ReadGraphNodes(Member(v, "nodes"), graph, *graph.Root(), byUid);
    }
    // Gives a uid to nodes the text left without one. Those are not in byUid, so a connection can
    // only name nodes whose uid the text gave.
    graph.EnsureUids();
    const Json::Value& list = Member(v, "connections");
    if (list.isNull())
        return;
    Scope s(*this, "connections");
    if (!list.isArray())
        Fail(list, "expected an array of connections");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        Scope cs(*this, Indexed("connections", i));
        const Json::Value& c = list[i];
        if (!c.isObject())
            Fail(c, "expected a connection object");
        CheckKeys(c, {"from", "fromPort", "to", "toPort"});
        // Looks the node up and fails on the connection itself when the key is missing. After the
        // count test the lookup by index cannot add an entry.
        auto nodeOf = [&](const char* key) {
            const Json::Value& u = Member(c, key);
            if (!u.isString() || !byUid.count(u.asString()))
                Fail(u.isNull() ? c : u, std::string("\"") + key + "\" names no node of the master");
            return byUid[u.asString()];
        };
        GraphNode* from = nodeOf("from");
        GraphNode* to = nodeOf("to");
        // Climbs from a node to the root through its parents and says whether it meets the group;
        // a node is not inside itself, since the climb starts at its parent.
        auto inside = [](const GraphNode* n, const GraphNode* group) {
            for (const Element* e = n->Parent(); e; e = e->Parent())
                if (e == group)
                    return true;
            return false;
        };
        const Int32 fromId = ReadInt32(Member(c, "fromPort"));
        const Int32 toId = ReadInt32(Member(c, "toPort"));
        // A group's ports have two sides. With N inside group G, a connection from G to N leaves
        // through G's input port, and one from N to G arrives at G's output port. Between nodes
        // side by side it is output to input as usual.
        GraphPort* out = from->GetPortById(from->IsGroupNode() && inside(to, from) ? GVPORT_INPUT : GVPORT_OUTPUT, fromId);
        GraphPort* in = to->GetPortById(to->IsGroupNode() && inside(from, to) ? GVPORT_OUTPUT : GVPORT_INPUT, toId);
        if (!out || !in)
            Fail(c, "the connection names a port its node does not have");
        if (!in->Connect(out))
            Fail(c, "the master refuses the connection");
    }
}

// Calls itself for the children of a group with the same graph and the same map. Every node is
// finished, its data included, before its children are read.
void Reader::ReadGraphNodes(const Json::Value& list, NodeGraph& graph, GraphNode& parent,
                            std::map<std::string, GraphNode*>& byUid)
{
    if (!list.isArray())
        Fail(list, "expected an array of graph nodes");
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        Scope s(*this, Indexed("nodes", i));
        const Json::Value& nv = list[i];
        if (!nv.isObject())
            Fail(nv, "expected a graph node object");
        CheckKeys(nv, {"type", "name", "uid", "params", "nodedata", "shaders", "level", "ports", "position", "children",
                       "stream"});
        const Int32 type = ReadType(nv);
        // Stricter than CheckType: a node of an unknown type is refused, not kept, since its data
        // has to be made further down.
        if (!IsKnownType(type) || !IsTypeOf(type, GVbase))
            Fail(Member(nv, "type"), "type " + std::to_string(type) + " is not a graph-node type");
        auto* node = new GraphNode(type);
        // Appended at once, so the tree owns the node from here on and a failure in the steps
        // below does not leak it.
        parent.Children().Append(node);
        node->SetMaster(&graph);
        if (!Member(nv, "name").isNull())
            node->SetName(TextOf(Member(nv, "name")));
        const Json::Value& uid = Member(nv, "uid");
        if (!uid.isNull()) {
            // Empty and repeated uids are refused together: both would make a connection's end
            // ambiguous.
            if (!uid.isString() || uid.asString().empty() || byUid.count(uid.asString()))
                Fail(uid, "a node's uid is a text used once in its master");
            node->uid = uid.asString();
            byUid[node->uid] = node;
        }
        if (!Member(nv, "params").isNull()) {
            Scope ps(*this, "params");
            ReadParams(Member(nv, "params"), *node->GetDataInstance());
        }
        if (!Member(nv, "nodedata").isNull()) {
            Scope ps(*this, "nodedata");
            // A node has two containers: "params" for the element itself and "nodedata" for the
            // view and the node, which WriteGraphNodes writes apart in the same way.
            ReadParams(Member(nv, "nodedata"), *node->GetNodeData());
        }
        ReadShaders(nv, *node);
        const Json::Value& pos = Member(nv, "position");
        if (!pos.isNull()) {
            if (!pos.isArray() || pos.size() != 2)
                Fail(pos, "expected a position [x, y]");
            // Positions are whole numbers. "nodedata" has been read by now, so the test below can
            // tell whether the node brought its own rectangle.
            node->x = ReadInt32(pos[0]);
            node->y = ReadInt32(pos[1]);
            // The view's rectangle, unless the node's own data holds one.
            if (!node->GetNodeData()->Find(NODERECT_CONTAINER)) {
                NodeViewRect rect;
                rect.left = node->x;
                rect.top = node->y;
                WriteNodeViewRect(*node, rect);
            }
        }
        const Json::Value& ports = Member(nv, "ports");
        if (!ports.isNull()) {
            Scope ps(*this, "ports");
            if (!ports.isArray())
                Fail(ports, "expected an array of ports");
            for (const Json::Value& pv : ports) {
                if (!pv.isObject())
                    Fail(pv, "expected a port object");
                CheckKeys(pv, {"kind", "id", "flags"});
                const Int32 kind = ReadInt32(Member(pv, "kind"));
                const Int32 flags = Member(pv, "flags").isNull() ? 0 : ReadInt32(Member(pv, "flags"));
                if (kind != GVPORT_INPUT && kind != GVPORT_OUTPUT)
                    Fail(pv, "port kinds are 1 (input) and 2 (output)");
                // A port is known by its kind and id together, so an input and an output may share
                // an id; the same pair twice is refused.
                if (!node->AddPort(kind, ReadInt32(Member(pv, "id")), flags))
                    Fail(pv, "the node has that port twice");
            }
        }
        StoredPluginData stored;
        // The level the stream was written at; without one it is 0. The node's data is told this
        // number when it reads.
        stored.level = Member(nv, "level").isNull() ? 0 : ReadInt32(Member(nv, "level"));
        const Json::Value& stream = Member(nv, "stream");
        if (!stream.isNull()) {
            std::string error;
            const Json::Value* at = &stream;
            if (!StreamFromJson(stream, stored.stream, error, at))
                Fail(*at, error);
        }
        node->level = stored.level;
        // Has to come before the data is asked for below; a type that has no data of its own still
        // passes and just yields none.
        if (!node->MakeNodeData())
            Fail(nv, "the node data of type " + std::to_string(type) + " could not be made");
        if (HostGraphNodeData* data = node->GetGraphNodeData()) {
            // Reads from a copy: reading moves the position in the stream, and the original is
            // stored on the node afterwards for a save to fall back on.
            ValueStream in = stored.stream;
            in.Rewind();
            if (!data->Read(node, in, stored.level))
                Fail(nv, "type " + std::to_string(type) + " refused its stored data (level " +
                             std::to_string(stored.level) + ")");
            node->level = stored.level;
            // The ports were added before the data existed; their types and names come from the
            // data once it has read what it stored (a node may describe its ports from it).
            for (const auto* ports : {&node->InPorts(), &node->OutPorts()})
                for (const auto& p : *ports) {
                    HostPortDescription d;
                    if (!data->GetPortDescription(node, p->GetKind(), p->GetMainId(), d))
                        continue;
                    p->SetDataType(d.dataType);
                    if (d.name.IsPopulated())
                        p->SetName(d.name);
                }
        }
        // Kept even when the data has read it: WriteGraphNodes writes this stream again for a node
        // whose type has no data.
        node->SetStoredData(stored);
        if (!Member(nv, "children").isNull()) {
            Scope cs(*this, "children");
            // Comes last, so a group has its ports and its data before its inner nodes are made.
            ReadGraphNodes(Member(nv, "children"), graph, *node, byUid);
        }
    }
}

// The reference parameter is shared by all calls of the tree: the first entry with "active": true
// sets it, and any further one, at whatever level, is refused.
RenderSettings* Reader::ReadRenderSettings(const Json::Value& v, RenderSettings*& active)
{
    if (!v.isObject())
        Fail(v, "expected a render settings object");
    CheckKeys(v, {"type", "name", "uid", "bits", "params", "shaders", "children", "videoPosts", "multipasses",
                  "active"});
    if (!Member(v, "type").isNull() && ReadType(v) != RenderSettingsType)
        Fail(Member(v, "type"), "render settings have type " + std::to_string(RenderSettingsType));
    auto rs = std::make_unique<RenderSettings>();
    ReadCommon(v, *rs);
    // Needs ReadCommon to have run before it, since that has checked that the keys are valid ids.
    CheckParameterKinds(Member(v, "params"), RenderSettingsType);
    ReadShaders(v, *rs);
    const Json::Value& act = Member(v, "active");
    if (!act.isNull()) {
        if (!act.isBool())
            Fail(act, "expected true or false");
        if (act.asBool()) {
            if (active)
                Fail(act, "only one render settings entry can be active");
            // A plain pointer to an object that is released to the caller later; it stays valid
            // because releasing does not move the object.
            active = rs.get();
        }
    }
    const Json::Value& vps = Member(v, "videoPosts");
    if (!vps.isNull()) {
        if (!vps.isArray())
            Fail(vps, "expected an array of video posts");
        for (Json::ArrayIndex i = 0; i < vps.size(); ++i) {
            Scope s(*this, Indexed("videoPosts", i));
            const Json::Value& e = vps[i];
            if (!e.isObject())
                Fail(e, "expected a video post object");
            CheckKeys(e, {"type", "name", "uid", "bits", "params", "shaders", "data"});
            Int32 type = ReadType(e);
            CheckType(e, type, VPbase, "a video post type");
            auto vp = std::make_unique<VideoPost>(type);
            ReadCommon(e, *vp);
            ReadShaders(e, *vp);
            // Remembered because release empties the unique_ptr. The video post is in its list
            // before its plug-in data is loaded, unlike shaders, which load theirs before they are
            // appended.
            VideoPost* added = vp.get();
            rs->VideoPosts().Append(vp.release());
            ReadPluginData(e, *added);
        }
    }
    const Json::Value& mps = Member(v, "multipasses");
    if (!mps.isNull()) {
        if (!mps.isArray())
            Fail(mps, "expected an array of Multi-Pass entries");
        for (Json::ArrayIndex i = 0; i < mps.size(); ++i) {
            Scope s(*this, Indexed("multipasses", i));
            const Json::Value& e = mps[i];
            if (!e.isObject())
                Fail(e, "expected a Multi-Pass object");
            CheckKeys(e, {"type", "name", "uid", "bits", "params"});
            if (!Member(e, "type").isNull() && ReadType(e) != Multipass)
                Fail(Member(e, "type"), "Multi-Pass entries have type " + std::to_string(Multipass));
            // Multi-Pass entries have the common keys and nothing more, so no shaders or data are
            // read.
            auto mp = std::make_unique<MultipassEntry>();
            ReadCommon(e, *mp);
            rs->Multipasses().Append(mp.release());
        }
    }
    const Json::Value& children = Member(v, "children");
    if (!children.isNull()) {
        if (!children.isArray())
            Fail(children, "expected an array of child render settings");
        for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
            Scope s(*this, Indexed("children", i));
            // Children pass on the same active pointer, so the rule of one active entry spans the
            // whole tree.
            rs->Children().Append(ReadRenderSettings(children[i], active));
        }
    }
    return rs.release();
}

void Reader::ReadTakes(const Json::Value& v, TakeData& takes, Take* parent, Take*& current)
{
    if (!v.isObject())
        Fail(v, "expected a take object");
    CheckKeys(v, {"name", "uid", "bits", "params", "children", "current"});
    // The main take exists already in the take data and is only filled; the others are made below
    // their parent with an empty name, which ReadCommon replaces if the file gives one.
    Take* take = parent ? takes.AddTake("", parent) : takes.Main();
    ReadCommon(v, *take);
    const Json::Value& cur = Member(v, "current");
    if (!cur.isNull()) {
        if (!cur.isBool())
            Fail(cur, "expected true or false");
        if (cur.asBool()) {
            // The reference is shared through the recursion, so one current take is allowed in the
            // whole tree, not one for each level.
            if (current)
                Fail(cur, "only one take can be current");
            current = take;
        }
    }
    const Json::Value& children = Member(v, "children");
    if (!children.isNull()) {
        if (!children.isArray())
            Fail(children, "expected an array of takes");
        for (Json::ArrayIndex i = 0; i < children.size(); ++i) {
            Scope s(*this, Indexed("children", i));
            ReadTakes(children[i], takes, take, current);
        }
    }
}

// Reads the document in an order that its parts depend on, which the comments below name where it
// matters. It throws LoadError or what JsonCpp throws; the unfinished document is then freed, so a
// caller gets a complete one or none.
std::unique_ptr<Document> Reader::Read(const Json::Value& root)
{
    if (!root.isObject())
        Fail(root, "a .kxd file holds one JSON object");
    // Set before anything that reads a marker, so that a repeated one can be reported with its
    // first place.
    m_root = &root;
    CheckKeys(root, {"kxd", "document"});
    const Json::Value& version = Member(root, "kxd");
    if (version.isNull())
        Fail(root, "not a .kxd document (no \"kxd\" version)");
    {
        Scope s(*this, "kxd");
        Int32 n = ReadInt32(version);
        // Versions start at 1, so 0 and negative numbers are refused as well as ones newer than
        // this host.
        if (n < 1 || n > kFormatVersion)
            Fail(version, "format version " + std::to_string(n) + " is not supported (this host reads up to " +
                              std::to_string(kFormatVersion) + ")");
    }
    const Json::Value& dv = Member(root, "document");
    if (!dv.isObject())
        Fail(dv.isNull() ? root : dv, "expected a \"document\" object");
    Scope ds(*this, "document");
    CheckKeys(dv, {"name", "uid", "bits", "params", "shaders", "fps", "time", "objects", "materials",
                   "renderSettings", "takes", "views", "layers", "hooks", "descriptions", "substanceAssets"});

    // Owned here until the end. A new document comes with render settings of its own; they are
    // taken out below so that the file's entries are not added to them.
    auto doc = std::make_unique<Document>();
    // The defaults of a new document go; what the file holds replaces them.
    while (Element* rs = doc->RenderSettingsList().first)
        rs->Destroy();
    ReadCommon(dv, *doc);
    ReadShaders(dv, *doc);

    const Json::Value& fps = Member(dv, "fps");
    if (!fps.isNull()) {
        Scope s(*this, "fps");
        Int32 n = ReadInt32(fps);
        // Zero would make a frame endless, so only positive rates pass.
        if (n <= 0)
            Fail(fps, "the frame rate must be positive");
        doc->SetFps(n);
    }
    const Json::Value& time = Member(dv, "time");
    if (!time.isNull()) {
        // The file holds the bare pair [numerator, denominator]; wrapped this way it gets the time
        // checks of ReadValue.
        Json::Value wrap(Json::objectValue);
        wrap["time"] = time;
        doc->SetTime(ReadValue(wrap).GetTime());
    }

    if (!Member(dv, "descriptions").isNull())
        ReadDescriptions(Member(dv, "descriptions"), *doc);
    // Layers first: objects name them.
    if (!Member(dv, "layers").isNull())
        ReadLayers(Member(dv, "layers"), *doc);
    const Json::Value& objects = Member(dv, "objects");
    if (!objects.isNull()) {
        if (!objects.isArray())
            Fail(objects, "expected an array of objects");
        for (Json::ArrayIndex i = 0; i < objects.size(); ++i) {
            Scope s(*this, Indexed("objects", i));
            // The document's list takes over each object as soon as it is complete.
            doc->Objects().Append(ReadObject(objects[i]));
        }
    }
    if (!Member(dv, "hooks").isNull())
        ReadHooks(Member(dv, "hooks"), *doc);
    // Before the materials: their shaders link assets.
    if (!Member(dv, "substanceAssets").isNull())
        ReadSubstanceAssets(Member(dv, "substanceAssets"), *doc);
    const Json::Value& materials = Member(dv, "materials");
    if (!materials.isNull()) {
        if (!materials.isArray())
            Fail(materials, "expected an array of materials");
        for (Json::ArrayIndex i = 0; i < materials.size(); ++i) {
            Scope s(*this, Indexed("materials", i));
            doc->Materials().Append(ReadMaterial(materials[i]));
        }
    }
    // Shared by all entries at the top and below them; it stays null when none says it is active.
    RenderSettings* active = nullptr;
    const Json::Value& rsl = Member(dv, "renderSettings");
    if (!rsl.isNull()) {
        if (!rsl.isArray())
            Fail(rsl, "expected an array of render settings");
        for (Json::ArrayIndex i = 0; i < rsl.size(); ++i) {
            Scope s(*this, Indexed("renderSettings", i));
            doc->RenderSettingsList().Append(ReadRenderSettings(rsl[i], active));
        }
    }
    // The document's own render settings were removed above, so one is made when the file had
    // none: there must be an entry for the next line to activate.
    if (!doc->RenderSettingsList().first)
        doc->AddRenderSettings("My Render Setting");
    // Without an active entry the first in the list is taken, which exists after the test above.
    doc->SetActiveRenderSettings(active ? active : static_cast<RenderSettings*>(doc->RenderSettingsList().first));

    // isMember is needed here, because Member cannot tell the cases apart: an absent key leaves
    // the document the takes it was made with, an explicit null takes them away. WriteDocumentJson
    // writes the null for a document without take data.
    if (dv.isMember("takes")) {
        const Json::Value& takes = Member(dv, "takes");
        Scope s(*this, "takes");
        if (takes.isNull()) {
            doc->SetTakeData(nullptr);
        } else {
            // Built fully on the side and then moved into the document. The current take is set
            // after the whole tree has been read, since it may lie anywhere in it.
            auto data = std::make_unique<TakeData>(doc.get());
            Take* current = nullptr;
            ReadTakes(takes, *data, nullptr, current);
            if (current)
                data->SetCurrentTake(current);
            doc->SetTakeData(std::move(data));
        }
    }

    // Views: {name, uid, params, active, camera: {matrix, params}}; the first is active unless
    // one says so.
    const Json::Value& views = Member(dv, "views");
    if (!views.isNull()) {
        if (!views.isArray())
            Fail(views, "expected an array of views");
        View* activeView = nullptr;
        for (Json::ArrayIndex i = 0; i < views.size(); ++i) {
            Scope s(*this, Indexed("views", i));
            const Json::Value& vv = views[i];
            if (!vv.isObject())
                Fail(vv, "expected a view object");
            CheckKeys(vv, {"type", "name", "uid", "bits", "params", "active", "render", "camera", "size", "background"});
            if (!Member(vv, "type").isNull() && ReadType(vv) != ViewType)
                Fail(Member(vv, "type"), "views have type " + std::to_string(ViewType));
            // The document makes and owns the view; its empty name is replaced by ReadCommon when
            // the entry has one.
            View* view = doc->AddView("");
            ReadCommon(vv, *view);
            const Json::Value& act = Member(vv, "active");
            if (!act.isNull()) {
                if (!act.isBool())
                    Fail(act, "\"active\" is true or false");
                if (act.asBool())
                    activeView = view;
            }
            const Json::Value& render = Member(vv, "render");
            if (!render.isNull()) {
                if (!render.isBool())
                    Fail(render, "\"render\" is true or false");
                if (render.asBool())
                    doc->SetRenderView(view);
            }
            // The view's size in pixels ([width, height]) and background colour ([r, g, b], 0-255).
            const Json::Value& size = Member(vv, "size");
            if (!size.isNull()) {
                // Both sides are checked in the order type, sign, upper limit, so asInt runs only
                // on values that isInt accepted.
                if (!size.isArray() || size.size() != 2 || !size[0].isInt() || !size[1].isInt() || size[0].asInt() < 0 ||
                    size[1].asInt() < 0 || size[0].asInt() > 16384 || size[1].asInt() > 16384)
                    Fail(size, "\"size\" is [width, height] in pixels, 0 to 16384");
                view->SetSize(size[0].asInt(), size[1].asInt());
            }
            const Json::Value& background = Member(vv, "background");
            if (!background.isNull()) {
                if (!background.isArray() || background.size() != 3)
                    Fail(background, "\"background\" is [r, g, b], 0 to 255");
                double c[3];
                for (Json::ArrayIndex k = 0; k < 3; ++k) {
                    // Tests the JSON numbers directly instead of through ReadNumber, so the words
                    // "nan" and "inf" are refused. 51 becomes 51 / 255 = 0.2.
                    if (!background[k].isNumeric() || background[k].asDouble() < 0 || background[k].asDouble() > 255)
                        Fail(background, "\"background\" is [r, g, b], 0 to 255");
                    c[k] = background[k].asDouble() / 255.0;
                }
                view->SetBackground(Vector(c[0], c[1], c[2]));
            }
            const Json::Value& cam = Member(vv, "camera");
            if (!cam.isNull()) {
                Scope cs(*this, "camera");
                if (!cam.isObject())
                    Fail(cam, "expected the editor camera as {matrix, params}");
                CheckKeys(cam, {"matrix", "params"});
                if (!Member(cam, "matrix").isNull()) {
                    Json::Value wrap(Json::objectValue);
                    wrap["matrix"] = Member(cam, "matrix");
                    // The camera belongs to the view and exists already; only its local matrix is
                    // replaced.
                    view->EditorCamera().SetMl(ReadValue(wrap).GetMatrix());
                }
                if (!Member(cam, "params").isNull()) {
                    Scope ps(*this, "params");
                    ReadParams(Member(cam, "params"), *view->EditorCamera().GetDataInstance());
                }
            }
        }
        // Set after the loop, when all views exist.
        if (activeView)
            doc->SetActiveView(activeView);
    }
    return doc;
}

// ---------------------------------------------------------------- writing


Json::Value Number(double d)
{
    // The counterpart of ReadNumber: JSON has no form for these three values, so they go out as
    // text. The writer uses it for numbers in lists, where a typed {"float": ...} would not be
    // understood.
    if (std::isnan(d))
        return "nan";
    if (std::isinf(d))
        return d > 0 ? "inf" : "-inf";
    return d;
}

// Set while a caller asks for every parameter, those that equal the plug-in defaults too.
thread_local bool t_writePluginDefaults = false;

// Leaves out the ids in skip, and those whose value equals the one defaults holds.
Json::Value WriteParams(const BaseContainer& data, std::initializer_list<Int32> skip = {},
                        const BaseContainer* defaults = nullptr);

// Null for values that only live while the host runs (pointers) and for unknown custom data.
Json::Value WriteValue(const HostVariant& v)
{
    // The counterpart of ReadValue, so each form written here must be one it takes back to the
    // same type. Kinds with a plain JSON form are returned bare, the others as an object with one
    // key. Callers that need just the inner list take it out by its key, as in
    // WriteValue(...)["vector"].
    Json::Value out(Json::objectValue);
    switch (v.GetType()) {
    case HostVariant::Type::Bool: return v.GetBool();
    case HostVariant::Type::Int32: return v.GetInt32();
    // Tagged even when it is small: a plain 5 would come back as an Int32.
    case HostVariant::Type::Int64: out["int64"] = Json::Int64(v.GetInt64()); return out;
    case HostVariant::Type::Float: {
        double d = v.GetFloat();
        // Finite numbers stay plain, and only NaN and the infinities need the typed form, as
        // {"float": "inf"}.
        if (!std::isfinite(d)) {
            out["float"] = Number(d);
            return out;
        }
        return d;
    }
    case HostVariant::Type::Vector: {
        Vector x = v.GetVector();
        Json::Value a(Json::arrayValue);
        for (double d : {x.x, x.y, x.z})
            a.append(Number(d));
        out["vector"] = std::move(a);
        return out;
    }
    case HostVariant::Type::Matrix: {
        Matrix m = v.GetMatrix();
        Json::Value a(Json::arrayValue);
        // Offset first and then the three axes, the order ReadValue takes the twelve numbers in.
        for (const Vector* x : {&m.off, &m.v1, &m.v2, &m.v3})
            for (double d : {x->x, x->y, x->z})
                a.append(Number(d));
        out["matrix"] = std::move(a);
        return out;
    }
    case HostVariant::Type::String: return v.GetString().ToUtf8();
    case HostVariant::Type::Path: out["path"] = v.GetPath().GetString().ToUtf8(); return out;
    case HostVariant::Type::Time: {
        HostTime t = v.GetTime();
        Json::Value a(Json::arrayValue);
        a.append(Json::Int64(t.num));
        a.append(Json::Int64(t.den));
        out["time"] = std::move(a);
        return out;
    }
    case HostVariant::Type::Link: out["link"] = MarkerToHex(v.GetLink().GetTarget()); return out;
    case HostVariant::Type::Container: {
        const BaseContainer* c = v.GetContainer();
        Json::Value inner(Json::objectValue);
        if (c) {
            // Id 0 is left out because it is what the reader assumes; parameters are left out when
            // there are none, so an empty container is written as {"container": {}}.
            if (c->GetId() != 0)
                inner["id"] = c->GetId();
            Json::Value params = WriteParams(*c);
            if (!params.empty())
                inner["params"] = std::move(params);
        }
        out["container"] = std::move(inner);
        return out;
    }
    case HostVariant::Type::CustomData:
        // Each known kind of custom data is asked for by its id in turn; the cast is right because
        // the id decides the class behind the pointer.
        if (auto* l = static_cast<const ObjectListData*>(v.GetCustomData(CUSTOMDATATYPE_OBJECTLIST))) {
            Json::Value links(Json::arrayValue);
            for (Int32 i = 0; i < l->GetObjectCount(); ++i) {
                const std::string marker = MarkerToHex(l->links[size_t(i)].GetTarget());
                // The short form for an entry with all switches, a bare marker; only other entries
                // carry their number.
                if (l->GetFlags(i) == ObjectListData::kAllFlags) {
                    links.append(marker);
                    continue;
                }
                Json::Value entry(Json::objectValue);
                entry["link"] = marker;
                entry["flags"] = Json::UInt(l->GetFlags(i));
                links.append(std::move(entry));
            }
            out["objectlist"] = std::move(links);
            return out;
        }
        if (auto* c = static_cast<const CurveData*>(v.GetCustomData(CUSTOMDATATYPE_CURVE))) {
            Json::Value knots(Json::arrayValue);
            for (const CurveKnot& k : c->knots) {
                Json::Value kv(Json::objectValue);
                Json::Value position(Json::arrayValue);
                position.append(Number(k.position.x));
                position.append(Number(k.position.y));
                kv["position"] = std::move(position);
                // Takes the bare list out of the typed value, since ReadCurve expects [x, y, z]
                // without a kind around it.
                kv["left"] = WriteValue(HostVariant(k.leftTangent))["vector"];
                kv["right"] = WriteValue(HostVariant(k.rightTangent))["vector"];
                kv["interpolation"] = k.interpolation;
                kv["flags"] = k.flags;
                knots.append(std::move(kv));
            }
            out["curve"] = std::move(knots);
            return out;
        }
        if (auto* g = static_cast<const Gradient*>(v.GetCustomData(CUSTOMDATATYPE_GRADIENT))) {
            Json::Value knots(Json::arrayValue);
            for (const GradientKnot& k : g->knots) {
                Json::Value kv(Json::objectValue);
                kv["color"] = WriteValue(HostVariant(k.color))["vector"];
                kv["brightness"] = Number(k.brightness);
                kv["position"] = Number(k.position);
                kv["bias"] = Number(k.bias);
                kv["interpolation"] = k.interpolation;
                knots.append(std::move(kv));
            }
            out["gradient"] = std::move(knots);
            return out;
        }
        if (auto* u = static_cast<const UnitScaleData*>(v.GetCustomData(CUSTOMDATATYPE_UNITSCALE))) {
            Json::Value inner(Json::objectValue);
            inner["scale"] = u->scale;
            inner["unit"] = u->unit;
            out["unitscale"] = std::move(inner);
            return out;
        }
        if (auto* p = static_cast<const ColorProfileData*>(v.GetCustomData(CUSTOMDATATYPE_COLORPROFILE))) {
            Json::Value inner(Json::objectValue);
            inner["kind"] = Int32(p->profile.GetKind());
            // Written for gamma profiles only, the one kind for which the reader looks at the
            // exponent.
            if (p->profile.GetKind() == HostColorProfile::Kind::Gamma)
                inner["gamma"] = p->profile.GetGamma();
            out["colorprofile"] = std::move(inner);
            return out;
        }
        // Comes after the kinds that have a key of their own, or it would catch those too. Data
        // that cannot be put into JSON comes back null, and WriteParams then leaves the parameter
        // out.
        if (const CustomDataValue* c = v.GetAnyCustomData()) {
            Json::Value stored = CustomDataToJson(*c);
            if (stored.isNull())
                return stored;
            out["customdata"] = std::move(stored);
            return out;
        }
        return Json::Value();
    default: return Json::Value();
    }
}

// Gives an object of id -> value without the skipped ids, the values equal to their defaults and
// the values with no JSON form. With a default of 5 for parameter 1000 a 5 is left out and a 6 is
// written as "1000": 6.
Json::Value WriteParams(const BaseContainer& data, std::initializer_list<Int32> skip, const BaseContainer* defaults)
{
    Json::Value out(Json::objectValue);
    for (const auto& [id, value] : data.Entries()) {
        bool skipped = false;
        for (Int32 s : skip)
            skipped = skipped || s == id;
        // Without defaults d is null and each value counts as different. An id the defaults do not
        // hold is written too.
        if (const HostVariant* d = defaults ? defaults->Find(id) : nullptr; d && *d == value)
            skipped = true;
        if (skipped)
            continue;
        Json::Value w = WriteValue(value);
        if (!w.isNull())
            out[std::to_string(id)] = w;
    }
    return out;
}

Json::Value WriteShaderList(const ElementList& list);

// An element with plug-in defaults (a video post) writes only what differs from them: a load lays
// its values over what Init writes again.
void WriteCommon(Element& e, Json::Value& out, bool withType, std::initializer_list<Int32> skip = {})
{
    // Left out where the place in the file fixes the type, as for render settings, takes and
    // views; the reader does not need it there.
    if (withType)
        out["type"] = e.GetType();
    if (e.GetName().IsPopulated())
        out["name"] = e.GetName().ToUtf8();
    // Written for each element, so links that name the marker find the same element after a load.
    out["uid"] = MarkerToHex(e.GetMarker());
    if (e.GetBits())
        out["bits"] = Json::UInt(e.GetBits());
    // A null in place of the defaults switches the comparison off, which is how WriteDocumentText
    // gets every parameter written.
    Json::Value params =
        WriteParams(*e.GetDataInstance(), skip, t_writePluginDefaults ? nullptr : e.PluginDefaults());
    if (!params.empty())
        out["params"] = std::move(params);
    if (e.Shaders().first)
        out["shaders"] = WriteShaderList(e.Shaders());
}

// Calls itself for a folder's children under the key "layers", the shape ReadShaderLayers takes.
// The children go there and not into the parameters, where the reader would refuse them.
Json::Value WriteShaderLayers(const std::vector<std::unique_ptr<HostShaderLayer>>& layers)
{
    Json::Value out(Json::arrayValue);
    for (const auto& l : layers) {
        Json::Value lv(Json::objectValue);
        lv["type"] = l->type;
        Json::Value params = WriteParams(l->params);
        if (!params.empty())
            lv["params"] = std::move(params);
        if (!l->children.empty())
            lv["layers"] = WriteShaderLayers(l->children);
        out.append(std::move(lv));
    }
    return out;
}

void WriteStoredData(const Element& e, Json::Value& out);

Json::Value WriteShaderList(const ElementList& list)
{
    Json::Value out(Json::arrayValue);
    // Follows the chain of siblings; the shaders a shader owns are written by WriteCommon and its
    // children here, each through this same function.
    for (Element* s = list.first; s; s = s->Next()) {
        Json::Value sv(Json::objectValue);
        WriteCommon(*s, sv, true);
        WriteStoredData(*s, sv);
        if (s->Children().first)
            sv["children"] = WriteShaderList(s->Children());
        // The list holds plain elements, so the cast is tested; one that is no Shader is written
        // without layers.
        if (auto* shader = dynamic_cast<Shader*>(s); shader && !shader->Layers().empty())
            sv["layers"] = WriteShaderLayers(shader->Layers());
        out.append(std::move(sv));
    }
    return out;
}

// The layers' parameters leave "params" for their layer, keyed by offset.
// A plug-in's Write that fails stops the save.
struct WriteFailure {
    // What the user is told. WriteDocumentText and NodeMasterToText catch it, clear the text they
    // were building and hand the message on.
    std::string message;
};

// The counterpart of ReadGraphNodes. It expects uids to hold an entry for each node of the graph,
// which WriteNodeMaster prepares, since new nodes may have none of their own.
Json::Value WriteGraphNodes(const GraphNode& parent, std::map<const GraphNode*, std::string>& uids)
{
    Json::Value list(Json::arrayValue);
    for (Element* e = parent.FirstChild(); e; e = e->Next()) {
        auto* node = dynamic_cast<GraphNode*>(e);
        if (!node)
            continue;
        Json::Value nv(Json::objectValue);
        nv["type"] = node->GetType();
        if (node->GetName().IsPopulated())
            nv["name"] = node->GetName().ToUtf8();
        nv["uid"] = uids[node];
        Json::Value params = WriteParams(*node->GetDataInstance());
        if (!params.empty())
            nv["params"] = std::move(params);
        Json::Value nodeData = WriteParams(*node->GetNodeData());
        if (!nodeData.empty())
            nv["nodedata"] = std::move(nodeData);
        if (node->Shaders().first)
            nv["shaders"] = WriteShaderList(node->Shaders());
        nv["level"] = node->level;
        Json::Value ports(Json::arrayValue);
        // Inputs first and then outputs, each in the node's order; adding them in file order on a
        // load restores that order within each kind.
        for (const auto* kind : {&node->InPorts(), &node->OutPorts()})
            for (const auto& p : *kind) {
                Json::Value pv(Json::objectValue);
                pv["kind"] = p->GetKind();
                pv["id"] = p->GetMainId();
                if (p->GetFlags())
                    pv["flags"] = p->GetFlags();
                ports.append(std::move(pv));
            }
        if (!ports.empty())
            nv["ports"] = std::move(ports);
        // A node read without a position has neither one nor a view rectangle: written with
        // one, it would come back with a rectangle made from it.
        if (node->x != 0 || node->y != 0 || node->GetNodeData()->Find(NODERECT_CONTAINER)) {
            Json::Value pos(Json::arrayValue);
            pos.append(node->x);
            pos.append(node->y);
            nv["position"] = std::move(pos);
        }
        // What the data writes; a node whose type has no data keeps what it was loaded with.
        ValueStream stream;
        if (HostGraphNodeData* data = node->GetGraphNodeData()) {
            // Asks the live data to write itself, as it may have changed since the load. A refusal
            // stops the whole save: leaving the stream out would lose the node's data without a
            // word.
            if (!data->Write(node, stream))
                throw WriteFailure{"graph node type " + std::to_string(node->GetType()) + " could not write its data"};
        } else if (const StoredPluginData* kept = node->StoredData()) {
            stream = kept->stream;
        }
        if (!stream.Values().empty())
            nv["stream"] = StreamToJson(stream);
        // Empty for a node without children, and then no key is written.
        Json::Value children = WriteGraphNodes(*node, uids);
        if (!children.empty())
            nv["children"] = std::move(children);
        list.append(std::move(nv));
    }
    return list;
}

Json::Value WriteNodeMaster(const NodeGraph& graph)
{
    // Nodes without a uid (made since the load) get one that is not taken.
    std::map<const GraphNode*, std::string> uids;
    // Filled with the existing uids before any new one is made, so a new one cannot take a name
    // that a later node already has.
    std::set<std::string> taken;
    const std::vector<GraphNode*> nodes = graph.Nodes();
    for (const GraphNode* n : nodes)
        if (!n->uid.empty())
            taken.insert(n->uid);
    Int32 next = 1;
    for (const GraphNode* n : nodes) {
        std::string uid = n->uid;
        // A node with a uid leaves the loop at once and keeps it. For one without, names are tried
        // in turn: with "n1" taken, the empty text becomes "n1", which is taken, then "n2", which
        // stays. The counter goes on from there for the next node.
        while (uid.empty() || (n->uid.empty() && taken.count(uid)))
            uid = "n" + std::to_string(next++);
        taken.insert(uid);
        uids[n] = uid;
    }
    Json::Value mv(Json::objectValue);
    // The reader keeps the name a new root has when the key is missing, so the usual name is not
    // written.
    if (graph.Root()->GetName().ToUtf8() != "Root")
        mv["root"] = graph.Root()->GetName().ToUtf8();
    mv["nodes"] = WriteGraphNodes(*graph.Root(), uids);
    Json::Value connections(Json::arrayValue);
    for (const GraphNode* n : nodes)
        for (const auto* kind : {&n->InPorts(), &n->OutPorts()})
            for (const auto& p : *kind) {
                // Input ports hold what feeds them; a group's output the inner port it passes on.
                GraphPort* src = p->Source();
                // Ports with nothing connected are passed over, and so are sources whose node is
                // not part of this graph, since the reader could not find them by uid.
                if (!src || !uids.count(src->Node()))
                    continue;
                // Written from the port that receives, so each connection appears once. The reader
                // works out from the nesting which side of a group a port is on, so the kind is
                // not stored.
                Json::Value c(Json::objectValue);
                c["from"] = uids[src->Node()];
                c["fromPort"] = src->GetMainId();
                c["to"] = uids[n];
                c["toPort"] = p->GetMainId();
                connections.append(std::move(c));
            }
    if (!connections.empty())
        mv["connections"] = std::move(connections);
    return mv;
}

// A graph stored as "nodemaster" that no plug-in has read yet (its module is not loaded) goes
// back in the form it came in, so that a save without the module keeps the document as it was.
bool WriteUnreadMaster(Material& m, Json::Value& out)
{
    // Returns false as soon as the stored data does not look like a waiting graph; WriteMaterial
    // then writes the material in one of its other ways.
    const StoredPluginData* stored = m.StoredData();
    // All of it must hold: no plug-in has taken the data over, the level is the one ReadMaterial
    // gave it, and the stream has one value, the text of the graph.
    if (m.PluginInstance() || !stored || stored->level != kStoredLevelOfRegistration ||
        stored->stream.Values().size() != 1)
        return false;
    // A copy, so that rewinding and reading leave the stored stream untouched for the next save.
    ValueStream stream = stored->stream;
    stream.Rewind();
    std::string text;
    if (!stream.ReadMasterText(text))
        return false;
    Json::Value master;
    std::string error;
    Json::CharReaderBuilder builder;
    std::istringstream in(text);
    if (!Json::parseFromStream(builder, in, &master, &error) || !master.isObject())
        return false;
    out["nodemaster"] = std::move(master);
    return true;
}

// Writes the common keys first and then reworks them: the active bit leaves "bits", and the
// parameters of reflectance layers leave "params". The flag activeWritten belongs to the caller
// and lasts for the whole list of materials.
Json::Value WriteMaterial(Material& m, bool& activeWritten)
{
    Json::Value mv(Json::objectValue);
    WriteCommon(m, mv, true);
    // The document's active material is named as such; a file holds one.
    if ((m.GetBits() & BIT_ACTIVE) && !activeWritten) {
        activeWritten = true;
        mv["active"] = true;
        // The active bit is carried by the "active" key instead. If no other bit is set, the
        // "bits" that WriteCommon wrote goes altogether. A further material with the bit keeps it
        // in "bits", because the reader refuses a second "active".
        if (const auto rest = m.GetBits() & ~decltype(m.GetBits())(BIT_ACTIVE))
            mv["bits"] = Json::UInt(rest);
        else
            mv.removeMember("bits");
    }
    const bool unread = WriteUnreadMaster(m, mv);
    // The graph is written in one way only, as the reader refuses both at once: unread ones went
    // out above, a plug-in's graph is inside its data, and a graph of the material itself follows
    // when it has nodes.
    if (!unread && (m.PluginInstance() || m.StoredData()))
        WriteStoredData(m, mv); // the plug-in's master goes with its data
    else if (const NodeGraph* graph = m.GraphIfAny(); !unread && graph && graph->FirstNode())
        mv["nodemaster"] = WriteNodeMaster(*graph);
    if (Json::Value spaces = nodes::WriteNodeSpaces(m); !spaces.isNull())
        mv["nodeSpaces"] = std::move(spaces);
    if (!m.LayerName().empty())
        mv["layer"] = m.LayerName();
    if (m.ReflectionLayers().empty())
        return mv;
    Json::Value list(Json::arrayValue);
    // Works on a copy, from which the layers below take their parameters; what is left is put back
    // at the end.
    Json::Value params = mv.isMember("params") ? mv["params"] : Json::Value(Json::objectValue);
    for (const ReflectionLayer& layer : m.ReflectionLayers()) {
        Json::Value lv(Json::objectValue);
        lv["id"] = layer.id;
        if (layer.name.IsPopulated())
            lv["name"] = layer.name.ToUtf8();
        lv["flags"] = layer.flags;
        Json::Value lp(Json::objectValue);
        // Goes through the offsets a layer can have and looks for each id among the parameters.
        // Parameter 524291 belongs to layer 0 as offset 3 and is written there as "3".
        for (Int32 offset = 0; offset < 512; ++offset) {
            Int32 pid = 0;
            // Ids grow with the offset, so once one does not fit 32 bits the rest do not either.
            if (!Material::ReflectionLayerParameterId(layer.id, offset, pid))
                break;
            const std::string key = std::to_string(pid);
            if (params.isMember(key)) {
                lp[std::to_string(offset)] = params[key];
                params.removeMember(key);
            }
        }
        if (!lp.empty())
            lv["params"] = std::move(lp);
        list.append(std::move(lv));
    }
    // Parameters that belong to no layer stay in "params"; when the layers took them all the key
    // is dropped.
    if (params.empty())
        mv.removeMember("params");
    else
        mv["params"] = std::move(params);
    mv["reflectance"] = std::move(list);
    return mv;
}

Json::Value WriteObject(Object& o);

void WriteUserData(const Element& e, Json::Value& out)
{
    // The key is left out for an element without user data, which is what the reader takes its
    // absence for.
    if (e.UserData().empty())
        return;
    Json::Value list(Json::arrayValue);
    for (const UserDataElement& u : e.UserData()) {
        Json::Value uv(Json::objectValue);
        uv["id"] = u.id;
        uv["name"] = u.name.ToUtf8();
        uv["type"] = u.type;
        if (u.colour)
            uv["colour"] = true;
        // Values stand bare here because "type" names their kind. The typed form of WriteValue is
        // therefore opened again for vectors.
        switch (u.type) {
        case DTYPE_VECTOR: uv["value"] = WriteValue(u.value)["vector"]; break;
        case USERDATA_COLOR_ALPHA: {
            // The alpha goes behind the three colour numbers, so (1, 0.5, 0) with alpha 0.25 is
            // written as [1, 0.5, 0, 0.25].
            Json::Value a = WriteValue(u.value)["vector"];
            a.append(Number(u.alpha));
            uv["value"] = std::move(a);
            break;
        }
        // Goes through Number and not WriteValue: for NaN that one would give {"float": "nan"},
        // while ReadUserData expects a number or one of the bare words.
        case DTYPE_REAL: uv["value"] = Number(u.value.GetFloat()); break;
        default: uv["value"] = WriteValue(u.value); break;
        }
        list.append(std::move(uv));
    }
    out["userData"] = std::move(list);
}

Json::Value WriteClones(const HostCloneData& data)
{
    Json::Value out(Json::objectValue);
    // Written as signed, since the reader takes it with ReadInt32 and casts it back to unsigned.
    out["dirty"] = Json::Int(Int32(data.dirty));
    out["count"] = data.count;
    Json::Value arrays(Json::objectValue);
    for (const auto& [id, bytes] : data.arrays) {
        Int32 size = CloneArrayElementSize(id);
        // Arrays with an unknown id or a length that does not fit the count are left out, because
        // the reader would refuse the whole document over them.
        if (size == 0 || bytes.size() != size_t(data.count) * size_t(size))
            continue;
        Json::Value a(Json::arrayValue);
        for (Int32 i = 0; i < data.count; ++i) {
            const unsigned char* at = bytes.data() + size_t(i) * size_t(size);
            // The same choice by size as in ReadTag, in the same order; the two have to stay
            // alike. memcpy brings each entry out of the byte block into a proper object.
            if (size == Int32(sizeof(Matrix))) {
                Matrix m;
                std::memcpy(&m, at, sizeof m);
                a.append(WriteValue(HostVariant(m))["matrix"]);
            } else if (size == Int32(sizeof(Vector))) {
                Vector vec;
                std::memcpy(&vec, at, sizeof vec);
                a.append(WriteValue(HostVariant(vec))["vector"]);
            } else if (size == Int32(sizeof(double))) {
                double d;
                std::memcpy(&d, at, sizeof d);
                a.append(Number(d));
            } else {
                Int32 n;
                std::memcpy(&n, at, sizeof n);
                a.append(n);
            }
        }
        arrays[std::to_string(id)] = std::move(a);
    }
    out["arrays"] = std::move(arrays);
    return out;
}

// What the reader takes back: no more elements than the object has points or polygons.
void WriteTagData(Tag& tag, Object& owner, Json::Value& out)
{
    // True is what the reader leaves in place when the key is absent, so only false is written.
    if (tag.GetType() == Tvertexcolor && !tag.IsPerPointColor())
        out["perPoint"] = false;
    const TagDataLayout layout = tag.DataLayout();
    if (layout.size > 0 && tag.GetDataCount() > 0) {
        const HostPolygonObject* poly = owner.ToPolygonObject();
        const Int32 limit = !poly ? 0 : layout.perPolygon ? poly->GetPolygonCount() : poly->GetPointCount();
        // Cut to what the owner has, as ReadTagData refuses more: a tag with 10 elements on an
        // object with 8 points writes 8. For an owner that is no polygon object this is 0 and the
        // key is left out.
        const size_t numbers = size_t(std::min(tag.GetDataCount(), limit)) * size_t(layout.numbers);
        const void* block = tag.GetDataAddressR();
        Json::Value data(Json::arrayValue);
        // Floats are widened to double, which changes no value, so narrowing them again on a load
        // gives the same floats.
        for (size_t i = 0; i < numbers; ++i)
            data.append(Number(layout.doubles ? static_cast<const double*>(block)[i]
                                              : double(static_cast<const float*>(block)[i])));
        if (numbers > 0)
            out["data"] = std::move(data);
    }
    // Each range is a pair of first and last, both included.
    if (!tag.SelectionRanges().empty()) {
        Json::Value ranges(Json::arrayValue);
        for (const SelectionRange& r : tag.SelectionRanges()) {
            Json::Value pair(Json::arrayValue);
            pair.append(r.first);
            pair.append(r.last);
            ranges.append(std::move(pair));
        }
        out["ranges"] = std::move(ranges);
    }
}

// The bare list [x, y, z], for keys whose form already says that a vector follows.
Json::Value WriteVector3(const Vector& v)
{
    return WriteValue(HostVariant(v))["vector"];
}

Json::Value WriteVolumeGrid(const VolumeGridSpec& spec)
{
    // Decides between bare numbers and lists for the background, the voxels and the boxes, by the
    // same rule as ReadVolumeGrid.
    const bool vector = spec.valueType == VOLUMEVALUE_VECTOR_FLOAT || spec.valueType == VOLUMEVALUE_VECTOR_DOUBLE;
    const auto value = [&](const std::array<double, 3>& v) {
        if (!vector)
            return Number(v[0]);
        Json::Value a(Json::arrayValue);
        for (double d : v)
            a.append(Number(d));
        return a;
    };
    const auto index = [](const std::array<Int32, 3>& i) {
        Json::Value a(Json::arrayValue);
        for (Int32 k : i)
            a.append(k);
        return a;
    };
    Json::Value out(Json::objectValue);
    if (!spec.name.empty())
        out["name"] = spec.name;
    out["valueType"] = spec.valueType;
    out["transform"] = WriteValue(HostVariant(spec.transform))["matrix"];
    out["background"] = value(spec.background);
    if (!spec.voxels.empty()) {
        Json::Value voxels(Json::arrayValue);
        for (const VolumeGridSpec::Voxel& v : spec.voxels) {
            // The index list is extended by the value, which gives [x, y, z, value] in one list;
            // for a vector grid the value is a list in fourth place.
            Json::Value e = index(v.index);
            e.append(value(v.value));
            voxels.append(std::move(e));
        }
        out["voxels"] = std::move(voxels);
    }
    if (!spec.boxes.empty()) {
        Json::Value boxes(Json::arrayValue);
        for (const VolumeGridSpec::Box& b : spec.boxes) {
            Json::Value e(Json::objectValue);
            e["min"] = index(b.min);
            e["max"] = index(b.max);
            e["value"] = value(b.value);
            boxes.append(std::move(e));
        }
        out["boxes"] = std::move(boxes);
    }
    return out;
}

// An emitter's particles and a particle group's own, in the forms the reader takes.
void WriteParticles(Object& o, Json::Value& out)
{
    // Filled by GetParticles. Nothing is written when there are no records or the count is 0.
    Int32 count = 0;
    const HostParticle* records = o.GetParticles(count);
    if (records && count > 0) {
        const HostParticleState* states = o.GetParticleArray(nullptr);
        Json::Value list(Json::arrayValue);
        for (Int32 i = 0; i < count; ++i) {
            Json::Value p(Json::objectValue);
            p["position"] = WriteVector3(records[i].off);
            // The states may be missing although there are records; a default state then fills the
            // axes and the life.
            const HostParticleState st = states ? states[i] : HostParticleState();
            Json::Value axes(Json::arrayValue);
            for (const Vector* axis : {&st.v1, &st.v2, &st.v3})
                axes.append(WriteVector3(*axis));
            p["axes"] = std::move(axes);
            p["age"] = Number(records[i].age);
            p["life"] = Number(st.life);
            p["bits"] = records[i].bits;
            list.append(std::move(p));
        }
        out["particles"] = std::move(list);
    }
    if (!o.SWParticles().empty()) {
        Json::Value list(Json::arrayValue);
        for (const HostSWParticle& r : o.SWParticles()) {
            Json::Value p(Json::objectValue);
            // The reader takes 32-bit ids only, so a larger one is left out; on a load that
            // particle is numbered by its place in the list.
            if (r.id >= std::numeric_limits<Int32>::min() && r.id <= std::numeric_limits<Int32>::max())
                p["id"] = Int32(r.id);
            // Holds the position as its offset, so no "position" is written beside it.
            p["matrix"] = WriteValue(HostVariant(r.matrix))["matrix"];
            p["age"] = Number(r.age.Get());
            p["life"] = Number(r.life.Get());
            p["velocity"] = WriteVector3(r.velocity);
            p["mass"] = Number(r.mass);
            Json::Value spin(Json::arrayValue);
            for (double d : r.spin)
                spin.append(Number(d));
            p["spin"] = std::move(spin);
            p["size"] = Number(r.size);
            p["scale"] = WriteVector3(r.scale);
            p["alignment"] = WriteValue(HostVariant(r.alignment))["matrix"];
            p["seed"] = r.seed;
            p["colour"] = WriteVector3(r.colour);
            if (!r.data.empty()) {
                Json::Value data(Json::arrayValue);
                // Written as full vectors, numbers too: a channel value 5 goes out as [5, 0, 0]
                // and is read back to the same vector.
                for (const Vector& d : r.data)
                    data.append(WriteVector3(d));
                p["data"] = std::move(data);
            }
            list.append(std::move(p));
        }
        out["particles"] = std::move(list);
    }
}

void WriteObjectScene(Object& o, Json::Value& out)
{
    // The deformed cache is an object entry like any other and goes through WriteObject again.
    if (Object* deform = o.DeformCacheRoot())
        out["deformCache"] = WriteObject(*deform);
    Json::Value modes(Json::objectValue);
    // Modes at their default are left out, and the whole "modes" key with them when nothing
    // differs. The same goes for "enabled", which is only written when it is off.
    if (o.GetMode(OBJECT_MODE_EDITOR) != MODE_DEFAULT)
        modes["editor"] = o.GetMode(OBJECT_MODE_EDITOR);
    if (o.GetMode(OBJECT_MODE_RENDER) != MODE_DEFAULT)
        modes["render"] = o.GetMode(OBJECT_MODE_RENDER);
    if (o.GetMode(OBJECT_MODE_ENABLED) == 0)
        modes["enabled"] = false;
    if (!modes.empty())
        out["modes"] = std::move(modes);
    if (!o.Layer().empty())
        out["layer"] = o.Layer();
    // Depends on the matrices alone: colours belong to instances, so without matrices there is
    // nothing for them to colour.
    if (!o.InstanceMatrices().empty()) {
        Json::Value instances(Json::objectValue), matrices(Json::arrayValue), colors(Json::arrayValue);
        for (const Matrix& m : o.InstanceMatrices())
            matrices.append(WriteValue(HostVariant(m))["matrix"]);
        for (const Vector& c : o.InstanceColors())
            colors.append(WriteValue(HostVariant(c))["vector"]);
        instances["matrices"] = std::move(matrices);
        instances["colors"] = std::move(colors);
        out["instances"] = std::move(instances);
    }
    WriteParticles(o, out);
    // Only a grid that came from a specification can be written, and it is the specification that
    // is written, not the voxels made from it.
    if (const VolumeGridSpec* grid = o.GetVolumeGridSpec())
        out["grid"] = WriteVolumeGrid(*grid);
    const auto& multi = o.MultiInstance();
    // Any one of the four differing from an empty state is enough; an object without items,
    // numbers or ids gets no key.
    if (o.Items().first || multi.current != 0 || multi.steps != 0 || !multi.listIds.empty()) {
        Json::Value mv(Json::objectValue), items(Json::arrayValue), lists(Json::arrayValue);
        for (Element* e = o.Items().first; e; e = e->Next())
            items.append(WriteObject(*static_cast<Object*>(e)));
        for (Int32 id : multi.listIds)
            lists.append(id);
        mv["items"] = std::move(items);
        mv["current"] = multi.current;
        mv["steps"] = multi.steps;
        if (!multi.listIds.empty())
            mv["lists"] = std::move(lists);
        out["multiInstance"] = std::move(mv);
    }
}


void WriteStoredData(const Element& e, Json::Value& out)
{
    // Stays empty when the element has nothing to store. The text and the place of a failure come
    // from WritePluginData, and the throw ends the save.
    std::optional<StoredPluginData> stored;
    std::string error;
    if (!WritePluginData(e, stored, error))
        throw WriteFailure{error};
    // Nothing written says no more than no data: such an element loads without Read.
    if (!stored || stored->stream.Values().empty())
        return;
    Json::Value data(Json::objectValue);
    data["level"] = stored->level;
    data["stream"] = StreamToJson(stored->stream);
    out["data"] = std::move(data);
}

Json::Value WritePoints(const std::vector<Vector>& points)
{
    // Gives the form ReadPointList takes, for a spline's points, its keys and its deformed shape.
    Json::Value list(Json::arrayValue);
    for (const Vector& p : points) {
        Json::Value a(Json::arrayValue);
        a.append(Number(p.x));
        a.append(Number(p.y));
        a.append(Number(p.z));
        list.append(std::move(a));
    }
    return list;
}

Json::Value WriteSegments(const std::vector<SplineSegment>& segments)
{
    // "closed" is written when it is true; the reader takes its absence for false.
    Json::Value list(Json::arrayValue);
    for (const SplineSegment& s : segments) {
        Json::Value e(Json::objectValue);
        e["count"] = s.count;
        if (s.closed)
            e["closed"] = true;
        list.append(std::move(e));
    }
    return list;
}

// The shape as ReadSpline takes it back; the line object is the host's and is not written.
void WriteSpline(const SplineObject& spline, Json::Value& out)
{
    // Segments and points go out together, since the reader compares their counts; the
    // interpolation and the subdivision only when they differ from what it assumes.
    out["segments"] = WriteSegments(spline.Segments());
    out["points"] = WritePoints(spline.Points());
    if (spline.Interpolation() == SplineObject::INTERPOLATION_CUBIC)
        out["interpolation"] = "cubic";
    if (spline.Subdivision() != SplineObject::kDefaultSubdivision)
        out["subdivision"] = spline.Subdivision();
    if (!spline.PointKeys().empty()) {
        Json::Value kv(Json::arrayValue);
        for (const SplineObject::PointKey& key : spline.PointKeys()) {
            Json::Value entry(Json::objectValue);
            entry["time"] = WriteValue(HostVariant(key.time))["time"];
            entry["points"] = WritePoints(key.points);
            kv.append(std::move(entry));
        }
        out["pointKeys"] = std::move(kv);
    }
    if (!spline.DeformedPoints().empty()) {
        // A small spline entry with just what ReadSpline uses of it: the type, the same segments
        // and the deformed points. Repeating the segments is required, as the reader compares
        // them.
        Json::Value deformed(Json::objectValue);
        deformed["type"] = Ospline;
        deformed["segments"] = WriteSegments(spline.Segments());
        deformed["points"] = WritePoints(spline.DeformedPoints());
        out["deformCache"] = std::move(deformed);
    }
}

// A hair object's definition as the file gave it.
Json::Value ParseHairSource(const std::string& text)
{
    // The text was made by ReadHair from values it had accepted. If it does not parse, an empty
    // object is given, which the reader takes as hair without roots.
    Json::Value v;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream in(text);
    if (!kxhost::ParseJsonStream(builder, in, &v, &errors))
        return Json::Value(Json::objectValue);
    return v;
}

// The counterpart of ReadObject. The order of the keys does not matter for a load, since the
// reader looks them up by name. It calls itself for children and caches.
Json::Value WriteObject(Object& o)
{
    Json::Value out(Json::objectValue);
    WriteCommon(o, out, true);
    WriteStoredData(o, out);
    // An object whose local matrix equals a new one writes no matrix and gets it back from its
    // constructor.
    if (!(o.GetMl() == Matrix())) {
        Json::Value m = WriteValue(HostVariant(o.GetMl()));
        out["matrix"] = m["matrix"];
    }
    if (!o.MatrixKeys().empty()) {
        Json::Value kv(Json::arrayValue);
        for (const Object::MatrixKey& key : o.MatrixKeys()) {
            Json::Value entry(Json::objectValue);
            entry["time"] = WriteValue(HostVariant(key.time))["time"];
            entry["matrix"] = WriteValue(HostVariant(key.matrix))["matrix"];
            kv.append(std::move(entry));
        }
        out["matrixKeys"] = std::move(kv);
    }
    WriteUserData(o, out);
    if (HostPolygonObject* poly = o.ToPolygonObject()) {
        Json::Value points(Json::arrayValue), polygons(Json::arrayValue);
        for (Int32 i = 0; i < poly->GetPointCount(); ++i) {
            const Vector& p = poly->GetPointR()[i];
            Json::Value a(Json::arrayValue);
            a.append(p.x);
            a.append(p.y);
            a.append(p.z);
            points.append(std::move(a));
        }
        for (Int32 i = 0; i < poly->GetPolygonCount(); ++i) {
            const CPolygon& f = poly->GetPolygonR()[i];
            Json::Value a(Json::arrayValue);
            a.append(f.a);
            a.append(f.b);
            a.append(f.c);
            // A fourth index equal to the third marks a triangle, which is written with three
            // numbers: {0, 1, 2, 2} gives [0, 1, 2]. The reader repeats the index again.
            if (f.d != f.c)
                a.append(f.d);
            polygons.append(std::move(a));
        }
        out["points"] = std::move(points);
        out["polygons"] = std::move(polygons);
        const auto& keys = static_cast<PolygonObject&>(o).PointKeys();
        if (!keys.empty()) {
            Json::Value kv(Json::arrayValue);
            for (const PolygonObject::PointKey& key : keys) {
                Json::Value entry(Json::objectValue), kp(Json::arrayValue);
                entry["time"] = WriteValue(HostVariant(key.time))["time"];
                for (const Vector& p : key.points) {
                    Json::Value a(Json::arrayValue);
                    a.append(Number(p.x));
                    a.append(Number(p.y));
                    a.append(Number(p.z));
                    kp.append(std::move(a));
                }
                entry["points"] = std::move(kp);
                kv.append(std::move(entry));
            }
            out["pointKeys"] = std::move(kv);
        }
    }
    if (o.Tags().first) {
        Json::Value tags(Json::arrayValue);
        // The tag data is cut to the owner's points and polygons, so the owner is passed along.
        // "data" is either the numbers or the stored plug-in data, as on the way in.
        for (Element* t = o.Tags().first; t; t = t->Next()) {
            Json::Value tv(Json::objectValue);
            WriteCommon(*t, tv, true);
            if (const HostCloneData* clones = static_cast<Tag*>(t)->CloneData())
                tv["clones"] = WriteClones(*clones);
            WriteTagData(*static_cast<Tag*>(t), o, tv);
            WriteStoredData(*t, tv);
            WriteUserData(*t, tv);
            tags.append(std::move(tv));
        }
        out["tags"] = std::move(tags);
    }
    if (o.FirstChild()) {
        Json::Value children(Json::arrayValue);
        for (Element* c = o.FirstChild(); c; c = c->Next())
            children.append(WriteObject(*static_cast<Object*>(c)));
        out["children"] = std::move(children);
    }
    // The three cases exclude each other. A spline's shape is written instead of its cache,
    // because the reader refuses a "cache" on a spline; the same holds for hair written from its
    // source.
    if (auto* spline = dynamic_cast<SplineObject*>(&o))
        WriteSpline(*spline, out);
    else if (auto* hair = dynamic_cast<HairObject*>(&o); hair && !hair->Source().empty())
        out["hair"] = ParseHairSource(hair->Source());
    else if (Object* cache = o.CacheRoot())
        out["cache"] = WriteObject(*cache);
    WriteObjectScene(o, out);
    return out;
}

// Compares addresses with the active entry, which is passed down unchanged, so the flag lands on
// one entry anywhere in the tree.
Json::Value WriteRenderSettings(RenderSettings& rs, RenderSettings* active)
{
    Json::Value out(Json::objectValue);
    WriteCommon(rs, out, false);
    if (&rs == active)
        out["active"] = true;
    if (rs.VideoPosts().first) {
        Json::Value list(Json::arrayValue);
        for (Element* v = rs.VideoPosts().first; v; v = v->Next()) {
            Json::Value vv(Json::objectValue);
            WriteCommon(*v, vv, true);
            WriteStoredData(*v, vv);
            list.append(std::move(vv));
        }
        out["videoPosts"] = std::move(list);
    }
    if (rs.Multipasses().first) {
        Json::Value list(Json::arrayValue);
        for (Element* m = rs.Multipasses().first; m; m = m->Next()) {
            Json::Value mv(Json::objectValue);
            // Written without a type, as the list accepts one type only and the reader supplies
            // it.
            WriteCommon(*m, mv, false);
            list.append(std::move(mv));
        }
        out["multipasses"] = std::move(list);
    }
    if (rs.FirstChild()) {
        Json::Value children(Json::arrayValue);
        for (Element* c = rs.FirstChild(); c; c = c->Next())
            children.append(WriteRenderSettings(*static_cast<RenderSettings*>(c), active));
        out["children"] = std::move(children);
    }
    return out;
}

// Writes a take and, through itself, the takes below it; the one whose address matches is marked
// as current.
Json::Value WriteTake(Take& take, const HostTake* current)
{
    Json::Value out(Json::objectValue);
    WriteCommon(take, out, false);
    if (&take == current)
        out["current"] = true;
    if (take.FirstChild()) {
        Json::Value children(Json::arrayValue);
        for (Element* c = take.FirstChild(); c; c = c->Next())
            children.append(WriteTake(*static_cast<Take*>(c), current));
        out["children"] = std::move(children);
    }
    return out;
}

// Uses the first two lines of the parser's report, the place and the first message, and drops any
// errors after them.
std::string ParseErrorPlace(const std::string& formatted)
{
    // "* Line 3, Column 5\n  Syntax error: ...\n" -> "line 3, column 5: Syntax error: ..."
    std::istringstream in(formatted);
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    // Cuts blanks and the leading star; a text with nothing else in it becomes empty. The carriage
    // return is only cut at the end, where a line break may leave it.
    auto trim = [](std::string s) {
        size_t a = s.find_first_not_of(" *\t");
        size_t b = s.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
    };
    first = trim(first);
    second = trim(second);
    // Lowers the two capitals, so that parse errors read like the places Describe builds. A line
    // of another form is passed on unchanged.
    if (first.rfind("Line ", 0) == 0) {
        first[0] = 'l';
        size_t c = first.find("Column");
        if (c != std::string::npos)
            first[c] = 'c';
    }
    // Without a second line the place stands alone and no colon is left hanging.
    return second.empty() ? first : first + ": " + second;
}

// Strict JSON within the nesting limit; error names the source and the place.
bool ParseStrictJson(const std::string& text, const std::string& source, Json::Value& root, std::string& error)
{
    Json::CharReaderBuilder builder;
    // Fills in all the strict settings, a stack limit among them, so the own limit has to be set
    // after it. Strict mode takes an array or an object at the top, which is why ReadKxdValue
    // wraps its value.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    builder.settings_["stackLimit"] = kMaxJsonDepth;
    std::unique_ptr<Json::CharReader> parser(builder.newCharReader());
    std::string errors;
    try {
        if (!parser->parse(text.data(), text.data() + text.size(), &root, &errors)) {
            error = source + ": " + ParseErrorPlace(errors);
            return false;
        }
    } catch (const std::exception& e) {
        // The parser throws when the nesting is deeper than its limit.
        error = source + ": " + e.what();
        return false;
    }
    return true;
}

} // namespace

// Returns the document, or null with the error filled in; JsonCpp's own exceptions are turned into
// an error text here as well. The file name serves messages, the document's path and, if needed,
// its name, and no file is opened.
std::unique_ptr<Document> ReadDocumentText(const std::string& text, const std::string& fileName, std::string& error)
{
    error.clear();
    Json::Value root;
    if (!ParseStrictJson(text, fileName, root, error))
        return nullptr;
    Reader reader(text, fileName);
    try {
        std::unique_ptr<Document> doc = reader.Read(root);
        doc->SetFilePath(fileName);
        // A const view, because looking up a key on a non-const JSON value would add it when it is
        // missing.
        const Json::Value& croot = root;
        // Asks for the key and not for its content: a document saved with an empty name keeps it,
        // and only one without the key is named after its file.
        if (!croot["document"].isMember("name"))
            doc->SetName(HostPath(HostString(fileName.c_str())).GetFileName());
        return doc;
    } catch (const LoadError& e) {
        error = reader.Describe(e);
    } catch (const std::exception& e) {
        error = fileName + ": " + e.what();
    }
    return nullptr;
}

// Either fills the graph or reports why not. A text that is no valid JSON leaves the graph as it
// was; once the reading has begun, the old content is gone and a failure leaves the graph empty.
bool NodeMasterFromText(const std::string& text, NodeGraph& graph, std::string& error)
{
    error.clear();
    Json::Value root;
    if (!ParseStrictJson(text, "node master", root, error))
        return false;
    Reader reader(text, "node master");
    try {
        // Comes after the parse, so a mere syntax error costs nothing, and inside the try, where a
        // failure is followed by a second Clear for the half-read nodes.
        graph.Clear();
        reader.ReadMasterOnly(root, graph);
        return true;
    } catch (const LoadError& e) {
        error = reader.Describe(e);
    } catch (const std::exception& e) {
        error = std::string("node master: ") + e.what();
    }
    graph.Clear();
    return false;
}

bool ReadKxdValue(const std::string& text, HostVariant& value, std::string& error)
{
    error.clear();
    Json::Value root;
    // A plain number, text or boolean is a value too: strict JSON takes only arrays and objects
    // at the top, so the value is read as the one element of an array.
    if (!ParseStrictJson("[" + text + "]", "value", root, error))
        return false;
    // The brackets would let a list through: "1, 2" gives two entries and an empty text none, and
    // neither is a value.
    if (root.size() != 1) {
        error = "value: expected one value";
        return false;
    }
    // Takes a copy of the entry first, because it lives inside the value that is being replaced.
    root = Json::Value(root[0]);
    Reader reader(text, "value");
    try {
        value = reader.ReadValueOnly(root);
        return true;
    } catch (const LoadError& e) {
        // The text is the value alone: its line says nothing to its writer, the part of it does.
        error = e.message;
        // Has to match the text PathText gives for an empty path. Errors deeper inside, such as
        // "vector: ...", keep their path.
        const std::string top = "top level: ";
        if (error.compare(0, top.size(), top) == 0)
            error.erase(0, top.size());
    } catch (const std::exception& e) {
        error = e.what();
    }
    // After a failure the caller finds a default value, not what it passed in.
    value = HostVariant();
    return false;
}

// Copies by writing the document as text and reading it back, so the clone holds what a saved file
// would hold and its elements keep their markers. Returns null when either step fails; the caller
// owns the copy.
HostElement* Document::GetClone() const
{
    // The writer takes a non-const document, which is why the const is cast away here.
    Document& self = const_cast<Document&>(*this);
    std::string text, error;
    if (!WriteDocumentText(self, text, error))
        return nullptr;
    const HostPath name = GetFileName();
    // The name given to the reader ends up as the copy's file path. A document with a file passes
    // its own; one without passes its name.
    const std::string file = name.IsEmpty() ? GetName().ToUtf8() : FsPath(GetPath() + name.GetString());
    std::unique_ptr<Document> copy = ReadDocumentText(text, file, error);
    if (!copy)
        return nullptr;
    // The reader has just set a path made from the document's name. A document that was never
    // saved has none, so both entries are taken out again.
    if (name.IsEmpty()) {
        copy->GetDataInstance()->Remove(DOCUMENT_FILENAME);
        copy->GetDataInstance()->Remove(DOCUMENT_PATH);
    }
    copy->SetName(GetName());
    // The members are copied directly, so the clone's time and rate match the original whatever
    // the text made of them.
    copy->m_time = m_time;
    copy->m_fps = m_fps;
    return copy.release();
}

// Checks the kind and the size of the file before anything is allocated, then reads it whole and
// passes it on. Each failure returns null with a message that starts with the path.
std::unique_ptr<Document> LoadDocumentFile(const std::string& path, std::string& error)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = path + ": no such file";
        return nullptr;
    }
    std::uintmax_t size = std::filesystem::file_size(path, ec);
    // Tests the error code first: when the size could not be found out, its value means nothing.
    if (ec || size > kMaxFileBytes) {
        error = path + ": " + (ec ? ec.message() : "larger than " + std::to_string(kMaxFileBytes >> 20) + " MB");
        return nullptr;
    }
    std::ifstream in(path, std::ios::binary);
    // Sized once to the length found above. If fewer bytes can be read, read fails and the file is
    // reported as unreadable.
    std::string text(size_t(size), '\0');
    if (!in || !in.read(text.data(), std::streamsize(size))) {
        error = path + ": cannot be read";
        return nullptr;
    }
    return ReadDocumentText(text, path, error);
}

namespace {

std::string WriteDocumentJson(Document& document);

} // namespace

bool WriteDocumentText(Document& document, std::string& text, std::string& error, bool withPluginDefaults)
{
    // Remembers the flag when it is made, which is before the next line changes it, and puts it
    // back however the function is left. A call made while another is running thereby restores the
    // outer call's setting.
    struct Scope {
        bool was = t_writePluginDefaults;
        ~Scope() { t_writePluginDefaults = was; }
    } scope;
    // The flag is thread-local, so a save on one thread does not change what another thread
    // writes.
    t_writePluginDefaults = withPluginDefaults;
    try {
        text = WriteDocumentJson(document);
        // Only WriteFailure is turned into a false below; other exceptions pass through to the
        // caller, with the flag restored.
        return true;
    } catch (const WriteFailure& f) {
        error = f.message;
        text.clear();
        return false;
    }
}

// Writes the graph on one line. NodeMasterFromText takes the text back.
bool NodeMasterToText(const NodeGraph& graph, std::string& text, std::string& error)
{
    try {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        text = Json::writeString(writer, WriteNodeMaster(graph));
        return true;
    } catch (const WriteFailure& f) {
        error = f.message;
        text.clear();
        return false;
    }
}

// For callers that need no reason: a failed write gives an empty text, and the message is dropped.
std::string WriteDocumentText(Document& document)
{
    std::string text, error;
    WriteDocumentText(document, text, error);
    return text;
}

namespace {

std::string WriteDocumentJson(Document& document)
{
    Json::Value dv(Json::objectValue);
    // The path and the file name are left out because they depend on where the file lies;
    // ReadDocumentText sets them from the name it is given.
    WriteCommon(document, dv, false, {DOCUMENT_PATH, DOCUMENT_FILENAME});
    // A document without a name in its file is named after the file: an empty name is written.
    dv["name"] = document.GetName().ToUtf8();
    dv["fps"] = document.GetFps();
    Json::Value time(Json::arrayValue);
    time.append(Json::Int64(document.GetTime().num));
    time.append(Json::Int64(document.GetTime().den));
    dv["time"] = std::move(time);
    if (document.Objects().first) {
        Json::Value list(Json::arrayValue);
        for (Element* o = document.Objects().first; o; o = o->Next())
            list.append(WriteObject(*static_cast<Object*>(o)));
        dv["objects"] = std::move(list);
    }
    if (document.SubstanceAssets().first) {
        Json::Value list(Json::arrayValue);
        for (Element* a = document.SubstanceAssets().first; a; a = a->Next()) {
            Json::Value av(Json::objectValue), outputs(Json::arrayValue);
            WriteCommon(*a, av, false);
            for (const SubstanceOutput& o : *SubstanceOutputsOf(a)) {
                Json::Value ov(Json::objectValue), channels(Json::arrayValue);
                ov["name"] = o.name.ToUtf8();
                for (const HostSubstanceChannel& c : o.channels) {
                    Json::Value cv(Json::objectValue);
                    cv["id"] = c.id;
                    cv["kind"] = c.kind;
                    cv["name"] = c.name.ToUtf8();
                    channels.append(std::move(cv));
                }
                ov["channels"] = std::move(channels);
                outputs.append(std::move(ov));
            }
            av["outputs"] = std::move(outputs);
            list.append(std::move(av));
        }
        dv["substanceAssets"] = std::move(list);
    }
    if (document.Materials().first) {
        Json::Value list(Json::arrayValue);
        // Lives outside the loop so that one material in the whole list is written as active.
        bool activeWritten = false;
        for (Element* m = document.Materials().first; m; m = m->Next())
            list.append(WriteMaterial(*static_cast<Material*>(m), activeWritten));
        dv["materials"] = std::move(list);
    }
    Json::Value rsl(Json::arrayValue);
    RenderSettings* active = document.RenderSettingsElement();
    for (Element* r = document.RenderSettingsList().first; r; r = r->Next())
        rsl.append(WriteRenderSettings(*static_cast<RenderSettings*>(r), active));
    // Written even when the list is empty; the reader then makes one entry of its own.
    dv["renderSettings"] = std::move(rsl);
    // The null is needed: without the key the reader would keep the takes a new document comes
    // with.
    if (TakeData* takes = document.Takes())
        dv["takes"] = WriteTake(*takes->Main(), takes->GetCurrentTake());
    else
        dv["takes"] = Json::Value();
    if (!document.Layers().empty()) {
        Json::Value list(Json::arrayValue);
        for (const auto& layer : document.Layers()) {
            Json::Value lv(Json::objectValue);
            lv["name"] = layer->name;
            lv["solo"] = layer->data.solo;
            lv["view"] = layer->data.view;
            lv["render"] = layer->data.render;
            lv["locked"] = layer->data.locked;
            lv["color"] = WriteValue(HostVariant(layer->data.color))["vector"];
            list.append(std::move(lv));
        }
        dv["layers"] = std::move(list);
    }
    if (!document.Descriptions().empty()) {
        Json::Value list(Json::arrayValue);
        for (const DocumentDescription& d : document.Descriptions()) {
            Json::Value dv2(Json::objectValue), params(Json::arrayValue);
            dv2["type"] = d.type;
            for (const DocumentParameter& p : d.parameters) {
                Json::Value pv(Json::objectValue);
                pv["id"] = p.id;
                pv["dtype"] = p.dataType;
                pv["name"] = p.name;
                if (p.gui)
                    pv["gui"] = p.gui;
                if (!p.settings.Entries().empty())
                    pv["settings"] = WriteParams(p.settings);
                if (!p.keywords.empty()) {
                    Json::Value kv(Json::objectValue);
                    for (const auto& [name, value] : p.keywords)
                        kv[name] = WriteValue(value);
                    pv["keywords"] = std::move(kv);
                }
                params.append(std::move(pv));
            }
            dv2["parameters"] = std::move(params);
            list.append(std::move(dv2));
        }
        dv["descriptions"] = std::move(list);
    }
    if (!document.SceneHooks().empty()) {
        Json::Value list(Json::arrayValue);
        for (const auto& [id, hook] : document.SceneHooks()) {
            Json::Value hv(Json::objectValue), objects(Json::arrayValue);
            hv["id"] = id;
            for (Element* o = hook->Objects().first; o; o = o->Next())
                objects.append(WriteObject(*static_cast<Object*>(o)));
            hv["objects"] = std::move(objects);
            list.append(std::move(hv));
        }
        dv["hooks"] = std::move(list);
    }
    if (!document.Views().empty()) {
        Json::Value list(Json::arrayValue);
        for (const auto& view : document.Views()) {
            Json::Value vv(Json::objectValue);
            WriteCommon(*view, vv, false);
            if (view.get() == document.GetActiveView())
                vv["active"] = true;
            if (view.get() == document.GetRenderView())
                vv["render"] = true;
            // The background goes out together with the size, so a view that was never given one
            // writes neither.
            if (view->Width() > 0 || view->Height() > 0) {
                Json::Value size(Json::arrayValue);
                size.append(view->Width());
                size.append(view->Height());
                vv["size"] = std::move(size);
                Json::Value background(Json::arrayValue);
                // Turns the 0 to 1 colours into the 0 to 255 of the file: 0.2 becomes 51. They are
                // not rounded, so the reader's division gives the colour back.
                for (double c : {view->Background().x, view->Background().y, view->Background().z})
                    background.append(c * 255.0);
                vv["background"] = std::move(background);
            }
            Json::Value cam(Json::objectValue);
            Object& editor = view->EditorCamera();
            if (!(editor.GetMl() == Matrix()))
                cam["matrix"] = WriteValue(HostVariant(editor.GetMl()))["matrix"];
            cam["params"] = WriteParams(*editor.GetDataInstance());
            vv["camera"] = std::move(cam);
            list.append(std::move(vv));
        }
        dv["views"] = std::move(list);
    }

    Json::Value root(Json::objectValue);
    // The version the reader tests first; it stands beside the document, not inside it.
    root["kxd"] = kFormatVersion;
    root["document"] = std::move(dv);
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "  ";
    // Seventeen significant digits are enough to bring any double back exactly, so saving and
    // loading does not shift numbers.
    writer["precision"] = 17;
    return Json::writeString(writer, root) + "\n";
}

} // namespace

// The text is complete before a file is touched, so a plug-in that cannot write leaves the disk
// unchanged. The document gets its new path only after the rename has succeeded.
bool SaveDocumentFile(Document& document, const std::string& path, std::string& error)
{
    std::string text;
    if (!WriteDocumentText(document, text, error)) {
        error = path + ": " + error;
        return false;
    }
    // Beside the target and not in a temporary folder, so the rename stays within one folder and
    // does not have to copy between volumes.
    std::string temp = path + ".saving";
    {
        // The block ends the stream's life before the rename: some systems do not rename a file
        // that is still open. The flush is tested as well, because a full disk may show only
        // there.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out || !out.write(text.data(), std::streamsize(text.size())) || !out.flush()) {
            error = path + ": cannot be written";
            std::error_code ec;
            std::filesystem::remove(temp, ec);
            return false;
        }
    }
    std::error_code ec;
    // Replaces the old file in one step; up to here it is untouched.
    std::filesystem::rename(temp, path, ec);
    if (ec) {
        error = path + ": " + ec.message();
        // The message is taken before this call, which overwrites the same error code.
        std::filesystem::remove(temp, ec);
        return false;
    }
    document.SetFilePath(path);
    return true;
}

} // namespace kxhost
