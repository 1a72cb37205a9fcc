// What the painter shares with the dialog window: the dialogs' font, the painting into an image
// and a number field's text.
#pragma once
#include "kxhost/dialogtest.h"

#include <QFont>
#include <QImage>

#include <string>

namespace kxhost {

// DejaVu Sans Mono at the dialogs' text metric; false, with the reason, without the font.
bool MakeDialogFont(QFont& font, std::string& error);
// The dialog painted as PaintDialog saves it; gadgetTop is where its gadgets begin (below a menu
// bar). Needs the process's Qt application with a graphical interface.
bool PaintDialogImage(const DialogRef& dialog, QImage& image, Int32& gadgetTop, std::string& error);
// The text a number field shows for its value.
std::string NumberText(const GadgetValue& value);

} // namespace kxhost
