// The host's registry of plug-in custom GUIs.
#include <gtest/gtest.h>

#include <kx/customdata.h>
#include <kx/description.h>
#include <kxhost/customgui.h>
#include <kxhost/kxd.h>
#include <kxhost/runtime.h>

#include <deque>
#include <vector>

namespace {

// Exercises the host's registry of custom GUIs by registering small GUI objects and looking them
// up by id and by data type. A library has to be installed under a GUI's id before the GUI can be
// registered. Registering hands the object to the host whether it is accepted or not, and this
// counter, raised by the destructor, shows when the host frees it. The last test joins the
// registry to a document, whose parameter descriptions name a GUI and use its keywords.
int g_freed = 0;

const Int32 kTypes[] = {130, 1036232};
// The entry with a null name ends a table, so kEmpty is a table without keywords, which is not the
// same as a null pointer. The middle number is the id under which a keyword's value lands in a
// parameter's settings.
const CustomGuiProperty kKeywords[] = {{2, 0x6c776674, "TYPE"}, {5, 0x6c776363, "COLOR"}, {0, 0, nullptr}};
const CustomGuiProperty kEmpty[] = {{0, 0, nullptr}};

// Answers only what a registration asks for. No test opens the GUI, so CreateGui gives null and
// FreeGui has nothing to do.
class TestGui final : public CustomGuiData {
public:
    TestGui(Int32 id, const CustomGuiProperty* properties, Int32 typeCount = 2)
        : m_id(id), m_properties(properties), m_typeCount(typeCount)
    {
    }
    ~TestGui() override { ++g_freed; }
    Int32 GetId() const override { return m_id; }
    HostCustomGui* CreateGui(const BaseContainer&, void*) override { return nullptr; }
    void FreeGui(Int32, HostCustomGui*) override {}
    const char* GetResourceSymbol() const override { return "TESTGUI"; }
    const CustomGuiProperty* GetProperties() const override { return m_properties; }
    // Hands out the static array and says how many entries count. The count may not exceed 2, the
    // length of kTypes; with 1 only type 130 is reported.
    Int32 GetDataTypes(const Int32*& types) const override
    {
        types = kTypes;
        return m_typeCount;
    }

private:
    Int32 m_id;
    const CustomGuiProperty* m_properties;
    Int32 m_typeCount;
};

class CustomGuiRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        host().Reset();
        kx::AttachHost(host().Table());
        // Zeroed after the reset, so that objects freed by the reset itself are not counted in
        // this test.
        g_freed = 0;
    }
    void TearDown() override
    {
        // Reset comes before detaching, so GUIs still registered are freed while the host is
        // attached. The libraries are members of the fixture and outlive this step.
        host().Reset();
        kx::AttachHost(nullptr);
    }
    static kxhost::HostRuntime& host() { return kxhost::Runtime(); }

    // The GUI's library as a plug-in installs it, at the version given.
    bool InstallLibrary(Int32 id, Int32 version = CUSTOMGUI_LIBRARY_VERSION)
    {
        // The host is given this object's address. A deque keeps its elements in place when more
        // are added at the end, where a vector could move them.
        CustomGuiLibrary& library = m_libraries.emplace_back();
        return host().InstallLibrary(id, version, &library, Int32(sizeof(library)));
    }

    // No id is passed, since the host takes it from the object. The caller must not touch or
    // delete the object after a failed call, because the host has already freed it.
    static bool Register(CustomGuiData* gui, const char* name = "TestGui", Int32 flags = 0)
    {
        PluginRegistration reg;
        reg.kind = PluginKind::CustomGui;
        reg.name = HostString(name);
        reg.info = flags;
        reg.customGui = gui;
        return host().RegisterPlugin(reg);
    }

    std::deque<CustomGuiLibrary> m_libraries;
};

} // namespace

