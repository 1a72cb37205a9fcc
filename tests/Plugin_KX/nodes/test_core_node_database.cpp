// The core node database as the host sees it: queries by category and language, the keys and
// languages it lists, replacement on a second store, and the refused writes.
#include <gtest/gtest.h>

#include "nodes/NNodeBuilder.h"
#include "support/LogCapture.h"

#include <kxhost/nodestest.h>
#include <lw/lwtest.h>

#include <algorithm>

using namespace zentor;

namespace {

namespace db = interfaces;

// The fixture makes the database through the host, as a host would, and then uses it in two ways.
// Tests fill it with Store, which calls the C++ class directly through the raw pointer. They query
// it with CallMethodAs by interface and method name, so the registered method table is tested
// along with the class.
class CoreNodeDatabaseTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The assertion comes first because the lines after it dereference the host. A fatal
        // failure here skips the test body, but gtest still runs TearDown.
        host = NodeSystem();
        ASSERT_NE(host, nullptr);
        // The declarations must be published before the create call below. The first test shows
        // that once they are revoked the same call returns an error.
        ModuleDeclarations declarations = StaticDeclarations();
        // TearDown revokes by this same id, so the two strings must stay equal or the declarations
        // outlive the test.
        declarations.moduleId = "lorvane4kx";
        ASSERT_TRUE(host->PublishModuleDeclarations(declarations).IsOk());
        Result<ObjectRef> made = CreateCoreNodeDatabase(Id(CoreNodeDatabase::kId));
        ASSERT_TRUE(made.IsOk()) << made.GetError().ToString();
        object = *made;
        // This pointer owns nothing. It is good only while `object` holds the database, so a test
        // that resets `object` must not use it afterwards.
        database = CoreNodeDatabase::FromObject(object);
        ASSERT_NE(database, nullptr);
        english = host->GetLanguage(Id("en-US"));
        german = host->GetLanguage(Id("de-DE"));
    }
    void TearDown() override
    {
        // The database is released before the module that declares its class is revoked. Keep this
        // order here and in tests that revoke by themselves.
        object.reset();
        // The host is null when the first assertion of SetUp failed.
        if (host)
            host->RevokeModuleDeclarations("lorvane4kx");
    }

    // A node's three descriptions, each with one entry naming the node and the category.
    static NodeDescriptionSet Set(const std::string& id, const std::string& mark = "")
    {
        NodeDescriptionSet set;
        set.nodeId = Id(id);
        // The pairs hold pointers to the three slots, so assigning through `ref` fills `set`
        // itself. For the id "n" and the mark ".second" the data entry is named "n.data.second",
        // which keeps the descriptions of two stores of one node apart.
        for (auto [ref, what] : {std::pair{&set.data, "data"}, std::pair{&set.ui, "gui"}, std::pair{&set.strings, "strings"}}) {
            *ref = std::make_shared<DescriptionDefinition>();
            DataDictionary e;
            (void)e.Set(Id(attr::kIdentifier), Id(id + "." + what + mark));
            (void)(*ref)->AddEntry(e);
        }
        return set;
    }
    // A failed assertion leaves just this helper, and the calling test runs on with the failure
    // recorded.
    void Store(const NodeDescriptionSet& set) { ASSERT_TRUE(database->AddNodeDescriptions(set).IsOk()); }

    Result<bool> Contains(const char* category, const LanguageRef& language, const std::string& id)
    {
        // The second Id is the version. It stays empty in these helpers, matching the empty
        // versions that Registered expects in the listed keys.
        return CallMethodAs<db::DbContainsFn>(*object, db::kDescriptionDatabase, db::kDbContains, Id(category), language,
                                              IdAndVersion{Id(id), Id()});
    }
    Result<DescriptionDefinitionRef> Load(const char* category, const LanguageRef& language, const std::string& id,
                                          Id* foundId = nullptr)
    {
        // `foundId` is an optional output. With the default null the caller gets the description
        // alone.
        return CallMethodAs<db::DbLoadDescriptionFn>(*object, db::kDescriptionDatabase, db::kDbLoadDescription,
                                                     Id(category), language, IdAndVersion{Id(id), Id()}, foundId);
    }
    std::vector<std::string> Registered(const char* category, const LanguageRef& language)
    {
        Result<std::vector<IdAndVersion>> keys = CallMethodAs<db::DbGetRegisteredDescriptionsFn>(
            *object, db::kDescriptionDatabase, db::kDbGetRegisteredDescriptions, Id(category), language);
        EXPECT_TRUE(keys.IsOk());
        std::vector<std::string> ids;
        for (const IdAndVersion& key : *keys) {
            EXPECT_TRUE(key.version.IsEmpty());
            ids.push_back(key.id.GetString());
        }
        // Sorting makes the comparison independent of the order in which the database lists its
        // keys, so that order is no part of what the tests fix.
        std::sort(ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::string> Languages()
    {
        Result<std::vector<LanguageRef>> languages = CallMethodAs<db::DbGetRegisteredLanguagesFn>(
            *object, db::kDescriptionDatabase, db::kDbGetRegisteredLanguages);
        EXPECT_TRUE(languages.IsOk());
        std::vector<std::string> out;
        // A null language becomes a visible text, so it shows up as a mismatch in the comparison
        // instead of being dereferenced.
        for (const LanguageRef& l : *languages)
            out.push_back(l ? l->identifier.GetString() : "<null>");
        return out;
    }

    NodeSystemHost* host = nullptr;
    ObjectRef object;
    CoreNodeDatabase* database = nullptr;
    LanguageRef english, german;
};

TEST_F(CoreNodeDatabaseTest, TheClassMakesAnEmptyDatabaseWithItsId)
{
    EXPECT_EQ(GetCoreNodeDatabaseClassDeclaration()->GetId().GetString(), "lorvane4kx.nodes.core.module");
    EXPECT_EQ(database->databaseId.GetString(), "lorvane4kx.nodes.core.module");
    EXPECT_TRUE(Registered("data", nullptr).empty());
    EXPECT_TRUE(Languages().empty());
    // Without the declaration the class is the null class and nothing is made.
    object.reset();
    // The object was reset first, so no instance remains when its class goes. TearDown then resets
    // and revokes a second time, which has to be harmless.
    host->RevokeModuleDeclarations("lorvane4kx");
    EXPECT_TRUE(GetCoreNodeDatabaseClassDeclaration()->IsNull());
    EXPECT_TRUE(CreateCoreNodeDatabase(Id(CoreNodeDatabase::kId)).IsError());
}

// Each row sets the host's default language and then asks for the same node twice, once with
// Contains and once with Load, so the two queries have to agree.
TEST_F(CoreNodeDatabaseTest, QueriesFindACategoryWhateverTheLanguageButStringsOnlyInEnglish)
{
    const NodeDescriptionSet a = Set("lorvane4kx.nodes.core.a");
    Store(a);
    Store(Set("lorvane4kx.nodes.core.b"));
    struct Row {
        const char* category;
        LanguageRef language;
        // The default counts when a string query names no language: "string" with no language is
        // found under "en-US" but not under "de-DE" or "". A named language wins over it, as
        // "string" with English is found under the default "de-DE".
        const char* defaultLanguage;
        bool found;
        // Expected as the very object that was stored. The references are compared, so a copy with
        // equal entries would fail. The row with the category "en-US" expects the strings
        // description although no category of that name was stored.
        DescriptionDefinitionRef description;
    };
    const Row rows[] = {
        {"data", nullptr, "en-US", true, a.data},
        {"data", german, "en-US", true, a.data},
        {"gui", german, "en-US", true, a.ui},
        {"gui", nullptr, "", true, a.ui},
        {"string", english, "de-DE", true, a.strings},
        {"string", german, "en-US", false, nullptr},
        {"string", nullptr, "en-US", true, a.strings},
        {"string", nullptr, "de-DE", false, nullptr},
        {"string", nullptr, "", false, nullptr},
        {"en-US", nullptr, "en-US", true, a.strings},
        {"other", english, "en-US", false, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.category) + " / " + (r.language ? r.language->identifier.GetString() : "none") +
                     " / default " + r.defaultLanguage);
        kxtest::SetDefaultLanguage(r.defaultLanguage);
        Result<bool> contains = Contains(r.category, r.language, "lorvane4kx.nodes.core.a");
        ASSERT_TRUE(contains.IsOk());
        EXPECT_EQ(*contains, r.found);
        // The marker shows whether Load writes its output. A hit must replace it with the id of
        // the database, not that of the node, and a miss must leave it alone.
        Id foundId("unchanged");
        Result<DescriptionDefinitionRef> loaded = Load(r.category, r.language, "lorvane4kx.nodes.core.a", &foundId);
        if (r.found) {
            ASSERT_TRUE(loaded.IsOk());
            EXPECT_EQ(*loaded, r.description);
            EXPECT_EQ(foundId.GetString(), "lorvane4kx.nodes.core.module");
        } else {
            ASSERT_TRUE(loaded.IsError());
            EXPECT_STREQ(loaded.GetError().GetKindId(), "zentor.error.illegalargument");
            EXPECT_EQ(foundId.GetString(), "unchanged");
        }
    }
    // The default language belongs to the host and not to the fixture, so it is put back for the
    // checks and tests that follow.
    kxtest::SetDefaultLanguage("en-US");
    // No found id asked for: the description alone.
    EXPECT_TRUE(Load("data", nullptr, "lorvane4kx.nodes.core.b").IsOk());
    EXPECT_TRUE(Load("data", nullptr, "lorvane4kx.nodes.core.c").IsError());
}

