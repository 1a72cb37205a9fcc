// The network-render transport of the host (netrender.h has the frame layout).
#include "kxhost/netrender.h"
#include "kxhost/runtime.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstring>
#include <system_error>

namespace kxhost {

namespace {

// Carries render messages between a server and its nodes as length-prefixed frames over TCP. On
// the server, Listen starts a thread whose Loop polls the sockets, passes received bytes to
// Deliver and sends the replies it returns; a connection's first frame must pass Hello before
// later ones reach the handler. On a node, ConnectNetNode sends that hello, and SendNetMessage
// writes a frame and blocks if an answer is wanted. The node side shares one process-wide
// connection under a mutex; the server guards its names and byte count with its own. NetRenderJob
// keeps progress and node colours.
constexpr size_t kFixedHead = 9; // id, code, name length

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 2, 1, 0, 0.
void Put32(std::vector<unsigned char>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Each byte is widened before its shift, since shifting a promoted int by 24 could reach the sign
// bit. The caller makes sure four bytes are there.
uint32_t Get32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The low half comes first, matching the two Put32 calls that write the size in EncodeNetFrame.
uint64_t Get64(const unsigned char* p)
{
    return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32;
}

using Parse = NetParse;

} // namespace

// Decodes the frame at the front without removing it; the caller erases the used bytes. On
// Incomplete neither output is touched, but an Invalid result can leave the frame partly filled.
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
    // Checked before waiting for the payload, so an oversized length is refused at once instead of
    // being buffered for.
    if (size > kMaxNetPayload)
        return Parse::Invalid;
    // The subtraction cannot wrap, because the buffer was found to hold at least head bytes.
    if (bytes.size() - head < size)
        return Parse::Incomplete;
    frame.id = Int32(Get32(bytes.data()));
    frame.code = Int32(Get32(bytes.data() + 4));
    frame.sender.assign(reinterpret_cast<const char*>(bytes.data() + kFixedHead), nameLength);
    // Names are later handed on through c_str(), where an embedded zero byte would cut them short.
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

// A send may take only part of the bytes, so it repeats from where the last one ended.
// MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE.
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
        // Parsing comes before receiving because an earlier read may have left a whole frame in
        // pending; waiting for more bytes first could then block for nothing.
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

// The function-local static is built on first use, and C++ makes that safe when several threads
// arrive together.
NodeState& Node()
{
    static NodeState state;
    return state;
}

// Only its address is used, as a distinct non-null handle for NetNodeService.
int g_nodeService = 0;

} // namespace

// An empty result means the frame breaks a limit. It cannot be mistaken for a frame, as the
// shortest has 9 + 1 + 8 = 18 bytes. A five-byte name with a three-byte payload gives 9 + 5 + 8 +
// 3 = 25.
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

std::string MakeNetToken()
{
    // 24 random bytes become a token of 48 hex digits.
    unsigned char bytes[24] = {};
    size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = ::getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The empty token returned here matches no hello, since SameToken refuses an empty one.
        if (n <= 0)
            return {};
        got += size_t(n);
    }
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token.push_back(digits[b >> 4]);
        token.push_back(digits[b & 15]);
    }
    return token;
}

namespace {

// Compares in time independent of where the texts differ.
bool SameToken(const std::vector<unsigned char>& given, const std::string& token)
{
    if (token.empty() || given.size() != token.size())
        return false;
    // Collects the differing bits of all bytes instead of stopping at the first mismatch.
    unsigned char diff = 0;
    for (size_t i = 0; i < token.size(); ++i)
        diff |= static_cast<unsigned char>(given[i] ^ static_cast<unsigned char>(token[i]));
    return diff == 0;
}

// The most a connection sends before its hello: the largest hello frame.
constexpr size_t kMaxNetHelloBytes = kFixedHead + kMaxNetSenderName + 8 + kMaxNetToken;

// The bytes the frame at the front needs in all, 0 while its header is incomplete.
size_t FrameLength(const std::vector<unsigned char>& bytes)
{
    if (bytes.size() < kFixedHead)
        return 0;
    const size_t head = kFixedHead + bytes[8] + 8;
    if (bytes.size() < head)
        return 0;
    const uint64_t size = Get64(bytes.data() + head - 8);
    // A size past the limit also gives 0, so Deliver reserves nothing for it and ParseFrame then
    // reports the frame as invalid.
    return size > kMaxNetPayload ? 0 : head + size_t(size);
}

} // namespace

