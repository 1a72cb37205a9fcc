// Proxy files: the writer of a core scene, the readers of its sections and the core proxy.
#include "lw/lwchannels.h"
#include "lw/lwcore.h"
#include "lw/lwcurve.h"
#include "lw/lwlight.h"
#include "lw/lwproxy.h"
#include "lw/lwscenetest.h"
#include "lw/lwtexture.h"
#include "proxyfile.h"
#include "coremath.h"
#include "state.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace {

// A file begins with these seven letters. The array also holds a terminating zero, which is not
// written, so the size is given apart.
constexpr char kSignature[] = "LORVANE";
constexpr size_t kSignatureSize = 7;

// Packs four letters into one number, the first in the lowest byte: "HEAD" gives 0x44414548.
// Written as a little-endian value, the letters stand in the file in reading order. The array
// length 5 makes a literal of another length fail to compile.
constexpr uint32_t FourCC(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}
constexpr uint32_t kHeader = FourCC("HEAD");
constexpr uint32_t kDependencies = FourCC("DEPS");
constexpr uint32_t kMeshes = FourCC("MESH");
constexpr uint32_t kInstances = FourCC("INST");
constexpr uint32_t kLights = FourCC("LGHT");
constexpr uint32_t kShaders = FourCC("SHAD");

// A primitive as the file holds it: corners, four point indices, material, a pad and 8 values.
constexpr size_t kPrimitiveBytes = 4 + 16 + 2 + 2 + 32;
constexpr size_t kMatrixBytes = 64;

// Names a section for error messages. An id without a name is spelled out from its four bytes,
// lowest first, which undoes FourCC; bytes that cannot be printed become '?'.
std::string SectionName(uint32_t id)
{
    switch (id) {
    case kHeader: return "header";
    case kDependencies: return "dependencies";
    case kMeshes: return "meshes";
    case kInstances: return "mesh instances";
    case kLights: return "lights";
    case kShaders: return "shader networks";
    default: break;
    }
    std::string s = "section '";
    for (int i = 0; i < 4; ++i) {
        const char c = char((id >> (8 * i)) & 0xff);
        s += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return s + "'";
}

// Guards the three sets below; g_fileLoads is atomic and is counted without it. One thread cannot
// lock a std::mutex twice, so nothing that may come back to these sets is run while it is held.
std::mutex g_mutex;
std::atomic<int> g_fileLoads{0};
// The objects handed out and not yet deleted. The delete functions look a pointer up here first
// and ignore one they do not find.
std::set<const LWProxy*> g_proxies;
std::set<const LWProxyHeaderData*> g_headers;
std::set<const LWProxyGeometryData*> g_geometries;

// The concrete types that are created. The delete functions cast back to them, so nothing else may
// be put into the sets.
struct HeaderImpl final : LWProxyHeaderData {};
struct GeometryImpl final : LWProxyGeometryData {};
struct ProxyImpl final : LWProxy {};

// ------------------------------------------------------------------------------------ writing

class FileWriter {
public:
    explicit FileWriter(FILE* file) : m_file(file) { m_buffer.reserve(kBufferSize); }

    bool Ok() const { return m_ok; }
    // Gathers small writes in the buffer. A write that would overfill it flushes first, and one of
    // 1 MiB or more then goes straight to the file, so the bytes keep their order.
    void Bytes(const void* data, size_t size)
    {
        if (!m_ok)
            return;
        if (m_buffer.size() + size > kBufferSize)
            Flush();
        if (size >= kBufferSize) {
            m_ok = std::fwrite(data, 1, size, m_file) == size;
            m_written += size;
            return;
        }
        const auto* p = static_cast<const uint8_t*>(data);
        m_buffer.insert(m_buffer.end(), p, p + size);
    }
    // Writes the value's bytes as they lie in memory, so T must be a plain type and
    // SectionReader::Value must read one of the same size. Changing a field's type changes the
    // file format.
    template <class T>
    void Value(T v)
    {
        Bytes(&v, sizeof v);
    }
    void U8(bool v) { Value(uint8_t(v ? 1 : 0)); }
    // A 32-bit byte count, then the bytes without a terminator: "abc" takes 7 bytes and an empty
    // text 4.
    void Str(const std::string& s)
    {
        Value(uint32_t(s.size()));
        Bytes(s.data(), s.size());
    }
    void Str(const char* s) { Str(std::string(s ? s : "")); }
    void Strings(const std::vector<std::string>& list)
    {
        Value(uint32_t(list.size()));
        for (const std::string& s : list)
            Str(s);
    }
    void Matrix(const LWMatrix4x4& m) { Bytes(m.m, kMatrixBytes); }
    void Flush()
    {
        if (m_ok && !m_buffer.empty())
            m_ok = std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file) == m_buffer.size();
        m_written += m_buffer.size();
        m_buffer.clear();
    }
    // The offset the next byte will have in the file, counting what is still in the buffer.
    uint64_t Position() const { return m_written + m_buffer.size(); }

    // A section's byte count is known once it is written: a placeholder first, filled in after.
    void BeginSection(uint32_t id)
    {
        Value(id);
        // The flush brings m_written up to the end of the id, so that m_sizeAt is the true file
        // offset of the placeholder. For the first section, after 15 bytes of signature, version
        // and count, the id is at 15, the size at 19 and the content starts at 27.
        Flush();
        m_sizeAt = m_written;
        Value(uint64_t(0));
        m_sectionStart = Position();
    }
    void EndSection()
    {
        // Counts only the content, not the id and the size field. The buffer must reach the file
        // before the seek back, or its bytes would land at the wrong offset; the last seek returns
        // to the end for the next section.
        const uint64_t size = Position() - m_sectionStart;
        Flush();
        if (!m_ok)
            return;
        m_ok = std::fseek(m_file, long(m_sizeAt), SEEK_SET) == 0 && std::fwrite(&size, 8, 1, m_file) == 1 &&
               std::fseek(m_file, 0, SEEK_END) == 0;
    }

private:
    static constexpr size_t kBufferSize = size_t(1) << 20;
    FILE* m_file;
    std::vector<uint8_t> m_buffer;
    uint64_t m_written = 0;
    uint64_t m_sizeAt = 0;
    uint64_t m_sectionStart = 0;
    bool m_ok = true;
};

// Writes a count and then each matrix, the form SectionReader::Matrices reads. The getter is
// passed in so that meshes, instances and lights can share the loop.
void Transforms(FileWriter& w, int count, const std::function<LWMatrix4x4(int)>& get)
{
    w.Value(uint32_t(count));
    for (int i = 0; i < count; ++i)
        w.Matrix(get(i));
}

