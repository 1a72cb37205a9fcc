// Parameter walks over a node material's graph: which nodes and parameters are visited and when
// the walk stops, the time test (moving noise, animated files) and the change count of the
// objects that light and camera ports link.
#include "NodeHost.h"
#include "BuiltinTemplates.h"

#include "ShaderCatalogue.h"
#include "base/ObjectQueries.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NModule.h"
#include "nodes/NNodeMaterialWalks.h"
#include "nodes/NNodeShaderRegistry.h"

#include <kxhost/document.h>
#include <kxhost/graphtest.h>
#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include <set>

using namespace zentor;
using namespace templategraph;

namespace {

constexpr const char* kSpace = "lorvane4kx.class.nodespace";

// Builds the prototype of a complete file port, a bundle with twelve child ports. FileNode later
// reaches one of them, "animation", by its id.
PortPrototype FileBundle(const char* id)
{
    const std::pair<const char*, const char*> members[] = {
        {"path", types::kUrl},         {"layerset", types::kLayerSet},  {"colorspace", types::kString},
        {"animation", types::kInt},    {"timing", types::kInt},         {"rangestart", types::kTimeValue},
        {"rangeend", types::kTimeValue}, {"loops", types::kInt},        {"framestart", types::kInt},
        {"frameend", types::kInt},     {"framerate", types::kInt},      {"startoffset", types::kInt}};
    std::vector<PortPrototype> ports;
    for (const auto& [member, type] : members)
        ports.push_back(Port(member, type));
    return Port(id, kFileBundleTypeId, {}, std::move(ports));
}

// Fixture for walks over the graphs of node materials in the active document. The helpers build a
// graph node by node; the tests then run ForEachMaterialGraphNode with their own callback, or call
// the time test and the change count that take a whole material.
class NodeMaterialWalks : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/params"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        ASSERT_TRUE(CreateNodeShaderRegistry());
        ASSERT_TRUE(CreateNodeSpace().IsOk()) << Console();
        m_registrations.push_back(RegisterMaterialNode());
    }
    void TearDown() override
    {
        // The node materials added to the active document hold their graphs: a fresh document
        // frees both before the registrations and the registry go.
        kxhost::Runtime().SetActiveDocument(nullptr);
        // The registrations go while the registry and the catalogue still exist; left to the
        // destructor of the fixture, they would be released after both.
        for (Registration& r : m_registrations)
            r.Release();
        FreeNodeShaderRegistry();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    static kxhost::Document& Doc() { return kxhost::Runtime().ActiveDocument(); }

    kxhost::Material* NodeMaterial(const std::string& name)
    {
        std::string error;
        kxhost::Material* material = kxtest::AddNodeMaterial(Doc(), name, kSpace, &error);
        EXPECT_NE(material, nullptr) << error;
        return material;
    }

    // A node of a template offered by the host's built-in repository (registered on first use),
    // with the id given: the walk goes in path order.
    GraphNode AddNode(HostMaterial* material, const char* childId, const std::string& templateId,
                      std::vector<PortPrototype> inputs)
    {
        // Only the first call for a template id registers it, with the inputs of that call; the
        // inputs of later calls are dropped. The table test relies on this when it adds the same
        // two templates to several materials.
        if (m_templates.insert(templateId).second)
            m_registrations.push_back(RegisterBuiltin(templateId, std::move(inputs)));
        const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kSpace));
        Result<NodeTemplateRef> loaded = LoadTemplate(GetBuiltinRepository(), Id(templateId));
        EXPECT_TRUE(loaded.IsOk());
        Result<GraphNode> node = GraphAddChild(graph, graph->GetRoot(), Id(childId), loaded.IsOk() ? *loaded : nullptr);
        EXPECT_TRUE(node.IsOk()) << node.GetError().ToString();
        return node.IsOk() ? *node : GraphNode();
    }
    // The port is declared with a default of 0 and the speed is then set on the node itself, since
    // the template is shared by every noise node of the test.
    GraphNode Noise(HostMaterial* material, const char* childId, double speed)
    {
        const char* port = "lorvane4kx.nodes.core.zentornoise.animation_speed";
        const GraphNode node = AddNode(material, childId, "lorvane4kx.nodes.core.zentornoise",
                                       {Port(port, types::kFloat, Data(Float(0)))});
        EXPECT_TRUE(SetInputPortValue(node, Id(port), Data(Float(speed))).IsOk());
        return node;
    }
    GraphNode FileNode(HostMaterial* material, const char* childId, Int64 animation)
    {
        const char* port = "lorvane4kx.nodes.core.fileprobe.source";
        const GraphNode node = AddNode(material, childId, "lorvane4kx.nodes.core.fileprobe", {FileBundle(port)});
        // Goes down from the node's inputs to the bundle port and on to its "animation" child. The
        // value is set on that member, not on the bundle.
        const GraphNode member = node.GetInputs()->FindChild(Id(port))->FindChild(Id("animation")).GetValue();
        EXPECT_TRUE(member.SetValue(Id(graphattr::kDefault), Data(animation)).IsOk());
        return node;
    }
    // Wraps an element as a link value of this node space, which the tests use as the default of
    // an object link port. On failure it records the error and returns empty data.
    Data LinkTo(HostMaterial* material, HostElement* element)
    {
        Result<Data> link = HostMaterialMakeElementReference(material, Id(kSpace), element);
        EXPECT_TRUE(link.IsOk());
        return link.IsOk() ? *link : Data();
    }

    std::vector<Registration> m_registrations;
    std::set<std::string> m_templates;
};

