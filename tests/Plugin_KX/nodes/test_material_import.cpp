// The material import: exchange materials as the host's exchange hands them to the node space's
// import class, the graphs it builds, the inputs it refuses with one warning line, the reads
// against the bundle defaults, and imported values reaching the core.
#include "FinalFrameBuild.h"
#include "NodeSystemTest.h"

#include "support/CoreNodeValues.h"
#include "support/LogCapture.h"

#include "SceneCommon.h"
#include "SceneMaterial.h"
#include "ShaderCatalogue.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMaterialImport.h"
#include "nodes/NMaterialImportMapping.h"
#include "nodes/NNodeMaterial.h"
#include "nodes/NNodeUtils.h"
#include "nodes/NodeSystem.h"

#include <kxhost/document.h>
#include <kxhost/exchangetest.h>
#include <kxhost/graphtest.h>
#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwmesh.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

using namespace zentor;

namespace {

// The first three strings identify the node space, the bundle the import accepts and the start of
// its failure line. The two port prefixes end in a dot, so a short name such as "refl_brdf" can be
// appended to give the full port id.
constexpr const char* kSpace = "lorvane4kx.class.nodespace";
constexpr const char* kBundle = "zentor.material.portbundle.lorvane";
constexpr const char* kFailure = "Lorvane node import: Failed to import with error: ";
constexpr const char* kMaterialPort = "lorvane4kx.nodes.core.material.";
constexpr const char* kBumpPort = "lorvane4kx.nodes.core.bumpmap.";

std::string Text(const Json::Value& value)
{
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, value);
}

// An exchange material of the renderer bundle holding the four enumerations the host always
// exports, with the given parameters and textures (JSON objects) over them.
std::string Exchange(const std::string& parameters = "{}", const std::string& textures = "{}",
                     const char* bundle = kBundle)
{
    // The four enumerations go in first and the caller's parameters are copied over them
    // afterwards, so a test can replace one: {"coat_brdf": 2.0} leaves a number where "beckmann"
    // stood. The helper can't remove an enumeration, which is why the test for missing ones spells
    // out its JSON in full.
    Json::Value root;
    root["bundle"] = bundle;
    Json::Value& p = root["parameters"];
    p["fresnel_type"] = "ior";
    p["reflection_brdf"] = "beckmann";
    p["coat_brdf"] = "beckmann";
    p["coat_fresnel_type"] = "ior";
    Json::Value given;
    Json::Reader().parse(parameters, given);
    for (const std::string& key : given.getMemberNames())
        p[key] = given[key];
    Json::Reader().parse(textures, root["textures"]);
    return Text(root);
}

// A name that can't be read comes back as "", the same as an empty name, so unnamed nodes show up
// as "template:" in RootNodes and as "/port" in SourceOf.
std::string NameOf(const GraphNode& node)
{
    Result<HostString> name = GraphNodeGetValue<HostString>(node, Id(graphattr::kName));
    return name.IsOk() ? HostToStdString(*name) : std::string();
}

// Sets up a document with one node material for each test and keeps the material's graph in this
// space. Tests feed JSON through Import and then look at the graph by node name and port id. Those
// that go on to the core call FinalFrameBuild, which works with built and instance.
class MaterialImportTest : public NodeSystemTest {
protected:
    void SetUp() override
    {
        NodeSystemTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so it has to be
        // checked here before the document is used.
        if (HasFatalFailure())
            return;
        std::string error;
        material = kxtest::AddNodeMaterial(doc, "Imported", kSpace, &error);
        ASSERT_NE(material, nullptr) << error;
        graph = HostMaterialGetNodeGraph(material, Id(kSpace));
        ASSERT_TRUE(graph);
        ResetGraph();
    }
    void TearDown() override
    {
        // The graph reference, the built material and the core instance are let go before the base
        // class takes down what the test ran on.
        graph.reset();
        built.Reset();
        instance.Release();
        NodeSystemTest::TearDown();
    }

    // The host hands the import an empty graph.
    void ResetGraph()
    {
        // An ASSERT in a helper leaves the helper and not the test. Clearing the console belongs
        // to the reset: Warnings() reads the whole console, so lines of an earlier case would
        // otherwise be counted for the next one.
        ASSERT_TRUE(RemoveChildNodes(graph->GetRoot()).IsOk());
        kxhost::Runtime().ClearConsole();
    }

    // Turns the JSON into exchange data and runs the import for this space on the fixture's graph.
    // JSON that can't be converted is recorded as a test failure and also returned as an error, so
    // a case that expects an error can't pass on account of a typing mistake in its JSON.
    Result<void> Import(const std::string& json)
    {
        Result<MaterialExchangeData> exchange = kxtest::ExchangeMaterialFromJson(json);
        EXPECT_TRUE(exchange.IsOk()) << exchange.GetError().ToString() << "\n" << json;
        if (exchange.IsError())
            return exchange.GetError();
        return kxtest::ImportExchangeMaterial(graph, kSpace, *exchange, &doc);
    }

    // The warning lines of the console.
    static std::vector<std::string> Warnings()
    {
        // Lines of other output classes are left out, and the order of the console is kept because
        // the tests compare the warnings by position.
        std::vector<std::string> out;
        for (const kxhost::ConsoleLine& line : kxhost::Runtime().Console())
            if (line.outputClass == CONSOLE_WARNING)
                out.push_back(line.text);
        return out;
    }

