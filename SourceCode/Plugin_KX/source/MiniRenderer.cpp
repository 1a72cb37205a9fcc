/*
 * Runs progressive preview renders for one owner on a single host thread. A pass has two halves:
 * Prepare brings the job up to date on the calling thread, then RenderPass hands that job to the
 * thread, which reports its blocks back to the owner. The job is shared by both sides under its
 * own lock, while its state words are atomic and can be polled at any time. Changes made between
 * passes raise a counter, and pending work is detected by comparing it with the thread's last
 * updated value. Calls that replace what a pass is using abort it first.
 */
#include "MiniRenderer.h"

#include "AOVChannels.h"
#include "AOVList.h"
#include "base/Utils.h"

#include <kx/color.h>
#include <lw/lwcore.h>

#include <cstdio>

namespace {

// Compares field by field, so a field added to IprOptions must be added here too; otherwise
// SetOptions would treat a change to it as no change and drop it.
bool SameOptions(const IprOptions& a, const IprOptions& b)
{
    return a.selectionMode == b.selectionMode && a.bucketMode == b.bucketMode &&
           a.freezeTessellation == b.freezeTessellation && a.vizMode1 == b.vizMode1 && a.vizMode2 == b.vizMode2 &&
           a.clientPriority == b.clientPriority && a.undersampling == b.undersampling &&
           a.freezeGeometry == b.freezeGeometry && a.textureReloadOff == b.textureReloadOff;
}

// Builds the key by which CheckSettingsChanged recognises a profile. A gamma of 2.2 gives "Gamma
// 2.2"; six significant digits are kept, so gammas that differ only beyond them count as the same.
// Other kinds give an empty text.
std::string ProfileText(const HostColorProfile& profile)
{
    char buffer[64];
    switch (profile.GetKind()) {
    case HostColorProfile::Kind::SRGB:
        return "sRGB";
    case HostColorProfile::Kind::Linear:
        return profile.HasLinearSpace() ? "Linear " + HostToStdString(profile.GetSpaceName()) : "Linear";
    case HostColorProfile::Kind::Gamma:
        std::snprintf(buffer, sizeof buffer, "Gamma %.6g", double(profile.GetGamma()));
        return buffer;
    }
    return {};
}

} // namespace

const char* MiniRenderStateName(Int32 state)
{
    // The order must follow MiniRenderState, since the state is the index: 5 gives "DEAD", while
    // -1 and 6 fail the range test and give an empty text.
    static const char* const names[] = {"IDLE", "UPDATING", "WARMUP", "RENDERING", "ABORTED", "DEAD"};
    return state >= 0 && state <= MINIRENDER_DEAD ? names[state] : "";
}

// ---------------------------------------------------------------- PreviewRenderer

PreviewRenderer::PreviewRenderer()
{
    mainAOV.SetType(AOV_TYPE_MAIN);
    mainAOV.enabled = true;
    mainAOV.multiPassOutput = true;
    mainAOV.name = HostString("Beauty");
    // Depends on the type, so it has to come after SetType.
    mainAOV.denoise = mainAOV.TypeSupportsDenoise();
}

PreviewRenderer::~PreviewRenderer() = default;

// Stores no pixels: the block only serves as the signal that the pass has produced something. An
// owner without a renderer, or a renderer without a thread, is passed over.
void PreviewRenderer::WriteBlock(const AOVRecord& record, const HostString& name, const BlockRecord& block)
{
    (void)record, (void)name, (void)block;
    MiniRenderer* renderer = GetMiniRenderer();
    if (MiniRenderHostThread* thread = renderer ? renderer->GetThread() : nullptr)
        thread->OnFirstResult();
}

// ---------------------------------------------------------------- MiniRenderThread

MiniRenderThread::MiniRenderThread(LWProgressReporter* reporter)
    : context(reporter), profileNodes(CreateProfileNodeTable())
{
}

MiniRenderThread::~MiniRenderThread()
{
    // The body runs before the members are destroyed, so the render context still exists while the
    // table is released.
    DestroyProfileNodeTable(profileNodes);
}

// ---------------------------------------------------------------- MiniRenderer

