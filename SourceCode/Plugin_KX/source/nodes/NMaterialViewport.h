// Node materials in the host's viewport: the material exchange the host creates per node
// material, the export of a material's graph into a viewport material description (the renderer
// port bundle's 42 attributes and "userdata", or the older bundle's eleven), and the node parses
// and port readers that turn the graph's renderer nodes into parsed values on the way.
#pragma once
#include "GraphUtils.h"
#include "base/LWFile.h"
#include "nodes/NNodeSystemObserver.h"

#include <kx/nodes.h>
#include <kx/nodes/materialexchange.h>

#include <cstdint>
#include <map>
#include <memory>

class HostDocument;
class HostMaterial;

// The host configuration value that lifts the parse depth limit while it is true (default).
constexpr const char* kNodegraphRecursionConfig = "g_enableLorvaneNodegraphRecursion";
// Registers it with the host's configuration (module load); false without a host interface.
bool RegisterViewportMaterialConfig();
// The value now; true when the host has no configuration.
bool IsNodegraphRecursionEnabled();


enum ViewportValueKind : int32_t {
    kViewportNone = 0,
    kViewportColor = 1,
    kViewportColorAlpha = 2,
    kViewportTexture = 3,
    kViewportFloat = 4,
    kViewportInteger = 5,
    kViewportIdentifier = 6,
    kViewportNoise = 7,
    kViewportUserData = 8,
};

struct ViewportPortValue {
    ViewportValueKind kind = kViewportNone;
    LWFile textureFile;
    double color[4] = {1, 1, 1, 1};
    double scalar = 0;
    int64_t integer = 0;
    zentor::Id identifier;
    std::shared_ptr<zentor::DataDictionary> parameterDictionary; // shared between copies
    HostString userDataAttributeName;

    static ViewportPortValue Color(double r, double g, double b, double a = 1.0);
    static ViewportPortValue Float(double v);
    static ViewportPortValue Identifier(const zentor::Id& id);
};

// Attribute id to value, ordered by the ids' text.
using ViewportParsedMap = std::map<zentor::Id, ViewportPortValue>;
using ViewportMaterialDescription = zentor::DataDictionary;

struct ViewportParseShared;

// The state of one export; scratch contexts of port reads share the export's parse state.
struct ViewportExportContext {
    int32_t bumpInputType = 0;
    double bumpScale = 0;
    zentor::DataDictionary userData;
    bool useOldApi = false;
    ViewportParsedMap parsedMap;
    ViewportParseShared* shared = nullptr;

    // A node's single value as the base channel, with weight 1 and type "dielectric".
    void SetBaseChannel(const ViewportPortValue& value);
    // Float and integer entries of colour attributes become clamped grey colours.
    void NormalizeColorChannels();
};

ViewportParsedMap::iterator FindViewportPortValue(ViewportParsedMap& map, const zentor::Id& attribute);

// One of the eight weight attributes ("diffuse_weight", ...), which a non-black colour turns fully on.
bool IsViewportWeightAttribute(const zentor::Id& attribute);

// The interned attribute id of the text (same text, same id).
zentor::Id ViewportAttribute(const char* text);

// --- The export ---

zentor::Result<void> ExportViewportMaterial(ViewportMaterialDescription& description, zentor::DataDictionary& textureUrls,
                                            HostMaterial* material, const zentor::GraphNode& start, int64_t stamp,
                                            bool useOldApi);
// The older bundle's eleven attributes from the parsed map, in their order.
zentor::Result<void> WriteOldApiViewportAttributes(ViewportMaterialDescription& description,
                                                   zentor::DataDictionary& textureUrls, ViewportExportContext& context,
                                                   int64_t stamp, HostDocument* document);
zentor::Result<void> ParseHostBuiltinNode(ViewportExportContext& context, const zentor::Id& attribute,
                                          const zentor::GraphNode& node);

// --- The fill (renderer port bundle) ---

zentor::Result<void> FillViewportMaterialParameters(ViewportMaterialDescription& description,
                                                    zentor::DataDictionary& textureUrls, ViewportExportContext& context,
                                                    int64_t stamp, HostDocument* document);
// The setters: (attribute, default, description, texture dictionary, context, stamp, document).
zentor::Result<void> SetViewportColorParameter(const zentor::Id& attribute, const zentor::Color& fallback,
                                               ViewportMaterialDescription& description,
                                               zentor::DataDictionary& textureUrls, ViewportExportContext& context,
                                               int64_t stamp, HostDocument* document);
zentor::Result<void> SetViewportVectorParameter(const zentor::Id& attribute, const zentor::Vector3& fallback,
                                                ViewportMaterialDescription& description,
                                                zentor::DataDictionary& textureUrls, ViewportExportContext& context,
                                                int64_t stamp, HostDocument* document);
