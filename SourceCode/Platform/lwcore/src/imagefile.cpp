// Multi-part EXR images with metadata entries (OpenEXR) and plain pictures (OpenImageIO).
#include "lw/lwimagefile.h"
#include "lw/lwcore.h"

#include "exrcheck/exrcheck.h"
#include "exrcheck/openimage.h"

#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfInputPart.h>
#include <OpenEXR/ImfIntAttribute.h>
#include <OpenEXR/ImfFloatAttribute.h>
#include <OpenEXR/ImfFloatVectorAttribute.h>
#include <OpenEXR/ImfMultiPartInputFile.h>
#include <OpenEXR/ImfMultiPartOutputFile.h>
#include <OpenEXR/ImfOutputPart.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStringAttribute.h>
#include <OpenEXR/ImfStringVectorAttribute.h>
#include <OpenEXR/ImfVecAttribute.h>
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

// Saves and loads stacks of equally sized float RGBA images as multi-part EXR files, and loads
// single pictures of other kinds into the same pixel layout. The saver puts one image in each part
// and all metadata entries in the first part's header: a list of names fixes their order, and
// numbered attributes hold their values. The loader reverses this, but first weighs the header and
// the unpacked size against the size of the file, before it allocates pixels. Loaded pixels are
// new[] arrays that pass to the caller, who gives each back through the delete function at the
// end.
constexpr const char* kOrderAttribute = "lwMetadataNames";
// Optional in each part's header. When it is absent, the loader derives a number from the part's
// channels instead.
constexpr const char* kPartIntAttribute = "lwPartInteger";
// The largest image the loader accepts (4 floats a pixel).
constexpr int64_t kMaxPixels = 134217727;

// A part lies inside the first part's window when all its columns do and one of its rows does:
// it is read into the first part's frame, which cannot hold anything else.
bool InsideFirstPart(const Imath::Box2i& dw, const Imath::Box2i& dw0)
{
    // Columns must fit completely because readPixels can limit rows but not columns: a wider part
    // would write past its row in the buffer. Rows need only overlap, since the loader clips them.
    // With a first window of rows 0 to 99, a part of rows 90 to 149 passes and one of rows 100 to
    // 149 does not.
    return dw.min.x >= dw0.min.x && dw.max.x <= dw0.max.x && dw.min.x <= dw.max.x && dw.min.y <= dw0.max.y &&
           dw.max.y >= dw0.min.y && dw.min.y <= dw.max.y;
}

// OpenEXR allocates what a header attribute declares: a file whose attributes outgrow it is refused first.
bool HeaderFits(const char* path)
{
    std::string error;
    if (exrcheck::PixelsFitFile(path, error, exrcheck::Windows::Data))
        return true;
    LW_Log(LW_LOG_ERROR, "%s", error.c_str());
    return false;
}

// Accepts flat scanline and tiled parts only, so deep parts are skipped. A header without a type
// attribute counts as flat, as ordinary single-part files may carry none.
bool ReadablePart(const Imf::Header& header)
{
    return !header.hasType() || header.type() == Imf::SCANLINEIMAGE || header.type() == Imf::TILEDIMAGE;
}

// The writer and the reader must build the same key from an entry's position in the name list:
// entry 0 is "lwMetadata.0". Changing the pattern makes the values of existing files unreadable.
std::string EntryAttribute(size_t i)
{
    return "lwMetadata." + std::to_string(i);
}

// The attribute's type is the only record of the entry's kind, so each case here needs its
// counterpart in ReadEntry. Four floats go into a float vector, which ReadEntry recognises by its
// length.
void AddEntry(Imf::Header& header, size_t i, const LWBlockSinkMetadataEntry& e)
{
    const std::string key = EntryAttribute(i);
    const LWVector4& v = e.vectorValue;
    switch (e.type) {
    case LWBlockSinkMetadataEntry::kString:
        header.insert(key, Imf::StringAttribute(e.stringValue));
        break;
    case LWBlockSinkMetadataEntry::kInt:
        header.insert(key, Imf::IntAttribute(e.intValue));
        break;
    case LWBlockSinkMetadataEntry::kFloat:
        header.insert(key, Imf::FloatAttribute(e.floatValue));
        break;
    case LWBlockSinkMetadataEntry::kFloat2:
        header.insert(key, Imf::V2fAttribute(Imath::V2f(v.x, v.y)));
        break;
    case LWBlockSinkMetadataEntry::kFloat3:
        header.insert(key, Imf::V3fAttribute(Imath::V3f(v.x, v.y, v.z)));
        break;
    case LWBlockSinkMetadataEntry::kFloat4:
        header.insert(key, Imf::FloatVectorAttribute(std::vector<float>{v.x, v.y, v.z, v.w}));
        break;
    default:
        // An entry of another kind keeps its name (in the order attribute) only.
        break;
    }
}

