/*
 * Lists folders, classifies files, rewrites path texts, reads and writes text files, and works out
 * which texture file a bitmap shader shows. Nearly all disk access goes through the host, so most
 * disk functions give up or return their input when there is none. Image sequences follow one
 * path: SplitSequencePath takes a file name apart, SequenceFrameNumber picks the frame and
 * MakeSequencePath builds the name again, with ResolveSequenceFrame joining the three. Nothing
 * mutable is kept between calls.
 */
#include "base/Files.h"

#include "base/HostParams.h"
#include "base/SequenceFrames.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/elements.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace {

// Bounds the walk where the host cannot tell folders apart.
constexpr int kMaxFolderDepth = 64;
// Numbered names tried for a texture copied beside others of its name.
constexpr int kMaxCopyNames = 1000;

// Compared with a lower-cased suffix in a buffer of 8 characters, so an entry must be lower case,
// without its dot and at most 7 characters long to be found.
constexpr const char* kMovieExtensions[] = {
    "3g2",  "3gp", "amv", "asf", "avi",  "drc",  "f4a", "f4b", "f4p", "f4v", "flv", "flv", "flv", "gif", "gifv",
    "m2ts", "m2v", "m4p", "m4v", "m4v",  "mkv",  "mng", "mov", "mp2", "mp4", "mpe", "mpeg", "mpeg", "mpg", "mpg",
    "mpv",  "mts", "mxf", "nsv", "ogg",  "ogv",  "qt",  "rm",  "rmvb", "roq", "svi", "vob", "webm", "wmv", "yuv"};

// IsAssetUrl compares these with lower-cased folder text that ends in a slash, so entries must be
// lower case too.
const char* const kAssetPrefixes[] = {"asset:/", "assetdb:/", "ramdisk:/"};

// The first three ids are tested by IsShaderAnimated, the other three are used by
// CopyTextureToTexFolder.
constexpr Int32 kShaderWithMotion = 1011116;
constexpr Int32 kAnimatedShaderA = 1018654;
constexpr Int32 kAnimatedShaderB = 1011199;
constexpr Int32 kPrefCopyTextures = 21085;
constexpr Int32 kCommonCopyQuestion = 11697;
constexpr Int32 kResCopyFailed = 50;

std::string Lower(std::string s)
{
    ToLowerInPlace(s);
    return s;
}

// A text shorter than the prefix compares unequal, so no length check is needed.
bool BeginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The folders a scan has listed, by device and file number: symbolic links can lead back into a
// folder already listed, any number of times.
using FolderIds = std::set<std::pair<UInt64, UInt64>>;

// True when the folder was not listed before (or cannot be told apart, which the depth cap bounds).
bool FirstVisit(HostServices* host, const std::string& folder, FolderIds& seen)
{
    UInt64 device = 0, node = 0;
    if (!host->GetFolderIdentity(HostPath(StdToHostString(folder)), device, node))
        return true;
    // One call both tests and records: second is false when the pair was already in the set. Both
    // numbers are needed, since file numbers repeat across devices.
    return seen.emplace(device, node).second;
}

// Appends to out and goes depth first, so a folder is listed ahead of what lies inside it. The
// result is false only when there is no host; a folder that cannot be read just adds nothing. The
// seen set is used only by recursive scans, so a flat listing keeps links to the same folder as
// separate entries.
bool ScanFolder(std::vector<std::string>& out, const std::string& folder, const std::string& extension,
                bool recursive, bool wantFiles, int depth, FolderIds& seen)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    std::vector<HostDirectoryEntry> entries;
    if (!host->BrowseDirectory(HostPath(StdToHostString(folder)), entries))
        return true; // a folder that cannot be listed holds nothing
    for (const HostDirectoryEntry& e : entries) {
        std::string path = folder + "/" + HostToStdString(e.name);
        if (e.isDirectory) {
            // A folder met again through a link is neither listed nor entered a second time.
            if (recursive && !FirstVisit(host, path, seen))
                continue;
            if (!wantFiles)
                out.push_back(path);
            // The starting folder has depth 0. A folder at depth 64 still has its entries listed,
            // but its subfolders are not entered.
            if (recursive && depth < kMaxFolderDepth &&
                !ScanFolder(out, path, extension, recursive, wantFiles, depth + 1, seen))
                return false;
            continue;
        }
        if (!wantFiles)
            continue;
        // An empty extension accepts every file. Otherwise both sides are lowered, so png also
        // finds WOOD.PNG; the extension must come without its dot.
        if (extension.empty() ||
            Lower(extension) == Lower(HostToStdString(HostPath(e.name).GetSuffix())))
            out.push_back(ToForwardSlashesStd(path));
    }
    return true;
}

