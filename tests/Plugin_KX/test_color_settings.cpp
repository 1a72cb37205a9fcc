/*
 * Checks how colour choices travel from a document and its render settings into a converter, and
 * what that converter then does to colours. A test first sets the configuration, the render
 * settings and the document entries, because they are picked up when ColorSettings is read or a
 * converter is initialised. The converter takes them either straight from the document or through
 * Update with settings that were read before. Expected values come from OpenColorIO run directly
 * on the same configuration file, or from the host's own sRGB transforms where only the gamma
 * stage runs. The mode is checked before colours are compared: 1 means a configuration is in use,
 * 0 means gamma only.
 */
#include "support/ColorFixture.h"

#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/color.h>

#include <OpenColorIO/OpenColorIO.h>

#include <functional>

namespace OCIO = OCIO_NAMESPACE;

namespace {

class ColorSettingsTest : public ColorFixture {
protected:
    // Writes the two document entries that together choose the gamma stage. Call it before
    // InitFromDocument or ReadSettings, since a converter that is already initialised is not told
    // of the change.
    void SetDocumentColors(Int32 profileMode, bool linearWorkflow)
    {
        doc().GetDataInstance()->SetInt32(DOCUMENT_COLORPROFILE, profileMode);
        doc().GetDataInstance()->SetBool(DOCUMENT_LINEARWORKFLOW, linearWorkflow);
    }
    // Each call reads into a new ColorSettings, so an entry that the read leaves alone shows its
    // default and not the result of an earlier read in the same test.
    ColorSettings ReadSettings()
    {
        TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
        ColorSettings cs;
        cs.ReadFromDocument(&doc(), &resolver);
        return cs;
    }
    // What OpenColorIO itself makes of the colour in the same configuration.
    static Vector Reference(const std::string& config, const char* from, const char* to, const Vector& c)
    {
        // The file is opened through OpenColorIO itself, so the expected value never passes
        // through the converter under test. A missing file or an unknown space name throws and
        // fails the test instead of yielding a colour.
        auto cpu = OCIO::Config::CreateFromFile(config.c_str())->getProcessor(from, to)->getDefaultCPUProcessor();
        // applyRGB works in place on floats, so the result has only float precision; comparisons
        // against it use 1e-6 rather than the 1e-12 of the pure gamma tests.
        float rgb[3] = {float(c.x), float(c.y), float(c.z)};
        cpu->applyRGB(rgb);
        return Vector(rgb[0], rgb[1], rgb[2]);
    }
};

// Compares each component on its own, so a failure names the channel. An eps of 0.0 asks for equal
// values.
void ExpectNear(const Vector& a, const Vector& b, double eps)
{
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

} // namespace

TEST_F(ColorSettingsTest, DefaultsAndTheDefaultConfiguration)
{
    // A default-constructed object has an empty configuration path; the "$OCIO" expected further
    // down therefore comes from the read.
    ColorSettings fresh;
    EXPECT_EQ(fresh.profileMode, 0);
    EXPECT_TRUE(fresh.linearWorkflow);
    EXPECT_EQ(fresh.renderProfile, kx::GetLinearColorProfile());
    EXPECT_NE(fresh.renderProfile, nullptr);
    EXPECT_EQ(fresh.renderGamma, 1.0f);
    EXPECT_EQ(fresh.displayGamma, 2.2f);
    EXPECT_EQ(HostToStdString(fresh.renderingColorSpace), "ACEScg");
    EXPECT_TRUE(fresh.ocioConfigPath.empty());

    ColorSettings cs = ReadSettings();
    EXPECT_EQ(cs.ocioConfigPath, "$OCIO");
    EXPECT_EQ(HostToStdString(cs.renderingColorSpace), "ACEScg");
    EXPECT_EQ(cs.displays, std::vector<std::string>{"sRGB"});
    EXPECT_EQ(cs.display, "sRGB");
    // The extra parentheses are needed: the preprocessor would otherwise split the macro arguments
    // at the comma inside the braces.
    EXPECT_EQ(cs.views, (std::vector<std::string>{"Un-tone-mapped", "Raw"}));
    EXPECT_EQ(cs.view, "Un-tone-mapped");
    EXPECT_TRUE(log.Starting("OCIO: Config '").empty()) << "no warning for a space the configuration has";
    // Display and view already are "sRGB" and "Un-tone-mapped" here, so it is the ACEScg rendering
    // space that makes the answer false. The next reads show the other two outcomes: true with the
    // linear Rec.709 space, and false again once the view is "Raw".
    EXPECT_FALSE(cs.IsUntonemappedSRGB());

    // The choice older documents migrate to.
    settings->SetString(RS_RENDERING_COLORSPACE, HostString("scene-linear Rec.709-sRGB"));
    cs = ReadSettings();
    EXPECT_TRUE(cs.IsUntonemappedSRGB());
    settings->SetString(RS_OCIO_VIEW, HostString("Raw"));
    EXPECT_FALSE(ReadSettings().IsUntonemappedSRGB());
}

TEST_F(ColorSettingsTest, ConversionsMatchOpenColorIO)
{
    ColorConverter c;
    c.InitFromDocument(&doc(), 0);
    // Stops here if no configuration was loaded, because every comparison below assumes that the
    // OCIO stage is active.
    ASSERT_EQ(c.GetOCIOMode(), 1);
    const std::string config = DefaultConfig();

    // sRGB-entered colours reach the core linearised and in the working space.
    const Vector grey(0.5, 0.5, 0.5);
    const Vector render = c.ToRender(grey);
    // The reference goes from encoded sRGB to ACEScg in a single step, so it covers the
    // converter's linearisation and its working-space conversion together.
    ExpectNear(render, Reference(config, "sRGB Encoded Rec.709 (sRGB)", "ACEScg", grey), 1e-6);
    // The way back adds a second rounded conversion, hence the wider tolerance.
    ExpectNear(c.FromRender(render), grey, 1e-5);
    // Grey stays nearly grey in the working space; the red result is the grey value.
    EXPECT_NEAR(c.FromRenderGrey(render.x), c.FromRender(Vector(render.x, render.x, render.x)).x, 0.0);
    // Only the red channel of the converted grey is passed in and stands for all three, so the
    // small differences between the channels are lost and the tolerance grows to 1e-4.
    EXPECT_NEAR(c.FromRenderGrey(render.x), 0.5, 1e-4);

    const Vector colour(0.8, 0.3, 0.05);
    LWVector4 rgba = c.ToRenderRGBA(colour, 0.25);
    const Vector expected = Reference(config, "sRGB Encoded Rec.709 (sRGB)", "ACEScg", colour);
    EXPECT_NEAR(rgba.x, expected.x, 1e-6);
    EXPECT_NEAR(rgba.z, expected.z, 1e-6);
    // Alpha is passed through and not converted. 0.25 has an exact float representation, so
    // equality can be asked for.
    EXPECT_EQ(rgba.w, 0.25f);
    LWVector4 parts = c.ToRenderRGBAFromComponents(0.8, 0.3, 0.05, 0.5);
    // The same colour given as three components must match the vector overload exactly, not just
    // within a tolerance.
    EXPECT_EQ(parts.x, rgba.x);
    EXPECT_EQ(parts.w, 0.5f);
    Vector4 kept = c.ToRenderKeepAlpha({0.8, 0.3, 0.05, 0.75});
    EXPECT_NEAR(kept.y, expected.y, 1e-6);
    EXPECT_EQ(kept.w, 0.75);

    // The OCIO stage alone: the working-space conversion without any gamma.
    const Vector linear(0.2, 0.4, 0.8);
    // The reference starts from the linear space, not the encoded one: the ApplyOCIO calls take
    // colours that are already linear.
    const Vector working = Reference(config, "scene-linear Rec.709-sRGB", "ACEScg", linear);
    ExpectNear(c.ApplyOCIOPoint(linear), working, 1e-6);
    LWVector3 v3 = c.ApplyOCIOVector3({0.2f, 0.4f, 0.8f});
    EXPECT_NEAR(v3.y, working.y, 1e-6);
    LWVector4 v4 = c.ApplyOCIORGBA({0.2f, 0.4f, 0.8f, 0.1f});
    EXPECT_NEAR(v4.z, working.z, 1e-6);
    EXPECT_EQ(v4.w, 0.1f);
    EXPECT_EQ(c.ApplyOCIOVector4({0.2f, 0.4f, 0.8f, 0.3f}).w, 0.3f);

    // Rendered pixels back to linear sRGB, alpha untouched, the source left alone.
    const float source[8] = {float(working.x), float(working.y), float(working.z), 0.5f, 1.0f, 1.0f, 1.0f, 1.0f};
    float pixels[8] = {};
    // Two pixels of four channels each: indices 0 to 3 hold the first pixel and 4 to 7 the second,
    // so pixels[4] and pixels[6] below are red and blue of the white pixel.
    c.FromRenderPixels(pixels, source, 2, 4);
    EXPECT_NEAR(pixels[0], 0.2f, 1e-5f);
    EXPECT_NEAR(pixels[2], 0.8f, 1e-5f);
    EXPECT_EQ(pixels[3], 0.5f);
    const Vector white = Reference(config, "ACEScg", "scene-linear Rec.709-sRGB", Vector(1, 1, 1));
    EXPECT_NEAR(pixels[4], white.x, 1e-6);
    EXPECT_NEAR(pixels[6], white.z, 1e-6);
    EXPECT_EQ(source[0], float(working.x));
}

TEST_F(ColorSettingsTest, GammaStageFollowsProfileAndLinearWorkflow)
{
    // Without a configuration only the gamma stage runs.
    UseConfig(FixtureConfig("absent.ocio"));
    const Vector in(0.5, 0.25, 0.75);
    const Vector toLinear = kx::TransformColor(in, COLORTRANSFORM_SRGB_TO_LINEAR);
    const Vector toSrgb = kx::TransformColor(in, COLORTRANSFORM_LINEAR_TO_SRGB);
    // Pins the host's curve to a known number, as the other expected values are computed with it:
    // ((0.5 + 0.055) / 1.055) ^ 2.4 is about 0.21404.
    EXPECT_NEAR(toLinear.x, 0.21404114, 1e-7);
    struct Case {
        Int32 profileMode;
        bool linearWorkflow;
        Vector expected;
    };
    // Only two combinations change a colour: profile 0 with linear workflow decodes sRGB, and
    // profile 1 without it encodes to sRGB. The other pairs pass the colour through, including the
    // profile numbers 2 and -1.
    const Case cases[] = {
        {0, true, toLinear}, {1, false, toSrgb}, {0, false, in}, {1, true, in}, {2, true, in}, {-1, false, in},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "profile " << k.profileMode << " linear " << k.linearWorkflow);
        SetDocumentColors(k.profileMode, k.linearWorkflow);
        // A new converter for each case carries no settings over from the case before.
        ColorConverter c;
        c.InitFromDocument(&doc(), 0);
        EXPECT_EQ(c.GetOCIOMode(), 0);
        ExpectNear(c.ToRender(in), k.expected, 1e-12);
        // The way back must undo whichever stage the case chose, so decode, encode and
        // pass-through are each inverted here.
        ExpectNear(c.FromRender(c.ToRender(in)), in, 1e-9);
    }
}

