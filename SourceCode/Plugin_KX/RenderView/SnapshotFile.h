// Snapshot files on QtCore alone: the metadata record of 11 groups, the QDataStream encodings of
// ".lwsnap2", ".lwsnap" and AOV data files, the file kinds, stems and folders, and the preview
// size rule. Readers check every count and size against the bytes left before allocating.
#pragma once
#include "RenderView/PixelStorage.h"

#include <lw/lwmetadata.h>
#include <lw/lwtypes.h>

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class QDataStream;
class QFileInfo;
class QIODevice;

using SnapshotMetadata = std::vector<std::vector<LWBlockSinkMetadataEntry>>;

constexpr int kSnapshotGroupCount = 11;
constexpr int32_t kSnapshotPreviewWidth = 96;
constexpr int32_t kSnapshotPreviewHeight = 86;
// W x H x 16 must stay below 2^31.
constexpr int64_t kMaxSnapshotPixels = 134217727;

enum class SnapshotFileKind { Other, Stream, Exr, Picture };

// By case-sensitive tests on the complete suffix: "lwsnap" (stream; "lwsnap2" in it keeps the
// preview's top row first), then "exr", then "png", "jpg" or "tif".
SnapshotFileKind SnapshotKindOfSuffix(const QString& completeSuffix, bool* topRowFirst = nullptr);
SnapshotFileKind SnapshotKindOf(const QFileInfo& file, bool* topRowFirst = nullptr);

// The preview of a w x h source fits 96 x 86; both 0 for a source without pixels.
void ComputeSnapshotPreviewSize(int32_t width, int32_t height, int32_t& previewWidth, int32_t& previewHeight);

// "%1_" of msecs / 100.
QString SnapshotStem(int64_t msecsSinceEpoch);
// The stem of now in folder, moved on past stems whose folder + stem + tail exists, so that two
// snapshots in the same 100 ms keep both files and names still sort by time.
QString NextFreeSnapshotStem(const QString& folder, const QString& tail, int64_t msecsSinceEpoch);

// The metadata record flattened into the eight value lists of the stream form.
struct SnapshotValueLists {
    QStringList names;
    QList<qint32> types;
    QStringList strings;
    QList<qint32> ints;
    QList<double> floats;
    QList<double> floats2;
    QList<double> floats3;
    QList<double> floats4;
};

// All entries, group 0 first, each group in its order.
std::vector<LWBlockSinkMetadataEntry> FlattenSnapshotGroups(const SnapshotMetadata& groups);
SnapshotValueLists MakeSnapshotValueLists(const std::vector<LWBlockSinkMetadataEntry>& entries);
// Entries again from the lists: each takes its values from the front of its type's list; an
// entry of another type, or one whose values ran out, is dropped.
std::vector<LWBlockSinkMetadataEntry> RebuildSnapshotEntries(const SnapshotValueLists& lists);

// Entries by name, a later one of a name replacing the earlier one.
using SnapshotEntryMap = std::map<std::string, LWBlockSinkMetadataEntry>;
SnapshotEntryMap MakeSnapshotEntryMap(const std::vector<LWBlockSinkMetadataEntry>& entries);
// The entry of key; a missing key is inserted as (and returns) an empty entry of type -1.
LWBlockSinkMetadataEntry LookupSnapshotEntry(SnapshotEntryMap& map, const std::string& key);
// The metadata key of AOV i: "aov_<i>" and its "_pixelType", "_hidden", "_noisyName",
// "_distances" forms.
std::string SnapshotAovKey(size_t i, const char* field = "");
// Whether AOV i of a snapshot's metadata holds distances; files from before the entry hold none.
bool SnapshotAovHoldsDistances(const SnapshotMetadata& metadata, size_t i);