MiniRenderer::MiniRenderer(PreviewRenderer* owner) : m_owner(owner)
{
    // The job's context keeps reporting to this object, so the job must not outlive it; the
    // destructor deletes it for that reason.
    m_job = kx::New<MiniRenderThread>(static_cast<LWProgressReporter*>(this));
    LWKX_ASSERT(m_job != nullptr);
    m_thread = kx::New<MiniRenderHostThread>(this);
}

MiniRenderer::~MiniRenderer()
{
    // The pass has to end before the context and frame it works on are taken down.
    Abort();
    if (m_job) {
        // The guard lives in this inner block because the lock is a member of the job: it must be
        // released before the job is deleted below.
        CoreLockGuard guard(m_job->lock);
        m_job->context.Dispose(true);
        m_job->rescan = true;
        m_job->fast = false;
        m_job->frame.Reset();
        m_job->SetState(MINIRENDER_DEAD);
        m_job->previousState.store(MINIRENDER_DEAD);
        m_job->level = MINIRENDER_LEVEL_FULL;
        m_job->prepared = false;
    }
    kx::FreeColorTransform(m_colorConversion);
    if (m_rowBuffer) {
        if (HostServices* h = kx::Host())
            h->Free(m_rowBuffer);
        m_rowBuffer = nullptr;
    }
    // The thread holds a pointer to the job, so it goes first.
    kx::Delete(m_thread);
    kx::Delete(m_job);
}

void MiniRenderer::ReportProgress(const char* text, float percentage)
{
    if (m_owner)
        m_owner->OnStatus(text ? text : "", percentage);
}

bool MiniRenderer::IsAborted()
{
    // The flag wins over the watched thread. With no thread watched nothing counts as aborted,
    // whereas a watched thread that has stopped running does.
    if (m_aborted.load())
        return true;
    HostThread* thread = m_abortThread.load();
    if (!thread)
        return false;
    if (!thread->IsRunning())
        return true;
    return thread->TestBreak();
}

// Launches no thread: it ends the current pass and marks the job so that the next Prepare
// initialises and rescans it.
bool MiniRenderer::Start(Int32 renderType)
{
    Abort();
    if (m_job) {
        CoreLockGuard guard(m_job->lock);
        m_job->needsInit = true;
        m_job->rescan = true;
        m_job->fast = renderType == FRAME_IPR || renderType == FRAME_MATERIAL_PREVIEW;
    }
    ++m_changeCounter;
    return true;
}

int MiniRenderer::Prepare(HostDocument* document, const RenderSize& size, Int32 renderType, Int32 clientKind,
                          Int32 flags, bool& changed, PreviewChangeSet* changeSet,
                          const std::function<void()>& completion)
{
    HostRenderSettings* rs = document ? document->GetActiveRenderSettings() : nullptr;
    if (!rs || !m_job)
        return 0;
    const BaseContainer* data = rs->GetDataInstance();
    // Works on a copy of the settings; a document without settings data gets an empty container.
    const BaseContainer renderData = data ? *data : BaseContainer();
    // Answers busy instead of waiting for the job lock, which is held during the scene update.
    // This and the earlier exit leave "changed" unwritten, so callers must initialise it.
    if (m_job->GetState() == MINIRENDER_UPDATING)
        return 2;
    changed = false;
    // The thread takes the render-context lock before the job lock, an initialising prepare the
    // other way round: the two never overlap, or each would wait for the other.
    if (m_thread && m_thread->IsRunning()) {
        bool needsInit = false;
        {
            // Read in a scope of its own so the lock is free again before Abort, which ends a
            // thread that may itself need that lock to finish.
            CoreLockGuard guard(m_job->lock);
            needsInit = m_job->needsInit;
        }
        if (needsInit) {
            ReportAssertion(__FILE__, __LINE__);
            Abort();
        }
    }
    return MiniRenderThread::Prepare(m_job, document, renderData, size, renderType, clientKind, m_options, flags,
                                     changed, changeSet, completion)
               ? 1
               : 0;
}

