// The light object in the viewport: outlines of area, IES and portal lights, the drag handles of
// ranges and sizes, the size of the IES web and the web itself.
#include "LightObject/LightObject.h"

#include "SceneCommon.h"
#include "base/LWFile.h"
#include "base/MatrixMath.h"
#include "base/ObjectQueries.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/files.h>
#include <kx/render.h>
#include <kx/tracking.h>
#include <lw/lwlight.h>
#include <lw/lwtypes.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Spelt out as a constant for DrawDisc, where one full turn is 2 * kPi.
constexpr double kPi = 3.14159265358979323846;
// Used as the lower limit for a usable document scale, which LogicalHandle divides by.
constexpr double kTiny = 2.220446049250313e-16; // 2^-52
// The web is drawn, and measured, ten times the profile's relative size.
constexpr double kWebScale = 10.0;
// Length of the axis line when no profile is loaded, so that the light still shows its direction.
constexpr double kEmptyWebLine = 100.0;
constexpr double kCornerStrokeAngle = 0.5235987755982988; // 30 degrees
// A fraction of the mean half size: half sizes of 100 and 50 give a line of about 75 * 0.4 = 30.
constexpr double kDiscNormalLength = 0.4000000059604645;
constexpr Int32 kDiscSegments = 32;

// Null for a missing light, for one without node data and for node data of another class, so
// callers must test the result.
LightObject* DataOf(const HostObject* light)
{
    return light ? dynamic_cast<LightObject*>(light->GetNodeData()) : nullptr;
}

// The factor between handle distances and the distances that intensity is worked out in. The light
// must not be null. LogicalHandle divides by the result and SetHandle multiplies by it, so both
// have to take it from here or a drag would not come back to the same place.
double HandleScale(const HostObject* light)
{
    SceneScale s;
    if (const HostDocument* doc = light->GetDocument())
        SceneScale::FromDocument(s, doc);
    // A scale flagged as changed, or one too close to zero to divide by, counts as 1.
    return s.changed || std::fabs(s.scale) < kTiny ? 1.0 : s.scale;
}

// The logical handle frame mapped by the light's orientation mode (2300).
Vector Oriented(const Vector& v, Int32 mode)
{
    // Both remappings are pure rotations, so lengths and the dot product of position and direction
    // survive them; SetHandle relies on that. The logical +Z (0, 0, 1) becomes (-1, 0, 0) in mode
    // 1 and (0, -1, 0) in mode 2.
    switch (mode) {
    case 1: return Vector(-v.z, v.y, v.x);
    case 2: return Vector(v.x, -v.z, v.y);
    default: return v;
    }
}

// A signed unit vector for axis 0, 1 or 2; another number gives the zero vector.
Vector Axis(Int32 axis, double sign)
{
    return Vector(axis == 0 ? sign : 0.0, axis == 1 ? sign : 0.0, axis == 2 ? sign : 0.0);
}

Vector Times(const Vector& v, double k)
{
    return Vector(v.x * k, v.y * k, v.z * k);
}

Vector Plus(const Vector& a, const Vector& b)
{
    return Vector(a.x + b.x, a.y + b.y, a.z + b.z);
}

bool HasContainer(const HostObject* light)
{
    return light && light->GetDataInstance();
}

// Sizes are stored as full extents while handles and outlines are measured from the centre, hence
// the halves. SetHandle doubles the dragged distance to get back to the stored form. The default
// of 200 gives 100 on each axis.
Vector AreaHalfSize(const HostObject* light)
{
    return Vector(GetLightFloat(light, LIGHT_AREA_SIZE_X, 200.0) / 2.0,
                  GetLightFloat(light, LIGHT_AREA_SIZE_Y, 200.0) / 2.0,
                  GetLightFloat(light, LIGHT_AREA_SIZE_Z, 200.0) / 2.0);
}

