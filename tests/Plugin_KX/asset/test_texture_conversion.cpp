// Texture conversion: the processor's per-file options, the list of files, the global options,
// the job that runs the processor once per file, and the processor's output.
#include "Asset/TextureConversion.h"
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include <kxhost/dialogtest.h>
#include <kxhost/process.h>
#include <lw/lwtest.h>

#include <OpenImageIO/imagebuf.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Turns host strings into UTF-8 std::string values, so gtest can compare whole lists in one go and
// print readable text on a mismatch. Order and duplicates are kept, since the order of arguments
// is part of what the tests check.
std::vector<std::string> Texts(const std::vector<HostString>& list)
{
    std::vector<std::string> out;
    for (const HostString& s : list)
        out.push_back(s.ToUtf8());
    return out;
}

TEST(TextureConversionSettings, AppendArgumentsInOrder)
{
    using V = std::vector<std::string>;
    // Sets each field explicitly, so no case leans on the defaults. The commas are comma operators
    // that chain the assignments, not declarations.
    auto make = [](Int32 projection, Int32 channel, bool photometric, bool wx, bool wy, const char* cs) {
        TextureConversionSettings s;
        s.projection = projection, s.outputChannel = channel, s.photometric = photometric;
        s.wrapX = wx, s.wrapY = wy, s.colorSpace = HostString(cs);
        return s;
    };
    // The expected order is "-p", projection, channel, "-wx", "-wy", then "-cs" with its value. A
    // value of -1 yields no argument, and neither do the unlisted values 7 and 5 in the third
    // case. For {0, 1, wx, wy} the projection gives "-isphere" and the channel "-oalpha", followed
    // by both wraps.
    const struct {
        TextureConversionSettings settings;
        V arguments, logged;
    } cases[] = {
        {make(-1, -1, false, false, false, ""), {}, {}},
        {make(2, -1, false, false, false, ""), {"-imirrorball"}, {"-imirrorball"}},
        {make(7, 5, false, false, false, ""), {}, {}},
        {make(0, 1, false, true, true, ""), {"-isphere", "-oalpha", "-wx", "-wy"}, {"-isphere", "-oalpha", "-wx", "-wy"}},
        {make(3, 0, false, false, true, ""), {"-iangularmap", "-ocolor", "-wy"}, {"-iangularmap", "-ocolor", "-wy"}},
        // A light profile never gets a colour space.
        {make(1, -1, true, false, false, "ACEScg"), {"-p", "-ihemisphere"}, {"-p", "-ihemisphere"}},
        // The name is one argument as it is; only the logged text quotes it.
        {make(-1, -1, false, true, false, "sRGB \"x\"; $(y)"), {"-wx", "-cs", "sRGB \"x\"; $(y)"},
         {"-wx", "-cs", "\"sRGB \"x\"; $(y)\""}},
    };
    for (const auto& c : cases) {
        // AppendArguments adds to what a list already holds, so each case needs fresh lists. The
        // second list is the text for the log; it differs from the real arguments only in the last
        // case, where the colour space is quoted.
        std::vector<HostString> args, logged;
        c.settings.AppendArguments(args, &logged);
        EXPECT_EQ(Texts(args), c.arguments);
        EXPECT_EQ(Texts(logged), c.logged);
    }
}

