#include "RenderView/PostEffectHelpers.h"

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
