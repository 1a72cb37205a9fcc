// The host's network-render transport: frames and their limits, the sender bound to its
// connection, answers with their result codes, and the server listening on 127.0.0.1 only.
#include <kxhost/netrender.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kxhost::NetFrame;
using kxhost::NetServer;

std::vector<unsigned char> Frame(Int32 id, Int32 code, const std::string& sender, std::vector<unsigned char> payload)
{
    return kxhost::EncodeNetFrame(NetFrame{id, code, sender, std::move(payload)});
}

// The server of the tests answers id 1 with its payload reversed, handles id 2 without answer and
// refuses the others.
struct Recorder {
    std::mutex mutex;
    std::vector<std::string> senders;
    bool Handle(const HostString& sender, const HostNetMessage& message, HostNetMessage** answer)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            senders.push_back(sender.ToUtf8());
        }
        if (message.id == 1) {
            *answer = new HostNetMessage{1, std::vector<unsigned char>(message.payload.rbegin(), message.payload.rend())};
            return true;
        }
        return message.id == 2;
    }
};

std::vector<NetFrame> Answers(const std::vector<unsigned char>& bytes)
{
    std::vector<NetFrame> frames;
    std::vector<unsigned char> rest = bytes;
    for (;;) {
        NetFrame f;
        size_t used = 0;
        if (kxhost::DecodeNetFrame(rest, f, used) != kxhost::NetParse::Frame)
            break;
        rest.erase(rest.begin(), rest.begin() + std::ptrdiff_t(used));
        frames.push_back(f);
    }
    EXPECT_TRUE(rest.empty());
    return frames;
}

TEST(HostNetRender, FramesAreAnsweredWithTheirResultCodeAndTheSenderOfTheirConnection)
{
    Recorder recorder;
    NetServer server([&](const HostString& s, const HostNetMessage& m, HostNetMessage** a) {
        return recorder.Handle(s, m, a);
    });
    NetServer::RawConnection c;
    // A request in two pieces, one without waiting, one refused: two answers.
    std::vector<unsigned char> bytes = Frame(1, 1, "node-a", {1, 2, 3});
    const std::vector<unsigned char> more = Frame(2, 0, "node-a", {});
    const std::vector<unsigned char> refused = Frame(9, 1, "node-a", {7});
    bytes.insert(bytes.end(), more.begin(), more.end());
    bytes.insert(bytes.end(), refused.begin(), refused.end());
    EXPECT_TRUE(server.Deliver(c, bytes.data(), 5).empty());
    const std::vector<NetFrame> answers = Answers(server.Deliver(c, bytes.data() + 5, bytes.size() - 5));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].code, NETRESULT_OK);
    EXPECT_EQ(answers[0].payload, (std::vector<unsigned char>{3, 2, 1}));
    EXPECT_EQ(answers[1].code, kxhost::NETRESULT_REFUSED);
    EXPECT_TRUE(answers[1].payload.empty());
    EXPECT_EQ(recorder.senders, (std::vector<std::string>{"node-a", "node-a", "node-a"}));
    EXPECT_FALSE(c.closed);

    // Frames past the limits, or naming another sender, close their connection unanswered.
    std::vector<unsigned char> noName = Frame(1, 1, "x", {});
    noName[8] = 0;
    std::vector<unsigned char> huge = Frame(1, 1, "node-b", {});
    const uint64_t size = kxhost::kMaxNetPayload + 1;
    std::memcpy(huge.data() + 9 + 6, &size, 8);
    const struct {
        const char* what;
        std::vector<std::vector<unsigned char>> frames;
    } cases[] = {
        {"a sender without name", {noName}},
        {"a payload over 256 MiB", {huge}},
        {"a name another connection holds", {Frame(1, 1, "node-a", {})}},
        {"a second frame naming another sender", {Frame(2, 0, "node-c", {}), Frame(1, 1, "node-d", {})}},
        {"a name with a NUL", {Frame(1, 1, std::string("node\0e", 6), {})}},
    };
    for (const auto& k : cases) {
        recorder.senders.clear();
        NetServer::RawConnection other;
        std::vector<unsigned char> out;
        for (const auto& f : k.frames) {
            const std::vector<unsigned char> reply = server.Deliver(other, f.data(), f.size());
            out.insert(out.end(), reply.begin(), reply.end());
        }
        EXPECT_TRUE(other.closed) << k.what;
        EXPECT_TRUE(Answers(out).empty()) << k.what;
        EXPECT_LE(recorder.senders.size(), 1u) << k.what;
        // Nothing more is taken from a closed connection.
        const std::vector<unsigned char> late = Frame(1, 1, other.name.empty() ? "late" : other.name, {});
        EXPECT_TRUE(server.Deliver(other, late.data(), late.size()).empty()) << k.what;
        server.Forget(other);
    }
    // A name too long for a frame is never sent.
    EXPECT_TRUE(kxhost::EncodeNetFrame(NetFrame{1, 1, std::string(256, 'n'), {}}).empty());
    server.Forget(c);
}

// The local address and port of every listening TCP socket (IPv4).
std::vector<std::pair<std::string, unsigned>> ListeningSockets()
{
    std::vector<std::pair<std::string, unsigned>> out;
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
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
    });
    ASSERT_TRUE(server.Listen());
    ASSERT_NE(server.Port(), 0);
    bool found = false;
    for (const auto& [address, port] : ListeningSockets())
        if (port == server.Port()) {
            EXPECT_EQ(address, "0100007F");
            found = true;
        }
    EXPECT_TRUE(found);

    std::string error;
    for (const char* bad : {"localhost:80", "127.0.0.1", "127.0.0.1:0", "127.0.0.1:70000"})
        EXPECT_FALSE(kxhost::ConnectNetNode(bad, "n", error)) << bad;
    ASSERT_TRUE(kxhost::ConnectNetNode("127.0.0.1:" + std::to_string(server.Port()), "node-1", error)) << error;
    HostNetMessage answer;
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{1, {4, 5}}, &answer), NETRESULT_OK);
    EXPECT_EQ(answer.payload, (std::vector<unsigned char>{5, 4}));
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{2, {}}, nullptr), NETRESULT_OK);
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{9, {}}, &answer), kxhost::NETRESULT_REFUSED);
    {
        std::lock_guard<std::mutex> lock(recorder.mutex);
        EXPECT_EQ(recorder.senders, (std::vector<std::string>{"node-1", "node-1", "node-1"}));
    }
    // Once the server is gone, requests get no answer.
    server.Stop();
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{1, {1}}, &answer), kxhost::NETRESULT_NOCONNECTION);
    kxhost::DisconnectNetNode();
    EXPECT_EQ(kxhost::SendNetMessage(HostNetMessage{1, {1}}, &answer), kxhost::NETRESULT_NOCONNECTION);
}

} // namespace