bool ScanFrom(std::vector<std::string>& out, const std::string& folder, const std::string& extension,
              bool recursive, bool wantFiles)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    // The starting folder is recorded before the walk, otherwise a link leading back to it would
    // list its contents a second time.
    FolderIds seen;
    if (recursive)
        FirstVisit(host, folder, seen);
    return ScanFolder(out, folder, extension, recursive, wantFiles, 0, seen);
}

// Files of the same bytes. Both are read through the host, a chunk at a time.
bool SameContent(const HostPath& a, const HostPath& b)
{
    kx::FilePtr fa = kx::OpenFile(a, FILEOPEN_READ);
    kx::FilePtr fb = kx::OpenFile(b, FILEOPEN_READ);
    // Comparing the lengths first settles most differing files without reading them.
    if (!fa || !fb || fa->GetLength() != fb->GetLength())
        return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        Int64 na = fa->Read(ba.data(), Int64(ba.size()));
        Int64 nb = fb->Read(bb.data(), Int64(bb.size()));
        // The clamp keeps a negative count from turning into a huge size_t. Only the bytes just
        // read are compared, because the rest of the buffers may hold data of the previous chunk.
        if (na != nb || std::memcmp(ba.data(), bb.data(), size_t(std::max<Int64>(na, 0))) != 0)
            return false;
        if (na <= 0)
            return true;
    }
}

// "wood.png", then "wood 1.png", "wood 2.png", ...
HostString NumberedName(const HostString& name, int n)
{
    if (n == 0)
        return name;
    // The suffix must be fetched before it is cleared from the stem. A name without one gets no
    // dot: wood becomes "wood 1".
    HostPath stem(name);
    HostString suffix = stem.GetSuffix();
    stem.SetSuffix(HostString());
    HostString out = stem.GetString() + StdToHostString(" " + std::to_string(n));
    if (!suffix.IsEmpty())
        out += HostString(".") + suffix;
    return out;
}

// The folder part of the path as text with the separator that follows it, lower-cased: the
// store root "asset:" of "asset:/wood.png" still reads as "asset:/".
std::string LowerFolderText(const HostPath& path)
{
    HostPath dir = path.GetDirectory();
    if (dir.IsEmpty())
        return std::string();
    return Lower(HostToStdString(ToForwardSlashes(dir.GetString())) + "/");
}

HostString TextWithoutLeading(const HostString& text, Int64 count)
{
    return text.SubStr(count, text.GetLength() - count);
}

} // namespace

// ---------------------------------------------------------------- folders and kinds

bool ScanFolderFiles(std::vector<std::string>& files, const std::string& folder, const std::string& extension,
                     bool recursive)
{
    // Callers may pass ".png" or "png": one leading dot is dropped, because the scan compares
    // suffixes without it. Results are added to files, whose earlier entries stay.
    std::string ext = extension;
    if (!ext.empty() && ext[0] == '.')
        ext.erase(0, 1);
    return ScanFrom(files, folder, ext, recursive, true);
}

bool ListSubfolders(std::vector<std::string>& folders, const std::string& folder, bool recursive)
{
    // The empty extension is not looked at here, since files are skipped before it is tested.
    return ScanFrom(folders, folder, std::string(), recursive, false);
}

Int32 IdentifyFileKind(const HostPath& path, Int32 kinds)
{
    HostServices* host = kx::Host();
    kx::FilePtr file = kx::OpenFile(path, FILEOPEN_READ);
    if (!host || !file)
        return 0;
    // The host judges the kind from the path and the first 1024 bytes at most. A shorter file
    // leaves zeros behind its data, and n tells how many bytes were really read. A file that
    // cannot be opened gives 0, no kind at all.
    unsigned char probe[1024];
    std::memset(probe, 0, sizeof(probe));
    Int64 n = file->Read(probe, sizeof(probe));
    return host->IdentifyFile(path, probe, n, kinds);
}

