// Node materials as viewport material descriptions: the material exchange, the export of a graph
// into the renderer bundle's 42 attributes or the older bundle's eleven, and the node parses and
// port readers behind it.
#include "NodeSystemTest.h"
#include "TemplateGraph.h"

#include "DocStates.h"
#include "ShaderCatalogue.h"
#include "nodes/NMaterialGraph.h"
#include "nodes/NMaterialViewport.h"
#include "nodes/NNodeSystemObserver.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NodeSystem.h"

#include <kxhost/document.h>
#include <kxhost/draw.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>
#include <kxhost/ui.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

using namespace zentor;

namespace {

// Prefix shared by the asset ids and the port ids of core nodes: class "material" has the asset
// lorvane4kx.nodes.core.material, and its port "diffuse_color" has the id
// lorvane4kx.nodes.core.material.diffuse_color.
constexpr const char* kCore = "lorvane4kx.nodes.core.";
// The exchange chooses its format by these type ids. This one yields 43 entries, which are 42
// attributes and "userdata"; kOld yields eleven. Any other type tried here gets the host's
// defaults.
constexpr const char* kLorvane = "zentor.material.portbundle.lorvane";
constexpr const char* kOld = "zentor.nodespace.exchange.bundle.viewportmaterial";

// Gives the full port id that the graph and the parsers look up. Port lookups take this whole id,
// so a bare "diffuse_color" would find nothing on a core node.
std::string P(const std::string& node, const std::string& port)
{
    return kCore + node + "." + port;
}
// A node of a core class; ports as JSON text ("port": {...}, ...), outputs named by the class's out port.
std::string Core(const std::string& id, const std::string& cls, const std::string& inputs = "",
                 const std::string& out = "outcolor")
{
    // The id doubles as the node's name. One output port is declared, so a Wire that leaves this
    // node must name the same out port: the default makes "material" declare
    // lorvane4kx.nodes.core.material.outcolor, while a blender needs "out".
    return R"({"id": ")" + id + R"(", "asset": ")" + kCore + cls + R"(", "name": ")" + id + R"(", "inputs": {)" +
           inputs + R"(}, "outputs": {")" + P(cls, out) + R"(": {}}})";
}
// The fixed id "output" is what ToOutput wires to and what Exchange takes as its default path, so
// a graph needs this node for both to work.
std::string Output()
{
    return R"({"id": "output", "asset": "lorvane4kx.node.output", "name": "Output", "inputs": {"lorvane4kx.node.output.surface": {}}})";
}
// A constant input: "port": {"constant": value}.
std::string In(const std::string& cls, const std::string& port, const std::string& value)
{
    // The value is pasted in as raw JSON, so the caller picks the type by its spelling: "3" is an
    // integer, "1.0" a float, and a colour needs {"color": [r, g, b]}. Several cases below rely on
    // a float sitting where an integer is read.
    return "\"" + P(cls, port) + R"(": {"constant": )" + value + "}";
}
// The source port is built from its class and out name, but toPort must already be a full id,
// usually from P(). The trailing 1052688 is 0x101010, the same number that the rewiring test hands
// to Connect.
std::string Wire(const std::string& from, const std::string& fromCls, const std::string& to, const std::string& toPort,
                 const std::string& out = "outcolor")
{
    return R"([[")" + from + R"(", ">", ")" + P(fromCls, out) + R"("], [")" + to + R"(", "<", ")" + toPort +
           R"("], 1052688])";
}
// Most graphs end in this wire, since an export started at "output" reaches the other nodes
// through its surface input.
std::string ToOutput(const std::string& from, const std::string& cls, const std::string& out = "outcolor")
{
    return Wire(from, cls, "output", "lorvane4kx.node.output.surface", out);
}
// An empty list gives an empty string, which leaves a valid empty JSON array in Load's text. The
// comma goes in front of an item once something has been written, so there is no trailing comma to
// break the parse.
std::string Join(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : ", ") + item;
    return out;
}

// Answers null both for an attribute that is absent and for one whose value is no
// PackedMaterialParameter. The pointer leads into the dictionary, so the dictionary has to outlive
// its use.
const PackedMaterialParameter* Param(const DataDictionary& d, const char* attribute)
{
    const Data* v = d.Find(Id(attribute));
    return v ? v->GetPtr<PackedMaterialParameter>() : nullptr;
}
// A missing or differently typed value becomes NaN, which equals nothing, so an EXPECT_EQ on it
// fails instead of matching by chance.
double FloatOf(const DataDictionary& d, const char* attribute)
{
    const PackedMaterialParameter* p = Param(d, attribute);
    return p && p->value.Is<Float>() ? *p->value.GetPtr<Float>() : std::nan("");
}
std::string IdOf(const DataDictionary& d, const char* attribute)
{
    const PackedMaterialParameter* p = Param(d, attribute);
    return p && p->value.Is<Id>() ? p->value.GetPtr<Id>()->GetString() : "<none>";
}
// Negative channels mark a missing or differently typed value. No test here expects a negative
// colour, so the marker can't be mistaken for a result.
zentor::Color ColorOf(const DataDictionary& d, const char* attribute)
{
    const PackedMaterialParameter* p = Param(d, attribute);
    return p && p->value.Is<zentor::Color>() ? *p->value.GetPtr<zentor::Color>() : zentor::Color{-1, -1, -1};
}

// Holds one loaded document with its material and graph. A test calls Load first, because NodeAt,
// Exchange and ParseAlone all work on what Load left in the members; a second Load replaces the
// lot.
class MaterialViewportTest : public NodeSystemTest {
protected:
    void SetUp() override
    {
        NodeSystemTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so without this
        // check the set-up would go on with a host that isn't ready.
        if (HasFatalFailure())
            return;
        // The configuration values are the host's interface services'.
        kxhost::Runtime().SetUiServices(true);
        ASSERT_TRUE(RegisterViewportMaterialConfig());
    }
    // Undoes process-wide settings that single tests change. It lives here and not at the end of
    // those tests because TearDown also runs when an ASSERT leaves a test early.
    void TearDown() override
    {
        // Takes the place of the attribute that AFailedWriteEndsTheFillWithWhatWasWrittenBefore
        // names, so that its forced write failure doesn't reach into later tests.
        test::FailDictionarySetsOf(Id());
        // The recursion test ends on a case with the setting off, and the renderer bundle's export
        // depends on it, so it goes back to true here.
        kxhost::Runtime().UiModel().SetConfigBool(kNodegraphRecursionConfig, true);
        // With an error_code, remove reports trouble instead of throwing. Just one test creates
        // b.png, so for the others there is nothing to delete.
        std::error_code ec;
        std::filesystem::remove(testing::TempDir() + "b.png", ec);
        // The document owns the material, so this pointer would dangle once the active document is
        // dropped below.
        material = nullptr;
        // The viewport's texture bakes keep thumbnails in the document's state, and a plug-in
        // that was never started gets no message when the document goes.
        ReleaseAllDocStates();
        // Comes after the release of the states kept for this document and before the base class
        // takes down the node system.
        kxhost::Runtime().SetActiveDocument(nullptr);
        NodeSystemTest::TearDown();
    }

