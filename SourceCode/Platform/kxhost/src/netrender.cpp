// The network-render transport of the host (netrender.h has the frame layout).
#include "kxhost/netrender.h"
#include "kxhost/runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kxhost {

namespace {

constexpr size_t kFixedHead = 9; // id, code, name length

void Put32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

uint32_t Get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t Get64(const unsigned char* p)
{
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

using Parse = NetParse;

} // namespace

NetParse DecodeNetFrame(const std::vector<unsigned char>& bytes, NetFrame& frame, size_t& used)
{
    if (bytes.size() < kFixedHead)
        return Parse::Incomplete;
    const size_t nameLength = bytes[8];
    if (nameLength == 0)
        return Parse::Invalid;
    const size_t head = kFixedHead + nameLength + 8;
    if (bytes.size() < head)
        return Parse::Incomplete;
    const uint64_t size = Get64(bytes.data() + kFixedHead + nameLength);
    if (size > kMaxNetPayload)
        return Parse::Invalid;
    if (bytes.size() - head < size)
        return Parse::Incomplete;
    frame.id = Int32(Get32(bytes.data()));
    frame.code = Int32(Get32(bytes.data() + 4));
    frame.sender.assign(reinterpret_cast<const char*>(bytes.data() + kFixedHead), nameLength);
    if (frame.sender.find('\0') != std::string::npos)
        return Parse::Invalid;
    frame.payload.assign(bytes.begin() + std::ptrdiff_t(head), bytes.begin() + std::ptrdiff_t(head + size));
    used = head + size_t(size);
    return Parse::Frame;
}

namespace {

Parse ParseFrame(const std::vector<unsigned char>& bytes, NetFrame& frame, size_t& used)
{
    return DecodeNetFrame(bytes, frame, used);
}

bool WriteAll(int socket, const std::vector<unsigned char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads until one frame is complete; false when the connection ends or the frame is invalid.
bool ReadFrame(int socket, std::vector<unsigned char>& pending, NetFrame& frame)
{
    unsigned char chunk[65536];
    for (;;) {
        size_t used = 0;
        const Parse p = ParseFrame(pending, frame, used);
        if (p == Parse::Invalid)
            return false;
        if (p == Parse::Frame) {
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(used));
            return true;
        }
        const ssize_t n = ::recv(socket, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        pending.insert(pending.end(), chunk, chunk + n);
    }
}

// The node's side.
struct NodeState {
    std::mutex mutex;
    int socket = -1;
    std::string name;
    std::vector<unsigned char> pending;
    NetMessageHandler handler;
    std::string handlerSender;
};

NodeState& Node()
{
    static NodeState state;
    return state;
}

int g_nodeService = 0;

} // namespace

std::vector<unsigned char> EncodeNetFrame(const NetFrame& frame)
{
    std::vector<unsigned char> out;
    if (frame.sender.empty() || frame.sender.size() > kMaxNetSenderName || frame.payload.size() > kMaxNetPayload)
        return out;
    out.reserve(kFixedHead + frame.sender.size() + 8 + frame.payload.size());
    Put32(out, uint32_t(frame.id));
    Put32(out, uint32_t(frame.code));
    out.push_back(static_cast<unsigned char>(frame.sender.size()));
    out.insert(out.end(), frame.sender.begin(), frame.sender.end());
    const uint64_t size = frame.payload.size();
    Put32(out, uint32_t(size));
    Put32(out, uint32_t(size >> 32));
    out.insert(out.end(), frame.payload.begin(), frame.payload.end());
    return out;
}

// --- server ---

NetServer::NetServer(NetMessageHandler handler) : m_handler(std::move(handler)) {}

NetServer::~NetServer()
{
    Stop();
}

bool NetServer::Listen()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listen < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_listen, 16) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_acceptor = std::thread([this] { AcceptLoop(); });
    return true;
}

void NetServer::Stop()
{
    m_stopping.store(true);
    if (m_listen >= 0)
        ::shutdown(m_listen, SHUT_RDWR);
    if (m_acceptor.joinable())
        m_acceptor.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (int s : m_sockets)
            ::shutdown(s, SHUT_RDWR);
        threads.swap(m_threads);
    }
    for (std::thread& t : threads)
        t.join();
}

void NetServer::AcceptLoop()
{
    while (!m_stopping.load()) {
        pollfd p{m_listen, POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready <= 0 || m_stopping.load())
            continue;
        const int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sockets.push_back(s);
        m_threads.emplace_back([this, s] { Serve(s); });
    }
}

