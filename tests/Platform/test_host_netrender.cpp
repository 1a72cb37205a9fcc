// The host's network-render transport: frames and their limits, the sender bound to its
// connection, answers with their result codes, the server listening on 127.0.0.1 only, and peers
// that are no node of the server or try to exhaust it.
#include <kxhost/netrender.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kxhost::NetFrame;
using kxhost::NetServer;

// Builds the bytes of one frame for Deliver or a socket. Among the requests of these tests, code 1
// marks one that waits for an answer and code 0 one that does not.
std::vector<unsigned char> Frame(Int32 id, Int32 code, const std::string& sender, std::vector<unsigned char> payload)
{
    return kxhost::EncodeNetFrame(NetFrame{id, code, sender, std::move(payload)});
}

// The refused tokens are built around this one: its first 16 characters, a copy whose last letter
// differs in case only, and a text of the same length. Change them together.
const std::string kToken = "0123456789abcdef0123456789abcdef";

// The token travels as the payload of the hello. A hello that is accepted gets no answer frame, so
// the tests see its success only through the frames that follow it.
std::vector<unsigned char> Hello(const std::string& sender, const std::string& token = kToken)
{
    return Frame(kxhost::kNetHelloId, 0, sender, std::vector<unsigned char>(token.begin(), token.end()));
}

// The server of the tests answers id 1 with its payload reversed, handles id 2 without answer and
// refuses the others.
struct Recorder {
    // Guards both lists, because the handler can run on a thread of the server while the test
    // reads them.
    std::mutex mutex;
    std::vector<std::string> senders;
    // Filled in step with senders, so equal positions belong to one message. A test that clears
    // only senders can no longer pair the two.
    std::vector<Int32> ids;
    // Returning false is what the server turns into NETRESULT_REFUSED. The server's own message
    // about a node that left comes through here too and is recorded like a request.
    bool Handle(const HostString& sender, const HostNetMessage& message, HostNetMessage** answer)
    {
        {
            // The inner block ends the lock before the answer is built, so the mutex covers just
            // the two lists.
            std::lock_guard<std::mutex> lock(mutex);
            senders.push_back(sender.ToUtf8());
            ids.push_back(message.id);
        }
        // A payload {1, 2, 3} comes back as {3, 2, 1}, which shows that the handler's bytes were
        // sent and not an echo. The new message is handed over through the pointer and not kept
        // here.
        if (message.id == 1) {
            *answer = new HostNetMessage{1, std::vector<unsigned char>(message.payload.rbegin(), message.payload.rend())};
            return true;
        }
        // Id 2 succeeds with the answer pointer left untouched; an id such as 9 gives false and is
        // refused.
        return message.id == 2;
    }
};

// Splits the bytes that Deliver returned into frames, in their order. Bytes left over that form no
// whole frame fail the test instead of being dropped.
std::vector<NetFrame> Answers(const std::vector<unsigned char>& bytes)
{
    std::vector<NetFrame> frames;
    std::vector<unsigned char> rest = bytes;
    for (;;) {
        NetFrame f;
        size_t used = 0;
        // An unfinished frame and a malformed one both end the loop; the check after it then tells
        // a clean end from a broken one.
        if (kxhost::DecodeNetFrame(rest, f, used) != kxhost::NetParse::Frame)
            break;
        // The decoder reports how many bytes the frame took; cutting them off puts the next frame
        // at the front.
        rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(used));
        frames.push_back(f);
    }
    EXPECT_TRUE(rest.empty());
    return frames;
}