// One handle in the logical frame; false for an index the light does not have.
bool LogicalHandle(const HostObject* light, Int32 index, Vector& position, Vector& direction)
{
    // The index ranges below have to agree with GetHandleCount and with the index groups in
    // SetHandle. Only the range is checked here: whether a point light shows its handles at all
    // depends on the decay type, which GetHandleCount decides.
    const Int32 type = GetLightInt(light, LIGHT_TYPE, LIGHTTYPE_POINT);
    const double P = GetLightFloat(light, LIGHT_FALLOFF_START, 0.0);
    const double Q = GetLightFloat(light, LIGHT_FALLOFF_STOP, 100.0);
    // Handles on the axes: index pairs (+, -) along X, Y, Z.
    auto onAxis = [&](Int32 i, double distance) {
        // The index divided by two picks the axis and its parity picks the sign: index 3 is axis 1
        // with sign -1, so it points along (0, -1, 0).
        direction = Axis(i / 2, i % 2 == 0 ? 1.0 : -1.0);
        position = Times(direction, distance);
    };
    switch (type) {
    case LIGHTTYPE_POINT:
        // Two sets of six: 0 to 5 sit at the falloff start and 6 to 11 at the stop. Index 7
        // becomes 7 % 6 = 1, the -X handle, at distance Q.
        if (index < 0 || index >= 12)
            return false;
        onAxis(index % 6, index < 6 ? P : Q);
        return true;
    case LIGHTTYPE_SPOT: {
        if (index < 0 || index > 1)
            return false;
        // Index 1 stays at the falloff start; index 0 is the stop handle and gets its own distance
        // below.
        double D = P;
        if (index == 0) {
            D = Q;
            // With decay type 0 the handle shows the intensity and not the stored stop. An
            // intensity of 400 at scale 2 puts it at 20 / 2 = 10, and SetHandle turns 10 back into
            // 10 * 10 * 2 * 2 = 400.
            if (GetLightInt(light, LIGHT_DECAY_TYPE, 0) == 0) {
                const double intensity = GetLightFloat(light, LIGHT_INTENSITY, 1.0);
                // An intensity of zero or less is used as the distance itself, which keeps a
                // negative number out of the square root.
                D = intensity > 0.0 ? std::sqrt(intensity) / HandleScale(light) : intensity;
            }
        }
        direction = Vector(0, 0, 1);
        position = Vector(0, 0, D);
        return true;
    }
    case LIGHTTYPE_AREA: {
        const Int32 shape = GetLightInt(light, LIGHT_AREA_SHAPE, 0);
        const Vector s = AreaHalfSize(light);
        // Shape 3 has ten handles: four on X, four on Y, placed at the rims of the two caps, and
        // two on the Z axis.
        if (shape == 3) {
            if (index < 0 || index >= 10)
                return false;
            if (index < 8) {
                // X pairs then Y pairs, each at the top (+z) and then the bottom cap.
                const Int32 axis = index < 4 ? 0 : 1;
                // Within a group of four, the parity gives the side and the upper half gives the
                // bottom cap. Index 5 has k = 1, so it lies at (0, -s.y, +s.z); index 2 has k = 2,
                // so it lies at (+s.x, 0, -s.z).
                const Int32 k = index % 4;
                const double sign = k % 2 == 0 ? 1.0 : -1.0;
                const double z = k < 2 ? s.z : -s.z;
                // The direction has no Z part although the position has one, so a drag changes the
                // radius and ignores the height of the cap.
                direction = Axis(axis, sign);
                position = Vector(axis == 0 ? sign * s.x : 0.0, axis == 1 ? sign * s.y : 0.0, z);
            } else {
                // Indices 8 and 9 become 4 and 5, which onAxis reads as +Z and -Z.
                onAxis(index - 4, s.z);
            }
            return true;
        }
        // Shapes 0 and 1 are flat and have no Z pair. An unlisted shape gets a count of 0, so its
        // indices are all refused.
        const Int32 count = shape == 0 || shape == 1 ? 4 : shape == 2 ? 6 : 0;
        if (index < 0 || index >= count)
            return false;
        onAxis(index, index < 2 ? s.x : index < 4 ? s.y : s.z);
        return true;
    }
    case LIGHTTYPE_PORTAL:
        if (index < 0 || index >= 4)
            return false;
        onAxis(index, index < 2 ? GetLightFloat(light, PORTAL_WIDTH, 100.0) / 2.0
                                : GetLightFloat(light, PORTAL_HEIGHT, 100.0) / 2.0);
        return true;
    default: return false;
    }
}

