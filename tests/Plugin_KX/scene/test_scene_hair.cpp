// Hair geometry: host hair objects generated through the host's hair library and the outside
// hair plug-in's strands, written into core hair objects.
#include "test_polygon_mesh_support.h"

#include "OrnatrixHair.h"
#include "SceneHair.h"

#include <kxhost/hair.h>
#include <kxhost/tracking.h>
#include <lw/lwcore.h>
#include <lw/lwhair.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The hair comes from kx::New, so it is handed back through DestroySceneGeometry and not through
// the plain delete that a unique_ptr would use by default. The pointer is converted to the base
// type SceneGeometry first.
struct HairDeleter {
    void operator()(SceneHair* hair) const
    {
        SceneGeometry* g = hair;
        DestroySceneGeometry(g);
    }
};

// A test loads document text, tracks a host object by name and passes the record to Geometry,
// which makes it the sole entry of users. Update, Steps and Sample then work on that record
// through the shared users and ctx, and the static readers Vertex and Words take values back out
// of the core hair's vertex records. A test with several hairs must therefore finish with one
// before it makes the next.
class SceneHairs : public PolygonMeshFixture {
protected:
    // The scene hairs go first, then the base fixture with its document. The allocation count is
    // read last, so a hair set or render data still held by either of them shows up as a failure
    // here.
    void TearDown() override
    {
        hairs.clear();
        PolygonMeshFixture::TearDown();
        EXPECT_EQ(kxhost::LiveHairAllocations(), 0) << "every hair set and render data is freed";
    }
    // Takes one or more JSON objects separated by commas and wraps them in a document. The
    // assertion leaves only this helper: after a parse error the calling test goes on, but the
    // failure and the reader's message are recorded.
    void LoadText(const std::string& objects)
    {
        std::string error;
        document = kxhost::ReadDocumentText(R"({"kxd": 1, "document": {"objects": [)" + objects + "]}}",
                                            "hair.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        Use(document.get());
    }
    // A hair object of the definition (JSON members of "hair").
    static std::string Hair(const std::string& name, const std::string& definition,
                            const std::string& matrix = "[0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]")
    {
        // The matrix has twelve numbers, the offset first and then the three axes. A first number
        // of 100 with unit axes therefore moves the hair by 100 along x.
        return R"({"type": 1017305, "name": ")" + name + R"(", "matrix": )" + matrix + R"(, "hair": {)" +
               definition + "}}";
    }
    kxhost::HairObject& HostHair(const std::string& name)
    {
        auto* hair = dynamic_cast<kxhost::HairObject*>(FindObject(name));
        EXPECT_NE(hair, nullptr) << name;
        return *hair;
    }
    // Replaces users by the one tracked object and initialises a new SceneHair for it. The key is
    // the number of hairs made so far, so the first gets 1 and the second 2. Tests pass false for
    // initialised when the object is expected to be refused as hair geometry.
    SceneHair& Geometry(TrackedObject& tracked, bool initialised = true)
    {
        hairs.push_back(std::unique_ptr<SceneHair, HairDeleter>(kx::New<SceneHair>()));
        SceneHair& hair = *hairs.back();
        users = {&tracked};
        const uint64_t key = hairs.size();
        EXPECT_EQ(hair.Initialize(users, &key, ctx), initialised);
        return hair;
    }
    // New deformation steps, the layout declared again for them.
    void Steps(SceneHair& hair, uint32_t steps)
    {
        // The number asked for is not always the number kept: a request for 2 ends as 3
        // deformation steps with velocity. Tests that depend on the count read it back from the
        // hair.
        hair.SetDeformationSteps(steps);
        hair.flags |= GEOMETRY_REBUILD | GEOMETRY_RESEND;
        ASSERT_TRUE(hair.SetUpCoreObject(users, ctx));
    }
    // Samples step i of the series (the object placed at x first).
    bool Sample(SceneHair& hair, uint32_t i, double x = 0.0)
    {
        HostObject* object = users.empty() ? nullptr : (*users.begin())->Leaf();
        Matrix m;
        // Only the offset is set, so the samples of a series differ by a shift along x and the
        // expected values can be worked out by adding x to each root.
        m.off = Vector(x, 0, 0);
        object->SetMl(m);
        // The sample count is read from the hair and not passed in by the test, so the entry
        // agrees with whatever number the hair settled on in Steps.
        const std::vector<MotionDeformEntry> entries{MotionDeformEntry{hair.GetDeformationSampleCount(), i, false}};
        return hair.SampleDeformation(users, entries, ctx);
    }
    static std::vector<float> Vertex(const LWMeshHair& hair, uint32_t strand, uint32_t vertex,
                                     const std::string& channelName, uint32_t count, uint32_t sample = 0)
    {
        // The values start at -99, which no test expects, so a channel or vertex that cannot be
        // found does not pass for a row of zeros.
        std::vector<float> out(count, -99.0f);
        const LWVertexData::Channel* channel = FindChannel(hair, channelName);
        const uint8_t* record = hair.GetStrandVertex(strand, vertex);
        EXPECT_NE(channel, nullptr) << channelName;
        EXPECT_NE(record, nullptr) << strand << "/" << vertex;
        // The EXPECT lines above do not return, hence the check before the copy. A value lies at
        // the record's start plus the channel's offset plus one sampleStride for each earlier
        // sample, and each float takes 4 bytes.
        if (channel && record)
            std::memcpy(out.data(), record + channel->offset + sample * channel->sampleStride, count * 4);
        return out;
    }
    // Reads packed attributes, whose bits are not meant as floats: the bytes fetched by Vertex are
    // copied unchanged into 32-bit words. It looks at the strand's first vertex and the first
    // sample.
    static std::vector<uint32_t> Words(const LWMeshHair& hair, uint32_t strand, const std::string& channelName,
                                       uint32_t count)
    {
        const std::vector<float> f = Vertex(hair, strand, 0, channelName, count);
        std::vector<uint32_t> out(count);
        std::memcpy(out.data(), f.data(), count * 4);
        return out;
    }

    // Growing the vector moves the unique_ptrs and not the hairs they own, so references returned
    // by Geometry stay usable until TearDown clears the list.
    std::vector<std::unique_ptr<SceneHair, HairDeleter>> hairs;
};

// Three roots with number 1 lacking root data must give two strands, and 10 segments give 11
// vertices each. Position and radius are checked at the root, the middle and the tip.
TEST_F(SceneHairs, SegmentsGiveStrandsAndHairsWithoutRootDataAreSkipped)
{
    LoadText(Hair("H", R"("roots": [[0, 0, 0], [5, 0, 0], [10, 0, 0]], "withoutRootData": [1],
                          "segments": 10, "length": 20, "thickness": [2, 6])",
                  "[100, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1]"));
    TrackedObject& tracked = Track("H");
    SceneHair& hair = Geometry(tracked);
    EXPECT_EQ(hair.flags & (GEOMETRY_OWN_TRANSFORM | GEOMETRY_DEFERRED), 0u) << "world space, updated inline";
    ASSERT_TRUE(hair.Update(users, ctx));
    EXPECT_NE(hair.flags & GEOMETRY_HAS_PRIMITIVES, 0u);
    ASSERT_NE(hair.coreHair, nullptr);
    const LWMeshHair& core = *hair.coreHair;
    ASSERT_EQ(core.GetNumStrands(), 2u);
    EXPECT_TRUE(log.Lines().empty()) << "a hair without root data is skipped silently";
    for (uint32_t s = 0; s < 2; ++s) {
        ASSERT_EQ(core.GetStrandVertexCount(s), 11u);
        // Core strand 1 is the third root, since the second was skipped: 100 from the object's
        // matrix plus 10 from the root gives 110, where the skipped root would have given 105.
        const float x = s == 0 ? 100.0f : 110.0f; // placed in world space
        // The fourth number is a radius, half the thickness. Thickness runs from 2 to 6, so
        // vertices 0, 5 and 10 have 2, 4 and 6 and give 1, 2 and 3. The length of 20 puts the same
        // vertices at y 0, 10 and 20.
        EXPECT_EQ(Vertex(core, s, 0, "<<position+radius>>", 4), (std::vector<float>{x, 0, 0, 1}));
        EXPECT_EQ(Vertex(core, s, 5, "<<position+radius>>", 4), (std::vector<float>{x, 10, 0, 2}));
        EXPECT_EQ(Vertex(core, s, 10, "<<position+radius>>", 4), (std::vector<float>{x, 20, 0, 3}))
            << "the last vertex takes the thickness at 1";
    }
    // The identifier hashes the five characters of the tracked name, without a terminating zero,
    // from a seed of 0.
    EXPECT_EQ(hair.geometryId, HashBytes("doc:H", 5, 0));
}

