// Settings presets and the shortcuts file as a user may have edited them: the JSON step of both
// readers, with every member checked against every control class before its value is read.
#include "RenderView/LWPresetFile.h"

#include <json/value.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    using LWPreset::ControlClass;
    const ControlClass classes[] = {ControlClass::SliderF,  ControlClass::Slider,      ControlClass::ColorPicker,
                                    ControlClass::CheckBox, ControlClass::Dial,        ControlClass::LineEdit,
                                    ControlClass::FileChooser, ControlClass::ComboBox, ControlClass::Curve};
    // The same text is parsed once for each key, with a fresh group and error, so a refusal under
    // one key does not keep the others from being tried.
    for (const char* key : {"bloom", "colorControls", "renderInfo"}) {
        Json::Value group;
        std::string error;
        // jsoncpp lists member names only for an object or null, so a group of another kind is
        // passed over before getMemberNames is called.
        if (!LWPreset::ParsePreset(text, key, group, error) || !group.isObject())
            continue;
        for (const std::string& name : group.getMemberNames()) {
            const Json::Value& member = group[name];
            // One member may fit several classes, and it is then read once in the way of each
            // class, under the strict and the loose rule alike.
            for (const ControlClass c : classes) {
                for (const bool strict : {true, false}) {
                    if (!LWPreset::MemberFits(member, c, strict))
                        continue;
                    // What each control reads of a fitting member.
                    switch (c) {
                    // jsoncpp throws when a value cannot be converted, such as an array asked for
                    // as a number or a number too large for asInt. Nothing catches that here, so a
                    // member that MemberFits accepts without being readable ends the run.
                    case ControlClass::SliderF: (void)member.asFloat(); break;
                    case ControlClass::Slider:
                    case ControlClass::Dial: (void)member.asInt(); break;
                    case ControlClass::CheckBox: (void)member.asBool(); break;
                    case ControlClass::ColorPicker: (void)LWPreset::ReadColors(member); break;
                    case ControlClass::Curve:
                        // A curve need not hold all channels: the test for the member keeps
                        // ReadCurveChannel from being handed the null that jsoncpp returns for an
                        // absent name.
                        for (const char* channel : LWPreset::kCurveChannels)
                            if (member.isMember(channel))
                                (void)LWPreset::ReadCurveChannel(member[channel]);
                        break;
                    default: (void)member.asString(); break;
                    }
                }
            }
        }
        (void)LWPreset::WriteJson(group);
    }
    Json::Value shortcuts;
    std::string error;
    if (LWPreset::ParseShortcuts(text, shortcuts, error)) {
        // Accepted shortcuts must be two levels deep, groups that are objects and values that
        // convert to text, or jsoncpp throws uncaught in this loop.
        for (const std::string& group : shortcuts.getMemberNames())
            for (const std::string& name : shortcuts[group].getMemberNames())
                (void)shortcuts[group][name].asString();
    }
    return 0;
}
