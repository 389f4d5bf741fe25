/*
 * Runs the TLS socket against a local HTTPS server and checks what it reports, in which order, and
 * what it leaves open. The test's delegate drives each hop: when told of the connection it starts
 * TLS, writes the request and reads the answer, all nested inside connectToHost, so the recorded
 * events are complete once that call returns. Certificate file, interface name and time-out are
 * process-wide and must be set before a socket is built. Inner scopes destroy the socket before
 * the tests look for leftover connections.
 */
#include <gtest/gtest.h>

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "UnicomTestSupport.h"
#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivSSLSocket.h"
#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "platform/net/InterfaceAddresses.h"
#include "support/TestSupport.h"

using gateways::Fault;
using gateways::HTTPAnswer;
using gateways::HTTPRequest;
using gateways::TestCA;
using gateways::TestHTTPServer;

namespace {

// The process's sockets and event descriptors, by number, as a socket leaves them behind.
std::map<int, std::string> socketDescriptors() {
    // The text kept with each number tells one socket from another, so a number that was closed
    // and used again can be recognised as new.
    std::map<int, std::string> out;
    for (const auto& [fd, what] : testsupport::openDescriptors())
        if (what.rfind("socket:", 0) == 0 || what == "anon_inode:[eventfd]") out.emplace(fd, what);
    return out;
}

// Plays the owner: TLS, write and read from inside the connect report, trust judged against the host.
class Owner : public KivSocketDelegate {
public:
    // Evaluate asks the platform to judge the certificate, while Yes and No answer without looking
    // at it.
    enum class Decision { Evaluate, Yes, No };
    Decision decision = Decision::Evaluate;

    void didConnectSocket(KivSSLSocket& socket, const std::string& host, int port) override {
        record("connect " + host + ":" + std::to_string(port));
        // An empty dictionary still counts as settings given, unlike the nullopt passed in the
        // last test of this fixture.
        socket.startSSL(platform::Dictionary{});
        // Called without checking whether TLS came up, so after a refused handshake it is the
        // socket that has to keep the request from going out.
        socket.writeData(socket.sslHttpData());
        socket.readData();
    }
    void didDisconnectSocket(KivSSLSocket&, const std::optional<platform::Error>& error) override {
        // Locks here instead of calling record, because the event and the first error must change
        // together and this mutex cannot be taken twice.
        std::lock_guard lock(mutex_);
        events_.push_back(error ? "disconnect " + error->localizedDescription() : "disconnect");
        // Later errors do not overwrite the first, so firstError names the original cause even
        // when follow-up steps fail too.
        if (error && error->domain() == "SocketErrorDomain" && error->code() == 5 && !firstError_)
            firstError_ = error->localizedDescription();
    }
    void didWriteData(KivSSLSocket&) override { record("write"); }
    void didReadSocket(KivSSLSocket&, const std::optional<platform::Bytes>& data) override {
        std::lock_guard lock(mutex_);
        // "read none" marks a read that ended without data, which is reported here and not as an
        // error.
        events_.push_back(data ? "read" : "read none");
        answer_ = data;
    }
    void didReceiveChallenge(KivSSLSocket& socket, const std::shared_ptr<platform::TLSTrust>& trust,
                             const std::function<void(bool)>& completion) override {
        // The lock is released again before completion runs. Completion can lead straight to
        // didSecure, which locks as well, and holding the mutex across it would hang.
        record("challenge");
        switch (decision) {
            case Decision::Yes: return completion(true);
            case Decision::No: return completion(false);
            // A missing trust object counts as a refusal, and the certificate must match the host
            // that the socket was asked for.
            case Decision::Evaluate: return completion(trust && trust->evaluate(socket.host()));
        }
    }
    void didSecure(KivSSLSocket&) override { record("secure"); }