int MiniRenderer::RenderPass(Int32 clientKind, Int32 flags, const AOVChannelState* channels)
{
    LWKX_ASSERT(m_thread && m_job);
    if (!m_thread || !m_job)
        return 0;
    // A running pass holds the job lock through its scene update: no wait for it here.
    if (m_thread->IsRunning())
        return 2;
    RenderSize size;
    {
        // The size is copied under the lock, so the buffer below can be sized without holding it.
        CoreLockGuard guard(m_job->lock);
        if (!m_job->prepared)
            return 0;
        size = m_job->frame.frameSize;
    }
    // A caller that has already arranged the context lock skips this test; for others an
    // unavailable context is refused before the buffer is touched or the thread started.
    if (!(flags & (MINIRENDER_CALLER_HOLDS | MINIRENDER_CALLER_LOCKED)) && !CanLockRenderContext(clientKind))
        return 2;

    // Computed in 64 bits before the comparison: a width of 1920 needs 92160 bytes. The buffer
    // only grows, so a following pass of width 1280 keeps it, and the recorded pixel count stays
    // 1920.
    const uint64_t needed = uint64_t(size.outputWidth) * 48u;
    if (!m_rowBuffer || m_rowBufferSize < needed) {
        HostServices* h = kx::Host();
        if (m_rowBuffer && h)
            h->Free(m_rowBuffer);
        m_rowBuffer = nullptr;
        // Cleared before allocating, so a failed allocation leaves a null buffer with zero sizes.
        // The pass goes on regardless, and users of the row must check for null.
        m_rowBufferPixels = m_rowBufferSize = m_rowBufferKind = 0;
        if (h && needed > 0)
            m_rowBuffer = static_cast<unsigned char*>(h->Alloc(size_t(needed)));
        if (m_rowBuffer) {
            m_rowBufferPixels = size.outputWidth;
            m_rowBufferSize = uint32_t(needed);
            m_rowBufferKind = 3;
        }
    }

    // The job, channels and output have to be in place before the thread starts, because the pass
    // runs from them.
    if (!m_thread->StartPass(m_job, channels, m_owner, m_changeCounter, flags))
        return 2;
    if (!m_thread->Start())
        return 2;
    // A prepare-only pass is waited for even without MINIRENDER_WAIT. The result 1 still means
    // only that the pass was started, not that it succeeded.
    if (flags & (MINIRENDER_WAIT | MINIRENDER_PREPARE_ONLY))
        m_thread->Wait();
    return 1;
}

int MiniRenderer::RenderDocumentPreview(HostDocument* document, const RenderSize& size, Int32 renderType,
                                        Int32 clientKind, Int32 flags, PreviewChangeSet* changeSet,
                                        const AOVChannelState* channels)
{
    bool changed = false;
    const int prepared = Prepare(document, size, renderType, clientKind, flags, changed, changeSet, {});
    // Results 0 and 2 of Prepare pass straight through, as RenderPass uses the same scale: 2 is
    // busy in both.
    return prepared == 1 ? RenderPass(clientKind, flags, channels) : prepared;
}

void MiniRenderer::Abort()
{
    if (m_thread && m_thread->IsRunning()) {
        LW_Log(LW_LOG_DEBUG, "%s", "MiniRender: Abort Requested");
        const double start = ProfileTimerMs();
        if (m_job) {
            // Raised before the thread is told to end, so that IsAborted already answers true to
            // code polling it. It is not lowered here; ClearAborted does that.
            m_aborted.store(1);
            const Int32 state = m_job->GetState();
            // Only these two states can have a core render under way that needs a stop request,
            // and a token of -1 means there is no context lock to address it to.
            if (state == MINIRENDER_WARMUP || state == MINIRENDER_RENDERING) {
                const Int64 token = m_thread->token.load();
                if (token != -1)
                    RequestRenderContextStop(token);
            }
        }
        m_thread->End(true);
        LW_Log(LW_LOG_DEBUG, "MiniRender: Aborted (%.03f)", (ProfileTimerMs() - start) / 1000.0);
    }
    // Clears the owner's status text even when no pass was running.
    ReportProgress("", 0.0f);
}

