// Conversion of the Asset Manager's image files into texture caches by the core's texture
// processor: the per-file options, the list of files, the options dialog and the job that runs
// the processor once per file inside the host's progress dialog.
#pragma once
#include <kx/dialog.h>
#include <kx/progress.h>
#include <kx/systemprocess.h>

#include <map>
#include <string>
#include <vector>

class AssetItem;
class HostDocument;

struct TextureConversionSettings {
    Int32 projection = -1;    // 0 sphere, 1 hemisphere, 2 mirror ball, 3 angular map; else none
    Int32 outputChannel = -1; // 0 colour, 1 alpha; else none
    bool photometric = false; // a light profile ("ies")
    bool wrapX = false;
    bool wrapY = false;
    HostString colorSpace;

    // The processor's options for the file, each value one argument as it is. logged, when given,
    // receives the same options as the command-line text shows them (the colour space quoted).
    void AppendArguments(std::vector<HostString>& out, std::vector<HostString>* logged = nullptr) const;
};

// Full path (UTF-8) to its options, in byte-wise order of the paths; each path converted once.
using TextureConversionList = std::map<std::string, TextureConversionSettings>;

// Adds one file used by an asset: a new entry takes all settings; a file already listed by
// another asset takes this one's projection, channel, photometric flag and colour space, and
// repeats where either asset repeats.
void AddToConversionList(TextureConversionList& list, const std::string& path,
                         const TextureConversionSettings& settings);
// The settings of an asset and every file it uses, missing files warned about and skipped.
void CollectConversionFiles(const AssetItem& item, HostDocument* document, TextureConversionList& list);
// "-noskip" when asked, then the extra options split at blanks, empty pieces dropped.
std::vector<std::string> GlobalConversionOptions(bool noSkip, const std::string& extraOptions);

class TextureConversionOptionsDialog final : public HostDialog {
public:
    enum : Int32 {
        EXTRA_OPTIONS = 1000,
        NO_SKIP = 1001,
    };
    bool CreateLayout() override;
    bool InitValues() override;
    bool Command(Int32 gadgetId, const BaseContainer& msg) override;
    void GetOptions(std::vector<std::string>& out) const { out = GlobalConversionOptions(noSkip, extraOptions); }

    bool noSkip = false;
    std::string extraOptions;
};

class TextureConversionJob final : public HostProgressDialog {
public:
    // Copies the list and the options and finds the processor; false when there is nothing to
    // convert or no processor (the latter logged).
    bool Prepare(const TextureConversionList& list, const std::vector<std::string>& options);
    void Run(HostThreadHandle* thread) override;
    HostString GetTitle() override;

    // The processor's arguments for one file and the command-line text that is logged.
    static void BuildCommand(const std::string& processorPath, const std::string& path,
                             const TextureConversionSettings& settings, const std::vector<std::string>& options,
                             std::vector<HostString>& arguments, std::string& commandLine);

    const std::string& ProcessorPath() const { return m_processorPath; }
    Int32 TextureCount() const { return m_textureCount; }

private:
    TextureConversionList m_list;
    Int32 m_textureCount = 0;
    std::vector<std::string> m_options;
    std::string m_processorPath;
};

// The processor's output as the host hands it over: kinds 2 and 3 name files whose lines are
// logged, kinds 4 and 5 files to delete. Always success.
zentor::Result<void> OnTextureProcessorOutput(zentor::SystemProcess* process, Int32 kind, Int64 value,
                                              const ::Url& url, void* userData);
