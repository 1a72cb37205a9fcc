// The object-tag readers a mesh translation calls per object (visibility, matte, tessellation,
// motion blur) over 100,000 tracked objects, 1% of them below a tagged parent, beside the floor in
// the same run: each object's path flags and one value of each of its records looked at, nothing
// compared. The tracked objects (hundreds of bytes each) go through the caches beside the records,
// as they do for the readers, and each object's records go with the note the translators keep of
// the records left at the untagged settings. Untagged objects must cost about the floor: their
// path flags let the readers skip the tag list, and the note the records' compare. readers_ms and floor_ms per pass over every object, and
// ratio = readers_ms / floor_ms; untagged_ms and untagged_floor_ms the same two passes over the
// untagged objects alone, and untagged_ratio theirs.
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneCommon.h"
#include "Tags/ObjectTagReaders.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwmesh.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace {

using kxhost::Object;

constexpr int kParents = 1000;
constexpr int kChildren = 100; // per parent
constexpr int kTaggedParents = 10;

Object* NewObject(Int32 type, const std::string& name)
{
    auto* o = static_cast<Object*>(kxhost::MakeElement(type).release());
    o->SetName(HostString(name.c_str()));
    return o;
}

// Every group a translation reads switched on, so a tagged object takes the long way.
void FillTag(BaseContainer& t)
{
    t.SetBool(2999, true);
    for (Int32 id : {2000, 2002, 2003, 2005, 2006, 2007, 2008, 2009, 2010, 2012, 2013, 2018})
        t.SetBool(id, true);
    t.SetBool(4999, true);
    t.SetBool(4000, true);
    t.SetBool(5999, true);
    t.SetBool(5000, true);
    t.SetInt32(5005, 2);
    t.SetBool(6999, true);
    t.SetInt32(6000, 3);
    t.SetInt32(6007, 4);
}

struct ReaderFixture {
    ReaderFixture()
    {
        kxhost::Runtime().Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        PluginRegistration reg;
        reg.kind = PluginKind::Tag;
        reg.id = ID_OBJECT_TAG;
        reg.name = HostString("bench");
        kxhost::Runtime().RegisterPlugin(reg);

        kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
        for (int p = 0; p < kParents; ++p) {
            Object* parent = NewObject(Onull, "Group" + std::to_string(p));
            doc.InsertObject(parent, nullptr, nullptr);
            if (p % (kParents / kTaggedParents) == 0)
                FillTag(*parent->AddTag(ID_OBJECT_TAG)->GetDataInstance());
            for (int c = 0; c < kChildren; ++c) {
                Object* o = NewObject(Opolygon, "Mesh" + std::to_string(c));
                auto* poly = dynamic_cast<kxhost::PolygonObject*>(o);
                poly->ResizeObject(3, 1);
                poly->GetPolygonW()[0] = CPolygon{0, 1, 2, 2};
                doc.InsertObject(o, parent, nullptr);
            }
        }
        frame.document = &doc;
        frame.namePrefix = "bench.kxd:";
        frame.objectSets.resize(kBuiltInItemKinds);
        tracker.Scan(frame, nullptr);
        for (const auto& e : frame.objectSets[ITEM_MESH_INSTANCE]) {
            objects.push_back(e.second);
            tagged += (e.second->flags & TRACKED_OBJECT_TAG) != 0;
        }
        mattes.resize(objects.size());
        tessellations.resize(objects.size());
        held.resize(objects.size());
    }
    ~ReaderFixture() { kxhost::Runtime().Reset(); }

    // Untagged objects that gathered their tags anyway.
    size_t GatheredWithoutTag() const
    {
        size_t n = 0;
        for (const TrackedObject* t : objects)
            n += !(t->flags & (TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG)) && t->tagCacheFilled.load();
        return n;
    }

    FrameInfo frame;
    ObjectTracker tracker;
    std::vector<TrackedObject*> objects;
    std::vector<LWMatteInfo> mattes;
    std::vector<LWTessDispInfo> tessellations;
    std::vector<UntaggedRecords> held;
    size_t tagged = 0;
};

