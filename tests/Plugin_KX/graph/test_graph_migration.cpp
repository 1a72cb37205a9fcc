// Loading older shader-node containers (enum indices, missing defaults, reinterpreted settings,
// gamma switches turned into input colour spaces), the user-data source rows of the attribute
// pop-ups, and the legacy gamma helpers shared with the light object.
#include "support/HostDocumentFixture.h"
#include "support/LWFileType.h"
#include "support/LogCapture.h"

#include "GraphNodes.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"
#include "UserDataMenu.h"
#include "base/HostEnvironment.h"
#include "base/LWFile.h"
#include "base/ObjectQueries.h"

#include <kx/curve.h>
#include <kx/customdata.h>
#include <kx/elements.h>
#include <kx/gradient.h>
#include <kx/graph.h>
#include <kxhost/customdata.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Fixture for the tests below. Each one starts from a freshly reset core, an existing shader
// catalogue, no capability flags and an attached log, so what one test switches on doesn't reach
// the next.
class GraphMigrationTest : public HostDocumentFixture {
protected:
    // The base fixture comes first, since the host side has to stand before the renderer side is
    // built on it. If the catalogue can't be created, the ASSERT ends SetUp and GoogleTest skips
    // the test body but still runs TearDown.
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        RegisterLWFileType();
        // The core data path points into the plug-in's test directory and is set before the
        // catalogue is created. Keep that order.
        LW_Renderer_SetCoreDataPath(LWString((std::string(LW_TEST_PLUGIN_DIR) + "/core").c_str()));
        ASSERT_TRUE(ShaderCatalogue::Create());
        // Tests that depend on an optional library set their own bits later. Zero here means that
        // none counts as present until then.
        SetCapabilityFlags(0);
        log.Attach();
    }
    // Undoes SetUp from the inside out: flags and catalogue go before the core is reset, and the
    // host document goes last.
    void TearDown() override
    {
        SetCapabilityFlags(0);
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // Searches the console text for the consistency check's message. One call after a loop
    // therefore covers all cases of the loop, but once an assertion has been reported on purpose,
    // a later call can't tell a new one from it.
    static bool AssertionReported() { return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos; }

    // The container as the host read it from a file of that level, after the node's migration.
    static BaseContainer Load(const char* className, Int32 version, std::map<Int32, HostVariant> stored,
                              Int32 level = 1)
    {
        BaseContainer c;
        c.SetInt32(SHADERNODE_VERSION, version);
        c.SetString(SHADERNODE_CLASS, HostString(className));
        // Stored values are set after the version and class, so a case could even replace those
        // two by listing their ids.
        for (const auto& [id, v] : stored)
            c.Set(id, v);
        // State and stream are scratch objects and the node pointer is null: these migrations have
        // to work from the container alone. The result is what Read leaves in c.
        ShaderNodeCommon state;
        ValueStream stream;
        state.Read(nullptr, &c, stream, level);
        return c;
    }

    LogCapture log;
};

// Wraps a path and a colour space as the custom data that a texture parameter holds in a
// container.
HostVariant File(const char* path, const char* colorSpace = "")
{
    LWFile f;
    f.path = HostString(path);
    f.colorspace = HostString(colorSpace);
    return kx::MakeCustomDataVariant(LWFILE_DATATYPE, f);
}

// Gives null when the id holds something other than an LWFile, for example a plain path; the type
// id passed to GetCustomData is what makes the cast valid. The pointer is borrowed from the
// container.
const LWFile* FileAt(const BaseContainer& c, Int32 id)
{
    return static_cast<const LWFile*>(c.GetCustomData(id, LWFILE_DATATYPE));
}

std::string ColorSpace(const BaseContainer& c, Int32 id)
{
    const LWFile* f = FileAt(c, id);
    // The placeholder keeps a missing file parameter apart from a file whose colour space has been
    // cleared.
    return f ? f->colorspace.ToUtf8() : "<no file>";
}

// Builds a curve from x/y pairs in the order given. All knots share one interpolation, and
// whatever else a knot holds stays at its default.
HostVariant Curve(std::vector<std::pair<double, double>> points, Int32 interpolation)
{
    auto curve = std::make_shared<CurveData>();
    for (const auto& [x, y] : points) {
        CurveKnot k;
        k.position = Vector(x, y, 0.0);
        k.interpolation = interpolation;
        curve->InsertKnot(k);
    }
    // The variant shares ownership of the curve, so the curve outlives this function.
    return HostVariant(std::shared_ptr<const CustomDataValue>(curve));
}

// Works like FileAt: null without a gradient, otherwise a pointer into the container. Fetch it
// again after the container has been reassigned.
const Gradient* GradientAt(const BaseContainer& c, Int32 id)
{
    return static_cast<const Gradient*>(c.GetCustomData(id, CUSTOMDATATYPE_GRADIENT));
}

// ---------------------------------------------------------------- user-data sources

struct RowText {
    std::string category, label, name;
    // EXPECT_EQ compares rows with this operator and prints them with the stream operator below
    // when they differ.
    friend bool operator==(const RowText&, const RowText&) = default;
};
std::ostream& operator<<(std::ostream& out, const RowText& r)
{
    return out << "{" << r.category << ", " << r.label << ", " << r.name << "}";
}
// Leaves out the row's availability callback, which has no text to compare. Tests that care about
// it look at the row itself.
RowText Text(const UserDataSource& r)
{
    return {r.category.ToUtf8(), r.label.ToUtf8(), r.attribute.ToUtf8()};
}

