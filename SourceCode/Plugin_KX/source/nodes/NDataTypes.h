// Node data types of the node space and the UI conversions that show its text ports in the
// classic attribute manager through the plug-in's own editors.
#pragma once
#include "base/CoreLock.h"

#include <kx/nodes.h>

#include <cstddef>
#include <cstdint>

// GUI type ids of text ports whose classic parameter uses one of the plug-in's custom GUIs.
constexpr const char* kUiCustomAovId = "lorvane4kx.ui.customaov";
constexpr const char* kUiColorSpaceId = "lorvane4kx.ui.colorspace";
constexpr const char* kUiStringOptionId = "lorvane4kx.ui.stringoption";
constexpr const char* kUiTextEditorId = "lorvane4kx.ui.texteditor";

// GUI description attributes of a string-option port: its option ids and option texts.
constexpr const char* kStringOptionIdsAttr = "lorvane4kx.description.ui.stringoption.ids";
constexpr const char* kStringOptionDescriptionsAttr = "lorvane4kx.description.ui.stringoption.descriptions";

// Settings of the classic parameters the custom GUIs read.
constexpr Int32 kSettingsDefaultValue = 16;
constexpr Int32 kSettingsCustomGui = 21;
constexpr Int32 kSettingsColorSpaceType = ('l' << 24) | ('w' << 16) | ('c' << 8) | 't';
// The keys the string-option GUI reads its option texts from ("IDS", "DESCRIPTIONS").
constexpr Int32 kSettingsOptionIds = ('l' << 24) | ('w' << 16) | ('i' << 8) | 's';
constexpr Int32 kSettingsOptionDescriptions = ('l' << 24) | ('w' << 16) | ('d' << 8) | 's';
constexpr Int32 kSettingsTextHeight = 30000;

// Made by the static declarations at load: true when the four conversions were declared.
extern const bool g_uiConversionsDeclared;

// --- OSL shader definitions ---------------------------------------------------------------------

// Where an OSL shader's source comes from (text in the node, or a file) and what compiling it in
// the core gave, compiled on demand. Only the source is stored and hashed. Every non-empty class
// name it holds (the current one and the one its own last compile made) is one reference in the
// core's count of that class: taken when stored, dropped when replaced or destroyed, carried by
// a move.
class OSLShaderDef {
public:
    static constexpr const char* kTypeId = "lorvane4kx.datatype.oslshaderdef";

    OSLShaderDef() = default;
    ~OSLShaderDef();
    OSLShaderDef(const OSLShaderDef& other) { (void)CopyFrom(other); }
    OSLShaderDef(OSLShaderDef&& other) noexcept { MoveAssign(other); }
    OSLShaderDef& operator=(const OSLShaderDef& other)
    {
        (void)CopyFrom(other);
        return *this;
    }
    OSLShaderDef& operator=(OSLShaderDef&& other) noexcept
    {
        MoveAssign(other);
        return *this;
    }

    void MoveAssign(OSLShaderDef& source);
    // The source and the class of the other definition; this one's compile cache stays.
    zentor::Result<void> CopyFrom(const OSLShaderDef& source);
    bool Equals(const OSLShaderDef& other) const;
    // CRC-32C of the source mode (8 bytes, least significant first), the path's text and the code.
    UInt32 Hash() const;
    // The core class of the current source, compiled when the source changed since the last
    // compile (under the definition's lock); empty when it did not compile, the reason then in
    // `messages`.
    HostString GetShaderClass();
    // The stored form: "sourcemode", "sourcepath", "sourcecode"; a value read is compiled when the
    // host says it is finished.
    zentor::Result<void> DescribeMembers(zentor::StreamDescription& description);

    Int64 sourceMode = 0;
    zentor::Url sourcePath;
    HostString sourceCode;
    HostString shaderClass;
    CoreLock lock;
    // What the last compile of this very definition was made from and gave. -1: none yet (mode -1
    // never hits the cache either: only modes 0 and 1 are cached).
    Int64 compiledSourceMode = -1;
    HostString compiledSourceCode;
    zentor::Url compiledSourcePath;
    HostString compiledShaderClass;
    HostString messages;
};

ZENTOR_DECLARE_DATATYPE(OSLShaderDef)

// CRC-32C (Castagnoli, reflected 0x82F63B78) carried over a block of bytes, from the processor's
// instruction or from slicing-by-8 tables: both give the same value for any bytes. Start with
// 0xFFFFFFFF and complement the end.
UInt32 Crc32cUpdate(UInt32 crc, const void* bytes, size_t size, bool instruction);
// Whether this build can use the instruction at all (x86-64).
bool Crc32cInstructionBuilt();
