// The host stand-in's file services: drive mapping, asset stores, identification by content,
// texture search, the network-render server, custom data streams and URLs.
#include <gtest/gtest.h>

#include <kx/colorprofile.h>
#include <kx/customdata.h>
#include <kxhost/customdata.h>
#include <kxhost/files.h>
#include <kxhost/runtime.h>

#include <algorithm>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Gives each test a freshly reset host and its own temporary folder. Drive D: is mapped to the "d"
// subfolder, so a file written straight into m_root lies outside the drive, which the tests on
// ".." and on the network server rely on.
class FileServices : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime is shared by the whole process, so settings left by an earlier test go
        // first; the profile folder and the drive root must be set after this, on the clean state.
        host().Reset();
        // Process id and test name together keep test programs that run at the same time out of
        // each other's folders.
        m_root = fs::temp_directory_path() / ("lwkx-files-" + std::to_string(getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended before TearDown may have left a folder of
        // the same name.
        fs::remove_all(m_root);
        fs::create_directories(m_root / "d");
        host().SetProfileFolder((m_root / "profile").string());
        kxhost::SetDriveRoot('D', (m_root / "d").string());
    }
    void TearDown() override
    {
        host().Reset();
        fs::remove_all(m_root);
    }
    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }
    // An output stream does not create folders, hence the parents first. The stream is a temporary
    // that closes at the end of its statement, so the bytes can be read back as soon as this
    // returns.
    void Write(const fs::path& p, const std::string& bytes)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Takes the length as the buffer size, then cuts the text to what was really read, so a short
    // read shows up as a mismatch in the caller. It closes the file, so f must be non-null and
    // must not be used afterwards.
    std::string Read(HostFile* f)
    {
        std::string out(size_t(f->GetLength()), '\0');
        out.resize(size_t(f->Read(out.data(), Int64(out.size()))));
        f->Close();
        return out;
    }
    fs::path m_root;
};

} // namespace

TEST_F(FileServices, WindowsPathsMapToTheDriveRoot)
{
    Write(m_root / "d" / "tex" / "wood.png", "png");
    EXPECT_TRUE(host().FileExists(HostPath("D:\\tex\\wood.png")));
    EXPECT_TRUE(host().FileExists(HostPath("d:/tex/wood.png")));
    EXPECT_TRUE(host().DirectoryExists(HostPath("D:\\tex")));
    // The fixture maps D: alone; the same path under another letter must not fall back to it.
    EXPECT_FALSE(host().FileExists(HostPath("E:\\tex\\wood.png")));
    // A bare drive letter stands for the root folder itself, with the closing slash.
    EXPECT_EQ(kxhost::FsPath(std::string("D:")), (m_root / "d").string() + "/");
    // Only a drive letter followed by a separator is a drive.
    EXPECT_EQ(kxhost::FsPath(std::string("Dx:/a")), "Dx:/a");
}

