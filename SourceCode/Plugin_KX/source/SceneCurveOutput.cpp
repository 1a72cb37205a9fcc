// Sampled strands written into the core: vertex records of a hair object, or the strand records
// of the core's strand mesh generator.
#include "SceneCurve.h"

#include "ColorSettings.h"
#include "Scene.h"
#include "SceneAssert.h"
#include "SceneCamera.h"
#include "SceneCommon.h"
#include "ShaderCurves.h"
#include "base/StrandRandom.h"

#include <lw/lwcore.h>
#include <lw/lwhair.h>
#include <lw/lwmesh.h>

#include <cmath>
#include <array>
#include <cstring>
#include <vector>

namespace {

// Writes up to count floats of a value in the attribute's element type; false when one of them
// is not finite. Attributes without every sample placed are not written.
bool Put(uint8_t* block, uint32_t stride, const VertexAttribute& attribute, uint32_t sample, const float* values,
         uint32_t count)
{
    // An attribute that is not in the layout counts as success, so its absence does not invalidate
    // the strand.
    if (attribute.name.empty() || !attribute.IsPlaced() || sample >= attribute.sampleCount)
        return true;
    const uint32_t size = attribute.GetElementSize();
    const int32_t offset = attribute.offsets[sample];
    SCENE_ASSERT(offset >= 0 && uint32_t(offset) + size <= stride);
    // An element that would cross the end of the block is skipped: offset 24 with 12 bytes ends at
    // 36, too far for a stride of 32.
    if (offset < 0 || uint32_t(offset) + size > stride)
        return true;
    // The smaller of the two sizes decides: four floats offered to a 12-byte element write three,
    // and just those three are checked below.
    const uint32_t n = std::min(count, size / 4);
    std::memcpy(block + offset, values, n * 4);
    // The test comes after the copy, so a value that is not finite is already in the block. The
    // caller has to drop the strand when this returns false.
    bool finite = true;
    for (uint32_t k = 0; k < n; ++k)
        finite = finite && std::isfinite(values[k]);
    return finite;
}

// Where a value of an attribute's sample goes in a vertex block, checked once per fill: the same
// checks as Put, so that the per-vertex writes are a copy.
struct Slot {
    int32_t offset = -1; // -1: not written
    uint32_t floats = 0;

    // The result holds for this stride and attribute placement only, so slots are made anew in
    // each fill. A rejected attribute yields the default offset of -1.
    static Slot Of(uint32_t stride, const VertexAttribute& attribute, uint32_t sample, uint32_t count)
    {
        Slot slot;
        if (attribute.name.empty() || !attribute.IsPlaced() || sample >= attribute.sampleCount)
            return slot;
        const uint32_t size = attribute.GetElementSize();
        const int32_t offset = attribute.offsets[sample];
        SCENE_ASSERT(offset >= 0 && uint32_t(offset) + size <= stride);
        if (offset < 0 || uint32_t(offset) + size > stride)
            return slot;
        slot.offset = offset;
        slot.floats = std::min(count, size / 4);
        return slot;
    }

    bool Put(uint8_t* block, const float* values) const
    {
        // Reports success, as the free function does for an attribute that is not placed.
        if (offset < 0)
            return true;
        std::memcpy(block + offset, values, floats * 4);
        bool finite = true;
        for (uint32_t k = 0; k < floats; ++k)
            finite = finite && std::isfinite(values[k]);
        return finite;
    }
};

bool PutPositionRadius(uint8_t* block, const Slot& slot, const StrandPoint& p)
{
    const float v[4] = {p.position[0], p.position[1], p.position[2], p.radius};
    return slot.Put(block, v);
}

// Random values that identify a strand; they are drawn once and shared by its vertices.
struct StrandIds {
    float norm;
    LWVector3 colour;
    LWVector4 colourAlpha;
};

// Takes four numbers whatever happens to the strand, so strand 5, counted from 0, gets draws 20 to
// 23 after the seed. The number and both colours share r1, so the three outputs describe the same
// draw.
StrandIds DrawIds(StrandRandom& random, const ColorConverter& converter)
{
    const double r1 = random.Next();
    const double r2 = random.Next();
    const double r3 = random.Next();
    const double r4 = random.Next();
    StrandIds ids;
    ids.norm = float(r1);
    ids.colour = converter.ToRenderRGB(Vector{r1, r2, r3});
    ids.colourAlpha = converter.ToRenderRGBA(Vector{r1, r2, r3}, r4);
    return ids;
}

// Put stands before "&& ok" on purpose: the other order would skip the remaining attributes after
// a first failure.
bool PutIds(uint8_t* block, uint32_t stride, const VertexAttribute* attributes, const StrandIds& ids)
{
    bool ok = Put(block, stride, attributes[SceneCurve::ATTR_ID_NORM], 0, &ids.norm, 1);
    const float c[3] = {ids.colour.x, ids.colour.y, ids.colour.z};
    ok = Put(block, stride, attributes[SceneCurve::ATTR_ID_COLOR], 0, c, 3) && ok;
    const float ca[4] = {ids.colourAlpha.x, ids.colourAlpha.y, ids.colourAlpha.z, ids.colourAlpha.w};
    return Put(block, stride, attributes[SceneCurve::ATTR_ID_COLOR_ALPHA], 0, ca, 4) && ok;
}

LWVector3 ToVector3(const float* v)
{
    return LWVector3{v[0], v[1], v[2]};
}

} // namespace