TEST_F(CoreNodeDatabaseTest, RegisteredKeysAndLanguages)
{
    Store(Set("lorvane4kx.nodes.core.a"));
    Store(Set("lorvane4kx.nodes.core.b"));
    const std::vector<std::string> both = {"lorvane4kx.nodes.core.a", "lorvane4kx.nodes.core.b"};
    EXPECT_EQ(Registered("data", nullptr), both);
    EXPECT_EQ(Registered("gui", german), both);
    EXPECT_EQ(Registered("string", english), both);
    // The listing follows the same rule as the queries: German finds the data and gui keys, but no
    // strings.
    EXPECT_TRUE(Registered("string", german).empty());
    // Two nodes are stored and the language is still listed once.
    EXPECT_EQ(Languages(), std::vector<std::string>{"en-US"});
}

TEST_F(CoreNodeDatabaseTest, ASecondStoreReplacesTheNodesDescriptions)
{
    Store(Set("lorvane4kx.nodes.core.a"));
    const NodeDescriptionSet second = Set("lorvane4kx.nodes.core.a", ".second");
    Store(second);
    // Three entries are one node's data, gui and strings. A store that added instead of replacing
    // would leave six.
    EXPECT_EQ(database->descriptions.size(), 3u);
    EXPECT_EQ(*Load("data", nullptr, "lorvane4kx.nodes.core.a"), second.data);
    EXPECT_EQ(*Load("gui", nullptr, "lorvane4kx.nodes.core.a"), second.ui);
    EXPECT_EQ(*Load("string", english, "lorvane4kx.nodes.core.a"), second.strings);
    EXPECT_EQ(Registered("data", nullptr), std::vector<std::string>{"lorvane4kx.nodes.core.a"});
}

