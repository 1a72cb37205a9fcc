// The RenderView window's commands: the registered actions with their default keys, the plain
// actions, the tool bar and the menus File, View and Preferences.
#include "RenderView/FrameBuffer.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/ShortcutRegistry.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QWidgetAction>

#include <algorithm>
#include <iterator>

namespace {

// The zoom and fixed-scale spin boxes: decimals go last, so 100 survives the default range.
void SetUpPercentSpin(QDoubleSpinBox* spin, int minimumWidth)
{
    spin->setValue(100);
    spin->setRange(0.01, 500);
    spin->setSingleStep(2);
    spin->setSuffix(" %");
    spin->setDecimals(0);
    // Wide enough for the widest value with its suffix in the field's font, beside the arrows.
    spin->ensurePolished();
    spin->setMinimumWidth(std::max(minimumWidth, spin->sizeHint().width()));
    spin->setKeyboardTracking(false);
}

} // namespace

void RenderView::BuildShortcutRegistry(RenderViewUi& ui)
{
    // The registry takes a copy of the preset folder: later changes do not reach it.
    ui.shortcuts = std::make_unique<ShortcutRegistry>(m_lastLocations[4]);
    for (const char* group : {"Render", "View", "Region", "Frame", "Viz Mode", "IPR Undersampling", "Zoom", "Rotation",
                              "Color Filter", "Clipboard", "Save Image", "Snapshots", "Snapshot Notes"})
        ui.shortcuts->AddGroup(group);
    ui.shortcutsAction = new QAction("Shortcuts", this);
    ui.shortcutsAction->setIconVisibleInMenu(false);
    connect(ui.shortcutsAction, &QAction::triggered, this, &RenderView::createCustomShortcutDialog);
}

