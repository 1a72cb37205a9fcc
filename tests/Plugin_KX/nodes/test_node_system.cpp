// The node system's start and end in their order, under a host that refuses some of it, and the
// whole start and end with the product's catalogue.
#include "ModuleHost.h"

#include <kxhost/assetstest.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include "ShaderCatalogue.h"
#include "nodes/NAssetCategories.h"
#include "nodes/NMaterialImportMapping.h"
#include "nodes/NNodeShaderRegistry.h"
#include "nodes/NNodeSystemObserver.h"
#include "nodes/NOSLNode.h"
#include "nodes/NodeSystem.h"
#include "support/LogCapture.h"

#include <filesystem>
#include <set>

using namespace zentor;

namespace {

constexpr const char* kCoreDb = "lorvane4kx.nodes.core.module";
constexpr const char* kSpaceId = "lorvane4kx.class.nodespace";

class NodeSystemTest : public ModuleHostTest {
protected:
    void SetUp() override
    {
        ModuleHostTest::SetUp();
        UseCatalogue(std::string(LW_TEST_FIXTURES_DIR) + "/nodes/core");
        m_log.Attach();
    }
    void TearDown() override
    {
        if (m_started)
            NodeSystemEnd();
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        ModuleHostTest::TearDown();
    }
    void UseCatalogue(const std::string& folder)
    {
        ShaderCatalogue::Destroy();
        LW_Renderer_SetCoreDataPath(LWString(folder));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    size_t AssertionsAt(const char* source) const
    {
        return m_log.Starting(std::string("Assertion failed at: ") + source + "(").size();
    }
    // Nothing of the node system is left in the plug-in or in the host.
    void ExpectNothingLeft() const
    {
        EXPECT_EQ(GetNodeShaderRegistry(), nullptr);
        EXPECT_EQ(GetCategoryAssetCache(), nullptr);
        EXPECT_EQ(GetMaterialImportMapping(), nullptr);
        EXPECT_EQ(GetNodeSystemObserver(), nullptr);
        EXPECT_EQ(FindShaderInfoByNodeId(Id("lorvane4kx.nodes.core.material")), nullptr);
        for (const char* registryId : {registry::kMaterialNodeSpaces, registry::kDescriptionFinalizers,
                                       registry::kIconProviders})
            EXPECT_TRUE(kxtest::RegistryEntryIds(registryId).empty()) << registryId;
        // The OSL node's entry is a declaration of the module: it stays until the module goes.
        EXPECT_EQ(kxtest::RegistryEntryIds(registry::kBuiltinNodes), std::vector<std::string>{kOSLNodeId});
        EXPECT_TRUE(Listed(kCoreDb).empty());
        EXPECT_EQ(kxtest::NodeSystemLeftovers(), "");
    }

    LogCapture m_log;
    bool m_started = false;
};

TEST_F(NodeSystemTest, StartBuildsEverythingAndEndTakesItBack)
{
    ASSERT_TRUE(NodeSystemStart()) << Console();
    m_started = true;
    EXPECT_EQ(m_log.Assertions(), 0u);
    ASSERT_NE(GetCategoryAssetCache(), nullptr);
    EXPECT_TRUE(GetCategoryAssetCache()->entries.empty());
    ASSERT_NE(GetMaterialImportMapping(), nullptr);
    EXPECT_EQ(FindMaterialImportPort(Id("coat_ior")), Id("lorvane4kx.nodes.core.material.coat_ior"));
    EXPECT_NE(FindShaderInfoByNodeId(Id("lorvane4kx.nodes.core.material")), nullptr);
    EXPECT_NE(GetNodeSystemObserver(), nullptr);
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kIconProviders), std::vector<std::string>{"lorvane4kx.iconprovider"});
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kMaterialNodeSpaces), std::vector<std::string>{kSpaceId});

    NodeSystemEnd();
    m_started = false;
    ExpectNothingLeft();
}

TEST_F(NodeSystemTest, SecondStartReportsWhatItFindsAndBuildsItAgain)
{
    ASSERT_TRUE(NodeSystemStart()) << Console();
    m_started = true;
    ASSERT_TRUE(LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.light"), Id(), {}).IsOk());
    ASSERT_EQ(GetCategoryAssetCache()->entries.size(), 1u);
    // The host let go of what it held; the plug-in's own objects are still there.
    NodeModuleEnd();
    ASSERT_TRUE(Nodes()->UnregisterDescriptionDatabase(Id(kCoreDb)).IsOk());

    ASSERT_TRUE(NodeSystemStart()) << Console();
    EXPECT_EQ(AssertionsAt("source/nodes/NAssetCategories"), 1u);
    EXPECT_EQ(AssertionsAt("source/nodes/NNodeShaderRegistry"), 1u);
    // The import mapping reports its table too.
    EXPECT_EQ(AssertionsAt("source/nodes/NMaterialImport"), 1u);
    EXPECT_EQ(m_log.Assertions(), 3u);
    // Built again: a fresh, empty cache, a full registry and mapping.
    ASSERT_NE(GetCategoryAssetCache(), nullptr);
    EXPECT_TRUE(GetCategoryAssetCache()->entries.empty());
    EXPECT_NE(FindShaderInfoByNodeId(Id("lorvane4kx.nodes.core.material")), nullptr);
    ASSERT_NE(GetMaterialImportMapping(), nullptr);
    EXPECT_EQ(GetMaterialImportMapping()->size(), 33u);
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kIconProviders), std::vector<std::string>{"lorvane4kx.iconprovider"});

    NodeSystemEnd();
    m_started = false;
    ExpectNothingLeft();
}