TEST_F(ColorSettingsTest, LinearWorkflowOffSkipsTheOCIOStageOfColours)
{
    SetDocumentColors(1, false);
    ColorConverter c;
    c.InitFromDocument(&doc(), 0);
    // With mode 1 confirmed, the skipped conversion below is due to linear workflow being off and
    // not to a configuration that failed to load.
    ASSERT_EQ(c.GetOCIOMode(), 1);
    const Vector in(0.5, 0.5, 0.5);
    ExpectNear(c.ToRender(in), kx::TransformColor(in, COLORTRANSFORM_LINEAR_TO_SRGB), 1e-12);
    // The explicit OCIO call still converts to the working space; the document's linear workflow
    // switch affects ToRender but not this call.
    ExpectNear(c.ApplyOCIOPoint(in), Reference(DefaultConfig(), "scene-linear Rec.709-sRGB", "ACEScg", in), 1e-6);
}

TEST_F(ColorSettingsTest, MissingConfigurationLeavesTheConverterGammaOnly)
{
    UseConfig(FixtureConfig("absent.ocio"));
    settings->SetString(RS_OCIO_DISPLAY, HostString("sRGB"));
    ColorSettings cs = ReadSettings();
    EXPECT_TRUE(cs.ocioConfigPath.empty());
    // The render settings ask for "sRGB", yet the display stays empty: without a configuration the
    // choice is not taken over, and ReadSettings started from a fresh object.
    EXPECT_TRUE(cs.display.empty()) << "display and view keep what they had";
    ColorConverter c;
    c.Update(cs);
    EXPECT_EQ(c.GetOCIOMode(), 0);
    // The quotes in the message are empty because the read had already cleared the path before
    // Update tried to open it.
    EXPECT_TRUE(log.Has("OCIO: Could not open OCIO config at ''", LW_LOG_DEBUG));
    // After a failed configuration the token comes back unmapped, unlike with InitGammaOnly, where
    // tokens become colour space names.
    EXPECT_EQ(HostToStdString(c.MapInputColorSpace(HostString(kInputColorSpaceSrgb))), kInputColorSpaceSrgb);
    // Pixels are not touched in gamma-only mode: callers test the mode first.
    float px[3] = {1, 2, 3}, out[3] = {7, 7, 7};
    // One pixel of three channels. The 7s in the output are markers that would be overwritten if
    // the call wrote anything.
    c.FromRenderPixels(out, px, 1, 3);
    EXPECT_EQ(out[0], 7.0f);
}

