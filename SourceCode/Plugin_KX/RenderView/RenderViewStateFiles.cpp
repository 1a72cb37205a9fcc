/*
 * Turns the RenderView's saved settings into plain records and back: JSON text for the window
 * state and the preferences, and a read path for the older binary stream. Each parser fills a
 * local record and hands it to the caller only after reading succeeds, so a failed parse leaves
 * the caller's record as it was. The JSON parsers go through ParseJson and the Get helpers, which
 * replace a missing or mistyped member with a default. The binary stream has no names to go by, so
 * ReadLegacy must take its fields in exact stream order.
 */
#include "RenderView/RenderViewStateFiles.h"

#include <QDataStream>
#include <QFile>
#include <QSaveFile>

#include <json/json.h>

#include <memory>
#include <sstream>

namespace {

// A syntax error comes back as false from the reader, while too deep nesting throws; both reach
// the caller as false. The message gathered in errors is dropped.
bool ParseJson(const std::string& text, Json::Value& root)
{
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
        return reader->parse(text.data(), text.data() + text.size(), &root, &errors);
    } catch (const Json::Exception&) {
        // Nesting beyond the reader's stack limit: the file is unusable like any other bad text.
        root = Json::Value();
        return false;
    }
}

std::string WriteJson(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    std::ostringstream out;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(root, &out);
    return out.str();
}

// A member of another kind than asked for counts as missing: JsonCpp's own conversions throw
// for those.
int32_t GetInt(const Json::Value& o, const char* key, int32_t fallback)
{
    // The const operator[] yields a null value for an absent key, but throws when o is neither an
    // object nor null, so callers test isObject first.
    const Json::Value& v = o[key];
    // The conversion test includes the range: 95.7 passes and is cut to 95, while 3000000000 does
    // not fit an int and gives the fallback. Booleans would convert to 0 or 1, so they are ruled
    // out separately.
    if (v.isNull() || !v.isConvertibleTo(Json::intValue) || v.isBool() || v.isString())
        return fallback;
    return v.asInt();
}

double GetDouble(const Json::Value& o, const char* key, double fallback)
{
    const Json::Value& v = o[key];
    if (v.isNull() || !v.isConvertibleTo(Json::realValue) || v.isBool() || v.isString())
        return fallback;
    return v.asDouble();
}

bool GetBool(const Json::Value& o, const char* key, bool fallback)
{
    const Json::Value& v = o[key];
    // Numbers are let through here, so 0 reads as false and 1 as true, but the text "true" gives
    // the fallback.
    if (v.isNull() || !v.isConvertibleTo(Json::booleanValue) || v.isString())
        return fallback;
    return v.asBool();
}

std::string GetString(const Json::Value& o, const char* key, const std::string& fallback)
{
    const Json::Value& v = o[key];
    // Numbers are not turned into text: a member holding 5 gives the fallback, although asString
    // would return "5".
    if (!v.isString())
        return fallback;
    return v.asString();
}

QString GetQString(const Json::Value& o, const char* key, const QString& fallback)
{
    const Json::Value& v = o[key];
    if (!v.isString())
        return fallback;
    return QString::fromStdString(v.asString());
}

std::optional<RenderViewColor3> GetColor(const Json::Value& o, const char* key)
{
    if (!o.isMember(key) || !o[key].isObject())
        return std::nullopt;
    const Json::Value& c = o[key];
    RenderViewColor3 color;
    // A component that is absent or not a number becomes 1, so {"r": 0.5} reads as (0.5, 1, 1)
    // instead of rejecting the colour.
    color.r = float(GetDouble(c, "r", 1.0));
    color.g = float(GetDouble(c, "g", 1.0));
    color.b = float(GetDouble(c, "b", 1.0));
    return color;
}

Json::Value ColorJson(const RenderViewColor3& c)
{
    Json::Value v(Json::objectValue);
    v["r"] = double(c.r);
    v["g"] = double(c.g);
    v["b"] = double(c.b);
    return v;
}

} // namespace

