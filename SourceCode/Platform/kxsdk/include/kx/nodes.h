// The host's node framework ("zentor"): what modules call of it. Value layer in kx/nodes/core.h,
// objects and declarations in kx/nodes/objects.h, descriptions in kx/nodes/descriptions.h, graphs
// and templates in kx/nodes/graph.h; the services of the running host below.
#pragma once
#include "kx/nodes/core.h"
#include "kx/nodes/descriptions.h"
#include "kx/nodes/exchange.h"
#include "kx/nodes/graph.h"
#include "kx/nodes/objects.h"

#include <functional>
#include <map>
#include <memory>

class HostDocument;
class HostElement;
class HostMaterial;

namespace zentor {

// Registries and ids of the host that several sides name.
namespace registry {
constexpr const char* kDataTypes = "zentor.registry.datatypes";
constexpr const char* kDescriptionProcessors = "zentor.registry.descriptionprocessors";
constexpr const char* kMaterialNodeSpaces = "zentor.nodes.registry.materialnodespaces";
constexpr const char* kUiConversions = "zentor.image.registry.uiconversions";
constexpr const char* kBuiltinNodes = "zentor.node.registry.builtinnodes";
constexpr const char* kDescriptionFinalizers = "zentor.node.registry.descriptionfinalizers";
} // namespace registry
constexpr const char* kBuiltinRepositoryId = "zentor.repository.builtin";
constexpr const char* kDescriptionProcessorFactoryId = "zentor.corenode.factory.descriptionprocessor";
constexpr const char* kBaseNodeSystemClassId = "zentor.corenode.basenodesystemclass";
constexpr const char* kBaseNodeSpaceClassId = "zentor.class.nodespace.base";

// Delegates and records that node spaces store in their data and the host calls.
using CreateMaterialGraphFunc = std::function<Result<void>(const GraphModelRef& graph)>;
using PreviewImageRequestRef = std::shared_ptr<DataDictionary>;
using ConfigurePreviewImageRequestFunc = std::function<Result<void>(PreviewImageRequestRef request)>;
using ImageNodeSetupFunc = std::function<Result<void>(const GraphNode& imageNode, const Url& file)>;
// A material's asset message (enumeration, rename, relink) for the material's graph of the space;
// true when handled.
using MaterialMessageHandlerFunc =
    std::function<Result<bool>(const GraphModelRef& graph, Int32 messageId, void* data, HostDocument* document)>;
using LayerSetUrlFunc = std::function<Result<Url>(const GraphNode& imageNode)>;
// The stored form of a graph item (a node, a port list or a port) as the host reads or writes a
// graph: interface "zentor.node.interface.serializationdata". Attributes are looked up, and found
// or inserted, by id; a port's stored default value is its "zentor.description.data.base.defaultvalue".
class SerializationAttributes {
public:
    virtual ~SerializationAttributes() = default;
    // Null when the item has no such attribute.
    virtual Data* Find(const Id& attribute) = 0;
    // The attribute, inserted with the initial value when absent.
    virtual Result<Data*> FindOrInsert(const Id& attribute, Data initial) = 0;
};
class SerializationData {
public:
    virtual ~SerializationData() = default;
    // The item's node path and kind (kGraphNode for a node); false for an item without a path.
    virtual bool GetPath(NodePath& path, GraphKind& kind) const = 0;
    virtual SerializationAttributes& GetAttributes() = 0;
    // The id of the template the item was made from; empty for items without one.
    virtual Id GetBaseTemplate() const = 0;
    // Calls the function for each child; the first failure it reports is the answer.
    virtual Result<void> GetChildren(const std::function<Result<void>(SerializationData& child)>& visit) = 0;
    // Null when the item has no child of that id.
    virtual std::unique_ptr<SerializationData> FindChild(const Id& id) = 0;
};
// An import adapter ("zentor.node.interface.importadapter"), entered in the registry
// "zentor.node.registry.importadapters": AdaptPorts on the stored items of a graph being written,
// AdaptNode on those of a graph being read, before its live graph is made.
struct ImportAdapterInterface {
    std::function<Result<void>(SerializationData& item)> adaptPorts;
    std::function<Result<void>(SerializationData& item)> adaptNode;
};
constexpr const char* kImportAdaptersRegistryId = "zentor.node.registry.importadapters";

// Where a space's image node takes a dropped image: its output colour port, and the paths (from
// the node's input list) of its file, first-frame and last-frame ports.
struct ImageNodePorts {
    IdArray outputColor;
    IdArray filePath;
    IdArray startFrame;
    IdArray endFrame;
    friend bool operator==(const ImageNodePorts&, const ImageNodePorts&) = default;
};
// A description processor: answers whether it processes descriptions for a node-system class.
using DescriptionProcessorFunc = std::function<bool(const ObjectRef& nodeSystemClass)>;
using DescriptionProcessorFactory = std::function<Result<Data>(DescriptionProcessorFunc isOwnClass)>;
// A value of a description processor entry.
struct DescriptionProcessor {
    DescriptionProcessorFunc accepts;
};

// The arguments the host hands a description command: the graph and the path of the node in it.
namespace arguments {
constexpr const char* kGraphModel = "zentor.arguments.nodecore.graphmodel";
constexpr const char* kNodePath = "zentor.arguments.nodecore.nodepath";
} // namespace arguments
// A command of node descriptions (a button or menu entry of a node's attributes): its state
// (enabled and other flags) and its execution, both with the host's argument dictionary.
struct DescriptionCommandHandler {
    std::function<Result<Int32>(const DataDictionary& arguments)> state;
    std::function<Result<void>(const DataDictionary& arguments)> execute;
};

// --- Preview images of the node editor ---
// A request names the node or port to preview and what the editor wants; a provider class
// (chosen by the node space's "configurepreviewimagerequestfunc") answers it in three calls:
// Initialize with the request, ComputeIteration (on a host worker thread), TakeOutput (from the
// main thread, possibly while an iteration still runs).
namespace previewrequest {
constexpr const char* kSubject = "zentor.nodes.previewimagerequest.subject";         // GraphNode
constexpr const char* kTextureSize = "zentor.nodes.previewimagerequest.texturesize"; // IntVector2
constexpr const char* kURange = "zentor.nodes.previewimagerequest.urange";           // Vector2 (min, max)
constexpr const char* kFlipVertically = "zentor.nodes.previewimagerequest.flipvertically"; // bool
constexpr const char* kSceneType = "zentor.nodes.previewimagerequest.scenetype";           // Int32
constexpr const char* kTextureIds = "zentor.nodes.previewimagerequest.textureids";         // IdArray
constexpr const char* kProvider = "zentor.nodes.previewimagerequest.provider";             // ClassRef
constexpr const char* kIntent = "zentor.nodes.previewimagerequest.intent";                 // Id
} // namespace previewrequest

// Two 64-bit integers (a texture size: width, height).
struct IntVector2 {
    Int64 x = 0, y = 0;
    friend bool operator==(const IntVector2&, const IntVector2&) = default;
};

// One preview pixel: RGBA floats in linear light.
struct PreviewPixel {
    Float32 r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const PreviewPixel&, const PreviewPixel&) = default;
};
using PreviewPixels = std::vector<PreviewPixel>;
using PreviewPixelsRef = std::shared_ptr<PreviewPixels>;

