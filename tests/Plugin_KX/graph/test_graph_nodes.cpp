// The legacy graph's node data: shader node ports, port descriptions, titles and port menus, the
// output node's check of what feeds it, reference titles and cycles, the host shader wrapper's core
// nodes, the "Xlwshader" preview sampling and the animation and time-dependence questions.
#include "GraphTestSupport.h"
#include "support/LWFileType.h"

#include "SceneItem.h"
#include "SceneMaterial.h"

#include "base/Files.h"

#include <kx/bitmap.h>
#include <kx/gradient.h>
#include <kx/material.h>
#include <lw/lwshader.h>
#include <lw/lwshadertest.h>

#include <cmath>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// The ids are 10000 plus the parameter's position in the class, so kProbePacked at 10002 is
// position 2. The mode at position 3 has no constant and appears below as the bare id 10003.
// Evaluated values are keyed by position instead, so id 10001 is read back there as 1.
constexpr Int32 kProbeColor = 10000, kProbeRough = 10001, kProbePacked = 10002, kProbeTex = 10004;

// Turns the host's list into a vector so that one comparison checks the count, the ids and their
// order together.
std::vector<Int32> Ids(const HostPortIdList& list)
{
    std::vector<Int32> ids;
    for (Int32 i = 0; i < list.GetCount(); ++i)
        ids.push_back(list.GetIndex(i));
    return ids;
}

using GraphNodes = GraphNodeFixture;

TEST_F(GraphNodes, AShaderNodeListsThePortsOfItsClassAndNoneWithoutOne)
{
    GraphNode* probe = MakeShader("GraphProbe", "Probe");
    GraphNode* bare = Make(ID_GV_SHADER, "Bare");
    ASSERT_TRUE(probe && bare);
    auto* data = DataOf<ShaderNodeData>(probe);
    HostPortIdList ins, outs, none;
    data->ListPorts(probe, GVPORT_INPUT, ins);
    data->ListPorts(probe, GVPORT_OUTPUT, outs);
    // The four-component tint and output have no port type; the hidden gain and the mode no port.
    EXPECT_EQ(Ids(ins), (std::vector<Int32>{kProbeColor, kProbeRough, kProbeTex}));
    EXPECT_EQ(Ids(outs), (std::vector<Int32>{SHADERNODE_FIRST_OUTPUT}));
    // The debug line appears exactly once even though both directions have been listed by now.
    EXPECT_EQ(log.Count(LW_LOG_DEBUG, "ShaderNode GraphProbe: Unsupported Parameter[2] packedTint(packedTint)"), 1u);

    // A node with no class has no parameters to take ports from, so its list stays empty and its
    // calculation does not start.
    DataOf<ShaderNodeData>(bare)->ListPorts(bare, GVPORT_INPUT, none);
    EXPECT_EQ(none.GetCount(), 0);
    EXPECT_FALSE(DataOf<ShaderNodeData>(bare)->InitCalculation(bare, nullptr, nullptr));
}

// Each row asks for one port by direction and id. A rejected row carries 0 and an empty name only
// as fillers, since the loop stops before comparing them.
TEST_F(GraphNodes, PortDescriptionsGiveTheDataTypeAndTheLabel)
{
    GraphNode* probe = MakeShader("GraphProbe", "Probe");
    ASSERT_TRUE(probe);
    auto* data = DataOf<ShaderNodeData>(probe);
    struct Case {
        Int32 kind, id;
        bool ok;
        Int32 type;
        const char* name;
    } cases[] = {
        {GVPORT_INPUT, kProbeColor, true, 3, "Base Color"},
        {GVPORT_INPUT_OR_GEDATA, kProbeRough, true, 19, "Rough Amount"},
        {GVPORT_INPUT, kProbeTex, true, 1036765, "Tex 0"},
        {GVPORT_INPUT, kProbePacked, false, 0, ""},  // no port type
        {GVPORT_INPUT, 10099, false, 0, ""},         // no such parameter
        {GVPORT_OUTPUT, 50000, true, 3, "Out Color"},
        {GVPORT_OUTPUT, 50001, false, 0, ""},
        {GVPORT_OUTPUT, 7, false, 0, ""},            // the host's answer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        HostPortDescription d;
        // Starting from a non-zero value makes the later check for 0 prove that the call writes
        // the flags instead of leaving them alone.
        d.flags = 5;
        ASSERT_EQ(data->GetPortDescription(probe, c.kind, c.id, d), c.ok);
        // After a refusal the contents of the description are not looked at, so the code promises
        // nothing about them here.
        if (!c.ok)
            continue;
        EXPECT_EQ(d.dataType, c.type);
        EXPECT_EQ(d.name.ToUtf8(), c.name);
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.parentId, -1);
    }
}

