#include "IPROutput.h"

IprOutput::~IprOutput()
{
    AOVOutput::Reset();
    m_nextLayerIndex = 0;
    // The added layers belong to the image and go with it.
    m_addedLayers.clear();
    if (m_ownsImage && m_image)
        kx::FreeBitmap(m_image);
    m_image = nullptr;
}

void IprOutput::Reset()
{
    AOVOutput::Reset();
    m_nextLayerIndex = 0;
}
