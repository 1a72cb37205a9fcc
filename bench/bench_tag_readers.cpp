// The object-tag readers a mesh translation calls per object (visibility, matte, tessellation,
// motion blur) over 100,000 tracked objects, 1% of them below a tagged parent, beside the floor:
// copying the core's default matte and tessellation records per object. Untagged objects must
// cost about the copy: their path flags let the readers skip the tag list altogether.
#include "ObjectTracker.h"
#include "SceneAttributes.h"
#include "SceneCommon.h"
#include "Tags/ObjectTagReaders.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwmesh.h>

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
    size_t tagged = 0;
};

void Counters(benchmark::State& state, const ReaderFixture& f)
{
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(f.objects.size()));
    state.counters["objects"] = double(f.objects.size());
    state.counters["tagged"] = double(f.tagged);
}

void Readers(benchmark::State& state)
{
    ReaderFixture f;
    if (f.objects.size() != size_t(kParents * kChildren) || f.tagged != size_t(kTaggedParents * kChildren)) {
        state.SkipWithError("the scan did not track the objects as built");
        return;
    }
    const WeightedValue overrides;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < f.objects.size(); ++i) {
            TrackedObject& t = *f.objects[i];
            bool changed = false, uvSmoothing = false, blur = false;
            uint32_t steps = 0;
            sum += ReadTagVisibilityFlags(t);
            ReadTagMatteInfo(f.mattes[i], t, f.frame.colorConverter, changed);
            ReadTagTessDispInfo(f.tessellations[i], t, false, uvSmoothing, changed, overrides);
            sum += ReadTagMotionBlur(t, blur, steps, true, true, 2) + changed;
        }
        benchmark::DoNotOptimize(sum);
        benchmark::ClobberMemory();
    }
    if (f.GatheredWithoutTag() != 0)
        state.SkipWithError("an object without a tag on its path gathered its tag list");
    size_t read = 0;
    for (size_t i = 0; i < f.objects.size(); ++i)
        read += f.mattes[i].matte && f.tessellations[i].level == 2;
    if (read != f.tagged)
        state.SkipWithError("the tagged objects did not all read their tag");
    Counters(state, f);
}

// The floor: what any translation pays to hand the core its matte and tessellation records.
void CopyDefaults(benchmark::State& state)
{
    ReaderFixture f;
    const LWMatteInfo& matte = LW_MatteInfo_GetDefaults();
    const LWTessDispInfo& tessellation = LW_TessDispInfo_GetDefaults();
    for (auto _ : state) {
        for (size_t i = 0; i < f.objects.size(); ++i) {
            f.mattes[i] = matte;
            f.tessellations[i] = tessellation;
        }
        benchmark::DoNotOptimize(f.mattes.data());
        benchmark::DoNotOptimize(f.tessellations.data());
        benchmark::ClobberMemory();
    }
    Counters(state, f);
}

// Not a floor of the issue's, but the bound below the readers: each object's path flags and one
// value of each of its records looked at, nothing compared. The tracked objects (hundreds of bytes
// each) go through the caches beside the records, which the copy above never touches.
void TouchFlagsAndRecords(benchmark::State& state)
{
    ReaderFixture f;
    uint64_t sum = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < f.objects.size(); ++i)
            sum += f.objects[i]->flags + f.mattes[i].matte + f.tessellations[i].level;
        benchmark::DoNotOptimize(sum);
    }
    Counters(state, f);
}

BENCHMARK(Readers)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyDefaults)->Unit(benchmark::kMillisecond);
BENCHMARK(TouchFlagsAndRecords)->Unit(benchmark::kMillisecond);

} // namespace