// The lower-case suffix without its dot, empty when the last part of the path has none.
// "maps.v2/wood" gives an empty text because the dot lies before the slash; "maps/Lamp.IES" gives
// "ies".
std::string LowerSuffix(const std::string& path)
{
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of("/\\");
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return std::string();
    std::string s = path.substr(dot + 1);
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Keeps the order of first appearance: the set only tests, the list holds the result. Empty texts
// are dropped.
void AddUnique(std::vector<std::string>& list, std::unordered_set<std::string>& seen, const std::string& s)
{
    if (!s.empty() && seen.insert(s).second)
        list.push_back(s);
}

// std::unique removes only equal neighbours, so the sort has to come first.
std::vector<std::string> SortedUnique(std::vector<std::string> list)
{
    list.erase(std::remove(list.begin(), list.end(), std::string()), list.end());
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

// A node's parameters as records: values by the catalogue type, links by the source's name.
lwcore::ProxyNodeRecord NodeRecord(const LWShaderNode& node)
{
    lwcore::ProxyNodeRecord r;
    r.name = node.GetName();
    r.shaderClass = node.GetClassName();
    for (int i = 0; i < node.GetParameterCount(); ++i) {
        lwcore::ProxyParameterRecord p;
        p.name = node.GetParameterName(i);
        p.type = node.GetParameterType(i);
        LWShaderNode* source = nullptr;
        LWString output;
        // A link does not replace the value: the switch below reads the value whether or not the
        // parameter is linked, and the file holds both.
        if (node.GetParameterNode(i, source, output) && source) {
            p.linked = true;
            p.source = source->GetName();
            p.sourceOutput = output.str();
        }
        switch (p.type) {
        case LW_SHADERPARAM_FLOAT: node.GetParameterFloat(i, p.floats[0]); break;
        case LW_SHADERPARAM_FLOAT2: {
            LWVector2 v;
            node.GetParameterFloat2(i, v);
            p.floats[0] = v.x, p.floats[1] = v.y;
            break;
        }
        case LW_SHADERPARAM_FLOAT3: {
            LWVector3 v;
            node.GetParameterFloat3(i, v);
            p.floats[0] = v.x, p.floats[1] = v.y, p.floats[2] = v.z;
            break;
        }
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR: {
            LWVector4 v;
            node.GetParameterFloat4(i, v);
            p.floats[0] = v.x, p.floats[1] = v.y, p.floats[2] = v.z, p.floats[3] = v.w;
            break;
        }
        case LW_SHADERPARAM_BOOL: {
            bool b = false;
            node.GetParameterBool(i, b);
            p.integer = b ? 1 : 0;
            break;
        }
        case LW_SHADERPARAM_INT: node.GetParameterInt(i, p.integer); break;
        case LW_SHADERPARAM_STRING: {
            LWString s;
            node.GetParameterString(i, s);
            p.text = s.str();
            break;
        }
        case LW_SHADERPARAM_MATRIX: {
            LWMatrix4x4 m;
            node.GetParameterMatrix(i, m);
            std::memcpy(p.floats, m.m, sizeof p.floats);
            break;
        }
        case LW_SHADERPARAM_UINT4: node.GetParameterUInt4(i, p.uint4); break;
        case LW_SHADERPARAM_TEXTURE: {
            LWTexture* texture = nullptr;
            LWUDIMTexture* udim = nullptr;
            LWUVTILETexture* uvtile = nullptr;
            // The tiled forms are asked for first and the plain texture last; the first that
            // answers sets the kind to 2, 3 or 1. Only the path is kept, not the image.
            if (node.GetParameterUDIMTexture(i, udim) && udim)
                p.textureKind = 2, p.text = udim->GetPath();
            else if (node.GetParameterUVTILETexture(i, uvtile) && uvtile)
                p.textureKind = 3, p.text = uvtile->GetPath();
            else if (node.GetParameterTexture(i, texture) && texture)
                p.textureKind = 1, p.text = texture->GetPath();
            break;
        }
        case LW_SHADERPARAM_LIGHT: {
            LWLight* light = nullptr;
            // Lights, like source nodes, are kept by name, because a pointer means nothing in a
            // file.
            if (node.GetParameterLight(i, light) && light)
                p.text = light->GetName();
            break;
        }
        case LW_SHADERPARAM_CURVE: {
            LWCurve* curve = nullptr;
            if (node.GetParameterCurve(i, curve) && curve) {
                p.text = curve->GetType();
                for (uint32_t k = 0; k < curve->GetKnotCount(); ++k) {
                    lwcore::ProxyParameterRecord::Knot knot;
                    LWString interpolation;
                    curve->GetKnot(k, knot.position, knot.colour, interpolation);
                    knot.interpolation = interpolation.str();
                    p.knots.push_back(std::move(knot));
                }
            }
            break;
        }
        default: break;
        }
        r.parameters.push_back(std::move(p));
    }
    return r;
}

// Writes a record in the layout ReadShaders expects. The type goes before the value because it
// decides how many bytes follow: 4 for a FLOAT, 12 for a FLOAT3, 64 for a MATRIX. A change in one
// function needs the same change in the other.
void WriteNode(FileWriter& w, const lwcore::ProxyNodeRecord& node)
{
    w.Str(node.name);
    w.Str(node.shaderClass);
    w.Value(uint32_t(node.parameters.size()));
    for (const lwcore::ProxyParameterRecord& p : node.parameters) {
        w.Str(p.name);
        w.Value(p.type);
        w.U8(p.linked);
        if (p.linked) {
            w.Str(p.source);
            w.Str(p.sourceOutput);
        }
        switch (p.type) {
        case LW_SHADERPARAM_FLOAT: w.Bytes(p.floats, 4); break;
        case LW_SHADERPARAM_FLOAT2: w.Bytes(p.floats, 8); break;
        case LW_SHADERPARAM_FLOAT3: w.Bytes(p.floats, 12); break;
        case LW_SHADERPARAM_FLOAT4:
        case LW_SHADERPARAM_COLOR: w.Bytes(p.floats, 16); break;
        case LW_SHADERPARAM_MATRIX: w.Bytes(p.floats, 64); break;
        case LW_SHADERPARAM_BOOL:
        case LW_SHADERPARAM_INT: w.Value(p.integer); break;
        case LW_SHADERPARAM_UINT4: w.Bytes(&p.uint4, 16); break;
        case LW_SHADERPARAM_TEXTURE:
            w.Value(p.textureKind);
            w.Str(p.text);
            break;
        case LW_SHADERPARAM_STRING:
        case LW_SHADERPARAM_LIGHT: w.Str(p.text); break;
        case LW_SHADERPARAM_CURVE:
            w.Str(p.text);
            w.Value(uint32_t(p.knots.size()));
            for (const auto& k : p.knots) {
                w.Value(k.position);
                w.Bytes(&k.colour, 16);
                w.Str(k.interpolation);
            }
            break;
        default: break;
        }
    }
}

// Where the geometry lies: each placed mesh's points through its placement's first transform.
struct Bounds {
    // Starts inside out, lo at the largest float and hi at the lowest, so that the first point
    // added sets both.
    float lo[3] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                   std::numeric_limits<float>::max()};
    float hi[3] = {-std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                   -std::numeric_limits<float>::max()};
    // Tells an empty box from a real one; lo and hi mean nothing until it is set.
    bool any = false;
    void Add(const float p[3], const LWMatrix4x4& m)
    {
        for (int a = 0; a < 3; ++a) {
            const float v = p[0] * m.m[0][a] + p[1] * m.m[1][a] + p[2] * m.m[2][a] + m.m[3][a];
            lo[a] = std::min(lo[a], v);
            hi[a] = std::max(hi[a], v);
        }
        any = true;
    }
};

// The position channel's offset in a record; false without a usable one.
bool PositionOffset(const std::vector<lwcore::ProxyChannelRecord>& channels, uint32_t recordSize, uint32_t& offset)
{
    // The first channel with the position usage decides. A FLOAT4 is accepted because only its
    // first 12 bytes are used. The sum is taken in 64 bits, so a large offset from a file cannot
    // wrap around and pass.
    for (const auto& c : channels)
        if (c.usage == "LW_ATTRIBUTEUSAGETYPE_POSITION") {
            if (!c.used || (c.type != "LW_ATTRIBUTETYPE_FLOAT3" && c.type != "LW_ATTRIBUTETYPE_FLOAT4") ||
                uint64_t(c.offset) + 12 > recordSize)
                return false;
            offset = c.offset;
            return true;
        }
    return false;
}

// Turns a live layout into the records a file holds, so that saving and PositionOffset work on one
// form, whether the mesh is in memory or was read.
std::vector<lwcore::ProxyChannelRecord> ChannelsOf(const LWVertexData& layout)
{
    std::vector<lwcore::ProxyChannelRecord> out;
    for (uint32_t i = 0; i < layout.GetNumChannels(); ++i) {
        LWVertexData::Channel c;
        layout.GetChannel(i, c);
        out.push_back({c.name.str(), c.usageName.str(), c.typeName.str(), c.used, c.offset, c.sampleStride,
                       c.sampleCount});
    }
    return out;
}

// ------------------------------------------------------------------------------------ reading

struct ReadError {
    std::string section;
    std::string reason;
};

// Reads one section of an open file, never past its byte count.
class SectionReader {
public:
    // error is held by reference and has to outlive the reader. The reader moves the shared file
    // position, so two readers on one file must not be used in turns.
    SectionReader(FILE* file, uint64_t offset, uint64_t size, std::string section, ReadError& error)
        : m_file(file), m_left(size), m_section(std::move(section)), m_error(error)
    {
        if (std::fseek(file, long(offset), SEEK_SET) != 0)
            Fail("cannot be read");
    }

    bool Ok() const { return m_ok; }
    uint64_t Left() const { return m_left; }
    // Keeps the first reason and ignores later ones. Afterwards m_ok is false and Bytes refuses to
    // read on. It returns false so that a caller can fail and return in one statement.
    bool Fail(const std::string& reason)
    {
        if (m_ok && m_error.reason.empty()) {
            m_error.section = m_section;
            m_error.reason = reason;
        }
        m_ok = false;
        return false;
    }
    // Fills data from the buffer, refilling it as needed. m_left counts the section bytes not yet
    // handed out, so a size beyond it is refused before anything is read, and a refill asks for no
    // more than the section still holds.
    bool Bytes(void* data, uint64_t size)
    {
        if (!m_ok)
            return false;
        if (size > m_left)
            return Fail("ends inside a record");
        auto* out = static_cast<uint8_t*>(data);
        while (size > 0) {
            if (m_pos == m_end) {
                const size_t want = size_t(std::min<uint64_t>(m_left, kBufferSize));
                // The file position matches what has been handed out only while the buffer is
                // empty, so a direct read is possible only here. A read of 100000 bytes with 10
                // left in the buffer copies those 10 and reads the other 99990 straight into
                // place.
                if (size >= kBufferSize) {
                    // Large blocks go straight to their place.
                    if (std::fread(out, 1, size_t(size), m_file) != size)
                        return Fail("is cut short");
                    m_left -= size;
                    return true;
                }
                m_end = std::fread(m_buffer, 1, want, m_file);
                m_pos = 0;
                if (m_end == 0)
                    return Fail("is cut short");
            }
            const size_t n = size_t(std::min<uint64_t>(size, m_end - m_pos));
            std::memcpy(out, m_buffer + m_pos, n);
            m_pos += n;
            out += n;
            size -= n;
            m_left -= n;
        }
        return true;
    }
    template <class T>
    bool Value(T& v)
    {
        return Bytes(&v, sizeof v);
    }
    bool Bool(bool& b)
    {
        // Read as a byte, because a bool object may hold only 0 or 1 while the file may hold
        // anything.
        uint8_t v = 0;
        if (!Value(v))
            return false;
        b = v != 0;
        return true;
    }
    // A count whose items take at least minBytes each must fit in what is left.
    bool Count(uint32_t& n, uint64_t minBytes, const char* what)
    {
        if (!Value(n))
            return false;
        // Stops a false count before the caller sizes a list by it. With 640 bytes left and 64 per
        // matrix, 10 pass and 11 fail. Dividing m_left instead of multiplying n keeps the test
        // free of overflow.
        if (minBytes && uint64_t(n) > m_left / minBytes)
            return Fail("claims " + std::to_string(n) + " " + what + " in " + std::to_string(m_left) + " bytes");
        return true;
    }
    bool Str(std::string& s)
    {
        uint32_t n = 0;
        if (!Count(n, 1, "bytes of text"))
            return false;
        s.resize(n);
        return Bytes(s.data(), n);
    }
    bool Strings(std::vector<std::string>& list)
    {
        uint32_t n = 0;
        // Even an empty text takes the 4 bytes of its length.
        if (!Count(n, 4, "texts"))
            return false;
        list.resize(n);
        for (std::string& s : list)
            if (!Str(s))
                return false;
        return true;
    }
    bool Matrices(std::vector<LWMatrix4x4>& list)
    {
        uint32_t n = 0;
        if (!Count(n, kMatrixBytes, "transforms"))
            return false;
        // Fitting into the section is not enough here: more samples than LWCamera::kMaxSamples are
        // refused as well.
        if (n > uint32_t(LWCamera::kMaxSamples))
            return Fail(std::to_string(n) + " transform samples, more than " + std::to_string(LWCamera::kMaxSamples));
        list.resize(n);
        return n == 0 || Bytes(list.data(), uint64_t(n) * kMatrixBytes);
    }

private:
    // The 64 KiB buffer lies inside the object; ProxyFile::Read makes the reader on the heap,
    // which keeps it off the stack.
    static constexpr size_t kBufferSize = size_t(1) << 16;
    FILE* m_file;
    uint64_t m_left;
    std::string m_section;
    ReadError& m_error;
    uint8_t m_buffer[kBufferSize];
    size_t m_pos = 0, m_end = 0;
    bool m_ok = true;
};

struct SectionEntry {
    uint32_t id = 0;
    uint64_t offset = 0, size = 0;
};

// An open proxy file with its section table checked against its size.
class ProxyFile {
public:
    explicit ProxyFile(std::string path) : m_path(std::move(path)) {}
    ~ProxyFile()
    {
        if (m_file)
            std::fclose(m_file);
    }
    // The destructor closes m_file, so a copy would close it twice.
    ProxyFile(const ProxyFile&) = delete;
    ProxyFile& operator=(const ProxyFile&) = delete;

    // Checks the signature and version, then walks from section head to section head without
    // reading the content. On success each entry lies within the file and the sections fill it to
    // its last byte, so a reader has to check only against its own section. On failure the reason
    // is in the log.
    bool Open()
    {
        m_file = std::fopen(m_path.c_str(), "rb");
        if (!m_file)
            return Fail("file", "cannot be opened");
        if (std::fseek(m_file, 0, SEEK_END) != 0)
            return Fail("file", "cannot be read");
        const long end = std::ftell(m_file);
        if (end < 0 || std::fseek(m_file, 0, SEEK_SET) != 0)
            return Fail("file", "cannot be read");
        const uint64_t size = uint64_t(end);
        char signature[kSignatureSize];
        if (size < kSignatureSize || std::fread(signature, 1, kSignatureSize, m_file) != kSignatureSize ||
            std::memcmp(signature, kSignature, kSignatureSize) != 0)
            return Fail("signature", "is not \"LORVANE\": not a proxy file");
        uint32_t version = 0, count = 0;
        if (std::fread(&version, 4, 1, m_file) != 1)
            return Fail("version", "is cut short");
        if (version == 0 || version > LW_PROXYFILE_VERSION)
            return Fail("version", std::to_string(version) + " is newer than this core reads (" +
                                       std::to_string(LW_PROXYFILE_VERSION) + ")");
        if (std::fread(&count, 4, 1, m_file) != 1)
            return Fail("section table", "is cut short");
        // The first section head follows 7 bytes of signature and 4 each of version and count, at
        // offset 15.
        uint64_t at = kSignatureSize + 8;
        // What the file can hold at most, whatever it claims.
        m_sections.reserve(size_t(std::min<uint64_t>(count, (size - at) / 12)));
        for (uint32_t i = 0; i < count; ++i) {
            SectionEntry e;
            // A head is 12 bytes: the id in 4 and the content's size in 8. at never passes size,
            // so size - at cannot wrap.
            if (size - at < 12 || std::fseek(m_file, long(at), SEEK_SET) != 0 ||
                std::fread(&e.id, 4, 1, m_file) != 1 || std::fread(&e.size, 8, 1, m_file) != 1)
                return Fail("section " + std::to_string(i + 1) + " of " + std::to_string(count),
                            "is missing: the file is cut short");
            at += 12;
            // Compared with what is left rather than added to at, since a huge claimed size would
            // overflow the sum.
            if (e.size > size - at)
                return Fail(SectionName(e.id), "claims " + std::to_string(e.size) + " bytes; the file holds " +
                                                   std::to_string(size - at) + " more");
            // For a head at 15 with 100 bytes of content the offset is 27 and the next head is at
            // 127.
            e.offset = at;
            at += e.size;
            m_sections.push_back(e);
        }
        if (at != size)
            return Fail("file", std::to_string(size - at) + " bytes follow the last section");
        return true;
    }

    // Each known section must be there once; the readers ask for the ones they need.
    const SectionEntry* Find(uint32_t id)
    {
        // Walks the whole table even after a hit, to notice a second entry. Sections with an id
        // nobody asks for are passed over. The pointer leads into m_sections, which must not
        // change while it is used.
        const SectionEntry* found = nullptr;
        for (const SectionEntry& e : m_sections)
            if (e.id == id) {
                if (found) {
                    Fail(SectionName(id), "is there twice");
                    return nullptr;
                }
                found = &e;
            }
        if (!found)
            Fail(SectionName(id), "is missing");
        return found;
    }

    // Runs the reader over the section; false when it is missing or unreadable.
    template <class F>
    bool Read(uint32_t id, F&& read)
    {
        const SectionEntry* e = Find(id);
        if (!e)
            return false;
        ReadError error;
        auto reader = std::make_unique<SectionReader>(m_file, e->offset, e->size, SectionName(id), error);
        if (!reader->Ok() || !read(*reader)) {
            // Takes effect only if the reader gave no reason of its own, because Fail keeps the
            // first; it sees to it that the log line has a reason.
            reader->Fail("is not well formed");
            return Fail(error.section, error.reason);
        }
        // A section has to be read to its last byte; anything left over means writer and reader
        // disagree on the layout.
        if (reader->Left() != 0)
            return Fail(SectionName(id), std::to_string(reader->Left()) + " bytes follow its last record");
        return true;
    }

    // Logs only the first failure of this file, so one broken file gives one line, and returns
    // false for the caller to pass on.
    bool Fail(const std::string& section, const std::string& reason)
    {
        if (!m_failed)
            LW_Log(LW_LOG_ERROR, "Proxy file '%s': %s %s", m_path.c_str(), section.c_str(), reason.c_str());
        m_failed = true;
        return false;
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
    FILE* m_file = nullptr;
    std::vector<SectionEntry> m_sections;
    bool m_failed = false;
};

// Reads the fields in the order SaveScene writes them; nothing in the section names them, so the
// order is the format. The object names come as one list per kind.
bool ReadHeader(SectionReader& r, lwcore::ProxyHeaderRecord& h)
{
    if (!r.Value(h.boundsMin) || !r.Value(h.boundsMax) || !r.Strings(h.materialNames))
        return false;
    for (auto& names : h.objectNames)
        if (!r.Strings(names))
            return false;
    return r.Strings(h.lightGroupNames) && r.Strings(h.userDataNames);
}

// The five lists have no labels and are told apart by position. SaveScene puts textures in 0,
// textures ending in .ies in 1 and nested proxy files in 2, and leaves 3 and 4 empty.
bool ReadDependencies(SectionReader& r, std::vector<std::string> (&lists)[5])
{
    for (auto& list : lists)
        if (!r.Strings(list))
            return false;
    return true;
}

// Reads the meshes and checks what later code relies on without testing again: used channels that
// lie inside the vertex record, primitives of 3 or 4 corners, material slots that exist, and
// exactly as many vertex records as there are corners.
bool ReadMeshes(SectionReader& r, std::vector<lwcore::ProxyMeshRecord>& meshes)
{
    uint32_t count = 0;
    // The least a mesh takes: its fixed fields and empty lists.
    if (!r.Count(count, 50, "meshes"))
        return false;
    meshes.resize(count);
    for (lwcore::ProxyMeshRecord& m : meshes) {
        uint32_t channels = 0, primitives = 0;
        uint64_t recordBytes = 0;
        if (!r.Str(m.name) || !r.Value(m.objectId) || !r.Value(m.flags) || !r.Bool(m.transformMotion) ||
            !r.Matrices(m.transforms) || !r.Strings(m.materials) || !r.Bool(m.hasLayout))
            return false;
        if (m.hasLayout) {
            if (!r.Value(m.layoutSamples) || !r.Bool(m.notPreview) || !r.Bool(m.tessellation) ||
                !r.Str(m.layoutObjectName) || !r.Count(channels, 25, "channels"))
                return false;
            m.channels.resize(channels);
            for (auto& c : m.channels)
                if (!r.Str(c.name) || !r.Str(c.usage) || !r.Str(c.type) || !r.Bool(c.used) || !r.Value(c.offset) ||
                    !r.Value(c.sampleStride) || !r.Value(c.sampleCount))
                    return false;
        }
        if (!r.Value(m.primitiveSamples) || !r.Value(m.endFlags) || !r.Value(m.recordSize) ||
            !r.Count(primitives, kPrimitiveBytes, "primitives"))
            return false;
        for (const auto& c : m.channels) {
            const uint64_t size = LWVertexData::GetTypeSize(c.type.c_str());
            // The end of the channel's last sample has to lie within the record. A FLOAT3 at
            // offset 0 with 2 samples 20 bytes apart ends at 0 + 20 * 1 + 12 = 32. A sample count
            // of 0 is refused first, since count - 1 would wrap. Unused channels are not checked.
            if (c.used && (size == 0 || c.sampleCount == 0 ||
                           uint64_t(c.offset) + uint64_t(c.sampleStride) * (c.sampleCount - 1) + size > m.recordSize))
                return r.Fail("has a channel '" + c.name + "' of mesh '" + m.name + "' outside its vertex record");
        }
        // Read a block of primitives at a time: no second copy of them all.
        uint8_t raw[kPrimitiveBytes * 512];
        m.primitives.clear();
        m.primitives.reserve(primitives);
        uint64_t corners = 0;
        for (uint32_t i = 0; i < primitives; ++i) {
            const uint32_t inBlock = i % 512;
            // A new block is read at every 512th primitive, and the last takes only what is left.
            // For 1000 primitives the reads are of 512 and 488.
            if (inBlock == 0 && !r.Bytes(raw, uint64_t(std::min<uint32_t>(512, primitives - i)) * kPrimitiveBytes))
                return false;
            const uint8_t* p = raw + size_t(inBlock) * kPrimitiveBytes;
            LWMesh::Primitive& prim = m.primitives.emplace_back();
            // Copied bytewise because the packed data need not be aligned for the fields. The two
            // pad bytes at 22 and 23 are skipped.
            std::memcpy(&prim.corners, p, 4);
            std::memcpy(prim.pointIndices, p + 4, 16);
            std::memcpy(&prim.material, p + 20, 2);
            std::memcpy(prim.values, p + 24, 32);
            if (prim.corners != 3 && prim.corners != 4)
                return r.Fail("has a primitive of " + std::to_string(prim.corners) + " corners in mesh '" + m.name + "'");
            // A mesh without materials may still use slot 0; otherwise the slot has to be in the
            // mesh's list.
            if (prim.material >= m.materials.size() && !(m.materials.empty() && prim.material == 0))
                return r.Fail("has a primitive of mesh '" + m.name + "' in material slot " +
                              std::to_string(prim.material) + " of " + std::to_string(m.materials.size()));
            // Not in the file but derived: each primitive's corners follow those of the one
            // before. Primitives of 3, 4 and 3 corners get first vertices 0, 3 and 7.
            prim.firstVertex = uint32_t(corners);
            corners += prim.corners;
        }
        if (!r.Value(recordBytes))
            return false;
        // The division comes first so that the product after it cannot overflow. 10 corners of 32
        // bytes need exactly 320 bytes; a record size of 0 allows none at all.
        if (m.recordSize == 0 ? recordBytes != 0 : (corners > recordBytes / m.recordSize || corners * m.recordSize != recordBytes))
            return r.Fail("holds " + std::to_string(recordBytes) + " bytes of vertex records for " + std::to_string(corners) +
                          " corners of " + std::to_string(m.recordSize) + " bytes in mesh '" + m.name + "'");
        if (recordBytes > r.Left())
            return r.Fail("claims " + std::to_string(recordBytes) + " bytes of vertex records in " +
                          std::to_string(r.Left()) + " bytes");
        m.records.resize(size_t(recordBytes));
        if (recordBytes && !r.Bytes(m.records.data(), recordBytes))
            return false;
    }
    return true;
}

// Needs c.meshes already filled, since the mesh indices are tested against it; the callers read
// the mesh section first.
bool ReadInstances(SectionReader& r, lwcore::ProxyContents& c)
{
    uint32_t tables = 0, instances = 0, nested = 0;
    if (!r.Count(tables, 4, "material override tables"))
        return false;
    c.overrides.resize(tables);
    for (auto& t : c.overrides)
        if (!r.Strings(t.slots))
            return false;
    if (!r.Count(instances, 22, "mesh instances"))
        return false;
    c.instances.resize(instances);
    for (auto& i : c.instances) {
        if (!r.Value(i.mesh) || !r.Value(i.materialOverride) || !r.Bool(i.enabled) || !r.Value(i.objectId) ||
            !r.Value(i.flags) || !r.Bool(i.transformMotion) || !r.Matrices(i.transforms))
            return false;
        // UINT32_MAX marks an instance without a mesh and is the only index past the list that
        // passes.
        if (i.mesh != UINT32_MAX && i.mesh >= c.meshes.size())
            return r.Fail("places mesh " + std::to_string(i.mesh) + " of " + std::to_string(c.meshes.size()));
        // -1 passes as naming no table; anything lower, or past the last table, is refused.
        if (i.materialOverride < -1 || (i.materialOverride >= 0 && size_t(i.materialOverride) >= c.overrides.size()))
            return r.Fail("names material override table " + std::to_string(i.materialOverride) + " of " +
                          std::to_string(c.overrides.size()));
    }
    if (!r.Count(nested, 8, "nested proxies"))
        return false;
    c.nested.resize(nested);
    for (auto& n : c.nested)
        if (!r.Str(n.name) || !r.Str(n.file))
            return false;
    return true;
}

// The chain of && reads in file order and stops at the first failure, so its order must match the
// writes in SaveScene. Lists are sized only after Count has tested them.
bool ReadLights(SectionReader& r, std::vector<lwcore::ProxyLightRecord>& lights)
{
    uint32_t count = 0;
    if (!r.Count(count, 120, "lights"))
        return false;
    lights.resize(count);
    for (auto& l : lights) {
        uint32_t triangles = 0, coordinates = 0;
        bool ok = r.Str(l.name) && r.Str(l.materialName) && r.Str(l.type) && r.Str(l.areaGeometry) &&
                  r.Str(l.refractionMode) && r.Str(l.shader) && r.Str(l.lightGroup) && r.Bool(l.enabled) &&
                  r.Bool(l.motionBlur) && r.Bool(l.valueA) && r.Bool(l.valueB) && r.Bool(l.valueC) &&
                  r.Value(l.valueD) && r.Value(l.areaSize) && r.Value(l.valueE) && r.Bool(l.valueF) &&
                  r.Value(l.valuesGM) && r.Value(l.valueN) && r.Value(l.coneAngle) && r.Bool(l.valueO) &&
                  r.Bool(l.valueP) && r.Bool(l.surface) && r.Bool(l.valueQ) && r.Value(l.valueR) &&
                  r.Value(l.valueS) && r.Bool(l.valueT) && r.Value(l.valueU) && r.Value(l.valueV) &&
                  r.Value(l.valueW) && r.Bool(l.valueX) && r.Bool(l.valueY) && r.Matrices(l.transforms) &&
                  r.Count(triangles, 72, "light mesh triangles");
        if (!ok)
            return false;
        // Six vectors a triangle, three positions and then three normals, 72 bytes in all.
        l.meshTriangles.resize(size_t(triangles) * 6);
        if (triangles && !r.Bytes(l.meshTriangles.data(), uint64_t(triangles) * 72))
            return false;
        if (!r.Count(coordinates, 24, "light mesh coordinates"))
            return false;
        l.meshCoordinates.resize(size_t(coordinates) * 3);
        if (coordinates && !r.Bytes(l.meshCoordinates.data(), uint64_t(coordinates) * 24))
            return false;
        // An absent set still has its flag and an empty list in the file, so all three fields are
        // read either way.
        for (auto& t : l.traceSets)
            if (!r.Bool(t.present) || !r.Bool(t.inclusive) || !r.Strings(t.names))
                return false;
    }
    return true;
}

// Reads the materials and then the nodes. Both refer to nodes by name, and whether a name exists
// is not tested here but when MakeNodes and MakeMaterial look it up.
bool ReadShaders(SectionReader& r, lwcore::ProxyContents& c)
{
    uint32_t materials = 0, nodes = 0;
    if (!r.Bool(c.shaders) || !r.Count(materials, 42, "materials"))
        return false;
    c.materials.resize(materials);
    for (auto& m : c.materials) {
        if (!r.Str(m.name) || !r.Str(m.label) || !r.Str(m.surface) || !r.Value(m.surfaceOutput) ||
            !r.Value(m.materialId) || !r.Bool(m.cameraRays) || !r.Bool(m.secondaryRays))
            return false;
        // The slots are environment, displacement and volume, in that order; SaveScene and
        // MakeMaterial use the same.
        for (int i = 0; i < 3; ++i)
            if (!r.Str(m.flagShaders[i]) || !r.Value(m.flagOutputs[i]))
                return false;
    }
    if (!r.Count(nodes, 12, "shader nodes"))
        return false;
    c.nodes.resize(nodes);
    for (auto& n : c.nodes) {
        uint32_t parameters = 0;
        if (!r.Str(n.name) || !r.Str(n.shaderClass) || !r.Count(parameters, 9, "parameters"))
            return false;
        n.parameters.resize(parameters);
        for (auto& p : n.parameters) {
            if (!r.Str(p.name) || !r.Value(p.type) || !r.Bool(p.linked))
                return false;
            if (p.linked && (!r.Str(p.source) || !r.Str(p.sourceOutput)))
                return false;
            // Each case must read exactly the bytes WriteNode wrote for the type; one byte too few
            // would put every later field out of step.
            bool ok = true;
            switch (p.type) {
            case LW_SHADERPARAM_FLOAT: ok = r.Bytes(p.floats, 4); break;
            case LW_SHADERPARAM_FLOAT2: ok = r.Bytes(p.floats, 8); break;
            case LW_SHADERPARAM_FLOAT3: ok = r.Bytes(p.floats, 12); break;
            case LW_SHADERPARAM_FLOAT4:
            case LW_SHADERPARAM_COLOR: ok = r.Bytes(p.floats, 16); break;
            case LW_SHADERPARAM_MATRIX: ok = r.Bytes(p.floats, 64); break;
            case LW_SHADERPARAM_BOOL:
            case LW_SHADERPARAM_INT: ok = r.Value(p.integer); break;
            case LW_SHADERPARAM_UINT4: ok = r.Value(p.uint4); break;
            case LW_SHADERPARAM_TEXTURE:
                ok = r.Value(p.textureKind) && r.Str(p.text);
                if (ok && p.textureKind > 3)
                    return r.Fail("has a texture of kind " + std::to_string(p.textureKind) + " in node '" + n.name + "'");
                break;
            case LW_SHADERPARAM_STRING:
            case LW_SHADERPARAM_LIGHT: ok = r.Str(p.text); break;
            case LW_SHADERPARAM_CURVE: {
                uint32_t knots = 0;
                ok = r.Str(p.text) && r.Count(knots, 24, "curve knots");
                if (!ok)
                    break;
                p.knots.resize(knots);
                for (auto& k : p.knots)
                    if (!r.Value(k.position) || !r.Value(k.colour) || !r.Str(k.interpolation))
                        return false;
                break;
            }
            default:
                // An unknown type cannot be skipped, as its size is not known, so the section is
                // given up.
                return r.Fail("has a parameter '" + p.name + "' of unknown type " + std::to_string(p.type) +
                              " in node '" + n.name + "'");
            }
            if (!ok)
                return false;
        }
    }
    return true;
}

// The whole file, section by section.
bool ReadContents(ProxyFile& file, lwcore::ProxyContents& c)
{
    // The order matters for the instances, whose mesh indices are checked against the meshes read
    // before them. The first section that fails ends the chain.
    return file.Read(kHeader, [&](SectionReader& r) { return ReadHeader(r, c.header); }) &&
           file.Read(kDependencies, [&](SectionReader& r) { return ReadDependencies(r, c.dependencies); }) &&
           file.Read(kMeshes, [&](SectionReader& r) { return ReadMeshes(r, c.meshes); }) &&
           file.Read(kInstances, [&](SectionReader& r) { return ReadInstances(r, c); }) &&
           file.Read(kLights, [&](SectionReader& r) { return ReadLights(r, c.lights); }) &&
           file.Read(kShaders, [&](SectionReader& r) { return ReadShaders(r, c); });
}

LWArray<LWString> ToArray(const std::vector<std::string>& list)
{
    LWArray<LWString> out;
    for (const std::string& s : list)
        out.push_back(LWString(s));
    return out;
}

// A nested file's path: a relative one is relative to the folder of the file that names it.
std::string NestedPath(const std::string& naming, const std::string& file)
{
    const std::filesystem::path p(file);
    // "/show/set" naming "props/chair" gives "/show/props/chair". An absolute or empty name comes
    // back unchanged.
    if (p.empty() || p.is_absolute())
        return file;
    return (std::filesystem::path(naming).parent_path() / p).string();
}

// One spelling for every way of naming the same file (links, "./", "//", "..").
std::string CanonicalPath(const std::string& path)
{
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    if (ec)
        return path;
    const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, ec);
    // weakly_canonical also takes paths whose last parts do not exist; if it fails, "." and ".."
    // are resolved in the text alone.
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

// Adds one file's dependencies to the five lists and, if nested is set, goes on into the proxies
// it names. visited holds canonical paths, so a file named twice, or one that leads back to
// itself, is not followed again. ok is cleared only by a failure of this file; a nested failure
// stays in childOk.
void ListDependencies(const std::string& path, std::vector<std::string> (&lists)[5],
                      std::unordered_set<std::string> (&seen)[5], std::unordered_set<std::string>& visited, bool nested,
                      bool& ok)
{
    ProxyFile file(path);
    // Read into lists of its own first, so a file that fails half way adds nothing to the result.
    std::vector<std::string> own[5];
    if (!file.Open() || !file.Read(kDependencies, [&](SectionReader& r) { return ReadDependencies(r, own); })) {
        ok = false;
        return;
    }
    for (int i = 0; i < 5; ++i)
        for (const std::string& s : own[i])
            AddUnique(lists[i], seen[i], s);
    if (!nested)
        return;
    for (const std::string& child : own[2]) {
        const std::string childPath = NestedPath(path, child);
        if (!visited.insert(CanonicalPath(childPath)).second)
            continue;
        bool childOk = true;
        // A nested file that cannot be read is named in the log; the listing of this one goes on.
        ListDependencies(childPath, lists, seen, visited, nested, childOk);
    }
}

} // namespace

namespace lwcore {

// Cuts up to and including the first colon: "set:lamp" gives "lamp", and "a:b:c" gives "b:c".
std::string StripProxyPrefix(const std::string& name)
{
    const size_t colon = name.find(':');
    return colon == std::string::npos ? name : name.substr(colon + 1);
}

// Removes a trailing @ with its digits. "chair@12" gives "chair"; "chair@" and "chair@v2" stay as
// they are. Only the last @ counts, so "a@1@2" becomes "a@1".
std::string ProxyObjectName(const std::string& coreName)
{
    const size_t at = coreName.find_last_of('@');
    if (at == std::string::npos || at + 1 == coreName.size())
        return coreName;
    for (size_t i = at + 1; i < coreName.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(coreName[i])))
            return coreName;
    return coreName.substr(0, at);
}

} // namespace lwcore

