// The host's file services: opened files on this machine and in the in-memory asset stores,
// file identification by content, texture search, the network-render file server, the texture
// query of asset lists, host preferences and the headless question and message dialogs.
#include "kxhost/files.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"
#include "files_internal.h"

#include <kx/colorprofile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace kxhost {

namespace {

// The state behind the file services and their steering functions. One mutex guards all of it and
// is not recursive: code that holds it must not call FsPath, RegularFile or FindAsset, which may
// lock it again.
struct FileState {
    std::mutex mutex;
    // Keyed by the upper-case letter; both SetDriveRoot and FsPath convert before they use it.
    std::map<char, std::string> driveRoots;
    // Shared and constant, so a MemoryFile that is still open keeps its bytes when the asset is
    // replaced or removed.
    std::map<std::string, std::shared_ptr<const std::string>> assets; // by normalised url
    std::vector<TextureSearchFolder> searchFolders;
    // When this is not empty, GetTextureSearchFolders fails with it as the error.
    std::string searchFoldersError;
    std::string serverFolder;
    std::vector<std::string> fetches;
    BaseContainer hostPrefs;
    bool questionAnswer = false;
    Int32 dialogAnswer = 0;
    std::vector<std::string> questions;
    std::vector<std::string> messages;
    // Bytes each file opened for writing may take; a negative value means no limit.
    Int64 writeLimit = -1;
    size_t findTextureCalls = 0;
    size_t fileExistsCalls = 0;
};

FileState& S()
{
    // Created on first use, so it does not depend on the order in which globals of other files are
    // initialised.
    static FileState s;
    return s;
}

// The one handle of this host's network-render service.
struct NetService {
    // The content is never read. The address alone is the handle, which FetchNetworkFile compares
    // with the one it is given, so the converted pointer must not be dereferenced.
    int unused = 0;
};
NetService g_netService;

// Written in lower case with forward slashes, because they are compared with normalised text.
const char* const kAssetPrefixes[] = {"asset:/", "assetdb:/", "ramdisk:/"};

// Slashes, and the scheme in lower case.
std::string NormaliseAssetUrl(const std::string& url)
{
    std::string u = url;
    std::replace(u.begin(), u.end(), '\\', '/');
    // Only the text before the first colon is lowered: "ASSET:\Tex\A.png" becomes
    // "asset:/Tex/A.png", and the rest stays case-sensitive. Without a colon the position is npos
    // and the whole text is lowered.
    size_t colon = u.find(':');
    for (size_t i = 0; i < colon && i < u.size(); ++i)
        u[i] = char(std::tolower((unsigned char)u[i]));
    return u;
}

bool HasAssetPrefix(const std::string& text)
{
    std::string u = NormaliseAssetUrl(text);
    for (const char* p : kAssetPrefixes)
        if (u.rfind(p, 0) == 0)
            return true;
    return false;
}

// Null means that no such asset exists; an asset with no bytes still gives a pointer.
std::shared_ptr<const std::string> FindAsset(const std::string& url)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    auto it = S().assets.find(NormaliseAssetUrl(url));
    return it == S().assets.end() ? nullptr : it->second;
}

// Reads from shared bytes and refuses writing. The position never passes the end of the data,
// which the subtraction in Read relies on. Close frees the object, so the pointer is dead
// afterwards.
class MemoryFile final : public HostFile {
public:
    explicit MemoryFile(std::shared_ptr<const std::string> bytes) : m_bytes(std::move(bytes)) {}
    Int64 GetLength() override { return Int64(m_bytes->size()); }
    Int64 Read(void* buffer, Int64 size) override
    {
        if (size <= 0 || m_pos >= m_bytes->size())
            return 0;
        // Clips the request to what is left: with 10 bytes and the position at 8, asking for 4
        // gives 2, and the next read gives 0.
        size_t n = std::min(size_t(size), m_bytes->size() - m_pos);
        std::memcpy(buffer, m_bytes->data() + m_pos, n);
        m_pos += n;
        return Int64(n);
    }
    bool Write(const void*, Int64) override { return false; }
    bool Seek(Int64 position) override
    {
        // The position directly behind the last byte is allowed. A refused seek leaves the old
        // position.
        if (position < 0 || size_t(position) > m_bytes->size())
            return false;
        m_pos = size_t(position);
        return true;
    }
    bool Close() override
    {
        delete this;
        return true;
    }

private:
    std::shared_ptr<const std::string> m_bytes;
    size_t m_pos = 0;
};

