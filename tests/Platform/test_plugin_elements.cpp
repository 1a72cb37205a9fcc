// Plug-in objects and tags in the host: their data made, loaded, saved, copied and freed; their
// parameter, description, enabling and message callbacks; commands run through the host.
#include <gtest/gtest.h>

#include <kx/curve.h>
#include <kx/gradient.h>
#include <kx/tracking.h>
#include <kxhost/customdata.h>
#include <kxhost/document.h>
#include <kxhost/kxd.h>
#include <kxhost/plugindata.h>
#include <kxhost/runtime.h>
#include <kxhost/tracking.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace kxhost;

namespace {

// Registers small plug-ins with the global host runtime and drives them through documents, to
// check which callbacks the host makes, in what order and with what data. Many callbacks append to
// g_log, which the fixture renews for each test after resetting the runtime. Loading a document
// runs Init, lays the stored parameters over its defaults and then lets Read restore the plug-in's
// own values; saving and cloning go through Write and CopyTo. A type is normally registered before
// its elements are made; a separate test covers elements loaded first.
constexpr Int32 kTestTag = 1100001;
constexpr Int32 kTestObject = 1100002;
constexpr Int32 kTestCommand = 1100003;
// Differs from the level 2 in kStoredTag, so a test can tell the stored level from the registered
// one.
constexpr Int32 kDiskLevel = 3;

// What the test plug-in saw.
struct PluginLog {
    // Write and the parameter, enabling and description callbacks leave no entry here, so the
    // compared lists stay short.
    std::vector<std::string> calls;
    // Stays -1 until Read has run.
    Int32 readLevel = -1;
    Int32 paramAtRead = -1; // parameter 1000 when Read ran
    Int32 frees = 0;
    // Makes TestTag::Write refuse, to test a save that fails.
    bool failWrite = false;
    // Makes TestTag build its description itself; otherwise it declines and the host uses the
    // registered resource.
    bool ownDescription = false;
    std::vector<Int32> subIds;
};
PluginLog g_log;

// Its own data beyond the container: a list of integers, stored as a count and the values.
class TestTag final : public TagData {
public:
    std::vector<Int32> values;

