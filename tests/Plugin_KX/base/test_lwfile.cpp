/*
 * Checks LWFile, a file path together with its image-sequence settings, from the bare record up to
 * its life inside documents. Tests on plain values cover the stored stream, the ordering, the
 * sub-parameters and the path map. Those on the LWFileTest fixture need the plug-in started and
 * its data types registered, because elements can hold and return the value only through its
 * registered type. A record goes into an element with SetLWFileParameter, into document text as a
 * level plus a list of values, and comes back through GetLWFileParameter. Compare returning 0
 * serves as the test of equality throughout.
 */
#include "support/FileFixture.h"
#include "support/LogCapture.h"

#include "base/BaseDataTypes.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"

#include <kxhost/customdata.h>
#include <kxhost/files.h>
#include <kxhost/kxd.h>

namespace {

// Fills all twelve fields, in the order in which Write stores them. Times are fractions of a
// second, so the range runs from 1/2 to 9/4, that is 0.5 s to 2.25 s.
LWFile Full()
{
    LWFile f;
    f.path = HostString("D:\\seq\\shot_0001.exr");
    f.animation = 2;
    f.timing = 2;
    f.framestart = 1;
    f.frameend = 48;
    f.framerate = 24;
    f.rangestart = HostTime{1, 2};
    f.rangeend = HostTime{9, 4};
    f.startoffset = -3;
    f.loops = 5;
    f.layerset = HostString("Diffuse");
    f.colorspace = HostString("ACEScg");
    return f;
}

class LWFileTest : public FileFixture {
protected:
    // The data types are registered after the plug-in has started. A failed ASSERT in SetUp makes
    // googletest skip the test body, so no test runs with half of this done.
    void SetUp() override
    {
        FileFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(RegisterBaseDataTypes());
    }
};

} // namespace

TEST(LWFileValue, DefaultsAndStoredFormOverEveryLevel)
{
    const LWFile full = Full();
    kxhost::ValueStream written;
    ASSERT_TRUE(full.Write(written));
    ASSERT_EQ(written.Values().size(), 12u);

    // The values a document of each level holds, and what reading it gives.
    const size_t counts[] = {0, 6, 8, 10, 11, 12};
    for (Int32 level = 0; level <= 5; ++level) {
        kxhost::ValueStream stored;
        // Each level only appended fields, so cutting the full stream short gives what an older
        // level stored. Level 2, for instance, keeps 8 values: the first six fields and the two
        // range times.
        stored.Values().assign(written.Values().begin(), written.Values().begin() + long(counts[level]));
        LWFile read;
        ASSERT_TRUE(read.Read(stored, level)) << level;
        // Reading must take exactly the values of its level. One too few or too many would shift
        // whatever follows in the same stream.
        EXPECT_EQ(stored.ReadPosition(), counts[level]) << level;
        // The expected record starts from the defaults and gains fields level by level, so a level
        // 3 read must leave layerset and colorspace at their defaults.
        LWFile expect;
        if (level >= 1) {
            expect.path = full.path;
            expect.animation = full.animation;
            expect.timing = full.timing;
            expect.framestart = full.framestart;
            expect.frameend = full.frameend;
            expect.framerate = full.framerate;
        }
        if (level >= 2) {
            expect.rangestart = full.rangestart;
            expect.rangeend = full.rangeend;
        }
        if (level >= 3) {
            expect.startoffset = full.startoffset;
            expect.loops = full.loops;
        }
        if (level >= 4)
            expect.layerset = full.layerset;
        if (level >= 5)
            expect.colorspace = full.colorspace;
        EXPECT_EQ(LWFile::Compare(read, expect), 0) << level;
    }
    // A level of 0 or below reads nothing from whatever follows.
    kxhost::ValueStream s = written;
    LWFile none;
    EXPECT_TRUE(none.Read(s, -2));
    EXPECT_EQ(s.ReadPosition(), 0u);

    // The defaults survive a round trip.
    LWFile def;
    EXPECT_EQ(def.framerate, 30);
    EXPECT_EQ(def.rangestart, (HostTime{0, 1}));
    kxhost::ValueStream d;
    ASSERT_TRUE(def.Write(d));
    // Starting from a filled record means that a field missed by both Reset and Read would show up
    // as a difference.
    LWFile back = Full();
    back.Reset();
    ASSERT_TRUE(back.Read(d, 5));
    EXPECT_EQ(LWFile::Compare(back, LWFile()), 0);
}

