// Helpers of the window's post-effect and camera controls. Depth-of-field parameter sets compare
// with DOFParamsEqual (base/RendererHelpers.h).
#pragma once
#include <lw/lwtypes.h>

#include <cstdint>
#include <string>

// Orders UTF-8 camera names as Qt orders strings: by UTF-16 code units, letter case significant
// (so "Camera" before "camera"). A strict weak order for std::sort.
bool CameraNameLess(const std::string& a, const std::string& b);

bool IsLWStringEmpty(const LWString& s);

class LWCurveWidget;

// A channel's control points in order, normalised (y up), into points (emptied first).
void ReadCurvePoints(LWArray<LWVector2>& points, const LWCurveWidget& curve, int32_t channel);
// Replaces a channel's control points: the first and last entries become the end points, the
// others are inserted in order. An empty array leaves the channel as it is, so that it never
// loses its end points.
void WriteCurvePoints(LWCurveWidget& curve, const LWArray<LWVector2>& points, int32_t channel);
