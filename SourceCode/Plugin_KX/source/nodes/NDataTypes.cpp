/*
 * Declares two things to the node system while the module loads: four UI conversions that show
 * string ports with custom GUIs, and the OSL shader definition as a data type. The conversions
 * share their functions and differ only in the UiKind they are instantiated with, which selects
 * the id, the custom GUI and the extra settings. The shader definition keeps its source beside the
 * result of the last compile, and GetShaderClass compiles again only when the two no longer match.
 * Each shader class name it holds stands for one reference in the core, which copying, moving and
 * destroying must keep balanced.
 */
#include "nodes/NDataTypes.h"

#include "base/Utils.h"
#include "nodes/NNodeUtils.h"

#include <kx/host.h>
#include <lw/lwshaderinfo.h>

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace {

namespace ifc = zentor::interfaces;

// The values index kKinds, so both lists must keep the same order.
enum class UiKind { CustomAov, ColorSpace, StringOption, TextEditor };

// The id names the component, the class and the registry entry of the conversion alike.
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

// Accepts a plain id or a data type name, whose id is taken. An absent attribute or another type
// gives the empty id, which callers test with IsPopulated where it matters.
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

// Replaces an entry in place when its id matches, so describing the same parameter again keeps its
// position and adds no duplicate.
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
        // Running out of memory is turned into a result error, as these functions report failure
        // to the host through their return value.
        return ZENTOR_ERROR(OutOfMemory);
    }
    return {};
}

// Builds the host parameter for one string port in three steps: the settings, the entry in the
// description, and the record in the map that leads from the parameter back to the port. The
// parameter id carries one more level, of string type, and both the description and the map use
// that extended id.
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
    // The filler runs on top of the type's defaults and before the settings below, so the default
    // value, the custom GUI and the settings of the kind override whatever it wrote. Its error is
    // also returned ahead of a missing string type.
    if (settingsFiller)
        if (zentor::Result<void> r = settingsFiller(settings); r.IsError())
            return r;
    if (!textType)
        return zentor::Error::IllegalStateCondition(__FILE__, __LINE__, "stringDataType != nullptr");

    settings.SetString(kSettingsDefaultValue, TextAttribute(dataDescription, zentor::attr::kDefaultValue));
    settings.SetInt32(kSettingsCustomGui, KindOf(Kind).customGui);
    // Decided at compile time for each instantiation. The custom AOV kind needs nothing beyond the
    // common settings.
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

    // The identifier is required: without it the port path below cannot be formed.
    zentor::Result<zentor::Id> identifier = guiDescription.Get<zentor::Id>(zentor::Id(zentor::attr::kIdentifier));
    if (identifier.IsError())
        return identifier.GetError();
    zentor::UiConversionRecord record;
    try {
        // With the parent path {a} and the identifier b the record points to {a, b}; for a
        // variadic port it stays {a}.
        record.portPath = parentPath;
        // A variadic port's entries are addressed through its parent.
        if (!guiDescription.GetOr<bool>(zentor::Id(zentor::attr::kIsVariadic), false))
            record.portPath.push_back(*identifier);
        record.dataType = IdAttribute(dataDescription, zentor::attr::kDataType);
        record.guiTypeId = IdAttribute(guiDescription, zentor::attr::kGuiTypeId);
        // The record gets its own copies, so it stays valid after the caller's dictionaries are
        // gone. They are const because copies of the shared pointer see the same dictionary.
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
    // Only a host string is accepted. An empty value or one of another type is an error and leaves
    // classicValue as it was.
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

// Puts the four functions into the interface's slots. The size is checked before the first write,
// so a table that is missing or too short is refused without being changed.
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
// One instantiation is enough, because the signature does not depend on the kind.
static_assert(std::is_same_v<decltype(CreateDescriptionParameter<UiKind::CustomAov>),
                             ifc::UiCreateDescriptionParameterFn>);
static_assert(std::is_same_v<decltype(ConvertToHostValue), ifc::UiConvertToHostValueFn>);
static_assert(std::is_same_v<decltype(ConvertFromHostValue), ifc::UiConvertFromHostValueFn>);

// Makes three linked declarations under one id: the component supplies the methods, the class is
// built from the component, and the registry entry holds an object of the class. Only the
// declarations happen here. The two lambdas look up the node system and the earlier parts by id
// when they are called.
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
    // Captures just the pointer to the id, which comes from the constant table and so outlives the
    // lambda.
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

    // Stops at the first declaration that fails, so a class is not declared without its component,
    // nor an entry without its class.
    return zentor::DeclareComponent(std::move(component)) && zentor::DeclareClass(std::move(cls)) &&
           zentor::DeclareRegistryEntry(std::move(entry));
}

} // namespace

