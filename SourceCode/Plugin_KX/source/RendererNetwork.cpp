// The render video post on both sides of a network render: the server's handling of its nodes'
// messages, and the node's frame of tiles.
#include "AOVBlockSink.h"
#include "AOVRecord.h"
#include "NetworkRender.h"
#include "RenderContext.h"
#include "RenderVideoPost.h"
#include "RendererSession.h"
#include "Scene.h"
#include "SceneCommon.h"
#include "base/Bitmaps.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <kx/files.h>
#include <kx/host.h>
#include <kx/netnode.h>
#include <lw/lwcore.h>
#include <lw/lwscene.h>

#include <algorithm>
#include <cstring>

namespace {

// Reads the 32-bit value at position index of a payload, as SendToServer packs them. The copy is
// bytewise, so the payload needs no alignment. When the payload is too short the result is false
// and value keeps what it held.
bool ReadInt32At(const HostNetMessage& message, size_t index, Int32& value)
{
    // The whole value must fit: index 1 needs 8 bytes, so a 7-byte payload fails.
    if (message.payload.size() < (index + 1) * 4)
        return false;
    std::memcpy(&value, message.payload.data() + index * 4, 4);
    return true;
}

// Every peer is checked: a message from a node that did not register, or was refused, is refused.
void LogRefused(const HostString& sender, const char* what)
{
    LW_Log(LW_LOG_WARNING, "FleetRender: Refused %s from node '%s'", what, HostToStdString(sender).c_str());
}

// Sends a message of 32-bit values to the server; with an answer, waits for it.
Int32 SendToServer(HostNetRenderContext* network, Int32 id, std::initializer_list<Int32> values, HostNetMessage* answer)
{
    // Without a host or a network context the result is -1, and callers compare with NETRESULT_OK,
    // so this counts as a failed send.
    HostServices* host = kx::Host();
    if (!host || !network)
        return -1;
    HostNetMessage message;
    message.id = id;
    message.payload.resize(values.size() * 4);
    // The values go out in list order with no names or count. The server picks them by position,
    // so a changed order here must be changed in RegisterNetworkNode too.
    size_t i = 0;
    for (Int32 v : values)
        std::memcpy(message.payload.data() + 4 * i++, &v, 4);
    return host->NetSendMessage(network->service, message, answer);
}

// The core's data kind as a tile carries it: RGBA rows go as RGB, SCALAR rows as POINT.
Int32 SentDataKind(Int32 kind)
{
    // Only the label changes here. SendTileResult packs three floats per pixel for each sink
    // whatever its kind is.
    return kind == TILE_KIND_RGBA ? TILE_KIND_RGB : kind == TILE_KIND_SCALAR ? TILE_KIND_POINT : kind;
}

} // namespace

