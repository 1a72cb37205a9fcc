// The places where a document names a file: the walk over an element's file parameters, the
// asset references the Asset Manager lists, and the small path helpers the asset code shares.
#pragma once
#include <kx/host.h>
#include <kx/nodes.h>

#include <map>
#include <set>
#include <vector>

class AssetItem;
class LWFile;

// How an asset's path is stored.
enum AssetKind : Int32 {
    ASSETKIND_NONE = 0,
    ASSETKIND_LWFILE = 1,   // an LWFile parameter
    ASSETKIND_BITMAP = 2,   // parameter 1000 of a host bitmap shader
    ASSETKIND_FILENAME = 3, // a file-name parameter
    ASSETKIND_NODEPORT = 4, // the file port bundle of a node material
};

// Where a reference was found; handed to the host as the mode its element is shown in.
enum AssetSource : Int32 {
    ASSETSOURCE_NODEPORT = 0,
    ASSETSOURCE_OBJECT = 1,
    ASSETSOURCE_TAG = 2,
    ASSETSOURCE_SHADERTREE = 3,
    ASSETSOURCE_LINKED = 4,
    ASSETSOURCE_VIDEOPOST = 13,
    ASSETSOURCE_GRAPHNODE = 1038654,
};

struct AssetReference {
    HostElement* element = nullptr; // null for a node-material port
    HostElement* owner = nullptr;
    Int32 parameterId = -1;
    Int32 kind = ASSETKIND_NONE;
    Int32 revealMode = ASSETSOURCE_OBJECT;
    zentor::GraphNode node; // the node of a node-material port
    zentor::Id portId;      // its input port for the parameter
};

// Walks the file-bearing parameters of an element in its description's order.
class FileParameterVisitor {
public:
    virtual ~FileParameterVisitor() = default;
    // False when the element's description cannot be had. Parameters that are hidden (or in a
    // hidden group), disabled, or fed by a connection on a shader node are left out. A link to an
    // Xlwshader is followed into the sub-shader's own parameters.
    virtual bool VisitFileParameters(HostElement* element, HostDocument* document);
    // file is a copy of the parameter's value; a visitor that changes it writes it back itself.
    virtual void OnFile(LWFile* file, HostElement* element, const DescriptionId& id) = 0;
    virtual void OnBitmapShader(HostShader* shader, HostElement* element, const DescriptionId& id) = 0;
    virtual void OnFileName(const HostPath& path, HostElement* element, const DescriptionId& id) = 0;

private:
    bool Walk(HostElement* element, HostDocument* document);
    // The Xlwshaders being walked: a document whose sub-shaders link each other must not loop.
    std::vector<HostElement*> m_walking;
};

// Parameters left out while their file is empty, by element type.
using EmptySkipTable = std::map<Int32, std::set<Int32>>;

class AssetCollector final : public FileParameterVisitor {
public:
    AssetCollector(const std::set<Int32>* skip, std::vector<AssetReference>* out, HostElement* owner, Int32 revealMode)
        : m_skip(skip), m_out(out), m_owner(owner), m_revealMode(revealMode)
    {
    }
    void OnFile(LWFile* file, HostElement* element, const DescriptionId& id) override;
    void OnBitmapShader(HostShader* shader, HostElement* element, const DescriptionId& id) override;
    void OnFileName(const HostPath& path, HostElement* element, const DescriptionId& id) override;

private:
    void Add(const HostString& path, HostElement* element, const DescriptionId& id, Int32 kind);

    const std::set<Int32>* m_skip;
    std::vector<AssetReference>* m_out;
    HostElement* m_owner;
    Int32 m_revealMode;
};

void CollectSceneAssets(HostDocument* document, std::vector<AssetReference>& out, const EmptySkipTable& skip);
bool CollectElementAssets(HostElement* element, HostElement* owner, HostDocument* document,
                          std::vector<AssetReference>& out, Int32 revealMode, const EmptySkipTable& skip);
void CollectNodeMaterialAssets(HostMaterial* material, std::vector<AssetReference>& out);

// "<UDIM>" by "1001", then "<UVTILE>" by "_u1_v1" (letters in any case).
HostString ReplaceTileTokensWithFirstTile(const HostString& path);
// The tokens in their upper-case spelling only.
bool HasTileToken(const HostString& path);
// The suffix without its dot, in lower case.
bool IsImageFileSuffix(const HostString& suffix);
// Image suffixes and "ies": what the texture processor converts.
bool IsConvertibleFileSuffix(const HostString& suffix);

// Per-asset options of the texture conversion; -1 (false) when the item has none.
Int32 ReadDomeTextureOption(const AssetItem* item);
Int32 ReadSpriteTextureOption(const AssetItem* item);
void ReadSamplerTiling(const AssetItem* item, bool& u, bool& v);