// Wraps a C stream that it takes over from OpenFile. The stream is closed in Close, which then
// frees the object, so an opened file has to be closed exactly once.
class DiskFile final : public HostFile {
public:
    DiskFile(std::FILE* f, Int64 writeLimit) : m_file(f), m_writeLimit(writeLimit) {}
    Int64 GetLength() override
    {
        // The length is found by seeking to the end, so the old position is remembered and
        // restored; otherwise the next read or write would go on at the end.
        long here = std::ftell(m_file);
        if (here < 0 || std::fseek(m_file, 0, SEEK_END) != 0)
            return 0;
        long end = std::ftell(m_file);
        std::fseek(m_file, here, SEEK_SET);
        return end < 0 ? 0 : Int64(end);
    }
    Int64 Read(void* buffer, Int64 size) override
    {
        return size <= 0 ? 0 : Int64(std::fread(buffer, 1, size_t(size), m_file));
    }
    bool Write(const void* buffer, Int64 size) override
    {
        if (size <= 0)
            return size == 0;
        // With a limit of 10 and 8 bytes written, a write of 5 stores 2 and returns false.
        if (m_writeLimit >= 0 && m_written + size > m_writeLimit) {
            // A full disk: what fits is written, the rest is refused.
            Int64 room = std::max<Int64>(0, m_writeLimit - m_written);
            m_written += Int64(std::fwrite(buffer, 1, size_t(room), m_file));
            return false;
        }
        size_t n = std::fwrite(buffer, 1, size_t(size), m_file);
        m_written += Int64(n);
        return Int64(n) == size;
    }
    bool Seek(Int64 position) override { return position >= 0 && std::fseek(m_file, long(position), SEEK_SET) == 0; }
    bool Close() override
    {
        // fclose writes out what is still buffered, so a late write error shows only here. The
        // result is kept in a local because the object is gone after the delete.
        bool ok = std::fclose(m_file) == 0;
        delete this;
        return ok;
    }

private:
    std::FILE* m_file;
    Int64 m_writeLimit;
    // Counts bytes handed to the stream, not the file's size, so bytes written again after a Seek
    // count a second time.
    Int64 m_written = 0;
};

// The length is passed because some signatures contain zero bytes, which strlen would stop at. The
// size is tested first, so memcmp does not read past the data.
bool Begins(const unsigned char* b, Int64 n, const char* magic, size_t len, size_t at = 0)
{
    return n >= Int64(at + len) && std::memcmp(b + at, magic, len) == 0;
}