// ------------------------------------------------------------------------------------ the proxy

LWProxy::LWProxy() : m_flags(LW_CachedMeshFlag_Defaults()), m_matte(LW_MatteInfo_GetDefaults()) {}

LWProxy::~LWProxy()
{
    ReleaseTraced();
}

void LWProxy::SetTransform(const LWMatrix4x4& transform, int sample)
{
    lwcore::SetTransformSample(m_transforms, transform, sample);
}

LWMatrix4x4 LWProxy::GetTransform(int sample) const
{
    return lwcore::GetTransformSample(m_transforms, sample);
}

// which may be 0 or 1; another value is ignored, and GetTraceSet answers it with null.
void LWProxy::SetTraceSet(int which, LWTraceSet* traceSet)
{
    if (which == 0 || which == 1)
        m_traceSets[which] = traceSet;
}

LWTraceSet* LWProxy::GetTraceSet(int which) const
{
    return which == 0 || which == 1 ? m_traceSets[which] : nullptr;
}

void LWProxy::SetOption(int index, bool on)
{
    if (index >= 0 && index < 5)
        m_options[index] = on;
}

bool LWProxy::GetOption(int index) const
{
    return index >= 0 && index < 5 && m_options[index];
}

// -1 sets every sample there is. A sample past the end makes the list grow, with the last value
// filling the gap: {1} with sample 2 set to off becomes {1, 1, 0}. The list must not be empty,
// because back() is read.
void LWProxy::SetSampledOption(bool on, int sample)
{
    if (sample == -1) {
        std::fill(m_sampledOption.begin(), m_sampledOption.end(), uint8_t(on));
        return;
    }
    if (sample < 0 || sample >= LWCamera::kMaxSamples)
        return;
    if (size_t(sample) >= m_sampledOption.size())
        m_sampledOption.resize(size_t(sample) + 1, m_sampledOption.back());
    m_sampledOption[size_t(sample)] = on;
}

