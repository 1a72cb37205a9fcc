// Shader-node helpers: texture parameters set from host paths (plain files and tile sets, with
// their companions), links by port name and index, and the light-class test.
#include "support/LogCapture.h"
#include "support/PluginFixture.h"

#include "SceneItem.h"
#include "ShaderNodeUtils.h"
#include "base/TexturePathResolver.h"

#include <lw/lwshader.h>
#include <lw/lwtexture.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Keeps the statuses in order of arrival, so a case can check how many reports came as well as
// their values.
class RecordingSink final : public TextureResultSink {
public:
    void Receive(int status) override { statuses.push_back(status); }
    std::vector<int> statuses;
};

// Lets only Notify through: a call to NotifyBits or MarkChanged fails the test. HasChanged answers
// false whatever was noted, so notes is the one record to compare with.
class RecordingRecorder final : public ChangeSink {
public:
    void Notify(bool changed) override { notes.push_back(changed); }
    void NotifyBits(uint32_t) override { ADD_FAILURE() << "links report through Notify"; }
    bool HasChanged() const override { return false; }
    void MarkChanged() override { ADD_FAILURE() << "links report through Notify"; }
    std::vector<bool> notes;
};

// Runs each test on the plugin's own core data with the log captured, and fails a test that leaves
// a shader node, texture or tile set alive.
class ShaderNodeUtilsTest : public PluginFixture {
protected:
    void SetUp() override
    {
        PluginFixture::SetUp();
        // Set for each test, because the parameter index test points the path at a folder of its
        // own and does not put it back.
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        log.Attach();
    }
    void TearDown() override
    {
        // Counted before the base fixture is torn down. A test therefore has to release each node
        // it got, and each texture reference it took.
        EXPECT_EQ(LWTest_ShaderNodeCount(), 0);
        EXPECT_EQ(LWTest_LiveTextureCount(), 0);
        EXPECT_EQ(LWTest_LiveTileSetCount(), 0);
        PluginFixture::TearDown();
    }

    std::string File(const std::string& name) const { return (m_profile / name).string(); }
    // A one-pixel grey image.
    void Write(const std::string& name) { std::ofstream(File(name)) << "P3\n1 1\n255\n128 128 128\n"; }
    // A parameter that cannot be read marks the test as failed but does not stop it; the text is
    // returned either way.
    static std::string Text(LWShaderNode* node, const char* name)
    {
        LWString value;
        EXPECT_TRUE(node->GetParameterString(node->GetParameterIndex(name), value)) << name;
        return value.str();
    }

    LogCapture log;
};

} // namespace