TEST_F(CustomGuiRegistry, KeepsWhatTheRegistrationAnswersUnderItsId)
{
    ASSERT_TRUE(InstallLibrary(5001));
    ASSERT_TRUE(InstallLibrary(5002));
    ASSERT_TRUE(InstallLibrary(5003));
    ASSERT_TRUE(Register(kx::New<TestGui>(5001, kKeywords), "First", 3));
    ASSERT_TRUE(Register(kx::New<TestGui>(5002, nullptr, 1), "Second"));
    ASSERT_TRUE(Register(kx::New<TestGui>(5003, kEmpty), "Third"));
    EXPECT_EQ(kxhost::CustomGuiCount(), 3u);
    // The id is the object's, and the registration is listed with the others.
    ASSERT_NE(host().FindRegistered(5001), nullptr);
    EXPECT_EQ(host().FindRegistered(5001)->kind, PluginKind::CustomGui);

    const kxhost::CustomGuiEntry* first = kxhost::FindCustomGui(5001);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->name, "First");
    EXPECT_EQ(first->flags, 3);
    EXPECT_EQ(first->symbol, "TESTGUI");
    EXPECT_EQ(first->dataTypes, (std::vector<Int32>{130, 1036232}));
    EXPECT_TRUE(first->hasKeywords);
    EXPECT_EQ(first->keywords,
              (std::vector<kxhost::CustomGuiKeyword>{{2, 0x6c776674, "TYPE"}, {5, 0x6c776363, "COLOR"}}));
    // Plain numbers, although InstallLibrary passes the header's constant and sizeof: a change to
    // either one then shows up here.
    EXPECT_EQ(first->libraryVersion, 1000);
    EXPECT_EQ(first->librarySize, 264);
    // No table and an empty one are told apart.
    EXPECT_FALSE(kxhost::FindCustomGui(5002)->hasKeywords);
    EXPECT_TRUE(kxhost::FindCustomGui(5003)->hasKeywords);
    EXPECT_TRUE(kxhost::FindCustomGui(5003)->keywords.empty());
    EXPECT_EQ(kxhost::FindCustomGui(5004), nullptr);

    // Collects the ids in the order the registry returns them. 5002 reports only its first type,
    // so it is missing from the list for 1036232, and a type that no GUI names gives an empty
    // list.
    auto ids = [](Int32 type) {
        std::vector<Int32> out;
        for (const kxhost::CustomGuiEntry* e : kxhost::FindCustomGuisForDataType(type))
            out.push_back(e->id);
        return out;
    };
    EXPECT_EQ(ids(130), (std::vector<Int32>{5001, 5002, 5003}));
    EXPECT_EQ(ids(1036232), (std::vector<Int32>{5001, 5003}));
    EXPECT_TRUE(ids(19).empty());

    // The host frees the objects it owns before the modules end.
    host().FreePluginInstances();
    // The entries go together with the objects, so pointers from FindCustomGui, such as first
    // above, must not be used after this.
    EXPECT_EQ(g_freed, 3);
    EXPECT_EQ(kxhost::CustomGuiCount(), 0u);
}

TEST_F(CustomGuiRegistry, ARefusedRegistrationIsFreedAndNotKept)
{
    ASSERT_TRUE(InstallLibrary(6001));
    // Version 999 is below the 1000 that the accepted libraries carry, so this library is found
    // but refused.
    ASSERT_TRUE(InstallLibrary(6002, 999));
    ASSERT_TRUE(InstallLibrary(6003));
    host().RefuseRegistration(6003);
    ASSERT_TRUE(Register(kx::New<TestGui>(6001, nullptr)));
    const struct {
        const char* why;
        Int32 id;
    } refusals[] = {
        {"no library under its id", 6009},
        {"a library of an older version", 6002},
        {"an id the host refuses", 6003},
        {"an id already registered", 6001},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.why);
        // Counting anew for each case shows that a refused object is freed exactly once, neither
        // leaked nor freed twice.
        g_freed = 0;
        EXPECT_FALSE(Register(kx::New<TestGui>(r.id, nullptr)));
        EXPECT_EQ(g_freed, 1);
    }
    // A registration without an object is refused too, and leaves the count of kept GUIs at one.
    EXPECT_FALSE(Register(nullptr));
    EXPECT_EQ(kxhost::CustomGuiCount(), 1u);
    EXPECT_EQ(host().Registered().size(), 1u);
    EXPECT_EQ(kxhost::FindCustomGui(6002), nullptr);

    g_freed = 0;
    host().Reset();
    // Exactly one object is left to free, the first 6001, so the refused duplicate did not take
    // its place.
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(kxhost::FindCustomGui(6001), nullptr);
}

