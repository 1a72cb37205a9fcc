// Plug-in side of the host's dialogs, user areas and condition variables: thin calls into the
// attached host's interface services.
#include "kx/dialog.h"
#include "kx/progress.h"
#include "kx/bitmap.h"
#include "kx/customgui.h"

#include <algorithm>
#include <cmath>

namespace kx {

namespace {
// Fallback for Ui(), consulted only when kx::Host() gives no host.
HostServices* g_uiHost = nullptr;
} // namespace

void AttachHostUi(HostServices* host)
{
    g_uiHost = host;
}

// Resolved anew on each call, with the regular host taking precedence over the one set by
// AttachHostUi. The result is null when neither exists or the host has no interface services, so
// callers have to test it before use.
HostUiServices* Ui()
{
    HostServices* h = Host();
    if (!h)
        h = g_uiHost;
    return h ? h->Ui() : nullptr;
}

} // namespace kx

// --- HostUserArea ---

HostUserArea::~HostUserArea()
{
    // The host is told first, while the object's memory still exists. An async dialog also keeps
    // pointers to its areas and writes through them in its destructor, so this area's slot has to
    // be emptied here. The cast gives null for an unattached area or another kind of dialog, and
    // then there is no slot to clear.
    if (HostUiServices* ui = kx::Ui())
        ui->UserAreaForget(this);
    if (auto* async = dynamic_cast<HostAsyncDialog*>(m_dialog))
        for (auto*& area : async->m_areas)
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

// The host reports position and size in one call, and the parts not asked for are dropped. A
// result of 0 also stands for an area without a dialog or a host that has no geometry for it.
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
    // Zeroed before the checks, so an unattached area gives 0, 0 along with false.
    x = y = 0;
    HostUiServices* ui = kx::Ui();
    return ui && m_dialog && ui->UserAreaGeometry(this, x, y, w, h);
}

// Gives 0.0 when there is no host or dialog to ask, so test the result before dividing by it or
// scaling with it.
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

// --- drawing and drags of user areas ---

namespace {

// Common gate of the drawing and drag calls: an area that is not attached to a dialog gets null,
// and the calls then do nothing or return their fallback.
HostUiServices* AreaUi(const HostUserArea* area)
{
    HostUiServices* ui = kx::Ui();
    return ui && area->GetDialog() ? ui : nullptr;
}

} // namespace

void HostUserArea::OffScreenOn()
{
    if (HostUiServices* ui = AreaUi(this))
        ui->UserAreaOffScreen(this);
}

void HostUserArea::SetClipRect(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    if (HostUiServices* ui = AreaUi(this)) {
        UserAreaDrawOp op;
        op.kind = UserAreaDrawOp::Clip;
        op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
        ui->UserAreaDraw(this, op);
    }
}

void HostUserArea::ClearClipRect()
{
    if (HostUiServices* ui = AreaUi(this)) {
        UserAreaDrawOp op;
        op.kind = UserAreaDrawOp::ClearClip;
        ui->UserAreaDraw(this, op);
    }
}

// The pen lives in the area and is copied into the later fill and line operations, so setting it
// sends nothing to the host and works before the area is attached.
void HostUserArea::DrawSetPen(const Vector& color)
{
    m_pen = color;
}

void HostUserArea::DrawSetPen(Int32 colorId)
{
    GetColorId(colorId, m_pen);
}

// Hands the id back unchanged whether or not a colour was found. Without a host the colour becomes
// a default Vector, so the previous pen or text colour does not survive a failed lookup.
Int32 HostUserArea::GetColorId(Int32 id, Vector& color) const
{
    HostUiServices* ui = kx::Ui();
    color = ui ? ui->InterfaceColor(id) : Vector();
    return id;
}

void HostUserArea::DrawSetTextColor(Int32 foreground, Int32 background)
{
    GetColorId(foreground, m_textColor);
    GetColorId(background, m_textBackground);
    // Transparency is decided by the id, not by the colour looked up for it, and travels to the
    // host as a flag of its own.
    m_textTransparent = background == INTERFACECOLOR_TRANSPARENT;
}

void HostUserArea::DrawSetFont(Int32 font)
{
    (void)font; // one font at the fixed metric
}

void HostUserArea::DrawRectangle(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    if (HostUiServices* ui = AreaUi(this)) {
        UserAreaDrawOp op;
        op.kind = UserAreaDrawOp::Fill;
        op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
        op.color = m_pen;
        ui->UserAreaDraw(this, op);
    }
}

void HostUserArea::DrawLine(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    if (HostUiServices* ui = AreaUi(this)) {
        UserAreaDrawOp op;
        op.kind = UserAreaDrawOp::Line;
        op.x1 = x1, op.y1 = y1, op.x2 = x2, op.y2 = y2;
        op.color = m_pen;
        ui->UserAreaDraw(this, op);
    }
}

