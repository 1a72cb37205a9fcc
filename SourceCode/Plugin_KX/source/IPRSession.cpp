// The IPR session: its passes, its document and its answers to the host and to other plug-ins.
// Cameras and the per-pass view are in IPRSessionView.cpp.
#include "IPRSession.h"

#include "AOVChannels.h"
#include "AOVList.h"
#include "RenderContextLock.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <lw/lwoptions.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cstdint>

// Start refuses while this is set, so a second session cannot start beside a running one. Stop and
// the destructor clear it only for a session that is itself running.
std::atomic<bool> g_iprRunning{false};
// The answer of AnyIprListenerRegistered, stored by RefreshListenersFlag. The output callbacks
// test it first, which spares them the locks and payloads when nobody listens.
std::atomic<bool> g_iprListenersPresent{false};

namespace {

constexpr Int32 kMaxFrameSide = Int32(RenderSize::kMaxSize);

bool IsBeauty(const HostString& name)
{
    return name == HostString("Beauty");
}

// Pointers travel in event containers as plain integers. The number carries no ownership and does
// not keep the object alive.
Int64 Handle(const void* p)
{
    return Int64(reinterpret_cast<intptr_t>(p));
}

bool SameNames(const AOVNameList& a, const AOVNameList& b)
{
    // Both end iterators are given, so lists of different length compare unequal instead of being
    // read past the end. The order of the entries counts too.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const AOVNameEntry& x, const AOVNameEntry& y) {
        return x.name == y.name && x.layerNumber == y.layerNumber && x.bufferKind == y.bufferKind &&
               x.hostLayerIndex == y.hostLayerIndex;
    });
}

bool SameAovState(const AOVChannelState& a, const AOVChannelState& b)
{
    return a.sinkCounts == b.sinkCounts && a.channelCounts == b.channelCounts && SameNames(a.names, b.names) &&
           a.singleTypeNames == b.singleTypeNames && a.failedAOVs == b.failedAOVs;
}

BaseVideoPost* RendererVideoPost(HostDocument* document, bool add)
{
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (!rs)
        return nullptr;
    // With add false the settings are only searched, so a query does not change the document.
    return add ? FindOrAddVideoPost(rs, ID_RENDERER_VIDEOPOST) : FindVideoPost(rs, ID_RENDERER_VIDEOPOST);
}

void PostHostUpdate()
{
    if (HostServices* host = kx::Host())
        host->PostUpdate();
}

// A renderer value written as an integer parameter of the document's renderer video post (added
// when missing), then the host refreshes.
void WriteRendererInt(HostDocument* document, Int32 id, Int32 value)
{
    BaseVideoPost* vp = RendererVideoPost(document, true);
    if (!vp)
        return;
    vp->SetParameter(DescriptionId(id), HostVariant(value), 0);
    PostHostUpdate();
}

Int32 ReadInt(const BaseContainer& c, Int32 id, Int32 fallback)
{
    // An entry that is present with value 0 stays 0; the fallback is for a missing id alone.
    const HostVariant* v = c.Find(id);
    return v ? v->GetInt32() : fallback;
}

} // namespace

// ---------------------------------------------------------------- life cycle

IprSession::IprSession(int index)
{
    // An index outside the slots gives a session that is not in the table but is otherwise set up
    // the same way.
    if (index >= 0 && index < kIprSessionSlots)
        EnterIprSessionTable(index, this);
    ResetState();
}

IprSession::~IprSession()
{
    // Leaves the table first, so that nobody finds the session there while it is being taken
    // apart.
    LeaveIprSessionTable(this);
    // A session that goes while it runs takes its host callback and the running flag with it.
    if (HostServices* host = kx::Host())
        host->RemoveHostCallback(this, IPR_HOST_CALLBACK_ID);
    if (m_running)
        g_iprRunning.store(false);
    if (m_sessionLock.IsLocked() || m_listenerLock.IsLocked())
        kx::Print(std::string("Assertion failed: The CoreLock is still set while being destructed."), CONSOLE_ERROR);
    kx::Delete(m_miniRenderer);
    if (m_renderCamera)
        LW_Camera_Delete(m_renderCamera);
    if (m_displayCamera)
        LW_Camera_Delete(m_displayCamera);
}