    // Sets defaults that differ from the values in kStoredTag, so the tests can tell whether a
    // value came from here, from the file or from a copy.
    bool Init(HostElement* node) override
    {
        g_log.calls.push_back("Init");
        node->GetDataInstance()->SetInt32(1000, 5);
        node->GetDataInstance()->SetInt32(1001, 6);
        values = {1};
        return true;
    }
    bool Read(HostElement* node, HostDataStream& stream, Int32 level) override
    {
        g_log.calls.push_back("Read");
        g_log.readLevel = level;
        // Taken while Read runs, to show that the stored parameters are already in place by then.
        g_log.paramAtRead = node->GetDataInstance()->GetInt32(1000);
        Int32 count = 0;
        if (!stream.ReadInt32(count) || count < 0)
            return false;
        // Drops the {1} that Init put there, so the list holds only what the stream gives.
        values.clear();
        for (Int32 i = 0; i < count; ++i) {
            Int32 v = 0;
            // A stream with fewer integers than its count ends here and the load fails, as with a
            // count of 3 followed by one value.
            if (!stream.ReadInt32(v))
                return false;
            values.push_back(v);
        }
        return true;
    }
    bool Write(const HostElement*, HostDataStream& stream) const override
    {
        // The count goes first because Read needs it to know how many values follow.
        if (g_log.failWrite || !stream.WriteInt32(Int32(values.size())))
            return false;
        for (Int32 v : values)
            if (!stream.WriteInt32(v))
                return false;
        return true;
    }
    bool CopyTo(ElementData& dest, const HostElement*, HostElement*) const override
    {
        g_log.calls.push_back("CopyTo");
        // Copies only the list, as the host copies the container itself. The cast relies on dest
        // being data of the same plug-in type.
        static_cast<TestTag&>(dest).values = values;
        return true;
    }
    void Free(HostElement*) override { ++g_log.frees; }
    bool Message(HostElement*, Int32 type, void*) override
    {
        g_log.calls.push_back("Message " + std::to_string(type));
        // One type is refused, so a test can see the plug-in's answer come back to the sender.
        return type != 99;
    }
    // 3000 is the number of values, answered and set by the plug-in; 1001 is editable only
    // while 1002 is on.
    bool GetDParameter(const HostElement*, const DescriptionId& id, HostVariant& value, Int32&) override
    {
        // False leaves the id to the host, which then looks in the container.
        if (id[0].id != 3000)
            return false;
        value = HostVariant(Int32(values.size()));
        return true;
    }
    bool SetDParameter(HostElement*, const DescriptionId& id, const HostVariant& value, Int32&) override
    {
        if (id[0].id != 3000)
            return false;
        // The new value is a length: setting 4 leaves four zeros and drops the old contents.
        values.assign(size_t(value.GetInt32()), 0);
        return true;
    }
    bool GetDEnabling(const HostElement* node, const DescriptionId& id, const HostVariant&, Int32,
                      const BaseContainer*) override
    {
        // Every id but 1001 is enabled at once; 1001 follows the bool stored under 1002, which
        // Init does not set.
        return id[0].id != 1001 || node->GetDataInstance()->GetBool(1002);
    }
    bool GetDDescription(HostElement* node, ParameterDescription& description, Int32& flags) override
    {
        // Declining here leaves the description to the host. Otherwise the plug-in starts from the
        // same resource and changes the copy it was given.
        if (!g_log.ownDescription || !Runtime().LoadDescription(node->GetType(), description))
            return false;
        // The pointer leads into the description itself, so setting the flag changes the entry in
        // place; it is null when the resource has no 1001.
        if (BaseContainer* s = description.FindParameter(DescriptionId(1001)))
            s->SetBool(DESC_HIDE, true);
        // Tells the host that the description has been filled in.
        flags |= DESCFLAGS_DESC_LOADED;
        return true;
    }
};

// Has no Write of its own, which the save test uses to show that such an element stores no "data"
// entry.
class TestObject final : public ObjectData {
public:
    bool Init(HostElement* node) override
    {
        g_log.calls.push_back("Object Init");
        node->GetDataInstance()->SetFloat(2000, 0.5);
        return true;
    }
};

class TestCommand final : public CommandData {
public:
    bool Execute(HostDocument* doc) override
    {
        g_log.calls.push_back("Execute");
        return doc != nullptr;
    }
    bool ExecuteSubID(HostDocument*, Int32 subId) override
    {
        // Kept apart from the other calls, so a test can tell a sub-command from a plain Execute.
        g_log.subIds.push_back(subId);
        return true;
    }
    bool GetSubContainer(HostDocument*, BaseContainer& submenu) override
    {
        submenu.SetString(1005, HostString("Five"));
        return true;
    }
    // Two flags at once, so the test can see that the host passes the state through unchanged.
    Int32 GetState(HostDocument*) override { return COMMANDSTATE_ENABLED | COMMANDSTATE_DISABLED; }
};

// One instance per plug-in class gives a plain function whose address fits the registration's
// allocator. The caller owns the new object.
template <class T>
PluginData* Allocate()
{
    return new T();
}

class PluginElements : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Comes before the log is renewed, so anything freed by the reset is not counted for the
        // new test.
        Runtime().Reset();
        g_log = PluginLog();
        // The seed and the test's name give each test a folder of its own.
        m_folder = std::filesystem::temp_directory_path() /
                   ("kxhost_plugin_elements_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                    "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_folder / "res" / "description");
    }
    void TearDown() override
    {
        Runtime().Reset();
        std::error_code ec;
        // This overload reports a failure through ec instead of throwing out of TearDown.
        std::filesystem::remove_all(m_folder, ec);
    }

    // The module path places the plug-in in the test's folder, where its description is looked up
    // under res/description. WriteDescription puts the file there; registering works without it.
    bool RegisterTag(Int32 info = 133, const char* description = "Ttest")
    {
        PluginRegistration reg;
        reg.kind = PluginKind::Tag;
        reg.id = kTestTag;
        reg.name = HostString("Test Tag");
        reg.info = info;
        reg.allocator = &Allocate<TestTag>;
        reg.description = HostString(description);
        reg.diskLevel = kDiskLevel;
        reg.module = HostPath(HostString((m_folder / "test.so").string().c_str()));
        return Runtime().RegisterPlugin(reg);
    }
    // A bare registration without description or module. The allocator may be null, which gives a
    // plug-in with nothing to run.
    bool Register(PluginKind kind, Int32 id, PluginAllocator allocator)
    {
        PluginRegistration reg;
        reg.kind = kind;
        reg.id = id;
        reg.allocator = allocator;
        return Runtime().RegisterPlugin(reg);
    }
    void WriteDescription(const std::string& name, const std::string& json)
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // anything reads it.
        std::ofstream(m_folder / "res" / "description" / (name + ".json")) << json;
    }
    // Records a failure but still returns null, so callers assert on the result before using it.
    static std::unique_ptr<Document> Read(const std::string& text)
    {
        std::string error;
        auto doc = ReadDocumentText(text, "test.kxd", error);
        EXPECT_TRUE(doc) << error;
        return doc;
    }
    // Needs a document with at least one object; the first object's first tag is taken.
    static Tag* FirstTag(Document& doc) { return static_cast<Tag*>(static_cast<Object*>(doc.Objects().first)->Tags().first); }
    // Only for a TestTag element that already has its plug-in data, as neither is checked here.
    static TestTag& Data(const Element& e) { return *static_cast<TestTag*>(e.PluginInstance()); }

    std::filesystem::path m_folder;
};