// A negative sample reads the first entry and one past the end the last, so a list of one value
// serves for all samples.
bool LWProxy::GetSampledOption(int sample) const
{
    return m_sampledOption[sample < 0 ? 0 : std::min(size_t(sample), m_sampledOption.size() - 1)] != 0;
}

uint32_t LWProxy::GetMaterialCount() const
{
    return m_traced ? uint32_t(m_traced->materials.size()) : 0;
}

LWMaterial* LWProxy::GetMaterial(uint32_t index) const
{
    return index < GetMaterialCount() ? m_traced->materials[index] : nullptr;
}

// Frees what LoadFile made, users before what they use: meshes, nested proxies, materials, and
// last the nodes the materials refer to. Only ownedNested is deleted, as the nested list may name
// proxies that belong to an outer proxy. Does nothing when no load has succeeded, so it may be
// called at any time.
void LWProxy::ReleaseTraced()
{
    if (!m_traced)
        return;
    for (LWMesh* mesh : m_traced->meshes)
        LW_Mesh_Delete(mesh);
    for (LWProxy* nested : m_traced->ownedNested)
        LW_Proxy_Delete(nested);
    for (LWMaterial* material : m_traced->materials)
        LW_Material_Release(material);
    for (LWShaderNode* node : m_traced->nodes)
        LW_ShaderNode_Release(node);
    m_traced.reset();
}

