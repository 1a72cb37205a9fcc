// The Asset Manager over node materials: every file port of the graph listed, its path read
// from and written into the port bundle in a graph transaction, and a bundle that cannot be read
// left alone.
#include "NodeHost.h"
#include "BuiltinTemplates.h"

#include "Asset/AssetEditor.h"
#include "Asset/AssetItem.h"
#include "ShaderCatalogue.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"
#include "nodes/NFileBundle.h"
#include "nodes/NGraphNode.h"
#include "nodes/NModule.h"
#include "nodes/NNodeCommands.h"
#include "nodes/NNodeMaterialWalks.h"
#include "nodes/NNodeShaderRegistry.h"
#include "support/LWFileType.h"

#include <kxhost/document.h>
#include <kxhost/files.h>
#include <kxhost/graphtest.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

using namespace zentor;
using namespace templategraph;

namespace {

// One id for every call that names a node space: the materials are created in it, their graphs are
// fetched by it, and the asset list entries are checked against it.
constexpr const char* kSpace = "lorvane4kx.class.nodespace";

// Builds the prototype of a file port: a bundle whose twelve members are child ports. The second
// argument names one member to leave out, so FileBundle(port, "colorspace") has eleven children
// and gives the failure tests a bundle that cannot be read. A name that matches no member removes
// nothing and would leave the bundle readable.
PortPrototype FileBundle(const char* id, const char* without = "")
{
    const std::pair<const char*, const char*> members[] = {
        {"path", types::kUrl},         {"layerset", types::kLayerSet},  {"colorspace", types::kString},
        {"animation", types::kInt},    {"timing", types::kInt},         {"rangestart", types::kTimeValue},
        {"rangeend", types::kTimeValue}, {"loops", types::kInt},        {"framestart", types::kInt},
        {"frameend", types::kInt},     {"framerate", types::kInt},      {"startoffset", types::kInt}};
    std::vector<PortPrototype> ports;
    for (const auto& [member, type] : members)
        if (std::string(member) != without)
            ports.push_back(Port(member, type));
    return Port(id, kFileBundleTypeId, {}, std::move(ports));
}

// Fixture for one active document with node materials. NodeMaterial creates a material, AddNode
// puts nodes into its graph, and a test then reaches the file ports through AssetItem, AssetEditor
// or a host message, reading the graph back with ReadFilePortBundle to see what was really stored.
class NodeMaterialAssets : public NodeHostTest {
protected:
    void SetUp() override
    {
        NodeHostTest::SetUp();
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/params"));
        // Each ASSERT leaves SetUp at the first failure, so no later step runs without the one
        // before it. GoogleTest still calls TearDown then, possibly with no registration in the
        // list. TearDown frees the registry before the catalogue, the reverse of the order here.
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
        // Released by hand because fixture members are destroyed only after TearDown has returned,
        // when the registry, the catalogue and the base fixture are already shut down.
        for (Registration& r : m_registrations)
            r.Release();
        FreeNodeShaderRegistry();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        NodeHostTest::TearDown();
    }

    // Asks the runtime on every call instead of keeping a reference, since TearDown replaces the
    // active document.
    static kxhost::Document& Doc() { return kxhost::Runtime().ActiveDocument(); }