// Host hair is generated in world space: a move of the hair object, or of an object above it,
// makes it generate again where it now is; an unchanged update builds nothing.
TEST_F(SceneHairs, AMovedHairObjectIsGeneratedAgainWhereItNowIs)
{
    LoadText(R"({"type": 5140, "name": "Parent", "matrix": [0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1], "children": [)" +
             Hair("H", R"("roots": [[0, 0, 0]], "segments": 1, "length": 10)") + "]}");
    HostObject* parent = FindObject("Parent");
    ASSERT_NE(parent, nullptr);
    HostObject* child = parent->GetDown();
    ASSERT_NE(child, nullptr);
    // The record is built by hand with an empty link path and a path of one element, the child
    // itself. The list holds records by unique_ptr, so the address that Geometry stores in users
    // does not change.
    records.push_back(std::make_unique<TrackedObject>(LinkPath{}, std::vector<PathElement>{PathElement{child, {}}}, "doc:H"));
    records.back()->uniqueName = "doc:H";
    SceneHair& hair = Geometry(*records.back());
    ASSERT_TRUE(hair.Update(users, ctx));
    // The core hair is looked up again on each call, so the lambda reads the current strands after
    // every update and not those present when it was written.
    const auto root = [&] { return Vertex(*hair.coreHair, 0, 0, "<<position+radius>>", 3); };
    EXPECT_EQ(root(), (std::vector<float>{0, 0, 0}));
    const struct {
        const char* moved;
        float x;
    } moves[] = {{"H", 5}, {"Parent", 12}};
    for (const auto& m : moves) {
        Matrix place;
        // x is the expected world position, not the matrix to set. The child is moved to 5 itself;
        // the parent is then moved to 12 - 5 = 7, and the child's own offset of 5 on top gives 12.
        place.off = Vector(m.x - (std::string(m.moved) == "Parent" ? 5 : 0), 0, 0);
        (std::string(m.moved) == "Parent" ? parent : child)->SetMl(place);
        ASSERT_TRUE(hair.Update(users, ctx)) << m.moved;
        EXPECT_EQ(root(), (std::vector<float>{m.x, 0, 0})) << m.moved;
    }
    // Nothing moved: the host is not asked to generate (it would refuse now).
    auto* host = dynamic_cast<kxhost::HairObject*>(child);
    ASSERT_NE(host, nullptr);
    host->SetTestMode(kxhost::HairTestMode::RefuseGenerate);
    EXPECT_TRUE(hair.Update(users, ctx));
    EXPECT_EQ(root(), (std::vector<float>{12, 0, 0}));
    host->SetTestMode(kxhost::HairTestMode::Normal);
}

