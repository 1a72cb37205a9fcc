// Core textures: images read whole through OpenImageIO into RGBA floats, and photometric profiles
// of ".ies" files; shared by path and counted. And the packed colour adjustment.
#include "texture.h"
#include "exrcheck/exrcheck.h"
#include "exrcheck/openimage.h"
#include "state.h"
#include "lw/lwcore.h"
#include "lw/lwrecordtest.h"
#include "lw/lwtest.h"
#include "win/winport.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace {

// Keeps one shared object per native path, for images and light profiles as for tile sets, and
// hands out counted references to it; beside that it packs a colour adjustment into a few words. A
// get looks the path up under a mutex, reads without it, then looks again, so that two threads
// reading one file end with the same object. A release takes the object out of the maps under the
// mutex and deletes it afterwards. Tile sets sit on top of the textures: they hold references to
// the tiles they have read and give them back when they die.
struct TextureImpl final : LWTexture {
    std::string path;
    int refs = 1;
    uint32_t width = 0, height = 0;
    std::vector<float> pixels; // RGBA
    size_t nonFinite = 0;      // texels whose colour is not finite
    std::unique_ptr<lwcore::IESProfile> profile;
};

// Guards both maps below and the refs of the textures in them. g_live tells whether a handle is
// still a texture by comparing addresses, without reading through a pointer that may already be
// deleted.
std::mutex g_mutex;
std::map<std::string, TextureImpl*> g_byPath;
std::set<const LWTexture*> g_live;

const TextureImpl* Impl(const LWTexture* t) { return static_cast<const TextureImpl*>(t); }

bool EndsWithIES(const std::string& path)
{
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    // The extension is compared in lower case, so "Lamp.IES" counts too; the cast to unsigned char
    // keeps std::tolower defined for bytes above 127.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext == ".ies";
}

// The image's first channels as RGBA: grey fills all three colours, a missing alpha is 1.
bool ReadImage(const std::string& path, TextureImpl& t, std::string& error)
{
    auto in = exrcheck::OpenWithinBudget(path, error);
    if (!in)
        return false;
    const OIIO::ImageSpec& spec = in->spec();
    const int channels = spec.nchannels;
    // Checked from the header before anything is allocated: the product of width, height and
    // channels sizes the raw buffer, so it has to be positive and within the limit first.
    if (!lwcore::TextureSizeFits(spec.width, spec.height, spec.depth, channels)) {
        error = "unsupported image size";
        return false;
    }
    std::vector<float> raw(size_t(spec.width) * size_t(spec.height) * size_t(channels));
    if (!in->read_image(0, 0, 0, channels, OIIO::TypeDesc::FLOAT, raw.data())) {
        error = in->geterror();
        return false;
    }
    t.width = uint32_t(spec.width);
    t.height = uint32_t(spec.height);
    t.pixels.resize(size_t(t.width) * t.height * 4);
    for (size_t i = 0, n = size_t(t.width) * t.height; i < n; ++i) {
        const float* p = &raw[i * size_t(channels)];
        float* q = &t.pixels[i * 4];
        q[0] = p[0];
        // One or two channels are read as grey, three or more as colour. A two-channel texel {0.5,
        // 0.25} becomes {0.5, 0.5, 0.5, 0.25}: its second value is alpha, not green.
        q[1] = channels >= 3 ? p[1] : p[0];
        q[2] = channels >= 3 ? p[2] : p[0];
        q[3] = channels >= 4 ? p[3] : (channels == 2 ? p[1] : 1.0f);
        // Adds 1 for a texel with a NaN or an infinity in its colour; alpha is left out of the
        // test, and the values stay as read.
        t.nonFinite += !(std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]));
    }
    return true;
}

} // namespace

const char* LWTexture::GetPath() const { return Impl(this)->path.c_str(); }

// Takes the same mutex as GetTexture and LW_Texture_Release, which change refs too, so a plain int
// is enough for the count.
void LWTexture::AddRef()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++static_cast<TextureImpl*>(this)->refs;
}

bool LWTexture::IsImage() const { return !Impl(this)->profile; }
uint32_t LWTexture::GetWidth() const { return Impl(this)->width; }
uint32_t LWTexture::GetHeight() const { return Impl(this)->height; }
const float* LWTexture::GetPixels() const { return Impl(this)->pixels.empty() ? nullptr : Impl(this)->pixels.data(); }
bool LWTexture::IsLightProfile() const { return Impl(this)->profile != nullptr; }