// Tries each attribute type in turn; findTypedAttribute gives null both for a missing key and for
// another type. An entry with no usable value, including a float vector whose length is not 4,
// still comes back with its name and kNone, so the list keeps its length and order.
LWBlockSinkMetadataEntry ReadEntry(const Imf::Header& header, size_t i, const std::string& name)
{
    LWBlockSinkMetadataEntry e;
    e.name = name;
    const std::string key = EntryAttribute(i);
    if (auto* s = header.findTypedAttribute<Imf::StringAttribute>(key)) {
        e.type = LWBlockSinkMetadataEntry::kString;
        e.stringValue = s->value();
    } else if (auto* n = header.findTypedAttribute<Imf::IntAttribute>(key)) {
        e.type = LWBlockSinkMetadataEntry::kInt;
        e.intValue = n->value();
    } else if (auto* f = header.findTypedAttribute<Imf::FloatAttribute>(key)) {
        e.type = LWBlockSinkMetadataEntry::kFloat;
        e.floatValue = f->value();
    } else if (auto* v2 = header.findTypedAttribute<Imf::V2fAttribute>(key)) {
        e.type = LWBlockSinkMetadataEntry::kFloat2;
        e.vectorValue = {v2->value().x, v2->value().y, 0.0f, 0.0f};
    } else if (auto* v3 = header.findTypedAttribute<Imf::V3fAttribute>(key)) {
        e.type = LWBlockSinkMetadataEntry::kFloat3;
        e.vectorValue = {v3->value().x, v3->value().y, v3->value().z, 0.0f};
    } else if (auto* v4 = header.findTypedAttribute<Imf::FloatVectorAttribute>(key);
               v4 && v4->value().size() == 4) {
        e.type = LWBlockSinkMetadataEntry::kFloat4;
        const auto& x = v4->value();
        e.vectorValue = {x[0], x[1], x[2], x[3]};
    } else {
        e.type = LWBlockSinkMetadataEntry::kNone;
    }
    return e;
}

// The channel of a part that stands for one of R, G, B, A: "R" or "<layer>.R".
const char* FindChannel(const Imf::ChannelList& channels, const char* letter, std::string& store)
{
    // The first match in the list's order wins, and case counts: "diffuse.R" matches "R",
    // "diffuse.r" does not. The name is copied to store because the returned pointer must outlive
    // the local string; it stays valid only while the caller leaves store alone.
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        const std::string n = it.name();
        const size_t dot = n.rfind('.');
        const std::string last = dot == std::string::npos ? n : n.substr(dot + 1);
        if (last == letter) {
            store = n;
            return store.c_str();
        }
    }
    return nullptr;
}

void FreeAll(LWArray<LWVector4*>& images)
{
    for (LWVector4* p : images)
        delete[] p;
    images.clear();
}

} // namespace

