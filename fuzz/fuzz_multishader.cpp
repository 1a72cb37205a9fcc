// A multi-shader node's container from the input (input count, index source and mode, bake depth
// and size, per-input enable flags and shaders, Substance assets and shaders with the link records)
// through the node's initialisation, relinking, a graph run and the translation into core switch
// networks.
#include "FuzzInput.h"

#include "GraphMaterial.h"
#include "GraphNodes.h"
#include "MultiShader.h"
#include "PluginLibrary.h"
#include "base/ExportFolder.h"
#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "ShaderGraph.h"

#include <kx/elements.h>
#include <kx/substance.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <kxhost/substancetest.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

kxhost::HostRuntime& host()
{
    return kxhost::Runtime();
}

// The node types and the core's catalogue, once per process.
struct Registered {
    Registered()
    {
        host().Reset();
        LWTest_Reset();
        kx::AttachHost(host().Table());
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_FUZZ_PLUGIN_DIR) + "/core"));
        // Bakes go to a folder of this process.
        std::error_code ec;
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path(ec) / ("lwkx-fuzz-multi-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder, ec);
        AssignGlobalString(HostString(folder.string().c_str()));
        PluginRegistration reg;
        reg.kind = PluginKind::Material;
        reg.id = ID_GRAPH_MATERIAL;
        reg.name = HostString("Graph");
        if (!ShaderCatalogue::Create() || !host().RegisterPlugin(reg) || !RegisterGraphNodes() || !InstallPluginLibrary()) {
            std::fprintf(stderr, "the node types do not register\n");
            std::abort();
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Registered registered;
    fuzz::Bytes in(data, size);
    kxhost::Document& doc = host().ActiveDocument();
    kxhost::Material* material = doc.AddMaterial(ID_GRAPH_MATERIAL, "Fuzz");
    if (!material)
        return 0;
    kxhost::NodeGraph& master = material->Graph();
    auto* node = dynamic_cast<kxhost::GraphNode*>(master.CreateNode(nullptr, ID_GV_MULTISHADER, 0, 0));
    auto* out = dynamic_cast<kxhost::GraphNode*>(master.CreateNode(nullptr, ID_GV_OUTPUT, 0, 0));
    if (!node || !out) {
        material->Remove();
        delete material;
        return 0;
    }
    // The count through the node's parameter write, then the container as a document gives it.
    node->SetParameter(DescriptionId(MULTISHADER_COUNT), HostVariant(Int32(in.Byte() % 24)), 0);
    BaseContainer* c = node->GetOperatorContainer();
    const Int32 ports = in.Byte() % 24;
    for (Int32 i = 0; i < ports; ++i)
        if (!node->GetPortById(GVPORT_INPUT, MULTISHADER_PORT + i))
            node->AddPort(GVPORT_INPUT, MULTISHADER_PORT + i);
    const Int32 shaders = in.Byte() % 12;
    for (Int32 i = 0; i < shaders; ++i) {
        const uint8_t kind = in.Byte();
        const Int32 type = kind % 3 == 0 ? Int32(Xcolor) : kind % 3 == 1 ? Int32(Xcheckerboard) : Int32(Xbitmap);
        kxhost::Element* s = node->AddShader(type, "S" + std::to_string(i));
        if (type == Xcolor)
            s->GetDataInstance()->Set(1000, HostVariant(Vector(in.F64(), in.F64(), in.F64())));
        else if (type == Xbitmap)
            s->GetDataInstance()->Set(1000, HostVariant(HostPath(HostString(in.Text().c_str()))));
        c->SetLink(MULTISHADER_LINK + Int32(in.Byte() % 24), s->ToShader());
    }
    for (Int32 i = 0; i < 24; ++i)
        if (in.Byte() & 1)
            c->SetBool(MULTISHADER_ENABLED + i, false);
    c->SetInt32(MULTISHADER_INDEX_SOURCE, in.I32());
    c->SetInt32(MULTISHADER_INDEX_MODE, in.I32());
    c->SetInt32(MULTISHADER_BAKE_DEPTH, in.I32());
    // Small bakes, or sizes the baker must refuse before allocating.
    auto side = [&in]() { return (in.Byte() & 1) ? Int32(uint32_t(in.I32()) | 0x10000000u) : Int32(in.Byte() % 8); };
    c->SetInt32(MULTISHADER_BAKE_WIDTH, side());
    c->SetInt32(MULTISHADER_BAKE_HEIGHT, side());
    c->Set(MULTISHADER_INDEX, HostVariant(in.F64()));
    BaseContainer links;
    for (Int32 i = 0, n = in.Byte() % 4; i < n; ++i)
        links.SetInt32(in.I32(), in.I32());
    c->SetContainer(SUBSTANCE_LINK_RECORDS, links);
    // A document's count, unbounded.
    if (in.Byte() & 1)
        c->SetInt32(MULTISHADER_COUNT, in.I32());
    // Substance assets (a file name from the input, mostly missing) and Substance shaders under
    // the node, with link records as a stored graph gives them: paths and positions under any
    // numbers, one list alone, or a list of the wrong kind. Inputs that end earlier add none.
    HostElement* assets[2] = {nullptr, nullptr};
    for (HostElement*& a : assets)
        if (in.Byte() & 1)
            a = kxtest::AddSubstanceAsset(&doc, "Asset", in.Text(), {{"Out", {{in.I32(), in.I32(), "C"}}}});
    for (Int32 i = 0, n = in.Byte() % 4; i < n; ++i) {
        kxhost::Element* s = node->AddShader(TYPE_SUBSTANCE_SHADER, "Substance " + std::to_string(i));
        if (HostElement* a = assets[in.Byte() % 2])
            s->GetDataInstance()->SetLink(SUBSTANCESHADER_ASSET, a);
        s->GetDataInstance()->SetInt32(SUBSTANCESHADER_CHANNEL, in.I32());
        if (in.Byte() & 1)
            c->SetLink(MULTISHADER_LINK + Int32(in.Byte() % 24), s->ToShader());
    }
    BaseContainer records = links, paths, positions;
    for (Int32 i = 0, n = in.Byte() % 4; i < n; ++i) {
        paths.Set(in.I32() % 8, HostVariant(HostPath(HostString(in.Text().c_str()))));
        positions.SetInt32(in.I32() % 8, in.I32());
    }
    const uint8_t form = in.Byte();
    if (form & 1)
        records.SetContainer(SUBSTANCE_LINK_PATHS, paths);
    if (form & 2)
        records.SetContainer(SUBSTANCE_LINK_POSITIONS, positions);
    if (form & 4)
        records.SetInt32(SUBSTANCE_LINK_PATHS, in.I32());
    if (form)
        c->SetContainer(SUBSTANCE_LINK_RECORDS, records);
    // The graph copied elsewhere links again from the records; changed assets mark their shaders.
    if (auto* multi = dynamic_cast<MultiShader*>(node->GetGraphNodeData())) {
        multi->RelinkSubstanceShaders(node);
        SubstanceAssetSet changed;
        for (HostElement* a : assets)
            if (a)
                changed.insert(a);
        multi->MarkChangedSubstanceShaders(node, changed);
    }
    HostGraphPort* from = node->GetPortById(GVPORT_OUTPUT, MULTISHADER_OUT_COLOR);
    if (!from)
        from = node->AddPort(GVPORT_OUTPUT, MULTISHADER_OUT_COLOR);
    HostGraphPort* to = out->AddPort(GVPORT_INPUT, 10000);
    if (from && to)
        to->Connect(from);

    master.Calculate(&doc);
    {
        GraphMaterial graphData;
        graphData.nodeMaster = &master;
        graphData.valid = true;
        FrameInfo frame;
        frame.document = &doc;
        frame.frameKind = FRAME_FINAL;
        frame.namePrefix = "doc:";
        ChangeCollector collector;
        SceneMaterialInstance instance;
        instance.index = 0;
        MaterialBuildContext context;
        context.document = &doc;
        context.material = material;
        context.collector = &collector;
        context.frame = &frame;
        context.colorConverter = &frame.colorConverter;
        context.instance = &instance;
        ShaderGraph graph;
        if (graph.PrepareGraph(graphData, frame))
            graph.BuildShaderGraph(context);
        graph.Reset();
        instance.Release();
        graphData.nodeMaster = nullptr;
    }
    material->Remove();
    delete material;
    while (kxhost::Element* a = doc.SubstanceAssets().first)
        a->Destroy();
    if (LWTest_ShaderNodeCount() != 0) {
        std::fprintf(stderr, "core shader nodes outlive the translation\n");
        std::abort();
    }
    return 0;
}
