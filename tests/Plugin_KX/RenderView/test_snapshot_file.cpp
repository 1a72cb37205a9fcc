// Snapshot files: the stream form byte for byte, its readers against cut and foreign bytes, the
// file kinds, stems and preview sizes, and the core's multi-part EXR with metadata entries.
#include "RenderView/SnapshotFile.h"

#include <lw/lwcore.h>
#include <lw/lwimagefile.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenImageIO/imageio.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime calls these on every allocation (its header ships with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                          void (*)(const volatile void*));
// Without this macro LargestAllocation answers -1 and the last test skips its limit on memory.
#define LW_TEST_MALLOC_HOOKS 1
#endif

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Spaces are dropped, so expected bytes can be grouped by field. Two digits make one byte: "006E"
// gives 00 and 6E.
QByteArray FromHex(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', ""));
}

// The stream keeps QDataStream's defaults here, among them big-endian integers, so a byte order in
// the result that differs comes from WriteSnapshotStream itself.
QByteArray Write(const SnapshotStreamFile& file)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    WriteSnapshotStream(stream, file);
    return bytes;
}

// QBuffer takes a pointer to a byte array it may change, hence the copy. topFirst tells the reader
// whether the preview's first row is the top one; false makes it swap the rows.
bool Read(const QByteArray& bytes, bool topFirst, SnapshotStreamFile& file)
{
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return ReadSnapshotStream(&buffer, topFirst, file);
}

// A 2 x 2 preview whose pixels name their position, every entry type once, two AOVs.
SnapshotStreamFile TwoAovFile()
{
    SnapshotStreamFile f;
    f.previewWidth = 2;
    f.previewHeight = 2;
    // Red is the column and green the row, so a swapped row or column changes the pixels.
    f.preview = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
    f.values = MakeSnapshotValueLists({LWBlockSinkMetadataEntry::String("name", "snap"),
                                       LWBlockSinkMetadataEntry::Int("Number of AOVs", 2),
                                       LWBlockSinkMetadataEntry::Float("FoV", 0.1f),
                                       LWBlockSinkMetadataEntry::Float2("two", 0.5f, 1.0f),
                                       LWBlockSinkMetadataEntry::Float3("three", 1, 2, 3),
                                       LWBlockSinkMetadataEntry::Float4("four", {1, 2, 3, 4}),
                                       LWBlockSinkMetadataEntry()});
    f.hasAovBlock = true;
    f.aovs.names = QStringList{"Beauty", "Depth"};
    // A null and an empty QString are written differently, as length FFFFFFFF and length 0, so
    // both forms go through the reader.
    f.aovs.noisyNames = QStringList{QString(), ""};
    SnapshotAovRecord a;
    a.width = 2;
    a.height = 1;
    a.pixelType = 1;
    a.pixels = {{0.25f, 0.5f, 0.75f, 1}, {1, 1, 1, 1}};
    // The second record starts as a copy and keeps the 2 x 1 size, so its two pixels still match
    // its dimensions.
    SnapshotAovRecord b = a;
    b.pixelType = 5;
    b.hidden = true;
    b.pixels = {{3, 3, 3, 3}, {4, 4, 4, 4}};
    f.aovs.records = {a, b};
    return f;
}

} // namespace

TEST(SnapshotFile, StreamBytesAreTheQtEncoding)
{
    SnapshotStreamFile f;
    f.previewWidth = f.previewHeight = 1;
    f.preview = {{1, 0, 0, 1}};
    f.values = MakeSnapshotValueLists({LWBlockSinkMetadataEntry::String("n", "ab"),
                                       LWBlockSinkMetadataEntry::Int("i", 7),
                                       LWBlockSinkMetadataEntry::Float("f", 0.5f)});
    f.hasAovBlock = true;
    f.aovs.names = QStringList{"Beauty"};
    f.aovs.noisyNames = QStringList{QString()};
    SnapshotAovRecord r;
    r.width = r.height = r.pixelType = 1;
    r.pixels = {{0, 0, 1, 1}};
    f.aovs.records = {r};
    // Integers and string units are big-endian, while pixels are raw little-endian floats: 1.0 is
    // 3F800000 and stands as 0000803F. The names come first, then the types 0, 1 and 2, then a
    // list of values per type, with 0.5 widened to the double 3FE0000000000000 and the three
    // vector lists empty. The records follow the two AOV name lists without a count of their own,
    // and the null noisy name is FFFFFFFF.
    const QByteArray golden = FromHex("00000001 00000001"
                                      "0000803F 00000000 00000000 0000803F"
                                      "00000003 00000002 006E 00000002 0069 00000002 0066"
                                      "00000003 00000000 00000001 00000002"
                                      "00000001 00000004 00610062"
                                      "00000001 00000007"
                                      "00000001 3FE0000000000000"
                                      "00000000 00000000 00000000"
                                      "00000001 0000000C 004200650061007500740079"
                                      "00000001 FFFFFFFF"
                                      "00000001 00000001 00000001 00"
                                      "00000000 00000000 0000803F 0000803F");
    EXPECT_EQ(Write(f).toHex(), golden.toHex());
}

