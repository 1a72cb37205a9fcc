/*
 * Registers the plug-in's nodes with the host and takes them back. NodeModuleStart runs
 * CreateNodeSpace, which adds the description database, lets RegisterNodeSpaceNodes turn its
 * descriptions into lazy templates and finalisers, and inserts the finished node space last.
 * Handles gathered on the way go into two file-wide holders, one list for node entries and one
 * slot for the node space. A failing step returns at once and undoes nothing, so NodeModuleEnd
 * clears up after both a full and a partial start.
 */
#include "nodes/NModule.h"

#include "nodes/NNodeSpace.h"
#include "nodes/NNodeSystemClass.h"
#include "nodes/NNodeUtils.h"

#include <algorithm>
#include <new>

using namespace zentor;

namespace {

constexpr const char* kModuleId = "lorvane4kx";
// Registration and NodeModuleEnd both use this id, so the two must stay the same for the database
// to be found again.
constexpr const char* kModuleDatabaseId = "lorvane4kx.nodes.module";
constexpr const char* kNodeSpaceDescriptionId = "lorvane4kx.nodespace.lorvane";
constexpr const char* kCoreProcessorId = "lorvane4kx.nodespace.corenodedescriptionprocessor";
constexpr const char* kPluginNodeSystemClassId = "lorvane4kx.class.nodesystemclass";
// Nodes whose templates their own code registers.
constexpr const char* kUserNodeId = "lorvane4kx.node.usernode";
constexpr const char* kOSLNodeId = "lorvane4kx.node.osl";

RegistrationHandleList g_registrations;
// Held apart from the list so that it can be replaced by itself and released before the templates.
NodeSpaceRegistration g_nodeSpace;

Error NoNodeSystemError(const char* file, Int32 line)
{
    return Error(ErrorKind::Unresolved, file, line, "@No node system");
}

// A null class goes through the NullClass() object, so callers get a Result to check and no null
// pointer is followed.
Result<ObjectRef> CreateInstance(const ClassRef& cls)
{
    return cls ? cls->Create() : NullClass()->Create();
}

// The URL with the path elements appended.
zentor::Url AppendUrlPath(zentor::Url url, std::initializer_list<const char*> elements)
{
    // A slash is added just where one is needed: "a" and "a/" both give "a/res/nodes", and an
    // empty URL gives "res/nodes" without a leading slash.
    for (const char* element : elements) {
        if (!url.text.empty() && url.text.back() != '/')
            url.text += '/';
        url.text += element;
    }
    return url;
}

// A description's classification; "unclassified" when it has none.
Id ReadClassification(const DescriptionDefinition& description)
{
    // The value may be held as an id or as plain text; a value of another type counts as no
    // classification.
    const Data* value = description.GetInfo().Find(Id(attr::kClassificationInfo));
    if (value) {
        if (const Id* id = value->GetPtr<Id>())
            return *id;
        if (const std::string* text = value->GetPtr<std::string>())
            return IdFromString(*text);
    }
    return Id("unclassified");
}

// Runs while the module's globals are initialised and hands over a function pointer; the function
// looks up the host itself when it is called.
const bool g_declared = DeclareRegistryEntry(RegistryEntryDeclaration{
    Id(registry::kDescriptionProcessors), Id(kCoreProcessorId), &CreateCoreNodeDescriptionProcessor,
    "source/nodes/NModule", 128});

} // namespace

Result<void> RegistrationHandleList::Append(Id registryId, Id entryId, Registration registration)
{
    // Room first, so that a list that cannot grow still holds the registration to release.
    if (m_entries.size() == m_entries.capacity()) {
        // Capacity goes 0, 16, 32, 64 and so on. With room reserved here, the push_back below does
        // not reallocate and so cannot fail after the registration has been moved into an entry.
        try {
            m_entries.reserve(std::max<size_t>(16, 2 * m_entries.capacity()));
        } catch (const std::bad_alloc&) {
            registration.Release();
            return ZENTOR_ERROR(OutOfMemory);
        }
    }
    m_entries.push_back(Entry{std::move(registryId), std::move(entryId), std::move(registration)});
    return {};
}

void RegistrationHandleList::ReleaseAll()
{
    // Backwards, so a node's finaliser goes before the template that was inserted ahead of it.
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        it->registration.Release();
    // Swapping with an empty vector also gives the storage back, which clear() would not promise.
    std::vector<Entry>().swap(m_entries);
}

void NodeSpaceRegistration::Store(Registration registration)
{
    Release();
    m_registration = std::move(registration);
}

void NodeSpaceRegistration::Release()
{
    // The handle moves to a local before its release, so the release works on a handle the member
    // has already given up.
    Registration old = std::move(m_registration);
    old.Release();
}

Result<void> KeepNodeRegistration(Id registryId, Id entryId, Registration registration)
{
    return g_registrations.Append(std::move(registryId), std::move(entryId), std::move(registration));
}

const RegistrationHandleList& GetNodeRegistrations()
{
    return g_registrations;
}

const NodeSpaceRegistration& GetNodeSpaceRegistration()
{
    return g_nodeSpace;
}

bool IsPluginNodeSystemClass(const ObjectRef& nodeSystemClass)
{
    return nodeSystemClass && nodeSystemClass->GetClass().GetId() == Id(kPluginNodeSystemClassId);
}

Result<Data> CreateCoreNodeDescriptionProcessor()
{
    (void)g_declared;
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NoNodeSystemError(__FILE__, __LINE__);
    // The factory comes from the host by id; it is given the class test as a function pointer and
    // makes the processor value around it.
    DescriptionProcessorFactory factory = host->FindDescriptionProcessorFactory(Id(kDescriptionProcessorFactoryId));
    if (!factory)
        return ZENTOR_ERROR(Unresolved, std::string("@Factory ") + kDescriptionProcessorFactoryId + " not found");
    return factory(&IsPluginNodeSystemClass);
}

