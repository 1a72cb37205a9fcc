// The host's render of a document to its picture output: buffers, render thread, call order,
// breaks and the saved picture.
#include "kxhost/files.h"
#include "kxhost/kxd.h"
#include "kxhost/netrender.h"
#include "kxhost/process.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"
#include "jsonread.h"
#include "multipass_files.h"

#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <filesystem>
#include <regex>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kxhost {

namespace {

std::atomic<bool> g_breakRequested{false};

// The host's picture size when the render settings do not say.
constexpr Int32 kDefaultWidth = 800;
constexpr Int32 kDefaultHeight = 600;
constexpr Int32 kMaxSize = 65536;
constexpr Int64 kMaxFrames = 1000000;

const HostBitmapLibrary* BitmapLibrary(HostServices& host)
{
    return static_cast<const HostBitmapLibrary*>(
        host.LookupLibrary(LIBRARY_BITMAP, Int32(sizeof(HostBitmapLibrary))));
}

std::string Text(const char* format, Int64 a, Int64 b = 0)
{
    char buf[256];
    std::snprintf(buf, sizeof(buf), format, (long long)a, (long long)b);
    return buf;
}

HostPath PathSetting(const BaseContainer& settings, Int32 id)
{
    const HostVariant* v = settings.Find(id);
    if (!v)
        return {};
    if (v->GetType() == HostVariant::Type::Path)
        return v->GetPath();
    if (v->GetType() == HostVariant::Type::String)
        return HostPath(v->GetString());
    return {};
}

// Absolute: a drive, an address or a root; everything else lies in the document's folder.
bool IsAbsolute(const std::string& path)
{
    return !path.empty() && (path[0] == '/' || path[0] == '\\' || path.find(':') != std::string::npos);
}

// Layer names come from the render engine (AOV names of the document): keep them inside the folder.
std::string FileNamePart(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
                c == '|' || static_cast<unsigned char>(c) < 32)
                   ? '_'
                   : c;
    if (out.empty() || out == "." || out == "..")
        out = "layer";
    return out;
}