// Packs one strand at a time into a shared buffer and hands it to the hair object. A bad strand is
// left out without failing the call; false means a missing object or frame, or no memory. Empty
// input is a success with anyStrand false.
bool SceneCurve::FillHair(const CurveSample& sample, const CurveSample* second, bool writeAllSamples, bool& anyStrand,
                          SceneUpdateContext& ctx)
{
    anyStrand = false;
    SCENE_ASSERT(coreHair != nullptr && coreObject == coreHair && ctx.frame != nullptr);
    if (!coreHair || coreObject != coreHair || !ctx.frame)
        return false;
    const LWVertexData* layout = coreHair->GetVertexData();
    const uint32_t stride = layout ? layout->GetVertexSize() : 0;
    if (sample.strands.empty() || stride == 0)
        return true;
    const ColorConverter& converter = ctx.frame->colorConverter;

    // One allocation serves the longest strand and is reused for the others. The extra vertex
    // keeps the size above zero when the counts are all 0. With a stride of 48 and strands of 10
    // and 25 points it is 48 * 26 = 1248 bytes.
    size_t longest = 0;
    for (const CurveStrand& strand : sample.strands)
        longest = std::max(longest, size_t(std::max(strand.vertexCount, 0)));
    HostServices* host = kx::Host();
    const size_t bytes = size_t(stride) * (longest + 1);
    auto* buffer = host ? static_cast<uint8_t*>(host->Alloc(bytes)) : nullptr;
    if (!buffer) {
        LW_Log(LW_LOG_ERROR, "Could not allocate curve buffer");
        return false;
    }
    // Bytes that no slot covers go to the core as they are, so they have to be zero. The buffer is
    // not cleared again between strands.
    std::memset(buffer, 0, bytes);

    const VertexAttribute& position = attributes[ATTR_POSITION_RADIUS];
    const Slot second0 = Slot::Of(stride, position, 1, 4);
    const Slot sample0 = Slot::Of(stride, position, 0, 4);
    // Entry 0 stays unused because sample0 covers it.
    std::vector<Slot> sampleK(samples.size());
    if (writeAllSamples)
        for (size_t k = 1; k < samples.size(); ++k)
            sampleK[k] = Slot::Of(stride, position, uint32_t(k), 4);
    const Slot idNorm = Slot::Of(stride, attributes[ATTR_ID_NORM], 0, 1);
    const Slot idColour = Slot::Of(stride, attributes[ATTR_ID_COLOR], 0, 3);
    const Slot idColourAlpha = Slot::Of(stride, attributes[ATTR_ID_COLOR_ALPHA], 0, 4);
    const VertexAttribute& trans = attributes[ATTR_HAIR_COLOR];
    // The packed colours are copied as 16 raw bytes and not through a Slot, so the placement and
    // the room in the block are checked here.
    const bool writeTrans =
        trans.IsPlaced() && !trans.name.empty() && trans.offsets[0] >= 0 && uint32_t(trans.offsets[0]) + 16 <= stride;
    // Strands mostly share their four colours; the conversion of the last four is kept.
    uint8_t lastColours[16] = {};
    std::array<uint32_t, 4> lastPacked{};
    // Needed because the zeroed lastColours is itself a possible set of colours, and the first
    // strand could match it before anything was converted.
    bool haveLast = false;

    StrandRandom random;
    random.Seed(geometryId);
    size_t d = 0;
    uint32_t written = 0;
    for (const CurveStrand& strand : sample.strands) {
        const size_t n = size_t(std::max(strand.vertexCount, 0));
        // Drawn before the strand is checked, so a skipped strand does not shift the ids of those
        // after it.
        const StrandIds ids = DrawIds(random, converter);
        // Records that reach past their sample cannot come from the sampler; they are skipped.
        bool valid = d + n <= sample.points.size() && n <= kHairVertexLimit;
        SCENE_ASSERT(valid);
        // The other samples are indexed with the same d and n, so they have to reach as far as the
        // first one. A curve whose topology changes over the shutter can fail here.
        if (valid && second)
            valid = d + n <= second->points.size();
        if (valid && writeAllSamples)
            for (size_t k = 1; k < samples.size(); ++k)
                valid = valid && d + n <= samples[k].points.size();
        // Stops at the first vertex with a value that is not finite; the strand is then not added.
        for (size_t g = 0; valid && g < n; ++g) {
            uint8_t* block = buffer + g * stride;
            if (second)
                valid = PutPositionRadius(block, second0, second->points[d + g]) && valid;
            valid = PutPositionRadius(block, sample0, sample.points[d + g]) && valid;
            if (writeAllSamples)
                for (size_t k = 1; k < samples.size(); ++k)
                    valid = PutPositionRadius(block, sampleK[k], samples[k].points[d + g]) && valid;
        }
        if (valid && n > 0) {
            // Ids and colours are per strand and go into the first vertex only.
            uint8_t* block = buffer;
            valid = idNorm.Put(block, &ids.norm) && valid;
            const float c[3] = {ids.colour.x, ids.colour.y, ids.colour.z};
            valid = idColour.Put(block, c) && valid;
            const float ca[4] = {ids.colourAlpha.x, ids.colourAlpha.y, ids.colourAlpha.z, ids.colourAlpha.w};
            valid = idColourAlpha.Put(block, ca) && valid;
            // Four points spread over the strand: 10 points give 0, 3, 6 and 9, and 2 points give
            // 0, 0, 0 and 1. The last pick is d + n - 1, so the tip is included whatever the
            // rounding. An n of 0 is ruled out above.
            const size_t picks[4] = {d, d + n / 3, d + 2 * (n / 3), d + n - 1};
            uint8_t colours[16];
            for (int c4 = 0; c4 < 4; ++c4)
                std::memcpy(colours + 4 * c4, sample.points[picks[c4]].colour, 4);
            if (!haveLast || std::memcmp(colours, lastColours, sizeof colours) != 0) {
                float values[16];
                for (int c4 = 0; c4 < 4; ++c4) {
                    const uint8_t* bytesOf = colours + 4 * c4;
                    LWVector4 colour{bytesOf[0] / 255.0f, bytesOf[1] / 255.0f, bytesOf[2] / 255.0f,
                                     bytesOf[3] / 255.0f};
                    colour = SqrtRGBA(converter.ApplyOCIOVector4(colour));
                    values[4 * c4 + 0] = colour.x;
                    values[4 * c4 + 1] = colour.y;
                    values[4 * c4 + 2] = colour.z;
                    values[4 * c4 + 3] = colour.w;
                }
                lastPacked = PackFourColorsRGBA8(values);
                std::memcpy(lastColours, colours, sizeof colours);
                haveLast = true;
            }
            if (writeTrans)
                std::memcpy(block + trans.offsets[0], lastPacked.data(), 16);
        }
        // A single point makes no segment and is skipped. Strands the core refuses are not
        // counted, so anyStrand reflects what was really added.
        if (valid && n > 1 && coreHair->AddStrand(uint32_t(n), buffer))
            ++written;
        // Advances for skipped strands too, because their points still occupy the shared list.
        d += n;
    }
    // No path leaves the method between the allocation and this line; a new early return in the
    // loop would have to free the buffer as well.
    host->Free(buffer);
    anyStrand = written > 0;
    return true;
}

