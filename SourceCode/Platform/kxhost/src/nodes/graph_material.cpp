// Node materials: standard materials with one graph per material node space.
#include "graph_model.h"

#include "kxhost/document.h"
#include "kxhost/exchangetest.h"
#include "kxhost/graphtest.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>

namespace kxhost::nodes {

using namespace zentor;

namespace {

constexpr const char* kSpaceNodeSystemClass = "zentor.nodes.nodespace.nodesystemclass";
constexpr const char* kSpaceCreateGraph = "zentor.nodes.nodespace.creatematerialgraphfunc";

// Node materials alive, in the order they were made, for spaces that register after their
// documents were read. Each leaves as it goes: an expired entry would keep its state's memory,
// and a session opens any number of documents.
std::mutex g_materialsLock;
std::map<UInt64, std::weak_ptr<MaterialNodeSpaces>> g_materials;
UInt64 g_nextMaterialSerial = 1;

Material* AsNodeMaterial(HostMaterial* material)
{
    auto* m = material ? dynamic_cast<Material*>(material) : nullptr;
    return m && m->GetType() == Mmaterial ? m : nullptr;
}

MaterialNodeSpace* FindSpace(HostMaterial* material, const Id& space)
{
    Material* m = AsNodeMaterial(material);
    if (!m || !m->NodeSpaceState())
        return nullptr;
    return m->NodeSpaceState()->Find(space);
}

// The data of a registered material node space.
Result<DataDictionary> SpaceData(const Id& space)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return ZENTOR_ERROR(IllegalState, "@The host has no node system");
    const Data entry = host->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), space);
    const ObjectRef* object = entry.GetPtr<ObjectRef>();
    if (!object || !*object)
        return ZENTOR_ERROR(Unresolved, "@Node space " + space.GetString() + " is not registered");
    const DataDictionary* data =
        CallMethodAs<interfaces::NodeSpaceGetDataFn>(**object, interfaces::kNodeSpace, interfaces::kNodeSpaceGetData);
    if (!data)
        return ZENTOR_ERROR(NullPointer, "@Node space " + space.GetString() + " has no data");
    return *data;
}

std::vector<std::shared_ptr<MaterialNodeSpaces>> LiveMaterials()
{
    // The shared states are released by the caller, outside the lock their destructors take.
    std::lock_guard<std::mutex> lock(g_materialsLock);
    std::vector<std::shared_ptr<MaterialNodeSpaces>> live;
    for (const auto& [serial, w] : g_materials)
        if (auto s = w.lock())
            live.push_back(std::move(s));
    return live;
}

} // namespace

MaterialNodeSpaces::~MaterialNodeSpaces()
{
    std::lock_guard<std::mutex> lock(g_materialsLock);
    g_materials.erase(serial);
}

MaterialNodeSpace* MaterialNodeSpaces::Find(const Id& space)
{
    for (MaterialNodeSpace& s : spaces)
        if (s.space == space)
            return &s;
    return nullptr;
}

MaterialNodeSpace& MaterialNodeSpaces::Require(const Id& space)
{
    if (MaterialNodeSpace* s = Find(space))
        return *s;
    spaces.push_back(MaterialNodeSpace{space, nullptr, {}, false});
    return spaces.back();
}

MaterialNodeSpaces& NodeSpacesOf(Material& material)
{
    std::shared_ptr<MaterialNodeSpaces>& state = material.NodeSpaceState();
    if (!state) {
        state = std::make_shared<MaterialNodeSpaces>(&material);
        std::lock_guard<std::mutex> lock(g_materialsLock);
        state->serial = g_nextMaterialSerial++;
        g_materials.emplace(state->serial, state);
    }
    return *state;
}

void AttachGraph(Material& material, const Id& space, std::shared_ptr<GraphModelImpl> graph)
{
    MaterialNodeSpaces& spaces = NodeSpacesOf(material);
    std::weak_ptr<MaterialNodeSpaces> owner = material.NodeSpaceState();
    graph->SetCommitHook([owner] {
        if (auto s = owner.lock())
            s->material->SetDirty(DIRTYFLAGS_DATA);
    });
    MaterialNodeSpace& entry = spaces.Require(space);
    entry.graph = std::move(graph);
    entry.wantsDefault = false;
}

void CopyNodeSpaces(const Material& from, Material& into)
{
    if (!from.NodeSpaceState())
        return;
    for (const MaterialNodeSpace& s : from.NodeSpaceState()->spaces) {
        MaterialNodeSpace& copy = NodeSpacesOf(into).Require(s.space);
        copy.solo = s.solo;
        copy.wantsDefault = s.wantsDefault;
        if (s.graph)
            AttachGraph(into, s.space, s.graph->Clone());
    }
}