// Renders this node's share of the frame: registers once, then asks for a tile, checks it, narrows
// the camera to it, renders and sends the result, until the server has no more. It runs on the
// node; RegisterNetworkNode answers its messages on the server.
Int32 Renderer::RenderNetworkFrame(const VideoPostCall& call, FrameInfo& frame, const BaseContainer& settings)
{
    HostNetRenderContext* network = call.network;
    const bool interactive = (call.flags & VIDEOPOSTFLAG_INTERACTIVE) != 0;
    const Int32 gpus = std::clamp(GetActiveGPUCount(), 1, kMaxNetworkGpus);

    // Acceptance is the first byte of the answer, not the send result. The server answers a node
    // of another version too, with a 0 there.
    HostNetMessage answer;
    if (SendToServer(network, NETMSG_REGISTER, {gpus, Int32(GetCoreVersionPacked())}, &answer) != NETRESULT_OK ||
        answer.payload.empty() || answer.payload[0] == 0) {
        LW_Log(LW_LOG_ERROR, "%s", "FleetRender: The server did not accept this node");
        return RENDERRESULT_FAILED;
    }

    Scene* scene = context.members.scene;
    LWCamera* camera = scene ? scene->camera.GetCoreCamera() : nullptr;
    if (!camera)
        return RENDERRESULT_FAILED;
    // The full region is kept before the loop narrows the camera, because tiles are checked
    // against it and the camera is put back to it later.
    const uint32_t width = camera->GetImageWidth(), height = camera->GetImageHeight();
    uint32_t rx = 0, ry = 0, rw = 0, rh = 0;
    camera->GetRegion(rx, ry, rw, rh);

    for (;;) {
        HostNetMessage reply;
        if (SendToServer(network, NETMSG_REQUEST_TILE, {gpus}, &reply) != NETRESULT_OK)
            return RENDERRESULT_OK; // nothing left to hand out
        NetworkTileAnswer box;
        // The answer is a raw copy of the struct, so its size is checked before the bytes are
        // copied into box.
        if (reply.payload.size() < sizeof(box)) {
            LW_Log(LW_LOG_ERROR, "%s", "FleetRender: The server's tile answer is too short");
            return RENDERRESULT_FAILED;
        }
        std::memcpy(&box, reply.payload.data(), sizeof(box));
        // An id of -1 ends the frame as a success, like a refused request above.
        if (box.id == -1)
            return RENDERRESULT_OK;
        // x2 and y2 are exclusive. With rx 0 and rw 1920, a tile from 1792 to 1920 passes and one
        // ending at 2048 does not. The sums are made in 64 bits so that they cannot wrap, and
        // empty or reversed boxes are refused because their size is cast to unsigned below.
        if (box.id < 0 || box.x1 < Int64(rx) || box.y1 < Int64(ry) || box.x2 > Int64(rx) + rw ||
            box.y2 > Int64(ry) + rh || box.x2 <= box.x1 || box.y2 <= box.y1) {
            LW_Log(LW_LOG_ERROR, "FleetRender: The server's tile (%d, %d)-(%d, %d) is outside the frame", int(box.x1),
                   int(box.y1), int(box.x2), int(box.y2));
            return RENDERRESULT_FAILED;
        }
        // The order is x1, x2, y1, y2, which the server reads by position and compares with the
        // box it assigned. The outcome is ignored: the outline is only a display matter and does
        // not hold up the tile.
        SendToServer(network, NETMSG_TILE_BEGUN, {box.id, box.x1, box.x2, box.y1, box.y2}, nullptr);

        // The image size stays that of the whole frame and only the region shrinks, so the tile's
        // pixels keep their frame coordinates. SendTileResult relies on this when it reads at
        // box.x1 and box.y1.
        camera->SetImageSizeAndRegion(width, height, uint32_t(box.x1), uint32_t(box.y1), uint32_t(box.x2 - box.x1),
                                      uint32_t(box.y2 - box.y1));
        if (!RenderFrameLoop(*this, frame, settings, call.time, call.frameRate, editorRender, interactive, network,
                             &box)) {
            camera->SetImageSizeAndRegion(width, height, rx, ry, rw, rh);
            return RENDERRESULT_FAILED;
        }
        // The camera record of the first tile describes the whole frame.
        if (box.id == 0)
            camera->SetImageSizeAndRegion(width, height, rx, ry, rw, rh);
        // Sent before the stop checks below, so a tile that has been rendered is delivered even
        // when the user stops now.
        SendTileResult(network, box, *camera);
        CheckHostBreak();
        // A caller thread that is set but no longer running also ends the frame; a null one is not
        // checked.
        if (StopRequested() || IsAborted() ||
            (callerThread.load() && !kx::ThreadIsRunning(callerThread.load()))) {
            camera->SetImageSizeAndRegion(width, height, rx, ry, rw, rh);
            return RENDERRESULT_STOPPED;
        }
    }
}

