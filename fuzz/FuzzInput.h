// Turning a fuzzer's bytes into the inputs of the readers: plain fields, and the typed values of
// a host data stream (kxhost::ValueStream), so that a reader sees every value kind in any order
// and a stream that refuses part-way. The encoder writes a stream back as bytes, for seeds.
#pragma once
#include <kxhost/customdata.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }

    // Past the end every read gives zeros, so every input decodes to something.
    uint8_t Byte() { return Empty() ? 0 : m_data[m_pos++]; }
    uint64_t U64(int bytes)
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(Byte()) << (8 * i);
        return v;
    }
    int32_t I32() { return int32_t(uint32_t(U64(4))); }
    int64_t I64() { return int64_t(U64(8)); }
    double F64()
    {
        uint64_t bits = U64(8);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // One length byte, then that many bytes (fewer at the end of the input).
    std::string Text()
    {
        size_t n = Byte();
        n = n < Left() ? n : Left();
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
        m_pos += n;
        return s;
    }
    std::string Rest()
    {
        std::string s(reinterpret_cast<const char*>(m_data + m_pos), Left());
        m_pos = m_size;
        return s;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Bytes as UTF-8 text of the host (up to the first zero byte, as a C string is read).
inline HostString HostText(const std::string& bytes)
{
    return HostString(bytes.c_str());
}

// The stream: one byte for the refusal (high bit set: refuse after the low seven bits' number of
// values), then values, each a kind byte and its payload, until the input ends.
inline void DecodeStream(Bytes& in, kxhost::ValueStream& stream)
{
    using Kind = kxhost::ValueStream::Kind;
    const uint8_t refuse = in.Byte();
    while (!in.Empty()) {
        switch (in.Byte() % 8) {
        case int(Kind::Int32): stream.WriteInt32(in.I32()); break;
        case int(Kind::Int64): stream.WriteInt64(in.I64()); break;
        case int(Kind::Float64): stream.WriteFloat64(in.F64()); break;
        case int(Kind::Time): {
            HostTime t{in.I64(), in.I64()};
            // Documents hold positive denominators only.
            if (t.den <= 0)
                t.den = 1;
            stream.WriteTime(t);
            break;
        }
        case int(Kind::String): stream.WriteString(HostText(in.Text())); break;
        case int(Kind::Vector): {
            double x = in.F64(), y = in.F64(), z = in.F64();
            stream.WriteVector(Vector(x, y, z));
            break;
        }
        case int(Kind::Bool): stream.WriteBool(in.Byte() & 1); break;
        case int(Kind::Variant): {
            std::string marker = in.Text();
            if (marker.size() > 64)
                marker.resize(64);
            if (marker.empty())
                stream.WriteVariant(HostVariant());
            else
                stream.WriteVariant(HostVariant(HostLink(HostMarker(std::vector<unsigned char>(marker.begin(), marker.end())))));
            break;
        }
        }
    }
    if (refuse & 0x80)
        stream.RefuseAfter(refuse & 0x7f);
}

// The bytes that DecodeStream turns into the stream's values (strings and markers of at most
// 255 bytes), refusing nothing.
inline std::string EncodeStream(const kxhost::ValueStream& stream)
{
    using Kind = kxhost::ValueStream::Kind;
    std::string out(1, '\0');
    auto put = [&out](uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out += char((v >> (8 * i)) & 0xff);
    };
    auto putDouble = [&put](double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        put(bits, 8);
    };
    auto putText = [&out](const std::string& s) {
        const size_t n = s.size() < 255 ? s.size() : 255;
        out += char(n);
        out.append(s, 0, n);
    };
    for (const kxhost::ValueStream::Value& v : stream.Values()) {
        // The fuzzed readers take no node masters, so the input form has none: left out.
        if (v.kind == Kind::Master)
            continue;
        out += char(v.kind);
        switch (v.kind) {
        case Kind::Master: break;
        case Kind::Int32: put(uint64_t(v.i), 4); break;
        case Kind::Int64: put(uint64_t(v.i), 8); break;
        case Kind::Float64: putDouble(v.f); break;
        case Kind::Time:
            put(uint64_t(v.t.num), 8);
            put(uint64_t(v.t.den), 8);
            break;
        case Kind::String: putText(v.s.ToUtf8()); break;
        case Kind::Vector:
            putDouble(v.v.x);
            putDouble(v.v.y);
            putDouble(v.v.z);
            break;
        case Kind::Bool: out += char(v.i ? 1 : 0); break;
        case Kind::Variant: {
            std::string marker;
            if (v.variant.GetType() == HostVariant::Type::Link) {
                const HostLink link = v.variant.GetLink();
                const HostMarker& m = link.GetTarget();
                marker.assign(reinterpret_cast<const char*>(m.GetBytes()), size_t(m.GetSize()));
            }
            putText(marker);
            break;
        }
        }
    }
    return out;
}

} // namespace fuzz
