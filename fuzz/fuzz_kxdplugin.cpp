// .kxd documents as a user opens them: read with the plug-in started, so that its objects, tags,
// custom data types and graph materials take their stored data (and upgrade older levels) as
// they load; saved, read back to the same text, and evaluated (scene hooks, graph runs).
// The plug-in starts once per process; every input gets fresh documents.
#include "Hooks.h"
#include "PluginMain.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/nodestest.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <unistd.h>

namespace {

kxhost::HostRuntime& host()
{
    return kxhost::Runtime();
}

Int32 Message(Int32 id)
{
    return kx_main(6, reinterpret_cast<void*>(intptr_t(id)), nullptr, nullptr);
}

class StartedPlugin {
public:
    StartedPlugin()
    {
        host().Reset();
        LWTest_Reset();
        kx::AttachHost(host().Table());
        // The host's profile and the core's local data in a folder of this process.
        std::error_code ec;
        m_profile = std::filesystem::temp_directory_path(ec) / ("lwkx-fuzz-" + std::to_string(getpid()));
        std::filesystem::remove_all(m_profile, ec);
        std::filesystem::create_directories(m_profile, ec);
        host().SetProfileFolder(m_profile.string());
        LWTest_SetDefaultLocalDataPath((m_profile / "default-local").string());
        // The module's resources (strings, descriptions, node descriptions, core data) as the
        // build installs them; the module itself is linked in.
        kxtest::SetModuleFolder("lorvane4kx", LW_FUZZ_PLUGIN_DIR);
        m_module = HostPath(HostString(LW_FUZZ_PLUGIN_DIR "/lorvane4kx.so"));
        // As the host starts a module: initialise, early message, start, then the activity.
        if (kx_main(1, const_cast<HostFunctionTable*>(host().Table()), nullptr, &m_module) != 1 || Message(1) != 1 ||
            kx_main(2, nullptr, nullptr, nullptr) != 1 || Message(1000) != 1) {
            std::fprintf(stderr, "the plug-in does not start:\n%s\n", host().ConsoleText().c_str());
            std::abort();
        }
        host().UiModel().SetMainThread();
        host().ClearRecords();
    }

    ~StartedPlugin()
    {
        // As the host ends its session: the activity, the instances it kept, the module.
        host().SetActiveDocument(nullptr);
        Message(1001);
        host().FreePluginInstances();
        while (GetModuleUseCount() > 0)
            kx_main(3, nullptr, nullptr, nullptr);
        ProcessMainThreadQueue();
        host().Reset();
        LWTest_Reset();
        std::error_code ec;
        std::filesystem::remove_all(m_profile, ec);
    }

private:
    std::filesystem::path m_profile;
    HostPath m_module;
};

void Fault(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// The plug-in's assertions state what its own code keeps true: one that a document's content
// reaches is a fault, though a build without a debugger goes on past it.
void CheckAssertions()
{
    for (const kxhost::ConsoleLine& line : host().Console())
        if (line.text.find("Lorvane: Assertion failed") != std::string::npos)
            Fault("a document reaches a plug-in assertion", line.text);
}

// The host's main loop after a change: queued messages and events to the plug-in, the node
// system's and the plug-in's main-thread work.
void MainLoopPass()
{
    host().UiModel().ProcessMessages();
    kxtest::RunMainThreadJobs();
    ProcessMainThreadQueue();
}

// Everything a run leaves behind goes before the next input: the documents, what the main loop
// has queued, the host's records.
void EndInput()
{
    MainLoopPass();
    host().SetActiveDocument(nullptr);
    MainLoopPass();
    CheckAssertions();
    host().ClearRecords();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static StartedPlugin plugin;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(text, "fuzz.kxd", error);
    if (!doc) {
        // A refused file always says why.
        if (error.empty())
            std::abort();
        EndInput();
        return 0;
    }
    // The plug-in looks at the document it works in through the host: the opened one is active.
    host().SetActiveDocument(std::move(doc));
    kxhost::Document& opened = host().ActiveDocument();

    // What was accepted is saved, and the saved form reads back to the same document.
    std::string written;
    if (!kxhost::WriteDocumentText(opened, written, error))
        Fault("an opened document cannot be saved", error);
    std::unique_ptr<kxhost::Document> again = kxhost::ReadDocumentText(written, "fuzz.kxd", error);
    if (!again)
        Fault("a saved document does not load", error);
    std::string rewritten;
    if (!kxhost::WriteDocumentText(*again, rewritten, error))
        Fault("a saved document, read back, cannot be saved", error);
    if (rewritten != written)
        Fault("a saved document loads to another one", "the second save differs");
    again.reset();

    // The document's first evaluation (animated points, scene hooks), then each graph material's
    // own run, as its first redraw and preview would ask.
    opened.Evaluate(nullptr, true, true, true, 0);
    for (kxhost::Element* e = opened.Materials().first; e; e = e->Next())
        if (auto* m = dynamic_cast<kxhost::Material*>(e); m && m->GraphIfAny())
            m->GraphIfAny()->Calculate(&opened);
    EndInput();
    return 0;
}
