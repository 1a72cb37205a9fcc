#include "lw/lwcore.h"

float LW_Camera_GetDefaultNearClip(int sampleIndex)
{
    // The default camera has one clipping value for every sample.
    (void)sampleIndex;
    return 0.0f;
}