// Of the four nodes only "c" and "d" reach the callback. The template of "a" does not belong to
// the core's nodes and the class of "b" is not known, and both are passed over without an error.
TEST_F(NodeMaterialWalks, VisitsTheParametersOfKnownClassesUntilStopped)
{
    kxhost::Material* material = NodeMaterial("Nodes");
    ASSERT_NE(material, nullptr);
    AddNode(material, "a", "test.plain", {Port("speed", types::kFloat)});
    AddNode(material, "b", "lorvane4kx.nodes.core.unknownclass", {});
    Noise(material, "c", 0.0);
    FileNode(material, "d", 0);
    const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kSpace));

    std::vector<std::string> seen;
    // The class and the parameter are used without a null check, because the walk calls back only
    // for nodes whose class it knows.
    auto record = [&](const GraphNode&, const Id& templateId, const LWShaderGUIInfo* cls, const ShaderParamInfo* p) {
        seen.push_back(templateId.GetString() + " " + cls->GetClassName() + "." + p->GetName());
        return Result<bool>(true);
    };
    ASSERT_TRUE(ForEachMaterialGraphNode(graph, record).IsOk());
    EXPECT_EQ(seen, (std::vector<std::string>{"lorvane4kx.nodes.core.zentornoise ZentorNoise.animation_speed",
                                              "lorvane4kx.nodes.core.fileprobe FileProbe.source"}));

    // False stops the walk without an error; an error stops it and comes back.
    size_t calls = 0;
    // The callback takes any arguments, as it only counts. The full walk above made two calls, so
    // a count of 1 proves that false ended it early.
    EXPECT_TRUE(ForEachMaterialGraphNode(graph, [&](auto&&...) {
                    ++calls;
                    return Result<bool>(false);
                }).IsOk());
    EXPECT_EQ(calls, 1u);
    calls = 0;
    // The return type is spelled out because the body returns nothing but an error, from which
    // Result<bool> could not be deduced.
    Result<void> failed = ForEachMaterialGraphNode(graph, [&](auto&&...) -> Result<bool> {
        ++calls;
        return ZENTOR_ERROR(IllegalState, "@stop here");
    });
    ASSERT_TRUE(failed.IsError());
    EXPECT_NE(failed.GetError().GetMessage().find("stop here"), std::string::npos);
    EXPECT_EQ(calls, 1u);
    // A null graph is an error, not an empty walk that succeeds.
    EXPECT_TRUE(ForEachMaterialGraphNode(nullptr, record).IsError());
}

