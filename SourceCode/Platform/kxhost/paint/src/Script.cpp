// The host's script runner: steps read and checked whole, then run one by one on the active
// document through the same paths a user's actions take.
#include "kxhost/script.h"

#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/files.h"
#include "kxhost/kxd.h"
#include "kxhost/nodestest.h"
#include "kxhost/paint.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"

#include <json/json.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <variant>
#include <vector>

namespace kxhost {

namespace {

namespace fs = std::filesystem;

constexpr double kDefaultWaitSeconds = 120.0;
constexpr std::uintmax_t kMaxScriptBytes = 16u << 20;

struct CommandStep {
    Int32 id = 0;
};
struct SetStep {
    std::string uid;
    HostMarker marker;
    bool matrix = false; // else a parameter
    Int32 parameter = 0;
    HostVariant value;
};
struct WaitStep {
    double seconds = kDefaultWaitSeconds;
};
struct ScreenshotStep {
    std::string file;
};
struct PressStep {
    Int32 button = 0;
};
struct Step {
    std::string kind;
    std::variant<CommandStep, SetStep, WaitStep, ScreenshotStep, PressStep> what;
};

// A step that cannot run, with what is wrong; the runner names the file and the step.
struct StepError {
    int code;
    std::string message;
};

bool IsInt32(const Json::Value& v)
{
    return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

void CheckKeys(const Json::Value& v, std::initializer_list<const char*> allowed)
{
    for (const std::string& key : v.getMemberNames()) {
        bool known = false;
        for (const char* a : allowed)
            known = known || key == a;
        if (!known)
            throw StepError{SCRIPT_BAD, "unknown key \"" + key + "\""};
    }
}

Step ReadStep(const Json::Value& v)
{
    if (!v.isObject() || v.size() != 1)
        throw StepError{SCRIPT_BAD, "a step is an object with one key, its kind (command, set, wait or screenshot)"};
    Step step;
    step.kind = v.getMemberNames().front();
    const Json::Value& x = v[step.kind];
    if (step.kind == "command") {
        if (!IsInt32(x))
            throw StepError{SCRIPT_BAD, "expected a command id"};
        step.what = CommandStep{x.asInt()};
    } else if (step.kind == "set") {
        if (!x.isObject())
            throw StepError{SCRIPT_BAD, "expected {\"uid\", \"parameter\", \"value\"}"};
        CheckKeys(x, {"uid", "parameter", "value"});
        SetStep set;
        const Json::Value& uid = x["uid"];
        if (!uid.isString() || !ParseUid(uid.asString(), set.marker))
            throw StepError{SCRIPT_BAD, "\"uid\" needs an element's uid (hexadecimal digits, two a byte)"};
        set.uid = uid.asString();
        const Json::Value& parameter = x["parameter"];
        if (parameter.isString() && parameter.asString() == "matrix")
            set.matrix = true;
        else if (IsInt32(parameter))
            set.parameter = parameter.asInt();
        else
            throw StepError{SCRIPT_BAD, "\"parameter\" needs a parameter id or \"matrix\""};
        if (!x.isMember("value"))
            throw StepError{SCRIPT_BAD, "\"value\" is missing"};
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        std::string error;
        if (!ReadKxdValue(Json::writeString(writer, x["value"]), set.value, error))
            throw StepError{SCRIPT_BAD, "\"value\": " + error};
        if (set.matrix && set.value.GetType() != HostVariant::Type::Matrix)
            throw StepError{SCRIPT_BAD, "\"matrix\" takes a {\"matrix\": [12 numbers]} value"};
        step.what = std::move(set);
    } else if (step.kind == "wait") {
        if (!x.isObject())
            throw StepError{SCRIPT_BAD, "expected {} or {\"timeout\": seconds}"};
        CheckKeys(x, {"timeout"});
        WaitStep wait;
        if (x.isMember("timeout")) {
            const Json::Value& t = x["timeout"];
            if (!t.isNumeric() || !(t.asDouble() > 0.0) || !std::isfinite(t.asDouble()))
                throw StepError{SCRIPT_BAD, "\"timeout\" needs a positive number of seconds"};
            wait.seconds = t.asDouble();
        }
        step.what = wait;
    } else if (step.kind == "press") {
        if (!IsInt32(x))
            throw StepError{SCRIPT_BAD, "expected a button's parameter id"};
        step.what = PressStep{x.asInt()};
    } else if (step.kind == "screenshot") {
        if (!x.isString() || x.asString().empty())
            throw StepError{SCRIPT_BAD, "expected an image file name"};
        step.what = ScreenshotStep{x.asString()};
    } else {
        throw StepError{SCRIPT_BAD, "unknown step \"" + step.kind + "\" (command, set, press, wait or screenshot)"};
    }
    return step;
}

bool ReadScript(const std::string& file, std::vector<Step>& steps, std::string& where, std::string& error)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        error = "no such file";
        return false;
    }
    if (fs::file_size(file, ec) > kMaxScriptBytes || ec) {
        error = ec ? ec.message() : "larger than " + std::to_string(kMaxScriptBytes >> 20) + " MB";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    Json::CharReaderBuilder builder;
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    try {
        if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors)) {
            error = errors;
            while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
                error.pop_back();
            return false;
        }
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
    if (!root.isArray()) {
        error = "a script is a JSON array of steps";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        try {
            steps.push_back(ReadStep(root[i]));
        } catch (const StepError& e) {
            const Json::Value& v = root[i];
            where = "step " + std::to_string(i + 1);
            if (v.isObject() && v.size() == 1)
                where += " (" + v.getMemberNames().front() + ")";
            error = e.message;
            return false;
        }
    }
    return true;
}

// Whether the host is idle: no host thread runs and nothing waits for the main loop.
bool Idle(HostRuntime& host)
{
    kxtest::RunMainThreadJobs();
    return !host.ThreadsRunningSince(0) && host.UiModel().QueuedMessageCount() == 0 &&
           kxtest::PendingMainThreadJobs() == 0;
}

// Until the host has stayed idle while every open dialog's timer ran once: a timer that starts
// work (a pass, a posted event) makes the host busy again, and the wait goes on after it.
bool WaitUntilIdle(HostRuntime& host, double seconds)
{
    HostUi& ui = host.UiModel();
    bool counting = false;
    std::map<HostDialogHandle*, Int64> ticksAtIdle;
    return ui.RunMainLoopUntil(
        [&] {
            if (!Idle(host)) {
                counting = false;
                return false;
            }
            const std::vector<DialogState> dialogs = ui.OpenDialogs();
            if (!counting) {
                counting = true;
                ticksAtIdle.clear();
                for (const DialogState& d : dialogs)
                    if (d.timerMs > 0)
                        ticksAtIdle[d.handle] = d.timerTicks;
                return ticksAtIdle.empty();
            }
            bool ticked = true;
            for (const DialogState& d : dialogs) {
                if (d.timerMs <= 0)
                    continue;
                // A dialog that opened or set its timer meanwhile runs it once from now.
                auto [it, added] = ticksAtIdle.try_emplace(d.handle, d.timerTicks);
                if (added || d.timerTicks <= it->second)
                    ticked = false;
            }
            return ticked;
        },
        seconds);
}

// Until the host is idle and the shown window looks the same after one more idle round: a window
// may still repaint from a finished render (its own Qt timers) after the host went idle.
bool WaitUntilSettled(HostRuntime& host, double seconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    const auto left = [&] { return std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count(); };
    if (!WaitUntilIdle(host, seconds))
        return false;
    std::vector<UInt32> before, after;
    Int32 w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    if (!GrabShownWindowPixels(host, before, w0, h0))
        return true;
    while (left() > 0) {
        if (!WaitUntilIdle(host, left()))
            return false;
        GrabShownWindowPixels(host, after, w1, h1);
        if (w0 == w1 && h0 == h1 && before == after)
            return true;
        before.swap(after);
        w0 = w1;
        h0 = h1;
    }
    return false;
}

// The element with the uid in the active document, or null.
HostElement* FindElement(HostRuntime& host, const HostMarker& marker)
{
    return host.ActiveDocument().ResolveLink(HostLink(marker));
}

// The parameter as the element describes it (its data type in the id), else the bare id.
DescriptionId DescribedId(HostElement& element, Int32 parameter)
{
    ParameterDescription description;
    if (element.GetDescription(description))
        for (Int32 i = 0; i < description.GetCount(); ++i) {
            const DescriptionId& id = description.GetEntry(i).id;
            if (id.GetDepth() == 1 && id[0].id == parameter)
                return id;
        }
    return DescriptionId(parameter);
}

void RunSet(HostRuntime& host, const SetStep& set)
{
    HostElement* element = FindElement(host, set.marker);
    if (!element)
        throw StepError{SCRIPT_BAD, "the document has no element with the uid " + set.uid};
    if (set.matrix) {
        HostObject* object = element->ToObject();
        if (!object)
            throw StepError{SCRIPT_BAD, "the element " + set.uid + " is no object: it has no matrix"};
        WriteAttributeMatrix(*object, set.value.GetMatrix());
    } else if (AttributeGadget(set.parameter) != 0 && AttributesShow(element)) {
        // The open manager shows the parameter: it writes as the user's edit does (19, then 20).
        if (!AttributeSet(set.parameter, set.value))
            throw StepError{SCRIPT_BAD, "the element " + set.uid + " refused parameter " + std::to_string(set.parameter)};
    } else if (!WriteAttribute({element}, DescribedId(*element, set.parameter), set.value)) {
        throw StepError{SCRIPT_BAD, "the element " + set.uid + " refused parameter " + std::to_string(set.parameter)};
    }
    // The main loop takes the change (the open dialogs hear of it), then the host executes the
    // document, as its redraw after an edit does; the execution ends with the scene hooks' draw.
    host.UiModel().ProcessMessages();
    host.ActiveDocument().Evaluate(nullptr, true, true, true, 0);
}

void RunPress(HostRuntime& host, const PressStep& press)
{
    if (!AttributePress(press.button))
        throw StepError{SCRIPT_BAD, "the open attribute manager has no button " + std::to_string(press.button)};
    host.UiModel().ProcessMessages();
    host.ActiveDocument().Evaluate(nullptr, true, true, true, 0);
}

void RunScreenshot(HostRuntime& host, const ScreenshotStep& shot, const std::vector<fs::path>& inputs)
{
    std::error_code ec;
    for (const fs::path& input : inputs)
        if (fs::exists(shot.file, ec) && fs::equivalent(shot.file, input, ec))
            throw StepError{SCRIPT_NO_SCREENSHOT, shot.file + " is an input of the script: it is not written"};
    if (const fs::path folder = fs::path(shot.file).parent_path(); !folder.empty())
        fs::create_directories(folder, ec);
    std::string error;
    if (!GrabShownWindow(host, shot.file, error))
        throw StepError{SCRIPT_NO_SCREENSHOT, error};
}

} // namespace

