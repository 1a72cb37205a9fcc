/*
 * Runs TexturePathResolver against a simulated host whose drive D: is a folder on disk. Touch
 * creates files on that drive, a resolver is asked for a path with a set of flags, and the answer
 * is compared as UTF-8 text with forward slashes, where empty text means not found. The fixture's
 * document lies in D:/proj, so relative names are expected there. Search folders, memory assets,
 * the write limit, the network server and the call counters are state of the simulated host, so a
 * test sets them before the resolution that depends on them. Later tests call ExportAssetToFile
 * and FindTiles directly.
 */
#include "support/FileFixture.h"
#include "support/LogCapture.h"

#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"

#include <kxhost/files.h>

#include <thread>

using ResolverTest = FileFixture;

namespace {

// Flattens the answer to UTF-8 so that a failed resolution compares equal to "" and a mismatch
// prints as readable text.
std::string Resolved(TexturePathResolver& r, const char* path, UInt32 flags)
{
    return r.Resolve(HostPath(path), flags).GetString().ToUtf8();
}

} // namespace

// Both early exits have to come before any host call. The orphan resolver is given a full path on
// purpose: without a document even an absolute name is not looked up, and the two counters staying
// at zero prove it.
TEST_F(ResolverTest, NothingIsAskedForAnEmptyPathOrWithoutDocument)
{
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, nullptr);
    TexturePathResolver orphan(nullptr, nullptr, nullptr, 0, nullptr);
    EXPECT_TRUE(r.Resolve(HostPath(), ResolveTiles).IsEmpty());
    EXPECT_TRUE(orphan.Resolve(HostPath("D:\\tex\\a.png"), ResolveTiles).IsEmpty());
    EXPECT_EQ(kxhost::FileExistsCalls(), 0u);
    EXPECT_EQ(kxhost::FindTextureCalls(), 0u);
}