// A socket of -1 marks the peer for removal at the end of the Loop pass. Hello stores the address
// of the connection member in m_names, so peers are kept behind unique_ptr and stay in place when
// the vector grows or shrinks.
struct NetServer::Peer {
    int socket = -1;
    RawConnection connection;
    std::vector<unsigned char> unsent;
    std::chrono::steady_clock::time_point opened;
};

NetServer::NetServer(NetMessageHandler handler, std::string token, size_t peers, NetLog log)
    : m_handler(std::move(handler)), m_token(std::move(token)), m_peers(peers), m_log(std::move(log))
{
}

// The loop thread uses this object's members, so it has to be joined before they are destroyed.
NetServer::~NetServer()
{
    Stop();
}

void NetServer::Say(const std::string& line) const
{
    if (m_log)
        m_log(line);
}

bool NetServer::Listen()
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Binds to the loopback address, so the listener is reached from this machine only.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back for m_port.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listen, SOMAXCONN) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    m_port = ntohs(address.sin_port);
    // std::thread throws system_error when no thread can be started. The listener is then closed,
    // so a false result leaves no socket open.
    try {
        m_loop = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
        ::close(m_listen);
        m_listen = -1;
        return false;
    }
    return true;
}

// The thread is joined before the listener is closed because Loop still polls that descriptor. A
// second call finds nothing left to do.
void NetServer::Stop()
{
    m_stopping.store(true);
    if (m_loop.joinable())
        m_loop.join();
    if (m_listen >= 0) {
        ::close(m_listen);
        m_listen = -1;
    }
}

void NetServer::Loop()
{
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<Peer>> peers;
    std::vector<pollfd> polled;
    Clock::time_point acceptAgain{};
    bool saidExhausted = false;
    std::vector<unsigned char> chunk(65536);
    // Closes the connection's bookkeeping first and the socket second. The peer stays in the
    // vector, so it is usable while indexes or iterators into peers are live.
    auto drop = [&](Peer& peer, const std::string& why) {
        Close(peer.connection, why);
        ::close(peer.socket);
        peer.socket = -1;
    };
    while (!m_stopping.load()) {
        const Clock::time_point now = Clock::now();
        const bool accepting = now >= acceptAgain;
        polled.clear();
        // poll ignores a negative descriptor, so accepting can pause while the listener keeps slot
        // 0 and peer i keeps slot i + 1.
        polled.push_back(pollfd{accepting ? m_listen : -1, POLLIN, 0});
        // POLLOUT is asked for only while bytes wait; an idle socket is nearly always writable and
        // would make poll return at once.
        for (const auto& peer : peers)
            polled.push_back(pollfd{peer->socket, short(POLLIN | (peer->unsent.empty() ? 0 : POLLOUT)), 0});
        // The 50 ms timeout bounds how long an idle loop takes to see m_stopping, and lets the
        // hello deadline be checked without traffic.
        const int ready = ::poll(polled.data(), polled.size(), 50);
        if (ready < 0 && errno != EINTR)
            break;
        if (m_stopping.load())
            break;
        const size_t known = polled.size() - 1;
        for (size_t i = 0; i < known; ++i) {
            Peer& peer = *peers[i];
            const short events = polled[i + 1].revents;
            if (peer.socket >= 0 && (events & (POLLIN | POLLHUP | POLLERR))) {
                // Before its hello a connection gets no more than a hello's bytes read.
                const size_t held = std::min(kMaxNetHelloBytes, peer.connection.pending.size());
                // The one extra byte lets Deliver notice a peer that sends more than the largest
                // hello. With 10 bytes pending, the room is kMaxNetHelloBytes - 9.
                const size_t room = peer.connection.name.empty() ? kMaxNetHelloBytes + 1 - held : chunk.size();
                const ssize_t n = ::recv(peer.socket, chunk.data(), std::min(room, chunk.size()), 0);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
                    drop(peer, "");
                } else if (n > 0) {
                    std::vector<unsigned char> reply = Deliver(peer.connection, chunk.data(), size_t(n));
                    peer.unsent.insert(peer.unsent.end(), reply.begin(), reply.end());
                    // Deliver closes only the bookkeeping, so the socket is closed here; replies
                    // not yet sent are dropped with it.
                    if (peer.connection.closed) {
                        ::close(peer.socket);
                        peer.socket = -1;
                    }
                }
            }
            // Fresh replies are tried at once without waiting for POLLOUT. The socket does not
            // block, and what it does not take stays in unsent.
            if (peer.socket >= 0 && !peer.unsent.empty()) {
                const ssize_t n = ::send(peer.socket, peer.unsent.data(), peer.unsent.size(), MSG_NOSIGNAL);
                if (n > 0)
                    peer.unsent.erase(peer.unsent.begin(), peer.unsent.begin() + n);
                else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
                    drop(peer, "");
                // Bounds the memory held for a peer that keeps asking but does not read its
                // replies.
                if (peer.socket >= 0 && peer.unsent.size() > kMaxNetUnsent)
                    drop(peer, "it does not read its answers");
            }
            if (peer.socket >= 0 && peer.connection.name.empty() &&
                Clock::now() - peer.opened > std::chrono::seconds(kNetHelloSeconds))
                drop(peer, "it sent no hello");
        }
        peers.erase(std::remove_if(peers.begin(), peers.end(), [](const auto& p) { return p->socket < 0; }),
                    peers.end());
        // New connections: when descriptors run out, wait instead of asking again at once.
        if (accepting && (polled[0].revents & POLLIN)) {
            // The cap on rounds returns control to the connected peers even while new connections
            // keep arriving.
            for (int round = 0; round < 1024; ++round) {
                const int s = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (s < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                        // The waiting connection keeps the listener readable, so without this
                        // pause poll would return immediately each time.
                        acceptAgain = Clock::now() + std::chrono::milliseconds(100);
                        if (!saidExhausted)
                            Say(std::string("FleetRender: cannot take a connection: ") + std::strerror(errno));
                        // Logs a shortage once; the next accepted connection clears the flag.
                        saidExhausted = true;
                    }
                    break;
                }
                saidExhausted = false;
                if (peers.size() >= kMaxNetConnections) {
                    // The oldest connection still without its hello makes room.
                    auto oldest = std::find_if(peers.begin(), peers.end(),
                                               [](const auto& p) { return p->connection.name.empty(); });
                    if (oldest == peers.end()) {
                        ::close(s);
                        continue;
                    }
                    // Dropping comes before erasing, so the connection's share of the byte budget
                    // is given back while it still exists.
                    drop(**oldest, "too many connections");
                    peers.erase(oldest);
                }
                auto peer = std::make_unique<Peer>();
                peer->socket = s;
                peer->opened = Clock::now();
                peers.push_back(std::move(peer));
            }
        }
        m_open.store(peers.size());
    }
    // Dropping the remaining peers tells the handler about each node that was still joined.
    for (auto& peer : peers)
        drop(*peer, "");
    m_open.store(0);
}