TEST(LWFileValue, RefusedStreamStopsHalfWay)
{
    kxhost::ValueStream stored;
    ASSERT_TRUE(Full().Write(stored));
    // Three values get through: path, animation and timing. The fourth, framestart, is refused and
    // keeps its default 0.
    stored.RefuseAfter(3);
    LWFile read;
    EXPECT_FALSE(read.Read(stored, 5));
    // What was read before the refusal stays, the rest keeps its old values.
    EXPECT_EQ(read.path.ToUtf8(), "D:\\seq\\shot_0001.exr");
    EXPECT_EQ(read.timing, 2);
    EXPECT_EQ(read.framestart, 0);
    EXPECT_EQ(read.framerate, 30);
    EXPECT_TRUE(read.colorspace.IsEmpty());

    kxhost::ValueStream out;
    // The seventh value is rangestart, so writing stops at rangeend. The values already accepted
    // stay in the stream, so a caller has to heed the false result.
    out.RefuseAfter(7);
    EXPECT_FALSE(Full().Write(out));
    EXPECT_EQ(out.Values().size(), 7u);
}

TEST(LWFileValue, CompareGoesFieldByFieldInRecordOrder)
{
    // The change is applied to b, and the order is the result of Compare(a, b): 1 if a is larger,
    // -1 if b is, 0 if they are equal.
    struct Case {
        const char* what;
        void (*change)(LWFile&);
        Int32 order;
    } cases[] = {
        {"colorspace alone", [](LWFile& f) { f.colorspace = HostString("B"); }, 1},
        {"path decides before loops",
         [](LWFile& f) {
             // The path is compared first: shot_0000 sorts before shot_0001, so a is larger
             // although b has 100 loops against 5.
             f.path = HostString("D:\\seq\\shot_0000.exr");
             f.loops = 100;
         },
         1},
        {"animation before frames",
         [](LWFile& f) {
             // Animation 3 against 2 already makes b larger, and the smaller last frame, 0 against
             // 48, no longer counts.
             f.animation = 3;
             f.frameend = 0;
         },
         -1},
        {"negative numbers are smaller", [](LWFile& f) { f.startoffset = -4; }, 1},
        {"times by value", [](LWFile& f) { f.rangestart = HostTime{2, 4}; }, 0},
        {"later range start", [](LWFile& f) { f.rangestart = HostTime{3, 4}; }, -1},
        {"layer before colour space",
         [](LWFile& f) {
             // "Z" sorts after "Diffuse" and decides, although the colour space "A" alone would
             // make b the smaller one.
             f.layerset = HostString("Z");
             f.colorspace = HostString("A");
         },
         -1},
    };
    for (const Case& c : cases) {
        LWFile a = Full();
        LWFile b = Full();
        // Both sides get the same colour space before the change, which leaves room for the first
        // case to sort below it with "B".
        b.colorspace = HostString("C");
        a.colorspace = HostString("C");
        c.change(b);
        EXPECT_EQ(LWFile::Compare(a, b), c.order) << c.what;
        // Swapping the sides must flip the sign, which anything that sorts these records relies
        // on. Equal records give 0 both ways.
        EXPECT_EQ(LWFile::Compare(b, a), -c.order) << c.what;
    }
}

