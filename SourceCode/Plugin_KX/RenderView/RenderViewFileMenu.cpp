// The File menu: saving images and multilayer EXRs, the file-output options, the clipboard copy
// and the backplate.
#include "RenderView/RenderView.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/ImageHelpers.h"
#include "RenderView/RenderViewFileOptions.h"

#include <lw/lwchannels.h>
#include <lw/lwscene.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSignalBlocker>

#include <algorithm>
#include <mutex>

namespace {

// Writes the shown buffers to image files or the clipboard and loads a backplate into the view.
// Both save paths describe their layers in parallel arrays, one entry per layer, open a block sink
// with them, pass it pixels either raw or rendered by the view, and end in FinishSink. A raw read
// holds the buffer's mutex, but RenderToBuffer locks it itself, so the lock must be released
// before that call. The view's display switches are changed only for the saving and then put back.
struct SinkLayer {
    LWArray<bool> gamma;
    LWArray<LWString> sources, types, depths;
    LWArray<LWArray<LWString>> names;
    void Add(int32_t pixelType, const char* depth, const QString& aovName)
    {
        gamma.push_back(false);
        sources.push_back(LWString("RGBA"));
        types.push_back(LWString(PixelTypeName(pixelType)));
        depths.push_back(LWString(depth));
        LWArray<LWString> channels;
        AppendChannelNames(channels, aovName, pixelType);
        names.push_back(channels);
    }
};

// Finishes the file with a camera carrying the frame's pixel aspect, then frees the sink.
void FinishSink(LWBlockSinkFile* sink, float pixelAspect)
{
    LWCamera* camera = LW_Camera_New();
    if (camera) {
        camera->Reset();
        camera->SetPixelAspect(pixelAspect, -1);
    }
    // The camera must outlive this call, which is handed its pointer. If none could be created,
    // Save gets null.
    sink->Save(camera);
    if (camera)
        LW_Camera_Delete(camera);
    LW_BlockSinkFile_Delete(sink);
}

// The display switches for a saved image: colour management, exposure and glare by the options.
DisplaySwitches SaveSwitches(DisplaySwitches s, bool colorMgmt, bool exposure, bool glare, bool beauty)
{
    // Works on a copy and only ever turns switches off: an effect that is off in the view stays
    // off in the file, whatever the options say.
    if (!colorMgmt) {
        s.displayMode = 0;
        s.lut = false;
        s.colorControls = false;
    }
    // Exposure and glare apply to the beauty image alone. With beauty false they are cleared even
    // if their options are on.
    if (!beauty || !exposure)
        s.photographicExposure = false;
    if (!beauty || !glare)
        s.bloom = s.streak = s.flare = false;
    return s;
}

} // namespace

QString RenderView::AovComboText(int64_t bufferIndex) const
{
    // -1 covers both an index out of range and a hidden AOV, which has no row.
    const int row = bufferIndex >= 0 && size_t(bufferIndex) < m_bufferToRow.size() ? m_bufferToRow[size_t(bufferIndex)]
                                                                                    : -1;
    if (row >= 0 && m_ui->aovCombo && row < m_ui->aovCombo->count())
        return m_ui->aovCombo->itemText(row);
    // A hidden AOV still gets its own name; an index outside the list gives an empty string.
    return bufferIndex >= 0 && size_t(bufferIndex) < m_frame.aovs.size()
               ? QString::fromStdString(m_frame.aovs[size_t(bufferIndex)].name)
               : QString();
}

FileOutputOptions RenderView::RefreshedFileOutputFlags()
{
    FileOutputOptionsMenu& menu = m_ui->fileOptions;
    // The host's options, where it supports them, are loaded into the menu first, so a save uses
    // the host's current state even if the menu was never opened.
    if (m_host && m_host->SupportsFileOutputOptions())
        menu.SetPostEffectFlags(m_host->GetFileOutputOptions());
    return menu.GetPostEffectFlags(FileOutputOptions());
}