TEST(HostNetRender, FramesAreAnsweredWithTheirResultCodeAndTheSenderOfTheirConnection)
{
    // Declared before the server, so it is destroyed after it: the handler holds a reference to
    // it.
    Recorder recorder;
    // The limit of 8 nodes stays out of play here: fewer than eight connections greet validly in
    // this test, so a close has another cause.
    NetServer server([&](const HostString& s, const HostNetMessage& m, HostNetMessage** a) {
        return recorder.Handle(s, m, a);
    }, kToken, 8);
    // A connection without a socket. Deliver takes the received bytes directly, returns the bytes
    // to send back and keeps what it needs between calls in this object.
    NetServer::RawConnection c;
    // After the hello, a request in two pieces, one without waiting, one refused: two answers.
    std::vector<unsigned char> bytes = Hello("node-a");
    const std::vector<unsigned char> request = Frame(1, 1, "node-a", {1, 2, 3});
    bytes.insert(bytes.end(), request.begin(), request.end());
    const std::vector<unsigned char> more = Frame(2, 0, "node-a", {});
    const std::vector<unsigned char> refused = Frame(9, 1, "node-a", {7});
    bytes.insert(bytes.end(), more.begin(), more.end());
    bytes.insert(bytes.end(), refused.begin(), refused.end());
    // The cut lies five bytes into the first request, within the nine bytes before its sender
    // name, so the server has to keep a partial header until the next call.
    const size_t split = Hello("node-a").size() + 5;
    // Nothing comes back yet: the hello is accepted silently and the request is still incomplete.
    EXPECT_TRUE(server.Deliver(c, bytes.data(), split).empty());
    const std::vector<NetFrame> answers = Answers(server.Deliver(c, bytes.data() + split, bytes.size() - split));
    // Three requests give two answers, because the frame with id 2 was sent with code 0.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, NETRESULT_OK);
    EXPECT_EQ(answers[0].payload, (std::vector<unsigned char>{3, 2, 1}));
    EXPECT_EQ(answers[1].code, kxhost::NETRESULT_REFUSED);
    EXPECT_TRUE(answers[1].payload.empty());
    // The refused request reached the handler as well, while the hello did not: three entries for
    // four frames.
    EXPECT_EQ(recorder.senders, (std::vector<std::string>{"node-a", "node-a", "node-a"}));
    // A refusal is an ordinary answer and leaves the connection open. It also keeps the name
    // node-a taken, which a case below relies on.
    EXPECT_FALSE(c.closed);

    // Frames past the limits, or naming another sender, close their connection unanswered.
    std::vector<unsigned char> noName = Frame(1, 1, "x", {});
    // Byte 8 holds the length of the sender name, which itself starts at byte 9.
    noName[8] = 0;
    std::vector<unsigned char> huge = Frame(1, 1, "node-b", {});
    // One byte above the limit. No payload bytes follow, so the announced size alone has to close
    // the connection.
    const uint64_t size = kxhost::kMaxNetPayload + 1;
    // Nine bytes come before the name and "node-b" has six, so the 8-byte payload size starts at
    // byte 15.
    std::memcpy(huge.data() + 9 + 6, &size, 8);
    // Announces 4096 bytes, far below the limit; what makes it unacceptable is that no hello came
    // before it.
    std::vector<unsigned char> big = Frame(1, 1, "node-g", {});
    const uint64_t some = 4096;
    std::memcpy(big.data() + 9 + 6, &some, 8);
    // Each case runs on a connection of its own. The frames before the last one are valid, so the
    // last is the one under test.
    const struct {
        const char* what;
        std::vector<std::vector<unsigned char>> frames;
    } cases[] = {
        {"a sender without name", {Hello("node-b"), noName}},
        {"a payload over 256 MiB", {Hello("node-b"), huge}},
        {"a name another connection holds", {Hello("node-a")}},
        {"a second frame naming another sender",
         {Hello("node-c"), Frame(2, 0, "node-c", {}), Frame(1, 1, "node-d", {})}},
        {"a name with a NUL", {Hello(std::string("node\0e", 6))}},
        // Peers that are no node of this server.
        {"no hello", {Frame(1, 1, "intruder", {})}},
        {"no token", {Hello("intruder", "")}},
        {"a wrong token", {Hello("intruder", "0123456789abcdef0123456789abcdeF")}},
        {"a token's first half", {Hello("intruder", kToken.substr(0, 16))}},
        {"a large frame before the hello", {big}},
        {"a second hello", {Hello("node-f"), Hello("node-f")}},
        {"the host's own message", {Hello("node-h"), Frame(NETMSG_NODE_LEFT, 1, "node-h", {})}},
    };
    for (const auto& k : cases) {
        // Also drops whatever forgetting the previous connection reported to the handler.
        recorder.senders.clear();
        NetServer::RawConnection other;
        std::vector<unsigned char> out;
        for (const auto& f : k.frames) {
            const std::vector<unsigned char> reply = server.Deliver(other, f.data(), f.size());
            // Replies to all frames of the case are gathered, so an answer to an early frame would
            // show up too.
            out.insert(out.end(), reply.begin(), reply.end());
        }
        EXPECT_TRUE(other.closed) << k.what;
        EXPECT_TRUE(Answers(out).empty()) << k.what;
        // The handler hears at most of the node leaving that had greeted.
        for (const std::string& sender : recorder.senders)
            EXPECT_NE(sender, "intruder") << k.what;
        // The highest count comes from node-c: its frame with id 2 is handled, and its leaving may
        // be reported, which makes two.
        EXPECT_LE(recorder.senders.size(), 2u) << k.what;
        // Nothing more is taken from a closed connection.
        const std::vector<unsigned char> late = Frame(1, 1, other.name.empty() ? "late" : other.name, {});
        // The late frame uses the connection's own name where it has one, so a wrong sender cannot
        // be the reason for the silence.
        EXPECT_TRUE(server.Deliver(other, late.data(), late.size()).empty()) << k.what;
        // Must happen while the connection object still exists. Two cases greet as node-b, and the
        // second reaches its oversized frame only if the name is free again.
        server.Forget(other);
    }
    // A name too long for a frame is never sent.
    EXPECT_TRUE(kxhost::EncodeNetFrame(NetFrame{1, 1, std::string(256, 'n'), {}}).empty());
    server.Forget(c);
}

