// Proxy object lists as the object stores them: read, written, and the written text read again to
// the same list, which writes the same text.
#include "Proxy/ProxyObjectList.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void Fault(const char* what, const std::string& text)
{
    std::fprintf(stderr, "%s: %s\n", what, text.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    ProxyObjectList list;
    std::string reason;
    // The length goes along with the pointer because the input may hold zero bytes. A refusal does
    // not end the run: the list must then be empty, and the empty list goes through the same
    // writing and reading below.
    if (!list.FromJson(HostString(input.c_str(), Int64(input.size())), &reason) && !list.IsEmpty())
        Fault("an unreadable text left rules", input);
    for (const ProxyObjectRule& r : list.GetRules())
        if (r.type < 0 || r.type > 4 || r.state < 0 || r.state > 2)
            Fault("a rule out of range was kept", input);
    HostString text;
    list.ToJson(text);
    if (list.IsEmpty() != text.IsEmpty())
        Fault("an empty list must be the empty text and no other", input);
    ProxyObjectList again;
    if (!again.FromJson(text))
        Fault("a written list cannot be read", text.ToUtf8());
    // The text is compared as well as the size, so anything ToJson writes, the order of rules
    // included, must come back the same.
    HostString second;
    again.ToJson(second);
    if (again.Size() != list.Size() || !(second == text))
        Fault("a written list reads back to another", text.ToUtf8());
    // The iterator steps through the first list beside the loop over the second. It cannot run
    // past the end, because the sizes were found equal above and Fault aborts otherwise.
    auto a = list.GetRules().begin();
    for (const ProxyObjectRule& r : again.GetRules()) {
        if (r.name != a->name || r.type != a->type || r.state != a->state)
            Fault("a written rule reads back to another", text.ToUtf8());
        ++a;
    }
    return 0;
}
