// A spline's line object as a document may leave it: segment and point tables that disagree,
// points that are not finite, and any resample, limit, sampler and width setting, sampled into
// strands and written into a core hair object. Nothing may be read or written past a table, and
// the strands must describe points the sample holds.
#include "FuzzInput.h"

#include "Scene.h"
#include "SceneCommon.h"
#include "SceneCurve.h"

#include <kx/spline.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwhair.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace {

// A coordinate byte: three codes for NaN and the infinities, else a small signed value.
double Coordinate(uint8_t b)
{
    switch (b) {
    case 0xff:
        return std::numeric_limits<double>::quiet_NaN();
    case 0xfe:
        return std::numeric_limits<double>::infinity();
    case 0xfd:
        return -std::numeric_limits<double>::infinity();
    default:
        // The remaining bytes are read as signed: 0x00 to 0x7f give 0 to 127 and 0x80 to 0xfc give
        // -128 to -4, so -3 to -1 never occur because their codes stand for the values above.
        return double(int8_t(b));
    }
}

// Aborting turns a broken rule into a crash, which the fuzzer reports along with the input that
// caused it.
void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// Tests what a reader of the sample relies on: walking the strands and consuming vertexCount
// points for each must stay inside the points array. A limit of 0 means no limit.
void CheckSample(const CurveSample& sample, uint32_t limit)
{
    size_t used = 0;
    for (const CurveStrand& strand : sample.strands) {
        // This has to come before the unsigned casts below, where a count of -1 would turn into a
        // huge value and be blamed on the limit or the total.
        Check(strand.vertexCount >= 0, "a strand of a negative count");
        Check(limit == 0 || uint32_t(strand.vertexCount) <= limit, "a strand past the vertex limit");
        used += size_t(strand.vertexCount);
    }
    // Points that no strand covers are accepted; only a total beyond the array fails.
    Check(used <= sample.points.size(), "strands describe more points than the sample holds");
}

struct Setup {
    Setup()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Log_Mute();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    fuzz::Bytes in(data, size);
    // One byte holds the switches, and the fields after it take their bytes in order. With 0x16,
    // 0x05, 0x03 the sampler is 1, resampling is off, the resample count is -5 and the vertex
    // limit is 3.
    const uint8_t flags = in.Byte();
    CurveSampling settings;
    settings.pathName = "fuzz";
    settings.resample = flags & 0x1;
    settings.sampler = (flags & 0x2) ? 1 : 0;
    settings.reportInvalid = flags & 0x8;
    settings.resampleCount = (flags & 0x10) ? -int32_t(in.Byte()) : int32_t(in.Byte());
    // Without the flag no byte is consumed, so the width takes the byte that would have been the
    // limit.
    settings.vertexLimit = (flags & 0x4) ? in.Byte() : 0;
    settings.width = Coordinate(in.Byte());

    std::vector<SplineSegment> segments(in.Byte());
    for (SplineSegment& s : segments) {
        // The count runs from -128 to 127 and is not matched to the number of points, so segments
        // can claim too many points, too few or a negative number.
        s.count = int8_t(in.Byte());
        s.closed = in.Byte() & 1;
    }
    std::vector<Vector> points(in.Byte());
    for (Vector& p : points)
        p = Vector(Coordinate(in.Byte()), Coordinate(in.Byte()), Coordinate(in.Byte()));

    // A spline of one open segment whose line object gets the tables as they came.
    auto spline = std::make_unique<kxhost::SplineObject>();
    spline->SetShape({SplineSegment{2, false}}, {Vector(0, 0, 0), Vector(0, 1, 0)}, kxhost::SplineObject::INTERPOLATION_LINEAR,
                     1);
    auto* line = dynamic_cast<kxhost::Object*>(spline->GetCache());
    Check(line != nullptr, "no line object");
    auto* segmentTag = dynamic_cast<kxhost::Tag*>(line->GetTag(Tsegment, 0));
    auto* pointTag = dynamic_cast<kxhost::Tag*>(line->GetTag(Tpoint, 0));
    segmentTag->ResizeData(Int32(segments.size()));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!segments.empty())
        std::memcpy(segmentTag->GetDataAddressW(), segments.data(), segments.size() * sizeof(SplineSegment));
    pointTag->ResizeData(Int32(points.size()));
    if (!points.empty())
        std::memcpy(pointTag->GetDataAddressW(), points.data(), points.size() * sizeof(Vector));

    CurveSample sample;
    // A refusal is a valid result for these tables, but it must not leave a partial sample behind.
    if (SampleCurve(sample, spline.get(), settings))
        CheckSample(sample, settings.vertexLimit);
    else
        Check(sample.points.empty() && sample.strands.empty(), "a failed sample is not emptied");
    CurveSample byParameters;
    if (SampleSplineParameters(byParameters, nullptr, spline.get(), Matrix(), settings))
        CheckSample(byParameters, settings.vertexLimit);

    // The hair object's writer over the sample.
    FrameInfo frame;
    SceneUpdateContext ctx;
    // The context keeps a pointer to the local frame, so the frame has to outlive the FillHair
    // call.
    ctx.frame = &frame;
    SceneCurve curve;
    curve.coreHair = LW_MeshHair_New("fuzz");
    curve.coreObject = curve.coreHair;
    curve.geometryId = flags;
    // The order matters: the position in this array is also the index under which each attribute
    // is declared in the layout.
    VertexAttribute* attributes[] = {&curve.attributes[SceneCurve::ATTR_POSITION_RADIUS],
                                     &curve.attributes[SceneCurve::ATTR_HAIR_COLOR],
                                     &curve.attributes[SceneCurve::ATTR_ID_NORM],
                                     &curve.attributes[SceneCurve::ATTR_ID_COLOR],
                                     &curve.attributes[SceneCurve::ATTR_ID_COLOR_ALPHA]};
    attributes[0]->Set("<<position+radius>>", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_POSITION_AND_RADIUS, 1, 0);
    attributes[1]->Set("__LWKX_hair_color_trans", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
    attributes[2]->Set("LWCurveIDNorm", ATTRIBUTE_TYPE_FLOAT1, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
    attributes[3]->Set("LWCurveIDColor", ATTRIBUTE_TYPE_FLOAT3, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
    attributes[4]->Set("LWCurveIDColorAlpha", ATTRIBUTE_TYPE_FLOAT4, ATTRIBUTE_USAGE_UNSPECIFIED, 1, 0);
    LWVertexData layout;
    layout.SetNumAttributes(5);
    for (uint32_t i = 0; i < 5; ++i)
        layout.DeclareAttribute(i, AttributeTypeName(attributes[i]->type), AttributeUsageName(attributes[i]->usage),
                                attributes[i]->name.c_str(), true);
    layout.Setup(true, 1, false, "fuzz", nullptr, 0);
    // The attributes are placed from the layout, so this follows Setup.
    SceneMeshBase::PlaceAttributes({attributes, attributes + 5}, layout, 1);
    curve.coreHair->SetVertexData(layout);
    bool any = false;
    // The sample is empty if SampleCurve refused the tables, and the writer must succeed on that
    // too.
    Check(curve.FillHair(sample, nullptr, false, any, ctx), "the hair writer failed");
    // Fewer strands than records is allowed, more is not.
    Check(curve.coreHair->GetNumStrands() <= sample.strands.size(), "more hair strands than records");
    return 0;
}