void HostUserArea::DrawText(const HostString& text, Int32 x, Int32 y)
{
    if (HostUiServices* ui = AreaUi(this)) {
        UserAreaDrawOp op;
        op.kind = UserAreaDrawOp::Text;
        op.x1 = x, op.y1 = y;
        // The box is measured with the same functions that callers use for layout, so a changed
        // text scale affects both alike. The scale is sent as well, for the drawing itself.
        op.x2 = x + DrawGetTextWidth(text), op.y2 = y + DrawGetFontHeight();
        op.color = m_textColor;
        op.background = m_textBackground;
        op.transparentBackground = m_textTransparent;
        op.text = text;
        op.textScale = m_textScale;
        ui->UserAreaDraw(this, op);
    }
}

// Copies the whole bitmap into the operation as 8-bit RGB, whatever size it is drawn at, so the
// operation keeps no pointer to the bitmap. A null or empty bitmap draws nothing, and one
// unreadable row drops the complete draw.
void HostUserArea::DrawBitmap(const HostBitmap* bitmap, Int32 x, Int32 y, Int32 w, Int32 h, Int32 mode)
{
    HostUiServices* ui = AreaUi(this);
    if (!ui || !bitmap || bitmap->GetWidth() <= 0 || bitmap->GetHeight() <= 0)
        return;
    UserAreaDrawOp op;
    op.kind = UserAreaDrawOp::Bitmap;
    // The second corner is the last pixel covered: a width of 100 at x 10 gives 10 to 109.
    op.x1 = x, op.y1 = y, op.x2 = x + w - 1, op.y2 = y + h - 1;
    op.mode = mode;
    op.width = bitmap->GetWidth();
    op.height = bitmap->GetHeight();
    // Rows are packed without padding, so pixel (i, j) starts at (j * width + i) * 3. With a width
    // of 4, pixel (2, 1) starts at byte 18.
    op.pixels.resize(size_t(op.width) * size_t(op.height) * 3);
    std::vector<float> row(size_t(op.width) * 3);
    for (Int32 j = 0; j < op.height; ++j) {
        if (!bitmap->GetPixelRow(0, j, op.width, row.data(), PIXELFORMAT_RGB_FLOAT))
            return;
        for (size_t i = 0; i < row.size(); ++i) {
            // Clamped first because converting a float outside the byte's range is undefined.
            // Adding 0.5 rounds to nearest: 0.5 becomes 128 and 1.0 becomes 255.
            const float v = std::clamp(row[i], 0.0f, 1.0f);
            op.pixels[size_t(j) * row.size() + i] = UInt8(v * 255.0f + 0.5f);
        }
    }
    ui->UserAreaDraw(this, op);
}

Int32 HostUserArea::DrawGetTextWidth(const HostString& text) const
{
    // Characters, not bytes, at the host's fixed metric.
    Int32 count = 0;
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are skipped, so a two-byte letter
    // counts once. A combining mark still counts as a character of its own.
    for (unsigned char c : text.ToUtf8())
        if ((c & 0xC0) != 0x80)
            ++count;
    return Int32(std::lround(count * DIALOG_CHAR_WIDTH * m_textScale));
}

Int32 HostUserArea::DrawGetFontHeight() const
{
    return Int32(std::lround(DIALOG_LINE_HEIGHT * m_textScale));
}

void HostUserArea::DrawSetTextScale(double scale)
{
    // NaN and infinities fall back to the normal scale, which keeps them out of the rounding in
    // the measuring functions. Finite values are limited, so 10 becomes 4 and 0 becomes 0.25.
    m_textScale = std::isfinite(scale) ? std::clamp(scale, 0.25, 4.0) : 1.0;
}

void HostUserArea::MouseDragStart(Int32 button, double x, double y)
{
    if (HostUiServices* ui = AreaUi(this))
        ui->UserAreaMouseDragStart(this, button, x, y);
}

// The deltas are zeroed before the host is asked, so without one the caller reads no movement. It
// then gets MOUSEDRAG_FINISHED, which lets a loop that polls until the drag is over come to an
// end.
Int32 HostUserArea::MouseDrag(double& dx, double& dy, BaseContainer& channels)
{
    dx = dy = 0.0;
    HostUiServices* ui = AreaUi(this);
    return ui ? ui->UserAreaMouseDrag(this, dx, dy, channels) : MOUSEDRAG_FINISHED;
}

Int32 HostUserArea::MouseDragEnd()
{
    HostUiServices* ui = AreaUi(this);
    return ui ? ui->UserAreaMouseDragEnd(this) : MOUSEDRAG_FINISHED;
}