// "<name>_<part>.<ext>" beside the picture's path.
HostPath LayerPath(const HostPath& picture, const std::string& part, const char* extension)
{
    HostPath stem = picture;
    stem.SetSuffix(HostString());
    HostPath path(HostString((stem.GetString().ToUtf8() + "_" + part).c_str()));
    path.SetSuffix(HostString(extension));
    return path;
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Extensions of image files, of the host's savers and of the other formats it reads.
bool IsImageExtension(const std::string& suffix)
{
    static const std::set<std::string> known = {"exr", "tif", "tiff", "png", "tga", "jpg", "jpeg", "bmp",
                                                "hdr", "psd", "dpx", "iff", "sgi", "rgb", "pic", "webp"};
    return known.count(suffix) != 0;
}

bool IsFormatExtension(const std::string& suffix, const std::string& extension)
{
    return suffix == extension || (extension == "tif" && suffix == "tiff") || (extension == "jpg" && suffix == "jpeg");
}

// The file name ends in the format's extension: it replaces the extension of another image
// format and is appended to anything else ("out.png" -> "out.exr", "out.v2" -> "out.v2.exr").
HostPath WithFormatExtension(HostPath path, const char* extension)
{
    const std::string suffix = Lower(path.GetSuffix().ToUtf8());
    if (IsFormatExtension(suffix, extension))
        return path;
    if (suffix.empty() || IsImageExtension(suffix)) {
        path.SetSuffix(HostString(extension));
        return path;
    }
    return HostPath(HostString((path.GetString().ToUtf8() + "." + extension).c_str()));
}

// A path that ends in a separator or in "." or ".." names a folder, whether it exists or not.
bool NamesFolder(const std::string& text)
{
    const size_t sep = text.find_last_of("/\\");
    const std::string last = sep == std::string::npos ? text : text.substr(sep + 1);
    return last.empty() || last == "." || last == "..";
}

bool IsWithin(const std::filesystem::path& file, const std::filesystem::path& folder)
{
    auto f = file.begin();
    for (auto d = folder.begin(); d != folder.end(); ++d, ++f)
        if (d->empty() && std::next(d) == folder.end())
            return true; // a folder given with its trailing separator
        else if (f == file.end() || *f != *d)
            return false;
    return true;
}

// What a render must never write over: the document, every file it reads and the host's own
// files. Gathered only once an output file exists, since nothing else can be overwritten.
class ProtectedFiles {
public:
    ProtectedFiles(HostRuntime& host, Document& document) : m_host(host), m_document(document) {}

    // True when the file exists and is one of them (the same file, also through another name).
    bool Holds(const HostPath& path)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path file = FsPath(path);
        if (!fs::exists(file, ec))
            return false;
        if (!m_gathered)
            Gather();
        for (const fs::path& f : m_files)
            if (fs::equivalent(file, f, ec))
                return true;
        const fs::path canonical = fs::canonical(file, ec);
        if (ec)
            return false;
        for (const fs::path& folder : m_folders)
            if (IsWithin(canonical, folder))
                return true;
        return false;
    }

private:
    void Add(const std::filesystem::path& file)
    {
        std::error_code ec;
        if (!file.empty() && std::filesystem::is_regular_file(file, ec))
            m_files.push_back(file);
    }

    void AddFolder(const std::filesystem::path& folder)
    {
        std::error_code ec;
        const auto canonical = std::filesystem::canonical(folder, ec);
        if (!ec && std::filesystem::is_directory(canonical, ec))
            m_folders.push_back(canonical);
    }

    // A text of the document that may name a file, found where the host and the plug-in look:
    // as it stands, beside the document and through the host's texture search; tile tokens stand
    // for every tile file there is.
    void AddNamed(const std::string& text)
    {
        namespace fs = std::filesystem;
        if (text.empty() || text.size() > 4096 || text.find_first_of(std::string("\n\r\0", 3)) != std::string::npos)
            return;
        const HostPath folder = m_document.GetPath();
        const std::string lower = Lower(text);
        for (const char* token : {"<udim>", "<uvtile>"}) {
            const size_t at = lower.find(token);
            if (at == std::string::npos)
                continue;
            const std::string tile = token[1] == 'u' && token[2] == 'd' ? "[0-9]{4}" : "_u[0-9]+_v[0-9]+";
            fs::path pattern = FsPath(IsAbsolute(text) || folder.IsEmpty() ? HostPath(HostString(text.c_str()))
                                                                           : folder + HostString(text.c_str()));
            const std::string name = pattern.filename().string();
            const size_t in = Lower(name).find(token);
            if (in == std::string::npos)
                return; // a token in a folder name: no tiles looked for
            auto quoted = [](const std::string& part) {
                return std::regex_replace(part, std::regex(R"([.^$|()\\[\]{}*+?])"), R"(\$&)");
            };
            const std::regex files(quoted(name.substr(0, in)) + tile + quoted(name.substr(in + std::strlen(token))),
                                   std::regex::icase);
            std::error_code ec;
            for (fs::directory_iterator it(pattern.parent_path(), ec), end; !ec && it != end; it.increment(ec))
                if (std::regex_match(it->path().filename().string(), files))
                    Add(it->path());
            return;
        }
        const HostPath named(HostString(text.c_str()));
        if (IsAbsolute(text)) {
            Add(FsPath(named));
            return;
        }
        if (folder.IsEmpty())
            return;
        Add(FsPath(folder + HostString(text.c_str())));
        HostPath found;
        if (m_host.FindTexture(folder, named, HostPath(), found, nullptr, nullptr))
            Add(FsPath(found));
        if (Lower(named.GetSuffix().ToUtf8()) == "vdb")
            Add(FsPath(folder + HostString(("vol/" + text).c_str())));
    }

    // Every text of the document as the host writes it, but the picture output's own setting.
    void AddTexts(const Json::Value& v, bool inRenderSettings, bool inParams)
    {
        if (v.isString()) {
            AddNamed(v.asString());
        } else if (v.isArray()) {
            for (const Json::Value& item : v)
                AddTexts(item, inRenderSettings, false);
        } else if (v.isObject()) {
            for (const std::string& key : v.getMemberNames()) {
                if (inRenderSettings && inParams && key == std::to_string(RENDERSETTING_SAVE_PATH))
                    continue;
                AddTexts(v[key], inRenderSettings || key == "renderSettings", key == "params");
            }
        }
    }

    // The values of the elements' parameters when the document cannot be written as a whole.
    void AddValues(const BaseContainer& data, bool renderSettings)
    {
        for (const auto& [id, value] : data.Entries()) {
            if (renderSettings && id == RENDERSETTING_SAVE_PATH)
                continue;
            switch (value.GetType()) {
            case HostVariant::Type::String: AddNamed(value.GetString().ToUtf8()); break;
            case HostVariant::Type::Path: AddNamed(value.GetPath().GetString().ToUtf8()); break;
            case HostVariant::Type::Container:
                if (const BaseContainer* c = value.GetContainer())
                    AddValues(*c, false);
                break;
            default: break;
            }
        }
    }

    void Gather()
    {
        m_gathered = true;
        if (const HostVariant* name = m_document.GetDataInstance()->Find(DOCUMENT_FILENAME);
            name && !m_document.GetPath().IsEmpty())
            Add(FsPath(m_document.GetPath() + name->GetPath().GetString()));
        std::string text, error;
        Json::Value root;
        bool written = WriteDocumentText(m_document, text, error);
        if (written) {
            std::istringstream in(text);
            written = kxhost::ParseJsonStream(Json::CharReaderBuilder(), in, &root, &error);
        }
        if (written)
            AddTexts(root, false, false);
        else
            m_document.ForEach(
                [&](Element& e) { AddValues(*e.GetDataInstance(), dynamic_cast<RenderSettings*>(&e) != nullptr); });

        // The host: its program, its library, its modules, and the files of a module's own folder
        // (".../name/name.so"), which it loads its resources from.
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
        if (n > 0)
            Add(std::string(exe, size_t(n)));
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&RequestRenderBreak), &info) && info.dli_fname)
            Add(std::filesystem::absolute(info.dli_fname));
        BaseContainer system;
        m_host.SendCoreMessage(COREMSG_HOSTQUERY, BaseContainer(HOSTQUERY_SYSTEMINFO), 0, &system);
        std::istringstream modules(system.GetString(3000).ToUtf8());
        for (std::string module; std::getline(modules, module);)
            if (!module.empty()) {
                const std::filesystem::path file(module);
                Add(file);
                if (file.parent_path().filename() == file.stem())
                    AddFolder(file.parent_path());
            }
    }

    HostRuntime& m_host;
    Document& m_document;
    bool m_gathered = false;
    std::vector<std::filesystem::path> m_files;
    std::vector<std::filesystem::path> m_folders; // canonical
};

std::string OverwritesInput(const HostPath& path)
{
    return "the output '" + path.GetString().ToUtf8() + "' is the document or one of its inputs";
}

// Everything one render shares between the calling thread and its render thread.
struct RenderRun {
    HostRuntime& host;
    Document& document;
    BaseVideoPost* videoPost;
    VideoPostData* data;
    Render& render;
    RenderJob& job;
    Int32 flags;
    Int32 fps;
    Int32 firstFrame;
    Int32 lastFrame;

