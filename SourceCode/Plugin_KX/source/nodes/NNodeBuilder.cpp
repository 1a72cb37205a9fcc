// The core node description database (a host component) and the node builder's node, group and
// ui-element writing; the port kinds are in NNodeBuilderPorts.cpp.
#include "nodes/NNodeBuilder.h"

#include "nodes/NNodeBuilderCommon.h"

#include <algorithm>
#include <new>

using namespace zentor;

namespace NodeBuilderDetail {

// Reports and returns: callers go on afterwards, so each has to leave its own function or mark its
// result as failed. The builder's void methods have no other way to tell of an error.
void BuilderAssert(int line)
{
    ReportAssertion(kBuilderSource, line);
}

Id Interned(const char* text)
{
    return InternedIdFromCString(text);
}

// Goes through c_str(), so a text with an embedded null character would be cut off there.
Id Interned(const std::string& text)
{
    return InternedIdFromCString(text.c_str());
}

} // namespace NodeBuilderDetail

using namespace NodeBuilderDetail;

// --- Core node database ---------------------------------------------------------------------------

size_t CoreNodeDatabase::KeyHash::operator()(const Key& k) const
{
    // Multiplication binds tighter than the exclusive or, so each step scales the running hash and
    // then mixes in the next part. The parts are thus weighted by position, and swapping id and
    // version normally gives another hash. Every field that tells keys apart is included.
    size_t h = size_t(k.category.GetHashCode());
    h = h * 1000003u ^ size_t(k.id.GetHashCode());
    h = h * 1000003u ^ size_t(k.version.GetHashCode());
    return h;
}

// Turns the host's pair of category and language into the one category used in the map's keys.
// Data and gui pass unchanged; the string category becomes the language's identifier, so English
// strings are found under "en-US". Without a language the host's default is taken, and without a
// host the result is an empty id.
Id CoreNodeDatabase::EffectiveCategory(const Id& category, const LanguageRef& language)
{
    if (category != Id(category::kString))
        return category;
    LanguageRef lang = language;
    if (!lang) {
        if (NodeSystemHost* host = NodeSystem())
            lang = host->GetDefaultLanguage();
    }
    return lang ? lang->identifier : Id();
}

Result<void> CoreNodeDatabase::AddDescription(const Id& category, const IdAndVersion& key,
                                              const DescriptionDefinitionRef& description)
{
    try {
        // A category that is neither data nor gui is taken as a language, so the database can list
        // it later. emplace keeps a language already present. With no host, or a language it does
        // not know, the description is still stored but the language is not listed.
        if (category != Id(category::kData) && category != Id(category::kGui)) {
            // A language identifier: the only one stored is English.
            NodeSystemHost* host = NodeSystem();
            if (LanguageRef language = host ? host->GetLanguage(Id("en-US")) : nullptr)
                languages.emplace(language->identifier, language);
        }
        // Assignment, so adding the same category, id and version again replaces the earlier
        // description.
        descriptions[Key{category, key.id, key.version}] = description;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory, kBuilderSource, __LINE__);
    }
    return {};
}

Result<void> CoreNodeDatabase::AddNodeDescriptions(const NodeDescriptionSet& set)
{
    // An empty id is reported but does not stop the storing.
    if (set.nodeId.IsEmpty())
        BuilderAssert(414);
    // The version is left empty, so lookups must use an empty version as well. The three parts are
    // stored under one key in the order data, gui, strings; when one fails, those before it stay
    // stored.
    const IdAndVersion key{set.nodeId, Id()};
    Result<void> r = AddDescription(Id(category::kData), key, set.data);
    if (r.IsError())
        return r;
    r = AddDescription(Id(category::kGui), key, set.ui);
    if (r.IsError())
        return r;
    return AddDescription(Id("en-US"), key, set.strings);
}

namespace {

// A function-local static, so the id exists whenever the declarations below ask for it during
// static initialisation, whatever the order of globals.
const Id& DatabaseComponentId()
{
    static const Id id(CoreNodeDatabase::kId);
    return id;
}

// The context is the value FillDatabaseTables put beside each method pointer; with it the object
// finds the storage of this component. The cast holds because the component's construct function
// builds a CoreNodeDatabase in that storage.
CoreNodeDatabase& Self(Object& self, const void* context)
{
    return *static_cast<CoreNodeDatabase*>(self.GetComponentData(context));
}

Error Unsupported(int line)
{
    return Error(ErrorKind::UnsupportedOperation, kBuilderSource, line);
}

// Uses the same key translation as loading, so a true answer means DbLoadDescription finds the
// description for the same arguments, as long as the default language stays the same.
Result<bool> DbContains(Object& self, const void* context, const Id& category, const LanguageRef& language,
                        const IdAndVersion& key)
{
    const CoreNodeDatabase& db = Self(self, context);
    const CoreNodeDatabase::Key k{CoreNodeDatabase::EffectiveCategory(category, language), key.id, key.version};
    return db.descriptions.count(k) != 0;
}

Result<DescriptionDefinitionRef> DbLoadDescription(Object& self, const void* context, const Id& category,
                                                   const LanguageRef& language, const IdAndVersion& key, Id* foundId)
{
    const CoreNodeDatabase& db = Self(self, context);
    auto it = db.descriptions.find(
        CoreNodeDatabase::Key{CoreNodeDatabase::EffectiveCategory(category, language), key.id, key.version});
    // A missing description is an error here, not a null reference; callers that only want to know
    // whether it exists use DbContains.
    if (it == db.descriptions.end())
        return Error(ErrorKind::IllegalArgument, kBuilderSource, __LINE__,
                     "@Description " + key.id.GetString() + " not found");
    // The out parameter is optional and is written only on success.
    if (foundId)
        *foundId = db.databaseId;
    return it->second;
}

// The database is filled from the plug-in's code through AddDescription, so the changing
// operations of the interface answer unsupported, in line with DbIsWritableDatabase.
Result<void> DbStoreDescription(Object&, const void*, const Id&, const LanguageRef&, const IdAndVersion&,
                                const DescriptionDefinitionRef&)
{
    return Unsupported(__LINE__);
}

Result<void> DbDeleteDescription(Object&, const void*, const Id&, const LanguageRef&, const IdAndVersion&)
{
    return Unsupported(__LINE__);
}

Result<std::vector<IdAndVersion>> DbGetRegisteredDescriptions(Object& self, const void* context, const Id& category,
                                                              const LanguageRef& language)
{
    const CoreNodeDatabase& db = Self(self, context);
    // Translated once before the loop; for the string category this picks the keys of one
    // language, not those of all languages.
    const Id wanted = CoreNodeDatabase::EffectiveCategory(category, language);
    try {
        std::vector<IdAndVersion> keys;
        for (const auto& [key, description] : db.descriptions)
            if (key.category == wanted)
                keys.push_back({key.id, key.version});
        return keys;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory, kBuilderSource, __LINE__);
    }
}

