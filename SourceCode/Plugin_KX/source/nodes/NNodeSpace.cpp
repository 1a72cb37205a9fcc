/*
 * Declares a node-space class that derives from the host's base node space and replaces its Init.
 * The new Init creates a node system class object, writes the renderer's ids, callbacks and
 * classes into the node-space data, and then hands that data to the base Init, which was saved
 * when the method table was filled. The component and class are declared by a static initialiser,
 * while the class is put together in BuildNodeSpaceClass. Two of the callbacks stored in the data
 * are also defined here: one builds the graph of a new material, the other picks the provider for
 * a preview request.
 */
#include "nodes/NNodeSpace.h"

#include "RenderVideoPost.h"
#include "nodes/NNodeCommands.h"
#include "nodes/NNodeSystemClass.h"
#include "nodes/NNodeUtils.h"

#include <new>

using namespace zentor;

namespace {

namespace key {
constexpr const char* kNodeSystemClass = "zentor.nodes.nodespace.nodesystemclass";
constexpr const char* kCreateMaterialGraph = "zentor.nodes.nodespace.creatematerialgraphfunc";
constexpr const char* kConfigurePreviewImageRequest = "zentor.nodes.nodespace.configurepreviewimagerequestfunc";
constexpr const char* kDisablePreviews = "zentor.nodes.nodespace.disablepreviews";
constexpr const char* kMaterialEndNodeIds = "zentor.nodes.nodespace.materialendnodeids";
constexpr const char* kMaterialPreviewIds = "zentor.nodes.nodespace.materialpreviewids";
constexpr const char* kImageNodeAssetId = "zentor.nodes.nodespace.imagenodeassetid";
constexpr const char* kImageNodePorts = "zentor.nodes.nodespace.IMAGENODEPORTS";
constexpr const char* kImageNodeSetup = "zentor.nodes.nodespace.imagenodesetup";
constexpr const char* kMaterialExchangeBundleIds = "zentor.nodes.nodespace.materialexchangebundleids";
constexpr const char* kMaterialExchangeClass = "zentor.nodes.nodespace.materialexchangeclass";
constexpr const char* kMaterialMessageHandler = "zentor.nodes.nodespace.materialmessagehandlerfunc";
constexpr const char* kLayerSetUrl = "zentor.nodes.nodespace.layerseturl";
constexpr const char* kRenderers = "zentor.nodes.nodespace.renderers";
constexpr const char* kNodeMaterialImportClass = "zentor.nodes.nodespace.nodematerialimportclass";
} // namespace key

// Port ids repeat the whole id of their node and add the port's name: kMaterialNodeId followed by
// ".outcolor" is kMaterialOutColorPort. A changed node id therefore has to be changed in its port
// ids as well.
constexpr const char* kOutputNodeId = "lorvane4kx.node.output";
constexpr const char* kOutputSurfacePort = "lorvane4kx.node.output.surface";
constexpr const char* kMaterialNodeId = "lorvane4kx.nodes.core.material";
constexpr const char* kMaterialOutColorPort = "lorvane4kx.nodes.core.material.outcolor";
constexpr const char* kImageNodeId = "lorvane4kx.nodes.core.texturesampler";
constexpr const char* kImageOutColorPort = "lorvane4kx.nodes.core.texturesampler.outcolor";
// The first step of the paths to the image's file name and frame range; Init adds the second step.
constexpr const char* kImageFileBundle = "lorvane4kx.nodes.core.texturesampler.tex0";
constexpr const char* kExchangeBundle = "zentor.nodespace.exchange.bundle.viewportmaterial";

namespace request {
constexpr const char* kIntent = "zentor.nodes.previewimagerequest.intent";
constexpr const char* kProvider = "zentor.nodes.previewimagerequest.provider";
constexpr const char* kIntentNode2d = "zentor.nodes.previewimagerequest.intent_node2d";
constexpr const char* kIntentGradientBar = "zentor.nodes.previewimagerequest.intent_gradientbar";
constexpr const char* kIntentGradientAverage = "zentor.nodes.previewimagerequest.intent_gradientaverage";
} // namespace request

// Node previews are always offered.
bool AreNodePreviewsEnabled()
{
    return true;
}

// An id list, or the out-of-memory error when it cannot be made.
Result<IdArray> MakeIdList(std::initializer_list<const char*> ids)
{
    try {
        IdArray list;
        list.reserve(ids.size());
        for (const char* id : ids)
            list.push_back(Id(id));
        return list;
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
}

// The dictionary is touched only once the whole list exists, so a failed allocation leaves the
// entry as it was.
Result<void> SetIdList(DataDictionary& data, const char* entry, std::initializer_list<const char*> ids)
{
    Result<IdArray> list = MakeIdList(ids);
    if (list.IsError())
        return list.GetError();
    return data.Set(Id(entry), Data(std::move(*list)));
}

// --- The component and its class ----------------------------------------------------------------

Result<void> InitMethod(Object& self, const void* context, DataDictionary spaceData)
{
    // This is the function the method table holds. It uses `context`, the value FillMethodTable
    // stored beside it, to find this component's data inside the object and then forwards to the
    // member function.
    auto* space = static_cast<NodeSpace*>(self.GetComponentData(context));
    if (!space)
        return ZENTOR_ERROR(NullPointer);
    return space->Init(self, context, std::move(spaceData));
}

bool FillMethodTable(ClassTables& tables, const void* context, void* copyPlace)
{
    // With nowhere to save the base's entry, the new Init could not pass control on, so the table
    // is refused.
    if (!copyPlace)
        return false;
    InterfaceTable& table = tables.Require(Id(interfaces::kNodeSpace), interfaces::kNodeSpaceMethodCount);
    // Makes sure the Init slot exists before it is read and written.
    if (table.methods.size() < interfaces::kNodeSpaceMethodCount)
        table.methods.resize(interfaces::kNodeSpaceMethodCount);
    // The base's Init, which ours calls once the entries are set.
    *static_cast<MethodEntry*>(copyPlace) = table.methods[interfaces::kNodeSpaceInit];
    // Must come after the save above. In the other order the saved entry would be InitMethod
    // itself, and Init would call itself without end.
    table.methods[interfaces::kNodeSpaceInit] = MethodEntry{ToMethod(&InitMethod), context};
    return true;
}

const ComponentDeclaration& NodeSpaceComponent()
{
    // Made on first use, so the static initialiser and BuildNodeSpaceClass both get the same
    // finished declaration, whichever asks first.
    static const ComponentDeclaration declaration = [] {
        ComponentDeclaration d;
        d.id = Id(kNodeSpaceClassId);
        d.interfaces = {Id(interfaces::kNodeSpace)};
        // The component lives in memory that is handed in from outside: the size and alignment
        // describe the room it needs, `construct` and `copy` use placement new in it, and
        // `destruct` runs the destructor without freeing anything. The object reference held by
        // NodeSpace relies on these calls being paired.
        d.dataSize = sizeof(NodeSpace);
        d.dataAlignment = alignof(NodeSpace);
        d.construct = [](void* data) { new (data) NodeSpace(); };
        d.copy = [](void* target, const void* source) { new (target) NodeSpace(*static_cast<const NodeSpace*>(source)); };
        d.destruct = [](void* data) { static_cast<NodeSpace*>(data)->~NodeSpace(); };
        d.fillMethodTable = &FillMethodTable;
        // Room for exactly one entry, the base's Init. FillMethodTable writes it through copyPlace
        // and NodeSpace::Init reads it back, so the size must follow if more entries are saved.
        d.classStorageSize = sizeof(MethodEntry);
        d.sourceFile = "source/nodes/NNodeSpace";
        return d;
    }();
    return declaration;
}

Result<ClassRef> BuildNodeSpaceClass()
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return ZENTOR_ERROR(Unresolved, "@No node system");
    ClassRef base = host->FindClass(Id(kBaseNodeSpaceClassId));
    if (!base || base->IsNull())
        return ZENTOR_ERROR(Unresolved, std::string("@Class ") + kBaseNodeSpaceClassId + " not found");
    ClassBuilder builder{Id(kNodeSpaceClassId)};
    // The base goes in before the component, because FillMethodTable saves and replaces an Init
    // that the base has to supply.
    Result<void> added = builder.AddBase(base);
    if (added.IsError())
        return added.GetError();
    added = builder.AddComponent(NodeSpaceComponent());
    if (added.IsError())
        return added.GetError();
    return builder.Finalize();
}

// The value itself carries nothing; its initialiser is run for the declarations.
// BuildNodeSpaceClass is only handed over here, not called.
const bool g_declared = [] {
    DeclareComponent(NodeSpaceComponent());
    DeclareClass(ClassDeclaration{Id(kNodeSpaceClassId), &BuildNodeSpaceClass});
    // Declared as the host expects of a space; the space in use is the one the module registers.
    DeclareObject(ObjectDeclaration{Id(kNodeSpaceClassId), Id(kNodeSpaceClassId)});
    return true;
}();

} // namespace

