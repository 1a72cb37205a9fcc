// The object attribute set of an instance: which channels a build declares, the values the object
// channels and the cloner channels receive, when the cloner values are written again, the cloner
// texts, and the host user data after the object channels.
#include "support/HostDocumentFixture.h"
#include "support/LogCapture.h"

#include "ColorSettings.h"
#include "ObjectAttributeSet.h"
#include "ObjectTracker.h"
#include "SceneMaterialScan.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/scene.h>
#include <lw/lwtest.h>
#include <lw/lwuserdata.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr Int32 kCloner = 1018639;
// Clone() writes the clone's index into the clone object's container under this id. The index is
// free of the hierarchy: a test can store 3 although the cloner holds three clones, 0 to 2.
constexpr Int32 kStoredCloneIndex = 440000062;

// Each test makes one tracked object with Plain() or Clone(), lets set.Build() declare the
// channels on coreUserData, then lets UpdateValues() fill them. The helpers below read the results
// back from coreUserData by channel name, so they check what the core holds and not what the set
// believes it wrote.
class ObjectAttributesTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        log.Attach();
        // The names have to be in place before a test calls Build(), which declares channels under
        // them.
        set.InitChannelNames();
    }
    void TearDown() override
    {
        // The set releases its core data while the log is still attached, so an assertion raised
        // by the release is counted on the next line.
        set.Clear();
        EXPECT_EQ(log.Assertions(), 0u);
        // The log is a member of the fixture and dies with it, so the sink is taken out here;
        // otherwise the logger would keep a pointer to a destroyed object.
        LW_Log_RemoveSink(&log);
        LWTest_Reset();
        HostDocumentFixture::TearDown();
    }

    // A path of one element, so there is no cloner above the object and Build() declares no cloner
    // channels. The result is the fixture's single tracked object: a later Plain() or Clone()
    // overwrites it.
    TrackedObject& Plain()
    {
        kxhost::Object* object = doc().AddObject(Opolygon, "Plain");
        tracked.Set({LinkPathElement{}}, {PathElement{object, {}}}, "k");
        return tracked;
    }
    // Clone `index` of a cloner whose clone data holds three clones.
    TrackedObject& Clone(int32_t index)
    {
        kxhost::Object* cloner = doc().AddObject(kCloner, "Cloner");
        auto* tag = dynamic_cast<kxhost::Tag*>(cloner->AddTag(TAG_CLONE_DATA));
        // A new record for each call, shared between the tag and the fixture. A test can therefore
        // change an array through the member after the tag has received it.
        clones = std::make_shared<HostCloneData>();
        clones->count = 3;
        // Entry 1 of each array is the one the tests read, and it differs from its neighbours, so
        // an index that is off by one shows up.
        const std::vector<Vector> uvw = {{0.0, 0.1, 0.2}, {0.25, 0.5, 0.75}, {1.0, 0.0, 0.0}};
        const std::vector<Vector> colours = {{1, 0, 0}, {0.5, 0.25, 1}, {0, 0, 1}};
        const std::vector<Vector> sizes = {{1, 1, 1}, {2, 3, 4}, {1, 1, 1}};
        const std::vector<double> weights = {0.1, 0.7, 0.9};
        const std::vector<Int32> altIds = {10, 11, 12};
        // The tests expect the arrays in these channels: VECTOR3 in LWKNUVW, VECTOR1 in LWKNColor,
        // VECTOR2 in LWKNSize, FLOAT1 in LWKNWeight and INT2 in LWKNAltID.
        EXPECT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_VECTOR3, uvw.data(), 3));
        EXPECT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_VECTOR1, colours.data(), 3));
        EXPECT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_VECTOR2, sizes.data(), 3));
        EXPECT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_FLOAT1, weights.data(), 3));
        EXPECT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_INT2, altIds.data(), 3));
        tag->SetCloneData(clones);
        kxhost::Object* clone = doc().AddObject(Opolygon, "Clone", cloner);
        clone->GetDataInstance()->SetInt32(kStoredCloneIndex, index);
        // The cloner comes first and the clone last, since the leaf of the path is the object
        // itself.
        tracked.Set({LinkPathElement{}, LinkPathElement{}}, {PathElement{cloner, {}}, PathElement{clone, {}}}, "k");
        return tracked;
    }

    // The core channel of that name, -1 when none is declared under it.
    int32_t ChannelOf(const std::string& name) const
    {
        const LWUserData* data = set.coreUserData;
        // Without core data, as before the first Build(), the loop does not run and the result is
        // -1. A channel that has the name but is not usable also gives -1.
        for (uint32_t j = 0; data && j < data->GetNumChannels(); ++j)
            if (name == data->GetChannelName(j))
                return data->IsChannelUsable(j) ? int32_t(j) : -1;
        return -1;
    }
    // A missing channel or one without a value records a failure under the channel's name and
    // yields -1 in the parts not written. The test for j >= 0 comes first, so -1 is never turned
    // into a huge unsigned index.
    LWVector4 Floats(const std::string& name) const
    {
        LWVector4 v{-1, -1, -1, -1};
        const int32_t j = ChannelOf(name);
        EXPECT_TRUE(j >= 0 && set.coreUserData->GetFloats(uint32_t(j), v)) << name;
        return v;
    }
    int32_t Integer(const std::string& name) const
    {
        int32_t n = -1;
        const int32_t j = ChannelOf(name);
        EXPECT_TRUE(j >= 0 && set.coreUserData->GetInteger(uint32_t(j), n)) << name;
        return n;
    }
    // The colour is expected in render space, but w is compared with alpha itself: alpha has to
    // reach the channel unconverted.
    void ExpectColour(const std::string& name, const Vector& host, double alpha) const
    {
        const LWVector4 expected = converter.ToRenderRGBA(host, alpha);
        const LWVector4 v = Floats(name);
        EXPECT_FLOAT_EQ(v.x, expected.x) << name;
        EXPECT_FLOAT_EQ(v.y, expected.y) << name;
        EXPECT_FLOAT_EQ(v.z, expected.z) << name;
        EXPECT_FLOAT_EQ(v.w, float(alpha)) << name;
    }

    LogCapture log;
    TrackedObject tracked;
    ObjectAttributeSet set;
    ColorConverter converter; // sRGB to linear: converted colours differ from the host's
    MaterialArray materials;
    std::shared_ptr<HostCloneData> clones;
};