Result<std::vector<LanguageRef>> DbGetRegisteredLanguages(Object& self, const void* context)
{
    const CoreNodeDatabase& db = Self(self, context);
    try {
        std::vector<LanguageRef> out;
        for (const auto& [identifier, language] : db.languages)
            out.push_back(language);
        return out;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory, kBuilderSource, __LINE__);
    }
}

// Succeeds without doing anything, since nothing here is backed by a file; the DbWrite variant
// with a target URL is refused instead.
Result<void> DbWriteDataBases(Object&, const void*)
{
    return {};
}

Result<void> DbRenameId(Object&, const void*, const Id&, const Id&, const Id&)
{
    return Unsupported(__LINE__);
}

Result<void> DbRenameAttribute(Object&, const void*, const Id&, const Id&, const Id&)
{
    return Unsupported(__LINE__);
}

// Does not look at the names: every attribute name is accepted as unique.
Result<bool> DbCheckUniqueAttributeName(Object&, const void*, const Id&, const Id&)
{
    return true;
}

Result<void> DbUpdateDescriptions(Object& self, const void* context, const Id& category, const LanguageRef& language,
                                  const IdAndVersion& key)
{
    const CoreNodeDatabase& db = Self(self, context);
    auto it = db.descriptions.find(
        CoreNodeDatabase::Key{CoreNodeDatabase::EffectiveCategory(category, language), key.id, key.version});
    // Nothing stored under the key means nothing to pass on, so this is success and not the error
    // that loading gives.
    if (it == db.descriptions.end())
        return {};
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@No host node system");
    // The host gets the category and language as they came in, not the translated category, which
    // serves only this map's keys.
    return host->UpdateDescriptionDatabase(db.databaseId, category, language, key, it->second, false);
}

Result<bool> DbIsWritableDatabase(Object&, const void*)
{
    return false;
}

// A constant count, so a caller comparing two counts sees no change, even after AddDescription.
Result<Int64> DbGetChangeCount(Object&, const void*)
{
    return Int64(0);
}

Result<void> DbWrite(Object&, const void*, const zentor::Url&)
{
    return Unsupported(__LINE__);
}

bool FillDatabaseTables(ClassTables& tables, const void* context, void*)
{
    tables.Require(Id(interfaces::kObject), interfaces::kObjectMethodCount);
    InterfaceTable& t =
        tables.Require(Id(interfaces::kDescriptionDatabase), interfaces::kDescriptionDatabaseMethodCount);
    // The entries are written by index below, so a table shorter than the interface's method count
    // would be written past its end. Returning false refuses it before the first write.
    if (t.methods.size() < interfaces::kDescriptionDatabaseMethodCount)
        return false;
    // Pairs each function with the context that Self needs later. The index constant decides which
    // interface method a function serves, so a function and its index must change together.
    auto set = [&](size_t index, auto* function) { t.methods[index] = MethodEntry{ToMethod(function), context}; };
    set(interfaces::kDbContains, &DbContains);
    set(interfaces::kDbLoadDescription, &DbLoadDescription);
    set(interfaces::kDbStoreDescription, &DbStoreDescription);
    set(interfaces::kDbDeleteDescription, &DbDeleteDescription);
    set(interfaces::kDbGetRegisteredDescriptions, &DbGetRegisteredDescriptions);
    set(interfaces::kDbGetRegisteredLanguages, &DbGetRegisteredLanguages);
    set(interfaces::kDbWriteDataBases, &DbWriteDataBases);
    set(interfaces::kDbRenameId, &DbRenameId);
    set(interfaces::kDbRenameAttribute, &DbRenameAttribute);
    set(interfaces::kDbCheckUniqueAttributeName, &DbCheckUniqueAttributeName);
    set(interfaces::kDbUpdateDescriptions, &DbUpdateDescriptions);
    set(interfaces::kDbIsWritableDatabase, &DbIsWritableDatabase);
    set(interfaces::kDbGetChangeCount, &DbGetChangeCount);
    set(interfaces::kDbWrite, &DbWrite);
    return true;
}

const ComponentDeclaration& DatabaseComponent()
{
    // Built on first use and then kept, because the global declaration below needs it during
    // static initialisation and CreateDatabaseClass uses the same one later.
    static const ComponentDeclaration declaration = [] {
        ComponentDeclaration d;
        d.id = DatabaseComponentId();
        d.interfaces = {Id(interfaces::kObject), Id(interfaces::kDescriptionDatabase)};
        d.dataSize = sizeof(CoreNodeDatabase);
        d.dataAlignment = alignof(CoreNodeDatabase);
        // The storage belongs to the caller: construct and copy build in place, and destruct runs
        // the destructor without freeing memory. dataSize and dataAlignment above must therefore
        // describe the same type as these three functions.
        d.construct = [](void* p) { new (p) CoreNodeDatabase(); };
        d.copy = [](void* t, const void* s) { new (t) CoreNodeDatabase(*static_cast<const CoreNodeDatabase*>(s)); };
        d.destruct = [](void* p) { static_cast<CoreNodeDatabase*>(p)->~CoreNodeDatabase(); };
        d.fillMethodTable = &FillDatabaseTables;
        d.sourceFile = kBuilderSource;
        return d;
    }();
    return declaration;
}

// Makes a class with the database as its one component, under the component's own id. FindClass
// and FindComponent can thus both be asked with DatabaseComponentId().
Result<ClassRef> CreateDatabaseClass()
{
    ClassBuilder builder(DatabaseComponentId());
    Result<void> r = builder.AddComponent(DatabaseComponent());
    if (r.IsError())
        return r.GetError();
    return builder.Finalize();
}

// Declared with the module's other declarations when it loads.
const bool g_databaseDeclared = DeclareComponent(DatabaseComponent()) &&
                                DeclareClass(ClassDeclaration{DatabaseComponentId(), &CreateDatabaseClass});

} // namespace

// Null for a null object, and otherwise whatever the component lookup gives, so callers have to
// check the result.
CoreNodeDatabase* CoreNodeDatabase::FromObject(const ObjectRef& object)
{
    return object ? object->FindComponent<CoreNodeDatabase>(DatabaseComponentId()) : nullptr;
}

