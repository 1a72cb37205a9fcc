/*
 * Checks the AOV record as a value: its defaults, the rules that keep its fields consistent, its
 * storage, its ordering, and what it hands to the host and to the renderer. Changes take two
 * routes: SetType applies the defaults of a new type and then the rules, while SetParameter runs
 * only the rules; a direct write to a field runs neither until Validate is called. Storage is a
 * flat sequence of items that grew with each disk level, so older data is a prefix of newer data.
 * Most tests use a bare record; those on AOVRecordHost need a running host for registration,
 * materials and render settings.
 */
#include "support/PluginFixture.h"

#include "AOVRecord.h"
#include "GraphMaterial.h"

#include <kx/colorprofile.h>
#include <kxhost/customdata.h>
#include <lw/lwaov.h>

#include <iterator>
#include <limits>
#include <set>

namespace {

// A record whose every stored field differs from its default.
AOVRecord Full()
{
    // The fields are written directly, so no rule adjusts them. A new stored field needs a value
    // here that differs from its default, or the round trip below wouldn't notice if it were lost.
    AOVRecord r;
    r.type = 5;
    r.filterType = 2;
    r.multiPassBitDepth = 1;
    r.scale = Vector(0.5, 2.0, -3.0);
    r.name = HostString("Diffuse Key");
    r.enabled = false;
    r.typeOption = false;
    // This switch and depthMode disagree on purpose of the level test: read from level 3 the
    // switch gives mode 1, from level 4 on the stored mode 2 counts.
    r.legacyNormalizeDepth = true;
    r.motionFlagA = true;
    r.motionFlagB = true;
    r.motionInteger = 300;
    r.motionRealA = -0.5;
    r.motionRealB = 0.25;
    r.motionFlagC = false;
    r.puzzleMatteMode = 1;
    r.puzzleMatteIdA = 7;
    r.puzzleMatteIdB = 8;
    r.puzzleMatteIdC = 9;
    r.puzzleMatteFlag = true;
    r.multiPassOutput = false;
    r.directOutput = true;
    r.directPath = HostString("$filepath/beauty/$pass");
    r.dataType = 1;
    r.fileType = 1;
    r.bitDepth = 1;
    r.compression = 102;
    r.tiledStorage = 1;
    r.quality = 70;
    r.dwaCompressionLevel = 120.5;
    r.depthMode = 2;
    r.depthFlag = false;
    r.depthRealA = 1.5;
    r.depthRealB = 900.0;
    r.materialLink = HostVariant(HostLink(HostMarker({0xab, 0x01, 0xff})));
    r.lightGroupMode = 2;
    r.allLightGroups = true;
    r.lightGroups = HostString("key\nrim\n");
    r.denoise = true;
    r.cryptomatteType = 3;
    r.cryptomatteDepth = 12;
    r.cryptomatteAttribute = HostString("asset");
    r.secondaryRayVisibility = 1;
    r.environmentRaysToBlack = false;
    return r;
}

// Items of the stored record at each disk level.
constexpr size_t kItemsAtLevel[] = {0, 18, 19, 29, 33, 34, 37, 41, 42, 43};

// For tests that need the registered data type, a document or render settings; the plain value
// tests do without a host.
class AOVRecordHost : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
    }
    kxhost::Document& doc() { return host().ActiveDocument(); }
};

} // namespace

TEST(AOVRecordValue, NewRecordDefaults)
{
    AOVRecord r;
    EXPECT_EQ(r.type, AOV_TYPE_NONE);
    // A record without a type is inactive even though it is enabled and has its Multi-Pass output
    // on.
    EXPECT_FALSE(r.IsActive(false));
    EXPECT_TRUE(r.GetDisplayName().IsEmpty());
    EXPECT_TRUE(r.multiPassOutput);
    EXPECT_FALSE(r.directOutput);
    EXPECT_EQ(r.directPath.ToUtf8(), "$filepath$filename_$pass");
    EXPECT_TRUE(r.environmentRaysToBlack);
    EXPECT_EQ(r.outputFlags, 1u);
    // The link starts as an empty link and not as an empty variant, because only links can be
    // stored with the record.
    EXPECT_EQ(r.materialLink.GetType(), HostVariant::Type::Link);
    EXPECT_TRUE(r.materialLink.GetLink().IsEmpty());
    EXPECT_FALSE(r.sectionOpen[0]);
    EXPECT_TRUE(r.sectionOpen[1]);
    // Validation leaves a record without a type alone.
    r.fileType = 4;
    // File type 4 with FLOAT16 would be corrected to 8 bits on a record with a type.
    r.bitDepth = 3;
    r.Validate();
    EXPECT_EQ(r.bitDepth, 3);
}

