// Viewport drawing, handles, dimensions, generated caches and executions of object plug-ins.
#pragma once
#include "kx/elements.h"

#include <vector>

// Draw passes the host calls an object's Draw with.
enum : Int32 {
    DRAWPASS_OBJECT = 0,
    DRAWPASS_HANDLES = 2,
};

// Answers of ObjectData::Draw.
enum : Int32 {
    DRAWRESULT_OK = 1,
    DRAWRESULT_SKIP = 2,
};

// Draw flags of a view (HostView::GetDrawFlags).
enum : Int32 {
    VIEWDRAWFLAG_LIGHTS = 0x100,  // the view shows lights and their outlines
    VIEWDRAWFLAG_VOLUMES = 0x800, // the view shows volume previews
};

// Interface colours (HostServices::GetApplicationColor) that objects draw in.
enum : Int32 {
    UICOLOR_POINTS = 8,
    UICOLOR_HANDLE = 12,
    UICOLOR_OUTLINE = 43,
    UICOLOR_HANDLE_HIGHLIGHT = 47,
    UICOLOR_WIRE = 50,
    UICOLOR_SELECTED = 60,
};

// Handle point styles of HostDrawContext::DrawHandle.
enum : Int32 { HANDLESTYLE_BIG = 3 };

// Object modes of HostObject::CheckMode.
enum : Int32 {
    CHECKMODE_EDITOR = 2,        // visible in the editor
    CHECKMODE_EDITOR_RENDER = 3, // visible in the editor and in renders
};

// The render notifications as objects whose data asks for a generated cache read them: data
// points to a RenderNotification (kx/material.h) whose start flag switches the generated output
// off (its display preview) while a render runs.
enum : Int32 {
    MSG_GENERATOR_DISPLAY_OFF = 1001071,
    MSG_GENERATOR_DISPLAY_OFF_LEGACY = 1040217,
};

// Host types the plug-in's objects meet.
enum : Int32 {
    Obackground = 5122,
    Ovolumebuilder = 1039859,
    Ovolumeloader = 1039866,
    Ovolume = 1039858,
    Ovolumemesher = 1039867,
    Mnodesky = 1011149, // a material of the host's node sky (baked as a whole)
};

// One handle of an object: where it sits and along which unit direction it is dragged, both in
// the object's space.
struct HandleInfo {
    Vector position{0, 0, 0};
    Vector direction{0, 0, 0};
    Int32 type = 0;
};

// What the host draws into for one object's Draw call. Every call is kept in the order made.
class HostDrawContext {
public:
    virtual ~HostDrawContext() = default;
    // Following points are in the space of this matrix.
    virtual void SetMatrix(const Matrix& m) = 0;
    virtual void SetPen(const Vector& colour) = 0;
    virtual void DrawLine(const Vector& a, const Vector& b) = 0;
    // Points in order; closed joins the last one back to the first.
    virtual void DrawLineStrip(const Vector* points, Int32 count, bool closed) = 0;
    // The unit circle of the matrix's first two axes about its offset (in the current matrix).
    virtual void DrawCircle(const Matrix& circle) = 0;
    virtual void DrawHandle(const Vector& position, Int32 style) = 0;
    virtual void DrawPoints(const Vector* points, Int32 count) = 0;
    // Whether a box (centre, half size) placed by the matrix can be seen in the view at all.
    virtual bool TestBoxVisible(const Vector& centre, const Vector& halfSize, const Matrix& m) const = 0;
    // The handle the pointer is over for the object in this view, -1 for none.
    virtual Int32 GetHighlightHandle(const HostObject* object) const = 0;
};

// The host's request for an object's generated cache.
struct HierarchyHelp {
    HostDocument* document = nullptr;
    HostThreadHandle* thread = nullptr;
};

// Execution answer of an object that cannot run.
constexpr Int32 EXECUTION_RESULT_FAILED = 2;