// Handles the first frame of a connection: it checks id and token, then claims a place and the
// name in one locked step. The reason for a refusal is kept in a string because Close locks
// m_mutex itself and would deadlock if called under the lock.
bool NetServer::Hello(RawConnection& c, const NetFrame& frame)
{
    if (frame.id != kNetHelloId || !SameToken(frame.payload, m_token)) {
        Close(c, "it did not present the server's token");
        return false;
    }
    std::string refused;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // m_joined is not lowered when a node leaves, so with m_peers at 2 a third hello is
        // refused even after one node has gone.
        if (m_joined >= m_peers) {
            refused = "every node this server started has joined";
        } else if (!m_names.emplace(frame.sender, &c).second) {
            refused = "node '" + frame.sender + "' is connected already";
        } else {
            ++m_joined;
            c.name = frame.sender;
        }
    }
    if (!refused.empty())
        Close(c, refused);
    else if (m_onJoin)
        m_onJoin(c.name);
    return refused.empty();
}

// Replaces the connection's share in the total instead of adding to it. Capacity is counted
// because that is the memory really held: a share going from 1000 to 4000 raises the total by
// 3000.
void NetServer::Account(RawConnection& c)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_buffered -= c.counted;
    c.counted = c.pending.capacity();
    m_buffered += c.counted;
}

