// The plug-in's block sink of one AOV ("LWKX AOV BlockSink"): it owns a copy of the AOV's record,
// configures and attaches the core render channel that produces the AOV, keeps the copies that
// denoising and Beauty post effects need, and routes every rendered block to the render output
// target (host layers) and to the Direct files of the render.
#pragma once
#include "AOVDenoise.h"
#include "AOVRecord.h"
#include "RenderOutput.h"
#include "SceneMaterials.h"
#include "SceneUserData.h"

#include <lw/lwchannels.h>

#include <atomic>
#include <string>
#include <unordered_map>
#include <vector>

class AOVChannelState;
class ColorConverter;
class DirectAOVOutput;
class LWProgressReporter;
class PostEffectState;

using DirectAOVOutputList = std::vector<DirectAOVOutput*>;

// Attachment index of the post-processing pass after the render.
constexpr uint32_t AOV_POSTPASS_CHANNEL = 513;

// One Direct file layer of a sink: the output (index into the render's Direct output list), the
// layer in it, and whether the core channel feeds it itself (else the sink writes it).
struct DirectLink {
    uint32_t output = 0;
    uint32_t layer = 0;
    bool fedByCore = false;
};

// An extra buffer of a denoised AOV or of a denoise input ("_Noisy", "_V0", ...).
struct AOVSubBuffer {
    HostString name;
    RenderViewAOV info;
    bool hidden = false;
    int32_t directLink = -1; // index into the sink's Direct links
};

class AOVBlockSink : public LWBlockSink, public CustomAovTarget {
public:
    AOVBlockSink();
    ~AOVBlockSink() override;
    AOVBlockSink(const AOVBlockSink&) = delete;
    AOVBlockSink& operator=(const AOVBlockSink&) = delete;

    const char* GetClassIdentifier() const override { return "LWKX AOV BlockSink"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height) override;
    void OutputBlock(uint32_t channel, uint32_t sub, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                     uint32_t rowLength, const char* dataType, const char* bitDepth, bool flag,
                     const float* pixels) override;

    // Fetches (allocate) and configures the core channel of the sink's kind and stores the target;
    // false when a channel was asked for and none could be had.
    virtual bool ConfigureChannel(RenderOutput* target, bool allocate);
    // With check, verifies the channel is still the core's channel of its kind and index; always
    // detaches every sink from it, switches it off and forgets channel and target.
    virtual void ReleaseChannel(bool check);
    void CheckChannel(bool check) { ReleaseChannel(check); }

    // Prepares the sink for one render: the shared limit and layer decisions (counted in the
    // state's sinkCounts), sub-buffers, denoise and post-effect buffers. False refuses the AOV.
    bool Setup(const AOVRecord& record, RenderOutput* target, const BaseContainer& settings, AOVChannelState& state,
               uint32_t width, uint32_t height, float sceneScale, const DenoiseParams& denoiseSettings,
               const std::vector<AOVBlockSink*>* sinkList, bool beautyTarget, bool interactive,
               Int32 postEffectsMode);
    // Detaches every sink from the channel and switches it off; channel and target stay.
    void ResetOutput();
    // Attaches the sink and the core file sinks of its Direct links to the channel.
    void AttachToChannel(DirectAOVOutputList* directOutputs);
    // With Multi-Pass on: the sink's buffer info, then every shown sub-buffer's.
    void AppendBufferInfo(std::vector<RenderViewAOV>& list) const;
    void SetDataTypeName(const std::string& name);
    // The Direct Cryptomatte sink of a Cryptomatte AOV with Direct output, else null.
    LWBlockSink* GetDirectFileSink() const;
    // Fills the Cryptomatte manifest from the texts the scene collected for the AOV's attribute
    // (nameMap may be null) and keeps the frame's post-effect state, colour converter and progress
    // reporter.
    void SyncCryptomatteNameLists(const AttributeTextTable* nameMap, PostEffectState* postEffects,
                                  const ColorConverter* colorConverter, LWProgressReporter* progress);
    // After the core render: the denoise or Beauty post-effect pass over the whole image.
    void PostProcess(uint32_t width, uint32_t height);
    void WriteDirectBlock(size_t link, uint32_t channel, uint32_t sub, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height, uint32_t rowLength, const char* dataType, const char* bitDepth, bool flag,
                          const float* pixels);

