// The cameras an IPR session offers, the view its passes render from, and the per-pass view
// preparation of the viewport IPR and the RenderView dialog.
#include "IPRSession.h"

#include "AOVList.h"
#include "PostEffectParams.h"
#include "PostEffectState.h"
#include "PostEffectsVideoPost.h"
#include "RenderVideoPost.h"
#include "SceneCamera.h"
#include "base/HostParams.h"
#include "base/Names.h"
#include "base/Utils.h"

#include <kx/documents.h>
#include <kx/render.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_set>

namespace {

// The renderer value PrepareView reports as the post-effect scale.
constexpr Int32 RS_POSTEFFECT_SCALE = 1802;
// PrepareView reports this for a null document, for a renderer slot without an element or
// container, and as the fallback when the container has no such value.
constexpr double kDefaultPostEffectScale = 10000.0;

// The document's camera objects in object-tree order (each object before its children, children
// before the next sibling), each once.
std::vector<HostObject*> CollectCameraObjects(const HostDocument* document)
{
    // Walks the tree with an explicit stack instead of recursion. Siblings are pushed in order and
    // then reversed, so the first one is popped first. With top objects A and B, and C and D under
    // A, the stack holds B, A; popping A leaves B, D, C, and the visiting order is A, C, D, B.
    std::vector<HostObject*> cameras;
    std::unordered_set<const HostObject*> seen;
    std::vector<HostObject*> stack;
    for (HostObject* top = document->GetFirstObject(); top; top = top->GetNext())
        stack.push_back(top);
    std::reverse(stack.begin(), stack.end());
    while (!stack.empty()) {
        HostObject* object = stack.back();
        stack.pop_back();
        // An object met a second time is dropped before its children are pushed, so neither it nor
        // its subtree is listed twice.
        if (!seen.insert(object).second)
            continue;
        // Only the exact type is listed, but the children of every other object are still walked,
        // so a camera nested under a group is found.
        if (object->GetType() == Ocamera)
            cameras.push_back(object);
        const size_t mark = stack.size();
        for (HostObject* child = object->GetDown(); child; child = child->GetNext())
            stack.push_back(child);
        // Reverses only the children just pushed; the entries below the mark are siblings of
        // earlier levels that are already in popping order.
        std::reverse(stack.begin() + std::ptrdiff_t(mark), stack.end());
    }
    return cameras;
}

HostLink LinkTo(const HostElement* element)
{
    return element ? HostLink(element->GetMarker()) : HostLink();
}

} // namespace

// ---------------------------------------------------------------- cameras

void IprSession::BuildCameraList()
{
    // Both lists are parallel: entry i of the names belongs to entry i of the links, and
    // m_currentCameraIndex is a position in them.
    m_cameraLinks.Clear();
    m_cameraNames.clear();
    if (!m_document)
        return;
    std::set<std::string> taken;
    auto add = [&](const HostElement* element, std::string name) {
        // Names must differ because SelectCamera looks an entry up by name alone and stops at the
        // first match.
        MakeNameUniqueInSet(name, taken);
        // A link that cannot be appended adds no name either, which keeps the two lists in step.
        if (!m_cameraLinks.Append(element))
            return;
        taken.insert(name);
        m_cameraNames.push_back(std::move(name));
    };
    // The render view goes first, while no name is taken yet: it keeps its fixed name and gets
    // index 0, the index LockViewCamera sets for it. A camera object of the same name is the one
    // that gets renamed.
    if (HostView* renderView = kx::GetRenderView(m_document))
        add(renderView, kIprRenderCameraName);
    for (HostObject* camera : CollectCameraObjects(m_document))
        add(camera, HostToStdString(camera->GetName()));
    const Int32 views = m_document->GetViewCount();
    for (Int32 i = 0; i < views; ++i) {
        HostView* view = m_document->GetView(i);
        if (!view) {
            ReportAssertion(__FILE__, __LINE__);
            continue;
        }
        add(view, HostToStdString(view->GetName()));
    }
}

bool IprSession::GetCameraNames(std::vector<std::string>& names)
{
    names.clear();
    // Does not wait: when the lock is held elsewhere, the caller gets false and an empty list.
    if (!m_document || !m_sessionLock.TryLock())
        return false;
    // Entries whose element no longer resolves are left out, so a position in the result is not an
    // index into the session's lists. With three entries and the second deleted, the third name is
    // returned at position 1 while its index stays 2.
    for (int32_t i = 0; i < m_cameraLinks.GetCount() && size_t(i) < m_cameraNames.size(); ++i)
        if (m_cameraLinks.Resolve(i, m_document))
            names.push_back(m_cameraNames[size_t(i)]);
    m_sessionLock.Unlock();
    return true;
}

