// Tags with data: data blocks, polygon selections, the defaults of texture and phong tags, phong
// normals of polygon objects, and the texture coordinates of texture-tag projections.
#include "kxhost/document.h"
#include "kxhost/runtime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace kxhost {

// ---------------------------------------------------------------- data tags

TagDataLayout TagDataLayoutOf(Int32 type, bool perPointColor)
{
    if (type == TYPE_VELOCITY_VERTEXMAP)
        type = Tvertexmap;
    switch (type) {
    case Tuvw: return {Int32(12 * sizeof(double)), 12, true, true};
    case Tnormal: return {Int32(12 * sizeof(float)), 12, false, true};
    case Tvertexmap: return {Int32(sizeof(float)), 1, false, false};
    case Tpoint: return {Int32(3 * sizeof(double)), 3, true, false};
    case Tsegment: return {Int32(sizeof(SplineSegment)), 2, false, false};
    case Tvertexcolor:
        return perPointColor ? TagDataLayout{Int32(4 * sizeof(float)), 4, false, false}
                             : TagDataLayout{Int32(16 * sizeof(float)), 16, false, true};
    default: return {};
    }
}

Tag::Tag(Int32 type) : Element(type)
{
    BaseContainer& data = *GetDataInstance();
    if (IsTypeOf(type, Ttexture)) {
        data.SetFloat(TEXTURETAG_OFFSET_U, 0.0);
        data.SetFloat(TEXTURETAG_OFFSET_V, 0.0);
        data.SetFloat(TEXTURETAG_LENGTH_U, 1.0);
        data.SetFloat(TEXTURETAG_LENGTH_V, 1.0);
        data.SetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_UVW);
        data.SetString(TEXTURETAG_RESTRICTION, HostString());
        data.Set(TEXTURETAG_POSITION, HostVariant(Vector(0, 0, 0)));
        data.Set(TEXTURETAG_SIZE, HostVariant(Vector(100, 100, 100)));
        data.Set(TEXTURETAG_ROTATION, HostVariant(Vector(0, 0, 0)));
    } else if (IsTypeOf(type, Tphong)) {
        data.SetBool(PHONGTAG_ANGLE_LIMIT, false);
        data.SetFloat(PHONGTAG_ANGLE, 80.0 * M_PI / 180.0);
    }
}

Int32 Tag::GetDataCount() const
{
    return m_count;
}

Int32 Tag::GetDataElementSize() const
{
    return DataLayout().size;
}

const void* Tag::GetDataAddressR() const
{
    return m_count > 0 ? m_block.data() : nullptr;
}

void* Tag::GetDataAddressW()
{
    // Writing through the address is not seen: the writer marks the change (SetDirty).
    return m_count > 0 ? m_block.data() : nullptr;
}