TEST(TextureConversionList, OneEntryPerPathWithWrapsCombined)
{
    // The second entry for "/t/b.png" merges with the first: a wrap that is on in either one stays
    // on, while projection and colour space come from the later call. Here wrapX survives from
    // `repeating`, and projection 2 and the empty colour space come from `plain`.
    TextureConversionList list;
    TextureConversionSettings repeating;
    repeating.wrapX = true;
    repeating.colorSpace = HostString("sRGB");
    TextureConversionSettings plain;
    plain.projection = 2;
    AddToConversionList(list, "/t/b.png", repeating);
    AddToConversionList(list, "/t/b.png", plain);
    AddToConversionList(list, "/t/a.png", plain);
    // Differs from "/t/b.png" in case alone and still gets its own entry, so four calls leave
    // three entries.
    AddToConversionList(list, "/t/B.png", plain);
    ASSERT_EQ(list.size(), 3u);
    // Byte-wise order: upper case first.
    EXPECT_EQ(list.begin()->first, "/t/B.png");
    const TextureConversionSettings& b = list.at("/t/b.png");
    EXPECT_TRUE(b.wrapX);
    EXPECT_FALSE(b.wrapY);
    EXPECT_EQ(b.projection, 2);
    EXPECT_TRUE(b.colorSpace.IsEmpty()); // replaced, also by an empty one
    std::vector<HostString> args;
    // The log list is optional and left out here. The emptied colour space must not leave a "-cs"
    // without a value behind.
    b.AppendArguments(args);
    EXPECT_EQ(Texts(args), (std::vector<std::string>{"-imirrorball", "-wx"}));
}

TEST(TextureConversionOptions, GlobalOptionsSplitAtBlanks)
{
    using V = std::vector<std::string>;
    // Runs of spaces or tabs count as one separator, and blanks at either end give no empty
    // argument. An empty argument would reach the processor as a real one. "-noskip" goes in front
    // of the typed options.
    EXPECT_EQ(GlobalConversionOptions(false, "  -a   -b  "), (V{"-a", "-b"}));
    EXPECT_EQ(GlobalConversionOptions(true, "  -a   -b  "), (V{"-noskip", "-a", "-b"}));
    EXPECT_EQ(GlobalConversionOptions(true, ""), (V{"-noskip"}));
    EXPECT_EQ(GlobalConversionOptions(false, "\t-x\t"), (V{"-x"}));
}

class TextureConversionDialogTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        host().SetUiServices(true);
    }
};

// The options dialog starts empty; its field is trimmed, its check box adds "-noskip"; only OK
// ends it with success.
TEST_F(TextureConversionDialogTest, OptionsComeFromTheFieldAndTheCheckBox)
{
    TextureConversionOptionsDialog dialog;
    // The script has to be queued before OpenModal, because that call returns only once the dialog
    // has ended; the clicks must already be waiting by then.
    kxhost::QueueModalScript([](kxhost::DialogRef& ref) {
        EXPECT_FALSE(ref.Info(TextureConversionOptionsDialog::NO_SKIP).value.value.GetBool());
        EXPECT_TRUE(ref.UserSet(TextureConversionOptionsDialog::EXTRA_OPTIONS, HostVariant(HostString("  -a   -b  "))));
        EXPECT_TRUE(ref.UserSet(TextureConversionOptionsDialog::NO_SKIP, HostVariant(true)));
        // Button 1 is OK and makes OpenModal return true. Button 2, used for the second dialog
        // below, cancels and makes it return false.
        ref.Click(1);
    });
    ASSERT_TRUE(dialog.OpenModal(-1, -1));
    // Trimming touches the outer blanks only. The three inner spaces stay in the field's text and
    // disappear when GetOptions splits it.
    EXPECT_EQ(dialog.extraOptions, "-a   -b");
    std::vector<std::string> options;
    dialog.GetOptions(options);
    EXPECT_EQ(options, (std::vector<std::string>{"-noskip", "-a", "-b"}));

    TextureConversionOptionsDialog cancelled;
    kxhost::QueueModalScript([](kxhost::DialogRef& ref) { ref.Click(2); });
    EXPECT_FALSE(cancelled.OpenModal(-1, -1));
}

