// The JSON side of settings presets and the shortcuts file, free of widgets: parsing with the
// checks that keep a misfit file or member from throwing out of a slot, the value forms, and the
// writer with JsonCpp's stream-writer defaults.
#pragma once
#include <json/value.h>

#include <string>
#include <utility>
#include <vector>

namespace LWPreset {

// The value-control classes, found from an object name by containment in this order (the float
// slider before the integer slider).
enum class ControlClass { None, SliderF, Slider, ColorPicker, CheckBox, Dial, LineEdit, FileChooser, ComboBox, Curve };
ControlClass ClassOf(const std::string& objectName);
// "LWSliderF" and so on; empty for None.
const char* ClassName(ControlClass c);
// The object name with every occurrence of the class prefix ("LWSliderF_") removed.
std::string MemberName(const std::string& objectName, ControlClass c);

// Parses a preset; group is the member named groupKey (null when absent). False, with error
// set, when the text is not JSON or its top level is no object.
bool ParsePreset(const std::string& text, const std::string& groupKey, Json::Value& group, std::string& error);

// What a member must hold for a control of a class. Text also takes numbers and booleans (loading
// converts them); a string read at start must be a JSON string (strictText).
bool MemberFits(const Json::Value& member, ControlClass c, bool strictText);

struct Rgb {
    int r = 0, g = 0, b = 0;
};
// A fitting colour array's entries.
std::vector<Rgb> ReadColors(const Json::Value& member);
// The channel names of a curve member, channels 0 to 3.
extern const char* const kCurveChannels[4];
// A fitting curve channel's points (x, y), normalised, y up.
std::vector<std::pair<double, double>> ReadCurveChannel(const Json::Value& channel);

// JsonCpp's stream writer with its defaults (tab indentation, members in byte order).
std::string WriteJson(const Json::Value& root);

// The shortcuts file: an object of group objects of key strings. False, with error set, when the
// text is not JSON or holds another kind where an object belongs, or an array or object
// where a key's text belongs.
bool ParseShortcuts(const std::string& text, Json::Value& root, std::string& error);

} // namespace LWPreset