// What the first bytes of a file show it to be.
Int32 KindsOfContent(const unsigned char* b, Int64 n)
{
    // Signatures are tried before the TGA test at the end, which has only a few loose header
    // values to go by and could otherwise claim files of other formats.
    if (Begins(b, n, "\x89PNG\r\n\x1a\n", 8) || Begins(b, n, "\xff\xd8\xff", 3) || Begins(b, n, "v/1\x01", 4) ||
        Begins(b, n, "II*\0", 4) || Begins(b, n, "MM\0*", 4) || Begins(b, n, "BM", 2) || Begins(b, n, "GIF8", 4) ||
        Begins(b, n, "#?RADIANCE", 10) || Begins(b, n, "#?RGBE", 6) || Begins(b, n, "8BPS", 4))
        return FILEKIND_IMAGE;
    // Some marks do not stand at the start: "ftyp" is looked for at offset 4, and a RIFF file
    // counts as a movie only with "AVI " at offset 8, so other RIFF content does not pass here.
    if (Begins(b, n, "ftyp", 4, 4) || (Begins(b, n, "RIFF", 4) && Begins(b, n, "AVI ", 4, 8)) ||
        Begins(b, n, "\x1a\x45\xdf\xa3", 4) || Begins(b, n, "\0\0\x01\xba", 4) || Begins(b, n, "\0\0\x01\xb3", 4) ||
        Begins(b, n, "FLV", 3) || Begins(b, n, "\x30\x26\xb2\x75", 4) || Begins(b, n, "OggS", 4))
        return FILEKIND_MOVIE;
    // TGA has no signature: a header of a known image type, colour-map flag and pixel depth.
    if (n >= 18 && b[1] <= 1 && (b[2] == 1 || b[2] == 2 || b[2] == 3 || b[2] == 9 || b[2] == 10 || b[2] == 11) &&
        (b[16] == 8 || b[16] == 15 || b[16] == 16 || b[16] == 24 || b[16] == 32))
        return FILEKIND_IMAGE;
    return 0;
}

// Judges by the text alone and asks no file system. A leading slash of either kind or a drive
// letter with a colon is enough.
bool IsAbsoluteText(const std::string& t)
{
    return (!t.empty() && (t[0] == '/' || t[0] == '\\')) ||
           (t.size() >= 2 && t[1] == ':' && std::isalpha((unsigned char)t[0]));
}

// Goes through FsPath, so drive letters work here. With the error code, a path that cannot be
// examined gives false instead of an exception.
bool RegularFile(const std::string& hostPath)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(FsPath(hostPath), ec);
}

std::string Join(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    char last = folder.back();
    return (last == '/' || last == '\\') ? folder + name : folder + "/" + name;
}

} // namespace

// ---------------------------------------------------------------- steering

void SetDriveRoot(char letter, const std::string& folder)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().driveRoots[char(std::toupper((unsigned char)letter))] = folder;
}