TEST(SnapshotFile, RoundTripKeepsValuesExactlyAndMirrorsOldPreviews)
{
    const SnapshotStreamFile f = TwoAovFile();
    const QByteArray bytes = Write(f);
    SnapshotStreamFile back;
    ASSERT_TRUE(Read(bytes, true, back));
    EXPECT_EQ(back.preview, f.preview);
    ASSERT_TRUE(back.hasAovBlock);
    EXPECT_EQ(back.aovs.names, f.aovs.names);
    // A null and an empty noisy name both come back empty.
    EXPECT_TRUE(back.aovs.noisyNames[0].isEmpty());
    EXPECT_TRUE(back.aovs.noisyNames[1].isEmpty());
    ASSERT_EQ(back.aovs.records.size(), 2u);
    EXPECT_EQ(back.aovs.records[1].pixels, f.aovs.records[1].pixels);
    EXPECT_TRUE(back.aovs.records[1].hidden);
    EXPECT_EQ(back.aovs.records[1].pixelType, 5);

    // The type -1 entry keeps its name and type only and does not come back as an entry.
    const auto entries = RebuildSnapshotEntries(back.values);
    // Seven entries were written, and the default one is the seventh.
    ASSERT_EQ(entries.size(), 6u);
    EXPECT_EQ(entries[0].stringValue, "snap");
    EXPECT_EQ(entries[1].intValue, 2);
    EXPECT_EQ(entries[2].floatValue, 0.1f); // exact through its double
    // Components that a shorter vector type does not have come back as 0.
    EXPECT_EQ(entries[3].vectorValue, (LWVector4{0.5f, 1.0f, 0, 0}));
    EXPECT_EQ(entries[4].vectorValue, (LWVector4{1, 2, 3, 0}));
    EXPECT_EQ(entries[5].vectorValue, (LWVector4{1, 2, 3, 4}));

    // The same bytes as an older file: the preview's rows swap.
    SnapshotStreamFile old;
    ASSERT_TRUE(Read(bytes, false, old));
    // Pixels 2 and 3 form the second row, which now comes first; the order within a row stays.
    const PixelStorage mirrored = {f.preview[2], f.preview[3], f.preview[0], f.preview[1]};
    EXPECT_EQ(old.preview, mirrored);
}

TEST(SnapshotFile, EveryCutFileFailsButTheOneEndingAfterItsLists)
{
    const SnapshotStreamFile f = TwoAovFile();
    const QByteArray bytes = Write(f);
    SnapshotStreamFile noBlock = f;
    noBlock.hasAovBlock = false;
    // A file without the AOV block is complete at this length, so the same length is the one legal
    // place to cut the full file.
    const int listsEnd = Write(noBlock).size();
    for (int cut = 0; cut < bytes.size(); ++cut) {
        SnapshotStreamFile back;
        const bool ok = Read(bytes.left(cut), true, back);
        // One byte more begins an AOV block that cannot be finished, and one byte less leaves the
        // last list short. Both must fail.
        if (cut == listsEnd) {
            EXPECT_TRUE(ok);
            EXPECT_FALSE(back.hasAovBlock);
        } else {
            EXPECT_FALSE(ok) << "cut at " << cut;
        }
    }
}

