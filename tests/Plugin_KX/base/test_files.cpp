/*
 * Checks the path, file and texture-copy helpers, from pure text rules up to reading, scanning and
 * copying on disk. Tests that need files use the fixture: Touch creates them under m_drive, which
 * the helpers see as drive D:, and OnDrive tells whether one exists. Preferences, search folders
 * and the answer to a question are set through kxhost before the call under test, and questions,
 * messages and console text are inspected after it. Later calls in a test often build on files and
 * settings left by earlier ones, so their order matters.
 */
#include "support/FileFixture.h"

#include "base/Files.h"
#include "base/Utils.h"

#include <kxhost/files.h>

using FilesTest = FileFixture;

TEST(PathForms, TextRules)
{
    EXPECT_EQ(ToForwardSlashes(HostString("D:\\tex\\a.png")).ToUtf8(), "D:/tex/a.png");
    EXPECT_EQ(ToForwardSlashesStd("\\vol\\smoke.vdb"), "/vol/smoke.vdb");
    EXPECT_EQ(ToNativePath(HostPath("D:/tex\\a/b.png")).GetString().ToUtf8(), "D:\\tex\\a\\b.png");

    struct Relative {
        const char* path;
        bool relative;
    } relatives[] = {{"", false}, {"tex/a.png", true}, {"..\\a.png", true}, {"\\vol\\a.vdb", false},
                     {"/home/a.png", false}, {"D:\\a.png", false}, {"asset:/x.png", false}};
    for (const auto& r : relatives)
        EXPECT_EQ(IsRelativePath(HostPath(r.path)), r.relative) << r.path;

    // A leading dot segment triggers the join: ./ is dropped first, while ../ is kept, giving
    // D:/proj/../a.png uncollapsed. A plain relative name, or an empty base, leaves the text as it
    // is.
    struct Dot {
        const char* text;
        const char* base;
        const char* out;
    } dots[] = {
        {"./tex/a.png", "D:\\proj", "D:/proj/tex/a.png"},
        {".\\tex\\a.png", "D:\\proj", "D:/proj/tex/a.png"},
        {"..\\a.png", "D:\\proj", "D:/proj/../a.png"},
        {"tex/a.png", "D:\\proj", "tex/a.png"},
        {"./tex/a.png", "", "./tex/a.png"},
    };
    for (const auto& d : dots)
        EXPECT_EQ(ResolveDotRelativePath(HostString(d.text), HostPath(d.base)).ToUtf8(), d.out) << d.text;

    HostString name("a<b>c:d\"e/f\\g|h?i*j");
    SanitizeFileName(name);
    EXPECT_EQ(name.ToUtf8(), "a_b_c_d_e_f_g_h_i_j");
}