// A cube with one test tag: stored 1000 = 9, stored values [7, 8] at level 2.
const char* kStoredTag = R"({"kxd": 1, "document": {"objects": [{"type": 5100, "name": "Cube", "tags": [
    {"type": 1100001, "name": "T", "params": {"1000": 9},
     "data": {"level": 2, "stream": [{"int32": 2}, {"int32": 7}, {"int32": 8}]}}]}]}})";

TEST_F(PluginElements, MadeElementsGetInitialisedData)
{
    ASSERT_TRUE(RegisterTag());
    ASSERT_TRUE(Register(PluginKind::Object, kTestObject, &Allocate<TestObject>));
    Document& doc = Runtime().ActiveDocument();
    Object* cube = doc.AddObject(Opolygon, "Cube");
    Tag* tag = cube->AddTag(kTestTag);
    ASSERT_TRUE(tag && tag->PluginInstance());
    EXPECT_EQ(tag->GetDataInstance()->GetInt32(1000), 5);
    // Belongs to no document, so the test has to destroy it itself.
    HostElement* alloc = Runtime().AllocElement(kTestObject);
    ASSERT_TRUE(alloc);
    EXPECT_EQ(alloc->GetDataInstance()->GetFloat(2000), 0.5);
    alloc->Destroy();
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"Init", "Object Init"}));
    // Host types carry no plug-in data.
    EXPECT_FALSE(cube->AddTag(Ttexture)->PluginInstance());
}

TEST_F(PluginElements, LoadLaysStoredParametersOverInitThenReadsAtTheStoredLevel)
{
    ASSERT_TRUE(RegisterTag());
    auto doc = Read(kStoredTag);
    ASSERT_TRUE(doc);
    Tag* tag = FirstTag(*doc);
    ASSERT_TRUE(tag->PluginInstance());
    // Init runs on loading too, not only for new elements.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"Init", "Read"}));
    EXPECT_EQ(g_log.readLevel, 2);
    EXPECT_EQ(g_log.paramAtRead, 9); // the stored value, already over Init's 5
    EXPECT_EQ(tag->GetDataInstance()->GetInt32(1001), 6); // Init's default where nothing was stored
    EXPECT_EQ(Data(*tag).values, (std::vector<Int32>{7, 8}));
    // Once Read has taken the data, the host no longer keeps the raw copy.
    EXPECT_FALSE(tag->StoredData());
}

