/*
 * Runs the render view's window: it builds the widgets, takes in live frames and ties both to a
 * host. BuildUi creates the parts in an order later steps rely on, and FinishConstruction connects
 * them and loads the stored state last. A frame starts in BeginFrame, which sizes the live buffers
 * and indexes the AOVs by name, receives pixel blocks under each buffer's mutex and finishes in
 * EndFrame. Blocks may come from render threads, so redraws are queued to the GUI thread, and the
 * flag m_blockRedrawPosted lets many blocks share one. SetHost decides which controls are visible.
 */
#include "RenderView/RenderView.h"

#include "RenderView/FrameBuffer.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/RenderViewHost.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/ShortcutRegistry.h"

#include <lw/lwaov.h>
#include <lw/lwcore.h>
#include <lw/lwoptions.h>
#include <lw/lwocio.h>
#include <lw/lwpostfx.h>

#include <ctime>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>
#include <QMutexLocker>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Lines of notes the snapshot panel shows before its view scrolls.
constexpr int kNotesLines = 3;

// Clamps one axis of the region to [0, size - 1]; an axis left inverted takes the whole extent.
void ClampRegionAxis(int32_t& low, int32_t& high, int32_t size)
{
    // An empty image gives 0 here, not -1, so std::clamp is never called with an upper limit below
    // its lower one, which would be undefined.
    const int32_t last = std::max(size - 1, 0);
    low = std::clamp(low, 0, last);
    high = std::clamp(high, 0, last);
    // With size 100, low 80 and high 20 are both in range but inverted, and become 0 and 99. Low
    // 120 and high 150 both clamp to 99, which is not inverted, so that one pixel stays.
    if (high < low) {
        low = 0;
        high = last;
    }
}

// A push button that may shrink to its text: the snapshot panel's fixed width holds the three
// buttons only when a short text ("Set A") gives up the style's least button width to a long one
// ("Load PostFX").
class TextWidthButton : public QPushButton {
public:
    explicit TextWidthButton(const QString& text) : QPushButton(text)
    {
        // QPushButton's own horizontal policy is Minimum, which holds a button at its sizeHint.
        // Preferred lets a layout shrink it down to minimumSizeHint, which is why that method is
        // overridden as well.
        setSizePolicy(QSizePolicy::Preferred, sizePolicy().verticalPolicy());
    }
    QSize minimumSizeHint() const override
    {
        // Room for the text, the style's button margin and a frame on both sides: with a margin of
        // 6 and a frame of 2, a 40 pixel text needs at least 50. The height stays the base
        // class's.
        const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, this) +
                           2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
        return QSize(fontMetrics().horizontalAdvance(text()) + margin, QPushButton::minimumSizeHint().height());
    }
};

} // namespace

RenderViewLogSink::RenderViewLogSink() : m_message(kNoMessage, "") {}

RenderViewLogSink* RenderViewLogSink::Instance()
{
    // Deliberately never deleted (see the class comment).
    static RenderViewLogSink* const sink = new RenderViewLogSink();
    return sink;
}

// Keeps one message, the latest of level 2 or lower; higher levels are dropped. The tag stripping
// and the time conversion run before the lock, so it is held only while the stored message is
// replaced.
void RenderViewLogSink::Output(int level, const char* text)
{
    if (level > 2)
        return;
    const LWString stripped = LW_Utility_StripHTMLTags(text ? text : "");
    // The C library's reentrant local time: render threads log here at any moment.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::lock_guard<std::mutex> lock(m_lock);
    // std::tm counts years from 1900 and months from 0, so tm_mon 0 is stored as month 1.
    m_message.Set(level, stripped.c_str(), local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec);
}

LWLogMsg RenderViewLogSink::Latest() const
{
    // The copy is made under the lock, so the caller can read it while other threads go on
    // logging.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_message;
}

void RenderViewLogSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_message = LWLogMsg(kNoMessage, "");
}

// Outside any namespace, as Qt's resource initialisation asks; the module is a static library, so
// the icons' resource is linked only when referenced.
static void InitIconResource()
{
    Q_INIT_RESOURCE(lorvane4kx_icons);
}

// Frees the nine parameter blocks that BuildUi makes with the matching LW_..._New calls; a block
// added there needs its line here. The widgets are left to their Qt parents.
RenderViewUi::~RenderViewUi()
{
    LW_ColorManagementParams_Delete(colorManagement);
    LW_LUTParams_Delete(lut);
    LW_ColorControlParams_Delete(colorControls);
    LW_PhysicalCameraParams_Delete(physicalCamera);
    LW_BloomParams_Delete(bloom);
    LW_StreakParams_Delete(streak);
    LW_FlareParams_Delete(flare);
    LW_DOFParams_Delete(dof);
    LW_TintaLooksParams_Delete(tintaLooks);
}

RenderView::RenderView(QWidget* parent, Qt::WindowFlags flags, RenderViewStyleProvider* style)
    : QMainWindow(parent, flags)
{
    InitIconResource();
    // Made even when the caller brings a style, because GetIcon falls back to it for icons the
    // other lacks. The caller's style is not owned and has to outlive the window.
    m_defaultStyle = std::make_unique<RenderViewStyleProvider>();
    m_style = style ? style : m_defaultStyle.get();
    m_uiScale = m_style->GetUiScale();
    BuildUi();
}

RenderView::~RenderView()
{
    // Loads still running write into the window's folder and post their results to it: the
    // workers finish the queued files, then end.
    {
        // The flag is set under the workers' mutex: a worker between testing it and going to sleep
        // would otherwise miss the wake-up below, and join would wait for it without end.
        std::lock_guard<std::mutex> lock(m_scanResultsMutex);
        m_scanClosing = true;
    }
    m_scanWake.notify_all();
    for (std::thread& worker : m_scanThreads)
        worker.join();
    if (m_ui) {
        // Preferences are saved and temporary files removed only after the workers have ended,
        // since a running load could still add files to the folder.
        SavePreferences();
        ClearTempSnapshotFiles();
        if (m_ui->view)
            m_ui->view->SetBackplateBuffer(nullptr);
    }
    // The view's slot is emptied before the LUT is deleted, so that it is not left holding it. The
    // loop below keeps the same order for each slot.
    if (m_ui && m_ui->view)
        m_ui->view->SetDisplayLut(nullptr, 0);
    LW_OCIO_DeleteLUT(m_fileLut);
    m_fileLut = nullptr;
    for (size_t i = 0; i < m_lutSlots.size(); ++i) {
        // A reference, so that the slot itself becomes null and not a copy of it.
        LWOCIOLUT*& lut = m_lutSlots[i];
        if (m_ui && m_ui->view)
            m_ui->view->SetDisplayLut(nullptr, int(i));
        LW_OCIO_DeleteLUT(lut);
        lut = nullptr;
    }
}

namespace {

QColor ClampedColor(const LWVector3& c)
{
    // QColor::fromRgbF wants components from 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A NaN fails
    // both comparisons and becomes 0 too.
    auto unit = [](float v) { return v > 1.0f ? 1.0 : (v > 0.0f ? double(v) : 0.0); };
    return QColor::fromRgbF(unit(c.x), unit(c.y), unit(c.z), 1.0);
}

} // namespace

