// Screenshots of the host's gadget dialogs: a laid-out dialog painted with Qt into a PNG, each
// gadget with its value, the host tree view's rows, user areas' display lists and the Qt windows
// a plug-in placed over its user areas. The header keeps Qt out of its users.
#pragma once
#include "kxhost/dialogtest.h"

#include <string>
#include <vector>

namespace kxhost {

// The painter's colours (0xRRGGBB), for readers of its pictures.
constexpr UInt32 kPaintBackground = 0x333333;
constexpr UInt32 kPaintField = 0x1e1e1e;
constexpr UInt32 kPaintText = 0xd2d2d2;
// Text of a disabled gadget.
constexpr UInt32 kPaintDisabledText = 0x7a7a7a;
constexpr UInt32 kPaintSliderTrack = 0x141414;
constexpr UInt32 kPaintSliderKnob = 0xe6a020;
constexpr UInt32 kPaintCheckBox = 0x141414;
constexpr UInt32 kPaintCheckTick = 0x50d050;
constexpr UInt32 kPaintSelectedRow = 0x3c5a82;
constexpr UInt32 kPaintPressedButton = 0x2a4a6a;
constexpr UInt32 kPaintProgress = 0x3c8c3c;
// A section header's bar and its open or closed mark.
constexpr UInt32 kPaintSectionBar = 0x464646;
constexpr UInt32 kPaintSectionMark = 0xd2d2d2;
// A text field's caret while the field takes typed keys (DialogWindow).
constexpr UInt32 kPaintCaret = 0xffffff;
// A list view's rows, each this high.
constexpr Int32 kPaintListRowHeight = DIALOG_LINE_HEIGHT + 4;
// A dialog with a menu bar is painted with the bar's titles above its gadgets, this high.
constexpr Int32 kPaintMenuBarHeight = kDialogMenuBarHeight;
// The width of a slider's knob.
constexpr Int32 kPaintKnobWidth = 8;

// Paints the dialog (its top level, laid out) into the PNG file: through the process's Qt
// application, or one made for the painting and deleted after. Text is DejaVu Sans Mono at the
// dialogs' text metric. False, with the reason in error, when there is no such font, the
// process's Qt application cannot paint, or the file cannot be written.
bool PaintDialog(const DialogRef& dialog, const std::string& file, std::string& error);

// The dialog shown in a DialogWindow and the window grabbed into the PNG file: through the
// process's QApplication, or one made for the grab and deleted after (a Qt application without
// widgets paints with PaintDialog instead). The same picture as PaintDialog's.
bool GrabDialogWindow(const DialogRef& dialog, const std::string& file, std::string& error);

class HostRuntime;
// The shown dialog's window grabbed into the image file through the Qt application a plug-in made
// in this process: the top-level window placed at one of the open dialogs' user areas, else the
// only visible one. False, with the reason in error, when no Qt application runs, no such window
// is shown or the file cannot be written.
bool GrabShownWindow(HostRuntime& host, const std::string& file, std::string& error);
// The same window's pixels (0xAARRGGBB, rows top down); false when no such window is shown.
bool GrabShownWindowPixels(HostRuntime& host, std::vector<UInt32>& pixels, Int32& width, Int32& height);

class Document;
class RecordingDrawContext;
// The polygons of a viewport material pass (DrawViewportMaterials) painted in their colours, or
// per pixel from their shading where they carry one (linear, written sRGB-encoded), over
// (51, 51, 51), nearest last, as the active view's camera
// (else the document's first camera) sees them. False, with the reason in error, without a camera
// or when the file cannot be written.
bool PaintViewportMaterials(Document& document, const RecordingDrawContext& dc, Int32 width, Int32 height,
                            const std::string& file, std::string& error);

class View;
// An editor view as its last drawing left it, at the view's size over its background colour
// (0xAARRGGBB, rows top down); false for a view without a size.
bool PaintViewPixels(const View& view, std::vector<UInt32>& pixels, Int32& width, Int32& height);
// The same into a PNG file; false, with the reason in error, when it cannot be written.
bool PaintView(const View& view, const std::string& file, std::string& error);

// Whether QT_QPA_PLATFORM, DISPLAY or WAYLAND_DISPLAY names a place to show windows.
bool HasDisplayVariable();

} // namespace kxhost