// Bilinear, with u repeating and v held at the borders; row 0 lies at v = 0. A texture without
// pixels or a coordinate that is not finite gives opaque black.
LWVector4 LWTexture::Sample(float u, float v) const
{
    const TextureImpl& t = *Impl(this);
    if (t.pixels.empty() || !std::isfinite(u) || !std::isfinite(v))
        return {0, 0, 0, 1};
    // Texel centres lie at half steps, hence the - 0.5. With a width of 4 and u = 0, x is -0.5: fx
    // is -1, wx is 0.5, and the wrap below turns -1 into column 3 and its neighbour into column 0,
    // so the image blends across its seam.
    const float x = (u - std::floor(u)) * float(t.width) - 0.5f;
    const float y = std::clamp(v, 0.0f, 1.0f) * float(t.height) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float wx = x - fx, wy = y - fy;
    const int w = int(t.width), h = int(t.height);
    const int x0 = ((int(fx) % w) + w) % w, x1 = (x0 + 1) % w;
    const int y0 = std::clamp(int(fy), 0, h - 1), y1 = std::clamp(int(fy) + 1, 0, h - 1);
    auto p = [&](int px, int py) { return &t.pixels[(size_t(py) * t.width + size_t(px)) * 4]; };
    LWVector4 out;
    float* o = &out.x;
    for (int c = 0; c < 4; ++c)
        o[c] = (p(x0, y0)[c] * (1 - wx) + p(x1, y0)[c] * wx) * (1 - wy) + (p(x0, y1)[c] * (1 - wx) + p(x1, y1)[c] * wx) * wy;
    return out;
}

namespace {

// Returns the texture with one reference for the caller, or null (logged) for an empty path or a
// failed read. A failure is not kept, so the next call for the same path tries the file again.
LWTexture* GetTexture(const char* path)
{
    if (!path || !*path) {
        LW_Log(LW_LOG_ERROR, "Texture: no path");
        return nullptr;
    }
    const std::string native = win::NativeFsPath(path);
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_byPath.find(native);
        if (it != g_byPath.end()) {
            ++it->second->refs;
            return it->second;
        }
    }
    // Read outside the lock: a large image takes a while.
    auto t = std::make_unique<TextureImpl>();
    t->path = path;
    std::string error;
    bool ok = false;
    if (EndsWithIES(native)) {
        t->profile = std::make_unique<lwcore::IESProfile>();
        ok = lwcore::ReadIES(native, *t->profile, error);
    } else {
        ok = ReadImage(native, *t, error);
    }
    if (!ok) {
        LW_Log(LW_LOG_ERROR, "Texture '%s': %s", path, error.c_str());
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // The second lookup decides which of two concurrent readers publishes its copy. The loser
    // takes a reference on the winner's texture, and its own copy is freed with t.
    auto it = g_byPath.find(native);
    if (it != g_byPath.end()) { // read by another thread meanwhile
        ++it->second->refs;
        return it->second;
    }
    // From here LW_Texture_Release is what deletes the object. Both maps are filled under the same
    // lock, since a release looks in g_live first and then in g_byPath.
    TextureImpl* raw = t.release();
    g_byPath.emplace(native, raw);
    g_live.insert(raw);
    return raw;
}

__attribute__((cold, noinline)) void RecordTextureCall(LWTestCallKind kind, const char* path, LWTexture* texture)
{
    LWTestCall call;
    call.kind = kind;
    call.name = path ? path : "";
    call.object = texture;
    lwcore::RecordCall(std::move(call));
}

} // namespace

LWTexture* LW_Texture_Get(const char* path)
{
    LWTexture* texture = GetTexture(path);
    if (lwcore::Recording())
        RecordTextureCall(LWTestCallKind::TextureGet, path, texture);
    return texture;
}

