// Substance shaders under the legacy graph's baker and multi-shader nodes: the link records, the
// relinking after a copy into another document, the marks of changed assets and the graph
// evaluation they call for; and the baker node's calculation (bitmap files, bakes, depth codes,
// the export folder, the output port) and enabling.
#include "GraphExecutionSupport.h"

#include "MultiShader.h"
#include "RenderVideoPost.h"
#include "SubstanceLinks.h"
#include "CacheFolders.h"
#include "base/ExportFolder.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/ObjectQueries.h"

#include <kx/substance.h>
#include <kxhost/document.h>
#include <kxhost/files.h>
#include <kxhost/substancetest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

// A run that keeps its error, state and port values, for node calculations called directly.
class ValueRun final : public HostCalcRun {
public:
    Int32 GetError() const override { return error; }
    void SetError(Int32 e) override { error = e; }
    Int32 GetState() const override { return state; }
    void SetState(Int32 s) override { state = s; }
    // Scheduling is refused here, and GetPortValue and IsCalculated below answer false, so no
    // value of another port reaches a calculation through this run.
    bool AddToCalculationTable(HostGraphNode*) override { return false; }
    bool SetPortValue(HostGraphPort* port, const HostVariant& v) override
    {
        // A later value for the same port replaces the earlier one. An empty map after a
        // calculation therefore shows that it set no output, which the failure cases check.
        values[port] = v;
        return true;
    }
    bool GetPortValue(const HostGraphPort*, HostVariant&) const override { return false; }
    void SetCalculated(HostGraphPort*) override {}
    bool IsCalculated(const HostGraphPort*) const override { return false; }
    HostDocument* GetDocument() const override { return nullptr; }
    // Null when the port was never given a value. Otherwise the file belongs to the variant kept
    // in values, so read it before the run goes out of scope.
    const LWFile* File(HostGraphPort* port) const
    {
        auto it = values.find(port);
        return it == values.end() ? nullptr : static_cast<const LWFile*>(it->second.GetCustomData(LWFILE_DATATYPE));
    }
    Int32 error = 0;
    Int32 state = 0;
    std::map<const HostGraphPort*, HostVariant> values;
};

