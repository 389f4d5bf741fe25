#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVNetworking/ZVBSDSocket.h"
#include "carriers/china-mobile/ZVNetworking/ZVHTTPOperation.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "carriers/china-mobile/ZVNetworking/ZVSessionOperation.h"
#include "gateways/MobileGateway.h"
#include "platform/foundation/Settings.h"
#include "platform/net/URLSession.h"
#include "support/TestSupport.h"

using namespace platform;
using gateways::HTTPRequest;
using gateways::MobileAnswer;
using gateways::MobileGateway;
using Framing = gateways::MobileAnswer::Framing;

namespace {

// What one operation reported, plus how often it reported. With calls at 0 nothing has arrived,
// and the other members still hold their defaults.
struct Outcome {
    std::optional<Bytes> body;
    std::optional<URLResponse> response;
    std::shared_ptr<Error> error;
    int calls = 0;

    std::string text() const { return body ? std::string(body->begin(), body->end()) : std::string(); }
    // An outcome without an error reads as 0, so comparing with a non-zero code also fails when
    // the operation succeeded or never answered.
    std::int64_t code() const { return error ? error->code() : 0; }
};

// Collects completions; wait() bounds the wait generously.
class Collector {
public:
    // The returned callback holds a plain pointer to this Collector, so the Collector must outlive
    // any operation that may still call it. A repeated call overwrites the stored result but still
    // raises the count, which is how tests detect a second completion.
    auto completion() {
        return [this](const std::optional<Bytes>& body, const std::optional<URLResponse>& response,
                      const std::shared_ptr<Error>& error) {
            std::lock_guard lk(mutex_);
            outcome_.body = body;
            outcome_.response = response;
            outcome_.error = error;
            ++outcome_.calls;
            cv_.notify_all();
        };
    }
    // Returns a copy taken under the lock. If the time runs out it returns the untouched outcome
    // with calls at 0 rather than failing by itself, so the caller's expectations have to notice.
    Outcome wait(double seconds = 20) {
        std::unique_lock lk(mutex_);
        cv_.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return outcome_.calls > 0; });
        return outcome_;
    }
    int calls() {
        std::lock_guard lk(mutex_);
        return outcome_.calls;
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    Outcome outcome_;
};

// The default timeout of 10 seconds is shorter than the Collector's 20, so an operation that
// reaches its own deadline reports that before the wait gives up. Redirects are not followed,
// which lets a 302 come back as an answer the tests can look at.
URLRequest makeRequest(const std::string& url, const std::string& method = "GET", double timeout = 10) {
    URLRequest r;
    r.url = url;
    r.method = method;
    r.timeoutInterval = timeout;
    r.followRedirects = false;
    return r;
}

class TransportTest : public ::testing::Test {
protected:
    MobileGateway gateway;
    void SetUp() override {
        // The gateway listens on loopback, so the interface used for cellular mode has to be one
        // that reaches it. Without this setting the cellular runs, which are runHTTP's default,
        // would have no usable address here.
        Settings::shared().set("net.cellularInterface", "lo");
        gateway.installSettings();
    }
    void TearDown() override {
        // Settings are shared by the whole process; a value left behind would change how later
        // tests route or verify their connections.
        Settings::shared().remove("net.cellularInterface");
        Settings::shared().remove("tls.caFile");
    }
    // One operation run to its end on a thread of its own, as a queue would run it.
    static Outcome runHTTP(std::optional<URLRequest> request, bool cellular = true) {
        // The operation is held by a shared pointer that the worker copies, while the Collector
        // stays on this stack. Waiting first and joining second means main() has returned before
        // the Collector is destroyed, and isFinished() is read only after that.
        auto op = ZVHTTPOperation::create(std::move(request));
        Collector c;
        op->setCompletion(c.completion());
        op->setUseCellular(cellular);
        op->setWifiwwanNetwork(true);
        std::thread worker([op] { op->main(); });
        Outcome o = c.wait();
        worker.join();
        EXPECT_TRUE(op->isFinished());
        return o;
    }
    void answerWith(MobileAnswer answer) {
        // The handler keeps its own copy of the answer, so callers may pass a local. It serves
        // later requests as well, until another handler replaces it.
        gateway.setHandler([answer](const HTTPRequest&, bool) { return answer; });
    }
};

