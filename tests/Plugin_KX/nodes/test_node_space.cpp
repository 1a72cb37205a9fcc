// The node space's data after Init, a second Init on the same space, and the preview providers
// chosen by a request's intent.
#include "NodeHost.h"

#include "nodes/NNodeSpace.h"
#include "nodes/NNodeUtils.h"

using namespace zentor;

namespace {

// Checks what initialising a node space writes into its data, what a repeated initialisation
// replaces, and which provider class a preview request receives. The space is made through the
// same init function that the second test calls again directly, and the data is read back by id.
// Some entries are compared by value, others by identity with the object held by the space's
// component. The preview test needs no space: it passes request dictionaries to the configure
// function and reads the provider stored in them.
class NodeSpaceData : public NodeHostTest {
protected:
    // A space initialised with data that already holds one entry of the space's description.
    ObjectRef MakeSpace()
    {
        // This entry exists before the init runs, so finding it first in the key list later shows
        // that the init adds to the description's data and does not overwrite it.
        DataDictionary described;
        EXPECT_TRUE(described.Set(Id("test.described"), Data(Int64(7))).IsOk());
        Result<ObjectRef> space = CreateInitializedNodeSpace(described);
        // EXPECT is used because ASSERT cannot leave a function that returns a value. On failure
        // the result is null, which the callers assert on.
        EXPECT_TRUE(space.IsOk()) << space.GetError().ToString();
        return space.IsOk() ? *space : nullptr;
    }
};

TEST_F(NodeSpaceData, InitSetsTheFifteenEntriesInOrder)
{
    ObjectRef space = MakeSpace();
    ASSERT_TRUE(space);
    const DataDictionary* data = SpaceData(*space);
    ASSERT_NE(data, nullptr);
    std::vector<std::string> keys;
    for (const Id& key : data->GetKeys())
        keys.push_back(key.GetString());
    // Sixteen keys: the described one, then the fifteen from the init. Comparing vectors checks
    // the order and the exact spelling too, including the upper-case IMAGENODEPORTS.
    const std::vector<std::string> expected = {
        "test.described",
        "zentor.nodes.nodespace.nodesystemclass",
        "zentor.nodes.nodespace.creatematerialgraphfunc",
        "zentor.nodes.nodespace.configurepreviewimagerequestfunc",
        "zentor.nodes.nodespace.disablepreviews",
        "zentor.nodes.nodespace.materialendnodeids",
        "zentor.nodes.nodespace.materialpreviewids",
        "zentor.nodes.nodespace.imagenodeassetid",
        "zentor.nodes.nodespace.IMAGENODEPORTS",
        "zentor.nodes.nodespace.imagenodesetup",
        "zentor.nodes.nodespace.materialexchangebundleids",
        "zentor.nodes.nodespace.materialexchangeclass",
        "zentor.nodes.nodespace.materialmessagehandlerfunc",
        "zentor.nodes.nodespace.layerseturl",
        "zentor.nodes.nodespace.renderers",
        "zentor.nodes.nodespace.nodematerialimportclass",
    };
    EXPECT_EQ(keys, expected);

    EXPECT_EQ(data->Get<bool>(Id("zentor.nodes.nodespace.disablepreviews")).GetValue(), false);
    // The empty fallback turns a missing entry into a failed size check, so renderers[0] is not
    // touched.
    const DataArray renderers = data->GetOr<DataArray>(Id("zentor.nodes.nodespace.renderers"), {});
    ASSERT_EQ(renderers.size(), 1u);
    EXPECT_EQ(renderers[0].GetOr<Int64>(0), 1036219);
    const IdArray output = {Id("lorvane4kx.node.output")};
    EXPECT_EQ(data->GetOr<IdArray>(Id("zentor.nodes.nodespace.materialendnodeids"), {}), output);
    EXPECT_EQ(data->GetOr<IdArray>(Id("zentor.nodes.nodespace.materialpreviewids"), {}), output);
    EXPECT_EQ(data->GetOr<IdArray>(Id("zentor.nodes.nodespace.materialexchangebundleids"), {}),
              IdArray{Id("zentor.nodespace.exchange.bundle.viewportmaterial")});
    EXPECT_EQ(data->GetOr<Id>(Id("zentor.nodes.nodespace.imagenodeassetid"), Id()),
              Id("lorvane4kx.nodes.core.texturesampler"));

    const ImageNodePorts* ports = data->Find(Id("zentor.nodes.nodespace.IMAGENODEPORTS"))->GetPtr<ImageNodePorts>();
    ASSERT_NE(ports, nullptr);
    const Id bundle("lorvane4kx.nodes.core.texturesampler.tex0");
    EXPECT_EQ(ports->outputColor, IdArray{Id("lorvane4kx.nodes.core.texturesampler.outcolor")});
    // Ports inside the bundle are addressed by a path of two ids, first the bundle port and then
    // its member. The colour output above needs only one.
    EXPECT_EQ(ports->filePath, (IdArray{bundle, Id("path")}));
    EXPECT_EQ(ports->startFrame, (IdArray{bundle, Id("framestart")}));
    EXPECT_EQ(ports->endFrame, (IdArray{bundle, Id("frameend")}));

    // The node system class entry is the instance the component keeps.
    const ObjectRef* nodeSystemClass = data->Find(Id("zentor.nodes.nodespace.nodesystemclass"))->GetPtr<ObjectRef>();
    ASSERT_NE(nodeSystemClass, nullptr);
    // Compares references, so an equal second instance would fail: the data entry and the
    // component must share one object.
    EXPECT_EQ(*nodeSystemClass, FindNodeSpaceComponent(*space)->GetNodeSystemClass());
    EXPECT_EQ((*nodeSystemClass)->GetClass().GetId(), Id("lorvane4kx.class.nodesystemclass"));

    // The material import's class, declared with the module.
    const ClassRef* importClass = data->Find(Id("zentor.nodes.nodespace.nodematerialimportclass"))->GetPtr<ClassRef>();
    ASSERT_TRUE(importClass && *importClass);
    EXPECT_EQ((*importClass)->GetId(), Id("zentor.class.nodespacelorvaneimport"));

    // A port without a bundle has no image.
    const auto* layerSetUrl = data->Find(Id("zentor.nodes.nodespace.layerseturl"))->GetPtr<LayerSetUrlFunc>();
    ASSERT_TRUE(layerSetUrl && *layerSetUrl);
    // An empty node stands for a port without a bundle. The call succeeds with an empty URL, so
    // having no image is not an error.
    Result<zentor::Url> url = (*layerSetUrl)(GraphNode());
    ASSERT_TRUE(url.IsOk());
    EXPECT_TRUE(url->text.empty());
}

TEST_F(NodeSpaceData, SecondInitReplacesTheNodeSystemClassInstance)
{
    ObjectRef space = MakeSpace();
    ASSERT_TRUE(space);
    // Held weakly so that the test itself does not keep the first instance alive; otherwise the
    // expiry check below could not succeed.
    std::weak_ptr<Object> first = FindNodeSpaceComponent(*space)->GetNodeSystemClass();
    ASSERT_FALSE(first.expired());
    // The same space is initialised again, this time with empty data, so nothing from the first
    // description is passed in.
    ASSERT_TRUE(InitNodeSpaceObject(*space, DataDictionary()).IsOk());
    const ObjectRef second = FindNodeSpaceComponent(*space)->GetNodeSystemClass();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first.lock());
    // Expiry shows that no owner is left: both the component and the old data entry have let go of
    // the first instance.
    EXPECT_TRUE(first.expired());
    // Fifteen and not sixteen: "test.described" from the first init is gone, so the data was
    // replaced and not merged.
    EXPECT_EQ(SpaceData(*space)->GetCount(), 15u);
}

