// Settings groups: the enable rules and the header's click rule, presets over a group with a
// control of every class (first and second start, misfit files, save failures), and the snapshot
// entry walks keyed by label texts.
#include "WidgetBench.h"

#include "RenderView/LWColorWidgets.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWMinimizeWidget.h"
#include "RenderView/LWValueWidgets.h"

#include <lw/lwmetadata.h>

#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <QCheckBox>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>

namespace {

using Entry = LWBlockSinkMetadataEntry;

// A group with presets and one control of each class, recording the value callbacks per slot.
struct PresetBench {
    // The callbacks capture this, so a bench has to stay where it was built. threshold and count
    // are parameters so that a second bench can start from other built-in values than those
    // already in a preset file.
    PresetBench(const QString& folder, float threshold = 0.5f, int count = 3)
    {
        panel.setFixedWidth(320);
        auto* layout = new QVBoxLayout(&panel);
        // The title also names the subfolder under folder that holds default.json, and "testGroup"
        // becomes the single top-level key of that file.
        group = new LWMinimizeWidget(&panel, "Test Group", "testGroup", true, true, true, 1.0f, {}, true, QString(),
                                     folder);
        layout->addWidget(group);
        sliderF = new LWSliderF(group, "Threshold", "threshold", 0.0f, 1.0f, 0.0f, 1.0f, threshold, 2,
                                [this](float v, int slot) { floats[slot] = v; }, &window, {});
        slider = new LWSlider(group, "Count", "count", 0, 10, 0, 10, count, [this](int v, int slot) { ints[slot] = v; },
                              &window, {});
        picker = new LWColorPicker(group, "Tint", "tint", QColor(10, 20, 30), &clipboard, 1.0f, 2, nullptr,
                                   [this](int i, const LWVector3& c, int slot) { colors[slot][i] = c; }, {}, nullptr,
                                   QIcon(), &window, {});
        check = new LWCheckBox(group, "Glow", "glow", true, [this](bool v, int slot) { bools[slot] = v; }, &window, {});
        // The dial shares ints with the slider, so its slot is shifted by 10: slot 0 lands at key
        // 10 and slot 2 at 12, clear of the slider's 0 and 2. The combo shares texts with the file
        // chooser in the same way.
        dial = new LWDial(group, "Angle", "angle", 0, 360, true, 45, [this](int v, int slot) { ints[slot + 10] = v; },
                          &window, {});
        line = new LWLineEdit(group, "Note", "note", "hello");
        chooser = new LWFileChooser(group, "File", "file", "/built/in.cube",
                                    [this](const QString& v, int slot) { texts[slot] = v; });
        combo = new LWComboBox(group, "Mode", "mode", 0, [this](const QString& v, int slot) { texts[slot + 10] = v; },
                               {}, false);
        // An item has two strings: presets and entries store the text ("First"), while the
        // callback receives the data ("first-data").
        combo->addItem("First", "first-data");
        combo->addItem("Second", "second-data");
        combo->setCurrentIndex(0);
        curve = new LWCurveWidget(group, "curve", nullptr,
                                  [this](const LWArray<LWVector2>& points, int32_t channel, int slot) {
                                      curves[slot][channel] = points;
                                  });
        layout->addStretch(1);
        panel.show();
        QCoreApplication::processEvents();
    }
    // Runs the pending deleteLater() calls while panel, window and the maps still exist, because
    // members are destroyed after this body.
    ~PresetBench() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Members are destroyed in reverse order, so window outlives panel and the controls that were
    // handed its address.
    RenderView window;
    QWidget panel;
    LWVector3 clipboard;
    // These pointers do not own anything. The widgets belong to the Qt parent tree below panel and
    // must not be deleted here.
    LWMinimizeWidget* group = nullptr;
    LWSliderF* sliderF = nullptr;
    LWSlider* slider = nullptr;
    LWColorPicker* picker = nullptr;
    LWCheckBox* check = nullptr;
    LWDial* dial = nullptr;
    LWLineEdit* line = nullptr;
    LWFileChooser* chooser = nullptr;
    LWComboBox* combo = nullptr;
    LWCurveWidget* curve = nullptr;
    std::map<int, float> floats;
    std::map<int, int> ints;
    std::map<int, bool> bools;
    std::map<int, QString> texts;
    // Indexed by slot, then by button for colors or by channel for curves (0 red, 1 green, 2
    // blue). Reading with operator[] inserts an empty element, so a test for "nothing was sent"
    // has to use count().
    std::map<int, std::map<int, LWVector3>> colors;
    std::map<int, std::map<int, LWArray<LWVector2>>> curves;
};

// A file that cannot be opened yields an empty string, the same as an empty file.
std::string ReadAll(const QString& path)
{
    std::ifstream in(path.toStdString());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The stream is a temporary, so it is flushed and closed by the end of
// the statement and the file can be read back at once.
void WriteAll(const QString& path, const std::string& text)
{
    std::ofstream(path.toStdString()) << text;
}

// Evaluates expression in python3 with d as the parsed file and returns what print() writes. The
// expression sits inside a double-quoted shell string, so its own strings need single quotes, and
// the path must not contain one. If python3 fails, the error goes to stderr and the result is
// normally empty, which makes the comparison fail.
std::string Python(const QString& path, const char* expression)
{
    const std::string command = std::string("python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(") +
                                expression + ")\" '" + path.toStdString() + "'";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[2048];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            out.append(buffer, n);
        pclose(pipe);
    }
    // print() ends with a newline; dropping it lets callers compare against the bare text.
    if (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

TEST(SettingsGroups, EnableRulesAndTheHeaderClick)
{
    // bench comes first so that the stack widgets parented to its panel are destroyed before it.
    // They then detach themselves, and the panel does not try to delete them.
    WidgetBench bench;
    // No enable box: the initial argument is ignored.
    LWMinimizeWidget plain(&bench.panel, "Plain", "plain", false, true, false, 1.0f);
    EXPECT_TRUE(plain.IsGroupEnabled());
    plain.SetGlobalEnabled(true);
    EXPECT_TRUE(plain.ContentWidget()->isEnabled());

    std::vector<std::pair<bool, int>> calls;
    std::vector<int> changes;
    LWMinimizeWidget boxed(&bench.panel, "Boxed", "boxed", true, true, false, 2.0f,
                           [&](bool on, int slot) { calls.emplace_back(on, slot); }, true);
    QSignalSpy spy(&boxed, &LWMinimizeWidget::enableChanged);
    // Without an owner a toggle is only recorded.
    boxed.Header()->EnableBox()->setChecked(true);
    EXPECT_TRUE(boxed.IsGroupEnabled());
    // The two queries differ here: IsGroupEnabled() follows the box, while the body keeps its
    // state until a toggle is really applied.
    EXPECT_FALSE(boxed.ContentWidget()->isEnabled());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(spy.count(), 0);

    boxed.SetChangeCallback(&bench.window, [&](int kind) { changes.push_back(kind); });
    // The box was checked above, so this is a real change and QCheckBox emits toggled. With the
    // change callback set, the toggle now reaches the body, the value callback (false, slot 0) and
    // the change callback (kind 0).
    boxed.Header()->EnableBox()->setChecked(false);
    EXPECT_FALSE(boxed.ContentWidget()->isEnabled());
    EXPECT_EQ(calls, (std::vector<std::pair<bool, int>>{{false, 0}}));
    EXPECT_EQ(changes, std::vector<int>{0});
    // Emptied so that the count of 2 below covers just the two SetGlobalEnabled() calls.
    spy.clear();
    boxed.SetGlobalEnabled(false);
    boxed.SetGlobalEnabled(true);
    EXPECT_FALSE(boxed.ContentWidget()->isEnabled()) << "the unchecked box keeps the body off";
    ASSERT_EQ(spy.count(), 2);
    EXPECT_FALSE(spy[0][0].toBool());
    // The signal carries the combined state, not the global switch: global on and box off still
    // gives false.
    EXPECT_FALSE(spy[1][0].toBool());
    EXPECT_FALSE(boxed.Header()->EnableBox()->isEnabled() == false) << "the switch on again enables the box";

    // Reserved width: 2 x 20 for the box and 2 x 20 for the preset button.
    EXPECT_EQ(boxed.Header()->ReservedWidth(), 80);
    // isVisible() is true only when the ancestors are shown too, and the clicks below need a
    // laid-out header, so the group joins the layout before Show().
    bench.panel.layout()->addWidget(&boxed);
    bench.Show();
    LWClickWidget* header = boxed.Header();
    ASSERT_TRUE(boxed.ContentWidget()->isVisible());
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(5 + header->TitleLabel()->x(), header->height() / 2));
    EXPECT_FALSE(boxed.ContentWidget()->isVisible()) << "the title folds";
    EXPECT_EQ(header->ArrowButton()->arrowType(), Qt::RightArrow);
    // The reserved 80 pixels lie at the right edge. In a header 320 wide they start at x = 240, so
    // width - 79 = 241 falls inside and must not fold, while width - 81 = 239 further down falls
    // just outside and does.
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 79, header->height() / 2));
    // x = 20 is away from the reserved width, so here the mouse button alone decides.
    QTest::mouseClick(header, Qt::RightButton, {}, QPoint(20, header->height() / 2));
    EXPECT_FALSE(boxed.ContentWidget()->isVisible()) << "the reserved width and the right button do not";
    QTest::mouseClick(header, Qt::LeftButton, {}, QPoint(header->width() - 81, header->height() / 2));
    EXPECT_TRUE(boxed.ContentWidget()->isVisible());

