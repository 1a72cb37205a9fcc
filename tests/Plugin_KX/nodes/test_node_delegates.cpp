// The description functions of port conditions, reached as the host reaches them: through the
// evaluation of a description expression that names them without their tag.
#include "PublishedDeclarations.h"

#include "ShaderCatalogue.h"
#include "nodes/NDelegates.h"

#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

// Port values by port id and access mode; a port listed in `failing` answers an error.
struct PortValues {
    // The access mode is part of the key, so a value stored under mode 1 is not found by a read of
    // the same port in mode 3.
    std::map<std::pair<std::string, UInt32>, zentor::Data> values;
    std::vector<std::string> failing;
    std::vector<std::pair<std::string, UInt32>> asked;
    // Starts true and stays false after the first port id that is not interned, so one check at
    // the end covers all reads.
    bool internedIds = true;

    // The returned function keeps a pointer to this object, so the object must outlive every use
    // of the delegate. Reads of several evaluations add up in the same `asked` list.
    zentor::GetValueDelegate Delegate()
    {
        return [this](const zentor::Id& port, UInt32 mode) -> zentor::Result<zentor::Data> {
            // Recorded before the failing ports are looked up, so a read that ends in an error is
            // still listed.
            asked.push_back({port.GetString(), mode});
            internedIds = internedIds && port.IsInterned();
            for (const std::string& f : failing)
                if (f == port.GetString())
                    return ZENTOR_ERROR(IllegalState, "@port cannot be read");
            // A port without an entry answers an empty value and no error. Tests rely on this for
            // "nothing set"; errors have to be requested through `failing`.
            auto found = values.find({port.GetString(), mode});
            return found == values.end() ? zentor::Data() : found->second;
        };
    }
};

class NodeDelegatesTest : public PublishedDeclarationsTest {
protected:
    // The core data path is set before the catalogue is created, and both come after the base
    // set-up that brings up the host.
    void SetUp() override
    {
        PublishedDeclarationsTest::SetUp();
        LW_Renderer_SetCoreDataPath(LWString(std::string(LW_TEST_PLUGIN_DIR) + "/core"));
        ASSERT_TRUE(ShaderCatalogue::Create());
    }
    // Undoes the set-up in reverse: the catalogue goes first, while the host of the base class
    // still exists.
    void TearDown() override
    {
        ShaderCatalogue::Destroy();
        PublishedDeclarationsTest::TearDown();
    }

    // The condition's answer; fails the test when the evaluation gives no bool.
    bool Evaluate(const std::string& expression, PortValues& ports, const char* nodeId = "node.id")
    {
        zentor::Result<zentor::Data> r =
            Host().EvaluateDescriptionExpression(expression, zentor::Id(nodeId), ports.Delegate());
        EXPECT_TRUE(r.IsOk()) << expression << ": " << r.GetError().ToString();
        // A result of another type gives a null pointer here. The function then returns false, but
        // the expectation below has already failed the test, so a case that expects false cannot
        // pass by accident.
        const bool* answer = r.IsOk() ? r->GetPtr<bool>() : nullptr;
        EXPECT_NE(answer, nullptr) << expression;
        return answer && *answer;
    }
};

// The id holds the class name in lower case, while the expressions below name the class as
// "TestShaderRules".
const std::string kRulesNode = "lorvane4kx.nodes.core.testshaderrules";

} // namespace

TEST_F(NodeDelegatesTest, TheThreeFunctionsAreDeclaredUnderTheirTaggedIds)
{
    ASSERT_TRUE(g_descriptionFunctionsDeclared);
    std::map<std::string, std::vector<std::string>> parameters;
    // The declarations are shared by the whole process, so the id prefix picks out the functions
    // under test. Comparing the collected map as a whole also catches an additional function with
    // that prefix.
    for (const zentor::DescriptionFunctionDeclaration& f : zentor::StaticDeclarations().descriptionFunctions) {
        if (f.id.GetString().rfind("lorvane4kx.nodes.core.", 0) != 0)
            continue;
        EXPECT_EQ(f.flags, 4u) << f.id.GetString();
        EXPECT_EQ(f.resultType.GetString(), zentor::types::kBool) << f.id.GetString();
        // Parameters are appended in declaration order, because the expressions pass their
        // arguments by position.
        for (const zentor::DescriptionFunctionParameter& p : f.parameters)
            parameters[f.id.GetString()].push_back(p.name + ":" + p.dataType.GetString());
    }
    const std::string delegate = std::string("getValueDelegate:") + kGetValueDelegateTypeId;
    EXPECT_EQ(parameters, (std::map<std::string, std::vector<std::string>>{
                              {"lorvane4kx.nodes.core.node_param_enabled@2f5e3428ca9b1225",
                               {"nodeName:zentor.String", "paramNameInternal:zentor.String", delegate}},
                              {"lorvane4kx.nodes.core.node_param_visible@2f5e3428ca9b1225",
                               {"nodeName:zentor.String", "paramNameInternal:zentor.String", delegate}},
                              {"lorvane4kx.nodes.core.storeaov_group_visible@8d2f1405cc9a3d84",
                               {"nodeId:zentor.String", "inputIndex:int", delegate}},
                          }));
}