// The first name already contains the label "Graph Probe" and stays as it is. The second is
// trimmed to "Ground" and gets " : Graph Probe" appended. With no class there is nothing to
// append, so only the trimming is left.
TEST_F(GraphNodes, TitlesAddTheClassUnlessTheNameHasIt)
{
    struct Case {
        const char* cls;
        const char* name;
        const char* title;
    } cases[] = {
        {"GraphProbe", "My Graph Probe", "My Graph Probe"},
        {"GraphProbe", "  Ground ", "Ground : Graph Probe"},
        {"", "  Plain  ", "Plain"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty class string selects a plain shader node without a class, because MakeShader
        // needs one to give.
        GraphNode* n = *c.cls ? MakeShader(c.cls, "x") : Make(ID_GV_SHADER, "x");
        ASSERT_TRUE(n);
        n->SetName(HostString(c.name));
        HostString title;
        ASSERT_TRUE(DataOf<ShaderNodeData>(n)->GetTitle(title, n));
        EXPECT_EQ(title.ToUtf8(), c.title);
    }
}

// The menu has one submenu per parameter group, with the group's title stored as string 1 and the
// suffix "&d&" marking a disabled entry. A group is disabled once every entry in it is: wanted
// type 19 leaves Rough Amount usable, so Detail stays enabled, while type 3 fits neither of its
// entries and disables it too.
TEST_F(GraphNodes, ThePortMenuDisablesTakenAndUnfittingEntriesAndTheirEmptyGroups)
{
    GraphNode* probe = MakeShader("GraphProbe", "Probe");
    // The colour port is added before any menu is filled. It is the only entry of the Base group,
    // which is why that group is disabled in all three rows.
    ASSERT_TRUE(probe && probe->AddPort(GVPORT_INPUT, kProbeColor));
    auto* data = DataOf<ShaderNodeData>(probe);
    // The wanted type 0 accepts any type, so in the first row only the port that already exists is
    // disabled.
    struct Case {
        Int32 wanted;
        const char* base;
        const char* detail;
        const char* rough;
        const char* tex;
    } cases[] = {
        {0, "Base&d&", "Detail", "Rough Amount", "Tex 0"},
        {19, "Base&d&", "Detail", "Rough Amount", "Tex 0&d&"},
        {3, "Base&d&", "Detail&d&", "Rough Amount&d&", "Tex 0&d&"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        BaseContainer menu, ids;
        // The result counts the entries, disabled ones included, and the last argument is the
        // first menu id to hand out. Three parameters therefore take 500, 501 and 502 whatever the
        // wanted type is.
        ASSERT_EQ(data->FillPortMenu(probe, menu, ids, c.wanted, GVPORT_INPUT, 500), 3);
        const BaseContainer* base = menu.GetContainer(8000);
        const BaseContainer* detail = menu.GetContainer(8001);
        ASSERT_TRUE(base && detail);
        EXPECT_EQ(base->GetString(1).ToUtf8(), c.base);
        EXPECT_EQ(base->GetString(500).ToUtf8(), "Base Color&d&"); // it has its port already
        EXPECT_EQ(detail->GetString(1).ToUtf8(), c.detail);
        EXPECT_EQ(detail->GetString(501).ToUtf8(), c.rough);
        EXPECT_EQ(detail->GetString(502).ToUtf8(), c.tex);
        // The second container maps a menu id back to the port id, which is how a chosen entry is
        // turned into a port. Disabled entries keep their mapping.
        EXPECT_EQ(ids.GetInt32(500), kProbeColor);
        EXPECT_EQ(ids.GetInt32(501), kProbeRough);
        EXPECT_EQ(ids.GetInt32(502), kProbeTex);
    }
    // Both calls below share one menu, so its final size of 0 shows that neither the output
    // direction nor the node without a class wrote into it.
    BaseContainer menu, ids;
    EXPECT_EQ(data->FillPortMenu(probe, menu, ids, 0, GVPORT_OUTPUT, 500), 0);
    GraphNode* bare = Make(ID_GV_SHADER, "Bare");
    EXPECT_EQ(DataOf<ShaderNodeData>(bare)->FillPortMenu(bare, menu, ids, 0, GVPORT_INPUT, 500), 0);
    EXPECT_EQ(menu.Size(), 0u);
}

// The rows vary what feeds ports 10000, 10001 and 10005, the last port. In the last row a constant
// sits on 10000 and the shader on 10001, and the run still passes, so the check does not stop at
// the first connected port.
TEST_F(GraphNodes, TheOutputNodeNeedsAShaderOnAPortBelowTheLast)
{
    enum Feed { None, Shader, Constant };
    struct Case {
        const char* what;
        Feed port0, port1, port5;
        bool ok;
    } cases[] = {
        {"nothing connected", None, None, None, false},
        {"only the last port", None, None, Shader, false},
        {"a shader, and anything on the last port", Shader, None, Constant, true},
        {"a math node before a shader", Constant, Shader, None, false},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a material and graph of its own, named M0 to M3, so no node or wire of one
        // row can feed the output node of the next.
        NodeGraph& graph = doc().AddMaterial(ID_GRAPH_MATERIAL, "M" + std::to_string(k++))->Graph();
        GraphNode* output = Make(ID_GV_OUTPUT, "Output", &graph);
        ASSERT_TRUE(output);
        // The fallback of -1 tells a setting that is missing from one that is really stored as 0.
        EXPECT_EQ(output->GetOperatorContainer()->GetInt32(OUTPUTNODE_SETTING, -1), 0);
        // The lambda returns nothing, as the ASSERT macros require. A failed assertion in it
        // leaves only the lambda, and the rest of the row still runs.
        const auto feed = [&](Feed f, Int32 port) {
            if (f == Shader) {
                ASSERT_TRUE(Wire(MakeShader("GraphProbe", "S", &graph), 50000, output, port));
            } else if (f == Constant) {
                ASSERT_TRUE(Wire(Make(GVconstant, "C", &graph), 100, output, port));
            }
        };
        feed(c.port0, 10000);
        feed(c.port1, 10001);
        feed(c.port5, 10005);
        GraphRunResult r = graph.Calculate(&doc());
        // The output node is calculated once in the failing rows too, so their failure comes from
        // its own check and not from the node being skipped.
        EXPECT_EQ(r.calculations[output], 1);
        EXPECT_EQ(r.ok, c.ok);
        // A rejected output gives three signs together: ok is false, the error is 11 and the state
        // is 3.
        EXPECT_EQ(r.error, c.ok ? 0 : 11);
        EXPECT_EQ(r.state, c.ok ? 0 : 3);
    }
    // A node outside any graph material fails as well.
    NodeGraph loose;
    GraphNode* output = Make(ID_GV_OUTPUT, "Output", &loose);
    // This is wiring that passes inside a material, a shader on port 10000, so the missing owner
    // is the only difference that can make the run fail.
    ASSERT_TRUE(Wire(MakeShader("GraphProbe", "S", &loose), 50000, output, 10000));
    GraphRunResult r = loose.Calculate(&doc());
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, 11);
    EXPECT_EQ(r.state, 3);
}

// The first run takes every stored value as it is. The second puts a string behind a port of a
// numeric type and expects the node to fail.
TEST_F(GraphNodes, AnExposedUnwiredPortGivesItsStoredValueAndAFailedOneSaysWhich)
{
    // GraphProbe positions: baseColor 0, rough_amount 1, mode 3.
    GraphNode* output = Make(ID_GV_OUTPUT, "Output");
    GraphNode* probe = MakeShader("GraphProbe", "Probe");
    // The probe has to feed the output node, because running the graph is what makes the probe
    // evaluate its parameters.
    ASSERT_TRUE(output && probe && Wire(probe, 50000, output, 10000));
    BaseContainer* data = probe->GetOperatorContainer();
    data->Set(kProbeColor, HostVariant(Vector(0.2, 0.4, 0.6)));
    data->SetFloat(kProbeRough, 0.75);
    // This is the mode, which never gets a port, so its value can reach the result only from the
    // container.
    data->SetInt32(10003, 3);
    // The colour's port is shown on the node but nothing is wired to it.
    ASSERT_TRUE(probe->GetPortById(GVPORT_INPUT, kProbeColor) || probe->AddPort(GVPORT_INPUT, kProbeColor));
    // With a wire on the port the value would come from the source node, and the stored colour
    // would not be tested at all.
    ASSERT_EQ(probe->GetPortById(GVPORT_INPUT, kProbeColor)->GetConnectionCount(), 0);

    GraphRunResult run = master->Calculate(&doc());
    EXPECT_TRUE(run.ok);
    auto* probeData = DataOf<ShaderNodeData>(probe);
    ASSERT_TRUE(probeData);
    EXPECT_TRUE(probeData->evaluated);
    const BaseContainer& values = probeData->state.evaluatedValues;
    // The entry is checked before it is dereferenced on the next line, so a missing colour stops
    // the test instead of crashing it.
    ASSERT_TRUE(values.Find(0));
    EXPECT_EQ(values.Find(0)->GetVector(), Vector(0.2, 0.4, 0.6));
    EXPECT_DOUBLE_EQ(values.GetFloat(1), 0.75) << "the parameters after the port keep their values";
    EXPECT_EQ(values.GetInt32(3), 3);
    // An exposed port without a wire is a normal case and must not leave the failure line in the
    // log.
    EXPECT_EQ(log.Count(LW_LOG_DEBUG, "Unconnected port calculation failed"), 0u);

    // A stored value the port's type cannot take fails the node, with a line that names it.
    data->SetString(kProbeRough, HostString("rough"));
    // In the first run this parameter had no port. Adding one now sends the stored string through
    // the port's conversion, which is the step expected to fail.
    ASSERT_TRUE(probe->AddPort(GVPORT_INPUT, kProbeRough));
    run = master->Calculate(&doc());
    // The flag was true after the first run, so false here shows that a failed run clears it and
    // does not leave the old result looking current.
    EXPECT_FALSE(probeData->evaluated);
    // The line gives both the class and the parameter's own name, rough_amount, and not the label
    // shown on the port.
    EXPECT_EQ(log.Count(LW_LOG_DEBUG, "Class[GraphProbe] Param[rough_amount] Unconnected port calculation failed."),
              1u);
}

// A title is the mode's prefix followed by the material's name. Mode 9 is unknown and uses the
// prefix of mode 0. Without a usable graph material, whether the link is empty, of another
// material type or dangling, the node's own name is the title.
TEST_F(GraphNodes, ReferenceTitlesNameTheMaterialWithTheModesPrefix)
{
    GraphNode* ref = Make(ID_GV_REFERENCE, "Ref Node");
    ASSERT_TRUE(ref);
    BaseContainer* data = ref->GetOperatorContainer();
    // A new reference node stores mode 0 explicitly, since a missing entry would return the
    // fallback of -1.
    EXPECT_EQ(data->GetInt32(REFERENCENODE_MODE, -1), 0);
    Material* other = doc().AddMaterial(Mmaterial, "Plain");
    Material* gone = doc().AddMaterial(ID_GRAPH_MATERIAL, "Gone");
    struct Case {
        HostElement* linked;
        Int32 mode;
        const char* title;
    } cases[] = {
        {material, 0, "Ref : Chrome"}, {material, 1, "Ref(D) : Chrome"}, {material, 2, "Ref(E) : Chrome"},
        {material, 9, "Ref : Chrome"}, {nullptr, 1, "Ref Node"},         {other, 1, "Ref Node"},
        {gone, 1, "Ref Node"}, // dangling once the material is gone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        data->SetLink(REFERENCENODE_LINK, c.linked);
        data->SetInt32(REFERENCENODE_MODE, c.mode);
        // The material is destroyed after the link to it has been set, which is what leaves the
        // link dangling. This row has to stay last, because the pointer must not be linked again
        // afterwards.
        if (c.linked == gone)
            gone->Destroy();
        HostString title;
        // The call reports success in the fallback rows too, so the result does not tell whether a
        // material was found.
        ASSERT_TRUE(DataOf<GraphReferenceNodeData>(ref)->GetTitle(title, ref));
        EXPECT_EQ(title.ToUtf8(), c.title);
    }
}

// The links of the other two materials are written straight into their containers to set up the
// chain C to B to Chrome. The links under test go through SetParameter, where the cycle is looked
// for.
TEST_F(GraphNodes, AReferenceThatWouldCloseACycleIsRefusedAndReplacementsRedirectIt)
{
    Material* b = doc().AddMaterial(ID_GRAPH_MATERIAL, "B");
    Material* c = doc().AddMaterial(ID_GRAPH_MATERIAL, "C");
    GraphNode* inB = Make(ID_GV_REFERENCE, "B to Chrome", &b->Graph());
    inB->GetOperatorContainer()->SetLink(REFERENCENODE_LINK, material);
    GraphNode* inC = Make(ID_GV_REFERENCE, "C to B", &c->Graph());
    inC->GetOperatorContainer()->SetLink(REFERENCENODE_LINK, b);
    GraphNode* ref = Make(ID_GV_REFERENCE, "Chrome's");
    // A container is used here only to make a variant that holds a link; slot 1 has no meaning
    // beyond that. The lambda returns what SetParameter answers, with false for a refusal.
    const auto link = [&](HostElement* target) {
        BaseContainer value;
        value.SetLink(1, target);
        return ref->SetParameter(DescriptionId(REFERENCENODE_LINK), *value.Find(1), 0);
    };
    EXPECT_FALSE(link(c)); // C -> B -> Chrome
    EXPECT_FALSE(link(material)); // itself
    // The node had no link before, so null shows that both refused writes left the container as it
    // was.
    EXPECT_EQ(ref->GetOperatorContainer()->GetLink(REFERENCENODE_LINK, &doc()), nullptr);
    Material* d = doc().AddMaterial(ID_GRAPH_MATERIAL, "D");
    // D holds no reference nodes, so linking to it cannot lead back to Chrome.
    EXPECT_TRUE(link(d));
    NodeGraph loose;
    GraphNode* outside = Make(ID_GV_REFERENCE, "Outside", &loose);
    BaseContainer value;
    value.SetLink(1, c);
    // The very target refused above is accepted here, because a node outside any material has no
    // owner that the chain could return to.
    EXPECT_TRUE(outside->SetParameter(DescriptionId(REFERENCENODE_LINK), *value.Find(1), 0));

    // The host replaces D by B: the link follows, with an undo step.
    ElementReplaceData replace{d, b};
    // The message records an undo step, so it is sent between StartUndo and EndUndo.
    ASSERT_TRUE(doc().StartUndo());
    EXPECT_TRUE(ref->Message(MSG_ELEMENT_REPLACED, &replace));
    doc().EndUndo();
    EXPECT_EQ(ref->GetOperatorContainer()->GetLink(REFERENCENODE_LINK, &doc()), b);
    // The pair names the old element first and the new one second. C is not what the node links to
    // now, so the link must stay on B.
    ElementReplaceData unrelated{c, d};
    ref->Message(MSG_ELEMENT_REPLACED, &unrelated);
    EXPECT_EQ(ref->GetOperatorContainer()->GetLink(REFERENCENODE_LINK, &doc()), b);
}

// The same graph runs twice, first without and then with the colour type registered. The first run
// has to come before the registration or the refusal could not be seen.
TEST_F(GraphNodes, TheWrapperNodeWritesWhiteOnItsPortOnceTheColourTypeIsKnown)
{
    GraphNode* output = Make(ID_GV_OUTPUT, "Output");
    GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
    ASSERT_TRUE(Wire(wrapper, KXSHADERNODE_OUTPUT, output, 10000));
    // Without the data type the port write is refused, and that is the run's error.
    GraphRunResult refused = master->Calculate(&doc());
    // The run still counts as ok although the error is 11 and the state 3. A refused port write
    // therefore differs from an output node without a shader, which makes ok false as well.
    EXPECT_TRUE(refused.ok);
    EXPECT_EQ(refused.calculations[wrapper], 1);
    EXPECT_EQ(refused.error, 11);
    EXPECT_EQ(refused.state, 3);

    // The registration is given this object's address, so the object is static and does not go
    // away when the test function ends.
    static LWColorAlphaClass colorClass;
    RegisterCustomDataType(LWCOLORALPHA_DATATYPE, "LWColorAlpha", &colorClass);
    GraphRunResult r = master->Calculate(&doc());
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.error, 0);
    const HostVariant& value = r.values[wrapper->GetPortById(GVPORT_OUTPUT, KXSHADERNODE_OUTPUT)];
    const auto* colour = static_cast<const LWColorAlpha*>(value.GetCustomData(LWCOLORALPHA_DATATYPE));
    // The pointer is null when the port holds a value of another type, so it is checked before its
    // components are read.
    ASSERT_TRUE(colour);
    // White with full alpha adds up as 1 + 1 + 1 + 1.
    EXPECT_EQ(colour->red + colour->green + colour->blue + colour->alpha, 4.0);
}