QColor RenderView::ColorToDisplay(const QColor& color) const
{
    // Without a host there is no conversion and the colour comes back unchanged, alpha included.
    // With one, the result is always opaque.
    if (!m_host)
        return color;
    return ClampedColor(
        m_host->ConvertColorForDisplay(LWVector3{float(color.redF()), float(color.greenF()), float(color.blueF())}));
}

// The way back from ColorToDisplay. Both directions clamp, so a colour that leaves the 0 to 1
// range on one of them does not survive the round trip.
QColor RenderView::ColorFromDisplay(const QColor& color) const
{
    if (!m_host)
        return color;
    return ClampedColor(m_host->ConvertColorFromDisplay(
        LWVector3{float(color.redF()), float(color.greenF()), float(color.blueF())}));
}

QRect RenderView::MapViewRectToGlobal() const
{
    const NewLWFrameBuffer* view = m_ui->view;
    const QRect image = view->ImageRect();
    // The image's corners through the view's present zoom, turn and pan.
    const QPoint topLeft = view->viewport()->mapToGlobal(view->MapFromImagePixel(image.topLeft()));
    const QPoint bottomRight = view->viewport()->mapToGlobal(view->MapFromImagePixel(image.bottomRight()));
    // After a half turn of the view the image's top left corner lies at the lower right on the
    // screen. Normalising swaps the corners, so width and height do not come out negative.
    return QRect(topLeft, bottomRight).normalized();
}

void RenderView::BuildUi()
{
    m_ui = std::make_unique<RenderViewUi>();
    RenderViewUi& ui = *m_ui;

    // QMainWindow makes itself a top-level window; these flags take that back, so the view can be
    // placed inside its parent.
    setWindowFlags(Qt::Widget);
    setFocusPolicy(Qt::StrongFocus);
    setAnimated(false);

    ui.centralWidget = new QWidget(this);
    ui.centralWidget->setObjectName("centralWidget");
    setCentralWidget(ui.centralWidget);
    ui.menuBar = new QMenuBar(this);
    setMenuBar(ui.menuBar);
    ui.toolBar = new RVToolBar(QStringLiteral("Main toolbar"), this);
    ui.toolBar->setObjectName("QToolBar_main");
    ui.toolBar->setMinimumSize(0, Scaled(30));
    ui.toolBar->setStyleSheet("QToolBar { spacing:3px; }");
    addToolBar(Qt::TopToolBarArea, ui.toolBar);
    ui.statusBar = new QStatusBar(this);
    ui.statusBar->setStyleSheet("QStatusBar::item { border: 0px; }");
    ui.statusBar->setSizeGripEnabled(false);
    setStatusBar(ui.statusBar);

    // The core keeps one entry per sink: a second window adds nothing.
    m_logSink = RenderViewLogSink::Instance();
    LW_Log_AddSink(m_logSink);

    ui.statusButton = new LWRightClickButton(ui.statusBar);
    ui.statusButton->setObjectName("statusButton");
    ui.statusButton->setAutoRaise(true);
    ui.statusButton->setFixedHeight(Scaled(13));
    ui.statusButton->setMinimumWidth(0);
    ui.statusButton->setMaximumWidth(16777215);
    ui.statusButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ui.statusButton->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    ui.statusButton->setContentsMargins(0, 0, 0, 0);
    ui.statusButton->setToolTip("Right-click to clear message.");
    connect(ui.statusButton, &LWRightClickButton::leftClicked, this, &RenderView::on_lwFeedbackButtonPressed);
    connect(ui.statusButton, &LWRightClickButton::rightClicked, this, &RenderView::ClearStatusLogButton);
    ui.statusBar->addPermanentWidget(ui.statusButton, 10);

    ui.statusLabel = new QLabel();
    ui.statusLabel->setObjectName("QLabel_status");
    ui.statusLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    ui.statusBar->addPermanentWidget(ui.statusLabel, 0);
    ui.statusLabel->hide();

    ui.progressBar = new QProgressBar();
    ui.progressBar->setObjectName("QProgressBar_status");
    ui.progressBar->setRange(0, 100);
    ui.progressBar->setMaximumSize(Scaled(170), Scaled(16));
    ui.progressBar->setAlignment(Qt::AlignCenter);
    ui.progressBar->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    ui.statusBar->addPermanentWidget(ui.progressBar, 0);
    ui.progressBar->hide();

    ui.colorManagement = LW_ColorManagementParams_New();
    ui.lut = LW_LUTParams_New();
    ui.colorControls = LW_ColorControlParams_New();
    ui.physicalCamera = LW_PhysicalCameraParams_New();
    ui.bloom = LW_BloomParams_New();
    ui.streak = LW_StreakParams_New();
    ui.flare = LW_FlareParams_New();
    ui.dof = LW_DOFParams_New();
    ui.tintaLooks = LW_TintaLooksParams_New();

    // Takes whatever host is set at this point; a later one reaches the view through SetHost.
    ui.view = new NewLWFrameBuffer(&m_frame, m_host, ui.centralWidget);
    ui.view->setObjectName("framebufferWidget");
    ui.view->SetPixelListener(this);
    connect(ui.view, &NewLWFrameBuffer::updateWidgetRV, this, QOverload<>::of(&RenderView::updateFramebuffer));
    connect(ui.view, &NewLWFrameBuffer::regionEnabledChanged, this,
            &RenderView::on_framebufferWidget_regionEnabledChanged);

    ui.overlayLayout = new QVBoxLayout(ui.view);
    ui.overlayLayout->setContentsMargins(20, 20, 20, 20);
    ui.overlayLabel = new QLabel();
    ui.overlayLabel->setObjectName("overlayLabel");
    ui.overlayLabel->setAlignment(Qt::AlignCenter);
    ui.overlayLabel->setAttribute(Qt::WA_TranslucentBackground, false);
    ui.overlayLabel->setStyleSheet("color: white; background-color: rgba(0,0,0,100%);");
    ui.overlayLayout->addWidget(ui.overlayLabel);
    ui.overlayLabel->hide();
    AlignNotesOverlay();

    // The strip comes before SnapshotWidget, which is given its widgets, and the folders are
    // resolved before FinishConstruction announces them.
    BuildSnapshotStrip(ui);
    ResolveLastLocations();
    // A folder of the window's own: other programs' files in the shared temporary folder stay.
    m_tempSnapshotDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/lorvane-renderview-XXXXXX");
    ClearTempSnapshotFiles();
    BuildSettingsPanel(ui);
    BuildActions(ui);
    setContextMenuPolicy(Qt::NoContextMenu);

    ui.poller = new QueryButtonEnableState(m_host, ui);
    ui.poller->setParent(this);
    ui.toolBar->installEventFilter(ui.poller);
    BuildMenus(ui);

    ui.centralLayout = new QVBoxLayout(ui.centralWidget);
    ui.centralLayout->setContentsMargins(0, 0, 0, 0);
    ui.viewLayout = new QHBoxLayout();
    ui.viewLayout->setContentsMargins(0, 0, 0, 0);
    ui.viewLayout->addWidget(ui.view);
    ui.viewLayout->addWidget(ui.settingsPanel);
    ui.centralLayout->addLayout(ui.viewLayout);
    // Comes this late because it is handed the list, its label panel and both layouts, which all
    // have to exist.
    ui.snapshotWidget = new SnapshotWidget(ui.centralWidget, ui.snapshotList, ui.snapshotLabelWidget, ui.viewLayout,
                                           ui.centralLayout);

    // Last on purpose: it emits signals whose slots use the view, the strip, the settings and the
    // poller.
    FinishConstruction();
}