Result<void> NodeSpace::Init(Object& self, const void* context, DataDictionary spaceData)
{
    (void)g_declared;
    // Without a declared class the object is created from the null class, so both cases pass
    // through the same error check.
    const ClassRef nodeSystemClassDeclaration = GetNodeSystemClassDeclaration();
    Result<ObjectRef> created = nodeSystemClassDeclaration ? nodeSystemClassDeclaration->Create()
                                                           : NullClass()->Create();
    if (created.IsError())
        return created.GetError();
    // Reached only after a successful creation, so a failure above leaves the object from an
    // earlier Init in place.
    nodeSystemClass = *created;

    // A reference and not a copy: the entries must land in spaceData, which is what the base Init
    // receives at the end.
    DataDictionary& data = spaceData;
    // From here on each step runs only while `r` is still ok. The first error skips the remaining
    // steps and is returned before the base Init is called, so the base never sees partly filled
    // data.
    Result<void> r = data.Set(Id(key::kNodeSystemClass), Data(nodeSystemClass));
    if (r.IsOk())
        r = data.Set(Id(key::kCreateMaterialGraph), Data(CreateMaterialGraphFunc(&CreateDefaultMaterialGraph)));
    if (r.IsOk())
        r = data.Set(Id(key::kConfigurePreviewImageRequest),
                     Data(ConfigurePreviewImageRequestFunc(&ConfigurePreviewImageRequest)));
    // The entry asks the opposite question, hence the negation: previews enabled gives false here.
    if (r.IsOk())
        r = data.Set(Id(key::kDisablePreviews), Data(!AreNodePreviewsEnabled()));
    if (r.IsOk())
        r = SetIdList(data, key::kMaterialEndNodeIds, {kOutputNodeId});
    // The output node is both the end of a material graph and the node its preview is taken from.
    if (r.IsOk())
        r = SetIdList(data, key::kMaterialPreviewIds, {kOutputNodeId});
    if (r.IsOk())
        r = data.Set(Id(key::kImageNodeAssetId), Data(Id(kImageNodeId)));
    if (r.IsOk()) {
        // Each port is given as a path of ids. The colour output takes one step, while the file
        // path takes two: the tex0 bundle, then "path" inside it.
        ImageNodePorts ports;
        ports.outputColor = {Id(kImageOutColorPort)};
        ports.filePath = {Id(kImageFileBundle), Id("path")};
        ports.startFrame = {Id(kImageFileBundle), Id("framestart")};
        ports.endFrame = {Id(kImageFileBundle), Id("frameend")};
        r = data.Set(Id(key::kImageNodePorts), Data(std::move(ports)));
    }
    if (r.IsOk())
        r = data.Set(Id(key::kImageNodeSetup),
                     Data(ImageNodeSetupFunc([](const GraphNode& node, const zentor::Url& file) {
                         return SetupImageNode(node, file);
                     })));
    if (r.IsOk())
        r = SetIdList(data, key::kMaterialExchangeBundleIds, {kExchangeBundle});
    if (r.IsOk())
        r = data.Set(Id(key::kMaterialExchangeClass), Data(GetMaterialExchangeClassDeclaration()));
    if (r.IsOk())
        r = data.Set(Id(key::kMaterialMessageHandler),
                     Data(MaterialMessageHandlerFunc(
                         [](const GraphModelRef& graph, Int32 id, void* messageData, HostDocument* document) {
                             return HandleMaterialMessage(graph, id, messageData, document);
                         })));
    if (r.IsOk())
        r = data.Set(Id(key::kLayerSetUrl),
                     Data(LayerSetUrlFunc([](const GraphNode& node) { return GetLayerSetUrl(node); })));
    // The value is an array even for a single renderer, and the id is widened to Int64 so that the
    // stored type does not depend on the constant's own type.
    if (r.IsOk())
        r = data.Set(Id(key::kRenderers), Data(DataArray{Data(Int64(ID_RENDERER_VIDEOPOST))}));
    if (r.IsOk())
        r = data.Set(Id(key::kNodeMaterialImportClass), Data(GetNodeMaterialImportClassDeclaration()));
    if (r.IsError())
        return r;

    // Reads back the entry saved by FillMethodTable. `context` has to be this component's, since
    // it selects the storage.
    const auto* base = static_cast<const MethodEntry*>(self.GetClass().GetComponentClassStorage(context));
    if (!base || !base->function)
        return ZENTOR_ERROR(Unresolved, "@Base node space Init not available");
    // The table keeps functions without their type, so this cast must name the exact signature of
    // Init.
    auto* baseInit = reinterpret_cast<interfaces::NodeSpaceInitFn*>(base->function);
    // The base gets the context saved with its own entry, not ours. The data is moved, so
    // spaceData must not be used afterwards.
    return baseInit(self, base->context, std::move(spaceData));
}

