// Every TLS path of the library against the same refused servers: each must refuse, and for the
// reason the one trust evaluation gives.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"
#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivSSLSocket.h"
#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "platform/net/BoundSocket.h"
#include "platform/net/URLSession.h"
#include "platform/security/TrustEvaluation.h"

using gateways::HTTPAnswer;
using gateways::HTTPRequest;
using gateways::ServerIdentity;
using gateways::TestCA;
using gateways::TestHTTPServer;
using platform::TrustStatus;

namespace {

// What one path made of a connection: whether it was trusted and, if not, the evaluation's status name.
struct PathResult {
    bool trusted = false;
    std::string status;  // trustStatusName(), "" when the path did not say
};

// The status travels as text in the error's user info, so the tests compare names such as
// "HostMismatch" and not enum values.
std::string statusOf(const platform::Error& error) { return platform::stringValue(error.userInfo(), "PlatformTrustStatus"); }

// Settings in base, such as in-memory anchors, survive; its URL and time-out are overwritten. The
// function blocks until the completion has run, which turns the asynchronous task into a plain
// return value like those of the other paths.
PathResult viaURLSession(std::uint16_t port, const platform::URLRequest& base = {}) {
    platform::URLRequest rq = base;
    rq.url = "https://127.0.0.1:" + std::to_string(port) + "/";
    rq.timeoutInterval = 10;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    PathResult result;
    // The completion writes to this function's locals by reference, so the function has to stay
    // here until it has run. The wait of 15 seconds is longer than the request's own 10, so that a
    // stuck exchange ends as a reported error first.
    auto task = platform::URLSession::shared().dataTask(
        rq, [&](const platform::URLResponse&, const std::shared_ptr<platform::Error>& error) {
            std::lock_guard lock(m);
            result.trusted = !error;
            if (error) {
                result.status = statusOf(*error);
                // A refusal under another error code must not pass for a correct one: "Expired"
                // becomes "Expired (wrong code)", which equals no expected status and shows the
                // cause in the failure message.
                if (error->code() != platform::URLError::kServerCertificateUntrusted) result.status += " (wrong code)";
            }
            done = true;
            // Notifying under the lock keeps the waiter from returning, and destroying cv, before
            // this call is over.
            cv.notify_all();
        });
    task->resume();
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(15), [&] { return done; }));
    return result;
}

// Reduces the socket's callbacks to one PathResult. The first call of settle() decides and later
// ones are dropped, so the disconnect that follows a successful handshake cannot overwrite the
// success.
class TelecomDelegate : public QuillonAsyncSocketDelegate {
public:
    void socketDidSecure(QuillonAsyncSocket& s) override {
        settle(true, "");
        // This has to come after settle(): a disconnect without an error, reported first, would
        // record the default result, untrusted with no status.
        s.disconnect();
    }
    void socketDidDisconnect(QuillonAsyncSocket&, const std::shared_ptr<platform::Error>& error) override {
        // After a success this changes nothing, since the result is settled. Before any result it
        // records untrusted with an empty status, which matches none of the expected refusals, so
        // the test fails at once instead of waiting for the time-out.
        if (!error) return settle(result_.trusted, result_.status);
        // Only a TLS error is asked for a trust status; any other failure gets a text that no
        // table row expects.
        settle(false, error->code() == QuillonAsyncSocket::TLSError ? statusOf(*error) : "not a TLS error");
    }
    PathResult wait() {
        std::unique_lock lock(m_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(15), [&] { return done_; }));
        return result_;
    }

private:
    // Takes the lock itself, so callers must not hold m_.
    void settle(bool trusted, std::string status) {
        std::lock_guard lock(m_);
        if (done_) return;
        result_ = {trusted, std::move(status)};
        done_ = true;
        cv_.notify_all();
    }
    std::mutex m_;
    std::condition_variable cv_;
    bool done_ = false;
    PathResult result_;
};

