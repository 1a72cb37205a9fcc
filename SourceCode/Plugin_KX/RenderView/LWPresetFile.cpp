/*
 * Turns preset and shortcut text into checked JSON values and back. An object name gives the
 * control's class through ClassOf and its JSON key through MemberName. ParsePreset picks out one
 * group, MemberFits tests a member against the class, and only then may ReadColors or
 * ReadCurveChannel convert it, since they check nothing themselves. Misfit input is reported by a
 * false result, with a message from the two parsing functions.
 */
#include "RenderView/LWPresetFile.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <cmath>
#include <memory>
#include <sstream>

namespace LWPreset {

namespace {

struct ClassEntry {
    ControlClass c;
    const char* name;
};
// Searched from the top, and the first name contained in the object name wins. "LWSliderF_Gain"
// also contains "LWSlider", so with those two entries swapped it would be taken for an integer
// slider.
constexpr ClassEntry kClasses[] = {
    {ControlClass::SliderF, "LWSliderF"},     {ControlClass::Slider, "LWSlider"},
    {ControlClass::ColorPicker, "LWColorPicker"}, {ControlClass::CheckBox, "LWCheckBox"},
    {ControlClass::Dial, "LWDial"},           {ControlClass::LineEdit, "LWLineEdit"},
    {ControlClass::FileChooser, "LWFileChooser"}, {ControlClass::ComboBox, "LWComboBox"},
    {ControlClass::Curve, "LWCurveWidget"},
};

bool Parse(const std::string& text, Json::Value& root, std::string& error)
{
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Clears what the caller's value held before, so old members cannot mix with the new text.
    root = Json::Value();
    try {
        if (reader->parse(text.data(), text.data() + text.size(), &root, &errors))
            return true;
    } catch (const Json::Exception&) {
        // Nesting beyond the reader's stack limit.
        root = Json::Value();
    }
    // The reader's detailed message is dropped; syntax errors and excessive nesting both give this
    // one text.
    error = "not valid JSON";
    return false;
}

bool IsInt(const Json::Value& v)
{
    // isConvertibleTo alone would let null and booleans through, hence isNumeric first. 2.7 fits
    // and is later read as 2; 3000000000 exceeds int and is refused here, where asInt would throw.
    return v.isNumeric() && v.isConvertibleTo(Json::intValue) && std::isfinite(v.asDouble());
}

bool IsReal(const Json::Value& v)
{
    return v.isNumeric() && std::isfinite(v.asDouble());
}

} // namespace

const char* const kCurveChannels[4] = {"Red", "Green", "Blue", "RGB"};

ControlClass ClassOf(const std::string& objectName)
{
    for (const ClassEntry& e : kClasses) {
        if (objectName.find(e.name) != std::string::npos)
            return e.c;
    }
    return ControlClass::None;
}

const char* ClassName(ControlClass c)
{
    for (const ClassEntry& e : kClasses) {
        if (e.c == c)
            return e.name;
    }
    return "";
}

std::string MemberName(const std::string& objectName, ControlClass c)
{
    const std::string prefix = std::string(ClassName(c)) + "_";
    std::string name = objectName;
    // For None the prefix is a bare "_", and removing it would strip each underscore from the
    // name.
    if (prefix.size() == 1)
        return name;
    // The search resumes at the erased position, as the rest has moved up:
    // "LWSlider_Fog_LWSlider_Density" becomes "Fog_LWSlider_Density", then "Fog_Density".
    for (size_t at = name.find(prefix); at != std::string::npos; at = name.find(prefix, at))
        name.erase(at, prefix.size());
    return name;
}

bool ParsePreset(const std::string& text, const std::string& groupKey, Json::Value& group, std::string& error)
{
    Json::Value root;
    group = Json::Value();
    if (!Parse(text, root, error))
        return false;
    // Must come before isMember, which JsonCpp allows only on an object or null.
    if (!root.isObject()) {
        error = "the top level is no object";
        return false;
    }
    if (root.isMember(groupKey))
        group = root[groupKey];
    return true;
}

bool MemberFits(const Json::Value& member, ControlClass c, bool strictText)
{
    switch (c) {
    case ControlClass::SliderF:
        return IsReal(member);
    case ControlClass::Slider:
    case ControlClass::Dial:
        return IsInt(member);
    case ControlClass::CheckBox:
        return member.isBool() || IsReal(member);
    case ControlClass::LineEdit:
    case ControlClass::FileChooser:
    case ControlClass::ComboBox:
        // With strictText off, 5 and true pass as text; null, arrays and objects are refused
        // either way.
        return member.isString() || (!strictText && (member.isBool() || IsReal(member)));
    case ControlClass::ColorPicker:
        if (!member.isArray())
            return false;
        // An empty array fits. Looking up an absent key in a const value yields null, which IsInt
        // refuses, so an entry without "g" fails the whole member.
        for (const Json::Value& e : member) {
            if (!e.isObject() || !IsInt(e["r"]) || !IsInt(e["g"]) || !IsInt(e["b"]))
                return false;
        }
        return true;
    case ControlClass::Curve:
        if (!member.isObject())
            return false;
        for (const char* channel : kCurveChannels) {
            // Channels are optional, so an empty object fits; one bad point in a present channel
            // refuses the whole curve.
            if (!member.isMember(channel))
                continue;
            const Json::Value& points = member[channel];
            if (!points.isArray())
                return false;
            for (const Json::Value& p : points) {
                if (!p.isObject() || !IsReal(p["x"]) || !IsReal(p["y"]))
                    return false;
            }
        }
        return true;
    case ControlClass::None:
        break;
    }
    return false;
}

std::vector<Rgb> ReadColors(const Json::Value& member)
{
    std::vector<Rgb> colors;
    // Expects a member that passed MemberFits; asInt throws on values it cannot convert.
    for (const Json::Value& e : member)
        colors.push_back(Rgb{e["r"].asInt(), e["g"].asInt(), e["b"].asInt()});
    return colors;
}

std::vector<std::pair<double, double>> ReadCurveChannel(const Json::Value& channel)
{
    std::vector<std::pair<double, double>> points;
    for (const Json::Value& p : channel)
        points.emplace_back(p["x"].asDouble(), p["y"].asDouble());
    return points;
}

std::string WriteJson(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    const std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    std::ostringstream out;
    writer->write(root, &out);
    return out.str();
}

bool ParseShortcuts(const std::string& text, Json::Value& root, std::string& error)
{
    if (!Parse(text, root, error))
        return false;
    if (!root.isObject()) {
        error = "the top level is no object";
        return false;
    }
    // Stops at the first misfit. The root keeps the parsed content even then, so callers must go
    // by the result.
    for (const std::string& group : root.getMemberNames()) {
        const Json::Value& members = root[group];
        if (!members.isObject()) {
            error = "group \"" + group + "\" is no object";
            return false;
        }
        for (const std::string& name : members.getMemberNames()) {
            // Numbers, booleans and null read as JsonCpp's text of them.
            if (members[name].isArray() || members[name].isObject()) {
                error = "\"" + group + "\"/\"" + name + "\" is no string";
                return false;
            }
        }
    }
    return true;
}

} // namespace LWPreset
