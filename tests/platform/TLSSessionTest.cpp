/*
 * Runs the TLS client session against a local HTTPS server, with certificates issued by a test
 * authority. The session does no networking itself: it calls the read and write functions it was
 * given, and these move bytes over a loopback socket. The trusted authority comes from the
 * tls.caFile setting, which the fixture sets before a test and removes after. The tests vary the
 * peer name, the issuer and the authority file, and then the order of calls.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "platform/security/TLSSession.h"

namespace {

using platform::TLSSession;
namespace tls = platform::tls;

// A blocking loopback connection that feeds the session.
struct Pipe {
    int fd = -1;
    explicit Pipe(std::uint16_t port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connection leaves fd at -1, which the handshake helper checks before it makes a
        // session.
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Pipe() {
        if (fd >= 0) ::close(fd);
    }
    // The session passes back the pointer given to setConnection. On entry length is the room in
    // the buffer, and on return it is the number of bytes received, which may be fewer.
    static int read(platform::TLSConnectionRef c, void* data, std::size_t* length) {
        const auto* p = static_cast<const Pipe*>(c);
        pollfd pfd{p->fd, POLLIN, 0};
        // Waits at most 5 seconds, so a server that stops answering ends the test with an error
        // instead of hanging it.
        if (::poll(&pfd, 1, 5000) != 1) {
            *length = 0;
            return tls::kClosedAbort;
        }
        const ssize_t n = ::recv(p->fd, data, *length, 0);
        *length = n > 0 ? static_cast<std::size_t>(n) : 0;
        // An orderly close (0) and an error (-1) are both reported as a closed connection, with
        // length set to 0.
        return n > 0 ? tls::kNoErr : tls::kClosedAbort;
    }
    static int write(platform::TLSConnectionRef c, const void* data, std::size_t* length) {
        const auto* p = static_cast<const Pipe*>(c);
        // MSG_NOSIGNAL makes a write to a closed connection return an error; without it SIGPIPE
        // would end the test program.
        const ssize_t n = ::send(p->fd, data, *length, MSG_NOSIGNAL);
        *length = n > 0 ? static_cast<std::size_t>(n) : 0;
        return n >= 0 ? tls::kNoErr : tls::kClosedAbort;
    }
};

class TLSSessionTest : public ::testing::Test {
protected:
    void SetUp() override { platform::Settings::shared().set("tls.caFile", ca.certificateFile()); }
    void TearDown() override { platform::Settings::shared().remove("tls.caFile"); }

    std::unique_ptr<gateways::TestHTTPServer> serve(gateways::ServerIdentity identity) {
        gateways::TestHTTPServer::Options options;
        options.tls = true;
        options.identity = std::move(identity);
        return std::make_unique<gateways::TestHTTPServer>(
            [](const gateways::HTTPRequest&) { return gateways::HTTPAnswer::text(200, "ok"); }, options);
    }

    // Handshake to completion or failure, with the session verifying the peer itself.
    int handshake(std::uint16_t port, const std::string& peerName, std::string* answer = nullptr) {
        // Declared before the session, so it is destroyed after it: the session holds a pointer to
        // this object.
        Pipe pipe(port);
        if (pipe.fd < 0) return -1;
        auto session = TLSSession::createClient();
        if (!session) return -2;
        EXPECT_EQ(session->setIOFuncs(&Pipe::read, &Pipe::write), tls::kNoErr);
        EXPECT_EQ(session->setConnection(&pipe), tls::kNoErr);
        // An empty name means that none is set, which lets a test see how the session treats a
        // missing name.
        if (!peerName.empty()) {
            EXPECT_EQ(session->setPeerDomainName(peerName), tls::kNoErr);
        }
        // Starts at kWouldBlock so that the loop runs at least once, and calls again for as long
        // as the session asks for it.
        int status = tls::kWouldBlock;
        while (status == tls::kWouldBlock) status = session->handshake();
        if (status != tls::kNoErr || !answer) return status;
        const std::string rq = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        std::size_t done = 0;
        EXPECT_EQ(session->write(rq.data(), rq.size(), &done), tls::kNoErr);
        EXPECT_EQ(done, rq.size());
        char buf[4096];
        std::size_t got = 0;
        // A single read, enough for the start of the answer. It need not hold the whole response,
        // and the caller checks only the status line.
        const int st = session->read(buf, sizeof buf, &got);
        EXPECT_EQ(st, tls::kNoErr);
        *answer = std::string(buf, got);
        return status;
    }

    // A member, so the authority exists before SetUp asks for its certificate file and outlives
    // the test body.
    gateways::TestCA ca;
};

TEST_F(TLSSessionTest, VerifiesThePeerItself) {
    auto good = serve(ca.issueForLoopback());
    std::string answer;
    EXPECT_EQ(handshake(good->port(), "127.0.0.1", &answer), tls::kNoErr);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
    // Without a peer name there is nothing to check the certificate against.
    EXPECT_EQ(handshake(good->port(), ""), tls::kBadCert);
    // The connection still goes to the same server; only the name to check differs from the one in
    // the certificate.
    EXPECT_EQ(handshake(good->port(), "127.0.0.2"), tls::kBadCert);

    auto other = serve(ca.issueForOtherHost());
    EXPECT_EQ(handshake(other->port(), "127.0.0.1"), tls::kBadCert);
    // The same server and certificate as the line above. With the name it was issued for, the
    // handshake succeeds, so the refusal was about the name alone.
    EXPECT_EQ(handshake(other->port(), gateways::TestCA::kOtherHost), tls::kNoErr);

    gateways::TestCA stranger("Stranger CA");
    auto untrusted = serve(stranger.issueForLoopback());
    // Here the name fits, but the issuer is not the authority in tls.caFile.
    EXPECT_EQ(handshake(untrusted->port(), "127.0.0.1"), tls::kBadCert);
}

TEST_F(TLSSessionTest, TrustEvaluation) {
    // An unreadable anchor file trusts nothing (it never falls back to trusting everything).
    auto good = serve(ca.issueForLoopback());
    // Changed after the server is up and before the handshake, where the session verifies the
    // peer. TearDown removes the setting again.
    platform::Settings::shared().set("tls.caFile", "/nonexistent/ca.pem");
    EXPECT_EQ(handshake(good->port(), "127.0.0.1"), tls::kBadCert);

    // Without certificates there is nothing to evaluate, so the answer is a refusal that also
    // gives a reason.
    platform::TLSTrust empty({});
    std::string why;
    EXPECT_FALSE(empty.evaluate("127.0.0.1", &why));
    EXPECT_FALSE(why.empty());
}

TEST_F(TLSSessionTest, RefusesUseOutOfOrder) {
    auto session = TLSSession::createClient();
    ASSERT_TRUE(session);
    EXPECT_EQ(session->handshake(), tls::kParamErr);  // no I/O yet
    std::size_t n = 0;
    char c = 'x';
    // Before a handshake there is no secure channel, so reading and writing must fail. The exact
    // code is left open.
    EXPECT_NE(session->write(&c, 1, &n), tls::kNoErr);
    EXPECT_NE(session->read(&c, 1, &n), tls::kNoErr);
    EXPECT_EQ(session->setIOFuncs(nullptr, nullptr), tls::kParamErr);
}

}  // namespace