// A token path cannot exist on disk itself, so the resolver swaps in the first tile, tests that
// file and then puts the token back. For "D:\tex\a.<UDIM>.exr" it tests a.1001.exr and answers
// D:/tex/a.<UDIM>.exr; KeepFirstTile leaves the 1001 in the answer, and without ResolveTiles
// nothing is found.
TEST_F(ResolverTest, TileTokensAreTestedWithTheFirstTile)
{
    Touch("tex/a.1001.exr");
    // The first tile of <UVTILE> is "_u1_v1", underscore included, so "b<UVTILE>.png" is tested as
    // b_u1_v1.png.
    Touch("proj/tex/b_u1_v1.png");
    // Folders named like the first tile.
    Touch("shots/1001/tex/a.1001.exr");
    Touch("shots/1001/tex/a.1002.exr");
    // Putting the token back by replacing the text "1001" throughout would also turn this folder
    // into <UDIM>; the next file sets the same trap for "_u1_v1".
    Touch("proj/1001/c.1001.png");
    Touch("proj/_u1_v1/d_u1_v1.png");
    // Made without CacheLookups, so the file created after the loop is seen by this same resolver.
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, nullptr);
    struct Case {
        const char* path;
        UInt32 flags;
        const char* answer;
    } cases[] = {
        {"D:\\tex\\a.<UDIM>.exr", ResolveTiles, "D:/tex/a.<UDIM>.exr"},
        {"D:\\tex\\a.<udim>.exr", ResolveTiles, "D:/tex/a.<UDIM>.exr"},
        {"D:\\tex\\a.<UDIM>.exr", ResolveTiles | KeepFirstTile, "D:/tex/a.1001.exr"},
        {"D:\\tex\\a.<UDIM>.exr", 0, ""},
        {"tex/b<UVTILE>.png", ResolveTiles, "D:/proj/tex/b<UVTILE>.png"},
        {"tex/b<UVTILE>.png", ResolveTiles | KeepFirstTile, "D:/proj/tex/b_u1_v1.png"},
        {"D:\\tex\\a.1001.exr", 0, "D:/tex/a.1001.exr"},
        // The token goes back only where it stood.
        {"D:\\shots\\1001\\tex\\a.<UDIM>.exr", ResolveTiles, "D:/shots/1001/tex/a.<UDIM>.exr"},
        {"1001/c.<UDIM>.png", ResolveTiles, "D:/proj/1001/c.<UDIM>.png"},
        {"_u1_v1/d<UVTILE>.png", ResolveTiles, "D:/proj/_u1_v1/d<UVTILE>.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Resolved(r, c.path, c.flags), c.answer) << c.path << " flags " << c.flags;
    // A file literally named with the token is found as it is.
    Touch("tex/c.<UDIM>.exr");
    // Flags are 0 here, so the token is plain text and no tile is tried.
    EXPECT_EQ(Resolved(r, "D:\\tex\\c.<UDIM>.exr", 0), "D:/tex/c.<UDIM>.exr");
}

// Covers the places a relative name is looked for and their order. Blanks around the name are
// dropped before the search.
TEST_F(ResolverTest, SearchesBesideTheDocumentInSearchFoldersAndTheVolFolder)
{
    Touch("proj/wood.png");
    Touch("proj/vol/smoke.VDB");
    Touch("proj/vol/smoke.abc");
    Touch("lib/maps/stone.png");
    // The folder is D:\lib, so "maps/stone.png" keeps its subfolder and is found as
    // D:/lib/maps/stone.png.
    kxhost::SetTextureSearchFolders({{"D:\\lib", true}});
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Resolved(r, "  wood.png ", 0), "D:/proj/wood.png");
    EXPECT_EQ(Resolved(r, "smoke.VDB", 0), "D:/proj/vol/smoke.VDB");
    // smoke.abc lies in the same vol folder as smoke.VDB but is not found: the vol folder is
    // consulted by extension, and an upper case VDB counts.
    EXPECT_EQ(Resolved(r, "smoke.abc", 0), "");
    // The search folders come first only when asked; the host's own search starts beside the document.
    Touch("proj/maps/stone.png");
    // Both copies of stone.png exist by now, so the flag alone decides which one wins.
    EXPECT_EQ(Resolved(r, "maps/stone.png", SearchTextureFolders), "D:/lib/maps/stone.png");
    EXPECT_EQ(Resolved(r, "maps/stone.png", 0), "D:/proj/maps/stone.png");
}

// An existence test on a bare relative name would be answered by the operating system from the
// process's working folder. The test fills that folder with matching files and expects none of
// them to be found, whether lookups are cached or not and whether or not the document has a
// folder.
TEST_F(ResolverTest, RelativeNamesNeverComeFromTheWorkingFolder)
{
    std::filesystem::path cwd = m_profile / "cwd";
    std::filesystem::create_directories(cwd / "tex");
    std::ofstream(cwd / "wood.png") << "x";
    std::ofstream(cwd / "tex" / "a.1001.exr") << "x";
    std::ofstream(cwd / "smoke.vdb") << "x";
    // Changes the working folder for the length of the test. The old folder is read in the
    // initialiser list, before the body switches, and the destructor restores it so that later
    // tests in the process start where they expect to.
    struct WorkingFolder {
        explicit WorkingFolder(const std::filesystem::path& p) : before(std::filesystem::current_path())
        {
            std::filesystem::current_path(p);
        }
        ~WorkingFolder() { std::filesystem::current_path(before); }
        std::filesystem::path before;
    } inCwd(cwd);

    TexturePathResolver r(&doc(), nullptr, nullptr, 0, nullptr);
    TexturePathResolver cached(&doc(), nullptr, nullptr, CacheLookups, nullptr);
    // Never saved, so it has no folder to put in front of a relative name; a bare name must not
    // slip through to the file system in that case either.
    kxhost::Document unsaved;
    TexturePathResolver orphan(&unsaved, nullptr, nullptr, 0, nullptr);
    for (TexturePathResolver* resolver : {&r, &cached, &orphan}) {
        // The list covers a plain name, a padded one, a token path, a literal tile and a volume
        // name, because these take different branches of the search.
        for (const char* name : {"wood.png", " wood.png ", "tex/a.<UDIM>.exr", "tex/a.1001.exr", "smoke.vdb"})
            EXPECT_EQ(Resolved(*resolver, name, ResolveTiles), "") << name;
        std::vector<HostPath> tiles;
        resolver->FindTiles(tiles, HostPath("tex/a.<UDIM>.exr"), 0, 0, false);
        EXPECT_TRUE(tiles.empty());
    }
    // Beside the document they are found.
    Touch("proj/wood.png");
    // Asked of the uncached resolver: the cached one would still hold the miss from the loop
    // above.
    EXPECT_EQ(Resolved(r, "wood.png", 0), "D:/proj/wood.png");
}

