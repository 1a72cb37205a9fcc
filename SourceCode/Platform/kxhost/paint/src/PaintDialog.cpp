// Replays a laid-out gadget dialog with QPainter: the gadget tree the host laid out, each gadget
// drawn from its value, user areas from their display lists, the host tree view from its rows.
#include "kxhost/paint.h"
#include "PaintInternal.h"

#include "kxhost/dialogtest.h"
#include "kxhost/leaks.h"
#include "kxhost/runtime.h"
#include "kxhost/ui.h"

#include <kx/bitmap.h>
#include <kx/elements.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QGraphicsProxyWidget>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kxhost {

namespace {

// The name serves both as the lookup key in the font database and as the family the QFont is built
// from, so a file in the list below helps only if it registers under exactly this name.
constexpr const char* kFontFamily = "DejaVu Sans Mono";
// Where Debian's fonts-dejavu-core puts it, for a font database that does not list it.
constexpr const char* kFontFiles[] = {"/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
                                      "/usr/share/fonts/dejavu/DejaVuSansMono.ttf"};

// Unpacks 0xRRGGBB and ignores the top byte, so the colour is opaque: 0x7a6a4a becomes red 122,
// green 106, blue 74.
QColor Rgb(UInt32 c)
{
    return QColor(int((c >> 16) & 0xff), int((c >> 8) & 0xff), int(c & 0xff));
}

// Channels run from 0 to 1 and are clamped before scaling, so an overbright 1.7 becomes 255
// instead of a value QColor would reject; 0.5 gives 127.5, which rounds to 128.
QColor FromVector(const Vector& v)
{
    auto c = [](double x) { return int(std::lround(std::clamp(x, 0.0, 1.0) * 255.0)); };
    return QColor(c(v.x), c(v.y), c(v.z));
}

// The text font at the dialogs' metric: 12 pixels high, every character 7 wide.
} // namespace

// Needs a running QGuiApplication, since Qt's font database depends on one; PaintDialogImage
// checks for that before calling. On failure the font is left as it was and error holds the
// reason.
bool MakeDialogFont(QFont& font, std::string& error)
{
    if (!QFontDatabase().families().contains(kFontFamily)) {
        // addApplicationFont returns -1 for a file it cannot load, so the loop stops at the first
        // path that works.
        for (const char* file : kFontFiles)
            if (QFontDatabase::addApplicationFont(file) >= 0)
                break;
    }
    // The database is asked again rather than going by the load result: what matters is that the
    // family is now known by name. Without this check Qt would silently substitute another font
    // and the text would no longer fit the layout.
    if (!QFontDatabase().families().contains(kFontFamily)) {
        error = "the font DejaVu Sans Mono is not installed (Debian package fonts-dejavu-core)";
        return false;
    }
    font = QFont(kFontFamily);
    font.setPixelSize(DIALOG_LINE_HEIGHT - 1);
    font.setStyleHint(QFont::TypeWriter);
    // Kerning would shift certain letter pairs and break the fixed character width.
    font.setKerning(false);
    // Measured before any letter spacing is set, as spacing would count in the advance. The
    // spacing then makes up the difference: with an M of 7.2 pixels and a character width of 7,
    // each character is pulled in by 0.2.
    const double advance = QFontMetricsF(font).horizontalAdvance(QChar('M'));
    font.setLetterSpacing(QFont::AbsoluteSpacing, DIALOG_CHAR_WIDTH - advance);
    return true;
}

// Gives the text a number gadget shows. Mixed values come first, then percent, which calls itself
// once with the scaled number; what remains is chosen by the type the variant holds.
std::string NumberText(const GadgetValue& v)
{
    if (v.tristate)
        return "--";
    if (v.unit == FORMAT_PERCENT) {
        // Works on a copy with the unit cleared, which ends the recursion. The step is taken over
        // unscaled, so 0.25 with a step of 1 reads "25 %".
        GadgetValue percent = v;
        percent.value = HostVariant(v.value.GetFloat() * 100.0);
        percent.unit = 0;
        return NumberText(percent) + " %";
    }
    switch (v.value.GetType()) {
    case HostVariant::Type::Int32:
    case HostVariant::Type::Int64: return std::to_string(v.value.GetInt64());
    case HostVariant::Type::Float: {
        // As many decimals as the step shows, more (up to three) where the value has them.
        int decimals = 0;
        // Counts how often the step must be multiplied by ten to reach 1: 0.01 gives 2, 0.25 gives
        // 1, and a step of 1 or more, or of zero or less, gives 0. The 1e-9 tolerance absorbs
        // rounding, so that a product just short of 1 does not add a decimal; six is the upper
        // limit.
        for (double step = v.step; decimals < 6 && step > 0.0 && step < 1.0 - 1e-9; step *= 10.0)
            ++decimals;
        std::string text = QString::number(v.value.GetFloat(), 'f', std::max(decimals, 3)).toStdString();
        const size_t point = text.find('.');
        // Drops zeros only beyond the decimals the step asks for. With a step of 0.01, 1.5 is
        // printed as "1.500" and cut to "1.50"; with a step of 0.25, 0.25 goes from "0.250" to
        // "0.25" and stops at the 5.
        while (point != std::string::npos && text.size() > point + 1 + size_t(decimals) && text.back() == '0')
            text.pop_back();
        // With no decimals asked for, "2.000" has been cut to "2." by now and loses its point too.
        if (!text.empty() && text.back() == '.')
            text.pop_back();
        return text;
    }
    case HostVariant::Type::Time: {
        const HostTime t = v.value.GetTime();
        // A time is a fraction, shown in up to six significant digits: 1/3 reads 0.333333. A zero
        // denominator gives an empty text instead of a division by zero.
        return t.den ? QString::number(double(t.num) / double(t.den), 'g', 6).toStdString() : std::string();
    }
    default: return v.value.GetString().ToUtf8();
    }
}

