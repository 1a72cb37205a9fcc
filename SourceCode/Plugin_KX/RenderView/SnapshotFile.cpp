/*
 * Writes and reads snapshot stream files, and holds the helpers that name them, size their
 * previews and turn metadata entries into typed lists and back. A stream is a preview, eight value
 * lists and, optionally, an AOV block with two name lists and one record per name. Nothing in it
 * labels these parts, so the Write functions and SnapshotStreamReader must keep the same order and
 * widths. The reader checks sizes against the bytes left before it takes memory, and after one
 * failure its later reads fail too.
 */
#include "RenderView/SnapshotFile.h"

#include "RenderView/ImageHelpers.h"

#include <QDataStream>
#include <QDir>
#include <QFileInfo>
#include <QIODevice>

#include <algorithm>
#include <cstring>

SnapshotFileKind SnapshotKindOfSuffix(const QString& suffix, bool* topRowFirst)
{
    if (topRowFirst)
        *topRowFirst = false;
    // "lwsnap2" contains "lwsnap", so one test covers both forms and the inner one tells their row
    // order apart. Substrings are tested because a complete suffix starts at the first dot:
    // a.b.png gives "b.png".
    if (suffix.contains(QLatin1String("lwsnap"))) {
        if (topRowFirst)
            *topRowFirst = suffix.contains(QLatin1String("lwsnap2"));
        return SnapshotFileKind::Stream;
    }
    if (suffix.contains(QLatin1String("exr")))
        return SnapshotFileKind::Exr;
    if (suffix.contains(QLatin1String("png")) || suffix.contains(QLatin1String("jpg")) ||
        suffix.contains(QLatin1String("tif")))
        return SnapshotFileKind::Picture;
    return SnapshotFileKind::Other;
}

SnapshotFileKind SnapshotKindOf(const QFileInfo& file, bool* topRowFirst)
{
    return SnapshotKindOfSuffix(file.completeSuffix(), topRowFirst);
}

void ComputeSnapshotPreviewSize(int32_t width, int32_t height, int32_t& previewWidth, int32_t& previewHeight)
{
    previewWidth = previewHeight = 0;
    if (width <= 0 || height <= 0)
        return;
    // The longer side gets its full preview size and the other follows the ratio, truncated. For
    // 1920 x 1080 the ratio is 0.5625, so the height is 0.5625 of kSnapshotPreviewWidth. A square
    // takes the second branch and is bound by the preview height.
    if (width > height) {
        const float ratio = float(height) / float(width);
        previewWidth = kSnapshotPreviewWidth;
        previewHeight = int32_t(float(kSnapshotPreviewWidth) * ratio);
    } else {
        const float ratio = float(width) / float(height);
        previewHeight = kSnapshotPreviewHeight;
        previewWidth = int32_t(float(kSnapshotPreviewHeight) * ratio);
    }
}

// Time counts in steps of 100 ms: 1234567 ms gives "12345_".
QString SnapshotStem(int64_t msecs)
{
    return QStringLiteral("%1_").arg(qlonglong(msecs / 100));
}

QString NextFreeSnapshotStem(const QString& folder, const QString& tail, int64_t msecs)
{
    // Any snapshot of the stem counts, so that an EXR taken after a stream snapshot in the
    // same 100 ms still sorts after it.
    const QDir dir(folder);
    int64_t n = msecs / 100;
    for (;;) {
        const QString stem = QStringLiteral("%1_").arg(qlonglong(n));
        if (!QFileInfo::exists(dir.filePath(stem + tail)) &&
            dir.entryList({stem + "image.*"}, QDir::Files).isEmpty())
            return stem;
        // Each taken stem moves the name one step ahead of the clock, so a burst of snapshots
        // still gets rising numbers: 12345_, then 12346_.
        ++n;
    }
}

// Keeps the order of the groups and of their entries, but the borders between groups are lost.
std::vector<LWBlockSinkMetadataEntry> FlattenSnapshotGroups(const SnapshotMetadata& groups)
{
    std::vector<LWBlockSinkMetadataEntry> out;
    for (const auto& group : groups)
        out.insert(out.end(), group.begin(), group.end());
    return out;
}

