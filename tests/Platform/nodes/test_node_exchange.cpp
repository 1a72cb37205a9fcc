// The host's material exchange: typed reads of packed constants, the renderer bundle's defaults,
// exchange materials from JSON, the import helper's group of value nodes, and inputs fed by value
// nodes answering the value as their constant.
#include "GraphTestSupport.h"

#include "kxhost/exchangetest.h"
#include "kxhost/graphtest.h"

#include <kx/nodes.h>

#include <gtest/gtest.h>

using namespace zentor;
using namespace graphtest;

namespace {

// Follows material constants through the host: packed into a storage under an id, read back by
// type, loaded as a bundle's defaults or parsed from JSON, and finally turned into graph nodes
// whose outputs feed other inputs. Graphs and storages are made inside the test that uses them,
// while the host's node system is shared. Results that should succeed are mostly unwrapped with
// Ok; expected errors are checked on the Result itself. The last test also registers a node space,
// which lasts as long as the test.
constexpr const char* kBundle = "zentor.material.portbundle.lorvane";

// "test.exchange.target": a float and a colour input.
NodeTemplateRef TargetTemplate()
{
    // Only weight has a default, and 0.25 differs from the values fed to it later, so a test can
    // tell the default from a constant.
    return Template("test.exchange.target",
                    {Port("weight", types::kFloat, Data(Float(0.25))), Port("tint", types::kColor)},
                    {Port("out", types::kColor)});
}

// Puts the values in as given, packed or bare, which lets a test store an entry that a typed read
// has to refuse.
ParameterStorage Storage(std::initializer_list<std::pair<const char*, Data>> entries)
{
    auto storage = std::make_shared<DataDictionary>();
    for (const auto& [id, value] : entries)
        Ok(storage->Set(Id(id), value));
    return storage;
}

} // namespace

// Makes the same Float read under one changed condition at a time: no storage, no such id, a bare
// value, a packed value of another type. The messages are compared exactly, including a trailing
// space, and the kind is the same for all four. The read of tint as a Color at the end shows that
// the entry itself is good.
TEST(MaterialExchange, TypedReadsAnswerTheValueOrOneOfFourErrors)
{
    const ParameterStorage storage = Storage({{"weight", Data(PackedConstantParameter{Data(Float(0.5))})},
                                              {"plain", Data(Float(0.5))},
                                              {"tint", Data(PackedConstantParameter{Data(Color{1, 0, 0})})}});
    const struct {
        ParameterStorage storage;
        const char* id;
        const char* message; // nullptr: the read succeeds
    } cases[] = {
        {storage, "weight", nullptr},
        {nullptr, "weight", "Illegal state: Condition parametersPtr != nullptr not fulfilled. "},
        {storage, "missing", "Illegal state: Condition parameterDataPtr != nullptr not fulfilled. "},
        {storage, "plain", "Invalid TypedConstantParameter"},
        // A colour is not converted to a float: the class without a text of its own.
        {storage, "tint", "Illegal state"},
    };
    for (const auto& c : cases) {
        Result<TypedConstantParameter<Float>> read = ReadTypedConstantParameter<Float>(c.storage, Id(c.id));
        if (!c.message) {
            // ASSERT leaves the test here on an error, since the lines below dereference the
            // result.
            ASSERT_TRUE(read.IsOk()) << read.GetError().ToString();
            EXPECT_EQ(read->value, 0.5);
            EXPECT_EQ(read->id, Id(c.id));
            continue;
        }
        ASSERT_TRUE(read.IsError()) << c.id;
        EXPECT_EQ(read.GetError().GetKind(), ErrorKind::IllegalState) << c.id;
        EXPECT_EQ(read.GetError().GetMessage(), c.message) << c.id;
    }
    Result<TypedConstantParameter<Color>> tint = ReadTypedConstantParameter<Color>(storage, Id("tint"));
    ASSERT_TRUE(tint.IsOk());
    EXPECT_EQ(tint->value, (Color{1, 0, 0}));
}