LWProxyInstance::LWProxyInstance() : m_flags(LW_CachedMeshFlag_Defaults()), m_matte(LW_MatteInfo_GetDefaults()) {}

void LWProxyInstance::SetTransform(const LWMatrix4x4& transform, int sample)
{
    lwcore::SetTransformSample(m_transforms, transform, sample);
}

LWMatrix4x4 LWProxyInstance::GetTransform(int sample) const
{
    return lwcore::GetTransformSample(m_transforms, sample);
}

namespace {
struct ProxyInstanceImpl final : LWProxyInstance {};
} // namespace

LWProxyInstance* LW_ProxyInstance_New()
{
    return new ProxyInstanceImpl;
}

void LW_ProxyInstance_Delete(LWProxyInstance* instance)
{
    // The cast is valid because LW_ProxyInstance_New creates exactly this type; an instance made
    // in another way must not be passed.
    delete static_cast<ProxyInstanceImpl*>(instance);
}

const char* LWProxy::GetName() const { return m_name.c_str(); }
void LWProxy::SetName(const char* name) { m_name = name ? name : ""; }

// Empty until a load succeeds, and again after one that fails; saving does not set it. The text is
// valid until the next load.
const char* LWProxy::GetFilePath() const { return m_contents ? m_contents->path.c_str() : ""; }

// Writes the scene to a proxy file. It gathers meshes, instances, lights, nested proxies,
// materials and nodes into lists, derives the header and the dependencies from them, writes the
// six sections in the order ReadContents asks for them, and last renders a picture if file sinks
// want one. Objects refer to each other in the file by list position or name, so the lists must
// not change once an index is taken.
bool LWProxy::SaveScene(const LWScene* scene, const LWCamera* camera, const char* path, bool shaders)
{
    if (!scene || !camera || !path || !*path) {
        LW_Log(LW_LOG_ERROR, "Proxy '%s': a save needs a scene, its camera and a file", m_name.c_str());
        return false;
    }

    // The meshes in scene order, then those only instances name.
    std::vector<const LWMesh*> meshes;
    std::unordered_map<const LWMesh*, uint32_t> meshIndex;
    // The size before the push is the mesh's index, which the instance section writes. For A, B, A
    // the map holds A as 0 and B as 1, and the second A changes nothing.
    auto addMesh = [&](const LWMesh* m) {
        if (m && meshIndex.emplace(m, uint32_t(meshes.size())).second)
            meshes.push_back(m);
    };
    for (int i = 0; i < scene->GetMeshCount(); ++i)
        addMesh(scene->GetMesh(i));
    std::vector<const LWMeshInstance*> instances;
    for (int i = 0; i < scene->GetMeshInstanceCount(); ++i)
        if (const LWMeshInstance* inst = scene->GetMeshInstance(i)) {
            instances.push_back(inst);
            addMesh(inst->GetMesh());
        }
    std::vector<const LWLight*> lights;
    for (int i = 0; i < scene->GetLightCount(); ++i)
        if (const LWLight* l = scene->GetLight(i))
            lights.push_back(l);
    std::vector<const LWProxy*> nested;
    for (int i = 0; i < scene->GetProxyCount(); ++i)
        if (const LWProxy* p = scene->GetProxy(i))
            nested.push_back(p);

    // Materials in the order the meshes and override tables first name them.
    std::vector<const LWMaterial*> materials;
    std::unordered_set<const LWMaterial*> seenMaterials;
    auto addMaterial = [&](const LWMaterial* m) {
        if (m && seenMaterials.insert(m).second)
            materials.push_back(m);
    };
    for (const LWMesh* m : meshes)
        for (uint32_t s = 0; s < m->GetNumMaterialSlots(); ++s)
            addMaterial(m->GetMaterial(s));
    for (int i = 0; i < scene->GetMaterialOverrideCount(); ++i)
        if (const LWInstanceMaterialOverrides* o = scene->GetMaterialOverride(i))
            for (uint32_t s = 0; s < o->GetCount(); ++s)
                addMaterial(o->GetSlot(s));

    // The networks: every node the materials and lights reach, in the order they are reached.
    std::vector<lwcore::ProxyNodeRecord> nodes;
    if (shaders) {
        std::unordered_set<const LWShaderNode*> seenNodes;
        // Depth first, a node before its sources. A node enters seenNodes before the recursion, so
        // a shared source is written once and a loop of links ends.
        std::function<void(const LWShaderNode*)> visit = [&](const LWShaderNode* node) {
            if (!node || !seenNodes.insert(node).second)
                return;
            nodes.push_back(NodeRecord(*node));
            for (int i = 0; i < node->GetParameterCount(); ++i) {
                LWShaderNode* source = nullptr;
                LWString output;
                if (node->GetParameterNode(i, source, output))
                    visit(source);
            }
        };
        for (const LWMaterial* m : materials) {
            visit(m->GetSurfaceShader());
            for (const char* slot : {"LW_SF_ENVIRONMENT", "LW_SF_DISPLACEMENT", "LW_SF_VOLUME"})
                visit(m->GetFlagShader(slot));
        }
        for (const LWLight* l : lights)
            visit(l->GetShader());
    }

    // The header and the dependencies.
    lwcore::ProxyHeaderRecord header;
    {
        std::unordered_set<std::string> seen;
        for (const LWMaterial* m : materials)
            AddUnique(header.materialNames, seen, m->GetName());
    }
    std::vector<std::string> userData;
    std::vector<bool> placed(meshes.size(), false);
    Bounds bounds;
    // Widens the box by each whole vertex record of the mesh, or not at all if there is no usable
    // position channel. The callers pass the first transform, so motion over the shutter is not in
    // the box.
    auto addBounds = [&](const LWMesh& mesh, const LWMatrix4x4& transform) {
        const LWVertexData* layout = mesh.GetVertexData();
        uint32_t offset = 0;
        if (!layout || !PositionOffset(ChannelsOf(*layout), mesh.GetVertexRecordSize(), offset))
            return;
        const size_t size = mesh.GetVertexRecordSize();
        const uint8_t* records = mesh.GetVertexRecords();
        for (size_t at = 0; size && at + size <= mesh.GetVertexRecordBytes(); at += size) {
            float p[3];
            std::memcpy(p, records + at + offset, 12);
            bounds.Add(p, transform);
        }
    };
    for (const LWMeshInstance* inst : instances) {
        // Marked even when the instance is disabled: a mesh that instances place is not added
        // again at its own transform below, and one placed only by disabled instances adds nothing
        // to the box.
        if (inst->GetMesh())
            placed[meshIndex[inst->GetMesh()]] = true;
        if (inst->IsEnabled() && inst->GetMesh())
            addBounds(*inst->GetMesh(), inst->GetTransform(0));
        if (const LWUserData* u = inst->GetUserData())
            for (uint32_t c = 0; c < u->GetNumChannels(); ++c)
                userData.push_back(u->GetChannelName(c));
    }
    for (size_t i = 0; i < meshes.size(); ++i) {
        header.objectNames[LW_PROXYOBJECT_MESH].push_back(lwcore::ProxyObjectName(meshes[i]->GetName()));
        if (!placed[i])
            addBounds(*meshes[i], meshes[i]->GetTransform(0));
        if (const LWUserData* u = meshes[i]->GetUserData())
            for (uint32_t c = 0; c < u->GetNumChannels(); ++c)
                userData.push_back(u->GetChannelName(c));
    }
    // Without any point lo and hi are still at their extreme start values, so the record keeps its
    // defaults instead.
    if (bounds.any) {
        header.boundsMin = {bounds.lo[0], bounds.lo[1], bounds.lo[2]};
        header.boundsMax = {bounds.hi[0], bounds.hi[1], bounds.hi[2]};
    }
    std::vector<std::string> groups;
    for (const LWLight* l : lights) {
        // Light and proxy names lose their prefix as well as the @ number, while mesh names lose
        // only the number: "set:lamp@3" is listed as "lamp".
        header.objectNames[LW_PROXYOBJECT_LIGHT].push_back(
            lwcore::StripProxyPrefix(lwcore::ProxyObjectName(l->GetName())));
        groups.push_back(l->lightGroup.str());
    }
    for (const LWProxy* p : nested)
        header.objectNames[LW_PROXYOBJECT_PROXY].push_back(lwcore::StripProxyPrefix(lwcore::ProxyObjectName(p->GetName())));
    header.lightGroupNames = SortedUnique(groups);
    header.userDataNames = SortedUnique(userData);

    std::vector<std::string> deps[5];
    std::unordered_set<std::string> seenDeps[5];
    // Only textures of the gathered nodes count, so with shaders off lists 0 and 1 stay empty. The
    // suffix test sends .ies files to list 1.
    for (const auto& n : nodes)
        for (const auto& p : n.parameters)
            if (p.type == LW_SHADERPARAM_TEXTURE && p.textureKind)
                AddUnique(deps[LowerSuffix(p.text) == "ies" ? 1 : 0], seenDeps[LowerSuffix(p.text) == "ies" ? 1 : 0],
                          p.text);
    for (const LWProxy* p : nested)
        AddUnique(deps[2], seenDeps[2], p->GetFilePath());

    // Written beside the target, which it replaces only once it is whole.
    const std::string target = path;
    const std::string part = target + ".part";
    FILE* file = std::fopen(part.c_str(), "wb");
    if (!file) {
        LW_Log(LW_LOG_ERROR, "Proxy '%s': cannot write '%s'", m_name.c_str(), part.c_str());
        return false;
    }
    FileWriter w(file);
    w.Bytes(kSignature, kSignatureSize);
    w.Value(LW_PROXYFILE_VERSION);
    // The number of sections, which must equal the number of BeginSection calls below, or
    // ProxyFile::Open finds a section missing or bytes left over.
    w.Value(uint32_t(6));

    w.BeginSection(kHeader);
    w.Value(header.boundsMin);
    w.Value(header.boundsMax);
    w.Strings(header.materialNames);
    for (const auto& names : header.objectNames)
        w.Strings(names);
    w.Strings(header.lightGroupNames);
    w.Strings(header.userDataNames);
    w.EndSection();

    w.BeginSection(kDependencies);
    for (const auto& list : deps)
        w.Strings(list);
    w.EndSection();

    w.BeginSection(kMeshes);
    w.Value(uint32_t(meshes.size()));
    for (const LWMesh* m : meshes) {
        w.Str(m->GetName());
        w.Value(m->GetObjectId());
        w.Value(m->GetCachedMeshFlags());
        w.U8(m->GetTransformMotion());
        Transforms(w, m->GetNumTransformSamples(), [&](int i) { return m->GetTransform(i); });
        w.Value(m->GetNumMaterialSlots());
        // One name per slot, empty for a slot without material, so that the primitives' slot
        // numbers stay valid.
        for (uint32_t s = 0; s < m->GetNumMaterialSlots(); ++s)
            w.Str(m->GetMaterial(s) ? m->GetMaterial(s)->GetName() : "");
        const LWVertexData* layout = m->GetVertexData();
        w.U8(layout != nullptr);
        if (layout) {
            w.Value(layout->GetSampleCount());
            w.U8(layout->IsNotPreview());
            w.U8(layout->HasTessellation());
            w.Str(layout->GetObjectName());
            const auto channels = ChannelsOf(*layout);
            w.Value(uint32_t(channels.size()));
            for (const auto& c : channels) {
                w.Str(c.name);
                w.Str(c.usage);
                w.Str(c.type);
                w.U8(c.used);
                w.Value(c.offset);
                w.Value(c.sampleStride);
                w.Value(c.sampleCount);
            }
        }
        w.Value(m->GetPrimitiveSampleCount());
        w.Value(m->GetEndFlags());
        w.Value(m->GetVertexRecordSize());
        w.Value(m->GetNumPrimitives());
        for (uint32_t i = 0; i < m->GetNumPrimitives(); ++i) {
            const LWMesh::Primitive& p = m->GetPrimitive(i);
            // Zeroed so that the two pad bytes at 22 and 23 are the same in each save and carry no
            // stray memory.
            uint8_t raw[kPrimitiveBytes] = {};
            std::memcpy(raw, &p.corners, 4);
            std::memcpy(raw + 4, p.pointIndices, 16);
            std::memcpy(raw + 20, &p.material, 2);
            std::memcpy(raw + 24, p.values, 32);
            w.Bytes(raw, kPrimitiveBytes);
        }
        w.Value(uint64_t(m->GetVertexRecordBytes()));
        w.Bytes(m->GetVertexRecords(), m->GetVertexRecordBytes());
    }
    w.EndSection();

    w.BeginSection(kInstances);
    w.Value(uint32_t(scene->GetMaterialOverrideCount()));
    for (int i = 0; i < scene->GetMaterialOverrideCount(); ++i) {
        // A missing table is written as one with no slots, since instances name tables by position
        // and leaving it out would shift the later ones.
        const LWInstanceMaterialOverrides* o = scene->GetMaterialOverride(i);
        const uint32_t slots = o ? o->GetCount() : 0;
        w.Value(slots);
        for (uint32_t s = 0; s < slots; ++s)
            w.Str(o->GetSlot(s) ? o->GetSlot(s)->GetName() : "");
    }
    w.Value(uint32_t(instances.size()));
    for (const LWMeshInstance* inst : instances) {
        // The instance's mesh was given its index when the lists were gathered, so the lookup
        // finds it; UINT32_MAX says there is none.
        w.Value(inst->GetMesh() ? meshIndex[inst->GetMesh()] : UINT32_MAX);
        w.Value(inst->GetMaterialOverride());
        w.U8(inst->IsEnabled());
        w.Value(inst->GetObjectId());
        w.Value(inst->GetCachedMeshFlags());
        w.U8(inst->GetTransformMotion());
        Transforms(w, inst->GetNumTransformSamples(), [&](int i) { return inst->GetTransform(i); });
    }
    // Nested proxies are stored as name and path only; their contents stay in their own files,
    // which LoadFile reads.
    w.Value(uint32_t(nested.size()));
    for (const LWProxy* p : nested) {
        w.Str(p->GetName());
        w.Str(p->GetFilePath());
    }
    w.EndSection();

    w.BeginSection(kLights);
    w.Value(uint32_t(lights.size()));
    for (const LWLight* l : lights) {
        w.Str(l->GetName());
        w.Str(l->GetMaterialName());
        w.Str(l->GetType());
        w.Str(l->GetAreaGeometry());
        w.Str(l->GetRefractionMode());
        w.Str(l->GetShader() ? l->GetShader()->GetName() : "");
        w.Str(l->lightGroup.str());
        w.U8(l->IsEnabled());
        w.U8(l->GetMotionBlur());
        w.U8(l->valueA);
        w.U8(l->valueB);
        w.U8(l->valueC);
        w.Value(l->valueD);
        w.Value(l->areaSize);
        w.Value(l->valueE);
        w.U8(l->valueF);
        w.Bytes(l->valuesGM, sizeof l->valuesGM);
        w.Value(l->valueN);
        w.Value(l->coneAngle);
        w.U8(l->valueO);
        w.U8(l->valueP);
        w.U8(l->surface);
        w.U8(l->valueQ);
        w.Value(l->valueR);
        w.Value(l->valueS);
        w.U8(l->valueT);
        w.Value(l->valueU);
        w.Value(l->valueV);
        w.Value(l->valueW);
        w.U8(l->valueX);
        w.U8(l->valueY);
        Transforms(w, l->GetNumTransformSamples(), [&](int i) { return l->GetTransform(i); });
        w.Value(uint32_t(l->GetNumMeshTriangles()));
        for (size_t t = 0; t < l->GetNumMeshTriangles(); ++t) {
            LWVector3 positions[3], normals[3];
            l->GetMeshTriangle(t, positions, normals);
            w.Bytes(positions, sizeof positions);
            w.Bytes(normals, sizeof normals);
        }
        w.Value(uint32_t(l->GetNumTriangleCoordinates()));
        for (size_t t = 0; t < l->GetNumTriangleCoordinates(); ++t) {
            LWVector2 uv[3];
            l->GetTriangleCoordinates(t, uv);
            w.Bytes(uv, sizeof uv);
        }
        // An absent set is written as inclusive with no names, so that the record has the same
        // fields either way.
        for (int which = 0; which < 2; ++which) {
            const LWTraceSet* set = l->GetTraceSet(which);
            w.U8(set != nullptr);
            w.U8(set ? set->IsInclusive() : true);
            w.Value(uint32_t(set ? set->GetObjectNames().size() : 0));
            if (set)
                for (const LWString& n : set->GetObjectNames())
                    w.Str(n.str());
        }
    }
    w.EndSection();

    w.BeginSection(kShaders);
    w.U8(shaders);
    w.Value(uint32_t(materials.size()));
    for (const LWMaterial* m : materials) {
        w.Str(m->GetName());
        w.Str(m->GetLabel());
        // With shaders off the materials are still written but name no node, because none of the
        // nodes is in the file.
        w.Str(shaders && m->GetSurfaceShader() ? m->GetSurfaceShader()->GetName() : "");
        w.Value(int32_t(m->GetSurfaceOutputIndex()));
        w.Value(m->GetMaterialId());
        w.U8(m->ShadesCameraRays());
        w.U8(m->ShadesSecondaryRays());
        for (const char* slot : {"LW_SF_ENVIRONMENT", "LW_SF_DISPLACEMENT", "LW_SF_VOLUME"}) {
            int output = 0;
            const LWShaderNode* node = m->GetFlagShader(slot, &output);
            w.Str(shaders && node ? node->GetName() : "");
            w.Value(int32_t(output));
        }
    }
    w.Value(uint32_t(nodes.size()));
    for (const auto& n : nodes)
        WriteNode(w, n);
    w.EndSection();

    w.Flush();
    const bool written = w.Ok();
    const bool closed = std::fclose(file) == 0;
    // fclose can report an error that earlier writes did not, so it is tested before the rename.
    // Until the rename an older file at the target is untouched, and after a failure only the
    // .part file is removed.
    if (!written || !closed || std::rename(part.c_str(), target.c_str()) != 0) {
        std::remove(part.c_str());
        LW_Log(LW_LOG_ERROR, "Proxy '%s': cannot write '%s'", m_name.c_str(), target.c_str());
        return false;
    }
    LW_Log(LW_LOG_DETAILED, "Proxy '%s': saved %zu meshes, %zu instances and %zu lights to '%s'", m_name.c_str(),
           meshes.size(), instances.size(), lights.size(), target.c_str());

    // The proxy's picture: with the main channel on and file sinks attached to it, the scene is
    // rendered through the camera and those files are written. The proxy stands without it.
    LWRenderChannelMain* main = LW_RenderChannel_GetMain();
    std::vector<LWBlockSink*> files;
    for (uint32_t i = 0; main && main->IsEnabled() && i < main->GetNumBlockSinks(); ++i)
        if (LWBlockSink* sink = main->GetBlockSink(i); sink && sink->IsFileBlockSink())
            files.push_back(sink);
    if (!files.empty()) {
        bool pictured = LW_Renderer_Render(const_cast<LWCamera*>(camera), const_cast<LWScene*>(scene), false, false,
                                           nullptr, nullptr);
        // After a failed render no sink is saved, and the first sink that fails keeps the later
        // ones from being saved. The failure is only logged, as the proxy file is already in
        // place.
        for (LWBlockSink* sink : files)
            pictured = pictured && sink->Save(camera);
        if (!pictured)
            LW_Log(LW_LOG_ERROR, "Proxy '%s': the picture of '%s' could not be written", m_name.c_str(),
                   target.c_str());
    }
    return true;
}