bool IsMovieFile(const HostPath& path, bool byExtension)
{
    if (byExtension) {
        // Lowered in place: every listed extension is short ASCII, so a longer or non-ASCII
        // suffix is no movie and nothing needs building.
        const HostString suffix = path.GetSuffix();
        // Zero-filled, and the length check leaves at least one zero at the end, which strcmp
        // below needs.
        char ext[8] = {};
        if (suffix.IsEmpty() || suffix.GetLength() >= Int64(sizeof ext))
            return false;
        for (Int64 i = 0; i < suffix.GetLength(); ++i) {
            const char32_t c = suffix[i];
            if (c == 0 || c >= 0x80)
                return false;
            ext[i] = char(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c);
        }
        return std::any_of(std::begin(kMovieExtensions), std::end(kMovieExtensions),
                           [&](const char* m) { return std::strcmp(ext, m) == 0; });
    }
    // This way opens and probes the file, so unlike the test by extension it needs the file to
    // exist.
    return (IdentifyFileKind(path, FILEKIND_MOVIE) & FILEKIND_MOVIE) != 0;
}

// ---------------------------------------------------------------- path forms

HostString ToForwardSlashes(const HostString& text)
{
    std::u32string c = text.Chars();
    std::replace(c.begin(), c.end(), U'\\', U'/');
    return HostString(std::move(c));
}