    // Builds a document with a single material from JSON items and makes it the active one. Nodes
    // and pointers fetched before a further Load belong to the replaced document. An ASSERT in
    // here returns from Load alone, so the calling test carries on and can meet a null material or
    // graph.
    void Load(const std::vector<std::string>& nodes, const std::vector<std::string>& wires)
    {
        // The items are joined as they come, so each must be a complete JSON value from Core,
        // Output, Wire or ToOutput.
        const std::string text =
            R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "Node", "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [)" +
            Join(nodes) + R"(], "wires": [)" + Join(wires) + "]}}}]}}";
        std::string error;
        std::unique_ptr<kxhost::Document> document = kxhost::ReadDocumentText(text, "viewport.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        // Taken while the unique_ptr still holds the document. The move below hands over ownership
        // without moving the document itself, so the pointer stays good while that document is
        // active.
        material = static_cast<kxhost::Material*>(document->Materials().first);
        kxhost::Runtime().SetActiveDocument(std::move(document));
        graph = Nodes()->MaterialGetNodeGraph(material, Id(kNodeSpaceId));
        ASSERT_NE(graph, nullptr);
    }
    // A path of one id, so it reaches nodes directly under the root. It doesn't check that the
    // node exists, and one test uses that to start an export at "nothere".
    GraphNode NodeAt(const char* id) { return graph->GetNode(NodePath{Id(id)}); }

    // A fresh exchange of the module's class, initialised on the output node.
    ObjectRef Exchange(const char* type, NodePath defaultPath = {Id("output")}, NodePath preferred = {})
    {
        // Returns null when creation fails. A failed Initialize is recorded as a test failure, but
        // the object is still returned.
        Result<ObjectRef> made = GetMaterialExchangeClassDeclaration()->Create();
        EXPECT_TRUE(made.IsOk()) << made.GetError().ToString();
        if (made.IsError())
            return nullptr;
        // Called through the interface's function entry, as a holder of a bare ObjectRef must do,
        // so the class declaration's binding of the method is tested as well. Other tests call
        // MaterialExchange directly.
        Result<void> r = CallMethodAs<interfaces::ExchangeInitializeFn>(
            **made, interfaces::kMaterialExchange, interfaces::kExchangeInitialize, Data(), Id(type), graph,
            defaultPath, preferred);
        EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
        return *made;
    }
    // Each call runs the export again on the inputs stored by the last Initialize; the exchange
    // must not be null.
    static DataDictionary Parameters(const ObjectRef& exchange)
    {
        return CallMethodAs<interfaces::ExchangeGetMaterialParametersFn>(*exchange, interfaces::kMaterialExchange,
                                                                        interfaces::kExchangeGetMaterialParameters);
    }
    // Uses a new exchange per call, so neither the type nor the texture URLs of an earlier export
    // can carry over.
    DataDictionary Export(const char* type) { return Parameters(Exchange(type)); }
    // The parse of the node alone, into a fresh context.
    ViewportExportContext ParseAlone(const char* id, bool oldApi = false)
    {
        // The walk has to run first, since ParseViewportNode works on the node's record and takes
        // the map along to reach what feeds it. The context is returned even when the parse fails,
        // so tests can see what was stored up to the error. Check lastParse before trusting the
        // entries.
        GraphNodeMap map;
        int32_t counter = 0;
        WalkMaterialGraph(map, material, MaterialGraphNode(NodeAt(id)), counter, nullptr, nullptr, true, "", false);
        ViewportExportContext context;
        // Chooses the older bundle's rules. For a Material they store "type" and "specular.ior",
        // where the renderer bundle's rules store "fresnel_type" and "reflection_ior".
        context.useOldApi = oldApi;
        const GraphNodeRecord* record = map.Find(MaterialGraphNode(NodeAt(id)));
        EXPECT_NE(record, nullptr);
        // Without a record lastParse keeps the result of the previous call, so the expectation
        // above is what flags that case.
        if (record)
            lastParse = ParseViewportNode(context, *record, map, 1);
        return context;
    }

    // Not owned; the active document holds it, and both Load and TearDown change it together with
    // that document.
    kxhost::Material* material = nullptr;
    GraphModelRef graph;
    // Result of the latest ParseAlone, kept apart because that method returns the context.
    Result<void> lastParse;
};

// --- the exchange -----------------------------------------------------------------------------------

TEST_F(MaterialViewportTest, ExchangeAnswersByMaterialTypeAndPath)
{
    // Red is far from the grey default of diffuse_color, so finding it in an export proves that
    // the Material was read.
    Load({Output(), Core("m", "material", In("material", "diffuse_color", R"({"color": [0.8, 0.1, 0.1]})"))},
         {ToOutput("m", "material")});
    // The fallback cases below compare with these defaults. If they were empty, an export that
    // gave nothing at all would pass as a correct fallback.
    const DataDictionary hostLorvane = LoadMaterialDefaults(Id(kLorvane));
    ASSERT_FALSE(hostLorvane.IsEmpty());
    // The count of 43 is the 42 renderer attributes plus "userdata". In the preferred path case
    // the default path names no node, so an answer of 43 can only come from "m". With both paths
    // empty the exchange gives the defaults for its type.
    const struct Case {
        const char* what;
        const char* type;
        NodePath defaultPath, preferred;
        size_t count;      // 0: the host's defaults for the type
    } cases[] = {
        {"renderer bundle", kLorvane, {Id("output")}, {}, 43},
        {"older bundle", kOld, {Id("output")}, {}, 11},
        {"other type", "zentor.material.portbundle.other", {Id("output")}, {}, 0},
        {"preferred path wins", kLorvane, {Id("nothere")}, {Id("m")}, 43},
        {"no path", kLorvane, {}, {}, 0},
    };
    for (const Case& c : cases) {
        const DataDictionary d = Parameters(Exchange(c.type, c.defaultPath, c.preferred));
        if (c.count) {
            EXPECT_EQ(d.GetCount(), c.count) << c.what;
        }
        else
            EXPECT_TRUE(d == LoadMaterialDefaults(Id(c.type))) << c.what;
    }
    // Before any Initialize the type is empty: the (empty) defaults of no type.
    Result<ObjectRef> fresh = GetMaterialExchangeClassDeclaration()->Create();
    // This exchange is made without the Exchange helper, which would initialise it.
    ASSERT_TRUE(fresh.IsOk());
    EXPECT_TRUE(Parameters(*fresh).IsEmpty());

    const DataDictionary d = Export(kLorvane);
    EXPECT_EQ(ColorOf(d, "diffuse_color"), (zentor::Color{0.8, 0.1, 0.1}));
    // The graph's stamp is what an exported value carries, and the host can tell a newer export by
    // it. Nothing edits the graph between the export and this read.
    const Int64 stamp = Int64(graph->GetModificationStamp());
    // Visits "userdata" too, so that entry must be packed and stamped like the attributes. The
    // ASSERT leaves just this one call of the lambda, and the remaining keys are still checked.
    d.ForEach([&](const Id& key, const Data& v) {
        ASSERT_TRUE(v.Is<PackedMaterialParameter>()) << key.GetString();
        EXPECT_EQ(v.GetPtr<PackedMaterialParameter>()->stamp, stamp) << key.GetString();
    });
    // The same graph under the older names. No Fresnel mode is set on "m", and the port's default
    // mode, 3, counts as dielectric.
    const DataDictionary old = Export(kOld);
    EXPECT_EQ(ColorOf(old, "base.color"), (zentor::Color{0.8, 0.1, 0.1}));
    EXPECT_EQ(IdOf(old, "type"), "dielectric");
}

// Follows the URL dictionary through an empty start, two exports and one refused export. The
// request is configured before and after the first export, and must go on showing the first
// export's URL when the exchange has moved on to the second.
TEST_F(MaterialViewportTest, TextureUrlsFollowTheLastExportAndConfiguredRequestsKeepTheirs)
{
    const std::string folder = std::string(LW_TEST_FIXTURES_DIR) + "/kxd/environment/";
    // The file sits in a "path" port nested in the sampler's "tex0" port, hence the inner "ports"
    // object in place of a plain constant.
    auto sampler = [&](const char* id, const char* file) {
        return Core(id, "texturesampler",
                    "\"" + P("texturesampler", "tex0") + R"(": {"ports": {"path": {"url": ")" + folder + file + R"("}}})");
    };
    // A copy under another name makes the two exports tell apart by file name alone. Overwriting
    // lets the test run again when an earlier run left the copy behind.
    ASSERT_TRUE(std::filesystem::copy_file(folder + "plate.png", testing::TempDir() + "b.png",
                                           std::filesystem::copy_options::overwrite_existing));
    // "u" is loaded but not wired, so the first export sees "t" alone; the rewiring further down
    // brings "u" in.
    Load({Output(), sampler("t", "plate.png"),
          Core("u", "texturesampler",
               "\"" + P("texturesampler", "tex0") + R"(": {"ports": {"path": {"url": ")" + testing::TempDir() +
                   R"(b.png"}}})")},
         {ToOutput("t", "texturesampler")});
    ObjectRef exchange = Exchange(kLorvane);
    // Gets the implementation behind the interface object, because the URL dictionary and the
    // request set-up are called on it directly. Keep the exchange reference alive while x is in
    // use.
    MaterialExchange* x = FindMaterialExchange(*exchange);
    ASSERT_NE(x, nullptr);

    // Nothing has been exported yet, so the first configuration hands over an empty dictionary,
    // though the provider id is already set.
    auto request = std::make_shared<DataDictionary>();
    ASSERT_TRUE(x->ConfigureTextureProviderRequest(request).IsOk());
    EXPECT_TRUE(request->Get<DataDictionary>(Id("lorvane4kx.viewporttextureprovider.bakecolors"))->IsEmpty());
    EXPECT_EQ(*request->Get<Id>(Id("zentor.nodes.previewimagerequest.provider")),
              Id("lorvane4kx.class.viewporttextureprovider"));
    // A null request is answered with an error, not dereferenced.
    EXPECT_EQ(x->ConfigureTextureProviderRequest(nullptr).GetError().GetKind(), ErrorKind::NullPointer);

    auto urlOf = [](const DataDictionary& d) {
        const Data* u = d.Find(Id("diffuse_color"));
        return u && u->Is<zentor::Url>() ? u->GetPtr<zentor::Url>()->text : std::string("<none>");
    };
    (void)x->GetMaterialParameters();
    // A single entry, since the sampler drives diffuse_color and nothing else in this graph.
    ASSERT_EQ(x->GetTextureUrls().GetCount(), 1u);
    const std::string first = urlOf(x->GetTextureUrls());
    EXPECT_NE(first.find("plate.png"), std::string::npos) << first;
    // Configuring the same request again replaces the empty dictionary with the first export's
    // URLs.
    ASSERT_TRUE(x->ConfigureTextureProviderRequest(request).IsOk());

    // The second export starts from a cleared dictionary; the request keeps what it was given.
    ASSERT_TRUE(graph->Remove(NodeAt("t")).IsOk());
    // The output port of "u" takes over the surface input that the removal of "t" left free. The
    // number 0x101010 equals the 1052688 that Wire writes into the document text.
    Result<void> rewired = graph->Connect(NodeAt("u").GetOutputs()->FindChild(Id(P("texturesampler", "outcolor"))).GetValue(),
                                          NodeAt("output").GetInputs()->FindChild(Id("lorvane4kx.node.output.surface")).GetValue(),
                                          0x101010);
    ASSERT_TRUE(rewired.IsOk()) << rewired.GetError().ToString();
    (void)x->GetMaterialParameters();
    // The entry for diffuse_color now names the copy, and the count below stays at one: the first
    // export's URL was replaced, not added to.
    EXPECT_NE(urlOf(x->GetTextureUrls()).find("b.png"), std::string::npos);
    EXPECT_EQ(x->GetTextureUrls().GetCount(), 1u);
    EXPECT_EQ(urlOf(*request->Get<DataDictionary>(Id("lorvane4kx.viewporttextureprovider.bakecolors"))), first);

    // An export that stops at the type check leaves the dictionary alone.
    const std::string second = urlOf(x->GetTextureUrls());
    // An exchange may be initialised again. With this type the export answers defaults before it
    // gets to clearing the URLs.
    ASSERT_TRUE(x->Initialize(Data(), Id("zentor.material.portbundle.other"), graph, {Id("output")}, {}).IsOk());
    (void)x->GetMaterialParameters();
    EXPECT_EQ(urlOf(x->GetTextureUrls()), second);
}

TEST_F(MaterialViewportTest, InitializeWithoutObserverFailsAndTheExportStillWorks)
{
    // The graph itself exports without trouble, so what differs below comes from the observer and
    // the stored inputs.
    Load({Output(), Core("m", "material")}, {ToOutput("m", "material")});
    Result<ObjectRef> made = GetMaterialExchangeClassDeclaration()->Create();
    ASSERT_TRUE(made.IsOk());
    MaterialExchange* x = FindMaterialExchange(**made);
    ASSERT_NE(x, nullptr);
    ASSERT_TRUE(x->Initialize(Data(), Id(kLorvane), graph, {Id("output")}, {}).IsOk());
    // Registration needs the observer, so this holds before the removal and turns false after the
    // failed second Initialize.
    EXPECT_TRUE(x->IsRegistered());
    RemoveNodeSystemObserver();
    // The failure comes after the type, graph and paths are stored but before the choice of bundle
    // is updated. This leaves the older type paired with the renderer bundle's flag, the mix that
    // the next export has to refuse.
    Result<void> r = x->Initialize(Data(), Id(kOld), graph, {Id("output")}, {});
    EXPECT_EQ(r.GetError().GetMessage(), "Illegal state: Condition manager != nullptr not fulfilled. ");
    EXPECT_FALSE(x->IsRegistered());
    EXPECT_FALSE(x->UsesOldApi()); // kept from the last successful Initialize
    // The stored inputs serve the export: the older type with the renderer bundle's flag fails the
    // type check; the renderer bundle exports.
    EXPECT_TRUE(x->GetMaterialParameters() == LoadMaterialDefaults(Id(kOld)));
    // Fails again for want of the observer, yet stores the renderer type, which agrees with the
    // flag kept from the first call. The export therefore gives its 43 entries.
    EXPECT_TRUE(x->Initialize(Data(), Id(kLorvane), graph, {Id("output")}, {}).IsError());
    EXPECT_EQ(x->GetMaterialParameters().GetCount(), 43u);
    // Initialize depends on the observer, so it is put back before the test ends.
    ASSERT_TRUE(InstallNodeSystemObserver().IsOk());
}

// --- the export and the fill --------------------------------------------------------------------------

TEST_F(MaterialViewportTest, GraphsTheExportRefusesGiveTheHostDefaults)
{
    // Both blenders take their wire on this port, so reading "a" leads to "b" and reading "b"
    // leads back to "a".
    const std::string blend = P("materialblender", "basecolor");
    const struct Case {
        const char* what;
        std::vector<std::string> nodes, wires;
        const char* start;
    } cases[] = {
        {"two blenders feeding each other",
         {Output(), Core("a", "materialblender", "", "out"), Core("b", "materialblender", "", "out")},
         {ToOutput("a", "materialblender", "out"), Wire("a", "materialblender", "b", blend, "out"),
          Wire("b", "materialblender", "a", blend, "out")},
         "output"},
        {"a start that is no node", {Output(), Core("m", "material")}, {}, "nothere"},
    };
    // Each graph is tried twice: the export function must report the error, and the exchange must
    // turn the same error into the host's defaults, as its callers get a dictionary and no result.
    for (const Case& c : cases) {
        Load(c.nodes, c.wires);
        ViewportMaterialDescription d;
        DataDictionary urls;
        Result<void> r = ExportViewportMaterial(d, urls, material, NodeAt(c.start), 1, false);
        EXPECT_TRUE(r.IsError()) << c.what;
        EXPECT_TRUE(Parameters(Exchange(kLorvane, {Id(c.start)})) == LoadMaterialDefaults(Id(kLorvane))) << c.what;
    }
}

TEST_F(MaterialViewportTest, OldBundleWritesElevenAttributesWithItsDefaults)
{
    ViewportExportContext context;
    // Neither entry put in here shows in the output. The transmissivity written is 0.0 despite
    // this 0.5, and a noise on "specular.ior" leaves the default 1.5 and not its scalar 3. The
    // space at the end belongs to the attribute's id, which is compared whole.
    context.parsedMap[ViewportAttribute("transmissivity ")] = ViewportPortValue::Float(0.5);
    ViewportPortValue noise;
    noise.kind = kViewportNoise;
    noise.scalar = 3;
    context.parsedMap[ViewportAttribute("specular.ior")] = noise;
    ViewportMaterialDescription d;
    DataDictionary urls;
    ASSERT_TRUE(WriteOldApiViewportAttributes(d, urls, context, 9, nullptr).IsOk());
    // The order counts as well as the names, because the keys are compared position by position
    // below.
    const char* const order[] = {"type", "base.color", "base.color_weight", "specular.color", "specular.color_weight",
                                 "specular.roughness", "specular.ior", "emission.color", "emission.color_weight",
                                 "transmissivity ", "alpha"};
    std::vector<Id> keys = d.GetKeys();
    ASSERT_EQ(keys.size(), 11u);
    for (size_t i = 0; i < 11; ++i) {
        EXPECT_EQ(keys[i].GetString(), order[i]);
        // A value taken from the defaults is marked constant, meaning that no texture, noise or
        // user data drives it.
        EXPECT_TRUE(Param(d, order[i])->constant) << order[i];
    }
    EXPECT_EQ(IdOf(d, "type"), "dielectric");
    EXPECT_EQ(ColorOf(d, "base.color"), (zentor::Color{1, 0, 0}));
    EXPECT_EQ(ColorOf(d, "specular.color"), (zentor::Color{1, 1, 1}));
    EXPECT_EQ(ColorOf(d, "emission.color"), (zentor::Color{1, 1, 1}));
    // Compared exactly, without a tolerance: these defaults are written as they stand and go
    // through no arithmetic.
    const struct {
        const char* attribute;
        double value;
    } floats[] = {{"base.color_weight", 1.0}, {"specular.color_weight", 0.0}, {"specular.roughness", 0.1},
                  {"specular.ior", 1.5},      {"emission.color_weight", 0.0}, {"transmissivity ", 0.0},
                  {"alpha", 1.0}};
    for (const auto& f : floats)
        EXPECT_EQ(FloatOf(d, f.attribute), f.value) << f.attribute;
}

TEST_F(MaterialViewportTest, EmptyMapFillsTheFortyTwoDefaultsAndTheVersion)
{
    // With nothing parsed, each attribute must come from its default, and the 5 passed in must
    // come back as the stamp of each one.
    ViewportExportContext context;
    ViewportMaterialDescription d;
    DataDictionary urls;
    ASSERT_TRUE(FillViewportMaterialParameters(d, urls, context, 5, nullptr).IsOk());
    // Golden: attribute, then its default as the host's text of the value.
    const char* const golden[][2] = {
        {"overall_tint", "1 1 1"}, {"opacity", "1 1 1"}, {"emission_color", "1 1 1"}, {"emission_weight", "0"},
        {"diffuse_color", "0.8 0.8 0.8"}, {"diffuse_weight", "1"}, {"diffuse_roughness", "0"},
        {"reflection_color", "1 1 1"}, {"reflection_weight", "0"}, {"reflection_brdf", "beckmann"},
        {"reflection_aniso", "0"}, {"reflection_aniso_rot", "0"}, {"fresnel_type", "ior"},
        {"reflection_roughness", "0.4"}, {"reflection_ior", "1.5"}, {"metalness", "0"}, {"metal_edge_tint", "0 0 0"},
        {"reflectivity", "0.04 0.04 0.04"}, {"transmission_color", "1 1 1"}, {"transmission_weight", "0"},
        {"transmission_roughness", "0"}, {"transmission_ior", "1.5"}, {"transmission_disp", "0"},
        {"sheen_color", "1 1 1"}, {"sheen_weight", "0"}, {"sheen_roughness", "0.3"}, {"coat_color", "1 1 1"},
        {"coat_weight", "0"}, {"coat_roughness", "0"}, {"coat_fresnel_type", "ior"}, {"coat_brdf", "beckmann"},
        {"coat_ior", "1.4"}, {"coat_reflectivity", "0.027 0.027 0.027"}, {"normal_space", "space_rgb_tangent"},
        {"coat_normal_space", "space_rgb_tangent"}, {"overall_normal", "0.5 0.5 1"}, {"coat_normal", "0.5 0.5 1"},
        {"overall_normal_weight", "1"}, {"coat_normal_weight", "1"}, {"displacement_rgb", "0 0 0"},
        {"displacement_scale", "1"}, {"displacement_space", "space_none"}};
    // %g rounds to six digits, so a value one step below 0.8 also prints as 0.8; the bit
    // comparison further down settles that case. Colours and vectors print alike, so the golden
    // text doesn't tell these two types apart.
    auto text = [](const Data& v) -> std::string {
        char b[96];
        // The comma expression fills the buffer and then yields it, and the buffer is copied into
        // the returned string before it goes out of scope.
        if (const Float* f = v.GetPtr<Float>())
            return (std::snprintf(b, sizeof b, "%g", *f), b);
        if (const zentor::Color* c = v.GetPtr<zentor::Color>())
            return (std::snprintf(b, sizeof b, "%g %g %g", c->r, c->g, c->b), b);
        if (const Vector3* c = v.GetPtr<Vector3>())
            return (std::snprintf(b, sizeof b, "%g %g %g", c->x, c->y, c->z), b);
        if (const Id* id = v.GetPtr<Id>())
            return id->GetString();
        // Matches no golden text, so a default of an unexpected type fails the comparison.
        return "?";
    };
    const std::vector<Id> keys = d.GetKeys();
    // The 42 attributes come first and "userdata" is the last key, which is why the loop stops at
    // 42.
    ASSERT_EQ(keys.size(), 43u);
    for (size_t i = 0; i < 42; ++i) {
        EXPECT_EQ(keys[i].GetString(), golden[i][0]);
        const PackedMaterialParameter* p = Param(d, golden[i][0]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(text(p->value), golden[i][1]) << golden[i][0];
        EXPECT_TRUE(p->constant) << golden[i][0];
        EXPECT_EQ(p->stamp, 5);
    }
    // The default grey is 0.7999999999999999, the double just below 0.8, whose own bits end in 9A.
    // Replacing it with a plain 0.8 would fail here and in the tests that compare with that
    // literal.
    const double grey = ColorOf(d, "diffuse_color").r;
    UInt64 bits;
    // Copying the bytes is the permitted way to see a double's bits; reading it through a cast
    // pointer would be undefined.
    std::memcpy(&bits, &grey, sizeof bits);
    EXPECT_EQ(bits, 0x3FE9999999999999ull);
    const PackedMaterialParameter* user = Param(d, "userdata");
    ASSERT_NE(user, nullptr);
    // When nothing is driven, the extras hold the preview version alone.
    const DataDictionary& extras = *user->value.GetPtr<DataDictionary>();
    ASSERT_EQ(extras.GetCount(), 1u);
    EXPECT_EQ(extras.Get<HostString>(Id("lorvane4kx.nodes.preview.version"))->ToUtf8(), "1");
    EXPECT_TRUE(urls.IsEmpty());
}

TEST_F(MaterialViewportTest, FillRulesForBaseColourWeightsAndDrivenEntries)
{
    // The caller supplies the URL dictionary so that it can look at it after the fill; the
    // description is returned by value.
    auto fill = [](ViewportExportContext& context, DataDictionary& urls) {
        ViewportMaterialDescription d;
        EXPECT_TRUE(FillViewportMaterialParameters(d, urls, context, 1, nullptr).IsOk());
        return d;
    };
    {
        // "base.color" is what a parse stores when it isn't reading for a particular attribute.
        // With no "diffuse_color" entry in the map, the fill uses it for the diffuse colour, and
        // as a plain colour it stays constant.
        ViewportExportContext context;
        context.parsedMap[ViewportAttribute("base.color")] = ViewportPortValue::Color(0.2, 0.4, 0.6);
        DataDictionary urls;
        const DataDictionary d = fill(context, urls);
        EXPECT_EQ(ColorOf(d, "diffuse_color"), (zentor::Color{0.2, 0.4, 0.6}));
        EXPECT_TRUE(Param(d, "diffuse_color")->constant);
        EXPECT_EQ(FloatOf(d, "diffuse_weight"), 1.0);
        EXPECT_EQ(IdOf(d, "fresnel_type"), "ior");
    }
    {
        ViewportExportContext context;
        // One texture value goes to three attributes to show which of them accept it. The colour
        // becomes driven, while the BRDF identifier and the displacement scale ignore the texture
        // and keep their constant defaults.
        ViewportPortValue texture;
        texture.kind = kViewportTexture;
        texture.textureFile.path = HostString("missing.png");
        texture.parameterDictionary = std::make_shared<DataDictionary>();
        (void)texture.parameterDictionary->Set(Id("UV_SCALE"), Data(Vector2d64{2, 2}));
        context.parsedMap[ViewportAttribute("base.color")] = texture;
        context.parsedMap[ViewportAttribute("reflection_brdf")] = texture;
        context.parsedMap[ViewportAttribute("displacement_scale")] = texture;
        // A colour stored for a weight is judged by its channels. With 0.2 in one channel the coat
        // weight becomes 1.0; the sheen weight's channels of plus and minus 0.00005 count as
        // black, so its scalar 0.25 is taken.
        ViewportPortValue weight = ViewportPortValue::Color(0.2, 0, 0);
        context.parsedMap[ViewportAttribute("coat_weight")] = weight;
        ViewportPortValue faint = ViewportPortValue::Color(0.00005, 0, -0.00005);
        faint.scalar = 0.25;
        context.parsedMap[ViewportAttribute("sheen_weight")] = faint;
        context.parsedMap[ViewportAttribute("emission_weight")] = ViewportPortValue::Color(0.2, 0, 0);
        // The same user data goes to a number and to a colour. The number takes the scalar 0.7,
        // and the colour passes the attribute name on in the extras.
        ViewportPortValue user;
        user.kind = kViewportUserData;
        user.scalar = 0.7;
        user.userDataAttributeName = HostString("tint");
        context.parsedMap[ViewportAttribute("metalness")] = user;
        context.parsedMap[ViewportAttribute("sheen_color")] = user;
        DataDictionary urls;
        const DataDictionary d = fill(context, urls);
        EXPECT_FALSE(Param(d, "diffuse_color")->constant);
        // A driven colour is written as white and not as its grey default.
        EXPECT_EQ(ColorOf(d, "diffuse_color"), (zentor::Color{1, 1, 1}));
        // The unresolved file still gets its (empty) URL entry.
        ASSERT_EQ(urls.GetKeys().size(), 1u);
        // One entry for three stored textures: the two attributes that ignored theirs add no URL.
        EXPECT_TRUE(urls.Get<zentor::Url>(Id("diffuse_color"))->text.empty());
        EXPECT_EQ(IdOf(d, "reflection_brdf"), "beckmann");
        EXPECT_EQ(FloatOf(d, "displacement_scale"), 1.0);
        EXPECT_TRUE(Param(d, "displacement_scale")->constant);
        EXPECT_EQ(FloatOf(d, "coat_weight"), 1.0);
        EXPECT_TRUE(Param(d, "coat_weight")->constant);
        EXPECT_EQ(FloatOf(d, "sheen_weight"), 0.25);
        EXPECT_TRUE(Param(d, "sheen_weight")->constant);
        EXPECT_EQ(FloatOf(d, "metalness"), 0.7);
        EXPECT_FALSE(Param(d, "metalness")->constant);
        const DataDictionary& extras = *Param(d, "userdata")->value.GetPtr<DataDictionary>();
        // The extras are keyed by the attribute that is driven, and the texture's own dictionary
        // appears there as the value.
        EXPECT_TRUE(extras.Get<DataDictionary>(Id("diffuse_color"))->Contains(Id("UV_SCALE")));
        EXPECT_EQ(extras.Get<HostString>(Id("sheen_color"))->ToUtf8(), "tint");
        // Metalness is marked as driven but gets no extras entry, unlike sheen_color with the same
        // user data. The constant coat weight gets none either.
        EXPECT_FALSE(extras.Contains(Id("metalness")));
        EXPECT_FALSE(extras.Contains(Id("coat_weight")));
    }
}

TEST_F(MaterialViewportTest, AFailedWriteEndsTheFillWithWhatWasWrittenBefore)
{
    // "diffuse_color" is the fifth attribute in the writing order, so exactly four entries precede
    // the forced failure.
    test::FailDictionarySetsOf(ViewportAttribute("diffuse_color"));
    ViewportExportContext context;
    ViewportMaterialDescription d;
    DataDictionary urls;
    EXPECT_EQ(FillViewportMaterialParameters(d, urls, context, 1, nullptr).GetError().GetKind(),
              ErrorKind::OutOfMemory);
    // The four entries stay in the description: the fill stops at the error without taking
    // anything back, and "userdata", written last, is missing. A caller must go by the result and
    // not by whether the description is empty.
    std::vector<std::string> written;
    for (const Id& key : d.GetKeys())
        written.push_back(key.GetString());
    EXPECT_EQ(written, (std::vector<std::string>{"overall_tint", "opacity", "emission_color", "emission_weight"}));
}

TEST_F(MaterialViewportTest, HostBuiltinNodesGiveTheirFirstColourInput)
{
    // The graph is only needed as a place to add the hand-made nodes below.
    Load({Output()}, {});
    // In the first case the float is skipped and the first of the two colours wins. An alpha of
    // 0.5 is dropped and becomes 1.0. A node from another repository stores nothing, even though
    // it has a colour.
    const struct Case {
        const char* what;
        std::vector<Data> inputs;
        const char* repository;
        bool stored;
    } cases[] = {
        {"colour", {Data(Float(1)), Data(zentor::Color{0.2, 0.4, 0.6}), Data(zentor::Color{0.9, 0.9, 0.9})},
         kBuiltinRepositoryId, true},
        {"colour with alpha", {Data(ColorA{0.2, 0.4, 0.6, 0.5})}, kBuiltinRepositoryId, true},
        {"no colour", {Data(Float(1))}, kBuiltinRepositoryId, false},
        {"other repository", {Data(zentor::Color{0.2, 0.4, 0.6})}, "zentor.repository.other", false},
    };
    // Numbers the templates, so that each case gets an asset id of its own.
    int n = 0;
    for (const Case& c : cases) {
        std::vector<PortPrototype> ports;
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            PortPrototype p;
            p.id = Id("in" + std::to_string(i));
            // The port is declared with the type of the value it will hold, since the host keeps a
            // port's values to its type.
            p.dataType = c.inputs[i].GetTypeId();
            p.defaultValue = c.inputs[i];
            ports.push_back(p);
        }
        auto prototype = std::make_shared<NodePrototype>();
        prototype->assetId = {Id("zentor.node.test" + std::to_string(n)), Id()};
        prototype->inputs = ports;
        // The lambda below captures this reference by value, which keeps the prototype alive as
        // long as the template.
        NodePrototypeRef ref = prototype;
        auto tmpl = std::make_shared<NodeTemplate>(
            Id("zentor.node.test" + std::to_string(n++)), [ref]() -> Result<NodePrototypeRef> { return ref; },
            [](const ObjectRef&) -> Result<bool> { return true; });
        Result<GraphNode> node = graph->AddChild(graph->GetRoot(), Id(), tmpl);
        ASSERT_TRUE(node.IsOk());
        // The parser recognises a builtin node by this attribute, so the case's repository decides
        // whether the inputs are looked at.
        ASSERT_TRUE(node->SetValue(Id(graphattr::kRepositoryId), Data(Id(c.repository))).IsOk());
        // "constant" of each port as its value.
        Result<GraphNode> inputs = node->GetInputs();
        for (size_t i = 0; i < c.inputs.size(); ++i)
            ASSERT_TRUE(inputs->FindChild(Id("in" + std::to_string(i)))->SetValue(Id("constant"), c.inputs[i]).IsOk());
        ViewportExportContext context;
        // Succeeds in each case, including those that store nothing; the map alone tells whether a
        // colour was found.
        ASSERT_TRUE(ParseHostBuiltinNode(context, ViewportAttribute("base.color"), *node).IsOk()) << c.what;
        auto it = context.parsedMap.find(ViewportAttribute("base.color"));
        ASSERT_EQ(it != context.parsedMap.end(), c.stored) << c.what;
        if (c.stored) {
            EXPECT_EQ(it->second.kind, kViewportColor);
            EXPECT_EQ(it->second.color[0], 0.2);
            EXPECT_EQ(it->second.color[2], 0.6);
            EXPECT_EQ(it->second.color[3], 1.0) << c.what;
        }
    }
}

// --- node parses and port readers -----------------------------------------------------------------------

TEST_F(MaterialViewportTest, RecursionConfigurationLimitsTheRendererBundleOnly)
{
    // The green comes from a Material behind the blender, so it reaches the output only if the
    // export follows the wire into the blender.
    Load({Output(), Core("blend", "materialblender", "", "out"),
          Core("m", "material", In("material", "diffuse_color", R"({"color": [0.1, 0.7, 0.1]})"))},
         {ToOutput("blend", "materialblender", "out"), Wire("m", "material", "blend", P("materialblender", "basecolor"))});
    // With recursion off, the renderer bundle stays at the blender and gives the default grey,
    // 0.7999999999999999. The older bundle still follows the wire and gives the green.
    const struct Case {
        bool recursion;
        const char* type;
        const char* attribute;
        zentor::Color expected;
    } cases[] = {
        {true, kLorvane, "diffuse_color", {0.1, 0.7, 0.1}},
        {false, kLorvane, "diffuse_color", {0.7999999999999999, 0.7999999999999999, 0.7999999999999999}},
        {false, kOld, "base.color", {0.1, 0.7, 0.1}},
    };
    for (const Case& c : cases) {
        // A host-wide setting that is left off by the last case; TearDown turns it on again.
        kxhost::Runtime().UiModel().SetConfigBool(kNodegraphRecursionConfig, c.recursion);
        EXPECT_EQ(IsNodegraphRecursionEnabled(), c.recursion);
        EXPECT_EQ(ColorOf(Export(c.type), c.attribute), c.expected) << c.recursion << " " << c.type;
    }
}

TEST_F(MaterialViewportTest, UnconnectedPassThroughPortsGiveTheirColour)
{
    // (The host holds a colour port to colours, so the port's other value types do not occur.)
    const struct Case {
        const char* what;
        Data value;
        double r, g, b;
    } cases[] = {
        {"colour", Data(zentor::Color{0.2, 0.3, 0.4}), 0.2, 0.3, 0.4},
        {"black", Data(zentor::Color{0, 0, 0}), 0, 0, 0},
    };
    // Nothing feeds the blender's colour port, so the parse has to take the port's own value.
    Load({Output(), Core("blend", "materialblender", "", "out")}, {ToOutput("blend", "materialblender", "out")});
    for (const Case& c : cases) {
        ASSERT_TRUE(SetInputPortValue(NodeAt("blend"), Id(P("materialblender", "basecolor")), c.value).IsOk());
        // Confirms that the host took the value, so a mismatch further down is the parser's doing.
        ASSERT_TRUE(GetInputPortValue(NodeAt("blend"), Id(P("materialblender", "basecolor"))) == c.value) << c.what;
        ViewportExportContext context = ParseAlone("blend");
        ASSERT_TRUE(lastParse.IsOk()) << c.what;
        // Black has to be stored like any other colour; treating zeros as "not set" would leave
        // the map empty here.
        ASSERT_EQ(context.parsedMap.size(), 1u) << c.what;
        const ViewportPortValue& v = context.parsedMap.begin()->second;
        EXPECT_EQ(context.parsedMap.begin()->first.GetString(), "base.color");
        EXPECT_EQ(v.kind, kViewportColor);
        EXPECT_EQ(v.color[0], c.r) << c.what;
        EXPECT_EQ(v.color[1], c.g) << c.what;
        EXPECT_EQ(v.color[2], c.b) << c.what;
        EXPECT_EQ(v.color[3], 1.0) << c.what;
    }
}

TEST_F(MaterialViewportTest, NormalizeTurnsNumbersOfColourAttributesIntoClampedGreys)
{
    ViewportExportContext context;
    // Both numbers lie outside 0 to 1 on purpose: 1.7 is cut to a grey of 1.0, and the integer -3
    // to 0.0, with alpha set to 1.
    context.parsedMap[ViewportAttribute("opacity")] = ViewportPortValue::Float(1.7);
    ViewportPortValue integer;
    integer.kind = kViewportInteger;
    integer.integer = -3;
    context.parsedMap[ViewportAttribute("coat_color")] = integer;
    // A weight is no colour attribute, so its number must come through as a float.
    context.parsedMap[ViewportAttribute("reflection_weight")] = ViewportPortValue::Float(0.5);
    context.NormalizeColorChannels();
    const ViewportPortValue& opacity = context.parsedMap[ViewportAttribute("opacity")];
    const ViewportPortValue& coat = context.parsedMap[ViewportAttribute("coat_color")];
    EXPECT_EQ(opacity.kind, kViewportColor);
    EXPECT_EQ(opacity.color[0], 1.0);
    EXPECT_EQ(coat.kind, kViewportColor);
    EXPECT_EQ(coat.color[2], 0.0);
    EXPECT_EQ(coat.color[3], 1.0);
    EXPECT_EQ(context.parsedMap[ViewportAttribute("reflection_weight")].kind, kViewportFloat);
}

// Modes 1 and 2 mean metal and store no "specular.ior". Mode 0 is dielectric, also without one,
// and mode 3 is dielectric with the port's 1.33. The value 0.5 is no integer and gives the same
// result as a port left at its default.
TEST_F(MaterialViewportTest, OldBundleMaterialReadsTypeAndIorFromTheFresnelMode)
{
    const struct Case {
        const char* mode; // null: the port's default (3)
        const char* type;
        bool ior;
    } cases[] = {{"3", "dielectric", true}, {"1", "metal", false}, {"2", "metal", false},
                 {"0", "dielectric", false}, {nullptr, "dielectric", true}, {"0.5", "dielectric", true}};
    for (const Case& c : cases) {
        std::string inputs = In("material", "refl_ior", "1.33");
        if (c.mode)
            inputs += ", " + In("material", "refl_fresnel_mode", c.mode);
        Load({Output(), Core("m", "material", inputs)}, {ToOutput("m", "material")});
        ViewportExportContext context = ParseAlone("m", true);
        ASSERT_TRUE(lastParse.IsOk()) << lastParse.GetError().ToString();
        EXPECT_EQ(context.parsedMap[ViewportAttribute("type")].identifier.GetString(), c.type) << c.mode;
        auto ior = context.parsedMap.find(ViewportAttribute("specular.ior"));
        // The entry must be absent, not merely unused, because the fill tells "not given" by its
        // absence.
        ASSERT_EQ(ior != context.parsedMap.end(), c.ior) << (c.mode ? c.mode : "default");
        if (c.ior) {
            EXPECT_EQ(ior->second.scalar, 1.33);
        }
    }
}

TEST_F(MaterialViewportTest, GenericNodesGiveTheirFirstAcceptedInput)
{
    // The node has no incoming wire, so its "default" input supplies the value. The result stays a
    // float of 0.35 under "base.color" and isn't turned into a colour by the parse.
    Load({Output(), Core("s", "lwuserdatascalar", In("lwuserdatascalar", "default", "0.35"), "out")},
         {ToOutput("s", "lwuserdatascalar", "out")});
    ViewportExportContext context = ParseAlone("s");
    ASSERT_TRUE(lastParse.IsOk());
    ASSERT_EQ(context.parsedMap.count(ViewportAttribute("base.color")), 1u);
    EXPECT_EQ(context.parsedMap[ViewportAttribute("base.color")].kind, kViewportFloat);
    EXPECT_EQ(context.parsedMap[ViewportAttribute("base.color")].scalar, 0.35);
}

TEST_F(MaterialViewportTest, PortReadersStoreTheirInstancesValueOrNothing)
{
    Load({Output(),
          Core("m", "material",
               In("material", "diffuse_weight", "0.35") + ", " +
                   In("material", "diffuse_color", R"({"color": [0.2, 0.4, 0.6]})")),
          Core("t", "texturesampler", In("texturesampler", "scale", R"({"vector2": [0.5, 2.0]})")),
          Core("u", "lwuserdatacolor")},
         {});
    // A node with a colour-with-alpha port (no core class has one).
    const GraphNode alpha = templategraph::AddNode(
        graph, templategraph::Template("lorvane4kx.test.alpha", {templategraph::Port("a", types::kColorA,
                                                                                      Data(ColorA{0.1, 0.2, 0.3, 0.5}))}));
    // The nodes aren't wired together, so each needs its own walk; one map and one running counter
    // are shared by the three.
    GraphNodeMap map;
    int32_t counter = 0;
    for (const GraphNode& n : {NodeAt("m"), NodeAt("t"), alpha})
        WalkMaterialGraph(map, material, MaterialGraphNode(n), counter, nullptr, nullptr, true, "", false);
    using R = ViewportReader;
    // A reader whose type doesn't fit the port, or whose port doesn't exist, succeeds and stores
    // nothing. A vector of two is kept as a colour: {0.5, 2.0} becomes 0.5, 2.0, 0 with alpha 1.
    const struct Case {
        R reader;
        const char* node;
        std::string port;
        int kind; // 0: nothing stored (the earlier entry stays)
        double c[4];
        double scalar;
    } cases[] = {
        {R::Float, "m", P("material", "diffuse_weight"), kViewportFloat, {0, 0, 0, 1}, 0.35},
        {R::Color, "m", P("material", "diffuse_color"), kViewportColor, {0.2, 0.4, 0.6, 1}, 0},
        {R::Vector2, "t", P("texturesampler", "scale"), kViewportColor, {0.5, 2.0, 0, 1}, 0},
        {R::ColorAlpha, "alpha", "a", kViewportColorAlpha, {0.1, 0.2, 0.3, 0.5}, 0},
        {R::ColorAlpha, "m", P("material", "diffuse_color"), 0, {}, 0},
        {R::Float, "m", P("material", "diffuse_color"), 0, {}, 0},
        {R::Color, "m", P("material", "nothere"), 0, {}, 0},
    };
    for (const Case& c : cases) {
        ViewportExportContext context;
        // Puts a recognisable 9 under the attribute first. It must survive where nothing is read,
        // and be gone where a value is stored: the colour cases expect a scalar of 0, so the whole
        // entry is replaced.
        context.parsedMap[ViewportAttribute("diffuse_color")] = ViewportPortValue::Float(9);
        // The alpha node was added by template and not loaded with the document, so it is used
        // through its own handle.
        const GraphNodeRecord* record =
            map.Find(MaterialGraphNode(std::string(c.node) == "alpha" ? alpha : NodeAt(c.node)));
        ASSERT_NE(record, nullptr);
        ASSERT_TRUE(ReadViewportPort(c.reader, context, ViewportAttribute("diffuse_color"), Id(c.port), *record, map).IsOk());
        const ViewportPortValue& v = context.parsedMap[ViewportAttribute("diffuse_color")];
        if (!c.kind) {
            EXPECT_EQ(v.scalar, 9) << c.port;
            continue;
        }
        EXPECT_EQ(v.kind, c.kind) << c.port;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v.color[i], c.c[i]) << c.port << " " << i;
        EXPECT_EQ(v.scalar, c.scalar) << c.port;
    }
}

TEST_F(MaterialViewportTest, ABaseColourReadWithoutBaseColourReplacesTheMapInTheRendererBundle)
{
    // A colour range's first colour input is fed by a Material whose diffuse colour comes from a
    // colour splitter (which gives nothing): the Material leaves entries, but no "base.color".
    Load({Output(), Core("range", "lwcolorrange"), Core("m", "material"), Core("split", "lwcolorsplitter", "", "outr")},
         {ToOutput("range", "lwcolorrange"), Wire("m", "material", "range", P("lwcolorrange", "input")),
          Wire("split", "lwcolorsplitter", "m", P("material", "diffuse_color"), "outr")});
    // The Material's leftover entries, such as "diffuse_weight", stay for the renderer bundle,
    // which can use them by name. The older bundle ends with an empty map.
    for (bool old : {false, true}) {
        ViewportExportContext context = ParseAlone("range", old);
        ASSERT_TRUE(lastParse.IsOk());
        EXPECT_EQ(context.parsedMap.count(ViewportAttribute("base.color")), 0u);
        if (old)
            EXPECT_TRUE(context.parsedMap.empty());
        else
            EXPECT_EQ(context.parsedMap.count(ViewportAttribute("diffuse_weight")), 1u);
    }
}

TEST_F(MaterialViewportTest, MaterialModesBecomeTheirIdentifiers)
{
    // Modes 3 and 0 both give "ior", but only 3 stores the reflection's index. Modes 1 and 2 give
    // "color_edge_tint" and "metalness". An unknown mode falls back to "ior" with a console
    // warning, and BRDF 5 falls back to "beckmann". In the last row the 1.5 is the index port's
    // default, read because the unset mode defaults to 3.
    const struct Case {
        std::string inputs;
        const char* fresnel;
        double ior; // NaN: none stored
        const char* coat;
        const char* reflBrdf;
        const char* coatBrdf;
        const char* warning;
    } cases[] = {
        {In("material", "refl_fresnel_mode", "3") + ", " + In("material", "refl_ior", "1.6"), "ior", 1.6, "ior",
         "beckmann", "beckmann", nullptr},
        {In("material", "refl_fresnel_mode", "0") + ", " + In("material", "refl_brdf", "1") + ", " +
             In("material", "coat_brdf", "2"),
         "ior", NAN, "ior", "ggx", "ashikhmin-shirley", nullptr},
        {In("material", "refl_fresnel_mode", "1") + ", " + In("material", "coat_fresnel_mode", "1") + ", " +
             In("material", "refl_brdf", "5"),
         "color_edge_tint", NAN, "color", "beckmann", "beckmann", nullptr},
        {In("material", "refl_fresnel_mode", "2") + ", " + In("material", "coat_fresnel_mode", "0"), "metalness",
         NAN, "ior", "beckmann", "beckmann", nullptr},
        {In("material", "refl_fresnel_mode", "7"), "ior", NAN, "ior", "beckmann", "beckmann",
         "LW Material Preview: Unknown IOR mode: 7"},
        {In("material", "coat_fresnel_mode", "2"), "ior", 1.5, "ior", "beckmann", "beckmann",
         "LW Material Preview: Unknown coat fresnel mode: 2"},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a warning found below was written by this one.
        kxhost::Runtime().ClearConsole();
        Load({Output(), Core("m", "material", c.inputs)}, {ToOutput("m", "material")});
        ViewportExportContext context = ParseAlone("m");
        ASSERT_TRUE(lastParse.IsOk()) << c.inputs << lastParse.GetError().ToString();
        ViewportParsedMap& m = context.parsedMap;
        EXPECT_EQ(m[ViewportAttribute("fresnel_type")].identifier.GetString(), c.fresnel) << c.inputs;
        // Looked up with find, because operator[] would insert an empty entry and so make a
        // missing index look present.
        auto ior = m.find(ViewportAttribute("reflection_ior"));
        EXPECT_EQ(ior != m.end(), !std::isnan(c.ior)) << c.inputs;
        if (ior != m.end()) {
            EXPECT_EQ(ior->second.scalar, c.ior);
        }
        EXPECT_EQ(m[ViewportAttribute("coat_fresnel_type")].identifier.GetString(), c.coat) << c.inputs;
        EXPECT_EQ(m[ViewportAttribute("reflection_brdf")].identifier.GetString(), c.reflBrdf) << c.inputs;
        EXPECT_EQ(m[ViewportAttribute("coat_brdf")].identifier.GetString(), c.coatBrdf) << c.inputs;
        if (c.warning) {
            EXPECT_NE(Console().find(c.warning), std::string::npos) << Console();
        }
    }
    // A BRDF port that holds no integer fails the parse.
    Load({Output(), Core("m", "material", In("material", "refl_brdf", "1.5"))}, {ToOutput("m", "material")});
    (void)ParseAlone("m");
    // The BRDF port is strict, whereas the older bundle's parse takes a Fresnel mode of 0.5 as the
    // default mode.
    EXPECT_TRUE(lastParse.IsError());
}

TEST_F(MaterialViewportTest, BumpMapsBehindBumpInputsGiveNormalSpaceAndWeight)
{
    // A bump map that isn't in use still delivers its texture and normal space; it is switched off
    // by a weight of 0.
    const struct Case {
        const char* inuse;
        double weight;
    } cases[] = {{"true", 0.3}, {"false", 0.0}};
    for (const Case& c : cases) {
        // The file doesn't have to exist: the parse notes the texture by its path.
        Load({Output(), Core("m", "material"),
              Core("bump", "bumpmap",
                   In("bumpmap", "inputtype", "0") + ", " + In("bumpmap", "scale", "0.3") + ", " +
                       In("bumpmap", "inuse", c.inuse),
                   "out"),
              Core("t", "texturesampler", R"(")" + P("texturesampler", "tex0") + R"(": {"ports": {"path": {"url": "h.png"}}})")},
             {ToOutput("m", "material"), Wire("bump", "bumpmap", "m", P("material", "bump_input"), "out"),
              Wire("t", "texturesampler", "bump", P("bumpmap", "input"))});
        ViewportExportContext context = ParseAlone("m");
        ASSERT_TRUE(lastParse.IsOk()) << lastParse.GetError().ToString();
        ViewportParsedMap& m = context.parsedMap;
        EXPECT_EQ(m[ViewportAttribute("overall_normal")].kind, kViewportTexture);
        EXPECT_EQ(m[ViewportAttribute("normal_space")].identifier.GetString(), "space_heightfield");
        EXPECT_EQ(m[ViewportAttribute("overall_normal_weight")].scalar, c.weight);
        // Only "bump_input" is wired, so the coat must be left without a normal space.
        EXPECT_EQ(m.count(ViewportAttribute("coat_normal_space")), 0u);
        // The bump map hands its type and scale to the Material through these context fields. The
        // scale is back at 0 after the parse although the node had 0.3, so it can't leak into the
        // next bump input that is read.
        EXPECT_EQ(context.bumpInputType, 0);
        EXPECT_EQ(context.bumpScale, 0.0);
    }
}

TEST_F(MaterialViewportTest, AReaderErrorKeepsTheEntriesReadBefore)
{
    // The bad material's BRDF fails its parse, so the port it feeds fails the outer parse.
    const struct Case {
        // The rows also fix the order in which a Material's ports are read: "overall_tint" comes
        // before the opacity and "reflection_aniso_rot" before the refraction colour, with the
        // roughness values after them.
        const char* port;
        const char* before; // stored before the failing port
        const char* after;  // never read
    } cases[] = {{"opacity_color", "overall_tint", "diffuse_roughness"},
                 {"refr_color", "reflection_aniso_rot", "transmission_roughness"}};
    for (const Case& c : cases) {
        Load({Output(),
              Core("m", "material", In("material", "refl_aniso_rotation", "0.2")),
              Core("bad", "material", In("material", "refl_brdf", "0.5"))},
             {ToOutput("m", "material"), Wire("bad", "material", "m", P("material", c.port))});
        ViewportExportContext context = ParseAlone("m");
        EXPECT_TRUE(lastParse.IsError()) << c.port;
        // The entries stay in the context although the parse has failed, so a caller has to look
        // at the result before using the map.
        EXPECT_EQ(context.parsedMap.count(ViewportAttribute(c.before)), 1u) << c.port;
        EXPECT_EQ(context.parsedMap.count(ViewportAttribute(c.after)), 0u) << c.port;
    }
}

TEST_F(MaterialViewportTest, StandardMaterialMetalnessInBothBundles)
{
    // A metalness of 0.5 makes the material a metal in both bundles. Zero and the out-of-range
    // -1.0 leave it dielectric, and then no reflectivity is stored.
    const struct Case {
        const char* metalness;
        const char* type;    // older bundle
        const char* fresnel; // renderer bundle
        bool reflectivity;
    } cases[] = {{"0.5", "metal", "metalness", true}, {"0.0", "dielectric", "ior", false},
                 {"-1.0", "dielectric", "ior", false}};
    for (const Case& c : cases) {
        Load({Output(),
              Core("s", "standardmaterial",
                   In("standardmaterial", "metalness", c.metalness) + ", " + In("standardmaterial", "refl_ior", "1.33"))},
             {ToOutput("s", "standardmaterial")});
        const DataDictionary old = Export(kOld);
        EXPECT_EQ(IdOf(old, "type"), c.type) << c.metalness;
        // Holds for the metal row too, unlike the Material node, whose metal modes store no index
        // for the older bundle.
        EXPECT_EQ(FloatOf(old, "specular.ior"), 1.33);
        const DataDictionary d = Export(kLorvane);
        EXPECT_EQ(IdOf(d, "fresnel_type"), c.fresnel) << c.metalness;
        // The single index port also feeds the transmission.
        EXPECT_EQ(FloatOf(d, "transmission_ior"), 1.33);
        EXPECT_EQ(IdOf(d, "reflection_brdf"), "ggx");
        EXPECT_EQ(ColorOf(d, "reflectivity").r, 0.04); // the default equals the metallic value
        // The finished export can't show whether 0.04 was parsed or filled in, so the parsed map
        // is checked instead.
        ViewportExportContext context = ParseAlone("s");
        EXPECT_EQ(context.parsedMap.count(ViewportAttribute("reflectivity")), c.reflectivity ? 1u : 0u);
    }
}

TEST_F(MaterialViewportTest, NoiseParametersBecomeTheHostNoiseDictionary)
{
    // The noise id is 2000 plus the type, with no range check: 3 gives 2003 and -1 gives 1999.
    // Coordinate source 2 gives 2101 and 3 gives 2102, while 7 falls back to 2100. The animation
    // speed 5.0 is passed on in the second row but becomes 0 in the third, where the animation
    // source is 1.
    const struct Case {
        std::string inputs;
        Int64 noise, space;
        double speed; // NaN: the parse fails
        const char* error;
    } cases[] = {
        {In("zentornoise", "noise_type", "3") + ", " + In("zentornoise", "coord_source", "2"), 2003, 2101, 0.0, nullptr},
        {In("zentornoise", "noise_type", "0") + ", " + In("zentornoise", "coord_source", "3") + ", " +
             In("zentornoise", "animation_speed", "5.0"),
         2000, 2102, 5.0, nullptr},
        {In("zentornoise", "noise_type", "-1") + ", " + In("zentornoise", "coord_source", "7") + ", " +
             In("zentornoise", "animation_source", "1") + ", " + In("zentornoise", "animation_speed", "5.0"),
         1999, 2100, 0.0, nullptr},
        {In("zentornoise", "noise_type", "1.0"), 0, 0, NAN, "zentor::GetDataType<Int>()"},
        {In("zentornoise", "seed", "1.0"), 0, 0, NAN, "zentor::GetDataType<T>()"},
    };
    for (const Case& c : cases) {
        Load({Output(), Core("n", "zentornoise", c.inputs)}, {ToOutput("n", "zentornoise")});
        // Starts out empty and must stay so on failure: the dictionary is handed over only once
        // the whole node has been read.
        std::shared_ptr<DataDictionary> slot;
        Result<void> r = ParseZentorNoiseNode(slot, NodeAt("n"));
        if (c.error) {
            ASSERT_TRUE(r.IsError());
            // The type named in the message tells which read failed: the noise type is read as
            // Int, the seed through the generic T.
            EXPECT_NE(r.GetError().GetMessage().find(c.error), std::string::npos) << r.GetError().GetMessage();
            EXPECT_EQ(slot, nullptr);
            continue;
        }
        ASSERT_TRUE(r.IsOk()) << r.GetError().ToString();
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->GetCount(), 17u);
        EXPECT_EQ(*slot->Get<Int64>(Id("SLA_NOISE_NOISE")), c.noise);
        EXPECT_EQ(*slot->Get<Int64>(Id("SLA_NOISE_SPACE")), c.space);
        EXPECT_EQ(*slot->Get<Float>(Id("SLA_NOISE_ANI_SPEED")), c.speed);
        // A separate entry from the animation speed above; it stays 1.0 whatever the node's
        // animation speed is.
        EXPECT_EQ(*slot->Get<Float>(Id("SLA_NOISE_SPEED")), 1.0);
    }
    // Through the export: a noise into diffuse drives it with the dictionary in the user data.
    Load({Output(), Core("m", "material"), Core("n", "zentornoise")},
         {ToOutput("m", "material"), Wire("n", "zentornoise", "m", P("material", "diffuse_color"))});
    // The viewport parameter can't hold a noise, so the attribute is marked as driven and its 17
    // settings travel in "userdata" under the attribute's name.
    const DataDictionary d = Export(kLorvane);
    EXPECT_FALSE(Param(d, "diffuse_color")->constant);
    EXPECT_EQ(Param(d, "userdata")->value.GetPtr<DataDictionary>()->Get<DataDictionary>(Id("diffuse_color"))->GetCount(),
              17u);
}