TEST_F(PluginElements, BadStoredDataFailsTheLoad)
{
    ASSERT_TRUE(RegisterTag());
    const struct {
        const char* data;
        const char* error;
    } cases[] = {
        {R"({"level": 4, "stream": [{"int32": 3}, {"int32": 1}]})", "refused its stored data (level 4)"},
        {R"({"level": 4, "stream": [{"int32": "x"}]})", "expected a 32-bit integer"},
        {R"({"stream": []})", "needs its \"level\""},
        {R"({"level": 4})", "needs its \"stream\""},
        {R"({"level": 4, "stream": [], "more": 1})", "unknown key \"more\""},
    };
    // Each case is placed as the "data" of one test tag in an otherwise valid document, so only
    // that part can fail.
    for (const auto& c : cases) {
        std::string text = std::string(R"({"kxd": 1, "document": {"objects": [{"type": 5140, "tags": [{"type": 1100001, "data": )") +
                           c.data + "}]}]}}";
        std::string error;
        EXPECT_FALSE(ReadDocumentText(text, "bad.kxd", error)) << c.data;
        // Looks for a part of the message, leaving its other wording free.
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
    // A host tag holds no stored plug-in data.
    std::string error;
    EXPECT_FALSE(ReadDocumentText(
        R"({"kxd": 1, "document": {"objects": [{"type": 5140, "tags": [{"type": 5616, "data": {"level": 1, "stream": []}}]}]}})",
        "host.kxd", error));
    EXPECT_NE(error.find("no plug-in type"), std::string::npos) << error;
}

TEST_F(PluginElements, ElementsLoadedBeforeTheirTypeRegistersGetTheirDataThen)
{
    Runtime().SetActiveDocument(Read(kStoredTag));
    Tag* tag = FirstTag(Runtime().ActiveDocument());
    // With no registered type the tag still loads, but its data waits in raw form.
    EXPECT_FALSE(tag->PluginInstance());
    ASSERT_TRUE(tag->StoredData());
    // Saved again untouched while nobody can read it.
    auto again = Read(WriteDocumentText(Runtime().ActiveDocument()));
    ASSERT_TRUE(again && FirstTag(*again)->StoredData());
    // Still the 2 from the file: the host passes the data on as it was and does not give it a new
    // level.
    EXPECT_EQ(FirstTag(*again)->StoredData()->level, 2);
    EXPECT_EQ(FirstTag(*again)->StoredData()->stream.Values(), tag->StoredData()->stream.Values());

    ASSERT_TRUE(RegisterTag());
    // The element made at load time receives its data in place; the pointer taken before the
    // registration is still the right one.
    ASSERT_TRUE(tag->PluginInstance());
    EXPECT_EQ(g_log.readLevel, 2);
    EXPECT_EQ(g_log.paramAtRead, 9);
    EXPECT_EQ(Data(*tag).values, (std::vector<Int32>{7, 8}));
    EXPECT_FALSE(tag->StoredData());
}

TEST_F(PluginElements, SaveWritesThePluginDataAtTheRegisteredLevel)
{
    ASSERT_TRUE(RegisterTag());
    auto doc = Read(kStoredTag);
    ASSERT_TRUE(doc);
    Data(*FirstTag(*doc)).values = {4, 5, 6};
    // Cleared so that readLevel below can only come from the second load.
    g_log = PluginLog();
    auto again = Read(WriteDocumentText(*doc));
    ASSERT_TRUE(again);
    // The data came in at level 2 and goes out at the registered level, 3.
    EXPECT_EQ(g_log.readLevel, kDiskLevel);
    EXPECT_EQ(Data(*FirstTag(*again)).values, (std::vector<Int32>{4, 5, 6}));
    // A plug-in that writes nothing stores nothing.
    ASSERT_TRUE(Register(PluginKind::Object, kTestObject, &Allocate<TestObject>));
    auto bare = std::make_unique<Document>();
    ASSERT_TRUE(bare->AddObject(kTestObject, "Bare"));
    EXPECT_EQ(WriteDocumentText(*bare).find("\"data\""), std::string::npos);

    g_log.failWrite = true;
    const auto path = (m_folder / "saved.kxd").string();
    std::string error;
    EXPECT_FALSE(SaveDocumentFile(*doc, path, error));
    EXPECT_NE(error.find("could not write its data"), std::string::npos) << error;
    // A failed save leaves no file behind.
    EXPECT_FALSE(std::filesystem::exists(path));
    // The text form has no error argument and signals the same failure with an empty string.
    EXPECT_EQ(WriteDocumentText(*doc), "");
}

TEST_F(PluginElements, CopiesRunCopyToAndDestroyingFreesEveryElement)
{
    ASSERT_TRUE(RegisterTag());
    auto doc = Read(kStoredTag);
    ASSERT_TRUE(doc);
    auto* cube = static_cast<PolygonObject*>(doc->Objects().first);
    cube->ResizeObject(3, 1);
    // A second tag, one level down, shows that cloning also reaches the children.
    cube->AddChild(Onull, "Child")->AddTag(kTestTag);
    Data(*FirstTag(*doc)).values = {3};
    // The setup above has logged its own Init and Read calls; from here the log holds only the
    // cloning.
    g_log = PluginLog();

    std::unique_ptr<Element> copy = cube->CloneElement();
    ASSERT_TRUE(copy);
    auto& copied = static_cast<PolygonObject&>(*copy);
    EXPECT_EQ(copied.GetPointCount(), 3);
    EXPECT_EQ(copied.GetName().ToUtf8(), "Cube");
    auto* copiedTag = static_cast<Tag*>(copied.Tags().first);
    ASSERT_TRUE(copiedTag && copiedTag->PluginInstance());
    // The copy has its own data object, so changing one does not change the other.
    EXPECT_NE(copiedTag->PluginInstance(), FirstTag(*doc)->PluginInstance());
    EXPECT_EQ(Data(*copiedTag).values, (std::vector<Int32>{3}));      // CopyTo over Init's {1}
    EXPECT_EQ(copiedTag->GetDataInstance()->GetInt32(1000), 9);        // the container, not Init's
    EXPECT_FALSE(copiedTag->GetMarker() == FirstTag(*doc)->GetMarker());
    ASSERT_TRUE(copied.FirstChild());
    EXPECT_TRUE(static_cast<Object*>(copied.FirstChild())->Tags().first);
    // Two tags were copied, and each was initialised before CopyTo filled it.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"Init", "CopyTo", "Init", "CopyTo"}));

    copy.reset();
    // Two tags in the copy, then the two in the document, give 2 and then 4.
    EXPECT_EQ(g_log.frees, 2);
    doc.reset();
    EXPECT_EQ(g_log.frees, 4);
}

TEST_F(PluginElements, ParametersEnablingAndMessagesGoThroughThePlugin)
{
    ASSERT_TRUE(RegisterTag());
    Object* null = Runtime().ActiveDocument().AddObject(Onull, "Null");
    Tag* hostTag = null->AddTag(kTestTag);
    // The same tag seen through the plug-in interface; hostTag is kept for what only the host side
    // offers, such as Messages.
    HostTag* tag = hostTag;
    HostVariant v;
    // The plug-in answers 3000; other ids come from the container.
    ASSERT_TRUE(tag->GetParameter(DescriptionId(3000), v, 0));
    // The length of the list {1} that Init made.
    EXPECT_EQ(v.GetInt32(), 1);
    const UInt32 dirty = tag->GetDirty(DIRTYFLAGS_DATA);
    ASSERT_TRUE(tag->SetParameter(DescriptionId(3000), HostVariant(Int32(4)), 0));
    EXPECT_EQ(Data(*hostTag).values.size(), 4u);
    // The plug-in took the write, so nothing lands in the container, yet the tag still counts as
    // changed.
    EXPECT_FALSE(tag->GetDataInstance()->Has(3000));
    EXPECT_GT(tag->GetDirty(DIRTYFLAGS_DATA), dirty);
    ASSERT_TRUE(tag->SetParameter(DescriptionId(1000), HostVariant(Int32(11)), 0));
    ASSERT_TRUE(tag->GetParameter(DescriptionId(1000), v, 0));
    EXPECT_EQ(v.GetInt32(), 11);

    // Nothing has set 1002 yet, so 1001 is off until the next line turns it on.
    EXPECT_FALSE(tag->GetEnabling(DescriptionId(1001)));
    tag->GetDataInstance()->SetBool(1002, true);
    EXPECT_TRUE(tag->GetEnabling(DescriptionId(1001)));
    EXPECT_TRUE(null->GetEnabling(DescriptionId(1001))); // host elements: always

    EXPECT_TRUE(tag->Message(18));
    EXPECT_FALSE(tag->Message(99));
    // The host records a message whether or not the plug-in accepts it.
    EXPECT_EQ(hostTag->Messages(), (std::vector<Int32>{18, 99}));
    EXPECT_EQ(g_log.calls.back(), "Message 99");
}

TEST_F(PluginElements, DescriptionsComeFromTheRegisteredResource)
{
    WriteDescription("Ttest", R"({"parameters": [
        {"id": 20000, "kind": "group", "name": "Main"},
        {"id": 1000, "kind": "int32", "group": 20000}, {"id": 1001, "kind": "bool"}, {"id": 1002, "kind": "float"},
        {"id": 1003, "kind": "vector"}, {"id": 1004, "kind": "colour"}, {"id": 1005, "kind": "link"},
        {"id": 1006, "kind": "objectlist"}, {"id": 1007, "kind": "curve"}, {"id": 1008, "kind": "button"},
        {"id": 1009, "kind": "text"}, {"id": 1010, "kind": "string", "gui": 1040231},
        {"id": 1011, "kind": "customdata", "datatype": 1036765}]})");
    ASSERT_TRUE(RegisterTag());
    Int32 info = 0;
    ASSERT_TRUE(Runtime().FindRegisteredPlugin(PluginKind::Tag, kTestTag, info));
    EXPECT_EQ(info, 133);
    EXPECT_EQ(Runtime().FindRegistered(kTestTag)->diskLevel, kDiskLevel);

    HostTag* tag = Runtime().ActiveDocument().AddObject(Onull, "Null")->MakeTag(kTestTag);
    ParameterDescription d;
    ASSERT_TRUE(tag->GetDescription(d));
    const struct {
        Int32 id, dtype, elementKind; // a custom GUI id takes the element-kind entry
    } expected[] = {
        {1000, DTYPE_LONG, 0},         {1001, DTYPE_BOOL, 0},        {1002, DTYPE_REAL, 0},
        {1003, DTYPE_VECTOR, 0},       {1004, DTYPE_VECTOR, DESCKIND_COLOR}, {1005, DTYPE_BASELISTLINK, 0},
        {1006, CUSTOMDATATYPE_OBJECTLIST, 0}, {1007, CUSTOMDATATYPE_CURVE, 0}, {1008, DTYPE_BUTTON, DESCKIND_BUTTON},
        {1009, DTYPE_STRING, DESCKIND_STATICTEXT}, {1010, DTYPE_STRING, 1040231}, {1011, 1036765, 0},
    };
    for (const auto& e : expected) {
        // The lookup names the data type along with the id, so each row also checks the type the
        // kind was turned into.
        const BaseContainer* s = d.FindParameter(DescriptionId(DescLevel{e.id, e.dtype, 0}));
        ASSERT_TRUE(s) << e.id;
        EXPECT_EQ(s->GetInt32(DESC_ELEMENTKIND), e.elementKind) << e.id;
    }
    DescriptionId group;
    ASSERT_TRUE(d.GetParameterGroup(DescriptionId(1000), group));
    // A member's group is addressed with the group type, as the host addresses groups.
    EXPECT_EQ(group, DescriptionId(DescLevel{20000, DTYPE_GROUP, 0}));
    EXPECT_FALSE(d.FindParameter(DescriptionId(1001))->GetBool(DESC_HIDE));
    // No "gui" was given for 1011, so no entry for one appears.
    EXPECT_FALSE(d.FindParameter(DescriptionId(1011))->Find(DESC_CUSTOMGUI));

    // The plug-in's own description, built over the same resource.
    g_log.ownDescription = true;
    ASSERT_TRUE(tag->GetDescription(d));
    EXPECT_TRUE(d.FindParameter(DescriptionId(1001))->GetBool(DESC_HIDE));
    EXPECT_TRUE(d.FindParameter(DescriptionId(1009)));
}

