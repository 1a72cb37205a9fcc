// The render video post "VPlwrenderer": the renderer settings of a document and the state of one
// final render (its render context, lock holder and thread, outputs and profiling).
#pragma once
#include "RenderStatus.h"
#include "AOVChannelState.h"
#include "AOVRecord.h"
#include "MultipassSaves.h"
#include "NetworkRender.h"
#include "ProfileNodes.h"
#include "RenderContext.h"
#include "RenderOutput.h"
#include "RendererJob.h"
#include "SceneCommon.h"

#include <kx/colorprofile.h>
#include <kx/host.h>
#include <kx/plugins.h>
#include <kx/render.h>
#include <lw/lwprogress.h>

#include <atomic>
#include <string>
#include <vector>

class AOVBlockSink;
class DirectAOVOutput;
class LWCamera;

constexpr Int32 ID_RENDERER_VIDEOPOST = 1036219;
// The host video post whose presence hands the particle library its render start.
constexpr Int32 ID_PARTICLELIB_VIDEOPOST = 1030488;

// Settings read by the final render.
enum : Int32 {
    RS_RENDERVIEW_OUTPUT = 26002,   // renderer: final frames go to the RenderView
    RS_RENDERVIEW_BUCKETS = 21001,  // renderer: RenderView bucket size
    RS_FEATURE_300001045 = 20929,   // renderer: whether host feature 300001045 stays on
    PREF_PARALLEL_GEOMETRY = 19001, // plug-in preference
    RD_WIDTH = 5008,                // host render data
    RD_HEIGHT = 5009,
    RD_PIXEL_ASPECT = 6008,
    RD_ALPHA = 5036,
    RD_LINEAR_A = 5202,
    RD_LINEAR_C = 5606,
    RD_LINEAR_D = 5038,
    RD_DIRECT_OUTPUTS = 6014,
    RD_6019 = 6019,
    RD_COLORPROFILE = 28507,
    DOC_LINEAR_WORKFLOW = 2102,
    HOSTPREF_BUCKET_COLOR = 1315,
};

// Shader-baking output settings (renderer settings 24001..24008).
enum : Int32 {
    RS_BAKE_WIDTH = 24001,
    RS_BAKE_HEIGHT = 24002,
    RS_BAKE_DEPTH = 24003,
    RS_BAKE_REUSE_EXISTING = 24004,
    RS_BAKE_ENV_WIDTH = 24005,
    RS_BAKE_ENV_HEIGHT = 24006,
    RS_BAKE_ENV_DEPTH = 24007,
    RS_BAKE_USE_WORKER_POOL = 24008,
};

// Host results of a video-post execution.
enum : Int32 {
    RENDERRESULT_OK = 0,
    RENDERRESULT_FAILED = 1,
    RENDERRESULT_ABORTED = 2,
    RENDERRESULT_STOPPED = 6,
};

struct ShaderBakeSettings {
    Int32 width = 128;
    Int32 height = 128;
    Int32 bitsPerChannel = 8; // 8, 16 or 32
    std::string outputFolder;
    bool initialiseRender = true;
    bool reuseExisting = false;
    bool useWorkerPool = false;
};

// The colour decisions of a render: gamma[0] and gamma[1] go to the frame, gamma[2] to the
// Direct outputs; profile is the one the output is written in.
struct GammaResult {
    float gamma[3] = {1.0f, 2.2f, 1.0f};
    HostColorProfile profile;
    bool hasProfile = false;
    bool outputLinear = false;
};
// networkContext: the host's network-render context (only its presence is looked at; the
// network job lookup is not built).
GammaResult Gamma(const HostRenderSettings* renderSettings, bool editorRender, bool previewRender,
                  const HostColorProfile& bitmapProfile, const HostDocument* document, const void* networkContext);

// Makes the Direct outputs of the render from the renderer settings' AOV rules (a bake names its
// files with the bake id). networkJob is not built and must be null.
void ApplyAOVOutputRules(std::vector<AOVBlockSink*>& sinks, std::vector<DirectAOVOutput*>& outputs,
                         const BaseContainer& settings, const HostString& outputPath, const void* networkJob,
                         bool frameCheck, const HostString& frameSeparator, Int32 frameDigits, UInt32 width,
                         UInt32 height, float gamma, Int32 frameKind, bool renderViewOutput,
                         const HostString& bakeId = HostString());

ShaderBakeSettings GetShaderBakeSettings(const HostDocument* document, bool environmentBake);

// Whether a host render feature stays available while this renderer renders.
bool RenderEngineCheck(const BaseContainer& settings, Int32 featureId);

