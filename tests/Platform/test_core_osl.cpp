// OSL shaders in the core stand-in, which has no OSL runtime: the declaration reader (types,
// constant defaults, outputs, what it skips, its messages) and the shader classes made of
// sources, counted by name.
#include <gtest/gtest.h>

#include <lw/lwcore.h>
#include <lw/lwshaderinfo.h>
#include <lw/lwshadertest.h>
#include <lw/lwtest.h>

#include "../../SourceCode/Platform/lwcore/src/osl.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Works on two layers, one on top of the other. ParseOSL is called directly with source text, and
// the shader name, parameters, outputs and exact messages it fills in are compared. The class
// functions then turn such source into a named class with a reference count: getting it from text
// or from a file adds one reference, it can be described and made into nodes while the count is
// above zero, and the last release ends it. The class tests run between two resets and hand back
// the references they take.
const char* const kDefaultShader = "shader OSLShader(\n    color inColor=color(1, 1, 1),\n"
                                   "    output color outColor=0\n)\n{\n    outColor = inColor;\n}\n";

std::string Wrap(const std::string& params)
{
    return "shader S(\n" + params + "\n)\n{\n}\n";
}

TEST(CoreOSLReader, EveryTypeGetsItsInterfaceTypeAndItsConstantDefault)
{
    struct Case {
        const char* declaration;
        int guiType;
        int paramType;
        // Defaults are flattened into numbers: three for a colour or vector, sixteen for a matrix.
        // A string has none of them and keeps its unescaped text in the last field.
        std::vector<double> defaults;
        const char* text;
    };
    // A single number widens to the type: 0.5 becomes three equal components, and matrix(2) a
    // diagonal of 2 with zeros elsewhere. A closure has its own interface type but the colour
    // parameter type, with a default of zero.
    const Case cases[] = {
        {"color c = color(0.25, 0.5, 1)", LW_GUITYPE_COLOR_RGB, LW_SHADERPARAM_COLOR, {0.25, 0.5, 1}, ""},
        {"color c = 0.5", LW_GUITYPE_COLOR_RGB, LW_SHADERPARAM_COLOR, {0.5, 0.5, 0.5}, ""},
        {"color c = color(2)", LW_GUITYPE_COLOR_RGB, LW_SHADERPARAM_COLOR, {2, 2, 2}, ""},
        {"float c = -1.5e1", LW_GUITYPE_FLOAT, LW_SHADERPARAM_FLOAT, {-15}, ""},
        {"int c = 7", LW_GUITYPE_INT, LW_SHADERPARAM_INT, {7}, ""},
        {"string c = \"a \\\"b\\\"\"", LW_GUITYPE_STRING, LW_SHADERPARAM_STRING, {}, "a \"b\""},
        {"vector c = vector(1, -2, 3)", LW_GUITYPE_FLOAT3, LW_SHADERPARAM_FLOAT3, {1, -2, 3}, ""},
        {"point c = point(4, 5, 6)", LW_GUITYPE_FLOAT3, LW_SHADERPARAM_FLOAT3, {4, 5, 6}, ""},
        {"normal c = normal(0, 0, 1)", LW_GUITYPE_FLOAT3, LW_SHADERPARAM_FLOAT3, {0, 0, 1}, ""},
        {"matrix c = matrix(2)", LW_GUITYPE_MATRIX4X4, LW_SHADERPARAM_MATRIX,
         {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}, ""},
        {"matrix c = matrix(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16)", LW_GUITYPE_MATRIX4X4,
         LW_SHADERPARAM_MATRIX, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, ""},
        {"closure color c = 0", LW_GUITYPE_CLOSURE, LW_SHADERPARAM_COLOR, {0, 0, 0}, ""},
    };
    for (const Case& c : cases) {
        lwcore::OSLShader shader;
        std::string messages;
        ASSERT_TRUE(lwcore::ParseOSL(Wrap(c.declaration), shader, messages)) << c.declaration << "\n" << messages;
        // Success alone is not enough, since a parse that returns true may still leave warnings.
        EXPECT_EQ(messages, "") << c.declaration;
        ASSERT_EQ(shader.params.size(), 1u) << c.declaration;
        const lwcore::OSLParam& p = shader.params[0];
        EXPECT_EQ(p.name, "c");
        EXPECT_EQ(p.guiType, c.guiType) << c.declaration;
        EXPECT_EQ(p.paramType, c.paramType) << c.declaration;
        EXPECT_EQ(p.defaults, c.defaults) << c.declaration;
        EXPECT_EQ(p.defaultText, c.text) << c.declaration;
    }
}