void RenderView::BuildSnapshotStrip(RenderViewUi& ui)
{
    ui.snapshotList = new SnapshotListView(ui.centralWidget, 1.0f);
    ui.snapshotList->setObjectName("snapshotList");
    ui.snapshotList->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    ui.snapshotList->setFlow(QListView::LeftToRight);
    ui.snapshotList->setSpacing(2);
    ui.snapshotList->setSelectionMode(QAbstractItemView::SingleSelection);
    ui.snapshotList->setContextMenuPolicy(Qt::CustomContextMenu);
    ui.snapshotModel = new SnapshotModel(ui.snapshotList);
    ui.snapshotList->setModel(ui.snapshotModel);
    ui.snapshotDelegate = new SnapshotDelegate(m_uiScale, ui.snapshotList);
    ui.snapshotList->setItemDelegate(ui.snapshotDelegate);
    ui.snapshotList->setEditTriggers(QAbstractItemView::DoubleClicked);
    ui.snapshotList->setMinimumSize(Scaled(200), Scaled(125));
    connect(ui.snapshotModel, &QAbstractItemModel::rowsInserted, ui.snapshotList,
            &SnapshotListView::on_model_rowsAdded);
    connect(ui.snapshotModel, &QAbstractItemModel::dataChanged, this, &RenderView::on_notesUpdated);
    // Slots run in the order they were connected, so the label is updated first and
    // on_notesUpdated runs after it.
    connect(this, &RenderView::notesLabelUpdate, this, &RenderView::on_notesLabel_update);
    connect(this, &RenderView::notesLabelUpdate, this, &RenderView::on_notesUpdated);

    ui.snapshotLabelWidget = new QWidget(ui.centralWidget);
    ui.snapshotLabelWidget->hide();
    ui.snapshotLabelWidget->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The height follows the notes' lines: a fixed one cuts through a line at one font or another.
    ui.snapshotLabelWidget->setFixedWidth(Scaled(300));
    ui.snapshotLabelWidget->setObjectName("snapshotLabelWidget");
    ui.snapshotLabelWidget->setStyleSheet(
        "QWidget#snapshotLabelWidget {border: 1px solid rgb(56,56,56); border-radius: 3px;} ");
    auto* labelLayout = new QVBoxLayout(ui.snapshotLabelWidget);
    labelLayout->setContentsMargins(4, 0, 4, 0);
    ui.snapshotCaption = new QLabel("Live");
    ui.snapshotCaption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ui.snapshotCaption->setContentsMargins(4, 2, 4, 0);
    labelLayout->addWidget(ui.snapshotCaption);

    const QString scrollStyle = QString("QScrollBar::handle:vertical{ min-height: %1px;}").arg(double(Scaled(15)), 0, 'g');
    // Creates the read-only view and the editor with the same width and number of lines, so that
    // showing one in place of the other does not change the panel's size. The editor starts
    // hidden.
    auto notes = [&](LWTextEdit*& edit, const char* name) {
        edit = new LWTextEdit();
        edit->setObjectName(name);
        edit->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        edit->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        edit->setFixedWidth(Scaled(295));
        edit->setContentsMargins(4, 0, 4, 0);
        edit->ShowWholeLines(kNotesLines);
        edit->verticalScrollBar()->setPageStep(1);
        edit->verticalScrollBar()->setStyleSheet(scrollStyle);
        labelLayout->addWidget(edit);
    };
    notes(ui.notesView, "notesView");
    ui.notesView->setReadOnly(true);
    ui.notesView->setFrameShape(QFrame::NoFrame);
    QPalette palette = ui.notesView->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    ui.notesView->setPalette(palette);
    notes(ui.notesEditor, "notesEditor");
    ui.notesEditor->hide();

    auto* buttons = new QHBoxLayout();
    buttons->setContentsMargins(4, 0, 4, 2);
    buttons->setSpacing(2);
    auto button = [&](QPushButton*& b, const char* text) {
        b = new TextWidthButton(text);
        b->setEnabled(false);
        b->setContentsMargins(4, 0, 4, 0);
        buttons->addWidget(b);
    };
    button(ui.setA, "Set A");
    button(ui.setB, "Set B");
    button(ui.loadPostFx, "Load PostFX");
    ui.snapshotSettings = new QToolButton();
    ui.snapshotSettings->setIcon(GetIcon(3));
    ui.snapshotSettings->setFixedSize(Scaled(25), Scaled(25));
    buttons->addWidget(ui.snapshotSettings);
    labelLayout->addLayout(buttons);

    connect(ui.notesView, &LWTextEdit::mouseDoubleClick, this, &RenderView::on_doubleClick_openSnapshotNoteInput);
    connect(ui.notesEditor, &LWTextEdit::editingFinished, this, &RenderView::on_editingFinished_snapshotsNotes);
    connect(ui.snapshotList, &QWidget::customContextMenuRequested, this, &RenderView::showContextMenu);
    // Has to follow setModel: a view gets a new selection model with each model, and a connection
    // to the earlier one would no longer report anything.
    connect(ui.snapshotList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RenderView::handleSelectionChanged);
    connect(ui.setA, &QPushButton::clicked, this, &RenderView::setASelectedSnapshot);
    connect(ui.setB, &QPushButton::clicked, this, &RenderView::setBSelectedSnapshot);
    connect(ui.loadPostFx, &QPushButton::clicked, this, &RenderView::loadPostFXSelectedSnapshot);
    connect(ui.snapshotSettings, &QToolButton::clicked, this, &RenderView::snapshotIOConfigurationDialog);
}

