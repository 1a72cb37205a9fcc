// The window state ("lorvane_rv.cfg" text and the older "lorvane_rv.dat" stream), the
// preferences file and the file-output options menu that the state carries.
#include "RenderView/FrameBuffer.h"
#include "RenderView/LWCurveWidget.h"
#include "RenderView/LWPresetFile.h"
#include "RenderView/LWValueWidgets.h"
#include "RenderView/RenderView.h"
#include "RenderView/RenderViewFileOptions.h"
#include "RenderView/RenderViewStateFiles.h"
#include "RenderView/SingleSelectMenu.h"

#include <QAction>
#include <QActionGroup>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace {

// Each window gets a preset folder of its own, so that preferences written at its end stay here.
class RenderViewState : public ::testing::Test {
protected:
    // The variable is set before the test body builds any window, and the old value is put back in
    // TearDown, after the windows local to the body have gone and written their preferences.
    void SetUp() override
    {
        ASSERT_TRUE(presets.isValid());
        previous = qgetenv("LORVANE_PRESET_DIR");
        qputenv("LORVANE_PRESET_DIR", presets.path().toUtf8());
    }
    void TearDown() override { qputenv("LORVANE_PRESET_DIR", previous); }
    QTemporaryDir presets;
    QByteArray previous;
};

// The window writes its preferences into location 4 when it goes, so the locations lie in the
// test's sandbox, which is emptied after each test.
QString Location(int i)
{
    // Folder 1 has a name of its own because the tests use it as the snapshot folder too. With a
    // sandbox of /s, 1 gives /s/snapshots and 4 gives /s/folder4; without the variable the
    // system's temporary folder is the root.
    const QString root = qEnvironmentVariable("LW_TEST_SANDBOX_DIR", QDir::tempPath());
    return i == 1 ? root + "/snapshots" : root + QString("/folder%1").arg(i);
}

// The path goes between the quotes unescaped, so the sandbox path must hold no quote or backslash,
// or the JSON built from it breaks.
std::string Quoted(int i)
{
    return "\"" + Location(i).toStdString() + "\"";
}

// The members come as JSON text with commas between them but none in front. An empty string gives
// {"state": {"stateVersion": 1}}.
std::string State(const std::string& members)
{
    return "{\"state\": {\"stateVersion\": 1" + (members.empty() ? std::string() : ", " + members) + "}}";
}

// The legacy stream of a version, as the stream itself writes it; fields by the versions that carry
// them. Channel filter 3, the notes placed right and at the top, quality 70.
using LegacyCurves = std::vector<std::vector<std::pair<double, double>>>;
// A cutAfterCount of 0 or more is written as the folder count and ends the stream there, so the
// count can promise strings that never follow; -1 writes the full stream. The curves matter to
// versions 8 to 11 only.
QByteArray Legacy(int version, int cutAfterCount = -1, const LegacyCurves& curves = {})
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // QDataStream writes big-endian by default: bytes 0 to 3 hold the 255, bytes 4 to 7 the
    // version, and the double fills the next eight. The broken-stream test patches bytes 3 and 7
    // on the strength of this. The qint32 casts fix the width of each integer; a field of another
    // width would shift all that follow.
    out << qint32(255) << qint32(version) << 0.0;
    // These five fields stand in front of the channel filter, so a reader has to step over them in
    // old streams before it can find the filter.
    if (version <= 11)
        out << 0.0 << qint32(0) << QString() << QString() << QString("/old/lut.cube");
    out << qint32(3);
    if (version >= 2)
        out << Location(1);
    // This block belongs to version 3 alone; version 4 writes its output and scale settings in
    // another layout in the same place.
    if (version == 3)
        out << qint32(0) << QByteArray() << qint32(0) << QByteArray() << qint32(0) << qint32(0);
    // The version 18 test pairs these with JSON members: EXR tiled, piz, zip, quality 70, autocrop
    // on, scale mode 1, fixed scale 50 and undersampling 2.
    if (version >= 4)
        out << qint32(1) << QString("piz") << qint32(0) << QString("zip") << qint32(70) << qint32(1) << qint32(1)
            << 50.0 << qint32(2);
    if (version >= 5) {
        // Seven folders are written though the tests compare six, so a reader must consume the
        // seventh as well to stay in step with the fields behind it.
        out << qint32(cutAfterCount >= 0 ? cutAfterCount : 7);
        if (cutAfterCount >= 0)
            return bytes;
        // Folder 1 is the snapshot folder as well.
        for (int i = 0; i < 7; ++i)
            out << Location(i);
    }
    // The two numbers are the indexes of the horizontal and vertical alignment boxes: 2 is right
    // and 0 is top.
    if (version >= 6)
        out << qint32(2) << qint32(0) << QString("Legacy <frame>");
    // Fields bounded by 16 are window preferences that later streams no longer carry. A version 17
    // stream has just one flag after the notes, and version 18 has two.
    if (version >= 7 && version <= 16)
        out << true << 0.25 << 0.5 << 0.75;
    if (version >= 8 && version <= 11) {
        // The number of curves comes first, then for each curve its number of points and the x, y
        // pairs. A curve of three points takes 4 + 3 * 16 = 52 bytes.
        out << true << 1.0 << 2.0 << qint32(curves.size());
        for (const auto& curve : curves) {
            out << qint32(curve.size());
            for (const auto& [x, y] : curve)
                out << x << y;
        }
        out << false << false << false << 1.0;
    }
    if (version >= 9 && version <= 16)
        out << false << true;
    if (version >= 10)
        out << false;
    if (version >= 11 && version <= 16)
        out << true;
    if (version >= 13 && version <= 16)
        out << false << 0.1 << 0.2 << 0.3;
    if (version >= 14 && version <= 16)
        out << false;
    if (version >= 15 && version <= 16)
        out << false << false;
    // The 3 is the zoom snap rate. Rates start at 1 and the menu's actions at 0, so it checks
    // action 2.
    if (version == 16)
        out << true << qint32(3);
    if (version >= 18)
        out << false;
    return bytes;
}

