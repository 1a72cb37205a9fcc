// Node prototypes built from descriptions (includes, bundles, variadic ports, processors,
// finalisers), lazy templates, the built-in repository and node-space descriptions.
#include <gtest/gtest.h>

#include "node_host_fixture.h"

namespace {

using namespace zentor;
using nodehost::DataFile;
using nodehost::IncludeEntry;
using nodehost::Nodes;
using nodehost::PortEntry;

constexpr const char* kDb = "test.db.templates";
constexpr const char* kProcessor = "test.processor";
// One id in three roles: the description to build from, the key of its finaliser and the id of its
// template in the repository.
constexpr const char* kNode = "test.node.a";

// Keeps the order of the children, so comparing the lists checks the order as well as the names.
std::vector<std::string> ChildIds(const PortPrototype& port)
{
    std::vector<std::string> ids;
    for (const PortPrototype& c : port.children)
        ids.push_back(c.id.GetString());
    return ids;
}

// Each test gets its own folder with four descriptions: a node, the bundle one of its ports uses,
// a node that includes itself and a node space. Whatever a test registers goes through Keep, so
// that TearDown can take it back even when the test stops early.
class NodeHostTemplates : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The entry for the icon has an empty direction. It is no port but gives a value to the
        // node's own attribute, so the node ends up with three inputs and one output from five
        // entries.
        m_folder.Write("test.node.a.json",
                       DataFile(kNode,
                                R"("zentor.description.data.info.classification": "node",
                                   "zentor.description.data.info.processor": "test.processor")",
                                IncludeEntry("zentor.node.base") + "," +
                                    PortEntry("test.node.a.color", "input", "zentor.parametrictype.col<3,float>",
                                              R"("zentor.description.data.base.defaultvalue": {"color": [0.5, 0.5, 0.5]})") +
                                    "," +
                                    PortEntry("test.node.a.ramp", "input", "test.bundle.knot",
                                              R"("zentor.description.data.base.isvariadic": true,
                                                 "zentor.description.data.base.variadiccount": 3)") +
                                    "," + PortEntry("test.node.a.curve", "input", "zentor.render.portbundle.spline") +
                                    "," + PortEntry("test.node.a.out", "output", "zentor.parametrictype.col<3,float>") +
                                    "," +
                                    PortEntry("zentor.node.base.icon", "", "zentor.CString",
                                              R"("zentor.description.data.base.defaultvalue": {"cstring": "a.svg"})")));
        // The ramp port names this description as its data type, and that is how the port gets two
        // children in each of its instances.
        m_folder.Write("test.bundle.knot.json",
                       DataFile("test.bundle.knot", R"("zentor.description.data.info.classification": "portbundle")",
                                PortEntry("position", "input", "float") + "," + PortEntry("color", "input", "float")));
        m_folder.Write("test.node.loop.json",
                       DataFile("test.node.loop", R"("zentor.description.data.info.classification": "node")",
                                IncludeEntry("test.node.loop")));
        // Two entries, of which the second has no default value. The last test relies on that
        // difference.
        m_folder.Write("test.nodespace.json",
                       DataFile("test.nodespace", R"("test.space.info": 7)",
                                PortEntry("test.space.flag", "", "bool",
                                          R"("zentor.description.data.base.defaultvalue": true)") +
                                    "," + PortEntry("test.space.nodefault", "", "bool")));
        ASSERT_TRUE(Nodes().RegisterDescriptionDatabaseFolder(Id(kDb), m_folder.GetUrl()));
        m_class = MakeClass("test.class.nodesystem");
    }
    void TearDown() override
    {
        // The entries go before the database they refer to. Some handles may be spent, because a
        // later insertion replaced their entry; releasing those does nothing.
        for (Registration& r : m_registrations)
            r.Release();
        EXPECT_TRUE(Nodes().UnregisterDescriptionDatabase(Id(kDb)));
    }

    // Makes an instance of a class derived from the base node system class. Two calls with
    // different ids give classes that differ in nothing but their id, which is what the
    // processor's filter looks at. The checks are EXPECT because ASSERT cannot be used in a
    // function that returns a value.
    static ObjectRef MakeClass(const char* id)
    {
        ClassBuilder builder{Id(id)};
        EXPECT_TRUE(builder.AddBase(Nodes().FindClass(Id(kBaseNodeSystemClassId))));
        Result<ClassRef> cls = builder.Finalize();
        EXPECT_TRUE(cls);
        Result<ObjectRef> object = (*cls)->Create();
        EXPECT_TRUE(object);
        return *object;
    }

    // The processor, made through the host's factory, accepting instances of the class.
    void RegisterProcessor()
    {
        // The processor is not made directly: the host offers a factory under a fixed id, and the
        // caller supplies the filter.
        DescriptionProcessorFactory factory = Nodes().FindDescriptionProcessorFactory(Id(kDescriptionProcessorFactoryId));
        ASSERT_TRUE(factory);
        // The filter decides for which node system class the processor works. The null check comes
        // first because the class is dereferenced right after it.
        Result<Data> processor = factory([](const ObjectRef& c) { return c && c->GetClass().GetId() == Id("test.class.nodesystem"); });
        ASSERT_TRUE(processor);
        // The entry id has to match the processor named in the info of the node's description;
        // that is the link between the two.
        Keep(Nodes().InsertRegistryEntry(Id(registry::kDescriptionProcessors), Id(kProcessor), *processor, false));
    }
    // Holds the handle until TearDown. A failed insertion is reported here, but the ASSERT leaves
    // this function and not the test that called it.
    void Keep(Result<Registration> r)
    {
        ASSERT_TRUE(r);
        m_registrations.push_back(std::move(*r));
    }

    nodehost::DescriptionFolder m_folder;
    ObjectRef m_class;
    std::vector<Registration> m_registrations;
};

