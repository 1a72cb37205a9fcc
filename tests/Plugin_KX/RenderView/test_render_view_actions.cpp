// The RenderView window's commands: the registry's groups and entries with their default keys and
// check states, keys reaching their slots with the menus closed, the snap-rate and rotation
// groups, the menus and the tool bar; the shortcut registry and the right-click action alone.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/ShortcutRegistry.h"

#include <QAction>
#include <QDir>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected row. The registry test compares it with the live entry at the same index, so row
// order is part of the expectation. `check` folds two QAction properties into one number: 1
// expects isCheckable() without isChecked(), 2 expects both, 0 neither.
struct EntryRow {
    const char* group;
    const char* name;
    const char* text;
    const char* key; // portable text; "" none
    int check;       // 0 not checkable, 1 checkable off, 2 checkable on
};

// Every registered action in creation order, as the window's command tables give them.
const EntryRow kEntries[] = {
    {"Save Image", "saveImageAs", "Save Image As...", "", 0},
    {"Save Image", "saveMultiplayerExrAS", "Save Multilayer EXR As...", "", 0},
    {"Clipboard", "copyFrameBuffer", "Copy Frame Buffer", "Ctrl+C", 0},
    {"View", "snapshots", "Snapshots", "S", 1},
    {"View", "settings", "Settings", "O", 1},
    {"View", "status", "Status", "", 2},
    {"View", "renderInfo", "Render Info", "", 2},
    {"View", "clearLogButton", "Clear Log Button", "", 0},
    {"Render", "focusDOF", "Click to Focus", "", 1},
    {"Render", "clickToFocusOverlay", "Enable Overlay", "", 2},
    {"Render", "selObjIDOverlay", "Enable Overlay", "", 2},
    {"Render", "selMatIDOverlay", "Enable Overlay", "", 2},
    {"Render", "isolateSelected", "Isolate Selected", "", 1},
    {"Render", "isolateLock", "Isolate Lock", "", 0},
    {"Render", "selectObject", "Select Object", "", 1},
    {"Render", "selectMaterial", "Select Material", "", 1},
    {"Render", "iprTextureReload", "IPR Texture Reload", "", 2},
    {"Render", "pixelSamplerRegion", "Pixel Sampler Region", "", 2},
    {"Render", "clearFrameBuffer", "Clear Frame Buffer", "", 0},
    {"Render", "render", "Render", "", 1},
    {"Render", "startStopIPR", "Start/Stop IPR", "", 1},
    {"Render", "bucketRendering", "Bucket Rendering", "", 1},
    {"Render", "renderingEngineRT", "Use RT", "", 1},
    {"Render", "refreshIPR", "Refresh IPR", "", 0},
    {"Render", "freezeTessellation", "Freeze Tessellation", "", 1},
    {"Render", "autoFreezeTessellation", "Auto Freeze Tessellation", "", 1},
    {"Render", "freezeGeometry", "Freeze Geometry Updates", "", 1},
    {"Render", "lockCamera", "Lock Camera", "", 1},
    {"Color Filter", "rgb", "RGB", "", 0},
    {"Color Filter", "red", "Red", "", 0},
    {"Color Filter", "green", "Green", "", 0},
    {"Color Filter", "blue", "Blue", "", 0},
    {"Color Filter", "alpha", "Alpha", "", 0},
    {"Viz Mode", "regualarVizMode", "Regular", "Ctrl+R", 0},
    {"Viz Mode", "clayVizMode", "Clay", "Ctrl+L", 0},
    {"Viz Mode", "samplesVizMode", "Samples", "Ctrl+M", 0},
    {"IPR Undersampling", "0IPRUndersampling", "0", "", 1},
    {"IPR Undersampling", "1IPRUndersampling", "1", "", 1},
    {"IPR Undersampling", "2IPRUndersampling", "2", "", 1},
    {"IPR Undersampling", "3IPRUndersampling", "3", "", 1},
    {"IPR Undersampling", "4IPRUndersampling", "4", "", 1},
    {"IPR Undersampling", "5IPRUndersampling", "5", "", 1},
    {"Region", "configuration", "Configuration", "", 0},
    {"Region", "region", "Region", "R", 1},
    {"Frame", "frameAll", "Frame All", "F", 0},
    {"Frame", "frameRegion", "Frame Region", "Ctrl+F", 0},
    {"Zoom", "zoom200", "200%", "", 0},
    {"Zoom", "zoom100", "100%", "Ctrl+1", 0},
    {"Zoom", "zoom50", "50%", "", 0},
    {"Zoom", "zoom25", "25%", "", 0},
    {"Zoom", "zoomReset", "Reset", "Ctrl+9", 0},
    {"Zoom", "zoomSnapping", "Zoom Snapping", "", 1},
    {"Rotation", "rotate0", "Rotate 0", "", 2},
    {"Rotation", "rotate90ccw", "Rotate 90 CCW", "", 1},
    {"Rotation", "rotate90cw", "Rotate 90 CW", "", 1},
    {"Rotation", "rotate180", "Rotate 180", "", 1},
    {"Rotation", "flipHorizontal", "Flip Horizontal", "H", 1},
    {"Rotation", "flipVertical", "Flip Vertical", "V", 1},
    {"Snapshots", "configuration", "Configuration", "", 0},
    {"Snapshots", "horizontalLayout", "Horizontal Layout", "", 2},
    {"Snapshots", "verticalLayout", "Vertical Layout", "", 1},
    {"Snapshot Notes", "renderTime", "Render Time", "", 2},
    {"Snapshot Notes", "frame", "Frame", "", 2},
    {"Snapshot Notes", "date", "Date", "", 2},
    {"Snapshot Notes", "time", "Time", "", 2},
    {"Snapshot Notes", "resolution", "Resolution", "", 2},
    {"Snapshot Notes", "lwVersion", "LWVersion", "", 1},
    {"Snapshot Notes", "exportTime", "Export Time", "", 1},
    {"Snapshot Notes", "frameTime", "Frame Time", "", 1},
    {"Snapshot Notes", "sceneTime", "Scene Time", "", 1},
    {"Snapshot Notes", "camera", "Camera", "", 1},
    {"Snapshot Notes", "renderOptions", "Render Options", "", 0},
    {"Snapshots", "loadSnapshot", "Load Snapshot", "", 0},
    {"Snapshots", "setA", "Set A", "A", 0},
    {"Snapshots", "setB", "Set B", "B", 0},
    {"Snapshots", "loadPostFX", "Load PostFX", "", 0},
    {"Snapshots", "resetSnapshotSlider", "Reset Snapshot Slider", "", 0},
    {"Snapshots", "takeSnapshot", "Take Snapshot", "=", 0},
};