// Gives every test a temporary folder with two files, a graph material and a known bake folder.
// The helpers build assets, shaders and nodes, and read the link records back as plain paths and
// numbers.
class SubstanceLinks : public GraphExecutionFixture {
protected:
    void SetUp() override
    {
        // The base set-up runs first, because the registrations, the library and the material
        // below need a running host.
        GraphExecutionFixture::SetUp();
        RegisterKind(PluginKind::GraphNode, ID_GV_BAKER, &AllocBakerNodeData);
        RegisterKind(PluginKind::GraphNode, ID_GV_MULTISHADER, &AllocMultiShader);
        lib = kx::SubstanceLibrary();
        ASSERT_TRUE(lib);
        // The process id keeps test processes that run at the same time apart. Since ids come
        // round again, a folder left by an earlier process is removed before the new one is made.
        folder = std::filesystem::temp_directory_path() / ("lwkx-substance-" + std::to_string(getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        // The contents are plain words, not real archives. The link tests compare the paths of
        // these files, so only their names and places matter there.
        wood = Write("wood.sbsar", "wood graph");
        rock = Write("rock.sbsar", "rock graph");
        material = AddGraph("Graph");
        // The bake folder of the settings: the plug-in's cache below the core's.
        ASSERT_TRUE(LW_Renderer_SetCachePath(LWString((folder / "core").string()), 0));
        // Must follow the core's cache path, which it builds on. The next line reads the resulting
        // folder back through the bake settings instead of composing it here, so the tests compare
        // against what a bake will use.
        SetupPluginCacheLocation();
        cache = GetShaderBakeSettings(&doc(), false).outputFolder;
        ASSERT_FALSE(cache.empty());
    }
    void TearDown() override
    {
        // The export folder is global. A test that stops halfway could leave it set, and the bakes
        // of the next test in this process would then go there.
        AssignGlobalString(HostString());
        std::filesystem::remove_all(folder);
        GraphExecutionFixture::TearDown();
    }
    std::string Write(const std::string& name, const std::string& bytes)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the path is returned.
        std::ofstream((folder / name).string(), std::ios::binary) << bytes;
        return (folder / name).string();
    }
    static HostElement* Asset(HostDocument& d, const char* name, const std::string& file)
    {
        // The one channel has id 7, the number that Substance() writes into
        // SUBSTANCESHADER_CHANNEL. Change both together, or the shaders name a channel their asset
        // lacks.
        return kxtest::AddSubstanceAsset(&d, name, file, {{"Out", {{7, 1, "Base Color"}}}});
    }
    // A Substance shader of the asset (or unlinked) appended under owner, showing channel 7.
    HostShader* Substance(HostElement& owner, HostElement* asset, HostShader* parent = nullptr)
    {
        auto* s = new kxhost::Shader(TYPE_SUBSTANCE_SHADER);
        if (asset)
            s->GetDataInstance()->SetLink(SUBSTANCESHADER_ASSET, asset);
        s->GetDataInstance()->SetInt32(SUBSTANCESHADER_CHANNEL, 7);
        // With a parent the owner is not used: the shader goes among the parent's children, and
        // the owner's own list stays as it was.
        Append(parent ? static_cast<HostElement&>(*parent) : owner, s, parent != nullptr);
        return s;
    }
    HostShader* Colour(HostElement& owner)
    {
        auto* s = new kxhost::Shader(Xcolor);
        Append(owner, s, false);
        return s;
    }
    // Adds at the end in both branches, so the order of calls in a test is the order in which a
    // walk meets the shaders. The record numbers checked below depend on that.
    static void Append(HostElement& owner, kxhost::Shader* s, bool asChild)
    {
        if (asChild) {
            dynamic_cast<kxhost::Element&>(owner).Children().Append(s);
            return;
        }
        // InsertShader takes the predecessor, so the walk looks for the last shader. For an owner
        // without shaders it stays null and the new one becomes the first.
        HostShader* last = owner.GetFirstShader();
        while (last && last->GetNext())
            last = last->GetNext();
        owner.InsertShader(s, last);
    }
    static const BaseContainer* Records(const BaseContainer* data)
    {
        // Null for a null container as well as for missing records, so the result can go straight
        // into PathAt and PositionAt.
        return data ? data->GetContainer(SUBSTANCE_LINK_RECORDS) : nullptr;
    }
    // Gives "(none)" when the records, the path list or the entry n is missing. An entry that
    // holds an empty path would give an empty string instead, so the two cases stay apart.
    static std::string PathAt(const BaseContainer* records, Int32 n)
    {
        const BaseContainer* paths = records ? records->GetContainer(SUBSTANCE_LINK_PATHS) : nullptr;
        const HostVariant* v = paths ? paths->Find(n) : nullptr;
        return v ? v->GetPath().GetString().ToUtf8() : "(none)";
    }
    // Two fallbacks tell failures apart: -2 means there is no position list at all, -1 that the
    // list has no entry n.
    static Int32 PositionAt(const BaseContainer* records, Int32 n)
    {
        const BaseContainer* positions = records ? records->GetContainer(SUBSTANCE_LINK_POSITIONS) : nullptr;
        return positions ? positions->GetInt32(n, -1) : -2;
    }
    // The link is resolved against the given document, so an asset that lies in another document
    // comes back as null.
    static HostElement* LinkOf(HostShader* s, HostDocument* d)
    {
        return s->GetDataInstance()->GetLink(SUBSTANCESHADER_ASSET, d);
    }
    HostGraphNode* Baker(const char* name = "Baker") { return Make(material, ID_GV_BAKER, name); }
    static BakerNodeData* BakerOf(HostGraphNode* n) { return dynamic_cast<BakerNodeData*>(n->GetGraphNodeData()); }
    // Looks for the port before adding one, so repeated calls for a node do not add a second
    // output with the same id.
    static HostGraphPort* OutPort(HostGraphNode* n)
    {
        auto* node = dynamic_cast<kxhost::GraphNode*>(n);
        HostGraphPort* p = node->GetPortById(GVPORT_OUTPUT, BAKERNODE_OUTPUT);
        return p ? p : node->AddPort(GVPORT_OUTPUT, BAKERNODE_OUTPUT);
    }
    // Counts the names that begin with the prefix: rfind from position 0 can match only at the
    // start, and each comparison adds 0 or 1. A folder that does not exist counts as 0, as before
    // the first bake.
    size_t FilesIn(const std::string& dir, const std::string& prefix) const
    {
        size_t n = 0;
        if (std::filesystem::exists(kxhost::FsPath(dir)))
            for (const auto& e : std::filesystem::directory_iterator(kxhost::FsPath(dir)))
                n += e.path().filename().string().rfind(prefix, 0) == 0;
        return n;
    }

    const HostSubstanceLibrary* lib = nullptr;
    std::filesystem::path folder;
    // The cache path is read back from the bake settings in SetUp; wood and rock are the full
    // paths that Write returned.
    std::string wood, rock, cache;
    HostMaterial* material = nullptr;
};

TEST_F(SubstanceLinks, RecordsNumberEverySubstanceShaderAndKeepLinkedOnesWithAFile)
{
    // The order of creation fixes the positions in the document: A is 0, B is 1, Bare is 2. The
    // position checks below rest on it.
    HostElement* a = Asset(doc(), "A", wood);
    HostElement* b = Asset(doc(), "B", rock);
    HostElement* bare = Asset(doc(), "Bare", "");
    HostGraphNode* baker = Baker();
    // Walk order: S0 (B), the colour shader, its child S1 (unlinked), S2 (no file), S3 (A).
    Substance(*baker, b);
    HostShader* colour = Colour(*baker);
    // Unlinked and nested, this shader still uses up number 1. If it were skipped, the last shader
    // would be recorded under 2 instead of 3.
    Substance(*baker, nullptr, colour);
    Substance(*baker, bare);
    Substance(*baker, a);
    BakerOf(baker)->RecordSubstanceLinks(baker);

    const BaseContainer* records = Records(baker->GetDataInstance());
    ASSERT_TRUE(records) << "in the node's own container";
    // Number 0 is the shader linked to B, the second asset, hence the path of rock with position
    // 1. The number counts shaders, the position counts assets.
    EXPECT_EQ(PathAt(records, 0), rock);
    EXPECT_EQ(PositionAt(records, 0), 1);
    EXPECT_EQ(PathAt(records, 1), "(none)");
    EXPECT_EQ(PathAt(records, 2), "(none)");
    EXPECT_EQ(PathAt(records, 3), wood);
    EXPECT_EQ(PositionAt(records, 3), 0);

    // A new recording replaces the old one.
    baker->GetFirstShader()->GetDataInstance()->SetLink(SUBSTANCESHADER_ASSET, nullptr);
    BakerOf(baker)->RecordSubstanceLinks(baker);
    // Fetched again because the recording has replaced the records, so the earlier pointer must
    // not be used any more.
    records = Records(baker->GetDataInstance());
    EXPECT_EQ(PathAt(records, 0), "(none)");
    // The first shader lost its link but still takes number 0, so the entry of the last one stays
    // under 3.
    EXPECT_EQ(PathAt(records, 3), wood);

    // The multi-shader keeps its records in its parameters; two unlinked shaders still take 0, 1.
    HostGraphNode* multi = Make(material, ID_GV_MULTISHADER, "Multi");
    Substance(*multi, nullptr);
    Substance(*multi, nullptr);
    Substance(*multi, b);
    dynamic_cast<MultiShader*>(multi->GetGraphNodeData())->StoreSubstanceAssetLinks(multi);
    const BaseContainer* multiRecords = Records(multi->GetOperatorContainer());
    ASSERT_TRUE(multiRecords);
    // One entry under key 2, not three entries: the two unlinked shaders moved the count on
    // without leaving a path.
    EXPECT_EQ(multiRecords->GetContainer(SUBSTANCE_LINK_PATHS)->Size(), 1u);
    EXPECT_EQ(PathAt(multiRecords, 2), rock);
    EXPECT_EQ(PositionAt(multiRecords, 2), 1);
}

TEST_F(SubstanceLinks, RestoreRelinksByPathAtThePositionElseCopiesTheAsset)
{
    kxhost::Document other;
    HostElement* foreign = Asset(other, "Foreign", rock);
    // One row for each outcome of a restore. The recorded path is not a column: it is rock for a
    // foreign link and wood otherwise.
    struct Case {
        const char* name;
        bool linkForeign;              // the shader links the other document's asset, else nothing
        std::vector<std::string> here; // the document's assets' files
        Int32 recordedPosition;
        Int32 expectLinked;            // position of the asset linked afterwards; -1 none
        size_t expectAssets;
    } cases[] = {
        {"unlinked, the recorded file at the position", false, {"other.sbsar", wood}, 1, 1, 2},
        {"unlinked, another file at the position", false, {wood, "other.sbsar"}, 1, -1, 2},
        {"foreign, the same file at the position", true, {wood, rock}, 1, 1, 2},
        {"foreign, not here: a copy", true, {wood}, 0, 1, 2},
    };
    // In the second row wood is recorded at position 1 but lies at 0, so the shader stays
    // unlinked: the list is not searched for the file. In the last row rock is recorded at 0,
    // where wood lies, so the foreign asset is copied in behind it, at position 1, and the
    // document then has two assets.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new document for each row, so that positions and the asset count start from nothing.
        kxhost::Document d;
        std::vector<HostElement*> assets;
        for (const std::string& f : c.here)
            assets.push_back(Asset(d, "Here", f));
        HostMaterial* m = d.AddMaterial(ID_GRAPH_MATERIAL, "Copy");
        HostGraphNode* node = GetGraphMaterialNodeMaster(m)->CreateNode(nullptr, ID_GV_BAKER, 0, 0);
        ASSERT_TRUE(node);
        // A plain shader before the Substance shader takes no number.
        Colour(*node);
        HostShader* s = Substance(*node, c.linkForeign ? foreign : nullptr);
        // The records are written by hand in the layout that the recording produces, which lets a
        // row state a position that does not fit the document.
        BaseContainer records, paths, positions;
        // Key 0 although the shader is second in the node's list, because the colour shader before
        // it is not counted.
        paths.Set(0, HostVariant(HostPath(HostString((c.linkForeign ? rock : wood).c_str()))));
        positions.SetInt32(0, c.recordedPosition);
        records.SetContainer(SUBSTANCE_LINK_PATHS, paths);
        records.SetContainer(SUBSTANCE_LINK_POSITIONS, positions);
        node->GetDataInstance()->SetContainer(SUBSTANCE_LINK_RECORDS, records);

        BakerOf(node)->RestoreSubstanceLinks(node);
        HostElement* linked = LinkOf(s, &d);
        // A null asset has position -1, so the row that expects no link goes through the same
        // comparison.
        EXPECT_EQ(SubstanceAssetPosition(&d, linked), c.expectLinked);
        size_t count = 0;
        // Counted after the restore, so a copy that was not called for shows up as one asset too
        // many.
        for (HostElement* e = lib->firstAsset(&d); e; e = e->GetNext())
            ++count;
        EXPECT_EQ(count, c.expectAssets);
        // True only for the copy row, where the expected position 1 lies past the single asset the
        // document began with. The other rows start with two assets and expect 1 or -1.
        if (linked && c.expectLinked >= Int32(c.here.size())) {
            EXPECT_EQ(GetResolvedFileParam(linked, &d, false).GetString().ToUtf8(), rock) << "a copy of the asset";
            // The output list must come along with the file, since the shader's channel is looked
            // up among the asset's outputs.
            EXPECT_EQ(kxtest::SubstanceAssetOutputs(linked).size(), 1u);
        }
    }

