/*
 * Drives genTangSpaceDefault over small meshes and checks what it reports for each corner.
 * Generate wraps a mesh in a Run, whose address travels as the context's user data; the callbacks
 * read attributes through it and record results in its Output. Since each call owns its Run,
 * several threads can generate at once. Some meshes come from JSON with stored tangents and must
 * match bit for bit. The others are built here and cover texture direction, missing callbacks, the
 * choice of quad diagonal and non-finite positions.
 */
#include "support/TangentFixture.h"

#include "base/MikkTSpace.h"

#include <gtest/gtest.h>

#include <json/json.h>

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
#include <thread>
#include <vector>

namespace {

// Serves for texture coordinates too, which leave z at 0.
struct Vec {
    float x = 0, y = 0, z = 0;
};

// One mesh as the callbacks see it: per face its corner count, per corner its attributes
// (corner k of face f at faceStart[f] + k).
struct Mesh {
    // The counts must add up to the length of each attribute list, because the callbacks index
    // those lists unchecked. Corners are not shared between faces: a point used by two faces is
    // stored twice.
    std::vector<int> faces;
    std::vector<Vec> positions, normals, uvs;  // uvs use x and y

    std::vector<int> FaceStarts() const
    {
        // A running sum gives each face the number of corners before it: faces {3, 4, 3} start at
        // {0, 3, 7}.
        std::vector<int> starts;
        int next = 0;
        for (int count : faces) {
            starts.push_back(next);
            next += count;
        }
        return starts;
    }
};

// A corner the generator skips keeps calls at 0, which tells it apart from one reported with a
// zero tangent.
struct CornerResult {
    int calls = 0;
    int fullCalls = 0;
    std::array<float, 3> tangent{};
    float sign = 0;
};

struct Output {
    // Starts at -1 so that a call that never ran cannot pass for the results 0 or 1.
    int result = -1;
    std::vector<CornerResult> corners;  // same layout as the mesh's corners
    bool inOrder = true;                // calls came face by face, corner by corner
};

struct Run {
    // Borrowed: the mesh must outlive the generator call.
    const Mesh* mesh;
    std::vector<int> starts;
    Output out;
    // Lies before index 0, so the very first corner counts as in order.
    int lastCall = -1;

