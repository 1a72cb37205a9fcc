// The UI conversions of text ports: the classic parameter each of the four GUI types makes, the
// record it leaves for the host, and the value conversions, all reached through the host's
// registry of UI conversions.
#include "PublishedDeclarations.h"

#include "nodes/NDataTypes.h"

#include <kxhost/nodestest.h>

namespace {

namespace attr = zentor::attr;

// Gui and Data build the two dictionaries that describe a port, and Create hands them over with
// the fixture's own description and map. Repeated calls of Create in one test therefore act on the
// same parameter and the same record; tests that need a clean start declare their own description
// and map.
class UiConversionTest : public PublishedDeclarationsTest {
protected:
    // A null identifier leaves the attribute out altogether, which the missing-identifier case
    // depends on.
    static zentor::DataDictionary Gui(const char* guiType, const char* identifier)
    {
        zentor::DataDictionary gui;
        (void)gui.Set(zentor::Id(attr::kGuiTypeId), zentor::Id(guiType));
        if (identifier)
            (void)gui.Set(zentor::Id(attr::kIdentifier), zentor::Id(identifier));
        return gui;
    }
    // A null text leaves the default value out of the dictionary, which is different from an empty
    // default. Within the tests the plain name Data means this function, so the value type is
    // written zentor::Data.
    static zentor::DataDictionary Data(const char* defaultText)
    {
        zentor::DataDictionary data;
        (void)data.Set(zentor::Id(attr::kDataType), zentor::Id(zentor::types::kString));
        if (defaultText)
            (void)data.Set(zentor::Id(attr::kDefaultValue), HostString(defaultText));
        return data;
    }
    // The id 500 and the root group are fixed here. classicId has to start with the same 500, or
    // the lookups in the tests find nothing.
    zentor::Result<void> Create(const zentor::DataDictionary& data, const zentor::DataDictionary& gui,
                                const zentor::UiSettingsFiller& filler = {})
    {
        return kxtest::CreateClassicParameter(description, data, gui, DescriptionId(500), DescriptionId(DESCID_ROOT),
                                              map, parentPath, filler);
    }

    ParameterDescription description;
    // Holds the records the conversions leave and the groups they look up; both persist from one
    // Create to the next within a test.
    zentor::UiConversionMap map;
    // The recorded path of a port is this one with the port's identifier added, for example node,
    // <, aov.
    std::vector<zentor::Id> parentPath{zentor::Id("node"), zentor::Id("<")};
    // The conversion extends the id it is given by a second level: 500 goes in, and the parameter
    // is found under 500 followed by 1 with the string type.
    const DescriptionId classicId{DescLevel{500, 0, 0}, DescLevel{1, DTYPE_STRING, 0}};
};

} // namespace

