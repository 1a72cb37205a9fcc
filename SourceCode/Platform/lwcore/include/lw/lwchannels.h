// Render channels, block sinks, the file and Cryptomatte block sinks, and the denoisers.
#pragma once
#include "lw/lwaov.h"
#include "lw/lwtypes.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <utility>
#include <vector>

class LWRenderChannel;
class LWCamera;
class LWShaderNode;

// Block-sink attachment index of a sink that receives the channel itself.
constexpr uint32_t LW_BLOCKSINK_OWN = 512;

struct LWTileIndex {
    int32_t u = 0, v = 0;
};

// A receiver of rendered pixel blocks. The renderer calls it on its worker threads, several
// blocks at once: implementations guard their own state.
class LWBlockSink {
public:
    LWBlockSink();
    virtual ~LWBlockSink();
    virtual const char* GetClassIdentifier() const = 0;
    virtual bool IsValid() const = 0;
    virtual bool IsFileBlockSink() const { return false; }
    virtual bool IsDeep() const { return false; }
    virtual bool NeedsSamples() const { return false; }
    virtual bool NeedsDeepSamples() const { return false; }
    // Before the renderer starts a block of the image.
    virtual void NotifyWillRenderBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height);
    virtual bool PreRender(uint32_t width, uint32_t height);
    virtual bool PostRender();
    virtual const LWArray<LWString>& GetMetadataArray() const;
    virtual void SetMetadataArray(const LWArray<LWString>& keyValuePairs);
    virtual LWString GetMetadata(const char* key) const;
    virtual void SetMetadata(const char* key, const char* value);
    // A sink that receives this sink's blocks as they arrive, at the given channel index.
    virtual void SetPreviewPassthroughBlockSink(LWBlockSink* sink, uint32_t channelIndex);
    virtual void OutputSamples(uint32_t x, uint32_t y, uint32_t count, const float* samples);
    virtual void OutputDeepSamples(uint32_t x, uint32_t y, uint32_t count, const float* samples);
    // channelIndex: the index the sink was attached at; rowLength: the source stride in pixels;
    // pixels may be null (a block of zeros).
    virtual void OutputBlock(uint32_t channelIndex, uint32_t subBuffer, uint32_t x, uint32_t y, uint32_t width,
                             uint32_t height, uint32_t rowLength, const char* dataType, const char* bitDepth,
                             bool flag, const float* pixels) = 0;
    virtual void OutputDeepBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height, const float* samples);
    virtual bool SaveToStream(LWArray<uint8_t>& stream) const;
    virtual bool LoadFromStream(const LWArray<uint8_t>& stream);
    virtual LWString GetFilename() const;
    virtual void SetFilename(const LWString& path);
    virtual uint32_t GetWidth() const;
    virtual uint32_t GetHeight() const;
    virtual bool ChangeWidthHeight(uint32_t width, uint32_t height);
    virtual bool LayerParticipatesInAutoCrop(uint32_t layer) const;
    virtual void Dilate(uint32_t pixels);
    virtual LWRenderChannel* GetParentRenderChannel() const;
    virtual void _SetParentRenderChannel(LWRenderChannel* channel);
    virtual bool Save(const LWCamera* camera);
    virtual bool SaveTiled(const LWCamera* camera, int32_t tileMode, int32_t uTiles, int32_t vTiles,
                           const LWArray<LWTileIndex>& tiles);

protected:
    LWString m_filename;
    uint32_t m_width = 0;
    uint32_t m_height = 0;

private:
    LWArray<LWString> m_metadata;
    LWRenderChannel* m_parent = nullptr;
};

enum class LWRenderChannelKind : int32_t {
    Main = 0,
    World = 1,
    Depth = 2,
    MotionVector = 3,
    PuzzleMatte = 4,
    ObjectID = 5,
    MaterialAOV = 6,
    RVMeshID = 7,
    RVMaterialID = 8,
};

