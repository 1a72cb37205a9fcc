// The host's system-process service as tests see it: the runs it made and a hook before each.
#pragma once
#include <kx/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kxhost {

struct ProcessRun {
    std::string executable;         // the program's path on this machine
    std::vector<std::string> args;  // without the program itself
    Int32 flags = 0;
    int exitCode = -1;              // -1 when the program did not start or ended by a signal
};
// Every StartProcessAndWait call, in order (HostRuntime::Reset empties it).
std::vector<ProcessRun> ProcessRuns();
// Called on the calling thread before each program starts; Reset removes it.
void SetProcessStartHook(std::function<void(const ProcessRun&)> hook);
void ResetProcessRecords();

} // namespace kxhost
