/*
 * Checks what RegisterDataTypes leaves in the simulated host, then the behaviour of the value
 * classes behind the registered types. The registration tests compare ids, GUI entries and
 * descriptions with tables written out here, so a changed id, name or order has to be changed here
 * too. The value tests call the class objects directly to allocate, compare, convert, stream and
 * address sub-parameters. Host registrations are shared state, which is why the refusal test
 * resets the host before each case.
 */
#include "support/PluginFixture.h"

#include "AOVEditor.h"
#include "AOVRecord.h"
#include "DataTypes.h"
#include "LWAOVRef.h"
#include "LWColorAlpha.h"

#include <kx/description.h>
#include <kxhost/customdata.h>
#include <kxhost/customgui.h>

#include <set>
#include <vector>

namespace {

// Every registration of RegisterDataTypes in step order (descriptions are not plug-ins).
const std::vector<Int32> kRegisteredInOrder = {
    1036765, 1040208,                   // base data types
    1036234, 1040248,                   // LWVector2, LWSlider
    1036232, 1036773,                   // LWColorAlpha type and GUI
    1036235, 1036749,                   // LWAOV type and GUI
    1040180, 1040181,                   // LWAOVRef type and GUI
    1040184, 1036766, 1040227, 1040209, // light groups, file, file bundle, curve
    1040231, 1040238, 1040249, 1040253, // table, string option, colour space, text editor
};

// Reads the ids in the order the host recorded them, so comparing with kRegisteredInOrder checks
// sequence as well as content.
std::vector<Int32> RegisteredIds()
{
    std::vector<Int32> ids;
    for (const auto& r : kxhost::Runtime().Registered())
        ids.push_back(r.id);
    return ids;
}

// Starts the plug-in before each test but leaves RegisterDataTypes to the test, so that a test can
// look at the state before registration or make a step fail.
class DataTypesTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
    }
};

// The cast is unchecked: the value must come from LWColorAlphaClass.
LWColorAlpha Color(const CustomDataValue* v)
{
    return *static_cast<const LWColorAlpha*>(v);
}

void ExpectColor(const LWColorAlpha& c, double r, double g, double b, double a)
{
    EXPECT_DOUBLE_EQ(c.red, r);
    EXPECT_DOUBLE_EQ(c.green, g);
    EXPECT_DOUBLE_EQ(c.blue, b);
    EXPECT_DOUBLE_EQ(c.alpha, a);
}

} // namespace