bool HostUserArea::GetInputState(Int32 device, Int32 channel, BaseContainer& result) const
{
    HostUiServices* ui = kx::Ui();
    if (!ui || !ui->GetInputState(device, channel, result))
        return false;
    // Screen to area coordinates.
    Int32 ox = 0, oy = 0, x = 0, y = 0, w = 0, h = 0;
    // Two offsets come off: the dialog's origin on the screen, then the area's place in the
    // dialog. A pointer at screen x 500, with a dialog at 300 and an area at 20, reads 180. If
    // either lookup fails, the values stay in screen coordinates and the method still returns
    // true.
    if (m_dialog && m_dialog->Handle() && ui->DialogScreenOrigin(m_dialog->Handle(), ox, oy) &&
        ui->UserAreaGeometry(this, x, y, w, h)) {
        result.SetInt32(INPUT_X, result.GetInt32(INPUT_X) - ox - x);
        result.SetInt32(INPUT_Y, result.GetInt32(INPUT_Y) - oy - y);
    }
    return true;
}

bool HostDialog::GetInputState(Int32 device, Int32 channel, BaseContainer& result) const
{
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle || !ui->GetInputState(device, channel, result))
        return false;
    Int32 ox = 0, oy = 0;
    // Only the dialog's own origin is taken off here. If the host cannot tell it, the result keeps
    // screen coordinates and the call still succeeds.
    if (ui->DialogScreenOrigin(m_handle, ox, oy)) {
        result.SetInt32(INPUT_X, result.GetInt32(INPUT_X) - ox);
        result.SetInt32(INPUT_Y, result.GetInt32(INPUT_Y) - oy);
    }
    return true;
}

bool HostUserArea::HandleMouseDrag(const BaseContainer& msg, Int32 type, const void* data, Int32 flags)
{
    (void)msg;
    HostUiServices* ui = AreaUi(this);
    return ui && ui->UserAreaDragOut(this, type, data, flags);
}

// Calls the dialog's Message directly, so the dialog has handled the message by the time this
// returns. True only means that there was a dialog; its reply is discarded.
bool HostUserArea::SendParentMessage(const BaseContainer& msg)
{
    if (!m_dialog)
        return false;
    BaseContainer result;
    m_dialog->Message(msg, result);
    return true;
}

// --- HostDialog ---

HostDialog::~HostDialog()
{
    // The host has to drop the dialog before the object is gone. At this point the derived parts
    // are already destroyed, so a virtual call made from here would reach the versions of this
    // class and not a plug-in's overrides.
    if (HostUiServices* ui = kx::Ui())
        ui->DialogForget(this);
    m_handle = nullptr;
}

bool HostDialog::CoreMessage(Int32 id, const BaseContainer& msg)
{
    (void)id, (void)msg;
    return true;
}

// The return value is 1 only when Command accepts the action; other messages give 0. An override
// that does not pass MSG_ACTION on to this version cuts Command off from those actions.
Int32 HostDialog::Message(const BaseContainer& msg, BaseContainer& result)
{
    (void)result;
    // A GUI's action reaches its dialog as a command of the GUI's gadget.
    if (msg.GetId() == MSG_ACTION)
        return Command(msg.GetInt32(MSG_ACTION_ID), msg) ? 1 : 0;
    return 0;
}

// Hands over the dialog object and not m_handle, so it does not need a dialog that is already
// open. The calls that work on an open dialog test the handle first.
bool HostDialog::OpenModal(Int32 x, Int32 y)
{
    HostUiServices* ui = kx::Ui();
    return ui && ui->DialogOpenModal(this, x, y);
}

void HostDialog::CloseModal(bool answer)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->DialogCloseModal(m_handle, answer);
}

void HostDialog::SetTitle(const HostString& title)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->DialogSetTitle(m_handle, title);
}

void HostDialog::SetTimer(Int32 milliseconds)
{
    if (HostUiServices* ui = kx::Ui(); ui && m_handle)
        ui->DialogSetTimer(m_handle, milliseconds);
}

bool HostDialog::CheckCoreMessage(const BaseContainer& msg, Int32* lastId)
{
    HostUiServices* ui = kx::Ui();
    return ui && ui->CheckCoreMessage(msg, lastId);
}

// Expands to a declaration and the return statement, so it has to be the last thing in a method,
// used once per scope. The arguments of the call are evaluated only when there is a host and a
// handle; otherwise the method returns false.
#define LW_DIALOG_UI(call)                                                                                           \
    HostUiServices* ui = kx::Ui();                                                                                   \
    return ui && m_handle && ui->call

// The group calls share one host function, in which the operation code decides what the numbers
// after it mean. The order used here is id, flags, columns, rows, title and group flags.
bool HostDialog::GroupBegin(Int32 id, Int32 flags, Int32 columns, Int32 rows, const HostString& title, Int32 groupFlags)
{
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_BEGIN, id, flags, columns, rows, title, groupFlags));
}

bool HostDialog::GroupEnd()
{
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_END, 0, 0, 0, 0, HostString(), 0));
}