    std::vector<std::string> events() const {
        // Returns a copy made under the lock, so a test may look while a hop still runs on another
        // thread.
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::optional<std::string> firstError() const {
        std::lock_guard lock(mutex_);
        return firstError_;
    }
    std::optional<platform::Bytes> answer() const {
        std::lock_guard lock(mutex_);
        return answer_;
    }

private:
    void record(std::string e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
    }
    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::optional<std::string> firstError_;
    std::optional<platform::Bytes> answer_;
};

std::string text(const platform::Bytes& b) { return std::string(b.begin(), b.end()); }

class KivSSLSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test authority the trusted one; without it the good server would be refused as
        // well.
        platform::Settings::shared().set("tls.caFile", ca.certificateFile());
        // The test servers listen on loopback, so the loopback interface plays the cellular one.
        platform::Settings::shared().set("net.cellularInterface", "lo");
        KivMultConfig::setTimeout(2);
        // Opened in advance, since its descriptor would otherwise look like a leak when
        // descriptors are compared before and after a hop.
        platform::systemInterfaceAddresses();  // opens the process's interface watch, which stays
    }
    void TearDown() override {
        platform::Settings::shared().remove("tls.caFile");
        platform::Settings::shared().remove("net.cellularInterface");
        // Zero selects the default limit again.
        KivMultConfig::setTimeout(0);
    }

    std::unique_ptr<TestHTTPServer> serve(gateways::ServerIdentity identity, std::string body = "hello") {
        TestHTTPServer::Options options;
        options.tls = true;
        options.identity = std::move(identity);
        // The body is captured by copy, because the handler lives on in the server after this
        // function has returned.
        return std::make_unique<TestHTTPServer>(
            [body](const HTTPRequest&) { return HTTPAnswer::text(200, body); }, options);
    }

    // A complete request whose target the server records, so the tests can check that it arrives
    // unchanged.
    static platform::Bytes request() {
        const std::string r = "GET /openapi/netauth/precheck/wp?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        return platform::Bytes(r.begin(), r.end());
    }

    // Runs one hop on this thread.
    void run(KivSSLSocket& socket, std::uint16_t port) { socket.connectToHost("127.0.0.1", port); }

    TestCA ca;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
};

TEST_F(KivSSLSocketTest, TrustedServerAnswers) {
    auto server = serve(ca.issueForLoopback());
    {
        KivSSLSocket socket(owner, request(), nullptr, nullptr);
        run(socket, server->port());
        EXPECT_TRUE(socket.isSecure());
        const std::string port = std::to_string(server->port());
        // This order is the contract with the delegate: trust is judged before the connection
        // counts as secure, and nothing is written before that.
        EXPECT_EQ(owner->events(),
                  (std::vector<std::string>{"connect 127.0.0.1:" + port, "challenge", "secure", "write", "read"}));
        ASSERT_TRUE(owner->answer());
        const std::string answer = text(*owner->answer());
        EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
        EXPECT_NE(answer.find("hello"), std::string::npos);
        ASSERT_EQ(server->requestCount(), 1u);
        EXPECT_EQ(server->requests()[0].target, "/openapi/netauth/precheck/wp?a=1");

        socket.closeSocket();
        // A close on request is reported without an error text.
        EXPECT_EQ(owner->events().back(), "disconnect");
        // Closing also drops the request held by the socket, so it must not be read from there
        // afterwards.
        EXPECT_TRUE(socket.sslHttpData().empty());
    }
    EXPECT_EQ(unicomtest::socketsConnectedTo(server->port()), 0u);
}

TEST_F(KivSSLSocketTest, RefusedPeersFailTheHandshake) {
    // This authority is not in the configured certificate file, so its certificate fails although
    // the host name matches.
    TestCA stranger("Stranger CA");
    struct Case {
        const char* name;
        gateways::ServerIdentity identity;
        Owner::Decision decision;
    };
    // One fault per case: the name, the issuer, or the owner's own veto on a certificate that is
    // otherwise good.
    const std::vector<Case> cases = {
        {"wrong host", ca.issueForOtherHost(), Owner::Decision::Evaluate},
        {"untrusted CA", stranger.issueForLoopback(), Owner::Decision::Evaluate},
        {"owner says no", ca.issueForLoopback(), Owner::Decision::No},
    };
    for (const auto& c : cases) {
        auto server = serve(c.identity);
        // A new owner for each case keeps the event counts below from adding up across cases.
        auto judge = std::make_shared<Owner>();
        judge->decision = c.decision;
        {
            KivSSLSocket socket(judge, request(), nullptr, nullptr);
            socket.connectToHost("127.0.0.1", server->port());
            EXPECT_FALSE(socket.isSecure()) << c.name;
        }
        EXPECT_EQ(judge->firstError(), "handshake failed") << c.name;
        const auto events = judge->events();
        // The owner is asked exactly once, even when the issuer is unknown; the final word is the
        // owner's.
        EXPECT_EQ(std::count(events.begin(), events.end(), "challenge"), 1) << c.name;
        EXPECT_EQ(std::count(events.begin(), events.end(), "secure"), 0) << c.name;
        // The handshake failed, so the request never reached the server, although the owner did
        // call writeData.
        EXPECT_EQ(server->requestCount(), 0u) << c.name;
        EXPECT_EQ(unicomtest::socketsConnectedTo(server->port()), 0u) << c.name;
    }
}