// All four types run through the same checks and differ only in the custom GUI's number and the
// extra settings listed in the table. A new GUI type needs an entry in the registry list and one
// in the table.
TEST_F(UiConversionTest, EachGuiTypeMakesATextParameterWithItsCustomGuiAndSettings)
{
    ASSERT_TRUE(g_uiConversionsDeclared);
    // Comparing whole vectors checks the order of the entries too, and that there are no others.
    EXPECT_EQ(kxtest::RegistryEntryIds(zentor::registry::kUiConversions),
              (std::vector<std::string>{kUiCustomAovId, kUiColorSpaceId, kUiStringOptionId, kUiTextEditorId}));

    struct Case {
        const char* guiType;
        Int32 customGui;
        std::vector<Int32> extra; // settings beyond the defaults, 16 and 21
    };
    const Case cases[] = {
        {kUiCustomAovId, 1040181, {}},
        {kUiColorSpaceId, 1040249, {kSettingsColorSpaceType}},
        {kUiStringOptionId, 1040238, {kSettingsOptionIds, kSettingsOptionDescriptions}},
        {kUiTextEditorId, 1040253, {kSettingsTextHeight}},
    };
    // The host's own defaults for a string parameter are the baseline for counting settings, so
    // the test does not depend on how many there are.
    BaseContainer defaults;
    ASSERT_TRUE(kx::Host()->GetDataTypeDefaults(DTYPE_STRING, defaults));
    for (const Case& c : cases) {
        // A new description and map for each type, since all use id 500 and would otherwise
        // replace one another's parameter.
        ParameterDescription one;
        zentor::UiConversionMap records;
        // The option attributes are given to all four types on purpose: the count below shows that
        // only the string option type turns them into settings.
        zentor::DataDictionary gui = Gui(c.guiType, "port");
        (void)gui.Set(zentor::Id(kStringOptionIdsAttr), HostString("a|b"));
        (void)gui.Set(zentor::Id(kStringOptionDescriptionsAttr), HostString("A|B"));
        zentor::Result<void> r = kxtest::CreateClassicParameter(
            one, Data("dflt"), gui, DescriptionId(500), DescriptionId(DESCID_ROOT), records, parentPath,
            [](BaseContainer& s) {
                // A setting of the filler's own, found again below, shows that what the caller
                // fills in ends up in the finished parameter.
                s.SetInt32(7, 77);
                return zentor::Result<void>();
            });
        ASSERT_TRUE(r.IsOk()) << c.guiType << ": " << r.GetError().ToString();
        ASSERT_EQ(one.GetCount(), 1) << c.guiType;
        EXPECT_EQ(one.GetEntry(0).id, classicId) << c.guiType;
        const BaseContainer& s = one.GetEntry(0).settings;
        // The 3 are the filler's setting 7, the default value and the custom GUI. The custom AOV
        // type has just these, the text editor one more and the string option two more, so a stray
        // setting fails the test.
        EXPECT_EQ(s.Size(), defaults.Size() + 3 + c.extra.size()) << c.guiType;
        EXPECT_EQ(s.GetInt32(7), 77) << c.guiType;
        EXPECT_EQ(s.GetString(kSettingsDefaultValue).ToUtf8(), "dflt") << c.guiType;
        EXPECT_EQ(s.GetInt32(kSettingsCustomGui), c.customGui) << c.guiType;
        for (Int32 id : c.extra)
            EXPECT_TRUE(s.Has(id)) << c.guiType << " " << id;
    }
}

// Covers what the table test only checks for presence: the values of the extra settings, and what
// they are when the port gives no attributes for them.
TEST_F(UiConversionTest, ExtraSettingsOfTheColourSpaceStringOptionAndTextEditorTypes)
{
    zentor::DataDictionary options = Gui(kUiStringOptionId, "choice");
    (void)options.Set(zentor::Id(kStringOptionIdsAttr), HostString("srgb|linear"));
    (void)options.Set(zentor::Id(kStringOptionDescriptionsAttr), HostString("sRGB|Linear"));
    ASSERT_TRUE(Create(Data(nullptr), options).IsOk());
    const BaseContainer* s = description.FindParameter(classicId);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetString(kSettingsOptionIds).ToUtf8(), "srgb|linear");
    EXPECT_EQ(s->GetString(kSettingsOptionDescriptions).ToUtf8(), "sRGB|Linear");
    // The port has no default value, yet the setting has to exist with an empty text. Presence is
    // checked separately because an empty text alone would not show that it was set.
    EXPECT_TRUE(s->Has(kSettingsDefaultValue));
    EXPECT_EQ(s->GetString(kSettingsDefaultValue).ToUtf8(), "");

    // Without option attributes both texts are there and empty.
    ParameterDescription bare;
    zentor::UiConversionMap bareMap;
    ASSERT_TRUE(kxtest::CreateClassicParameter(bare, Data(nullptr), Gui(kUiStringOptionId, "choice"),
                                               DescriptionId(500), DescriptionId(DESCID_ROOT), bareMap, parentPath)
                    .IsOk());
    const BaseContainer* b = bare.FindParameter(classicId);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->Has(kSettingsOptionIds) && b->Has(kSettingsOptionDescriptions));
    EXPECT_TRUE(b->GetString(kSettingsOptionIds).IsEmpty());
    EXPECT_TRUE(b->GetString(kSettingsOptionDescriptions).IsEmpty());

    ParameterDescription other;
    zentor::UiConversionMap otherMap;
    // The two parameters get the ids 501 and 502 so that both stay in one description; with a
    // shared id the second would replace the first. The entries are then read in the order they
    // were made.
    ASSERT_TRUE(kxtest::CreateClassicParameter(other, Data(nullptr), Gui(kUiColorSpaceId, "cs"), DescriptionId(501),
                                               DescriptionId(DESCID_ROOT), otherMap, parentPath)
                    .IsOk());
    ASSERT_TRUE(kxtest::CreateClassicParameter(other, Data(nullptr), Gui(kUiTextEditorId, "text"), DescriptionId(502),
                                               DescriptionId(DESCID_ROOT), otherMap, parentPath)
                    .IsOk());
    ASSERT_EQ(other.GetCount(), 2);
    EXPECT_EQ(other.GetEntry(0).settings.GetInt32(kSettingsColorSpaceType), 1);
    EXPECT_EQ(other.GetEntry(1).settings.GetInt32(kSettingsTextHeight), 250);
    EXPECT_EQ(kSettingsOptionIds, 0x6C776973); // "lwis", as the string-option GUI reads it
}