void RenderView::SaveImageAs(const QString& requested)
{
    RenderViewBufferList& buffers = ShownBuffers();
    const int64_t index = ShownIndex();
    // The shown index may have no buffer, for instance while the list is empty; then nothing is
    // saved and no dialog appears.
    RenderViewBuffer* buffer = buffers.Find(index);
    if (!buffer)
        return;
    QString path = requested;
    // The dialog opens only when the caller gave no path. Cancelling it returns an empty path and
    // ends the save.
    if (path.isEmpty()) {
        path = QFileDialog::getSaveFileName(this, "Save Image As", m_lastLocations[0],
                                            "Image files (*.exr *.iff *.tif *.png *.tga *.jpg);;EXR (*.exr);;IFF "
                                            "(*.iff);;TIFF (*.tif);;PNG (*.png);;TGA (*.tga);;JPEG (*.jpg);;All "
                                            "files (*.*)",
                                            &m_saveImageFilter);
        if (path.isEmpty())
            return;
    }
    // The next dialog starts in this folder, also when the path came from the caller.
    m_lastLocations[0] = QFileInfo(path).absolutePath();
    const QString suffix = QFileInfo(path).suffix().toLower();
    int32_t pixelType = 0;
    {
        // A render thread may change the buffer, so its type is read under the mutex.
        std::lock_guard<std::mutex> lock(buffer->mutex);
        pixelType = buffer->pixelType;
    }
    // The default for png, tga, jpg, iff and any suffix not named below: 8-bit integers and the
    // LDR set of options.
    const char* depth = "INTEGER8";
    bool ldr = true;
    if (suffix == "exr") {
        // Pixel types 4 and 5 keep full 32-bit floats; the other types are stored as 16-bit
        // floats.
        depth = pixelType == 4 || pixelType == 5 ? "FLOAT32" : "FLOAT16";
        ldr = false;
    } else if (suffix == "tif") {
        depth = "FLOAT32";
        ldr = false;
    }
    // For jpg, types 1 and 2 are written as type 3; the other types and formats keep their own.
    const int32_t writtenType = suffix == "jpg" && (pixelType == 1 || pixelType == 2) ? 3 : pixelType;
    SinkLayer layer;
    layer.Add(writtenType, depth, AovComboText(index));
    LWBlockSinkFileFormatInfo info;
    m_ui->fileOptions.GetFormatInfo(info);
    const bool autoCrop = m_ui->fileOptions.autoCrop && m_ui->fileOptions.autoCrop->isChecked();
    const QByteArray utf8 = path.toUtf8();

    // The size and the pixels have to belong together, so for a raw write the lock is held from
    // here until the block has been handed over.
    std::unique_lock<std::mutex> lock(buffer->mutex);
    const int32_t width = buffer->width, height = buffer->height;
    LWBlockSinkFile* sink = LW_BlockSinkFile_New(LWString(utf8.constData()), uint32_t(width), uint32_t(height), info,
                                                 false, false, layer.gamma, layer.sources, layer.types, layer.depths,
                                                 layer.names, autoCrop, 0);
    // Without a sink or pixels there is nothing to write. A sink that was created is still
    // deleted, but not through FinishSink, which would save it.
    if (!sink || !buffer->Data()) {
        lock.unlock();
        if (sink)
            LW_BlockSinkFile_Delete(sink);
        return;
    }
    NewLWFrameBuffer* view = m_ui->view;
    if (m_postFxToFileOutput) {
        // The display render takes the buffer's mutex itself.
        lock.unlock();
        // Kept so that the view can be put back after the render; otherwise the window would go on
        // showing the file's settings.
        const DisplaySwitches saved = view->GetDisplaySwitches();
        const FileOutputOptions flags = RefreshedFileOutputFlags();
        // LDR and HDR formats have separate options. Pixel type 1 counts as the beauty image here,
        // the only one to keep exposure and glare.
        view->SetDisplaySwitches(ldr ? SaveSwitches(saved, flags.ldrColor, flags.ldrExposure, flags.ldrGlare,
                                                    pixelType == 1)
                                     : SaveSwitches(saved, flags.hdrColor, flags.hdrExposure, flags.hdrGlare,
                                                    pixelType == 1));
        LWVector4* rendered = view->RenderToBuffer(width, height, buffer);
        if (rendered)
            sink->OutputBlock(0, 0, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width), "RGBA", "FLOAT32", false,
                              &rendered->x);
        // The rendered pixels belong to this method, so they are freed once the sink has been
        // given them.
        LWFree(rendered);
        view->SetDisplaySwitches(saved);
    } else {
        // The pixels go out as they are, without display settings: four floats each, starting at
        // the first one's x, with the width as row length.
        sink->OutputBlock(0, 0, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width), "RGBA", "FLOAT32", false,
                          &buffer->Data()->x);
        lock.unlock();
    }
    FinishSink(sink, m_frame.pixelAspect);
}

