// The settings groups' presets and the shortcuts file in the host, from an empty preset folder:
// the first window writes every default preset and the shortcuts file, a second window reads
// edited ones back, and Bloom's preset menu saves and loads through its file dialogs.
#include "RViewFixture.h"

#include "RView/RView.h"
#include "RView/RViewDialog.h"
#include "RView/RViewQt.h"
#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewParts.h"
#include "RenderView/ShortcutRegistry.h"

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMenu>
#include <QShortcut>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// What Python's json makes of a file: the top-level member names and, below each, its members.
std::string PythonSummary(const fs::path& file)
{
    const std::string command =
        "python3 -c \"import json,sys; d=json.load(open(sys.argv[1], encoding='utf-8')); "
        "print(';'.join(k + ':' + ','.join(sorted(v)) for k, v in sorted(d.items())))\" '" +
        file.string() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

Json::Value ReadJson(const fs::path& file)
{
    std::ifstream in(file);
    Json::Value root;
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &root, &errors)) << file << ": " << errors;
    return root;
}

void WriteJson(const fs::path& file, const Json::Value& root)
{
    std::ofstream out(file);
    out << Json::writeString(Json::StreamWriterBuilder(), root);
}

// Runs the preset menu of a group and picks an entry; a file dialog it opens gets the path. Any
// popup or dialog still open after a few seconds is closed, so a fault fails instead of hanging.
void ChoosePresetEntry(LWMinimizeWidget* group, const QString& entry, const QString& path = QString())
{
    bool chosen = false;
    bool answered = false;
    QElapsedTimer clock;
    clock.start();
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (clock.elapsed() > 30000) {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
            return;
        }
        if (!chosen) {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions()) {
                if (action->text() == entry) {
                    chosen = true;
                    // From a timer of its own: a dialog the entry opens must not block this poll.
                    QTimer::singleShot(0, menu, [menu, action] {
                        menu->setActiveAction(action);
                        QTest::keyClick(menu, Qt::Key_Return);
                    });
                    return;
                }
            }
            return;
        }
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            if (!dialog->isVisible())
                return;
            if (answered)
                return;
            answered = true;
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
        }
    });
    poll.start();
    QTest::mouseClick(group->Header()->PresetButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(chosen) << entry.toStdString();
    EXPECT_EQ(answered, !path.isEmpty()) << entry.toStdString();
}

class RenderViewPresets : public RViewFixture {
protected:
    void SetUp() override
    {
        if (const char* home = std::getenv("HOME"))
            qtConfig = fs::path(home) / ".config";
        hadQtConfig = !qtConfig.empty() && fs::exists(qtConfig);
        RViewFixture::SetUp();
        ASSERT_FALSE(PresetDir().empty());
        ASSERT_TRUE(fs::is_empty(PresetDir()));
    }
    void TearDown() override
    {
        RViewFixture::TearDown();
        // Qt's file dialog keeps its last folder in the user's configuration.
        if (!qtConfig.empty() && !hadQtConfig)
            fs::remove_all(qtConfig);
    }
    fs::path Root() const { return fs::path(PresetDir()); }
    QString RootPath(const char* name) const { return QString::fromStdString((Root() / name).string()); }

    fs::path qtConfig;
    bool hadQtConfig = false;
};