// Recorded before the count drops, while the handle still names a texture. A null handle returns
// silently; an unknown one is logged and left alone.
void LW_Texture_Release(LWTexture* texture)
{
    if (!texture)
        return;
    if (lwcore::Recording())
        RecordTextureCall(LWTestCallKind::TextureRelease, nullptr, texture);
    TextureImpl* dead = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_live.count(texture)) {
            LW_Log(LW_LOG_ERROR, "LW_Texture_Release: not a live texture");
            return;
        }
        auto* t = static_cast<TextureImpl*>(texture);
        if (--t->refs > 0)
            return;
        g_live.erase(t);
        // Found by address, since the key is the native path and the texture holds the caller's
        // spelling.
        for (auto it = g_byPath.begin(); it != g_byPath.end(); ++it)
            if (it->second == t) {
                g_byPath.erase(it);
                break;
            }
        dead = t;
    }
    // Freed after the lock is gone, so that giving back a large image does not hold up other
    // threads' lookups.
    delete dead;
}

// Lists the image's layers in the order they are met, without duplicates: a named part counts as
// one layer, and an unnamed part gives one for each channel prefix. names is emptied first, so it
// stays empty on failure.
bool LW_Texture_GetLayerNames(const char* path, LWArray<LWString>& names)
{
    names.clear();
    if (!path || !*path) {
        LW_Log(LW_LOG_ERROR, "Texture layers: no path");
        return false;
    }
    std::string why;
    if (!exrcheck::PixelsFitFile(win::NativeFsPath(path), why, exrcheck::Windows::Data)) {
        LW_Log(LW_LOG_ERROR, "Texture layers: %s", why.c_str());
        return false;
    }
    auto in = OIIO::ImageInput::open(win::NativeFsPath(path));
    if (!in) {
        LW_Log(LW_LOG_ERROR, "Texture layers '%s': %s", path, OIIO::geterror().c_str());
        return false;
    }
    std::vector<std::string> found;
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(found.begin(), found.end(), name) == found.end())
            found.push_back(name);
    };
    for (int subimage = 0; in->seek_subimage(subimage, 0); ++subimage) {
        const OIIO::ImageSpec& spec = in->spec();
        const std::string part = spec.get_string_attribute("oiio:subimagename");
        if (!part.empty()) {
            add(part);
            continue;
        }
        for (const std::string& channel : spec.channelnames) {
            // The text before the last dot is the layer: "diffuse.R" gives "diffuse" and "a.b.R"
            // gives "a.b", while "R" and ".R" give none.
            const size_t dot = channel.rfind('.');
            if (dot != std::string::npos && dot > 0)
                add(channel.substr(0, dot));
        }
    }
    for (const std::string& name : found)
        names.push_back(LWString(name));
    return true;
}

namespace lwcore {

const IESProfile* TextureProfile(const LWTexture* texture)
{
    return texture ? Impl(texture)->profile.get() : nullptr;
}

size_t NonFiniteTexelCount(const LWTexture* texture)
{
    return texture ? Impl(texture)->nonFinite : 0;
}

int LiveTextureCount()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    return int(g_live.size());
}

} // namespace lwcore

