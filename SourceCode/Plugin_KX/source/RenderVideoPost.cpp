/*
 * Implements the output target over a host render or bitmap, and the video post's lifetime, stored
 * version words, progress and abort callbacks. AllocateBuffers resets the target, gives it the
 * host render and passes it to AllocateAOVChannels; layers are recorded by name, channel type and
 * index, and Allocate later resolves those records to bitmaps. Execute hands each call to
 * RendererExecute and turns an exception into a failure code. Settings live in the host element's
 * container, or in ownSettings while there is none. Progress comes from core threads, so the job
 * pointer and flags read there are atomics.
 */
#include "RenderVideoPost.h"

#include "AOVBlockSink.h"
#include "AOVChannels.h"
#include "AOVList.h"
#include "DirectAOVOutput.h"
#include "RView/RView.h"
#include "RenderSettings.h"
#include "RenderSettingsPage.h"
#include "base/HostParams.h"
#include "base/Registration.h"
#include "base/Utils.h"

#include <lw/lwcore.h>

#include <algorithm>

namespace {

PluginData* AllocateRenderer()
{
    return new (std::nothrow) Renderer();
}

// Host render features the renderer does not offer while it is the render engine.
bool IsUnavailableFeature(Int32 id)
{
    static constexpr Int32 kSingle[] = {1000970, 1001049, 1001194, 1002008, 1011015, 1021096,
                                        1023342, 1027117, 1028398, 1037876, 1040365};
    if (id >= 3 && id <= 8)
        return true;
    // The ranges are inclusive and leave gaps: 1001011 lies between the first two and is in no
    // list, so it stays available.
    if ((id >= 1001007 && id <= 1001010) || (id >= 1001012 && id <= 1001014) || (id >= 1001400 && id <= 1001402))
        return true;
    return std::find(std::begin(kSingle), std::end(kSingle), id) != std::end(kSingle);
}

} // namespace

// --- RendererAOVOutput ---

bool RendererAOVOutput::CanAddLayer(const AOVRecord& record, const HostString& name, Int32& bits)
{
    if (!m_render && !m_bitmap)
        return false;
    // A record that yields no bit depth gets 32 bits.
    if (!GetMultiPassBitDepth(record, bits))
        bits = 32;
    // Layers are told apart by name, so a duplicate is refused here, before the callers allocate
    // any host buffer for it.
    if (FindLayer(name)) {
        const std::string text = HostToStdString(name);
        LW_Log(LW_LOG_WARNING, "AOV: AOV '%s' already exists.", text.c_str());
        return false;
    }
    return true;
}

bool RendererAOVOutput::AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                                 Int32 layerIndex, void* error)
{
    (void)error;
    Int32 bits = 32;
    if (!CanAddLayer(record, name, bits))
        return false;
    // The buffer is made before the entry is inserted, so a failed allocation leaves no record of
    // a layer without a buffer.
    if (m_render ? !m_render->AllocateBuffer(hostChannelType, layerIndex, bits, true)
                 : !AddBitmapLayer(hostChannelType, layerIndex, bits))
        return false;
    LayerEntry entry;
    entry.name = name;
    entry.hostChannelType = hostChannelType;
    entry.layerIndex = layerIndex;
    return InsertLayer(entry);
}