// The nodes that join are named to the server's job, which gives each a colour of its own for
// its outlines; peers it refused get none.
TEST(HostNetRender, EveryNodeThatJoinsGetsAColourOfItsOwn)
{
    Recorder recorder;
    NetServer server([&](const HostString& s, const HostNetMessage& m, HostNetMessage** a) {
        return recorder.Handle(s, m, a);
    }, kToken, 2);
    kxhost::NetRenderJob job(BaseContainer(), 8, 8);
    std::vector<std::string> joined;
    // Set before the first hello is delivered, since a node that joined earlier would get no
    // colour. The job learns names from this callback alone, apart from the direct call further
    // down.
    server.OnJoin([&](const std::string& name) {
        joined.push_back(name);
        job.AddNode(name);
    });
    // Sized once and never grown, so the connections keep their addresses for as long as the
    // server deals with them.
    std::vector<NetServer::RawConnection> connections(4);
    // The order matters with a limit of two: the intruder comes second and must not use up a
    // place, and node-3 has the right token but finds both places taken.
    const std::vector<unsigned char> hellos[] = {Hello("node-1"), Hello("intruder", std::string(kToken.size(), 'f')),
                                                 Hello("node-2"), Hello("node-3")};
    for (size_t i = 0; i < connections.size(); ++i)
        server.Deliver(connections[i], hellos[i].data(), hellos[i].size());
    EXPECT_EQ(joined, (std::vector<std::string>{"node-1", "node-2"}));

    Vector a, b, again;
    ASSERT_TRUE(job.GetNodeColor(HostString("node-1"), a));
    ASSERT_TRUE(job.GetNodeColor(HostString("node-2"), b));
    EXPECT_FALSE(job.GetNodeColor(HostString("intruder"), again));
    EXPECT_FALSE(job.GetNodeColor(HostString("node-3"), again));
    // The distance is the sum of the three channel differences; pure red and pure green, for
    // example, are 2 apart.
    EXPECT_GT(std::fabs(a.x - b.x) + std::fabs(a.y - b.y) + std::fabs(a.z - b.z), 0.5);
    job.AddNode("node-1"); // a node keeps its colour
    ASSERT_TRUE(job.GetNodeColor(HostString("node-1"), again));
    EXPECT_EQ(again, a);
    // The first colours are bright and far apart.
    for (size_t i = 0; i < 8; ++i) {
        const Vector c = kxhost::NetNodeColour(i);
        // The largest channel is close to 1, so a colour may be of any hue but not dark.
        EXPECT_GE(std::max({c.x, c.y, c.z}), 0.99) << i;
        // Compares with the earlier colours only, which covers each of the 28 pairs of eight
        // colours once.
        for (size_t j = 0; j < i; ++j) {
            const Vector d = kxhost::NetNodeColour(j);
            EXPECT_GT(std::fabs(c.x - d.x) + std::fabs(c.y - d.y) + std::fabs(c.z - d.z), 0.2) << i << " " << j;
        }
    }
    // Done by hand before the locals go: the vector was declared after the server and is destroyed
    // first.
    for (NetServer::RawConnection& c : connections)
        server.Forget(c);
}