// The 18 recorded ids are the 13 GUIs and the 5 data types. Descriptions are looked up by name
// instead, and 1040188 has a description with neither a type nor a GUI of its own.
TEST_F(DataTypesTest, RegistersThirteenGuisFiveTypesAndFiveDescriptionsInOrder)
{
    ASSERT_TRUE(RegisterDataTypes());
    EXPECT_EQ(RegisteredIds(), kRegisteredInOrder);
    EXPECT_EQ(kxhost::CustomGuiCount(), 13u);
    for (Int32 id : {1036765, 1036232, 1036235, 1040180, 1040188})
        EXPECT_FALSE(kxhost::DataTypeDescriptionName(id).empty()) << id;
    EXPECT_EQ(kxhost::DataTypeDescriptionName(1040188), "Dlwposteffects");
    EXPECT_EQ(kxhost::DataTypeDescriptionName(1040180), "Dlwaovref");

    const struct {
        Int32 id;
        const char* name;
        Int32 info;
        Int32 level;
        const char* symbol;
    } types[] = {{1036765, "LWFile", 133, 5, "LWFILE"},
                 {1040208, "LWPFXCurve", 132, 1, "LWPFXCURVE"},
                 {1036232, "LWColorAlpha", 133, 1, "LWCOLORALPHA"},
                 {1036235, "LWAOV", 205, 9, "LWAOV"},
                 {1040180, "LWAOVRef", 197, 1, "LWAOVREF"}};
    for (const auto& t : types) {
        const kxhost::DataTypeEntry* e = kxhost::FindDataType(t.id);
        ASSERT_NE(e, nullptr) << t.id;
        EXPECT_EQ(e->name, t.name);
        EXPECT_EQ(e->info, t.info) << t.id;
        EXPECT_EQ(e->diskLevel, t.level) << t.id;
        EXPECT_STREQ(e->typeClass->GetResourceSymbol(), t.symbol);
        // Each type's default GUI is the one registered for it.
        BaseContainer settings;
        // Follows the link from type to editor: the default properties name a GUI id, that GUI
        // must be registered, and its first data type must be the type we started from. LWAOVRef,
        // for example, leads to GUI 1040181, whose list is {1040180, 130}, so the order inside
        // that list matters.
        e->typeClass->GetDefaultProperties(settings);
        EXPECT_EQ(settings.GetInt32(CUSTOMGUI_SETTINGS_SHOW), 1) << t.id;
        const kxhost::CustomGuiEntry* gui = kxhost::FindCustomGui(settings.GetInt32(CUSTOMGUI_SETTINGS_GUI));
        ASSERT_NE(gui, nullptr) << t.id;
        EXPECT_EQ(gui->dataTypes.front(), t.id);
    }

    using Keywords = std::vector<kxhost::CustomGuiKeyword>;
    // hasKeywords is kept apart from the list because a GUI may supply a keyword table with no
    // entries, as LWFileBundleGui and LWTextEditor do. The LWTable row also shows that the
    // resource symbol need not match the name.
    const struct {
        Int32 id;
        const char* name;
        const char* symbol;
        Int32 flags;
        std::vector<Int32> dataTypes;
        bool hasKeywords;
        Keywords keywords;
    } guis[] = {
        {1036234, "LWVector2", "LWVECTOR2", 0, {23}, false, {}},
        {1040248, "LWSlider", "LWSLIDER", 0, {19}, false, {}},
        {1036773, "LWColorAlpha", "LWCOLORALPHA", 1, {1036232}, false, {}},
        {1036749, "LWAOV", "LWAOV", 0, {1036235}, false, {}},
        {1040181, "LWAOVRef", "LWAOVREF", 0, {1040180, 130}, false, {}},
        {1040184, "LWLightGroupRef", "LWLIGHTGROUPREF", 0, {130}, false, {}},
        {1036766, "LWFile", "LWFILE", 1, {1036765}, true,
         Keywords{{2, 0x6c776674, "TYPE"}, {2, 0x6c77666c, "LAYERS"}, {2, 0x6c776663, "COLORSPACE"}}},
        {1040227, "LWFileBundleGui", "LWFILEBUNDLEGUI", 3, {1040227}, true, {}},
        {1040209, "LWPFXCurve", "LWPFXCURVE", 0, {1040208}, true, Keywords{{5, 0x6c776363, "COLOR"}}},
        {1040231, "LWTable", "LWPROXYOBJECTS", 0, {130}, false, {}},
        {1040238, "LWStringOption", "LWSTRINGOPTION", 0, {130}, true,
         Keywords{{4, 0x6c776973, "IDS"}, {4, 0x6c776473, "DESCRIPTIONS"}}},
        {1040249, "LWColorSpace", "LWCOLORSPACE", 0, {130}, true, Keywords{{2, 0x6c776374, "TYPE"}}},
        {1040253, "LWTextEditor", "LWTEXTEDITOR", 0, {130}, true, {}},
    };
    for (const auto& g : guis) {
        SCOPED_TRACE(g.name);
        const kxhost::CustomGuiEntry* e = kxhost::FindCustomGui(g.id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->name, g.name);
        EXPECT_EQ(e->symbol, g.symbol);
        EXPECT_EQ(e->flags, g.flags);
        EXPECT_EQ(e->dataTypes, g.dataTypes);
        EXPECT_EQ(e->hasKeywords, g.hasKeywords);
        EXPECT_EQ(e->keywords, g.keywords);
        EXPECT_EQ(e->libraryVersion, 1000);
        EXPECT_EQ(e->librarySize, 264);
        // Every GUI is made; the attribute manager's AOV editor is not the embedded one.
        HostCustomGui* gui = e->registration->CreateGui(BaseContainer(), nullptr);
        EXPECT_NE(gui, nullptr) << g.id;
        if (g.id == LWAOV_GUI) {
            // Other GUIs are checked just for being created; this one has two uses, so its
            // concrete class is needed to ask which one was made.
            auto* editor = dynamic_cast<AOVEditorGui*>(gui);
            ASSERT_NE(editor, nullptr);
            EXPECT_FALSE(editor->IsEmbedded());
        }
        // The GUI goes back to the registration that created it, which ends its life; editor must
        // not be used after this.
        e->registration->FreeGui(0, gui);
    }
}

