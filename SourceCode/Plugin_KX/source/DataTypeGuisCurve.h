// The post-effect curve GUI: a tone curve drawn from the core's own curve pieces, with points
// added by double click, dragged, and deleted from a context menu.
#pragma once
#include "DataTypeGuis.h"

#include "base/PFXCurve.h"

#include <kx/dialog.h>
#include <lw/lwdisplay.h>

// The drawing area of the curve GUI.
class PFXCurveArea final : public HostUserArea {
public:
    static constexpr Int32 kMinWidth = 220;
    static constexpr Int32 kMinHeight = 160;
    static constexpr Int32 kCurveHeight = 160;
    // The closest two points may come in x (the float nearest to 0.6 / 23).
    static constexpr float kMinDistance = 0.026086956f;
    static constexpr double kPickPixels = 15.0;
    static constexpr float kHandleSize = 5.0f;
    static constexpr Int32 kDragPauseMs = 10;
    static constexpr Int32 kDeleteEntry = 900000;

    bool Init() override;
    bool GetMinSize(Int32& width, Int32& height) override;
    void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2) override;
    bool InputEvent(const BaseContainer& msg) override;

    // The points become these (sorted by x when two or more) and the pieces follow them.
    void SetPoints(const LWArray<LWVector2>& points);
    const LWArray<LWVector2>& Points() const { return m_points; }
    const LWArray<RenderViewPostEffect::curveFunc>& Segments() const { return m_segments; }
    void SetColor(const Vector& color) { m_color = color; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }
    bool IsEnabled() const { return m_enabled; }
    // Frame, grid, curve and handles in the rectangle (x2, y2 outside it).
    void DrawCurve(Int32 x1, Int32 y1, Int32 x2, Int32 y2);

private:
    void RebuildSegments();
    void SortPoints();
    // Reports a change to the GUI (its Command of the area's gadget).
    void NotifyChanged();
    // The curve point under an area position; false when the area has no size.
    bool Map(double px, double py, float& x, float& y) const;
    // The index of the first point within the pick radius, -1 when none.
    Int32 HitPoint(float x, float y) const;
    bool AddPoint(float x, float y);
    void DragPoint(Int32 index, double px, double py);
    void DeletePoint(Int32 index);

    LWArray<LWVector2> m_points;
    LWArray<RenderViewPostEffect::curveFunc> m_segments;
    Vector m_color;
    bool m_enabled = true;
};

class iCustomGUILWPFXCurve final : public LWCustomGuiBase {
public:
    static constexpr Int32 kGroup = 20000;
    static constexpr Int32 kArea = 20002;

    iCustomGUILWPFXCurve(const BaseContainer& settings, void* hostData);
    bool CreateLayout() override;
    bool ShowValue() override;
    bool Command(Int32 id, const BaseContainer& msg) override;
    Int32 Message(const BaseContainer& msg, BaseContainer& result) override;
    bool SetValue(const TriState& value) override;
    bool GetValue(TriState& value) const override;
    const PFXCurvePoints& Value() const { return m_value; }
    PFXCurveArea& Area() { return m_area; }

private:
    PFXCurveArea m_area;
    PFXCurvePoints m_value;
};