void NetServer::Serve(int socket)
{
    RawConnection connection;
    unsigned char chunk[65536];
    while (!connection.closed && !m_stopping.load()) {
        const ssize_t n = ::recv(socket, chunk, sizeof(chunk), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        const std::vector<unsigned char> reply = Deliver(connection, chunk, size_t(n));
        if (!reply.empty() && !WriteAll(socket, reply))
            break;
    }
    Forget(connection);
    std::lock_guard<std::mutex> lock(m_mutex);
    ::shutdown(socket, SHUT_RDWR);
    for (int& s : m_sockets)
        if (s == socket) {
            ::close(s);
            s = m_sockets.back();
            m_sockets.pop_back();
            break;
        }
}

std::vector<unsigned char> NetServer::Deliver(RawConnection& c, const unsigned char* bytes, size_t size)
{
    std::vector<unsigned char> out;
    if (c.closed)
        return out;
    c.pending.insert(c.pending.end(), bytes, bytes + size);
    for (;;) {
        NetFrame frame;
        size_t used = 0;
        const Parse p = ParseFrame(c.pending, frame, used);
        if (p == Parse::Incomplete)
            break;
        bool valid = p == Parse::Frame;
        if (valid) {
            c.pending.erase(c.pending.begin(), c.pending.begin() + std::ptrdiff_t(used));
            // The first frame names the connection; a name is one connection's.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (c.name.empty()) {
                auto [it, inserted] = m_names.emplace(frame.sender, &c);
                valid = inserted || it->second == &c;
                if (valid)
                    c.name = frame.sender;
            } else {
                valid = frame.sender == c.name;
            }
        }
        if (!valid) {
            Forget(c);
            c.closed = true;
            c.pending.clear();
            break;
        }
        HostNetMessage message;
        message.id = frame.id;
        message.payload = std::move(frame.payload);
        HostNetMessage* answer = nullptr;
        bool handled = false;
        try {
            handled = m_handler && m_handler(HostString(c.name.c_str()), message, &answer);
        } catch (...) {
            handled = false;
        }
        std::unique_ptr<HostNetMessage> owned(answer);
        if (frame.code != 1)
            continue;
        NetFrame reply;
        reply.id = owned ? owned->id : frame.id;
        reply.code = handled ? NETRESULT_OK : NETRESULT_REFUSED;
        reply.sender = "server";
        if (handled && owned)
            reply.payload = std::move(owned->payload);
        const std::vector<unsigned char> bytesOut = EncodeNetFrame(reply);
        out.insert(out.end(), bytesOut.begin(), bytesOut.end());
    }
    return out;
}

void NetServer::Forget(RawConnection& c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_names.find(c.name);
    if (it != m_names.end() && it->second == &c)
        m_names.erase(it);
}

// --- node ---

bool ConnectNetNode(const std::string& address, const std::string& name, std::string& error)
{
    const size_t colon = address.rfind(':');
    sockaddr_in target{};
    target.sin_family = AF_INET;
    unsigned long port = 0;
    try {
        port = colon == std::string::npos ? 0 : std::stoul(address.substr(colon + 1));
    } catch (...) {
        port = 0;
    }
    if (colon == std::string::npos || port == 0 || port > 65535 ||
        ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) {
        error = "'" + address + "' is no IPv4 address and port";
        return false;
    }
    if (name.empty() || name.size() > kMaxNetSenderName) {
        error = "the node name must have 1 to 255 bytes";
        return false;
    }
    target.sin_port = htons(uint16_t(port));
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        error = std::string("cannot connect to ") + address + ": " + std::strerror(errno);
        if (s >= 0)
            ::close(s);
        return false;
    }
    NodeState& node = Node();
    std::lock_guard<std::mutex> lock(node.mutex);
    if (node.socket >= 0)
        ::close(node.socket);
    node.socket = s;
    node.name = name;
    node.pending.clear();
    return true;
}

void DisconnectNetNode()
{
    NodeState& node = Node();
    std::lock_guard<std::mutex> lock(node.mutex);
    if (node.socket >= 0)
        ::close(node.socket);
    node.socket = -1;
    node.pending.clear();
}

HostNetRenderService* NetNodeService()
{
    return reinterpret_cast<HostNetRenderService*>(&g_nodeService);
}

void SetNetMessageHandler(NetMessageHandler handler, const std::string& sender)
{
    NodeState& node = Node();
    std::lock_guard<std::mutex> lock(node.mutex);
    node.handler = std::move(handler);
    node.handlerSender = sender;
}

Int32 SendNetMessage(const HostNetMessage& message, HostNetMessage* answer)
{
    NodeState& node = Node();
    std::unique_lock<std::mutex> lock(node.mutex);
    if (node.handler) {
        NetMessageHandler handler = node.handler;
        const HostString sender(node.handlerSender.c_str());
        lock.unlock();
        HostNetMessage* reply = nullptr;
        const bool handled = handler(sender, message, &reply);
        std::unique_ptr<HostNetMessage> owned(reply);
        if (!handled)
            return NETRESULT_REFUSED;
        if (answer)
            *answer = owned ? std::move(*owned) : HostNetMessage{message.id, {}};
        return NETRESULT_OK;
    }
    if (node.socket < 0)
        return NETRESULT_NOCONNECTION;
    NetFrame frame;
    frame.id = message.id;
    frame.code = answer ? 1 : 0;
    frame.sender = node.name;
    frame.payload = message.payload;
    const std::vector<unsigned char> bytes = EncodeNetFrame(frame);
    if (bytes.empty() || !WriteAll(node.socket, bytes))
        return NETRESULT_NOCONNECTION;
    if (!answer)
        return NETRESULT_OK;
    NetFrame reply;
    if (!ReadFrame(node.socket, node.pending, reply)) {
        ::close(node.socket);
        node.socket = -1;
        return NETRESULT_NOCONNECTION;
    }
    answer->id = reply.id;
    answer->payload = std::move(reply.payload);
    return reply.code;
}

Int32 HostRuntime::NetSendMessage(HostNetRenderService* service, const HostNetMessage& message, HostNetMessage* answer)
{
    (void)service; // a node has one server
    return SendNetMessage(message, answer);
}

// --- the server's job ---

void NetRenderJob::SetProgress(double fraction, bool done)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_progress = fraction;
    if (done)
        m_done.store(true);
}

double NetRenderJob::Progress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

bool NetRenderJob::GetNodeColor(const HostString& node, Vector& colour) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_colours.find(node.ToUtf8());
    if (it == m_colours.end())
        return false;
    colour = it->second;
    return true;
}

void NetRenderJob::SetNodeColor(const std::string& node, const Vector& colour)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_colours[node] = colour;
}

} // namespace kxhost
