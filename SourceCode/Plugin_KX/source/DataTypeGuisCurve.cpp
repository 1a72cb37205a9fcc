// The post-effect curve GUI and its drawing area.
#include "DataTypeGuisCurve.h"

#include "base/Utils.h"

#include <kx/customdata.h>
#include <kx/thread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace {

// Edits a tone curve with the mouse and hands it on as a parameter value. SetValue copies the
// value's points into the drawing area, which sorts them by x and has BuildCurveFunctions turn
// them into cubic pieces; DrawCurve evaluates those pieces column by column. A mouse edit changes
// the area's own points, and NotifyChanged then sends an action message, on which the GUI's
// Command copies the points back into its value and notifies the parent. The interval and
// neighbour tests rely on the points being sorted by x.
constexpr Int32 kColorBackground = 1000;
constexpr Int32 kColorFrame = 1345;
constexpr Int32 kColorGrid = 1203;
constexpr Int32 kColorHandle = 1236;
constexpr Int32 kCurveColorKey = KxFourCC("lwcc");
constexpr Int32 kLeftButton = 1;
constexpr Int32 kRightButton = 2;
constexpr Int32 kQualifierAdd = 2;
constexpr Int32 kPopupAtMouse = 8;

void Outline(HostUserArea& area, Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    area.DrawLine(x1, y1, x2, y1);
    area.DrawLine(x2, y1, x2, y2);
    area.DrawLine(x2, y2, x1, y2);
    area.DrawLine(x1, y2, x1, y1);
}

// Stable, so that points with the same x keep the order they came in.
void SortByX(LWArray<LWVector2>& points)
{
    std::stable_sort(points.begin(), points.end(), [](const LWVector2& a, const LWVector2& b) { return a.x < b.x; });
}

Vector Scaled(const Vector& v, double m)
{
    return Vector(v.x * m, v.y * m, v.z * m);
}

float Distance(const LWVector2& p, float x, float y)
{
    return std::hypot(p.x - x, p.y - y);
}

} // namespace

// --- PFXCurveArea ---

bool PFXCurveArea::Init()
{
    m_enabled = true;
    return true;
}

bool PFXCurveArea::GetMinSize(Int32& width, Int32& height)
{
    width = kMinWidth;
    height = kMinHeight;
    return true;
}

void PFXCurveArea::SetPoints(const LWArray<LWVector2>& points)
{
    m_points = points;
    SortPoints();
    RebuildSegments();
}

void PFXCurveArea::SortPoints()
{
    if (m_points.size() >= 2)
        SortByX(m_points);
}

void PFXCurveArea::RebuildSegments()
{
    m_segments.clear();
    RenderViewPostEffect::BuildCurveFunctions(m_points, m_segments);
}

void PFXCurveArea::NotifyChanged()
{
    BaseContainer msg(MSG_ACTION);
    msg.SetInt32(MSG_ACTION_ID, GetId());
    SendParentMessage(msg);
}

void PFXCurveArea::DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    OffScreenOn();
    DrawSetPen(kColorBackground);
    DrawRectangle(x1, y1, x2, y2);
    DrawCurve(0, 0, GetWidth(), kCurveHeight);
}