// A menu's entries as texts: "-" a separator, a submenu's title followed by ">".
std::vector<std::string> Entries(const QWidget* widget)
{
    // A separator is itself a QAction, so it is tested first. Visibility is not looked at: hidden
    // actions are listed too, which keeps positions stable whatever the window currently shows.
    std::vector<std::string> out;
    for (const QAction* a : widget->actions()) {
        if (a->isSeparator())
            out.push_back("-");
        else if (a->menu())
            out.push_back(a->menu()->title().toStdString() + ">");
        else
            out.push_back(a->text().toStdString());
    }
    return out;
}

// Looks at direct children and returns the first title match, so a nested menu needs one call per
// level. The result is nullptr when nothing matches, and Entries() dereferences what it gets, so
// callers must ask for a title that exists.
QMenu* Submenu(const QMenu* menu, const QString& title)
{
    for (const QAction* a : menu->actions()) {
        if (a->menu() && a->menu()->title() == title)
            return a->menu();
    }
    return nullptr;
}

// Gives nullptr both for an unknown group and name and for an entry without a shortcut; callers
// assert on the result before using it.
QShortcut* ShortcutOf(const ShortcutRegistry& registry, const char* group, const char* name)
{
    const ShortcutEntry* entry = registry.Find(group, name);
    return entry ? entry->shortcut : nullptr;
}

// Qt's warnings while a scope runs (a connection to a slot that does not exist is one).
class QtWarnings {
public:
    // The handler is process-wide and the lines are static, so starting a second instance would
    // empty the list of the first. Clearing comes before installing, so the list holds just what
    // arrives from here on.
    QtWarnings() { s_lines.clear(), m_previous = qInstallMessageHandler(&QtWarnings::Handle); }
    // Puts back the handler that qInstallMessageHandler returned at construction. Without this,
    // messages of later tests would still be swallowed by Handle.
    ~QtWarnings() { qInstallMessageHandler(m_previous); }
    static const std::vector<std::string>& Lines() { return s_lines; }

private:
    // Collects and does not forward: while installed, warnings reach the list but not the previous
    // handler.
    static void Handle(QtMsgType type, const QMessageLogContext&, const QString& text)
    {
        if (type != QtDebugMsg && type != QtInfoMsg)
            s_lines.push_back(text.toStdString());
    }
    // Static because Qt takes a plain function pointer as handler, which carries no object to
    // store lines in.
    static inline std::vector<std::string> s_lines;
    QtMessageHandler m_previous = nullptr;
};