// SetType acts only on a real change of type; then it sets bit depth, data type, type option and
// environment switch to suit the new type and drops a denoise request the type can't serve.
TEST(AOVRecordValue, SetTypeAppliesTheTypeDefaults)
{
    // Bit depth 3 is FLOAT16 and 4 is FLOAT32. Data type 0 is RGB, 2 is point and 3 is scalar.
    struct Case {
        Int32 type;
        Int32 bitDepth;
        bool environmentRaysToBlack;
        Int32 dataType;
        bool typeOption;
        bool denoise; // asked for before the change
    } cases[] = {
        {1, 4, false, 3, true, false},   // Depth: FLOAT32, scalar, no environment switch
        {5, 3, true, 0, true, true},     // Diffuse Lighting: option on, can be denoised
        {39, 3, true, 0, false, true},   // Custom: option off by default
        {0, 4, true, 2, true, false},    // World: points only
        {22, 3, true, 3, true, false},   // AO: scalar; no option, no denoise
        {42, 3, true, 0, true, false},   // Cryptomatte: no data type is allowed, it stays
    };
    for (const Case& c : cases) {
        AOVRecord r;
        // Asked for before the type is known, so that the result shows whether the type lets it
        // stand.
        r.denoise = true;
        r.SetType(c.type);
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.bitDepth, c.bitDepth) << c.type;
        EXPECT_EQ(r.environmentRaysToBlack, c.environmentRaysToBlack) << c.type;
        EXPECT_EQ(r.dataType, c.dataType) << c.type;
        EXPECT_EQ(r.typeOption, c.typeOption) << c.type;
        EXPECT_EQ(r.denoise, c.denoise) << c.type;
    }

    // The same type again keeps what the user changed.
    AOVRecord r;
    r.SetType(5);
    r.bitDepth = 4;
    r.SetType(5);
    EXPECT_EQ(r.bitDepth, 4);

    // SetParameter of the type runs the rules only, not the type defaults.
    Int32 flags = 0;
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_TYPE), HostVariant(Int32(1)), flags));
    EXPECT_EQ(flags, DESCFLAGS_HANDLED);
    // The 4 is the value set by hand above, not the default of Depth. The data type did change to
    // scalar, because Depth allows nothing else and that is a rule.
    EXPECT_EQ(r.bitDepth, 4);
    EXPECT_EQ(r.dataType, 3);
    // Going back from Depth to 5 is a real change, so the defaults of type 5 return. Then 3 is set
    // to tell the two routes apart: SetType(1) would make it 4 and turn the environment switch
    // off, SetParameter does neither.
    r.SetType(5);
    r.bitDepth = 3;
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_TYPE), HostVariant(Int32(1)), flags));
    EXPECT_EQ(r.bitDepth, 3);
    EXPECT_TRUE(r.environmentRaysToBlack);
}

TEST(AOVRecordValue, ValidationRules)
{
    // Each setup makes a record with SetType and then breaks one rule by writing fields directly.
    // A value that doesn't fit isn't moved to the nearest one but to a fixed fallback: FLOAT32 in
    // a PNG becomes 8 bits (0) and not 16 (1), and a foreign compression becomes 1, the default
    // shared by both formats. In these cases the compression ids from 100 belong to TIFF and those
    // from 200 to EXR.
    struct Case {
        const char* what;
        void (*setup)(AOVRecord&);
        bool (*holds)(const AOVRecord&);
    } cases[] = {
        {"TIFF takes no FLOAT16", [](AOVRecord& r) { r.SetType(5); r.fileType = 1; r.bitDepth = 3; },
         [](const AOVRecord& r) { return r.bitDepth == 0; }},
        {"TIFF takes no EXR compression", [](AOVRecord& r) { r.SetType(5); r.fileType = 1; r.compression = 205; },
         [](const AOVRecord& r) { return r.compression == 1; }},
        {"TIFF keeps its own compression", [](AOVRecord& r) { r.SetType(5); r.fileType = 1; r.compression = 103; },
         [](const AOVRecord& r) { return r.compression == 103; }},
        {"EXR takes no integers", [](AOVRecord& r) { r.SetType(5); r.fileType = 0; r.bitDepth = 1; r.compression = 100; },
         [](const AOVRecord& r) { return r.bitDepth == 3 && r.compression == 1; }},
        {"PNG at most 16 bits", [](AOVRecord& r) { r.SetType(5); r.fileType = 2; r.bitDepth = 4; },
         [](const AOVRecord& r) { return r.bitDepth == 0; }},
        {"JPEG is 8 bits", [](AOVRecord& r) { r.SetType(5); r.fileType = 4; r.bitDepth = 1; },
         [](const AOVRecord& r) { return r.bitDepth == 0; }},
        {"points go to EXR", [](AOVRecord& r) { r.SetType(24); r.dataType = 2; r.fileType = 2; },
         [](const AOVRecord& r) { return r.fileType == 0 && r.dataType == 0; }},
        {"World goes to EXR", [](AOVRecord& r) { r.SetType(0); r.fileType = 4; },
         [](const AOVRecord& r) { return r.fileType == 0 && r.bitDepth == 4; }},
        {"Cryptomatte is always Direct",
         [](AOVRecord& r) { r.SetType(42); r.directOutput = false; r.multiPassOutput = true; },
         [](const AOVRecord& r) { return r.directOutput && r.multiPassOutput; }},
        {"IDs and Coverage has no Multi-Pass layer", [](AOVRecord& r) { r.SetType(40); },
         [](const AOVRecord& r) { return !r.multiPassOutput; }},
        {"no denoise for types without it", [](AOVRecord& r) { r.SetType(4); r.denoise = true; },
         [](const AOVRecord& r) { return !r.denoise; }},
        {"Custom keeps every ray setting", [](AOVRecord& r) { r.SetType(39); r.secondaryRayVisibility = 3; },
         [](const AOVRecord& r) { return r.secondaryRayVisibility == 3; }},
        {"a lighting pass drops to camera and refraction rays",
         [](AOVRecord& r) { r.SetType(5); r.secondaryRayVisibility = 3; },
         [](const AOVRecord& r) { return r.secondaryRayVisibility == 1; }},
        {"a data pass has no ray setting", [](AOVRecord& r) { r.SetType(24); r.secondaryRayVisibility = 3; },
         [](const AOVRecord& r) { return r.secondaryRayVisibility == 0; }},
        {"an unknown type loses its outputs", [](AOVRecord& r) { r.type = 77; r.denoise = true; },
         [](const AOVRecord& r) { return !r.multiPassOutput && !r.denoise; }},
    };
    for (const Case& c : cases) {
        AOVRecord r;
        c.setup(r);
        // The setups bypass the rules, so they have to be run by hand.
        r.Validate();
        EXPECT_TRUE(c.holds(r)) << c.what;
    }
}