TEST_F(ColorSettingsTest, GammaOnlyConverterStillMapsTheReferenceTokens)
{
    ColorConverter c;
    // The default configuration is available here, so mode 0 results from the chosen init call and
    // not from a file that could not be opened.
    c.InitGammaOnly(&doc());
    EXPECT_EQ(c.GetOCIOMode(), 0);
    EXPECT_NE(c.GetSettingsHash(), 0u);
    const Vector in(0.5, 0.5, 0.5);
    ExpectNear(c.ToRender(in), kx::TransformColor(in, COLORTRANSFORM_SRGB_TO_LINEAR), 1e-12);
    ExpectNear(c.ApplyOCIOPoint(in), in, 0.0);
    struct Case {
        const char* token;
        const char* mapped;
    };
    // The three tokens map to the names used by the default configuration, while a name that is no
    // token, such as "ACEScg", comes back as it is.
    for (Case k : {Case{kInputColorSpaceRaw, "Raw"}, Case{kInputColorSpaceSrgb, "sRGB Encoded Rec.709 (sRGB)"},
                   Case{kInputColorSpaceSrgbLinear, "scene-linear Rec.709-sRGB"}, Case{"ACEScg", "ACEScg"},
                   Case{"", ""}})
        EXPECT_EQ(HostToStdString(c.MapInputColorSpace(HostString(k.token))), k.mapped) << k.token;
}