namespace {

// Draws a gadget tree through a QPainter it borrows, so that painter must outlive it. Paint picks
// the drawing by gadget kind, and Group and CustomGui call back into Paint for child gadgets.
// Gadget rectangles are all in the dialog's coordinates: a parent does not translate for its
// children. Since the QPainter's state is shared, a method that changes clip or transform saves
// and restores it.
class Painter {
public:
    Painter(QPainter& p, const QFont& font) : m_p(p), m_font(font) {}

    void Paint(const GadgetNode& node)
    {
        const GadgetInfo& g = node.info;
        // A gadget without a size is skipped together with its children.
        if (g.width <= 0 || g.height <= 0)
            return;
        const QRect r(g.x, g.y, g.width, g.height);
        switch (g.kind) {
        case GADGET_STATICTEXT:
            // A single line is centred vertically in the gadget, whereas several lines start at
            // its top edge.
            if (g.name.find('\n') == std::string::npos)
                Text(r, g.name, TextColor(g));
            else
                Lines(r, g.name, TextColor(g));
            break;
        case GADGET_EDITTEXT:
        case GADGET_MULTILINE: {
            Field(r, g.enabled);
            // A multi-line field goes through the same single-line drawing as a plain one, so its
            // line breaks come out as spaces. A mixed value shows "--", which also keeps the hint
            // from appearing.
            const std::string text = g.value.tristate ? "--" : g.value.value.GetString().ToUtf8();
            // An empty field shows its hint greyed.
            if (text.empty() && !g.value.helpText.IsEmpty())
                Text(r.adjusted(3, 0, -3, 0), g.value.helpText.ToUtf8(), Rgb(kPaintDisabledText));
            else
                Text(r.adjusted(3, 0, -3, 0), text, TextColor(g));
            break;
        }
        case GADGET_NUMBER:
            Field(r, g.enabled);
            Text(r.adjusted(3, 0, -3, 0), NumberText(g.value), TextColor(g), Qt::AlignRight);
            break;
        case GADGET_SLIDER: Slider(r, g); break;
        case GADGET_CHECKBOX: {
            const QRect box(r.x() + 2, r.y() + (r.height() - 12) / 2, 12, 12);
            // The type is tested first, so a value that is not a Bool draws an empty box.
            CheckBox(box, g.value.value.GetType() == HostVariant::Type::Bool && g.value.value.GetBool());
            Text(r.adjusted(18, 0, 0, 0), g.name, TextColor(g));
            break;
        }
        case GADGET_BUTTON:
            Button(r);
            Text(r, g.name, TextColor(g), Qt::AlignHCenter);
            break;
        case GADGET_COMBOBOX: {
            Button(r);
            std::string shown;
            const Int32 chosen = g.value.value.GetInt32();
            // Runs through to the end, so of several entries with the same id the last one is
            // shown; if none matches, the text stays empty.
            for (const auto& [id, text] : g.entries)
                if (id == chosen)
                    shown = text;
            // The 14 pixels taken off the right keep the text clear of the arrow, whose widest row
            // spans from 10 to 4 pixels left of the button's last column.
            Text(r.adjusted(3, 0, -14, 0), g.value.tristate ? "--" : shown, TextColor(g));
            Arrow(r);
            break;
        }
        case GADGET_POPUPBUTTON:
            Button(r);
            Arrow(r);
            break;
        case GADGET_SEPARATOR:
            m_p.fillRect(QRect(r.x(), r.y() + r.height() / 2, r.width(), 1), Rgb(0x5a5a5a));
            break;
        case GADGET_USERAREA: UserArea(node, r); break;
        case GADGET_CUSTOMGUI: CustomGui(node, r); break;
        // Kinds not named above are treated as groups: frame and title if they have them, then
        // their children.
        default: Group(node, r); break;
        }
    }

private:
    QColor TextColor(const GadgetInfo& g) const { return g.enabled ? Rgb(kPaintText) : Rgb(kPaintDisabledText); }

    // Draws one line, centred vertically and cut off at r. The clip is intersected with the
    // current one, so text inside a scrolled group or a list stays within that too.
    void Text(const QRect& r, const std::string& text, const QColor& color, int align = Qt::AlignLeft)
    {
        if (text.empty())
            return;
        m_p.save();
        m_p.setClipRect(r, Qt::IntersectClip);
        m_p.setFont(m_font);
        m_p.setPen(color);
        m_p.drawText(r, int(align) | Qt::AlignVCenter | Qt::TextSingleLine, QString::fromStdString(text));
        m_p.restore();
    }