// The document handed to the resolver has no folder. With ResolveActiveDocument the search also
// uses the host's active document, here the fixture's, which gives D:/proj.
TEST_F(ResolverTest, ActiveDocumentFolderOnlyWhenAsked)
{
    Touch("proj/wood.png");
    kxhost::Document other; // never saved
    TexturePathResolver r(&other, nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Resolved(r, "wood.png", 0), "");
    EXPECT_EQ(Resolved(r, "wood.png", ResolveActiveDocument), "D:/proj/wood.png");
}

// "$prj" becomes "scene" before the search, so the file looked for is tex/scene_wood.png. The
// expansion takes its values from the path context passed as the second argument.
TEST_F(ResolverTest, TokensExpandWithThePathContext)
{
    Touch("proj/tex/scene_wood.png");
    kxhost::RenderSettings* rs = doc().AddRenderSettings("Main");
    BaseContainer settings;
    RenderPathContext context(&doc(), rs, &settings, 0);
    TexturePathResolver r(&doc(), &context, nullptr, 0, nullptr);
    EXPECT_EQ(Resolved(r, "tex/$prj_wood.png", 0), "D:/proj/tex/scene_wood.png");
}

// With CacheLookups a miss is remembered as well as a hit. A file that appears later stays unseen
// until Clear, so whoever keeps such a resolver must call Clear when files may have changed.
TEST_F(ResolverTest, CachedMissIsKeptUntilClear)
{
    TexturePathResolver r(&doc(), nullptr, nullptr, CacheLookups, nullptr);
    EXPECT_EQ(Resolved(r, "late.png", 0), "");
    // The counters are taken after the first miss; equal values after the second request show that
    // the answer came from the cache and not from a repeated search.
    size_t searches = kxhost::FindTextureCalls();
    size_t tests = kxhost::FileExistsCalls();
    Touch("proj/late.png");
    EXPECT_EQ(Resolved(r, "late.png", 0), "");
    // The second resolution asked the host nothing.
    EXPECT_EQ(kxhost::FindTextureCalls(), searches);
    EXPECT_EQ(kxhost::FileExistsCalls(), tests);
    r.Clear();
    EXPECT_EQ(Resolved(r, "late.png", 0), "D:/proj/late.png");

    // Without caching the file is found at once.
    TexturePathResolver plain(&doc(), nullptr, nullptr, 0, nullptr);
    EXPECT_EQ(Resolved(plain, "later.png", 0), "");
    Touch("proj/later.png");
    EXPECT_EQ(Resolved(plain, "later.png", 0), "D:/proj/later.png");
}

// Four threads share one caching resolver while one of them clears it. The files do not change, so
// every answer has one right value whether it comes from the cache or from a new search.
TEST_F(ResolverTest, CachedLookupsFromSeveralThreads)
{
    Touch("proj/a.png");
    Touch("proj/b.png");
    TexturePathResolver r(&doc(), nullptr, nullptr, CacheLookups, nullptr);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t; the rest is
        // captured by reference, so the threads must be joined before these locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Adding t shifts the sequence, so threads on the same step ask for different
                // names: at i = 0, thread 0 asks for a.png, thread 1 for b.png and thread 2 for
                // c.png. No c.png exists, which puts misses into the mix.
                const char* name = (i + t) % 3 == 0 ? "a.png" : ((i + t) % 3 == 1 ? "b.png" : "c.png");
                std::string expect = name[0] == 'c' ? "" : std::string("D:/proj/") + name;
                if (r.Resolve(HostPath(name), 0).GetString().ToUtf8() != expect)
                    ++wrong;
                // Clears halfway through, when the cache is likely filled and the other threads
                // may be reading it.
                if (i == 50 && t == 0)
                    r.Clear();
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong.load(), 0);
}

