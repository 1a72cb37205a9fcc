// What tests see of and steer in the host's node system.
#pragma once
#include <kx/description.h>
#include <kx/nodes.h>
#include <kx/values.h>

#include <string>
#include <vector>

namespace kxtest {

// Back to a fresh node system: registries, databases (the host's own one registered again),
// declarations, languages, queued jobs, records and refusals; graphs too.
void ResetNodeSystem();
// What a test left behind: run-time registry entries, registered databases, queued jobs and
// graphs (declared entries of modules that were not unloaded are not counted). Empty when none.
std::string NodeSystemLeftovers();

// The language the host answers as default; "" makes it answer none.
void SetDefaultLanguage(const std::string& identifier);
// Runs the queued main-thread jobs (also those they queue); answers how many ran.
size_t RunMainThreadJobs();
size_t PendingMainThreadJobs();
// The folder the host reports for a module (a file path, answered as a file URL).
void SetModuleFolder(const std::string& moduleId, const std::string& folder);

// Refusals, each ended by ResetNodeSystem.
// Inserts into the registry fail with an out-of-memory error.
void RefuseRegistryInserts(const std::string& registryId);
// The registry is gone (its entries with it): HasRegistry answers false, inserts fail with an
// illegal-state error.
void RemoveRegistry(const std::string& registryId);
// Registering, or unregistering, the description database of that id fails with an illegal-state
// error (a refused unregistration leaves the database registered).
void RefuseDescriptionDatabaseRegistration(const std::string& databaseId);
void RefuseDescriptionDatabaseUnregistration(const std::string& databaseId);
// Adding a node of the template to any graph fails with an out-of-memory error while refused.
void RefuseNodeAdds(const std::string& templateId, bool refuse = true);
// EnqueueMainThreadJob fails with an out-of-memory error.
void RefuseMainThreadJobs(bool refuse);
// The description processor factory is not available.
void RefuseDescriptionProcessorFactory(bool refuse);

// Ids of a registry's entries, in insertion order.
std::vector<std::string> RegistryEntryIds(const std::string& registryId);
// Modules whose declarations are published now.
std::vector<std::string> PublishedModules();

// Errors the host's standard report received, oldest first, and how often it broke into the
// debugger (each report counts one break).
struct ReportedError {
    std::string kindId;
    std::string message;
    std::string file;
    Int32 line = 0;
};
std::vector<ReportedError> ReportedErrors();
size_t DebuggerBreaks();

// Calls of the description databases' update service, oldest first.
struct DescriptionUpdateCall {
    std::string databaseId;
    std::string category;
    std::string language; // "" without one
    std::string id;
    std::string version;
    bool hasDescription = false;
    bool write = false;
};
std::vector<DescriptionUpdateCall> DescriptionUpdateCalls();

// The typed JSON of node values as text: documentStrings false writes plain strings as ids (as
// description files do), true as texts (as documents do).
zentor::Result<std::string> DataToJsonText(const zentor::Data& value, bool documentStrings);
zentor::Result<zentor::Data> DataFromJsonText(const std::string& text, bool documentStrings);

// The classic-description side of a port: finds the UI conversion registered for the GUI
// description's "zentor.description.ui.base.guitypeid" in "zentor.image.registry.uiconversions"
// and lets it create the classic parameter (an unresolved error when none is registered).
zentor::Result<void> CreateClassicParameter(ParameterDescription& description, const zentor::DataDictionary& data,
                                            const zentor::DataDictionary& gui, const DescriptionId& parameterId,
                                            const DescriptionId& groupId, zentor::UiConversionMap& map,
                                            const std::vector<zentor::Id>& parentPath,
                                            const zentor::UiSettingsFiller& settingsFiller = {});
// The value conversions of the conversion registered for a GUI type id.
zentor::Result<void> ConvertToClassicValue(const zentor::Id& guiTypeId, HostVariant& classicValue,
                                           const zentor::Data& nodeValue);
zentor::Result<zentor::Data> ConvertFromClassicValue(const zentor::Id& guiTypeId, const HostVariant& classicValue);

} // namespace kxtest