// Tile sets: the folder is scanned once for the set's tiles; each tile is read through the
// texture cache the first time a render thread samples it.
namespace {

enum class TileKind { UDIM, UVTILE };

const char* TokenOf(TileKind kind) { return kind == TileKind::UDIM ? "<UDIM>" : "<UVTILE>"; }

// A tile's place in UV space: its unit square's column and row, from 0.
using TileKey = std::pair<int64_t, int64_t>;

std::string TileText(TileKind kind, const TileKey& key)
{
    // UDIM numbers run ten columns to a row from 1001: column 2, row 1 is 1013. The other kind
    // counts both from 1, so the same place is "_u3_v2".
    if (kind == TileKind::UDIM)
        return std::to_string(1001 + key.first + 10 * key.second);
    return "_u" + std::to_string(key.first + 1) + "_v" + std::to_string(key.second + 1);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The tile a file name's text names, read after the part before the first token.
bool ParseTile(TileKind kind, const std::string& text, TileKey& key)
{
    // Reads at most nine digits, which keeps value far inside int64_t, and leaves end behind the
    // last one.
    auto digits = [&](size_t at, size_t& end, int64_t& value) {
        end = at;
        value = 0;
        while (end < text.size() && end - at < 9 && std::isdigit((unsigned char)text[end]))
            value = value * 10 + (text[end++] - '0');
        return end > at;
    };
    size_t end = 0;
    int64_t a = 0, b = 0;
    if (kind == TileKind::UDIM) {
        if (!digits(0, end, a) || a < 1001)
            return false;
        // 1013 is 12 past 1001: column 12 % 10 = 2, row 12 / 10 = 1, the reverse of TileText. What
        // follows the digits is left for ScanTiles to compare.
        key = {(a - 1001) % 10, (a - 1001) / 10};
        return true;
    }
    if (text.rfind("_u", 0) != 0 || !digits(2, end, a) || text.compare(end, 2, "_v") != 0 ||
        !digits(end + 2, end, b) || a < 1 || b < 1)
        return false;
    key = {a - 1, b - 1};
    return true;
}

// files is filled by ScanTiles before the set is published and not changed after, so it is read
// without a lock. read grows as tiles are sampled and is guarded by mutex; an entry holds one
// texture reference, or null. refs belongs to g_tileMutex instead.
struct TileSet {
    TileKind kind = TileKind::UDIM;
    std::string path;
    int refs = 1;
    std::map<TileKey, std::string> files; // the tiles found, by place
    mutable std::shared_mutex mutex;
    mutable std::map<TileKey, LWTexture*> read; // null: the file could not be read

    ~TileSet()
    {
        for (auto& [key, texture] : read)
            LW_Texture_Release(texture);
    }

    // Null for a place without a tile or a tile that cannot be read.
    const LWTexture* Tile(const TileKey& key) const
    {
        auto file = files.find(key);
        if (file == files.end())
            return nullptr;
        {
            std::shared_lock<std::shared_mutex> lock(mutex);
            auto it = read.find(key);
            if (it != read.end())
                return it->second;
        }
        // Read outside the lock; the texture cache shares a tile that two threads read at once.
        LWTexture* texture = LW_Texture_Get(file->second.c_str());
        std::unique_lock<std::shared_mutex> lock(mutex);
        // Of two threads that read the same tile, the second finds the entry there and gives its
        // extra reference back, so the set holds one per tile. A failed read is stored as null,
        // which saves trying the file again at the next sample.
        auto [it, added] = read.emplace(key, texture);
        if (!added) {
            lock.unlock();
            LW_Texture_Release(texture);
        }
        return it->second;
    }

    // The whole part of the coordinates picks the tile and the fraction the place in it: (2.25,
    // 1.5) reads tile (2, 1) at a quarter of its width and half its height. Coordinates below 0
    // have no tile and give opaque black, as do missing and unreadable tiles.
    LWVector4 Sample(float u, float v) const
    {
        if (!std::isfinite(u) || !std::isfinite(v))
            return {0, 0, 0, 1};
        const float fu = std::floor(u), fv = std::floor(v);
        if (fu < 0.0f || fv < 0.0f || fu > 1e9f || fv > 1e9f)
            return {0, 0, 0, 1};
        const LWTexture* tile = Tile({int64_t(fu), int64_t(fv)});
        const float* pixels = tile ? tile->GetPixels() : nullptr;
        if (!pixels)
            return {0, 0, 0, 1};
        // Bilinear and clamped at the tile's edges: the neighbouring tile is another image.
        const int w = int(tile->GetWidth()), h = int(tile->GetHeight());
        const float x = (u - fu) * float(w) - 0.5f;
        // v goes up while rows go down, so the fraction is turned over; LWTexture::Sample does not
        // do this.
        const float y = (1.0f - (v - fv)) * float(h) - 0.5f;
        const float x0f = std::floor(x), y0f = std::floor(y);
        const float wx = x - x0f, wy = y - y0f;
        const int x0 = std::clamp(int(x0f), 0, w - 1), x1 = std::clamp(int(x0f) + 1, 0, w - 1);
        const int y0 = std::clamp(int(y0f), 0, h - 1), y1 = std::clamp(int(y0f) + 1, 0, h - 1);
        auto p = [&](int px, int py) { return &pixels[(size_t(py) * size_t(w) + size_t(px)) * 4]; };
        LWVector4 out;
        float* o = &out.x;
        for (int c = 0; c < 4; ++c)
            o[c] = (p(x0, y0)[c] * (1 - wx) + p(x1, y0)[c] * wx) * (1 - wy) +
                   (p(x0, y1)[c] * (1 - wx) + p(x1, y1)[c] * wx) * wy;
        return out;
    }

    // Averages within a tile first, then over the tiles, so a tile's resolution gives it no extra
    // weight. It reads the tiles not yet sampled, and leaves out the ones without pixels.
    LWVector3 Mean() const
    {
        double sum[3] = {0, 0, 0};
        size_t tiles = 0;
        for (const auto& [key, file] : files) {
            const LWTexture* tile = Tile(key);
            const float* p = tile ? tile->GetPixels() : nullptr;
            if (!p)
                continue;
            const size_t n = size_t(tile->GetWidth()) * tile->GetHeight();
            double tileSum[3] = {0, 0, 0};
            for (size_t i = 0; i < n; ++i)
                for (int c = 0; c < 3; ++c)
                    tileSum[c] += p[i * 4 + size_t(c)];
            for (int c = 0; c < 3; ++c)
                sum[c] += tileSum[c] / double(n);
            ++tiles;
        }
        if (!tiles)
            return {0, 0, 0};
        return {float(sum[0] / double(tiles)), float(sum[1] / double(tiles)), float(sum[2] / double(tiles))};
    }
};

// The public part and the state in one object. Base lets the templates below cast between the two
// without knowing which kind they handle.
struct UDIMImpl final : LWUDIMTexture {
    using Base = LWUDIMTexture;
    TileSet set;
};
struct UVTILEImpl final : LWUVTILETexture {
    using Base = LWUVTILETexture;
    TileSet set;
};

std::mutex g_tileMutex;
// A live set: its public handle (the public class's pointer) and its state.
struct LiveTileSet {
    void* handle;
    TileSet* set;
};
std::map<std::pair<TileKind, std::string>, LiveTileSet> g_tileSetsByPath;
std::map<const void*, TileSet*> g_liveTileSets;

TileSet& SetOf(const LWUDIMTexture* t) { return const_cast<UDIMImpl*>(static_cast<const UDIMImpl*>(t))->set; }
TileSet& SetOf(const LWUVTILETexture* t) { return const_cast<UVTILEImpl*>(static_cast<const UVTILEImpl*>(t))->set; }

// The tiles of path found on disk, into set; false (logged) when there are none.
bool ScanTiles(TileKind kind, const std::string& path, TileSet& set)
{
    const std::string token = TokenOf(kind);
    const std::string native = win::NativeFsPath(path);
    const size_t slash = native.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    const size_t first = name.find(token);
    if (native.find(token) == std::string::npos) {
        LW_Log(LW_LOG_ERROR, "Tile set '%s': the path has no %s token", path.c_str(), token.c_str());
        return false;
    }
    if (first == std::string::npos) {
        LW_Log(LW_LOG_ERROR, "Tile set '%s': the %s token must be in the file name", path.c_str(), token.c_str());
        return false;
    }
    const std::string prefix = name.substr(0, first);
    std::error_code ec;
    // With ec given, a folder that cannot be opened yields no entries and ends in the error below
    // instead of an exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        TileKey key;
        if (file.size() <= prefix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
            !ParseTile(kind, file.substr(prefix.size()), key))
            continue;
        // The whole name must be the pattern's, every token replaced by this tile.
        std::string expected = name;
        // For "wood.<UDIM>.exr" the file "wood.1013.exr" parses as (2, 1) and rebuilds to the same
        // name. The comparison rejects other endings, leading zeros such as "_u03", and a second
        // token with another number.
        ReplaceAll(expected, token, TileText(kind, key));
        if (expected != file || !entry.is_regular_file(ec))
            continue;
        set.files.emplace(key, folder + "/" + file);
    }
    if (set.files.empty()) {
        LW_Log(LW_LOG_ERROR, "Tile set '%s': no tile of the set exists", path.c_str());
        return false;
    }
    return true;
}

// The same two lookups as in GetTexture, around a folder scan instead of a read. The kind is part
// of the key, so one path asked for as both kinds makes two sets. A failed scan is not kept.
template <class Impl>
Impl* GetTileSet(TileKind kind, const char* path)
{
    if (!path || !*path) {
        LW_Log(LW_LOG_ERROR, "Tile set: no path");
        return nullptr;
    }
    const auto key = std::make_pair(kind, win::NativeFsPath(path));
    {
        std::lock_guard<std::mutex> lock(g_tileMutex);
        auto it = g_tileSetsByPath.find(key);
        if (it != g_tileSetsByPath.end()) {
            ++it->second.set->refs;
            return static_cast<Impl*>(static_cast<typename Impl::Base*>(it->second.handle));
        }
    }
    // Scan outside the lock: a folder of many tiles takes a while.
    auto made = std::make_unique<Impl>();
    made->set.kind = kind;
    made->set.path = path;
    if (!ScanTiles(kind, path, made->set))
        return nullptr;
    std::lock_guard<std::mutex> lock(g_tileMutex);
    auto it = g_tileSetsByPath.find(key);
    if (it != g_tileSetsByPath.end()) { // made by another thread meanwhile
        ++it->second.set->refs;
        return static_cast<Impl*>(static_cast<typename Impl::Base*>(it->second.handle));
    }
    Impl* raw = made.release();
    // The handle is the address of the public class, since that is what callers hand back; the
    // casts in both templates go through Base for the same reason.
    void* handle = static_cast<typename Impl::Base*>(raw);
    g_tileSetsByPath.emplace(key, LiveTileSet{handle, &raw->set});
    g_liveTileSets.emplace(handle, &raw->set);
    return raw;
}

// Drops one reference; the last one takes the set out of both maps. The handle is looked up by
// address before anything is read through it, so a stale one is logged and not followed.
template <class Impl>
void ReleaseTileSet(typename Impl::Base* texture, const char* what)
{
    if (!texture)
        return;
    void* handle = texture;
    Impl* dead = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_tileMutex);
        auto live = g_liveTileSets.find(handle);
        if (live == g_liveTileSets.end()) {
            LW_Log(LW_LOG_ERROR, "%s: not a live tile set", what);
            return;
        }
        if (--live->second->refs > 0)
            return;
        g_liveTileSets.erase(live);
        for (auto it = g_tileSetsByPath.begin(); it != g_tileSetsByPath.end(); ++it)
            if (it->second.handle == handle) {
                g_tileSetsByPath.erase(it);
                break;
            }
        dead = static_cast<Impl*>(static_cast<typename Impl::Base*>(handle));
    }
    // Its tiles go back to the texture cache outside the lock.
    delete dead;
}

