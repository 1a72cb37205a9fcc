// INI-style settings text as anyone may have written it: read with abort on error on and off,
// written, and the written text read back to the same tree.
#include "RenderView/ConfigFile.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// Names (as stored) and texts of every value and group, depth first. A group with no value
// anywhere below it is written as nothing at all, so it is described as nothing.
void Describe(const ConfigGroup& group, std::string& out)
{
    for (const auto& [name, entry] : group.Values())
        out += "v:" + name + "=" + entry.item->GetString() + "\n";
    for (const auto& [name, entry] : group.Groups()) {
        std::string inner;
        Describe(static_cast<const ConfigGroup&>(*entry.item), inner);
        if (!inner.empty())
            out += "g:" + name + "{\n" + inner + "}\n";
    }
}

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const bool abortOnError : {true, false}) {
        ConfigGroup root;
        ConfigFile file(&root);
        file.SetAbortOnError(abortOnError);
        std::istringstream in(text);
        file.Read(in);
        std::ostringstream out;
        // The reader makes only names the writer takes.
        Check(file.Write(out));

        ConfigGroup back;
        ConfigFile again(&back);
        std::istringstream written(out.str());
        Check(again.Read(written));
        std::string first, second;
        Describe(root, first);
        Describe(back, second);
        Check(first == second);
    }
    return 0;
}
