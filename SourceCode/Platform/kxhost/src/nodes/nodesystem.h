// The host's node system inside kxhost: what the rest of the host calls of it.
#pragma once
#include <kx/nodes.h>

#include <string>

namespace kxhost::nodes {

// The one node system of the host process (installed as this side's zentor::NodeSystem()).
zentor::NodeSystemHost& HostNodeSystem();

// The module whose initialisation runs now: declarations it publishes are recorded under its
// file, so that its folder is known and its declarations go when that file is unloaded.
void SetLoadingModule(const std::string& modulePath);
// Takes back the declarations of every module published from that file (before it is unloaded).
void RevokeModulesLoadedFrom(const std::string& modulePath);

// Runs the queued main-thread jobs, also those they queue; answers how many ran.
size_t RunMainThreadJobs();

// The id of a variadic port's i-th instance ("_0", "_1", …).
zentor::Id GetNumberedId(Int64 index);

} // namespace kxhost::nodes