// Decodes UTF-8, but keeps each byte that is not part of a valid sequence as a character 0xDC00
// plus the byte, so 0xFF becomes U+DCFF. FileSystemBytes turns these back, and a file with such a
// name can still be opened.
HostString NameFromFileSystem(const std::string& bytes)
{
    std::u32string out;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
        size_t len = 0;
        char32_t cp = 0;
        // The lead byte gives the length and the first payload bits. Stray continuation bytes and
        // lead bytes outside these ranges leave len at 0 and count as invalid.
        if (b[i] < 0x80) {
            len = 1, cp = b[i];
        } else if (b[i] >= 0xC2 && b[i] <= 0xDF) {
            len = 2, cp = b[i] & 0x1F;
        } else if (b[i] >= 0xE0 && b[i] <= 0xEF) {
            len = 3, cp = b[i] & 0x0F;
        } else if (b[i] >= 0xF0 && b[i] <= 0xF4) {
            len = 4, cp = b[i] & 0x07;
        }
        // A sequence cut off by the end of the name is invalid, and the test keeps the loop below
        // from reading beyond it.
        bool valid = len > 0 && i + len <= n;
        for (size_t k = 1; valid && k < len; ++k) {
            valid = (b[i + k] & 0xC0) == 0x80;
            // Each continuation byte adds six bits: E2 82 AC starts with 2, grows to 0x82 and ends
            // as U+20AC.
            cp = (cp << 6) | (b[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and code points beyond Unicode are no UTF-8.
        if (valid && ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                      (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        if (valid) {
            out.push_back(cp);
            i += len;
        } else {
            // Only one byte is consumed, so decoding resumes directly behind it: C3 followed by
            // "A" gives U+DCC3 and then a normal "A". Bytes below 0x80 do not get here, as they
            // are valid by themselves.
            out.push_back(char32_t(0xDC00 + b[i]));
            ++i;
        }
    }
    return HostString(std::move(out));
}

namespace {

// The bytes of a name that NameFromFileSystem kept as characters U+DC80..U+DCFF (in UTF-8
// ED B2 80 .. ED B3 BF) are put back.
std::string FileSystemBytes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = [&](size_t k) { return (unsigned char)text[k]; };
        // Valid UTF-8 encodes no surrogates, so these three bytes cannot belong to an ordinary
        // name, and other text is copied unchanged.
        if (c(i) == 0xED && i + 2 < text.size() && (c(i + 1) == 0xB2 || c(i + 1) == 0xB3) && (c(i + 2) & 0xC0) == 0x80) {
            // ED B3 BF gives 0x80 + 0x40 + 0x3F, which is 0xFF; ED B2 80 gives 0x80.
            out.push_back(char(0x80 + ((c(i + 1) - 0xB2) << 6) + (c(i + 2) & 0x3F)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// "." and ".." of the part behind a drive letter, taken as text: ".." never climbs above the root.
std::string WithinDrive(const std::string& rest)
{
    std::vector<std::string> parts;
    size_t start = 0;
    // Empty parts are dropped, so doubled slashes collapse. For example, "/a/../../b/" becomes
    // "/b/": the first ".." removes "a", and the second finds nothing to remove.
    while (start <= rest.size()) {
        size_t end = rest.find('/', start);
        if (end == std::string::npos)
            end = rest.size();
        std::string part = rest.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts)
        out += "/" + part;
    // A closing slash is kept, and a path with no parts left becomes the root "/".
    if (out.empty() || (!rest.empty() && rest.back() == '/'))
        out += "/";
    return out;
}

} // namespace

// Turns a host path into one the file system takes. With D mapped to "/mnt/d", "d:\tex\..\a.png"
// gives "/mnt/d/a.png". A letter without a root, and a path without a letter, only get their bytes
// and slashes converted. It may lock the state's mutex, so callers must not hold it.
std::string FsPath(const std::string& text)
{
    std::string p = FileSystemBytes(text);
    std::replace(p.begin(), p.end(), '\\', '/');
    // The drive form needs a slash or the end of the text behind the colon; "D:tex" is not mapped.
    if (p.size() >= 2 && p[1] == ':' && std::isalpha((unsigned char)p[0]) && (p.size() == 2 || p[2] == '/')) {
        std::lock_guard<std::mutex> lock(S().mutex);
        auto it = S().driveRoots.find(char(std::toupper((unsigned char)p[0])));
        if (it != S().driveRoots.end())
            return it->second + WithinDrive(p.substr(2));
    }
    return p;
}

std::string FsPath(const HostPath& path)
{
    return FsPath(path.GetString().ToUtf8());
}

// Gives the file system path stored under an id of the element, whether it is kept as a string or
// as a path. It is empty when the element has no data, no such entry or an empty path.
std::string ElementFilePath(const HostElement& element, Int32 id)
{
    const BaseContainer* data = element.GetDataInstance();
    // Without data the iterator is only a default-built placeholder; the next test asks for data
    // first, so it is not compared.
    const auto entry = data ? data->Entries().find(id) : decltype(data->Entries().end())();
    if (!data || entry == data->Entries().end())
        return {};
    const HostVariant& value = entry->second;
    const HostPath path = value.GetType() == HostVariant::Type::String ? HostPath(value.GetString()) : value.GetPath();
    if (path.IsEmpty())
        return {};
    std::filesystem::path file(FsPath(path));
    // A relative path is taken from the document's folder. Without a document, or with one that
    // has no path, it stays relative.
    if (file.is_relative())
        if (const HostDocument* doc = element.GetDocument(); doc && !doc->GetPath().IsEmpty())
            file = std::filesystem::path(FsPath(doc->GetPath())) / file;
    return file.string();
}

bool IsMemoryAssetPath(const HostPath& path)
{
    return HasAssetPrefix(path.GetString().ToUtf8());
}

void SetMemoryAsset(const std::string& url, std::string bytes)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().assets[NormaliseAssetUrl(url)] = std::make_shared<const std::string>(std::move(bytes));
}

void RemoveMemoryAsset(const std::string& url)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().assets.erase(NormaliseAssetUrl(url));
}

void SetTextureSearchFolders(std::vector<std::pair<std::string, bool>> folders)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // The new list replaces the old one. Its order is the order in which FindTexture searches, and
    // disabled folders stay in it with their flag.
    S().searchFolders.clear();
    for (auto& [folder, enabled] : folders)
        S().searchFolders.push_back({HostPath(HostString(folder.c_str())), enabled});
}

void SetTextureSearchFoldersError(const std::string& error)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().searchFoldersError = error;
}

size_t FindTextureCalls()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().findTextureCalls;
}

size_t FileExistsCalls()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().fileExistsCalls;
}

void SetNetworkServerFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().serverFolder = folder;
}