TEST(MaterialExchange, TheRendererBundleHasTheViewportDefaults)
{
    Result<ParameterStorage> defaults = Host()->LoadParameterStorageDefaults(Id(kBundle));
    ASSERT_TRUE(defaults.IsOk()) << defaults.GetError().ToString();
    // A good Result can still hold a null storage, and the count below dereferences it.
    ASSERT_TRUE(*defaults);
    EXPECT_EQ((*defaults)->GetCount(), 42u);
    // The literal is the double just below 0.8 and the comparison is exact, so a default of 0.8
    // would not pass.
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Color>(*defaults, Id("diffuse_color"))).value.g, 0.7999999999999999);
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Float>(*defaults, Id("reflection_roughness"))).value, 0.4);
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Color>(*defaults, Id("coat_reflectivity"))).value.b, 0.027);
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Id>(*defaults, Id("coat_brdf"))).value, Id("beckmann"));
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Vector3>(*defaults, Id("overall_normal"))).value, (Vector3{0.5, 0.5, 1}));

    // An unknown bundle is an error, not an empty set of defaults.
    EXPECT_EQ(Host()->LoadParameterStorageDefaults(Id("zentor.material.portbundle.other")).GetError().GetKind(),
              ErrorKind::IllegalArgument);
    // The first call has a known bundle but no graph, the second a graph but an unknown bundle, so
    // each is refused for a reason of its own.
    EXPECT_TRUE(Host()->CreateNodeMaterialImportHelper(nullptr, Id(kBundle)).IsError());
    EXPECT_TRUE(
        Host()->CreateNodeMaterialImportHelper(Ok(Host()->CreateGraph(nullptr)), Id("zentor.material.other")).IsError());
}

// Shows what each JSON form becomes. Under parameters a number is packed as a Float, a text as an
// Id and a "color" object as a Color, while "unpacked" stores the bare value. Under textures a
// text becomes an image reference and a number a Float.
TEST(MaterialExchange, MaterialsFromJson)
{
    Result<MaterialExchangeData> material = kxtest::ExchangeMaterialFromJson(R"({
        "bundle": "zentor.material.portbundle.lorvane",
        "parameters": {"diffuse_weight": 0.5, "fresnel_type": "metalness", "opacity": {"unpacked": 1.0},
                       "diffuse_color": {"color": [1, 0.5, 0]}},
        "textures": {"diffuse_color": " file:///tex/a.png ", "metalness": 3.0}})");
    ASSERT_TRUE(material.IsOk()) << material.GetError().ToString();
    EXPECT_EQ(material->bundleId, Id(kBundle));
    ASSERT_TRUE(material->parameters);
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Float>(material->parameters, Id("diffuse_weight"))).value, 0.5);
    EXPECT_EQ(Ok(ReadTypedConstantParameter<Color>(material->parameters, Id("diffuse_color"))).value,
              (Color{1, 0.5, 0}));
    const Id mode = Ok(ReadTypedConstantParameter<Id>(material->parameters, Id("fresnel_type"))).value;
    EXPECT_EQ(mode, Id("metalness"));
    EXPECT_TRUE(mode.IsInterned());
    // Fetched with Get because a typed read refuses a value that is not packed, as the "plain"
    // case of the first test shows.
    EXPECT_EQ(material->parameters->Get(Id("opacity")), Data(Float(1.0)));
    ASSERT_EQ(material->textures.size(), 2u);
    // The spaces around the address are kept, so the expected text has them too.
    EXPECT_EQ(material->textures.at(Id("diffuse_color")), Data(ImageReference{zentor::Url{" file:///tex/a.png "}}));
    EXPECT_EQ(material->textures.at(Id("metalness")), Data(Float(3.0)));

    // Null parameters give a null storage, not an empty one, and absent textures give an empty
    // map. The parser takes "b" as a bundle, so it does not check that the bundle is known.
    Result<MaterialExchangeData> bare = kxtest::ExchangeMaterialFromJson(R"({"bundle": "b", "parameters": null})");
    ASSERT_TRUE(bare.IsOk());
    EXPECT_EQ(bare->parameters, nullptr);
    EXPECT_TRUE(bare->textures.empty());

    // In order: no object at the top, a bundle that is not text, an unknown key, parameters as a
    // list, a colour with one component, a texture under the id "@x", and text that ends too
    // early.
    for (const char* bad : {"[1]", "{\"bundle\": 3}", "{\"colour\": {}}", "{\"parameters\": []}",
                            "{\"parameters\": {\"a\": {\"color\": [1]}}}", "{\"textures\": {\"@x\": \"u\"}}", "{"})
        EXPECT_EQ(kxtest::ExchangeMaterialFromJson(bad).GetError().GetKind(), ErrorKind::IllegalArgument) << bad;
}