// Length-framed and chunked answers end at the read that completes them while the server keeps the
// connection open (a client waiting for the close would run into its deadline); a close-framed answer
// keeps what was read.
TEST_F(TransportTest, ReadsEveryFramingOverTLSAndPlainTCP) {
    // The two Chinese characters take three bytes each in UTF-8, so the body is 65 bytes long and
    // a cut by byte count can fall inside a character.
    const std::string body = R"({"resultCode":"103000","desc":"成功","data":"0123456789abcdef"})";
    for (bool tls : {true, false}) {
        for (Framing framing : {Framing::Length, Framing::Chunked, Framing::Close}) {
            MobileAnswer a = MobileAnswer::json(body, framing);
            // At seven bytes a chunk, the fifth chunk ends after byte 35, while the second Chinese
            // character occupies bytes 35 to 37. The body only matches if chunks are joined as
            // bytes and not decoded one by one.
            a.chunkSize = 7;
            answerWith(a);
            const Outcome o = runHTTP(makeRequest(gateway.baseURL(tls) + "/rs/getPhone?x=1", "GET", 5));
            SCOPED_TRACE(std::string(tls ? "tls " : "plain ") + std::to_string(static_cast<int>(framing)));
            // The streamed text is evaluated only when the expectation fails, which is exactly
            // when there is an error to describe; on success the null pointer is not touched.
            EXPECT_FALSE(o.error) << o.error->description();
            EXPECT_EQ(o.calls, 1);
            EXPECT_EQ(o.text(), body);
            ASSERT_TRUE(o.response);
            EXPECT_EQ(o.response->statusCode, 200);
            EXPECT_EQ(o.response->header("content-type"), "application/json;charset=UTF-8");
        }
    }
}

TEST_F(TransportTest, SendsTheRequestMessage) {
    // The method is given in lower case on purpose: the server must see it as POST. The query has
    // to arrive as part of the target.
    auto request = makeRequest(gateway.baseURL(true) + "/unisdk/api/x?a=b", "post");
    request.headers = {{"connection", "close"}, {"appid", "A1"}};
    request.body = R"({"k":"v"})";
    const Outcome o = runHTTP(request);
    ASSERT_FALSE(o.error);
    const auto requests = gateway.server(true).requests();
    ASSERT_EQ(requests.size(), 1u);
    const HTTPRequest& rq = requests[0];
    EXPECT_EQ(rq.method, "POST");
    EXPECT_EQ(rq.target, "/unisdk/api/x?a=b");
    // The port belongs in the Host header because the gateway does not listen on the scheme's
    // default port.
    EXPECT_EQ(rq.header("Host"), "127.0.0.1:" + std::to_string(gateway.port(true)));
    EXPECT_EQ(rq.header("Connection"), "close");
    EXPECT_EQ(rq.header("appid"), "A1");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The spelling of the prefix is compared literally; the part after it is left open.
    EXPECT_EQ(rq.header("User-Agent").rfind("Mozila/5.0 (CFStream ", 0), 0u);
    EXPECT_EQ(rq.body, R"({"k":"v"})");

    // A header that would end the head early never goes out.
    auto injected = makeRequest(gateway.baseURL(false) + "/x");
    // The line break inside the value would make the rest a header of its own. The operation
    // answers -1, the code it also gives when there is no request at all, and the plain server,
    // unused until now in this test, must have counted nothing.
    injected.headers = {{"appid", "A1\r\nX-Evil: 1"}};
    EXPECT_EQ(runHTTP(injected).code(), -1);
    EXPECT_EQ(gateway.server(false).requestCount(), 0u);
}