TEST(AOVRecordValue, StoredFormatAtEveryLevel)
{
    const AOVRecord full = Full();
    kxhost::ValueStream written;
    ASSERT_TRUE(full.Write(written));
    // The count pins the layout. A new item has to go to the end, with a new disk level, or older
    // data would be read into the wrong fields.
    ASSERT_EQ(written.Values().size(), 43u);

    // Level 9 brings back every stored field; editor sections and runtime fields are not stored.
    AOVRecord back;
    // These three aren't in the stream. They get unusual values here to show that Read leaves them
    // as they are instead of resetting them.
    back.sectionOpen[4] = true;
    back.outputFlags = 3;
    back.gammaOverride = 2.2;
    written.Rewind();
    // The stream must be rewound after writing, and reading must use up exactly the 43 items.
    ASSERT_TRUE(back.Read(written, 9));
    EXPECT_EQ(written.ReadPosition(), 43u);
    EXPECT_NE(back.Compare(full), 0) << "the section state counts in comparisons";
    back.sectionOpen[4] = false;
    EXPECT_EQ(back.Compare(full), 0);
    EXPECT_EQ(back.outputFlags, 3u);
    EXPECT_EQ(back.materialLink, full.materialLink);

    // Older data kept environment rays whatever the default says.
    AOVRecord withRays = full;
    // The stream says true and so does the default, so the false expected below can only come from
    // Read itself, which sets it for levels under 9.
    withRays.environmentRaysToBlack = true;
    kxhost::ValueStream source;
    ASSERT_TRUE(withRays.Write(source));
    for (Int32 level = 0; level <= 8; ++level) {
        kxhost::ValueStream stored;
        // Because items were only ever appended, the first items of a full record make a valid
        // older one: level 3 takes 29 of the 43. The cut stream also makes Read fail if it asks
        // for one item too many.
        stored.Values().assign(source.Values().begin(), source.Values().begin() + long(kItemsAtLevel[level]));
        AOVRecord r;
        ASSERT_TRUE(r.Read(stored, level)) << level;
        // Level 0 has no items; reading it succeeds and leaves the defaults, apart from the
        // environment switch.
        EXPECT_EQ(stored.ReadPosition(), kItemsAtLevel[level]) << level;
        EXPECT_FALSE(r.environmentRaysToBlack) << level;
        EXPECT_EQ(r.type, level >= 1 ? 5 : AOV_TYPE_NONE) << level;
        // The one item level 2 added to the 18 of level 1.
        EXPECT_EQ(r.multiPassBitDepth, level >= 2 ? 1 : 2) << level;
        // Level 2 stored no output switches: the layer is always on.
        EXPECT_EQ(r.multiPassOutput, level <= 2) << level;
        EXPECT_EQ(r.directOutput, level >= 3) << level;
        // Level 3 kept the depth normalisation in the legacy switch.
        EXPECT_EQ(r.depthMode, level == 3 ? 1 : (level >= 4 ? 2 : 0)) << level;
        // One item, from 33 to 34. The three items of level 6 are the light-group fields, the four
        // of level 7 start with the denoise switch, and levels 8 and 9 add one each.
        EXPECT_EQ(r.materialLink == full.materialLink, level >= 5) << level;
        EXPECT_EQ(r.lightGroupMode, level >= 6 ? 2 : 1) << level;
        EXPECT_EQ(r.cryptomatteDepth, level >= 7 ? 12 : 6) << level;
        EXPECT_EQ(r.secondaryRayVisibility, level >= 8 ? 1 : 0) << level;
    }

    // A level-3 record without the legacy switch keeps Z.
    AOVRecord plain = Full();
    plain.legacyNormalizeDepth = false;
    kxhost::ValueStream s3;
    ASSERT_TRUE(plain.Write(s3));
    // The cut at 29 items removes the stored depthMode of 2, so the legacy switch alone decides;
    // switched off, it gives 0.
    s3.Values().resize(kItemsAtLevel[3]);
    AOVRecord r3;
    ASSERT_TRUE(r3.Read(s3, 3));
    EXPECT_EQ(r3.depthMode, 0);
}