// Three segments give four vertices at 0, 1/3, 2/3 and 1 along the hair. The attributes are packed
// into bytes or 16-bit fractions, and the test pins down the byte order and the rounding, which
// cuts off and does not round up.
TEST_F(SceneHairs, PackedAttributesOfTheFirstVertex)
{
    LoadText(Hair("H", R"("roots": [[0, 0, 0]], "segments": 3, "color": [[0.25, 0.25, 0.25], [1, 0, 0]],
                          "transparency": [0, 1], "specular": [[0, 0.5, 1], [0, 0.5, 1]], "uv": [[0.5, 1]],
                          "material": [1, 1, 1, 0.5, 0.25, 1, -2, 0, 0, 0.5, 0, 1, 7.5])"));
    struct Case {
        bool linear;
        uint32_t quarter; // the byte of 0.25
        uint32_t third;   // the red byte at 1/3: 0.5 from 0.25 to 1
    };
    // With the setting off a colour goes through a square root before packing: 0.25 becomes 0.5,
    // times 255 is 127.5, cut to 127, and 0.5 becomes 0.7071, which gives 180. With it on the
    // values are used as they are: 0.25 gives 63 and 0.5 gives 127.
    const Case cases[] = {{false, 127, 180}, {true, 63, 127}};
    for (const Case& c : cases) {
        frame.renderSettings.SetBool(20914, c.linear);
        // A new geometry is made on each pass, so the strands are built under the setting just
        // chosen and nothing is left over from the pass before.
        TrackedObject& tracked = Track("H");
        SceneHair& hair = Geometry(tracked);
        ASSERT_TRUE(hair.Update(users, ctx));
        const LWMeshHair& core = *hair.coreHair;
        // The four words belong to four successive vertices, beginning with the first. Within a
        // word red is the lowest byte, then green and blue, and the transparency is the highest.
        const std::vector<uint32_t> colour = Words(core, 0, "__LWKX_hair_color_trans", 4);
        EXPECT_EQ(colour[0], c.quarter | c.quarter << 8 | c.quarter << 16) << c.linear;
        EXPECT_EQ(colour[1] & 0xff, c.third) << c.linear;
        // The tip colour is (1, 0, 0), and a square root leaves 0 and 1 alone, so this word is the
        // same for both settings.
        EXPECT_EQ(colour[3], 255u | 255u << 24) << "red and the transparency of 1 at the tip";
        // Translucency: the colour itself without a square root, opaque.
        EXPECT_EQ(Words(core, 0, "__LWKX_hair_translucency", 4)[0], 63u | 63u << 8 | 63u << 16 | 255u << 24);
        // The two colour stops are equal, so any vertex would do. The 0.5 gives 127 in both
        // passes, which shows that the specular colour takes no square root; with one it would be
        // 180.
        EXPECT_EQ(Words(core, 0, "__LWKX_hair_specular", 4)[2], 0u | 127u << 8 | 255u << 16 | 255u << 24);
        // A coordinate takes one byte, so a word holds two pairs: 0.5 gives 127 and 1 gives 255,
        // twice over. Two words therefore cover the four vertices.
        EXPECT_EQ(Words(core, 0, "__LWKX_hair_uv", 2), (std::vector<uint32_t>{127u | 255u << 8 | 127u << 16 | 255u << 24,
                                                                              127u | 255u << 8 | 127u << 16 | 255u << 24}));
        // Results 5, 4, 6 and 7 (negative is 0); 10 and 12 as 16-bit fractions; 13 as it is.
        const std::vector<uint32_t> material = Words(core, 0, "__LWKX_hair_material_data", 3);
        // Counting the listed results from one, number 5 is 0.25 and gives 63, number 4 is 0.5 and
        // gives 127, and number 6 is 1 and gives 255. Number 7 is -2, held at 0, so the highest
        // byte stays empty.
        EXPECT_EQ(material[0], 63u | 127u << 8 | 255u << 16);
        // Half of 65535 is 32767.5, cut to 32767 for result 10. Result 12 is 1 and fills the upper
        // 16 bits.
        EXPECT_EQ(material[1], 32767u | 65535u << 16);
        float thirteen = 0;
        std::memcpy(&thirteen, &material[2], 4);
        EXPECT_EQ(thirteen, 7.5f);
    }
    frame.renderSettings.SetBool(20914, false);
    // Without a specular colour or UVs the queries fail: black and (0, 0).
    LoadText(Hair("P", R"("roots": [[0, 0, 0]], "segments": 1)"));
    TrackedObject& plain = Track("P");
    SceneHair& hair = Geometry(plain);
    ASSERT_TRUE(hair.Update(users, ctx));
    EXPECT_EQ(Words(*hair.coreHair, 0, "__LWKX_hair_specular", 4)[0], 255u << 24);
    EXPECT_EQ(Words(*hair.coreHair, 0, "__LWKX_hair_uv", 2), (std::vector<uint32_t>{0, 0}));
}

// The update has to lock the host object, generate and unlock again. Each case makes a different
// step go wrong through the host's test mode and checks the return value, the log and the lock
// left behind.
TEST_F(SceneHairs, LockingAndGenerating)
{
    LoadText(Hair("H", R"("roots": [[0, 0, 0]], "segments": 2)"));
    struct Case {
        kxhost::HairTestMode mode;
        bool built;
        const char* line; // null: none
    };
    const Case cases[] = {
        {kxhost::HairTestMode::LockedElsewhere, true, nullptr}, // unlocked and locked again
        {kxhost::HairTestMode::RefuseLock, false, "Could not lock hair object"},
        {kxhost::HairTestMode::RefuseGenerate, false, "Could not generate hair"},
    };
    const HostHairLibrary* lib = GetHostHairLibrary();
    ASSERT_NE(lib, nullptr);
    for (const Case& c : cases) {
        log.Clear();
        kxhost::HairObject& object = HostHair("H");
        object.SetTestMode(c.mode);
        TrackedObject& tracked = Track("H");
        SceneHair& hair = Geometry(tracked);
        EXPECT_EQ(hair.Update(users, ctx), c.built) << int(c.mode);
        // The core hair exists even after a refused update, because it is there before generating
        // begins; it just holds no strands.
        EXPECT_EQ(hair.coreHair->GetNumStrands(), c.built ? 1u : 0u) << int(c.mode);
        // The lock is asked for at the library and not at the hair. It must be gone on every path,
        // also when locking worked and generating was refused.
        EXPECT_FALSE(lib->IsLocked(&object)) << int(c.mode);
        if (c.line)
            EXPECT_EQ(log.Count(LW_LOG_ERROR, c.line), 1u) << int(c.mode);
        else
            EXPECT_TRUE(log.Lines().empty()) << int(c.mode);
        // A failed sample fails the same way.
        if (!c.built) {
            std::vector<HairVertex> sample;
            EXPECT_FALSE(hair.SampleHostHair(tracked, sample, ctx));
            EXPECT_FALSE(lib->IsLocked(&object));
        }
        // The mode belongs to the host object, which all cases share, so it is put back before the
        // next one.
        object.SetTestMode(kxhost::HairTestMode::Normal);
    }
}

// Two hairs of two segments give 3 vertices each, so a sample has 6 entries. The definition is
// edited between samples: first a hair loses its root data, which is tolerated, then a third hair
// appears, which changes the number of entries.
TEST_F(SceneHairs, DeformationSamplesOfAnotherHairCountDisableTheBlur)
{
    LoadText(Hair("H", R"("roots": [[0, 0, 0], [1, 0, 0]], "segments": 2)"));
    TrackedObject& tracked = Track("H");
    SceneHair& hair = Geometry(tracked);
    Steps(hair, 3);
    // With three steps declared the update succeeds without writing strands; those come only once
    // the samples have been taken.
    ASSERT_TRUE(hair.Update(users, ctx)) << "waits for its samples";
    EXPECT_EQ(hair.coreHair->GetNumStrands(), 0u);
    ASSERT_TRUE(Sample(hair, 0));
    // The object loses a hair before the next sample: its root without root data keeps the
    // older entries.
    kxhost::HairObject& object = HostHair("H");
    kxhost::HairDefinition d = object.Definition();
    d.withoutRootData = {1};
    object.SetDefinition(d, object.Source());
    ASSERT_TRUE(Sample(hair, 1, 5.0));
    EXPECT_EQ(hair.samples[1].size(), 6u);
    EXPECT_EQ(hair.samples[1][0].x, 5.0f);
    // The second hair owns entries 3 to 5. Sampled, its root would have given 1 + 5 = 6, and a
    // copy of the first sample would have given 1. The 0 shows that its entries were not written
    // at all.
    EXPECT_EQ(hair.samples[1][3].x, 0.0f) << "a hair without root data keeps its entries";
    d.roots.push_back(Vector(2, 0, 0));
    object.SetDefinition(d, object.Source());
    ASSERT_TRUE(Sample(hair, 2));
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Object: 'doc:H' Contains inconsistent topology. Disabling Deformation Blur."),
              1u);
    // A change of hair count is not an error: the sample call returned true, and the hair falls
    // back from three samples to one, with strands to render and no sampled step counted any more.
    EXPECT_EQ(hair.coreHair->GetDeformationSampleCount(), 1u);
    EXPECT_EQ(hair.coreHair->GetNumStrands(), 2u);
    EXPECT_EQ(hair.sampledSteps, 0u);
}