    // A text of several lines, one line height each from the top.
    void Lines(const QRect& r, const std::string& text, const QColor& color)
    {
        const int lineHeight = DIALOG_LINE_HEIGHT;
        int y = r.y();
        size_t start = 0;
        // An empty line draws nothing but still takes up its height, so "a\n\nb" puts b on the
        // third line. A trailing line break leaves start equal to the size, where substr is still
        // valid and yields an empty last line.
        while (start <= text.size()) {
            const size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            Text(QRect(r.x(), y, r.width(), lineHeight), line, color);
            y += lineHeight;
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }

    void Field(const QRect& r, bool enabled)
    {
        m_p.fillRect(r, enabled ? Rgb(kPaintField) : Rgb(0x2a2a2a));
        Outline(r, Rgb(0x4a4a4a));
    }

    void Button(const QRect& r)
    {
        m_p.fillRect(r, Rgb(0x4a4a4a));
        Outline(r, Rgb(0x5e5e5e));
    }

    void Arrow(const QRect& r)
    {
        // Four rows, 7, 5, 3 and 1 pixels wide, make a triangle pointing down near the right edge.
        const int cx = r.right() - 7, cy = r.center().y();
        for (int i = 0; i < 4; ++i)
            m_p.fillRect(QRect(cx - 3 + i, cy - 1 + i, 7 - 2 * i, 1), Rgb(kPaintText));
    }

    // Four filled strips lying inside r, so a frame does not spill onto neighbouring gadgets and
    // does not depend on the pen in use. QRect's right and bottom are the last pixels inside the
    // rectangle, hence no minus one.
    void Outline(const QRect& r, const QColor& c)
    {
        m_p.fillRect(QRect(r.x(), r.y(), r.width(), 1), c);
        m_p.fillRect(QRect(r.x(), r.bottom(), r.width(), 1), c);
        m_p.fillRect(QRect(r.x(), r.y(), 1, r.height()), c);
        m_p.fillRect(QRect(r.right(), r.y(), 1, r.height()), c);
    }

    void CheckBox(const QRect& box, bool ticked)
    {
        m_p.fillRect(box, Rgb(kPaintCheckBox));
        Outline(box, Rgb(0x6a6a6a));
        // In the 12 pixel boxes the callers pass, the inset of 3 leaves a 6 by 6 tick.
        if (ticked)
            m_p.fillRect(box.adjusted(3, 3, -3, -3), Rgb(kPaintCheckTick));
    }

    // A track across the gadget and the knob where the value lies in the range, clamped to it.
    void Slider(const QRect& r, const GadgetInfo& g)
    {
        // The track is shortened by half a knob at both ends, which keeps the knob inside the
        // gadget at the minimum and the maximum.
        const int half = kPaintKnobWidth / 2;
        const QRect track(r.x() + half, r.center().y() - 1, std::max(0, r.width() - 2 * half), 3);
        m_p.fillRect(track, Rgb(kPaintSliderTrack));
        // A mixed value shows the bare track. So does an empty or reversed range; written as a
        // negated comparison, the test also catches NaN limits, and it keeps the division below
        // from dividing by zero.
        if (g.value.tristate || !(g.value.max > g.value.min))
            return;
        // A value of 25 in a range from 0 to 50 gives 0.5; on a track 101 pixels wide the knob's
        // centre then lies 50 pixels from the track's start. The width less one makes 1.0 land on
        // the track's last pixel.
        const double t = std::clamp((g.value.value.GetFloat() - g.value.min) / (g.value.max - g.value.min), 0.0, 1.0);
        const int centre = track.x() + int(std::lround(t * (track.width() - 1)));
        m_p.fillRect(QRect(centre - half, r.y() + 1, kPaintKnobWidth, std::max(1, r.height() - 2)),
                     g.enabled ? Rgb(kPaintSliderKnob) : Rgb(0x7a6a4a));
    }

    void Group(const GadgetNode& node, const QRect& r)
    {
        const GadgetInfo& g = node.info;
        // With a title, the frame's top edge moves down half a line so that it runs at the height
        // of the title instead of above it.
        if (g.border)
            Outline(r.adjusted(0, g.title.empty() ? 0 : DIALOG_LINE_HEIGHT / 2, 0, 0), Rgb(0x5a5a5a));
        if (!g.title.empty())
            Text(QRect(r.x() + 6, r.y(), r.width() - 12, DIALOG_LINE_HEIGHT + 4), g.title, Rgb(kPaintText));
        // Only a scrolling group clips its children. The save here and the restore after the loop
        // hang on the same flag and must stay paired.
        if (g.scroll) {
            m_p.save();
            m_p.setClipRect(r, Qt::IntersectClip);
        }
        for (const GadgetNode& c : node.children)
            Paint(c);
        if (g.scroll)
            m_p.restore();
    }

public:
    // The menu bar's sub-menu titles, left to right in the line (filled when it is a bar of its
    // own).
    void MenuBar(const std::vector<MenuEntry>& menu, const QRect& line, bool fill)
    {
        if (fill)
            m_p.fillRect(line, Rgb(0x2b2b2b));
        Int32 x = line.x() + 6;
        for (const MenuEntry& e : menu) {
            const std::string& text = e.text;
            // The width follows from the byte count and the fixed character width: "File" takes 4
            // x 7 + 12 = 40 pixels. A title reaching past the end of the line is cut there.
            const Int32 w = Int32(text.size()) * DIALOG_CHAR_WIDTH + 12;
            Text(QRect(x, line.y(), std::min(w, line.right() + 1 - x), line.height()), text, Rgb(kPaintText));
            x += w;
        }
    }

private:
    // A bitmap as a Qt image (its colours, 8 bits a channel).
    static QImage ToImage(const HostBitmap* b)
    {
        if (!b || b->GetWidth() <= 0 || b->GetHeight() <= 0)
            return QImage();
        QImage image(b->GetWidth(), b->GetHeight(), QImage::Format_RGB32);
        // One buffer of three floats per pixel, reused for each row.
        std::vector<float> row(size_t(b->GetWidth()) * 3);
        for (Int32 y = 0; y < b->GetHeight(); ++y) {
            if (!b->GetPixelRow(0, y, b->GetWidth(), row.data(), PIXELFORMAT_RGB_FLOAT))
                return QImage();
            for (Int32 x = 0; x < b->GetWidth(); ++x) {
                auto c = [&](int k) {
                    return int(std::lround(std::clamp(row[size_t(x) * 3 + size_t(k)], 0.0f, 1.0f) * 255.0f));
                };
                image.setPixel(x, y, qRgb(c(0), c(1), c(2)));
            }
        }
        return image;
    }

    // A bitmap button: its image centred, the second state's on a lit field while pressed.
    void BitmapButton(const GadgetNode& node, const QRect& r)
    {
        const bool pressed = BitmapButtonPressed(node.gui);
        m_p.fillRect(r, pressed ? Rgb(kPaintPressedButton) : Rgb(0x3a3a3a));
        Outline(r, pressed ? Rgb(0x6a9ad0) : Rgb(0x4a4a4a));
        // A button without an image for its pressed state falls back to the normal one, and one
        // with neither shows "..." so that it remains recognisable.
        QImage image = ToImage(BitmapButtonImage(node.gui, pressed));
        if (image.isNull())
            image = ToImage(BitmapButtonImage(node.gui, false));
        if (image.isNull()) {
            Text(r, "...", Rgb(kPaintText), Qt::AlignHCenter);
            return;
        }
        // Scales up or down to fit inside the one pixel frame, keeping proportions: a 20 x 10
        // image on a 42 x 42 button becomes 40 x 20 and sits 1 pixel from the left and 11 from the
        // top.
        const QSize size = image.size().scaled(r.size() - QSize(2, 2), Qt::KeepAspectRatio);
        const QRect target(r.x() + (r.width() - size.width()) / 2, r.y() + (r.height() - size.height()) / 2,
                           size.width(), size.height());
        m_p.drawImage(target, image);
    }

    // The status bar: its text, and the progress as a bar along the bottom when shown.
    void StatusBar(const GadgetNode& node, const QRect& r)
    {
        Field(r, true);
        const BaseContainer status = StatusBarStatus(node.gui);
        if (status.GetBool(STATUSBAR_SHOWPROGRESS)) {
            const double f = std::clamp(status.GetFloat(STATUSBAR_PROGRESS), 0.0, 1.0);
            // The strip fills the three rows just above the bottom frame line. With a width of 102
            // and a progress of 0.5 it is 50 pixels long. The text is drawn after it and so stays
            // readable on top.
            m_p.fillRect(QRect(r.x() + 1, r.bottom() - 3, int((r.width() - 2) * f), 3), Rgb(kPaintProgress));
        }
        Text(r.adjusted(4, 0, -4, -2), status.GetString(STATUSBAR_TEXT).ToUtf8(), Rgb(kPaintText));
    }

    // The dialogs' font at a scale, its characters scale x DIALOG_CHAR_WIDTH apart.
    QFont ScaledFont(double scale) const
    {
        QFont font = m_font;
        font.setPixelSize(std::max(1, int(std::lround((DIALOG_LINE_HEIGHT - 1) * scale))));
        // The copied font brings along the spacing made for the unscaled size; it has to be
        // cleared before measuring, or it would be counted in the advance.
        font.setLetterSpacing(QFont::AbsoluteSpacing, 0.0);
        const double advance = QFontMetricsF(font).horizontalAdvance(QChar('M'));
        // The pixel size is rounded to a whole number, but the spacing is worked out from the
        // exact scale, so columns stay true: at 1.5 the characters are 10.5 pixels apart.
        font.setLetterSpacing(QFont::AbsoluteSpacing, DIALOG_CHAR_WIDTH * scale - advance);
        return font;
    }

    // Display-list operations in the area's coordinates, kept inside the rectangle r.
    void Replay(const std::vector<UserAreaDrawOp>& ops, const QRect& r)
    {
        // What shows of the area: inside r and inside what its caller shows (a tree's cell may
        // reach past the tree), in the area's coordinates.
        const QRect shown = m_p.hasClipping() ? m_p.clipBoundingRect().toAlignedRect().intersected(r) : r;
        const QRect area = shown.translated(-r.topLeft());
        // The visible part has to be worked out before this point, because the clip's bounds are
        // reported in the coordinates in force before the translation. The clip set below replaces
        // the old one, which is correct because area is already cut to it.
        m_p.save();
        m_p.translate(r.topLeft());
        m_p.setClipRect(area);
        QRect clip = area;
        for (const UserAreaDrawOp& op : ops) {
            // Both corners belong to the box, so (2,2) to (5,5) covers 4 by 4 pixels; normalized
            // lets the corners come in either order.
            const QRect box = QRect(QPoint(op.x1, op.y1), QPoint(op.x2, op.y2)).normalized();
            switch (op.kind) {
            case UserAreaDrawOp::Fill: m_p.fillRect(box, FromVector(op.color)); break;
            case UserAreaDrawOp::Line:
                m_p.setPen(QPen(FromVector(op.color), 1));
                m_p.drawLine(op.x1, op.y1, op.x2, op.y2);
                break;
            case UserAreaDrawOp::Text: {
                if (!op.transparentBackground)
                    m_p.fillRect(box, FromVector(op.background));
                const QFont font = op.textScale == 1.0 ? m_font : ScaledFont(op.textScale);
                m_p.setFont(font);
                m_p.setPen(FromVector(op.color));
                // The text's line as high as the font's glyphs reach (underscores and descenders
                // fall below the area's line box), centred on it; a text that runs past what
                // shows of the area ends in an ellipsis there.
                const QFontMetrics metrics(font);
                const int height = std::max(metrics.height(), box.height());
                // The line reaches to the clip's or the box's right edge, whichever is farther, so
                // text longer than its box is not cut at the box.
                const int width = std::max(1, std::max(clip.right(), box.right()) - box.left() + 1);
                // Pixels from the start of the text to the clip's right edge. With the box at 10
                // and the clip ending at 59 there are 50, so eight characters of 7 pixels, 56 in
                // all, are shortened. Zero or less means nothing would show, and shortening is
                // skipped.
                const int visible = clip.right() - box.left() + 1;
                QString text = QString::fromStdString(op.text.ToUtf8());
                if (visible > 0 && metrics.horizontalAdvance(text) > visible)
                    text = metrics.elidedText(text, Qt::ElideRight, visible);
                // Centres the taller line on the box: for a box 13 high starting at 0 and glyphs
                // 15 high, the line runs from -1 to 13.
                const QRect line(box.left(), box.center().y() - (height - 1) / 2, width, height);
                m_p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
                break;
            }
            case UserAreaDrawOp::Bitmap: {
                // QImage reads width x height x 3 bytes from the buffer without knowing its
                // length, so an operation with too few pixels is dropped here. The product is
                // taken in size_t to avoid overflowing an int.
                if (op.width <= 0 || op.height <= 0 || op.pixels.size() < size_t(op.width) * size_t(op.height) * 3)
                    break;
                // Wraps the operation's bytes without copying them, so ops must stay alive while
                // drawing. The row length is passed because QImage otherwise expects rows padded
                // to four bytes: 5 pixels are 15 bytes here, not 16.
                const QImage source(op.pixels.data(), op.width, op.height, op.width * 3, QImage::Format_RGB888);
                // Keeps the smooth scaling hint from carrying over to later operations.
                m_p.save();
                m_p.setRenderHint(QPainter::SmoothPixmapTransform, true);
                m_p.drawImage(box, source);
                m_p.restore();
                break;
            }
            case UserAreaDrawOp::Clip:
                // Clips do not nest: a new one is cut from the whole visible area, not from the
                // clip before it. The variable is kept in step with the painter because the text
                // operation reads it to place the ellipsis.
                clip = area.intersected(box);
                m_p.setClipRect(clip);
                break;
            case UserAreaDrawOp::ClearClip:
                clip = area;
                m_p.setClipRect(clip);
                break;
            }
        }
        m_p.restore();
    }

    void UserArea(const GadgetNode& node, const QRect& r)
    {
        if (!node.area)
            return;
        // The display list goes first, as a window lying over the area has to cover it.
        Replay(DrawUserArea(node.area), r);
        GrabWindowOver(node.area, r);
    }

    // A plug-in's Qt window placed at the area's geometry (physical pixels) shows over it.
    void GrabWindowOver(HostUserArea* area, const QRect& r)
    {
        // Top-level widgets exist only under a QApplication. With the plain QGuiApplication that
        // PaintDialog creates, this returns without drawing.
        auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
        if (!app)
            return;
        Int32 x = 0, y = 0, w = 0, h = 0;
        HostUi& ui = Runtime().UiModel();
        if (!ui.UserAreaGeometry(area, x, y, w, h))
            return;
        double ratio = ui.UserAreaPixelRatio(area);
        if (ratio <= 0.0)
            ratio = 1.0;
        // The match below is exact, so the rounding matters: values are cut towards zero, as in
        // FindShownWindow, and 101 at a ratio of 1.5 becomes 151.
        const QRect placed(int(x * ratio), int(y * ratio), int(w * ratio), int(h * ratio));
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->geometry() == placed) {
                // The grabbed window is scaled into r, which brings its physical pixels back to
                // the dialog's size. The first matching window is used.
                m_p.drawPixmap(r, widget->grab());
                return;
            }
    }

