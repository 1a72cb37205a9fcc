// The preview of one colour-like parameter: from its stored value by type, from the preview of
// the shader (or referenced shader) that feeds it, and its weight.
#include "GraphTestSupport.h"
#include "support/LWFileType.h"

#include "ShaderInfo.h"

#include <kx/gradient.h>

#include <memory>
#include <vector>

using namespace kxhost;

namespace {

// GraphProbe's parameters by position.
constexpr Int32 kColour = 0, kRough = 1, kTex = 4;

// Carries nothing but the port: GetValue is empty and Calculate does nothing. A colour seen in
// these tests therefore came from the feeding shader or from the stored values, not from this
// object.
class TestInValue final : public HostInValue {
public:
    explicit TestInValue(HostGraphPort* p) : port(p) {}
    HostGraphPort* GetPort() const override { return port; }
    bool Calculate(HostCalcRun*) override { return true; }
    HostVariant GetValue() const override { return HostVariant(); }
    HostGraphPort* port;
};

// Inputs hands out tables of bare pointers into `values`, so a table may be used for as long as
// the fixture lives, even after Inputs is called again for another node.
class GraphPreview : public GraphNodeFixture {
protected:
    void SetUp() override
    {
        GraphNodeFixture::SetUp();
        // The registration receives the object's address, so the object has to outlive this
        // function; a plain local would leave a dangling pointer behind.
        static LWColorAlphaClass colorClass;
        RegisterCustomDataType(LWCOLORALPHA_DATATYPE, "LWColorAlpha", &colorClass);
        RegisterLWFileType();
        probe = ShaderInfo::GetGUIInfo("GraphProbe");
        // A fatal failure in SetUp keeps the test body from running, which matters because Inputs
        // dereferences `probe` without a check.
        ASSERT_TRUE(probe);
    }
    // The node's input ports by parameter position, as its calculation hands them over.
    std::vector<HostInValue*> Inputs(GraphNode* node)
    {
        // One slot per parameter, indexed by position and not by port id. A parameter without an
        // input port keeps its null, so the table's size does not depend on the ports.
        std::vector<HostInValue*> table(size_t(probe->GetParamCount()), nullptr);
        // Port ids are 10000 plus the position: kTex, at 4, is looked up as port 10004.
        for (Int32 i = 0; i < probe->GetParamCount(); ++i)
            if (HostGraphPort* port = node->GetInPortById(10000 + i)) {
                // The objects live on the heap, so the pointers already put into a table stay
                // valid when `values` grows and moves its elements.
                values.push_back(std::make_unique<TestInValue>(port));
                table[size_t(i)] = values.back().get();
            }
        return table;
    }
    // A shader node whose own preview is a known colour.
    GraphNode* Upstream(const char* name, double r, double g, double b, NodeGraph* in = nullptr)
    {
        GraphNode* node = MakeShader("GraphProbe", name, in);
        auto* data = DataOf<ShaderNodeData>(node);
        // EXPECT, because the fatal ASSERT macros only work in functions that return void; the
        // `if` below then guards the access.
        EXPECT_TRUE(data);
        if (data) {
            ShaderPreviewInfo& p = data->state.preview;
            // All of these differ from a fresh preview, which is white with alpha 1, weight 1 and
            // kind 0, so a copied field can be told from one left alone.
            p.color[0] = r, p.color[1] = g, p.color[2] = b;
            p.alpha = 0.5;
            p.weight = 0.25;
            p.kind = 1;
            p.colourParameter = 7;
        }
        return node;
    }

    const LWShaderGUIInfo* probe = nullptr;
    // Owns the inputs of all nodes a test asks for; a second call of Inputs appends and removes
    // nothing.
    std::vector<std::unique_ptr<TestInValue>> values;
};

// The checks are not fatal, so a wrong preview reports all its differing fields at once. In these
// tests kind 1 goes with a colour, 2 with a texture file and 0 with a preview nothing was written
// to.
void ExpectColour(const ShaderPreviewInfo& p, double r, double g, double b, double alpha, Int32 kind)
{
    EXPECT_DOUBLE_EQ(p.color[0], r);
    EXPECT_DOUBLE_EQ(p.color[1], g);
    EXPECT_DOUBLE_EQ(p.color[2], b);
    EXPECT_DOUBLE_EQ(p.alpha, alpha);
    EXPECT_EQ(p.kind, kind);
}

} // namespace