// Looks the relation up from the other side, from data type to GUIs. Type 130 is shared by six
// GUIs and they come back in registration order, while LWAOVRef and LWColorAlpha have one each.
TEST_F(DataTypesTest, TextParametersAreEditedByTheTextGuis)
{
    ASSERT_TRUE(RegisterDataTypes());
    auto ids = [](Int32 type) {
        std::vector<Int32> out;
        for (const kxhost::CustomGuiEntry* e : kxhost::FindCustomGuisForDataType(type))
            out.push_back(e->id);
        return out;
    };
    EXPECT_EQ(ids(130), (std::vector<Int32>{1040181, 1040184, 1040231, 1040238, 1040249, 1040253}));
    EXPECT_EQ(ids(LWAOVREF_DATATYPE), std::vector<Int32>{1040181});
    EXPECT_EQ(ids(LWCOLORALPHA_DATATYPE), std::vector<Int32>{1036773});
    EXPECT_TRUE(ids(1040188).empty());
}

// Registration ends at the first step the host refuses: the function returns false, earlier
// registrations stay in place and later steps are not tried.
TEST_F(DataTypesTest, ARefusedStepStopsTheRest)
{
    // The 14 ids ahead of 1040231 are 9 GUIs and 5 data types; the 6 ahead of 1036235 are 3 GUIs
    // and 3 data types. That second row must stay last, because the checks after the loop read the
    // host state it leaves behind.
    const struct {
        Int32 refused;
        size_t registeredBefore;
        size_t guis;
    } cases[] = {
        {1036765, 0, 0},  // step 1: the base types
        {1040231, 14, 9}, // step 18: a GUI
        {1036235, 6, 3},  // step 8: the LWAOV data type, looked at further below
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.refused);
        // Reset comes first so that registrations of the previous case do not count towards this
        // one, and the refusal is set after it for the coming call.
        host().Reset();
        host().RefuseRegistration(c.refused);
        EXPECT_FALSE(RegisterDataTypes());
        // The expected list is the leading part of the full order, so a skipped or swapped step
        // fails as well as a wrong count.
        EXPECT_EQ(RegisteredIds(),
                  std::vector<Int32>(kRegisteredInOrder.begin(), kRegisteredInOrder.begin() + long(c.registeredBefore)));
        EXPECT_EQ(kxhost::CustomGuiCount(), c.guis);
    }
    // At step 8 the description before it stands; nothing after it was attempted.
    EXPECT_EQ(kxhost::DataTypeDescriptionName(1036235), "Dlwaov");
    EXPECT_EQ(kxhost::DataTypeDescriptionName(1040180), "");
    EXPECT_EQ(kxhost::DataTypeDescriptionName(1040188), "");
    // 1036749 is the GUI that would have followed the refused LWAOV type.
    EXPECT_FALSE(host().IsLibraryInstalled(1036749));
}

