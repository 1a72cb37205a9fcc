/*
 * Fills default camera, light and ambient occlusion settings, and implements a document's views
 * and the state of a render job. A job's region, status text and progress are kept for readers,
 * and its camera is looked up through the document's active view when none was given. A view
 * doesn't paint: its drawing calls append operations to a list under a mutex, and readers take a
 * copy of that list. Drawing a view through its document empties the list, stores the answer of
 * the view predicate and then lets the scene hooks synchronise.
 */
#include "kxhost/render.h"
#include "kxhost/document.h"
#include "kxhost/runtime.h"

#include <algorithm>

namespace kxhost {

namespace {

// Depth-first search: an object is tested before its children, and its children before its next
// sibling. Siblings are walked by the loop, so the recursion goes only as deep as the hierarchy.
// An empty list gives null.
HostObject* FirstCamera(HostObject* object)
{
    for (; object; object = object->GetNext()) {
        if (object->IsInstanceOf(Ocamera))
            return object;
        if (HostObject* below = FirstCamera(object->GetDown()))
            return below;
    }
    return nullptr;
}

} // namespace

void SetCameraDefaults(BaseContainer& data)
{
    // Each value is written unconditionally, so the defaults belong in the container before any
    // stored or user values.
    data.SetFloat(CAMERAOBJECT_FOCUS, 36.0);
    data.SetFloat(CAMERAOBJECT_ZOOM, 1.0);
    data.SetInt32(CAMERAOBJECT_PROJECTION, CAMERAPROJECTION_PERSPECTIVE);
    data.SetFloat(CAMERAOBJECT_APERTURE, 36.0);
    data.SetFloat(CAMERAOBJECT_FILM_OFFSET_X, 0.0);
    data.SetFloat(CAMERAOBJECT_FILM_OFFSET_Y, 0.0);
    data.SetFloat(CAMERAOBJECT_NEAR_CLIP, 0.0);
    data.SetBool(CAMERAOBJECT_NEAR_CLIP_ENABLE, false);
    data.SetFloat(CAMERAOBJECT_FAR_CLIP, 100000.0);
    data.SetBool(CAMERAOBJECT_FAR_CLIP_ENABLE, false);
    data.SetFloat(CAMERAOBJECT_FOCUS_DISTANCE, 2000.0);
}

void SetLightDefaults(BaseContainer& data)
{
    // Angles are stored in radians: the outer angle of 30 degrees becomes about 0.5236, the area
    // angle of 180 degrees about 3.1416.
    const double degree = 3.14159265358979323846 / 180.0;
    data.Set(HOSTLIGHT_COLOR, HostVariant(Vector(1.0, 1.0, 1.0)));
    data.SetFloat(HOSTLIGHT_BRIGHTNESS, 1.0);
    data.SetInt32(HOSTLIGHT_TYPE, HOSTLIGHTTYPE_OMNI);
    data.SetInt32(HOSTLIGHT_SHADOW_TYPE, 0);
    data.SetFloat(HOSTLIGHT_INNER_ANGLE, 0.0);
    data.SetFloat(HOSTLIGHT_OUTER_ANGLE, 30.0 * degree);
    data.SetInt32(HOSTLIGHT_FALLOFF, 0);
    data.SetBool(HOSTLIGHT_AMBIENT, false);
    data.SetBool(HOSTLIGHT_INNER_ANGLE_ON, false);
    data.SetFloat(HOSTLIGHT_INNER_RADIUS, 0.0);
    data.SetFloat(HOSTLIGHT_OUTER_RADIUS, 500.0);
    data.SetBool(HOSTLIGHT_SPECULAR, true);
    data.SetInt32(HOSTLIGHT_PHOTOMETRIC_UNIT, 1);
    data.SetBool(HOSTLIGHT_IES_ON, false);
    data.SetFloat(HOSTLIGHT_PHOTOMETRIC_INTENSITY, 100.0);
    data.SetBool(HOSTLIGHT_PHOTOMETRIC_ON, false);
    data.SetFloat(HOSTLIGHT_SHADOW_DENSITY, 1.0);
    data.SetInt32(HOSTLIGHT_SHADOW_SAMPLES, 5);
    // An empty exclusion list leaves the light on; an empty inclusion list would switch it off.
    data.SetBool(HOSTLIGHT_LINK_EXCLUDE, true);
    data.SetBool(HOSTLIGHT_AREA_FRONT_ONLY, false);
    data.SetFloat(HOSTLIGHT_AREA_SIZE_X, 200.0);
    data.SetFloat(HOSTLIGHT_AREA_SIZE_Y, 200.0);
    data.SetFloat(HOSTLIGHT_AREA_SIZE_Z, 200.0);
    data.SetInt32(HOSTLIGHT_AREA_SHAPE, 1);
    data.SetInt32(HOSTLIGHT_AREA_SAMPLES, 40);
    data.SetBool(HOSTLIGHT_SHOW_IN_REFLECTION, true);
    data.SetBool(HOSTLIGHT_SHOW_IN_REFRACTION, true);
    data.SetBool(HOSTLIGHT_AREA_SHADOWS, false);
    data.SetFloat(HOSTLIGHT_AREA_ANGLE, 180.0 * degree);
    data.SetFloat(HOSTLIGHT_AREA_SHADOW_ANGLE, 0.0);
}

void SetAmbientOcclusionDefaults(BaseContainer& data)
{
    data.SetFloat(AMBIENTOCCLUSION_MAX_DISTANCE, 100.0);
    data.SetFloat(AMBIENTOCCLUSION_SPREAD, 1.0);
    data.SetInt32(AMBIENTOCCLUSION_SAMPLES, 16);
    data.SetBool(AMBIENTOCCLUSION_SELF_ONLY, false);
    data.SetBool(AMBIENTOCCLUSION_APPLY, true);
    data.SetBool(AMBIENTOCCLUSION_INVERT, false);
}

// The view owns its editor camera, which is made here without being put into the document's object
// list. The document pointer may be null; GetSceneCamera then finds no linked camera.
View::View(Document* document) : Element(ViewType), m_document(document), m_camera(std::make_unique<Object>(Ocamera))
{
    GetDataInstance()->SetFloat(VIEW_ROLL, 0.0);
    GetDataInstance()->Set(VIEW_LIGHT_DIRECTION, HostVariant(Vector(0.0, 0.0, 1.0)));
}

HostView* Document::GetView(Int32 index) const
{
    return index >= 0 && size_t(index) < m_views.size() ? m_views[size_t(index)].get() : nullptr;
}

HostObject* View::GetEditorCamera() const
{
    return m_camera.get();
}

// Null when the view has no document, the link does not resolve or its target is no camera.
// GetRenderCamera relies on that null to fall back to the editor camera.
HostObject* View::GetSceneCamera() const
{
    HostElement* linked = m_document ? GetDataInstance()->GetLink(VIEW_CAMERA, m_document) : nullptr;
    return (linked && linked->IsInstanceOf(Ocamera)) ? linked->ToObject() : nullptr;
}

// The value returned is the view's roll, which the constructor sets to 0.
double View::GetViewValue() const
{
    return GetDataInstance()->GetFloat(VIEW_ROLL);
}

View* Document::AddView(const std::string& name)
{
    // The vector holds pointers, so the returned view keeps its address when later additions make
    // the vector grow.
    m_views.push_back(std::make_unique<View>(this));
    View* view = m_views.back().get();
    view->SetName(HostString(name.c_str()));
    view->EditorCamera().SetName(HostString(name.c_str()));
    // Links to a view resolve in its document, as links to its other elements do.
    SubtreeJoined(*view);
    // The first view added becomes the active one; later ones leave that choice alone.
    if (!m_activeView)
        m_activeView = view;
    return view;
}

void RenderJob::SetRegion(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    // The edges are stored unchecked and without the mutex, so set them before the render thread
    // starts.
    m_hasRegion = true;
    m_region[0] = x1;
    m_region[1] = y1;
    m_region[2] = x2;
    m_region[3] = y2;
}

// When no region was set, the four arguments keep the caller's values.
bool RenderJob::GetRenderRegion(Int32& x1, Int32& y1, Int32& x2, Int32& y2) const
{
    if (!m_hasRegion)
        return false;
    x1 = m_region[0];
    y1 = m_region[1];
    x2 = m_region[2];
    y2 = m_region[3];
    return true;
}

void RenderJob::SetStatusText(const HostString& text)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_status = text.ToUtf8();
    }
    // The status bar is called after the lock is released, so it may read StatusText without
    // blocking on the same mutex.
    if (m_statusBar)
        m_statusBar->SetStatusText(text);
}

