// kxhost: loads plug-in modules and runs them through the host's life cycle.
#include "kxhost/menus.h"
#include "kxhost/dialogtest.h"
#include "kxhost/document.h"
#include "kxhost/draw.h"
#include "kxhost/files.h"
#include "kxhost/paint.h"
#include "kxhost/previewtest.h"
#include "kxhost/python.h"
#include "kxhost/netrender.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"
#include "kxhost/scenefiles.h"
#include "kxhost/script.h"
#include "kxhost/ui.h"
#include "nodes/nodesystem.h"
#include "ui_internal.h"

#include "kxhost/materialpreview.h"

#include <dlfcn.h>
#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <unistd.h>

using namespace kxhost;

// Qt's offscreen platform, which a plug-in may start in this process, never frees its screen, and
// the embedded interpreter keeps some of what it allocates past its end: a sanitizer build of the
// host must not fail its exit for that.
extern "C" const char* __lsan_default_suppressions()
{
    // Each line is one LeakSanitizer rule, matched against the function and library names on the
    // stack that allocated the memory. The sanitizer's runtime looks this function up by its name,
    // so the name and the C linkage must stay.
    return "leak:libqoffscreen.so\nleak:QScreen::QScreen\nleak:libpython3\n";
}

namespace {

// The text is written by hand and not derived from the parser, so a new option or exit code in
// main has to be added here too. It is printed for a lone --help and after an unknown option.
void Usage()
{
    std::cout << "usage: kxhost [--plugin MODULE.so]... [--document FILE [--render [--frames A[-B]] [--render-next FILE]...]]"
                 " [--python FILE.py] [--command ID[:SUB]]... [--press GADGET] | --menu PATH] [--answer yes|no] [--menus FILE.json] [--script FILE.json] [--save-as|--save FILE [--saver-settings JSON]] [--attributes UID [--gadgets FILE.json]]"
                 " [--preferences [ID] [--edit PARAM=VALUE]...]"
                 " [--screenshot FILE.png] [--headless] [--profile DIR] [plug-in options]\n"
                 "  --document FILE    opens a .kxd, or a file of another format through the plug-ins' scene\n"
                 "                     loaders (exit code 3 when it cannot be opened)\n"
                 "  --render-next FILE once the render is done, opens the .kxd in place of the document and\n"
                 "                     renders it the same way; repeated, in the order given (exit code 3 or\n"
                 "                     4 at the first that cannot be opened or rendered)\n"
                 "  --render --net-server --nodes N\n"
                 "                     renders the current frame in tiles on N node processes, the server\n"
                 "                     listening on 127.0.0.1 only; it writes the files\n"
                 "  --net-node 127.0.0.1:PORT\n"
                 "                     renders the tiles of that server (it starts its nodes this way)\n"
                 "  --python FILE      runs the Python script once the document has been executed, before\n"
                 "                     --render (exit code 7 for an uncaught exception)\n"
                 "  --save-as FILE     saves the document after the commands and the render (--save is the same): a .kxd with the\n"
                 "                     host's writer, any other suffix with the scene saver registered for it\n"
                 "                     (exit code 7 when the save fails)\n"
                 "  --saver-settings JSON  the saver's settings by parameter id, over its defaults; without it a\n"
                 "                     run with an interface asks in the saver's settings dialog, which no one\n"
                 "                     answers here (the save is cancelled)\n"
                 "  --viewport FILE.png [--viewport-size WxH] [--viewport-materials FILE.json] [--exchange-bundle ID]\n"
                 "                     paints the editor viewport's material pass (default 320x240); the JSON holds\n"
                 "                     each material's viewport description\n"
                 "  --config NAME=VALUE  a host configuration value (true, false, 1 or 0)\n"
                 "  --material-preview UID --size WxH --out FILE.png\n"
                 "                     renders the material's preview as the material manager does, once\n"
                 "                     for each --out (a linear PNG)\n"
                 "  --node-previews DIR [--preview-size WxH] [--scene-type N]\n"
                 "                     the node editor's previews of every node material (each node, the\n"
                 "                     root as the material, each gradient) as EXR files below DIR, with\n"
                 "                     DIR/index.json (default size 64x64; exit code 4 when one failed)\n"
                 "  --command ID[:SUB] runs the command (or its sub-entry SUB) once the plug-ins started, before\n"
                 "                     --render; repeated, the commands run in the order given, each with\n"
                 "                     the main loop until the host threads it started ended; every command it\n"
                 "                     calls in turn is printed (\"Called command ID[:SUB]\")\n"
                 "  --answer yes|no    the user's answer to every yes/no question of the run (default no); each\n"
                 "                     question is printed with the answer it got\n"
                 "  --window-size WxH  the size the user gives the window of the dialog the command opened\n"
                 "  --press GADGET     presses the gadget of the dialog the command opened, then the main\n"
                 "                     loop until the host threads it started ended (exit code 5 without it)\n"
                 "  --menu PATH        runs the command of the menu entry RESOURCE/SUB-MENU/.../COMMAND as the\n"
                 "                     user's choice, as --command does, but after --render (with the\n"
                 "                     --command entries)\n"
                 "  --menus FILE       writes the host's menus as JSON once the plug-ins built theirs\n"
                 "  --script FILE      runs the steps of the JSON file (command, set, press, wait, screenshot,\n"
                 "                     click, menu, drag, wheel); with --attributes against the open manager\n"
                 "  --attributes UID   opens the attribute manager on the document's element with the uid\n"
                 "  --preferences [ID] opens the preferences window on the page ID (default: the first)\n"
                 "  --edit PARAM=VALUE the user's edit of a parameter in the preferences window\n"
                 "  --gadgets FILE     writes the laid-out gadgets of the attribute manager, the preferences\n"
                 "                     window or the dialog the command opened as JSON\n"
                 "  --screenshot FILE  saves the shown dialog's window; a dialog without a Qt window of its own\n"
                 "                     (the attribute manager) is shown in one and grabbed\n"
                 "                     (exit code 5 when there is nothing to show)\n"
                 "  --headless         runs without a user interface (also when no display is set)\n";
}

// The main loop until the host threads started since firstThread ended and no message waits.
void RunUntilThreadsEnd(HostRuntime& host, UInt64 firstThread)
{
    HostUi& ui = host.UiModel();
    // Main-thread jobs run inside the condition because a host thread may be waiting for one and
    // could not end otherwise. The queue is tested as well as the threads, since a thread can post
    // a last message just before it ends.
    ui.RunMainLoopUntil(
        [&] {
            nodes::RunMainThreadJobs();
            return !host.ThreadsRunningSince(firstThread) && ui.QueuedMessageCount() == 0;
        },
        -1.0);
    // One more period of every open dialog's timer, so that what the threads left (a last status
    // line) is shown as a running host would show it.
    Int32 longest = 0;
    // The longest timer sets the wait, so that the dialogs with shorter ones get their tick too. A
    // longest period of 200 ms gives 0.3 s, half a period more than needed for one tick.
    for (const DialogState& d : ui.OpenDialogs())
        longest = std::max(longest, d.timerMs);
    // The condition is constantly false, so this loop ends by its time limit.
    if (longest > 0)
        ui.RunMainLoopUntil([] { return false; }, 1.5 * longest / 1000.0);
    ui.ProcessMessages();
}

// Runs the command (or its sub-entry), then the main loop until the host threads it started ended.
// A sub-entry's answer says nothing of success (opening a dialog answers false): only an unknown
// command fails then.
bool RunCommand(HostRuntime& host, Int32 id, Int32 subId = 0)
{
    // The serial is read before the call, so that the threads the command starts are counted as
    // its own.
    const UInt64 firstThread = host.NextThreadSerial();
    const size_t callsBefore = host.CommandCalls().size();
    // CallCommand is tried first, and its failure is forgiven just for a sub-entry whose command
    // the host knows; a state of -1 stands for an unknown command.
    const bool ok = host.CallCommand(id, subId) || (subId != 0 && host.QueryCommandState(id, &host.ActiveDocument()) != -1);
    RunUntilThreadsEnd(host, firstThread);
    // The commands this one called (the host's own among them), after its own call.
    const std::vector<CommandCall> calls = host.CommandCalls();
    // The entry at callsBefore is the command itself and is skipped. With three calls logged
    // before and five after, index 3 is the command and index 4 the one it called, which is
    // printed.
    for (size_t i = callsBefore + 1; i < calls.size(); ++i) {
        std::cout << "Called command " << calls[i].id;
        if (calls[i].subId != 0)
            std::cout << ":" << calls[i].subId;
        std::cout << "\n";
    }
    return ok;
}

// Every yes/no question of the run, with the answer it got.
void PrintQuestions(HostRuntime& host, bool yes)
{
    // Without a user interface each question is listed with "no", even when --answer yes was
    // given.
    const bool answered = !host.IsNoUserInterface();
    for (const std::string& q : Questions())
        std::cout << "Question \"" << q << "\": " << (answered && yes ? "yes" : "no") << "\n";
}

// A gadget dialog the command opened (one without user areas, which a plug-in's own window may
// cover), or none.
HostDialogHandle* OpenedGadgetDialog(HostRuntime& host, const std::vector<HostDialogHandle*>& before)
{
    // When several new dialogs qualify, the last one in the host's list wins. A dialog that was
    // open before the commands is not found again, even if a command brought it to the front.
    HostDialogHandle* found = nullptr;
    for (const DialogState& d : host.UiModel().OpenDialogs())
        if (std::find(before.begin(), before.end(), d.handle) == before.end() && d.areas.empty())
            found = d.handle;
    return found;
}

// The gadgets of the dialog the command opened as JSON and its painting.
int WriteOpenedDialog(HostDialogHandle* handle, const std::string& screenshot, const std::string& gadgets)
{
    for (const std::string& file : {screenshot, gadgets})
        if (const auto folder = std::filesystem::path(file).parent_path(); !file.empty() && !folder.empty()) {
            // The error code keeps create_directories from throwing. It is not read: a folder that
            // could not be made shows up as a failed write further down.
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
    const DialogRef dialog{handle};
    // The layout is written before the picture, and a failure here returns before any grab is
    // tried. The stream test also catches a file that could not be opened, as writing to such a
    // stream has no effect.
    if (!gadgets.empty()) {
        std::ofstream out(gadgets);
        out << DialogLayoutJson(dialog);
        if (!out) {
            std::cerr << "kxhost: --gadgets: cannot write " << gadgets << "\n";
            return 5;
        }
    }
    std::string error;
    if (!screenshot.empty() && !GrabDialogWindow(dialog, screenshot, error)) {
        std::cerr << "kxhost: --screenshot: " << error << "\n";
        return 5;
    }
    return 0;
}

// The shown dialog's window, grabbed through the Qt application a plug-in made in this process.
int SaveScreenshot(HostRuntime& host, const std::string& file)
{
    std::string error;
    if (!GrabShownWindow(host, file, error)) {
        std::cerr << "kxhost: --screenshot: " << error << "\n";
        return 5;
    }
    return 0;
}

// Declared ahead of its definition because ShowAttributes calls it first. The gadgetOf function
// maps a parameter id to the id of its gadget in the dialog, with 0 for a parameter that has none;
// the attribute manager and the preferences window each pass their own.
int WriteDialogOutputs(HostRuntime& host, const DialogRef& dialog, HostElement& element, Int32 (*gadgetOf)(Int32),
                       const std::string& screenshot, const std::string& gadgets);

// The material manager's preview of the material, once for each output file. The core's render
// count, when the loaded core tells it, shows whether a request rendered.
int RunMaterialPreviews(HostRuntime& host, const std::string& uid, int width, int height,
                        const std::vector<std::string>& outputs)
{
    HostMarker marker;
    // A malformed uid is an error of the command line and gives 2, while a well-formed one that
    // finds no material in the document gives 5.
    if (!ParseUid(uid, marker)) {
        std::cerr << "kxhost: --material-preview: \"" << uid << "\" is no uid (hexadecimal digits, two a byte)\n";
        return 2;
    }
    HostElement* element = host.ActiveDocument().ResolveLink(HostLink(marker));
    // An element of another kind has no material form, so it is reported just like a uid that
    // finds nothing.
    HostMaterial* material = element ? element->ToMaterial() : nullptr;
    if (!material) {
        std::cerr << "kxhost: --material-preview: the document has no material with the uid " << uid << "\n";
        return 5;
    }
    // One session serves all the output files, so the preview scene is opened once and the later
    // requests meet whatever state the earlier ones left in it.
    MaterialPreviewSession session;
    std::string error;
    if (!session.Open(DefaultPreviewScenePath(), error)) {
        std::cerr << "kxhost: --material-preview: cannot load the preview scene " << error << "\n";
        return 3;
    }
    // The core stand-in's test hook (a C++ function, so its mangled name).
    using CountFunction = int (*)();
    CountFunction renderCount = nullptr;
    // RTLD_NOLOAD yields a handle just when the library is already in the process, so this probe
    // does not pull it in. The dlclose gives back the reference taken here; whoever loaded the
    // library still holds it, which keeps the function pointer usable.
    if (void* core = dlopen("liblwcore.so", RTLD_LAZY | RTLD_NOLOAD)) {
        renderCount = reinterpret_cast<CountFunction>(dlsym(core, "_Z18LWTest_RenderCountv"));
        dlclose(core);
    }
    const auto* bitmaps =
        static_cast<const HostBitmapLibrary*>(host.LookupLibrary(LIBRARY_BITMAP, Int32(sizeof(HostBitmapLibrary))));
    for (const std::string& file : outputs) {
        // Each output gets a bitmap of its own, so no picture carries over from the one before.
        // Every path that leaves this pass has to go through the free function below.
        HostBitmap* bitmap = bitmaps ? bitmaps->allocBitmap() : nullptr;
        auto free = [&] {
            if (bitmap)
                bitmaps->freeBitmap(bitmap);
        };
        if (!bitmap || bitmap->Init(width, height, 24) != IMAGERESULT_OK) {
            free();
            std::cerr << "kxhost: --material-preview: cannot make a " << width << "x" << height << " bitmap\n";
            return 5;
        }
        // The profile is set before the render, so that the preview is produced for, and saved as,
        // linear values.
        bitmap->SetColorProfile(HostColorProfile::Linear());
        int attempts = 0;
        const int result = session.Render(material, bitmap, attempts);
        // The first material request that fails ends the run with 4; files written for earlier
        // outputs stay.
        if (result != MATERIALPREVIEW_DONE) {
            free();
            std::cerr << "kxhost: --material-preview: the material gave no preview (result " << result << " after "
                      << attempts << " requests)\n";
            return 4;
        }
        if (const auto folder = std::filesystem::path(file).parent_path(); !folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
        // The result is kept in a variable so that the bitmap can be freed before the outcome is
        // looked at.
        const Int32 saved = bitmap->Save(HostPath(HostString(file.c_str())), IMAGEFORMAT_PNG, nullptr, 0);
        free();
        if (saved != IMAGERESULT_OK) {
            std::cerr << "kxhost: --material-preview: cannot write " << file << "\n";
            return 5;
        }
        std::cout << "Wrote " << file;
        if (renderCount)
            std::cout << " (core renders: " << renderCount() << ")";
        std::cout << "\n";
    }
    return 0;
}

// The attribute manager on the element: painted into the screenshot, its gadgets written as JSON.
int ShowAttributes(HostRuntime& host, const std::string& uid, const std::string& screenshot,
                   const std::string& gadgets, const std::string& script)
{
    HostMarker marker;
    if (!ParseUid(uid, marker)) {
        std::cerr << "kxhost: --attributes: \"" << uid << "\" is no uid (hexadecimal digits, two a byte)\n";
        return 2;
    }
    HostElement* element = host.ActiveDocument().ResolveLink(HostLink(marker));
    if (!element) {
        std::cerr << "kxhost: --attributes: the document has no element with the uid " << uid << "\n";
        return 5;
    }
    // The output files' folders are made, as a save into a new folder does.
    for (const std::string& file : {screenshot, gadgets})
        if (const auto folder = std::filesystem::path(file).parent_path(); !file.empty() && !folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
    // From here on the manager is open, and both ways out, the failed script and the normal end,
    // close it themselves.
    DialogRef dialog = OpenAttributes({element});
    if (!dialog) {
        std::cerr << "kxhost: --attributes: the attribute manager did not open\n";
        return 5;
    }
    // A script runs against the open manager: its "set" and "press" steps edit as the user does.
    if (!script.empty())
        if (const int code = RunScript(host, script); code != 0) {
            CloseAttributes();
            return code;
        }
    // The layout and the picture come from the open dialog, so the result is stored first and the
    // manager closed after. When a script ran, they show the state it left.
    const int code = WriteDialogOutputs(host, dialog, *element, &AttributeGadget, screenshot, gadgets);
    CloseAttributes();
    return code;
}

// The shown dialog's gadgets as JSON and its painting, once what its opening posted has arrived.
int WriteDialogOutputs(HostRuntime& host, const DialogRef& dialog, HostElement& element, Int32 (*gadgetOf)(Int32),
                       const std::string& screenshot, const std::string& gadgets)
{
    // What the opening posted (document changes, the GUIs' events) arrives first.
    HostUi& ui = host.UiModel();
    // The wait ends when the queue is empty or after five seconds, so a dialog that keeps posting
    // messages cannot hold up the run.
    ui.RunMainLoopUntil([&] { return ui.QueuedMessageCount() == 0; }, 5.0);
    ui.ProcessMessages();
    int code = 0;
    if (!gadgets.empty()) {
        // Pairs of parameter and gadget id go into the layout, so that a reader of the JSON can
        // find a gadget by its parameter. Entries are keyed by the first level of their id, and
        // those without a gadget are left out.
        std::vector<std::pair<Int32, Int32>> parameters;
        ParameterDescription description;
        element.GetDescription(description);
        for (Int32 i = 0; i < description.GetCount(); ++i) {
            const Int32 id = description.GetEntry(i).id[0].id;
            if (Int32 gadget = gadgetOf(id))
                parameters.emplace_back(id, gadget);
        }
        std::ofstream out(gadgets);
        out << DialogLayoutJson(dialog, parameters);
        if (!out) {
            std::cerr << "kxhost: --gadgets: cannot write " << gadgets << "\n";
            code = 5;
        }
    }
    std::string error;
    // The picture is skipped once the layout could not be written, so the first error is the one
    // reported.
    if (code == 0 && !screenshot.empty() && !GrabDialogWindow(dialog, screenshot, error)) {
        std::cerr << "kxhost: --screenshot: " << error << "\n";
        code = 5;
    }
    return code;
}

// The preferences window on a page, the user's edits made in it, then its gadgets and painting.
int ShowPreferences(HostRuntime& host, Int32 page, const std::vector<std::pair<Int32, std::string>>& edits,
                    const std::string& screenshot, const std::string& gadgets)
{
    for (const std::string& file : {screenshot, gadgets})
        if (const auto folder = std::filesystem::path(file).parent_path(); !file.empty() && !folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
    // Page 0 is what main passes when no page was named, and it asks for the first page.
    DialogRef dialog = OpenPreferencesWindow(page);
    if (!dialog) {
        std::cerr << "kxhost: --preferences: no preference page " << page << " to show\n";
        return 5;
    }
    // The type of an edit follows from its text: "12" is sent as an integer, "1.5" and "1e3" as
    // floating-point numbers, and "abc" or "5x" as strings, because from_chars must use up the
    // whole text for it to count as a number.
    for (const auto& [parameter, text] : edits) {
        const Int32 gadget = PreferencesGadget(parameter);
        double number = 0.0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), number);
        const bool numeric = r.ec == std::errc() && r.ptr == text.data() + text.size();
        const HostVariant value = !numeric ? HostVariant(HostString(text.c_str()))
                                  : text.find_first_of(".eE") == std::string::npos ? HostVariant(Int32(number))
                                                                                    : HostVariant(number);
        // The first edit that finds no field ends the run with 2. The window has to be closed
        // here, because the normal close at the end is not reached.
        if (gadget == 0 || !dialog.UserSet(gadget, value)) {
            std::cerr << "kxhost: --edit: the preferences window has no field for " << parameter << "\n";
            ClosePreferencesWindow();
            return 2;
        }
    }
    // The page is fetched while the window is still open, and its description supplies the
    // parameters listed in the layout.
    const int code = WriteDialogOutputs(host, dialog, *ShownPreferencePage(), &PreferencesGadget, screenshot, gadgets);
    ClosePreferencesWindow();
    return code;
}

// "WxH" with two positive numbers.
bool ParseSize(const std::string& text, int& width, int& height)
{
    // Both numbers must fill their side of the first "x" completely: "320x240" is accepted, while
    // "320x" and "320x240x2" are refused. On failure the output values may already have changed,
    // so callers must not use them.
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    const auto w = std::from_chars(text.data(), text.data() + x, width);
    const auto h = std::from_chars(text.data() + x + 1, text.data() + text.size(), height);
    return w.ec == std::errc() && w.ptr == text.data() + x && h.ec == std::errc() &&
           h.ptr == text.data() + text.size() && width > 0 && height > 0;
}

// The node editor's previews of the document, written below folder.
int RunNodePreviewsCommand(HostRuntime& host, const std::string& folder, const NodePreviewOptions& options)
{
    std::vector<NodePreviewRecord> records;
    std::string error;
    if (!RunNodePreviews(host.ActiveDocument(), folder, options, records, error)) {
        std::cerr << "kxhost: --node-previews: " << error << "\n";
        return 5;
    }
    // A failed preview does not stop the loop: each record is reported, and a single failure is
    // enough to make the exit code 4. That differs from 5, which means that the previews could not
    // be run at all.
    int code = 0;
    for (const NodePreviewRecord& r : records) {
        const std::string name = r.material + (r.node.empty() ? "" : " " + r.node);
        if (!r.error.empty()) {
            std::cerr << "kxhost: --node-previews: " << name << ": " << r.error << "\n";
            code = 4;
        } else {
            std::cout << "Wrote " << (std::filesystem::path(folder) / r.file).string() << " (" << r.width << "x"
                      << r.height << (r.valid ? "" : ", not valid") << ")\n";
        }
    }
    return code;
}

// "A" or "A-B" (A <= B); frames may be negative.
bool ParseFrames(const std::string& text, RenderRequest& request)
{
    const char* p = text.data();
    const char* end = p + text.size();
    Int32 first = 0, last = 0;
    // from_chars takes a leading minus as part of the number, which keeps the separator
    // unambiguous: "10-20" reads 10, the separator and 20, and "-5--2" reads -5, the separator and
    // -2. A single "7" becomes the range 7 to 7.
    auto r = std::from_chars(p, end, first);
    if (r.ec != std::errc())
        return false;
    last = first;
    if (r.ptr != end) {
        if (*r.ptr != '-')
            return false;
        auto r2 = std::from_chars(r.ptr + 1, end, last);
        if (r2.ec != std::errc() || r2.ptr != end)
            return false;
    }
    if (last < first)
        return false;
    // The request is written after every check has passed, so a refused text leaves it unchanged.
    request.hasFrames = true;
    request.firstFrame = first;
    request.lastFrame = last;
    return true;
}

// The handler is installed by renderActive for the length of one render and just passes on the
// request to break; the render ends by itself and main goes on to its closing steps.
extern "C" void OnInterrupt(int)
{
    RequestRenderBreak();
}

// The server hands this path to its nodes as the program to start. It comes from Linux's /proc
// link and not from argv[0], which may be a bare name found through PATH. An unreadable link gives
// an empty string.
std::string SelfPath()
{
    char buf[4096];
    // readlink writes no terminating zero, so one byte is held back for the one added below.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    return buf;
}

std::string DefaultPlugin()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    // The module is looked for in a "plugins" folder beside the folder of the executable:
    // /opt/x/bin/kxhost leads to /opt/x/plugins. The working folder has no part in it, so the host
    // may be started from anywhere.
    auto dir = std::filesystem::path(buf).parent_path();
    return (dir.parent_path() / "plugins" / "lorvane4kx" / "lorvane4kx.so").string();
}

} // namespace

// The run has a fixed order: the options are read and checked, the modules are mapped, a .kxd is
// loaded, the modules are started, the requested work is done, and everything is closed in an
// order that keeps module code loaded until nothing made by it is left. Errors found before the
// modules start return at once, since nothing needs closing yet.
int main(int argc, char** argv)
{
    HostRuntime& host = Runtime();
    std::vector<std::string> plugins;
    std::string document;
    std::vector<std::string> nextDocuments; // --render-next, in the order given
    bool render = false;
    bool headless = false;
    bool hasCommand = false;
    bool answerYes = false;
    Int32 command = 0;
    Int32 commandSub = 0;
    std::vector<std::pair<Int32, Int32>> commands; // in the order given
    Int32 press = 0;
    std::string screenshot, script, pythonScript;
    std::string menuPath, menusFile;
    std::string attributes, gadgets;
    std::string saveAs, saverSettings;
    std::string previewUid;
    int previewWidth = 0, previewHeight = 0;
    std::string viewportFile, viewportMaterials, exchangeBundle;
    int viewportWidth = 320, viewportHeight = 240;
    int windowWidth = 0, windowHeight = 0;
    std::vector<std::pair<std::string, bool>> configValues;
    std::vector<std::string> previewOutputs;
    std::string nodePreviews;
    NodePreviewOptions nodePreviewOptions;
    bool nodePreviewSize = false;
    bool preferences = false;
    Int32 preferencesPage = 0;
    std::vector<std::pair<Int32, std::string>> edits;
    RenderRequest request;
    bool netServer = false;
    Int32 netNodes = 1;
    std::string profileFolder;
    std::string netNode;
    // The vector is not changed after this line, so the pointers and references into it that the
    // parser uses stay valid.
    std::vector<std::string> all(argv + 1, argv + argc);

    // What the host's own options take; the rest is left to the plug-ins, and what they do not
    // take either is refused once they have seen the command line.
    std::vector<bool> taken(all.size(), false);
    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& a = all[i];
        // Takes the argument after the option and moves the index past it, marking both as the
        // host's own. The name "a" is bound to the option before the index moves, so a branch
        // shared by several options can still test which one it has after the call. Null means
        // that the value is missing and the message is already printed.
        auto value = [&](const char* what) -> const std::string* {
            if (i + 1 >= all.size()) {
                std::cerr << "kxhost: " << a << " needs " << what << "\n";
                return nullptr;
            }
            taken[i] = taken[i + 1] = true;
            return &all[++i];
        };
        if (a == "--plugin") {
            const std::string* v = value("a module");
            if (!v)
                return 2;
            plugins.push_back(*v);
        } else if (a == "--document") {
            const std::string* v = value("a file");
            if (!v)
                return 2;
            document = *v;
        } else if (a == "--render") {
            render = taken[i] = true;
        } else if (a == "--render-next") {
            const std::string* v = value("a .kxd file");
            if (!v)
                return 2;
            nextDocuments.push_back(*v);
        } else if (a == "--net-server") {
            netServer = taken[i] = true;
        } else if (a == "--nodes") {
            const std::string* v = value("a node count");
            if (!v)
                return 2;
            // Both tests on the result are needed: "4x" parses as 4 but does not reach the end of
            // the text. The upper limit keeps a mistyped count from starting a flood of processes.
            const char* end = v->data() + v->size();
            auto r = std::from_chars(v->data(), end, netNodes);
            if (r.ec != std::errc() || r.ptr != end || netNodes < 1 || netNodes > kMaxNetNodes) {
                std::cerr << "kxhost: --nodes needs a count of 1 to " << kMaxNetNodes << "\n";
                return 2;
            }
        } else if (a == "--net-node") {
            const std::string* v = value("the server's address 127.0.0.1:PORT");
            if (!v)
                return 2;
            netNode = *v;
        } else if (a == "--frames") {
            // The range is checked before the two arguments are marked as taken, and ParseFrames
            // fills the request directly.
            if (i + 1 >= all.size() || !ParseFrames(all[i + 1], request)) {
                std::cerr << "kxhost: --frames needs a frame or a range A-B with A <= B\n";
                return 2;
            }
            taken[i] = taken[i + 1] = true;
            ++i;
        } else if (a == "--command") {
            const std::string value = i + 1 < all.size() ? all[i + 1] : std::string();
            const char* end = value.data() + value.size();
            // "1234" runs command 1234, and "1234:5" its sub-entry 5. "1234:0" is refused, because
            // 0 is what stands for no sub-entry further down.
            auto r = std::from_chars(value.data(), end, command);
            bool good = !value.empty() && r.ec == std::errc();
            if (good && r.ptr != end) {
                // ID:SUB runs the command's sub-entry.
                good = *r.ptr == ':' && r.ptr + 1 != end;
                if (good) {
                    auto sub = std::from_chars(r.ptr + 1, end, commandSub);
                    good = sub.ec == std::errc() && sub.ptr == end && commandSub != 0;
                }
            }
            if (!good) {
                std::cerr << "kxhost: --command needs a command id or ID:SUB\n";
                return 2;
            }
            hasCommand = true;
            commands.push_back({command, commandSub});
            // Reset for the next --command: after "--command 10:2 --command 11" the second one
            // would otherwise run as 11:2.
            commandSub = 0;
            taken[i] = taken[i + 1] = true;
            ++i;
        } else if (a == "--press") {
            const std::string value = i + 1 < all.size() ? all[i + 1] : std::string();
            auto r = std::from_chars(value.data(), value.data() + value.size(), press);
            // Gadget 0 is refused because 0 later means that --press was not given.
            if (value.empty() || r.ec != std::errc() || r.ptr != value.data() + value.size() || press == 0) {
                std::cerr << "kxhost: --press needs a gadget id\n";
                return 2;
            }
            taken[i] = taken[i + 1] = true;
            ++i;
        } else if (a == "--menu" || a == "--menus") {
            const std::string* v = value(a == "--menu" ? "a menu path" : "a file");
            if (!v)
                return 2;
            (a == "--menu" ? menuPath : menusFile) = *v;
        } else if (a == "--python") {
            const std::string* v = value("a file");
            if (!v)
                return 2;
            pythonScript = *v;
        } else if (a == "--script") {
            const std::string* v = value("a file");
            if (!v)
                return 2;
            script = *v;
        } else if (a == "--screenshot") {
            const std::string* v = value("a file");
            if (!v)
                return 2;
            screenshot = *v;
        } else if (a == "--save-as" || a == "--save" || a == "--saver-settings") {
            const std::string* v = value(a != "--saver-settings" ? "a file" : "a JSON object");
            if (!v)
                return 2;
            (a != "--saver-settings" ? saveAs : saverSettings) = *v;
        } else if (a == "--attributes" || a == "--gadgets") {
            const std::string* v = value(a == "--attributes" ? "an element's uid" : "a file");
            if (!v)
                return 2;
            (a == "--attributes" ? attributes : gadgets) = *v;
        } else if (a == "--preferences") {
            preferences = taken[i] = true;
            // The page id is optional: a number right after it.
            if (i + 1 < all.size()) {
                const std::string& next = all[i + 1];
                // Text such as "12abc" stores 12 before the parse stops, so the page has to be set
                // back to 0 when the argument does not count as a number; it is then read as the
                // next option.
                auto r = std::from_chars(next.data(), next.data() + next.size(), preferencesPage);
                if (!next.empty() && r.ec == std::errc() && r.ptr == next.data() + next.size())
                    taken[++i] = true;
                else
                    preferencesPage = 0;
            }
        } else if (a == "--edit") {
            const std::string* v = value("PARAM=VALUE");
            if (!v)
                return 2;
            // The split is at the first equals sign, so the value may hold more of them:
            // "1000=a=b" sets parameter 1000 to "a=b". Without a sign the range given to
            // from_chars is empty and the parse fails.
            const size_t eq = v->find('=');
            Int32 parameter = 0;
            auto r = std::from_chars(v->data(), v->data() + (eq == std::string::npos ? 0 : eq), parameter);
            if (eq == std::string::npos || r.ec != std::errc() || r.ptr != v->data() + eq) {
                std::cerr << "kxhost: --edit needs PARAM=VALUE with a parameter id\n";
                return 2;
            }
            edits.emplace_back(parameter, v->substr(eq + 1));
        } else if (a == "--viewport" || a == "--viewport-materials" || a == "--exchange-bundle") {
            const std::string* v = value(a == "--exchange-bundle" ? "a bundle id" : "a file");
            if (!v)
                return 2;
            (a == "--viewport" ? viewportFile : a == "--viewport-materials" ? viewportMaterials : exchangeBundle) = *v;
        } else if (a == "--window-size") {
            const std::string* v = value("WxH");
            if (!v)
                return 2;
            const size_t x = v->find('x');
            const auto w = std::from_chars(v->data(), v->data() + (x == std::string::npos ? 0 : x), windowWidth);
            // Without an "x" there is no second number to read, so the first result is reused and
            // the test on x below refuses the text.
            const auto h = x == std::string::npos ? w
                                                  : std::from_chars(v->data() + x + 1, v->data() + v->size(), windowHeight);
            if (x == std::string::npos || w.ec != std::errc() || h.ec != std::errc() || h.ptr != v->data() + v->size() ||
                windowWidth <= 0 || windowHeight <= 0 || windowWidth > 8192 || windowHeight > 8192) {
                std::cerr << "kxhost: --window-size needs WxH, each 1 to 8192\n";
                return 2;
            }
        } else if (a == "--viewport-size") {
            const std::string* v = value("WxH");
            if (!v)
                return 2;
            // The default of 320x240 holds when the option is not given.
            const size_t x = v->find('x');
            const auto w = std::from_chars(v->data(), v->data() + (x == std::string::npos ? 0 : x), viewportWidth);
            const auto h = x == std::string::npos ? w
                                                  : std::from_chars(v->data() + x + 1, v->data() + v->size(), viewportHeight);
            if (x == std::string::npos || w.ec != std::errc() || h.ec != std::errc() || h.ptr != v->data() + v->size() ||
                viewportWidth <= 0 || viewportHeight <= 0 || viewportWidth > 8192 || viewportHeight > 8192) {
                std::cerr << "kxhost: --viewport-size needs WxH, each 1 to 8192\n";
                return 2;
            }
        } else if (a == "--config") {
            const std::string* v = value("NAME=VALUE");
            if (!v)
                return 2;
            const size_t eq = v->find('=');
            const std::string flag = eq == std::string::npos ? "" : v->substr(eq + 1);
            // An equals sign at the start would leave the name empty, so it is refused like a
            // missing one. Other spellings, such as "yes" or "TRUE", are refused too and not read
            // as false.
            if (eq == 0 || eq == std::string::npos || (flag != "true" && flag != "false" && flag != "1" && flag != "0")) {
                std::cerr << "kxhost: --config needs NAME=VALUE with true, false, 1 or 0\n";
                return 2;
            }
            configValues.emplace_back(v->substr(0, eq), flag == "true" || flag == "1");
        } else if (a == "--material-preview" || a == "--out") {
            const std::string* v = value(a == "--out" ? "a file" : "a material's uid");
            if (!v)
                return 2;
            // Repeating --out adds one more file, each rendered by a request of its own, while a
            // second --material-preview replaces the first uid.
            if (a == "--out")
                previewOutputs.push_back(*v);
            else
                previewUid = *v;
        } else if (a == "--size") {
            const std::string* v = value("WxH");
            if (!v)
                return 2;
            if (!ParseSize(*v, previewWidth, previewHeight)) {
                std::cerr << "kxhost: --size needs WxH with two positive numbers\n";
                return 2;
            }
        } else if (a == "--node-previews") {
            const std::string* v = value("a folder");
            if (!v)
                return 2;
            nodePreviews = *v;
        } else if (a == "--preview-size") {
            const std::string* v = value("WxH");
            int w = 0, h = 0;
            if (!v || !ParseSize(*v, w, h)) {
                std::cerr << "kxhost: --preview-size needs WxH with two positive numbers\n";
                return 2;
            }
            // Parsed into local numbers first, so the options change just when the whole size is
            // good.
            nodePreviewOptions.width = w;
            nodePreviewOptions.height = h;
            nodePreviewSize = true;
        } else if (a == "--scene-type") {
            const std::string* v = value("a scene type");
            Int32 type = 0;
            const auto r = v ? std::from_chars(v->data(), v->data() + v->size(), type) : std::from_chars_result{};
            if (!v || v->empty() || r.ec != std::errc() || r.ptr != v->data() + v->size()) {
                std::cerr << "kxhost: --scene-type needs a number\n";
                return 2;
            }
            // The separate flag lets 0 be given as a scene type and still be told from an absent
            // option.
            nodePreviewOptions.hasSceneType = true;
            nodePreviewOptions.sceneType = type;
        } else if (a == "--headless") {
            headless = taken[i] = true;
        } else if (a == "--answer") {
            const std::string value = i + 1 < all.size() ? all[i + 1] : std::string();
            if (value != "yes" && value != "no") {
                std::cerr << "kxhost: --answer needs yes or no\n";
                return 2;
            }
            answerYes = value == "yes";
            taken[i] = taken[i + 1] = true;
            ++i;
        } else if (a == "--profile") {
            const std::string* v = value("a folder");
            if (!v)
                return 2;
            // The host gets the folder at once, as given; the copy is kept for the server, which
            // makes it absolute before passing it to its nodes.
            host.SetProfileFolder(*v);
            profileFolder = *v;
        } else if (a == "--help") {
            taken[i] = true;
            // The plug-ins print their own help too, so fall through after ours.
            if (argc == 2)
                Usage();
        }
    }
    // The nodes load the modules this server was given, each with a profile of its own, and
    // without a user interface when it has none.
    std::vector<std::string> nodeArguments;
    for (const std::string& p : plugins)
        nodeArguments.insert(nodeArguments.end(), {"--plugin", p});
    if (headless)
        nodeArguments.push_back("--headless");
    // Added after the nodes' arguments were filled: a server started without --plugin passes no
    // module on, and each node, running the same executable, finds this default by itself.
    if (plugins.empty())
        plugins.push_back(DefaultPlugin());
    // The checks from here down to the modules' loading compare options with each other, which can
    // be done just now that the whole command line is read. Each ends with 2 before any module is
    // mapped or any document opened, apart from a node, which connects to its server in between.
    if ((netServer || !netNode.empty()) && document.empty()) {
        std::cerr << "kxhost: --net-server and --net-node need a --document\n";
        return 2;
    }
    if (netServer && !render) {
        std::cerr << "kxhost: --net-server needs --render\n";
        return 2;
    }
    if (netServer && (!netNode.empty() || request.hasFrames)) {
        std::cerr << "kxhost: --net-server renders the current frame and cannot be a --net-node\n";
        return 2;
    }
    // Lives in main's own scope because the render request keeps a pointer to it until the render
    // is over.
    HostNetRenderContext nodeContext;
    if (!netNode.empty()) {
        std::string error;
        // The rest of the array is zero, and one byte is withheld from gethostname, so even a name
        // cut short stays terminated.
        char name[200] = "node";
        gethostname(name, sizeof(name) - 1);
        // The server's token, kept from the programs this node may start.
        const char* given = std::getenv(kNetTokenVariable);
        // Copied before unsetenv, since the pointer from getenv need not stay valid once the
        // variable is gone.
        const std::string token = given ? given : "";
        unsetenv(kNetTokenVariable);
        // The process id is added because several nodes may run on one machine and share its host
        // name.
        if (!ConnectNetNode(netNode, std::string(name) + "-" + std::to_string(getpid()), token, error)) {
            std::cerr << "kxhost: --net-node: " << error << "\n";
            return 2;
        }
        nodeContext.service = NetNodeService();
        nodeContext.renderTiles = true;
        request.network = &nodeContext;
        // A node renders without --render being given. This has to be set before the checks below
        // that ask for it, such as the one for --frames.
        render = true;
    }
    if ((render || request.hasFrames) && document.empty()) {
        std::cerr << "kxhost: --render needs a --document\n";
        return 2;
    }
    if (!attributes.empty() && document.empty()) {
        std::cerr << "kxhost: --attributes needs a --document\n";
        return 2;
    }
    if (windowWidth > 0 && !hasCommand && menuPath.empty()) {
        std::cerr << "kxhost: --window-size needs --command or --menu\n";
        return 2;
    }
    if (!gadgets.empty() && attributes.empty() && !preferences && !hasCommand && menuPath.empty()) {
        std::cerr << "kxhost: --gadgets needs --attributes, --preferences, --command or --menu\n";
        return 2;
    }
    if (press != 0 && !hasCommand && menuPath.empty()) {
        std::cerr << "kxhost: --press needs --command or --menu\n";
        return 2;
    }
    if (hasCommand && !menuPath.empty()) {
        std::cerr << "kxhost: --command and --menu cannot be given together\n";
        return 2;
    }
    if (!edits.empty() && !preferences) {
        std::cerr << "kxhost: --edit needs --preferences\n";
        return 2;
    }
    if (!saverSettings.empty() && saveAs.empty()) {
        std::cerr << "kxhost: --saver-settings needs --save-as\n";
        return 2;
    }
    // A width above 0 shows that --size was given, as ParseSize accepts positive numbers alone.
    if (!previewUid.empty() && (document.empty() || previewOutputs.empty() || previewWidth <= 0)) {
        std::cerr << "kxhost: --material-preview needs a --document, --size and --out\n";
        return 2;
    }
    if (previewUid.empty() && (!previewOutputs.empty() || previewWidth > 0)) {
        std::cerr << "kxhost: --size and --out need --material-preview\n";
        return 2;
    }
    if (!nodePreviews.empty() && document.empty()) {
        std::cerr << "kxhost: --node-previews needs a --document\n";
        return 2;
    }
    if (nodePreviews.empty() && (nodePreviewSize || nodePreviewOptions.hasSceneType)) {
        std::cerr << "kxhost: --preview-size and --scene-type need --node-previews\n";
        return 2;
    }
    if (!viewportFile.empty() && document.empty()) {
        std::cerr << "kxhost: --viewport needs a --document\n";
        return 2;
    }
    if (viewportFile.empty() && (!viewportMaterials.empty() || !exchangeBundle.empty())) {
        std::cerr << "kxhost: --viewport-materials and --exchange-bundle need --viewport\n";
        return 2;
    }
    if (request.hasFrames && !render) {
        std::cerr << "kxhost: --frames needs --render\n";
        return 2;
    }
    if (!nextDocuments.empty()) {
        // Options such as --gadgets, --press, --window-size, --edit and --saver-settings need no
        // mention here: the checks above already tie each to an option that is listed. A new
        // option that acts on the one open document belongs in this list.
        const bool alone = render && !netServer && netNode.empty() && !hasCommand && menuPath.empty() &&
                           pythonScript.empty() && saveAs.empty() && script.empty() && screenshot.empty() &&
                           attributes.empty() && !preferences && viewportFile.empty() && previewUid.empty() &&
                           nodePreviews.empty() && menusFile.empty();
        if (!alone) {
            std::cerr << "kxhost: --render-next goes only with --document, --render, --frames, --headless, "
                         "--profile, --config, --plugin and the plug-ins' options\n";
            return 2;
        }
        // All names are checked before the first render, so a wrong suffix on the last file does
        // not surface after hours of work.
        for (const std::string& next : nextDocuments)
            if (std::filesystem::path(next).extension() != ".kxd") {
                std::cerr << "kxhost: --render-next needs a .kxd file: " << next << "\n";
                return 2;
            }
    }