// One image of a provider's output ("zentor.nodes.datatype.previewimageprovideroutputimage"):
// its size, its pixels row by row (shared, not copied) and whether it is complete.
struct PreviewOutputImage {
    Int64 width = 0;
    Int64 height = 0;
    PreviewPixelsRef pixels;
    bool valid = false;
    friend bool operator==(const PreviewOutputImage&, const PreviewOutputImage&) = default;
};

// What TakeOutput answers: two integers (the providers' progress words), a flag, a slot the
// providers leave empty, and the images by identifier (a single image under the empty id).
struct PreviewImageOutput {
    Int64 first = -1;
    Int64 second = -1;
    bool flag = true;
    Data fourth;
    std::map<Id, PreviewOutputImage> images;
    // Stores the image under the id; the out-of-memory error when it cannot.
    Result<void> SetImage(const Id& id, PreviewOutputImage image)
    {
        try {
            images[id] = std::move(image);
        } catch (const std::bad_alloc&) {
            return Error(ErrorKind::OutOfMemory, __FILE__, __LINE__);
        }
        return {};
    }
};

// The job of one ComputeIteration: the host may cancel it while it runs.
class PreviewJob {
public:
    virtual ~PreviewJob() = default;
    virtual bool IsCancelled() const = 0;
};
using PreviewJobRef = std::shared_ptr<PreviewJob>;

namespace interfaces {
constexpr const char* kPreviewImageProvider = "zentor.nodes.PreviewImageProviderInterface";
enum PreviewImageProviderMethod : size_t {
    kPreviewInitialize, kPreviewComputeIteration, kPreviewTakeOutput, kPreviewImageProviderMethodCount
};
using PreviewInitializeFn = Result<void>(Object& self, const void* context, const PreviewImageRequestRef& request);
using PreviewComputeIterationFn = Result<void>(Object& self, const void* context, const PreviewJobRef& job);
using PreviewTakeOutputFn = Result<PreviewImageOutput>(Object& self, const void* context);
} // namespace interfaces

