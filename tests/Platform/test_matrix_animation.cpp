// Matrix animation of objects: keys set at evaluation, .kxd form and errors.
#include <gtest/gtest.h>

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <string>

using namespace kxhost;

namespace {

// Drives objects through keyed matrices and checks what evaluation leaves in them. Keys enter
// either through SetMatrixKeys or from .kxd text; the document time is then set and Evaluate
// writes the interpolated matrix into each object, where the checks read it back. The last two
// cases look at the text form: reading and writing it again, and the error text for malformed
// keys. The runtime is process-wide state, so it is reset on both sides of each test.
class MatrixAnimation : public ::testing::Test {
protected:
    void SetUp() override { Runtime().Reset(); }
    void TearDown() override { Runtime().Reset(); }

    // Sets the offset alone; the axes stay those of a default Matrix, which the interpolation
    // checks take to be unit axes.
    static Matrix At(double x, double y, double z)
    {
        Matrix m;
        m.off = Vector(x, y, z);
        return m;
    }
    // Keys act only during evaluation, so the time is set first and the matrix read last. EXPECT
    // is used because gtest's ASSERT macros need a function returning void.
    static Matrix MlAt(Document& doc, Object& object, HostTime t)
    {
        doc.SetTime(t);
        EXPECT_TRUE(doc.Evaluate(nullptr, true, true, true, 0));
        return object.GetMl();
    }
};

TEST_F(MatrixAnimation, EvaluationInterpolatesOffsetAndAxesAndHoldsOutside)
{
    Document doc;
    Object* parent = doc.AddObject(Onull, "Parent");
    Object* object = doc.AddObject(Onull, "Moving", parent);
    Matrix turned = At(100, 0, -40);
    // A quarter turn plus a third axis of length 3. Halfway, v1 is (0.5, 0.5, 0) with length about
    // 0.71, so an implementation that kept axes at unit length would fail here.
    turned.v1 = Vector(0, 1, 0);
    turned.v2 = Vector(-1, 0, 0);
    turned.v3 = Vector(0, 0, 3);
    ASSERT_TRUE(object->SetMatrixKeys({{HostTime{0, 1}, At(0, 0, 0)}, {HostTime{2, 30}, turned}}));
    // The factor is the time's share of the span from 0 to 2/30: 1/60 is a quarter of it and 1/30
    // a half. Times before the first key give 0, times after the last give 1. The mixed
    // denominators make sure times are compared by value.
    const struct {
        HostTime t;
        double f;
    } cases[] = {{{-1, 1}, 0}, {{0, 1}, 0}, {{1, 60}, 0.25}, {{1, 30}, 0.5}, {{2, 30}, 1}, {{5, 1}, 1}};
    for (const auto& c : cases) {
        const Matrix m = MlAt(doc, *object, c.t);
        const std::string what = std::to_string(c.t.num) + "/" + std::to_string(c.t.den);
        EXPECT_DOUBLE_EQ(m.off.x, 100 * c.f) << what;
        EXPECT_DOUBLE_EQ(m.off.z, -40 * c.f) << what;
        EXPECT_DOUBLE_EQ(m.v1.x, 1 - c.f) << what << ": axes component-wise, not renormalised";
        EXPECT_DOUBLE_EQ(m.v1.y, c.f) << what;
        EXPECT_DOUBLE_EQ(m.v2.x, -c.f) << what;
        EXPECT_DOUBLE_EQ(m.v3.z, 1 + 2 * c.f) << what;
    }
    // Depends on the last case, 5/1, having left the object at its second key; the parent has no
    // offset of its own.
    EXPECT_DOUBLE_EQ(object->GetMg().off.x, 100) << "the world matrix follows";

    // Only a change of the matrix is a matrix change.
    const UInt32 before = object->GetDirty(DIRTYFLAGS_MATRIX);
    MlAt(doc, *object, HostTime{9, 1});
    EXPECT_EQ(object->GetDirty(DIRTYFLAGS_MATRIX), before) << "held at the last key: nothing written";
    MlAt(doc, *object, HostTime{1, 60});
    EXPECT_NE(object->GetDirty(DIRTYFLAGS_MATRIX), before);

    // Objects in caches take their matrix too; one key holds its matrix at every time.
    auto cache = std::make_unique<Object>(Onull);
    ASSERT_TRUE(cache->SetMatrixKeys({{HostTime{3, 1}, At(0, 7, 0)}}));
    // The raw pointer is taken before the move, because the unique_ptr is empty once SetCache has
    // the object.
    Object* cached = cache.get();
    parent->SetCache(std::move(cache));
    MlAt(doc, *object, HostTime{0, 1});
    EXPECT_EQ(cached->GetMl().off, Vector(0, 7, 0));

    // 1/1 and 2/2 are the same moment, so ascending means strictly ascending by value, not by
    // numerator.
    EXPECT_FALSE(object->SetMatrixKeys({{HostTime{1, 1}, Matrix()}, {HostTime{2, 2}, Matrix()}})) << "keys must ascend";
    EXPECT_EQ(object->MatrixKeys().size(), 2u) << "a refused set keeps the keys";
    // An object without keys reports that nothing was applied.
    EXPECT_FALSE(doc.AddObject(Onull, "Still")->ApplyMatrixKeys(HostTime{0, 1}));
}

TEST_F(MatrixAnimation, KxdRoundTripKeepsTheKeys)
{
    // The plain matrix has x 5 while the keys start at 200, so a loader that applied the first key
    // would be caught.
    const std::string text = R"({"kxd": 1, "document": {"objects": [{"type": 5140, "name": "B",
        "matrix": [5, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1],
        "matrixKeys": [{"time": [0, 30], "matrix": [200, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]},
                       {"time": [2, 30], "matrix": [400, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]}]}]}})";
    std::string error;
    auto doc = ReadDocumentText(text, "moving.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    auto* object = dynamic_cast<Object*>(doc->GetFirstObject());
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(object->MatrixKeys().size(), 2u);
    EXPECT_EQ(object->GetMl().off.x, 5) << "loading sets no key";
    EXPECT_EQ(object->MatrixKeys()[1].time, (HostTime{2, 30}));
    // 1/30 lies midway between 0/30 and 2/30: 200 + 0.5 * (400 - 200) = 300.
    EXPECT_EQ(MlAt(*doc, *object, HostTime{1, 30}).off.x, 300);

    const std::string written = WriteDocumentText(*doc);
    auto back = ReadDocumentText(written, "moving.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // Comparing the second text with the first covers everything the writer emits, not just the
    // keys checked below.
    EXPECT_EQ(WriteDocumentText(*back), written);
    auto* read = dynamic_cast<Object*>(back->GetFirstObject());
    ASSERT_EQ(read->MatrixKeys().size(), 2u);
    EXPECT_EQ(read->MatrixKeys()[0].matrix, object->MatrixKeys()[0].matrix);

    Document plain;
    plain.AddObject(Onull, "Still");
    EXPECT_EQ(WriteDocumentText(plain).find("matrixKeys"), std::string::npos);
}

TEST_F(MatrixAnimation, MalformedKeysNameThePlace)
{
    // Each case supplies only the value of "matrixKeys"; head and tail put it into the first
    // object, hence objects[0] in the expected places.
    const std::string head = "{\"kxd\": 1, \"document\": {\"objects\": [{\"type\": 5140, \"matrixKeys\": ";
    const std::string tail = "}]}}";
    // A valid matrix, so that a case using it fails for its one intended reason.
    const std::string m = "[0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]";
    const std::string good = "{\"time\": [0, 1], \"matrix\": " + m + "}";
    const struct {
        std::string keys;
        const char* expected;
    } cases[] = {
        {"{}", "(document.objects[0]): expected an array of {\"time\", \"matrix\"} keys"},
        {"[3]", "(document.objects[0].matrixKeys[0]): a matrix key is {\"time\""},
        {"[{\"matrix\": " + m + "}]",
         "(document.objects[0].matrixKeys[0]): a matrix key needs \"time\" and \"matrix\""},
        {"[{\"time\": [0, 1], \"matrix\": " + m + ", \"scale\": 1}]", "unknown key \"scale\""},
        {"[{\"time\": [0, 0], \"matrix\": " + m + "}]", "denominator must be positive"},
        {"[" + good + ", " + good + "]", "(document.objects[0].matrixKeys[1]): matrix keys need ascending times"},
        {"[{\"time\": [0, 1], \"matrix\": [0, 0, 0]}]", "expected an array of 12 numbers"},
        {"[{\"time\": [0, 1], \"matrix\": [0, 0, \"nan\", 1, 0, 0, 0, 1, 0, 0, 0, 1]}]",
         "a matrix key needs finite numbers"},
    };
    for (const auto& c : cases) {
        const std::string text = head + c.keys + tail;
        std::string error;
        EXPECT_EQ(ReadDocumentText(text, "bad.kxd", error), nullptr) << text;
        // A substring match, so the message may carry more text around the expected part.
        EXPECT_NE(error.find(c.expected), std::string::npos) << "error: " << error << "\nwanted: " << c.expected;
    }
}

} // namespace