TEST(RenderViewActions, TheRegistryHoldsItsGroupsAndEveryEntryWithItsDefaultKey)
{
    // Must exist before the window: string-based connections are resolved at run time during
    // construction, and a bad slot name shows up there as a warning and not as a compile error.
    QtWarnings warnings;
    RenderView window;
    // Every action, menu and shortcut found its slot.
    EXPECT_EQ(warnings.Lines(), std::vector<std::string>());
    const ShortcutRegistry& registry = *window.GetUi().shortcuts;
    // This order is the registry's own and differs from the order of creation: the first entries
    // made belong to "Save Image", which stands eleventh here.
    EXPECT_EQ(registry.GetGroups(),
              (std::vector<std::string>{"Render", "View", "Region", "Frame", "Viz Mode", "IPR Undersampling", "Zoom",
                                        "Rotation", "Color Filter", "Clipboard", "Save Image", "Snapshots",
                                        "Snapshot Notes"}));
    EXPECT_EQ(registry.GetPresetDir(), window.GetLastLocations()[4]);

    const std::vector<ShortcutEntry*>& entries = registry.GetEntries();
    // Fatal on purpose: the loop below indexes kEntries by the registry's size, so a longer
    // registry would read past the table.
    ASSERT_EQ(entries.size(), std::size(kEntries));
    // Pins the count itself, so adding a command to both the window and the table still needs a
    // deliberate change here.
    ASSERT_EQ(entries.size(), 78u);
    for (size_t i = 0; i < entries.size(); ++i) {
        const EntryRow& row = kEntries[i];
        const ShortcutEntry& e = *entries[i];
        // Names both parts because a name alone is not unique: "configuration" exists under
        // "Region" and under "Snapshots".
        SCOPED_TRACE(std::string(row.group) + "/" + row.name);
        EXPECT_EQ(e.group, row.group);
        EXPECT_EQ(e.name, row.name);
        ASSERT_NE(e.action, nullptr);
        ASSERT_NE(e.shortcut, nullptr);
        EXPECT_EQ(e.action->text(), row.text);
        // An empty string gives an empty key sequence, so entries without a default key go through
        // the same comparisons as the others.
        const QKeySequence key(row.key);
        // All four key slots start out equal to the default. They drift apart later, as when a
        // pending key is set and applied in the registry test further down.
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ(e.keys[size_t(slot)], key) << slot;
        // This slot stays empty even for entries with a default key, so it cannot be one of the
        // four checked above.
        EXPECT_TRUE(e.keys[ShortcutEntry::kNoKey].isEmpty());
        // Applied to both, in the window's widget-with-children context, under one object name.
        EXPECT_EQ(e.action->shortcut(), key);
        EXPECT_EQ(e.shortcut->key(), key);
        EXPECT_EQ(e.action->shortcutContext(), Qt::WidgetWithChildrenShortcut);
        EXPECT_EQ(e.shortcut->context(), Qt::WidgetWithChildrenShortcut);
        // The parent matters twice: it owns the object, and for a shortcut it is the widget whose
        // focus context decides whether the key fires.
        EXPECT_EQ(e.shortcut->parent(), &window);
        EXPECT_EQ(e.action->parent(), &window);
        // A key press arrives from the shortcut and a menu click from the action. Equal names let
        // a slot that reads its sender's name treat both alike.
        EXPECT_EQ(e.shortcut->objectName(), e.action->objectName());
        // Row value 1 gives checkable and unchecked, 2 gives checkable and checked, 0 fails both
        // tests.
        EXPECT_EQ(e.action->isCheckable(), row.check != 0);
        EXPECT_EQ(e.action->isChecked(), row.check == 2);
    }

    // Shared slots tell their senders apart by object name.
    auto objectName = [&](const char* group, const char* name) {
        return registry.Find(group, name)->action->objectName().toStdString();
    };
    // The object name is the value handed to the slot and need not resemble the entry's name:
    // "zoom25" carries "25", while "zoomReset" carries "-1". Renaming one changes what a shared
    // slot receives.
    EXPECT_EQ(objectName("Zoom", "zoomReset"), "-1");
    EXPECT_EQ(objectName("Zoom", "zoom25"), "25");
    EXPECT_EQ(objectName("Frame", "frameAll"), "frameAll");
    EXPECT_EQ(objectName("Rotation", "rotate90ccw"), "rot90ccw");
    EXPECT_EQ(objectName("Snapshots", "verticalLayout"), "V");
    EXPECT_EQ(objectName("IPR Undersampling", "3IPRUndersampling"), "3");
    EXPECT_EQ(objectName("Color Filter", "alpha"), "Alpha");
    // The three overlays share a text; the editor's labels tell them apart.
    EXPECT_EQ(registry.Find("Render", "clickToFocusOverlay")->DisplayName(), "Enable CtF Overlay");
    EXPECT_EQ(registry.Find("Render", "selObjIDOverlay")->DisplayName(), "Enable Object Overlay");
    EXPECT_EQ(registry.Find("Render", "selMatIDOverlay")->DisplayName(), "Enable Material Overlay");
    // An entry whose display name equals its action text, in contrast to the three overlays above.
    EXPECT_EQ(registry.Find("Render", "isolateLock")->DisplayName(), "Isolate Lock");
    // Lookup needs group and name together; the two "configuration" entries must stay separate
    // objects.
    EXPECT_NE(registry.Find("Region", "configuration"), registry.Find("Snapshots", "configuration"));
    // Isolate Selected has to be created as the right-click action type, which a plain QAction
    // would not satisfy.
    EXPECT_NE(qobject_cast<LWRightClickAction*>(registry.Find("Render", "isolateSelected")->action), nullptr);
    // Isolate Lock is in no menu and no tool bar.
    EXPECT_TRUE(registry.Find("Render", "isolateLock")->action->associatedWidgets().isEmpty());
}