TEST(LWColorAlphaValue, NewValuesComparisonAndConversions)
{
    kxhost::HostRuntime& host = kxhost::Runtime();
    // This test runs without the plug-in fixture, so it attaches the host's function table itself
    // before values are allocated.
    kx::AttachHost(host.Table());
    LWColorAlphaClass cls;
    CustomDataValue* fresh = cls.AllocData();
    ASSERT_NE(fresh, nullptr);
    // A new value is opaque black: alpha starts at 1 and not at 0 like the colour.
    ExpectColor(Color(fresh), 0, 0, 0, 1.0);
    cls.FreeData(fresh);

    // Component by component; alpha decides when the colours agree.
    LWColorAlpha a(0.2, 0.4, 0.6, 0.5), b(0.2, 0.4, 0.6, 0.7), c(0.2, 0.5, 0.0, 0.0);
    EXPECT_EQ(cls.Compare(&a, &b), -1);
    EXPECT_EQ(cls.Compare(&b, &a), 1);
    // Red is equal, so green decides with 0.4 against 0.5; the lower blue and alpha of c no longer
    // matter.
    EXPECT_EQ(cls.Compare(&a, &c), -1);
    EXPECT_EQ(cls.Compare(&a, &a), 0);
    // A missing operand compares as equal, whereas copying into a missing target is reported as a
    // failure.
    EXPECT_EQ(cls.Compare(&a, nullptr), 0);
    EXPECT_FALSE(cls.CopyData(nullptr, &a));

    double reals[] = {0.5, 2.0};
    Vector vectors[] = {Vector(0.1, 0.2, 0.3)};
    Vector4 colors[] = {{0.4, 0.5, 0.6, 0.25}};
    LWColorAlpha v;
    // A single number becomes a grey with full alpha. Index 0 picks 0.5 from the table, which
    // fills all three components.
    EXPECT_EQ(cls.ConvertFromData(GraphValueArray{GRAPHVALUE_REAL, 2, nullptr, reals}, 0, &v), CONVERT_OK);
    ExpectColor(v, 0.5, 0.5, 0.5, 1.0);
    // Alpha is cleared first so that the next check proves the vector conversion sets it to 1 and
    // does not merely leave it alone.
    v.alpha = 0.0;
    EXPECT_EQ(cls.ConvertFromData(GraphValueArray{GRAPHVALUE_VECTOR, 1, nullptr, nullptr, vectors}, 0, &v),
              CONVERT_OK);
    ExpectColor(v, 0.1, 0.2, 0.3, 1.0);
    EXPECT_EQ(cls.ConvertFromData(GraphValueArray{GRAPHVALUE_COLORALPHA, 1, nullptr, nullptr, nullptr, colors}, 0, &v),
              CONVERT_OK);
    ExpectColor(v, 0.4, 0.5, 0.6, 0.25);
    // Another kind is left to the host, an index outside the table fails; neither changes the value.
    EXPECT_EQ(cls.ConvertFromData(GraphValueArray{GRAPHVALUE_STRING, 2, nullptr, reals}, 0, &v), CONVERT_DEFAULT);
    // The table holds two entries, so index 2 is the first one past its end.
    EXPECT_EQ(cls.ConvertFromData(GraphValueArray{GRAPHVALUE_REAL, 2, nullptr, reals}, 2, &v), CONVERT_FAILED);
    ExpectColor(v, 0.4, 0.5, 0.6, 0.25);

    LWColorAlpha red(1, 0, 0, 0.3);
    double outReals[2] = {};
    Vector outVectors[1];
    Vector4 outColors[1];
    GraphValueArray toReal{GRAPHVALUE_REAL, 2, nullptr, outReals};
    EXPECT_EQ(cls.ConvertToData(&red, toReal, 1), CONVERT_OK);
    // Pure red gives its luminance weight alone; the alpha of 0.3 plays no part in the number.
    EXPECT_DOUBLE_EQ(outReals[1], 0.2126);
    LWColorAlpha mixed(0.5, 0.25, 2.0, 1.0);
    EXPECT_EQ(cls.ConvertToData(&mixed, toReal, 0), CONVERT_OK);
    // The weighted sum is 0.1063 + 0.1788 + 0.1444 = 0.4295. The blue of 2.0 enters in full, so
    // components above 1 are not clamped.
    EXPECT_DOUBLE_EQ(outReals[0], 0.2126 * 0.5 + 0.7152 * 0.25 + 0.0722 * 2.0);
    GraphValueArray toVector{GRAPHVALUE_VECTOR, 1, nullptr, nullptr, outVectors};
    EXPECT_EQ(cls.ConvertToData(&red, toVector, 0), CONVERT_OK);
    // A vector has no room for alpha, so the 0.3 is dropped here and kept in the four-component
    // case that follows.
    EXPECT_EQ(outVectors[0], Vector(1, 0, 0));
    GraphValueArray toColor{GRAPHVALUE_COLORALPHA, 1, nullptr, nullptr, nullptr, outColors};
    EXPECT_EQ(cls.ConvertToData(&red, toColor, 0), CONVERT_OK);
    EXPECT_EQ(outColors[0], (Vector4{1, 0, 0, 0.3}));
    EXPECT_EQ(cls.ConvertToData(&red, toColor, 1), CONVERT_FAILED);
    GraphValueArray toText{GRAPHVALUE_STRING, 1};
    EXPECT_EQ(cls.ConvertToData(&red, toText, 0), CONVERT_DEFAULT);
    // The type's own id is among the sources but not among the targets.
    EXPECT_EQ(cls.GetConversionsFrom(), (std::vector<Int32>{400007003, 400007004, 400007013, 1036232}));
    EXPECT_EQ(cls.GetConversionsTo(), (std::vector<Int32>{400007004, 400007003, 400007013}));
}