TEST(PathForms, AssetUrls)
{
    // The scheme must open the path and letter case does not count; asset:/ further in, as in
    // C:/asset:/x.png, does not match.
    struct Case {
        const char* path;
        bool asset;
    } cases[] = {
        {"ramdisk://scene/tex.png", true}, {"ASSET:/maps/wood.png", true}, {"assetdb:/lib/a.png", true},
        {"asset:/wood.png", true}, // the store's root is a folder too
        {"C:/asset:/x.png", false},        {"D:\\tex\\a.png", false},      {"asset.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAssetUrl(HostPath(c.path)), c.asset) << c.path;

    EXPECT_EQ(UrlTextToSystemPath(HostString("D:\\tex\\a.png")).ToUtf8(), "D:\\tex\\a.png");
    EXPECT_EQ(UrlTextToSystemPath(HostString("asset:/maps/a.png")).ToUtf8(), "asset:/maps/a.png");
    EXPECT_EQ(UrlTextNormalized(HostString("ASSET://maps/a.png")).ToUtf8(), "asset://maps/a.png");
    EXPECT_EQ(UrlTextNormalized(HostString("bad\ttext")).ToUtf8(), "bad\ttext");
    EXPECT_TRUE(UrlTextNormalized(HostString()).IsEmpty());
}

TEST_F(FilesTest, MovieFilesByExtensionAndByContent)
{
    // With true as second argument the name alone decides: no file has been created yet. The dot
    // in the folder a.b must not be taken for the start of the extension.
    EXPECT_TRUE(IsMovieFile(HostPath("D:\\clips\\clip.MOV"), true));
    EXPECT_TRUE(IsMovieFile(HostPath("D:\\clips\\a.b\\clip.webm"), true));
    EXPECT_FALSE(IsMovieFile(HostPath("D:\\clips\\clip"), true));
    EXPECT_FALSE(IsMovieFile(HostPath("D:\\clips\\clip.exr"), true));
    // The suffix is compared whole and without regard to ASCII case; other letters never match.
    const struct {
        const char* name;
        bool movie;
    } suffixes[] = {
        {"clip.GifV", true},   {"clip.mpeg", true}, {"clip.qt", true},       {"clip.M4V", true},
        {"clip.movx", false},  {"clip.mo", false},  {"clip.mpegmpeg", false}, {"clip.webmwebm", false},
        {"clip.", false},      {"clip.m\xC3\xB6v", false}, {"clip.MO\xC5\xBF", false},
    };
    for (const auto& c : suffixes)
        EXPECT_EQ(IsMovieFile(HostPath(c.name), true), c.movie) << c.name;

    // The explicit length keeps the leading zero bytes, at which a C string would end. The literal
    // is split because f is a hex digit and would otherwise be read as part of the \x18 escape.
    Touch("clips/renamed.png", std::string("\0\0\0\x18" "ftypisom", 12));
    Touch("clips/still.mov", std::string("\x89PNG\r\n\x1a\n", 8));
    // With false the leading bytes decide: the renamed file counts as a movie despite .png, and
    // the PNG signature outweighs .mov. A missing file is no movie.
    EXPECT_TRUE(IsMovieFile(HostPath("D:\\clips\\renamed.png"), false));
    EXPECT_FALSE(IsMovieFile(HostPath("D:\\clips\\still.mov"), false));
    EXPECT_FALSE(IsMovieFile(HostPath("D:\\clips\\missing.mov"), false));
    EXPECT_EQ(IdentifyFileKind(HostPath("D:\\clips\\still.mov"), FILEKIND_IMAGE | FILEKIND_MOVIE), FILEKIND_IMAGE);
}

TEST_F(FilesTest, TextFilesWithAndWithoutByteOrderMark)
{
    // The mark is the three bytes EF BB BF. It is removed only when complete, so EF BB followed by
    // z stays in the text.
    struct Case {
        std::string bytes;
        std::string text;
    } cases[] = {
        {"\xEF\xBB\xBFhello", "hello"},
        {"\xEF\xBB\xBF", ""},
        {"hi", "hi"}, // shorter than a mark: nothing is cut
        {"a", "a"},
        {"", ""},
        {"\xEF\xBBz", "\xEF\xBBz"},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "text/" + std::to_string(n++) + ".txt";
        Touch(name, c.bytes);
        // Starting from stale text shows that reading replaces the string, even for an empty file.
        std::string out = "stale";
        ASSERT_TRUE(ReadTextFile(out, HostPath(HostString(("D:\\" + name).c_str()))));
        EXPECT_EQ(out, c.text);
    }
    std::string out;
    EXPECT_FALSE(ReadTextFile(out, HostPath("D:\\text\\missing.txt")));

    ASSERT_TRUE(WriteTextFile("caf\xC3\xA9", HostPath("D:\\text\\w.txt"), true));
    ASSERT_TRUE(ReadTextFile(out, HostPath("D:\\text\\w.txt")));
    EXPECT_EQ(out, "caf\xC3\xA9");
    // The text takes 5 bytes in UTF-8, as the accented letter needs two, and the mark adds 3.
    EXPECT_EQ(std::filesystem::file_size(m_drive / "text" / "w.txt"), 8u);
    // A write that the disk refuses is no success.
    kxhost::SetFileWriteLimit(2);
    EXPECT_FALSE(WriteTextFile("longer text", HostPath("D:\\text\\full.txt"), false));
}

TEST_F(FilesTest, FolderScans)
{
    Touch("scan/a.PNG");
    Touch("scan/b.exr");
    Touch("scan/sub/c.png");
    Touch("scan/sub/deeper/d.png");
    std::vector<std::string> files;
    // The extension is matched without regard to case, so a.PNG is found. Vector equality also
    // fixes the order: files of a folder before those of its subfolders.
    ASSERT_TRUE(ScanFolderFiles(files, "D:\\scan", "png", true));
    EXPECT_EQ(files, (std::vector<std::string>{"D:/scan/a.PNG", "D:/scan/sub/c.png", "D:/scan/sub/deeper/d.png"}));
    files.clear();
    ASSERT_TRUE(ScanFolderFiles(files, "D:\\scan", "", false));
    EXPECT_EQ(files, (std::vector<std::string>{"D:/scan/a.PNG", "D:/scan/b.exr"}));

    std::vector<std::string> folders;
    ASSERT_TRUE(ListSubfolders(folders, "D:\\scan", true));
    // Found names are joined with a forward slash while the given root keeps its backslash; the
    // root itself is not listed.
    EXPECT_EQ(folders, (std::vector<std::string>{"D:\\scan/sub", "D:\\scan/sub/deeper"}));
    folders.clear();
    EXPECT_TRUE(ListSubfolders(folders, "D:\\nothing", true));
    EXPECT_TRUE(folders.empty());
}

TEST_F(FilesTest, FolderScansEnterEveryFolderOnce)
{
    Touch("scan/a.png");
    Touch("scan/sub/b.png");
    // Links back into folders already listed: two to the scanned folder, one to a parent.
    std::filesystem::create_directory_symlink(".", m_drive / "scan" / "self1");
    std::filesystem::create_directory_symlink(".", m_drive / "scan" / "self2");
    // A link target is relative to the folder holding the link, so .. in sub leads to scan. A scan
    // that did not remember visited folders would go round through these links and list files
    // again under longer paths.
    std::filesystem::create_directory_symlink("..", m_drive / "scan" / "sub" / "up");
    std::vector<std::string> files;
    ASSERT_TRUE(ScanFolderFiles(files, "D:\\scan", "png", true));
    EXPECT_EQ(files, (std::vector<std::string>{"D:/scan/a.png", "D:/scan/sub/b.png"}));
    std::vector<std::string> folders;
    ASSERT_TRUE(ListSubfolders(folders, "D:\\scan", true));
    EXPECT_EQ(folders, (std::vector<std::string>{"D:\\scan/sub"}));
}

TEST_F(FilesTest, ScannedNamesOpenAlsoWhenTheyAreNotUtf8)
{
    // Byte E9 alone is not valid UTF-8, so the name must survive the way through std::string and
    // back without loss for the open below to work.
    Touch("raw/caf\xE9.png", "latin");
    std::vector<std::string> files;
    ASSERT_TRUE(ScanFolderFiles(files, "D:\\raw", "png", false));
    ASSERT_EQ(files.size(), 1u);
    std::string text;
    ASSERT_TRUE(ReadTextFile(text, HostPath(StdToHostString(files[0]))));
    EXPECT_EQ(text, "latin");
}

TEST_F(FilesTest, RelativeTexturePathsNeedASeparatorAfterTheSearchFolder)
{
    Touch("tex/wood.png");
    Touch("tex/wood/oak.png");
    Touch("textures/a.png");
    kxhost::SetTextureSearchFolders({{"D:\\tex", true}});
    // A file directly in the search folder is stored by its bare name, a deeper one as ./ plus the
    // rest with forward slashes. D:\textures shares the leading text D:\tex, but the next
    // character is t and not a separator.
    struct Case {
        const char* path;
        const char* stored;
    } cases[] = {
        {"D:\\tex\\wood.png", "wood.png"},
        {"D:\\tex\\wood\\oak.png", "./wood/oak.png"},
        {"D:\\textures\\a.png", "D:\\textures\\a.png"}, // D:\tex is no folder of it
        {"asset:/maps/a.png", "asset:/maps/a.png"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(ToRelativeTexturePath(HostString(c.path), false, false, &doc())), c.stored) << c.path;
    // Absolute paths stay when asked to, unless forced.
    EXPECT_EQ(Text(ToRelativeTexturePath(HostString("D:\\tex\\wood.png"), true, false, &doc())), "D:\\tex\\wood.png");
    EXPECT_EQ(Text(ToRelativeTexturePath(HostString("D:\\tex\\wood.png"), true, true, &doc())), "wood.png");
    EXPECT_TRUE(ToRelativeTexturePath(HostString("D:\\tex\\wood.png"), false, false, nullptr).IsEmpty());

    kxhost::SetTextureSearchFoldersError("Texture paths are not available");
    // Clearing first means the text found below was printed by the next call.
    host().ClearConsole();
    EXPECT_TRUE(ToRelativeTexturePath(HostString("D:\\tex\\wood.png"), false, false, &doc()).IsEmpty());
    EXPECT_NE(host().ConsoleText().find("Texture paths are not available"), std::string::npos);
}

TEST_F(FilesTest, CopyIntoTheDocumentsTexFolder)
{
    Touch("proj/inside.png");
    Touch("lib/outside.png", "pixels");
    // Already beside the document: the name alone, nothing asked.
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\proj\\inside.png"), false, &doc())), "inside.png");

    // Asking mode: the user says no, then yes.
    kxhost::SetHostPreference(21085, HostVariant(Int32(2)));
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\lib\\outside.png"), false, &doc())), "D:\\lib\\outside.png");
    EXPECT_FALSE(OnDrive("proj/tex/outside.png"));
    kxhost::SetQuestionAnswer(true);
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\lib\\outside.png"), false, &doc())), "outside.png");
    EXPECT_TRUE(OnDrive("proj/tex/outside.png"));
    EXPECT_EQ(kxhost::Questions().size(), 2u);

    // Never copy, and a host without user interface never asks.
    kxhost::SetHostPreference(21085, HostVariant(Int32(1)));
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\lib\\outside.png"), false, &doc())), "D:\\lib\\outside.png");
    kxhost::SetHostPreference(21085, HostVariant(Int32(2)));
    host().SetNoUserInterface(true);
    // The answer is still set to yes, so the unchanged path shows that asking mode without a user
    // interface leaves the file where it is.
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\lib\\outside.png"), false, &doc())), "D:\\lib\\outside.png");
    EXPECT_EQ(kxhost::Questions().size(), 2u);

    // Always copy; a copy that fails shows a message and keeps the path.
    kxhost::SetHostPreference(21085, HostVariant(Int32(0)));
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\lib\\missing.png"), false, &doc())), "D:\\lib\\missing.png");
    EXPECT_EQ(kxhost::Messages().size(), 1u);
}

TEST_F(FilesTest, CopyNeverOverwritesAnotherTextureOfTheSameName)
{
    kxhost::SetHostPreference(21085, HostVariant(Int32(0)));
    Touch("proj/tex/wood.png", "another material's");
    Touch("lib/wood.png", "mine");
    Touch("lib2/wood.png", "third");
    auto content = [&](const char* relative) {
        std::string text;
        ReadTextFile(text, HostPath(HostString((std::string("D:\\") + relative).c_str())));
        return text;
    };
    // The rows run on the files left by those before them. The first finds wood.png taken by other
    // bytes and copies to wood 1.png; the third finds both names taken and moves on to wood 2.png.
    struct Case {
        const char* picked;
        const char* stored;
    } cases[] = {
        {"D:\\lib\\wood.png", "wood 1.png"},
        {"D:\\lib\\wood.png", "wood 1.png"}, // the same bytes again: the earlier copy is used
        {"D:\\lib2\\wood.png", "wood 2.png"},
        {"D:\\proj\\tex\\wood.png", "wood.png"}, // the file itself
    };
    for (const auto& c : cases)
        EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath(c.picked), false, &doc())), c.stored) << c.picked;
    EXPECT_EQ(content("proj\\tex\\wood.png"), "another material's");
    EXPECT_EQ(content("proj\\tex\\wood 1.png"), "mine");
    EXPECT_EQ(content("proj\\tex\\wood 2.png"), "third");
    EXPECT_FALSE(OnDrive("proj/tex/wood 3.png"));
    EXPECT_TRUE(kxhost::Messages().empty());
}