// The third axis of the host's rotation of heading h, pitch p and bank 0 (bank about Z first,
// then pitch about X, then heading about Y).
Vector RotationThirdAxis(double h, double p)
{
    // Unit length for any h and p, and (0, 0, 1) when both are zero, so the caller sets the stroke
    // length by multiplying.
    return Vector(-std::sin(h) * std::cos(p), std::sin(p), std::cos(h) * std::cos(p));
}

// The scale is the right-hand factor, so it acts in the light's own frame before the light's
// matrix. That lets the helpers draw unit shapes and leave the size to the matrix.
Matrix Scaled(const Matrix& m, double sx, double sy, double sz)
{
    Matrix s;
    s.v1 = Vector(sx, 0, 0);
    s.v2 = Vector(0, sy, 0);
    s.v3 = Vector(0, 0, sz);
    return MultiplyMatrix(m, s);
}

// A unit circle in the plane of the two axes about centre.
Matrix CirclePlane(const Vector& a, const Vector& b, const Vector& centre = Vector())
{
    Matrix m;
    m.off = centre;
    m.v1 = a;
    m.v2 = b;
    // The normal is the cross product of a and b, so it has unit length as long as a and b are
    // perpendicular unit vectors.
    m.v3 = Vector(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
    return m;
}

void DrawRectangle(HostDrawContext* dc, double sx, double sy)
{
    // The corners run around the edge in order, so joining each to the next, with the index
    // wrapping from 3 to 0, gives a closed outline without diagonals. The sizes are half extents.
    const Vector c[4] = {Vector(-sx, sy, 0), Vector(sx, sy, 0), Vector(sx, -sy, 0), Vector(-sx, -sy, 0)};
    for (int i = 0; i < 4; ++i)
        dc->DrawLine(c[i], c[(i + 1) % 4]);
}

void DrawAreaRectangle(const HostObject* light, HostDrawContext* dc, double sx, double sy)
{
    DrawRectangle(dc, sx, sy);
    // A quarter of the mean half size: 100 by 100 gives strokes of 25 and a centre line of 37.5.
    const double L = (sx + sy) / 2.0 * 0.25;
    const bool twoSided = GetLightBool(light, LIGHT_AREA_TWO_SIDED, false);
    // A one-sided light gets the centre line along +Z. A two-sided one has no single front, so it
    // shows corner strokes on both faces instead.
    if (!twoSided)
        dc->DrawLine(Vector(), Vector(0, 0, 1.5 * L));
    static const double kCorners[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
    for (double d : {1.0, -1.0}) {
        // The second round, with d = -1, is the back face and belongs to two-sided lights only.
        if (d < 0.0 && !twoSided)
            break;
        for (const auto& corner : kCorners) {
            const double cx = corner[0], cy = corner[1];
            const Vector from(cx * sx, cy * sy, 0);
            // The signs make the strokes spread outwards on either face. For corner (1, 1) and d =
            // 1 the direction is about (0.43, 0.5, 0.75). For d = -1 it is (-0.43, -0.5, 0.75),
            // and the factor d * L flips it to point outwards and towards -Z.
            const Vector dir = RotationThirdAxis(-kCornerStrokeAngle * cx * d, kCornerStrokeAngle * cy * d);
            dc->DrawLine(from, Plus(from, Times(dir, d * L)));
        }
    }
}

void DrawDisc(HostDrawContext* dc, const Matrix& mg, double sx, double sy)
{
    // Z keeps a scale of 1, so the centre line below is measured in the light's own units while
    // the unit circle becomes an ellipse with radii sx and sy. The scaled matrix stays set on
    // return.
    dc->SetMatrix(Scaled(mg, sx, sy, 1.0));
    auto at = [](Int32 i) {
        const double a = 2.0 * kPi * double(i) / double(kDiscSegments);
        return Vector(std::cos(a), std::sin(a), 0.0);
    };
    // The last chord ends at i = 32, a full turn, which is the starting point again up to
    // rounding, so the outline closes.
    for (Int32 i = 0; i < kDiscSegments; ++i)
        dc->DrawLine(at(i), at(i + 1));
    dc->DrawLine(Vector(), Vector(0, 0, (sx + sy) / 2.0 * kDiscNormalLength));
}

void DrawSphere(HostDrawContext* dc, const Matrix& mg, const Vector& s)
{
    // Three unit circles in the XY, XZ and YZ planes become ellipses through this matrix, each
    // axis with its own half size.
    dc->SetMatrix(Scaled(mg, s.x, s.y, s.z));
    // Replaces the light's colour that Draw had set; without a host that earlier pen stays in use.
    if (HostServices* h = kx::Host())
        dc->SetPen(h->GetApplicationColor(UICOLOR_OUTLINE));
    dc->DrawCircle(CirclePlane(Vector(1, 0, 0), Vector(0, 1, 0)));
    dc->DrawCircle(CirclePlane(Vector(1, 0, 0), Vector(0, 0, 1)));
    dc->DrawCircle(CirclePlane(Vector(0, 1, 0), Vector(0, 0, 1)));
}

void DrawCylinder(HostDrawContext* dc, const Matrix& mg, const Vector& s)
{
    // A cylinder of radius 1 reaching from z = -1 to 1, stretched by the half sizes. The four
    // lines join the caps at the ends of the X and Y axes, where the side handles also sit.
    dc->SetMatrix(Scaled(mg, s.x, s.y, s.z));
    dc->DrawCircle(CirclePlane(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, -1)));
    dc->DrawCircle(CirclePlane(Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, 1)));
    dc->DrawLine(Vector(0, 1, -1), Vector(0, 1, 1));
    dc->DrawLine(Vector(0, -1, -1), Vector(0, -1, 1));
    dc->DrawLine(Vector(1, 0, -1), Vector(1, 0, 1));
    dc->DrawLine(Vector(-1, 0, -1), Vector(-1, 0, 1));
}