bool RendererAOVOutput::AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType,
                                        Int32* outIndex, void* error)
{
    (void)error;
    Int32 bits = 32;
    if (!CanAddLayer(record, name, bits))
        return false;
    // Stays -1 when the bitmap path can't add a layer, which the check below treats as failure.
    Int32 id = -1;
    if (m_render) {
        id = m_render->AllocateBufferIndexed(hostChannelType, bits, true);
    } else {
        // The host's layer of the type that no AOV holds yet, else a new one.
        Int32 free = 0;
        auto taken = [&](Int32 n) {
            for (const auto& [layerName, entry] : m_layers)
                if (entry.hostChannelType == hostChannelType && entry.layerIndex == n)
                    return true;
            return false;
        };
        // If the bitmap has layers 0 and 1 of this type and an AOV holds 0, the search stops at 1
        // and AddBitmapLayer reuses that layer. If both are held it stops at 2, and a new layer is
        // made.
        while (BitmapLayer(hostChannelType, free) && taken(free))
            ++free;
        if (AddBitmapLayer(hostChannelType, free, bits))
            id = free;
    }
    if (id < 0)
        return false;
    LayerEntry entry;
    entry.name = name;
    entry.hostChannelType = hostChannelType;
    entry.layerIndex = id;
    if (!InsertLayer(entry))
        return false;
    // The index is optional; callers that don't need it pass null.
    if (outIndex)
        *outIndex = id;
    return true;
}

bool RendererAOVOutput::Allocate(Int32 width, Int32 height, const HostColorTransform* colorTransform, bool withAlpha,
                                 bool straightAlpha)
{
    if (!m_render && !m_bitmap)
        return false;
    if (HostBitmap* main = m_render ? m_render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID) : m_bitmap)
        BindHostBitmap(main, withAlpha);
    bool ok = AOVOutput::Allocate(width, height, colorTransform, withAlpha, straightAlpha);
    // One unresolved layer makes the result false, but the loop goes on so that the remaining
    // layers still get their bitmap and name.
    for (auto& [name, entry] : m_layers) {
        if (entry.hostChannelType <= 0 || entry.layerIndex == -1) {
            ok = false;
            continue;
        }
        entry.layer = m_render ? m_render->GetBuffer(entry.hostChannelType, entry.layerIndex)
                               : BitmapLayer(entry.hostChannelType, entry.layerIndex);
        if (!entry.layer) {
            ok = false;
            continue;
        }
        LWKX_ASSERT(entry.layer->GetWidth() >= width);
        entry.layer->SetName(name);
    }
    return ok;
}

// Drops the host render and bitmap too, so SetHostRender or SetOutputBitmap must come after a
// Reset. Until then CanAddLayer and Allocate return false.
void RendererAOVOutput::Reset()
{
    AOVOutput::Reset();
    m_render = nullptr;
    m_bitmap = nullptr;
}

HostBitmap* RendererAOVOutput::BitmapLayer(Int32 type, Int32 id) const
{
    if (!m_bitmap)
        return nullptr;
    // Layer numbers run from 1 up to and including the count.
    for (Int32 n = 1; n <= m_bitmap->GetLayerCount(); ++n) {
        HostBitmap* layer = m_bitmap->GetLayerNum(n, false);
        if (layer && layer->GetChannelType() == type && layer->GetLayerIndex() == id)
            return layer;
    }
    return nullptr;
}

bool RendererAOVOutput::AddBitmapLayer(Int32 type, Int32 id, Int32 bits)
{
    // m_bitmap is used below without a check: the callers get here only after CanAddLayer
    // succeeded without a host render, which means a bitmap is set.
    if (type <= 0 || id < 0 || (bits != 8 && bits != 16 && bits != 32))
        return false;
    // The host made the layers of the frame's passes already; the others are added as a host
    // render would add them.
    if (BitmapLayer(type, id))
        return true;
    HostBitmap* layer = m_bitmap->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
    if (!layer)
        return false;
    // The depth covers three channels, so 32 bits per channel gives 96. A layer that can't be
    // initialised is removed again, or a later BitmapLayer search could meet it.
    if (layer->Init(m_bitmap->GetWidth(), m_bitmap->GetHeight(), bits * 3) != IMAGERESULT_OK) {
        m_bitmap->RemoveLayer(layer);
        return false;
    }
    layer->SetChannelType(type);
    layer->SetLayerIndex(id);
    layer->SetParameter(LAYERPARAM_SHOWN, 1);
    layer->SetParameter(LAYERPARAM_SAVE, 1);
    return true;
}