// An asset in the host's memory has no file, so resolving it writes one to the cache folder and
// answers that file. The name is a fixed prefix plus the address with ':' and '/' turned into '_',
// so "asset:/maps" becomes "asset__maps".
TEST_F(ResolverTest, AssetsAreExportedOnceIntoTheCacheFolder)
{
    kxhost::SetMemoryAsset("asset:/maps/wood.png", "wood pixels");
    kxhost::SetMemoryAsset("asset:/maps/empty.png", "");
    kxhost::SetMemoryAsset("assetdb:/lib/stone.png", "stone");
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, nullptr);
    r.SetCacheFolder(HostString("D:\\cache"));
    EXPECT_EQ(Resolved(r, "asset:/maps/wood.png", 0), "D:/cache/LWKX-BakedAsset-asset__maps_wood.png");
    std::string bytes;
    // Reading into a string stops at white space, so "wood pixels" yields just "wood"; that is
    // enough to show that the content was written.
    std::ifstream(m_drive / "cache" / "LWKX-BakedAsset-asset__maps_wood.png") >> std::noskipws >> bytes;
    EXPECT_EQ(bytes.substr(0, 4), "wood");
    // Written once: later resolutions use the file, even when the store has forgotten it.
    kxhost::RemoveMemoryAsset("asset:/maps/wood.png");
    EXPECT_EQ(Resolved(r, "asset:/maps/wood.png", 0), "D:/cache/LWKX-BakedAsset-asset__maps_wood.png");
    // An asset without bytes counts as a failure, like the unknown one below. The assetdb address
    // is refused although the store holds data for it.
    EXPECT_EQ(Resolved(r, "asset:/maps/empty.png", 0), "");
    EXPECT_EQ(Resolved(r, "assetdb:/lib/stone.png", 0), "");
    EXPECT_EQ(Resolved(r, "asset:/maps/none.png", 0), "");
}

// The asset has 4000 bytes and the host stops writing after 1000, so the export fails midway. A
// truncated file left under the final name would be taken for a finished export by the next
// resolution.
TEST_F(ResolverTest, InterruptedExportLeavesNothingBehind)
{
    LogCapture log;
    log.Attach();
    kxhost::SetMemoryAsset("ramdisk:/bake/wood.png", std::string(4000, 'w'));
    kxhost::SetFileWriteLimit(1000);
    HostPath out = ExportAssetToFile(HostPath("ramdisk:/bake/wood.png"), HostString("D:\\cache"));
    EXPECT_TRUE(out.IsEmpty());
    EXPECT_TRUE(log.Has("Could not write preset file. Path 'D:\\cache/LWKX-BakedAsset-ramdisk__bake_wood.png'",
                        LW_LOG_ERROR));
    // Neither the target nor a partial file stays, so the next export starts afresh.
    EXPECT_TRUE(std::filesystem::is_empty(m_drive / "cache"));
    // A limit of -1 lets writes through in full again; the size check below then proves that the
    // retry wrote all 4000 bytes.
    kxhost::SetFileWriteLimit(-1);
    out = ExportAssetToFile(HostPath("ramdisk:/bake/wood.png"), HostString("D:\\cache"));
    ASSERT_FALSE(out.IsEmpty());
    EXPECT_EQ(std::filesystem::file_size(m_drive / "cache" / "LWKX-BakedAsset-ramdisk__bake_wood.png"), 4000u);
}