// Each entry adds one name and one type, while its value goes to the list of its type. A float, a
// string and a float give three names, three types, two floats and one string. Only the order ties
// a value to its name, so RebuildSnapshotEntries has to walk the lists the same way. An entry of
// another type adds no value.
SnapshotValueLists MakeSnapshotValueLists(const std::vector<LWBlockSinkMetadataEntry>& entries)
{
    SnapshotValueLists l;
    for (const LWBlockSinkMetadataEntry& e : entries) {
        l.names.append(QString::fromStdString(e.name));
        l.types.append(e.type);
        const LWVector4& v = e.vectorValue;
        switch (e.type) {
        case LWBlockSinkMetadataEntry::kString:
            l.strings.append(QString::fromStdString(e.stringValue));
            break;
        case LWBlockSinkMetadataEntry::kInt:
            l.ints.append(e.intValue);
            break;
        case LWBlockSinkMetadataEntry::kFloat:
            // Every float fits a double exactly, so the cast back on reading restores the same
            // value.
            l.floats.append(double(e.floatValue));
            break;
        case LWBlockSinkMetadataEntry::kFloat2:
            l.floats2 << double(v.x) << double(v.y);
            break;
        case LWBlockSinkMetadataEntry::kFloat3:
            l.floats3 << double(v.x) << double(v.y) << double(v.z);
            break;
        case LWBlockSinkMetadataEntry::kFloat4:
            l.floats4 << double(v.x) << double(v.y) << double(v.z) << double(v.w);
            break;
        default:
            break;
        }
    }
    return l;
}

std::vector<LWBlockSinkMetadataEntry> RebuildSnapshotEntries(const SnapshotValueLists& l)
{
    std::vector<LWBlockSinkMetadataEntry> out;
    // One cursor per value list, moved only when an entry takes a value. Vector cursors count
    // single numbers: the second kFloat3 entry starts at f3 = 3 and takes 3, 4 and 5.
    int s = 0, i = 0, f = 0, f2 = 0, f3 = 0, f4 = 0;
    // Lists read from a file may differ in length; a name without a type, or the reverse, is
    // dropped.
    const int count = std::min(l.names.size(), l.types.size());
    for (int n = 0; n < count; ++n) {
        LWBlockSinkMetadataEntry e;
        e.name = l.names[n].toStdString();
        e.type = l.types[n];
        // Stays false when the type has no value list or its list has run out; the entry is then
        // left out and the loop goes on with the next.
        bool have = false;
        switch (e.type) {
        case LWBlockSinkMetadataEntry::kString:
            if ((have = s < l.strings.size()))
                e.stringValue = l.strings[s++].toStdString();
            break;
        case LWBlockSinkMetadataEntry::kInt:
            if ((have = i < l.ints.size()))
                e.intValue = l.ints[i++];
            break;
        case LWBlockSinkMetadataEntry::kFloat:
            if ((have = f < l.floats.size()))
                e.floatValue = float(l.floats[f++]);
            break;
        case LWBlockSinkMetadataEntry::kFloat2:
            // Both components must be there; a single number left at the end is not used.
            if ((have = f2 + 2 <= l.floats2.size())) {
                e.vectorValue = {float(l.floats2[f2]), float(l.floats2[f2 + 1]), 0.0f, 0.0f};
                f2 += 2;
            }
            break;
        case LWBlockSinkMetadataEntry::kFloat3:
            if ((have = f3 + 3 <= l.floats3.size())) {
                e.vectorValue = {float(l.floats3[f3]), float(l.floats3[f3 + 1]), float(l.floats3[f3 + 2]), 0.0f};
                f3 += 3;
            }
            break;
        case LWBlockSinkMetadataEntry::kFloat4:
            if ((have = f4 + 4 <= l.floats4.size())) {
                e.vectorValue = {float(l.floats4[f4]), float(l.floats4[f4 + 1]), float(l.floats4[f4 + 2]),
                                 float(l.floats4[f4 + 3])};
                f4 += 4;
            }
            break;
        default:
            break;
        }
        if (have)
            out.push_back(std::move(e));
    }
    return out;
}

