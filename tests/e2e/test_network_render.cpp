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

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++n;
    return n;
}

// The picture files of a folder, by name.
std::set<std::string> PictureFiles(const fs::path& folder)
{
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() != ".kxd")
            out.insert(entry.path().filename().string());
    return out;
}

// Every file of the network's folder is the plain render's of the same name: channels,
// colour-space attributes and every value, passes (float) to 1e-5, the picture to its tolerance.
void ExpectSameFiles(const fs::path& net, const fs::path& plain, double tolerance, const std::string& label)
{
    const std::set<std::string> files = PictureFiles(net);
    EXPECT_EQ(PictureFiles(plain), files) << label;
    for (const std::string& name : files) {
        e2e::Image a, b;
        ASSERT_TRUE(e2e::ReadImage(net / name, a)) << label << " " << name;
        ASSERT_TRUE(e2e::ReadImage(plain / name, b)) << label << " " << name;
        ASSERT_EQ(a.channels, b.channels) << label << " " << name;
        ASSERT_EQ(a.width, b.width) << label << " " << name;
        ASSERT_EQ(a.height, b.height) << label << " " << name;
        EXPECT_EQ(a.colorSpace, b.colorSpace) << label << " " << name;
        EXPECT_EQ(a.chromaticities, b.chromaticities) << label << " " << name;
        const double allowed = (name.find("_pass_") != std::string::npos ? 1e-5 : tolerance) + 1e-6;
        double worst = 0.0;
        size_t differing = 0;
        for (size_t i = 0; i < a.pixels.size(); ++i) {
            const double d = std::fabs(double(a.pixels[i]) - double(b.pixels[i]));
            worst = std::max(worst, d);
            differing += d > allowed ? 1 : 0;
        }
        EXPECT_EQ(differing, 0u) << label << " " << name << ": worst difference " << worst;
    }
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
    // The nodes take the server's plug-in options: their log reaches the console at its level too.
    EXPECT_EQ(Occurrences(server.output, "Lorvane Info: Initializing Renderer"), 3u) << server.output;
    // Each node keeps its preferences and log in a profile folder of its own.
    for (const char* node : {"node1", "node2"})
        EXPECT_TRUE(fs::exists(work / "profile" / "netnodes" / node / "Lorvane" / "log.html")) << node;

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
    ExpectSameFiles(net, work / "plain", 1e-5, "exr");
    e2e::Image main;
    ASSERT_TRUE(e2e::ReadImage(net / "network.exr", main));
    EXPECT_EQ(main.colorSpace, "scene-linear Rec.709-sRGB");
    EXPECT_EQ(main.channels, (std::vector<std::string>{"R", "G", "B", "A"}));
    double sum = 0.0;
    for (float v : main.pixels)
        sum += v;
    EXPECT_GT(sum, 0.0); // the cube shows
    fs::remove_all(work);
}

// The example, small, with its picture in another format (IMAGEFORMAT_*) and optionally a render
// region, copied into folder; with tokens its output paths name the same files through the
// host's tokens, the multipass path with an image extension.
void WriteExampleAs(const fs::path& folder, int format, bool region, bool tokens = false)
{
    const fs::path example = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/network.kxd";
    Json::Value root;
    std::istringstream in(ReadAll(example));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
    Json::Value& settings = root["document"]["renderSettings"][0];
    Json::Value& params = settings["params"];
    params["5033"] = format;
    params["5008"] = 64;
    params["5009"] = 48;
    if (region) {
        // Columns 30 to 59 and rows 4 to 25: the cube's left part and its bottom lie outside.
        params["7004"] = true;
        params["7005"] = 30;
        params["7006"] = 4;
        params["7007"] = 4;
        params["7008"] = 22;
    }
    if (tokens) {
        params["5041"]["path"] = "$prj";
        params["5206"]["path"] = "$prj_pass.exr";
    }
    settings["videoPosts"][0]["params"]["21001"] = 16; // several tiles for the two nodes
    fs::create_directories(folder);
    std::ofstream(folder / "network.kxd") << root.toStyledString();
}