    int Index(int face, int corner) const { return starts[size_t(face)] + corner; }
    // The context is const but the user data pointer in it is not, which lets the result callbacks
    // write into the Run.
    static Run& Of(const SMikkTSpaceContext* c) { return *static_cast<Run*>(c->m_pUserData); }
};

int NumFaces(const SMikkTSpaceContext* c) { return int(Run::Of(c).mesh->faces.size()); }
int NumCorners(const SMikkTSpaceContext* c, int face) { return Run::Of(c).mesh->faces[size_t(face)]; }
void Position(const SMikkTSpaceContext* c, float out[], int face, int corner)
{
    const Run& r = Run::Of(c);
    const Vec& v = r.mesh->positions[size_t(r.Index(face, corner))];
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}
void Normal(const SMikkTSpaceContext* c, float out[], int face, int corner)
{
    const Run& r = Run::Of(c);
    const Vec& v = r.mesh->normals[size_t(r.Index(face, corner))];
    out[0] = v.x, out[1] = v.y, out[2] = v.z;
}
// Fills two floats only, since a texture coordinate has no third component.
void TexCoord(const SMikkTSpaceContext* c, float out[], int face, int corner)
{
    const Run& r = Run::Of(c);
    const Vec& v = r.mesh->uvs[size_t(r.Index(face, corner))];
    out[0] = v.x, out[1] = v.y;
}
void SetBasic(const SMikkTSpaceContext* c, const float tangent[], float sign, int face, int corner)
{
    Run& r = Run::Of(c);
    const int index = r.Index(face, corner);
    // Equality counts as a fault too, so a corner reported twice in a row breaks the order. Gaps
    // are fine: going from 3 to 10 happens when the faces between are skipped.
    if (index <= r.lastCall)
        r.out.inOrder = false;
    r.lastCall = index;
    CornerResult& result = r.out.corners[size_t(index)];
    ++result.calls;
    result.tangent = {tangent[0], tangent[1], tangent[2]};
    result.sign = sign;
}
// Only counts the call; the values of the full callback are not checked by these tests.
void SetFull(const SMikkTSpaceContext* c, const float*, const float*, float, float, int, int face, int corner)
{
    Run& r = Run::Of(c);
    ++r.out.corners[size_t(r.Index(face, corner))].fullCalls;
}

SMikkTSpaceInterface BasicInterface()
{
    // The null last entry is m_setTSpace, so results arrive through SetBasic alone unless a test
    // fills it in.
    return {NumFaces, NumCorners, Position, Normal, TexCoord, SetBasic, nullptr};
}

// The callback table is taken by value, so the pointer to it in the context stays valid for the
// whole call and a test can alter its own copy freely.
Output Generate(const Mesh& mesh, SMikkTSpaceInterface callbacks = BasicInterface())
{
    Run run{&mesh, mesh.FaceStarts(), {}};
    // Must happen before the generator runs, because the result callbacks index this list without
    // growing it.
    run.out.corners.resize(mesh.positions.size());
    SMikkTSpaceContext context{&callbacks, &run};
    run.out.result = genTangSpaceDefault(&context);
    return run.out;
}

// Comparing bits is stricter than ==, since 0.0 and -0.0 differ, and it also lets a NaN equal a
// NaN of the same pattern.
uint32_t Bits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// A reference mesh with the output the published implementation gave for it.
struct Reference {
    Mesh mesh;
    int result = 0;
    // False where the file holds null: that corner must get no result call at all.
    std::vector<bool> hasTangent;
    // x, y, z and the sign, in that order.
    std::vector<std::array<float, 4>> tangents;
};

// Returns false when the file does not load or its lists disagree in length; ref may then be
// partly filled and must not be used.
bool LoadReference(const std::string& name, Reference& ref)
{
    TangentFixture file;
    if (!file.Load(name))
        return false;
    const Json::Value& root = file.root;
    const std::string& path = file.path;
    auto number = [&](const Json::Value& v) { return file.Float(v); };
    auto vectors = [&](const Json::Value& list, int n) {
        std::vector<Vec> out;
        // Two-component lists get z = 0, and v[2] is not read for them.
        for (const Json::Value& v : list)
            out.push_back({number(v[0]), number(v[1]), n == 3 ? number(v[2]) : 0.0f});
        return out;
    };
    ref.result = root["result"].asInt();
    for (const Json::Value& f : root["faces"])
        ref.mesh.faces.push_back(f.asInt());
    ref.mesh.positions = vectors(root["positions"], 3);
    ref.mesh.normals = vectors(root["normals"], 3);
    ref.mesh.uvs = vectors(root["uvs"], 2);
    for (const Json::Value& t : root["tangents"]) {
        ref.hasTangent.push_back(!t.isNull());
        // A null still takes a slot, so that entry i belongs to corner i in both lists.
        ref.tangents.push_back(t.isNull() ? std::array<float, 4>{}
                                          : std::array<float, 4>{number(t[0]), number(t[1]), number(t[2]), number(t[3])});
    }
    const size_t corners = ref.mesh.positions.size();
    // FirstMismatch and the callbacks use one index for all of these lists, so a short one would
    // be read past its end.
    if (ref.mesh.normals.size() != corners || ref.mesh.uvs.size() != corners || ref.tangents.size() != corners) {
        ADD_FAILURE() << path << ": per-corner lists differ in length";
        return false;
    }
    return true;
}

// Empty when equal, else the first corner that differs.
std::string FirstMismatch(const Reference& ref, const Output& out)
{
    const std::vector<int> starts = ref.mesh.FaceStarts();
    for (size_t f = 0; f < ref.mesh.faces.size(); ++f) {
        for (int k = 0; k < ref.mesh.faces[f]; ++k) {
            const size_t i = size_t(starts[f] + k);
            const CornerResult& got = out.corners[i];
            std::ostringstream where;
            where << "face " << f << " corner " << k << ": ";
            if (!ref.hasTangent[i]) {
                if (got.calls != 0)
                    return where.str() + "expected no result call";
                continue;
            }
            // Exactly one call is wanted; a second one would have overwritten the first tangent
            // unnoticed.
            if (got.calls != 1)
                return where.str() + std::to_string(got.calls) + " result calls";
            const std::array<float, 4> want = ref.tangents[i];
            const std::array<float, 4> have{got.tangent[0], got.tangent[1], got.tangent[2], got.sign};
            for (int c = 0; c < 4; ++c) {
                // The message shows the hex pattern as well, because two floats that differ in the
                // last bit can look nearly the same in decimal.
                if (Bits(have[size_t(c)]) != Bits(want[size_t(c)])) {
                    where.precision(9);
                    where << "component " << c << " is " << have[size_t(c)] << " (0x" << std::hex
                          << Bits(have[size_t(c)]) << "), expected " << std::dec << want[size_t(c)] << " (0x"
                          << std::hex << Bits(want[size_t(c)]) << ")";
                    return where.str();
                }
            }
        }
    }
    return {};
}

const char* const kReferenceMeshes[] = {"cube.json", "uv-sphere.json", "mirrored-grid.json", "degenerate.json"};

} // namespace