TEST(LWFileValue, SubParametersAndTheirEnabling)
{
    LWFileClass cls;
    LWFile f;
    // The flags are an output as well: a handled id sets DESCFLAGS_HANDLED. They go back to 0
    // before the next call so that an earlier mark cannot hide a missing one.
    Int32 flags = 0;
    HostVariant v;
    EXPECT_TRUE(cls.SetParameter(&f, DescriptionId(LWFILE_RANGEEND), HostVariant(HostTime{5, 1}), flags));
    EXPECT_EQ(flags, DESCFLAGS_HANDLED);
    EXPECT_EQ(f.rangeend, (HostTime{5, 1}));
    flags = 0;
    cls.SetParameter(&f, DescriptionId(LWFILE_PATH), HostVariant(HostString("a.png")), flags);
    flags = 0;
    EXPECT_TRUE(cls.GetParameter(&f, DescriptionId(LWFILE_PATH), v, flags));
    EXPECT_EQ(v.GetString().ToUtf8(), "a.png");
    flags = 0;
    EXPECT_TRUE(cls.GetParameter(&f, DescriptionId(LWFILE_FRAMERATE), v, flags));
    EXPECT_EQ(v.GetType(), HostVariant::Type::Int32);
    EXPECT_EQ(v.GetInt32(), 30);
    flags = 0;
    EXPECT_FALSE(cls.GetParameter(&f, DescriptionId(999), v, flags)); // left to the host
    EXPECT_EQ(flags, 0);

    // Lists the ids that must be greyed out for a pair of settings. Animation 0 switches off 2 and
    // 1002 to 1008 whatever the timing. With animation on, 1006 and 1007 still need timing 2, as
    // the cases with timing 0 and 1 show. The ids 1000, 1001 and 1009 to 1011 stay enabled in all
    // four cases.
    struct Case {
        Int32 animation, timing;
        std::vector<Int32> disabled;
    } cases[] = {
        {0, 2, {2, 1002, 1003, 1004, 1005, 1006, 1007, 1008}},
        {1, 0, {1006, 1007}},
        {1, 1, {1006, 1007}},
        {2, 2, {}},
    };
    for (const Case& c : cases) {
        f.animation = c.animation;
        f.timing = c.timing;
        for (Int32 id : {2, 1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008, 1009, 1010, 1011}) {
            bool disabled = std::find(c.disabled.begin(), c.disabled.end(), id) != c.disabled.end();
            EXPECT_EQ(cls.GetEnabling(&f, DescriptionId(id)), !disabled)
                << "animation " << c.animation << " timing " << c.timing << " id " << id;
        }
    }
}

TEST(LWFileValue, StringConversionsChangeThePathOnly)
{
    LWFileClass cls;
    LWFile f = Full();
    HostString strings[2] = {HostString("D:\\a.png"), HostString("D:\\b.png")};
    GraphValueArray values{GRAPHVALUE_STRING, 2, strings};
    // The index picks the string from the array, so index 1 takes D:\\b.png. The whole-record
    // comparison then proves that no other field moved.
    EXPECT_EQ(cls.ConvertFromData(values, 1, &f), CONVERT_OK);
    LWFile expect = Full();
    expect.path = strings[1];
    EXPECT_EQ(LWFile::Compare(f, expect), 0);
    // With two strings the valid indexes are 0 and 1, so both 2 and -1 fail before anything is
    // read.
    EXPECT_EQ(cls.ConvertFromData(values, 2, &f), CONVERT_FAILED);
    EXPECT_EQ(cls.ConvertFromData(values, -1, &f), CONVERT_FAILED);
    // A type that the class does not convert gives CONVERT_DEFAULT, a different answer from the
    // failure reported for a bad index.
    GraphValueArray other{GRAPHVALUE_STRING + 1, 2, strings};
    EXPECT_EQ(cls.ConvertFromData(other, 0, &f), CONVERT_DEFAULT);
    // The other direction writes into the caller's array at the given index. The text is still
    // b.png, so the refused conversions above left the path alone.
    EXPECT_EQ(cls.ConvertToData(&f, values, 0), CONVERT_OK);
    EXPECT_EQ(strings[0].ToUtf8(), "D:\\b.png");
    EXPECT_EQ(cls.GetConversionsFrom(), (std::vector<Int32>{GRAPHVALUE_STRING, LWFILE_DATATYPE}));

    BaseContainer gui;
    cls.GetDefaultProperties(gui);
    EXPECT_EQ(gui.GetInt32(21), LWFILE_GUI);
    EXPECT_EQ(gui.GetInt32(10), 1);
    EXPECT_TRUE(gui.Has(0x6c776674)); // 'lwft'
    // The fallback is true, so a false result proves that the key is present and stored as false.
    EXPECT_FALSE(gui.GetBool(25, true));
}

