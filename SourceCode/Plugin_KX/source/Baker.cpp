#include "Baker.h"
#include "SubstanceLinks.h"

#include "RenderVideoPost.h"
#include "WorkerPool.h"
#include "base/Files.h"
#include "base/HostParams.h"
#include "base/ObjectQueries.h"
#include "base/TexturePathResolver.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/elements.h>
#include <kx/gradient.h>
#include <kx/graph.h>
#include <kx/sampling.h>
#include <kx/thread.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

constexpr Int32 kMaxBakeSide = 65536;
constexpr Int64 kMaxBakeBytes = Int64(1) << 31;
constexpr Int64 kBitmapBytesPerPixel = 3 * Int64(sizeof(float));

HostString TypeName(const HostElement* element)
{
    HostServices* host = kx::Host();
    return host && element ? host->GetTypeName(element->GetType()) : HostString();
}

bool DocumentBool(const HostDocument* document, Int32 id)
{
    HostVariant v;
    return document && document->GetParameter(DescriptionId(id), v, 0) && v.GetBool();
}

Int32 DocumentInt(const HostDocument* document, Int32 id)
{
    HostVariant v;
    return document && document->GetParameter(DescriptionId(id), v, 0) ? v.GetInt32() : 0;
}

HostTime DocumentTime(const HostDocument* document)
{
    return document ? document->GetTime() : HostTime{0, 1};
}

double Seconds(const HostTime& t)
{
    return t.den ? double(t.num) / double(t.den) : 0.0;
}

bool IsTimeDependent(HostElement* element)
{
    if (element->IsInstanceOf(Xbase))
        return IsShaderAnimated(element->ToShader());
    if (element->IsInstanceOf(ID_MATERIAL_ALWAYS_ANIMATED))
        return true;
    for (const HostShader* s = element->GetFirstShader(); s; s = s->GetNext())
        if (IsShaderAnimated(s))
            return true;
    return false;
}

// Sizes come from documents and node parameters: refuse what no bitmap can hold before any
// memory is asked for. A bake holds the host bitmap (three floats a pixel, whatever the depth)
// and beside it the parallel bake's pixel buffer or the read-back of an existing file.
bool BakeSizeUsable(Int32 width, Int32 height, const HostElement* element)
{
    if (width < 1 || height < 1 || width > kMaxBakeSide || height > kMaxBakeSide)
        return false;
    const Int64 held = Int64(width) * Int64(height) * (kBitmapBytesPerPixel + kBitmapBytesPerPixel);
    if (held <= kMaxBakeBytes)
        return true;
    LW_Log(LW_LOG_ERROR, "Cannot bake '%s' at %d x %d: it needs %lld MB, more than the %lld MB a bake may hold",
           HostToStdString(element->GetName()).c_str(), width, height, (long long)(held >> 20),
           (long long)(kMaxBakeBytes >> 20));
    return false;
}

bool BitmapDepthOf(Int32 bitsPerChannel, Int32& bitsPerPixel, Int32& saveFlags)
{
    switch (bitsPerChannel) {
    case 8: bitsPerPixel = 24; saveFlags = 0; return true;
    case 16: bitsPerPixel = 48; saveFlags = 8; return true;
    case 32: bitsPerPixel = 96; saveFlags = 256; return true;
    default: return false;
    }
}

// The file name of a digest, in the folder (made with its parents when missing).
HostPath DigestFilePath(const HostString& folder, const char* prefix, Sha1& digest)
{
    uint8_t bytes[20];
    Sha1::Final(digest, bytes);
    HostServices* host = kx::Host();
    if (!folder.IsEmpty() && host && !host->DirectoryExists(HostPath(folder)))
        host->CreateDirectory(HostPath(folder));
    return HostPath(folder + CStrToHostString(prefix) + CStrToHostString(Sha1Hex(bytes).c_str()) +
                    CStrToHostString(".tif"));
}

std::atomic<unsigned> g_bakeSerial{0};

// An existing file of the digest's name is used only when it reads back as a picture of the
// bake's size: a file cut short by an earlier run is written again.
bool ExistingBakeReads(const HostPath& path, const HostBitmap* bitmap)
{
    std::unique_ptr<HostBitmap, void (*)(HostBitmap*)> check(kx::AllocBitmap(),
                                                           [](HostBitmap* b) { kx::FreeBitmap(b); });
    return check && check->InitWith(path, 0) == IMAGERESULT_OK && check->GetWidth() == bitmap->GetWidth() &&
           check->GetHeight() == bitmap->GetHeight();
}

