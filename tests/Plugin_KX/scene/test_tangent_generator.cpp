// The tangent generator over host polygon objects, compared with the MikkTSpace reference meshes,
// and the packed tangents the mesh writes from it.
#include "support/HostDocumentFixture.h"
#include "support/TangentFixture.h"

#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneMeshNormals.h"
#include "SceneMeshTangents.h"
#include "TangentGenerator.h"
#include "base/MikkTSpace.h"

#include <json/json.h>
#include <kxhost/document.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The callbacks and the tag writer copy these arrays with memcpy as 12, 12 and 8 bytes, so element
// type and lengths must stay as they are. The uv is in the reference's orientation; Object() flips
// v when it writes the host tag.
struct Corner {
    float position[3];
    float normal[3];
    float uv[2];
};

// A reference mesh: per face its corners, and per corner the tangent the reference made (x, y,
// z, sign; null corners of skipped faces are left out).
struct Reference {
    // Both lists run in parallel: tangents[f][k] belongs to faces[f][k], and ExpectFrames relies
    // on that by using one pair of indices for both.
    std::vector<std::vector<Corner>> faces;
    std::vector<std::vector<std::array<float, 4>>> tangents;
};

// Appends to ref without clearing it, so the caller has to pass an empty Reference. False means
// that the fixture file did not load, and ref is then untouched.
bool LoadReference(const std::string& name, Reference& ref)
{
    TangentFixture file;
    if (!file.Load(name))
        return false;
    const Json::Value& root = file.root;
    // Later checks compare tangents bit for bit, so a number read here with a different last bit
    // would already fail them.
    auto number = [&](const Json::Value& v) { return file.Float(v); };
    // Runs on across faces, because the file keeps its corner arrays flat. With face counts 4 and
    // 3, the second face reads entries 4 to 6.
    Json::ArrayIndex next = 0;
    for (const Json::Value& count : root["faces"]) {
        std::vector<Corner> corners;
        std::vector<std::array<float, 4>> tangents;
        for (int k = 0; k < count.asInt(); ++k, ++next) {
            const Json::Value& p = root["positions"][next];
            const Json::Value& n = root["normals"][next];
            const Json::Value& uv = root["uvs"][next];
            const Json::Value& t = root["tangents"][next];
            corners.push_back(Corner{{number(p[0]), number(p[1]), number(p[2])},
                                     {number(n[0]), number(n[1]), number(n[2])},
                                     {number(uv[0]), number(uv[1])}});
            // A null entry is stored as four zeros instead of being skipped, which keeps the
            // corner index aligned with the face's corner list.
            tangents.push_back(t.isNull() ? std::array<float, 4>{}
                                          : std::array<float, 4>{number(t[0]), number(t[1]), number(t[2]), number(t[3])});
        }
        ref.faces.push_back(corners);
        ref.tangents.push_back(tangents);
    }
    return true;
}

// Comparing bit patterns is stricter than comparing floats: 0.0 and -0.0 are equal as floats but
// differ here. The memcpy reads the bits without breaking the aliasing rules.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// MikkTSpace run straight over corner lists, the generator's expected output.
struct DirectRun {
    // Borrowed, not copied: the corner lists have to outlive the run of the algorithm.
    const std::vector<std::vector<Corner>>* faces;
    // The tangent callback writes by index and never grows this, so every face needs its full
    // corner count before the run starts.
    std::vector<std::vector<std::array<float, 4>>> out;

    // The context arrives as const, but its user data is a plain void pointer, so the callbacks
    // can still store their results through it.
    static DirectRun& Of(const SMikkTSpaceContext* c) { return *static_cast<DirectRun*>(c->m_pUserData); }
    static const Corner& At(const SMikkTSpaceContext* c, int f, int k) { return (*Of(c).faces)[size_t(f)][size_t(k)]; }
};

// Gives the expected tangents for corner lists that no reference file covers, such as scaled or
// constant UVs. Its result has the same shape as the input, out[f][k] for faces[f][k].
std::vector<std::vector<std::array<float, 4>>> RunDirect(const std::vector<std::vector<Corner>>& faces)
{
    // The initializers are positional, so their order has to follow the members of the library's
    // struct: face count, corner count, position, normal, UV, then the basic tangent callback. The
    // lambdas capture nothing, since only then do they convert to plain function pointers; all
    // state travels through the user data.
    SMikkTSpaceInterface callbacks{
        [](const SMikkTSpaceContext* c) { return int(DirectRun::Of(c).faces->size()); },
        [](const SMikkTSpaceContext* c, int f) { return int((*DirectRun::Of(c).faces)[size_t(f)].size()); },
        [](const SMikkTSpaceContext* c, float out[], int f, int k) { std::memcpy(out, DirectRun::At(c, f, k).position, 12); },
        [](const SMikkTSpaceContext* c, float out[], int f, int k) { std::memcpy(out, DirectRun::At(c, f, k).normal, 12); },
        [](const SMikkTSpaceContext* c, float out[], int f, int k) { std::memcpy(out, DirectRun::At(c, f, k).uv, 8); },
        [](const SMikkTSpaceContext* c, const float t[], float sign, int f, int k) {
            // The sign goes into the fourth element, the same x, y, z, sign order that the
            // reference files and the generator's result use.
            DirectRun::Of(c).out[size_t(f)][size_t(k)] = {t[0], t[1], t[2], sign};
        },
        nullptr};
    DirectRun run{&faces, {}};
    // Sizes the output to match the faces before the algorithm writes into it.
    for (const auto& face : faces)
        run.out.emplace_back(face.size());
    SMikkTSpaceContext context{&callbacks, &run};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has to
    // return one.
    EXPECT_EQ(genTangSpaceDefault(&context), 1);
    return run.out;
}

