// .kxd documents as text: the host's reader, and the writer for what it accepts.
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kxhost::Runtime().Reset();
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(text, "fuzz.kxd", error);
    if (!doc) {
        // A refused file always says why.
        if (error.empty())
            std::abort();
        return 0;
    }
    // What was accepted is saved and read back to the same document.
    const std::string written = kxhost::WriteDocumentText(*doc);
    std::unique_ptr<kxhost::Document> again = kxhost::ReadDocumentText(written, "fuzz.kxd", error);
    if (!again) {
        std::fprintf(stderr, "a saved document does not load: %s\n", error.c_str());
        std::abort();
    }
    if (kxhost::WriteDocumentText(*again) != written) {
        std::fprintf(stderr, "a saved document loads to another one\n");
        std::abort();
    }
    // Evaluating sets animated points at the document's time.
    doc->Evaluate(nullptr, true, true, true, 0);
    return 0;
}