TEST(RenderViewActions, PlainActionsSnapshotKeysAndStartUpWidgets)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    const QList<QAction*> select = ui.snapshotSelectGroup->actions();
    // Fatal because the checks below index positions 0 and 9.
    ASSERT_EQ(select.size(), 10);
    EXPECT_EQ(select[0]->text(), "Show Current Buffer");
    EXPECT_EQ(select[0]->shortcut(), QKeySequence(Qt::Key_QuoteLeft));
    // The action's data holds the snapshot number that a handler of the group can read: 0 for the
    // current buffer, 9 for the key 9.
    EXPECT_EQ(select[0]->data().toInt(), 0);
    EXPECT_EQ(select[9]->text(), "Select Snapshot 9");
    EXPECT_EQ(select[9]->shortcut(), QKeySequence(Qt::Key_9));
    EXPECT_EQ(select[9]->data().toInt(), 9);
    // A QAction's own shortcut works only while the action is added to a widget. These are not
    // registry entries, so membership in the window is what makes their keys live.
    for (QAction* a : select)
        EXPECT_TRUE(window.actions().contains(a)) << a->text().toStdString();
    EXPECT_TRUE(window.actions().contains(ui.deleteSelectedSnapshot));
    EXPECT_EQ(ui.deleteSelectedSnapshot->shortcut(), QKeySequence(Qt::Key_Delete));

    EXPECT_TRUE(ui.showBeforeDenoise->isCheckable());
    // Starts both disabled and hidden; the two states are separate and each is checked.
    EXPECT_FALSE(ui.showBeforeDenoise->isEnabled());
    EXPECT_FALSE(ui.showBeforeDenoise->isVisible());
    EXPECT_FALSE(ui.customSnapshot->isVisible());
    EXPECT_FALSE(ui.shortcutsAction->isIconVisibleInMenu());

    ASSERT_EQ(ui.aovCombo->count(), 1);
    EXPECT_EQ(ui.aovCombo->currentText(), "<None>");
    // The placeholder item has no user data, so an invalid QVariant tells it from an item that
    // carries some.
    EXPECT_FALSE(ui.aovCombo->currentData().isValid());
    EXPECT_EQ(ui.cameraCombo->count(), 0);
    for (QDoubleSpinBox* spin : {ui.zoomSpin, ui.fixedScaleSpin}) {
        EXPECT_DOUBLE_EQ(spin->value(), 100.0);
        EXPECT_DOUBLE_EQ(spin->maximum(), 500.0);
        EXPECT_EQ(spin->decimals(), 0);
        EXPECT_EQ(spin->suffix(), " %");
        // With tracking off the value is reported when editing ends, so typing 250 does not pass
        // through 2 and 25 on the way.
        EXPECT_FALSE(spin->keyboardTracking());
    }
    ASSERT_EQ(ui.scaleModeCombo->count(), 4);
    EXPECT_EQ(ui.scaleModeCombo->itemText(3), "Fill Window");
    EXPECT_EQ(ui.scaleModeCombo->currentIndex(), 0);
}

TEST(RenderViewActions, SevenPercentUnchecksFive)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    const QList<QAction*> rates = ui.snapRateMenu->actions();
    ASSERT_EQ(rates.size(), 10);
    // Index and percentage differ by one: i = 4 is the entry "5%", the one checked at start, and i
    // = 6 is "7%".
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rates[i]->text(), QString("%1%").arg(i + 1));
        EXPECT_EQ(rates[i]->isChecked(), i == 4) << i;
        EXPECT_EQ(rates[i]->actionGroup(), ui.snapRateGroup);
    }
    // The object name holds the rate as a fraction: 7 % is "0.07", and 10 % is "0.1" without a
    // trailing zero.
    EXPECT_EQ(rates[6]->objectName(), "0.07");
    EXPECT_EQ(rates[9]->objectName(), "0.1");
    // trigger() goes the way of a click, so the exclusive group reacts and releases the 5 % entry.
    rates[6]->trigger();
    EXPECT_TRUE(rates[6]->isChecked());
    EXPECT_FALSE(rates[4]->isChecked());
    // Counting over the whole menu catches a rate left outside the exclusive group, which checking
    // two entries alone would miss.
    int checked = 0;
    for (QAction* a : rates)
        checked += a->isChecked();
    EXPECT_EQ(checked, 1);

    // The layouts are one exclusive pair too.
    ui.verticalLayout->trigger();
    // Horizontal is checked at start, so triggering vertical has to release it.
    EXPECT_FALSE(ui.horizontalLayout->isChecked());
}

TEST(RenderViewActions, RotationMenuReadsFlipsThenTurns)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    EXPECT_EQ(Entries(ui.rotationMenu), (std::vector<std::string>{"Flip Horizontal", "Flip Vertical", "-", "Rotate 0",
                                                                  "Rotate 90 CCW", "Rotate 90 CW", "Rotate 180"}));
    // The separator takes a position as well: flips at 0 and 1, separator at 2, Rotate 0 at 3, the
    // two quarter turns at 4 and 5.
    QAction* quarter = ui.rotationMenu->actions()[5];
    EXPECT_EQ(quarter->objectName(), "rot90cw");
    quarter->trigger();
    EXPECT_TRUE(quarter->isChecked());
    // Rotate 0 is checked at start, so this shows the group releasing it when another turn is
    // chosen.
    EXPECT_FALSE(ui.rotationMenu->actions()[3]->isChecked()) << "the turns are exclusive";
    // The flips belong to no group, so choosing one leaves the other and the current turn as they
    // are.
    EXPECT_FALSE(ui.flipHorizontal->actionGroup());
}