    std::atomic<HostThreadHandle*> self{nullptr};
    Int32 result = 0;
    Int32 failedKind = 0;
    bool broken = false;
    std::string error;
    HostNetRenderContext* network = nullptr; // a node's: the frames render the server's tiles

    void Note(Int32 kind, Int32 r)
    {
        if (r != VIDEOPOST_RESULT_OK && result == VIDEOPOST_RESULT_OK) {
            result = r;
            failedKind = kind;
        }
    }

    Int32 Execute(HostThreadHandle* thread, Int32 kind, bool open, Int32 frame)
    {
        VideoPostCall call;
        call.kind = kind;
        call.open = open;
        call.time = HostTime{frame, fps};
        call.frameRate = fps;
        call.renderJob = &job;
        call.document = &document;
        call.thread = thread;
        call.render = &render;
        call.flags = flags;
        call.network = network;
        return data->Execute(videoPost, &call);
    }

    // Every opening call of a sequence and of the render start is closed again, also after a
    // failure or a break, so that the engine can release what it took; frames stop at the first
    // failure (a frame whose opening call fails is not closed) and at a break.
    void Run(HostThreadHandle* thread)
    {
        auto breakRequested = [&] { return host.ThreadTestBreak(thread); };
        if (breakRequested()) {
            broken = true;
            return;
        }
        data->AllocateBuffers(videoPost, &render, &document);

        Int32 r = Execute(thread, VIDEOPOSTCALL_SEQUENCE, true, firstFrame);
        Note(VIDEOPOSTCALL_SEQUENCE, r);
        if (r == VIDEOPOST_RESULT_OK && !breakRequested()) {
            r = Execute(thread, VIDEOPOSTCALL_RENDER, true, firstFrame);
            Note(VIDEOPOSTCALL_RENDER, r);
            const Int64 count = Int64(lastFrame) - firstFrame + 1;
            for (Int64 i = 0; r == VIDEOPOST_RESULT_OK && i < count; ++i) {
                if (breakRequested())
                    break;
                const Int32 frame = Int32(firstFrame + i);
                const std::string status = "Rendering frame " + std::to_string(frame) + " (" + std::to_string(i + 1) +
                                           " of " + std::to_string(count) + ")";
                host.SetStatusText(HostString(status.c_str()));
                r = Execute(thread, VIDEOPOSTCALL_FRAME, true, frame);
                Note(VIDEOPOSTCALL_FRAME, r);
                if (r != VIDEOPOST_RESULT_OK)
                    break;
                r = Execute(thread, VIDEOPOSTCALL_FRAME, false, frame);
                Note(VIDEOPOSTCALL_FRAME, r);
            }
            Note(VIDEOPOSTCALL_RENDER, Execute(thread, VIDEOPOSTCALL_RENDER, false, lastFrame));
        }
        Note(VIDEOPOSTCALL_SEQUENCE, Execute(thread, VIDEOPOSTCALL_SEQUENCE, false, lastFrame));
        broken = breakRequested();
        host.SetStatusText(HostString());
    }

    static void Main(void* self)
    {
        auto* run = static_cast<RenderRun*>(self);
        HostThreadHandle* thread = nullptr;
        while (!(thread = run->self.load(std::memory_order_acquire)))
            std::this_thread::yield();
        try {
            run->Run(thread);
        } catch (const std::exception& e) {
            run->error = std::string("the render stopped on an exception: ") + e.what();
        } catch (...) {
            run->error = "the render stopped on an exception";
        }
    }
};

BaseVideoPost* FindEngine(HostRuntime& host, HostRenderSettings& settings, Int32 engine, const RegistryEntry*& entry,
                          std::string& error)
{
    for (BaseVideoPost* vp = settings.GetFirstVideoPost(); vp; vp = vp->GetNext()) {
        const RegistryEntry* e = host.FindRegistered(vp->GetType());
        const bool plugin = e && e->kind == PluginKind::VideoPost && e->allocator;
        if (engine ? vp->GetType() != engine : !plugin)
            continue;
        if (!plugin) {
            error = Text("the render engine %lld is no registered video-post plug-in", engine);
            return nullptr;
        }
        entry = e;
        return vp;
    }
    error = engine ? Text("the render settings have no video post of the render engine %lld (add "
                          "\"videoPosts\": [{\"type\": %lld}])",
                          engine, engine)
                   : std::string("the render settings have no render engine video post (add the engine's, "
                                 "for example \"videoPosts\": [{\"type\": 1036219}])");
    return nullptr;
}

// The render command saves the picture to 5041 while this is on (the default).

// Settings of a render to a plug-in's bitmap that the render command does not read.
constexpr Int32 kSaveImage = 5076;     // bool: the picture file is saved
constexpr Int32 kSaveMultipass = 5200; // bool: the multipass layers are saved with it
constexpr Int32 kRegionOn = 7004;      // bool, then left, top, and the columns and rows left out
constexpr Int32 kRegionLeft = 7005;    // at the right (7007) and at the bottom (7008)
constexpr Int32 kRegionTop = 7006;
constexpr Int32 kRegionRight = 7007;
constexpr Int32 kRegionBottom = 7008;

// The two ways in: the render command renders the document's active render settings on a render
// thread of its own and always saves; a plug-in's thread renders its own settings on itself.
struct RenderPlan {
    const BaseContainer& settings;   // what the render reads, also its render data
    HostRenderSettings& videoPosts;  // where the engine's video post is found
    HostThreadHandle* caller = nullptr; // null: a render thread of its own, steered by RequestRenderBreak
    bool savePicture = true;
    bool pathRequired = false; // saving without a picture path is a failure
    bool saveLayers = true;
    bool regionFromSettings = false;
    HostBitmap* picture = nullptr;   // receives the output's pixels once the render ran
};