// The table covers a missing intent as well as named ones. Only the two gradient intents lead to
// the gradient provider; the other rows get the preview image provider.
TEST_F(NodeSpaceData, PreviewRequestsGetTheProviderOfTheirIntent)
{
    // The module declares both provider classes.
    const char* const kGradient = "lorvane4kx.class.gradientpreviewprovider";
    const char* const kPreview = "lorvane4kx.class.previewimageprovider";
    const struct {
        const char* intent; // null: none
        const char* provider;
    } cases[] = {
        {nullptr, kPreview},
        {"zentor.nodes.previewimagerequest.intent_node2d", kPreview},
        {"zentor.nodes.previewimagerequest.intent_material", kPreview},
        {"zentor.nodes.previewimagerequest.intent_gradientbar", kGradient},
        {"zentor.nodes.previewimagerequest.intent_gradientaverage", kGradient},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh request, so a provider stored for an earlier row cannot make a
        // later one pass.
        auto request = std::make_shared<DataDictionary>();
        if (c.intent) {
            ASSERT_TRUE(request->Set(Id("zentor.nodes.previewimagerequest.intent"), Data(Id(c.intent))).IsOk());
        }
        ASSERT_TRUE(ConfigurePreviewImageRequest(request).IsOk());
        const ClassRef provider = request->GetOr<ClassRef>(Id("zentor.nodes.previewimagerequest.provider"), nullptr);
        ASSERT_TRUE(provider) << (c.intent ? c.intent : "no intent");
        EXPECT_EQ(provider->GetId(), Id(c.provider)) << (c.intent ? c.intent : "no intent");
    }
    // A null request is answered with an error of kind NullPointer.
    EXPECT_EQ(ConfigurePreviewImageRequest(nullptr).GetError().GetKind(), ErrorKind::NullPointer);
    // This has to follow the table, because it withdraws the provider classes the rows depend on.
    Nodes()->RevokeModuleDeclarations("lorvane4kx");

    // Without such classes the host's null class is stored.
    auto request = std::make_shared<DataDictionary>();
    ASSERT_TRUE(ConfigurePreviewImageRequest(request).IsOk());
    // The stored reference points to a class object that answers IsNull, which is different from
    // an empty reference.
    EXPECT_TRUE(request->GetOr<ClassRef>(Id("zentor.nodes.previewimagerequest.provider"), nullptr)->IsNull());
}

} // namespace