// Neither direction rolls back. After a failed Read the record is part new, part old, and after a
// failed Write the stream holds the items up to the refusal, so the caller must discard them.
TEST(AOVRecordValue, RefusedStreamStopsAtTheFailingItem)
{
    kxhost::ValueStream stored;
    ASSERT_TRUE(Full().Write(stored));
    stored.Rewind();
    // Four items pass: type, filter, scale and name.
    stored.RefuseAfter(4);
    AOVRecord r;
    EXPECT_FALSE(r.Read(stored, 9));
    EXPECT_EQ(r.name.ToUtf8(), "Diffuse Key"); // read before the refusal
    // Still the default, since Full() stores false here.
    EXPECT_TRUE(r.enabled);                    // the fifth item was refused

    kxhost::ValueStream out;
    out.RefuseAfter(34);
    EXPECT_FALSE(Full().Write(out));
    EXPECT_EQ(out.Values().size(), 34u);

    // An item of another kind is refused as well.
    kxhost::ValueStream wrong = stored;
    // The copy took over the refusal and the read position of the original. Both are undone, so
    // that only the wrong kind can make the read fail.
    wrong.RefuseAfter(-1);
    wrong.Rewind();
    // Index 4 is the fifth item, the enabled switch, which is stored as a bool.
    wrong.Values()[4].kind = kxhost::ValueStream::Kind::Int32;
    AOVRecord w;
    EXPECT_FALSE(w.Read(wrong, 9));
}

// Compare returns exactly -1, 0 or 1 from the first field that differs, and Equals has to agree
// with it.
TEST(AOVRecordValue, CompareGoesFieldByField)
{
    // In the first case the type rises from 5 to 6 while the filter falls from 2 to 0; the result
    // is -1, so the type decides. A path that only continues another sorts after it, and an empty
    // link sorts before a filled one. For links the first differing byte counts before the length:
    // ab 01 ff comes before the single byte ac. Runtime fields give 0, so changing them doesn't
    // count as an edit of the record.
    struct Case {
        const char* what;
        void (*change)(AOVRecord&);
        Int32 order; // of Full() against the changed copy
    } cases[] = {
        {"type first", [](AOVRecord& r) { r.type = 6; r.filterType = 0; }, -1},
        {"scale by components", [](AOVRecord& r) { r.scale.z = -4.0; }, 1},
        {"path", [](AOVRecord& r) { r.directPath = HostString("$filepath/beauty/$pass2"); }, -1},
        {"material link by identity", [](AOVRecord& r) { r.materialLink = HostVariant(HostLink()); }, 1},
        {"link bytes unsigned",
         [](AOVRecord& r) { r.materialLink = HostVariant(HostLink(HostMarker({0xac}))); }, -1},
        {"attribute last of the stored fields", [](AOVRecord& r) { r.cryptomatteAttribute = HostString("b"); }, -1},
        {"section state", [](AOVRecord& r) { r.sectionOpen[2] = true; }, -1},
        {"output flags do not count", [](AOVRecord& r) { r.outputFlags = 0; }, 0},
        {"light-group copy does not count", [](AOVRecord& r) { r.lightGroupName = HostString("key"); }, 0},
        {"gamma does not count", [](AOVRecord& r) { r.gammaOverride = 1.0; r.denoiseFeature = true; }, 0},
    };
    for (const Case& c : cases) {
        AOVRecord a = Full();
        AOVRecord b = Full();
        c.change(b);
        EXPECT_EQ(a.Compare(b), c.order) << c.what;
        // Swapping the sides must flip the sign, or sorting by Compare would be inconsistent.
        EXPECT_EQ(b.Compare(a), -c.order) << c.what;
        EXPECT_EQ(a.Equals(b), c.order == 0) << c.what;
    }
    AOVRecord a = Full();
    AOVRecord b = Full();
    // Only the last letter differs, y against z.
    b.name = HostString("Diffuse Kez");
    EXPECT_LT(a.Compare(b), 0);
}