TEST_F(KivSSLSocketTest, ConnectFailures) {
    struct Case {
        std::string host;
        int port;
        const char* error;
    };
    // These are refused before a connection is attempted. Port 0 and an empty host fail the first
    // check; "::1" passes it but is not an IPv4 address.
    for (const Case& c : std::vector<Case>{{"127.0.0.1", 0, "host/port error"},
                                          {"", 443, "host/port error"},
                                          {"::1", 443, "connect address error"}}) {
        auto o = std::make_shared<Owner>();
        KivSSLSocket socket(o, request(), nullptr, nullptr);
        socket.connectToHost(c.host, c.port);
        EXPECT_EQ(o->firstError(), c.error) << c.host << ":" << c.port;
        // The single event is the error itself; no "connect" comes before it.
        EXPECT_EQ(o->events().size(), 1u);
    }

    // Nobody listens: the connect fails at once, or in the background and then shows in the handshake.
    std::uint16_t closedPort = 0;
    {
        // Starting and stopping a server yields a port number that was free a moment ago and now
        // has no listener.
        auto server = serve(ca.issueForLoopback());
        closedPort = server->port();
        server->stop();
    }
    auto o = std::make_shared<Owner>();
    // Taken once the server is gone, so that its own descriptors do not enter the comparison.
    const auto before = socketDescriptors();
    {
        KivSSLSocket socket(o, request(), nullptr, nullptr);
        socket.connectToHost("127.0.0.1", closedPort);
    }
    ASSERT_TRUE(o->firstError());
    // A connect that does not block may return before the refusal arrives, so the failure can show
    // in either of two steps.
    EXPECT_TRUE(*o->firstError() == "connect error" || *o->firstError() == "handshake failed") << *o->firstError();
    // A failed connect leaves no TCP row to look for: what the socket opened must be closed again.
    std::vector<std::string> left;
    for (const auto& [fd, what] : socketDescriptors()) {
        const auto was = before.find(fd);
        // A number known from before but with another text is a new socket on a reused number and
        // counts as left open.
        if (was == before.end() || was->second != what) left.push_back(std::to_string(fd) + " " + what);
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

TEST_F(KivSSLSocketTest, NoCellularAddressLeavesTheSocketUnbound) {
    // No such interface exists, so there is no address to bind to. The hop must go on over the
    // system's own route instead of failing.
    platform::Settings::shared().set("net.cellularInterface", "nosuch-if0");
    auto server = serve(ca.issueForLoopback());
    KivSSLSocket socket(owner, request(), nullptr, nullptr);
    run(socket, server->port());
    EXPECT_TRUE(owner->answer());
    EXPECT_FALSE(owner->firstError());
}

TEST_F(KivSSLSocketTest, AnswerIsOneReadOfAtMost8192Bytes) {
    // The body alone exceeds the read limit, so the answer must arrive cut. Callers cannot rely on
    // getting the whole of a long answer.
    auto server = serve(ca.issueForLoopback(), std::string(20000, 'x'));
    KivSSLSocket socket(owner, request(), nullptr, nullptr);
    run(socket, server->port());
    ASSERT_TRUE(owner->answer());
    // Just a range is checked, because one TLS read may return less than was asked for.
    EXPECT_GT(owner->answer()->size(), 0u);
    EXPECT_LE(owner->answer()->size(), 8192u);
    EXPECT_EQ(text(*owner->answer()).rfind("HTTP/1.1 200", 0), 0u);
}

TEST_F(KivSSLSocketTest, PeerClosingBeforeDataReadsNone) {
    auto server = serve(ca.issueForLoopback());
    server->setFault(Fault::CloseWithoutAnswer);
    KivSSLSocket socket(owner, request(), nullptr, nullptr);
    run(socket, server->port());
    const auto events = owner->events();
    // A peer that closes early gives a read without data and no error, so the owner has to treat
    // missing data as a case of its own.
    EXPECT_EQ(events.back(), "read none");
    EXPECT_FALSE(owner->firstError());
}

TEST_F(KivSSLSocketTest, SilentServerTimesOutOnce) {
    // The limit is cut to whole seconds: 1.7 becomes tv_sec 1 and tv_usec 0.
    KivMultConfig::setTimeout(1.7);  // waits of 1 s
    auto server = serve(ca.issueForLoopback());
    server->setFault(Fault::Delay);
    // Far longer than the limit, so it must be the socket that ends the wait.
    server->setDelaySeconds(30);
    {
        KivSSLSocket socket(owner, request(), nullptr, nullptr);
        EXPECT_EQ(socket.timeout().tv_sec, 1);
        EXPECT_EQ(socket.timeout().tv_usec, 0);
        const auto start = std::chrono::steady_clock::now();
        run(socket, server->port());
        // 10 seconds leave room for several waits of one second on a slow machine, yet stay well
        // below the server's 30.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
    EXPECT_EQ(owner->firstError(), "read failed");
    const auto events = owner->events();
    // Counted after the socket is destroyed, so a second report from its clean-up would show here.
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.rfind("disconnect", 0) == 0; }),
              1);
    EXPECT_EQ(unicomtest::socketsConnectedTo(server->port()), 0u);
}

