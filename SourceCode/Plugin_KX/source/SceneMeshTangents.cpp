/*
 * Builds the packed tangents of polygon corners, with the handedness sign in the fourth component.
 * The generator has to be run over the object's UV sets before the other functions are called,
 * since they only read frames from it. Single and multi-step sampling share one path from frame to
 * signed, packed value, and the step arrays written at sampling time are read back later under the
 * same corner index. Velocity sampling stores no steps: it fetches one frame and turns it both
 * ways to get the start and the end.
 */
#include "SceneMeshTangents.h"

#include "SceneMeshVelocity.h"
#include "base/MatrixMath.h"

#include <kx/elements.h>

#include <cmath>

namespace {

Vector ToVector(const LWVector3& v)
{
    return Vector(v.x, v.y, v.z);
}

Vector ToVector(const float* v)
{
    return Vector(v[0], v[1], v[2]);
}

Vector Cross(const Vector& a, const Vector& b)
{
    return Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

double Dot(const Vector& a, const Vector& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// A zero vector stays zero.
Vector Normalized(const Vector& v)
{
    const double length = std::sqrt(Dot(v, v));
    // A NaN length fails the comparison and v comes back as it is, so a bad value stays visible to
    // the finite check in MakeVelocityTangents.
    return length > 0.0 ? Vector(v.x / length, v.y / length, v.z / length) : v;
}

bool IsFinite(const Vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

float Handedness(const Vector& normal, const Vector& tangent, const Vector& bitangent)
{
    // With normal (0, 0, 1) and tangent (1, 0, 0) the cross product is (0, 1, 0), so bitangent (0,
    // 1, 0) gives +1 and (0, -1, 0) gives -1. A dot product of exactly zero counts as +1.
    return Dot(Cross(normal, tangent), bitangent) < 0.0 ? -1.0f : 1.0f;
}

LWTangent Pack(const Vector& tangent, float w)
{
    LWTangent packed;
    packed.Set(float(tangent.x), float(tangent.y), float(tangent.z), w);
    return packed;
}

} // namespace

bool GenerateMeshTangents(TangentGenerator& generator, TrackedObject& tracked, const HostPolygonObject* object,
                          AttributeRequestList& requests, MeshNormalSource& normals)
{
    std::vector<UVSetEntry> sets;
    sets.reserve(requests.size());
    for (AttributeRequest& request : requests) {
        UVSetEntry entry;
        entry.uvwTag = request.FindSourceTag(tracked, Tuvw);
        // Pushed even when the tag is null: skipping an entry would shift all later sets away from
        // their requests.
        sets.push_back(entry);
    }
    return generator.Generate(object, sets, normals);
}

LWTangent MakeTangent(const LWVector3& normal, const LWVector3& tangent, const LWVector3& bitangent)
{
    const Vector t = ToVector(tangent);
    return Pack(t, Handedness(ToVector(normal), t, ToVector(bitangent)));
}

LWTangent MakeCornerTangent(const TangentGenerator& generator, int32_t channel, int32_t face, int32_t corner,
                            const LWVector3& normal)
{
    // Filled in beforehand because the result of the call below is not looked at; whatever it
    // leaves untouched is used as it stands.
    float tangent[3] = {1.0f, 0.0f, 0.0f};
    float bitangent[3] = {0.0f, 1.0f, 0.0f};
    const float n[3] = {normal.x, normal.y, normal.z};
    generator.GetTangentFrame(tangent, bitangent, channel, face, corner, n);
    return MakeTangent(normal, LWVector3{tangent[0], tangent[1], tangent[2]},
                       LWVector3{bitangent[0], bitangent[1], bitangent[2]});
}

void WriteStepTangents(std::vector<uint32_t>& out, const TangentGenerator& generator, int32_t channel,
                       int32_t polygonCount, const std::vector<LWVector3>& stepNormals)
{
    // A negative count is clamped before the conversion to size_t, where -1 would turn into a huge
    // size.
    const size_t corners = 4 * size_t(polygonCount > 0 ? polygonCount : 0);
    // Also wipes what an earlier step left in the array, so slots skipped below, such as a
    // triangle's fourth corner, read 0.
    out.assign(corners, 0u);
    const std::vector<TangentGenerator::Face>& faces = generator.GetFaces();
    for (int32_t k = 0; k < polygonCount; ++k) {
        const int32_t face = generator.GetFaceIndex(k);
        if (face < 0 || face >= int32_t(faces.size()))
            continue;
        const TangentGenerator::Face& f = faces[size_t(face)];
        // A triangle repeats its third vertex: (5, 6, 7, 7) has 3 corners and (5, 6, 7, 8) has 4.
        const int32_t cornerCount = f.vertices[3] == f.vertices[2] ? 3 : 4;
        for (int32_t i = 0; i < cornerCount; ++i) {
            const size_t index = 4 * size_t(k) + size_t(i);
            // The index only grows, so once the normals run out no later corner can have one. With
            // 10 normals and quads, polygon 2 writes corners 0 and 1 (indices 8 and 9) and the
            // fill ends at index 10.
            if (index >= stepNormals.size())
                return;
            out[index] = MakeCornerTangent(generator, channel, face, i, stepNormals[index]).packed;
        }
    }
}

bool CopyStepTangents(LWTangent* out, uint32_t count, const std::vector<std::vector<uint32_t>>& steps,
                      size_t corner)
{
    // All sizes are checked before the first write, so a short last step cannot leave out half
    // filled.
    if (steps.size() != count)
        return false;
    for (const std::vector<uint32_t>& step : steps)
        if (corner >= step.size())
            return false;
    for (uint32_t s = 0; s < count; ++s)
        out[s].packed = steps[s][corner];
    return true;
}

bool MakeVelocityTangents(LWTangent& start, LWTangent& end, const TangentGenerator& generator, int32_t channel,
                          int32_t face, int32_t corner, const LWVector3& q0, const LWVector3& q2,
                          const LWVector3& nS, const LWVector3& nE)
{
    // The rotation helpers normalise a non-finite vector to zero, which would hide it.
    for (const LWVector3* n : {&q0, &q2, &nS, &nE})
        if (!IsFinite(ToVector(*n)))
            return false;
    // The shortest arc from the last step's normal onto the first one's; half of it turns the
    // middle frame to the start, its inverse to the end.
    Vector from = Normalized(ToVector(q2));
    Vector to = Normalized(ToVector(q0));
    Quaternion full;
    RotationBetweenVectors(full, from, to);
    Vector axis;
    double angle = 0.0;
    QuatToAxisAngle(axis, angle, full);
    // Only a zero axis is the identity: a non-finite one must reach the frames and fail them.
    Quaternion half;
    const double axisLength = std::sqrt(Dot(axis, axis));
    if (axisLength != 0.0) {
        // Half of the rotation is wanted and a quaternion holds half of its angle, hence a
        // quarter: a full angle of 90 degrees gives a turn of 45, stored as the cosine and sine of
        // 22.5. Dividing by the axis length keeps the quaternion at unit length for an axis of
        // another length.
        const double s = std::sin(angle / 4.0) / axisLength;
        half = Quaternion{std::cos(angle / 4.0), axis.x * s, axis.y * s, axis.z * s};
    }
    // Negating the vector part inverts a rotation only for a unit quaternion.
    const Quaternion inverse{half.w, -half.x, -half.y, -half.z};

    float tangent[3] = {1.0f, 0.0f, 0.0f};
    float bitangent[3] = {0.0f, 1.0f, 0.0f};
    const float normal[3] = {nS.x, nS.y, nS.z};
    generator.GetTangentFrame(tangent, bitangent, channel, face, corner, normal);
    const Vector t = ToVector(tangent);
    const Vector b = ToVector(bitangent);

    const Vector t0 = Normalized(RotateByQuaternion(half, t));
    const Vector b0 = Normalized(RotateByQuaternion(half, b));
    const Vector t1 = Normalized(RotateByQuaternion(inverse, t));
    const Vector b1 = Normalized(RotateByQuaternion(inverse, b));
    if (!IsFinite(t0) || !IsFinite(b0) || !IsFinite(t1) || !IsFinite(b1))
        return false;
    // The sign is worked out again from the turned frame and that end's own normal, so start and
    // end may differ in sign.
    start = Pack(t0, Handedness(ToVector(nS), t0, b0));
    end = Pack(t1, Handedness(ToVector(nE), t1, b1));
    return true;
}
