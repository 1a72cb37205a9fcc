// Qt inside the host: the one application, its message hook, message handler and style, the
// RenderView window with its provider and container, the dark style sheet, the UI scale and the
// reset of the window's state files.
#include "RViewFixture.h"

#include "Preferences.h"
#include "RView/RViewQt.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewHost.h"

#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QMessageLogger>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QTimer>
#include <QToolBar>

#include <lw/lwcore.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Collects the log lines written while it is alive, each as the level, a space and the text, for
// example "5 QT Warning: w 3". Where a test declares it decides what it sees, so it is declared
// just before the call under test.
class LogLines final : public LWLogSink {
public:
    LogLines() { LW_Log_AddSink(this); }
    // Unregisters before the object goes, or the log would keep a pointer to a destroyed sink.
    ~LogLines() override { LW_Log_RemoveSink(this); }
    void Output(int level, const char* text) override { lines.push_back(std::to_string(level) + " " + text); }
    // Matches a whole line, level prefix included, not a part of one.
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    std::vector<std::string> lines;
};

// Overrides nothing but the destructor, so the window runs on the base class's behaviour; the
// tests need it as an object whose address they can compare.
class PlainHost final : public RenderViewHost {
public:
    ~PlainHost() override = default;
};

// Asks Qt afresh on each call, so it stays right across a shutdown and a new start; the result is
// null while no application exists.
QApplication* App()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Turns 8-bit channels into the 0 to 1 range of host colours: 0x80 becomes 128 / 255 = 0.502,
// which the style sheet must show as 80 again.
Vector Rgb255(int r, int g, int b)
{
    return Vector(r / 255.0, g / 255.0, b / 255.0);
}

void WriteFile(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the code under test opens it.
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

using RViewQt = RViewFixture;

TEST_F(RViewQt, TheModuleStartsOneApplicationThatOutlivesItsWindows)
{
    ASSERT_NE(App(), nullptr);
    // The fixture has already started Qt, so this call must be refused, and the check below shows
    // that the refusal adds no second hook.
    EXPECT_FALSE(StartQtInHost()) << "a second start while Qt runs";
    EXPECT_EQ(ui().MessageHookCount(), 1u);
    // Qt's default is true, which would let closing the last window end the application.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
}

TEST_F(RViewQt, ProxyStyleTurnsWidgetAnimationsOffAndKeepsEveryOtherHint)
{
    auto* proxy = dynamic_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    QStyle* base = proxy->baseStyle();
    ASSERT_NE(base, nullptr);
    // If the base style already returned 0, the next check would pass without the proxy doing
    // anything.
    ASSERT_NE(base->styleHint(QStyle::SH_Widget_Animate), 0) << "the base style would hide the change";
    EXPECT_EQ(proxy->styleHint(QStyle::SH_Widget_Animate), 0);
    for (auto hint : {QStyle::SH_ToolTip_WakeUpDelay, QStyle::SH_Widget_Animation_Duration,
                      QStyle::SH_Menu_SubMenuPopupDelay, QStyle::SH_ToolButtonStyle})
        EXPECT_EQ(proxy->styleHint(hint), base->styleHint(hint)) << hint;
    // The cast picks the QWidget overload, since a bare nullptr would also match the QApplication
    // one. The check is that the call returns without a crash.
    proxy->polish(static_cast<QWidget*>(nullptr)); // ignored, not passed on
}

TEST_F(RViewQt, QueuedSignalOfAWorkerArrivesOnlyThroughTheHostLoop)
{
    QObject sender;
    QObject receiver; // lives on the main thread
    std::atomic<int> delivered{0};
    std::thread::id deliveredOn;
    // With the receiver as context and a queued connection, the lambda runs on the receiver's
    // thread, here the main one, although the worker emits the signal.
    QObject::connect(
        &sender, &QObject::objectNameChanged, &receiver,
        [&] {
            deliveredOn = std::this_thread::get_id();
            ++delivered;
        },
        Qt::QueuedConnection);
    // Joining first means the event is already posted when the loop is blocked, so a count of 0
    // below comes from the block and not from a slow worker. The name changes once, from empty to
    // "block", hence exactly one delivery.
    std::thread([&] { sender.setObjectName("block"); }).join();

    ui().SetMainLoopBlocked(true);
    // The loop is expected to run into its 100 ms limit here, so the helper returns false.
    EXPECT_FALSE(RunLoopUntil([&] { return delivered > 0; }, 100));
    EXPECT_EQ(delivered, 0) << "nothing may deliver Qt's posted events while the loop takes no message";
    ui().SetMainLoopBlocked(false);
    EXPECT_TRUE(RunLoopUntil([&] { return delivered > 0; }, 5000));
    EXPECT_EQ(delivered, 1);
    EXPECT_EQ(deliveredOn, std::this_thread::get_id());
}

TEST_F(RViewQt, QtTimersRunThroughTheHostLoop)
{
    // Timers are not posted events: they need Qt's own dispatch, which the hook runs once per pass.
    int fired = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++fired; });
    timer.start(20);
    // Waiting for a second shot shows that dispatch goes on from pass to pass.
    EXPECT_TRUE(RunLoopUntil([&] { return fired >= 2; }, 5000));
}

