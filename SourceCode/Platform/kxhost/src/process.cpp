// The system-process service: runs a program with posix_spawn, its arguments exactly as given (no
// shell), standard output and error captured into two files that the caller's callback reads and
// then deletes.
#include "kxhost/process.h"
#include "kxhost/files.h"
#include "kxhost/runtime.h"
#include "looks_internal.h"

#include <kx/systemprocess.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the child the
// host's own environment.
extern char** environ;

namespace kxhost {

namespace {

// Guards the record of runs and the hook below. It is not held while a program runs, so other
// threads can read the records meanwhile.
std::mutex g_mutex;
std::vector<ProcessRun> g_runs;
std::function<void(const ProcessRun&)> g_hook;

// A new, empty file of this process only; -1 when none can be made.
int MakeOutputFile(const char* suffix, std::string& path)
{
    // mkstemps replaces the six X characters in place, so the name is copied into a writable
    // buffer ending in NUL. It must also be told how long the text after them is: 4 for ".out".
    std::string pattern = (std::filesystem::temp_directory_path() / "kxhost_process_XXXXXX").string() + suffix;
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = mkstemps(name.data(), int(std::strlen(suffix)));
    if (fd >= 0)
        path = name.data();
    return fd;
}

class SystemProcessService final : public zentor::SystemProcessInterface {
public:
    zentor::Result<void> StartProcessAndWait(const ::Url& executable, const std::vector<HostString>& arguments,
                                             Int32 flags, zentor::ProcessOutputCallback callback,
                                             void* userData) override
    {
        ProcessRun run;
        // A Url with no system path becomes an empty name, which Run refuses with IllegalArgument.
        run.executable = executable.HasSystemPath() ? FsPath(executable.GetSystemPath()) : std::string();
        run.flags = flags;
        for (const HostString& a : arguments)
            run.args.push_back(a.ToUtf8());
        std::function<void(const ProcessRun&)> hook;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            // The hook is copied under the lock and called outside it, so it may itself call
            // ProcessRuns or SetProcessStartHook without a deadlock.
            hook = g_hook;
        }
        if (hook)
            hook(run);
        zentor::Result<void> result = Run(run, callback, userData);
        std::lock_guard<std::mutex> lock(g_mutex);
        // Recorded whatever the result, so runs that failed to start are listed too. Runs appear
        // in the order they ended.
        g_runs.push_back(run);
        return result;
    }

private:
    static zentor::Result<void> Run(ProcessRun& run, zentor::ProcessOutputCallback callback, void* userData)
    {
        if (run.executable.empty())
            return ZENTOR_ERROR(IllegalArgument, "@No program to start");
        std::string outPath, errPath;
        const int outFd = MakeOutputFile(".out", outPath);
        const int errFd = outFd >= 0 ? MakeOutputFile(".err", errPath) : -1;
        if (outFd < 0 || errFd < 0) {
            // The second file failed after the first was made, so the first is closed and deleted
            // here.
            if (outFd >= 0) {
                close(outFd);
                unlink(outPath.c_str());
            }
            return ZENTOR_ERROR(IllegalState, "@Cannot make the output files of '" + run.executable + "'");
        }
        // argv holds pointers into these strings, so the list is complete before the first pointer
        // is taken. By convention the program comes first: one argument "-v" gives the program,
        // "-v" and the closing null.
        std::vector<std::string> argStore;
        argStore.reserve(run.args.size() + 1);
        argStore.push_back(run.executable);
        argStore.insert(argStore.end(), run.args.begin(), run.args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // These actions happen in the child, before the program starts; the host's own standard
        // streams stay as they are. Reading from /dev/null makes input end at once instead of
        // waiting on the host's.
        posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        pid_t pid = 0;
        // posix_spawn, not posix_spawnp: the path is the program, never looked up.
        const int spawnError = posix_spawn(&pid, run.executable.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // The child has its own copies of both descriptors by now, so the parent's are closed
        // whether or not the start worked.
        close(outFd);
        close(errFd);
        // posix_spawn returns the error number itself, so strerror gets that value and not errno.
        if (spawnError != 0) {
            unlink(outPath.c_str());
            unlink(errPath.c_str());
            return ZENTOR_ERROR(IllegalState,
                                "@Cannot start '" + run.executable + "': " + std::strerror(spawnError));
        }
        int status = 0;
        // A signal handled by the host can interrupt the wait, which is then simply repeated.
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A program ended by a signal has no exit code and is recorded as -1.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

        const ::Url outUrl = ::Url::FromSystemPath(HostString(outPath.c_str()));
        const ::Url errUrl = ::Url::FromSystemPath(HostString(errPath.c_str()));
        // The callback gets both outputs first and the two delete requests afterwards, so it can
        // still read either file while handling the other. It also runs for a program that failed,
        // as the status is judged below; without a callback the files are deleted here.
        if (callback) {
            (void)callback(nullptr, zentor::PROCESSOUTPUT_STDOUT, 0, outUrl, userData);
            (void)callback(nullptr, zentor::PROCESSOUTPUT_STDERR, 0, errUrl, userData);
            (void)callback(nullptr, zentor::PROCESSOUTPUT_DELETE_STDOUT, 0, outUrl, userData);
            (void)callback(nullptr, zentor::PROCESSOUTPUT_DELETE_STDERR, 0, errUrl, userData);
        } else {
            unlink(outPath.c_str());
            unlink(errPath.c_str());
        }
        // Tested before the exit code, because a signal has already set that to -1 and would be
        // reported as an exit.
        if (WIFSIGNALED(status))
            return ZENTOR_ERROR(IllegalState, "@'" + run.executable + "' ended by signal " +
                                                  std::to_string(WTERMSIG(status)));
        if (run.exitCode != 0)
            return ZENTOR_ERROR(IllegalState,
                                "@'" + run.executable + "' exited with code " + std::to_string(run.exitCode));
        return {};
    }
};

SystemProcessService g_service;

} // namespace

// Returns a copy, so the caller can go through it while further runs are added.
std::vector<ProcessRun> ProcessRuns()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_runs;
}

void SetProcessStartHook(std::function<void(const ProcessRun&)> hook)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_hook = std::move(hook);
}

void ResetProcessRecords()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_runs.clear();
    g_hook = nullptr;
}

void* HostRuntime::FindInterface(const std::string& id)
{
    // Cast to the interface before it turns into a void pointer, since the receiver can only cast
    // back to that type. Other ids go on to LooksInterface.
    if (id == zentor::interfaces::kSystemProcess)
        return static_cast<zentor::SystemProcessInterface*>(&g_service);
    return LooksInterface(id);
}

} // namespace kxhost