// A ".." at the root is dropped instead of leaving the root: "D:\tex\..\..\in.png" goes into tex,
// back to the root, stays there for the second "..", and so opens d/in.png. "D:\..\outside.png"
// becomes d/outside.png, which does not exist although m_root/outside.png does.
TEST_F(FileServices, DotDotNeverClimbsAboveADriveRoot)
{
    Write(m_root / "outside.png", "outside");
    Write(m_root / "d" / "in.png", "in");
    Write(m_root / "d" / "tex" / "a.png", "a");
    struct Case {
        const char* path;
        const char* bytes; // nullptr: no file
    } cases[] = {
        {"D:\\..\\outside.png", nullptr},
        {"D:\\..\\..\\in.png", "in"},
        {"D:\\tex\\..\\..\\in.png", "in"},
        {"D:/tex/./../tex/a.png", "a"},
        {"D:\\tex\\..\\in.png", "in"},
    };
    for (const Case& c : cases) {
        // Opening and the existence check must agree on every path, so both are asked before the
        // cases part.
        HostFile* f = host().OpenFile(HostPath(c.path), FILEOPEN_READ);
        EXPECT_EQ(host().FileExists(HostPath(c.path)), c.bytes != nullptr) << c.path;
        if (!c.bytes) {
            EXPECT_EQ(f, nullptr) << c.path;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_EQ(Read(f), c.bytes) << c.path;
    }
    EXPECT_EQ(kxhost::FsPath(std::string("D:\\..")), (m_root / "d").string() + "/");
}

// File names are bytes on disk but characters in the host. A name that is not valid UTF-8 must
// still be listed in a form that leads back to exactly the same bytes when it is opened.
TEST_F(FileServices, ListedNamesOpenWhateverTheirBytes)
{
    struct Case {
        std::string name;
        std::u32string chars; // empty: not text, any characters that open it
    } cases[] = {
        {"caf\xC3\xA9.png", U"caf\u00E9.png"},
        {"caf\xE9.png", U""},
        {"\xED\xB2\x80.png", U""}, // the bytes of an escaped byte's character
        {"a\xFF\xFE.png", U""},
        {"\xC0\xAF.png", U""}, // an overlong "/"
    };
    // The content of each file is its own name in raw bytes, so what is read later tells which
    // file was really opened.
    for (const Case& c : cases)
        Write(m_root / "d" / "raw" / c.name, c.name);
    std::vector<HostDirectoryEntry> entries;
    ASSERT_TRUE(host().BrowseDirectory(HostPath("D:\\raw"), entries));
    // Equal counts show that no name was skipped for being unreadable as text.
    ASSERT_EQ(entries.size(), std::size(cases));
    std::vector<std::string> opened;
    for (const HostDirectoryEntry& e : entries) {
        // The path is built from the listed name, not from the bytes in the table; this is the
        // round trip under test.
        HostPath path = HostPath("D:\\raw") + e.name;
        EXPECT_TRUE(host().FileExists(path)) << e.name.ToUtf8();
        HostFile* f = host().OpenFile(path, FILEOPEN_READ);
        ASSERT_NE(f, nullptr) << e.name.ToUtf8();
        opened.push_back(Read(f));
    }
    // Directory listings come in no fixed order, so names are searched for instead of compared by
    // position.
    for (const Case& c : cases) {
        EXPECT_NE(std::find(opened.begin(), opened.end(), c.name), opened.end()) << c.name;
        // Just the valid UTF-8 name has prescribed characters; how the others are represented is
        // left open as long as they open.
        if (c.chars.empty())
            continue;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                [&](const HostDirectoryEntry& e) { return e.name.Chars() == c.chars; }))
            << c.name;
    }
}

TEST_F(FileServices, FolderIdentityFollowsLinks)
{
    fs::create_directories(m_root / "d" / "a");
    fs::create_directories(m_root / "d" / "b");
    Write(m_root / "d" / "file.txt", "x");
    // The target "a" is relative to the folder that holds the link, so the link leads to d/a.
    fs::create_directory_symlink("a", m_root / "d" / "link");
    UInt64 dev[3] = {}, node[3] = {};
    ASSERT_TRUE(host().GetFolderIdentity(HostPath("D:\\a"), dev[0], node[0]));
    ASSERT_TRUE(host().GetFolderIdentity(HostPath("D:\\link"), dev[1], node[1]));
    ASSERT_TRUE(host().GetFolderIdentity(HostPath("D:\\b"), dev[2], node[2]));
    // Device and node are compared as a pair, since node numbers are unique only within one
    // device.
    EXPECT_TRUE(dev[0] == dev[1] && node[0] == node[1]);
    EXPECT_FALSE(dev[0] == dev[2] && node[0] == node[2]);
    UInt64 d = 0, n = 0;
    // A plain file has no folder identity, even though it has a node number of its own.
    EXPECT_FALSE(host().GetFolderIdentity(HostPath("D:\\file.txt"), d, n));
    EXPECT_FALSE(host().GetFolderIdentity(HostPath("D:\\missing"), d, n));
}