bool WriteUnlessExists(const HostString& folder, const HostPath& path, const HostBitmap* bitmap, Int32 saveFlags)
{
    HostServices* host = kx::Host();
    if (!host)
        return false;
    const std::string shown = HostToStdString(path.GetString());
    if (host->FileExists(path)) {
        if (ExistingBakeReads(path, bitmap))
            return true;
        LW_Log(LW_LOG_WARNING, "Baked texture '%s' cannot be read; baking it again", shown.c_str());
    }
    // Saved under a short name of its own beside the target and renamed once complete, so that a
    // file of the digest's name is always a whole picture.
    const HostPath temp(folder + HostString("/") +
                        StdToHostString(FormatStdString(".lwkx-bake-%d-%u.tif", int(getpid()),
                                                        g_bakeSerial.fetch_add(1))));
    BaseContainer settings;
    bool ok = bitmap->Save(temp, IMAGEFORMAT_TIFF, &settings, saveFlags) == IMAGERESULT_OK;
    if (ok && !host->RenameFile(temp, path))
        ok = false;
    if (host->FileExists(temp))
        host->DeleteFile(temp, DELETEFILE_FILESONLY);
    if (!ok)
        LW_Log(LW_LOG_ERROR, "Could not write baked shader texture. Path '%s'", shown.c_str());
    return ok;
}

struct BitmapDeleter {
    void operator()(HostBitmap* b) const { kx::FreeBitmap(b); }
};

} // namespace

// The clamped value is never negative, so the integer conversion truncates as trunc would,
// without the branches of a rounding call (a NaN clamps to 0).
uint8_t BakeChannel8(double c)
{
    const double clamped = c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0;
    return uint8_t(int(clamped * 255.99));
}

uint16_t BakeChannel16(double c)
{
    const double clamped = c > 0.0 ? (c < 1.0 ? c : 1.0) : 0.0;
    return uint16_t(int(clamped * 65535.0));
}

// ------------------------------------------------------------------------------------------ Baker