// One render channel of the renderer: its configuration, the block sinks attached to it, and the
// block path that the renderer's worker threads push finished blocks through.
class LWRenderChannel {
public:
    explicit LWRenderChannel(LWRenderChannelKind kind, uint32_t index) : m_kind(kind), m_index(index) {}
    virtual ~LWRenderChannel();
    LWRenderChannelKind GetKind() const { return m_kind; }
    uint32_t GetIndex() const { return m_index; }
    // "RGBA", "RGB", "POINT" or "SCALAR".
    virtual const char* GetDataType() const = 0;

    // A sink is attached once; it receives the channel's blocks with the index as channel index.
    bool AttachBlockSink(LWBlockSink* sink, uint32_t index);
    bool DetachBlockSink(LWBlockSink* sink);
    void DetachAllBlockSinks();
    uint32_t GetNumBlockSinks() const;
    // The sink attached i-th; null out of range.
    LWBlockSink* GetBlockSink(uint32_t i) const;
    void SetEnabled(bool on);
    bool IsEnabled() const;
    void SetDenoised(bool on);
    bool IsDenoised() const;
    // The halves a denoiser compares: with n sub-buffers (at most 2) every block is followed by
    // blocks of sub-buffers 1 to n, sub-buffer k the mean of the pixel's camera samples whose
    // index is k - 1 modulo 2 (0 even, 1 odd).
    void SetDenoiseSubBuffers(uint32_t count);
    uint32_t GetDenoiseSubBuffers() const;

    // Renderer side, on any worker thread: hands a finished block (four floats a pixel for RGBA,
    // three for RGB and POINT, one for SCALAR; rowLength pixels a row) to every attached sink of
    // an enabled channel, and announces a block before it is rendered.
    void OutputBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rowLength, const float* pixels,
                     bool flag = false);
    // A block of sub-buffer sub (1 to GetDenoiseSubBuffers()).
    void OutputSubBlock(uint32_t sub, uint32_t x, uint32_t y, uint32_t width, uint32_t height, uint32_t rowLength,
                        const float* pixels);
    void NotifyWillRenderBlock(uint32_t x, uint32_t y, uint32_t width, uint32_t height);

private:
    LWRenderChannelKind m_kind;
    uint32_t m_index;
    // Blocks are delivered under the shared lock, so worker threads reach the sinks side by side.
    mutable std::shared_mutex m_mutex;
    std::vector<std::pair<LWBlockSink*, uint32_t>> m_sinks;
    std::atomic<bool> m_enabled{false};
    std::atomic<bool> m_denoised{false};
    std::atomic<uint32_t> m_subBuffers{0};
};

class LWRenderChannelMain final : public LWRenderChannel {
public:
    LWRenderChannelMain() : LWRenderChannel(LWRenderChannelKind::Main, 0) {}
    const char* GetDataType() const override { return "RGBA"; }
};

// Filter names: "FULL", "MINDEPTH", "MAXDEPTH", "CENTERSAMPLE".
class LWRenderChannelWorld final : public LWRenderChannel {
public:
    explicit LWRenderChannelWorld(uint32_t index) : LWRenderChannel(LWRenderChannelKind::World, index) {}
    const char* GetDataType() const override { return "POINT"; }
    // False for an unknown filter name.
    bool Configure(const char* filter, float scaleX, float scaleY, float scaleZ, bool environmentToBlack);
    LWString filter = "FULL";
    LWVector3 scale{1, 1, 1};
    bool environmentToBlack = true;
};

// Depth modes: "Z", "ZNORMALIZED", "ZNORMALIZEDINVERTED". Depth is measured along the camera's
// forward axis; the normalised modes map the range (rangeMin to rangeMax, or with autoRange the
// depth the traced geometry spans within the clipping range) to 0..1, inverted 1..0.
class LWRenderChannelDepth final : public LWRenderChannel {
public:
    explicit LWRenderChannelDepth(uint32_t index) : LWRenderChannel(LWRenderChannelKind::Depth, index) {}
    const char* GetDataType() const override { return "SCALAR"; }
    bool Configure(const char* filter, const char* mode, bool autoRange, float rangeMin, float rangeMax,
                   bool environmentToBlack);
    LWString filter = "FULL";
    LWString mode = "Z";
    bool autoRange = true;
    float rangeMin = 0.0f;
    float rangeMax = 10000.0f;
    bool environmentToBlack = true;
    // Set on a depth channel of one's own (LW_RenderChannel_Depth_New); empty for the renderer's.
    LWString name;
    const char* GetName() const { return name.c_str(); }
};

