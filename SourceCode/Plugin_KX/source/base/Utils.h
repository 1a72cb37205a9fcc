// Text conversion, formatting, text editing and checksums shared by every part of the plug-in.
#pragma once
#include <kx/host.h>

#include <cstdint>
#include <string>
#include <vector>

// --- HostString <-> UTF-8 ---
std::string HostToStdString(const HostString& s);
void HostToStdStringAssign(std::string& dst, const HostString& s);
HostString StdToHostString(const std::string& s);
HostString CStrToHostString(const char* s);

// --- formatting ---
// printf-style into at most 2047 bytes. Never pass outside text as the format: use "%s".
std::string FormatStdString(const char* format, ...) __attribute__((format(printf, 1, 2)));
HostString FormatByteSize(uint64_t bytes);
std::string TrimTrailingZeros(const std::string& decimal);

// --- UTF-8 text editing (bytes, case-sensitive) ---
void ReplaceAllStd(std::string& text, const std::string& from, const std::string& to);
size_t CountOccurrences(const std::string& text, const std::string& needle);
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter);
void TrimChar(std::string& text, char c);
void TrimBlanks(std::string& text);
void ToLowerInPlace(std::string& text);

// --- HostString editing ---
void ReplaceAll(HostString& text, const HostString& from, const HostString& to);
void ReplaceAllIgnoreCase(HostString& text, const HostString& fromUpper, const HostString& to);
void TrimString(HostString& text, char32_t c);
Int32 CompareStrings(const HostString& a, const HostString& b);
HostString UrlToString(const Url& url);
Url StringToUrl(const HostString& text);
std::string ExpandEnvVars(const std::string& text);
HostString FileBrowserName();
HostString GetResourceText(Int32 id);

// --- checksums through the host's checksum service ---
uint32_t HashBytes(const void* bytes, int64_t length, uint32_t seed);
uint32_t HashStdString(const std::string& text, uint32_t seed);
uint32_t HashHostString(const HostString& text, uint32_t seed);
uint32_t HashIdPair(uint64_t a, uint64_t b, uint32_t seed);

namespace HostStringOrder {
// Strict order of host strings by their UTF-8 bytes.
bool Less(const HostString& a, const HostString& b);
}

// --- internal consistency check ---
// Logs to the core log and the host console, breaks into an attached debugger, then lets the
// caller go on with its fallback.
void ReportAssertion(const char* file, int line);
#define LWKX_ASSERT(cond)                                                                         \
    do {                                                                                          \
        if (!(cond))                                                                              \
            ReportAssertion(__FILE__, __LINE__);                                                  \
    } while (0)

// The module's own folder and path (set by kx_main).
const HostPath* GetModulePath();
HostPath GetPluginDirectory();