void RenderView::SaveMultilayerExrAs(const QString& requested)
{
    RenderViewBufferList& buffers = ShownBuffers();
    // The first buffer is read below, so an empty list has to end here.
    if (buffers.empty())
        return;
    QString path = requested;
    if (path.isEmpty()) {
        path = QFileDialog::getSaveFileName(this, "Save Multilayer EXR As", m_lastLocations[0],
                                            "Multilayer EXR files (*.exr);;All files (*.*)");
        if (path.isEmpty())
            return;
    }
    m_lastLocations[0] = QFileInfo(path).absolutePath();
    const RenderViewBuffer& first = buffers[0];
    int32_t width = 0, height = 0;
    {
        // The first buffer sets the size of the whole file, since all layers of the sink share one
        // width and height.
        std::lock_guard<std::mutex> lock(first.mutex);
        width = first.width;
        height = first.height;
    }
    // The layers: the listed AOVs that are shown and whose buffer has the first buffer's size.
    std::vector<size_t> layers;
    SinkLayer layer;
    // An AOV and its buffer share the same index; the loop ends with the shorter of the two lists.
    for (size_t i = 0; i < m_frame.aovs.size() && i < buffers.size(); ++i) {
        if (m_frame.aovs[i].hidden)
            continue;
        std::lock_guard<std::mutex> lock(buffers[i].mutex);
        if (buffers[i].width != width || buffers[i].height != height || !buffers[i].Data()) {
            LW_Log(LW_LOG_WARNING, "RenderView: layer '%s' is %dx%d, not %dx%d: left out of the file",
                   m_frame.aovs[i].name.c_str(), buffers[i].width, buffers[i].height, width, height);
            continue;
        }
        // Both lists grow together, because a position in layers is the sink's layer number. If
        // buffers 0, 2 and 3 qualify, layer 1 is buffer 2.
        layers.push_back(i);
        layer.Add(buffers[i].pixelType, "FLOAT16", AovComboText(int64_t(i)));
    }
    if (layers.empty())
        return;
    LWBlockSinkFileFormatInfo info;
    m_ui->fileOptions.GetFormatInfo(info);
    const bool autoCrop = m_ui->fileOptions.autoCrop && m_ui->fileOptions.autoCrop->isChecked();
    const QByteArray utf8 = path.toUtf8();
    LWBlockSinkFile* sink = LW_BlockSinkFile_New(LWString(utf8.constData()), uint32_t(width), uint32_t(height), info,
                                                 false, false, layer.gamma, layer.sources, layer.types, layer.depths,
                                                 layer.names, autoCrop, 0);
    if (!sink)
        return;
    NewLWFrameBuffer* view = m_ui->view;
    const FileOutputOptions flags = RefreshedFileOutputFlags();
    const DisplaySwitches saved = view->GetDisplaySwitches();
    // Beauty can be true for the whole loop, because only buffers of pixel type 1 are rendered
    // through the view below; the rest are written raw.
    view->SetDisplaySwitches(SaveSwitches(saved, flags.hdrColor, flags.hdrExposure, flags.hdrGlare, true));
    for (size_t l = 0; l < layers.size(); ++l) {
        RenderViewBuffer& buffer = buffers[layers[l]];
        // One buffer is locked at a time, so a render can go on writing to the others.
        std::unique_lock<std::mutex> lock(buffer.mutex);
        // Sizes are checked again: a render may have resized the buffer since.
        if (buffer.width != width || buffer.height != height || !buffer.Data())
            continue;
        if (m_postFxToFileOutput && buffer.pixelType == 1) {
            // The display render takes the buffer's mutex itself (and renders nothing at another size).
            lock.unlock();
            LWVector4* rendered = view->RenderToBuffer(width, height, &buffer);
            if (rendered)
                sink->OutputBlock(uint32_t(l), 0, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width), "RGBA",
                                  "FLOAT32", false, &rendered->x);
            LWFree(rendered);
        } else {
            sink->OutputBlock(uint32_t(l), 0, 0, 0, uint32_t(width), uint32_t(height), uint32_t(width), "RGBA",
                              "FLOAT32", false, &buffer.Data()->x);
        }
    }
    // Put back only after the last layer, since each rendered layer depends on the changed
    // switches.
    view->SetDisplaySwitches(saved);
    FinishSink(sink, m_frame.pixelAspect);
}