// The return values of reading and writing must pass on a stream failure, so that a damaged value
// is not mistaken for a good one.
TEST(LWColorAlphaValue, StreamAnswersWhatTheStreamDid)
{
    LWColorAlphaClass cls;
    LWColorAlpha stored(0.1, 0.2, 0.3, 0.4);
    kxhost::ValueStream stream;
    ASSERT_TRUE(cls.WriteData(&stored, stream));
    // The layout is a vector for the colour followed by a 64-bit float for alpha; reading has to
    // take the items in the same order.
    ASSERT_EQ(stream.Values().size(), 2u);
    EXPECT_EQ(stream.Values()[0].kind, kxhost::ValueStream::Kind::Vector);
    EXPECT_EQ(stream.Values()[1].kind, kxhost::ValueStream::Kind::Float64);
    LWColorAlpha back;
    EXPECT_TRUE(cls.ReadData(&back, stream, 1));
    EXPECT_EQ(back.Compare(stored), 0);

    // Level 0: nothing is read and the value keeps what it held.
    kxhost::ValueStream empty;
    LWColorAlpha old;
    EXPECT_TRUE(cls.ReadData(&old, empty, 0));
    ExpectColor(old, 0, 0, 0, 1.0);

    // A stream that refuses the first or the second item fails the write and the read.
    for (Int64 passed : {0, 1}) {
        SCOPED_TRACE(passed);
        kxhost::ValueStream full;
        full.RefuseAfter(passed);
        EXPECT_FALSE(cls.WriteData(&stored, full));
        kxhost::ValueStream readable = stream;
        // The copy also takes over the read position, which the earlier read moved to the end;
        // without rewinding, the read would fail for lack of data and not because of the refusal.
        readable.Rewind();
        readable.RefuseAfter(passed);
        LWColorAlpha partial;
        EXPECT_FALSE(cls.ReadData(&partial, readable, 1));
    }
    // The same empty stream was accepted at level 0; at level 1 the two items are required.
    EXPECT_FALSE(cls.ReadData(&old, empty, 1));
}