// Packs the rendered tile in a fixed order: the camera for tile 0, then for each sink its header,
// RGB rows, denoise layers and beauty post layers, and last the alpha. The server reads it with a
// layout made from its own sinks, so a block must never be left out because its data is absent.
void Renderer::SendTileResult(HostNetRenderContext* network, const NetworkTileAnswer& box, const LWCamera& camera)
{
    const Int32 w = box.x2 - box.x1, h = box.y2 - box.y1;
    HostBitmap* alpha = output.GetBeautyAlpha();
    const TileResultLayout layout = NetworkLayout(alpha != nullptr);
    TileResultWriter writer(box.id, box.x1, box.y1, w, h, layout);
    if (!writer.Valid())
        return;
    // RenderNetworkFrame has put the full region back for this tile just before the call, so the
    // record holds the frame's region and not the tile's.
    if (box.id == 0) {
        CameraInfo info{};
        CameraInfo::FromCamera(info, camera);
        writer.PutCamera(info);
    }
    // The server converts into its output profile again: the rows go back to linear first.
    const HostColorProfile linear = StandardLinearProfile();
    // Null when there is no output profile or it is linear already; the rows then go out as they
    // were read.
    HostColorTransform* toLinear = hasOutputProfileCopy && !outputProfileCopy.IsSame(linear)
                                       ? kx::AllocColorTransform(outputProfileCopy, linear)
                                       : nullptr;
    // Sizes are multiplied as size_t, not as Int32. A tile of 256 by 256 takes 196608 floats. Both
    // buffers are reused for each sink, so every row must be written or cleared below.
    std::vector<float> rows(size_t(w) * size_t(h) * 3);
    std::vector<float> row(size_t(w) * 3);
    for (AOVBlockSink* sink : sinks) {
        TileSinkHeader header{};
        header.dataKind = SentDataKind(sink->GetLastDataTypeIndex());
        header.format = sink->GetLastBitDepthIndex();
        header.scale = 1.0f;
        header.flag = sink->GetLastBlockFlag() ? 1 : 0;
        writer.PutSinkHeader(header);
        HostBitmap* source = output.FindTarget(sink->GetRecord(), sink->GetLayerName());
        for (Int32 r = 0; r < h; ++r) {
            float* target = rows.data() + size_t(r) * size_t(w) * 3;
            // A missing target or an unreadable row is sent as zeros. This keeps the message at
            // its agreed size and stops the previous sink's row from being sent again.
            if (!source || !source->GetPixelRow(box.x1, box.y1 + r, w, target, PIXELFORMAT_RGB_FLOAT)) {
                std::fill(target, target + size_t(w) * 3, 0.0f);
                continue;
            }
            // The transform writes into the scratch row, which is copied back only on success.
            // After a failure the row goes out as it was read. Sinks without colour blocks are
            // never converted.
            if (toLinear && sink->HasColorBlocks() && toLinear->TransformRow(target, row.data(), w, false, false))
                std::copy(row.begin(), row.end(), target);
        }
        writer.PutFloats(rows.data(), rows.size());
        // Denoise first, beauty post second: this matches extraA and extraB in NetworkLayout and
        // in ApplyTileResult.
        const PixelBuffer* groups[2] = {sink->GetDenoiseBuffer(), sink->GetBeautyPostBuffer()};
        for (const PixelBuffer* buffer : groups)
            for (uint32_t k = 0; buffer && k < buffer->LayerCount(); ++k) {
                const LWVector4* layer = buffer->GetLayer(k);
                for (Int32 r = 0; r < h; ++r) {
                    const size_t y = size_t(box.y1 + r);
                    // A tile reaching past the buffer, or a null layer, passes no source pointer,
                    // but the float count stays the same. Otherwise the row starts at y times the
                    // buffer width plus x1: row 10 at x1 256 in a buffer 1920 wide is pixel 19456.
                    const bool inside = layer && y < buffer->Height() && size_t(box.x2) <= buffer->Width();
                    writer.PutFloats(inside ? &layer[y * buffer->Width() + size_t(box.x1)].x : nullptr,
                                     size_t(w) * 4);
                }
            }
    }
    kx::FreeColorTransform(toLinear);
    // Alpha is one float per pixel and takes no colour transform. Its presence was fixed in the
    // layout above, so unreadable rows are again sent as zeros.
    if (alpha) {
        std::vector<float> values(static_cast<size_t>(w));
        for (Int32 r = 0; r < h; ++r) {
            if (!alpha->GetPixelRow(box.x1, box.y1 + r, w, values.data(), PIXELFORMAT_FLOAT1))
                std::fill(values.begin(), values.end(), 0.0f);
            writer.PutFloats(values.data(), values.size());
        }
    }
    HostNetMessage message;
    if (!writer.Finish(message)) {
        LW_Log(LW_LOG_ERROR, "FleetRender: The result of tile %d could not be made", int(box.id));
        return;
    }
    if (HostServices* host = kx::Host())
        host->NetSendMessage(network ? network->service : nullptr, message, nullptr);
}

// Describes which optional blocks a tile message holds. The node builds it to write and the server
// to read, each from its own sinks, so the order of the sinks, their layer counts and the alpha
// must agree on both sides.
TileResultLayout Renderer::NetworkLayout(bool alpha) const
{
    TileResultLayout layout;
    for (const AOVBlockSink* sink : sinks) {
        TileResultLayout::Sink entry;
        if (const PixelBuffer* buffer = sink->GetDenoiseBuffer())
            entry.extraA = buffer->LayerCount();
        if (const PixelBuffer* buffer = sink->GetBeautyPostBuffer())
            entry.extraB = buffer->LayerCount();
        layout.sinks.push_back(entry);
    }
    layout.alpha = alpha;
    return layout;
}