TEST_F(LWFileTest, RegisteredWithTheHost)
{
    const kxhost::DataTypeEntry* file = kxhost::FindDataType(LWFILE_DATATYPE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->name, "LWFile");
    EXPECT_EQ(file->info, 133);
    // This is the newest stored form, the level that holds all twelve values.
    EXPECT_EQ(file->diskLevel, 5);
    EXPECT_STREQ(file->typeClass->GetResourceSymbol(), "LWFILE");
    const kxhost::DataTypeEntry* curve = kxhost::FindDataType(1040208);
    ASSERT_NE(curve, nullptr);
    EXPECT_EQ(curve->name, "LWPFXCurve");
    EXPECT_EQ(curve->info, 132);
    EXPECT_EQ(curve->diskLevel, 1);
    EXPECT_EQ(kxhost::DataTypeDescriptionName(LWFILE_DATATYPE), "Dlwfile");
    const ParameterDescription* d = kxhost::DataTypeDescription(LWFILE_DATATYPE);
    ASSERT_NE(d, nullptr);
    for (Int32 id = 1000; id <= 1011; ++id)
        EXPECT_NE(d->FindParameter(DescriptionId(id)), nullptr) << id;
    EXPECT_NE(d->FindParameter(DescriptionId(2)), nullptr);
}

TEST_F(LWFileTest, RefusedRegistrationStopsTheRest)
{
    // SetUp has already registered the types. Resetting the host drops them, and its table has to
    // be attached again before the plug-in can register anything.
    host().Reset();
    kx::AttachHost(host().Table());
    host().RefuseRegistration(LWFILE_DATATYPE);
    EXPECT_FALSE(RegisterBaseDataTypes());
    // LWFile is registered before the curve type, and a refusal ends the run there, so the curve
    // type is never entered.
    EXPECT_EQ(kxhost::FindDataType(1040208), nullptr);
}

TEST_F(LWFileTest, ElementParametersAndUpgrade)
{
    kxhost::Material* m = doc().AddMaterial(Mmaterial, "wood");
    // A parameter that was never set reads as a default record, so a caller cannot tell it from a
    // stored default.
    EXPECT_EQ(LWFile::Compare(GetLWFileParameter(m, DescriptionId(2000)), LWFile()), 0);
    ASSERT_TRUE(SetLWFileParameter(m, DescriptionId(2000), Full()));
    LWFile back = GetLWFileParameter(m, DescriptionId(2000));
    EXPECT_EQ(LWFile::Compare(back, Full()), 0);
    // A reader gets a copy: changing it leaves the container alone.
    back.path = HostString("other.png");
    EXPECT_EQ(LWFile::Compare(GetLWFileParameter(m, DescriptionId(2000)), Full()), 0);

    BaseContainer& bc = *m->GetDataInstance();
    // The spaces around the old path are there on purpose: the upgrade trims them while replacing
    // the plain path by an LWFile under the same id.
    bc.Set(3000, HostVariant(HostPath("  D:\\tex\\old.png ")));
    ASSERT_TRUE(UpgradeFileParamToLWFile(bc, 3000));
    EXPECT_EQ(GetLWFileParameter(m, DescriptionId(3000)).path.ToUtf8(), "D:\\tex\\old.png");
    // A number is not a file path, so the upgrade refuses it and leaves the stored 4 as it was.
    bc.SetInt32(3001, 4);
    EXPECT_FALSE(UpgradeFileParamToLWFile(bc, 3001));
    EXPECT_EQ(bc.GetInt32(3001), 4);
}