// The floor's pass: the least the readers touch of each object, its path flags and its two records.
__attribute__((noinline)) uint64_t TouchFlagsAndRecords(const ReaderFixture& f, const std::vector<size_t>& which)
{
    uint64_t sum = 0;
    for (const size_t i : which)
        sum += f.objects[i]->flags + f.mattes[i].matte + f.tessellations[i].level;
    return sum;
}

// The readers a mesh translation calls for each object of the list.
__attribute__((noinline)) uint64_t ReadAll(ReaderFixture& f, const std::vector<size_t>& which)
{
    const WeightedValue overrides;
    uint64_t sum = 0;
    for (const size_t i : which) {
        TrackedObject& t = *f.objects[i];
        bool changed = false, uvSmoothing = false, blur = false;
        uint32_t steps = 0;
        sum += ReadTagVisibilityFlags(t);
        ReadTagMatteInfo(f.mattes[i], t, f.frame.colorConverter, changed, &f.held[i]);
        ReadTagTessDispInfo(f.tessellations[i], t, false, uvSmoothing, changed, overrides, &f.held[i]);
        sum += ReadTagMotionBlur(t, blur, steps, true, true, 2) + changed;
    }
    return sum;
}

double Milliseconds(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

void Readers(benchmark::State& state)
{
    ReaderFixture f;
    if (f.objects.size() != size_t(kParents * kChildren) || f.tagged != size_t(kTaggedParents * kChildren)) {
        state.SkipWithError("the scan did not track the objects as built");
        return;
    }
    std::vector<size_t> all, untagged;
    for (size_t i = 0; i < f.objects.size(); ++i) {
        all.push_back(i);
        if (!(f.objects[i]->flags & (TRACKED_OBJECT_TAG | TRACKED_COMPOSITING_TAG)))
            untagged.push_back(i);
    }
    uint64_t sum = 0;
    double readersMs = 0, floorMs = 0, untaggedMs = 0, untaggedFloorMs = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sum += ReadAll(f, all);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        sum += TouchFlagsAndRecords(f, all);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
        const auto t2 = std::chrono::steady_clock::now();
        sum += ReadAll(f, untagged);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
        const auto t3 = std::chrono::steady_clock::now();
        sum += TouchFlagsAndRecords(f, untagged);
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
        const auto t4 = std::chrono::steady_clock::now();
        readersMs += Milliseconds(t0, t1);
        floorMs += Milliseconds(t1, t2);
        untaggedMs += Milliseconds(t2, t3);
        untaggedFloorMs += Milliseconds(t3, t4);
        state.SetIterationTime(Milliseconds(t0, t1) / 1000.0);
    }
    if (f.GatheredWithoutTag() != 0)
        state.SkipWithError("an object without a tag on its path gathered its tag list");
    size_t read = 0;
    for (size_t i = 0; i < f.objects.size(); ++i)
        read += f.mattes[i].matte && f.tessellations[i].level == 2;
    if (read != f.tagged)
        state.SkipWithError("the tagged objects did not all read their tag");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.objects.size()));
    const double n = double(state.iterations());
    state.counters["objects"] = double(f.objects.size());
    state.counters["tagged"] = double(f.tagged);
    state.counters["readers_ms"] = readersMs / n;
    state.counters["floor_ms"] = floorMs / n;
    state.counters["ratio"] = floorMs > 0 ? readersMs / floorMs : 0.0;
    state.counters["untagged_ms"] = untaggedMs / n;
    state.counters["untagged_floor_ms"] = untaggedFloorMs / n;
    state.counters["untagged_ratio"] = untaggedFloorMs > 0 ? untaggedMs / untaggedFloorMs : 0.0;
}

BENCHMARK(Readers)->Unit(benchmark::kMillisecond)->UseManualTime();

} // namespace
