// Texture conversion takes scene values (paths, colour-space names), the user's extra options and
// the processor's output: every scene value must reach the processor as exactly one argument equal
// to its input, and the output is logged line by line as it is, never read as a format.
#include "FuzzInput.h"

#include "Asset/TextureConversion.h"

#include <kxhost/runtime.h>
#include <lw/lwcore.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Collects the debug messages in the order they arrive, which the run compares with its own split
// of the output. Other levels are dropped, and a null text counts as an empty line.
class Lines final : public LWLogSink {
public:
    void Output(int level, const char* text) override
    {
        if (level == LW_LOG_DEBUG)
            lines.push_back(text ? text : "");
    }
    std::vector<std::string> lines;
};

// Through unsigned char, bytes from 128 up are not blank. Where char is signed they would be
// negative, and UTF-8 text would lose its ends in Trim.
bool Blank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string Trim(const std::string& s)
{
    size_t b = 0, e = s.size();
    while (b < e && Blank(s[b]))
        ++b;
    while (e > b && Blank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The static makes this happen once in a process, on the first input and before any host
    // string is made.
    static bool attached = [] {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        return true;
    }();
    (void)attached;

    fuzz::Bytes in(data, size);
    const uint8_t flags = in.Byte();
    TextureConversionSettings settings;
    // The range starts one below zero: byte 0 gives -1 and byte 5 gives 4. The output channel runs
    // from -1 to 2 in the same way.
    settings.projection = Int32(in.Byte() % 6) - 1;
    settings.outputChannel = Int32(in.Byte() % 4) - 1;
    settings.photometric = flags & 1;
    settings.wrapX = flags & 2;
    settings.wrapY = flags & 4;
    const std::string colorSpace = fuzz::HostText(in.Text()).ToUtf8();
    settings.colorSpace = HostString(colorSpace.c_str());
    const std::string path = fuzz::HostText(in.Text()).ToUtf8();
    const std::string extra = in.Text();
    const std::string output = in.Rest();

    const std::vector<std::string> options = GlobalConversionOptions(flags & 8, extra);
    // An option must have no blank at either end and no space inside, so that each one stays a
    // single argument.
    for (const std::string& o : options)
        Check(!o.empty() && !Blank(o.front()) && !Blank(o.back()) && o.find(' ') == std::string::npos);
    if (flags & 8)
        Check(!options.empty() && options[0] == "-noskip");

    std::vector<HostString> arguments;
    std::string commandLine;
    const std::string processor = "/core/bin/lorvaneTextureProcessor";
    TextureConversionJob::BuildCommand(processor, path, settings, options, arguments, commandLine);
    std::vector<HostString> perFile;
    settings.AppendArguments(perFile);
    // The arguments are the path, the per-file settings, then the options. With 4 per-file
    // arguments and 2 options there are 7, and the options sit at 5 and 6.
    Check(arguments.size() == 1 + perFile.size() + options.size());
    Check(arguments[0].ToUtf8() == path);
    for (size_t i = 0; i < options.size(); ++i)
        Check(arguments[1 + perFile.size() + i].ToUtf8() == options[i]);
    const bool hasColorSpace = !settings.photometric && !colorSpace.empty();
    // Holds the index after the first "-cs", so 0 can stand for not found: even a flag at index 0
    // gives 1.
    size_t csAt = 0;
    for (size_t i = 0; i < perFile.size(); ++i)
        if (perFile[i].ToUtf8() == "-cs" && !csAt)
            csAt = i + 1;
    // The flag must be there exactly when a name is set and the texture is not photometric.
    Check(hasColorSpace == (csAt != 0));
    if (hasColorSpace) {
        Check(csAt < perFile.size() && perFile[csAt].ToUtf8() == colorSpace);
        Check(csAt + 1 == perFile.size()); // the name is the last per-file option
    }
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The command line quotes the path, while the argument list holds it bare.
    Check(commandLine.rfind(processor + " \"" + path + "\"", 0) == 0);

    // The processor's output through the callback.
    static const std::string file = "/tmp/fuzz_texconvert_" + std::to_string(getpid()) + ".txt";
    if (FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(output.data(), 1, output.size(), f);
        std::fclose(f);
    }
    Lines sink;
    // The sink keeps debug messages only, so the reporting level has to let them through before
    // the callback runs.
    LW_Log_SetReportingLevel(LW_LOG_DEBUG);
    LW_Log_AddSink(&sink);
    const ::Url url = ::Url::FromSystemPath(HostString(file.c_str()));
    Check(OnTextureProcessorOutput(nullptr, zentor::PROCESSOUTPUT_STDOUT, 0, url, nullptr).IsOk());
    // This second call has to remove the file, which the access check at the end confirms.
    Check(OnTextureProcessorOutput(nullptr, zentor::PROCESSOUTPUT_DELETE_STDOUT, 0, url, nullptr).IsOk());
    LW_Log_RemoveSink(&sink);
    std::vector<std::string> expected;
    size_t start = 0;
    // The comparison includes the end, so text after the last newline is taken. For "a\n b", of
    // size 4, the lines are "a" and "b", and start becomes 5 and ends the loop.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = Trim(output.substr(start, end - start));
        // Trim also strips zero bytes, so a line that is left does not start with one and stays
        // non-empty as a C string.
        if (!line.empty())
            expected.push_back(line.c_str()); // a C string ends at its first zero byte
        start = end + 1;
    }
    Check(sink.lines == expected);
    Check(access(file.c_str(), F_OK) != 0);
    return 0;
}