// The host's render results of RenderDocumentFromThread.
enum : Int32 {
    HOSTRENDER_OK = 0,
    HOSTRENDER_OUTOFMEMORY = 1,
    HOSTRENDER_USERBREAK = 3,
    HOSTRENDER_NOENGINE = 5,
    HOSTRENDER_FAILED = 10,
};

void CopyPicture(HostBitmap& from, HostBitmap& to)
{
    const Int32 w = std::min(from.GetWidth(), to.GetWidth());
    std::vector<float> row(size_t(std::max(w, 0)) * 4);
    for (Int32 y = 0; y < std::min(from.GetHeight(), to.GetHeight()); ++y)
        if (from.GetPixelRow(0, y, w, row.data(), PIXELFORMAT_ARGB_FLOAT))
            to.SetPixelRow(0, y, w, row.data(), 16, PIXELFORMAT_ARGB_FLOAT, 0);
}

// The render engine's video post and a new instance of its data, initialised, with what the
// document stored kept over the engine's defaults; null with the error and code when there is none.
VideoPostData* MakeEngine(HostRuntime& host, HostRenderSettings& videoPosts, const BaseContainer& settings,
                          BaseVideoPost*& videoPost, std::unique_ptr<PluginData>& instance, std::string& error,
                          Int32& code)
{
    const RegistryEntry* entry = nullptr;
    videoPost = FindEngine(host, videoPosts, settings.GetInt32(RENDERSETTING_RENDERENGINE, 0), entry, error);
    if (!videoPost) {
        code = HOSTRENDER_NOENGINE;
        return nullptr;
    }
    try {
        instance.reset(entry->allocator());
    } catch (...) {
    }
    if (!instance) {
        error = Text("the video post %lld could not be made", entry->id);
        return nullptr;
    }
    // Registered with kind VideoPost, so the allocator makes video-post data.
    auto* data = static_cast<VideoPostData*>(instance.get());
    // Init fills the engine's defaults; what the document stored wins over them.
    const BaseContainer stored = *videoPost->GetDataInstance();
    bool initialised = false;
    try {
        initialised = data->Init(videoPost);
    } catch (...) {
    }
    if (!initialised) {
        error = Text("the video post %lld refused to initialise", entry->id);
        return nullptr;
    }
    for (const auto& [id, value] : stored.Entries())
        videoPost->GetDataInstance()->Set(id, value);
    return data;
}