TEST_F(LWFileTest, FrameOfTheSequenceAtTheDocumentTime)
{
    doc().SetFps(25);
    LWFile f;
    // The number in the path only supplies the pattern and its four digits. The outer spaces are
    // trimmed, and the file name is joined to the folder with a forward slash.
    f.path = HostString(" D:\\seq\\shot.0007.exr ");
    f.animation = 1;
    f.framestart = 1;
    f.frameend = 10;
    // Frames run from 1 to 10 at 25 per second. At 1/5 s five frames have passed, giving 1 + 5 =
    // 6, and at 2/5 s the 11 is held at 10. An offset of -20 lands before frame 1 and gives an
    // empty path. Looping, 11 passed frames wrap to 1 and give frame 2. Ping-pong turns without
    // repeating the end frames, a cycle of 18, so 12 becomes 18 - 12 = 6 and gives frame 7.
    struct Case {
        const char* what;
        Int32 animation, timing, offset, loops;
        HostTime time;
        const char* file;
    } cases[] = {
        {"simple", 1, 0, 0, 0, {1, 5}, "D:\\seq/shot.0006.exr"},
        {"simple clamps", 1, 0, 0, 0, {2, 5}, "D:\\seq/shot.0010.exr"},
        {"before the range", 1, 0, -20, 0, {1, 5}, ""},
        {"loop", 2, 0, 0, 0, {11, 25}, "D:\\seq/shot.0002.exr"},
        {"ping-pong", 3, 0, 0, 0, {12, 25}, "D:\\seq/shot.0007.exr"},
        {"range: before", 1, 2, 2, 0, {0, 1}, "D:\\seq/shot.0003.exr"},
        {"range: after", 1, 2, 2, 0, {9, 1}, "D:\\seq/shot.0010.exr"},
        {"range: after, loop, odd loops", 2, 2, 2, 1, {9, 1}, "D:\\seq/shot.0003.exr"},
    };
    // The cases with timing 2 use this range, 1 s to 3 s. At 0 s the sequence waits on its first
    // frame plus the offset, 1 + 2 = 3. At 9 s the simple mode rests on the last frame, 10, while
    // the looping case ends on frame 3 again.
    f.rangestart = HostTime{1, 1};
    f.rangeend = HostTime{3, 1};
    for (const Case& c : cases) {
        f.animation = c.animation;
        f.timing = c.timing;
        f.startoffset = c.offset;
        f.loops = c.loops;
        doc().SetTime(c.time);
        HostPath out;
        ASSERT_TRUE(f.ResolveFile(out, &doc()));
        EXPECT_EQ(Text(out), c.file) << c.what;
        // Passing time and rate directly has to agree with the document, whose rate was set to the
        // same 25 above.
        ASSERT_TRUE(f.ResolveFileAtTime(out, c.time, 25));
        EXPECT_EQ(Text(out), c.file) << c.what;
    }
    // Without a document: time 0 at 30 frames per second.
    f.animation = 1;
    f.timing = 0;
    f.startoffset = 0;
    HostPath out;
    f.ResolveFile(out, nullptr);
    EXPECT_EQ(Text(out), "D:\\seq/shot.0001.exr");
}

TEST_F(LWFileTest, DetectFramesFindsTheRunOfFilesOnDisk)
{
    for (int n = 3; n <= 9; ++n)
        Touch("seq/f_000" + std::to_string(n) + ".png");
    Touch("single/f_0005.png");
    Touch("plain/plate.png");
    // Any file of a run finds the whole run, so f_0005 and f_0009 both give 3 to 9. A lone
    // numbered file gives its own number twice, and a name without a number still succeeds with 0
    // to 0.
    struct Case {
        const char* path;
        Int32 start, end;
    } cases[] = {{"D:\\seq\\f_0005.png", 3, 9}, {"D:\\seq\\f_0009.png", 3, 9}, {"D:\\single\\f_0005.png", 5, 5},
                 {"D:\\plain\\plate.png", 0, 0}};
    for (const auto& c : cases) {
        LWFile f;
        f.path = HostString(c.path);
        // Offset and loops start away from zero to show that a successful detection resets them.
        f.startoffset = 4;
        f.loops = 2;
        ASSERT_TRUE(f.DetectFrames(&doc(), nullptr, false)) << c.path;
        EXPECT_EQ(f.framestart, c.start) << c.path;
        EXPECT_EQ(f.frameend, c.end) << c.path;
        EXPECT_EQ(f.startoffset, 0);
        EXPECT_EQ(f.loops, 0);
    }
    LWFile missing;
    missing.path = HostString("D:\\seq\\none_0001.png");
    // The 7 is a marker: when no file is found, the record must keep the frames it had.
    missing.framestart = 7;
    EXPECT_FALSE(missing.DetectFrames(&doc(), nullptr, false));
    EXPECT_EQ(missing.framestart, 7);
    EXPECT_FALSE(LWFile().DetectFrames(&doc(), nullptr, false));
}