    // Returns null on failure and only records it: ASSERT macros need a function returning void.
    // Callers therefore check the pointer themselves before using it.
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
        // The insert reports true only for the first use of a template id in a test. Later calls
        // with the same id ignore their inputs, so two nodes of one template cannot have different
        // ports within a test. The next test starts with a new fixture and an empty set, which is
        // why it can register the same id with a member missing.
        if (m_templates.insert(templateId).second)
            m_registrations.push_back(RegisterBuiltin(templateId, std::move(inputs)));
        const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kSpace));
        Result<NodeTemplateRef> loaded = LoadTemplate(GetBuiltinRepository(), Id(templateId));
        EXPECT_TRUE(loaded.IsOk());
        // After a failed load a null template is passed on; the failure is already recorded by the
        // line above, and the function ends by returning an empty node.
        Result<GraphNode> node = GraphAddChild(graph, graph->GetRoot(), Id(childId), loaded.IsOk() ? *loaded : nullptr);
        EXPECT_TRUE(node.IsOk()) << node.GetError().ToString();
        return node.IsOk() ? *node : GraphNode();
    }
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
        const GraphNode member = node.GetInputs()->FindChild(Id(port))->FindChild(Id("animation")).GetValue();
        EXPECT_TRUE(member.SetValue(Id(graphattr::kDefault), Data(animation)).IsOk());
        return node;
    }
    // Counts the notifications an AssetItem sends. The item gets a plain pointer, so the tests
    // declare the listener, the resolver and the settings before the item, and they are destroyed
    // after it.
    struct Changes final : AssetChangeListener {
        int count = 0;
        void AssetChanged(AssetItem*) override { ++count; }
    };
    Data LinkTo(HostMaterial* material, HostElement* element)
    {
        Result<Data> link = HostMaterialMakeElementReference(material, Id(kSpace), element);
        EXPECT_TRUE(link.IsOk());
        return link.IsOk() ? *link : Data();
    }

    // Holds the material node's registration first, then one for each template that AddNode
    // registers, so that TearDown can release them together.
    std::vector<Registration> m_registrations;
    std::set<std::string> m_templates;
};

// Takes one port through the whole cycle of listing, Update, SetPath, SetColorSpace and
// GetFileData. After each write both sides are compared, the bundle in the graph and the fields
// the item keeps, since either could be stale without the other showing it.
TEST_F(NodeMaterialAssets, FilePortsListedReadAndWritten)
{
    kxhost::Material* material = NodeMaterial("Nodes");
    ASSERT_NE(material, nullptr);
    const char* port = "lorvane4kx.nodes.core.fileprobe.source";
    const GraphNode probe = AddNode(material, "d", "lorvane4kx.nodes.core.fileprobe", {FileBundle(port)});
    ASSERT_FALSE(probe.IsEmpty());

    std::vector<AssetReference> refs;
    CollectSceneAssets(&Doc(), refs, {});
    ASSERT_EQ(refs.size(), 1u);
    // A port is not an element with a parameter id, so element is null and parameterId is -1. The
    // node together with the port id addresses it, while owner names the material that holds the
    // graph.
    EXPECT_EQ(refs[0].element, nullptr);
    EXPECT_EQ(refs[0].owner, material);
    EXPECT_EQ(refs[0].parameterId, -1);
    EXPECT_EQ(refs[0].kind, ASSETKIND_NODEPORT);
    EXPECT_EQ(refs[0].revealMode, ASSETSOURCE_NODEPORT);
    EXPECT_EQ(refs[0].node, probe);
    EXPECT_EQ(refs[0].portId.GetString(), port);

    TexturePathResolver resolver(&Doc(), nullptr, nullptr, 0, nullptr);
    PathReplaceSettings replace;
    Changes changes;
    AssetItem item(refs[0], 0, &resolver, &replace, &changes, nullptr);
    item.Update();
    EXPECT_TRUE(item.storedPath.IsEmpty());
    // Counted after the material and node exist, so that any undo groups made while building them
    // do not disturb the comparisons below.
    const size_t groups = Doc().UndoGroups().size();
    // The blanks around the path are deliberate: " /tex/probe.png " has to arrive as
    // "/tex/probe.png" both in the bundle and in the item.
    item.SetPath(HostString(" /tex/probe.png "), true);
    Result<LWFile> stored = ReadFilePortBundle(probe, Id(port));
    ASSERT_TRUE(stored.IsOk());
    EXPECT_EQ(stored->path.ToUtf8(), "/tex/probe.png");
    EXPECT_EQ(item.storedPath.ToUtf8(), "/tex/probe.png");
    EXPECT_EQ(changes.count, 1);
    // One step, so that one undo puts the path back.
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    ASSERT_EQ(Doc().UndoGroups().back().size(), 1u);
    // The undo entry is recorded for the material, although the value written lies in a port of
    // its graph.
    EXPECT_EQ(Doc().UndoGroups().back()[0].element, material);

    item.SetColorSpace(HostString("ACEScg"), true);
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 2);
    EXPECT_EQ(Doc().UndoGroups().back().size(), 1u);
    stored = ReadFilePortBundle(probe, Id(port));
    EXPECT_EQ(stored->colorspace.ToUtf8(), "ACEScg");
    EXPECT_EQ(item.colorSpace.ToUtf8(), "ACEScg");
    // Reads the complete file data after both writes. The path set first must still be there,
    // which shows that writing the colour space did not overwrite the other members.
    LWFile data;
    EXPECT_TRUE(item.GetFileData(data, &Doc()));
    EXPECT_EQ(data.path.ToUtf8(), "/tex/probe.png");
}