void RenderView::saveImage()
{
    SaveImageAs(QString());
}

void RenderView::saveMultilayerExr()
{
    SaveMultilayerExrAs(QString());
}

void RenderView::updateFileMenu()
{
    RenderViewBufferList& buffers = ShownBuffers();
    const int64_t index = ShownIndex();
    // All three actions depend on the shown index naming an existing buffer, even the multilayer
    // save, which writes more than that one.
    const bool any = !buffers.empty() && index >= 0 && size_t(index) < buffers.size();
    for (QAction* a : {m_ui->saveImageAs, m_ui->saveMultilayerExr, m_ui->copyFrameBuffer})
        if (a)
            a->setEnabled(any);
}

void RenderView::on_fileOptions_fileOptionsMenu_aboutToShow()
{
    // Refreshed each time the menu is about to open, as the host's options may have changed since
    // the last time.
    if (m_host && m_host->SupportsFileOutputOptions())
        m_ui->fileOptions.SetPostEffectFlags(m_host->GetFileOutputOptions());
}

void RenderView::on_fileOptions_fileOptionsMenu_triggered(QAction*)
{
    if (!m_host || !m_host->SupportsFileOutputOptions())
        return;
    // Any click sends the complete set of flags to the host, not just the one that changed.
    m_host->SetFileOutputOptions(
        m_ui->fileOptions.GetPostEffectFlags(FileOutputOptions{false, true, true, true, true, true}));
}

void RenderView::copyToClipboard()
{
    RenderViewBufferList& buffers = ShownBuffers();
    // The copy follows the combo's row, translated through m_rowToBuffer. The "<None>" row has no
    // entry there, so nothing is copied for it.
    const int row = m_ui->aovCombo ? m_ui->aovCombo->currentIndex() : -1;
    if (row < 0 || size_t(row) >= m_rowToBuffer.size())
        return;
    RenderViewBuffer* buffer = buffers.Find(m_rowToBuffer[size_t(row)]);
    if (!buffer)
        return;
    int32_t width = 0, height = 0;
    {
        // The lock covers only the reading of the size; it must be free again before the render
        // below takes it.
        std::lock_guard<std::mutex> lock(buffer->mutex);
        width = buffer->width;
        height = buffer->height;
    }
    if (width <= 0 || height <= 0)
        return;
    // Rendered under the buffer's mutex, which the render takes itself; a buffer resized meanwhile
    // renders nothing.
    LWVector4* rendered = m_ui->view->RenderToBuffer(width, height, buffer);
    if (!rendered)
        return;
    // Three bytes per pixel: alpha is dropped.
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y) {
        // Each row is fetched on its own because QImage pads rows to a multiple of 4 bytes: a
        // width of 5 uses 15 bytes in a row of 16.
        uchar* line = image.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const LWVector4& p = rendered[size_t(y) * size_t(width) + size_t(x)];
            const float c[3] = {p.x, p.y, p.z};
            for (int k = 0; k < 3; ++k)
                line[x * 3 + k] = ClipboardByte(c[k]);
        }
    }
    LWFree(rendered);
    QApplication::clipboard()->setImage(image, QClipboard::Clipboard);
}

uchar RenderView::ClipboardByte(float v)
{
    // The comparisons are arranged so that a NaN fails both and becomes 0, like a negative value.
    const float clamped = v > 1.0f ? 1.0f : (v > 0.0f ? v : 0.0f);
    // Adding 0.5 rounds to the nearest byte: 0.5 gives 128, and 1.0 gives 255.5, cut to 255, so
    // the result can't overflow.
    return uchar(clamped * 255.0f + 0.5f);
}