namespace lwcore {

// A mesh read from a file takes the primitives and vertex records as they were read instead of
// copying them one primitive at a time: a mesh of millions of triangles would otherwise be
// written into fresh memory twice. It checks what AddTriangle and AddQuad check, and leaves the
// mesh as they would.
struct MeshRecordsAdopter {
    // Moves the primitives and records into the mesh by swapping, and empties the caller's
    // vectors. It must be called between BeginPrimitives and EndPrimitives on a mesh that has no
    // primitives yet. On false the mesh has taken nothing, though some of the caller's primitives
    // may have been adjusted.
    static bool Adopt(LWMesh& mesh, std::vector<LWMesh::Primitive>& primitives, std::vector<uint8_t>& records)
    {
        const LWVertexData* data = mesh.m_vertexData.get();
        if (!mesh.m_building || !data || data->GetVertexSize() == 0 || !mesh.m_primitives.empty()) {
            LW_Log(LW_LOG_ERROR, "Mesh '%s': primitives adopted %s", mesh.GetName(),
                   !mesh.m_building ? "outside BeginPrimitives and EndPrimitives" : "without vertex data");
            return false;
        }
        const size_t size = data->GetVertexSize();
        size_t corners = 0;
        for (LWMesh::Primitive& p : primitives) {
            // Each primitive has to begin at the corner where the one before it ended, as
            // ReadMeshes numbers them.
            if ((p.corners != 3 && p.corners != 4) || p.firstVertex != corners ||
                p.material >= mesh.GetNumMaterialSlots()) {
                LW_Log(LW_LOG_ERROR, "Mesh '%s': primitive added %s", mesh.GetName(),
                       p.material >= mesh.GetNumMaterialSlots() ? "with a material index past the slots"
                                                                : "out of its records' order");
                return false;
            }
            // A triangle does not use its fourth corner: the point index repeats the third and the
            // last two values are zero, whatever the file held there.
            if (p.corners == 3) {
                p.pointIndices[3] = p.pointIndices[2];
                p.values[6] = p.values[7] = 0.0f;
            }
            corners += p.corners;
        }
        if (corners * size != records.size()) {
            LW_Log(LW_LOG_ERROR, "Mesh '%s': %zu bytes of vertex records for %zu corners", mesh.GetName(),
                   records.size(), corners);
            return false;
        }
        mesh.m_recordSize = uint32_t(size);
        mesh.m_primitives.swap(primitives);
        mesh.m_vertices.swap(records);
        primitives.clear();
        records.clear();
        return true;
    }
};

} // namespace lwcore