StateParse ParseStateJson(const std::string& text, RenderViewStateRecord& out)
{
    Json::Value root;
    // The order of these tests matters: isMember and operator[] throw on an array or a plain
    // value, so isObject must come first at each level.
    if (!ParseJson(text, root) || !root.isObject() || !root.isMember("state") || !root["state"].isObject())
        return StateParse::Failed;
    const Json::Value& s = root["state"];
    // Only absence fails here. A stateVersion of the wrong kind, such as "1" in quotes, reads as 0
    // below and ends as Accepted.
    if (!s.isMember("stateVersion"))
        return StateParse::Failed;
    RenderViewStateRecord r;
    r.stateVersion = GetInt(s, "stateVersion", 0);
    if (r.stateVersion <= 0) {
        out = r;
        return StateParse::Accepted;
    }
    // The fallbacks from here on repeat the initialisers of RenderViewStateRecord. Change both
    // together, or a missing key and a fresh record will disagree.
    r.channelFilter = GetInt(s, "channelFilter", 0);
    r.exrTiled = GetBool(s, "exrIsTiled", false);
    r.exrCompression = GetString(s, "exrCompression", "zips");
    r.tiffTiled = GetBool(s, "tiffIsTiled", false);
    r.tiffCompression = GetString(s, "tiffCompression", "lzw");
    r.jpegQuality = GetInt(s, "jpegQuality", 95);
    r.exrAutocrop = GetBool(s, "exrAutocrop", false);
    r.scaleMode = GetInt(s, "scaleMode", 0);
    r.fixedScale = GetDouble(s, "fixedScale", 100.0);
    r.undersampling = GetInt(s, "undersampling", 0);
    r.hdrColorMgmt = GetBool(s, "hdrColorMgmt", false);
    r.hdrPhotoExpo = GetBool(s, "hdrPhotoExpo", true);
    r.hdrBfs = GetBool(s, "hdrBfs", true);
    r.ldrColorMgmt = GetBool(s, "ldrColorMgmt", true);
    r.ldrPhotoExpo = GetBool(s, "ldrPhotoExpo", true);
    r.ldrBfs = GetBool(s, "ldrBfs", true);
    if (s["lastLocations"].isArray()) {
        const Json::Value& a = s["lastLocations"];
        // A non-string element still takes a place, as an empty string, so that later ones keep
        // their index: ["a", 5, "c"] gives "a", "", "c".
        for (Json::ArrayIndex i = 0; i < a.size() && i < 6; ++i)
            r.lastLocations.push_back(a[i].isString() ? QString::fromStdString(a[i].asString()) : QString());
    }
    r.notesHorizontalAlignment = GetInt(s, "notesHorizontalAlignment", 0);
    r.notesVerticalAlignment = GetInt(s, "notesVerticalAlignment", 1);
    r.notesFormat = GetQString(s, "notesFormat", r.notesFormat);
    r.pixelSamplerRegion = GetBool(s, "pixelSamplerRegion", true);
    r.iprTextureReload = GetBool(s, "iprTextureReload", true);
    r.snapshotDir = GetQString(s, "snapshotDir", QString());
    out = r;
    return StateParse::Loaded;
}

// The keys must match those ParseStateJson reads; a misspelt one would not fail, but silently load
// as the default.
std::string WriteStateJson(const RenderViewStateRecord& r)
{
    Json::Value s(Json::objectValue);
    // Written as 1 whatever r.stateVersion holds, because ParseStateJson skips the other members
    // of a state whose version is not above 0.
    s["stateVersion"] = 1;
    s["channelFilter"] = r.channelFilter;
    s["exrIsTiled"] = r.exrTiled;
    s["exrCompression"] = r.exrCompression;
    s["tiffIsTiled"] = r.tiffTiled;
    s["tiffCompression"] = r.tiffCompression;
    s["jpegQuality"] = r.jpegQuality;
    s["exrAutocrop"] = r.exrAutocrop;
    s["scaleMode"] = r.scaleMode;
    s["fixedScale"] = r.fixedScale;
    s["undersampling"] = r.undersampling;
    s["hdrColorMgmt"] = r.hdrColorMgmt;
    s["hdrPhotoExpo"] = r.hdrPhotoExpo;
    s["hdrBfs"] = r.hdrBfs;
    s["ldrColorMgmt"] = r.ldrColorMgmt;
    s["ldrPhotoExpo"] = r.ldrPhotoExpo;
    s["ldrBfs"] = r.ldrBfs;
    Json::Value locations(Json::arrayValue);
    for (const QString& l : r.lastLocations)
        locations.append(l.toStdString());
    s["lastLocations"] = locations;
    s["notesHorizontalAlignment"] = r.notesHorizontalAlignment;
    s["notesVerticalAlignment"] = r.notesVerticalAlignment;
    s["notesFormat"] = r.notesFormat.toStdString();
    s["pixelSamplerRegion"] = r.pixelSamplerRegion;
    s["iprTextureReload"] = r.iprTextureReload;
    s["snapshotDir"] = r.snapshotDir.toStdString();
    Json::Value root(Json::objectValue);
    root["state"] = s;
    return WriteJson(root);
}

