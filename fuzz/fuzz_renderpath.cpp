// The render-path token expansion: user tokens, the plug-in's own and the host's, over a
// document, render settings and take named from the input.
#include "PathInput.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    RenderPathContext context = fuzz::MakePathContext(in);
    context.pass = fuzz::HostText(in.Text());
    RenderPathTokenMap tokens;
    for (int n = in.Byte() % 4; n > 0; --n) {
        HostString token = HostString("$") + fuzz::HostText(in.Text());
        tokens[token] = fuzz::HostText(in.Text());
    }
    const HostString path = fuzz::HostText(in.Rest());
    const HostString out = ExpandRenderPath(context, path, &tokens);
    // Text without tokens is left as it is.
    if (path.FindFirst(HostString("$")) < 0 && !(out == path))
        std::abort();
    kxhost::Runtime().Reset();
    return 0;
}
