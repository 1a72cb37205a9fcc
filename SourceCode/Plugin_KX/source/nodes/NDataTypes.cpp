#include "nodes/NDataTypes.h"

#include <kx/host.h>

namespace {

namespace ifc = zentor::interfaces;

enum class UiKind { CustomAov, ColorSpace, StringOption, TextEditor };

struct UiConversionKind {
    const char* id;
    Int32 customGui;
};

// The custom GUIs' host ids, by kind.
constexpr UiConversionKind kKinds[] = {
    {kUiCustomAovId, 1040181},    // LWAOVRef
    {kUiColorSpaceId, 1040249},   // LWColorSpace
    {kUiStringOptionId, 1040238}, // LWStringOption
    {kUiTextEditorId, 1040253},   // LWTextEditor
};
constexpr Int32 kTextEditorHeight = 250;

const UiConversionKind& KindOf(UiKind kind)
{
    return kKinds[size_t(kind)];
}

// An attribute read as text; empty when it is absent or holds no text.
HostString TextAttribute(const zentor::DataDictionary& description, const char* attribute)
{
    const zentor::Data* value = description.Find(zentor::Id(attribute));
    if (!value)
        return HostString();
    if (const HostString* text = value->GetPtr<HostString>())
        return *text;
    if (const std::string* utf8 = value->GetPtr<std::string>())
        return HostString(utf8->c_str(), Int64(utf8->size()));
    if (const zentor::Id* id = value->GetPtr<zentor::Id>())
        return HostString(id->GetCString(), Int64(id->GetLength()));
    return HostString();
}

zentor::Id IdAttribute(const zentor::DataDictionary& description, const char* attribute)
{
    const zentor::Data* value = description.Find(zentor::Id(attribute));
    if (!value)
        return zentor::Id();
    if (const zentor::Id* id = value->GetPtr<zentor::Id>())
        return *id;
    if (const zentor::DataTypeName* type = value->GetPtr<zentor::DataTypeName>())
        return type->id;
    return zentor::Id();
}

void AddOrReplaceParameter(ParameterDescription& description, const DescriptionId& id, const BaseContainer& settings,
                           const DescriptionId& group)
{
    for (Int32 i = 0; i < description.GetCount(); ++i) {
        ParameterDescription::Entry& entry = description.GetEntry(i);
        if (entry.id.Matches(id)) {
            entry.settings = settings;
            entry.group = group;
            return;
        }
    }
    description.AddParameter(id, settings, group);
}

zentor::Result<void> GetSupportedDataTypes(zentor::Object&, const void*, std::vector<zentor::Id>& types)
{
    try {
        types.push_back(zentor::Id(zentor::types::kString));
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
    return {};
}

template <UiKind Kind>
zentor::Result<void> CreateDescriptionParameter(zentor::Object&, const void*, ParameterDescription& description,
                                                const zentor::DataDictionary& dataDescription,
                                                const zentor::DataDictionary& guiDescription,
                                                const DescriptionId& parameterId, const DescriptionId& groupId,
                                                const zentor::UiSettingsFiller& settingsFiller,
                                                zentor::UiConversionMap& map, const std::vector<zentor::Id>& parentPath)
{
    DescriptionId id = parameterId;
    id.PushId({1, DTYPE_STRING, 0});

    BaseContainer settings;
    HostServices* host = kx::Host();
    const bool textType = host && host->GetDataTypeDefaults(DTYPE_STRING, settings);
    if (settingsFiller)
        if (zentor::Result<void> r = settingsFiller(settings); r.IsError())
            return r;
    if (!textType)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "stringDataType != nullptr");

    settings.SetString(kSettingsDefaultValue, TextAttribute(dataDescription, zentor::attr::kDefaultValue));
    settings.SetInt32(kSettingsCustomGui, KindOf(Kind).customGui);
    if constexpr (Kind == UiKind::ColorSpace) {
        settings.SetInt32(kSettingsColorSpaceType, 1);
    } else if constexpr (Kind == UiKind::StringOption) {
        settings.SetString(kSettingsOptionIds, TextAttribute(guiDescription, kStringOptionIdsAttr));
        settings.SetString(kSettingsOptionDescriptions, TextAttribute(guiDescription, kStringOptionDescriptionsAttr));
    } else if constexpr (Kind == UiKind::TextEditor) {
        settings.SetInt32(kSettingsTextHeight, kTextEditorHeight);
    }

    // A group the host has made already takes the parameter; any other lands in the passed group.
    DescriptionId group = groupId;
    const zentor::Id groupName = IdAttribute(guiDescription, zentor::attr::kGroupId);
    if (groupName.IsPopulated())
        if (const DescriptionId* known = map.FindGroup(groupName))
            group = *known;
    AddOrReplaceParameter(description, id, settings, group);

    zentor::Result<zentor::Id> identifier = guiDescription.Get<zentor::Id>(zentor::Id(zentor::attr::kIdentifier));
    if (identifier.IsError())
        return identifier.GetError();
    zentor::UiConversionRecord record;
    try {
        record.portPath = parentPath;
        // A variadic port's entries are addressed through its parent.
        if (!guiDescription.GetOr<bool>(zentor::Id(zentor::attr::kIsVariadic), false))
            record.portPath.push_back(*identifier);
        record.dataType = IdAttribute(dataDescription, zentor::attr::kDataType);
        record.guiTypeId = IdAttribute(guiDescription, zentor::attr::kGuiTypeId);
        record.dataDescription = std::make_shared<const zentor::DataDictionary>(dataDescription);
        record.guiDescription = std::make_shared<const zentor::DataDictionary>(guiDescription);
        map.SetRecord(id, std::move(record));
    } catch (const std::bad_alloc&) {
        return ZENTOR_ERROR(OutOfMemory);
    }
    return {};
}

zentor::Result<void> ConvertToHostValue(zentor::Object&, const void*, HostVariant& classicValue,
                                        const zentor::Data& nodeValue)
{
    const HostString* text = nodeValue.GetPtr<HostString>();
    if (!text)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "nodeValue holds a String");
    classicValue = HostVariant(*text);
    return {};
}