// Puts options, region, render info and camera state back to their start values. The document, the
// running flag and the change counters are not touched, so Prepare can call this for a session
// that already has a document.
void IprSession::ResetState()
{
    m_options = IprOptions();
    m_options.clientPriority = GetMainAovCopyMode();
    m_preparedDocument = nullptr;
    m_currentRegion = RenderSize();
    PreviewChangeSet::Reset(m_changeSet);
    m_renderInfo.clear();
    m_changed.store(false);
    m_restartPending.store(false);
    m_cameraLinks.Clear();
    m_cameraNames.clear();
    m_currentCameraIndex = -1;
    m_currentCameraName.clear();
}

// Makes the next Update see a new document and a new region: a null prepared document differs from
// the session's, and the default region differs from a real one.
void IprSession::ResetRegionState()
{
    m_preparedDocument = nullptr;
    m_currentRegion = RenderSize();
    PreviewChangeSet::Reset(m_changeSet);
}

// Creates what Start needs, which refuses without a mini renderer. An existing renderer and
// existing cameras are kept, so it can be called again; options, edits and display mode start
// afresh.
void IprSession::Prepare()
{
    if (!m_miniRenderer) {
        m_miniRenderer = kx::New<MiniRenderer>(static_cast<PreviewRenderer*>(this));
        if (!m_miniRenderer)
            ReportAssertion(__FILE__, __LINE__);
    }
    ResetState();
    m_passActive = false;
    if (!m_renderCamera)
        m_renderCamera = LW_Camera_New();
    if (!m_displayCamera)
        m_displayCamera = LW_Camera_New();
    // The display camera only carries the RenderView's edits: none of its effects is on by itself.
    if (m_displayCamera) {
        m_displayCamera->GetPhysicalCameraParams().SetEnabled(false);
        m_displayCamera->GetBloomParams().SetEnabled(false);
        m_displayCamera->GetFlareParams().SetEnabled(false);
        m_displayCamera->GetStreakParams().SetEnabled(false);
        m_displayCamera->GetColorControlParams().SetEnabled(false);
        m_displayCamera->GetLUTParams().SetEnabled(false);
    }
    m_dofFlags[0] = m_dofFlags[1] = 1;
    m_displayMode = DenoiseSettings();
    for (IprEditFlags& f : m_editedFlags)
        f = IprEditFlags();
}

void IprSession::Release()
{
    kx::Delete(m_miniRenderer);
    m_renderInfo.clear();
    m_cameraLinks.Clear();
    m_currentCameraIndex = -1;
    m_currentCameraName.clear();
    if (m_renderCamera)
        LW_Camera_Delete(m_renderCamera);
    if (m_displayCamera)
        LW_Camera_Delete(m_displayCamera);
    // Prepare and the destructor test these pointers; left set, the cameras would be used or
    // deleted a second time.
    m_renderCamera = m_displayCamera = nullptr;
    m_postEffectLinks.Clear();
}

bool IprSession::Start()
{
    // The renderer's own Start comes last in the condition, so it is not started when one of the
    // other tests refuses.
    if (!m_miniRenderer || !m_document || IsRendererDisabled() || g_iprRunning.load() ||
        !m_miniRenderer->Start(FRAME_IPR))
        return false;
    PrepareMiniRenderer();
    if (HostServices* host = kx::Host())
        host->RegisterHostCallback(&IprSession::HostCallback, this, IPR_HOST_CALLBACK_ID, IPR_HOST_CALLBACK_VALUE);
    m_running = true;
    m_started = true;
    g_iprRunning.store(true);
    ResetRegionState();
    m_changed.store(false);
    m_textureResolver.Clear();
    // Left set so that the first Poll runs Update even if the document's counter has not moved.
    m_changed.store(true);
    return true;
}

// Returns true for any session with a mini renderer, also when it was not running.
bool IprSession::Stop()
{
    if (!m_miniRenderer)
        return false;
    // The callback goes before the renderer is reset, so no host tick polls it halfway through.
    if (HostServices* host = kx::Host())
        host->RemoveHostCallback(this, IPR_HOST_CALLBACK_ID);
    m_miniRenderer->Reset();
    // The global flag may belong to another session, so it is cleared only when this one was
    // running.
    if (m_running)
        g_iprRunning.store(false);
    m_running = false;
    ResetRegionState();
    SendIprListenerEvent(IPREVENT_STOP, nullptr);
    return true;
}

