// Plug-in side of the host's dialogs, user areas and condition variables: thin calls into the
// attached host's interface services.
#include "kx/dialog.h"

namespace kx {

HostUiServices* Ui()
{
    HostServices* h = Host();
    return h ? h->Ui() : nullptr;
}

} // namespace kx

// --- HostUserArea ---

HostUserArea::~HostUserArea()
{
    if (HostUiServices* ui = kx::Ui())
        ui->UserAreaForget(this);
    if (m_dialog)
        for (auto*& area : m_dialog->m_areas)
            if (area == this)
                area = nullptr;
}

Int32 HostUserArea::Message(const BaseContainer& msg, BaseContainer& result)
{
    (void)msg, (void)result;
    return 0;
}

void* HostUserArea::GetNativeWindow() const
{
    HostUiServices* ui = kx::Ui();
    return ui && m_dialog ? ui->UserAreaNativeWindow(this) : nullptr;
}

Int32 HostUserArea::GetWidth() const
{
    Int32 x = 0, y = 0, w = 0, h = 0;
    HostUiServices* ui = kx::Ui();
    return ui && m_dialog && ui->UserAreaGeometry(this, x, y, w, h) ? w : 0;
}

Int32 HostUserArea::GetHeight() const
{
    Int32 x = 0, y = 0, w = 0, h = 0;
    HostUiServices* ui = kx::Ui();
    return ui && m_dialog && ui->UserAreaGeometry(this, x, y, w, h) ? h : 0;
}

bool HostUserArea::GetPosition(Int32& x, Int32& y) const
{
    Int32 w = 0, h = 0;
    x = y = 0;
    HostUiServices* ui = kx::Ui();
    return ui && m_dialog && ui->UserAreaGeometry(this, x, y, w, h);
}

double HostUserArea::GetPixelRatio() const
{
    HostUiServices* ui = kx::Ui();
    return ui && m_dialog ? ui->UserAreaPixelRatio(this) : 0.0;
}

void HostUserArea::Redraw()
{
    if (HostUiServices* ui = kx::Ui(); ui && m_dialog)
        ui->UserAreaRedraw(this);
}

void HostUserArea::SetMousePointer(Int32 pointer)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_dialog)
        ui->UserAreaSetMousePointer(this, pointer);
}

// --- HostAsyncDialog ---

HostAsyncDialog::~HostAsyncDialog()
{
    for (HostUserArea* area : m_areas)
        if (area)
            area->m_dialog = nullptr;
    if (HostUiServices* ui = kx::Ui())
        ui->DialogForget(this);
    m_handle = nullptr;
}

bool HostAsyncDialog::CoreMessage(Int32 id, const BaseContainer& msg)
{
    (void)id, (void)msg;
    return true;
}

Int32 HostAsyncDialog::Message(const BaseContainer& msg, BaseContainer& result)
{
    (void)msg, (void)result;
    return 0;
}

bool HostAsyncDialog::Open(Int32 pluginId, Int32 x, Int32 y, Int32 width, Int32 height)
{
    HostUiServices* ui = kx::Ui();
    if (!ui)
        return false;
    // The host answers an open dialog with its handle, and opens one it no longer knows again.
    m_handle = ui->DialogOpen(this, pluginId, x, y, width, height);
    return m_handle != nullptr;
}

bool HostAsyncDialog::Close()
{
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle)
        return false;
    // The host clears the handle once the dialog closed.
    return ui->DialogClose(m_handle);
}

void HostAsyncDialog::SetTitle(const HostString& title)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->DialogSetTitle(m_handle, title);
}

void HostAsyncDialog::SetTimer(Int32 milliseconds)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->DialogSetTimer(m_handle, milliseconds);
}

bool HostAsyncDialog::MenuFlushAll()
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle && ui->DialogMenu(m_handle, false);
}

bool HostAsyncDialog::MenuFinished()
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle && ui->DialogMenu(m_handle, true);
}

bool HostAsyncDialog::AddUserArea(Int32 gadgetId, HostUserArea& area)
{
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle)
        return false;
    HostUserArea** slot = nullptr;
    for (auto*& a : m_areas)
        if (a == &area || (!slot && !a))
            slot = &a;
    if (!slot)
        return false;
    area.m_dialog = this;
    area.m_gadget = gadgetId;
    if (!ui->DialogAddUserArea(m_handle, gadgetId, &area)) {
        area.m_dialog = nullptr;
        return false;
    }
    *slot = &area;
    m_areaGadgets[slot - m_areas] = gadgetId;
    return true;
}

bool HostAsyncDialog::SendDialogCommand(Int32 command, Int32 gadgetId)
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle && ui->DialogCommand(m_handle, command, gadgetId);
}

bool HostAsyncDialog::CheckCoreMessage(const BaseContainer& msg, Int32* lastId)
{
    HostUiServices* ui = kx::Ui();
    return ui && ui->CheckCoreMessage(msg, lastId);
}

// --- HostCondition ---

HostCondition::HostCondition()
{
    if (HostUiServices* ui = kx::Ui())
        m_handle = ui->ConditionNew();
}

HostCondition::~HostCondition()
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->ConditionFree(m_handle);
}

void HostCondition::Arm(Int32 count)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->ConditionArm(m_handle, count);
}

void HostCondition::Set()
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->ConditionSet(m_handle);
}

bool HostCondition::Wait(double seconds)
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle && ui->ConditionWait(m_handle, seconds);
}