namespace {

// The files being loaded on this thread (canonical paths), outermost first: a nested file among
// them contains itself.
thread_local std::vector<std::string> t_loading;

// The nested files one outermost load has read, by canonical path (null for one that failed),
// each read once however many files name it; the outermost proxy owns them all, so that a nested
// proxy that fails frees none that another still names.
struct NestedLoads {
    std::unordered_map<std::string, LWProxy*> byPath;
    std::vector<LWProxy*> owned;
};
// Points to a local of the outermost LoadFile while that goes through its nested files, and is
// null otherwise; a load that finds it null is the outermost.
thread_local NestedLoads* t_nestedLoads = nullptr;

// Sets one saved value on a node. Links are left to the second pass of MakeNodes, and a name the
// node does not have is passed over, so a file may hold parameters a shader class lacks.
void ApplyParameter(LWShaderNode& node, const lwcore::ProxyParameterRecord& p)
{
    const int i = node.GetParameterIndex(p.name.c_str());
    if (i < 0 || p.linked)
        return;
    const float* f = p.floats;
    switch (p.type) {
    case LW_SHADERPARAM_FLOAT: node.SetParameterFloat(i, f[0]); break;
    case LW_SHADERPARAM_FLOAT2: node.SetParameterFloat2(i, LWVector2{f[0], f[1]}); break;
    case LW_SHADERPARAM_FLOAT3: node.SetParameterFloat3(i, LWVector3{f[0], f[1], f[2]}); break;
    case LW_SHADERPARAM_FLOAT4:
    case LW_SHADERPARAM_COLOR: node.SetParameterFloat4(i, LWVector4{f[0], f[1], f[2], f[3]}); break;
    case LW_SHADERPARAM_BOOL: node.SetParameterBool(i, p.integer != 0); break;
    case LW_SHADERPARAM_INT: node.SetParameterInt(i, p.integer); break;
    case LW_SHADERPARAM_STRING: node.SetParameterString(i, p.text.c_str()); break;
    case LW_SHADERPARAM_MATRIX: {
        LWMatrix4x4 m;
        std::memcpy(m.m, f, sizeof m.m);
        node.SetParameterMatrix(i, m);
        break;
    }
    case LW_SHADERPARAM_UINT4: node.SetParameterUInt4(i, p.uint4); break;
    case LW_SHADERPARAM_TEXTURE:
        if (p.textureKind == 1 && !p.text.empty()) {
            LWTexture* texture = LW_Texture_Get(p.text.c_str());
            node.SetParameterTexture(i, texture);
            LW_Texture_Release(texture);
        }
        break;
    default: break;
    }
}

// The file's networks as core nodes named "<proxy>/<node>": values first, then the links.
void MakeNodes(const std::string& proxyName, const lwcore::ProxyContents& c, lwcore::ProxyTraced& t)
{
    for (const lwcore::ProxyNodeRecord& record : c.nodes) {
        LWShaderNode* node = LW_ShaderNode_Get((proxyName + "/" + record.name).c_str(), record.shaderClass.c_str());
        // A node that cannot be made is logged and left out of nodesByName, so links and materials
        // that name it go without it.
        if (!node) {
            LW_Log(LW_LOG_WARNING, "Proxy '%s': shader '%s' of class '%s' could not be made", proxyName.c_str(),
                   record.name.c_str(), record.shaderClass.c_str());
            continue;
        }
        t.nodes.push_back(node);
        t.nodesByName[record.name] = node;
        node->BeginUpdate();
        for (const lwcore::ProxyParameterRecord& p : record.parameters)
            ApplyParameter(*node, p);
        node->EndUpdate();
    }
    // A second pass because SaveScene writes a node before its sources, so a link's source may not
    // exist yet during the first. Links whose source was not made are passed over.
    for (const lwcore::ProxyNodeRecord& record : c.nodes) {
        auto it = t.nodesByName.find(record.name);
        if (it == t.nodesByName.end())
            continue;
        LWShaderNode* node = it->second;
        node->BeginUpdate();
        for (const lwcore::ProxyParameterRecord& p : record.parameters) {
            auto source = p.linked ? t.nodesByName.find(p.source) : t.nodesByName.end();
            if (source != t.nodesByName.end())
                node->SetParameterNode(node->GetParameterIndex(p.name.c_str()), source->second, p.sourceOutput.c_str());
        }
        node->EndUpdate();
    }
}

LWMaterial* MakeMaterial(const std::string& proxyName, const std::string& fileName, const LWProxyMaterialRemap* remap,
                         const lwcore::ProxyContents& c, lwcore::ProxyTraced& t)
{
    // The first remap entry for this name wins. It gives a material by its scene name, returned as
    // it is, without the file's label and shaders.
    if (remap)
        for (size_t i = 0; i < remap->size(); ++i)
            if ((*remap)[i].fileName.str() == fileName)
                return LW_Material_Get((*remap)[i].sceneName.c_str());
    // The proxy's name in front keeps materials of the same name in two proxies apart.
    LWMaterial* material = LW_Material_Get((proxyName + "/" + fileName).c_str());
    if (!material)
        return nullptr;
    for (const lwcore::ProxyMaterialRecord& record : c.materials) {
        if (record.name != fileName)
            continue;
        material->SetLabel(record.label.c_str());
        auto node = [&](const std::string& name) -> LWShaderNode* {
            auto it = t.nodesByName.find(name);
            return it == t.nodesByName.end() ? nullptr : it->second;
        };
        material->SetSurfaceShader(node(record.surface), record.cameraRays, record.secondaryRays, record.materialId);
        material->SetSurfaceShaderOutput(node(record.surface), record.cameraRays, record.secondaryRays,
                                         record.surfaceOutput);
        const char* slots[3] = {"LW_SF_ENVIRONMENT", "LW_SF_DISPLACEMENT", "LW_SF_VOLUME"};
        for (int k = 0; k < 3; ++k)
            material->SetFlagShader(slots[k], node(record.flagShaders[k]), record.flagOutputs[k]);
        break;
    }
    return material;
}

LWMesh* MakeMesh(const std::string& name, lwcore::ProxyMeshRecord& r, const std::vector<LWMaterial*>& slots)
{
    LWVertexData layout;
    if (!layout.SetNumAttributes(uint32_t(r.channels.size())))
        return nullptr;
    for (size_t i = 0; i < r.channels.size(); ++i) {
        const lwcore::ProxyChannelRecord& ch = r.channels[i];
        if (!layout.DeclareAttribute(uint32_t(i), ch.type.c_str(), ch.usage.c_str(), ch.name.c_str(), ch.used))
            return nullptr;
    }
    // The layout computes its own record size from the channels. The file's records are taken over
    // as raw bytes, so that size has to equal the one in the file, or vertices would be read at
    // the wrong places.
    if (!layout.Setup(r.notPreview, r.layoutSamples, r.tessellation, r.layoutObjectName.c_str(), slots.data(),
                      uint32_t(slots.size())) ||
        layout.GetVertexSize() != r.recordSize || r.recordSize == 0)
        return nullptr;
    LWMesh* mesh = LW_Mesh_New(name.c_str());
    if (!mesh)
        return nullptr;
    mesh->SetVertexData(layout);
    mesh->SetMaterials(slots.data(), uint32_t(slots.size()));
    mesh->SetObjectId(r.objectId);
    mesh->SetCachedMeshFlags(r.flags);
    const bool ok = mesh->BeginPrimitives(std::max(1u, r.primitiveSamples)) &&
                    lwcore::MeshRecordsAdopter::Adopt(*mesh, r.primitives, r.records);
    // EndPrimitives stands first in the test so that it runs even when Adopt failed, closing what
    // BeginPrimitives opened before the mesh is deleted.
    if (!mesh->EndPrimitives(r.endFlags) || !ok) {
        LW_Mesh_Delete(mesh);
        return nullptr;
    }
    return mesh;
}

} // namespace

// The short form: flags 0, no count, no remap, and a nested file that fails is left out instead of
// failing the load.
bool LWProxy::LoadFile(const char* path)
{
    return LoadFile(path, 0, nullptr, nullptr, true);
}

// Replaces what the proxy held with the file at path. The old contents are dropped first, so after
// a failure the proxy is empty rather than unchanged; its name stays. It makes the nodes, then the
// materials that use them, then the meshes that use those, and then calls itself for the nested
// files. loaded receives the number of meshes made from this file alone. The members are filled
// only once all of this has worked.
bool LWProxy::LoadFile(const char* path, int flags, int* loaded, const LWProxyMaterialRemap* remap,
                       bool continueOnMissing)
{
    ++g_fileLoads;
    ReleaseTraced();
    m_contents.reset();
    for (int k = 0; k < LW_PROXYOBJECT_KINDS; ++k) {
        m_objectNames[k].clear();
        m_enabled[k].clear();
    }
    if (loaded)
        *loaded = 0;
    if (!path || !*path) {
        LW_Log(LW_LOG_ERROR, "Proxy '%s': no file to load", m_name.c_str());
        return false;
    }
    if (flags != 0 && flags != 1) {
        LW_Log(LW_LOG_ERROR, "Proxy '%s': load flags %d are not known", m_name.c_str(), flags);
        return false;
    }
    ProxyFile file(path);
    auto contents = std::make_unique<lwcore::ProxyContents>();
    if (!file.Open() || !ReadContents(file, *contents))
        return false;
    contents->path = path;

    // The traced form: networks, the header's materials, the meshes, then the nested files.
    auto traced = std::make_unique<lwcore::ProxyTraced>();
    MakeNodes(m_name, *contents, *traced);
    // Holds each result, null ones too, so a material that fails is tried once, and one used by
    // several meshes is taken, and later released, once.
    std::unordered_map<std::string, LWMaterial*> byName;
    auto material = [&](const std::string& fileName) -> LWMaterial* {
        if (fileName.empty())
            return nullptr;
        auto it = byName.find(fileName);
        if (it != byName.end())
            return it->second;
        LWMaterial* m = MakeMaterial(m_name, fileName, remap, *contents, *traced);
        if (m)
            traced->materials.push_back(m);
        byName.emplace(fileName, m);
        return m;
    };
    // Done before the meshes so that the list follows the header's order; a material that only a
    // mesh names comes after.
    for (const std::string& name : contents->header.materialNames)
        material(name);
    int made = 0;
    for (lwcore::ProxyMeshRecord& record : contents->meshes) {
        std::vector<LWMaterial*> slots;
        for (const std::string& name : record.materials)
            slots.push_back(material(name));
        LWMesh* mesh = MakeMesh(m_name + "/" + record.name, record, slots);
        if (!mesh)
            LW_Log(LW_LOG_WARNING, "Proxy '%s': mesh '%s' of '%s' could not be made", m_name.c_str(),
                   record.name.c_str(), path);
        else
            ++made;
        // A mesh that failed is kept as null, so that the positions still match the mesh indices
        // of the file's instances.
        traced->meshes.push_back(mesh);
    }
    const bool outermost = t_nestedLoads == nullptr;
    NestedLoads loads;
    if (outermost)
        t_nestedLoads = &loads;
    // Restores the thread's state on every way out of the block. loads is a local of the outermost
    // call, so t_nestedLoads must not go on pointing to it.
    struct Leave {
        bool outermost;
        ~Leave()
        {
            t_loading.pop_back();
            if (outermost)
                t_nestedLoads = nullptr;
        }
    };
    t_loading.push_back(CanonicalPath(path));
    bool nestedOk = true;
    {
        const Leave leave{outermost};
        for (const lwcore::ProxyNestedRecord& record : contents->nested) {
            LWProxy* child = nullptr;
            const std::string nestedPath = NestedPath(path, record.file);
            const std::string key = CanonicalPath(nestedPath);
            // Tested before the cache: a file still being loaded has no entry there yet, and
            // loading it again would never end. If A nests B and B nests A, the A inside B is left
            // out.
            if (std::find(t_loading.begin(), t_loading.end(), key) != t_loading.end()) {
                LW_Log(LW_LOG_WARNING, "Proxy '%s': '%s' contains itself; it is left out", m_name.c_str(),
                       record.file.c_str());
            } else if (auto it = t_nestedLoads->byPath.find(key); it != t_nestedLoads->byPath.end()) {
                child = it->second;
            } else {
                child = LW_Proxy_New((m_name + "/" + record.name).c_str());
                // With continueOnMissing a child that fails leaves a null entry and the load goes
                // on; without it this load fails too, once the loop is done.
                if (child && !child->LoadFile(nestedPath.c_str(), flags, nullptr, remap, continueOnMissing)) {
                    LW_Proxy_Delete(child);
                    child = nullptr;
                    nestedOk = nestedOk && continueOnMissing;
                }
                if (child)
                    t_nestedLoads->owned.push_back(child);
                t_nestedLoads->byPath.emplace(key, child);
            }
            // Null entries are kept to stay in step with contents->nested.
            traced->nested.push_back(child);
        }
    }
    // Done before the failure test below, so that ReleaseTraced also frees the nested proxies of a
    // load that fails. An inner load leaves its children to the outermost one.
    if (outermost)
        traced->ownedNested = std::move(loads.owned);
    if (!nestedOk) {
        // Moved into the member because ReleaseTraced works on m_traced; m_contents is still null,
        // so the proxy ends up empty.
        m_traced = std::move(traced);
        ReleaseTraced();
        LW_Log(LW_LOG_ERROR, "Proxy '%s': a proxy nested in '%s' could not be loaded", m_name.c_str(), path);
        return false;
    }

    for (const auto& m : contents->meshes)
        m_objectNames[LW_PROXYOBJECT_MESH].push_back(lwcore::ProxyObjectName(m.name));
    for (const auto& l : contents->lights)
        m_objectNames[LW_PROXYOBJECT_LIGHT].push_back(lwcore::ProxyObjectName(l.name));
    for (const auto& n : contents->nested)
        m_objectNames[LW_PROXYOBJECT_PROXY].push_back(lwcore::ProxyObjectName(n.name));
    // Each object starts enabled; a new load forgets what SetObjectEnabled changed.
    for (int k = 0; k < LW_PROXYOBJECT_KINDS; ++k)
        m_enabled[k].assign(m_objectNames[k].size(), 1);
    m_contents = std::move(contents);
    m_traced = std::move(traced);
    if (loaded)
        *loaded = made;
    return true;
}