// Each image must hold width * height pixels; the arrays are only read and stay the caller's.
// partNames and partInts may be null or shorter than images: a part without a name becomes
// "part_<index>", and one without an integer gets no attribute.
bool LW_Utility_ImageSave_MultiPart(const char* path, const LWArray<LWVector4*>& images, int32_t width,
                                    int32_t height, const LWArray<LWBlockSinkMetadataEntry>& entries,
                                    const LWArray<LWString>* partNames, const LWArray<int32_t>* partInts)
{
    if (!path || !*path || images.empty() || width <= 0 || height <= 0)
        return false;
    for (const LWVector4* p : images)
        if (!p)
            return false;
    const std::string target = path;
    // Everything is written beside the target and renamed at the end, so a failed write leaves a
    // file already at the target untouched.
    const std::string partial = target + ".partial";
    try {
        std::vector<Imf::Header> headers;
        for (size_t i = 0; i < images.size(); ++i) {
            Imf::Header h(width, height);
            h.compression() = Imf::ZIP_COMPRESSION;
            std::string name = partNames && i < partNames->size() && !(*partNames)[i].empty()
                                   ? (*partNames)[i].str()
                                   : "part_" + std::to_string(i);
            // Part names must differ.
            for (const Imf::Header& other : headers)
                if (other.name() == name)
                    name += "_" + std::to_string(i);
            h.setName(name);
            h.setType(Imf::SCANLINEIMAGE);
            for (const char* c : {"R", "G", "B", "A"})
                h.channels().insert(c, Imf::Channel(Imf::FLOAT));
            if (partInts && i < partInts->size())
                h.insert(kPartIntAttribute, Imf::IntAttribute((*partInts)[i]));
            // Entries go into the first header only, which is the only one the loader searches for
            // them.
            if (i == 0) {
                std::vector<std::string> names;
                for (size_t e = 0; e < entries.size(); ++e) {
                    names.push_back(entries[e].name);
                    AddEntry(h, e, entries[e]);
                }
                h.insert(kOrderAttribute, Imf::StringVectorAttribute(names));
            }
            headers.push_back(std::move(h));
        }
        {
            // The enclosing block matters: the file object must be destroyed, which completes and
            // closes the file, before the rename below.
            Imf::MultiPartOutputFile file(partial.c_str(), headers.data(), int(headers.size()));
            const size_t xs = sizeof(LWVector4);
            const size_t ys = xs * size_t(width);
            for (size_t i = 0; i < images.size(); ++i) {
                Imf::OutputPart part(file, int(i));
                Imf::FrameBuffer fb;
                // Slices point straight into the caller's pixels, without a copy. The offsets 0,
                // 4, 8 and 12 rely on LWVector4 being four packed floats in the order x, y, z, w.
                // At 16 bytes a pixel, a width of 1920 gives a row stride of 30720.
                char* base = reinterpret_cast<char*>(images[i]);
                fb.insert("R", Imf::Slice(Imf::FLOAT, base, xs, ys));
                fb.insert("G", Imf::Slice(Imf::FLOAT, base + 4, xs, ys));
                fb.insert("B", Imf::Slice(Imf::FLOAT, base + 8, xs, ys));
                fb.insert("A", Imf::Slice(Imf::FLOAT, base + 12, xs, ys));
                part.setFrameBuffer(fb);
                part.writePixels(height);
            }
        }
        std::error_code ec;
        std::filesystem::rename(partial, target, ec);
        if (ec) {
            std::filesystem::remove(partial, ec);
            return false;
        }
        return true;
    } catch (const std::exception&) {
        // OpenEXR reports failures by exceptions, which end here as false. The error_code overload
        // keeps the removal from throwing when no partial file was created.
        std::error_code ec;
        std::filesystem::remove(partial, ec);
        return false;
    }
}