TEST(RenderViewActions, MenusFileViewAndPreferences)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    EXPECT_EQ(Entries(ui.menuBar), (std::vector<std::string>{"File>", "View>", "Preferences>"}));
    EXPECT_EQ(Entries(ui.fileMenu),
              (std::vector<std::string>{"Save Image As...", "Save Multilayer EXR As...", "-", "Options>", "-",
                                        "Copy Frame Buffer", "-", "Load Backplate", "Enable Backplate", "-",
                                        "Load Snapshot"}));
    // The list ends in a separator, which is a real action of the menu and has to be matched like
    // the rest.
    EXPECT_EQ(Entries(ui.viewMenu),
              (std::vector<std::string>{"Snapshots", "Settings", "Status", "Render Info", "-", "Region", "-",
                                        "Pixel Sampler Region", "-", "Reset Snapshot Slider", "-", "Frame All",
                                        "Frame Region", "-", "IPR Undersampling>", "IPR Texture Reload", "Zoom>",
                                        "Rotation>", "-", "Clear Frame Buffer", "Clear Log Button", "-"}));
    // This Zoom menu holds the zoom steps; the one under Preferences holds the snapping options.
    EXPECT_EQ(Entries(Submenu(ui.viewMenu, "Zoom")),
              (std::vector<std::string>{"200%", "100%", "50%", "25%", "-", "Reset"}));
    EXPECT_EQ(Entries(ui.undersamplingMenu), (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));

    EXPECT_EQ(Entries(ui.preferencesMenu),
              (std::vector<std::string>{"Shortcuts", "Snapshots>", "Region>", "Zoom>", "Click to Focus>",
                                        "Select Object>", "Select Material>"}));
    // Kept in a variable because Submenu searches one level at a time: Notes is found through
    // Snapshots and not from the Preferences menu.
    QMenu* snapshots = Submenu(ui.preferencesMenu, "Snapshots");
    EXPECT_EQ(Entries(snapshots), (std::vector<std::string>{"Configuration", "-", "Horizontal Layout",
                                                            "Vertical Layout", "-", "Notes>"}));
    EXPECT_EQ(Entries(Submenu(snapshots, "Notes")),
              (std::vector<std::string>{"Render Time", "Frame", "Date", "Time",
                                        "Resolution", "LWVersion", "Export Time", "Frame Time", "Scene Time",
                                        "Camera", "Render Options"}));
    EXPECT_EQ(Entries(Submenu(ui.preferencesMenu, "Region")), (std::vector<std::string>{"Configuration"}));
    QMenu* zoom = Submenu(ui.preferencesMenu, "Zoom");
    EXPECT_EQ(Entries(zoom), (std::vector<std::string>{"Zoom Snapping", "Snap Rate>"}));
    // Both menus have the same title, so the parent passed to Submenu decides which one comes
    // back.
    EXPECT_NE(zoom, Submenu(ui.viewMenu, "Zoom")) << "two Zoom menus";
    // Each of these holds a single entry with the same text. They are distinct registry entries,
    // told apart by name and display label.
    for (const char* title : {"Click to Focus", "Select Object", "Select Material"})
        EXPECT_EQ(Entries(Submenu(ui.preferencesMenu, title)), (std::vector<std::string>{"Enable Overlay"})) << title;

    EXPECT_EQ(Entries(ui.channelMenu.get()), (std::vector<std::string>{"RGB", "Red", "Green", "Blue", "Alpha"}));
    // The menu is held by a smart pointer, so it must have no Qt parent; otherwise two owners
    // would each try to delete it.
    EXPECT_EQ(ui.channelMenu->parent(), nullptr);
    // Entries ignores visibility, so Clay and Samples are listed here even when no host supports
    // them.
    EXPECT_EQ(Entries(ui.vizModeMenu), (std::vector<std::string>{"Regular", "Clay", "Samples"}));
}

// The tool bar's entries as texts, widgets by object name.
std::vector<std::string> ToolBarEntries(const QToolBar* bar)
{
    // Three forms come out: plain text for an ordinary action, [text] for a tool button added as a
    // widget, and <objectName> for other widgets. A widget without a name yields "<>", which is
    // how the spacer appears.
    std::vector<std::string> out;
    for (QAction* a : bar->actions()) {
        // Widgets placed in a tool bar are wrapped in a QWidgetAction. The buttons the bar makes
        // for ordinary actions are not, so those fall through to the action's text.
        if (auto* w = qobject_cast<QWidgetAction*>(a)) {
            if (auto* button = qobject_cast<QToolButton*>(w->defaultWidget()))
                out.push_back("[" + button->text().toStdString() + "]");
            else
                out.push_back("<" + bar->widgetForAction(a)->objectName().toStdString() + ">");
        } else {
            out.push_back(a->text().toStdString());
        }
    }
    return out;
}