// Tests build a host object with Object(), initialize the normal source from it, generate, and
// then compare with ExpectFrames. The normals step belongs after the last change to the object's
// geometry.
class TangentGeneratorTest : public HostDocumentFixture {
protected:
    // One point per corner, a UVW tag holding (u, 1 − v) and a normal tag with the corner normals.
    // Faces of other than three or four corners are left out; uvwTag false: no UVW tag.
    kxhost::PolygonObject* Object(const std::vector<std::vector<Corner>>& faces, bool uvwTag = true)
    {
        // Pointers into the caller's list, valid for this call. Leaving a face out shifts the
        // polygon index of all faces after it, so tests that compare by index pass only triangles
        // and quads.
        std::vector<const std::vector<Corner>*> kept;
        for (const auto& face : faces)
            if (face.size() == 3 || face.size() == 4)
                kept.push_back(&face);
        int32_t points = 0;
        for (const auto* face : kept)
            points += int32_t(face->size());
        auto* object = static_cast<kxhost::PolygonObject*>(doc().AddObject(Opolygon, "Mesh"));
        EXPECT_TRUE(object->ResizeObject(points, int32_t(kept.size())));
        HostTag* normals = object->AddTag(Tnormal);
        EXPECT_TRUE(normals->ResizeData(int32_t(kept.size())));
        HostTag* uvw = uvwTag ? object->AddTag(Tuvw) : nullptr;
        if (uvw) {
            EXPECT_TRUE(uvw->ResizeData(int32_t(kept.size())));
        }
        // The write addresses are taken after the object and both tags have their final size, so
        // no write goes through an address from before a resize.
        Vector* p = object->GetPointW();
        CPolygon* polygons = object->GetPolygonW();
        float* n = static_cast<float*>(normals->GetDataAddressW());
        double* t = uvw ? static_cast<double*>(uvw->GetDataAddressW()) : nullptr;
        int32_t next = 0;
        for (size_t k = 0; k < kept.size(); ++k) {
            const std::vector<Corner>& face = *kept[k];
            int32_t index[4];
            for (size_t c = 0; c < 4; ++c) {
                // A triangle still fills four slots: slot 3 repeats corner 2 in the tags, and its
                // point index is copied too. A triangle that follows one quad becomes polygon {4,
                // 5, 6, 6}, and the equal last two indices mark it as a triangle.
                const Corner& corner = face[c < face.size() ? c : face.size() - 1];
                if (c < face.size()) {
                    index[c] = next++;
                    p[index[c]] = Vector(corner.position[0], corner.position[1], corner.position[2]);
                } else {
                    index[c] = index[c - 1];
                }
                // Twelve floats per polygon, three for each of four corners: polygon 2, corner 1
                // starts at float 27.
                std::memcpy(n + 12 * k + 3 * c, corner.normal, 12);
                if (t) {
                    t[12 * k + 3 * c] = corner.uv[0];
                    // The flip is done in double. In float, 1 − v could drop low bits of a small
                    // v, the generator's second flip could not restore them, and the bitwise
                    // comparison would fail.
                    t[12 * k + 3 * c + 1] = 1.0 - double(corner.uv[1]);
                    t[12 * k + 3 * c + 2] = 0.0;
                }
            }
            polygons[k] = CPolygon{index[0], index[1], index[2], index[3]};
        }
        return object;
    }

    // Makes one UV set per pointer, in the given order. A null pointer is allowed and stands for a
    // set without a tag; scale and offset keep the defaults of UVSetEntry.
    static std::vector<UVSetEntry> Sets(std::initializer_list<const HostTag*> tags)
    {
        std::vector<UVSetEntry> sets;
        for (const HostTag* tag : tags) {
            UVSetEntry entry;
            entry.uvwTag = tag;
            sets.push_back(entry);
        }
        return sets;
    }

