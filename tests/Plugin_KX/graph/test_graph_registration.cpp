// The graph-node registration: the node class and group, the node types in their order with their
// registration fields and icon, the stop at a refusal, the class name's lifetime, and the node
// data the types make (baker size and depth, calculation queries, the baker's teardown).
#include "GraphTestSupport.h"
#include "support/PluginFixture.h"

#include "RenderVideoPost.h"

#include "base/Icons.h"

#include <kx/jobs.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Every registration of RegisterGraphNodes, in its order.
const Int32 kOrder[] = {ID_GRAPH_NODE_CLASS, ID_GRAPH_NODE_GROUP, ID_GV_SHADER,     ID_GV_OSLSHADER, ID_GV_OUTPUT,
                        ID_GV_REFERENCE,     ID_GV_BAKER,         ID_GV_KXSHADER,   ID_GV_MULTISHADER, ID_XLWSHADER};

// The tests call RegisterGraphNodes themselves, so SetUp stops just before it: the plugin is
// initialised and its resources are loaded, but no graph type is registered yet.
class GraphRegistration : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        ASSERT_EQ(Initialise(), 1);
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
    }
    void TearDown() override
    {
        // Runs before the host is torn down, and also after a test that failed halfway. Some tests
        // have already freed the globals by then, so a second call has to be harmless.
        FreeGraphNodeGlobals();
        PluginFixture::TearDown();
    }
};

} // namespace

TEST_F(GraphRegistration, RegistersClassGroupAndTypesInOrderWithTheirFields)
{
    ASSERT_TRUE(RegisterGraphNodes());
    std::vector<Int32> ids;
    for (const RegistryEntry& e : host().Registered())
        ids.push_back(e.id);
    // The whole list is compared, so an additional registration fails the test just as a missing
    // or misplaced one does. It also means that Initialise has registered nothing by itself.
    EXPECT_EQ(ids, std::vector<Int32>(std::begin(kOrder), std::end(kOrder)));

    EXPECT_EQ(host().FindRegistered(ID_GRAPH_NODE_CLASS)->kind, PluginKind::NodeClass);
    EXPECT_EQ(host().FindRegistered(ID_GRAPH_NODE_GROUP)->kind, PluginKind::NodeGroup);
    struct Node {
        Int32 id;
        const char* name;
        const char* description;
        Int32 diskLevel;
    } nodes[] = {
        {ID_GV_SHADER, "Lorvane Shader", "GVlwshader", 1},
        {ID_GV_OSLSHADER, "Lorvane OSL Shader", "GVlwoslshader", 1},
        {ID_GV_OUTPUT, "Lorvane Output", "GVlwoutput", 0},
        {ID_GV_REFERENCE, "Lorvane Reference", "GVlwreference", 0},
        {ID_GV_BAKER, "Lorvane Baker", "GVlwbaker", 0},
        {ID_GV_KXSHADER, "KX Shader Wrapper", "GVlwkxshader", 0},
        {ID_GV_MULTISHADER, "Lorvane MultiShader", "GVlwmultishader", 0},
    };
    for (const Node& n : nodes) {
        SCOPED_TRACE(n.id);
        const RegistryEntry* e = host().FindRegistered(n.id);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, PluginKind::GraphNode);
        EXPECT_EQ(e->name, n.name);
        EXPECT_EQ(e->description, n.description);
        EXPECT_EQ(e->diskLevel, n.diskLevel);
        EXPECT_EQ(e->info, 8);
        EXPECT_EQ(e->nodeClass, ID_GRAPH_NODE_CLASS);
        // The nodes go into the host's own group, although the registration creates
        // ID_GRAPH_NODE_GROUP as well.
        EXPECT_EQ(e->nodeGroup, ID_HOST_NODE_GROUP);
        EXPECT_EQ(e->owner, 0);
        EXPECT_TRUE(e->allocator);
        // The shipped icon, at the size every registration asks for.
        EXPECT_EQ(e->iconWidth, 32);
        EXPECT_EQ(e->iconHeight, 32);
    }
    // The last registration is a shader and not a graph node, so it has its own kind and info
    // value and is checked apart from the table.
    const RegistryEntry* xlw = host().FindRegistered(ID_XLWSHADER);
    ASSERT_TRUE(xlw);
    EXPECT_EQ(xlw->kind, PluginKind::Shader);
    EXPECT_EQ(xlw->name, "Lorvane ShaderNode");
    EXPECT_EQ(xlw->info, 0x20000000);
    EXPECT_EQ(xlw->description, "Xlwshader");
    EXPECT_EQ(xlw->diskLevel, 1);
}

