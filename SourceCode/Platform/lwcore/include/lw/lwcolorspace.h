// The colour space of rendered pixels, as image files name it.
#pragma once
#include "lw/lwocio.h"

// The CIE xy of the space's red, green and blue primaries and its white (8 floats); false for a
// data space, an unknown name, or a configuration without a linear Rec.709 space to measure by.
bool LW_OCIO_GetColorSpaceChromaticities(const LWOCIOConfig* config, const char* name, float chromaticities[8]);
// The space the renderer renders in (LW_Renderer_SetOCIORenderingColorSpace in its configuration;
// linear Rec.709 when none is named) with its chromaticities as above: what image files of
// rendered pixels say they hold. False when the configuration or the space cannot be read.
bool LW_Renderer_GetRenderingColorSpace(LWString& name, float chromaticities[8]);