bool Baker::Bake(HostPath& output, HostElement* element, const ShaderBakeSettings& settings,
                 TexturePathResolver* resolver, WorkerPool* pool)
{
    if (settings.width != width || settings.height != height || settings.bitsPerChannel != bitsPerChannel ||
        (reuseExisting && !settings.reuseExisting))
        dirtySum = -1;
    width = settings.width;
    height = settings.height;
    bitsPerChannel = settings.bitsPerChannel;

    if (!element || !(element->IsInstanceOf(Xbase) || element->IsInstanceOf(Mbase)))
        return false;
    HostDocument* document = resolver ? resolver->GetDocument() : nullptr;

    int32_t sum = int32_t(ObjectDirtySum(element, 0));
    if (element->IsInstanceOf(TYPE_SUBSTANCE_SHADER))
        if (HostElement* asset = GetSubstanceAsset(element, document))
            sum += int32_t(ObjectDirtySum(asset, 0));

    // A changed sum at the same frame counts as much as a new frame of a time-dependent target.
    bool changed = sum != dirtySum;
    const HostTime now = DocumentTime(document);
    if (!changed && IsTimeDependent(element) && !(now == bakeTime))
        changed = std::floor(double(bakeTime.num) * double(now.den)) != std::floor(double(now.num) * double(bakeTime.den));

    const int32_t lw = DocumentBool(document, DOCUMENT_LINEARWORKFLOW) ? 1 : 0;
    const int32_t gm = DocumentInt(document, DOCUMENT_COLORPROFILE);
    if (lw == linearWorkflow && gm == gammaMode && !changed) {
        if (lastFailed)
            return false;
        output = lastOutput;
        return true;
    }

    WorkerPool* usedPool = settings.useWorkerPool ? pool : nullptr;
    const HostString folder = CStrToHostString(settings.outputFolder.c_str());
    HostPath result;
    bool ok = false;
    const HostSamplingLibrary* lib = kx::SamplingLibrary();

    if (element->IsInstanceOf(Xbitmap)) {
        HostShader* shader = element->ToShader();
        BitmapShaderSettings bitmap;
        bitmap.Read(shader, document);
        const HostPath resolved = bitmap.file.IsEmpty() ? HostPath() : ResolveTexturePathWithFlags(resolver, bitmap.file, 9);
        const bool movie = !resolved.IsEmpty() && IsMovieFile(resolved, true);
        if (!resolved.IsEmpty() && !movie) {
            result = resolved;
            ok = true;
        } else if (settings.reuseExisting && !lastOutput.IsEmpty() && resolver->FileExists(lastOutput)) {
            result = lastOutput;
            ok = true;
        } else {
            const std::string shown = HostToStdString((movie ? resolved : bitmap.file).GetString());
            if (movie)
                LW_Log(LW_LOG_DEBUG, "Baker: Baking frame from video '%s'", shown.c_str());
            else
                LW_Log(LW_LOG_DEBUG, "Baker: Cannot resolve Bitmap Shader texture path '%s'. Attempting to Bake",
                       shown.c_str());
            const InitRenderStruct irs(document);
            bool initialised = true;
            if (settings.initialiseRender && lib) {
                lib->shaderFreeRender(shader);
                initialised = lib->shaderInitRender(shader, irs) == 0;
            }
            if (initialised) {
                HostBitmap* image = lib ? lib->shaderImage(shader) : nullptr;
                ok = image && SaveBakedBitmap(result, folder, image);
                if (!ok)
                    LW_Log(LW_LOG_DEBUG, "%s", "Baker: Could not bake Bitmap");
                if (settings.initialiseRender && lib)
                    lib->shaderFreeRender(shader);
            }
        }
    } else if (element->IsInstanceOf(TYPE_SUBSTANCE_SHADER)) {
        HostElement* asset = GetSubstanceAsset(element, document);
        const BaseContainer* assetData = asset ? asset->GetDataInstance() : nullptr;
        const bool regenerate = assetData ? assetData->GetBool(SUBSTANCEASSET_REGENERATE, true) : true;
        if ((settings.reuseExisting || !regenerate) && !lastOutput.IsEmpty() && resolver->FileExists(lastOutput)) {
            result = lastOutput;
            ok = true;
        } else {
            LW_Log(LW_LOG_DEBUG, "%s", "Baker: Baking Substance Shader");
            SubstanceBitmapRequest request;
            element->Message(MSG_SUBSTANCE_GETBITMAP, &request);
            if (request.bitmap && SaveBakedBitmap(result, folder, request.bitmap)) {
                LW_Log(LW_LOG_DEBUG, "Baker: Baked Substance Bitmap Width:%d Height:%d", request.bitmap->GetWidth(),
                       request.bitmap->GetHeight());
                ok = true;
            }
            if (request.bitmap)
                kx::FreeBitmap(request.bitmap);
        }
    } else if (settings.reuseExisting && !lastOutput.IsEmpty() && resolver->FileExists(lastOutput)) {
        result = lastOutput;
        ok = true;
    } else {
        const std::string type = HostToStdString(TypeName(element));
        LW_Log(LW_LOG_DEBUG, "Baker: Baking target '%s' Width:%d Height:%d BPP:%d %s", type.c_str(), width, height,
               bitsPerChannel, usedPool ? "+" : "");
        ok = BakeTargetToFile(result, folder, element, document, settings.initialiseRender, width, height,
                              bitsPerChannel, resolver ? resolver->GetHostContext() : nullptr, usedPool);
        if (!ok)
            LW_Log(LW_LOG_DEBUG, "Baker: Could not bake target '%s' '%s': Width:%d Height:%d BPP:%d", type.c_str(),
                   HostToStdString(element->GetName()).c_str(), width, height, bitsPerChannel);
    }

    dirtySum = sum;
    bakeTime = now;
    linearWorkflow = lw;
    gammaMode = gm;
    reuseExisting = settings.reuseExisting;
    lastFailed = !ok;
    if (!ok)
        return false;
    output = result;
    lastOutput = result;
    return true;
}