    // "template:name" of the root's nodes in graph order (the group by its name alone).
    std::vector<std::string> RootNodes() const
    {
        std::vector<std::string> out;
        (void)GraphNodeGetChildren(
            graph->GetRoot(),
            [&](const GraphNode& node) -> Result<bool> {
                // The children are visited with the node filter. The group has an empty template
                // id, so it is listed as ":Imported values".
                out.push_back(GetNodeTemplateId(node).GetString() + ":" + NameOf(node));
                return true;
            },
            kGraphNode);
        return out;
    }
    GraphNode NodeNamed(const std::string& name) const
    {
        GraphNode found;
        (void)GraphNodeGetChildren(
            graph->GetRoot(),
            [&](const GraphNode& node) -> Result<bool> {
                // The first match is kept although the walk goes on, so with two nodes of the same
                // name the earlier one in graph order is returned. Without a match the result is
                // an empty node.
                if (NameOf(node) == name && found.IsEmpty())
                    found = node;
                return true;
            },
            kGraphNode);
        return found;
    }
    static GraphNode InputPort(const GraphNode& node, const std::string& portId)
    {
        // Looks among the input ports only, so an output port of the same id is not found. If the
        // inputs can't be had, the result is an empty node, which SourceOf reports by itself.
        Result<GraphNode> inputs = GraphNodeGetInputs(node);
        return inputs.IsOk() ? GraphNodeFindChild(*inputs, Id(portId)).GetValue() : GraphNode();
    }
    // "node name/port id" of what feeds the input; "" when nothing does.
    static std::string SourceOf(const GraphNode& node, const std::string& portId)
    {
        // A port that doesn't exist gives "no port ..." and not "", so a misspelled id can't pass
        // a check that nothing is connected.
        std::string source;
        const GraphNode port = InputPort(node, portId);
        if (port.IsEmpty())
            return "no port " + portId;
        (void)GraphNodeGetConnections(port, kIncomingConnections, [&](const GraphNode& other, UInt64) -> Result<bool> {
            Result<GraphNode> owner = GraphNodeGetAncestor(other, kGraphNode);
            source = (owner.IsOk() ? NameOf(*owner) : "?") + "/" + other.GetId().GetValue().GetString();
            // Returning false ends the walk at the first connection, so the result describes one
            // source.
            return false;
        });
        return source;
    }
    static Data StoredValue(const GraphNode& node, const std::string& portId)
    {
        // Reads the default value stored on the port itself, whatever is connected to it. A failed
        // read gives an empty Data, which is unequal to the modes and values the tests expect.
        Result<Data> value = GraphNodeGetValue(InputPort(node, portId), Id(graphattr::kDefault));
        return value.IsOk() ? *value : Data();
    }

    // The material is held as a plain pointer that the fixture doesn't release. The graph is a
    // counted reference, which TearDown resets while the document still exists.
    kxhost::Document doc;
    kxhost::Material* material = nullptr;
    GraphModelRef graph;
    NNodeMaterial built;
    SceneMaterialInstance instance;
};

// Each case compares the import's result, its failure lines and the nodes left in the graph. The
// nodes tell how far the import came: a foreign bundle leaves none, while a bad enumeration stops
// it after the material and output nodes, before the values' group.
TEST_F(MaterialImportTest, BadExchangeInputsFailWithOneWarningAndKeepWhatWasMade)
{
    // These strings have the form RootNodes produces, "template:name". The bump node has no name,
    // hence the colon at its end, and the local string hides the fixture's member of the same
    // name.
    const std::string material = "lorvane4kx.nodes.core.material:Material";
    const std::string output = "lorvane4kx.node.output:Output";
    const std::string bump = "lorvane4kx.nodes.core.bumpmap:";
    const std::string bumpSampler = "lorvane4kx.nodes.core.texturesampler:Overall bump";
    // The bundle defaults the material node does not share.
    const std::string values = ":Imported values";
    // For an import that succeeds the error is "", and that choice drives the checks below. The
    // nodes are compared as a vector, so their order in the graph counts as well.
    const struct {
        const char* what;
        std::string json;
        std::string error; // "" for an import that succeeds
        std::vector<std::string> nodes;
    } cases[] = {
        {"another bundle", Exchange("{}", "{}", "zentor.material.portbundle.other"),
         "Unable to handle material type zentor.material.portbundle.other", {}},
        {"texture without image reference", Exchange("{}", R"({"diffuse_color": 3.0})"),
         "No image reference for parameter diffuse_color", {material, output}},
        {"normal texture without image reference", Exchange("{}", R"({"overall_normal": {"color": [0, 0, 1]}})"),
         "No image reference for parameter overall_normal", {material, output, bump}},
        // The default stands in for a value of the wrong type: nothing to write, no failure.
        {"Colour where Float is due", Exchange(R"({"diffuse_weight": {"color": [1, 1, 1]}})"), "",
         {material, output, values}},
        {"enumeration that is no id", Exchange(R"({"coat_brdf": 2.0})"), "Illegal state", {material, output}},
        {"enumeration not packed", Exchange(R"({"fresnel_type": {"unpacked": "ior"}})"), "Illegal state",
         {material, output}},
    };
    for (const auto& c : cases) {
        // Names the running case in the failure messages of the statements that follow.
        SCOPED_TRACE(c.what);
        ResetGraph();
        Result<void> r = Import(c.json);
        std::vector<std::string> failures;
        // rfind with position 0 can match at the start of the line only, which makes it a test for
        // a prefix. Other warnings are passed over here, so the count below is about import
        // failures alone.
        for (const std::string& line : Warnings())
            if (line.rfind(kFailure, 0) == 0)
                failures.push_back(line);
        if (c.error.empty()) {
            EXPECT_TRUE(r.IsOk()) << r.GetError().ToString();
            EXPECT_TRUE(failures.empty());
        } else {
            // This ASSERT and the one on the count leave the whole test when they fail, which also
            // protects the access to failures[0].
            ASSERT_TRUE(r.IsError());
            EXPECT_EQ(r.GetError().GetMessage(), c.error);
            ASSERT_EQ(failures.size(), 1u);
            // The line is compared up to the colon after the source file's name. What follows the
            // colon is left open, so moving code within the import's source doesn't break the
            // test.
            EXPECT_EQ(failures[0].rfind(kFailure + c.error + " [source/nodes/NMaterialImport:", 0), 0u)
                << failures[0];
        }
        EXPECT_EQ(RootNodes(), c.nodes);
    }
}