    void CustomGui(const GadgetNode& node, const QRect& r)
    {
        switch (node.info.guiId) {
        case CUSTOMGUI_COLOR: Swatch(node, r); return;
        case CUSTOMGUI_TREEVIEW: TreeView(node, r); return;
        case CUSTOMGUI_TABBAR:
            // Section headers and tab bars share this id, so the object's class decides.
            // SectionHeader relies on this test for its unchecked cast; a null gui goes to TabBar.
            if (dynamic_cast<SectionHeaderGui*>(node.gui))
                SectionHeader(node, r);
            else
                TabBar(node, r);
            return;
        case CUSTOMGUI_LINKBOX: LinkBox(node, r); return;
        case CUSTOMGUI_LISTVIEW: ListView(node, r); return;
        case CUSTOMGUI_BITMAPBUTTON: BitmapButton(node, r); return;
        case CUSTOMGUI_STATUSBAR: StatusBar(node, r); return;
        case CUSTOMGUI_DESCRIPTION: DescriptionPanel(node, r); return;
        default:
            // A plug-in GUI is its own gadgets.
            for (const GadgetNode& c : node.children)
                Paint(c);
            return;
        }
    }

    // The colour over most of the field, its alpha as a grey level in the last quarter.
    void Swatch(const GadgetNode& node, const QRect& r)
    {
        TriState t;
        if (node.gui)
            node.gui->GetValue(t);
        Vector rgb(0.0, 0.0, 0.0);
        double alpha = 1.0;
        // The colour comes either as a container, with red, green and blue at 0 to 2 and alpha at
        // 3 (1 if absent), or as a vector without alpha. Other values leave opaque black.
        if (const BaseContainer* c = t.value.GetContainer()) {
            rgb = Vector(c->GetFloat(0), c->GetFloat(1), c->GetFloat(2));
            alpha = c->GetFloat(3, 1.0);
        } else if (t.value.GetType() == HostVariant::Type::Vector) {
            rgb = t.value.GetVector();
        }
        // A field 100 wide has 75 pixels of colour and 25 of grey. The second width is computed
        // from the right edge, so rounding in the split leaves no gap.
        const int split = r.x() + r.width() * 3 / 4;
        m_p.fillRect(QRect(r.x(), r.y(), split - r.x(), r.height()), FromVector(rgb));
        m_p.fillRect(QRect(split, r.y(), r.right() - split + 1, r.height()), FromVector(Vector(alpha, alpha, alpha)));
        Outline(r, Rgb(0x5a5a5a));
    }

