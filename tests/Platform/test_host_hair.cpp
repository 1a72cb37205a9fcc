// Host hair objects: their .kxd form, the hairs the hair library generates from them in world
// space, the values along a hair, and the test switches of locking and generating.
#include <gtest/gtest.h>

#include <kx/hair.h>
#include <kxhost/document.h>
#include <kxhost/hair.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Exercises hair objects through the library table that kx::Host() looks up by id, with the
// objects read from .kxd text. SetUp resets the runtime, hands its table to kx and fetches the
// library; a test then loads a document, calls Generate for a hair set and its render data, and
// reads values from the two. TearDown expects no live hair allocations, so a test that generates
// has to free both before it ends.
class HostHair : public ::testing::Test {
protected:
    void SetUp() override
    {
        Runtime().Reset();
        kx::AttachHost(Runtime().Table());
        // The lookup goes through kx::Host(), so the table has to be attached first.
        lib = static_cast<const HostHairLibrary*>(kx::Host()->LookupLibrary(LIBRARY_HAIR, Int32(sizeof(HostHairLibrary))));
        // A fatal failure in SetUp keeps the test body from running, so the tests use lib without
        // a null check.
        ASSERT_NE(lib, nullptr);
    }
    void TearDown() override
    {
        // Counted before the reset, so the number is what the test itself left behind.
        EXPECT_EQ(LiveHairAllocations(), 0);
        Runtime().Reset();
    }
    // Puts the fragment into a document with one hair object. The extra text lands between two
    // commas and so needs at least one key; by default it is a matrix whose first three numbers
    // are the offset (0, 0, 5), followed by unit axes.
    static std::unique_ptr<Document> Load(const std::string& hair, std::string& error,
                                          const std::string& extra = R"("matrix": [0, 0, 5, 1, 0, 0, 0, 1, 0, 0, 0, 1])")
    {
        return ReadDocumentText(R"({"kxd": 1, "document": {"objects": [{"type": 1017305, "name": "H", )" + extra +
                                    R"(, "hair": {)" + hair + "}}]}}",
                                "hair.kxd", error);
    }
    // A failed load is reported but does not stop the test, so callers assert the document before
    // they use it.
    static std::unique_ptr<Document> Load(const std::string& hair)
    {
        std::string error;
        std::unique_ptr<Document> doc = Load(hair, error);
        EXPECT_TRUE(doc) << error;
        return doc;
    }
    const HostHairLibrary* lib = nullptr;
};

TEST_F(HostHair, RowsAndGridsOfRootsGrowInWorldSpace)
{
    std::unique_ptr<Document> doc = Load(R"("roots": {"row": {"start": [0, 0, 0], "step": [10, 0, 0], "count": 3}},
                                            "direction": [0, 2, 0], "length": 6, "segments": 3,
                                            "thickness": [4, 1], "color": [[1, 0, 0], [0, 0, 1]],
                                            "transparency": [0, 0.5], "uv": [[0, 0], [0.5, 1], [1, 1]],
                                            "withoutRootData": [2])");
    ASSERT_TRUE(doc);
    HostObject* hair = doc->GetFirstObject();
    ASSERT_NE(dynamic_cast<HairObject*>(hair), nullptr);
    HostHairRenderData* data = nullptr;
    HostHairSet* set = lib->Generate(hair, 0, -1, -1, &data, 0);
    ASSERT_TRUE(set && data);
    EXPECT_EQ(lib->GetHairCount(set), 3);
    EXPECT_EQ(lib->GetSegmentCount(set), 3);
    const Vector* points = lib->GetPoints(set);
    // Hair 1 starts at its root, moved by the object's z of 5, and grows 2 a segment.
    EXPECT_EQ(points[4], Vector(10, 0, 5));
    // Three segments make four points a hair, so hair 1 covers points 4 to 7 and its tip is 3 x 2
    // = 6 up. The direction's length of 2 does not stretch the hair.
    EXPECT_EQ(points[7], Vector(10, 6, 5));
    EXPECT_EQ(lib->GetRoot(set, 1).position, Vector(10, 0, 5));
    EXPECT_EQ(lib->GetRoot(set, 1).normal, Vector(0, 1, 0));
    HostHairRootData root;
    EXPECT_TRUE(lib->GetRootData(set, 1, &root));
    // Hair 2 is listed in "withoutRootData": it is generated and counted, but has no root data to
    // give.
    EXPECT_FALSE(lib->GetRootData(set, 2, &root));
    // Halfway from 4 at the root to 1 at the tip: 4 + 0.5 x (1 - 4) = 2.5.
    EXPECT_DOUBLE_EQ(lib->GetThickness(data, set, 0, 0.5), 2.5);
    EXPECT_EQ(lib->GetColor(data, set, 0, 0.5), Vector(0.5, 0, 0.5));
    EXPECT_DOUBLE_EQ(lib->GetTransparency(data, set, 0, 1.0), 0.5);
    EXPECT_EQ(lib->GetTranslucency(data, set, 0, 0.0, Vector(0.1, 0.2, 0.3)), Vector(0.1, 0.2, 0.3))
        << "without translucency colours the hair's own";
    Vector v;
    EXPECT_FALSE(lib->GetSpecular(data, set, 0, 0.0, &v));
    ASSERT_TRUE(lib->GetUV(data, set, 1, 0.3, &v));
    EXPECT_EQ(v, Vector(0.5, 1, 0));
    Float results[kHairMaterialResults];
    lib->GetMaterial(data, set, 0, results);
    EXPECT_EQ(results[3], 1.0) << "the diffuse weight";
    // The set and the render data are released separately, and before both variables are reused
    // for the second document.
    lib->FreeHairSet(set);
    lib->FreeRenderData(data);

    doc = Load(R"("roots": {"grid": {"start": [0, 0, 0], "stepU": [1, 0, 0], "stepV": [0, 0, 1], "countU": 2,
                                     "countV": 3}}, "segments": 0)");
    ASSERT_TRUE(doc);
    set = lib->Generate(doc->GetFirstObject(), 0, -1, -1, &data, 0);
    EXPECT_EQ(lib->GetHairCount(set), 6);
    EXPECT_EQ(lib->GetPoints(set), nullptr) << "no segments, no points";
    // The last hair is the far corner of the grid: 1 x stepU + 2 x stepV = (1, 0, 2), and the
    // matrix adds 5 to z.
    EXPECT_EQ(lib->GetRoot(set, 5).position, Vector(1, 0, 7));
    lib->FreeHairSet(set);
    lib->FreeRenderData(data);
}