TEST(CoreOSLReader, OutputsClosuresMetadataCommentsAndFunctionsAroundTheShader)
{
    const std::string source = R"OSL(#include "stdosl.h"
#define SCALE(x) \
    ((x) * 2)
// A helper before the shader.
float helper(float x) { return x * (1 + 2); }
struct Pair { float a; float b; };
/* shader Fake(float no = 1) {} */
surface Layered [[ string help = "a (shader)" ]] (
    float amount = 0.5 [[ float min = 0, float max = 1, string label = "Amount" ]],
    output color outColor = color(0, 0.5, 1),
    output closure color BSDF = diffuse(N) [[ string help = "x" ]],
    output float mask = 1
)
{
    if (amount > 0) { BSDF = amount * diffuse(N); }
    outColor = color(amount);
}
)OSL";
    lwcore::OSLShader shader;
    std::string messages;
    ASSERT_TRUE(lwcore::ParseOSL(source, shader, messages)) << messages;
    EXPECT_EQ(shader.name, "Layered");
    // Outputs are kept in a list of their own, in declared order, so params holds amount alone.
    ASSERT_EQ(shader.params.size(), 1u);
    EXPECT_EQ(shader.params[0].name, "amount");
    EXPECT_EQ(shader.params[0].defaults, std::vector<double>{0.5});
    ASSERT_EQ(shader.outputs.size(), 3u);
    EXPECT_EQ(shader.outputs[0].name, "outColor");
    EXPECT_TRUE(shader.outputs[0].output);
    EXPECT_EQ(shader.outputs[0].defaults, (std::vector<double>{0, 0.5, 1}));
    EXPECT_EQ(shader.outputs[1].name, "BSDF");
    EXPECT_EQ(shader.outputs[1].guiType, LW_GUITYPE_CLOSURE);
    EXPECT_EQ(shader.outputs[2].defaults, std::vector<double>{1});
    // The closure's default is a call, not a constant.
    EXPECT_EQ(messages, "11:33: warning: the default of 'BSDF' is no constant; it is taken as 0");
}

TEST(CoreOSLReader, ArraysAndDefaultsThatAreNoConstantsAreWarnedAbout)
{
    lwcore::OSLShader shader;
    std::string messages;
    // third is an expression and tint depends on variables, so neither reads as a constant, and
    // huge does not fit an int. low does fit, but only together with its sign: 2147483648 is one
    // past the largest 32-bit int.
    ASSERT_TRUE(lwcore::ParseOSL(Wrap("  float weights[3] = {1, 2, 3},\n  float open[] = {0.5},\n"
                                      "  float third = 1.0 / 3,\n  color tint = color(u, v, 0),\n  int n = 2,\n"
                                      "  int huge = 0x555555555555555555,\n  int low = -2147483648"),
                                 shader, messages));
    EXPECT_EQ(messages, "2:3: warning: array parameter 'weights' gets no port\n"
                        "3:3: warning: array parameter 'open' gets no port\n"
                        "4:17: warning: the default of 'third' is no constant; it is taken as 0\n"
                        "5:16: warning: the default of 'tint' is no constant; it is taken as 0\n"
                        "7:14: warning: the default of 'huge' is no constant; it is taken as 0");
    // Seven are declared and the two arrays dropped, so index 0 is third. A rejected default
    // becomes zeros in the type's own width: one for third and huge, three for tint.
    ASSERT_EQ(shader.params.size(), 5u);
    EXPECT_EQ(shader.params[0].defaults, std::vector<double>{0});
    EXPECT_EQ(shader.params[1].defaults, (std::vector<double>{0, 0, 0}));
    EXPECT_EQ(shader.params[2].defaults, std::vector<double>{2});
    EXPECT_EQ(shader.params[3].defaults, std::vector<double>{0});
    EXPECT_EQ(shader.params[4].defaults, std::vector<double>{-2147483648.0});
}