// The local address and port of every listening TCP socket (IPv4).
std::vector<std::pair<std::string, unsigned>> ListeningSockets()
{
    std::vector<std::pair<std::string, unsigned>> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    // The first line of the table holds the column titles.
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is a listening socket. The local column reads like "0100007F:1F90": eight hex
        // digits of address, a colon, then the port in hex, here 8080.
        if (state == "0A")
            out.emplace_back(local.substr(0, 8), std::stoul(local.substr(9), nullptr, 16));
    }
    return out;
}

TEST(HostNetRender, ANodeTalksToItsServerOnTheLoopbackOnly)
{
    Recorder recorder;
    NetServer server([&](const HostString& s, const HostNetMessage& m, HostNetMessage** a) {
        return recorder.Handle(s, m, a);
    }, kToken, 1);
    ASSERT_TRUE(server.Listen());
    // Listen is given no port, so the test has to ask which one was taken.
    ASSERT_NE(server.Port(), 0);
    bool found = false;
    for (const auto& [address, port] : ListeningSockets())
        if (port == server.Port()) {
            EXPECT_EQ(address, "0100007F");
            found = true;
        }
    // Without this an empty or unreadable table would pass, as the address check would never run.
    EXPECT_TRUE(found);

    std::string error;
    // A host name, a missing port, port 0 and a port above 65535 are each turned down.
    for (const char* bad : {"localhost:80", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000"})
        EXPECT_FALSE(kxhost::ConnectNetNode(bad, "n", kToken, error)) << bad;
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    // The address is right and the token empty. The attempt must not use up the server's single
    // place, because the next connect needs it.
    EXPECT_FALSE(kxhost::ConnectNetNode(address, "node-1", "", error));
    ASSERT_TRUE(kxhost::ConnectNetNode(address, "node-1", kToken, error)) << error;
    HostNetMessage answer;
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{1, {4, 5}}, &answer), NETRESULT_OK);
    EXPECT_EQ(answer.payload, (std::vector<unsigned char>{5, 4}));
    // A null answer pointer is allowed for a message that expects none; the result code still
    // comes back.
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{2, {}}, nullptr), NETRESULT_OK);
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{9, {}}, &answer), kxhost::NETRESULT_REFUSED);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        // Three messages and three entries, the refused one included. The failed connects left no
        // trace in the handler.
        EXPECT_EQ(recorder.senders, (std::vector<std::string>{"node-1", "node-1", "node-1"}));
    }
    // Once the server is gone, requests get no answer.
    server.Stop();
    // The client still holds its connection here. After the disconnect below the result is the
    // same, so a caller need not tell the two apart.
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{1, {1}}, &answer), kxhost::NETRESULT_NOCONNECTION);
    kxhost::DisconnectNetNode();
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{1, {1}}, &answer), kxhost::NETRESULT_NOCONNECTION);
}


// --- peers that try to exhaust the server ---

