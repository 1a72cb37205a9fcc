/*
 * Gathers the values that path tokens stand for at one frame of a document, and puts them into a
 * path. The constructor derives the colour texts from the document's parameters, while pass stays
 * empty until a caller sets it. ExpandRenderPath makes its own replacements first and then gives
 * the remaining text, with the same context, to the host's render-path library.
 */
#include "base/RenderPath.h"

#include "base/HostParams.h"
#include "base/Utils.h"

#include <cstdio>

bool HostStringLess::operator()(const HostString& a, const HostString& b) const
{
    return HostStringOrder::Less(a, b);
}

RenderPathContext::RenderPathContext(HostDocument* doc, HostRenderSettings* rs, const BaseContainer* container,
                                     Int32 f)
{
    document = doc;
    renderSettings = rs;
    settings = container;
    frame = f;
    HostTakeData* takes = doc ? doc->GetTakeData() : nullptr;
    take = takes ? takes->GetCurrentTake() : nullptr;
    colorWorkflow = HostString(GetParamBool(doc, DOCUMENT_LINEARWORKFLOW) ? "LW" : "Non-LW");
    switch (GetParamInt(doc, DOCUMENT_COLORPROFILE)) {
    case 0: colorProfile = HostString("sRGB"); break;
    case 1: colorProfile = HostString("Linear"); break;
    case 2: colorProfile = HostString("Disabled"); break;
    default: colorProfile = HostString(); break;
    }
}

HostString ExpandRenderPath(const RenderPathContext& context, const HostString& path,
                            const RenderPathTokenMap* userTokens)
{
    if (path.FindFirst(HostString("$")) < 0)
        return path;
    HostString result = path;
    // User tokens go first, so a replacement text that itself contains "$pass" is still expanded
    // by the steps below.
    if (userTokens)
        for (const auto& [token, value] : *userTokens)
            ReplaceAll(result, token, value);
    ReplaceAll(result, HostString("$lwcolorworkflow"), context.colorWorkflow);
    ReplaceAll(result, HostString("$lwcolorprofile"), context.colorProfile);
    ReplaceAll(result, HostString("$pass"), context.pass);
    ReplaceAll(result, HostString("$userpass"), context.pass);

    HostServices* host = kx::Host();
    auto* library = host ? static_cast<const HostRenderPathLibrary*>(
                               host->LookupLibrary(LIBRARY_RENDERPATH, Int32(sizeof(HostRenderPathLibrary))))
                         : nullptr;
    // Without the library the result keeps the host's own tokens unexpanded.
    if (!library || !library->expand)
        return result;
    return library->expand(result, &context);
}

HostString RenderPathContext::FormatFrame(Int32 padding) const
{
    LWKX_ASSERT(document != nullptr);
    if (!document)
        return HostString();
    char format[128];
    char text[128];
    // The format is built first, as the width is only known here: padding 4 gives "%04d", which
    // turns frame 7 into 0007. A minus sign counts towards the width.
    std::snprintf(format, sizeof(format), "%%0%dd", int(padding));
    std::snprintf(text, sizeof(text), format, int(frame));
    return CStrToHostString(text);
}