std::string ToForwardSlashesStd(const std::string& text)
{
    std::string s = text;
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Gives backslashes on every platform, whichever separators came in: D:/tex\a.png becomes
// D:\tex\a.png.
HostPath ToNativePath(const HostPath& path)
{
    std::u32string c = ToForwardSlashes(path.GetString()).Chars();
    std::replace(c.begin(), c.end(), U'/', U'\\');
    return HostPath(HostString(std::move(c)));
}

// A leading separator or a colon anywhere makes a path absolute, which covers /a.png,
// \\server\a.png, D:/a.png and asset:/a.png. An empty path counts as not relative.
bool IsRelativePath(const HostPath& path)
{
    if (path.IsEmpty())
        return false;
    HostString text = ToForwardSlashes(path.GetString());
    return text[0] != U'/' && text.FindFirst(HostString(":")) < 0;
}

// Only a text that begins with a dot is joined to the base. With base D:/proj, ./wood.png gives
// D:/proj/wood.png, while ../wood.png gives D:/proj/../wood.png with its dots left in. Other texts
// come back untouched, backslashes included.
HostString ResolveDotRelativePath(const HostString& text, const HostPath& base)
{
    if (base.IsEmpty() || text.IsEmpty() || text[0] != U'.')
        return text;
    HostString prefix = base.GetString() + HostString("/");
    if (text.GetLength() > 1 && (text[1] == U'/' || text[1] == U'\\'))
        return ToForwardSlashes(prefix + TextWithoutLeading(text, 2));
    return ToForwardSlashes(prefix + text);
}

HostString ResolveDocumentRelativePath(const HostString& text, const HostDocument* document)
{
    // Without a document there is no base, so the text stays as it is. A document with an empty
    // path has the same effect.
    return document ? ResolveDotRelativePath(text, document->GetPath()) : text;
}

// Replaces one character by one, so the length stays the same. Different names can become equal:
// a:b and a?b both give a_b. Separators are replaced too, so pass a bare name and not a path.
void SanitizeFileName(HostString& name)
{
    static const char32_t forbidden[] = {U'<', U'>', U':', U'"', U'/', U'\\', U'|', U'?', U'*'};
    std::u32string c = name.Chars();
    for (char32_t f : forbidden)
        std::replace(c.begin(), c.end(), f, U'_');
    name = HostString(std::move(c));
}

bool IsAssetUrl(const HostPath& path)
{
    // The folder starts the path: a first letter no store's name starts with settles it without
    // the lower-cased copy (every texture lookup asks this of each candidate).
    const std::u32string& text = path.GetString().Chars();
    if (text.empty())
        return false;
    const char32_t first = text[0] >= U'A' && text[0] <= U'Z' ? text[0] - U'A' + U'a' : text[0];
    if (std::none_of(std::begin(kAssetPrefixes), std::end(kAssetPrefixes),
                     [&](const char* p) { return char32_t(static_cast<unsigned char>(p[0])) == first; }))
        return false;
    std::string folder = LowerFolderText(path);
    return std::any_of(std::begin(kAssetPrefixes), std::end(kAssetPrefixes),
                       [&](const char* p) { return BeginsWith(folder, p); });
}

// Falls back to the given text whenever no system path can be had, so callers get something to
// show or try and no error.
HostString UrlTextToSystemPath(const HostString& text)
{
    if (text.IsEmpty())
        return text;
    Url url = StringToUrl(text);
    if (url.IsEmpty() || !url.HasSystemPath())
        return text;
    return url.GetSystemPath();
}

HostString UrlTextNormalized(const HostString& text)
{
    if (text.IsEmpty())
        return text;
    Url url;
    // A text that does not parse comes back unchanged, while one that parses to an empty URL gives
    // an empty text.
    if (!Url::Parse(text, url))
        return text;
    return url.IsEmpty() ? HostString() : url.GetUrlText();
}

// ---------------------------------------------------------------- text files

bool ReadTextFile(std::string& out, const HostPath& path)
{
    // Three bytes are read to look for the UTF-8 byte order mark. When it is there, the read
    // position already stands behind it and only the size is corrected; otherwise the file is
    // rewound. An 8-byte file with the mark thus gives 5 bytes of text. False means that the file
    // could not be opened; an empty file gives true and an empty text.
    kx::FilePtr file = kx::OpenFile(path, FILEOPEN_READ);
    if (!file)
        return false;
    Int64 size = std::max<Int64>(file->GetLength(), 0);
    unsigned char bom[3] = {0, 0, 0};
    Int64 got = file->Read(bom, 3);
    // Only a whole mark counts: a file of fewer than 3 bytes has none.
    if (got == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF)
        size -= 3;
    else
        file->Seek(0);
    out.resize(size_t(size));
    Int64 n = size > 0 ? file->Read(out.data(), size) : 0;
    // A short read cuts the text to the bytes received, and a failed one with a negative count
    // leaves it empty.
    out.resize(size_t(std::max<Int64>(n, 0)));
    return true;
}

bool WriteTextFile(const std::string& text, const HostPath& path, bool withByteOrderMark)
{
    HostServices* host = kx::Host();
    HostFile* file = host ? host->OpenFile(path, FILEOPEN_WRITE) : nullptr;
    if (!file)
        return false;
    static const unsigned char bom[3] = {0xEF, 0xBB, 0xBF};
    bool ok = !withByteOrderMark || file->Write(bom, 3);
    ok = ok && file->Write(text.data(), Int64(text.size()));
    // Close stands first so that it runs even after a failed write; with the operands swapped, a
    // failure would leave the file open. Its own result counts as well.
    return file->Close() && ok;
}

// ---------------------------------------------------------------- texture paths in materials

HostString ToRelativeTexturePath(const HostString& path, bool keepAbsolute, bool force, HostDocument* document)
{
    // Shortens a texture path to the part below one of the host's search folders. An empty result
    // means there was no document, no host or no list of folders; a path that lies below none of
    // them comes back as given.
    if (!document)
        return HostString();
    if (path.IsEmpty() || IsAssetUrl(HostPath(path)))
        return path;
    // Without force, keepAbsolute returns an absolute path before anything is searched. With force
    // the setting has no effect.
    if (!force && keepAbsolute) {
        HostString fwd = ToForwardSlashes(path);
        if (fwd[0] == U'/' || fwd.FindFirst(HostString(":")) >= 0)
            return path;
    }
    TexturePathResolver resolver(document, nullptr, nullptr, 0, nullptr);
    HostString resolved = resolver.Resolve(HostPath(path), 0).GetString();
    // The resolver found nothing different, so the folders are searched only when force asks for
    // it.
    if (!force && resolved == path)
        return path;

    HostServices* host = kx::Host();
    if (!host)
        return HostString();
    std::vector<TextureSearchFolder> folders;
    HostString error;
    if (!host->GetTextureSearchFolders(document->GetPath(), folders, error)) {
        kx::Print(error, CONSOLE_ERROR);
        return HostString();
    }
    HostString fwdResolved = ToForwardSlashes(resolved);
    // The first enabled folder that contains the file wins, so the order given by the host decides
    // between nested folders.
    for (const TextureSearchFolder& f : folders) {
        if (!f.enabled)
            continue;
        HostString folder = ToForwardSlashes(f.folder.GetString());
        if (folder.IsEmpty() || !kx::DirectoryExists(HostPath(folder)) || fwdResolved.FindFirst(folder) != 0)
            continue;
        // The folder must end where a separator follows: D:/tex is no folder of D:/textures/a.png.
        Int64 restAt = folder.GetLength();
        // For folder D:/tex and file D:/tex/wood/oak.png, restAt is 6, where the slash stands, and
        // moves on to 7. The rest, wood/oak.png, still holds a slash and is returned as
        // ./wood/oak.png; a file directly in the folder gives its bare name. A folder that ends in
        // a slash needs no step.
        if (folder[folder.GetLength() - 1] != U'/') {
            if (restAt >= fwdResolved.GetLength() || fwdResolved[restAt] != U'/')
                continue;
            ++restAt;
        }
        HostString rest = TextWithoutLeading(fwdResolved, restAt);
        if (rest.FindFirst(HostString("/")) >= 0)
            return HostString("./") + rest;
        return rest;
    }
    return path;
}

// Returns the path to store in the material: a file name when the texture lies in the document's
// folder or was copied, otherwise the path as given. A document without a folder on disk therefore
// leaves the path alone.
HostPath CopyTextureToTexFolder(const HostPath& path, bool relative, HostDocument* document)
{
    LWKX_ASSERT(document != nullptr);
    HostServices* host = kx::Host();
    if (!document || !host)
        return path;
    HostPath docFolder = document->GetPath();
    HostString name = path.GetFileName();
    if (!docFolder.IsEmpty() && host->IsFileInFolder(path, docFolder)) {
        if (relative)
            return HostPath(ToRelativeTexturePath(name, false, false, document));
        return HostPath(name);
    }
    if (docFolder.IsEmpty() || !kx::DirectoryExists(docFolder))
        return path;

    BaseContainer prefs;
    host->GetHostPreferences(prefs);
    // Mode 0 copies without asking, mode 2 asks and any other value never copies. The question is
    // put only in an interactive host, so a run without a user does not wait for an answer and
    // counts as no.
    Int32 mode = prefs.GetInt32(kPrefCopyTextures, 0);
    bool copy = mode == 0;
    if (mode == 2)
        copy = IsInteractiveHost() && host->QuestionDialog(host->GetCommonString(kCommonCopyQuestion));
    if (!copy)
        return path;

    HostPath texFolder(ToForwardSlashes(docFolder.GetString()) + HostString("/tex"));
    if (!kx::DirectoryExists(texFolder) && !host->CreateDirectory(texFolder))
        return path;
    // Another texture of the same name stays: the copy takes the first free numbered name, and a
    // file already there with the same bytes is used as it is.
    for (int n = 0; n < kMaxCopyNames; ++n) {
        HostString candidate = NumberedName(name, n);
        HostPath target = texFolder + candidate;
        if (kx::FileExists(target)) {
            if (SameContent(path, target))
                return HostPath(candidate);
            continue;
        }
        if (host->CopyFile(path, target))
            return HostPath(candidate);
        // A failed copy ends the search, since the name was free and another number would not
        // help. Running out of names leads to the same message.
        break;
    }
    host->MessageDialog(GetResourceText(kResCopyFailed));
    return path;
}

// ---------------------------------------------------------------- bitmap shaders and sequences

void GetBitmapShaderLayer(HostString& out, const HostShader* shader)
{
    out = HostString();
    if (!shader || !shader->IsInstanceOf(Xbitmap))
        return;
    HostVariant value;
    const LayerSetData* layers = nullptr;
    if (shader->GetParameter(DescriptionId(BITMAP_LAYERSET), value, 0))
        layers = static_cast<const LayerSetData*>(value.GetCustomData(CUSTOMDATATYPE_LAYERSET));
    if (!layers)
        layers = static_cast<const LayerSetData*>(
            shader->GetDataInstance()->GetCustomData(BITMAP_LAYERSET, CUSTOMDATATYPE_LAYERSET));
    if (!layers || !layers->IsSet())
        return;
    HostString text = layers->ToText();
    Int64 colon = text.FindFirst(HostString(":"));
    // At least one character must follow the colon, which keeps start within the text.
    if (colon < 0 || colon + 1 >= text.GetLength())
        return;
    // Skips the colon and the character after it, then reads up to the next comma or the end: from
    // "a: Wood, b" the colon is at 1, start is 3, the comma at 7, and the layer is Wood.
    Int64 start = colon + 2;
    Int64 comma = text.FindFirst(HostString(","), start);
    Int64 end = comma >= 0 ? comma : text.GetLength();
    out = text.SubStr(start, end - start);
    TrimString(out, U' ');
}

// Fills the settings from the shader's parameters and replaces file by the frame shown at the
// document's time. It returns false, leaving the settings untouched, only when the shader is null
// or no bitmap. The file may end up empty when the sequence shows no frame at that time.
bool BitmapShaderSettings::Read(const HostShader* shader, const HostDocument* document)
{
    if (!shader || !shader->IsInstanceOf(Xbitmap))
        return false;
    file = GetParamPath(shader, BITMAP_FILE);
    layer = HostString();
    if (!file.IsEmpty())
        GetBitmapShaderLayer(layer, shader);
    hostValues[0] = GetParamFloat(shader, BITMAP_VALUE_A);
    hostValues[1] = GetParamFloat(shader, BITMAP_VALUE_B);
    hostValues[2] = GetParamFloat(shader, BITMAP_VALUE_C);

    Int32 movieMode = GetParamInt(shader, BITMAP_MOVIEMODE);
    // Modes 0 to 2 map to the animation values 1 to 3. Any other mode means no sequence, and the
    // file name then stays unnumbered.
    Int32 animation = movieMode >= 0 && movieMode <= 2 ? movieMode + 1 : SEQUENCE_NONE;
    Int32 timing = GetParamInt(shader, BITMAP_TIMING);
    if (timing < 0 || timing > 2)
        timing = SEQUENCE_TIMING_DOCUMENT;
    // Used when there is no document: time zero at 30 frames per second.
    HostTime time{0, 1};
    Int32 fps = 30;
    if (document) {
        time = document->GetTime();
        fps = document->GetFps();
    }
    // A movie holds its frames itself: its name is no sequence to number.
    if (IsMovieFile(file, true))
        return true;
    HostPath shown;
    ResolveSequenceFrame(shown, file, GetParamInt(shader, BITMAP_FIRSTFRAME), GetParamInt(shader, BITMAP_LASTFRAME),
                         0, GetParamInt(shader, BITMAP_FRAMERATE), animation, timing,
                         GetParamTime(shader, BITMAP_RANGESTART), GetParamTime(shader, BITMAP_RANGEEND),
                         GetParamInt(shader, BITMAP_LOOPS), time, fps);
    file = shown;
    return true;
}

// The first matching type decides: a bitmap or a shader with motion is judged by its own
// parameters, and its children are not visited. Other shaders count as animated when one of their
// descendants does.
bool IsShaderAnimated(const HostShader* shader)
{
    if (!shader)
        return false;
    if (shader->IsInstanceOf(Xbitmap)) {
        Int32 mode = GetParamInt(shader, BITMAP_MOVIEMODE);
        Int32 first = GetParamInt(shader, BITMAP_FIRSTFRAME);
        Int32 last = GetParamInt(shader, BITMAP_LASTFRAME);
        // The range must hold at least two frames: 0 to 10 is animated, 5 to 5 is not.
        return mode >= 0 && mode <= 2 && last >= first && last != first && !GetParamPath(shader, BITMAP_FILE).IsEmpty();
    }
    if (shader->IsInstanceOf(kShaderWithMotion)) {
        Vector motion = GetParamVector(shader, 1019);
        HostVariant scale;
        // The scale multiplies the motion, so a scale of zero stops it. The shader can still be
        // animated through parameter 1005.
        if (shader->GetParameter(DescriptionId(1020), scale, 0)) {
            double s = scale.GetFloat();
            motion = Vector(motion.x * s, motion.y * s, motion.z * s);
        }
        double length = std::sqrt(motion.x * motion.x + motion.y * motion.y + motion.z * motion.z);
        return length > 0.0 || GetParamFloat(shader, 1005) != 0.0;
    }
    if (shader->IsInstanceOf(kAnimatedShaderA) || shader->IsInstanceOf(kAnimatedShaderB))
        return true;
    for (const HostShader* child = shader->GetDown(); child; child = child->GetNext())
        if (IsShaderAnimated(child))
            return true;
    return false;
}

void SplitSequencePath(const HostPath& path, HostPath& folder, HostString& base, Int32& digits, Int32& number,
                       HostString& extension)
{
    HostPath name(path.GetFileName());
    extension = path.GetSuffix();
    // The suffix goes before the digits are counted, so digits in an extension are not taken for a
    // frame number.
    name.SetSuffix(HostString());
    const std::u32string& c = name.GetString().Chars();
    // Nine digits always fit a 32-bit frame number; digits before them belong to the base.
    size_t run = 0;
    // Counts digits from the end of the name: wood_0012 gives base wood_, digits 4 and number 12.
    // A name of twelve digits, 123456789012, keeps 123 as its base. Without digits at the end,
    // digits and number are both 0.
    while (run < c.size() && run < 9 && c[c.size() - 1 - run] >= U'0' && c[c.size() - 1 - run] <= U'9')
        ++run;
    Int32 value = 0;
    for (size_t i = c.size() - run; i < c.size(); ++i)
        value = value * 10 + Int32(c[i] - U'0');
    digits = Int32(run);
    number = value;
    base = HostString(c.substr(0, c.size() - run));
    // A root stays a root (/, \ or D:\): a frame's name never stands alone.
    folder = path.GetDirectory();
}

void MakeSequencePath(HostPath& out, const HostPath& folder, const HostString& base, const HostString& extension,
                      Int32 width, Int32 number)
{
    std::string digits = std::to_string(number);
    // The padding never grows beyond the widest frame number a name can carry.
    Int32 w = std::min<Int32>(width, 32);
    while (Int32(digits.size()) < w)
        digits.insert(0, "0");
    HostString name = base + StdToHostString(digits);
    if (!extension.IsEmpty())
        name += HostString(".") + extension;
    out = folder + name;
}

bool ResolveSequenceFrame(HostPath& out, const HostPath& file, Int32 first, Int32 last, Int32 startOffset,
                          Int32 frameRate, Int32 animation, Int32 timing, const HostTime& rangeStart,
                          const HostTime& rangeEnd, Int32 loops, const HostTime& time, Int32 documentFps)
{
    // A backwards range shows its first frame only (and lists only that one).
    last = std::max(first, last);
    // A range of 0 to 0 means that none was set, so the file is used as named.
    if ((first == 0 && last == 0) || file.IsEmpty() || animation == SEQUENCE_NONE) {
        out = file;
        return true;
    }
    HostPath folder;
    HostString base, extension;
    Int32 digits = 0, number = 0;
    SplitSequencePath(file, folder, base, digits, number, extension);
    Int32 frame = SequenceFrameNumber(first, last, startOffset, frameRate, animation, timing, rangeStart, rangeEnd,
                                      loops, time, documentFps);
    // A frame outside the range gives an empty path, which callers must check for, since the
    // result is true either way. With range 1 to 20, wood_0001.png and frame 7 give wood_0007.png;
    // the width comes from the file's own digits.
    if (frame < 0 || frame < first || frame > last)
        out = HostPath();
    else
        MakeSequencePath(out, folder, base, extension, digits, frame);
    return true;
}

bool ResolveSequenceFrameAt(HostPath& out, const HostPath& file, Int32 first, Int32 last, Int32 startOffset,
                            Int32 frameRate, Int32 animation, Int32 timing, const HostTime& rangeStart,
                            const HostTime& rangeEnd, Int32 loops, const HostDocument* document)
{
    // Same fallback as in BitmapShaderSettings::Read, so both agree on the frame when there is no
    // document.
    HostTime time{0, 1};
    Int32 fps = 30;
    if (document) {
        time = document->GetTime();
        fps = document->GetFps();
    }
    return ResolveSequenceFrame(out, file, first, last, startOffset, frameRate, animation, timing, rangeStart,
                                rangeEnd, loops, time, fps);
}