TEST(MikkTSpace, ReferenceMeshesMatchBitForBit)
{
    for (const char* name : kReferenceMeshes) {
        SCOPED_TRACE(name);
        Reference ref;
        if (!LoadReference(name, ref))
            continue;
        const Output out = Generate(ref.mesh);
        EXPECT_EQ(out.result, ref.result);
        EXPECT_TRUE(out.inOrder);
        EXPECT_EQ(FirstMismatch(ref, out), "");
    }
}

// Each thread generates its own mesh again and again while the others work on different ones, so
// state shared inside the generator would show up as a mismatch.
TEST(MikkTSpace, ConcurrentMeshesDoNotInterfere)
{
    std::vector<Reference> refs(std::size(kReferenceMeshes));
    for (size_t i = 0; i < refs.size(); ++i)
        ASSERT_TRUE(LoadReference(kReferenceMeshes[i], refs[i]));
    // Sized before the threads start: each thread writes only its own element, and the list never
    // moves under them.
    std::vector<std::string> mismatch(refs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < refs.size(); ++i) {
        threads.emplace_back([&, i] {
            // Stops at the first difference, so a later good round cannot wipe out the message.
            for (int round = 0; round < 20 && mismatch[i].empty(); ++round)
                mismatch[i] = FirstMismatch(refs[i], Generate(refs[i].mesh));
        });
    }
    // The results may be read only once all threads are done.
    for (std::thread& t : threads)
        t.join();
    for (size_t i = 0; i < refs.size(); ++i)
        EXPECT_EQ(mismatch[i], "") << kReferenceMeshes[i];
}

namespace {

// A right triangle in the z = 0 plane facing +z; only the texture coordinates vary between
// callers.
Mesh Triangle(Vec uv0, Vec uv1, Vec uv2)
{
    Mesh m;
    m.faces = {3};
    m.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m.normals.assign(3, {0, 0, 1});
    m.uvs = {uv0, uv1, uv2};
    return m;
}

} // namespace