TEST_F(RViewQt, QtMessagesGoToTheCoreLogAtTheirLevels)
{
    struct Case {
        void (*emit)(const QMessageLogger&);
        std::string line;
    };
    // Debug, info and warning share level 5 and differ by their prefix; critical goes out at level
    // 1.
    const Case cases[] = {
        {[](const QMessageLogger& l) { l.debug("d %d", 1); }, "5 QT Debug: d 1"},
        {[](const QMessageLogger& l) { l.info("i %d", 2); }, "5 QT Info: i 2"},
        {[](const QMessageLogger& l) { l.warning("w %d", 3); }, "5 QT Warning: w 3"},
        {[](const QMessageLogger& l) { l.critical("c %d", 4); }, "1 QT Critical: c 4"},
    };
    for (const Case& c : cases) {
        // A new sink per case keeps the lines apart: the message first, then file and line, then
        // the function, in that order.
        LogLines log;
        c.emit(QMessageLogger("view.cpp", 42, "Paint"));
        EXPECT_EQ(log.lines, (std::vector<std::string>{c.line, "5 (view.cpp:42)", "5 (Paint)"}));
    }
    LogLines log;
    QMessageLogger().warning("bare");
    EXPECT_EQ(log.lines, std::vector<std::string>{"5 QT Warning: bare"}) << "no context lines without a context";
}

TEST_F(RViewQt, DarkThemeFillsTheShippedSheetWithTheHostColours)
{
    ui().SetInterfaceColor(1000, Rgb255(76, 76, 76)); // value 0.298: dark
    ui().SetInterfaceColor(1346, Rgb255(0x80, 0x40, 0xff));
    ApplyRenderViewStyleSheet();
    const std::string sheet = App()->styleSheet().toStdString();
    ASSERT_FALSE(sheet.empty());
    EXPECT_NE(sheet.find("QToolButton"), std::string::npos);
    EXPECT_NE(sheet.find("#4c4c4c"), std::string::npos);
    EXPECT_NE(sheet.find("#8040ff"), std::string::npos);
    // Tokens are delimited by dollar signs, so one left in the sheet means a token without a
    // colour.
    EXPECT_EQ(sheet.find('$'), std::string::npos) << "every token replaced";
}

TEST_F(RViewQt, LightThemeClearsTheSheet)
{
    // Sets a sheet first, so that an empty one afterwards proves it was cleared.
    App()->setStyleSheet("QLabel { color: red; }");
    // One step above the 76 of the dark test: together the two tests pin the switch between 76 and
    // 77 of 255.
    ui().SetInterfaceColor(1000, Rgb255(77, 77, 77)); // value 0.302: light
    ApplyRenderViewStyleSheet();
    EXPECT_TRUE(App()->styleSheet().isEmpty());
}