// On success images, partNames and partInts run in parallel, one element per part read. Skipped
// parts leave no gap, so an index here may differ from the part's number in the file. On failure
// the outputs are empty and the sizes 0.
bool LW_Utility_ImageLoad_MultiPart(const char* path, int32_t& width, int32_t& height, LWArray<LWVector4*>& images,
                                    LWArray<LWBlockSinkMetadataEntry>& entries, LWArray<LWString>& partNames,
                                    LWArray<int32_t>& partInts)
{
    width = height = 0;
    images.clear();
    entries.clear();
    partNames.clear();
    partInts.clear();
    if (!path || !*path)
        return false;
    // Must come before the MultiPartInputFile below, whose constructor already reads the headers
    // and their attributes.
    if (!HeaderFits(path))
        return false;
    try {
        Imf::MultiPartInputFile file(path);
        const int parts = file.parts();
        if (parts < 1)
            return false;
        const Imath::Box2i dw0 = file.header(0).dataWindow();
        // Widened to 64 bits first, since the difference of two int coordinates can overflow an
        // int.
        const int64_t w = int64_t(dw0.max.x) - dw0.min.x + 1;
        const int64_t h = int64_t(dw0.max.y) - dw0.min.y + 1;
        // At 16 bytes a pixel the limit is 2147483632 bytes, just under 2^31: 16384 x 8192 is one
        // pixel too many.
        if (w <= 0 || h <= 0 || w * h > kMaxPixels)
            return false;
        // Uses the same two tests as the reading loop, so the budget covers exactly the parts that
        // will be allocated. Keep both in step. Ten parts of 1920 x 1080 count as 331776000 bytes.
        uint64_t kept = 0;
        for (int p = 0; p < parts; ++p)
            if (ReadablePart(file.header(p)) && InsideFirstPart(file.header(p).dataWindow(), dw0))
                ++kept;
        std::error_code ec;
        const uint64_t fileBytes = std::filesystem::file_size(path, ec);
        // Every part is held at the first part's size.
        const uint64_t budget = exrcheck::UnpackBudget(ec ? 0 : fileBytes);
        const uint64_t unpacked = kept * uint64_t(w) * uint64_t(h) * sizeof(LWVector4);
        if (unpacked > budget) {
            LW_Log(LW_LOG_ERROR,
                   "Cannot read '%s': %llu parts of %lld x %lld pixels unpack to %llu MB, more than the %llu MB a "
                   "file of %llu bytes may hold",
                   path, (unsigned long long)kept, (long long)w, (long long)h,
                   (unsigned long long)(unpacked >> 20), (unsigned long long)(budget >> 20),
                   (unsigned long long)fileBytes);
            return false;
        }
        for (int p = 0; p < parts; ++p) {
            const Imf::Header& header = file.header(p);
            const Imath::Box2i dw = header.dataWindow();
            if (!ReadablePart(header) || !InsideFirstPart(dw, dw0))
                continue;
            // Every part is read at the first part's size, placed at its own data window.
            std::unique_ptr<LWVector4[]> pixels(new LWVector4[size_t(w * h)]());
            // These strings own the names that cr, cg, cb and ca point to, so they must live as
            // long as the pointers are used.
            std::string r, g, b, a;
            const char* cr = FindChannel(header.channels(), "R", r);
            const char* cg = FindChannel(header.channels(), "G", g);
            const char* cb = FindChannel(header.channels(), "B", b);
            const char* ca = FindChannel(header.channels(), "A", a);
            std::string lone;
            int channelCount = 0;
            for (auto it = header.channels().begin(); it != header.channels().end(); ++it) {
                if (channelCount == 0)
                    lone = it.name();
                ++channelCount;
            }
            const size_t xs = sizeof(LWVector4);
            const size_t ys = xs * size_t(w);
            // The slice's origin is pixel (0, 0) of the first part's window.
            char* origin = reinterpret_cast<char*>(pixels.get()) - int64_t(dw0.min.x) * int64_t(xs) -
                           int64_t(dw0.min.y) * int64_t(ys);
            // OpenEXR places pixel (x, y) at base + x * xs + y * ys in the file's own coordinates.
            // With a first window starting at (100, 50), the shifted origin makes pixel (100, 50)
            // land on the first element of the buffer.
            Imf::FrameBuffer fb;
            // Without any of R, G and B, the first channel listed, such as a lone "Z", is read
            // into x and copied to y and z after the read. If only some colours are present, the
            // others stay 0 from the zeroed buffer.
            const bool grey = !cr && !cg && !cb && channelCount >= 1;
            if (grey) {
                fb.insert(lone, Imf::Slice(Imf::FLOAT, origin, xs, ys));
            } else {
                if (cr)
                    fb.insert(cr, Imf::Slice(Imf::FLOAT, origin, xs, ys));
                if (cg)
                    fb.insert(cg, Imf::Slice(Imf::FLOAT, origin + 4, xs, ys));
                if (cb)
                    fb.insert(cb, Imf::Slice(Imf::FLOAT, origin + 8, xs, ys));
            }
            // Without an alpha channel, the slice's fill value sets alpha to 1 on the pixels read.
            // Pixels outside the part's own window are not touched and keep alpha 0.
            fb.insert(ca ? ca : "A", Imf::Slice(Imf::FLOAT, origin + 12, xs, ys, 1, 1, ca ? 0.0 : 1.0));
            Imf::InputPart part(file, p);
            part.setFrameBuffer(fb);
            // Reads only the rows both windows share; InsideFirstPart has made sure there is at
            // least one.
            part.readPixels(std::max(dw.min.y, dw0.min.y), std::min(dw.max.y, dw0.max.y));
            if (grey)
                for (int64_t i = 0; i < w * h; ++i)
                    pixels[size_t(i)].y = pixels[size_t(i)].z = pixels[size_t(i)].x;
            // Ownership moves to the list only after the read has succeeded; until then the
            // unique_ptr frees the buffer if OpenEXR throws.
            images.push_back(pixels.release());
            partNames.push_back(LWString(header.hasName() ? header.name() : "part_" + std::to_string(p)));
            // Without a stored integer, a part with one lone channel gets 5, a part with alpha 1,
            // and the rest 3.
            if (auto* n = header.findTypedAttribute<Imf::IntAttribute>(kPartIntAttribute))
                partInts.push_back(n->value());
            else
                partInts.push_back(grey && channelCount == 1 ? 5 : (ca ? 1 : 3));
        }
        if (images.empty())
            return false;
        // A file without the name list still loads, with no entries.
        if (auto* order = file.header(0).findTypedAttribute<Imf::StringVectorAttribute>(kOrderAttribute)) {
            const auto& names = order->value();
            for (size_t i = 0; i < names.size(); ++i)
                entries.push_back(ReadEntry(file.header(0), i, names[i]));
        }
        width = int32_t(w);
        height = int32_t(h);
        return true;
    } catch (const std::exception&) {
        // Parts read before the exception are already in the list as raw pointers, so they are
        // deleted here.
        FreeAll(images);
        entries.clear();
        partNames.clear();
        partInts.clear();
        width = height = 0;
        return false;
    }
}