TEST_F(PluginElements, UnreadableDescriptionResourcesGiveNone)
{
    // In order: an unknown kind, a missing id, custom data without its type, a GUI that is not a
    // number, and text that is not JSON.
    for (const char* json : {R"({"parameters": [{"id": 1, "kind": "matrix"}]})", R"({"parameters": [{"kind": "bool"}]})",
                             R"({"parameters": [{"id": 1, "kind": "customdata"}]})",
                             R"({"parameters": [{"id": 1, "kind": "string", "gui": "LWTable"}]})", "not json"}) {
        WriteDescription("Tbad", json);
        ParameterDescription d;
        EXPECT_FALSE(ReadDescriptionFile((m_folder / "res" / "description" / "Tbad.json").string(), d)) << json;
    }
    // Registering succeeds though no file of that name exists; only loading the description fails.
    ASSERT_TRUE(RegisterTag(0, "Tmissing"));
    ParameterDescription d;
    EXPECT_FALSE(Runtime().LoadDescription(kTestTag, d));
}

TEST_F(PluginElements, RegisteredCommandsRunWithStateSubContainerAndSubIds)
{
    ASSERT_TRUE(Register(PluginKind::Command, kTestCommand, &Allocate<TestCommand>));
    // Registered without an allocator, so the id is known but there is no data to call.
    ASSERT_TRUE(Register(PluginKind::Command, kTestCommand + 1, nullptr));
    HostServices& host = Runtime();
    EXPECT_TRUE(host.CallCommand(kTestCommand, 0));
    // A sub-id other than 0 goes to ExecuteSubID, so "Execute" is logged only once.
    EXPECT_TRUE(host.CallCommand(kTestCommand, 1005));
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"Execute"}));
    EXPECT_EQ(g_log.subIds, (std::vector<Int32>{1005}));
    EXPECT_FALSE(host.CallCommand(kTestCommand + 1, 0)); // nothing to run
    EXPECT_FALSE(host.CallCommand(4242, 0));

    HostDocument* doc = host.GetActiveDocument();
    EXPECT_EQ(Runtime().QueryCommandState(kTestCommand, doc), COMMANDSTATE_ENABLED | COMMANDSTATE_DISABLED);
    // A command without data answers -1.
    EXPECT_EQ(Runtime().QueryCommandState(kTestCommand + 1, doc), -1);
    BaseContainer submenu;
    ASSERT_TRUE(Runtime().QueryCommandSubContainer(kTestCommand, doc, submenu));
    EXPECT_EQ(submenu.GetString(1005).ToUtf8(), "Five");
    // Calls that failed are recorded as well, in the order they were made.
    EXPECT_EQ(Runtime().CommandCalls(),
              (std::vector<CommandCall>{{kTestCommand, 0}, {kTestCommand, 1005}, {kTestCommand + 1, 0}, {4242, 0}}));

    host.PostUpdate();
    host.PostUpdate();
    EXPECT_EQ(Runtime().UpdateCount(), 2);
}

