// The host's network rendering: the frames its nodes and server exchange over TCP, the server
// that takes them, the node's one connection to its server, and the server's network job.
//
// A frame: message id (int32), code (int32: on a request 1 when the sender waits for the answer,
// else 0; on an answer the result code), sender name length (uint8, 1..255), the name, payload
// size (uint64, at most 256 MiB) and the payload, all little-endian. A frame past those limits, or
// one naming another sender than the connection's first frame did, closes its connection.
//
// Only the nodes a server started may join: it hands each a random token through the
// environment, and the first frame of a connection must be a hello (id kNetHelloId, the node's
// name, the token as payload). A connection without it, with a wrong token, or past the number of
// nodes the server started is closed unanswered; until its hello a connection may send only a
// few hundred bytes. One thread serves every connection.
#pragma once
#include <kx/files.h>
#include <kx/netnode.h>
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
// The first frame of a node's connection; never handed to the message handler.
constexpr Int32 kNetHelloId = -1;
constexpr size_t kMaxNetToken = 128;
// The environment variable through which a server hands its token to the nodes it starts.
constexpr const char* kNetTokenVariable = "KXHOST_NET_TOKEN";
// Connections open at once (past it the oldest one without a hello makes room), the seconds a
// connection may take for its hello, the bytes buffered for all connections together, and the
// answers a peer that does not read may leave unsent.
constexpr size_t kMaxNetConnections = 256;
constexpr int kNetHelloSeconds = 5;
constexpr uint64_t kMaxNetBuffered = uint64_t(1) << 30;
constexpr size_t kMaxNetUnsent = size_t(4) << 20;
// A fresh random token (hex).
std::string MakeNetToken();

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

// Where the server says why it closed a connection (never with the token in it).
using NetLog = std::function<void(const std::string& line)>;

class NetServer {
public:
    // Takes connections that present token, at most peers of them.
    NetServer(NetMessageHandler handler, std::string token, size_t peers, NetLog log = {});
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Hears the name of every node that joined, on the server's thread (set before Listen).
    void OnJoin(std::function<void(const std::string& name)> joined) { m_onJoin = std::move(joined); }
    // Listens on 127.0.0.1 only, on a port the system picks; false when it cannot.
    bool Listen();
    uint16_t Port() const { return m_port; }
    // Closes the listening socket and every connection and waits for the server's thread.
    void Stop();
    // Connections open now (the test API).
    size_t OpenConnections() const { return m_open.load(); }

    // The test API: bytes as a node's connection sends them, in any pieces. Returns the bytes the
    // server answers; closed becomes true once the server closed the connection.
    // The handler hears of a named connection's end as a message of id NETMSG_NODE_LEFT.
    struct RawConnection {
        std::string name; // what the connection's hello registered
        std::vector<unsigned char> pending;
        size_t counted = 0; // of the bytes buffered for all connections
        bool closed = false;
    };
    std::vector<unsigned char> Deliver(RawConnection& connection, const unsigned char* bytes, size_t size);
    void Forget(RawConnection& connection);

private:
    struct Peer;
    void Loop();
    bool Hello(RawConnection& connection, const NetFrame& frame);
    void Close(RawConnection& connection, const std::string& why);
    void Account(RawConnection& connection);
    void Say(const std::string& line) const;

    NetMessageHandler m_handler;
    std::string m_token;
    size_t m_peers = 0;
    NetLog m_log;
    std::function<void(const std::string&)> m_onJoin;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_loop;
    std::mutex m_mutex;
    std::atomic<size_t> m_open{0};
    size_t m_joined = 0;   // connections that presented the token
    uint64_t m_buffered = 0;
    std::map<std::string, const RawConnection*> m_names; // a name belongs to one connection
};

// Node side: the process's one connection to its server ("127.0.0.1:PORT"), named name, that
// presents token in its hello.
bool ConnectNetNode(const std::string& address, const std::string& name, const std::string& token,
                    std::string& error);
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
    // A node that joined gets the next colour of the host's node colours.
    void AddNode(const std::string& node);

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
    size_t m_nodes = 0;
};

// The outline colour of the index-th node to join: bright, and apart from those before it.
Vector NetNodeColour(size_t index);

} // namespace kxhost