    header->SetSourceLabel("Camera.1");
    EXPECT_EQ(header->SourceLabel()->text(), ": Camera.1");
    header->SetSourceLabel("");
    EXPECT_EQ(header->SourceLabel()->text(), "");
    // The first argument selects a part of the header, and the return value tells whether a
    // connection was made. 3 is refused here, and 2 is refused on plain, which has no enable box.
    EXPECT_FALSE(header->ConnectHeaderSignal(3, SIGNAL(clicked()), &boxed, SLOT(PresetClicked())));
    EXPECT_FALSE(plain.Header()->ConnectHeaderSignal(2, SIGNAL(toggled(bool)), &boxed, SLOT(SetEnabled(bool))));
    EXPECT_TRUE(header->ConnectHeaderSignal(0, SIGNAL(toggled(bool)), &plain, SLOT(MinimizeToggle(bool))));
}

// InitPresets() goes two ways: without a default.json it writes the current values, and with one
// it reads the file and takes its values as defaults. The inner scope ends the first bench, so the
// second can learn 0.5 and 3 only from disk.
TEST(SettingsPresets, FirstStartWritesTheDefaultsAndTheSecondReadsThem)
{
    QTemporaryDir root;
    const QString file = root.filePath("Test Group/default.json");
    {
        PresetBench first(root.path());
        first.group->InitPresets();
        ASSERT_TRUE(QFileInfo::exists(file));
        EXPECT_EQ(Python(file, "list(d)"), "['testGroup']");
        EXPECT_EQ(Python(file, "sorted(d['testGroup'])"),
                  "['angle', 'count', 'curve', 'file', 'glow', 'mode', 'note', 'threshold', 'tint']");
        // The types line up with the sorted keys above: angle is an int, curve a dict, mode a str
        // because the item text is saved, and tint a list with one object per button.
        EXPECT_EQ(Python(file, "[type(v).__name__ for k, v in sorted(d['testGroup'].items())]"),
                  "['int', 'int', 'dict', 'str', 'bool', 'str', 'str', 'float', 'list']");
        // "RGB" sorts before "Red" because capital G has a lower character code than small e.
        EXPECT_EQ(Python(file, "d['testGroup']['threshold'], d['testGroup']['tint'], sorted(d['testGroup']['curve'])"),
                  "0.5 [{'b': 30, 'g': 20, 'r': 10}, {'b': 30, 'g': 20, 'r': 10}] ['Blue', 'Green', 'RGB', 'Red']");
        EXPECT_NE(ReadAll(file).find("\n\t\"testGroup\""), std::string::npos) << "tab indentation";
    }
    // Other built-in values: the file's become the defaults and the shown values.
    PresetBench second(root.path(), 0.9f, 7);
    second.group->InitPresets();
    EXPECT_FLOAT_EQ(second.sliderF->Value(), 0.5f);
    EXPECT_FLOAT_EQ(second.sliderF->DefaultValue(), 0.5f);
    EXPECT_EQ(second.slider->value(), 3);
    // Moves the slider off its default so that the reset has something to undo. Coming back to 0.5
    // rather than 0.9 shows that the file replaced the built-in default.
    second.sliderF->SetValue(0.25f, false);
    second.group->ResetWidgetsToDefault();
    EXPECT_FLOAT_EQ(second.sliderF->Value(), 0.5f);
    EXPECT_EQ(second.combo->currentIndex(), 0);
    EXPECT_EQ(second.chooser->DefaultPath(), "/built/in.cube") << "a default naming no file is not taken";

    // A preset root that does not exist yet is made with its parents, and the defaults written.
    PresetBench missing(root.filePath("no/such"));
    missing.group->InitPresets();
    EXPECT_TRUE(QFileInfo::exists(root.filePath("no/such/Test Group/default.json")));
    // A root that cannot be made (a file stands in its way): nothing is written.
    std::ofstream(root.filePath("plain").toStdString()) << "x";
    PresetBench blocked(root.filePath("plain/sub"));
    blocked.group->InitPresets();
    EXPECT_FALSE(QFileInfo::exists(root.filePath("plain/sub/Test Group/default.json")));
}