PathResult viaTelecomSocket(std::uint16_t port) {
    auto delegate = std::make_shared<TelecomDelegate>();
    auto socket = QuillonAsyncSocket::create(delegate, nullptr);
    std::shared_ptr<platform::Error> error;
    EXPECT_TRUE(socket->connectToHost("127.0.0.1", port, 10, &error));
    // TLS is requested as soon as connectToHost has returned; the delegate has no callback for the
    // plain connection, and only the secured or disconnected state settles the result.
    socket->startTLS({});
    const PathResult result = delegate->wait();
    socket->disconnect();
    return result;
}

// The China Unicom owner's decision: the chain judged for the host it connected to.
class UnicomOwner : public KivSocketDelegate {
public:
    // The handshake is started from the connect callback, and it leads to didReceiveChallenge,
    // where the owner decides.
    void didConnectSocket(KivSSLSocket& socket, const std::string&, int) override {
        socket.startSSL(platform::Dictionary{});
    }
    void didDisconnectSocket(KivSSLSocket&, const std::optional<platform::Error>&) override {}
    void didWriteData(KivSSLSocket&) override {}
    void didReadSocket(KivSSLSocket&, const std::optional<platform::Bytes>&) override {}
    // The socket leaves the verdict to its owner. Without a trust object the default outcome is
    // used, and its status and verdict are passed on in the same way.
    void didReceiveChallenge(KivSSLSocket& socket, const std::shared_ptr<platform::TLSTrust>& trust,
                             const std::function<void(bool)>& completion) override {
        platform::TrustPolicy policy;
        // The policy needs the host that was connected to, or the certificate for another host
        // could not be reported as "HostMismatch".
        policy.host = socket.host();
        const auto outcome = trust ? trust->evaluate(policy) : platform::TrustOutcome{};
        // Recorded before the completion is called, because the answer lets the connection go on
        // or end.
        status = platform::trustStatusName(outcome.status);
        completion(outcome.trusted());
    }
    void didSecure(KivSSLSocket&) override {}
    std::string status;
};

PathResult viaUnicomSocket(std::uint16_t port) {
    auto owner = std::make_shared<UnicomOwner>();
    KivSSLSocket socket(owner, {}, nullptr, nullptr);
    socket.connectToHost("127.0.0.1", port);
    // Nothing waits here: the result is read when connectToHost returns, so this path relies on
    // the callbacks having run within that call. On success the owner's status name is replaced by
    // "", the value the tables pair with trusted.
    PathResult result{socket.isSecure(), socket.isSecure() ? "" : owner->status};
    socket.closeSocket();
    return result;
}

// The caller's policy supplies the anchors, if any; its host is overwritten. Connecting and
// securing are separate steps, and only the second one judges the certificate.
PathResult viaBoundSocket(std::uint16_t port, platform::TrustPolicy policy = {}) {
    platform::BoundSocketOptions options;
    options.connectTimeout = options.ioTimeout = 10;
    platform::BoundSocket socket(options);
    EXPECT_EQ(socket.connect("127.0.0.1", port), platform::SocketStatus::Ok);
    policy.host = "127.0.0.1";
    const platform::SocketStatus status = socket.startTLS(policy);
    PathResult result{status == platform::SocketStatus::Ok, ""};
    // The trust outcome is read only for Untrusted. Any other failure names the socket status
    // instead, so a time-out cannot be mistaken for a refusal.
    if (status == platform::SocketStatus::Untrusted) result.status = platform::trustStatusName(socket.trustOutcome().status);
    else if (!result.trusted) result.status = std::string("not refused for trust: ") + platform::socketStatusName(status);
    return result;
}

// Makes the test CA the process-wide source of anchors, which reaches the paths that take no
// anchors of their own. The settings are shared by all tests in the process, so TearDown removes
// them again.
class TrustPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Settings::shared().set("tls.caFile", ca.certificateFile());
        platform::Settings::shared().set("net.cellularInterface", "lo");
        KivMultConfig::setTimeout(5);
    }
    void TearDown() override {
        platform::Settings::shared().remove("tls.caFile");
        platform::Settings::shared().remove("net.cellularInterface");
        KivMultConfig::setTimeout(0);
    }
    static std::unique_ptr<TestHTTPServer> serve(ServerIdentity identity) {
        TestHTTPServer::Options options;
        options.tls = true;
        options.identity = std::move(identity);
        return std::make_unique<TestHTTPServer>([](const HTTPRequest&) { return HTTPAnswer::text(200, "ok"); },
                                                options);
    }
    TestCA ca;
};

}  // namespace

