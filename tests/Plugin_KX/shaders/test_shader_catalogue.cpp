// The shader catalogue: the core's package and renames for this host, class lookup, and the graph
// editor's entries and categories with their colours, over a six-class fixture catalogue and the
// core's own.
#include "support/HostDocumentFixture.h"

#include "GraphMaterial.h"
#include "ShaderCatalogue.h"
#include "ShaderInfo.h"

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kxhost;

namespace {

// The fixture's classes: "Dup" (Materials) twice, the second legacy; "HairAOV", "NormalUtil"
// (type name NormalMap) and "BumpUtil" (type name BumpNormalMap), all Utilities; "Odd" with
// category number 9.
class ShaderCatalogueTest : public HostDocumentFixture {
protected:
    // The base fixture goes first because it provides the host that the later steps use. The core
    // is then reset before its data path is set, so the small fixture catalogue is what Create
    // reads unless a test changes the path. The five graph node types registered here are the ones
    // the tests create through Node().
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        LWTest_Reset();
        UseCoreData(std::string(LW_TEST_FIXTURES_DIR) + "/shaders/catalogue");
        RegisterType(PluginKind::Material, ID_GRAPH_MATERIAL);
        for (Int32 type : {1036227, 1036762, 1036746, 400001120, 400001129})
            RegisterType(PluginKind::GraphNode, type);
    }
    // Destroy runs here even when a test ended early on a failed ASSERT or has already destroyed
    // the catalogue, since a repeated call is harmless. remove_all does not fail on a directory
    // that does not exist, so tests that made no temporary files need no special case.
    void TearDown() override
    {
        ShaderCatalogue::Destroy();
        LWTest_Reset();
        std::filesystem::remove_all(TempDir());
        HostDocumentFixture::TearDown();
    }

    static void UseCoreData(const std::string& path) { LW_Renderer_SetCoreDataPath(LWString(path)); }
    // The process id keeps test processes that run at the same time out of each other's directory,
    // while repeated calls within one process give the same path.
    static std::filesystem::path TempDir()
    {
        return std::filesystem::temp_directory_path() / ("lwkx-catalogue-" + std::to_string(getpid()));
    }
    // This searches the console text for the message and cannot tell which call reported it.
    // Checks that expect false therefore have to come before a step that provokes an assertion.
    static bool AssertionReported() { return host().ConsoleText().find("Lorvane: Assertion failed") != std::string::npos; }

    // A graph node of the type in a graph material; shader nodes name their class.
    GraphNode* Node(Int32 type, const char* className = nullptr)
    {
        // The material is made on first use and shared by the nodes a test adds. GoogleTest builds
        // a new fixture object for each test, so the pointer starts out null again.
        if (!graph)
            graph = doc().AddMaterial(ID_GRAPH_MATERIAL, "Graph");
        GraphNode* node = graph->Graph().AddNode(type, "n");
        // A null class name leaves the parameter unset, while an empty string is written as an
        // empty value. The colour test relies on this to cover a shader node whose class is empty.
        if (node && className)
            node->GetDataInstance()->SetString(GRAPH_SHADER_CLASS_NAME, HostString(className));
        return node;
    }
    static ShaderCatalogue::Color Rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }

    Material* graph = nullptr;
};

// The checks are non-fatal, so a mismatch in one channel still lets the other two report, and the
// label tells which table row failed.
void ExpectColor(const ShaderCatalogue::Color& got, const ShaderCatalogue::Color& want, const std::string& what)
{
    EXPECT_DOUBLE_EQ(got.r, want.r) << what;
    EXPECT_DOUBLE_EQ(got.g, want.g) << what;
    EXPECT_DOUBLE_EQ(got.b, want.b) << what;
}

