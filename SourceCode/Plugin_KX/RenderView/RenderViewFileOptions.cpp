/*
 * Builds the "Options" menu and translates between its controls and two plain values: the file
 * format settings and the six post-effect flags. BuildFileOutputOptionsMenu comes first and stores
 * a pointer to each control in the caller's record; the getters and setters then work through
 * those pointers and step over any that are null. The check actions are children of the menu, so
 * the record's pointers to them must not be used after the menu is deleted. Autocrop is created
 * and stored here, but it belongs to neither value, so callers read the action itself.
 */
#include "RenderView/RenderViewFileOptions.h"

#include "RenderView/SingleSelectMenu.h"

#include <QAction>
#include <QMenu>

namespace {

QAction* CheckAction(const QString& text, bool checked, QObject* parent)
{
    auto* a = new QAction(text, parent);
    a->setCheckable(true);
    a->setChecked(checked);
    a->setIconVisibleInMenu(false);
    return a;
}

void SetChecked(QAction* a, bool on)
{
    if (a)
        a->setChecked(on);
}

// The fallback covers a control that was not built: GetPostEffectFlags passes the caller's own
// flag, which then comes back unchanged.
bool Checked(const QAction* a, bool fallback)
{
    return a ? a->isChecked() : fallback;
}

} // namespace

QMenu* BuildFileOutputOptionsMenu(FileOutputOptionsMenu& r, QWidget* parent)
{
    // A default-constructed info supplies the first state of both "Tiled" boxes, the same source
    // GetFormatInfo resets to. The compression and quality selections are set by hand below.
    const LWBlockSinkFileFormatInfo defaults;
    r.menu = new QMenu("Options", parent);
    QMenu* exr = r.menu->addMenu("EXR");
    QMenu* tiff = r.menu->addMenu("TIFF");
    QMenu* jpeg = r.menu->addMenu("JPEG");
    r.menu->addSeparator();
    QMenu* hdr = r.menu->addMenu("HDR");
    QMenu* ldr = r.menu->addMenu("LDR");

    // Parented to the top menu, not to the submenu that shows it, because addAction does not take
    // ownership.
    r.autoCrop = CheckAction("Autocrop", false, r.menu);
    r.exrTiled = CheckAction("Tiled", defaults.exrTiled, r.menu);
    r.exrCompression = new SingleSelectMenu("Compression", r.menu);
    SingleSelectMenuBuilder(r.exrCompression)
        .AddOption("none")
        .AddOption("rle")
        .AddOption("zip")
        .AddOption("zips")
        .AddOption("piz")
        .AddOption("pxr24")
        .AddOption("b44")
        .AddOption("dwaa")
        .AddOption("dwab");
    r.exrCompression->SelectData(QString("zips"));
    r.hdrColor = CheckAction("Color / LUT / Controls", false, r.menu);
    r.hdrExposure = CheckAction("Photographic Exposure", true, r.menu);
    r.hdrGlare = CheckAction("Bloom / Flare / Streak", true, r.menu);
    r.tiffTiled = CheckAction("Tiled", defaults.tiffTiled, r.menu);
    r.tiffCompression = new SingleSelectMenu("Compression", r.menu);
    SingleSelectMenuBuilder(r.tiffCompression)
        .AddOption("none")
        .AddOption("lzw")
        .AddOption("ccittrle")
        .AddOption("zip")
        .AddOption("packbits");
    r.tiffCompression->SelectData(QString("lzw"));
    r.ldrColor = CheckAction("Color / LUT / Controls", true, r.menu);
    r.ldrExposure = CheckAction("Photographic Exposure", true, r.menu);
    r.ldrGlare = CheckAction("Bloom / Flare / Streak", true, r.menu);
    r.jpegQuality = new SingleSelectMenu("Quality", r.menu);
    SingleSelectMenuBuilder quality(r.jpegQuality);
    // Quality entries carry an int, unlike the compression entries, which are selected and read
    // back as strings. SetFormatInfo must therefore pass an int too; 92 matches no entry and
    // leaves the selection as it was.
    for (int q : {100, 95, 90, 85, 80})
        quality.AddOption(QString::number(q), q);
    quality.AddSeparator();
    for (int q : {75, 70, 65, 60})
        quality.AddOption(QString::number(q), q);
    quality.AddSeparator();
    for (int q : {50, 40, 30, 20, 10})
        quality.AddOption(QString::number(q), q);
    r.jpegQuality->SelectData(95);

    exr->addAction(r.autoCrop);
    exr->addAction(r.exrTiled);
    exr->addMenu(r.exrCompression);
    tiff->addAction(r.tiffTiled);
    tiff->addMenu(r.tiffCompression);
    jpeg->addMenu(r.jpegQuality);
    hdr->addActions({r.hdrColor, r.hdrExposure, r.hdrGlare});
    ldr->addActions({r.ldrColor, r.ldrExposure, r.ldrGlare});
    return r.menu;
}

void FileOutputOptionsMenu::GetFormatInfo(LWBlockSinkFileFormatInfo& info) const
{
    // The whole struct is reset first, so nothing the caller had put in it survives, including
    // fields that have no control in this menu.
    info = LWBlockSinkFileFormatInfo();
    if (exrTiled)
        info.exrTiled = exrTiled->isChecked();
    if (exrCompression)
        info.exrCompression = LWString(exrCompression->CurrentData().toString().toUtf8().constData());
    if (tiffTiled)
        info.tiffTiled = tiffTiled->isChecked();
    if (tiffCompression)
        info.tiffCompression = LWString(tiffCompression->CurrentData().toString().toUtf8().constData());
    // The entries run from 10 to 100, so the narrowing to 16 bits loses nothing.
    if (jpegQuality)
        info.jpegQuality = uint16_t(jpegQuality->CurrentData().toInt());
}

void FileOutputOptionsMenu::SetFormatInfo(const LWBlockSinkFileFormatInfo& info)
{
    SetChecked(exrTiled, info.exrTiled);
    if (exrCompression)
        exrCompression->SelectData(QString::fromUtf8(info.exrCompression.c_str()));
    SetChecked(tiffTiled, info.tiffTiled);
    if (tiffCompression)
        tiffCompression->SelectData(QString::fromUtf8(info.tiffCompression.c_str()));
    if (jpegQuality)
        jpegQuality->SelectData(int(info.jpegQuality));
}

FileOutputOptions FileOutputOptionsMenu::GetPostEffectFlags(FileOutputOptions f) const
{
    // The flags came in by value, so the caller's own copy stays as it was and only the returned
    // one carries the menu's state.
    f.hdrColor = Checked(hdrColor, f.hdrColor);
    f.hdrExposure = Checked(hdrExposure, f.hdrExposure);
    f.hdrGlare = Checked(hdrGlare, f.hdrGlare);
    f.ldrColor = Checked(ldrColor, f.ldrColor);
    f.ldrExposure = Checked(ldrExposure, f.ldrExposure);
    f.ldrGlare = Checked(ldrGlare, f.ldrGlare);
    return f;
}

void FileOutputOptionsMenu::SetPostEffectFlags(const FileOutputOptions& f)
{
    // QAction emits toggled when its state really changes, so slots connected to these actions run
    // during this call.
    SetChecked(hdrColor, f.hdrColor);
    SetChecked(hdrExposure, f.hdrExposure);
    SetChecked(hdrGlare, f.hdrGlare);
    SetChecked(ldrColor, f.ldrColor);
    SetChecked(ldrExposure, f.ldrExposure);
    SetChecked(ldrGlare, f.ldrGlare);
}