uint32_t LWProxy::GetObjectCount(int kind) const
{
    return kind >= 0 && kind < LW_PROXYOBJECT_KINDS ? uint32_t(m_objectNames[kind].size()) : 0;
}

// GetObjectCount gives 0 for an unknown kind, so one comparison covers both the kind and the
// index; IsObjectEnabled and SetObjectEnabled rely on the same.
const char* LWProxy::GetObjectName(int kind, uint32_t index) const
{
    return index < GetObjectCount(kind) ? m_objectNames[kind][index].c_str() : nullptr;
}

bool LWProxy::IsObjectEnabled(int kind, uint32_t index) const
{
    return index < GetObjectCount(kind) && m_enabled[kind][index] != 0;
}

void LWProxy::SetObjectEnabled(int kind, uint32_t index, bool on)
{
    if (index < GetObjectCount(kind))
        m_enabled[kind][index] = on ? 1 : 0;
}

LWProxy* LW_Proxy_New(const char* name)
{
    if (!name)
        return nullptr;
    auto* proxy = new ProxyImpl;
    proxy->SetName(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_proxies.insert(proxy);
    return proxy;
}

void LW_Proxy_Delete(LWProxy* proxy)
{
    if (!proxy)
        return;
    {
        // The lock must be gone before the delete below: the destructor reaches ReleaseTraced,
        // which calls this function for nested proxies, and they would wait for g_mutex for ever.
        // Erasing under the lock also lets only one of two callers go on to the delete.
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_proxies.erase(proxy))
            return;
    }
    delete static_cast<ProxyImpl*>(proxy);
}

// ------------------------------------------------------------------------------------ readers

LWProxyHeaderData* LW_ProxyData_LoadHeaderDataFromFile(const char* path)
{
    if (!path || !*path)
        return nullptr;
    ProxyFile file(path);
    lwcore::ProxyHeaderRecord h;
    // Only the section heads and the header are read, so the cost does not grow with the geometry.
    // The result is the caller's to give to LW_ProxyHeaderData_Delete.
    if (!file.Open() || !file.Read(kHeader, [&](SectionReader& r) { return ReadHeader(r, h); }))
        return nullptr;
    auto* header = new HeaderImpl;
    header->boundsMin = h.boundsMin;
    header->boundsMax = h.boundsMax;
    header->materialNames = ToArray(h.materialNames);
    for (int k = 0; k < LW_PROXYOBJECT_KINDS; ++k)
        header->objectNames[k] = ToArray(h.objectNames[k]);
    header->lightGroupNames = ToArray(h.lightGroupNames);
    header->userDataNames = ToArray(h.userDataNames);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_headers.insert(header);
    return header;
}

void LW_ProxyHeaderData_Delete(LWProxyHeaderData* header)
{
    if (!header)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_headers.erase(header))
            return;
    }
    delete static_cast<HeaderImpl*>(header);
}

bool LW_ProxyData_ListDependencies(const LWString& path, LWArray<LWString>& a, LWArray<LWString>& b,
                                   LWArray<LWString>& c, LWArray<LWString>& d, LWArray<LWString>& e, bool nested)
{
    LWArray<LWString>* out[5] = {&a, &b, &c, &d, &e};
    // Cleared before any test, so on failure a caller gets empty lists and not those of an earlier
    // call.
    for (auto* list : out)
        list->clear();
    if (path.empty())
        return false;
    std::vector<std::string> lists[5];
    std::unordered_set<std::string> seen[5];
    // Starts with the file itself, so a nested proxy that names it is not followed back.
    std::unordered_set<std::string> visited{CanonicalPath(path.str())};
    bool ok = true;
    ListDependencies(path.str(), lists, seen, visited, nested, ok);
    if (!ok)
        return false;
    for (int i = 0; i < 5; ++i)
        *out[i] = ToArray(lists[i]);
    return true;
}

LWProxyGeometryData* LW_ProxyData_LoadGeometryDataFromFile(const char* path, float density, int flags)
{
    if (!path || !*path)
        return nullptr;
    // Written as not greater than zero so that a NaN density is refused too.
    if (!(density > 0.0f) || flags != 0) {
        LW_Log(LW_LOG_ERROR, "Proxy file '%s': no preview geometry for density %g and flags %d", path, double(density),
               flags);
        return nullptr;
    }
    // Geometry set through LWTest_SetPreviewGeometry takes the file's place for exactly this path
    // text; the density is not applied to it.
    if (auto it = lwcore::Switches().previewGeometry.find(path); it != lwcore::Switches().previewGeometry.end()) {
        auto* data = new GeometryImpl;
        // A tail of one or two floats makes no point.
        for (size_t i = 0; i + 2 < it->second.points.size(); i += 3)
            data->points.push_back(LWVector3{it->second.points[i], it->second.points[i + 1], it->second.points[i + 2]});
        for (uint32_t index : it->second.indices)
            data->indices.push_back(index);
        std::lock_guard<std::mutex> lock(g_mutex);
        g_geometries.insert(data);
        return data;
    }
    ProxyFile file(path);
    lwcore::ProxyContents c;
    if (!file.Open() || !file.Read(kMeshes, [&](SectionReader& r) { return ReadMeshes(r, c.meshes); }) ||
        !file.Read(kInstances, [&](SectionReader& r) { return ReadInstances(r, c); }))
        return nullptr;

    auto* data = new GeometryImpl;
    const double keep = std::min(1.0, double(density));
    uint64_t triangle = 0; // every triangle of the file, kept or not, in order
    auto place = [&](const lwcore::ProxyMeshRecord& mesh, const LWMatrix4x4& m) {
        uint32_t offset = 0;
        if (!PositionOffset(mesh.channels, mesh.recordSize, offset))
            return;
        // One point per vertex record a kept triangle uses, listed as it is first used.
        std::unordered_map<uint32_t, uint32_t> points;
        auto point = [&](uint32_t record) {
            // The index is the list's size before the push. The map belongs to one placement, so a
            // mesh placed twice gets its points twice, once for each transform.
            auto [it, added] = points.emplace(record, uint32_t(data->points.size()));
            if (added) {
                float p[3];
                std::memcpy(p, mesh.records.data() + size_t(record) * mesh.recordSize + offset, 12);
                data->points.push_back(LWVector3{p[0] * m.m[0][0] + p[1] * m.m[1][0] + p[2] * m.m[2][0] + m.m[3][0],
                                                 p[0] * m.m[0][1] + p[1] * m.m[1][1] + p[2] * m.m[2][1] + m.m[3][1],
                                                 p[0] * m.m[0][2] + p[1] * m.m[1][2] + p[2] * m.m[2][2] + m.m[3][2]});
            }
            return it->second;
        };
        auto triangleOf = [&](uint32_t r0, uint32_t r1, uint32_t r2) {
            // Kept when the running share passes a whole number: evenly spread, exact for 1.
            const bool kept = std::floor(double(triangle + 1) * keep) > std::floor(double(triangle) * keep);
            // Runs on from mesh to mesh, so at 0.25 four meshes of one triangle each keep one
            // between them.
            ++triangle;
            if (!kept)
                return;
            data->indices.push_back(point(r0));
            data->indices.push_back(point(r1));
            data->indices.push_back(point(r2));
        };
        for (const LWMesh::Primitive& p : mesh.primitives) {
            const uint32_t f = p.firstVertex;
            triangleOf(f, f + 1, f + 2);
            // A quad is split along the diagonal from its first to its third corner: first vertex
            // 8 gives 8, 9, 10 and 8, 10, 11.
            if (p.corners == 4)
                triangleOf(f, f + 2, f + 3);
        }
    };
    // Follows the same rule as the bounds in SaveScene: instances use their first transform, a
    // disabled one adds nothing but still marks its mesh, and only unmarked meshes are drawn at
    // their own transform.
    std::vector<bool> placed(c.meshes.size(), false);
    for (const auto& inst : c.instances)
        if (inst.mesh != UINT32_MAX) {
            placed[inst.mesh] = true;
            if (inst.enabled)
                place(c.meshes[inst.mesh], inst.transforms.empty() ? LWMatrix4x4() : inst.transforms[0]);
        }
    for (size_t i = 0; i < c.meshes.size(); ++i)
        if (!placed[i])
            place(c.meshes[i], c.meshes[i].transforms.empty() ? LWMatrix4x4() : c.meshes[i].transforms[0]);
    std::lock_guard<std::mutex> lock(g_mutex);
    g_geometries.insert(data);
    return data;
}

void LW_ProxyGeometryData_Delete(LWProxyGeometryData* data)
{
    if (!data)
        return;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_geometries.erase(data))
            return;
    }
    delete static_cast<GeometryImpl*>(data);
}

// Registered like a header read from a file, so that LW_ProxyHeaderData_Delete accepts it.
LWProxyHeaderData* LWTest_NewProxyHeaderData()
{
    auto* header = new HeaderImpl;
    std::lock_guard<std::mutex> lock(g_mutex);
    g_headers.insert(header);
    return header;
}

int LWTest_LiveProxyHeaderCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_headers.size());
}

int LWTest_LiveProxyCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_proxies.size());
}

// Counts attempts, failed and nested loads included; the short form of LoadFile counts once,
// through the long one.
int LWTest_ProxyFileLoadCount()
{
    return g_fileLoads.load();
}

// Replaces geometry set earlier for the same path. The key is the plain text, so another spelling
// of the path is not found.
void LWTest_SetPreviewGeometry(const std::string& path, std::vector<float> points, std::vector<uint32_t> indices)
{
    lwcore::Switches().previewGeometry[path] = {std::move(points), std::move(indices)};
}

int LWTest_LiveProxyGeometryCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_geometries.size());
}
