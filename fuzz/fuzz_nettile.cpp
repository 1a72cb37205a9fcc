// A network-render server with a 3 x 2 tile grid and two registered nodes, fed messages of any
// ids, senders, sizes and payloads (some built as results of the sender's last assignment, with
// fields bent). Nothing outside the grid is ever written; a refused message changes nothing, and an
// accepted result only its own box.
#include "AOVChannels.h"
#include "FuzzInput.h"
#include "NetworkRender.h"
#include "RenderContext.h"
#include "RenderVideoPost.h"

#include <kx/bitmap.h>
#include <kx/netrender.h>
#include <kx/render.h>
#include <kxhost/document.h>
#include <kxhost/runtime.h>
#include <lw/lwcore.h>
#include <lw/lwtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The grid covers x 8 to 56 and y 8 to 40, ends excluded, which leaves a border of 8 pixels on
// every side of the 64 x 48 frame where a stray write shows up.
constexpr Int32 kWidth = 64, kHeight = 48, kTile = 16;
constexpr Int32 kGridX = 8, kGridY = 8; // the grid: 48 x 32 pixels
// Exactly representable as a float, and no byte divided by 255 equals it (that would take 31.875),
// so the values drawn for built results differ from the fill.
constexpr float kSentinel = 0.125f;

// Hands the server its buffers. The multi-layer bitmap is the one thing owned and freed here; the
// map holds plain pointers to layers added to it.
class FuzzRender final : public HostRender {
public:
    FuzzRender() : m_bitmap(kx::AllocMultiLayerBitmap(kWidth, kHeight, PIXELFORMAT_RGB_FLOAT)) {}
    ~FuzzRender() override { kx::FreeBitmap(m_bitmap); }
    HostBitmap* GetBuffer(Int32 type, Int32 id) override
    {
        if (type == VPBUFFER_OUTPUT && id == VPBUFFER_OUTPUT_ID)
            return m_bitmap;
        auto it = m_buffers.find({type, id});
        return it == m_buffers.end() ? nullptr : it->second;
    }
    bool AllocateBuffer(Int32 type, Int32 id, Int32 bitDepth, bool visible) override
    {
        (void)bitDepth, (void)visible;
        if (m_buffers.count({type, id}))
            return false;
        HostBitmap* layer = m_bitmap->AddLayer(nullptr, PIXELFORMAT_RGB_FLOAT);
        m_buffers[{type, id}] = layer;
        return layer != nullptr;
    }
    // Takes the lowest free id of the type: with 0 and 1 in use it tries 2. A failed allocation
    // gives -1.
    Int32 AllocateBufferIndexed(Int32 type, Int32 bitDepth, bool visible) override
    {
        Int32 id = 0;
        while (m_buffers.count({type, id}))
            ++id;
        return AllocateBuffer(type, id, bitDepth, visible) ? id : -1;
    }
    BaseContainer GetRenderData() const override { return BaseContainer(); }
    void SetRenderData(const BaseContainer&) override {}

private:
    HostBitmap* m_bitmap;
    std::map<std::pair<Int32, Int32>, HostBitmap*> m_buffers;
};

class FuzzJob final : public HostNetRenderJob {
public:
    BaseContainer GetRenderData() const override { return BaseContainer(); }
    Int32 GetRenderWidth() const override { return kWidth; }
    Int32 GetRenderHeight() const override { return kHeight; }
    Int32 GetStatus() const override { return 0; }
    void SetStatus(Int32) override {}
    void SetProgress(double fraction, bool) override
    {
        // Written as a negated range test so that NaN fails as well.
        if (!(fraction >= 0.0 && fraction <= 1.0))
            Fail("a progress outside 0..1");
    }
};

// Flattens the frame into 9216 RGB floats, row by row, followed by 3072 alpha floats if the bitmap
// has an alpha channel. Inside() relies on this layout.
std::vector<float> Pixels(HostBitmap* bitmap)
{
    std::vector<float> all(size_t(kWidth) * kHeight * 3);
    for (Int32 y = 0; y < kHeight; ++y)
        bitmap->GetPixelRow(0, y, kWidth, all.data() + size_t(y) * kWidth * 3, PIXELFORMAT_RGB_FLOAT);
    if (HostBitmap* alpha = bitmap->GetAlphaChannel(0))
        for (Int32 y = 0; y < kHeight; ++y) {
            std::vector<float> row(static_cast<size_t>(kWidth));
            alpha->GetPixelRow(0, y, kWidth, row.data(), PIXELFORMAT_FLOAT1);
            all.insert(all.end(), row.begin(), row.end());
        }
    return all;
}