void RenderJob::SetProgress(double fraction)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = fraction;
}

std::string RenderJob::StatusText() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

double RenderJob::Progress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

// The job's own camera comes first, then the active view's linked camera, then that view's editor
// camera. The object list is searched only when there is no active view.
bool RenderJob::GetRenderCamera(HostRenderCamera& out) const
{
    HostObject* camera = m_camera;
    if (!camera) {
        if (HostView* view = m_document.GetActiveView()) {
            camera = view->GetSceneCamera();
            if (!camera)
                camera = view->GetEditorCamera();
        } else {
            camera = FirstCamera(m_document.GetFirstObject());
        }
    }
    // Reset before the test, so a failed lookup leaves no data from an earlier call.
    out = HostRenderCamera();
    if (!camera)
        return false;
    out.camera = camera;
    out.name = camera->GetName();
    out.matrix = camera->GetMg();
    return true;
}

} // namespace kxhost

// ---------------------------------------------------------------- view frames and drawing

namespace kxhost {

bool View::GetFrame(Int32 index, Int32& left, Int32& top, Int32& right, Int32& bottom) const
{
    left = top = right = bottom = 0;
    if (index < 0 || index > 1)
        return false;
    const Int32* f = m_frames[index];
    // Edges are inclusive: right equal to left is one pixel wide, and only a smaller right means
    // empty. SetSize(0, 600) stores right as -1, so this returns false with all four edges at 0.
    if (f[2] < f[0] || f[3] < f[1])
        return false;
    left = f[0];
    top = f[1];
    right = f[2];
    bottom = f[3];
    return true;
}

// Both frames are reset to the full size, which discards earlier SetFrame calls. For 800 by 600
// they become 0, 0, 799, 599.
void View::SetSize(Int32 width, Int32 height)
{
    m_width = std::max(width, 0);
    m_height = std::max(height, 0);
    for (int i = 0; i < 2; ++i)
        SetFrame(i, 0, 0, m_width - 1, m_height - 1);
}

void View::SetFrame(Int32 index, Int32 left, Int32 top, Int32 right, Int32 bottom)
{
    if (index < 0 || index > 1)
        return;
    m_frames[index][0] = left;
    m_frames[index][1] = top;
    m_frames[index][2] = right;
    m_frames[index][3] = bottom;
}

void View::PrepareDrawing()
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    // Appends a default operation and keeps those already recorded; ClearDrawOps is what empties
    // the list.
    m_drawOps.push_back({});
}