TEST_F(GraphMigrationTest, UserDataRowsFollowTheClassAndParameterPosition)
{
    // The count leaves out the row the caller already had. First and last are the outer rows of
    // the appended block and stay empty where no rows are expected.
    struct Case {
        const char* className;
        Int32 position;
        size_t count;
        RowText first, last;
    };
    // MyLWUserDataScalar2 shows that a user-data kind is recognised by a part of the class name,
    // while VolumeScatter shows that Volume is not matched by its beginning. Position matters too:
    // Volume has rows at 0, 7 and 24 but none at 3, and the user-data and vertex lookup classes
    // tried at 1 have none there.
    const Case cases[] = {
        {"LWUserDataColor", 0, 8, {"Objects", "Object Color", "LWObjectColor"},
         {"Particles", "Particle Color", "LWPColor"}},
        {"MyLWUserDataScalar2", 0, 21, {"Objects", "Geometry ID Normalized", "LWGeomIDNorm"},
         {"Particles", "Transparency (XP)", "LWPTransparency"}},
        {"LWUserDataInteger", 0, 8, {"Objects", "Object ID", "LWObjectID"}, {"Particles", "Group ID (XP)", "LWPGroupID"}},
        {"LWUserDataVector", 0, 11, {"Kinetra", "Size", "LWKNSize"}, {"Particles", "UVW (XP)", "LWPUVW"}},
        {"VertexAttributeLookup", 0, 5, {"Curves", "Curve Color (Polygon Curves Only)", "LWCurveColor"},
         {"Curves", "Curve Position (Polygon Curves Only)", "LWCurvePosition"}},
        {"Volume", 0, 15, {"ExplosiaFX", "Color", "color"}, {"TurbulenceFD", "Temperature", "temperature"}},
        {"Volume", 7, 15, {"ExplosiaFX", "Color", "color"}, {"TurbulenceFD", "Temperature", "temperature"}},
        {"Volume", 24, 15, {"ExplosiaFX", "Color", "color"}, {"TurbulenceFD", "Temperature", "temperature"}},
        {"LWUserDataColor", 1, 0, {}, {}},
        {"VertexAttributeLookup", 1, 0, {}, {}},
        {"Volume", 3, 0, {}, {}},
        {"VolumeScatter", 0, 0, {}, {}},
        {"Material", 0, 0, {}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.className) + " at " + std::to_string(k.position));
        // Rows are appended to what the caller has.
        std::vector<UserDataSource> rows = {{HostString("Mine"), HostString("Kept"), HostString("kept"), {}}};
        BuildUserDataSourceTable(rows, k.className, k.position, &doc());
        ASSERT_EQ(rows.size(), k.count + 1);
        EXPECT_EQ(Text(rows[0]), (RowText{"Mine", "Kept", "kept"}));
        // With no appended rows the vector holds just the caller's row, so rows[1] would be out of
        // range.
        if (k.count == 0)
            continue;
        EXPECT_EQ(Text(rows[1]), k.first);
        EXPECT_EQ(Text(rows.back()), k.last);
    }
    // This has to be checked before the null class name below, which is expected to report an
    // assertion and would hide one from the loop.
    EXPECT_FALSE(AssertionReported());
    std::vector<UserDataSource> rows;
    // A null class name adds nothing and counts as a programming error, unlike an unknown class
    // name, which quietly gives no rows.
    BuildUserDataSourceTable(rows, nullptr, 0, &doc());
    EXPECT_TRUE(rows.empty());
    EXPECT_TRUE(AssertionReported());
}

TEST_F(GraphMigrationTest, FluidRowsAreDisabledWithoutTheirLibrary)
{
    // The table is built once and the flags change afterwards. The expectations hold only if the
    // callbacks look at the flags when they are called, not when the row was made. The null
    // document shows that the fixed rows don't need one.
    std::vector<UserDataSource> rows;
    BuildUserDataSourceTable(rows, "Volume", 21, nullptr);
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(Text(rows[4]), (RowText{"ExplosiaFX", "UVW", "uvw"}));
    EXPECT_EQ(Text(rows[7]), (RowText{"FumeFX", "Fuel", "fuel"}));
    EXPECT_EQ(Text(rows[10]), (RowText{"TurbulenceFD", "Burn", "burn"}));
    // One digit per row in table order, so a whole table can be compared at a glance. A row
    // without a callback counts as 0 here, and the first test keeps an empty callback from being
    // called.
    auto enabled = [&] {
        std::string s;
        for (const UserDataSource& r : rows)
            s += r.available && r.available() ? '1' : '0';
        return s;
    };
    // The rows ask for the libraries found at start of activity when the menu is built.
    EXPECT_EQ(enabled(), "000000000000000");
    SetCapabilityFlags(0x8);
    // Rows 0 to 4 are the ExplosiaFX block, which bit 0x8 switches on by itself.
    EXPECT_EQ(enabled(), "111110000000000");
    // The older particle library (2) alone is not enough for ExplosiaFX.
    SetCapabilityFlags(0x2 | 0x4 | 0x10);
    // Without 0x8 the first five rows stay off, while 0x4 and 0x10 between them enable the ten
    // rows of the other two libraries.
    EXPECT_EQ(enabled(), "000001111111111");
}