// Runs each server against each path, 4 by 4 connections, and compares both the verdict and the
// reason.
TEST_F(TrustPathsTest, EveryPathRefusesWhatTheEvaluationRefuses) {
    TestCA stranger("Stranger CA");
    struct Server {
        const char* name;
        ServerIdentity identity;
        PathResult expected;
    };
    // Each refused certificate has a single flaw: the wrong-host and expired ones come from the
    // accepted CA, and the stranger's one names the right host. The expected status is therefore
    // unambiguous.
    const std::vector<Server> servers = {
        {"trusted", ca.issueForLoopback(), {true, ""}},
        {"wrong host", ca.issueForOtherHost(), {false, "HostMismatch"}},
        {"untrusted issuer", stranger.issueForLoopback(), {false, "Untrusted"}},
        {"expired", ca.issueExpiredForLoopback(), {false, "Expired"}},
    };
    // Two entries are wrapped in lambdas because a default argument is lost when a function is
    // stored in a std::function that takes only the port.
    const std::vector<std::pair<const char*, std::function<PathResult(std::uint16_t)>>> paths = {
        {"URL session", [](std::uint16_t p) { return viaURLSession(p); }},
        {"China Telecom socket", viaTelecomSocket},
        {"China Unicom socket", viaUnicomSocket},
        {"bound TLS socket", [](std::uint16_t p) { return viaBoundSocket(p); }},
    };
    for (const auto& server : servers) {
        auto running = serve(server.identity);
        for (const auto& [path, connect] : paths) {
            SCOPED_TRACE(std::string(path) + ", " + server.name);
            const PathResult r = connect(running->port());
            EXPECT_EQ(r.trusted, server.expected.trusted);
            EXPECT_EQ(r.status, server.expected.status);
        }
        running->stop();
    }
}

TEST_F(TrustPathsTest, InMemoryAnchorsTrustExactlyThePinnedCertificate) {
    const ServerIdentity identity = ca.issueForLoopback();
    auto server = serve(identity);
    const auto der = platform::certificatesDERFromPEM(identity.certificatePEM);
    // Same CA and same host as the server's certificate, so only the certificate itself can tell
    // the two apart.
    const auto otherDER = platform::certificatesDERFromPEM(ca.issueForLoopback().certificatePEM);
    const auto caDER = platform::certificatesDERFromPEM(ca.certificatePEM());
    ASSERT_TRUE(der && otherDER && caDER);
    struct Case {
        const char* name;
        std::vector<std::string> anchors;
        const char* caFile;  // the setting: in-memory anchors must not fall back to it
        PathResult expected;
    };
    const std::vector<Case> cases = {
        {"the server's own certificate", *der, "", {true, ""}},
        {"the issuing CA", *caDER, "", {true, ""}},
        {"another certificate of the same CA", *otherDER, nullptr, {false, "PinMismatch"}},
        {"bytes that are no certificate", {"not DER"}, nullptr, {false, "PinMismatch"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The accepted cases empty the setting, so trust can come only from the in-memory anchors.
        // The refused cases set the real CA file, which would accept this server if the evaluation
        // fell back to it.
        if (c.caFile) platform::Settings::shared().set("tls.caFile", c.caFile);
        else platform::Settings::shared().set("tls.caFile", ca.certificateFile());
        platform::URLRequest rq;
        rq.anchorCertificatesDER = c.anchors;
        PathResult r = viaURLSession(server->port(), rq);
        EXPECT_EQ(r.trusted, c.expected.trusted) << "URL session";
        EXPECT_EQ(r.status, c.expected.status) << "URL session";
        platform::TrustPolicy policy;
        policy.anchorCertificatesDER = c.anchors;
        r = viaBoundSocket(server->port(), policy);
        EXPECT_EQ(r.trusted, c.expected.trusted) << "bound socket";
        EXPECT_EQ(r.status, c.expected.status) << "bound socket";
    }
}