void RenderView::BuildBackplateActions(RenderViewUi& ui)
{
    // The window is the parent of both actions and deletes them with itself.
    ui.enableBackplate = new QAction("Enable Backplate", this);
    ui.enableBackplate->setCheckable(true);
    ui.enableBackplate->setIconVisibleInMenu(false);
    // Connected to toggled, not triggered, so a change made in code runs the handler too. Code
    // that must avoid this has to block the action's signals.
    connect(ui.enableBackplate, &QAction::toggled, this, &RenderView::on_enableBackplate_toggled);
    ui.loadBackplate = new QAction("Load Backplate", this);
    ui.loadBackplate->setIconVisibleInMenu(false);
    connect(ui.loadBackplate, &QAction::triggered, this, &RenderView::on_loadBackplate);
}

void RenderView::on_enableBackplate_triggered()
{
    // Only flips the check mark; the connected toggled handler does the work.
    m_ui->enableBackplate->toggle();
}

void RenderView::on_enableBackplate_toggled()
{
    const bool on = m_ui->enableBackplate->isChecked();
    m_ui->view->ShowWipeSlider(on);
    m_ui->view->SetWipeSoftnessShown(!on);
    // Checking the action with no plate loaded does not enable the backplate: a loaded plate is
    // needed too.
    m_backplateEnabled = on && m_backplate;
    m_ui->view->SetBackplateEnabled(m_backplateEnabled);
    updateFramebuffer(QRect());
}

bool RenderView::LoadBackplate(const QString& path)
{
    QImage image(path);
    if (image.isNull()) {
        // A file that does not load leaves no backplate.
        m_backplate.reset();
        m_ui->view->SetBackplateBuffer(nullptr);
        m_ui->view->SetBackplateEnabled(false);
        m_backplateEnabled = false;
        // Blocked because the toggled handler would change the wipe slider and redraw on its own.
        const QSignalBlocker block(m_ui->enableBackplate);
        m_ui->enableBackplate->setChecked(false);
        return false;
    }
    // The path is stored only after the image has loaded, so a failed load keeps the earlier one.
    m_backplatePath = path;
    {
        // The toggled handler would run now, while m_backplate is still the old plate or empty, so
        // its steps are done here in the order loading needs.
        const QSignalBlocker block(m_ui->enableBackplate);
        m_ui->enableBackplate->setChecked(true);
    }
    m_ui->view->ShowWipeSlider(true);
    m_ui->view->SetWipeSoftnessShown(false);
    m_backplateEnabled = true;
    // Has to come before the size is read below, so that the plate matches the view's current
    // layout.
    ResizeBuffers(QString());
    // At the displayed size, which the backplate composition takes pixel for pixel.
    int width = m_ui->view->GetImage().width(), height = m_ui->view->GetImage().height();
    // With nothing displayed yet, the plate takes the file's own size.
    if (width <= 0 || height <= 0)
        width = image.width(), height = image.height();
    // Scaled first: smooth scaling answers in a premultiplied ARGB format of its own, which read
    // as RGBA bytes would swap red and blue.
    const QImage rgba = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_RGBA8888);
    auto plate = std::make_unique<RenderViewBuffer>();
    // Allocates the pixels that the loop below fills by index.
    plate->Resize(width, height, 1, true);
    for (int y = 0; y < height; ++y) {
        const uchar* line = rgba.constScanLine(y);
        for (int x = 0; x < width; ++x) {
            const uchar* p = line + x * 4;
            // Bytes become floats from 0 to 1, with no colour conversion: 51 becomes 0.2.
            plate->pixels[size_t(y) * size_t(width) + size_t(x)] = {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f,
                                                                    p[3] / 255.0f};
        }
    }
    // The view holds a plain pointer while m_backplate owns the plate. Assigning the new plate
    // destroys the old one, so the view has to let go of it first.
    m_ui->view->SetBackplateBuffer(nullptr);
    m_backplate = std::move(plate);
    m_ui->view->SetBackplateBuffer(m_backplate.get());
    m_ui->view->SetBackplateEnabled(true);
    updateFramebuffer(QRect());
    return true;
}

void RenderView::on_loadBackplate()
{
    const QString path = QFileDialog::getOpenFileName(this, "Select Backplate file", m_lastLocations[1],
                                                      "Image files (*.jpg *.png *.tif);;All files (*.*)");
    // Cancelling keeps the current backplate, whereas passing an empty path on would fail to load
    // and remove it.
    if (!path.isEmpty())
        LoadBackplate(path);
}