NodeSpace* FindNodeSpaceComponent(Object& space)
{
    return space.FindComponent<NodeSpace>(Id(kNodeSpaceClassId));
}

Result<void> InitNodeSpaceObject(Object& space, DataDictionary spaceData)
{
    NodeSpace* component = FindNodeSpaceComponent(space);
    // Init is called directly here and not through the method table, so the context the table
    // would have supplied has to be looked up first.
    const void* context = space.GetClass().GetComponentContext(Id(kNodeSpaceClassId));
    if (!component || !context)
        return ZENTOR_ERROR(Unresolved, std::string("@Component ") + kNodeSpaceClassId + " not found");
    return component->Init(space, context, std::move(spaceData));
}

// Adds the material node and finds its colour output, sets the node as the start, then adds the
// output node and connects the two. The first failure returns at once, and nothing added before it
// is taken back here.
Result<void> CreateDefaultMaterialGraph(const GraphModelRef& graph)
{
    NodeSystemHost* host = NodeSystem();
    if (!graph || !host)
        return ZENTOR_ERROR(NullPointer);
    const GraphNode root = graph->GetRoot();

    Result<NodeTemplateRef> materialTemplate = host->LoadTemplate(Id(kBuiltinRepositoryId), Id(kMaterialNodeId));
    if (materialTemplate.IsError())
        return materialTemplate.GetError();
    Result<GraphNode> material = graph->AddChild(root, Id(), *materialTemplate);
    if (material.IsError())
        return material.GetError();
    Result<GraphNode> materialOutputs = material->GetOutputs();
    if (materialOutputs.IsError())
        return materialOutputs.GetError();
    Result<GraphNode> outColor = materialOutputs->FindChild(Id(kMaterialOutColorPort));
    if (outColor.IsError())
        return outColor.GetError();
    // A port that is not there can come back as an empty node without an error, so it is tested
    // separately; Connect below needs two real ports.
    if (outColor->IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    // The node was added with an empty id, so its path is asked of the node itself.
    Result<NodePath> materialPath = material->GetPath();
    if (materialPath.IsError())
        return materialPath.GetError();
    Result<void> r = SetStartNodePath(root, *materialPath);
    if (r.IsError())
        return r;

    Result<NodeTemplateRef> outputTemplate = host->LoadTemplate(Id(kBuiltinRepositoryId), Id(kOutputNodeId));
    if (outputTemplate.IsError())
        return outputTemplate.GetError();
    Result<GraphNode> output = graph->AddChild(root, Id(), *outputTemplate);
    if (output.IsError())
        return output.GetError();
    r = output->SetName(HostString("Output"));
    if (r.IsError())
        return r;
    Result<GraphNode> outputInputs = output->GetInputs();
    if (outputInputs.IsError())
        return outputInputs.GetError();
    Result<GraphNode> surface = outputInputs->FindChild(Id(kOutputSurfacePort));
    if (surface.IsError())
        return surface.GetError();
    if (surface->IsEmpty())
        return EmptyGraphNodeError(__FILE__, __LINE__);
    // The source comes first and the target second: the material's colour flows into the output
    // node's surface.
    return graph->Connect(*outColor, *surface, kDefaultWires);
}

Result<void> ConfigurePreviewImageRequest(PreviewImageRequestRef previewRequest)
{
    if (!previewRequest)
        return ZENTOR_ERROR(NullPointer);
    // A request that names no intent is treated as a node preview.
    const Id intent = previewRequest->GetOr<Id>(Id(request::kIntent), Id(request::kIntentNode2d));
    // Both gradient intents share one provider. Every other intent, an unknown one included, gets
    // the image provider.
    const bool gradient = intent == Id(request::kIntentGradientBar) || intent == Id(request::kIntentGradientAverage);
    ClassRef provider = gradient ? GetGradientPreviewProviderClassDeclaration() : GetPreviewImageProviderClassDeclaration();
    return previewRequest->Set(Id(request::kProvider), Data(std::move(provider)));
}