// Collects the strands as arrays and passes them to the generator in one call, unlike FillHair,
// which adds them singly. There is no 65535 vertex limit here. A strand with a value that is not
// finite is dropped whole.
bool SceneCurve::FillStrandMesh(const CurveSample& sample, const CurveSample* second, bool& anyStrand,
                                SceneUpdateContext& ctx)
{
    anyStrand = false;
    SCENE_ASSERT(coreMesh != nullptr && coreObject == coreMesh && ctx.frame != nullptr);
    if (!coreMesh || coreObject != coreMesh || !ctx.frame)
        return false;
    SCENE_ASSERT((second != nullptr) == (GetDeformationSampleCount() > 1 && deformationSteps > 1));
    if (sample.strands.empty())
        return true;
    const LWVertexData* layout = coreMesh->GetVertexData();
    const uint32_t stride = layout ? layout->GetVertexSize() : 0;
    if (stride == 0)
        return true;
    const ColorConverter& converter = ctx.frame->colorConverter;
    std::vector<uint8_t> block(stride);

    StrandRandom random;
    random.Seed(geometryId);
    LWArray<LWMeshGeneratorStrand> strands;
    size_t d = 0;
    for (const CurveStrand& record : sample.strands) {
        const size_t n = size_t(std::max(record.vertexCount, 0));
        LWMeshGeneratorStrand strand;
        const StrandIds ids = DrawIds(random, converter);
        // Both shutter ends are read at the same index, so each must hold the full range of this
        // strand.
        bool valid = d + n <= sample.points.size() && (!second || d + n <= second->points.size());
        SCENE_ASSERT(valid);
        for (size_t g = 0; valid && g < n; ++g) {
            const StrandPoint& p0 = sample.points[d + g];
            if (second) {
                const StrandPoint& p1 = second->points[d + g];
                strand.positions1.push_back(ToVector3(p1.position));
                strand.axes1.push_back(ToVector3(p1.axis));
                strand.values1.push_back(0);
                // The radius is repeated in the three components.
                strand.radii1.push_back(LWVector3{p1.radius, p1.radius, p1.radius});
                valid = valid && std::isfinite(p1.radius) && std::isfinite(p1.position[0]) &&
                        std::isfinite(p1.position[1]) && std::isfinite(p1.position[2]);
            }
            strand.positions0.push_back(ToVector3(p0.position));
            strand.axes0.push_back(ToVector3(p0.axis));
            strand.values0.push_back(0);
            strand.radii0.push_back(LWVector3{p0.radius, p0.radius, p0.radius});
            valid = valid && std::isfinite(p0.radius) && std::isfinite(p0.t) && std::isfinite(p0.position[0]) &&
                    std::isfinite(p0.position[1]) && std::isfinite(p0.position[2]);

            // The block is reused for each point, so it is cleared first. Position and normal are
            // not written into it; the points and axes travel in the arrays above.
            std::fill(block.begin(), block.end(), uint8_t(0));
            // The first coordinate is fixed and the second follows the strand's parameter, so a
            // texture runs along its length.
            const float uv[2] = {0.0f, p0.t};
            valid = Put(block.data(), stride, attributes[ATTR_UV], 0, uv, 2) && valid;
            valid = Put(block.data(), stride, attributes[ATTR_CURVE_POSITION], 0, &p0.t, 1) && valid;
            valid = PutIds(block.data(), stride, attributes, ids) && valid;
            const LWVector3 colour = converter.ApplyOCIOVector3(
                LWVector3{p0.colour[0] / 255.0f, p0.colour[1] / 255.0f, p0.colour[2] / 255.0f});
            const float c[3] = {colour.x, colour.y, colour.z};
            valid = Put(block.data(), stride, attributes[ATTR_COLOR], 0, c, 3) && valid;
            // Appends the full stride per point, so vertexBytes stays in step with positions0: 10
            // points at a stride of 40 give 400 bytes.
            for (uint8_t byte : block)
                strand.vertexBytes.push_back(byte);
        }
        // The strand is moved, not copied, and is not used again in this pass.
        if (valid && n > 1)
            strands.push_back(std::move(strand));
        d += n;
    }
    if (!strands.empty()) {
        // Without orientation the generator gets 0 sides, whatever the setting says. The camera is
        // passed for orientation 2 alone and is null when the scene has none.
        const bool oriented = settings.orientation != 0;
        const LWCamera* camera =
            settings.orientation == 2 && ctx.camera ? ctx.camera->GetCoreCamera() : nullptr;
        // The curve mode is turned into an index from 0: mode 32 gives 0 and mode 34 gives 2. With
        // no usable strand the generator is not called and anyStrand stays false.
        LW_MeshGenerator_FillStrandMesh(int(settings.mode - 32), strands, camera, coreMesh,
                                        oriented ? int(settings.sides) : 0);
        anyStrand = true;
    }
    return true;
}