    // A bar with the open (pointing down) or closed (pointing right) mark and the title.
    void SectionHeader(const GadgetNode& node, const QRect& r)
    {
        // Valid because CustomGui calls this only after a dynamic_cast to the same class
        // succeeded.
        auto* header = static_cast<SectionHeaderGui*>(node.gui);
        m_p.fillRect(r, Rgb(kPaintSectionBar));
        Int32 textX = r.x() + 4;
        if (SectionHeaderFoldable(header)) {
            const int cx = r.x() + 8, cy = r.center().y();
            for (int i = 0; i < 4; ++i) {
                // Both marks are the same 7, 5, 3, 1 triangle, built from rows when open and from
                // columns when closed.
                if (header->IsOpen())
                    m_p.fillRect(QRect(cx - 3 + i, cy - 2 + i, 7 - 2 * i, 1), Rgb(kPaintSectionMark));
                else
                    m_p.fillRect(QRect(cx - 2 + i, cy - 3 + i, 1, 7 - 2 * i), Rgb(kPaintSectionMark));
            }
            // Moves the title clear of the mark; a header that cannot be folded has no mark and
            // starts its title at 4 pixels.
            textX = r.x() + 16;
        }
        Text(QRect(textX, r.y(), r.right() - textX, r.height()), header->GetTitle().ToUtf8(), TextColor(node.info));
    }