// The renderer settings of the document's active render settings, or the defaults.
void GetRendererSettings(BaseContainer& target, const HostDocument* document);

// The output target over the host render's main bitmap and multipass buffers.
class RendererAOVOutput final : public AOVOutput {
public:
    explicit RendererAOVOutput(ProfileNode* profileNode = nullptr) : AOVOutput(profileNode) {}

    void SetHostRender(HostRender* render) { m_render = render; }
    HostRender* GetHostRender() const { return m_render; }
    // The server of a network frame has no host render: its multipass bitmap holds the layers.
    void SetOutputBitmap(HostBitmap* bitmap) { m_bitmap = bitmap; }
    HostBitmap* GetOutputBitmap() const { return m_bitmap; }

    bool AddLayer(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32 layerIndex,
                  void* error) override;
    bool AddLayerIndexed(const AOVRecord& record, const HostString& name, Int32 hostChannelType, Int32* outIndex,
                         void* error) override;
    bool Allocate(Int32 width, Int32 height, const HostColorTransform* colorTransform, bool withAlpha,
                  bool straightAlpha) override;
    void Reset() override;

private:
    // A host render or bitmap is kept and the name is new; bits gets the layer's bit depth.
    bool CanAddLayer(const AOVRecord& record, const HostString& name, Int32& bits);
    // The layer of the kept bitmap with the channel type and id, made when missing.
    bool AddBitmapLayer(Int32 type, Int32 id, Int32 bits);
    HostBitmap* BitmapLayer(Int32 type, Int32 id) const;

    HostRender* m_render = nullptr;
    HostBitmap* m_bitmap = nullptr;
};

class Renderer final : public VideoPostData, public LWProgressReporter, public LWAbortChecker, public RenderAbortWord {
public:
    Renderer();
    ~Renderer() override;

