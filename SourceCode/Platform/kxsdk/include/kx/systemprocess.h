// The host's system-process interface: runs a program and hands its captured output to the
// caller's callback.
#pragma once
#include "kx/host.h"
#include "kx/nodes/core.h"

#include <vector>

namespace zentor {

namespace interfaces {
constexpr const char* kSystemProcess = "zentor.interface.systemprocess";
} // namespace interfaces

// What the output callback receives: the files holding the program's standard output and error
// (read them), then the same files again for the callback to delete.
enum : Int32 {
    PROCESSOUTPUT_STDOUT = 2,
    PROCESSOUTPUT_STDERR = 3,
    PROCESSOUTPUT_DELETE_STDOUT = 4,
    PROCESSOUTPUT_DELETE_STDERR = 5,
};

struct SystemProcess; // the run the callback is called for
using ProcessOutputCallback = Result<void> (*)(SystemProcess* process, Int32 kind, Int64 value, const ::Url& url,
                                               void* userData);

class SystemProcessInterface {
public:
    virtual ~SystemProcessInterface() = default;
    // Starts the program with exactly these arguments (no shell sees them) and returns once it
    // has ended; its output reaches the callback on the calling thread. An error when the program
    // does not start or does not exit with code 0.
    virtual Result<void> StartProcessAndWait(const ::Url& executable, const std::vector<HostString>& arguments,
                                             Int32 flags, ProcessOutputCallback callback, void* userData) = 0;
};

// The host's implementation; null for a host without it.
inline SystemProcessInterface* GetSystemProcessInterface()
{
    HostServices* h = kx::Host();
    return h ? static_cast<SystemProcessInterface*>(h->FindInterface(interfaces::kSystemProcess)) : nullptr;
}

} // namespace zentor