void RenderView::BuildActions(RenderViewUi& ui)
{
    ShortcutRegistry& registry = *ui.shortcuts;

    const QKeySequence none;
    auto add = [&](const char* group, const char* name, const char* text, const QKeySequence& key, bool checkable,
                   bool checked, QWidget* menu, const char* slot, const QString& objectName = QString(),
                   QObject* receiver = nullptr, const QString& label = QString()) {
        return registry.AddAction(this, QString::fromUtf8(text), name, group, checkable, checked, menu, key, slot,
                                  objectName, receiver, label);
    };
    auto icon = [this](QAction* action, int32_t key, bool inMenus = true) {
        action->setIcon(GetIcon(key));
        action->setIconVisibleInMenu(inMenus);
    };

    // Save Image and Clipboard.
    ui.saveImageAs = add("Save Image", "saveImageAs", "Save Image As...", none, false, false, nullptr,
                         SLOT(saveImage()));
    ui.saveImageAs->setIconVisibleInMenu(false);
    ui.saveMultilayerExr = add("Save Image", "saveMultiplayerExrAS", "Save Multilayer EXR As...", none, false, false,
                               nullptr, SLOT(saveMultilayerExr()));
    ui.saveMultilayerExr->setIconVisibleInMenu(false);
    ui.copyFrameBuffer = add("Clipboard", "copyFrameBuffer", "Copy Frame Buffer", QKeySequence("Ctrl+C"), false,
                             false, nullptr, SLOT(copyToClipboard()));
    icon(ui.copyFrameBuffer, 28, false);
    connect(ui.copyFrameBuffer, &QAction::triggered, this, &RenderView::copyToClipboard);

    // View.
    ui.snapshotsAction = add("View", "snapshots", "Snapshots", QKeySequence("S"), true, false, nullptr,
                             SLOT(toggleSnapshotPanel()));
    icon(ui.snapshotsAction, 0, false);
    connect(ui.snapshotsAction, &QAction::triggered, this, &RenderView::toggleSnapshotPanel);
    ui.settingsAction = add("View", "settings", "Settings", QKeySequence("O"), true, false, nullptr,
                            SLOT(toggleSettingsPanel()));
    icon(ui.settingsAction, 3, false);
    connect(ui.settingsAction, &QAction::triggered, this, &RenderView::toggleSettingsPanel);
    ui.statusAction = add("View", "status", "Status", none, true, true, nullptr, SLOT(toggleStatusBar()));
    connect(ui.statusAction, &QAction::toggled, this, &RenderView::toggleStatusBar);
    ui.renderInfoAction =
        add("View", "renderInfo", "Render Info", none, true, true, nullptr, SLOT(toggleNotesWidget()));
    connect(ui.renderInfoAction, &QAction::toggled, this, &RenderView::toggleNotesWidget);
    QAction* clearLog =
        add("View", "clearLogButton", "Clear Log Button", none, false, false, nullptr, SLOT(ClearStatusLogButton()));
    connect(clearLog, &QAction::triggered, this, &RenderView::ClearStatusLogButton);

    // Render: picking, isolation and overlays.
    ui.clickToFocus = add("Render", "focusDOF", "Click to Focus", none, true, false, nullptr,
                          SLOT(toggleClickToFocus()));
    icon(ui.clickToFocus, 30);
    ui.clickToFocus->setToolTip("Click to Focus:\nClick or Drag to adjust Bokeh Focus Distance\n"
                                "Alt+Drag to adjust Bokeh CoC Radius");
    connect(ui.clickToFocus, &QAction::toggled, this, &RenderView::toggleClickToFocus);
    ui.clickToFocusMenu = new QMenu("Click to Focus", this);
    ui.clickToFocusOverlay = add("Render", "clickToFocusOverlay", "Enable Overlay", none, true, true,
                                 ui.clickToFocusMenu, SLOT(toggleClickToFocusOverlayEnabled()), QString(), nullptr,
                                 "Enable CtF Overlay");
    connect(ui.clickToFocusOverlay, &QAction::toggled, this, &RenderView::toggleClickToFocusOverlayEnabled);
    ui.selectObjectMenu = new QMenu("Select Object", this);
    ui.selObjIdOverlay = add("Render", "selObjIDOverlay", "Enable Overlay", none, true, true, ui.selectObjectMenu,
                             SLOT(toggleSelObjIDOverlayEnabled()), QString(), nullptr, "Enable Object Overlay");
    connect(ui.selObjIdOverlay, &QAction::toggled, this, &RenderView::toggleSelObjIDOverlayEnabled);
    ui.selectMaterialMenu = new QMenu("Select Material", this);
    ui.selMatIdOverlay = add("Render", "selMatIDOverlay", "Enable Overlay", none, true, true, ui.selectMaterialMenu,
                             SLOT(toggleSelMatIDOverlayEnabled()), QString(), nullptr, "Enable Material Overlay");
    connect(ui.selMatIdOverlay, &QAction::toggled, this, &RenderView::toggleSelMatIDOverlayEnabled);
    ui.isolateSelected = registry.AddShortcut(this, "Isolate Selected", "isolateSelected", "Render", true, false,
                                              nullptr, none, SLOT(toggleIsolateSelected()));
    ui.isolateSelected->SetIcon(GetIcon(31));
    ui.isolateSelected->onIcon = GetIcon(32);
    connect(ui.isolateSelected, &QAction::toggled, this, QOverload<bool>::of(&RenderView::toggleIsolateSelected));
    connect(ui.isolateSelected, &LWRightClickAction::rightClicked, this,
            &RenderView::on_isolateSelectedMenuAction_rightClicked);
    // Reachable only by its shortcut, once the user binds a key to it.
    add("Render", "isolateLock", "Isolate Lock", none, false, false, nullptr, SLOT(toggleIsolateLock()));
    ui.selectObject = add("Render", "selectObject", "Select Object", none, true, false, nullptr,
                          SLOT(shortcutSelectObjectID()));
    icon(ui.selectObject, 33);
    connect(ui.selectObject, &QAction::toggled, this, &RenderView::toggleSelectObjectID);
    ui.selectMaterial = add("Render", "selectMaterial", "Select Material", none, true, false, nullptr,
                            SLOT(shortcutSelectMaterialID()));
    icon(ui.selectMaterial, 34);
    connect(ui.selectMaterial, &QAction::toggled, this, &RenderView::toggleSelectMaterialID);
    ui.iprTextureReload = add("Render", "iprTextureReload", "IPR Texture Reload", none, true, true, nullptr,
                              SLOT(on_iprTextureReload_toggled()));
    connect(ui.iprTextureReload, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_iprTextureReload_toggled));
    ui.pixelSamplerRegion = add("Render", "pixelSamplerRegion", "Pixel Sampler Region", none, true, true, nullptr,
                                SLOT(on_pixelSamplerRegion_triggered()));
    connect(ui.pixelSamplerRegion, &QAction::toggled, this, &RenderView::on_pixelSamplerRegion_toggled);
    QAction* clearFrame = add("Render", "clearFrameBuffer", "Clear Frame Buffer", none, false, false, nullptr,
                              SLOT(on_clearFrameBuffer()));
    connect(clearFrame, &QAction::triggered, this, &RenderView::on_clearFrameBuffer);
    ui.clearFrameBuffer = clearFrame;
    ui.clearLogButton = clearLog;

    // Render: rendering and IPR, hidden until the host shows them.
    auto hostAction = [&](const char* name, const char* text, int32_t iconKey, bool checkable, const char* slot) {
        QAction* action = add("Render", name, text, none, checkable, false, nullptr, slot);
        icon(action, iconKey);
        action->setVisible(false);
        return action;
    };
    ui.render = hostAction("render", "Render", 17, true, SLOT(on_renderFrameAction_triggered()));
    connect(ui.render, &QAction::triggered, this, &RenderView::on_renderFrameAction_triggered);
    ui.startStopIpr =
        hostAction("startStopIPR", "Start/Stop IPR", 18, true, SLOT(on_renderInteractiveAction_triggered()));
    connect(ui.startStopIpr, &QAction::triggered, this, &RenderView::on_renderInteractiveAction_triggered);
    ui.bucketRendering =
        hostAction("bucketRendering", "Bucket Rendering", 20, true, SLOT(on_bucketIprAction_toggled()));
    connect(ui.bucketRendering, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_bucketIprAction_toggled));
    ui.useRt = hostAction("renderingEngineRT", "Use RT", 37, true, SLOT(on_renderingEngineRTAction_toggled()));
    connect(ui.useRt, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_renderingEngineRTAction_toggled));
    ui.refreshIpr =
        hostAction("refreshIPR", "Refresh IPR", 19, false, SLOT(on_renderRefreshIprAction_triggered()));
    connect(ui.refreshIpr, &QAction::triggered, this, &RenderView::on_renderRefreshIprAction_triggered);
    ui.freezeTessellation = hostAction("freezeTessellation", "Freeze Tessellation", 10, true,
                                       SLOT(on_freezeTessellationAction_toggled()));
    connect(ui.freezeTessellation, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_freezeTessellationAction_toggled));
    ui.autoFreezeTessellation = hostAction("autoFreezeTessellation", "Auto Freeze Tessellation", 11, true,
                                           SLOT(on_autoFreezeTessellationAction_toggled()));
    connect(ui.autoFreezeTessellation, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_autoFreezeTessellationAction_toggled));
    ui.freezeGeometry = hostAction("freezeGeometry", "Freeze Geometry Updates", 12, true,
                                   SLOT(on_freezeGeometryAction_toggled()));
    connect(ui.freezeGeometry, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_freezeGeometryAction_toggled));
    ui.lockCamera = hostAction("lockCamera", "Lock Camera", 13, true, SLOT(on_cameraLockAction_toggled()));
    connect(ui.lockCamera, &QAction::toggled, this,
            QOverload<bool>::of(&RenderView::on_cameraLockAction_toggled));

    // Color Filter: the channel menu has neither title nor parent.
    ui.channelMenu = std::make_unique<QMenu>();
    const struct {
        const char* name;
        const char* text;
        int32_t icon;
    } channels[] = {{"rgb", "RGB", 4}, {"red", "Red", 5}, {"green", "Green", 6}, {"blue", "Blue", 7},
                    {"alpha", "Alpha", 8}};
    for (const auto& c : channels) {
        QAction* action = add("Color Filter", c.name, c.text, none, false, false, ui.channelMenu.get(),
                              SLOT(on_channelFilter_triggered()), c.text);
        icon(action, c.icon);
    }

    // Viz Mode.
    ui.vizModeMenu = new QMenu(this);
    ui.regular = add("Viz Mode", "regualarVizMode", "Regular", QKeySequence("Ctrl+R"), false, false, ui.vizModeMenu,
                     SLOT(on_vizModeNoneAction_triggered()));
    icon(ui.regular, 14);
    ui.clay = add("Viz Mode", "clayVizMode", "Clay", QKeySequence("Ctrl+L"), false, false, ui.vizModeMenu,
                  SLOT(on_vizModeMatOverAction_triggered()));
    icon(ui.clay, 15);
    ui.samples = add("Viz Mode", "samplesVizMode", "Samples", QKeySequence("Ctrl+M"), false, false, ui.vizModeMenu,
                     SLOT(on_vizModeSamplesAction_triggered()));
    icon(ui.samples, 16);

    // IPR Undersampling, levels 0 to 5.
    ui.undersamplingMenu = new QMenu("IPR Undersampling", this);
    ui.undersampling = ui.undersamplingMenu->menuAction();
    for (int level = 0; level <= 5; ++level) {
        const QString n = QString::number(level);
        add("IPR Undersampling", (n + "IPRUndersampling").toStdString().c_str(), n.toUtf8().constData(), none, true,
            false, ui.undersamplingMenu, SLOT(on_undersamplingAction_triggered()), n);
    }
    connect(ui.undersamplingMenu, &QMenu::aboutToShow, this, &RenderView::updateUndersamplingMenu);
    connect(ui.undersamplingMenu, &QMenu::triggered, this,
            QOverload<QAction*>::of(&RenderView::on_undersamplingAction_triggered));

    // Region and Frame.
    ui.regionMenu = new QMenu("Region", this);
    QAction* regionConfiguration = add("Region", "configuration", "Configuration", none, false, false, ui.regionMenu,
                                       SLOT(regionRenderConfigurationDialog()));
    connect(regionConfiguration, &QAction::triggered, this, &RenderView::regionRenderConfigurationDialog);
    ui.regionAction =
        add("Region", "region", "Region", QKeySequence("R"), true, false, nullptr, SLOT(on_regionMode_triggered()));
    icon(ui.regionAction, 9);
    ui.regionAction->setToolTip(ui.regionAction->toolTip() + "\nShift-LMB to set");
    connect(ui.regionAction, &QAction::toggled, this, &RenderView::on_regionMode_toggled);
    ui.frameAllAction = add("Frame", "frameAll", "Frame All", QKeySequence("F"), false, false, nullptr,
                            SLOT(frameAll()), "frameAll", ui.view);
    connect(ui.frameAllAction, &QAction::triggered, ui.view, &NewLWFrameBuffer::frameAll);
    ui.frameRegionAction = add("Frame", "frameRegion", "Frame Region", QKeySequence("Ctrl+F"), false, false,
                               nullptr, SLOT(frameSelected()), "frameRegion", ui.view);
    connect(ui.frameRegionAction, &QAction::triggered, ui.view, &NewLWFrameBuffer::frameSelected);

    // Zoom: the View menu's steps and the Preferences menu's snapping are two menus.
    ui.viewZoomMenu = new QMenu("Zoom", this);
    const struct {
        const char* name;
        const char* text;
        const char* key;
        const char* objectName;
    } zooms[] = {{"zoom200", "200%", "", "200"},
                 {"zoom100", "100%", "Ctrl+1", "100"},
                 {"zoom50", "50%", "", "50"},
                 {"zoom25", "25%", "", "25"},
                 {"zoomReset", "Reset", "Ctrl+9", "-1"}};
    for (const auto& z : zooms) {
        if (QString(z.objectName) == "-1")
            ui.viewZoomMenu->addSeparator();
        QAction* action = add("Zoom", z.name, z.text, QKeySequence(z.key), false, false, ui.viewZoomMenu,
                              SLOT(on_zoomAction_triggered()), z.objectName);
        connect(action, &QAction::triggered, this, QOverload<>::of(&RenderView::on_zoomAction_triggered));
    }
    ui.preferencesZoomMenu = new QMenu("Zoom", this);
    ui.zoomSnapping = add("Zoom", "zoomSnapping", "Zoom Snapping", none, true, false, ui.preferencesZoomMenu,
                          SLOT(on_zoomSnapping()));
    connect(ui.zoomSnapping, &QAction::toggled, this, QOverload<bool>::of(&RenderView::on_zoomSnapping));

    // Rotation: the four turns are exclusive; re-adding them moves them below the flips.
    ui.rotationMenu = new QMenu("Rotation", this);
    ui.rotationGroup = new QActionGroup(this);
    ui.rotationGroup->setExclusive(true);
    const struct {
        const char* name;
        const char* text;
        const char* objectName;
    } turns[] = {{"rotate0", "Rotate 0", "rot0"},
                 {"rotate90ccw", "Rotate 90 CCW", "rot90ccw"},
                 {"rotate90cw", "Rotate 90 CW", "rot90cw"},
                 {"rotate180", "Rotate 180", "rot180"}};
    QAction* turnActions[4] = {};
    for (int i = 0; i < 4; ++i) {
        turnActions[i] = add("Rotation", turns[i].name, turns[i].text, none, true, i == 0, ui.rotationMenu,
                             SLOT(on_rotationAction_triggered()), turns[i].objectName);
        ui.rotationGroup->addAction(turnActions[i]);
    }
    ui.flipHorizontal = add("Rotation", "flipHorizontal", "Flip Horizontal", QKeySequence("H"), true, false,
                            ui.rotationMenu, SLOT(on_rotationFlipHShortcut_activated()));
    ui.flipVertical = add("Rotation", "flipVertical", "Flip Vertical", QKeySequence("V"), true, false,
                          ui.rotationMenu, SLOT(on_rotationFlipVShortcut_activated()));
    ui.rotationMenu->addSeparator();
    for (QAction* turn : turnActions)
        ui.rotationMenu->addAction(turn);
    connect(ui.rotationMenu, &QMenu::triggered, this, QOverload<QAction*>::of(&RenderView::on_rotationAction_triggered));

    // Snapshots and Snapshot Notes.
    ui.snapshotsMenu = new QMenu("Snapshots", this);
    QAction* snapshotConfiguration = add("Snapshots", "configuration", "Configuration", none, false, false,
                                         ui.snapshotsMenu, SLOT(snapshotIOConfigurationDialog()));
    connect(snapshotConfiguration, &QAction::triggered, this, &RenderView::snapshotIOConfigurationDialog);
    ui.snapshotsMenu->addSeparator();
    ui.snapshotLayoutGroup = new QActionGroup(this);
    ui.snapshotLayoutGroup->setExclusive(true);
    ui.horizontalLayout = add("Snapshots", "horizontalLayout", "Horizontal Layout", none, true, true,
                              ui.snapshotsMenu, SLOT(on_snapshotsLayoutChanged()), "H");
    ui.verticalLayout = add("Snapshots", "verticalLayout", "Vertical Layout", none, true, false, ui.snapshotsMenu,
                            SLOT(on_snapshotsLayoutChanged()), "V");
    ui.snapshotLayoutGroup->addAction(ui.horizontalLayout);
    ui.snapshotLayoutGroup->addAction(ui.verticalLayout);
    connect(ui.snapshotsMenu, &QMenu::triggered, this,
            QOverload<QAction*>::of(&RenderView::on_snapshotsLayoutChanged));
    ui.snapshotsMenu->addSeparator();
    ui.notesMenu = new QMenu("Notes", this);
    ui.snapshotsMenu->addMenu(ui.notesMenu);
    // The window reads these check states when it composes the notes.
    const struct {
        const char* name;
        const char* text;
        bool checked;
    } notes[] = {{"renderTime", "Render Time", true}, {"frame", "Frame", true},
                 {"date", "Date", true},              {"time", "Time", true},
                 {"resolution", "Resolution", true},  {"lwVersion", "LWVersion", false},
                 {"exportTime", "Export Time", false}, {"frameTime", "Frame Time", false},
                 {"sceneTime", "Scene Time", false},  {"camera", "Camera", false}};
    for (size_t i = 0; i < std::size(notes); ++i)
        ui.notesToggles[i] = add("Snapshot Notes", notes[i].name, notes[i].text, none, true, notes[i].checked,
                                 ui.notesMenu, SLOT(on_notesSettingsChanged()));
    QAction* renderOptions = add("Snapshot Notes", "renderOptions", "Render Options", none, false, false, ui.notesMenu,
                                 SLOT(on_renderOptionsNotes()));
    connect(renderOptions, &QAction::triggered, this, &RenderView::on_renderOptionsNotes);
    ui.loadSnapshotAction =
        add("Snapshots", "loadSnapshot", "Load Snapshot", none, false, false, nullptr, SLOT(manualLoadSnapshot()));
    ui.loadSnapshotAction->setIconVisibleInMenu(false);
    connect(ui.loadSnapshotAction, &QAction::triggered, this, &RenderView::manualLoadSnapshot);
    add("Snapshots", "setA", "Set A", QKeySequence("A"), false, false, nullptr, SLOT(setASelectedSnapshot()));
    add("Snapshots", "setB", "Set B", QKeySequence("B"), false, false, nullptr, SLOT(setBSelectedSnapshot()));
    add("Snapshots", "loadPostFX", "Load PostFX", none, false, false, nullptr, SLOT(loadPostFXSelectedSnapshot()));
    ui.resetSnapshotSlider = add("Snapshots", "resetSnapshotSlider", "Reset Snapshot Slider", none, false, false,
                                 nullptr, SLOT(on_resetSliderAction_triggered()));
    connect(ui.resetSnapshotSlider, &QAction::triggered, this, &RenderView::on_resetSliderAction_triggered);
    ui.takeSnapshotAction =
        add("Snapshots", "takeSnapshot", "Take Snapshot", QKeySequence("="), false, false, nullptr, SLOT(takeSnapshot()));
    icon(ui.takeSnapshotAction, 1);
    connect(ui.takeSnapshotAction, &QAction::triggered, this, &RenderView::takeSnapshot);

    // Plain actions.
    ui.showBeforeDenoise = new QAction("Show Output Before Denoising", this);
    icon(ui.showBeforeDenoise, 23);
    ui.showBeforeDenoise->setCheckable(true);
    ui.showBeforeDenoise->setVisible(false);
    ui.showBeforeDenoise->setEnabled(false);
    connect(ui.showBeforeDenoise, &QAction::triggered, this, &RenderView::on_denoiseResultToggleAction_triggered);
    ui.snapshotSelectGroup = new QActionGroup(this);
    ui.snapshotSelectGroup->addAction(CreateShortcutAction("Show Current Buffer", QKeySequence(Qt::Key_QuoteLeft), 0));
    for (int n = 1; n <= 9; ++n)
        ui.snapshotSelectGroup->addAction(
            CreateShortcutAction(QString("Select Snapshot %1").arg(n), QKeySequence(Qt::Key_0 + n), n));
    // Added to the window, their keys work anywhere in it.
    addActions(ui.snapshotSelectGroup->actions());
    connect(ui.snapshotSelectGroup, &QActionGroup::triggered, this, QOverload<QAction*>::of(&RenderView::on_selectSnapshotGroup_triggered));
    ui.deleteSelectedSnapshot = new QAction("Delete Selected Action", this);
    ui.deleteSelectedSnapshot->setShortcut(QKeySequence(Qt::Key_Delete));
    ui.deleteSelectedSnapshot->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(ui.deleteSelectedSnapshot, &QAction::triggered, this, &RenderView::deleteSelectedSnapshot);
    addAction(ui.deleteSelectedSnapshot);
    ui.customSnapshot = new QAction("Custom Snapshot", this);
    icon(ui.customSnapshot, 2);
    // Shown once the host names it.
    ui.customSnapshot->setVisible(false);
    connect(ui.customSnapshot, &QAction::triggered, this, &RenderView::on_takeCustomSnapshotAction_triggered);

    // Snap rates 1 % to 10 %, 5 % checked.
    ui.snapRateMenu = new QMenu("Snap Rate", this);
    ui.snapRateGroup = new QActionGroup(this);
    ui.snapRateGroup->setExclusive(true);
    const char* const rates[] = {"0.01", "0.02", "0.03", "0.04", "0.05", "0.06", "0.07", "0.08", "0.09", "0.1"};
    for (int i = 0; i < 10; ++i) {
        QAction* rate = nullptr;
        CreateSnapRateAction(rate, ui.snapRateMenu, QString("%1%").arg(i + 1), rates[i], true, i == 4,
                             SLOT(on_zoomSnapByAction_triggered()), this);
        ui.snapRateGroup->addAction(rate);
        ui.snapRateMenu->addAction(rate);
    }

    // Tool buttons with drop-down menus.
    ui.channelButton = CreateMenuButtonAction(GetIcon(4), "RGB", ui.channelMenu.get());
    connect(ui.channelButton, &QAction::triggered, this, &RenderView::on_channelFilterToggleAction_triggered);
    connect(ui.channelMenu.get(), &QMenu::triggered, this, &RenderView::on_channelFilterMenu_triggered);
    ui.vizModeButton = CreateMenuButtonAction(GetIcon(14), "Render Modes", ui.vizModeMenu);
    connect(ui.vizModeButton, &QAction::triggered, this, &RenderView::on_vizModeSwitchAction_triggered);
    connect(ui.vizModeMenu, &QMenu::triggered, this, &RenderView::on_vizModeMenu_triggered);

    // Tool-bar widgets, made in the central widget and moved into the tool bar.
    ui.aovCombo = new QComboBox(ui.centralWidget);
    ui.aovCombo->setObjectName("QComboBox_aov");
    ui.aovCombo->addItem("<None>", QVariant());
    ui.aovCombo->setMinimumWidth(Scaled(120));
    ui.aovCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    ui.zoomSpin = new QDoubleSpinBox(ui.centralWidget);
    ui.zoomSpin->setObjectName("zoomSpin");
    SetUpPercentSpin(ui.zoomSpin, Scaled(60));
    ui.scaleModeCombo = new QComboBox(ui.centralWidget);
    ui.scaleModeCombo->setObjectName("scaleModeCombo");
    ui.scaleModeCombo->addItems({"Original Size", "Fixed Scaling", "Fit Window", "Fill Window"});
    ui.scaleModeCombo->setMinimumWidth(Scaled(100));
    ui.fixedScaleSpin = new QDoubleSpinBox(ui.centralWidget);
    ui.fixedScaleSpin->setObjectName("fixedScaleSpin");
    SetUpPercentSpin(ui.fixedScaleSpin, Scaled(60));
    ui.cameraCombo = new QComboBox(ui.centralWidget);
    ui.cameraCombo->setObjectName("cameraCombo");
    ui.cameraCombo->setMinimumWidth(Scaled(120));
    ui.cameraCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);

    RVToolBar* bar = ui.toolBar;
    bar->setIconSize(QSize(Scaled(28), Scaled(28)));
    // Qt clears a tool bar's minimum size with a new icon size: the bar's own comes back.
    bar->setMinimumSize(0, Scaled(30));
    bar->addActions({ui.render, ui.startStopIpr, ui.refreshIpr, ui.useRt});
    bar->addWidget(ui.aovCombo);
    bar->addActions({ui.channelButton, ui.showBeforeDenoise, ui.regionAction});
    ui.cameraComboEntry = bar->addWidget(ui.cameraCombo);
    bar->addActions({ui.lockCamera, ui.bucketRendering, ui.freezeTessellation, ui.autoFreezeTessellation,
                     ui.freezeGeometry, ui.vizModeButton, ui.isolateSelected, ui.clickToFocus, ui.selectObject,
                     ui.selectMaterial, ui.snapshotsAction, ui.takeSnapshotAction, ui.customSnapshot,
                     ui.copyFrameBuffer});
    auto* spacer = new QWidget(ui.centralWidget);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    bar->addWidget(ui.zoomSpin);
    bar->addWidget(ui.scaleModeCombo);
    ui.fixedScaleEntry = bar->addWidget(ui.fixedScaleSpin);
    ui.fixedScaleEntry->setVisible(false);
    bar->addAction(ui.settingsAction);
}

