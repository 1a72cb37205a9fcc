// The main of every test binary. ctest runs a binary as a few gtest shards, each one process for
// many tests in shuffled order, so every test starts from reset stand-ins, and a test that leaves
// environment variables, the working folder or temporary files behind fails instead of another one.
#include "TestMain.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Names the private folder of the test process, so that its death-test children make theirs inside.
constexpr const char* kPrivateTempVar = "LW_TEST_PRIVATE_TEMP";
constexpr const char* kChildPrefix = "child-";

std::map<std::string, std::string> Environment()
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        if (eq)
            env[std::string(*e, size_t(eq - *e))] = eq + 1;
        else
            env[*e] = "";
    }
    return env;
}

class Isolation : public ::testing::EmptyTestEventListener {
public:
    explicit Isolation(fs::path temp) : m_temp(std::move(temp)) {}

    void OnTestStart(const ::testing::TestInfo&) override
    {
        m_env = Environment();
        m_cwd = fs::current_path();
        lwtest::ResetProcessState();
    }

    // Runs before the result is printed (end events go to listeners in reverse order).
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::string left = lwtest::LeftoverProcessState();
        const auto now = Environment();
        for (const auto& [name, value] : now) {
            auto before = m_env.find(name);
            if (before == m_env.end()) {
                left += "  environment variable " + name + " set\n";
                unsetenv(name.c_str());
            } else if (before->second != value) {
                left += "  environment variable " + name + " changed\n";
                setenv(name.c_str(), before->second.c_str(), 1);
            }
        }
        for (const auto& [name, value] : m_env)
            if (!now.count(name)) {
                left += "  environment variable " + name + " unset\n";
                setenv(name.c_str(), value.c_str(), 1);
            }
        std::error_code ec;
        if (fs::current_path(ec) != m_cwd) {
            left += "  working folder changed\n";
            fs::current_path(m_cwd, ec);
        }
        for (const auto& entry : fs::directory_iterator(m_temp, ec)) {
            // A death-test child that died without its exit handlers cannot clean up its folder.
            if (entry.path().filename().string().rfind(kChildPrefix, 0) != 0)
                left += "  " + entry.path().string() + "\n";
            fs::remove_all(entry.path(), ec);
        }
        if (!left.empty())
            ADD_FAILURE() << "The test left state behind for the tests after it:\n" << left;
    }

private:
    fs::path m_temp;
    fs::path m_cwd;
    std::map<std::string, std::string> m_env;
};

// A temporary folder (and home) of this process alone: shards running side by side do not meet in
// /tmp, and what a test leaves there is seen.
struct PrivateTemp {
    fs::path path;

    explicit PrivateTemp(const char* program)
    {
        const char* parent = std::getenv(kPrivateTempVar);
        std::string name;
        if (parent && *parent) {
            name = (fs::path(parent) / (std::string(kChildPrefix) + "XXXXXX")).string();
        } else {
            const char* base = std::getenv("TMPDIR");
            name = (fs::path(base && *base ? base : "/tmp") /
                    ("lwtest-" + fs::path(program).filename().string() + "-XXXXXX"))
                       .string();
        }
        if (!mkdtemp(name.data())) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        path = name;
        if (!parent || !*parent)
            setenv(kPrivateTempVar, name.c_str(), 1);
        setenv("TMPDIR", name.c_str(), 1);
        setenv("HOME", name.c_str(), 1);
    }
    ~PrivateTemp()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Qt (in the test process and in the kxhost processes of e2e tests) makes its runtime folder in
// TMPDIR when XDG_RUNTIME_DIR is unset: give the process and its children one outside the
// private folder, which must stay empty between tests.
struct QtRuntimeFolder {
    fs::path path;

    QtRuntimeFolder()
    {
        if (const char* set = std::getenv("XDG_RUNTIME_DIR"); set && *set)
            return;
        const char* base = std::getenv("TMPDIR");
        std::string name = (fs::path(base && *base ? base : "/tmp") / "lwtest-xdg-XXXXXX").string();
        if (!mkdtemp(name.data()))
            return;
        path = name;
        setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
    }
    ~QtRuntimeFolder()
    {
        std::error_code ec;
        if (!path.empty())
            fs::remove_all(path, ec);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // A binary run bare, without a display, starts Qt headless as ./kx and ctest do, instead of
    // aborting at its first window; a chosen platform or a display is kept.
    const auto unset = [](const char* name) {
        const char* value = std::getenv(name);
        return !value || !*value;
    };
    if (unset("QT_QPA_PLATFORM") && unset("DISPLAY") && unset("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Before the private folder replaces TMPDIR.
    static QtRuntimeFolder qtRuntime;
    // Static so that a test that ends the process with exit() still removes the folder.
    static PrivateTemp temp(argv[0]);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new Isolation(temp.path));
    return RUN_ALL_TESTS();
}