TEST(LWColorAlphaValue, SubParametersByComponent)
{
    LWColorAlphaClass cls;
    LWColorAlpha c(0.1, 0.2, 0.3, 0.4);
    const DescriptionId colour(LWCOLORALPHA_COLOR);
    // Builds a two-level id, the colour parameter first and the component within it second: 1000
    // is red, 1001 green and 1002 blue.
    auto component = [](Int32 second) {
        return DescriptionId(DescLevel{LWCOLORALPHA_COLOR, 0, 0}, DescLevel{second, 0, 0});
    };

    Int32 flags = 0;
    HostVariant v;
    EXPECT_TRUE(cls.GetParameter(&c, colour, v, flags));
    EXPECT_EQ(v.GetVector(), Vector(0.1, 0.2, 0.3));
    const struct {
        DescriptionId id;
        double value;
    } reads[] = {{component(1000), 0.1}, {component(1001), 0.2}, {component(1002), 0.3},
                 {DescriptionId(LWCOLORALPHA_ALPHA), 0.4}};
    for (const auto& r : reads) {
        // Flags are cleared on each turn, so the handled mark must come from this very call.
        flags = 0;
        EXPECT_TRUE(cls.GetParameter(&c, r.id, v, flags));
        EXPECT_EQ(flags, DESCFLAGS_HANDLED);
        EXPECT_DOUBLE_EQ(v.GetFloat(), r.value);
    }
    flags = 0;
    // 1002 means blue only beneath the colour parameter. As a top-level id it is unknown, so the
    // call returns false and leaves the flags untouched for others to handle.
    EXPECT_FALSE(cls.GetParameter(&c, DescriptionId(1002), v, flags));
    EXPECT_EQ(flags, 0);

    flags = 0;
    EXPECT_TRUE(cls.SetParameter(&c, component(1001), HostVariant(0.9), flags));
    // Writing one component leaves the other two and alpha alone; the next checks show the same
    // separation between whole colour and alpha.
    ExpectColor(c, 0.1, 0.9, 0.3, 0.4);
    EXPECT_TRUE(cls.SetParameter(&c, colour, HostVariant(Vector(1, 2, 3)), flags));
    ExpectColor(c, 1, 2, 3, 0.4);
    EXPECT_TRUE(cls.SetParameter(&c, DescriptionId(LWCOLORALPHA_ALPHA), HostVariant(0.0), flags));
    ExpectColor(c, 1, 2, 3, 0.0);
}

// The classes hold no description themselves; they load the registered one. A call made too early
// therefore returns false, sets no flag and adds no parameter.
TEST_F(DataTypesTest, SubDescriptionsLoadTheTypesResources)
{
    LWColorAlphaClass colorClass;
    LWAOVClass aovClass;
    LWAOVRefClass refClass;
    // Before the descriptions are registered there is nothing to load.
    ParameterDescription none;
    Int32 flags = 0;
    EXPECT_FALSE(colorClass.LoadSubDescription(none, flags));
    EXPECT_EQ(flags, 0);
    EXPECT_EQ(none.GetCount(), 0);

    ASSERT_TRUE(RegisterDataTypes());
    ParameterDescription color;
    EXPECT_TRUE(colorClass.LoadSubDescription(color, flags));
    EXPECT_EQ(flags, DESCFLAGS_HANDLED);
    ASSERT_NE(color.FindParameter(DescriptionId(LWCOLORALPHA_COLOR)), nullptr);
    const BaseContainer* alpha = color.FindParameter(DescriptionId(LWCOLORALPHA_ALPHA));
    ASSERT_NE(alpha, nullptr);
    EXPECT_DOUBLE_EQ(alpha->GetFloat(5), 0.0);
    EXPECT_DOUBLE_EQ(alpha->GetFloat(6, -1.0), 1.0);
    EXPECT_DOUBLE_EQ(alpha->GetFloat(16), 1.0);
    EXPECT_DOUBLE_EQ(alpha->GetFloat(9), 0.001);
    EXPECT_EQ(alpha->GetInt32(21), 1000489);

    ParameterDescription aov;
    // Cleared again because the previous load left the handled mark in it.
    flags = 0;
    EXPECT_TRUE(aovClass.LoadSubDescription(aov, flags));
    EXPECT_NE(aov.FindParameter(DescriptionId(AOV_TYPE)), nullptr);
    ParameterDescription ref;
    flags = 0;
    EXPECT_TRUE(refClass.LoadSubDescription(ref, flags));
    EXPECT_NE(ref.FindParameter(DescriptionId(LWAOVREF_NAME)), nullptr);
}