// A core data folder of the test's own, whose processor is a small program that prints its
// arguments one per line (what reaches it) and fails for a file named "bad.png".
class TextureConversionJobTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        // The command line and the program's output are logged at debug level, so the tests below
        // would not find them at a higher reporting level.
        LW_Log_SetReportingLevel(LW_LOG_DEBUG);
        host().SetUiServices(true);
        // The process id keeps test processes that run at the same time out of each other's
        // folder. remove_all then clears whatever an earlier process with the same id left behind.
        dir = fs::temp_directory_path() / ("lw_texconv_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "core" / "bin");
        processor = (dir / "core" / "bin" / "lorvaneTextureProcessor").string();
        // "$@" in quotes keeps each argument whole, so an argument that was split on the way would
        // show up as several "arg:" lines. The check for bad.png looks at $1, which relies on the
        // path being the first argument. The temporary stream closes at the end of the statement,
        // so the script is complete on disk before it is run.
        std::ofstream(processor) << "#!/bin/sh\nfor a in \"$@\"; do printf 'arg:%s\\n' \"$a\"; done\n"
                                    "case \"$1\" in *bad.png) echo 'cannot read' >&2; exit 1;; esac\nexit 0\n";
        // A newly written file has no execute permission, and the script could not be started
        // without it.
        fs::permissions(processor, fs::perms::owner_all);
        LW_Renderer_SetCoreDataPath(LWString((dir / "core").string()));
    }
    void TearDown() override
    {
        HostDocumentFixture::TearDown();
        LWTest_Reset();
        fs::remove_all(dir);
    }
    // Makes entries t0.png, t1.png and so on without creating the files. That is enough because
    // the script prints its arguments and does not open them.
    TextureConversionList Files(int n)
    {
        TextureConversionList list;
        for (int i = 0; i < n; ++i)
            list[(dir / ("t" + std::to_string(i) + ".png")).string()] = TextureConversionSettings();
        return list;
    }

    LogCapture log;
    fs::path dir;
    std::string processor;
};

TEST_F(TextureConversionJobTest, PrepareFindsTheProcessorInTheCoreDataFolder)
{
    TextureConversionJob job;
    // An empty list is refused even though the processor is in place, so a job without files is
    // not opened.
    EXPECT_FALSE(job.Prepare({}, {}));
    ASSERT_TRUE(job.Prepare(Files(2), {"-noskip"}));
    EXPECT_EQ(job.ProcessorPath(), processor);
    EXPECT_EQ(job.TextureCount(), 2);

    // Without a core data folder Prepare fails but logs no error that names the processor. That
    // error is kept for a folder that is set but lacks the program, as checked next.
    LW_Renderer_SetCoreDataPath(LWString(""));
    TextureConversionJob noFolder;
    EXPECT_FALSE(noFolder.Prepare(Files(1), {}));
    EXPECT_EQ(log.Count(LW_LOG_ERROR, "lorvaneTextureProcessor"), 0u);

    fs::remove(processor);
    // The folder is set again because the step above cleared it. Now the program itself is the one
    // thing that is absent, and the error must give its full path.
    LW_Renderer_SetCoreDataPath(LWString((dir / "core").string()));
    TextureConversionJob missing;
    EXPECT_FALSE(missing.Prepare(Files(1), {}));
    EXPECT_TRUE(log.Has("Could not locate lorvaneTextureProcessor at '" + processor + "'", LW_LOG_ERROR));
}