SnapshotEntryMap MakeSnapshotEntryMap(const std::vector<LWBlockSinkMetadataEntry>& entries)
{
    SnapshotEntryMap map;
    // Where a name occurs twice, the later entry wins.
    for (const LWBlockSinkMetadataEntry& e : entries)
        map[e.name] = e;
    return map;
}

// The map is not const because a miss adds to it. The result is a copy, so changing it leaves the
// map alone.
LWBlockSinkMetadataEntry LookupSnapshotEntry(SnapshotEntryMap& map, const std::string& key)
{
    // operator[] inserts the empty entry (type -1, no name) for a key the snapshot lacks.
    return map[key];
}

// Index 2 with "_distances" gives "aov_2_distances".
std::string SnapshotAovKey(size_t i, const char* field)
{
    return "aov_" + std::to_string(i) + field;
}

bool SnapshotAovHoldsDistances(const SnapshotMetadata& metadata, size_t i)
{
    // The keys are looked up in group 8, which exists only with at least nine groups. The first
    // entry of that name decides, and one that is not an int counts as no.
    if (metadata.size() <= 8)
        return false;
    const std::string key = SnapshotAovKey(i, "_distances");
    for (const LWBlockSinkMetadataEntry& e : metadata[8])
        if (e.name == key)
            return e.type == LWBlockSinkMetadataEntry::kInt && e.intValue != 0;
    return false;
}

// ---- writing

namespace {

void WriteString(QDataStream& s, const QString& text)
{
    // Qt writes a null string as 0xFFFFFFFF and an empty one with count 0.
    s << text;
}

// A four-byte count and then the items, the layout that ReadList expects.
void WriteStringList(QDataStream& s, const QStringList& list)
{
    s << quint32(list.size());
    for (const QString& t : list)
        WriteString(s, t);
}

void WriteIntList(QDataStream& s, const QList<qint32>& list)
{
    s << quint32(list.size());
    for (qint32 v : list)
        s << v;
}

void WriteDoubleList(QDataStream& s, const QList<double>& list)
{
    s << quint32(list.size());
    for (double v : list)
        s << v;
}

// Multiplied in 64 bits, as a large image passes the 32-bit range. The reader counts 16 bytes a
// pixel, so LWVector4 must keep that size.
int64_t PixelBytes(int32_t width, int32_t height)
{
    return int64_t(width) * int64_t(height) * int64_t(sizeof(LWVector4));
}

} // namespace

void WriteSnapshotPreview(QDataStream& stream, int32_t width, int32_t height, const LWVector4* pixels)
{
    stream << qint32(width) << qint32(height);
    // The pixel limit is tested in 64 bits before the byte count is narrowed to int32_t;
    // ReadPreview applies the same limit.
    if (pixels && width > 0 && height > 0 && int64_t(width) * height <= kMaxSnapshotPixels)
        WriteRawDataChunked(stream, reinterpret_cast<const char*>(pixels), int32_t(PixelBytes(width, height)));
}

void WriteSnapshotValueLists(QDataStream& stream, const SnapshotValueLists& l)
{
    // This order is the file format; ReadValueLists reads the eight lists in the same one.
    WriteStringList(stream, l.names);
    WriteIntList(stream, l.types);
    WriteStringList(stream, l.strings);
    WriteIntList(stream, l.ints);
    WriteDoubleList(stream, l.floats);
    WriteDoubleList(stream, l.floats2);
    WriteDoubleList(stream, l.floats3);
    WriteDoubleList(stream, l.floats4);
}

void WriteSnapshotAovNames(QDataStream& stream, const QStringList& names, const QStringList& noisyNames)
{
    WriteStringList(stream, names);
    WriteStringList(stream, noisyNames);
}

