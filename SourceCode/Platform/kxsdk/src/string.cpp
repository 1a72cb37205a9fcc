/*
 * Holds text as one 32-bit code point per element and converts it from and to UTF-8 or ASCII bytes
 * at the edges, so positions in the searching and editing methods count code points, not bytes.
 * Positions out of range give -1, an empty string, no change or a clamped position. Url builds on
 * this and splits text into a scheme and a path: Parse screens the text and takes the "://" form
 * itself, then hands everything else to FromSystemPath.
 */
#include "kx/string.h"

#include <algorithm>
#include <cstring>

namespace {

// Needs i < n and moves i on by at least one byte, which is what ends the loop in SetCString. E2
// 82 AC has two extra bytes: 2, then 0x82, then 0x20AC.
char32_t DecodeOne(const unsigned char* s, size_t n, size_t& i)
{
    unsigned char c = s[i++];
    if (c < 0x80)
        return c;
    int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : -1;
    if (extra < 0 || i + size_t(extra) > n)
        return 0xFFFD;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        unsigned char cc = s[i];
        // The offending byte is not consumed, so the next call decodes it as a start of its own
        // and a valid character after a broken one survives.
        if ((cc & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (cc & 0x3F);
        ++i;
    }
    return cp;
}

void EncodeOne(char32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Changes ASCII letters only, so case conversion never alters the length of a string.
char32_t Upper(char32_t c)
{
    return (c >= U'a' && c <= U'z') ? c - 32 : c;
}

char32_t Lower(char32_t c)
{
    return (c >= U'A' && c <= U'Z') ? c + 32 : c;
}

} // namespace

// A negative len means zero-terminated text; with a given len, zero bytes inside are kept. Null
// text leaves the string empty.
void HostString::SetCString(const char* text, Int64 len, StringEncoding enc)
{
    m_chars.clear();
    if (!text)
        return;
    size_t n = len < 0 ? std::strlen(text) : size_t(len);
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    if (enc == StringEncoding::Ascii) {
        for (size_t i = 0; i < n; ++i)
            m_chars.push_back(p[i] < 0x80 ? char32_t(p[i]) : U'?');
        return;
    }
    size_t i = 0;
    while (i < n)
        m_chars.push_back(DecodeOne(p, n, i));
}

std::string HostString::ToUtf8() const
{
    std::string out;
    out.reserve(m_chars.size());
    for (char32_t c : m_chars)
        EncodeOne(c, out);
    return out;
}

// Counts bytes without the terminator, so a buffer for GetCString needs one more.
Int64 HostString::GetCStringLen(StringEncoding enc) const
{
    if (enc == StringEncoding::Ascii)
        return Int64(m_chars.size());
    return Int64(ToUtf8().size());
}

void HostString::GetCString(char* buffer, Int64 size, StringEncoding enc) const
{
    if (!buffer || size <= 0)
        return;
    std::string bytes;
    if (enc == StringEncoding::Ascii) {
        for (char32_t c : m_chars)
            bytes.push_back(c < 0x80 ? char(c) : '?');
    } else {
        bytes = ToUtf8();
    }
    // The size includes the terminator: a buffer of 4 receives at most 3 bytes and the closing
    // zero.
    size_t n = std::min(bytes.size(), size_t(size - 1));
    std::memcpy(buffer, bytes.data(), n);
    buffer[n] = 0;
}

Int64 HostString::FindFirst(const HostString& what, Int64 start) const
{
    // A start equal to the length is allowed, so an empty search text is found at the very end.
    if (start < 0 || size_t(start) > m_chars.size())
        return -1;
    size_t pos = m_chars.find(what.m_chars, size_t(start));
    return pos == std::u32string::npos ? -1 : Int64(pos);
}

// Only this string is upper-cased while comparing; the search text must already be upper case. In
// "Cube", "UB" is found at 1 and "ub" not at all.
Int64 HostString::FindFirstUpper(const HostString& what, Int64 start) const
{
    if (start < 0)
        return -1;
    const auto& w = what.m_chars;
    if (w.size() > m_chars.size())
        return -1;
    for (size_t i = size_t(start); i + w.size() <= m_chars.size(); ++i) {
        size_t k = 0;
        while (k < w.size() && Upper(m_chars[i + k]) == w[k])
            ++k;
        if (k == w.size())
            return Int64(i);
    }
    return -1;
}

void HostString::Delete(Int64 pos, Int64 count)
{
    if (pos < 0 || size_t(pos) >= m_chars.size() || count <= 0)
        return;
    // A count that runs past the end is cut to what is left by the standard string.
    m_chars.erase(size_t(pos), size_t(count));
}

void HostString::Insert(Int64 pos, const HostString& what)
{
    if (pos < 0)
        pos = 0;
    if (size_t(pos) > m_chars.size())
        pos = Int64(m_chars.size());
    m_chars.insert(size_t(pos), what.m_chars);
}

HostString HostString::SubStr(Int64 pos, Int64 count) const
{
    if (pos < 0 || size_t(pos) >= m_chars.size() || count <= 0)
        return HostString();
    return HostString(m_chars.substr(size_t(pos), size_t(count)));
}

Int32 HostString::Compare(const HostString& other) const
{
    int c = m_chars.compare(other.m_chars);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

HostString HostString::ToUpper() const
{
    std::u32string s = m_chars;
    for (auto& c : s)
        c = Upper(c);
    return HostString(std::move(s));
}

HostString HostString::ToLower() const
{
    std::u32string s = m_chars;
    for (auto& c : s)
        c = Lower(c);
    return HostString(std::move(s));
}

HostString Url::GetSystemPath() const
{
    return m_path;
}

HostString Url::GetUrlText() const
{
    if (m_scheme.IsEmpty())
        return m_path;
    return m_scheme + HostString("://") + m_path;
}

namespace {

// Length of a leading URL scheme ("asset" of "asset:/x"), 0 without one. One letter before ":"
// is a drive, not a scheme.
size_t SchemeLength(const std::u32string& c)
{
    size_t i = 0;
    while (i < c.size()) {
        char32_t ch = c[i];
        bool letter = (ch >= U'a' && ch <= U'z') || (ch >= U'A' && ch <= U'Z');
        bool other = (ch >= U'0' && ch <= U'9') || ch == U'+' || ch == U'-' || ch == U'.';
        if (!(letter || (i > 0 && other)))
            break;
        ++i;
    }
    // A slash must follow the colon and the scheme needs two characters: "asset:/x" gives 5, while
    // "D:/x" and "asset:x" give 0.
    if (i < 2 || i + 1 >= c.size() || c[i] != U':' || (c[i + 1] != U'/' && c[i + 1] != U'\\'))
        return 0;
    return i;
}

bool IsAbsoluteSystemPath(const std::u32string& c)
{
    if (!c.empty() && (c[0] == U'/' || c[0] == U'\\'))
        return true;
    bool drive = c.size() >= 2 && c[1] == U':' && ((c[0] >= U'a' && c[0] <= U'z') || (c[0] >= U'A' && c[0] <= U'Z'));
    // "D:" and "D:/x" count as absolute, "D:x" does not.
    return drive && (c.size() == 2 || c[2] == U'/' || c[2] == U'\\');
}

} // namespace

Url Url::FromSystemPath(const HostString& path)
{
    if (path.IsEmpty())
        return Url();
    const std::u32string& c = path.Chars();
    if (size_t n = SchemeLength(c)) {
        // For "asset:/x" n is 5, rest starts at 6 and skips the slash, giving scheme "asset" and
        // path "x".
        size_t rest = n + 1;
        while (rest < c.size() && (c[rest] == U'/' || c[rest] == U'\\'))
            ++rest;
        return Url(HostString(c.substr(0, n)).ToLower(), HostString(c.substr(rest)));
    }
    return Url(HostString(IsAbsoluteSystemPath(c) ? "file" : "relative"), path);
}

// On false, out keeps its old value. Empty text succeeds with a default Url.
bool Url::Parse(const HostString& text, Url& out)
{
    const std::u32string& c = text.Chars();
    for (char32_t ch : c)
        if (ch < 0x20)
            return false;
    if (!c.empty() && c[0] == U':')
        return false;
    size_t sep = c.find(U"://");
    if (sep != std::u32string::npos && SchemeLength(c) != sep && !IsAbsoluteSystemPath(c))
        return false; // "://" behind something that is no scheme
    if (sep != std::u32string::npos && SchemeLength(c) == sep) {
        HostString scheme = HostString(c.substr(0, sep)).ToLower();
        HostString rest(c.substr(sep + 3));
        out = Url(scheme, rest);
        return true;
    }
    out = FromSystemPath(text);
    return true;
}

bool Url::HasSystemPath() const
{
    return m_scheme == HostString("file") || m_scheme == HostString("relative");
}