// One file with "-noskip": the logged command line and the two arguments the program gets.
TEST_F(TextureConversionJobTest, CommandLineIsLoggedAndEveryValueIsOneArgument)
{
    const std::string plain = (dir / "t.png").string();
    TextureConversionJob job;
    ASSERT_TRUE(job.Prepare({{plain, TextureConversionSettings()}}, {"-noskip"}));
    EXPECT_TRUE(job.Open());
    // The path is quoted in the logged line but bare in the argument list below. The quotes are
    // for the reader of the log; passed on, they would become part of the file name.
    EXPECT_TRUE(log.Has("AssetManager: Running " + processor + " \"" + plain + "\" -noskip", LW_LOG_DEBUG));
    auto runs = kxhost::ProcessRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].executable, processor);
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{plain, "-noskip"}));
    EXPECT_EQ(runs[0].flags, 18);
    EXPECT_TRUE(log.Has("arg:" + plain, LW_LOG_DEBUG)); // the program's output, line by line

    // A path that a shell would take apart reaches the program unchanged and starts nothing.
    const std::string marker = (dir / "ran").string();
    // A shell would split this path at the blanks and run the touch commands, which would create
    // the marker file. Its absence at the end shows that no shell took the path apart.
    const std::string hostile = (dir / ("-x a\"b' c; touch " + marker + " $(touch " + marker + ").png")).string();
    TextureConversionSettings named;
    named.colorSpace = HostString("my \"space\"");
    TextureConversionJob second;
    ASSERT_TRUE(second.Prepare({{hostile, named}}, {}));
    EXPECT_TRUE(second.Open());
    // ProcessRuns keeps the runs of both jobs, and `runs` is a copy, so it has to be fetched
    // again; the second job's run is at index 1.
    runs = kxhost::ProcessRuns();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{hostile, "-cs", "my \"space\""}));
    EXPECT_TRUE(log.Has("arg:" + hostile, LW_LOG_DEBUG));
    EXPECT_TRUE(log.Has("arg:my \"space\"", LW_LOG_DEBUG));
    EXPECT_FALSE(fs::exists(marker));
}

// A failing file is logged and the next follows; the progress starts at 0 for the first file.
TEST_F(TextureConversionJobTest, AFailedFileIsLoggedAndTheNextFollows)
{
    TextureConversionList list = Files(2);
    const std::string bad = (dir / "bad.png").string();
    // "bad.png" sorts before "t0.png" and "t1.png", so the failure comes first and two files must
    // still follow it.
    list[bad] = TextureConversionSettings();
    std::vector<double> fractions;
    TextureConversionJob job;
    // The hook runs at each process start and reads the progress at that moment. It holds
    // references to `job` and `fractions`, so both must outlive the run.
    kxhost::SetProcessStartHook([&](const kxhost::ProcessRun&) { fractions.push_back(job.GetProgress()); });
    ASSERT_TRUE(job.Prepare(list, {}));
    // Open returns true although one file fails: its result tells whether the run went through,
    // not whether each file was converted.
    EXPECT_TRUE(job.Open());
    EXPECT_EQ(kxhost::ProcessRuns().size(), 3u);
    EXPECT_TRUE(log.Has("Failed to convert texture '" + bad + "'", LW_LOG_ERROR));
    EXPECT_EQ(log.Count(LW_LOG_ERROR, "Failed to convert"), 1u);
    EXPECT_TRUE(log.Has("cannot read", LW_LOG_DEBUG));
    ASSERT_EQ(fractions.size(), 3u);
    EXPECT_DOUBLE_EQ(fractions[0], 0.0);
    // The progress is the files done divided by all files, and a failed file counts as done: 1 of
    // 3 here, right after bad.png.
    EXPECT_DOUBLE_EQ(fractions[1], 1.0 / 3);
    EXPECT_DOUBLE_EQ(fractions[2], 2.0 / 3);
}

// A cancel during the third of five files: the abort is logged before a fourth file starts.
TEST_F(TextureConversionJobTest, CancelDuringTheThirdFileStopsBeforeTheFourth)
{
    TextureConversionJob job;
    int started = 0;
    kxhost::SetProcessStartHook([&](const kxhost::ProcessRun&) {
        // The third process has already been counted as started when the cancel arrives, so three
        // runs are expected and not two.
        if (++started == 3)
            job.Cancel(); // what the cancel button does
    });
    ASSERT_TRUE(job.Prepare(Files(5), {}));
    EXPECT_FALSE(job.Open());
    EXPECT_EQ(kxhost::ProcessRuns().size(), 3u);
    const std::vector<std::string> texts = log.Texts();
    auto aborted = std::find(texts.begin(), texts.end(), "Texture conversion aborted");
    // Without this check a missing abort message would make the count below cover the whole log,
    // which proves nothing about the order.
    ASSERT_NE(aborted, texts.end());
    // Three conversion messages stand before the abort and three exist in total, so none comes
    // after it. rfind with position 0 is a test for a prefix.
    EXPECT_EQ(std::count_if(texts.begin(), aborted,
                            [](const std::string& t) { return t.rfind("Converting texture", 0) == 0; }),
              3);
    EXPECT_EQ(log.Starting("Converting texture").size(), 3u);
}