TEST_F(PluginElements, HostCreationCommandsInsertTheOnlyActiveObjectAtTheTopAndPostAnUpdate)
{
    Document& doc = Runtime().ActiveDocument();
    Object* a = doc.AddObject(Onull, "A");
    Object* b = doc.AddObject(Onull, "B", a);
    a->SetBits(BIT_ACTIVE);
    b->SetBits(BIT_ACTIVE);
    auto active = [&] {
        std::vector<HostObject*> out;
        // The result lists every active object in the document, which lets the loop below check
        // that the new one is the only one left.
        ObjectStateLibrary()->getActiveObjects(&doc, ACTIVEOBJECTS_CHILDREN, &out);
        return out;
    };
    EXPECT_EQ(active(), (std::vector<HostObject*>{a, b})); // in the document's order

    for (Int32 command : {Int32(Ocamera), Int32(1018545)}) {
        SCOPED_TRACE(command);
        // Compared as a difference, because the count keeps growing through the loop.
        const Int64 updates = Runtime().UpdateCount();
        ASSERT_TRUE(Runtime().CallCommand(command, 0));
        auto* made = static_cast<Object*>(doc.Objects().first);
        EXPECT_EQ(made->GetType(), command);
        // The objects that were active before the command no longer are.
        EXPECT_EQ(active(), (std::vector<HostObject*>{made}));
        // A new object is a document change: what shows the document hears of it.
        EXPECT_EQ(Runtime().UpdateCount(), updates + 1);
    }
    // The second command's object went in above the first, so the emitter comes before the camera.
    EXPECT_EQ(static_cast<Object*>(doc.Objects().first)->GetName().ToUtf8(), "Emitter");
    EXPECT_EQ(doc.Objects().first->Next()->GetName().ToUtf8(), "Camera");
    EXPECT_TRUE(doc.Objects().first->Next()->GetDataInstance()->Has(1010)); // a camera's own defaults

    // Without a group each command records its own; inside the caller's group it joins it.
    EXPECT_EQ(doc.UndoGroups().size(), 2u);
    doc.StartUndo();
    Runtime().CallCommand(Ocamera, 0);
    doc.EndUndo();
    ASSERT_EQ(doc.UndoGroups().size(), 3u);
    // The command added its one step to the group that was open instead of starting another.
    ASSERT_EQ(doc.UndoGroups().back().size(), 1u);
    EXPECT_EQ(doc.UndoGroups().back()[0].kind, UNDOTYPE_NEW);
}