// A record is keyed by the classic parameter's full id. Converting the same id again therefore
// leaves one parameter and one record, both with the newer contents.
TEST_F(UiConversionTest, TheRecordHoldsThePathTypesAndDescriptionsAndASecondConversionReplacesIt)
{
    const zentor::DataDictionary data = Data("x");
    const zentor::DataDictionary gui = Gui(kUiCustomAovId, "aov");
    ASSERT_TRUE(Create(data, gui).IsOk());
    ASSERT_EQ(map.records.size(), 1u);
    const zentor::UiConversionRecord* record = map.FindRecord(classicId);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->portPath, (std::vector<zentor::Id>{zentor::Id("node"), zentor::Id("<"), zentor::Id("aov")}));
    EXPECT_EQ(record->dataType.GetString(), zentor::types::kString);
    EXPECT_EQ(record->guiTypeId.GetString(), kUiCustomAovId);
    // Creating the parameter stores no value in the record, even though the port has the default
    // "x".
    EXPECT_TRUE(record->value.IsEmpty());
    // Both descriptions are held through pointers, so they are checked before the contents are
    // compared.
    ASSERT_TRUE(record->dataDescription && record->guiDescription);
    EXPECT_EQ(*record->dataDescription, data);
    EXPECT_EQ(*record->guiDescription, gui);

    // Only the default text differs from the first call. From here on the record is looked up
    // again instead of using the pointer from before the replacement.
    ASSERT_TRUE(Create(Data("second"), gui).IsOk());
    EXPECT_EQ(map.records.size(), 1u);
    EXPECT_EQ(description.GetCount(), 1);
    EXPECT_EQ(description.GetEntry(0).settings.GetString(kSettingsDefaultValue).ToUtf8(), "second");
    EXPECT_EQ(map.FindRecord(classicId)->dataDescription->GetOr<HostString>(zentor::Id(attr::kDefaultValue), {})
                  .ToUtf8(),
              "second");

    // A variadic port is addressed through its parent.
    zentor::DataDictionary variadic = Gui(kUiCustomAovId, "aovs");
    (void)variadic.Set(zentor::Id(attr::kIsVariadic), true);
    // The identifier aovs does not appear in the path: it stays node, < where a plain port would
    // have a third element.
    ASSERT_TRUE(Create(data, variadic).IsOk());
    EXPECT_EQ(map.FindRecord(classicId)->portPath, parentPath);
}

// The two failures differ in what they leave behind: an error from the filler leaves the
// description empty, while a missing identifier is reported after the parameter has been added. A
// caller cannot take an error to mean that nothing changed.
TEST_F(UiConversionTest, GroupsFillerErrorsAndAMissingIdentifier)
{
    // A group the host has made takes the parameter; one it has not made leaves the passed group.
    map.groups.push_back({zentor::Id("known.group"), DescriptionId(700)});
    zentor::DataDictionary inKnown = Gui(kUiCustomAovId, "a");
    (void)inKnown.Set(zentor::Id(attr::kGroupId), zentor::Id("known.group"));
    ASSERT_TRUE(Create(Data(nullptr), inKnown).IsOk());
    DescriptionId group;
    ASSERT_TRUE(description.GetParameterGroup(classicId, group));
    EXPECT_EQ(group, DescriptionId(700));
    // The same parameter is made again, now naming a group that is not in the map. It has to move
    // from 700 back to the root group, so the replacement does not keep the old group.
    zentor::DataDictionary inUnknown = Gui(kUiCustomAovId, "a");
    (void)inUnknown.Set(zentor::Id(attr::kGroupId), zentor::Id("later.group"));
    ASSERT_TRUE(Create(Data(nullptr), inUnknown).IsOk());
    ASSERT_TRUE(description.GetParameterGroup(classicId, group));
    EXPECT_EQ(group, DescriptionId(DESCID_ROOT));

    // The filler's error is answered before anything is added.
    ParameterDescription untouched;
    // The description is a new one, so a count of 0 proves that the refused call added nothing.
    zentor::Result<void> refused = kxtest::CreateClassicParameter(
        untouched, Data(nullptr), Gui(kUiColorSpaceId, "b"), DescriptionId(9), DescriptionId(DESCID_ROOT), map,
        parentPath, [](BaseContainer&) { return zentor::Result<void>(ZENTOR_ERROR(IllegalArgument, "@no settings")); });
    ASSERT_TRUE(refused.IsError());
    // The @ at the start of the error's text is not part of the message that is read back.
    EXPECT_EQ(refused.GetError().GetMessage(), "no settings");
    EXPECT_EQ(untouched.GetCount(), 0);

    // Without an identifier the parameter stays, but no record is made.
    ParameterDescription noId;
    zentor::UiConversionMap noIdMap;
    zentor::Result<void> missing =
        kxtest::CreateClassicParameter(noId, Data(nullptr), Gui(kUiTextEditorId, nullptr), DescriptionId(9),
                                       DescriptionId(DESCID_ROOT), noIdMap, parentPath);
    ASSERT_TRUE(missing.IsError());
    EXPECT_EQ(noId.GetCount(), 1);
    EXPECT_TRUE(noIdMap.records.empty());
}