TEST(SnapshotFile, ForeignSizesAndCountsAreRefused)
{
    const QByteArray good = Write(TwoAovFile());
    // Two 4-byte sizes and four pixels of 16 bytes put the first list count at offset 72.
    const int previewEnd = 8 + 4 * 16;
    // Overwrites as many bytes as it is given in a copy of the good file, so the length and the
    // later offsets stay the same.
    auto patched = [&](int at, const char* hex) {
        QByteArray b = good;
        const QByteArray v = FromHex(hex);
        b.replace(at, v.size(), v);
        return b;
    };
    SnapshotStreamFile noBlock = TwoAovFile();
    noBlock.hasAovBlock = false;
    // The block starts where a file without one ends.
    const int blockAt = Write(noBlock).size();
    // AOV names list (count 2, then "Beauty" 4 + 12 bytes, "Depth" 4 + 10), noisy list (count 2,
    // null, empty): the first record starts after them.
    const int recordAt = blockAt + 4 + 16 + 14 + 4 + 4 + 4;
    // Sizes are hexadecimal: 00010000 twice is 65536 x 65536 pixels, and 00004E20 twice is 20000 x
    // 20000, which at 16 bytes a pixel makes 6.4 billion, above 2^31. The odd count replaces the
    // byte length of the first name; a UTF-16 unit takes two bytes, so 7 cannot be right.
    struct Case {
        const char* what;
        QByteArray bytes;
    } cases[] = {
        {"zero preview width", patched(0, "00000000")},
        {"negative preview height", patched(4, "FFFFFFFE")},
        {"preview past the limit", patched(0, "00010000 00010000")},
        {"name count 0xFFFFFFFF", patched(previewEnd, "FFFFFFFF")},
        {"AOV name count 0xFFFFFFFF", patched(blockAt, "FFFFFFFF")},
        {"record W x H x 16 past 2^31", patched(recordAt, "00004E20 00004E20")},
        {"odd string byte count", patched(previewEnd + 4, "00000007")},
    };
    for (const Case& c : cases) {
        SnapshotStreamFile back;
        EXPECT_FALSE(Read(c.bytes, true, back)) << c.what;
    }

    // A record of pixel type 0 has its bytes skipped, so the next record still reads.
    SnapshotStreamFile back;
    // The pixel type follows the record's width and height, 8 bytes in. Those two stay valid and
    // tell the reader to skip 2 x 1 x 16 = 32 bytes.
    ASSERT_TRUE(Read(patched(recordAt + 8, "00000000"), true, back));
    ASSERT_EQ(back.aovs.records.size(), 2u);
    EXPECT_TRUE(back.aovs.records[0].pixels.empty());
    EXPECT_EQ(back.aovs.records[1].pixels, TwoAovFile().aovs.records[1].pixels);
    // A record of negative width carries no bytes and reads as unusable.
    SnapshotAovRecord neg;
    neg.width = -3;
    neg.height = 2;
    neg.pixelType = 1;
    EXPECT_FALSE(neg.IsUsable());
}

