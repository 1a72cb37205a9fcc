// The host's dialog handles and the gadget model behind them, shared by the interface services
// (ui.cpp), the gadget dialogs (dialogs.cpp), the attribute manager and the painting.
#pragma once
#include "kxhost/dialogtest.h"
#include "kxhost/ui.h"

#include <kx/customgui.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

class CustomGuiData;
class SceneSaverData;

namespace kxhost {

// One gadget of a dialog's layout: a group with its children or a leaf.
struct Gadget {
    Int32 kind = 0; // GADGET_*, or GADGET_GROUP
    Int32 id = 0;
    Int32 flags = 0;
    Int32 width = 0, height = 0; // asked for
    HostString name;
    BaseContainer settings;
    // groups
    Int32 columns = 1, rows = 0, groupFlags = 0;
    HostString title;
    Int32 spaceX = 4, spaceY = 4;
    Int32 border = 0;
    bool menuLine = false; // the group in the dialog's menu line
    Int32 relayouts = 0;   // RelayoutGroup calls
    std::vector<double> weights; // a group's column weights, empty for none
    bool scroll = false;   // a scroll group: its size is its own, its content may be larger
    Int32 contentW = 0, contentH = 0;
    Int32 borderLeft = 0, borderTop = 0, borderRight = 0, borderBottom = 0;
    std::vector<std::unique_ptr<Gadget>> children;
    Gadget* parent = nullptr;
    // state
    GadgetValue value;
    bool enabled = true;
    bool hidden = false;
    std::vector<std::pair<Int32, HostString>> entries; // combo box and popup entries
    BaseContainer menu;                                // popup button menu
    HostUserArea* area = nullptr;
    // custom GUIs: the GUI object, its own handle (a dialog inside this gadget)
    Int32 guiId = 0;
    HostCustomGui* gui = nullptr;
    std::unique_ptr<HostDialogHandle, void (*)(HostDialogHandle*)> guiHandle{nullptr, nullptr};
    CustomGuiData* registration = nullptr; // plug-in GUIs: freed through it
    std::unique_ptr<HostCustomGui> hostGui; // the host's own GUIs
    // laid out, in the top-level dialog's coordinates
    Int32 x = 0, y = 0, w = 0, h = 0;
    Int32 minW = 0, minH = 0;

    Gadget() = default;
    ~Gadget();
    Gadget(const Gadget&) = delete;
    Gadget& operator=(const Gadget&) = delete;
};


// The gadget model of one dialog (or of one custom GUI inside a gadget).
struct GadgetDialog {
    Gadget root;
    std::vector<Gadget*> stack; // groups being filled
    HostDialogHandle* parent = nullptr; // custom GUIs: the dialog they sit in
    Int32 parentGadget = 0;
    bool modal = false;
    bool modalAnswer = false;
    bool modalClosed = false;
    Int32 dragCursor = 0;
    Int32 active = 0; // the gadget with the focus
    GadgetDialog()
    {
        root.kind = GADGET_GROUP;
        root.columns = 1;
        root.flags = BFH_SCALEFIT | BFV_SCALEFIT;
        stack.push_back(&root);
    }
};

// The saver's settings in a modal dialog of the host (the manager's GUIs over the container);
// true when the user closed it with OK.
bool ShowSaverSettings(SceneSaverData& saver, Int32 saverId, const std::string& title, BaseContainer& settings);

} // namespace kxhost

struct HostDialogHandle {
    HostDialog* dialog = nullptr;
    Int32 pluginId = 0;
    Int32 x = 0, y = 0, width = 0, height = 0;
    std::string title;
    Int32 timerMs = 0;
    std::chrono::steady_clock::time_point nextTimer{};
    Int64 timerTicks = 0; // Timer calls that returned, under the services' lock
    Int32 menuFlushes = 0;
    bool menuFinished = false;
    Int32 kind = 0; // the dialog kind it was opened as (0: plain)
    std::vector<kxhost::MenuEntry> menu;
    std::vector<size_t> menuPath; // the sub-menu being filled: an index per level
    std::vector<kxhost::UserAreaState> areas;
    char nativeWindow = 0; // its address stands for the dialog's native window
    bool open = true;      // under the services' lock
    bool minimized = false; // its window is off screen (under the services' lock)
    kxhost::GadgetDialog gadgets;
};
