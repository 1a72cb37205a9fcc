/*
 * Shows the bake dialog, starts the bake from it, and builds a bake set object out of the selected
 * polygon objects. The run's options live in the dialog, which is a member of the command; free
 * functions reach it through g_instance, which the command's constructor sets and its destructor
 * clears. A gadget message changes the options first, then UpdateGadgets writes them back to the
 * gadgets, so the options are the source and the gadgets only show them. The dialog also passes
 * itself to the bake as the receiver of progress.
 */
#include "BakeCommand.h"

#include "BakeSet.h"
#include "Baking.h"
#include "base/Files.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/customgui.h>
#include <kx/elements.h>
#include <kx/scene.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace {

// Not owned: it is null before the command is constructed and again after it is destroyed, so
// users test it first.
BakeCommand* g_instance = nullptr;

enum : Int32 {
    RES_BAKE_TITLE = 39,
    RES_FROM_SELECTION = 56,
    RES_ALL_SETS = 71,
    RES_SELECTED_SETS = 72,
    RES_FOLDER = 106,
    RES_BEAUTY = 107,
    RES_PASSES = 108,
    RES_FRAMES = 109,
    RES_FRAME_MODE = 110,
    // First of four consecutive texts, 111 to 114, which CreateLayout reaches by adding the mode's
    // index. The numbers 112 to 114 are therefore in use although they have no name here.
    RES_MODE_CURRENT = 111,
    RES_FROM = 115,
    RES_TO = 116,
    RES_STEP = 117,
    RES_BAKE = 118,
    RES_CLOSE = 119,
    RES_OUTPUT = 143,
    RES_BAKE_SETS = 145,
    RES_MENU_TITLE = 151,
};
// Dialog kind of the bake dialog's opening.
constexpr Int32 kBakeDialogKind = 11;

Int32 FrameOf(const HostTime& t, Int32 fps)
{
    // The denominator is floored and raised to at least 1, which rules out a division by zero. A
    // time of 5/2 at 30 fps gives 150 / 2 = frame 75.
    const double den = std::max(1.0, std::floor(double(t.den)));
    // The quotient is cut toward zero, so -3.5 becomes -3. The clamp comes before the cast because
    // converting a double outside the Int32 range is undefined.
    return Int32(std::clamp(std::trunc(std::floor(double(fps) * double(t.num)) / den), -2147483648.0, 2147483647.0));
}

HostTime TimeParam(const HostDocument* document, Int32 id, const HostTime& fallback)
{
    const HostVariant* v = document ? document->GetDataInstance()->Find(id) : nullptr;
    // The fallback serves for a null document, a missing entry and an entry of another type alike.
    return v && v->GetType() == HostVariant::Type::Time ? v->GetTime() : fallback;
}

void SectionHeader(HostDialog& dialog, Int32 id, Int32 title)
{
    BaseContainer settings;
    settings.SetBool(SECTIONHEADER_BAR, true);
    settings.SetString(SECTIONHEADER_TITLE, GetResourceText(title));
    dialog.AddCustomGui(id, CUSTOMGUI_TABBAR, HostString(), BFH_SCALEFIT, 0, 0, settings);
}

void Label(HostDialog& dialog, Int32 text)
{
    dialog.AddStaticText(0, BFH_LEFT, 0, 0, GetResourceText(text));
}

HostDocument* ActiveDocument()
{
    HostServices* host = kx::Host();
    return host ? host->GetActiveDocument() : nullptr;
}

// Does nothing when the dialog is already open, so a second call does not change the choice of the
// open one. With setChoice false, the choice of the previous opening stays. The choice is written
// before Open so that InitValues finds it when it fills the gadgets.
void OpenDialog(Int32 choice, bool setChoice)
{
    BakeCommand* command = BakeCommand::Instance();
    if (!IsInteractiveHost() || !command || command->dialog.IsOpen())
        return;
    if (setChoice)
        command->dialog.choice = choice;
    command->dialog.Open(kBakeDialogKind, ID_BAKE_COMMAND, -2, -2, 500, 0);
}

} // namespace

void OpenBakeDialog(bool selectedOnly)
{
    OpenDialog(selectedOnly ? 1 : 0, true);
}

BakeDialog::BakeDialog()
{
    options.confirm = true;
    options.statusBar = true;
}

