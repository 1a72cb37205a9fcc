/*
 * Keeps one folder text for the whole process behind a mutex.
 */
#include "base/ExportFolder.h"

#include <mutex>

namespace {

std::mutex g_proxyExportFolderMutex;
std::string g_proxyExportFolder;

} // namespace

void AssignGlobalString(const HostString& text)
{
    std::string folder = text.ToUtf8();
    std::lock_guard<std::mutex> lock(g_proxyExportFolderMutex);
    // The old text is freed after the lock is released.
    g_proxyExportFolder.swap(folder);
}

std::string GetProxyExportFolder()
{
    std::lock_guard<std::mutex> lock(g_proxyExportFolderMutex);
    return g_proxyExportFolder;
}
