/*
 * Moves values between a settings container keyed by ids and the core's render options keyed by
 * name, in both directions. A copy is a read followed by a set: the read takes the stored entry,
 * or the base option's current value when there is none, and the set writes the result to the
 * target and adds a log line. The typed reads, defaults and sets check the option first, but a
 * failed check does not stop them. Enum options are texts in the core and positions in the
 * container, so they are translated through the option's entry list.
 */
#include "RenderOptions.h"

#include "ColorSettings.h"
#include "base/Files.h"
#include "base/RenderPath.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

namespace {

const char* TypeText(LWRenderOptionType type)
{
    switch (type) {
    case LW_RENDEROPTIONTYPE_BOOL: return "bool";
    case LW_RENDEROPTIONTYPE_UINT: return "uint";
    case LW_RENDEROPTIONTYPE_INT: return "int";
    case LW_RENDEROPTIONTYPE_FLOAT: return "float";
    case LW_RENDEROPTIONTYPE_VECTOR3: return "vector";
    case LW_RENDEROPTIONTYPE_STRING: return "string";
    default: return "unknown";
    }
}

// The option must exist with the type (and be an enum when asked); a failure is reported and
// the caller goes on, so the core sees and records the faulty access as well.
void CheckOption(const LWRenderOptions& options, const char* name, LWRenderOptionType type, bool isEnum = false)
{
    // The order matters: a null name never reaches the options, the type is asked only of an
    // option that exists, and IsEnum only once the type has matched.
    bool ok = name && options.Exists(name) && options.GetType(name) == type && (!isEnum || options.IsEnum(name));
    // A null pointer must not be passed for %s, hence the "(null)" text. With isEnum set the
    // message reads, for example, "is no enum string option".
    if (!ok)
        LW_Log(LW_LOG_ERROR, "Options: '%s' is no %s%s option", name ? name : "(null)", isEnum ? "enum " : "",
               TypeText(type));
    // Comes after the log call, so the message is already written if the assert halts the program.
    LWKX_ASSERT(ok);
}

// A null log turns the change log off. Callers build the line before this test, so the text is put
// together either way.
void AppendLog(std::string* log, const std::string& line)
{
    if (log) {
        log->append(line);
        log->push_back('\n');
    }
}

Vector Widen(const LWVector3& v)
{
    return Vector(v.x, v.y, v.z);
}

LWVector3 Narrow(const Vector& v)
{
    // The explicit casts are needed because brace initialisation rejects an implicit narrowing to
    // float.
    return LWVector3{float(v.x), float(v.y), float(v.z)};
}

// The stored position of an enum setting; the option's current entry (0 when it is none) when
// the entry is absent.
UInt32 ReadEnumPosition(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    UInt32 fallback = 0;
    // The result can be ignored: a failed lookup leaves the 0 set above, so an option whose
    // current text is no entry falls back to the first position.
    LookupRenderOptionEnumEntry(options, fallback, name, options.GetString(name).str());
    // The stored number is not checked against the entry count. A stored 2 gives position 2, while
    // a stored -1 becomes 4294967295.
    return settings.Has(id) ? UInt32(settings.GetInt64(id)) : fallback;
}

} // namespace

bool LookupRenderOptionEnumEntry(const LWRenderOptions& options, UInt32& position, const char* name,
                                 const std::string& text)
{
    // The null test must come before IsEnum. An option that is no enum leaves here, before its
    // entries are asked for.
    if (!name || !options.IsEnum(name))
        return false;
    unsigned n = options.GetNumEntriesForEnum(name);
    for (unsigned i = 0; i < n; ++i) {
        // With the entries "low", "mid" and "high", the text "mid" gives position 1; "Mid" matches
        // nothing, as case counts.
        if (options.GetEntryForEnum(name, i).str() == text) {
            // Written only on a match, which lets callers preset the position they want as their
            // fallback.
            position = i;
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- reads

bool ReadSettingBool(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_BOOL);
    // The option is queried even when the container has the entry, because the fallback is an
    // ordinary argument. The name must therefore fit for every read.
    return settings.GetBool(id, options.GetBool(name));
}

float ReadSettingFloat(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_FLOAT);
    // Widening the float fallback to double is exact, so an absent entry returns the option's
    // value unchanged.
    return float(settings.GetFloat(id, double(options.GetFloat(name))));
}

LWVector3 ReadSettingVector(const BaseContainer& settings, Int32 id, const char* name,
                            const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_VECTOR3);
    Vector fallback = Widen(options.GetVector3(name));
    // Find tells an absent entry (null) from a stored one, so a stored zero vector is kept and
    // does not trigger the fallback.
    const HostVariant* v = settings.Find(id);
    return Narrow(v ? v->GetVector() : fallback);
}

UInt32 ReadSettingUInt(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_UINT);
    UInt32 fallback = options.GetUInt(name);
    // Read through 64 bits because LoadDefaultUInt stores large values that way: 3000000000 would
    // not fit a signed 32-bit entry.
    return settings.Has(id) ? UInt32(settings.GetInt64(id)) : fallback;
}