    // The linked element's name in a field; empty for none.
    void LinkBox(const GadgetNode& node, const QRect& r)
    {
        Field(r, node.info.enabled);
        auto* box = dynamic_cast<LinkBoxGui*>(node.gui);
        // A gui of another class counts as having no link and leaves the field empty.
        HostElement* element = box ? box->GetLink() : nullptr;
        if (element)
            Text(r.adjusted(3, 0, -3, 0), element->GetName().ToUtf8(), TextColor(node.info));
    }

    // The shown element's parameters a line each: headings as bars, then a name with its value
    // (a colour as a swatch), clipped to the panel.
    void DescriptionPanel(const GadgetNode& node, const QRect& r)
    {
        m_p.fillRect(r, Rgb(kPaintField));
        m_p.save();
        m_p.setClipRect(r.adjusted(1, 1, -1, -1));
        Int32 y = r.y() + 1;
        // Names take 11/20 of the width and values the rest: in a panel 200 wide, values start at
        // 110.
        const Int32 split = r.x() + r.width() * 11 / 20;
        for (const DescriptionPanelRow& row : DescriptionPanelRows(node.gui)) {
            // Rows starting below the panel are not drawn; one that starts inside but ends below
            // is cut by the clip.
            if (y > r.bottom())
                break;
            const QRect line(r.x() + 1, y, r.width() - 2, kPaintListRowHeight);
            if (row.heading) {
                m_p.fillRect(line.adjusted(0, 1, 0, -1), Rgb(kPaintSectionBar));
                Text(line.adjusted(4, 0, -4, 0), row.name, TextColor(node.info));
            } else {
                Text(QRect(r.x() + 6, y, split - r.x() - 10, kPaintListRowHeight), row.name, TextColor(node.info));
                const QRect value(split, y + 1, r.right() - split - 3, kPaintListRowHeight - 2);
                if (row.isColor) {
                    m_p.fillRect(value, FromVector(row.color));
                    Outline(value, Rgb(0x5a5a5a));
                } else {
                    // Undoes the one pixel inset at top and bottom, so the value is centred in the
                    // full row height and lines up with the name.
                    Text(value.adjusted(2, -1, 0, 1), row.value, TextColor(node.info));
                }
            }
            y += kPaintListRowHeight;
        }
        m_p.restore();
        // Drawn after the restore, since the clip for the rows leaves out the frame's own pixels.
        Outline(r, Rgb(0x4a4a4a));
    }

    // Rows of a check box and a text from the top, clipped to the view.
    void ListView(const GadgetNode& node, const QRect& r)
    {
        m_p.fillRect(r, Rgb(kPaintField));
        Outline(r, Rgb(0x4a4a4a));
        auto* list = dynamic_cast<ListViewGui*>(node.gui);
        if (!list)
            return;
        m_p.save();
        m_p.setClipRect(r.adjusted(1, 1, -1, -1));
        Int32 y = r.y() + 1;
        // In a row's container, id 0 holds the check state and id 1 the text.
        for (const BaseContainer& row : list->GetRows()) {
            if (y > r.bottom())
                break;
            const QRect box(r.x() + 3, y + (kPaintListRowHeight - 12) / 2, 12, 12);
            CheckBox(box, row.GetBool(0));
            Text(QRect(r.x() + 20, y, r.width() - 22, kPaintListRowHeight), row.GetString(1).ToUtf8(),
                 TextColor(node.info));
            y += kPaintListRowHeight;
        }
        m_p.restore();
    }

    void TabBar(const GadgetNode& node, const QRect& r)
    {
        auto* bar = dynamic_cast<TabBarGui*>(node.gui);
        const auto tabs = TabBarTabs(node.gui);
        Int32 x = r.x();
        for (const auto& [id, text] : tabs) {
            // One character width of padding on either side: "Basic" gives 5 x 7 + 14 = 49 pixels.
            const Int32 w = Int32(text.size()) * DIALOG_CHAR_WIDTH + 2 * DIALOG_CHAR_WIDTH;
            const QRect tab(x, r.y(), w, r.height());
            // If the gui is not a TabBarGui, no tab is shown as selected.
            m_p.fillRect(tab, bar && bar->GetSelectedTab() == id ? Rgb(0x555555) : Rgb(0x2c2c2c));
            Outline(tab, Rgb(0x5e5e5e));
            Text(tab, text, Rgb(kPaintText), Qt::AlignHCenter);
            x += w;
        }
    }

