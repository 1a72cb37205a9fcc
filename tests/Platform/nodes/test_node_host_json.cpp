// The typed JSON of node values, as description files and stored graphs write them.
#include <gtest/gtest.h>

#include <kxhost/nodestest.h>

#include "node_host_fixture.h"

namespace {

using namespace zentor;

// Writes each value to text and reads it back, once for each way of treating plain strings, and
// expects the same value and the same type.
TEST(NodeHostJson, EveryValueTypeSurvivesTheText)
{
    // The keys are set in the reverse of alphabetical order, so the sample is not sorted by
    // accident.
    DataDictionary inner;
    (void)inner.Set(Id("z.last"), Data(Int64(1)));
    (void)inner.Set(Id("a.first"), Data(HostString("x")));
    const std::vector<Data> values = {
        Data(true), Data(Int64(-7)), Data(Float(0.25)), Data(Float(2.0)), Data(Id("zentor.node.base")),
        Data(HostString("Grüße")), Data(std::string("8-bit")), Data(Int32(-3)), Data(Float32(0.5f)),
        Data(zentor::Url{"file:///tex/a.png"}), Data(Color{1, 0.5, 0}), Data(ColorA{0, 0, 0, 1}),
        Data(Vector3{1, 2, 3}), Data(Vector2{4, 5}), Data(zentor::Matrix{}), Data(TimeValue{3, 30}),
        Data(LayerSet{{"diffuse", "alpha"}, "alpha"}), Data(LayerSet{{}, "", 4}), Data(ObjectLink{"elem-1"}),
        Data(DataTypeName{Id("float")}),
        Data(IdArray{Id("a"), Id("b")}), Data(DataArray{Data(Int64(1)), Data(Id("b"))}), Data(inner), Data()};
    for (bool documentStrings : {false, true})
        for (const Data& value : values) {
            Result<std::string> text = kxtest::DataToJsonText(value, documentStrings);
            ASSERT_TRUE(text) << value.GetTypeId().GetString();
            Result<Data> back = kxtest::DataFromJsonText(*text, documentStrings);
            ASSERT_TRUE(back) << *text << ": " << back.GetError().ToString();
            EXPECT_EQ(*back, value) << *text;
            // The type is checked as well as the value: an Int32 of -3 has to come back as an
            // Int32, not as the Int64 that a bare number is read as.
            EXPECT_EQ(back->GetTypeId(), value.GetTypeId()) << *text;
        }
    // Plain strings are ids in description files and texts in documents; 2.0 stays a float.
    EXPECT_EQ(*kxtest::DataFromJsonText("\"a.b\"", false), Data(Id("a.b")));
    EXPECT_EQ(*kxtest::DataFromJsonText("\"a.b\"", true), Data(HostString("a.b")));
    // The written text ends with a line break, even for a single value.
    EXPECT_EQ(*kxtest::DataToJsonText(Data(Id("a")), false), "\"a\"\n");
    EXPECT_EQ(*kxtest::DataToJsonText(Data(HostString("a")), true), "\"a\"\n");
    EXPECT_EQ(*kxtest::DataFromJsonText("2.0", false), Data(Float(2.0)));
    EXPECT_EQ(*kxtest::DataFromJsonText("2", false), Data(Int64(2)));
}

TEST(NodeHostJson, DictionariesKeepTheOrderOfTheText)
{
    // Sorting by name would give a, m, z. The expected keys z, m, a are the order of the text, and
    // the inner dictionary keeps its own order too.
    Result<Data> d = kxtest::DataFromJsonText(R"({"dict": {"z": 1, "m": {"dict": {"y": 2, "b": 3}}, "a": 4}})", false);
    ASSERT_TRUE(d);
    const DataDictionary& dict = *d->GetPtr<DataDictionary>();
    EXPECT_EQ(dict.GetKeys(), (std::vector<Id>{Id("z"), Id("m"), Id("a")}));
    EXPECT_EQ(dict.GetOr<DataDictionary>(Id("m"), {}).GetKeys(), (std::vector<Id>{Id("y"), Id("b")}));
}

TEST(NodeHostJson, MalformedValuesAreRefused)
{
    // The cases cover wrong element counts and element types, a value object with two keys, a bare
    // array, unknown type names, ids and keys that start with @, and a repeated key. Two are about
    // range: 10000000000 does not fit an Int32, whose limit is 2147483647, and
    // 18446744073709551615 is beyond the Int64 limit of 9223372036854775807.
    for (const char* text :
         {R"({"color": [1, 2]})", R"({"color": [1, "2", 3]})", R"({"a": 1, "b": 2})", R"([1, 2])",
          R"({"int32": 10000000000})", R"({"timevalue": [1, 0]})", R"({"unknown": 1})", R"({"id": "@x"})",
          R"({"dict": {"@key": 1}})", R"({"matrix": [1, 2, 3]})", R"({"layerset": {"layers": [1]}})",
          R"({"ids": ["a", 1]})", R"(18446744073709551615)", R"({"dict": {"k": 1, "k": 2}})"}) {
        Result<Data> d = kxtest::DataFromJsonText(text, false);
        EXPECT_EQ(d.GetError().GetKind(), ErrorKind::IllegalArgument) << text;
    }
    // A UInt32 has no JSON form. Writing it is refused with another kind of error than malformed
    // text gets.
    EXPECT_EQ(kxtest::DataToJsonText(Data(UInt32(1)), false).GetError().GetKind(), ErrorKind::UnsupportedOperation);
}

// A module's type with a stored form: two members and the count of reads it was told about.
struct StoredValue {
    Int64 mode = 0;
    HostString code;
    // Raised by the notification hook, not stored in the text.
    int finalized = 0;
    // Leaves the finalized count out on purpose of the comparison: a value that was read has a
    // count of 1, the one it was written from has 0, and the two must still be equal.
    friend bool operator==(const StoredValue& a, const StoredValue& b)
    {
        return a.mode == b.mode && a.code == b.code;
    }
};

// Describes the value by the addresses of its members, so one description serves for writing them
// and for filling them in. Each step runs only if the one before succeeded, and the first error is
// returned. The hook keeps the raw pointer, so the value has to outlive the description.
Result<void> DescribeStored(void* value, StreamDescription& description)
{
    auto* v = static_cast<StoredValue*>(value);
    Result<void> r = description.AddMember(Id("mode"), Id(types::kInt), &v->mode);
    if (r.IsOk())
        r = description.AddMember(Id("code"), Id(types::kString), &v->code);
    if (r.IsOk())
        r = description.SetNotificationHook([v](UInt32 code) -> Result<void> {
            // Other notifications are accepted and ignored.
            if (code == kNotifyFinalize)
                ++v->finalized;
            return {};
        });
    return r;
}

// The describe function has to be set before the table becomes const, hence the lambda. The static
// keeps one address for the module declaration to point to.
const DataType& StoredType()
{
    static const DataType type = [] {
        DataType t = MakeNativeDataType<StoredValue>("test.datatype.stored");
        t.describe = &DescribeStored;
        return t;
    }();
    return type;
}

TEST(NodeHostJson, ModuleTypesWithAStoredFormAreWrittenByMemberAndToldWhenRead)
{
    ModuleDeclarations d;
    d.moduleId = "test.module.stored";
    d.dataTypes.push_back(&StoredType());
    // The text names its type by id, so the type has to be published before anything can be read
    // back.
    ASSERT_TRUE(nodehost::Nodes().PublishModuleDeclarations(d));

    // With no source pointer this is a newly made value with its defaults. It is what the text
    // without members is compared with further down.
    const Data value = Data::FromRaw(StoredType(), nullptr);
    StoredValue written;
    written.mode = 2;
    written.code = HostString("shader S() {}");
    const Data stored = Data::FromRaw(StoredType(), &written);
    Result<std::string> text = kxtest::DataToJsonText(stored, true);
    ASSERT_TRUE(text) << text.GetError().ToString();
    EXPECT_NE(text->find("\"typed\""), std::string::npos) << *text;
    EXPECT_NE(text->find("\"shader S() {}\""), std::string::npos) << *text;
    Result<Data> back = kxtest::DataFromJsonText(*text, true);
    ASSERT_TRUE(back) << back.GetError().ToString();
    EXPECT_EQ(*back, stored);
    // The comparison above ignores the count, so it is read from the raw value here.
    EXPECT_EQ(static_cast<const StoredValue*>(back->GetRaw())->finalized, 1) << "told once, after its members";
    // Members that are left out keep the new value's; unknown or mistyped members are refused.
    Result<Data> partial = kxtest::DataFromJsonText(R"({"typed": {"type": "test.datatype.stored"}})", true);
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, value);
    // In turn: an unknown member, a text for the integer member, a type nobody has published and
    // an unknown key beside the type.
    for (const char* bad : {R"({"typed": {"type": "test.datatype.stored", "members": {"other": 1}}})",
                            R"({"typed": {"type": "test.datatype.stored", "members": {"mode": "two"}}})",
                            R"({"typed": {"type": "test.datatype.none"}})",
                            R"({"typed": {"type": "test.datatype.stored", "extra": 1}})"})
        EXPECT_EQ(kxtest::DataFromJsonText(bad, true).GetError().GetKind(), ErrorKind::IllegalArgument) << bad;
    // The same text was readable a moment ago; without the module its type id no longer resolves.
    nodehost::Nodes().RevokeModuleDeclarations("test.module.stored");
    EXPECT_TRUE(kxtest::DataFromJsonText(*text, true).IsError()) << "the type went with its module";
}

} // namespace