// The initializer does the declaring while the module loads. A kind that fails keeps the ones
// after it from being declared.
const bool g_uiConversionsDeclared = DeclareUiConversion<UiKind::CustomAov>() &&
                                     DeclareUiConversion<UiKind::ColorSpace>() &&
                                     DeclareUiConversion<UiKind::StringOption>() &&
                                     DeclareUiConversion<UiKind::TextEditor>();

// --- OSL shader definitions ---------------------------------------------------------------------

namespace {

constexpr const char* kDataTypesSource = "source/nodes/NDataTypes";

// The eight tables of slicing-by-8; the first is the plain byte table.
const std::array<std::array<UInt32, 256>, 8>& Crc32cTables()
{
    // Built on the first call and kept; the language makes the initialization of a local static
    // thread-safe.
    static const auto tables = [] {
        std::array<std::array<UInt32, 256>, 8> t{};
        for (UInt32 i = 0; i < 256; ++i) {
            UInt32 c = i;
            // One step for each bit of the byte. The subtraction yields all ones when the lowest
            // bit is set and zero otherwise, so the polynomial is applied without a branch. For i
            // = 128 seven steps only shift the bit down to 1, and the eighth gives 0x82F63B78.
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (0x82F63B78u & (0u - (c & 1u)));
            t[0][i] = c;
        }
        // Table n holds the effect of a byte that is followed by n zero bytes, derived by pushing
        // one more zero byte through the table before it.
        for (size_t n = 1; n < 8; ++n)
            for (UInt32 i = 0; i < 256; ++i)
                t[n][i] = (t[n - 1][i] >> 8) ^ t[0][t[n - 1][i] & 0xFFu];
        return t;
    }();
    return tables;
}

// Takes and returns the raw register without inverting it, so a checksum can be continued over
// several pieces. The caller sets the start value and inverts at the end.
UInt32 Crc32cTable(UInt32 crc, const unsigned char* p, size_t n)
{
    const auto& t = Crc32cTables();
    // Goes byte by byte up to an 8-byte boundary, or to the end of a short input.
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 7u) != 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
        --n;
    }
    for (; n >= 8; n -= 8, p += 8) {
        UInt32 low, high;
        std::memcpy(&low, p, 4);
        std::memcpy(&high, p + 4, 4);
        low ^= crc; // little-endian words: the first byte is the lowest
        // Each byte uses the table for the number of bytes still behind it in the block: the first
        // has seven and takes t[7], the last has none and takes t[0]. The old register affects
        // just the first four bytes, which is why it was mixed into the low word alone.
        crc = t[7][low & 0xFFu] ^ t[6][(low >> 8) & 0xFFu] ^ t[5][(low >> 16) & 0xFFu] ^ t[4][low >> 24] ^
              t[3][high & 0xFFu] ^ t[2][(high >> 8) & 0xFFu] ^ t[1][(high >> 16) & 0xFFu] ^ t[0][high >> 24];
    }
    while (n-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFFu];
    return crc;
}