void PFXCurveArea::DrawCurve(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    const Int32 w = x2 - x1, h = y2 - y1;
    if (w <= 0 || h <= 0)
        return;
    DrawSetPen(kColorFrame);
    Outline(*this, x1, y1, x2 - 1, y2 - 1);
    DrawLine(x1 + w / 2, y1, x1 + w / 2, y2);
    DrawLine(x1, y1 + h / 2, x2, y1 + h / 2);
    DrawSetPen(kColorGrid);
    // Nine inner lines each way in whole-pixel steps: a width of 220 puts them 22 apart, from 22
    // to 198. The fifth is left out because the centre lines are already there in the frame
    // colour.
    for (Int32 i = 1; i <= 9; ++i) {
        if (i == 5)
            continue;
        DrawLine(x1 + i * (w / 10), y1, x1 + i * (w / 10), y2);
        DrawLine(x1, y1 + i * (h / 10), x2, y1 + i * (h / 10));
    }
    // Columns run over w - 2: an area two pixels wide or less has no room for a curve.
    if (m_segments.empty() || w <= 2)
        return;
    const double brightness = m_enabled ? 1.0 : 0.5;
    DrawSetPen(Scaled(m_color, brightness));
    const auto& first = m_segments[0];
    const auto& last = m_segments[m_segments.size() - 1];
    Int32 previousRow = 0;
    for (Int32 j = 0; j < w; ++j) {
        // Dividing by w - 2 makes t reach 1 one column before the end: with w = 220, column 218
        // gives 1 and column 219 about 1.005, which the clamp to last.x1 brings back into the last
        // piece.
        double t = double(j) / double(w - 2);
        const RenderViewPostEffect::curveFunc* f = &first;
        // Outside the pieces the curve runs level, since t is held at first.x0 or last.x1. With a
        // single piece, first and last are the same and these two branches cover all of t.
        if (t <= first.x1) {
            t = std::max(t, first.x0);
        } else if (t >= last.x0) {
            f = &last;
            t = std::min(t, last.x1);
        } else {
            for (size_t k = 1; k + 1 < m_segments.size(); ++k)
                if (m_segments[k].x0 <= t && t <= m_segments[k].x1) {
                    f = &m_segments[k];
                    break;
                }
        }
        // Horner form of a*t^3 + b*t^2 + c*t + d, held to 0..1 because a cubic can overshoot
        // between its points.
        const double value = std::clamp(((f->a * t + f->b) * t + f->c) * t + f->d, 0.0, 1.0);
        // Rows grow downwards, so the value is taken from the bottom: with y2 = 160 and h = 160,
        // value 1 lands on row 0, value 0 on row 159, and 0.5 on 160 - 79 - 1 = 80.
        const Int32 row = y2 - Int32(std::trunc(double(h - 1) * value)) - 1;
        if (j > 0)
            DrawLine(x1 + j - 1, previousRow, x1 + j, row);
        previousRow = row;
    }
    Vector handle;
    GetColorId(kColorHandle, handle);
    DrawSetPen(Scaled(handle, brightness));
    const float half = kHandleSize * 0.5f;
    for (const LWVector2& p : m_points) {
        // A handle reaches 2.5 pixels to each side of its point: at p.x = 0.5 and w = 220, u is
        // 109.5 and the rectangle runs from x1 + 108 to x1 + 113.
        const float u = float(w - 1) * p.x;
        const float v = (1.0f - p.y) * float(h - 1);
        DrawRectangle(x1 + 1 + Int32(std::trunc(u - half)), y1 + 1 + Int32(std::trunc(v - half)),
                      x1 + 1 + Int32(std::trunc(u + half)), y1 + 1 + Int32(std::trunc(v + half)));
    }
}

bool PFXCurveArea::Map(double px, double py, float& x, float& y) const
{
    const Int32 w = GetWidth(), h = GetHeight();
    if (w == 0 || h == 0)
        return false;
    x = float(px / double(w));
    // Flipped, as pixels count from the top and curve values from the bottom: at a height of 160,
    // row 40 maps to 0.75.
    y = float(1.0 - py / double(h));
    return true;
}

Int32 PFXCurveArea::HitPoint(float x, float y) const
{
    const Int32 w = GetWidth(), h = GetHeight();
    // The radius is a fraction of the width: 15 pixels in a width of 300 are 0.05. With no size it
    // is 0, and the strict comparison then hits nothing.
    const float radius = w == 0 || h == 0 ? 0.0f : float(kPickPixels / double(w));
    for (size_t i = 0; i < m_points.size(); ++i)
        if (Distance(m_points[i], x, y) < radius)
            return Int32(i);
    return -1;
}