TEST_F(MaterialViewportTest, SamplerScaleAndUserDataColourParses)
{
    Load({Output(), Core("t", "texturesampler"), Core("u", "lwuserdatacolor")}, {});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A dictionary is made only when the scale differs from 1 on some axis. A difference of
    // 0.00005 is ignored, and 0.0002 already counts. NaN counts as different, and a value of
    // another type is an error.
    const struct Case {
        Data scale;
        bool dictionary;
        bool fails;
    } cases[] = {{Data(Vector2d64{1, 1}), false, false},         {Data(Vector2d64{1.00005, 0.99995}), false, false},
                 {Data(Vector2d64{2, 2}), true, false},          {Data(Vector2d64{1, 0.5}), true, false},
                 {Data(Vector2d64{1.0002, 1}), true, false},     {Data(Vector2d64{nan, 1}), true, false},
                 {Data(Vector3{2, 2, 2}), false, true}};
    for (const Case& c : cases) {
        ASSERT_TRUE(SetInputPortValue(NodeAt("t"), Id(P("texturesampler", "scale")), c.scale).IsOk());
        std::shared_ptr<DataDictionary> slot;
        Result<void> r = ParseTextureSamplerNode(slot, NodeAt("t"));
        EXPECT_EQ(r.IsError(), c.fails) << c.scale.ToString();
        if (c.fails) {
            EXPECT_NE(r.GetError().GetMessage().find("GetDataType<zentor::Vector2d64>()"), std::string::npos);
        }
        ASSERT_EQ(slot != nullptr, c.dictionary) << c.scale.ToString();
        if (slot) {
            // NaN doesn't equal itself, so that row needs the second half of the condition.
            EXPECT_TRUE(slot->Get<Vector2d64>(Id("UV_SCALE"))->x == c.scale.GetPtr<Vector2d64>()->x ||
                        std::isnan(c.scale.GetPtr<Vector2d64>()->x));
        }
    }

    const double grey = 0.7999999999999999;
    // A colour without alpha isn't read, and the caller's grey stays. In the last row the name has
    // the wrong type and the parse fails, but the colour has already been written, so the colour
    // is read before the name.
    const struct UserCase {
        Data name, color;
        const char* expectName;
        double c[4];
        bool fails;
    } users[] = {
        {Data(HostString("tint")), Data(ColorA{0.2, 0.4, 0.6, 0.5}), "tint", {0.2, 0.4, 0.6, 0.5}, false},
        {Data(HostString("")), Data(ColorA{0.2, 0.4, 0.6, 0.5}), "", {0.2, 0.4, 0.6, 0.5}, false},
        {Data(HostString("tint")), Data(zentor::Color{0.2, 0.4, 0.6}), "tint", {grey, grey, grey, 1}, false},
        {Data(Int64(3)), Data(ColorA{0.2, 0.4, 0.6, 0.5}), "", {0.2, 0.4, 0.6, 0.5}, true},
    };
    // The core's own node holds a colour with alpha: without a name it stands for that colour,
    // its alpha included.
    ASSERT_TRUE(SetInputPortValue(NodeAt("u"), Id(P("lwuserdatacolor", "default")), Data(ColorA{0.2, 0.4, 0.6, 0.5})).IsOk());
    // The empty name is the point of this block: with no attribute to refer to, the node gives its
    // default colour, not user data.
    ASSERT_TRUE(SetInputPortValue(NodeAt("u"), Id(P("lwuserdatacolor", "attribute")), Data(HostString(""))).IsOk());
    {
        ViewportExportContext context = ParseAlone("u");
        ASSERT_TRUE(lastParse.IsOk());
        const ViewportPortValue& v = context.parsedMap[ViewportAttribute("base.color")];
        EXPECT_EQ(v.kind, kViewportColorAlpha);
        const double want[4] = {0.2, 0.4, 0.6, 0.5};
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(v.color[i], want[i]) << i;
    }
    // A node of the port types each of the other cases needs.
    int n = 0;
    for (const UserCase& u : users) {
        // A port keeps to its declared type, so each case gets a template whose ports have the
        // types of its own values. The counter keeps the template ids distinct.
        const zentor::NodeTemplateRef t = templategraph::Template(
            "lorvane4kx.test.userdata" + std::to_string(n++),
            {templategraph::Port(P("lwuserdatacolor", "default").c_str(), u.color.GetTypeId().GetCString(), u.color),
             templategraph::Port(P("lwuserdatacolor", "attribute").c_str(), u.name.GetTypeId().GetCString(), u.name)});
        const GraphNode node = templategraph::AddNode(graph, t);
        HostString name;
        // The parse writes into the caller's variables, so these starting values are what remains
        // when a value isn't read.
        double color[4] = {grey, grey, grey, 1};
        Result<void> r = ParseUserDataColorNode(name, color, node);
        EXPECT_EQ(r.IsError(), u.fails);
        if (u.fails) {
            EXPECT_NE(r.GetError().GetMessage().find("GetDataType<zentor::String>()"), std::string::npos);
        }
        EXPECT_EQ(name.ToUtf8(), u.expectName);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(color[i], u.c[i]) << i;
        }
    }
}