// ---------------------------------------------------------------- passes

bool IprSession::Poll(bool prepareOnly)
{
    // One step of the session: collect a pass that has ended, take in changes, then start a pass
    // if one is pending. Returns true only when a pass was started. HostCallback calls this on
    // each host tick.
    if (!m_miniRenderer || !m_document)
        return false;
    if (!prepareOnly)
        CollectEndedPass();
    // The counter differs after a document execution, say 5 against a consumed 4. The flag is set
    // first, so if Update returns early the change is still pending at the next poll.
    if (m_consumedCounter != m_changeCounter.load()) {
        m_changed.store(true);
        Update(false, false);
    } else if (m_changed.load()) {
        Update(false, false);
    }
    // The context lock is tried last: the earlier tests can leave without having to release it,
    // and a poll with nothing to start does not take it.
    if (m_miniRenderer->IsBusy() || !m_restartPending.load() || m_miniRenderer->LockContext(RENDERCONTEXT_IPR) == -1)
        return false;
    const Int32 flags = MINIRENDER_CALLER_LOCKED | (prepareOnly ? MINIRENDER_PREPARE_ONLY : 0);
    // On success the lock is left in place for the pass. The restart flag is cleared only here, so
    // a pass that could not start is tried again.
    if (m_miniRenderer->RenderPass(RENDERCONTEXT_IPR, flags, &m_aovState) == 1) {
        m_restartPending.store(false);
        m_passActive = true;
        return true;
    }
    // No pass took over the lock, so it is given back here; otherwise the context would stay
    // locked.
    m_miniRenderer->UnlockContext();
    return false;
}

bool IprSession::CollectEndedPass()
{
    // A pass just started is idle until its thread begins: it ends when its thread has.
    if (!m_miniRenderer || !m_passActive || !m_miniRenderer->IsInState(MINIRENDER_IDLE) ||
        m_miniRenderer->IsThreadRunning())
        return false;
    // The map is copied before OnRenderInfo so that it finds the results of this pass. Clearing
    // the flag afterwards makes each pass count once.
    m_miniRenderer->CopyResultMap(m_renderInfo);
    OnRenderInfo();
    m_passActive = false;
    return true;
}