TEST_F(LWFileTest, FromBitmapShader)
{
    kxhost::Material* m = doc().AddMaterial(Mmaterial, "wood");
    kxhost::Element* bitmap = m->AddShader(Xbitmap, "bitmap");
    BaseContainer& bc = *bitmap->GetDataInstance();
    bc.Set(1000, HostVariant(HostPath("D:\\seq\\a_0001.png ")));
    bc.SetInt32(2000, 0);
    bc.SetInt32(2001, 20);
    bc.SetInt32(2002, 24);
    bc.SetInt32(2004, 9);
    bc.SetInt32(2005, 1);
    bc.Set(2007, HostVariant(HostTime{2, 1}));
    // Starting from a filled record shows which fields the shader overwrites. The colour space,
    // for one, ends up empty and does not keep ACEScg.
    LWFile f = Full();
    ASSERT_TRUE(f.FromBitmapShader(bitmap->ToShader()));
    EXPECT_EQ(f.path.ToUtf8(), "D:\\seq\\a_0001.png "); // taken as it is
    EXPECT_EQ(f.animation, 0); // one end of the range is 0
    EXPECT_EQ(f.timing, 0);
    EXPECT_EQ(f.framerate, 24);
    EXPECT_EQ(f.rangeend, (HostTime{2, 1}));
    EXPECT_TRUE(f.colorspace.IsEmpty());
    // Both ends of the range are now nonzero, 1 and 20, so the same shader gives an animated
    // record.
    bc.SetInt32(2000, 1);
    ASSERT_TRUE(f.FromBitmapShader(bitmap->ToShader()));
    EXPECT_EQ(f.animation, 2);
    kxhost::Element* color = m->AddShader(Xcolor, "color");
    // A shader of another type is refused, and the animation read from the bitmap shader is still
    // there afterwards.
    EXPECT_FALSE(f.FromBitmapShader(color->ToShader()));
    EXPECT_EQ(f.animation, 2);
}

TEST_F(LWFileTest, RenameByFileNameAndNeverOneFileOfASequence)
{
    LogCapture log;
    log.Attach();
    kxhost::Material* m = doc().AddMaterial(Mmaterial, "wood");
    RenameRequest request;
    // The folder differs from the one in the record on purpose: the match goes by the file name
    // wood.jpg alone.
    request.oldPath = HostPath("E:\\elsewhere\\wood.jpg");
    request.newPath = HostPath(" D:\\tex\\oak.jpg ");
    request.document = &doc();
    LWFile f;
    f.path = HostString("D:\\tex\\wood.jpg");
    // The caller opens the undo group, and the rename adds its single small change step to it.
    doc().StartUndo();
    ASSERT_TRUE(f.RenameAsset(request, m));
    doc().EndUndo();
    EXPECT_EQ(f.path.ToUtf8(), "D:\\tex\\oak.jpg");
    EXPECT_EQ(request.renamedCount, 1);
    ASSERT_EQ(doc().UndoGroups().size(), 1u);
    EXPECT_EQ(doc().UndoGroups()[0].at(0).kind, UNDOTYPE_CHANGE_SMALL);

    LWFile seq;
    seq.path = HostString("D:\\seq\\shot_0001.exr");
    seq.animation = 1;
    // Frames 1 to 5 make shot_0003 part of this sequence although the path names shot_0001.
    // Renaming that one file would tear the sequence apart, so the request is turned down with a
    // warning and the path stays.
    seq.framestart = 1;
    seq.frameend = 5;
    request.oldPath = HostPath("D:\\seq\\shot_0003.exr");
    request.newPath = HostPath("D:\\seq\\better_0003.exr");
    EXPECT_FALSE(seq.RenameAsset(request, m));
    EXPECT_EQ(seq.path.ToUtf8(), "D:\\seq\\shot_0001.exr");
    EXPECT_TRUE(log.Has("Korvix requested an asset rename from 'D:\\seq\\shot_0003.exr' to 'D:\\seq\\better_0003.exr' "
                        "which conflicts with sequence 'D:\\seq\\shot_0001.exr' file 'D:\\seq/shot_0003.exr'.",
                        LW_LOG_WARNING));
    // The count is still the 1 from the first rename, as a refused request does not add to it.
    EXPECT_EQ(request.renamedCount, 1);
    EXPECT_FALSE(LWFile().RenameAsset(request, m));
}

TEST(LWFilePathMap, RelinksThroughTheMap)
{
    PathMap map;
    map[StringToUrl(HostString("D:\\old\\wood.jpg"))] = StringToUrl(HostString("E:\\new\\wood.jpg"));
    // An empty target is not the same as a missing entry. It clears the path, while a path that
    // the map does not know is cut down to its file name.
    map[StringToUrl(HostString("D:\\old\\gone.jpg"))] = Url();
    struct Case {
        const char* path;
        bool withMap;
        const char* result;
    } cases[] = {
        {"D:\\old\\wood.jpg", true, "E:\\new\\wood.jpg"},
        {"D:\\old\\gone.jpg", true, ""},
        {"C:/tex/a/wood.jpg", true, "wood.jpg"},
        {"C:/tex/a/wood.jpg", false, "wood.jpg"},
    };
    for (const auto& c : cases) {
        LWFile f;
        f.path = HostString(c.path);
        // A null map is allowed and acts like a map without a match. The result is true even then,
        // and false is what a record without a path gives.
        EXPECT_TRUE(f.ApplyPathMap(c.withMap ? &map : nullptr)) << c.path;
        EXPECT_EQ(f.path.ToUtf8(), c.result) << c.path;
    }
    EXPECT_FALSE(LWFile().ApplyPathMap(&map));
}