// The bundle lacks its colorspace member. The port is still listed, so the item exists, but
// reading and writing through it must have no effect.
TEST_F(NodeMaterialAssets, UnreadableBundleLeavesTheItem)
{
    kxhost::Material* material = NodeMaterial("Nodes");
    ASSERT_NE(material, nullptr);
    const char* port = "lorvane4kx.nodes.core.fileprobe.source";
    AddNode(material, "d", "lorvane4kx.nodes.core.fileprobe", {FileBundle(port, "colorspace")});
    std::vector<AssetReference> refs;
    CollectSceneAssets(&Doc(), refs, {});
    ASSERT_EQ(refs.size(), 1u);

    TexturePathResolver resolver(&Doc(), nullptr, nullptr, 0, nullptr);
    Changes changes;
    AssetItem item(refs[0], 0, &resolver, nullptr, &changes, nullptr);
    item.Update();
    // The write is refused as a whole: no notification reaches the listener and the item's path
    // stays empty, although the path member itself is present in the bundle.
    item.SetPath(HostString("/tex/new.png"), true);
    EXPECT_EQ(changes.count, 0);
    EXPECT_TRUE(item.storedPath.IsEmpty());
    LWFile data;
    EXPECT_FALSE(item.GetFileData(data, &Doc()));
    // Queries on such an item give empty results: no files in the list and no sequence text.
    std::vector<HostPath> files;
    item.ListFiles(files, &Doc());
    EXPECT_TRUE(files.empty());
    EXPECT_TRUE(item.GetSequenceText(&Doc()).IsEmpty());
}