TEST(SettingsPresets, LoadingSkipsMisfitsAndKeepsWhatItCannotRead)
{
    QTemporaryDir root;
    PresetBench bench(root.path());
    const QString file = root.filePath("user.json");
    // Starting from a file the group wrote itself keeps the untouched members valid, so each edit
    // below tests one misfit.
    ASSERT_TRUE(bench.group->SavePreset(file));
    Json::Value preset;
    Json::Reader().parse(ReadAll(file), preset);
    // A reference into preset: the edits through g are what gets written back to the file.
    Json::Value& g = preset["testGroup"];
    g["glow"] = "Camera";       // a string where the box reads a boolean
    g["threshold"] = Json::Value(Json::arrayValue);
    g["count"] = 8;
    g["tint"].resize(1);        // short: the second button stays
    // Green and blue keep their saved values, so button 0 must become (200, 20, 30) while button 1
    // stays at (10, 20, 30).
    g["tint"][0]["r"] = 200;
    g["mode"] = "Second";
    g["note"] = 12;
    g["curve"].removeMember("Green");
    g["curve"]["Red"] = Json::Value(Json::arrayValue); // empty: the channel stays
    Json::Value blue(Json::arrayValue);
    // A falling line through (0, 1), (0.5, 0.5) and (1, 0), which is why point 1 of the blue
    // channel is expected at x = 0.5.
    for (double x : {0.0, 0.5, 1.0}) {
        Json::Value p;
        p["x"] = x;
        p["y"] = 1.0 - x;
        blue.append(p);
    }
    g["curve"]["Blue"] = blue;
    WriteAll(file, Json::writeString(Json::StreamWriterBuilder(), preset));

    const int redBefore = bench.curve->PointCount(0);
    const int greenBefore = bench.curve->PointCount(1);
    // The saved value was true, so an unchecked box after loading shows that "Camera" was neither
    // converted nor replaced by the default.
    bench.check->setChecked(false);
    ASSERT_TRUE(bench.group->LoadPresetFile(file));
    EXPECT_FALSE(bench.check->isChecked()) << "the misfit member is skipped";
    EXPECT_FLOAT_EQ(bench.sliderF->Value(), 0.5f);
    EXPECT_EQ(bench.slider->value(), 8);
    EXPECT_EQ(bench.picker->Button(0)->CurrentColor(), QColor(200, 20, 30));
    EXPECT_EQ(bench.picker->Button(1)->CurrentColor(), QColor(10, 20, 30));
    EXPECT_EQ(bench.combo->currentText(), "Second");
    // Unlike the check box, the line edit accepts a value of another type: the number 12 arrives
    // as text.
    EXPECT_EQ(bench.line->text(), "12");
    EXPECT_EQ(bench.curve->PointCount(0), redBefore);
    EXPECT_EQ(bench.curve->PointCount(1), greenBefore);
    ASSERT_EQ(bench.curve->PointCount(2), 3);
    double x = 0, y = 0;
    // The arguments after x and y are the point index and then the channel, so this reads point 1
    // of blue.
    bench.curve->GetControlPoint(x, y, 1, 2);
    EXPECT_NEAR(x, 0.5, 1e-6);
    EXPECT_EQ(bench.slider->DefaultValue(), 3) << "loading keeps the defaults";

    // Not JSON, and a top level that is no object: nothing changes.
    for (const char* text : {"{ not json", "[1, 2]"}) {
        WriteAll(file, text);
        // The return value says that the file could be read, not that its content was usable; an
        // absent file gives false. The 8 comes from the load above.
        EXPECT_TRUE(bench.group->LoadPresetFile(file));
        EXPECT_EQ(bench.slider->value(), 8) << text;
    }
    EXPECT_FALSE(bench.group->LoadPresetFile(root.filePath("absent.json")));

    // A failed save keeps the old file.
    const QString kept = root.filePath("kept.json");
    WriteAll(kept, "old");
    // Without write permission on the folder no new file can be created in it, though kept.json
    // itself stays writable. Root ignores these permissions, so the save may still succeed, and
    // the content is compared only when it failed.
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool saved = bench.group->SavePreset(kept);
    // Restored before the checks, since the temporary folder must be writable to be removed at the
    // end.
    QFile::setPermissions(root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!saved) {
        EXPECT_EQ(ReadAll(kept), "old");
    }
    // SavePreset() does not create missing parent folders, whereas InitPresets() does.
    EXPECT_FALSE(bench.group->SavePreset(root.filePath("no/such/dir.json")));
    EXPECT_FALSE(bench.group->SavePreset(QString()));
}