void WriteSnapshotAovRecord(QDataStream& stream, int32_t width, int32_t height, int32_t pixelType, bool hidden,
                            const LWVector4* pixels)
{
    const bool usable = pixels && width > 0 && height > 0 && pixelType > 0 &&
                        int64_t(width) * height <= kMaxSnapshotPixels;
    // A record whose pixels are not at hand is written empty, so that readers stay in step.
    if (!usable && width > 0 && height > 0)
        width = height = 0;
    // Three four-byte numbers and one byte for the flag make the 13-byte head that ReadAovBlock
    // counts with.
    stream << qint32(width) << qint32(height) << qint32(pixelType) << hidden;
    if (usable)
        WriteRawDataChunked(stream, reinterpret_cast<const char*>(pixels), int32_t(PixelBytes(width, height)));
}

void WriteSnapshotAovBlock(QDataStream& stream, const SnapshotAovBlock& block)
{
    WriteSnapshotAovNames(stream, block.names, block.noisyNames);
    for (int i = 0; i < block.names.size(); ++i) {
        if (size_t(i) < block.records.size()) {
            const SnapshotAovRecord& r = block.records[size_t(i)];
            // The pixels are passed on only if their number matches the size, with negative sides
            // counted as 0. Otherwise null makes WriteSnapshotAovRecord write an empty record.
            const bool has = r.pixels.size() == size_t(std::max(0, r.width)) * size_t(std::max(0, r.height));
            WriteSnapshotAovRecord(stream, r.width, r.height, r.pixelType, r.hidden,
                                   has && !r.pixels.empty() ? r.pixels.data() : nullptr);
        } else {
            // A name without a record still gets an empty one, because the reader expects one
            // record per name. Records beyond the names are not written.
            WriteSnapshotAovRecord(stream, 0, 0, 0, false, nullptr);
        }
    }
}

void WriteSnapshotStream(QDataStream& stream, const SnapshotStreamFile& file)
{
    const bool has = file.preview.size() == size_t(std::max(0, file.previewWidth)) *
                                                size_t(std::max(0, file.previewHeight));
    WriteSnapshotPreview(stream, file.previewWidth, file.previewHeight, has ? file.preview.data() : nullptr);
    WriteSnapshotValueLists(stream, file.values);
    // Without the block the stream ends after the value lists, which ReadSnapshotStream accepts.
    if (file.hasAovBlock)
        WriteSnapshotAovBlock(stream, file.aovs);
}

// ---- reading

SnapshotStreamReader::SnapshotStreamReader(QIODevice* device) : m_stream(new QDataStream(device))
{
    // A null or unreadable device fails the reader from the start, so later reads return false
    // without touching the stream.
    if (!device || !device->isReadable())
        m_ok = false;
}

SnapshotStreamReader::~SnapshotStreamReader()
{
    // Only the stream is deleted; the device still belongs to the caller.
    delete m_stream;
}

// Returns false so that callers can record a failure and leave in one expression, as in "status ok
// || Fail()".
bool SnapshotStreamReader::Fail()
{
    m_ok = false;
    return false;
}

// The size checks and AtEnd rest on this number, so the device must report all that remains, as a
// file or buffer does; a sequential device reports only what has arrived.
int64_t SnapshotStreamReader::BytesLeft() const
{
    QIODevice* d = m_stream->device();
    return d ? std::max<int64_t>(0, d->bytesAvailable()) : 0;
}

bool SnapshotStreamReader::AtEnd() const
{
    return BytesLeft() == 0;
}

bool SnapshotStreamReader::ReadInt(qint32& value)
{
    if (!m_ok || BytesLeft() < 4)
        return Fail();
    *m_stream >> value;
    return m_stream->status() == QDataStream::Ok || Fail();
}

bool SnapshotStreamReader::ReadBool(bool& value)
{
    if (!m_ok || BytesLeft() < 1)
        return Fail();
    qint8 b = 0;
    *m_stream >> b;
    value = b != 0;
    return m_stream->status() == QDataStream::Ok || Fail();
}

