// .kxd documents as a user opens them: read with the plug-in started, so that its objects, tags,
// custom data types and graph materials take their stored data (and upgrade older levels) as
// they load; saved, read back to the same text, and evaluated (scene hooks, graph runs).
// The plug-in starts once per process; every input gets fresh documents.
#include "PluginInput.h"

using namespace pluginfuzz;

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
