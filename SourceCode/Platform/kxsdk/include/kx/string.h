// The host's text value and URL value.
#pragma once
#include "kx/types.h"
#include <string>

enum class StringEncoding : Int32 { Ascii = 1, Utf8 = 4, Utf16 = 5 };

// Text as a sequence of characters (code points); conversions go through an encoding.
class HostString {
public:
    HostString() = default;
    // len -1: zero-terminated.
    HostString(const char* text, Int64 len = -1, StringEncoding enc = StringEncoding::Utf8) { SetCString(text, len, enc); }
    explicit HostString(std::u32string chars) : m_chars(std::move(chars)) {}
    // The number in decimal.
    static HostString FromInt(Int64 value) { return HostString(std::to_string(value).c_str()); }

    void SetCString(const char* text, Int64 len = -1, StringEncoding enc = StringEncoding::Utf8);
    // Bytes the text needs in the encoding, without a terminator.
    Int64 GetCStringLen(StringEncoding enc = StringEncoding::Utf8) const;
    // Writes at most size-1 bytes and a terminating zero byte.
    void GetCString(char* buffer, Int64 size, StringEncoding enc = StringEncoding::Utf8) const;

    Int64 GetLength() const { return Int64(m_chars.size()); }
    bool IsEmpty() const { return m_chars.empty(); }
    bool IsPopulated() const { return !m_chars.empty(); }
    char32_t operator[](Int64 i) const { return m_chars[size_t(i)]; }

    // Position of the first occurrence at or behind start, or -1.
    Int64 FindFirst(const HostString& what, Int64 start = 0) const;
    // The same, ignoring letter case; what is given in upper case.
    Int64 FindFirstUpper(const HostString& what, Int64 start = 0) const;
    void Delete(Int64 pos, Int64 count);
    void Insert(Int64 pos, const HostString& what);
    HostString SubStr(Int64 pos, Int64 count) const;
    Int32 Compare(const HostString& other) const;
    HostString ToUpper() const;
    HostString ToLower() const;

    const std::u32string& Chars() const { return m_chars; }
    // Convenience for the host side and tests.
    std::string ToUtf8() const;

    HostString& operator+=(const HostString& o) { m_chars += o.m_chars; return *this; }
    friend HostString operator+(HostString a, const HostString& b) { a += b; return a; }
    friend bool operator==(const HostString& a, const HostString& b) { return a.m_chars == b.m_chars; }

private:
    std::u32string m_chars;
};

// A URL: empty, or a scheme and a path. The scheme "file" denotes the local file system.
class Url {
public:
    Url() = default;
    Url(HostString scheme, HostString path) : m_scheme(std::move(scheme)), m_path(std::move(path)) {}
    bool IsEmpty() const { return m_scheme.IsEmpty() && m_path.IsEmpty(); }
    const HostString& GetScheme() const { return m_scheme; }
    const HostString& GetPath() const { return m_path; }
    HostString GetSystemPath() const;   // the path in the operating system's form
    HostString GetUrlText() const;      // scheme://path
    // A path of this machine gets the scheme "file", a relative one "relative", a text that begins
    // with a scheme ("asset:/x") keeps it.
    static Url FromSystemPath(const HostString& path);
    // The host's URL parse of a text ("scheme://path" or a path); false for text that is no URL.
    static bool Parse(const HostString& text, Url& out);
    // True for the local file system's schemes ("file", "relative").
    bool HasSystemPath() const;
    friend bool operator==(const Url&, const Url&) = default;

private:
    HostString m_scheme;
    HostString m_path;
};