// The real processor: a truncated source fails without a cache file, the next file is converted.
TEST_F(TextureConversionJobTest, RealProcessorConvertsAndSkipsTruncatedFile)
{
    // Replaces the folder with the script, set in SetUp, by the plug-in's own core folder.
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    OIIO::ImageBuf img(OIIO::ImageSpec(8, 8, 3, OIIO::TypeDesc::UINT8));
    const float grey[3] = {0.5f, 0.25f, 1.0f};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            img.setpixel(x, y, grey, 3);
    // "a bad.png" sorts before "b good.png", so the good file is converted after the failure. The
    // blanks in both names also go through the real program.
    const fs::path good = dir / "b good.png", bad = dir / "a bad.png";
    ASSERT_TRUE(img.write(good.string()));
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The first half of a valid PNG still starts like one, but its end is missing, so the failure
    // has to come from reading the content.
    std::ofstream(bad, std::ios::binary) << bytes.substr(0, bytes.size() / 2);

    TextureConversionJob job;
    ASSERT_TRUE(job.Prepare({{bad.string(), {}}, {good.string(), {}}}, {"-noskip"}));
    EXPECT_TRUE(job.Open());
    EXPECT_TRUE(log.Has("Failed to convert texture '" + bad.string() + "'", LW_LOG_ERROR));
    EXPECT_FALSE(fs::exists(dir / "a bad.lwtexbin"));
    ASSERT_TRUE(fs::is_regular_file(dir / "b good.lwtexbin"));
    // A file of the right name is not enough: it must read as an image with the width of the
    // source.
    OIIO::ImageBuf cache((dir / "b good.lwtexbin").string());
    ASSERT_TRUE(cache.read());
    EXPECT_EQ(cache.spec().width, 8);
}

// The output files: lines split at line feeds, trimmed, logged as they are; kinds 4 and 5 delete.
TEST_F(TextureConversionJobTest, ProcessorOutputIsLoggedLineByLineAndDeleted)
{
    const fs::path out = dir / "out.txt";
    // Four lines: the first loses its blanks and carriage return, the empty one is not logged, and
    // the last counts although no line feed ends it. The percent signs must come out unchanged,
    // which would fail if the text were used as a format string. Binary mode writes the bytes
    // exactly as given.
    std::ofstream(out, std::ios::binary) << "  first \r\n\n%s %d %n\n\tlast";
    const ::Url url = ::Url::FromSystemPath(HostString(out.string().c_str()));
    EXPECT_TRUE(OnTextureProcessorOutput(nullptr, zentor::PROCESSOUTPUT_STDOUT, 0, url, nullptr).IsOk());
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"first", "%s %d %n", "last"}));
    // An unlisted kind such as 9 succeeds, logs nothing and leaves the file alone.
    EXPECT_TRUE(OnTextureProcessorOutput(nullptr, 9, 0, url, nullptr).IsOk());
    EXPECT_TRUE(fs::exists(out));
    EXPECT_TRUE(OnTextureProcessorOutput(nullptr, zentor::PROCESSOUTPUT_DELETE_STDERR, 0, url, nullptr).IsOk());
    EXPECT_FALSE(fs::exists(out));
    // A file that cannot be opened logs nothing.
    EXPECT_TRUE(OnTextureProcessorOutput(nullptr, zentor::PROCESSOUTPUT_STDERR, 0, url, nullptr).IsOk());
    // Still the three lines of the first call, so neither kind 9, nor the deletion, nor the
    // unopenable file added any.
    EXPECT_EQ(log.Texts().size(), 3u);
}

} // namespace