// Brings the mini renderer up to date with the document, options and region, and marks a restart
// when something changed; the pass itself is started by Poll. With tryOnly it gives up if another
// thread holds the session lock and skips the camera list, the settings and PrepareMiniRenderer.
bool IprSession::Update(bool force, bool tryOnly)
{
    if (!m_miniRenderer || IsRendererDisabled())
        return false;
    if (tryOnly) {
        if (!m_sessionLock.TryLock())
            return false;
    } else {
        m_sessionLock.Lock();
    }
    // Unlocks on every return below, including the early one of a session that is not running.
    struct Release {
        CoreLock& lock;
        ~Release() { lock.Unlock(); }
    } release{m_sessionLock};

    HostDocument* document = m_document;
    if (document != m_preparedDocument) {
        // The running pass belongs to the old document. The renderer is started again only for a
        // running session with a document; the emptied AOV state makes the next SyncDocument
        // compare against nothing.
        m_miniRenderer->Abort();
        if (m_running && document) {
            m_miniRenderer->Start(FRAME_IPR);
            m_aovState.Reset();
        }
        m_preparedDocument = document;
    }
    if (!tryOnly)
        BuildCameraList();
    bool needed = force;
    // The call stands left of the ||, so the settings are read even when an update is already
    // needed. The same holds for PrepareMiniRenderer below.
    if (!tryOnly && document && document->GetActiveRenderSettings())
        needed = ReadRenderSettings(document, false) || needed;
    // A stopped session still refreshes its cameras and settings, but the change flag and the
    // counter stay unconsumed for when it runs.
    if (!m_running)
        return false;

    if (!tryOnly)
        needed = PrepareMiniRenderer() || needed;
    needed = needed || m_miniRenderer->HasPendingChanges() || m_miniRenderer->IsInState(MINIRENDER_ABORTED);
    RenderSize region;
    GetRenderRegion(region);
    // A NaN pixel aspect compares unequal.
    needed = needed || !(region == m_currentRegion);
    // Handed over before Prepare, so that the preparation works with the current options.
    m_miniRenderer->SetOptions(m_options);
    // A prepare refused because the aborted pass is still updating its scene has not taken the
    // region: it stays unconsumed, and the next poll tries again (else the restarted pass would
    // render the old size while the session reports the new one).
    bool refused = false;
    if (document) {
        // A preparation still on its thread would go on with the old state, so it is aborted and
        // queued again.
        if (m_miniRenderer->IsPreparing() && m_miniRenderer->IsThreadRunning()) {
            m_miniRenderer->Abort();
            m_restartPending.store(true);
        }
        // A region with a zero side is not prepared, but it is still remembered below as the
        // current one.
        if (region.outputWidth && region.outputHeight && region.renderWidth && region.renderHeight) {
            if (m_miniRenderer->IsInState(MINIRENDER_UPDATING))
                ReportAssertion(__FILE__, __LINE__);
            bool changed = false;
            // The callback sets two atomic flags and does no work itself; the next Poll picks them
            // up.
            const int prepared = m_miniRenderer->Prepare(
                document, region, FRAME_IPR, RENDERCONTEXT_IPR, MINIRENDER_CALLER_LOCKED, changed, &m_changeSet,
                [this] {
                    m_changed.store(true);
                    m_restartPending.store(true);
                });
            // A running pass is aborted only when the preparation really changed something; an
            // update without effect lets it go on.
            if (prepared == 1 && changed) {
                if (m_miniRenderer->IsThreadRunning())
                    m_miniRenderer->Abort();
                m_restartPending.store(true);
            }
            refused = prepared == 2;
            // From here the answer is the preparation's alone: a forced update that changed
            // nothing returns false.
            needed = prepared == 1 && changed;
        }
    }
    if (!refused)
        m_currentRegion = region;
    // After a refusal the flag stays set, which brings Poll back here even though the counter
    // below is already consumed.
    m_changed.store(refused);
    m_consumedCounter = m_changeCounter.load();
    return needed;
}

// Builds the AOV state the document asks for now and returns whether it differs from the one the
// passes use. The caller's state is overwritten in any case once the document and the renderer
// exist.
bool IprSession::SyncDocument(HostDocument* document, Int32 width, Int32 height, AOVChannelState& state)
{
    if (!document || !m_miniRenderer)
        return false;
    HostRenderSettings* rs = document->GetActiveRenderSettings();
    if (!rs)
        ReportAssertion(__FILE__, __LINE__);
    // Stays empty when the document has no renderer video post, and the allocation then runs with
    // an empty container.
    BaseContainer settings;
    if (const BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr)
        if (const BaseContainer* data = vp->GetDataInstance())
            settings = *data;
    // Has to come before the allocation: it empties the output, so layers added earlier would be
    // lost.
    RefreshListenersFlag();
    state.Reset();
    const UInt32 flags = AOVALLOC_INTERACTIVE | AOVALLOC_MULTILAYER |
                         (m_options.bucketMode ? AOVALLOC_IGNORE_RENDERING_MODE : 0u);
    AllocateAOVChannels(state, settings, *this, document, flags, &mainAOV);
    if (ResizeOutput(width, height))
        return true;
    // ResizeOutput returns false in this class, so here the comparison of the AOV states decides.
    return !SameAovState(state, m_aovState);
}

void IprSession::RefreshListenersFlag()
{
    g_iprListenersPresent.store(AnyIprListenerRegistered());
    // A pass of the session may still write into the output.
    m_output.Lock();
    m_output.Reset();
    m_output.Unlock();
}

bool IprSession::ResizeOutput(Int32 width, Int32 height)
{
    m_output.Lock();
    // Scratch memory is released even without listeners; the image is allocated only for them.
    m_output.ReleaseScratch();
    if (g_iprListenersPresent.load()) {
        m_output.Allocate(width, height, nullptr, false, false);
        // The listeners draw their own bucket marks.
        m_output.SetOutlineColor(-1.0f, 0.0f, 0.0f);
    }
    m_output.Unlock();
    return false;
}