TEST(SnapshotFile, KindsStemsAndPreviewSizes)
{
    // The last suffix decides, so "17_image.exrimage.lwsnap2" is a stream and not an EXR. topFirst
    // is true just for the .lwsnap2 names.
    struct KindCase {
        const char* file;
        SnapshotFileKind kind;
        bool topFirst;
    } kinds[] = {
        {"17000000001_image.lwsnap2", SnapshotFileKind::Stream, true},
        {"old_image.lwsnap", SnapshotFileKind::Stream, false},
        {"17_image.exrimage.lwsnap2", SnapshotFileKind::Stream, true},
        {"17_image.exr", SnapshotFileKind::Exr, false},
        {"a.png", SnapshotFileKind::Picture, false},
        {"a.tiff", SnapshotFileKind::Picture, false},
        {"a.JPG", SnapshotFileKind::Other, false},
        {"a.txt", SnapshotFileKind::Other, false},
    };
    for (const KindCase& k : kinds) {
        // Starts from the opposite of the expected value, so the check fails if the function
        // leaves the flag unwritten.
        bool top = !k.topFirst;
        EXPECT_EQ(SnapshotKindOf(QFileInfo(k.file), &top), k.kind) << k.file;
        EXPECT_EQ(top, k.topFirst) << k.file;
    }

    // The last two digits of the milliseconds are dropped, so times within the same tenth of a
    // second share a stem.
    EXPECT_EQ(SnapshotStem(1702345678912), "17023456789_");
    QTemporaryDir dir;
    const int64_t now = 1702345678912;
    const QString first = NextFreeSnapshotStem(dir.path(), "image.lwsnap2", now);
    // Opening for writing creates the empty file that makes the first stem taken.
    QFile(QDir(dir.path()).filePath(first + "image.lwsnap2")).open(QIODevice::WriteOnly);
    // 50 ms later the time still gives 17023456789, which is in use, so the number is raised by
    // one to 17023456790.
    const QString second = NextFreeSnapshotStem(dir.path(), "image.lwsnap2", now + 50);
    EXPECT_EQ(first, "17023456789_");
    EXPECT_EQ(second, "17023456790_");

    // The preview fits a box of 96 x 86 with its proportions kept and fractions cut off. 640 x 480
    // is bound by the width: 96 * 480 / 640 = 72. 480 x 640 is bound by the height: 86 * 480 / 640
    // = 64.5, so 64. Small pictures are enlarged, as 40 x 30 shows, and a very narrow one ends at
    // width 0, which callers have to expect.
    struct SizeCase {
        int w, h, pw, ph;
    } sizes[] = {{640, 480, 96, 72}, {480, 640, 64, 86}, {100, 100, 86, 86}, {40, 30, 96, 72},
                 {3, 1000, 0, 86},   {0, 10, 0, 0}};
    for (const SizeCase& s : sizes) {
        // The start value -1 is not an expected result, so both outputs must be written even for
        // an empty picture.
        int32_t pw = -1, ph = -1;
        ComputeSnapshotPreviewSize(s.w, s.h, pw, ph);
        EXPECT_EQ(pw, s.pw) << s.w << "x" << s.h;
        EXPECT_EQ(ph, s.ph) << s.w << "x" << s.h;
    }

    SnapshotEntryMap map = MakeSnapshotEntryMap(
        {LWBlockSinkMetadataEntry::Int("k", 1), LWBlockSinkMetadataEntry::Int("k", 2)});
    // With a repeated name the entry given last wins, although the map keeps both.
    EXPECT_EQ(LookupSnapshotEntry(map, "k").intValue, 2);
    const LWBlockSinkMetadataEntry missing = LookupSnapshotEntry(map, "absent");
    EXPECT_EQ(missing.type, -1);
    EXPECT_TRUE(missing.name.empty());
    // The count also shows that looking up an absent name inserted nothing.
    EXPECT_EQ(map.size(), 2u);
    EXPECT_EQ(SnapshotAovKey(12, "_noisyName"), "aov_12_noisyName");

    // Which layers hold distances: files from before the entry, and short records, hold none.
    SnapshotMetadata md(kSnapshotGroupCount);
    // Only an integer entry other than 0 counts as a mark: layer 1 has one, layer 2 has 0, and
    // layer 3 has the text "1", which is the wrong type. Layer 0 has no entry and layer 4 lies
    // past the count.
    md[8] = {LWBlockSinkMetadataEntry::Int("Number of AOVs", 3), LWBlockSinkMetadataEntry::Int("aov_1_distances", 1),
             LWBlockSinkMetadataEntry::Int("aov_2_distances", 0), LWBlockSinkMetadataEntry::String("aov_3_distances", "1")};
    for (size_t i : {0, 2, 3, 4})
        EXPECT_FALSE(SnapshotAovHoldsDistances(md, i)) << i;
    EXPECT_TRUE(SnapshotAovHoldsDistances(md, 1));
    // With 8 groups the last index is 7, so group 8 is absent and the answer has to be false
    // without reading it.
    EXPECT_FALSE(SnapshotAovHoldsDistances(SnapshotMetadata(8), 1));
}