// The distances travel in the places of flags and columns, with x first.
bool HostDialog::GroupSpace(Int32 x, Int32 y)
{
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_SPACE, 0, x, y, 0, HostString(), 0));
}

// The style takes the place that flags have in GroupBegin.
bool HostDialog::GroupBorder(Int32 style)
{
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_BORDER, 0, style, 0, 0, HostString(), 0));
}

// The four distances fill the places of id, flags, columns and rows, so the first number is not a
// group id here.
bool HostDialog::GroupBorderSpace(Int32 left, Int32 top, Int32 right, Int32 bottom)
{
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_BORDERSPACE, left, top, right, bottom, HostString(), 0));
}

// Common path of the typed Add methods below, which differ in the gadget kind and in what they put
// into the settings.
bool HostDialog::AddGadget(Int32 kind, Int32 id, const HostString& name, Int32 flags, Int32 width, Int32 height,
                           const BaseContainer& settings)
{
    LW_DIALOG_UI(DialogAddGadget(m_handle, kind, id, name, flags, width, height, settings));
}

bool HostDialog::AddStaticText(Int32 id, Int32 flags, Int32 width, Int32 height, const HostString& text)
{
    BaseContainer settings(GADGET_STATICTEXT);
    // The text goes along twice, as the gadget's name and as entry 2 of its settings.
    settings.SetString(2, text);
    return AddGadget(GADGET_STATICTEXT, id, text, flags, width, height, settings);
}

bool HostDialog::AddEditText(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    return AddGadget(GADGET_EDITTEXT, id, HostString(), flags, width, height, BaseContainer());
}

bool HostDialog::AddMultiLineEditText(Int32 id, Int32 flags, Int32 width, Int32 height, Int32 style)
{
    BaseContainer settings;
    settings.SetInt32(1, style);
    return AddGadget(GADGET_MULTILINE, id, HostString(), flags, width, height, settings);
}

bool HostDialog::AddEditNumber(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    return AddGadget(GADGET_NUMBER, id, HostString(), flags, width, height, BaseContainer());
}

// The same gadget kind as AddEditNumber; only the NUMBER_ARROWS setting tells the two apart.
bool HostDialog::AddEditNumberArrows(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    BaseContainer settings;
    settings.SetBool(NUMBER_ARROWS, true);
    return AddGadget(GADGET_NUMBER, id, HostString(), flags, width, height, settings);
}

bool HostDialog::ScrollGroupBegin(Int32 id, Int32 flags, Int32 scrollFlags, Int32 width, Int32 height)
{
    // The group's asked size travels as its columns and rows.
    (void)scrollFlags;
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_SCROLL, id, flags, width, height, HostString(), scrollFlags));
}

bool HostDialog::AddSlider(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    return AddGadget(GADGET_SLIDER, id, HostString(), flags, width, height, BaseContainer());
}

bool HostDialog::AddCheckbox(Int32 id, Int32 flags, Int32 width, Int32 height, const HostString& name)
{
    return AddGadget(GADGET_CHECKBOX, id, name, flags, width, height, BaseContainer());
}

bool HostDialog::AddButton(Int32 id, Int32 flags, Int32 width, Int32 height, const HostString& name)
{
    return AddGadget(GADGET_BUTTON, id, name, flags, width, height, BaseContainer());
}

bool HostDialog::AddComboBox(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    return AddGadget(GADGET_COMBOBOX, id, HostString(), flags, width, height, BaseContainer());
}

bool HostDialog::AddPopupButton(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    return AddGadget(GADGET_POPUPBUTTON, id, HostString(), flags, width, height, BaseContainer());
}

// Passes 0 as the id, so a separator cannot be addressed individually by the calls that take a
// gadget id.
bool HostDialog::AddSeparator(Int32 flags, Int32 width)
{
    return AddGadget(GADGET_SEPARATOR, 0, HostString(), flags, width, 0, BaseContainer());
}

bool HostDialog::AddUserAreaGadget(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    return AddGadget(GADGET_USERAREA, id, HostString(), flags, width, height, BaseContainer());
}

bool HostDialog::AttachUserArea(HostUserArea& area, Int32 id, Int32 flags)
{
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle)
        return false;
    // Set before the host call, so that the area already knows its dialog if the host calls into
    // it while attaching. A refusal takes the dialog back, as m_dialog is what the area's methods
    // test to see whether they are attached.
    area.m_dialog = this;
    area.m_gadget = id;
    if (!ui->DialogAttachUserArea(m_handle, id, &area, flags)) {
        area.m_dialog = nullptr;
        return false;
    }
    return true;
}

HostCustomGui* HostDialog::AddCustomGui(Int32 id, Int32 guiId, const HostString& name, Int32 flags, Int32 width,
                                        Int32 height, const BaseContainer& settings)
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle ? ui->DialogAddCustomGui(m_handle, id, guiId, name, flags, width, height, settings)
                          : nullptr;
}