Int32 ReadSettingInt(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options,
                     const OptionValueMap* map)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_INT);
    Int32 fallback = options.GetInt(name);
    // The fallback is turned into a container value so that it can share the conversion back
    // below. With a map that stores core 0 as 1, an absent entry goes 0, 1, 0; the two map
    // directions must undo each other for the default to survive.
    if (map)
        fallback = map->ToContainer(fallback);
    Int32 value = settings.GetInt32(id, fallback);
    return map ? map->ToCore(value) : value;
}

std::string GetEnumEntryAt(const LWRenderOptions& options, const char* name, UInt32 position)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING, true);
    // The position is passed on unchecked. SetRenderOptionEnumText later catches an empty text for
    // an enum.
    return options.GetEntryForEnum(name, position).str();
}

std::string ReadSettingEnum(const BaseContainer& settings, Int32 id, const char* name,
                            const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING, true);
    // The fallback position and the entry text come from the same options object, so the position
    // is looked up in the list it was taken from.
    return options.GetEntryForEnum(name, ReadEnumPosition(settings, id, name, options)).str();
}

std::string ReadSettingText(const BaseContainer& settings, Int32 id, const char* name,
                            const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING);
    HostString fallback = StdToHostString(options.GetString(name).str());
    return HostToStdString(settings.GetString(id, fallback));
}

HostPath ReadSettingPath(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING);
    const HostVariant* v = settings.Find(id);
    // Only an absent entry falls back to the option. A stored path that is empty is returned as it
    // is.
    return v ? v->GetPath() : HostPath(StdToHostString(options.GetString(name).str()));
}

// ---------------------------------------------------------------- defaults

void LoadDefaultBool(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_BOOL);
    // Replaces whatever the id held before; like the other default loaders, it does not look for
    // an existing entry first.
    settings.SetBool(id, options.GetBool(name));
}

void LoadDefaultFloat(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_FLOAT);
    settings.SetFloat(id, double(options.GetFloat(name)));
}

void LoadDefaultVector(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_VECTOR3);
    settings.Set(id, HostVariant(Widen(options.GetVector3(name))));
}

void LoadDefaultUInt(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_UINT);
    // A value of 7 becomes a 32-bit entry and 3000000000 a 64-bit one. ReadSettingUInt reads both
    // through GetInt64.
    UInt32 value = options.GetUInt(name);
    // Values above the signed range keep their unsigned meaning in a 64-bit entry.
    if (value > 0x7fffffffu)
        settings.SetInt64(id, Int64(value));
    else
        settings.SetInt32(id, Int32(value));
}

void LoadDefaultInt(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options,
                    const OptionValueMap* map)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_INT);
    Int32 value = options.GetInt(name);
    // With a map the container value is stored, so the entry must later be read with the same map.
    settings.SetInt32(id, map ? map->ToContainer(value) : value);
}

void LoadDefaultEnum(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING, true);
    // Must start at 0, since the lookup does not touch it when the current text is no entry.
    UInt32 position = 0;
    LookupRenderOptionEnumEntry(options, position, name, options.GetString(name).str());
    settings.SetInt32(id, Int32(position));
}

void LoadDefaultText(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING);
    // Stored as a string entry, to be read with ReadSettingText; LoadDefaultString stores a path
    // entry instead, for ReadSettingPath.
    settings.SetString(id, StdToHostString(options.GetString(name).str()));
}

void LoadDefaultString(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options,
                       const char* explicitDefault)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING);
    // Only a null explicitDefault selects the option's text. The option is checked above in both
    // cases.
    std::string text = explicitDefault ? std::string(explicitDefault) : options.GetString(name).str();
    settings.Set(id, HostVariant(HostPath(StdToHostString(text))));
}

// ---------------------------------------------------------------- copies

void ApplyBoolOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log)
{
    // The read from base is finished before target is written. The same pattern holds for the
    // other copies below.
    SetRenderOptionBool(target, name, ReadSettingBool(settings, id, name, base), log);
}

void ApplyFloatOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                      const LWRenderOptions& base, std::string* log)
{
    SetRenderOptionFloat(target, name, ReadSettingFloat(settings, id, name, base), log);
}

void ApplyVectorOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                       const LWRenderOptions& base, std::string* log)
{
    SetRenderOptionVector3(target, name, ReadSettingVector(settings, id, name, base), log);
}

void ApplyColorOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                      const LWRenderOptions& base, std::string* log, const ColorConverter& converter)
{
    LWVector3 host = ReadSettingVector(settings, id, name, base);
    // Conversion happens just before the set, so both the target and the log get the rendering
    // colour, not the host colour.
    SetRenderOptionVector3(target, name, converter.ToRenderRGB(Widen(host)), log);
}

void ApplyUIntOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log)
{
    SetRenderOptionUInt(target, name, ReadSettingUInt(settings, id, name, base), log);
}

void ApplyIntOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                    const LWRenderOptions& base, std::string* log, const OptionValueMap* map)
{
    // The map is used up in the read; the set and its log line see the core value.
    SetRenderOptionInt(target, name, ReadSettingInt(settings, id, name, base, map), log);
}

void ApplyEnumOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log)
{
    // What crosses from base to target is the entry text, not its position, so the target must
    // accept the texts of base.
    SetRenderOptionEnumText(target, name, ReadSettingEnum(settings, id, name, base), log);
}

void ApplyEnumIndexOption(UInt32 position, const char* name, LWRenderOptions& target, const LWRenderOptions& base,
                          std::string* log)
{
    // Here the caller supplies the position and no setting is read; base is used only for its
    // entry list.
    SetRenderOptionEnumText(target, name, GetEnumEntryAt(base, name, position), log);
}

void ApplyTextOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log)
{
    // Shares the enum setter, which also takes plain strings: an empty text is written to a plain
    // string option but skipped for an enum.
    SetRenderOptionEnumText(target, name, ReadSettingText(settings, id, name, base), log);
}

void ApplyPathOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log, TexturePathResolver* resolver, bool remoteFetch)
{
    HostPath path = ReadSettingPath(settings, id, name, base);
    // The target receives the resolved path, while the settings keep the path as it was stored.
    SetRenderOptionString(target, name, ResolveOptionPath(path, resolver, remoteFetch), log);
}

// ---------------------------------------------------------------- direct sets

void SetRenderOptionBool(LWRenderOptions& options, const char* name, bool value, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_BOOL);
    options.SetBool(name, value);
    AppendLog(log, std::string(name) + (value ? " true" : " false"));
}

void SetRenderOptionFloat(LWRenderOptions& options, const char* name, float value, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_FLOAT);
    options.SetFloat(name, value);
    // The log shows six decimals while the option keeps the full value: 0.1 is logged as 0.100000
    // and 0.0000001 as 0.000000.
    AppendLog(log, std::string(name) + FormatStdString(" %f", double(value)));
}

void SetRenderOptionVector3(LWRenderOptions& options, const char* name, const LWVector3& value, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_VECTOR3);
    options.SetVector3(name, value);
    AppendLog(log, std::string(name) + FormatStdString(" %f %f %f", double(value.x), double(value.y), double(value.z)));
}

void SetRenderOptionColor(LWRenderOptions& options, const char* name, const Vector& hostColor, std::string* log,
                          const ColorConverter& converter)
{
    SetRenderOptionVector3(options, name, converter.ToRenderRGB(hostColor), log);
}

void SetRenderOptionUInt(LWRenderOptions& options, const char* name, UInt32 value, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_UINT);
    options.SetUInt(name, value);
    AppendLog(log, std::string(name) + FormatStdString(" %d", Int32(value)));
}

void SetRenderOptionInt(LWRenderOptions& options, const char* name, Int32 value, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_INT);
    options.SetInt(name, value);
    AppendLog(log, std::string(name) + FormatStdString(" %d", value));
}

void SetRenderOptionEnumText(LWRenderOptions& options, const char* name, const std::string& text, std::string* log)
{
    // Does not ask for an enum, because ApplyTextOption comes through here with plain string
    // options too.
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING);
    if (text.empty() && name && options.IsEnum(name)) {
        // A position outside the entry list: keep the value rather than hand the core no entry.
        LW_Log(LW_LOG_WARNING, "Options: no entry of '%s' at the stored position", name);
        // Leaves before the set and the log, so the change log holds only values that were
        // written.
        return;
    }
    options.SetString(name, text.c_str());
    AppendLog(log, std::string(name) + " " + text);
}

void SetRenderOptionString(LWRenderOptions& options, const char* name, const std::string& text, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING);
    options.SetString(name, text.c_str());
    // Unlike the other sets, the line starts with // and quotes the text: option "file" with
    // "a.png" gives //file 'a.png'.
    AppendLog(log, "//" + std::string(name) + " '" + text + "'");
}

void SetRenderOptionEnumIndex(LWRenderOptions& options, const char* name, UInt32 position, std::string* log)
{
    CheckOption(options, name, LW_RENDEROPTIONTYPE_STRING, true);
    // Takes the entry from the options being changed, where ApplyEnumIndexOption takes it from a
    // separate base.
    SetRenderOptionEnumText(options, name, options.GetEntryForEnum(name, position).str(), log);
}

// ---------------------------------------------------------------- paths

std::string ResolveOptionPath(const HostPath& path, TexturePathResolver* resolver, bool remoteFetch)
{
    HostString text;
    // An empty path skips expansion and the file lookup, but its empty text still passes through
    // the last step.
    if (!path.IsEmpty()) {
        text = path.GetString();
        // Both the resolver and its path context may be null; the text then stays as stored.
        if (resolver && resolver->GetPathContext())
            text = ExpandRenderPath(*resolver->GetPathContext(), text, nullptr);
        // The lookup gets the original path, not the expanded text. A file it finds replaces the
        // expansion; when none is found the expanded text stands.
        HostPath found = ResolveTexturePathWithFlags(resolver, path, remoteFetch ? FetchRemote : 0u);
        if (!found.IsEmpty())
            text = found.GetString();
    }
    // Runs last so that it applies to whichever text won above. Without a resolver there is no
    // document to pass.
    text = ResolveDocumentRelativePath(text, resolver ? resolver->GetDocument() : nullptr);
    return HostToStdString(text);
}