RenderOutcome RenderWith(HostRuntime& host, Document& document, const RenderRequest& request, const RenderPlan& plan,
                         Int32& code)
{
    RenderOutcome out;
    code = HOSTRENDER_FAILED;
    auto failed = [&](std::string error) {
        out.ok = false;
        out.error = std::move(error);
        return out;
    };
    const BaseContainer& settings = plan.settings;

    const Int32 width = settings.GetInt32(RENDERSETTING_WIDTH, kDefaultWidth);
    const Int32 height = settings.GetInt32(RENDERSETTING_HEIGHT, kDefaultHeight);
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize)
        return failed(Text("the picture size %lldx%lld is out of range", width, height));
    if (plan.picture && (plan.picture->GetWidth() != width || plan.picture->GetHeight() != height))
        return failed(Text("the bitmap is not of the picture size %lldx%lld", width, height));

    const Int32 fps = document.GetFps();
    if (fps <= 0)
        return failed(Text("the document's frame rate %lld is not positive", fps));
    Int32 first = request.firstFrame, last = request.lastFrame;
    if (!request.hasFrames) {
        const double frame = std::floor(document.GetTime().Get() * fps + 1e-6);
        if (!(std::fabs(frame) < 2e9))
            return failed("the document's time is out of range");
        first = last = Int32(frame);
    }
    if (last < first || Int64(last) - first + 1 > kMaxFrames)
        return failed(Text("the frame range %lld-%lld is not valid", first, last));

    // Where the picture goes, checked before anything renders.
    const HostBitmapLibrary* library = BitmapLibrary(host);
    const Int32 format = settings.GetInt32(RENDERSETTING_SAVE_FORMAT, IMAGEFORMAT_EXR);
    const HostBitmapSaver* saver = library ? library->findSaver(format) : nullptr;
    if (!saver && plan.savePicture)
        return failed(Text("the picture format %lld has no saver", format));
    // The host's tokens of the output paths are replaced for the frame whose picture is saved,
    // as the network server replaces them.
    RenderPathData tokens;
    tokens.document = &document;
    tokens.renderSettings = &plan.videoPosts;
    tokens.settings = &settings;
    tokens.take = document.GetTakeData() ? document.GetTakeData()->GetCurrentTake() : nullptr;
    tokens.frame = last;
    const auto expanded = [&](Int32 id) {
        const HostPath path = PathSetting(settings, id);
        return path.IsEmpty() ? path : HostPath(ExpandRenderPathTokens(path.GetString(), &tokens));
    };
    HostPath picture = plan.savePicture ? expanded(RENDERSETTING_SAVE_PATH) : HostPath();
    if (picture.IsEmpty() && plan.savePicture && plan.pathRequired) {
        out.noOutputPath = true;
        return failed("the render settings have no output path (5041): nothing was saved");
    }
    ProtectedFiles inputs(host, document);
    if (!picture.IsEmpty()) {
        const std::string text = picture.GetString().ToUtf8();
        if (!IsAbsolute(text)) {
            if (document.GetPath().IsEmpty())
                return failed("the save path '" + text + "' is relative and the document has no folder");
            picture = document.GetPath() + HostString(text.c_str());
        }
        std::error_code ec;
        if (NamesFolder(text) || std::filesystem::is_directory(FsPath(picture), ec))
            return failed("the output '" + picture.GetString().ToUtf8() + "' is a folder: give it a file name");
        // Named as the user gave it and as it is written: neither may be an input.
        if (inputs.Holds(picture))
            return failed(OverwritesInput(picture));
        picture = WithFormatExtension(picture, saver->extension);
        if (std::filesystem::is_directory(FsPath(picture), ec))
            return failed("the output '" + picture.GetString().ToUtf8() + "' is a folder: give it a file name");
        if (inputs.Holds(picture))
            return failed(OverwritesInput(picture));
        std::filesystem::path folder = std::filesystem::path(FsPath(picture)).parent_path();
        if (folder.empty())
            folder = ".";
        // A missing output folder is made, as the host's picture output does.
        if (!std::filesystem::is_directory(folder, ec))
            std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec) || access(folder.c_str(), W_OK) != 0)
            return failed("cannot write '" + picture.GetString().ToUtf8() +
                          "': its folder cannot be made or is not writable");
    }

    // With a multipass path the passes go there, by their pass names, and the picture alone to
    // its own path; without one an EXR picture holds its layers.
    HostPath passes = plan.saveLayers && settings.GetBool(RENDERSETTING_MULTIPASS_SAVE, false)
                          ? expanded(RENDERSETTING_MULTIPASS_PATH)
                          : HostPath();
    // "$pass" or "$userpass" in the path as the user gave it: the colour layer's file takes no name.
    const std::string givenPasses = PathSetting(settings, RENDERSETTING_MULTIPASS_PATH).GetString().ToUtf8();
    const bool passTokens =
        givenPasses.find("$pass") != std::string::npos || givenPasses.find("$userpass") != std::string::npos;
    const Int32 passFormat = settings.GetInt32(RENDERSETTING_MULTIPASS_FORMAT, IMAGEFORMAT_EXR);
    const HostBitmapSaver* passSaver = library ? library->findSaver(passFormat) : nullptr;
    if (!passes.IsEmpty()) {
        const std::string text = passes.GetString().ToUtf8();
        if (!passSaver)
            return failed(Text("the multipass format %lld has no saver", passFormat));
        if (!IsAbsolute(text)) {
            if (document.GetPath().IsEmpty())
                return failed("the multipass path '" + text + "' is relative and the document has no folder");
            passes = document.GetPath() + HostString(text.c_str());
        }
        std::error_code ec;
        if (NamesFolder(text) || std::filesystem::is_directory(FsPath(passes), ec))
            return failed("the multipass path '" + passes.GetString().ToUtf8() + "' is a folder: give it a file name");
        std::filesystem::path folder = std::filesystem::path(FsPath(passes)).parent_path();
        if (!std::filesystem::is_directory(folder, ec))
            std::filesystem::create_directories(folder, ec);
        if (!std::filesystem::is_directory(folder, ec) || access(folder.c_str(), W_OK) != 0)
            return failed("cannot write '" + passes.GetString().ToUtf8() +
                          "': its folder cannot be made or is not writable");
    }

    RenderJob job(document);
    if (plan.regionFromSettings && settings.GetBool(kRegionOn, false)) {
        const Int32 x1 = std::max(settings.GetInt32(kRegionLeft, 0), 0);
        const Int32 y1 = std::max(settings.GetInt32(kRegionTop, 0), 0);
        const Int32 x2 = width - 1 - std::max(settings.GetInt32(kRegionRight, 0), 0);
        const Int32 y2 = height - 1 - std::max(settings.GetInt32(kRegionBottom, 0), 0);
        if (x1 > x2 || y1 > y2)
            return failed("the render region is empty");
        job.SetRegion(x1, y1, x2, y2);
    }

    BaseVideoPost* videoPost = nullptr;
    std::unique_ptr<PluginData> instance;
    std::string error;
    VideoPostData* data = MakeEngine(host, plan.videoPosts, settings, videoPost, instance, error, code);
    if (!data)
        return failed(error);

    const bool alpha = settings.GetBool(RENDERSETTING_SAVE_ALPHA, false);
    // Float files keep linear pixels; the others hold display-ready sRGB.
    const HostColorProfile profile =
        !saver || saver->supportsFloat ? HostColorProfile::Linear() : HostColorProfile::SRGB();
    Render render(host, width, height, alpha, profile, settings);
    if (!render.Output()) {
        code = HOSTRENDER_OUTOFMEMORY;
        return failed(Text("cannot make a picture of %lldx%lld", width, height));
    }
    job.SetStatusBar(&host);

    RenderRun run{host, document, videoPost, data, render, job, request.flags, fps, first, last, {nullptr}, 0, 0, false, {}};
    run.network = request.network;
    if (plan.caller) {
        run.self.store(plan.caller, std::memory_order_release);
        RenderRun::Main(&run);
    } else {
        HostThreadHandle* thread = host.ThreadStart(&RenderRun::Main, &run, "kxhost Render");
        if (!thread)
            return failed("the render thread could not start");
        run.self.store(thread, std::memory_order_release);
        while (host.ThreadIsRunning(thread)) {
            if (g_breakRequested.exchange(false))
                host.ThreadEnd(thread, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        host.ThreadFree(thread);
        g_breakRequested.store(false);
    }
    if (plan.picture)
        CopyPicture(*render.Output(), *plan.picture);

    out.result = run.result;
    out.failedKind = run.failedKind;
    out.broken = run.broken;
    if (!run.error.empty())
        return failed(run.error);
    if (run.broken) {
        code = HOSTRENDER_USERBREAK;
        return failed("the render was stopped by a break; nothing was saved");
    }
    if (run.result != VIDEOPOST_RESULT_OK)
        return failed(Text("the render engine answered %lld to the call of kind %lld", run.result, run.failedKind));

    const bool layersWithPicture = plan.saveLayers && passes.IsEmpty();
    if (!picture.IsEmpty()) {
        HostBitmap* output = render.Output();
        Int32 flags = alpha ? SAVEBIT_ALPHA : 0;
        if (format == IMAGEFORMAT_EXR && layersWithPicture)
            flags |= SAVEBIT_MULTILAYER;
        if (output->Save(picture, format, nullptr, flags) != IMAGERESULT_OK)
            return failed("cannot write '" + picture.GetString().ToUtf8() + "'");
        out.written.push_back(picture.GetString().ToUtf8());
        if (format != IMAGEFORMAT_EXR && layersWithPicture) {
            std::set<std::string> names;
            for (const Render::Buffer& b : render.Buffers()) {
                const std::string base = FileNamePart(b.layer->GetName().ToUtf8());
                std::string name = base;
                for (int n = 2; !names.insert(name).second; ++n)
                    name = base + "_" + std::to_string(n);
                const HostPath path = LayerPath(picture, name, saver->extension);
                if (inputs.Holds(path))
                    return failed(OverwritesInput(path));
                if (b.layer->Save(path, format, nullptr, 0) != IMAGERESULT_OK)
                    return failed("cannot write '" + path.GetString().ToUtf8() + "'");
                out.written.push_back(path.GetString().ToUtf8());
            }
        }
    }
    if (!passes.IsEmpty()) {
        HostPath stem = passes;
        if (IsImageExtension(Lower(stem.GetSuffix().ToUtf8())))
            stem.SetSuffix(HostString());
        for (const PassFile& file : MultipassFiles(*render.Output(), settings, passTokens)) {
            const std::string name = stem.GetString().ToUtf8() + (file.suffix.empty() ? "" : "_" + FileNamePart(file.suffix));
            const HostPath path = WithFormatExtension(HostPath(HostString(name.c_str())), passSaver->extension);
            if (inputs.Holds(path))
                return failed(OverwritesInput(path));
            if (file.bitmap->Save(path, passFormat, nullptr, file.flags | (alpha ? SAVEBIT_ALPHA : 0)) != IMAGERESULT_OK)
                return failed("cannot write '" + path.GetString().ToUtf8() + "'");
            out.written.push_back(path.GetString().ToUtf8());
        }
    }
    out.ok = true;
    code = HOSTRENDER_OK;
    return out;
}

} // namespace