void RenderView::BuildSettingsPanel(RenderViewUi& ui)
{
    ui.settingsPanel = new QTabWidget(ui.centralWidget);
    ui.settingsPanel->setObjectName("settingsPanel");

    ui.displayScroll = new QScrollArea(ui.settingsPanel);
    ui.displayContent = new ResizeWidget();
    ui.displayContent->setObjectName("displayContent");
    ui.displayScroll->setWidgetResizable(true);
    ui.displayScroll->setStyleSheet("QScrollArea { border:0; }");
    ui.displayScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    ui.displayScroll->setMinimumWidth(Scaled(295));
    ui.displayScroll->setMaximumWidth(Scaled(295));
    ui.displayLayout = new QVBoxLayout(ui.displayContent);
    ui.displayLayout->setSpacing(2);
    ui.displayLayout->setContentsMargins(7, 7, 0, 7);
    ui.displayLayout->setAlignment(Qt::AlignTop);
    ui.displayContent->setMinimumWidth(Scaled(275));
    ui.displayContent->setMaximumWidth(Scaled(275));
    // Fills ui.settings, from which the loop below takes the groups in their panel order; the
    // expanding spacer after them keeps them at the top.
    RenderViewSettingsBuilder(*this, ui.settings, ui.displayContent, ui.displayScroll).BuildAll();
    for (LWMinimizeWidget* group : ui.settings.PanelOrder())
        ui.displayLayout->addWidget(group);
    ui.displayLayout->addItem(new QSpacerItem(10, 10, QSizePolicy::Ignored, QSizePolicy::Expanding));
    // Qt asks that the widget have its layout before a scroll area takes it. The area owns it from
    // here on, so it was created without a parent.
    ui.displayScroll->setWidget(ui.displayContent);

    BuildShortcutRegistry(ui);

    ui.pixelScroll = new QScrollArea(ui.settingsPanel);
    ui.pixelScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ui.pixelContent = new QWidget();
    ui.pixelLayout = new QVBoxLayout(ui.pixelContent);
    ui.pixelLayout->setSpacing(2);
    ui.pixelLayout->setContentsMargins(4, 4, 4, 4);
    ui.pixelScroll->setWidgetResizable(true);
    ui.pixelScroll->setStyleSheet("QScrollArea { border:0; }");
    ui.pixelSpacer = new QSpacerItem(2, 2, QSizePolicy::Ignored, QSizePolicy::Expanding);
    ui.pixelLayout->addItem(ui.pixelSpacer);
    ui.pixelScroll->setWidget(ui.pixelContent);
    ResetPixelReadout();

    ui.settingsPanel->setMinimumWidth(Scaled(300));
    ui.settingsPanel->setMaximumWidth(Scaled(300));
    ui.settingsPanel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    ui.settingsPanel->hide();
    ui.settingsPanel->addTab(ui.displayScroll, "Display");
    ui.settingsPanel->addTab(ui.pixelScroll, "Pixel");

    NewLWFrameBuffer* view = ui.view;
    connect(ui.settingsPanel, &QTabWidget::currentChanged, this, &RenderView::on_settingsPanel_currentChanged);
    connect(view, &NewLWFrameBuffer::clickToFocus, this, &RenderView::on_lwFramebufferClickToFocus);
    connect(view, &NewLWFrameBuffer::clickToFocusCoC, this, &RenderView::on_lwFramebufferClickToFocusCoC);
    connect(view, &NewLWFrameBuffer::rightClick_ClickToFocus, this,
            &RenderView::on_lwFrameBuffer_rightClick_ClickToFocus);
    connect(view, &NewLWFrameBuffer::selectObjectID, this, &RenderView::on_lwFramebufferSelectObject);
    connect(view, &NewLWFrameBuffer::rightClick_ObjectIDMode, this,
            &RenderView::on_lwFrameBuffer_rightClick_ObjectIDMode);
    connect(view, &NewLWFrameBuffer::selectMaterialID, this, &RenderView::on_lwFramebufferSelectMaterial);
    connect(view, &NewLWFrameBuffer::rightClick_MaterialIDMode, this,
            &RenderView::on_lwFrameBuffer_rightClick_MaterialIDMode);
    connect(view, &NewLWFrameBuffer::refreshHotbox, this, &RenderView::on_FrameBufferRefreshHotbox);
    connect(this, &RenderView::undersamplingChanged, this, &RenderView::on_undersamplingChanged);
    connect(view, &NewLWFrameBuffer::enableRegion, this, &RenderView::on_frameBuffer_enableRegion);
    connect(view, &NewLWFrameBuffer::mouseMoveAltPressed, this, &RenderView::on_frameBufferMouseMoveAltPressed);
    connect(view, &NewLWFrameBuffer::mouseWheelMoveAltPressed, this,
            &RenderView::on_frameBufferMouseWheelMoveAltPressed);
    connect(view, &NewLWFrameBuffer::mouseWheel, this, &RenderView::on_frameBufferMouseWheel);
    connect(view, &NewLWFrameBuffer::enterColorPickMode, this, &RenderView::on_frameBufferEnterColorPickMode);
}

// Fills the six remembered folders by index. The style's folder wins and the table below steps in
// where the style gives none. Entry 1 is used as the snapshot folder and entry 2 goes out with
// lutFileChanged.
void RenderView::ResolveLastLocations()
{
    const QString current = QDir::currentPath();
    // The core's folder is joined with a subfolder and cleaned, so "/opt/core" and "/Data/LUT/"
    // give "/opt/core/Data/LUT" without the last slash.
    const QString coreData = QDir(QString::fromUtf8(LW_Renderer_GetCoreDataPath().c_str())).absolutePath();
    const QString fallbacks[6] = {
        current,
        QString::fromUtf8(qgetenv("LORVANE_SNAPSHOT_DIR")),
        QDir::cleanPath(coreData + "/Data/LUT/"),
        current,
        QDir::cleanPath(coreData + "/Data/Presets/"),
        current,
    };
    for (int32_t i = 0; i < 6; ++i) {
        const LWString folder = m_style->GetDefaultFolder(i);
        m_lastLocations[size_t(i)] = folder.empty() ? fallbacks[i] : QString::fromUtf8(folder.c_str());
    }
    const QString presets = QString::fromUtf8(qgetenv("LORVANE_PRESET_DIR"));
    // Unlike the snapshot variable, which is only a fallback, this one overrides the style's
    // folder as well.
    if (!presets.isEmpty())
        m_lastLocations[4] = presets;
}

void RenderView::FinishConstruction()
{
    RenderViewUi& ui = *m_ui;
    // The connections come before the signals emitted further down; otherwise the first snapshot
    // folder would not be scanned and the LUT slot would not run.
    WireActionsAndToolBar();
    connect(ui.poller, &QueryButtonEnableState::currentCameraChanged, this, &RenderView::on_camerasChanged);
    connect(ui.poller, &QueryButtonEnableState::currentLogMessageUpdated, this,
            &RenderView::on_rvLogMonitor_logMessageRecieved);
    connect(ui.poller, &QueryButtonEnableState::updateStatusButtonText, this, &RenderView::on_updateStatusButtonText);
    connect(this, &RenderView::fixedScaleChanged, this, &RenderView::on_fixedScaleChanged);
    connect(this, &RenderView::lutFileChanged, this, QOverload<const QString&, bool>::of(&RenderView::on_lutFileChanged));
    connect(this, &RenderView::snapshotDirChanged, this, &RenderView::on_snapshotDirChanged);
    connect(ui.view, &NewLWFrameBuffer::zoomChanged, this, &RenderView::on_zoomChanged);
    // The automatic connection calls updateFramebuffer directly when a block is written on the GUI
    // thread and queues it when a render thread writes one.
    connect(this, &RenderView::blockReady, this, QOverload<QRect>::of(&RenderView::updateFramebuffer),
            Qt::AutoConnection);
    ui.statusBar->setSizeGripEnabled(false);

    InitPresets();
    on_curveUpdated();

    const unsigned options = LW_RenderOption_GetNumAvailableOptions();
    for (unsigned i = 0; i < options; ++i)
        ui.renderOptionNames.append(QString::fromUtf8(LW_RenderOption_GetOptionName(i).c_str()));
    ui.renderOptionNames.sort(Qt::CaseSensitive);

    // Announces the folders through the same signals a later change uses, so on_snapshotDirChanged
    // does the first scan too.
    Q_EMIT snapshotDirChanged(m_lastLocations[1]);
    Q_EMIT lutFileChanged(m_lastLocations[2], false);
    LoadPreferences();
    // Custom keys are loaded first and applied afterwards, so they replace the built-in ones in a
    // single pass.
    ui.shortcuts->LoadCustomShortcuts();
    ui.shortcuts->ApplyAll();
    on_updateStatusButtonText();
    LW_Log(LW_LOG_INFO, "Lorvane RenderView Created");
}