TEST_F(FileServices, FileDatesAreTheLocalTimeOfTheLastChange)
{
    Write(m_root / "d" / "tex.png", "x");
    struct tm local {};
    // Years count from 1900 and months from 0 in this struct, so month 2 is March and the host's
    // date below has month 3.
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_hour = 5;
    local.tm_min = 6;
    local.tm_sec = 7;
    // A negative value lets mktime work out whether daylight saving applies on that day, so the
    // hour comes back as 5 in whatever time zone the test runs.
    local.tm_isdst = -1;
    const time_t when = mktime(&local);
    // The first entry is the access time, the second the modification time; the latter is the one
    // the host reports.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (m_root / "d" / "tex.png").c_str(), times, 0), 0);
    HostDateTime date;
    ASSERT_TRUE(host().GetFileDateTime(HostPath("D:\\tex.png"), date));
    EXPECT_EQ(date, (HostDateTime{2021, 3, 4, 5, 6, 7}));
    EXPECT_FALSE(host().GetFileDateTime(HostPath("D:\\missing.png"), date));
    // A failed call clears the date, so the answer for tex.png does not linger in it.
    EXPECT_EQ(date, HostDateTime());
    EXPECT_FALSE(host().GetFileDateTime(HostPath("D:\\"), date));
}

TEST_F(FileServices, MemoryAssetsAreReadOnlyFiles)
{
    kxhost::SetMemoryAsset("asset:/maps/wood.png", "0123456789");
    // Stored in lower case with slashes, asked for with an upper-case scheme and backslashes: both
    // spellings must reach the same asset.
    HostFile* f = host().OpenFile(HostPath("ASSET:\\maps\\wood.png"), FILEOPEN_READ);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(Read(f), "0123456789");
    EXPECT_EQ(host().OpenFile(HostPath("asset:/maps/wood.png"), FILEOPEN_WRITE), nullptr);
    EXPECT_EQ(host().OpenFile(HostPath("asset:/maps/none.png"), FILEOPEN_READ), nullptr);
    EXPECT_TRUE(host().FileExists(HostPath("asset:/maps/wood.png")));
    // Each scheme is a store of its own; the same path under ramdisk finds nothing.
    EXPECT_FALSE(host().FileExists(HostPath("ramdisk:/maps/wood.png")));
}

TEST_F(FileServices, WriteLimitFailsWritesLikeAFullDisk)
{
    // The limit is in bytes and cuts a write short instead of rejecting it whole: "abc" brings the
    // file to 3, "def" would bring it to 6, so one byte still lands, the call fails and the file
    // ends with 4.
    kxhost::SetFileWriteLimit(4);
    HostFile* f = host().OpenFile(HostPath("D:\\out.bin"), FILEOPEN_WRITE);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->Write("abc", 3));
    EXPECT_FALSE(f->Write("def", 3));
    f->Close();
    EXPECT_EQ(fs::file_size(m_root / "d" / "out.bin"), 4u);
}

TEST_F(FileServices, IdentifiesFilesByContent)
{
    // Lengths are spelled out because some headers contain zero bytes, which would end a plain C
    // string. The movie header is split into two literals so that the "f" is not read as another
    // digit of the hex escape before it.
    struct Case {
        std::string bytes;
        Int32 kinds;
    } cases[] = {
        {std::string("\x89PNG\r\n\x1a\n....", 12), FILEKIND_IMAGE},
        {std::string("\xff\xd8\xff\xe0", 4), FILEKIND_IMAGE},
        {std::string("v/1\x01rest", 8), FILEKIND_IMAGE},
        {std::string("\0\0\0\x18" "ftypmp42", 12), FILEKIND_MOVIE},
        {std::string("RIFF\0\0\0\0AVI LIST", 16), FILEKIND_MOVIE},
        {std::string("\x1a\x45\xdf\xa3", 4), FILEKIND_MOVIE},
        {"plain text that is no image", 0},
    };
    for (const Case& c : cases) {
        // All cases share the name x.mov, so an image answer, or 0 for the plain text, can come
        // from the bytes alone and not from the suffix.
        EXPECT_EQ(host().IdentifyFile(HostPath("x.mov"), c.bytes.data(), Int64(c.bytes.size()),
                                      FILEKIND_IMAGE | FILEKIND_MOVIE),
                  c.kinds)
            << c.bytes;
    }
    // Only the kinds asked for are answered.
    std::string png("\x89PNG\r\n\x1a\n", 8);
    EXPECT_EQ(host().IdentifyFile(HostPath("a.png"), png.data(), 8, FILEKIND_MOVIE), 0);
}