// --- the host's viewport ---------------------------------------------------------------------------

TEST_F(MaterialViewportTest, AChangedGraphIsExportedAgainAloneWithItsNewStamp)
{
    // Works on an example scene through the host's own drawing, so the exchange is called by the
    // host and not by the test.
    const std::string folder = std::string(LW_TEST_FIXTURES_DIR) + "/../../examples/scenes/";
    std::ifstream in(folder + "viewport_materials.kxd");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::unique_ptr<kxhost::Document> document =
        kxhost::ReadDocumentText(text, folder + "viewport_materials.kxd", error);
    ASSERT_NE(document, nullptr) << error;
    // Taken before the move below; the document stays at its address when the runtime takes over
    // ownership.
    kxhost::Document& doc = *document;
    kxhost::Runtime().SetActiveDocument(std::move(document));
    kxhost::SetViewportExchangeBundle(doc, kLorvane);

    // Draws all materials again and returns the record of the named one, so each call gives the
    // host a chance to export. A missing material adds a failure and yields an empty record.
    auto draw = [&](const char* name) {
        kxhost::RecordingDrawContext dc;
        kxhost::DrawViewportMaterials(doc, nullptr, dc);
        for (const kxhost::DrawRecord& r : dc.RecordsOf(kxhost::DrawRecord::Kind::Material))
            if (r.material->GetName().ToUtf8() == name)
                return r;
        ADD_FAILURE() << name;
        return kxhost::DrawRecord();
    };
    const kxhost::DrawRecord before = draw("A");
    // The counter adds up over all draws. The first draw exports seven times, and an unchanged
    // scene must add nothing.
    EXPECT_EQ(kxhost::ViewportMaterialExports(doc), 7);
    (void)draw("A");
    EXPECT_EQ(kxhost::ViewportMaterialExports(doc), 7); // nothing moved

    // The record hands out a const material, but the test has to edit its graph. A failed draw
    // leaves the pointer null, which the check below stops at.
    HostMaterial* a = before.material ? const_cast<HostMaterial*>(before.material) : nullptr;
    ASSERT_NE(a, nullptr);
    GraphModelRef g = Nodes()->MaterialGetNodeGraph(a, Id(kNodeSpaceId));
    // The edit is made inside a transaction, and the host is asked to draw again only after the
    // commit.
    Result<GraphTransaction> t = g->BeginTransaction();
    ASSERT_TRUE(t.IsOk());
    ASSERT_TRUE(SetChildPortValue(*g->GetNode({Id("m")}).GetInputs(), Id(P("material", "diffuse_color")),
                                  Data(zentor::Color{0.2, 0.9, 0.3}))
                    .IsOk());
    ASSERT_TRUE(t->Commit().IsOk());

    const kxhost::DrawRecord after = draw("A");
    // One more than before: the other materials must not be exported again because "A" changed.
    EXPECT_EQ(kxhost::ViewportMaterialExports(doc), 8);
    EXPECT_EQ(ColorOf(after.description, "diffuse_color"), (zentor::Color{0.2, 0.9, 0.3}));
    EXPECT_GT(Param(after.description, "diffuse_color")->stamp, Param(before.description, "diffuse_color")->stamp);
    // The stamp on the drawn record and the one inside its parameters must agree, as both stand
    // for the same export.
    EXPECT_EQ(after.stamp, Param(after.description, "diffuse_color")->stamp);
}