TEST_F(SceneHairs, StepsWithVelocityMergeIntoTwoSamples)
{
    LoadText(Hair("H", R"("roots": [[0, 0, 0]], "segments": 1, "length": 10)"));
    TrackedObject& tracked = Track("H");
    SceneHair& hair = Geometry(tracked);
    Steps(hair, 2);
    // Two steps with velocity are sampled three times, since the movement at the middle sample is
    // worked out from its two neighbours.
    ASSERT_EQ(hair.deformationSteps, 3u);
    ASSERT_NE(hair.flags & GEOMETRY_VELOCITY_DEFORM, 0u);
    ASSERT_TRUE(Sample(hair, 0, 0.0));
    ASSERT_TRUE(Sample(hair, 1, 10.0));
    ASSERT_TRUE(Sample(hair, 2, 30.0));
    ASSERT_EQ(hair.coreHair->GetNumStrands(), 1u);
    // The three samples at x 0, 10 and 30 leave two in the core. Their half distance is (30 - 0) /
    // 2 = 15 around the middle position 10, which gives -5 and 25. The y of 10 and the radius do
    // not move.
    EXPECT_EQ(hair.coreHair->GetDeformationSampleCount(), 2u);
    // P1 -/+ (P2 - P0) / 2: 10 -/+ 15.
    EXPECT_EQ(Vertex(*hair.coreHair, 0, 1, "<<position+radius>>", 4, 0), (std::vector<float>{-5, 10, 0, 0.5f}));
    EXPECT_EQ(Vertex(*hair.coreHair, 0, 1, "<<position+radius>>", 4, 1), (std::vector<float>{25, 10, 0, 0.5f}));
}