TEST_F(FileServices, FindTextureLooksBesideTheDocumentThenInSearchFolders)
{
    Write(m_root / "d" / "proj" / "tex" / "wood.png", "a");
    Write(m_root / "d" / "lib" / "stone.png", "b");
    Write(m_root / "d" / "off" / "metal.png", "c");
    // The flag tells whether a folder is in use: metal.png exists in D:\off, yet is not found
    // because that folder is switched off.
    kxhost::SetTextureSearchFolders({{"D:\\lib", true}, {"D:\\off", false}});
    HostPath found;
    ASSERT_TRUE(host().FindTexture(HostPath("D:\\proj"), HostPath("wood.png"), HostPath(), found, nullptr, nullptr));
    // The folder is kept as it was given and the rest is joined with slashes, hence the mixed
    // separators.
    EXPECT_EQ(found.GetString().ToUtf8(), "D:\\proj/tex/wood.png");
    // There is no maps folder under D:\lib; the search falls back to the bare file name, so
    // maps/stone.png is found as stone.png.
    ASSERT_TRUE(host().FindTexture(HostPath("D:\\proj"), HostPath("maps/stone.png"), HostPath(), found, nullptr,
                                   nullptr));
    EXPECT_EQ(found.GetString().ToUtf8(), "D:\\lib/stone.png");
    EXPECT_FALSE(host().FindTexture(HostPath("D:\\proj"), HostPath("metal.png"), HostPath(), found, nullptr, nullptr));
    // The failed search counts as well.
    EXPECT_EQ(kxhost::FindTextureCalls(), 3u);

    kxhost::SetTextureSearchFoldersError("search paths unreadable");
    std::vector<TextureSearchFolder> folders;
    HostString error;
    EXPECT_FALSE(host().GetTextureSearchFolders(HostPath("D:\\proj"), folders, error));
    EXPECT_EQ(error.ToUtf8(), "search paths unreadable");
}

TEST_F(FileServices, NetworkServerHandsOutFilesByNameOnly)
{
    Write(m_root / "server" / "wood.png", "remote");
    // Placed next to the server folder, where "../secret.txt" would lead if the name were simply
    // appended.
    Write(m_root / "secret.txt", "no");
    kxhost::SetNetworkServerFolder((m_root / "server").string());
    HostPath local;
    // Without a service there is no fetch, even for a name the server has.
    EXPECT_FALSE(host().FetchNetworkFile(nullptr, HostString("wood.png"), local));
    ASSERT_TRUE(host().FetchNetworkFile(kxhost::NetworkService(), HostString("wood.png"), local));
    std::ifstream in(local.GetString().ToUtf8());
    std::string text;
    in >> text;
    EXPECT_EQ(text, "remote");
    // Parent folders, subfolders and drive letters are all refused, so a name can't choose a
    // folder.
    for (const char* bad : {"../secret.txt", "..", "sub\\x.png", "C:secret.txt"})
        EXPECT_FALSE(host().FetchNetworkFile(kxhost::NetworkService(), HostString(bad), local)) << bad;
    EXPECT_EQ(kxhost::NetworkFetches().front(), "wood.png");
}