TEST_F(PluginElements, DocumentsHoldCompositingTagsAndCurves)
{
    auto doc = Read(R"({"kxd": 1, "document": {"objects": [{"type": 5140, "tags": [{"type": 5637,
        "params": {"9002": {"curve": [{"position": [0, 1], "right": [0.25, 0, 0], "flags": 32},
                                      {"position": [1, 1], "left": [-0.25, 0, 0], "interpolation": 2}]}}}]}]}})");
    ASSERT_TRUE(doc);
    Tag* tag = FirstTag(*doc);
    EXPECT_TRUE(tag->IsInstanceOf(Tbase));
    EXPECT_EQ(Runtime().GetTypeName(Tcompositing).ToUtf8(), "Compositing");
    auto* curve = static_cast<const CurveData*>(tag->GetDataInstance()->GetCustomData(9002, CUSTOMDATATYPE_CURVE));
    ASSERT_TRUE(curve);
    ASSERT_EQ(curve->GetKnotCount(), 2);
    EXPECT_EQ(curve->knots[0].rightTangent, Vector(0.25, 0, 0));
    EXPECT_EQ(curve->knots[0].flags, 32);
    // The file gives two coordinates for the position; the third becomes 0.
    EXPECT_EQ(curve->knots[1].position, Vector(1, 1, 0));
    EXPECT_EQ(curve->knots[1].interpolation, 2);
    auto again = Read(WriteDocumentText(*doc));
    ASSERT_TRUE(again);
    // Compares the whole stored value, so any part of a knot lost in writing would show.
    EXPECT_EQ(*FirstTag(*again)->GetDataInstance()->Find(9002), *tag->GetDataInstance()->Find(9002));

    std::string error;
    // A knot may leave out its tangents, but not its position, and the error names the missing
    // key.
    EXPECT_FALSE(ReadDocumentText(R"({"kxd": 1, "document": {"params": {"1": {"curve": [{"left": [0, 0, 0]}]}}}})",
                                  "bad.kxd", error));
    EXPECT_NE(error.find("\"position\""), std::string::npos) << error;

    // The knots are spread along x: two of them lie at 0 and 1, with y at 0.
    const CurveData two = CurveData::WithKnots(2);
    ASSERT_EQ(two.GetKnotCount(), 2);
    EXPECT_EQ(two.knots[0].position, Vector(0, 0, 0));
    EXPECT_EQ(two.knots[1].position, Vector(1, 0, 0));
}

// A shader plug-in: each host call of its slots is logged; its sample is the u coordinate in red.
class TestShader final : public HostShaderData {
public:
    Int32 refused = -1; // a parameter id it keeps from being stored