TEST_F(HostHair, TheDefinitionSurvivesACopyAndTheFile)
{
    std::unique_ptr<Document> doc = Load(R"("roots": [[1, 2, 3]], "segments": 2, "specular": [[1, 1, 1], [0, 0, 0]])");
    ASSERT_TRUE(doc);
    const std::string text = WriteDocumentText(*doc);
    std::string error;
    std::unique_ptr<Document> again = ReadDocumentText(text, "again.kxd", error);
    ASSERT_TRUE(again) << error;
    std::unique_ptr<HostElement> copy(doc->GetFirstObject()->GetClone());
    // A failed clone enters the loop as null and stops at the assertion on the cast.
    for (HostObject* o : {again->GetFirstObject(), copy ? copy->ToObject() : nullptr}) {
        auto* hair = dynamic_cast<HairObject*>(o);
        ASSERT_NE(hair, nullptr);
        ASSERT_EQ(hair->Definition().roots.size(), 1u);
        EXPECT_EQ(hair->Definition().roots[0], Vector(1, 2, 3));
        EXPECT_TRUE(hair->Definition().hasSpecular);
        EXPECT_EQ(hair->Definition().segments, 2);
    }
}

TEST_F(HostHair, LockingAndTheTestSwitches)
{
    std::unique_ptr<Document> doc = Load(R"("roots": [[0, 0, 0]])");
    ASSERT_TRUE(doc);
    auto* hair = dynamic_cast<HairObject*>(doc->GetFirstObject());
    ASSERT_NE(hair, nullptr);
    EXPECT_TRUE(lib->Lock(hair, doc.get(), 0, 1, 0));
    EXPECT_TRUE(lib->IsLocked(hair));
    EXPECT_FALSE(lib->Lock(hair, doc.get(), 0, 1, 0)) << "locked already";
    lib->Unlock(hair);
    EXPECT_FALSE(lib->IsLocked(hair));

    hair->SetTestMode(HairTestMode::LockedElsewhere);
    EXPECT_TRUE(lib->IsLocked(hair));
    // Unlock ends the simulated foreign lock as well, which is why the next Lock succeeds.
    lib->Unlock(hair);
    EXPECT_TRUE(lib->Lock(hair, doc.get(), 0, 1, 0));
    // Released so that the refusal below comes from the test mode and not from a lock still held.
    lib->Unlock(hair);
    hair->SetTestMode(HairTestMode::RefuseLock);
    EXPECT_FALSE(lib->Lock(hair, doc.get(), 0, 1, 0));
    hair->SetTestMode(HairTestMode::RefuseGenerate);
    HostHairRenderData* data = nullptr;
    EXPECT_EQ(lib->Generate(hair, 0, -1, -1, &data, 0), nullptr);
    // A refused Generate leaves the render data null, so there is nothing to free here.
    EXPECT_EQ(data, nullptr);
}

TEST_F(HostHair, MalformedHairIsRefused)
{
    // The message is a part of the expected error, not its full text. The "material" case lists 21
    // values, one more than is allowed.
    const struct {
        const char* hair;
        const char* message;
    } cases[] = {
        {R"("roots": 3)", "a list of points, a row or a grid"},
        {R"("roots": {"row": {"start": [0, 0, 0], "step": [1, 0, 0], "count": -1}})", "a count is 0 to"},
        {R"("segments": -1)", "\"segments\" is 0 to 65535"},
        {R"("thickness": [1, 2, 3])", "is a number or [root, tip]"},
        {R"("color": [[1, 0, 0]])", "[root colour, tip colour]"},
        {R"("roots": [[0, 0, 0]], "uv": [])", "one [u, v] per root"},
        {R"("material": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21])", "up to 20"},
        {R"("fur": 1)", "unknown key \"fur\""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(Load(c.hair, error)) << c.hair;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.hair << ": " << error;
    }
    std::string error;
    // Load writes the hair type itself, so an object of another type needs its own text.
    EXPECT_FALSE(ReadDocumentText(R"({"kxd": 1, "document": {"objects": [{"type": 5100, "hair": {}}]}})", "x.kxd",
                                  error));
    EXPECT_NE(error.find("only hair objects"), std::string::npos) << error;
}

} // namespace
