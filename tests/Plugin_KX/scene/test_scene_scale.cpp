/*
 * Checks the factor that turns document units into export units, and the legacy flag that switches
 * the conversion off. The fixture builds a host document with a unit scale and a renderer video
 * post, whose settings container the tests then edit. The tests enter at three depths: from a
 * whole document, from a settings container with its document, and from bare unit values. Each
 * load overwrites the SceneScale it is given, so one object can be loaded repeatedly.
 */
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "RenderVideoPost.h"
#include "SceneCommon.h"

#include <memory>

namespace {

const char* const kOverrideLine = "SceneScale: Overriding export scale in Legacy Mode. Disabling Legacy Mode.";

class SceneScaleTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        BringUp();
        log.Attach();
    }
    // A document in the unit given, with render settings holding the renderer video post.
    BaseContainer* MakeDocument(double unitScale, Int32 unit)
    {
        // Assigning here destroys the previous document, and with it the settings container that
        // an earlier call returned.
        doc = std::make_unique<kxhost::Document>();
        doc->GetDataInstance()->Set(DOCUMENT_UNITSCALE,
                                    HostVariant(std::make_shared<const UnitScaleData>(unitScale, unit)));
        kxhost::RenderSettings* rs = doc->AddRenderSettings("Lorvane");
        doc->SetActiveRenderSettings(rs);
        kxhost::VideoPost* vp = rs->AddVideoPost(ID_RENDERER_VIDEOPOST);
        return vp ? vp->GetDataInstance() : nullptr;
    }
    static void SetExportUnit(BaseContainer* settings, double scale, Int32 unit)
    {
        settings->Set(RS_EXPORT_UNIT, HostVariant(std::make_shared<const UnitScaleData>(scale, unit)));
    }

    std::unique_ptr<kxhost::Document> doc;
    LogCapture log;
};

} // namespace

TEST_F(SceneScaleTest, FromDocument)
{
    SceneScale s;
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_FALSE(s.changed);
    EXPECT_TRUE(s.legacyMode);

    // No document, no render settings, no renderer video post: no scaling.
    s.scale = 5.0;
    // Both fields start away from their defaults, which shows that the early exits write them
    // rather than leave them alone.
    s.legacyMode = false;
    SceneScale::FromDocument(s, nullptr);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_TRUE(s.legacyMode);
    kxhost::Document bare;
    bare.AddRenderSettings("Other");
    SceneScale::FromDocument(s, &bare);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_TRUE(s.legacyMode);

    BaseContainer* settings = MakeDocument(1.0, UNIT_CM);
    ASSERT_NE(settings, nullptr);
    SceneScale::FromDocument(s, doc.get());
    EXPECT_TRUE(s.legacyMode) << "legacy mode is on while 25004 is absent";
    EXPECT_EQ(s.scale, 1.0);

    settings->SetBool(RS_LEGACY_SCALE, false);
    SceneScale::FromDocument(s, doc.get());
    EXPECT_FALSE(s.legacyMode);
    // The result is a fixed 0.01: FromSettings below gets the same factor for a document unit of 2
    // m.
    EXPECT_DOUBLE_EQ(s.scale, 0.01) << "no export unit stored";

    SetExportUnit(settings, 1.0, UNIT_MM);
    s.changed = true;
    SceneScale::FromDocument(s, doc.get());
    // One centimetre over one millimetre: 0.01 / 0.001 = 10. Loading also takes back the changed
    // flag raised by hand above.
    EXPECT_DOUBLE_EQ(s.scale, 10.0);
    EXPECT_FALSE(s.changed);
}

TEST_F(SceneScaleTest, FromSettings)
{
    BaseContainer* settings = MakeDocument(2.0, UNIT_M);
    ASSERT_NE(settings, nullptr);
    const UnitScaleData metres2(2.0, UNIT_M), inch(1.0, UNIT_INCH), cm(1.0, UNIT_CM);
    struct {
        const char* name;
        // False leaves the key out of the container, which is a separate case from a stored false:
        // a missing key means legacy mode.
        bool hasLegacy;
        bool legacy;
        const UnitScaleData* exportUnit;
        const UnitScaleData* overrideUnit;
        // Document unit over target unit, both in metres: 2 m over 1 cm is 2 / 0.01 = 200. An
        // override takes the place of the stored export unit, so the inch row divides by 0.0254
        // and ignores the centimetres.
        double scale;
        bool legacyMode;
        bool logs;
    } cases[] = {
        {"legacy by default", false, false, nullptr, nullptr, 1.0, true, false},
        {"legacy with an equal override", true, true, nullptr, &metres2, 1.0, true, false},
        {"legacy with another override", true, true, nullptr, &cm, 200.0, false, true},
        {"export unit", true, false, &cm, nullptr, 200.0, false, false},
        {"override before export unit", true, false, &cm, &inch, 2.0 / 0.0254, false, false},
        {"no export unit", true, false, nullptr, nullptr, 0.01, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One container serves all rows, so the keys of the row before must go first.
        settings->Remove(RS_LEGACY_SCALE);
        settings->Remove(RS_EXPORT_UNIT);
        if (c.hasLegacy)
            settings->SetBool(RS_LEGACY_SCALE, c.legacy);
        if (c.exportUnit)
            SetExportUnit(settings, c.exportUnit->scale, c.exportUnit->unit);
        log.Clear();
        SceneScale s;
        SceneScale::FromSettings(s, *settings, doc.get(), c.overrideUnit);
        EXPECT_NEAR(s.scale, c.scale, 1e-9);
        EXPECT_EQ(s.legacyMode, c.legacyMode);
        EXPECT_FALSE(s.changed);
        EXPECT_EQ(log.Has(kOverrideLine, LW_LOG_DEBUG), c.logs);
    }
}

TEST_F(SceneScaleTest, ZeroFactorBecomesOne)
{
    BaseContainer settings;
    settings.SetBool(RS_LEGACY_SCALE, false);
    const UnitScaleData zero(0.0, UNIT_M), metres(1.0, UNIT_M), unknown(1.0, 99);
    SceneScale s;
    SceneScale::FromSettingsAndUnit(s, settings, &zero, &metres);
    // Zero metres over one metre gives 0, which would collapse the scene, so 1 is used instead.
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_FALSE(s.legacyMode);
    // A unit the host cannot compare counts as missing.
    SceneScale::FromSettingsAndUnit(s, settings, &unknown, &metres);
    EXPECT_DOUBLE_EQ(s.scale, 0.01);
    // Without a document unit an override changes nothing in legacy mode.
    settings.SetBool(RS_LEGACY_SCALE, true);
    SceneScale::FromSettingsAndUnit(s, settings, nullptr, &metres);
    EXPECT_EQ(s.scale, 1.0);
    EXPECT_TRUE(s.legacyMode);
}