    host.SetCommandLine(all);
    if (!headless && !HasDisplayVariable()) {
        std::cerr << "kxhost: no display (QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY are unset): running without "
                     "a user interface\n";
        // The nodes' arguments are already filled and do not get --headless from this; a node
        // makes the same test of its own environment.
        headless = true;
    }
    host.SetNoUserInterface(headless);
    host.SetUiServices(!headless);
    host.UiModel().SetMainThread();
    // Values of the host's configuration, there before the modules register them.
    for (const auto& [name, on] : configValues)
        host.UiModel().SetConfigBool(name, on);

    // The modules are mapped first and started after the document is read. ThreadSanitizer's
    // symboliser lists the loaded libraries once, at its first report, and reading a document's
    // volumes already runs threads: mapped later, the modules' frames would have no names.
    std::vector<std::unique_ptr<Module>> modules;
    // The entry at an index belongs to the module at the same index. Both lists are completed
    // before a module receives a pointer to its path, because a growing vector would move the
    // elements.
    std::vector<HostPath> paths;
    for (const auto& p : plugins) {
        auto m = std::make_unique<Module>();
        std::string error;
        std::string abs = std::filesystem::absolute(p).string();
        // A module that cannot be mapped ends the run here, before any module has been started.
        if (!m->Load(abs, error)) {
            std::cerr << "kxhost: cannot load plug-in " << abs << ": " << error << "\n";
            return 2;
        }
        modules.push_back(std::move(m));
        paths.emplace_back(HostString(abs.c_str()));
    }