TEST_F(ShaderCatalogueTest, EntriesFollowThePackageThenThePluginNodes)
{
    // Before Create there is neither a package nor an entry list, and the accessors answer null.
    EXPECT_EQ(ShaderCatalogue::GetPackageInfo(), nullptr);
    EXPECT_EQ(ShaderCatalogue::GetEntries(), nullptr);
    ASSERT_TRUE(ShaderCatalogue::Create());
    ASSERT_NE(ShaderCatalogue::GetPackageInfo(), nullptr);
    EXPECT_NE(ShaderCatalogue::GetTranslationInfo(), nullptr);

    struct Row {
        const char* key;
        Int32 type;
        const char* category;
    };
    // The order matters, as the loop below compares by index. Rows 0 to 5 are the package's
    // classes, which share type 1036227 and are told apart by key; rows 6 to 13 are the plugin's
    // nodes, told apart by type.
    const Row rows[] = {
        {"Dup", 1036227, "Materials"},
        {"Dup", 1036227, "Materials:Legacy"},
        {"HairAOV", 1036227, "Utilities:Hair"}, // "Hair" before "AOV"
        {"NormalUtil", 1036227, "Textures"},     // an unmatched utility with a normal-map type
        {"BumpUtil", 1036227, "Utilities:Bump"}, // a matched utility keeps its place
        {"Odd", 1036227, "Other"},
        {"KX Shader", 1036762, "Utilities:KX"},
        {"Output", 1036746, "Utilities"},
        {"KX Vertex Map", 1040213, "Utilities:KX"},
        {"OSL Shader", 1040234, "Utilities"},
        {"MultiShader", 1040190, "Utilities"},
        {"Reference", 1040192, "Utilities"},
        {"Remark", 400001129, "Utilities"},
        {"Constant", 400001120, "Math"},
    };
    const std::vector<ShaderCatalogue::CatalogueEntry>& entries = *ShaderCatalogue::GetEntries();
    // A fatal check is needed here because the loop runs over entries and indexes rows with the
    // same number.
    ASSERT_EQ(entries.size(), std::size(rows));
    for (size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(entries[i].key.ToUtf8(), rows[i].key) << i;
        EXPECT_EQ(entries[i].nodeType, rows[i].type) << i;
        EXPECT_EQ(entries[i].category.ToUtf8(), rows[i].category) << i;
        // Entries made from shader classes carry the core's description; the plugin's own nodes
        // have none.
        EXPECT_EQ(entries[i].guiInfo != nullptr, rows[i].type == 1036227) << i;
    }
    // Both classes named "Dup" have entries; the first is the one looked up by name.
    const LWShaderGUIInfo* dup = ShaderInfo::GetGUIInfo("Dup");
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ(dup, entries[0].guiInfo);
    EXPECT_STREQ(dup->GetTitle(), "LW Dup");
    EXPECT_NE(entries[1].guiInfo, dup);

    const HostString* multi = ShaderCatalogue::GetCategory(1040190, HostString());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->ToUtf8(), "Utilities");
    // With an empty key the type alone decides and the first entry of that type is returned, here
    // the first "Dup" at index 0.
    EXPECT_EQ(ShaderCatalogue::FindEntry(1036227, HostString()), &entries[0]);
    EXPECT_EQ(ShaderCatalogue::FindEntry(1036227, HostString("BumpUtil")), &entries[4]);
    EXPECT_EQ(ShaderCatalogue::GetCategory(1036227, HostString("Missing")), nullptr);
    EXPECT_FALSE(AssertionReported());

    // A second Create without Destroy is reported and builds the catalogue afresh.
    ASSERT_TRUE(ShaderCatalogue::Create());
    EXPECT_TRUE(AssertionReported());
    // The entries reference and the dup pointer came from the earlier catalogue, so they are not
    // used past this point.
    ASSERT_NE(ShaderCatalogue::GetEntries(), nullptr);
    // The count is again 14 and not 28, which shows that the second Create replaced the entries
    // and did not append to them.
    EXPECT_EQ(ShaderCatalogue::GetEntries()->size(), std::size(rows));

    ShaderCatalogue::Destroy();
    EXPECT_EQ(ShaderCatalogue::GetPackageInfo(), nullptr);
    EXPECT_EQ(ShaderCatalogue::GetTranslationInfo(), nullptr);
    EXPECT_EQ(ShaderCatalogue::GetCategory(1040190, HostString()), nullptr);
    ShaderCatalogue::Destroy(); // nothing left to free
}