void DrawIESWeb(HostDrawContext* dc, const Matrix& mg, const IESShapeCache& web)
{
    const bool hasWeb = web.count > 0 && web.points;
    // This line is drawn under the light's unscaled matrix, so the web scale has to be part of the
    // length: a Z extent of 1.5 gives 2 * 10 * 1.5 = 30.
    const double L = hasWeb ? 2.0 * kWebScale * (web.boundsMax[2] - web.boundsMin[2]) : kEmptyWebLine;
    dc->DrawLine(Vector(), Vector(0, 0, L));
    // The product is formed in 64 bits and compared with the point count, because a grid larger
    // than the buffer would make the lookup below read past its end.
    const Int64 A = web.width, B = web.height;
    if (!hasWeb || A == 0 || B == 0 || A * B > web.count)
        return;
    // Only now does the matrix change; scaling it earlier would enlarge the axis line a second
    // time.
    dc->SetMatrix(Scaled(mg, kWebScale, kWebScale, kWebScale));
    auto point = [&](Int64 ring, Int64 k) {
        // Points lie ring after ring, three floats each. With 36 points to a ring, point 1 of ring
        // 2 is number 73 and starts at float 219.
        const float* p = web.points + 3 * (ring * A + k);
        return Vector(p[0], p[1], p[2]);
    };
    // One buffer serves both passes, so it needs room for the longer of a ring and a column.
    std::vector<Vector> strip(size_t(std::max(A, B)));
    for (Int64 ring = 0; ring < B; ++ring) {
        for (Int64 k = 0; k < A; ++k)
            strip[size_t(k)] = point(ring, k);
        dc->DrawLineStrip(strip.data(), Int32(A), true);
    }
    // The second pass takes the same point of each ring in turn, which gives the lines that cross
    // the rings.
    for (Int64 k = 0; k < A; ++k) {
        for (Int64 ring = 0; ring < B; ++ring)
            strip[size_t(ring)] = point(ring, k);
        dc->DrawLineStrip(strip.data(), Int32(B), false);
    }
}