#if defined(__x86_64__)
// The attribute allows SSE4.2 in this function only, so the rest of the module still runs on
// processors without it. Callers must know that the processor has the instruction.
__attribute__((target("sse4.2"))) UInt32 Crc32cInstruction(UInt32 crc, const unsigned char* p, size_t n)
{
    // Single bytes up to a 4-byte boundary, one 4-byte step up to an 8-byte one, then 8 at a time.
    while (n > 0 && (reinterpret_cast<uintptr_t>(p) & 3u) != 0) {
        crc = _mm_crc32_u8(crc, *p++);
        --n;
    }
    // The address is on a 4-byte boundary here unless the input has ended, so one step of four
    // reaches the 8-byte one. With fewer than four bytes left the wide loop is not entered either,
    // and the last loop takes them.
    if (n >= 4 && (reinterpret_cast<uintptr_t>(p) & 7u) != 0) {
        UInt32 word;
        std::memcpy(&word, p, 4);
        crc = _mm_crc32_u32(crc, word);
        p += 4;
        n -= 4;
    }
    UInt64 wide = crc;
    for (; n >= 8; n -= 8, p += 8) {
        UInt64 word;
        std::memcpy(&word, p, 8);
        wide = _mm_crc32_u64(wide, word);
    }
    // The 64-bit instruction leaves the upper half zero, so nothing is lost.
    crc = UInt32(wide);
    // At most seven bytes remain. Fifteen bytes from an aligned address are taken as 8, then 4,
    // then three single ones.
    if (n >= 4) {
        UInt32 word;
        std::memcpy(&word, p, 4);
        crc = _mm_crc32_u32(crc, word);
        p += 4;
        n -= 4;
    }
    while (n-- > 0)
        crc = _mm_crc32_u8(crc, *p++);
    return crc;
}
#endif

// Without a host the answer is no and the tables are used. Both ways compute the same checksum, so
// the choice affects speed and not the hash.
bool HostHasCrc32c()
{
    HostServices* host = kx::Host();
    return Crc32cInstructionBuilt() && host && host->ProcessorHasCrc32c();
}

// An empty name stands for no class and holds no reference. For other names each call adds one
// reference that a later Release has to give back.
void Acquire(const HostString& cls)
{
    if (!cls.IsEmpty())
        LW_ShaderClass_Acquire(HostToStdString(cls).c_str());
}

void Release(const HostString& cls)
{
    if (!cls.IsEmpty())
        LW_ShaderClass_Release(HostToStdString(cls).c_str());
}

// Takes the other's text, leaving it empty.
template <class T>
void Take(T& into, T& from)
{
    into = std::move(from);
    // Moving from a string leaves its content unspecified. The source must be truly empty, or its
    // destructor would release a class whose reference now belongs to the target. The two
    // arguments must be different objects.
    from = T();
}

// The stored form's notification: a definition read is compiled once the host finished it.
zentor::Result<void> OnNotify(OSLShaderDef& def, UInt32 code)
{
    if (code == zentor::kNotifyFinalize)
        (void)def.GetShaderClass();
    return {};
}

// --- the data type's operations ---

void DefConstruct(void* p)
{
    // This function, DefCopy and DefMove build an object in raw memory, while DefAssign needs a
    // living target whose references it can release.
    new (p) OSLShaderDef();
}
void DefDestruct(void* p)
{
    static_cast<OSLShaderDef*>(p)->~OSLShaderDef();
}
void DefCopy(void* target, const void* source)
{
    new (target) OSLShaderDef(*static_cast<const OSLShaderDef*>(source));
}
void DefAssign(void* target, const void* source)
{
    (void)static_cast<OSLShaderDef*>(target)->CopyFrom(*static_cast<const OSLShaderDef*>(source));
}
void DefMove(void* target, void* source)
{
    new (target) OSLShaderDef(std::move(*static_cast<OSLShaderDef*>(source)));
}
bool DefEqual(const void* a, const void* b)
{
    return static_cast<const OSLShaderDef*>(a)->Equals(*static_cast<const OSLShaderDef*>(b));
}
Int32 DefCompare(const void*, const void*)
{
    zentor::ReportError(
        zentor::Error(zentor::ErrorKind::UnsupportedOperation, kDataTypesSource, __LINE__, "@Stop: Compare not defined."));
    // Definitions can be tested for equality but have no order, so a request for one is reported
    // and answered as incomparable.
    return zentor::DataType::kIncomparable;
}
UInt64 DefHash(const void* value)
{
    return static_cast<const OSLShaderDef*>(value)->Hash();
}
std::string DefText(const void* value)
{
    return value ? zentor::detail::TextOfNative(zentor::DataTypeOf<OSLShaderDef>::Get(), value) : "nullptr";
}
zentor::Result<void> DefDescribe(void* value, zentor::StreamDescription& description)
{
    return static_cast<OSLShaderDef*>(value)->DescribeMembers(description);
}

} // namespace