zentor::Result<void> SetViewportFloatParameter(const zentor::Id& attribute, double fallback,
                                               ViewportMaterialDescription& description,
                                               zentor::DataDictionary& textureUrls, ViewportExportContext& context,
                                               int64_t stamp, HostDocument* document);
zentor::Result<void> SetViewportIdParameter(const zentor::Id& attribute, const zentor::Id& fallback,
                                            ViewportMaterialDescription& description, zentor::DataDictionary& textureUrls,
                                            ViewportExportContext& context, int64_t stamp, HostDocument* document);
zentor::Result<void> SetViewportScalarParameter(const zentor::Id& attribute, double fallback,
                                                ViewportMaterialDescription& description,
                                                zentor::DataDictionary& textureUrls, ViewportExportContext& context,
                                                int64_t stamp, HostDocument* document);
zentor::Url ResolveViewportTextureUrl(const ViewportPortValue& value, HostDocument* document);

// --- Node parses and port readers ---

// Past this many nested node parses an export ends with an illegal-state error.
constexpr int32_t kMaxViewportParseNesting = 256;

zentor::Result<void> ParseViewportNode(ViewportExportContext& context, const GraphNodeRecord& record, GraphNodeMap& map,
                                       int64_t depth);
zentor::Result<void> ParsePassThroughPort(ViewportExportContext& context, const zentor::Id& portId,
                                          const GraphNodeRecord& record, GraphNodeMap& map);

enum class ViewportReader { Color, ColorAlpha, Vector, Vector2, Float };
zentor::Result<void> ReadViewportPort(ViewportReader reader, ViewportExportContext& context, const zentor::Id& attribute,
                                      const zentor::Id& portId, const GraphNodeRecord& record, GraphNodeMap& map);

zentor::Result<void> ParseLorvaneMaterialNode(ViewportExportContext& context, const GraphNodeRecord& record,
                                              GraphNodeMap& map, const zentor::GraphNode& node);
zentor::Id MicrofacetDistributionId(int64_t index);
zentor::Result<void> ParseBumpMapNode(ViewportExportContext& context, const zentor::GraphNode& node);
zentor::Result<void> ParseStandardMaterialNode(ViewportExportContext& context, const GraphNodeRecord& record,
                                               GraphNodeMap& map, const zentor::GraphNode& node);
zentor::Result<void> ParseZentorNoiseNode(std::shared_ptr<zentor::DataDictionary>& slot, const zentor::GraphNode& node);
enum class NoisePortType { Integer, Color, Float, Bool, Vector };
zentor::Result<void> CopyPortToDictionary(NoisePortType type, zentor::DataDictionary& dictionary,
                                          const zentor::GraphNode& node, const zentor::Id& portId,
                                          const zentor::Id& key);
zentor::Result<void> ParseUserDataColorNode(HostString& name, double color[4], const zentor::GraphNode& node);
zentor::Result<void> ParseTextureSamplerNode(std::shared_ptr<zentor::DataDictionary>& slot,
                                             const zentor::GraphNode& node);

// --- The material exchange component ---

class MaterialExchange {
public:
    MaterialExchange() = default;
    ~MaterialExchange();
    MaterialExchange(const MaterialExchange&) = delete;
    MaterialExchange& operator=(const MaterialExchange&) = delete;

    zentor::Result<void> Initialize(const zentor::Data& unused, const zentor::Id& type, const zentor::GraphModelRef& graph,
                                    const zentor::NodePath& defaultPath, const zentor::NodePath& preferredPath);
    ViewportMaterialDescription GetMaterialParameters();
    zentor::Result<void> ConfigureTextureProviderRequest(zentor::PreviewImageRequestRef request);

    // The texture dictionary (shared storage: copies see nothing of later exports).
    const zentor::DataDictionary& GetTextureUrls() const { return textureUrls; }
    bool UsesOldApi() const { return useOldApi; }
    bool IsRegistered() const { return !changeHandlerRegistration.IsEmpty(); }

private:
    zentor::DataDictionary textureUrls;
    zentor::GraphModelRef graph;
    zentor::Id materialType;
    zentor::NodePath defaultNodePath;
    zentor::NodePath preferredNodePath;
    NodeSystemChangeRegistration changeHandlerRegistration;
    bool useOldApi = false;
};

constexpr const char* kMaterialExchangeClassId = "lorvane4kx.class.materialexchange";
// The exchange component of an object of the class; null for other objects.
MaterialExchange* FindMaterialExchange(zentor::Object& object);
