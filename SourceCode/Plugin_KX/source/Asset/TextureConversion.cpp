/*
 * Gathers the image files behind assets and runs an external texture processor on them one after
 * another. CollectConversionFiles derives the options from an asset and merges each of its files
 * into a map keyed by path, while the dialog supplies options that apply to all files. The job's
 * Prepare must succeed before Run, which depends on the copied list, the count and the processor
 * path it stores. Run then builds the arguments for each file and waits for the process, whose
 * output reaches the log through OnTextureProcessorOutput.
 */
#include "Asset/TextureConversion.h"
#include "Asset/AssetCollection.h"
#include "Asset/AssetItem.h"
#include "base/Utils.h"

#include <kx/files.h>
#include <kx/host.h>
#include <kx/thread.h>
#include <lw/lwcore.h>

namespace {

HostString Utf8(const std::string& text) { return HostString(text.c_str()); }

// The pieces between separators, each trimmed of characters of code 32 or less, empty ones dropped.
std::vector<std::string> SplitTrimmed(const std::string& text, char separator)
{
    std::vector<std::string> out;
    size_t start = 0;
    // The bound includes the end of the text; the step past it ends the loop. "-r  2" split at
    // blanks gives "-r", an empty piece that is dropped, and "2". Split at line feeds, trimming
    // also takes off a carriage return at the line's end.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        std::string piece = text.substr(start, end - start);
        TrimBlanks(piece);
        if (!piece.empty())
            out.push_back(std::move(piece));
        start = end + 1;
    }
    return out;
}

} // namespace

// Appends without clearing, as BuildCommand has already put the path in front. Projection 1 with
// wrapX and the colour space sRGB adds -ihemisphere, -wx, -cs and sRGB; the logged list differs
// only in the quotes round the name.
void TextureConversionSettings::AppendArguments(std::vector<HostString>& out, std::vector<HostString>* logged) const
{
    auto add = [&](const HostString& arg, const HostString& shown) {
        out.push_back(arg);
        if (logged)
            logged->push_back(shown);
    };
    auto flag = [&](const char* option) { add(HostString(option), HostString(option)); };
    if (photometric)
        flag("-p");
    static const char* const kProjections[] = {"-isphere", "-ihemisphere", "-imirrorball", "-iangularmap"};
    // The range test guards the table; the default of -1 adds no option.
    if (projection >= 0 && projection < 4)
        flag(kProjections[projection]);
    if (outputChannel == 0)
        flag("-ocolor");
    else if (outputChannel == 1)
        flag("-oalpha");
    if (wrapX)
        flag("-wx");
    if (wrapY)
        flag("-wy");
    // A light profile gets no colour space option, even when the asset names one.
    if (!photometric && !colorSpace.IsEmpty()) {
        flag("-cs");
        // No shell removes quotes here: the name travels as it is, the log shows it quoted.
        add(colorSpace, HostString("\"") + colorSpace + HostString("\""));
    }
}

void AddToConversionList(TextureConversionList& list, const std::string& path,
                         const TextureConversionSettings& settings)
{
    // An existing entry is left untouched and handed back, to be merged below.
    auto [it, added] = list.try_emplace(path, settings);
    if (added)
        return;
    // The latest asset wins except for the wrap flags, which only ever turn on. If one asset
    // repeats in x with projection -1 and the next in y with projection 0, the entry repeats in
    // both with projection 0. The order of the calls therefore matters for the overwritten fields.
    TextureConversionSettings& entry = it->second;
    entry.projection = settings.projection;
    entry.outputChannel = settings.outputChannel;
    entry.photometric = settings.photometric;
    entry.colorSpace = settings.colorSpace;
    entry.wrapX = entry.wrapX || settings.wrapX;
    entry.wrapY = entry.wrapY || settings.wrapY;
}

