/*
 * Expands tokens such as $prj, $frame and $pass in render output paths, using a context built from
 * a document, its render settings and a frame. The fixture's Context reads the document at the
 * moment of the call, so a test changes the document first and builds the context afterwards.
 * Expand then hands the context, a path and optional user tokens to ExpandRenderPath. Some tokens
 * are filled in by a host library and others by the plugin itself, and one test removes the
 * library to separate the two.
 */
#include "base/RenderPath.h"

#include "support/HostDocumentFixture.h"

using namespace kxhost;

namespace {

class RenderPathTest : public HostDocumentFixture {
protected:
    RenderPathContext Context(Int32 frame)
    {
        RenderSettings* rs = doc().RenderSettingsElement();
        return RenderPathContext(&doc(), rs, rs->GetDataInstance(), frame);
    }
    static std::string Expand(const RenderPathContext& ctx, const char* path,
                              const RenderPathTokenMap* tokens = nullptr)
    {
        return ExpandRenderPath(ctx, HostString(path), tokens).ToUtf8();
    }
};

} // namespace

TEST_F(RenderPathTest, ContextTakesTheDocumentsTakeAndColourSettings)
{
    // A context without a document uses -1 for the frame, pass index and light index, since 0
    // would be a usable value for each.
    RenderPathContext empty;
    EXPECT_EQ(empty.document, nullptr);
    EXPECT_EQ(empty.GetFrame(), -1);
    EXPECT_EQ(empty.passIndex, -1);
    EXPECT_EQ(empty.lightIndex, -1);
    EXPECT_FALSE(empty.separateLights);
    EXPECT_EQ(empty.reserved, 0u);
    EXPECT_TRUE(empty.colorWorkflow.IsEmpty());

    Take* shot = doc().Takes()->AddTake("Shot");
    doc().Takes()->SetCurrentTake(shot);
    struct Case {
        bool linear;
        Int32 profile;
        const char* workflow;
        const char* profileText;
    };
    // Profile 3 has no name, so its token expands to nothing: the path becomes "a__LW", with both
    // underscores kept.
    for (const Case& c : {Case{true, 0, "LW", "sRGB"}, Case{false, 1, "Non-LW", "Linear"},
                          Case{true, 2, "LW", "Disabled"}, Case{true, 3, "LW", ""}}) {
        doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, c.linear);
        doc().GetDataInstance()->SetInt32(DOCUMENT_COLORPROFILE, c.profile);
        RenderPathContext ctx = Context(12);
        EXPECT_EQ(ctx.take, shot);
        EXPECT_EQ(ctx.GetDocument(), &doc());
        EXPECT_EQ(ctx.colorWorkflow.ToUtf8(), c.workflow);
        EXPECT_EQ(ctx.colorProfile.ToUtf8(), c.profileText);
        EXPECT_EQ(Expand(ctx, "a_$lwcolorprofile_$lwcolorworkflow"), std::string("a_") + c.profileText + "_" + c.workflow);
    }
    // Without take data the context still gets built, with a null take.
    doc().SetTakeData(nullptr);
    EXPECT_EQ(Context(1).take, nullptr);
}

TEST_F(RenderPathTest, TokensExpandInTheirOrder)
{
    doc().SetFilePath("/shots/sh010.kxd");
    RenderPathContext ctx = Context(7);

    // Without "$" nothing is touched, not even text that looks like a host token.
    EXPECT_EQ(Expand(ctx, "/out/prj_frame.exr"), "/out/prj_frame.exr");

    EXPECT_EQ(Expand(ctx, "/out/$prj/$rs_$take.$frame.exr"), "/out/sh010/My Render Setting_Main.0007.exr");
    ctx.pass = HostString("Diffuse");
    EXPECT_EQ(Expand(ctx, "$pass-$userpass"), "Diffuse-Diffuse");
    // An empty pass removes its tokens from the path instead of leaving them as literal text.
    ctx.pass = HostString();
    EXPECT_EQ(Expand(ctx, "a$pass$userpass.b"), "a.b");

    // User tokens run first: one that is a prefix of a built-in token spoils it.
    RenderPathTokenMap tokens;
    // Replacing "$lw" turns "$lwcolorprofile" into "Xcolorprofile", which no longer holds a token
    // the later steps could find.
    tokens[HostString("$lw")] = HostString("X");
    tokens[HostString("$bakeid")] = HostString("12");
    EXPECT_EQ(Expand(ctx, "$bakeid_$lwcolorprofile", &tokens), "12_Xcolorprofile");

    // Two frames differ only where the frame token stands.
    RenderPathContext other = ctx;
    other.SetFrame(123);
    EXPECT_EQ(Expand(ctx, "$prj_$frame_$take"), "sh010_0007_Main");
    EXPECT_EQ(Expand(other, "$prj_$frame_$take"), "sh010_0123_Main");
}

TEST_F(RenderPathTest, WithoutTheHostLibraryOnlyThePluginTokensExpand)
{
    // With the library gone, $prj and $frame stay in the path as written, while $pass is still
    // replaced.
    host().RemoveLibrary(LIBRARY_RENDERPATH);
    RenderPathContext ctx = Context(7);
    ctx.pass = HostString("Beauty");
    EXPECT_EQ(Expand(ctx, "$prj_$pass_$frame"), "$prj_Beauty_$frame");
}

TEST_F(RenderPathTest, FrameIsZeroPaddedAndNeedsADocument)
{
    // The width of 4 includes the minus sign, so -3 gets two zeros, and a number that is already
    // longer is not cut.
    const std::pair<Int32, const char*> cases[] = {{7, "0007"}, {12345, "12345"}, {-3, "-003"}, {0, "0000"}};
    for (const auto& [frame, text] : cases)
        EXPECT_EQ(Context(frame).FormatFrame(4).ToUtf8(), text) << frame;
    EXPECT_EQ(Context(7).FormatFrame(0).ToUtf8(), "7");
    host().ClearConsole();
    // Without a document the result is an empty string and a console message, not a padded -1.
    EXPECT_EQ(RenderPathContext().FormatFrame(4).ToUtf8(), "");
    EXPECT_NE(host().ConsoleText().find("RenderPath"), std::string::npos) << host().ConsoleText();
}