// An enumeration that is missing or has no mode costs that choice alone: one warning naming it,
// its port keeps its own value, and every other parameter is imported.
TEST_F(MaterialImportTest, EnumerationsWithoutAModeWarnAndTheRestIsImported)
{
    const std::string normal = R"({"overall_normal": "file:///n.png"})";
    // Longer than the warning is willing to quote: of the 300 characters the expected line shows
    // the first 64 followed by "...".
    const std::string longValue(300, 'x');
    const struct {
        const char* what;
        std::string json;
        // Only the beginnings are given, yet their number has to match exactly. The world space
        // case expects two lines, one from the conversion of the normal space and one naming the
        // parameter that keeps its port's value.
        std::vector<std::string> warnings; // beginnings, in order
        // A null port skips the check of the kept value. The normal space cases use it, because
        // the port concerned is on the bump node and not on the material node.
        const char* port;                  // keeps its value
        Data kept;
    } cases[] = {
        {"enumerations missing from the material",
         R"({"bundle": "zentor.material.portbundle.lorvane", "parameters": {"diffuse_weight": 0.5,
             "sheen_weight": 0.25}})",
         {"Lorvane node import: the material has no fresnel_type, the port keeps its own [source/nodes/NMaterialImport:",
          "Lorvane node import: the material has no reflection_brdf, ",
          "Lorvane node import: the material has no coat_brdf, ",
          "Lorvane node import: the material has no coat_fresnel_type, "},
         "lorvane4kx.nodes.core.material.refl_fresnel_mode", Data(Int64(3))},
        {"unknown BRDF", Exchange(R"({"reflection_brdf": "phong", "diffuse_weight": 0.5, "sheen_weight": 0.25})"),
         {"Lorvane node import: reflection_brdf value \"phong\" cannot be mapped, the port keeps its own [source/"},
         "lorvane4kx.nodes.core.material.refl_brdf", Data(Int64(0))},
        {"long unknown value", Exchange(R"({"coat_brdf": ")" + longValue + R"(", "diffuse_weight": 0.5, "sheen_weight": 0.25})"),
         {"Lorvane node import: coat_brdf value \"" + std::string(64, 'x') + "...\" cannot be mapped, "},
         "lorvane4kx.nodes.core.material.coat_brdf", Data(Int64(0))},
        {"space_rgb_world",
         Exchange(R"({"normal_space": "space_rgb_world", "diffuse_weight": 0.5, "sheen_weight": 0.25})", normal),
         {"Normal space \"world\" cannot be mapped! [source/nodes/NMaterialImport:",
          "Lorvane node import: normal_space value \"space_rgb_world\" cannot be mapped, "},
         nullptr, Data()},
        {"normal space missing", Exchange(R"({"diffuse_weight": 0.5, "sheen_weight": 0.25})", normal),
         {"Lorvane node import: the material has no normal_space, "}, nullptr, Data()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetGraph();
        // The import as a whole has to succeed although an enumeration could not be used; compare
        // the cases above, where an enumeration of the wrong kind of data ends it with "Illegal
        // state".
        ASSERT_TRUE(Import(c.json).IsOk()) << Console();
        const std::vector<std::string> warnings = Warnings();
        // The sizes must agree before the loop, since it uses the same index for both lists.
        ASSERT_EQ(warnings.size(), c.warnings.size()) << Console();
        for (size_t i = 0; i < warnings.size(); ++i)
            EXPECT_EQ(warnings[i].rfind(c.warnings[i], 0), 0u) << warnings[i];
        const GraphNode mat = NodeNamed("Material");
        if (c.port) {
            EXPECT_EQ(StoredValue(mat, c.port), c.kept);
        }
        // Values before and after the enumerations' steps arrived.
        EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "diffuse_weight"), "Imported values/diffuse_weight");
        // Both weights are given in each case, so their connections show that neither the values
        // handled earlier nor those handled later were lost along with the enumeration.
        EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "sheen_weight"), "Imported values/sheen_weight");
    }
}