    // Without both record lists nothing is visited.
    kxhost::Document d;
    // This asset sits at position 0 and has the recorded file. A missing position taken as 0 would
    // therefore link it, so the null link at the end shows that the restore stopped before the
    // shader.
    Asset(d, "Here", wood);
    HostMaterial* m = d.AddMaterial(ID_GRAPH_MATERIAL, "Copy");
    HostGraphNode* node = GetGraphMaterialNodeMaster(m)->CreateNode(nullptr, ID_GV_BAKER, 0, 0);
    HostShader* s = Substance(*node, nullptr);
    BaseContainer records, paths;
    paths.Set(0, HostVariant(HostPath(HostString(wood.c_str()))));
    records.SetContainer(SUBSTANCE_LINK_PATHS, paths);
    node->GetDataInstance()->SetContainer(SUBSTANCE_LINK_RECORDS, records);
    BakerOf(node)->RestoreSubstanceLinks(node);
    EXPECT_EQ(LinkOf(s, &d), nullptr);
}

TEST_F(SubstanceLinks, ACopiedGraphLinksItsSubstanceShadersAgainWhenRefreshed)
{
    HostElement* a = Asset(doc(), "A", wood);
    HostGraphNode* multi = Make(material, ID_GV_MULTISHADER, "Multi");
    Substance(*multi, a);
    // The records have to be in the node before the material is cloned, because the copy can be
    // linked again only from what it carries with it.
    dynamic_cast<MultiShader*>(multi->GetGraphNodeData())->StoreSubstanceAssetLinks(multi);
    ASSERT_TRUE(Records(multi->GetOperatorContainer()));
    bool changed = false;

    // The material copied into a document that holds the same file at the same position.
    kxhost::Document d;
    // First asset of its document, as A is in the other one, so the recorded position 0 and the
    // path both fit.
    HostElement* here = Asset(d, "Here", wood);
    HostElement* copy = material->GetClone();
    ASSERT_TRUE(copy);
    // From here on the document owns the clone. The links below are resolved against this
    // document.
    d.InsertMaterial(copy->ToMaterial(), nullptr);
    HostElement* copied = FindNodeOfType(GetGraphMaterialNodeMaster(copy->ToMaterial())->GetRoot(), ID_GV_MULTISHADER);
    ASSERT_TRUE(copied);
    HostShader* s = copied->GetFirstShader();
    ASSERT_TRUE(s);
    EXPECT_EQ(LinkOf(s, &d), nullptr) << "its asset lies in the first document";
    EXPECT_EQ(s->GetDocument(), &d) << "the copy's node shaders joined the document";
    // Marked by hand so that the evaluation does not pass over the copy as unchanged; the
    // relinking happens in the course of that evaluation.
    GraphMaterial::MarkDirty(copy);
    GraphMaterial::ExecuteGraph(copy, changed);
    EXPECT_EQ(LinkOf(s, &d), here);
}