// NaN equals NaN and orders after every number, so that a change to or from NaN is a change and
// sorting by Compare stays consistent.
TEST(AOVRecordValue, CompareOrdersNaNAfterNumbers)
{
    // With plain < and > a NaN is neither below nor above any number and would pass for equal to
    // all of them: 1 and 2 would both equal NaN but not each other. Such an order breaks sorting
    // and sorted containers.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each entry returns a reference to one field, so the same cases run over a vector component
    // and three plain numbers.
    double& (*fields[])(AOVRecord&) = {
        [](AOVRecord& r) -> double& { return r.scale.y; },
        [](AOVRecord& r) -> double& { return r.motionRealB; },
        [](AOVRecord& r) -> double& { return r.dwaCompressionLevel; },
        [](AOVRecord& r) -> double& { return r.depthRealA; },
    };
    // NaN comes after infinity too, and its sign doesn't matter: -nan equals nan.
    struct Case {
        double a, b;
        Int32 order;
    } cases[] = {{nan, nan, 0}, {nan, 1.0, 1}, {1.0, nan, -1}, {nan, inf, 1}, {-inf, nan, -1}, {-nan, nan, 0}};
    for (size_t f = 0; f < std::size(fields); ++f) {
        for (const Case& c : cases) {
            AOVRecord a = Full();
            AOVRecord b = Full();
            fields[f](a) = c.a;
            fields[f](b) = c.b;
            EXPECT_EQ(a.Compare(b), c.order) << f << ": " << c.a << " against " << c.b;
            EXPECT_EQ(b.Compare(a), -c.order) << f << ": " << c.b << " against " << c.a;
            EXPECT_EQ(a.Equals(b), c.order == 0) << f << ": " << c.a << " against " << c.b;
        }
    }
    // A NaN field does not hide a later difference.
    AOVRecord a = Full();
    AOVRecord b = Full();
    // Both sides are NaN here, so the comparison has to treat the field as equal and go on to the
    // quality, 70 against 71.
    a.motionRealA = b.motionRealA = nan;
    b.quality = a.quality + 1;
    EXPECT_LT(a.Compare(b), 0);
}

TEST(AOVRecordValue, ParameterAccess)
{
    AOVRecord r;
    r.SetType(5);
    HostVariant v;
    Int32 flags = 0;
    ASSERT_TRUE(r.GetParameter(DescriptionId(AOV_ENABLED), v, flags));
    EXPECT_EQ(flags, DESCFLAGS_HANDLED);
    EXPECT_EQ(v.GetType(), HostVariant::Type::Int32); // bools travel as integers
    EXPECT_EQ(v.GetInt32(), 1);
    ASSERT_TRUE(r.GetParameter(DescriptionId(AOV_DWA_LEVEL), v, flags));
    EXPECT_EQ(v.GetType(), HostVariant::Type::Float);
    ASSERT_TRUE(r.GetParameter(DescriptionId(AOV_SCALE), v, flags));
    EXPECT_EQ(v.GetVector(), Vector(1, 1, 1));
    ASSERT_TRUE(r.GetParameter(DescriptionId(AOV_DISPLAYNAME), v, flags));
    // The record has no name yet, so the display name falls back to the name of its type.
    EXPECT_EQ(v.GetString().ToUtf8(), "DiffuseLighting");
    // Only the first level of the id counts.
    ASSERT_TRUE(r.GetParameter(DescriptionId(DescLevel{AOV_MOTION_INTEGER, 0, 0}, DescLevel{5, 0, 0}), v, flags));
    // 8 is the default of this field; the 5 in the second level of the id is ignored.
    EXPECT_EQ(v.GetInt32(), 8);

    // The earlier calls left the handled flag set. It is cleared so that the checks show that a
    // refused id doesn't touch it.
    flags = 0;
    EXPECT_FALSE(r.GetParameter(DescriptionId(999), v, flags));
    EXPECT_EQ(flags, 0);
    // The display name and the output path are computed from other fields, so they can be read but
    // not set.
    EXPECT_FALSE(r.SetParameter(DescriptionId(AOV_DISPLAYNAME), HostVariant(HostString("x")), flags));
    EXPECT_FALSE(r.SetParameter(DescriptionId(AOV_OUTPUT_PATH), HostVariant(HostString("x")), flags));
    EXPECT_EQ(flags, 0);

    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_NAME), HostVariant(HostString("  Key  ")), flags));
    EXPECT_EQ(r.GetDisplayName().ToUtf8(), "Key");
    // Switches are set from integers, and a value other than zero, such as 5, turns them on.
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_DIRECT_OUTPUT), HostVariant(Int32(5)), flags));
    EXPECT_TRUE(r.directOutput);
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_SCALE), HostVariant(Vector(2, 3, 4)), flags));
    EXPECT_EQ(r.scale, Vector(2, 3, 4));
    // The rules run after every change.
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_FILETYPE), HostVariant(Int32(3)), flags));
    // SetType(5) had chosen FLOAT16, which file type 3 can't hold, so changing the file type alone
    // also lowers the bit depth to 8 bits.
    EXPECT_EQ(r.bitDepth, 0);

    // The material link holds links only: anything else could not be saved with the record.
    const HostLink link(HostMarker({1, 2, 3}));
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_MATERIAL_LINK), HostVariant(link), flags));
    EXPECT_EQ(r.materialLink.GetLink(), link);
    // A value of the wrong kind is refused before anything changes, so the old link is still
    // there.
    EXPECT_FALSE(r.SetParameter(DescriptionId(AOV_MATERIAL_LINK), HostVariant(Int32(4)), flags));
    EXPECT_EQ(r.materialLink.GetLink(), link);
    // An empty variant is accepted as a request to clear, and the field becomes an empty link, not
    // an empty variant.
    ASSERT_TRUE(r.SetParameter(DescriptionId(AOV_MATERIAL_LINK), HostVariant(), flags));
    EXPECT_TRUE(r.materialLink.GetLink().IsEmpty());
}