TEST_F(ObjectAttributesTest, TheOpacityChannelIsDeclaredOnlyForAnOpacityOffOne)
{
    TrackedObject& t = Plain();
    // Next to 1 a float moves in steps of about 1.2e-7 upwards and 6e-8 downwards. So 1 + 1e-8
    // rounds back to exactly 1 and declares nothing, while 1 - 2.4e-7 is four steps below and
    // does. The last case returns to 1 after a declared one, to show that a rebuild of the same
    // set drops the channel.
    const struct {
        float opacity;
        bool declared;
    } cases[] = {{1.0f, false}, {0.5f, true}, {1.0f + 1e-8f, false}, {1.0f - 2.4e-7f, true}, {1.0f, false}};
    for (const auto& c : cases) {
        t.visibility = c.opacity;
        ASSERT_NE(set.Build(t, nullptr, materials, nullptr), nullptr) << c.opacity;
        set.UpdateValues(t, nullptr, converter, 0, 0);
        // Both sides have to agree: the core's usable channel, and the index the set keeps for it,
        // which goes back to -1 when the channel is not declared.
        EXPECT_EQ(ChannelOf("<<opacity>>") >= 0, c.declared) << c.opacity;
        EXPECT_EQ(set.objectChannels[ObjectAttributeSet::CHANNEL_OPACITY].index != -1, c.declared) << c.opacity;
        if (c.declared) {
            EXPECT_FLOAT_EQ(Floats("<<opacity>>").x, c.opacity);
        }
    }
}