TEST(CoreOSLReader, ErrorsNameTheirLineAndColumn)
{
    // A position usually names the token that did not fit: in 'shader S(float a) {}' it is column
    // 17, the parenthesis found where a default was due. Strings, comments and metadata left open
    // are reported where they start. A parameter list that runs out is reported one past the end,
    // so 20 characters give column 21.
    const std::pair<std::string, std::string> cases[] = {
        {"", "1:1: error: no shader declaration found"},
        {"shader S(float a = 1", "1:21: error: unexpected end of the source in a parameter list"},
        {"shader S(float a = 1) {\n  a = 2;\n", "3:1: error: unexpected end of the source: '}' expected to close the shader's body"},
        {"shader S(\n  float a = 1,\n  texture t = 0) {}", "3:3: error: unknown parameter type 'texture'"},
        {"shader S(float a = 1,) {}", "1:22: error: expected a parameter type, found ')'"},
        {"shader S(float a) {}", "1:17: error: parameter 'a' needs a default value"},
        {"shader S(float a = 1, output color a = 0) {}", "1:36: error: parameter 'a' is declared twice"},
        {"shader S(string s = \"open\n) {}", "1:21: error: unterminated string"},
        {"shader S(float a = 1) { /* never closed", "1:25: error: unterminated comment"},
        {"shader S(float a = 1 [[ string x = \"y\" ) {}", "1:22: error: unterminated metadata"},
        {"shader (float a = 1) {}", "1:8: error: expected the shader's name, found '('"},
        {"shader S float a = 1) {}", "1:10: error: expected '(' after the shader's name, found 'float'"},
        {"shader S(closure float c = 0) {}", "1:18: error: expected 'color' after 'closure', found 'float'"},
        {"} shader S() {}", "1:1: error: unexpected '}'"},
        {"shader S(float a[0] = 1) {}", "1:18: error: an array length is a whole number of at least 1"},
        {"shader S(float a = 1e) {}", "1:20: error: malformed number"},
    };
    for (const auto& [source, expected] : cases) {
        lwcore::OSLShader shader;
        std::string messages;
        EXPECT_FALSE(lwcore::ParseOSL(source, shader, messages)) << source;
        EXPECT_EQ(messages, expected) << source;
    }
}

// Classes and their counts are global to the core; resetting on both sides keeps a test that
// stopped early from changing the counts of the next.
class CoreOSLClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        LWTest_Reset();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
    }
    void TearDown() override { LWTest_Reset(); }
};

TEST_F(CoreOSLClasses, OneClassPerSourceCountedByNameAndGoneAtItsLastRelease)
{
    // Prefilled so that the check for an empty text proves a successful call clears the string.
    LWString messages("stale");
    const LWString cls = LW_ShaderClass_GetFromOSLString(kDefaultShader, &messages);
    ASSERT_FALSE(cls.empty());
    EXPECT_EQ(messages.str(), "");
    // rfind with position 0 can match at the start alone, which makes this a prefix test. The part
    // after the prefix has to differ between two texts that share a shader name, as the second
    // class below shows.
    EXPECT_EQ(cls.str().rfind("OSL_OSLShader_", 0), 0u) << cls.str();
    EXPECT_EQ(LWTest_ShaderClassReferences(cls.str()), 1);

    // The same text again: the same class, one more reference; another text another class.
    EXPECT_EQ(LW_ShaderClass_GetFromOSLString(kDefaultShader, nullptr), cls);
    EXPECT_EQ(LWTest_ShaderClassReferences(cls.str()), 2);
    const LWString other = LW_ShaderClass_GetFromOSLString("shader OSLShader(float f = 1) {}", nullptr);
    EXPECT_NE(other, cls);
    // Two gets and this Acquire make three references, matched by the three releases further down.
    LW_ShaderClass_Acquire(cls.c_str());
    EXPECT_EQ(LWTest_ShaderClassReferences(cls.str()), 3);

    // Described like any class: parameters with their defaults, then the outputs.
    const LWShaderGUIInfo* info = LW_ShaderGUIInfo_GetFromShaderClass(cls.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetClassName(), cls.c_str());
    EXPECT_STREQ(info->GetTypeName(), "OSLShader");
    ASSERT_EQ(info->GetParamCount(), 1);
    EXPECT_STREQ(info->GetParam(0)->GetName(), "inColor");
    EXPECT_EQ(info->GetParam(0)->GetType(), LW_GUITYPE_COLOR_RGB);
    EXPECT_EQ(info->GetParam(0)->GetDefaultCount(), 3);
    EXPECT_EQ(info->GetParam(0)->GetDefault(2), 1.0);
    ASSERT_EQ(info->GetOutputCount(), 1);
    EXPECT_STREQ(info->GetOutput(0)->GetName(), "outColor");
    ASSERT_EQ(info->GetUIItemCount(), 2);
    EXPECT_EQ(info->GetUIItem(1)->GetParamCount(), 1);

    // A node of the class takes its parameters with their defaults.
    LWShaderNode* node = LW_ShaderNode_Get("osl", cls.c_str());
    ASSERT_NE(node, nullptr);
    LWVector4 in;
    ASSERT_TRUE(node->GetParameterFloat4(node->GetParameterIndex("inColor"), in));
    // A colour has three defaults; read as four floats, the last one is filled with 1.
    EXPECT_EQ(in, (LWVector4{1, 1, 1, 1}));
    EXPECT_EQ(node->GetOutputIndex("outColor"), 0);
    LW_ShaderNode_Release(node);

    for (int i = 0; i < 3; ++i)
        LW_ShaderClass_Release(cls.c_str());
    EXPECT_EQ(LWTest_ShaderClassReferences(cls.str()), 0);
    EXPECT_EQ(LW_ShaderGUIInfo_GetFromShaderClass(cls.c_str()), nullptr);
    // A new node name, so the refusal is due to the class being gone and not to the earlier node.
    EXPECT_EQ(LW_ShaderNode_Get("osl2", cls.c_str()), nullptr);
    EXPECT_EQ(LWTest_ShaderClassReferences(other.str()), 1);
    LW_ShaderClass_Release(other.c_str());

    // Compiled again after it went: a class again.
    const LWString again = LW_ShaderClass_GetFromOSLString(kDefaultShader, nullptr);
    // The name follows from the source text, so it is the same even after the class itself went
    // away.
    EXPECT_EQ(again, cls);
    EXPECT_EQ(LWTest_ShaderClassReferences(again.str()), 1);
    LW_ShaderClass_Release(again.c_str());
}

