// Starting values of the file, gradient and spline bundles of core nodes.
#include "NodeHost.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include "ShaderCatalogue.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NPortBundles.h"
#include "nodes/NodeSystem.h"
#include "support/LogCapture.h"

using namespace zentor;

namespace {

// Both the class id handed to the initialiser and the prefix of its input ids: an input is named
// by this, a dot and the parameter name. Find and BundlesNode must build that id the same way, or
// lookups return null.
constexpr const char* kNode = "lorvane4kx.nodes.core.bundles";

// Builds one port prototype by hand. With no children it is a leaf; bundles pass an empty Data
// because their values sit in the children.
PortPrototype Member(const char* id, Data value, std::vector<PortPrototype> children = {})
{
    PortPrototype p;
    p.id = Id(id);
    p.defaultValue = std::move(value);
    p.children = std::move(children);
    return p;
}

// The position (0.3, 0.4) and the flat tangents of length 1 differ from what the initialiser
// writes, (1, 1) and tangents of 0.2, so a check can tell a written member from an untouched one.
PortPrototype SplinePoint(const char* id)
{
    return Member(id, Data(),
                  {Member("positionx", Data(Float(0.3))), Member("positiony", Data(Float(0.4))),
                   Member("tangentleft", Data(Vector2{-1, 0})), Member("tangentright", Data(Vector2{1, 0}))});
}

// White at 0.5 is unlike the black at 0 expected of an initialised first knot. The bias has to
// keep its 0.5 there too.
PortPrototype Knot(const char* id)
{
    return Member(id, Data(), {Member("color", Data(Color{1, 1, 1})), Member("position", Data(Float(0.5))),
                               Member("bias", Data(Float(0.5)))});
}

// The member at the path below the input of that parameter.
const PortPrototype* Find(const NodePrototype& node, const char* param, std::initializer_list<const char*> path)
{
    // Stays null until an input matches, so an unknown parameter ends as a null result rather than
    // an error. With an empty path the input itself is returned.
    const PortPrototype* at = nullptr;
    for (const PortPrototype& input : node.inputs)
        if (input.id == Id(std::string(kNode) + "." + param))
            at = &input;
    for (const char* id : path) {
        // Tested before each descent, since the input or the previous step may have found nothing.
        if (!at)
            return nullptr;
        const PortPrototype* next = nullptr;
        for (const PortPrototype& child : at->children)
            if (child.id == Id(id))
                next = &child;
        // Becomes null if no child has the id. A missing last member is therefore returned as
        // null, which the tests also use to show that a point does not exist.
        at = next;
    }
    return at;
}

// Reads a default through Find. A missing member fails the test without ending it and yields T{},
// so the caller's own comparison still runs and nothing dereferences null.
template <class T>
T DefaultAt(const NodePrototype& node, const char* param, std::initializer_list<const char*> path)
{
    const PortPrototype* p = Find(node, param, path);
    EXPECT_NE(p, nullptr) << param;
    return p ? p->defaultValue.GetOr<T>(T{}) : T{};
}

class PortBundleDefaults : public NodeHostTest {
protected:
    // The data path is set first, then the catalogue and the registry are made; TearDown drops
    // them in the opposite order. A failed ASSERT here skips the test body, but googletest still
    // runs TearDown, which must then cope with a half-finished setup.
    void SetUp() override
    {
        NodeHostTest::SetUp();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/bundles"));
        ASSERT_TRUE(ShaderCatalogue::Create());
        ASSERT_TRUE(CreateNodeShaderRegistry());
        // Attached last, so that the assertion counts in the tests start after the setup above.
        m_log.Attach();
    }
    void TearDown() override
    {
        // The node system is ended before the registry and the catalogue are freed, and only if a
        // test really started it.
        if (m_started)
            NodeSystemEnd();
        FreeNodeShaderRegistry();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    // The class's inputs as its description builds them in this host, each bundle filled by hand.
    static NodePrototype BundlesNode(std::vector<PortPrototype> splinePoints, bool withFirstKnot = true)
    {
        NodePrototype node;
        // Prefixes the parameter name with the class id and adds the port without a value of its
        // own. The order of the calls below is the order of node.inputs, on which
        // MissingKnotsAndPoints relies.
        auto input = [&node](const char* param, std::vector<PortPrototype> children) {
            node.inputs.push_back(Member((std::string(kNode) + "." + param).c_str(), Data(), std::move(children)));
        };
        // This has to stay the first input and "path" its first member, because a later test
        // removes the path by position.
        input("file", {Member("path", Data(zentor::Url{"file:///old.png"})), Member("colorspace", Data(std::string("x")))});
        input("file_empty", {Member("path", Data(zentor::Url{"file:///own.png"}))});
        input("tex0", {Member("path", Data(zentor::Url{"file:///own.png"}))});
        // The knots end up as "#", "_0", "_1": the optional "_0" is inserted at index 1, behind
        // "#". Leaving it out gives a gradient that has knots but no first one.
        std::vector<PortPrototype> knots = {Knot("#"), Knot("_1")};
        if (withFirstKnot)
            knots.insert(knots.begin() + 1, Knot("_0"));
        input("ramp", std::move(knots));
        // "points" is the last member on purpose: the broken-spline case removes it with pop_back.
        input("spline", {Member("interpolation", Data(Int64(0))), Member("points", Data(), std::move(splinePoints))});
        // An input with no members at all, which the initialiser must pass over without an error.
        input("weight", {});
        return node;
    }

    LogCapture m_log;
    // Set only once NodeSystemStart has succeeded; TearDown reads it.
    bool m_started = false;
};

TEST_F(PortBundleDefaults, FileGradientAndSplineOfACoreNode)
{
    NodePrototype node = BundlesNode({SplinePoint("#"), SplinePoint("_0"), SplinePoint("_1")});
    ASSERT_TRUE(InitNodePortBundles(node, Id(kNode)).IsOk());

    // The file's path from the default string; an empty default and a texture keep their own.
    EXPECT_EQ(DefaultAt<zentor::Url>(node, "file", {"path"}).text, "relative://tex.png");
    // Only the path of a file bundle is replaced; its other members keep what the bundle gave
    // them.
    EXPECT_EQ(DefaultAt<std::string>(node, "file", {"colorspace"}), "x");
    EXPECT_EQ(DefaultAt<zentor::Url>(node, "file_empty", {"path"}).text, "file:///own.png");
    EXPECT_EQ(DefaultAt<zentor::Url>(node, "tex0", {"path"}).text, "file:///own.png");

    // The first knot black at 0, the rest as the bundle made them.
    EXPECT_EQ(DefaultAt<Color>(node, "ramp", {"_0", "color"}), (Color{0, 0, 0}));
    EXPECT_EQ(DefaultAt<Float>(node, "ramp", {"_0", "position"}), 0.0);
    EXPECT_EQ(DefaultAt<Float>(node, "ramp", {"_0", "bias"}), 0.5);
    EXPECT_EQ(DefaultAt<Color>(node, "ramp", {"_1", "color"}), (Color{1, 1, 1}));
    EXPECT_EQ(DefaultAt<Color>(node, "ramp", {"#", "color"}), (Color{1, 1, 1}));

    // A curve from the first point, which keeps its position, to (1, 1), tangents of 0.2.
    EXPECT_EQ(DefaultAt<Float>(node, "spline", {"points", "_0", "positionx"}), 0.3);
    EXPECT_EQ(DefaultAt<Float>(node, "spline", {"points", "_0", "positiony"}), 0.4);
    // Moved from the (0.3, 0.4) that SplinePoint gave it, while "_0" above stays where it was.
    EXPECT_EQ(DefaultAt<Float>(node, "spline", {"points", "_1", "positionx"}), 1.0);
    EXPECT_EQ(DefaultAt<Float>(node, "spline", {"points", "_1", "positiony"}), 1.0);
    for (const char* point : {"_0", "_1"}) {
        EXPECT_EQ(DefaultAt<Vector2>(node, "spline", {"points", point, "tangentleft"}), (Vector2{-0.2, -0.2}));
        EXPECT_EQ(DefaultAt<Vector2>(node, "spline", {"points", point, "tangentright"}), (Vector2{0.2, 0.2}));
    }
    // "#" is the first entry of the list, yet keeps its tangents: the points are picked by id, not
    // by their place.
    EXPECT_EQ(DefaultAt<Vector2>(node, "spline", {"points", "#", "tangentleft"}), (Vector2{-1, 0}));
    EXPECT_EQ(m_log.Assertions(), 0u);
}

TEST_F(PortBundleDefaults, MissingKnotsAndPoints)
{
    // Only "_0": its tangents and nothing else; no first knot: the gradient is left alone.
    NodePrototype node = BundlesNode({SplinePoint("_0")}, false);
    ASSERT_TRUE(InitNodePortBundles(node, Id(kNode)).IsOk());
    EXPECT_EQ(DefaultAt<Vector2>(node, "spline", {"points", "_0", "tangentright"}), (Vector2{0.2, 0.2}));
    EXPECT_EQ(DefaultAt<Float>(node, "spline", {"points", "_0", "positionx"}), 0.3);
    // A missing second point is no error, and none is created for it.
    EXPECT_EQ(Find(node, "spline", {"points", "_1"}), nullptr);
    // "_1" is not promoted to first knot when "_0" is missing: it keeps its white and its 0.5.
    EXPECT_EQ(DefaultAt<Color>(node, "ramp", {"_1", "color"}), (Color{1, 1, 1}));
    EXPECT_EQ(DefaultAt<Float>(node, "ramp", {"_1", "position"}), 0.5);

    // A spline without "points" fails; what was written before stays.
    NodePrototype broken = BundlesNode({});
    // Takes "points" away and leaves "interpolation", so the spline is still a bundle but an
    // incomplete one.
    for (PortPrototype& input : broken.inputs)
        if (input.id == Id(std::string(kNode) + ".spline"))
            input.children.pop_back();
    EXPECT_TRUE(InitNodePortBundles(broken, Id(kNode)).IsError());
    // The file and the ramp come before the spline in the inputs, so both were already written
    // when the spline failed. An error does not roll them back, and a caller may see a partly
    // initialised node.
    EXPECT_EQ(DefaultAt<zentor::Url>(broken, "file", {"path"}).text, "relative://tex.png");
    EXPECT_EQ(DefaultAt<Color>(broken, "ramp", {"_0", "color"}), (Color{0, 0, 0}));

    // A file bundle without its "path" member fails.
    NodePrototype noPath = BundlesNode({});
    // Drops "path", the first member of the first input, and leaves "colorspace".
    noPath.inputs[0].children.erase(noPath.inputs[0].children.begin());
    EXPECT_TRUE(InitNodePortBundles(noPath, Id(kNode)).IsError());
}

TEST_F(PortBundleDefaults, NodesOutsideTheRegistryAreLeftAlone)
{
    NodePrototype node = BundlesNode({SplinePoint("_0")});
    const NodePrototype before = node;
    // Compares two values that a successful run would overwrite, the file path and the colour of
    // the first knot. It is a sample, not a comparison of the whole node.
    auto unchanged = [&before](const NodePrototype& after) {
        return DefaultAt<zentor::Url>(after, "file", {"path"}) == DefaultAt<zentor::Url>(before, "file", {"path"}) &&
               DefaultAt<Color>(after, "ramp", {"_0", "color"}) == DefaultAt<Color>(before, "ramp", {"_0", "color"});
    };
    // The inputs keep the prefix of kNode whichever id is passed. Finding nothing to initialise
    // counts as success, and nothing is logged for it.
    for (const char* id : {"lorvane4kx.nodes.core.unknown", "lorvane4kx.node.output", "lorvane4kx.nodes.core.noparams"}) {
        EXPECT_TRUE(InitNodePortBundles(node, Id(id)).IsOk()) << id;
        EXPECT_TRUE(unchanged(node)) << id;
    }
    EXPECT_EQ(m_log.Assertions(), 0u);

    // An id that still carries its version is reported and finds nothing.
    EXPECT_TRUE(InitNodePortBundles(node, Id(std::string(kNode) + "@0123456789abcdef")).IsOk());
    EXPECT_TRUE(unchanged(node));
    // The count was 0 just above, so this one entry comes from the id with the version suffix.
    EXPECT_EQ(m_log.Assertions(), 1u);

    // Without a registry nothing is found either.
    FreeNodeShaderRegistry();
    // TearDown frees the registry once more after this test, so freeing has to tolerate that there
    // is none.
    EXPECT_TRUE(InitNodePortBundles(node, Id(kNode)).IsOk());
    EXPECT_TRUE(unchanged(node));
}

TEST_F(PortBundleDefaults, TemplatesOfTheCoreDatabaseStartWithThem)
{
    // Drops the registry from SetUp, so that the values checked below cannot come from it.
    FreeNodeShaderRegistry();
    LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/bundles"));
    ASSERT_TRUE(NodeSystemStart()) << Console();
    m_started = true;
    // InitNodePortBundles is not called in this test: the starting values must already be in place
    // when a template is loaded and instantiated.
    Result<NodeTemplateRef> t = Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), Id("lorvane4kx.nodes.core.fileonly"));
    ASSERT_TRUE(t.IsOk()) << t.GetError().ToString();
    Result<NodePrototypeRef> p = (*t)->Instantiate();
    ASSERT_TRUE(p.IsOk()) << p.GetError().ToString();
    // Both pointers refer into the prototype held by p, so p has to outlive them.
    const PortPrototype* file = nullptr;
    const PortPrototype* ramp = nullptr;
    for (const PortPrototype& input : (*p)->inputs) {
        if (input.id == Id("lorvane4kx.nodes.core.fileonly.file"))
            file = &input;
        if (input.id == Id("lorvane4kx.nodes.core.fileonly.ramp"))
            ramp = &input;
    }
    ASSERT_TRUE(file && ramp);
    // Looks one level down and returns null if the id is missing. That is why each step is
    // asserted before the next one dereferences it.
    auto child = [](const PortPrototype& port, const char* id) -> const PortPrototype* {
        for (const PortPrototype& c : port.children)
            if (c.id == Id(id))
                return &c;
        return nullptr;
    };
    ASSERT_NE(child(*file, "path"), nullptr);
    EXPECT_EQ(child(*file, "path")->defaultValue.GetOr<zentor::Url>(zentor::Url{}).text, "relative://tex.png");
    ASSERT_NE(child(*ramp, "_0"), nullptr);
    ASSERT_NE(child(*child(*ramp, "_0"), "position"), nullptr);
    // The fallback is -1 and not 0, so a position without a usable value cannot pass for the
    // expected 0.
    EXPECT_EQ(child(*child(*ramp, "_0"), "position")->defaultValue.GetOr<Float>(-1), 0.0);
}

} // namespace