TEST_F(ColorSettingsTest, UpdateWithUnchangedSettingsAsksNothing)
{
    ColorSettings cs = ReadSettings();
    ColorConverter c;
    c.Update(cs);
    ASSERT_EQ(c.GetOCIOMode(), 1);
    const uint32_t hash = c.GetSettingsHash();
    EXPECT_EQ(hash, cs.Hash());
    // With the cache emptied, any request for the configuration would have to load the file again
    // and raise the counter. Without the flush a cached answer would hide such a request.
    FlushOCIOConfigCache();
    const int loads = LWTest_OCIOConfigLoads();
    c.Update(cs);
    EXPECT_EQ(LWTest_OCIOConfigLoads(), loads) << "an unchanged hash does not reach the cache";
    EXPECT_EQ(c.GetSettingsHash(), hash);

    UseConfig(FixtureConfig("absent.ocio"));
    ColorSettings missing = ReadSettings();
    ColorConverter g;
    g.Update(missing);
    // The first Update may log the failed open, so the log is cleared before the second one. No
    // new line then shows that the failure is not tried again for the same hash.
    log.Clear();
    g.Update(missing);
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ColorSettingsTest, HashCoversTheChoicesButNotTheLists)
{
    const ColorSettings base = ReadSettings();
    // Each entry alters one field of a fresh copy of the base. A new entry must pick a value
    // different from the one the base holds, or the hash has no reason to change.
    const std::function<void(ColorSettings&)> changes[] = {
        [](ColorSettings& s) { s.renderGamma = 2.2f; },
        [](ColorSettings& s) { s.displayGamma = 1.0f; },
        [](ColorSettings& s) { s.profileMode = 1; },
        [](ColorSettings& s) { s.linearWorkflow = false; },
        [](ColorSettings& s) { s.renderProfile = kx::GetSRGBColorProfile(); },
        [](ColorSettings& s) { s.outputProfile = nullptr; },
        [](ColorSettings& s) { s.renderingColorSpace = HostString("Other"); },
        [](ColorSettings& s) { s.ocioConfigPath = "/other.ocio"; },
        [](ColorSettings& s) { s.display = "Other"; },
        [](ColorSettings& s) { s.view = "Other"; },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
        ColorSettings s = base;
        changes[i](s);
        EXPECT_NE(s.Hash(), base.Hash()) << "change " << i;
    }
    // The lists only say what the configuration offers. As they stay out of the hash, a change in
    // them alone does not make Update rebuild a converter.
    ColorSettings lists = base;
    lists.displays.push_back("Other");
    lists.views.clear();
    EXPECT_EQ(lists.Hash(), base.Hash());
}