bool BakeTargetToFile(HostPath& output, const HostString& folder, HostElement* element, HostDocument* document,
                      bool initialiseRender, Int32 width, Int32 height, Int32 bitsPerChannel, void* context,
                      WorkerPool* pool)
{
    Int32 bitsPerPixel = 0, saveFlags = 0;
    // Without a folder the file would land at the file system's root.
    if (folder.IsEmpty() || !BitmapDepthOf(bitsPerChannel, bitsPerPixel, saveFlags) ||
        !BakeSizeUsable(width, height, element))
        return false;
    std::unique_ptr<HostBitmap, BitmapDeleter> bitmap(kx::AllocBitmap());
    if (!bitmap || bitmap->Init(width, height, bitsPerPixel) != IMAGERESULT_OK)
        return false;

    Sha1 digest;
    Sha1::Init(digest);
    bool sampled = false;
    if (element->IsInstanceOf(Xbase)) {
        HostShader* shader = element->ToShader();
        sampled = pool ? BakeShaderToBitmapParallel(shader, bitmap.get(), document, &digest, pool)
                       : BakeShaderToBitmap(shader, bitmap.get(), document, initialiseRender, context, &digest);
    } else if (element->IsInstanceOf(Mbase)) {
        HostMaterial* material = element->ToMaterial();
        sampled = pool ? BakeMaterialToBitmapParallel(material, bitmap.get(), document, &digest, pool)
                       : BakeMaterialToBitmap(material, bitmap.get(), document, initialiseRender, context, &digest);
    } else {
        LWKX_ASSERT(false);
    }
    if (!sampled) {
        LW_Log(LW_LOG_ERROR, "Could not sample shader. Type:%s", HostToStdString(TypeName(element)).c_str());
        return false;
    }
    const HostPath path = DigestFilePath(folder, "/LWKX-BakedShader-", digest);
    output = path;
    return WriteUnlessExists(folder, path, bitmap.get(), saveFlags);
}

bool SaveBakedBitmap(HostPath& output, const HostString& folder, const HostBitmap* bitmap)
{
    if (!bitmap || folder.IsEmpty())
        return false;
    const Int32 w = bitmap->GetWidth(), h = bitmap->GetHeight(), bpp = bitmap->GetBitsPerPixel();
    if (w < 1 || h < 1 || bpp < 24)
        return false;
    const Int32 depth = bpp == 48 || bpp == 64 ? 16 : bpp == 96 || bpp == 128 ? 32 : 8;
    const Int32 format = depth == 16 ? Int32(PIXELFORMAT_RGB_U16) : depth == 32 ? Int32(PIXELFORMAT_RGB_FLOAT) : Int32(PIXELFORMAT_RGB_U8);
    const size_t bytesPerLine = size_t(w) * size_t(bpp / 8);
    // Zeroed, so the bytes past a row's RGB pixels (a fourth channel) hash the same every time.
    std::vector<uint8_t> row(bytesPerLine, 0);
    Sha1 digest;
    Sha1::Init(digest);
    for (Int32 y = 0; y < h; ++y) {
        if (!bitmap->GetPixelRow(0, y, w, row.data(), format))
            return false;
        Sha1::Update(digest, row.data(), uint32_t(row.size()));
    }
    Int32 bitsPerPixel = 0, saveFlags = 0;
    BitmapDepthOf(depth, bitsPerPixel, saveFlags);
    const HostPath path = DigestFilePath(folder, "/LWKX-BakedBitmap-", digest);
    output = path;
    return WriteUnlessExists(folder, path, bitmap, saveFlags);
}

// --------------------------------------------------------------------------------------- sampling

namespace {

// The render data a bake initialises its target with.
struct BakeRenderData {
    explicit BakeRenderData(HostDocument* document) : irs(document) {}
    InitRenderStruct irs;
    HostString name; // "BakedShader" or "BakedMaterial"
    Int32 mode = 0;  // 11 shaders, 3 materials
    void* context = nullptr;
};

// The bytes of one pixel's RGB in a row format's channel encoding.
template <Int32 Format>
void StorePixel(uint8_t* at, const Vector& sampled, const HostSamplingLibrary& lib, const HostSampleRecord* record,
                bool convert)
{
    if constexpr (Format == PIXELFORMAT_RGB_U8) {
        const Vector c = lib.transformColor(record, sampled, convert);
        at[0] = BakeChannel8(c.x);
        at[1] = BakeChannel8(c.y);
        at[2] = BakeChannel8(c.z);
    } else if constexpr (Format == PIXELFORMAT_RGB_U16) {
        const Vector c = lib.transformColor(record, sampled, convert);
        const uint16_t w[3] = {BakeChannel16(c.x), BakeChannel16(c.y), BakeChannel16(c.z)};
        std::memcpy(at, w, sizeof w);
    } else {
        const float f[3] = {float(sampled.x), float(sampled.y), float(sampled.z)};
        std::memcpy(at, f, sizeof f);
    }
}

Int32 RowFormat(Int32 bitsPerPixel)
{
    switch (bitsPerPixel) {
    case 24:
    case 32: return PIXELFORMAT_RGB_U8;
    case 48:
    case 64: return PIXELFORMAT_RGB_U16;
    case 96:
    case 128: return PIXELFORMAT_RGB_FLOAT;
    default: return 0;
    }
}

struct ElementDestroyer {
    void operator()(HostObject* o) const
    {
        if (o)
            o->Destroy();
    }
};

} // namespace

