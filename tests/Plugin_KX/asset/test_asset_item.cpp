// One row of the Asset Manager: its texts, the search-and-replace rule, what it reads from the
// scene by kind, and the edits it writes back with undo.
#include "Asset/AssetItem.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/LWFile.h"
#include "base/TexturePathResolver.h"
#include "support/HostDocumentFixture.h"
#include "support/LWFileType.h"

#include <kxhost/files.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

using namespace kxhost;
namespace fs = std::filesystem;

namespace {

// Builds asset rows over a document whose folder is a temporary directory, then checks what a row
// reads, shows and writes back. The Item helper fills a reference by hand, creates the row with
// the fixture's shared resolver, replace settings, change listener and label map, and calls Update
// before the test looks at it. Edits go through the row's setters; the tests then read the
// parameter back from the element, look at the document's undo groups and count the listener's
// calls. The path rules are checked on plain strings with tables of cases.
struct ChangeCounter final : AssetChangeListener {
    int count = 0;
    void AssetChanged(AssetItem*) override { ++count; }
};

class AssetItemTest : public HostDocumentFixture {
protected:
    void SetUp() override
    {
        HostDocumentFixture::SetUp();
        RegisterLWFileType();
        // The process id and the test name keep tests that run at the same time out of each
        // other's folders.
        m_folder = fs::temp_directory_path() /
                   ("lwkx-asset-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an aborted run could otherwise add files to
        // this test.
        fs::remove_all(m_folder);
        fs::create_directories(m_folder / "elsewhere");
        // Relative names such as wood.PNG are found through this folder, so it has to be in the
        // document before any row is updated.
        doc().GetDataInstance()->Set(DOCUMENT_PATH, HostVariant(HostPath(m_folder.string().c_str())));
        m_resolver = std::make_unique<TexturePathResolver>(&doc(), nullptr, nullptr, 0, nullptr);
        m_object = doc().AddObject(Onull, "Holder");
    }
    void TearDown() override
    {
        // The rows hold a plain pointer to the resolver, and the resolver one to the document.
        // They are released in that order, before the base class tears down.
        m_items.clear();
        m_resolver.reset();
        fs::remove_all(m_folder);
        HostDocumentFixture::TearDown();
    }

    std::string Touch(const std::string& relative)
    {
        const fs::path p = m_folder / relative;
        // The temporary stream closes at the end of this statement, so the file is on disk when
        // the path is returned. It does not create folders, which is why SetUp makes elsewhere.
        std::ofstream(p) << "x";
        return p.string();
    }
    static HostVariant FileValue(const std::string& path, Int32 animation = 0, Int32 start = 0, Int32 end = 0)
    {
        LWFile file;
        file.path = HostString(path.c_str());
        file.animation = animation;
        file.framestart = start;
        file.frameend = end;
        // A fixed colour space in each file lets a test see whether a path edit keeps the other
        // fields.
        file.colorspace = HostString("ACEScg");
        return HostVariant(std::shared_ptr<const CustomDataValue>(std::make_shared<LWFile>(file)));
    }
    AssetItem* Item(HostElement* element, Int32 id, Int32 kind, HostElement* owner = nullptr)
    {
        AssetReference ref;
        ref.element = element;
        // Without an owner the element owns itself, as for a parameter directly on an object.
        ref.owner = owner ? owner : element;
        ref.parameterId = id;
        ref.kind = kind;
        // The row gets the addresses of the fixture's members, so a test that changes m_replace
        // later affects rows that already exist. Holding rows by unique_ptr keeps the returned
        // pointers valid while the vector grows.
        m_items.push_back(std::make_unique<AssetItem>(ref, Int64(m_items.size()), m_resolver.get(), &m_replace,
                                                      &m_changes, &m_labels));
        m_items.back()->Update();
        return m_items.back().get();
    }
    static std::string Column(const AssetItem* item, Int32 column)
    {
        HostString text;
        // A column that gives no text fails here, so tests of such columns call GetColumnText
        // themselves.
        EXPECT_TRUE(item->GetColumnText(column, text)) << column;
        return text.ToUtf8();
    }
    static std::string StoredFile(HostElement* e, Int32 id)
    {
        return GetLWFileParameter(e, DescriptionId(id)).path.ToUtf8();
    }

    fs::path m_folder;
    std::unique_ptr<TexturePathResolver> m_resolver;
    PathReplaceSettings m_replace;
    ChangeCounter m_changes;
    // Maps a stored colour space name to the text shown for it. A name without an entry, such as
    // sRGB, is shown as it is.
    std::map<std::string, std::string> m_labels = {{"ACEScg", "ACES - ACEScg"}};
    std::vector<std::unique_ptr<AssetItem>> m_items;
    Object* m_object = nullptr;
};

TEST(AssetPathReplace, ModesTable)
{
    struct Case {
        Int32 mode;
        const char* search;
        const char* replacement;
        const char* path;
        const char* want;
    };
    // In mode 1 the path /tex/wood/wood.png splits into folder and name; only the folder becomes
    // /tex/oak, and joining gives backslashes. A bare wood.png has no folder to change. In the
    // last case x becomes a single blank and then an empty string, so trimming comes after the
    // replacement.
    const Case cases[] = {
        // Mode 0 replaces everywhere and keeps the separators as they are.
        {0, "wood", "oak", "/tex/wood/wood.png", "/tex/oak/oak.png"},
        {0, "a", "aa", "a/a", "aa/aa"}, // the scan goes on behind each replacement
        // Mode 1: only the folder, then native separators.
        {1, "wood", "oak", "/tex/wood/wood.png", "\\tex\\oak\\wood.png"},
        {1, "x", "y", "wood.png", "wood.png"},
        // Mode 2: only the file name; without a folder the bare name.
        {2, "wood", "oak", "/tex/wood/wood.png", "\\tex\\wood\\oak.png"},
        {2, "wood", "oak", "wood.png", "oak.png"},
        {2, "a", "b", "/a.png", "\\b.png"}, // a root folder keeps one separator
        // Other modes leave the path; every mode trims blanks.
        {3, "a", "b", " a.png ", "a.png"},
        {0, "x", " ", "x", ""},
    };
    for (const Case& c : cases) {
        PathReplaceSettings s{c.mode, HostString(c.search), HostString(c.replacement)};
        HostString out;
        ReplaceInPath(s, out, HostString(c.path));
        EXPECT_EQ(out.ToUtf8(), c.want) << c.mode << " " << c.path;
    }
    // Starts with no field at its default, so each check below proves that Reset changed
    // something.
    PathReplaceSettings s{2, HostString("a"), HostString("b")};
    s.Reset();
    EXPECT_EQ(s.mode, 0);
    EXPECT_TRUE(s.search.IsEmpty() && s.replacement.IsEmpty());
}

TEST(AssetPathReplace, LocateCandidatesFromStoredPaths)
{
    struct Case {
        const char* stored;
        bool found;
        const char* name;
        const char* candidate;
    };
    // The path is cut at the last separator of either kind and blanks are trimmed, so a trailing
    // blank after b.png does no harm. The name keeps a tile token while the candidate takes the
    // first tile, 1001. Dots alone or nothing after the separator name no file: the result is
    // false, though both outputs are still filled.
    const Case cases[] = {
        {"D:\\tex\\a.png", true, "a.png", "a.png"},
        {"/tex/sub\\b.png ", true, "b.png", "b.png"},
        {"wood.<UDIM>.exr", true, "wood.<UDIM>.exr", "wood.1001.exr"},
        {"..", false, "..", ".."},
        {"D:\\tex\\..", false, "..", ".."},
        {"/tex/.", false, ".", "."},
        {"", false, "", ""},
        {"D:\\tex\\", false, "", ""},
        {"/tex/ ", false, "", ""},
    };
    for (const Case& c : cases) {
        HostString name, candidate;
        EXPECT_EQ(GetLocateCandidate(HostString(c.stored), name, candidate), c.found) << c.stored;
        EXPECT_EQ(name.ToUtf8(), c.name) << c.stored;
        EXPECT_EQ(candidate.ToUtf8(), c.candidate) << c.stored;
    }
}

TEST_F(AssetItemTest, UpdateResolvesAndFillsTheColumns)
{
    // The suffix is in capitals on purpose: the suffix column keeps PNG as written, yet the row
    // must still count as convertible.
    const std::string found = Touch("wood.PNG");
    m_object->GetDataInstance()->Set(10, FileValue("wood.PNG"));
    // Animation 2 with frames 5 to 12 gives the loop text checked below, where 5 is shown as 05.
    // The sequence text does not depend on the file being found.
    m_object->GetDataInstance()->Set(11, FileValue("/nowhere/gone.png", 2, 5, 12));
    AssetItem* present = Item(m_object, 10, ASSETKIND_LWFILE);
    AssetItem* missing = Item(m_object, 11, ASSETKIND_LWFILE);

    EXPECT_TRUE(present->exists);
    EXPECT_EQ(present->resolvedPath.ToUtf8(), found);
    EXPECT_TRUE(present->convertible);
    EXPECT_EQ(Column(present, ASSETCOL_FILENAME), "wood.PNG");
    EXPECT_EQ(Column(present, ASSETCOL_SUFFIX), "PNG");
    EXPECT_EQ(Column(present, ASSETCOL_OWNER), "Holder");
    EXPECT_EQ(Column(present, ASSETCOL_ELEMENT), ""); // the element is the owner
    EXPECT_EQ(Column(present, ASSETCOL_COLORSPACE), "ACES - ACEScg");
    EXPECT_EQ(Column(present, ASSETCOL_CACHED), "No");
    HostString none;
    // Status and preview have no text; the function says so by returning false, not with an empty
    // string.
    EXPECT_FALSE(present->GetColumnText(ASSETCOL_STATUS, none));
    EXPECT_FALSE(present->GetColumnText(ASSETCOL_PREVIEW, none));

    EXPECT_FALSE(missing->exists);
    EXPECT_EQ(Column(missing, ASSETCOL_RESOLVED), "");
    EXPECT_EQ(Column(missing, ASSETCOL_SEQUENCE), "Mode: Loop [05 - 12]");

    // The replaced-path column shows only for a selected item whose path the rule changes.
    m_replace = {0, HostString("gone"), HostString("here")};
    EXPECT_EQ(Column(missing, ASSETCOL_REPLACED), "");
    missing->selected = true;
    EXPECT_EQ(Column(missing, ASSETCOL_REPLACED), "/nowhere/here.png");
    // The search text does not occur in the path, so the result equals the stored path and the
    // column stays empty even for a selected row.
    m_replace = {0, HostString("absent"), HostString("here")};
    EXPECT_EQ(Column(missing, ASSETCOL_REPLACED), "");

    m_object->Remove();
    // Remove takes the object out of the document, so the test has to own it from here on. The
    // object is still alive during the checks below: the row shows Unknown because it left the
    // document.
    std::unique_ptr<Object> removed(m_object);
    EXPECT_EQ(Column(present, ASSETCOL_OWNER), "Unknown");
    EXPECT_EQ(Column(present, ASSETCOL_OWNERTYPE), "");
}

// Column 2013: "Yes"/"No" for a convertible file that exists, nothing otherwise; a tiled texture
// by its first tile.
TEST_F(AssetItemTest, CachedColumnByFileAndSuffix)
{
    struct Case {
        const char* stored;
        std::vector<const char*> files;
        const char* want;
    };
    // The cache file is looked for beside the texture under the same base name. For a tiled name
    // only tile 1001 counts: with a cache for 1002 alone the answer is No. An empty text means the
    // question does not apply, because the file is missing or its suffix cannot be converted.
    const Case cases[] = {
        {"a.png", {"a.png", "a.lwtexbin"}, "Yes"},
        {"a.png", {"a.png"}, "No"},
        {"gone.png", {"gone.lwtexbin"}, ""}, // a missing file
        {"notes.txt", {"notes.txt", "notes.lwtexbin"}, ""},
        {"a.lwtexbin", {"a.lwtexbin"}, ""},
        {"noext", {"noext", "noext.lwtexbin"}, ""},
        {"LAMP.IES", {"LAMP.IES", "LAMP.lwtexbin"}, "Yes"},
        {"Lamp.Ies", {"Lamp.Ies"}, "No"},
        {"t.<UDIM>.png", {"t.1001.png", "t.1002.png", "t.1001.lwtexbin"}, "Yes"},
        {"t.<UDIM>.png", {"t.1001.png", "t.1002.png", "t.1002.lwtexbin"}, "No"},
        {"u<UVTILE>.exr", {"u_u1_v1.exr", "u_u1_v1.lwtexbin"}, "Yes"},
        {"asset:/lib/a.png", {"a.png", "a.lwtexbin"}, ""},
    };
    // Both the texture and a matching cache exist under the URL, so the empty column in the last
    // case comes from the path being a URL and not from a missing file.
    kxhost::SetMemoryAsset("asset:/lib/a.png", "x");
    kxhost::SetMemoryAsset("asset:/lib/a.lwtexbin", "x");
    for (const Case& c : cases) {
        // Files of the previous case must go, or the cache file left by the first case would turn
        // the second one into Yes.
        for (const auto& e : fs::directory_iterator(m_folder))
            fs::remove_all(e.path());
        for (const char* f : c.files)
            Touch(f);
        // The same names come back with different files on disk, so results the resolver may hold
        // from the case before are dropped.
        m_resolver->Clear();
        m_object->GetDataInstance()->Set(10, FileValue(c.stored));
        const AssetItem* item = Item(m_object, 10, ASSETKIND_LWFILE);
        EXPECT_EQ(Column(item, ASSETCOL_CACHED), c.want) << c.stored << " " << c.files.back();
        // The flag has only two states: both No and the empty text go with false.
        EXPECT_EQ(item->cached, std::string(c.want) == "Yes") << c.stored;
    }
    // Parameter 10 still holds the URL of the last case, so this new row reads that one.
    EXPECT_TRUE(Item(m_object, 10, ASSETKIND_LWFILE)->exists); // the URL is there, yet not convertible
    // Memory assets are set through free functions and not through the fixture's document, so the
    // test removes them itself.
    kxhost::RemoveMemoryAsset("asset:/lib/a.png");
    kxhost::RemoveMemoryAsset("asset:/lib/a.lwtexbin");
}

// Deletion candidates come from names the document lists: only a plain name beside the file.
TEST(AssetPathReplace, CachedTextureCandidates)
{
    // The folder comes from the resolved path and only the base name from the listed one, with its
    // suffix exchanged: ../../etc/passwd gives passwd.lwtexbin in /s/tex. A listed path ending in
    // a dot name or a separator has no base name and gives an empty result, as does a resolved
    // path without a folder.
    const struct {
        const char *resolved, *listed, *want;
    } cases[] = {
        {"/s/tex/a.png", "tex/a.png", "/s/tex/a.lwtexbin"},
        {"/s/tex/a.png", "..\\x.png", "/s/tex/x.lwtexbin"},
        {"/s/tex/a.png", "../../etc/passwd", "/s/tex/passwd.lwtexbin"},
        {"/s/tex/a.png", "C:\\maps\\b.tif", "/s/tex/b.lwtexbin"},
        {"/s/tex/a.png", "", ""},
        {"/s/tex/a.png", "tex/.", ""},
        {"/s/tex/a.png", "..", ""},
        {"/s/tex/a.png", "a/", ""},
        {"", "a.png", ""}, // no resolved folder: nothing relative to the working folder
        {"a.png", "a.png", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CachedTextureCandidate(HostString(c.resolved), HostString(c.listed)).ToUtf8(), c.want)
            << c.resolved << " " << c.listed;
}

TEST_F(AssetItemTest, SequenceTexts)
{
    struct Case {
        Int32 animation;
        const char* path;
        const char* want;
    };
    // Modes 1 to 3 have names. An unknown mode such as 7 leaves the name empty but keeps the
    // range, hence the two blanks. With mode 0 the frames are ignored, and only a frame token in
    // the path gives a text.
    const Case cases[] = {
        {1, "a.png", "Mode: Simple [05 - 12]"}, {2, "a.png", "Mode: Loop [05 - 12]"},
        {3, "a.png", "Mode: Ping-Pong [05 - 12]"}, {7, "a.png", "Mode:  [05 - 12]"},
        {0, "a_$frame.png", "Mode: Token"},     {0, "a.png", ""},
    };
    for (const Case& c : cases) {
        m_object->GetDataInstance()->Set(10, FileValue(c.path, c.animation, 5, 12));
        EXPECT_EQ(Item(m_object, 10, ASSETKIND_LWFILE)->sequenceText.ToUtf8(), c.want) << c.animation << c.path;
    }
}

TEST_F(AssetItemTest, FileNameBlanksTrimmedOnlyInTheFileData)
{
    m_object->GetDataInstance()->Set(20, HostVariant(HostPath(" a.png ")));
    AssetItem* item = Item(m_object, 20, ASSETKIND_FILENAME);
    // The row keeps the path exactly as the scene stores it; the blanks go only when GetFileData
    // builds the file. Code that needs a usable path has to go through the latter.
    EXPECT_EQ(item->storedPath.ToUtf8(), " a.png ");
    LWFile file;
    ASSERT_TRUE(item->GetFileData(file, &doc()));
    EXPECT_EQ(file.path.ToUtf8(), "a.png");
    EXPECT_TRUE(item->colorSpace.IsEmpty()); // only LWFiles and node ports carry one
}

TEST_F(AssetItemTest, SetPathWritesByKindWithUndo)
{
    m_object->GetDataInstance()->Set(10, FileValue("/tex/a.png"));
    AssetItem* item = Item(m_object, 10, ASSETKIND_LWFILE);
    // Steps are counted from here, so undo groups made while the document was set up do not
    // matter.
    const size_t groups = doc().UndoGroups().size();

    item->SetPath(HostString("/tex/a.png"), true);
    EXPECT_EQ(doc().UndoGroups().size(), groups); // the same path: no step
    EXPECT_EQ(m_changes.count, 0);

    // The new path is trimmed before it is stored. The edit makes one undo group with one step and
    // tells the listener once.
    item->SetPath(HostString("  /tex/b.png "), true);
    EXPECT_EQ(StoredFile(m_object, 10), "/tex/b.png");
    // The other fields of the file stay.
    EXPECT_EQ(GetLWFileParameter(m_object, DescriptionId(10)).colorspace.ToUtf8(), "ACEScg");
    ASSERT_EQ(doc().UndoGroups().size(), groups + 1);
    ASSERT_EQ(doc().UndoGroups().back().size(), 1u);
    EXPECT_EQ(doc().UndoGroups().back()[0].kind, UNDOTYPE_CHANGE);
    EXPECT_EQ(doc().UndoGroups().back()[0].element, m_object);
    EXPECT_EQ(item->storedPath.ToUtf8(), "/tex/b.png");
    EXPECT_EQ(m_changes.count, 1);

    // In the caller's group only the step is recorded.
    ASSERT_TRUE(doc().StartUndo());
    // With false the row opens no undo group of its own, so the caller must have one open. The
    // second call finds the value already set and adds no step, which leaves exactly one in the
    // group.
    item->SetColorSpace(HostString("sRGB"), false);
    item->SetColorSpace(HostString("sRGB"), false); // unchanged: nothing
    ASSERT_TRUE(doc().EndUndo());
    EXPECT_EQ(doc().UndoGroups().back().size(), 1u);
    EXPECT_EQ(item->colorSpaceLabel.ToUtf8(), "sRGB"); // no label: the name itself
    ASSERT_TRUE(doc().Undo());
    EXPECT_EQ(GetLWFileParameter(m_object, DescriptionId(10)).colorspace.ToUtf8(), "ACEScg");

    // A parameter of another type than its kind expects is left alone.
    m_object->GetDataInstance()->Set(12, HostVariant(HostPath("plain.png")));
    // Parameter 12 holds a plain path while the row claims an LWFile. Writing through it would
    // change the parameter's type, so the edit must have no effect.
    AssetItem* wrong = Item(m_object, 12, ASSETKIND_LWFILE);
    wrong->SetPath(HostString("other.png"), true);
    EXPECT_EQ(GetParamPath(m_object, 12).GetString().ToUtf8(), "plain.png");

    // The same parameter through a row of the right kind does accept the edit, so the kind alone
    // made the difference.
    AssetItem* plain = Item(m_object, 12, ASSETKIND_FILENAME);
    plain->SetPath(HostString("other.png"), true);
    EXPECT_EQ(GetParamPath(m_object, 12).GetString().ToUtf8(), "other.png");
}

TEST_F(AssetItemTest, BitmapItemsFollowOnlyLinksToBitmapShaders)
{
    Material* material = doc().AddMaterial(Mmaterial, "Mat");
    Element* bitmap = material->AddShader(Xbitmap, "Bitmap");
    Element* colour = material->AddShader(Xcolor, "Colour");
    bitmap->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath("/tex/own.png")));
    // The colour shader also holds a value under BITMAP_FILE, so an empty stored path below shows
    // that the shader's type is checked and not just the presence of data.
    colour->GetDataInstance()->Set(BITMAP_FILE, HostVariant(HostPath("/tex/colour.png")));
    m_object->GetDataInstance()->SetLink(30, bitmap);
    m_object->GetDataInstance()->SetLink(31, colour);