TEST(RenderViewActions, ToolBarOrder)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    EXPECT_EQ(ui.toolBar->iconSize(), QSize(28, 28));
    EXPECT_EQ(ToolBarEntries(ui.toolBar),
              (std::vector<std::string>{"Render", "Start/Stop IPR", "Refresh IPR", "Use RT", "<QComboBox_aov>",
                                        "[RGB]", "Show Output Before Denoising", "Region", "<cameraCombo>",
                                        "Lock Camera", "Bucket Rendering", "Freeze Tessellation",
                                        "Auto Freeze Tessellation", "Freeze Geometry Updates", "[Render Modes]",
                                        "Isolate Selected", "Click to Focus", "Select Object", "Select Material",
                                        "Snapshots", "Take Snapshot", "Custom Snapshot", "Copy Frame Buffer", "<>",
                                        "<zoomSpin>", "<scaleModeCombo>", "<fixedScaleSpin>", "Settings"}));
    // The fixed indices count along the list above from zero: cameraCombo at 8, the unnamed spacer
    // at 23, fixedScaleSpin at 26. Inserting a tool bar entry shifts all that follow it.
    EXPECT_EQ(ui.fixedScaleEntry, ui.toolBar->actions()[26]);
    // Inside a tool bar a widget is shown or hidden through its action, so the entry is kept
    // beside the spin box and is the one to check.
    EXPECT_FALSE(ui.fixedScaleEntry->isVisible());
    EXPECT_EQ(ui.cameraComboEntry, ui.toolBar->actions()[8]);
    // The expanding policy makes the spacer take the free width, which pushes the zoom and scale
    // controls and Settings to the far end.
    QWidget* spacer = ui.toolBar->widgetForAction(ui.toolBar->actions()[23]);
    EXPECT_EQ(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(ui.regionAction->toolTip(), "Region\nShift-LMB to set");
}

// Overrides the scale alone and leaves the rest of the style to the base class.
class ScaledStyle : public RenderViewStyleProvider {
public:
    float GetUiScale() const override { return 1.5f; }
};

TEST(RenderViewActions, ToolBarSizesFollowTheScale)
{
    // Declared before the window, which is given its address, so that it is destroyed after the
    // window.
    ScaledStyle style;
    RenderView window(nullptr, Qt::WindowFlags(), &style);
    const RenderViewUi& ui = window.GetUi();
    // The default icon size of 28 times 1.5 is 42. The minimum widths below are 120, 60 and 100
    // times the same factor.
    EXPECT_EQ(ui.toolBar->iconSize(), QSize(42, 42));
    EXPECT_EQ(ui.aovCombo->minimumWidth(), 180);
    EXPECT_EQ(ui.zoomSpin->minimumWidth(), 90);
    EXPECT_EQ(ui.scaleModeCombo->minimumWidth(), 150);
}

// Supplies what key tests depend on: a shown, active window, a begun frame and keyboard focus in
// the view. Each test gets a fresh window, so zoom, snapshots and check states do not carry over.
class ShownWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        window.resize(800, 600);
        window.show();
        // Shortcuts fire only in the active window, so activation is requested and then waited
        // for. A failed assertion in SetUp keeps the test body from running.
        QApplication::setActiveWindow(&window);
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        view = window.GetUi().view;
        RenderViewAOV beauty;
        beauty.name = "Beauty";
        beauty.pixelType = 1;
        // One 320 by 240 frame with a single AOV gives the view a picture to fit and the snapshot
        // command something to store.
        window.BeginFrame({beauty}, 320, 240, 16, true, false, 1.0f);
        view->setFocus();
        // Lets pending events settle before the focus check, since each later keyClick relies on
        // the view or its window receiving keys.
        QCoreApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), view);
    }

    RenderView window;
    // Borrowed from the window, which is declared first; set in SetUp and not to be deleted here.
    NewLWFrameBuffer* view = nullptr;
};

TEST_F(ShownWindow, FReachesFrameAllWithTheMenusClosed)
{
    // Moves the zoom off the fitted value first, so that a key that does nothing leaves 0.3 and
    // fails the next check.
    view->SetZoom(0.3f);
    QTest::keyClick(view, Qt::Key_F);
    const float framed = view->GetZoom();
    EXPECT_NE(framed, 0.3f);
    // Framing twice changes nothing: the key framed the picture.
    view->frameAll();
    EXPECT_FLOAT_EQ(view->GetZoom(), framed);
    // Confirms that the key did not travel through an open menu.
    EXPECT_TRUE(window.GetUi().viewMenu->isHidden());
}