// On false, both outputs are left untouched. True with an empty name and index -1 means that no
// listed entry is current, as after FollowActiveView.
bool IprSession::GetCurrentCamera(std::string& name, Int32& index)
{
    if (!m_miniRenderer || !m_sessionLock.TryLock())
        return false;
    name = m_currentCameraName;
    index = m_currentCameraIndex;
    m_sessionLock.Unlock();
    return true;
}

bool IprSession::SelectCamera(const std::string& name)
{
    if (!m_document)
        return false;
    HostElement* chosen = nullptr;
    {
        CoreLockGuard guard(m_sessionLock);
        // Choosing the current name again sends no new selection and raises no change, so the pass
        // is not disturbed.
        if (name == m_currentCameraName)
            return true;
        // Cleared before the search, so an unknown name or a deleted element leaves no current
        // camera behind.
        m_currentCameraIndex = -1;
        m_currentCameraName.clear();
        for (int32_t i = 0; i < m_cameraLinks.GetCount() && size_t(i) < m_cameraNames.size(); ++i) {
            HostElement* element = m_cameraLinks.Resolve(i, m_document);
            if (element && m_cameraNames[size_t(i)] == name) {
                m_currentCameraName = name;
                m_currentCameraIndex = i;
                chosen = element;
                break;
            }
        }
    }
    // Called after the guard's scope because LockViewCamera takes the session lock itself. If the
    // search found nothing, the null element makes it lock to the active view, and the result is
    // still true. For the render view's name the element is ignored.
    LockViewCamera(chosen, name == kIprRenderCameraName, false);
    return true;
}

// Pins the passes to one source: the render view, an object, or a view. A view is normally
// replaced by the scene camera it looks through; noViewResolve keeps the view itself. A null
// element stands for the active view.
void IprSession::LockViewCamera(HostElement* element, bool sceneCamera, bool noViewResolve)
{
    if (!m_miniRenderer || !m_document)
        return;
    if (sceneCamera) {
        // The render view is identified by the document alone, so the link stays empty.
        m_miniRenderer->SetCameraSelection({CAMERASELECT_RENDER_VIEW, m_document, HostLink()});
        {
            CoreLockGuard guard(m_sessionLock);
            m_currentCameraName = kIprRenderCameraName;
            m_currentCameraIndex = 0;
        }
        m_changed.store(true);
        return;
    }
    HostElement* chosen = element ? element : m_document->GetActiveView();
    // What a listed entry must resolve to for it to become the current camera.
    const HostElement* match = nullptr;
    CameraSelection selection;
    // Any object is accepted here, not only an Ocamera.
    if (chosen && chosen->IsInstanceOf(Obase)) {
        selection = {CAMERASELECT_CAMERA, m_document, LinkTo(chosen)};
        match = chosen;
    } else if (chosen && chosen->GetType() == ViewType) {
        auto* view = dynamic_cast<HostView*>(chosen);
        HostObject* camera = view && !noViewResolve ? view->GetSceneCamera() : nullptr;
        if (camera) {
            selection = {CAMERASELECT_CAMERA, m_document, LinkTo(camera)};
            // The camera list holds only Ocamera objects. When the view looks through an object of
            // another type, that object is still what gets rendered, but the view's own entry
            // becomes the current one.
            match = camera->GetType() == Ocamera ? camera : chosen;
        } else {
            selection = {CAMERASELECT_VIEW, m_document, LinkTo(chosen)};
            match = chosen;
        }
    }
    // The source goes to the mini renderer outside the session lock: it counts a change of its own.
    m_miniRenderer->SetCameraSelection(selection);
    {
        CoreLockGuard guard(m_sessionLock);
        if (!match) {
            m_currentCameraName.clear();
            m_currentCameraIndex = -1;
        } else {
            // If no entry matches, the name and index stay as they were; SelectCamera has already
            // cleared them by this point.
            for (int32_t i = 0; i < m_cameraLinks.GetCount() && size_t(i) < m_cameraNames.size(); ++i) {
                // The render view can be the same element as one of the listed views. Its entry
                // comes first, so without this skip, locking to that view would be shown as the
                // render view.
                if (m_cameraNames[size_t(i)] == kIprRenderCameraName)
                    continue;
                if (m_cameraLinks.Resolve(i, m_document) == match) {
                    m_currentCameraName = m_cameraNames[size_t(i)];
                    m_currentCameraIndex = i;
                    break;
                }
            }
        }
    }
    // Raised last, when the selection and the current name are both in place.
    m_changed.store(true);
}

