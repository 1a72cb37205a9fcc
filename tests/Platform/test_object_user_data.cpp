// User data of objects and tags: description elements, parameters, .kxd form and errors.
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <string>

using namespace kxhost;

namespace {

// Each test runs between two resets of the host runtime, and the static helpers build the ids and
// look up the description entries that the tests share.
class ObjectUserData : public ::testing::Test {
protected:
    // Resetting before as well as after means a test depends neither on what ran earlier nor
    // leaves anything behind, even when an ASSERT ends its body early.
    void SetUp() override { Runtime().Reset(); }
    void TearDown() override { Runtime().Reset(); }

    // Builds the two-level id of an element: the user-data group first, then the element's own id.
    // With type left at 0 the lookup goes by id alone, while a nonzero type must also match the
    // element's type.
    static DescriptionId At(Int32 id, Int32 type = 0)
    {
        return DescriptionId(DescLevel{DESCID_USERDATA}, DescLevel{id, type, 0});
    }
    // Adds a third level that picks one component of an element, so Part(4, VECTOR_Y) names the y
    // of element 4. The element level keeps type 0.
    static DescriptionId Part(Int32 id, Int32 part)
    {
        DescriptionId d = At(id);
        d.PushId(DescLevel{part});
        return d;
    }
    // The description entry of user-data element id.
    static bool Described(const Element& e, Int32 id, ParameterDescription::Entry& out)
    {
        ParameterDescription d;
        // EXPECT is used because gtest's ASSERT macros need a function returning void, and this
        // one returns bool.
        EXPECT_TRUE(e.GetDescription(d));
        for (Int32 i = 0; i < d.GetCount(); ++i) {
            const ParameterDescription::Entry& entry = d.GetEntry(i);
            // The depth is tested first, so id[1] is read only on ids that have a second level; an
            // object's own parameters have depth 1.
            if (entry.id.GetDepth() == 2 && entry.id[0].id == DESCID_USERDATA && entry.id[1].id == id) {
                out = entry;
                return true;
            }
        }
        // Without a match, out is left as the caller passed it, so callers must check the result
        // before reading it.
        return false;
    }
};

TEST_F(ObjectUserData, KxdElementsAreDescribedReadAndWritten)
{
    // One element for each accepted type, with type 23 twice, once flagged as a colour and once
    // plain. The single parameter 900 gives the object one description entry of its own, and the
    // tag carries a separate user-data list that also uses id 1.
    const std::string text = R"({"kxd": 1, "document": {"objects": [{"type": 5140, "name": "A", "params": {"900": 1},
        "userData": [{"id": 1, "name": "count", "type": 15, "value": 7},
                     {"id": 2, "name": "weight", "type": 19, "value": 0.5},
                     {"id": 3, "name": "tint", "type": 23, "colour": true, "value": [1, 0.5, 0]},
                     {"id": 4, "name": "offset", "type": 23, "value": [1, 2, 3]},
                     {"id": 5, "name": "label", "type": 130, "value": "rock"},
                     {"id": 6, "name": "glow", "type": 1036232, "value": [0.25, 0.5, 1, 0.75]}],
        "tags": [{"type": 1041349, "userData": [{"id": 1, "name": "tagged", "type": 19, "value": 2}]}]}]}})";
    std::string error;
    auto doc = ReadDocumentText(text, "data.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    auto* object = dynamic_cast<Object*>(doc->GetFirstObject());
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->UserData().size(), 6u);

    // Description: after the object's own parameters, in order, at depth 2 below 700.
    ParameterDescription d;
    ASSERT_TRUE(object->GetDescription(d));
    // One entry for parameter 900 plus six elements makes 7. ASSERT stops here on a mismatch,
    // since the loop below indexes up to entry 6.
    ASSERT_EQ(d.GetCount(), 7);
    EXPECT_EQ(d.GetEntry(0).id.GetDepth(), 1);
    // Rows stand in file order because row i is compared with entry i + 1. Tint and offset share a
    // data type and differ only in the colour flag; glow has its own type and is not marked with
    // DESCKIND_COLOR.
    const struct {
        Int32 id, type;
        const char* name;
        bool colour;
    } described[] = {{1, DTYPE_LONG, "count", false},   {2, DTYPE_REAL, "weight", false},
                     {3, DTYPE_VECTOR, "tint", true},   {4, DTYPE_VECTOR, "offset", false},
                     {5, DTYPE_STRING, "label", false}, {6, USERDATA_COLOR_ALPHA, "glow", false}};
    for (Int32 i = 0; i < 6; ++i) {
        const ParameterDescription::Entry& e = d.GetEntry(i + 1);
        ASSERT_EQ(e.id.GetDepth(), 2) << i;
        EXPECT_EQ(e.id[0].id, DESCID_USERDATA);
        EXPECT_EQ(e.id[1].id, described[i].id);
        EXPECT_EQ(e.id[1].dtype, described[i].type);
        EXPECT_EQ(e.settings.GetString(DESC_NAME).ToUtf8(), described[i].name);
        // Comparing two booleans checks both directions: tint must have the colour kind and the
        // other five must not.
        EXPECT_EQ(e.settings.GetInt32(DESC_ELEMENTKIND) == DESCKIND_COLOR, described[i].colour) << i;
    }

    HostVariant v;
    ASSERT_TRUE(object->GetParameter(At(1), v, 0));
    EXPECT_EQ(v.GetInt32(), 7);
    ASSERT_TRUE(object->GetParameter(At(5, DTYPE_STRING), v, 0));
    EXPECT_EQ(v.GetString().ToUtf8(), "rock");
    EXPECT_FALSE(object->GetParameter(At(5, DTYPE_REAL), v, 0)) << "a data type that does not match";
    EXPECT_FALSE(object->GetParameter(At(9), v, 0));
    // Offset is [1, 2, 3], so its y component reads as 2.
    ASSERT_TRUE(object->GetParameter(Part(4, VECTOR_Y), v, 0));
    EXPECT_EQ(v.GetFloat(), 2);
    ASSERT_TRUE(object->GetParameter(At(6), v, 0));
    EXPECT_EQ(v.GetVector(), Vector(0.25, 0.5, 1)) << "a colour with alpha reads as its colour";
    // Alpha is kept apart from the colour vector, so the fourth number of glow, 0.75, is reached
    // only through its component id.
    ASSERT_TRUE(object->GetParameter(Part(6, COLORALPHA_ALPHA), v, 0));
    EXPECT_EQ(v.GetFloat(), 0.75);
    // Weight is a single float and has no components to address.
    EXPECT_FALSE(object->GetParameter(Part(2, VECTOR_X), v, 0));

    // Writes of the element's type change the value and mark a data change; others are refused.
    const UInt32 before = object->GetDirty(DIRTYFLAGS_DATA);
    EXPECT_TRUE(object->SetParameter(At(2), HostVariant(Int32(3)), 0)) << "an integer into a float";
    ASSERT_TRUE(object->GetParameter(At(2), v, 0));
    // The integer 3 is converted on the way in, so the element keeps its float type.
    EXPECT_EQ(v.GetType(), HostVariant::Type::Float);
    EXPECT_EQ(v.GetFloat(), 3.0);
    EXPECT_NE(object->GetDirty(DIRTYFLAGS_DATA), before);
    // The reverse conversion is refused: 2.5 does not go into an integer element.
    EXPECT_FALSE(object->SetParameter(At(1), HostVariant(2.5), 0));
    EXPECT_FALSE(object->SetParameter(At(5), HostVariant(Vector()), 0));
    EXPECT_TRUE(object->SetParameter(Part(6, COLORALPHA_ALPHA), HostVariant(0.5), 0));
    EXPECT_TRUE(object->SetParameter(Part(4, VECTOR_Z), HostVariant(9.0), 0));
    // Writing z alone turns (1, 2, 3) into (1, 2, 9), leaving x and y as they were. The list is
    // indexed from 0, so [3] is the element with id 4.
    EXPECT_EQ(object->UserData()[3].value.GetVector(), Vector(1, 2, 9));
    EXPECT_FALSE(object->GetDataInstance()->Has(DESCID_USERDATA)) << "user data is not a parameter of its own";

    auto* tag = dynamic_cast<Tag*>(object->GetFirstTag());
    ASSERT_NE(tag, nullptr);
    ParameterDescription::Entry entry;
    ASSERT_TRUE(Described(*tag, 1, entry));
    EXPECT_EQ(entry.settings.GetString(DESC_NAME).ToUtf8(), "tagged");
    EXPECT_EQ(entry.id[1].dtype, DTYPE_REAL);

    // Written back as read, the changed values too.
    const std::string written = WriteDocumentText(*doc);
    auto back = ReadDocumentText(written, "data.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Equal texts show that reading and writing again is stable, but a value dropped by the first
    // write would go unnoticed, so the checks below look at the elements themselves.
    EXPECT_EQ(WriteDocumentText(*back), written);
    auto* read = dynamic_cast<Object*>(back->GetFirstObject());
    ASSERT_EQ(read->UserData().size(), 6u);
    // Type 23 covers both plain vectors and colours, so the flag has to be stored separately to
    // survive.
    EXPECT_TRUE(read->UserData()[2].colour);
    EXPECT_EQ(read->UserData()[5].alpha, 0.5);
    EXPECT_EQ(read->UserData()[1].value.GetFloat(), 3.0);
    ASSERT_EQ(dynamic_cast<Tag*>(read->GetFirstTag())->UserData().size(), 1u);
}