// No input table is passed, so the value can only come from the container. The weight index of -1
// keeps the weight out of the test.
TEST_F(GraphPreview, StoredValuesBecomeColoursByTheirType)
{
    struct Case {
        const char* what;
        Int32 position;
        HostVariant value;
        double r, g, b;
    } cases[] = {
        {"a real above one is clamped", kRough, HostVariant(2.5), 1, 1, 1},
        {"a negative real is black", kRough, HostVariant(-1.0), 0, 0, 0},
        {"a real inside stays", kRough, HostVariant(0.25), 0.25, 0.25, 0.25},
        {"a colour", kColour, HostVariant(Vector(0.2, 0.4, 0.6)), 0.2, 0.4, 0.6},
        {"a colour never stored is black", kColour, HostVariant(), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BaseContainer evaluated;
        // A value never stored is a key that is missing, not a key holding an empty variant.
        if (!c.value.IsNone())
            evaluated.Set(c.position, c.value);
        ShaderPreviewInfo preview;
        // A path and an alpha left from an earlier preview must not survive: the call has to clear
        // the one and put the other back to 1.
        preview.file.path = HostString("old.png");
        preview.alpha = 0.5;
        ComputeParameterPreview(preview, 0, c.position, -1, probe, nullptr, evaluated, &doc());
        ExpectColour(preview, c.r, c.g, c.b, 1.0, 1);
        EXPECT_TRUE(preview.file.path.IsEmpty());
    }
}

TEST_F(GraphPreview, TexturesKeepTheirFileAndShowTheClassesInvalidColourOrBlack)
{
    LWFile file;
    file.Reset();
    file.path = HostString("bricks.png");
    file.colorspace = HostString("sRGB");
    BaseContainer evaluated;
    // Custom data is held through a shared pointer to a const object. The LWFile is copied into
    // it, so the same local can fill the sampler's container below.
    evaluated.Set(kTex, HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<LWFile>(file))));
    ShaderPreviewInfo preview;
    ComputeParameterPreview(preview, 0, kTex, -1, probe, nullptr, evaluated, &doc());
    ExpectColour(preview, 0, 0, 0, 1.0, 2);
    EXPECT_EQ(preview.file.path.ToUtf8(), "bricks.png");
    EXPECT_EQ(preview.file.colorspace.ToUtf8(), "sRGB");

    // The sampler's invalid colour is an RGB colour, not one with alpha: black as well.
    const LWShaderGUIInfo* sampler = ShaderInfo::GetGUIInfo("TextureSampler");
    ASSERT_TRUE(sampler);
    BaseContainer samplerValues;
    samplerValues.Set(0, HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<LWFile>(file))));
    // Magenta would show as 1, 0, 1 if the preview took this stored colour; the expected black
    // proves that it does not.
    samplerValues.Set(4, HostVariant(Vector(1, 0, 1)));
    ShaderPreviewInfo sampled;
    ComputeParameterPreview(sampled, 0, 0, -1, sampler, nullptr, samplerValues, &doc());
    ExpectColour(sampled, 0, 0, 0, 1.0, 2);

    // Without a stored file, and for a negative position, nothing changes.
    ShaderPreviewInfo untouched;
    ComputeParameterPreview(untouched, 0, kTex, -1, probe, nullptr, BaseContainer(), &doc());
    ComputeParameterPreview(untouched, 0, -1, kRough, probe, nullptr, evaluated, &doc());
    // One object goes through both calls and must still hold the values it was made with.
    ExpectColour(untouched, 1, 1, 1, 1.0, 0);
    EXPECT_DOUBLE_EQ(untouched.weight, 1.0);
}

TEST_F(GraphPreview, AFeedingShaderGivesItsPreviewAndAMathNodeTheStoredValue)
{
    GraphNode* target = MakeShader("GraphProbe", "Target");
    GraphNode* source = Upstream("Source", 0.1, 0.2, 0.3);
    ASSERT_TRUE(Wire(source, 50000, target, 10000 + kColour));
    GraphNode* constant = Make(GVconstant, "Maths");
    ASSERT_TRUE(Wire(constant, 100, target, 10000 + kRough));
    const std::vector<HostInValue*> inputs = Inputs(target);

    BaseContainer evaluated;
    // The stored 0.9 differs from the source's 0.1, 0.2, 0.3, so the result shows which of the two
    // won.
    evaluated.Set(kColour, HostVariant(Vector(0.9, 0.9, 0.9)));
    evaluated.SetFloat(kRough, 0.75);
    ShaderPreviewInfo preview;
    preview.colourParameter = 3;
    ComputeParameterPreview(preview, 0, kColour, -1, probe, &inputs, evaluated, &doc());
    ExpectColour(preview, 0.1, 0.2, 0.3, 0.5, 1);
    // With a weight index of -1, the 0.25 can only be the weight copied from the source's preview.
    EXPECT_DOUBLE_EQ(preview.weight, 0.25);
    EXPECT_EQ(preview.colourParameter, 3); // the indexes stay the target's

    ShaderPreviewInfo fromMaths;
    // This port is connected too, but to a node that is no shader and has no preview to give, so
    // the stored 0.75 is spread over the three channels.
    ComputeParameterPreview(fromMaths, 0, kRough, -1, probe, &inputs, evaluated, &doc());
    ExpectColour(fromMaths, 0.75, 0.75, 0.75, 1.0, 1);
}