// Every GUI type has to convert in the same way, so the whole test is one loop over the four ids.
TEST_F(UiConversionTest, ValuesConvertAsTextAndOtherNodeValuesAreRefused)
{
    for (const char* guiType : {kUiCustomAovId, kUiColorSpaceId, kUiStringOptionId, kUiTextEditorId}) {
        const zentor::Id id(guiType);
        // Starting with another text shows that a successful conversion overwrites what was there.
        HostVariant classic(HostString("keep"));
        ASSERT_TRUE(kxtest::ConvertToClassicValue(id, classic, zentor::Data(HostString("beauty"))).IsOk()) << guiType;
        EXPECT_EQ(classic.GetString().ToUtf8(), "beauty") << guiType;

        // An integer is refused, not turned into "3", and the classic value keeps "beauty" from
        // the conversion before.
        zentor::Result<void> refused = kxtest::ConvertToClassicValue(id, classic, zentor::Data(Int64(3)));
        ASSERT_TRUE(refused.IsError()) << guiType;
        EXPECT_EQ(refused.GetError().GetKind(), zentor::ErrorKind::IllegalState) << guiType;
        EXPECT_EQ(classic.GetString().ToUtf8(), "beauty") << guiType;
        // An empty value is an error as well; it is not taken as an empty text.
        EXPECT_TRUE(kxtest::ConvertToClassicValue(id, classic, zentor::Data()).IsError()) << guiType;

        // In the other direction an empty text is a proper value and comes back as a string of no
        // length, and a line break inside a text survives.
        for (const char* text : {"", "multi\nline"}) {
            zentor::Result<zentor::Data> back = kxtest::ConvertFromClassicValue(id, HostVariant(HostString(text)));
            ASSERT_TRUE(back.IsOk()) << guiType;
            ASSERT_TRUE(back->Is<HostString>()) << guiType;
            EXPECT_EQ(back->GetPtr<HostString>()->ToUtf8(), text) << guiType;
        }

        // The entry is kept in a local because the pointer taken from it on the next line refers
        // to what it holds.
        const zentor::Data entry = Host().FindRegistryEntry(zentor::Id(zentor::registry::kUiConversions), id);
        const zentor::ObjectRef* conversion = entry.GetPtr<zentor::ObjectRef>();
        // The pointer is null if the entry holds no object reference, and the reference itself may
        // be empty, so both are checked before the call.
        ASSERT_TRUE(conversion && *conversion) << guiType;
        // The list starts with an element of its own to show that the method appends its type and
        // does not clear what the caller has already collected.
        std::vector<zentor::Id> types{zentor::Id("earlier")};
        ASSERT_TRUE(zentor::CallMethodAs<zentor::interfaces::UiGetSupportedDataTypesFn>(
                        **conversion, zentor::interfaces::kUiConversion, zentor::interfaces::kUiGetSupportedDataTypes,
                        types)
                        .IsOk());
        EXPECT_EQ(types, (std::vector<zentor::Id>{zentor::Id("earlier"), zentor::Id(zentor::types::kString)}));
    }
}
