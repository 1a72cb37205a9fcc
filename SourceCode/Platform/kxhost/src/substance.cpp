// The host's Substance library: assets in one list per document, each with outputs of channels
// {id, kind, name}, and Substance shaders showing one channel. The stand-in does not evaluate
// Substance files: a channel's image is a checker whose two colours come from a hash of the
// asset file's bytes, the channel's id and kind, so that another file or channel gives another
// image.
#include "kxhost/document.h"
#include "kxhost/files.h"
#include "kxhost/render.h"
#include "kxhost/runtime.h"
#include "kxhost/substancetest.h"

#include <kx/bitmap.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <vector>

namespace kxhost {

namespace {

// Keeps the Substance assets of a document and paints one channel of an asset into a new bitmap.
// Library callers go through a table of function pointers that the runtime registers, while a
// shader is asked by message: it follows its link to an asset, finds the channel by id, hashes the
// asset's file and fills the image. File and size sit in the asset's data container, but its
// outputs are a plain member. The kxtest functions fill and read the same lists, and the counter
// below tells them how many images were completed.
std::atomic<Int64> g_renders{0};

constexpr Int32 kDefaultAssetSide = 64;
constexpr Int32 kMaxAssetSide = 4096;
constexpr Int32 kCheckerCell = 8;

class SubstanceAsset final : public Element {
public:
    SubstanceAsset() : Element(TYPE_SUBSTANCE_ASSET)
    {
        GetDataInstance()->SetInt32(SUBSTANCEASSET_WIDTH, kDefaultAssetSide);
        GetDataInstance()->SetInt32(SUBSTANCEASSET_HEIGHT, kDefaultAssetSide);
        GetDataInstance()->SetBool(SUBSTANCEASSET_REGENERATE, true);
    }
    std::vector<SubstanceOutput> outputs;

protected:
    // The outputs lie outside the data container, so they are carried over here. The cast is
    // unchecked: the copy must itself be a SubstanceAsset.
    bool CopyKindTo(Element& copy) const override
    {
        static_cast<SubstanceAsset&>(copy).outputs = outputs;
        return true;
    }
};

// Gives null for null and for elements of another type. It also drops const, so callers holding a
// const element must keep the result const themselves.
SubstanceAsset* AsAsset(const HostElement* e)
{
    return e && e->GetType() == TYPE_SUBSTANCE_ASSET
               ? dynamic_cast<SubstanceAsset*>(const_cast<HostElement*>(e))
               : nullptr;
}

Document* AsDocument(HostDocument* doc)
{
    return dynamic_cast<Document*>(doc);
}

// FNV-1a of the file's bytes; false when it cannot be read.
bool FileSeed(const std::string& file, UInt32& seed)
{
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in)
        return false;
    UInt32 h = 2166136261u;
    char buffer[4096];
    // A short last block makes read fail but still leaves bytes in gcount. A file of 5000 bytes
    // gives 4096, then a failed read with 904 that must still be hashed. An empty file skips the
    // loop and succeeds with the start value as its seed.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            h = (h ^ UInt32(static_cast<unsigned char>(buffer[i]))) * 16777619u;
        if (!in)
            break;
    }
    seed = h;
    return true;
}