Render::Render(HostServices& host, Int32 width, Int32 height, bool alpha, const HostColorProfile& profile,
               const BaseContainer& renderData)
    : m_library(BitmapLibrary(host)), m_renderData(renderData)
{
    if (m_library && m_library->allocMultiLayer)
        m_output = m_library->allocMultiLayer(width, height, PIXELFORMAT_RGB_FLOAT);
    if (!m_output)
        return;
    m_output->SetColorProfile(profile);
    if (alpha)
        m_output->AddAlpha(nullptr, PIXELFORMAT_FLOAT1);
}

Render::~Render()
{
    if (m_output && m_library)
        m_library->freeBitmap(m_output);
}

HostBitmap* Render::GetBuffer(Int32 type, Int32 id)
{
    if (type == VPBUFFER_OUTPUT && id == VPBUFFER_OUTPUT_ID)
        return m_output;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const Buffer& b : m_buffers)
        if (b.type == type && b.id == id)
            return b.layer;
    return nullptr;
}

bool Render::AddBufferLocked(Int32 type, Int32 id, Int32 bitDepth, bool visible)
{
    if (!m_output || type <= 0 || id < 0 || (bitDepth != 8 && bitDepth != 16 && bitDepth != 32))
        return false;
    for (const Buffer& b : m_buffers)
        if (b.type == type && b.id == id)
            return false;
    // Called by the render engine: a failure here is an answer, never an exception.
    try {
        HostBitmap* layer = m_output->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
        if (!layer)
            return false;
        if (layer->Init(m_output->GetWidth(), m_output->GetHeight(), bitDepth * 3) != IMAGERESULT_OK) {
            m_output->RemoveLayer(layer);
            return false;
        }
        layer->SetChannelType(type);
        layer->SetLayerIndex(id);
        layer->SetParameter(LAYERPARAM_SHOWN, visible ? 1 : 0);
        // A multipass buffer is saved with the multipass files.
        layer->SetParameter(LAYERPARAM_SAVE, 1);
        layer->SetName(HostString((std::to_string(type) + "_" + std::to_string(id)).c_str()));
        m_buffers.push_back({type, id, bitDepth, visible, layer});
        return true;
    } catch (...) {
        return false;
    }
}

bool Render::AllocateBuffer(Int32 type, Int32 id, Int32 bitDepth, bool visible)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return AddBufferLocked(type, id, bitDepth, visible);
}

Int32 Render::AllocateBufferIndexed(Int32 type, Int32 bitDepth, bool visible)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::set<Int32> used;
    for (const Buffer& b : m_buffers)
        if (b.type == type)
            used.insert(b.id);
    Int32 id = 0;
    while (used.count(id))
        ++id;
    return AddBufferLocked(type, id, bitDepth, visible) ? id : -1;
}

BaseContainer Render::GetRenderData() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_renderData;
}

void Render::SetRenderData(const BaseContainer& data)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_renderData = data;
}

std::vector<Render::Buffer> Render::Buffers() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_buffers;
}

void RequestRenderBreak()
{
    g_breakRequested.store(true);
}

