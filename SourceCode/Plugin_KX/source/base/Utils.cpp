/*
 * Converts text between the host's string type and UTF-8, edits and formats it, and computes
 * checksums. The functions share no state: each works on its arguments alone or asks the host or
 * Windows at the moment of the call. The order test, the host-string checksum and the assertion
 * report build on the converters at the top, and the checksum helpers all end in HashBytes.
 * ReportAssertion returns to its caller, so code that reports a broken rule still has to carry on
 * with a fallback value.
 */
#include "base/Utils.h"

#include <lw/lwcore.h>
#include <win/winport.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

std::string HostToStdString(const HostString& s)
{
    std::string out;
    HostToStdStringAssign(out, s);
    return out;
}

void HostToStdStringAssign(std::string& dst, const HostString& s)
{
    // One conversion: names are converted on every editor tick and every scene export.
    dst = s.ToUtf8();
}

HostString StdToHostString(const std::string& s)
{
    return HostString(s.c_str(), -1, StringEncoding::Utf8);
}

HostString CStrToHostString(const char* s)
{
    return HostString(s ? s : "", -1, StringEncoding::Utf8);
}

std::string FormatStdString(const char* format, ...)
{
    char buffer[2048];
    buffer[0] = 0;
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    // A negative count is a formatting error, not a long text. Text over 2047 bytes gives a
    // positive count and is simply cut, with the terminator already in place.
    if (n < 0) {
        kx::Print(HostString("Stop"), CONSOLE_CRITICAL);
        win::DebugBreakIfAttached();
        buffer[sizeof(buffer) - 1] = 0;
    }
    return std::string(buffer);
}