TEST_F(SubstanceLinks, ChangedAssetsMarkTheirShadersAndTheGraphRunsAgain)
{
    HostElement* a = Asset(doc(), "A", wood);
    HostElement* b = Asset(doc(), "B", rock);
    HostGraphNode* multi = Make(material, ID_GV_MULTISHADER, "Multi");
    HostShader* ofA = Substance(*multi, a);
    HostShader* holder = Colour(*multi);
    // Placed below a colour shader, so that reaching it takes a walk into children and not just
    // along the node's own list.
    HostShader* ofB = Substance(*multi, b, holder);
    HostGraphNode* baker = Baker();
    HostShader* baked = Substance(*baker, a);
    // The baker's link decides which of its shaders counts. The node named Other gets a shader of
    // the same asset but no link, as the counterpart.
    baker->GetOperatorContainer()->SetLink(BAKERNODE_LINK, baked);
    HostGraphNode* other = Baker("Other");
    HostShader* notLinked = Substance(*other, a); // owned, but not the one its link 1000 names

    bool changed = false;
    // The first run takes in the starting state. The second has nothing new to find, so its result
    // is the one that must say unchanged.
    ASSERT_TRUE(GraphMaterial::ExecuteGraph(material, changed));
    ASSERT_TRUE(GraphMaterial::ExecuteGraph(material, changed));
    EXPECT_FALSE(changed) << "nothing moved";

    // Taken after the settling runs, so that a difference later on can come only from the asset
    // changed below.
    const UInt32 sumA = ObjectDirtySum(ofA), sumB = ObjectDirtySum(ofB), sumBaked = ObjectDirtySum(baked),
                 sumOther = ObjectDirtySum(notLinked);
    // Changes the asset alone; no shader, node or material is touched. Whatever moves afterwards
    // was marked by the evaluation.
    a->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(GraphMaterial::ExecuteGraph(material, changed));
    EXPECT_TRUE(changed) << "a changed asset's shaders call for an evaluation";
    EXPECT_NE(ObjectDirtySum(ofA), sumA);
    // Its asset B did not change, which shows that the marks go by asset and not to every
    // Substance shader of the node.
    EXPECT_EQ(ObjectDirtySum(ofB), sumB);
    EXPECT_NE(ObjectDirtySum(baked), sumBaked);
    // Uses the changed asset A, yet keeps its sum, because its baker node does not link it.
    EXPECT_EQ(ObjectDirtySum(notLinked), sumOther);

    // A child shader is reached, and an asset that leaves the list is forgotten.
    b->SetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(GraphMaterial::ExecuteGraph(material, changed));
    EXPECT_NE(ObjectDirtySum(ofB), sumB);
    b->Destroy();
    ASSERT_TRUE(GraphMaterial::ExecuteGraph(material, changed));
    // One signature was kept for each of the two assets. With B gone only that of A may remain, or
    // the table would hold on to an asset that no longer exists.
    EXPECT_EQ(GetGraphMaterialData(material)->objectSignatures.size(), 1u);
}