    bool Init(HostShader* shader) override
    {
        g_log.calls.push_back("Init");
        shader->GetDataInstance()->SetInt32(1000, 7);
        return true;
    }
    bool CopyTo(HostShaderData& dest) const override
    {
        g_log.calls.push_back("CopyTo");
        // Carried over so that the test can recognise the clone's data by it.
        static_cast<TestShader&>(dest).refused = refused;
        return true;
    }
    bool Message(HostShader* shader, Int32 type, void* data) override
    {
        (void)shader, (void)data;
        g_log.calls.push_back("Message " + std::to_string(type));
        return true;
    }
    bool SetParameter(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32& flags) override
    {
        (void)shader, (void)value, (void)flags;
        // True means the data dealt with the write itself, so the host does not store it; with -1
        // no id in the test matches.
        return id[0].id == refused;
    }
    bool GetEnabling(HostShader* shader, const DescriptionId& id, const HostVariant& value, Int32 flags,
                     const BaseContainer* itemDescription) override
    {
        (void)shader, (void)value, (void)flags, (void)itemDescription;
        return id[0].id != 1001;
    }
    Int32 InitRender(HostShader* shader, const InitRenderStruct& irs) override
    {
        (void)shader, (void)irs;
        g_log.calls.push_back("InitRender");
        return 0;
    }
    void FreeRender(HostShader* shader) override
    {
        (void)shader;
        g_log.calls.push_back("FreeRender");
    }
    Vector Output(HostShader* shader, const ChannelData& cd) override
    {
        (void)shader;
        // Returns the sampled position's x unchanged, so the result can be worked out from the
        // ChannelData given in.
        return Vector(cd.p.x, 0.0, 0.0);
    }
};

TEST_F(PluginElements, TheHostCallsTheSlotsOfAShaderPluginsData)
{
    constexpr Int32 kTestShader = 1100004;
    PluginRegistration reg;
    reg.kind = PluginKind::Shader;
    reg.id = kTestShader;
    // The lambda captures nothing, so it converts to a plain function pointer; the cast gives it
    // the return type the allocator needs.
    reg.allocator = [] { return static_cast<PluginData*>(new TestShader()); };
    ASSERT_TRUE(Runtime().RegisterPlugin(reg));
    Material* material = Runtime().ActiveDocument().AddMaterial(Mmaterial, "M");
    auto* shader = dynamic_cast<Shader*>(material->AddShader(kTestShader));
    ASSERT_TRUE(shader);
    auto* data = dynamic_cast<TestShader*>(shader->ShaderPluginData());
    ASSERT_TRUE(data);
    EXPECT_EQ(shader->GetDataInstance()->GetInt32(1000), 7);
    // Set after creation: writes to 1002 are now answered by the data, while 1001 is still stored
    // by the host.
    data->refused = 1002;
    EXPECT_TRUE(shader->SetParameter(DescriptionId(1001), HostVariant(Int32(3)), 0));
    EXPECT_EQ(shader->GetDataInstance()->GetInt32(1001), 3);
    EXPECT_TRUE(shader->SetParameter(DescriptionId(1002), HostVariant(Int32(4)), 0));
    EXPECT_FALSE(shader->GetDataInstance()->Has(1002)) << "the data answered the write itself";
    EXPECT_FALSE(shader->GetEnabling(DescriptionId(1001)));
    shader->Message(MSG_UPDATE);
    // The clone belongs to the caller; the smart pointer frees it.
    std::unique_ptr<HostElement> copy(shader->GetClone());
    ASSERT_TRUE(copy);
    EXPECT_EQ(dynamic_cast<TestShader*>(dynamic_cast<Shader*>(copy.get())->ShaderPluginData())->refused, 1002);

    EXPECT_EQ(shader->InitRender(InitRenderStruct(&Runtime().ActiveDocument())), 0);
    ChannelData cd;
    cd.p = Vector(0.5, 0.0, 0.0);
    EXPECT_EQ(shader->Sample(cd), Vector(0.5, 0.0, 0.0));
    shader->FreeRender();
    // "Message 5" comes from MSG_UPDATE, and the second Init and CopyTo from the clone. Sampling
    // and parameter writes are not logged.
    EXPECT_EQ(g_log.calls, (std::vector<std::string>{"Init", "Message 5", "Init", "CopyTo", "InitRender", "FreeRender"}));
    g_log.calls.clear();
    // Loaded from a file, the shader gets its data with the stored parameters laid over Init's.
    std::string error;
    // Goes through text and back, which carries the 3 stored above into a new shader.
    std::unique_ptr<Document> loaded = ReadDocumentText(WriteDocumentText(Runtime().ActiveDocument()), "s.kxd", error);
    ASSERT_TRUE(loaded) << error;
    auto* reread = dynamic_cast<Shader*>(loaded->GetFirstMaterial()->GetFirstShader());
    ASSERT_TRUE(reread && reread->ShaderPluginData());
    EXPECT_EQ(reread->GetDataInstance()->GetInt32(1001), 3);
    // A shader of a host type has no plug-in data and samples black.
    auto* plain = dynamic_cast<Shader*>(material->AddShader(Xcolor));
    EXPECT_EQ(plain->ShaderPluginData(), nullptr);
    EXPECT_EQ(plain->Sample(cd), Vector());
}

} // namespace