HostNetRenderService* NetworkService()
{
    return reinterpret_cast<HostNetRenderService*>(&g_netService);
}

std::vector<std::string> NetworkFetches()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().fetches;
}

void SetHostPreference(Int32 id, const HostVariant& value)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().hostPrefs.Set(id, value);
}

void SetMessageDialogAnswer(Int32 answer)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().dialogAnswer = answer;
}

void SetQuestionAnswer(bool yes)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    S().questionAnswer = yes;
}

std::vector<std::string> Questions()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().questions;
}

std::vector<std::string> Messages()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    return S().messages;
}

void SetFileWriteLimit(Int64 bytes)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // Read when a file is opened for writing, so files already open keep the limit they began
    // with.
    S().writeLimit = bytes;
}

// Brings the state back to its defaults under one lock, so no other thread sees it half reset. A
// new field in FileState needs its line here too, or its value survives the reset. The preferences
// do not end up empty: two defaults are set again.
void ResetFileServices()
{
    FileState& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.driveRoots.clear();
    s.assets.clear();
    s.searchFolders.clear();
    s.searchFoldersError.clear();
    s.serverFolder.clear();
    s.fetches.clear();
    s.hostPrefs = BaseContainer();
    // The host asks before it copies a texture into the document's folder.
    s.hostPrefs.SetInt32(21085, 2);
    // The colour profile of the host's view (its viewports and picture viewer).
    s.hostPrefs.Set(PREF_VIEW_COLOR_PROFILE,
                    HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::SRGB())));
    s.questionAnswer = false;
    s.dialogAnswer = 0;
    s.questions.clear();
    s.messages.clear();
    s.writeLimit = -1;
    s.findTextureCalls = 0;
    s.fileExistsCalls = 0;
}

void NoteFileExistsCall()
{
    std::lock_guard<std::mutex> lock(S().mutex);
    ++S().fileExistsCalls;
}

bool MemoryAssetExists(const HostPath& path)
{
    return FindAsset(path.GetString().ToUtf8()) != nullptr;
}

bool AssetList::Add(const HostPath& path, HostElement* owner, Int32 paramId, bool onDemand, Int32 channel,
                    const HostString& nodePath, const HostString& nodeSpace)
{
    // The texts are copied as UTF-8, while the owner is kept as a plain pointer. Nothing is
    // merged, so a path added twice is listed twice.
    entries.push_back({path.GetString().ToUtf8(), owner, paramId, onDemand, channel, nodePath.ToUtf8(),
                       nodeSpace.ToUtf8()});
    return true;
}

std::vector<std::string> AssetList::Paths() const
{
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.path);
    return out;
}

// ---------------------------------------------------------------- HostServices