// --- mended faults ----------------------------------------------------------------------------------

TEST_F(MaterialViewportTest, SharedSubGraphsAreParsedOncePerExport)
{
    // 24 levels, each Material feeding both colour ports of the next: 2^24 parses if each port
    // parsed its source again. The noise at the bottom warns on every parse of it.
    std::vector<std::string> nodes = {Output(), Core("n", "zentornoise", In("zentornoise", "noise_type", "1.0"))};
    std::vector<std::string> wires = {ToOutput("m0", "material")};
    // Level i is fed by level i + 1, and the last, m23, by the noise "n". With two wires at each
    // level the number of paths to the noise doubles every time.
    for (int i = 0; i < 24; ++i) {
        const std::string id = "m" + std::to_string(i), below = i == 23 ? "n" : "m" + std::to_string(i + 1);
        const std::string cls = i == 23 ? "zentornoise" : "material";
        nodes.push_back(Core(id, "material"));
        wires.push_back(Wire(below, cls, id, P("material", "diffuse_color")));
        wires.push_back(Wire(below, cls, id, P("material", "refl_color")));
    }
    Load(nodes, wires);
    kxhost::Runtime().ClearConsole();
    const DataDictionary d = Export(kLorvane);
    // The noise's type, 1.0, can't be read as an integer, but inside an export that ends in a
    // warning and not in an error, so the full 43 entries still come out.
    EXPECT_EQ(d.GetCount(), 43u);
    const std::string console = Console();
    size_t warnings = 0;
    // Resumes one character after each hit, so every occurrence of the message is counted once.
    for (size_t at = console.find("Failed to parse zentor noise"); at != std::string::npos;
         at = console.find("Failed to parse zentor noise", at + 1))
        ++warnings;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(MaterialViewportTest, AChainBeyondTheNestingLimitAnswersTheDefaults)
{
    std::vector<std::string> nodes = {Output()};
    std::vector<std::string> wires = {ToOutput("m0", "material")};
    // Deep enough to pass the limit by far, while the 24 levels of the previous test stay within
    // it.
    const int n = 10000;
    for (int i = 0; i < n; ++i) {
        nodes.push_back(Core("m" + std::to_string(i), "material"));
        // The last node gets no wire, so the chain ends there and the refusal is due to depth and
        // not to a loop.
        if (i + 1 < n)
            wires.push_back(Wire("m" + std::to_string(i + 1), "material", "m" + std::to_string(i),
                                 P("material", "diffuse_color")));
    }
    Load(nodes, wires);
    ViewportMaterialDescription d;
    DataDictionary urls;
    Result<void> r = ExportViewportMaterial(d, urls, material, NodeAt("output"), 1, false);
    // The export has to come back with an error here; following 10000 nested parses could use up
    // the stack. The exchange then answers the host's defaults, as for the other refused graphs.
    EXPECT_EQ(r.GetError().GetKind(), ErrorKind::IllegalState);
    EXPECT_TRUE(Export(kLorvane) == LoadMaterialDefaults(Id(kLorvane)));
}

} // namespace