// Every step is reversible in 32 bits, so different inputs give different results; 0 stays 0.
UInt32 Mix(UInt32 h)
{
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

// With duplicate ids the first match in output order wins. The pointer leads into the asset's own
// vectors and holds only until they change.
const HostSubstanceChannel* FindChannel(const SubstanceAsset& asset, Int32 id)
{
    for (const SubstanceOutput& output : asset.outputs)
        for (const HostSubstanceChannel& channel : output.channels)
            if (channel.id == id)
                return &channel;
    return nullptr;
}

// Returns a new bitmap that the caller must delete, or null when the document, asset link, channel
// or file is lacking. Nothing is cached: each call reads the whole file again, so changed bytes
// show in the next image.
HostBitmap* RenderChannel(const Shader& shader)
{
    const BaseContainer* data = shader.GetDataInstance();
    HostDocument* doc = shader.GetDocument();
    const SubstanceAsset* asset = AsAsset(doc ? data->GetLink(SUBSTANCESHADER_ASSET, doc) : nullptr);
    if (!asset)
        return nullptr;
    const HostSubstanceChannel* channel = FindChannel(*asset, data->GetInt32(SUBSTANCESHADER_CHANNEL, 0));
    UInt32 seed = 0;
    if (!channel || !FileSeed(ElementFilePath(*asset, SUBSTANCEASSET_FILE), seed))
        return nullptr;
    const BaseContainer* ad = asset->GetDataInstance();
    // Sizes outside the range are pulled in rather than refused: 0 becomes 1 and 10000 becomes
    // 4096.
    const Int32 width = std::clamp(ad->GetInt32(SUBSTANCEASSET_WIDTH, kDefaultAssetSide), 1, kMaxAssetSide);
    const Int32 height = std::clamp(ad->GetInt32(SUBSTANCEASSET_HEIGHT, kDefaultAssetSide), 1, kMaxAssetSide);
    // Id and kind are mixed before they meet the file's seed, in unsigned arithmetic that wraps.
    // Only the low 24 bits of the result become colour, so two channels can, rarely, look alike.
    const UInt32 h = Mix(seed ^ Mix(UInt32(channel->id) * 2654435761u + UInt32(channel->kind)));
    const float a[3] = {float(h & 255u) / 255.0f, float((h >> 8) & 255u) / 255.0f, float((h >> 16) & 255u) / 255.0f};
    HostBitmap* bitmap = NewHostBitmap();
    if (!bitmap || bitmap->Init(width, height, 24) != IMAGERESULT_OK) {
        delete bitmap;
        return nullptr;
    }
    std::vector<float> row(size_t(width) * 3);
    for (Int32 y = 0; y < height; ++y) {
        for (Int32 x = 0; x < width; ++x) {
            // Cells count from the top left of the pixel grid: x = 8, y = 0 gives 1 + 0, odd, so
            // the inverted colour; x = 8, y = 8 gives 2, so the first colour again.
            const bool first = ((x / kCheckerCell) + (y / kCheckerCell)) % 2 == 0;
            for (int c = 0; c < 3; ++c)
                row[size_t(x) * 3 + size_t(c)] = first ? a[c] : 1.0f - a[c];
        }
        bitmap->SetPixelRow(0, y, width, row.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    }
    // Counted only once the image is filled; requests that failed earlier leave the count alone.
    g_renders.fetch_add(1);
    return bitmap;
}

// ---------------------------------------------------------------- the library

HostElement* FirstAsset(HostDocument* doc)
{
    Document* d = AsDocument(doc);
    return d ? d->SubstanceAssets().first : nullptr;
}

bool InsertAsset(HostDocument* doc, HostElement* asset, HostElement* pred)
{
    Document* d = AsDocument(doc);
    SubstanceAsset* a = AsAsset(asset);
    auto* p = pred ? dynamic_cast<Element*>(pred) : nullptr;
    // The asset must not be in a list yet, and a given predecessor must be in this document's
    // list. Everything is checked before the insert, so a refusal changes nothing.
    if (!d || !a || a->List() || (pred && (!p || p->List() != &d->SubstanceAssets())))
        return false;
    d->SubstanceAssets().Insert(a, p);
    return true;
}

void SelectedAssets(HostDocument* doc, HostPointerArray& out)
{
    // The array grows through the SDK's host, which the host's own copy of the SDK has only once
    // attached.
    if (!kx::Table())
        kx::AttachHost(Runtime().Table());
    for (HostElement* e = FirstAsset(doc); e; e = e->GetNext())
        if (e->GetBits() & BIT_ACTIVE)
            out.Append(e);
}

Int32 OutputCount(const HostElement* asset)
{
    const SubstanceAsset* a = AsAsset(asset);
    return a ? Int32(a->outputs.size()) : 0;
}

const SubstanceOutput* OutputAt(const HostElement* asset, Int32 output)
{
    const SubstanceAsset* a = AsAsset(asset);
    return a && output >= 0 && size_t(output) < a->outputs.size() ? &a->outputs[size_t(output)] : nullptr;
}

HostString OutputName(const HostElement* asset, Int32 output)
{
    const SubstanceOutput* o = OutputAt(asset, output);
    return o ? o->name : HostString();
}

Int32 ChannelCount(const HostElement* asset, Int32 output)
{
    const SubstanceOutput* o = OutputAt(asset, output);
    return o ? Int32(o->channels.size()) : 0;
}

// Leaves out untouched when it returns false.
bool GetChannel(const HostElement* asset, Int32 output, Int32 channel, HostSubstanceChannel& out)
{
    const SubstanceOutput* o = OutputAt(asset, output);
    if (!o || channel < 0 || size_t(channel) >= o->channels.size())
        return false;
    out = o->channels[size_t(channel)];
    return true;
}

// The shader is not inserted anywhere; the caller receives it. It stores a link made from the
// asset's marker, not a pointer, and starts on channel id 0, which shows an image only if the
// asset has a channel with that id.
HostShader* CreateShader(HostElement* asset)
{
    if (!AsAsset(asset))
        return nullptr;
    auto* shader = new Shader(TYPE_SUBSTANCE_SHADER);
    shader->SetName(asset->GetName());
    shader->GetDataInstance()->Set(SUBSTANCESHADER_ASSET, HostVariant(HostLink(asset->GetMarker())));
    shader->GetDataInstance()->SetInt32(SUBSTANCESHADER_CHANNEL, 0);
    return shader;
}

HostElement* ResolveAsset(const HostLink& link)
{
    HostElement* e = link.IsEmpty() ? nullptr : ResolveLinkInLiveDocuments(link);
    return AsAsset(e) ? e : nullptr;
}

// Filled by position, so the entries must keep the order of the struct's fields.
HostSubstanceLibrary g_substanceLibrary{1,           Int32(sizeof(HostSubstanceLibrary)),
                                        &FirstAsset, &InsertAsset,
                                        &SelectedAssets, &OutputCount,
                                        &OutputName, &ChannelCount,
                                        &GetChannel, &CreateShader,
                                        &ResolveAsset};

} // namespace

std::unique_ptr<Element> MakeSubstanceAsset()
{
    return std::make_unique<SubstanceAsset>();
}

std::vector<SubstanceOutput>* SubstanceOutputsOf(Element* asset)
{
    SubstanceAsset* a = AsAsset(asset);
    return a ? &a->outputs : nullptr;
}

// The base class sees every message first, but its answer is dropped for a bitmap request to a
// Substance shader. The data is then cast unchecked and must be a SubstanceBitmapRequest; its
// bitmap is overwritten, with null on failure.
bool Shader::Message(Int32 id, void* data)
{
    const bool answer = Element::Message(id, data);
    if (id != MSG_SUBSTANCE_GETBITMAP || GetType() != TYPE_SUBSTANCE_SHADER)
        return answer;
    if (!data)
        return false;
    auto* request = static_cast<SubstanceBitmapRequest*>(data);
    request->bitmap = RenderChannel(*this);
    return request->bitmap != nullptr;
}

void HostRuntime::InstallSubstanceLibrary()
{
    m_libraries[LIBRARY_SUBSTANCE] = {1, &g_substanceLibrary, Int32(sizeof(HostSubstanceLibrary))};
}

} // namespace kxhost

