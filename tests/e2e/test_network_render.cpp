// The network example rendered by a server and two node processes: both nodes register, the
// server listens on the loopback only, its files are named by the pass rules, and its pictures
// are those of a plain render of the same document, in every output format.
#include <gtest/gtest.h>
#include <json/json.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The host process whose command line holds every part (not the shell that started it), 0 when
// none does.
int FindProcess(const std::vector<std::string>& parts)
{
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos ||
            fs::read_symlink(entry.path() / "exe", ec).filename() != "kxhost")
            continue;
        std::string line = ReadAll(entry.path() / "cmdline");
        for (char& c : line)
            if (c == '\0')
                c = ' ';
        bool all = !line.empty();
        for (const std::string& p : parts)
            all = all && line.find(p) != std::string::npos;
        if (all)
            return std::stoi(name);
    }
    return 0;
}

// The local addresses (hex, as /proc/net shows them) of the process's listening TCP sockets.
std::vector<std::string> ListeningAddresses(int pid)
{
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::vector<std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream f(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode))
                out.push_back(local.substr(0, local.find(':')));
        }
    }
    return out;
}

// The colour space a picture file names ("" when none).
std::string ColourSpace(const fs::path& file)
{
    auto in = OIIO::ImageInput::open(file.string());
    return in ? in->spec().get_string_attribute("oiio:ColorSpace") : "unreadable";
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

TEST(NetworkRenderExample, TwoNodesRenderTheFrameAPlainRenderRenders)
{
    const fs::path work = E2ETempFolder("network");
    const fs::path example = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/network.kxd";
    for (const char* folder : {"net", "plain"}) {
        fs::create_directories(work / folder);
        fs::copy_file(example, work / folder / "network.kxd");
    }
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string profile = " --profile '" + (work / "profile").string() + "'";
    const fs::path document = work / "net" / "network.kxd";

    RunResult server{-1, {}};
    std::atomic<bool> ended{false};
    std::thread run([&] {
        server = RunKxhost("--headless" + profile + " --document '" + document.string() +
                           "' --render --net-server --nodes 2 -lorvane-log-console debug");
        ended.store(true);
    });
    // While it renders: the server's listening sockets, seen at least once.
    std::vector<std::string> listening;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (listening.empty() && std::chrono::steady_clock::now() < until) {
        if (const int pid = FindProcess({"--net-server", document.string()}))
            listening = ListeningAddresses(pid);
        if (listening.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (listening.empty() && ended.load())
            break;
    }
    run.join();
    ASSERT_EQ(server.exitCode, 0) << server.output;
    EXPECT_EQ(listening, (std::vector<std::string>{"0100007F"})) << server.output;
    EXPECT_EQ(Occurrences(server.output, "FleetRender: Registered Node '"), 2u) << server.output;
    EXPECT_EQ(Occurrences(server.output, "' Version:"), 2u) << server.output;

    // With layer names off: the Beauty (type 111, index 0) is "beauty_0", the Depth (type 100)
    // "depth", and the main picture keeps its own name.
    std::set<std::string> written;
    std::istringstream lines(server.output);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("Wrote ", 0) == 0)
            written.insert(line.substr(6));
    const fs::path net = work / "net";
    EXPECT_EQ(written, (std::set<std::string>{(net / "network.exr").string(), (net / "network_pass_beauty_0.exr").string(),
                                              (net / "network_pass_depth.exr").string()}));
    EXPECT_NE(server.output.find("kxhost: 3 files written"), std::string::npos) << server.output;
    for (const std::string& file : written) {
        const int info = std::system(("oiiotool --info -v '" + file + "' > /dev/null 2>&1").c_str());
        EXPECT_EQ(info, 0) << file;
    }

    RunResult plain = RunKxhost("--headless" + profile + " --document '" + (work / "plain" / "network.kxd").string() +
                                "' --render");
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    e2e::Image a, b;
    // The same colour space in both files.
    EXPECT_EQ(ColourSpace(net / "network.exr"), ColourSpace(work / "plain" / "network.exr"));
    EXPECT_NE(ColourSpace(net / "network.exr"), "");
    ASSERT_TRUE(e2e::ReadImage(net / "network.exr", a));
    ASSERT_TRUE(e2e::ReadImage(work / "plain" / "network.exr", b));
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    double worst = 0.0, sum = 0.0;
    for (const char* name : {"R", "G", "B"}) {
        const int ia = e2e::ChannelIndex(a, name);
        const int ib = e2e::ChannelIndex(b, name);
        ASSERT_GE(ia, 0);
        ASSERT_GE(ib, 0);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                worst = std::max(worst, double(std::fabs(e2e::At(a, ia, x, y) - e2e::At(b, ib, x, y))));
                sum += e2e::At(a, ia, x, y);
            }
    }
    EXPECT_LE(worst, 1e-5);
    EXPECT_GT(sum, 0.0); // the cube shows
    fs::remove_all(work);
}