TEST_F(RViewQt, WindowGetsTheHostLookAndAParkingContainer)
{
    // These components are exact in binary, so the float comparisons further down can use plain
    // equality.
    ui().SetInterfaceColor(59, Vector(0.75, 0.5, 0.25));
    ui().SetInterfaceColor(1315, Vector(0.125, 0.25, 1.0));
    // Without a host the call fails and must leave the global pointer null.
    EXPECT_FALSE(CreateRenderViewWindow(nullptr, 1.5f, nullptr, nullptr));
    EXPECT_EQ(g_renderViewWindow, nullptr);

    PlainHost host;
    ASSERT_TRUE(CreateRenderViewWindow(&host, 1.5f, nullptr, nullptr));
    ASSERT_NE(g_renderViewWindow, nullptr);
    ASSERT_NE(g_renderViewStyle, nullptr);
    ASSERT_NE(g_renderViewContainer, nullptr);
    RenderView* window = g_renderViewWindow;
    EXPECT_EQ(window->GetHost(), &host);
    EXPECT_EQ(window->parentWidget(), nullptr);
    EXPECT_FLOAT_EQ(window->GetUiScale(), 1.5f);
    EXPECT_EQ(window->GetRequestedScaleMode(), 2) << "no state read: fit to window";
    EXPECT_EQ(g_renderViewStyle->GetTextColor(), (LWVector3{0.75f, 0.5f, 0.25f}));
    EXPECT_EQ(g_renderViewStyle->GetSecondaryColor(), (LWVector3{0.125f, 0.25f, 1.0f}));
    const auto bars = window->findChildren<QToolBar*>();
    ASSERT_FALSE(bars.isEmpty());
    for (QToolBar* bar : bars) {
        EXPECT_FALSE(bar->isFloatable());
        EXPECT_FALSE(bar->isMovable());
    }
    EXPECT_EQ(g_renderViewContainer->parentWidget(), nullptr);
    EXPECT_FALSE(g_renderViewContainer->isVisible());
    QLayout* layout = g_renderViewContainer->layout();
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(layout->spacing(), 0);
    EXPECT_EQ(layout->contentsMargins(), QMargins());

    // The window is made once.
    QDialog* container = g_renderViewContainer;
    // A true result also covers a window that already exists: the call with another scale
    // succeeds, yet window and container stay the same objects.
    EXPECT_TRUE(CreateRenderViewWindow(&host, 2.0f, nullptr, nullptr));
    EXPECT_EQ(g_renderViewWindow, window);
    EXPECT_EQ(g_renderViewContainer, container);
    ShutdownRenderView(); // detaches the host before it goes
}

TEST_F(RViewQt, UiScaleFollowsTheScreenOnlyWhenThePreferenceAsksForIt)
{
    // Stands for the native window; the test needs just a non-null pointer.
    int window = 0;
    {
        LogLines log;
        // With the preference still off the scale is 1 and nothing is logged, even though a window
        // is given.
        EXPECT_EQ(ComputeRenderViewUiScale(&window), 1.0f);
        EXPECT_TRUE(log.lines.empty());
    }
    BaseContainer prefs;
    ASSERT_TRUE(GetPluginPrefContainer(prefs));
    // The container is read, changed in one entry and written back, so its other entries are kept.
    prefs.SetBool(19011, true);
    ASSERT_TRUE(host().SetPluginPreferences(kPluginPrefContainerId, prefs));

    EXPECT_EQ(ComputeRenderViewUiScale(nullptr), 1.0f) << "no native window to ask";
    // The DPI is cut to a whole number before the division by 96: 120 gives 1.25 and 144 gives
    // 1.5.
    const int dpi = int(QGuiApplication::primaryScreen()->logicalDotsPerInchX());
    ASSERT_GE(dpi, 1);
    const float expected = float(dpi) / 96.0f;
    // Declared after the call with a null window, so it holds the line of the next call alone.
    LogLines log;
    EXPECT_FLOAT_EQ(ComputeRenderViewUiScale(&window), expected);
    char line[64];
    // %f prints six decimals, so 96 DPI gives "5 RView: DPI:96 UI Scale: 1.000000".
    std::snprintf(line, sizeof(line), "5 RView: DPI:%d UI Scale: %f", dpi, double(expected));
    EXPECT_EQ(log.lines, std::vector<std::string>{line});
}