// --- Renderer ---

Renderer::Renderer() : context(this), output(&profile.nodes[PROFILE_CORE_RENDER]) {}

Renderer::~Renderer()
{
    // The thread must be gone before the context it renders.
    job.End(true);
    holder.Event().Signal();
    DeleteAOVBlockSinks(sinks);
    for (DirectAOVOutput* o : directOutputs)
        DestroyDirectAOVOutput(o);
    directOutputs.clear();
    kx::FreeColorTransform(colorConversion);
    delete[] lineBuffer;
}

// Looks the container up on each call, because node can change in Init, Read and AllocateBuffers.
const BaseContainer& Renderer::Settings() const
{
    const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    return data ? *data : ownSettings;
}

BaseContainer& Renderer::Settings()
{
    BaseContainer* data = node ? node->GetDataInstance() : nullptr;
    return data ? *data : ownSettings;
}

bool Renderer::Init(BaseVideoPost* element)
{
    // Must come before Settings(), which would otherwise put the defaults into the container of
    // the previous element or into ownSettings.
    node = element;
    SetRenderSettingDefaults(Settings());
    // A new element is stamped with the running core's version; Read replaces it with the stored
    // one.
    creationCoreVersion = Int32(GetCoreVersionPacked());
    savedCoreVersion = reserved[0] = reserved[1] = 0;

    outputBitmap = nullptr;
    renderJob = nullptr;
    // Init may run on an object that already holds a buffer, so it is freed before the pointer is
    // cleared.
    delete[] lineBuffer;
    lineBuffer = nullptr;
    lineBufferSize = 0;
    gamma[0] = gamma[1] = gamma[2] = 1.0f;
    kx::FreeColorTransform(colorConversion);
    callerThread = nullptr;
    output.Reset();
    renderViewFrame = false;
    channelState.Reset();
    channelsConfigured = false;
    mainSink = nullptr;
    hasStandardProfile = hasOutputProfileCopy = false;

    // The Beauty record that AllocateBuffers hands to AllocateAOVChannels.
    defaultAOV = AOVRecord();
    defaultAOV.SetType(AOV_TYPE_MAIN);
    defaultAOV.enabled = true;
    defaultAOV.multiPassOutput = true;
    defaultAOV.name = HostString("Beauty");
    defaultAOV.dataType = AOV_DATA_RGBA;
    const AOVTypeEntry* entry = FindAOVTypeEntry(AOV_TYPE_MAIN);
    // Denoising is on only if the type table has the entry and it carries the flag.
    defaultAOV.denoise = entry && (entry->flags & AOVFLAG_DENOISE) != 0;
    return true;
}

// Read takes the four words back in this order. The second is the running core's version, not
// savedCoreVersion, so after loading savedCoreVersion tells which core last saved the data.
bool Renderer::Write(const BaseVideoPost* element, HostDataStream& stream) const
{
    (void)element;
    return stream.WriteInt32(creationCoreVersion) && stream.WriteInt32(Int32(GetCoreVersionPacked())) &&
           stream.WriteInt32(reserved[0]) && stream.WriteInt32(reserved[1]);
}

// Copies just the version words; buffers, sinks and the render job stay with their own object. A
// destination of another class is refused.
bool Renderer::CopyTo(VideoPostData& dest, const BaseVideoPost* element, BaseVideoPost* destNode) const
{
    (void)element, (void)destNode;
    auto* other = dynamic_cast<Renderer*>(&dest);
    if (!other)
        return false;
    other->creationCoreVersion = creationCoreVersion;
    other->savedCoreVersion = savedCoreVersion;
    other->reserved[0] = reserved[0];
    other->reserved[1] = reserved[1];
    return true;
}

