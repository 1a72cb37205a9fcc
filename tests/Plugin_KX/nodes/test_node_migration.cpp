// Older graphs: the import adapter on stored nodes (legacy gamma turned into colour spaces, the
// version stamp), and the document-load migration that applies the pending changes to live
// graphs, also from documents whose stored values are of the wrong kind.
#include "NodeSystemTest.h"

#include "ShaderCatalogue.h"
#include "nodes/NGraphNode.h"
#include "nodes/NMigration.h"
#include "nodes/NodeSystem.h"

#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace zentor;

namespace {

constexpr const char* kCore = "lorvane4kx.nodes.core.";
constexpr const char* kDefaultValue = "zentor.description.data.base.defaultvalue";

// A stored item for the adapter: its id, kind, template, attributes and children.
struct FakeItem final : SerializationData, SerializationAttributes {
    Id id;
    GraphKind kind = kGraphNode;
    Id baseTemplate;
    DataDictionary attributes;
    std::vector<std::shared_ptr<FakeItem>> children;
    NodePath path;

    bool GetPath(NodePath& out, GraphKind& outKind) const override
    {
        out = path;
        outKind = kind;
        return true;
    }
    SerializationAttributes& GetAttributes() override { return *this; }
    Id GetBaseTemplate() const override { return baseTemplate; }
    Result<void> GetChildren(const std::function<Result<void>(SerializationData&)>& visit) override
    {
        for (auto& c : children)
            if (Result<void> r = visit(*c); r.IsError())
                return r;
        return {};
    }
    struct View final : SerializationData {
        std::shared_ptr<FakeItem> item;
        bool GetPath(NodePath& p, GraphKind& k) const override { return item->GetPath(p, k); }
        SerializationAttributes& GetAttributes() override { return *item; }
        Id GetBaseTemplate() const override { return item->baseTemplate; }
        Result<void> GetChildren(const std::function<Result<void>(SerializationData&)>& v) override
        {
            return item->GetChildren(v);
        }
        std::unique_ptr<SerializationData> FindChild(const Id& id) override { return item->FindChild(id); }
    };
    std::unique_ptr<SerializationData> FindChild(const Id& childId) override
    {
        for (auto& c : children)
            if (c->id == childId) {
                auto view = std::make_unique<View>();
                view->item = c;
                return view;
            }
        return nullptr;
    }
    Data* Find(const Id& attribute) override { return const_cast<Data*>(attributes.Find(attribute)); }
    Result<Data*> FindOrInsert(const Id& attribute, Data initial) override
    {
        if (!attributes.Contains(attribute))
            (void)attributes.Set(attribute, std::move(initial));
        return const_cast<Data*>(attributes.Find(attribute));
    }

    // The stored node of a core class with the input ports and their stored defaults.
    static std::shared_ptr<FakeItem> Node(const std::string& cls, const std::map<std::string, Data>& ports)
    {
        auto node = std::make_shared<FakeItem>();
        node->id = Id("n");
        node->baseTemplate = Id(kCore + cls);
        node->path = {node->id};
        auto inputs = std::make_shared<FakeItem>();
        inputs->id = Id("<");
        inputs->kind = kGraphInputs;
        for (const auto& [name, value] : ports) {
            auto port = std::make_shared<FakeItem>();
            port->id = Id(kCore + cls + "." + name);
            port->kind = kGraphInputPort;
            (void)port->attributes.Set(Id(kDefaultValue), value);
            inputs->children.push_back(port);
        }
        node->children.push_back(inputs);
        return node;
    }
    Data Stored(const std::string& cls, const std::string& name) const
    {
        for (const auto& port : children[0]->children)
            if (port->id == Id(kCore + cls + "." + name))
                return port->attributes.Get(Id(kDefaultValue));
        return Data();
    }
    // The pending entry of the port (an empty value without one).
    Data Pending(const char* attribute, const std::string& port) const
    {
        const Data* dict = attributes.Find(Id(attribute));
        const DataDictionary* d = dict ? dict->GetPtr<DataDictionary>() : nullptr;
        return d ? d->Get(Id(kCore + port)) : Data();
    }
};

Data Cs(const char* token)
{
    return Data(HostString(token));
}

constexpr const char* kSRGB = "LW_INPUT_COLORSPACE_SRGB";
constexpr const char* kLinear = "LW_INPUT_COLORSPACE_SRGB_LINEAR";
constexpr const char* kRaw = "LW_INPUT_COLORSPACE_RAW";

} // namespace

