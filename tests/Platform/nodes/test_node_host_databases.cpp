// The host's description databases: folders of description files and database objects, the
// languages of string descriptions, and the update service.
#include <gtest/gtest.h>

#include "node_host_fixture.h"

#include <algorithm>

namespace {

using namespace zentor;
using nodehost::Nodes;
namespace ifc = zentor::interfaces;

// Checks description databases of two kinds behind one interface: a folder of JSON files, and an
// object whose methods are reached through an interface table. Both are registered under an id,
// queried by category, language and key, and unregistered at the end. The object database logs its
// calls into a vector owned by the test, which shows when the host asks it and in what order.
// Loaded definitions are shared objects, so an edit to one can be seen by a later load until the
// node system is reset.
constexpr const char* kFolderDb = "test.db.folder";
constexpr const char* kObjectDb = "test.db.object";

// Sorted, so comparisons don't depend on the order in which a database lists its files. A failed
// listing yields the same empty vector as one without entries.
std::vector<std::string> IdsOf(const Result<std::vector<IdAndVersion>>& listed)
{
    std::vector<std::string> ids;
    if (listed.IsOk())
        for (const IdAndVersion& k : *listed)
            ids.push_back(k.id.GetString());
    std::sort(ids.begin(), ids.end());
    return ids;
}

// One description in all three categories with two languages, one with data only, and a broken file.
void WriteFolder(const nodehost::DescriptionFolder& folder)
{
    // The default value is a tagged object and the attributes are deliberately not in alphabetical
    // order; the test reads back both the type and the order.
    folder.Write("test.node.full.json", R"({
        "id": "test.node.full", "version": "",
        "data": {"info": {"zentor.description.data.info.classification": "node"},
                 "entries": [{"zentor.description.base.identifier": "test.node.full.b",
                              "zentor.description.base.command": "attribute",
                              "zentor.description.data.base.defaultvalue": {"color": [1, 0.5, 0]},
                              "zentor.description.data.base.datatype": "zentor.parametrictype.col<3,float>"}]},
        "gui": {"info": {}, "entries": [{"zentor.description.base.identifier": "test.node.full.b",
                                          "zentor.description.ui.base.guitypeid": "zentor.ui.color"}]},
        "strings": {"en-US": {"info": {}, "entries": [{"zentor.description.base.identifier": "test.node.full.b",
                                  "zentor.description.string.base.translatedstring": {"string": "Colour"}}]},
                    "de-DE": {"info": {}, "entries": [{"zentor.description.base.identifier": "test.node.full.b",
                                  "zentor.description.string.base.translatedstring": {"string": "Farbe"}}]}}})");
    folder.Write("test.node.dataonly.json", nodehost::DataFile("test.node.dataonly", "", ""));
    // The JSON ends inside the entries array, so it can't be parsed. The file name carries the id
    // that the reported error is searched for.
    folder.Write("test.node.broken.json", R"({"id": "test.node.broken", "data": {"entries": [)");
}