// The host's asset messages reach the material's file ports through the node space: the
// enumeration lists them, a rename and a relink write the changed paths back in a transaction.
TEST_F(NodeMaterialAssets, AssetMessagesReachTheFilePortsThroughTheSpace)
{
    kxhost::Material* material = NodeMaterial("Nodes");
    ASSERT_NE(material, nullptr);
    const char* port = "lorvane4kx.nodes.core.fileprobe.source";
    const GraphModelRef graph = HostMaterialGetNodeGraph(material, Id(kSpace));
    const GraphNode a = AddNode(material, "a", "lorvane4kx.nodes.core.fileprobe", {FileBundle(port)});
    const GraphNode b = AddNode(material, "b", "lorvane4kx.nodes.core.fileprobe", {FileBundle(port)});
    const std::string folder = ::testing::TempDir();
    const std::string wood = folder + "/msg_wood.png", stone = folder + "/msg_stone.png";
    // The temporary stream is destroyed at the end of the statement, which closes the file, so
    // both files are on disk before any message is sent.
    std::ofstream(wood) << "x";
    std::ofstream(stone) << "x";
    // An ASSERT inside a lambda leaves only the lambda, not the test, and requires it to return
    // void. Reset comes before the path is set, so the remaining members are written from a reset
    // file.
    auto setPath = [&](const GraphNode& node, const std::string& path) {
        LWFile file;
        file.Reset();
        file.path = StdToHostString(path);
        ASSERT_TRUE(WriteFilePortBundle(node, Id(port), 0, file).IsOk());
    };
    auto pathOf = [&](const GraphNode& node) { return ReadFilePortBundle(node, Id(port))->path.ToUtf8(); };
    // The two nodes get different paths, so that the rename and the relink below can each be seen
    // to change one port and leave the other alone.
    setPath(a, wood);
    setPath(b, stone);

    kxhost::AssetList list;
    list.document = &Doc();
    AssetRequest request;
    request.assetList = &list;
    request.addFiles = true;
    // Called directly with a null last argument, the handler answers false and adds nothing. The
    // entries checked below therefore come from the second send alone.
    EXPECT_EQ(HandleMaterialMessage(graph, 112004, &request, nullptr).GetValue(), false);
    EXPECT_TRUE(list.entries.empty());
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 112004, &request), std::vector<bool>{true});
    // The order follows the node ids, "a" before "b", because the walk goes in path order.
    ASSERT_EQ(list.Paths(), (std::vector<std::string>{wood, stone}));
    EXPECT_EQ(list.entries[0].owner, material);
    EXPECT_EQ(list.entries[0].nodeSpace, kSpace);

    RenameRequest rename;
    rename.oldPath = HostPath(StdToHostString(wood));
    rename.newPath = HostPath(StdToHostString(folder + "/msg_oak.png"));
    rename.document = &Doc();
    // The stamp must rise by exactly one, so the rename makes a single change to the graph. Only
    // node "a" holds the old path; "b" keeps its own and renamedCount is 1.
    const UInt64 before = graph->GetModificationStamp();
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 112010, &rename), std::vector<bool>{true});
    EXPECT_EQ(graph->GetModificationStamp(), before + 1);
    EXPECT_EQ(pathOf(a), folder + "/msg_oak.png");
    EXPECT_EQ(pathOf(b), stone);
    EXPECT_EQ(rename.renamedCount, 1);
    // Without data the rename message is reported as not handled.
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 112010, nullptr), std::vector<bool>{false});

    PathMap map;
    // Keys and values are URLs, so plain paths go through StringToUrl on both sides. The test
    // never creates the target under "moved", nor the renamed file above: both messages rewrite
    // stored paths without needing the new file on disk.
    map[StringToUrl(StdToHostString(stone))] = StringToUrl(StdToHostString(folder + "/moved/msg_stone.png"));
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 200000040, &map), std::vector<bool>{true});
    EXPECT_EQ(pathOf(b), folder + "/moved/msg_stone.png");

    // An id outside the handled ones gives false even though the data pointer is valid.
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 4711, &map), std::vector<bool>{false});
    std::remove(wood.c_str());
    std::remove(stone.c_str());
}

// A bundle that cannot be read is passed over: the message is still handled.
TEST_F(NodeMaterialAssets, AnUnreadableBundleDoesNotFailTheMessages)
{
    kxhost::Material* material = NodeMaterial("Nodes");
    ASSERT_NE(material, nullptr);
    AddNode(material, "d", "lorvane4kx.nodes.core.fileprobe",
            {FileBundle("lorvane4kx.nodes.core.fileprobe.source", "path")});
    kxhost::AssetList list;
    list.document = &Doc();
    AssetRequest request;
    request.assetList = &list;
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 112004, &request), std::vector<bool>{true});
    EXPECT_TRUE(list.entries.empty());
    RenameRequest rename;
    rename.oldPath = HostPath("/a.png");
    rename.newPath = HostPath("/b.png");
    rename.document = &Doc();
    EXPECT_EQ(kxtest::SendNodeMaterialMessage(Doc(), 112010, &rename), std::vector<bool>{true});
}

} // namespace