    // Every corner of every generated face of the set equals the expected tangent bit for bit;
    // GetTangentFrame gives it with bitangent sign × (n × t).
    static void ExpectFrames(const TangentGenerator& generator, int32_t set,
                             const std::vector<std::vector<Corner>>& faces,
                             const std::vector<std::vector<std::array<float, 4>>>& expected,
                             const std::vector<int32_t>& faceOf, const std::string& what)
    {
        for (size_t f = 0; f < faces.size(); ++f) {
            // Translates the index in the test's list into the generator's face index. A negative
            // entry means the polygon was dropped, so its expected list may be empty.
            const int32_t face = faceOf[f];
            if (face < 0)
                continue;
            for (size_t k = 0; k < faces[f].size(); ++k) {
                const Corner& corner = faces[f][k];
                const std::array<float, 4>& want = expected[f][k];
                // The result is ordered by set, face, corner and then four floats, with four
                // corner slots for each face. With 6 faces, set 1, face 2, corner 3 starts at
                // float ((1 · 6 + 2) · 4 + 3) · 4 = 140.
                const float* stored = generator.GetResult() +
                                      ((size_t(set) * size_t(generator.GetFaceCount()) + size_t(face)) * 4 + k) * 4;
                float t[3] = {}, b[3] = {};
                // A failed ASSERT only leaves this helper; the test that called it carries on with
                // its next statement.
                ASSERT_TRUE(generator.GetTangentFrame(t, b, set, face, int32_t(k), corner.normal));
                const float* n = corner.normal;
                // The order of the operands matters because bits are compared: swapping the two
                // products and negating the result turns a 0 into -0.
                const float wantB[3] = {want[3] * (n[1] * want[2] - n[2] * want[1]),
                                        want[3] * (n[2] * want[0] - n[0] * want[2]),
                                        want[3] * (n[0] * want[1] - n[1] * want[0])};
                for (int i = 0; i < 3; ++i) {
                    EXPECT_EQ(Bits(t[i]), Bits(want[size_t(i)])) << what << " face " << f << " corner " << k;
                    EXPECT_EQ(Bits(b[i]), Bits(wantB[i])) << what << " face " << f << " corner " << k;
                }
                // GetTangentFrame returns no sign of its own, so the sign is checked in the stored
                // block.
                EXPECT_EQ(Bits(stored[3]), Bits(want[3])) << what << " face " << f << " corner " << k;
            }
        }
    }

    // Filled from one object at a time; tests that loop over several objects release it before the
    // next Init.
    MeshNormalSource normals;
};

TEST_F(TangentGeneratorTest, ReferenceMeshesGiveTheReferenceTangents)
{
    for (const char* name : {"cube.json", "uv-sphere.json", "mirrored-grid.json"}) {
        Reference ref;
        ASSERT_TRUE(LoadReference(name, ref));
        kxhost::PolygonObject* object = Object(ref.faces);
        normals.Init(object);
        // The reference set second: the result block is set-major.
        TangentGenerator generator;
        // Set 0 has no tag and set 1 has the reference UVs, so a wrong set stride would show up as
        // wrong tangents in set 1.
        ASSERT_TRUE(generator.Generate(object, Sets({nullptr, object->GetTag(Tuvw, 0)}), normals)) << name;
        ASSERT_TRUE(generator.IsReady());
        const int32_t faces = int32_t(ref.faces.size());
        ASSERT_EQ(generator.GetFaceCount(), faces) << name;
        EXPECT_EQ(generator.GetSetCount(), 2);
        // Two sets, four corner slots per face and 16 bytes per tangent: the cube with its 6 faces
        // takes 2 · 6 · 4 · 16 = 768 bytes. A triangle takes four slots as well.
        EXPECT_EQ(generator.GetResultBytes(), size_t(2 * faces * 4 * 16));
        // No polygon of these meshes is dropped, so every polygon index is also its face index.
        std::vector<int32_t> identity;
        for (int32_t f = 0; f < faces; ++f)
            identity.push_back(f);
        EXPECT_EQ(generator.GetFaceMap(), identity) << name;
        ExpectFrames(generator, 1, ref.faces, ref.tangents, identity, name);
        normals.Release();
    }
}