TEST_F(SubstanceLinks, BakerNodeHandsOnFilesAndBakes)
{
    // Bake settings with the worker pool on.
    RegisterKind(PluginKind::VideoPost, ID_RENDERER_VIDEOPOST, nullptr);
    // The bake settings are looked up from the document, so these render settings must be made
    // active, and carry the video post, before the first bake.
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Lorvane");
    doc().SetActiveRenderSettings(rs);
    rs->AddVideoPost(ID_RENDERER_VIDEOPOST)->GetDataInstance()->SetBool(RS_BAKE_USE_WORKER_POOL, true);
    HostGraphNode* node = Baker();
    BakerNodeData* data = BakerOf(node);
    BaseContainer* params = node->GetOperatorContainer();
    params->SetInt32(BAKERNODE_WIDTH, 4);
    params->SetInt32(BAKERNODE_HEIGHT, 2);
    HostGraphPort* out = OutPort(node);

    // Nothing linked: an empty file.
    ValueRun empty;
    ASSERT_TRUE(data->Calculate(node, out, &empty, nullptr));
    // A file value is set even though nothing is linked. The port carries a file with an empty
    // path, which is not the same as no value at all.
    ASSERT_TRUE(empty.File(out));
    EXPECT_TRUE(empty.File(out)->path.IsEmpty());

    // A bitmap shader whose file exists is handed on, not baked.
    const std::string still = Write("still.png", "png");
    auto* bitmap = new kxhost::Shader(Xbitmap);
    bitmap->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath(HostString(still.c_str()))));
    // Given no predecessor, the shader goes to the front of the node's list. What the node hands
    // on is chosen by BAKERNODE_LINK, not by this order.
    node->InsertShader(bitmap, nullptr);
    params->SetLink(BAKERNODE_LINK, bitmap);
    ValueRun run;
    ASSERT_TRUE(data->Calculate(node, out, &run, nullptr));
    ASSERT_TRUE(run.File(out));
    EXPECT_EQ(run.File(out)->path.ToUtf8(), still);
    // The size is set to 4 by 2, so a bake would have been possible. The empty cache shows that
    // the file was passed on by its path alone.
    EXPECT_EQ(FilesIn(cache, "LWKX-Baked"), 0u);

    // A colour shader is baked into the cache folder; another port fails after the bake.
    auto* colour = new kxhost::Shader(Xcolor);
    colour->GetDataInstance()->Set(1000, HostVariant(Vector(0.2, 0.4, 0.6)));
    node->InsertShader(colour, nullptr);
    params->SetLink(BAKERNODE_LINK, colour);
    ValueRun bake;
    ASSERT_TRUE(data->Calculate(node, out, &bake, nullptr)) << Joined(log.Texts());
    ASSERT_TRUE(bake.File(out));
    const std::string file = bake.File(out)->path.ToUtf8();
    // A match at position 0 means the path starts with the cache folder and the bake's name
    // prefix. The rest of the name is left open.
    EXPECT_EQ(file.rfind(cache + "/LWKX-BakedShader-", 0), 0u) << file;
    EXPECT_TRUE(bake.File(out)->layerset.IsEmpty());
    EXPECT_TRUE(std::filesystem::exists(kxhost::FsPath(file)));
    EXPECT_TRUE(log.Has("ThreadPool: Creating LWKX Baker Ok", LW_LOG_DEBUGVERBOSE));
    // The queue stays with the node's data after the calculation and is not torn down with the
    // bake.
    EXPECT_TRUE(data->pool.queue);
    // A real port of the same node with an id the baker does not serve, so the failure comes from
    // the port and not from the shader or its size.
    HostGraphPort* otherPort = dynamic_cast<kxhost::GraphNode*>(node)->AddPort(GVPORT_OUTPUT, BAKERNODE_OUTPUT + 1);
    ASSERT_TRUE(otherPort);
    ValueRun wrongPort;
    EXPECT_FALSE(data->Calculate(node, otherPort, &wrongPort, nullptr));
    EXPECT_EQ(wrongPort.error, 11);
    // The bake itself went through, but nothing may be handed to a port that is not the file
    // output.
    EXPECT_TRUE(wrongPort.values.empty());

    // The export folder takes the bakes while it is set, then the settings' folder again.
    const std::string exported = (folder / "export").string();
    AssignGlobalString(HostString(exported.c_str()));
    // Another width with each change of folder, 4, then 8, then 16, makes every calculation a bake
    // of its own, so that an earlier file cannot stand in for the new one.
    params->SetInt32(BAKERNODE_WIDTH, 8);
    ValueRun during;
    ASSERT_TRUE(data->Calculate(node, out, &during, nullptr));
    EXPECT_EQ(during.File(out)->path.ToUtf8().rfind(exported + "/LWKX-BakedShader-", 0), 0u);
    AssignGlobalString(HostString());
    params->SetInt32(BAKERNODE_WIDTH, 16);
    ValueRun after;
    ASSERT_TRUE(data->Calculate(node, out, &after, nullptr));
    EXPECT_EQ(after.File(out)->path.ToUtf8().rfind(cache + "/", 0), 0u);

    // Depth codes outside 0..2 fail without a file; so does a failed bake, with its line.
    const size_t files = FilesIn(cache, "LWKX-Baked");
    // The two codes just outside the range, one above 2 and one below 0, so both ends of the check
    // are covered.
    for (Int32 code : {3, -1}) {
        params->SetInt32(BAKERNODE_DEPTH, code);
        ValueRun bad;
        EXPECT_FALSE(data->Calculate(node, out, &bad, nullptr)) << code;
        EXPECT_EQ(bad.error, 11);
        EXPECT_EQ(bad.state, 3);
        EXPECT_TRUE(bad.values.empty());
    }
    // Back to a valid depth first. The width of 0 on the next line is then the one reason for the
    // failure, and the logged line belongs to the bake.
    params->SetInt32(BAKERNODE_DEPTH, 0);
    params->SetInt32(BAKERNODE_WIDTH, 0);
    ValueRun failed;
    EXPECT_FALSE(data->Calculate(node, out, &failed, nullptr));
    EXPECT_EQ(failed.error, 11);
    EXPECT_TRUE(log.Has("Could not bake shader", LW_LOG_ERROR));
    EXPECT_EQ(FilesIn(cache, "LWKX-Baked"), files);
}