// Each row varies one cause and keeps the other at rest, so a wrong answer points to either the
// noise speed or the file's animation setting.
TEST_F(NodeMaterialWalks, MovingNoiseAndAnimatedFilesNeedTimeUpdates)
{
    const struct {
        const char* what;
        double speed;
        Int64 animation;
        bool expected;
    } rows[] = {
        {"still", 0.0, 0, false},         {"below the epsilon", 1e-20, 0, false}, {"moving", 1e-15, 0, true},
        {"backwards", -1e-15, 0, true},   {"animated file", 0.0, 1, true},
    };
    int i = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new material for each row keeps the nodes of earlier rows out of the walk.
        kxhost::Material* material = NodeMaterial("Nodes" + std::to_string(i++));
        ASSERT_NE(material, nullptr);
        Noise(material, "a", row.speed);
        FileNode(material, "b", row.animation);
        EXPECT_EQ(NodeMaterialNeedsTimeUpdate(material), row.expected);
    }

    // The first moving node ends the walk: the file node after it is not visited.
    kxhost::Material* material = NodeMaterial("First");
    Noise(material, "a", 1.0);
    FileNode(material, "b", 1);
    bool timeDependent = false;
    size_t visited = 0;
    // The functor reports through the variable it is given, so timeDependent must live as long as
    // the walk. Its return value decides whether the walk goes on.
    const TestParameterTimeDependence test{timeDependent};
    ASSERT_TRUE(ForEachMaterialGraphNode(HostMaterialGetNodeGraph(material, Id(kSpace)),
                                         [&](const GraphNode& n, const Id& t, const LWShaderGUIInfo* c,
                                             const ShaderParamInfo* p) {
                                             ++visited;
                                             return test(n, t, c, p);
                                         })
                    .IsOk());
    EXPECT_TRUE(timeDependent);
    // The animated file in "b" would set the flag too, so the flag alone proves nothing about
    // stopping. The count does: after the noise in "a" no second visit follows.
    EXPECT_EQ(visited, 1u);

    // A plain material has no graph to test.
    EXPECT_FALSE(NodeMaterialNeedsTimeUpdate(Doc().AddMaterial(Mmaterial, "Plain")));
}

TEST_F(NodeMaterialWalks, LinkedLightsAndCamerasAddTheirChangeCounts)
{
    kxhost::Material* material = NodeMaterial("Nodes");
    ASSERT_NE(material, nullptr);
    kxhost::Object* lamp = Doc().AddObject(Olight, "Lamp");
    kxhost::Object* camera = Doc().AddObject(Ocamera, "Cam");
    // The lamp is linked twice, through "lamp" and through "label", and the camera once through
    // "picked". Counting every link would add the lamp's sum two times.
    AddNode(material, "a", "lorvane4kx.nodes.core.paramprobe",
            {Port("lorvane4kx.nodes.core.paramprobe.lamp", types::kObjectLink, LinkTo(material, lamp)),
             Port("lorvane4kx.nodes.core.paramprobe.picked", types::kObjectLink, LinkTo(material, camera)),
             Port("lorvane4kx.nodes.core.paramprobe.label", types::kObjectLink, LinkTo(material, lamp))});
    // Evaluated anew for every comparison, so that a change in the material's own counts cannot
    // upset the expected value. The first count is widened to UInt64 before the sum is formed.
    auto own = [&] { return UInt64(material->GetDirty(DIRTYFLAGS_ALL)) + material->GetDirty(DIRTYFLAGS_DATA); };

    // The camera by its checksum and placement, the light by its dirty sum; the string port
    // linking the lamp counts nothing.
    EXPECT_EQ(GetNodeMaterialDirtyCount(material), own() + ObjectStateHash(camera) + ObjectDirtySum(lamp, 0));
    const UInt64 before = GetNodeMaterialDirtyCount(material);
    ::Matrix moved;
    moved.off = Vector(0, 0, 5);
    camera->SetMl(moved);
    // The equality below would also hold if the camera's hash ignored its position, since both
    // sides would then stay the same. This line shows that moving the camera really changes the
    // count.
    EXPECT_NE(GetNodeMaterialDirtyCount(material), before);
    EXPECT_EQ(GetNodeMaterialDirtyCount(material), own() + ObjectStateHash(camera) + ObjectDirtySum(lamp, 0));

    // A deleted light adds nothing.
    lamp->Destroy();
    EXPECT_EQ(GetNodeMaterialDirtyCount(material), own() + ObjectStateHash(camera));

    // Without a graph of the space: a consistency report and the material's own counts.
    kxhost::Material* plain = Doc().AddMaterial(Mmaterial, "Plain");
    EXPECT_EQ(GetNodeMaterialDirtyCount(plain),
              UInt64(plain->GetDirty(DIRTYFLAGS_ALL)) + plain->GetDirty(DIRTYFLAGS_DATA));
    EXPECT_NE(Console().find("Assertion failed source/nodes/NNodeMaterialWalks("), std::string::npos);
}

} // namespace