// Maps an index of Pixels() back to its pixel and tests it against the box, whose right and bottom
// edges are excluded. Index 200 is in the RGB part: 200 / 3 = 66, so x = 2, y = 1. Index 9281 is
// in the alpha part: 9281 - 9216 = 65, so x = 1, y = 1.
bool Inside(size_t index, const NetworkTileAnswer& box)
{
    const size_t plane = size_t(kWidth) * kHeight;
    const size_t pixel = index < plane * 3 ? index / 3 : index - plane * 3;
    const Int32 x = Int32(pixel % size_t(kWidth)), y = Int32(pixel / size_t(kWidth));
    return x >= box.x1 && x < box.x2 && y >= box.y1 && y < box.y2;
}

} // namespace

// Builds a fresh server for each input, registers two nodes, then plays up to 32 messages. Around
// each one the bitmap is copied and compared, and tiles handed out in answers are remembered per
// sender, both to build later results and to judge which pixels that sender may change.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool attached = [] {
        kxhost::Runtime().Reset();
        LWTest_Reset();
        kx::AttachHost(kxhost::Runtime().Table());
        return true;
    }();
    (void)attached;
    fuzz::Bytes in(data, size);

    // Declared before the server, which is given pointers to both, so that they are destroyed
    // after it.
    FuzzRender render;
    FuzzJob job;
    Renderer server;
    server.Init(nullptr);
    kxhost::Document& doc = kxhost::Runtime().ActiveDocument();
    server.AllocateBuffers(nullptr, &render, &doc);
    CreateAOVBlockSinks(server.channelState, server.Settings(), server.output, &doc, server.sinks, kWidth, kHeight,
                        FRAME_FINAL, AOVALLOC_MULTILAYER, &server.defaultAOV);
    // The same flag must go to the output and to every NetworkLayout call below, or built results
    // would not have the planes the output was allocated with.
    const bool alpha = in.Byte() & 1;
    server.output.Allocate(kWidth, kHeight, nullptr, alpha, false);
    HostBitmap* bitmap = render.GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
    const std::vector<float> sentinel(size_t(kWidth) * 3, kSentinel);
    for (Int32 y = 0; y < kHeight; ++y)
        bitmap->SetPixelRow(0, y, kWidth, sentinel.data(), 12, PIXELFORMAT_RGB_FLOAT, 0);
    server.networkBitmap = bitmap;
    server.networkJob = &job;
    if (!server.tileGrid.Build(kGridX, kGridY, kTile * 3, kTile * 2, kTile))
        Fail("the grid does not build");

    // The third sender is not registered by the set-up, though a registration message drawn below
    // may come from it.
    const char* senders[] = {"a", "b", "stranger"};
    for (const char* s : {"a", "b"}) {
        HostNetMessage reg;
        reg.id = NETMSG_REGISTER;
        const Int32 values[2] = {1, Int32(GetCoreVersionPacked())};
        reg.payload.resize(8);
        std::memcpy(reg.payload.data(), values, 8);
        HostNetMessage* answer = nullptr;
        // The answer is handed over to the caller, which deletes it; it stays null when there is
        // none.
        server.RegisterNetworkNode(nullptr, HostString(s), &reg, &answer);
        delete answer;
    }
    // Keeps all tiles given to a sender, not just the latest. An entry holds at least one box
    // whenever a message is built, so the modulo on its size below never divides by zero.
    std::map<std::string, std::vector<NetworkTileAnswer>> boxes;
    const NetworkTileAnswer grid{-1, kGridX, kGridY, kGridX + kTile * 3, kGridY + kTile * 2};

    for (int step = 0; step < 32 && !in.Empty(); ++step) {
        const std::string sender = senders[in.Byte() % 3];
        const uint8_t kind = in.Byte();
        HostNetMessage message;
        const Int32 ids[] = {NETMSG_REGISTER, NETMSG_REQUEST_TILE, NETMSG_TILE_BEGUN, NETMSG_TILE_RESULT};
        // Kinds below 200 pick one of the four known ids evenly; the rest take any 32-bit id.
        message.id = kind < 200 ? ids[kind % 4] : in.I32();
        const uint8_t shape = in.Byte();
        if (message.id == NETMSG_TILE_RESULT && shape < 128 && boxes.count(sender)) {
            // A result of the sender's last assignment with its fields bent by the input.
            NetworkTileAnswer box = boxes[sender][in.Byte() % boxes[sender].size()];
            // One selector value in eight bends a single field by -128 to 127; otherwise the
            // result matches its tile. A width of 16 bent by -20 becomes -4.
            const Int32 bend = in.Byte() % 8 == 0 ? Int32(int8_t(in.Byte())) : 0;
            const Int32 field = in.Byte() % 4;
            Int32 v[4] = {box.x1, box.y1, box.x2 - box.x1, box.y2 - box.y1};
            v[field] += bend;
            TileResultWriter writer(box.id, v[0], v[1], v[2], v[3], server.NetworkLayout(alpha));
            // Only one field is bent, so at most one side is negative, and the unsigned product
            // then wraps far above 4096. This must stay ahead of the buffer allocation below.
            if (!writer.Valid() || size_t(v[2]) * size_t(v[3]) > 4096)
                continue;
            if (box.id == 0) {
                CameraInfo camera{};
                camera.pixelAspectReciprocal = 1.0f;
                writer.PutCamera(camera);
            }
            const float value = float(in.Byte()) / 255.0f;
            // Four floats per pixel, enough for the largest block written from it. A 16 x 16 tile
            // has 1024 floats: 768 serve the colour, all 1024 each extra block, and 256 the alpha.
            const std::vector<float> rgb(size_t(v[2]) * v[3] * 4, value);
            // Blocks follow the order of the layout: the camera for tile 0, then each sink's
            // header, colour and extras, and alpha last.
            for (const TileResultLayout::Sink& sink : server.NetworkLayout(alpha).sinks) {
                writer.PutSinkHeader(TileSinkHeader{Int32(in.Byte() % 6), 4, 1.0f, 0, {}});
                writer.PutFloats(rgb.data(), size_t(v[2]) * v[3] * 3);
                for (uint32_t k = 0; k < sink.extraA + sink.extraB; ++k)
                    writer.PutFloats(rgb.data(), rgb.size());
            }
            if (alpha)
                writer.PutFloats(rgb.data(), size_t(v[2]) * v[3]);
            if (!writer.Finish(message))
                continue;
            // One selector value in sixteen cuts up to 7 bytes off the end, to try truncated
            // payloads; the min keeps the new size from wrapping below zero.
            const size_t trim = in.Byte() % 16 == 0 ? in.Byte() % 8 : 0;
            message.payload.resize(message.payload.size() - std::min(trim, message.payload.size()));
        } else {
            // Raw bytes of under 20000, also used for tile results when the sender has no tile yet
            // or the shape byte is 128 or more.
            const size_t n = size_t(in.U64(2)) % 20000;
            for (size_t i = 0; i < n; ++i)
                message.payload.push_back(in.Byte());
        }

        const std::vector<float> before = Pixels(bitmap);
        HostNetMessage* answer = nullptr;
        const bool handled = server.RegisterNetworkNode(nullptr, HostString(sender.c_str()), &message, &answer);
        if (message.id == NETMSG_REQUEST_TILE && answer) {
            NetworkTileAnswer box;
            // The size is checked before the copy, which would otherwise read past a short
            // payload.
            if (answer->payload.size() != sizeof(box))
                Fail("a tile answer of the wrong size");
            std::memcpy(&box, answer->payload.data(), sizeof(box));
            // Right and bottom edges are exclusive, so 56 and 40 are still allowed; empty boxes
            // are refused too.
            if (box.x1 < grid.x1 || box.y1 < grid.y1 || box.x2 > grid.x2 || box.y2 > grid.y2 || box.x1 >= box.x2 ||
                box.y1 >= box.y2)
                Fail("a tile answer outside the grid");
            boxes[sender].push_back(box);
        }
        delete answer;
        const std::vector<float> after = Pixels(bitmap);
        for (size_t i = 0; i < after.size(); ++i) {
            if (after[i] == before[i])
                continue;
            if (!handled)
                Fail("a refused message changed the bitmap");
            if (!Inside(i, grid))
                Fail("a write outside the grid");
            // Registrations, tile requests and unknown ids may not change a pixel even when they
            // are handled.
            const bool drawn = message.id == NETMSG_TILE_BEGUN || message.id == NETMSG_TILE_RESULT;
            bool own = false;
            // A pixel counts as the sender's own if it lies in any tile it was ever given,
            // whichever tile the message names.
            for (const NetworkTileAnswer& box : boxes[sender])
                own = own || Inside(i, box);
            if (!drawn || !own)
                Fail("a write outside the sender's assignments");
        }
    }
    return 0;
}