bool BakeDialog::CreateLayout()
{
    SetTitle(GetResourceText(RES_BAKE_TITLE));
    // This group holds every option gadget, and the two buttons have a group of their own, so
    // Command can disable the whole dialog for a bake with two calls.
    GroupBegin(BAKEDLG_MAIN, BFH_SCALEFIT, 1, 6, HostString(), 0);
    SectionHeader(*this, BAKEDLG_OUTPUT_HEADER, RES_OUTPUT);
    GroupBegin(BAKEDLG_OUTPUT_GROUP, BFH_SCALEFIT, 2, 0, HostString(), 0);
    GroupBorderSpace(10, 0, 0, 0);
    Label(*this, RES_BAKE_SETS);
    AddComboBox(BAKEDLG_CHOICE, BFH_SCALEFIT);
    AddChild(BAKEDLG_CHOICE, 0, GetResourceText(RES_ALL_SETS));
    AddChild(BAKEDLG_CHOICE, 1, GetResourceText(RES_SELECTED_SETS));
    Label(*this, RES_FOLDER);
    GroupBegin(0, BFH_SCALEFIT, 2, 1, HostString(), 0);
    AddEditText(BAKEDLG_FOLDER, BFH_SCALEFIT);
    AddButton(BAKEDLG_BROWSE, BFH_RIGHT, 0, 0, HostString("..."));
    GroupEnd();
    GroupEnd();
    SectionHeader(*this, BAKEDLG_SECTION_HEADER, RES_PASSES);
    GroupBegin(BAKEDLG_PASSES_GROUP, BFH_SCALEFIT, 2, 0, HostString(), 0);
    GroupBorderSpace(10, 0, 0, 0);
    AddCheckbox(BAKEDLG_BEAUTY, BFH_LEFT, 0, 0, GetResourceText(RES_BEAUTY));
    GroupEnd();
    SectionHeader(*this, BAKEDLG_SECTION_HEADER, RES_FRAMES);
    GroupBegin(BAKEDLG_FRAMES_GROUP, BFH_SCALEFIT, 2, 0, HostString(), 0);
    GroupBorderSpace(10, 0, 0, 0);
    Label(*this, RES_FRAME_MODE);
    AddComboBox(BAKEDLG_FRAME_MODE, BFH_SCALEFIT);
    // The item ids 0 to 3 are the values stored in options.frameMode; Command takes the chosen id
    // over unchanged.
    for (Int32 i = 0; i < 4; ++i)
        AddChild(BAKEDLG_FRAME_MODE, i, GetResourceText(RES_MODE_CURRENT + i));
    Label(*this, RES_FROM);
    AddEditNumberArrows(BAKEDLG_FROM, BFH_LEFT, 80);
    Label(*this, RES_TO);
    AddEditNumberArrows(BAKEDLG_TO, BFH_LEFT, 80);
    Label(*this, RES_STEP);
    AddEditNumberArrows(BAKEDLG_STEP, BFH_LEFT, 70);
    GroupEnd();
    GroupEnd();
    GroupBegin(BAKEDLG_BUTTONS, BFH_SCALEFIT, 2, 1, HostString(), 0);
    AddButton(BAKEDLG_BAKE, BFH_SCALEFIT, 0, 0, GetResourceText(RES_BAKE));
    AddButton(BAKEDLG_CLOSE, BFH_SCALEFIT, 0, 0, GetResourceText(RES_CLOSE));
    GroupEnd();
    // The status bar sits outside both groups that are disabled during a bake.
    GroupBegin(0, BFH_SCALEFIT, 1, 1, HostString(), 0);
    GroupBorderSpace(0, 0, 0, 2);
    AddCustomGui(BAKEDLG_PROGRESS, CUSTOMGUI_STATUSBAR, HostString(), BFH_SCALEFIT, 0, 0, BaseContainer());
    GroupEnd();
    return true;
}

bool BakeDialog::InitValues()
{
    UpdateGadgets();
    return true;
}

