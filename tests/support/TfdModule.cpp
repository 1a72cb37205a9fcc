// A stand-in for TurbulenceFD's module: its cache library's table and the "create_instance"
// export the probe finds beside it. A container's cache path, frame, sampling mode and cache
// matrix are set by the test (the real plug-in keeps them in its object). A cached frame is the
// text file "<path>.<frame>":
//   resolution nx ny nz
//   origin ox oy oz
//   channel <name> <components>  followed by nx*ny*nz*components values, x fastest
// Sampling: mode 0 the nearest voxel, mode 1 trilinear, mode 2 the voxel below; outside the box 0.
#include "TurbulenceFD.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Atomic because objects come and go without g_lock, which guards only g_containers.
std::atomic<int> g_live{0};

struct Container {
    std::string path;
    int frame = 0;
    int mode = 0;
    Matrix cache;
};
std::mutex g_lock;
std::map<const void*, Container> g_containers;

// Returns a copy taken under the lock, so callers go on to read cache files without holding it,
// even while tfd_set_container replaces the entry. An unregistered container gives the defaults,
// such as frame 0 and mode 0.
Container Find(const void* container)
{
    std::lock_guard<std::mutex> lock(g_lock);
    auto it = g_containers.find(container);
    return it != g_containers.end() ? it->second : Container();
}

struct Channel {
    int components = 1;
    std::vector<float> values;
};
struct Cache {
    int res[3] = {0, 0, 0};
    int origin[3] = {0, 0, 0};
    std::map<std::string, Channel> channels;

    // Component k of voxel (x, y, z), 0 outside the box.
    float At(const Channel& c, long x, long y, long z, int k) const
    {
        if (x < 0 || y < 0 || z < 0 || x >= res[0] || y >= res[1] || z >= res[2])
            return 0.0f;
        // The components of a voxel lie together, then x runs, then y, then z. With resolution 4 3
        // 2 and 3 components, k = 2 of voxel (1, 2, 1) is at ((1*3 + 2)*4 + 1)*3 + 2 = 65 of 72
        // values.
        return c.values[size_t(((z * res[1] + y) * res[0] + x) * c.components + k)];
    }
};

// Parses the file anew on each call, so a rewritten frame is seen by the next open. Null means
// that the file could not be opened or holds an unknown keyword.
std::shared_ptr<const Cache> Load(const std::string& path, int frame)
{
    std::ifstream in(path + "." + std::to_string(frame));
    if (!in)
        return nullptr;
    auto cache = std::make_shared<Cache>();
    std::string word;
    while (in >> word) {
        if (word == "resolution") {
            in >> cache->res[0] >> cache->res[1] >> cache->res[2];
        } else if (word == "origin") {
            in >> cache->origin[0] >> cache->origin[1] >> cache->origin[2];
        } else if (word == "channel") {
            std::string name;
            Channel c;
            in >> name >> c.components;
            // The resolution line has to come before the channels because it sizes their arrays: 4
            // 3 2 with 3 components makes 72 values. The leading cast keeps the product out of int
            // arithmetic.
            c.values.resize(size_t(cache->res[0]) * cache->res[1] * cache->res[2] * c.components);
            for (float& v : c.values)
                in >> v;
            cache->channels[name] = std::move(c);
        } else {
            return nullptr;
        }
    }
    return cache;
}

// Ties the live count to object lifetime. Copying is deleted because an implicit copy would skip
// the increment and still decrement on destruction.
struct Counted {
    Counted() { ++g_live; }
    Counted(const Counted&) = delete;
    ~Counted() { --g_live; }
};

class Accessor final : public TfdChannelAccessor, Counted {
public:
    Accessor(std::shared_ptr<const Cache> cache, const Channel* channel) : m_cache(std::move(cache)), m_channel(channel) {}
    float Sample(float x, float y, float z) override
    {
        // Halves go up: 2.5 becomes 3 and -0.5 becomes 0, whereas lround alone would turn -0.5
        // into -1, outside the box.
        return m_cache->At(*m_channel, std::lround(std::floor(x + 0.5f)), std::lround(std::floor(y + 0.5f)),
                           std::lround(std::floor(z + 0.5f)), 0);
    }
    float SampleMode1(float x, float y, float z) override
    {
        const long x0 = long(std::floor(x)), y0 = long(std::floor(y)), z0 = long(std::floor(z));
        const float fx = x - float(x0), fy = y - float(y0), fz = z - float(z0);
        float v = 0.0f;
        // The bits of c pick one of the eight surrounding voxels: c = 5 is the next one in x and
        // z. At x = 1.25, voxel 1 weighs 0.75 and voxel 2 weighs 0.25. Neighbours outside the box
        // count as 0, so values fade out across its border.
        for (int c = 0; c < 8; ++c) {
            const int i = c & 1, j = (c >> 1) & 1, k = (c >> 2) & 1;
            const float w = (i ? fx : 1 - fx) * (j ? fy : 1 - fy) * (k ? fz : 1 - fz);
            if (w != 0.0f)
                v += w * m_cache->At(*m_channel, x0 + i, y0 + j, z0 + k, 0);
        }
        return v;
    }
    float SampleMode2(float x, float y, float z) override
    {
        return m_cache->At(*m_channel, long(std::floor(x)), long(std::floor(y)), long(std::floor(z)), 0);
    }

private:
    // Owns the map that m_channel points into, so the accessor stays usable after its reader is
    // gone.
    std::shared_ptr<const Cache> m_cache;
    const Channel* m_channel;
};