TEST_F(ShaderCatalogueTest, CategoriesTakeTheirColoursOrNearestAncestors)
{
    ASSERT_TRUE(ShaderCatalogue::Create());
    struct Row {
        const char* path;
        const char* parent; // null: none
        ShaderCatalogue::Color color;
        Int32 order;
    };
    const ShaderCatalogue::Color none;
    // Categories are visited in path order with a parent before its children. "Materials:Legacy"
    // and "Utilities:KX" have no colour of their own and show their parent's, "Utilities:Bump" and
    // "Utilities:Hair" differ from theirs, and "Other" has no ancestor to take one from.
    const Row rows[] = {
        {"Materials", nullptr, Rgb(135, 88, 85), 50},
        {"Materials:Legacy", "Materials", Rgb(135, 88, 85), 100},
        {"Math", nullptr, Rgb(137, 181, 145), 56},
        {"Other", nullptr, none, 100},
        {"Textures", nullptr, Rgb(169, 159, 108), 51},
        {"Utilities", nullptr, Rgb(108, 100, 138), 52},
        {"Utilities:Bump", "Utilities", Rgb(88, 79, 117), 100},
        {"Utilities:Hair", "Utilities", Rgb(136, 128, 163), 100},
        {"Utilities:KX", "Utilities", Rgb(108, 100, 138), 100},
    };
    // The pointers are kept after the walk ends, so this relies on the nodes living in the
    // catalogue, which stays in place until TearDown.
    std::vector<const ShaderCatalogue::CategoryNode*> seen;
    ShaderCatalogue::ForEachCategory([&](const ShaderCatalogue::CategoryNode& c) { seen.push_back(&c); });
    ASSERT_EQ(seen.size(), std::size(rows));
    for (size_t i = 0; i < seen.size(); ++i) {
        const Row& r = rows[i];
        EXPECT_EQ(seen[i]->path.ToUtf8(), r.path);
        const std::string path = r.path;
        // The name is the part after the last colon. For "Utilities:Hair" rfind gives 9 and
        // substr(10) is "Hair"; for "Math" rfind gives npos, adding 1 wraps to 0, and the whole
        // path is the name.
        EXPECT_EQ(seen[i]->name.ToUtf8(), path.substr(path.rfind(':') + 1)) << r.path;
        // A dash stands for no parent on both sides, so a null is not dereferenced and a missing
        // or unexpected parent shows up as readable text.
        EXPECT_EQ(seen[i]->parent ? seen[i]->parent->path.ToUtf8() : std::string("-"), r.parent ? r.parent : "-")
            << r.path;
        ExpectColor(seen[i]->color, r.color, r.path);
        EXPECT_EQ(seen[i]->order, r.order) << r.path;
    }
}

TEST_F(ShaderCatalogueTest, GraphNodesAreDrawnInTheirEntryOrCategoryColour)
{
    ASSERT_TRUE(ShaderCatalogue::Create());
    struct Row {
        Int32 type;
        const char* className;
        bool found;
        ShaderCatalogue::Color color;
    };
    // "Output" and "Remark" both sit in Utilities, whose colour is 108, 100, 138, yet they expect
    // different values, so an entry's own colour wins over its category's. "Constant" has none and
    // takes that of Math.
    const Row rows[] = {
        {1036227, "HairAOV", true, Rgb(136, 128, 163)},
        {1036227, "Dup", true, Rgb(135, 88, 85)},
        {1036227, "Odd", false, {}},     // "Other" has no colour
        {1036227, "", false, {}},        // a shader node without class
        {1036227, "Missing", false, {}}, // a class the catalogue lacks
        {1036762, nullptr, true, Rgb(108, 100, 138)}, // "KX Shader" in Utilities:KX
        {1036746, nullptr, true, Rgb(73, 84, 118)},   // the output node's own colour
        {400001129, nullptr, true, Rgb(94, 110, 125)},
        {400001120, nullptr, true, Rgb(137, 181, 145)},
    };
    for (const Row& r : rows) {
        const std::string what = std::to_string(r.type) + " " + (r.className ? r.className : "");
        GraphNode* node = Node(r.type, r.className);
        ASSERT_NE(node, nullptr) << what;
        ShaderCatalogue::Color color;
        EXPECT_EQ(ShaderCatalogue::FindNodeEntry(node, color), r.found) << what;
        // The colour is compared only after a successful lookup; what a failed one leaves in it is
        // not part of the check.
        if (r.found)
            ExpectColor(color, r.color, what);
        // The second lookup takes its arguments in the other order and must agree on whether a
        // colour was found. It gets a fresh variable so that it cannot pass on the first one's
        // result.
        ShaderCatalogue::Color other;
        EXPECT_EQ(ShaderCatalogue::FindEntryForNode(other, node), r.found) << what;
    }
    ShaderCatalogue::Color color;
    EXPECT_FALSE(ShaderCatalogue::FindNodeEntry(nullptr, color));
    ShaderCatalogue::Destroy();
    // The same node type was found in the loop above, so the false result comes from the destroyed
    // catalogue.
    EXPECT_FALSE(ShaderCatalogue::FindNodeEntry(Node(1036746), color));
}