QString FormatText(const RenderView& w)
{
    return w.GetUi().settings.notesFormat->text();
}

} // namespace

// The first window ends with its block, so the second can learn its values only from the saved
// text and from the preferences file that the first leaves behind.
TEST_F(RenderViewState, SavedStateRestoresAFreshWindowAndIsJson)
{
    std::string text;
    {
        RenderView w;
        w.setChannelFilter(RenderView::ChannelBlue);
        w.setFixedScale(42.5);
        w.setUndersampling(4);
        w.setScaleMode(RenderView::ScaleFixed);
        const RenderViewUi& ui = w.GetUi();
        ui.fileOptions.exrCompression->SelectData(QString("dwab"));
        ui.fileOptions.tiffCompression->SelectData(QString("ccittrle"));
        ui.fileOptions.jpegQuality->SelectData(40);
        ui.fileOptions.exrTiled->setChecked(true);
        ui.fileOptions.autoCrop->setChecked(true);
        ui.fileOptions.hdrColor->setChecked(true);
        ui.fileOptions.ldrGlare->setChecked(false);
        ui.settings.hAlign->setCurrentIndex(2);
        ui.settings.vAlign->setCurrentIndex(0);
        // The text mixes angle brackets with letters outside ASCII, so that a wrong escape or a
        // lost encoding on the way through the JSON shows up.
        ui.settings.notesFormat->setText("Frame <frame> ünïcode");
        ui.pixelSamplerRegion->setChecked(false);
        text = w.SaveState();
    }
    QTemporaryDir dir;
    QFile file(dir.filePath("state.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromStdString(text));
    // Closing flushes the buffered bytes; python3 would otherwise find an empty or partial file.
    file.close();
    // An independent parser judges the text, because a round trip through the window's own reader
    // would accept a mistake that writer and reader share. The exit code is 0 only for valid JSON,
    // so python3 has to be on the path.
    EXPECT_EQ(QProcess::execute("python3", {"-m", "json.tool", file.fileName()}), 0) << text;

    RenderView fresh;
    QSignalSpy filter(&fresh, &RenderView::channelFilterChanged);
    ASSERT_TRUE(fresh.LoadState(text));
    // One signal for the whole load: the filter goes straight to blue, with no stop at a default
    // on the way.
    EXPECT_EQ(filter.count(), 1);
    EXPECT_EQ(fresh.channelFilter(), RenderView::ChannelBlue);
    EXPECT_EQ(fresh.fixedScale(), 42.5);
    EXPECT_EQ(fresh.undersampling(), 4);
    EXPECT_EQ(fresh.scaleMode(), RenderView::ScaleFixed);
    const RenderViewUi& ui = fresh.GetUi();
    LWBlockSinkFileFormatInfo info;
    ui.fileOptions.GetFormatInfo(info);
    EXPECT_STREQ(info.exrCompression.c_str(), "dwab");
    EXPECT_STREQ(info.tiffCompression.c_str(), "ccittrle");
    EXPECT_EQ(info.jpegQuality, 40);
    EXPECT_TRUE(info.exrTiled);
    EXPECT_FALSE(info.tiffTiled);
    // The level was never set above, so the menu's default of 45 has to come through the round
    // trip.
    EXPECT_FLOAT_EQ(info.dwaCompressionLevel, 45.0f);
    EXPECT_TRUE(ui.fileOptions.autoCrop->isChecked());
    EXPECT_TRUE(ui.fileOptions.hdrColor->isChecked());
    EXPECT_FALSE(ui.fileOptions.ldrGlare->isChecked());
    EXPECT_EQ(ui.settings.hAlign->currentIndex(), 2);
    EXPECT_EQ(ui.settings.vAlign->currentIndex(), 0);
    EXPECT_EQ(FormatText(fresh), QString("Frame <frame> ünïcode"));
    EXPECT_FALSE(ui.pixelSamplerRegion->isChecked());
}

TEST_F(RenderViewState, TextsThatApplyNothing)
{
    RenderView w;
    // Red differs both from the default and from the 3 in the version 0 text, so a reset would
    // show as well as an applied value. The spy comes after this call and counts only what
    // LoadState does.
    w.setChannelFilter(RenderView::ChannelRed);
    QSignalSpy filter(&w, &RenderView::channelFilterChanged);
    // Accepted, nothing applied.
    EXPECT_TRUE(w.LoadState("{\"state\":{\"stateVersion\":0, \"channelFilter\": 3}}"));
    // Refused.
    for (const char* text : {"", "{", "{\"state\": {}}", "{\"other\": {\"stateVersion\": 1}}", "[1, 2]",
                             "{\"state\": 5}"})
        EXPECT_FALSE(w.LoadState(text)) << text;
    EXPECT_EQ(w.channelFilter(), RenderView::ChannelRed);
    EXPECT_EQ(filter.count(), 0);
}

TEST_F(RenderViewState, MembersMissingOrOfAnotherKindTakeTheirDefaults)
{
    RenderView w;
    const auto before = w.GetLastLocations();
    // Alpha and "mine" are not defaults. Finding the defaults after the load proves that LoadState
    // wrote them and did not merely skip the bad members.
    w.setChannelFilter(RenderView::ChannelAlpha);
    w.GetUi().settings.notesFormat->setText("mine");
    EXPECT_TRUE(w.LoadState(State("\"channelFilter\": \"x\", \"lastLocations\": {}, \"jpegQuality\": [1], "
                                  "\"fixedScale\": true, \"notesFormat\": 7")));
    EXPECT_EQ(w.channelFilter(), RenderView::ChannelRGB);
    EXPECT_EQ(w.GetLastLocations(), before);
    // JsonCpp would convert true to 1.0 if simply asked for a double, and the 7 below to the
    // string "7". Getting the defaults shows that the kind is checked before the value is taken.
    EXPECT_EQ(w.fixedScale(), 100.0);
    EXPECT_EQ(FormatText(w), QString("Frame <frame>: <date> <time> (<frametime>)"));
    LWBlockSinkFileFormatInfo info;
    w.GetUi().fileOptions.GetFormatInfo(info);
    EXPECT_EQ(info.jpegQuality, 95);
}

TEST_F(RenderViewState, LastLocationsAndTheSnapshotFolder)
{
    // Sandbox folders: the window writes its preferences into folder 4 when it goes.
    RenderView w;
    // Eight entries are offered and the first six compared; a list longer than the window needs
    // must not make the load fail.
    std::string locations;
    for (int i = 0; i < 8; ++i)
        locations += (i ? ", " : "") + Quoted(i);
    ASSERT_TRUE(w.LoadState(State("\"lastLocations\": [" + locations + "], \"snapshotDir\": " + Quoted(1))));
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(w.GetLastLocations()[i], Location(int(i)));
    // The snapshot folder equals folder 1 already: no signal.
    EXPECT_FALSE(w.IsSnapshotDirChanged());

    RenderView two;
    QSignalSpy dir(&two, &RenderView::snapshotDirChanged);
    const auto twoBefore = two.GetLastLocations();
    // A short list replaces only the entries it has. The snapshot folder "y" equals entry 1 of the
    // same text, so no signal may come; that holds only if the list is applied before the folder
    // is compared. Entry 4, where the window writes when it goes, keeps its value.
    ASSERT_TRUE(two.LoadState(State("\"lastLocations\": [\"x\", \"y\"], \"snapshotDir\": \"y\"")));
    EXPECT_EQ(two.GetLastLocations()[0], QString("x"));
    EXPECT_EQ(two.GetLastLocations()[1], QString("y"));
    for (size_t i = 2; i < 6; ++i)
        EXPECT_EQ(two.GetLastLocations()[i], twoBefore[i]);
    EXPECT_EQ(dir.count(), 0);
    // This folder differs from entry 1, so the signal comes once and the changed flag is set.
    ASSERT_TRUE(two.LoadState(State("\"snapshotDir\": \"/elsewhere\"")));
    EXPECT_EQ(dir.count(), 1);
    EXPECT_TRUE(two.IsSnapshotDirChanged());
}

TEST_F(RenderViewState, LegacyVersion18RestoresWhatTheJsonStateDoes)
{
    RenderView legacy;
    ASSERT_TRUE(legacy.RestoreWindowState(Legacy(18)));
    RenderView json;
    // The members repeat the values that Legacy(18) writes. The list stops at six folders, so the
    // equality below also shows that the stream's seventh leaves no trace.
    ASSERT_TRUE(json.LoadState(State(
        "\"channelFilter\": 3, \"exrIsTiled\": true, \"exrCompression\": \"piz\", \"tiffCompression\": \"zip\", "
        "\"jpegQuality\": 70, \"exrAutocrop\": true, \"scaleMode\": 1, \"fixedScale\": 50.0, \"undersampling\": 2, "
        "\"lastLocations\": [" + Quoted(0) + ", " + Quoted(1) + ", " + Quoted(2) + ", " + Quoted(3) + ", " + Quoted(4) +
        ", " + Quoted(5) + "], "
        "\"notesHorizontalAlignment\": 2, \"notesVerticalAlignment\": 0, \"notesFormat\": \"Legacy <frame>\", "
        "\"pixelSamplerRegion\": false, \"iprTextureReload\": false, \"snapshotDir\": " + Quoted(1))));
    EXPECT_EQ(legacy.channelFilter(), json.channelFilter());
    EXPECT_EQ(legacy.fixedScale(), json.fixedScale());
    EXPECT_EQ(legacy.undersampling(), json.undersampling());
    EXPECT_EQ(legacy.scaleMode(), json.scaleMode());
    EXPECT_EQ(legacy.GetLastLocations(), json.GetLastLocations());
    EXPECT_EQ(FormatText(legacy), FormatText(json));
    // The saved texts also cover what has no check of its own above, such as the compressions, the
    // JPEG quality and the alignments.
    EXPECT_EQ(legacy.SaveState(), json.SaveState());
}

TEST_F(RenderViewState, OlderLegacyVersionsCarryTheirOwnFields)
{
    RenderView v16;
    ASSERT_TRUE(v16.RestoreWindowState(Legacy(16)));
    // The components differ from one another (0.25, 0.5, 0.75 here and 0.1, 0.2, 0.3 for the
    // region), so checking one is enough to notice a shift in the reading order.
    EXPECT_FLOAT_EQ(v16.GetAbSliderColor().g, 0.5f);
    EXPECT_FLOAT_EQ(v16.GetRegionColor().b, 0.3f);
    EXPECT_FALSE(v16.GetRegionPivotsShown());
    EXPECT_TRUE(v16.GetSnapshotPreferences().saveSnapshotsAsTemp);
    EXPECT_TRUE(v16.GetSnapshotPreferences().saveSnapshotsAsEXR);
    EXPECT_FALSE(v16.GetUi().clickToFocusOverlay->isChecked());
    EXPECT_TRUE(v16.GetUi().zoomSnapping->isChecked());
    EXPECT_TRUE(v16.GetUi().snapRateGroup->actions()[2]->isChecked());

    RenderView v5;
    ASSERT_TRUE(v5.RestoreWindowState(Legacy(5)));
    // Reaching blue means the reader stepped over the five fields that old streams put before the
    // filter.
    EXPECT_EQ(v5.channelFilter(), RenderView::ChannelBlue);
    EXPECT_EQ(v5.GetLastLocations()[5], Location(5));
}

// Before version 9 the stream's colour curves are the red, green, blue and master curves (a fifth
// is not read into any; one of a single point leaves its channel alone); from 9 on they are not
// applied.
TEST_F(RenderViewState, LegacyCurvesBeforeVersion9ReachTheCurveChannels)
{
    // The index is the channel. The fifth curve falls where the others rise, so it would be
    // noticed if it overwrote one of them.
    const LegacyCurves curves = {
        {{0.0, 0.1}, {0.5, 0.7}, {1.0, 0.9}},
        {{0.0, 0.2}, {1.0, 0.8}},
        {{0.3, 0.3}},
        {{0.0, 0.0}, {0.25, 0.5}, {0.75, 0.6}, {1.0, 1.0}},
        {{0.0, 1.0}, {1.0, 0.0}},
    };
    const auto pointsOf = [](const RenderView& w, int channel) {
        std::vector<std::pair<double, double>> points;
        LWCurveWidget* curve = w.GetUi().settings.curve;
        for (int j = 0; j < curve->PointCount(channel); ++j) {
            double x = 0, y = 0;
            curve->GetControlPoint(x, y, j, channel);
            points.emplace_back(x, y);
        }
        return points;
    };
    RenderView fresh;
    // The single-point curve must leave channel 2 as a new window has it, so the points of an
    // untouched window serve as the reference.
    const auto blueBefore = pointsOf(fresh, 2);
    RenderView v8;
    ASSERT_TRUE(v8.RestoreWindowState(Legacy(8, -1, curves)));
    for (int channel : {0, 1, 3}) {
        const auto got = pointsOf(v8, channel);
        // This has to stop the test on a mismatch, since the loop below uses the same index for
        // both lists.
        ASSERT_EQ(got.size(), curves[size_t(channel)].size()) << channel;
        for (size_t j = 0; j < got.size(); ++j) {
            EXPECT_NEAR(got[j].first, curves[size_t(channel)][j].first, 1e-4) << channel << " " << j;
            EXPECT_NEAR(got[j].second, curves[size_t(channel)][j].second, 1e-4) << channel << " " << j;
        }
    }
    EXPECT_EQ(pointsOf(v8, 2), blueBefore);
    // The curve's table follows: red at 0.5 is lifted to about 0.7.
    EXPECT_GT(v8.GetUi().settings.curve->Curve()->curveTable.Evaluate(0.5f, 0), 0.6f);

    RenderView v9;
    // The curve bytes are still in a version 9 stream and have to be read past, or the fields
    // behind them would be misread.
    ASSERT_TRUE(v9.RestoreWindowState(Legacy(9, -1, curves)));
    EXPECT_EQ(pointsOf(v9, 0), pointsOf(fresh, 0));
}

TEST_F(RenderViewState, BrokenLegacyStreamsApplyNothing)
{
    QByteArray magic = Legacy(18);
    // Byte 3 is the low byte of the leading 255, which makes it 254. Byte 7 below is the low byte
    // of the version and turns 18 into 19.
    magic[3] = char(254);
    QByteArray version = Legacy(18);
    version[7] = char(19);
    // With a count of 0 the stream ends in the count's own four bytes. They are cut off and
    // replaced by 2^31 - 1, a count that the reader must not use to reserve memory or to loop past
    // the end.
    QByteArray huge = Legacy(18, 0);
    huge.chop(4);
    QDataStream(&huge, QIODevice::Append) << qint32(0x7fffffff);
    // The last byte is the flag that version 18 adds, so cutting it fails the read at the very
    // last field. The six-byte case ends in the middle of the version number.
    const QByteArray full = Legacy(18);
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"magic 254", magic},
        {"version 19", version},
        {"cut after its count", Legacy(18, 6)},
        {"count 2^31 - 1", huge},
        {"last byte missing", full.left(full.size() - 1)},
        {"header only", full.left(6)},
    };
    for (const auto& c : cases) {
        RenderView w;
        // The state is compared as a whole, so a reader that applied fields while still reading
        // would be caught: everything has to be read and checked before the window is touched.
        const std::string before = w.SaveState();
        QSignalSpy filter(&w, &RenderView::channelFilterChanged);
        EXPECT_FALSE(w.RestoreWindowState(c.bytes)) << c.name;
        EXPECT_EQ(w.SaveState(), before) << c.name;
        EXPECT_EQ(filter.count(), 0) << c.name;
    }
}

