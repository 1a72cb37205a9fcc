// Cameras, views and the render information of a render job.
#pragma once
#include "kx/elements.h"

// Parameters of host camera objects (Ocamera); a new camera holds the defaults given here.
enum : Int32 {
    CAMERAOBJECT_FOCUS = 500,             // focal length, mm (36)
    CAMERAOBJECT_ZOOM = 1000,             // zoom of parallel projections (1)
    CAMERAOBJECT_PROJECTION = 1001,       // CAMERAPROJECTION_* (perspective)
    CAMERAOBJECT_APERTURE = 1006,         // aperture width, mm (36)
    CAMERAOBJECT_FOCUS_DISTANCE = 1010,   // (2000)
    CAMERAOBJECT_FILM_OFFSET_X = 1118,    // (0)
    CAMERAOBJECT_FILM_OFFSET_Y = 1119,    // (0)
    CAMERAOBJECT_NEAR_CLIP = 1122,        // (0)
    CAMERAOBJECT_NEAR_CLIP_ENABLE = 1123, // (false)
    CAMERAOBJECT_FAR_CLIP = 1128,         // (100000)
    CAMERAOBJECT_FAR_CLIP_ENABLE = 1129,  // (false)
    CAMERAOBJECT_FOCUS_OBJECT = 1130,     // link: the object in focus (none)
};

// The host's own camera projections.
enum : Int32 {
    CAMERAPROJECTION_PERSPECTIVE = 0,
    CAMERAPROJECTION_PARALLEL = 1,
    CAMERAPROJECTION_LEFT = 2,
    CAMERAPROJECTION_RIGHT = 3,
    CAMERAPROJECTION_FRONT = 4,
    CAMERAPROJECTION_BACK = 5,
    CAMERAPROJECTION_TOP = 6,
    CAMERAPROJECTION_BOTTOM = 7,
};

// Parameters of a view.
enum : Int32 {
    VIEW_CAMERA = 1000,          // link: the scene camera the view looks through, when any
    VIEW_ROLL = 1010,            // double: roll angle of the fixed parallel views, radians
    VIEW_LIGHT_DIRECTION = 1016, // vector: direction of the view's default light
};

// Parameters of host light objects (Olight); a new light holds the defaults given here.
enum : Int32 {
    HOSTLIGHT_COLOR = 90000,               // vector (1, 1, 1)
    HOSTLIGHT_BRIGHTNESS = 90001,          // real (1)
    HOSTLIGHT_TYPE = 90002,                // int: HOSTLIGHTTYPE_* (omni)
    HOSTLIGHT_SHADOW_TYPE = 90003,         // int: 0 none, 1 soft, 2 hard, 3 area (none)
    HOSTLIGHT_INNER_ANGLE = 90010,         // real, radians (0)
    HOSTLIGHT_OUTER_ANGLE = 90011,         // real, radians (30 degrees)
    HOSTLIGHT_FALLOFF = 90014,             // int: 0 none, 8 inverse square, 10 physical (none)
    HOSTLIGHT_AMBIENT = 90015,             // bool: lights without direction (false)
    HOSTLIGHT_INNER_ANGLE_ON = 90018,      // bool (false)
    HOSTLIGHT_INNER_RADIUS = 90024,        // real (0)
    HOSTLIGHT_OUTER_RADIUS = 90025,        // real (500)
    HOSTLIGHT_SPECULAR = 90034,            // bool (true)
    HOSTLIGHT_IES_FILE = 90036,            // path (none)
    HOSTLIGHT_PHOTOMETRIC_UNIT = 90037,    // int: 0 lumen, 1 candela (candela)
    HOSTLIGHT_IES_ON = 90042,              // bool (false)
    HOSTLIGHT_PHOTOMETRIC_INTENSITY = 90043, // real (100)
    HOSTLIGHT_PHOTOMETRIC_ON = 90046,      // bool (false)
    HOSTLIGHT_SHADOW_DENSITY = 50001,      // real (1)
    HOSTLIGHT_SHADOW_SAMPLES = 50007,      // int (5)
    HOSTLIGHT_LINK_LIST = 100000,          // object list (empty)
    HOSTLIGHT_LINK_EXCLUDE = 100001,       // bool: the list names what the light leaves out (true)
    HOSTLIGHT_AREA_FRONT_ONLY = 100007,    // bool (false)
    HOSTLIGHT_AREA_SIZE_X = 100010,        // real (200)
    HOSTLIGHT_AREA_SIZE_Y = 100011,        // real (200)
    HOSTLIGHT_AREA_SIZE_Z = 100012,        // real (200)
    HOSTLIGHT_AREA_OBJECT = 100014,        // link: the polygon object of shape 6 (none)
    HOSTLIGHT_AREA_SHAPE = 100015,         // int: 0 disc, 1 rectangle, 2 sphere, 3 cylinder, 6 object (rectangle)
    HOSTLIGHT_AREA_SAMPLES = 100016,       // int (40)
    HOSTLIGHT_SHOW_IN_REFLECTION = 100018, // bool (true)
    HOSTLIGHT_SHOW_IN_REFRACTION = 100019, // bool (true)
    HOSTLIGHT_AREA_SHADOWS = 100021,       // bool (false)
    HOSTLIGHT_AREA_ANGLE = 100023,         // real, radians: the emitting cone (180 degrees)
    HOSTLIGHT_AREA_SHADOW_ANGLE = 100024,  // real, radians (0)
};