TEST_F(LWFileTest, AssetsOfASequence)
{
    kxhost::AssetList list;
    list.document = &doc();
    AssetRequest request;
    request.assetList = &list;
    request.addFiles = true;
    LWFile f;
    f.path = HostString("D:\\seq\\shot_0001.exr");
    f.animation = 1;
    f.framestart = 1;
    f.frameend = 3;
    f.CollectAssets(request);
    // The path itself is listed first and then every frame from 1 to 3, which is why shot_0001
    // appears twice.
    EXPECT_EQ(list.Paths(), (std::vector<std::string>{"D:/seq/shot_0001.exr", "D:/seq/shot_0001.exr",
                                                       "D:/seq/shot_0002.exr", "D:/seq/shot_0003.exr"}));
    list.entries.clear();
    list.requestFlags = ASSETREQUEST_CURRENTFRAME;
    // 2/30 s is two frames at 30 per second, so the current frame is 1 + 2 = 3 and just that file
    // is listed.
    doc().SetTime(HostTime{2, 30});
    f.CollectAssets(request);
    EXPECT_EQ(list.Paths(), (std::vector<std::string>{"D:/seq/shot_0003.exr"}));
}

TEST_F(LWFileTest, StoredInKxdDocumentsAndResolvedFromThem)
{
    std::filesystem::path folder = m_profile / "docs";
    std::filesystem::create_directories(folder / "tex");
    for (const char* tile : {"1001", "1002"})
        std::ofstream(folder / "tex" / (std::string("wood.") + tile + ".png")) << "png";

    kxhost::Document source;
    kxhost::Material* m = source.AddMaterial(Mmaterial, "wood");
    LWFile file = Full();
    // The path is relative and carries a tile token, so it has a meaning only together with the
    // folder of the document that holds it.
    file.path = HostString("tex/wood.<UDIM>.png");
    ASSERT_TRUE(SetLWFileParameter(m, DescriptionId(2000), file));
    std::string error;
    ASSERT_TRUE(kxhost::SaveDocumentFile(source, (folder / "scene.kxd").string(), error)) << error;
    std::string text = kxhost::WriteDocumentText(source);
    EXPECT_NE(text.find("\"customdata\""), std::string::npos);
    EXPECT_NE(text.find("\"level\" : 5"), std::string::npos) << text;

    std::unique_ptr<kxhost::Document> loaded = kxhost::LoadDocumentFile((folder / "scene.kxd").string(), error);
    ASSERT_NE(loaded, nullptr) << error;
    HostMaterial* back = loaded->GetFirstMaterial();
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(LWFile::Compare(GetLWFileParameter(back, DescriptionId(2000)), file), 0);

    // The tokened path of the document resolves to the tiles beside it.
    LWFile stored = GetLWFileParameter(back, DescriptionId(2000));
    // The resolver is built on the loaded document, since the relative path is searched from where
    // scene.kxd lies.
    TexturePathResolver resolver(loaded.get(), nullptr, nullptr, 0, nullptr);
    // Resolving adds the folder but keeps the token. ListFiles is what turns the token into one
    // path per tile, and those paths stay relative.
    EXPECT_EQ(Text(ResolveTexturePath(&resolver, HostPath(stored.path), false)),
              (folder / "tex" / "wood.<UDIM>.png").string());
    std::vector<HostPath> tiles;
    stored.ListFiles(tiles, resolver);
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(Text(tiles[1]), "tex/wood.1002.png");
}

