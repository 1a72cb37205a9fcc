// A polygon object (points, polygons with any corner indices, UVW and normal tags of any length,
// a placement and scale) and bake settings from the input, through the bake geometry and the bake
// target. Input: point count, points (3 doubles each), polygon count, polygons (4 ints each), UVW
// entry count (255: no tag) and entries (12 doubles each), normal entry count (255: no tag) and
// entries (12 floats each), matrix byte (0: none, else 12 doubles: offset, v1, v2, v3), scene
// scale, width and height (a byte each, picking from kSides), tile mode byte, automatic tiles
// byte, U and V tile counts, object name. Every corner must come out in all three arrays, a
// polygon left out must be reported, and an accepted target must have its tiles and size agree.
#include "FuzzInput.h"

#include "BakeGeometry.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// Tile sides: none, negative, usual, the largest and past it. The smallest positive side is 16, so
// that automatic tiles (up to 65536 / 16 a direction) stay within a fuzzer's memory.
constexpr Int32 kSides[] = {0, -1, 16, 64, 100, 512, 4096, 65536, 65537, INT_MAX, INT_MIN};

struct Setup {
    Setup()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Log_Mute();
    }
};

Vector ReadVector(fuzz::Bytes& in)
{
    const double x = in.F64(), y = in.F64();
    return Vector(x, y, in.F64());
}

float F32(fuzz::Bytes& in)
{
    const uint32_t bits = uint32_t(in.U64(4));
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    fuzz::Bytes in(data, size);
    kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
    auto* object = dynamic_cast<kxhost::PolygonObject*>(HostObject::Alloc(Opolygon));
    Check(object != nullptr, "no polygon object");
    doc.InsertObject(object, nullptr, nullptr);

    const Int32 pointCount = in.Byte();
    const Int32 polygonCount = in.Byte();
    Check(object->ResizeObject(pointCount, polygonCount), "the object cannot be sized");
    Vector* points = object->GetPointW();
    for (Int32 i = 0; i < pointCount; ++i)
        points[i] = ReadVector(in);
    CPolygon* polygons = object->GetPolygonW();
    Int64 expected = 0; // corners of every polygon kept
    for (Int32 p = 0; p < polygonCount; ++p) {
        const Int32 a = in.I32(), b = in.I32(), c = in.I32();
        polygons[p] = CPolygon{a, b, c, in.I32()};
        expected += polygons[p].c == polygons[p].d ? 3 : 6;
    }
    HostTag* uvw = nullptr;
    if (const uint8_t n = in.Byte(); n != 0xff) {
        kxhost::Tag* tag = object->AddTag(Tuvw);
        Check(tag->ResizeData(n), "the UVW tag cannot be sized");
        auto* values = static_cast<double*>(tag->GetDataAddressW());
        for (Int32 i = 0; i < 12 * Int32(n); ++i)
            values[i] = in.F64();
        uvw = tag;
    }
    if (const uint8_t n = in.Byte(); n != 0xff) {
        kxhost::Tag* tag = object->AddTag(Tnormal);
        Check(tag->ResizeData(n), "the normal tag cannot be sized");
        auto* values = static_cast<float*>(tag->GetDataAddressW());
        for (Int32 i = 0; i < 12 * Int32(n); ++i)
            values[i] = F32(in);
    }
    Matrix matrix;
    if (in.Byte() != 0) {
        matrix.off = ReadVector(in);
        matrix.v1 = ReadVector(in);
        matrix.v2 = ReadVector(in);
        matrix.v3 = ReadVector(in);
    }
    const double scale = in.F64();

    BakeGeometry geometry;
    bool invalid = false, outside = false, negative = false;
    PrepareBakeObject(geometry, object, matrix, uvw, scale, invalid, outside, negative);
    const uint32_t corners = geometry.positions.GetCount();
    Check(geometry.normals.GetCount() == corners && geometry.uvs.GetCount() == corners,
          "the arrays disagree on the corners");
    Check(corners % 3 == 0, "a triangle is cut short");
    Check(Int64(corners) <= expected, "more corners than the polygons have");
    Check(invalid || Int64(corners) == expected, "a polygon was left out unreported");
    for (uint32_t i = 0; i < corners; ++i) {
        const LWVector2& uv = geometry.uvs[i];
        if (std::isfinite(uv.x) && std::isfinite(uv.y)) {
            Check(!(uv.x < 0.0f || uv.y < 0.0f) || negative, "a negative UV unreported");
            Check(!(std::fabs(uv.x) > 1.0f || std::fabs(uv.y) > 1.0f) || outside, "a UV outside unreported");
        }
    }

    BakeTargetSettings settings;
    constexpr size_t sides = sizeof kSides / sizeof kSides[0];
    settings.width = kSides[in.Byte() % sides];
    settings.height = kSides[in.Byte() % sides];
    settings.tileMode = in.Byte() % 3;
    settings.autoTiles = in.Byte() & 1;
    settings.uTiles = in.I32();
    settings.vTiles = in.I32();
    const HostString name = fuzz::HostText(in.Text());
    BakeTarget target;
    if (ConfigureBakeTarget(target, geometry, settings, name)) {
        Check(target.uTiles >= 1 && target.vTiles >= 1, "no tiles");
        Check(Int64(target.width) == Int64(target.uTiles) * settings.width &&
                  Int64(target.height) == Int64(target.vTiles) * settings.height,
              "the size is not the tiles' size");
        Check(target.width >= 1 && target.width <= 65536 && target.height >= 1 && target.height <= 65536,
              "a side out of range");
        if (settings.tileMode == 0) {
            Check(target.uTiles == 1 && target.vTiles == 1 && target.tiles.empty(), "an untiled target has tiles");
        } else {
            Check(Int64(target.tiles.size()) == Int64(target.uTiles) * target.vTiles, "tiles missing");
            const LWTileIndex& last = target.tiles[target.tiles.size() - 1];
            Check(last.u == target.uTiles - 1 && last.v == target.vTiles - 1, "the last tile is not the corner");
        }
    }
    Check(target.bakeId.ToUtf8().find('.') == std::string::npos, "a dot in the bake id");

    object->Remove();
    object->Destroy();
    return 0;
}
