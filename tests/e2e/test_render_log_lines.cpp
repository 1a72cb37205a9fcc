// What a render from the command line tells the user: errors and warnings of the plug-in reach
// the console without any console-logging option, with or without a user interface, and once.
#include <gtest/gtest.h>

#include "support/RunKxhost.h"
#include "../Plugin_KX/support/ScopedEnv.h"

#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

// The node-material example with its ramp fed by the material it colours: a reference cycle.
TEST(RenderLogLines, AReferenceCycleIsReportedOnTheConsoleAtTheDefaultLevel)
{
    const fs::path work = E2ETempFolder("loglines");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy(examples / "tex", work / "tex", fs::copy_options::recursive);
    Json::Value doc;
    {
        std::ifstream in(examples / "node_material.kxd");
        std::string errors;
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, &errors)) << errors;
    }
    Json::Value& wires = doc["document"]["materials"][0]["nodeSpaces"]["lorvane4kx.class.nodespace"]["wires"];
    bool rewired = false;
    for (Json::Value& wire : wires) {
        if (wire[1][0].asString() == "ramp" && wire[1][2].asString() == "lorvane4kx.nodes.core.lwramp.input") {
            wire[0][0] = "material";
            wire[0][2] = "lorvane4kx.nodes.core.material.outcolor";
            rewired = true;
        }
    }
    ASSERT_TRUE(rewired);
    const fs::path document = work / "cycle.kxd";
    {
        std::ofstream out(document);
        out << Json::writeString(Json::StreamWriterBuilder(), doc);
    }

    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string line = "Lorvane Error: NodeMaterial 'Checker Glow': Reference cycle detected";
    const std::string profile = " --profile '" + (work / "profile").string() + "'";
    // Without and with a user interface; a more verbose console level adds its lines and prints
    // the error still once.
    for (const char* options : {"--headless", "", "--headless -lorvane-log-console info"}) {
        RunResult r = RunKxhost(std::string(options) + profile + " --document '" + document.string() + "' --render");
        EXPECT_EQ(Occurrences(r.output, line), 1u) << "'" << options << "'\n" << r.output;
        if (std::string(options).find("info") != std::string::npos) {
            EXPECT_NE(r.output.find("Lorvane Info: "), std::string::npos) << r.output;
        }
    }
    fs::remove_all(work);
}

// A graph node of a class the core does not know is read while the graph nodes register, before
// the message plug-in and the console level exist: its line still reaches the console, once.
TEST(RenderLogLines, AnUnknownShaderClassReadAtStartUpIsReported)
{
    const fs::path work = E2ETempFolder("unknownclass");
    std::string text;
    {
        std::ifstream in(fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes/graph_material.kxd");
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const std::string known = "\"1001\": \"LWColorMix\"";
    const size_t at = text.find(known);
    ASSERT_NE(at, std::string::npos);
    text.replace(at, known.size(), "\"1001\": \"LWGoneClass\"");
    const fs::path document = work / "gone.kxd";
    std::ofstream(document) << text;

    ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
    const std::string line = "Lorvane Error: Could not find shader metadata for class 'LWGoneClass'";
    for (const char* options : {"--headless", "", "-lorvane-log-console debug"}) {
        RunResult r = RunKxhost(std::string(options) + " --profile '" + (work / "profile").string() + "' --document '" +
                                document.string() + "'");
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(Occurrences(r.output, line), 1u) << "'" << options << "'\n" << r.output;
    }
    fs::remove_all(work);
}
