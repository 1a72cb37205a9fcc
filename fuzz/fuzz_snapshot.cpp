// Snapshot files from outside: the first byte picks the reader of the rest, the stream header,
// the value lists, the AOV block, the entries' regroup, or the multi-part EXR loader. A reader
// refuses or answers; what it accepts writes back and reads again the same.
#include "RenderView/SnapshotFile.h"

#include <lw/lwimagefile.h>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Gives the stored form as bytes, which lets CheckStream compare two files by everything
// WriteSnapshotStream stores instead of field by field.
QByteArray Written(const SnapshotStreamFile& file)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QDataStream stream(&buffer);
    WriteSnapshotStream(stream, file);
    return bytes;
}

void CheckStream(QByteArray bytes, bool topFirst)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    SnapshotStreamFile file;
    if (!ReadSnapshotStream(&buffer, topFirst, file))
        return;
    // Both sides are widened before the product is taken. In 32 bits, 65536 by 65536 would wrap to
    // 0 and match an empty preview.
    if (file.preview.size() != size_t(file.previewWidth) * size_t(file.previewHeight))
        Fail("a preview whose pixels do not match its size");
    // A record may come without pixels whatever its size says; only one that has pixels is
    // measured against its width and height.
    for (const SnapshotAovRecord& r : file.aovs.records)
        if (!r.pixels.empty() && r.pixels.size() != size_t(r.width) * size_t(r.height))
            Fail("an AOV record whose pixels do not match its size");
    // Stored top first, the accepted file reads back as it was.
    const QByteArray again = Written(file);
    // The second buffer gets its own array, and the untouched one stays for the comparison. The
    // reading back passes true even when the first reading passed false, because the written form
    // has one row order.
    QByteArray copy = again;
    QBuffer second(&copy);
    second.open(QIODevice::ReadOnly);
    SnapshotStreamFile back;
    if (!ReadSnapshotStream(&second, true, back) || Written(back) != again)
        Fail("an accepted snapshot that does not write back the same");
}

void CheckRegroup(SnapshotStreamReader& reader)
{
    SnapshotValueLists lists;
    if (!reader.ReadValueLists(lists))
        return;
    const auto entries = RebuildSnapshotEntries(lists);
    if (entries.size() > size_t(lists.names.size()))
        Fail("more entries than names");
    SnapshotEntryMap map = MakeSnapshotEntryMap(entries);
    const LWBlockSinkMetadataEntry n = LookupSnapshotEntry(map, "Number of AOVs");
    // The count is taken only from an entry of integer type; any other type counts as no AOVs.
    const int32_t count = n.type == LWBlockSinkMetadataEntry::kInt ? n.intValue : 0;
    // The count comes from the input, so the loop stops at 64: a stored 2147483647 costs 64
    // lookups, and a negative count costs none.
    for (int32_t i = 0; i < count && i < 64; ++i)
        LookupSnapshotEntry(map, SnapshotAovKey(size_t(i), "_pixelType"));
    const auto flat = MakeSnapshotValueLists(entries);
    // Only the number of entries is compared after flattening and rebuilding, not their contents.
    if (RebuildSnapshotEntries(flat).size() != entries.size())
        Fail("rebuilt entries that do not flatten and rebuild the same");
}

// The loader takes a path, so the bytes go through a temporary file. The path is a writable array
// because mkstemp puts the unique name in place of the X's.
void CheckExr(const uint8_t* data, size_t size)
{
    char path[] = "/tmp/fuzz_snapshot_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return;
    // A short write skips the loader, as a cut file would not be the input, but the file is still
    // removed below.
    const bool written = write(fd, data, size) == ssize_t(size);
    close(fd);
    if (written) {
        int32_t w = 0, h = 0;
        LWArray<LWVector4*> images;
        LWArray<LWBlockSinkMetadataEntry> entries;
        LWArray<LWString> names;
        LWArray<int32_t> ints;
        if (LW_Utility_ImageLoad_MultiPart(path, w, h, images, entries, names, ints)) {
            if (w <= 0 || h <= 0 || images.size() != names.size() || images.size() != ints.size())
                Fail("an EXR accepted without a size or with parts that do not match");
            // The images belong to the caller once the load succeeds and are released here one by
            // one. After a refusal nothing releases them, which is why the list must then be
            // empty.
            for (LWVector4* p : images)
                LW_Utility_ImageDelete(p);
        } else if (!images.empty()) {
            Fail("a refused EXR that returned parts");
        }
    }
    unlink(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte modulo 5 picks the reader, so 13 % 5 = 3 goes to the last branch,
    // CheckRegroup. The remaining bytes are the reader's whole input.
    const int kind = data[0] % 5;
    QByteArray bytes(reinterpret_cast<const char*>(data + 1), int(size - 1));
    if (kind == 4) {
        CheckExr(data + 1, size - 1);
        return 0;
    }
    if (kind == 0) {
        CheckStream(bytes, true);
        // The same bytes are read again with the other row order, each time from a fresh buffer,
        // since the array is passed by value.
        CheckStream(bytes, false);
        return 0;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    SnapshotStreamReader reader(&buffer);
    if (kind == 1) {
        int32_t w = 0, h = 0;
        reader.ReadPreview(w, h, nullptr);
    } else if (kind == 2) {
        // The counts must agree only when the reader reports success; a block that it gave up on
        // may hold fewer records than names.
        SnapshotAovBlock block;
        if (reader.ReadAovBlock(block, true) && block.records.size() != size_t(block.names.size()))
            Fail("an AOV block read whole without a record per name");
    } else {
        CheckRegroup(reader);
    }
    return 0;
}