// The state of one worker of a bake; the serial bakes use one as well.
class BakeSampler {
public:
    BakeSampler() = default;
    BakeSampler(const BakeSampler&) = delete;
    BakeSampler& operator=(const BakeSampler&) = delete;
    BakeSampler(BakeSampler&&) = default;
    ~BakeSampler()
    {
        if (lib && record)
            lib->recordFree(record);
    }

    bool Init(HostDocument* document, HostBitmap* target, Int32 mode, uint8_t* buffer, Int32 w,
              Int32 h, Int32 bpp, HostObject* object, const HostString& name, Int32 workerIndex, Int32 workerCount)
    {
        lib = kx::SamplingLibrary();
        if (!lib || bpp < 1 || !object)
            return false;
        record = lib->recordAlloc();
        if (!record)
            return false;
        pixels = buffer;
        bitmap = target;
        width = w;
        height = h;
        bitsPerPixel = bpp;
        bytesPerPixel = bpp / 8;
        convertColors = DocumentBool(document, DOCUMENT_LINEARWORKFLOW) && DocumentInt(document, DOCUMENT_COLORPROFILE) != 2;
        settings.SetInt32(SAMPLESETTING_WORKER_INDEX, workerIndex);
        settings.SetInt32(SAMPLESETTING_WORKER_COUNT, workerCount);
        renderData = std::make_unique<BakeRenderData>(document);
        renderData->name = name;
        renderData->mode = mode;
        const HostTime t = DocumentTime(document);
        record->frameRate = document ? double(document->GetFps()) : 0.0;
        record->time = Seconds(t);
        record->pixelSize[0] = 1.0 / double(w);
        record->pixelSize[1] = 1.0 / double(h);
        record->cleared = 0;
        position.p = Vector(0.0, 0.0, 0.0);
        position.n = Vector(0.0, 1.0, 0.0);
        position.d = Vector(0.5 / double(w), 0.5 / double(h), 0.0);
        position.t = Seconds(t);
        position.texflag = 3;
        return lib->recordInit(record, object, &settings);
    }

    void SetSphereDirection(Int32 column, Int32 row)
    {
        const double phi = M_PI / 2.0 - M_PI * double(row) / double(height);
        const double sinTheta = (*directions)[size_t(column)][0], cosTheta = (*directions)[size_t(column)][1];
        record->direction = Vector(std::cos(phi) * sinTheta, std::sin(phi), std::cos(phi) * cosTheta);
    }

    Vector SampleMaterial(Int32 x, Int32 y)
    {
        SetSphereDirection(x, y);
        lib->materialEvaluate(material, record);
        const Vector c = record->color;
        record->evaluated = 0;
        return c;
    }

    // The start of a row's bytes in the buffer.
    uint8_t* Line(Int32 row) const
    {
        return pixels + (singleRow ? 0 : size_t(row) * size_t(width) * size_t(bytesPerPixel));
    }