HostFile* HostRuntime::OpenFile(const HostPath& path, Int32 mode)
{
    // Paths with an asset prefix are served from memory and everything else from disk. Null stands
    // for any failure, including an unknown mode; otherwise the caller has to end with Close.
    std::string text = path.GetString().ToUtf8();
    if (text.empty() || (mode != FILEOPEN_READ && mode != FILEOPEN_WRITE))
        return nullptr;
    if (HasAssetPrefix(text)) {
        // Assets in memory can only be read; they change through SetMemoryAsset.
        if (mode != FILEOPEN_READ)
            return nullptr;
        auto bytes = FindAsset(text);
        return bytes ? new MemoryFile(bytes) : nullptr;
    }
    std::string fs = FsPath(text);
    std::error_code ec;
    // Refused up front, because on some platforms fopen opens a directory for reading and only the
    // later reads fail.
    if (std::filesystem::is_directory(fs, ec))
        return nullptr;
    // Opening for writing empties an existing file at once, before the first Write.
    std::FILE* f = std::fopen(fs.c_str(), mode == FILEOPEN_READ ? "rb" : "wb");
    if (!f)
        return nullptr;
    Int64 limit;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        limit = S().writeLimit;
    }
    // The limit concerns writing only, so a file opened for reading gets -1.
    return new DiskFile(f, mode == FILEOPEN_WRITE ? limit : -1);
}

bool HostRuntime::CopyFile(const HostPath& from, const HostPath& to)
{
    std::error_code ec;
    std::string src = FsPath(from), dst = FsPath(to);
    // Only regular files are copied, not folders. An existing target is overwritten, but a missing
    // target folder is not created, so the copy then fails.
    if (!std::filesystem::is_regular_file(src, ec))
        return false;
    return std::filesystem::copy_file(src, dst, std::filesystem::copy_options::overwrite_existing, ec) && !ec;
}

bool HostRuntime::RenameFile(const HostPath& from, const HostPath& to)
{
    std::error_code ec;
    std::filesystem::rename(FsPath(from), FsPath(to), ec);
    return !ec;
}

Int32 HostRuntime::IdentifyFile(const HostPath& path, const void* bytes, Int64 size, Int32 kinds)
{
    (void)path; // the host goes by content, not by the name
    if (!bytes || size <= 0)
        return 0;
    // The mask limits the answer to the kinds asked for: image bytes checked for movies alone give
    // 0.
    return KindsOfContent(static_cast<const unsigned char*>(bytes), size) & kinds;
}

// True only for a file directly in the folder; one in a subfolder has another parent and gives
// false. Both sides are made canonical first, so links, ".." and different spellings of the same
// folder compare equal, and the file itself need not exist.
bool HostRuntime::IsFileInFolder(const HostPath& file, const HostPath& folder)
{
    if (file.IsEmpty() || folder.IsEmpty())
        return false;
    std::error_code ec;
    auto parent = std::filesystem::weakly_canonical(std::filesystem::path(FsPath(file)).parent_path(), ec);
    if (ec)
        return false;
    auto dir = std::filesystem::weakly_canonical(std::filesystem::path(FsPath(folder)), ec);
    return !ec && parent == dir;
}

bool HostRuntime::GetTextureSearchFolders(const HostPath& documentFolder, std::vector<TextureSearchFolder>& folders,
                                          HostString& error)
{
    (void)documentFolder; // the user's list is the same for every document
    std::lock_guard<std::mutex> lock(S().mutex);
    // With an error set, folders is left as the caller passed it.
    if (!S().searchFoldersError.empty()) {
        error = HostString(S().searchFoldersError.c_str());
        return false;
    }
    folders = S().searchFolders;
    return true;
}