    // A .kxd is there before any module starts, as when the host opens a file at launch; a file of
    // another format needs the plug-ins' loaders, so it opens once they have started.
    const bool kxd = !document.empty() && std::filesystem::path(document).extension() == ".kxd";
    if (kxd) {
        std::string error;
        if (!host.LoadActiveDocument(document, error)) {
            std::cerr << "kxhost: cannot load document " << error << "\n";
            return 3;
        }
        // Relative paths of the document (textures, save paths) resolve against its folder in every
        // mode, wherever the host was started.
        host.ActiveDocument().SetFilePath(std::filesystem::absolute(document).string());
    }
    host.SetEchoConsole(true);
    // Read before the modules initialise, so that they start with the stored preferences; the
    // matching write comes near the end, once they have had their last messages.
    host.ReadPreferencesFile();

    std::string loaded;
    // Initialise: each module sees the modules initialised before it in the system information.
    for (size_t i = 0; i < modules.size(); ++i) {
        // The list holds one path a line. With modules A and B, A is initialised with an empty
        // list and B with the path of A.
        host.SetSystemInfo(3000, loaded);
        // A refusal is reported but does not end the run: the module stays in the list, its path
        // is added to the system information and it receives the later messages.
        if (modules[i]->Call(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, &paths[i]) != 1)
            std::cerr << "kxhost: " << modules[i]->Path() << " refused initialisation\n";
        modules[i]->Message(1, nullptr);
        loaded += (loaded.empty() ? "" : "\n") + modules[i]->Path();
    }
    // Now the list names every module, and it is complete before the second call goes out to any
    // of them.
    host.SetSystemInfo(3000, loaded);
    for (auto& m : modules)
        m->Call(2);

