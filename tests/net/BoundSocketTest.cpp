/*
 * Runs BoundSocket over real TCP connections on loopback, with "lo" set as the cellular interface
 * so that interface binding can be exercised on the test machine. In the plain TCP tests a Peer
 * thread accepts one connection, reads up to a newline, publishes what it got and then answers,
 * stays silent, resets or closes. A test therefore connects, writes a line ending in "\n" and
 * calls waitForRequest() before it judges the outcome; without the newline the peer would keep
 * reading. The last test swaps the peer for an HTTPS server and sends a whole request through the
 * socket.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "platform/net/BoundSocket.h"
#include "platform/net/HTTPResponseReader.h"
#include "support/TestSupport.h"

using platform::BoundSocket;
using platform::BoundSocketOptions;
using platform::SocketStatus;

namespace {

// One scripted peer on 127.0.0.1: accepts one connection, reads the request line (up to "\n"), then
// acts. Stops (and lets go of the connection) when destroyed.
class Peer {
public:
    enum class Act { Answer, Silent, Reset, Close };

    // The kernel picks the port, since sin_port stays 0, and getsockname reads it back before the
    // thread starts, so port() needs no lock. Listening also begins here, so a client can connect
    // before run() reaches its accept.
    explicit Peer(Act act, std::string answer = "pong") : act_(act), answer_(std::move(answer)) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listenFd_, 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        EXPECT_EQ(::pipe(stop_), 0);
        thread_ = std::thread([this] { run(); });
    }
    ~Peer() {
        (void)!::write(stop_[1], "x", 1);
        // The byte in the pipe is never read, so every later poll in run() sees it and gives up
        // too. The join comes before the closes because the thread still uses these descriptors.
        thread_.join();
        ::close(listenFd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    std::uint16_t port() const { return port_; }
    // Waits until the request line has arrived; the client's port.
    std::uint16_t waitForRequest() {
        std::unique_lock lock(mutex_);
        // The result of the wait is ignored: after 10 seconds without a request the caller gets
        // port 0.
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return gotRequest_; });
        return clientPort_;
    }
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    // Waits without a time limit for fd or the stop pipe, and stop wins when both are ready. A
    // hangup or error on fd also ends the poll and gives true, so the following recv is what tells
    // data from the end of the connection.
    bool waitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        return ::poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
    }

    void run() {
        if (!waitReadable(listenFd_)) return;
        sockaddr_in client{};
        socklen_t len = sizeof client;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&client), &len, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Taking one byte at a time leaves whatever follows the newline in the kernel's buffer.
        // Stop, end of stream or an error ends the loop as well, and the partial line is then
        // published like a full one.
        std::string line;
        char c;
        while (line.find('\n') == std::string::npos && waitReadable(fd) && ::recv(fd, &c, 1, 0) == 1) line += c;
        {
            // The three fields change under one lock, so a woken waiter sees them together. This
            // happens before the act, so a test returning from waitForRequest() cannot assume that
            // the answer or reset has already gone out.
            std::lock_guard lock(mutex_);
            request_ = line;
            clientPort_ = ntohs(client.sin_port);
            gotRequest_ = true;
        }
        cv_.notify_all();
        switch (act_) {
        case Act::Answer:
            (void)!::send(fd, answer_.data(), answer_.size(), MSG_NOSIGNAL);
            waitReadable(fd);  // until the client closes or the test ends
            break;
        case Act::Silent: {  // holds the connection, reads nothing more, until the test ends
            pollfd stop = {stop_[0], POLLIN, 0};
            ::poll(&stop, 1, -1);
            break;
        }
        case Act::Reset: {
            // Linger switched on with a time of 0 makes the close below send a reset instead of an
            // orderly end.
            linger hard{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
            break;
        }
        // Shutting down only the sending side gives the client a clean end of stream, while the
        // descriptor stays open until the client closes or the test ends.
        case Act::Close: ::shutdown(fd, SHUT_WR); waitReadable(fd); break;
        }
        ::close(fd);
    }

    Act act_;
    std::string answer_;
    int listenFd_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool gotRequest_ = false;
    std::uint16_t clientPort_ = 0;
    std::string request_;
};

// Whether this process holds a descriptor of the TCP socket whose local port is `port`: the socket's
// inode from /proc/net/tcp, looked for among /proc/self/fd.
bool holdsSocketWithLocalPort(std::uint16_t port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    std::getline(tcp, line);
    std::string inode;
    char wanted[16];
    // The table writes ports as four upper-case hex digits after the address, so port 8080 is
    // looked for as ":1F90".
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream in(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout, node;
        in >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
        // An all-zero remote address marks a listening socket, which is passed over. The peer's
        // end of the connection has the client's port in the remote column, so it does not match
        // either.
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0 && remote != "00000000:0000") {
            inode = node;
            break;
        }
    }
    // Inode 0 stands for a connection the kernel still tracks, such as one in TIME_WAIT, with no
    // descriptor behind it.
    if (inode.empty() || inode == "0") return false;
    const auto held = testsupport::socketDescriptorInodes();
    return std::find(held.begin(), held.end(), inode) != held.end();
}

BoundSocketOptions loopbackOptions(double ioTimeout = 10) {
    BoundSocketOptions o;
    o.connectTimeout = 10;
    o.ioTimeout = ioTimeout;
    return o;
}

class BoundSocketTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Settings::shared().set("net.cellularInterface", "lo"); }
    // The settings are shared by the whole process, so both keys are removed after each test, even
    // one that stopped at a failed ASSERT. Otherwise the CA file of the TLS test would stay in
    // force for later tests.
    void TearDown() override {
        platform::Settings::shared().remove("net.cellularInterface");
        platform::Settings::shared().remove("tls.caFile");
    }
};

}  // namespace

TEST_F(BoundSocketTest, ReadAgainstLoopbackPeers) {
    struct Case {
        const char* name;
        Peer::Act act;
        double ioTimeout;
        SocketStatus read;
        std::string data;
    };
    const std::vector<Case> cases = {
        {"answers", Peer::Act::Answer, 10, SocketStatus::Ok, "pong"},
        {"silent until the deadline", Peer::Act::Silent, 0.2, SocketStatus::TimedOut, ""},
        {"resets", Peer::Act::Reset, 10, SocketStatus::Reset, ""},
        {"closes", Peer::Act::Close, 10, SocketStatus::PeerClosed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer(c.act);
        BoundSocket socket(loopbackOptions(c.ioTimeout));
        ASSERT_EQ(socket.connect("127.0.0.1", peer.port()), SocketStatus::Ok) << socket.errorText();
        EXPECT_TRUE(socket.isBoundToInterface());  // the cellular interface is played by "lo"
        EXPECT_EQ(socket.connectedFamily(), AF_INET);
        EXPECT_EQ(socket.connectedAddress(), "127.0.0.1");
        ASSERT_EQ(socket.write("ping\n", 5), SocketStatus::Ok);
        peer.waitForRequest();
        EXPECT_EQ(peer.request(), "ping\n");
        char buf[64];
        // Starts at a value no case expects, so the cases with empty data pass only if read()
        // itself sets the count to 0 when it fails.
        std::size_t got = 99;
        EXPECT_EQ(socket.read(buf, sizeof buf, &got), c.read) << socket.errorText();
        EXPECT_EQ(std::string(buf, got), c.data);
    }
}

TEST_F(BoundSocketTest, WritingToAResetPeerFailsWithoutSignal) {
    Peer peer(Peer::Act::Reset);
    BoundSocket socket(loopbackOptions());
    ASSERT_EQ(socket.connect("127.0.0.1", peer.port()), SocketStatus::Ok);
    ASSERT_EQ(socket.write("ping\n", 5), SocketStatus::Ok);
    peer.waitForRequest();
    // The reset arrives at some point; a send into a broken connection must not raise SIGPIPE.
    const std::string block(64 * 1024, 'x');
    // The first writes may still succeed, because the kernel takes the data before the reset is
    // processed. The loop therefore goes on until a write fails, for at most 1000 blocks of 64
    // KiB, about 62 MiB.
    SocketStatus status = SocketStatus::Ok;
    for (int i = 0; i < 1000 && status == SocketStatus::Ok; ++i) status = socket.write(block.data(), block.size());
    EXPECT_EQ(status, SocketStatus::Reset) << socket.errorText();
}

TEST_F(BoundSocketTest, WriteToAPeerThatStopsReadingEndsAtTheDeadline) {
    Peer peer(Peer::Act::Silent);
    // The silent peer keeps the connection open, so neither a reset nor an end of stream can
    // finish the write; only this short timeout can.
    BoundSocket socket(loopbackOptions(0.3));
    ASSERT_EQ(socket.connect("127.0.0.1", peer.port()), SocketStatus::Ok);
    ASSERT_EQ(socket.write("ping\n", 5), SocketStatus::Ok);
    peer.waitForRequest();
    // More than the connection's buffers hold: the write must give up, not block.
    const std::string lots(64u << 20, 'x');
    EXPECT_EQ(socket.write(lots.data(), lots.size()), SocketStatus::TimedOut);
}

TEST_F(BoundSocketTest, CloseFromWatchdogWhileReadBlocks) {
    Peer peer(Peer::Act::Silent);
    auto socket = std::make_shared<BoundSocket>(loopbackOptions(-1));  // the read would wait for ever
    ASSERT_EQ(socket->connect("127.0.0.1", peer.port()), SocketStatus::Ok);
    ASSERT_EQ(socket->write("ping\n", 5), SocketStatus::Ok);
    const std::uint16_t localPort = peer.waitForRequest();
    // Proves that the lookup finds the socket while it is open, so that the opposite result after
    // the close means a release and not a failed search.
    ASSERT_TRUE(holdsSocketWithLocalPort(localPort));

    // The lambda holds its own shared pointer, so the socket outlives the read whatever the test
    // body does.
    auto reading = std::async(std::launch::async, [socket] {
        char buf[16];
        std::size_t got = 0;
        return socket->read(buf, sizeof buf, &got);
    });
    // Whether the read is already waiting or not yet inside, it ends with Closed.
    socket->close();
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reading.get(), SocketStatus::Closed);
    EXPECT_FALSE(holdsSocketWithLocalPort(localPort));  // released once the read left
    char buf[4];
    std::size_t got = 0;
    EXPECT_EQ(socket->read(buf, sizeof buf, &got), SocketStatus::Closed);
    EXPECT_EQ(socket->write("x", 1), SocketStatus::Closed);
    EXPECT_TRUE(socket->isClosed());
}

TEST_F(BoundSocketTest, ConnectOutcomes) {
    std::uint16_t closedPort = 0;
    {
        // Nobody connects to this peer: its thread leaves at the first wait when the block ends,
        // and the port is left with no listener.
        Peer gone(Peer::Act::Close);
        closedPort = gone.port();
        // The peer's listener closes with it.
    }
    // Three cases connect to this peer although its thread accepts only once. The others complete
    // in the listen queue, which has room for 4, and need no answer.
    Peer peer(Peer::Act::Answer);
    struct Case {
        const char* name;
        // No value means the interface from the settings, here "lo"; an empty string means no
        // interface at all.
        std::optional<std::string> interfaceName;
        std::string localAddress;
        bool required;
        std::vector<int> families;
        std::string host;
        std::uint16_t port;
        SocketStatus status;
        // Checked after failures too. With nobody listening it is still true, because binding
        // comes before the connection attempt, while port 0 or an empty host is refused before any
        // binding. Binding to a local address alone does not count.
        bool bound;
    };
    const std::vector<Case> cases = {
        {"bound to the cellular interface", std::nullopt, "", true, {}, "127.0.0.1", peer.port(), SocketStatus::Ok, true},
        {"missing interface, required", "nosuch-if0", "", true, {}, "127.0.0.1", peer.port(), SocketStatus::NoInterface,
         false},
        {"missing interface, not required", "nosuch-if0", "", false, {}, "127.0.0.1", peer.port(), SocketStatus::Ok,
         false},
        {"local address only", "", "127.0.0.1", true, {}, "127.0.0.1", peer.port(), SocketStatus::Ok, false},
        {"family not allowed", std::nullopt, "", true, {AF_INET6}, "127.0.0.1", peer.port(), SocketStatus::NoAddress,
         false},
        {"nobody listens", std::nullopt, "", true, {}, "127.0.0.1", closedPort, SocketStatus::ConnectFailed, true},
        {"port 0", std::nullopt, "", true, {}, "127.0.0.1", 0, SocketStatus::InvalidArgument, false},
        {"no host", std::nullopt, "", true, {}, "", peer.port(), SocketStatus::InvalidArgument, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BoundSocketOptions o = loopbackOptions();
        o.interfaceName = c.interfaceName;
        o.localAddress = c.localAddress;
        o.bindingRequired = c.required;
        o.families = c.families;
        BoundSocket socket(o);
        const SocketStatus status = socket.connect(c.host, c.port);
        EXPECT_EQ(status, c.status) << socket.errorText();
        EXPECT_EQ(socket.isBoundToInterface(), c.bound);
        if (status == SocketStatus::Ok) {
            EXPECT_EQ(socket.localAddress(), "127.0.0.1");
            EXPECT_EQ(socket.connect(c.host, c.port), SocketStatus::InvalidArgument);  // one connection per object
        }
    }
    // A close before the first connect is final: the object cannot be opened afterwards.
    BoundSocket closedFirst(loopbackOptions());
    closedFirst.close();
    EXPECT_EQ(closedFirst.connect("127.0.0.1", peer.port()), SocketStatus::Closed);
}

TEST_F(BoundSocketTest, HTTPOverTheBoundTLSSocket) {
    gateways::TestCA ca;
    // The server's certificate comes from this test's own CA, so the CA file has to be in the
    // settings before the handshake for the chain to be trusted.
    platform::Settings::shared().set("tls.caFile", ca.certificateFile());
    gateways::TestHTTPServer::Options options;
    options.tls = true;
    options.identity = ca.issueForLoopback();
    gateways::TestHTTPServer server(
        [](const gateways::HTTPRequest& rq) { return gateways::HTTPAnswer::text(200, "hello " + rq.target); }, options);

    BoundSocket socket(loopbackOptions());
    ASSERT_EQ(socket.connect("127.0.0.1", server.port()), SocketStatus::Ok);
    platform::TrustPolicy policy;
    // Has to name the host the certificate was issued for, which is the loopback address the
    // socket connected to.
    policy.host = "127.0.0.1";
    ASSERT_EQ(socket.startTLS(policy), SocketStatus::Ok) << socket.errorText();
    EXPECT_TRUE(socket.isSecure());
    EXPECT_TRUE(socket.trustOutcome().trusted());
    EXPECT_EQ(socket.peerChain().size(), 1u);
    EXPECT_EQ(socket.startTLS(policy), SocketStatus::InvalidArgument);
    // Asks the server to keep the connection open, so the end of the answer has to be found from
    // its framing and not from a close.
    const std::string rq = "GET /p?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    ASSERT_EQ(socket.write(rq.data(), rq.size()), SocketStatus::Ok);
    platform::HTTPResponseReader reader;
    EXPECT_EQ(platform::readResponse(socket, reader), SocketStatus::Ok);
    EXPECT_EQ(reader.state(), platform::HTTPResponseReader::State::Complete) << reader.failureText();
    EXPECT_EQ(reader.statusCode(), 200);
    EXPECT_EQ(reader.body(), "hello /p?a=1");
}