TEST_F(FilesTest, UnsavedDocumentStoresThePathAndAsksNothing)
{
    host().SetActiveDocument(nullptr);
    kxhost::SetQuestionAnswer(true);
    EXPECT_EQ(Text(CopyTextureToTexFolder(HostPath("D:\\lib\\outside.png"), false, &doc())), "D:\\lib\\outside.png");
    EXPECT_TRUE(kxhost::Questions().empty());
}

TEST(SequencePaths, SplitAndMake)
{
    // digits counts the trailing digits including leading zeros: 0042 gives 4 and 42. Of the
    // twelve digits in id123456789012 the last nine form the number, and 123 stays in the base
    // name.
    struct Case {
        const char* path;
        const char* folder;
        const char* base;
        Int32 digits, number;
        const char* extension;
    } cases[] = {
        {"C:/seq/shot_0042.exr", "C:/seq", "shot_", 4, 42, "exr"},
        {"C:/seq/shot.0007.exr", "C:/seq", "shot.", 4, 7, "exr"},
        {"plate.png", "", "plate", 0, 0, "png"},
        {"C:/seq/f12", "C:/seq", "f", 2, 12, ""},
        // Nine digits at most count: the number always fits.
        {"C:/seq/id123456789012.exr", "C:/seq", "id123", 9, 456789012, "exr"},
        // A file at a root keeps the root.
        {"/shot_0001.exr", "/", "shot_", 4, 1, "exr"},
        {"\\shot_0001.exr", "\\", "shot_", 4, 1, "exr"},
        {"D:\\shot_0001.exr", "D:\\", "shot_", 4, 1, "exr"},
    };
    for (const auto& c : cases) {
        HostPath folder;
        HostString base, ext;
        // Starting at -1 shows that both are written even for a name without digits, where 0 is
        // expected.
        Int32 digits = -1, number = -1;
        SplitSequencePath(HostPath(c.path), folder, base, digits, number, ext);
        EXPECT_EQ(folder.GetString().ToUtf8(), c.folder) << c.path;
        EXPECT_EQ(base.ToUtf8(), c.base) << c.path;
        EXPECT_EQ(digits, c.digits) << c.path;
        EXPECT_EQ(number, c.number) << c.path;
        EXPECT_EQ(ext.ToUtf8(), c.extension) << c.path;
    }
    HostPath out;
    MakeSequencePath(out, HostPath("C:/seq"), HostString("shot_"), HostString("exr"), 4, 7);
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_0007.exr");
    // The digit count is a minimum width: 0 adds no zeros, and 2 does not shorten 12345.
    MakeSequencePath(out, HostPath("C:/seq"), HostString("shot_"), HostString("exr"), 0, 7);
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_7.exr");
    MakeSequencePath(out, HostPath("C:/seq"), HostString("shot_"), HostString("exr"), 2, 12345);
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_12345.exr");

    // Another frame of a sequence at a root stays at that root.
    for (const char* root : {"/", "\\", "D:\\"}) {
        std::string file = std::string(root) + "shot_0001.exr";
        // {1, 30} is one thirtieth of a second, which at 30 frames per second is one frame after
        // the first, 1: frame 2. A root already ends in its separator, so no second one is added.
        ResolveSequenceFrame(out, HostPath(file.c_str()), 1, 10, 0, 30, 1, 0, {0, 1}, {0, 1}, 0, {1, 30}, 30);
        EXPECT_EQ(out.GetString().ToUtf8(), std::string(root) + "shot_0002.exr") << file;
    }
}