TEST_F(GraphMigrationTest, ParticleChannelsOfTheKindFollowTheFixedRows)
{
    // Channels are given as type and name. Type 23 is expected among both colours and vectors,
    // types 19 and 22 among scalars, 15 and 400006001 among integers, and 130 nowhere. The types
    // are mixed on purpose, so that a wrong filter shows.
    AddParticleMaster(doc(), {{23, HostString("tint")},
                              {19, HostString("heat")},
                              {15, HostString("count")},
                              {22, HostString("age2")},
                              {400006001, HostString("alive")},
                              {400006005, HostString("dir")},
                              {130, HostString("label")}});
    struct Case {
        const char* className;
        UInt32 capabilities;
        bool withDocument;
        std::vector<std::string> channels;
    };
    // The last two cases take away one condition each: without the 0x1 capability, or without a
    // document to search, the vector table has no channel rows although tint and dir exist.
    const Case cases[] = {
        {"LWUserDataColor", 0x1, true, {"tint"}},
        {"LWUserDataScalar", 0x1, true, {"heat", "age2"}},
        {"LWUserDataInteger", 0x1, true, {"count", "alive"}},
        {"LWUserDataVector", 0x1, true, {"tint", "dir"}},
        {"LWUserDataVector", 0x0, true, {}},
        {"LWUserDataVector", 0x1, false, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.className) + (k.withDocument ? "" : " without document") +
                     (k.capabilities ? "" : " without particles"));
        SetCapabilityFlags(k.capabilities);
        std::vector<UserDataSource> fixed, rows;
        // The table without a document serves as the baseline, so this test needs no row counts of
        // its own. Both tables are built under the same flags, and any surplus has to be the
        // channels.
        BuildUserDataSourceTable(fixed, k.className, 0, nullptr);
        BuildUserDataSourceTable(rows, k.className, 0, k.withDocument ? &doc() : nullptr);
        ASSERT_EQ(rows.size(), fixed.size() + k.channels.size());
        for (size_t i = 0; i < k.channels.size(); ++i) {
            const UserDataSource& r = rows[fixed.size() + i];
            // A channel's name serves as both label and attribute. Channels keep the order in
            // which they were added, for example heat before age2.
            EXPECT_EQ(Text(r), (RowText{"SW Data Channels", k.channels[i], k.channels[i]}));
            // Channel rows carry no callback; being listed already took the capability and the
            // document.
            EXPECT_FALSE(r.available);
        }
    }
    // A missing document is answered with null and needs no check by the caller.
    EXPECT_EQ(GetParticleMaster(nullptr), nullptr);
}

TEST_F(GraphMigrationTest, VolumeRowsListTheDocumentsVolumeChannels)
{
    // The builders are added B first but are expected as A, then B, right after the 15 fixed fluid
    // rows, hence the indices 15 and 16.
    doc().AddObject(Ovolumebuilder, "Builder B");
    doc().AddObject(Ovolumebuilder, "Builder A");
    std::vector<UserDataSource> rows;
    BuildUserDataSourceTable(rows, "Volume", 22, &doc());
    ASSERT_EQ(rows.size(), 17u);
    EXPECT_EQ(Text(rows[15]), (RowText{"Volume Builders", "Builder A", "Builder A"}));
    EXPECT_EQ(Text(rows[16]), (RowText{"Volume Builders", "Builder B", "Builder B"}));
    EXPECT_FALSE(rows[15].available);
    // The user-data kinds never list volumes.
    rows.clear();
    BuildUserDataSourceTable(rows, "LWUserDataColor", 0, &doc());
    EXPECT_EQ(rows.size(), 8u);
}

// ---------------------------------------------------------------- legacy gamma helpers