namespace {

// Reads the legacy fields with the stream checked after each one.
class LegacyReader {
public:
    // The reader keeps a reference to bytes, so the array must outlive it.
    explicit LegacyReader(const QByteArray& bytes) : m_bytes(bytes), m_in(bytes) {}
    // QDataStream holds on to its first error until reset, so after one failed read this stays
    // false for the later ones too.
    bool Ok() const { return m_in.status() == QDataStream::Ok; }
    qint64 Left() const { return m_bytes.size() - m_in.device()->pos(); }
    bool Int(int32_t& v)
    {
        qint32 x = 0;
        m_in >> x;
        v = x;
        return Ok();
    }
    // Takes one byte from the stream, whereas some older flags are stored as 4-byte integers and
    // must be read with Int.
    bool Bool(bool& v)
    {
        m_in >> v;
        return Ok();
    }
    // Floats and doubles are both written as 8-byte doubles at the default precision.
    bool Double(double& v)
    {
        m_in >> v;
        return Ok();
    }
    bool String(QString& v)
    {
        m_in >> v;
        return Ok();
    }
    // Reads a length-prefixed block and drops it, just to bring the stream to the next field.
    bool Bytes()
    {
        QByteArray b;
        m_in >> b;
        return Ok();
    }
    bool Color(RenderViewColor3& c)
    {
        // Read into locals first, so c changes only when all three components were there.
        double r = 0, g = 0, b = 0;
        if (!Double(r) || !Double(g) || !Double(b))
            return false;
        c = {float(r), float(g), float(b)};
        return true;
    }

private:
    const QByteArray& m_bytes;
    QDataStream m_in;
};

// Walks the field groups in stream order, each guarded by the versions that carry it. Groups no
// longer wanted must still be read, since skipping one would shift every field after it. Version
// 17, for example, holds the header, channel filter, snapshot folder, file options, locations,
// notes and pixelSamplerRegion; version 18 adds iprTextureReload.
bool ReadLegacy(LegacyReader& in, RenderViewLegacyState& s)
{
    int32_t magic = 0, version = 0;
    double ignored = 0;
    // The version is bounded before any group is read, because a newer layout could not be
    // followed. The double after it is read only to move on.
    if (!in.Int(magic) || !in.Int(version) || magic != 255 || version > 18 || !in.Double(ignored))
        return false;
    s.version = version;
    int32_t i = 0;
    QString text;
    if (version >= 1 && version <= 11) {
        if (!in.Double(ignored) || !in.Int(i) || !in.String(text) || !in.String(text) || !in.String(text))
            return false;
        // text was overwritten by each of the three reads above, so it now holds the last string.
        // Versions 9 to 11 still carry it, but it is dropped.
        if (version < 9)
            s.lutFile = text;
    }
    if (version >= 1 && !in.Int(s.channelFilter))
        return false;
    if (version >= 2) {
        if (!in.String(text))
            return false;
        s.snapshotDir = text;
    }
    // Version 3 alone has this group, and none of it is kept.
    if (version == 3 && (!in.Int(i) || !in.Bytes() || !in.Int(i) || !in.Bytes() || !in.Int(i) || !in.Int(i)))
        return false;
    if (version >= 4) {
        // These flags are 4-byte integers in the stream, so they go through temporaries and any
        // non-zero value counts as true.
        int32_t exrTiled = 0, tiffTiled = 0, autocrop = 0;
        if (!in.Int(exrTiled) || !in.String(s.exrCompression) || !in.Int(tiffTiled) ||
            !in.String(s.tiffCompression) || !in.Int(s.jpegQuality))
            return false;
        s.exrTiled = exrTiled != 0;
        s.tiffTiled = tiffTiled != 0;
        s.hasFileOptions = true;
        if (!in.Int(autocrop) || !in.Int(s.scaleMode) || !in.Double(s.fixedScale) || !in.Int(s.undersampling))
            return false;
        s.exrAutocrop = autocrop != 0;
    }
    if (version >= 5) {
        int32_t count = 0;
        // Every string takes at least its 4-byte length.
        if (!in.Int(count) || count < 0 || qint64(count) * 4 > in.Left())
            return false;
        for (int32_t k = 0; k < count; ++k) {
            if (!in.String(text))
                return false;
            // Strings past the sixth are dropped but still read, which keeps the notes that follow
            // in step.
            if (k < 6)
                s.lastLocations.push_back(text);
        }
    }
    if (version >= 6) {
        if (!in.Int(s.notesH) || !in.Int(s.notesV) || !in.String(s.notesFormat))
            return false;
        s.hasNotes = true;
    }
    // Versions 7 to 16 carry settings that RenderViewPreferences also has; from 17 on the stream
    // goes without them.
    const bool moved = version >= 7 && version <= 16;
    bool b = false;
    RenderViewColor3 color;
    if (moved) {
        if (!in.Bool(b) || !in.Color(color))
            return false;
        s.autoLoadSnapshots = b;
        s.abSliderColor = color;
    }
    if (version >= 8 && version <= 11) {
        RenderViewLegacyState::OldControls c;
        int32_t curves = 0;
        // Each curve needs at least the 4 bytes of its point count, which bounds the number of
        // curves.
        if (!in.Bool(c.colorControls) || !in.Double(c.exposure) || !in.Double(c.contrast) || !in.Int(curves) ||
            curves < 0 || qint64(curves) * 4 > in.Left())
            return false;
        for (int32_t k = 0; k < curves; ++k) {
            int32_t points = 0;
            // A point is two 8-byte doubles, so 2 points need 32 bytes to be left.
            if (!in.Int(points) || points < 0 || qint64(points) * 16 > in.Left())
                return false;
            std::vector<std::pair<double, double>> curve;
            for (int32_t p = 0; p < points; ++p) {
                double x = 0, y = 0;
                if (!in.Double(x) || !in.Double(y))
                    return false;
                curve.emplace_back(x, y);
            }
            c.curves.push_back(std::move(curve));
        }
        if (!in.Bool(c.lutOn) || !in.Bool(c.logBeforeLut) || !in.Bool(c.cmBeforeLut) || !in.Double(c.lutStrength))
            return false;
        // Versions 9 to 11 hold the same group, but only version 8 gets its values into the
        // record.
        if (version < 9)
            s.oldControls = c;
    }
    if (version >= 9 && version <= 16) {
        // Both flags are read before either optional is set, so the pair is filled together.
        bool exr = false;
        if (!in.Bool(b) || !in.Bool(exr))
            return false;
        s.useSnapshotPostFx = b;
        s.saveSnapshotsAsExr = exr;
    }
    if (version >= 10) {
        if (!in.Bool(b))
            return false;
        s.pixelSamplerRegion = b;
    }
    if (version >= 11 && version <= 16) {
        if (!in.Bool(b))
            return false;
        s.saveSnapshotsAsTemp = b;
    }
    if (version >= 13 && version <= 16) {
        if (!in.Bool(b) || !in.Color(color))
            return false;
        s.displayRegionPivots = b;
        s.regionColor = color;
    }
    if (version >= 14 && version <= 16) {
        if (!in.Bool(b))
            return false;
        s.clickToFocusOverlay = b;
    }
    if (version >= 15 && version <= 16) {
        bool mat = false;
        if (!in.Bool(b) || !in.Bool(mat))
            return false;
        s.selObjIdOverlay = b;
        s.selMatIdOverlay = mat;
    }
    if (version == 16) {
        int32_t rate = 0;
        if (!in.Bool(b) || !in.Int(rate))
            return false;
        s.zoomSnap = b;
        s.zoomSnapRate = rate;
    }
    if (version >= 18) {
        if (!in.Bool(b))
            return false;
        s.iprTextureReload = b;
    }
    return true;
}

} // namespace