TEST_F(FileServices, QuestionsAreNeverAnsweredYesWithoutUserInterface)
{
    kxhost::SetQuestionAnswer(true);
    EXPECT_TRUE(host().QuestionDialog(HostString("Copy?")));
    host().SetNoUserInterface(true);
    EXPECT_FALSE(host().QuestionDialog(HostString("Copy?")));
    // The question asked without a user interface is still recorded, although its answer is no
    // whatever the preset one.
    EXPECT_EQ(kxhost::Questions().size(), 2u);
}

TEST(ValueStreams, ReadTypedValuesInOrderAndRefuseOnRequest)
{
    kxhost::ValueStream s;
    EXPECT_TRUE(s.WriteInt32(7));
    EXPECT_TRUE(s.WriteString(HostString("a")));
    Int32 i = 0;
    HostString text;
    // A read of the wrong type fails without moving on, so the integer read that follows still
    // gets the 7.
    EXPECT_FALSE(s.ReadString(text)); // the next value is an integer
    EXPECT_TRUE(s.ReadInt32(i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(s.ReadString(text));
    EXPECT_FALSE(s.ReadInt32(i)); // the end
    // The count starts at this call, not at the start of the stream: two values are already there,
    // one more is taken and the next refused, which leaves 3.
    s.RefuseAfter(1);
    EXPECT_TRUE(s.WriteInt32(1));
    EXPECT_FALSE(s.WriteInt32(2));
    EXPECT_EQ(s.Values().size(), 3u);
}

TEST(ValueStreams, UnregisteredTypeIsKeptAsStored)
{
    // No fixture here, so the runtime is reset by hand to drop types that other tests may have
    // registered.
    kxhost::Runtime().Reset();
    kxhost::ValueStream s;
    s.WriteInt32(3);
    auto value = kxhost::UnstreamCustomData(424242, 2, s);
    ASSERT_NE(value, nullptr);
    // The concrete type proves that the data was wrapped with its level and values instead of
    // being dropped or interpreted.
    auto* stored = dynamic_cast<const kxhost::StoredCustomData*>(value.get());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->Level(), 2);
    EXPECT_EQ(stored->Stream().Values().size(), 1u);
}

TEST(HostUrls, SchemesOfPaths)
{
    // A drive letter or a leading slash means file, a path with neither these nor a scheme is
    // relative, and an existing scheme is put in lower case. One slash or two after the colon both
    // become "://".
    struct Case {
        const char* text;
        const char* scheme;
        const char* urlText;
    } cases[] = {
        {"D:\\tex\\a.png", "file", "file://D:\\tex\\a.png"},
        {"/home/a.png", "file", "file:///home/a.png"},
        {"tex/a.png", "relative", "relative://tex/a.png"},
        {"asset:/maps/a.png", "asset", "asset://maps/a.png"},
        {"RAMDISK://scene/a.png", "ramdisk", "ramdisk://scene/a.png"},
    };
    for (const Case& c : cases) {
        Url url = Url::FromSystemPath(HostString(c.text));
        EXPECT_EQ(url.GetScheme().ToUtf8(), c.scheme) << c.text;
        EXPECT_EQ(url.GetUrlText().ToUtf8(), c.urlText) << c.text;
    }
    Url parsed;
    ASSERT_TRUE(Url::Parse(HostString("file:///tmp/a.png"), parsed));
    // The third slash belongs to the path, so it stays.
    EXPECT_EQ(parsed.GetSystemPath().ToUtf8(), "/tmp/a.png");
    EXPECT_FALSE(Url::Parse(HostString("a\tb"), parsed));
    EXPECT_FALSE(Url::Parse(HostString("://x"), parsed));
}

TEST(HostPaths, Suffixes)
{
    HostPath p("D:\\seq.v2\\shot.0042.exr");
    EXPECT_EQ(p.GetSuffix().ToUtf8(), "exr");
    p.SetSuffix(HostString("lwtexbin"));
    // Just the part after the last dot is replaced; the frame number 0042 stays.
    EXPECT_EQ(p.GetString().ToUtf8(), "D:\\seq.v2\\shot.0042.lwtexbin");
    HostPath bare("D:\\seq.v2\\plate");
    EXPECT_TRUE(bare.GetSuffix().IsEmpty()); // the folder's dot is no suffix
    bare.SetSuffix(HostString("png"));
    EXPECT_EQ(bare.GetString().ToUtf8(), "D:\\seq.v2\\plate.png");
    // An empty suffix takes the dot away too.
    bare.SetSuffix(HostString());
    EXPECT_EQ(bare.GetString().ToUtf8(), "D:\\seq.v2\\plate");
}

// The view's colour profile is a host preference from the start (sRGB) and a profile set later
// survives the preferences file; a profile of an unknown kind in the file is not taken.
TEST_F(FileServices, ViewColourProfilePreferenceIsRegisteredAndKeptInThePreferencesFile)
{
    // The container is static because the returned pointer leads to data it holds. The next call
    // empties it, so a result must be used up before asking again.
    auto profileOf = [&]() -> const HostColorProfile* {
        static BaseContainer prefs;
        prefs = BaseContainer();
        if (!host().GetHostPreferences(prefs))
            return nullptr;
        const auto* data =
            static_cast<const ColorProfileData*>(prefs.GetCustomData(PREF_VIEW_COLOR_PROFILE, CUSTOMDATATYPE_COLORPROFILE));
        return data ? &data->profile : nullptr;
    };
    const HostColorProfile* first = profileOf();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetKind(), HostColorProfile::Kind::SRGB);

    kxhost::SetHostPreference(PREF_VIEW_COLOR_PROFILE,
                              HostVariant(std::make_shared<const ColorProfileData>(HostColorProfile::WithGamma(1.8f))));
    ASSERT_TRUE(host().WritePreferencesFile());
    // Reset also forgets the profile folder, so it has to be set again before the file can be
    // found.
    host().Reset();
    host().SetProfileFolder((m_root / "profile").string());
    // Still the default before the file is read, so the gamma below can have come from nowhere but
    // the file.
    ASSERT_EQ(profileOf()->GetKind(), HostColorProfile::Kind::SRGB);
    host().ReadPreferencesFile();
    const HostColorProfile* read = profileOf();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetKind(), HostColorProfile::Kind::Gamma);
    EXPECT_FLOAT_EQ(read->GetGamma(), 1.8f);

    // A kind the host does not know: the file is refused, the defaults stay.
    std::ifstream in(host().PreferencesFile());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t kind = text.find("\"kind\" : 3");
    ASSERT_NE(kind, std::string::npos) << text;
    // The 10 is the length of the text searched for; the assertion above keeps replace from being
    // called with npos should the written layout change.
    text.replace(kind, 10, "\"kind\" : 9");
    Write(host().PreferencesFile(), text);
    host().Reset();
    host().SetProfileFolder((m_root / "profile").string());
    host().ReadPreferencesFile();
    EXPECT_EQ(profileOf()->GetKind(), HostColorProfile::Kind::SRGB);

    // Nesting deeper than the reader's limit makes JsonCpp throw: refused the same way, the file
    // left as it is.
    const std::string nested(5000, '[');
    Write(host().PreferencesFile(), nested);
    host().Reset();
    host().SetProfileFolder((m_root / "profile").string());
    EXPECT_NO_THROW(host().ReadPreferencesFile());
    EXPECT_EQ(profileOf()->GetKind(), HostColorProfile::Kind::SRGB);
    EXPECT_NE(host().ConsoleText().find("holds no host preferences"), std::string::npos) << host().ConsoleText();
    std::ifstream again(host().PreferencesFile());
    // Compared byte for byte, since a refused file must not be overwritten with defaults.
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), nested);
}