// Returns a new[] array for the caller to release with LW_Utility_ImageDelete, or null with both
// sizes 0.
LWVector4* LW_Utility_ImageLoad(const char* path, int32_t& width, int32_t& height)
{
    width = height = 0;
    if (!path || !*path)
        return nullptr;
    std::string error;
    auto in = exrcheck::OpenWithinBudget(path, error);
    if (!in) {
        LW_Log(LW_LOG_ERROR, "%s", error.c_str());
        return nullptr;
    }
    const OIIO::ImageSpec spec = in->spec();
    const int64_t w = spec.width, h = spec.height;
    if (w <= 0 || h <= 0 || w * h > kMaxPixels || spec.nchannels < 1) {
        in->close();
        return nullptr;
    }
    const int nc = spec.nchannels;
    std::vector<float> raw(size_t(w * h) * size_t(nc));
    if (!in->read_image(0, 0, 0, nc, OIIO::TypeDesc::FLOAT, raw.data())) {
        in->close();
        return nullptr;
    }
    in->close();
    // Allocated after the last failure return, so no path above has to free it.
    auto* out = new LWVector4[size_t(w * h)];
    for (size_t i = 0; i < size_t(w * h); ++i) {
        const float* p = raw.data() + i * size_t(nc);
        // Three or more channels are taken as R, G, B and alpha by position, and those past the
        // fourth are dropped. One or two are grey with optional alpha: {0.5, 0.25} becomes {0.5,
        // 0.5, 0.5, 0.25}. Missing alpha is 1.
        if (nc >= 3)
            out[i] = {p[0], p[1], p[2], nc >= 4 ? p[3] : 1.0f};
        else
            out[i] = {p[0], p[0], p[0], nc == 2 ? p[1] : 1.0f};
    }
    width = int32_t(w);
    height = int32_t(h);
    return out;
}

// Also the counterpart for each array LW_Utility_ImageLoad_MultiPart hands out, as both loaders
// allocate with new[]. Null is allowed.
void LW_Utility_ImageDelete(LWVector4* image)
{
    delete[] image;
}