TEST(SnapshotFile, MultiPartExrKeepsPartsAndEntries)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("17_image.exr");
    const int w = 5, h = 3;
    // Three parts of 15 pixels. Red holds the part and green the pixel index, so mixed up parts or
    // moved rows change the values.
    std::vector<std::vector<LWVector4>> parts(3, std::vector<LWVector4>(size_t(w * h)));
    for (size_t p = 0; p < parts.size(); ++p)
        for (size_t i = 0; i < parts[p].size(); ++i)
            parts[p][i] = {float(p), float(i), 0.5f, 1.0f};
    // Holds bare pointers into the vectors of parts, which must stay alive and unresized until the
    // save is done.
    LWArray<LWVector4*> images;
    for (auto& p : parts)
        images.push_back(p.data());
    // "name", "type" and "channels" are also attribute names of the EXR header itself, so these
    // entries must neither clash with the header nor get lost. The list also has an entry of the
    // default type and an empty string.
    LWArray<LWBlockSinkMetadataEntry> entries;
    for (const auto& e : {LWBlockSinkMetadataEntry::String("name", "n"), LWBlockSinkMetadataEntry::Int("type", 4),
                          LWBlockSinkMetadataEntry::Float("FoV", 0.1f),
                          LWBlockSinkMetadataEntry::Float2("b", 1, 2), LWBlockSinkMetadataEntry::Float3("c", 1, 2, 3),
                          LWBlockSinkMetadataEntry::Float4("d", {1, 2, 3, 4}), LWBlockSinkMetadataEntry(),
                          LWBlockSinkMetadataEntry::String("channels", "")})
        entries.push_back(e);
    LWArray<LWString> names;
    for (const char* n : {"Beauty", "Depth", "preview"})
        names.push_back(LWString(n));
    LWArray<int32_t> ints;
    for (int32_t v : {1, 5, 1})
        ints.push_back(v);
    ASSERT_TRUE(LW_Utility_ImageSave_MultiPart(path.toUtf8().constData(), images, w, h, entries, &names, &ints));
    // A completed save must leave no ".partial" file beside the result.
    EXPECT_FALSE(QFileInfo::exists(path + ".partial"));

    int32_t lw = 0, lh = 0;
    LWArray<LWVector4*> loaded;
    LWArray<LWBlockSinkMetadataEntry> back;
    LWArray<LWString> partNames;
    LWArray<int32_t> partInts;
    // The loaded images belong to the caller, who releases them one by one with
    // LW_Utility_ImageDelete.
    ASSERT_TRUE(LW_Utility_ImageLoad_MultiPart(path.toUtf8().constData(), lw, lh, loaded, back, partNames, partInts));
    EXPECT_EQ(lw, w);
    EXPECT_EQ(lh, h);
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t p = 0; p < 3; ++p) {
        EXPECT_EQ(partNames[p], names[p]);
        EXPECT_EQ(partInts[p], ints[p]);
        EXPECT_EQ(std::vector<LWVector4>(loaded[p], loaded[p] + w * h), parts[p]);
        LW_Utility_ImageDelete(loaded[p]);
    }
    // Unlike the stream form, the EXR form also brings back the entry of the default type, so the
    // counts are equal.
    ASSERT_EQ(back.size(), entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(back[i].name, entries[i].name) << i;
        EXPECT_EQ(back[i].type, entries[i].type) << i;
        EXPECT_EQ(back[i].stringValue, entries[i].stringValue) << i;
        EXPECT_EQ(back[i].intValue, entries[i].intValue) << i;
        EXPECT_EQ(back[i].floatValue, entries[i].floatValue) << i;
        EXPECT_EQ(back[i].vectorValue, entries[i].vectorValue) << i;
    }

    // Another program's reader sees three subimages of the parts' names.
    auto in = OIIO::ImageInput::open(path.toStdString());
    ASSERT_TRUE(in);
    int subimages = 0;
    // Seeking fails at the first index that does not exist, which leaves the number of subimages
    // in the counter.
    while (in->seek_subimage(subimages, 0))
        ++subimages;
    EXPECT_EQ(subimages, 3);
    in->close();
    const QString oiiotool = QStandardPaths::findExecutable("oiiotool");
    // The command line check runs only where oiiotool is found, so the test does not depend on it
    // being installed.
    if (!oiiotool.isEmpty()) {
        QProcess info;
        info.start(oiiotool, {"--info", "-v", "-a", path});
        ASSERT_TRUE(info.waitForFinished(30000));
        const QString text = QString::fromUtf8(info.readAllStandardOutput());
        EXPECT_EQ(text.count(QRegularExpression("subimage +\\d+:")), 3) << text.toStdString();
        EXPECT_TRUE(text.contains("Depth")) << text.toStdString();
    }

    // A failed write leaves the earlier file whole.
    const qint64 size = QFileInfo(path).size();
    // An empty image list makes the save fail, and the unchanged size shows that the good file was
    // not truncated first.
    LWArray<LWVector4*> none;
    EXPECT_FALSE(LW_Utility_ImageSave_MultiPart(path.toUtf8().constData(), none, w, h, entries));
    EXPECT_EQ(QFileInfo(path).size(), size);
}

