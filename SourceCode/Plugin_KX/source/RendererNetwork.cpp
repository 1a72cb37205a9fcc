// The render video post on both sides of a network render: the server's handling of its nodes'
// messages, and the node's frame of tiles.
#include "AOVBlockSink.h"
#include "AOVRecord.h"
#include "NetworkRender.h"
#include "RenderContext.h"
#include "RenderVideoPost.h"
#include "base/Utils.h"

#include <kx/bitmap.h>
#include <lw/lwcore.h>

#include <algorithm>
#include <cstring>

namespace {

bool ReadInt32At(const HostNetMessage& message, size_t index, Int32& value)
{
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

} // namespace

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
    for (size_t i = 0; i < sinks.size() && i < result.sinks.size(); ++i) {
        AOVBlockSink* sink = sinks[i];
        const TileResultSinkView& piece = result.sinks[i];
        if (!sink->GetLayerName().IsEmpty() && piece.header.dataKind != TILE_KIND_NONE) {
            BlockRecord block;
            block.x = x, block.y = y, block.width = w, block.height = ht;
            block.rowLength = w;
            block.dataType = GetAOVDataTypeName(piece.header.dataKind);
            block.bitDepth = GetAOVBitDepthName(piece.header.format);
            block.flag = piece.header.flag != 0;
            block.pixels = piece.rgb;
            // The target takes its own lock for the write.
            output.Unlock();
            output.WriteBlock(sink->GetRecord(), sink->GetLayerName(), block);
            output.Lock();
        }
        PixelBuffer* groups[2] = {sink->GetDenoiseBuffer(), sink->GetBeautyPostBuffer()};
        const std::vector<const float*>* pieces[2] = {&piece.extraA, &piece.extraB};
        for (int g = 0; g < 2; ++g)
            for (size_t k = 0; groups[g] && k < pieces[g]->size(); ++k)
                groups[g]->WriteBlock(uint32_t(k), 4, x, y, w, ht, w, (*pieces[g])[k]);
        // The shown sub-buffers have host layers of their own, fed from the denoise buffer's layers.
        size_t shown = 0;
        for (const AOVSubBuffer& sub : sink->SubBuffers()) {
            if (sub.hidden)
                continue;
            const size_t k = shown++;
            if (k >= piece.extraA.size())
                break;
            AOVOutput::LayerEntry* entry = output.FindLayer(sub.name);
            if (!entry || !entry->layer)
                continue;
            for (uint32_t r = 0; r < ht; ++r)
                entry->layer->SetPixelRow(h.x, h.y + Int32(r), h.width, piece.extraA[k] + size_t(r) * w * 4, 16,
                                          PIXELFORMAT_RGB_FLOAT, 0);
        }
    }
    if (result.alpha)
        if (HostBitmap* alpha = output.GetBeautyAlpha())
            for (uint32_t r = 0; r < ht; ++r)
                alpha->SetPixelRow(h.x, h.y + Int32(r), h.width, result.alpha + size_t(r) * w, 4, PIXELFORMAT_FLOAT1,
                                   0);
}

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
        const bool accepted = packed == GetCoreVersionPacked();
        {
            CoreLockGuard guard(output.GetLock());
            NetworkNodeTable::Node& node = networkNodes.nodes[name];
            node.accepted = accepted;
            node.gpus = gpus;
        }
        if (accepted)
            LW_Log(LW_LOG_DEBUG, "FleetRender: Registered Node '%s' Version:%d.%d.%d GPUs:%d", name.c_str(),
                   int((packed >> 24) & 0xff), int((packed >> 16) & 0xff), int((packed >> 8) & 0xff), int(gpus));
        else
            LW_Log(LW_LOG_WARNING, "FleetRender: Node %s has incompatible version of Lorvane. Ignoring", name.c_str());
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
            CoreLockGuard guard(output.GetLock());
            if (!networkNodes.Accepted(name)) {
                LogRefused(sender, "a tile request");
                return false;
            }
            if (!AssignNetworkTiles(box, gpus, tileGrid))
                return false;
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
        const Int32 id = v[0], x1 = v[1], x2 = v[2], y1 = v[3], y2 = v[4];
        CoreLockGuard guard(output.GetLock());
        auto it = networkNodes.assignments.find(id);
        if (!networkNodes.Accepted(name) || it == networkNodes.assignments.end() || it->second.sender != name ||
            it->second.box.x1 != x1 || it->second.box.y1 != y1 || it->second.box.x2 != x2 || it->second.box.y2 != y2) {
            LogRefused(sender, "a tile outline");
            return false;
        }
        const float* targetColor = output.GetOutlineColor();
        if (!networkBitmap || targetColor[0] < 0.0f)
            return true;
        float color[3] = {targetColor[0], targetColor[1], targetColor[2]};
        Vector nodeColor;
        if (networkJob && networkJob->GetNodeColor(sender, nodeColor)) {
            color[0] = float(nodeColor.x), color[1] = float(nodeColor.y), color[2] = float(nodeColor.z);
        }
        DrawBitmapRectOutline(x1, y1, x2 - x1, y2 - y1, networkBitmap, color);
        return true;
    }
    case NETMSG_TILE_RESULT: {
        const std::vector<unsigned char>& bytes = message->payload;
        CoreLockGuard guard(output.GetLock());
        if (!networkNodes.Accepted(name) || !networkBitmap || bytes.size() < sizeof(TileResultHeader)) {
            LogRefused(sender, "a tile result");
            return false;
        }
        TileResultHeader header;
        std::memcpy(&header, bytes.data(), sizeof(header));
        auto it = networkNodes.assignments.find(header.assignmentId);
        bool valid = it != networkNodes.assignments.end() && it->second.sender == name && !it->second.done;
        if (valid) {
            const NetworkTileAnswer& box = it->second.box;
            valid = header.x == box.x1 && header.y == box.y1 && Int64(header.width) == Int64(box.x2) - box.x1 &&
                    Int64(header.height) == Int64(box.y2) - box.y1 && box.x1 >= 0 && box.y1 >= 0 &&
                    box.x2 <= networkBitmap->GetWidth() && box.y2 <= networkBitmap->GetHeight();
        }
        TileResultView view;
        const bool alpha = output.GetBeautyAlpha() != nullptr;
        if (!valid || !ReadTileResult(bytes.data(), bytes.size(), NetworkLayout(alpha), view)) {
            LogRefused(sender, "a tile result");
            return false;
        }
        // Marked first: the target's lock is let go around the writes, and a second result of the
        // same assignment arriving meanwhile must find it taken.
        it->second.done = true;
        ApplyTileResult(view);
        for (NetworkTile& tile : tileGrid.tiles) {
            if (tile.owner != header.assignmentId)
                continue;
            LWKX_ASSERT(tile.state == NETTILE_ASSIGNED);
            tile.state = NETTILE_DONE;
        }
        const Int32 n = Int32(tileGrid.tiles.size());
        const Int32 k = tileGrid.DoneCount();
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
    default:
        return true;
    }
}