// Calls the wrapper's build step directly instead of running a graph. The entry is a member and
// outlives each call, so a second build meets the node left by the first one, as repeated updates
// of a material would.
class KXWrapperBuild : public GraphNodeFixture {
protected:
    void TearDown() override
    {
        // Only the entry's own node is released by hand, yet the count must reach 0. A lookup that
        // sits behind an Invert node therefore has to go away together with it.
        if (entry.node) {
            entry.node->PrepareRelease();
            LW_ShaderNode_Release(entry.node);
        }
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        GraphNodeFixture::TearDown();
    }
    // The context is made anew for each call, while the entry and the change collector carry over.
    // The "n" passed here is the prefix of every core node name expected below, as in
    // "n.KXShader.ColorMaker".
    bool Build(GraphNode* node)
    {
        MaterialBuildContext context;
        context.document = &doc();
        context.material = material;
        context.collector = &changes;
        return BuildKXShaderWrapperNode(node, entry, "n", context);
    }
    // Gives the node and output wired to an input as "name:output", or an empty string when the
    // input has no source, so a missing link shows up as a plain text mismatch.
    static std::string LinkedSource(LWShaderNode* node, const char* input)
    {
        LWShaderNode* source = nullptr;
        LWString output;
        if (!node->GetParameterNode(node->GetParameterIndex(input), source, output) || !source)
            return "";
        return std::string(source->GetName()) + ":" + output.c_str();
    }