bool ParseUid(const std::string& text, HostMarker& marker)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto r = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2)
            return false;
        bytes.push_back((unsigned char)value);
    }
    marker = HostMarker(std::move(bytes));
    return true;
}

int RunScript(HostRuntime& host, const std::string& file)
{
    std::vector<Step> steps;
    std::string where, error;
    if (!ReadScript(file, steps, where, error)) {
        std::cerr << "kxhost: " << file << ": " << (where.empty() ? "" : where + ": ") << error << "\n";
        return SCRIPT_BAD;
    }
    // What the script reads is never written over by its pictures.
    std::vector<fs::path> inputs{fs::path(file)};
    Document& document = host.ActiveDocument();
    if (!document.GetFileName().IsEmpty())
        inputs.push_back(fs::path(FsPath(document.GetPath())) / FsPath(document.GetFileName()));

    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        try {
            if (const auto* command = std::get_if<CommandStep>(&step.what)) {
                if (!host.CallCommand(command->id, 0))
                    throw StepError{SCRIPT_COMMAND_FAILED,
                                    "command " + std::to_string(command->id) + " failed or is unknown"};
            } else if (const auto* set = std::get_if<SetStep>(&step.what)) {
                RunSet(host, *set);
            } else if (const auto* wait = std::get_if<WaitStep>(&step.what)) {
                if (!WaitUntilSettled(host, wait->seconds)) {
                    std::ostringstream seconds;
                    seconds << wait->seconds;
                    throw StepError{SCRIPT_TIMED_OUT, "the host was still busy after " + seconds.str() + " s"};
                }
            } else if (const auto* press = std::get_if<PressStep>(&step.what)) {
                RunPress(host, *press);
            } else if (const auto* shot = std::get_if<ScreenshotStep>(&step.what)) {
                RunScreenshot(host, *shot, inputs);
            }
        } catch (const StepError& e) {
            std::cerr << "kxhost: " << file << ": step " << i + 1 << " (" << step.kind << "): " << e.message << "\n";
            return e.code;
        }
    }
    return SCRIPT_DONE;
}

} // namespace kxhost