TEST_F(ObjectAttributesTest, ObjectChannelsCarryTheColoursAndEveryFormOfTheIds)
{
    TrackedObject& t = Plain();
    doc().AddLayer("Props", LayerData{false, true, true, false, Vector(0.2, 0.4, 0.6)});
    dynamic_cast<kxhost::Object*>(t.Leaf())->SetLayer("Props");
    t.colour[0] = 0.9f, t.colour[1] = 0.5f, t.colour[2] = 0.1f;
    t.displayColour[0] = 0.3f, t.displayColour[1] = 0.6f, t.displayColour[2] = 0.7f;
    ASSERT_NE(set.Build(t, nullptr, materials, nullptr), nullptr);
    EXPECT_TRUE(set.hasGeomIdChannels);
    EXPECT_FALSE(set.hasKinetraChannels) << "no clone";
    for (const char* cloner : {"LWKNID", "LWKNWeight", "LWKNUVW"})
        EXPECT_EQ(ChannelOf(cloner), -1) << cloner;

    // The same 32 bits are expected in several forms. 0x80FF0102 is 2164195586 unsigned, and
    // divided by 4294967295 that is 0.503891; read as signed it is -2130771710, whose magnitude is
    // the second column. For 0x80000000 the magnitude stops at the largest signed value.
    const struct {
        uint32_t id;
        int32_t magnitude;
        float norm;
    } ids[] = {
        {0x80FF0102u, 2130771710, 0.503891f}, // bytes 2, 1, 255, 128, lowest first: negative
        {0x80000000u, 2147483647, 0.5f},      // -2^31 has no 32-bit magnitude
        {7u, 7, 7 / 4294967295.0f},
    };
    for (const auto& c : ids) {
        set.UpdateValues(t, nullptr, converter, c.id, 42);
        // The expected colours are built from the same float literals as the tracked ones, so both
        // sides widen to the same doubles before the conversion.
        ExpectColour("LWObjectColor", Vector(0.9f, 0.5f, 0.1f), 1.0);
        ExpectColour("LWDisplayColor", Vector(0.3f, 0.6f, 0.7f), 1.0);
        ExpectColour("LWLayerColor", Vector(0.2, 0.4, 0.6), 1.0);
        EXPECT_EQ(Integer("LWObjectID"), 42);
        EXPECT_EQ(Integer("LWGeomID"), int32_t(c.id)) << c.id;
        EXPECT_EQ(Integer("LWGeomIDAbs"), c.magnitude) << c.id;
        EXPECT_NEAR(Floats("LWGeomIDNorm").x, c.norm, 1e-6) << c.id;
        // The lowest byte is red. For 0x80FF0102 this gives 2/255, 1/255 and 1, and the top byte,
        // 128/255 or about 0.502, is the alpha of LWGeomIDColorAlpha alone; LWGeomIDColor keeps
        // alpha 1.
        const Vector rgb((c.id & 0xff) / 255.0, (c.id >> 8 & 0xff) / 255.0, (c.id >> 16 & 0xff) / 255.0);
        ExpectColour("LWGeomIDColor", rgb, 1.0);
        ExpectColour("LWGeomIDColorAlpha", rgb, (c.id >> 24) / 255.0);
    }
}

TEST_F(ObjectAttributesTest, CloneValuesComeFromTheArraysAndPastTheirEndFromTheDefault)
{
    // Index 1 of three clones gives the norm 1/3 and the middle entry of each array. Index 3 is
    // past the end: the norm is 0 and not 3/3, the array values are zero, the ratio is 1, and
    // LWKNID still carries the 3.
    const struct {
        int32_t index;
        float norm, ratio, weight;
        Vector colour, size, uvw;
        int32_t altId;
    } cases[] = {
        {1, 1 / 3.0f, 0.75f, 0.7f, {0.5, 0.25, 1}, {2, 3, 4}, {0.25, 0.5, 0.75}, 11},
        {3, 0.0f, 1.0f, 0.0f, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0},
    };
    for (const auto& c : cases) {
        // Each pass adds a new cloner and clone but reuses the set. The fingerprints stay the same
        // between passes, so the second case relies on Build() to have the values written again.
        TrackedObject& t = Clone(c.index);
        ASSERT_NE(set.Build(t, nullptr, materials, nullptr), nullptr) << c.index;
        EXPECT_TRUE(set.hasKinetraChannels);
        set.UpdateValues(t, nullptr, converter, 0, 0);
        EXPECT_EQ(Integer("LWKNID"), c.index);
        EXPECT_FLOAT_EQ(Floats("LWKNIDNorm").x, c.norm) << c.index;
        EXPECT_FLOAT_EQ(Floats("LWKNIDRatio").x, c.ratio) << c.index;
        ExpectColour("LWKNIDRatioColor", Vector(c.ratio, c.ratio, c.ratio), 1.0);
        ExpectColour("LWKNColor", c.colour, 1.0);
        EXPECT_FLOAT_EQ(Floats("LWKNWeight").x, c.weight) << c.index;
        EXPECT_EQ(Integer("LWKNAltID"), c.altId) << c.index;
        // Size and UVW are plain vectors: unlike LWKNColor, they are compared with the host's
        // numbers without a colour conversion.
        for (const auto& [name, v] : {std::pair{"LWKNSize", c.size}, std::pair{"LWKNUVW", c.uvw}}) {
            const LWVector4 got = Floats(name);
            EXPECT_FLOAT_EQ(got.x, float(v.x)) << name << " " << c.index;
            EXPECT_FLOAT_EQ(got.y, float(v.y)) << name << " " << c.index;
            EXPECT_FLOAT_EQ(got.z, float(v.z)) << name << " " << c.index;
        }
        // Arrays the cloner does not have are declared but never written.
        LWVector4 unwritten;
        ASSERT_GE(ChannelOf("LWKNCloneOffset"), 0);
        EXPECT_FALSE(set.coreUserData->GetFloats(uint32_t(ChannelOf("LWKNCloneOffset")), unwritten));
    }
}