TEST_F(ColorSettingsTest, ChoicesAreCheckedAgainstTheConfiguration)
{
    const std::string studio = FixtureConfig("studio.ocio");
    UseConfig(studio);

    // A space the configuration names otherwise is taken without a warning.
    settings->SetString(RS_RENDERING_COLORSPACE, HostString("scene-linear Rec.709-sRGB"));
    ColorSettings cs = ReadSettings();
    // The read stores the configuration's own name for the space, not the name that was written in
    // the render settings.
    EXPECT_EQ(HostToStdString(cs.renderingColorSpace), "Linear Rec.709 (sRGB)");
    EXPECT_TRUE(log.Starting("OCIO: Config '").empty());

    settings->SetString(RS_RENDERING_COLORSPACE, HostString("ACES2065-1"));
    cs = ReadSettings();
    EXPECT_EQ(HostToStdString(cs.renderingColorSpace), "ACES - ACEScg");
    EXPECT_TRUE(log.Has("OCIO: Config '" + studio +
                            "' does not provide rendering color-space 'ACES2065-1'. Defaulting to 'ACES - ACEScg'",
                        LW_LOG_WARNING));

    // An unknown display becomes the default one; the view stays when that display has it.
    settings->SetString(RS_OCIO_DISPLAY, HostString("Cinema"));
    settings->SetString(RS_OCIO_VIEW, HostString("Standard"));
    cs = ReadSettings();
    // "Cinema" is not among these three displays, so the default "Studio Monitor" takes its place.
    // "Standard" exists there and is kept, whereas "Wide" does not and becomes "Film" in the next
    // read.
    EXPECT_EQ(cs.displays, (std::vector<std::string>{"Studio Monitor", "sRGB", "Projector"}));
    EXPECT_EQ(cs.display, "Studio Monitor");
    EXPECT_EQ(cs.view, "Standard");
    settings->SetString(RS_OCIO_VIEW, HostString("Wide"));
    cs = ReadSettings();
    EXPECT_EQ(cs.view, "Film");

    // The converter works in the chosen space.
    ColorConverter c;
    c.Update(cs);
    ASSERT_EQ(c.GetOCIOMode(), 1);
    const Vector in(0.2, 0.4, 0.8);
    // The render settings still ask for "ACES2065-1", so the converter works in the fallback space
    // "ACES - ACEScg" that the read put in its place.
    ExpectNear(c.ApplyOCIOPoint(in), Reference(studio, "Linear Rec.709 (sRGB)", "ACES - ACEScg", in), 1e-6);
    // The name behind a token depends on the configuration: the raw token is "Non-Color" here and
    // "Raw" in the default one.
    EXPECT_EQ(HostToStdString(c.MapInputColorSpace(HostString(kInputColorSpaceRaw))), "Non-Color");
}