class Reader final : public TfdReader, Counted {
public:
    explicit Reader(std::shared_ptr<const Cache> cache) : m_cache(std::move(cache)) {}
    TfdChannelAccessor* OpenChannel(const char* name) override
    {
        auto it = m_cache->channels.find(name);
        // Accessors return a single float, so a colour channel is refused here and goes through
        // MakeSampler instead.
        if (it == m_cache->channels.end() || it->second.components != 1)
            return nullptr;
        return new Accessor(m_cache, &it->second);
    }
    int ResolutionX() override { return m_cache->res[0]; }
    int ResolutionY() override { return m_cache->res[1]; }
    int ResolutionZ() override { return m_cache->res[2]; }
    void Origin(int out[3]) override { std::memcpy(out, m_cache->origin, sizeof(m_cache->origin)); }

private:
    std::shared_ptr<const Cache> m_cache;
};

class Loader final : public TfdLoader, Counted {
public:
    TfdReader* Open(const char* path, int frame) override
    {
        std::shared_ptr<const Cache> cache = path ? Load(path, frame) : nullptr;
        // The caller owns the reader; a frame that does not load gives null and leaves the live
        // count unchanged.
        return cache ? new Reader(std::move(cache)) : nullptr;
    }
};

// A colour channel's sampler (three components, nearest voxel).
struct Sampler : Counted {
    std::shared_ptr<const Cache> cache;
    const Channel* channel = nullptr;
};

std::string Ascii(const HostString& s)
{
    std::string out;
    for (char32_t c : s.Chars())
        out.push_back(char(c));
    return out;
}

void CacheMatrix(HostObject* container, Matrix* cache, Vector*, Vector*)
{
    *cache = Find(container).cache;
}

// Path and frame are read once, here: a sampler keeps its loaded frame even if the container is
// later set to another. Only three-component channels are accepted.
void* MakeSampler(HostObject* container, const HostString& name)
{
    const Container c = Find(container);
    std::shared_ptr<const Cache> cache = Load(c.path, c.frame);
    if (!cache)
        return nullptr;
    auto it = cache->channels.find(Ascii(name));
    if (it == cache->channels.end() || it->second.components != 3)
        return nullptr;
    auto* s = new Sampler;
    // Map elements do not move, so this pointer holds for as long as the sampler keeps its share
    // of the cache.
    s->channel = &it->second;
    s->cache = std::move(cache);
    return s;
}

void SampleColour(float* out, void* sampler, const Vector& p)
{
    const auto* s = static_cast<const Sampler*>(sampler);
    for (int k = 0; k < 3; ++k)
        out[k] = s->cache->At(*s->channel, std::lround(std::floor(p.x + 0.5)), std::lround(std::floor(p.y + 0.5)),
                              std::lround(std::floor(p.z + 0.5)), k);
}

void FreeSampler(void* sampler)
{
    // The cast back to the concrete type lets the destructor run, which drops the cache and lowers
    // the live count.
    delete static_cast<Sampler*>(sampler);
}

void ShaderSettings(HostObject* container, void* settings)
{
    const Int32 mode = Find(container).mode;
    // Writes only the bytes of the mode and leaves the rest of the caller's settings block as it
    // was.
    std::memcpy(static_cast<unsigned char*>(settings) + TFD_SETTINGS_SAMPLING_MODE, &mode, sizeof(mode));
}

Int32 CacheFrame(HostObject* container)
{
    return Find(container).frame;
}

} // namespace

extern "C" {

__attribute__((visibility("default"))) void tfd_cache_path(HostString* path, HostObject* container)
{
    std::u32string chars;
    // Each byte becomes one character. Without the unsigned step, byte 0xE9 would sign-extend to
    // 0xFFFFFFE9 where char is signed.
    for (char c : Find(container).path)
        chars.push_back(char32_t(static_cast<unsigned char>(c)));
    *path = HostString(std::move(chars));
}

// The table the plug-in publishes as host library 1023830; its size word at offset 4.
__attribute__((visibility("default"))) void* tfd_library_table(Int32* size)
{
    // Static, so the returned pointer stays valid after the call. The last entry starts at 80 and
    // its 8-byte pointer ends at 88; slots not filled below stay zero.
    alignas(8) static unsigned char table[88] = {};
    const Int32 declared = sizeof(table);
    std::memcpy(table + 4, &declared, sizeof(declared));
    const auto put = [](int offset, auto fn) { std::memcpy(table + offset, &fn, sizeof(fn)); };
    put(8, &CacheMatrix);
    put(32, &MakeSampler);
    put(40, &SampleColour);
    put(56, &FreeSampler);
    put(64, &tfd_cache_path);
    put(72, &ShaderSettings);
    put(80, &CacheFrame);
    *size = declared;
    return table;
}

__attribute__((visibility("default"))) void tfd_set_container(const void* container, const char* path, int frame,
                                                              int mode, const Matrix* cache)
{
    std::lock_guard<std::mutex> lock(g_lock);
    // Creates the entry or overwrites an earlier one, so a test can change frame or mode between
    // calls. The path must not be null; a null matrix selects the default one.
    Container& c = g_containers[container];
    c.path = path;
    c.frame = frame;
    c.mode = mode;
    c.cache = cache ? *cache : Matrix();
}

// Loaders, readers, accessors and samplers not yet released.
__attribute__((visibility("default"))) int tfd_live_objects()
{
    return g_live.load();
}

__attribute__((visibility("default"))) void* create_instance(int kind, const char*, int, void*)
{
    // Converted to the interface before becoming void*, so the address is that of the TfdLoader
    // part whatever the layout of Loader.
    return kind == TFD_KIND_LOADER ? static_cast<TfdLoader*>(new Loader) : nullptr;
}

}