class LWRenderChannelMotionVector final : public LWRenderChannel {
public:
    LWRenderChannelMotionVector() : LWRenderChannel(LWRenderChannelKind::MotionVector, 0) {}
    const char* GetDataType() const override { return "RGBA"; }
    void Configure(bool flagC, bool flagA, bool flagB, float samples, float rangeA, float rangeB);
    bool flags[3] = {true, false, false};
    float values[3] = {8.0f, 0.0f, 1.0f};
};

// Sources: "MATERIALID", "OBJECTID".
class LWRenderChannelPuzzleMatte final : public LWRenderChannel {
public:
    explicit LWRenderChannelPuzzleMatte(uint32_t index) : LWRenderChannel(LWRenderChannelKind::PuzzleMatte, index) {}
    const char* GetDataType() const override { return "RGBA"; }
    bool Configure(const char* source, int32_t idR, int32_t idG, int32_t idB, bool flag);
    LWString source = "MATERIALID";
    int32_t ids[3] = {0, 0, 0};
    bool flag = false;
};

// The object id of the mesh a pixel shows, times the scale.
class LWRenderChannelObjectID final : public LWRenderChannel {
public:
    LWRenderChannelObjectID() : LWRenderChannel(LWRenderChannelKind::ObjectID, 0) {}
    const char* GetDataType() const override { return "SCALAR"; }
    void SetScale(float s) { scale = s; }
    float scale = 1.0f;
};

// Pick channels: per pixel the object id of the hit mesh, or the position of the hit material's
// name among LW_Material_GetNames; 0 where nothing is hit.
class LWRenderChannelRVMeshID final : public LWRenderChannel {
public:
    LWRenderChannelRVMeshID() : LWRenderChannel(LWRenderChannelKind::RVMeshID, 0) {}
    const char* GetDataType() const override { return "SCALAR"; }
    LWString name;
    const char* GetName() const { return name.c_str(); }
};
class LWRenderChannelRVMaterialID final : public LWRenderChannel {
public:
    LWRenderChannelRVMaterialID() : LWRenderChannel(LWRenderChannelKind::RVMaterialID, 0) {}
    const char* GetDataType() const override { return "SCALAR"; }
    LWString name;
    const char* GetName() const { return name.c_str(); }
};

// Secondary-ray visibility names: "ALL", "PRIMARY", "SECONDARY" and the like, any non-empty name.
class LWRenderChannelMaterialAOV final : public LWRenderChannel {
public:
    explicit LWRenderChannelMaterialAOV(uint32_t index) : LWRenderChannel(LWRenderChannelKind::MaterialAOV, index) {}
    // The data type of the configured AOV ("RGBA" before configuration).
    const char* GetDataType() const override { return dataType.c_str(); }
    // False for a material-AOV name the core does not produce.
    bool Configure(const char* aovName, const char* displayName, bool option, int32_t reservedA, int32_t reservedB,
                   const char* visibility, bool environmentToBlack, const char* lightGroup);
    LWString aovName;
    LWString displayName;
    LWString dataType = "RGBA";
    bool option = false;
    LWString visibility;
    bool environmentToBlack = true;
    LWString lightGroup;
    // The material a Custom AOV renders with (null: none), and its material id.
    void SetCustomMaterial(LWShaderNode* shader, int32_t materialId)
    {
        customShader = shader;
        customMaterialId = materialId;
    }
    LWShaderNode* customShader = nullptr;
    int32_t customMaterialId = 0;
};