TEST(NodeHostFolderDatabase, ServesEachCategoryAndLanguage)
{
    nodehost::DescriptionFolder folder;
    WriteFolder(folder);
    ASSERT_TRUE(Nodes().RegisterDescriptionDatabaseFolder(Id(kFolderDb), folder.GetUrl()));
    // The broken file is reported and skipped; the others serve.
    ASSERT_EQ(kxtest::ReportedErrors().size(), 1u);
    EXPECT_NE(kxtest::ReportedErrors()[0].message.find("test.node.broken"), std::string::npos);

    const LanguageRef en = Nodes().GetLanguage(Id("en-US"));
    const LanguageRef de = Nodes().GetLanguage(Id("de-DE"));
    // A language object can be had for an identifier that no file in the folder uses.
    const LanguageRef fr = Nodes().GetLanguage(Id("fr-FR"));
    EXPECT_EQ(en, Nodes().GetDefaultLanguage());
    EXPECT_EQ(de, Nodes().GetLanguage(Id("de-DE"))) << "one language object per identifier";

    using V = std::vector<std::string>;
    const Id db(kFolderDb);
    EXPECT_EQ(IdsOf(Nodes().GetRegisteredDescriptions(db, Id("data"), nullptr)),
              (V{"test.node.dataonly", "test.node.full"}));
    EXPECT_EQ(IdsOf(Nodes().GetRegisteredDescriptions(db, Id("gui"), fr)), V{"test.node.full"})
        << "the language plays no part for gui";
    // The data-only description has no strings, so it is missing from this list although it
    // appears under data.
    EXPECT_EQ(IdsOf(Nodes().GetRegisteredDescriptions(db, Id("string"), de)), V{"test.node.full"});
    EXPECT_EQ(IdsOf(Nodes().GetRegisteredDescriptions(db, Id("string"), fr)), V{});

    // Loads the string description for a language and returns the text of its first entry, or
    // "error" if the load fails, so each case below fits on one line.
    auto text = [&](const LanguageRef& language) -> std::string {
        Result<DescriptionDefinitionRef> d =
            Nodes().LoadDescription(db, Id("string"), language, {Id("test.node.full"), Id()});
        if (d.IsError())
            return "error";
        return (*d)->GetEntries().at(0).GetOr<HostString>(Id(attr::kTranslatedString), HostString()).ToUtf8();
    };
    EXPECT_EQ(text(en), "Colour");
    EXPECT_EQ(text(de), "Farbe");
    // A language that was named but isn't there fails. It does not fall back to the default, which
    // applies only when no language is given.
    EXPECT_EQ(text(fr), "error");
    EXPECT_EQ(text(nullptr), "Colour") << "no language: the default one";
    // The default is looked up at each load: the same call gave "Colour" before this line and
    // gives "Farbe" after it.
    kxtest::SetDefaultLanguage("de-DE");
    EXPECT_EQ(text(nullptr), "Farbe");
    kxtest::SetDefaultLanguage("");
    // Without a default language, a string load that names none has nothing to fall back on and
    // fails.
    EXPECT_EQ(Nodes().GetDefaultLanguage(), nullptr);
    EXPECT_EQ(text(nullptr), "error");

    // Typed values, attributes in the order of the file (not sorted).
    Result<DescriptionDefinitionRef> data =
        Nodes().LoadDescription(db, Id("data"), nullptr, {Id("test.node.full"), Id()});
    ASSERT_TRUE(data);
    const DataDictionary& entry = (*data)->GetEntries().at(0);
    // The file order is identifier, command, defaultvalue, datatype. Sorted by name, command would
    // come first and defaultvalue last, so both checks would fail.
    EXPECT_EQ(entry.GetKeys().front(), Id(attr::kIdentifier));
    EXPECT_EQ(entry.GetKeys().back(), Id(attr::kDataType));
    // {"color": [1, 0.5, 0]} has to arrive as a Color. With any other type GetOr would return the
    // fallback, and the comparison would fail.
    EXPECT_EQ(entry.GetOr<Color>(Id(attr::kDefaultValue), Color{}), (Color{1, 0.5, 0}));
    // The file holds a plain JSON string, and it is read back as an Id.
    EXPECT_EQ((*data)->GetInfo().GetOr<Id>(Id(attr::kClassificationInfo), Id()), Id("node"));
    EXPECT_FALSE(Nodes().LoadDescription(db, Id("gui"), nullptr, {Id("test.node.dataonly"), Id()}));

    // A registered database counts as a leftover until it is unregistered, after which the report
    // is empty.
    EXPECT_NE(kxtest::NodeSystemLeftovers().find(kFolderDb), std::string::npos);
    ASSERT_TRUE(Nodes().UnregisterDescriptionDatabase(db));
    EXPECT_EQ(kxtest::NodeSystemLeftovers(), "");
}

// The host's own descriptions are registered again at every reset: a definition a caller edited
// in place is not what the next reset serves.
TEST(NodeHostFolderDatabase, TheHostsDescriptionsComeBackUneditedAfterAReset)
{
    const IdAndVersion key{Id("zentor.node.base"), Id()};
    // Returns the entries by value. The copy matters: original has to survive the clearing of the
    // shared definition it was read from.
    auto entries = [&]() -> std::vector<DataDictionary> {
        Result<DescriptionDefinitionRef> d = Nodes().LoadDescription(Id(), Id("data"), nullptr, key);
        return d.IsOk() && *d ? (*d)->GetEntries() : std::vector<DataDictionary>{};
    };
    const std::vector<DataDictionary> original = entries();
    // With no entries to begin with, clearing them would prove nothing.
    ASSERT_FALSE(original.empty());
    // The second round edits the definition that the first reset brought back, so a reset that
    // handed out its own master copy would be caught there.
    for (int reset = 0; reset < 2; ++reset) {
        SCOPED_TRACE(reset);
        // Loaded again in each round, since the definition from before a reset is no longer the
        // one being served.
        Result<DescriptionDefinitionRef> d = Nodes().LoadDescription(Id(), Id("data"), nullptr, key);
        ASSERT_TRUE(d.IsOk() && *d);
        (*d)->GetEntriesWritable().clear();
        EXPECT_TRUE(entries().empty()) << "the edit is seen until the reset";
        kxtest::ResetNodeSystem();
        EXPECT_EQ(entries(), original);
    }
}