// Empties the job but keeps job and thread for further use. With "prepared" false, RenderPass
// returns 0 until a Prepare succeeds again.
void MiniRenderer::Reset()
{
    Abort();
    if (!m_job)
        return;
    CoreLockGuard guard(m_job->lock);
    m_job->context.Dispose(true);
    m_job->rescan = true;
    m_job->fast = false;
    m_job->frame.Reset();
    m_job->SetState(MINIRENDER_DEAD);
    m_job->previousState.store(MINIRENDER_DEAD);
    m_job->level = MINIRENDER_LEVEL_FULL;
    m_job->prepared = false;
}

// Does not abort a running pass, but may wait for its scene update, which holds the job lock. The
// counter is a plain integer raised outside that lock, so callers must not change it from several
// threads at once.
void MiniRenderer::ForceRescan()
{
    if (!m_job)
        return;
    {
        CoreLockGuard guard(m_job->lock);
        m_job->rescan = true;
    }
    ++m_changeCounter;
}

void MiniRenderer::RequestRefresh()
{
    if (!m_job)
        return;
    {
        CoreLockGuard guard(m_job->lock);
        m_job->freeVRAM = true;
    }
    ++m_changeCounter;
}

// A running pass is left alone; the new options reach the job with the next Prepare.
bool MiniRenderer::SetOptions(const IprOptions& options)
{
    if (SameOptions(options, m_options))
        return false;
    m_options = options;
    ++m_changeCounter;
    return true;
}

bool MiniRenderer::CheckSettingsChanged(HostDocument* document, const HostColorProfile* targetProfile, bool ipr)
{
    LWKX_ASSERT(targetProfile != nullptr);
    if (!document || !targetProfile)
        return false;
    const BaseContainer* data = document->GetDataInstance();
    const bool linear = data && data->GetBool(DOCUMENT_LINEARWORKFLOW, false);
    // The stored mode starts at -1 while missing data reads as 0, so a first call normally counts
    // as a change.
    const Int32 profileMode = data ? data->GetInt32(DOCUMENT_COLORPROFILE, 0) : 0;
    const std::string text = ProfileText(*targetProfile);
    const Int32 mode = GetDocumentRenderingMode(document, ipr, m_options.bucketMode != 0);
    if (linear == m_linearWorkflow && profileMode == m_colorProfileMode && text == m_profileText &&
        mode == m_renderMode)
        return false;

    // A pass may be using the color transform and profiles replaced below, so it has to end first.
    Abort();
    LWKX_ASSERT(!IsThreadRunning());
    // 0.45454544 is 1/2.2, the display encoding for a non-linear workflow. The value is one of two
    // literals, which makes the exact comparison with 1.0 below reliable.
    const float displayGamma = linear ? 1.0f : 0.45454544f;
    kx::FreeColorTransform(m_colorConversion);
    const HostColorProfile* renderProfile =
        displayGamma != 1.0f ? kx::GetSRGBColorProfile() : kx::GetLinearColorProfile();
    if (renderProfile && !renderProfile->IsSame(*targetProfile))
        m_colorConversion = kx::AllocColorTransform(*renderProfile, *targetProfile);
    LWKX_ASSERT(m_owner != nullptr);
    LWKX_ASSERT(m_job != nullptr);
    if (m_job) {
        CoreLockGuard guard(m_job->lock);
        m_job->displayGamma = displayGamma;
        m_job->gamma22 = 2.2f;
        m_job->renderProfile = renderProfile;
        // Only the pointer is kept, so the caller's profile must stay alive as long as the job
        // refers to it.
        m_job->targetProfile = targetProfile;
    }
    m_linearWorkflow = linear;
    m_colorProfileMode = profileMode;
    m_profileText = text;
    m_renderMode = mode;
    ++m_changeCounter;
    return true;
}

void MiniRenderer::SetCameraSelection(const CameraSelection& selection)
{
    LWKX_ASSERT(m_job != nullptr);
    if (!m_job)
        return;
    {
        CoreLockGuard guard(m_job->lock);
        m_job->selection.mode = selection.mode;
        m_job->selection.document = selection.document;
        // The link is resolved in the selection's own document and rebuilt from the element found.
        // If nothing resolves, the job gets an empty link but keeps the mode and document.
        HostElement* element = selection.document ? selection.document->ResolveLink(selection.link) : nullptr;
        m_job->selection.link = element ? HostLink(element->GetMarker()) : HostLink();
    }
    ++m_changeCounter;
}

