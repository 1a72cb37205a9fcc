// The core node description database (a host component) and the node builder's node, group and
// ui-element writing; the port kinds are in NNodeBuilderPorts.cpp.
#include "nodes/NNodeBuilder.h"

#include "nodes/NNodeBuilderCommon.h"

#include <new>

using namespace zentor;

namespace NodeBuilderDetail {

void BuilderAssert(int line)
{
    ReportAssertion(kBuilderSource, line);
}

Id Interned(const char* text)
{
    return InternedIdFromCString(text);
}

Id Interned(const std::string& text)
{
    return InternedIdFromCString(text.c_str());
}

} // namespace NodeBuilderDetail

using namespace NodeBuilderDetail;

// --- Core node database ---------------------------------------------------------------------------

size_t CoreNodeDatabase::KeyHash::operator()(const Key& k) const
{
    size_t h = size_t(k.category.GetHashCode());
    h = h * 1000003u ^ size_t(k.id.GetHashCode());
    h = h * 1000003u ^ size_t(k.version.GetHashCode());
    return h;
}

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
        if (category != Id(category::kData) && category != Id(category::kGui)) {
            // A language identifier: the only one stored is English.
            NodeSystemHost* host = NodeSystem();
            if (LanguageRef language = host ? host->GetLanguage(Id("en-US")) : nullptr)
                languages.emplace(language->identifier, language);
        }
        descriptions[Key{category, key.id, key.version}] = description;
    } catch (const std::bad_alloc&) {
        return Error(ErrorKind::OutOfMemory, kBuilderSource, __LINE__);
    }
    return {};
}

Result<void> CoreNodeDatabase::AddNodeDescriptions(const NodeDescriptionSet& set)
{
    if (set.nodeId.IsEmpty())
        BuilderAssert(414);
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

const Id& DatabaseComponentId()
{
    static const Id id(CoreNodeDatabase::kId);
    return id;
}

CoreNodeDatabase& Self(Object& self, const void* context)
{
    return *static_cast<CoreNodeDatabase*>(self.GetComponentData(context));
}

Error Unsupported(int line)
{
    return Error(ErrorKind::UnsupportedOperation, kBuilderSource, line);
}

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
    if (it == db.descriptions.end())
        return Error(ErrorKind::IllegalArgument, kBuilderSource, __LINE__,
                     "@Description " + key.id.GetString() + " not found");
    if (foundId)
        *foundId = db.databaseId;
    return it->second;
}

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
    if (it == db.descriptions.end())
        return {};
    NodeSystemHost* host = NodeSystem();
    if (!host)
        return Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@No host node system");
    return host->UpdateDescriptionDatabase(db.databaseId, category, language, key, it->second, false);
}

Result<bool> DbIsWritableDatabase(Object&, const void*)
{
    return false;
}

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
    if (t.methods.size() < interfaces::kDescriptionDatabaseMethodCount)
        return false;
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
    static const ComponentDeclaration declaration = [] {
        ComponentDeclaration d;
        d.id = DatabaseComponentId();
        d.interfaces = {Id(interfaces::kObject), Id(interfaces::kDescriptionDatabase)};
        d.dataSize = sizeof(CoreNodeDatabase);
        d.dataAlignment = alignof(CoreNodeDatabase);
        d.construct = [](void* p) { new (p) CoreNodeDatabase(); };
        d.copy = [](void* t, const void* s) { new (t) CoreNodeDatabase(*static_cast<const CoreNodeDatabase*>(s)); };
        d.destruct = [](void* p) { static_cast<CoreNodeDatabase*>(p)->~CoreNodeDatabase(); };
        d.fillMethodTable = &FillDatabaseTables;
        d.sourceFile = kBuilderSource;
        return d;
    }();
    return declaration;
}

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

CoreNodeDatabase* CoreNodeDatabase::FromObject(const ObjectRef& object)
{
    return object ? object->FindComponent<CoreNodeDatabase>(DatabaseComponentId()) : nullptr;
}

ClassRef GetCoreNodeDatabaseClassDeclaration()
{
    // The host resolves the declaration once and keeps the class.
    NodeSystemHost* host = NodeSystem();
    ClassRef cls = host ? host->FindClass(DatabaseComponentId()) : nullptr;
    return cls ? cls : NullClass();
}

Result<ObjectRef> CreateCoreNodeDatabase(const Id& id)
{
    Result<ObjectRef> object = GetCoreNodeDatabaseClassDeclaration()->Create();
    if (object.IsError())
        return object.GetError();
    CoreNodeDatabase* db = CoreNodeDatabase::FromObject(*object);
    if (!db)
        return Error(ErrorKind::IllegalState, kBuilderSource, __LINE__, "@Database component missing");
    db->IdAssign(id);
    return object;
}