// Exercises the two reads behind the import without building a graph: IsDefault decides whether a
// value needs writing, and GetParameterOrDefault gives the value to write. The last part then
// checks the mapping step that uses them.
TEST_F(MaterialImportTest, ReadsAgainstTheBundleDefaults)
{
    const Float nan = std::numeric_limits<Float>::quiet_NaN();
    // Wraps each value in a PackedConstantParameter, the form the reads look for, and puts it in a
    // dictionary of its own. An empty list gives an existing storage without entries, which is a
    // different case from a null storage.
    auto storage = [](std::initializer_list<std::pair<const char*, Data>> entries) {
        auto s = std::make_shared<DataDictionary>();
        for (const auto& [id, value] : entries)
            EXPECT_TRUE(s->Set(Id(id), Data(PackedConstantParameter{value})).IsOk());
        return ParameterStorage(s);
    };
    // "w" stands for an ordinary float, "c" for a colour, and "n" has a default that isn't equal
    // to itself. "x" is left out here so that it can be missing from both sides.
    const ParameterStorage defaults =
        storage({{"w", Data(Float(0.5))}, {"c", Data(Color{1, 1, 1})}, {"n", Data(nan)}});
    // The nearest representable value above 0.5. It must count as different from the default,
    // which shows that the comparison is exact and has no tolerance.
    const Float nextUp = std::nextafter(Float(0.5), Float(1));
    const struct {
        const char* what;
        ParameterStorage parameters;
        ParameterStorage defaults;
        const char* id;
        bool isColor;
        // True when the value that would be read equals the bundle's default. A colour stored for
        // the float "w" is passed over, the default 0.5 is read and the answer is true. The NaN
        // default is unequal to itself, so it gives false even with nothing in the material, and
        // so do a missing entry and null defaults.
        bool isDefault;
        const char* readError; // of GetParameterOrDefault; nullptr when it reads
    } cases[] = {
        {"absent from the material", storage({}), defaults, "w", false, true, nullptr},
        {"equal", storage({{"w", Data(Float(0.5))}}), defaults, "w", false, true, nullptr},
        {"last bit", storage({{"w", Data(nextUp)}}), defaults, "w", false, false, nullptr},
        {"one component", storage({{"c", Data(Color{1, 1, 0.5})}}), defaults, "c", true, false, nullptr},
        {"colour where float", storage({{"w", Data(Color{1, 1, 1})}}), defaults, "w", false, true, nullptr},
        {"NaN default", storage({}), defaults, "n", false, false, nullptr},
        {"missing from both", storage({}), defaults, "x", false, false,
         "Illegal state: Condition parameterDataPtr != nullptr not fulfilled. "},
        {"empty defaults, material holds it", storage({{"w", Data(Float(0.5))}}), nullptr, "w", false, false, nullptr},
        {"empty defaults", storage({}), nullptr, "w", false, false,
         "Illegal state: Condition parametersPtr != nullptr not fulfilled. "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The third member is the helper that collects values. The questions asked in this loop
        // don't need one.
        const ImportParameterSet set{c.parameters, c.defaults, nullptr};
        const Id id(c.id);
        EXPECT_EQ(c.isColor ? set.IsDefault<Color>(id) : set.IsDefault<Float>(id), c.isDefault);
        // The error is taken from the result even when the read succeeded; its message is then
        // empty, which is what a null readError is compared with.
        const Error error = c.isColor ? GetParameterOrDefault<Color>(c.parameters, c.defaults, id).GetError()
                                      : GetParameterOrDefault<Float>(c.parameters, c.defaults, id).GetError();
        EXPECT_EQ(error.GetMessage(), c.readError ? c.readError : "");
    }
    // The material's value wins, and a NaN default is what is written.
    EXPECT_EQ(GetParameterOrDefault<Float>(storage({{"w", Data(nextUp)}}), defaults, Id("w"))->value, nextUp);
    EXPECT_TRUE(std::isnan(GetParameterOrDefault<Float>(storage({}), defaults, Id("n"))->value));

    // A value to write with no helper is the null-return error; with one, it is collected.
    const GraphNode root = graph->GetRoot();
    // The exchange data stays empty, because the values under test come from the parameter set.
    MaterialExchangeData exchange;
    // The defaults have no "diffuse_weight", so the material's 0.25 can't count as a default and
    // has to be written. That leads to the null helper.
    const ImportParameterSet noHelper{storage({{"diffuse_weight", Data(Float(0.25))}}), defaults, nullptr};
    EXPECT_EQ(MapImportParameter<Float>(graph, exchange, &doc, Id("diffuse_weight"), HostString("w"), root, noHelper,
                                        true)
                  .GetError()
                  .GetKind(),
              ErrorKind::NullPointer);
    // An enumeration has no row among the value parameters, so the lookup fails with a message of
    // its own, different from the null helper's error above.
    EXPECT_EQ(MapImportParameter<Float>(graph, exchange, &doc, Id("fresnel_type"), HostString("f"), root, noHelper,
                                        true)
                  .GetError()
                  .GetMessage(),
              "Missing parameter mapping for Id fresnel_type");
}

// The enumerations are written into the ports as integers and not through the helper, while a
// value that equals a default shared with the material node produces no connection.
TEST_F(MaterialImportTest, DefaultValuesWriteNothingAndEnumerationsAreStored)
{
    // The diffuse colour is the bundle's own default: no value reaches the helper.
    ASSERT_TRUE(Import(Exchange(R"({"diffuse_color": {"color": [0.7999999999999999, 0.7999999999999999,
        0.7999999999999999]}, "fresnel_type": "metalness", "reflection_brdf": "ggx", "coat_brdf":
        "ashikhmin-shirley", "coat_fresnel_type": "color"})"))
                    .IsOk())
        << Console();
    // The group is there even though the given colour needs no writing, because some bundle
    // defaults differ from the node's own values and are passed through it.
    EXPECT_EQ(RootNodes(), (std::vector<std::string>{"lorvane4kx.nodes.core.material:Material",
                                                 "lorvane4kx.node.output:Output", ":Imported values"}));
    const GraphNode mat = NodeNamed("Material");
    EXPECT_EQ(SourceOf(NodeNamed("Output"), "lorvane4kx.node.output.surface"),
              "Material/lorvane4kx.nodes.core.material.outcolor");
    EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "diffuse_color"), "");
    // The ports have other names than the parameters: "fresnel_type" goes to refl_fresnel_mode and
    // "reflection_brdf" to refl_brdf. The numbers follow from the strings above, so "metalness" is
    // 2, "ggx" is 1, "ashikhmin-shirley" is 2 and "color" is 1.
    const std::map<std::string, Int64> modes = {
        {"refl_fresnel_mode", 2}, {"refl_brdf", 1}, {"coat_brdf", 2}, {"coat_fresnel_mode", 1}};
    for (const auto& [port, mode] : modes)
        EXPECT_EQ(StoredValue(mat, kMaterialPort + port), Data(mode)) << port;
    EXPECT_TRUE(Warnings().empty());
}