// Writes a checked tile into the server's targets and pixel buffers. The caller must hold the
// output's lock, because it is released and taken again around each block write. The header must
// have been matched to its assignment first, as its signed values are cast to unsigned here
// without a test.
void Renderer::ApplyTileResult(const TileResultView& result)
{
    if (!networkBitmap)
        return;
    const TileResultHeader& h = result.header;
    const uint32_t x = uint32_t(h.x), y = uint32_t(h.y), w = uint32_t(h.width), ht = uint32_t(h.height);
    if (result.hasCamera) {
        cameraInfo = result.camera;
        cameraInfoFlag = 1;
    }
    // Sinks and pieces are paired by position alone, and the shorter list ends the loop.
    for (size_t i = 0; i < sinks.size() && i < result.sinks.size(); ++i) {
        AOVBlockSink* sink = sinks[i];
        const TileResultSinkView& piece = result.sinks[i];
        // A sink without a layer name or with no data kind gets no block in the output, but its
        // denoise and beauty post buffers are still filled below.
        if (!sink->GetLayerName().IsEmpty() && piece.header.dataKind != TILE_KIND_NONE) {
            BlockRecord block;
            block.x = x, block.y = y, block.width = w, block.height = ht;
            // The received rows are packed to the tile, so the row length is the tile width and
            // not the frame width.
            block.rowLength = w;
            block.dataType = GetAOVDataTypeName(piece.header.dataKind);
            block.bitDepth = GetAOVBitDepthName(piece.header.format);
            block.flag = piece.header.flag != 0;
            // The rows arrive linear: colour AOVs go through the output's transform as a local render's do.
            block.colorProcessing = sink->HasColorBlocks();
            block.pixels = piece.rgb;
            // The target takes its own lock for the write.
            output.Unlock();
            output.WriteBlock(sink->GetRecord(), sink->GetLayerName(), block);
            output.Lock();
        }
        // Each layer has four floats per pixel. A sink without one of the buffers skips that
        // group.
        PixelBuffer* groups[2] = {sink->GetDenoiseBuffer(), sink->GetBeautyPostBuffer()};
        const std::vector<const float*>* pieces[2] = {&piece.extraA, &piece.extraB};
        for (int g = 0; g < 2; ++g)
            for (size_t k = 0; groups[g] && k < pieces[g]->size(); ++k)
                groups[g]->WriteBlock(uint32_t(k), 4, x, y, w, ht, w, (*pieces[g])[k]);
        // The shown sub-buffers have host layers of their own, fed from the denoise buffer's
        // layers through the output's transform, as a local render's blocks are.
        size_t shown = 0;
        for (const AOVSubBuffer& sub : sink->SubBuffers()) {
            if (sub.hidden)
                continue;
            // Counts only the shown sub-buffers, since hidden ones have no layer in the message.
            // With A shown, B hidden and C shown, A takes layer 0 and C layer 1. The count goes up
            // before the checks below, so a sub-buffer without a host layer still uses up its own.
            const size_t k = shown++;
            if (k >= piece.extraA.size())
                break;
            AOVOutput::LayerEntry* entry = output.FindLayer(sub.name);
            if (!entry || !entry->layer)
                continue;
            BlockRecord block;
            block.x = x, block.y = y, block.width = w, block.height = ht;
            block.rowLength = w;
            block.dataType = "RGBA";
            block.bitDepth = "FLOAT32";
            block.colorProcessing = sink->HasColorBlocks();
            block.pixels = piece.extraA[k];
            output.Unlock();
            output.WriteBlock(sink->GetRecord(), sub.name, block);
            output.Lock();
        }
    }
    // Row r of the alpha starts at r times w: in a tile 64 wide, row 2 starts at float 128.
    if (result.alpha)
        if (HostBitmap* alpha = output.GetBeautyAlpha())
            for (uint32_t r = 0; r < ht; ++r)
                alpha->SetPixelRow(h.x, h.y + Int32(r), h.width, result.alpha + size_t(r) * w, 4, PIXELFORMAT_FLOAT1,
                                   0);
}