// A disabled AOV turns off its sub-parameters, the AOV_ENABLED entry itself included. The colour
// and reference classes answer true for the same ids, since their values have no such switch.
TEST(DataTypeEnabling, OnlyADisabledAOVDisablesItsSubParameters)
{
    LWAOVClass aovClass;
    LWColorAlphaClass colorClass;
    LWAOVRefClass refClass;
    AOVRecord on, off;
    on.enabled = true;
    off.enabled = false;
    LWColorAlpha color;
    LWAOVRef ref(HostString("Beauty"));
    for (Int32 id : {AOV_ENABLED, AOV_NAME, AOV_TYPE, AOV_DIRECT_PATH}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(aovClass.GetEnabling(&on, DescriptionId(id)));
        EXPECT_FALSE(aovClass.GetEnabling(&off, DescriptionId(id)));
        EXPECT_TRUE(colorClass.GetEnabling(&color, DescriptionId(id)));
        EXPECT_TRUE(refClass.GetEnabling(&ref, DescriptionId(id)));
    }
    // An AOV accepts its own type alone and offers no conversion to another.
    EXPECT_EQ(aovClass.GetConversionsFrom(), std::vector<Int32>{LWAOV_DATATYPE});
    EXPECT_TRUE(aovClass.GetConversionsTo().empty());
}

// Takes the name-only value through the same duties as the colour: comparison follows the text of
// the name, and the stream holds one item.
TEST(LWAOVRefValue, NameComparisonStreamAndConversions)
{
    kx::AttachHost(kxhost::Runtime().Table());
    LWAOVRefClass cls;
    CustomDataValue* fresh = cls.AllocData();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(static_cast<LWAOVRef*>(fresh)->name.IsEmpty());
    cls.FreeData(fresh);

    LWAOVRef a(HostString("Diffuse")), b(HostString("Specular"));
    EXPECT_EQ(cls.Compare(&a, &b), -1);
    EXPECT_EQ(cls.Compare(&b, &a), 1);
    EXPECT_EQ(cls.Compare(&a, &a), 0);
    EXPECT_EQ(cls.Compare(&a, nullptr), 0);
    // A missing operand on either side counts as equal, as with the colour type.
    EXPECT_EQ(cls.Compare(nullptr, &b), 0);

    kxhost::ValueStream stream;
    ASSERT_TRUE(cls.WriteData(&b, stream));
    LWAOVRef back(HostString("old"));
    EXPECT_TRUE(cls.ReadData(&back, stream, 1));
    EXPECT_EQ(back.name.ToUtf8(), "Specular");
    kxhost::ValueStream empty;
    // Level 0 reads nothing and still succeeds, so the name from the previous read survives; level
    // 1 on the same empty stream fails.
    EXPECT_TRUE(cls.ReadData(&back, empty, 0));
    EXPECT_EQ(back.name.ToUtf8(), "Specular");
    EXPECT_FALSE(cls.ReadData(&back, empty, 1));
    kxhost::ValueStream refusing;
    refusing.RefuseAfter(0);
    EXPECT_FALSE(cls.WriteData(&b, refusing));

    HostString texts[] = {HostString("Beauty"), HostString("Depth")};
    // The table refers to the texts array without copying it, so the conversion to index 0 below
    // shows up in texts[0].
    GraphValueArray table{GRAPHVALUE_STRING, 2, texts};
    EXPECT_EQ(cls.ConvertFromData(table, 1, &a), CONVERT_OK);
    EXPECT_EQ(a.name.ToUtf8(), "Depth");
    EXPECT_EQ(cls.ConvertToData(&b, table, 0), CONVERT_OK);
    EXPECT_EQ(texts[0].ToUtf8(), "Specular");
    // This table carries no data; its kind alone makes the class hand the conversion back to the
    // host.
    GraphValueArray reals{GRAPHVALUE_REAL, 2};
    EXPECT_EQ(cls.ConvertFromData(reals, 0, &a), CONVERT_DEFAULT);

    Int32 flags = 0;
    HostVariant v;
    EXPECT_TRUE(cls.GetParameter(&a, DescriptionId(LWAOVREF_NAME), v, flags));
    EXPECT_EQ(v.GetString().ToUtf8(), "Depth");
    EXPECT_TRUE(cls.SetParameter(&a, DescriptionId(LWAOVREF_NAME), HostVariant("Mask"), flags));
    EXPECT_EQ(a.name.ToUtf8(), "Mask");
    flags = 0;
    // The name is the parameter this type knows, so another id is not handled.
    EXPECT_FALSE(cls.GetParameter(&a, DescriptionId(1001), v, flags));
}