TEST_F(ResolverTest, LongAssetNamesAreExported)
{
    // The exported file's name is 255 bytes long, the most a folder entry holds.
    const std::string stem(228, 'n');
    const std::string url = "asset:/" + stem + ".png";
    // The length is 16 bytes for "LWKX-BakedAsset-", 7 for "asset__", 228 for the stem and 4 for
    // ".png", together 255.
    const std::string name = "LWKX-BakedAsset-asset__" + stem + ".png";
    ASSERT_EQ(name.size(), 255u);
    kxhost::SetMemoryAsset(url, "pixels");
    HostPath out = ExportAssetToFile(HostPath(url.c_str()), HostString("D:\\cache"));
    EXPECT_EQ(Text(out), "D:\\cache/" + name);
    std::vector<std::string> written;
    for (const auto& e : std::filesystem::directory_iterator(m_drive / "cache"))
        written.push_back(e.path().filename().string());
    // One entry with the full name means the name was not shortened and no helper file remained. A
    // temporary name formed by adding a suffix to this one would pass 255 bytes and could not be
    // created.
    EXPECT_EQ(written, std::vector<std::string>{name});
}

TEST_F(ResolverTest, FetchedTextureCacheFileIsTheAnswer)
{
    // The first name asked differs from the one beside the document: the cache file is fetched
    // for the second, and that copy is what the resolution answers.
    std::filesystem::path server = m_profile / "server";
    std::filesystem::create_directories(server);
    std::ofstream(server / "wood.lwtexbin") << "bin";
    std::ofstream(server / "a.1001.lwtexbin") << "bin";
    kxhost::SetNetworkServerFolder(server.string());
    // The resolver reaches the server through this context, its last constructor argument; the
    // other tests pass null there.
    HostNetRenderContext net{kxhost::NetworkService()};
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, &net);
    const std::string cache = (m_profile / "netcache").string();
    struct Case {
        const char* path;
        UInt32 flags;
        std::string answer;
    } cases[] = {
        {" wood.png ", ResolveTiles | FetchRemote, cache + "/wood.lwtexbin"},
        {"tex/a.<UDIM>.exr", ResolveTiles | FetchRemote | KeepFirstTile, cache + "/a.1001.lwtexbin"},
        {"tex/a.<UDIM>.exr", ResolveTiles | FetchRemote, cache + "/a.<UDIM>.lwtexbin"},
    };
    // The server has no wood.png or a.1001.exr, just the .lwtexbin files, so the answers must
    // carry that extension. In the last case a.1001.lwtexbin is fetched and the token is then put
    // back into the local path.
    for (const auto& c : cases)
        EXPECT_EQ(Resolved(r, c.path, c.flags), c.answer) << c.path;
}

TEST_F(ResolverTest, RemoteFetchAsksForTheTextureCacheFileFirst)
{
    LogCapture log;
    log.Attach();
    std::filesystem::path server = m_profile / "server";
    std::filesystem::create_directories(server);
    kxhost::SetNetworkServerFolder(server.string());
    HostNetRenderContext net{kxhost::NetworkService()};
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, &net);

    // Without the fetch flag nothing is asked of the server.
    std::ofstream(server / "wood.png") << "png";
    EXPECT_EQ(Resolved(r, "wood.png", ResolveTiles), "");
    EXPECT_TRUE(kxhost::NetworkFetches().empty());

    // The server has the file only: the cache file is asked for first, then the file.
    std::string local = Resolved(r, "wood.png", ResolveTiles | FetchRemote);
    // The fetch list grows in the order of the requests and includes those the server could not
    // satisfy, so it shows the failed wood.lwtexbin before wood.png.
    EXPECT_EQ(kxhost::NetworkFetches(), (std::vector<std::string>{"wood.lwtexbin", "wood.png"}));
    EXPECT_EQ(local, (m_profile / "netcache" / "wood.png").string());

    // With the cache file on the server, that is the answer.
    std::ofstream(server / "oak.lwtexbin") << "bin";
    local = Resolved(r, "oak.png", ResolveTiles | FetchRemote);
    EXPECT_EQ(local, (m_profile / "netcache" / "oak.lwtexbin").string());
    // The last request is still the cache file, so its success ended the search and oak.png was
    // not asked for.
    EXPECT_EQ(kxhost::NetworkFetches().back(), "oak.lwtexbin");
    EXPECT_EQ(log.Starting("FleetRender: Retrieved Remote LWTexBin:'oak.lwtexbin' Local Path:'").size(), 1u);

    // Without tiles the file itself is fetched.
    std::ofstream(server / "pine.png") << "png";
    EXPECT_EQ(Resolved(r, "pine.png", FetchRemote), (m_profile / "netcache" / "pine.png").string());
    EXPECT_EQ(kxhost::NetworkFetches().back(), "pine.png");
}

