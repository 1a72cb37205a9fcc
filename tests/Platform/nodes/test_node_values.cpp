// Ids, typed values and dictionaries of the host node framework, as both sides of a module
// boundary see them.
#include <gtest/gtest.h>

#include <kx/nodes.h>

#include <string>

namespace {

// Both fields take part in equality, so Swatch{3, "red"} and Swatch{3, "blue"} differ although
// their index matches. Comparing two Data values that hold a Swatch depends on this operator.
struct Swatch {
    Int32 index = 0;
    std::string name;
    friend bool operator==(const Swatch& a, const Swatch& b) { return a.index == b.index && a.name == b.name; }
};

// The value arrives as an untyped address and the cast checks nothing, so v must point to a live
// Swatch. The name goes first: {3, "red"} gives "red#3".
std::string SwatchText(const void* v)
{
    const Swatch& s = *static_cast<const Swatch*>(v);
    return s.name + "#" + std::to_string(s.index);
}

} // namespace

// Both macros stand at global scope, between the two unnamed namespaces; Swatch can still be named
// here because members of an unnamed namespace are visible in the scope around it.
ZENTOR_DECLARE_DATATYPE(Swatch)
ZENTOR_DEFINE_DATATYPE(Swatch, "test.datatype.swatch", &SwatchText)