HostCustomGui* HostDialog::FindCustomGui(Int32 id, Int32 guiId) const
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle ? ui->DialogFindCustomGui(m_handle, id, guiId) : nullptr;
}

bool HostDialog::AddChild(Int32 id, Int32 subId, const HostString& text)
{
    LW_DIALOG_UI(DialogAddChild(m_handle, id, subId, text));
}

bool HostDialog::AddChildren(Int32 id, const BaseContainer& entries)
{
    bool ok = true;
    // AddChild stands before ok in the condition so that it still runs after an earlier failure.
    // The remaining entries are added all the same, and the result is false if one or more were
    // refused. An empty container gives true.
    for (const auto& [sub, value] : entries.Sequence())
        ok = AddChild(id, sub, value.GetString()) && ok;
    return ok;
}

bool HostDialog::FreeChildren(Int32 id)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_FREECHILDREN, id, 0));
}

bool HostDialog::LayoutFlushGroup(Int32 id)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_FLUSHGROUP, id, 0));
}

bool HostDialog::LayoutChanged(Int32 id)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_LAYOUTCHANGED, id, 0));
}

bool HostDialog::RelayoutGroup(Int32 id)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_RELAYOUT, id, 0));
}

bool HostDialog::MenuLineGroupBegin()
{
    LW_DIALOG_UI(DialogGroup(m_handle, DIALOGGROUP_MENULINE, 0, 0, 0, 0, HostString(), 0));
}

bool HostDialog::AddSubDialog(Int32 id, Int32 flags, Int32 width, Int32 height)
{
    LW_DIALOG_UI(DialogAddGadget(m_handle, GADGET_SUBDIALOG, id, HostString(), flags, width, height, BaseContainer()));
}

bool HostDialog::AttachSubDialog(HostCustomGui* gui, Int32 id)
{
    LW_DIALOG_UI(DialogAttachGui(m_handle, id, gui));
}

// Saving and loading share one host function; the last argument is false to fill the container and
// true to apply it.
bool HostDialog::GroupWeightsSave(Int32 id, BaseContainer& weights) const
{
    LW_DIALOG_UI(DialogGroupWeights(m_handle, id, weights, false));
}

bool HostDialog::GroupWeightsLoad(Int32 id, const BaseContainer& weights)
{
    // The shared function can write to its container, so loading works on a copy and leaves the
    // caller's weights unchanged.
    BaseContainer copy = weights;
    LW_DIALOG_UI(DialogGroupWeights(m_handle, id, copy, true));
}

bool HostDialog::AddDlgGroup(Int32 buttons)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_BUTTONS, 0, buttons));
}

// The typed setters end here. They fill in only the fields they know, so the others go to the host
// with the defaults of GadgetValue.
bool HostDialog::SetValue(Int32 id, const GadgetValue& value)
{
    LW_DIALOG_UI(DialogSetValue(m_handle, id, value));
}

bool HostDialog::SetInt32(Int32 id, Int32 value, Int32 min, Int32 max, Int32 step, bool tristate)
{
    GadgetValue v;
    v.value = HostVariant(value);
    // The second pair of limits repeats the first.
    v.min = min, v.max = max, v.step = step, v.min2 = min, v.max2 = max;
    v.tristate = tristate;
    return SetValue(id, v);
}

// Nothing is scaled here. As in the progress dialog below, the value is a fraction while the
// limits are percentages: one half is passed as 0.5 with limits of 0 and 100.
bool HostDialog::SetPercent(Int32 id, double value, double minPercent, double maxPercent, double stepPercent)
{
    return SetFloat(id, value, minPercent, maxPercent, stepPercent, FORMAT_PERCENT);
}

bool HostDialog::SetFloat(Int32 id, double value, double min, double max, double step, Int32 unit, bool tristate)
{
    GadgetValue v;
    v.value = HostVariant(value);
    v.min = min, v.max = max, v.step = step, v.min2 = min, v.max2 = max;
    v.unit = unit;
    v.tristate = tristate;
    return SetValue(id, v);
}

bool HostDialog::SetString(Int32 id, const HostString& text, bool tristate, Int32 flags)
{
    GadgetValue v;
    v.value = HostVariant(text);
    v.tristate = tristate;
    v.flags = flags;
    return SetValue(id, v);
}

bool HostDialog::SetBool(Int32 id, bool value)
{
    GadgetValue v;
    v.value = HostVariant(value);
    return SetValue(id, v);
}

bool HostDialog::GetValue(Int32 id, HostVariant& value) const
{
    LW_DIALOG_UI(DialogGetValue(m_handle, id, value));
}

