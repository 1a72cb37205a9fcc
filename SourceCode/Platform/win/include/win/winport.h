// Linux versions of the few Windows calls the plug-in makes, with the same contract.
#pragma once
#include <cstdint>
#include <string>

namespace win {

using WCHAR = char16_t;
constexpr uint32_t MAX_PATH = 260;

// UTF-8 <-> UTF-16 in the manner of MultiByteToWideChar / WideCharToMultiByte with CP_UTF8:
// srcLen -1 means zero-terminated (the terminator is then converted and counted).
// With dstSize 0 the needed size is answered; 0 on failure or when the output does not fit.
int MultiByteToWideChar(const char* src, int srcLen, WCHAR* dst, int dstSize);
int WideCharToMultiByte(const WCHAR* src, int srcLen, char* dst, int dstSize);

// %NAME% expansion as ExpandEnvironmentStringsW: answers the size the expanded text needs,
// terminator included; the text is written only when it fits into dstSize.
uint32_t ExpandEnvironmentStringsW(const WCHAR* src, WCHAR* dst, uint32_t dstSize);

// Module loading (dlopen underneath). Paths may use either separator.
void* LoadLibraryW(const WCHAR* path);
bool FreeLibrary(void* module);
void* GetProcAddress(void* module, const char* name);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS: the loaded module whose code holds the address
// (kept loaded until FreeLibrary); false when no module holds it.
constexpr uint32_t GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;
bool GetModuleHandleExA(uint32_t flags, const char* addressOrName, void** module);

bool IsDebuggerPresent();
// Breaks into an attached debugger; does nothing without one.
void DebugBreakIfAttached();

// The file-system form of a Windows-shaped path on this machine: backslashes become slashes.
std::string NativeFsPath(const std::string& path);

std::u16string Utf8ToUtf16(const std::string& s);
std::string Utf16ToUtf8(const std::u16string& s);

} // namespace win