TEST_F(GraphMigrationTest, GammaSwitchesBecomeTheFilesInputColorSpace)
{
    // The helpers are handed the ids of the parameters, so these numbers only need to differ from
    // one another; no shader class is involved.
    constexpr Int32 kFile = 10000, kOverride = 10001, kSRGB = 10002, kGamma = 10003;
    // The switches are weighed in order. Without the override nothing else counts. With it, sRGB
    // wins over the gamma, then a gamma other than 1 reads linear, and only at gamma 1 does
    // forceLinear choose between linear and raw. The gamma ends at 1.0 except where a gamma other
    // than 1 still has to be applied to the linear file.
    struct Case {
        const char* what;
        bool overrideOn, useSRGB;
        std::optional<double> gamma;
        bool forceLinear;
        const char* space;
        double gammaAfter;
    };
    const Case cases[] = {
        {"sRGB", true, true, 2.2, false, "LW_INPUT_COLORSPACE_SRGB", 1.0},
        {"a gamma other than 1 reads linear and stays", true, false, 2.2, false, "LW_INPUT_COLORSPACE_SRGB_LINEAR", 2.2},
        {"gamma 1 forced linear", true, false, 1.0, true, "LW_INPUT_COLORSPACE_SRGB_LINEAR", 1.0},
        {"gamma 1 is raw", true, false, 1.0, false, "LW_INPUT_COLORSPACE_RAW", 1.0},
        {"no stored gamma counts as 1", true, false, std::nullopt, false, "LW_INPUT_COLORSPACE_RAW", 1.0},
        {"no override is automatic", false, false, 2.2, true, "", 1.0},
        {"no override ignores the sRGB switch", false, true, 2.2, false, "", 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Runs each case through both entry points: one is given the switches as arguments, the
        // other reads them from the container. They must agree.
        for (bool fromContainer : {false, true}) {
            BaseContainer c;
            // The file starts with a colour space that no case expects, so a helper that doesn't
            // touch it fails in every case.
            c.Set(kFile, File("tex.png", "stored"));
            if (k.gamma)
                c.SetFloat(kGamma, *k.gamma);
            if (fromContainer) {
                c.SetBool(kOverride, k.overrideOn);
                c.SetBool(kSRGB, k.useSRGB);
                ConvertLegacyGammaParams(c, kOverride, kSRGB, kGamma, k.forceLinear, kFile);
            } else {
                ConvertGammaToInputColorSpace(c, k.overrideOn, k.useSRGB, kGamma, k.forceLinear, kFile);
            }
            EXPECT_EQ(ColorSpace(c, kFile), k.space);
            EXPECT_EQ(FileAt(c, kFile)->path.ToUtf8(), "tex.png");
            // The fallback of -1.0 shows that the gamma is really written, even in the case that
            // stored none.
            EXPECT_EQ(c.GetFloat(kGamma, -1.0), k.gammaAfter);
        }
    }
    // Without an sRGB switch (-1) only the override counts.
    BaseContainer c;
    c.Set(kFile, File("tex.png"));
    c.SetBool(kOverride, true);
    // A true value planted under id -1 would turn the result into sRGB if the helper took -1 for a
    // real id. Raw is expected instead, because no gamma is stored and that counts as 1.
    c.SetBool(-1, true);
    ConvertLegacyGammaParams(c, kOverride, -1, kGamma, false, kFile);
    EXPECT_EQ(ColorSpace(c, kFile), "LW_INPUT_COLORSPACE_RAW");
    EXPECT_FALSE(AssertionReported());
}

// With the override off the helper would normally reset the gamma to 1. Here the parameter holds a
// string instead of a file, so there is nowhere to put a colour space and the gamma has to
// survive.
TEST_F(GraphMigrationTest, GammaWithoutAFileParameterIsLeftAlone)
{
    BaseContainer c;
    c.SetFloat(10003, 2.2);
    c.SetString(10000, HostString("not a file"));
    ConvertGammaToInputColorSpace(c, false, false, 10003, false, 10000);
    EXPECT_EQ(c.GetFloat(10003), 2.2);
    EXPECT_EQ(c.GetString(10000).ToUtf8(), "not a file");
    // Still two entries: no file parameter was created and nothing was dropped.
    EXPECT_EQ(c.Size(), 2u);
    // What a document holds there is the file's matter: a warning, no consistency check.
    EXPECT_FALSE(AssertionReported());
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Stored texture parameter 10000 holds no file: its legacy gamma 2.2 is kept"), 1u);
}

TEST_F(GraphMigrationTest, ScalarMovesToItsNewIdWithItsSwitch)
{
    // The flag tells whether the scalar differs from 1. For example 2.2 and 0.0 turn it on, while
    // 1.0 or nothing stored leaves it off and writes 1.0 under the new id.
    struct Case {
        std::optional<double> stored;
        bool flag;
    };
    for (const Case& k : {Case{std::nullopt, false}, Case{1.0, false}, Case{2.2, true}, Case{0.0, true}}) {
        SCOPED_TRACE(k.stored ? std::to_string(*k.stored) : "none");
        BaseContainer c;
        if (k.stored)
            c.SetFloat(1, *k.stored);
        // The flag starts out as the opposite of what is expected, so a helper that leaves it
        // alone can't pass.
        c.SetBool(3, !k.flag);
        c.SetBool(4, true);
        UpgradeScalarToFlag(c, 1, 2, 3, 4);
        EXPECT_EQ(c.GetFloat(2, -1.0), k.stored.value_or(1.0));
        EXPECT_EQ(c.GetBool(3, !k.flag), k.flag);
        // The fallback is true, so the old switch has to be stored as false; removing it would not
        // do.
        EXPECT_FALSE(c.GetBool(4, true));
    }
    BaseContainer c;
    // An id of -1 means that there is no further switch to clear. From an empty container this
    // leaves exactly the new scalar and its flag.
    UpgradeScalarToFlag(c, 1, 2, 3, -1);
    EXPECT_FALSE(c.Has(-1));
    EXPECT_EQ(c.Size(), 2u);
}

// ---------------------------------------------------------------- container migration

TEST_F(GraphMigrationTest, OlderContainersReachTheCurrentVersion)
{
    using Check = std::function<void(const BaseContainer&)>;
    // Each case has its own check, because the steps change different kinds of values. What holds
    // for every case is checked in the loop at the end.
    struct Case {
        const char* what;
        const char* className;
        Int32 version;
        std::map<Int32, HostVariant> stored;
        Check check;
    };
    // Parameter ids belong to their class, which is why 10002 can stand for a mode in two
    // different shaders.
    constexpr Int32 kSkinMode = 10000, kSSSMode = 10002, kMSMode = 10025, kUpdatedMode = 10002;
    // Version 1 stored an enum as the index of its entry, later versions store the value. In Skin,
    // index 2 is the entry of value -1, which is encoded as 65536. In SubSurfaceScatter, index 0
    // becomes value 2, whereas nothing stored gives value 0, so a missing mode must not be
    // mistaken for index 0. Many steps have a second case one version later, which shows where
    // they stop.
    const Case cases[] = {
        {"Material gets its old multiple-scattering default", "Material", 1, {},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kMSMode, -7), 0); }},
        {"Skin gets its old mode, encoded", "Skin", 1, {},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSkinMode), 65536); }},
        {"an index of the entry -1 is encoded", "Skin", 1, {{kSkinMode, HostVariant(Int32(2))}},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSkinMode), 65536); }},
        {"an index of an entry of the same value stays", "Skin", 1, {{kSkinMode, HostVariant(Int32(1))}},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSkinMode), 1); }},
        {"a number past the entries stays", "Skin", 1, {{kSkinMode, HostVariant(Int32(5))}},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSkinMode), 5); }},
        {"a version-2 enum is a value already", "Skin", 2, {{kSkinMode, HostVariant(Int32(2))}},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSkinMode), 2); }},
        {"SubSurfaceScatter's old default is the entry of value 0", "SubSurfaceScatter", 1, {},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSSSMode, -7), 0); }},
        {"a SubSurfaceScatter index becomes its value", "SubSurfaceScatter", 1, {{kSSSMode, HostVariant(Int32(0))}},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(kSSSMode), 2); }},
        {"ColorCorrection leaves the updated mode", "ColorCorrection", 2, {{kUpdatedMode, HostVariant(true)}},
         [](const BaseContainer& c) { EXPECT_FALSE(c.GetBool(kUpdatedMode, true)); }},
        {"a version-3 ColorCorrection keeps it", "ColorCorrection", 3, {{kUpdatedMode, HostVariant(true)}},
         [](const BaseContainer& c) { EXPECT_TRUE(c.GetBool(kUpdatedMode)); }},
        {"PhysicalSky gets its switch", "PhysicalSky", 4, {},
         [](const BaseContainer& c) { EXPECT_EQ(c.GetInt32(10040), 1); }},
        {"a version-5 PhysicalSky does not", "PhysicalSky", 5, {},
         [](const BaseContainer& c) { EXPECT_FALSE(c.Has(10040)); }},
        {"Hair asks for shave compatibility", "Hair", 4, {{SHADERNODE_COMPATIBILITY, HostVariant(BaseContainer())}},
         [](const BaseContainer& c) {
             // The ASSERT leaves just this lambda, which is enough to protect the dereference
             // below it.
             ASSERT_TRUE(c.GetContainer(SHADERNODE_COMPATIBILITY));
             EXPECT_TRUE(c.GetContainer(SHADERNODE_COMPATIBILITY)->GetBool(SHADERNODE_COMPAT_HAIR_SHAVE));
         }},
        {"a version-5 Hair does not", "Hair", 5, {},
         [](const BaseContainer& c) {
             ASSERT_TRUE(c.GetContainer(SHADERNODE_COMPATIBILITY));
             // The container itself is added at every version; only the shave entry depends on the
             // older one.
             EXPECT_EQ(c.GetContainer(SHADERNODE_COMPATIBILITY)->Size(), 0u);
         }},
        {"Light_Dome: the overridden second gamma reads linear, the first is automatic", "Light_Dome", 5,
         {{10001, File("sky.hdr", "X")}, {10003, HostVariant(1.0)}, {10015, File("plate.png")},
          {10016, HostVariant(2.2)}, {10018, HostVariant(true)}},
         [](const BaseContainer& c) {
             // The first gamma is 1.0, so moving it to 10005 leaves its override 10004 off and the
             // file becomes automatic, which also drops the stored X.
             EXPECT_FALSE(c.GetBool(10004, true));
             EXPECT_EQ(ColorSpace(c, 10001), "");
             EXPECT_EQ(c.GetFloat(10005), 1.0);
             // The second gamma is 2.2: it moves from 10016 to 10019 and turns the override 10017
             // on. The sRGB switch 10018 is cleared in the same step, otherwise the file would
             // come out as sRGB instead of linear.
             EXPECT_TRUE(c.GetBool(10017));
             EXPECT_FALSE(c.GetBool(10018, true));
             EXPECT_EQ(ColorSpace(c, 10015), "LW_INPUT_COLORSPACE_SRGB_LINEAR");
             EXPECT_EQ(c.GetFloat(10019), 2.2);
         }},
        {"Environment moves a gamma only while its override is off", "Environment", 5,
         {{10001, File("a.hdr")}, {10002, HostVariant(2.2)},
          {10022, File("b.hdr")}, {10023, HostVariant(2.2)}, {10024, HostVariant(true)}, {10025, HostVariant(true)},
          {10033, File("c.hdr")}, {10043, File("d.hdr")}, {10053, File("e.hdr")}},
         [](const BaseContainer& c) {
             // No override is stored for the first texture, so its 2.2 moves to 10005 and switches
             // the override on, which makes the file linear.
             EXPECT_EQ(ColorSpace(c, 10001), "LW_INPUT_COLORSPACE_SRGB_LINEAR");
             EXPECT_EQ(c.GetFloat(10005), 2.2);
             // Here the override 10024 is on already, so the old 2.2 under 10023 isn't moved. The
             // sRGB switch then decides, and the gamma under 10026 ends at 1.0.
             EXPECT_EQ(ColorSpace(c, 10022), "LW_INPUT_COLORSPACE_SRGB");
             EXPECT_EQ(c.GetFloat(10026), 1.0);
             for (Int32 file : {10033, 10043, 10053})
                 EXPECT_EQ(ColorSpace(c, file), "");
         }},
        {"TextureSampler gamma 1 is raw", "TextureSampler", 6,
         {{10000, File("t.png")}, {10003, HostVariant(true)}, {10005, HostVariant(1.0)}},
         [](const BaseContainer& c) { EXPECT_EQ(ColorSpace(c, 10000), "LW_INPUT_COLORSPACE_RAW"); }},
        {"TextureSampler gamma 2.2 is linear", "TextureSampler", 6,
         {{10000, File("t.png")}, {10003, HostVariant(true)}, {10005, HostVariant(2.2)}},
         [](const BaseContainer& c) { EXPECT_EQ(ColorSpace(c, 10000), "LW_INPUT_COLORSPACE_SRGB_LINEAR"); }},
        {"TextureSampler sRGB", "TextureSampler", 6,
         {{10000, File("t.png")}, {10003, HostVariant(true)}, {10004, HostVariant(true)}},
         [](const BaseContainer& c) { EXPECT_EQ(ColorSpace(c, 10000), "LW_INPUT_COLORSPACE_SRGB"); }},
        {"a current TextureSampler keeps its colour space", "TextureSampler", 7,
         {{10000, File("t.png", "mine")}, {10003, HostVariant(true)}},
         [](const BaseContainer& c) { EXPECT_EQ(ColorSpace(c, 10000), "mine"); }},
        {"CameraMap copies its gamma and is always linear", "CameraMap", 6,
         {{10000, File("cam.png")}, {10001, HostVariant(1.0)}},
         [](const BaseContainer& c) {
             EXPECT_EQ(c.GetFloat(10029), 1.0);
             // A gamma of 1 would be raw for a TextureSampler; CameraMap takes the forced linear
             // path of the gamma helper.
             EXPECT_EQ(ColorSpace(c, 10000), "LW_INPUT_COLORSPACE_SRGB_LINEAR");
         }},
        {"Sprite without override clears a stored colour space", "Sprite", 6, {{10001, File("s.png", "stored")}},
         [](const BaseContainer& c) { EXPECT_EQ(ColorSpace(c, 10001), ""); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const BaseContainer c = Load(k.className, k.version, k.stored);
        EXPECT_EQ(c.GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);
        EXPECT_NE(c.GetContainer(SHADERNODE_COMPATIBILITY), nullptr);
        k.check(c);
    }
    EXPECT_FALSE(AssertionReported());
    EXPECT_EQ(log.Count(LW_LOG_ERROR, ""), 0u);
}