bool PFXCurveArea::AddPoint(float x, float y)
{
    if (x < 0.0f || x > 1.0f || y < 0.0f || y > 1.0f)
        return false;
    // Compares x alone, whatever the height of the click: a point at x = 0.5 refuses a new one at
    // 0.48 but lets one in at 0.47.
    for (const LWVector2& p : m_points)
        if (std::fabs(p.x - x) < kMinDistance)
            return false;
    m_points.push_back(LWVector2{x, y});
    SortPoints();
    for (const LWVector2& p : m_points)
        if (Distance(p, x, y) < std::numeric_limits<float>::epsilon()) {
            NotifyChanged();
            return true;
        }
    return false;
}

// Moves a point while the left button is held, judging each step against the points as they were
// at the start. A point held on a neighbour is dropped from the curve and comes back when the
// mouse moves off again. The parent is told once, at the end; Escape puts the start points back
// and reports nothing.
void PFXCurveArea::DragPoint(Int32 index, double px, double py)
{
    MouseDragStart(kLeftButton, px, py);
    const LWArray<LWVector2> start = m_points;
    const size_t n = start.size();
    const size_t i = size_t(index);
    bool removed = false;
    double dx = 0.0, dy = 0.0;
    BaseContainer channels;
    while (MouseDrag(dx, dy, channels) == MOUSEDRAG_CONTINUE) {
        BaseContainer state;
        // The button's state is read as well, so that a release ends the loop even while MouseDrag
        // still says continue.
        if (!GetInputState(DEVICE_MOUSE, kLeftButton, state) || state.GetInt32(INPUT_VALUE) == 0)
            break;
        float x = 0.0f, y = 0.0f;
        if (!Map(state.GetFloat(INPUT_X), state.GetFloat(INPUT_Y), x, y))
            continue;
        x = std::clamp(x, 0.0f, 1.0f);
        y = std::clamp(y, 0.0f, 1.0f);
        // Neighbours come from the start copy, where the index stays valid even after the point
        // was dropped. With the next point at 0.5, x beyond about 0.4739 counts as on it.
        const bool onNext = i + 1 < n && x > start[i + 1].x - kMinDistance;
        const bool onPrevious = i > 0 && x < start[i - 1].x + kMinDistance;
        if (n >= 2 && (onNext || onPrevious)) {
            // On a neighbour the point vanishes; two points are the least a curve keeps.
            if (removed || n <= 2)
                continue;
            LWArray<LWVector2> without;
            for (size_t k = 0; k < n; ++k)
                if (k != i)
                    without.push_back(start[k]);
            m_points = without;
            removed = true;
        } else {
            // The full list has to be back before m_points[i] is written: with the point dropped,
            // index i holds its neighbour or lies past the end.
            if (removed) {
                m_points = start;
                removed = false;
            }
            m_points[i] = LWVector2{x, y};
        }
        SortPoints();
        RebuildSegments();
        Redraw();
        HostApp::Sleep(kDragPauseMs);
    }
    if (MouseDragEnd() == MOUSEDRAG_ESCAPE) {
        m_points = start;
        RebuildSegments();
        Redraw();
        return;
    }
    NotifyChanged();
}

void PFXCurveArea::DeletePoint(Int32 index)
{
    // The curve's ends stay.
    if (index <= 0 || size_t(index) + 1 >= m_points.size())
        return;
    BaseContainer menu;
    menu.SetString(kDeleteEntry, GetResourceText(138));
    const Int32 chosen = kx::ShowPopupMenu(GetDialog(), INT_MAX, INT_MAX, menu, kPopupAtMouse);
    // An answer below kDeleteEntry means that the entry was not chosen.
    if (chosen < kDeleteEntry || m_points.size() <= 2)
        return;
    LWArray<LWVector2> kept;
    for (size_t k = 0; k < m_points.size(); ++k)
        if (k != size_t(index))
            kept.push_back(m_points[k]);
    m_points = kept;
    RebuildSegments();
    NotifyChanged();
}