TEST_F(ShaderNodeUtilsTest, TextureParametersTakePlainFilesAndTileSetsWithTheirCompanions)
{
    Write("old.ppm");
    Write("wood.ppm");
    Write("wood.1001.ppm");
    Write("wood_u1_v1.ppm");
    // A file literally named with the token: what a node without tile sets reads.
    Write("lit.<UDIM>.ppm");
    // The path of wood.ppm with backslashes for slashes and two blanks at either end. Its case
    // passes only if the path is trimmed and its separators are turned round before the file is
    // looked for.
    const std::string backslashed = [&] {
        std::string p = File("wood.ppm");
        for (char& c : p)
            if (c == '/')
                c = '\\';
        return "  " + p + "  ";
    }();

    // What tex0 holds after the call. Old means that old.ppm, bound before the call, is still
    // there, so the parameter was not touched; None means that it was emptied.
    enum Kind { None, Plain, UDIM, UVTILE, Old };
    struct Case {
        const char* what;
        const char* cls;
        const char* parameter;
        std::string path;
        bool useResolver;
        bool answer;
        // In the table three statuses go with a texture whose companions are set too, one with a
        // texture parameter that was only emptied, and none with a parameter the node does not
        // have.
        std::vector<int> statuses;
        Kind kind;
        bool companionsSet; // to "L" and "CS", else they keep "old"
        size_t warnings;
    };
    // The answer and the resulting texture are separate matters: a blank path and a missing file
    // both empty tex0, but the first answers true and the second false. Without a resolver the
    // missing file still answers false, only the warning is left out. The UDIM row is met by
    // wood.1001.ppm and the UVTILE row by wood_u1_v1.ppm, while nothing matches none.<UDIM>.ppm,
    // which fails without a warning.
    const Case cases[] = {
        {"unknown parameter", "TextureSampler", "tex9", File("wood.ppm"), true, false, {}, Old, false, 0},
        {"blank path", "TextureSampler", "tex0", "   ", true, true, {1}, None, false, 0},
        {"missing file, checked", "TextureSampler", "tex0", File("missing.ppm"), true, false, {1}, None, false, 1},
        {"missing file, no resolver to check", "TextureSampler", "tex0", File("missing.ppm"), false, false, {1}, None,
         false, 0},
        {"existing file, blanks and backslashes", "TextureSampler", "tex0", backslashed, true, true, {1, 1, 1}, Plain,
         true, 0},
        {"UDIM set", "TextureSampler", "tex0", File("wood.<UDIM>.ppm"), true, true, {1, 1, 1}, UDIM, true, 0},
        {"UVTILE set", "TextureSampler", "tex0", File("wood<UVTILE>.ppm"), true, true, {1, 1, 1}, UVTILE, true, 0},
        {"UDIM set without tiles", "TextureSampler", "tex0", File("none.<UDIM>.ppm"), true, false, {1}, None, false,
         0},
        {"UDIM on a node without tile sets", "Environment", "tex0", File("lit.<UDIM>.ppm"), true, true, {1, 1, 1},
         Plain, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LWShaderNode* node = LW_ShaderNode_Get("node", c.cls);
        ASSERT_NE(node, nullptr);
        const int tex0 = node->GetParameterIndex("tex0");
        // The companion parameters are prepared and compared only on a class that has them.
        const bool companions = node->GetParameterIndex("tex0_layername") >= 0;
        LWTexture* old = LW_Texture_Get(File("old.ppm").c_str());
        ASSERT_NE(old, nullptr);
        node->SetParameterTexture(tex0, old);
        // The test gives up its own reference at once, so from here on old.ppm lives through the
        // node. A reference left over after the parameter is replaced would show in the live
        // texture count at tear-down.
        LW_Texture_Release(old);
        if (companions) {
            node->SetParameterString(node->GetParameterIndex("tex0_layername"), "old");
            node->SetParameterString(node->GetParameterIndex("tex0_colorSpace"), "old");
        }
        // Drops what the preparation and the earlier rows logged, so the warning count below
        // belongs to this row's call.
        log.Clear();

        // Built anew for each row, so lookups held by one resolver cannot answer for the next row.
        TexturePathResolver resolver(nullptr, nullptr, nullptr, CacheLookups, nullptr);
        RecordingSink sink;
        EXPECT_EQ(SetShaderTextureParam(node, c.parameter, HostString(c.path.c_str()), HostString("L"),
                                        HostString("CS"), c.useResolver ? &resolver : nullptr, true, &sink),
                  c.answer);
        EXPECT_EQ(sink.statuses, c.statuses);

        LWTexture* plain = nullptr;
        LWUDIMTexture* udim = nullptr;
        LWUVTILETexture* uvtile = nullptr;
        // The three getters are expected to succeed whichever kind is bound; the pointer that is
        // not null tells the kind. With all three null the parameter is empty.
        ASSERT_TRUE(node->GetParameterTexture(tex0, plain));
        ASSERT_TRUE(node->GetParameterUDIMTexture(tex0, udim));
        ASSERT_TRUE(node->GetParameterUVTILETexture(tex0, uvtile));
        const Kind kind = plain ? (std::string(plain->GetPath()) == File("old.ppm") ? Old : Plain)
                          : udim ? UDIM : uvtile ? UVTILE : None;
        EXPECT_EQ(kind, c.kind);
        if (plain && kind == Plain) {
            EXPECT_EQ(std::string(plain->GetPath()).find('\\'), std::string::npos) << plain->GetPath();
        }
        if (companions) {
            EXPECT_EQ(Text(node, "tex0_layername"), c.companionsSet ? "L" : "old");
            EXPECT_EQ(Text(node, "tex0_colorSpace"), c.companionsSet ? "CS" : "old");
        }
        EXPECT_EQ(log.Count(LW_LOG_WARNING, "Texture file does not exist. Path: '"), c.warnings);
        if (c.warnings) {
            EXPECT_TRUE(log.Has("Texture file does not exist. Path: '" + File("missing.ppm") + "'", LW_LOG_WARNING));
        }
        LW_ShaderNode_Release(node);
    }
}

TEST_F(ShaderNodeUtilsTest, LinksNeedBothPortsAndReportTheirStatus)
{
    LWShaderNode* sampler = LW_ShaderNode_Get("sampler", "TextureSampler");
    LWShaderNode* light = LW_ShaderNode_Get("light", "Light");
    ASSERT_TRUE(sampler && light);
    const int color = light->GetInputIndex("color");
    const int outColor = sampler->GetOutputIndex("outColor");
    ASSERT_GE(color, 0);
    ASSERT_GE(outColor, 0);
    // True only if the light's color input comes from this sampler and from its outColor output,
    // so a link to another port would not pass.
    auto linked = [&] {
        LWShaderNode* source = nullptr;
        LWString output;
        return light->GetParameterNode(color, source, output) && source == sampler && output == "outColor";
    };

    // Refused: nothing linked, nothing reported.
    RecordingRecorder recorder;
    // An unknown name or an index of -1 on either side must refuse the link before the recorder
    // hears of it.
    EXPECT_FALSE(LinkShaderNodes(sampler, "nope", light, "color", &recorder));
    EXPECT_FALSE(LinkShaderNodes(sampler, "outColor", light, "nope", &recorder));
    EXPECT_FALSE(ConnectShaderPorts(sampler, -1, light, color, &recorder));
    EXPECT_FALSE(ConnectShaderPorts(sampler, outColor, light, -1, &recorder));
    EXPECT_FALSE(linked());
    EXPECT_TRUE(recorder.notes.empty());

    // A new link reports a change, the same link again none; without a source the link goes.
    EXPECT_TRUE(LinkShaderNodes(sampler, "outColor", light, "color", &recorder));
    EXPECT_TRUE(linked());
    EXPECT_TRUE(LinkShaderNodes(sampler, "outColor", light, "color", &recorder));
    EXPECT_TRUE(ConnectShaderPorts(nullptr, 0, light, color, &recorder));
    EXPECT_FALSE(linked());
    EXPECT_TRUE(ConnectShaderPorts(sampler, outColor, light, color, &recorder));
    EXPECT_TRUE(linked());
    EXPECT_TRUE(ConnectShaderPorts(sampler, outColor, light, color, nullptr));
    // One note for each successful call that had a recorder: new link true, same link false, link
    // removed true, linked again true. The last call passed no recorder and adds nothing.
    EXPECT_EQ(recorder.notes, (std::vector<bool>{true, false, true, true}));

    LW_ShaderNode_Release(light);
    LW_ShaderNode_Release(sampler);
}

TEST_F(ShaderNodeUtilsTest, ParameterIndexesFollowTheNodesClassAlsoWhenItIsReadAgain)
{
    // Asks for each parameter by name and expects its position back, then compares the extra names
    // with the node's own lookup. The extras bring in names the class may lack, such as the empty
    // one.
    auto expectSameAsCore = [](LWShaderNode* node, const std::vector<std::string>& extra) {
        for (int i = 0; i < node->GetParameterCount(); ++i)
            EXPECT_EQ(ShaderParameterIndex(node, node->GetParameterName(i)), i) << node->GetParameterName(i);
        for (const std::string& name : extra)
            EXPECT_EQ(ShaderParameterIndex(node, name.c_str()), node->GetParameterIndex(name.c_str())) << name;
    };
    LWShaderNode* sampler = LW_ShaderNode_Get("sampler", "TextureSampler");
    LWShaderNode* math = LW_ShaderNode_Get("math", "LWMath");
    ASSERT_TRUE(sampler && math);
    // Two classes in turn, so the per-class tables and the last-class shortcut both answer.
    expectSameAsCore(sampler, {"nope", "", "tex0_layername"});
    expectSameAsCore(math, {"math_op", "tex0"});
    // Back to the first class right after LWMath, with a name that was just looked up there: an
    // index remembered from the other class would show here.
    expectSameAsCore(sampler, {"math_op"});
    EXPECT_EQ(ShaderParameterIndex(nullptr, "tex0"), -1);
    EXPECT_EQ(ShaderParameterIndex(sampler, nullptr), -1);
    // One address holding other texts in turn (a reused temporary) answers each text's index.
    char reused[32];
    // The buffer's address stays the same while its text changes, so a lookup remembered by
    // pointer alone would give "nope" the index of tex0. The longest text has 16 characters and
    // fits the 32 bytes.
    for (const char* text : {"tex0", "nope", "tex0_layername", "color_multiplier", "tex0"}) {
        std::strcpy(reused, text);
        EXPECT_EQ(ShaderParameterIndex(sampler, reused), sampler->GetParameterIndex(text)) << text;
    }
    LW_ShaderNode_Release(math);
    LW_ShaderNode_Release(sampler);

    // The same class name read again from other data: other parameters, in another order.
    const std::filesystem::path core = m_profile / "core2";
    std::filesystem::create_directories(core / "Data");
    // Here gain is 0, tex0 is 1 and extra is 2. A table kept under the class name alone would go
    // on answering with the indexes of the earlier TextureSampler.
    std::ofstream(core / "Data" / "ShaderClasses.xml")
        << "<shaderclasses format=\"1\"><class name=\"TextureSampler\">"
           "<param name=\"gain\" type=\"float\"/><param name=\"tex0\" type=\"texture\"/>"
           "<param name=\"extra\" type=\"int\"/><output name=\"outColor\"/></class></shaderclasses>";
    LW_Renderer_SetCoreDataPath(LWString(core.string()));
    LWShaderNode* other = LW_ShaderNode_Get("sampler2", "TextureSampler");
    ASSERT_NE(other, nullptr);
    // Makes sure that the node really has the new three-parameter class; otherwise the index
    // checks below would prove nothing.
    ASSERT_EQ(other->GetParameterCount(), 3);
    EXPECT_EQ(ShaderParameterIndex(other, "tex0"), 1);
    EXPECT_EQ(ShaderParameterIndex(other, "extra"), 2);
    EXPECT_EQ(ShaderParameterIndex(other, "gain"), 0);
    EXPECT_EQ(ShaderParameterIndex(other, "tex0_layername"), -1);
    LW_ShaderNode_Release(other);
}

TEST_F(ShaderNodeUtilsTest, LightShaderNodesAreTheFiveLightClasses)
{
    // The name alone does not decide: PhysicalSun counts as a light without "Light" in its name,
    // and PhysicalSky does not count.
    const std::pair<const char*, bool> cases[] = {
        {"Light", true},   {"Light_Dome", true},      {"Light_IES", true},   {"Light_Portal", true},
        {"PhysicalSun", true}, {"TextureSampler", false}, {"PhysicalSky", false},
    };
    for (const auto& [cls, light] : cases) {
        // Each node gets a name of its own, such as "n.Light_Dome".
        LWShaderNode* node = LW_ShaderNode_Get((std::string("n.") + cls).c_str(), cls);
        ASSERT_NE(node, nullptr) << cls;
        EXPECT_EQ(IsLightShaderNode(node), light) << cls;
        LW_ShaderNode_Release(node);
    }
    EXPECT_FALSE(IsLightShaderNode(nullptr));
}