// Builds the node once and checks how each kind of port entry comes out: a plain type, a bundle of
// the host and a variadic bundle of the test.
TEST_F(NodeHostTemplates, PortsBundlesAndVariadicPortsComeFromTheDescriptions)
{
    RegisterProcessor();
    Result<NodePrototypeRef> built = Nodes().BuildNodeFromDescription({Id(kNode), Id()}, m_class);
    ASSERT_TRUE(built) << built.GetError().ToString();
    // A copy, so the checks below do not depend on the shared prototype.
    NodePrototype node = **built;
    EXPECT_EQ(node.assetId.id, Id(kNode));
    // Node attributes: the base node's category through the include, the node's own icon.
    EXPECT_EQ(node.attributes.GetOr<Id>(Id("zentor.node.base.category"), Id()), Id("functions"));
    EXPECT_EQ(node.attributes.GetOr<std::string>(Id("zentor.node.base.icon"), ""), "a.svg");

    // A bundle counts as one input, whatever it holds: colour, ramp and curve make three.
    ASSERT_EQ(node.inputs.size(), 3u);
    ASSERT_EQ(node.outputs.size(), 1u);
    const PortPrototype* color = node.FindInput(Id("test.node.a.color"));
    ASSERT_TRUE(color);
    EXPECT_EQ(color->dataType, Id("zentor.parametrictype.col<3,float>"));
    EXPECT_EQ(color->defaultValue, Data(Color{0.5, 0.5, 0.5}));
    EXPECT_TRUE(color->children.empty()) << "a registered data type is no bundle";

    const PortPrototype* curve = node.FindInput(Id("test.node.a.curve"));
    ASSERT_TRUE(curve);
    ASSERT_EQ(ChildIds(*curve), (std::vector<std::string>{"interpolation", "points"})) << "the host's spline bundle";
    const PortPrototype& points = curve->children[1];
    EXPECT_TRUE(points.variadic);
    // A variadic port begins with a template child named #, followed by its instances, which are
    // numbered from _0. Two points therefore make three children.
    ASSERT_EQ(ChildIds(points), (std::vector<std::string>{"#", "_0", "_1"})) << "two points by default";
    // Child 1 is the first real instance, _0, as child 0 is the template.
    EXPECT_EQ(ChildIds(points.children[1]),
              (std::vector<std::string>{"positionx", "positiony", "lockx", "locky", "breaktangent", "lockangle",
                                        "locklength", "keepvisualangle", "tangentleft", "tangentright",
                                        "interpolation"}));
    // Counting from 0 in the list above, child 8 is tangentleft.
    EXPECT_EQ(points.children[1].children[8].dataType, Id(types::kVector2));

    const PortPrototype* ramp = node.FindInput(Id("test.node.a.ramp"));
    ASSERT_TRUE(ramp);
    EXPECT_TRUE(ramp->variadic);
    // The variadic count of 3 gives the template and the instances _0 to _2.
    EXPECT_EQ(ChildIds(*ramp), (std::vector<std::string>{"#", "_0", "_1", "_2"}));
    for (size_t i = 0; i < ramp->children.size(); ++i) {
        const PortPrototype& instance = ramp->children[i];
        EXPECT_EQ(ChildIds(instance), (std::vector<std::string>{"position", "color"})) << instance.id.GetString();
        // The insert index equals the position among the children, so it starts at 1: _0 is child
        // 1 and has 1, _2 is child 3 and has 3.
        const Data insertIndex = instance.attributes.Get(Id(graphattr::kInsertIndex));
        if (i == 0)
            EXPECT_TRUE(insertIndex.IsEmpty()) << "the template child has no insert index";
        else
            EXPECT_EQ(insertIndex, Data(Int64(i)));
    }
    EXPECT_EQ(node.outputs[0].id, Id("test.node.a.out"));
}