TEST(SnapshotFile, ForeignExrAndPicturesLoad)
{
    QTemporaryDir dir;
    const std::string exr = dir.filePath("plain.exr").toStdString();
    {
        // Three float channels, with no alpha and none of this program's metadata.
        OIIO::ImageSpec spec(4, 2, 3, OIIO::TypeDesc::FLOAT);
        std::vector<float> rgb(4 * 2 * 3, 0.25f);
        auto out = OIIO::ImageOutput::create(exr);
        ASSERT_TRUE(out && out->open(exr, spec) && out->write_image(OIIO::TypeDesc::FLOAT, rgb.data()));
        out->close();
    }
    int32_t w = 0, h = 0;
    LWArray<LWVector4*> images;
    LWArray<LWBlockSinkMetadataEntry> entries;
    LWArray<LWString> names;
    LWArray<int32_t> ints;
    ASSERT_TRUE(LW_Utility_ImageLoad_MultiPart(exr.c_str(), w, h, images, entries, names, ints));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    ASSERT_EQ(images.size(), 1u);
    // The attributes an ordinary EXR header has anyway must not appear as entries.
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(ints[0], 3);
    // Index 7 is the last of the 4 x 2 pixels. Its alpha is filled with 1 because the file has
    // none.
    EXPECT_EQ(images[0][7], (LWVector4{0.25f, 0.25f, 0.25f, 1.0f}));
    LW_Utility_ImageDelete(images[0]);

    const std::string junk = dir.filePath("junk.exr").toStdString();
    QFile f(QString::fromStdString(junk));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The text begins with the four bytes that mark an EXR file, so a check of the signature alone
    // would accept it.
    f.write("v/1\x01 not an image");
    f.close();
    EXPECT_FALSE(LW_Utility_ImageLoad_MultiPart(junk.c_str(), w, h, images, entries, names, ints));
    // The array still held the pointer deleted above, so a failed load has to empty it or the
    // caller would be left with a dangling one.
    EXPECT_TRUE(images.empty());
    EXPECT_EQ(LW_Utility_ImageLoad(junk.c_str(), w, h), nullptr);

    // The loader for single pictures reads the same EXR here, whatever the variable is called.
    LWVector4* png = LW_Utility_ImageLoad(exr.c_str(), w, h);
    ASSERT_NE(png, nullptr);
    EXPECT_EQ(w * h, 8);
    LW_Utility_ImageDelete(png);
}

namespace {

// The window includes both corners, so {0, 0} to {3, 1} is 4 x 2 pixels.
struct ExrPart {
    Imath::Box2i window;
    float value;
};

// A multi-part EXR of constant parts, each compressed to almost nothing; a note, when given, is a
// string attribute "note" of every part.
void WriteConstantParts(const std::string& path, const std::vector<ExrPart>& parts, const std::string& note = {})
{
    std::vector<Imf::Header> headers;
    for (size_t i = 0; i < parts.size(); ++i) {
        // The first argument is the display window, which OpenEXR wants to be the same in all
        // parts of a file. The second is the part's own data window, which may be smaller or lie
        // elsewhere.
        Imf::Header h(parts[0].window, parts[i].window);
        h.compression() = Imf::ZIP_COMPRESSION;
        // The parts of a multi-part file need distinct names.
        h.setName("part" + std::to_string(i));
        if (!note.empty())
            h.insert("note", Imf::StringAttribute(note));
        h.setType(Imf::SCANLINEIMAGE);
        for (const char* c : {"R", "G", "B"})
            h.channels().insert(c, Imf::Channel(Imf::FLOAT));
        headers.push_back(h);
    }
    Imf::MultiPartOutputFile file(path.c_str(), headers.data(), int(headers.size()));
    for (size_t i = 0; i < parts.size(); ++i) {
        Imf::OutputPart part(file, int(i));
        Imf::FrameBuffer fb;
        // One row of the value that every row reads again (a row stride of 0).
        const Imath::Box2i& w = parts[i].window;
        std::vector<float> row(size_t(w.max.x - w.min.x + 1), parts[i].value);
        // A slice's base is the address of pixel (0, 0), not of the window's corner, so it is
        // moved back by the left edge. For a window starting at x = 10 that is 40 bytes. The top
        // edge needs no such shift because the row stride is 0.
        char* origin = reinterpret_cast<char*>(row.data()) - ptrdiff_t(w.min.x) * ptrdiff_t(sizeof(float));
        for (const char* c : {"R", "G", "B"})
            fb.insert(c, Imf::Slice(Imf::FLOAT, origin, sizeof(float), 0));
        part.setFrameBuffer(fb);
        // Takes a number of rows, and since both edges belong to the window, 1 is added.
        part.writePixels(parts[i].window.max.y - parts[i].window.min.y + 1);
    }
}

} // namespace

