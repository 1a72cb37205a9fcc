// The host's render jobs: what a render of a document renders through and where it reports.
#pragma once
#include "kxhost/document.h"

#include <kx/render.h>

#include <string>

namespace kxhost {

class RenderJob final : public HostRenderJob {
public:
    explicit RenderJob(Document& document) : m_document(document) {}

    // --- steering ---
    void SetRegion(Int32 x1, Int32 y1, Int32 x2, Int32 y2);
    void ClearRegion() { m_hasRegion = false; }
    // Renders through this camera object instead of the active view's camera (null: the view's).
    void SetCamera(HostObject* camera) { m_camera = camera; }

    // --- HostRenderJob ---
    bool GetRenderRegion(Int32& x1, Int32& y1, Int32& x2, Int32& y2) const override;
    // The chosen camera; else the active view's scene camera, else its editor camera; a document
    // without views renders through its first camera object.
    bool GetRenderCamera(HostRenderCamera& camera) const override;
    void SetStatusText(const HostString& text) override { m_status = text.ToUtf8(); }
    void SetProgress(double fraction) override { m_progress = fraction; }

    // --- looking in ---
    const std::string& StatusText() const { return m_status; }
    double Progress() const { return m_progress; }

private:
    Document& m_document;
    bool m_hasRegion = false;
    Int32 m_region[4] = {0, 0, 0, 0};
    HostObject* m_camera = nullptr;
    std::string m_status;
    double m_progress = 0.0;
};

} // namespace kxhost