// Goes through the ways in which no fitting processor is found. They all give Unresolved, so the
// error kind does not tell them apart.
TEST_F(NodeHostTemplates, TheProcessorMustAcceptTheNodeSystemClass)
{
    // Nothing registered under the processor id.
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id(kNode), Id()}, m_class).GetError().GetKind(),
              ErrorKind::Unresolved);
    RegisterProcessor();
    // The other class has the same base and the same methods. It is refused by the processor's
    // filter because of its id.
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id(kNode), Id()}, MakeClass("test.class.other")).GetError().GetKind(),
              ErrorKind::Unresolved);
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id(kNode), Id()}, nullptr).GetError().GetKind(), ErrorKind::Unresolved);
    // A registry value of another type is no processor.
    Keep(Nodes().InsertRegistryEntry(Id(registry::kDescriptionProcessors), Id(kProcessor), Data(true), true));
    // The entry of the wrong type has replaced the good processor, so the class that was accepted
    // by it now fails too.
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id(kNode), Id()}, m_class).GetError().GetKind(), ErrorKind::Unresolved);

    kxtest::RefuseDescriptionProcessorFactory(true);
    // A refused factory comes back as an empty function, not as an error, so callers have to test
    // it before calling.
    EXPECT_FALSE(Nodes().FindDescriptionProcessorFactory(Id(kDescriptionProcessorFactoryId)));
}

TEST_F(NodeHostTemplates, TheFinaliserRunsOnThePrototype)
{
    RegisterProcessor();
    std::vector<std::string> seen;
    // The finaliser may change the prototype. The attribute it sets has to be there in the build's
    // result.
    DescriptionFinalizer finalizer = [&](NodePrototype& prototype, const Id& descriptionId) -> Result<void> {
        seen.push_back(descriptionId.GetString());
        return prototype.attributes.Set(Id("test.finalized"), Data(true));
    };
    // The finaliser is found by the id of the description it belongs to.
    Keep(Nodes().InsertRegistryEntry(Id(registry::kDescriptionFinalizers), Id(kNode), Data(finalizer), true));
    Result<NodePrototypeRef> built = Nodes().BuildNodeFromDescription({Id(kNode), Id()}, m_class);
    ASSERT_TRUE(built);
    EXPECT_TRUE((*built)->attributes.GetOr<bool>(Id("test.finalized"), false));
    // One build, one call.
    EXPECT_EQ(seen, std::vector<std::string>{kNode});

    DescriptionFinalizer failing = [](NodePrototype&, const Id&) -> Result<void> { return ZENTOR_ERROR(Generic); };
    // Replaces the first finaliser, and its error becomes the error of the whole build.
    Keep(Nodes().InsertRegistryEntry(Id(registry::kDescriptionFinalizers), Id(kNode), Data(failing), true));
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id(kNode), Id()}, m_class).GetError().GetKind(), ErrorKind::Generic);
}