TEST_F(RViewQt, ShutdownTakesQtDownAndLeavesTheHostLoopAlone)
{
    PlainHost host;
    ASSERT_TRUE(CreateRenderViewWindow(&host, 1.0f, nullptr, nullptr));
    // Parked in the container, as between showings of the dialog.
    g_renderViewContainer->layout()->addWidget(g_renderViewWindow);
    // A QPointer turns null when its object is destroyed, so these show real deletion, where the
    // globals alone would show just a reset pointer.
    QPointer<RenderView> window = g_renderViewWindow;
    QPointer<QDialog> container = g_renderViewContainer;
    // Left set on purpose until shutdown: the application started again below must not inherit it.
    App()->setStyleSheet("QLabel { color: red; }");

    ShutdownRenderView();
    EXPECT_TRUE(window.isNull());
    EXPECT_TRUE(container.isNull());
    EXPECT_EQ(g_renderViewWindow, nullptr);
    EXPECT_EQ(g_renderViewContainer, nullptr);
    EXPECT_EQ(g_renderViewStyle, nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(ui().MessageHookCount(), 0u);
    {
        LogLines log;
        QMessageLogger().debug("after shutdown");
        EXPECT_TRUE(log.lines.empty()) << "Qt's message handler is restored";
    }
    // The condition holds at once; the point is that the host loop still runs with the hook gone.
    EXPECT_TRUE(RunLoopUntil([] { return true; }, 1000));

    // Qt starts again as new (the module loaded once more), without the old style sheet.
    ASSERT_TRUE(StartQtInHost());
    EXPECT_TRUE(App()->styleSheet().isEmpty());
    EXPECT_NE(dynamic_cast<QProxyStyle*>(QApplication::style()), nullptr);
    EXPECT_EQ(ui().MessageHookCount(), 1u);
    ShutdownRenderView();
    // Once more at module end: nothing left to do.
}

// --- without the module's start: a resource folder of the test's own, or no interface ---

class RViewQtBare : public PluginFixture {
protected:
    // Prepares the interface and the module path but does not start Qt, so each test can set its
    // files, environment or interface flags before calling StartQtInHost.
    void SetUp() override
    {
        PluginFixture::SetUp();
        host().SetUiServices(true);
        host().UiModel().SetMainThread();
        m_resources = m_profile / "module";
        // The module path decides where resources are looked up: its folder is m_resources, so a
        // sheet written to qt/dark.qss below it is the one found.
        m_module = HostPath(HostString((m_resources / "lorvane4kx.so").string().c_str()));
        ASSERT_EQ(Initialise(&m_module), 1);
    }
    // Qt goes down while the host still exists. The state flag is a global that the reset test
    // clears, so it is set back for the tests that follow in this process.
    void TearDown() override
    {
        ShutdownRenderView();
        PluginFixture::TearDown();
        g_renderViewStateEnabled = true;
    }

    fs::path m_resources;
    HostPath m_module;
};

TEST_F(RViewQtBare, TokensAreReplacedExactlyAndAMissingSheetChangesNothing)
{
    ASSERT_TRUE(StartQtInHost());
    // The six colours differ from each other and between their own channels, so a swapped id or
    // channel shows in the result.
    const struct {
        Int32 id;
        Vector color;
    } colors[] = {
        {1000, Rgb255(0x10, 0x20, 0x30)}, {1346, Rgb255(0x01, 0x02, 0x03)}, {1347, Rgb255(0xa0, 0xb0, 0xc0)},
        {1284, Rgb255(0xff, 0x00, 0x7f)}, {1285, Rgb255(0x44, 0x55, 0x66)}, {1001, Rgb255(0x0a, 0x0b, 0x0c)},
    };
    for (const auto& c : colors)
        host().UiModel().SetInterfaceColor(c.id, c.color);

    App()->setStyleSheet("QLabel { color: red; }");
    ApplyRenderViewStyleSheet();
    EXPECT_EQ(App()->styleSheet().toStdString(), "QLabel { color: red; }") << "no dark.qss: unchanged";

    // Covers a token used twice, two in one rule, and one name that begins another:
    // $COLOR_ICONS_BG_ACTIVE$ must not touch $COLOR_ICONS_BG_ACTIVE_HIGHLIGHT$. The lower-case
    // token stays, as matching is case-sensitive.
    WriteFile(m_resources / "qt" / "dark.qss",
              "a{c:$COLOR_BG$}b{c:$COLOR_ICONS_BG_HIGHLIGHT$}c{c:$COLOR_ICONS_BG_ACTIVE_HIGHLIGHT$}"
              "d{c:$COLOR_ICONS_BG_ACTIVE$}e{c:$COLOR_BORDER_PALETTE$}f{c:$COLOR_BGEDIT$ $COLOR_BG$}"
              "g{c:$color_bg$}");
    ApplyRenderViewStyleSheet();
    EXPECT_EQ(App()->styleSheet().toStdString(),
              "a{c:#102030}b{c:#010203}c{c:#a0b0c0}d{c:#ff007f}e{c:#445566}f{c:#0a0b0c #102030}g{c:$color_bg$}");
}

TEST_F(RViewQtBare, PixelRatioOverrideIsRemovedAtStart)
{
    // Must be set before the start, because Qt reads it when the application is made. The start
    // removes it from the process environment, so later tests do not see it.
    setenv("QT_DEVICE_PIXEL_RATIO", "2", 1);
    LogLines log;
    ASSERT_TRUE(StartQtInHost());
    EXPECT_EQ(std::getenv("QT_DEVICE_PIXEL_RATIO"), nullptr);
    EXPECT_TRUE(log.Has("5 RView: Detected QT_DEVICE_PIXEL_RATIO override. Disabling"));
}

TEST_F(RViewQtBare, NoQtWithoutAnInterface)
{
    const struct {
        bool uiServices;
        // Either condition is enough to refuse: no interface services, or services present with
        // the user interface switched off.
        bool noUserInterface;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        host().SetUiServices(c.uiServices);
        host().SetNoUserInterface(c.noUserInterface);
        EXPECT_FALSE(StartQtInHost()) << c.uiServices << c.noUserInterface;
        EXPECT_EQ(QCoreApplication::instance(), nullptr);
        EXPECT_EQ(host().UiModel().MessageHookCount(), 0u);
    }
}

TEST_F(RViewQtBare, ResettingTheStateFilesDeletesBothAndStopsTheirUse)
{
    // The third file shares an extension with the first and must survive, so deletion goes by
    // name.
    for (const char* name : {"lorvane_rv.cfg", "lorvane_rv.dat", "other.cfg"})
        WriteFile(m_profile / name, "{}");
    ResetRenderViewStateFiles();
    EXPECT_FALSE(fs::exists(m_profile / "lorvane_rv.cfg"));
    EXPECT_FALSE(fs::exists(m_profile / "lorvane_rv.dat"));
    EXPECT_TRUE(fs::exists(m_profile / "other.cfg"));
    EXPECT_FALSE(g_renderViewStateEnabled);
}

TEST(RViewStyle, IconPathsComeFromTheHostThemeUnlessTheResourcePrefixIsOn)
{
    RViewStyleProvider provider({0.9f, 0.9f, 0.9f}, {0.5f, 0.5f, 0.5f}, 1.25f);
    // Key 2 keeps its theme path in both modes, while the other valid keys switch to the resource
    // prefix. Keys 38 and -1 lie just outside the valid range and give an empty path.
    const struct {
        int32_t key;
        const char* theme;
        const char* resource;
    } cases[] = {
        {2, "theme:/icons/snapshot_pv.png", "theme:/icons/snapshot_pv.png"},
        {17, "theme:/icons/render.png", ":/icons/render.png"},
        {0, "theme:/icons/snapshot_panel.png", ":/icons/snapshot_panel.png"},
        {37, "theme:/icons/rt.png", ":/icons/rt.png"},
        {38, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        // One provider is switched back and forth, so the path has to follow the current setting
        // on each call.
        provider.SetResourcePrefix(false);
        EXPECT_EQ(provider.GetIconPath(c.key).str(), c.theme) << c.key;
        provider.SetResourcePrefix(true);
        EXPECT_EQ(provider.GetIconPath(c.key).str(), c.resource) << c.key;
    }
    // The file name for key 2 differs from its path above, snapshot.png against snapshot_pv.png,
    // so neither can be derived from the other.
    EXPECT_EQ(provider.GetIconFile(2).str(), "icons/snapshot.png");
    EXPECT_FLOAT_EQ(provider.GetUiScale(), 1.25f);
    EXPECT_TRUE(provider.GetDefaultFolder(0).empty());
}