RenderOutcome RenderDocument(HostRuntime& host, Document& document, const RenderRequest& request)
{
    HostRenderSettings* rs = document.GetActiveRenderSettings();
    if (!rs) {
        RenderOutcome out;
        out.error = "the document has no render settings";
        return out;
    }
    CheckDocumentBeforeRender(host, document);
    RenderPlan plan{*rs->GetDataInstance(), *rs};
    // A node of a network render sends its tiles to the server, which writes the files.
    plan.savePicture = !request.network && rs->GetDataInstance()->GetBool(kSaveImage, true);
    plan.pathRequired = !request.network;
    plan.saveLayers = !request.network;
    // A node renders the tiles its server hands out; the region is the server's.
    plan.regionFromSettings = !request.network;
    Int32 code = 0;
    return RenderWith(host, document, request, plan, code);
}

namespace {

std::unique_ptr<Document> CopyOf(const Document& document)
{
    std::unique_ptr<HostElement> element(document.GetClone());
    auto* copy = dynamic_cast<Document*>(element.get());
    if (!copy)
        return nullptr;
    element.release();
    return std::unique_ptr<Document>(copy);
}

// The live document is the main thread's to edit: a render on another thread works on a copy
// that the main thread makes between two of its messages, never while it writes. Null when the
// calling thread is ended before the main thread took the request.
std::unique_ptr<Document> CopyForRender(HostRuntime& host, Document& document, HostThreadHandle* thread)
{
    HostUi& ui = host.UiModel();
    if (ui.IsMainThread())
        return CopyOf(document);
    struct Request {
        std::mutex mutex;
        std::condition_variable done;
        enum class State { Waiting, Copying, Done, Withdrawn } state = State::Waiting;
        std::unique_ptr<Document> copy;
    };
    auto request = std::make_shared<Request>();
    ui.QueueMainThreadCall([request, &document] {
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            if (request->state == Request::State::Withdrawn)
                return;
            request->state = Request::State::Copying;
        }
        std::unique_ptr<Document> copy = CopyOf(document);
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            request->copy = std::move(copy);
            request->state = Request::State::Done;
        }
        request->done.notify_all();
    });
    std::unique_lock<std::mutex> lock(request->mutex);
    while (request->state != Request::State::Done) {
        // A main thread that ends this thread waits for it: the request is withdrawn, unless the
        // copy is under way, which ends by itself.
        if (request->state == Request::State::Waiting && thread &&
            (!host.ThreadIsRunning(thread) || host.ThreadTestBreak(thread))) {
            request->state = Request::State::Withdrawn;
            return nullptr;
        }
        request->done.wait_for(lock, std::chrono::milliseconds(5));
    }
    return std::move(request->copy);
}

} // namespace

Int32 RenderDocumentFromThread(HostRuntime& host, Document& document, const BaseContainer& renderSettings,
                               HostBitmap* bitmap, Int32 flags, HostThreadHandle* thread)
{
    // Flags 5 ask for no picture viewer and no progress window: the host shows neither anyway.
    (void)flags;
    if (!bitmap || !document.GetActiveRenderSettings())
        return HOSTRENDER_FAILED;
    // The render works on a copy: the engine's initialisation writes into its render settings, and
    // the document stays the user's to edit (and to replace) while the thread renders.
    std::unique_ptr<Document> copy = CopyForRender(host, document, thread);
    if (!copy && thread && host.ThreadTestBreak(thread))
        return HOSTRENDER_USERBREAK;
    HostRenderSettings* rs = copy ? copy->GetActiveRenderSettings() : nullptr;
    if (!rs) {
        host.ConsolePrint(HostString("Render failed: the document could not be copied for the render"), 0);
        return HOSTRENDER_FAILED;
    }
    // The plug-in may go on editing its container while its thread renders.
    const BaseContainer settings = renderSettings;
    RenderPlan plan{settings, *rs};
    plan.caller = thread;
    plan.savePicture = settings.GetBool(kSaveImage, true);
    plan.saveLayers = settings.GetBool(kSaveMultipass, true);
    plan.regionFromSettings = true;
    plan.picture = bitmap;
    Int32 code = HOSTRENDER_FAILED;
    const RenderOutcome outcome = RenderWith(host, *copy, RenderRequest(), plan, code);
    if (!outcome.ok)
        host.ConsolePrint(HostString(("Render failed: " + outcome.error).c_str()), 0);
    return code;
}