// Undoes a lock. Index -1 makes PrepareView take the active view's camera on each call, and the
// default selection removes the one held by the mini renderer.
void IprSession::FollowActiveView()
{
    if (!m_miniRenderer)
        return;
    {
        CoreLockGuard guard(m_sessionLock);
        m_currentCameraIndex = -1;
        m_currentCameraName.clear();
    }
    m_miniRenderer->SetCameraSelection(CameraSelection());
    m_changed.store(true);
}

void IprSession::ToggleViewLock()
{
    if (!m_miniRenderer || !m_document)
        return;
    // Locking passes no element, so it pins whatever the active view looks through at this moment;
    // later changes of the active view no longer matter.
    if (!m_miniRenderer->HasCameraSelection())
        LockViewCamera(nullptr, false, false);
    else
        FollowActiveView();
}

// ---------------------------------------------------------------- the view of a pass

void IprSession::PrepareView(HostDocument* document, BaseVideoPost*& videoPost, HostRenderSettings*& renderData,
                             PostEffectSources& sources, HostObject*& camera, double& value)
{
    // The outputs get defined values before the document is checked, so they are valid after the
    // early return too; sources is not touched in that case.
    videoPost = nullptr;
    renderData = nullptr;
    camera = nullptr;
    value = kDefaultPostEffectScale;
    if (!document) {
        ReportAssertion(__FILE__, __LINE__);
        return;
    }
    // 1. The render settings and their renderer video post.
    renderData = document->GetActiveRenderSettings();
    videoPost = renderData ? FindVideoPost(renderData, ID_RENDERER_VIDEOPOST) : nullptr;
    const BaseContainer* data = videoPost ? videoPost->GetDataInstance() : nullptr;
    // A copy in a member, because the path context below is given its address and is itself kept
    // after this call.
    m_viewSettings = data ? *data : BaseContainer();

    // 2. The path context of the current frame.
    const HostTime time = document->GetTime();
    const double denominator = std::floor(double(time.den));
    // Frames are the time fraction times the frame rate, cut to a whole number: at 30 fps, a time
    // of 1/4 gives 30 / 4 = 7.5 and so frame 7. A zero denominator gives frame 0 instead of a
    // division by zero.
    const Int32 frame =
        denominator != 0.0 ? Int32(std::floor(double(document->GetFps()) * double(time.num)) / denominator) : 0;
    m_pathContext = RenderPathContext(document, renderData, &m_viewSettings, frame);

    // 3. Colour settings and their converter.
    m_textureResolver.Rebind(document, &m_pathContext, nullptr, CacheLookups, nullptr);
    // Needs the resolver already bound to this document and path context. The converter follows at
    // once because the write-back in step 4 converts colours with it.
    m_colorSettings.Read(m_viewSettings, document, &m_textureResolver, 1.0f, 2.2f, nullptr, nullptr);
    m_colorConverter.Update(m_colorSettings);

    // 4. The RenderView's edits go back into the document.
    bool edited = false;
    for (const IprEditFlags& f : m_editedFlags)
        edited = edited || f.edited;
    if (edited && m_displayCamera)
        WritePostEffectEdits(document, renderData, videoPost);
    // Cleared only after the write-back, whose writers test these flags to decide which groups to
    // write. The dragging marks go as well.
    for (IprEditFlags& f : m_editedFlags)
        f = IprEditFlags();

    // 5. The engine of the render video post (also one added by the write-back).
    if (videoPost) {
        // Without a video post, the engine mode of the previous call stays.
        const BaseContainer* vpData = videoPost->GetDataInstance();
        m_engineMode = vpData ? vpData->GetInt32(RS_RENDERING_ENGINE, 0) : 0;
    }
    // Must come after the write-back, which finds its target elements through the links left by
    // the previous call; step 7 fills them again.
    m_postEffectLinks.Clear();

    // 6. The camera: the current one while running, else what the active view looks through.
    if (m_running && m_currentCameraIndex >= 0 && m_currentCameraIndex < m_cameraLinks.GetCount()) {
        // The current entry may also be a view or a deleted element. Both leave the camera null,
        // and the active view decides below.
        HostElement* element = m_cameraLinks.Resolve(m_currentCameraIndex, document);
        if (element && element->IsInstanceOf(Obase))
            camera = element->ToObject();
    }
    if (!camera)
        if (HostView* view = document->GetActiveView()) {
            HostObject* sceneCamera = view->GetSceneCamera();
            camera = sceneCamera ? sceneCamera : view->GetEditorCamera();
        }

    // 7. The elements that supply the post effects, in the slots the write-back uses.
    PostEffectSources::Resolve(sources, camera, document, renderData);
    using S = PostEffectSources;
    // The order must match IprEditGroup, because the writers use the group's number as the slot.
    // The null at 4 is the place of IPREDIT_OCIO, whose names go straight into the render video
    // post; the denoise and looks group after DOF has no slot.
    const HostElement* slots[] = {sources.Get(S::PhysicalCamera), sources.Get(S::Bloom),
                                  sources.Get(S::Flare),          sources.Get(S::Streak),
                                  nullptr,                        sources.Get(S::ColorControls),
                                  sources.Get(S::Lut),            sources.Get(S::DepthOfField)};
    for (const HostElement* e : slots)
        m_postEffectLinks.Append(e);

    // 8. The render camera for the region of the pass.
    if (m_renderCamera && camera) {
        RenderSize region;
        // Without a region the render camera is not reset and keeps its previous setup.
        if (GetRenderRegion(region)) {
            m_renderCamera->Reset();
            Int32 projection = 0;
            // The lens is set up only if the basic setup succeeded, and not for projection 2.
            if (SetupPreviewCamera(m_renderCamera, camera, "", region, 0.0, projection) && projection != 2) {
                SceneScale scale;
                SceneScale::FromDocument(scale, document);
                SetupSceneCameraLens(m_renderCamera, camera, region, document, 0.0, false, 0, 1, scale);
            }
        }
    }

    // 9. The post-effect scale.
    if (HostElement* renderer = sources.Get(S::Renderer))
        if (const BaseContainer* rendererData = renderer->GetDataInstance())
            value = rendererData->GetFloat(RS_POSTEFFECT_SCALE, kDefaultPostEffectScale);
}