// Tries an absolute name as it stands, then the suggested folder, the document's folder, its "tex"
// folder and the enabled search folders. The first regular file wins, and found is written only on
// success.
bool HostRuntime::FindTexture(const HostPath& documentFolder, const HostPath& fileName, const HostPath& suggestedFolder,
                              HostPath& found, HostNetRenderService* service, void* hostContext)
{
    (void)service, (void)hostContext;
    std::vector<TextureSearchFolder> searchFolders;
    {
        // The count rises even for calls that find nothing. The folders are copied so that the
        // lock is free again before RegularFile, which may lock the same mutex through FsPath.
        std::lock_guard<std::mutex> lock(S().mutex);
        ++S().findTextureCalls;
        searchFolders = S().searchFolders;
    }
    std::string name = fileName.GetString().ToUtf8();
    if (name.empty())
        return false;
    if (IsAbsoluteText(name) && RegularFile(name)) {
        found = fileName;
        return true;
    }
    std::vector<std::string> folders;
    if (!suggestedFolder.IsEmpty())
        folders.push_back(suggestedFolder.GetString().ToUtf8());
    if (!documentFolder.IsEmpty()) {
        folders.push_back(documentFolder.GetString().ToUtf8());
        folders.push_back(Join(documentFolder.GetString().ToUtf8(), "tex"));
    }
    for (const auto& f : searchFolders)
        if (f.enabled && !f.folder.IsEmpty())
            folders.push_back(f.folder.GetString().ToUtf8());
    std::string bare = fileName.GetFileName().ToUtf8();
    for (const auto& folder : folders) {
        // In each folder the name is tried with its subfolders and then bare: "sub/a.png" in "/p"
        // looks for "/p/sub/a.png" and "/p/a.png". For an absolute name the first candidate is
        // empty and gets skipped, so a texture moved from its old place is found by file name.
        for (const std::string& candidate : {IsAbsoluteText(name) ? std::string() : Join(folder, name),
                                              Join(folder, bare)}) {
            if (!candidate.empty() && !bare.empty() && RegularFile(candidate)) {
                found = HostPath(HostString(candidate.c_str()));
                return true;
            }
        }
    }
    return false;
}

// Copies a file from the server folder into "netcache" in the profile folder and returns the path
// of the copy. An earlier copy of the same name is overwritten.
bool HostRuntime::FetchNetworkFile(HostNetRenderService* service, const HostString& fileName, HostPath& localPath)
{
    std::string name = fileName.ToUtf8();
    std::string server;
    {
        std::lock_guard<std::mutex> lock(S().mutex);
        if (service != NetworkService())
            return false;
        // Noted before the name is checked, so NetworkFetches also lists requests that fail, but
        // not those made with a foreign service handle.
        S().fetches.push_back(name);
        server = S().serverFolder;
    }
    // The server hands out files by name only: nothing outside its folder.
    if (server.empty() || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\:") != std::string::npos)
        return false;
    std::error_code ec;
    std::filesystem::path source = std::filesystem::path(FsPath(server)) / name;
    if (!std::filesystem::is_regular_file(source, ec))
        return false;
    std::filesystem::path local = std::filesystem::path(FsPath(GetProfileFolder())) / "netcache";
    // The result is not looked at here, since a folder that could not be made lets the copy below
    // fail.
    std::filesystem::create_directories(local, ec);
    local /= name;
    if (!std::filesystem::copy_file(source, local, std::filesystem::copy_options::overwrite_existing, ec) || ec)
        return false;
    localPath = HostPath(HostString(local.string().c_str()));
    return true;
}

bool HostRuntime::TextureQuery(const HostPath& path, const HostString& ownerName, HostAssetList* list)
{
    (void)ownerName;
    if (!list || path.IsEmpty())
        return false;
    // The host's texture manager lists the images it can read itself.
    HostFile* f = OpenFile(path, FILEOPEN_READ);
    if (!f)
        return false;
    // The checks in KindsOfContent look no further than the first 18 bytes, so this buffer is
    // ample. A shorter file is judged by the n bytes that were read.
    unsigned char probe[1024] = {};
    Int64 n = f->Read(probe, sizeof(probe));
    // Closed before the content is judged, so both ways out leave no open file.
    f->Close();
    if (!(IdentifyFile(path, probe, n, FILEKIND_IMAGE) & FILEKIND_IMAGE))
        return false;
    // Listed without an owner, with -1 as the parameter id.
    return list->Add(path, nullptr, -1, false, 0, HostString(), HostString());
}

bool HostRuntime::GetHostPreferences(BaseContainer& out)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // Assigned under the lock, so a preference set meanwhile by another thread does not mix into
    // the copy.
    out = S().hostPrefs;
    return true;
}