void AddTileSetRef(const void* handle)
{
    std::lock_guard<std::mutex> lock(g_tileMutex);
    auto live = g_liveTileSets.find(handle);
    if (live != g_liveTileSets.end())
        ++live->second->refs;
}

} // namespace

const char* LWUDIMTexture::GetPath() const { return SetOf(this).path.c_str(); }
void LWUDIMTexture::AddRef() { AddTileSetRef(this); }
LWVector4 LWUDIMTexture::Sample(float u, float v) const { return SetOf(this).Sample(u, v); }
const char* LWUVTILETexture::GetPath() const { return SetOf(this).path.c_str(); }
void LWUVTILETexture::AddRef() { AddTileSetRef(this); }
LWVector4 LWUVTILETexture::Sample(float u, float v) const { return SetOf(this).Sample(u, v); }

LWUDIMTexture* LW_UDIMTexture_Get(const char* path) { return GetTileSet<UDIMImpl>(TileKind::UDIM, path); }
void LW_UDIMTexture_Release(LWUDIMTexture* texture) { ReleaseTileSet<UDIMImpl>(texture, "LW_UDIMTexture_Release"); }
LWUVTILETexture* LW_UVTILETexture_Get(const char* path) { return GetTileSet<UVTILEImpl>(TileKind::UVTILE, path); }
void LW_UVTILETexture_Release(LWUVTILETexture* texture)
{
    ReleaseTileSet<UVTILEImpl>(texture, "LW_UVTILETexture_Release");
}