TEST_F(NodeDelegatesTest, ParameterConditionsReadTheDrivingPortsOfTheClassesNode)
{
    // The cases below keep raw pointers into these two strings, so they must stay alive and
    // unchanged until the loop ends.
    const std::string enabled = "lorvane4kx.nodes.core.node_param_enabled(\"TestShaderRules\";\"extra\";getvaluedelegate)";
    const std::string visible =
        "lorvane4kx.nodes.core.node_param_visible(\"TestShaderRules\";\"details\";getvaluedelegate)";
    struct Case {
        const char* expression;
        const char* port;
        zentor::Data value;
        bool answer;
    };
    // Negative enumeration values are stored as 65535 minus the value: -3 becomes 65538, which is
    // 0x10002. It must be decoded before the comparison, and both -3 and 0 leave "extra" disabled.
    const Case cases[] = {
        {enabled.c_str(), "preset", zentor::Data(Int64(1)), true},
        {enabled.c_str(), "preset", zentor::Data(Int64(2)), true},
        {enabled.c_str(), "preset", zentor::Data(Int64(0)), false},
        {enabled.c_str(), "preset", zentor::Data(Int64(0x10002)), false}, // the stored form of -3
        {enabled.c_str(), "preset", zentor::Data(1.0), false},            // not an integer: 0
        {enabled.c_str(), "preset", zentor::Data(), false},               // no value: 0
        {visible.c_str(), "enabled", zentor::Data(true), true},
        {visible.c_str(), "enabled", zentor::Data(false), false},
        {visible.c_str(), "enabled", zentor::Data(Int64(1)), false},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so the count of reads below belongs to one evaluation.
        PortValues ports;
        const std::string port = kRulesNode + "." + c.port;
        ports.values[{port, 1}] = c.value;
        EXPECT_EQ(Evaluate(c.expression, ports), c.answer) << c.expression << " " << c.value.ToString();
        // One read is expected even though the class has two driving ports: the enable condition
        // asks for "preset" and the visible condition for "enabled". It is an assertion because
        // the next line indexes the list.
        ASSERT_EQ(ports.asked.size(), 1u);
        EXPECT_EQ(ports.asked[0], (std::pair<std::string, UInt32>{port, 1}));
        EXPECT_TRUE(ports.internedIds);
    }
}

TEST_F(NodeDelegatesTest, ParameterConditionsThatCannotBeEvaluatedAnswerTrue)
{
    PortValues ports;
    // The driving port of "extra" answers an error. The condition turns it into true, so the
    // evaluation itself still succeeds and the parameter stays usable.
    ports.failing.push_back(kRulesNode + ".preset");
    EXPECT_TRUE(Evaluate("lorvane4kx.nodes.core.node_param_enabled(\"TestShaderRules\";\"extra\";getvaluedelegate)",
                         ports));
    // Holds no values, so a true answer cannot come from a port. "details" has a visible condition
    // in the test above, but here it is asked for its enabled state.
    PortValues none;
    for (const char* expression : {
             "lorvane4kx.nodes.core.node_param_enabled(\"NoSuchClass\";\"extra\";getvaluedelegate)",
             "lorvane4kx.nodes.core.node_param_visible(\"TestShaderRules\";\"size\";getvaluedelegate)",
             "lorvane4kx.nodes.core.node_param_enabled(\"TestShaderRules\";\"details\";getvaluedelegate)",
         })
        EXPECT_TRUE(Evaluate(expression, none)) << expression;
}