    // Samples the row into its place in the buffer.
    bool SampleRow(Int32 row, bool materialBake)
    {
        switch (RowFormat(bitsPerPixel)) {
        case PIXELFORMAT_RGB_U8: return SampleRowAs<PIXELFORMAT_RGB_U8>(row, materialBake);
        case PIXELFORMAT_RGB_U16: return SampleRowAs<PIXELFORMAT_RGB_U16>(row, materialBake);
        case PIXELFORMAT_RGB_FLOAT: return SampleRowAs<PIXELFORMAT_RGB_FLOAT>(row, materialBake);
        default: LWKX_ASSERT(false); return false;
        }
    }
    // One loop per encoding, with what stays fixed along the row held in locals: the host calls
    // between the texels could otherwise change them, so the compiler would read them again for
    // every texel.
    template <Int32 Format>
    bool SampleRowAs(Int32 row, bool materialBake)
    {
        uint8_t* line = Line(row);
        const Int32 w = width;
        const size_t step = size_t(bytesPerPixel);
        // The bytes past a pixel's RGB (a fourth channel) enter the digest as zeros.
        constexpr size_t rgbBytes = Format == PIXELFORMAT_RGB_U8 ? 3 : Format == PIXELFORMAT_RGB_U16 ? 6 : 12;
        if (step > rgbBytes)
            std::memset(line, 0, size_t(w) * step);
        const HostSamplingLibrary& host = *lib;
        HostSampleRecord* const rec = record;
        const bool convert = convertColors;
        if (materialBake) {
            for (Int32 x = 0; x < w; ++x)
                StorePixel<Format>(line + size_t(x) * step, SampleMaterial(x, row), host, rec, convert);
            return true;
        }
        HostShader* const target = shader;
        ChannelData& at = position;
        const double across = double(w), v = (double(row) + 0.5) / double(height);
        for (Int32 x = 0; x < w; ++x) {
            at.p = Vector((double(x) + 0.5) / across, v, 0.0);
            StorePixel<Format>(line + size_t(x) * step, host.shaderSample(target, at), host, rec, convert);
        }
        return true;
    }
    // Writes the row's bytes from the buffer into the bitmap; in a parallel bake only the holder
    // of the row lock (RowFinisher) writes.
    bool WriteRow(Int32 row) const
    {
        return bitmap->SetPixelRow(0, row, width, Line(row), bytesPerPixel, RowFormat(bitsPerPixel), 0);
    }

    const HostSamplingLibrary* lib = nullptr;
    HostSampleRecord* record = nullptr;
    uint8_t* pixels = nullptr;
    HostBitmap* bitmap = nullptr;
    BaseContainer settings;
    std::unique_ptr<BakeRenderData> renderData;
    Int32 width = 0, height = 0, bitsPerPixel = 0, bytesPerPixel = 0;
    bool convertColors = false;
    bool singleRow = false; // the serial bakes: pixels holds one row, reused for every row
    HostShader* shader = nullptr;
    HostMaterial* material = nullptr;
    ChannelData position;
    const std::vector<std::array<double, 2>>* directions = nullptr;
};

