// What tests see of and steer in the description commands of the host's node system. The node
// system's reset forgets every command and ends the refusals.
#pragma once
#include <kx/nodes.h>

#include <string>
#include <vector>

namespace kxtest {

struct DescriptionCommandEntry {
    std::string nodeId;
    std::string commandId;
    std::string contextId;
};
// The registered commands in registration order.
std::vector<DescriptionCommandEntry> DescriptionCommands();

// The registration of that command id fails with an out-of-memory error.
void RefuseDescriptionCommand(const std::string& commandId);

// Asks a registered command for its state, or runs it, as the node editor does: with the graph and
// the node's path in the argument dictionary. An unresolved error when no such command exists.
zentor::Result<Int32> DescriptionCommandState(const std::string& nodeId, const std::string& commandId,
                                              const zentor::GraphModelRef& graph, const zentor::NodePath& path);
zentor::Result<void> RunDescriptionCommand(const std::string& nodeId, const std::string& commandId,
                                           const zentor::GraphModelRef& graph, const zentor::NodePath& path);

} // namespace kxtest