TEST(LegacyNodeGamma, SwitchesAndGammaGiveTheColourSpace)
{
    const double justAbove = 1.0 + std::numeric_limits<double>::epsilon();
    struct Case {
        const char* cls;
        const char* slot; // "tex0", ...
        bool override, srgb;
        double gamma;
        const char* colorSpace;
        double gammaAfter;
    };
    const Case cases[] = {
        {"texturesampler", "tex0", true, false, 1.0, kRaw, 1.0},
        {"environment", "tex0", true, false, 1.0, kLinear, 1.0},
        {"sprite", "tex0", true, false, 1.0, kLinear, 1.0},
        {"texturesampler", "tex0", true, false, justAbove, kLinear, justAbove},
        {"texturesampler", "tex0", true, false, 2.2, kLinear, 2.2},
        {"texturesampler", "tex0", true, true, 2.2, kSRGB, 1.0},
        {"texturesampler", "tex0", false, false, 2.2, "", 1.0},
        {"texturesampler", "tex0", false, true, 1.0, "", 1.0},
        {"light_dome", "tex1", true, true, 2.2, kSRGB, 1.0},
    };
    for (const Case& c : cases) {
        const std::string s = c.slot;
        auto node = FakeItem::Node(c.cls, {{s + "_gammaoverride", Data(c.override)},
                                           {s + "_srgb", Data(c.srgb)},
                                           {s + "_gamma", Data(Float(c.gamma))}});
        ImportAdapter::AdaptNode(*node).IsOk();
        const std::string label = std::string(c.cls) + " " + s + " " + std::to_string(c.gamma);
        EXPECT_EQ(node->Pending(kPendingColorSpaceAttr, std::string(c.cls) + "." + s), Cs(c.colorSpace)) << label;
        EXPECT_EQ(node->Stored(c.cls, s + "_gamma"), Data(Float(c.gammaAfter))) << label;
        EXPECT_FALSE(node->attributes.Contains(Id(kPendingGammaAttr))) << label;
    }
}

TEST(LegacyNodeGamma, SlotsWithoutSwitchesAndFailingSlots)
{
    // The dome light's first slot has no sRGB switch: off.
    auto dome = FakeItem::Node("light_dome", {{"tex0_gammaoverride", Data(true)}, {"tex0_gamma", Data(Float(2.2))}});
    ImportAdapter::AdaptNode(*dome).IsOk();
    EXPECT_EQ(dome->Pending(kPendingColorSpaceAttr, "light_dome.tex0"), Cs(kLinear));

    // The camera map moves its gamma to another port, as a pending change only.
    auto camera = FakeItem::Node("cameramap", {{"gamma0", Data(Float(1.8))}});
    ImportAdapter::AdaptNode(*camera).IsOk();
    EXPECT_EQ(camera->Pending(kPendingColorSpaceAttr, "cameramap.tex0"), Cs(kLinear));
    EXPECT_EQ(camera->Pending(kPendingGammaAttr, "cameramap.tex0_gamma"), Data(Float(1.8)));
    EXPECT_EQ(camera->Stored("cameramap", "gamma0"), Data(Float(1.8)));

    // Slot 2 lacks its override port; a stored value of the wrong kind fails slot 4: both are
    // left, the others converted.
    std::map<std::string, Data> ports;
    for (int i = 0; i < 5; ++i) {
        const std::string s = "tex" + std::to_string(i);
        if (i != 2)
            ports[s + "_gammaoverride"] = i == 4 ? Data(Int64(1)) : Data(true);
        ports[s + "_srgb"] = Data(false);
        ports[s + "_gamma"] = Data(Float(2.2));
    }
    auto environment = FakeItem::Node("environment", ports);
    EXPECT_TRUE(ImportAdapter::AdaptNode(*environment).IsOk());
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(environment->Pending(kPendingColorSpaceAttr, "environment.tex" + std::to_string(i)),
                  i == 2 || i == 4 ? Data() : Cs(kLinear))
            << i;

    // A pending attribute that is no dictionary: the slot fails, nothing is lost or read beyond it.
    auto odd = FakeItem::Node("texturesampler", {{"tex0_gammaoverride", Data(true)},
                                                 {"tex0_srgb", Data(true)},
                                                 {"tex0_gamma", Data(Float(2.2))}});
    (void)odd->attributes.Set(Id(kPendingColorSpaceAttr), Data(HostString("not a dictionary")));
    EXPECT_TRUE(ImportAdapter::AdaptNode(*odd).IsOk());
    EXPECT_EQ(odd->attributes.Get(Id(kPendingColorSpaceAttr)), Data(HostString("not a dictionary")));
}