TEST_F(CoreNodeDatabaseTest, AnEmptyNodeIdIsReportedAndStoredUnderTheEmptyId)
{
    LogCapture log;
    // The capture has to be attached before the store, because the assertion line is written
    // during it.
    log.Attach();
    // Store itself asserts success, so the empty id is reported in the log while the call still
    // returns OK.
    Store(Set(""));
    EXPECT_EQ(log.Starting("Assertion failed at: source/nodes/NNodeBuilder(414)").size(), 1u);
    EXPECT_EQ(Registered("data", nullptr), std::vector<std::string>{""});
}

TEST_F(CoreNodeDatabaseTest, WritesAreRefusedAndTheDatabaseStaysReadOnly)
{
    Store(Set("lorvane4kx.nodes.core.a"));
    const IdAndVersion key{Id("lorvane4kx.nodes.core.a"), Id()};
    // It reads the error without a check, so it is meant for calls that are expected to fail.
    const auto kind = [](const Result<void>& r) { return std::string(r.GetError().GetKindId()); };
    const std::string unsupported = "zentor.error.unsupportedoperation";
    Object& o = *object;
    const char* iface = db::kDescriptionDatabase;
    EXPECT_EQ(kind(CallMethodAs<db::DbStoreDescriptionFn>(o, iface, db::kDbStoreDescription, Id("data"), english, key,
                                                          std::make_shared<DescriptionDefinition>())),
              unsupported);
    EXPECT_EQ(kind(CallMethodAs<db::DbDeleteDescriptionFn>(o, iface, db::kDbDeleteDescription, Id("data"), english, key)),
              unsupported);
    EXPECT_EQ(kind(CallMethodAs<db::DbRenameIdFn>(o, iface, db::kDbRenameId, Id("data"), key.id, Id("x"))), unsupported);
    EXPECT_EQ(kind(CallMethodAs<db::DbRenameAttributeFn>(o, iface, db::kDbRenameAttribute, Id("data"), Id("a"), Id("b"))),
              unsupported);
    EXPECT_EQ(kind(CallMethodAs<db::DbWriteFn>(o, iface, db::kDbWrite, zentor::Url{"file:///tmp/x"})), unsupported);
    // Writing out the databases succeeds, unlike the single write above, and the uniqueness check
    // below answers true. These calls are not refused even though the database reports itself as
    // not writable.
    EXPECT_TRUE(CallMethodAs<db::DbWriteDataBasesFn>(o, iface, db::kDbWriteDataBases).IsOk());
    EXPECT_TRUE(*CallMethodAs<db::DbCheckUniqueAttributeNameFn>(o, iface, db::kDbCheckUniqueAttributeName, Id("data"), Id("a")));
    EXPECT_FALSE(*CallMethodAs<db::DbIsWritableDatabaseFn>(o, iface, db::kDbIsWritableDatabase));
    EXPECT_EQ(*CallMethodAs<db::DbGetChangeCountFn>(o, iface, db::kDbGetChangeCount), 0);
    // After the refused store, delete and renames the listing must be what it was before them.
    EXPECT_EQ(Registered("data", nullptr), std::vector<std::string>{"lorvane4kx.nodes.core.a"});
    EXPECT_TRUE(*Contains("data", nullptr, "lorvane4kx.nodes.core.a"));
}