namespace kxtest {

// Appends at the end of the document's list without going through InsertAsset. An empty file name
// leaves the path unset.
HostElement* AddSubstanceAsset(HostDocument* doc, const std::string& name, const std::string& file,
                               const std::vector<SubstanceOutputSpec>& outputs, bool regenerate)
{
    auto* d = dynamic_cast<kxhost::Document*>(doc);
    if (!d)
        return nullptr;
    std::unique_ptr<kxhost::Element> e = kxhost::MakeSubstanceAsset();
    e->SetName(HostString(name.c_str()));
    if (!file.empty())
        e->GetDataInstance()->Set(SUBSTANCEASSET_FILE, HostVariant(HostPath(HostString(file.c_str()))));
    e->GetDataInstance()->SetBool(SUBSTANCEASSET_REGENERATE, regenerate);
    std::vector<kxhost::SubstanceOutput>& into = *kxhost::SubstanceOutputsOf(e.get());
    for (const SubstanceOutputSpec& o : outputs) {
        kxhost::SubstanceOutput out;
        out.name = HostString(o.name.c_str());
        for (const SubstanceChannelSpec& c : o.channels)
            out.channels.push_back({c.id, c.kind, HostString(c.name.c_str())});
        into.push_back(std::move(out));
    }
    // The unique_ptr must let go before the asset is listed, or it would destroy a listed element
    // on return.
    kxhost::Element* asset = e.release();
    d->SubstanceAssets().Append(asset);
    return asset;
}

void SelectSubstanceAsset(HostElement* asset, bool selected)
{
    // Changes only the bit that SelectedAssets tests; the other bits stay as they are.
    if (asset && asset->GetType() == TYPE_SUBSTANCE_ASSET)
        asset->SetBits(selected ? asset->GetBits() | BIT_ACTIVE : asset->GetBits() & ~UInt32(BIT_ACTIVE));
}

std::vector<SubstanceOutputSpec> SubstanceAssetOutputs(const HostElement* asset)
{
    std::vector<SubstanceOutputSpec> out;
    const auto* outputs = kxhost::SubstanceOutputsOf(dynamic_cast<kxhost::Element*>(const_cast<HostElement*>(asset)));
    if (!outputs)
        return out;
    for (const kxhost::SubstanceOutput& o : *outputs) {
        SubstanceOutputSpec spec{o.name.ToUtf8(), {}};
        for (const HostSubstanceChannel& c : o.channels)
            spec.channels.push_back({c.id, c.kind, c.name.ToUtf8()});
        out.push_back(std::move(spec));
    }
    return out;
}

Int64 SubstanceRenderCount()
{
    // The count covers all documents and is not reset here, so compare values taken before and
    // after.
    return kxhost::g_renders.load();
}

} // namespace kxtest
