/*
 * Runs Qt inside the host process and keeps the one RenderView window with its style provider and
 * parking dialog. StartQtInHost comes first, because widgets need the QApplication it makes;
 * CreateRenderViewWindow then builds the window and loads its saved state. While Qt runs, the
 * host's message hook gives it its turns and a message handler sends its output to the renderer's
 * log. SaveRenderViewState has to run before ShutdownRenderView, which deletes the window and
 * undoes the start in an order that matters. The globals below carry the state from one step to
 * the next and take no lock.
 */
#include "RView/RViewQt.h"

#include "RenderView/RenderViewStateFiles.h"

#include "RenderView/RenderView.h"
#include "Preferences.h"
#include "base/HostEnvironment.h"
#include "base/HostParams.h"
#include "base/Utils.h"

#include <kx/dialog.h>
#include <lw/lwcore.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QPolygonF>
#include <QProxyStyle>
#include <QScreen>
#include <QSurfaceFormat>
#include <QToolBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define LWKX_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang reports the sanitizer through __has_feature, GCC through the macro above. The test is
// nested because a preprocessor without __has_feature could not parse it in one condition.
#define LWKX_LEAK_CHECKER 1
#endif
#endif
#ifdef LWKX_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

// Null until CreateRenderViewWindow succeeds and again after ShutdownRenderView, which deletes it;
// other code must test it before use.
RenderView* g_renderViewWindow = nullptr;
QDialog* g_renderViewContainer = nullptr;
RViewStyleProvider* g_renderViewStyle = nullptr;
// Cleared by ResetRenderViewStateFiles. While false, state is neither loaded into a new window nor
// saved, so the deleted files do not come back.
bool g_renderViewStateEnabled = true;