// Ids without a text here give an empty string.
HostString HostRuntime::GetCommonString(Int32 id)
{
    switch (id) {
    case 11697:
        return HostString("The file is not in the document's folder or in a texture search path. "
                          "Copy it into the \"tex\" folder of the document?");
    default: return HostString();
    }
}

Vector HostRuntime::GetApplicationColor(Int32 id)
{
    Vector steered;
    // A colour steered through the UI goes before the table, also for ids the table does not know.
    // Ids found in neither place get the default Vector.
    if (m_ui->SteeredInterfaceColor(id, steered))
        return steered;
    switch (id) {
    case 1339: return Vector(0.84, 0.84, 0.84); // curve lines of editors
    // Curve editors: frame and axes, grid, point handles.
    case 1345: return Vector(0.5, 0.5, 0.5);
    case 1203: return Vector(0.3, 0.3, 0.3);
    case 1236: return Vector(1.0, 0.6, 0.2);
    // The dark interface theme: text, secondary text, background, edit fields, icon backgrounds
    // (active, highlighted, active and highlighted) and palette borders.
    case 59: return Vector(0.85, 0.85, 0.85);
    case 1315: return Vector(0.6, 0.6, 0.6);
    case 1000: return Vector(0.2, 0.2, 0.2);
    case 1001: return Vector(0.15, 0.15, 0.15);
    case 1284: return Vector(0.32, 0.32, 0.32);
    case 1285: return Vector(0.12, 0.12, 0.12);
    case 1346: return Vector(0.27, 0.27, 0.27);
    case 1347: return Vector(0.36, 0.42, 0.52);
    // Lists: text, selected text, and the transparent text background read as the list's own.
    case 1003: return Vector(0.85, 0.85, 0.85);
    case 1157: return Vector(1.0, 1.0, 1.0);
    case INTERFACECOLOR_TRANSPARENT: return Vector(0.12, 0.12, 0.12);
    // Viewport drawing (kx/draw.h): each its own colour, so drawings can be told apart.
    case UICOLOR_POINTS: return Vector(0.2, 0.6, 1.0);
    case UICOLOR_HANDLE: return Vector(1.0, 0.75, 0.0);
    case UICOLOR_OUTLINE: return Vector(1.0, 1.0, 0.5);
    case UICOLOR_HANDLE_HIGHLIGHT: return Vector(1.0, 1.0, 1.0);
    case UICOLOR_WIRE: return Vector(0.0, 0.0, 0.3);
    case UICOLOR_SELECTED: return Vector(1.0, 0.5, 0.0);
    default: return Vector();
    }
}

bool HostRuntime::QuestionDialog(const HostString& text)
{
    // Without a user interface the answer is no, whatever SetQuestionAnswer chose. The question is
    // recorded in both cases, so Questions shows that it was asked.
    bool noUi = m_noUi || m_runMode == RUNMODE_NOUI;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().questions.push_back(text.ToUtf8());
    return !noUi && S().questionAnswer;
}

Int32 HostRuntime::MessageDialogOfType(Int32 type, const HostString& text)
{
    (void)type;
    // Works like QuestionDialog and records into the same list, but the answer is a number, and 0
    // without a user interface.
    bool noUi = m_noUi || m_runMode == RUNMODE_NOUI;
    std::lock_guard<std::mutex> lock(S().mutex);
    S().questions.push_back(text.ToUtf8());
    return noUi ? 0 : S().dialogAnswer;
}

void HostRuntime::MessageDialog(const HostString& text)
{
    std::lock_guard<std::mutex> lock(S().mutex);
    // A plain message needs no answer, so it is only recorded, in a list apart from the questions.
    S().messages.push_back(text.ToUtf8());
}

} // namespace kxhost