bool ParseLegacyState(const QByteArray& bytes, RenderViewLegacyState& out)
{
    if (bytes.isEmpty())
        return false;
    // Parsing goes into a local record because ReadLegacy may fail after filling some of the
    // fields.
    LegacyReader in(bytes);
    RenderViewLegacyState s;
    if (!ReadLegacy(in, s))
        return false;
    out = std::move(s);
    return true;
}

bool ParsePreferencesJson(const std::string& text, RenderViewPreferences& out)
{
    Json::Value root;
    // On this non-const root, operator[] inserts a null member when the key is absent; that fails
    // isObject and root is discarded.
    if (!ParseJson(text, root) || !root.isObject() || !root["Preferences"].isObject())
        return false;
    const Json::Value& p = root["Preferences"];
    RenderViewPreferences r;
    // Unlike stateVersion, this value does not decide whether the rest is read: a missing version
    // gives -1 and the other members are still taken.
    r.preferenceVersion = GetInt(p, "preferenceVersion", -1);
    r.saveSnapshotsAsTemp = GetBool(p, "saveSnapshotsAsTemp", false);
    r.autoLoadSnapshots = GetBool(p, "autoLoadSnapshots", false);
    r.useSnapshotPostFX = GetBool(p, "useSnapshotPostFX", true);
    r.saveSnapshotsAsEXR = GetBool(p, "saveSnapshotsAsEXR", false);
    r.abSliderColor = GetColor(p, "abSliderColor");
    r.snapshotLayout = GetInt(p, "snapshotLayout", 0);
    r.displayRegionPivots = GetBool(p, "displayRegionPivots", true);
    r.regionColor = GetColor(p, "regionColor");
    r.clickToFocusOverlay = GetBool(p, "clickToFocusOverlay", true);
    r.selObjIDOverlay = GetBool(p, "selObjIDOverlay", true);
    r.selMatIDOverlay = GetBool(p, "selMatIDOverlay", true);
    r.zoomSnap = GetBool(p, "zoomSnap", false);
    r.zoomSnapRate = GetInt(p, "zoomSnapRate", 5);
    out = r;
    return true;
}