TEST_F(ShownWindow, DefaultKeysFireTheirShortcutsNotTheirActions)
{
    const ShortcutRegistry& registry = *window.GetUi().shortcuts;
    const struct {
        const char* group;
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {{"Zoom", "zoomReset", Qt::Key_9, Qt::ControlModifier},
                 {"View", "snapshots", Qt::Key_S, Qt::NoModifier},
                 {"Snapshots", "takeSnapshot", Qt::Key_Equal, Qt::NoModifier},
                 {"Rotation", "flipHorizontal", Qt::Key_H, Qt::NoModifier},
                 {"Viz Mode", "clayVizMode", Qt::Key_L, Qt::ControlModifier}};
    // The spies are created anew for each case, so the counts start at zero and belong to one key
    // press.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QShortcut* shortcut = ShortcutOf(registry, c.group, c.name);
        ASSERT_NE(shortcut, nullptr);
        QSignalSpy fired(shortcut, &QShortcut::activated);
        // When two enabled shortcuts share a key in overlapping contexts, Qt emits
        // activatedAmbiguously in place of activated. A count here would mean that the action and
        // the shortcut compete for the key.
        QSignalSpy ambiguous(shortcut, &QShortcut::activatedAmbiguously);
        QSignalSpy triggered(registry.Find(c.group, c.name)->action, &QAction::triggered);
        // With a frame shown, Control in the view opens the colour picker, which then has the keys.
        QTest::keyClick(c.modifiers & Qt::ControlModifier ? static_cast<QWidget*>(&window) : view, c.key,
                        c.modifiers);
        EXPECT_EQ(fired.count(), 1);
        EXPECT_EQ(ambiguous.count(), 0);
        // The action's key only shows in its menu: Snapshots is not toggled twice.
        EXPECT_EQ(triggered.count(), 0);
    }
    // "=" took a snapshot of the frame into the default folder (no snapshot folder is set).
    EXPECT_EQ(window.GetUi().snapshotModel->rowCount(), 1);
    // Removes the whole folder the snapshot went to, so files do not pile up in the temporary
    // directory.
    QDir(QDir::tempPath() + "/snapshots").removeRecursively();
    // A snapshot key is a window action of its own.
    QSignalSpy selected(window.GetUi().snapshotSelectGroup, &QActionGroup::triggered);
    QTest::keyClick(view, Qt::Key_3);
    ASSERT_EQ(selected.count(), 1);
    // First emission, first argument: the triggered action, whose data is the same number as the
    // key, 3.
    EXPECT_EQ(selected[0][0].value<QAction*>()->data().toInt(), 3);
}

TEST_F(ShownWindow, AFrameThatDropsTheScaleResetsTheScaleCombo)
{
    const RenderViewUi& ui = window.GetUi();
    // Index and visibility are set by hand to a state a reset must undo: a mode other than the
    // first, with the fixed-scale entry showing.
    ui.scaleModeCombo->setCurrentIndex(1);
    ui.fixedScaleEntry->setVisible(true);
    // Attached after the index was changed, so that change is not counted. QOverload picks the int
    // version of the signal, which in Qt 5 also exists with a string.
    QSignalSpy changed(ui.scaleModeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged));
    RenderViewAOV beauty;
    beauty.name = "Beauty";
    beauty.pixelType = 1;
    window.BeginFrame({beauty}, 320, 240, 16, true, false, 1.0f);
    EXPECT_EQ(ui.scaleModeCombo->currentIndex(), 0);
    EXPECT_EQ(changed.count(), 0) << "the combo's signals were blocked";
    // As the combo stays silent, a handler of its index change cannot hide this entry; the reset
    // has to do so itself.
    EXPECT_FALSE(ui.fixedScaleEntry->isVisible());
}

// Claims support for exactly one mode, the one stored in vizMode. With 1 it answers yes for mode 1
// and no for mode 2, so each case isolates one button.
class VizHost : public RenderViewHost {
public:
    bool SupportsVizMode(int32_t mode) override { return mode == vizMode; }
    bool SupportsCameraSelection() override { return cameras; }
    int32_t vizMode = 0;
    bool cameras = false;
};

TEST(RenderViewActions, TheHostShowsTheVizModesAndTheCameraCombo)
{
    RenderView window;
    const RenderViewUi& ui = window.GetUi();
    const struct {
        int32_t vizMode;
        bool cameras;
    } cases[] = {{0, false}, {1, true}, {2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.vizMode);
        // Lives for one pass of the loop. The window is given its address, so SetHost(nullptr) has
        // to run before the pass ends.
        VizHost host;
        host.vizMode = c.vizMode;
        host.cameras = c.cameras;
        window.SetHost(&host);
        // Regular and the mode button appear as soon as the host supports Clay or Samples; with
        // vizMode 0 there is nothing to switch to and both stay hidden.
        EXPECT_EQ(ui.regular->isVisible(), c.vizMode != 0);
        EXPECT_EQ(ui.vizModeButton->isVisible(), c.vizMode != 0);
        EXPECT_EQ(ui.clay->isVisible(), c.vizMode == 1);
        EXPECT_EQ(ui.samples->isVisible(), c.vizMode == 2);
        EXPECT_EQ(ui.cameraComboEntry->isVisible(), c.cameras);
        EXPECT_EQ(ui.lockCamera->isVisible(), c.cameras);
        window.SetHost(nullptr);
        // Detaching the host hides the controls again, so the next case starts from the same
        // state.
        EXPECT_FALSE(ui.regular->isVisible());
        EXPECT_FALSE(ui.vizModeButton->isVisible());
        EXPECT_FALSE(ui.cameraComboEntry->isVisible());
    }
}

