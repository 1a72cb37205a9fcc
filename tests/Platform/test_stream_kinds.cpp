/*
 * Checks the value stream kept in stored custom data, first in memory, then through document text.
 * Values are read back in the order they were written, each under the type it was written as. The
 * document test parses a stream, writes the document, parses the result and expects equal values;
 * malformed items must then give no document and an error naming the file.
 */
#include <kxhost/customdata.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <gtest/gtest.h>

namespace {

// Splices the argument in as the items of a JSON array, so it may hold one item or several parted
// by commas.
std::string DocumentWith(const std::string& stream)
{
    return R"({"kxd": 1, "document": {"params": {"4000": {"customdata": {"type": 424243, "level": 1, "stream": [)" +
           stream + "]}}}}}";
}

} // namespace

TEST(ValueStreams, BoolsAndTypedValues)
{
    kxhost::ValueStream s;
    EXPECT_TRUE(s.WriteBool(true));
    EXPECT_TRUE(s.WriteVariant(HostVariant(HostLink(HostMarker({0xab, 0x01})))));
    EXPECT_TRUE(s.WriteVariant(HostVariant()));
    // Only what a document can keep of a typed value.
    EXPECT_FALSE(s.WriteVariant(HostVariant(Int32(3))));
    // Four writes, three entries: the refused one leaves nothing behind in the stream.
    EXPECT_EQ(s.Values().size(), 3u);
    Int32 i = 0;
    bool b = false;
    HostVariant v;
    EXPECT_FALSE(s.ReadInt32(i)); // a bool is no integer
    // The failed integer read must not move the read position, so the same bool is still next.
    EXPECT_TRUE(s.ReadBool(b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(s.ReadVariant(v));
    EXPECT_EQ(v.GetLink().GetTarget(), HostMarker({0xab, 0x01}));
    EXPECT_TRUE(s.ReadVariant(v));
    EXPECT_TRUE(v.IsNone());
}

TEST(ValueStreams, BoolsAndTypedValuesInDocuments)
{
    kxhost::Runtime().Reset();
    std::string error;
    auto doc = kxhost::ReadDocumentText(
        DocumentWith(R"({"bool": false}, {"variant": {"link": "AB01"}}, {"variant": {"link": ""}}, {"variant": null})"),
        "s.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    auto* stored = dynamic_cast<const kxhost::StoredCustomData*>(doc->GetDataInstance()->Find(4000)->GetAnyCustomData());
    ASSERT_NE(stored, nullptr);
    const auto& values = stored->Stream().Values();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].kind, kxhost::ValueStream::Kind::Bool);
    EXPECT_EQ(values[1].variant.GetLink().GetTarget(), HostMarker({0xab, 0x01}));
    // An empty link text gives a link without a target, which differs from the null of the next
    // item.
    EXPECT_TRUE(values[2].variant.GetLink().IsEmpty());
    EXPECT_TRUE(values[3].variant.IsNone());

    const std::string text = kxhost::WriteDocumentText(*doc);
    auto again = kxhost::ReadDocumentText(text, "s.kxd", error);
    ASSERT_NE(again, nullptr) << error;
    auto* back = dynamic_cast<const kxhost::StoredCustomData*>(again->GetDataInstance()->Find(4000)->GetAnyCustomData());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Stream().Values(), values);

    for (const char* bad : {R"({"bool": 1})", R"({"variant": 5})", R"({"variant": {"link": "abc"}})",
                            R"({"variant": {"link": "zz"}})", R"({"variant": {"path": "a"}})"}) {
        EXPECT_EQ(kxhost::ReadDocumentText(DocumentWith(bad), "s.kxd", error), nullptr) << bad;
        EXPECT_NE(error.find("s.kxd"), std::string::npos) << error;
    }
}
