// The host node framework's descriptions: description definitions (entries plus an info
// dictionary), languages, the description-database interface a module's database implements,
// and the UI-conversion interface of classic parameter descriptions.
#pragma once
#include "kx/description.h"
#include "kx/nodes/objects.h"
#include "kx/values.h"

namespace zentor {

// Attribute ids of the data-description format used by more than one side.
namespace attr {
constexpr const char* kCommand = "zentor.description.base.command";
constexpr const char* kIdentifier = "zentor.description.base.identifier";
constexpr const char* kInclude = "zentor.description.data.base.include";
constexpr const char* kClassificationInfo = "zentor.description.data.info.classification";
constexpr const char* kProcessorInfo = "zentor.description.data.info.processor";
constexpr const char* kMenuCategoryInfo = "zentor.description.ui.info.menucategory";
constexpr const char* kDataType = "zentor.description.data.base.datatype";
constexpr const char* kDefaultValue = "zentor.description.data.base.defaultvalue";
constexpr const char* kPortClassification = "zentor.description.data.base.classification"; // "input"/"output"
constexpr const char* kIsVariadic = "zentor.description.data.base.isvariadic";
constexpr const char* kTranslatedString = "zentor.description.string.base.translatedstring";
constexpr const char* kGuiTypeId = "zentor.description.ui.base.guitypeid";
constexpr const char* kGroupId = "zentor.description.ui.base.groupid";
} // namespace attr

// A description definition: a list of entries (each a data dictionary with a command and an
// identifier) and an info dictionary. Shared by reference; write through MakeWritable.
class DescriptionDefinition {
public:
    const DataDictionary& GetInfo() const { return m_info; }
    DataDictionary& GetInfoWritable() { return m_info; }
    const std::vector<DataDictionary>& GetEntries() const { return m_entries; }
    std::vector<DataDictionary>& GetEntriesWritable() { return m_entries; }
    Result<void> AddEntry(DataDictionary entry);
    // The first entry whose identifier is `id`; null when none.
    const DataDictionary* FindEntry(const Id& id) const;
    void Reset();
    friend bool operator==(const DescriptionDefinition& a, const DescriptionDefinition& b)
    {
        return a.m_info == b.m_info && a.m_entries == b.m_entries;
    }

private:
    DataDictionary m_info;
    std::vector<DataDictionary> m_entries;
};
using DescriptionDefinitionRef = std::shared_ptr<DescriptionDefinition>;

// The host's merge of descriptions: the info of `from` over that of `into`; an entry of `from`
// whose command and identifier `into` has already sets its attributes on that entry, any other
// entry is appended in order.
Result<void> MergeDescription(DescriptionDefinition& into, const DescriptionDefinition& from);

// A new empty definition when `ref` is null, a private copy when it is shared with another holder.
// The null-return error when no definition can be made.
Result<void> MakeWritable(DescriptionDefinitionRef& ref);

// A language of the host's string descriptions.
struct Language {
    Id identifier; // "en-US"
};
using LanguageRef = std::shared_ptr<const Language>;

// Description categories.
namespace category {
constexpr const char* kData = "data";
constexpr const char* kGui = "gui";
constexpr const char* kString = "string";
} // namespace category

// The interface a description database component implements, in its table order.
namespace interfaces {
constexpr const char* kDescriptionDatabase = "zentor.DataDescriptionDefinitionDatabaseImplInterface";
enum DescriptionDatabaseMethod : size_t {
    kDbContains, kDbLoadDescription, kDbStoreDescription, kDbDeleteDescription, kDbGetRegisteredDescriptions,
    kDbGetRegisteredLanguages, kDbWriteDataBases, kDbRenameId, kDbRenameAttribute, kDbCheckUniqueAttributeName,
    kDbUpdateDescriptions, kDbIsWritableDatabase, kDbGetChangeCount, kDbWrite, kDescriptionDatabaseMethodCount
};
using DbContainsFn = Result<bool>(Object&, const void*, const Id& category, const LanguageRef& language,
                                  const IdAndVersion& key);
using DbLoadDescriptionFn = Result<DescriptionDefinitionRef>(Object&, const void*, const Id& category,
                                                             const LanguageRef& language, const IdAndVersion& key,
                                                             Id* foundId);
using DbStoreDescriptionFn = Result<void>(Object&, const void*, const Id& category, const LanguageRef& language,
                                          const IdAndVersion& key, const DescriptionDefinitionRef& description);
using DbDeleteDescriptionFn = Result<void>(Object&, const void*, const Id& category, const LanguageRef& language,
                                           const IdAndVersion& key);
using DbGetRegisteredDescriptionsFn = Result<std::vector<IdAndVersion>>(Object&, const void*, const Id& category,
                                                                       const LanguageRef& language);
using DbGetRegisteredLanguagesFn = Result<std::vector<LanguageRef>>(Object&, const void*);
using DbWriteDataBasesFn = Result<void>(Object&, const void*);
using DbRenameIdFn = Result<void>(Object&, const void*, const Id& category, const Id& from, const Id& to);
using DbRenameAttributeFn = Result<void>(Object&, const void*, const Id& category, const Id& from, const Id& to);
using DbCheckUniqueAttributeNameFn = Result<bool>(Object&, const void*, const Id& category, const Id& name);
using DbUpdateDescriptionsFn = Result<void>(Object&, const void*, const Id& category, const LanguageRef& language,
                                            const IdAndVersion& key);
using DbIsWritableDatabaseFn = Result<bool>(Object&, const void*);
using DbGetChangeCountFn = Result<Int64>(Object&, const void*);
using DbWriteFn = Result<void>(Object&, const void*, const Url& target);

// UI conversions of classic descriptions: the object interface, then these four.
constexpr const char* kUiConversion = "zentor.image.UiConversionInterface";
enum UiConversionMethod : size_t {
    kUiGetSupportedDataTypes, kUiCreateDescriptionParameter, kUiConvertToHostValue, kUiConvertFromHostValue,
    kUiConversionMethodCount
};
} // namespace interfaces

// What a UI conversion records per classic parameter it creates.
struct UiConversionRecord {
    std::vector<Id> portPath;
    Id dataType;
    Id guiTypeId;
    Data value;
    std::shared_ptr<const DataDictionary> dataDescription;
    std::shared_ptr<const DataDictionary> guiDescription;
};
// The host's conversion map: records by classic parameter id, and the classic ids of the groups
// made so far by their group ids.
struct UiConversionMap {
    std::vector<std::pair<DescriptionId, UiConversionRecord>> records;
    std::vector<std::pair<Id, DescriptionId>> groups;
    UiConversionRecord* FindRecord(const DescriptionId& id);
    const DescriptionId* FindGroup(const Id& groupId) const;
    // Inserts or replaces.
    void SetRecord(const DescriptionId& id, UiConversionRecord record);
};
using UiSettingsFiller = std::function<Result<void>(BaseContainer& settings)>;

namespace interfaces {
using UiGetSupportedDataTypesFn = Result<void>(Object&, const void*, std::vector<Id>& types);
using UiCreateDescriptionParameterFn = Result<void>(Object&, const void*, ParameterDescription& description,
                                                    const DataDictionary& dataDescription,
                                                    const DataDictionary& guiDescription,
                                                    const DescriptionId& parameterId, const DescriptionId& groupId,
                                                    const UiSettingsFiller& settingsFiller, UiConversionMap& map,
                                                    const std::vector<Id>& parentPath);
using UiConvertToHostValueFn = Result<void>(Object&, const void*, HostVariant& classicValue, const Data& nodeValue);
using UiConvertFromHostValueFn = Result<Data>(Object&, const void*, const HostVariant& classicValue);
} // namespace interfaces

} // namespace zentor
