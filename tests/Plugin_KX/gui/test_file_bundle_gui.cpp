// The node editor's file GUI over a fake editor proxy: the value read from the edited nodes'
// file port bundles, the layer row for the texture sampler only, and writes of the whole value
// into one bundle or of the changed fields into several.
#include "GuiFixture.h"

#include "DataTypeGuisFile.h"
#include "nodes/NFileBundle.h"
#include "nodes/TemplateGraph.h"

#include <kx/elements.h>
#include <kx/nodegui.h>

#include <map>

using namespace zentor;
using namespace templategraph;

namespace {

constexpr const char* kOtherBundleId = "lorvane4kx.nodes.core.imagenode.file";
// The proxy reports this id both as the edited parameter and as the key of the port map, so the
// two must stay the same for the GUI to find a bundle.
const DescriptionId kFileParam(DescLevel{3000, LWFILEBUNDLE_GUI, 0});
constexpr const char* kUndoAttribute = "zentor.nodes.brevikundoattribute";

// The editor's view: one node per element, each element's parameter mapped to its bundle port.
class FakeProxy final : public NodeGuiProxy, public NodeGuiProxyContext {
public:
    Result<NodeGuiProxyContext*> GetContext() override
    {
        // Tests can flip the flag while the GUI is open, which lets a later refresh fail after an
        // earlier one has succeeded.
        if (failContext)
            return ZENTOR_ERROR(IllegalState, "@no context");
        return static_cast<NodeGuiProxyContext*>(this);
    }
    Result<std::vector<HostElement*>> GetEditedElements(HostDocument* document) override
    {
        (void)document;
        return elements;
    }
    Result<std::vector<DescriptionId>> GetEditedDescriptionIds() override
    {
        return std::vector<DescriptionId>{kFileParam};
    }
    // The map lookup inserts an empty node for an element it does not know, so elements have to be
    // registered through AddNode first.
    Result<GraphNode> GetEditedNode(HostElement* element) override { return nodes[element]; }
    Result<std::vector<NodeGuiPortMapping>> GetPortMap(HostElement* element) override
    {
        // The port is looked up at the time of the call. Changing the entry in ports before the
        // GUI opens therefore redirects the mapping without touching the node.
        return std::vector<NodeGuiPortMapping>{{kFileParam, Id(ports[element]), true}};
    }

    // AddNode fills this list and the two maps together, with the element pointer as the key. An
    // element in the list without its map entries would yield an empty node and port.
    std::vector<HostElement*> elements;
    std::map<HostElement*, GraphNode> nodes;
    std::map<HostElement*, std::string> ports;
    bool failContext = false;
};

// Sampler and image bundles get the same twelve members, so differences in the GUI between them
// come from the bundle id alone.
PortPrototype Bundle(const char* id)
{
    std::vector<PortPrototype> members;
    for (const auto& [member, type] : std::vector<std::pair<const char*, const char*>>{
             {"path", types::kUrl},          {"layerset", types::kLayerSet},  {"colorspace", types::kString},
             {"animation", types::kInt},     {"timing", types::kInt},         {"rangestart", types::kTimeValue},
             {"rangeend", types::kTimeValue}, {"loops", types::kInt},         {"framestart", types::kInt},
             {"frameend", types::kInt},      {"framerate", types::kInt},      {"startoffset", types::kInt}})
        members.push_back(Port(member, type));
    return Port(id, kFileBundleTypeId, {}, std::move(members));
}

class FileBundleGui : public GuiFixture {
protected:
    // A node material element with a node of its own graph that has the bundle port.
    HostElement* AddNode(const char* bundleId, const LWFile& stored)
    {
        // Each node lives in a graph of its own, so a write that reaches two nodes has to go
        // through both graphs.
        Result<GraphModelRef> graph = zentor::NodeSystem()->CreateGraph(nullptr);
        EXPECT_TRUE(graph.IsOk());
        // EXPECT_TRUE records the failure but carries on, and the ASSERT macros cannot be used in
        // a function that returns a value. The early return keeps the failed result from being
        // dereferenced.
        if (graph.IsError())
            return nullptr;
        m_graphs.push_back(*graph);
        GraphNode node = templategraph::AddNode(*graph, Template("lorvane4kx.nodes.core.sampler", {Bundle(bundleId)}));
        EXPECT_TRUE(WriteFilePortBundle(node, Id(bundleId), 1, stored).IsOk());
        HostElement* element = host().ActiveDocument().AddObject(Onull, "Material");
        proxy.elements.push_back(element);
        proxy.nodes[element] = node;
        proxy.ports[element] = bundleId;
        return element;
    }
    LWFile Stored(HostElement* element)
    {
        // Reads the graph directly instead of asking the GUI, so a test can tell what was written
        // from what is merely shown.
        Result<LWFile> f = ReadFilePortBundle(proxy.nodes[element], Id(proxy.ports[element]));
        EXPECT_TRUE(f.IsOk());
        return f.IsOk() ? *f : LWFile();
    }
    iCustomGUILWFileBundle* OpenBundleGui(bool withProxy = true)
    {
        BaseContainer settings;
        // FakeProxy has two base classes, so the cast picks the NodeGuiProxy part before the
        // pointer loses its type in the container. Whoever reads it back as that type then gets
        // the right address.
        if (withProxy)
            settings.SetPointer(NODEGUI_PROXY, static_cast<NodeGuiProxy*>(&proxy));
        auto* gui = dynamic_cast<iCustomGUILWFileBundle*>(Open(LWFILEBUNDLE_GUI, settings));
        // The value passed in is empty because the shown one comes from the bundles. Nodes must
        // therefore be added before this call.
        if (gui)
            gui->SetValue(TriState());
        return gui;
    }
    static LWFile File(const char* path, const char* layer = "")
    {
        LWFile f;
        // Reset gives the remaining fields their defaults, such as a frame rate of 30, which later
        // tests rely on to notice a write.
        f.Reset();
        f.path = HostString(path);
        f.layerset = HostString(layer);
        f.animation = 1;
        f.frameend = 10;
        return f;
    }
    void TearDown() override
    {
        // The dialog goes first because its GUI was given the address of the proxy and works on
        // the graphs. The base class cleans up last.
        m_dialog.reset();
        m_graphs.clear();
        GuiFixture::TearDown();
    }

