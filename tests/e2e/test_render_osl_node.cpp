// The OSL example: a quad facing the camera whose node material takes its diffuse colour from an
// OSL node with inline source. The core reads the shader's parameters but does not run it, so the
// quad shows lit in the output's default (0, 0.5, 1); the core's call record shows the node.
#include <gtest/gtest.h>

#include "support/Pictures.h"
#include "support/RunKxhost.h"

#include <json/json.h>
#include <lw/lwrecordtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace e2e;

namespace {

// The record holds each call's kind as a number, so the enumerators are cast to int once here and
// compared directly with the JSON field.
constexpr int kNodeGet = int(LWTestCallKind::NodeGet), kParameterIndex = int(LWTestCallKind::ParameterIndex),
              kInputIndex = int(LWTestCallKind::InputIndex), kSetFloat3 = int(LWTestCallKind::SetFloat3),
              kSetFloat4 = int(LWTestCallKind::SetFloat4), kSetNode = int(LWTestCallKind::SetNode);

// One node's state, built up by replaying its calls. Colours and links are keyed by parameter name
// because the set calls carry only an index, which the earlier lookups translate.
struct RecordedNode {
    std::string name, cls;
    std::map<int, std::string> parameters; // index -> name, as the translator asked
    std::map<std::string, std::vector<double>> colors;
    std::map<std::string, std::string> links; // parameter -> source node id
};

// The record's nodes by their ids, with the colours and links set on them.
std::map<std::string, RecordedNode> ReadRecord(const fs::path& record, std::string& error)
{
    std::map<std::string, RecordedNode> nodes;
    std::istringstream lines(ReadAll(record));
    std::string line;
    Json::CharReaderBuilder builder;
    // The record has one JSON object a line and is replayed in file order: a node must be got
    // before its calls count, and an index looked up before a set call that uses it.
    while (std::getline(lines, line)) {
        Json::Value call;
        std::string problem;
        std::istringstream in(line);
        // One unreadable line gives up the whole record: the caller gets an empty map and an error
        // that quotes the line.
        if (!Json::parseFromStream(builder, in, &call, &problem)) {
            error = problem + ": " + line;
            return {};
        }
        const int kind = call["kind"].asInt();
        const std::string id = call["node"].asString();
        if (kind == kNodeGet) {
            // Getting an id again replaces its entry, so parameters, colours and links gathered
            // before are dropped.
            nodes[id] = RecordedNode{call["name"].asString(), call["text"].asString(), {}, {}, {}};
            continue;
        }
        auto node = nodes.find(id);
        // Calls on an id that no earlier NodeGet introduced are passed over.
        if (node == nodes.end())
            continue;
        const int index = call["index"].asInt();
        if (kind == kParameterIndex || kind == kInputIndex) {
            // A negative index is no usable key, so such a lookup leaves the map as it was.
            if (index >= 0)
                node->second.parameters[index] = call["name"].asString();
        } else if (kind == kSetFloat3 || kind == kSetFloat4) {
            std::vector<double> v;
            // Only the first three components are kept, so both setters compare alike: (1, 0, 0,
            // 1) is stored as {1, 0, 0}.
            for (int i = 0; i < 3; ++i)
                v.push_back(call["values"][i].asDouble());
            // If index 3 was looked up as "inColor", the colour lands under "inColor"; an index
            // never looked up lands under the empty name. A later set of the same parameter
            // overwrites the earlier one.
            node->second.colors[node->second.parameters[index]] = v;
        } else if (kind == kSetNode) {
            node->second.links[node->second.parameters[index]] = call["source"].asString();
        }
    }
    return nodes;
}

// Checks the hue rather than exact values, since the light scales all channels: the default (0,
// 0.5, 1) keeps blue / green at 2 however bright it is. The log only serves the failure messages.
void ExpectLitBlue(const Image& image, const std::string& log)
{
    const int r = ChannelIndex(image, "R"), g = ChannelIndex(image, "G"), b = ChannelIndex(image, "B");
    // The quad covers x 54-266, y 14-226 (see the node-material example).
    for (const auto& [x, y] : {std::pair{160, 120}, std::pair{90, 50}, std::pair{230, 200}}) {
        const double red = At(image, r, x, y), green = At(image, g, x, y), blue = At(image, b, x, y);
        EXPECT_LT(std::abs(red), 0.01) << x << "," << y << "\n" << log;
        EXPECT_GT(green, 0.05) << x << "," << y << "\n" << log;
        // With green at 0.3, blue may lie between 0.57 and 0.63.
        EXPECT_NEAR(blue / green, 2.0, 0.1) << x << "," << y << " (" << red << ", " << green << ", " << blue << ")";
    }
}

// A node of the compiled class with "inColor" (1, 0, 0) from the node's port, feeding the
// material's diffuse colour.
void ExpectRecordedNetwork(const fs::path& record)
{
    std::string error;
    const std::map<std::string, RecordedNode> nodes = ReadRecord(record, error);
    // A failed ASSERT here returns from this helper only; the calling test goes on.
    ASSERT_TRUE(error.empty()) << error;
    std::string oslId, materialId;
    for (const auto& [id, node] : nodes) {
        // rfind from position 0 matches only at the start, so whatever follows the prefix in the
        // class name is left open. If several nodes match, the last in id order is taken.
        if (node.cls.rfind("OSL_Tint_", 0) == 0)
            oslId = id;
        if (node.cls == "Material")
            materialId = id;
    }
    ASSERT_FALSE(oslId.empty()) << "no node of the compiled class in " << record;
    ASSERT_FALSE(materialId.empty());
    const RecordedNode& osl = nodes.at(oslId);
    ASSERT_EQ(osl.colors.count("inColor"), 1u) << osl.name;
    EXPECT_EQ(osl.colors.at("inColor"), (std::vector<double>{1, 0, 0}));
    const RecordedNode& material = nodes.at(materialId);
    ASSERT_EQ(material.links.count("diffuse_color"), 1u);
    // A link stores the source's node id, so it is compared with the map key, not with the node's
    // name.
    EXPECT_EQ(material.links.at("diffuse_color"), oslId);
}

} // namespace

