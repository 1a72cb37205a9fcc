// kxhost: loads plug-in modules and runs them through the host's life cycle.
#include "kxhost/document.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"

#include <charconv>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <unistd.h>

using namespace kxhost;

namespace {

void Usage()
{
    std::cout << "usage: kxhost [--plugin MODULE.so]... [--document FILE.kxd [--render [--frames A[-B]]]]"
                 " [--headless] [--profile DIR] [plug-in options]\n";
}

// "A" or "A-B" (A <= B); frames may be negative.
bool ParseFrames(const std::string& text, RenderRequest& request)
{
    const char* p = text.data();
    const char* end = p + text.size();
    Int32 first = 0, last = 0;
    auto r = std::from_chars(p, end, first);
    if (r.ec != std::errc())
        return false;
    last = first;
    if (r.ptr != end) {
        if (*r.ptr != '-')
            return false;
        auto r2 = std::from_chars(r.ptr + 1, end, last);
        if (r2.ec != std::errc() || r2.ptr != end)
            return false;
    }
    if (last < first)
        return false;
    request.hasFrames = true;
    request.firstFrame = first;
    request.lastFrame = last;
    return true;
}

extern "C" void OnInterrupt(int)
{
    RequestRenderBreak();
}

std::string DefaultPlugin()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0)
        return {};
    buf[n] = 0;
    auto dir = std::filesystem::path(buf).parent_path();
    return (dir.parent_path() / "plugins" / "lorvane4kx" / "lorvane4kx.so").string();
}

} // namespace

int main(int argc, char** argv)
{
    HostRuntime& host = Runtime();
    std::vector<std::string> plugins;
    std::string document;
    bool render = false;
    RenderRequest request;
    std::vector<std::string> all(argv + 1, argv + argc);

    for (size_t i = 0; i < all.size(); ++i) {
        const std::string& a = all[i];
        if (a == "--plugin" && i + 1 < all.size()) {
            plugins.push_back(all[++i]);
        } else if (a == "--document") {
            if (i + 1 >= all.size()) {
                std::cerr << "kxhost: --document needs a file\n";
                return 2;
            }
            document = all[++i];
        } else if (a == "--render") {
            render = true;
        } else if (a == "--frames") {
            if (i + 1 >= all.size() || !ParseFrames(all[i + 1], request)) {
                std::cerr << "kxhost: --frames needs a frame or a range A-B with A <= B\n";
                return 2;
            }
            ++i;
        } else if (a == "--headless") {
            host.SetNoUserInterface(true);
        } else if (a == "--profile" && i + 1 < all.size()) {
            host.SetProfileFolder(all[++i]);
        } else if (a == "--help" && argc == 2 && plugins.empty()) {
            // The plug-ins print their own help too, so fall through after ours.
            Usage();
        }
    }
    if (plugins.empty())
        plugins.push_back(DefaultPlugin());
    if ((render || request.hasFrames) && document.empty()) {
        std::cerr << "kxhost: --render needs a --document\n";
        return 2;
    }
    if (request.hasFrames && !render) {
        std::cerr << "kxhost: --frames needs --render\n";
        return 2;
    }

    host.SetCommandLine(all);

    // The document is there before any module starts, as when the host opens a file at launch.
    if (!document.empty()) {
        std::string error;
        if (!host.LoadActiveDocument(document, error)) {
            std::cerr << "kxhost: cannot load document " << error << "\n";
            return 3;
        }
        // Relative save paths resolve against the document's folder, wherever the host was started.
        if (render)
            host.ActiveDocument().SetFilePath(std::filesystem::absolute(document).string());
    }
    host.SetEchoConsole(true);

    std::vector<std::unique_ptr<Module>> modules;
    std::vector<HostPath> paths;
    std::string loaded;
    for (const auto& p : plugins) {
        auto m = std::make_unique<Module>();
        std::string error;
        std::string abs = std::filesystem::absolute(p).string();
        if (!m->Load(abs, error)) {
            std::cerr << "kxhost: cannot load plug-in " << abs << ": " << error << "\n";
            return 2;
        }
        modules.push_back(std::move(m));
        paths.emplace_back(HostString(abs.c_str()));
    }

    // Initialise: each module sees the modules initialised before it in the system information.
    for (size_t i = 0; i < modules.size(); ++i) {
        host.SetSystemInfo(3000, loaded);
        if (modules[i]->Call(1, const_cast<HostFunctionTable*>(host.Table()), nullptr, &paths[i]) != 1)
            std::cerr << "kxhost: " << modules[i]->Path() << " refused initialisation\n";
        modules[i]->Message(1, nullptr);
        loaded += (loaded.empty() ? "" : "\n") + modules[i]->Path();
    }
    host.SetSystemInfo(3000, loaded);
    for (auto& m : modules)
        m->Call(2);

    // The host's own argument list; plug-ins blank the options they take.
    std::vector<std::string> argStore = all;
    std::vector<char*> args;
    for (auto& s : argStore)
        args.push_back(s.data());
    CommandLineRecord record{Int32(args.size()), args.data()};
    for (auto& m : modules)
        m->Message(1002, &record);

    for (auto& m : modules)
        m->Message(1000, nullptr);
    for (auto& m : modules)
        m->Message(1001188, nullptr);
    for (auto& m : modules)
        m->Message(1027123, nullptr);
    host.ProcessEvents();

    int exitCode = 0;
    if (render) {
        // Ctrl-C asks the render to break, as the host's Escape key does.
        auto previous = std::signal(SIGINT, OnInterrupt);
        // Relative output paths of the document (its picture, the plug-in's own files) land
        // beside it, as they would in a host that opened it from its folder.
        std::error_code ec;
        const auto startFolder = std::filesystem::current_path(ec);
        std::filesystem::current_path(std::filesystem::absolute(document).parent_path(), ec);
        RenderOutcome outcome = RenderDocument(host, host.ActiveDocument(), request);
        if (!startFolder.empty())
            std::filesystem::current_path(startFolder, ec);
        std::signal(SIGINT, previous);
        for (const auto& file : outcome.written)
            std::cout << "Wrote " << file << "\n";
        if (!outcome.ok) {
            std::cerr << "kxhost: render failed: " << outcome.error << "\n";
            exitCode = 4;
        }
    }
    host.ProcessEvents();

    for (auto& m : modules)
        m->Message(1026662, nullptr);
    for (auto& m : modules)
        m->Message(1001, nullptr);
    host.ProcessEvents();
    host.FreePluginInstances();
    for (auto& m : modules)
        m->Call(3);
    // Values of the modules' custom data types go with the document, while their code is loaded.
    host.SetActiveDocument(nullptr);
    modules.clear();
    return exitCode;
}