    ShaderNodeEntry entry;
    ChangeCollector changes;
};

TEST_F(KXWrapperBuild, EachLinkedShaderBuildsItsCoreNodes)
{
    Object* mesh = doc().AddObject(Opolygon, "Mesh");
    HostTag* vmap = mesh->MakeTag(Tvertexmap);
    HostTag* vcol = mesh->MakeTag(Tvertexcolor);
    // The order of these values matters: the code below compares them, with everything from
    // MapNoTag on being a vertex map shader and everything up to NoiseShader ending in a colour
    // node.
    enum Link { Empty, NoiseShader, MapNoTag, MapColorTagInvert, MapMapTagInvert };
    // An unsupported shader gets the same colour node as no shader at all, but with a warning.
    // Inversion adds a maths node only for a vertex map tag; with a vertex colour tag the lookup
    // stays the final node.
    struct Case {
        const char* what;
        Link link;
        const char* cls;
        const char* name;
        bool warning;
    } cases[] = {
        {"no shader", Empty, "LWColorMaker", "n.KXShader.ColorMaker", false},
        {"a noise", NoiseShader, "LWColorMaker", "n.KXShader.ColorMaker", true},
        {"a vertex map without a tag", MapNoTag, "VertexAttributeLookup", "n.KXShader.VertexAttributeLookup", false},
        {"inverting a vertex colour tag", MapColorTagInvert, "VertexAttributeLookup", "n.KXShader.VertexAttributeLookup",
         false},
        {"inverting a vertex map", MapMapTagInvert, "LWMath", "n.KXShader.VertexAttributeLookup.Invert", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The wrapper is new in each row but the entry is not, so the rows also make the entry
        // change from one core class to another.
        GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
        Element* shader = nullptr;
        if (c.link == NoiseShader)
            shader = material->AddShader(Xnoise);
        if (c.link >= MapNoTag) {
            shader = material->AddShader(Xvertexmap);
            BaseContainer* settings = shader->GetDataInstance();
            settings->SetBool(VERTEXMAPSHADER_INVERT, c.link != MapNoTag);
            if (c.link != MapNoTag)
                settings->SetLink(VERTEXMAPSHADER_TAG, c.link == MapColorTagInvert ? vcol : vmap);
        }
        // In the first row the shader is still null, which stores an empty link.
        wrapper->GetOperatorContainer()->SetLink(KXSHADERNODE_LINK, shader);
        // The count is taken before the build so that only this row's warnings are measured. The
        // repeated build at the end of an earlier row may have logged more.
        const size_t warnings = log.Count(LW_LOG_WARNING, "KX Shader: Type Noise is not supported");
        ASSERT_TRUE(Build(wrapper));
        ASSERT_TRUE(entry.node);
        EXPECT_STREQ(entry.node->GetClassName(), c.cls);
        EXPECT_STREQ(entry.node->GetName(), c.name);
        EXPECT_EQ(log.Count(LW_LOG_WARNING, "KX Shader: Type Noise is not supported") - warnings, c.warning ? 1u : 0u);
        LWVector4 colour;
        if (c.link <= NoiseShader) {
            // Both variables start at the opposite of the expected value, so a read that fails
            // cannot pass as opaque black.
            float alpha = 0.0f, red = 1.0f;
            entry.node->GetParameterFloat(entry.node->GetParameterIndex("alpha"), alpha);
            entry.node->GetParameterFloat(entry.node->GetParameterIndex("red"), red);
            EXPECT_EQ(alpha, 1.0f);
            EXPECT_EQ(red, 0.0f);
        } else if (c.link == MapMapTagInvert) {
            Int32 op = 0;
            entry.node->GetParameterInt(entry.node->GetParameterIndex("math_op"), op);
            EXPECT_EQ(op, 20);
            // The final node is the inversion, and it takes its colour from the lookup, which
            // keeps its own name without the "Invert" ending.
            EXPECT_EQ(LinkedSource(entry.node, "inputv1"), "n.KXShader.VertexAttributeLookup:outColor");
        } else {
            ASSERT_TRUE(entry.node->GetParameterFloat4(entry.node->GetParameterIndex("defaultColor"), colour));
            EXPECT_EQ(colour, (LWVector4{1.0f, 1.0f, 1.0f, 1.0f}));
        }
        // A second build finds the same nodes.
        LWShaderNode* first = entry.node;
        // Pointer equality shows that the node is reused and not released and made again under the
        // same name.
        ASSERT_TRUE(Build(wrapper));
        EXPECT_EQ(entry.node, first);
    }
}

TEST_F(KXWrapperBuild, SwitchingTheInversionKeepsTheLookup)
{
    Object* mesh = doc().AddObject(Opolygon, "Mesh");
    GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
    Element* shader = material->AddShader(Xvertexmap);
    // The tag is needed because inversion only adds its node for a vertex map tag. Without it the
    // loop would compare the lookup with itself each time.
    shader->GetDataInstance()->SetLink(VERTEXMAPSHADER_TAG, mesh->MakeTag(Tvertexmap));
    wrapper->GetOperatorContainer()->SetLink(KXSHADERNODE_LINK, shader);
    ASSERT_TRUE(Build(wrapper));
    // The inversion has not been switched on yet, so the entry's node is the lookup itself.
    LWShaderNode* lookup = entry.node;
    ASSERT_TRUE(lookup);
    // The sequence covers putting the inversion node in, taking it out and putting it in again.
    for (bool invert : {true, false, true}) {
        SCOPED_TRACE(invert);
        shader->GetDataInstance()->SetBool(VERTEXMAPSHADER_INVERT, invert);
        ASSERT_TRUE(Build(wrapper));
        // Without inversion the entry is the lookup. With it, the call below replaces this value
        // by the node behind the first input.
        LWShaderNode* source = entry.node;
        if (invert) {
            LWString output;
            ASSERT_TRUE(entry.node->GetParameterNode(entry.node->GetParameterIndex("inputv1"), source, output));
        }
        EXPECT_EQ(source, lookup);
        EXPECT_STREQ(source->GetName(), "n.KXShader.VertexAttributeLookup");
    }
}

TEST_F(KXWrapperBuild, NoLookupNodeFailsTheBuild)
{
    GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
    wrapper->GetOperatorContainer()->SetLink(KXSHADERNODE_LINK, material->AddShader(Xvertexmap));
    // A node of another class holds the lookup's name, so the core has none for it.
    LWShaderNode* squatter = LW_ShaderNode_Get("n.KXShader.VertexAttributeLookup", "LWMath");
    ASSERT_TRUE(squatter);
    EXPECT_FALSE(Build(wrapper));
    // The entry stays empty after the failure, so TearDown has nothing of the wrapper's to
    // release.
    EXPECT_EQ(entry.node, nullptr);
    // The test owns this node, and TearDown expects a count of 0, so it has to be released here.
    LW_ShaderNode_Release(squatter);
}

// The instance is filled by hand and no build takes place. The context needs only the instance for
// this question.
TEST_F(KXWrapperBuild, TheWrapperOutputIsTheInstanceNodesFirstOutput)
{
    SceneMaterialInstance instance;
    instance.nodes.push_back(ShaderNodeEntry{LW_ShaderNode_Get("w", "LWColorMaker"), {}});
    MaterialBuildContext context;
    context.instance = &instance;
    LWShaderNode* node = nullptr;
    std::string output;
    ASSERT_TRUE(GetKXShaderWrapperOutput(node, output, 0, context));
    EXPECT_EQ(node, instance.nodes[0].node);
    EXPECT_EQ(output, "outColor");
    EXPECT_FALSE(GetKXShaderWrapperOutput(node, output, 1, context));
    // The variable still held the node of the successful call, so null shows that a refusal clears
    // it and leaves no stale node behind.
    EXPECT_EQ(node, nullptr);
    // The node obtained above belongs to the instance, and TearDown's count would not be 0 if it
    // were kept.
    instance.Release();
}

TEST_F(GraphNodes, TheHostShaderSamplesItsPreviewBitmapAtTheFractionalCoordinates)
{
    XlwShaderData data;
    data.previewColor[0] = 0.25;
    ChannelData cd;
    // Only the first component was set, and the other two come out as 0.
    EXPECT_EQ(data.Output(nullptr, cd), Vector(0.25, 0.0, 0.0)); // no bitmap: the flat colour

    data.previewBitmap = kx::AllocBitmap();
    ASSERT_TRUE(data.previewBitmap);
    ASSERT_EQ(data.previewBitmap->Init(4, 4, 48), IMAGERESULT_OK);
    // Every pixel stores its own position as colour, so a sample tells which pixel was read.
    // Column 1 and row 3 give (0.25, 0.75, 1).
    for (Int32 y = 0; y < 4; ++y)
        for (Int32 x = 0; x < 4; ++x) {
            const float rgb[3] = {float(x) / 4.0f, float(y) / 4.0f, 1.0f};
            // The 12 is the size of one pixel in the buffer: three floats of 4 bytes each.
            ASSERT_TRUE(data.previewBitmap->SetPixelRow(x, y, 1, rgb, 12, PIXELFORMAT_RGB_FLOAT, 0));
        }
    const auto at = [&](double u, double v) {
        ChannelData c;
        c.p = Vector(u, v, 0.0);
        return data.Output(nullptr, c);
    };
    // Only the fraction counts: 1.25 becomes 0.25, and -0.25 - floor(-0.25) = -0.25 + 1 = 0.75.
    EXPECT_EQ(at(1.25, -0.25), at(0.25, 0.75));
    EXPECT_EQ(at(0.25, 0.75), Vector(0.25, 0.75, 1.0)); // channels as fractions of their maximum
    // Just below 0, u - floor(u) rounds to 1: the last column, not past it.
    EXPECT_EQ(at(std::nextafter(0.0, -1.0), 0.0), Vector(0.75, 0.0, 1.0));
    // A wrapped coordinate of exactly 1 would give column 1 * 4 = 4, one past the last, and the
    // red of 0.75 above shows column 3 instead. Freeing the render data must also reset the
    // pointer, or a later sample would read a freed bitmap.
    data.FreeRender(nullptr);
    EXPECT_EQ(data.previewBitmap, nullptr);
}

// Goes through the host's shader object and not the plugin data, so that each call has to arrive
// at the right slot: creation, parameter write, enabling, copying, render start, sampling and
// render end.
TEST_F(GraphNodes, TheHostCallsTheShaderSlotsOfAnXlwshader)
{
    Element* shader = material->AddShader(ID_XLWSHADER);
    ASSERT_TRUE(shader);
    auto* s = dynamic_cast<Shader*>(shader);
    auto* data = dynamic_cast<XlwShaderData*>(s->ShaderPluginData());
    ASSERT_TRUE(data);
    EXPECT_EQ(shader->GetDataInstance()->GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);
    ASSERT_TRUE(shader->SetParameter(DescriptionId(SHADERNODE_CLASS), HostVariant(HostString("GraphProbe")), 0));
    EXPECT_EQ(shader->GetDataInstance()->GetString(SHADERNODE_CLASS).ToUtf8(), "GraphProbe");
    // The overrides are keyed by parameter id. An id without an entry, such as the colour's,
    // counts as enabled.
    data->state.enablingOverrides.SetBool(kProbeRough, false);
    EXPECT_FALSE(shader->GetEnabling(DescriptionId(kProbeRough)));
    EXPECT_TRUE(shader->GetEnabling(DescriptionId(kProbeColor)));

    // The clone is not inserted into the material, so the pointer here owns it and deletes it at
    // the end of the test.
    std::unique_ptr<HostElement> copy(shader->GetClone());
    auto* copied = dynamic_cast<XlwShaderData*>(dynamic_cast<Shader*>(copy.get())->ShaderPluginData());
    ASSERT_TRUE(copied);
    // The fallback is true, so only an entry that was really copied can give false.
    EXPECT_FALSE(copied->state.enablingOverrides.GetBool(kProbeRough, true));

    EXPECT_EQ(s->InitRender(InitRenderStruct(&doc())), 0);
    EXPECT_TRUE(data->evaluated);
    // The preview is the colour parameter's value: the class default.
    EXPECT_EQ(s->Sample(ChannelData()), Vector(0.5, 0.25, 0.125));
    // Ends the render that InitRender began, once the sampling is done.
    s->FreeRender();
}

TEST_F(GraphNodes, TheHostShaderRendersItsTexturePreviewOrItsFlatColour)
{
    // A 2 x 1 image: red on the left, blue on the right.
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("lwkx-xlw-preview-" + std::to_string(getpid()) + ".png")).string();
    // The bitmap is freed right after it has been saved, so the shader can get the pixels only by
    // loading the file.
    HostBitmap* image = kx::AllocBitmap();
    ASSERT_EQ(image->Init(2, 1, 24), IMAGERESULT_OK);
    const float pixels[6] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    ASSERT_TRUE(image->SetPixelRow(0, 0, 2, pixels, 12, PIXELFORMAT_RGB_FLOAT, 0));
    ASSERT_EQ(image->Save(HostPath(path.c_str()), IMAGEFORMAT_PNG, nullptr, 0), IMAGERESULT_OK);
    kx::FreeBitmap(image);

    auto* shader = dynamic_cast<Shader*>(material->AddShader(ID_XLWSHADER));
    auto* data = dynamic_cast<XlwShaderData*>(shader->ShaderPluginData());
    ASSERT_TRUE(data);
    ChannelData right;
    // Across two columns u = 0.75 gives 0.75 * 2 = 1.5, so column 1 is read, the blue one.
    right.p = Vector(0.75, 0.5, 0.0);
    // Kind 2 takes the preview from the file and kind 1 from the flat colour. The state is set
    // directly, as no shader class is involved in this test.
    data->state.preview.kind = 2;
    data->state.preview.file.path = HostString(path.c_str());
    EXPECT_EQ(shader->InitRender(InitRenderStruct(&doc())), 0);
    ASSERT_TRUE(data->previewBitmap);
    EXPECT_EQ(shader->Sample(right), Vector(0.0, 0.0, 1.0));
    shader->FreeRender();
    EXPECT_EQ(data->previewBitmap, nullptr);

    data->state.preview.kind = 1;
    // Only red is changed, so the expected (0.5, 1, 1) shows that the other two components start
    // at 1.
    data->state.preview.color[0] = 0.5;
    EXPECT_EQ(shader->InitRender(InitRenderStruct(&doc())), 0);
    // Nothing is loaded for a flat colour, and the bitmap of the previous render must not come
    // back.
    EXPECT_EQ(data->previewBitmap, nullptr);
    EXPECT_EQ(shader->Sample(right), Vector(0.5, 1.0, 1.0));
    shader->FreeRender();
    std::filesystem::remove(path);
}