TEST_F(GraphMigrationTest, AmbientOcclusionOutputModeMovesDownByOne)
{
    constexpr Int32 kMode = 10007; // three entries of values 0, 1, 2; default 0
    struct Case {
        // Each stored value moves down by one and must then name an entry: 3 becomes 2, the last
        // one, while 4 becomes 3 and falls back to the default 0. A stored 0 would become -1 and
        // ends at 0 as well.
        Int32 stored, expected;
    };
    // Past the last entry, even by one, names no mode: the default.
    for (const Case& k : {Case{0, 0}, Case{1, 0}, Case{2, 1}, Case{3, 2}, Case{4, 0}, Case{9, 0}, Case{-1, 0}}) {
        SCOPED_TRACE(k.stored);
        const BaseContainer c = Load("AmbientOcclusion", 1, {{kMode, HostVariant(k.stored)}});
        // The fallback -7 is no mode, so a missing entry can't pass for a stored 0.
        EXPECT_EQ(c.GetInt32(kMode, -7), k.expected);
    }
    // Nothing stored: the class default, nothing moved.
    EXPECT_EQ(Load("AmbientOcclusion", 1, {}).GetInt32(kMode, -7), 0);
    // From version 2 on the value is left alone. Moving it again would turn 2 into 1 each time the
    // document is loaded.
    EXPECT_EQ(Load("AmbientOcclusion", 2, {{kMode, HostVariant(Int32(2))}}).GetInt32(kMode), 2);
}