bool PFXCurveArea::InputEvent(const BaseContainer& msg)
{
    if (msg.GetInt32(INPUT_DEVICE) != DEVICE_MOUSE)
        return false;
    const Int32 channel = msg.GetInt32(INPUT_CHANNEL);
    if ((channel != kLeftButton && channel != kRightButton) || msg.GetInt32(INPUT_VALUE) != 1)
        return false;
    if (channel == kRightButton && !GetDialog())
        return false;
    const double px = msg.GetFloat(INPUT_X), py = msg.GetFloat(INPUT_Y);
    float x = 0.0f, y = 0.0f;
    const bool mapped = Map(px, py, x, y);
    if (channel == kRightButton) {
        const Int32 hit = mapped ? HitPoint(x, y) : -1;
        if (hit >= 0)
            DeletePoint(hit);
        return true;
    }
    const Int32 qualifier = msg.GetInt32(INPUT_QUALIFIER);
    const bool doubleClick = msg.GetBool(INPUT_DOUBLECLICK);
    if (doubleClick || (qualifier & kQualifierAdd) != 0) {
        if (mapped)
            AddPoint(x, y);
        return true;
    }
    if (qualifier == 0) {
        const Int32 hit = mapped ? HitPoint(x, y) : -1;
        if (hit >= 0)
            DragPoint(hit, px, py);
    }
    return true;
}

// --- iCustomGUILWPFXCurve ---

iCustomGUILWPFXCurve::iCustomGUILWPFXCurve(const BaseContainer& settings, void* hostData)
    : LWCustomGuiBase(settings, hostData)
{
    m_value.points = {PFXCurvePoint{0.0, 0.0, 0.0}, PFXCurvePoint{1.0, 1.0, 0.0}};
    const HostVariant* color = settings.Find(kCurveColorKey);
    m_area.SetColor(color && color->GetType() == HostVariant::Type::Vector ? color->GetVector() : Vector());
}

bool iCustomGUILWPFXCurve::CreateLayout()
{
    GroupBegin(kGroup, BFH_SCALEFIT | BFV_TOP, 2, 1, HostString(), 0);
    GroupBorderSpace(2, 2, 2, 2);
    AddUserAreaGadget(kArea, BFH_SCALEFIT, 0, 0);
    AttachUserArea(m_area, kArea, 4);
    GroupEnd();
    return true;
}

bool iCustomGUILWPFXCurve::ShowValue()
{
    LayoutChanged(kGroup);
    return true;
}

bool iCustomGUILWPFXCurve::SetValue(const TriState& value)
{
    // Without a curve the value stays; the area is rebuilt from it all the same.
    if (const CustomDataValue* data = value.value.GetCustomData(LWPFXCURVE_DATATYPE))
        static_cast<const PFXCurvePoints*>(data)->CopyTo(m_value);
    LWArray<LWVector2> points;
    m_value.ToLWVector2Array(points);
    m_area.SetPoints(points);
    m_tristate = value.state == 1;
    ShowValue();
    return true;
}

bool iCustomGUILWPFXCurve::GetValue(TriState& value) const
{
    value.Add(kx::MakeCustomDataVariant(LWPFXCURVE_DATATYPE, m_value));
    return true;
}

bool iCustomGUILWPFXCurve::Command(Int32 id, const BaseContainer& msg)
{
    (void)msg;
    if (id != kArea)
        return false;
    // The value catches up with the area before the parent is told, as the parent may read it back
    // through GetValue.
    m_value.Assign(m_area.Points());
    NotifyParent();
    return true;
}

Int32 iCustomGUILWPFXCurve::Message(const BaseContainer& msg, BaseContainer& result)
{
    if (msg.GetId() == MSG_ENABLE || msg.GetId() == MSG_DISABLE) {
        const bool enabled = msg.GetId() == MSG_ENABLE;
        // Redrawn on a real change alone; the base class gets the message either way.
        if (enabled != m_area.IsEnabled()) {
            m_area.SetEnabled(enabled);
            m_area.Redraw();
        }
    }
    return LWCustomGuiBase::Message(msg, result);
}