TEST_F(ObjectAttributesTest, CloneValuesAreWrittenAgainOnlyOnANewStampOrAfterABuild)
{
    TrackedObject& t = Clone(1);
    // A non-zero fingerprint makes the stamp differ from the 0 that a build leaves in
    // cloneStamp[0], so the checks at the end can tell a reset stamp from a written one.
    t.fingerprintA = 5;
    ASSERT_NE(set.Build(t, nullptr, materials, nullptr), nullptr);
    set.UpdateValues(t, nullptr, converter, 0, 0);
    ASSERT_FLOAT_EQ(Floats("LWKNWeight").x, 0.7f);

    const double changed[] = {0.1, 0.2, 0.3};
    // The data changes behind an unchanged stamp. The old 0.7 has to stay, since the stamp and not
    // the array contents decides whether the values are written.
    ASSERT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_FLOAT1, changed, 3));
    set.UpdateValues(t, nullptr, converter, 0, 0);
    EXPECT_FLOAT_EQ(Floats("LWKNWeight").x, 0.7f) << "same stamp: not written";
    // A change in the second fingerprint alone is enough for a new stamp; entry 1 of the changed
    // array, 0.2, then arrives.
    t.fingerprintB = 1;
    set.UpdateValues(t, nullptr, converter, 0, 0);
    EXPECT_FLOAT_EQ(Floats("LWKNWeight").x, 0.2f) << "new stamp";

    const double again[] = {0.4, 0.5, 0.6};
    ASSERT_TRUE(kxhost::SetCloneArray(*clones, CLONEARRAY_FLOAT1, again, 3));
    ASSERT_NE(set.Build(t, nullptr, materials, nullptr), nullptr);
    // The build resets the stamp, so the next update writes the values although both fingerprints
    // are unchanged, and stores 5 and 1 again.
    EXPECT_EQ(set.cloneStamp[0], 0u);
    set.UpdateValues(t, nullptr, converter, 0, 0);
    EXPECT_FLOAT_EQ(Floats("LWKNWeight").x, 0.5f) << "a build writes them again";
    EXPECT_EQ(set.cloneStamp[0], 5u);
    EXPECT_EQ(set.cloneStamp[1], 1u);
}

TEST_F(ObjectAttributesTest, ClonerTextsAreThoseTheTableAsksFor)
{
    TrackedObject& t = Clone(1);
    AttributeTextTable table;
    // Indexing the table creates the entry, and that is how a text is asked for.
    for (const char* name : {"LWKNID", "LWKNIDNorm", "LWKNIDRatio", "LWKNWeight", "LWKNAltID", "LWKNColor"})
        table[name];
    // No Build() comes before this: the texts are taken from the tracked clone and need no
    // declared channels. They are stored under the key "doc:Clone", with six decimals for floats,
    // so 1/3 becomes 0.333333.
    set.PublishAttributeTexts(t, 0, "doc:Clone", 7, table);
    const struct {
        const char* name;
        const char* text;
    } expected[] = {{"LWKNID", "1"},          {"LWKNIDNorm", "0.333333"}, {"LWKNIDRatio", "0.750000"},
                    {"LWKNWeight", "0.700000"}, {"LWKNAltID", "11"}};
    for (const auto& e : expected) {
        std::string text;
        EXPECT_TRUE(table[e.name].Get("doc:Clone", text)) << e.name;
        EXPECT_EQ(text, e.text) << e.name;
    }
    EXPECT_EQ(table["LWKNColor"].Size(), 0u) << "colours are not published";
}

TEST_F(ObjectAttributesTest, HostUserDataFollowsTheObjectChannelsAndIsWrittenEachFrame)
{
    TrackedObject& t = Plain();
    kxhost::UserDataElement tint;
    tint.id = 1;
    tint.name = HostString("tint");
    tint.type = DTYPE_VECTOR;
    // Marked as a colour, the value is expected in render space, so it is compared with the
    // converter's result and not with the raw vector.
    tint.colour = true;
    tint.value = HostVariant(Vector(0.5, 0.25, 1.0));
    ASSERT_TRUE(dynamic_cast<kxhost::Object*>(t.Leaf())->AddUserData(tint));
    ASSERT_NE(set.Build(t, nullptr, materials, nullptr), nullptr);
    ASSERT_EQ(set.gathered.size(), 1u);
    // The object is fully opaque, so the opacity channel is left out and the user data channel
    // moves up by one: its index is the full object channel count less one.
    EXPECT_EQ(ChannelOf("tint"), int32_t(ObjectAttributeSet::kObjectChannelCount - 1))
        << "after the nine object channels declared for opacity 1";
    set.UpdateValues(t, nullptr, converter, 0, 0);
    const LWVector3 expected = converter.ToRenderRGB(Vector(0.5, 0.25, 1.0));
    const LWVector4 v = Floats("tint");
    EXPECT_FLOAT_EQ(v.x, expected.x);
    EXPECT_FLOAT_EQ(v.z, expected.z);
}

} // namespace