// The degenerate reference without its pentagon (a host has none): face 1 has two equal corners.
// A NaN triangle, a quad whose corners run past the points, a quad with one collapsed edge and a
// quad with two follow, far away from the rest.
TEST_F(TangentGeneratorTest, UnusablePolygonsAreDropped)
{
    Reference ref;
    ASSERT_TRUE(LoadReference("degenerate.json", ref));
    // Has to stop the test, since the next line reads faces up to index 3.
    ASSERT_EQ(ref.faces.size(), 4u);
    // The pentagon is taken out here and not left to Object(), so that positions in this list stay
    // equal to polygon indices.
    std::vector<std::vector<Corner>> faces = {ref.faces[0], ref.faces[1], ref.faces[3]};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float up[3] = {0, 0, 1};
    auto corner = [&](float x, float y, float u, float v) {
        Corner c{{x, y, 0}, {up[0], up[1], up[2]}, {u, v}};
        return c;
    };
    faces.push_back({corner(10, 0, 0, 0), corner(nan, 0, 1, 0), corner(10, 1, 0, 1)});
    faces.push_back({corner(20, 0, 0, 0), corner(21, 0, 1, 0), corner(21, 1, 1, 1), corner(20, 1, 0, 1)});
    // Corners 1 and 2 coincide, which still leaves three distinct corners, so this quad is kept.
    faces.push_back({corner(30, 0, 0, 0), corner(31, 0, 1, 0), corner(31, 0, 1, 1), corner(30, 1, 0, 1)});
    // Corners 0 and 1 coincide and so do 2 and 3. Only two distinct positions remain, and the quad
    // is dropped.
    faces.push_back({corner(40, 0, 0, 0), corner(40, 0, 1, 0), corner(41, 1, 1, 1), corner(41, 1, 0, 1)});
    kxhost::PolygonObject* object = Object(faces);
    // Point indices run from 0 to the count minus one, so the count itself is the smallest index
    // that is out of range. Polygon 4 is the regular quad, so this index is the only reason for
    // dropping it.
    object->GetPolygonW()[4].d = object->GetPointCount();
    normals.Init(object);

    TangentGenerator generator;
    ASSERT_TRUE(generator.Generate(object, Sets({object->GetTag(Tuvw, 0)}), normals));
    // Kept polygons are numbered without gaps in polygon order: polygons 0, 2 and 5 become faces
    // 0, 1 and 2, and dropped ones map to -1.
    const std::vector<int32_t> faceOf = {0, -1, 1, -1, -1, 2, -1};
    EXPECT_EQ(generator.GetFaceMap(), faceOf);
    EXPECT_EQ(generator.GetFaceIndex(1), -1);
    EXPECT_EQ(generator.GetFaceIndex(7), -1) << "past the map";
    // Faces 0 and 3 of the reference keep their tangents without the dropped ones.
    const std::vector<std::vector<std::array<float, 4>>> expected = {ref.tangents[0], {}, ref.tangents[3]};
    // Only the first three polygons are compared, as the file has no tangents for the added ones.
    // The map passed here is the start of faceOf.
    ExpectFrames(generator, 0, {faces[0], faces[1], faces[2]}, expected, {0, -1, 1}, "degenerate");
    // The way back from a generated face to its host polygon: face 2 came from polygon 5.
    const TangentGenerator::Face& kept = generator.GetFaces()[2];
    EXPECT_EQ(kept.polygon, 5);
}

TEST_F(TangentGeneratorTest, PolygonUsability)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The next double after 1.0, which pins the limit exactly: corners at this distance still
    // count as different.
    const double justApart = 1.0 + std::ldexp(1.0, -52); // exactly 2^-52 from 1: not closer
    struct Case {
        // The count decides how many corners matter. A triangle passes with NaN in its fourth
        // corner, a quad does not. Equal neighbours rule out a triangle at once but a quad only
        // when a second pair collapses, and the row with five equal corners passes because neither
        // rule covers that count.
        int32_t count;
        std::array<Vector, 4> corners;
        bool usable;
    } cases[] = {
        {3, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0), Vector(nan, nan, nan)}, true}, // d unread
        {3, {Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 1, 0), Vector()}, false},
        {3, {Vector(1, 1, 1), Vector(justApart, 1, 1), Vector(0, 1, 0), Vector()}, true},
        {3, {Vector(0, 0, 0), Vector(1, inf, 0), Vector(0, 1, 0), Vector()}, false},
        {4, {Vector(0, 0, 0), Vector(0, 0, 0), Vector(1, 1, 0), Vector(0, 1, 0)}, true},
        {4, {Vector(0, 0, 0), Vector(0, 0, 0), Vector(1, 1, 0), Vector(1, 1, 0)}, false},
        {4, {Vector(0, 0, 0), Vector(1, 0, 0), Vector(1, 1, 0), Vector(0, nan, 0)}, false},
        {5, {Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 0, 0), Vector(0, 0, 0)}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPolygonUsable(c.count, c.corners.data()), c.usable)
            << c.count << " corners, first (" << c.corners[0].x << "), second x " << c.corners[1].x;
}