namespace {

constexpr const char* kLayeredWindowsName = "g_layeredWindows";
constexpr Int32 kPrefUiScaleFromScreen = 19011;
constexpr Int32 kColorText = 59;
constexpr Int32 kColorSecondary = 1315;
constexpr Int32 kColorBackground = 1000;

// Set only when StartQtInHost made the application itself, so shutdown never deletes a
// QApplication that was already in the process.
QApplication* g_qtApp = nullptr;
bool g_messageHookInstalled = false;
bool g_messageHandlerInstalled = false;
// True while QtMessageHook dispatches; keeps a nested host loop, such as a modal dialog opened
// from a Qt event, from dispatching again inside it.
bool g_hookBusy = false;
QtMessageHandler g_previousMessageHandler = nullptr;

// QApplication keeps references to its argument count and vector for its whole life.
int g_qtArgc = 1;
// A writable array rather than a literal, since QApplication takes its arguments as non-const char
// pointers.
char g_qtArgv0[] = "RenderView";
char* g_qtArgv[] = {g_qtArgv0, nullptr};

// Wraps the default Qt style and changes a few answers; whatever is not handled here goes on to
// the base style.
class RenderViewProxyStyle : public QProxyStyle {
public:
    // The tool bar's overflow button: the base style's arrows are dark and vanish on the dark
    // bar, so they are drawn in the bar's text colour.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override
    {
        if (icon != SP_ToolBarHorizontalExtensionButton)
            return QProxyStyle::standardIcon(icon, option, widget);
        QPixmap chevrons(16, 16);
        chevrons.fill(Qt::transparent);
        QPainter painter(&chevrons);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(QColor(0xd0, 0xd0, 0xd0), 1.6));
        // Two chevrons side by side in the 16 pixel square: the first runs from x 3.5 to its tip
        // at 7.5, the second from 8.5 to 12.5, both from y 4 to 12.
        for (double x : {3.5, 8.5})
            painter.drawPolyline(QPolygonF({QPointF(x, 4.0), QPointF(x + 4.0, 8.0), QPointF(x, 12.0)}));
        // Painting must be finished before the icon takes its copy of the pixmap.
        painter.end();
        return QIcon(chevrons);
    }
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
    {
        // Room for the overflow button's chevrons at their size.
        if (metric == PM_ToolBarExtensionExtent)
            return 18;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    using QProxyStyle::polish;
    // This override would hide the palette and application overloads of polish; the using
    // declaration above keeps them reachable.
    void polish(QWidget* widget) override
    {
        if (widget)
            QProxyStyle::polish(widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        // No widget animations: their timers run only as often as the host's loop hands Qt a pass.
        static_assert(int(SH_Widget_Animate) == 101);
        if (hint == SH_Widget_Animate)
            return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// Replaces Qt's own message output. Warnings and info go to the debug level, so that only critical
// and fatal messages show up as errors in the log.
void ForwardQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    // Held in a local because constData points into it for as long as the log calls below run.
    const QByteArray text = message.toLocal8Bit();
    switch (type) {
    case QtDebugMsg:
        LW_Log(LW_LOG_DEBUG, "QT Debug: %s", text.constData());
        break;
    case QtWarningMsg:
        LW_Log(LW_LOG_DEBUG, "QT Warning: %s", text.constData());
        break;
    case QtCriticalMsg:
        LW_Log(LW_LOG_ERROR, "QT Critical: %s", text.constData());
        break;
    case QtFatalMsg:
        LW_Log(LW_LOG_ERROR, "QT Fatal: %s", text.constData());
        break;
    case QtInfoMsg:
        LW_Log(LW_LOG_DEBUG, "QT Info: %s", text.constData());
        break;
    }
    // File and function are null when Qt was built without message context, as is usual in release
    // builds, so each is tested before it is printed.
    if (context.file)
        LW_Log(LW_LOG_DEBUG, "(%s:%u)", context.file, unsigned(context.line));
    if (context.function)
        LW_Log(LW_LOG_DEBUG, "(%s)", context.function);
    // Last, so that the message and its location are logged before the process ends.
    if (type == QtFatalMsg)
        std::abort();
}

// Called by the host's main loop for every message it takes (and on its ticks while installed).
// The host's loop does not hand Qt its timers and window-system events as a native dispatcher
// would, so one non-waiting pass of Qt's own dispatch follows the posted events.
void QtMessageHook(void*)
{
    // The hook is installed before the QApplication exists and can therefore be called without
    // one; it then does nothing.
    if (g_hookBusy || !QCoreApplication::instance())
        return;
    g_hookBusy = true;
    // A null receiver and type -1 mean the posted events of all types for all objects of this
    // thread.
    QCoreApplication::sendPostedEvents(nullptr, -1);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    g_hookBusy = false;
}

LWVector3 ToLWVector3(const Vector& v)
{
    return LWVector3{float(v.x), float(v.y), float(v.z)};
}

// Turns the host's fractional channels into bytes: 0.5 gives 127.5, which rounds to 128. The clamp
// catches channels outside 0 to 1.
void HostColor255(Int32 id, int rgb[3])
{
    Vector c;
    if (HostServices* host = kx::Host())
        c = host->GetApplicationColor(id);
    const double channels[3] = {c.x, c.y, c.z};
    for (int i = 0; i < 3; ++i)
        rgb[i] = std::clamp(int(std::lround(channels[i] * 255.0)), 0, 255);
}

QString HostColorHex(Int32 id)
{
    int rgb[3];
    HostColor255(id, rgb);
    // Room for the hash sign, six digits and the terminator; the clamp in HostColor255 keeps each
    // channel to two digits.
    char text[8];
    std::snprintf(text, sizeof(text), "#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
    return QString::fromLatin1(text);
}

QString QtFolder()
{
    return QString::fromStdString(HostToStdString(GetResourceFolder().GetString())) + "/qt";
}

HostPath PreferenceFile(const char* name);

// A file of the host's preference folder; empty while the folder is unknown.
QString PreferencePath(const char* name)
{
    const HostPath file = PreferenceFile(name);
    return file.IsEmpty() ? QString() : QString::fromStdString(HostToStdString(file.GetString()));
}

// The name is appended to the folder as it is, so it must bring its own leading slash, as in
// "/lorvane_rv.cfg". An empty path means there is no host or no profile folder yet.
HostPath PreferenceFile(const char* name)
{
    HostServices* host = kx::Host();
    if (!host)
        return HostPath();
    const HostPath folder = host->GetProfileFolder();
    if (folder.IsEmpty())
        return HostPath();
    return HostPath(folder.GetString() + HostString(name));
}

// One more reference to this module, never released: Qt keeps pointers into it (the style, the
// message handler, widgets' tables) until the process ends. Only a module already loaded under
// that path is referenced; nothing new is loaded.
void PinOwnModule()
{
    const HostPath* module = GetModulePath();
    if (!module || module->IsEmpty())
        return;
    const std::string path = HostToStdString(module->GetString());
#ifdef _WIN32
    LoadLibraryUtf8(path);
#else
    // RTLD_NOLOAD yields a handle only for a library already in the process, and RTLD_NODELETE
    // keeps it mapped even after a later dlclose.
    dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

#ifdef _WIN32
// A known source of crashes in Qt windows: warned about, start-up goes on. Only a library already
// in the process is looked for; it is never loaded to find out.
void WarnAboutNahimicOsd()
{
    if (!GetModuleHandleA("NahimicOSD.dll"))
        return;
    LW_Log(LW_LOG_WARNING, "The Nahimic Audio Driver OSD was detected. This is known to cause application "
                           "instability. Please disable the Nahimic Service.");
    HostServices* host = kx::Host();
    const HostPath* module = GetModulePath();
    // The log line above is written in any case; the console text and dialog need the host and the
    // module path for the resource string.
    if (!host || !module)
        return;
    const HostString text = host->GetResourceString(*module, 58);
    host->ConsolePrint(HostString("Lorvane:") + text, 0);
    if (IsInteractiveHost())
        host->MessageDialog(text);
}
#endif

} // namespace

// --- RViewStyleProvider ---

RViewStyleProvider::RViewStyleProvider(const LWVector3& text, const LWVector3& secondary, float uiScale)
    : m_text(text), m_secondary(secondary), m_uiScale(uiScale)
{
}

LWVector3 RViewStyleProvider::GetTextColor() const
{
    return m_text;
}

LWVector3 RViewStyleProvider::GetSecondaryColor() const
{
    return m_secondary;
}

LWString RViewStyleProvider::GetIconFile(int32_t key) const
{
    return RenderViewStyleProvider::GetIconFile(key);
}

// Returns a path Qt can open: ":/" reads from compiled-in resources, "theme:/" goes through the
// search path that StartQtInHost sets. An unknown icon stays empty instead of becoming a bare
// prefix.
LWString RViewStyleProvider::GetIconPath(int32_t key) const
{
    // The host's own snapshot icon, from its theme folder.
    if (key == 2)
        return LWString("theme:/icons/snapshot_pv.png");
    const LWString file = GetIconFile(key);
    if (file.empty())
        return file;
    return LWString((m_resourcePrefix ? ":/" : "theme:/") + file.str());
}

LWString RViewStyleProvider::GetDefaultFolder(int32_t index) const
{
    return RenderViewStyleProvider::GetDefaultFolder(index);
}

float RViewStyleProvider::GetUiScale() const
{
    return m_uiScale;
}

// --- Qt in the host ---

bool RViewLayeredWindows()
{
    HostUiServices* ui = kx::Ui();
    return ui && ui->GetConfigBool(kLayeredWindowsName);
}

// Returns false and changes nothing when an application already exists, the host is not
// interactive or it has no UI services. The settings made before the QApplication is constructed
// are ones Qt reads while it starts or creates its first windows.
bool StartQtInHost()
{
    HostUiServices* ui = kx::Ui();
    if (QCoreApplication::instance() || !IsInteractiveHost() || !ui)
        return false;
#ifdef _WIN32
    WarnAboutNahimicOsd();
#endif
    if (!qEnvironmentVariableIsEmpty("QT_DEVICE_PIXEL_RATIO")) {
        LW_Log(LW_LOG_DEBUG, "RView: Detected QT_DEVICE_PIXEL_RATIO override. Disabling");
        qunsetenv("QT_DEVICE_PIXEL_RATIO");
    }
    // Installed before the application so that start-up messages, such as a platform plug-in that
    // fails to load, reach the log. The old handler is kept for ShutdownRenderView.
    g_previousMessageHandler = qInstallMessageHandler(&ForwardQtMessage);
    g_messageHandlerInstalled = true;

    const QString resources = QString::fromStdString(HostToStdString(GetResourceFolder().GetString()));
#ifdef _WIN32
    // The platform plug-in is looked up while QApplication is constructed, so the folder has to be
    // known by then.
    QCoreApplication::addLibraryPath(resources + "/libs/win64/qtplugins");
#endif
    const QString qtFolder = resources + "/qt";
    QDir::setSearchPaths("images", {QDir::toNativeSeparators(qtFolder + "/images")});
    QDir::setSearchPaths("theme", {QDir::toNativeSeparators(qtFolder + "/themes/kx")});

    QSurfaceFormat format;
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // Interval 0 makes buffer swaps return without waiting for the display's refresh.
    format.setSwapInterval(0);
    if (RViewLayeredWindows())
        format.setAlphaBufferSize(8);
    QSurfaceFormat::setDefaultFormat(format);

    g_messageHookInstalled = ui->AddMessageHook(&QtMessageHook, nullptr);

    // Set again for each start, since QApplication may change the count when it takes out
    // arguments it recognises.
    g_qtArgc = 1;
    // The offscreen platform never frees its screen objects: what Qt allocates while it starts
    // is not counted by a sanitizer build's leak checker, so that a clean exit reports nothing.
#ifdef LWKX_LEAK_CHECKER
    __lsan_disable();
#endif
    g_qtApp = new QApplication(g_qtArgc, g_qtArgv);
#ifdef LWKX_LEAK_CHECKER
    __lsan_enable();
#endif
    PinOwnModule();
    // QApplication takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(new RenderViewProxyStyle());
    // Otherwise closing the last Qt window would make Qt quit, though the host goes on running.
    QApplication::setQuitOnLastWindowClosed(false);
    return true;
}

// Takes everything down in reverse dependency: widgets, message hook, application, message
// handler. Each part is tested and reset, so a second call or one after a failed start does
// nothing.
void ShutdownRenderView()
{
    // Cut off first, so that the window does not call into its host while it is being destroyed.
    if (g_renderViewWindow)
        g_renderViewWindow->SetHost(nullptr);
    if (g_renderViewContainer) {
        if (g_renderViewWindow && g_renderViewContainer->layout()) {
            g_renderViewContainer->layout()->removeWidget(g_renderViewWindow);
            // A widget deletes its children. Without this step the container would delete the
            // window, and the delete below would free it a second time.
            g_renderViewWindow->setParent(nullptr);
        }
        delete g_renderViewContainer;
        g_renderViewContainer = nullptr;
    }
    delete g_renderViewWindow;
    g_renderViewWindow = nullptr;
    // Deleted after the window, which was given this pointer when it was constructed.
    delete g_renderViewStyle;
    g_renderViewStyle = nullptr;

    if (g_messageHookInstalled) {
        if (HostUiServices* ui = kx::Ui())
            ui->RemoveMessageHook(&QtMessageHook, nullptr);
        g_messageHookInstalled = false;
    }
    if (g_qtApp) {
        // Qt keeps the application's style sheet past the application: one made later in this
        // process (the module loaded again) would start with it.
        g_qtApp->setStyleSheet(QString());
        delete g_qtApp;
        g_qtApp = nullptr;
    }
    // Restored last, so that messages Qt sends while the application is destroyed are still
    // logged. A null previous handler brings back Qt's default one.
    if (g_messageHandlerInstalled) {
        qInstallMessageHandler(g_previousMessageHandler);
        g_previousMessageHandler = nullptr;
        g_messageHandlerInstalled = false;
    }
}

void SaveRenderViewState()
{
    const QString cfg = PreferencePath("/lorvane_rv.cfg");
    if (!g_renderViewWindow || !g_renderViewStateEnabled || cfg.isEmpty())
        return;
    // Beside and renamed over, so that a failed write keeps the last state.
    if (!WriteFileReplacing(cfg, QByteArray::fromStdString(g_renderViewWindow->SaveState())))
        LW_Log(LW_LOG_WARNING, "RView: could not write '%s'", cfg.toUtf8().constData());
}

// Makes the style provider, the window and the container on the first call. Later calls return
// true with the existing window and leave its host and scale as they are. Without a host the style
// provider may still be made and kept, but the result is false.
bool CreateRenderViewWindow(RenderViewHost* host, float uiScale, LWCamera** renderCamera, LWCamera** displayCamera)
{
    // The cameras' post-effect blocks come with the window's setters of host values.
    (void)renderCamera, (void)displayCamera;
    if (!g_renderViewStyle) {
        HostServices* services = kx::Host();
        if (!services)
            return false;
        g_renderViewStyle = new RViewStyleProvider(ToLWVector3(services->GetApplicationColor(kColorText)),
                                                   ToLWVector3(services->GetApplicationColor(kColorSecondary)),
                                                   uiScale);
    }
    if (!host)
        return false;
    if (g_renderViewWindow)
        return true;
    g_renderViewStyle->SetResourcePrefix(false);
    g_renderViewWindow = new RenderView(nullptr, Qt::WindowFlags(), g_renderViewStyle);
    g_renderViewWindow->SetHost(host);
    // The tool bars are fixed in place, so the user can neither drag them nor tear them off into
    // windows of their own.
    for (QToolBar* bar : g_renderViewWindow->findChildren<QToolBar*>()) {
        bar->setFloatable(false);
        bar->setMovable(false);
    }
    bool applied = false;
    const QString cfg = PreferencePath("/lorvane_rv.cfg");
    if (g_renderViewStateEnabled && !cfg.isEmpty()) {
        g_renderViewWindow->SetUpdatingFromHost(true);
        QFile text(cfg);
        if (text.exists() && text.open(QIODevice::ReadOnly)) {
            QByteArray bytes = text.readAll();
            // A text editor may have put a UTF-8 byte order mark in front; its three bytes are
            // dropped before the state is parsed.
            if (bytes.startsWith("\xEF\xBB\xBF"))
                bytes.remove(0, 3);
            applied = g_renderViewWindow->LoadState(bytes.toStdString());
        }
        // The older file counts only when the text file is absent, unreadable or rejected by
        // LoadState.
        QFile legacy(PreferencePath("/lorvane_rv.dat"));
        if (!applied && legacy.exists() && legacy.open(QIODevice::ReadOnly))
            applied = g_renderViewWindow->RestoreWindowState(legacy.readAll());
        g_renderViewWindow->SetUpdatingFromHost(false);
    }
    if (!applied)
        g_renderViewWindow->setScaleMode(RenderView::ScaleFitWindow);
    // Made without a parent and not shown here. Its layout has no margins or spacing, so a window
    // parked in it fills it completely.
    if (!g_renderViewContainer) {
        g_renderViewContainer = new QDialog(nullptr);
        auto* layout = new QVBoxLayout(g_renderViewContainer);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    return true;
}

// Fills the dark style sheet with the host's current colours. It has to run again when those
// colours change, since the values are written into the sheet as text.
void ApplyRenderViewStyleSheet()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    int background[3];
    HostColor255(kColorBackground, background);
    // The brightest channel decides: 76 gives 0.298 and counts as dark, 77 gives 0.302 and clears
    // the sheet, leaving the plain Qt style.
    const double value = *std::max_element(background, background + 3) / 255.0;
    if (value > 0.3) {
        app->setStyleSheet(QString());
        return;
    }
    QFile file(QtFolder() + "/dark.qss");
    // Without a readable file the sheet set earlier stays in force.
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    QString sheet = QString::fromUtf8(file.readAll());
    // The closing dollar sign keeps a token from matching the start of a longer one, as with
    // BG_ACTIVE and BG_ACTIVE_HIGHLIGHT, so the order of replacement does not matter.
    const struct {
        const char* token;
        Int32 color;
    } tokens[] = {
        {"$COLOR_BG$", 1000},
        {"$COLOR_ICONS_BG_HIGHLIGHT$", 1346},
        {"$COLOR_ICONS_BG_ACTIVE_HIGHLIGHT$", 1347},
        {"$COLOR_ICONS_BG_ACTIVE$", 1284},
        {"$COLOR_BORDER_PALETTE$", 1285},
        {"$COLOR_BGEDIT$", 1001},
    };
    for (const auto& t : tokens)
        sheet.replace(QString::fromLatin1(t.token), HostColorHex(t.color), Qt::CaseSensitive);
    app->setStyleSheet(sheet);
}

// Returns 1 unless the preference is on and a native window and a screen exist.
float ComputeRenderViewUiScale(void* nativeWindow)
{
    if (!nativeWindow || !GetPrefBool(kPrefUiScaleFromScreen, false))
        return 1.0f;
    QScreen* screen = QCoreApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
    if (!screen)
        return 1.0f;
    const int dpi = int(screen->logicalDotsPerInchX());
    // 96 dots per inch is scale 1, so 144 gives 1.5. A reported value below 1 falls back to 1
    // rather than shrinking the UI to nothing.
    const float scale = dpi < 1 ? 1.0f : float(dpi) / 96.0f;
    LW_Log(LW_LOG_DEBUG, "RView: DPI:%d UI Scale: %f", dpi, double(scale));
    return scale;
}

void ResetRenderViewStateFiles()
{
    if (HostServices* host = kx::Host()) {
        for (const char* name : {"/lorvane_rv.dat", "/lorvane_rv.cfg"}) {
            const HostPath file = PreferenceFile(name);
            if (!file.IsEmpty() && host->FileExists(file))
                host->DeleteFile(file, DELETEFILE_FILESONLY);
        }
    }
    // Also set when there is no host. Without it, the next SaveRenderViewState would write the
    // open window's state back into the file just deleted.
    g_renderViewStateEnabled = false;
}