TEST_F(NodeHostTemplates, BrokenDescriptionsFailTheBuild)
{
    // A circle of includes must end in an error and not in endless recursion. It has another error
    // kind than an unknown description, which is checked next.
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id("test.node.loop"), Id()}, m_class).GetError().GetKind(),
              ErrorKind::IllegalState)
        << "a description that includes itself";
    EXPECT_EQ(Nodes().BuildNodeFromDescription({Id("test.node.none"), Id()}, m_class).GetError().GetKind(),
              ErrorKind::IllegalArgument);
}

TEST_F(NodeHostTemplates, TheBuiltinRepositoryServesRegisteredAndHostTemplates)
{
    // Counts how often the template's build function runs.
    int instantiated = 0;
    // A lazy template consists of an id, a function that builds the prototype and one that says
    // which node system class it supports. Nothing is built here.
    Result<NodeTemplateRef> lazy = Nodes().CreateLazyNodeTemplate(
        Id(kNode),
        [&]() -> Result<NodePrototypeRef> {
            ++instantiated;
            return Nodes().BuildNodeFromDescription({Id(kNode), Id()}, m_class);
        },
        [&](const ObjectRef& c) -> Result<bool> { return c == m_class; });
    ASSERT_TRUE(lazy);
    Keep(Nodes().InsertRegistryEntry(Id(registry::kBuiltinNodes), Id(kNode), Data(*lazy), false));
    // Registered after the template on purpose: the build needs the processor, but it does not run
    // before Instantiate is called.
    RegisterProcessor();

    Result<NodeTemplateRef> loaded = Nodes().LoadTemplate(Id(kBuiltinRepositoryId), Id(kNode));
    ASSERT_TRUE(loaded);
    // The repository hands out the registered template itself, and loading it does not build it.
    EXPECT_EQ(*loaded, *lazy);
    EXPECT_EQ(instantiated, 0) << "built only when instantiated";
    ASSERT_TRUE((*loaded)->Instantiate());
    EXPECT_EQ(instantiated, 1);

    // The host's own value node.
    Result<NodeTemplateRef> value = Nodes().LoadTemplate(Id(kBuiltinRepositoryId), Id("zentor.node.type"));
    ASSERT_TRUE(value);
    // Loading the host's template twice gives the same one.
    EXPECT_EQ(*value, *Nodes().LoadTemplate(Id(kBuiltinRepositoryId), Id("zentor.node.type")));
    EXPECT_EQ(*(*value)->Supports(m_class), true);
    Result<NodePrototypeRef> valueNode = (*value)->Instantiate();
    ASSERT_TRUE(valueNode) << valueNode.GetError().ToString();
    // "datatype" names the type of the value "in" holds.
    EXPECT_TRUE((*valueNode)->inputs.size() == 2 && (*valueNode)->outputs.size() == 1);

    // The base description exists, as the test node includes it, but it cannot be loaded as a
    // template.
    EXPECT_FALSE(Nodes().LoadTemplate(Id(kBuiltinRepositoryId), Id("zentor.node.base"))) << "no node";
    EXPECT_FALSE(Nodes().LoadTemplate(Id(kBuiltinRepositoryId), Id("test.node.none")));
    // The node id is a registered one; it is the repository that is unknown.
    EXPECT_FALSE(Nodes().LoadTemplate(Id("test.repository"), Id(kNode)));
}

TEST_F(NodeHostTemplates, ANodeSpaceDescriptionIsItsInfoAndItsDefaults)
{
    Result<DataDictionary> space = Nodes().LoadNodeSpaceDescription(Id("test.nodespace"));
    ASSERT_TRUE(space);
    // The two are the info value and the flag's default. The entry without a default leaves no key
    // behind, so a reader has to supply a fallback for it.
    EXPECT_EQ(space->GetCount(), 2u);
    EXPECT_EQ(space->GetOr<Int64>(Id("test.space.info"), 0), 7);
    EXPECT_TRUE(space->GetOr<bool>(Id("test.space.flag"), false));
    EXPECT_FALSE(Nodes().LoadNodeSpaceDescription(Id("test.nodespace.none")));
}

} // namespace