TEST(MikkTSpace, SingleTriangleFollowsTheTextureDirection)
{
    struct Case {
        const char* what;
        Vec uv1;
        float tangentX, sign;
    } cases[] = {
        {"u along +x", {1, 0}, 1.0f, 1.0f},
        {"mirrored u", {-1, 0}, -1.0f, -1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the normal along +z, the sign times cross(normal, tangent) gives the bitangent. For
        // the mirrored case the tangent is -x, the cross product is -y, and the sign -1 turns it
        // back to +y, the way v grows.
        const Output out = Generate(Triangle({0, 0}, c.uv1, {0, 1}));
        ASSERT_EQ(out.result, 1);
        for (const CornerResult& r : out.corners) {
            EXPECT_EQ(r.calls, 1);
            EXPECT_EQ(r.tangent[0], c.tangentX);
            EXPECT_EQ(r.tangent[1], 0.0f);
            EXPECT_EQ(r.tangent[2], 0.0f);
            EXPECT_EQ(r.sign, c.sign);
        }
    }
}

TEST(MikkTSpace, FailsWithoutTrianglesOrCallbacksAndReportsNothing)
{
    Mesh skipped; // a two-corner and a five-corner face only
    skipped.faces = {2, 5};
    // Seven corners, two plus five. The points lie on a parabola, so no two coincide and the face
    // size alone is the reason for skipping.
    for (int i = 0; i < 7; ++i) {
        skipped.positions.push_back({float(i), float(i * i), 0});
        skipped.normals.push_back({0, 0, 1});
        skipped.uvs.push_back({float(i), 0});
    }
    SMikkTSpaceInterface withFull = BasicInterface();
    // Both result callbacks are set, so the zero counts below speak for each of them.
    withFull.m_setTSpace = SetFull;
    SMikkTSpaceInterface noNormal = withFull;
    noNormal.m_getNormal = nullptr;
    SMikkTSpaceInterface noTexCoord = withFull;
    noTexCoord.m_getTexCoord = nullptr;
    const Mesh triangle = Triangle({0, 0}, {1, 0}, {0, 1});
    const Mesh empty;

    struct Case {
        const char* what;
        // A reference, so the meshes above must stay alive while the table is in use.
        const Mesh& mesh;
        SMikkTSpaceInterface callbacks;
    } cases[] = {
        {"no triangle or quad", skipped, withFull},
        {"no faces", empty, withFull},
        {"no normal callback", triangle, noNormal},
        {"no texture callback", triangle, noTexCoord},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Output out = Generate(c.mesh, c.callbacks);
        EXPECT_EQ(out.result, 0);
        for (const CornerResult& r : out.corners) {
            EXPECT_EQ(r.calls, 0);
            EXPECT_EQ(r.fullCalls, 0);
        }
    }

    // The counterpart: the same triangle with the same table, now complete, succeeds. The failures
    // above therefore come from the missing callback and not from the mesh.
    const Output full = Generate(triangle, withFull);
    EXPECT_EQ(full.result, 1);
    for (const CornerResult& r : full.corners)
        EXPECT_EQ(r.fullCalls, 1);
}

namespace {

// The corners run around the outline, so the diagonals are 0-2 and 1-3.
Mesh Quad(const std::array<Vec, 4>& positions, const std::array<Vec, 4>& uvs)
{
    Mesh m;
    m.faces = {4};
    m.positions.assign(positions.begin(), positions.end());
    m.normals.assign(4, {0, 0, 1});
    m.uvs.assign(uvs.begin(), uvs.end());
    return m;
}

// The quad given as two triangles over its corners a, b, c and d, e, f.
Mesh Split(const Mesh& quad, const std::array<int, 6>& corners)
{
    // Shared corners are written out twice: for {0, 1, 2, 0, 2, 3}, entries 0 and 3 are both quad
    // corner 0.
    Mesh m;
    m.faces = {3, 3};
    for (int k : corners) {
        m.positions.push_back(quad.positions[size_t(k)]);
        m.normals.push_back(quad.normals[size_t(k)]);
        m.uvs.push_back(quad.uvs[size_t(k)]);
    }
    return m;
}

// The tangent is compared by bits, the sign by value.
bool SameFrame(const CornerResult& a, const CornerResult& b)
{
    return Bits(a.tangent[0]) == Bits(b.tangent[0]) && Bits(a.tangent[1]) == Bits(b.tangent[1]) &&
           Bits(a.tangent[2]) == Bits(b.tangent[2]) && a.sign == b.sign;
}

// The frames of the quad corners as the split mesh gives them; a corner of both triangles
// must get one frame.
std::array<CornerResult, 4> QuadFrames(const Output& split, const std::array<int, 6>& corners)
{
    std::array<CornerResult, 4> frames{};
    std::array<bool, 4> seen{};
    for (size_t i = 0; i < corners.size(); ++i) {
        const size_t k = size_t(corners[i]);
        if (seen[k]) {
            // On the second sight of a corner the two triangles must agree; only then is it
            // harmless that the later frame replaces the earlier one.
            EXPECT_TRUE(SameFrame(frames[k], split.corners[i])) << "quad corner " << k;
        }
        frames[k] = split.corners[i];
        seen[k] = true;
    }
    return frames;
}

bool SameFrames(const std::array<CornerResult, 4>& a, const std::array<CornerResult, 4>& b)
{
    for (size_t k = 0; k < 4; ++k) {
        if (!SameFrame(a[k], b[k]))
            return false;
    }
    return true;
}

} // namespace

TEST(MikkTSpace, QuadSplitsAlongTheShorterDiagonal)
{
    // Both splits keep the winding of the quad, so they differ in the diagonal only.
    const std::array<int, 6> split02{0, 1, 2, 0, 2, 3}, split13{0, 1, 3, 1, 2, 3};
    // Not parallelograms, so that the two halves map texture space differently.
    const std::array<Vec, 4> equalDiagonals{{{0, 0, 0}, {1, 0.5f, 0}, {1, 1.5f, 0}, {0, 2, 0}}};
    // Squared position diagonals: 0-2 is 1.25² + 1.75² = 4.625 and 1-3 is 1 + 1.5² = 3.25. In
    // equalDiagonals both are 3.25.
    const std::array<Vec, 4> shorter13{{{0, 0, 0}, {1, 0.5f, 0}, {1.25f, 1.75f, 0}, {0, 2, 0}}};
    const std::array<Vec, 4> squareUv{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};
    const std::array<Vec, 4> uvShorter13{{{0, 0}, {1, 0}, {1.25f, 1.25f}, {0, 1}}};
    // Squared texture diagonals: 0-2 is 2 and 1-3 is 3.125. uvShorter13 has these the other way
    // round, and squareUv has 2 for both.
    const std::array<Vec, 4> uvShorter02{{{0, 0}, {1.25f, 0}, {1, 1}, {0, 1.25f}}};
    struct Case {
        const char* what;
        std::array<Vec, 4> positions, uvs;
        bool along02;
    } cases[] = {
        {"all diagonals tie: 0-2", equalDiagonals, squareUv, true},
        {"shorter texture diagonal 1-3", equalDiagonals, uvShorter13, false},
        {"shorter texture diagonal 0-2 beats the positions", shorter13, uvShorter02, true},
        {"texture tie, shorter position diagonal 1-3", shorter13, squareUv, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Mesh quad = Quad(c.positions, c.uvs);
        const Output out = Generate(quad);
        ASSERT_EQ(out.result, 1);
        const std::array<CornerResult, 4> got{out.corners[0], out.corners[1], out.corners[2], out.corners[3]};
        const auto as02 = QuadFrames(Generate(Split(quad, split02)), split02);
        const auto as13 = QuadFrames(Generate(Split(quad, split13)), split13);
        // If both splits gave equal frames, one of the two checks below would fail whichever
        // diagonal was taken.
        ASSERT_FALSE(SameFrames(as02, as13)) << "the two splits must be told apart";
        EXPECT_EQ(SameFrames(got, as02), c.along02);
        EXPECT_EQ(SameFrames(got, as13), !c.along02);
    }
}

TEST(MikkTSpace, NonFinitePositionsStillFinish)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // A 3 x 3 grid of quads whose corners repeat, so that the weld has work in every cell.
    auto grid = [](Vec first) {
        // Nine quads make 36 corners over only 16 distinct points; an inner point occurs four
        // times.
        Mesh m;
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 3; ++i) {
                m.faces.push_back(4);
                const int corner[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                for (const auto& p : corner) {
                    m.positions.push_back({float(p[0]), float(p[1]), 0});
                    m.normals.push_back({0, 0, 1});
                    m.uvs.push_back({float(p[0]) / 3, float(p[1]) / 3});
                }
            }
        }
        // Point (0, 0) belongs to the first quad alone, so no other corner still holds its old
        // position.
        m.positions[0] = first;
        return m;
    };
    Mesh allNan = grid({nan, nan, nan});
    // Overwrites the whole grid, the first corner included.
    for (Vec& p : allNan.positions)
        p = {nan, nan, nan};
    Mesh lateNan = grid({0, 0, 0});
    // Entry 17 is face 4, corner 1 and entry 22 is face 5, corner 2, so the bad values come after
    // many good ones.
    lateNan.positions[17] = {1, nan, 0};
    lateNan.positions[22] = {nan, 0, 0};
    struct Case {
        const char* what;
        Mesh mesh;
    } cases[] = {
        {"first corner NaN", grid({nan, 0, 0})},
        {"NaN in later corners", lateNan},
        {"all NaN", allNan},
        {"infinite corner", grid({inf, 0, 0})},
        {"both infinities", [&] {
             Mesh m = grid({-inf, 0, 0});
             // With -inf at one corner and +inf here, the extent in x is itself infinite.
             m.positions[30] = {inf, 1, 0};
             return m;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Output out = Generate(c.mesh);
        // Bad positions are no reason to fail: the call succeeds and each corner still gets its
        // one result.
        EXPECT_EQ(out.result, 1);
        for (const CornerResult& r : out.corners)
            EXPECT_EQ(r.calls, 1);
    }
}