TEST(SequencePaths, FrameOfASequenceAtATime)
{
    HostPath out;
    // Frame 7 of a name without digits gets the number appended.
    ResolveSequenceFrame(out, HostPath("C:/seq/plate.png"), 1, 10, 0, 30, 1, 0, {0, 1}, {0, 1}, 0, {6, 30}, 30);
    // Six frames after frame 1 is 7, and with no digits in the name it is written unpadded.
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/plate7.png");
    // Outside the range: no file for this frame.
    ResolveSequenceFrame(out, HostPath("C:/seq/shot_0001.exr"), 1, 10, -5, 30, 1, 0, {0, 1}, {0, 1}, 0, {0, 1}, 30);
    // The -5 shifts time 0 to before frame 1. out still held the path from the call before, so
    // being empty shows that it was cleared.
    EXPECT_TRUE(out.IsEmpty());
    // No sequence: the file itself.
    ResolveSequenceFrame(out, HostPath("C:/seq/shot_0001.exr"), 1, 10, 0, 30, 0, 0, {0, 1}, {0, 1}, 0, {5, 1}, 30);
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_0001.exr");
    ResolveSequenceFrame(out, HostPath("C:/seq/shot_0001.exr"), 0, 0, 0, 30, 1, 0, {0, 1}, {0, 1}, 0, {5, 1}, 30);
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_0001.exr");
    // A backwards range shows only its first frame.
    ResolveSequenceFrame(out, HostPath("C:/seq/shot_0001.exr"), 10, 1, 0, 30, 1, 0, {0, 1}, {0, 1}, 0, {0, 1}, 30);
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_0010.exr");
    ResolveSequenceFrame(out, HostPath("C:/seq/shot_0001.exr"), 10, 1, 0, 30, 1, 0, {0, 1}, {0, 1}, 0, {3, 30}, 30);
    // The frame comes from the range and not from the 0001 in the name, which supplies just the
    // width of four digits; three frames later it is still 10.
    EXPECT_EQ(out.GetString().ToUtf8(), "C:/seq/shot_0010.exr");
}