// The drawing colour of the light's type, tinted by the display colour when asked.
Vector OutlineColour(const HostObject* light, Int32 type)
{
    // Any type other than area and IES ends up with the portal tint, so this suits only the three
    // types that Draw lets through.
    Vector c = type == LIGHTTYPE_AREA  ? GetLightVector(light, LIGHT_COLOR, Vector(1, 1, 1))
               : type == LIGHTTYPE_IES ? GetLightVector(light, IES_COLOR, Vector(1, 1, 1))
                                       : GetLightVector(light, PORTAL_TINT, Vector(1, 1, 1));
    const BaseContainer* data = light->GetDataInstance();
    const Int32 mode = data->GetInt32(OBJECT_COLORMODE, 0);
    // Modes 1 and 2 are the only ones that tint. The colours multiply channel by channel: (1, 0.5,
    // 0) with a display colour of (0.5, 0.5, 1) gives (0.5, 0.25, 0). A display colour that was
    // not stored counts as white and changes nothing.
    if (GetLightBool(light, LIGHT_TINT_WITH_DISPLAY_COLOR, false) && (mode == 1 || mode == 2)) {
        const HostVariant* v = data->Find(OBJECT_COLOR);
        const Vector d = v ? v->GetVector() : Vector(1, 1, 1);
        c = Vector(c.x * d.x, c.y * d.y, c.z * d.z);
    }
    return c;
}

} // namespace

// ---------------------------------------------------------------- IES web

HostPath ResolveLightFile(const HostObject* light, HostDocument* doc)
{
    // Failure at any step gives an empty path, which LoadIESShape takes as a request to drop the
    // web.
    const LWFile file = GetLightFile(light, IES_FILE);
    HostPath framePath;
    if (file.path.IsEmpty() || !file.ResolveFile(framePath, doc) || framePath.IsEmpty())
        return HostPath();
    TexturePathResolver resolver(doc, nullptr, nullptr, KeepFirstTile, nullptr);
    const HostPath resolved = ResolveTexturePath(&resolver, framePath, false);
    // A path that names no existing file is turned into an empty one here, before it can reach the
    // profile reader.
    return !resolved.IsEmpty() && kx::FileExists(resolved) ? resolved : HostPath();
}

void UpdateIESProfile(HostObject* light)
{
    HostDocument* doc = light ? light->GetDocument() : nullptr;
    // Without a document the cached web is left as it is, not cleared.
    if (!doc)
        return;
    LoadIESShape(light, ResolveLightFile(light, doc));
}

void LoadIESShape(HostObject* light, const HostPath& path)
{
    LightObject* data = DataOf(light);
    // An unchanged path ends the work here, which keeps repeated updates from parsing the file
    // again. It also means that new content under the same path is not noticed until the path
    // changes or iesPath is cleared, as OnParameterSet does on a type change.
    if (!data || path == data->iesPath)
        return;
    IESShapeCache& web = data->iesShape;
    // The old web goes first, so an empty path, an unreadable profile or a failed allocation
    // leaves no outdated web behind.
    web.Reset();
    if (!path.IsEmpty()) {
        LWIESLightShape shape;
        const std::string utf8 = HostToStdString(path.GetString());
        const size_t n = LW_IESLightProfile_GetShape(utf8.c_str(), shape) ? shape.points.size() : 0;
        // Twelve bytes are three 4-byte floats per point.
        float* points = n ? static_cast<float*>(LWAlloc(n * 12)) : nullptr;
        if (points) {
            // The buffer now belongs with the cache and is not released here. The counts are set
            // together with it, so they are not filled in when there is no buffer.
            web.points = points;
            web.capacity = web.count = Int64(n);
            // The ring length becomes the row length that DrawIESWeb steps by.
            web.width = shape.pointsPerRing;
            web.height = shape.rings;
            for (size_t i = 0; i < n; ++i) {
                // A quarter turn about X: the profile's -Y nadir becomes the light's +Z.
                const LWVector3& q = shape.points[i];
                const float p[3] = {q.x, q.z, -q.y};
                for (int a = 0; a < 3; ++a) {
                    points[3 * i + size_t(a)] = p[a];
                    // The bounds are taken after the turn, so index 2 is the light's Z, as
                    // DrawIESWeb and GetDimension expect.
                    web.boundsMin[a] = std::min(web.boundsMin[a], double(p[a]));
                    web.boundsMax[a] = std::max(web.boundsMax[a], double(p[a]));
                }
            }
        }
    }
    // Remembered even when loading failed, so a bad file is not tried again on each update.
    data->iesPath = path;
}

// ---------------------------------------------------------------- handles and size