TEST_F(NodeSystemTest, RefusedStepsFailTheStartAndLeaveNothing)
{
    const struct {
        const char* what;
        void (*refuse)();
        size_t assertions;
    } cases[] = {
        {"core descriptions", [] { kxtest::RefuseDescriptionDatabaseRegistration(kCoreDb); }, 0},
        {"icon providers", [] { kxtest::RemoveRegistry(registry::kIconProviders); }, 1},
        {"node space", [] { kxtest::RefuseRegistryInserts(registry::kMaterialNodeSpaces); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kxtest::ResetNodeSystem();
        zentor::SetStaticModuleId("lorvane4kx");
        kx::PublishStaticRegistrations();
        kxtest::SetModuleFolder("lorvane4kx", LW_TEST_PLUGIN_DIR);
        m_log.Clear();
        c.refuse();
        EXPECT_FALSE(NodeSystemStart());
        EXPECT_EQ(AssertionsAt("source/nodes/NodeSystem"), c.assertions);
        // No space, no registry: every lookup answers null.
        EXPECT_TRUE(Nodes()->FindRegistryEntry(Id(registry::kMaterialNodeSpaces), Id(kSpaceId)).IsEmpty());
        EXPECT_EQ(NodeIdForShaderClass(ShaderCatalogue::GetPackageInfo()->GetClass(0)), Id());
        ExpectNothingLeft();
    }
}

TEST_F(NodeSystemTest, RefusedUnregistrationIsPrintedAndEverythingStillEnds)
{
    ASSERT_TRUE(NodeSystemStart()) << Console();
    m_started = true;
    ASSERT_TRUE(LoadCategoryAssets(nullptr, Id("lorvane4kx.nodecategory.light"), Id(), {}).IsOk());
    kxtest::RefuseDescriptionDatabaseUnregistration(kCoreDb);

    NodeSystemEnd();
    m_started = false;
    const std::vector<kxtest::ReportedError> reported = kxtest::ReportedErrors();
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].message.find(kCoreDb), std::string::npos) << reported[0].message;
    EXPECT_NE(Console().find("Unregistration of description database lorvane4kx.nodes.core.module refused"),
              std::string::npos)
        << Console();

    EXPECT_EQ(GetNodeShaderRegistry(), nullptr);
    EXPECT_EQ(GetCategoryAssetCache(), nullptr);
    EXPECT_EQ(GetMaterialImportMapping(), nullptr);
    for (const char* registryId : {registry::kMaterialNodeSpaces, registry::kDescriptionFinalizers,
                                   registry::kIconProviders})
        EXPECT_TRUE(kxtest::RegistryEntryIds(registryId).empty()) << registryId;
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kBuiltinNodes), std::vector<std::string>{kOSLNodeId});
    EXPECT_TRUE(Listed("lorvane4kx.nodes.module").empty());
    // Only the database the host kept is left.
    EXPECT_EQ(Listed(kCoreDb), std::vector<std::string>{"lorvane4kx.nodes.core.material"});
    kxtest::ResetNodeSystem();
}

// The done check of the node system: `ctest -R NodeSystemStartEnd`.
class NodeSystemStartEnd : public NodeSystemTest {};

TEST_F(NodeSystemStartEnd, ProductCatalogueUnderTheHost)
{
    UseCatalogue(std::string(LW_TEST_PLUGIN_DIR) + "/core");
    ASSERT_TRUE(NodeSystemStart()) << Console();
    m_started = true;
    EXPECT_EQ(m_log.Assertions(), 0u);

    // One core template per class of the product's catalogue (classes whose names differ only in
    // case share one).
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    ASSERT_NE(package, nullptr);
    std::set<std::string> nodeIds;
    for (int32_t i = 0; i < package->GetClassCount(); ++i) {
        const Id nodeId = NodeIdForShaderClass(package->GetClass(i));
        ASSERT_FALSE(nodeId.IsEmpty()) << package->GetClass(i)->GetClassName();
        nodeIds.insert(nodeId.GetString());
        Result<NodeTemplateRef> t = Nodes()->LoadTemplate(Id(kBuiltinRepositoryId), nodeId);
        EXPECT_TRUE(t.IsOk()) << nodeId.GetString() << ": " << t.GetError().ToString();
    }
    EXPECT_FALSE(nodeIds.empty());
    EXPECT_EQ(Listed(kCoreDb).size(), nodeIds.size());

    // The math icon is a file of the plug-in, found through the host's icon providers, for the
    // id and for a math node that names it.
    const zentor::Url icon = kxtest::ResolveIcon(zentor::Url{"lorvane4kx:icon-shader-cat-math.svg"});
    EXPECT_TRUE(std::filesystem::is_regular_file(FilePathOf(icon))) << icon.text;
    EXPECT_EQ(kxtest::NodeIcon("lorvane4kx.nodes.core.lwmathrangevector"), icon);

    // Fifteen category assets, as the host loads them.
    const IdArray categories = {Id(assettype::kCategory)};
    Result<std::vector<kxtest::LoadedAsset>> assets = kxtest::LoadBuiltinAssets(&categories);
    ASSERT_TRUE(assets.IsOk()) << assets.GetError().ToString();
    ASSERT_EQ(assets->size(), 15u);
    for (const kxtest::LoadedAsset& a : *assets)
        EXPECT_FALSE(kxtest::AssetName(a.metadata).empty()) << a.asset->id.GetString();

    NodeSystemEnd();
    m_started = false;
    ExpectNothingLeft();
    // The loader stays with the module's declarations until the module goes.
    EXPECT_EQ(kxtest::RegistryEntryIds(registry::kBuiltinAssetLoaders),
              std::vector<std::string>{"lorvane4kx.builtinassetloader.categories"});
}

} // namespace