    // The host's own argument list; plug-ins blank the options they take.
    std::vector<std::string> argStore = all;
    // These pointers lead into the private copies in argStore, so a plug-in may write to the text
    // or null an entry without touching the list that the error message below reads from.
    std::vector<char*> args;
    for (auto& s : argStore)
        args.push_back(s.data());
    // The record points at the array itself, so an entry that a plug-in sets to null is seen as
    // null in the loops below.
    CommandLineRecord record{Int32(args.size()), args.data()};
    for (auto& m : modules)
        m->Message(1002, &record);
    // What the plug-ins took (their log level, devices) holds for the nodes this host starts too.
    for (size_t i = 0; i < args.size(); ++i)
        if (!taken[i] && !args[i])
            nodeArguments.push_back(all[i]);
    // The first failure is kept here: the steps that load, run, render, save or show test for 0
    // before they start. The codes are 2 for the command line, 3 for a document that does not
    // open, 4 for a failed render or preview, 5 for a window, gadget or output file, 6 for a
    // command or menu entry, and 7 for Python or a save; a script gives its own.
    int exitCode = 0;
    // An argument that neither the host nor a plug-in took is refused, and the loop stops at the
    // first. The modules are already running, so the code is set and not returned, which leaves
    // the closing steps to run.
    for (size_t i = 0; i < args.size() && exitCode == 0; ++i)
        if (!taken[i] && args[i]) {
            std::cerr << "kxhost: unknown option '" << all[i] << "'\n";
            Usage();
            exitCode = 2;
        }