Int32 LightObject::GetHandleCount(HostObject* object)
{
    // With viewport drawing off there are no handles, and SetHandle refuses a drag on the same
    // condition.
    if (!HasContainer(object) || !GetLightBool(object, LIGHT_VIEWPORT_DRAW, true))
        return 0;
    const Int32 decay = GetLightInt(object, LIGHT_DECAY_TYPE, 0);
    switch (GetLightInt(object, LIGHT_TYPE, LIGHTTYPE_POINT)) {
    // A point light shows its start and stop ranges only with decay type 2. A spot keeps its first
    // handle in any case and adds the start handle, index 1, for decay type 2.
    case LIGHTTYPE_POINT: return decay == 2 ? 12 : 0;
    case LIGHTTYPE_SPOT: return decay == 2 ? 2 : 1;
    case LIGHTTYPE_AREA:
        switch (GetLightInt(object, LIGHT_AREA_SHAPE, 0)) {
        case 0:
        case 1: return 4;
        case 2: return 6;
        case 3: return 10;
        default: return 0;
        }
    case LIGHTTYPE_PORTAL: return 4;
    default: return 0;
    }
}

void LightObject::GetHandle(HostObject* object, Int32 index, HandleInfo& info)
{
    Vector position, direction;
    // For an index the light does not have, info is left as the caller passed it.
    if (!HasContainer(object) || !LogicalHandle(object, index, position, direction))
        return;
    const Int32 mode = GetLightInt(object, LIGHT_ORIENTATION_MODE, 0);
    // Position and direction must go through the same mapping, since SetHandle projects one onto
    // the other.
    info.position = Oriented(position, mode);
    info.direction = Oriented(direction, mode);
    info.type = 0;
}

void LightObject::SetHandle(HostObject* object, Int32 index, const Vector& position, const HandleInfo& info)
{
    if (!HasContainer(object) || !GetLightBool(object, LIGHT_VIEWPORT_DRAW, true))
        return;
    const Vector& n = info.direction;
    // The drag is reduced to its distance along the handle's direction, which is taken as a unit
    // vector already in the oriented frame. Dragging the handle with direction (0, -1, 0) to (5,
    // -30, 2) gives 30. The clamp keeps a handle pulled through the centre from producing a zero
    // or negative size.
    const double d = std::clamp(n.x * position.x + n.y * position.y + n.z * position.z, 1e-4, 1e20);
    const Int32 decay = GetLightInt(object, LIGHT_DECAY_TYPE, 0);
    switch (GetLightInt(object, LIGHT_TYPE, LIGHTTYPE_POINT)) {
    case LIGHTTYPE_PORTAL:
        if (index == 0 || index == 1)
            SetLightFloat(object, PORTAL_WIDTH, 2.0 * d);
        else if (index == 2 || index == 3)
            SetLightFloat(object, PORTAL_HEIGHT, 2.0 * d);
        break;
    case LIGHTTYPE_SPOT:
        if (index == 0) {
            // The stop is written for any decay type. With type 0 the intensity follows as well,
            // because that is what LogicalHandle places the handle by.
            SetLightFloat(object, LIGHT_FALLOFF_STOP, d);
            if (decay == 0) {
                const double s = HandleScale(object);
                SetLightFloat(object, LIGHT_INTENSITY, d * d * s * s);
            }
        } else if (index == 1) {
            SetLightFloat(object, LIGHT_FALLOFF_START, d);
        }
        break;
    case LIGHTTYPE_POINT:
        if (decay == 2 && index >= 0 && index < 12)
            SetLightFloat(object, index < 6 ? LIGHT_FALLOFF_START : LIGHT_FALLOFF_STOP, d);
        break;
    case LIGHTTYPE_AREA: {
        const Int32 shape = GetLightInt(object, LIGHT_AREA_SHAPE, 0);
        Int32 id = 0;
        // Indices from 4 on give no id for the flat shapes; shape 2 gets its Z id for 4 and 5 just
        // below.
        if (shape == 0 || shape == 1 || shape == 2)
            id = index < 0 ? 0 : index < 2 ? LIGHT_AREA_SIZE_X : index < 4 ? LIGHT_AREA_SIZE_Y : 0;
        if (shape == 2 && (index == 4 || index == 5))
            id = LIGHT_AREA_SIZE_Z;
        if (shape == 3)
            id = index < 0 ? 0 : index < 4 ? LIGHT_AREA_SIZE_X : index < 8 ? LIGHT_AREA_SIZE_Y
                                : index < 10 ? LIGHT_AREA_SIZE_Z : 0;
        // An id of 0 means that the index or shape has no size to change. The dragged distance is
        // a half extent, so 30 is stored as 60.
        if (id)
            SetLightFloat(object, id, 2.0 * d);
        break;
    }
    default: break;
    }
    // Also puts a range the drag turned around back in order.
    SyncLightTypeWithShader(object);
}