// Every part is held at the first part's size: a few kilobytes of one large zero part and many
// tiny ones would unpack to hundreds of megabytes. Such a file is refused before anything is
// allocated; parts outside the first part's frame are left out, parts inside it are kept.
TEST(SnapshotFile, ExrPartsUnpackWithinWhatTheFileHolds)
{
    QTemporaryDir dir;
    int32_t w = 0, h = 0;
    LWArray<LWVector4*> images;
    LWArray<LWBlockSinkMetadataEntry> entries;
    LWArray<LWString> names;
    LWArray<int32_t> ints;

    const std::string bomb = dir.filePath("bomb.exr").toStdString();
    // Held as LWVector4, 1024 x 1024 pixels take 16 MiB, so the eight parts at that size would
    // need 128 MiB.
    std::vector<ExrPart> parts{{Imath::Box2i({0, 0}, {1023, 1023}), 0.0f}};
    // The single pixels lie in the first row of the frame, so the loader cannot drop these parts
    // as being outside it.
    for (int i = 0; i < 7; ++i)
        parts.push_back({Imath::Box2i({i, 0}, {i, 0}), 0.0f});
    WriteConstantParts(bomb, parts);
    // The case means something only while the file is far smaller than what it unpacks to, so this
    // is checked first.
    ASSERT_LT(QFileInfo(QString::fromStdString(bomb)).size(), 64 * 1024);
    EXPECT_FALSE(LW_Utility_ImageLoad_MultiPart(bomb.c_str(), w, h, images, entries, names, ints));
    EXPECT_TRUE(images.empty());
    // A refused file leaves the size untouched.
    EXPECT_EQ(w, 0);
    for (LWVector4* p : images)
        LW_Utility_ImageDelete(p);
    images.clear();

    // A small frame with a part inside it and one beside it.
    const std::string mixed = dir.filePath("mixed.exr").toStdString();
    // The frame is 4 x 2. The second part is its pixel (1, 1), and the third starts at (10, 10),
    // beyond the frame, so two images remain.
    WriteConstantParts(mixed, {{Imath::Box2i({0, 0}, {3, 1}), 0.25f},
                               {Imath::Box2i({1, 1}, {1, 1}), 0.5f},
                               {Imath::Box2i({10, 10}, {11, 11}), 0.75f}});
    ASSERT_TRUE(LW_Utility_ImageLoad_MultiPart(mixed.c_str(), w, h, images, entries, names, ints));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    ASSERT_EQ(images.size(), 2u);
    EXPECT_EQ(names[1].str(), "part1");
    // Index 5 is row 1, column 1 of a row of 4, the one pixel that the second part covers. Index
    // 4, just left of it, is not covered and reads 0.
    EXPECT_EQ(images[0][5].x, 0.25f);
    EXPECT_EQ(images[1][5].x, 0.5f);
    EXPECT_EQ(images[1][4].x, 0.0f);
    for (LWVector4* p : images)
        LW_Utility_ImageDelete(p);
}

