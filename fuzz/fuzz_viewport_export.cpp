// Node materials of .kxd documents exported as the host's viewport asks for them: a refused file
// ends the input; every node material of an opened one is exported through a material exchange in
// the renderer bundle and in the older viewport bundle, and must answer a description.
#include "PluginInput.h"

#include "nodes/NMaterialGraph.h"
#include "nodes/NMaterialViewport.h"
#include "nodes/NNodeUtils.h"

#include <kx/nodes/materialexchange.h>

using namespace pluginfuzz;

// Each input is parsed as document text, handed over to the host as its active document, and
// walked material by material. The plugin is started on the first call and kept for later inputs.
// Where a material has a node graph, the path of its output node and its solo node path go into an
// exchange made for each bundle in turn, and an empty description is a fault. EndInput runs on
// both return paths, so an input refused by the parser is closed the same way as one that was
// exported.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static StartedPlugin plugin;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    std::unique_ptr<kxhost::Document> doc = kxhost::ReadDocumentText(text, "fuzz.kxd", error);
    if (!doc) {
        // A refusal has to give its reason, so a null document with an empty error text aborts.
        if (error.empty())
            std::abort();
        EndInput();
        return 0;
    }
    // doc gives up the document here, so the walk below goes through the host's reference.
    host().SetActiveDocument(std::move(doc));
    kxhost::Document& opened = host().ActiveDocument();
    zentor::NodeSystemHost* nodes = zentor::NodeSystem();
    const zentor::ClassRef exchangeClass = GetMaterialExchangeClassDeclaration();
    if (!nodes || !exchangeClass || exchangeClass->IsNull())
        Fault("no material exchange", "the class is not declared");
    for (kxhost::Element* e = opened.Materials().first; e; e = e->Next()) {
        auto* m = dynamic_cast<kxhost::Material*>(e);
        const zentor::GraphModelRef graph = m ? nodes->MaterialGetNodeGraph(m, zentor::Id(kNodeSpaceId)) : nullptr;
        if (!graph)
            continue;
        // Stays at its default when the graph has no such output node or the node's path cannot be
        // had; the export still runs with it.
        zentor::NodePath end;
        const GraphNode output = FindNodeByTemplateId(graph->GetRoot(), zentor::Id("lorvane4kx.node.output"));
        if (!output.IsEmpty())
            if (zentor::Result<zentor::NodePath> path = output.GetPath(); path.IsOk())
                end = *path;
        for (const char* bundle : {zentor::materialtypes::kLorvanePortBundle, zentor::materialtypes::kViewportMaterialBundle}) {
            // Made anew for each bundle, so the second initialization does not run on an object
            // already set up for the first.
            zentor::Result<zentor::ObjectRef> exchange = exchangeClass->Create();
            if (exchange.IsError())
                Fault("an exchange cannot be made", exchange.GetError().ToString());
            (void)zentor::CallMethodAs<zentor::interfaces::ExchangeInitializeFn>(
                **exchange, zentor::interfaces::kMaterialExchange, zentor::interfaces::kExchangeInitialize,
                zentor::Data(), zentor::Id(bundle), graph, end, nodes->MaterialGetSoloNodePath(m, zentor::Id(kNodeSpaceId)));
            const zentor::DataDictionary description = zentor::CallMethodAs<zentor::interfaces::ExchangeGetMaterialParametersFn>(
                **exchange, zentor::interfaces::kMaterialExchange, zentor::interfaces::kExchangeGetMaterialParameters);
            if (description.IsEmpty())
                Fault("a node material answers no viewport description", bundle);
        }
    }
    EndInput();
    return 0;
}