// What the algorithm is handed as UVs: the tag's (u·scale + offset, 1 − (v·scale + offset)), or
// (0, 0) without a tag and for polygons past the tag's data.
TEST_F(TangentGeneratorTest, TexCoordsFromTheSetsTag)
{
    Reference ref;
    ASSERT_TRUE(LoadReference("mirrored-grid.json", ref));
    enum Tag { Full, Missing, Short };
    struct Case {
        Tag tag;
        // Worked through the second row: a corner with UV (0.25, 0.25) is stored as (0.25, 0.75).
        // The generator then reads u = 0.25 · 2 + 0.25 = 0.75 and v = 1 − (0.75 · 0.5 − 0.125) =
        // 0.75.
        double scaleU, scaleV, offsetU, offsetV;
    } cases[] = {
        {Full, 1.0, 1.0, 0.0, 0.0},
        {Full, 2.0, 0.5, 0.25, -0.125},
        {Missing, 1.0, 1.0, 0.0, 0.0},
        {Short, 1.0, 1.0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        kxhost::PolygonObject* object = Object(ref.faces, c.tag != Missing);
        HostTag* tag = object->GetTag(Tuvw, 0);
        const int32_t shortCount = 5;
        if (c.tag == Short) {
            // Shrinks the tag after Object() has filled it, so polygons 0 to 4 keep their UVs
            // while the object has more polygons than the tag.
            ASSERT_TRUE(tag->ResizeData(shortCount));
        }
        // The corners as the algorithm should see them, the tag read back as the generator reads it.
        std::vector<std::vector<Corner>> expectedFaces = ref.faces;
        for (size_t f = 0; f < expectedFaces.size(); ++f)
            for (size_t k = 0; k < expectedFaces[f].size(); ++k) {
                float* uv = expectedFaces[f][k].uv;
                if (c.tag == Missing || (c.tag == Short && f >= size_t(shortCount))) {
                    // Both coordinates are 0 here. The flip is not applied to a missing value,
                    // which would have given v = 1.
                    uv[0] = uv[1] = 0.0f;
                    continue;
                }
                // Twelve doubles per polygon, three for each corner, of which the third is not
                // used.
                const double* stored = static_cast<const double*>(tag->GetDataAddressR()) + 12 * f + 3 * k;
                // The whole expression is evaluated in double and rounded to float once at the
                // end. Rounding in between could change the last bit and with it the tangents.
                uv[0] = float(stored[0] * c.scaleU + c.offsetU);
                uv[1] = float(1.0 - (stored[1] * c.scaleV + c.offsetV));
            }
        normals.Init(object);
        std::vector<UVSetEntry> sets(1);
        sets[0] = UVSetEntry{c.tag == Missing ? nullptr : tag, c.scaleU, c.scaleV, c.offsetU, c.offsetV};
        TangentGenerator generator;
        ASSERT_TRUE(generator.Generate(object, sets, normals));
        std::vector<int32_t> identity;
        for (int32_t f = 0; f < int32_t(ref.faces.size()); ++f)
            identity.push_back(f);
        // The file's tangents belong to the unchanged UVs, so the expected values come from
        // running the algorithm directly over the adjusted corners.
        ExpectFrames(generator, 0, expectedFaces, RunDirect(expectedFaces), identity,
                     "tag " + std::to_string(c.tag) + " scale " + std::to_string(c.scaleU));
        normals.Release();
    }
}

TEST_F(TangentGeneratorTest, FramesOnlyForGeneratedFacesSetsAndCorners)
{
    Reference ref;
    ASSERT_TRUE(LoadReference("cube.json", ref));
    kxhost::PolygonObject* object = Object(ref.faces);
    normals.Init(object);
    TangentGenerator generator;
    const float n[3] = {0, 0, 1};
    // The 7 is a marker that no frame in this test would produce, so an output that was written to
    // can be told from one left alone.
    float t[3] = {7, 7, 7}, b[3] = {7, 7, 7};
    EXPECT_FALSE(generator.GetTangentFrame(t, b, 0, 0, 0, n)) << "nothing generated";
    EXPECT_FALSE(generator.Generate(object, {}, normals)) << "no UV set";
    EXPECT_FALSE(generator.IsReady());

    ASSERT_TRUE(generator.Generate(object, Sets({object->GetTag(Tuvw, 0)}), normals));
    // One set, six faces and four corners are generated, so {0, 5, 3} is the last valid
    // combination. The failing rows step just outside one range each, below and above.
    struct Case {
        int32_t set, face, corner;
        bool found;
    } cases[] = {
        {0, 0, 0, true}, {0, 5, 3, true}, {-1, 0, 0, false}, {1, 0, 0, false},
        {0, -1, 0, false}, {0, 6, 0, false}, {0, 0, -1, false}, {0, 0, 4, false},
    };
    for (const Case& c : cases) {
        float ct[3] = {7, 7, 7}, cb[3] = {7, 7, 7};
        EXPECT_EQ(generator.GetTangentFrame(ct, cb, c.set, c.face, c.corner, n), c.found)
            << c.set << " " << c.face << " " << c.corner;
        if (!c.found)
            for (int i = 0; i < 3; ++i) {
                // A failed lookup must leave both outputs as they were, because callers may have
                // put preset values there.
                EXPECT_EQ(ct[i], 7.0f);
                EXPECT_EQ(cb[i], 7.0f);
            }
    }

    // Reset has to clear the result, the face map and the face list together; a map left behind
    // would point into a result that is gone.
    generator.Reset();
    EXPECT_FALSE(generator.IsReady());
    EXPECT_EQ(generator.GetResult(), nullptr);
    EXPECT_EQ(generator.GetResultBytes(), 0u);
    EXPECT_TRUE(generator.GetFaceMap().empty());
    EXPECT_TRUE(generator.GetFaces().empty());
    EXPECT_FALSE(generator.GetTangentFrame(t, b, 0, 0, 0, n));
    // A reset generator generates again.
    ASSERT_TRUE(generator.Generate(object, Sets({object->GetTag(Tuvw, 0)}), normals));
    EXPECT_TRUE(generator.GetTangentFrame(t, b, 0, 5, 3, n));
}

// With no usable polygon the algorithm has nothing to run on: the generation fails and leaves the
// generator empty.
TEST_F(TangentGeneratorTest, NoUsablePolygonFails)
{
    auto* object = static_cast<kxhost::PolygonObject*>(doc().AddObject(Opolygon, "Flat"));
    ASSERT_TRUE(object->ResizeObject(3, 1));
    // The equal last two indices make this a triangle with corners 0, 1 and 1. Two of its corners
    // are the same point, so it is unusable wherever the points lie.
    object->GetPolygonW()[0] = CPolygon{0, 1, 1, 1};
    object->GetPointW()[2] = Vector(1, 0, 0);
    normals.Init(object);
    TangentGenerator generator;
    // One set is passed, if without a tag, so that the failure comes from the polygon and not from
    // an empty set list.
    EXPECT_FALSE(generator.Generate(object, Sets({nullptr}), normals));
    EXPECT_FALSE(generator.IsReady());
    EXPECT_EQ(generator.GetResult(), nullptr);
    EXPECT_EQ(generator.GetFaceCount(), 0);
}

class MeshTangentsTest : public TangentGeneratorTest {
protected:
    // Returns the fixture's single tracked object, so a second call replaces what the first one
    // set up.
    TrackedObject& Track(HostObject* object)
    {
        tracked.Set({}, {PathElement{object, {}}}, "k");
        tracked.uniqueName = "doc:Mesh";
        return tracked;
    }
    // The index is the tracker's number for the tag, not the channel. The channel is the position
    // of the request in the list.
    static AttributeRequest TangentRequest(int32_t tagIndex)
    {
        AttributeRequest request;
        request.kind = ATTRIBUTE_KIND_TANGENT;
        request.tagIndex = tagIndex;
        return request;
    }
    static LWVector3 V(const float* f) { return LWVector3{f[0], f[1], f[2]}; }

    TrackedObject tracked;
};

TEST_F(MeshTangentsTest, HandednessOfThePackedTangent)
{
    // The sign follows (normal × tangent) · bitangent. In the third row (0, 0, -1) × (1, 0, 0) =
    // (0, -1, 0), whose dot product with (0, 1, 0) is -1. In the last row the product is 0, which
    // counts as positive.
    struct Case {
        LWVector3 normal, tangent, bitangent;
        float w;
    } cases[] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 1.0f},
        {{0, 0, 1}, {1, 0, 0}, {0, -1, 0}, -1.0f},
        {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, -1.0f},
        {{0, 0, 1}, {1, 0, 0}, {0, 0, 1}, 1.0f}, // zero: +1
    };
    for (const Case& c : cases) {
        const LWVector4 packed = MakeTangent(c.normal, c.tangent, c.bitangent).Get();
        EXPECT_EQ(packed.w, c.w) << c.normal.z << " " << c.bitangent.y << " " << c.bitangent.z;
        // Direction components lose precision when they are packed and get a tolerance; the sign
        // has to survive exactly.
        EXPECT_NEAR(packed.x, c.tangent.x, 1e-2);
        EXPECT_NEAR(packed.y, c.tangent.y, 1e-2);
    }
}

