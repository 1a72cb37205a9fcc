// The host's system-process service and its progress dialog.
#include <gtest/gtest.h>

#include "../Plugin_KX/support/ScopedEnv.h"

#include <kx/progress.h>
#include <kx/systemprocess.h>
#include <kx/thread.h>
#include <kxhost/dialogtest.h>
#include <kxhost/paint.h>
#include <kxhost/process.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>

#include <QImage>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

kxhost::HostRuntime& host() { return kxhost::Runtime(); }

std::string ReadAll(const fs::path& p)
{
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

class SystemProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        kx::AttachHost(host().Table());
        dir = fs::temp_directory_path() / ("lw_sysproc_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The program prints each argument on a line of its own, a line on standard error, and
        // exits with the code in the file "code" beside it (0 without one).
        program = dir / "echoargs";
        std::ofstream(program) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n"
                                  "echo 'to stderr' >&2\nd=$(dirname \"$0\")\n"
                                  "if [ -f \"$d/code\" ]; then exit $(cat \"$d/code\"); fi\nexit 0\n";
        fs::permissions(program, fs::perms::owner_all);
    }
    void TearDown() override
    {
        host().Reset();
        fs::remove_all(dir);
    }

    struct Seen {
        std::vector<Int32> kinds;
        std::string out, err;
        std::vector<std::string> files;
    };
    // Reads kinds 2 and 3, deletes on 4 and 5.
    static zentor::Result<void> Callback(zentor::SystemProcess*, Int32 kind, Int64, const ::Url& url, void* user)
    {
        auto* seen = static_cast<Seen*>(user);
        seen->kinds.push_back(kind);
        const std::string path = url.GetSystemPath().ToUtf8();
        if (kind == zentor::PROCESSOUTPUT_STDOUT)
            seen->out = ReadAll(path), seen->files.push_back(path);
        else if (kind == zentor::PROCESSOUTPUT_STDERR)
            seen->err = ReadAll(path), seen->files.push_back(path);
        else
            fs::remove(path);
        return {};
    }
    zentor::Result<void> Start(const fs::path& exe, const std::vector<std::string>& args, Seen& seen)
    {
        std::vector<HostString> list;
        for (const std::string& a : args)
            list.emplace_back(a.c_str());
        zentor::SystemProcessInterface* sp = zentor::GetSystemProcessInterface();
        EXPECT_NE(sp, nullptr);
        return sp->StartProcessAndWait(::Url::FromSystemPath(HostString(exe.string().c_str())), list, 18, &Callback,
                                       &seen);
    }

    fs::path dir, program;
};

// Each argument reaches the program as one unchanged argument, whatever it holds, and no shell
// runs the text: "$(...)" and ";" start nothing.
TEST_F(SystemProcessTest, ArgumentsArriveUnchangedAndStartNoOtherProgram)
{
    const std::string marker = (dir / "ran").string();
    const std::vector<std::string> args = {"-leading dash", "a b\"c'd", "x; touch " + marker,
                                           "$(touch " + marker + ")", "`touch " + marker + "`", ""};
    Seen seen;
    zentor::Result<void> r = Start(program, args, seen);
    ASSERT_TRUE(r.IsOk()) << r.GetError().GetMessage();
    std::string expected;
    for (const std::string& a : args)
        expected += a + "\n";
    EXPECT_EQ(seen.out, expected);
    EXPECT_EQ(seen.err, "to stderr\n");
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(seen.kinds, (std::vector<Int32>{2, 3, 4, 5}));
    for (const std::string& f : seen.files)
        EXPECT_FALSE(fs::exists(f)) << f; // the callback deleted them at 4 and 5

    const std::vector<kxhost::ProcessRun> runs = kxhost::ProcessRuns();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].executable, program.string());
    EXPECT_EQ(runs[0].args, args);
    EXPECT_EQ(runs[0].flags, 18);
    EXPECT_EQ(runs[0].exitCode, 0);
}