// Returns the first entry with exactly this name, or null. The pointer refers into the vector and
// is valid only until that vector changes or goes away.
const Entry* FindEntry(const std::vector<Entry>& entries, const std::string& key)
{
    for (const Entry& e : entries)
        if (e.name == key)
            return &e;
    return nullptr;
}

TEST(GroupEntries, AppendCollectApplyAndSend)
{
    QTemporaryDir root;
    PresetBench bench(root.path());
    std::vector<Entry> entries;
    bench.group->AppendGroupEntries(entries);
    // Keys come from the label texts. A picker with several buttons adds the button number ("Tint
    // 0"), and a curve uses its name and channel, with "_numPoints" for the count and the point
    // index for each point ("curve_Red0").
    ASSERT_NE(FindEntry(entries, "Threshold"), nullptr);
    EXPECT_EQ(FindEntry(entries, "Threshold")->type, 2);
    EXPECT_EQ(FindEntry(entries, "Tint 0")->type, 4);
    EXPECT_EQ(FindEntry(entries, "Tint 1")->type, 4);
    EXPECT_EQ(FindEntry(entries, "Glow")->intValue, 1);
    EXPECT_EQ(FindEntry(entries, "Mode")->stringValue, "First");
    EXPECT_EQ(FindEntry(entries, "curve_Red_numPoints")->intValue, bench.curve->PointCount(0));
    EXPECT_EQ(FindEntry(entries, "curve_Red0")->type, 3);

    // Round trip: changed controls take the written values back.
    bench.sliderF->SetValue(0.2f, false);
    bench.slider->SetValue(9);
    bench.check->setChecked(false);
    bench.dial->SetValue(90);
    bench.line->setText("changed");
    bench.group->ApplyGroupEntries(entries);
    EXPECT_FLOAT_EQ(bench.sliderF->Value(), 0.5f);
    EXPECT_EQ(bench.slider->value(), 3);
    EXPECT_TRUE(bench.check->isChecked());
    EXPECT_EQ(bench.dial->value(), 45);
    EXPECT_EQ(bench.line->text(), "hello");

    // Collect picks the group's own entries out of a keyed set, in control order.
    std::map<std::string, Entry> keyed;
    // The map sorts by name, which would put "Angle" first. Getting "Threshold" at the front below
    // shows that the order comes from the controls.
    for (const Entry& e : entries)
        keyed[e.name] = e;
    keyed["Other"] = Entry::Int("Other", 1);
    // The curve walk goes red, green, blue and stops at the first channel without a count, so blue
    // is dropped although its entries are still in the map.
    keyed.erase("curve_Green_numPoints");
    const std::vector<Entry> collected = bench.group->CollectGroupEntries(keyed);
    EXPECT_EQ(FindEntry(collected, "Other"), nullptr);
    EXPECT_NE(FindEntry(collected, "curve_Red0"), nullptr);
    EXPECT_EQ(FindEntry(collected, "curve_Blue_numPoints"), nullptr) << "the missing green count ends the curve";
    EXPECT_EQ(collected.front().name, "Threshold");

    // The combo's value reaches its callback while the box keeps its item.
    std::vector<Entry> modes = {Entry::String("Mode", "Second")};
    bench.texts.clear();
    bench.group->ApplyGroupEntries(modes);
    // Key 10 is slot 0 plus the combo's offset of 10.
    EXPECT_EQ(bench.texts[10], "second-data");
    EXPECT_EQ(bench.combo->currentIndex(), 0);

    // Equal keys: the later entry wins; a renamed label no longer applies.
    bench.group->ApplyGroupEntries({Entry::Float("Threshold", 0.1f), Entry::Float("Threshold", 0.7f)});
    EXPECT_FLOAT_EQ(bench.sliderF->Value(), 0.7f);
    // The label text is looked up at the time of the call, so from here on the slider answers to
    // "Limit", which the send below uses.
    bench.sliderF->Label()->setText("Limit");
    bench.group->ApplyGroupEntries({Entry::Float("Threshold", 0.3f)});
    EXPECT_FLOAT_EQ(bench.sliderF->Value(), 0.7f);

    // Curve counts from files: none beyond the points present, zero leaves the channel.
    const int green = bench.curve->PointCount(1);
    // Red announces 9 points but brings two, so it ends with two.
    bench.group->ApplyGroupEntries({Entry::Int("curve_Red_numPoints", 9), Entry::Float2("curve_Red0", 0.0f, 0.2f),
                                    Entry::Float2("curve_Red1", 1.0f, 0.8f), Entry::Int("curve_Green_numPoints", 0),
                                    Entry::Int("curve_Blue_numPoints", -4)});
    EXPECT_EQ(bench.curve->PointCount(0), 2);
    double x = 0, y = 0;
    bench.curve->GetControlPoint(x, y, 0, 0);
    EXPECT_NEAR(y, 0.2, 1e-6);
    EXPECT_EQ(bench.curve->PointCount(1), green);

    // Sending for slot 2 reaches side B only and leaves the controls.
    bench.floats.clear();
    bench.curves.clear();
    bench.colors.clear();
    bench.group->SendGroupEntries({Entry::Float("Limit", 0.9f), Entry::Float3("Tint 0", 1.0f, 0.0f, 0.0f),
                                   Entry::Int("curve_Red_numPoints", 1), Entry::Float2("curve_Red0", 0.5f, 0.5f)},
                                  2);
    EXPECT_EQ(bench.floats.count(0), 0u);
    EXPECT_FLOAT_EQ(bench.floats[2], 0.9f);
    EXPECT_FLOAT_EQ(bench.colors[2][0].x, 1.0f);
    EXPECT_EQ(bench.colors.count(0), 0u);
    ASSERT_EQ(bench.curves[2].size(), 1u) << "red only: green has no count";
    EXPECT_EQ(bench.curves[2][0].size(), 1u);
    // Still 0.7 and not the 0.9 that was sent: sending feeds the callbacks without touching the
    // control.
    EXPECT_FLOAT_EQ(bench.sliderF->Value(), 0.7f);
}

} // namespace