// Channels follow the request list; a request whose tag is missing still generates (with UV 0).
TEST_F(MeshTangentsTest, GenerationFollowsTheRequests)
{
    Reference grid;
    ASSERT_TRUE(LoadReference("mirrored-grid.json", grid));
    kxhost::PolygonObject* object = Object(grid.faces);
    HostTag* second = object->AddTag(Tuvw);
    ASSERT_TRUE(second->ResizeData(object->GetPolygonCount())); // all (0, 0, 0): v read as 1
    normals.Init(object);
    Track(object);
    // The tag indices are out of order on purpose: channel 0 must take tag 1 and channel 1 tag 0.
    // Index 5 matches no tag, yet it keeps its place as channel 2.
    AttributeRequestList requests = {TangentRequest(1), TangentRequest(0), TangentRequest(5)};
    TangentGenerator generator;
    ASSERT_TRUE(GenerateMeshTangents(generator, tracked, object, requests, normals));
    ASSERT_EQ(generator.GetSetCount(), 3);

    std::vector<int32_t> identity;
    for (int32_t f = 0; f < int32_t(grid.faces.size()); ++f)
        identity.push_back(f);
    // The tracker numbers tags of a type from the object's last one: index 1 is the reference tag.
    ExpectFrames(generator, 0, grid.faces, grid.tangents, identity, "request 0 reads the reference tag");
    // Constant UVs span no area, so they define no tangent direction. Running the algorithm
    // directly gives whatever it falls back to, without writing those values down here.
    std::vector<std::vector<Corner>> flat = grid.faces;
    for (auto& face : flat)
        for (Corner& c : face)
            c.uv[0] = 0.0f, c.uv[1] = 1.0f;
    ExpectFrames(generator, 1, flat, RunDirect(flat), identity, "request 1 reads the zero tag");
    // Without a tag the UV is (0, 0), while the zero tag above reads as (0, 1) because of the
    // flip.
    for (auto& face : flat)
        for (Corner& c : face)
            c.uv[1] = 0.0f;
    ExpectFrames(generator, 2, flat, RunDirect(flat), identity, "request 2 has no tag");
}