TEST_F(GraphRegistration, ARefusalStopsTheRegistrationThere)
{
    // The index of the refused entry is also the number of registrations that succeed. With index
    // 2, ID_GV_SHADER, the class and the group are there and the other eight ids are not.
    for (size_t refused = 0; refused < std::size(kOrder); ++refused) {
        SCOPED_TRACE(kOrder[refused]);
        // The entries of the round before would spoil the check, so the registry is emptied; the
        // host table and the resources are then set up again for this round.
        host().Reset();
        kx::AttachHost(host().Table());
        ASSERT_TRUE(host().LoadModuleResources(m_modulePath));
        host().RefuseRegistration(kOrder[refused]);
        EXPECT_FALSE(RegisterGraphNodes());
        for (size_t i = 0; i < std::size(kOrder); ++i)
            EXPECT_EQ(host().IsRegistered(kOrder[i]), i < refused) << kOrder[i];
        // A registration that stopped halfway may have left its globals behind; the next round has
        // to start without them.
        FreeGraphNodeGlobals();
    }
}

TEST_F(GraphRegistration, TheClassNameLivesUntilTheGlobalsAreFreed)
{
    ASSERT_TRUE(RegisterGraphNodes());
    std::string name;
    ASSERT_TRUE(host().QueryNodeClassName(ID_GRAPH_NODE_CLASS, name));
    EXPECT_EQ(name, "Lorvane");
    // The group answers with the same name as the class, though it is asked for by its own id.
    ASSERT_TRUE(host().QueryNodeClassName(ID_GRAPH_NODE_GROUP, name));
    EXPECT_EQ(name, "Lorvane");
    FreeGraphNodeGlobals();
    // Once the name is freed the getter gives null, and the host's query has to fail instead of
    // handing out a string that is gone.
    EXPECT_EQ(GetGraphNodeClassName(), nullptr);
    EXPECT_FALSE(host().QueryNodeClassName(ID_GRAPH_NODE_CLASS, name));
}

TEST_F(GraphRegistration, IconsKeepTheirSizeOrAreScaledAndMissingOnesAreNull)
{
    HostBitmap* same = LoadPluginIcon("lorvane.tif", 32, 32, 1.0);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetWidth(), 32);
    HostBitmap* scaled = LoadPluginIcon("lorvane.tif", 8, 8, 1.0);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->GetWidth(), 8);
    EXPECT_EQ(scaled->GetHeight(), 8);
    // The centre of the scaled icon shows what the centre of the file shows.
    float a[3] = {}, b[3] = {};
    // Pixel 4 of 8 lies where pixel 16 of 32 does, since 4 * 32 / 8 = 16, so equal colours show
    // that the scaling did not shift the picture.
    ASSERT_TRUE(same->GetPixelRow(16, 16, 1, a, PIXELFORMAT_RGB_FLOAT));
    ASSERT_TRUE(scaled->GetPixelRow(4, 4, 1, b, PIXELFORMAT_RGB_FLOAT));
    for (int c = 0; c < 3; ++c)
        EXPECT_FLOAT_EQ(a[c], b[c]) << c;
    // A size of -1 keeps the file's own, which is 32.
    HostBitmap* natural = LoadPluginIcon("lorvane.tif", -1, -1, 2.5);
    ASSERT_TRUE(natural);
    EXPECT_EQ(natural->GetWidth(), 32);
    double ratio = 0.0;
    const Int64 bits = natural->GetProperty(ICON_PIXEL_RATIO_PROPERTY);
    // The property is an integer that carries the bit pattern of a double. The bytes have to be
    // copied; a numeric conversion of the integer would give a huge number instead of 2.5.
    std::memcpy(&ratio, &bits, sizeof(ratio));
    EXPECT_EQ(ratio, 2.5);
    EXPECT_EQ(LoadPluginIcon("no-such-icon.tif", 32, 32, 1.0), nullptr);
    // ReleaseIcon sets the pointer it is given to null, so the loop goes over the addresses of the
    // three variables. Looping over copies would leave `same` unchanged and fail the last check.
    for (HostBitmap** b : {&same, &scaled, &natural})
        ReleaseIcon(*b);
    EXPECT_EQ(same, nullptr);
}

// ---------------------------------------------------------------- node data

using GraphNodeTypes = GraphNodeFixture;

TEST_F(GraphNodeTypes, BakeDepthsMapToTheirIndexAndOthersToEightBits)
{
    // The index is what a baker stores, not the bit count. 12 is no supported depth and ends at
    // index 0, like 8.
    const std::pair<Int32, Int32> cases[] = {{8, 0}, {16, 1}, {32, 2}, {12, 0}};
    for (const auto& [bits, index] : cases)
        EXPECT_EQ(BakeDepthIndex(bits), index) << bits;
}