namespace {

std::vector<std::array<double, 2>> ColumnDirections(Int32 width)
{
    std::vector<std::array<double, 2>> table(static_cast<size_t>(width));
    for (Int32 x = 0; x < width; ++x) {
        const double theta = M_PI / 2.0 - 2.0 * M_PI * (double(x) + 0.5) / double(width);
        table[size_t(x)] = {std::sin(theta), std::cos(theta)};
    }
    return table;
}

bool BitmapUsable(const HostBitmap* bitmap)
{
    return bitmap && bitmap->GetWidth() > 0 && bitmap->GetHeight() > 0 && bitmap->GetBitsPerPixel() > 0;
}

// The serial bakes: row by row on the calling thread.
bool BakeSerial(HostElement* target, bool materialBake, HostBitmap* bitmap, HostDocument* document,
                bool initialiseRender, void* context, Sha1* digest)
{
    if (!BitmapUsable(bitmap))
        return false;
    const Int32 w = bitmap->GetWidth(), h = bitmap->GetHeight(), bpp = bitmap->GetBitsPerPixel();
    if (!RowFormat(bpp)) {
        LW_Log(LW_LOG_DEBUG, "%s", "Unknown Bit-Depth");
        return false;
    }
    std::unique_ptr<HostObject, ElementDestroyer> object(HostObject::Alloc(Ocamera));
    if (!object)
        return false;
    std::vector<uint8_t> row(size_t(w) * size_t(bpp / 8), 0);
    BakeSampler sampler;
    if (!sampler.Init(document, bitmap, materialBake ? 3 : 11, row.data(), w, h, bpp, object.get(),
                      CStrToHostString(materialBake ? "BakedMaterial" : "BakedShader"), 0, 1))
        return false;
    sampler.renderData->context = context;
    sampler.singleRow = true;
    const HostSamplingLibrary& lib = *sampler.lib;
    const auto directions = materialBake ? ColumnDirections(w) : std::vector<std::array<double, 2>>();
    sampler.directions = &directions;
    if (materialBake)
        sampler.material = target->ToMaterial();
    else
        sampler.shader = target->ToShader();

    if (initialiseRender) {
        if (materialBake) {
            lib.materialFreeRender(sampler.material);
            if (lib.materialInitRender(sampler.material, sampler.renderData->irs) != 0)
                return false;
            if (lib.materialQuery(sampler.material) < 0)
                lib.materialPrepare(sampler.material, sampler.record, 0);
        } else {
            lib.shaderFreeRender(sampler.shader);
            if (lib.shaderInitRender(sampler.shader, sampler.renderData->irs) != 0)
                return false;
        }
    }
    bool ok = true;
    for (Int32 y = 0; y < h && ok; ++y) {
        ok = sampler.SampleRow(y, materialBake) && sampler.WriteRow(y);
        if (ok && digest)
            Sha1::Update(*digest, row.data(), uint32_t(row.size()));
    }
    if (initialiseRender) {
        if (materialBake)
            lib.materialFreeRender(sampler.material);
        else
            lib.shaderFreeRender(sampler.shader);
    }
    return ok;
}

// Writes the rows of a parallel bake into the bitmap and feeds them to the digest, top row first,
// while the other rows are still being sampled: hashing and writing overlap sampling instead of
// following it, and no worker ever waits for the row lock. Whoever finishes a row tries to take
// the lock and then writes and feeds every finished row from the first one not yet written; a
// worker that finds the lock taken goes on sampling, and the holder looks again after letting it
// go, so a row finished meanwhile is not left for the end.
class RowFinisher {
public:
    RowFinisher(const BakeSampler& sampler, Sha1* digest, Int32 rows)
        : m_sampler(sampler), m_digest(digest), m_rowBytes(size_t(sampler.width) * size_t(sampler.bytesPerPixel)),
          m_rows(rows), m_done(std::make_unique<std::atomic<bool>[]>(size_t(rows)))
    {
    }
    // False when a row write failed.
    bool Finished(Int32 row)
    {
        // Sequentially consistent: the holder's look after letting go must see a row whose
        // finisher found the lock taken.
        m_done[size_t(row)].store(true);
        for (;;) {
            if (m_locked.exchange(true))
                return true;
            Int32 next = m_next;
            bool ok = true;
            for (; next < m_rows && m_done[size_t(next)].load(); ++next)
                if (!(ok = Write(next)))
                    break;
            m_next = next;
            m_locked.store(false);
            if (!ok)
                return false;
            if (next >= m_rows || !m_done[size_t(next)].load())
                return true;
        }
    }
    // After the loop, on the calling thread: the rows no worker wrote. A row the loop never
    // sampled (a cancelled loop) fails the bake rather than entering the file as black.
    bool FinishRest()
    {
        for (; m_next < m_rows; ++m_next)
            if (!m_done[size_t(m_next)].load() || !Write(m_next))
                return false;
        return true;
    }

private:
    bool Write(Int32 row)
    {
        if (!m_sampler.WriteRow(row))
            return false;
        if (m_digest)
            Sha1::Update(*m_digest, m_sampler.Line(row), uint32_t(m_rowBytes));
        return true;
    }