// A program that exits non-zero is an error, with its output still handed over; one that does
// not start is an error without output files; neither is looked up on PATH.
TEST_F(SystemProcessTest, FailuresAreErrors)
{
    std::ofstream(dir / "code") << "3";
    Seen failed;
    zentor::Result<void> r = Start(program, {"one"}, failed);
    EXPECT_TRUE(r.IsError());
    EXPECT_NE(r.GetError().GetMessage().find("exited with code 3"), std::string::npos) << r.GetError().GetMessage();
    EXPECT_EQ(failed.out, "one\n");
    EXPECT_EQ(failed.kinds.size(), 4u);

    for (const fs::path& exe : {dir / "missing", fs::path("sh"), dir}) {
        Seen none;
        zentor::Result<void> missing = Start(exe, {}, none);
        EXPECT_TRUE(missing.IsError()) << exe;
        EXPECT_TRUE(none.kinds.empty()) << exe;
    }
    EXPECT_EQ(kxhost::ProcessRuns().back().exitCode, -1);
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        EXPECT_EQ(e.path().filename().string().rfind("kxhost_process_", 0) == 0 &&
                      ReadAll(e.path()).find("one") != std::string::npos,
                  false)
            << e.path();
}

// A worker that counts up to a total, or until its thread is asked to break.
class CountingProgress : public HostProgressDialog {
public:
    explicit CountingProgress(int total) : m_total(total) {}
    void Run(HostThreadHandle* thread) override
    {
        workerThread = std::this_thread::get_id();
        for (int i = 0; i < m_total; ++i) {
            if (kx::ThreadTestBreak(thread))
                return;
            SetProgress(double(i) / m_total);
            steps.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        SetProgress(1.0);
        finished.store(true);
    }
    HostString GetTitle() override { return HostString("Counting"); }

    std::atomic<int> steps{0};
    std::atomic<bool> finished{false};
    std::thread::id workerThread;

private:
    int m_total;
};

class ProgressDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        kx::AttachHost(host().Table());
        host().SetUiServices(true);
    }
    void TearDown() override { host().Reset(); }
    ScopedEnv platform{"QT_QPA_PLATFORM", "offscreen"};
};

// The worker runs on a thread of its own while the modal window shows its fraction; running to
// the end answers true with 100 %.
TEST_F(ProgressDialogTest, WorkerRunsOnItsOwnThreadAndTheWindowShowsItsFraction)
{
    CountingProgress dialog(50);
    std::vector<std::string> texts;
    bool hasCancel = false;
    kxhost::QueueModalScript([&](kxhost::DialogRef& ref) {
        texts.push_back(ref.Info(HostProgressDialog::PROGRESS_TEXT).name);
        hasCancel = ref.Has(HostProgressDialog::PROGRESS_CANCEL);
    });
    EXPECT_TRUE(dialog.Open());
    EXPECT_TRUE(dialog.finished.load());
    EXPECT_NE(dialog.workerThread, std::this_thread::get_id());
    EXPECT_TRUE(hasCancel);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(kxhost::ModalTitles().back(), "Counting");
    // The shown percentages only grow.
    int last = -1;
    for (const std::string& t : texts) {
        ASSERT_FALSE(t.empty());
        const int p = std::stoi(t);
        EXPECT_GE(p, last) << t;
        last = p;
    }
    EXPECT_FALSE(dialog.IsOpen());
}

// A click on cancel breaks the worker's thread: it stops early and Open answers false.
TEST_F(ProgressDialogTest, CancelBreaksTheWorker)
{
    CountingProgress dialog(100000);
    std::string picture = (fs::temp_directory_path() / ("lw_progress_" + std::to_string(getpid()) + ".png")).string();
    std::string paintError;
    bool painted = false;
    kxhost::QueueModalScript([&](kxhost::DialogRef& ref) {
        if (dialog.GetProgress() < 0.0002)
            return;
        if (!painted)
            painted = kxhost::PaintDialog(ref, picture, paintError);
        ref.Click(HostProgressDialog::PROGRESS_CANCEL);
    });
    EXPECT_FALSE(dialog.Open());
    EXPECT_TRUE(dialog.WasCancelled());
    EXPECT_FALSE(dialog.finished.load());
    EXPECT_LT(dialog.steps.load(), 100000);
    EXPECT_TRUE(painted) << paintError;
    QImage image(QString::fromStdString(picture));
    EXPECT_FALSE(image.isNull());
    if (const char* keep = std::getenv("LW_KEEP_PICTURES"))
        fs::copy_file(picture, fs::path(keep) / "progress.png", fs::copy_options::overwrite_existing);
    fs::remove(picture);

}

} // namespace