std::string WritePreferencesJson(const RenderViewPreferences& r)
{
    Json::Value p(Json::objectValue);
    p["preferenceVersion"] = 1;
    p["saveSnapshotsAsTemp"] = r.saveSnapshotsAsTemp;
    p["autoLoadSnapshots"] = r.autoLoadSnapshots;
    p["useSnapshotPostFX"] = r.useSnapshotPostFX;
    p["saveSnapshotsAsEXR"] = r.saveSnapshotsAsEXR;
    // An unset colour is written as the default (1, 1, 1), so once saved and read again the
    // optional holds a value.
    p["abSliderColor"] = ColorJson(r.abSliderColor.value_or(RenderViewColor3()));
    p["snapshotLayout"] = r.snapshotLayout;
    p["displayRegionPivots"] = r.displayRegionPivots;
    p["regionColor"] = ColorJson(r.regionColor.value_or(RenderViewColor3()));
    p["clickToFocusOverlay"] = r.clickToFocusOverlay;
    p["selObjIDOverlay"] = r.selObjIDOverlay;
    p["selMatIDOverlay"] = r.selMatIDOverlay;
    p["zoomSnap"] = r.zoomSnap;
    // With the key left out, ParsePreferencesJson fills in its default of 5.
    if (r.zoomSnapRate != -1)
        p["zoomSnapRate"] = r.zoomSnapRate;
    Json::Value root(Json::objectValue);
    root["Preferences"] = p;
    return WriteJson(root);
}

bool WriteFileReplacing(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A short or failed write must not reach commit, which would put the incomplete file in place
    // of the old one.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