// FindTiles tries the tile numbers in turn and lists the names that exist. It keeps the path's own
// backslashes, unlike Resolve, which answers with forward slashes.
TEST_F(ResolverTest, FindTilesListsExistingTilesInOrder)
{
    for (const char* t : {"1001", "1002", "1011", "2000"})
        Touch(std::string("tex/w.") + t + ".png");
    for (const char* t : {"_u1_v2", "_u1_v10", "_u2_v1", "_u10_v10", "_u11_v1"})
        Touch(std::string("tex/v") + t + ".png");
    TexturePathResolver r(&doc(), nullptr, nullptr, 0, nullptr);
    auto texts = [](const std::vector<HostPath>& list) {
        std::vector<std::string> out;
        for (const auto& p : list)
            out.push_back(p.GetString().ToUtf8());
        return out;
    };
    std::vector<HostPath> list;
    r.FindTiles(list, HostPath(" D:\\tex\\w.<UDIM>.png "), 0, 0, false);
    // 2000 exists on disk but lies outside the range that is tried, so it is missing from the
    // list.
    EXPECT_EQ(texts(list), (std::vector<std::string>{"D:\\tex\\w.1001.png", "D:\\tex\\w.1002.png",
                                                      "D:\\tex\\w.1011.png"}));
    list.clear();
    r.FindTiles(list, HostPath("D:\\tex\\v<UVTILE>.png"), 0, 0, false);
    // The order is numeric with u outermost, so _u1_v2 precedes _u1_v10, which a sort by text
    // would reverse. Both numbers end at 10, which leaves out _u11_v1.
    EXPECT_EQ(texts(list), (std::vector<std::string>{"D:\\tex\\v_u1_v2.png", "D:\\tex\\v_u1_v10.png",
                                                      "D:\\tex\\v_u2_v1.png", "D:\\tex\\v_u10_v10.png"}));
    // Both tokens: a UDIM path.
    list.clear();
    // <UDIM> takes precedence and <UVTILE> stays in the name as plain text, so no existing file
    // matches.
    r.FindTiles(list, HostPath("D:\\tex\\w.<UDIM><UVTILE>.png"), 0, 0, false);
    EXPECT_TRUE(list.empty());

    // A sequence: the path, then every frame without an existence test.
    list.clear();
    // The digits before the extension give way to the frame number padded to the same width: frame
    // 3 turns shot_0001 into shot_0003. The rebuilt names join the folder with '/', while the
    // first entry keeps the text as given.
    r.FindTiles(list, HostPath("D:\\seq\\shot_0001.exr"), 3, 5, true);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"D:\\seq\\shot_0001.exr", "D:\\seq/shot_0003.exr",
                                                      "D:\\seq/shot_0004.exr", "D:\\seq/shot_0005.exr"}));
    // A backwards range lists its first frame only, as it resolves.
    list.clear();
    r.FindTiles(list, HostPath("D:\\seq\\shot_0001.exr"), 5, 3, true);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"D:\\seq\\shot_0001.exr", "D:\\seq/shot_0005.exr"}));
    list.clear();
    // With the last argument false the frame range is ignored and the path alone is listed.
    r.FindTiles(list, HostPath("D:\\seq\\shot_0001.exr"), 3, 5, false);
    EXPECT_EQ(list.size(), 1u);
    // Blanks around the text are not listed.
    list.clear();
    r.FindTiles(list, HostPath(" D:\\seq\\shot_0001.exr "), 3, 4, true);
    EXPECT_EQ(texts(list), (std::vector<std::string>{"D:\\seq\\shot_0001.exr", "D:\\seq/shot_0003.exr",
                                                      "D:\\seq/shot_0004.exr"}));
}