TEST_F(TransportTest, RequestsThatCannotStart) {
    // Two kinds of failure are kept apart: no request gives -1, while an address with an
    // unsupported scheme or one that does not parse gives -1000.
    EXPECT_EQ(runHTTP(std::nullopt).code(), -1);
    EXPECT_EQ(runHTTP(makeRequest("ftp://127.0.0.1/x")).code(), -1000);
    EXPECT_EQ(runHTTP(makeRequest("not an address")).code(), -1000);

    auto op = ZVHTTPOperation::create(makeRequest(gateway.baseURL(false) + "/x"));
    Collector c;
    op->setCompletion(c.completion());
    // Cancelling before main() must still lead to a completion, and to just one. Because main()
    // runs here on the test's own thread, it has returned before the call count is read.
    op->cancel();
    op->main();
    EXPECT_EQ(c.wait().code(), -999);
    EXPECT_EQ(c.calls(), 1);
}

TEST_F(TransportTest, CellularModeWithoutAnAddressFailsBeforeResolving) {
    // No interface is expected to have this name, so cellular mode finds no address to bind to.
    // The connection count of 0 then shows that the failure came before any attempt to connect.
    Settings::shared().set("net.cellularInterface", "zvnone0");
    const Outcome o = runHTTP(makeRequest(gateway.baseURL(false) + "/x"));
    EXPECT_EQ(o.code(), 65);
    EXPECT_EQ(o.error->domain(), "ZVBSDSocket");
    EXPECT_EQ(gateway.server(false).connectionCount(), 0u);
    // Outside cellular mode the route is the system's.
    EXPECT_FALSE(runHTTP(makeRequest(gateway.baseURL(false) + "/x"), false).error);
}

TEST_F(TransportTest, SilentPeerEndsAtTheDeadline) {
    for (bool tls : {true, false}) {
        // The server's delay of an hour is far beyond both the request's half second and the
        // Collector's 20 seconds. Only the operation's own deadline can produce the timeout code;
        // without it the wait would end with code 0.
        gateway.server(tls).setDelaySeconds(3600);
        gateway.server(tls).pushFault(gateways::Fault::Delay);
        const Outcome o = runHTTP(makeRequest(gateway.baseURL(tls) + "/x", "GET", 0.5));
        EXPECT_EQ(o.code(), URLError::kTimedOut) << tls;
        EXPECT_EQ(o.calls, 1);
    }
}

TEST_F(TransportTest, CancelEndsARunningOperationOnceAtOnce) {
    gateway.server(false).setDelaySeconds(3600);
    gateway.server(false).pushFault(gateways::Fault::Delay);
    auto op = ZVHTTPOperation::create(makeRequest(gateway.baseURL(false) + "/x", "GET", 30));
    Collector c;
    op->setCompletion(c.completion());
    std::thread worker([op] { op->main(); });
    // The cancel has to hit an operation that is already waiting for its answer, so the test first
    // waits until the server has counted the request. Cancelling earlier would repeat the case of
    // a cancel before the start.
    EXPECT_TRUE(testsupport::waitUntil([&] { return gateway.server(false).requestCount() > 0; }, 10.0));
    EXPECT_EQ(gateway.server(false).requestCount(), 1u);
    op->cancel();
    // One second is well below the request's 30-second timeout and the server's delay, so -999
    // within that time can only come from the cancel. The count is read again after the join, when
    // a late second completion would have shown.
    EXPECT_EQ(c.wait(1).code(), -999);
    worker.join();
    EXPECT_EQ(c.calls(), 1);
}