TEST_F(SubstanceLinks, BakerNodeBakesASubstanceShaderWhoseSizeFieldsAreOff)
{
    HostElement* a = Asset(doc(), "A", wood);
    HostGraphNode* node = Baker();
    HostShader* s = Substance(*node, a);
    HostShader* colour = Colour(*node);
    BaseContainer* params = node->GetOperatorContainer();
    const HostVariant none;
    // Asks the node about a single parameter with an empty value, so the answer follows from the
    // linked shader and not from the value passed in.
    auto enabled = [&](Int32 id) { return BakerOf(node)->GetEnabling(node, DescriptionId(id), none, 0, nullptr); };
    // The colour shader comes first as the counterpart: the same node has its size field on, then
    // off once the link names the Substance shader.
    params->SetLink(BAKERNODE_LINK, colour);
    EXPECT_TRUE(enabled(BAKERNODE_WIDTH));
    params->SetLink(BAKERNODE_LINK, s);
    for (Int32 id : {BAKERNODE_WIDTH, BAKERNODE_HEIGHT, BAKERNODE_DEPTH})
        EXPECT_FALSE(enabled(id)) << id;
    // The link must stay editable, or a node with a Substance shader could not be pointed at
    // another one.
    EXPECT_TRUE(enabled(BAKERNODE_LINK));

    HostGraphPort* out = OutPort(node);
    ValueRun run;
    // No size was set on this node, yet the bake succeeds at 64 by 64, as the log line checked
    // below shows.
    ASSERT_TRUE(BakerOf(node)->Calculate(node, out, &run, nullptr)) << Joined(log.Texts());
    ASSERT_TRUE(run.File(out));
    // A Substance result has BakedBitmap in its name where a baked shader has BakedShader, so the
    // name shows which way the calculation took.
    EXPECT_NE(run.File(out)->path.ToUtf8().find("/LWKX-BakedBitmap-"), std::string::npos);
    EXPECT_TRUE(log.Has("Baker: Baked Substance Bitmap Width:64 Height:64", LW_LOG_DEBUG));
    // The calculation recorded the link.
    EXPECT_EQ(PathAt(Records(node->GetDataInstance()), 0), wood);
}

} // namespace