TEST_F(RenderViewState, PreferencesWrittenAtTheEndAreReadByTheNextWindow)
{
    {
        RenderView w;
        w.GetUi().zoomSnapping->setChecked(true);
        w.GetUi().selMatIdOverlay->setChecked(false);
        // Action 7 stands for rate 8, the number expected in the file below. The block's end
        // destroys the window, and that is what writes the file.
        w.GetUi().snapRateGroup->actions()[7]->setChecked(true);
    }
    const QString file = presets.filePath("Preferences/default.json");
    ASSERT_TRUE(QFile::exists(file));
    RenderViewPreferences read;
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(ParsePreferencesJson(in.readAll().toStdString(), read));
    EXPECT_EQ(read.preferenceVersion, 1);
    EXPECT_EQ(read.zoomSnapRate, 8);
    RenderView next;
    EXPECT_TRUE(next.GetUi().zoomSnapping->isChecked());
    EXPECT_FALSE(next.GetUi().selMatIdOverlay->isChecked());
    EXPECT_TRUE(next.GetUi().snapRateGroup->actions()[7]->isChecked());
}

TEST_F(RenderViewState, PreferenceCases)
{
    // QFile does not create missing folders, and no window has yet written here to make this one.
    QDir().mkpath(presets.filePath("Preferences"));
    // Call this before building the window, which reads its preferences as it is constructed. Each
    // case's window writes the same file when it goes, so the next case has to replace the content
    // entirely.
    auto load = [this](const std::string& members) {
        QFile out(presets.filePath("Preferences/default.json"));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QByteArray::fromStdString("{\"Preferences\": {\"preferenceVersion\": 1" +
                                            (members.empty() ? std::string() : ", " + members) + "}}"));
    };
    {
        load("\"zoomSnapRate\": 12");
        RenderView w;
        // No action stands for rate 12, and the window leaves them all unchecked rather than
        // picking the nearest.
        for (QAction* a : w.GetUi().snapRateGroup->actions())
            EXPECT_FALSE(a->isChecked());
        // The checked rate of none: the key is left out when written.
        RenderViewPreferences p;
        p.zoomSnapRate = -1;
        EXPECT_EQ(WritePreferencesJson(p).find("zoomSnapRate"), std::string::npos);
    }
    {
        load("\"abSliderColor\": {\"r\": 0.5}");
        RenderView w;
        EXPECT_FLOAT_EQ(w.GetAbSliderColor().r, 0.5f);
        // Components missing from a colour are filled in one by one with the default 1.0, while
        // the given red is kept.
        EXPECT_FLOAT_EQ(w.GetAbSliderColor().g, 1.0f);
        EXPECT_FLOAT_EQ(w.GetAbSliderColor().b, 1.0f);
    }
    {
        // Another kind of value than asked for counts as missing.
        load("\"zoomSnap\": \"yes\", \"regionColor\": {\"r\": \"red\", \"g\": 0.25}, \"snapshotLayout\": 1");
        RenderView w;
        EXPECT_FALSE(w.GetUi().zoomSnapping->isChecked());
        // The check works per component: the text value for red falls back to 1.0 and the valid
        // green beside it still counts.
        EXPECT_FLOAT_EQ(w.GetRegionColor().r, 1.0f);
        EXPECT_FLOAT_EQ(w.GetRegionColor().g, 0.25f);
        EXPECT_TRUE(w.GetUi().verticalLayout->isChecked());
    }
    RenderViewPreferences p;
    EXPECT_FALSE(ParsePreferencesJson("{\"Other\": {}}", p));
    EXPECT_FALSE(ParsePreferencesJson("not json", p));
}