// The services of the running host's node system.
class NodeSystemHost {
public:
    virtual ~NodeSystemHost() = default;

    // --- Modules and declarations ---
    // Enters a module's static declarations (components, classes, data types, registry entries,
    // objects, description functions); the registry entries are created here.
    virtual Result<void> PublishModuleDeclarations(const ModuleDeclarations& declarations) = 0;
    // Takes them back: registry entries erased, classes, objects and functions dropped.
    virtual void RevokeModuleDeclarations(const std::string& moduleId) = 0;
    // The folder the host loaded the module from, as a file URL ("file:///…/lorvane4kx"); empty
    // when the host has none.
    virtual Url GetModuleFolderUrl(const std::string& moduleId) = 0;

    // --- Classes, objects, data types ---
    // The class of a declaration, resolved on first use (its initialiser runs once); the null
    // class when it cannot be resolved.
    virtual ClassRef FindClass(const Id& classId) = 0;
    virtual const ComponentDeclaration* FindComponent(const Id& componentId) = 0;
    virtual Result<ObjectRef> FindDeclaredObject(const Id& objectId) = 0;
    virtual const DataType* FindDataType(const Id& typeId) = 0;

    // --- Registries ---
    // False for a registry the host does not have (only a test can take one away).
    virtual bool HasRegistry(const Id& registryId) = 0;
    // Inserts an entry; with replace false an existing entry is an illegal-argument error.
    virtual Result<Registration> InsertRegistryEntry(const Id& registryId, const Id& entryId, Data value,
                                                     bool replace) = 0;
    // The entry's value; empty data when none.
    virtual Data FindRegistryEntry(const Id& registryId, const Id& entryId) = 0;
    virtual std::vector<Id> GetRegistryEntryIds(const Id& registryId) = 0;
    virtual DescriptionProcessorFactory FindDescriptionProcessorFactory(const Id& factoryId) = 0;

    // --- Languages and description databases ---
    virtual LanguageRef GetLanguage(const Id& identifier) = 0;
    // English unless a test switched it; may be null.
    virtual LanguageRef GetDefaultLanguage() = 0;
    // A folder of description files (one JSON file per description).
    virtual Result<void> RegisterDescriptionDatabaseFolder(const Id& databaseId, const Url& folder) = 0;
    // An object implementing interfaces::kDescriptionDatabase.
    virtual Result<void> RegisterDescriptionDatabase(const Id& databaseId, const ObjectRef& database) = 0;
    virtual Result<void> UnregisterDescriptionDatabase(const Id& databaseId) = 0;
    virtual Result<std::vector<IdAndVersion>> GetRegisteredDescriptions(const Id& databaseId, const Id& category,
                                                                       const LanguageRef& language) = 0;
    // From one database, or from the first that has it when databaseId is empty.
    virtual Result<DescriptionDefinitionRef> LoadDescription(const Id& databaseId, const Id& category,
                                                             const LanguageRef& language, const IdAndVersion& key) = 0;
    // The update service a database forwards UpdateDescriptions to.
    virtual Result<void> UpdateDescriptionDatabase(const Id& databaseId, const Id& category,
                                                   const LanguageRef& language, const IdAndVersion& key,
                                                   const DescriptionDefinitionRef& description, bool write) = 0;

    // --- Description commands ---
    // A command for the nodes of one description; a command id the node already has is an
    // illegal-argument error. The registration takes it back.
    virtual Result<Registration> RegisterDescriptionCommand(const Id& nodeId, const Id& commandId,
                                                            const Id& contextId,
                                                            DescriptionCommandHandler handler) = 0;

    // --- Node library ---
    virtual Result<NodeTemplateRef> CreateLazyNodeTemplate(const Id& templateId,
                                                           NodeTemplate::InstantiateDelegate instantiate,
                                                           NodeTemplate::SupportsDelegate supports) = 0;
    // Builds a node's prototype from its registered descriptions, as a node of that class (its
    // includes resolved, its processor checked, its finaliser run).
    virtual Result<NodePrototypeRef> BuildNodeFromDescription(const IdAndVersion& key,
                                                              const ObjectRef& nodeSystemClass) = 0;
    // A template of a repository (kBuiltinRepositoryId: the registry of built-in nodes and the
    // host's own nodes).
    virtual Result<NodeTemplateRef> LoadTemplate(const Id& repositoryId, const Id& templateId) = 0;
    // The context an instantiation of the template with template parameters runs in.
    virtual std::unique_ptr<InstantiationContext> CreateInstantiationContext(const Id& templateId) = 0;
    // Node-space helpers: the data of a node-space description as a dictionary.
    virtual Result<DataDictionary> LoadNodeSpaceDescription(const Id& descriptionId) = 0;