int LWTest_LiveTileSetCount()
{
    std::lock_guard<std::mutex> lock(g_tileMutex);
    return int(g_liveTileSets.size());
}

namespace lwcore {

LWVector4 TileSetRef::Sample(float u, float v) const
{
    if (udim)
        return udim->Sample(u, v);
    if (uvtile)
        return uvtile->Sample(u, v);
    return {0, 0, 0, 1};
}

LWVector3 TileSetRef::Mean() const
{
    if (udim)
        return SetOf(udim).Mean();
    if (uvtile)
        return SetOf(uvtile).Mean();
    return {0, 0, 0};
}

TileSetRef TileSetOf(const LWShaderNode& node, int index)
{
    TileSetRef ref;
    LWUDIMTexture* udim = nullptr;
    LWUVTILETexture* uvtile = nullptr;
    if (node.GetParameterUDIMTexture(index, udim))
        ref.udim = udim;
    if (node.GetParameterUVTILETexture(index, uvtile))
        ref.uvtile = uvtile;
    return ref;
}

} // namespace lwcore

// The adjustment keeps grey grey: the hue turns colours about the grey axis and the saturation
// scales their distance from it, so the matrix is exposure x (G + s (cos h (I - G) + sin h K)),
// with G the projection on grey and K the turn by 90 degrees about it. Three numbers hold it:
// the exposure's factor, s cos h and s sin h, packed as float bits (the fourth word is 0).
namespace {
std::mutex g_adjustMutex;
std::vector<LWTestColorAdjustCall> g_adjustCalls;
} // namespace