zentor::Result<zentor::Data> ConvertFromHostValue(zentor::Object&, const void*, const HostVariant& classicValue)
{
    return zentor::Data(classicValue.GetString());
}

template <UiKind Kind>
bool FillUiConversionTable(zentor::ClassTables& tables, const void* context, void*)
{
    zentor::InterfaceTable* table = tables.Find(zentor::Id(ifc::kUiConversion));
    if (!table || table->methods.size() < ifc::kUiConversionMethodCount)
        return false;
    table->methods[ifc::kUiGetSupportedDataTypes] = {zentor::ToMethod(&GetSupportedDataTypes), context};
    table->methods[ifc::kUiCreateDescriptionParameter] = {
        zentor::ToMethod(&CreateDescriptionParameter<Kind>), context};
    table->methods[ifc::kUiConvertToHostValue] = {zentor::ToMethod(&ConvertToHostValue), context};
    table->methods[ifc::kUiConvertFromHostValue] = {zentor::ToMethod(&ConvertFromHostValue), context};
    return true;
}

// Checks that the functions match the host's signatures.
static_assert(std::is_same_v<decltype(GetSupportedDataTypes), ifc::UiGetSupportedDataTypesFn>);
static_assert(std::is_same_v<decltype(CreateDescriptionParameter<UiKind::CustomAov>),
                             ifc::UiCreateDescriptionParameterFn>);
static_assert(std::is_same_v<decltype(ConvertToHostValue), ifc::UiConvertToHostValueFn>);
static_assert(std::is_same_v<decltype(ConvertFromHostValue), ifc::UiConvertFromHostValueFn>);

template <UiKind Kind>
bool DeclareUiConversion()
{
    const char* id = KindOf(Kind).id;
    zentor::ComponentDeclaration component;
    component.id = zentor::Id(id);
    component.interfaces = {zentor::Id(ifc::kUiConversion)};
    component.fillMethodTable = &FillUiConversionTable<Kind>;
    component.sourceFile = "source/nodes/NDataTypes";

    zentor::ClassDeclaration cls;
    cls.id = zentor::Id(id);
    cls.initializer = [id]() -> zentor::Result<zentor::ClassRef> {
        zentor::NodeSystemHost* host = zentor::NodeSystem();
        if (!host)
            return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
        const zentor::ComponentDeclaration* declared = host->FindComponent(zentor::Id(id));
        if (!declared)
            return ZENTOR_ERROR(Unresolved, std::string("@Component ") + id + " is not declared");
        zentor::ClassBuilder builder{zentor::Id(id)};
        if (zentor::Result<void> r = builder.AddComponent(*declared); r.IsError())
            return r.GetError();
        return builder.Finalize();
    };

    zentor::RegistryEntryDeclaration entry;
    entry.registryId = zentor::Id(zentor::registry::kUiConversions);
    entry.entryId = zentor::Id(id);
    entry.create = [id]() -> zentor::Result<zentor::Data> {
        zentor::NodeSystemHost* host = zentor::NodeSystem();
        if (!host)
            return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "host != nullptr");
        zentor::Result<zentor::ObjectRef> object = host->FindClass(zentor::Id(id))->Create();
        if (object.IsError())
            return object.GetError();
        return zentor::Data(*object);
    };
    entry.sourceFile = "source/nodes/NDataTypes";
    entry.sourceLine = __LINE__;

    return zentor::DeclareComponent(std::move(component)) && zentor::DeclareClass(std::move(cls)) &&
           zentor::DeclareRegistryEntry(std::move(entry));
}

} // namespace

const bool g_uiConversionsDeclared = DeclareUiConversion<UiKind::CustomAov>() &&
                                     DeclareUiConversion<UiKind::ColorSpace>() &&
                                     DeclareUiConversion<UiKind::StringOption>() &&
                                     DeclareUiConversion<UiKind::TextEditor>();