bool MaterialHasNodeSpace(HostMaterial* material, const Id& spaceId)
{
    MaterialNodeSpace* s = FindSpace(material, spaceId);
    return s && s->graph;
}

GraphModelRef MaterialGetNodeGraph(HostMaterial* material, const Id& spaceId)
{
    MaterialNodeSpace* s = FindSpace(material, spaceId);
    return s ? GraphModelRef(s->graph) : nullptr;
}

Result<GraphModelRef> MaterialCreateNodeGraph(HostMaterial* material, const Id& spaceId)
{
    Material* m = AsNodeMaterial(material);
    if (!m)
        return ZENTOR_ERROR(IllegalArgument, "@Only standard materials have node graphs");
    Result<DataDictionary> data = SpaceData(spaceId);
    if (data.IsError())
        return data.GetError();
    const ObjectRef system = data->GetOr<ObjectRef>(Id(kSpaceNodeSystemClass), nullptr);
    auto graph = std::make_shared<GraphModelImpl>(system);
    const Data* fill = data->Find(Id(kSpaceCreateGraph));
    if (fill && fill->IsPopulated()) {
        const CreateMaterialGraphFunc* func = fill->GetPtr<CreateMaterialGraphFunc>();
        if (!func)
            return ZENTOR_ERROR(IllegalArgument, "@Node space " + spaceId.GetString() +
                                                     " keeps no graph function under " + kSpaceCreateGraph);
        if (*func) {
            Result<void> filled = (*func)(graph);
            if (filled.IsError())
                return filled.GetError();
        }
    }
    AttachGraph(*m, spaceId, graph);
    m->SetDirty(DIRTYFLAGS_DATA);
    return GraphModelRef(graph);
}

NodePath MaterialGetSoloNodePath(HostMaterial* material, const Id& spaceId)
{
    MaterialNodeSpace* s = FindSpace(material, spaceId);
    return s ? s->solo : NodePath();
}

void OnNodeSpaceRegistered(const Id& spaceId)
{
    for (const auto& state : LiveMaterials()) {
        MaterialNodeSpace* s = state->Find(spaceId);
        if (!s)
            continue;
        if (s->wantsDefault && !s->graph) {
            Result<GraphModelRef> made = MaterialCreateNodeGraph(state->material, spaceId);
            if (made.IsError())
                ReportError(made.GetError());
        } else if (s->graph && !s->graph->GetNodeSystemClass()) {
            Result<DataDictionary> data = SpaceData(spaceId);
            if (data.IsOk())
                s->graph->SetNodeSystemClass(data->GetOr<ObjectRef>(Id(kSpaceNodeSystemClass), nullptr));
        }
    }
}

void ResetGraphs()
{
    std::lock_guard<std::mutex> lock(g_materialsLock);
    g_materials.clear();
}

std::string GraphLeftovers()
{
    const size_t graphs = LiveGraphCount();
    const size_t materials = LiveMaterials().size();
    std::string out;
    if (graphs)
        out += "  " + std::to_string(graphs) + " graph(s) still alive\n";
    if (materials)
        out += "  " + std::to_string(materials) + " node material(s) still alive\n";
    return out;
}

// ---------------------------------------------------------------- text of a graph

namespace {

std::string PathText(const NodePath& path)
{
    std::string text;
    for (const Id& id : path)
        text += (text.empty() ? "" : "/") + id.GetString();
    return text;
}

const char* KindText(const GraphItem& item)
{
    switch (item.kind) {
    case kGraphNode:
        return item.isGroup ? "group" : "node";
    case kGraphInputs:
        return "inputs";
    case kGraphOutputs:
        return "outputs";
    case kGraphInputPort:
        return "in";
    case kGraphOutputPort:
        return "out";
    default:
        return "?";
    }
}

void DumpItem(const GraphState& state, UInt64 handle, int depth, std::string& out)
{
    const GraphItem& item = state.items.at(handle);
    if (handle != kRootItem) {
        out += std::string(size_t(depth) * 2, ' ') + KindText(item) + " " + item.id.GetString();
        auto value = [&](const Id& key, const Data& d) { out += " " + key.GetString() + "=" + d.ToString(); };
        item.values.ForEach(value);
        item.base.ForEach([&](const Id& key, const Data& d) {
            if (!item.values.Contains(key))
                value(key, d);
        });
        if (item.pendingTemplate.IsPopulated())
            out += " (waits for " + item.pendingTemplate.GetString() + ")";
        out += "\n";
    }
    for (UInt64 c : item.children)
        DumpItem(state, c, handle == kRootItem ? depth : depth + 1, out);
}

} // namespace

} // namespace kxhost::nodes