TEST_F(RenderViewPresets, FirstAndSecondStart)
{
    ASSERT_TRUE(host().CallCommand(RVIEW_CMD_OPEN, 0));
    RenderView* window = g_renderViewWindow;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
    ASSERT_TRUE(ui().ResizeDialog(RVIEW_CMD_OPEN, 1000, 900));
    ASSERT_TRUE(RunLoopUntil([] { return ui().QueuedMessageCount() == 0; }, 120000));
    QCoreApplication::processEvents();

    // Every default preset as Python reads it: one member, the group key, with the group's members.
    const std::map<std::string, std::string> expected = {
        {"Color Management", "colorManagement:ocioDisplay,ocioView"},
        {"LUT", "lut:convertToLogBeforeLUT,gammaBeforeLut,lutFile,lutSetting,lutStrength"},
        {"Color Controls", "colorControls:applyColorControlsToAlpha,contrast,curve,exposure"},
        {"Photographic Exposure", "photographicExposure:allowDesaturation,blackCrushAmount,blackCrushThreshold,fstop,"
                                  "iso,reinhardFactor,saturation,shutterTimeRatio,vignetting,whitepoint"},
        {"Bloom", "bloom:bloomIntensity,bloomSoftness,bloomThreshold,bloomTint"},
        {"Flare", "flare:flareChromatic,flareHalo,flareIntensity,flareSize,flareSoftness,flareThreshold,flareTint"},
        {"Streak", "streak:streakAngle,streakIntensity,streakNumber,streakSoftness,streakTail,streakThreshold"},
        {"Render Info", "renderInfo:hAlign,notesFormat,vAlign"},
    };
    for (const auto& [title, summary] : expected)
        EXPECT_EQ(PythonSummary(Root() / title / "default.json"), summary) << title;
    for (const char* without : {"General", "Bokeh", "Denoise", "Tinta Looks"})
        EXPECT_FALSE(fs::exists(Root() / without)) << without;

    // The value forms: a real, an integer, a colour array, a curve object.
    const Json::Value streak = ReadJson(Root() / "Streak" / "default.json")["streak"];
    EXPECT_TRUE(streak["streakThreshold"].isDouble());
    EXPECT_TRUE(streak["streakNumber"].isInt());
    EXPECT_TRUE(streak["streakAngle"].isInt());
    const Json::Value bloom = ReadJson(Root() / "Bloom" / "default.json")["bloom"];
    ASSERT_TRUE(bloom["bloomTint"].isArray());
    EXPECT_TRUE(bloom["bloomTint"][0]["r"].isInt());
    const Json::Value colorControls = ReadJson(Root() / "Color Controls" / "default.json")["colorControls"];
    for (const char* channel : {"Red", "Green", "Blue", "RGB"}) {
        ASSERT_TRUE(colorControls["curve"][channel].isArray()) << channel;
        EXPECT_GE(colorControls["curve"][channel].size(), 2u) << channel;
        EXPECT_TRUE(colorControls["curve"][channel][0]["x"].isNumeric()) << channel;
    }

    // The shortcuts file: 13 groups, 78 entries.
    const Json::Value shortcuts = ReadJson(Root() / "Shortcuts" / "default.json");
    EXPECT_EQ(shortcuts.size(), 13u);
    size_t entries = 0;
    for (const std::string& group : shortcuts.getMemberNames())
        entries += shortcuts[group].size();
    EXPECT_EQ(entries, 78u);
    EXPECT_EQ(shortcuts["Snapshots"]["takeSnapshot"].asString(), "=");

    // The groups in a grab: each header a (81, 81, 81) band inside a (43, 43, 43) border;
    // collapsed Bloom is as high as its header and the group's margins.
    const RenderViewUi& rv = window->GetUi();
    if (!rv.settingsPanel->isVisible()) {
        rv.view->setFocus();
        QTest::keyClick(rv.view, Qt::Key_O);
    }
    QCoreApplication::processEvents();
    ASSERT_TRUE(rv.settingsPanel->isVisible());
    const RenderViewSettingsPanel& s = rv.settings;
    ASSERT_FALSE(s.bloom->ContentWidget()->isVisible());
    EXPECT_EQ(s.bloom->height(), s.bloom->Header()->height() + 4);
    QCoreApplication::processEvents();
    const QImage grab = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* dir = std::getenv("LW_SCREENSHOT_DIR")) {
        fs::create_directories(dir);
        grab.save(QString::fromStdString((fs::path(dir) / "presets_groups.png").string()));
    }
    int checked = 0;
    for (LWMinimizeWidget* group : s.PanelOrder()) {
        if (!group->isVisible() || group->visibleRegion().isEmpty())
            continue;
        const QPoint origin = group->mapTo(window, QPoint(0, 0));
        const QPoint header = group->Header()->mapTo(window, QPoint(0, 0));
        // A point of the header band away from its controls, and the border's left edge.
        const QPoint band = header + QPoint(group->Header()->width() / 2, 2);
        const QPoint border = origin + QPoint(0, group->height() / 2);
        if (!grab.rect().contains(band) || !grab.rect().contains(border))
            continue;
        EXPECT_EQ(grab.pixelColor(band), QColor(81, 81, 81)) << group->Title().toStdString();
        EXPECT_EQ(grab.pixelColor(border), QColor(43, 43, 43)) << group->Title().toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 6);

    // Bloom's preset menu: "Save Preset", a changed threshold, "Load Preset" restores it.
    const float threshold = s.bloomThreshold->Value();
    const QString saved = RootPath("Bloom/mine.json");
    ChoosePresetEntry(s.bloom, "Save Preset", saved);
    ASSERT_TRUE(fs::exists(saved.toStdString()));
    s.bloomThreshold->SetValue(threshold + 0.25f, false);
    ASSERT_NE(s.bloomThreshold->Value(), threshold);
    ChoosePresetEntry(s.bloom, "Load Preset", saved);
    EXPECT_FLOAT_EQ(s.bloomThreshold->Value(), threshold);

    // Edited files: exposure 1.5 and "Take Snapshot" on F8, read by a second window.
    Json::Value controls = ReadJson(Root() / "Color Controls" / "default.json");
    controls["colorControls"]["exposure"] = 1.5;
    WriteJson(Root() / "Color Controls" / "default.json", controls);
    Json::Value keys = shortcuts;
    keys["Snapshots"]["takeSnapshot"] = "F8";
    WriteJson(Root() / "Shortcuts" / "default.json", keys);

    {
        RenderView second;
        const RenderViewUi& ui2 = second.GetUi();
        EXPECT_FLOAT_EQ(ui2.settings.exposure->Value(), 1.5f);
        EXPECT_FLOAT_EQ(ui2.settings.exposure->DefaultValue(), 1.5f);
        second.resize(1000, 900);
        second.show();
        QCoreApplication::processEvents();
        ui2.settings.exposure->SetValue(0.25f, false);
        ChoosePresetEntry(ui2.settings.colorControls, "Reset to default");
        EXPECT_FLOAT_EQ(ui2.settings.exposure->Value(), 1.5f);
        EXPECT_EQ(ui2.takeSnapshotAction->shortcut(), QKeySequence(Qt::Key_F8));
        const ShortcutEntry* entry = ui2.shortcuts->Find("Snapshots", "takeSnapshot");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->shortcut->key(), QKeySequence(Qt::Key_F8));
    }
}

} // namespace