// The renderer's channels. World 1, Depth 2 and the counts set below; null beyond them.
LWRenderChannelMain* LW_RenderChannel_GetMain();
LWRenderChannelWorld* LW_RenderChannel_GetWorld(uint32_t index);
LWRenderChannelDepth* LW_RenderChannel_GetDepth(uint32_t index);
LWRenderChannelMotionVector* LW_RenderChannel_GetMotionVector();
LWRenderChannelObjectID* LW_RenderChannel_GetObjectID();
LWRenderChannelPuzzleMatte* LW_RenderChannel_GetPuzzleMatte(uint32_t index);
LWRenderChannelMaterialAOV* LW_RenderChannel_GetMaterialAOV(uint32_t index);
uint32_t LW_RenderChannel_GetNumWorlds();
uint32_t LW_RenderChannel_GetNumDepths();
uint32_t LW_RenderChannel_GetNumPuzzleMattes();
uint32_t LW_RenderChannel_GetNumMaterialAOVs();
// Up to 64 each; existing channels below the count are kept.
void LW_RenderChannel_SetNumPuzzleMattes(uint32_t count);
void LW_RenderChannel_SetNumMaterialAOVs(uint32_t count);
// Every channel back to its defaults: no sinks attached, switched off, not denoised, its
// configuration reset. The channel objects stay, so pointers to them remain valid.
void LW_RenderChannel_ResetAll();

// A depth channel of the caller's, named; installed in place of the renderer's depth channel at
// an index by LW_RenderChannel_SetDepth until it is deleted or another is installed there (null:
// the renderer's own again). Deleting it uninstalls it.
LWRenderChannelDepth* LW_RenderChannel_Depth_New(const char* name);
void LW_RenderChannel_Depth_Delete(LWRenderChannelDepth* channel);
bool LW_RenderChannel_SetDepth(uint32_t index, LWRenderChannelDepth* channel);
// The pick channels: the renderer takes the channel handed to it and deletes the one it replaces
// (handing the installed one again changes nothing).
LWRenderChannelRVMeshID* LW_RenderChannel_RVMeshID_New(const char* name);
LWRenderChannelRVMaterialID* LW_RenderChannel_RVMaterialID_New(const char* name);
void LW_RenderChannel_SetRVMeshID(LWRenderChannelRVMeshID* channel);
void LW_RenderChannel_SetRVMaterialID(LWRenderChannelRVMaterialID* channel);
LWRenderChannelRVMeshID* LW_RenderChannel_GetRVMeshID();
LWRenderChannelRVMaterialID* LW_RenderChannel_GetRVMaterialID();