bool MiniRenderer::HasCameraSelection() const
{
    if (!m_job)
        return false;
    CoreLockGuard guard(m_job->lock);
    return m_job->selection.mode != CAMERASELECT_ACTIVE_VIEW;
}

HostDocument* MiniRenderer::GetCameraSelectionDocument() const
{
    if (!m_job)
        return nullptr;
    CoreLockGuard guard(m_job->lock);
    // In active-view mode the answer is null even if a document was stored with the selection.
    return m_job->selection.mode != CAMERASELECT_ACTIVE_VIEW ? m_job->selection.document : nullptr;
}

Int32 MiniRenderer::GetState() const
{
    // Takes no job lock, so it can be polled during a scene update. A missing thread or job reads
    // as DEAD.
    return m_thread && m_job ? m_job->GetState() : MINIRENDER_DEAD;
}

bool MiniRenderer::IsBusy() const
{
    const Int32 s = GetState();
    return s == MINIRENDER_UPDATING || s == MINIRENDER_WARMUP || s == MINIRENDER_RENDERING;
}

bool MiniRenderer::HasPendingChanges() const
{
    // Tests for difference, not order, since MarkUpToDate can also set the counter back.
    return !m_thread || m_changeCounter != m_thread->LastUpdatedCounter();
}

bool MiniRenderer::IsThreadRunning() const
{
    return m_thread && m_thread->IsRunning();
}

void MiniRenderer::WaitForPrepared(Int32 milliseconds)
{
    // Without a running thread there may be nobody to signal the event, so the call returns at
    // once. A value of 250 becomes 0.25 seconds and negative values become -1.0. Callers learn
    // nothing about the outcome and must query the state.
    if (IsThreadRunning())
        m_thread->PreparedEvent().Wait(milliseconds < 0 ? -1.0 : milliseconds / 1000.0);
}

void MiniRenderer::WaitForFirstResult(Int32 milliseconds)
{
    if (IsThreadRunning())
        m_thread->FirstResultEvent().Wait(milliseconds < 0 ? -1.0 : milliseconds / 1000.0);
}

RenderContext* MiniRenderer::GetRenderContext()
{
    // The pointer is handed out without the job lock; callers have to coordinate their access with
    // a running pass. The same goes for GetFrameInfo.
    return m_thread && m_job ? &m_job->context : nullptr;
}

FrameInfo* MiniRenderer::GetFrameInfo()
{
    return m_thread && m_job ? &m_job->frame : nullptr;
}

void MiniRenderer::CopyResultMap(PathTokenMap& out)
{
    if (!m_job) {
        out.clear();
        return;
    }
    // Copied under the lock, so the caller's map stays usable while later passes change the job's
    // own.
    CoreLockGuard guard(m_job->lock);
    out = m_job->pathTokens;
}

double MiniRenderer::GetPassDuration() const
{
    return m_thread ? m_thread->GetPassDuration() : 0.0;
}

void MiniRenderer::MarkUpToDate()
{
    if (m_thread)
        m_changeCounter = m_thread->LastUpdatedCounter();
}

Int64 MiniRenderer::LockContext(Int32 clientKind)
{
    if (!m_thread || m_thread->IsRunning())
        return -1;
    // One token at a time: storing a second would lose the first and leave its lock without an
    // owner.
    LWKX_ASSERT(m_thread->token.load() == -1);
    const Int64 token = LockRenderContext(m_thread->Client(), clientKind, nullptr);
    // Kept in the thread so that UnlockContext finds it, or the thread itself when the pass runs
    // with MINIRENDER_CALLER_LOCKED.
    m_thread->token.store(token);
    return token;
}

void MiniRenderer::UnlockContext()
{
    if (m_thread && !m_thread->IsRunning() && m_thread->token.load() != -1) {
        // The exchange clears the token while taking it, so a second call finds -1 and ends in the
        // assertion instead of unlocking twice.
        Int64 token = m_thread->token.exchange(-1);
        UnlockRenderContext(token);
        return;
    }
    ReportAssertion(__FILE__, __LINE__);
}