TEST(ImportAdapter, StampsAndVersions)
{
    auto legacy = [] {
        return FakeItem::Node("texturesampler", {{"tex0_gammaoverride", Data(true)},
                                                 {"tex0_srgb", Data(true)},
                                                 {"tex0_gamma", Data(Float(2.2))}});
    };
    // Stamped: nothing converted. A stamp of another type counts as version 0.
    auto stamped = legacy();
    (void)stamped->attributes.Set(Id(kImportAdapterVersionAttr), Data(Int64(1)));
    ASSERT_TRUE(ImportAdapter::AdaptNode(*stamped).IsOk());
    EXPECT_FALSE(stamped->attributes.Contains(Id(kPendingColorSpaceAttr)));
    auto oddStamp = legacy();
    (void)oddStamp->attributes.Set(Id(kImportAdapterVersionAttr), Data(HostString("1")));
    ASSERT_TRUE(ImportAdapter::AdaptNode(*oddStamp).IsOk());
    EXPECT_EQ(oddStamp->Pending(kPendingColorSpaceAttr, "texturesampler.tex0"), Cs(kSRGB));

    // A group (no plug-in template) is descended into; its port lists are not.
    auto group = std::make_shared<FakeItem>();
    group->id = Id("g");
    group->baseTemplate = Id("zentor.node.group");
    group->path = {group->id};
    auto inner = legacy();
    inner->path = {group->id, inner->id};
    auto ports = std::make_shared<FakeItem>();
    ports->id = Id("<");
    ports->kind = kGraphInputs;
    auto port = std::make_shared<FakeItem>();
    port->kind = kGraphInputPort;
    port->baseTemplate = Id("lorvane4kx.portbundle.file");
    ports->children.push_back(port);
    group->children = {inner, ports};
    ASSERT_TRUE(ImportAdapter::AdaptPorts(*group).IsOk());
    EXPECT_EQ(inner->attributes.Get(Id(kImportAdapterVersionAttr)), Data(Int64(1)));
    EXPECT_FALSE(group->attributes.Contains(Id(kImportAdapterVersionAttr)));
    EXPECT_FALSE(port->attributes.Contains(Id(kImportAdapterVersionAttr)));
    ASSERT_TRUE(ImportAdapter::AdaptNode(*group).IsOk());
    EXPECT_FALSE(inner->attributes.Contains(Id(kPendingColorSpaceAttr))); // stamped now
}

namespace {

// Live graphs from documents whose node material holds the nodes given (JSON text).
class NodeMigrationTest : public NodeSystemTest {
protected:
    void SetUp() override
    {
        NodeSystemTest::SetUp();
        if (HasFatalFailure())
            return;
    }
    void TearDown() override
    {
        document.reset();
        NodeSystemTest::TearDown();
    }
    void Load(const std::string& nodes)
    {
        const std::string text =
            R"({"kxd": 1, "document": {"materials": [{"type": 5703, "name": "Node", "nodeSpaces": {"lorvane4kx.class.nodespace": {"nodes": [)" +
            nodes + "]}}}]}}";
        std::string error;
        document = kxhost::ReadDocumentText(text, "migrate.kxd", error);
        ASSERT_NE(document, nullptr) << error;
        material = static_cast<kxhost::Material*>(document->Materials().first);
        graph = HostMaterialGetNodeGraph(material, Id("lorvane4kx.class.nodespace"));
        ASSERT_TRUE(graph);
    }
    GraphNode At(const std::vector<std::string>& path) const
    {
        NodePath ids;
        for (const std::string& id : path)
            ids.push_back(Id(id));
        return graph->GetNode(ids);
    }
    Data Value(const GraphNode& item, const char* attribute) const
    {
        Result<Data> v = GraphNodeGetValue(item, Id(attribute));
        return v.IsOk() ? *v : Data();
    }
    GraphNode Port(const GraphNode& node, const std::string& port, const char* member = nullptr) const
    {
        Result<GraphNode> p = GraphNodeFindChild(*GraphNodeGetInputs(node), Id(kCore + port), kGraphAny);
        if (p.IsOk() && member)
            p = GraphNodeFindChild(*p, Id(member), kGraphAny);
        return p.IsOk() ? *p : GraphNode();
    }