TEST_F(RenderViewState, AFailedWriteKeepsTheOldFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("state.cfg");
    ASSERT_TRUE(WriteFileReplacing(path, "old"));
    // Without write permission on the folder no file can be created or renamed in it, which makes
    // a write that goes through a second file fail before it reaches the old one.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    const bool written = WriteFileReplacing(path, "new");
    // The permission returns before any check can end the test, since QTemporaryDir could not
    // delete the file from a read-only folder.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile in(path);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    // Root may write anyway; the file then is the new one, never a part of it.
    EXPECT_EQ(in.readAll(), written ? QByteArray("new") : QByteArray("old"));
}

TEST(FileOutputOptionsMenu, DefaultsSelectionsAndUnknownValues)
{
    FileOutputOptionsMenu menu;
    // The menu is built without a parent, so the pointer here has to delete it. It must live as
    // long as the struct is used, because the struct's members point at its actions.
    std::unique_ptr<QMenu> owner(BuildFileOutputOptionsMenu(menu, nullptr));
    LWBlockSinkFileFormatInfo info;
    menu.GetFormatInfo(info);
    EXPECT_FALSE(info.exrTiled);
    EXPECT_STREQ(info.exrCompression.c_str(), "zips");
    EXPECT_FLOAT_EQ(info.dwaCompressionLevel, 45.0f);
    EXPECT_FALSE(info.tiffTiled);
    EXPECT_STREQ(info.tiffCompression.c_str(), "lzw");
    EXPECT_EQ(info.jpegQuality, 95);
    // Each flag passed in is the opposite of what the menu shows, so the result proves that all
    // six come from the menu and none slips through.
    EXPECT_EQ(menu.GetPostEffectFlags(FileOutputOptions{true, false, false, false, false, false}),
              (FileOutputOptions{false, true, true, true, true, true}));

    // Neither "lz4" nor 42 is among the entries, so zips and 95 are still reported afterwards,
    // while the known values in the same call take effect.
    LWBlockSinkFileFormatInfo odd;
    odd.exrCompression = "lz4";
    odd.tiffCompression = "packbits";
    odd.tiffTiled = true;
    odd.jpegQuality = 42;
    menu.SetFormatInfo(odd);
    menu.GetFormatInfo(info);
    EXPECT_STREQ(info.exrCompression.c_str(), "zips");
    EXPECT_STREQ(info.tiffCompression.c_str(), "packbits");
    EXPECT_EQ(info.jpegQuality, 95);
    EXPECT_FALSE(info.exrTiled);
    EXPECT_TRUE(info.tiffTiled);
    // The submenus in order, and the post-effect entries under HDR and LDR.
    QStringList titles;
    for (QAction* a : menu.menu->actions())
        titles << (a->isSeparator() ? QString("-") : a->text());
    EXPECT_EQ(titles, QStringList({"EXR", "TIFF", "JPEG", "-", "HDR", "LDR"}));
    EXPECT_EQ(menu.jpegQuality->actions().size(), 16);
}