void BakeDialog::UpdateGadgets()
{
    // Only mode 2 uses typed-in frames, so the three fields are disabled in the other modes.
    const bool custom = options.frameMode == 2;
    Enable(BAKEDLG_FROM, custom);
    Enable(BAKEDLG_TO, custom);
    Enable(BAKEDLG_STEP, custom);
    SetString(BAKEDLG_FOLDER, options.outputFolder);
    HostDocument* document = ActiveDocument();
    HostString defaultFolder;
    // A document without a path leaves the default folder empty; otherwise it is the "tex" folder
    // under the document's path, in native form.
    if (document && !document->GetPath().IsEmpty())
        defaultFolder = ToNativePath(HostPath(ToForwardSlashes(document->GetPath().GetString() + HostString("/tex"))))
                            .GetString();
    SetString(BAKEDLG_FOLDER, defaultFolder, false, 2);
    SetInt32(BAKEDLG_CHOICE, choice);
    SetBool(BAKEDLG_BEAUTY, options.includeBeauty);
    SetInt32(BAKEDLG_FRAME_MODE, options.frameMode);
    // The range used when no document is active. With a document, a missing maximum time falls
    // back to the minimum, which gives a range of a single frame.
    Int32 start = 0, end = 90;
    if (document) {
        const Int32 fps = document->GetFps();
        const HostTime first = TimeParam(document, DOCUMENT_MINTIME, HostTime{0, 1});
        start = FrameOf(first, fps);
        end = FrameOf(TimeParam(document, DOCUMENT_MAXTIME, first), fps);
    }
    // The document's range, and the wider one a value may be typed in.
    const auto frameField = [&](Int32 id, Int32 value) {
        GadgetValue v;
        v.value = HostVariant(value);
        v.min = start, v.max = end, v.step = 1;
        v.min2 = -100000, v.max2 = 100000;
        SetValue(id, v);
    };
    frameField(BAKEDLG_FROM, options.frameFrom);
    frameField(BAKEDLG_TO, options.frameTo);
    SetInt32(BAKEDLG_STEP, options.frameStep, 0, 2147483647, 1);
}

bool BakeDialog::Command(Int32 id, const BaseContainer& msg)
{
    const HostVariant* value = msg.Find(MSG_ACTION_VALUE);
    // A message without a value, or with one of another type, reads as 0, which for the two combo
    // boxes is their first item.
    const auto intValue = [&] { return value && value->GetType() == HostVariant::Type::Int32 ? value->GetInt32() : 0; };
    switch (id) {
    case BAKEDLG_BEAUTY: options.includeBeauty = value && value->GetBool(); break;
    case BAKEDLG_CHOICE: choice = intValue(); break;
    case BAKEDLG_FOLDER: options.outputFolder = value ? value->GetString() : HostString(); break;
    case BAKEDLG_BROWSE: {
        HostPath path;
        // When no folder is chosen the old one stays. A new one appears in the text field through
        // the UpdateGadgets call at the end.
        if (kx::SelectFile(path, 0, 2, HostString()))
            options.outputFolder = path.GetString();
        break;
    }
    case BAKEDLG_FRAME_MODE: options.frameMode = intValue(); break;
    case BAKEDLG_FROM: options.frameFrom = intValue(); break;
    case BAKEDLG_TO: options.frameTo = intValue(); break;
    case BAKEDLG_STEP: options.frameStep = intValue(); break;
    case BAKEDLG_BAKE:
        // Disabled until RunBakeSets returns, so the options cannot be edited, nor a second bake
        // started, from these gadgets while one runs.
        Enable(BAKEDLG_MAIN, false);
        Enable(BAKEDLG_BUTTONS, false);
        RunBakeSets(options, choice == 1, *this);
        // A negative fraction switches the progress display off, and the empty text clears the
        // last message.
        SetProgress(-1.0, HostString());
        Enable(BAKEDLG_MAIN, true);
        Enable(BAKEDLG_BUTTONS, true);
        break;
    // Returns at once: a closed dialog needs no corrected frame range and no refreshed gadgets.
    case BAKEDLG_CLOSE: Close(); return true;
    default: return false;
    }
    // Keeps the range from running backwards after every handled message. Setting the first frame
    // to 50 while the last is 30 moves the last to 50 as well; typing a last frame below the first
    // brings it back up to the first.
    options.frameTo = std::max(options.frameTo, options.frameFrom);
    UpdateGadgets();
    return true;
}