TEST_F(GraphMigrationTest, VolumeAbsorptionCurveBecomesARamp)
{
    constexpr Int32 kCurve = 10006, kTint = 10005, kRamp = 10008;
    // Position and value come from arithmetic and are compared with a small tolerance; the rest
    // must match exactly. Comparing the colour with its own x component checks that the knot is
    // grey.
    auto expectKnot = [](const Gradient& g, Int32 i, double position, double v) {
        SCOPED_TRACE(i);
        const GradientKnot& k = g.GetKnot(i);
        EXPECT_DOUBLE_EQ(k.position, position);
        EXPECT_DOUBLE_EQ(k.color.x, v);
        EXPECT_EQ(k.color, Vector(k.color.x, k.color.x, k.color.x));
        EXPECT_EQ(k.brightness, 1.0);
        EXPECT_EQ(k.bias, 0.5);
        EXPECT_EQ(k.interpolation, GRADIENT_INTERPOLATION_LINEARKNOT);
    };

    // A straight line: its two ends.
    BaseContainer c = Load("Volume", 3, {{kCurve, Curve({{0.2, 0.3}, {0.8, 0.9}}, CURVEINTERPOLATION_LINEAR)},
                                         {kTint, HostVariant(Vector(0.5, 0.2, 0.1))}});
    const Gradient* g = GradientAt(c, kRamp);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->GetKnotCount(), 2);
    // The two ends move from 0.2 and 0.8 to 0 and 1 and keep their values 0.3 and 0.9. Two linear
    // knots are taken over directly: sampling this line would have given many knots, as it does
    // for three knots below.
    expectKnot(*g, 0, 0.0, 0.3);
    expectKnot(*g, 1, 1.0, 0.9);
    // The tint is reset to white along with the conversion, whatever was stored.
    EXPECT_EQ(c.Find(kTint)->GetVector(), Vector(1.0, 1.0, 1.0));
    EXPECT_EQ(c.GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);

    // A step: a knot where the samples change.
    c = Load("Volume", 3, {{kCurve, Curve({{0.0, 0.25}, {0.5, 1.0}}, CURVEINTERPOLATION_STEP)}});
    // The old pointer led into the container that has just been replaced, so the ramp is looked up
    // anew.
    g = GradientAt(c, kRamp);
    ASSERT_NE(g, nullptr);
    ASSERT_EQ(g->GetKnotCount(), 2);
    expectKnot(*g, 0, 0.0, 0.25);
    // The curve is sampled at 64 positions, i / 63. Sample 31 lies at about 0.492, still before
    // the step at 0.5, and sample 32 at about 0.508 is the first with the new value, so that is
    // where the knot goes.
    expectKnot(*g, 1, 32.0 / 63.0, 1.0);

    // A line of three knots changes at every sample.
    c = Load("Volume", 3, {{kCurve, Curve({{0.0, 0.0}, {0.5, 0.5}, {1.0, 1.0}}, CURVEINTERPOLATION_LINEAR)}});
    g = GradientAt(c, kRamp);
    ASSERT_NE(g, nullptr);
    // No two neighbouring samples are equal, so every one of the 64 becomes a knot. Steps of 21
    // then look at samples 0, 21, 42 and 63, which includes both ends.
    ASSERT_EQ(g->GetKnotCount(), 64);
    for (Int32 i = 0; i < 64; i += 21)
        expectKnot(*g, i, i / 63.0, i / 63.0);

    // A flat curve is one knot; a version-4 volume keeps its curve and tint.
    c = Load("Volume", 3, {{kCurve, Curve({{0.0, 0.4}, {1.0, 0.4}}, CURVEINTERPOLATION_SPLINE)}});
    ASSERT_NE(GradientAt(c, kRamp), nullptr);
    // After the first sample the value doesn't change again, so no second knot is added.
    EXPECT_EQ(GradientAt(c, kRamp)->GetKnotCount(), 1);
    // Where no ramp was made from a curve, the node has the class's default ramp.
    const BaseContainer fresh = Load("Volume", SHADERNODE_CURRENT_VERSION, {});
    ASSERT_NE(GradientAt(fresh, kRamp), nullptr);
    const auto expectDefaultRamp = [&](const BaseContainer& got) {
        const Gradient* ramp = GradientAt(got, kRamp);
        ASSERT_NE(ramp, nullptr);
        const Gradient& want = *GradientAt(fresh, kRamp);
        // The count is asserted before the loop, because the knots are then read from both ramps
        // by the same index.
        ASSERT_EQ(ramp->GetKnotCount(), want.GetKnotCount());
        for (Int32 i = 0; i < want.GetKnotCount(); ++i) {
            EXPECT_EQ(ramp->GetKnot(i).position, want.GetKnot(i).position);
            EXPECT_EQ(ramp->GetKnot(i).color, want.GetKnot(i).color);
        }
    };
    c = Load("Volume", 4, {{kCurve, Curve({{0.0, 0.4}, {1.0, 0.9}}, CURVEINTERPOLATION_LINEAR)},
                           {kTint, HostVariant(Vector(0.5, 0.2, 0.1))}});
    expectDefaultRamp(c);
    // The same tint that version 3 resets to white passes through unchanged here.
    EXPECT_EQ(c.Find(kTint)->GetVector(), Vector(0.5, 0.2, 0.1));
    // Without a curve only the tint changes.
    c = Load("Volume", 3, {});
    expectDefaultRamp(c);
    EXPECT_EQ(c.Find(kTint)->GetVector(), Vector(1.0, 1.0, 1.0));
}