// A server that is not trusted never sees the request: https goes over verified TLS or not at all.
TEST_F(TransportTest, UntrustedOrWrongHostCertificateIsRefused) {
    Settings::shared().remove("tls.caFile");
    Outcome o = runHTTP(makeRequest(gateway.baseURL(true) + "/x"));
    EXPECT_EQ(o.code(), URLError::kServerCertificateUntrusted);

    // The second gateway shares the CA but its certificate names another host. The chain therefore
    // verifies, and the refusal has to come from the host name check.
    MobileGateway other(MobileGateway::Options{gateway.sharedCA(), {gateways::TestCA::kOtherHost}});
    // Puts back the CA setting removed above; otherwise the next request would fail for the
    // missing anchor and prove nothing about the host name.
    gateway.installSettings();
    o = runHTTP(makeRequest(other.baseURL(true) + "/x"));
    EXPECT_EQ(o.code(), URLError::kServerCertificateUntrusted);
    EXPECT_EQ(gateway.server(true).requestCount(), 0u);
    EXPECT_EQ(other.server(true).requestCount(), 0u);
    // An https address on a plain server: the handshake fails, nothing is sent in the clear.
    o = runHTTP(makeRequest("https://127.0.0.1:" + std::to_string(gateway.port(false)) + "/x", "GET", 1));
    // Which error the failed handshake gives is left open. What counts is that some error arrives
    // and that the plain server never parses a request.
    EXPECT_TRUE(o.error);
    EXPECT_EQ(gateway.server(false).requestCount(), 0u);
}

TEST_F(TransportTest, BadAnswersEndWithOneError) {
    struct Case {
        const char* name;
        std::string raw;
    } cases[] = {
        {"truncated body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"},
        {"truncated head", "HTTP/1.1 200 OK\r\nContent-Le"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"},
        {"chunk longer than sent", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nff\r\nabc"},
        {"size line without end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1234567890abcdef"},
        {"garbage", "garbage that is not HTTP\r\n\r\n"},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        MobileAnswer a;
        a.raw = c.raw;
        answerWith(a);
        const Outcome o = runHTTP(makeRequest(gateway.baseURL(false) + "/x"));
        EXPECT_EQ(o.code(), -1011) << c.name;
        EXPECT_EQ(o.calls, 1) << c.name;
        EXPECT_FALSE(o.body) << c.name;
    }
    // An answer bigger than the cap is refused as such.
    MobileAnswer big = MobileAnswer::json(std::string(ZVHTTPOperation::kMaxAnswerBytes + 1, 'x'), Framing::Close);
    answerWith(big);
    EXPECT_EQ(runHTTP(makeRequest(gateway.baseURL(false) + "/x")).code(), ZVHTTPOperation::kAnswerTooLargeCode);
    MobileAnswer longHead;
    longHead.raw = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(70 * 1024, 'h') + "\r\n\r\n";
    answerWith(longHead);
    EXPECT_EQ(runHTTP(makeRequest(gateway.baseURL(false) + "/x")).code(), ZVHTTPOperation::kAnswerTooLargeCode);
}

// An answer that arrives one byte per send, in hundreds of thousands of pieces, arrives whole: the
// exchange runs its reads from one loop, not one nested call per piece.
TEST_F(TransportTest, AnAnswerTrickledOneBytePerSendArrivesWhole) {
    struct Case {
        bool tls;
        std::size_t bytes;
    } cases[] = {{false, 400'000}, {true, 150'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tls ? "tls" : "plain");
        gateway.server(c.tls).setStreamHandler([c](const HTTPRequest&) {
            gateways::StreamedAnswer a;
            a.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.bytes) + "\r\n\r\n";
            a.bodyBytes = c.bytes;
            a.pieceBytes = 1;
            return a;
        });
        auto op = ZVHTTPOperation::create(makeRequest(gateway.baseURL(c.tls) + "/wap", "GET", 600));
        Collector collector;
        op->setCompletion(collector.completion());
        op->setUseCellular(true);
        op->setWifiwwanNetwork(true);
        std::thread worker([op] { op->main(); });
        const Outcome o = collector.wait(600);
        worker.join();
        EXPECT_FALSE(o.error) << o.error->description();
        EXPECT_EQ(o.calls, 1);
        EXPECT_EQ(o.text(), std::string(c.bytes, 'x'));
    }
}

// The exchange stops reading at the request's cap: an answer one byte past it fails at that byte,
// while the server still holds the connection open, and a Content-Length past it before the body.
TEST_F(TransportTest, AnAnswerPastTheRequestsCapFailsWhenTheCapIsReached) {
    constexpr std::size_t kCap = 64 * 1024;
    struct Case {
        const char* name;
        std::string head;
        std::size_t bodyBytes;
    } cases[] = {
        {"framed by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", kCap + 1},
        {"chunk past the cap", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n", kCap + 1},
        {"length past the cap", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCap + 1) + "\r\n\r\n", 0},
    };
    std::size_t streams = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway.server(false).setStreamHandler([c](const HTTPRequest&) {
            gateways::StreamedAnswer a;
            a.head = c.head;
            a.bodyBytes = c.bodyBytes;
            a.pieceBytes = 4096;
            return a;
        });
        auto request = makeRequest(gateway.baseURL(false) + "/wap", "GET", 600);
        request.maxBodyBytes = kCap;
        const Outcome o = runHTTP(request);
        EXPECT_EQ(o.code(), ZVHTTPOperation::kAnswerTooLargeCode);
        EXPECT_FALSE(o.body);
        ASSERT_TRUE(gateway.server(false).waitForStreams(++streams, 60));
        const gateways::StreamOutcome sent = gateway.server(false).streamOutcomes().back();
        EXPECT_TRUE(sent.allSent);
        EXPECT_TRUE(sent.clientClosed) << "the client waited for more";
    }
}