TEST_F(ColorSettingsTest, ConfigurationNamedByDollarOcio)
{
    const std::string studio = FixtureConfig("studio.ocio");
    // The variable has to be set before InitFromDocument, which is when "$OCIO" is resolved to a
    // file.
    ScopedEnv ocio("OCIO", studio.c_str());
    ColorConverter c;
    c.InitFromDocument(&doc(), 0);
    ASSERT_EQ(c.GetOCIOMode(), 1);
    const Vector grey(0.5, 0.5, 0.5);
    ExpectNear(c.ToRender(grey), Reference(studio, "sRGB - Texture", "ACES - ACEScg", grey), 1e-6);
    EXPECT_EQ(HostToStdString(c.MapInputColorSpace(HostString(kInputColorSpaceSrgb))), "sRGB - Texture");
}

TEST_F(ColorSettingsTest, IncompleteConfigurationServesOnlyTheRequestThatLoadedIt)
{
    const std::string path = FixtureConfig("no_rendering.ocio");
    UseConfig(path);
    settings->SetString(RS_OCIO_DISPLAY, HostString("sRGB"));
    ColorSettings cs;
    // A prefilled list shows whether the read leaves the field alone or clears it. This is why the
    // test calls Read on its own object instead of using ReadSettings.
    cs.displays = {"kept"};
    TexturePathResolver resolver(&doc(), nullptr, nullptr, 4, nullptr);
    cs.Read(*settings, &doc(), &resolver, 1.0f, 2.2f, nullptr, nullptr);
    EXPECT_EQ(cs.ocioConfigPath, path) << "the loading request had the configuration";
    EXPECT_TRUE(log.Has("OCIO: Config '" + path + "' does not provide any rendering color-spaces", LW_LOG_WARNING));
    EXPECT_EQ(cs.displays, std::vector<std::string>{"kept"});
    EXPECT_TRUE(cs.display.empty());
    EXPECT_TRUE(cs.view.empty());
    EXPECT_EQ(HostToStdString(cs.renderingColorSpace), "ACEScg");

    EXPECT_EQ(GetOCIOConfigHandle(path), nullptr) << "later requests answer null";
    ColorConverter c;
    c.Update(cs);
    // The settings still carry the path, but the handle behind it is now null, so the converter
    // falls back to gamma only.
    EXPECT_EQ(c.GetOCIOMode(), 0);
    // The handle request and the Update above did not open the file again: the rejected
    // configuration is remembered and not retried.
    EXPECT_EQ(LWTest_OCIOConfigLoads(), 1);
}