// The file block sink: one image file of one or more layers. Parallel arrays, one entry per layer:
// stored with gamma 2.2, the data type of the blocks it receives ("RGBA", "RGB", "POINT",
// "SCALAR"), the data type written, the bit depth written ("INTEGER8", "INTEGER16", "INTEGER32",
// "FLOAT16", "FLOAT32") and its channel names. The extension of the path chooses the format
// ("exr", "tif", "png", "tga", "jpg"); an EXR file of several layers is written multi-part, one part a
// layer named by the prefix of its channel names ("Diffuse" of "Diffuse.R"). Null when the
// arguments do not describe a file the core can write.
class LWBlockSinkFile final : public LWBlockSink {
public:
    struct Layer;
    LWBlockSinkFile(const LWString& path, uint32_t width, uint32_t height, const LWBlockSinkFileFormatInfo& info,
                    std::vector<Layer> layers);
    ~LWBlockSinkFile() override;
    const char* GetClassIdentifier() const override { return "LWBlockSinkFile"; }
    bool IsValid() const override { return true; }
    bool IsFileBlockSink() const override { return true; }
    void OutputBlock(uint32_t channelIndex, uint32_t subBuffer, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t rowLength, const char* dataType, const char* bitDepth, bool flag,
                     const float* pixels) override;
    bool Save(const LWCamera* camera) override;
    bool SaveTiled(const LWCamera* camera, int32_t tileMode, int32_t uTiles, int32_t vTiles,
                   const LWArray<LWTileIndex>& tiles) override;
    uint32_t GetLayerCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
LWBlockSinkFile* LW_BlockSinkFile_New(const LWString& path, uint32_t width, uint32_t height,
                                      const LWBlockSinkFileFormatInfo& formatInfo, bool withMetadata, bool deep,
                                      const LWArray<bool>& gamma22, const LWArray<LWString>& sourceDataTypes,
                                      const LWArray<LWString>& fileDataTypes, const LWArray<LWString>& bitDepths,
                                      const LWArray<LWArray<LWString>>& channelNames, bool autoCrop, uint32_t reserved);
void LW_BlockSinkFile_Delete(LWBlockSinkFile* sink);

// The Cryptomatte file sink: level/2 rank layers of (id, coverage, id, coverage) per pixel, received
// on channel indices 0 to level/2 - 1, written as "<type name>00" ... with the Cryptomatte metadata.
// Types: 0 "CryptoObject", 1 "CryptoMaterial", 2 "CryptoAsset", 3 "CryptoAttribute".
class LWBlockSinkCryptomatte final : public LWBlockSink {
public:
    LWBlockSinkCryptomatte(const LWString& path, uint32_t width, uint32_t height, int32_t level, int32_t type,
                           const LWBlockSinkFileFormatInfo& info);
    ~LWBlockSinkCryptomatte() override;
    const char* GetClassIdentifier() const override { return "LWBlockSinkCryptomatte"; }
    bool IsValid() const override { return true; }
    bool IsFileBlockSink() const override { return true; }
    void SetPreviewPassthroughBlockSink(LWBlockSink* sink, uint32_t channelIndex) override;
    void OutputBlock(uint32_t channelIndex, uint32_t subBuffer, uint32_t x, uint32_t y, uint32_t width,
                     uint32_t height, uint32_t rowLength, const char* dataType, const char* bitDepth, bool flag,
                     const float* pixels) override;
    bool Save(const LWCamera* camera) override;
    // The manifest: names and their hashes (8 hexadecimal digits), filled per frame before Save.
    LWArray<LWString> names;
    LWArray<LWString> hashes;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
LWBlockSinkCryptomatte* LW_BlockSinkCryptomatte_New(const LWString& path, uint32_t width, uint32_t height,
                                                    int32_t level, const LWArray<LWString>& names,
                                                    const LWArray<LWString>& hashes, int32_t type,
                                                    const LWBlockSinkFileFormatInfo& formatInfo, bool autoCrop);
void LW_BlockSinkCryptomatte_Delete(LWBlockSinkCryptomatte* sink);
// The manifest hash of a Cryptomatte name: 8 hexadecimal digits of its 32-bit id as a float.
LWString LW_Cryptomatte_NameHash(const char* name);

// Denoisers over four-float images of width x height: one edge-avoiding a-trous filter guided by
// the features given (any may be null); the Altus forms also weigh world positions and take the
// noise from their two halves of the samples. output may be the input itself.
void LW_Denoise_OptiX(uint32_t width, uint32_t height, LWVector4* output, const LWVector4* input,
                      const LWVector4* albedo, const LWVector4* normal);
void LW_Denoise_Altus_DualPass(uint32_t width, uint32_t height, LWVector4* output, const LWVector4* main0,
                               const LWVector4* main1, const LWVector4* diffuse0, const LWVector4* diffuse1,
                               const LWVector4* world0, const LWVector4* world1, const LWVector4* normals0,
                               const LWVector4* normals1, float kc1, float kc2, float kc4, float kf, bool flag);
void LW_Denoise_Altus_SinglePass(uint32_t width, uint32_t height, LWVector4* output, const LWVector4* main0,
                                 const LWVector4* main1, const LWVector4* main2, const LWVector4* diffuse0,
                                 const LWVector4* diffuse1, const LWVector4* diffuse2, const LWVector4* world0,
                                 const LWVector4* world1, const LWVector4* world2, const LWVector4* normals0,
                                 const LWVector4* normals1, const LWVector4* normals2, float kc1, float kc2,
                                 float kc4, float kf, bool flag);
