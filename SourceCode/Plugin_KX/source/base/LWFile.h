// The plug-in's file-parameter value: a path with the settings that make it an image sequence,
// the image layer to use and the file's colour space; its custom data type, its files and assets.
#pragma once
#include <kx/customdata.h>
#include <kx/files.h>

#include <vector>

class TexturePathResolver;
struct MaterialTranslationContext;
namespace zentor {
class GraphNode;
class Id;
} // namespace zentor

constexpr Int32 LWFILE_DATATYPE = 1036765;
constexpr Int32 LWFILE_GUI = 1036766;
constexpr Int32 LWFILE_DISKLEVEL = 5;

// Sub-parameter ids of an LWFile parameter; 2 is the description's sequence group.
enum : Int32 {
    LWFILE_SEQUENCE_GROUP = 2,
    LWFILE_PATH = 1000,
    LWFILE_ANIMATION,
    LWFILE_TIMING,
    LWFILE_FRAMESTART,
    LWFILE_FRAMEEND,
    LWFILE_FRAMERATE,
    LWFILE_RANGESTART,
    LWFILE_RANGEEND,
    LWFILE_STARTOFFSET,
    LWFILE_LOOPS,
    LWFILE_LAYERSET,
    LWFILE_COLORSPACE,
};

class LWFile final : public CustomDataValue {
public:
    Int32 GetDataType() const override { return LWFILE_DATATYPE; }
    bool Equals(const CustomDataValue& other) const override;

    void Reset();
    static Int32 Compare(const LWFile& a, const LWFile& b);
    void SetAnimation(Int32 mode) { animation = mode; }
    void SetTiming(Int32 mode) { timing = mode; }
    void SetStartOffset(Int32 frames) { startoffset = frames; }
    // The chosen image layer (empty: the image's default composite).
    void SetLayerSet(const HostString& layers) { layerset = layers; }
    bool IsAnimated() const { return animation != 0; }

    // Always at the current disk level; read field group by field group up to the stored level.
    bool Write(HostDataStream& stream) const;
    bool Read(HostDataStream& stream, Int32 level);

    // The file of the frame at the document's time (an empty path outside the sequence).
    bool ResolveFile(HostPath& out, const HostDocument* document) const;
    bool ResolveFileAtTime(HostPath& out, const HostTime& time, Int32 documentFps) const;
    // Finds the run of frame files around path on disk.
    bool DetectFrames(HostDocument* document, void* hostContext, bool searchTextureFolders);
    void AssignPath(const HostPath& file, bool copyOption, HostDocument* document);
    bool FromBitmapShader(const HostShader* shader);
    // Lets the user pick an image file for the path; false when cancelled.
    bool ChooseFile(HostDocument* document);
    // The path and layer of the texture baked from the shader linked at the material's parameter;
    // false (the file unchanged) without such a link in the frame's document or a baked file.
    bool BakeFromChannel(Int32 parameterId, const HostMaterial* material, bool environmentBake,
                         MaterialTranslationContext& context);
    void ListFiles(std::vector<HostPath>& out, TexturePathResolver& resolver) const;
    void CollectAssets(const AssetRequest& request) const;
    bool RenameAsset(RenameRequest& request, HostElement* element);
    bool ApplyPathMap(const PathMap* map);
    // What a render sees of a node's file port bundle (nodes/NFileBundle): each member read from
    // the port that feeds it, over the fields as they are (the layer only when asked). False at
    // the first member that cannot be read; the fields before it keep their new values.
    bool ReadFromPortBundle(const zentor::GraphNode& node, const zentor::Id& bundlePortId, bool readLayerSet);

    HostString path;
    Int32 animation = 0;
    Int32 timing = 0;
    Int32 framestart = 0;
    Int32 frameend = 0;
    Int32 framerate = 30;
    HostTime rangestart{0, 1};
    HostTime rangeend{0, 1};
    Int32 startoffset = 0;
    Int32 loops = 0;
    HostString layerset;
    HostString colorspace;
};

// The LWFile of an element's parameter (the defaults when it holds none); the element is not changed.
LWFile GetLWFileParameter(const HostElement* element, const DescriptionId& id);
// The file the LWFile at the container's id names at the document's time, resolved through the
// texture search (the first tile's path kept), and the time it stands for: the document's for an
// image sequence, else 0. Both empty and 0 without an LWFile or when no file exists there.
void ResolveFileParameter(const BaseContainer* data, Int32 id, HostDocument* document, HostPath& path, HostTime& time);
bool SetLWFileParameter(HostElement* element, const DescriptionId& id, const LWFile& file);
// Turns a plain path entry of the container into an LWFile.
bool UpgradeFileParamToLWFile(BaseContainer& container, Int32 id);

class LWFileClass final : public CustomDataTypeClass {
public:
    Int32 GetId() const override { return LWFILE_DATATYPE; }
    CustomDataValue* AllocData() override;
    void FreeData(CustomDataValue* data) override;
    bool CopyData(const CustomDataValue* source, CustomDataValue* destination) override;
    Int32 Compare(const CustomDataValue* a, const CustomDataValue* b) override;
    bool WriteData(const CustomDataValue* data, HostDataStream& stream) override;
    bool ReadData(CustomDataValue* data, HostDataStream& stream, Int32 level) override;
    const char* GetResourceSymbol() const override { return "LWFILE"; }
    void GetDefaultProperties(BaseContainer& settings) const override;
    std::vector<Int32> GetConversionsFrom() const override;
    Int32 ConvertFromData(const GraphValueArray& source, Int32 index, CustomDataValue* destination) override;
    std::vector<Int32> GetConversionsTo() const override;
    Int32 ConvertToData(const CustomDataValue* source, GraphValueArray& destination, Int32 index) override;
    bool GetParameter(const CustomDataValue* data, const DescriptionId& id, HostVariant& value, Int32& flags) override;
    bool SetParameter(CustomDataValue* data, const DescriptionId& id, const HostVariant& value, Int32& flags) override;
    bool GetEnabling(const CustomDataValue* data, const DescriptionId& id) override;
};