TEST(AOVRecordValue, TypeTableAndNames)
{
    const auto& table = AOVTypeTable();
    ASSERT_EQ(table.size(), 43u);
    EXPECT_EQ(table[0].type, 38);
    std::set<Int32> ids;
    for (const AOVTypeEntry& e : table) {
        ids.insert(e.type);
        // Channels of this kind have a core name and the other kinds have an empty one, so code
        // that uses coreName must look at the kind first.
        EXPECT_EQ(e.kind == CHANNEL_MATERIALAOV, e.coreName[0] != 0) << e.type;
    }
    // 43 different ids with 42 as the largest: a duplicate in the table would make the set smaller
    // than the table.
    EXPECT_EQ(ids.size(), 43u);
    EXPECT_EQ(*ids.rbegin(), 42);
    EXPECT_EQ(GetAOVChannelKind(AOV_TYPE_NONE), CHANNEL_NONE);
    EXPECT_EQ(GetAOVChannelKind(43), CHANNEL_NONE);
    EXPECT_EQ(GetAOVChannelKind(3), CHANNEL_MOTIONVECTOR);
    EXPECT_STREQ(FindAOVTypeEntry(22)->coreName, "AO_RAW");
    AOVRecord none;
    // 4 is one past the last data type, 3, and means none. A failed lookup by name below gives the
    // same value.
    EXPECT_EQ(GetAOVTypeDataType(none), 4);
    EXPECT_FALSE(none.HasTypeOption() || none.IsDeepCompatible() || none.SupportsMultiPass() ||
                 none.SupportsLightGroups() || none.TypeSupportsDenoise());
    AOVRecord crypto;
    crypto.type = 42;
    EXPECT_TRUE(crypto.SupportsMultiPass());
    EXPECT_FALSE(crypto.IsDeepCompatible());
    // A Cryptomatte allows no data type, while type 22 allows scalar (3) only.
    EXPECT_FALSE(IsDataTypeAllowed(1, 42));
    EXPECT_TRUE(IsDataTypeAllowed(3, 22));
    EXPECT_FALSE(IsDataTypeAllowed(1, 22));
    EXPECT_FALSE(IsDataTypeAllowed(0, AOV_TYPE_NONE));

    EXPECT_STREQ(GetFilterTypeName(3), "CENTERSAMPLE");
    // Indexes outside a name table give null, on both ends, so callers must test before they use
    // the text.
    EXPECT_EQ(GetFilterTypeName(4), nullptr);
    EXPECT_EQ(GetAOVBitDepthName(-1), nullptr);
    EXPECT_STREQ(GetAOVFileTypeName(4), "jpg");
    EXPECT_STREQ(GetDepthModeName(2), "ZNORMALIZEDINVERTED");
    EXPECT_EQ(GetAOVDataTypeIndex("POINT"), 2);
    // Lookups by name respect case, and null is treated like an unknown name.
    EXPECT_EQ(GetAOVDataTypeIndex("point"), 4);
    EXPECT_EQ(GetAOVDataTypeIndex(nullptr), 4);
    EXPECT_EQ(GetAOVBitDepthIndex("FLOAT32"), 4);
    // 5 is one past the last bit depth, FLOAT32 at 4.
    EXPECT_EQ(GetAOVBitDepthIndex("FLOAT64"), 5);
    EXPECT_STREQ(GetEXRCompressionName(207), "dwab");
    EXPECT_EQ(GetEXRCompressionName(208), nullptr);
    EXPECT_STREQ(GetTIFFCompressionName(0), "none");

    Int32 bits = 0;
    AOVRecord r;
    r.multiPassBitDepth = 1;
    EXPECT_TRUE(GetMultiPassBitDepth(r, bits));
    EXPECT_EQ(bits, 16);
    r.multiPassBitDepth = 5;
    // A bad index returns false but still writes a value, 32, so the result can't be left
    // uninitialised.
    EXPECT_FALSE(GetMultiPassBitDepth(r, bits));
    EXPECT_EQ(bits, 32);
}