bool HostDialog::GetInt32(Int32 id, Int32& value) const
{
    HostVariant v;
    if (!GetValue(id, v))
        return false;
    // A float is cut toward zero and not rounded, so 2.9 reads as 2 and -2.9 as -2. When the value
    // cannot be read, the caller's variable keeps its content.
    value = v.GetType() == HostVariant::Type::Float ? Int32(v.GetFloat()) : v.GetInt32();
    return true;
}

bool HostDialog::GetFloat(Int32 id, double& value) const
{
    HostVariant v;
    if (!GetValue(id, v))
        return false;
    // A gadget set through SetInt32 may hold an integer, which is widened here instead of being
    // read as a float.
    value = v.GetType() == HostVariant::Type::Int32 ? double(v.GetInt32()) : v.GetFloat();
    return true;
}

bool HostDialog::GetString(Int32 id, HostString& value) const
{
    HostVariant v;
    if (!GetValue(id, v))
        return false;
    value = v.GetString();
    return true;
}

bool HostDialog::Enable(Int32 id, bool enable)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_ENABLE, id, enable ? 1 : 0));
}

bool HostDialog::IsEnabled(Int32 id) const
{
    // The answer is the return value of the host call itself, so false can also mean that the
    // dialog has no handle or that there is no host. IsActive works the same way.
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_ISENABLED, id, 0));
}

bool HostDialog::Activate(Int32 id)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_ACTIVATE, id, 0));
}

bool HostDialog::HideElement(Int32 id, bool hide)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_HIDE, id, hide ? 1 : 0));
}

bool HostDialog::GetState(Int32 state) const
{
    LW_DIALOG_UI(DialogGetState(m_handle, state));
}

bool HostDialog::IsActive(Int32 id) const
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_ISACTIVE, id, 0));
}

bool HostDialog::GetItemDim(Int32 id, Int32& x, Int32& y, Int32& width, Int32& height) const
{
    LW_DIALOG_UI(DialogItemRect(m_handle, id, x, y, width, height));
}

// With the dialog's origin at (300, 200), the screen point (350, 260) becomes (50, 60). On failure
// x and y are left as they were.
bool HostDialog::Global2Local(Int32& x, Int32& y) const
{
    Int32 ox = 0, oy = 0;
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle || !ui->DialogScreenOrigin(m_handle, ox, oy))
        return false;
    x -= ox;
    y -= oy;
    return true;
}

// The inverse of Global2Local, using the same origin, so converting there and back restores the
// point while the dialog does not move.
bool HostDialog::Local2Global(Int32& x, Int32& y) const
{
    Int32 ox = 0, oy = 0;
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle || !ui->DialogScreenOrigin(m_handle, ox, oy))
        return false;
    x += ox;
    y += oy;
    return true;
}

bool HostDialog::SendParentMessage(const BaseContainer& msg)
{
    LW_DIALOG_UI(DialogSendParent(m_handle, msg));
}

bool HostDialog::SetPopupMenu(Int32 id, const BaseContainer& menu)
{
    LW_DIALOG_UI(DialogSetPopupMenu(m_handle, id, menu));
}

bool HostDialog::SetDragDestination(Int32 cursor)
{
    LW_DIALOG_UI(DialogGadgetOp(m_handle, DIALOGOP_DRAGCURSOR, 0, cursor));
}

#undef LW_DIALOG_UI

// --- iCustomGui ---

iCustomGui::iCustomGui(const BaseContainer& settings, void* hostData) : m_hostData(hostData)
{
    const Int32 mode = settings.GetInt32(CUSTOMGUI_LAYOUTMODE, 0);
    // Modes other than 1 and 2 are treated as 0, so the member holds one of three values whatever
    // the settings contain.
    m_layoutMode = mode == 1 || mode == 2 ? mode : 0;
    m_defaultHeight = settings.GetInt32(CUSTOMGUI_DEFAULTHEIGHT, 10);
}

// --- popup menus, files, events ---

namespace kx {

// The parent may be null, and the host then gets a null handle. Without a host the result is 0.
Int32 ShowPopupMenu(HostDialog* parent, Int32 x, Int32 y, const BaseContainer& menu, Int32 flags)
{
    HostUiServices* ui = Ui();
    return ui ? ui->ShowPopupMenu(parent ? parent->Handle() : nullptr, x, y, menu, flags) : 0;
}

bool SelectFile(HostPath& path, Int32 kind, Int32 mode, const HostString& title)
{
    HostUiServices* ui = Ui();
    return ui && ui->SelectFile(path, kind, mode, title);
}

bool OpenPath(const HostPath& path, Int32 mode)
{
    HostUiServices* ui = Ui();
    return ui && ui->OpenPath(path, mode);
}

bool OpenWebPage(const HostString& url)
{
    HostUiServices* ui = Ui();
    return ui && ui->OpenWebPage(url);
}

void PostCustomEvent(Int32 id, Int64 value1, Int64 value2)
{
    if (HostUiServices* ui = Ui())
        ui->PostCustomEvent(id, value1, value2);
}

// Passes the host's result on as it is, without the shift to local coordinates that the methods of
// dialogs and user areas apply.
bool GetInputState(Int32 device, Int32 channel, BaseContainer& result)
{
    HostUiServices* ui = Ui();
    return ui && ui->GetInputState(device, channel, result);
}

} // namespace kx

