// Scripted host sessions: a JSON list of steps run in order on the active document, as a user at
// the host would run them: commands, writes in the attribute manager, waits until the host is
// idle, screenshots of the shown dialog's window.
#pragma once
#include <kx/values.h>

#include <string>

namespace kxhost {

class HostRuntime;

// Exit codes of a script, the host command's for the same failures.
enum : int {
    SCRIPT_DONE = 0,
    SCRIPT_BAD = 2,            // unreadable, a step of an unknown kind or key, an unknown uid or value kind
    SCRIPT_TIMED_OUT = 4,      // a wait did not end in its time
    SCRIPT_NO_SCREENSHOT = 5,  // no window to grab, or the picture could not be written
    SCRIPT_COMMAND_FAILED = 6, // a command failed or is unknown
};

// Runs the script in the file: a JSON array of steps, each an object with one key, its kind:
//   {"command": ID}                 runs the registered command;
//   {"set": {"uid": HEX, "parameter": ID or "matrix", "value": VALUE}}
//                                   writes the value (a parameter value as .kxd files write it)
//                                   into the element with the uid as the attribute manager writes
//                                   it (WriteAttribute: undo group, change counts, a document
//                                   change), then executes the document, which ends with the scene
//                                   hooks' draw; "matrix" is an object's local matrix;
//                                   When the open attribute manager (kxhost --attributes) edits
//                                   the element and shows the parameter, the write is its edit:
//                                   messages 19 and 20 follow;
//   {"press": ID}                   presses the button of the open attribute manager (message 18
//                                   with its id);
//   {"wait": {}} or {"wait": {"timeout": SECONDS}}
//                                   runs the main loop until no host thread runs, no message
//                                   waits and every open dialog's timer has run once since, and
//                                   the shown window looks the same after one more such round
//                                   (120 s unless given);
//   {"view-shot": FILE}             paints the active view as its last drawing left it (PaintView);
//   {"menu-command": {"command": ID, "entry": ID or LABEL}}
//                                   runs an entry of a command's menu (its id, or its label in the
//                                   command's menu container without the "&c&"/"&d&" markers);
//   {"screenshot": FILE}            grabs the shown dialog's window (GrabShownWindow); its folder
//                                   is made, and the script and the document are never written;
//                                   without a plug-in's Qt window the dialog in front is painted;
//   {"click": {"gadget": ID, "value": V}}, {"menu": ID}, {"drag": {"gadget", "from", "to", ...}},
//   {"wheel": {"gadget": ID, "value": N}}
//                                   act on the dialog in front (the most recently opened one with
//                                   gadgets): a press or a value, a menu choice, a mouse drag over
//                                   a user area, a wheel turn (120 a notch).
// Every step's kind, keys and value are checked before the first step runs. A failing step prints
// "kxhost: FILE: step N (KIND): ..." on the error stream and ends the script with its exit code.
int RunScript(HostRuntime& host, const std::string& file);

// A uid as documents write it: hexadecimal text, two digits a byte.
bool ParseUid(const std::string& text, HostMarker& marker);

} // namespace kxhost