bool IprSession::SetRenderRegion(const RenderSize& region)
{
    (void)region;
    // The region is refused here, so IPRMSG_FRAME answers false for a session that does not accept
    // regions.
    return false;
}

bool IprSession::PrepareMiniRenderer()
{
    // Nothing to prepare at this level; false tells Update that this step gives no reason for a
    // new pass.
    return false;
}

Int32 IprSession::GetMainAovCopyMode()
{
    return 2;
}

void IprSession::Interrupt(bool restart, bool onlyWhilePreparing)
{
    // With onlyWhilePreparing a pass that is past its preparation keeps running, and nothing is
    // queued either.
    if (!m_miniRenderer || (onlyWhilePreparing && !m_miniRenderer->IsPreparing()))
        return;
    m_miniRenderer->Abort();
    if (restart) {
        // Without a restart the pass just ends. With one, both flags are needed: the first makes
        // Poll run Update, the second lets it start a pass.
        m_miniRenderer->Invalidate();
        m_changed.store(true);
        m_restartPending.store(true);
    }
}

void IprSession::ForceRescan()
{
    if (m_miniRenderer)
        m_miniRenderer->ForceRescan();
}

bool IprSession::SetOptions(const IprOptions& options)
{
    // Equal options return false and cause no update, so sending the same value twice does not
    // disturb the pass.
    if (options == m_options)
        return false;
    m_options = options;
    m_changed.store(true);
    return true;
}

bool IprSession::SetObjectFilter(Int32 mode)
{
    // Changes a copy and hands it to SetOptions; writing into m_options directly would make the
    // comparison there find no difference.
    IprOptions options = m_options;
    options.selectionMode = mode;
    return SetOptions(options);
}

bool IprSession::IsBusy() const
{
    return m_miniRenderer && m_miniRenderer->IsBusy();
}

bool IprSession::IsViewLocked() const
{
    return m_miniRenderer && m_miniRenderer->HasCameraSelection();
}

// ---------------------------------------------------------------- documents

bool IprSession::OnDocumentClosed(HostDocument* document)
{
    // The camera selection may come from another document than the one shown, so it is checked on
    // its own before the session's document is.
    if (m_miniRenderer && m_miniRenderer->HasCameraSelection() &&
        m_miniRenderer->GetCameraSelectionDocument() == document) {
        m_miniRenderer->Abort();
        m_miniRenderer->SetCameraSelection(CameraSelection());
    }
    if (document != m_document)
        return false;
    if (m_miniRenderer)
        m_miniRenderer->Abort();
    m_document = nullptr;
    // Two different values on purpose: the counters are unequal, so the first Poll with a new
    // document runs Update.
    m_changeCounter.store(-1);
    m_consumedCounter = -2;
    return true;
}

void IprSession::SetDocument(HostDocument* document)
{
    // Only stores the pointer. Update notices the change by comparing it with m_preparedDocument
    // and restarts the renderer then.
    m_document = document;
}

bool IprSession::BeginDocumentExecution(Int64 counter)
{
    // A second begin without an end returns false and takes no lock, so one EndDocumentExecution
    // is enough.
    if (m_documentExecuting.load())
        return false;
    // Held for the host until the execution ends: nothing of the session reads the document
    // while the host changes it.
    m_sessionLock.Lock();
    m_changeCounter.store(counter);
    m_documentExecuting.store(true);
    // Stops only a pass that is still preparing and queues it again; a pass already rendering goes
    // on.
    Interrupt(true, true);
    return true;
}

void IprSession::EndDocumentExecution()
{
    // The exchange lets just one call unlock. An end without a begin, or a second end, does
    // nothing.
    if (m_documentExecuting.exchange(false))
        m_sessionLock.Unlock();
}

// ---------------------------------------------------------------- render output