TEST_F(CoreOSLClasses, FailuresGiveNoClassAndTheMessagesAndFilesReadLikeTexts)
{
    LWString messages;
    EXPECT_TRUE(LW_ShaderClass_GetFromOSLString("shader S(float a) {}", &messages).empty());
    EXPECT_EQ(messages.str(), "1:17: error: parameter 'a' needs a default value");
    // A null source is read as an empty one, and gives the message the reader has for an empty
    // text.
    EXPECT_TRUE(LW_ShaderClass_GetFromOSLString(nullptr, &messages).empty());
    EXPECT_EQ(messages.str(), "1:1: error: no shader declaration found");

    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("lw-osl-" + std::to_string(getpid()) + ".osl");
    std::ofstream(file) << kDefaultShader;
    const LWString fromFile = LW_ShaderClass_GetFromOSLFile(file.string().c_str(), &messages);
    // The path plays no part in the class: a file and a string with equal text share it. Both
    // calls took a reference, hence the count of 2 and the two releases at the end.
    EXPECT_EQ(fromFile, LW_ShaderClass_GetFromOSLString(kDefaultShader, nullptr));
    EXPECT_EQ(LWTest_ShaderClassReferences(fromFile.str()), 2);
    std::filesystem::remove(file);
    // The class still exists at this point, yet the call fails: the file is read anew, and a live
    // class does not answer for its path.
    EXPECT_TRUE(LW_ShaderClass_GetFromOSLFile(file.string().c_str(), &messages).empty());
    EXPECT_EQ(messages.str(), "error: cannot read the OSL file '" + file.string() + "'");
    LW_ShaderClass_Release(fromFile.c_str());
    LW_ShaderClass_Release(fromFile.c_str());
    EXPECT_EQ(LWTest_ShaderClassReferences(fromFile.str()), 0);
}

// Only regular files within 16 MB are read: a device would grow without end, a pipe would block.
TEST_F(CoreOSLClasses, SourcesThatAreNoRegularFileOrTooLargeAreRefusedNamingTheFile)
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lw-osl-files-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path fifo = folder / "pipe.osl", large = folder / "large.osl";
    // Nobody opens this pipe for writing, so an ordinary open for reading would wait and hang the
    // test. The core has to learn the file type without such an open.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(large) << kDefaultShader;
    // 16 << 20 is 16777216 bytes, and one more is the smallest size refused. The file starts with
    // a valid shader, so the refusal is checked on the size and not on a bad first line.
    std::filesystem::resize_file(large, (16u << 20) + 1);
    const struct {
        std::string path, said;
    } cases[] = {
        {"/dev/zero", "error: the OSL file '/dev/zero' is not a regular file"},
        {fifo.string(), "error: the OSL file '" + fifo.string() + "' is not a regular file"},
        {folder.string(), "error: the OSL file '" + folder.string() + "' is not a regular file"},
        {large.string(), "error: the OSL file '" + large.string() + "' is larger than 16 MB"},
    };
    for (const auto& c : cases) {
        LWString messages;
        EXPECT_TRUE(LW_ShaderClass_GetFromOSLFile(c.path.c_str(), &messages).empty()) << c.path;
        EXPECT_EQ(messages.str(), c.said);
    }
    std::filesystem::remove_all(folder);
}

} // namespace
