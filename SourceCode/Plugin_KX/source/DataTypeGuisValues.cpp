// The shared GUI protocol and the value GUIs: vector2, slider, colour with alpha, text editor.
#include "DataTypeGuis.h"

#include <kx/customdata.h>

#include <algorithm>
#include <cmath>

namespace {
// Stands in when the vector settings name no unit of their own; the slider's number field uses it
// in every case.
constexpr Int32 kUnitReal = KxFourCC("frea");
constexpr Int32 kLayoutScaleBoth = BFH_SCALEFIT | BFV_SCALEFIT; // 63
constexpr Int32 kLayoutRowFit = BFH_SCALEFIT | BFV_FIT;         // 59
} // namespace

// Reads the value back through the GUI's own GetValue, so the parent receives the same variant
// that a query would give. The caller must have stored the new value in its member first, or the
// parent is told the old one.
void NotifyParentOfValue(HostCustomGui& gui)
{
    TriState value;
    gui.GetValue(value);
    BaseContainer msg(MSG_ACTION);
    msg.SetInt32(MSG_ACTION_ID, gui.GetGadgetId());
    msg.Set(MSG_ACTION_VALUE, value.value);
    gui.SendParentMessage(msg);
}

void LWCustomGuiBase::NotifyParent()
{
    NotifyParentOfValue(*this);
}

// Lets each document change through once per caller, which keeps the last id seen in lastMuid.
// With lastMuid at 7, a message carrying 7 answers false, and one carrying 8 answers true and
// stores 8. A message without an id reads as -1, so two of those in a row count as one change.
bool IsNewDocumentChange(Int32 id, const BaseContainer& msg, Int32& lastMuid)
{
    if (id != COREMSG_DOCUMENTCHANGED)
        return false;
    const Int32 muid = msg.GetInt32(COREMSG_UNIQUEID, -1);
    if (muid == lastMuid)
        return false;
    lastMuid = muid;
    return true;
}

bool LWCustomGuiBase::IsNewDocumentChange(Int32 id, const BaseContainer& msg)
{
    // The leading :: is needed: inside the class the plain name finds only this two-argument
    // member, which hides the free function.
    return ::IsNewDocumentChange(id, msg, m_lastMuid);
}

// --- LWVector2 ---

iCustomGUILWVector2::iCustomGUILWVector2(const BaseContainer& settings, void* hostData)
    : LWCustomGuiBase(settings, hostData)
{
    // A missing entry and an entry of another type both fall back to the default, so the limits
    // and step hold usable vectors whatever the settings contain.
    auto vec = [&](Int32 id, const Vector& def) {
        const HostVariant* v = settings.Find(id);
        return v && v->GetType() == HostVariant::Type::Vector ? v->GetVector() : def;
    };
    m_min = vec(5, Vector(-1e18, -1e18, -1e18));
    m_max = vec(6, Vector(1e18, 1e18, 1e18));
    m_step = vec(9, Vector(1.0, 1.0, 1.0));
    m_unit = settings.GetInt32(12, kUnitReal);
}

bool iCustomGUILWVector2::CreateLayout()
{
    GroupBegin(2000, kLayoutRowFit, 2, 1, HostString(), 0);
    GroupSpace(2, 0);
    AddEditNumber(1000, BFH_FIT, 70, 0);
    AddEditNumber(1001, BFH_FIT, 70, 0);
    GroupEnd();
    return true;
}

bool iCustomGUILWVector2::ShowValue()
{
    // Only x and y have fields. The z of m_value is never shown or edited here, and GetValue hands
    // it back as it stands.
    SetFloat(1000, m_value.x, m_min.x, m_max.x, m_step.x, m_unit, m_tristate);
    SetFloat(1001, m_value.y, m_min.y, m_max.y, m_step.y, m_unit, m_tristate);
    return true;
}

bool iCustomGUILWVector2::Command(Int32 id, const BaseContainer& msg)
{
    if (id != 1000 && id != 1001)
        return false;
    (id == 1000 ? m_value.x : m_value.y) = msg.GetFloat(MSG_ACTION_VALUE);
    // Both fields are written again from m_value before the parent hears of the change.
    ShowValue();
    NotifyParent();
    return true;
}