void CollectConversionFiles(const AssetItem& item, HostDocument* document, TextureConversionList& list)
{
    const HostPath resolved(item.resolvedPath);
    TextureConversionSettings settings;
    std::string suffix = resolved.GetSuffix().ToUtf8();
    // Lower-cased first, so LAMP.IES counts as a light profile too.
    ToLowerInPlace(suffix);
    settings.photometric = suffix == "ies";
    settings.projection = ReadDomeTextureOption(&item);
    settings.outputChannel = ReadSpriteTextureOption(&item);
    ReadSamplerTiling(&item, settings.wrapX, settings.wrapY);
    // For other kinds the colour space stays empty, and AppendArguments then leaves out -cs.
    if (item.kind == ASSETKIND_LWFILE || item.kind == ASSETKIND_NODEPORT)
        settings.colorSpace = item.colorSpace;

    std::vector<HostPath> files;
    item.ListFiles(files, document);
    HostServices* host = kx::Host();
    for (const HostPath& file : files) {
        // Only the file name is taken from the listed file; the folder is that of the asset's
        // resolved path. Without a host no file can be checked, so each is reported and skipped.
        const HostString full = ReplaceFileNameComponent(item.resolvedPath, file.GetFileName());
        if (!host || !host->FileExists(HostPath(full))) {
            LW_Log(LW_LOG_WARNING, "Asset Manager: Sequence file does not exist. Path '%s'", full.ToUtf8().c_str());
            continue;
        }
        AddToConversionList(list, full.ToUtf8(), settings);
    }
}

std::vector<std::string> GlobalConversionOptions(bool noSkip, const std::string& extraOptions)
{
    std::vector<std::string> out;
    // Comes before the extra options, which keep the order they were typed in.
    if (noSkip)
        out.push_back("-noskip");
    for (std::string& piece : SplitTrimmed(extraOptions, ' '))
        out.push_back(std::move(piece));
    return out;
}

// ---------------------------------------------------------------- the options dialog

bool TextureConversionOptionsDialog::CreateLayout()
{
    SetTitle(GetResourceText(274));
    // Two columns, so each label and the gadget added after it form a row.
    GroupBegin(0, BFH_SCALEFIT, 2, 0, HostString(), 0);
    AddStaticText(0, BFH_LEFT, 0, 0, GetResourceText(275));
    AddCheckbox(NO_SKIP, BFH_LEFT, 0, 0, HostString());
    AddStaticText(0, BFH_LEFT, 0, 0, GetResourceText(276));
    AddEditText(EXTRA_OPTIONS, BFH_SCALEFIT, 200, 0);
    GroupEnd();
    // Adds the OK and Cancel buttons, whose ids 1 and 2 come back in Command.
    AddDlgGroup(1 | 2);
    return true;
}

// Resets the members along with the gadgets, so GetOptions does not return the choices of an
// earlier run.
bool TextureConversionOptionsDialog::InitValues()
{
    noSkip = false;
    extraOptions.clear();
    SetBool(NO_SKIP, false);
    SetString(EXTRA_OPTIONS, HostString());
    return true;
}

// Each change is copied into the members at once, so GetOptions can be called after the dialog has
// closed without reading its gadgets.
bool TextureConversionOptionsDialog::Command(Int32 gadgetId, const BaseContainer& msg)
{
    (void)msg;
    switch (gadgetId) {
    case 1: // OK
        CloseModal(true);
        return true;
    case 2: // Cancel
        CloseModal(false);
        return true;
    case EXTRA_OPTIONS: {
        HostString text;
        GetString(EXTRA_OPTIONS, text);
        extraOptions = text.ToUtf8();
        TrimBlanks(extraOptions);
        return true;
    }
    case NO_SKIP: {
        HostVariant state;
        GetValue(NO_SKIP, state);
        noSkip = state.GetBool();
        return true;
    }
    default:
        return false;
    }
}

// ---------------------------------------------------------------- the job

bool TextureConversionJob::Prepare(const TextureConversionList& list, const std::vector<std::string>& options)
{
    // Also keeps the count that Run divides by above zero.
    if (list.empty())
        return false;
    // The list and options are stored before the processor is looked for, so after a false return
    // the job is only partly set up and must not be run.
    m_list = list;
    m_textureCount = Int32(list.size());
    m_options = options;
    const std::string folder = LW_Renderer_GetCoreDataPath().str();
    if (folder.empty())
        return false;
    std::string path = folder + "/bin/lorvaneTextureProcessor";
#ifdef _WIN32
    path += ".exe";
#endif
    HostServices* host = kx::Host();
    if (!host || !host->FileExists(HostPath(Utf8(path)))) {
        LW_Log(LW_LOG_ERROR, "Could not locate lorvaneTextureProcessor at '%s'", path.c_str());
        return false;
    }
    m_processorPath = path;
    return true;
}