// The steps work on one graph and build on each other, so their order matters: the group made
// first is the source for all the wires into target and wrap, and a constant set on an input stays
// there for the checks after it.
TEST(MaterialExchange, FinalizeMakesAGroupOfValueNodesWhoseOutputsFeedTheirValues)
{
    GraphModelRef graph = Ok(Host()->CreateGraph(nullptr));
    NodeMaterialImportHelperRef helper = Ok(Host()->CreateNodeMaterialImportHelper(graph, Id(kBundle)));
    ASSERT_TRUE(helper);
    // Nothing collected: nothing made.
    ImportHelperOutputs none = Ok(helper->Finalize());
    EXPECT_TRUE(none.node.IsEmpty());
    EXPECT_TRUE(none.ports.empty());

    // Three calls for two ids: diffuse_weight keeps its first place and ends at 0.5, so Finalize
    // answers two ports, with the weight ahead of the colour.
    Ok(helper->AddFloatParameter(0.75, Id("diffuse_weight")));
    Ok(helper->AddColorParameter(Color{0.1, 0.2, 0.3}, Id("diffuse_color")));
    Ok(helper->AddFloatParameter(0.5, Id("diffuse_weight"))); // the newer value in the same place
    // An empty id is refused and leaves what was collected alone, as the two ports below show.
    EXPECT_TRUE(helper->AddFloatParameter(1.0, Id()).IsError());
    ImportHelperOutputs made = Ok(helper->Finalize());
    ASSERT_FALSE(made.node.IsEmpty());
    EXPECT_EQ(Ok(made.node.GetValue<bool>(Id(graphattr::kIsGroup))), true);
    EXPECT_EQ(Ok(made.node.GetValue<HostString>(Id(graphattr::kName))), HostString("Imported values"));
    ASSERT_EQ(made.ports.size(), 2u);
    EXPECT_EQ(made.ports[0], std::make_pair(Id("diffuse_weight"), Id("diffuse_weight")));
    EXPECT_EQ(made.ports[1], std::make_pair(Id("diffuse_color"), Id("diffuse_color")));
    // The dump is text of the graph, searched for pieces, so the check reaches the nodes inside
    // the group but does not test the order of the lines.
    const std::string dump = kxtest::DumpGraph(graph);
    // One value node per parameter, named by its id, with the value's type in "datatype".
    for (const char* line : {"node zentor.node.type@2 zentor.node.attribute.assetid=[zentor.node.type, ] "
                             "net.zentor.node.base.name=diffuse_weight",
                             "in datatype default=float ", "in in type=float default=0.5 ",
                             "in datatype default=zentor.parametrictype.col<3,float> ",
                             "out out type=zentor.parametrictype.col<3,float> ",
                             "wire group@1/zentor.node.type@3/>/out -> group@1/>/diffuse_color 0x101010"})
        EXPECT_NE(dump.find(line), std::string::npos) << line << "\n" << dump;

    // Inputs wired from the group's outputs answer the values as their constants.
    GraphNode target = Ok(graph->AddChild(graph->GetRoot(), Id("target"), TargetTemplate()));
    GraphNode weight = PortOf(target, "<", {"weight"});
    GraphNode tint = PortOf(target, "<", {"tint"});
    // The starting point: with no wire and nothing set, the constant is empty although the
    // template gives a default of 0.25.
    EXPECT_TRUE(Ok(weight.GetValue(Id(graphattr::kConstant))).IsEmpty());
    Ok(graph->Connect(PortOf(made.node, ">", {"diffuse_weight"}), weight, 0x101010));
    Ok(graph->Connect(PortOf(made.node, ">", {"diffuse_color"}), tint, 0x101010));
    EXPECT_EQ(Ok(weight.GetValue(Id(graphattr::kConstant))), Data(Float(0.5)));
    EXPECT_EQ(Ok(tint.GetValue(Id(graphattr::kConstant))), Data(Color{0.1, 0.2, 0.3}));
    // Its own default is untouched, and a constant of its own wins.
    EXPECT_EQ(Ok(weight.GetValue(Id(graphattr::kDefault))), Data(Float(0.25)));
    // The wire stays in place, so reading 0.9 instead of 0.5 shows that the input's own value goes
    // first.
    Ok(weight.SetValue(Id(graphattr::kConstant), Data(Float(0.9))));
    EXPECT_EQ(Ok(weight.GetValue(Id(graphattr::kConstant))), Data(Float(0.9)));

    // Into a group through its input port: the inner input answers the outer value node's value.
    GraphNode group = Ok(graph->AddGroup(graph->GetRoot(), Id("wrap")));
    GraphNode groupIn = Ok(graph->AddPort(Ok(group.GetInputs()), Id("w")));
    GraphNode inner = Ok(graph->AddChild(group, Id("inner"), TargetTemplate()));
    Ok(graph->Connect(groupIn, PortOf(inner, "<", {"weight"}), 0x101010));
    // The inner wire exists already, but groupIn has no source yet, so there is no value to
    // answer.
    EXPECT_TRUE(Ok(PortOf(inner, "<", {"weight"}).GetValue(Id(graphattr::kConstant))).IsEmpty());
    Ok(graph->Connect(PortOf(made.node, ">", {"diffuse_weight"}), groupIn, 0x101010));
    // The value crosses two group borders, out of the imported group and into wrap. It is 0.5 and
    // not 0.9, because 0.9 was set on target's input and not on the value node.
    EXPECT_EQ(Ok(PortOf(inner, "<", {"weight"}).GetValue(Id(graphattr::kConstant))), Data(Float(0.5)));

    // A node that is no value node feeds no constant.
    GraphNode other = Ok(graph->AddChild(graph->GetRoot(), Id("other"), TargetTemplate()));
    // The new wire is made before the group's is removed, so tint is still fed when it is read,
    // and the empty constant comes from the kind of its source and not from a missing wire.
    Ok(graph->Connect(PortOf(other, ">", {"out"}), PortOf(target, "<", {"tint"}), 0x101010));
    Ok(graph->Disconnect(PortOf(made.node, ">", {"diffuse_color"}), tint));
    EXPECT_TRUE(Ok(tint.GetValue(Id(graphattr::kConstant))).IsEmpty());
}

// The space is registered with a node system and a function that fills nothing, but no import
// class. It is therefore found, and the import fails as Unresolved; an unknown space and a null
// graph are errors as well.
TEST(MaterialExchange, ImportNeedsTheSpacesImportClass)
{
    // Needs a name: a temporary would end the registration at the end of this line, before the
    // import looks the space up.
    SpaceRegistration space("test.exchange.space", [](const GraphModelRef&) -> Result<void> { return {}; });
    GraphModelRef graph = Ok(Host()->CreateGraph(nullptr));
    MaterialExchangeData material;
    Result<void> r = kxtest::ImportExchangeMaterial(graph, "test.exchange.space", material, nullptr);
    EXPECT_EQ(r.GetError().GetKind(), ErrorKind::Unresolved);
    EXPECT_TRUE(kxtest::ImportExchangeMaterial(graph, "test.exchange.none", material, nullptr).IsError());
    EXPECT_TRUE(kxtest::ImportExchangeMaterial(nullptr, "test.exchange.space", material, nullptr).IsError());
}