// Decoded by hand so that the byte count can be checked against the rest of the file before memory
// is taken.
bool SnapshotStreamReader::ReadString(QString& value)
{
    value.clear();
    if (!m_ok || BytesLeft() < 4)
        return Fail();
    quint32 bytes = 0;
    *m_stream >> bytes;
    // A null string and an empty one both read as empty.
    if (bytes == 0xFFFFFFFFu || bytes == 0)
        return true;
    // The text is UTF-16, two bytes a unit, so an odd count means damaged data.
    if ((bytes & 1u) || int64_t(bytes) > BytesLeft())
        return Fail();
    QByteArray raw(int(bytes), Qt::Uninitialized);
    if (m_stream->readRawData(raw.data(), int(bytes)) != int(bytes))
        return Fail();
    const int units = int(bytes / 2);
    QString text(units, Qt::Uninitialized);
    const auto* b = reinterpret_cast<const uchar*>(raw.constData());
    // The high byte comes first whatever the machine's byte order: 0x00 0x41 becomes 0x0041, "A".
    for (int i = 0; i < units; ++i)
        text[i] = QChar(ushort((b[2 * i] << 8) | b[2 * i + 1]));
    value = text;
    return true;
}

bool SnapshotStreamReader::ReadDouble(double& value)
{
    if (!m_ok || BytesLeft() < 8)
        return Fail();
    *m_stream >> value;
    return m_stream->status() == QDataStream::Ok || Fail();
}

// Reads a count and then that many items through readItem; leastItemBytes is the smallest size an
// item can have in the file. After a failure the list may hold the items read so far.
template <class List, class ReadItem>
bool SnapshotStreamReader::ReadList(List& list, int64_t leastItemBytes, ReadItem&& readItem)
{
    list.clear();
    qint32 raw = 0;
    if (!ReadInt(raw))
        return false;
    // Taken as unsigned, so a count with the top bit set becomes huge and fails the next test
    // instead of passing as negative. A count of 1000 doubles needs 8000 bytes left.
    const quint32 count = quint32(raw);
    if (int64_t(count) * leastItemBytes > BytesLeft())
        return Fail();
    // Reserved only where the file's bytes bound the memory asked for.
    if (size_t(leastItemBytes) >= sizeof(typename List::value_type))
        list.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        typename List::value_type v{};
        if (!readItem(v))
            return false;
        list.append(v);
    }
    return true;
}

bool SnapshotStreamReader::ReadStringList(QStringList& list)
{
    // Every string takes at least its four-byte count.
    return ReadList(list, 4, [this](QString& v) { return ReadString(v); });
}

bool SnapshotStreamReader::ReadIntList(QList<qint32>& list)
{
    return ReadList(list, 4, [this](qint32& v) { return ReadInt(v); });
}

bool SnapshotStreamReader::ReadDoubleList(QList<double>& list)
{
    return ReadList(list, 8, [this](double& v) { return ReadDouble(v); });
}

bool SnapshotStreamReader::Skip(int64_t bytes)
{
    if (!m_ok || bytes < 0 || bytes > BytesLeft())
        return Fail();
    while (bytes > 0) {
        // skipRawData takes an int, while the byte count here has 64 bits, so the skip goes piece
        // by piece.
        const int piece = int(std::min<int64_t>(bytes, kRawDataChunk));
        if (m_stream->skipRawData(piece) != piece)
            return Fail();
        bytes -= piece;
    }
    return true;
}

bool SnapshotStreamReader::ReadPixels(PixelStorage& out, int32_t width, int32_t height)
{
    if (!m_ok || width <= 0 || height <= 0)
        return Fail();
    const int64_t count = int64_t(width) * int64_t(height);
    // Tested before the resize, so a damaged size cannot ask for more memory than the file could
    // fill. 640 x 480 is 307200 pixels and needs 4915200 bytes left.
    if (count > kMaxSnapshotPixels || count * 16 > BytesLeft())
        return Fail();
    out.resize(size_t(count));
    ReadRawDataChunked(*m_stream, reinterpret_cast<char*>(out.data()), int32_t(count * 16));
    if (m_stream->status() != QDataStream::Ok) {
        // Dropped so that a half-read image is not taken for a whole one.
        out = PixelStorage();
        return Fail();
    }
    return true;
}