    // --- Graphs and node materials ---
    virtual Result<GraphModelRef> CreateGraph(const ObjectRef& nodeSystemClass) = 0;
    virtual bool MaterialHasNodeSpace(HostMaterial* material, const Id& spaceId) = 0;
    // Null when the material has no graph of the space.
    virtual GraphModelRef MaterialGetNodeGraph(HostMaterial* material, const Id& spaceId) = 0;
    // A new graph of the space, filled by the space's "creatematerialgraphfunc".
    virtual Result<GraphModelRef> MaterialCreateNodeGraph(HostMaterial* material, const Id& spaceId) = 0;
    // Empty when no node is solo.
    virtual NodePath MaterialGetSoloNodePath(HostMaterial* material, const Id& spaceId) = 0;
    // The element a link stored in a graph of the space names: looked up in the context's document
    // (context may be the document itself); with anyDocument the host may answer from another
    // open document. Null when it names nothing; the material form answers materials only.
    virtual HostElement* ResolveNodeSpaceObjectLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                                    bool anyDocument) = 0;
    virtual HostMaterial* ResolveNodeMaterialLink(HostElement* context, const Id& spaceId, const ObjectLink& link,
                                                  bool anyDocument) = 0;
    // The link value under which a port of the material's graph refers to an element.
    virtual Result<Data> MaterialMakeElementReference(HostMaterial* material, const Id& spaceId,
                                                      HostElement* element) = 0;
    // The material of the document that owns the graph; null when none does.
    virtual HostMaterial* FindNodeGraphMaterial(const GraphModelRef& graph, HostDocument* document) = 0;

    // --- Material exchange ---
    // The default parameter storage of a port bundle ("zentor.material.interface.parameterstorage").
    virtual Result<ParameterStorage> LoadParameterStorageDefaults(const Id& bundleId) = 0;
    // A new import helper for the graph and bundle.
    virtual Result<NodeMaterialImportHelperRef> CreateNodeMaterialImportHelper(const GraphModelRef& graph,
                                                                               const Id& bundleId) = 0;

    // --- Description expressions ---
    // Evaluates a condition such as "name("a";1;getvaluedelegate)": the function is found by
    // its name with any "@" tag, "$NODEID$" is replaced by nodeId.
    virtual Result<Data> EvaluateDescriptionExpression(const std::string& expression, const Id& nodeId,
                                                       const GetValueDelegate& getValue) = 0;

    // --- Main thread and console ---
    // Runs the job on the main thread once the current work is done.
    virtual Result<void> EnqueueMainThreadJob(std::function<void()> job) = 0;
    virtual void ReportError(const Error& error) = 0;
};

// This side's host node system: the attached host's (module side) or the one the host installed
// (host side); null without one.
NodeSystemHost* NodeSystem();
void InstallNodeSystem(NodeSystemHost* host);

} // namespace zentor

ZENTOR_DECLARE_DATATYPE(zentor::ClassRef)
ZENTOR_DECLARE_DATATYPE(zentor::CreateMaterialGraphFunc)
ZENTOR_DECLARE_DATATYPE(zentor::PreviewImageRequestRef)
ZENTOR_DECLARE_DATATYPE(zentor::ConfigurePreviewImageRequestFunc)
ZENTOR_DECLARE_DATATYPE(zentor::ImageNodeSetupFunc)
ZENTOR_DECLARE_DATATYPE(zentor::MaterialMessageHandlerFunc)
ZENTOR_DECLARE_DATATYPE(zentor::LayerSetUrlFunc)
ZENTOR_DECLARE_DATATYPE(zentor::ImageNodePorts)
ZENTOR_DECLARE_DATATYPE(zentor::ImportAdapterInterface)
ZENTOR_DECLARE_DATATYPE(zentor::DescriptionProcessor)
ZENTOR_DECLARE_DATATYPE(zentor::GraphNode)
ZENTOR_DECLARE_DATATYPE(zentor::IntVector2)
ZENTOR_DECLARE_DATATYPE(zentor::PreviewOutputImage)
ZENTOR_DECLARE_DATATYPE(zentor::PreviewJobRef)