TEST_F(LWFileTest, OlderLevelsAndDamagedValuesInKxdText)
{
    // Wraps one stored value into the smallest document that can hold it: a single material with
    // the value as parameter 2000.
    auto document = [](const std::string& value) {
        return "{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"name\": \"m\", \"params\": {\"2000\": "
               "{\"customdata\": " +
               value + "}}}]}}";
    };
    std::string error;
    auto old = kxhost::ReadDocumentText(
        document("{\"type\": 1036765, \"level\": 1, \"stream\": [{\"string\": \"a.png\"}, {\"int32\": 1}, "
                 "{\"int32\": 0}, {\"int32\": 1}, {\"int32\": 9}, {\"int32\": 24}]}"),
        "old.kxd", error);
    ASSERT_NE(old, nullptr) << error;
    // The six values of level 1 end with the frame rate. The range end and the colour space were
    // not stored, so they come out as defaults.
    LWFile f = GetLWFileParameter(old->GetFirstMaterial(), DescriptionId(2000));
    EXPECT_EQ(f.path.ToUtf8(), "a.png");
    EXPECT_EQ(f.frameend, 9);
    EXPECT_EQ(f.framerate, 24);
    EXPECT_EQ(f.rangeend, (HostTime{0, 1}));
    EXPECT_TRUE(f.colorspace.IsEmpty());

    // A value that ends early is refused with the place it stands.
    auto damaged = kxhost::ReadDocumentText(
        document("{\"type\": 1036765, \"level\": 5, \"stream\": [{\"string\": \"a.png\"}, {\"int32\": 1}]}"),
        "damaged.kxd", error);
    // Level 5 calls for twelve values and the stream has two. The whole document is refused, not
    // just the parameter, and the error names both the file and the reason.
    EXPECT_EQ(damaged, nullptr);
    EXPECT_NE(error.find("damaged.kxd"), std::string::npos) << error;
    EXPECT_NE(error.find("refused its stored values"), std::string::npos) << error;

    // A type whose plug-in is missing is kept and written back as it was.
    auto foreign = kxhost::ReadDocumentText(
        document("{\"type\": 777777, \"level\": 3, \"stream\": [{\"int32\": 4}, {\"vector\": [1, 2, 3]}]}"),
        "foreign.kxd", error);
    ASSERT_NE(foreign, nullptr) << error;
    std::string again = kxhost::WriteDocumentText(*foreign);
    EXPECT_NE(again.find("777777"), std::string::npos) << again;
    // The level has to survive along with the values, because it tells a reader how many fields to
    // expect.
    EXPECT_NE(again.find("\"level\" : 3"), std::string::npos) << again;
}

TEST_F(LWFileTest, AssignPathKeepsTheOtherSettings)
{
    Touch("proj/wood.png");
    LWFile f = Full();
    f.AssignPath(HostPath("D:\\proj\\wood.png"), false, &doc());
    EXPECT_EQ(f.path.ToUtf8(), "wood.png");
    EXPECT_EQ(f.frameend, 48);
    kxhost::SetHostPreference(21085, HostVariant(Int32(1))); // never copy
    // Here the folder is kept and only the outer spaces go, whereas the first call cut its path
    // down to the bare file name.
    f.AssignPath(HostPath(" D:\\lib\\stone.png "), false, &doc());
    EXPECT_EQ(f.path.ToUtf8(), "D:\\lib\\stone.png");
}

TEST_F(LWFileTest, DocumentOpenedBeforeTheTypeIsRegistered)
{
    // As kxhost opens a document given at launch before the modules start.
    host().Reset();
    kx::AttachHost(host().Table());
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(
        "{\"kxd\": 1, \"document\": {\"materials\": [{\"type\": 5703, \"params\": {\"2000\": {\"customdata\": "
        "{\"type\": 1036765, \"level\": 1, \"stream\": [{\"string\": \"a.png\"}, {\"int32\": 1}, {\"int32\": 0}, "
        "{\"int32\": 1}, {\"int32\": 9}, {\"int32\": 24}]}}}}]}}",
        "early.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    host().SetActiveDocument(std::move(doc));
    HostMaterial* m = host().ActiveDocument().GetFirstMaterial();
    // Not registered yet: nobody takes the stored value for an LWFile.
    EXPECT_EQ(m->GetDataInstance()->GetCustomData(2000, LWFILE_DATATYPE), nullptr);
    // Registering after the load is enough: the same element now gives the record, and the
    // document does not have to be read a second time.
    ASSERT_TRUE(RegisterBaseDataTypes());
    LWFile f = GetLWFileParameter(m, DescriptionId(2000));
    EXPECT_EQ(f.path.ToUtf8(), "a.png");
    EXPECT_EQ(f.frameend, 9);
}
