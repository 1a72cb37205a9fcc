// Proxy object lists: the JSON text read and written, the ordered set of rules, the rule applied
// to a loaded core proxy, and the texts the list editor shows and the object stores.
#include <gtest/gtest.h>

#include "Proxy/ProxyObjectList.h"

#include <lw/lwcore.h>
#include <lw/lwlight.h>
#include <lw/lwproxy.h>
#include <lw/lwscenetest.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// name:type:state per rule, in list order.
std::vector<std::string> Describe(const ProxyObjectList& list)
{
    std::vector<std::string> out;
    for (const ProxyObjectRule& r : list.GetRules())
        out.push_back(r.name + ":" + std::to_string(r.type) + ":" + std::to_string(r.state));
    return out;
}

std::vector<std::string> Read(const std::string& text)
{
    ProxyObjectList list;
    list.FromJson(HostString(text.c_str()));
    return Describe(list);
}

LWArray<LWString> Names(std::initializer_list<const char*> names)
{
    LWArray<LWString> out;
    for (const char* n : names)
        out.push_back(LWString(n));
    return out;
}

} // namespace

TEST(ProxyObjectListJson, ReadsItsStepsAndSkipsWhatIsOutOfRange)
{
    struct Case {
        const char* text;
        std::vector<std::string> rules;
    };
    const Case cases[] = {
        // Another format, or the right one written as a real number: nothing.
        {R"({"format":2,"objects":[{"type":0,"name":"a","state":1}]})", {}},
        {R"({"format":1.0,"objects":[{"type":0,"name":"a","state":1}]})", {}},
        // A null entry ends the reading.
        {R"({"format":1,"objects":[{"type":0,"name":"a","state":1},null,{"type":0,"name":"b","state":1}]})", {"a:0:1"}},
        // The first rule of a key wins.
        {R"({"format":1,"objects":[{"type":1,"name":"k","state":0},{"type":1,"name":"k","state":1}]})", {"k:1:0"}},
        // Missing members read as 0 and empty.
        {R"({"format":1,"objects":[{"type":2,"name":"nostate"},{"name":"notype","state":1},{"type":3,"state":2}]})",
         {"notype:0:1", "nostate:2:0", ":3:2"}},
        // Out of range, not an object, or of a type the reader cannot convert: skipped.
        {R"({"format":1,"objects":[{"type":5,"name":"t5","state":1},{"type":-1,"name":"neg","state":1},
            {"type":1,"name":"s3","state":3},7,{"type":"1","name":"text","state":1},{"type":0,"name":4,"state":1},
            {"type":4,"name":"good","state":2}]})",
         {"good:4:2"}},
        // Unknown keys are ignored.
        {R"({"format":1,"extra":true,"objects":[{"type":0,"name":"a","state":1,"colour":"red"}]})", {"a:0:1"}},
        {"", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.text), c.rules) << c.text;
}

TEST(ProxyObjectListJson, UnreadableTextsGiveAnEmptyListAndTheirReason)
{
    struct Case {
        const char* text;
        const char* reason;
    };
    ProxyObjectList list;
    for (const Case& c : {Case{"{\"format\":1,\"objects\":[", "not valid JSON"}, Case{"[1,2]", "not a JSON object"},
                          Case{R"({"format":2,"objects":[]})", "format"}, Case{R"({"objects":[]})", "format"},
                          Case{R"({"format":1})", "objects"}, Case{R"({"format":1,"objects":{}})", "objects"}}) {
        list.Insert({"stale", 0, 1});
        std::string reason;
        EXPECT_FALSE(list.FromJson(HostString(c.text), &reason)) << c.text;
        EXPECT_TRUE(list.IsEmpty()) << c.text;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.text << ": " << reason;
    }
    EXPECT_TRUE(list.FromJson(HostString()));
}

TEST(ProxyObjectListJson, WritesRulesInKeyOrderWithSortedKeysAndOneLineFeed)
{
    ProxyObjectList list;
    EXPECT_TRUE(list.Insert({"b", 1, 0}));
    EXPECT_TRUE(list.Insert({"z", 0, 1}));
    EXPECT_FALSE(list.Insert({"z", 0, 2}));
    HostString text;
    list.ToJson(text);
    EXPECT_EQ(text.ToUtf8(),
              "{\"format\":1,\"objects\":[{\"name\":\"z\",\"state\":1,\"type\":0},{\"name\":\"b\",\"state\":0,\"type\":1}]}\n");
    // A name that begins another sorts first; names compare by their bytes.
    list.Insert({"ab", 0, 1});
    list.Insert({"a", 0, 1});
    list.Insert({"Z", 0, 1});
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"Z:0:1", "a:0:1", "ab:0:1", "z:0:1", "b:1:0"}));
    // What is written reads back as the same list.
    list.ToJson(text);
    EXPECT_EQ(Read(text.ToUtf8()), Describe(list));
    ProxyObjectList empty;
    empty.ToJson(text);
    EXPECT_TRUE(text.IsEmpty());
}

