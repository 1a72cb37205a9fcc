// Instance answers of an outside object (message 9, kind 3) with random counts and arrays of any
// length, each array's own length declared beside it, collected, captured and written by a point
// cloud layer of the particle-source flag. Nothing may be read past an array (the arrays are
// allocated at their exact lengths), and only entries every read array holds become points.
#include "FuzzInput.h"

#include "ObjectTracker.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "ScenePointCloud.h"

#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <kxhost/tracking.h>
#include <lw/lwcore.h>
#include <lw/lwpointcloud.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr Int32 kParticleSourceFlag = 641040186;

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

// The set-up of one query reply. Slots 0 to 3 of lengths stand for ids, matrices, indices and
// colours in that order, and count is drawn apart from them, so it may be larger or smaller than
// any array.
struct Answer {
    int64_t count = 0;
    bool relative = false;
    std::unique_ptr<uint64_t[]> ids;
    std::unique_ptr<Matrix[]> matrices;
    std::unique_ptr<int32_t[]> indices;
    std::unique_ptr<Vector[]> colours;
    int64_t lengths[4] = {0, 0, 0, 0}; // -1: the array is absent
};
// Held globally because the message handler is installed once and captures nothing; it reads
// whatever is here at the moment of a query, so this must be filled before the layer collects,
// captures or writes.
Answer g_answer;

struct Setup {
    Setup()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        LW_Log_Mute();
        kxhost::SetElementMessageHandler(Onull, [](HostElement&, Int32 id, void* data) {
            if (id != MSG_INSTANCE_QUERY)
                return false;
            auto* query = static_cast<BaseContainer*>(data);
            const Answer& a = g_answer;
            query->SetBool(1002, true);
            query->SetInt64(2005, a.count);
            query->SetBool(2006, a.relative);
            // The order must match lengths: slot k puts its pointer under 2007 + k and its length
            // under 2107 + k, so colours (k = 3) use 2010 and 2110.
            void* arrays[4] = {a.ids.get(), a.matrices.get(), a.indices.get(), a.colours.get()};
            for (int k = 0; k < 4; ++k) {
                // An absent array leaves both entries unset, whereas a length of 0 still declares
                // itself, with a null pointer.
                if (a.lengths[k] < 0)
                    continue;
                query->SetPointer(2007 + k, arrays[k]);
                query->SetInt64(2107 + k, a.lengths[k]);
            }
            return true;
        });
    }
};

} // namespace

// Bytes are taken in a fixed order: flags, count, four lengths, then the contents of each array.
// Adding or moving a read changes what every stored input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup setup;
    fuzz::Bytes in(data, size);
    const uint8_t flags = in.Byte();
    Answer& a = g_answer;
    a = Answer();
    // The top flag bit shifts the count down by 16, so it runs from -16 to 255: a byte of 3 then
    // gives -13. Array lengths stop at 63, so large counts exceed them all.
    a.count = int64_t(in.Byte()) - (flags & 0x80 ? 16 : 0);
    a.relative = flags & 0x1;
    for (int k = 0; k < 4; ++k) {
        const uint8_t b = in.Byte();
        // Only 0xff means absent; other bytes wrap at 64, so 64 gives an empty array and 254 gives
        // 62 entries.
        a.lengths[k] = b == 0xff ? -1 : int64_t(b % 64);
    }
    const auto make = [](auto& array, int64_t n) {
        using T = typename std::remove_reference_t<decltype(array)>::element_type;
        // Exactly n zeroed elements, with no spare room, so that a memory checker catches a read
        // of element n. Lengths of 0 and -1 both give null.
        array = n > 0 ? std::make_unique<T[]>(size_t(n)) : nullptr;
    };
    make(a.ids, a.lengths[0]);
    make(a.matrices, a.lengths[1]);
    make(a.indices, a.lengths[2]);
    make(a.colours, a.lengths[3]);
    for (int64_t i = 0; i < a.lengths[0]; ++i)
        a.ids[i] = in.Byte() % 8; // repeated ids collect one particle
    for (int64_t i = 0; i < a.lengths[1]; ++i) {
        a.matrices[i].off = Vector(double(int8_t(in.Byte())), 0, 0);
        // A first axis of 0 makes the matrix singular, so degenerate transforms occur too.
        a.matrices[i].v1 = Vector(double(in.Byte() % 3), 0, 0);
    }
    for (int64_t i = 0; i < a.lengths[2]; ++i)
        a.indices[i] = int32_t(in.Byte() % 3);
    for (int64_t i = 0; i < a.lengths[3]; ++i)
        a.colours[i] = Vector(in.Byte() / 255.0, 0, 0);

    kxhost::Document document;
    kxhost::Object* object = document.AddObject(Onull, "Flagged");
    object->GetDataInstance()->SetInt32(kParticleSourceFlag, 1);
    FrameInfo frame;
    frame.document = &document;
    SceneUpdateContext ctx;
    ctx.frame = &frame;
    TrackedObject tracked;
    PathElement leaf;
    leaf.object = object;
    tracked.Set(LinkPath(1), {leaf}, "fuzz");
    tracked.uniqueName = "doc:Flagged";

    auto* layer = kx::New<PointCloudGeometry>();
    Check(layer != nullptr, "no layer");
    TrackedObjectSet users;
    ObjectRefSetInsert(users, &tracked);
    const uint64_t key = 1;
    // Without a tracker entry the set-up refuses, after the core objects were made.
    layer->Initialize(users, &key, ctx);
    Check(layer->pointCloud && layer->matteInfo, "no core point cloud");
    // Set before samples.Clear below, whose argument depends on the mode.
    layer->pointMode = (flags & 0x2) ? 4 : 5;
    layer->instanceSource.sourceIndex = flags & 0x4 ? 1 : 0;
    layer->instanceSource.sourceCount = 3;
    layer->samples.samplesPerParticle = 1 + ((flags >> 3) & 1);
    layer->samples.emptySlot.m[3][3] = 0.0f;
    layer->samples.Clear(layer->pointMode == 5);
    const int channels[] = {0, 14, 27};
    for (int c : channels)
        layer->channelList.push_back(&layer->channels[c]);
    layer->CollectParticles(tracked, ctx);
    Check(layer->particles.size() <= 8, "more particles than distinct ids");
    // Strictly rising keys prove both the order and that no id was collected twice.
    for (size_t i = 1; i < layer->particles.size(); ++i)
        Check(layer->particles[i - 1].first < layer->particles[i].first, "particles out of key order");
    const LWVector4 camera[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // Samples are captured after collecting and before writing, one call per sample slot, one or
    // two by the flags.
    for (uint32_t s = 0; s < layer->samples.samplesPerParticle; ++s)
        layer->CaptureSample(tracked, ctx, s, camera);
    layer->WritePoints(tracked, nullptr, ctx);
    if (std::getenv("LW_FUZZ_VERBOSE"))
        std::fprintf(stderr, "particles %zu points %u\n", layer->particles.size(), layer->pointCloud->GetNumPoints());
    // The clamp comes before the cast: a count of -13 must allow no points, while cast directly it
    // would allow over four billion.
    Check(layer->pointCloud->GetNumPoints() <= uint32_t(std::max<int64_t>(a.count, 0)), "more points than entries");
    SceneGeometry* g = layer;
    DestroySceneGeometry(g);
    return 0;
}