QIcon RenderView::GetIcon(int32_t key) const
{
    auto load = [](const RenderViewStyleProvider& provider, int32_t k) {
        const QString path = QString::fromUtf8(provider.GetIconPath(k).c_str());
        // A path to no file would give an icon without pixmaps that still counts as not null.
        if (path.isEmpty() || !QFile::exists(path))
            return QIcon();
        return MakeFadedIcon(path);
    };
    QIcon icon = load(*m_style, key);
    // Tries the built-in style only if the window uses another one; repeating the same lookup
    // could not find more.
    if (icon.isNull() && m_style != m_defaultStyle.get())
        icon = load(*m_defaultStyle, key);
    return icon;
}

QWidgetAction* RenderView::CreateMenuButtonAction(const QIcon& icon, const QString& text, QMenu* menu)
{
    auto* button = new QToolButton();
    button->setIcon(icon);
    button->setText(text);
    button->setMenu(menu);
    button->setCheckable(false);
    // The button's main part and its arrow act separately: the arrow opens the menu, while a click
    // on the main part triggers the action through the connection below.
    button->setPopupMode(QToolButton::MenuButtonPopup);
    auto* action = new QWidgetAction(this);
    // The action takes ownership of the button, and the window owns the action.
    action->setDefaultWidget(button);
    connect(button, &QToolButton::clicked, action, &QAction::trigger);
    return action;
}

QAction* RenderView::CreateShortcutAction(const QString& text, const QKeySequence& key, int data)
{
    auto* action = new QAction(text, this);
    action->setShortcut(key);
    // Limits the keys to the widget the action is added to and its children, so the same keys stay
    // free elsewhere in the application. The action has to be added to a widget for them to work.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    action->setData(data);
    return action;
}

void RenderView::CreateSnapRateAction(QAction*& store, QMenu* menu, const QString& text, const QString& objectName,
                                      bool checkable, bool checked, const char* slot, QObject* receiver)
{
    store = new QAction(text, menu);
    store->setObjectName(objectName);
    store->setCheckable(checkable);
    store->setChecked(checked);
    // A string-based connection: slot has to be text made with the SLOT macro, and a misspelt name
    // shows only at run time. A null slot or receiver leaves the action unconnected.
    if (slot && receiver)
        connect(store, SIGNAL(triggered()), receiver, slot);
}

bool RenderView::IsDenoiseEngineAvailable(int32_t engine)
{
    if (engine != 3)
        return true;
    int count = 0;
    int* platforms = LW_Renderer_GetGPUComputePlatforms(count);
    // Engine 3 needs platform 0 in the core's list: platforms 1 and 0 allow it, 1 and 2 do not,
    // and neither does a missing list.
    const bool found = platforms && std::find(platforms, platforms + count, 0) != platforms + count;
    // The array belongs to the caller and is released only after the search has read it.
    LWFree(platforms);
    return found;
}

void RenderView::AddDenoiseEngine(QComboBox* engineCombo, const QString& text, int32_t engine)
{
    // The engine number travels as the item's data, because a skipped engine shifts the combo
    // indexes of those after it. Read the data, not the index.
    if (engineCombo && IsDenoiseEngineAvailable(engine))
        engineCombo->addItem(QIcon(), text, engine);
}

void RenderView::SetRenderInfoAlignment(int32_t horizontal, int32_t vertical)
{
    m_renderInfoAlignH = horizontal;
    m_renderInfoAlignV = vertical;
    AlignNotesOverlay();
}

void RenderView::AlignNotesOverlay()
{
    if (!m_ui || !m_ui->overlayLayout)
        return;
    // Horizontally 0 is left, 2 is right and anything else is centred; vertically 0 is top and
    // anything else is bottom. So 1 and 1 place the notes at the bottom centre.
    Qt::Alignment align = m_renderInfoAlignH == 0 ? Qt::AlignLeft
                          : m_renderInfoAlignH == 2 ? Qt::AlignRight
                                                    : Qt::AlignHCenter;
    align |= m_renderInfoAlignV != 0 ? Qt::AlignBottom : Qt::AlignTop;
    m_ui->overlayLayout->setAlignment(align);
    m_ui->overlayLayout->update();
}

void RenderView::ClearStatusLogButton()
{
    // Both copies of the message go: the one in the shared sink and the one the button shows. The
    // sink is common to all windows, so it is cleared for them too.
    m_logSink->Clear();
    UpdateStatusButton(true, LWLogMsg(RenderViewLogSink::kNoMessage, ""));
}

void RenderView::on_updateStatusButtonText()
{
    // With false the message passed in is ignored: the stored one is only fitted again to the
    // present width.
    UpdateStatusButton(false, LWLogMsg(RenderViewLogSink::kNoMessage, ""));
}

void RenderView::on_rvLogMonitor_logMessageRecieved(const LWLogMsg& message)
{
    // An error stays until it is cleared or another error replaces it.
    if (message.level > 2 || m_ui->shownMessage.level < message.level)
        return;
    UpdateStatusButton(true, message);
}

void RenderView::UpdateStatusButton(bool store, const LWLogMsg& message)
{
    RenderViewUi& ui = *m_ui;
    QToolButton* button = ui.statusButton;
    const QFontMetrics metrics(button->font());
    // The text gets 85 percent of the window's width less the label and the progress bar, rounded
    // to the nearest pixel: 1000 wide with 100 and 170 taken leaves 850 - 270 = 580. Nothing is
    // shown when no width is left.
    const int available = int(std::floor(float(width()) * 0.85f - float(ui.statusLabel->width()) -
                                          float(ui.progressBar->width()) + 0.5f));
    if (store)
        ui.shownMessage = message;
    const QString text = QString::fromLocal8Bit(ui.shownMessage.Text());
    const QString elided = available > 0 ? metrics.elidedText(text, Qt::ElideRight, available) : QString();
    // An empty text takes the icon away as well, which is how clearing removes it. Levels other
    // than 1 and 2 leave the icon as it was.
    if (elided.isEmpty())
        button->setIcon(QIcon());
    else if (ui.shownMessage.level == 1)
        button->setIcon(GetIcon(35));
    else if (ui.shownMessage.level == 2)
        button->setIcon(GetIcon(36));
    button->setText(elided);
}

void RenderView::showEvent(QShowEvent* event)
{
    m_ui->poller->StartTimer();
    QMainWindow::showEvent(event);
}

void RenderView::hideEvent(QHideEvent* event)
{
    // The compare and storage dialogs go with the window; the poll stops.
    delete m_compareDialog.data();
    delete m_snapshotIODialog.data();
    m_ui->poller->StopTimer();
    QMainWindow::hideEvent(event);
}

void RenderView::on_snapshotDirChanged(const QString& folder)
{
    m_lastLocations[1] = folder;
    if (!m_ui)
        return;
    // A, B, the selection and the shown snapshot are let go before the model is emptied, so that
    // nothing goes on pointing to an entry that disappears. The scan then fills the model from the
    // new folder.
    resetASnapshot();
    resetBSnapshot();
    m_ui->snapshotList->clearSelection();
    m_shownSnapshot = nullptr;
    m_ui->snapshotModel->Clear();
    ScanSnapshotFolder();
}