namespace {

// Atomic, since the hooks run on whichever thread allocates.
std::atomic<bool> g_watchAllocations{false};
std::atomic<size_t> g_largestAllocation{0};

// Runs inside the allocator, so it must not allocate itself and does nothing beyond atomic loads
// and exchanges.
[[maybe_unused]] void OnMalloc(const volatile void*, size_t size)
{
    if (!g_watchAllocations.load(std::memory_order_relaxed))
        return;
    size_t largest = g_largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange loads the current maximum into largest, so the loop ends once this size is
    // stored or another thread has stored one at least as large.
    while (size > largest && !g_largestAllocation.compare_exchange_weak(largest, size)) {
    }
}

// The installer takes a pair of hooks. Frees do not matter to the largest single request.
[[maybe_unused]] void OnFree(const volatile void*) {}

// The largest single allocation made while `run` runs; -1 where the build has no allocator hooks.
template <class F>
int64_t LargestAllocation(F&& run)
{
#ifdef LW_TEST_MALLOC_HOOKS
    // Static, so repeated calls from the same place install the hooks once. A result of 0 means
    // that they were not installed.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
#else
    const bool installed = false;
#endif
    // Cleared before watching begins, so requests made between runs do not count.
    g_largestAllocation = 0;
    g_watchAllocations = true;
    run();
    g_watchAllocations = false;
    return installed ? int64_t(g_largestAllocation.load()) : -1;
}

// Keeps a copy of each message. It has to be removed from the log before it is destroyed.
class LogLines final : public LWLogSink {
public:
    void Output(int, const char* text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// Where the attribute "note" of one part begins.
int NoteOffset(const QByteArray& bytes, int part)
{
    // The length is given because the key contains zero bytes: "note" and "string" with their
    // terminators are 5 + 7 = 12 bytes.
    const QByteArray key("note\0string\0", 12);
    int at = -1;
    // Searching on from one past the last hit finds the headers' notes in file order. A result of
    // -1 means that the note was not found.
    for (int i = 0; i <= part; ++i)
        at = bytes.indexOf(key, at + 1);
    return at;
}

// Overwrites the type and the declared size of a part's note in place, so that every offset of
// the file stays true. The value follows the size field, 16 bytes after the name.
void PatchNote(QByteArray& bytes, int at, const char* type, int32_t declared)
{
    // The type name begins after "note" and its zero byte. A new name must have exactly six
    // characters, like "string", so that the old terminator still ends it.
    std::memcpy(bytes.data() + at + 5, type, 6);
    // The size is stored lowest byte first: 1750000000 is 684EE180 in hexadecimal and is written
    // as 80 E1 4E 68.
    for (int b = 0; b < 4; ++b)
        bytes[at + 12 + b] = char(uint32_t(declared) >> (8 * b) & 0xff);
}

} // namespace

// OpenEXR allocates what a header attribute declares before reading it: a file of a few kilobytes
// declaring 1.75 GB made the reader ask for it. Every attribute of every header is checked against
// the bytes left in the file first; such a file is refused with an error naming it, while an
// unknown attribute that fits still loads. A value whose reader walks it by its own content ends
// where its size does, or the reader would run on into the next attribute out of step.
TEST(SnapshotFile, ExrHeaderAttributesLargerThanTheFileAreRefusedFirst)
{
    QTemporaryDir dir;
    const std::string clean = dir.filePath("clean.exr").toStdString();
    // The note is 12 bytes long, so a declared size of 12 describes the value as it really is.
    WriteConstantParts(clean,
                       {{Imath::Box2i({0, 0}, {3, 1}), 0.25f}, {Imath::Box2i({0, 0}, {3, 1}), 0.5f}},
                       "twelve chars");
    QFile in(QString::fromStdString(clean));
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const QByteArray bytes = in.readAll();
    in.close();

    struct Case {
        const char* what;
        int part;
        const char* type;
        int32_t declared;
        bool loads;
    };
    // For the channel list and the double, the size itself fits the file, but the content does not
    // match it: the 12 text bytes contain no end of a channel list, and a double takes 8 bytes.
    // The last case shows that an unknown type alone is no reason to refuse.
    const Case cases[] = {
        {"an unknown attribute of 1.75 GB", 0, "blob01", 1750000000, false},
        {"a string of 1.75 GB in the second part", 1, "string", 1750000000, false},
        {"a size below zero", 0, "string", -1, false},
        {"one byte more than the file holds", 1, "blob01", 0, false},
        {"a channel list that runs past its size", 0, "chlist", 12, false},
        {"a double of 12 bytes", 1, "double", 12, false},
        {"an unknown attribute that fits", 1, "blob01", 12, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QByteArray patched = bytes;
        const int at = NoteOffset(patched, c.part);
        // Without the note the patch would be written to wrong offsets.
        ASSERT_GE(at, 0);
        // A declared size of 0 here stands for one byte more than is left after the size field.
        PatchNote(patched, at, c.type, c.declared ? c.declared : int32_t(patched.size() - (at + 16) + 1));
        const std::string path = dir.filePath("patched.exr").toStdString();
        QFile out(QString::fromStdString(path));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(patched);
        out.close();

        LogLines log;
        // Attached just around the loads, so the collected lines come from them.
        LW_Log_AddSink(&log);
        int32_t w = 0, h = 0;
        LWArray<LWVector4*> images;
        LWArray<LWBlockSinkMetadataEntry> entries;
        LWArray<LWString> names;
        LWArray<int32_t> ints;
        bool loaded = false;
        LWVector4* picture = nullptr;
        const int64_t largest = LargestAllocation([&] {
            loaded = LW_Utility_ImageLoad_MultiPart(path.c_str(), w, h, images, entries, names, ints);
            // Refused files also go through the reader for single pictures, which must reject them
            // in the same way.
            if (!c.loads)
                picture = LW_Utility_ImageLoad(path.c_str(), w, h);
        });
        // The sink is a local of this loop pass, so it is detached before any check can end the
        // test early.
        LW_Log_RemoveSink(&log);
        for (LWVector4* p : images)
            LW_Utility_ImageDelete(p);
        LW_Utility_ImageDelete(picture);
        EXPECT_EQ(loaded, c.loads);
        if (c.loads) {
            EXPECT_EQ(images.size(), 2u);
            continue;
        }
        EXPECT_TRUE(images.empty());
        EXPECT_EQ(picture, nullptr);
        // -1 means that nothing was measured, and only the refusal itself is checked then.
        if (largest >= 0) {
            // The limit is 64 MiB, far below the declared 1.75 GB and well above what reading a
            // small file needs.
            EXPECT_LT(largest, int64_t(64) << 20);
        }
        // Both readers say which file and which attribute.
        int named = 0;
        // Counts the lines that contain both the path and the quoted attribute name; a line with
        // just one of them adds 0.
        for (const std::string& line : log.lines)
            named += line.find(path) != std::string::npos && line.find("\"note\"") != std::string::npos;
        // One line per reader, so a reader that stays silent or reports the same attribute twice
        // fails here.
        EXPECT_EQ(named, 2);
    }
}