TEST(AOVRecordValue, CoreFacingValues)
{
    AOVRecord r;
    r.SetType(5);
    r.name = HostString("Diffuse");
    LWArray<LWString> names;
    // With the first flag the channels carry the record's name in front, without it they are bare,
    // as the A further down shows.
    ASSERT_TRUE(r.AddChannelNames(names, true, false, HostString()));
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].str(), "Diffuse.R");
    EXPECT_EQ(names[2].str(), "Diffuse.B");
    r.dataType = 1;
    // The array is emptied between the calls so that each size counts the names of one call only.
    names.clear();
    ASSERT_TRUE(r.AddChannelNames(names, false, false, HostString("Other")));
    ASSERT_EQ(names.size(), 4u);
    EXPECT_EQ(names[3].str(), "A");
    AOVRecord depth;
    depth.SetType(1);
    names.clear();
    ASSERT_TRUE(depth.AddChannelNames(names, true, false, HostString()));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].str(), "Z");
    AOVRecord main;
    main.SetType(38);
    main.dataType = 0;
    names.clear();
    // The third argument asks for the main output with alpha: four names come out although the
    // record itself is set to RGB. GetEffectiveDataType(true) makes the same change from 0 to 1.
    ASSERT_TRUE(main.AddChannelNames(names, true, true, HostString()));
    EXPECT_EQ(names.size(), 4u);
    EXPECT_EQ(main.GetEffectiveDataType(true), 1);
    EXPECT_EQ(main.GetEffectiveDataType(false), 0);
    names.clear();
    // A record without a type has no channels; the call fails and adds nothing.
    EXPECT_FALSE(AOVRecord().AddChannelNames(names, true, false, HostString()));
    EXPECT_TRUE(names.empty());

    EXPECT_FALSE(depth.HasColorData());
    EXPECT_TRUE(r.HasColorData());
    // Integer formats are written with gamma 2.2, floating-point ones linear. A gammaOverride,
    // when set, wins over both, as the 1.8 on a FLOAT16 record shows.
    r.bitDepth = 1;
    EXPECT_DOUBLE_EQ(r.GetOutputGamma(), 2.2);
    r.bitDepth = 3;
    EXPECT_DOUBLE_EQ(r.GetOutputGamma(), 1.0);
    r.gammaOverride = 1.8;
    EXPECT_DOUBLE_EQ(r.GetOutputGamma(), 1.8);

    // Compression is applied only to the format named by the file type and only if the id belongs
    // to it; the other format keeps its default, zips for EXR or lzw for TIFF. So 0 gives none for
    // the chosen format, but for PNG in the last case it changes neither. Storage 1 means tiled,
    // and 0 and 2 do not.
    struct FormatCase {
        Int32 fileType, storage, compression;
        const char* exr;
        const char* tiff;
        bool tiled;
    } formats[] = {
        {0, 1, 206, "dwaa", "lzw", true},
        {0, 0, 0, "none", "lzw", false},
        {0, 0, 1, "zips", "lzw", false},   // the sink's own default
        {0, 0, 101, "zips", "lzw", false}, // a TIFF id on an EXR
        {1, 1, 103, "zips", "packbits", true},
        {1, 2, 0, "zips", "none", false},
        {2, 1, 0, "zips", "lzw", true},
    };
    for (const FormatCase& c : formats) {
        LWBlockSinkFileFormatInfo info;
        FillFileFormatInfo(info, c.fileType, c.storage, c.compression, 80.5, 60);
        EXPECT_EQ(info.exrCompression.str(), c.exr) << c.fileType << " " << c.compression;
        EXPECT_EQ(info.tiffCompression.str(), c.tiff) << c.fileType << " " << c.compression;
        // The tiling, unlike the compression, is set for both formats whatever the file type is.
        EXPECT_EQ(info.exrTiled, c.tiled);
        EXPECT_EQ(info.tiffTiled, c.tiled);
        EXPECT_FLOAT_EQ(info.dwaCompressionLevel, 80.5f);
        EXPECT_EQ(info.jpegQuality, 60);
    }
}

TEST_F(AOVRecordHost, RegisteredWithItsDescriptionAndTypeNames)
{
    const kxhost::DataTypeEntry* entry = kxhost::FindDataType(LWAOV_DATATYPE);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "LWAOV");
    EXPECT_EQ(entry->info, 205);
    // This is the highest level Read knows. Storing another item means raising it together with a
    // new step in Read, since the level tells which items a stream holds.
    EXPECT_EQ(entry->diskLevel, 9);
    EXPECT_EQ(kxhost::DataTypeDescriptionName(LWAOV_DATATYPE), "Dlwaov");
    const ParameterDescription* d = kxhost::DataTypeDescription(LWAOV_DATATYPE);
    ASSERT_NE(d, nullptr);
    EXPECT_NE(d->FindParameter(DescriptionId(AOV_TYPE)), nullptr);
    EXPECT_NE(d->FindParameter(DescriptionId(AOV_OUTPUT_PATH)), nullptr);

    // Values made by the host carry the defaults and copy through the class.
    AOVRecord source = Full();
    HostVariant v = kx::MakeCustomDataVariant(LWAOV_DATATYPE, source);
    auto* held = static_cast<const AOVRecord*>(v.GetCustomData(LWAOV_DATATYPE));
    // The cast above relies on the type id given to GetCustomData; the pointer is tested before it
    // is used.
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->Compare(source), 0);
    auto fresh = kxhost::NewCustomData(LWAOV_DATATYPE);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(static_cast<const AOVRecord*>(fresh.get())->type, AOV_TYPE_NONE);

    EXPECT_EQ(GetAOVTypeDisplayName(AOV_TYPE_NONE).ToUtf8(), "None");
    EXPECT_EQ(GetAOVTypeDisplayName(1).ToUtf8(), "Depth");
    // An id outside the table gives an empty text, unlike AOV_TYPE_NONE, which has a name to show.
    EXPECT_TRUE(GetAOVTypeDisplayName(43).IsEmpty());
    auto list = BuildAOVTypeNameList();
    ASSERT_EQ(list.size(), 43u);
    // Types 41 and 39 are pinned to the top of the list, out of alphabetical order.
    EXPECT_EQ(list[0].first, 41);
    EXPECT_EQ(list[1].first, 39);
    std::set<Int32> seen;
    for (size_t i = 0; i < list.size(); ++i) {
        seen.insert(list[i].first);
        EXPECT_FALSE(list[i].second.IsEmpty()) << list[i].first;
        // The sorted part begins at index 2. Starting at 3 keeps the comparison from reaching back
        // to the pinned entry at index 1.
        if (i > 2) {
            EXPECT_LE(CompareStrings(list[i - 1].second, list[i].second), 0) << i;
        }
    }
    // Together with the list size this shows that each type is listed once, the pinned ones not a
    // second time in the sorted part.
    EXPECT_EQ(seen.size(), 43u);
}