    const BakeSampler& m_sampler; // any of the bake's samplers: they share the buffer and the bitmap
    Sha1* m_digest;
    size_t m_rowBytes;
    Int32 m_rows;
    std::unique_ptr<std::atomic<bool>[]> m_done;
    std::atomic<bool> m_locked{false}; // the row lock: whoever holds it writes
    Int32 m_next = 0;                  // the first row not written; only the lock's holder touches it
};

struct ParallelBake {
    std::vector<BakeSampler>* samplers = nullptr;
    RowFinisher* finisher = nullptr;
    bool materialBake = false;
    std::atomic<bool> failed{false};
};

bool BakeParallel(HostElement* target, bool materialBake, HostBitmap* bitmap, HostDocument* document, Sha1* digest,
                  WorkerPool* pool)
{
    const HostSamplingLibrary* lib = kx::SamplingLibrary();
    if (!pool || !pool->queue || !lib) {
        LWKX_ASSERT(pool && pool->queue);
        return false;
    }
    if (!BitmapUsable(bitmap))
        return false;
    const Int32 w = bitmap->GetWidth(), h = bitmap->GetHeight(), bpp = bitmap->GetBitsPerPixel();
    const Int32 n = std::max(1, lib->queueWorkerCount(pool->queue));
    std::unique_ptr<HostObject, ElementDestroyer> object(HostObject::Alloc(Ocamera));
    if (!object)
        return false;
    // Not cleared here: every row is written whole by its sampler, so the pages are first touched
    // by the workers rather than all by this thread before the loop.
    const auto pixels = std::make_unique_for_overwrite<uint8_t[]>(size_t(w) * size_t(h) * size_t(bpp / 8));
    std::vector<BakeSampler> samplers(static_cast<size_t>(n));
    const HostString name = CStrToHostString(materialBake ? "BakedMaterial" : "BakedShader");
    for (Int32 i = 0; i < n; ++i)
        if (!samplers[size_t(i)].Init(document, bitmap, materialBake ? 3 : 11, pixels.get(), w, h, bpp,
                                      object.get(), name, i, n))
            return false;
    const auto directions = materialBake ? ColumnDirections(w) : std::vector<std::array<double, 2>>();
    for (BakeSampler& s : samplers) {
        s.directions = &directions;
        if (materialBake)
            s.material = target->ToMaterial();
        else
            s.shader = target->ToShader();
    }
    BakeSampler& first = samplers.front();
    if (materialBake) {
        lib->materialFreeRender(first.material);
        if (lib->materialInitRender(first.material, first.renderData->irs) != 0)
            return false;
        if (lib->materialQuery(first.material) < 0)
            for (BakeSampler& s : samplers)
                lib->materialPrepare(s.material, s.record, 0);
    } else {
        lib->shaderFreeRender(first.shader);
        if (lib->shaderInitRender(first.shader, first.renderData->irs) != 0)
            return false;
    }

    ParallelBake job;
    job.samplers = &samplers;
    job.materialBake = materialBake;
    auto body = [](void* userData, Int64 begin, Int64 end, Int32 worker) {
        auto& j = *static_cast<ParallelBake*>(userData);
        if (worker < 0 || size_t(worker) >= j.samplers->size()) {
            LWKX_ASSERT(false);
            j.failed.store(true);
            return;
        }
        BakeSampler& s = (*j.samplers)[size_t(worker)];
        for (Int64 row = begin; row < end && !j.failed.load(std::memory_order_relaxed); ++row) {
            if (!s.SampleRow(Int32(row), j.materialBake) || !j.finisher->Finished(Int32(row)))
                j.failed.store(true);
        }
    };
    RowFinisher finisher(first, digest, h);
    job.finisher = &finisher;
    const bool ok = lib->parallelForWorkers(pool->queue, h, 1, body, &job) && !job.failed.load() &&
                    finisher.FinishRest();
    if (materialBake)
        lib->materialFreeRender(first.material);
    else
        lib->shaderFreeRender(first.shader);
    return ok;
}

} // namespace

bool BakeShaderToBitmap(HostShader* shader, HostBitmap* bitmap, HostDocument* document, bool initialiseRender,
                        void* context, Sha1* digest)
{
    return shader && BakeSerial(shader, false, bitmap, document, initialiseRender, context, digest);
}

bool BakeShaderToBitmapParallel(HostShader* shader, HostBitmap* bitmap, HostDocument* document, Sha1* digest,
                                WorkerPool* pool)
{
    return shader && BakeParallel(shader, false, bitmap, document, digest, pool);
}

bool BakeMaterialToBitmap(HostMaterial* material, HostBitmap* bitmap, HostDocument* document,
                          bool initialiseRender, void* context, Sha1* digest)
{
    return material && BakeSerial(material, true, bitmap, document, initialiseRender, context, digest);
}

bool BakeMaterialToBitmapParallel(HostMaterial* material, HostBitmap* bitmap, HostDocument* document,
                                  Sha1* digest, WorkerPool* pool)
{
    return material && BakeParallel(material, true, bitmap, document, digest, pool);
}
