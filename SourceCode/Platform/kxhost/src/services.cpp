// Host threads, directory listing, file deletion and the plug-ins' preference containers.
#include "kxhost/files.h"
#include "kxhost/runtime.h"
#include "files_internal.h"
#include "win/winport.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <set>
#include <sys/stat.h>
#include <thread>

// The flags pass between the job's thread and the holders of the handle without a lock, hence the
// atomics. ThreadEnd sets breakRequested and ThreadTestBreak reads it; the thread itself clears
// running once its job has returned.
struct HostThreadState {
    std::atomic<bool> running{true};
    std::atomic<bool> breakRequested{false};
};

// The job's lambda shares the state, so a thread that frees its own handle stays sound.
struct HostThreadHandle {
    std::shared_ptr<HostThreadState> state;
    std::thread thread;
    std::mutex joinMutex;
};

namespace kxhost {

namespace {

std::string ToFs(const HostPath& p)
{
    return FsPath(p); // drive roots mapped to this machine
}

// Serials of the host threads still running, so that a caller can wait for the threads it caused.
std::mutex g_threadSerialsMutex;
// Ordered, so that ThreadsRunningSince can find the first serial at or above a given one. The set
// and the counter below are both guarded by g_threadSerialsMutex.
std::set<UInt64> g_runningThreadSerials;
UInt64 g_nextThreadSerial = 0;

thread_local bool t_hostThread = false;

void Join(HostThreadHandle* t)
{
    // Joining itself would make std::thread::join throw. ThreadFree relies on this early return
    // when a job frees its own handle.
    if (t->thread.get_id() == std::this_thread::get_id())
        return; // a thread cannot wait for itself
    // Of two threads waiting for the same handle, the second blocks here and then finds the thread
    // no longer joinable, so join runs once.
    std::lock_guard<std::mutex> lock(t->joinMutex);
    if (t->thread.joinable())
        t->thread.join();
}

} // namespace

bool IsHostThread()
{
    return t_hostThread;
}

HostThreadHandle* HostRuntime::ThreadStart(HostThreadJob job, void* userData, const char* name)
{
    if (!job)
        return nullptr;
    auto* t = new HostThreadHandle;
    t->state = std::make_shared<HostThreadState>();
    std::shared_ptr<HostThreadState> state = t->state;
    UInt64 serial = 0;
    {
        // The serial is entered before the thread exists, so a caller that asks right after
        // ThreadStart sees it as running even if it has not been scheduled yet.
        std::lock_guard<std::mutex> lock(g_threadSerialsMutex);
        serial = g_nextThreadSerial++;
        g_runningThreadSerials.insert(serial);
    }
    t->thread = std::thread([state, job, userData, serial] {
        t_hostThread = true;
        job(userData);
        // running goes false before the serial is erased, so ThreadsRunningSince may still count a
        // thread that ThreadIsRunning already reports as ended. userData must stay valid until the
        // job returns.
        state->running.store(false);
        std::lock_guard<std::mutex> lock(g_threadSerialsMutex);
        g_runningThreadSerials.erase(serial);
    });
    // Linux takes thread names of at most 15 bytes plus the terminator and refuses longer ones, so
    // "RenderPreviewWorker" is set as "RenderPreviewWo".
    std::string shortName = std::string(name ? name : "").substr(0, 15);
    if (!shortName.empty())
        pthread_setname_np(t->thread.native_handle(), shortName.c_str());
    return t;
}

// This only asks the job to stop; the job has to poll ThreadTestBreak to notice. With wait set the
// call blocks until the job returns, except from the job's own thread. The handle stays allocated
// until ThreadFree.
void HostRuntime::ThreadEnd(HostThreadHandle* thread, bool wait)
{
    if (!thread)
        return;
    thread->state->breakRequested.store(true);
    if (wait)
        Join(thread);
}

UInt64 HostRuntime::NextThreadSerial() const
{
    std::lock_guard<std::mutex> lock(g_threadSerialsMutex);
    return g_nextThreadSerial;
}

// Pass a serial taken from NextThreadSerial before the work began. With 5 taken and threads 5 and
// 6 started since, the answer stays true until both have ended, while an older thread 3 is
// ignored.
bool HostRuntime::ThreadsRunningSince(UInt64 serial) const
{
    std::lock_guard<std::mutex> lock(g_threadSerialsMutex);
    return g_runningThreadSerials.lower_bound(serial) != g_runningThreadSerials.end();
}

bool HostRuntime::ThreadIsRunning(HostThreadHandle* thread)
{
    return thread && thread->state->running.load();
}

bool HostRuntime::ThreadTestBreak(HostThreadHandle* thread)
{
    // A null handle counts as a break, and m_userBreak stops the jobs of all handles at once.
    return !thread || thread->state->breakRequested.load() || m_userBreak.load();
}

void HostRuntime::ThreadFree(HostThreadHandle* thread)
{
    if (!thread)
        return;
    ThreadEnd(thread, true);
    // Still joinable here means Join returned early on the thread's own call. Destroying a
    // joinable std::thread ends the process, so it is detached before the delete.
    if (thread->thread.joinable())
        thread->thread.detach(); // freed from its own thread
    delete thread;
}

bool HostRuntime::BrowseDirectory(const HostPath& folder, std::vector<HostDirectoryEntry>& entries)
{
    entries.clear();
    std::error_code ec;
    std::filesystem::path dir(ToFs(folder));
    // A folder that does not exist gives an empty list and success; only an error while asking
    // gives false.
    if (!std::filesystem::exists(dir, ec))
        return !ec;
    if (!std::filesystem::is_directory(dir, ec))
        return false;
    std::filesystem::directory_iterator it(dir, ec), end;
    if (ec)
        return false;
    for (; it != end; it.increment(ec)) {
        if (ec)
            return false;
        HostDirectoryEntry e;
        std::string name = it->path().filename().string();
        e.name = NameFromFileSystem(name);
        e.isDirectory = it->is_directory(ec);
        e.isHidden = !name.empty() && name[0] == '.';
        entries.push_back(std::move(e));
    }
    // The file system gives no order; the host lists by name.
    std::sort(entries.begin(), entries.end(), [](const HostDirectoryEntry& a, const HostDirectoryEntry& b) {
        return a.name.Chars() < b.name.Chars();
    });
    return true;
}

// Device and inode together name a folder, so two paths to the same one, through a symbolic link
// for instance, give equal pairs. On failure the outputs are left untouched.
bool HostRuntime::GetFolderIdentity(const HostPath& folder, UInt64& device, UInt64& node)
{
    struct stat st;
    if (folder.IsEmpty() || ::stat(ToFs(folder).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = UInt64(st.st_dev);
    node = UInt64(st.st_ino);
    return true;
}

bool HostRuntime::DeleteFile(const HostPath& path, Int32 flags)
{
    std::error_code ec;
    std::filesystem::path p(ToFs(path));
    if (std::filesystem::is_directory(p, ec) && (flags & DELETEFILE_FILESONLY))
        return false;
    // remove takes a file or an empty folder; a folder with content fails, and a missing path
    // gives false without an error code.
    return std::filesystem::remove(p, ec) && !ec;
}

bool HostRuntime::GetFileDateTime(const HostPath& path, HostDateTime& time)
{
    time = HostDateTime();
    struct stat st {};
    if (path.IsEmpty() || ::stat(ToFs(path).c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return false;
    struct tm local {};
    if (!::localtime_r(&st.st_mtime, &local))
        return false;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 become January 2024.
    time.year = UInt16(local.tm_year + 1900);
    time.month = UInt16(local.tm_mon + 1);
    time.day = UInt16(local.tm_mday);
    time.hour = UInt16(local.tm_hour);
    time.minute = UInt16(local.tm_min);
    time.second = UInt16(local.tm_sec);
    return true;
}

bool HostRuntime::GetPluginPreferences(Int32 id, BaseContainer& out)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_pluginPrefs.find(id);
    // The first request for an id stores a container made from that id, so an unknown id is no
    // failure.
    if (it == m_pluginPrefs.end())
        it = m_pluginPrefs.emplace(id, BaseContainer(id)).first;
    out = it->second;
    return true;
}

bool HostRuntime::SetPluginPreferences(Int32 id, const BaseContainer& prefs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The stored container is replaced as a whole, not merged with the old one.
    m_pluginPrefs[id] = prefs;
    return true;
}

} // namespace kxhost
