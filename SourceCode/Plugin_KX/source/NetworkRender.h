// Network rendering between render nodes and their server: the server's tile grid and the
// assignment of tiles to nodes, and the tile-result message (a fixed header, then the pixels of
// every AOV) with the checked reading of a received one.
#pragma once
#include "CameraInfo.h"

#include <kx/host.h>
#include <kx/netrender.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Message ids of the plug-in's network rendering.
enum : Int32 {
    NETMSG_REGISTER = 1040229,    // node: GPU count, packed core version; answer: 1 byte
    NETMSG_REQUEST_TILE = 1040230, // node: GPU count; answer: NetworkTileAnswer
    NETMSG_TILE_BEGUN = 4100,      // node: assignment id, x1, x2, y1, y2
    NETMSG_TILE_RESULT = 4099,     // node: TileResultHeader, then the payload
};

enum : Int32 {
    NETTILE_FREE = 0,
    NETTILE_ASSIGNED = 1,
    NETTILE_DONE = 2,
};

// GPU counts a node may claim.
constexpr Int32 kMaxNetworkGpus = 64;

struct NetworkTile {
    Int32 assignmentId = 0; // the tile's index
    Int32 owner = -1;       // the assignment that holds it
    Int32 left = 0, top = 0, right = 0, bottom = 0; // right and bottom one past the last pixel
    NetworkTile* nextInRow = nullptr;
    NetworkTile* nextRow = nullptr;
    Int32 state = NETTILE_FREE;
};
static_assert(sizeof(void*) != 8 || sizeof(NetworkTile) == 48);

// The answer to a tile request: the assignment and its bounding box (right and bottom exclusive).
struct NetworkTileAnswer {
    Int32 id = -1;
    Int32 x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
static_assert(sizeof(NetworkTileAnswer) == 20);

// The server's tiles of one network frame. The tiles link to each other: the list is built once
// per frame and never grows after.
struct NetworkTileGrid {
    std::vector<NetworkTile> tiles;
    Int32 across = 1;
    Int32 down = 1;
    Int32 nextAssignmentId = 0;
    Int32 tileSize = 0;

    void Clear();
    // Tiles of size t over the region, row-major; false (and no tiles) when t or a side of the
    // region is not positive.
    bool Build(Int32 regionX, Int32 regionY, Int32 regionWidth, Int32 regionHeight, Int32 t);
    Int32 DoneCount() const;
};

// Chains free tiles along a row or a column up to tileSize² × gpus pixels and assigns the longer
// one (the earlier on ties) to the next assignment id; false when no tile is free.
bool AssignNetworkTiles(NetworkTileAnswer& answer, Int32 gpus, NetworkTileGrid& grid);

// The fixed header of a tile result.
struct TileResultHeader {
    Int32 assignmentId;
    Int32 x, y, width, height;
    uint8_t unused0[20];
    uint64_t payloadSize;
    uint8_t unused1[16];
    uint64_t payloadPointer; // meaningless on the wire; never read
    uint8_t unused2[32];
};
static_assert(std::endian::native == std::endian::little, "the header's bytes are its memory");
static_assert(sizeof(TileResultHeader) == 104);
static_assert(offsetof(TileResultHeader, x) == 4);
static_assert(offsetof(TileResultHeader, y) == 8);
static_assert(offsetof(TileResultHeader, width) == 12);
static_assert(offsetof(TileResultHeader, height) == 16);
static_assert(offsetof(TileResultHeader, payloadSize) == 40);
static_assert(offsetof(TileResultHeader, payloadPointer) == 64);

// Channel data kinds of a tile result's AOVs (the core's RGB, RGBA, POINT, SCALAR, none); a node
// sends RGBA as RGB and SCALAR as POINT, its rows being three floats a pixel.
enum : Int32 {
    TILE_KIND_RGB = 0,
    TILE_KIND_RGBA = 1,
    TILE_KIND_POINT = 2,
    TILE_KIND_SCALAR = 3,
    TILE_KIND_NONE = 4,
};

// The 16-byte header of one AOV in a tile result.
struct TileSinkHeader {
    Int32 dataKind;   // the sink's channel data kind, RGBA sent as RGB and SCALAR as POINT
    Int32 format;     // the sink's channel format
    float scale;      // 1.0
    uint8_t flag;     // the sink's block flag
    uint8_t unused[3];
};
static_assert(sizeof(TileSinkHeader) == 16);

// What a tile result holds besides its header: per AOV the number of four-float buffers of its
// two extra groups, an alpha channel, and for assignment 0 the camera record.
struct TileResultLayout {
    struct Sink {
        uint32_t extraA = 0;
        uint32_t extraB = 0;
    };
    std::vector<Sink> sinks;
    bool alpha = false;
};

// Payload size of a tile of width × height pixels; 0 on overflow.
uint64_t TileResultPayloadSize(const TileResultLayout& layout, uint32_t width, uint32_t height, bool cameraBlock);

// One AOV of a received tile result: pointers into the message's payload.
struct TileResultSinkView {
    TileSinkHeader header;
    const float* rgb = nullptr; // width × height × 3
    std::vector<const float*> extraA; // each width × height × 4
    std::vector<const float*> extraB;
};

struct TileResultView {
    TileResultHeader header;
    bool hasCamera = false;
    CameraInfo camera;
    std::vector<TileResultSinkView> sinks;
    const float* alpha = nullptr; // width × height
};

// Writes a tile result: the header, then the payload pieces in order (camera block, per AOV its
// header, RGB rows and extra buffers, alpha). Finish checks that the pieces filled the size.
class TileResultWriter {
public:
    TileResultWriter(Int32 assignmentId, Int32 x, Int32 y, Int32 width, Int32 height, const TileResultLayout& layout);
    bool Valid() const { return m_valid; }
    void PutCamera(const CameraInfo& camera);
    void PutSinkHeader(const TileSinkHeader& header);
    // count floats; null writes zeros.
    void PutFloats(const float* values, size_t count);
    bool Finish(HostNetMessage& message);

private:
    std::vector<unsigned char> m_bytes;
    size_t m_expected = 0;
    bool m_valid = false;
};

// Reads a received tile result against what the receiver expects: the payload size must be
// the layout's for the header's box and the bytes received; a camera block must be a valid record;
// every AOV's kind must be one of three floats a pixel (RGB, POINT) or none.
// The pointer field of the header is not looked at.
bool ReadTileResult(const unsigned char* bytes, size_t size, const TileResultLayout& layout, TileResultView& view);

// The nodes a server knows: their registration and the assignments they hold.
struct NetworkNodeTable {
    struct Node {
        bool accepted = false;
        Int32 gpus = 1;
    };
    struct Assignment {
        std::string sender;
        NetworkTileAnswer box;
        bool done = false;
    };
    std::map<std::string, Node> nodes;
    std::map<Int32, Assignment> assignments;

    void Clear()
    {
        nodes.clear();
        assignments.clear();
    }
    // The node of the sender when it registered and was accepted, else null.
    const Node* Accepted(const std::string& sender) const;
};

// The percentage text of a fraction, as the status text of a network frame shows it ("37.5 %").
HostString FormatProgressPercent(double fraction);