// What the core's conditions receive: one value per condition input, enumerations decoded,
// switches 1 and 0, every other kind 0; a class without inputs asks no port.
TEST_F(NodeDelegatesTest, ConditionInputsReachTheCoreDecoded)
{
    const std::string node = "lorvane4kx.nodes.core.testshaderconditions";
    auto enabled = [](const char* param) {
        return std::string("lorvane4kx.nodes.core.node_param_enabled(\"TestShaderConditions\";\"") + param +
               "\";getvaluedelegate)";
    };
    struct Case {
        const char* param;
        const char* port;
        zentor::Data value;
        bool answer;
    };
    // The stored form 0x10001 is 65537, and 65535 - 65537 gives -2, which enables "back" and not
    // "three". For "still", the 5.0 in a float port reaches the core as 0.
    const Case cases[] = {
        {"three", "mode", zentor::Data(Int64(3)), true},
        {"three", "mode", zentor::Data(Int64(0x10001)), false},
        {"back", "mode", zentor::Data(Int64(0x10001)), true}, // the stored form of -2
        {"back", "mode", zentor::Data(Int64(3)), false},
        {"still", "amount", zentor::Data(5.0), true},         // a float input is 0 for the core
        {"amount", "mode", zentor::Data(Int64(3)), true},     // no pair names the parameter
    };
    for (const Case& c : cases) {
        PortValues ports;
        // One port gets a value; the other input answers empty and counts as 0.
        ports.values[{node + "." + c.port, 1}] = c.value;
        EXPECT_EQ(Evaluate(enabled(c.param), ports), c.answer) << c.param << " " << c.value.ToString();
        // Every input of the enable conditions is read, once.
        std::vector<std::string> asked;
        for (const auto& [port, mode] : ports.asked) {
            asked.push_back(port);
            EXPECT_EQ(mode, 1u);
        }
        // The order of the reads matters too: "mode" comes before "amount", whichever parameter is
        // asked about and even when no condition names it.
        EXPECT_EQ(asked, (std::vector<std::string>{node + ".mode", node + ".amount"})) << c.param;
    }
    PortValues shown;
    shown.values[{node + ".toggle", 1}] = zentor::Data(false);
    EXPECT_FALSE(Evaluate("lorvane4kx.nodes.core.node_param_visible(\"TestShaderConditions\";\"either\";"
                          "getvaluedelegate)",
                          shown));
    // The visible condition has its own input list: "toggle" is read, and the two inputs of the
    // enable conditions are not.
    EXPECT_EQ(shown.asked.size(), 1u);

    PortValues bare;
    EXPECT_TRUE(Evaluate("lorvane4kx.nodes.core.node_param_enabled(\"TestShaderA\";\"amount\";getvaluedelegate)", bare));
    EXPECT_TRUE(bare.asked.empty());
}

TEST_F(NodeDelegatesTest, AnAOVStoreGroupIsShownWhenInUseOrWhenEveryGroupBeforeItIs)
{
    // Evaluate passes this id to the host, which puts it in the place of $NODEID$; the port ids
    // built below must therefore start with it.
    const char* node = "lorvane4kx.nodes.core.storescalartoaov";
    auto shown = [&](PortValues& ports, int group) {
        return Evaluate("lorvane4kx.nodes.core.storeaov_group_visible(\"$NODEID$\";" + std::to_string(group) +
                            ";getvaluedelegate)",
                        ports, node);
    };
    // Mode 3 asks about the connection of the input port, while the name below is read as a plain
    // value in mode 1.
    auto fed = [&](PortValues& ports, int group) {
        ports.values[{std::string(node) + ".aov_input" + std::to_string(group), 3}] = zentor::Data(Int64(1));
    };
    auto named = [&](PortValues& ports, int group, const char* name) {
        ports.values[{std::string(node) + ".aov_name" + std::to_string(group), 1}] = zentor::Data(HostString(name));
    };

    PortValues unused;
    named(unused, 1, ""); // an empty name is no use
    // Group 0 has no group before it, so it is shown although nothing is in use. Group 1 is hidden
    // because group 0 is unused and its own name is empty.
    EXPECT_TRUE(shown(unused, 0));
    EXPECT_FALSE(shown(unused, 1));
    EXPECT_FALSE(shown(unused, 2));
    // The list spans all three calls above, yet it begins with group 1: group 0 was answered
    // without reading a port.
    EXPECT_EQ(unused.asked[0], (std::pair<std::string, UInt32>{std::string(node) + ".aov_input1", 3}));

    PortValues first;
    fed(first, 0);
    EXPECT_TRUE(shown(first, 1));
    EXPECT_FALSE(shown(first, 2));

    // Groups 0 and 3 are in use. Group 3 is shown for its own sake, group 1 because group 0 is
    // used, and group 2 stays hidden because group 1 is not.
    PortValues gap;
    named(gap, 0, "diffuse");
    named(gap, 3, "specular");
    EXPECT_TRUE(shown(gap, 3));
    EXPECT_TRUE(shown(gap, 1));
    EXPECT_FALSE(shown(gap, 2));

    // A group whose ports cannot be read counts as not in use.
    PortValues broken;
    fed(broken, 0);
    broken.failing.push_back(std::string(node) + ".aov_input1");
    // The unreadable group 1 breaks the chain for group 2. Group 1 itself is still shown, since
    // group 0 before it is fed.
    EXPECT_FALSE(shown(broken, 2));
    EXPECT_TRUE(shown(broken, 1));
    // A name that is no text does not put a group in use either.
    PortValues odd;
    odd.values[{std::string(node) + ".aov_name0", 1}] = zentor::Data(Int64(5));
    EXPECT_FALSE(shown(odd, 1));
}
