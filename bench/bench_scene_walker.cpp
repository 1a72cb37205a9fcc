// Walks of generated documents: every object, instance reference and cache once. The walk itself
// allocates nothing but stack growth; items per second count the leaves reached.
#include "SceneWalker.h"

#include <benchmark/benchmark.h>
#include <kx/scene.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>

#include <memory>
#include <string>

namespace {

class CountingWalker final : public ObjectStackWalker {
public:
    void VisitGeometry(HostObject*) override { ++leaves; }
    int64_t leaves = 0;
};

// groups x (a null with a mesh, a generator whose cache holds a mesh, and an instance of the mesh).
void Build(kxhost::Document& doc, int groups)
{
    for (int g = 0; g < groups; ++g) {
        kxhost::Object* group = doc.AddObject(Onull, "Group " + std::to_string(g));
        kxhost::Object* mesh = doc.AddObject(Opolygon, "Mesh", group);
        kxhost::Object* gen = doc.AddObject(Onull, "Generator", group);
        auto cache = std::unique_ptr<kxhost::Object>(static_cast<kxhost::Object*>(kxhost::MakeElement(Opolygon).release()));
        gen->SetCache(std::move(cache));
        kxhost::Object* inst = doc.AddObject(Oinstance, "Instance", group);
        inst->GetDataInstance()->SetLink(INSTANCEOBJECT_LINK, mesh);
    }
}

void BM_WalkDocument(benchmark::State& state)
{
    kxhost::Runtime().Reset();
    kx::AttachHost(kxhost::Runtime().Table());
    kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
    Build(doc, int(state.range(0)));
    int64_t leaves = 0;
    for (auto _ : state) {
        CountingWalker walker;
        walker.Walk(&doc);
        leaves = walker.leaves;
        benchmark::DoNotOptimize(leaves);
    }
    state.SetItemsProcessed(state.iterations() * leaves);
    kxhost::Runtime().Reset();
}

} // namespace

BENCHMARK(BM_WalkDocument)->Arg(100)->Arg(1000)->Arg(10000);