TEST(e2e, OslNodeRender)
{
    const fs::path work = E2ETempFolder("oslnode");
    fs::create_directories(work / "profile");
    const fs::path examples = fs::path(LW_TEST_FIXTURES_DIR) / "../../examples/scenes";
    fs::copy_file(examples / "osl_node.kxd", work / "osl_node.kxd");

    RunResult r = RenderWithRecord(work, work / "osl_node.kxd", work / "calls.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("Assertion failed"), std::string::npos) << r.output;
    Image image;
    ASSERT_TRUE(ReadImage(work / "render" / "osl_node.exr", image)) << r.output;
    ASSERT_EQ(image.width, 320);
    ASSERT_EQ(image.height, 240);
    const std::string log = ReadAll(work / "profile" / "Lorvane" / "log.html");
    ExpectLitBlue(image, log);
    // Outside the quad: the black environment.
    const int alpha = ChannelIndex(image, "A");
    // Pixel (10, 10) lies left of x 54 and above y 14, so nothing covers it.
    EXPECT_LT(At(image, alpha, 10, 10), 0.001f);

    // The message is matched in two parts so that the shader's name between them stays open; the
    // second search starts at the first hit.
    const std::string notEvaluated = "OSL shader '";
    const size_t first = log.find(notEvaluated);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("is not evaluated; its outputs keep their defaults", first), std::string::npos) << log;
    // Starting one character further on finds only a second occurrence.
    EXPECT_EQ(log.find(notEvaluated, first + 1), std::string::npos) << "said once\n" << log;
    for (const char* line : {"Could not Update Shader Graph", "error:"})
        EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;

    ExpectRecordedNetwork(work / "calls.jsonl");

    // Saved and read again, the node keeps its source and its shader's ports.
    r = RunKxhost("--headless --profile '" + (work / "profile").string() + "' --document '" +
                  (work / "osl_node.kxd").string() + "' --save-as '" + (work / "saved.kxd").string() + "'");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Json::Value saved;
    {
        std::ifstream in(work / "saved.kxd");
        Json::CharReaderBuilder builder;
        std::string problem;
        ASSERT_TRUE(Json::parseFromStream(builder, in, &saved, &problem)) << problem;
    }
    const std::string savedText = ReadAll(work / "saved.kxd");
    EXPECT_NE(savedText.find("sourcecode"), std::string::npos);
    // A missing step on this path gives a null value, the loop below then runs zero times, and the
    // ASSERT on oslNode reports it with the saved text.
    const Json::Value& space = saved["document"]["materials"][0]["nodeSpaces"]["lorvane4kx.class.nodespace"];
    const Json::Value* oslNode = nullptr;
    for (const Json::Value& node : space["nodes"])
        if (node["asset"].asString() == "lorvane4kx.node.osl")
            oslNode = &node;
    ASSERT_NE(oslNode, nullptr) << savedText;
    const Json::Value source = (*oslNode)["inputs"]["lorvane4kx.node.osl.internal.sourcecode"]["constant"];
    EXPECT_NE(source.asString().find("color inColor = color(1, 0, 0)"), std::string::npos) << savedText;
    EXPECT_TRUE((*oslNode)["outputs"].isMember("lorvane4kx.node.osl.outcolor")) << savedText;

    // The second render writes the same picture name, although its document is saved.kxd. Without
    // this removal the first run's picture could pass for the second's.
    fs::remove_all(work / "render");
    r = RenderWithRecord(work, work / "saved.kxd", work / "saved-calls.jsonl");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    Image again;
    ASSERT_TRUE(ReadImage(work / "render" / "osl_node.exr", again)) << r.output;
    ExpectLitBlue(again, ReadAll(work / "profile" / "Lorvane" / "log.html"));
    ExpectRecordedNetwork(work / "saved-calls.jsonl");
    // Reached only if no ASSERT in this body has returned early; after such a failure the folder
    // stays on disk.
    fs::remove_all(work);
}
