// The node module: the plug-in's description database, node templates of description
// databases and the renderer's node space, registered at the node-system start and taken back,
// last first, at its end.
#pragma once
#include <kx/nodes.h>

#include <vector>

// Runs CreateNodeSpace; false when it failed (the error itself goes no further).
bool NodeModuleStart();
// Releases the node space, every node registration (last first) and the module's database.
void NodeModuleEnd();

// Registers the module's description database ("res/nodes" of the module folder), its nodes and
// the node space. What was registered before a failure stays until NodeModuleEnd.
zentor::Result<void> CreateNodeSpace();
// A lazy template and a description finaliser for every node description of the database
// (classified "node"; the user node and the OSL node are left to their own code).
zentor::Result<void> RegisterNodeSpaceNodes(const zentor::Id& databaseId);
// A new node-space object, initialised with the node-space data.
zentor::Result<zentor::ObjectRef> CreateInitializedNodeSpace(zentor::DataDictionary spaceData);

// The registrations the module made at run time, released last first at the end.
class RegistrationHandleList {
public:
    struct Entry {
        zentor::Id registryId;
        zentor::Id entryId;
        zentor::Registration registration;
    };
    // Keeps the registration; when the list cannot grow, releases it and answers out of memory.
    zentor::Result<void> Append(zentor::Id registryId, zentor::Id entryId, zentor::Registration registration);
    void ReleaseAll();
    const std::vector<Entry>& GetEntries() const { return m_entries; }

private:
    std::vector<Entry> m_entries;
};

// The node space's entry in the material node spaces; storing a new one releases the old.
class NodeSpaceRegistration {
public:
    void Store(zentor::Registration registration);
    void Release();
    bool IsEmpty() const { return m_registration.IsEmpty(); }

private:
    zentor::Registration m_registration;
};

// Keeps a run-time registration of the module (a command, an entry) with the node registrations,
// so that NodeModuleEnd takes it back; when it cannot be kept it is released at once.
zentor::Result<void> KeepNodeRegistration(zentor::Id registryId, zentor::Id entryId,
                                          zentor::Registration registration);

// The module-wide lists (main thread only).
const RegistrationHandleList& GetNodeRegistrations();
const NodeSpaceRegistration& GetNodeSpaceRegistration();

// The core node description processor's test: true for the plug-in's node system class.
bool IsPluginNodeSystemClass(const zentor::ObjectRef& nodeSystemClass);
// The value of the processor entry, made by the host's description-processor factory.
zentor::Result<zentor::Data> CreateCoreNodeDescriptionProcessor();