// Puts all edits of one call into a single undo group. videoPost is a reference, so a video post
// added here also reaches PrepareView, which then reads the engine from it.
void IprSession::WritePostEffectEdits(HostDocument* document, HostRenderSettings* renderData,
                                      BaseVideoPost*& videoPost)
{
    bool undo = false;
    bool refresh = false;
    auto begin = [&] {
        if (!undo)
            undo = document->StartUndo();
    };
    // The undo step for a new element is recorded after it was added, the one for a change before
    // anything is written.
    if (!videoPost && renderData) {
        begin();
        videoPost = FindOrAddVideoPost(renderData, ID_RENDERER_VIDEOPOST);
        if (videoPost)
            document->AddUndo(UNDOTYPE_NEW, videoPost);
        refresh = true;
    } else if (videoPost) {
        begin();
        document->AddUndo(UNDOTYPE_CHANGE, videoPost);
    }
    WriteDisplayCameraParams(document, renderData, videoPost);
    // Only names the RenderView chose: the names of a session that never showed its OCIO menus are
    // empty, and writing them would take the document's display and view away.
    if (videoPost && m_editedFlags[IPREDIT_OCIO].edited) {
        videoPost->SetParameter(DescriptionId(RS_OCIO_DISPLAY), HostVariant(HostString(m_ocioDisplay.c_str())), 0);
        videoPost->SetParameter(DescriptionId(RS_OCIO_VIEW), HostVariant(HostString(m_ocioView.c_str())), 0);
    }
    WriteDisplayGradingParams(document, renderData, videoPost);
    // The group is closed only if StartUndo reported that it was opened.
    if (undo)
        document->EndUndo();
    if (refresh)
        if (HostServices* host = kx::Host())
            host->PostUpdate();
}