// Light types of host lights.
enum : Int32 {
    HOSTLIGHTTYPE_OMNI = 0,
    HOSTLIGHTTYPE_SPOT = 1,
    HOSTLIGHTTYPE_DISTANT = 3,
    HOSTLIGHTTYPE_PARALLEL = 4,
    HOSTLIGHTTYPE_AREA = 8,
    HOSTLIGHTTYPE_PHOTOMETRIC = 9,
};

// Host sky objects: an infinite sphere that shows its texture tag's material.
enum : Int32 { Osky = 5105 };

// A view of a document: it looks through its own editor camera unless it links a scene camera.
class HostBitmap;

class HostView : public virtual HostElement {
public:
    virtual HostObject* GetEditorCamera() const = 0;
    // The linked scene camera when it is a camera object, else null.
    virtual HostObject* GetSceneCamera() const = 0;
    // The double the host reports for the view: the roll of its fixed parallel projections.
    virtual double GetViewValue() const = 0;
    // VIEWDRAWFLAG_* bits of what the view shows (kx/draw.h).
    virtual Int32 GetDrawFlags() const { return 0; }
    // Frame rectangle 0 (the view's picture) or 1 (its second frame), inclusive corners in view
    // pixels; false when the view has none.
    virtual bool GetFrame(Int32 index, Int32& left, Int32& top, Int32& right, Int32& bottom) const
    {
        (void)index;
        left = top = right = bottom = 0;
        return false;
    }
    // Drawing into the view while the host draws it (a scene hook's draw): the three
    // preparations, a textured polygon, the pen and 2D lines in view pixels.
    virtual void PrepareDrawing() {}
    virtual void SetDrawingSpace(Int32 space) { (void)space; }
    virtual void SetDrawingDepth(Int32 depth) { (void)depth; }
    // count corners with their colours, normals and texture coordinates (u, v in 0..1); mode
    // VIEWTEXTURE_OPAQUE or VIEWTEXTURE_BLENDED (by the bitmap's first alpha channel).
    virtual void DrawTexture(const HostBitmap* bitmap, const Vector* corners, const Vector* colours,
                             const Vector* normals, const Vector* uvw, Int32 count, Int32 mode, Int32 flags)
    {
        (void)bitmap, (void)corners, (void)colours, (void)normals, (void)uvw, (void)count, (void)mode, (void)flags;
    }
    virtual void SetDrawingPen(const Vector& colour) { (void)colour; }
    virtual void DrawLine2D(const Vector& a, const Vector& b) { (void)a, (void)b; }
};

// Parameters of views and their drawing.
enum : Int32 {
    VIEW_PARAM_DISPLAY_FILTER = 1016,
    VIEW_PARAM_LOOKS = 1087, // int: the view shows the colour-grading looks
    VIEWTEXTURE_OPAQUE = 10,
    VIEWTEXTURE_BLENDED = 12,
    VIEWREDRAW_VIEW = 0x441100, // RedrawView: the view with everything it draws
};
// Application preference: the views show high dynamic range (96-bit) pictures.
constexpr Int32 HOSTPREF_VIEW_HDR = 1095;
// Application colour of bucket outlines in the views.
constexpr Int32 UICOLOR_VIEW_BUCKETS = 1315;