// The bundle's defaults are the host's: where the material node's own value differs from one, a
// material at that default still gets it (no reflection, roughness 0.4, no emission), while a
// default both share writes nothing.
TEST_F(MaterialImportTest, BundleDefaultsTheMaterialNodeDoesNotShareAreWritten)
{
    // The weight is given explicitly at the bundle's default, while the other parameters in the
    // table are absent. Both ways have to lead to the same decision.
    ASSERT_TRUE(Import(Exchange(R"({"reflection_weight": 0.0})")).IsOk()) << Console();
    const GraphNode mat = NodeNamed("Material");
    // The left name is the material node's port and the right one is the output of the group,
    // which carries the parameter's id, as in refl_weight fed by reflection_weight.
    const struct {
        const char* port;
        const char* source; // "" for nothing written
    } cases[] = {
        {"refl_weight", "Imported values/reflection_weight"},        // given, equal to the default
        {"refl_roughness", "Imported values/reflection_roughness"},  // absent: the default stands
        {"emission_color", "Imported values/emission_color"},
        {"emission_weight", "Imported values/emission_weight"},
        {"coat_ior", "Imported values/coat_ior"},
        {"diffuse_color", ""},  // 0.8 either way, as the node keeps it
        {"diffuse_weight", ""}, // 1 either way
        {"refl_ior", ""},       // 1.5 either way
    };
    for (const auto& c : cases)
        EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + c.port), c.source) << c.port;
    EXPECT_TRUE(Warnings().empty()) << Console();

    // What the core's material then gets.
    FinalFrameBuild build(&doc, material, instance);
    ASSERT_TRUE(build.Run(built, material, "Imported")) << Console();
    // The map is a temporary that ends with this statement. The pointer taken from it stays usable
    // because the nodes are held by instance.
    LWShaderNode* core = FinalFrameBuild::NodesByClass(instance)["Material"];
    ASSERT_NE(core, nullptr);
    EXPECT_FLOAT_EQ(corenode::Float(core, "refl_weight"), 0.0f);
    EXPECT_FLOAT_EQ(corenode::Float(core, "refl_roughness"), 0.4f);
    EXPECT_FLOAT_EQ(corenode::Float(core, "emission_weight"), 0.0f);
    // Nothing was written for this port, so the 1.5 comes from the material node's own value. The
    // three above it arrived through the group.
    EXPECT_FLOAT_EQ(corenode::Float(core, "refl_ior"), 1.5f);
}

TEST_F(MaterialImportTest, TexturesTakeThePlaceOfValuesAndValuesGoThroughTheHelper)
{
    // The colour and the metalness are given both as a value and as a texture, the weight as a
    // value alone. The first URL has blanks around it on purpose.
    ASSERT_TRUE(Import(Exchange(R"({"diffuse_color": {"color": [1, 0, 0]}, "diffuse_weight": 0.5,
        "metalness": 0.25})", R"({"diffuse_color": "  file:///tex/wood.png ", "metalness": "file:///tex/wood.png"})"))
                    .IsOk())
        << Console();
    const GraphNode mat = NodeNamed("Material");
    EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "diffuse_color"),
              "Diffuse color/lorvane4kx.nodes.core.texturesampler.outcolor");
    // One sampler per textured parameter, also for the same image.
    EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "refl_metalness"),
              "Metalness/lorvane4kx.nodes.core.texturesampler.outcolor");
    Result<LWFile> file = ReadFilePortBundle(NodeNamed("Diffuse color"), Id("lorvane4kx.nodes.core.texturesampler.tex0"));
    ASSERT_TRUE(file.IsOk());
    // Blanks around the URL are not kept, and the file URL keeps its root.
    EXPECT_EQ(HostToStdString(file->path), "/tex/wood.png");
    // Only the untextured value went through the helper's group.
    EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "diffuse_weight"), "Imported values/diffuse_weight");
    const GraphNode group = NodeNamed("Imported values");
    ASSERT_FALSE(group.IsEmpty());
    Result<GraphNode> outputs = GraphNodeGetOutputs(group);
    ASSERT_TRUE(outputs.IsOk());
    // The group's outputs carry the parameter ids. Single ids are counted instead of comparing the
    // list, since bundle defaults that the material node doesn't share add outputs of their own.
    std::vector<std::string> collected;
    (void)GraphNodeGetChildren(*outputs, [&](const GraphNode& port) -> Result<bool> {
        collected.push_back(port.GetId().GetValue().GetString());
        return true;
    });
    EXPECT_EQ(std::count(collected.begin(), collected.end(), "diffuse_weight"), 1) << collected.size();
    // A value replaced by a texture must not be collected either; otherwise the group would have
    // an output that feeds nothing.
    EXPECT_EQ(std::count(collected.begin(), collected.end(), "diffuse_color"), 0);
    EXPECT_EQ(std::count(collected.begin(), collected.end(), "metalness"), 0);
    EXPECT_TRUE(Warnings().empty()) << Console();
}

