// The host's gradient library: prepares gradients for a render of a document.
#include "kxhost/runtime.h"

#include <kx/color.h>
#include <kx/elements.h>
#include <kx/gradient.h>

namespace kxhost {

namespace {

std::atomic<bool> g_initRenderFails{false};

// Gradients hold colours of the document's input profile (sRGB unless it says linear); samples
// are delivered in the render's space, as the document's colours are.
bool InitRender(const Gradient&, const InitRenderStruct& irs, Int32& transform)
{
    if (g_initRenderFails.load())
        return false;
    transform = -1;
    if (!irs.document)
        return true;
    HostVariant profile, linear;
    const bool srgbInput =
        !irs.document->GetParameter(DescriptionId(DOCUMENT_COLORPROFILE), profile, 0) || profile.GetInt32() == 0;
    const bool linearWorkflow =
        !irs.document->GetParameter(DescriptionId(DOCUMENT_LINEARWORKFLOW), linear, 0) || linear.GetBool();
    if (srgbInput && linearWorkflow)
        transform = COLORTRANSFORM_SRGB_TO_LINEAR;
    else if (!srgbInput && !linearWorkflow)
        transform = COLORTRANSFORM_LINEAR_TO_SRGB;
    return true;
}

HostGradientLibrary g_gradientLibrary{1, Int32(sizeof(HostGradientLibrary)), &InitRender};

} // namespace

void HostRuntime::SetGradientInitRenderFails(bool fails)
{
    g_initRenderFails.store(fails);
}

void HostRuntime::InstallGradientLibrary()
{
    g_initRenderFails.store(false);
    m_libraries[LIBRARY_GRADIENT] = {1, &g_gradientLibrary, Int32(sizeof(HostGradientLibrary))};
}

} // namespace kxhost