void RenderView::SetHost(RenderViewHost* host)
{
    if (!m_ui)
        return;
    RenderViewUi& ui = *m_ui;
    ui.view->SetHost(host);
    m_host = host;

    // Everything that depends on a host is hidden first, so a null host leaves no such control
    // behind and a new host shows only what it supports.
    for (QAction* a : {ui.render, ui.startStopIpr, ui.refreshIpr, ui.bucketRendering, ui.useRt, ui.lockCamera,
                       ui.customSnapshot, ui.regular, ui.clay, ui.samples, static_cast<QAction*>(ui.vizModeButton),
                       ui.undersampling, ui.cameraComboEntry, ui.clickToFocus})
        a->setVisible(false);
    if (!host)
        return;

    ui.render->setVisible(host->SupportsFinalRender());
    // Checkable only when the render can be stopped, so that the button can then show a running
    // state.
    ui.render->setCheckable(host->CanStopFinalRender());
    ui.startStopIpr->setVisible(host->SupportsIpr());
    ui.refreshIpr->setVisible(host->SupportsIprRefresh());
    ui.bucketRendering->setVisible(host->SupportsBucketRendering());
    ui.useRt->setVisible(host->CanUseRtEngine());
    ui.freezeTessellation->setVisible(host->SupportsFreezeTessellation());
    ui.autoFreezeTessellation->setVisible(host->SupportsAutoFreezeTessellation());
    ui.freezeGeometry->setVisible(host->SupportsFreezeGeometry());
    const bool undersampling = host->SupportsUndersampling();
    ui.undersampling->setVisible(undersampling);
    if (undersampling)
        m_undersampling = host->GetUndersampling();
    ui.showBeforeDenoise->setVisible(host->SupportsShowBeforeDenoise());
    const bool clay = host->SupportsVizMode(1);
    const bool samples = host->SupportsVizMode(2);
    ui.clay->setVisible(clay);
    ui.samples->setVisible(samples);
    // The regular mode and the mode button make sense only as a way back from another mode, so
    // either clay or samples brings them in.
    ui.regular->setVisible(clay || samples);
    ui.vizModeButton->setVisible(clay || samples);
    std::string snapshotName;
    if (host->GetCustomSnapshotActionName(snapshotName)) {
        ui.customSnapshot->setText(QString::fromStdString(snapshotName));
        ui.customSnapshot->setVisible(true);
    }
    const bool cameras = host->SupportsCameraSelection();
    ui.lockCamera->setVisible(cameras);
    ui.cameraComboEntry->setVisible(cameras);
    ui.clickToFocus->setVisible(host->SupportsClickToFocus());
    // Hosts that derive the CoC too get the three-way combo instead of the check box.
    const bool coc = host->SupportsDofDeriveCoc();
    ui.settings.deriveFromCamera->setVisible(!coc);
    ui.settings.deriveFromCameraMode->SetHidden(!coc);
}

void RenderView::ComputeFrameSize(int32_t& width, int32_t& height, int32_t renderW, int32_t renderH,
                                  bool* followsWindow) const
{
    const NewLWFrameBuffer* view = m_ui->view;
    // The lower limit keeps the divisions below from dividing by zero. A ratio of 2 turns a view
    // width of 800 into 400.
    const qreal ratio = std::max<qreal>(view->devicePixelRatioF(), 1e-6);
    m_frame.ComputeFrameSize(width, height, renderW, renderH, int32_t(view->width() / ratio),
                             int32_t(view->height() / ratio), view->IsQuarterTurned(), view->GetPixelAspect(),
                             followsWindow);
}

// Gives MapPoint the same view size, turn and pixel aspect that ComputeFrameSize uses, so a point
// lands on the frame sized there. A change to one belongs in the other too.
void RenderView::MapRenderPoint(int32_t& outX, int32_t& outY, int32_t x, int32_t y, int32_t renderW,
                                int32_t renderH) const
{
    const NewLWFrameBuffer* view = m_ui->view;
    const qreal ratio = std::max<qreal>(view->devicePixelRatioF(), 1e-6);
    m_frame.MapPoint(outX, outY, x, y, renderW, renderH, int32_t(view->width() / ratio),
                     int32_t(view->height() / ratio), view->IsQuarterTurned(), view->GetPixelAspect());
}

// Prepares a frame in a fixed order: the AOV list and sizes are set first, then the scale mode,
// then the buffers are sized from them, and the combo, the name index and the display follow the
// new list.
void RenderView::BeginFrame(const std::vector<RenderViewAOV>& aovs, int32_t width, int32_t height,
                            int32_t bucketSize, bool clearBuffers, bool keepScale, float pixelAspect)
{
    {
        std::lock_guard<std::mutex> lock(m_renderOptionMutex);
        // Makes the first block written in this frame refresh the render-option list, in
        // WriteBlockToBuffer.
        m_renderOptionsPending = true;
    }
    // A caller may pass the window's own list back in, and then there is nothing to copy.
    if (&aovs != &m_frame.aovs)
        m_frame.aovs = aovs;
    m_frame.renderWidth = width;
    m_frame.renderHeight = height;
    m_bucketSize = bucketSize;
    m_frame.workArraySide = bucketSize;
    m_frame.pixelAspect = pixelAspect;

    if (!m_host || !m_host->ProvidesAovFlags()) {
        // Without flags from the host the pixel type decides: type 1 is treated as beauty and all
        // others are not.
        for (RenderViewAOV& aov : m_frame.aovs)
            aov.treatAsBeauty = aov.pixelType == 1;
    }

    bool scaleChanged = false;
    if (!keepScale) {
        // Shown at "Original Size"; the requested mode returns with the next kept scale.
        m_frame.scaleMode = 0;
        {
            // Held back so that this change of the combo is not taken for a choice of the user's.
            const QSignalBlocker blocker(m_ui->scaleModeCombo);
            m_ui->scaleModeCombo->setCurrentIndex(0);
        }
        m_ui->fixedScaleEntry->setVisible(false);
    } else if (m_requestedScaleMode != m_frame.scaleMode) {
        // The window's signals wait while the mode is restored, since the buffers do not have
        // their new size yet.
        const QSignalBlocker blocker(this);
        setScaleMode(ScaleMode(m_requestedScaleMode));
        scaleChanged = true;
    }

    // Each buffer is resized under its own mutex: a render thread may still be writing.
    m_frame.ComputeViewSize(m_host, m_ui->view, false, clearBuffers ? 1 : 0, true);

    // Framing depends on the image's size, so it has to wait until ComputeViewSize has run.
    if (scaleChanged)
        FrameScaledImage(m_frame.scaleMode == 1);

    if (ShowsLive()) {
        RebuildAovCombo();
        // The new list may be shorter: with three AOVs a current index of 5 falls back to 0.
        if (m_frame.currentAov >= int64_t(m_frame.aovs.size()))
            setCurrentBuffer(0);
    }

    // Rebuilt from scratch so that names of the last frame no longer resolve. If two AOVs share a
    // name, the later one gets the blocks written by name.
    m_aovIndex.clear();
    for (size_t i = 0; i < m_frame.aovs.size(); ++i)
        m_aovIndex[m_frame.aovs[i].name] = int64_t(i);

    ClearSnapshotSelection();

    if (m_host) {
        m_ui->bucketRendering->setChecked(m_host->IsBucketRendering());
        ShowHostPostEffectParams();
    }

    updateFramebuffer(QRect());
    ClearRenderInfo();
}

