/*
 * Provides the Linux side of a few Windows calls: text conversion, variable expansion, module
 * loading and debugger checks. Both directions of conversion rest on Utf8ToUtf16 and Utf16ToUtf8,
 * which the pointer-and-size functions wrap in the Windows size conventions. A path to load is
 * converted to UTF-8, given forward slashes and handed to dlopen, so a module handle here is a
 * dlopen handle and each one obtained needs its own FreeLibrary. No state is kept between calls.
 */
#include "win/winport.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>

namespace win {

namespace {

// Decodes one UTF-8 sequence; invalid bytes become U+FFFD.
char32_t DecodeUtf8(const unsigned char* s, size_t n, size_t& i)
{
    unsigned char c = s[i++];
    if (c < 0x80)
        return c;
    int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : (c >= 0xC0) ? 1 : -1;
    // A stray continuation byte, or a lead byte whose sequence runs past the end, uses up one byte
    // only; what follows is decoded afresh.
    if (extra < 0 || i + extra > n)
        return 0xFFFD;
    char32_t cp = c & (0x3F >> extra);
    for (int k = 0; k < extra; ++k) {
        unsigned char cc = s[i];
        // The offending byte is not consumed, so it starts the next sequence: C3 41 gives U+FFFD
        // and then "A".
        if ((cc & 0xC0) != 0x80)
            return 0xFFFD;
        cp = (cp << 6) | (cc & 0x3F);
        ++i;
    }
    return cp;
}

} // namespace

std::u16string Utf8ToUtf16(const std::string& s)
{
    std::u16string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    size_t i = 0;
    while (i < s.size()) {
        char32_t cp = DecodeUtf8(p, s.size(), i);
        // Needs a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D
        // and whose low ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(const std::u16string& s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate is joined only with a low one directly after it; the extra step of i
        // keeps the low half from being encoded a second time.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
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
    return out;
}

int MultiByteToWideChar(const char* src, int srcLen, WCHAR* dst, int dstSize)
{
    if (!src)
        return 0;
    // Counting the terminator in makes the output zero-terminated: "ab" with srcLen -1 answers 3,
    // with srcLen 2 it answers 2 and no zero is added.
    size_t n = srcLen < 0 ? std::strlen(src) + 1 : size_t(srcLen);
    std::u16string w = Utf8ToUtf16(std::string(src, n));
    if (dstSize == 0)
        return int(w.size());
    // Checked before the copy, so a buffer that is too small is left untouched.
    if (!dst || w.size() > size_t(dstSize))
        return 0;
    std::memcpy(dst, w.data(), w.size() * sizeof(WCHAR));
    return int(w.size());
}

int WideCharToMultiByte(const WCHAR* src, int srcLen, char* dst, int dstSize)
{
    if (!src)
        return 0;
    size_t n = 0;
    if (srcLen < 0) {
        while (src[n])
            ++n;
        ++n;
    } else {
        n = size_t(srcLen);
    }
    std::string u = Utf16ToUtf8(std::u16string(src, n));
    if (dstSize == 0)
        return int(u.size());
    if (!dst || u.size() > size_t(dstSize))
        return 0;
    std::memcpy(dst, u.data(), u.size());
    return int(u.size());
}

uint32_t ExpandEnvironmentStringsW(const WCHAR* src, WCHAR* dst, uint32_t dstSize)
{
    if (!src)
        return 0;
    std::u16string in;
    for (const WCHAR* p = src; *p; ++p)
        in.push_back(*p);
    std::u16string out;
    size_t i = 0;
    while (i < in.size()) {
        if (in[i] == u'%') {
            size_t end = in.find(u'%', i + 1);
            // An empty name does not count: of "%%" the first sign is copied as plain text and the
            // second may still open a name. A sign without a partner is copied too.
            if (end != std::u16string::npos && end > i + 1) {
                std::string name = Utf16ToUtf8(in.substr(i + 1, end - i - 1));
                if (const char* value = std::getenv(name.c_str())) {
                    // The value goes straight to the output, so percent signs inside it are not
                    // expanded again.
                    out += Utf8ToUtf16(value);
                    i = end + 1;
                    continue;
                }
                // Unset names stay as written, the closing % included.
                out += in.substr(i, end - i + 1);
                i = end + 1;
                continue;
            }
        }
        out.push_back(in[i++]);
    }
    uint32_t needed = uint32_t(out.size() + 1);
    if (dst && needed <= dstSize) {
        std::memcpy(dst, out.data(), out.size() * sizeof(WCHAR));
        dst[out.size()] = 0;
    }
    return needed;
}

std::string NativeFsPath(const std::string& path)
{
    std::string p = path;
    for (char& c : p)
        if (c == '\\')
            c = '/';
    return p;
}

void* LoadLibraryW(const WCHAR* path)
{
    if (!path)
        return nullptr;
    std::u16string w;
    for (const WCHAR* p = path; *p; ++p)
        w.push_back(*p);
    std::string native = NativeFsPath(Utf16ToUtf8(w));
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the module's symbols from serving libraries loaded later.
    return dlopen(native.c_str(), RTLD_NOW | RTLD_LOCAL);
}

bool FreeLibrary(void* module)
{
    return module && dlclose(module) == 0;
}

void* GetProcAddress(void* module, const char* name)
{
    // On Linux a null handle means RTLD_DEFAULT to dlsym, which would search the whole process
    // instead of failing.
    return module ? dlsym(module, name) : nullptr;
}

bool GetModuleHandleExA(uint32_t flags, const char* addressOrName, void** module)
{
    if (!module)
        return false;
    *module = nullptr;
    if (!addressOrName)
        return false;
    // RTLD_NOLOAD answers only a module that is already loaded, yet still adds a reference, which
    // the caller gives back with FreeLibrary.
    if (!(flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        *module = dlopen(addressOrName, RTLD_NOW | RTLD_NOLOAD);
        return *module != nullptr;
    }
    Dl_info info{};
    if (!dladdr(addressOrName, &info) || !info.dli_fname)
        return false;
    // The main program is named by an empty path or its own; dlopen(null) answers it.
    const bool program = !info.dli_fname[0];
    *module = dlopen(program ? nullptr : info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    return *module != nullptr;
}

bool IsDebuggerPresent()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // The kernel puts the tracing process's id after this label, or 0 when there is none; 10
        // is the label's length.
        if (line.rfind("TracerPid:", 0) == 0)
            return std::atoi(line.c_str() + 10) != 0;
    }
    return false;
}

void DebugBreakIfAttached()
{
    // The check matters because the default action of SIGTRAP ends the process.
    if (IsDebuggerPresent())
        std::raise(SIGTRAP);
}

} // namespace win
