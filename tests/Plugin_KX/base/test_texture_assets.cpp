/*
 * Checks which entries AddFileSequenceAssets puts on the host's asset list for a texture path: the
 * path itself, the frames of a sequence, a texture cache file, or nothing. The fixture's document
 * runs from frame 0 to 4 at 25 frames per second and stands at frame 2. Its request points at a
 * list that the tests share with the function. Report empties that list, makes the call and
 * returns the paths, so a test can change the request, the flags or the time between calls and
 * then look at the entries of the last one.
 */
#include "support/FileFixture.h"
#include "support/LogCapture.h"

#include "base/TextureAssets.h"

#include <kxhost/files.h>

#include <limits>

namespace {

class AssetReportTest : public FileFixture {
protected:
    void SetUp() override
    {
        FileFixture::SetUp();
        doc().SetFps(25);
        doc().GetDataInstance()->Set(DOCUMENT_MINTIME, HostVariant(HostTime{0, 25}));
        doc().GetDataInstance()->Set(DOCUMENT_MAXTIME, HostVariant(HostTime{4, 25}));
        doc().SetTime(HostTime{2, 25});
        list.document = &doc();
        request.assetList = &list;
        request.addFiles = true;
        request.owner = doc().AddMaterial(Mmaterial, "wood");
        request.nodeSpace = HostString("space");
    }
    std::vector<std::string> Report(const char* path)
    {
        // Only the entries are cleared; requestFlags and the request keep what the test set, also
        // for later calls.
        list.entries.clear();
        AddFileSequenceAssets(HostString(path), request);
        return list.Paths();
    }
    kxhost::AssetList list;
    AssetRequest request;
};

} // namespace

TEST_F(AssetReportTest, PathsWithoutTokensAreReportedAsTheyAre)
{
    // The file does not exist and is listed all the same, with forward slashes.
    EXPECT_EQ(Report("D:\\tex\\missing.png"), (std::vector<std::string>{"D:/tex/missing.png"}));
    EXPECT_TRUE(Report("").empty());
    Report("D:\\tex\\missing.png");
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].owner, request.owner);
    EXPECT_EQ(list.entries[0].paramId, -1);
    EXPECT_EQ(list.entries[0].channel, -1);
    EXPECT_EQ(list.entries[0].nodeSpace, "space");
}

TEST_F(AssetReportTest, FrameTokensExpandOverTheDocumentsRange)
{
    Touch("seq/shot_0001.exr");
    Touch("seq/shot_0003.exr");
    // Of frames 0 to 4 only 1 and 3 have files, so the others are left out.
    EXPECT_EQ(Report("D:\\seq\\shot_$frame.exr"),
              (std::vector<std::string>{"D:/seq/shot_0001.exr", "D:/seq/shot_0003.exr"}));
    // No frame exists: the sequence is listed once, with its first frame.
    EXPECT_EQ(Report("D:\\none\\n_$frame.exr"), (std::vector<std::string>{"D:/none/n_0000.exr"}));
    // A token that does not change over the frames: one report, for the current frame.
    EXPECT_EQ(Report("D:\\tex\\$prj.png"), (std::vector<std::string>{"D:/tex/scene.png"}));
    // Only the current frame when the host asks for it.
    list.requestFlags = ASSETREQUEST_CURRENTFRAME;
    // Frame 2 has no file, yet it is reported: here existence does not matter.
    EXPECT_EQ(Report("D:\\seq\\shot_$frame.exr"), (std::vector<std::string>{"D:/seq/shot_0002.exr"}));
    doc().SetTime(HostTime{3, 25});
    EXPECT_EQ(Report("D:\\seq\\shot_$frame.exr"), (std::vector<std::string>{"D:/seq/shot_0003.exr"}));
}

TEST_F(AssetReportTest, FrameRangeIsCutLikeASequenceListing)
{
    LogCapture log;
    log.Attach();
    Touch("seq/s_0001.exr");
    Touch("seq/s_100000.exr"); // the 100,001st frame: beyond the cut
    // Frames 0 to 2^31 - 1.
    doc().GetDataInstance()->Set(DOCUMENT_MAXTIME, HostVariant(HostTime{std::numeric_limits<Int32>::max(), 25}));
    // Counting from 0, the first 100000 frames end at 99999, which leaves out s_100000.exr.
    EXPECT_EQ(Report("D:\\seq\\s_$frame.exr"), (std::vector<std::string>{"D:/seq/s_0001.exr"}));
    EXPECT_EQ(log.Starting("Sequence 'D:/seq/s_$frame.exr' has frames 0 to 2147483647; only the first 100000").size(),
              1u);
}

TEST_F(AssetReportTest, TokenedFramesAreResolvedBesideTheDocument)
{
    Touch("proj/seq/f_0004.png");
    // The relative path is found under D:/proj, and frame 4 shows that the range includes its last
    // frame.
    EXPECT_EQ(Report("seq/f_$frame.png"), (std::vector<std::string>{"D:/proj/seq/f_0004.png"}));
}

TEST_F(AssetReportTest, TextureCacheFilesOnlyWhenPresent)
{
    request.includeCacheFiles = true;
    Touch("tex/wood.png");
    Touch("tex/stone.png");
    Touch("tex/stone.lwtexbin");
    EXPECT_EQ(Report("D:\\tex\\wood.png"), (std::vector<std::string>{"D:/tex/wood.png"}));
    EXPECT_EQ(Report("D:\\tex\\stone.png"), (std::vector<std::string>{"D:/tex/stone.png", "D:/tex/stone.lwtexbin"}));
    request.addFiles = false;
    // With addFiles off the texture itself is dropped, but its cache file is still listed.
    EXPECT_EQ(Report("D:\\tex\\stone.png"), (std::vector<std::string>{"D:/tex/stone.lwtexbin"}));
}

TEST_F(AssetReportTest, TextureQueryTakesImagesAndLeavesTheRestOnChannel3)
{
    // In this mode an image goes to channel 0 without an owner, and another file to channel 3 with
    // the request's owner.
    request.textureQuery = true;
    Touch("tex/wood.png", std::string("\x89PNG\r\n\x1a\n", 8));
    Touch("tex/notes.txt", "text");
    Report("D:\\tex\\wood.png");
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].channel, 0); // listed by the host itself
    EXPECT_EQ(list.entries[0].owner, nullptr);
    Report("D:\\tex\\notes.txt");
    ASSERT_EQ(list.entries.size(), 1u);
    EXPECT_EQ(list.entries[0].channel, 3);
    EXPECT_EQ(list.entries[0].owner, request.owner);
}

TEST_F(AssetReportTest, RequestWithoutDocumentReportsNothing)
{
    list.document = nullptr;
    // Cleared first, so the assertion text found below must come from this call.
    host().ClearConsole();
    EXPECT_TRUE(Report("D:\\tex\\wood.png").empty());
    EXPECT_NE(host().ConsoleText().find("Assertion failed"), std::string::npos);
}
