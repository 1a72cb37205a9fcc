/*
 * Lays out a label beside an edit field with OK and Cancel below, keeps the typed text in value as
 * it changes, and hands it to AskForName once the dialog closes.
 */
#include "base/TextInputDialog.h"

#include "base/Utils.h"

namespace {
constexpr Int32 kEditField = 1000;
constexpr Int32 kOk = 1, kCancel = 2;
} // namespace

bool TextInputDialog::CreateLayout()
{
    SetTitle(title);
    GroupBegin(0, BFH_SCALEFIT | BFV_SCALEFIT, 1, 0, HostString(), 0);
    GroupBegin(0, BFH_SCALEFIT | BFV_TOP, 2, 1, HostString(), 0);
    AddStaticText(0, BFH_FIT, 0, 0, label);
    AddEditText(kEditField, BFH_SCALEFIT);
    GroupEnd();
    GroupEnd();
    AddDlgGroup(kOk | kCancel);
    return true;
}

bool TextInputDialog::InitValues()
{
    SetString(kEditField, value);
    return true;
}

bool TextInputDialog::Command(Int32 gadgetId, const BaseContainer& msg)
{
    switch (gadgetId) {
    case kOk: CloseModal(true); return true;
    case kCancel: CloseModal(false); return true;
    // Stored at each edit message, so value is already current when OK closes the dialog.
    case kEditField: value = msg.GetString(MSG_ACTION_VALUE); return HostDialog::Command(gadgetId, msg);
    default: return HostDialog::Command(gadgetId, msg);
    }
}

bool AskForName(const HostString& title, const HostString& label, const HostString& proposal, HostString& name)
{
    TextInputDialog dialog(title, label, proposal);
    if (!dialog.Open())
        return false;
    // Reached only after OK, so a cancelled dialog leaves name alone; an answer of blanks alone
    // empties name and returns false.
    name = dialog.value;
    TrimString(name, U' ');
    return !name.ToUtf8().empty();
}