Result<void> RegisterNodeSpaceNodes(const Id& databaseId)
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NoNodeSystemError(__FILE__, __LINE__);
    // One node system class object is made per call and shared by every template below through the
    // delegates' captures.
    Result<ObjectRef> created = CreateInstance(GetNodeSystemClassDeclaration());
    if (created.IsError())
        return created.GetError();
    const ObjectRef nodeSystemClass = *created;

    const Id dataCategory(category::kData);
    Result<std::vector<IdAndVersion>> keys = host->GetRegisteredDescriptions(databaseId, dataCategory, nullptr);
    if (keys.IsError())
        return keys.GetError();
    const Id nodeClassification("node");
    const Id userNode(kUserNodeId), oslNode(kOSLNodeId);
    for (const IdAndVersion& key : *keys) {
        // One description that fails to load ends the whole pass; entries made for earlier keys
        // stay in the list.
        Result<DescriptionDefinitionRef> description = host->LoadDescription(databaseId, dataCategory, nullptr, key);
        if (description.IsError())
            return description.GetError();
        if (!*description || ReadClassification(**description) != nodeClassification)
            continue;
        if (key.id == userNode || key.id == oslNode)
            continue;

        // Captures by value, because the delegate may run long after this loop's variables are
        // gone. The host is looked up again at each call for the same reason.
        NodeTemplate::InstantiateDelegate instantiate = [key, nodeSystemClass]() -> Result<NodePrototypeRef> {
            NodeSystemHost* h = NodeSystem();
            if (!h)
                return NoNodeSystemError(__FILE__, __LINE__);
            return h->BuildNodeFromDescription(key, nodeSystemClass);
        };
        NodeTemplate::SupportsDelegate supports = [nodeSystemClass](const ObjectRef& other) -> Result<bool> {
            // Compares classes, not objects, so another instance of the same node system class is
            // supported too; null is not.
            return other && other->GetClass() == nodeSystemClass->GetClass();
        };
        Result<NodeTemplateRef> nodeTemplate = host->CreateLazyNodeTemplate(key.id, instantiate, supports);
        if (nodeTemplate.IsError())
            return nodeTemplate.GetError();
        Result<Registration> templateEntry =
            host->InsertRegistryEntry(Id(registry::kBuiltinNodes), key.id, Data(*nodeTemplate), false);
        if (templateEntry.IsError())
            return templateEntry.GetError();
        // Listed straight after the insertion, so an error in a later step cannot leave the entry
        // without an owner.
        Result<void> kept = g_registrations.Append(Id(registry::kBuiltinNodes), key.id, std::move(*templateEntry));
        if (kept.IsError())
            return kept;

        // Registered under the description's id, so the host calls it for that description only.
        DescriptionFinalizer finalizer = [key](NodePrototype& prototype, const Id&) {
            return InitNodePortBundles(prototype, key.id);
        };
        Result<Registration> finalizerEntry =
            host->InsertRegistryEntry(Id(registry::kDescriptionFinalizers), key.id, Data(finalizer), true);
        if (finalizerEntry.IsError())
            return finalizerEntry.GetError();
        kept = g_registrations.Append(Id(registry::kDescriptionFinalizers), key.id, std::move(*finalizerEntry));
        if (kept.IsError())
            return kept;
    }
    return {};
}

Result<ObjectRef> CreateInitializedNodeSpace(DataDictionary spaceData)
{
    Result<ObjectRef> space = CreateInstance(GetNodeSpaceClassDeclaration());
    if (space.IsError())
        return space;
    // On failure the new object goes with the result.
    Result<void> initialised = InitNodeSpaceObject(**space, std::move(spaceData));
    if (initialised.IsError())
        return initialised.GetError();
    return space;
}

Result<void> CreateNodeSpace()
{
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return NoNodeSystemError(__FILE__, __LINE__);
    const zentor::Url folder = AppendUrlPath(host->GetModuleFolderUrl(kModuleId), {"res", "nodes"});
    const Id databaseId(kModuleDatabaseId);
    Result<void> r = host->RegisterDescriptionDatabaseFolder(databaseId, folder);
    if (r.IsError())
        return r;
    // Needs the database registered above, since it asks the host for that database's
    // descriptions.
    r = RegisterNodeSpaceNodes(databaseId);
    if (r.IsError())
        return r;
    Result<DataDictionary> spaceData = host->LoadNodeSpaceDescription(Id(kNodeSpaceDescriptionId));
    if (spaceData.IsError())
        return spaceData.GetError();
    Result<ObjectRef> space = CreateInitializedNodeSpace(std::move(*spaceData));
    if (space.IsError())
        return space.GetError();
    Result<Registration> entry =
        host->InsertRegistryEntry(Id(registry::kMaterialNodeSpaces), Id(kNodeSpaceClassId), Data(*space), false);
    if (entry.IsError())
        return entry.GetError();
    // Reached only when every earlier step succeeded, so a filled slot means the node space is
    // registered.
    g_nodeSpace.Store(std::move(*entry));
    return {};
}

bool NodeModuleStart()
{
    return CreateNodeSpace().IsOk();
}

void NodeModuleEnd()
{
    // The node space goes first, then the templates and finalisers, and the database last, because
    // the templates build their nodes from its descriptions.
    g_nodeSpace.Release();
    g_registrations.ReleaseAll();
    // The handles are released even without a host; only the database step needs one.
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return;
    Result<void> r = host->UnregisterDescriptionDatabase(Id(kModuleDatabaseId));
    if (r.IsError())
        ReportError(r.GetError());
}