void LightObject::GetDimension(const HostObject* object, Vector& centre, Vector& radius)
{
    // When there is no web to measure, centre and radius keep the caller's values.
    if (!HasContainer(object) || iesShape.count <= 0 ||
        GetLightInt(object, LIGHT_TYPE, LIGHTTYPE_POINT) != LIGHTTYPE_IES)
        return;
    // The web as drawn: ten times the profile's bounds.
    const double* lo = iesShape.boundsMin;
    const double* hi = iesShape.boundsMax;
    // With Z bounds of -0.5 and 1.5 the centre lies at 10 * 1 / 2 = 5 and the radius is 10 * 2 / 2
    // = 10.
    centre = Vector(kWebScale * (lo[0] + hi[0]) / 2.0, kWebScale * (lo[1] + hi[1]) / 2.0,
                    kWebScale * (lo[2] + hi[2]) / 2.0);
    radius = Vector(kWebScale * (hi[0] - lo[0]) / 2.0, kWebScale * (hi[1] - lo[1]) / 2.0,
                    kWebScale * (hi[2] - lo[2]) / 2.0);
}

// ---------------------------------------------------------------- drawing

Int32 LightObject::Draw(HostObject* object, Int32 pass, HostView* view, HostDrawContext* dc)
{
    // The container is checked first because the parameter reads and OutlineColour further down
    // depend on it.
    if (!HasContainer(object) || !dc || !view || !(view->GetDrawFlags() & VIEWDRAWFLAG_LIGHTS) ||
        !object->CheckMode(CHECKMODE_EDITOR))
        return DRAWRESULT_SKIP;
    const Int32 type = GetLightInt(object, LIGHT_TYPE, LIGHTTYPE_POINT);
    // Light types without an outline here, and lights with viewport drawing off, are left to the
    // base class.
    if (!GetLightBool(object, LIGHT_VIEWPORT_DRAW, true) ||
        (type != LIGHTTYPE_AREA && type != LIGHTTYPE_IES && type != LIGHTTYPE_PORTAL))
        return ObjectData::Draw(object, pass, view, dc);

    // The handles as the host draws every object's.
    if (pass == DRAWPASS_HANDLES)
        return ObjectData::Draw(object, pass, view, dc);
    // A light that feeds a generator draws no outline of its own.
    if (pass != DRAWPASS_OBJECT || IsInputOfGenerator(object))
        return DRAWRESULT_SKIP;

    const Vector colour = OutlineColour(object, type);
    const Matrix mg = object->GetMg();

    // The rectangle helpers draw under this matrix as it stands. The others receive mg as well,
    // because they replace the matrix with a scaled one.
    dc->SetMatrix(mg);
    dc->SetPen(colour);
    switch (type) {
    case LIGHTTYPE_PORTAL:
        DrawRectangle(dc, GetLightFloat(object, PORTAL_WIDTH, 100.0) / 2.0,
                      GetLightFloat(object, PORTAL_HEIGHT, 100.0) / 2.0);
        break;
    case LIGHTTYPE_IES: DrawIESWeb(dc, mg, iesShape); break;
    default: {
        const Vector s = AreaHalfSize(object);
        switch (GetLightInt(object, LIGHT_AREA_SHAPE, 0)) {
        case 0: DrawAreaRectangle(object, dc, s.x, s.y); break;
        case 1: DrawDisc(dc, mg, s.x, s.y); break;
        case 2: DrawSphere(dc, mg, s); break;
        case 3: DrawCylinder(dc, mg, s); break;
        default: break; // a mesh shows itself
        }
        break;
    }
    }
    return DRAWRESULT_OK;
}