    FakeProxy proxy;
    std::vector<GraphModelRef> m_graphs;
};

} // namespace

TEST_F(FileBundleGui, TheFirstRefreshKeepsTheSamplersLayerSet)
{
    HostElement* sampler = AddNode(kTextureSamplerBundleId, File("/tex/wood.exr", "diffuse"));
    iCustomGUILWFileBundle* gui = OpenBundleGui();
    ASSERT_NE(gui, nullptr);
    ASSERT_EQ(gui->Bundles().size(), 1u);
    EXPECT_EQ(gui->Value().layerset.ToUtf8(), "diffuse");
    EXPECT_TRUE(gui->ShowsLayers());
    EXPECT_TRUE(gui->ShowsColorSpace());
    // 1016 is the layer list and 1017 the colour space field.
    EXPECT_FALSE(Gui().Info(1016).hidden);
    EXPECT_FALSE(Gui().Info(1017).hidden);

    // The next write keeps the layer set, and only the graph is written.
    ASSERT_TRUE(Gui().UserSet(1022, HostVariant(Int32(25))));
    const LWFile stored = Stored(sampler);
    EXPECT_EQ(stored.layerset.ToUtf8(), "diffuse");
    EXPECT_EQ(stored.framerate, 25);
    // The edit goes into the graph directly, so the dialog gets no value change to pass on.
    EXPECT_TRUE(Actions().empty());
    // The undo marker is put back after the write.
    EXPECT_TRUE(proxy.nodes[sampler].GetGraph()->GetRoot().GetValue(Id(kUndoAttribute))->IsEmpty());
}

TEST_F(FileBundleGui, OtherBundlesHaveNoLayerRowAndKeepTheirLayerSet)
{
    HostElement* image = AddNode(kOtherBundleId, File("/tex/a.png", "kept"));
    iCustomGUILWFileBundle* gui = OpenBundleGui();
    ASSERT_NE(gui, nullptr);
    EXPECT_FALSE(gui->ShowsLayers());
    // The graph holds "kept", but the GUI reads a bundle without a layer row as having no layer
    // set.
    EXPECT_TRUE(gui->Value().layerset.IsEmpty());
    EXPECT_TRUE(Gui().Info(1016).hidden);
    EXPECT_FALSE(Gui().Info(1017).hidden);
    ASSERT_TRUE(Gui().UserSet(1015, HostVariant(HostString("D:/tex/b.png"))));
    EXPECT_EQ(Stored(image).path.ToUtf8(), "D:/tex/b.png");
    // The shown value has no layer set, so a write that included this field would have wiped
    // "kept".
    EXPECT_EQ(Stored(image).layerset.ToUtf8(), "kept");
}

TEST_F(FileBundleGui, OneNodeTakesTheWholeValue)
{
    HostElement* sampler = AddNode(kTextureSamplerBundleId, File("/tex/wood.exr"));
    iCustomGUILWFileBundle* gui = OpenBundleGui();
    ASSERT_NE(gui, nullptr);
    // Changed behind the GUI's back: the whole shown value goes back with the next edit.
    LWFile changed = Stored(sampler);
    changed.frameend = 99;
    ASSERT_TRUE(WriteFilePortBundle(proxy.nodes[sampler], Id(kTextureSamplerBundleId), 1, changed).IsOk());
    // Only the frame rate is edited, yet the GUI still holds the end frame 10 it read at opening.
    // Writing its whole value turns the 99 back into 10.
    ASSERT_TRUE(Gui().UserSet(1022, HostVariant(Int32(24))));
    EXPECT_EQ(Stored(sampler).frameend, 10);
    EXPECT_EQ(Stored(sampler).framerate, 24);
}