// Set instruction only after a check such as HostHasCrc32c; nothing is tested here. On other
// processor families the flag is ignored and the tables are used.
UInt32 Crc32cUpdate(UInt32 crc, const void* bytes, size_t size, bool instruction)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
#if defined(__x86_64__)
    if (instruction)
        return Crc32cInstruction(crc, p, size);
#else
    (void)instruction;
#endif
    return Crc32cTable(crc, p, size);
}

bool Crc32cInstructionBuilt()
{
#if defined(__x86_64__)
    return true;
#else
    return false;
#endif
}

const zentor::DataType& zentor::DataTypeOf<OSLShaderDef>::Get()
{
    // A local static, so the type is complete even when it is first asked for by the declaration
    // below, during the module's own initialization.
    static const zentor::DataType type = [] {
        zentor::DataType t;
        t.id = zentor::Id(OSLShaderDef::kTypeId);
        t.size = sizeof(OSLShaderDef);
        t.alignment = alignof(OSLShaderDef);
        t.construct = &DefConstruct;
        t.destruct = &DefDestruct;
        t.copy = &DefCopy;
        t.assign = &DefAssign;
        t.move = &DefMove;
        t.equal = &DefEqual;
        t.compare = &DefCompare;
        t.hash = &DefHash;
        t.text = &DefText;
        t.describe = &DefDescribe;
        t.className = "LWKX::NOSLShaderDef";
        return t;
    }();
    return type;
}

// Published with the module's declarations, in "zentor.registry.datatypes".
const bool g_oslShaderDefDeclared = zentor::DeclareDataType(zentor::DataTypeOf<OSLShaderDef>::Get());

// The two names hold a reference each, even when they name the same class, so both are released.
OSLShaderDef::~OSLShaderDef()
{
    Release(shaderClass);
    Release(compiledShaderClass);
}

void OSLShaderDef::MoveAssign(OSLShaderDef& source)
{
    // The lock guards the compile in GetShaderClass, so a definition should not be replaced while
    // it is held. The case is reported and the move still goes on.
    if (lock.IsLocked())
        ReportAssertion(kDataTypesSource, 233);
    sourceMode = source.sourceMode;
    if (&source != this) {
        // What this one held goes; the source's references come over with the names.
        Release(shaderClass);
        // If both definitions hold the same class, the source's own reference keeps it alive
        // through these releases, so no acquire is needed.
        Release(compiledShaderClass);
        Take(sourcePath, source.sourcePath);
        Take(sourceCode, source.sourceCode);
        Take(shaderClass, source.shaderClass);
    }
    // Only a definition moved onto itself keeps its class here.
    if (!source.shaderClass.IsEmpty())
        ReportAssertion(kDataTypesSource, 238);
    // The compile results move along with the source, so the next GetShaderClass on the target can
    // answer without compiling again.
    compiledSourceMode = source.compiledSourceMode;
    if (&source != this) {
        Take(compiledSourceCode, source.compiledSourceCode);
        Take(compiledSourcePath, source.compiledSourcePath);
        Take(compiledShaderClass, source.compiledShaderClass);
        Take(messages, source.messages);
    }
}

// Copies the source and the current class but not the results of the last compile. GetShaderClass
// compares the new source with what this object compiled before, and compiles again if they
// differ.
zentor::Result<void> OSLShaderDef::CopyFrom(const OSLShaderDef& source)
{
    if (&source == this)
        return {};
    sourceMode = source.sourceMode;
    sourcePath = source.sourcePath;
    sourceCode = source.sourceCode;
    // The copy needs a reference of its own, because both definitions will release the name later.
    Acquire(source.shaderClass);
    Release(shaderClass);
    shaderClass = source.shaderClass;
    return {};
}

// Compares the source and the current class; the compile results and messages play no part.
bool OSLShaderDef::Equals(const OSLShaderDef& other) const
{
    return sourceMode == other.sourceMode && (&sourcePath == &other.sourcePath || sourcePath == other.sourcePath) &&
           (&sourceCode == &other.sourceCode || sourceCode == other.sourceCode) &&
           (&shaderClass == &other.shaderClass || shaderClass == other.shaderClass);
}