void IprSession::OnFrameBegin(const RenderSize& region)
{
    OnFrameBeginHook();
    if (!g_iprListenersPresent.load())
        return;
    SendIprListenerEvent(IPREVENT_BEGIN, nullptr);
    // The payload containers are members shared by the output callbacks. The lock is held until
    // the event is sent, so no other callback clears the container in between.
    CoreLockGuard guard(m_listenerLock);
    m_eventPayload.Clear();
    // The keys differ from those of IPRMSG_FRAME: here the region starts at 1002 and the render
    // size sits at 1007 and 1008, there the render size is at 1002 and 1003.
    m_eventPayload.SetInt32(1000, Int32(region.outputWidth));
    m_eventPayload.SetInt32(1001, Int32(region.outputHeight));
    m_eventPayload.SetInt32(1007, Int32(region.renderWidth));
    m_eventPayload.SetInt32(1008, Int32(region.renderHeight));
    m_eventPayload.SetInt32(1002, Int32(region.regionX));
    m_eventPayload.SetInt32(1003, Int32(region.regionY));
    m_eventPayload.SetInt32(1004, Int32(region.regionWidth));
    m_eventPayload.SetInt32(1005, Int32(region.regionHeight));
    m_eventPayload.SetFloat(1006, region.pixelAspect);
    SendIprListenerEvent(IPREVENT_FRAME, &m_eventPayload);
}

void IprSession::OnFrameEnd()
{
    OnFrameBeginHook();
    if (g_iprListenersPresent.load())
        SendIprListenerEvent(IPREVENT_FRAMEEND, nullptr);
}

bool IprSession::AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                          void* error)
{
    // Without listeners no layer is needed. It still returns true, since false would tell the
    // caller that adding failed.
    if (!g_iprListenersPresent.load())
        return true;
    m_output.Lock();
    const bool added = m_output.AddLayer(record, name, hostChannelType, layerIndex, error);
    m_output.Unlock();
    return added;
}

bool IprSession::AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                                 Int32* outIndex, void* error)
{
    (void)error;
    return AddLayer(record, name, hostChannelType, outIndex ? *outIndex : 0, nullptr);
}

void IprSession::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    // The session's own picture gets the block first, whether or not anyone listens.
    PreviewRenderer::WriteBlock(record, name, block);
    if (!g_iprListenersPresent.load())
        return;
    m_output.Lock();
    const bool hasImage = m_output.GetImage() != nullptr;
    m_output.Unlock();
    if (!hasImage)
        return;
    m_output.WriteBlock(record, name, block);
    // Blocks of other AOVs are written to the output too, but only Beauty raises an event.
    if (!IsBeauty(name))
        return;
    m_output.Lock();
    HostBitmap* image = m_output.GetImage();
    HostBitmap* layer = m_output.GetBeautyBitmap();
    m_output.Unlock();
    CoreLockGuard guard(m_listenerLock);
    m_eventPayload.Clear();
    m_eventPayload.SetString(1000, name);
    m_eventPayload.SetInt64(1001, Handle(image));
    m_eventPayload.SetInt64(1002, Handle(layer));
    m_eventPayload.SetInt32(1003, Int32(block.x));
    m_eventPayload.SetInt32(1004, Int32(block.y));
    m_eventPayload.SetInt32(1005, Int32(block.width));
    m_eventPayload.SetInt32(1006, Int32(block.height));
    // The same rectangle goes out a second time on its own: x is at 1003 in the block event but at
    // 1000 here. Both events leave in one call.
    m_rectPayload.Clear();
    m_rectPayload.SetInt32(1000, Int32(block.x));
    m_rectPayload.SetInt32(1001, Int32(block.y));
    m_rectPayload.SetInt32(1002, Int32(block.width));
    m_rectPayload.SetInt32(1003, Int32(block.height));
    SendIprListenerEvent(IPREVENT_BLOCK, &m_eventPayload, IPREVENT_BLOCKRECT, &m_rectPayload);
}

void IprSession::DrawBucket(const AOVRecord& record, const HostString& name, uint32_t x, uint32_t y, uint32_t width,
                            uint32_t height)
{
    (void)record;
    // Limited to Beauty, so a bucket rendered for several AOVs is not announced once for each of
    // them.
    if (!g_iprListenersPresent.load() || !IsBeauty(name))
        return;
    CoreLockGuard guard(m_listenerLock);
    m_rectPayload.Clear();
    m_rectPayload.SetInt32(1000, Int32(x));
    m_rectPayload.SetInt32(1001, Int32(y));
    m_rectPayload.SetInt32(1002, Int32(width));
    m_rectPayload.SetInt32(1003, Int32(height));
    SendIprListenerEvent(IPREVENT_BUCKET, &m_rectPayload);
}