TEST_F(FileBundleGui, SeveralNodesTakeOnlyTheChangedFields)
{
    HostElement* a = AddNode(kTextureSamplerBundleId, File("/tex/a.exr", "diffuse"));
    LWFile other = File("/tex/b.exr", "spec");
    other.frameend = 40;
    HostElement* b = AddNode(kTextureSamplerBundleId, other);
    iCustomGUILWFileBundle* gui = OpenBundleGui();
    ASSERT_NE(gui, nullptr);
    ASSERT_EQ(gui->Bundles().size(), 2u);
    EXPECT_TRUE(gui->IsMultiEdit());
    // Path, layer set and end frame (10 against 40) differ. The frame rate is 30 in both, so 1022
    // below is not shown as mixed while 1021 is.
    EXPECT_EQ(gui->GetDifferingFields(), LWKX::FILEFIELD_PATH | LWKX::FILEFIELD_LAYERSET | LWKX::FILEFIELD_FRAMEEND);
    EXPECT_TRUE(Gui().Info(1021).value.tristate);
    EXPECT_FALSE(Gui().Info(1022).value.tristate);

    ASSERT_TRUE(Gui().UserSet(1022, HostVariant(Int32(12))));
    const LWFile ra = Stored(a), rb = Stored(b);
    EXPECT_EQ(ra.framerate, 12);
    EXPECT_EQ(rb.framerate, 12);
    EXPECT_EQ(ra.path.ToUtf8(), "/tex/a.exr");
    EXPECT_EQ(rb.path.ToUtf8(), "/tex/b.exr");
    EXPECT_EQ(ra.layerset.ToUtf8(), "diffuse");
    EXPECT_EQ(rb.layerset.ToUtf8(), "spec");
    // With a whole-value write, the end frame 10 of the first node would have replaced this 40.
    EXPECT_EQ(rb.frameend, 40);
}

TEST_F(FileBundleGui, NothingResolvedShowsTheDefaults)
{
    // A node whose port map names a port it does not have, and one without a proxy at all.
    HostElement* e = AddNode(kOtherBundleId, File("/tex/a.png"));
    // The node still has its real port; only the mapping now points elsewhere, so the lookup fails
    // and no bundle is collected.
    proxy.ports[e] = "lorvane4kx.nodes.core.imagenode.missing";
    iCustomGUILWFileBundle* gui = OpenBundleGui();
    ASSERT_NE(gui, nullptr);
    EXPECT_TRUE(gui->Bundles().empty());
    LWFile defaults;
    defaults.Reset();
    EXPECT_EQ(LWFile::Compare(gui->Value(), defaults), 0);
    EXPECT_FALSE(gui->ShowsLayers());
    EXPECT_TRUE(Gui().Info(1016).hidden);

    iCustomGUILWFileBundle* alone = OpenBundleGui(false);
    ASSERT_NE(alone, nullptr);
    EXPECT_TRUE(alone->Bundles().empty());
    ASSERT_TRUE(Gui().UserSet(1022, HostVariant(Int32(12))));
    // Reads with the real port id, since Stored would follow the redirected mapping and fail.
    Result<LWFile> stored = ReadFilePortBundle(proxy.nodes[e], Id(kOtherBundleId));
    ASSERT_TRUE(stored.IsOk());
    // The 12 typed above had no bundle to go to, so the default 30 is still in the graph.
    EXPECT_EQ(stored->framerate, 30);
    EXPECT_TRUE(Actions().empty());
}

TEST_F(FileBundleGui, DocumentChangesReadTheGraphAgain)
{
    HostElement* sampler = AddNode(kTextureSamplerBundleId, File("/tex/a.exr"));
    iCustomGUILWFileBundle* gui = OpenBundleGui();
    ASSERT_NE(gui, nullptr);
    LWFile changed = Stored(sampler);
    changed.path = HostString("/tex/c.exr");
    ASSERT_TRUE(WriteFilePortBundle(proxy.nodes[sampler], Id(kTextureSamplerBundleId), 1, changed).IsOk());
    BaseContainer msg(COREMSG_DOCUMENTCHANGED);
    // The second message below carries a different id, so an unchanged value there cannot be put
    // down to a repeated message.
    msg.SetInt32(COREMSG_UNIQUEID, 7);
    gui->CoreMessage(COREMSG_DOCUMENTCHANGED, msg);
    EXPECT_EQ(gui->Value().path.ToUtf8(), "/tex/c.exr");
    EXPECT_EQ(Gui().Info(1015).value.value.GetString().ToUtf8(), "/tex/c.exr");
    // A proxy that fails keeps what the GUI had.
    proxy.failContext = true;
    changed.path = HostString("/tex/d.exr");
    ASSERT_TRUE(WriteFilePortBundle(proxy.nodes[sampler], Id(kTextureSamplerBundleId), 1, changed).IsOk());
    msg.SetInt32(COREMSG_UNIQUEID, 8);
    gui->CoreMessage(COREMSG_DOCUMENTCHANGED, msg);
    // The graph already holds d.exr, but the failed context ends the refresh before the GUI gives
    // up its earlier value.
    EXPECT_EQ(gui->Value().path.ToUtf8(), "/tex/c.exr");
}