    // Each message goes to all the modules before the next one is sent, so by the second round
    // every module has dealt with the first.
    for (auto& m : modules)
        m->Message(1000, nullptr);
    for (auto& m : modules)
        m->Message(1001188, nullptr);
    if (!menusFile.empty()) {
        if (const auto folder = std::filesystem::path(menusFile).parent_path(); !folder.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(folder, ec);
        }
        std::ofstream out(menusFile);
        out << HostMenusJson();
        if (!out) {
            std::cerr << "kxhost: --menus: cannot write " << menusFile << "\n";
            return 5;
        }
    }
    // The host's Python starts with the modules started, and announces itself to them.
    if (!StartPython())
        std::cerr << "kxhost: the Python interpreter did not start\n";
    // Sent whether or not the interpreter started; a failed start is reported and the run goes on
    // without it.
    for (auto& m : modules)
        m->Message(1027123, nullptr);
    host.InitPreferencePages();
    host.ProcessEvents();
    nodes::RunMainThreadJobs();
    // The file is loaded into the document the host already has open, by the loaders that the
    // modules registered while starting.
    if (!document.empty() && !kxd && exitCode == 0) {
        std::string error;
        Int32 result = 0;
        if (!LoadSceneFile(host, host.ActiveDocument(), document, result, error)) {
            std::cerr << "kxhost: cannot load document " << error << "\n";
            exitCode = 3;
        }
        // What the loading posted is worked off before the loaded event is sent, and likewise what
        // that event posts before the document is executed. The same pair of calls follows the
        // later steps for the same reason.
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
    }
    // A document opened at launch is announced as loaded once the modules have started, so that
    // their scene hooks bring what it stored up to date.
    if (!document.empty() && exitCode == 0) {
        host.SendDocumentEvent(DOCINFO_LOADED, &host.ActiveDocument());
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
    }
    // A host that opened a document at launch executes it once its modules have started, as its
    // first redraw does: the scene hooks bring the plug-ins' own data up to date before anything
    // renders.
    if (!document.empty() && exitCode == 0)
        host.ActiveDocument().Evaluate(nullptr, true, true, true, 0);