// Handles one message from a node on the server, chosen by its id. A node must register before it
// can request a tile, announce it and send its result; the sender's name ties these steps
// together. False refuses the message. A reply is allocated only when answer is given, and its
// pointer is passed to the caller and not kept here.
bool Renderer::RegisterNetworkNode(BaseVideoPost* vp, const HostString& sender, const HostNetMessage* message,
                                   HostNetMessage** answer)
{
    (void)vp;
    if (!message)
        return false;
    const std::string name = HostToStdString(sender);
    switch (message->id) {
    case NETMSG_REGISTER: {
        Int32 gpus = 0, version = 0;
        if (!ReadInt32At(*message, 0, gpus) || !ReadInt32At(*message, 1, version))
            return false;
        gpus = std::clamp(gpus, 1, kMaxNetworkGpus);
        const UInt32 packed = UInt32(version);
        // The core versions must be equal in full; a difference in the last part is enough to
        // refuse the node.
        const bool accepted = packed == GetCoreVersionPacked();
        {
            CoreLockGuard guard(output.GetLock());
            // A node that registers again overwrites its earlier entry, so an accepted node can
            // become a refused one.
            NetworkNodeTable::Node& node = networkNodes.nodes[name];
            node.accepted = accepted;
            node.gpus = gpus;
        }
        // The packed version has one byte for each part: 0x030107 is logged as 3.1.7.
        if (accepted)
            LW_Log(LW_LOG_DEBUG, "FleetRender: Registered Node '%s' Version:%d.%d.%d GPUs:%d", name.c_str(),
                   int((packed >> 16) & 0xff), int((packed >> 8) & 0xff), int(packed & 0xff), int(gpus));
        else
            LW_Log(LW_LOG_WARNING, "FleetRender: Node %s has incompatible version of Lorvane. Ignoring", name.c_str());
        // The reply is made for a refused node as well, and the case returns true, so that the
        // node can read the 0 and give up.
        if (answer) {
            auto* reply = new HostNetMessage;
            reply->id = NETMSG_REGISTER;
            reply->payload.assign(1, accepted ? 1 : 0);
            *answer = reply;
        }
        return true;
    }
    case NETMSG_REQUEST_TILE: {
        Int32 gpus = 0;
        if (!ReadInt32At(*message, 0, gpus))
            return false;
        NetworkTileAnswer box;
        {
            // Choosing the tiles and recording who has them happen under one lock, so no other
            // message can see tiles taken without an assignment.
            CoreLockGuard guard(output.GetLock());
            if (!networkNodes.Accepted(name)) {
                LogRefused(sender, "a tile request");
                return false;
            }
            if (!AssignNetworkTiles(box, gpus, tileGrid))
                return false;
            // Stored under the box's id with done false. The outline and result messages are
            // checked against this entry.
            networkNodes.assignments[box.id] = NetworkNodeTable::Assignment{name, box, false};
        }
        if (answer) {
            auto* reply = new HostNetMessage;
            reply->id = NETMSG_REQUEST_TILE;
            reply->payload.resize(sizeof(box));
            std::memcpy(reply->payload.data(), &box, sizeof(box));
            *answer = reply;
        }
        return true;
    }
    case NETMSG_TILE_BEGUN: {
        Int32 v[5];
        for (size_t i = 0; i < 5; ++i)
            if (!ReadInt32At(*message, i, v[i]))
                return false;
        // The payload order differs from the usual x1, y1, x2, y2; it follows the node's
        // NETMSG_TILE_BEGUN send.
        const Int32 id = v[0], x1 = v[1], x2 = v[2], y1 = v[3], y2 = v[4];
        CoreLockGuard guard(output.GetLock());
        auto it = networkNodes.assignments.find(id);
        // The end test comes before the entry is read. The assignment must belong to this sender
        // and have exactly this rectangle, so a node can outline only its own tile.
        if (!networkNodes.Accepted(name) || it == networkNodes.assignments.end() || it->second.sender != name ||
            it->second.box.x1 != x1 || it->second.box.y1 != y1 || it->second.box.x2 != x2 || it->second.box.y2 != y2) {
            LogRefused(sender, "a tile outline");
            return false;
        }
        const float* targetColor = output.GetOutlineColor();
        // A negative first component switches outlines off. The message still counts as handled.
        if (!networkBitmap || targetColor[0] < 0.0f)
            return true;
        float color[3] = {targetColor[0], targetColor[1], targetColor[2]};
        Vector nodeColor;
        // A colour the job has for this node replaces the output's general one, so tiles can be
        // told apart by node.
        if (networkJob && networkJob->GetNodeColor(sender, nodeColor)) {
            color[0] = float(nodeColor.x), color[1] = float(nodeColor.y), color[2] = float(nodeColor.z);
        }
        DrawBitmapRectOutline(x1, y1, x2 - x1, y2 - y1, networkBitmap, color);
        return true;
    }
    case NETMSG_TILE_RESULT: {
        const std::vector<unsigned char>& bytes = message->payload;
        CoreLockGuard guard(output.GetLock());
        // The size is tested before the header is copied, so a payload shorter than the header is
        // never read.
        if (!networkNodes.Accepted(name) || !networkBitmap || bytes.size() < sizeof(TileResultHeader)) {
            LogRefused(sender, "a tile result");
            return false;
        }
        TileResultHeader header;
        std::memcpy(&header, bytes.data(), sizeof(header));
        auto it = networkNodes.assignments.find(header.assignmentId);
        // An assignment takes one result only, and only from the node that got it.
        bool valid = it != networkNodes.assignments.end() && it->second.sender == name && !it->second.done;
        if (valid) {
            const NetworkTileAnswer& box = it->second.box;
            // The rectangle must equal the assigned one and lie within the bitmap; a box from 256
            // to 512 needs a width of 256. ApplyTileResult depends on this check, as it tests no
            // coordinates itself.
            valid = header.x == box.x1 && header.y == box.y1 && Int64(header.width) == Int64(box.x2) - box.x1 &&
                    Int64(header.height) == Int64(box.y2) - box.y1 && box.x1 >= 0 && box.y1 >= 0 &&
                    box.x2 <= networkBitmap->GetWidth() && box.y2 <= networkBitmap->GetHeight();
        }
        TileResultView view;
        const bool alpha = output.GetBeautyAlpha() != nullptr;
        // The message is read against this side's layout and must be accepted in full before
        // anything is written, so a refused result changes no pixels and leaves the assignment
        // open.
        if (!valid || !ReadTileResult(bytes.data(), bytes.size(), NetworkLayout(alpha), view)) {
            LogRefused(sender, "a tile result");
            return false;
        }
        // Marked first: the target's lock is let go around the writes, and a second result of the
        // same assignment arriving meanwhile must find it taken.
        it->second.done = true;
        ApplyTileResult(view);
        // One assignment may own several grid tiles, all of which are finished by this single
        // result.
        for (NetworkTile& tile : tileGrid.tiles) {
            if (tile.owner != header.assignmentId)
                continue;
            LWKX_ASSERT(tile.state == NETTILE_ASSIGNED);
            tile.state = NETTILE_DONE;
        }
        const Int32 n = Int32(tileGrid.tiles.size());
        const Int32 k = tileGrid.DoneCount();
        // Progress counts grid tiles and not assignments: 3 of 12 gives 0.25. Only the last tile
        // reports the job as finished.
        if (k == n) {
            if (networkJob)
                networkJob->SetProgress(1.0, true);
        } else {
            const double fraction = double(k) / double(n);
            if (networkJob)
                networkJob->SetProgress(fraction, false);
            networkBitmap->SetTextProperty(BITMAP_PROPERTY_STATUSTEXT, FormatProgressPercent(fraction));
            networkBitmap->SetRealProperty(BITMAP_PROPERTY_PROGRESS, fraction);
        }
        return true;
    }
    case NETMSG_NODE_LEFT: {
        // The node's unfinished tiles become free for the nodes still rendering.
        Int32 freed = 0;
        {
            CoreLockGuard guard(output.GetLock());
            // With the entry gone, later messages from this name are refused until it registers
            // again.
            networkNodes.nodes.erase(name);
            for (auto it = networkNodes.assignments.begin(); it != networkNodes.assignments.end();) {
                // Done assignments are kept. These include one whose result is being written just
                // now with the lock released, so its tiles are not handed out a second time.
                if (it->second.sender != name || it->second.done) {
                    ++it;
                    continue;
                }
                for (NetworkTile& tile : tileGrid.tiles)
                    if (tile.owner == it->first && tile.state == NETTILE_ASSIGNED) {
                        tile.state = NETTILE_FREE;
                        tile.owner = -1;
                        ++freed;
                    }
                // Erasing returns the next entry, so the loop header must not advance the iterator
                // itself.
                it = networkNodes.assignments.erase(it);
            }
        }
        if (freed > 0)
            LW_Log(LW_LOG_WARNING, "FleetRender: Node '%s' left with %d unfinished tiles; they go to the other nodes",
                   name.c_str(), int(freed));
        return true;
    }
    // Unknown ids are accepted and have no effect.
    default:
        return true;
    }
}
