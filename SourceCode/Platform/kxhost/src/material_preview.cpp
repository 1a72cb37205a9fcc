/*
 * Loads a preview scene and has a material render it into the caller's bitmap by messages. Open
 * must succeed before Render, which needs the scene the session owns. Render sends the prepare
 * message on the calling thread, then a host thread sends the render message, and a RenderJob
 * carries the request out and the result back.
 */
#include "kxhost/materialpreview.h"

#include "kxhost/document.h"
#include "kxhost/kxd.h"
#include "kxhost/runtime.h"

#include <kx/bitmap.h>
#include <kx/material.h>

#include <filesystem>

namespace kxhost {

std::string DefaultPreviewScenePath()
{
    return (std::filesystem::path(Runtime().GetApplicationPath().GetString().ToUtf8()) / "resource" / "modules" /
            "xtensions" / "preview_scenes" / "sphere.kx")
        .string();
}

MaterialPreviewSession::MaterialPreviewSession() = default;

MaterialPreviewSession::~MaterialPreviewSession()
{
    delete m_scene;
}

bool MaterialPreviewSession::Open(const std::string& scenePath, std::string& error)
{
    std::unique_ptr<Document> doc = LoadDocumentFile(scenePath, error);
    if (!doc)
        return false;
    doc->SetFilePath(std::filesystem::absolute(scenePath).string());
    // The old scene goes only after the new one has loaded, so a failed Open keeps it.
    delete m_scene;
    m_scene = doc.release();
    return true;
}

namespace {

struct RenderJob {
    HostMaterial* material;
    MaterialPreviewRequest request;
    int attempts = 0;
};

// The material manager renders its previews away from the main thread, asking again while the
// material is not finished.
void RenderOnHostThread(void* data)
{
    auto* job = static_cast<RenderJob*>(data);
    do {
        // Reset before each message, so a handler that sets no result ends the loop.
        job->request.result = MATERIALPREVIEW_FAILED;
        ++job->attempts;
        job->material->Message(MSG_MATERIALPREVIEW_RENDER, &job->request);
    } while (job->request.result == MATERIALPREVIEW_NOT_FINISHED && job->attempts < kMaterialPreviewAttempts);
}

} // namespace

int MaterialPreviewSession::Render(HostMaterial* material, HostBitmap* bitmap, int& attempts)
{
    attempts = 0;
    if (!m_scene || !material || !bitmap)
        return MATERIALPREVIEW_FAILED;
    MaterialPreviewPrepare prepare{m_scene};
    // A refused prepare returns -1 with attempts still 0 and no thread started.
    if (!material->Message(MSG_MATERIALPREVIEW_PREPARE, &prepare))
        return -1;
    RenderJob job{material, MaterialPreviewRequest{m_scene, bitmap, MATERIALPREVIEW_FAILED}};
    HostRuntime& host = Runtime();
    HostThreadHandle* thread = host.ThreadStart(&RenderOnHostThread, &job, "MaterialPreview");
    if (!thread)
        return MATERIALPREVIEW_FAILED;
    // The job lives on this stack, so the thread must be done with it before it is read below.
    host.ThreadEnd(thread, true);
    host.ThreadFree(thread);
    attempts = job.attempts;
    return job.request.result;
}

} // namespace kxhost