void TextureConversionJob::BuildCommand(const std::string& processorPath, const std::string& path,
                                        const TextureConversionSettings& settings,
                                        const std::vector<std::string>& options, std::vector<HostString>& arguments,
                                        std::string& commandLine)
{
    arguments.clear();
    // The image path is the first argument, then come the file's own options, then the global
    // ones. The processor's path is not among them, as the executable is passed separately.
    arguments.push_back(Utf8(path));
    std::vector<HostString> shown;
    settings.AppendArguments(arguments, &shown);
    for (const std::string& option : options) {
        arguments.push_back(Utf8(option));
        shown.push_back(Utf8(option));
    }
    // Text for the log only; the process gets the argument list. For processor P, file /t/a.png,
    // wrapX and -noskip it reads P "/t/a.png" -wx -noskip.
    commandLine = processorPath + " \"" + path + "\"";
    for (const HostString& option : shown)
        commandLine += " " + option.ToUtf8();
}

void TextureConversionJob::Run(HostThreadHandle* thread)
{
    zentor::SystemProcessInterface* process = zentor::GetSystemProcessInterface();
    Int32 counter = 0;
    for (const auto& [path, settings] : m_list) {
        // Tested only between files: the call below waits for the process, so a conversion already
        // under way ends before the abort takes effect.
        if (kx::ThreadTestBreak(thread)) {
            LW_Log(LW_LOG_INFO, "Texture conversion aborted");
            return;
        }
        LW_Log(LW_LOG_INFO, "Converting texture '%s'", path.c_str());
        // Counts finished files, so four files report 0, 0.25, 0.5 and 0.75.
        SetProgress(double(counter) / double(m_textureCount));
        std::vector<HostString> arguments;
        std::string commandLine;
        BuildCommand(m_processorPath, path, settings, m_options, arguments, commandLine);
        LW_Log(LW_LOG_DEBUG, "AssetManager: Running %s", commandLine.c_str());
        const ::Url executable = ::Url::FromSystemPath(Utf8(m_processorPath));
        const bool ok = process && process->StartProcessAndWait(executable, arguments, 18, &OnTextureProcessorOutput,
                                                                this)
                                       .IsOk();
        // A failure, or no process interface at all, is logged and the loop goes on with the next
        // file, so one bad image does not stop the rest.
        if (!ok)
            LW_Log(LW_LOG_ERROR, "Failed to convert texture '%s'", path.c_str());
        ++counter;
    }
}

HostString TextureConversionJob::GetTitle() { return GetResourceText(273); }

zentor::Result<void> OnTextureProcessorOutput(zentor::SystemProcess* process, Int32 kind, Int64 value,
                                              const ::Url& url, void* userData)
{
    (void)process, (void)value, (void)userData;
    HostServices* host = kx::Host();
    if (!host)
        return {};
    // The output arrives as the location of a file, not as text, so it has to be read from disk.
    const HostPath path(url.GetSystemPath());
    if (kind == zentor::PROCESSOUTPUT_STDOUT || kind == zentor::PROCESSOUTPUT_STDERR) {
        HostFile* file = host->OpenFile(path, FILEOPEN_READ);
        if (!file)
            return {};
        std::string bytes;
        char buffer[4096];
        // Read to the end before splitting, so a line that crosses a 4096-byte boundary is still
        // logged whole. Zero or a negative count ends the loop.
        for (Int64 n; (n = file->Read(buffer, sizeof(buffer))) > 0;)
            bytes.append(buffer, size_t(n));
        file->Close();
        for (const std::string& line : SplitTrimmed(bytes, '\n'))
            LW_Log(LW_LOG_DEBUG, "%s", line.c_str());
    } else if (kind == zentor::PROCESSOUTPUT_DELETE_STDOUT || kind == zentor::PROCESSOUTPUT_DELETE_STDERR) {
        // Deletion has its own kinds, so the branch above only reads the file and closes it.
        host->DeleteFile(path, DELETEFILE_FILESONLY);
    }
    return {};
}