TEST_F(GraphMigrationTest, CurrentOrUnknownContainersOnlyGainTheCompatibilityContainer)
{
    struct Case {
        const char* what;
        const char* className;
        Int32 version;
        bool logged;
    };
    const Case cases[] = {
        {"current", "TextureSampler", 7, false},
        {"newer", "TextureSampler", 9, false},
        {"unknown class", "NoSuchShader", 1, true},
        {"no class", "", 1, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        BaseContainer before;
        // The stored values are ones an older TextureSampler would have migrated: with the
        // override 10003 on and a gamma of 2.2, version 6 would replace the colour space mine with
        // linear.
        before.SetInt32(SHADERNODE_VERSION, k.version);
        before.SetString(SHADERNODE_CLASS, HostString(k.className));
        before.Set(10000, File("t.png", "mine"));
        before.SetBool(10003, true);
        before.SetFloat(10005, 2.2);
        before.SetInt32(10007, 2);
        BaseContainer c = before;
        ShaderNodeCommon state;
        ValueStream stream;
        state.Read(nullptr, &c, stream, 1);
        ASSERT_NE(c.GetContainer(SHADERNODE_COMPATIBILITY), nullptr);
        EXPECT_EQ(c.GetContainer(SHADERNODE_COMPATIBILITY)->Size(), 0u);
        // The empty compatibility container is the one addition expected in every case, so it is
        // taken out before the comparison.
        c.Remove(SHADERNODE_COMPATIBILITY);
        // The empty class name is skipped by looking at its first character, and the unknown class
        // has no parameters to walk through.
        if (!k.logged && *k.className) {
            // A known class's parameters the file lacks come with their defaults; stored values stay.
            const LWShaderGUIInfo* cls = ShaderInfo::GetGUIInfo(k.className);
            ASSERT_NE(cls, nullptr);
            for (int i = 0; i < cls->GetParamCount(); ++i) {
                const Int32 id = ShaderInfo::GetParamDescId(cls, cls->GetParam(i));
                // Presence is asked only of supported parameters; others may be missing from the
                // container.
                if (ShaderInfo::IsParamSupported(cls->GetParam(i))) {
                    EXPECT_NE(c.Find(id), nullptr) << cls->GetParam(i)->GetName();
                }
                // Takes the filled-in defaults out again, so that the container can be compared
                // with the one from before the read.
                if (const HostVariant* stored = before.Find(id))
                    c.Set(id, *stored);
                else
                    c.Remove(id);
            }
        }
        EXPECT_TRUE(c == before);
        // The log runs on through all cases. Because the message carries the class name, the error
        // for NoSuchShader isn't counted for the case without a class that follows.
        EXPECT_EQ(log.Has(std::string("Could not find shader metadata for class '") + k.className + "'", LW_LOG_ERROR),
                  k.logged);
    }
    // A container that has one keeps it.
    BaseContainer compatibility;
    // An existing compatibility container must not be replaced by an empty one, or a node would
    // lose the choices it was saved with.
    compatibility.SetBool(SHADERNODE_COMPAT_HAIR_SHAVE, true);
    const BaseContainer c = Load("TextureSampler", 7, {{SHADERNODE_COMPATIBILITY, HostVariant(compatibility)}});
    EXPECT_TRUE(c.GetContainer(SHADERNODE_COMPATIBILITY)->GetBool(SHADERNODE_COMPAT_HAIR_SHAVE));
    EXPECT_FALSE(AssertionReported());
}

// A node stored before its class gained a parameter reads it with the class default, not zero.
TEST_F(GraphMigrationTest, ParametersTheClassGainedTakeTheirDefaults)
{
    const LWShaderGUIInfo* cls = ShaderInfo::GetGUIInfo("Material");
    ASSERT_NE(cls, nullptr);
    // The ids are looked up by parameter name, so the test doesn't depend on their numbers.
    Int32 overall = -1, diffuse = -1;
    ASSERT_NE(ShaderInfo::FindParamByName(cls, "overall_color", nullptr, &overall), nullptr);
    ASSERT_NE(ShaderInfo::FindParamByName(cls, "diffuse_weight", nullptr, &diffuse), nullptr);
    // Version 7 is past the migration steps tested above, so filling in defaults can't depend on
    // one of them. The stored weight of 0.25 shows that a default doesn't replace a stored value.
    const BaseContainer c = Load("Material", 7, {{diffuse, HostVariant(0.25)}});
    EXPECT_EQ(c.GetFloat(diffuse), 0.25);
    // Asks for the entry itself, since a getter with a fallback could hide that it was never
    // stored.
    ASSERT_NE(c.Find(overall), nullptr);
    const Vector tint = c.Find(overall)->GetVector();
    EXPECT_EQ(tint.x, 1.0);
    EXPECT_EQ(tint.y, 1.0);
    EXPECT_EQ(tint.z, 1.0);
}

TEST_F(GraphMigrationTest, FilesOfTheFirstLevelBecomeFileParameters)
{
    // Level 0 stored texture paths as plain paths, at every container version.
    for (Int32 version : {1, 7}) {
        SCOPED_TRACE(version);
        // The final 0 is the file level, which is separate from the container version: even a
        // container of version 7 has its path converted when the level is 0.
        const BaseContainer c = Load("Sprite", version, {{10001, HostVariant(HostPath("s.png"))}}, 0);
        ASSERT_NE(FileAt(c, 10001), nullptr);
        EXPECT_EQ(FileAt(c, 10001)->path.ToUtf8(), "s.png");
    }
    // At level 1 the path is no longer converted, so the parameter holds no LWFile and FileAt
    // gives null.
    const BaseContainer later = Load("Sprite", 7, {{10001, HostVariant(HostPath("s.png"))}}, 1);
    EXPECT_EQ(FileAt(later, 10001), nullptr);
}

} // namespace