// --- Ids ------------------------------------------------------------------------------------------

std::string ToIdComponent(const std::string& name)
{
    std::string out = name;
    for (char& c : out) {
        if (c == '/' || c == ' ')
            c = '_';
        else if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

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
    const Row& row = code >= 1 && code <= 15 ? rows[code] : rows[0];
    category = Interned(row.category);
    icon = HostString(row.icon);
}

// --- Builder: node, groups, ui elements ------------------------------------------------------------

namespace {

const char* const kInputsGroup = "zentor.node.base.group.inputs";
const char* const kOutputsGroup = "zentor.node.base.group.outputs";

std::string ReplaceAll(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

DataDictionary IncludeEntry(bool& ok)
{
    DataDictionary e;
    ok = e.Set(Id(attr::kCommand), Interned("include")).IsOk() &&
         e.Set(Id(attr::kIdentifier), Interned("zentor.node.base")).IsOk() &&
         e.Set(Id(attr::kInclude), Interned("zentor.node.base")).IsOk();
    return e;
}

bool ExportedString(DescriptionDefinition& strings, const char* identifier, const HostString& text)
{
    DataDictionary e;
    return e.Set(Id(attr::kCommand), Interned("exportedstring")).IsOk() &&
           e.Set(Id(attr::kIdentifier), Interned(identifier)).IsOk() &&
           e.Set(Id(attr::kTranslatedString), text).IsOk() && strings.AddEntry(std::move(e)).IsOk();
}

} // namespace

void NNodeBuilder::Reset()
{
    groupPath.clear();
    groupCounter = 0;
    textCounter = 0;
    portCounter = 0;
    showGroupsInPortList = true;
}

void NNodeBuilder::BeginNode(const NodeInfo& info)
{
    description.nodeId = Id();
    for (DescriptionDefinitionRef* ref : {&description.data, &description.ui, &description.strings}) {
        if (MakeWritable(*ref).IsError() || !*ref) {
            BuilderAssert(774);
            return;
        }
        (*ref)->Reset();
    }
    nodeIdText = info.id;
    description.nodeId = IdFromString(nodeIdText);
    groupPath.clear();
    portCounter = 0;

    DescriptionDefinition& data = *description.data;
    DescriptionDefinition& ui = *description.ui;
    DescriptionDefinition& strings = *description.strings;
    auto fail = [] { BuilderAssert(774); };

    if (data.GetInfoWritable().Set(Id(attr::kClassificationInfo), Interned("node")).IsError() ||
        data.GetInfoWritable().Set(Id(attr::kProcessorInfo), IdFromString(info.processorId)).IsError())
        return fail();
    bool ok = false;
    DataDictionary include = IncludeEntry(ok);
    if (!ok || data.AddEntry(include).IsError())
        return fail();
    if (ui.GetInfoWritable().Set(Id(attr::kMenuCategoryInfo), IdFromString(info.menuCategory)).IsError())
        return fail();
    if (ui.AddEntry(include).IsError() || strings.AddEntry(include).IsError())
        return fail();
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
    if (!info.icon.IsEmpty()) {
        DataDictionary e;
        if (e.Set(Id(attr::kCommand), Interned("attribute")).IsError() ||
            e.Set(Id(attr::kIdentifier), Interned("zentor.node.base.icon")).IsError() ||
            e.Set(Id(attr::kDataType), DataTypeName{Id(types::kCString)}).IsError() ||
            e.Set(Id(attr::kDefaultValue), info.icon.ToUtf8()).IsError() || data.AddEntry(std::move(e)).IsError())
            return fail();
    }
}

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

void NNodeBuilder::PopGroup()
{
    if (!groupPath.empty())
        groupPath.pop_back();
}

bool NNodeBuilder::WriteCommonEntry(DataDictionary& ui, DataDictionary& strings, const char* command,
                                    const HostString& label, const std::string& id, const std::string& parentGroup,
                                    const std::string& showCondition)
{
    bool ok = ui.Set(Id(attr::kIdentifier), Interned(id)).IsOk() &&
              ui.Set(Id(attr::kCommand), Interned(command)).IsOk() &&
              strings.Set(Id(attr::kIdentifier), Interned(id)).IsOk() &&
              strings.Set(Id(attr::kCommand), Interned(command)).IsOk();
    if (ok && !parentGroup.empty())
        ok = ui.Set(Id(attr::kGroupId), Interned(parentGroup)).IsOk();
    if (ok)
        ok = strings.Set(Id(attr::kTranslatedString), label).IsOk();
    if (ok && !showCondition.empty()) {
        const std::string show = ReplaceAll(ReplaceAll(showCondition, "$NODEID$", nodeIdText), "$PARAMID$", id);
        ok = ui.Set(Id("zentor.description.ui.base.show"), show).IsOk();
    }
    if (!ok)
        BuilderAssert(487);
    return ok;
}

void NNodeBuilder::BeginGroup(const HostString& label, const GroupSettings& settings)
{
    const std::string parent = CurrentGroup();
    std::string groupId = nodeIdText + ".group." + std::to_string(groupCounter);
    ++groupCounter;
    DataDictionary ui, strings;
    bool ok = WriteCommonEntry(ui, strings, "group", label, groupId, parent, settings.showCondition);
    if (ok && !settings.openByDefault)
        ok = ui.Set(Id("zentor.description.ui.base.groupdefaultopen"), false).IsOk();
    if (ok && (settings.scaleFlags & 1))
        ok = ui.Set(Id("zentor.description.ui.base.scalev"), (settings.scaleFlags & 4) != 0).IsOk() &&
             ui.Set(Id("zentor.description.ui.base.scaleh"), (settings.scaleFlags & 2) != 0).IsOk();
    if (ok)
        ok = ui.Set(Id("zentor.description.ui.base.grouptitlebar"), settings.titleBar).IsOk();
    if (ok && settings.columns > 0)
        ok = ui.Set(Id("zentor.description.ui.base.groupcolumns"), Int64(settings.columns)).IsOk();
    if (ok)
        ok = ui.Set(Id("zentor.description.ui.base.showgroupinportlist"),
                    settings.showInPortList && showGroupsInPortList)
                 .IsOk();
    if (!ok) {
        BuilderAssert(448);
        groupId.clear();
    }
    groupPath.push_back(groupId);
    CommitEntries(kPortNone, PortSettings(), DataDictionary(), ui, strings, false);
}

void NNodeBuilder::AddCommand(const HostString& label, const std::string& localId, bool menu,
                              const std::string& showCondition, UInt32 flags)
{
    const std::string id = JoinIdParts(nodeIdText, localId);
    std::string parent = CurrentGroup();
    if (groupPath.empty())
        parent = kInputsGroup;
    DataDictionary ui, strings;
    if (!WriteCommonEntry(ui, strings, "command", label, id, parent, showCondition))
        return;
    bool ok = ui.Set(Id("zentor.description.ui.base.commandtype"), Interned(menu ? "menu" : "button")).IsOk();
    if (ok && !menu && (flags & 1))
        ok = ui.Set(Id("zentor.description.ui.base.scaleh"), (flags & 2) != 0).IsOk();
    if (!ok) {
        BuilderAssert(1573);
        return;
    }
    CommitEntries(kPortNone, PortSettings(), DataDictionary(), ui, strings, false);
}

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
            if (group.empty())
                group = output ? kOutputsGroup : kInputsGroup;
            if (ui.Set(Id(attr::kGroupId), Interned(group)).IsError())
                return false;
            if (!(flags & PortSettings::kShownInGraph) && data.Set(hide, true).IsError())
                return false;
            if ((flags & PortSettings::kInternalHidden) && data.Set(internalHidden, true).IsError())
                return false;
            if (output && (flags & PortSettings::kPreviewPort) &&
                data.Set(Id("zentor.node.attribute.ispreviewport"), true).IsError())
                return false;
            if ((flags & PortSettings::kConverterPort) && data.Set(converter, true).IsError())
                return false;
        } else {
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
        if (data.Set(Id(attr::kDataType), DataTypeName{dataType}).IsError())
            return false;
        if (flags & PortSettings::kLinkedPort) {
            if (ui.Set(Id(attr::kGuiTypeId), Interned("zentor.ui.linkedport")).IsError())
                return false;
        } else if (!widgetId.empty() && ui.Set(Id(attr::kGuiTypeId), Interned(widgetId)).IsError()) {
            return false;
        }
        if (defaultValue.IsPopulated() && !(flags & PortSettings::kLinkedPort) &&
            data.Set(Id(attr::kDefaultValue), defaultValue).IsError())
            return false;
        if (ui.Set(Id("zentor.description.ui.base.animatable"), !(flags & PortSettings::kNotAnimatable)).IsError())
            return false;
        if (!settings.enableCondition.empty() &&
            ui.Set(Id("zentor.description.ui.base.enable"), settings.enableCondition).IsError())
            return false;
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

void NNodeBuilder::CommitEntries(Int32 direction, const PortSettings& settings, const DataDictionary& data,
                                 const DataDictionary& ui, const DataDictionary& strings, bool withData)
{
    // Ports are only created on a node in target mode, which this builder does not offer.
    (void)direction;
    (void)settings;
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