// The example with its picture in another format (IMAGEFORMAT_*), copied into folder.
void WriteExampleAs(const fs::path& folder, int format)
{
    const fs::path example = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/network.kxd";
    Json::Value root;
    std::istringstream in(ReadAll(example));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    Json::Value& params = root["document"]["renderSettings"][0]["params"];
    params["5033"] = format;
    fs::create_directories(folder);
    std::ofstream(folder / "network.kxd") << root.toStyledString();
}

// 8-bit pictures go through the output's colour transform on the server as in a plain render.
TEST(NetworkRenderExample, PngAndTiffPicturesAreThoseOfAPlainRender)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const struct {
        int format;
        const char* extension;
    } cases[] = {{1023671, "png"}, {1100, "tif"}};
    for (const auto& k : cases) {
        const fs::path work = E2ETempFolder((std::string("network-") + k.extension).c_str());
        WriteExampleAs(work / "net", k.format);
        WriteExampleAs(work / "plain", k.format);
        const std::string profile = " --profile '" + (work / "profile").string() + "'";
        const RunResult net = RunKxhost("--headless" + profile + " --document '" +
                                        (work / "net" / "network.kxd").string() + "' --render --net-server --nodes 2");
        ASSERT_EQ(net.exitCode, 0) << net.output;
        const RunResult plain = RunKxhost("--headless" + profile + " --document '" +
                                          (work / "plain" / "network.kxd").string() + "' --render");
        ASSERT_EQ(plain.exitCode, 0) << plain.output;
        const std::string name = std::string("network.") + k.extension;
        e2e::Image a, b;
        ASSERT_TRUE(e2e::ReadImage(work / "net" / name, a)) << net.output;
        ASSERT_TRUE(e2e::ReadImage(work / "plain" / name, b)) << plain.output;
        ASSERT_EQ(a.width, b.width) << k.extension;
        ASSERT_EQ(a.height, b.height) << k.extension;
        double worst = 0.0, brightest = 0.0;
        for (const char* channel : {"R", "G", "B"}) {
            const int ia = e2e::ChannelIndex(a, channel), ib = e2e::ChannelIndex(b, channel);
            ASSERT_GE(ia, 0) << k.extension;
            ASSERT_GE(ib, 0) << k.extension;
            for (int y = 0; y < a.height; ++y)
                for (int x = 0; x < a.width; ++x) {
                    worst = std::max(worst, double(std::fabs(e2e::At(a, ia, x, y) - e2e::At(b, ib, x, y))));
                    brightest = std::max(brightest, double(e2e::At(b, ib, x, y)));
                }
        }
        EXPECT_LE(worst, 1.0 / 255.0 + 1e-6) << k.extension;
        EXPECT_GT(brightest, 0.5) << k.extension; // the lit cube shows
        fs::remove_all(work);
    }
}

} // namespace