// A raw loopback client of the server's port.
int Dial(uint16_t port)
{
    // The caller owns the returned descriptor and closes it.
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // When socket itself failed, s is already -1 and is returned as it is, so callers check for
    // one value in both cases.
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// A field of /proc/self/status in kB ("VmSize", "VmRSS").
long StatusKb(const std::string& field)
{
    std::ifstream in("/proc/self/status");
    // Searching backwards from position 0 matches only at the start of the line, and the colon
    // keeps a longer field name from matching. The number parser skips the blanks and stops before
    // "kB".
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0)
            return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Counts the memory mappings of the process. A thread's stack is a mapping, so threads that were
// left behind raise this number.
size_t MapCount()
{
    std::ifstream in("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(in, line);)
        ++n;
    return n;
}

// User and system time of all threads of the process together, so work on the server's threads
// counts as well.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The handler refers to the recorder, which therefore has to outlive the returned server. At most
// two nodes may join.
std::unique_ptr<NetServer> StartServer(Recorder& recorder)
{
    auto server = std::make_unique<NetServer>(
        [&](const HostString& s, const HostNetMessage& m, HostNetMessage** a) { return recorder.Handle(s, m, a); },
        kToken, 2);
    EXPECT_TRUE(server->Listen());
    return server;
}

// Sends bytes until the server stops taking them; what it took.
size_t SendUntilRefused(int s, size_t total)
{
    std::vector<unsigned char> chunk(1 << 16, 0x55);
    size_t sent = 0;
    // Once the server stops reading and the buffers are full, send would block for ever; the
    // timeout turns that into an error after a second.
    timeval wait{1, 0};
    setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof(wait));
    while (sent < total) {
        // MSG_NOSIGNAL makes a send to a closed connection fail with an error; the signal raised
        // otherwise would end the test program.
        const ssize_t n = ::send(s, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += size_t(n);
    }
    // Includes bytes that only reached the kernel's socket buffers, so it can be more than the
    // server has read.
    return sent;
}

// Whether the server closes the connection within a few seconds without answering.
bool ClosedUnanswered(int s)
{
    timeval wait{5, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
    unsigned char byte = 0;
    // Zero means the peer closed in order. An answer byte gives 1, and a timeout or a reset gives
    // -1; both count as failure.
    return ::recv(s, &byte, 1, 0) == 0;
}

TEST(HostNetRender, OnlyTheNodesTheServerStartedJoin)
{
    Recorder recorder;
    std::unique_ptr<NetServer> server = StartServer(recorder); // two nodes
    // The order is part of the test: nodes that joined stay connected, so node-1's name is taken
    // in the fifth case and both places are in the last.
    const struct {
        const char* what;
        std::string name;
        std::vector<unsigned char> hello; // empty: none
        bool joins;
    } cases[] = {
        {"a request without hello", "intruder", {}, false},
        {"a hello without token", "intruder", Hello("intruder", ""), false},
        {"a hello with a wrong token", "intruder", Hello("intruder", std::string(kToken.size(), 'f')), false},
        {"the first node", "node-1", Hello("node-1"), true},
        {"a second node under the first's name", "node-1", Hello("node-1"), false},
        {"the second node", "node-2", Hello("node-2"), true},
        {"a third node with the right token", "node-3", Hello("node-3"), false},
    };
    std::vector<int> joined;
    for (const auto& k : cases) {
        const int s = Dial(server->Port());
        ASSERT_GE(s, 0) << k.what;
        std::vector<unsigned char> bytes = k.hello;
        // The request goes out in one send with the hello, so a refused peer has already asked
        // when it is turned away.
        const std::vector<unsigned char> request = Frame(1, 1, k.name, {7, 8});
        bytes.insert(bytes.end(), request.begin(), request.end());
        ASSERT_EQ(::send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())) << k.what;
        if (!k.joins) {
            EXPECT_TRUE(ClosedUnanswered(s)) << k.what;
            ::close(s);
            continue;
        }
        // A node gets its answer.
        std::vector<unsigned char> answer(Frame(1, NETRESULT_OK, "server", {8, 7}).size());
        timeval wait{5, 0};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
        // MSG_WAITALL gathers the whole frame even if it arrives in pieces; the timeout ends the
        // wait if it never comes.
        EXPECT_EQ(::recv(s, answer.data(), answer.size(), MSG_WAITALL), ssize_t(answer.size())) << k.what;
        EXPECT_EQ(answer, Frame(1, NETRESULT_OK, "server", {8, 7})) << k.what;
        // Kept open on purpose, to hold the name and the place for the cases that follow.
        joined.push_back(s);
    }
    for (int s : joined)
        ::close(s);
    server->Stop();
    std::lock_guard<std::mutex> lock(recorder.mutex);
    // Two requests, then two leavings in the order the sockets were closed. Refused peers appear
    // in neither list.
    EXPECT_EQ(recorder.senders, (std::vector<std::string>{"node-1", "node-2", "node-1", "node-2"}));
    EXPECT_EQ(recorder.ids, (std::vector<Int32>{1, 1, NETMSG_NODE_LEFT, NETMSG_NODE_LEFT}));
}

TEST(HostNetRender, ConnectionsOneAfterAnotherLeaveNeitherThreadsNorMemoryBehind)
{
    Recorder recorder;
    std::unique_ptr<NetServer> server = StartServer(recorder);
    // Warm up first: the first connections allocate what the server keeps.
    for (int i = 0; i < 50; ++i)
        ::close(Dial(server->Port()));
    // Taken after the warm-up, so only growth per connection counts.
    const size_t maps = MapCount();
    const long size = StatusKb("VmSize");
    for (int i = 0; i < 4000; ++i) {
        const int s = Dial(server->Port());
        ASSERT_GE(s, 0) << i;
        ::close(s);
    }
    // One mapping left per connection would add 4000, far beyond the 200 allowed for noise.
    EXPECT_LT(MapCount(), maps + 200);
    // The bound is 256 MiB in kB; with thread stacks of 8 MiB, 32 of them left behind would reach
    // it.
    EXPECT_LT(StatusKb("VmSize") - size, 256 * 1024);
    server->Stop();
}

TEST(HostNetRender, TheServerBacksOffWhenDescriptorsRunOut)
{
    Recorder recorder;
    std::unique_ptr<NetServer> server = StartServer(recorder);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    // Every descriptor taken but one, which the client takes: the server cannot accept.
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = old;
    // A low limit keeps the filling short: if the highest descriptor is 12, the limit is 28 and
    // the last usable number 27. Only the soft limit changes, so it can be raised again without
    // privileges.
    low.rlim_cur = rlim_t(highest) + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Each dup takes the lowest free number, so gaps are filled too, until the limit makes it
    // fail.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        fillers.push_back(fd);
    ::close(fillers.back());
    fillers.pop_back();
    // The kernel completes the connection from the listen queue, so this succeeds although the
    // server has no descriptor left to accept it.
    const int client = Dial(server->Port());
    ASSERT_GE(client, 0);
    const double before = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const double spent = CpuSeconds() - before;
    // The descriptors and the limit are given back before the time is judged, so a failed check
    // does not leave later tests short.
    for (int fd : fillers)
        ::close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    // A loop retrying accept without a pause would use up to the whole 0.4 seconds slept; a tenth
    // of that is allowed.
    EXPECT_LT(spent, 0.04);
    ::close(client);
    server->Stop();
}

TEST(HostNetRender, PeersThatSendLargeFramesBeforeRegisteringAreCutOff)
{
    Recorder recorder;
    std::unique_ptr<NetServer> server = StartServer(recorder);
    const long rss = StatusKb("VmRSS");
    std::vector<int> peers;
    for (int i = 0; i < 3; ++i) {
        const int s = Dial(server->Port());
        ASSERT_GE(s, 0);
        // A frame announcing the largest payload, then its bytes.
        std::vector<unsigned char> head = Frame(1, 1, "peer-" + std::to_string(i), {});
        // Exactly the largest size permitted, so the limit check does not object and the missing
        // hello has to.
        const uint64_t size = kxhost::kMaxNetPayload;
        // In a frame without payload the size is the last eight bytes.
        std::memcpy(head.data() + head.size() - 8, &size, 8);
        ASSERT_EQ(::send(s, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
        // Of 48 MiB offered, less than 16 MiB may go through. It cannot be zero, since socket
        // buffers take bytes before anybody reads them.
        EXPECT_LT(SendUntilRefused(s, size_t(48) << 20), size_t(16) << 20) << i;
        // The peers stay connected until memory is measured, so what the server holds for all
        // three counts at once.
        peers.push_back(s);
    }
    EXPECT_LT(StatusKb("VmRSS") - rss, 48 * 1024);
    for (int s : peers)
        ::close(s);
    server->Stop();
    // Not even a leaving is reported for peers that never greeted.
    EXPECT_TRUE(recorder.senders.empty());
}

} // namespace