bool Tag::ResizeData(Int32 count)
{
    const TagDataLayout layout = DataLayout();
    if (layout.size == 0 || count < 0)
        return false;
    const size_t bytes = size_t(count) * size_t(layout.size);
    try {
        m_block.resize((bytes + sizeof(double) - 1) / sizeof(double));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The last double may hold a float past the end when the block shrank: new elements are zero.
    const size_t slack = m_block.size() * sizeof(double) - bytes;
    if (slack)
        std::memset(reinterpret_cast<unsigned char*>(m_block.data()) + bytes, 0, slack);
    m_count = count;
    SetDirty(DIRTYFLAGS_DATA);
    return true;
}

bool Tag::IsPerPointColor() const
{
    return GetType() == Tvertexcolor && m_perPoint;
}

bool Tag::SetPerPointColor(bool perPoint)
{
    if (GetType() != Tvertexcolor)
        return false;
    if (perPoint == m_perPoint)
        return true;
    // The elements change meaning (point or polygon corner): what was held does not carry over.
    m_perPoint = perPoint;
    m_block.clear();
    m_count = 0;
    SetDirty(DIRTYFLAGS_DATA);
    return true;
}

// ---------------------------------------------------------------- selections

Int32 Tag::GetSelectionRangeCount() const
{
    return Int32(m_ranges.size());
}

bool Tag::GetSelectionRange(Int32 index, SelectionRange& range) const
{
    if (index < 0 || size_t(index) >= m_ranges.size())
        return false;
    range = m_ranges[size_t(index)];
    return true;
}

bool Tag::IsSelected(Int32 index) const
{
    // The first range that starts behind the index; the one before it may hold it.
    auto it = std::upper_bound(m_ranges.begin(), m_ranges.end(), index,
                               [](Int32 i, const SelectionRange& r) { return i < r.first; });
    return it != m_ranges.begin() && std::prev(it)->last >= index;
}

Int32 Tag::GetSelectedCount() const
{
    return Int32(std::min<Int64>(m_selected, std::numeric_limits<Int32>::max()));
}

bool Tag::SetSelectionRanges(const SelectionRange* ranges, Int32 count)
{
    if (!IsTypeOf(GetType(), Tpolygonselection) || count < 0 || (count > 0 && !ranges))
        return false;
    for (Int32 i = 0; i < count; ++i)
        if (ranges[i].first < 0 || ranges[i].first > ranges[i].last)
            return false;
    std::vector<SelectionRange> sorted(ranges, ranges + count);
    std::sort(sorted.begin(), sorted.end(),
              [](const SelectionRange& a, const SelectionRange& b) { return a.first < b.first; });
    std::vector<SelectionRange> merged;
    Int64 selected = 0;
    for (const SelectionRange& r : sorted) {
        // Overlapping and touching ranges become one.
        if (!merged.empty() && Int64(r.first) <= Int64(merged.back().last) + 1) {
            merged.back().last = std::max(merged.back().last, r.last);
            continue;
        }
        merged.push_back(r);
    }
    for (const SelectionRange& r : merged)
        selected += Int64(r.last) - Int64(r.first) + 1;
    m_ranges = std::move(merged);
    m_selected = selected;
    SetDirty(DIRTYFLAGS_DATA);
    return true;
}

// ---------------------------------------------------------------- geometry

namespace {

Vector Add(const Vector& a, const Vector& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector Sub(const Vector& a, const Vector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector Scale(const Vector& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const Vector& a, const Vector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector Cross(const Vector& a, const Vector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector Normalized(const Vector& a)
{
    const double length = std::sqrt(Dot(a, a));
    return length > 0 ? Scale(a, 1.0 / length) : Vector();
}

Vector Apply(const Matrix& m, const Vector& p)
{
    return Add(m.off, Add(Add(Scale(m.v1, p.x), Scale(m.v2, p.y)), Scale(m.v3, p.z)));
}

// The inverse of a placement: p = off + A q gives q = rows(A^-1) . (p - off). A singular matrix
// counts as its move alone.
struct Inverse {
    Vector r1{1, 0, 0}, r2{0, 1, 0}, r3{0, 0, 1}, off;
    explicit Inverse(const Matrix& m) : off(m.off)
    {
        const double det = Dot(m.v1, Cross(m.v2, m.v3));
        if (std::fabs(det) < 1e-300 || !std::isfinite(det))
            return;
        r1 = Scale(Cross(m.v2, m.v3), 1.0 / det);
        r2 = Scale(Cross(m.v3, m.v1), 1.0 / det);
        r3 = Scale(Cross(m.v1, m.v2), 1.0 / det);
    }
    Vector operator()(const Vector& p) const
    {
        const Vector d = Sub(p, off);
        return {Dot(r1, d), Dot(r2, d), Dot(r3, d)};
    }
};

// Newell's normal of the polygon's corners: for a triangle (b - a) x (c - a).
Vector PolygonNormal(const Vector* corners, int n)
{
    Vector s;
    for (int i = 0; i < n; ++i) {
        const Vector& p = corners[i];
        const Vector& q = corners[(i + 1) % n];
        s.x += (p.y - q.y) * (p.z + q.z);
        s.y += (p.z - q.z) * (p.x + q.x);
        s.z += (p.x - q.x) * (p.y + q.y);
    }
    return s;
}

int CornerCount(const CPolygon& f)
{
    return f.c == f.d ? 3 : 4;
}

Int32 Corner(const CPolygon& f, int c)
{
    return c == 0 ? f.a : c == 1 ? f.b : c == 2 ? f.c : f.d;
}

bool InRange(const CPolygon& f, Int32 points)
{
    return f.a >= 0 && f.a < points && f.b >= 0 && f.b < points && f.c >= 0 && f.c < points && f.d >= 0 &&
           f.d < points;
}

} // namespace

// Corner normals: the unit face normal of every polygon (Newell's), and per corner the
// normalised sum of the face normals of the polygons that share the corner's point, counting
// only those within the phong angle of the corner's own polygon (dot >= cos angle) when the
// limit is on. A polygon sharing nothing keeps its face normal; a corner whose sum vanishes
// takes the face normal. Polygons with point indices outside the object share nothing and get
// zero normals.
float* PolygonObject::CreatePhongNormals() const
{
    const HostTag* phong = GetTag(Tphong, 0);
    const Int32 count = GetPolygonCount();
    if (!phong || count == 0)
        return nullptr;
    const bool limit = phong->GetDataInstance()->GetBool(PHONGTAG_ANGLE_LIMIT, false);
    const double cosLimit = std::cos(phong->GetDataInstance()->GetFloat(PHONGTAG_ANGLE, 80.0 * M_PI / 180.0)) - 1e-9;
    const Int32 np = GetPointCount();
    const Vector* points = m_points.data();

    std::vector<Vector> faces(static_cast<size_t>(count));
    std::vector<char> valid(static_cast<size_t>(count));
    for (Int32 k = 0; k < count; ++k) {
        const CPolygon& f = m_polygons[size_t(k)];
        if (!InRange(f, np))
            continue;
        valid[size_t(k)] = 1;
        Vector corners[4] = {points[f.a], points[f.b], points[f.c], points[f.d]};
        faces[size_t(k)] = Normalized(PolygonNormal(corners, CornerCount(f)));
    }

    // The polygons at each point, in one block: a count per point, then the lists.
    std::vector<Int32> start(size_t(np) + 1, 0);
    for (Int32 k = 0; k < count; ++k)
        if (valid[size_t(k)])
            for (int c = 0; c < CornerCount(m_polygons[size_t(k)]); ++c)
                ++start[size_t(Corner(m_polygons[size_t(k)], c)) + 1];
    for (Int32 p = 0; p < np; ++p)
        start[size_t(p) + 1] += start[size_t(p)];
    std::vector<Int32> at(start.begin(), start.end() - 1);
    std::vector<Int32> around(size_t(start.back()));
    for (Int32 k = 0; k < count; ++k)
        if (valid[size_t(k)])
            for (int c = 0; c < CornerCount(m_polygons[size_t(k)]); ++c)
                around[size_t(at[size_t(Corner(m_polygons[size_t(k)], c))]++)] = k;

    // Without the limit every corner at a point gets the same normal: one sum per point.
    std::vector<Vector> pointSums;
    if (!limit) {
        pointSums.resize(size_t(np));
        for (Int32 p = 0; p < np; ++p)
            for (Int32 i = start[size_t(p)]; i < start[size_t(p) + 1]; ++i)
                pointSums[size_t(p)] = Add(pointSums[size_t(p)], faces[size_t(around[size_t(i)])]);
    }

    auto* out = static_cast<float*>(Runtime().Alloc(size_t(count) * 12 * sizeof(float)));
    if (!out)
        return nullptr;
    for (Int32 k = 0; k < count; ++k) {
        const CPolygon& f = m_polygons[size_t(k)];
        const Vector& face = faces[size_t(k)];
        for (int c = 0; c < 4; ++c) {
            Vector n = face;
            if (valid[size_t(k)]) {
                const Int32 p = Corner(f, c);
                Vector sum;
                if (!limit) {
                    sum = pointSums[size_t(p)];
                } else {
                    // Within the limit the neighbours are tested per corner.
                    for (Int32 i = start[size_t(p)]; i < start[size_t(p) + 1]; ++i) {
                        const Vector& other = faces[size_t(around[size_t(i)])];
                        if (Dot(face, other) >= cosLimit)
                            sum = Add(sum, other);
                    }
                }
                sum = Normalized(sum);
                if (Dot(sum, sum) > 0)
                    n = sum;
            }
            float* corner = out + 12 * size_t(k) + 3 * size_t(c);
            corner[0] = float(n.x);
            corner[1] = float(n.y);
            corner[2] = float(n.z);
        }
    }
    return out;
}

// ---------------------------------------------------------------- projections

namespace {

Vector VectorParam(const BaseContainer& data, Int32 id, const Vector& def)
{
    const HostVariant* v = data.Find(id);
    return v && v->GetType() == HostVariant::Type::Vector ? v->GetVector() : def;
}

// The rotation of heading h (about y), pitch p (about x) and bank b (about z): R = Ry(h) Rx(p) Rz(b).
Matrix RotationHpb(const Vector& hpb)
{
    auto ry = [&](const Vector& v) {
        return Vector(v.x * std::cos(hpb.x) + v.z * std::sin(hpb.x), v.y, -v.x * std::sin(hpb.x) + v.z * std::cos(hpb.x));
    };
    auto rx = [&](const Vector& v) {
        return Vector(v.x, v.y * std::cos(hpb.y) - v.z * std::sin(hpb.y), v.y * std::sin(hpb.y) + v.z * std::cos(hpb.y));
    };
    auto rz = [&](const Vector& v) {
        return Vector(v.x * std::cos(hpb.z) - v.y * std::sin(hpb.z), v.x * std::sin(hpb.z) + v.y * std::cos(hpb.z), v.z);
    };
    Matrix m;
    m.v1 = ry(rx(rz(Vector(1, 0, 0))));
    m.v2 = ry(rx(rz(Vector(0, 1, 0))));
    m.v3 = ry(rx(rz(Vector(0, 0, 1))));
    return m;
}

double Sign(double x)
{
    return x < 0 ? -1.0 : 1.0;
}

double NonZero(double s)
{
    return s != 0 && std::isfinite(s) ? s : 1.0;
}

// Where a camera puts world points in its frame, 0..1 across and down.
struct CameraFrame {
    Inverse toCamera;
    bool perspective = true;
    double scaleX = 1, scaleY = 1; // perspective: per unit of x/z; parallel: per unit of x
    CameraFrame(const HostObject& camera, const HostDocument* doc) : toCamera(camera.GetMg())
    {
        const BaseContainer& c = *camera.GetDataInstance();
        auto positive = [](double v, double def) { return v > 0 && std::isfinite(v) ? v : def; };
        const double focus = positive(c.GetFloat(CAMERAOBJECT_FOCUS, 36.0), 36.0);
        const double aperture = positive(c.GetFloat(CAMERAOBJECT_APERTURE, 36.0), 36.0);
        double width = 800, height = 600;
        if (auto* d = const_cast<HostDocument*>(doc))
            if (HostRenderSettings* rs = d->GetActiveRenderSettings()) {
                width = positive(rs->GetDataInstance()->GetInt32(RENDERSETTING_WIDTH, 800), 800);
                height = positive(rs->GetDataInstance()->GetInt32(RENDERSETTING_HEIGHT, 600), 600);
            }
        perspective = c.GetInt32(CAMERAOBJECT_PROJECTION, CAMERAPROJECTION_PERSPECTIVE) == CAMERAPROJECTION_PERSPECTIVE;
        if (perspective) {
            scaleX = focus / aperture;
        } else {
            const double distance = positive(c.GetFloat(CAMERAOBJECT_FOCUS_DISTANCE, 2000.0), 2000.0);
            const double zoom = positive(c.GetFloat(CAMERAOBJECT_ZOOM, 1.0), 1.0);
            scaleX = 1.0 / (aperture / focus * distance / zoom);
        }
        scaleY = scaleX * width / height;
    }
    void UV(const Vector& world, double& u, double& v) const
    {
        const Vector q = toCamera(world);
        const double depth = perspective ? std::max(q.z, 1e-6) : 1.0;
        u = 0.5 + q.x / depth * scaleX;
        v = 0.5 - q.y / depth * scaleY;
    }
};

} // namespace

// Texture coordinates per polygon corner (w is 0). Points go to the world with objectMatrix;
// frontal and camera-map projections take them from there into the camera's frame:
//   q = inverse(camera global matrix) * world, z = max(q.z, 1e-6),
//   u = 0.5 + (q.x / z) * focus / aperture, v = 0.5 - (q.y / z) * focus / aperture * width / height
// (width and height of the document's active render settings, 800 x 600 without; film offsets and
// pixel aspect are not applied). Parallel cameras use q.x and q.y unchanged over a frame as wide as
// the perspective frame at the target distance, divided by the zoom:
//   u = 0.5 + q.x / W, v = 0.5 - q.y / (W * height / width), W = aperture / focus * distance / zoom.
// The other projections work in the tag's space: t = R^T (inverse(tagObjectMatrix) * world - pos)
// with R = Ry(heading) Rx(pitch) Rz(bank) of TEXTURETAG_ROTATION, pos TEXTURETAG_POSITION and the
// size (sx, sy, sz) TEXTURETAG_SIZE (a zero component counts as 1); X = x/sx, Y = y/sy, Z = z/sz:
//   flat:        u = 0.5 + X, v = 0.5 - Y
//   spatial:     u = 0.5 + X + Z/2, v = 0.5 - Y - Z/2 (flat with depth pushed along the diagonal)
//   cubic:       by the largest component of the polygon's normal n in tag space (ties: x, y, z):
//                x: u = 0.5 + sgn(nx) Z, v = 0.5 - Y;  y: u = 0.5 + X, v = 0.5 - sgn(ny) Z;
//                z: u = 0.5 - sgn(nz) X, v = 0.5 - Y   (sgn(0) = 1)
//   cylindrical: u = 0.5 + atan2(X, -Z) / 2pi, v = 0.5 - Y
//   spherical:   u = 0.5 + atan2(X, -Z) / 2pi, v = 0.5 - atan2(Y, sqrt(X^2 + Z^2)) / pi
//   shrinkwrap:  r = acos(Y / |(X, Y, Z)|) / pi (0 at the top pole, 1 at the bottom; 0 at the
//                centre), a = atan2(X, -Z): u = 0.5 + r sin(a) / 2, v = 0.5 + r cos(a) / 2
// On cylinders and spheres a polygon's corners keep within half a turn of its first corner (u
// moves by whole turns), so no polygon spans the seam backwards. Offsets, lengths and the
// restriction stay with the texture tag: they are not applied here.
HostTag* HostRuntime::GenerateUVW(const HostPolygonObject* object, const Matrix& objectMatrix,
                                  const HostTag* textureTag, const Matrix& tagObjectMatrix, const HostView* view)
{
    if (!object || !textureTag || !textureTag->IsInstanceOf(Ttexture))
        return nullptr;
    const BaseContainer& data = *textureTag->GetDataInstance();
    const Int32 projection = data.GetInt32(TEXTURETAG_PROJECTION, TEXTUREPROJECTION_UVW);
    if (projection < TEXTUREPROJECTION_SPHERICAL || projection > TEXTUREPROJECTION_CAMERAMAP ||
        projection == TEXTUREPROJECTION_UVW)
        return nullptr;

    std::unique_ptr<CameraFrame> frame;
    if (projection == TEXTUREPROJECTION_FRONTAL) {
        HostObject* camera = view ? view->GetSceneCamera() : nullptr;
        if (!camera && view)
            camera = view->GetEditorCamera();
        if (!camera)
            return nullptr;
        frame = std::make_unique<CameraFrame>(*camera, view->GetDocument());
    } else if (projection == TEXTUREPROJECTION_CAMERAMAP) {
        HostDocument* doc = textureTag->GetDocument();
        HostElement* linked = doc ? data.GetLink(TEXTURETAG_CAMERA, doc) : nullptr;
        HostObject* camera = linked && linked->IsInstanceOf(Ocamera) ? linked->ToObject() : nullptr;
        if (!camera)
            return nullptr;
        frame = std::make_unique<CameraFrame>(*camera, doc);
    }

    const Int32 np = object->GetPointCount();
    const Int32 count = object->GetPolygonCount();
    const Vector* points = object->GetPointR();
    const CPolygon* polygons = object->GetPolygonR();

    // Every point once: in the world for the cameras, else in the tag's space over its size.
    std::vector<Vector> placed(static_cast<size_t>(np));
    const Inverse toTagObject(tagObjectMatrix);
    const Matrix rotation = RotationHpb(VectorParam(data, TEXTURETAG_ROTATION, Vector()));
    const Vector position = VectorParam(data, TEXTURETAG_POSITION, Vector());
    const Vector size = VectorParam(data, TEXTURETAG_SIZE, Vector(100, 100, 100));
    const Vector scale(1.0 / NonZero(size.x), 1.0 / NonZero(size.y), 1.0 / NonZero(size.z));
    for (Int32 i = 0; i < np; ++i) {
        const Vector world = Apply(objectMatrix, points[i]);
        if (frame) {
            placed[size_t(i)] = world;
            continue;
        }
        const Vector d = Sub(toTagObject(world), position);
        const Vector t(Dot(rotation.v1, d), Dot(rotation.v2, d), Dot(rotation.v3, d));
        placed[size_t(i)] = Vector(t.x * scale.x, t.y * scale.y, t.z * scale.z);
    }

    auto tag = std::make_unique<Tag>(Tuvw);
    if (!tag->ResizeData(count))
        return nullptr;
    auto* uvw = static_cast<double*>(tag->GetDataAddressW());
    const double turn = 2.0 * M_PI;
    for (Int32 k = 0; k < count; ++k) {
        const CPolygon& f = polygons[k];
        const int n = CornerCount(f);
        Vector corners[4];
        for (int c = 0; c < 4; ++c) {
            const Int32 p = Corner(f, c);
            corners[c] = p >= 0 && p < np ? placed[size_t(p)] : Vector();
        }
        const Vector normal = PolygonNormal(corners, n);
        double u[4] = {}, v[4] = {};
        for (int c = 0; c < 4; ++c) {
            const Vector& t = corners[c];
            switch (projection) {
            case TEXTUREPROJECTION_FRONTAL:
            case TEXTUREPROJECTION_CAMERAMAP: frame->UV(t, u[c], v[c]); break;
            case TEXTUREPROJECTION_FLAT:
                u[c] = 0.5 + t.x;
                v[c] = 0.5 - t.y;
                break;
            case TEXTUREPROJECTION_SPATIAL:
                u[c] = 0.5 + t.x + 0.5 * t.z;
                v[c] = 0.5 - t.y - 0.5 * t.z;
                break;
            case TEXTUREPROJECTION_CUBIC: {
                const double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
                if (ax >= ay && ax >= az) {
                    u[c] = 0.5 + Sign(normal.x) * t.z;
                    v[c] = 0.5 - t.y;
                } else if (ay >= az) {
                    u[c] = 0.5 + t.x;
                    v[c] = 0.5 - Sign(normal.y) * t.z;
                } else {
                    u[c] = 0.5 - Sign(normal.z) * t.x;
                    v[c] = 0.5 - t.y;
                }
                break;
            }
            case TEXTUREPROJECTION_CYLINDRICAL:
                u[c] = 0.5 + std::atan2(t.x, -t.z) / turn;
                v[c] = 0.5 - t.y;
                break;
            case TEXTUREPROJECTION_SPHERICAL:
                u[c] = 0.5 + std::atan2(t.x, -t.z) / turn;
                v[c] = 0.5 - std::atan2(t.y, std::sqrt(t.x * t.x + t.z * t.z)) / M_PI;
                break;
            case TEXTUREPROJECTION_SHRINKWRAP: {
                const double length = std::sqrt(Dot(t, t));
                const double r = length > 0 ? std::acos(std::clamp(t.y / length, -1.0, 1.0)) / M_PI : 0.0;
                const double a = std::atan2(t.x, -t.z);
                u[c] = 0.5 + 0.5 * r * std::sin(a);
                v[c] = 0.5 + 0.5 * r * std::cos(a);
                break;
            }
            default: break;
            }
        }
        if (projection == TEXTUREPROJECTION_SPHERICAL || projection == TEXTUREPROJECTION_CYLINDRICAL)
            for (int c = 1; c < 4; ++c)
                u[c] -= std::round(u[c] - u[0]);
        for (int c = 0; c < 4; ++c) {
            double* corner = uvw + 12 * size_t(k) + 3 * size_t(c);
            corner[0] = u[c];
            corner[1] = v[c];
            corner[2] = 0.0;
        }
    }
    return tag.release();
}

} // namespace kxhost