// Accepts any slice of the stream, from part of a frame to several frames, and returns the replies
// joined in order. The caller has to check c.closed afterwards.
std::vector<unsigned char> NetServer::Deliver(RawConnection& c, const unsigned char* bytes, size_t size)
{
    std::vector<unsigned char> out;
    if (c.closed)
        return out;
    if (c.name.empty() && c.pending.size() + size > kMaxNetHelloBytes) {
        Close(c, "it sent more than a hello before its hello");
        return out;
    }
    // A frame's bytes are taken into one buffer of its size, within the budget of all connections.
    c.pending.insert(c.pending.end(), bytes, bytes + size);
    // Once the header is in, the announced length is known, so an oversized hello is refused
    // before its payload arrives.
    const size_t needed = FrameLength(c.pending);
    if (c.name.empty() && needed > kMaxNetHelloBytes) {
        Close(c, "it sent more than a hello before its hello");
        return out;
    }
    if (needed > c.pending.capacity())
        c.pending.reserve(needed);
    Account(c);
    // The total is read under the lock but acted on after it, since Close takes the same mutex.
    bool over = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        over = m_buffered > kMaxNetBuffered;
    }
    if (over) {
        Close(c, "the server holds the most bytes it buffers");
        return out;
    }
    for (;;) {
        NetFrame frame;
        size_t used = 0;
        const Parse p = ParseFrame(c.pending, frame, used);
        if (p == Parse::Incomplete)
            break;
        if (p == Parse::Invalid) {
            Close(c, "it sent a frame past the limits");
            break;
        }
        c.pending.erase(c.pending.begin(), c.pending.begin() + std::ptrdiff_t(used));
        if (c.name.empty()) {
            if (!Hello(c, frame))
                break;
            // Bytes that followed the hello in the same read may already be whole frames, so the
            // loop goes on with them.
            continue;
        }
        // A name is one connection's; the host's own ids never come from a peer.
        if (frame.sender != c.name || frame.id == kNetHelloId || frame.id == NETMSG_NODE_LEFT) {
            Close(c, "it sent a frame under another name or id");
            break;
        }
        HostNetMessage message;
        message.id = frame.id;
        message.payload = std::move(frame.payload);
        HostNetMessage* answer = nullptr;
        bool handled = false;
        // An exception from the handler counts as a refusal; leaving the loop thread, it would end
        // the process.
        try {
            handled = m_handler && m_handler(HostString(c.name.c_str()), message, &answer);
        } catch (...) {
            handled = false;
        }
        // The answer is owned from here on and is freed even when the handler refused the message.
        std::unique_ptr<HostNetMessage> owned(answer);
        // Code 1 means that the sender waits for a reply, as SendNetMessage sets it; other frames
        // get none.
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
    // Gives back a buffer grown by a large frame, so an idle connection does not keep using up the
    // shared budget. Smaller ones are kept for the next frame.
    if (c.pending.empty() && c.pending.capacity() > 65536)
        c.pending = {};
    Account(c);
    return out;
}

// Ends the connection's bookkeeping but leaves the socket to the caller. It may run twice on one
// connection: the reason is logged only on the first call, and Forget then finds no name to
// remove.
void NetServer::Close(RawConnection& c, const std::string& why)
{
    const bool wasOpen = !c.closed;
    c.closed = true;
    c.pending = {};
    Account(c);
    if (wasOpen && !why.empty())
        Say("FleetRender: closed the connection of " +
            (c.name.empty() ? std::string("a peer") : "node '" + c.name + "'") + ": " + why);
    Forget(c);
}

void NetServer::Forget(RawConnection& c)
{
    bool left = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_buffered -= c.counted;
        c.counted = 0;
        auto it = m_names.find(c.name);
        // The entry must point to this very connection, so closing another one cannot free a name
        // that is still in use.
        if (it != m_names.end() && it->second == &c) {
            m_names.erase(it);
            left = true;
        }
    }
    // The tiles a node held go back to the others.
    if (left && m_handler) {
        HostNetMessage message{NETMSG_NODE_LEFT, {}};
        HostNetMessage* answer = nullptr;
        try {
            m_handler(HostString(c.name.c_str()), message, &answer);
        } catch (...) {
        }
        delete answer;
    }
    c.closed = true;
}

// --- node ---

bool ConnectNetNode(const std::string& address, const std::string& name, const std::string& token,
                    std::string& error)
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
    // The missing colon is tested first, so substr gets a real position. inet_pton takes dotted
    // IPv4 addresses only and resolves no host names.
    if (colon == std::string::npos || port == 0 || port > 65535 ||
        ::inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr) != 1) {
        error = "'" + address + "' is no IPv4 address and port";
        return false;
    }
    if (name.empty() || name.size() > kMaxNetSenderName) {
        error = "the node name must have 1 to 255 bytes";
        return false;
    }
    if (token.empty() || token.size() > kMaxNetToken) {
        error = "the node has no token of its server";
        return false;
    }
    target.sin_port = htons(uint16_t(port));
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0 || ::connect(s, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        // The error text is built before the socket is closed, because close may change errno.
        error = std::string("cannot connect to ") + address + ": " + std::strerror(errno);
        if (s >= 0)
            ::close(s);
        return false;
    }
    // The server sends no reply to a hello. A refused token therefore shows only later, when the
    // closed connection makes an exchange fail.
    const std::vector<unsigned char> hello =
        EncodeNetFrame(NetFrame{kNetHelloId, 0, name, std::vector<unsigned char>(token.begin(), token.end())});
    if (!WriteAll(s, hello)) {
        error = std::string("cannot greet the server at ") + address + ": " + std::strerror(errno);
        ::close(s);
        return false;
    }
    // The lock is taken only after the greeting is sent, so a failed attempt leaves an earlier
    // connection in place.
    NodeState& node = Node();
    std::lock_guard<std::mutex> lock(node.mutex);
    if (node.socket >= 0)
        ::close(node.socket);
    node.socket = s;
    node.name = name;
    // Leftover bytes belong to the old stream and would be misread as the start of a frame from
    // the new one.
    node.pending.clear();
    return true;
}