// Mirrored UVs keep their handedness through the packed tangents; a corner without a frame gets
// the preset tangent (1, 0, 0), signed by the preset bitangent (0, 1, 0) against its normal.
TEST_F(MeshTangentsTest, CornerTangentsFromTheGenerator)
{
    Reference grid;
    ASSERT_TRUE(LoadReference("mirrored-grid.json", grid));
    kxhost::PolygonObject* object = Object(grid.faces);
    normals.Init(object);
    TangentGenerator generator;
    ASSERT_TRUE(generator.Generate(object, Sets({object->GetTag(Tuvw, 0)}), normals));
    int negative = 0;
    for (size_t f = 0; f < grid.faces.size(); ++f)
        for (size_t k = 0; k < 4; ++k) {
            const std::array<float, 4>& want = grid.tangents[f][k];
            // The file's own normals are passed in, so the packed sign can be compared directly
            // with the reference sign.
            const LWVector4 got =
                MakeCornerTangent(generator, 0, int32_t(f), int32_t(k), V(grid.faces[f][k].normal)).Get();
            EXPECT_EQ(got.w, want[3]) << "face " << f << " corner " << k;
            EXPECT_NEAR(got.x, want[0], 1e-2);
            EXPECT_NEAR(got.y, want[1], 1e-2);
            EXPECT_NEAR(got.z, want[2], 1e-2);
            // Counting the negative corners proves that the loop met both signs; a mesh with one
            // handedness would pass the checks above without testing this.
            negative += want[3] < 0 ? 1 : 0;
        }
    EXPECT_EQ(negative, 32) << "the right half is mirrored";

    // Three ways to have no frame: a dropped polygon's face index -1, a channel past the only set,
    // and a face past the last one. The sign still depends on the normal: (0, 0, 1) × (1, 0, 0) =
    // (0, 1, 0) agrees with the preset bitangent, and the opposite normal gives -1.
    struct Case {
        int32_t channel, face;
        LWVector3 normal;
        float w;
    } failed[] = {
        {0, -1, {0, 0, 1}, 1.0f},
        {0, -1, {0, 0, -1}, -1.0f},
        {1, 0, {0, 0, -1}, -1.0f},
        {0, 16, {0, 0, 1}, 1.0f},
    };
    for (const Case& c : failed) {
        const LWVector4 got = MakeCornerTangent(generator, c.channel, c.face, 0, c.normal).Get();
        EXPECT_NEAR(got.x, 1.0f, 1e-2) << c.channel << " " << c.face;
        EXPECT_NEAR(got.y, 0.0f, 1e-2);
        EXPECT_NEAR(got.z, 0.0f, 1e-2);
        EXPECT_EQ(got.w, c.w) << c.channel << " " << c.face << " normal z " << c.normal.z;
    }
}

