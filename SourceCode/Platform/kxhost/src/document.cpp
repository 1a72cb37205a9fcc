#include "kxhost/document.h"

namespace kxhost {

Document::Document() : Element(110059), m_renderSettings(std::make_unique<RenderSettings>())
{
    SetName(HostString("Untitled 1"));
    m_renderSettings->SetName(HostString("My Render Setting"));
}

} // namespace kxhost