void DisconnectNetNode()
{
    NodeState& node = Node();
    std::lock_guard<std::mutex> lock(node.mutex);
    if (node.socket >= 0)
        ::close(node.socket);
    // The -1 makes later sends return NETRESULT_NOCONNECTION instead of using a descriptor number
    // that may have been reused.
    node.socket = -1;
    node.pending.clear();
}

HostNetRenderService* NetNodeService()
{
    // The result is a token to pass around and must not be dereferenced, as no service object lies
    // behind it.
    return reinterpret_cast<HostNetRenderService*>(&g_nodeService);
}

// While a handler is set, SendNetMessage calls it directly and ignores the socket; an empty one
// switches back to the connection.
void SetNetMessageHandler(NetMessageHandler handler, const std::string& sender)
{
    NodeState& node = Node();
    std::lock_guard<std::mutex> lock(node.mutex);
    node.handler = std::move(handler);
    node.handlerSender = sender;
}

// Delivers to the local handler if there is one, otherwise over the socket. Passing an answer asks
// for a reply and blocks until it comes; without one, OK over the socket only means that the bytes
// were handed to the system.
Int32 SendNetMessage(const HostNetMessage& message, HostNetMessage* answer)
{
    NodeState& node = Node();
    std::unique_lock<std::mutex> lock(node.mutex);
    if (node.handler) {
        // Handler and sender are copied and the lock released before the call, so the handler may
        // itself send messages or be replaced while it runs.
        NetMessageHandler handler = node.handler;
        const HostString sender(node.handlerSender.c_str());
        lock.unlock();
        HostNetMessage* reply = nullptr;
        const bool handled = handler(sender, message, &reply);
        std::unique_ptr<HostNetMessage> owned(reply);
        if (!handled)
            return NETRESULT_REFUSED;
        // A handler that accepts without an answer yields the message's own id and an empty
        // payload, just as Deliver does.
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
    // The lock stays held from here until the reply is read, so two threads cannot take each
    // other's replies.
    if (bytes.empty() || !WriteAll(node.socket, bytes))
        return NETRESULT_NOCONNECTION;
    if (!answer)
        return NETRESULT_OK;
    NetFrame reply;
    // After a failed read the stream cannot be continued at a known frame boundary, so the
    // connection is given up.
    if (!ReadFrame(node.socket, node.pending, reply)) {
        ::close(node.socket);
        node.socket = -1;
        return NETRESULT_NOCONNECTION;
    }
    answer->id = reply.id;
    answer->payload = std::move(reply.payload);
    // The server's verdict is passed through as the result, so a refusal can still come with the
    // answer's id filled in.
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
    // done can only be switched on here; a later call with false still updates the fraction but
    // does not reopen the job.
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
    // An unknown node leaves the caller's colour unchanged.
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

void NetRenderJob::AddNode(const std::string& node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A node that joins again keeps its colour, also one given by SetNodeColor, and uses up no
    // further index.
    if (!m_colours.count(node))
        m_colours[node] = NetNodeColour(m_nodes++);
}

Vector NetNodeColour(size_t index)
{
    // Hues a golden angle apart never repeat and stay far apart for the first few nodes.
    const double hue = std::fmod(double(index) * 0.6180339887498949, 1.0) * 6.0;
    // Index 0 has hue 0 and gives (1, 0.15, 0.15). Index 1 has hue 0.618 * 6 = 3.708, so sector 3
    // with f = 0.708 gives about (0.15, 0.40, 1).
    const int sector = int(hue) % 6;
    const double f = hue - std::floor(hue);
    const double v = 1.0, s = 0.85, p = v * (1.0 - s), q = v * (1.0 - s * f), t = v * (1.0 - s * (1.0 - f));
    switch (sector) {
    case 0: return Vector(v, t, p);
    case 1: return Vector(q, v, p);
    case 2: return Vector(p, v, t);
    case 3: return Vector(p, q, v);
    case 4: return Vector(t, p, v);
    default: return Vector(v, p, q);
    }
}

} // namespace kxhost