TEST_F(MaterialImportTest, BumpMapsInFrontOfTheBumpInputs)
{
    // The object is left open so that a case can either close it with "}" or add further textures
    // before closing it.
    const std::string overall = R"({"overall_normal": "file:///n.png")";
    // The scale input has three possible sources. A weight at its default of 1 leaves it
    // unconnected, another value such as 0.5 gets a value node, and a texture for the weight takes
    // precedence over the value and gets a sampler under the same name.
    const struct {
        const char* what;
        std::string parameters;
        std::string textures;
        std::string scale;     // what feeds the overall bump's scale
        // The number stored for the normal space: 0 for space_heightfield, 1 for space_rgb_tangent
        // and 2 for space_rgb_object.
        Int64 inputType;
        bool coat;
    } cases[] = {
        {"default weight", R"({"overall_normal_weight": 1.0, "normal_space": "space_heightfield"})", overall + "}", "",
         0, false},
        {"value node", R"({"overall_normal_weight": 0.5, "normal_space": "space_rgb_tangent"})", overall + "}",
         "Overall bump weight/out", 1, false},
        {"own texture", R"({"overall_normal_weight": 0.5, "normal_space": "space_rgb_object"})",
         overall + R"(, "overall_normal_weight": "file:///w.png"})",
         "Overall bump weight/lorvane4kx.nodes.core.texturesampler.outcolor", 2, false},
        {"both", R"({"normal_space": "space_rgb_tangent", "coat_normal_space": "space_rgb_object"})",
         overall + R"(, "coat_normal": "file:///c.png"})", "", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetGraph();
        ASSERT_TRUE(Import(Exchange(c.parameters, c.textures)).IsOk()) << Console();
        // Bump nodes have no name, so they are collected by template id. Graph order puts the
        // overall bump at index 0 and the coat's bump at index 1.
        std::vector<GraphNode> bumps;
        (void)GraphNodeGetChildren(
            graph->GetRoot(),
            [&](const GraphNode& node) -> Result<bool> {
                if (GetNodeTemplateId(node).GetString() == "lorvane4kx.nodes.core.bumpmap")
                    bumps.push_back(node);
                return true;
            },
            kGraphNode);
        ASSERT_EQ(bumps.size(), c.coat ? 2u : 1u);
        const GraphNode mat = NodeNamed("Material");
        EXPECT_EQ(NameOf(bumps[0]), "");
        // The source starts with the slash because the owner's name is empty. It doesn't tell two
        // bump nodes apart, so the checks on their inputs do that by the samplers' names.
        EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "bump_input"), "/lorvane4kx.nodes.core.bumpmap.out");
        EXPECT_EQ(SourceOf(bumps[0], std::string(kBumpPort) + "input"),
                  "Overall bump/lorvane4kx.nodes.core.texturesampler.outcolor");
        EXPECT_EQ(SourceOf(bumps[0], std::string(kBumpPort) + "scale"), c.scale);
        EXPECT_EQ(StoredValue(bumps[0], std::string(kBumpPort) + "inputtype"), Data(c.inputType));
        // The sampler of a weight texture has the same node name, so the port "out" is what marks
        // the value node here. Its type must be float and its input must hold the given 0.5.
        if (c.scale == "Overall bump weight/out") {
            const GraphNode value = NodeNamed("Overall bump weight");
            EXPECT_EQ(GetNodeTemplateId(value).GetString(), "zentor.node.type");
            EXPECT_EQ(StoredValue(value, "datatype"), Data(Id("float")));
            EXPECT_EQ(StoredValue(value, "in"), Data(Float(0.5)));
        }
        if (c.coat) {
            EXPECT_EQ(SourceOf(bumps[1], std::string(kBumpPort) + "input"),
                      "Coat bump/lorvane4kx.nodes.core.texturesampler.outcolor");
            // The coat has its own normal space: in this case the overall bump is tangent space,
            // 1, and the coat's is object space, 2.
            EXPECT_EQ(StoredValue(bumps[1], std::string(kBumpPort) + "inputtype"), Data(Int64(2)));
            EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "coat_bump_input"),
                      "/lorvane4kx.nodes.core.bumpmap.out");
        } else {
            EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "coat_bump_input"), "");
        }
    }
}

// Drives the helper directly, since an import can't be made to collect an id that has no row in
// the mapping table.
TEST_F(MaterialImportTest, HelperOutputsWithoutAMappingRowAreSkipped)
{
    // This import is there to provide a material node to connect to; the helper created below then
    // works on the same graph.
    ASSERT_TRUE(Import(Exchange()).IsOk()) << Console();
    const GraphNode mat = NodeNamed("Material");
    Result<NodeMaterialImportHelperRef> helper = NodeMaterialImportHelperInterface::CreateAndInitialize(graph, Id(kBundle));
    ASSERT_TRUE(helper.IsOk());
    ASSERT_TRUE((*helper)->AddFloatParameter(0.5, Id("no_such_parameter")).IsOk());
    ASSERT_TRUE((*helper)->AddFloatParameter(0.75, Id("coat_weight")).IsOk());
    Result<ImportHelperOutputs> outputs = (*helper)->Finalize();
    ASSERT_TRUE(outputs.IsOk());
    // Both values get an output port, known or not. The unknown id is dropped later, when the
    // outputs are connected, and that must not count as an error.
    ASSERT_EQ(outputs->ports.size(), 2u);
    EXPECT_TRUE(ConnectHelperOutputs(*outputs, mat).IsOk());
    EXPECT_EQ(SourceOf(mat, std::string(kMaterialPort) + "coat_weight"), "Imported values/coat_weight");

    // Without the mapping table the wiring reports it and fails.
    FreeMaterialImportMapping();
    LogCapture log;
    log.Attach();
    EXPECT_EQ(ConnectHelperOutputs(*outputs, mat).GetError().GetKind(), ErrorKind::IllegalState);
    ResetGraph();
    EXPECT_TRUE(Import(Exchange(R"({"diffuse_weight": 0.5})")).IsError());
    // One line comes from the direct call and one from the import, which meets the missing table
    // on its own way through the same wiring.
    EXPECT_EQ(log.Starting("Assertion failed at: source/nodes/NMaterialImport(").size(), 2u);
    EXPECT_TRUE(BuildMaterialImportMapping().IsOk());
}