void RenderView::AddBucket(int32_t x, int32_t y, int32_t width, int32_t height)
{
    if (!m_ui || !m_ui->view)
        return;
    m_ui->view->GetBucketObject()->Add({x, y, width, height, kBucketColor});
    // Render threads call this: the repaint is queued to the GUI thread.
    QMetaObject::invokeMethod(m_ui->view->viewport(), "update", Qt::QueuedConnection);
}

void RenderView::RemoveBucket(int32_t x, int32_t y, int32_t width, int32_t height)
{
    // Asks for no repaint, unlike AddBucket and ClearBuckets. After a block in the shown buffer,
    // the redraw posted by WriteBlockToBuffer takes the bucket's frame off the screen.
    if (m_ui && m_ui->view)
        m_ui->view->GetBucketObject()->Remove(x, y, width, height);
}

void RenderView::ClearBuckets()
{
    if (!m_ui || !m_ui->view)
        return;
    m_ui->view->GetBucketObject()->Clear();
    QMetaObject::invokeMethod(m_ui->view->viewport(), "update", Qt::QueuedConnection);
}

std::vector<RenderViewBucket> RenderView::GetBuckets() const
{
    std::vector<RenderViewBucket> out;
    if (!m_ui || !m_ui->view)
        return out;
    for (const BucketRect& b : m_ui->view->GetBucketObject()->Get())
        out.push_back({b.x, b.y, b.width, b.height, b.color});
    return out;
}

void RenderView::WriteAovBlock(const RenderViewAOV& block, int32_t x, int32_t y, int32_t width, int32_t height,
                               int32_t stride)
{
    // The name is resolved to an index first. An unknown name gives -1, and the block is then
    // dropped with a debug message when no buffer is found.
    WriteBlockToBuffer(FindAovIndexByName(block.name), x, y, width, height, stride, block.pixelType, block.data);
}

void RenderView::WriteAovBlockByName(const char* name, int32_t x, int32_t y, int32_t width, int32_t height,
                                     int32_t stride, int32_t pixelType, const float* data)
{
    WriteBlockToBuffer(FindAovIndexByName(name), x, y, width, height, stride, pixelType, data);
}

void RenderView::WriteBlockToAllBuffers(const std::vector<RenderViewAOV>& blocks, int32_t x, int32_t y,
                                        int32_t width, int32_t height, int32_t stride)
{
    // Blocks are matched by position and not by name: entry i goes to live buffer i, so the list
    // has to follow the order of the AOVs given to BeginFrame.
    for (size_t i = 0; i < blocks.size(); ++i)
        WriteBlockToBuffer(int64_t(i), x, y, width, height, stride, blocks[i].pixelType, blocks[i].data);
}

// Converts one block to four floats per pixel and copies it into a live buffer, then removes its
// bucket and asks for a redraw if that buffer is on show. Bad input is logged and dropped.
void RenderView::WriteBlockToBuffer(int64_t index, int32_t x, int32_t y, int32_t width, int32_t height,
                                    int32_t stride, int32_t pixelType, const float* data)
{
    RenderViewBuffer* buffer = m_ui ? m_frame.liveBuffers.Find(index) : nullptr;
    if (!buffer) {
        LW_Log(LW_LOG_DEBUG, "RenderView: Invalid configuration");
        return;
    }
    {
        // Only the first block after BeginFrame does the refresh, however many threads write at
        // once. The list is refreshed with this mutex held, so RefreshRenderOptionList must not
        // lock it again.
        std::lock_guard<std::mutex> lock(m_renderOptionMutex);
        if (m_renderOptionsPending)
            RefreshRenderOptionList();
        m_renderOptionsPending = false;
    }
    {
        // The scope ends before the signal below. On the GUI thread blockReady runs
        // updateFramebuffer at once, and reading the buffers there could wait for a mutex this
        // thread still holds.
        std::lock_guard<std::mutex> lock(buffer->mutex);
        // Wider arithmetic: x + w must not wrap for blocks near the int32 limit.
        if (x < 0 || y < 0 || width < 1 || height < 1 || stride < width ||
            int64_t(y) + height > buffer->height || int64_t(x) + width > buffer->width || !buffer->Data()) {
            // A block that sticks out is rejected whole, not cropped: x 90 with width 20 ends at
            // 110 and does not fit a buffer 100 wide.
            LW_Log(LW_LOG_DEBUG, "RenderView: Invalid Dimensions");
            return;
        }
        const size_t bufferW = size_t(buffer->width);
        for (int32_t row = 0; row < height; ++row) {
            // Buffer rows are packed without gaps: x 5, y 2 and row 1 in a buffer 100 wide give
            // pixel 3 * 100 + 5 = 305.
            LWVector4* dst = buffer->Data() + (size_t(y) + size_t(row)) * bufferW + size_t(x);
            // Types 1 and 2 bring four floats per pixel, 3 and 4 bring three and get alpha 1, and
            // 5 brings one that is repeated in the three colour channels. Null data clears the
            // block; any other type leaves the pixels alone.
            switch (pixelType) {
            case 1:
            case 2: {
                if (data) {
                    // The stride counts pixels, not floats, hence the factor 4: row 2 with stride
                    // 64 starts at float 512. Three-channel and single-channel data use the
                    // factors 3 and 1.
                    const float* src = data + size_t(row) * size_t(stride) * 4;
                    std::memcpy(static_cast<void*>(dst), src, size_t(width) * sizeof(LWVector4));
                } else {
                    std::fill(dst, dst + width, LWVector4{0.0f, 0.0f, 0.0f, 0.0f});
                }
                break;
            }
            case 3:
            case 4: {
                const float* src = data ? data + size_t(row) * size_t(stride) * 3 : nullptr;
                for (int32_t i = 0; i < width; ++i)
                    dst[i] = src ? LWVector4{src[3 * i], src[3 * i + 1], src[3 * i + 2], 1.0f}
                                 : LWVector4{0.0f, 0.0f, 0.0f, 1.0f};
                break;
            }
            case 5: {
                const float* src = data ? data + size_t(row) * size_t(stride) : nullptr;
                for (int32_t i = 0; i < width; ++i) {
                    const float v = src ? src[i] : 0.0f;
                    dst[i] = LWVector4{v, v, v, 1.0f};
                }
                break;
            }
            default:
                break;
            }
        }
    }
    RemoveBucket(x, y, width, height);
    // The redraw shows the whole buffer: one posted redraw covers every block written before it runs.
    if (index == m_shownLiveIndex.load() && !m_blockRedrawPosted.exchange(true))
        Q_EMIT blockReady(QRect(x, y, width, height));
}