TEST_F(CustomGuiRegistry, ADocumentsDescriptionShowsItsTypeWithTheGuisKeywords)
{
    // The description belongs to object type 5140, and SIZE is deliberately not in the GUI's
    // table. The document is read before GUI 6001 is registered, so its keywords can only be
    // matched when the description is asked for.
    const std::string text = R"({"kxd": 1, "document": {
        "descriptions": [{"type": 5140, "parameters": [
            {"id": 1002, "dtype": 19, "name": "Amount", "settings": {"9": 0.25}},
            {"id": 1001, "dtype": 130, "name": "Mode", "gui": 6001,
             "keywords": {"TYPE": 2, "COLOR": {"vector": [1, 0, 0]}, "SIZE": 3}}]}],
        "objects": [{"type": 5140, "name": "described"}, {"type": 5100, "name": "own"}]}})";
    std::string error;
    auto doc = kxhost::ReadDocumentText(text, "described.kxd", error);
    ASSERT_NE(doc, nullptr) << error;
    ASSERT_TRUE(InstallLibrary(6001));
    ASSERT_TRUE(Register(kx::New<TestGui>(6001, kKeywords)));

    HostObject* described = doc->GetFirstObject();
    ParameterDescription d;
    ASSERT_TRUE(described->GetDescription(d));
    ASSERT_EQ(d.GetCount(), 2);
    // In the document's order, with their data types and settings.
    EXPECT_EQ(d.GetEntry(0).id[0].id, 1002);
    EXPECT_EQ(d.GetEntry(0).id[0].dtype, 19);
    EXPECT_EQ(d.GetEntry(0).settings.GetString(DESC_NAME).ToUtf8(), "Amount");
    EXPECT_DOUBLE_EQ(d.GetEntry(0).settings.GetFloat(DESC_STEP), 0.25);
    // A parameter that names no GUI gets no such entry at all, rather than an entry of 0.
    EXPECT_FALSE(d.GetEntry(0).settings.Has(DESC_CUSTOMGUI));
    const BaseContainer& mode = d.GetEntry(1).settings;
    EXPECT_EQ(mode.GetInt32(DESC_CUSTOMGUI), 6001);
    // Keywords land where the GUI's table puts them; one it does not know is reported, not kept.
    EXPECT_EQ(mode.GetInt32(0x6c776674), 2);
    EXPECT_EQ(mode.Find(0x6c776363)->GetVector().x, 1.0);
    EXPECT_NE(host().ConsoleText().find("GUI 6001 has no keyword \"SIZE\""), std::string::npos) << host().ConsoleText();

    // Other types keep their own descriptions.
    ParameterDescription own;
    // The second object has type 5100, for which the document describes nothing, so parameter 1001
    // must not appear on it.
    ASSERT_TRUE(static_cast<HostElement*>(described->GetNext())->GetDescription(own));
    EXPECT_EQ(own.FindParameter(DescriptionId(1001)), nullptr);

    // Saved and read again, the descriptions come back as they were.
    const std::string saved = kxhost::WriteDocumentText(*doc);
    auto back = kxhost::ReadDocumentText(saved, "again.kxd", error);
    ASSERT_NE(back, nullptr) << error;
    // The second writing is compared with the first, not with the text above, whose layout need
    // not match the writer's. The check that follows rules out that both writings simply dropped
    // the descriptions.
    EXPECT_EQ(kxhost::WriteDocumentText(*back), saved);
    EXPECT_NE(saved.find("\"descriptions\""), std::string::npos);
}