TEST_F(GraphNodes, OnlyTimeAndAnimatedHostShadersAnimateAndShaderClassesDependOnTime)
{
    // No such image file is written by the test, so the answer has to come from the stored
    // settings, the frame range 1 to 10 and the movie mode.
    Element* movie = material->AddShader(Xbitmap);
    movie->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath("frames_001.png")));
    movie->GetDataInstance()->SetInt32(BITMAP_MOVIEMODE, 0);
    movie->GetDataInstance()->SetInt32(BITMAP_FIRSTFRAME, 1);
    movie->GetDataInstance()->SetInt32(BITMAP_LASTFRAME, 10);
    Element* still = material->AddShader(Xcolor);
    GraphNode* movieWrapper = Make(ID_GV_KXSHADER, "Movie");
    movieWrapper->GetOperatorContainer()->SetLink(KXSHADERNODE_LINK, movie);
    GraphNode* stillWrapper = Make(ID_GV_KXSHADER, "Still");
    stillWrapper->GetOperatorContainer()->SetLink(KXSHADERNODE_LINK, still);
    // The two questions are independent. The time node is animated but not time-dependent, and a
    // shader of a time-dependent class is the reverse. A wrapper answers for the shader it links
    // to.
    struct Case {
        const char* what;
        GraphNode* node;
        bool animated, timeDependent;
    } cases[] = {
        {"time", Make(GVtime, "Time"), true, false},
        {"a shader", MakeShader("GraphProbe", "Probe"), false, false},
        {"a time-dependent class", MakeShader("GraphClock", "Clock"), false, true},
        {"a wrapped movie", movieWrapper, true, false},
        {"a wrapped colour", stillWrapper, false, false},
        {"the output", Make(ID_GV_OUTPUT, "Output"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(IsGraphNodeAnimated(c.node), c.animated);
        EXPECT_EQ(IsGraphNodeTimeDependent(c.node), c.timeDependent);
    }
    EXPECT_FALSE(IsGraphNodeAnimated(nullptr));
}

} // namespace