    // Draws background, column headers, rows and scroll bar in that order. Row positions count
    // from the top of the view and include the header's height. Rows are drawn from the first one
    // on, which is why the scroll bar's thumb sits at the top.
    void TreeView(const GadgetNode& node, const QRect& r)
    {
        auto* tree = dynamic_cast<TreeViewGui*>(node.gui);
        m_p.fillRect(r, Rgb(kPaintField));
        if (!tree)
            return;
        m_p.save();
        m_p.setClipRect(r);
        const bool scrolling = TreeRowsOverflow(tree, r.height());
        const auto columns = TreeColumnRects(tree, r.width(), r.height());
        const auto rows = TreeRowRects(tree);
        if (const Int32 header = TreeHeaderHeight(tree); header > 0) {
            for (const TreeColumnRect& col : columns) {
                const QRect cell = QRect(r.x() + col.x, r.y(), col.width, header).intersected(r);
                bool drawn = false;
                // The tree reports through drawn whether it painted the header itself; if not, a
                // plain box stands in.
                const auto ops = TreeDrawHeader(tree, col.column, col.width, header, drawn);
                if (drawn) {
                    Replay(ops, cell);
                } else {
                    m_p.fillRect(cell, Rgb(0x3a3a3a));
                    Outline(cell, Rgb(0x5e5e5e));
                }
            }
        }
        Int32 shownHeight = 0;
        for (size_t i = 0; i < rows.size(); ++i) {
            const TreeRowRect& row = rows[i];
            // The selection bar leaves out the scroll bar's strip.
            const QRect line(r.x(), r.y() + row.y, r.width() - (scrolling ? kTreeScrollBarWidth : 0), row.height);
            // Only whole rows show; the scroll bar says there are more.
            if (row.y + row.height > r.height())
                break;
            shownHeight = row.y + row.height;
            if (row.row.selected)
                m_p.fillRect(line, Rgb(kPaintSelectedRow));
            for (size_t c = 0; c < columns.size(); ++c) {
                const TreeColumnRect& col = columns[c];
                const QRect cell = QRect(r.x() + col.x, line.y(), col.width, row.height).intersected(r);
                // A column beyond the row's check list gets -1, meaning no box.
                const Int32 check = c < row.row.checks.size() ? row.row.checks[c] : -1;
                if (col.type == TREECOLUMN_CHECKBOX) {
                    // A negative state draws nothing. Otherwise bit 2 decides the tick: 1 is an
                    // empty box, 3 a ticked one.
                    if (check >= 0)
                        CheckBox(QRect(cell.x() + (cell.width() - 12) / 2, cell.y() + (cell.height() - 12) / 2, 12, 12),
                                 (check & 2) != 0);
                } else if (col.type == TREECOLUMN_USER) {
                    Replay(TreeDrawCell(tree, i, col.column, col.width, row.height), cell);
                } else {
                    const std::string name = c < row.row.texts.size() ? row.row.texts[c] : std::string();
                    // Indents by 12 pixels a level after a margin of 2, so depth 2 starts at 26.
                    // The same indent applies to every text column of the row.
                    const QRect textBox = cell.adjusted(2 + row.row.depth * 12, 0, -2, 0);
                    const QString elided = QFontMetrics(m_font).elidedText(QString::fromStdString(name), Qt::ElideRight,
                                                                           std::max(0, textBox.width()));
                    // The text is already shortened to the box, with the width held at zero or
                    // more because a deep indent can use up a narrow column.
                    Text(textBox, elided.toStdString(), Rgb(kPaintText));
                }
            }
        }
        if (scrolling) {
            const Int32 header = TreeHeaderHeight(tree);
            // The height of the rows without the header. The 1 for an empty list avoids reading a
            // last row that does not exist and keeps the division defined.
            const Int32 total = rows.empty() ? 1 : rows.back().y + rows.back().height - header;
            const QRect track(r.right() - kTreeScrollBarWidth + 1, r.y() + header, kTreeScrollBarWidth,
                              r.height() - header);
            m_p.fillRect(track, Rgb(0x2a2a2a));
            // The thumb's share of the track equals the shown share of the rows: 100 of 400 pixels
            // on a track of 100 gives 25. The minimum of 8 also covers the case where not even one
            // row fits, when the share comes out at zero or below.
            const int thumb = std::max(8, int(double(track.height()) * double(shownHeight - header) / double(total)));
            m_p.fillRect(QRect(track.x() + 2, track.y() + 1, track.width() - 4, std::min(thumb, track.height() - 2)),
                         Rgb(0x6a6a6a));
        }
        m_p.restore();
    }

    QPainter& m_p;
    QFont m_font;
};

} // namespace