TEST_F(GraphPreview, AWeightIsOneWhenConnectedTheStoredRealOtherwiseAndIndexZeroLeavesIt)
{
    GraphNode* target = MakeShader("GraphProbe", "Target");
    GraphNode* weightSource = Make(GVconstant, "Weight");
    ASSERT_TRUE(Wire(weightSource, 100, target, 10000 + kRough));
    const std::vector<HostInValue*> connected = Inputs(target);
    BaseContainer evaluated;
    evaluated.Set(kColour, HostVariant(Vector(0.5, 0.5, 0.5)));
    evaluated.SetFloat(kRough, 0.3);
    struct Case {
        const char* what;
        Int32 weightIndex;
        const std::vector<HostInValue*>* inputs;
        const BaseContainer* values;
        double weight;
    } cases[] = {
        {"connected", kRough, &connected, &evaluated, 1.0},
        {"stored", kRough, nullptr, &evaluated, 0.3},
        {"never stored", 3, nullptr, &evaluated, 1.0},
        {"index zero", 0, nullptr, &evaluated, 0.7},
        {"no index", -1, &connected, &evaluated, 0.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ShaderPreviewInfo preview;
        // No case produces 0.7 by itself, so finding it afterwards means that the weight was not
        // written.
        preview.weight = 0.7;
        ComputeParameterPreview(preview, 0, kColour, c.weightIndex, probe, c.inputs, *c.values, &doc());
        EXPECT_DOUBLE_EQ(preview.weight, c.weight);
    }
}

// Relies on ResolveReferenceNode of the graph collection.
TEST_F(GraphPreview, AReferenceGivesThePreviewOfTheShaderItResolvesTo)
{
    kxhost::Material* other = doc().AddMaterial(ID_GRAPH_MATERIAL, "Referenced");
    NodeGraph& graph = other->Graph();
    GraphNode* output = Make(ID_GV_OUTPUT, "Output", &graph);
    GraphNode* source = Upstream("Source", 0.6, 0.4, 0.2, &graph);
    // The preview travels from Source through the Output node of the other material to the
    // reference, and from there to Target.
    ASSERT_TRUE(Wire(source, 50000, output, 10000));

    GraphNode* target = MakeShader("GraphProbe", "Target");
    GraphNode* reference = Make(ID_GV_REFERENCE, "Ref");
    ASSERT_TRUE(reference->SetParameter(DescriptionId(REFERENCENODE_LINK), HostVariant(HostLink(other->GetMarker())), 0));
    ASSERT_TRUE(Wire(reference, REFERENCENODE_OUTPUT, target, 10000 + kColour));
    const std::vector<HostInValue*> inputs = Inputs(target);
    BaseContainer evaluated;
    evaluated.Set(kColour, HostVariant(Vector(0.9, 0.9, 0.9)));
    ShaderPreviewInfo preview;
    ComputeParameterPreview(preview, 0, kColour, -1, probe, &inputs, evaluated, &doc());
    ExpectColour(preview, 0.6, 0.4, 0.2, 0.5, 1);

    // A reference to nothing leaves the preview as it was.
    GraphNode* empty = Make(ID_GV_REFERENCE, "Empty");
    GraphNode* second = MakeShader("GraphProbe", "Second");
    ASSERT_TRUE(Wire(empty, REFERENCENODE_OUTPUT, second, 10000 + kColour));
    const std::vector<HostInValue*> secondInputs = Inputs(second);
    ShaderPreviewInfo unchanged;
    ComputeParameterPreview(unchanged, 0, kColour, -1, probe, &secondInputs, evaluated, &doc());
    // Unlike a maths node, an unresolved reference does not fall back to the stored 0.9: the
    // preview stays white with kind 0.
    ExpectColour(unchanged, 1, 1, 1, 1.0, 0);
}