// --- the outside hair plug-in's strands ---

class FakeStrands final : public OrnatrixHairInterface {
public:
    std::vector<std::vector<std::array<float, 3>>> strands;
    std::vector<float> widths;            // per vertex of all strands; empty: none
    std::vector<std::array<float, 3>> uv; // per vertex; empty: no channel
    std::vector<Int32> counts;            // when set, reported in place of the strands' sizes
    Int32 vertexCount = -1;               // when set, reported in place of the sum
    float offset = 0;                     // added to x
    // Counts the points asked for, not those that exist. It is mutable because the reading methods
    // are const, and tests reset it to measure a single build.
    mutable size_t pointsRead = 0;

    Int32 GetStrandCount() const override { return Int32(strands.size()); }
    Int32 GetVertexCount() const override
    {
        if (vertexCount >= 0)
            return vertexCount;
        Int32 n = 0;
        for (const auto& s : strands)
            n += Int32(s.size());
        return n;
    }
    void GetStrandPointCounts(Int32 first, Int32 count, Int32* out) const override
    {
        // The output is indexed from 0 while strands are numbered from first. The counts list lets
        // a test report sizes that disagree with the points really held.
        for (Int32 i = 0; i < count; ++i)
            out[i] = counts.empty() ? Int32(strands[size_t(first + i)].size()) : counts[size_t(first + i)];
    }
    void GetStrandFirstVertexIndices(Int32 first, Int32 count, Int32* out) const override
    {
        // The sum starts at strand 0 even when first is later, because the indices refer to the
        // whole hair. For strands of 5 and 2 vertices, asking for strand 1 alone gives 5. The real
        // sizes are used here, never the counts list.
        Int32 a = 0;
        for (Int32 i = 0; i < first + count; ++i) {
            if (i >= first)
                out[i - first] = a;
            a += Int32(strands[size_t(i)].size());
        }
    }
    // Reading past a strand's end gives points of -1 instead of failing, so a test can see from
    // the values that it happened. Points are written three floats apart, and the last parameter
    // is ignored.
    void GetStrandPoints(Int32 strand, Int32 first, Int32 count, float* out, Int32) const override
    {
        const auto& s = strands[size_t(strand)];
        for (Int32 i = 0; i < count; ++i) {
            const size_t at = size_t(first + i);
            const std::array<float, 3> p = at < s.size() ? s[at] : std::array<float, 3>{-1, -1, -1};
            out[3 * i] = p[0] + offset;
            out[3 * i + 1] = p[1];
            out[3 * i + 2] = p[2];
        }
        pointsRead += size_t(count);
    }
    bool HasWidths() const override { return !widths.empty(); }
    void GetWidths(Int32 first, Int32 count, float* out) const override
    {
        // The widths run through the vertices of all strands in order, so the first vertex of a
        // later strand comes after all those of the earlier ones. Past the end of the list the
        // width is 1.
        for (Int32 i = 0; i < count; ++i)
            out[i] = size_t(first + i) < widths.size() ? widths[size_t(first + i)] : 1.0f;
    }
    Int32 GetTextureCoordinateChannelCount() const override { return uv.empty() ? 0 : 1; }
    void GetTextureCoordinates(Int32, Int32 first, Int32 count, float* out, Int32) const override
    {
        for (Int32 i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                out[3 * i + k] = size_t(first + i) < uv.size() ? uv[size_t(first + i)][size_t(k)] : 0.0f;
    }
};

// Notes the name and type asked for, so that a test can check the request, and hands out the
// shared strands. Resetting the pointer makes it answer that there is no hair.
class FakeProvider final : public OrnatrixInterfaceProvider {
public:
    std::shared_ptr<OrnatrixHairInterface> GetInterface(const char* name, Int32 typeId) override
    {
        asked = std::string(name) + " " + std::to_string(typeId);
        return hair;
    }
    std::shared_ptr<FakeStrands> hair = std::make_shared<FakeStrands>();
    std::string asked;
};

class OrnatrixHairs : public SceneHairs {
protected:
    void SetUp() override
    {
        SceneHairs::SetUp();
        RegisterType(PluginKind::Object, TYPE_ORNATRIX_HAIR_OBJECT);
        Answer(true, true);
    }
    void TearDown() override
    {
        // The handler captures this fixture and points at its provider, so it is taken away before
        // the fixture is destroyed.
        kxhost::SetElementMessageHandler(TYPE_ORNATRIX_HAIR_OBJECT, {});
        SceneHairs::TearDown();
    }
    // The objects answer message 23 (handled) with the provider (or no pointer).
    void Answer(bool handled, bool pointer)
    {
        kxhost::SetElementMessageHandler(TYPE_ORNATRIX_HAIR_OBJECT, [this, handled, pointer](HostElement&, Int32 id,
                                                                                             void* data) {
            if (id != MSG_ORNATRIX_INTERFACE_PROVIDER)
                return false;
            auto* request = static_cast<OrnatrixProviderRequest*>(data);
            if (request->id != kx::Host()->StringToId(HostString("IInterfaceProvider")))
                return false;
            // The answer is written before the handled flag is returned. That allows a valid
            // pointer with an unhandled message, and a handled message whose answer is a plain
            // number; both must count as having no interface.
            if (pointer)
                request->answer = HostVariant(static_cast<void*>(&provider));
            else
                request->answer = HostVariant(Int32(7));
            return handled;
        });
    }
    void LoadStrands() { LoadText(R"({"type": 1050340, "name": "O"}, {"type": 5100, "name": "Mesh"})"); }
    FakeStrands& Strands() { return *provider.hair; }