    // CustomAovTarget
    const AOVRecord* GetAOVRecord() const override { return &record; }
    void SetCustomMaterial(LWShaderNode* shader, int32_t materialId) override;

    // Blocks carry the buffer info so that the output forwards them to the RenderView.
    void SetForwardBufferInfo(bool on) { forwardBufferInfo = on; }
    bool GetForwardBufferInfo() const { return forwardBufferInfo; }

    const AOVRecord& GetRecord() const { return record; }
    AOVRecord& GetRecord() { return record; }
    Int32 GetType() const { return record.type; }
    Int32 GetKind() const { return kind; }
    const HostString& GetName() const { return name; }
    const HostString& GetLayerName() const { return layerName; }
    const std::string& GetDataTypeName() const { return dataTypeName; }
    LWRenderChannel* GetChannel() const { return channel; }
    RenderOutput* GetTarget() const { return target; }
    int32_t GetChannelIndex() const { return channelIndex; }
    bool HasColorBlocks() const { return colorBlocks; }
    int32_t GetHostChannelType() const { return hostChannelType; }
    int32_t GetLayerIndex() const { return layerIndex; }
    const RenderViewAOV& GetBufferInfo() const { return bufferInfo; }
    const DenoiseParams& GetDenoiseSettings() const { return denoiseSettings; }
    bool IsDenoised() const { return denoiseSettings.engine != DENOISE_NONE && record.denoise; }
    int32_t GetLastDataTypeIndex() const { return lastDataTypeIndex; }
    int32_t GetLastBitDepthIndex() const { return lastBitDepthIndex; }
    bool GetLastBlockFlag() const { return lastBlockFlag; }
    PixelBuffer* GetDenoiseBuffer() const { return denoiseBuffer; }
    PixelBuffer* GetBeautyPostBuffer() const { return beautyPostBuffer; }
    // Direct links (output, layer, fed by the core); filled by SetupDirectAOVOutputs.
    std::vector<DirectLink>& DirectLinks() { return directLinks; }
    const std::vector<DirectLink>& DirectLinks() const { return directLinks; }
    std::vector<AOVSubBuffer>& SubBuffers() { return subBuffers; }
    const std::vector<AOVSubBuffer>& SubBuffers() const { return subBuffers; }
    const DenoiseThrottle& GetThrottle() const { return throttle; }

private:
    struct Route {
        const HostString* name = nullptr;
        const RenderViewAOV* info = nullptr;
        bool hidden = false;
        int32_t directLink = -1;
    };
    void WriteRouteDirect(const Route& route, uint32_t channel, uint32_t sub, uint32_t x, uint32_t y,
                          uint32_t width, uint32_t height, uint32_t rowLength, const char* dataType,
                          const char* bitDepth, bool flag, const float* pixels, const char* arrivedType);
    void ZeroTiming();
    void FillCryptomatteNameLists(const AttributeTextTable* nameMap);

    Int32 kind = CHANNEL_NONE;
    AOVRecord record;
    LWRenderChannel* channel = nullptr;
    RenderOutput* target = nullptr;
    std::vector<DirectLink> directLinks;
    HostString name;
    HostString layerName; // the host layer the sink's own blocks go to: name, or a native buffer's name
    std::string dataTypeName;
    int32_t channelIndex = -1;
    bool colorBlocks = false;
    float sceneScale = 1.0f;
    int32_t hostChannelType = -1;
    int32_t layerIndex = -1;
    // Written by whichever worker thread delivered the last block.
    std::atomic<int32_t> lastDataTypeIndex{4};
    std::atomic<int32_t> lastBitDepthIndex{5};
    std::atomic<bool> lastBlockFlag{false};
    RenderViewAOV bufferInfo;
    bool forwardBufferInfo = false;
    DenoiseParams denoiseSettings;
    DenoiseThrottle throttle;
    std::vector<AOVSubBuffer> subBuffers;
    PixelBuffer* denoiseBuffer = nullptr; // the target's pool owns it
    bool denoiseInFlight = false;         // read and written under the target's lock
    bool postEffectsInFlight = false;     // the same
    const std::vector<AOVBlockSink*>* sinkList = nullptr;
    DirectAOVOutputList* directOutputs = nullptr;
    LWProgressReporter* progress = nullptr;
    PixelBuffer* beautyPostBuffer = nullptr; // owned
    PostEffectState* postEffects = nullptr;
    const ColorConverter* colorConverter = nullptr;
};