TEST(NodeHostFolderDatabase, RefusesWhatItCannotServe)
{
    nodehost::DescriptionFolder folder;
    // The file is called test.node.other but the description inside says test.node.renamed. The
    // mismatch is reported, and the registration itself still succeeds.
    folder.Write("test.node.other.json", nodehost::DataFile("test.node.renamed", "", ""));
    ASSERT_TRUE(Nodes().RegisterDescriptionDatabaseFolder(Id(kFolderDb), folder.GetUrl()));
    EXPECT_EQ(kxtest::ReportedErrors().size(), 1u) << "a file must be named after its description";

    // A database id can be registered once; a second attempt is an error even with the same
    // folder.
    EXPECT_EQ(Nodes().RegisterDescriptionDatabaseFolder(Id(kFolderDb), folder.GetUrl()).GetError().GetKind(),
              ErrorKind::IllegalArgument);
    // A missing folder fails the registration as a whole, unlike a bad file inside an existing
    // one, and the id stays unknown to the listing below.
    EXPECT_FALSE(Nodes().RegisterDescriptionDatabaseFolder(Id("test.db.none"), zentor::Url{"file:///no/such/folder"}));
    EXPECT_FALSE(Nodes().GetRegisteredDescriptions(Id("test.db.none"), Id("data"), nullptr));
    ASSERT_TRUE(Nodes().UnregisterDescriptionDatabase(Id(kFolderDb)));
    EXPECT_EQ(Nodes().UnregisterDescriptionDatabase(Id(kFolderDb)).GetError().GetKind(), ErrorKind::IllegalArgument);
}

// --- A database object: one stored data description, with the calls it received ---

struct ObjectDbData {
    std::vector<std::string>* calls;
};

// The context stored with each method in FillDb identifies the component, and so finds the data
// that belongs to it.
ObjectDbData* DbOf(Object& self, const void* context)
{
    return static_cast<ObjectDbData*>(self.GetComponentData(context));
}

// The one key the object database knows. Containing, loading and listing all compare with it or
// return it, so they agree with each other.
const IdAndVersion kStoredKey{Id("test.node.fromobject"), Id()};

Result<bool> DbContains(Object& self, const void* context, const Id& category, const LanguageRef&,
                        const IdAndVersion& key)
{
    // Logged before the answer is worked out, so a question answered with false leaves a trace as
    // well.
    DbOf(self, context)->calls->push_back("contains " + key.id.GetString());
    return category == Id("data") && key == kStoredKey;
}

Result<DescriptionDefinitionRef> DbLoad(Object& self, const void* context, const Id& category, const LanguageRef&,
                                        const IdAndVersion& key, Id* foundId)
{
    DbOf(self, context)->calls->push_back("load " + key.id.GetString());
    // A wrong category and an unknown key are both an error here, whereas DbContains answers false
    // for them.
    if (category != Id("data") || key != kStoredKey)
        return ZENTOR_ERROR(IllegalArgument);
    // The caller may pass null when it doesn't need to know which database had the description.
    if (foundId)
        *foundId = Id(kObjectDb);
    // Each load builds a new definition, so an edit to one result doesn't reach the next. The
    // value "fromobject" tells it apart from the folder's version.
    auto d = std::make_shared<DescriptionDefinition>();
    (void)d->GetInfoWritable().Set(Id(attr::kClassificationInfo), Data(Id("fromobject")));
    return d;
}

Result<std::vector<IdAndVersion>> DbList(Object& self, const void* context, const Id& category, const LanguageRef&)
{
    DbOf(self, context)->calls->push_back("list " + category.GetString());
    if (category == Id("data"))
        return std::vector<IdAndVersion>{kStoredKey};
    // A category without descriptions is a success with an empty list, not an error.
    return std::vector<IdAndVersion>{};
}

// Puts the three functions into the slots the interface reads them from. Each index must go with
// the function of that meaning, and the context travels along so that DbOf can find the data.
bool FillDb(ClassTables& tables, const void* context, void*)
{
    InterfaceTable& t = tables.Require(Id(ifc::kDescriptionDatabase), ifc::kDescriptionDatabaseMethodCount);
    t.methods[ifc::kDbContains] = {ToMethod(&DbContains), context};
    t.methods[ifc::kDbLoadDescription] = {ToMethod(&DbLoad), context};
    t.methods[ifc::kDbGetRegisteredDescriptions] = {ToMethod(&DbList), context};
    return true;
}

// Builds a class with one component and creates an object of it. With withInterface false, the
// component neither declares the interface nor fills a table, which gives an object the host must
// refuse.
ObjectRef MakeDatabaseObject(std::vector<std::string>* calls, bool withInterface = true)
{
    ComponentDeclaration c;
    c.id = Id("test.component.db");
    if (withInterface)
        c.interfaces = {Id(ifc::kDescriptionDatabase)};
    // Reserves room for ObjectDbData in each object, which is what the cast further down relies
    // on.
    c.dataSize = sizeof(ObjectDbData);
    c.fillMethodTable = withInterface ? &FillDb : nullptr;
    ClassBuilder builder(Id("test.class.db"));
    EXPECT_TRUE(builder.AddComponent(c));
    Result<ClassRef> cls = builder.Finalize();
    EXPECT_TRUE(cls);
    Result<ObjectRef> object = (*cls)->Create();
    EXPECT_TRUE(object);
    // Must happen before the object is handed out, because the methods use the pointer without
    // checking it.
    static_cast<ObjectDbData*>((*object)->FindComponentData(c.id))->calls = calls;
    return *object;
}