    // --- host callbacks ---
    bool Init(BaseVideoPost* node) override;
    bool Read(BaseVideoPost* node, HostDataStream& stream, Int32 level) override;
    bool Write(const BaseVideoPost* node, HostDataStream& stream) const override;
    bool CopyTo(VideoPostData& dest, const BaseVideoPost* node, BaseVideoPost* destNode) const override;
    bool Message(BaseVideoPost* node, Int32 id, void* data) override;
    // The settings page (RenderVideoPostPage.cpp).
    bool GetDescription(BaseVideoPost* node, ParameterDescription& description, Int32& flags) override;
    bool GetParameter(BaseVideoPost* node, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetParameter(BaseVideoPost* node, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(BaseVideoPost* node, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override;
    void AllocateBuffers(BaseVideoPost* node, HostRender* render, HostDocument* document) override;
    Int32 GetRenderInfo(BaseVideoPost*) override { return 0x4000; }
    Int32 Execute(BaseVideoPost* node, VideoPostCall* call) override;
    bool RenderEngineCheck(const BaseVideoPost* node, Int32 featureId) const override;
    // The server of a network render: the messages of its nodes (RendererNetwork.cpp).
    bool RegisterNetworkNode(BaseVideoPost* node, const HostString& sender, const HostNetMessage* message,
                             HostNetMessage** answer) override;
    // The server of a network render: the frame's output before the nodes render, and its
    // post-processing, files and release once it is assembled (RendererMultipass.cpp).
    bool AllocateMultipassBuffers(BaseVideoPost* node, HostDocument* document, HostNetRenderJob* job, Int32 count,
                                  HostRenderJob* renderJob, HostBitmap* bitmap) override;
    void PostProcess(BaseVideoPost* node, HostDocument* document, HostNetRenderJob* job, HostBitmap* bitmap) override;

    // LWProgressReporter
    void ReportProgress(const char* text, float percentage) override;
    // LWAbortChecker
    bool IsAborted() override;
    // RenderAbortWord
    void SetAbortWord() override { aborted.store(true); }

    // --- final-frame execution ---
    Int32 BeginSequenceCall(const VideoPostCall& call);
    Int32 RenderFrameCall(const VideoPostCall& call);
    Int32 EndSequenceCall(const VideoPostCall& call);
    void CheckHostBreak();
    // A stop of the sequence's lock was asked for (or came while the lock was given up).
    bool StopRequested() const;
    void ClearRenderStatus();

    bool BeginSequence(const BaseContainer& settings, HostDocument* document, HostBitmap* bitmap, HostRender* render,
                       const GammaResult& gamma, Int32 frameKind, const SceneScale& scale, const RenderSize& size);
    bool SetupSequenceOutput(HostBitmap* bitmap, HostDocument* document, const BaseContainer& settings,
                             const GammaResult& gamma, bool alpha, Int32 frameKind, const RenderSize& size);
    void AllocateFrameAOVChannels(bool setCounts);
    void ConfigureFrameAOVs(FrameInfo& frame, const RenderSize& size, bool hasNetworkContext,
                            const BaseContainer& settings);
    void ReleaseAOVChannels();
    void ReleaseSequenceOutput();

    // The effective renderer settings: the video post's own, or the render's override 1036219.
    BaseContainer EffectiveSettings(HostRender* render) const;
    static RenderSize MakeRenderSize(const HostBitmap* bitmap, const HostRenderSettings* renderSettings,
                                     const Int32* regionCorners);

    // --- network frame (node) ---
    // The frame in tiles the server hands out, each sent back once rendered: 0, 1 (refused,
    // failed, or a malformed answer) or 6 (a break).
    Int32 RenderNetworkFrame(const VideoPostCall& call, FrameInfo& frame, const BaseContainer& settings);
    void SendTileResult(HostNetRenderContext* network, const NetworkTileAnswer& box, const LWCamera& camera);

    // --- network frame (server) ---
    // What a tile result of this frame holds: every sink with its denoise and Beauty post-effect
    // buffers, and the alpha of the output.
    TileResultLayout NetworkLayout(bool alpha) const;
    // Writes a checked tile result into the output target; called under the target's lock.
    void ApplyTileResult(const TileResultView& result);

    HostNetRenderJob* networkJob = nullptr;
    HostBitmap* networkBitmap = nullptr; // the server's multipass bitmap of the frame
    NetworkTileGrid tileGrid;
    NetworkNodeTable networkNodes;
    Int32 cameraInfoFlag = 0;
    CameraInfo cameraInfo{};
    BaseContainer networkRenderData; // the network job's render data
    BaseContainer settingsCopy;      // the video post's settings of the network frame
    RenderSize networkSize;
    double renderStartMs = 0.0;
    std::vector<DeferredImageSave> deferredSaves;
    // Back to no network frame: no job, no bitmap, no files, no tiles.
    void ForgetNetworkFrame();

    // --- state ---
    BaseVideoPost* node = nullptr;  // the host element (settings container)
    BaseContainer ownSettings;      // used while no element is given
    const BaseContainer& Settings() const;
    BaseContainer& Settings();

    std::atomic<bool> aborted{false};
    RendererJob job;
    std::atomic<HostThreadHandle*> callerThread{nullptr};
    bool editorRender = false;
    bool previewRender = false;
    Int32 lockKind = RENDERCONTEXT_RENDER;
    HostBitmap* outputBitmap = nullptr;
    HostColorTransform* colorConversion = nullptr;
    unsigned char* lineBuffer = nullptr;
    std::atomic<HostRenderJob*> renderJob{nullptr};
    RenderContext context;
    ProfileNodeTable profile;
    std::vector<AOVBlockSink*> sinks;
    AOVBlockSink* mainSink = nullptr;
    RendererAOVOutput output;
    HostRender* hostRender = nullptr;
    std::vector<DirectAOVOutput*> directOutputs;
    AOVChannelState channelState;
    Int32 lineBufferSize = 0;
    bool channelsConfigured = false;
    bool outputLinear = false;
    bool preferenceFlag = false;
    bool locked = false;
    // The host's break came while a higher client held the renderer: the lock is given up.
    bool stoppedWhileSuspended = false;
    std::atomic<bool> renderThreadActive{false};
    // How often the frame loop checks the host's break while the core renders; the render's end
    // wakes it at once.
    Int32 breakPollMs = kFrameLoopBreakPollMs;
    RendererRenderThread holder;
    float gamma[3] = {1.0f, 1.0f, 1.0f};
    Int32 denoiseEngine = 0;
    std::atomic<bool> renderViewFrame{false};
    bool renderViewOutput = false;
    AOVRecord defaultAOV;
    HostColorProfile standardProfile;
    bool hasStandardProfile = false;
    HostColorProfile outputProfileCopy;
    bool hasOutputProfileCopy = false;
    Int32 creationCoreVersion = 0;
    Int32 savedCoreVersion = 0;
    Int32 reserved[2] = {0, 0};
};

// The Execute callback: the host's result code of one call.
Int32 RendererExecute(Renderer& renderer, BaseVideoPost* node, const VideoPostCall* call);

bool RegisterRendererVideoPost();

// Every light object "Olwlight" from the object (and, with siblings, the objects after it) down
// its tree is marked changed and gets the host's update message.
void RefreshLightObjects(HostElement* object, bool siblings);