TEST_F(ShaderCatalogueTest, LookupsWithoutCatalogueAskTheCore)
{
    // Classes the core makes after start (compiled shaders) are not in the catalogue either.
    const LWShaderGUIInfo* fromCore = LW_ShaderGUIInfo_GetFromShaderClass("HairAOV");
    ASSERT_NE(fromCore, nullptr);
    // No test step has called Create here, so the lookup falls back to the core and returns the
    // very same pointer, reporting an assertion on the way.
    EXPECT_EQ(ShaderInfo::GetGUIInfo("HairAOV"), fromCore);
    EXPECT_TRUE(AssertionReported());
    EXPECT_EQ(ShaderInfo::GetGUIInfo("Missing"), nullptr);
    EXPECT_EQ(ShaderInfo::GetGUIInfo(nullptr), nullptr);
}

TEST_F(ShaderCatalogueTest, CreateFailsWithoutShaderMetadata)
{
    // The sink stores one line per message with the level in front, so the search below for "1
    // Shader Metadata Missing" checks level and text together.
    struct Lines final : LWLogSink {
        void Output(int level, const char* text) override { all += std::to_string(level) + " " + text + "\n"; }
        std::string all;
    } log;
    std::filesystem::create_directories(TempDir() / "Data");
    // The stream is a temporary that closes at the end of this statement, so the file is fully
    // written before Create reads it. Its root element holds no classes.
    std::ofstream(TempDir() / "Data" / "ShaderClasses.xml") << "<shaderclasses format=\"1\"/>\n";
    UseCoreData(TempDir().string());
    // The sink is a local object and must be removed before it goes out of scope. Only a non-fatal
    // EXPECT stands between adding and removing it, so the removal is reached even if that check
    // fails.
    LW_Log_AddSink(&log);
    EXPECT_FALSE(ShaderCatalogue::Create());
    LW_Log_RemoveSink(&log);
    EXPECT_NE(log.all.find("1 Shader Metadata Missing"), std::string::npos) << log.all;
    EXPECT_NE(ShaderCatalogue::GetPackageInfo(), nullptr) << "the empty package stays until Destroy";
    EXPECT_EQ(ShaderCatalogue::GetEntries(), nullptr);
    // This frees the empty package, so the null checked at the end of the test belongs to the
    // second failure.
    ShaderCatalogue::Destroy();

    // This directory does not exist. Create fails here too, but unlike the case of an empty class
    // list it leaves no package behind.
    UseCoreData((TempDir() / "nowhere").string());
    EXPECT_FALSE(ShaderCatalogue::Create());
    EXPECT_EQ(ShaderCatalogue::GetPackageInfo(), nullptr);
}