// One AOV of the AOV block. Pixels hold W x H values only when W, H and the pixel type are
// above 0 (a record of pixel type 0 or less has its bytes skipped).
struct SnapshotAovRecord {
    int32_t width = 0;
    int32_t height = 0;
    int32_t pixelType = 0;
    bool hidden = false;
    PixelStorage pixels;
    bool IsUsable() const { return width > 0 && height > 0 && pixelType > 0; }
};

struct SnapshotAovBlock {
    QStringList names;
    QStringList noisyNames;
    std::vector<SnapshotAovRecord> records;
};

// A whole stream snapshot. hasAovBlock is false for a ".lwsnap" that ends after the lists.
struct SnapshotStreamFile {
    int32_t previewWidth = 0;
    int32_t previewHeight = 0;
    // Rows top first whatever the file's order.
    PixelStorage preview;
    SnapshotValueLists values;
    bool hasAovBlock = false;
    SnapshotAovBlock aovs;
};

// Writers on a stream of default settings.
void WriteSnapshotPreview(QDataStream& stream, int32_t width, int32_t height, const LWVector4* pixels);
void WriteSnapshotValueLists(QDataStream& stream, const SnapshotValueLists& lists);
void WriteSnapshotAovNames(QDataStream& stream, const QStringList& names, const QStringList& noisyNames);
// W x H pixels are written only when W, H and the pixel type are above 0 and pixels is given.
void WriteSnapshotAovRecord(QDataStream& stream, int32_t width, int32_t height, int32_t pixelType, bool hidden,
                            const LWVector4* pixels);
void WriteSnapshotAovBlock(QDataStream& stream, const SnapshotAovBlock& block);
void WriteSnapshotStream(QDataStream& stream, const SnapshotStreamFile& file);

// A bounded reader over a device: every read checks the bytes left; the first failure sticks.
class SnapshotStreamReader {
public:
    explicit SnapshotStreamReader(QIODevice* device);
    ~SnapshotStreamReader();
    SnapshotStreamReader(const SnapshotStreamReader&) = delete;
    SnapshotStreamReader& operator=(const SnapshotStreamReader&) = delete;

    bool Ok() const { return m_ok; }
    bool AtEnd() const;
    int64_t BytesLeft() const;

    bool ReadInt(qint32& value);
    bool ReadBool(bool& value);
    bool ReadString(QString& value);
    bool ReadStringList(QStringList& list);
    bool ReadIntList(QList<qint32>& list);
    bool ReadDoubleList(QList<double>& list);
    bool Skip(int64_t bytes);
    // W x H pixels into out (resized, then filled); refuses sizes past the limit or the bytes
    // left, and leaves out empty when the read falls short.
    bool ReadPixels(PixelStorage& out, int32_t width, int32_t height);
    // Items 1 to 3: the preview size and pixels (rows kept as stored); with pixels null skipped.
    // A size of 0 or less on either side fails.
    bool ReadPreview(int32_t& width, int32_t& height, PixelStorage* pixels);
    bool ReadValueLists(SnapshotValueLists& lists);
    // The names, then one record per name; with pixels false the bytes are skipped. Records read
    // before a failure stay in the block.
    bool ReadAovBlock(SnapshotAovBlock& block, bool pixels);
    // Reads one record's head; its bytes follow.
    bool ReadAovRecordHead(SnapshotAovRecord& record);
    // The record's bytes (W x H x 16 when W and H are above 0) into pixels when usable, else skipped.
    bool ReadAovRecordPixels(SnapshotAovRecord& record, PixelStorage* pixels);

private:
    bool Fail();
    bool ReadDouble(double& value);
    // A count, checked against the bytes left at leastItemBytes an item, then the items.
    template <class List, class ReadItem>
    bool ReadList(List& list, int64_t leastItemBytes, ReadItem&& readItem);
    QDataStream* m_stream;
    bool m_ok = true;
};

// A whole stream snapshot; topRowFirst false mirrors the stored preview (".lwsnap").
bool ReadSnapshotStream(QIODevice* device, bool topRowFirst, SnapshotStreamFile& file);