namespace lwcore {
void ResetColorAdjustCalls()
{
    std::lock_guard<std::mutex> lock(g_adjustMutex);
    g_adjustCalls.clear();
}
} // namespace lwcore

std::vector<LWTestColorAdjustCall> LWTest_ColorAdjustCalls()
{
    std::lock_guard<std::mutex> lock(g_adjustMutex);
    return g_adjustCalls;
}

// With hue 90, saturation 50 on a scale of 100 and exposure 1, the factor is 2 and s is 0.5, so
// the words are 2, about 0 and 0.5. The hue is in degrees, the exposure in powers of two, and a
// scale of 0 leaves the saturation at 1. The arguments are first noted for
// LWTest_ColorAdjustCalls.
LWUInt4 LW_ComputeColorAdjustMatrix(float hue, float saturation, float saturationScale, float exposure)
{
    {
        std::lock_guard<std::mutex> lock(g_adjustMutex);
        g_adjustCalls.push_back({hue, saturation, saturationScale, exposure});
    }
    const double h = double(hue) * 0.017453292519943295;
    const double s = saturationScale != 0.0f ? double(saturation) / double(saturationScale) : 1.0;
    const float words[3] = {float(std::exp2(double(exposure))), float(s * std::cos(h)), float(s * std::sin(h))};
    LWUInt4 packed;
    std::memcpy(&packed.x, &words[0], 4);
    std::memcpy(&packed.y, &words[1], 4);
    std::memcpy(&packed.z, &words[2], 4);
    // An exact turn of 0 keeps the identity exact.
    if (hue == 0.0f)
        packed.z = 0;
    return packed;
}

// Grey stays grey because the columns of the unscaled matrix sum to 1: c from the identity, 1 - c
// from the three thirds, and 0 from K. With c = 1 and s = 0 the result is the identity times e;
// with both 0, each entry is e / 3 and a colour becomes the mean of its channels.
LWMatrix4x4 LW_ColorAdjustMatrix_Unpack(const LWUInt4& packed)
{
    float e, c, s;
    std::memcpy(&e, &packed.x, 4);
    std::memcpy(&c, &packed.y, 4);
    std::memcpy(&s, &packed.z, 4);
    LWMatrix4x4 m;
    const float third = 1.0f / 3.0f;
    const float k = 0.57735026918962576f; // 1 / sqrt(3)
    // Row-vector form: rgb' = rgb x M, so M is the transpose of the column form.
    const float K[3][3] = {{0, k, -k}, {-k, 0, k}, {k, -k, 0}};
    for (int r = 0; r < 3; ++r)
        for (int col = 0; col < 3; ++col) {
            const float id = r == col ? 1.0f : 0.0f;
            m.m[r][col] = e * (c * id + (1.0f - c) * third + s * K[r][col]);
        }
    return m;
}

void LW_ComputeColorAdjustMatrix(LWMatrix4x4& matrix, float hue, float saturation, float saturationScale,
                                 float exposure)
{
    matrix = LW_ColorAdjustMatrix_Unpack(LW_ComputeColorAdjustMatrix(hue, saturation, saturationScale, exposure));
}