void IprSession::OnStatus(const char* text, float value)
{
    if (!g_iprListenersPresent.load())
        return;
    CoreLockGuard guard(m_listenerLock);
    m_eventPayload.Clear();
    m_eventPayload.SetString(1000, HostString(text ? text : ""));
    // A null text is sent as an empty string. The value is cut to a whole number, so 42.9 arrives
    // as 42.
    m_eventPayload.SetInt32(1001, Int32(value));
    SendIprListenerEvent(IPREVENT_STATUS, &m_eventPayload);
}

// ---------------------------------------------------------------- messages and renderer values

bool IprSession::HandleMessageA(Int32 type, HostVariant* value)
{
    // The setting side of the messages, with HandleMessageB as the reading side. False means an
    // unknown type or a value that was refused.
    if (!value)
        return false;
    IprOptions options = m_options;
    switch (type) {
    case IPRMSG_BUCKET_RENDERING: {
        const Int32 v = value->GetInt32();
        if (v != 0 && v != 1)
            return false;
        // This one is written to the document's video post, unlike the cases below, which change
        // the session's options.
        SetBucketRendering(v == 1);
        return true;
    }
    case IPRMSG_UNDERSAMPLING: {
        const Int32 level = value->GetInt32();
        if (level < 0 || level > 3)
            return false;
        options.undersampling = UInt32(level);
        // Undersampling switches bucket mode off; level 0 leaves bucket mode as it is.
        if (level > 0)
            options.bucketMode = 0;
        SetOptions(options);
        return true;
    }
    case IPRMSG_FREEZE_TESSELLATION:
        options.freezeTessellation = value->GetInt32() != 0;
        SetOptions(options);
        return true;
    case IPRMSG_FREEZE_GEOMETRY:
        options.freezeGeometry = value->GetInt32() != 0;
        SetOptions(options);
        return true;
    case IPRMSG_TEXTURE_RELOAD_OFF:
        options.textureReloadOff = value->GetInt32() != 0;
        SetOptions(options);
        return true;
    case IPRMSG_FRAME: {
        const BaseContainer* c = value->GetContainer();
        if (!c)
            return false;
        const Int32 width = std::min(ReadInt(*c, 1000, 100), kMaxFrameSide);
        const Int32 height = std::min(ReadInt(*c, 1001, 100), kMaxFrameSide);
        // The second size falls back to the first one after its cap, so a record with only 1000
        // and 1001 describes a full frame at one size.
        const Int32 secondWidth = std::min(ReadInt(*c, 1002, width), kMaxFrameSide);
        const Int32 secondHeight = std::min(ReadInt(*c, 1003, height), kMaxFrameSide);
        const Int32 x = ReadInt(*c, 1004, 0);
        const Int32 y = ReadInt(*c, 1005, 0);
        Int32 regionWidth = ReadInt(*c, 1006, width);
        Int32 regionHeight = ReadInt(*c, 1007, height);
        // The record comes from other plug-ins: sizes below 1 and origins before the frame are
        // refused, a region reaching past the frame is cut at its edge.
        if (width < 1 || height < 1 || secondWidth < 1 || secondHeight < 1 || x < 0 || y < 0)
            return false;
        // In a frame 1920 wide, x 1800 and a region width of 400 give 120. With x 2000 the inner
        // minimum makes the remainder 0, which the test below refuses.
        regionWidth = std::min(regionWidth, width - std::min(x, width));
        regionHeight = std::min(regionHeight, height - std::min(y, height));
        if (regionWidth < 1 || regionHeight < 1)
            return false;
        RenderSize region;
        region.outputWidth = uint32_t(width);
        region.outputHeight = uint32_t(height);
        region.renderWidth = uint32_t(secondWidth);
        region.renderHeight = uint32_t(secondHeight);
        region.regionX = uint32_t(x);
        region.regionY = uint32_t(y);
        region.regionWidth = uint32_t(regionWidth);
        region.regionHeight = uint32_t(regionHeight);
        const HostVariant* aspect = c->Find(1008);
        region.pixelAspect = aspect ? aspect->GetFloat() : 1.0;
        return SetRenderRegion(region);
    }
    default:
        return false;
    }
}