void BakeDialog::SetProgress(double fraction, const HostString& text)
{
    BaseContainer status(STATUSBAR_CONTAINER);
    status.SetBool(STATUSBAR_SHOWPROGRESS, fraction >= 0.0);
    status.SetBool(STATUSBAR_SPIN, false);
    status.SetFloat(STATUSBAR_PROGRESS, fraction);
    status.SetString(STATUSBAR_TEXT, text);
    // The bar is looked up on each call, and only while the dialog is open, so progress reported
    // after closing is dropped.
    if (auto* bar = IsOpen() ? static_cast<StatusBarGui*>(FindCustomGui(BAKEDLG_PROGRESS, CUSTOMGUI_STATUSBAR)) : nullptr)
        bar->SetStatus(status);
}

BakeCommand::BakeCommand()
{
    // At most one command may exist at a time, since the free functions know only the one in
    // g_instance.
    LWKX_ASSERT(!g_instance);
    g_instance = this;
}

BakeCommand::~BakeCommand()
{
    LWKX_ASSERT(g_instance == this);
    if (g_instance == this)
        g_instance = nullptr;
}

BakeCommand* BakeCommand::Instance()
{
    return g_instance;
}

// Does no work itself: the actions are the sub-menu's entries, which arrive through ExecuteSubID.
bool BakeCommand::Execute(HostDocument* doc)
{
    (void)doc;
    return true;
}

Int32 BakeCommand::GetState(HostDocument* doc)
{
    return EngineCommandState(doc) | COMMANDSTATE_ENABLED;
}

bool BakeCommand::GetSubContainer(HostDocument* doc, BaseContainer& submenu)
{
    (void)doc;
    BaseContainer menu;
    menu.SetString(1, GetResourceText(RES_MENU_TITLE));
    // The keys of the two entries are the ids that ExecuteSubID switches on, so both places must
    // use the same constants.
    menu.SetString(BAKECMD_OPEN_DIALOG, GetResourceText(RES_BAKE));
    menu.SetString(0, HostString());
    menu.SetString(BAKECMD_FROM_SELECTION, GetResourceText(RES_FROM_SELECTION));
    submenu.SetContainer(0, menu);
    return true;
}

bool BakeCommand::ExecuteSubID(HostDocument* doc, Int32 subId)
{
    switch (subId) {
    case BAKECMD_OPEN_DIALOG: OpenDialog(0, false); return false;
    case BAKECMD_FROM_SELECTION: return CreateBakeSetFromSelection(doc);
    default: return false;
    }
}

bool CreateBakeSetFromSelection(HostDocument* document)
{
    if (!document)
        return true;
    // A set holds each object once and iterates in pointer order, so the links made from it do not
    // follow the scene's order.
    std::set<HostObject*> selected;
    for (HostObject* o : ObjectsByPosition(document))
        if ((o->GetBits() & BIT_ACTIVE) && o->IsInstanceOf(Opolygon))
            selected.insert(o);
    if (selected.empty())
        return true;
    // Allocated before StartUndo, so a failure can return without leaving an undo group open.
    HostObject* bakeSet = HostObject::Alloc(ID_BAKESET_OBJECT);
    if (!bakeSet)
        return false;
    document->StartUndo();
    std::vector<HostLink> links;
    for (HostObject* o : selected)
        links.push_back(HostLink(o->GetMarker()));
    // The second vector runs parallel to the links, one zero for each. Its size is taken from
    // selected because links is moved from in the same argument list and may already be empty.
    bakeSet->GetDataInstance()->Set(BAKESET_OBJECTS,
                                    HostVariant(std::make_shared<const ObjectListData>(
                                        std::move(links), std::vector<UInt32>(selected.size(), 0u))));
    bakeSet->SetName(GetResourceText(18));
    document->InsertObject(bakeSet, nullptr, nullptr);
    document->AddUndo(UNDOTYPE_NEW, bakeSet);
    MakeNameUnique(bakeSet, document->GetFirstObject(), true);
    // Moves the selection to the new object: the active bit is set on it and cleared on the rest,
    // and the other bits are kept.
    for (HostObject* o : ObjectsByPosition(document)) {
        const UInt32 bits = o->GetBits();
        o->SetBits(o == bakeSet ? bits | BIT_ACTIVE : bits & ~UInt32(BIT_ACTIVE));
    }
    document->EndUndo();
    if (HostServices* host = kx::Host())
        host->PostUpdate();
    return true;
}