// Names of ill-formed UTF-8 (a surrogate's bytes, a cut sequence) read as U+FFFD in their
// place, and what is written of them reads back the same.
TEST(ProxyObjectListJson, IllFormedNamesReadAsReplacementsAndSurviveBeingWritten)
{
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string json, name;
    } cases[] = {{"\xed\xa0\x80", r + r + r},
                 {"a\xe2\x82", "a" + r},
                 {"\xf0\x9f\x99\x82", "\xf0\x9f\x99\x82"}};
    for (const Case& c : cases) {
        const std::string text = R"({"format": 1, "objects": [{"type": 0, "name": ")" + c.json + R"(", "state": 1}]})";
        ProxyObjectList list;
        ASSERT_TRUE(list.FromJson(HostString(text.c_str(), Int64(text.size())))) << c.json;
        ASSERT_EQ(list.GetRules().size(), 1u);
        EXPECT_EQ(list.GetRules().begin()->name, c.name) << c.json;
        HostString written;
        list.ToJson(written);
        EXPECT_EQ(Read(written.ToUtf8()), Describe(list)) << c.json;
    }
}

TEST(ProxyObjectListModes, StatesSwitchObjectsAsTheModeSays)
{
    struct Case {
        Int32 state, mode;
        bool on;
    };
    for (const Case& c : {Case{1, 0, true}, Case{0, 0, false}, Case{2, 0, false}, Case{1, 1, false}, Case{0, 1, true},
                          Case{2, 1, false}, Case{0, 2, true}, Case{2, 2, true}, Case{1, 7, true}})
        EXPECT_EQ(IsProxyObjectEnabled(c.state, c.mode), c.on) << c.state << " in mode " << c.mode;
    EXPECT_EQ(StripProxyNamePrefix("doc.kxd:lamp:2"), "lamp:2");
    EXPECT_EQ(StripProxyNamePrefix("lamp"), "lamp");
    EXPECT_EQ(StripProxyNamePrefix(":"), "");
}

TEST(ProxyObjectListText, EditorTextNamesEveryHeaderObjectAndStoredTextIsEmptyWhileAllAreOn)
{
    LWProxyHeaderData* header = LWTest_NewProxyHeaderData();
    header->objectNames[PROXYKIND_MESH] = Names({"A", "B"});
    header->objectNames[PROXYKIND_LIGHT] = Names({"Key"});
    HostString shown;
    BuildProxyObjectListJson(HostString(), header, shown);
    EXPECT_EQ(Read(shown.ToUtf8()), (std::vector<std::string>{"A:0:1", "B:0:1", "Key:1:1"}));
    // A stored rule keeps its state; one for an object the file no longer has stays.
    BuildProxyObjectListJson(HostString(R"({"format":1,"objects":[{"type":0,"name":"B","state":0},
        {"type":0,"name":"Gone","state":1}]})"),
                             header, shown);
    EXPECT_EQ(Read(shown.ToUtf8()), (std::vector<std::string>{"A:0:1", "B:0:0", "Gone:0:1", "Key:1:1"}));

    HostString stored(HostString("left over"));
    auto edited = [](std::vector<ProxyObjectRule> rules) {
        ProxyObjectList list;
        for (const auto& r : rules)
            list.Insert(r);
        HostString text;
        list.ToJson(text);
        return text;
    };
    NormalizeProxyObjectListJson(edited({{"A", 0, 1}, {"B", 0, 1}, {"Key", 1, 1}}), stored, header);
    EXPECT_TRUE(stored.IsEmpty());
    // A rule for a name the header does not list changes nothing by itself.
    NormalizeProxyObjectListJson(edited({{"A", 0, 1}, {"B", 0, 1}, {"Key", 1, 1}, {"Gone", 0, 0}}), stored, header);
    EXPECT_TRUE(stored.IsEmpty());
    // One object off: every rule is stored, the stale one too.
    NormalizeProxyObjectListJson(edited({{"A", 0, 1}, {"B", 0, 0}, {"Key", 1, 1}, {"Gone", 0, 1}}), stored, header);
    EXPECT_EQ(Read(stored.ToUtf8()), (std::vector<std::string>{"A:0:1", "B:0:0", "Gone:0:1", "Key:1:1"}));
    // An object the edited list leaves out differs too.
    NormalizeProxyObjectListJson(edited({{"A", 0, 1}, {"Key", 1, 1}}), stored, header);
    EXPECT_EQ(Read(stored.ToUtf8()), (std::vector<std::string>{"A:0:1", "Key:1:1"}));

    ProxyObjectList list;
    EXPECT_FALSE(list.DiffersFromDefault(LWArray<LWString>(), PROXYKIND_MESH));
    EXPECT_TRUE(list.DiffersFromDefault(Names({"A"}), PROXYKIND_MESH));
    list.AddMissingObjects(Names({"A", "A", "C"}), PROXYKIND_MESH);
    EXPECT_EQ(Describe(list), (std::vector<std::string>{"A:0:1", "C:0:1"}));
    EXPECT_FALSE(list.DiffersFromDefault(Names({"C", "A"}), PROXYKIND_MESH));
    EXPECT_TRUE(list.DiffersFromDefault(Names({"A"}), PROXYKIND_LIGHT));
    LW_ProxyHeaderData_Delete(header);
}