TEST_F(GraphNodeTypes, ANewBakerTakesTheDocumentsBakeSizeAndDepth)
{
    GraphNode* plain = Make(ID_GV_BAKER, "Default");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->GetOperatorContainer()->GetInt32(BAKERNODE_WIDTH), 128);
    EXPECT_EQ(plain->GetOperatorContainer()->GetInt32(BAKERNODE_HEIGHT), 128);
    // The default of -1 tells a stored 0 from an entry that is missing.
    EXPECT_EQ(plain->GetOperatorContainer()->GetInt32(BAKERNODE_DEPTH, -1), 0);

    // The type has to be registered before AddVideoPost can make one of it.
    RegisterType(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST);
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Lorvane");
    doc().SetActiveRenderSettings(rs);
    kxhost::VideoPost* vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
    ASSERT_TRUE(vp);
    vp->GetDataInstance()->SetInt32(RS_BAKE_WIDTH, 300);
    vp->GetDataInstance()->SetInt32(RS_BAKE_HEIGHT, 200);
    vp->GetDataInstance()->SetInt32(RS_BAKE_DEPTH, 1); // 16 bits
    // The settings are read when a node is made, so a new baker is needed to see them. The depth
    // is already an index there and is taken over as it is: 1 stays 1.
    GraphNode* baker = Make(ID_GV_BAKER, "Baker");
    ASSERT_TRUE(baker);
    const BaseContainer* data = baker->GetOperatorContainer();
    EXPECT_EQ(data->GetInt32(BAKERNODE_WIDTH), 300);
    EXPECT_EQ(data->GetInt32(BAKERNODE_HEIGHT), 200);
    EXPECT_EQ(data->GetInt32(BAKERNODE_DEPTH), 1);
}

TEST_F(GraphNodeTypes, TheNewTypesInitialiseAndAnswerTheCalculationQuery)
{
    GraphNode* shader = Make(ID_GV_SHADER, "Shader");
    GraphNode* osl = Make(ID_GV_OSLSHADER, "OSL");
    GraphNode* baker = Make(ID_GV_BAKER, "Baker");
    GraphNode* wrapper = Make(ID_GV_KXSHADER, "Wrapper");
    GraphNode* multi = Make(ID_GV_MULTISHADER, "Multi");
    ASSERT_TRUE(shader && osl && baker && wrapper && multi);
    EXPECT_EQ(osl->GetOperatorContainer()->GetInt32(SHADERNODE_VERSION), SHADERNODE_CURRENT_VERSION);
    auto* oslData = DataOf<OSLShaderNodeData>(osl);
    ASSERT_TRUE(oslData);
    EXPECT_EQ(oslData->cachedMode, 0);
    EXPECT_TRUE(oslData->cachedSource.IsEmpty());
    // Without a compilation an OSL node has no class and so no ports.
    EXPECT_EQ(osl->GetInPortCount() + osl->GetOutPortCount(), 0);
    auto* bakerData = DataOf<BakerNodeData>(baker);
    ASSERT_TRUE(bakerData);
    // Making the node starts no pool, which is why a baker that was never used can be destroyed
    // without a log line.
    EXPECT_EQ(bakerData->pool.queue, nullptr);
    EXPECT_EQ(bakerData->baker.scale, 1.0);

    // Shader and OSL nodes are pulled by what they feed; bakers and wrappers answer true.
    EXPECT_FALSE(DataOf<ShaderNodeData>(shader)->AddToCalculationTable(shader, nullptr));
    EXPECT_FALSE(oslData->AddToCalculationTable(osl, nullptr));
    EXPECT_TRUE(bakerData->AddToCalculationTable(baker, nullptr));
    EXPECT_TRUE(DataOf<KXShaderNodeData>(wrapper)->AddToCalculationTable(wrapper, nullptr));
}

TEST_F(GraphNodeTypes, DestroyingABakerEndsItsPoolAndLogsOnlyThen)
{
    {
        // The inner scope destroys this baker before the log is examined.
        std::unique_ptr<PluginData> quiet(AllocBakerNodeData());
        ASSERT_TRUE(quiet);
    }
    EXPECT_TRUE(log.Starting("ThreadPool: Terminating").empty());
    std::unique_ptr<PluginData> data(AllocBakerNodeData());
    auto* baker = dynamic_cast<BakerNodeData*>(data.get());
    ASSERT_TRUE(baker);
    // Only a created pool has something to end, so this call makes the difference between the two
    // halves of the test.
    ASSERT_TRUE(baker->pool.Create(3));
    // Destroys the node data through its base class; `baker` points to nothing valid from here on.
    data.reset();
    EXPECT_TRUE(log.Has("ThreadPool: Terminating LWKX Baker", LW_LOG_DEBUGVERBOSE));
}
