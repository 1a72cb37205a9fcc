// Clipping defaults of the core's camera.
#pragma once

// The near clipping value of the core's default camera for a motion sample (-1: the frame time).
float LW_Camera_GetDefaultNearClip(int sampleIndex);