void View::SetDrawingSpace(Int32 space)
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    // The reference is valid only until the list grows again, and the lock is held until the
    // fields are filled, so DrawOps cannot copy a half-written operation.
    DrawOp& op = m_drawOps.emplace_back();
    op.kind = DrawOp::Kind::Space;
    op.value = space;
}

void View::SetDrawingDepth(Int32 depth)
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    DrawOp& op = m_drawOps.emplace_back();
    op.kind = DrawOp::Kind::Depth;
    op.value = depth;
}

// Corner data and pixels are copied into the operation, so the caller's arrays and bitmap need not
// outlive the call.
void View::DrawTexture(const HostBitmap* bitmap, const Vector* corners, const Vector* colours, const Vector* normals,
                       const Vector* uvw, Int32 count, Int32 mode, Int32 flags)
{
    DrawOp op;
    op.kind = DrawOp::Kind::Texture;
    op.value = mode;
    op.flags = flags;
    // The four arrays are taken together or not at all. If one is missing, the operation is still
    // recorded, without corners.
    if (count > 0 && corners && colours && normals && uvw) {
        op.corners.assign(corners, corners + count);
        op.colours.assign(colours, colours + count);
        op.normals.assign(normals, normals + count);
        op.uvw.assign(uvw, uvw + count);
    }
    if (bitmap && bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0) {
        op.width = bitmap->GetWidth();
        op.height = bitmap->GetHeight();
        // Four floats per pixel, red, green, blue and alpha, so a 2 by 2 bitmap takes 16. Starting
        // at 1.0 leaves grey bitmaps opaque, as their branch writes only the first three.
        op.pixels.assign(size_t(op.width) * size_t(op.height) * 4, 1.0f);
        const bool grey = bitmap->GetChannelCount() == 1;
        auto* self = const_cast<HostBitmap*>(bitmap);
        HostBitmap* alpha = !grey && self->GetAlphaChannelCount() > 0 ? self->GetAlphaChannel(0) : nullptr;
        std::vector<float> row(size_t(op.width) * 3), alphaRow(size_t(op.width));
        for (Int32 y = 0; y < op.height; ++y) {
            float* out = op.pixels.data() + size_t(y) * size_t(op.width) * 4;
            if (grey) {
                // The alpha row doubles as the buffer for the single grey channel, since grey
                // bitmaps skip the alpha lookup.
                bitmap->GetPixelRow(0, y, op.width, alphaRow.data(), PIXELFORMAT_FLOAT1);
                for (Int32 x = 0; x < op.width; ++x)
                    out[x * 4] = out[x * 4 + 1] = out[x * 4 + 2] = alphaRow[size_t(x)];
                continue;
            }
            bitmap->GetPixelRow(0, y, op.width, row.data(), PIXELFORMAT_RGB_FLOAT);
            if (alpha)
                alpha->GetPixelRow(0, y, op.width, alphaRow.data(), PIXELFORMAT_FLOAT1);
            for (Int32 x = 0; x < op.width; ++x) {
                out[x * 4] = row[size_t(x) * 3];
                out[x * 4 + 1] = row[size_t(x) * 3 + 1];
                out[x * 4 + 2] = row[size_t(x) * 3 + 2];
                out[x * 4 + 3] = alpha ? alphaRow[size_t(x)] : 1.0f;
            }
        }
    }
    // Locked only for the append, so converting a large bitmap does not hold up other threads.
    std::lock_guard<std::mutex> lock(m_drawMutex);
    m_drawOps.push_back(std::move(op));
}