TEST_F(AOVRecordHost, LinkedMaterialsAndImageSettings)
{
    kxhost::Material* graph = doc().AddMaterial(ID_GRAPH_MATERIAL, "Graph");
    kxhost::Material* standard = doc().AddMaterial(Mmaterial, "Plain");
    ASSERT_NE(graph, nullptr);
    EXPECT_TRUE(IsAcceptedLinkMaterial(graph));
    EXPECT_FALSE(IsAcceptedLinkMaterial(standard)); // not a node material
    EXPECT_FALSE(IsAcceptedLinkMaterial(nullptr));

    AOVRecord r;
    r.SetType(AOV_TYPE_CUSTOM_ID);
    r.SetMaterialLink(graph);
    EXPECT_EQ(r.GetLinkedMaterial(&doc()), graph);
    EXPECT_EQ(r.GetLinkedMaterialUnresolved(), graph);
    r.SetMaterialLink(standard);
    // A material that isn't accepted ends up as no link, and the graph material linked before
    // doesn't stay behind.
    EXPECT_EQ(r.GetLinkedMaterial(&doc()), nullptr);
    r.SetMaterialLink(nullptr);
    EXPECT_EQ(r.GetLinkedMaterial(&doc()), nullptr);

    // The same image depth maps differently by format: depth 1 becomes FLOAT16 (3) for EXR but
    // 16-bit integer (1) for TIFF, and depth 2 becomes FLOAT32 (4) for EXR but 8 bits for the PNG
    // and JPEG types. Alpha turns RGB (0) into RGBA (1). Gamma is 2.2 unless the profile is linear
    // or the result is FLOAT32. An unknown format, the last case, falls back to a linear FLOAT32
    // EXR even at depth 0.
    struct Case {
        Int32 format, depth;
        bool alpha;
        bool linearProfile;
        Int32 fileType, bitDepth, dataType;
        double gamma;
    } cases[] = {
        {1016606, 1, true, false, 0, 3, 1, 2.2},  // 16-bit EXR, sRGB output
        {1016606, 2, false, false, 0, 4, 0, 1.0}, // float is always linear
        {1100, 0, false, true, 1, 0, 0, 1.0},     // 8-bit TIFF with a linear profile
        {1100, 1, true, false, 1, 1, 1, 2.2},
        {1023671, 2, false, false, 2, 0, 0, 2.2},
        {1101, 1, false, false, 3, 0, 0, 2.2},
        {1104, 2, true, false, 4, 0, 1, 2.2},
        {4242, 0, false, false, 0, 4, 0, 1.0},
    };
    for (const Case& c : cases) {
        // Each case gets new render settings, so a profile set for one can't carry over to the
        // next; without a profile the output counts as sRGB.
        kxhost::RenderSettings* rs = doc().AddRenderSettings("image");
        BaseContainer& data = *rs->GetDataInstance();
        data.SetInt32(5033, c.format);
        data.SetInt32(5077, c.depth);
        data.SetBool(5036, c.alpha);
        if (c.linearProfile)
            data.Set(28507, HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::Linear())));
        AOVRecord a;
        // The type must come first: it decides whether the data type may follow the alpha switch.
        a.SetType(5);
        a.ApplyImageSettings(rs);
        EXPECT_EQ(a.fileType, c.fileType) << c.format;
        EXPECT_EQ(a.bitDepth, c.bitDepth) << c.format << " " << c.depth;
        EXPECT_EQ(a.dataType, c.dataType) << c.format;
        EXPECT_DOUBLE_EQ(a.gammaOverride, c.gamma) << c.format << " " << c.depth;
    }
    // Scalars and points keep their data type.
    AOVRecord depth;
    depth.SetType(1);
    depth.ApplyImageSettings(doc().AddRenderSettings("d"));
    EXPECT_EQ(depth.dataType, 3);
}