// Thousands of "[" make JsonCpp throw instead of answering false: each of the window's JSON
// readers refuses such a file like any other bad text, and the same reader still reads a good one.
TEST(WindowJsonFiles, NestingDeeperThanTheReaderAllowsIsRefused)
{
    // JsonCpp's reader allows a nesting of 1000 by default, so 5000 is well beyond it.
    const std::string nested(5000, '[');
    // The readers differ in their results and out parameters; wrapping each as text in, bool out
    // lets one loop put them all through the same checks.
    struct Reader {
        const char* file;
        std::function<bool(const std::string&)> read;
        std::string good;
    };
    const Reader readers[] = {
        {"lorvane_rv.cfg",
         [](const std::string& t) {
             // This parser has more outcomes than two, so only Loaded is taken as success.
             RenderViewStateRecord r;
             return ParseStateJson(t, r) == StateParse::Loaded;
         },
         State("\"channelFilter\": 1")},
        {"Preferences/default.json",
         [](const std::string& t) {
             RenderViewPreferences p;
             return ParsePreferencesJson(t, p);
         },
         "{\"Preferences\": {\"preferenceVersion\": 1}}"},
        {"Shortcuts/default.json",
         [](const std::string& t) {
             Json::Value root;
             std::string error;
             return LWPreset::ParseShortcuts(t, root, error);
         },
         "{}"},
        {"Bloom/default.json",
         [](const std::string& t) {
             Json::Value group;
             std::string error;
             return LWPreset::ParsePreset(t, "bloom", group, error);
         },
         "{\"bloom\": {}}"},
    };
    for (const Reader& r : readers) {
        // Starting from true means that a reader which throws fails the second check too, since
        // the assignment never happens.
        bool read = true;
        EXPECT_NO_THROW(read = r.read(nested)) << r.file;
        EXPECT_FALSE(read) << r.file;
        EXPECT_TRUE(r.read(r.good)) << r.file << ": " << r.good;
    }
}