HostElement* IprSession::GetPostEffectSource(int32_t slot, HostDocument* document)
{
    if (!document)
        return nullptr;
    // The links are those PrepareView stored in step 7 of its previous call.
    HostElement* source = m_postEffectLinks.Resolve(slot, document);
    if (!source) {
        HostRenderSettings* renderData = document->GetActiveRenderSettings();
        source = renderData ? FindOrAddVideoPost(renderData, ID_POSTEFFECTS_VIDEOPOST) : nullptr;
        if (!source)
            return nullptr;
        // Linking the slot lets the next request for it resolve directly. Several slots may end up
        // sharing this one video post.
        m_postEffectLinks.Set(slot, source);
    }
    // Recorded before the disabled bit is cleared and before the caller writes, so that undo
    // brings back both.
    document->AddUndo(UNDOTYPE_CHANGE, source);
    // A value written into a switched-off post-effects video post would not show.
    if (source->GetType() == ID_POSTEFFECTS_VIDEOPOST)
        source->SetBits(source->GetBits() & ~BIT_DISABLED);
    return source;
}

void IprSession::WriteDisplayCameraParams(HostDocument* document, HostRenderSettings* renderData,
                                          BaseVideoPost* videoPost)
{
    (void)renderData, (void)videoPost;
    if (!m_displayCamera)
        return;
    // Only the groups the RenderView edited: the display camera's other blocks may not yet hold
    // what the document has, and writing them would reset the document's values.
    LWCamera& c = *m_displayCamera;
    // The flag is tested first because GetPostEffectSource has side effects: it can add a video
    // post, records an undo step and switches a disabled post-effects video post on. An unedited
    // group must cause none of these.
    auto source = [&](IprEditGroup group) {
        return m_editedFlags[group].edited ? GetPostEffectSource(int32_t(group), document) : nullptr;
    };
    if (HostElement* e = source(IPREDIT_PHYSICAL_CAMERA))
        WritePhysicalCameraParams(e, c.GetPhysicalCameraParams(), m_colorConverter);
    if (HostElement* e = source(IPREDIT_BLOOM))
        WriteBloomParams(e, c.GetBloomParams(), m_colorConverter);
    if (HostElement* e = source(IPREDIT_FLARE))
        WriteFlareParams(e, c.GetFlareParams(), m_colorConverter);
    if (HostElement* e = source(IPREDIT_STREAK))
        WriteStreakParams(e, c.GetStreakParams());
}

void IprSession::WriteDisplayGradingParams(HostDocument* document, HostRenderSettings* renderData,
                                           BaseVideoPost* videoPost)
{
    if (!m_displayCamera)
        return;
    LWCamera& c = *m_displayCamera;
    auto source = [&](IprEditGroup group) {
        return m_editedFlags[group].edited ? GetPostEffectSource(int32_t(group), document) : nullptr;
    };
    if (HostElement* e = source(IPREDIT_COLOR_CONTROLS))
        WriteColorControlParams(e, c.GetColorControlParams());
    if (HostElement* e = source(IPREDIT_LUT))
        WriteLUTParams(e, c.GetLUTParams());
    if (HostElement* e = source(IPREDIT_DOF)) {
        // Passed on as booleans, one for each flag; both flags start out set.
        const bool derive[2] = {m_dofFlags[0] != 0, m_dofFlags[1] != 0};
        WriteDOFParams(e, c.GetDOFParams(), derive);
    }
    // One flag covers two blocks, so an edit of either the denoise settings or the looks writes
    // both.
    if (!m_editedFlags[IPREDIT_DENOISE_LOOKS].edited)
        return;
    if (videoPost)
        WriteDenoiseSettings(videoPost, m_displayMode);
    const LWTintaLooksParams& looks = c.GetTintaLooksParams();
    BaseVideoPost* grading = renderData ? FindVideoPost(renderData, ID_COLORGRADING_VIDEOPOST) : nullptr;
    // A colour-grading video post is added only for enabled looks. One that exists is written even
    // when the looks are off, so switching them off reaches the document; with none there and the
    // looks off, nothing is added.
    if (!grading && looks.GetEnabled() && renderData) {
        grading = FindOrAddVideoPost(renderData, ID_COLORGRADING_VIDEOPOST);
        if (grading)
            document->AddUndo(UNDOTYPE_NEW, grading);
    } else if (grading) {
        document->AddUndo(UNDOTYPE_CHANGE, grading);
    }
    if (grading)
        WriteTintaLooksParams(grading, looks);
}
