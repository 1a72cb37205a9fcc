// Network rendering on the server: tile grids and their assignment, the tile-result message, and
// the renderer's handling of its nodes' messages with every peer checked.
#include "RendererFixture.h"

#include "AOVBlockSink.h"
#include "AOVChannels.h"
#include "NetworkRender.h"
#include "RenderContext.h"

#include <kx/netnode.h>
#include <kx/netrender.h>
#include <kxhost/files.h>
#include <kxhost/netrender.h>
#include <lw/lwcore.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

// Checks network rendering layer by layer: first the grid arithmetic and the tile-result bytes
// alone, then a server renderer fed with messages, then whole frames on the server and on a node.
// The server fixtures push hand-built messages through RegisterNetworkNode and read the outcome
// from the bitmap, the grid, the job and the log. Order counts there: a sender registers, requests
// a box, and may return a result only for the box it holds. The node tests turn the roles round:
// the renderer sends, and a lambda answers from a grid of its own.
TEST(NetworkTileGridTest, TilesCoverTheRegionRowByRow)
{
    NetworkTileGrid grid;
    // The region is 100 x 50 pixels at (10, 20). 100 / 64 rounds up to two columns and 50 / 64 to
    // one row; the second tile is cut at 10 + 100 = 110 and both end at 20 + 50 = 70 instead of
    // 84.
    ASSERT_TRUE(grid.Build(10, 20, 100, 50, 64));
    ASSERT_EQ(grid.tiles.size(), 2u);
    EXPECT_EQ(grid.across, 2);
    EXPECT_EQ(grid.down, 1);
    const NetworkTile& a = grid.tiles[0];
    const NetworkTile& b = grid.tiles[1];
    // Boxes are half-open: right and bottom are the first pixels outside, so the first tile's
    // right edge 74 is also the second tile's left edge.
    EXPECT_EQ((std::vector<Int32>{a.left, a.top, a.right, a.bottom}), (std::vector<Int32>{10, 20, 74, 70}));
    EXPECT_EQ((std::vector<Int32>{b.left, b.top, b.right, b.bottom}), (std::vector<Int32>{74, 20, 110, 70}));
    // The links are plain pointers into grid.tiles, so they hold only while the vector keeps its
    // storage; copying or growing it after Build would leave them pointing at the old elements.
    EXPECT_EQ(a.nextInRow, &b);
    EXPECT_EQ(b.nextInRow, nullptr);
    EXPECT_EQ(a.nextRow, nullptr);
    // An owner of -1 means that no request has claimed the tile yet.
    EXPECT_EQ(a.owner, -1);
    EXPECT_EQ(b.assignmentId, 1);

    // A tile size of 0 or less, or a region emptied by its borders, gives no tiles.
    for (Int32 t : {0, -64})
        EXPECT_FALSE(grid.Build(0, 0, 100, 50, t)) << t;
    EXPECT_FALSE(grid.Build(0, 0, 0, 50, 64));
    // A failed Build must not leave tiles of an earlier, successful one behind, or they could
    // still be handed out.
    EXPECT_TRUE(grid.tiles.empty());
    // After the failure across reads 1 although there are no tiles, so whether a grid is usable
    // has to be judged by Build's result or by tiles, not by across.
    EXPECT_EQ(grid.across, 1);
}

// Follows one grid through successive requests. Each request starts at the first free tile,
// compares the chain along the row with the one down the column, and stops as soon as the pixel
// target is met.
TEST(NetworkTileGridTest, ChainsReachTheNodesPixelTargetAndShortenAtTheBorder)
{
    // 5 x 4 tiles of 64: the last column is 44 wide, the last row 8 high.
    NetworkTileGrid grid;
    ASSERT_TRUE(grid.Build(0, 0, 300, 200, 64));
    NetworkTileAnswer answer;
    // Two GPUs: 8192 pixels, two full tiles along the first row.
    ASSERT_TRUE(AssignNetworkTiles(answer, 2, grid));
    EXPECT_EQ(answer.id, 0);
    // The answer is the box around the whole chain, in frame pixels: two tiles of 64 x 64 give 128
    // x 64 = 8192 pixels.
    EXPECT_EQ((std::vector<Int32>{answer.x1, answer.y1, answer.x2, answer.y2}), (std::vector<Int32>{0, 0, 128, 64}));
    EXPECT_EQ(grid.tiles[0].owner, 0);
    EXPECT_EQ(grid.tiles[1].state, NETTILE_ASSIGNED);
    // The chain ends when it reaches the target exactly; a third tile would go past it and has to
    // stay free for the next request.
    EXPECT_EQ(grid.tiles[2].state, NETTILE_FREE);

    // The next chain starts at tile 2: the row (64 + 64 wide, stopping at the target) wins.
    ASSERT_TRUE(AssignNetworkTiles(answer, 2, grid));
    // Ids count chains, not tiles: the second request gets 1 although its chain starts at tile 2.
    EXPECT_EQ(answer.id, 1);
    EXPECT_EQ((std::vector<Int32>{answer.x1, answer.y1, answer.x2, answer.y2}), (std::vector<Int32>{128, 0, 256, 64}));

    // Tile 4 is the border column: along the row nothing follows, down the column two tiles of
    // 44 x 64 stay below 8192, so the chain runs on to three.
    ASSERT_TRUE(AssignNetworkTiles(answer, 2, grid));
    // One border tile has 44 x 64 = 2816 pixels, two have 5632, and the third brings the chain to
    // 8448, the first sum at or over 8192. The box is therefore 44 wide and 3 x 64 = 192 high.
    EXPECT_EQ((std::vector<Int32>{answer.x1, answer.y1, answer.x2, answer.y2}), (std::vector<Int32>{256, 0, 300, 192}));

    // More GPUs than a node may claim count as 64; the rest of the grid goes to one request.
    ASSERT_TRUE(AssignNetworkTiles(answer, 1000, grid));
    ASSERT_TRUE(AssignNetworkTiles(answer, 1000, grid));
    // The body is empty because the call itself claims the tiles. Each success takes at least one
    // free tile, so the loop ends when none is left and the call returns false.
    while (AssignNetworkTiles(answer, 1000, grid)) {
    }
    for (const NetworkTile& tile : grid.tiles)
        EXPECT_NE(tile.state, NETTILE_FREE);
    // None free: the request fails and no id is used up.
    const Int32 next = grid.nextAssignmentId;
    EXPECT_FALSE(AssignNetworkTiles(answer, 1, grid));
    EXPECT_EQ(grid.nextAssignmentId, next);
}

