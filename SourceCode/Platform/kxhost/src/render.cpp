#include "kxhost/render.h"

namespace kxhost {

namespace {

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

View::View(Document* document) : Element(ViewType), m_document(document), m_camera(std::make_unique<Object>(Ocamera))
{
    GetDataInstance()->SetFloat(VIEW_ROLL, 0.0);
    GetDataInstance()->Set(VIEW_LIGHT_DIRECTION, HostVariant(Vector(0.0, 0.0, 1.0)));
}

HostObject* View::GetEditorCamera() const
{
    return m_camera.get();
}

HostObject* View::GetSceneCamera() const
{
    HostElement* linked = m_document ? GetDataInstance()->GetLink(VIEW_CAMERA, m_document) : nullptr;
    return (linked && linked->IsInstanceOf(Ocamera)) ? linked->ToObject() : nullptr;
}

double View::GetViewValue() const
{
    return GetDataInstance()->GetFloat(VIEW_ROLL);
}

View* Document::AddView(const std::string& name)
{
    m_views.push_back(std::make_unique<View>(this));
    View* view = m_views.back().get();
    view->SetName(HostString(name.c_str()));
    view->EditorCamera().SetName(HostString(name.c_str()));
    if (!m_activeView)
        m_activeView = view;
    return view;
}

void RenderJob::SetRegion(Int32 x1, Int32 y1, Int32 x2, Int32 y2)
{
    m_hasRegion = true;
    m_region[0] = x1;
    m_region[1] = y1;
    m_region[2] = x2;
    m_region[3] = y2;
}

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
    out = HostRenderCamera();
    if (!camera)
        return false;
    out.camera = camera;
    out.name = camera->GetName();
    out.matrix = camera->GetMg();
    return true;
}

} // namespace kxhost
