// The AOV output-path expansion: a path template with the AOV tokens and the render-path
// tokens, the frame number in the host's name formats, the extension and the length limit.
#include "PathInput.h"

#include "AOVList.h"
#include "AOVOutputPath.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Bytes in(data, size);
    RenderPathContext context = fuzz::MakePathContext(in);
    const uint8_t flags = in.Byte();
    HostString separator;
    Int32 digits = 4;
    GetFrameNumberFormat(in.Byte() % 8, separator, digits);
    const HostString folder = fuzz::HostText(in.Text());
    const HostString fileName = fuzz::HostText(in.Text());
    const HostString extension = fuzz::HostText(in.Text());
    const HostString pass = fuzz::HostText(in.Text());
    const HostString bakeId = fuzz::HostText(in.Text());
    const HostString pathTemplate = fuzz::HostText(in.Rest());
    const bool limit = (flags & 2) != 0;
    const HostString out = ExpandAOVOutputPath(context, pathTemplate, folder, fileName, extension, pass, bakeId,
                                               (flags & 1) != 0, separator, digits, limit);
    if (limit && out.GetCStringLen(StringEncoding::Utf8) > kMaxAOVOutputPathBytes)
        std::abort();
    kxhost::Runtime().Reset();
    return 0;
}