ClassRef GetCoreNodeDatabaseClassDeclaration()
{
    // The host resolves the declaration once and keeps the class.
    NodeSystemHost* host = NodeSystem();
    // Without a host, or when it does not know the class, the answer is NullClass() and not a null
    // reference. CreateCoreNodeDatabase relies on that when it calls Create() on the result
    // unchecked.
    ClassRef cls = host ? host->FindClass(DatabaseComponentId()) : nullptr;
    return cls ? cls : NullClass();
}

Result<ObjectRef> CreateCoreNodeDatabase(const Id& id)
{
    Result<ObjectRef> object = GetCoreNodeDatabaseClassDeclaration()->Create();
    if (object.IsError())
        return object.GetError();
    CoreNodeDatabase* db = CoreNodeDatabase::FromObject(*object);
    // An object that lacks the component cannot take an id, so it is dropped with an error and not
    // handed out half set up.
    if (!db)
        return Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@Database component missing");
    db->IdAssign(id);
    return object;
}

// --- Ids ------------------------------------------------------------------------------------------

std::string ToIdComponent(const std::string& name)
{
    // Works byte by byte on ASCII: slashes and spaces become underscores and capitals become small
    // letters, so "Base Color/Mix" gives "base_color_mix". Other bytes, such as those of UTF-8
    // letters, pass unchanged. Different names can meet in one result: "A B" and "a/b" both give
    // "a_b".
    std::string out = name;
    for (char& c : out) {
        if (c == '/' || c == ' ')
            c = '_';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// The dot is added even when a part is empty; nothing is trimmed or checked.
std::string JoinIdParts(const std::string& first, const std::string& second)
{
    return first + "." + second;
}

// --- NodeInfo -------------------------------------------------------------------------------------

void NodeInfo::SetCategory(Int32 code)
{
    struct Row {
        const char* category;
        const char* icon;
    };
    static const Row rows[] = {
        {"functions", "lorvane4kx:lorvane.tif"},
        {"geometries", "lorvane4kx:icon-shader-cat-color.svg"},
        {"patterns", "lorvane4kx:icon-shader-cat-texture.svg"},
        {"operators", "lorvane4kx:icon-shader-cat-environment.svg"},
        {"operators", "lorvane4kx:icon-shader-cat-light.svg"},
        {"primitives", "lorvane4kx:icon-shader-cat-material.svg"},
        {"effectors", "lorvane4kx:icon-shader-cat-output.svg"},
        {"functions", "lorvane4kx:icon-shader-cat-math.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-switch.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-userdata.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-surface.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-hair.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-conversion.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-attribute.svg"},
        {"structures", "lorvane4kx:icon-shader-cat-utility-aov.svg"},
    };
    // The range test keeps the index inside the 16 rows; a new row needs the upper bound raised
    // with it, or it is never chosen.
    const Row& row = code >= 1 && code <= 15 ? rows[code] : rows[0];
    category = Interned(row.category);
    icon = HostString(row.icon);
}

// --- Builder: node, groups, ui elements ------------------------------------------------------------

namespace {

const char* const kInputsGroup = "zentor.node.base.group.inputs";
const char* const kOutputsGroup = "zentor.node.base.group.outputs";

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again and the loop ends. The searched text must not be empty.
std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The entry that makes a description build on "zentor.node.base". BeginNode adds the same one to
// data, ui and strings. The caller must check ok before using the result, since a failed step
// leaves the entry incomplete.
DataDictionary IncludeEntry(bool& ok)
{
    DataDictionary e;
    ok = e.Set(Id(attr::kCommand), Interned("include")).IsOk() &&
         e.Set(Id(attr::kIdentifier), Interned("zentor.node.base")).IsOk() &&
         e.Set(Id(attr::kInclude), Interned("zentor.node.base")).IsOk();
    return e;
}

// Gives an attribute inherited from the base its text for this node, such as its name or tags; the
// identifier is therefore used as it is, without the node id in front.
bool ExportedString(DescriptionDefinition& strings, const char* identifier, const HostString& text)
{
    DataDictionary e;
    return e.Set(Id(attr::kCommand), Interned("exportedstring")).IsOk() &&
           e.Set(Id(attr::kIdentifier), Interned(identifier)).IsOk() &&
           e.Set(Id(attr::kTranslatedString), text).IsOk() && strings.AddEntry(std::move(e)).IsOk();
}

} // namespace

// Returns the builder to writing database nodes: the target is cleared, so one has to be set after
// this call and before BeginNode. The group and text counters restart here only; BeginNode leaves
// them running.
void NNodeBuilder::Reset()
{
    target = GraphNode();
    groupPath.clear();
    groupCounter = 0;
    textCounter = 0;
    portCounter = 0;
    showGroupsInPortList = true;
}

void NNodeBuilder::BeginNode(const NodeInfo& info)
{
    // Emptied first, so a start that fails in the loop below leaves no id of an earlier node
    // behind.
    description.nodeId = Id();
    // All three descriptions must be writable and present before anything is written. Going over
    // pointers to the references lets MakeWritable change the members themselves and not copies.
    for (DescriptionDefinitionRef* ref : {&description.data, &description.ui, &description.strings}) {
        if (MakeWritable(*ref).IsError() || !*ref) {
            BuilderAssert(774);
            return;
        }
        (*ref)->Reset();
    }
    nodeIdText = info.id;
    description.nodeId = IdFromString(nodeIdText);
    // Groups left open by the previous node must not become parents in this one, and the port
    // order starts again from 0.
    groupPath.clear();
    portCounter = 0;
    // A node made on its target is no database node: it has no base, name, tags, category or icon.
    if (!target.IsEmpty())
        return;

    DescriptionDefinition& data = *description.data;
    DescriptionDefinition& ui = *description.ui;
    DescriptionDefinition& strings = *description.strings;
    // The steps below stop at the first error, with one report; what was written up to then stays
    // in the descriptions.
    auto fail = [] { BuilderAssert(774); };

    if (data.GetInfoWritable().Set(Id(attr::kClassificationInfo), Interned("node")).IsError() ||
        data.GetInfoWritable().Set(Id(attr::kProcessorInfo), IdFromString(info.processorId)).IsError())
        return fail();
    bool ok = false;
    DataDictionary include = IncludeEntry(ok);
    // Passed by copy, because the same entry is added to the ui and string descriptions further
    // down.
    if (!ok || data.AddEntry(include).IsError())
        return fail();
    if (ui.GetInfoWritable().Set(Id(attr::kMenuCategoryInfo), IdFromString(info.menuCategory)).IsError())
        return fail();
    if (ui.AddEntry(include).IsError() || strings.AddEntry(include).IsError())
        return fail();
    // The name is written even when the label is empty, while tags, category and icon are left out
    // when empty, so the value of the included base is not overridden by an empty one.
    if (!ExportedString(strings, "zentor.object.base.name", info.label))
        return fail();
    if (!info.tags.IsEmpty() && !ExportedString(strings, "zentor.object.base.tags", info.tags))
        return fail();
    if (info.category.IsPopulated()) {
        DataDictionary e;
        if (e.Set(Id(attr::kCommand), Interned("attribute")).IsError() ||
            e.Set(Id(attr::kIdentifier), Interned("zentor.node.base.category")).IsError() ||
            e.Set(Id(attr::kDataType), DataTypeName{Id(types::kInternedId)}).IsError() ||
            e.Set(Id(attr::kDefaultValue), info.category).IsError() || data.AddEntry(std::move(e)).IsError())
            return fail();
    }
    // The icon goes in as UTF-8 text to match the declared C-string type, whereas the category
    // above is stored as an interned id.
    if (!info.icon.IsEmpty()) {
        DataDictionary e;
        if (e.Set(Id(attr::kCommand), Interned("attribute")).IsError() ||
            e.Set(Id(attr::kIdentifier), Interned("zentor.node.base.icon")).IsError() ||
            e.Set(Id(attr::kDataType), DataTypeName{Id(types::kCString)}).IsError() ||
            e.Set(Id(attr::kDefaultValue), info.icon.ToUtf8()).IsError() || data.AddEntry(std::move(e)).IsError())
            return fail();
    }
}

// Kind 0 opens the base node's inputs group and kind 1 its outputs group, so following entries go
// into groups that the base already has. For another kind an empty name is pushed after the
// report, which keeps the number of pushes and PopGroup calls equal.
void NNodeBuilder::PushGroup(Int32 kind)
{
    if (kind == 0) {
        groupPath.emplace_back(kInputsGroup);
    } else if (kind == 1) {
        groupPath.emplace_back(kOutputsGroup);
    } else {
        BuilderAssert(439);
        groupPath.emplace_back();
    }
}

// A call with no open group does nothing, so one PopGroup too many is harmless.
void NNodeBuilder::PopGroup()
{
    if (!groupPath.empty())
        groupPath.pop_back();
}

// Fills the part that groups, commands, separators and texts share. The ui and string entries get
// the same identifier and command, which ties the text to its element. Both dictionaries are only
// filled here; the caller adds them through CommitEntries, and should not do so for a false
// result.
bool NNodeBuilder::WriteCommonEntry(DataDictionary& ui, DataDictionary& strings, const char* command,
                                    const HostString& label, const std::string& id, const std::string& parentGroup,
                                    const std::string& showCondition)
{
    bool ok = ui.Set(Id(attr::kIdentifier), Interned(id)).IsOk() &&
              ui.Set(Id(attr::kCommand), Interned(command)).IsOk() &&
              strings.Set(Id(attr::kIdentifier), Interned(id)).IsOk() &&
              strings.Set(Id(attr::kCommand), Interned(command)).IsOk();
    // No parent means no group attribute at all, not an empty one.
    if (ok && !parentGroup.empty())
        ok = ui.Set(Id(attr::kGroupId), Interned(parentGroup)).IsOk();
    if (ok)
        ok = strings.Set(Id(attr::kTranslatedString), label).IsOk();
    if (ok && !showCondition.empty()) {
        // Conditions can name the node and the element without knowing their ids. For node "a.b"
        // and element "a.b.group.0", "$NODEID$.mode" becomes "a.b.mode" and "$PARAMID$" becomes
        // "a.b.group.0". The node id is put in first.
        const std::string show = ReplaceAll(ReplaceAll(showCondition, "$NODEID$", nodeIdText), "$PARAMID$", id);
        ok = ui.Set(Id("zentor.description.ui.base.show"), show).IsOk();
    }
    if (!ok)
        BuilderAssert(487);
    return ok;
}

void NNodeBuilder::BeginGroup(const HostString& label, const GroupSettings& settings)
{
    // Read before the new group is pushed; afterwards CurrentGroup would name the group itself as
    // its own parent.
    const std::string parent = CurrentGroup();
    // Numbered by a counter and not by the label, so groups with equal or empty labels stay apart:
    // the first is "<node>.group.0", the next "<node>.group.1". Inserting a group therefore shifts
    // the ids of all later ones.
    std::string groupId = nodeIdText + ".group." + std::to_string(groupCounter);
    ++groupCounter;
    DataDictionary ui, strings;
    bool ok = WriteCommonEntry(ui, strings, "group", label, groupId, parent, settings.showCondition);
    // Written only for a closed group; an open one leaves the attribute out.
    if (ok && !settings.openByDefault)
        ok = ui.Set(Id("zentor.description.ui.base.groupdefaultopen"), false).IsOk();
    // Bit 1 says whether scaling is stated at all, bit 2 gives the horizontal and bit 4 the
    // vertical value. Flags 5 write scalev true and scaleh false; flags 6 write nothing, because
    // bit 1 is missing.
    if (ok && (settings.scaleFlags & 1))
        ok = ui.Set(Id("zentor.description.ui.base.scalev"), (settings.scaleFlags & 4) != 0).IsOk() &&
             ui.Set(Id("zentor.description.ui.base.scaleh"), (settings.scaleFlags & 2) != 0).IsOk();
    if (ok)
        ok = ui.Set(Id("zentor.description.ui.base.grouptitlebar"), settings.titleBar).IsOk();
    if (ok && settings.columns > 0)
        ok = ui.Set(Id("zentor.description.ui.base.groupcolumns"), Int64(settings.columns)).IsOk();
    // Both switches must be on: showGroupsInPortList on the builder hides every group at once,
    // whatever the single group asks for.
    if (ok)
        ok = ui.Set(Id("zentor.description.ui.base.showgroupinportlist"),
                    settings.showInPortList && showGroupsInPortList)
                 .IsOk();
    if (!ok) {
        BuilderAssert(448);
        groupId.clear();
    }
    // Pushed in every case, even with the id cleared by a failure, so the PopGroup that belongs to
    // this call removes this group and not its parent.
    groupPath.push_back(groupId);
    CommitEntries(kPortNone, PortSettings(), DataDictionary(), ui, strings, false);
}

// A command has ui and string entries but no data entry, because it holds no value; hence the
// false passed to CommitEntries. A failure in either step is reported and the command is left out
// altogether.
void NNodeBuilder::AddCommand(const HostString& label, const std::string& localId, bool menu,
                              const std::string& showCondition, UInt32 flags)
{
    const std::string id = JoinIdParts(nodeIdText, localId);
    std::string parent = CurrentGroup();
    // Outside any group a command goes to the inputs group, as input ports do; separators and
    // texts get no group in that case.
    if (groupPath.empty())
        parent = kInputsGroup;
    DataDictionary ui, strings;
    if (!WriteCommonEntry(ui, strings, "command", label, id, parent, showCondition))
        return;
    bool ok = ui.Set(Id("zentor.description.ui.base.commandtype"), Interned(menu ? "menu" : "button")).IsOk();
    // Applies to buttons only. Bit 1 says that a width rule is given and bit 2 is its value: flags
    // 3 write scaleh true, flags 1 write it false, and flags 2 write nothing.
    if (ok && !menu && (flags & 1))
        ok = ui.Set(Id("zentor.description.ui.base.scaleh"), (flags & 2) != 0).IsOk();
    if (!ok) {
        BuilderAssert(1573);
        return;
    }
    CommitEntries(kPortNone, PortSettings(), DataDictionary(), ui, strings, false);
}

// Separators and texts share one counter, so a separator followed by a text gets "<node>.misc.0"
// and "<node>.misc.1". The counter moves on even when the entry fails, so a number is not used
// twice before Reset.
void NNodeBuilder::AddMiscEntry(const char* command, const HostString& label, const std::string& showCondition)
{
    const std::string id = nodeIdText + ".misc." + std::to_string(textCounter);
    ++textCounter;
    DataDictionary ui, strings;
    if (WriteCommonEntry(ui, strings, command, label, id, CurrentGroup(), showCondition))
        CommitEntries(kPortNone, PortSettings(), DataDictionary(), ui, strings, false);
}

void NNodeBuilder::AddSeparator(const HostString& label, const std::string& showCondition)
{
    AddMiscEntry("separator", label, showCondition);
}

void NNodeBuilder::AddStaticText(const HostString& label, const std::string& showCondition)
{
    AddMiscEntry("string", label, showCondition);
}

// Adds a text without a ui element, under the identifier exactly as given, so the caller has to
// supply the full id. It makes no report of its own: false means the strings are missing or a step
// failed, and the caller has to act on it.
bool NNodeBuilder::AddValueString(const std::string& identifier, const HostString& label)
{
    DataDictionary e;
    return description.strings && e.Set(Id(attr::kCommand), Interned("string")).IsOk() &&
           e.Set(Id(attr::kIdentifier), Interned(identifier)).IsOk() &&
           e.Set(Id(attr::kTranslatedString), label).IsOk() && description.strings->AddEntry(std::move(e)).IsOk();
}

// --- Builder: common port machinery ----------------------------------------------------------------

void NNodeBuilder::WritePortEntries(DataDictionary& data, DataDictionary& ui, DataDictionary& strings,
                                    Int32 direction, const std::string& localName, const HostString& label,
                                    const PortSettings& settings, const Id& dataType, const std::string& widgetId,
                                    const Data& defaultValue)
{
    const UInt32 flags = settings.flags;
    const Id portId = Interned(JoinIdParts(nodeIdText, localName));
    auto run = [&]() -> bool {
        // All three entries carry the same command and port id, as the parts of one attribute are
        // matched by them.
        for (DataDictionary* e : {&data, &ui, &strings})
            if (e->Set(Id(attr::kCommand), Interned("attribute")).IsError() ||
                e->Set(Id(attr::kIdentifier), portId).IsError())
                return false;
        if (strings.Set(Id(attr::kTranslatedString), label).IsError())
            return false;

        const Id hide("zentor.node.attribute.hideportinnodegraph");
        const Id internalHidden("zentor.node.attribute.internalhidden");
        const Id converter("zentor.node.attribute.isconverterport");
        std::string group = CurrentGroup();
        if (direction == kPortInput || direction == kPortOutput) {
            const bool output = direction == kPortOutput;
            if (data.Set(Id(attr::kPortClassification), Interned(output ? "output" : "input")).IsError())
                return false;
            // A port outside any group falls into the base node's group for its direction.
            if (group.empty())
                group = output ? kOutputsGroup : kInputsGroup;
            if (ui.Set(Id(attr::kGroupId), Interned(group)).IsError())
                return false;
            // Hidden is the default: a port shows in the graph only when kShownInGraph is set.
            if (!(flags & PortSettings::kShownInGraph) && data.Set(hide, true).IsError())
                return false;
            if ((flags & PortSettings::kInternalHidden) && data.Set(internalHidden, true).IsError())
                return false;
            // The preview flag has an effect on outputs only; on an input it is passed over.
            if (output && (flags & PortSettings::kPreviewPort) &&
                data.Set(Id("zentor.node.attribute.ispreviewport"), true).IsError())
                return false;
            if ((flags & PortSettings::kConverterPort) && data.Set(converter, true).IsError())
                return false;
        } else {
            // A constant is classed as an input with an extra mark, so CreatePort later puts it in
            // the input list. It is hidden in the graph in every case, and kShownInGraph,
            // kPreviewPort and kConverterPort are not looked at.
            if (data.Set(Id(attr::kPortClassification), Interned("input")).IsError() ||
                data.Set(Id("zentor.node.attribute.constantparameter"), true).IsError())
                return false;
            if (group.empty())
                group = kInputsGroup;
            if (ui.Set(Id(attr::kGroupId), Interned(group)).IsError() || data.Set(hide, true).IsError())
                return false;
            if ((flags & PortSettings::kInternalHidden) && data.Set(internalHidden, true).IsError())
                return false;
        }
        // Stored as a DataTypeName and not as a bare id, which is why IdValue reads both forms.
        if (data.Set(Id(attr::kDataType), DataTypeName{dataType}).IsError())
            return false;
        // A linked port always gets the linked-port widget: the widget id passed in is ignored and
        // the default value below is not written.
        if (flags & PortSettings::kLinkedPort) {
            if (ui.Set(Id(attr::kGuiTypeId), Interned("zentor.ui.linkedport")).IsError())
                return false;
        } else if (!widgetId.empty() && ui.Set(Id(attr::kGuiTypeId), Interned(widgetId)).IsError()) {
            return false;
        }
        if (defaultValue.IsPopulated() && !(flags & PortSettings::kLinkedPort) &&
            data.Set(Id(attr::kDefaultValue), defaultValue).IsError())
            return false;
        // Written for every port, with the flag turned round: kNotAnimatable set gives false.
        if (ui.Set(Id("zentor.description.ui.base.animatable"), !(flags & PortSettings::kNotAnimatable)).IsError())
            return false;
        if (!settings.enableCondition.empty() &&
            ui.Set(Id("zentor.description.ui.base.enable"), settings.enableCondition).IsError())
            return false;
        // The condition is stored as it came, since the $NODEID$ and $PARAMID$ marks are replaced
        // in WriteCommonEntry, which ports do not pass through.
        if (!settings.showCondition.empty() &&
            ui.Set(Id("zentor.description.ui.base.show"), settings.showCondition).IsError())
            return false;
        if ((settings.scaleFlags & 1) &&
            (ui.Set(Id("zentor.description.ui.base.scaleh"), (settings.scaleFlags & 2) != 0).IsError() ||
             ui.Set(Id("zentor.description.ui.base.scalev"), (settings.scaleFlags & 4) != 0).IsError()))
            return false;
        return true;
    };
    if (!run())
        BuilderAssert(531);
}

// The single way into the descriptions for ports and ui elements alike. withData is true for
// ports; groups, commands and texts pass false and so never make a port on the target.
void NNodeBuilder::CommitEntries(Int32 direction, const PortSettings& settings, const DataDictionary& data,
                                 const DataDictionary& ui, const DataDictionary& strings, bool withData)
{
    // The live port comes first, and when it cannot be made the entries are not added, so EndNode
    // does not merge a port into the node's description that failed on the node. CreateTargetPort
    // has already reported the error.
    if (withData && !target.IsEmpty() && !CreateTargetPort(direction, settings, data, ui, strings))
        return;
    bool ok = description.data && description.ui && description.strings;
    if (ok && withData)
        ok = description.data->AddEntry(data).IsOk();
    if (ok)
        ok = description.ui->AddEntry(ui).IsOk();
    if (ok)
        ok = description.strings->AddEntry(strings).IsOk();
    if (!ok)
        BuilderAssert(683);
}

// --- Target mode ----------------------------------------------------------------------------------

namespace {

const char* const kEnglish = "en-US";
const char* const kInternalHidden = "zentor.node.attribute.internalhidden";
const char* const kConstantParameterAttr = "zentor.node.attribute.constantparameter";
const char* const kConstantParameter = "constantparameter";
const char* const kScenePortMode = "zentor.node.attribute.sceneportmode";
const char* const kVariadicCount = "zentor.description.data.base.variadiccount";
const char* const kDynamicBundle = "zentor.description.data.info.dynamicbundle";
// Bundles name bundles; a description that names itself must not recurse for ever.
constexpr int kMaxBundleNesting = 16;
// The host makes at most this many first instances of a variadic port.
constexpr Int64 kMaxVariadicCount = 1024;

// Reads an id from either form in which entries hold one, a plain id or a data type name. A
// missing value and a value of another type both give an empty id, so callers test one case only.
Id IdValue(const Data* value)
{
    if (!value)
        return Id();
    if (const Id* id = value->GetPtr<Id>())
        return *id;
    if (const DataTypeName* name = value->GetPtr<DataTypeName>())
        return name->id;
    return Id();
}

std::string IdText(const DataDictionary& entry, const char* key)
{
    return IdValue(entry.Find(Id(key))).GetString();
}

// The type text with each `sibling` replaced by the id that sibling input of the node holds.
Result<std::string> ResolveSiblingTypes(const GraphNode& port, const std::string& text)
{
    // Most types name no sibling and return here without touching the graph.
    if (text.find('`') == std::string::npos)
        return text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('`', at);
        const size_t close = open == std::string::npos ? open : text.find('`', open + 1);
        // With no further pair of quotes the rest is copied as it stands, including a single
        // unmatched quote.
        if (close == std::string::npos) {
            out += text.substr(at);
            break;
        }
        // Text between the quotes is the sibling's id. For "list<", a quoted kind and ">", where
        // the sibling kind holds "float", the pass appends "list<" and "float", and the next pass
        // copies ">", giving "list<float>".
        out += text.substr(at, open - at);
        const std::string name = text.substr(open + 1, close - open - 1);
        Result<GraphNode> node = port.GetAncestor(kGraphNode);
        Result<GraphNode> inputs = node.IsError() ? node : node->GetInputs();
        Result<GraphNode> sibling = inputs.IsError() ? inputs : inputs->FindChild(Id(name), kGraphInputPort);
        if (sibling.IsError())
            return sibling.GetError();
        Id held;
        if (!sibling->IsEmpty()) {
            // The constant set on the sibling wins over its default; the default is read only when
            // the constant holds no id.
            for (const char* attribute : {graphattr::kConstant, graphattr::kDefault}) {
                Result<Data> value = sibling->GetValue(Id(attribute));
                if (value.IsError())
                    return value.GetError();
                held = IdValue(&*value);
                if (held.IsPopulated())
                    break;
            }
        }
        // A sibling that does not exist ends up here too, because held was never filled. The type
        // cannot be completed, so the error names both the port and the type text.
        if (held.IsEmpty())
            return Error(ErrorKind::IllegalArgument, kBuilderSource, __LINE__,
                         "@The port " + name + " that type " + text + " names holds no id");
        out += held.GetString();
        at = close + 1;
    }
    return out;
}

// Looks for the id before adding, so creating the same port twice gives the existing one and not a
// second. The search covers inputs and outputs, since members of a bundle can be either.
Result<GraphNode> FindOrAddPort(const GraphNode& list, const Id& id)
{
    if (list.IsEmpty())
        return EmptyGraphNodeError(kBuilderSource, __LINE__);
    Result<GraphNode> port = list.FindChild(id, kGraphInputPort | kGraphOutputPort);
    if (port.IsError() || !port->IsEmpty())
        return port;
    return list.GetGraph()->AddPort(list, id);
}

// Declared ahead because CreatePort and AddMembers call each other: a port whose type is a bundle
// gets member ports, and these may be bundles again.
Result<GraphNode> CreatePort(const DataDictionary& entry, const GraphNode& inputs, const GraphNode& outputs, int depth);

Result<void> AddMembers(const std::vector<DataDictionary>& entries, const GraphNode& parent, int depth)
{
    // Depths 0 to 16 are allowed and 17 is an error. Without the limit a bundle that contains
    // itself would recurse until the stack runs out.
    if (depth > kMaxBundleNesting)
        return Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@Port bundles nest too deeply");
    for (const DataDictionary& entry : entries) {
        // The parent is passed as both lists, so members go below the same port whether they are
        // inputs or outputs. The first failing member ends the loop, and those already made stay.
        Result<GraphNode> member = CreatePort(entry, parent, parent, depth);
        if (member.IsError())
            return member.GetError();
    }
    return {};
}

Result<GraphNode> CreatePort(const DataDictionary& entry, const GraphNode& inputs, const GraphNode& outputs, int depth)
{
    const Id identifier = IdValue(entry.Find(Id(attr::kIdentifier)));
    std::string classification = IdText(entry, attr::kPortClassification);
    if (classification.empty())
        classification = "none";
    // Entries that describe no port, such as includes, have another classification or none. They
    // give an empty node and no error, so a whole description can be run through AddMembers.
    if (classification != "input" && classification != "output")
        return GraphNode();
    Result<GraphNode> port = FindOrAddPort(classification == "input" ? inputs : outputs, identifier);
    if (port.IsError())
        return port;

    // From here on two nodes matter: port is what the caller gets back, typed is the one that
    // carries default, type and members. They differ only for a variadic port.
    GraphNode typed = *port;
    if (entry.GetOr<bool>(Id(attr::kIsVariadic), false)) {
        Result<void> r = port->SetValue(Id(attr::kIsVariadic), Data(true));
        if (r.IsOk())
            r = port->SetValue(Id(kTemplateParameterAttr), Data(true));
        // Two instances when the entry gives no count, and never more than 1024. A count of 0 or
        // less writes no instance list at all.
        const Int64 count = std::min(entry.GetOr<Int64>(Id(kVariadicCount), 2), kMaxVariadicCount);
        if (r.IsOk() && count >= 1) {
            VariadicInstances instances;
            for (Int64 i = 0; i < count; ++i) {
                VariadicInstance instance{GetNumberedId(i), DataDictionary()};
                // The insert index is one above the instance number: a count of 2 gives the
                // numbered ids for 0 and 1 with insert indices 1 and 2.
                r = instance.attributes.Set(Id(graphattr::kInsertIndex), Data(Int64(i + 1)));
                if (r.IsError())
                    break;
                instances.push_back(std::move(instance));
            }
            if (r.IsOk())
                r = port->SetValue(Id(graphattr::kDefault), Data(std::move(instances)));
        }
        if (r.IsError())
            return r.GetError();
        // The child "#" stands for each instance of the variadic port, so default, type and bundle
        // members are set on it and not on the port itself.
        Result<GraphNode> element = FindOrAddPort(*port, Id("#"));
        if (element.IsError())
            return element;
        typed = *element;
    }
    Result<void> setUp = SetUpPortFromEntry(typed, entry);
    if (setUp.IsError())
        return setUp.GetError();

    const Id type = IdValue(entry.Find(Id(attr::kDataType)));
    // Without a type there is nothing more to settle; the port stands as it was set up.
    if (type.IsEmpty())
        return port;
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@No host node system");
    // A type the host knows is a plain value type and is fixed at once. Only the remaining ids are
    // tried as bundles further down.
    if (host->FindDataType(type)) {
        Result<void> r = typed.SetValue(Id(graphattr::kFixedType), Data(DataTypeName{type}));
        if (r.IsError())
            return r.GetError();
        return port;
    }
    // A type made of sibling ids was settled by the set-up.
    Result<Data> fixed = typed.GetValue(Id(graphattr::kFixedType));
    if (fixed.IsError())
        return fixed.GetError();
    // Must come before the bundle lookup: the id in the entry still contains the quoted sibling
    // names, so no description could be found under it.
    if (fixed->IsPopulated())
        return port;
    // Otherwise the type is a port bundle's id.
    const IdAndVersion key{type, Id()};
    Result<DescriptionDefinitionRef> data = host->LoadDescription(Id(), Id(category::kData), nullptr, key);
    if (data.IsError())
        return data.GetError();
    Result<DescriptionDefinitionRef> gui = host->LoadDescription(Id(), Id(category::kGui), nullptr, key);
    if (gui.IsError())
        return gui.GetError();
    const DataDictionary& info = (*data)->GetInfo();
    // Other kinds of description add no members, and neither does a bundle marked dynamic; the
    // port is then returned without children. Members get the next depth, which is what makes the
    // nesting limit work.
    if (IdText(info, attr::kClassificationInfo) == "portbundle" && !info.GetOr<bool>(Id(kDynamicBundle), false)) {
        Result<void> members = AddMembers((*data)->GetEntries(), typed, depth + 1);
        if (members.IsError())
            return members.GetError();
    }
    return port;
}

} // namespace

Result<GraphNode> CreatePortFromEntry(const DataDictionary& entry, const GraphNode& inputs, const GraphNode& outputs)
{
    return CreatePort(entry, inputs, outputs, 0);
}

Result<void> AddBundlePorts(const std::vector<DataDictionary>& entries, const GraphNode& parent)
{
    return AddMembers(entries, parent, 0);
}

// Gives an existing port the default, type and marks of its entry. CreatePort uses it for new
// ports, but it also suits ports that already hold values, because a default in place is kept.
Result<void> SetUpPortFromEntry(const GraphNode& port, const DataDictionary& entry)
{
    Result<Data> variadic = port.GetValue(Id(attr::kIsVariadic));
    if (variadic.IsError())
        return variadic.GetError();
    // A variadic port's default is its instance list and its type belongs to the "#" child, so
    // neither is touched on the port itself.
    if (!variadic->GetOr<bool>(false)) {
        if (const Data* value = entry.Find(Id(attr::kDefaultValue))) {
            Result<Data> current = port.GetValue(Id(graphattr::kDefault));
            if (current.IsError())
                return current.GetError();
            // A default already set is not overwritten, so running the set-up again does not lose
            // it.
            if (!current->IsPopulated()) {
                Result<void> r = port.SetValue(Id(graphattr::kDefault), *value);
                if (r.IsError())
                    return r;
            }
        }
        const Id type = IdValue(entry.Find(Id(attr::kDataType)));
        if (type.IsPopulated()) {
            Result<std::string> resolved = ResolveSiblingTypes(port, type.GetString());
            if (resolved.IsError())
                return resolved.GetError();
            NodeSystemHost* host = NodeSystem();
            const Id typeId(*resolved);
            // A type the host does not know is no error here: it may be a bundle's id, which
            // CreatePort handles after this call. Without a host the type is simply left open.
            if (host && host->FindDataType(typeId)) {
                Result<void> r = port.SetValue(Id(graphattr::kFixedType), Data(DataTypeName{typeId}));
                if (r.IsError())
                    return r;
            }
        }
        // The description's long attribute name is translated into the short one that the graph
        // port uses, and only a true value is written.
        if (entry.GetOr<bool>(Id(kConstantParameterAttr), false)) {
            Result<void> r = port.SetValue(Id(kConstantParameter), Data(true));
            if (r.IsError())
                return r;
        }
    }
    // These two are copied with whatever value the entry has, for variadic ports as well.
    for (const char* attribute : {kInternalHidden, kScenePortMode})
        if (const Data* value = entry.Find(Id(attribute))) {
            Result<void> r = port.SetValue(Id(attribute), *value);
            if (r.IsError())
                return r;
        }
    return {};
}

// Makes one port on the live node and stores its three entries on it, so the port carries its own
// description. The list it goes into follows from the classification in the data entry, not from
// the direction. False means that the error is already reported and CommitEntries must add
// nothing.
bool NNodeBuilder::CreateTargetPort(Int32 direction, const PortSettings& settings, const DataDictionary& data,
                                    const DataDictionary& ui, const DataDictionary& strings)
{
    if (direction > kPortConstant)
        BuilderAssert(690);
    Result<GraphNode> inputs = target.GetInputs();
    Result<GraphNode> outputs = inputs.IsError() ? inputs : target.GetOutputs();
    // An error in fetching either list is carried along in port and comes out in the lambda below,
    // so all failures share one report.
    Result<GraphNode> port = outputs.IsError() ? outputs : CreatePortFromEntry(data, *inputs, *outputs);
    auto attributes = [&]() -> Result<void> {
        if (port.IsError())
            return port.GetError();
        const GraphNode& p = *port;
        DataDictionary languages;
        // Strings are stored per language, so the entry is wrapped in a dictionary with English as
        // its one key.
        Result<void> r = languages.Set(Id(kEnglish), Data(strings));
        if (r.IsOk())
            r = p.SetValue(Id(graphattr::kPortDescriptionData), Data(data));
        if (r.IsOk())
            r = p.SetValue(Id(graphattr::kPortDescriptionUi), Data(ui));
        if (r.IsOk())
            r = p.SetValue(Id(graphattr::kPortDescriptionStringLazy), Data(std::move(languages)));
        if (r.IsOk())
            r = p.SetValue(Id(graphattr::kOrderIndex), Data(Int64(portCounter)));
        if (r.IsOk())
            r = p.SetValue(Id(kTemplateParameterAttr), Data((settings.flags & PortSettings::kTemplateParameter) != 0));
        if (r.IsOk())
            if (const Data* hidden = data.Find(Id(kInternalHidden)))
                r = p.SetValue(Id(kInternalHidden), *hidden);
        if (r.IsOk())
            if (const Data* constant = data.Find(Id(kConstantParameterAttr))) {
                // Written under both names, the description's and the graph's.
                r = p.SetValue(Id(kConstantParameterAttr), *constant);
                if (r.IsOk())
                    r = p.SetValue(Id(kConstantParameter), *constant);
            }
        return r;
    };
    if (attributes().IsError()) {
        BuilderAssert(683);
        return false;
    }
    // Counts only finished ports, so a failed one leaves no gap in the order.
    ++portCounter;
    return true;
}

// Writes the collected descriptions to the target and has to come after the last port or ui
// element. For a database node there is nothing to do, as its descriptions are already complete
// and AddNodeDescriptions stores them.
void NNodeBuilder::EndNode()
{
    if (target.IsEmpty())
        return;
    // Merges into a copy of what the node holds, so the node's own value changes only when
    // SetValue is reached. An attribute of an unexpected type is an error and is not overwritten.
    // Missing parts are fine: nothing held starts from an empty description, and nothing of the
    // builder's leaves the held one as it is.
    auto merged = [](const Data& current, const DescriptionDefinitionRef& mine) -> Result<Data> {
        DescriptionDefinition into;
        if (current.IsPopulated()) {
            const DescriptionDefinition* held = current.GetPtr<DescriptionDefinition>();
            if (!held)
                return Error(ErrorKind::IllegalArgument, kBuilderSource, __LINE__,
                             "@A node description is a " + current.GetTypeId().GetString());
            into = *held;
        }
        if (mine) {
            Result<void> r = MergeDescription(into, *mine);
            if (r.IsError())
                return r.GetError();
        }
        return Data(std::move(into));
    };
    for (auto [attribute, mine] : {std::pair{graphattr::kNodeDescriptionData, &description.data},
                                   std::pair{graphattr::kNodeDescriptionUi, &description.ui}}) {
        Result<Data> current = target.GetValue(Id(attribute));
        // An error from reading is passed along instead of merging, so each round has one place
        // that reports. A failure ends the method before the strings are written.
        Result<Data> value = current.IsError() ? current : merged(*current, *mine);
        Result<void> r = value.IsError() ? Result<void>(value.GetError()) : target.SetValue(Id(attribute), *value);
        if (r.IsError()) {
            BuilderAssert(875);
            return;
        }
    }
    auto strings = [&]() -> Result<void> {
        Result<Data> current = target.GetValue(Id(graphattr::kNodeDescriptionStringLazy));
        if (current.IsError())
            return current.GetError();
        // Only the English entry is replaced; starting from the held dictionary keeps the strings
        // of other languages.
        DataDictionary languages;
        if (current->IsPopulated()) {
            const DataDictionary* held = current->GetPtr<DataDictionary>();
            if (!held)
                return Error(ErrorKind::IllegalArgument, kBuilderSource, __LINE__,
                             "@The node's strings are a " + current->GetTypeId().GetString());
            languages = *held;
        }
        // Unlike the ports, where each language holds one entry, the node keeps a whole
        // description per language, so the same merge serves here.
        Result<Data> english = merged(languages.Get(Id(kEnglish)), description.strings);
        if (english.IsError())
            return english.GetError();
        Result<void> r = languages.Set(Id(kEnglish), *english);
        if (r.IsError())
            return r;
        return target.SetValue(Id(graphattr::kNodeDescriptionStringLazy), Data(std::move(languages)));
    };
    if (strings().IsError())
        BuilderAssert(875);
}