bool IprSession::HandleMessageB(Int32 type, HostVariant* value)
{
    // Overwrites the caller's value with the current setting; when false is returned the value is
    // unchanged.
    if (!value)
        return false;
    switch (type) {
    case IPRMSG_BUCKET_RENDERING:
        *value = HostVariant(Int32(IsBucketRendering() ? 1 : 0));
        return true;
    case IPRMSG_UNDERSAMPLING:
        *value = HostVariant(Int32(m_options.undersampling));
        return true;
    case IPRMSG_FREEZE_TESSELLATION:
        *value = HostVariant(Int32(m_options.freezeTessellation ? 1 : 0));
        return true;
    case IPRMSG_FREEZE_GEOMETRY:
        *value = HostVariant(Int32(m_options.freezeGeometry ? 1 : 0));
        return true;
    case IPRMSG_TEXTURE_RELOAD_OFF:
        *value = HostVariant(Int32(m_options.textureReloadOff ? 1 : 0));
        return true;
    case IPRMSG_FRAME: {
        RenderSize region;
        if (!GetRenderRegion(region))
            return false;
        // Uses the keys HandleMessageA reads, so a frame obtained here can be sent back as it is.
        BaseContainer c;
        c.SetInt32(1000, Int32(region.outputWidth));
        c.SetInt32(1001, Int32(region.outputHeight));
        c.SetInt32(1002, Int32(region.renderWidth));
        c.SetInt32(1003, Int32(region.renderHeight));
        c.SetInt32(1004, Int32(region.regionX));
        c.SetInt32(1005, Int32(region.regionY));
        c.SetInt32(1006, Int32(region.regionWidth));
        c.SetInt32(1007, Int32(region.regionHeight));
        c.SetFloat(1008, region.pixelAspect);
        *value = HostVariant(c);
        return true;
    }
    default:
        return false;
    }
}

void IprSession::SetBucketRendering(bool on)
{
    WriteRendererInt(m_document, RS_RENDERMODE_INTERACTIVE, on ? 1 : 0);
}

bool IprSession::IsBucketRendering() const
{
    // Searches without adding, so asking does not put a video post into the document. Without one,
    // bucket rendering counts as off.
    const BaseVideoPost* vp = RendererVideoPost(m_document, false);
    const BaseContainer* data = vp ? vp->GetDataInstance() : nullptr;
    return data && data->GetInt32(RS_RENDERMODE_INTERACTIVE, 0) == 1;
}

void IprSession::SetEngineMode(Int32 mode)
{
    if (mode > 1)
        ReportAssertion(__FILE__, __LINE__);
    WriteRendererInt(m_document, RS_RENDERING_ENGINE, mode);
}

bool IprSession::CanUseRtEngine() const
{
    return LW_Renderer_CanUseLorvaneRT();
}

bool IprSession::CanRunIpr() const
{
    return CanLockRenderContext(RENDERCONTEXT_IPR);
}

Int32 IprSession::HostCallback(void* session, Int32 request, Int64 value1, Int64 value2)
{
    (void)value1, (void)value2;
    auto* s = static_cast<IprSession*>(session);
    // After Release the session may still be registered but has no renderer, and the host gets 0.
    if (!s || !s->m_miniRenderer)
        return 0;
    switch (request) {
    case HOSTCALLBACK_ISBUSY:
        // Reports busy while a pass is preparing, not while it renders.
        return s->m_miniRenderer->IsPreparing() ? 1 : 0;
    case HOSTCALLBACK_INTERRUPT:
        s->Interrupt(true, true);
        return 1;
    case HOSTCALLBACK_TICK:
        return s->Poll(false) ? 1 : 0;
    default:
        return 1;
    }
}

void GetRenderData(HostDocument* document, BaseContainer& container)
{
    // Emptied first, so the caller never keeps old values when there is no document or no
    // settings. The result is a copy: changing it does not change the render settings.
    container = BaseContainer();
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (const BaseContainer* data = rs ? rs->GetDataInstance() : nullptr)
        container = *data;
}