TEST_F(KivSSLSocketTest, CloseFromAnotherThreadEndsTheBlockedRead) {
    // Long enough that the read cannot time out within the 5 seconds allowed below; an early end
    // must come from the close.
    KivMultConfig::setTimeout(20);
    auto server = serve(ca.issueForLoopback());
    server->setFault(Fault::Delay);
    server->setDelaySeconds(30);
    {
        KivSSLSocket socket(owner, request(), nullptr, nullptr);
        std::atomic<bool> done{false};
        // The hop blocks inside connectToHost, so it needs a thread of its own to be interrupted.
        std::thread hop([&] {
            run(socket, server->port());
            done = true;
        });
        // Close once the request is out and the read is waiting.
        EXPECT_TRUE(testsupport::waitUntil([&] { return server->requestCount() > 0; }, 10.0));
        const auto start = std::chrono::steady_clock::now();
        socket.closeSocket();
        // Joined before the scope ends, because the thread still uses the socket and the flag by
        // reference.
        hop.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        EXPECT_TRUE(done);
    }
    const auto events = owner->events();
    // Both reports are expected: a plain "disconnect" from the close itself, and "read failed"
    // from the read that it woke.
    EXPECT_NE(std::find(events.begin(), events.end(), "disconnect"), events.end());
    EXPECT_EQ(owner->firstError(), "read failed");
    EXPECT_EQ(unicomtest::socketsConnectedTo(server->port()), 0u);
}

TEST_F(KivSSLSocketTest, WithoutDelegateOrSettingsNoSessionStarts) {
    std::shared_ptr<Owner> gone = std::make_shared<Owner>();
    KivSSLSocket socket(gone, request(), nullptr, nullptr);
    gone.reset();
    // Called with no connection, no settings and the test's reference to the owner already
    // dropped. It must return without a session instead of failing on what is missing.
    socket.startSSL(std::nullopt);
    EXPECT_FALSE(socket.isSecure());
}

}  // namespace

namespace {

TEST(KivSSLSocketWait, AnswersAndWholeSecondLimits) {
    // Set before the socket is built; half a second is cut to zero whole seconds.
    KivMultConfig::setTimeout(0.5);
    KivSSLSocket socket(nullptr, {}, nullptr, nullptr);
    EXPECT_EQ(socket.timeout().tv_sec, 0);  // below one second: waits that do not wait
    KivMultConfig::setTimeout(0);

    // Two connected ends inside the process show readiness without a network or TLS.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    EXPECT_EQ(socket.waitFor(pair[0], true, false), -1);  // nothing to read: time-out at once
    // The send buffer is empty, so writing is possible at once.
    EXPECT_EQ(socket.waitFor(pair[0], false, true), 0);
    ASSERT_EQ(::write(pair[1], "x", 1), 1);
    // The one byte written to the other end makes this end readable; waiting does not consume it.
    EXPECT_EQ(socket.waitFor(pair[0], true, false), 0);
    EXPECT_EQ(socket.waitFor(-1, true, false), -1);
    // An fd_set holds numbers from 0 to FD_SETSIZE - 1. Setting a bit outside that range is
    // undefined, so such numbers must be turned away before select is used.
    EXPECT_EQ(socket.waitFor(FD_SETSIZE, true, false), -1);
    ::close(pair[0]);
    ::close(pair[1]);
}

}  // namespace