void Renderer::AllocateBuffers(BaseVideoPost* element, HostRender* render, HostDocument* document)
{
    if (element)
        node = element;
    // Reset clears the target's host render, so SetHostRender has to follow it.
    output.Reset();
    channelState.Reset();
    mainSink = nullptr;
    output.SetHostRender(render);
    try {
        AllocateAOVChannels(channelState, Settings(), output, document, AOVALLOC_MULTILAYER, &defaultAOV);
    } catch (...) {
        // The callback has no result, so a failure shows only in the log.
        LW_Log(LW_LOG_ERROR, "%s", "Renderer: Could not allocate the AOV buffers");
    }
}

Int32 Renderer::Execute(BaseVideoPost* element, VideoPostCall* call)
{
    try {
        return RendererExecute(*this, element, call);
    } catch (...) {
        LW_Log(LW_LOG_ERROR, "%s", "Renderer: Unexpected failure while rendering");
        return RENDERRESULT_FAILED;
    }
}

bool Renderer::RenderEngineCheck(const BaseVideoPost* element, Int32 featureId) const
{
    const BaseContainer* data = element ? element->GetDataInstance() : nullptr;
    // The leading :: selects the free function; without it the lookup would stop at this member.
    return ::RenderEngineCheck(data ? *data : Settings(), featureId);
}

void Renderer::ReportProgress(const char* text, float percentage)
{
    // Called from the core's threads: nothing may leave.
    try {
        // The pointer is loaded once, so the test and both calls use the same value even if
        // another thread clears renderJob meanwhile.
        if (HostRenderJob* job = renderJob.load()) {
            job->SetStatusText(CStrToHostString(text ? text : ""));
            // The job takes a fraction and the RenderView a whole percentage: 45.5 becomes 0.455
            // here and 45 below.
            job->SetProgress(double(percentage) / 100.0);
        }
        if (renderViewFrame.load())
            RView::SetRenderStatusText(CStrToHostString(text ? text : ""), int32_t(percentage));
    } catch (...) {
    }
}

bool Renderer::IsAborted()
{
    if (aborted.load())
        return true;
    // While the render thread is active, a suspended lock holder also counts as an abort, so the
    // core stops without the abort word being set.
    if (renderThreadActive.load())
        return holder.GetState() == RENDERTHREAD_SUSPENDED;
    return false;
}

bool RenderEngineCheck(const BaseContainer& settings, Int32 featureId)
{
    // This feature follows a setting and is off when the setting is missing; the others follow the
    // fixed list, and an id not in it is available.
    if (featureId == 300001045)
        return settings.GetBool(RS_FEATURE_300001045, false);
    return !IsUnavailableFeature(featureId);
}

void GetRendererSettings(BaseContainer& target, const HostDocument* document)
{
    HostRenderSettings* rs = document ? const_cast<HostDocument*>(document)->GetActiveRenderSettings() : nullptr;
    BaseVideoPost* vp = rs ? FindVideoPost(rs, ID_RENDERER_VIDEOPOST) : nullptr;
    if (const BaseContainer* data = vp ? vp->GetDataInstance() : nullptr) {
        target = *data;
        return;
    }
    // Emptied first, so that no entries the caller had in the container survive among the
    // defaults.
    target = BaseContainer();
    SetRenderSettingDefaults(target);
}

bool RegisterRendererVideoPost()
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    PluginRegistration reg;
    reg.kind = PluginKind::VideoPost;
    reg.id = ID_RENDERER_VIDEOPOST;
    reg.name = CStrToHostString("VPlwrenderer");
    reg.info = 1096;
    reg.allocator = &AllocateRenderer;
    reg.description = CStrToHostString("VPlwrenderer");
    // Read receives the level of the stored data and uses it to choose the upgrade steps and
    // whether version words follow.
    reg.diskLevel = kRendererDiskLevel;
    // The page's description is read from the module's resources.
    if (const HostPath* module = GetModulePath())
        reg.module = *module;
    reg.priority = 0;
    return host->RegisterPlugin(reg);
}