TEST_F(ObjectUserData, AddRefusesWhatTheDescriptionCouldNotShow)
{
    Object o(Onull);
    // The rows run in order against one object. The second is refused because the first already
    // took id 1, and the time row is refused although its value fits its type, because that type
    // is not supported for user data.
    const struct {
        UserDataElement e;
        bool accepted;
    } cases[] = {
        {{1, HostString("a"), DTYPE_LONG, false, HostVariant(Int32(1))}, true},
        {{1, HostString("again"), DTYPE_REAL, false, HostVariant(1.0)}, false},
        {{0, HostString("zero"), DTYPE_LONG, false, HostVariant(Int32(1))}, false},
        {{2, HostString("int as text"), DTYPE_STRING, false, HostVariant(Int32(1))}, false},
        {{3, HostString("colour int"), DTYPE_LONG, true, HostVariant(Int32(1))}, false},
        {{4, HostString("time"), DTYPE_TIME, false, HostVariant(HostTime{0, 1})}, false},
        {{5, HostString("tint"), DTYPE_VECTOR, true, HostVariant(Vector(1, 0, 0))}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(o.AddUserData(c.e), c.accepted) << c.e.name.ToUtf8();
    // Only ids 1 and 5 remain, so a refused element leaves nothing in the list.
    EXPECT_EQ(o.UserData().size(), 2u);
}

TEST_F(ObjectUserData, MalformedElementsNameThePlace)
{
    // The head stops right where the userData value belongs and the tail closes the object, the
    // array, the document and the root, so each case supplies that whole value.
    const std::string head = "{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5140, \"userData\": ";
    const std::string tail = "}]}}";
    const struct {
        std::string data;
        // A fragment of the message, not all of it. Some fragments include the place, where
        // indexes count from 0: a repeated id is reported at userData[1], the second element.
        const char* expected;
    } cases[] = {
        {"{}", "(document.objects[0]): expected an array of user-data elements"},
        {"[1]", "(document.objects[0].userData[0]): a user-data element is {"},
        {"[{\"id\": 1, \"type\": 15, \"value\": 1}]", "a user-data element needs \"name\""},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 15}]", "a user-data element needs \"value\""},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 15, \"value\": 1, \"unit\": 1}]", "unknown key \"unit\""},
        {"[{\"id\": 0, \"name\": \"a\", \"type\": 15, \"value\": 1}]", "user-data ids are positive"},
        {"[{\"id\": 2, \"name\": \"a\", \"type\": 15, \"value\": 1}, {\"id\": 2, \"name\": \"b\", \"type\": 15, "
         "\"value\": 1}]",
         "(document.objects[0].userData[1]): user-data id 2 is given twice"},
        {"[{\"id\": 1, \"name\": 5, \"type\": 15, \"value\": 1}]", "expected a name as text"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 22, \"value\": 1}]", "user-data type 22 is not 15, 19, 23, 130"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 15, \"value\": 1.5}]", "expected a 32-bit integer"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 19, \"value\": \"x\"}]", "expected a number"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 23, \"value\": [1, 2]}]", "expected an array of 3 numbers"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 130, \"value\": 3}]", "expected a text"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 1036232, \"value\": [1, 2, 3]}]", "expected an array of 4 numbers"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 19, \"colour\": true, \"value\": 1}]",
         "only vector user data (type 23) is shown as a colour"},
        {"[{\"id\": 1, \"name\": \"a\", \"type\": 23, \"colour\": 1, \"value\": [1, 2, 3]}]",
         "\"colour\" is true or false"},
    };
    for (const auto& c : cases) {
        const std::string text = head + c.data + tail;
        // Declared inside the loop so that a message from an earlier case cannot satisfy a later
        // one.
        std::string error;
        // A single bad element makes the whole document fail to load; it is not skipped.
        EXPECT_EQ(ReadDocumentText(text, "bad.kxd", error), nullptr) << text;
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nwanted: " << c.expected;
    }
}

} // namespace