    std::unique_ptr<kxhost::Document> document;
    kxhost::Material* material = nullptr;
    GraphModelRef graph;
};

std::string Sampler(const std::string& id, const std::string& attributes)
{
    return R"({"id": ")" + id + R"(", "asset": "lorvane4kx.nodes.core.texturesampler", "attributes": )" + attributes +
           "}";
}

} // namespace

TEST_F(NodeMigrationTest, PendingChangesAreAppliedOncePerNode)
{
    const std::string space = R"({"lorvane4kx.nodeschema1.setcolorspace": {"dict": {"lorvane4kx.nodes.core.texturesampler.tex0": "LW_INPUT_COLORSPACE_SRGB"}}})";
    const std::string gamma = R"({"lorvane4kx.nodeschema1.setgamma": {"dict": {"lorvane4kx.nodes.core.texturesampler.alpha_multiplier": 0.5}}})";
    Load(Sampler("plain", "{}") + ", " + Sampler("gammaonly", gamma) + R"(, {"id": "g", "group": true, "nodes": [)" +
         Sampler("inner", space) + "]}");
    const UInt64 before = graph->GetModificationStamp();
    EXPECT_EQ(MigrateDocumentNodeMaterials(document.get()), 2);
    EXPECT_EQ(graph->GetModificationStamp(), before + 1);
    EXPECT_EQ(Value(Port(At({"g", "inner"}), "texturesampler.tex0", "colorspace"), kDefaultValue),
              Data(HostString(kSRGB)));
    EXPECT_TRUE(Value(At({"g", "inner"}), kPendingColorSpaceAttr).IsEmpty());
    EXPECT_EQ(Value(Port(At({"gammaonly"}), "texturesampler.alpha_multiplier"), kDefaultValue), Data(Float(0.5)));
    EXPECT_TRUE(Value(At({"gammaonly"}), kPendingGammaAttr).IsEmpty());
    // Nothing left to do: the transaction is rolled back.
    const UInt64 after = graph->GetModificationStamp();
    EXPECT_EQ(MigrateDocumentNodeMaterials(document.get()), 0);
    EXPECT_EQ(graph->GetModificationStamp(), after);
}

// Pending changes from a document that cannot be applied leave the node as it was.
TEST_F(NodeMigrationTest, ChangesThatCannotBeAppliedKeepTheirAttributes)
{
    const char* cases[] = {
        // a port without a "colorspace" child
        R"({"lorvane4kx.nodeschema1.setcolorspace": {"dict": {"lorvane4kx.nodes.core.texturesampler.alpha_multiplier": "LW_INPUT_COLORSPACE_RAW"}}})",
        // a colour space that is no text
        R"({"lorvane4kx.nodeschema1.setcolorspace": {"dict": {"lorvane4kx.nodes.core.texturesampler.tex0": 3}}})",
        // a gamma that is no float
        R"({"lorvane4kx.nodeschema1.setgamma": {"dict": {"lorvane4kx.nodes.core.texturesampler.alpha_multiplier": "2.2"}}})",
        // a port the node lacks
        R"({"lorvane4kx.nodeschema1.setgamma": {"dict": {"lorvane4kx.nodes.core.texturesampler.nosuch": 2.2}}})",
        // no dictionary
        R"({"lorvane4kx.nodeschema1.setcolorspace": 7})",
    };
    for (const char* attributes : cases) {
        Load(Sampler("s", attributes));
        const UInt64 before = graph->GetModificationStamp();
        EXPECT_EQ(MigrateDocumentNodeMaterials(document.get()), 0) << attributes;
        EXPECT_EQ(graph->GetModificationStamp(), before) << attributes;
        const GraphNode s = At({"s"});
        EXPECT_FALSE(Value(s, kPendingColorSpaceAttr).IsEmpty() && Value(s, kPendingGammaAttr).IsEmpty())
            << attributes;
    }
    document.reset();
    EXPECT_EQ(MigrateDocumentNodeMaterials(nullptr), 0);
}