namespace {

// A loaded core proxy of two meshes and two lights, one of each named "doc.kxd:lamp".
class ProxyRules : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("lw-rules-" + std::to_string(getpid()) + ".lw"))
                                     .string();
        LWScene* scene = LW_Scene_New();
        LWCamera* camera = LW_Camera_New();
        LWMesh* lampMesh = LW_Mesh_New("doc.kxd:lamp@1");
        LWMesh* floor = LW_Mesh_New("doc.kxd:floor@2");
        LWLight* prefixed = LW_Light_New("doc.kxd:lamp@3", "m");
        LWLight* plain = LW_Light_New("lamp", "m");
        scene->AddMesh(lampMesh);
        scene->AddMesh(floor);
        scene->AddLight(prefixed);
        scene->AddLight(plain);
        LWProxy* saver = LW_Proxy_New("saver");
        ASSERT_TRUE(saver->SaveScene(scene, camera, path.c_str(), true));
        LW_Proxy_Delete(saver);
        proxy = LW_Proxy_New("doc.kxd:Proxy@9");
        ASSERT_TRUE(proxy->LoadFile(path.c_str()));
        std::filesystem::remove(path);
        LW_Scene_Delete(scene);
        LW_Camera_Delete(camera);
        LW_Mesh_Delete(lampMesh);
        LW_Mesh_Delete(floor);
        LW_Light_Delete(prefixed);
        LW_Light_Delete(plain);
    }
    void TearDown() override { LW_Proxy_Delete(proxy); }

    // on/off per object, meshes then lights.
    std::string Switches() const
    {
        std::string out;
        for (Int32 kind : {PROXYKIND_MESH, PROXYKIND_LIGHT})
            for (uint32_t i = 0; i < proxy->GetObjectCount(kind); ++i)
                out += proxy->IsObjectEnabled(kind, i) ? '1' : '0';
        return out;
    }

    LWProxy* proxy = nullptr;
};

} // namespace

TEST_F(ProxyRules, LightsMatchAfterTheirPrefixMeshesByTheWholeName)
{
    ASSERT_EQ(Switches(), "1111");
    ProxyObjectRule{"lamp", PROXYKIND_LIGHT, 0}.Apply(proxy, 0);
    EXPECT_EQ(Switches(), "1100");
    ProxyObjectRule{"lamp", PROXYKIND_MESH, 0}.Apply(proxy, 0);
    EXPECT_EQ(Switches(), "1100");
    ProxyObjectRule{"doc.kxd:lamp", PROXYKIND_MESH, 0}.Apply(proxy, 0);
    EXPECT_EQ(Switches(), "0100");
    // State 2 is off in modes 0 and 1, on in any other.
    ProxyObjectRule{"doc.kxd:floor", PROXYKIND_MESH, 2}.Apply(proxy, 1);
    EXPECT_EQ(Switches(), "0000");
    ProxyObjectRule{"doc.kxd:floor", PROXYKIND_MESH, 2}.Apply(proxy, 2);
    EXPECT_EQ(Switches(), "0100");
}

TEST_F(ProxyRules, AStoredListAppliesRuleByRuleAndAnEmptyOneOnlyActsInModeOne)
{
    ApplyProxyObjectList(HostString(), proxy, 0);
    EXPECT_EQ(Switches(), "1111");
    ApplyProxyObjectList(HostString(), proxy, 1);
    EXPECT_EQ(Switches(), "0000");
    // Objects no rule names keep their switch.
    ApplyProxyObjectList(HostString(R"({"format":1,"objects":[{"type":0,"name":"doc.kxd:floor","state":1},
        {"type":1,"name":"lamp","state":0}]})"),
                         proxy, 1);
    EXPECT_EQ(Switches(), "0011");
}