bool iCustomGUILWVector2::SetValue(const TriState& value)
{
    // A variant of another type leaves the vector as it was, but the tristate flag below follows
    // the incoming state regardless.
    if (value.value.GetType() == HostVariant::Type::Vector)
        m_value = value.value.GetVector();
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

bool iCustomGUILWVector2::GetValue(TriState& value) const
{
    value.Add(HostVariant(m_value));
    return true;
}

// --- LWSlider ---

double iCustomGUILWSlider::SliderPosition(double v)
{
    // The logarithm has no value at 0 or below: the slider then rests at its left end.
    if (v <= 0.0)
        return -1.0;
    // The scale has two logarithmic halves that meet at 0.01, which sits at position 0. The right
    // half spans two decades: 0.1 gives 0.5 and 1 gives 1. The left half spans one: 0.001 gives
    // -1. Values from the number field can lie beyond the slider's ends, as 10 gives 1.5.
    const double log100 = std::log(100.0);
    if (v > 0.01)
        return std::log(v / 0.01) / log100;
    return 2.0 * (std::log(v / 0.001) / log100 - 0.5);
}

// The inverse of SliderPosition: -1 gives 0.001, 0 gives 0.01, 0.5 gives 0.1 and 1 gives 1. Change
// the two together, or the knob jumps after each drag. The clamp has no effect between -1 and 1;
// its bounds are reached only at -3 and 1.5.
double iCustomGUILWSlider::SliderValue(double s)
{
    const double v = s > 0.0 ? 0.01 * std::pow(100.0, s) : 0.001 * std::pow(100.0, 0.5 + s / 2.0);
    return std::clamp(v, 0.00001, 10.0);
}

bool iCustomGUILWSlider::CreateLayout()
{
    GroupBegin(0, kLayoutRowFit, 2, 1, HostString(), 0);
    GroupSpace(2, 0);
    AddEditNumber(1000, BFH_FIT | BFV_TOP, 80, 10);
    AddSlider(1001, BFH_SCALEFIT | BFV_TOP, 80, 10);
    GroupEnd();
    return true;
}

bool iCustomGUILWSlider::ShowValue()
{
    GadgetValue field;
    field.value = HostVariant(m_value);
    field.min = field.min2 = 0.0;
    field.max = field.max2 = 10.0;
    field.step = 0.001;
    field.unit = kUnitReal;
    field.tristate = m_tristate;
    // The qualified name is needed because this class's own SetValue, which takes a TriState,
    // hides the dialog's setter.
    HostDialog::SetValue(1000, field);
    // The copy keeps the field's step, unit and tristate flag. Only the value and limits change,
    // from the 0 to 10 of the number to the -1 to 1 of the position.
    GadgetValue slider = field;
    slider.value = HostVariant(SliderPosition(m_value));
    slider.min = slider.min2 = -1.0;
    slider.max = slider.max2 = 1.0;
    HostDialog::SetValue(1001, slider);
    return true;
}

bool iCustomGUILWSlider::Command(Int32 id, const BaseContainer& msg)
{
    // The field delivers the value itself, the slider a position that must be converted. A drag to
    // 0.5 stores 0.1, and ShowValue then brings the field into line.
    if (id == 1000)
        m_value = msg.GetFloat(MSG_ACTION_VALUE);
    else if (id == 1001)
        m_value = SliderValue(msg.GetFloat(MSG_ACTION_VALUE));
    else
        return false;
    ShowValue();
    NotifyParent();
    return true;
}

bool iCustomGUILWSlider::SetValue(const TriState& value)
{
    if (value.value.GetType() == HostVariant::Type::Float)
        m_value = value.value.GetFloat();
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

bool iCustomGUILWSlider::GetValue(TriState& value) const
{
    value.Add(HostVariant(m_value));
    return true;
}

// --- LWColorAlpha ---

namespace {

// Packs the colour the way the nested colour GUI exchanges it: components under keys 0 to 3 and
// the container id as type mark. Command checks that id and reads the same keys.
BaseContainer ColorValue(const LWColorAlpha& c)
{
    BaseContainer v(HOSTVALUE_COLORALPHA);
    v.SetFloat(0, c.red);
    v.SetFloat(1, c.green);
    v.SetFloat(2, c.blue);
    v.SetFloat(3, c.alpha);
    return v;
}

} // namespace

bool iCustomGUILWColorAlpha::CreateLayout()
{
    GroupBegin(20000, kLayoutScaleBoth, 1, 1, HostString(), 0);
    BaseContainer settings;
    if (HostServices* host = kx::Host())
        host->GetDataTypeDefaults(HOSTVALUE_COLORALPHA, settings);
    settings.SetInt32(CUSTOMGUI_LAYOUTMODE, GetLayoutMode());
    settings.SetInt32(KxFourCC("iccc"), 8);
    // ShowValue and LayoutModeChanged both test this pointer, so the value can still be set and
    // read when no nested GUI was created.
    m_color = AddCustomGui(20002, CUSTOMGUI_COLOR, HostString(), BFH_SCALEFIT, 0, 0, settings);
    GroupEnd();
    return true;
}

bool iCustomGUILWColorAlpha::ShowValue()
{
    if (m_color) {
        TriState t;
        t.Add(HostVariant(ColorValue(m_value)));
        // State 1 is the same mark that SetValue reads as tristate, passed on to the nested GUI.
        if (m_tristate)
            t.state = 1;
        m_color->SetValue(t);
    }
    LayoutChanged(20000);
    return true;
}

bool iCustomGUILWColorAlpha::Command(Int32 id, const BaseContainer& msg)
{
    if (id == 20002) {
        // The value is replaced only by a container with the expected id; otherwise the old colour
        // stays. A container without key 3 counts as fully opaque.
        if (const HostVariant* v = msg.Find(MSG_ACTION_VALUE))
            if (const BaseContainer* c = v->GetContainer(); c && c->GetId() == HOSTVALUE_COLORALPHA)
                m_value = LWColorAlpha(c->GetFloat(0), c->GetFloat(1), c->GetFloat(2), c->GetFloat(3, 1.0));
    }
    ShowValue();
    // Other ids still caused the redraw above, but they are reported as not handled and the parent
    // is not told.
    if (id != 20002)
        return false;
    NotifyParent();
    return true;
}

bool iCustomGUILWColorAlpha::SetValue(const TriState& value)
{
    // Without a colour with alpha the value stays; only the tristate flag follows.
    if (const CustomDataValue* data = value.value.GetCustomData(LWCOLORALPHA_DATATYPE)) {
        const auto* c = static_cast<const LWColorAlpha*>(data);
        m_value = LWColorAlpha(c->red, c->green, c->blue, c->alpha);
    }
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

bool iCustomGUILWColorAlpha::GetValue(TriState& value) const
{
    // Answers in the custom data form that SetValue accepts, not in the container form used
    // towards the nested GUI.
    value.Add(kx::MakeCustomDataVariant(LWCOLORALPHA_DATATYPE, m_value));
    return true;
}

// The nested GUI receives the layout mode once in CreateLayout, so a later change has to be
// forwarded.
void iCustomGUILWColorAlpha::LayoutModeChanged()
{
    if (m_color)
        m_color->SetLayoutMode(GetLayoutMode());
}

// --- LWTextEditor ---

iCustomGUILWTextEditor::iCustomGUILWTextEditor(const BaseContainer& settings, void* hostData)
    : LWCustomGuiBase(settings, hostData), m_textHeight(settings.GetInt32(30000, 0))
{
}

bool iCustomGUILWTextEditor::CreateLayout()
{
    GroupBegin(1000, kLayoutScaleBoth, 1, 1, HostString(), 0);
    // The height comes from setting 30000, read in the constructor, and is 0 when the setting is
    // absent.
    AddMultiLineEditText(1002, kLayoutScaleBoth, 0, m_textHeight, 399);
    GroupEnd();
    return true;
}

bool iCustomGUILWTextEditor::ShowValue()
{
    SetString(1002, m_value, m_tristate);
    return true;
}

bool iCustomGUILWTextEditor::CoreMessage(Int32 id, const BaseContainer& msg)
{
    // A repeated message for the same change is filtered out, so the text field is rewritten once
    // per change.
    if (IsNewDocumentChange(id, msg))
        ShowValue();
    return true;
}

bool iCustomGUILWTextEditor::Command(Int32 id, const BaseContainer& msg)
{
    if (id == 1002)
        m_value = msg.GetString(MSG_ACTION_VALUE);
    // Runs for every id, so the field always shows m_value again. Id 1001 then notifies the parent
    // with the text unchanged.
    SetString(1002, m_value, m_tristate);
    if (id != 1001 && id != 1002)
        return false;
    NotifyParent();
    return true;
}

bool iCustomGUILWTextEditor::SetValue(const TriState& value)
{
    if (value.value.GetType() == HostVariant::Type::String)
        m_value = value.value.GetString();
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

bool iCustomGUILWTextEditor::GetValue(TriState& value) const
{
    value.Add(HostVariant(m_value));
    return true;
}