namespace kxtest {

kxhost::Material* AddNodeMaterial(kxhost::Document& document, const std::string& name, const std::string& spaceId,
                                  std::string* error)
{
    kxhost::Material* material = document.AddMaterial(Mmaterial, name);
    if (!material) {
        if (error)
            *error = "the document made no material";
        return nullptr;
    }
    zentor::Result<zentor::GraphModelRef> graph = kxhost::nodes::MaterialCreateNodeGraph(material, zentor::Id(spaceId));
    if (graph.IsError()) {
        if (error)
            *error = graph.GetError().ToString();
        material->Destroy();
        return nullptr;
    }
    return material;
}

zentor::GraphNode FindGraphItem(const zentor::GraphModelRef& graph, const std::string& path)
{
    if (!graph)
        return {};
    zentor::NodePath ids;
    size_t start = 0;
    while (start <= path.size() && !path.empty()) {
        const size_t slash = path.find('/', start);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        ids.push_back(zentor::Id(path.substr(start, end - start)));
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return graph->GetNode(ids);
}

std::string DumpGraph(const zentor::GraphModelRef& graph)
{
    auto impl = kxhost::nodes::ToImpl(graph);
    if (!impl)
        return {};
    std::string out;
    impl->Read([&](const kxhost::nodes::GraphState& state) {
        kxhost::nodes::DumpItem(state, kxhost::nodes::kRootItem, 0, out);
        for (const kxhost::nodes::GraphWire& w : state.wires) {
            char wires[32];
            std::snprintf(wires, sizeof wires, "0x%llx", static_cast<unsigned long long>(w.wires));
            out += "wire " + kxhost::nodes::PathText(state.Path(w.source)) + " -> " +
                   kxhost::nodes::PathText(state.Path(w.target)) + " " + wires + "\n";
        }
    });
    return out;
}

bool SetSoloNodePath(kxhost::Material& material, const std::string& spaceId, const zentor::NodePath& path)
{
    kxhost::nodes::MaterialNodeSpace* s = kxhost::nodes::NodeSpacesOf(material).Find(zentor::Id(spaceId));
    if (!s || !s->graph)
        return false;
    s->solo = path;
    material.SetDirty(DIRTYFLAGS_DATA);
    return true;
}

std::vector<bool> SendNodeMaterialMessage(kxhost::Document& document, Int32 messageId, void* data)
{
    std::vector<bool> answers;
    for (HostElement* e = document.Materials().first; e; e = e->GetNext()) {
        auto* material = dynamic_cast<kxhost::Material*>(e);
        if (!material || !material->NodeSpaceState())
            continue;
        // Copied first: a handler may change the material's spaces.
        std::vector<std::pair<zentor::Id, zentor::GraphModelRef>> graphs;
        for (const kxhost::nodes::MaterialNodeSpace& s : material->NodeSpaceState()->spaces)
            if (zentor::GraphModelRef graph = kxhost::nodes::MaterialGetNodeGraph(material, s.space))
                graphs.push_back({s.space, graph});
        for (const auto& [space, graph] : graphs) {
            zentor::Result<zentor::DataDictionary> spaceData = kxhost::nodes::SpaceData(space);
            if (spaceData.IsError())
                continue;
            const zentor::Data* entry = spaceData->Find(zentor::Id("zentor.nodes.nodespace.materialmessagehandlerfunc"));
            const auto* handler = entry ? entry->GetPtr<zentor::MaterialMessageHandlerFunc>() : nullptr;
            if (!handler || !*handler)
                continue;
            zentor::Result<bool> answer = (*handler)(graph, messageId, data, &document);
            answers.push_back(answer.IsOk() && *answer);
        }
    }
    return answers;
}

namespace {

// The data of the space a test names for a graph it hands in.
zentor::Result<zentor::DataDictionary> GraphSpaceData(const zentor::GraphModelRef& graph, const std::string& spaceId)
{
    if (!graph)
        return ZENTOR_ERROR(NullPointer, "@No graph");
    return kxhost::nodes::SpaceData(zentor::Id(spaceId));
}

} // namespace

zentor::Result<void> ImportExchangeMaterial(const zentor::GraphModelRef& graph, const std::string& spaceId,
                                            const zentor::MaterialExchangeData& material, HostDocument* document)
{
    using namespace zentor;
    Result<DataDictionary> spaceData = GraphSpaceData(graph, spaceId);
    if (spaceData.IsError())
        return spaceData.GetError();
    const Data* entry = spaceData->Find(Id("zentor.nodes.nodespace.nodematerialimportclass"));
    const ClassRef* cls = entry ? entry->GetPtr<ClassRef>() : nullptr;
    if (!cls || !*cls || (*cls)->IsNull())
        return ZENTOR_ERROR(Unresolved, "@Node space " + spaceId + " has no material import class");
    Result<ObjectRef> importer = (*cls)->Create();
    if (importer.IsError())
        return importer.GetError();
    Result<GraphTransaction> transaction = graph->BeginTransaction();
    if (transaction.IsError())
        return transaction.GetError();
    Result<void> imported = CallMethodAs<interfaces::NodeMaterialImportFn>(
        **importer, interfaces::kNodeMaterialImport, interfaces::kNodeMaterialImportImport, graph, material, document);
    // What the import made stays, also after a failure.
    Result<void> committed = transaction->Commit();
    return imported.IsError() ? imported : committed;
}

zentor::Result<zentor::GraphNode> DropImageNode(const zentor::GraphModelRef& graph, const std::string& spaceId,
                                                const zentor::Url& file, std::optional<Int64> frameStart,
                                                std::optional<Int64> frameEnd)
{
    using namespace zentor;
    Result<DataDictionary> spaceData = GraphSpaceData(graph, spaceId);
    if (spaceData.IsError())
        return spaceData.GetError();
    const Data* assetEntry = spaceData->Find(Id("zentor.nodes.nodespace.imagenodeassetid"));
    const Data* portsEntry = spaceData->Find(Id("zentor.nodes.nodespace.IMAGENODEPORTS"));
    const Data* setupEntry = spaceData->Find(Id("zentor.nodes.nodespace.imagenodesetup"));
    const Id* asset = assetEntry ? assetEntry->GetPtr<Id>() : nullptr;
    const ImageNodePorts* ports = portsEntry ? portsEntry->GetPtr<ImageNodePorts>() : nullptr;
    if (!asset || !ports)
        return ZENTOR_ERROR(Unresolved, "@The space names no image node");
    Result<NodeTemplateRef> nodeTemplate = NodeSystem()->LoadTemplate(Id(kBuiltinRepositoryId), *asset);
    if (nodeTemplate.IsError())
        return nodeTemplate.GetError();
    Result<GraphTransaction> transaction = graph->BeginTransaction();
    if (transaction.IsError())
        return transaction.GetError();
    Result<GraphNode> node = graph->AddChild(graph->GetRoot(), Id(), *nodeTemplate);
    if (node.IsError())
        return node;
    auto store = [&](const IdArray& path, const Data& value) -> Result<void> {
        Result<GraphNode> item = node->GetInputs();
        for (const Id& id : path) {
            if (item.IsError())
                return item.GetError();
            item = item->FindChild(id);
        }
        if (item.IsError())
            return item.GetError();
        if (item->IsEmpty())
            return ZENTOR_ERROR(IllegalState, "@The image node lacks a port of the space's image ports");
        return item->SetValue(Id("zentor.description.data.base.defaultvalue"), value);
    };
    if (Result<void> r = store(ports->filePath, Data(file)); r.IsError())
        return r.GetError();
    // A frame the drop does not know is stored as no value, hiding the template's default.
    if (Result<void> r = store(ports->startFrame, frameStart ? Data(*frameStart) : Data()); r.IsError())
        return r.GetError();
    if (Result<void> r = store(ports->endFrame, frameEnd ? Data(*frameEnd) : Data()); r.IsError())
        return r.GetError();
    const auto* setup = setupEntry ? setupEntry->GetPtr<ImageNodeSetupFunc>() : nullptr;
    if (setup && *setup)
        if (Result<void> r = (*setup)(*node, file); r.IsError())
            return r.GetError();
    if (Result<void> r = transaction->Commit(); r.IsError())
        return r.GetError();
    return node;
}

zentor::Result<zentor::Url> QueryLayerSetUrl(const std::string& spaceId, const zentor::GraphNode& port)
{
    zentor::Result<zentor::DataDictionary> spaceData = kxhost::nodes::SpaceData(zentor::Id(spaceId));
    if (spaceData.IsError())
        return spaceData.GetError();
    const zentor::Data* entry = spaceData->Find(zentor::Id("zentor.nodes.nodespace.layerseturl"));
    const auto* query = entry ? entry->GetPtr<zentor::LayerSetUrlFunc>() : nullptr;
    if (!query || !*query)
        return ZENTOR_ERROR(Unresolved, "@The space has no layer-set query");
    return (*query)(port);
}

} // namespace kxtest