QMenu* RenderView::CreateFileOptionsMenu()
{
    m_ui->fileOptionsMenu = BuildFileOutputOptionsMenu(m_ui->fileOptions, this);
    return m_ui->fileOptionsMenu;
}

void RenderView::BuildMenus(RenderViewUi& ui)
{
    ui.fileMenu = new QMenu("File", this);
    ui.fileMenu->addAction(ui.saveImageAs);
    ui.fileMenu->addAction(ui.saveMultilayerExr);
    ui.fileMenu->addSeparator();
    QMenu* options = CreateFileOptionsMenu();
    ui.fileMenu->addMenu(options);
    connect(options, &QMenu::aboutToShow, this, &RenderView::on_fileOptions_fileOptionsMenu_aboutToShow);
    connect(options, &QMenu::triggered, this, &RenderView::on_fileOptions_fileOptionsMenu_triggered);
    ui.fileMenu->addSeparator();
    ui.fileMenu->addAction(ui.copyFrameBuffer);
    ui.fileMenu->addSeparator();
    BuildBackplateActions(ui);
    ui.fileMenu->addAction(ui.loadBackplate);
    ui.fileMenu->addAction(ui.enableBackplate);
    ui.fileMenu->addSeparator();
    ui.fileMenu->addAction(ui.loadSnapshotAction);
    connect(ui.fileMenu, &QMenu::aboutToShow, this, &RenderView::updateFileMenu);
    ui.menuBar->addMenu(ui.fileMenu);

    ui.viewMenu = new QMenu("View", this);
    QMenu* view = ui.viewMenu;
    view->addActions({ui.snapshotsAction, ui.settingsAction, ui.statusAction, ui.renderInfoAction});
    view->addSeparator();
    view->addAction(ui.regionAction);
    view->addSeparator();
    view->addAction(ui.pixelSamplerRegion);
    view->addSeparator();
    view->addAction(ui.resetSnapshotSlider);
    view->addSeparator();
    view->addActions({ui.frameAllAction, ui.frameRegionAction});
    view->addSeparator();
    view->addMenu(ui.undersamplingMenu);
    view->addAction(ui.iprTextureReload);
    view->addMenu(ui.viewZoomMenu);
    view->addMenu(ui.rotationMenu);
    view->addSeparator();
    view->addActions({ui.clearFrameBuffer, ui.clearLogButton});
    view->addSeparator();
    ui.menuBar->addMenu(view);

    ui.preferencesMenu = new QMenu("Preferences", this);
    QMenu* preferences = ui.preferencesMenu;
    preferences->addAction(ui.shortcutsAction);
    preferences->addMenu(ui.snapshotsMenu);
    preferences->addMenu(ui.regionMenu);
    ui.preferencesZoomMenu->addMenu(ui.snapRateMenu);
    preferences->addMenu(ui.preferencesZoomMenu);
    preferences->addMenu(ui.clickToFocusMenu);
    preferences->addMenu(ui.selectObjectMenu);
    preferences->addMenu(ui.selectMaterialMenu);
    ui.menuBar->addMenu(preferences);
}

void RenderView::WireActionsAndToolBar()
{
    RenderViewUi& ui = *m_ui;
    connect(ui.aovCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RenderView::on_aovCombo_currentIndexChanged);
    connect(ui.zoomSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &RenderView::on_zoomSpin_valueChanged);
    connect(ui.scaleModeCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RenderView::on_scaleModeCombo_changed);
    connect(ui.fixedScaleSpin, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &RenderView::on_fixedScaleSpin_valueChanged);
    connect(ui.cameraCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RenderView::on_cameraCombo_currentIndexChanged);
    connect(ui.saveImageAs, &QAction::triggered, this, &RenderView::saveImage);
    connect(ui.saveMultilayerExr, &QAction::triggered, this, &RenderView::saveMultilayerExr);
    connect(this, &RenderView::vizModeChanged, this, &RenderView::on_vizModeChanged);
    connect(this, &RenderView::scaleModeChanged, this, &RenderView::on_scaleModeChanged);
    connect(this, &RenderView::channelFilterChanged, this, &RenderView::on_channelFilterChanged);
}