    if (!pythonScript.empty() && exitCode == 0) {
        // A failed script sets 7, which then skips the render and the other steps that follow.
        if (!RunPythonFile(pythonScript))
            exitCode = 7;
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
    }

    if (!viewportFile.empty() && exitCode == 0) {
        Document& doc = host.ActiveDocument();
        SetViewportExchangeBundle(doc, exchangeBundle);
        // The viewport is drawn in two stages: the drawing calls are recorded here, and the
        // picture and the JSON are both made from that one recording, so they describe the same
        // state.
        RecordingDrawContext dc;
        DrawViewportMaterials(doc, dynamic_cast<View*>(doc.GetActiveView()), dc);
        nodes::RunMainThreadJobs();
        std::string error;
        // The JSON is attempted just when the picture was written, so a single error text is
        // enough for both.
        if (!PaintViewportMaterials(doc, dc, viewportWidth, viewportHeight, viewportFile, error) ||
            (!viewportMaterials.empty() && !WriteViewportMaterialsJson(dc, viewportMaterials, error))) {
            std::cerr << "kxhost: --viewport: " << error << "\n";
            exitCode = 5;
        }
    }

    if (!previewUid.empty() && exitCode == 0) {
        exitCode = RunMaterialPreviews(host, previewUid, previewWidth, previewHeight, previewOutputs);
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
    }