// Covers the mode, the path and the code as one running checksum. The shader class is left out, so
// definitions that differ only in their class share a hash while equal ones still agree.
UInt32 OSLShaderDef::Hash() const
{
    const bool instruction = HostHasCrc32c();
    // Written out lowest byte first, so the hash does not depend on the machine's byte order: mode
    // 1 becomes 01 followed by seven zero bytes.
    unsigned char mode[8];
    for (int i = 0; i < 8; ++i)
        mode[i] = static_cast<unsigned char>(UInt64(sourceMode) >> (8 * i));
    UInt32 crc = Crc32cUpdate(0xFFFFFFFFu, mode, sizeof mode, instruction);
    const std::string path = HostToStdString(UrlToString(sourcePath));
    crc = Crc32cUpdate(crc, path.data(), path.size(), instruction);
    const std::string code = HostToStdString(sourceCode);
    crc = Crc32cUpdate(crc, code.data(), code.size(), instruction);
    return ~crc;
}

// Returns the class for the present source, compiling only when needed. The lock is held during
// the whole compile, so a second caller waits and then finds the finished result.
HostString OSLShaderDef::GetShaderClass()
{
    CoreLockGuard guard(lock);
    // An empty result counts as well, so source that failed to compile is not tried again until it
    // changes. A file is compared by its path alone, so new contents under the same path do not
    // start another compile.
    if (sourceMode == compiledSourceMode &&
        ((sourceMode == 0 && sourceCode == compiledSourceCode) || (sourceMode == 1 && sourcePath == compiledSourcePath)))
        return compiledShaderClass;

    HostString compiled;
    HostString said;
    LWString out, text;
    bool asked = false;
    if (sourceMode == 0) {
        out = LW_ShaderClass_GetFromOSLString(HostToStdString(sourceCode).c_str(), &text);
        asked = true;
    } else if (!sourcePath.text.empty()) {
        ::Url parsed;
        if (::Url::Parse(StdToHostString(sourcePath.text), parsed) && parsed.HasSystemPath()) {
            out = LW_ShaderClass_GetFromOSLFile(HostToStdString(parsed.GetSystemPath()).c_str(), &text);
            asked = true;
        }
    }
    // With no path, or one that has no system path, the core is not asked. The class and the
    // messages then become empty, and that result is remembered too.
    if (asked) {
        compiled = StdToHostString(out.str());
        said = StdToHostString(text.str());
    }
    // The core's answer is one reference; the current class holds a second of its own.
    Acquire(compiled);
    // The old references go only after the new ones are held, so a compile that yields the same
    // class again cannot drop its last reference in between.
    Release(compiledShaderClass);
    Release(shaderClass);
    compiledShaderClass = compiled;
    messages = said;
    // Remembers the source that this result belongs to, for the comparison at the start of the
    // next call.
    compiledSourceCode = sourceCode;
    compiledSourcePath = sourcePath;
    compiledSourceMode = sourceMode;
    shaderClass = compiled;
    return shaderClass;
}

// Describes only the mode, the path and the code. The class and the compile results are rebuilt by
// the hook when the host finalizes the object.
zentor::Result<void> OSLShaderDef::DescribeMembers(zentor::StreamDescription& description)
{
    if (zentor::Result<void> r = description.AddMember(zentor::Id("sourcemode"), zentor::Id(zentor::types::kInt), &sourceMode);
        r.IsError())
        return r;
    if (zentor::Result<void> r = description.AddMember(zentor::Id("sourcepath"), zentor::Id(zentor::types::kUrl), &sourcePath);
        r.IsError())
        return r;
    if (zentor::Result<void> r =
            description.AddMember(zentor::Id("sourcecode"), zentor::Id(zentor::types::kString), &sourceCode);
        r.IsError())
        return r;
    // The hook keeps a pointer to this object, so the definition must stay at its address for as
    // long as the hook can be called.
    return description.SetNotificationHook([this](UInt32 code) { return OnNotify(*this, code); });
}
