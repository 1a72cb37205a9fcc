// The host's network rendering: the frames its nodes and server exchange over TCP, the server
// that takes them, the node's one connection to its server, and the server's network job.
//
// A frame: message id (int32), code (int32: on a request 1 when the sender waits for the answer,
// else 0; on an answer the result code), sender name length (uint8, 1..255), the name, payload
// size (uint64, at most 256 MiB) and the payload, all little-endian. A frame past those limits, or
// one naming another sender than the connection's first frame did, closes its connection.
#pragma once
#include <kx/files.h>
#include <kx/netrender.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kxhost {

constexpr size_t kMaxNetSenderName = 255;
constexpr uint64_t kMaxNetPayload = uint64_t(256) << 20;
// Result code of a request the server did not handle.
constexpr Int32 NETRESULT_REFUSED = 1001;
// Result code of a request that got no answer (the connection is gone).
constexpr Int32 NETRESULT_NOCONNECTION = 1002;

struct NetFrame {
    Int32 id = 0;
    Int32 code = 0;
    std::string sender;
    std::vector<unsigned char> payload;
};
// Empty when the frame is past the limits.
std::vector<unsigned char> EncodeNetFrame(const NetFrame& frame);
// The frame at the front of bytes (used: its length), or not complete yet, or past the limits.
enum class NetParse { Incomplete, Frame, Invalid };
NetParse DecodeNetFrame(const std::vector<unsigned char>& bytes, NetFrame& frame, size_t& used);

// What the server does with a node's message: true when handled; an answer made with new is sent
// back and freed.
using NetMessageHandler =
    std::function<bool(const HostString& sender, const HostNetMessage& message, HostNetMessage** answer)>;

class NetServer {
public:
    explicit NetServer(NetMessageHandler handler);
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Listens on 127.0.0.1 only, on a port the system picks; false when it cannot.
    bool Listen();
    uint16_t Port() const { return m_port; }
    // Closes the listening socket and every connection and waits for their threads.
    void Stop();

    // The test API: bytes as a node's connection sends them, in any pieces. Returns the bytes the
    // server answers; closed becomes true once the server closed the connection.
    struct RawConnection {
        std::string name; // what the connection's first frame registered
        std::vector<unsigned char> pending;
        bool closed = false;
    };
    std::vector<unsigned char> Deliver(RawConnection& connection, const unsigned char* bytes, size_t size);
    void Forget(RawConnection& connection);

private:
    void AcceptLoop();
    void Serve(int socket);

    NetMessageHandler m_handler;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
    std::vector<int> m_sockets;
    std::map<std::string, const RawConnection*> m_names; // a name belongs to one connection
};

// Node side: the process's one connection to its server ("127.0.0.1:PORT"), named name.
bool ConnectNetNode(const std::string& address, const std::string& name, std::string& error);
void DisconnectNetNode();
// The service handed to the plug-in in the node's network context.
HostNetRenderService* NetNodeService();
// In-process (tests): a node's messages go to handler as the server would take them, from sender.
void SetNetMessageHandler(NetMessageHandler handler, const std::string& sender);
// What HostRuntime::NetSendMessage does.
Int32 SendNetMessage(const HostNetMessage& message, HostNetMessage* answer);

// The server's network job of one frame.
class NetRenderJob final : public HostNetRenderJob {
public:
    NetRenderJob(const BaseContainer& renderData, Int32 width, Int32 height)
        : m_data(renderData), m_width(width), m_height(height)
    {
    }
    BaseContainer GetRenderData() const override { return m_data; }
    Int32 GetRenderWidth() const override { return m_width; }
    Int32 GetRenderHeight() const override { return m_height; }
    Int32 GetStatus() const override { return m_status.load(); }
    void SetStatus(Int32 status) override { m_status.store(status); }
    void SetProgress(double fraction, bool done) override;
    bool GetNodeColor(const HostString& node, Vector& colour) const override;
    // The colour of a node's outlines.
    void SetNodeColor(const std::string& node, const Vector& colour);

    double Progress() const;
    bool Done() const { return m_done.load(); }

private:
    BaseContainer m_data;
    Int32 m_width, m_height;
    std::atomic<Int32> m_status{0};
    std::atomic<bool> m_done{false};
    mutable std::mutex m_mutex;
    double m_progress = 0.0;
    std::map<std::string, Vector> m_colours;
};

} // namespace kxhost