    // With id -1 the element is the bitmap shader itself. The next two rows name the object and
    // the parameter whose link has to be followed.
    AssetItem* tree = Item(bitmap, -1, ASSETKIND_BITMAP, material);
    AssetItem* linked = Item(m_object, 30, ASSETKIND_BITMAP);
    AssetItem* elsewhere = Item(m_object, 31, ASSETKIND_BITMAP);
    EXPECT_EQ(tree->storedPath.ToUtf8(), "/tex/own.png");
    EXPECT_EQ(Column(tree, ASSETCOL_ELEMENT), "Bitmap");
    EXPECT_EQ(linked->storedPath.ToUtf8(), "/tex/own.png");
    EXPECT_EQ(elsewhere->storedPath.ToUtf8(), "");

    elsewhere->SetPath(HostString("/tex/new.png"), true);
    EXPECT_EQ(GetParamPath(colour, BITMAP_FILE).GetString().ToUtf8(), "/tex/colour.png");
    linked->SetPath(HostString("/tex/new.png"), true);
    EXPECT_EQ(GetParamPath(bitmap, BITMAP_FILE).GetString().ToUtf8(), "/tex/new.png");
    // The undo step is recorded for the shader whose data changes, not for the object that links
    // to it; otherwise undo would restore the wrong element.
    EXPECT_EQ(doc().UndoGroups().back()[0].element, bitmap);
}

TEST_F(AssetItemTest, FileNameEditKeepsTheFolderAndUrlsRoundTrip)
{
    m_object->GetDataInstance()->Set(10, FileValue("D:\\tex\\a.png"));
    m_object->GetDataInstance()->Set(11, FileValue("asset:///tex/a.png"));
    AssetItem* windows = Item(m_object, 10, ASSETKIND_LWFILE);
    AssetItem* url = Item(m_object, 11, ASSETKIND_LWFILE);
    ASSERT_TRUE(url->isAssetUrl);

    // The folder and its backslashes stay and only the name is exchanged. The result is false
    // although the edit was stored, so it does not tell whether anything was written.
    EXPECT_FALSE(windows->SetColumnText(ASSETCOL_FILENAME, HostString("b.png")));
    EXPECT_EQ(StoredFile(m_object, 10), "D:\\tex\\b.png");
    EXPECT_FALSE(url->SetColumnText(ASSETCOL_FILENAME, HostString("b.png")));
    // The three slashes after the scheme have to survive splitting and joining, or the row would
    // no longer point at the same asset.
    EXPECT_EQ(StoredFile(m_object, 11), "asset:///tex/b.png");
    EXPECT_TRUE(url->isAssetUrl);

    // Editing the path column replaces the whole stored path and returns true, unlike an edit of
    // the file name.
    EXPECT_TRUE(windows->SetColumnText(ASSETCOL_PATH, HostString("/x/c.png")));
    EXPECT_EQ(StoredFile(m_object, 10), "/x/c.png");
    // The owner column takes no edits: the call returns false and the object keeps its name.
    EXPECT_FALSE(windows->SetColumnText(ASSETCOL_OWNER, HostString("renamed")));
    EXPECT_EQ(m_object->GetName().ToUtf8(), "Holder");
}

TEST_F(AssetItemTest, LocalizeStoresABareNameOnlyForFilesBesideTheDocument)
{
    Touch("near.png");
    const std::string far = Touch("elsewhere/far.png");
    // Stored as a full path to a file directly in the document's folder, so Localize can shorten
    // it to near.png.
    m_object->GetDataInstance()->Set(10, FileValue((m_folder / "near.png").string()));
    // Stored relative to the document, but in a subfolder. A bare name would lose that folder, so
    // Localize stores the full resolved path instead.
    m_object->GetDataInstance()->Set(11, FileValue("elsewhere/far.png"));
    AssetItem* near = Item(m_object, 10, ASSETKIND_LWFILE);
    AssetItem* away = Item(m_object, 11, ASSETKIND_LWFILE);
    ASSERT_TRUE(near->exists && away->exists);

    // Localize takes no undo argument, so the group is opened here around both edits.
    ASSERT_TRUE(doc().StartUndo());
    near->Localize(&doc());
    away->Localize(&doc());
    ASSERT_TRUE(doc().EndUndo());
    EXPECT_EQ(StoredFile(m_object, 10), "near.png");
    EXPECT_EQ(StoredFile(m_object, 11), far);
    // Both rows must still find their files after the rewrite, the first one through the
    // document's folder.
    EXPECT_TRUE(near->exists && away->exists);
}

} // namespace
