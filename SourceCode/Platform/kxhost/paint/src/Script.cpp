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

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <variant>
#include <vector>

namespace kxhost {

namespace {

namespace fs = std::filesystem;

// A wait's seconds are the longest stretch without progress (see RunWhileWorking); the wait
// never lasts more than this many times that in all.
constexpr double kDefaultWaitSeconds = 120.0;
// With the default of 120 seconds, RunWhileWorking gives up after 1200 seconds even if the host
// still makes progress.
constexpr double kWaitLimitFactor = 10.0;
// 16 MB, compared with the file's size before its text is read into memory.
constexpr std::uintmax_t kMaxScriptBytes = 16u << 20;

// The step types hold checked arguments and do no work themselves. ReadStep fills one from JSON,
// and RunScript picks the matching action by the type held in Step::what, so a new kind of step
// needs a type here, a branch in ReadStep and one in RunScript.
struct CommandStep {
    Int32 id = 0;
};
// Writes one value to the element with this uid. The marker is the parsed form used for the
// lookup; the text is kept for error messages. With matrix set, parameter stays 0 and goes unused.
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
// A click on a gadget, or with hasValue the setting of its value. A value given as text goes to
// entryText and leaves value unset until RunClick has looked up the entry's id.
struct ClickStep {
    Int32 gadget = 0;
    Int32 parameter = 0;    // the gadget is in the GUI of this parameter of the open attribute manager
    // Tells a plain click from setting a value such as false or 0.
    bool hasValue = false;
    HostVariant value;      // a number or a bool
    std::string entryText;  // a combo box entry by its text
};
struct MenuStep {
    Int32 id = 0;
};
// A drag with the mouse button held from one point to another inside a user area, in the area's
// own coordinates unless fractions is set.
struct DragScriptStep {
    Int32 gadget = 0;
    double from[2] = {0, 0}, to[2] = {0, 0};
    bool fractions = false; // from and to in fractions of the user area's size
    Int32 qualifiers = 0;
    bool cancel = false;
};
struct WheelStep {
    Int32 gadget = 0;
    Int32 value = 0;
};
// A type of its own although it holds the same field as ScreenshotStep: RunScript tells the two
// apart by type.
struct ViewShotStep {
    std::string file;
};
// Calls one entry of a command's menu, by id or by label. A label leaves entry at 0 until
// RunMenuCommand finds its id.
struct MenuCommandStep {
    Int32 command = 0;
    Int32 entry = 0;
    std::string entryText; // an entry by its label (markers left out)
};
// The kind is the JSON key as written and serves for messages; what decides the action.
struct Step {
    std::string kind;
    std::variant<CommandStep, SetStep, WaitStep, ScreenshotStep, PressStep, ClickStep, MenuStep, DragScriptStep,
                 WheelStep, ViewShotStep, MenuCommandStep>
        what;
};

// A step that cannot run, with what is wrong; the runner names the file and the step.
struct StepError {
    int code;
    std::string message;
};

// The type is tested first because jsoncpp's isInt also accepts a real number without a fraction:
// 5.0 is refused here, and so is 3000000000, which does not fit 32 bits.
bool IsInt32(const Json::Value& v)
{
    return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

// Refuses unknown keys, so that a misspelt option such as "timout" stops the script instead of
// being silently ignored.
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

// Turns one JSON object into a typed step, or throws a StepError with SCRIPT_BAD. It looks at the
// JSON alone; whether an element, gadget or command exists is found out when the step runs. For
// example, {"wait": {"timeout": 5}} gives a WaitStep with 5 seconds.
Step ReadStep(const Json::Value& v)
{
    if (!v.isObject() || v.size() != 1)
        throw StepError{SCRIPT_BAD, "a step is an object with one key, its kind (command, set, press, wait, "
                                    "screenshot, click, menu, drag or wheel)"};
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
        // ParseUid fills set.marker as a side effect of the check, so the marker is ready when
        // this test passes.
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
        // The value is written back to compact JSON text because ReadKxdValue takes text; a step's
        // values therefore have the same form as that reader's.
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        std::string error;
        if (!ReadKxdValue(Json::writeString(writer, x["value"]), set.value, error))
            throw StepError{SCRIPT_BAD, "\"value\": " + error};
        // Checked here so that RunSet can call GetMatrix without looking at the type again.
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
            // Written as a negated comparison so that NaN fails as well; the test for finite
            // numbers then refuses infinity.
            if (!t.isNumeric() || !(t.asDouble() > 0.0) || !std::isfinite(t.asDouble()))
                throw StepError{SCRIPT_BAD, "\"timeout\" needs a positive number of seconds"};
            wait.seconds = t.asDouble();
        }
        step.what = wait;
    } else if (step.kind == "press") {
        if (!IsInt32(x))
            throw StepError{SCRIPT_BAD, "expected a button's parameter id"};
        step.what = PressStep{x.asInt()};
    } else if (step.kind == "click") {
        if (!x.isObject() || !IsInt32(x["gadget"]))
            throw StepError{SCRIPT_BAD, "expected {\"gadget\": ID} with an optional \"value\""};
        CheckKeys(x, {"gadget", "value", "parameter"});
        ClickStep click;
        click.gadget = x["gadget"].asInt();
        if (x.isMember("parameter")) {
            if (!IsInt32(x["parameter"]))
                throw StepError{SCRIPT_BAD, "\"parameter\" needs a parameter id"};
            click.parameter = x["parameter"].asInt();
        }
        if (x.isMember("value")) {
            // The order of the tests matters: isDouble also accepts integers, so IsInt32 comes
            // before it. 3 becomes an Int32 value and 3.5 a double; an integer too large for 32
            // bits ends up as a double.
            const Json::Value& v = x["value"];
            click.hasValue = true;
            if (v.isBool())
                click.value = HostVariant(v.asBool());
            else if (IsInt32(v))
                click.value = HostVariant(Int32(v.asInt()));
            else if (v.isDouble())
                click.value = HostVariant(v.asDouble());
            else if (v.isString())
                click.entryText = v.asString();
            else
                throw StepError{SCRIPT_BAD, "\"value\" is a bool, a number or a combo box entry's text"};
        }
        step.what = click;
    } else if (step.kind == "menu") {
        if (!IsInt32(x))
            throw StepError{SCRIPT_BAD, "expected a menu item id"};
        step.what = MenuStep{x.asInt()};
    } else if (step.kind == "drag") {
        if (!x.isObject() || !IsInt32(x["gadget"]))
            throw StepError{SCRIPT_BAD, "expected {\"gadget\", \"from\", \"to\"}"};
        CheckKeys(x, {"gadget", "from", "to", "fractions", "qualifiers", "cancel"});
        DragScriptStep drag;
        drag.gadget = x["gadget"].asInt();
        // Both points are required and take the same form, so one loop checks them and writes to
        // the matching array.
        for (const char* key : {"from", "to"}) {
            const Json::Value& p = x[key];
            if (!p.isArray() || p.size() != 2 || !p[0].isNumeric() || !p[1].isNumeric())
                throw StepError{SCRIPT_BAD, std::string("\"") + key + "\" needs [x, y]"};
            double* out = std::string(key) == "from" ? drag.from : drag.to;
            out[0] = p[0].asDouble();
            out[1] = p[1].asDouble();
        }
        drag.fractions = x.get("fractions", false).asBool();
        if (x.isMember("qualifiers") && !IsInt32(x["qualifiers"]))
            throw StepError{SCRIPT_BAD, "\"qualifiers\" needs the qualifier bits (1 Shift)"};
        drag.qualifiers = x.get("qualifiers", 0).asInt();
        drag.cancel = x.get("cancel", false).asBool();
        step.what = drag;
    } else if (step.kind == "wheel") {
        // The value is passed on as it stands; at 120 a notch, two notches are 240, and the sign
        // gives the direction.
        if (!x.isObject() || !IsInt32(x["gadget"]) || !IsInt32(x["value"]))
            throw StepError{SCRIPT_BAD, "expected {\"gadget\": ID, \"value\": 120 a notch}"};
        CheckKeys(x, {"gadget", "value"});
        step.what = WheelStep{x["gadget"].asInt(), x["value"].asInt()};
    } else if (step.kind == "screenshot") {
        if (!x.isString() || x.asString().empty())
            throw StepError{SCRIPT_BAD, "expected an image file name"};
        step.what = ScreenshotStep{x.asString()};
    } else if (step.kind == "view-shot") {
        if (!x.isString() || x.asString().empty())
            throw StepError{SCRIPT_BAD, "expected an image file name"};
        step.what = ViewShotStep{x.asString()};
    } else if (step.kind == "menu-command") {
        // An entry is told apart by its JSON type: a number is an id, a string a label, so "12" in
        // quotes is looked up as a label.
        if (!x.isObject() || !IsInt32(x["command"]) || !(IsInt32(x["entry"]) || x["entry"].isString()))
            throw StepError{SCRIPT_BAD, "expected {\"command\": ID, \"entry\": ID or label}"};
        CheckKeys(x, {"command", "entry"});
        MenuCommandStep mc;
        mc.command = x["command"].asInt();
        if (x["entry"].isString())
            mc.entryText = x["entry"].asString();
        else
            mc.entry = x["entry"].asInt();
        step.what = mc;
    } else {
        throw StepError{SCRIPT_BAD, "unknown step \"" + step.kind +
                                        "\" (command, set, press, wait, screenshot, view-shot, menu-command, click, menu, drag or wheel)"};
    }
    return step;
}

// Reads and checks the whole file before RunScript runs its first step, so a mistake in the last
// step leaves the document untouched. On failure error holds the reason, and where names the step,
// or stays empty when the fault concerns the file as a whole.
bool ReadScript(const std::string& file, std::vector<Step>& steps, std::string& where, std::string& error)
{
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) {
        error = "no such file";
        return false;
    }
    // On failure file_size returns the largest possible value, so the first test is already true
    // then; the error code decides which message is given.
    if (fs::file_size(file, ec) > kMaxScriptBytes || ec) {
        error = ec ? ec.message() : "larger than " + std::to_string(kMaxScriptBytes >> 20) + " MB";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const std::string content = text.str();
    Json::CharReaderBuilder builder;
    // Strict mode takes plain JSON: comments, duplicate keys and text after the array are errors.
    Json::CharReaderBuilder::strictMode(&builder.settings_);
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    // jsoncpp reports most errors through its return value but throws when values are nested too
    // deep.
    try {
        if (!reader->parse(content.data(), content.data() + content.size(), &root, &errors)) {
            error = errors;
            // jsoncpp ends its messages with a line break, which would split the runner's one-line
            // report.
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
            // The kind is added when the step has exactly one key, giving for example "step 3
            // (click)"; steps are counted from 1 in messages.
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
    // Work handed to the main thread is run first, so that the tests below see what it started.
    kxtest::RunMainThreadJobs();
    return !host.ThreadsRunningSince(0) && host.UiModel().QueuedMessageCount() == 0 &&
           kxtest::PendingMainThreadJobs() == 0;
}

// The main loop until done; false once seconds went by without the host's progress marks moving
// (a view redrawn, the status text or bar set), or at kWaitLimitFactor times seconds in all. A host
// that keeps working on a loaded machine is waited for; one that stalls is given up on as soon.
bool RunWhileWorking(HostRuntime& host, const std::function<bool()>& done, double seconds)
{
    using Clock = std::chrono::steady_clock;
    // Converts seconds held as a double to the clock's own duration, which may be fractions of a
    // second.
    const auto span = [](double s) { return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s)); };
    const auto start = Clock::now();
    const auto limit = start + span(seconds * kWaitLimitFactor);
    auto lastMark = start;
    Int64 marks = host.ProgressMarks();
    for (;;) {
        const auto now = Clock::now();
        // Each round runs until the nearest of three times: the end of the stretch without
        // progress, the overall limit, or 250 ms from now. The short slices let the progress marks
        // be read about four times a second even while done stays false.
        const auto until = std::min({lastMark + span(seconds), limit, now + std::chrono::milliseconds(250)});
        const double slice = std::max(0.0, std::chrono::duration<double>(until - now).count());
        if (host.UiModel().RunMainLoopUntil(done, slice))
            return true;
        const auto after = Clock::now();
        // A change in the marks restarts the stretch. With seconds at 5, a mark noticed after 4
        // seconds moves the deadline to 9; the overall limit of 50 stays where it is.
        if (const Int64 m = host.ProgressMarks(); m != marks) {
            marks = m;
            lastMark = after;
        }
        // Tested after the marks are read, so progress made during the last slice still counts.
        if (after >= lastMark + span(seconds) || after >= limit)
            return false;
    }
}

// Until the host has stayed idle while every open dialog's timer and the registered callbacks' tick
// ran once: a timer or tick that starts work (a pass, a posted event, a session's next step) makes
// the host busy again, and the wait goes on after it.
bool WaitUntilIdle(HostRuntime& host, double seconds)
{
    HostUi& ui = host.UiModel();
    // The state of the idle round in progress. The lambda below changes these variables by
    // reference from one call to the next, so they must live as long as RunWhileWorking does.
    bool counting = false;
    std::map<HostDialogHandle*, Int64> ticksAtIdle;
    Int64 messageTicksAtIdle = 0, callbackTicksAtIdle = 0;
    return RunWhileWorking(
        host,
        [&] {
            // Work found at this point throws the round away; the next idle moment takes new tick
            // counts and waits for new ticks.
            if (!Idle(host)) {
                counting = false;
                return false;
            }
            const std::vector<DialogState> dialogs = ui.OpenDialogs();
            if (!counting) {
                counting = true;
                ticksAtIdle.clear();
                // Dialogs without a running timer have nothing to wait for and are left out.
                for (const DialogState& d : dialogs)
                    if (d.timerMs > 0)
                        ticksAtIdle[d.handle] = d.timerTicks;
                messageTicksAtIdle = host.MessageTimerTicks();
                callbackTicksAtIdle = host.HostCallbackTicks();
                // With no timer or callback that could start new work, idle once is enough.
                // Otherwise the answer comes from a later call, when the ticks have moved on.
                return ticksAtIdle.empty() && !host.MessageTimerActive() && !host.HasHostCallbacks();
            }
            // A message plug-in's running timer and the registered callbacks tick once more too.
            bool ticked = (!host.MessageTimerActive() || host.MessageTimerTicks() > messageTicksAtIdle) &&
                          (!host.HasHostCallbacks() || host.HostCallbackTicks() > callbackTicksAtIdle);
            for (const DialogState& d : dialogs) {
                // A timer stopped since the round began will not tick again, so waiting for it
                // would last until the timeout.
                if (d.timerMs <= 0)
                    continue;
                // A dialog that opened or set its timer meanwhile runs it once from now.
                auto [it, added] = ticksAtIdle.try_emplace(d.handle, d.timerTicks);
                // A dialog noted at 7 ticks holds the wait until it reports 8 or more. One just
                // added holds it at least until the next call.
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
    // Bounds the number of repaint rounds, since a window that keeps changing, such as one with an
    // animation, would otherwise be compared forever. The inner waits have their own limits.
    const auto limit = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(seconds * kWaitLimitFactor));
    if (!WaitUntilIdle(host, seconds))
        return false;
    std::vector<UInt32> before, after;
    Int32 w0 = 0, h0 = 0, w1 = 0, h1 = 0;
    // Without a window to grab there is no picture to compare, and an idle host counts as settled.
    if (!GrabShownWindowPixels(host, before, w0, h0))
        return true;
    while (std::chrono::steady_clock::now() < limit) {
        // Another idle round passes between two pictures, which gives the window's own timers a
        // chance to repaint.
        if (!WaitUntilIdle(host, seconds))
            return false;
        GrabShownWindowPixels(host, after, w1, h1);
        // The sizes are compared too, because a window of 4 by 2 and one of 2 by 4 have the same
        // number of pixels.
        if (w0 == w1 && h0 == h1 && before == after)
            return true;
        // The newest picture becomes the one to compare with; swapping lets both buffers be used
        // again.
        before.swap(after);
        w0 = w1;
        h0 = h1;
    }
    return false;
}

// The element with the uid in the active document, or null.
HostElement* FindElement(HostRuntime& host, const HostMarker& marker)
{
    // Resolved anew for each step that needs it, since an earlier step may have removed or
    // replaced the element.
    return host.ActiveDocument().ResolveLink(HostLink(marker));
}

// The parameter as the element describes it (its data type in the id), else the bare id.
DescriptionId DescribedId(HostElement& element, Int32 parameter)
{
    ParameterDescription description;
    if (element.GetDescription(description))
        for (Int32 i = 0; i < description.GetCount(); ++i) {
            const DescriptionId& id = description.GetEntry(i).id;
            // Ids of one level are considered; a deeper one, such as a component of a parameter,
            // is not a match even if its first level has the same number.
            if (id.GetDepth() == 1 && id[0].id == parameter)
                return id;
        }
    return DescriptionId(parameter);
}

// Writes the value along one of three paths: an object's matrix directly, a parameter the open
// attribute manager shows through that manager, and otherwise straight to the element. Every path
// that succeeds ends in the same message round and evaluation.
void RunSet(HostRuntime& host, const SetStep& set)
{
    HostElement* element = FindElement(host, set.marker);
    if (!element)
        throw StepError{SCRIPT_BAD, "the document has no element with the uid " + set.uid};
    if (set.matrix) {
        // Parameters can be set on an element of another kind, but a matrix needs an object.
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

// Presses a button in the open attribute manager, then lets the messages through and evaluates the
// document in the same order as RunSet, so the next step sees the result.
void RunPress(HostRuntime& host, const PressStep& press)
{
    if (!AttributePress(press.button))
        throw StepError{SCRIPT_BAD, "the open attribute manager has no button " + std::to_string(press.button)};
    host.UiModel().ProcessMessages();
    host.ActiveDocument().Evaluate(nullptr, true, true, true, 0);
}

// The most recently opened dialog with gadgets, the one the user works in.
DialogRef GadgetDialogInFront(HostRuntime& host)
{
    const std::vector<DialogState> dialogs = host.UiModel().OpenDialogs();
    // Walks the list from its end and passes over dialogs whose top group has no gadgets. An empty
    // reference means none was found.
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        DialogRef ref{it->handle};
        if (!ref.ChildIds(0).empty())
            return ref;
    }
    return DialogRef{};
}

// Gives the dialog in front or throws, so callers need not test the result. Gadget 0 asks for a
// dialog without naming a gadget; a menu step uses it that way.
DialogRef RequireDialog(HostRuntime& host, Int32 gadget)
{
    DialogRef ref = GadgetDialogInFront(host);
    if (!ref)
        throw StepError{SCRIPT_BAD, "no dialog with gadgets is open"};
    if (gadget != 0 && !ref.Has(gadget))
        throw StepError{SCRIPT_BAD, "the dialog has no gadget " + std::to_string(gadget)};
    return ref;
}

void RunClick(HostRuntime& host, const ClickStep& click)
{
    // With a parameter given, the gadget belongs to a nested GUI, so the outer dialog is not asked
    // for it here. The block below replaces ref with that GUI and makes the check there.
    DialogRef ref = RequireDialog(host, click.parameter != 0 ? 0 : click.gadget);
    if (click.parameter != 0) {
        const Int32 gui = AttributeGadget(click.parameter);
        // An attribute without a gadget gives an empty reference, which the next test turns into
        // an error.
        ref = gui != 0 ? ref.Gui(gui) : DialogRef{};
        if (!ref || !ref.Has(click.gadget))
            throw StepError{SCRIPT_BAD, "the attribute manager shows no GUI of parameter " +
                                            std::to_string(click.parameter) + " with gadget " +
                                            std::to_string(click.gadget)};
    }
    if (!click.hasValue) {
        ref.Click(click.gadget);
        return;
    }
    HostVariant value = click.value;
    // A label has to become an entry's id first, as UserSet is given an id. The first entry with
    // exactly this text wins: with entries 1 "Low" and 2 "High", "High" sets 2.
    if (!click.entryText.empty() || click.value.GetType() == HostVariant::Type::None) {
        const GadgetInfo info = ref.Info(click.gadget);
        bool found = false;
        for (const auto& [id, text] : info.entries)
            if (text == click.entryText) {
                value = HostVariant(id);
                found = true;
                break;
            }
        if (!found)
            throw StepError{SCRIPT_BAD, "gadget " + std::to_string(click.gadget) + " has no entry \"" +
                                            click.entryText + "\""};
    }
    ref.UserSet(click.gadget, value);
}

// Finds the user area behind a gadget id in the front dialog: first among the areas listed in the
// dialog's state, then in its gadget tree. Throws when the gadget exists but has no area, so the
// result is not null.
HostUserArea* RequireArea(HostRuntime& host, Int32 gadget)
{
    DialogRef ref = RequireDialog(host, gadget);
    // The open dialogs are searched by handle so that an area with the same gadget id in another
    // dialog is not taken.
    for (const DialogState& d : host.UiModel().OpenDialogs())
        if (d.handle == ref.handle)
            for (const UserAreaState& a : d.areas)
                if (a.gadget == gadget && a.area)
                    return a.area;
    const GadgetNode tree = ref.Tree();
    // The stack holds pointers into tree, which stays alive and unchanged until the search ends.
    std::vector<const GadgetNode*> stack{&tree};
    while (!stack.empty()) {
        const GadgetNode* n = stack.back();
        stack.pop_back();
        if (n->info.id == gadget && n->area)
            return n->area;
        for (const GadgetNode& c : n->children)
            stack.push_back(&c);
    }
    throw StepError{SCRIPT_BAD, "gadget " + std::to_string(gadget) + " is no user area"};
}

// Plays a whole drag at once: the mouse positions are prepared first, then the press is sent, and
// the area's own drag handling is to read those positions.
void RunDrag(HostRuntime& host, const DragScriptStep& drag)
{
    HostUserArea* area = RequireArea(host, drag.gadget);
    double sx = 1.0, sy = 1.0;
    if (drag.fractions) {
        const GadgetInfo info = RequireDialog(host, drag.gadget).Info(drag.gadget);
        // With fractions, 0.5 on an area 200 wide becomes 100; otherwise the factors of 1 leave
        // the coordinates alone.
        sx = info.width;
        sy = info.height;
    }
    const double x0 = drag.from[0] * sx, y0 = drag.from[1] * sy, x1 = drag.to[0] * sx, y1 = drag.to[1] * sy;
    // The mouse moves in eight steps, held, with the qualifiers.
    std::vector<DragStep> steps;
    // Starts at 1 because the press itself stands at the first point: a drag from 10 to 90 moves
    // to 20, 30 and so on up to 90.
    for (int i = 1; i <= 8; ++i)
        steps.push_back({x0 + (x1 - x0) * i / 8.0, y0 + (y1 - y0) * i / 8.0, true, drag.qualifiers});
    // Must come before SendInput, because the area handles the drag during that call. The second
    // argument decides whether the drag ends as finished or as if by Escape.
    SetMouseDragScript(steps, drag.cancel ? MOUSEDRAG_ESCAPE : MOUSEDRAG_FINISHED);
    BaseContainer press;
    press.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    press.SetInt32(INPUT_CHANNEL, 1);
    press.SetInt32(INPUT_VALUE, 1);
    press.SetInt32(INPUT_QUALIFIER, drag.qualifiers);
    press.SetInt32(INPUT_X, Int32(std::lround(x0)));
    press.SetInt32(INPUT_Y, Int32(std::lround(y0)));
    SendInput(area, press);
    // Clears the prepared moves so that they do not carry over to a later step.
    SetMouseDragScript({});
}

// Sends one wheel message to the area; unlike a drag it needs no prepared mouse positions.
void RunWheel(HostRuntime& host, const WheelStep& wheel)
{
    HostUserArea* area = RequireArea(host, wheel.gadget);
    BaseContainer msg;
    msg.SetInt32(INPUT_DEVICE, DEVICE_MOUSE);
    msg.SetInt32(INPUT_CHANNEL, MOUSE_WHEEL_CHANNEL);
    msg.SetInt32(INPUT_VALUE, wheel.value);
    SendInput(area, msg);
}

void RunViewShot(HostRuntime& host, const ViewShotStep& shot, const std::vector<fs::path>& inputs)
{
    std::error_code ec;
    // Equivalent compares the files themselves, so another spelling of the path or a link to an
    // input is caught too. It needs an existing file, hence exists comes first; a new file cannot
    // be an input.
    for (const fs::path& input : inputs)
        if (fs::exists(shot.file, ec) && fs::equivalent(shot.file, input, ec))
            throw StepError{SCRIPT_NO_SCREENSHOT, shot.file + " is an input of the script: it is not written"};
    // A bare file name has no parent folder to create. An error here is not reported on its own:
    // it shows when the picture cannot be written.
    if (const fs::path folder = fs::path(shot.file).parent_path(); !folder.empty())
        fs::create_directories(folder, ec);
    // The painter needs the recorded operations of a View, so a missing view and one of another
    // type both end in the error below.
    auto* view = dynamic_cast<View*>(host.ActiveDocument().GetActiveView());
    if (!view)
        throw StepError{SCRIPT_NO_SCREENSHOT, "the document has no active view"};
    std::string error;
    if (!PaintView(*view, shot.file, error))
        throw StepError{SCRIPT_NO_SCREENSHOT, error};
}

// A label without the host's checked and disabled markers at its end.
std::string BareLabel(std::string label)
{
    // Repeats until a pass cuts nothing, so the markers may come in either order: "Grid&c&&d&"
    // loses &d& in the first pass and &c& in the second, leaving "Grid".
    for (bool cut = true; cut;) {
        cut = false;
        for (const char* mark : {"&c&", "&d&"})
            if (label.size() >= 3 && label.compare(label.size() - 3, 3, mark) == 0) {
                label.resize(label.size() - 3);
                cut = true;
            }
    }
    return label;
}

// Searches the menu and its submenus in order and puts the first matching entry's key into id,
// which stays unchanged when nothing matches.
bool FindMenuEntry(const BaseContainer& menu, const std::string& text, Int32& id)
{
    for (const auto& [key, value] : menu.Sequence()) {
        if (const BaseContainer* sub = value.GetContainer()) {
            // An entry in a submenu counts like one at the top; its key is used without the
            // submenu's.
            if (FindMenuEntry(*sub, text, id))
                return true;
        } else if (key >= 2 && value.GetType() == HostVariant::Type::String && BareLabel(value.GetString().ToUtf8()) == text) {
            id = key;
            return true;
        }
    }
    return false;
}

// Looks up a label in the command's menu as it is now, then calls the command with the entry's id.
// An id given directly skips the menu query.
void RunMenuCommand(HostRuntime& host, const MenuCommandStep& step)
{
    Int32 entry = step.entry;
    if (!step.entryText.empty()) {
        BaseContainer menu;
        if (!host.QueryCommandSubContainer(step.command, &host.ActiveDocument(), menu) ||
            !FindMenuEntry(menu, step.entryText, entry))
        {
            // The message lists the menu's top level as key=text pairs, so the script's author can
            // see which labels there are; submenus appear by key alone.
            std::string entries;
            for (const auto& [key, value] : menu.Sequence())
                entries += " " + std::to_string(key) + (value.GetType() == HostVariant::Type::String ? "=" + value.GetString().ToUtf8() : "");
            throw StepError{SCRIPT_COMMAND_FAILED, "command " + std::to_string(step.command) + " has no entry \"" +
                                                       step.entryText + "\" (its menu:" + entries + ")"};
        }
    }
    // Entry 0 is refused because RunScript's plain command step passes 0 to call a command without
    // an entry.
    if (entry == 0 || !host.CallCommand(step.command, entry))
        throw StepError{SCRIPT_COMMAND_FAILED, "entry " + std::to_string(entry) + " of command " +
                                                   std::to_string(step.command) + " failed or is unknown"};
}

// Saves the window that is shown, or else a painting of the dialog in front. As with a view shot,
// the inputs are checked before a folder is made or a file is written.
void RunScreenshot(HostRuntime& host, const ScreenshotStep& shot, const std::vector<fs::path>& inputs)
{
    std::error_code ec;
    for (const fs::path& input : inputs)
        if (fs::exists(shot.file, ec) && fs::equivalent(shot.file, input, ec))
            throw StepError{SCRIPT_NO_SCREENSHOT, shot.file + " is an input of the script: it is not written"};
    if (const fs::path folder = fs::path(shot.file).parent_path(); !folder.empty())
        fs::create_directories(folder, ec);
    std::string error;
    if (GrabShownWindow(host, shot.file, error))
        return;
    // Without a plug-in's Qt window the host paints the dialog in front.
    const DialogRef dialog = GadgetDialogInFront(host);
    std::string paintError;
    // Reports the failure that fits: the painter's reason if there was a dialog to paint,
    // otherwise why no window could be grabbed.
    if (!dialog || !PaintDialog(dialog, shot.file, paintError))
        throw StepError{SCRIPT_NO_SCREENSHOT, dialog ? paintError : error};
}

} // namespace

// Reads two hexadecimal digits a byte in the order written: "0aff" gives the bytes 10 and 255.
// Empty text, an odd length or a character that is not a digit gives false, and marker is then
// left as it was.
bool ParseUid(const std::string& text, HostMarker& marker)
{
    if (text.empty() || text.size() % 2 != 0)
        return false;
    std::vector<unsigned char> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        unsigned value = 0;
        auto r = std::from_chars(text.data() + i, text.data() + i + 2, value, 16);
        // The end pointer matters because from_chars stops without an error at the first bad
        // character: "1g" would otherwise pass as 1.
        if (r.ec != std::errc() || r.ptr != text.data() + i + 2)
            return false;
        bytes.push_back((unsigned char)value);
    }
    marker = HostMarker(std::move(bytes));
    return true;
}

// Checks the script, then runs its steps in order and stops at the first that fails, returning
// that step's code. What earlier steps changed stays in place. Errors go to standard error with
// the file, the step's number from 1 and its kind.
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
    // A document without a file name has no file on disk to protect.
    if (!document.GetFileName().IsEmpty())
        inputs.push_back(fs::path(FsPath(document.GetPath())) / FsPath(document.GetFileName()));

    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        try {
            // The variant holds exactly one type, so at most one branch runs. The actions report
            // failure by throwing a StepError, which the handler below turns into the message and
            // the exit code.
            if (const auto* command = std::get_if<CommandStep>(&step.what)) {
                if (!host.CallCommand(command->id, 0))
                    throw StepError{SCRIPT_COMMAND_FAILED,
                                    "command " + std::to_string(command->id) + " failed or is unknown"};
            } else if (const auto* set = std::get_if<SetStep>(&step.what)) {
                RunSet(host, *set);
            } else if (const auto* wait = std::get_if<WaitStep>(&step.what)) {
                // Waits for the picture as well as for the host, so that a screenshot right after
                // this step shows the finished state.
                if (!WaitUntilSettled(host, wait->seconds)) {
                    std::ostringstream seconds;
                    seconds << wait->seconds;
                    throw StepError{SCRIPT_TIMED_OUT,
                                    "the host was still busy and made no progress for " + seconds.str() + " s"};
                }
            } else if (const auto* press = std::get_if<PressStep>(&step.what)) {
                RunPress(host, *press);
            } else if (const auto* shot = std::get_if<ScreenshotStep>(&step.what)) {
                RunScreenshot(host, *shot, inputs);
            } else if (const auto* click = std::get_if<ClickStep>(&step.what)) {
                RunClick(host, *click);
            } else if (const auto* menu = std::get_if<MenuStep>(&step.what)) {
                if (!RequireDialog(host, 0).ChooseMenu(menu->id))
                    throw StepError{SCRIPT_BAD, "the dialog's menu has no item " + std::to_string(menu->id)};
            } else if (const auto* drag = std::get_if<DragScriptStep>(&step.what)) {
                RunDrag(host, *drag);
            } else if (const auto* wheel = std::get_if<WheelStep>(&step.what)) {
                RunWheel(host, *wheel);
            } else if (const auto* viewShot = std::get_if<ViewShotStep>(&step.what)) {
                RunViewShot(host, *viewShot, inputs);
            } else if (const auto* menuCommand = std::get_if<MenuCommandStep>(&step.what)) {
                RunMenuCommand(host, *menuCommand);
            }
        } catch (const StepError& e) {
            std::cerr << "kxhost: " << file << ": step " << i + 1 << " (" << step.kind << "): " << e.message << "\n";
            return e.code;
        }
    }
    return SCRIPT_DONE;
}

} // namespace kxhost