// Parameters of render settings (HostRenderSettings) that the host's render reads.
enum : Int32 {
    RENDERSETTING_WIDTH = 5008,        // int: picture width in pixels (800)
    RENDERSETTING_HEIGHT = 5009,       // int: picture height in pixels (600)
    RENDERSETTING_PIXELASPECT = 6008,  // real: pixel aspect (1)
    RENDERSETTING_RENDERENGINE = 5300, // int: type of the render engine's video post
    // The picture's file (path or text; relative to the document folder; nothing is saved when
    // empty). EXR keeps the multipass buffers as layers of the one file; other formats get a file
    // per buffer beside it, "<name>_<layer name>.<ext>".
    RENDERSETTING_SAVE_PATH = 5041,
    RENDERSETTING_SAVE_FORMAT = 5033,  // int: IMAGEFORMAT_* of the picture (EXR)
    RENDERSETTING_SAVE_ALPHA = 5075,   // bool: save the alpha channel with the picture
};

// The host's ambient-occlusion video post; a new one holds the defaults given here.
enum : Int32 { VPambientocclusion = 300001045 };
enum : Int32 {
    AMBIENTOCCLUSION_MAX_DISTANCE = 1003,  // real: ray length in document units (100)
    AMBIENTOCCLUSION_SPREAD = 1004,        // real: cone spread (1)
    AMBIENTOCCLUSION_SAMPLES = 1006,       // int (16)
    AMBIENTOCCLUSION_GRADIENT = 1010,      // gradient: occluded (0) to open (1) colours (none)
    AMBIENTOCCLUSION_SELF_ONLY = 1012,     // bool: only the object itself occludes (false)
    AMBIENTOCCLUSION_APPLY = 1013,         // bool: the post shades the scene (true)
    AMBIENTOCCLUSION_INVERT = 1014,        // bool (false)
};

// Render information kinds of a render job.
enum : Int32 {
    RENDERINFO_REGION = 0,
    RENDERINFO_CAMERA = 2,
};

// The render camera as the host renders through it.
struct HostRenderCamera {
    HostObject* camera = nullptr;
    HostString name;
    Matrix matrix; // the camera's global matrix
};

// A render the host runs for a document.
class HostRenderJob {
public:
    virtual ~HostRenderJob() = default;
    // Kind 0: the render region with inclusive corners; false when the whole image renders.
    virtual bool GetRenderRegion(Int32& x1, Int32& y1, Int32& x2, Int32& y2) const = 0;
    // Kind 2: the render camera; false when the document has none.
    virtual bool GetRenderCamera(HostRenderCamera& camera) const = 0;
    virtual void SetStatusText(const HostString& text) = 0;
    virtual void SetProgress(double fraction) = 0;
    // The render-start notification a render engine sends when its render begins (kind 4 open).
    virtual void NotifyRenderStart() {}
};

class HostBitmap;

// Buffer kinds of a host render: kind 1 with id -1 is the main output bitmap (a multi-layer
// image); multipass buffers are layers of it, addressed by their channel type and id.
enum : Int32 {
    VPBUFFER_OUTPUT = 1,
    VPBUFFER_OUTPUT_ID = -1,
};

// The host's render of a document: its output buffers and its render-data container.
class HostRender {
public:
    virtual ~HostRender() = default;
    // The buffer of the type and id: (VPBUFFER_OUTPUT, -1) is the main output bitmap, any other
    // pair a multipass buffer made below; null when there is none.
    virtual HostBitmap* GetBuffer(Int32 type, Int32 id) = 0;
    // A multipass buffer of a channel type and id, bit depth 8, 16 or 32 per channel, shown in
    // the host's picture viewer when visible; false when the pair exists or cannot be made.
    virtual bool AllocateBuffer(Int32 type, Int32 id, Int32 bitDepth, bool visible) = 0;
    // As AllocateBuffer, but the host chooses the id (0, 1, ... per type); -1 on failure.
    virtual Int32 AllocateBufferIndexed(Int32 type, Int32 bitDepth, bool visible) = 0;
    // A copy of the render-data container (the active render settings' container with the
    // render's own switches), and its write-back.
    virtual BaseContainer GetRenderData() const = 0;
    virtual void SetRenderData(const BaseContainer& data) = 0;
};
