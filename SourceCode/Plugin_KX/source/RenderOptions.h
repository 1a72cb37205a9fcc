// Typed access to the core's render options by name, and the meeting of the renderer settings
// (a container keyed by description ids) with them: reads with an option as the fallback,
// option defaults written into settings, settings copied into options, options set directly.
// Every set can append one line to a change log.
#pragma once
#include <kx/host.h>
#include <lw/lwcore.h>

#include <string>

class ColorConverter;
class TexturePathResolver;

// Converts signed-integer settings whose container values differ from the core's.
class OptionValueMap {
public:
    virtual ~OptionValueMap() = default;
    virtual Int32 ToCore(Int32 containerValue) const = 0;
    virtual Int32 ToContainer(Int32 coreValue) const = 0;
};

// The 0-based position of the first entry of the enum option equal to text (byte for byte);
// false, position untouched, when the option is no enum or no entry matches.
bool LookupRenderOptionEnumEntry(const LWRenderOptions& options, UInt32& position, const char* name,
                                 const std::string& text);

// --- settings read with the option's current value as the fallback of an absent entry ---
bool ReadSettingBool(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
float ReadSettingFloat(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
LWVector3 ReadSettingVector(const BaseContainer& settings, Int32 id, const char* name,
                            const LWRenderOptions& options);
UInt32 ReadSettingUInt(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
// The core value; with a map the entry is a container value.
Int32 ReadSettingInt(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options,
                     const OptionValueMap* map = nullptr);
// The entry text at the stored position; empty when the position has no entry.
std::string ReadSettingEnum(const BaseContainer& settings, Int32 id, const char* name,
                            const LWRenderOptions& options);
std::string GetEnumEntryAt(const LWRenderOptions& options, const char* name, UInt32 position);
std::string ReadSettingText(const BaseContainer& settings, Int32 id, const char* name,
                            const LWRenderOptions& options);
HostPath ReadSettingPath(const BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);

// --- an option's current value written into the settings ---
void LoadDefaultBool(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
void LoadDefaultFloat(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
void LoadDefaultVector(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
void LoadDefaultUInt(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
void LoadDefaultInt(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options,
                    const OptionValueMap* map = nullptr);
// The position of the current entry text, 0 when it is no entry.
void LoadDefaultEnum(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
void LoadDefaultText(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options);
// A file path: explicitDefault when given, else the option's text.
void LoadDefaultString(BaseContainer& settings, Int32 id, const char* name, const LWRenderOptions& options,
                       const char* explicitDefault = nullptr);

// --- a setting copied into target; base supplies the fallback (and the enum entries) ---
void ApplyBoolOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log);
void ApplyFloatOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                      const LWRenderOptions& base, std::string* log);
void ApplyVectorOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                       const LWRenderOptions& base, std::string* log);
// The host colour converted to the rendering colour space.
void ApplyColorOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                      const LWRenderOptions& base, std::string* log, const ColorConverter& converter);
void ApplyUIntOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log);
void ApplyIntOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                    const LWRenderOptions& base, std::string* log, const OptionValueMap* map = nullptr);
void ApplyEnumOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log);
void ApplyEnumIndexOption(UInt32 position, const char* name, LWRenderOptions& target, const LWRenderOptions& base,
                          std::string* log);
void ApplyTextOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log);
// The path resolved for the renderer (ResolveOptionPath).
void ApplyPathOption(const BaseContainer& settings, Int32 id, const char* name, LWRenderOptions& target,
                     const LWRenderOptions& base, std::string* log, TexturePathResolver* resolver, bool remoteFetch);

// --- options set directly (log may be null) ---
void SetRenderOptionBool(LWRenderOptions& options, const char* name, bool value, std::string* log);
void SetRenderOptionFloat(LWRenderOptions& options, const char* name, float value, std::string* log);
void SetRenderOptionVector3(LWRenderOptions& options, const char* name, const LWVector3& value, std::string* log);
void SetRenderOptionColor(LWRenderOptions& options, const char* name, const Vector& hostColor, std::string* log,
                          const ColorConverter& converter);
void SetRenderOptionUInt(LWRenderOptions& options, const char* name, UInt32 value, std::string* log);
void SetRenderOptionInt(LWRenderOptions& options, const char* name, Int32 value, std::string* log);
// An enum is never set from an empty text (a position without entry): that is reported and skipped.
void SetRenderOptionEnumText(LWRenderOptions& options, const char* name, const std::string& text, std::string* log);
void SetRenderOptionString(LWRenderOptions& options, const char* name, const std::string& text, std::string* log);
void SetRenderOptionEnumIndex(LWRenderOptions& options, const char* name, UInt32 position, std::string* log);

// The path for the renderer: its token expansion, replaced by the existing texture file it
// resolves to, made absolute against the resolver's document. Empty for an unset path.
std::string ResolveOptionPath(const HostPath& path, TexturePathResolver* resolver, bool remoteFetch);