// Writes a result piece by piece, reads it back, then damages the same bytes in one way at a time.
// Running it with ids 0 and 5 covers both forms of the message, as the camera record shifts
// everything after it.
TEST(TileResultTest, EncodedResultsDecodeWithTheCameraBlockOnlyForAssignmentZero)
{
    TileResultLayout layout;
    // The numbers in each pair are the extraA and extraB buffer counts of a sink: the first sink
    // has its RGB rows alone, the second has one extra buffer of four floats a pixel besides.
    layout.sinks = {{0, 0}, {1, 0}};
    layout.alpha = true;
    const Int32 w = 3, h = 2;
    const size_t pixels = size_t(w) * h;
    // With 3 x 2 = 6 pixels: each sink takes 6 x 12 bytes of RGB and a 16-byte header, 88 in all;
    // two sinks make 176, the extra buffer adds 96 and alpha 24, which gives 296. The header of
    // the message itself is not counted.
    EXPECT_EQ(TileResultPayloadSize(layout, w, h, false), (pixels * 12 + 16) * 2 + pixels * 16 + pixels * 4);
    EXPECT_EQ(TileResultPayloadSize(layout, w, h, true), TileResultPayloadSize(layout, w, h, false) + 7156);

    CameraInfo camera{};
    std::strcpy(camera.name, "Shot");
    camera.pixelAspectReciprocal = 1.0f;
    camera.resolution[0] = 320, camera.resolution[1] = 240, camera.resolution[4] = 320, camera.resolution[5] = 240;
    for (Int32 id : {0, 5}) {
        TileResultWriter writer(id, 64, 0, w, h, layout);
        ASSERT_TRUE(writer.Valid());
        // The camera record lies between the message header and the first sink, so it has to be
        // put before any sink header, and only for assignment 0, whose size includes it.
        if (id == 0)
            writer.PutCamera(camera);
        // Ascending values make a slipped offset visible: the RGB floats run from 0 to 17 and the
        // extra ones start at 100, so a reader one buffer off cannot return the expected number.
        std::vector<float> rgb(pixels * 3), extra(pixels * 4), alpha(pixels, 0.5f);
        for (size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = float(i);
        for (size_t i = 0; i < extra.size(); ++i)
            extra[i] = float(100 + i);
        writer.PutSinkHeader(TileSinkHeader{0, 5, 1.0f, 1, {}});
        writer.PutFloats(rgb.data(), rgb.size());
        writer.PutSinkHeader(TileSinkHeader{2, 5, 1.0f, 0, {}});
        // A null pointer writes that many zeros. The floats still have to be put, because the
        // message is complete only when its pieces fill the computed size.
        writer.PutFloats(nullptr, rgb.size());
        writer.PutFloats(extra.data(), extra.size());
        // Alpha comes once, after the last sink; it belongs to the whole tile and not to one sink.
        writer.PutFloats(alpha.data(), alpha.size());
        HostNetMessage message;
        ASSERT_TRUE(writer.Finish(message));
        EXPECT_EQ(message.id, NETMSG_TILE_RESULT);

        TileResultView view;
        ASSERT_TRUE(ReadTileResult(message.payload.data(), message.payload.size(), layout, view)) << id;
        EXPECT_EQ(view.header.assignmentId, id);
        EXPECT_EQ(view.header.x, 64);
        EXPECT_EQ(view.header.width, w);
        EXPECT_EQ(view.hasCamera, id == 0);
        if (id == 0) {
            EXPECT_STREQ(view.camera.name, "Shot");
        }
        ASSERT_EQ(view.sinks.size(), 2u);
        EXPECT_EQ(view.sinks[0].header.flag, 1);
        // Index 5 is the blue of the second pixel in a tightly packed RGB row, and the ascending
        // fill put 5 there.
        EXPECT_EQ(view.sinks[0].rgb[5], 5.0f);
        EXPECT_EQ(view.sinks[1].header.dataKind, 2);
        EXPECT_EQ(view.sinks[1].rgb[5], 0.0f);
        ASSERT_EQ(view.sinks[1].extraA.size(), 1u);
        // The fill was 100 + i, so the fourth float of the first pixel reads 103.
        EXPECT_EQ(view.sinks[1].extraA[0][3], 103.0f);
        EXPECT_EQ(view.alpha[pixels - 1], 0.5f);

        // A byte more or less, a payload size that does not match, or another layout: refused.
        std::vector<unsigned char> bytes = message.payload;
        EXPECT_FALSE(ReadTileResult(bytes.data(), bytes.size() - 1, layout, view));
        bytes.push_back(0);
        EXPECT_FALSE(ReadTileResult(bytes.data(), bytes.size(), layout, view));
        // Takes the added byte off again, so that the length is right and the next check fails on
        // the header's payloadSize alone.
        bytes.pop_back();
        TileResultHeader header;
        std::memcpy(&header, bytes.data(), sizeof(header));
        header.payloadSize += 1;
        std::memcpy(bytes.data(), &header, sizeof(header));
        EXPECT_FALSE(ReadTileResult(bytes.data(), bytes.size(), layout, view));
        // An AOV kind of four or one floats a pixel does not fit the rows sent.
        for (Int32 kind : {Int32(TILE_KIND_RGBA), Int32(TILE_KIND_SCALAR), 7}) {
            std::vector<unsigned char> k = message.payload;
            // The kind is the first field of the first sink header. That header follows the
            // message header directly, or the 7156 bytes of the camera record when the id is 0.
            std::memcpy(k.data() + sizeof(TileResultHeader) + (id == 0 ? 7156 : 0), &kind, 4);
            EXPECT_FALSE(ReadTileResult(k.data(), k.size(), layout, view)) << kind;
        }
        TileResultLayout other = layout;
        // Without alpha the reader expects 296 - 24 = 272 bytes of payload besides any camera.
        // Sender and receiver therefore need the same layout, since a mismatch shows up as a wrong
        // size.
        other.alpha = false;
        EXPECT_FALSE(ReadTileResult(message.payload.data(), message.payload.size(), other, view));
    }

    // Assignment 0 whose camera record does not validate is refused.
    TileResultLayout none;
    // An empty layout leaves the camera as the only payload, so nothing but its validation can
    // decide the outcome.
    TileResultWriter writer(0, 0, 0, 1, 1, none);
    CameraInfo bad = camera;
    bad.fieldOfView = std::numeric_limits<float>::quiet_NaN();
    writer.PutCamera(bad);
    HostNetMessage message;
    // The writer does not look into the camera record and finishes the message; it is the reader
    // that refuses the NaN.
    ASSERT_TRUE(writer.Finish(message));
    TileResultView view;
    EXPECT_FALSE(ReadTileResult(message.payload.data(), message.payload.size(), none, view));

    // A writer whose pieces do not fill the size gives no message.
    TileResultWriter shortWriter(3, 0, 0, w, h, layout);
    // One sink header fills 16 of the 296 bytes, so Finish has to report failure instead of
    // sending a partly filled tile.
    shortWriter.PutSinkHeader(TileSinkHeader{0, 5, 1.0f, 0, {}});
    EXPECT_FALSE(shortWriter.Finish(message));
}

// The server's network job: progress and node colours as the host keeps them.
class TestNetJob final : public HostNetRenderJob {
public:
    BaseContainer GetRenderData() const override { return data; }
    Int32 GetRenderWidth() const override { return 256; }
    Int32 GetRenderHeight() const override { return 128; }
    Int32 GetStatus() const override { return status; }
    void SetStatus(Int32 s) override { status = s; }
    // Keeps only the latest report. The tests read progress and done after the messages they send,
    // so each new call replaces the earlier values.
    void SetProgress(double fraction, bool isDone) override
    {
        progress = fraction;
        done = isDone;
    }
    bool GetNodeColor(const HostString& node, Vector& colour) const override
    {
        // Only a node called "green" has a colour. For other names the result is false and colour
        // stays as it was, which makes the renderer fall back on the outline colour of its output.
        if (node.ToUtf8() != "green")
            return false;
        colour = Vector(0, 1, 0);
        return true;
    }
    BaseContainer data;
    Int32 status = 0;
    // Starts outside the range of a fraction, so a job that was never told its progress differs
    // from one told 0.
    double progress = -1.0;
    bool done = false;
};

// A server with the Beauty and a Depth AOV bound to the host render's bitmap and a grid of 4 x 2
// tiles of 64 over its top-left 256 x 128 pixels.
class NetworkServerTest : public RendererFixture {
protected:
    void SetUp() override
    {
        RendererFixture::SetUp();
        // The AOV list has to be in the settings before CreateAOVBlockSinks is given them, or only
        // the Beauty would get a sink.
        WriteDirectDepthAOV();
        renderer->AllocateBuffers(node, render.get(), &doc());
        CreateAOVBlockSinks(renderer->channelState, Settings(), renderer->output, &doc(), renderer->sinks, kWidth,
                            kHeight, FRAME_FINAL, AOVALLOC_MULTILAYER, &renderer->defaultAOV);
        ASSERT_EQ(renderer->sinks.size(), 2u);
        renderer->AllocateFrameAOVChannels(true);
        ASSERT_TRUE(renderer->output.Allocate(kWidth, kHeight, nullptr, false, false));
        bitmap = render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
        // Bitmap, job and grid are set by hand here, so that messages can be tested without
        // preparing a frame. In NetworkFrameTest AllocateMultipassBuffers does this work.
        renderer->networkBitmap = bitmap;
        renderer->networkJob = &job;
        // Eight tiles, so each finished one moves the progress by 1 / 8 = 0.125.
        ASSERT_TRUE(renderer->tileGrid.Build(0, 0, 256, 128, 64));
    }
    // Packs the values as consecutive 32-bit integers in the machine's byte order. An empty list
    // gives an empty payload and skips the copy, as data() of an empty vector may be null.
    static HostNetMessage Message(Int32 id, std::vector<Int32> values)
    {
        HostNetMessage m;
        m.id = id;
        m.payload.resize(values.size() * 4);
        if (!values.empty())
            std::memcpy(m.payload.data(), values.data(), m.payload.size());
        return m;
    }
    // Sends the message; answer bytes go to reply.
    bool Send(const std::string& sender, const HostNetMessage& m, std::vector<unsigned char>* reply = nullptr)
    {
        // Stays null when the renderer gives no answer; reply is then emptied, so bytes of an
        // earlier call cannot be taken for an answer. An answer belongs to the caller and is
        // deleted below.
        HostNetMessage* answer = nullptr;
        const bool handled = renderer->RegisterNetworkNode(node, HostString(sender.c_str()), &m, &answer);
        if (reply)
            *reply = answer ? answer->payload : std::vector<unsigned char>();
        delete answer;
        return handled;
    }
    // Sends the GPU count and the packed core version. A node with another version is also handled
    // with true, but answered with 0, so success needs both the return value and the single byte
    // 1.
    bool Register(const std::string& sender, Int32 gpus = 1)
    {
        std::vector<unsigned char> reply;
        return Send(sender, Message(NETMSG_REGISTER, {gpus, Int32(GetCoreVersionPacked())}), &reply) &&
               reply.size() == 1 && reply[0] == 1;
    }
    // Gives a default box when the message is refused or the answer has another size. Its id is
    // -1, which is what the request loops below stop on.
    NetworkTileAnswer Request(const std::string& sender, Int32 gpus = 1)
    {
        std::vector<unsigned char> reply;
        NetworkTileAnswer box;
        if (Send(sender, Message(NETMSG_REQUEST_TILE, {gpus}), &reply) && reply.size() == sizeof(box))
            std::memcpy(&box, reply.data(), sizeof(box));
        return box;
    }
    // A valid result of the box whose every value is value.
    HostNetMessage Result(const NetworkTileAnswer& box, float value)
    {
        const Int32 w = box.x2 - box.x1, h = box.y2 - box.y1;
        // The layout is taken from the renderer that will read the message, so the sizes match for
        // whatever sinks it holds; false leaves the alpha plane out.
        const TileResultLayout layout = renderer->NetworkLayout(false);
        TileResultWriter writer(box.id, box.x1, box.y1, w, h, layout);
        EXPECT_TRUE(writer.Valid());
        if (box.id == 0) {
            // A zeroed record with only this one field set is enough for the reader to accept it.
            // Assignment 0 must carry a camera, so without this block its result could not be
            // finished.
            CameraInfo camera{};
            camera.pixelAspectReciprocal = 1.0f;
            writer.PutCamera(camera);
        }
        const std::vector<float> rgb(size_t(w) * h * 3, value);
        // The beauty's post-effect buffer holds the same pixels as its layer, as a node's does.
        std::vector<float> rgba(size_t(w) * h * 4, value);
        // Every fourth float is alpha and is set to 1; the three before it keep the value of the
        // RGB rows.
        for (size_t i = 3; i < rgba.size(); i += 4)
            rgba[i] = 1.0f;
        // The order inside a sink is fixed: header, RGB, the extraA buffers, then the extraB
        // buffers. The extraA buffers are sent as zeros, and a count of 0 simply writes nothing.
        for (const TileResultLayout::Sink& sink : layout.sinks) {
            writer.PutSinkHeader(TileSinkHeader{0, 4, 1.0f, 0, {}}); // RGB, FLOAT32
            writer.PutFloats(rgb.data(), rgb.size());
            writer.PutFloats(nullptr, size_t(w) * h * 4 * sink.extraA);
            for (uint32_t k = 0; k < sink.extraB; ++k)
                writer.PutFloats(rgba.data(), rgba.size());
        }
        HostNetMessage m;
        EXPECT_TRUE(writer.Finish(m));
        return m;
    }
    // Returns red alone, which is enough where all channels hold the same value. The buffer starts
    // at -1, so a read that delivers nothing is not mistaken for black.
    float BeautyAt(Int32 x, Int32 y) const
    {
        float rgb[3] = {-1, -1, -1};
        bitmap->GetPixelRow(x, y, 1, rgb, PIXELFORMAT_RGB_FLOAT);
        return rgb[0];
    }

    TestNetJob job;
    // Belongs to the host render here; NetworkFrameTest puts a bitmap of its own in this place and
    // frees it.
    HostBitmap* bitmap = nullptr;
};

// Separates two kinds of refusal. A well-formed registration with the wrong version is handled and
// answered with 0, while one whose payload is too short is not handled at all.
TEST_F(NetworkServerTest, RegistrationChecksTheCoreVersion)
{
    EXPECT_TRUE(Register("alpha", 2));
    // The version as the core names it: major, minor, patch.
    int major = 0, minor = 0, patch = 0;
    LW_Renderer_GetVersion(major, minor, patch);
    // Guards the log check below: if the call left the numbers at 0, the expected text would be
    // built from them and say nothing about the version.
    ASSERT_GT(major, 0);
    EXPECT_TRUE(log.Has("FleetRender: Registered Node 'alpha' Version:" + std::to_string(major) + "." +
                            std::to_string(minor) + "." + std::to_string(patch) + " GPUs:2",
                        LW_LOG_DEBUG));

    std::vector<unsigned char> reply;
    // Adding 0x100 changes the packed number, which is enough to make the node incompatible. The
    // message still counts as handled, so the refusal is visible only in the answer byte.
    EXPECT_TRUE(Send("beta", Message(NETMSG_REGISTER, {1, Int32(GetCoreVersionPacked() + 0x100)}), &reply));
    ASSERT_EQ(reply.size(), 1u);
    EXPECT_EQ(reply[0], 0);
    EXPECT_TRUE(log.Has("FleetRender: Node beta has incompatible version of Lorvane. Ignoring", LW_LOG_WARNING));
    // A refused node gets no tiles.
    EXPECT_EQ(Request("beta").id, -1);

    // Without payload, or with only the GPU count, nothing is registered.
    EXPECT_FALSE(Send("gamma", Message(NETMSG_REGISTER, {})));
    EXPECT_FALSE(Send("gamma", Message(NETMSG_REGISTER, {1})));
    EXPECT_EQ(Request("gamma").id, -1);
    // Other ids are handled by doing nothing.
    EXPECT_TRUE(Send("gamma", Message(12345, {})));
}

// Sends three of the eight tiles, checks the pixels at their borders and the progress, then
// requests and returns the rest until the grid is used up.
TEST_F(NetworkServerTest, ResultsWriteTheirTilesAndReportProgress)
{
    ASSERT_TRUE(Register("alpha"));
    std::vector<NetworkTileAnswer> boxes;
    for (int i = 0; i < 3; ++i)
        boxes.push_back(Request("alpha"));
    // With one GPU each request claims a single 64 x 64 tile, so three requests give ids 0, 1 and
    // 2 for the first three tiles of the top row.
    ASSERT_EQ(boxes[2].id, 2);
    EXPECT_EQ(boxes[1].x1, 64);
    EXPECT_EQ(boxes[1].x2, 128);

    // The outline of a begun tile, in the target's colour.
    EXPECT_TRUE(Send("alpha", Message(NETMSG_TILE_BEGUN, {1, 64, 128, 0, 64})));
    // x = 64 is the left edge column of the tile, where the outline runs. The tile's result later
    // writes over it.
    EXPECT_EQ(BeautyAt(64, 10), renderer->output.GetOutlineColor()[0]);

    for (const NetworkTileAnswer& box : boxes)
        ASSERT_TRUE(Send("alpha", Result(box, 0.25f)));
    EXPECT_FLOAT_EQ(BeautyAt(0, 0), 0.25f);
    // (191, 63) is the last pixel of the third tile, and x = 192 belongs to the fourth, which has
    // not been sent and must still be black.
    EXPECT_FLOAT_EQ(BeautyAt(191, 63), 0.25f);
    EXPECT_FLOAT_EQ(BeautyAt(192, 0), 0.0f);
    EXPECT_EQ(renderer->tileGrid.DoneCount(), 3);
    // Three of eight tiles are done: 3 / 8 = 0.375, which the bitmap's status text shows as 37.5
    // %.
    EXPECT_DOUBLE_EQ(job.progress, 0.375);
    EXPECT_FALSE(job.done);
    EXPECT_DOUBLE_EQ(bitmap->GetRealProperty(BITMAP_PROPERTY_PROGRESS), 0.375);
    EXPECT_EQ(bitmap->GetTextProperty(BITMAP_PROPERTY_STATUSTEXT).ToUtf8(), "37.5 %");
    // The camera record came with the result of assignment 0; PostProcess later needs this flag
    // for the frame to succeed.
    EXPECT_EQ(renderer->cameraInfoFlag, 1);

    // The rest: the job is complete.
    for (NetworkTileAnswer box = Request("alpha"); box.id >= 0; box = Request("alpha"))
        ASSERT_TRUE(Send("alpha", Result(box, 0.5f)));
    EXPECT_EQ(renderer->tileGrid.DoneCount(), 8);
    EXPECT_DOUBLE_EQ(job.progress, 1.0);
    EXPECT_TRUE(job.done);
}

TEST_F(NetworkServerTest, OutlinesTakeTheNodesColourAndOnlyForItsOwnAssignment)
{
    ASSERT_TRUE(Register("green"));
    ASSERT_TRUE(Register("other"));
    const NetworkTileAnswer box = Request("green");
    // The box is right but belongs to the assignment of "green", so the id alone does not allow
    // another registered node to draw there.
    EXPECT_FALSE(Send("other", Message(NETMSG_TILE_BEGUN, {box.id, box.x1, box.x2, box.y1, box.y2})));
    // The owner itself is refused when one edge differs from the box it was given; the message has
    // to repeat that box exactly.
    EXPECT_FALSE(Send("green", Message(NETMSG_TILE_BEGUN, {box.id, box.x1, box.x2 + 64, box.y1, box.y2})));
    EXPECT_EQ(BeautyAt(box.x1, box.y1 + 5), 0.0f);
    EXPECT_TRUE(Send("green", Message(NETMSG_TILE_BEGUN, {box.id, box.x1, box.x2, box.y1, box.y2})));
    // Reads all channels, because BeautyAt returns red, which is 0 for the green outline and for
    // an untouched pixel alike.
    float rgb[3];
    bitmap->GetPixelRow(box.x1, box.y1 + 5, 1, rgb, PIXELFORMAT_RGB_FLOAT);
    EXPECT_EQ(rgb[0], 0.0f);
    EXPECT_EQ(rgb[1], 1.0f);

    // The target's outline colour off: nothing is drawn.
    renderer->output.SetOutlineColor(-1.0f, 0, 0);
    // "other" has no colour of its own and depends on the target's, which a negative red has just
    // switched off. The message is still accepted.
    const NetworkTileAnswer next = Request("other");
    EXPECT_TRUE(Send("other", Message(NETMSG_TILE_BEGUN, {next.id, next.x1, next.x2, next.y1, next.y2})));
    EXPECT_EQ(BeautyAt(next.x1, next.y1 + 5), 0.0f);
}

// Each case is a copy of one good result with a single thing wrong. After each, the pixel, the
// count of finished tiles and in the end the camera flag must be untouched, so a refusal may not
// leave half a tile behind.
TEST_F(NetworkServerTest, MalformedResultsWriteNothing)
{
    ASSERT_TRUE(Register("alpha"));
    ASSERT_TRUE(Register("beta"));
    const NetworkTileAnswer box = Request("alpha");
    const NetworkTileAnswer betaBox = Request("beta");
    // This is assignment 0, so the message carries a camera record too and the cases also show
    // that a refused result does not set the camera.
    const HostNetMessage good = Result(box, 0.75f);

    struct Case {
        const char* what;
        std::string sender;
        HostNetMessage message;
    };
    std::vector<Case> cases;
    HostNetMessage shortOne = good;
    // 103 bytes do not hold a whole header, so the length has to be checked before any header
    // field is read.
    shortOne.payload.resize(103);
    cases.push_back({"shorter than its header", "alpha", shortOne});
    // Two different lies: first the message length changes while the header keeps its size, then
    // the length is right and the header names one byte less or more.
    for (int delta : {-1, 1}) {
        HostNetMessage m = good;
        m.payload.resize(size_t(Int64(m.payload.size()) + delta));
        cases.push_back({"a byte more or less", "alpha", m});
        m = good;
        TileResultHeader h;
        std::memcpy(&h, m.payload.data(), sizeof(h));
        h.payloadSize = uint64_t(Int64(h.payloadSize) + delta);
        std::memcpy(m.payload.data(), &h, sizeof(h));
        cases.push_back({"payload size off by one", "alpha", m});
    }
    {
        HostNetMessage m = good;
        TileResultHeader h;
        std::memcpy(&h, m.payload.data(), sizeof(h));
        // Moving the box by one pixel leaves every size intact, so only the comparison with the
        // assigned box can catch it.
        h.x += 1;
        std::memcpy(m.payload.data(), &h, sizeof(h));
        cases.push_back({"another box", "alpha", m});
    }
    cases.push_back({"an unregistered sender", "stranger", good});
    cases.push_back({"another sender's assignment", "beta", good});
    {
        // Beta's box with an id that was not handed out: the bytes are well formed and the sender
        // is registered, so the lookup of the assignment has to refuse it.
        NetworkTileAnswer unassigned = betaBox;
        unassigned.id = 40;
        cases.push_back({"an assignment never made", "alpha", Result(unassigned, 0.75f)});
    }
    for (const Case& c : cases) {
        EXPECT_FALSE(Send(c.sender, c.message)) << c.what;
        EXPECT_EQ(BeautyAt(box.x1, box.y1), 0.0f) << c.what;
        EXPECT_EQ(renderer->tileGrid.DoneCount(), 0) << c.what;
    }
    EXPECT_EQ(renderer->cameraInfoFlag, 0);

    // The untouched message is accepted now. That shows that the refusals came from the changes
    // made, and that they did not use up the assignment.
    ASSERT_TRUE(Send("alpha", good));
    EXPECT_FLOAT_EQ(BeautyAt(box.x1, box.y1), 0.75f);
    // Done twice: refused, the pixels stay.
    EXPECT_FALSE(Send("alpha", Result(box, 0.1f)));
    EXPECT_FLOAT_EQ(BeautyAt(box.x1, box.y1), 0.75f);
    EXPECT_EQ(renderer->tileGrid.DoneCount(), 1);
}

// Alpha leaves with one tile finished and one open. The open tile must become free again, while
// the finished one stays done and keeps its pixels.
TEST_F(NetworkServerTest, TheTilesOfANodeThatLeftGoToTheOthers)
{
    ASSERT_TRUE(Register("alpha"));
    ASSERT_TRUE(Register("beta"));
    const NetworkTileAnswer first = Request("alpha");
    const NetworkTileAnswer second = Request("alpha");
    ASSERT_TRUE(Send("alpha", Result(first, 0.5f)));
    EXPECT_TRUE(Send("alpha", Message(NETMSG_NODE_LEFT, {})));
    EXPECT_TRUE(log.Has("FleetRender: Node 'alpha' left with 1 unfinished tiles; they go to the other nodes",
                        LW_LOG_WARNING));
    // Its late result and requests are refused; its finished tile stays.
    EXPECT_FALSE(Send("alpha", Result(second, 0.25f)));
    EXPECT_EQ(Request("alpha").id, -1);
    EXPECT_FLOAT_EQ(BeautyAt(first.x1, first.y1), 0.5f);
    // The other node renders the rest, the left tile among it.
    bool retaken = false;
    for (NetworkTileAnswer box = Request("beta"); box.id >= 0; box = Request("beta")) {
        // Compares positions rather than ids, so the check holds whatever id the tile gets when it
        // is handed out again.
        retaken = retaken || (box.x1 == second.x1 && box.y1 == second.y1);
        ASSERT_TRUE(Send("beta", Result(box, 0.75f)));
    }
    EXPECT_TRUE(retaken);
    EXPECT_FLOAT_EQ(BeautyAt(second.x1, second.y1), 0.75f);
    // One tile finished by alpha before it left and seven by beta make the eight.
    EXPECT_EQ(renderer->tileGrid.DoneCount(), 8);
    EXPECT_TRUE(job.done);
}

// The server's own frame: the multipass bitmap prepared before the nodes render, then the
// post-processing, the files and the job's status once the tiles arrived.
class NetworkFrameTest : public NetworkServerTest {
protected:
    // Calls the base fixture and not NetworkServerTest's SetUp: sinks, grid and job have to be set
    // up by AllocateMultipassBuffers, which is what these tests examine.
    void SetUp() override
    {
        RendererFixture::SetUp();
        WriteDirectDepthAOV();
        // The process id keeps test processes that run at the same time out of each other's files,
        // and the folder is emptied in case an earlier process used the same id.
        folder = std::filesystem::temp_directory_path() / ("lwkx-netframe-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        bitmap = kx::AllocMultiLayerBitmap(256, 128, PIXELFORMAT_RGB_FLOAT);
        Settings().SetInt32(RS_RENDERVIEW_BUCKETS, 64);
        // A 100 x 50 region at (10, 20).
        job.data.SetBool(7004, true);
        job.data.SetInt32(7005, 10);
        job.data.SetInt32(7006, 20);
        // The last two values are borders counted from the right and bottom edges: 256 - 110 = 146
        // and 128 - 70 = 58. The region ends at (110, 70) and is 100 x 50 pixels large.
        job.data.SetInt32(7007, 256 - 110);
        job.data.SetInt32(7008, 128 - 70);
        job.data.SetBool(RD_MULTIPASS_SAVE, true);
        job.data.SetString(RD_MULTIPASS_PATH, HostString((folder.string() + "/pass").c_str()));
        job.data.SetInt32(RD_MULTIPASS_FORMAT, IMAGEFORMAT_EXR);
        job.data.SetBool(RD_SAVE_MAIN, true);
        job.data.SetString(RD_SAVE_PATH, HostString((folder.string() + "/main").c_str()));
        job.data.SetInt32(RD_SAVE_FORMAT, IMAGEFORMAT_EXR);
        job.status = NETJOB_STATUS_RENDERED;
    }
    void TearDown() override
    {
        renderer.reset(); // the sinks write into the bitmap until released
        kx::FreeBitmap(bitmap);
        std::filesystem::remove_all(folder);
        NetworkServerTest::TearDown();
    }
    // The next case of a table: the settings and job as SetUp made them.
    void SetUpCase()
    {
        Settings().SetInt32(RS_RENDERVIEW_BUCKETS, 64);
        job.data.SetInt32(7007, 256 - 110);
        job.data.SetInt32(RD_MULTIPASS_FORMAT, IMAGEFORMAT_EXR);
        job.status = NETJOB_STATUS_RENDERED;
        job.done = false;
        // Undoes the case that turns the user interface on; otherwise the next case would be asked
        // about existing files as well.
        host().SetNoUserInterface(true);
    }
    // A true result does not mean that the frame is ready: a frame that cannot be prepared also
    // gives true and reports through the job's status. False is for calls whose arguments are
    // unusable.
    bool Allocate() { return renderer->AllocateMultipassBuffers(node, &doc(), &job, 1, nullptr, bitmap); }
    // Every tile to one node, all but skip of them sent back.
    void RenderTiles(Int32 skip = 0)
    {
        ASSERT_TRUE(Register("alpha"));
        std::vector<NetworkTileAnswer> boxes;
        // Requests every box before sending any result. The results then go out in the order of
        // the requests, and skip leaves out the first ones.
        for (NetworkTileAnswer box = Request("alpha"); box.id >= 0; box = Request("alpha"))
            boxes.push_back(box);
        for (size_t i = size_t(skip); i < boxes.size(); ++i)
            ASSERT_TRUE(Send("alpha", Result(boxes[i], 0.5f)));
    }
    std::vector<std::string> Files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            names.push_back(e.path().filename().string());
        // A directory iterator has no defined order, so the names are sorted before they are
        // compared with a list.
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path folder;
};

// Follows one frame from preparation to release: two tiles arrive, PostProcess writes both files
// and sets the status, and afterwards nothing of the frame may be left in the renderer.
TEST_F(NetworkFrameTest, AFrameIsPreparedRenderedPostProcessedAndReleased)
{
    ASSERT_TRUE(Allocate());
    EXPECT_EQ(job.status, NETJOB_STATUS_RENDERED);
    ASSERT_EQ(renderer->tileGrid.tiles.size(), 2u);
    const NetworkTile& a = renderer->tileGrid.tiles[0];
    const NetworkTile& b = renderer->tileGrid.tiles[1];
    EXPECT_EQ((std::vector<Int32>{a.left, a.top, a.right, a.bottom}), (std::vector<Int32>{10, 20, 74, 70}));
    EXPECT_EQ((std::vector<Int32>{b.left, b.top, b.right, b.bottom}), (std::vector<Int32>{74, 20, 110, 70}));
    EXPECT_EQ(bitmap->GetProperty(1013), 1);
    EXPECT_EQ(renderer->deferredSaves.size(), 2u); // the depth pass (type 100) and the main image
    ASSERT_EQ(renderer->sinks.size(), 2u);

    RenderTiles();
    EXPECT_FLOAT_EQ(BeautyAt(10, 20), 0.5f);
    EXPECT_FLOAT_EQ(BeautyAt(109, 69), 0.5f);
    // The region's right edge is exclusive: 109 is the last column written and 110 must stay
    // black.
    EXPECT_EQ(BeautyAt(110, 69), 0.0f);
    EXPECT_TRUE(job.done);

    renderer->PostProcess(node, &doc(), &job, bitmap);
    EXPECT_EQ(job.status, NETJOB_STATUS_SUCCEEDED);
    EXPECT_EQ(Files(), (std::vector<std::string>{"main.exr", "pass_depth.exr"}));
    EXPECT_EQ(bitmap->GetProperty(1013), 2);
    EXPECT_FALSE(bitmap->GetTextProperty(1004).IsEmpty());
    HostBitmap* read = nullptr;
    ASSERT_EQ(kx::LoadBitmapFile(HostPath(HostString((folder / "main.exr").string().c_str())), -1, read),
              IMAGERESULT_OK);
    float rgb[3] = {0, 0, 0};
    // (50, 40) lies inside the first tile, which covers x from 10 to 73 and y from 20 to 69.
    read->GetPixelRow(50, 40, 1, rgb, PIXELFORMAT_RGB_FLOAT);
    // The beauty went through the post-effect pass, whose display transform is a LUT.
    EXPECT_NEAR(rgb[0], 0.5f, 1e-3f);
    kx::FreeBitmap(read);

    // Released: no job, no bitmap, no tiles, no sinks; a late result is refused.
    EXPECT_EQ(renderer->networkBitmap, nullptr);
    EXPECT_EQ(renderer->networkJob, nullptr);
    EXPECT_TRUE(renderer->tileGrid.tiles.empty());
    EXPECT_TRUE(renderer->sinks.empty());
    EXPECT_TRUE(renderer->deferredSaves.empty());
    EXPECT_FALSE(Send("alpha", Message(NETMSG_REQUEST_TILE, {1})));
}

TEST_F(NetworkFrameTest, TheServerSetsUpNoCoreChannelsForTheAOVsItDoesNotRender)
{
    // A material AOV beside the Depth: the server only assembles it, the core renders none.
    AOVList list = ReadAOVList(Settings());
    ASSERT_EQ(list.size(), 1u);
    AOVRecord material;
    material.SetType(AOV_TYPE_DIFFUSELIGHTING);
    material.name = HostString("Diffuse Lighting");
    material.enabled = true;
    material.multiPassOutput = true;
    list.push_back(material);
    ASSERT_TRUE(WriteAOVList(Settings(), list));
    ASSERT_TRUE(Allocate());
    // Beauty, Depth and the added material AOV each get a sink, as the server has to assemble all
    // three although it renders none.
    ASSERT_EQ(renderer->sinks.size(), 3u);
    EXPECT_EQ(log.Count(LW_LOG_ERROR, "Could not allocate AOV"), 0u);
    EXPECT_EQ(log.Count(LW_LOG_ERROR, "Assertion failed"), 0u);
    // Each sink but the Depth one must hold colour blocks; the name is printed so that a failure
    // tells which sink is wrong.
    for (const AOVBlockSink* sink : renderer->sinks)
        EXPECT_EQ(sink->HasColorBlocks(), sink->GetType() != AOV_TYPE_DEPTH) << HostToStdString(sink->GetName());
    RenderTiles();
    renderer->PostProcess(node, &doc(), &job, bitmap);
    EXPECT_EQ(job.status, NETJOB_STATUS_SUCCEEDED);
    EXPECT_EQ(log.Count(LW_LOG_ERROR, "Assertion failed"), 0u);
}

TEST_F(NetworkFrameTest, FramesThatCannotBePreparedReportFailedToPrepare)
{
    // Preconditions: false, and the job is not told.
    EXPECT_FALSE(renderer->AllocateMultipassBuffers(node, &doc(), &job, 0, nullptr, bitmap));
    EXPECT_FALSE(renderer->AllocateMultipassBuffers(node, &doc(), &job, 1, nullptr, nullptr));
    EXPECT_FALSE(renderer->AllocateMultipassBuffers(node, &doc(), nullptr, 1, nullptr, bitmap));
    EXPECT_EQ(job.status, NETJOB_STATUS_RENDERED);

    // An existing main.exr is what brings up the overwrite question, both in the last case of the
    // table and in the frame prepared after it.
    std::ofstream(folder / "main.exr") << "x";
    // Each change breaks one input of the preparation. In the region case the right border of 250
    // puts the right edge at 256 - 250 = 6, left of the left edge at 10.
    const struct {
        const char* what;
        std::function<void()> change;
    } cases[] = {
        {"tile size 0", [this] { Settings().SetInt32(RS_RENDERVIEW_BUCKETS, 0); }},
        {"a region border past the other", [this] { job.data.SetInt32(7007, 250); }},
        {"a format without extension", [this] { job.data.SetInt32(RD_MULTIPASS_FORMAT, 424242); }},
        {"the overwrite question cancelled",
         [] {
             // The question is put only when there is a user interface, so it has to be switched
             // on before the answer is set.
             host().SetNoUserInterface(false);
             kxhost::SetMessageDialogAnswer(2);
         }},
    };
    for (const auto& c : cases) {
        SetUpCase();
        c.change();
        EXPECT_TRUE(Allocate()) << c.what;
        EXPECT_EQ(job.status, NETJOB_STATUS_FAILED_TO_PREPARE) << c.what;
        // How far the preparation gets depends on the case, so either tiles or sinks may exist
        // afterwards, but not both; without both, no tile could be rendered into the frame.
        EXPECT_TRUE(renderer->tileGrid.tiles.empty() || renderer->sinks.empty()) << c.what;
        EXPECT_TRUE(renderer->deferredSaves.empty()) << c.what;
    }
    // Without a user interface the existing file is kept, with a warning, and the frame is
    // prepared; the end says how many files were written.
    SetUpCase();
    host().SetNoUserInterface(true);
    // Cleared so that the count of warnings below covers this frame alone.
    log.Clear();
    EXPECT_TRUE(Allocate());
    EXPECT_EQ(job.status, NETJOB_STATUS_RENDERED);
    ASSERT_EQ(renderer->deferredSaves.size(), 2u);
    // The main image stays in the list but is no longer pending, so the final message can still
    // count it: one file written, two planned, one kept.
    EXPECT_FALSE(renderer->deferredSaves[1].pending);
    EXPECT_TRUE(log.Has("Renderer: '" + (folder / "main.exr").string() +
                            "' exists and is kept: this render does not write it",
                        LW_LOG_WARNING));
    EXPECT_EQ(log.Count(LW_LOG_WARNING, "exists and is kept"), 1u);
    RenderTiles();
    renderer->PostProcess(node, &doc(), &job, bitmap);
    EXPECT_EQ(job.status, NETJOB_STATUS_SUCCEEDED);
    EXPECT_TRUE(log.Has("FleetRender: Wrote 1 of 2 files (1 existing files kept)", LW_LOG_WARNING));
}

// Each case takes away one condition of success. A frame lacking a tile or the camera is marked
// failed, while a status other than rendered is left as it is; no case may write a file.
TEST_F(NetworkFrameTest, AFrameSucceedsOnlyWithEveryTileTheCameraAndTheRenderedStatus)
{
    const struct {
        const char* what;
        Int32 skipped;
        bool dropCamera;
        Int32 status, after;
    } cases[] = {
        {"a tile missing", 1, false, NETJOB_STATUS_RENDERED, NETJOB_STATUS_FAILED},
        {"no camera record", 0, true, NETJOB_STATUS_RENDERED, NETJOB_STATUS_FAILED},
        {"another status", 0, false, 4242, 4242},
    };
    for (const auto& c : cases) {
        SetUpCase();
        ASSERT_TRUE(Allocate()) << c.what;
        RenderTiles(c.skipped);
        // The flag was set when the result of assignment 0 came in, so it is cleared only after
        // the tiles were sent.
        if (c.dropCamera)
            renderer->cameraInfoFlag = 0;
        // Set after Allocate and the tiles, so that only PostProcess sees the changed status.
        job.status = c.status;
        renderer->PostProcess(node, &doc(), &job, bitmap);
        EXPECT_EQ(job.status, c.after) << c.what;
        EXPECT_TRUE(Files().empty()) << c.what;
        // The frame is released after a failure too, which lets the next case prepare a new one
        // with the same renderer.
        EXPECT_EQ(renderer->networkBitmap, nullptr) << c.what;
    }
}

// A node's frame against a server of the test: every tile the server hands out is rendered, begun
// and sent back, and together they are the frame a plain render makes.
class NetworkNodeTest : public RendererFixture {
protected:
    void TearDown() override
    {
        // The handlers capture locals and members of the test by reference, so none may stay
        // installed once the test is over.
        kxhost::SetNetMessageHandler(nullptr, "");
        RendererFixture::TearDown();
    }
    // Beauty rows of the output bitmap.
    std::vector<float> Picture()
    {
        HostBitmap* b = render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
        std::vector<float> rgb(size_t(kWidth) * kHeight * 3);
        for (Int32 y = 0; y < kHeight; ++y)
            b->GetPixelRow(0, y, kWidth, rgb.data() + size_t(y) * kWidth * 3, PIXELFORMAT_RGB_FLOAT);
        return rgb;
    }
    // Runs the opening and the closing frame call with the same network context, which has to
    // outlive both. The opening call must succeed even when the server refuses the node; the
    // outcome of the network work is the result of the closing call.
    Int32 NodeFrame()
    {
        HostNetRenderContext network;
        network.renderTiles = true;
        VideoPostCall open = Call(VIDEOPOSTCALL_FRAME, true);
        open.network = &network;
        EXPECT_EQ(RendererExecute(*renderer, node, &open), RENDERRESULT_OK);
        VideoPostCall close = Call(VIDEOPOSTCALL_FRAME, false);
        close.network = &network;
        return RendererExecute(*renderer, node, &close);
    }

    // The server: its grid and what it was sent.
    NetworkTileGrid grid;
    std::vector<std::vector<Int32>> begun;
    std::vector<TileResultView> results;
    std::vector<HostNetMessage> kept;
};

// Renders the frame plainly first, then again as a node, and puts the sent tiles together. The two
// pictures must agree within 1e-5, so tile borders and offsets cannot change a pixel unnoticed.
TEST_F(NetworkNodeTest, ANodeRendersEveryTileItIsGivenAndSendsItBack)
{
    // A cache engine the core renders as brute force: the note about it is no tile's.
    Settings().SetInt32(7001, 1);
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_EQ(RenderFrame(), RENDERRESULT_OK);
    const std::vector<float> plain = Picture();
    HostBitmap* out = render->GetBuffer(VPBUFFER_OUTPUT, VPBUFFER_OUTPUT_ID);
    // Cleared so that the node's frame does not start from the pixels of the plain one.
    out->Clear(0, 0, 0);

    ASSERT_TRUE(grid.Build(0, 0, kWidth, kHeight, 64));
    // The views reach their rows through pointers, so the messages must outlive the handler call.
    // Room for 64 keeps push_back from moving the stored messages while views of them are in use.
    kept.reserve(64);
    kxhost::SetNetMessageHandler(
        [&](const HostString& sender, const HostNetMessage& m, HostNetMessage** answer) {
            EXPECT_EQ(sender.ToUtf8(), "node-1");
            std::vector<Int32> v(m.payload.size() / 4);
            std::memcpy(v.data(), m.payload.data(), v.size() * 4);
            switch (m.id) {
            case NETMSG_REGISTER:
                EXPECT_EQ(v.at(1), Int32(GetCoreVersionPacked()));
                *answer = new HostNetMessage{m.id, {1}};
                return true;
            case NETMSG_REQUEST_TILE: {
                NetworkTileAnswer box;
                // Returning false without an answer tells the node that no tile is left; it then
                // ends its frame normally, not as a failure.
                if (!AssignNetworkTiles(box, v.at(0), grid))
                    return false;
                *answer = new HostNetMessage{m.id, std::vector<unsigned char>(sizeof(box))};
                std::memcpy((*answer)->payload.data(), &box, sizeof(box));
                return true;
            }
            case NETMSG_TILE_BEGUN:
                begun.push_back(v);
                return true;
            case NETMSG_TILE_RESULT: {
                kept.push_back(m);
                TileResultView view;
                // Reads from the stored copy and not from m, because the view is used after the
                // handler has returned.
                EXPECT_TRUE(ReadTileResult(kept.back().payload.data(), kept.back().payload.size(),
                                           renderer->NetworkLayout(renderer->output.GetBeautyAlpha() != nullptr), view));
                results.push_back(view);
                return true;
            }
            default: return false;
            }
        },
        "node-1");
    ASSERT_EQ(NodeFrame(), RENDERRESULT_OK);

    ASSERT_FALSE(results.empty());
    ASSERT_EQ(begun.size(), results.size());
    // Filled with -1, a value that differs from the rendered picture, so a pixel no tile covered
    // fails the comparison.
    std::vector<float> assembled(plain.size(), -1.0f);
    for (size_t i = 0; i < results.size(); ++i) {
        const TileResultHeader& h = results[i].header;
        // The n-th begun message must announce the box of the n-th result, with both x edges
        // before both y edges.
        EXPECT_EQ(begun[i], (std::vector<Int32>{h.assignmentId, h.x, h.x + h.width, h.y, h.y + h.height}));
        EXPECT_EQ(results[i].hasCamera, h.assignmentId == 0);
        if (results[i].hasCamera) {
            // The camera of the first tile describes the whole frame.
            EXPECT_EQ(results[i].camera.resolution[4], uint32_t(kWidth));
            EXPECT_EQ(results[i].camera.resolution[5], uint32_t(kHeight));
        }
        ASSERT_FALSE(results[i].sinks.empty());
        EXPECT_NE(results[i].sinks[0].header.dataKind, TILE_KIND_NONE);
        // Copies the tile row by row: the source rows are h.width pixels apart, the target rows
        // kWidth, and a pixel has three floats or 12 bytes.
        for (Int32 r = 0; r < h.height; ++r)
            std::memcpy(assembled.data() + (size_t(h.y + r) * kWidth + size_t(h.x)) * 3,
                        results[i].sinks[0].rgb + size_t(r) * size_t(h.width) * 3, size_t(h.width) * 12);
    }
    EXPECT_EQ(grid.DoneCount(), 0); // the test's server marks nothing done
    for (const NetworkTile& tile : grid.tiles)
        EXPECT_EQ(tile.state, NETTILE_ASSIGNED);
    for (size_t i = 0; i < plain.size(); ++i)
        ASSERT_NEAR(assembled[i], plain[i], 1e-5f) << i;
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
    EXPECT_GT(results.size(), 1u);
    // Once for the plain frame and the node's tiles together (the core's note is one a run).
    EXPECT_EQ(log.Count(LW_LOG_INFO, "GI engine 'LW_GIENGINE_PHOTON_MAP' renders as brute-force"), 1u)
        << ::testing::PrintToString(log.Starting("Render: GI engine"));
}

TEST_F(NetworkNodeTest, ARefusalOrAMalformedAnswerEndsTheFrameWithOne)
{
    // Each case holds the bytes of the registration answer and of the tile answer. An empty tile
    // answer is replaced in the loop by the box that reaches outside the frame.
    const struct {
        const char* what;
        std::vector<unsigned char> registration;
        std::vector<unsigned char> tile;
    } cases[] = {
        {"refused", {0}, {}},
        {"an answer under 20 bytes", {1}, std::vector<unsigned char>(19)},
        {"a box outside the frame", {1}, {}},
    };
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    for (const auto& c : cases) {
        results.clear();
        std::vector<unsigned char> tile = c.tile;
        if (tile.empty()) {
            // A complete answer whose box runs 32 pixels past the right edge, so its size is fine
            // and only a check against the frame can reject it.
            const NetworkTileAnswer box{0, kWidth - 32, 0, kWidth + 32, 64};
            tile.resize(sizeof(box));
            std::memcpy(tile.data(), &box, sizeof(box));
        }
        // Counts every message other than registration and request, so a begun notice is caught as
        // well as a result.
        int rendered = 0;
        kxhost::SetNetMessageHandler(
            [&](const HostString&, const HostNetMessage& m, HostNetMessage** answer) {
                if (m.id == NETMSG_REGISTER)
                    *answer = new HostNetMessage{m.id, c.registration};
                else if (m.id == NETMSG_REQUEST_TILE)
                    *answer = new HostNetMessage{m.id, tile};
                else
                    ++rendered;
                return true;
            },
            "node-1");
        const int before = LWTest_RenderCount();
        EXPECT_EQ(NodeFrame(), RENDERRESULT_FAILED) << c.what;
        EXPECT_EQ(rendered, 0) << c.what;
        // The count of core renders must not move either: the answer has to be checked before any
        // rendering starts.
        EXPECT_EQ(LWTest_RenderCount(), before) << c.what;
    }
    EXPECT_EQ(CloseSequence(), RENDERRESULT_OK);
}

TEST_F(NetworkNodeTest, ABreakAfterATileEndsTheFrameWithSix)
{
    ASSERT_EQ(OpenSequence(), RENDERRESULT_OK);
    ASSERT_TRUE(grid.Build(0, 0, kWidth, kHeight, 64));
    int sent = 0;
    kxhost::SetNetMessageHandler(
        [&](const HostString&, const HostNetMessage& m, HostNetMessage** answer) {
            if (m.id == NETMSG_REGISTER)
                *answer = new HostNetMessage{m.id, {1}};
            if (m.id == NETMSG_REQUEST_TILE) {
                NetworkTileAnswer box;
                if (!AssignNetworkTiles(box, 1, grid))
                    return false;
                *answer = new HostNetMessage{m.id, std::vector<unsigned char>(sizeof(box))};
                std::memcpy((*answer)->payload.data(), &box, sizeof(box));
            }
            // The break comes while the first result is being delivered, so that tile still counts
            // as sent and the node has to notice the break before it takes on another.
            if (m.id == NETMSG_TILE_RESULT && ++sent == 1)
                host().SetUserBreak(true);
            return true;
        },
        "node-1");
    EXPECT_EQ(NodeFrame(), RENDERRESULT_STOPPED);
    EXPECT_EQ(sent, 1);
    // Cleared before the sequence is closed, so that the closing call runs without a pending
    // break.
    host().SetUserBreak(false);
    CloseSequence();
}

} // namespace