// The core's own classes land where the graph editor's palette expects them.
TEST_F(ShaderCatalogueTest, TheCoresClassesArePlaced)
{
    // This replaces the fixture path set in SetUp and has to come before Create, which reads the
    // data.
    UseCoreData(std::string(LW_TEST_PLUGIN_DIR) + "/core");
    ASSERT_TRUE(ShaderCatalogue::Create());
    struct Row {
        const char* cls;
        const char* category;
        const char* displayName;
    };
    const Row rows[] = {
        {"Architectural", "Materials", "Architectural"},   {"LWUserDataColor", "Utilities:User Data", "User Data Color"},
        {"Light", "Lights", "Light"},                      {"Light_Dome", "Lights", "Dome Light"},
        {"Light_IES", "Lights", "IES Light"},              {"Light_Portal", "Lights", "Portal Light"},
        {"PhysicalSun", "Lights", "Physical Sun"},         {"TextureSampler", "Textures", "Texture Sampler"},
        {"Environment", "Environment", "Environment"},     {"PhysicalSky", "Environment", "Physical Sky"},
        {"Material", "Materials", "Material"},             {"MaterialBlender", "Materials", "MaterialBlender"},
    };
    for (const Row& r : rows) {
        const HostString* category = ShaderCatalogue::GetCategory(1036227, HostString(r.cls));
        ASSERT_NE(category, nullptr) << r.cls;
        EXPECT_EQ(category->ToUtf8(), r.category) << r.cls;
        EXPECT_EQ(ShaderInfo::GetDisplayName(ShaderInfo::GetGUIInfo(r.cls)).ToUtf8(), r.displayName) << r.cls;
    }
    // A dome's texture companions get no control of their own; its colour modes are enumerated.
    const LWShaderGUIInfo* dome = ShaderInfo::GetGUIInfo("Light_Dome");
    ASSERT_NE(dome, nullptr);
    for (const char* name : {"tex0_layername", "tex0_colorSpace", "tex1_layername", "tex1_colorSpace"})
        EXPECT_TRUE(ShaderInfo::IsSuppressedParam(dome, ShaderInfo::FindParamByName(dome, name, nullptr, nullptr)))
            << name;
    // The texture parameter itself keeps its input port although its companions are suppressed.
    EXPECT_TRUE(ShaderInfo::HasInputPort(ShaderInfo::FindParamByName(dome, "tex0", nullptr, nullptr), dome, true));
    const ShaderParamInfo* mode = ShaderInfo::FindParamByName(ShaderInfo::GetGUIInfo("Light"), "colorMode", nullptr, nullptr);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetEnumEntryCount(), 3);
    // A sampler's UV set is a texture-space parameter, which the translators resolve as an attribute.
    const ShaderParamInfo* uvSet =
        ShaderInfo::FindParamByName(ShaderInfo::GetGUIInfo("TextureSampler"), "tspace_id", nullptr, nullptr);
    ASSERT_NE(uvSet, nullptr);
    EXPECT_STREQ(ShaderInfo::GetParamTypeName(uvSet->GetType()), "TSPACE");
    EXPECT_FALSE(ShaderInfo::IsNonSpaceParamType(uvSet->GetType()));
    EXPECT_FALSE(AssertionReported());
}

// Graph-node ports of parameters are numbered by the core's node positions; the descriptions'
// ids must agree for every class the core describes.
TEST_F(ShaderCatalogueTest, PortIdsOfGraphNodesMatchTheDescriptionIds)
{
    UseCoreData(std::string(LW_TEST_PLUGIN_DIR) + "/core");
    ASSERT_TRUE(ShaderCatalogue::Create());
    const LWShaderPackageGUIInfo* package = ShaderCatalogue::GetPackageInfo();
    // Without this check an empty package would skip the loops and the test would pass without
    // comparing anything.
    ASSERT_GT(package->GetClassCount(), 0);
    for (int c = 0; c < package->GetClassCount(); ++c) {
        const LWShaderGUIInfo* cls = package->GetClass(c);
        for (int i = 0; i < cls->GetParamCount(); ++i) {
            const ShaderParamInfo* p = cls->GetParam(i);
            // The port id is worked out from the class and parameter names, the other id from the
            // description objects, so two separate routes must give the same number for a
            // parameter.
            EXPECT_EQ(GetShaderNodePortId(HostString(cls->GetClassName()), p->GetName()),
                      ShaderInfo::GetParamDescId(cls, p))
                << cls->GetClassName() << "." << p->GetName();
        }
    }
    EXPECT_FALSE(AssertionReported());
}

} // namespace