LWVector4* RenderView::LockAovBuffer(const char* name, int32_t& width, int32_t& height)
{
    RenderViewBuffer* buffer = m_frame.liveBuffers.Find(FindAovIndexByName(name));
    if (!buffer)
        return nullptr;
    // Left locked on return: the caller writes through the pointer and then calls UnlockAovBuffer
    // with the same name on the same thread, as std::mutex demands. An unknown name locks nothing
    // and leaves width and height untouched.
    buffer->mutex.lock();
    width = buffer->width;
    height = buffer->height;
    return buffer->Data();
}

void RenderView::UnlockAovBuffer(const char* name, bool notify)
{
    const int64_t index = FindAovIndexByName(name);
    RenderViewBuffer* buffer = m_frame.liveBuffers.Find(index);
    if (!buffer)
        return;
    // The size is read before the unlock, while a resize cannot change it.
    const QRect whole(0, 0, buffer->width, buffer->height);
    buffer->mutex.unlock();
    // exchange returns the old value, so only the writer that turns the flag from false to true
    // emits. updateFramebuffer resets it; ten blocks written before that cost one redraw.
    if (notify && index == m_shownLiveIndex.load() && !m_blockRedrawPosted.exchange(true))
        Q_EMIT blockReady(whole);
}

void RenderView::SetStatus(const std::string& text, int32_t progress)
{
    RenderViewUi& ui = *m_ui;
    // An empty text hides both the label and the bar, whatever the progress. With a text, progress
    // 0 hides only the bar.
    if (!text.empty()) {
        if (progress != 0) {
            ui.progressBar->setValue(progress);
            ui.progressBar->show();
        } else {
            ui.progressBar->hide();
        }
        ui.statusLabel->setText(QString::fromStdString(text));
        ui.statusLabel->show();
    } else {
        ui.progressBar->hide();
        ui.statusLabel->setText("");
        ui.statusLabel->hide();
    }
    // The label and the bar take width from the log message, so its button is laid out again after
    // each change.
    RelayoutLogButton();
}

void RenderView::ClearStatus()
{
    m_ui->progressBar->hide();
    m_ui->statusLabel->setText("");
    m_ui->statusLabel->hide();
    RelayoutLogButton();
}

void RenderView::SetOcioLut(const LWOCIOLUT* lut)
{
    // Only the pointer is kept and the destructor does not delete it, so the LUT stays the
    // caller's and has to live until another call replaces it.
    m_ocioLut = lut;
    if (m_ui && m_ui->view)
        m_ui->view->SetOcioLut(lut, 0);
}

void RenderView::EndFrame()
{
    // Queues a repaint, which sendPostedEvents then delivers together with waiting redraws. That
    // call handles the events of the calling thread's objects, so EndFrame belongs on the GUI
    // thread.
    ClearBuckets();
    // The last blocks of the frame show before the host goes on.
    QCoreApplication::sendPostedEvents();
}

bool RenderView::IsRegionEnabled() const
{
    return m_ui && m_ui->view && m_ui->view->GetRegionMode();
}

void RenderView::GetRegion(int32_t& left, int32_t& right, int32_t& top, int32_t& bottom) const
{
    const NewLWFrameBuffer* view = m_ui->view;
    const QImage& image = view->GetImage();
    if (view->GetRegionMode()) {
        view->GetRegion(left, right, top, bottom);
    } else {
        // Without a region the region is the whole image.
        left = 0;
        // One past the last column; the clamping below turns 1920 into 1919, so the bounds handed
        // back are inclusive. An empty image gives zeros.
        right = image.width();
        top = 0;
        bottom = image.height();
    }
    ClampRegionAxis(left, right, image.width());
    ClampRegionAxis(top, bottom, image.height());
}

void RenderView::FrameScaledImage(bool fixedScaling)
{
    NewLWFrameBuffer* view = m_ui->view;
    if (fixedScaling) {
        view->frameAll();
        // Fits the image but does not magnify it: a fitted zoom of 2.5 is cut to 1, while 0.4
        // stays.
        view->SetZoom(std::min(view->GetZoom(), 1.0f));
    } else {
        view->SetZoom(1.0f);
        view->centerView();
    }
}

int64_t RenderView::FindAovIndexByName(const std::string& name) const
{
    const auto it = m_aovIndex.find(name);
    return it == m_aovIndex.end() ? -1 : it->second;
}

int64_t RenderView::FindAovIndexByName(const char* name) const
{
    // Building a std::string from a null pointer is undefined, so a null name is answered here
    // with the same -1 as an unknown one.
    return name ? FindAovIndexByName(std::string(name)) : -1;
}

void RenderView::setCurrentBuffer(int idx)
{
    idx = std::max(idx, 0);
    if (ShowsLive()) {
        m_frame.currentAov = idx;
        // Render threads compare against this atomic value to see whether a block needs a redraw;
        // they do not read m_frame.currentAov for that.
        m_shownLiveIndex = idx;
    } else {
        m_frame.currentSnapshotBuffer = idx;
    }
    QAction* before = m_ui->showBeforeDenoise;
    if (size_t(idx) < m_noisyTwin.size() && size_t(idx) < m_twinOf.size()) {
        // Either list can name a partner, and that enables the action; only m_twinOf checks it.
        // With m_noisyTwin[0] = 3 and m_twinOf[3] = 0, buffer 0 leaves it unchecked and buffer 3
        // checks it.
        before->setEnabled(m_noisyTwin[size_t(idx)] >= 0 || m_twinOf[size_t(idx)] >= 0);
        before->setChecked(m_twinOf[size_t(idx)] >= 0);
    } else {
        before->setEnabled(false);
        before->setChecked(false);
    }
    updateFramebuffer(QRect());
}

void RenderView::updateFramebuffer(QRect /*rect*/)
{
    // Cleared before the buffers are read: a block written from here on posts a redraw of its own.
    m_blockRedrawPosted.store(false);
    if (!m_ui)
        return;
    // The view gets the buffers before the signal goes out, so listeners find the new image
    // already in place. The rectangle passed in is not used.
    m_frame.ShowCurrentBuffers(m_ui->view);
    Q_EMIT currentBufferChanged(&m_frame);
}

void RenderView::RepaintView()
{
    // Paints again what the view already holds; new buffer contents need updateFramebuffer
    // instead.
    if (m_ui && m_ui->view)
        m_ui->view->viewport()->update();
}

void RenderView::SetAovTreatAsBeauty(const std::string& tagName, bool treatAsBeauty)
{
    if (m_frame.aovs.size() < 2)
        return;
    // Entry 0 is skipped, so its flag cannot be changed here. The search ends at the first
    // matching tag, and a second AOV with the same tag keeps its flag.
    for (size_t i = 1; i < m_frame.aovs.size(); ++i) {
        RenderViewAOV& aov = m_frame.aovs[i];
        if (aov.tagName != tagName)
            continue;
        if (aov.treatAsBeauty != treatAsBeauty) {
            aov.treatAsBeauty = treatAsBeauty;
            if (RenderViewBuffer* buffer = m_frame.liveBuffers.Find(int64_t(i))) {
                // The flag lives in the AOV list and again in the live buffer. The buffer's copy
                // is changed under its mutex, like its pixels, and the redraw starts after the
                // lock is released.
                std::lock_guard<std::mutex> lock(buffer->mutex);
                buffer->treatAsBeauty = treatAsBeauty;
            }
            updateFramebuffer(QRect());
        }
        return;
    }
}