TEST_F(TransportTest, EarlyCloseAndResetAreErrors) {
    for (gateways::Fault f : {gateways::Fault::CloseWithoutAnswer, gateways::Fault::Reset}) {
        // The fault is queued before the request is made, so it meets this one. The exact code may
        // differ between the two faults; only an error and a single completion are required.
        gateway.server(false).pushFault(f);
        const Outcome o = runHTTP(makeRequest(gateway.baseURL(false) + "/x"));
        EXPECT_TRUE(o.error);
        EXPECT_EQ(o.calls, 1);
    }
}

// --- Pinned session ---------------------------------------------------------------------------

Outcome runSession(std::optional<URLRequest> request, std::optional<Bytes> certData) {
    auto op = ZVSessionOperation::create(std::move(request));
    Collector c;
    op->setCompletion(c.completion());
    // Without certificate data the setter is not called at all, which leaves the operation in its
    // unpinned mode.
    if (certData) op->setCertData(std::move(certData));
    op->main();
    return c.wait();
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(TransportTest, SessionTrustsExactlyThePinnedCertificate) {
    answerWith(MobileAnswer::json(R"({"resultCode":"103000","token":"T"})", Framing::Chunked));
    Outcome o = runSession(makeRequest(gateway.baseURL(true) + "/unisdk/api/getAuthToken", "POST"), bytesOf(gateway.certificateDER()));
    EXPECT_FALSE(o.error) << o.error->description();
    EXPECT_EQ(o.text(), R"({"resultCode":"103000","token":"T"})");
    ASSERT_TRUE(o.response);
    EXPECT_EQ(o.response->statusCode, 200);

    // The pin is the only anchor: the settings' CA is not needed, and not enough.
    Settings::shared().remove("tls.caFile");
    // With the CA file setting gone, ordinary verification would refuse this server, so success
    // shows that the pin alone was used.
    o = runSession(makeRequest(gateway.baseURL(true) + "/x"), bytesOf(gateway.certificateDER()));
    EXPECT_FALSE(o.error) << o.error->description();
    // Restores the CA before the mismatch cases. Their refusals then happen although the server's
    // chain would pass ordinary verification.
    gateway.installSettings();

    // Another certificate of the same CA: refused with -1012.
    MobileGateway other(MobileGateway::Options{gateway.sharedCA(), {"127.0.0.1"}});
    o = runSession(makeRequest(gateway.baseURL(true) + "/x"), bytesOf(other.certificateDER()));
    EXPECT_EQ(o.code(), ZVSessionOperation::kCertErrorCode);
    EXPECT_EQ(o.error->localizedDescription(), "authentication of https cert is failed");
    EXPECT_FALSE(o.body);

    // Bytes that do not parse as a certificate count as a failed pin; they must not make the
    // operation fall back to ordinary verification.
    o = runSession(makeRequest(gateway.baseURL(true) + "/x"), bytesOf("not a certificate"));
    EXPECT_EQ(o.code(), ZVSessionOperation::kCertErrorCode);
}

TEST_F(TransportTest, SessionWithoutPinUsesOrdinaryVerification) {
    Outcome o = runSession(makeRequest(gateway.baseURL(true) + "/x"), std::nullopt);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(o.text(), R"({"resultCode":"103000"})");
    // Never none: a server the anchors do not trust is refused, and it is not a pin failure.
    Settings::shared().remove("tls.caFile");
    o = runSession(makeRequest(gateway.baseURL(true) + "/x"), std::nullopt);
    ASSERT_TRUE(o.error);
    // Callers can tell the two refusals apart: an untrusted chain without a pin stays in the URL
    // error domain and does not use the pin failure's code.
    EXPECT_NE(o.code(), ZVSessionOperation::kCertErrorCode);
    EXPECT_EQ(o.error->domain(), URLError::kDomain);

    o = runSession(std::nullopt, std::nullopt);
    EXPECT_EQ(o.code(), -1);
    EXPECT_EQ(o.error->localizedDescription(), "Invalidate request");
}

// --- Network object ---------------------------------------------------------------------------

class RedirectRecorder final : public ZVService {
public:
    using ZVService::ZVService;
    std::string className() const override { return "TestRedirectRecorder"; }
    // Stores the response and wakes the waiting test. The mutex, condition and list are public so
    // that the test can wait on them directly.
    void serviceNetworkDisposedRedirectionResponse(const URLResponse& response) override {
        std::lock_guard lk(mutex);
        redirects.push_back(response);
        cv.notify_all();
    }
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<URLResponse> redirects;
};

// Keeps each answer instead of just the latest, so a test can wait for the first one or show that
// none came. It must outlive the network's use of its completion, which holds a plain pointer to
// it.
struct AnswerWaiter {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<Value> answers;
    ZVServiceNetwork::Completion completion() {
        return [this](const Value& v) {
            std::lock_guard lk(mutex);
            answers.push_back(v);
            cv.notify_all();
        };
    }
    Value wait() {
        std::unique_lock lk(mutex);
        cv.wait_for(lk, std::chrono::seconds(20), [&] { return !answers.empty(); });
        // Gives the first answer, or a null value after 20 seconds without one. Answers are not
        // removed, so a second wait() returns the same value at once.
        return answers.empty() ? Value() : answers.front();
    }
};

TEST_F(TransportTest, NetworkObjectAnswersAsTheServicesExpect) {
    auto service = std::make_shared<RedirectRecorder>(ZVNetworkManager::networkClass());
    auto network = std::dynamic_pointer_cast<ZVNetworkManager>(service->serviceNetwork());
    ASSERT_TRUE(network);
    const Bytes pin = bytesOf(gateway.certificateDER());

    // Gateway request, pinned: the parsed dictionary.
    AnswerWaiter json;
    network->startNetworkInService(service, kZVNetworkTypeGateway, makeRequest(gateway.baseURL(true) + "/t", "POST"),
                                   Dictionary{{kZVNetworkConfigCertificate, Value(pin)}}, json.completion());
    EXPECT_EQ(json.wait()["resultCode"].asString(), "103000");

    // Carrier request over the bound socket with the raw body asked for.
    answerWith(MobileAnswer::json("raw answer", Framing::Close));
    AnswerWaiter raw;
    network->startNetworkInService(service, kZVNetworkTypeCarrier, makeRequest(gateway.baseURL(false) + "/wap"),
                                   Dictionary{{kZVNetworkConfigResponseData, kZVNetworkConfigResponseOrigin}}, raw.completion());
    // With the raw response asked for, the answer is the body's bytes as they came, not a
    // dictionary, so a body that is not JSON succeeds here and fails in the next case.
    EXPECT_EQ(raw.wait(), Value(bytesOf("raw answer")));

    // Not JSON, a pin refusal, no request: failure dictionaries.
    AnswerWaiter notJSON, refused, none;
    network->startNetworkInService(service, kZVNetworkTypeGateway, makeRequest(gateway.baseURL(false) + "/t"), notJSON.completion());
    EXPECT_EQ(notJSON.wait()["resultCode"].asString(), "200064");
    // Same CA and same host as the first gateway, but a different certificate: only the pin can
    // cause this refusal.
    MobileGateway other(MobileGateway::Options{gateway.sharedCA(), {"127.0.0.1"}});
    network->startNetworkInService(service, kZVNetworkTypeGateway, makeRequest(gateway.baseURL(true) + "/t"),
                                   Dictionary{{kZVNetworkConfigCertificate, Value(bytesOf(other.certificateDER()))}},
                                   refused.completion());
    EXPECT_EQ(refused.wait()["resultCode"].asString(), "200072");
    network->startNetworkInService(service, kZVNetworkTypeGateway, std::nullopt, none.completion());
    EXPECT_EQ(none.wait()["resultCode"].asString(), "200027");
    EXPECT_FALSE(none.wait()["desc"].asString().empty());

    // A redirect of a gateway request goes to the service, not to the completion.
    MobileAnswer redirect;
    redirect.status = 302;
    redirect.headers = {{"Location", "http://127.0.0.1:1/wap"}, {"pplocation", "/notify"}};
    answerWith(redirect);
    AnswerWaiter redirected;
    network->startNetworkInService(service, kZVNetworkTypeGateway, makeRequest(gateway.baseURL(false) + "/rs/getPhone"),
                                   redirected.completion());
    {
        std::unique_lock lk(service->mutex);
        ASSERT_TRUE(service->cv.wait_for(lk, std::chrono::seconds(20), [&] { return !service->redirects.empty(); }));
        EXPECT_EQ(service->redirects[0].header("pplocation"), "/notify");
    }
    // The network has to be idle before the list is checked; while a request is still running, an
    // empty list would not show that the completion was left out.
    EXPECT_TRUE(testsupport::waitUntil([&] { return network->runningCount() == 0; }));
    std::lock_guard lk(redirected.mutex);
    EXPECT_TRUE(redirected.answers.empty());
}

// A cancel that comes while a request is still being made keeps it from being sent: the session
// operation cancelled before main(), and a network object whose run has ended (cancelAll) asked for one
// more request, answer at once and the gateway never sees a connection.
TEST_F(TransportTest, ACancelBeforeTheRequestStartsSendsNothing) {
    auto op = ZVSessionOperation::create(makeRequest(gateway.baseURL(true) + "/t", "POST"));
    Collector c;
    op->setCompletion(c.completion());
    op->cancel();
    op->main();
    EXPECT_EQ(c.wait().code(), URLError::kCancelled);

    auto service = std::make_shared<RedirectRecorder>(ZVNetworkManager::networkClass());
    auto network = std::dynamic_pointer_cast<ZVNetworkManager>(service->serviceNetwork());
    ASSERT_TRUE(network);
    // The cancel comes before any request exists, and it still applies to those made afterwards:
    // both the gateway and the carrier route answer 200028.
    network->cancelAll();
    AnswerWaiter toGateway, toCarrier;
    network->startNetworkInService(service, kZVNetworkTypeGateway, makeRequest(gateway.baseURL(true) + "/t", "POST"),
                                   toGateway.completion());
    network->startNetworkInService(service, kZVNetworkTypeCarrier, makeRequest(gateway.baseURL(false) + "/wap"),
                                   toCarrier.completion());
    EXPECT_EQ(toGateway.wait()["resultCode"].asString(), "200028");
    EXPECT_EQ(toCarrier.wait()["resultCode"].asString(), "200028");
    // Gives stray work time to surface, so the zero counts below would catch a connection opened
    // late.
    EXPECT_TRUE(testsupport::settle());
    EXPECT_EQ(network->runningCount(), 0u);
    EXPECT_EQ(gateway.server(true).connectionCount(), 0u);
    EXPECT_EQ(gateway.server(false).connectionCount(), 0u);
}

}  // namespace
