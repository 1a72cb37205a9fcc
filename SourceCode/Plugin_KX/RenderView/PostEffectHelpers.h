// Helpers of the window's post-effect and camera controls. Depth-of-field parameter sets compare
// with DOFParamsEqual (base/RendererHelpers.h).
#pragma once
#include <lw/lwtypes.h>

#include <string>

// Orders UTF-8 camera names as Qt orders strings: by UTF-16 code units, letter case significant
// (so "Camera" before "camera"). A strict weak order for std::sort.
bool CameraNameLess(const std::string& a, const std::string& b);

bool IsLWStringEmpty(const LWString& s);