TEST_F(MaterialImportTest, TheSpaceNamesTheImportClassAndItForwardsToImport)
{
    // Entry 15 of the space's data: the import class, declared at load with its registration.
    ClassRef cls = GetNodeMaterialImportClassDeclaration();
    ASSERT_TRUE(cls && !cls->IsNull());
    EXPECT_EQ(cls->GetId(), Id(MaterialImport::kClassId));
    EXPECT_EQ(NodeHostTest::Nodes()->FindRegistryEntry(Id("zentor.nodes.registry.nodematerialimports"), Id(MaterialImport::kClassId)),
              Data(cls));
    // Creates the object from the registered class, so the call below goes through the method
    // table as it would for a caller that knows the class id alone.
    Result<ObjectRef> importer = cls->Create();
    ASSERT_TRUE(importer.IsOk());
    MaterialExchangeData other;
    // A foreign bundle is the simplest proof of forwarding: its error message names the id that
    // was passed in, and the graph isn't needed for it.
    other.bundleId = Id("zentor.material.portbundle.other");
    Result<void> r = CallMethodAs<interfaces::NodeMaterialImportFn>(
        **importer, interfaces::kNodeMaterialImport, interfaces::kNodeMaterialImportImport, graph, other, &doc);
    EXPECT_EQ(r.GetError().GetMessage(), "Unable to handle material type zentor.material.portbundle.other");

    // The filler keeps the entries it replaces in the class storage.
    ClassTables tables;
    // With the object methods alone in the tables, binding has to fail and say so by returning
    // false, before the import's table is added.
    tables.Require(Id(interfaces::kObject), interfaces::kObjectMethodCount);
    EXPECT_FALSE(MaterialImport::BindMethods(tables, nullptr, nullptr)) << "no import table";
    InterfaceTable& table = tables.Require(Id(interfaces::kNodeMaterialImport), interfaces::kNodeMaterialImportMethodCount);
    int marker = 0;
    // Occupies the slot with a recognisable context. The function is there to fill the entry and
    // isn't called by this test.
    table.methods[0] = MethodEntry{reinterpret_cast<void (*)()>(&NameOf), &marker};
    // Holds the replaced entries of both interfaces one after the other, the object's methods
    // first. The previous import method is therefore found at index kObjectMethodCount.
    MethodEntry saved[size_t(interfaces::kObjectMethodCount) + size_t(interfaces::kNodeMaterialImportMethodCount)];
    // The address after marker is used as a second, distinct context value and is not dereferenced
    // here. Afterwards the old context must be in saved and the new one in the table.
    ASSERT_TRUE(MaterialImport::BindMethods(tables, &marker + 1, saved));
    EXPECT_EQ(saved[interfaces::kObjectMethodCount].context, &marker);
    EXPECT_EQ(tables.Find(Id(interfaces::kNodeMaterialImport))->methods[0].context, &marker + 1);
}

// Keeps the rendered image of floats.
class ImageSink final : public LWBlockSink {
public:
    // Four floats per pixel, starting at zero, so a pixel that no block delivers pulls the mean
    // down. A side of 8 gives 256 values.
    explicit ImageSink(uint32_t side) : m_side(side), m_values(size_t(side) * side * 4, 0.0f) {}
    const char* GetClassIdentifier() const override { return "ImportImageSink"; }
    bool IsValid() const override { return true; }
    void NotifyWillRenderBlock(uint32_t, uint32_t, uint32_t, uint32_t) override {}
    // Copies a block to its place in the image. The source advances by rowLength pixels per row,
    // which may be more than w, and the target by the image's side. With a side of 8, the pixel i
    // = 1, j = 0 of a block at x = 4, y = 2 starts at (2 * 8 + 4 + 1) * 4 = 84. Blocks have to lie
    // within the image.
    void OutputBlock(uint32_t, uint32_t, uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t rowLength,
                     const char*, const char*, bool, const float* pixels) override
    {
        for (uint32_t j = 0; j < h; ++j)
            for (uint32_t i = 0; i < w; ++i)
                for (uint32_t c = 0; c < 4; ++c)
                    m_values[(size_t(y + j) * m_side + x + i) * 4 + c] = pixels[(size_t(j) * rowLength + i) * 4 + c];
    }
    // Averages one channel, 0 to 3, over the whole image. It is meant to be called after the
    // render has finished, as nothing here guards against blocks still arriving.
    double Mean(uint32_t c) const
    {
        double sum = 0;
        for (size_t i = 0; i < size_t(m_side) * m_side; ++i)
            sum += m_values[i * 4 + c];
        return sum / double(size_t(m_side) * m_side);
    }

private:
    uint32_t m_side;
    std::vector<float> m_values;
};