RenderOutcome RenderDocumentOnNodes(HostRuntime& host, Document& document, const NetServerRequest& request)
{
    RenderOutcome out;
    auto failed = [&](std::string error) {
        out.ok = false;
        out.error = std::move(error);
        return out;
    };
    HostRenderSettings* rs = document.GetActiveRenderSettings();
    if (!rs)
        return failed("the document has no render settings");
    if (request.nodes < 1 || request.nodes > kMaxNetNodes)
        return failed(Text("the node count %lld is not 1 to %lld", request.nodes, kMaxNetNodes));
    CheckDocumentBeforeRender(host, document);
    const BaseContainer settings = *rs->GetDataInstance();
    const Int32 width = settings.GetInt32(RENDERSETTING_WIDTH, kDefaultWidth);
    const Int32 height = settings.GetInt32(RENDERSETTING_HEIGHT, kDefaultHeight);
    if (width < 1 || height < 1 || width > kMaxSize || height > kMaxSize)
        return failed(Text("the picture size %lldx%lld is out of range", width, height));

    BaseVideoPost* videoPost = nullptr;
    std::unique_ptr<PluginData> instance;
    std::string error;
    Int32 code = 0;
    VideoPostData* data = MakeEngine(host, *rs, settings, videoPost, instance, error, code);
    if (!data)
        return failed(error);

    // The server's multipass bitmap: the engine's buffers are its layers, as on a node.
    const Int32 format = settings.GetInt32(RENDERSETTING_SAVE_FORMAT, IMAGEFORMAT_EXR);
    const HostBitmapLibrary* library = BitmapLibrary(host);
    const HostBitmapSaver* saver = library ? library->findSaver(format) : nullptr;
    const HostColorProfile profile =
        !saver || saver->supportsFloat ? HostColorProfile::Linear() : HostColorProfile::SRGB();
    Render render(host, width, height, settings.GetBool(RENDERSETTING_SAVE_ALPHA, false), profile, settings);
    if (!render.Output())
        return failed(Text("cannot make a picture of %lldx%lld", width, height));
    data->AllocateBuffers(videoPost, &render, &document);

    NetRenderJob job(settings, width, height);
    const size_t savesBefore = BitmapSaves().size();
    if (!data->AllocateMultipassBuffers(videoPost, &document, &job, 1, nullptr, render.Output()))
        return failed("the render engine did not take the network frame");
    if (job.GetStatus() == NETJOB_STATUS_FAILED_TO_PREPARE)
        return failed("the render engine could not prepare the network frame");

    // Only the nodes started here may join: each gets the token through its environment.
    const std::string token = MakeNetToken();
    if (token.empty())
        return failed("the network-render server cannot make its token");
    NetServer server(
        [&](const HostString& sender, const HostNetMessage& message, HostNetMessage** answer) {
            return data->RegisterNetworkNode(videoPost, sender, &message, answer);
        },
        token, size_t(request.nodes), [&](const std::string& line) { host.ConsolePrint(HostString(line.c_str()), 0); });
    // Each node that joins draws its outlines in a colour of its own.
    server.OnJoin([&job](const std::string& name) { job.AddNode(name); });
    if (!server.Listen())
        return failed("the network-render server cannot listen on 127.0.0.1");
    std::vector<std::string> environment;
    const std::string tokenPrefix = std::string(kNetTokenVariable) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::strncmp(*e, tokenPrefix.c_str(), tokenPrefix.size()) != 0)
            environment.emplace_back(*e);
    environment.push_back(tokenPrefix + token);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    // Each node is a host of its own with a profile folder of its own (its preferences, log and
    // caches), below the server's, else in a temporary folder that goes with the render.
    std::error_code ec;
    std::filesystem::path profiles;
    std::filesystem::path temporary;
    if (!request.profileFolder.empty()) {
        profiles = std::filesystem::absolute(request.profileFolder, ec) / "netnodes";
    } else {
        temporary = std::filesystem::temp_directory_path(ec) / ("kxhost-netnodes-" + std::to_string(getpid()));
        profiles = temporary;
    }
    struct RemoveTemporary {
        std::filesystem::path folder;
        ~RemoveTemporary()
        {
            std::error_code e;
            if (!folder.empty())
                std::filesystem::remove_all(folder, e);
        }
    } removeTemporary{temporary};

    // The nodes: this program with the same modules, the server's address and the document.
    std::vector<pid_t> nodes;
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    for (Int32 i = 0; i < request.nodes; ++i) {
        const std::filesystem::path profile = profiles / ("node" + std::to_string(i + 1));
        std::filesystem::create_directories(profile, ec);
        std::vector<std::string> args{request.program};
        args.insert(args.end(), request.nodeArguments.begin(), request.nodeArguments.end());
        args.insert(args.end(), {"--profile", profile.string()});
        args.insert(args.end(), {"--net-node", address, "--document", request.documentPath});
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        if (posix_spawn(&pid, request.program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) {
            host.ConsolePrint(HostString(("FleetRender: cannot start a node: " + request.program).c_str()), 0);
            continue;
        }
        nodes.push_back(pid);
    }

    // Until every tile arrived, every node ended, or a break.
    std::vector<bool> ended(nodes.size(), false);
    size_t running = nodes.size();
    bool broken = false;
    while (!job.Done() && running > 0) {
        if (g_breakRequested.exchange(false)) {
            broken = true;
            break;
        }
        for (size_t i = 0; i < nodes.size(); ++i) {
            int status = 0;
            if (!ended[i] && waitpid(nodes[i], &status, WNOHANG) == nodes[i]) {
                ended[i] = true;
                --running;
                if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
                    host.ConsolePrint(HostString(Text("FleetRender: node %lld ended with %lld", Int64(nodes[i]),
                                                      Int64(WIFEXITED(status) ? WEXITSTATUS(status) : -1))
                                                     .c_str()),
                                      0);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool complete = job.Done();
    job.SetStatus(complete ? NETJOB_STATUS_RENDERED : NETJOB_STATUS_FAILED);
    server.Stop();
    for (size_t i = 0; i < nodes.size(); ++i) {
        if (ended[i])
            continue;
        if (!complete)
            kill(nodes[i], SIGTERM);
        int status = 0;
        waitpid(nodes[i], &status, 0);
    }

    data->PostProcess(videoPost, &document, &job, render.Output());
    if (job.GetStatus() != NETJOB_STATUS_SUCCEEDED)
        return failed(broken      ? "the network render was stopped by a break"
                      : complete  ? "the assembled frame could not be post-processed or saved"
                      : nodes.empty() ? "no render node could be started"
                                  : "the render nodes ended before every tile arrived");
    const std::vector<BitmapSaveRecord> saves = BitmapSaves();
    for (size_t i = savesBefore; i < saves.size(); ++i)
        out.written.push_back(saves[i].path);
    out.ok = true;
    return out;
}

} // namespace kxhost