TEST_F(FilesTest, BitmapShaderLayerSettingsAndAnimation)
{
    kxhost::Material* m = doc().AddMaterial(Mmaterial, "wood");
    kxhost::Element* parent = m->AddShader(Xcolor, "layer");
    kxhost::Element* bitmap = kxhost::MakeElement(Xbitmap).release();
    parent->Children().Append(bitmap);
    // bc refers to the shader's own data, so the changes made further down reach later calls.
    BaseContainer& bc = *bitmap->GetDataInstance();
    bc.Set(1000, HostVariant(HostPath("D:\\seq\\shot_0001.exr")));
    bc.Set(1005, HostVariant(std::make_shared<const LayerSetData>(
                     LAYERSET_LAYER, std::vector<HostString>{HostString(" Diffuse "), HostString("Dirt")})));
    bc.SetInt32(2000, 1);
    bc.SetInt32(2001, 10);
    bc.SetInt32(2005, 0); // Simple
    bc.SetFloat(2013, 0.5);
    doc().SetTime({4, 30});

    HostString layer;
    GetBitmapShaderLayer(layer, bitmap->ToShader());
    // The first of the two names is taken and its surrounding blanks are trimmed.
    EXPECT_EQ(layer.ToUtf8(), "Diffuse");
    BitmapShaderSettings settings;
    ASSERT_TRUE(settings.Read(bitmap->ToShader(), &doc()));
    // Frame 1 plus the four frames of time 4/30 gives 5.
    EXPECT_EQ(settings.file.GetString().ToUtf8(), "D:\\seq/shot_0005.exr");
    EXPECT_EQ(settings.layer.ToUtf8(), "Diffuse");
    EXPECT_EQ(settings.hostValues[0], 0.5);
    EXPECT_TRUE(IsShaderAnimated(bitmap->ToShader()));
    // A parent is animated through its child.
    EXPECT_TRUE(IsShaderAnimated(parent->ToShader()));

    bc.SetInt32(2001, 1); // one frame only
    EXPECT_FALSE(IsShaderAnimated(bitmap->ToShader()));
    EXPECT_FALSE(IsShaderAnimated(parent->ToShader()));
    // The parent was made as Xcolor and not Xbitmap, so there are no bitmap settings to read,
    // although its child has them.
    EXPECT_FALSE(settings.Read(parent->ToShader(), &doc()));
}