TEST(NodeHostObjectDatabase, IsAskedThroughItsInterfaceAfterEarlierDatabases)
{
    nodehost::DescriptionFolder folder;
    // The folder holds the same id first: a search over all databases takes the first that has it.
    folder.Write("test.node.fromobject.json",
                 nodehost::DataFile("test.node.fromobject", R"("zentor.description.data.info.classification": "fromfolder")", ""));
    std::vector<std::string> calls;
    // The object is registered before the folder, and this order decides the search over all
    // databases: both hold the key, and the object's version wins.
    ASSERT_TRUE(Nodes().RegisterDescriptionDatabase(Id(kObjectDb), MakeDatabaseObject(&calls)));
    ASSERT_TRUE(Nodes().RegisterDescriptionDatabaseFolder(Id(kFolderDb), folder.GetUrl()));

    auto classification = [&](const Id& db) {
        Result<DescriptionDefinitionRef> d = Nodes().LoadDescription(db, Id("data"), nullptr, kStoredKey);
        return d ? (*d)->GetInfo().GetOr<Id>(Id(attr::kClassificationInfo), Id()).GetString() : std::string("error");
    };
    // An empty database id searches the databases in turn; a given id goes straight to that one.
    EXPECT_EQ(classification(Id()), "fromobject");
    EXPECT_EQ(classification(Id(kFolderDb)), "fromfolder");
    EXPECT_EQ(classification(Id(kObjectDb)), "fromobject");
    // The search asks contains and then load. The load by folder id adds nothing here, and the
    // load by object id skips contains, which makes three calls.
    EXPECT_EQ(calls, (std::vector<std::string>{"contains test.node.fromobject", "load test.node.fromobject",
                                               "load test.node.fromobject"}));

    calls.clear();
    EXPECT_EQ(IdsOf(Nodes().GetRegisteredDescriptions(Id(kObjectDb), Id("gui"), nullptr)), std::vector<std::string>{});
    EXPECT_EQ(calls, std::vector<std::string>{"list gui"});
    EXPECT_FALSE(Nodes().LoadDescription(Id(), Id("gui"), nullptr, kStoredKey)) << "nobody has it";

    // The update service records what a database forwards to it.
    auto description = std::make_shared<DescriptionDefinition>();
    ASSERT_TRUE(Nodes().UpdateDescriptionDatabase(Id(kObjectDb), Id("string"), Nodes().GetLanguage(Id("en-US")),
                                                  kStoredKey, description, false));
    // An update for an unknown database is refused and not recorded, so the count below stays at
    // one.
    EXPECT_FALSE(Nodes().UpdateDescriptionDatabase(Id("test.db.none"), Id("data"), nullptr, kStoredKey, nullptr, false));
    ASSERT_EQ(kxtest::DescriptionUpdateCalls().size(), 1u);
    const kxtest::DescriptionUpdateCall call = kxtest::DescriptionUpdateCalls()[0];
    // Joined into one string so that a mismatch shows the fields together:
    // test.db.object|string|en-US|test.node.fromobject.
    EXPECT_EQ(call.databaseId + "|" + call.category + "|" + call.language + "|" + call.id, std::string(kObjectDb) +
                                                                                               "|string|en-US|" +
                                                                                               kStoredKey.id.GetString());
    EXPECT_TRUE(call.hasDescription);
    EXPECT_FALSE(call.write);

    // Unregistered while calls is still alive, since the object writes to it.
    ASSERT_TRUE(Nodes().UnregisterDescriptionDatabase(Id(kObjectDb)));
    ASSERT_TRUE(Nodes().UnregisterDescriptionDatabase(Id(kFolderDb)));
}

TEST(NodeHostObjectDatabase, AnObjectWithoutTheInterfaceIsRefused)
{
    std::vector<std::string> calls;
    EXPECT_EQ(Nodes().RegisterDescriptionDatabase(Id(kObjectDb), MakeDatabaseObject(&calls, false)).GetError().GetKind(),
              ErrorKind::IllegalArgument);
    // A null object is refused like one that lacks the interface, and neither leaves anything
    // registered.
    EXPECT_FALSE(Nodes().RegisterDescriptionDatabase(Id(kObjectDb), nullptr));
    EXPECT_EQ(kxtest::NodeSystemLeftovers(), "");
}

} // namespace