bool SnapshotStreamReader::ReadPreview(int32_t& width, int32_t& height, PixelStorage* pixels)
{
    width = height = 0;
    qint32 w = 0, h = 0;
    if (!ReadInt(w) || !ReadInt(h))
        return false;
    // Unlike an AOV record, the preview may not be empty. The caller's width and height stay 0
    // unless the size passes.
    if (w <= 0 || h <= 0 || int64_t(w) * h > kMaxSnapshotPixels)
        return Fail();
    width = w;
    height = h;
    if (pixels)
        return ReadPixels(*pixels, w, h);
    // Without a target the same bytes are passed over, so the stream stands at the value lists
    // either way.
    return Skip(int64_t(w) * h * 16);
}

bool SnapshotStreamReader::ReadValueLists(SnapshotValueLists& l)
{
    return ReadStringList(l.names) && ReadIntList(l.types) && ReadStringList(l.strings) && ReadIntList(l.ints) &&
           ReadDoubleList(l.floats) && ReadDoubleList(l.floats2) && ReadDoubleList(l.floats3) &&
           ReadDoubleList(l.floats4);
}

bool SnapshotStreamReader::ReadAovRecordHead(SnapshotAovRecord& r)
{
    qint32 w = 0, h = 0, t = 0;
    if (!ReadInt(w) || !ReadInt(h) || !ReadInt(t) || !ReadBool(r.hidden))
        return false;
    r.width = w;
    r.height = h;
    r.pixelType = t;
    // Only an oversized image fails here; a side of 0 or less is accepted and means that no pixels
    // follow.
    if (w > 0 && h > 0 && int64_t(w) * h > kMaxSnapshotPixels)
        return Fail();
    return true;
}

bool SnapshotStreamReader::ReadAovRecordPixels(SnapshotAovRecord& r, PixelStorage* pixels)
{
    if (!m_ok)
        return false;
    if (r.width <= 0 || r.height <= 0)
        return true;
    if (r.pixelType > 0 && pixels)
        return ReadPixels(*pixels, r.width, r.height);
    // A record with a size has its pixels in the file even if its type is not positive or nobody
    // wants them, so they must be skipped to reach the next head.
    return Skip(int64_t(r.width) * r.height * 16);
}

bool SnapshotStreamReader::ReadAovBlock(SnapshotAovBlock& block, bool pixels)
{
    block = SnapshotAovBlock();
    if (!ReadStringList(block.names) || !ReadStringList(block.noisyNames))
        return false;
    // Each record takes at least its 13-byte head.
    if (int64_t(block.names.size()) * 13 > BytesLeft())
        return Fail();
    // Records match names by index; the noisy names have none of their own. Without pixels the
    // heads are still read and r.pixels stays empty.
    for (int i = 0; i < block.names.size(); ++i) {
        SnapshotAovRecord r;
        if (!ReadAovRecordHead(r) || !ReadAovRecordPixels(r, pixels ? &r.pixels : nullptr))
            return false;
        block.records.push_back(std::move(r));
    }
    return true;
}

bool ReadSnapshotStream(QIODevice* device, bool topRowFirst, SnapshotStreamFile& file)
{
    file = SnapshotStreamFile();
    SnapshotStreamReader reader(device);
    if (!reader.ReadPreview(file.previewWidth, file.previewHeight, &file.preview) ||
        !reader.ReadValueLists(file.values))
        return false;
    // Here the file holds the preview's bottom row first, so rows are swapped from both ends
    // inwards: with three rows, 0 and 2 change places and 1 stays. ReadPreview has ensured a
    // height of at least 1, so the subtraction cannot wrap. AOV pixels keep their stored order.
    if (!topRowFirst) {
        const size_t w = size_t(file.previewWidth);
        for (size_t top = 0, bottom = size_t(file.previewHeight) - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(file.preview.begin() + long(top * w), file.preview.begin() + long((top + 1) * w),
                             file.preview.begin() + long(bottom * w));
    }
    // An older file may end before its AOV block.
    if (reader.AtEnd())
        return true;
    // A damaged block gives false, but the preview and values read before it stay in the file
    // object.
    file.hasAovBlock = reader.ReadAovBlock(file.aovs, true);
    return file.hasAovBlock;
}
