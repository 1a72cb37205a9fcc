// The description commands of the host's node system: what the node system forwards to them.
#pragma once
#include <kx/nodes.h>

#include <string>

namespace kxhost::nodes {

zentor::Result<zentor::Registration> RegisterDescriptionCommand(const zentor::Id& nodeId, const zentor::Id& commandId,
                                                                const zentor::Id& contextId,
                                                                zentor::DescriptionCommandHandler handler);
// Every command forgotten, refusals ended.
void ResetDescriptionCommands();
// The commands still registered, one line each; empty when none.
std::string DescriptionCommandLeftovers();

} // namespace kxhost::nodes