// Per-step arrays: corners of dropped polygons stay 0, the others are the corner tangents with
// the step's normals; the copy into the components needs every step to hold the corner.
TEST_F(MeshTangentsTest, StepTangents)
{
    Reference cube;
    ASSERT_TRUE(LoadReference("cube.json", cube));
    std::vector<std::vector<Corner>> faces = cube.faces;
    // Whole corners are copied, so positions, normals and UVs coincide. The two collapsed edges
    // make polygon 2 unusable.
    faces[2][1] = faces[2][0]; // a collapsed edge keeps the quad; two drop it
    faces[2][3] = faces[2][2];
    kxhost::PolygonObject* object = Object(faces);
    normals.Init(object);
    TangentGenerator generator;
    ASSERT_TRUE(generator.Generate(object, Sets({object->GetTag(Tuvw, 0)}), normals));
    ASSERT_EQ(generator.GetFaceIndex(2), -1);

    // One normal for each of the 6 · 4 polygon corners. They all point to -z, unlike the cube's
    // own normals, so the result shows whether the step's normals were used.
    std::vector<LWVector3> stepNormals(24, LWVector3{0, 0, -1});
    std::vector<uint32_t> step;
    WriteStepTangents(step, generator, 0, 6, stepNormals);
    ASSERT_EQ(step.size(), 24u);
    for (int32_t k = 0; k < 6; ++k)
        for (int32_t c = 0; c < 4; ++c) {
            // The output is indexed by polygon but the generator by face. Polygon 2 is dropped, so
            // polygon 3 is face 2, and using k directly would compare the wrong corners.
            const int32_t face = generator.GetFaceIndex(k);
            const uint32_t want = face < 0 ? 0u : MakeCornerTangent(generator, 0, face, c, stepNormals[0]).packed;
            EXPECT_EQ(step[size_t(4 * k + c)], want) << "polygon " << k << " corner " << c;
        }

    // Outer index is the step, inner index the corner. Copying corner 2 collects the last value of
    // each step: 3, 6 and 9.
    const std::vector<std::vector<uint32_t>> steps = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    LWTangent out[3];
    ASSERT_TRUE(CopyStepTangents(out, 3, steps, 2));
    EXPECT_EQ(out[0].packed, 3u);
    EXPECT_EQ(out[1].packed, 6u);
    EXPECT_EQ(out[2].packed, 9u);
    // A marker to show that the two failing calls below write nothing, not even for the first
    // step.
    out[0].packed = 42;
    EXPECT_FALSE(CopyStepTangents(out, 2, steps, 0)) << "a step count other than the arrays'";
    EXPECT_FALSE(CopyStepTangents(out, 3, steps, 3)) << "a corner past the steps";
    EXPECT_EQ(out[0].packed, 42u);
}

// Velocity: the frame made with the start normal, turned half way towards the first step's normal
// for the start and as far back for the end.
TEST_F(MeshTangentsTest, VelocityTangents)
{
    Reference grid;
    ASSERT_TRUE(LoadReference("mirrored-grid.json", grid));
    kxhost::PolygonObject* object = Object(grid.faces);
    normals.Init(object);
    TangentGenerator generator;
    ASSERT_TRUE(generator.Generate(object, Sets({object->GetTag(Tuvw, 0)}), normals));
    const LWVector3 up{0, 0, 1};

    // Equal normals: both components are the generated tangent.
    for (int32_t face : {0, 3}) {
        LWTangent start, end;
        // With four equal normals there is nothing to turn, so both ends must match the plain
        // corner tangent down to the packed bits.
        ASSERT_TRUE(MakeVelocityTangents(start, end, generator, 0, face, 1, up, up, up, up));
        const uint32_t generated = MakeCornerTangent(generator, 0, face, 1, up).packed;
        EXPECT_EQ(start.packed, generated) << "face " << face;
        EXPECT_EQ(end.packed, generated) << "face " << face;
    }

    // The first step's normal tilted 60° towards +x, the last one 60° towards −x (about y): the
    // grid's tangent (±1, 0, 0) turns by ±60° about y.
    const float s = std::sqrt(3.0f) / 2.0f;
    // Both have length 1, as 0.75 + 0.25 = 1. The turn about y that takes (0, 0, 1) to q0 takes
    // the tangent (1, 0, 0) to (0.5, 0, -s); the opposite turn gives (0.5, 0, s).
    const LWVector3 q0{s, 0, 0.5f}, q2{-s, 0, 0.5f};
    LWTangent start, end;
    ASSERT_TRUE(MakeVelocityTangents(start, end, generator, 0, 0, 0, q0, q2, up, up));
    const LWVector4 t0 = start.Get(), t1 = end.Get();
    EXPECT_NEAR(t0.x, 0.5f, 1e-2);
    EXPECT_NEAR(t0.z, -s, 1e-2);
    EXPECT_NEAR(t1.x, 0.5f, 1e-2);
    EXPECT_NEAR(t1.z, s, 1e-2);
    // Turning the frame does not mirror it, so the sign stays that of the generated tangent at
    // both ends.
    EXPECT_EQ(t0.w, 1.0f);
    EXPECT_EQ(t1.w, 1.0f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    // A NaN normal has to make the call fail before it writes either output, which the marker in
    // both of them shows.
    start.packed = end.packed = 42;
    EXPECT_FALSE(MakeVelocityTangents(start, end, generator, 0, 0, 0, LWVector3{nan, 0, 1}, up, up, up));
    EXPECT_EQ(start.packed, 42u);
    EXPECT_EQ(end.packed, 42u);
}

} // namespace