// --- HostAsyncDialog ---

HostAsyncDialog::~HostAsyncDialog()
{
    // An area may outlive its dialog. Clearing its back pointer makes its later calls see no
    // dialog, and keeps its destructor from searching the slots of a destroyed one.
    for (HostUserArea* area : m_areas)
        if (area)
            area->m_dialog = nullptr;
    // The base destructor reports the same dialog again afterwards, so the host has to accept
    // being told twice.
    if (HostUiServices* ui = kx::Ui())
        ui->DialogForget(this);
    m_handle = nullptr;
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

// The untyped pointer is cast without a check, so it has to point to a HostDialogLayout; only null
// is refused. As with Open, a failed restore leaves the handle null.
bool HostAsyncDialog::RestoreLayout(Int32 pluginId, void* layoutData)
{
    HostUiServices* ui = kx::Ui();
    const auto* layout = static_cast<const HostDialogLayout*>(layoutData);
    if (!ui || !layout)
        return false;
    m_handle = ui->DialogRestoreLayout(this, pluginId, *layout);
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

// This overload takes the kind first and the plug-in id second, so the first argument means
// something different from the one in the other Open.
bool HostAsyncDialog::Open(Int32 kind, Int32 pluginId, Int32 x, Int32 y, Int32 width, Int32 height)
{
    HostUiServices* ui = kx::Ui();
    if (!ui)
        return false;
    m_handle = ui->DialogOpenKind(this, kind, pluginId, x, y, width, height);
    return m_handle != nullptr;
}

// Uses the same host call as MenuFinished; false clears the menu and true closes its definition.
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

namespace {
// Common path of the menu entry methods. Operations without an id or a text pass 0 and an empty
// string, and only MenuInitString supplies a state.
bool MenuEntryOp(HostDialogHandle* handle, Int32 op, Int32 id, const HostString& text, Int32 state = 0)
{
    HostUiServices* ui = kx::Ui();
    return ui && handle && ui->DialogMenuEntry(handle, op, id, text, state);
}
} // namespace

bool HostAsyncDialog::MenuSubBegin(const HostString& title)
{
    return MenuEntryOp(m_handle, DIALOGMENU_SUBBEGIN, 0, title);
}

bool HostAsyncDialog::MenuSubEnd()
{
    return MenuEntryOp(m_handle, DIALOGMENU_SUBEND, 0, HostString());
}

bool HostAsyncDialog::MenuAddString(Int32 id, const HostString& text)
{
    return MenuEntryOp(m_handle, DIALOGMENU_STRING, id, text);
}

bool HostAsyncDialog::MenuAddSeparator()
{
    return MenuEntryOp(m_handle, DIALOGMENU_SEPARATOR, 0, HostString());
}

bool HostAsyncDialog::MenuAddCommand(Int32 commandId)
{
    return MenuEntryOp(m_handle, DIALOGMENU_COMMAND, commandId, HostString());
}

bool HostAsyncDialog::MenuInitString(Int32 id, bool enabled, bool checked)
{
    // The two bits are independent: enabled and unchecked gives DIALOGMENU_ENABLED alone, and 0
    // means disabled and unchecked.
    const Int32 state = (enabled ? DIALOGMENU_ENABLED : 0) | (checked ? DIALOGMENU_CHECKED : 0);
    return MenuEntryOp(m_handle, DIALOGMENU_INIT, id, HostString(), state);
}

bool HostAsyncDialog::AddUserArea(Int32 gadgetId, HostUserArea& area)
{
    HostUiServices* ui = kx::Ui();
    if (!ui || !m_handle)
        return false;
    HostUserArea** slot = nullptr;
    // The first free slot is remembered, but a slot that already holds this area replaces it. With
    // the slots null, area, null the search ends on the second, so adding an area again does not
    // use up another slot. With no slot left the call fails before the area is touched.
    for (auto*& a : m_areas)
        if (a == &area || (!slot && !a))
            slot = &a;
    if (!slot)
        return false;
    // The area has its dialog and gadget before the host hears of it, and loses the dialog again
    // on refusal. The slot itself is filled only after the host has agreed.
    area.m_dialog = this;
    area.m_gadget = gadgetId;
    if (!ui->DialogAddUserArea(m_handle, gadgetId, &area)) {
        area.m_dialog = nullptr;
        return false;
    }
    *slot = &area;
    // Both arrays share one index, so the gadget id belongs to the area in the slot of the same
    // number.
    m_areaGadgets[slot - m_areas] = gadgetId;
    return true;
}

bool HostAsyncDialog::SendDialogCommand(Int32 command, Int32 gadgetId)
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle && ui->DialogCommand(m_handle, command, gadgetId);
}

// --- HostCondition ---

HostCondition::HostCondition()
{
    // Without a host the handle is not assigned here, and the other methods test it before they
    // call the host.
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

// False is also the immediate answer when there is no host or handle, so it does not prove that
// the given time has passed.
bool HostCondition::Wait(double seconds)
{
    HostUiServices* ui = kx::Ui();
    return ui && m_handle && ui->ConditionWait(m_handle, seconds);
}

bool ShowElementAttributes(HostElement* element, Int32 mode, Int32 page)
{
    HostServices* h = kx::Host();
    const auto* lib = h ? static_cast<const HostAttributesLibrary*>(
                              h->LookupLibrary(LIBRARY_ATTRIBUTES, Int32(sizeof(HostAttributesLibrary))))
                        : nullptr;
    // The table entry is tested as well as the table, since a host may leave it empty. A null
    // element is refused before the call.
    return lib && lib->showElement && element && lib->showElement(element, mode, page);
}

// ---------------------------------------------------------------- the progress dialog

bool HostProgressDialog::Open(Int32 x, Int32 y)
{
    HostUiServices* ui = kx::Ui();
    // Both values are reset before the host opens the dialog, so a cancel or progress from an
    // earlier run does not carry over, and one that arrives during opening is not wiped out.
    m_cancelled.store(false);
    m_fraction.store(0.0);
    return ui && ui->ProgressDialogOpen(this, x, y);
}

void HostProgressDialog::SetProgress(double fraction)
{
    if (!(fraction >= 0.0))
        fraction = 0.0; // NaN too
    // Values above 1 are stored as 1, which together with the check before keeps the fraction
    // between 0 and 1. Relaxed order is enough because the number stands alone and announces no
    // other data to the reading thread.
    m_fraction.store(fraction > 1.0 ? 1.0 : fraction, std::memory_order_relaxed);
}

void HostProgressDialog::Cancel()
{
    // The flag has to be stored before the worker is read. HostSetWorker does the reverse, storing
    // the worker and then reading the flag, so when both run at once at least one of them sees the
    // other's write. Swapping either pair could lose a cancel. Both may also see it, and the
    // thread is then asked to end twice.
    m_cancelled.store(true);
    HostThreadHandle* worker = m_worker.load();
    if (HostServices* h = kx::Host(); h && worker)
        h->ThreadEnd(worker, false);
}

// Passing null detaches the worker; a later Cancel then only sets the flag and has no thread to
// end.
void HostProgressDialog::HostSetWorker(HostThreadHandle* thread)
{
    m_worker.store(thread);
    // A cancel that came before the thread was known still breaks it.
    if (thread && m_cancelled.load())
        Cancel();
}

bool HostProgressDialog::CreateLayout()
{
    SetTitle(GetTitle());
    // Two columns put the bar and its percentage side by side; the button follows after the group
    // has ended.
    GroupBegin(0, BFH_SCALEFIT, 2, 0, HostString(), 0);
    AddSlider(PROGRESS_BAR, BFH_SCALEFIT, 240, 0);
    AddStaticText(PROGRESS_TEXT, BFH_RIGHT, 40, 0, HostString("0%"));
    GroupEnd();
    AddButton(PROGRESS_CANCEL, 0, 0, 0, HostString("Cancel"));
    // The percentage is never negative, so -1 differs from it and forces the update below to fill
    // the new gadgets, even at 0 percent.
    m_shownPercent = -1;
    HostUpdateDisplay();
    return true;
}

bool HostProgressDialog::Command(Int32 gadgetId, const BaseContainer& msg)
{
    (void)msg;
    // Other gadgets are reported as not handled, which Message turns into 0.
    if (gadgetId != PROGRESS_CANCEL)
        return false;
    Cancel();
    return true;
}

void HostProgressDialog::HostUpdateDisplay()
{
    const double fraction = GetProgress();
    // Cut and not rounded, so 0.999 shows 99% and 100% appears only once the fraction has reached
    // 1.
    const Int32 percent = Int32(fraction * 100.0);
    // Both gadgets change only when the whole percentage does, so frequent calls with tiny steps
    // cost no host calls. The bar therefore also moves in steps of about one percent.
    if (percent == m_shownPercent)
        return;
    m_shownPercent = percent;
    SetFloat(PROGRESS_BAR, fraction, 0.0, 100.0, 1.0, FORMAT_PERCENT);
    SetString(PROGRESS_TEXT, HostString((std::to_string(percent) + "%").c_str()));
}