    FakeProvider provider;
};

TEST_F(OrnatrixHairs, TheInterfaceAndItsErrors)
{
    LoadStrands();
    HostObject* o = FindObject("O");
    OrnatrixHairResult r = GetOrnatrixHairInterface(o);
    EXPECT_EQ(r.hair, provider.hair);
    EXPECT_EQ(r.error, "");
    EXPECT_EQ(provider.asked, "outputHair 1048835");
    EXPECT_TRUE(IsOrnatrixHair(o));
    GeometryClass cls = GeometryClass::Mesh;
    ASSERT_TRUE(MeshGeometryClassOf(o, cls));
    EXPECT_EQ(cls, GeometryClass::Hair);

    EXPECT_EQ(GetOrnatrixHairInterface(nullptr).error, "Select an Ornatrix Hair Object");
    EXPECT_EQ(GetOrnatrixHairInterface(FindObject("Mesh")).error, "Select an Ornatrix Hair Object");
    struct Case {
        bool handled, pointer, hair;
        const char* error;
    };
    const Case cases[] = {
        {false, true, true, "Error retrieving Interface"},
        {true, false, true, "Error retrieving Interface"},
        {true, true, false, "No Hair found"},
    };
    for (const Case& c : cases) {
        Answer(c.handled, c.pointer);
        // The local pointer keeps the strands alive while the provider's own is reset, so they can
        // be put back for the next case.
        const std::shared_ptr<FakeStrands> kept = provider.hair;
        if (!c.hair)
            provider.hair.reset();
        r = GetOrnatrixHairInterface(o);
        EXPECT_EQ(r.hair, nullptr) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_FALSE(IsOrnatrixHair(o)) << c.error;
        provider.hair = kept;
    }
    // Without an interface the object is not hair geometry.
    Answer(false, true);
    TrackedObject& tracked = Track("O");
    Geometry(tracked, false);
}

TEST_F(OrnatrixHairs, LongStrandsAreCutAndSamplesStayAligned)
{
    LoadStrands();
    FakeStrands& s = Strands();
    s.strands.resize(2);
    // The y of a vertex is its index, so a value read from the core tells which source vertex it
    // came from.
    for (int i = 0; i < 70000; ++i)
        s.strands[0].push_back({0, float(i), 0});
    // This strand begins at entry 70000 of a sample although the core takes only 65535 vertices of
    // the strand before it. A reader that advanced by the cut length would land inside the first
    // strand.
    s.strands[1] = {{{1, 0, 0}}, {{1, 1, 0}}, {{1, 2, 0}}};
    TrackedObject& tracked = Track("O");
    SceneHair& hair = Geometry(tracked);
    EXPECT_NE(hair.flags & GEOMETRY_OWN_TRANSFORM, 0u) << "object-space strands";
    Steps(hair, 3);
    ASSERT_TRUE(hair.Update(users, ctx));
    for (uint32_t i = 0; i < 3; ++i) {
        s.offset = float(10 * i);
        ASSERT_TRUE(Sample(hair, i));
        EXPECT_EQ(hair.samples[i].size(), 70003u) << "samples keep every vertex";
    }
    const LWMeshHair& core = *hair.coreHair;
    ASSERT_EQ(core.GetNumStrands(), 2u);
    // The core strand stops at 65535 vertices, the largest number that 16 bits hold; the last one
    // kept is therefore number 65534.
    EXPECT_EQ(core.GetStrandVertexCount(0), 65535u);
    EXPECT_EQ(core.GetStrandVertexCount(1), 3u);
    for (uint32_t k = 0; k < 3; ++k) {
        EXPECT_EQ(Vertex(core, 1, 2, "<<position+radius>>", 4, k), (std::vector<float>{1.0f + 10 * k, 2, 0, 0.5f}))
            << "the next strand reads its own entries, sample " << k;
        EXPECT_EQ(Vertex(core, 0, 65534, "<<position+radius>>", 4, k)[1], 65534.0f);
    }
    // The build read the cut strand only as far as it was written.
    s.pointsRead = 0;
    // With a single step the build reads the strands directly and not from samples, so the counter
    // measures this one build: 65535 + 3 points and not 70003.
    hair.SetDeformationSteps(1);
    hair.flags |= GEOMETRY_REBUILD;
    ASSERT_TRUE(hair.SetUpCoreObject(users, ctx));
    ASSERT_TRUE(hair.BuildOrnatrixHair(tracked, ctx));
    EXPECT_EQ(s.pointsRead, 65535u + 3u);
}

TEST_F(OrnatrixHairs, NonFiniteVerticesAreLeftOut)
{
    LoadStrands();
    FakeStrands& s = Strands();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The third vertex of the first strand has no valid y. The strand must shrink from five
    // vertices to four, and the strand after it must still find its own points.
    s.strands = {{{{0, 0, 0}}, {{0, 1, 0}}, {{0, nan, 0}}, {{0, 3, 0}}, {{0, 4, 0}}}, {{{5, 0, 0}}, {{5, 1, 0}}}};
    TrackedObject& tracked = Track("O");
    SceneHair& hair = Geometry(tracked);
    Steps(hair, 3);
    ASSERT_TRUE(hair.Update(users, ctx));
    for (uint32_t i = 0; i < 3; ++i) {
        s.offset = float(100 * i);
        ASSERT_TRUE(Sample(hair, i));
    }
    const LWMeshHair& core = *hair.coreHair;
    ASSERT_EQ(core.GetNumStrands(), 2u);
    ASSERT_EQ(core.GetStrandVertexCount(0), 4u);
    for (uint32_t k = 0; k < 3; ++k) {
        // Core vertex 2 is source vertex 3, so its y is 3 in every sample. The next line reads the
        // seventh source vertex, which would be off by one if the dropped vertex shifted the
        // strands behind it.
        EXPECT_EQ(Vertex(core, 0, 2, "<<position+radius>>", 2, k), (std::vector<float>{100.0f * k, 3})) << k;
        EXPECT_EQ(Vertex(core, 1, 1, "<<position+radius>>", 2, k), (std::vector<float>{5 + 100.0f * k, 1})) << k;
    }
    EXPECT_EQ(log.Count(LW_LOG_WARNING, ""), 0u) << "left out silently";
}

TEST_F(OrnatrixHairs, WidthsAndTextureCoordinates)
{
    LoadStrands();
    // A material that reads texture coordinates makes the core lay the strands' UVs out.
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    LWShaderNode* sampler = LW_ShaderNode_Get("hair-test-sampler", "TextureSampler");
    ASSERT_NE(sampler, nullptr);
    defaultMaterial->SetSurfaceShader(sampler, true, true, 0);
    FakeStrands& s = Strands();
    s.strands = {{{{0, 0, 0}}, {{0, 1, 0}}}, {{{1, 0, 0}}, {{1, 1, 0}}, {{1, 2, 0}}}};
    struct Case {
        bool widths, uv;
        float radius[2];       // of strand 1's first two vertices
        float coordinates[2];  // of every vertex of strand 1
    };
    // Strand 1 starts at entry 2 of the flat lists. Widths 3 and 4 are halved to radii 1.5 and 2,
    // and the v coordinate is flipped: 1 - 0.875 gives 0.125. With no channel (0, 0) is flipped to
    // (0, 1).
    const Case cases[] = {
        {false, false, {0.5f, 0.5f}, {0, 1}},
        {true, true, {1.5f, 2.0f}, {0.25f, 0.125f}},
    };
    for (const Case& c : cases) {
        s.widths = c.widths ? std::vector<float>{9, 9, 3, 4, 5} : std::vector<float>{};
        s.uv = c.uv ? std::vector<std::array<float, 3>>{{0, 0, 0}, {0, 0, 0}, {0.25f, 0.875f, 0}, {0.5f, 0.5f, 0},
                                                        {0.75f, 0.5f, 0}}
                    : std::vector<std::array<float, 3>>{};
        TrackedObject& tracked = Track("O");
        SceneHair& hair = Geometry(tracked);
        ASSERT_TRUE(hair.Update(users, ctx));
        const LWMeshHair& core = *hair.coreHair;
        ASSERT_EQ(core.GetNumStrands(), 2u);
        for (uint32_t v = 0; v < 2; ++v)
            EXPECT_EQ(Vertex(core, 1, v, "<<position+radius>>", 4)[3], c.radius[v]) << c.widths;
        // All three vertices carry the coordinates of the strand's first vertex, although the
        // source gives the later ones other values.
        for (uint32_t v = 0; v < 3; ++v)
            EXPECT_EQ(Vertex(core, 1, v, "__LWKX_ornatrix_uv", 2),
                      (std::vector<float>{c.coordinates[0], c.coordinates[1]}))
                << c.uv << " " << v;
    }
    // The material is detached from the sampler before the sampler is released, as the default
    // material belongs to the fixture and outlives this block.
    defaultMaterial->SetSurfaceShader(nullptr, true, true, 0);
    LW_ShaderNode_Release(sampler);
}

TEST_F(OrnatrixHairs, StrandCountsBeyondTheVertexCountStopAtTheBuffer)
{
    LoadStrands();
    FakeStrands& s = Strands();
    s.strands = {{{{0, 0, 0}}, {{0, 1, 0}}, {{0, 2, 0}}}, {{{1, 0, 0}}, {{1, 1, 0}}}};
    s.counts = {3, 7};  // the second claims more than it has
    s.vertexCount = 5;
    TrackedObject& tracked = Track("O");
    SceneHair& hair = Geometry(tracked);
    std::vector<HairVertex> sample;
    // Sampling goes by the total of 5: strand 0 takes entries 0 to 2, which leaves 2 for strand 1
    // although it claims 7. Entry 4 is then its second vertex, (1, 1).
    ASSERT_TRUE(hair.SampleOrnatrixHair(tracked, sample));
    ASSERT_EQ(sample.size(), 5u);
    EXPECT_EQ(sample[4].x, 1.0f);
    EXPECT_EQ(sample[4].y, 1.0f);
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Object: 'doc:O' Strand 1 has more vertices than the hair holds"), 1u);
    // Cleared so that the count at the end sees only the warning of the build and not the one
    // already given by the sampling.
    log.Clear();
    ASSERT_TRUE(hair.Update(users, ctx));
    const LWMeshHair& core = *hair.coreHair;
    ASSERT_EQ(core.GetNumStrands(), 2u);
    EXPECT_EQ(core.GetStrandVertexCount(1), 5u) << "as far as the buffer of five records reaches";
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "Object: 'doc:O' Strand 1 has more vertices than the hair holds"), 1u);
}

} // namespace