namespace {

// Use Cached over the three kinds that can hold a cached image: the file parameter and the node
// port are switched in one group, the host's bitmap shader is left alone.
TEST_F(NodeMaterialAssets, UseCachedSwitchesFileParametersAndPortsNotBitmaps)
{
    RegisterLWFileType();
    const std::string folder = ::testing::TempDir() + "/usecached";
    std::filesystem::create_directories(folder);
    // Every image gets a .lwtexbin sibling, the bitmap's b.png included. The bitmap is thus not
    // left alone for want of a cached image. One character of content is enough, as the items only
    // have to report cached.
    for (const char* f : {"a.png", "a.lwtexbin", "b.png", "b.lwtexbin", "c.png", "c.lwtexbin"})
        std::ofstream(folder + "/" + f) << "x";

    kxhost::Material* nodes = NodeMaterial("Nodes");
    ASSERT_NE(nodes, nullptr);
    const char* port = "lorvane4kx.nodes.core.fileprobe.source";
    const GraphNode probe = AddNode(nodes, "d", "lorvane4kx.nodes.core.fileprobe", {FileBundle(port)});
    LWFile file;
    file.Reset();
    file.path = StdToHostString(folder + "/a.png");
    ASSERT_TRUE(WriteFilePortBundle(probe, Id(port), 0, file).IsOk());
    kxhost::Material* standard = Doc().AddMaterial(Mmaterial, "Standard");
    kxhost::Element* bitmap = standard->AddShader(Xbitmap, "Bitmap");
    bitmap->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(StdToHostString(folder + "/b.png"))));
    kxhost::Object* holder = Doc().AddObject(Onull, "Holder");
    // The same LWFile is used again for the object parameter; only its path changes from a.png to
    // c.png.
    file.path = StdToHostString(folder + "/c.png");
    ASSERT_TRUE(SetLWFileParameter(holder, DescriptionId(10), file));

    std::vector<AssetReference> refs;
    CollectSceneAssets(&Doc(), refs, {});
    // The object's parameter is added to the collected references by hand. Unlike a port reference
    // it has an element, the same object as its owner, and a real parameter id.
    AssetReference param;
    param.element = param.owner = holder;
    param.parameterId = 10;
    param.kind = ASSETKIND_LWFILE;
    refs.push_back(param);
    AssetEditor w;
    // This resolver is bound with CacheLookups, where the other tests pass 0, because every item
    // below is expected to report a cached image.
    w.resolver.Rebind(&Doc(), nullptr, nullptr, CacheLookups, nullptr);
    std::set<Int32> kinds;
    for (size_t n = 0; n < refs.size(); ++n) {
        // The items point into the editor for their resolver, settings and listener, so they must
        // not outlive it. They are handed to its tree here and deleted through DeleteChildren at
        // the end of the test.
        auto* item = new AssetItem(refs[n], Int64(n), &w.resolver, &w.replaceSettings, &w, nullptr);
        item->Update();
        EXPECT_TRUE(item->cached) << item->storedPath.ToUtf8();
        // All items are selected, the bitmap too, so that its unchanged path cannot be explained
        // by the selection.
        item->SetSelected(true);
        TreeItem::AppendChild(&w.root, item);
        kinds.insert(item->kind);
    }
    // Makes sure that all three kinds are really present; otherwise the checks on the paths could
    // pass without testing the mix.
    ASSERT_EQ(kinds, (std::set<Int32>{ASSETKIND_LWFILE, ASSETKIND_BITMAP, ASSETKIND_NODEPORT}));

    const size_t groups = Doc().UndoGroups().size();
    EXPECT_TRUE(w.UseCachedTextures());
    // Two items are switched but only one group is added, so a single undo step covers both.
    ASSERT_EQ(Doc().UndoGroups().size(), groups + 1);
    EXPECT_EQ(ReadFilePortBundle(probe, Id(port))->path.ToUtf8(), folder + "/a.lwtexbin");
    EXPECT_EQ(GetParamPath(bitmap, BITMAP_FILE).GetString().ToUtf8(), folder + "/b.png");
    EXPECT_EQ(GetLWFileParameter(holder, DescriptionId(10)).path.ToUtf8(), folder + "/c.lwtexbin");
    w.root.DeleteChildren();
    std::filesystem::remove_all(folder);
}

} // namespace