namespace {

using zentor::Data;
using zentor::DataDictionary;
using zentor::ErrorKind;
using zentor::Id;

TEST(NodeValues, IdEqualityComparesTextNotStorageOrInternedFlag)
{
    const std::string text = "lorvane4kx.nodes.core.material";
    const Id fromPointer(text.c_str());
    const Id fromString(std::string("lorvane4kx.nodes.core.") + "material");
    // Holds the premise of the test: with one shared text address, the equality below could come
    // from comparing pointers alone.
    ASSERT_NE(fromPointer.TextAddress(), fromString.TextAddress());
    EXPECT_EQ(fromPointer, fromString);
    EXPECT_EQ(fromPointer.GetHashCode(), fromString.GetHashCode());

    // Intern returns a new id and leaves fromString as it was. The two then have different hash
    // words though they are equal, so a hash word must not be used to decide equality; GetHashCode
    // is the value that agrees for equal texts.
    const Id interned = fromString.Intern();
    EXPECT_TRUE(interned.IsInterned());
    EXPECT_FALSE(fromString.IsInterned());
    EXPECT_NE(interned.GetHashWord(), fromString.GetHashWord());
    EXPECT_EQ(interned, fromPointer);
    EXPECT_EQ(fromPointer, interned);
    // Interning the same text twice shares one storage.
    EXPECT_EQ(Id(text).Intern().TextAddress(), interned.TextAddress());

    struct Unequal {
        const char* a;
        const char* b;
    } unequal[] = {
        {"a.b", "a.c"},        // same length
        {"a.b", "a.bc"},       // prefix
        {"Material", "material"},
        {"x", ""},
    };
    // Each pair is compared twice, the second time with the left id interned, because a mixed pair
    // has to be told apart by its text as well.
    for (const Unequal& c : unequal) {
        EXPECT_NE(Id(c.a), Id(c.b)) << c.a << " / " << c.b;
        EXPECT_NE(Id(c.a).Intern(), Id(c.b)) << c.a << " / " << c.b;
    }
}

TEST(NodeValues, RefusedIdTextsGiveTheEmptyId)
{
    // One text with a leading '@' and three with a control character, 0x7f among them. The
    // accepted "a@b" further down shows that '@' matters at the start, not inside.
    for (const char* refused : {"@literal", "line\nbreak", "tab\there", "del\x7f"}) {
        EXPECT_FALSE(Id::IsAcceptedText(refused)) << refused;
        const Id id(refused);
        // The constructor reports nothing when it refuses a text. Code that must tell a refused
        // text from an empty one has to ask IsAcceptedText first.
        EXPECT_TRUE(id.IsEmpty()) << refused;
        EXPECT_EQ(id, Id()) << refused;
    }
    for (const char* accepted : {"a@b", "zentor.parametrictype.col<3,float>", "<", "net.zentor.node.base.name"}) {
        EXPECT_TRUE(Id::IsAcceptedText(accepted)) << accepted;
        EXPECT_EQ(Id(accepted).GetString(), accepted);
    }
    // A null text is valid input and counts as the empty text; the cast makes the argument a const
    // char*.
    EXPECT_EQ(Id(static_cast<const char*>(nullptr)), Id());
}

TEST(NodeValues, DataReadsOnlyAsItsOwnType)
{
    const Data number(Int64(42));
    EXPECT_EQ(number.GetTypeId(), Id(zentor::types::kInt));
    ASSERT_TRUE(number.Get<Int64>().IsOk());
    EXPECT_EQ(*number.Get<Int64>(), 42);

    // Int32 and float are other types, not conversions.
    zentor::Result<Int32> narrow = number.Get<Int32>();
    ASSERT_TRUE(narrow.IsError());
    EXPECT_EQ(narrow.GetError().GetKind(), ErrorKind::IllegalArgument);
    const std::string message = narrow.GetError().GetMessage();
    EXPECT_NE(message.find(zentor::types::kInt), std::string::npos) << message;
    EXPECT_NE(message.find(zentor::types::kInt32), std::string::npos) << message;
    // The same mismatch through three readers: Get gives an error, GetPtr a null pointer and GetOr
    // the caller's fallback.
    EXPECT_TRUE(number.Get<Float>().IsError());
    EXPECT_EQ(number.GetPtr<Float>(), nullptr);
    EXPECT_EQ(number.GetOr<Float>(1.5), 1.5);
    // The type takes part in equality, so 42 as Int64 and 42 as Int32 are different values.
    EXPECT_NE(number, Data(Int32(42)));

    const Data empty;
    EXPECT_TRUE(empty.Get<Int64>().IsError());
    // An empty value has no type to match, so a typed read fails and the fallback 7 comes back,
    // not a zero.
    EXPECT_EQ(empty.GetOr<Int64>(7), 7);
    EXPECT_EQ(empty, Data());
    EXPECT_NE(empty, number);

    // Copies are deep: writing one leaves the other.
    Data text(std::string("diffuse"));
    Data copy = text;
    *text.GetPtr<std::string>() = "specular";
    EXPECT_EQ(*copy.Get<std::string>(), "diffuse");
    EXPECT_NE(text, copy);
}

TEST(NodeValues, DictionaryCopiesAreIsolatedAndKeepInsertionOrder)
{
    DataDictionary original;
    // The keys go in as c, a, b, which is not their sorted order, so a dictionary that sorted its
    // keys would fail the GetKeys checks below.
    ASSERT_TRUE(original.Set(Id("c"), Int64(1)).IsOk());
    ASSERT_TRUE(original.Set(Id("a"), std::string("two")).IsOk());
    ASSERT_TRUE(original.Set(Id("b"), true).IsOk());
    // The empty id is refused as a key. The count of 3 checked later confirms that no entry was
    // added.
    EXPECT_TRUE(original.Set(Id(), Int64(0)).IsError());

    DataDictionary copy = original;
    // After the copy both dictionaries use one storage. The first write to copy separates them,
    // which is why IsShared turns false on original although original itself was not written.
    EXPECT_TRUE(original.IsShared());
    EXPECT_EQ(copy, original);

    // Replacing keeps the entry's place; the write copies, the original keeps its value.
    ASSERT_TRUE(copy.Set(Id("a"), std::string("changed")).IsOk());
    ASSERT_TRUE(copy.Set(Id("d"), Int64(4)).IsOk());
    EXPECT_FALSE(original.IsShared());
    EXPECT_EQ(*original.Get<std::string>(Id("a")), "two");
    EXPECT_FALSE(original.Contains(Id("d")));
    EXPECT_EQ(copy.GetKeys(), (std::vector<Id>{Id("c"), Id("a"), Id("b"), Id("d")}));
    EXPECT_NE(copy, original);

    EXPECT_TRUE(copy.Erase(Id("c")));
    // Erase tells whether there was an entry to remove, so a second call for the same key gives
    // false and changes nothing.
    EXPECT_FALSE(copy.Erase(Id("c")));
    EXPECT_EQ(copy.GetKeys(), (std::vector<Id>{Id("a"), Id("b"), Id("d")}));
    EXPECT_EQ(*copy.Get<Int64>(Id("d")), 4);
    EXPECT_EQ(original.GetCount(), 3u);

    // A dictionary inside a value is isolated the same way.
    Data nested(original);
    Data nestedCopy = nested;
    // The write goes through the pointer into nested, so nested reads 9 for "c" while nestedCopy
    // and original still read 1.
    ASSERT_TRUE(nested.GetPtr<DataDictionary>()->Set(Id("c"), Int64(9)).IsOk());
    EXPECT_EQ(*nestedCopy.GetPtr<DataDictionary>()->Get<Int64>(Id("c")), 1);
    EXPECT_EQ(*original.Get<Int64>(Id("c")), 1);

    // Missing key and mismatched read are errors, GetOr falls back.
    EXPECT_TRUE(original.Get<Int64>(Id("missing")).IsError());
    EXPECT_TRUE(original.Get<Int64>(Id("a")).IsError());
    EXPECT_EQ(original.GetOr<bool>(Id("missing"), true), true);
    // The untyped Get has no error to return: a missing key gives an empty Data.
    EXPECT_TRUE(original.Get(Id("missing")).IsEmpty());

}

TEST(NodeValues, ModuleTypeIsKnownByItsIdText)
{
    const Data swatch(Swatch{3, "red"});
    EXPECT_EQ(swatch.GetTypeId(), Id("test.datatype.swatch"));
    EXPECT_EQ(swatch.ToString(), "red#3");
    EXPECT_EQ(swatch, Data(Swatch{3, "red"}));
    EXPECT_NE(swatch, Data(Swatch{3, "blue"}));
    EXPECT_TRUE(swatch.Get<Int32>().IsError());

    // The other side of a module boundary has its own table of the type: same id, same type.
    static const zentor::DataType otherSide = zentor::MakeNativeDataType<Swatch>("test.datatype.swatch");
    // Makes sure that two separate tables are in play; with a single one the checks below would
    // not show that the id text decides.
    ASSERT_NE(&otherSide, &zentor::DataTypeOf<Swatch>::Get());
    const Swatch blue{5, "blue"};
    const Data fromOtherSide = Data::FromRaw(otherSide, &blue);
    ASSERT_TRUE(fromOtherSide.Is<Swatch>());
    EXPECT_EQ(fromOtherSide.Get<Swatch>()->name, "blue");
    EXPECT_EQ(fromOtherSide, Data(blue));
}

TEST(NodeValues, DelegatesAreEqualOnlyToThemselves)
{
    int calls = 0;
    // The lambda counts its calls through a reference, so calls must outlive each copy of the
    // delegate that is invoked.
    const zentor::CreateMaterialGraphFunc create = [&calls](const zentor::GraphModelRef&) {
        ++calls;
        return zentor::Result<void>();
    };
    const Data delegate(create);
    EXPECT_EQ(delegate.GetTypeId(), Id("zentor.nodes.CreateMaterialGraphFunc"));
    EXPECT_EQ(delegate, delegate);
    const Data copy = delegate;
    // A stored function has no content to compare, so even a copy that calls the same lambda
    // counts as unequal. Code must not look for a delegate by comparing values.
    EXPECT_NE(copy, delegate);

    // The copy still calls the same function.
    zentor::Result<zentor::CreateMaterialGraphFunc> stored = copy.Get<zentor::CreateMaterialGraphFunc>();
    ASSERT_TRUE(stored.IsOk());
    EXPECT_TRUE((*stored)(nullptr).IsOk());
    // Exactly one call: storing, copying and reading the delegate did not invoke it.
    EXPECT_EQ(calls, 1);

    // Delegates of the same signature but other meaning stay apart.
    EXPECT_TRUE(copy.Get<zentor::DescriptionFinalizer>().IsError());
    // The delegate is empty, yet its value still carries the type id of LayerSetUrlFunc.
    const Data other(zentor::LayerSetUrlFunc{});
    EXPECT_FALSE(other.Is<zentor::ImageNodeSetupFunc>());
    EXPECT_NE(other.GetTypeId(), delegate.GetTypeId());

    // References are equal when they name the same object.
    auto request = std::make_shared<DataDictionary>();
    EXPECT_EQ(Data(zentor::PreviewImageRequestRef(request)), Data(zentor::PreviewImageRequestRef(request)));
    EXPECT_NE(Data(zentor::PreviewImageRequestRef(request)),
              Data(zentor::PreviewImageRequestRef(std::make_shared<DataDictionary>())));
}

} // namespace
