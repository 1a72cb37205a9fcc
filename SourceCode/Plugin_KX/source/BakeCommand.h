// The bake command: a sub-menu to open the bake dialog or to make a bake set of the selection;
// the dialog holds the run's options and starts the bake.
#pragma once
#include "BakeOptions.h"

#include <kx/dialog.h>
#include <kx/host.h>
#include <kx/plugins.h>

enum : Int32 {
    BAKEDLG_MAIN = 1000,
    BAKEDLG_BUTTONS = 1001,
    BAKEDLG_OUTPUT_GROUP = 1002,
    BAKEDLG_PASSES_GROUP = 1003,
    BAKEDLG_FRAMES_GROUP = 1004,
    BAKEDLG_OUTPUT_HEADER = 1005,
    BAKEDLG_SECTION_HEADER = 1006,
    BAKEDLG_BEAUTY = 1008,
    BAKEDLG_CHOICE = 1009,
    BAKEDLG_FOLDER = 1010,
    BAKEDLG_BROWSE = 1011,
    BAKEDLG_FRAME_MODE = 1012,
    BAKEDLG_FROM = 1013,
    BAKEDLG_TO = 1014,
    BAKEDLG_STEP = 1015,
    BAKEDLG_BAKE = 1016,
    BAKEDLG_CLOSE = 1017,
    BAKEDLG_PROGRESS = 1018,
};
enum : Int32 { BAKECMD_OPEN_DIALOG = 1000, BAKECMD_FROM_SELECTION = 1001 };

class BakeDialog final : public HostAsyncDialog, public BakeProgressSink {
public:
    BakeDialog();
    bool CreateLayout() override;
    bool InitValues() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    void UpdateGadgets();

    bool IsAborted() override { return false; }
    void SetProgress(double fraction, const HostString& text) override;

    Int32 choice = 0; // 0 every bake set, 1 the selected ones
    BakeOptions options;
};

class BakeCommand final : public CommandData {
public:
    BakeCommand();
    ~BakeCommand() override;
    bool Execute(HostDocument* doc) override;
    bool ExecuteSubID(HostDocument* doc, Int32 subId) override;
    bool GetSubContainer(HostDocument* doc, BaseContainer& submenu) override;
    Int32 GetState(HostDocument* doc) override;

    // The one command of the module, or null before its registration.
    static BakeCommand* Instance();
    BakeDialog dialog;
};

// A bake set listing the document's selected polygon objects, at the top, selected, in one undo
// group; true with nothing to list. False when the bake set cannot be made.
bool CreateBakeSetFromSelection(HostDocument* document);
