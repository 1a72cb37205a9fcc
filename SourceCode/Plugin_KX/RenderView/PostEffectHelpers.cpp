/*
 * Helpers that order camera names, test strings for emptiness and copy one curve channel's points
 * between a widget and an array, narrowing doubles to floats when reading and widening them again
 * when writing.
 */
#include "RenderView/PostEffectHelpers.h"

#include "RenderView/LWCurveWidget.h"

#include <QtCore/QString>

bool CameraNameLess(const std::string& a, const std::string& b)
{
    // Not a byte comparison of the UTF-8 text: in UTF-16 characters beyond U+FFFF (surrogates)
    // sort before U+E000..U+FFFF.
    return QString::fromStdString(a) < QString::fromStdString(b);
}

bool IsLWStringEmpty(const LWString& s)
{
    return s.size() == 0;
}

void ReadCurvePoints(LWArray<LWVector2>& points, const LWCurveWidget& curve, int32_t channel)
{
    points.clear();
    const int32_t count = curve.PointCount(channel);
    for (int32_t i = 0; i < count; ++i) {
        double x = 0.0, y = 0.0;
        curve.GetControlPoint(x, y, i, channel);
        points.push_back(LWVector2{float(x), float(y)});
    }
}

void WriteCurvePoints(LWCurveWidget& curve, const LWArray<LWVector2>& points, int32_t channel)
{
    if (points.empty())
        return;
    curve.ClearChannelPoints(channel);
    const LWVector2& first = points[0];
    const LWVector2& last = points[points.size() - 1];
    // A single point serves as both ends and adds nothing in the loop; four points set ends 0 and
    // 3 and insert 1 and 2.
    curve.SetEndPoints(channel, QPointF(first.x, first.y), QPointF(last.x, last.y), true);
    for (size_t i = 1; i + 1 < points.size(); ++i)
        curve.InsertPoint(QPointF(points[i].x, points[i].y), channel, true);
}
