// The RenderView window as its constructor leaves it: icons, remembered folders, start-up state,
// the status button's clicks and the window's small action and denoise helpers.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "support/LogCapture.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>

namespace {

// Sets or unsets an environment variable for one scope.
class ScopedEnv {
public:
    // The variable's earlier presence is read before anything is changed, because an unset
    // variable and an empty one both come back from qgetenv as an empty array. A null value unsets
    // the variable, while "" leaves it set but empty. The name pointer is kept for the destructor
    // and must outlive the object; the value is used in this constructor alone.
    ScopedEnv(const char* name, const char* value) : m_name(name), m_had(qEnvironmentVariableIsSet(name))
    {
        m_old = qgetenv(name);
        if (value)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    // Locals are destroyed in reverse order, so a window declared after its ScopedEnv is gone
    // before the variable gets its old state back. A variable that was absent is removed again
    // instead of being left empty.
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

// A made-up folder inside the test's sandbox: windows create their shortcuts folder below the
// preset folder.
QString Box(const char* path)
{
    // The path is appended as it stands, so it has to begin with a slash.
    return qEnvironmentVariable("LW_TEST_SANDBOX_DIR") + path;
}

class FolderStyle : public RenderViewStyleProvider {
public:
    // Slot 1 gets an empty string, which lets the tests see what fills a slot the provider leaves
    // open. The other slots get a path ending in their own index, so a mixed-up slot shows in the
    // comparison.
    LWString GetDefaultFolder(int32_t index) const override
    {
        return index == 1 ? LWString() : LWString(Box("/provider/").toStdString() + std::to_string(index));
    }
    // Key 5 names no file: the built-in icon stands in.
    LWString GetIconPath(int32_t key) const override
    {
        return key == 5 ? LWString(":/nowhere/red.png") : RenderViewStyleProvider::GetIconPath(key);
    }
};

TEST(RenderViewConstruction, WithoutProviderScaleOneEveryIconAndTheFallbackFolders)
{
    // Both variables are removed before the window is built, otherwise a value from the
    // developer's own environment would take the place of the fallback folders.
    const ScopedEnv snapshots("LORVANE_SNAPSHOT_DIR", nullptr);
    const ScopedEnv presets("LORVANE_PRESET_DIR", nullptr);
    // The core path has to be in place before the constructor runs, since slots 2 and 4 are built
    // from it as Data/LUT and Data/Presets.
    LW_Renderer_SetCoreDataPath(LWString(Box("/opt/lorvane/core").toStdString()));
    RenderView window;
    EXPECT_FLOAT_EQ(window.GetUiScale(), 1.0f);
    // Valid keys run from 0 to 37. The pixmap is rendered as well, because an icon made from a
    // file name that cannot be loaded is not null in itself.
    for (int32_t key = 0; key < 38; ++key) {
        const QIcon icon = window.GetIcon(key);
        ASSERT_FALSE(icon.isNull()) << key;
        EXPECT_FALSE(icon.pixmap(32, 32).toImage().isNull()) << key;
    }
    // Keys just past either end give a null icon instead of reading outside the range.
    EXPECT_TRUE(window.GetIcon(38).isNull());
    EXPECT_TRUE(window.GetIcon(-1).isNull());

    const auto& folders = window.GetLastLocations();
    const QString current = QDir::currentPath();
    EXPECT_EQ(folders[0], current);
    EXPECT_EQ(folders[1], QString());
    EXPECT_EQ(folders[2], Box("/opt/lorvane/core/Data/LUT"));
    EXPECT_EQ(folders[3], current);
    EXPECT_EQ(folders[4], Box("/opt/lorvane/core/Data/Presets"));
    EXPECT_EQ(folders[5], current);
    // The core path belongs to the library and not to the window, so it is emptied again for the
    // tests that follow.
    LW_Renderer_SetCoreDataPath(LWString());
}

TEST(RenderViewConstruction, PresetFolderFromTheEnvironmentBeatsTheProvider)
{
    // The windows get a plain pointer to the style, so it is declared first and outlives both of
    // them.
    FolderStyle style;
    {
        // The temporary byte array lives until the end of this declaration, which is long enough
        // because ScopedEnv does not keep the value pointer. The inner scope ends the window and
        // both settings before the second half chooses its own.
        const ScopedEnv snapshots("LORVANE_SNAPSHOT_DIR", Box("/env/snapshots").toUtf8().constData());
        const ScopedEnv presets("LORVANE_PRESET_DIR", Box("/env/presets").toUtf8().constData());
        RenderView window(nullptr, Qt::WindowFlags(), &style);
        const auto& folders = window.GetLastLocations();
        EXPECT_EQ(folders[0], Box("/provider/0"));
        // The provider returns nothing for slot 1, so this value can come from the environment
        // alone. Slot 4 below is the real contest: the provider offers /provider/4 and loses.
        EXPECT_EQ(folders[1], Box("/env/snapshots"));
        EXPECT_EQ(folders[2], Box("/provider/2"));
        EXPECT_EQ(folders[4], Box("/env/presets"));
        EXPECT_EQ(folders[5], Box("/provider/5"));
    }
    // Set but empty: the provider's folder stays.
    const ScopedEnv presets("LORVANE_PRESET_DIR", "");
    const ScopedEnv snapshots("LORVANE_SNAPSHOT_DIR", nullptr);
    RenderView window(nullptr, Qt::WindowFlags(), &style);
    EXPECT_EQ(window.GetLastLocations()[4], Box("/provider/4"));
    // With neither an environment value nor a provider folder, slot 1 stays empty and does not
    // fall back to the current directory.
    EXPECT_EQ(window.GetLastLocations()[1], QString());
}

TEST(RenderViewConstruction, AProviderWithoutAnIconFallsBackToTheBuiltInOne)
{
    FolderStyle style;
    RenderView window(nullptr, Qt::WindowFlags(), &style);
    RenderView plain;
    // QIcon has no comparison of its own, so both icons are drawn at the same size and compared
    // pixel by pixel as images.
    const QImage fallback = window.GetIcon(5).pixmap(32, 32).toImage();
    ASSERT_FALSE(fallback.isNull());
    EXPECT_EQ(fallback, plain.GetIcon(5).pixmap(32, 32).toImage());
    // A different key must give a different picture; without this check the equality above would
    // also hold if all icons were drawn alike.
    EXPECT_NE(fallback, plain.GetIcon(6).pixmap(32, 32).toImage());
}

TEST(RenderViewConstruction, StartUpState)
{
    // The capture is attached before the window exists, because the creation message looked for at
    // the end is logged during construction.
    LogCapture log;
    log.Attach();
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.GetHost(), nullptr);
    EXPECT_EQ(window.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(window.focusPolicy(), Qt::StrongFocus);

    // The window is not shown here, so isVisible() would be false for every child. isHidden()
    // tells whether a widget was itself hidden, and that is the state these checks are about.
    EXPECT_TRUE(ui.settingsPanel->isHidden());
    ASSERT_EQ(ui.settingsPanel->count(), 2);
    EXPECT_EQ(ui.settingsPanel->tabText(0), "Display");
    EXPECT_EQ(ui.settingsPanel->tabText(1), "Pixel");
    EXPECT_EQ(ui.settingsPanel->currentIndex(), 0);

    EXPECT_FALSE(ui.snapshotList->isHidden());
    EXPECT_EQ(ui.snapshotList->model()->rowCount(), 0);
    EXPECT_TRUE(ui.snapshotLabelWidget->isHidden());
    EXPECT_EQ(ui.snapshotLabelWidget->objectName(), "snapshotLabelWidget");
    for (QPushButton* b : {ui.setA, ui.setB, ui.loadPostFx})
        EXPECT_FALSE(b->isEnabled()) << b->text().toStdString();
    EXPECT_TRUE(ui.notesView->isReadOnly());
    EXPECT_TRUE(ui.notesEditor->isHidden());

    EXPECT_TRUE(ui.statusLabel->isHidden());
    EXPECT_TRUE(ui.progressBar->isHidden());
    EXPECT_TRUE(ui.statusButton->text().isEmpty());
    EXPECT_TRUE(ui.overlayLabel->isHidden());
    EXPECT_EQ(ui.overlayLayout->alignment(), Qt::AlignHCenter | Qt::AlignBottom);
    EXPECT_TRUE(ui.poller->IsTimerRunning());
    // The window hears the image pixel under the mouse.
    EXPECT_EQ(ui.view->GetPixelListener(), static_cast<FrameBufferMouseListener*>(&window));

    // The parameter blocks have different types; casting each to const void* lets one list and one
    // loop cover them all.
    for (auto* params : {static_cast<const void*>(ui.colorManagement), static_cast<const void*>(ui.lut),
                         static_cast<const void*>(ui.colorControls), static_cast<const void*>(ui.physicalCamera),
                         static_cast<const void*>(ui.bloom), static_cast<const void*>(ui.streak),
                         static_cast<const void*>(ui.flare), static_cast<const void*>(ui.dof),
                         static_cast<const void*>(ui.tintaLooks)})
        EXPECT_NE(params, nullptr);
    EXPECT_EQ(ui.denoise, DenoiseSettings());

    // Sorting a copy and comparing it with the original proves the order without spelling out the
    // option names. The comparison is case-sensitive, so capitals come before lower-case letters.
    QStringList sorted = ui.renderOptionNames;
    sorted.sort(Qt::CaseSensitive);
    EXPECT_EQ(ui.renderOptionNames, sorted);
    EXPECT_EQ(ui.renderOptionNames.size(), int(LW_RenderOption_GetNumAvailableOptions()));

    // Construction may log other lines too, so the whole capture is searched for one with the
    // right level and text instead of expecting it at a fixed position.
    bool created = false;
    for (const auto& line : log.Lines())
        created = created || (line.level == LW_LOG_INFO && line.text == "Lorvane RenderView Created");
    EXPECT_TRUE(created);
}

TEST(RenderViewConstruction, StatusButtonClicksFromTheStart)
{
    RenderView window;
    LWRightClickButton* button = window.GetUi().statusButton;
    // The size gives the click points their meaning: with a width of 60, x = 5 lies inside the
    // button and x = 200 outside it.
    button->resize(60, 13);
    QSignalSpy left(button, &LWRightClickButton::leftClicked);
    QSignalSpy right(button, &LWRightClickButton::rightClicked);
    RenderViewLogSink::Instance()->Output(LW_LOG_ERROR, "missing texture");

    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(left.count(), 1);
    EXPECT_EQ(right.count(), 0);
    // A left click leaves the kept message alone, so the sink still holds the error put in above,
    // under level 1.
    EXPECT_EQ(RenderViewLogSink::Instance()->Latest().level, 1);

    // A right click clears the kept message.
    QTest::mouseClick(button, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(left.count(), 1);
    EXPECT_EQ(right.count(), 1);
    EXPECT_EQ(RenderViewLogSink::Instance()->Latest().level, RenderViewLogSink::kNoMessage);

    // A press that leaves the button before its release is no click.
    QTest::mousePress(button, Qt::RightButton, {}, QPoint(5, 5));
    // The release lands at x = 200, beyond the 60 pixel width, so the right-click count stays at
    // 1.
    QTest::mouseRelease(button, Qt::RightButton, {}, QPoint(200, 5));
    EXPECT_EQ(right.count(), 1);
}

TEST(RenderViewConstruction, StatusButtonShowsTheLatestMessageUntilCleared)
{
    RenderView window;
    LWRightClickButton* button = window.GetUi().statusButton;
    // At 400 pixels the short warning fits whole, while 400 letters would have to be one pixel
    // wide each to fit.
    button->resize(400, 13);
    // The slot is called directly, which keeps the test independent of how messages travel from
    // the log to the window.
    window.on_rvLogMonitor_logMessageRecieved(LWLogMsg(LW_LOG_WARNING, "slow texture read"));
    EXPECT_EQ(button->text(), "slow texture read");
    EXPECT_FALSE(button->icon().isNull());
    // A long text is elided to the button's room.
    window.on_rvLogMonitor_logMessageRecieved(LWLogMsg(LW_LOG_ERROR, std::string(400, 'x').c_str()));
    EXPECT_LT(button->text().size(), 400);
    EXPECT_FALSE(button->text().isEmpty());
    window.ClearStatusLogButton();
    EXPECT_TRUE(button->text().isEmpty());
    EXPECT_TRUE(button->icon().isNull());
}

TEST(RenderViewConstruction, NotesOverlayAlignment)
{
    RenderView window;
    // Horizontal 0 and 2 mean left and right, vertical 0 means top, and everything else in the
    // table ends at centre or bottom. So {7, -3} gives bottom centre, the same alignment the
    // window starts with.
    const struct {
        int32_t h, v;
        Qt::Alignment expected;
    } cases[] = {
        {0, 0, Qt::AlignLeft | Qt::AlignTop},     {2, 1, Qt::AlignRight | Qt::AlignBottom},
        {1, 0, Qt::AlignHCenter | Qt::AlignTop},  {7, -3, Qt::AlignHCenter | Qt::AlignBottom},
        {-1, 1, Qt::AlignHCenter | Qt::AlignBottom},
    };
    for (const auto& c : cases) {
        window.SetRenderInfoAlignment(c.h, c.v);
        EXPECT_EQ(window.GetUi().overlayLayout->alignment(), c.expected) << c.h << " " << c.v;
    }
}

TEST(RenderViewConstruction, DenoiseEngineThreeNeedsGpuPlatformZero)
{
    RenderView window;
    // Being in the list is what counts, not the position or the length: {1, 2} has two platforms
    // and still refuses engine 3, while {2, 0} accepts it with 0 in second place.
    const struct {
        std::vector<int> platforms;
        bool engine3;
    } cases[] = {{{}, false}, {{1, 2}, false}, {{2, 0}, true}, {{0}, true}};
    for (const auto& c : cases) {
        LWTest_SetGPUComputePlatforms(c.platforms);
        EXPECT_EQ(RenderView::IsDenoiseEngineAvailable(3), c.engine3) << c.platforms.size();
        EXPECT_TRUE(RenderView::IsDenoiseEngineAvailable(0));
        EXPECT_TRUE(RenderView::IsDenoiseEngineAvailable(2));
    }
    // With the list empty again, engine 3 is unavailable. Four engines are offered below and three
    // arrive, because AddDenoiseEngine leaves out the one that cannot run.
    LWTest_SetGPUComputePlatforms({});
    QComboBox engines;
    for (int32_t engine = 0; engine < 4; ++engine)
        window.AddDenoiseEngine(&engines, QString("Engine %1").arg(engine), engine);
    ASSERT_EQ(engines.count(), 3);
    // The engine number travels as item data, so code reading the combo does not depend on row
    // positions.
    EXPECT_EQ(engines.itemData(2).toInt(), 2);
    EXPECT_EQ(engines.itemText(2), "Engine 2");
}

TEST(RenderViewConstruction, ActionHelpers)
{
    RenderView window;
    QMenu menu;
    QWidgetAction* button = window.CreateMenuButtonAction(window.GetIcon(17), "Render", &menu);
    auto* tool = qobject_cast<QToolButton*>(button->defaultWidget());
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->popupMode(), QToolButton::MenuButtonPopup);
    EXPECT_EQ(tool->menu(), &menu);
    EXPECT_FALSE(tool->isCheckable());
    QSignalSpy triggered(button, &QAction::triggered);
    // A QWidgetAction does not turn clicks on its default widget into triggered by itself; the
    // single signal shows that the helper made that connection.
    tool->click();
    EXPECT_EQ(triggered.count(), 1);
    // The tool button is deleted while the local menu it points to still exists. The pointer must
    // not be used after this line.
    delete tool;

    QAction* shortcut = window.CreateShortcutAction("Frame All", QKeySequence(Qt::Key_F), 7);
    EXPECT_EQ(shortcut->parent(), &window);
    EXPECT_EQ(shortcut->shortcut(), QKeySequence(Qt::Key_F));
    // With this context the key works while the window or one of its children has the focus, and
    // not across the whole application.
    EXPECT_EQ(shortcut->shortcutContext(), Qt::WidgetWithChildrenShortcut);
    EXPECT_EQ(shortcut->data().toInt(), 7);

    QAction* rate = nullptr;
    // A plain QAction serves as the receiver: its trigger() slot emits triggered, so the spy can
    // count the calls without a special test class.
    QAction receiver;
    QSignalSpy received(&receiver, &QAction::triggered);
    window.CreateSnapRateAction(rate, &menu, "5%", "snap5", true, true, SLOT(trigger()), &receiver);
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->parent(), &menu);
    EXPECT_EQ(rate->objectName(), "snap5");
    EXPECT_TRUE(rate->isChecked());
    rate->trigger();
    EXPECT_EQ(received.count(), 1);
    QAction* plain = nullptr;
    // A null slot and receiver are accepted, which allows an entry without a connection; with both
    // flags false the action is not checkable either.
    window.CreateSnapRateAction(plain, &menu, "7%", "snap7", false, false, nullptr, nullptr);
    EXPECT_FALSE(plain->isCheckable());
}

} // namespace