// The network writes the files a plain render writes: the same names, channels, colour-space
// attributes and pixels, passes beside the picture, and outside a region the same values in
// every pass (the Depth too).
TEST(NetworkRenderExample, EveryFileIsThatOfAPlainRender)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const struct {
        int format;
        const char* extension;
        bool region;
        double tolerance;
        bool tokens;
    } cases[] = {{1016606, "exr", true, 1e-5, true},         {1023671, "png", false, 1.0 / 255.0, false},
                 {1023671, "png", true, 1.0 / 255.0, false}, {1100, "tif", false, 1.0 / 255.0, false},
                 {1100, "tif", true, 1.0 / 255.0, false}}; // the full-frame EXR is the test above
    // The plain renders, one document after another in one host: each case's reference is
    // rendered as a plain render of its own document would be.
    const fs::path work = E2ETempFolder("network-files");
    const auto caseFolder = [&](const auto& k) {
        return work / (std::string(k.extension) + (k.region ? "-region" : "-full"));
    };
    std::string plainArgs = "--headless --profile '" + (work / "profile").string() + "' --render";
    for (const auto& k : cases) {
        WriteExampleAs(caseFolder(k) / "net", k.format, k.region, k.tokens);
        WriteExampleAs(caseFolder(k) / "plain", k.format, k.region, k.tokens);
        plainArgs += std::string(&k == cases ? " --document '" : " --render-next '") +
                     (caseFolder(k) / "plain" / "network.kxd").string() + "'";
    }
    const RunResult plain = RunKxhost(plainArgs);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    for (const auto& k : cases) {
        const std::string label = std::string(k.extension) + (k.region ? " region" : " full");
        const fs::path folder = caseFolder(k);
        const std::string profile = " --profile '" + (folder / "profile").string() + "'";
        const RunResult net = RunKxhost("--headless" + profile + " --document '" +
                                        (folder / "net" / "network.kxd").string() + "' --render --net-server --nodes 2");
        ASSERT_EQ(net.exitCode, 0) << label << net.output;

        // The passes go to the multipass path by their pass names, in its format (EXR).
        const std::set<std::string> files = PictureFiles(folder / "net");
        EXPECT_EQ(files, (std::set<std::string>{std::string("network.") + k.extension, "network_pass_beauty_0.exr",
                                                "network_pass_depth.exr"}))
            << label;
        ExpectSameFiles(folder / "net", folder / "plain", k.tolerance, label);
        // Only the region was rendered: the cube's pixels below it stay empty.
        e2e::Image picture;
        ASSERT_TRUE(e2e::ReadImage(folder / "plain" / (std::string("network.") + k.extension), picture));
        const int alpha = e2e::ChannelIndex(picture, "A");
        ASSERT_GE(alpha, 0) << label;
        const float centre = e2e::At(picture, alpha, 32, 24);
        const float right = e2e::At(picture, alpha, 32, 30);
        EXPECT_GT(centre, 0.5f) << label;
        EXPECT_EQ(right > 0.5f, !k.region) << label;
    }
    fs::remove_all(work);
}

// The post-effects example through the network: the server denoises the assembled frame and
// applies the camera's bloom as a local render does, so every file equals the plain render's
// within one 8-bit level (the EXR with its noisy layer, and a PNG picture).
TEST(NetworkRenderPostEffects, TheServerAppliesThePostEffectsOfAPlainRender)
{
    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const fs::path example = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/post_effects.kxd";
    const struct {
        int format;
        const char* extension;
    } cases[] = {{1016606, "exr"}, {1023671, "png"}};
    // Both plain renders in one host, one document after the other.
    const fs::path work = E2ETempFolder("network-post");
    std::string plainArgs = "--headless --profile '" + (work / "profile").string() + "' --render";
    for (const auto& k : cases) {
        for (const char* folder : {"net", "plain"}) {
            Json::Value root;
            std::istringstream in(ReadAll(example));
            ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &root, nullptr));
            Json::Value& params = root["document"]["renderSettings"][0]["params"];
            params["5008"] = 128;
            params["5009"] = 96;
            params["5033"] = k.format;
            fs::create_directories(work / k.extension / folder);
            std::ofstream(work / k.extension / folder / "post_effects.kxd") << root.toStyledString();
        }
        plainArgs += std::string(&k == cases ? " --document '" : " --render-next '") +
                     (work / k.extension / "plain" / "post_effects.kxd").string() + "'";
    }
    const RunResult plain = RunKxhost(plainArgs);
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    for (const auto& k : cases) {
        const fs::path folder = work / k.extension;
        const std::string profile = " --profile '" + (folder / "profile").string() + "'";
        const RunResult net = RunKxhost("--headless" + profile + " --document '" +
                                        (folder / "net" / "post_effects.kxd").string() + "' --render --net-server --nodes 2");
        ASSERT_EQ(net.exitCode, 0) << k.extension << net.output;
        ExpectSameFiles(folder / "net" / "render", folder / "plain" / "render", 1.0 / 255.0, k.extension);

        // The effects were applied: the emitter's light blooms over the sky above it, where the
        // noisy layer is black.
        if (std::string(k.extension) == "exr") {
            e2e::Image picture;
            ASSERT_TRUE(e2e::ReadImage(folder / "net" / "render" / "post_effects.exr", picture));
            const int r = e2e::ChannelIndex(picture, "R"), noisy = e2e::ChannelIndex(picture, "Beauty_Noisy.R");
            ASSERT_GE(r, 0);
            ASSERT_GE(noisy, 0) << "the noisy layer is saved";
            double bloom = 0.0;
            for (int x = 0; x < picture.width; ++x)
                bloom += e2e::At(picture, r, x, 2) - e2e::At(picture, noisy, x, 2);
            EXPECT_GT(bloom, 0.05);
        }
    }
    fs::remove_all(work);
}

} // namespace