// Renders the dialog into image and sets gadgetTop to the image row where the gadgets' coordinates
// start, so a gadget at y = 10 is found at gadgetTop + 10. It needs a graphical Qt application
// already running. On failure image and gadgetTop are left untouched.
bool PaintDialogImage(const DialogRef& dialog, QImage& image, Int32& gadgetTop, std::string& error)
{
    if (!dialog) {
        error = "no dialog to paint";
        return false;
    }
    // The cast also fails when there is no application at all. This has to come before the font is
    // made, because the font database needs a graphical application.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        error = "the process's Qt application has no graphical interface to paint with";
        return false;
    }
    QFont font;
    if (!MakeDialogFont(font, error))
        return false;
    const GadgetNode root = dialog.Tree();
    if (root.info.width <= 0 || root.info.height <= 0) {
        error = "the dialog has no size";
        return false;
    }
    const std::vector<MenuEntry> menu = dialog.Menu();
    // A dialog with a menu-line group has its menu line in its layout: the titles go left of the
    // group. Without one, the menus get a bar of their own above the gadgets.
    const GadgetInfo* menuLine = nullptr;
    for (const GadgetNode& c : root.children)
        if (c.info.menuLine)
            menuLine = &c.info;
    const Int32 bar = menu.empty() || menuLine ? 0 : kPaintMenuBarHeight;
    gadgetTop = bar;
    image = QImage(root.info.width, root.info.height + bar, QImage::Format_RGB32);
    image.fill(Rgb(kPaintBackground));
    QPainter p(&image);
    Painter painter(p, font);
    if (bar) {
        painter.MenuBar(menu, QRect(0, 0, root.info.width, bar), true);
        // Shifts everything painted from here on below the menu bar, so the gadgets keep their own
        // coordinates.
        p.translate(0, bar);
    }
    painter.Paint(root);
    // Drawn after the gadgets so that they do not paint over the titles. The space runs from the
    // left edge to where the group begins, and is at least one text line high.
    if (menuLine && !menu.empty())
        painter.MenuBar(menu, QRect(0, menuLine->y, menuLine->x, std::max(menuLine->height, DIALOG_LINE_HEIGHT)),
                        false);
    return true;
}

// Writes the dialog to a file as PNG, starting a Qt application of its own if the process has
// none. If one exists but has no graphical interface, PaintDialogImage reports the error.
bool PaintDialog(const DialogRef& dialog, const std::string& file, std::string& error)
{
    if (!dialog) {
        error = "no dialog to paint";
        return false;
    }
    // The process's application, else one for this painting only (offscreen when no platform is
    // named: the painting needs no screen).
    std::unique_ptr<QGuiApplication> own;
    if (!QCoreApplication::instance()) {
        if (!HasDisplayVariable())
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Static because QGuiApplication keeps references to argc and argv, which must remain
        // valid for as long as it lives.
        static int argc = 1;
        static char name[] = "kxhost";
        static char* argv[] = {name, nullptr};
        // Its scope ends with this block, so it covers the construction of the application and not
        // the painting.
        const StartupLeaksIgnored ignored;
        own = std::make_unique<QGuiApplication>(argc, argv);
    }
    QImage image;
    Int32 top = 0;
    if (!PaintDialogImage(dialog, image, top, error))
        return false;
    // The format is named, so the file is a PNG whatever its extension.
    if (!image.save(QString::fromStdString(file), "PNG")) {
        error = "cannot write " + file;
        return false;
    }
    return true;
}

namespace {

// The top-level window a plug-in placed at one of the open dialogs' user areas, else the only
// visible one; null with the reason in error.
QWidget* FindShownWindow(HostRuntime& host, std::string& error)
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) {
        error = "no Qt application runs in the host, nothing to grab";
        return nullptr;
    }
    // Lets pending show, move and resize events take effect first; otherwise a window just placed
    // might still report its old geometry or count as hidden.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // The plug-in places its window at the user area's geometry, in physical pixels.
    std::vector<QRect> areas;
    for (const DialogState& d : host.UiModel().OpenDialogs())
        for (const UserAreaState& a : d.areas) {
            const double ratio = host.UiModel().UserAreaPixelRatio(a.area);
            areas.emplace_back(int(a.x * ratio), int(a.y * ratio), int(a.width * ratio), int(a.height * ratio));
        }
    QWidget* found = nullptr;
    std::vector<QWidget*> visible;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Widgets shown inside a graphics scene are top-level to Qt but no window of their own.
        if (!w->isVisible() || w->graphicsProxyWidget())
            continue;
        visible.push_back(w);
        for (auto it = areas.rbegin(); it != areas.rend() && !found; ++it)
            if (w->geometry() == *it)
                found = w;
    }
    if (!found && visible.size() == 1)
        found = visible.front();
    if (!found)
        error = "no shown dialog window to grab";
    return found;
}

} // namespace

// Saves the window FindShownWindow picks. Unlike PaintDialog, no format is named, so Qt derives it
// from the file's extension, and an unknown extension makes the save fail.
bool GrabShownWindow(HostRuntime& host, const std::string& file, std::string& error)
{
    QWidget* found = FindShownWindow(host, error);
    if (!found)
        return false;
    if (!found->grab().save(QString::fromStdString(file))) {
        error = "cannot save " + file;
        return false;
    }
    return true;
}

// Fills pixels row by row from the top, so the pixel at x, y is at y * width + x. The outputs are
// emptied before the result is tested, so a failure leaves no pixels and a size of zero; the
// reason is not passed on.
bool GrabShownWindowPixels(HostRuntime& host, std::vector<UInt32>& pixels, Int32& width, Int32& height)
{
    std::string error;
    QWidget* found = FindShownWindow(host, error);
    pixels.clear();
    width = height = 0;
    if (!found)
        return false;
    // The conversion makes each pixel one 32-bit ARGB value, which the cast to QRgb below depends
    // on.
    const QImage image = found->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    width = image.width();
    height = image.height();
    pixels.reserve(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        pixels.insert(pixels.end(), line, line + width);
    }
    return true;
}

// Tells whether the environment names a display or a Qt platform. A variable set to an empty
// string counts as not set. QT_QPA_PLATFORM is included so that PaintDialog does not overwrite a
// platform chosen from outside.
bool HasDisplayVariable()
{
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

} // namespace kxhost