TEST_F(CoreNodeDatabaseTest, UpdatesOfStoredDescriptionsGoToTheHost)
{
    Store(Set("lorvane4kx.nodes.core.a"));
    Object& o = *object;
    const char* iface = db::kDescriptionDatabase;
    EXPECT_TRUE(CallMethodAs<db::DbUpdateDescriptionsFn>(o, iface, db::kDbUpdateDescriptions, Id("gui"), german,
                                                         IdAndVersion{Id("lorvane4kx.nodes.core.a"), Id()})
                    .IsOk());
    // Not stored: nothing to update.
    EXPECT_TRUE(CallMethodAs<db::DbUpdateDescriptionsFn>(o, iface, db::kDbUpdateDescriptions, Id("string"), german,
                                                         IdAndVersion{Id("lorvane4kx.nodes.core.a"), Id()})
                    .IsOk());
    const std::vector<kxtest::DescriptionUpdateCall> calls = kxtest::DescriptionUpdateCalls();
    // Two updates were requested and both returned OK, but one reached the host. The German string
    // is not stored, so its update ends inside the database without an error.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].databaseId, "lorvane4kx.nodes.core.module");
    EXPECT_EQ(calls[0].category, "gui");
    // The language is passed on as the caller gave it, although gui descriptions are found
    // whatever the language.
    EXPECT_EQ(calls[0].language, "de-DE");
    EXPECT_EQ(calls[0].id, "lorvane4kx.nodes.core.a");
    EXPECT_TRUE(calls[0].hasDescription);
    EXPECT_FALSE(calls[0].write);
}

} // namespace