TEST(ShortcutRegistry, AKeyHeldAlreadyStaysWithItsFirstHolder)
{
    QWidget parent;
    ShortcutRegistry registry(qEnvironmentVariable("LW_TEST_SANDBOX_DIR") + "/presets");
    // Any QObject with a matching slot will do as receiver; QAction already has trigger(), so no
    // test class is needed.
    QAction receiver;
    QAction* first = registry.AddAction(&parent, "First", "first", "G", false, false, nullptr, QKeySequence("K"),
                                        SLOT(trigger()), "one", &receiver);
    QAction* second = registry.AddAction(&parent, "Second", "second", "G", true, true, nullptr, QKeySequence("K"),
                                         SLOT(trigger()), "two", &receiver);
    registry.AddAction(&parent, "Third", "third", "G", false, true, &parent, QKeySequence("J"), SLOT(trigger()),
                       QString(), &receiver);
    const std::vector<ShortcutEntry*>& entries = registry.GetEntries();
    ASSERT_EQ(entries.size(), 3u);
    // Registering the second entry with the same key does not take the claim away from the first.
    EXPECT_EQ(registry.KeyOwner(QKeySequence("K")), entries[0]);
    EXPECT_EQ(second->shortcut(), QKeySequence("K")) << "the second keeps the key without the claim";
    EXPECT_TRUE(second->isChecked());
    EXPECT_FALSE(entries[2]->action->isChecked()) << "checked only applies when checkable";
    EXPECT_TRUE(parent.actions().contains(entries[2]->action));

    // Claiming a free key moves the entry's claim.
    EXPECT_EQ(registry.ClaimKey(QKeySequence("K"), entries[1]), entries[0]);
    // nullptr means the claim succeeded. The entry's earlier claim on K is dropped at the same
    // time, so an entry holds one key.
    EXPECT_EQ(registry.ClaimKey(QKeySequence("L"), entries[0]), nullptr);
    EXPECT_EQ(registry.KeyOwner(QKeySequence("L")), entries[0]);
    // Releasing K does not pass it on: the second entry still shows K but has no claim to it yet.
    EXPECT_EQ(registry.KeyOwner(QKeySequence("K")), nullptr);
    // Claiming does not stand in for choosing the key to apply; the pending slot is what ApplyAll
    // puts into effect below.
    entries[0]->keys[ShortcutEntry::kPendingKey] = QKeySequence("L");

    // Without a shortcuts file every entry counts as missing and keeps its key.
    EXPECT_FALSE(registry.LoadCustomShortcuts());
    // Loading settles the claims again from the entries' keys, even though it returned false. The
    // first entry now has L pending, so K goes to the second.
    EXPECT_EQ(registry.KeyOwner(QKeySequence("K")), entries[1]);
    registry.ApplyAll();
    EXPECT_EQ(first->shortcut(), QKeySequence("L"));
    EXPECT_EQ(entries[0]->shortcut->key(), QKeySequence("L"));
    EXPECT_EQ(entries[0]->keys[ShortcutEntry::kAppliedKey], QKeySequence("L"));
    // Applying leaves the default slot alone: pending L becomes the applied key while the default
    // is still K, so the original key stays known.
    EXPECT_EQ(entries[0]->keys[ShortcutEntry::kDefaultKey], QKeySequence("K"));

    // Same registration as AddAction, but it yields the right-click action type; the last argument
    // is a label that replaces the text "Right" as display name.
    LWRightClickAction* right = registry.AddShortcut(&parent, "Right", "right", "G", true, false, nullptr,
                                                      QKeySequence(), SLOT(trigger()), QString(), &receiver, "Label");
    EXPECT_EQ(registry.GetEntries().back()->action, right);
    EXPECT_EQ(registry.GetEntries().back()->DisplayName(), "Label");
}

TEST(ShortcutRegistry, TheRightClickActionTogglesItsIconTwiceBack)
{
    // Solid colours make the shown icon readable from a single pixel.
    QImage offImage(8, 8, QImage::Format_RGB32);
    offImage.fill(Qt::red);
    QImage onImage(8, 8, QImage::Format_RGB32);
    onImage.fill(Qt::green);
    LWRightClickAction action("Isolate", nullptr);
    action.SetIcon(QIcon(QPixmap::fromImage(offImage)));
    // The "on" icon is a field set directly, while the "off" icon goes through SetIcon, which also
    // shows it at once.
    action.onIcon = QIcon(QPixmap::fromImage(onImage));
    // Reads the icon afresh on every call, from the middle of the 8 by 8 picture, away from the
    // edges.
    auto shown = [&] { return action.icon().pixmap(8, 8).toImage().pixelColor(4, 4); };
    EXPECT_EQ(shown(), QColor(Qt::red));
    action.ToggleIcon();
    EXPECT_TRUE(action.IsOn());
    EXPECT_EQ(shown(), QColor(Qt::green));
    // The second toggle must bring red back, so the first one has to keep the "off" icon and not
    // overwrite it.
    action.ToggleIcon();
    EXPECT_FALSE(action.IsOn());
    EXPECT_EQ(shown(), QColor(Qt::red));
}

} // namespace
