// The host's file services: the mapping of Windows-shaped paths to this machine, the in-memory
// asset stores, texture search folders, the network-render file server, asset lists and dialogs,
// with the switches and records tests use.
#pragma once
#include <kx/elements.h>
#include <kx/files.h>

#include <string>
#include <utility>
#include <vector>

namespace kxhost {

// --- the file system of this machine ---
// Paths on the drive ("D:\tex\a.png") are looked for below folder; backslashes become slashes.
void SetDriveRoot(char letter, const std::string& folder);
std::string FsPath(const HostPath& path);
std::string FsPath(const std::string& path);
// The element's file parameter (a path or a text) as a path of this machine, a relative name
// against the folder of the element's document; empty when unset.
std::string ElementFilePath(const HostElement& element, Int32 id);
// True for texts of the in-memory asset stores ("asset:/", "assetdb:/", "ramdisk:/").
bool IsMemoryAssetPath(const HostPath& path);

// --- in-memory asset stores ---
void SetMemoryAsset(const std::string& url, std::string bytes);
void RemoveMemoryAsset(const std::string& url);

// --- texture search ---
void SetTextureSearchFolders(std::vector<std::pair<std::string, bool>> folders);
// A non-empty text makes the host report it instead of the list.
void SetTextureSearchFoldersError(const std::string& error);
size_t FindTextureCalls();
size_t FileExistsCalls();

// --- network rendering ---
// The folder the network-render server serves files from; empty: no server.
void SetNetworkServerFolder(const std::string& folder);
// The service handle of this host's network render.
HostNetRenderService* NetworkService();
// The file names asked for, in order.
std::vector<std::string> NetworkFetches();

// --- host preferences and dialogs ---
void SetHostPreference(Int32 id, const HostVariant& value);
// What the user answers the next questions.
void SetQuestionAnswer(bool yes);
// The button the message dialogs of a type answer with (MessageDialogOfType); 0 until set.
void SetMessageDialogAnswer(Int32 answer);
std::vector<std::string> Questions();
std::vector<std::string> Messages();

// --- faults ---
// Writes to files of this machine fail once a file holds that many bytes; -1: never.
void SetFileWriteLimit(Int64 bytes);

// Back to the defaults; part of HostRuntime::Reset.
void ResetFileServices();

// An asset list the host hands to elements; records what they report.
struct AssetEntry {
    std::string path;
    HostElement* owner;
    Int32 paramId;
    bool onDemand;
    Int32 channel;
    std::string nodePath;
    std::string nodeSpace;
};

class AssetList final : public HostAssetList {
public:
    bool Add(const HostPath& path, HostElement* owner, Int32 paramId, bool onDemand, Int32 channel,
             const HostString& nodePath, const HostString& nodeSpace) override;
    std::vector<std::string> Paths() const;
    std::vector<AssetEntry> entries;
};

} // namespace kxhost