    if (!menuPath.empty() && exitCode == 0) {
        // The path is resolved before the render although the command runs after it, so a wrong
        // path is reported without waiting for the render.
        std::string entry, error;
        if (!FindMenuCommand(menuPath, entry, error)) {
            std::cerr << "kxhost: --menu: " << error << "\n";
            exitCode = 6;
        } else if ((command = MenuCommandId(entry)) == 0) {
            std::cerr << "kxhost: --menu: " << entry << " is a command of the host's own\n";
            exitCode = 6;
        } else {
            // From here on the entry counts as a --command without a sub-entry, so the checks and
            // outputs in runCommands apply to it unchanged.
            hasCommand = true;
            commands.push_back({command, 0});
        }
    }
    // Set before any command, press or render can ask a question.
    SetQuestionAnswer(answerYes);
    // Outlives the lambda because the last steps write this dialog's gadgets and picture long
    // after the commands have run.
    HostDialogHandle* opened = nullptr;
    // The commands run before the render; a menu entry is picked once the render is done, as a user
    // who opens a window to look at its result.
    const auto runCommands = [&] {
        // The dialogs already open are noted first, so that those the commands open can be told
        // from them.
        std::vector<HostDialogHandle*> dialogsBefore;
        for (const DialogState& d : host.UiModel().OpenDialogs())
            dialogsBefore.push_back(d.handle);
        // The first command that fails stops the list, and the dialog lookup, press and gadget
        // check below are then passed over as well.
        for (const auto& [id, sub] : commands) {
            if (exitCode != 0)
                break;
            if (!RunCommand(host, id, sub)) {
                std::cerr << "kxhost: command " << id << " failed or is unknown\n";
                exitCode = 6;
            }
            host.ProcessEvents();
            nodes::RunMainThreadJobs();
        }
        // Looked up once, after all the commands: with several of them it may be the dialog of any
        // one, and a press goes to that dialog.
        opened = hasCommand && exitCode == 0 ? OpenedGadgetDialog(host, dialogsBefore) : nullptr;
        // The user drags the window's frame to the size asked for.
        if (opened && windowWidth > 0 && !host.UiModel().ResizeDialog(opened->pluginId, windowWidth, windowHeight)) {
            std::cerr << "kxhost: --window-size: the dialog cannot be resized\n";
            exitCode = 5;
        }
        if (press != 0 && exitCode == 0) {
            DialogRef pressed{opened};
            // The test for a null handle has to come first, because the dialog reference is built
            // from it either way.
            if (!opened || !pressed.Has(press)) {
                std::cerr << "kxhost: --press: the command opened no dialog with gadget " << press << "\n";
                exitCode = 5;
            } else {
                // A new serial is taken, so that just the threads started by this press are waited
                // for and not those of the commands before.
                const UInt64 firstThread = host.NextThreadSerial();
                pressed.Click(press);
                RunUntilThreadsEnd(host, firstThread);
            }
        }
        // Without this check the run would end well and leave no gadget file, as nothing further
        // down writes one when no dialog was opened.
        if (hasCommand && exitCode == 0 && !gadgets.empty() && !opened) {
            std::cerr << "kxhost: --gadgets: the command opened no dialog\n";
            exitCode = 5;
        }
    };
    if (menuPath.empty())
        runCommands();

    if (!nodePreviews.empty() && exitCode == 0) {
        exitCode = RunNodePreviewsCommand(host, nodePreviews, nodePreviewOptions);
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
    }