TEST_F(MaterialImportTest, AnImportedDiffuseColourAndWeightReachARender)
{
    // The three components differ and are evenly spaced, which lets the ratio check at the end
    // tell the channels apart. The roughness is given to see it arrive in the core node; with no
    // reflection it doesn't affect the picture.
    ASSERT_TRUE(Import(Exchange(R"({"diffuse_color": {"color": [0.2, 0.4, 0.6]}, "diffuse_weight": 0.5,
        "reflection_roughness": 0.1})"))
                    .IsOk())
        << Console();
    FinalFrameBuild build(&doc, material, instance);
    ASSERT_TRUE(build.Run(built, material, "Imported")) << Console();
    std::map<std::string, LWShaderNode*> byClass = FinalFrameBuild::NodesByClass(instance);
    LWShaderNode* mat = byClass["Material"];
    ASSERT_NE(mat, nullptr);
    EXPECT_FLOAT_EQ(corenode::Float(mat, "diffuse_weight"), 0.5f);
    EXPECT_FLOAT_EQ(corenode::Float(mat, "refl_roughness"), 0.1f);
    // The colour arrives through a colour node made of the helper's value node.
    const std::string link = corenode::Link(mat, "diffuse_color");
    LWShaderNode* colour = nullptr;
    for (const ShaderNodeEntry& entry : instance.nodes)
        if (entry.node && link == std::string(entry.node->GetName()) + ".outColor")
            colour = entry.node;
    ASSERT_NE(colour, nullptr) << link;
    EXPECT_STREQ(colour->GetClassName(), "LWColorConstant");
    const LWVector4 c = corenode::Color(colour, "color");
    EXPECT_NEAR(c.x, 0.2f, 1e-4f);
    EXPECT_NEAR(c.y, 0.4f, 1e-4f);
    EXPECT_NEAR(c.z, 0.6f, 1e-4f);

    // The network on a quad filling an orthographic view, under an even white dome of one.
    constexpr uint32_t kSide = 8;
    ASSERT_TRUE(LW_Renderer_Init(false));
    const int device = 0;
    ASSERT_TRUE(LW_Renderer_Create(1, &device));
    LWScene* scene = LW_Scene_New();
    LWCamera* camera = LW_Camera_New();
    camera->SetImageSizeAndRegion(kSide, kSide, 0, 0, kSide, kSide);
    ASSERT_TRUE(camera->SetProjectionType("LW_CAMERA_TYPE_ORTHOGONAL"));
    // For the orthographic camera the field of view is the width seen, 8 units. The quad runs from
    // -4 to 4 on both axes and so covers the image exactly, leaving no background in the mean.
    camera->SetFieldOfView(float(kSide), 0, -1);
    camera->SetAspect(1.0f, -1);
    LWMatrix4x4 m;
    // Moves the camera 10 units along negative z, away from the quad, which lies at z = 0.
    m.m[3][2] = -10.0f;
    camera->SetTransform(m, -1);
    LWMaterial* surface = LW_Material_Get("imported");
    // Puts the imported network itself on the quad, so the picture depends on the nodes checked
    // above. The node still belongs to the instance, which TearDown releases after the render.
    surface->SetSurfaceShader(mat, true, true, 1);
    LWMesh* mesh = LW_Mesh_New("quad");
    LWVertexData* layout = LW_VertexData_New();
    layout->SetNumAttributes(1);
    layout->DeclareAttribute(0, "LW_ATTRIBUTETYPE_FLOAT3", "LW_ATTRIBUTEUSAGETYPE_POSITION", "P", true);
    layout->Setup(true, 1, false, "quad", &surface, 1);
    mesh->SetVertexData(*layout);
    LW_VertexData_Delete(layout);
    mesh->SetMaterials(&surface, 1);
    ASSERT_TRUE(mesh->BeginPrimitives(1));
    const float corners[4][3] = {{-4, -4, 0}, {4, -4, 0}, {4, 4, 0}, {-4, 4, 0}};
    ASSERT_TRUE(mesh->AddQuad(corners[0], corners[1], corners[2], corners[3], nullptr, 0, 1, 2, 3, 0));
    ASSERT_TRUE(mesh->EndPrimitives(0));
    scene->AddMesh(mesh);
    LWLight* dome = LW_Light_New("dome", "");
    ASSERT_TRUE(dome->SetType("LW_LT_DOME"));
    LWShaderNode* light = LW_ShaderNode_Get("dome.shader", "Light_Dome");
    // The quad is the only object in the scene, so there is nothing to cast a shadow on it.
    light->SetParameterBool(light->GetParameterIndex("shadow"), false);
    dome->SetShader(light);
    // Gives back the reference obtained by LW_ShaderNode_Get once the light has the shader.
    LW_ShaderNode_Release(light);
    scene->AddLight(dome);
    LWRenderOptions* options = LW_RenderOption_New();
    options->SetUInt("UnifiedMinSamples", 16);
    LW_RenderOption_SetCurrentFromObject(options);
    LW_RenderOption_Delete(options);
    ImageSink image(kSide);
    LW_RenderChannel_GetMain()->SetEnabled(true);
    ASSERT_TRUE(LW_RenderChannel_GetMain()->AttachBlockSink(&image, 0));
    // An EXPECT and not an ASSERT, so that a failed render still reaches the detaching and
    // deleting below.
    EXPECT_TRUE(LW_Renderer_Render(camera, scene, false, false, nullptr, nullptr));
    // The sink is a local object, so the channel must let go of it before the test returns.
    LW_RenderChannel_GetMain()->DetachAllBlockSinks();
    // The scene goes before the light, the mesh, the material and the camera, so it doesn't refer
    // to objects that are already deleted.
    LW_Scene_Delete(scene);
    LW_Light_Delete(dome);
    LW_Mesh_Delete(mesh);
    LW_Material_Release(surface);
    LW_Camera_Delete(camera);

    // The exchange's reflection weight is its default of 0: the picture is the diffuse colour
    // times its weight of 0.5 under the dome, in the colour's proportions.
    const double r = image.Mean(0), g = image.Mean(1), b = image.Mean(2);
    EXPECT_NEAR(r, 0.1, 0.02) << r << " " << g << " " << b;
    // (0.3 - 0.1) / (0.2 - 0.1) = 2. Working with differences cancels an amount added equally to
    // the three channels, and the division cancels a common factor.
    EXPECT_NEAR((b - r) / (g - r), 2.0, 0.2) << r << " " << g << " " << b;
    // The blue and red means should be 0.2 apart. These bounds catch a wrong overall strength,
    // which the ratio can't see: without the weight of 0.5 the difference would be 0.4.
    EXPECT_GT(b - r, 0.15) << r << " " << g << " " << b;
    EXPECT_LT(b - r, 0.21) << r << " " << g << " " << b;
}

} // namespace