// The unit changes at 1048576 and 1073741824 bytes, and there is no plain byte unit. 1536 gives
// "1.50 KB" and 0 gives "0.00 KB". Rounding comes after the unit is chosen, so 1048575 shows as
// "1024.00 KB".
HostString FormatByteSize(uint64_t bytes)
{
    float value = float(bytes);
    const char* unit;
    if (bytes < 1048576ull) {
        value *= 1.0f / 1024.0f;
        unit = " KB";
    } else if (bytes < 1073741824ull) {
        value *= 1.0f / 1048576.0f;
        unit = " MB";
    } else {
        value *= 1.0f / 1073741824.0f;
        unit = " GB";
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%.2f%s", double(value), unit);
    return CStrToHostString(text);
}

std::string TrimTrailingZeros(const std::string& decimal)
{
    size_t dot = decimal.find('.');
    if (dot == std::string::npos)
        return decimal;
    size_t end = decimal.size();
    // Stops right after the dot, so zeros of the whole part are never touched. "1.500" becomes
    // "1.5", "2.000" loses its dot as well and becomes "2", and "100" was returned above
    // unchanged.
    while (end > dot + 1 && decimal[end - 1] == '0')
        --end;
    if (end == dot + 1)
        end = dot;
    return decimal.substr(0, end);
}

void ReplaceAllStd(std::string& text, const std::string& from, const std::string& to)
{
    if (from.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping the inserted text keeps the loop finite when the replacement contains the
        // search text, as in "a" to "aa".
        pos += to.size();
    }
}

size_t CountOccurrences(const std::string& text, const std::string& needle)
{
    if (needle.empty())
        return 0;
    size_t count = 0;
    size_t pos = 0;
    while ((pos = text.find(needle, pos)) != std::string::npos) {
        ++count;
        // Matches do not overlap: "aa" is counted once in "aaa" and twice in "aaaa".
        pos += needle.size();
    }
    return count;
}

// Empty pieces are kept except after a final delimiter: "a,,b," split at "," gives "a", "" and
// "b". Empty text or an empty delimiter gives no pieces at all.
std::vector<std::string> SplitString(const std::string& text, const std::string& delimiter)
{
    std::vector<std::string> pieces;
    if (text.empty() || delimiter.empty())
        return pieces;
    size_t start = 0;
    size_t pos;
    while ((pos = text.find(delimiter, start)) != std::string::npos) {
        pieces.push_back(text.substr(start, pos - start));
        start = pos + delimiter.size();
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    return pieces;
}

void TrimChar(std::string& text, char c)
{
    size_t b = 0;
    while (b < text.size() && text[b] == c)
        ++b;
    size_t e = text.size();
    while (e > b && text[e - 1] == c)
        --e;
    text = text.substr(b, e - b);
}

void TrimBlanks(std::string& text)
{
    // The cast matters where char is signed: UTF-8 bytes from 128 up would otherwise be negative
    // and be trimmed as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    size_t b = 0;
    while (b < text.size() && blank(text[b]))
        ++b;
    size_t e = text.size();
    while (e > b && blank(text[e - 1]))
        --e;
    text = text.substr(b, e - b);
}

// Changes ASCII letters only. The bytes of multi-byte UTF-8 characters are all above 'Z', so they
// pass through intact.
void ToLowerInPlace(std::string& text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
}

void ReplaceAll(HostString& text, const HostString& from, const HostString& to)
{
    if (from.IsEmpty())
        return;
    Int64 pos = text.FindFirst(from, 0);
    while (pos >= 0) {
        text.Delete(pos, from.GetLength());
        text.Insert(pos, to);
        pos = text.FindFirst(from, pos + to.GetLength());
    }
}

void ReplaceAllIgnoreCase(HostString& text, const HostString& fromUpper, const HostString& to)
{
    if (fromUpper.IsEmpty())
        return;
    Int64 pos = text.FindFirstUpper(fromUpper, 0);
    while (pos >= 0) {
        text.Delete(pos, fromUpper.GetLength());
        text.Insert(pos, to);
        pos = text.FindFirstUpper(fromUpper, pos + to.GetLength());
    }
}

void TrimString(HostString& text, char32_t c)
{
    Int64 b = 0;
    Int64 n = text.GetLength();
    while (b < n && text[b] == c)
        ++b;
    Int64 e = n;
    while (e > b && text[e - 1] == c)
        --e;
    text = text.SubStr(b, e - b);
}

Int32 CompareStrings(const HostString& a, const HostString& b)
{
    return a.Compare(b);
}

HostString UrlToString(const Url& url)
{
    if (url.IsEmpty())
        return HostString();
    // A URL with a system path is shown as that path; the URL text is the fallback for the others.
    if (url.HasSystemPath())
        return url.GetSystemPath();
    return url.GetUrlText();
}

Url StringToUrl(const HostString& text)
{
    if (text.IsEmpty())
        return Url();
    return Url::FromSystemPath(text);
}

std::string ExpandEnvVars(const std::string& text)
{
    if (text.size() > 0x7fffffffull)
        ReportAssertion("Utils", 3720);
    win::WCHAR source[win::MAX_PATH] = {};
    win::WCHAR expanded[win::MAX_PATH] = {};
    // The input must fit the buffer with its terminator; a longer one expands to nothing.
    int n = win::MultiByteToWideChar(text.c_str(), -1, source, int(win::MAX_PATH));
    if (n <= 0)
        return std::string();
    uint32_t needed = win::ExpandEnvironmentStringsW(source, expanded, win::MAX_PATH);
    if (needed > 0x7ffffffeu)
        ReportAssertion("Utils", 3704);
    // The count includes the terminator, and one larger than the buffer means that the expansion
    // did not fit, so the result is empty and not a cut path.
    if (needed == 0 || needed > win::MAX_PATH)
        return std::string();
    // One UTF-16 unit needs at most three UTF-8 bytes, so this size holds any expansion that
    // passed the test above.
    char out[win::MAX_PATH * 3 + 1] = {};
    int m = win::WideCharToMultiByte(expanded, -1, out, int(sizeof(out)));
    if (m <= 0)
        return std::string();
    return std::string(out);
}

HostString FileBrowserName()
{
    return HostString("Explorer");
}

HostString GetResourceText(Int32 id)
{
    HostServices* h = kx::Host();
    const HostPath* module = GetModulePath();
    if (!h || !module)
        return HostString();
    return h->GetResourceString(*module, id);
}

// Empty input leaves the seed unchanged, so empty pieces can be chained without effect. Without
// the host's checksum library the result is 0 whatever the seed.
uint32_t HashBytes(const void* bytes, int64_t length, uint32_t seed)
{
    if (!bytes || length <= 0)
        return seed;
    HostServices* h = kx::Host();
    auto* lib = h ? static_cast<HostChecksumLibrary*>(h->LookupLibrary(LIBRARY_CHECKSUM, sizeof(HostChecksumLibrary)))
                  : nullptr;
    if (!lib || !lib->checksum)
        return 0;
    return lib->checksum(bytes, length, seed);
}

namespace {

uint32_t HashLengthChecked(const std::string& bytes, uint32_t seed)
{
    if (bytes.size() >= 0x80000000ull) {
        ReportAssertion("Utils", 3820);
        int32_t low = int32_t(uint32_t(bytes.size() & 0xffffffffu));
        return HashBytes(bytes.data(), low, seed);
    }
    return HashBytes(bytes.data(), int64_t(bytes.size()), seed);
}

} // namespace

uint32_t HashStdString(const std::string& text, uint32_t seed)
{
    return HashLengthChecked(text, seed);
}

uint32_t HashHostString(const HostString& text, uint32_t seed)
{
    return HashLengthChecked(HostToStdString(text), seed);
}

// The checksum of the first id seeds that of the second, so swapping the ids is a different input.
uint32_t HashIdPair(uint64_t a, uint64_t b, uint32_t seed)
{
    return HashBytes(&b, 8, HashBytes(&a, 8, seed));
}

bool HostStringOrder::Less(const HostString& a, const HostString& b)
{
    std::string sa, sb;
    HostToStdStringAssign(sa, a);
    HostToStdStringAssign(sb, b);
    size_t n = std::min(sa.size(), sb.size());
    // memcmp compares bytes as unsigned, and the length decides only when the common part is
    // equal: "ab" comes before "abc".
    int c = std::memcmp(sa.data(), sb.data(), n);
    if (c != 0)
        return c < 0;
    return sa.size() < sb.size();
}

void ReportAssertion(const char* file, int line)
{
    LW_Log(LW_LOG_ERROR, "Assertion failed at: %s(%d)", file, line);
    kx::Print(StdToHostString(FormatStdString("Lorvane: Assertion failed %s(%d)", file, line)), CONSOLE_CRITICAL);
    win::DebugBreakIfAttached();
}