    // Renders the active document, opened from the file `document` names.
    const auto renderActive = [&] {
        // Ctrl-C asks the render to break, as the host's Escape key does.
        auto previous = std::signal(SIGINT, OnInterrupt);
        // Relative output paths of the document (its picture, the plug-in's own files) land
        // beside it, as they would in a host that opened it from its folder.
        std::error_code ec;
        const auto startFolder = std::filesystem::current_path(ec);
        // The document's path is made absolute before the folder changes. From here until the
        // folder is put back, a relative path from the command line no longer means what the user
        // typed.
        std::filesystem::current_path(std::filesystem::absolute(document).parent_path(), ec);
        // Marks where this render's own lines begin, so that the count below leaves out those of
        // the start and of earlier renders.
        const size_t consoleBefore = host.Console().size();
        RenderOutcome outcome;
        if (netServer) {
            NetServerRequest net;
            net.nodes = netNodes;
            net.program = SelfPath();
            net.nodeArguments = nodeArguments;
            // Joined to the start folder because the working folder has moved. Started in /work
            // with "s/a.kxd", this gives /work/s/a.kxd, while a plain absolute path would give
            // /work/s/s/a.kxd. A document path that is already absolute replaces the start folder
            // in the join.
            net.documentPath = std::filesystem::absolute(startFolder / document).string();
            if (!profileFolder.empty())
                net.profileFolder = std::filesystem::absolute(startFolder / profileFolder).string();
            outcome = RenderDocumentOnNodes(host, host.ActiveDocument(), net);
        } else {
            outcome = RenderDocument(host, host.ActiveDocument(), request);
        }
        // A node serves a single render, so it leaves its server as soon as that is over, whatever
        // the outcome.
        if (!netNode.empty())
            DisconnectNetNode();
        // Relative names used afterwards, such as the next document, the save path or the
        // screenshot, count from the folder the user started in.
        if (!startFolder.empty())
            std::filesystem::current_path(startFolder, ec);
        std::signal(SIGINT, previous);
        for (const auto& file : outcome.written)
            std::cout << "Wrote " << file << "\n";
        // Files kept from an earlier render are named in the log; this says what this one wrote.
        if (outcome.ok)
            std::cout << "kxhost: " << outcome.written.size() << (outcome.written.size() == 1 ? " file" : " files")
                      << " written\n";
        // The missing output path gets its own text without the words "render failed", as nothing
        // was rendered wrongly; the exit code is 4 in both cases.
        if (outcome.noOutputPath) {
            std::cerr << "kxhost: " << outcome.error << "\n";
            exitCode = 4;
        } else if (!outcome.ok) {
            std::cerr << "kxhost: render failed: " << outcome.error << "\n";
            exitCode = 4;
        }
        // A picture written while objects were left out must not read as a clean render: the last
        // line counts what the render reported above it.
        size_t errors = 0, warnings = 0;
        const std::vector<ConsoleLine> console = host.Console();
        // A line marked both as error and as warning counts once, as an error.
        for (size_t i = consoleBefore; i < console.size(); ++i) {
            if ((console[i].outputClass & CONSOLE_ERROR) != 0)
                ++errors;
            else if ((console[i].outputClass & CONSOLE_WARNING) != 0)
                ++warnings;
        }
        // The count is information alone: it does not change the exit code, so a render that
        // reported errors but gave a picture still ends with 0.
        if (!outcome.noOutputPath && errors + warnings > 0)
            std::cout << "kxhost: the render reported " << errors << (errors == 1 ? " error" : " errors") << " and "
                      << warnings << (warnings == 1 ? " warning" : " warnings") << " (see above)\n";
    };
    if (render && exitCode == 0)
        renderActive();
    // Each further file replaces the document and renders as the first did, as a user who opens
    // one file after another in the same session: the plug-ins see the old document close.
    for (const std::string& next : nextDocuments) {
        // A failed render or load ends the series; the files after it are not opened, and what was
        // written before stays.
        if (exitCode != 0)
            break;
        std::string error;
        if (!host.LoadActiveDocument(next, error)) {
            std::cerr << "kxhost: cannot load document " << error << "\n";
            exitCode = 3;
            break;
        }
        // The steps from here to Evaluate repeat the order used at launch, from file path to
        // loaded event to execution. A change to one of the two places has to be made in the
        // other.
        host.ActiveDocument().SetFilePath(std::filesystem::absolute(next).string());
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
        host.SendDocumentEvent(DOCINFO_LOADED, &host.ActiveDocument());
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
        host.ActiveDocument().Evaluate(nullptr, true, true, true, 0);
        // renderActive reads this variable by reference to find the folder it works in, so without
        // the assignment the picture would land beside the first document.
        document = next;
        std::cout << "kxhost: rendering " << next << "\n";
        renderActive();
    }
    // After a failed render this does nothing: the loop inside stops before the first command, and
    // the other parts test the exit code too.
    if (!menuPath.empty())
        runCommands();
    host.ProcessEvents();
    nodes::RunMainThreadJobs();

    if (!saveAs.empty() && exitCode == 0) {
        std::string error;
        Int32 result = 0;
        // The save comes after the Python script, the commands, a menu entry and the render, so
        // the file holds what each of them changed in the document.
        if (SaveSceneFile(host, host.ActiveDocument(), saveAs, saverSettings, result, error)) {
            std::cout << "Saved " << saveAs << "\n";
        } else {
            std::cerr << "kxhost: cannot save " << saveAs << ": " << error << "\n";
            exitCode = 7;
        }
        host.ProcessEvents();
        nodes::RunMainThreadJobs();
    }
    // With --attributes the script is left to ShowAttributes, which runs it while the manager is
    // open; running it here as well would apply its steps twice.
    if (!script.empty() && exitCode == 0 && attributes.empty())
        exitCode = RunScript(host, script);
    // The branches share the screenshot and gadget files, so just one of them runs: the
    // preferences window comes before the attribute manager, that before the dialog a command
    // opened, and a bare --screenshot takes whatever window is shown.
    if (preferences && exitCode == 0) {
        if (headless) {
            std::cerr << "kxhost: --preferences needs the interface services (no --headless, a display or "
                         "QT_QPA_PLATFORM)\n";
            exitCode = 5;
        } else {
            exitCode = ShowPreferences(host, preferencesPage, edits, screenshot, gadgets);
        }
    } else if (!attributes.empty() && exitCode == 0) {
        if (headless) {
            std::cerr << "kxhost: --attributes needs the interface services (no --headless, a display or "
                         "QT_QPA_PLATFORM)\n";
            exitCode = 5;
        } else {
            exitCode = ShowAttributes(host, attributes, screenshot, gadgets, script);
        }
    } else if (opened && exitCode == 0) {
        exitCode = WriteOpenedDialog(opened, screenshot, gadgets);
    } else if (!screenshot.empty() && exitCode == 0) {
        exitCode = SaveScreenshot(host, screenshot);
    }

    // A quitting host closes its dialogs before the plug-ins end.
    host.UiModel().CloseAllDialogs();
    // What the closing dialogs posted is delivered here, while Python and all the modules are
    // still there to handle it.
    host.ProcessEvents();
    nodes::RunMainThreadJobs();
    // Every Python object goes while the modules' code that made some of them is still loaded.
    FinishPython();
    for (auto& m : modules)
        m->Message(1026662, nullptr);
    // Printed after the dialogs are closed, so that a question asked while closing is listed too.
    PrintQuestions(host, answerYes);
    for (auto& m : modules)
        m->Message(1001, nullptr);
    host.ProcessEvents();
    nodes::RunMainThreadJobs();
    // The write follows the modules' last messages, so a preference changed in answer to them is
    // kept. A failed write is reported but leaves the exit code alone.
    if (!host.WritePreferencesFile())
        std::cerr << "kxhost: cannot write " << host.PreferencesFile() << "\n";
    // The instances are made by the modules' code, so they go before the modules get their final
    // call.
    host.FreePluginInstances();
    for (auto& m : modules)
        m->Call(3);
    // Values of the modules' custom data types go with the document, while their code is loaded.
    host.SetActiveDocument(nullptr);
    // The menus hold what the plug-ins inserted, made by their code.
    ResetHostMenus();
    // Kept as the very last step: the document, the menus and the plug-in instances are gone by
    // now, and none of their destructors can run into code that is no longer mapped.
    modules.clear();
    return exitCode;
}