void View::SetDrawingPen(const Vector& colour)
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    DrawOp& op = m_drawOps.emplace_back();
    op.kind = DrawOp::Kind::Pen;
    op.pen = colour;
}

void View::DrawLine2D(const Vector& a, const Vector& b)
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    DrawOp& op = m_drawOps.emplace_back();
    op.kind = DrawOp::Kind::Line;
    op.corners = {a, b};
}

std::vector<View::DrawOp> View::DrawOps() const
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    return m_drawOps;
}

void View::ClearDrawOps()
{
    std::lock_guard<std::mutex> lock(m_drawMutex);
    m_drawOps.clear();
}

// A null view skips the recording part, but the scene hooks are still synchronised.
void Document::DrawView(View* view)
{
    if (view) {
        view->ClearDrawOps();
        view->CountDraw();
        m_looksDrawn[view] = Runtime().AskViewPredicate(view);
    }
    HostRuntime& host = Runtime();
    for (const auto& reg : host.Registered())
        if (reg.kind == PluginKind::SceneHook)
            if (PluginData* data = host.PluginInstance(reg.id))
                static_cast<SceneHookData*>(data)->SyncIprSessions(this, nullptr, view, 4);
}

bool Document::LooksDrawnIn(const View* view) const
{
    auto it = m_looksDrawn.find(view);
    // A view without a stored answer, one not yet drawn through DrawView, counts as looking drawn.
    return it == m_looksDrawn.end() || it->second;
}

} // namespace kxhost
