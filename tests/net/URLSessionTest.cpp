/*
 * Runs URLSession tasks against loopback test servers and checks both ends: what the completion
 * received and what the server counted. The fixture signs server identities with its own CA, and
 * request() names that CA as anchor, so a default request succeeds and a test alters just what it
 * is about. run() resumes the task and blocks on an Outcome, which the completion fills from
 * another thread; results are read once that wait is over. The server's counts of requests and
 * connections show how far a failed exchange got. Settings are shared by the whole process, so the
 * fixture resets them around a test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "platform/net/URLSession.h"
#include "platform/dispatch/Dispatch.h"
#include "support/TestSupport.h"

using namespace gateways;
using platform::URLRequest;
namespace URLError = platform::URLError;

namespace {

// Collects the completions of one task.
struct Outcome {
    // Guards the fields below, which the completion writes on its own thread while the test may be
    // waiting.
    std::mutex mutex;
    std::condition_variable cv;
    // A count and not a flag, so that a second completion shows up as 2.
    int calls = 0;
    platform::URLResponse response;
    std::shared_ptr<platform::Error> error;
    // Compared with the test's own thread to show that the completion was not called inline by the
    // caller.
    std::thread::id thread;

    // The closure keeps a bare pointer to this Outcome, so the Outcome must stay alive and at the
    // same address until the task has completed.
    platform::URLCompletion completion() {
        return [this](const platform::URLResponse& r, const std::shared_ptr<platform::Error>& e) {
            std::lock_guard lk(mutex);
            ++calls;
            response = r;
            error = e;
            thread = std::this_thread::get_id();
            // Notified with the lock still held: a waiter needs the mutex to return, so it cannot
            // destroy the condition variable while this call is using it.
            cv.notify_all();
        };
    }
    // Waits for the first completion, then a moment for any wrong second one.
    bool wait(double seconds = 10) {
        std::unique_lock lk(mutex);
        // The predicate also covers a completion that ran before the wait began; its notification
        // is gone, but calls is already 1.
        bool got = cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return calls > 0; });
        // A second completion would need this mutex. Holding it during the queue wait below would
        // block that completion and keep the queue from draining.
        lk.unlock();
        // Completions run on the global queue: a wrong second one would be on it by now.
        return got && platform::dispatch::waitForGlobalQueue(5);
    }
    // Gives 0 both for success and when nothing has completed, so wait first. It takes the mutex,
    // which is not recursive, so the caller must not hold it.
    std::int64_t errorCode() {
        std::lock_guard lk(mutex);
        return error ? error->code() : 0;
    }
};

// The body is method, target, X-Test value and request body joined by single spaces. Empty parts
// keep their separators, so a GET of /p without X-Test gives "GET /p" and two trailing spaces.
// X-Multi is sent twice to show how the client merges repeated headers.
HTTPAnswer echo(const HTTPRequest& rq) {
    return {200,
            {{"Content-Type", "text/plain"}, {"X-Echo-Method", rq.method}, {"X-Multi", "a"}, {"X-Multi", "b"}},
            rq.method + " " + rq.target + " " + rq.header("x-test") + " " + rq.body};
}

class URLSessionTest : public ::testing::Test {
protected:
    // Cleared before the test as well as after it, because a leftover value such as tls.caFile
    // would change which anchors a request uses.
    void SetUp() override { platform::Settings::shared().reset(); }
    void TearDown() override { platform::Settings::shared().reset(); }

    // Starts a TLS server whose certificate carries the given names. Without a signer the
    // fixture's CA issues it, so it chains to the anchors request() sets; another signer or
    // another name makes verification fail.
    std::unique_ptr<TestHTTPServer> tlsServer(HTTPHandler handler = echo, std::vector<std::string> names = {"127.0.0.1"},
                                              const TestCA* signer = nullptr) {
        TestHTTPServer::Options o;
        o.tls = true;
        o.identity = (signer ? *signer : ca).issue(names);
        return std::make_unique<TestHTTPServer>(std::move(handler), std::move(o));
    }

    URLRequest request(const TestHTTPServer& server, const std::string& path = "/hello") {
        URLRequest rq;
        rq.url = server.baseURL() + path;
        rq.caFile = ca.certificateFile();
        // Shorter than the ten seconds Outcome::wait() allows by default, so a stalled exchange
        // ends with a time-out error that the test can report.
        rq.timeoutInterval = 5;
        return rq;
    }

    // Takes the request by value, so a caller can go on using its own. The ASSERT needs a function
    // returning void, and when it fails it leaves run() alone: the calling test carries on with
    // its next line.
    void run(URLRequest rq, Outcome& out) {
        auto task = platform::URLSession::shared().dataTask(std::move(rq), out.completion());
        task->resume();
        ASSERT_TRUE(out.wait());
        EXPECT_EQ(out.calls, 1);
        // The handle is held until here because the state is read after the completion has run.
        EXPECT_EQ(task->state(), platform::URLSessionTask::State::Completed);
    }

    // GoogleTest builds a new fixture object for every test, so no two tests share a CA.
    TestCA ca;
};

TEST_F(URLSessionTest, GetOverTLSWithAnchorsFromRequestOrSettings) {
    auto server = tlsServer();
    for (bool fromSettings : {false, true}) {
        SCOPED_TRACE(fromSettings ? "anchors from tls.caFile" : "anchors from the request");
        URLRequest rq = request(*server, "/hello?x=1");
        rq.headers = {{"X-Test", "42"}};
        if (fromSettings) {
            // Unset is not the same as empty: an unset caFile falls back to the tls.caFile
            // setting, while "" selects the system store, as the failure table below shows.
            rq.caFile.reset();
            platform::Settings::shared().set("tls.caFile", ca.certificateFile());
        }
        Outcome out;
        run(rq, out);
        // The streamed text is evaluated only when the check fails, and then error is not null.
        ASSERT_EQ(out.error, nullptr) << out.error->description();
        EXPECT_EQ(out.response.statusCode, 200);
        // The trailing space is echo()'s separator before an empty body.
        EXPECT_EQ(out.response.body, "GET /hello?x=1 42 ");
        EXPECT_EQ(out.response.header("x-echo-method"), "GET");
        // Looked up in another case than it was sent in, and the two values come back joined in
        // order as "a, b".
        EXPECT_EQ(out.response.header("X-MULTI"), "a, b");
        EXPECT_EQ(out.response.url, server->baseURL() + "/hello?x=1");
        EXPECT_NE(out.thread, std::this_thread::get_id());
    }
}

TEST_F(URLSessionTest, PostSendsMethodHeadersAndBody) {
    auto server = tlsServer();
    URLRequest rq = request(*server, "/submit");
    rq.method = "POST";
    rq.headers = {{"X-Test", "t"}, {"Content-Type", "application/json"}};
    rq.body = std::string(5000, 'b');  // large enough that curl would ask for 100-continue
    Outcome out;
    run(rq, out);
    ASSERT_EQ(out.error, nullptr);
    // Must stop the test on failure, since the next line indexes the first request.
    ASSERT_EQ(server->requestCount(), 1u);
    HTTPRequest got = server->requests()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.header("content-type"), "application/json");
    // An absent header reads as an empty string, so this checks that no Expect header was sent
    // with the 5000-byte body.
    EXPECT_EQ(got.header("expect"), "");
    EXPECT_EQ(got.body, rq.body);
}

// Only a failed exchange sets error. A 500 that arrives whole is delivered as a response, with its
// body.
TEST_F(URLSessionTest, HTTPErrorStatusIsAnAnswerNotAnError) {
    auto server = tlsServer();
    server->setFault(Fault::Status500);
    Outcome out;
    run(request(*server), out);
    ASSERT_EQ(out.error, nullptr);
    EXPECT_EQ(out.response.statusCode, 500);
    EXPECT_NE(out.response.body.find("internal error"), std::string::npos);
}

TEST_F(URLSessionTest, TransportFailuresCompleteOnceWithAnError) {
    // Declared ahead of the table because a row's closure refers to it when the loop runs.
    TestCA strangerCA("Stranger CA");
    struct Case {
        const char* name;
        // A factory and not a server, so that a server starts only for its own row and its faults
        // and request count stay apart from the others.
        std::function<std::unique_ptr<TestHTTPServer>()> makeServer;
        // Null where the default request will do; the loop tests for that, since calling an empty
        // std::function throws.
        std::function<void(URLRequest&)> adjust;
        std::int64_t code;
        // Whether the server counted a request before the failure. It separates failures in
        // connecting or verifying from those that come after the request was sent.
        bool reachesServer;
    };
    const std::vector<Case> cases = {
        {"server down",
         [&] {
             auto s = tlsServer();
             // Stopped after it was created, so request() can still build a URL from it although
             // nothing accepts connections there.
             s->stop();
             return s;
         },
         nullptr, URLError::kCannotConnectToHost, false},
        {"answer slower than the time-out",
         [&] {
             auto s = tlsServer();
             s->setFault(Fault::Delay);
             // Far above the row's 0.3-second time-out, so the time-out ends the exchange first.
             s->setDelaySeconds(5);
             return s;
         },
         [](URLRequest& rq) { rq.timeoutInterval = 0.3; }, URLError::kTimedOut, true},
        {"closed without an answer",
         [&] {
             auto s = tlsServer();
             s->setFault(Fault::CloseWithoutAnswer);
             return s;
         },
         nullptr, URLError::kNetworkConnectionLost, true},
        {"certificate for another host", [&] { return tlsServer(echo, {TestCA::kOtherHost}); }, nullptr,
         URLError::kServerCertificateUntrusted, false},
        {"certificate from an untrusted CA", [&] { return tlsServer(echo, {"127.0.0.1"}, &strangerCA); }, nullptr,
         URLError::kServerCertificateUntrusted, false},
        {"test CA not in the system store", [&] { return tlsServer(); }, [](URLRequest& rq) { rq.caFile = ""; },
         URLError::kServerCertificateUntrusted, false},
        {"unreadable anchors file", [&] { return tlsServer(); },
         [](URLRequest& rq) { rq.caFile = "/nonexistent/pirelox/ca.pem"; }, URLError::kSecureConnectionFailed, false},
        {"answer larger than allowed", [&] { return tlsServer(); }, [](URLRequest& rq) { rq.maxBodyBytes = 4; },
         URLError::kDataLengthExceedsMaximum, true},
        {"unknown interface", [&] { return tlsServer(); }, [](URLRequest& rq) { rq.interfaceName = "if!nosuch0"; },
         URLError::kNotConnectedToInternet, false},
        {"not http", [&] { return tlsServer(); }, [](URLRequest& rq) { rq.url = "ftp://127.0.0.1/x"; },
         URLError::kUnsupportedURL, false},
        {"answer that is not HTTP",
         [&] {
             auto s = tlsServer();
             s->setRawAnswer(std::string("SSH-2.0-garbage\r\n\r\n") + std::string(4096, '\x01'));
             s->setFault(Fault::RawAnswer);
             return s;
         },
         nullptr, URLError::kBadServerResponse, true},
        {"line break in a header", [&] { return tlsServer(); },
         [](URLRequest& rq) { rq.headers = {{"X-Test", "a\r\nX-Injected: 1"}}; }, URLError::kBadURL, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = c.makeServer();
        // Starts from a request that would succeed, so the row's server or its single change is
        // what causes the failure.
        URLRequest rq = request(*server);
        if (c.adjust) c.adjust(rq);
        Outcome out;
        run(rq, out);
        ASSERT_NE(out.error, nullptr);
        EXPECT_EQ(out.error->domain(), URLError::kDomain);
        EXPECT_EQ(out.error->code(), c.code) << out.error->description();
        // No partial response leaks out with an error. In the oversized row echo() answers 200
        // with 12 bytes against a limit of 4, yet the status stays 0.
        EXPECT_EQ(out.response.statusCode, 0);
        EXPECT_NE(out.thread, std::this_thread::get_id());
        // A peer that fails verification never sees the request.
        EXPECT_EQ(server->requestCount() > 0, c.reachesServer);
        // A task that timed out has let go of its connection: the server holding its answer sees it end.
        if (c.code == URLError::kTimedOut) {
            EXPECT_TRUE(server->waitForAbandoned(1, 5));
        }
    }
}

TEST_F(URLSessionTest, RedirectsFollowedOrReported) {
    // The handler below refers to this pointer and reads it when a request arrives, so it may be
    // filled after the TLS server starts but must be set before /downgrade is fetched. Being
    // declared first, it is also destroyed last, after the server whose handler uses it.
    std::unique_ptr<TestHTTPServer> plain;
    auto server = tlsServer([&](const HTTPRequest& rq) {
        if (rq.path() == "/from") return HTTPAnswer{302, {{"Location", "/to"}}, ""};
        if (rq.path() == "/downgrade") return HTTPAnswer{302, {{"Location", plain->baseURL() + "/to"}}, ""};
        return echo(rq);
    });
    plain = std::make_unique<TestHTTPServer>(echo);

    Outcome followed;
    run(request(*server, "/from"), followed);
    ASSERT_EQ(followed.error, nullptr);
    EXPECT_EQ(followed.response.statusCode, 200);
    // After a followed redirect the response carries the final URL, not the requested one.
    EXPECT_EQ(followed.response.url, server->baseURL() + "/to");
    EXPECT_EQ(followed.response.body, "GET /to  ");

    URLRequest rq = request(*server, "/from");
    rq.followRedirects = false;
    Outcome reported;
    run(rq, reported);
    ASSERT_EQ(reported.error, nullptr);
    EXPECT_EQ(reported.response.statusCode, 302);
    // redirectLocation is resolved against the request's URL, while the header keeps the relative
    // text the server sent.
    EXPECT_EQ(reported.response.redirectLocation, server->baseURL() + "/to");
    EXPECT_EQ(reported.response.header("location"), "/to");

    // An https exchange is never carried on in the clear.
    Outcome downgrade;
    run(request(*server, "/downgrade"), downgrade);
    ASSERT_NE(downgrade.error, nullptr);
    // The error alone would not show this: the plain server must not have received the request at
    // all.
    EXPECT_EQ(plain->requestCount(), 0u);
}

// Reuse is asked for per request: such requests share a connection kept alive, others get one of
// their own. A connection is reused only by a request with the same trust settings; any other gets a
// new connection, which the trust evaluation judges. A kept connection that no request takes soon is
// closed.
TEST_F(URLSessionTest, ConnectionsAreReusedOnlyWhenAskedAndWithTheSameTrust) {
    TestHTTPServer::Options o;
    o.tls = true;
    // Without this the server's side would not hold connections open, and the counts below could
    // not show any reuse.
    o.keepAlive = true;
    o.identity = ca.issue({"127.0.0.1"});
    TestHTTPServer server(echo, o);
    // A grace no slow run outlasts; closeIdleConnections() ends it.
    platform::Settings::shared().set("net.keepAliveSeconds", "60");
    // Closes kept connections even when an ASSERT leaves the test early. It is declared after the
    // server, so it runs before the server is destroyed.
    struct CloseKept {
        ~CloseKept() { platform::URLSession::closeIdleConnections(); }
    } closeKept;
    TestCA stranger("Stranger CA");
    // Issued for the same address but with a different key, so as a pin it cannot match the
    // server's certificate.
    const std::string otherKey = stranger.issue({"127.0.0.1"}).certificatePEM;
    // Sends one request and returns its error code, 0 for success or -1 if nothing completed in
    // ten seconds. It does not use run(), whose wait also drains the global queue, where kept
    // connections are closed.
    auto send = [&](bool reuse, const std::function<void(URLRequest&)>& change) -> std::int64_t {
        URLRequest rq = request(server);
        rq.reuseConnection = reuse;
        if (change) change(rq);
        Outcome out;
        auto task = platform::URLSession::shared().dataTask(std::move(rq), out.completion());
        task->resume();
        // Only the answer is awaited: the next request follows within the grace a kept connection has.
        std::unique_lock lk(out.mutex);
        if (!out.cv.wait_for(lk, std::chrono::seconds(10), [&] { return out.calls > 0; })) return -1;
        // Read directly because the lock is held here; errorCode() would lock the same mutex
        // again.
        return out.error ? out.error->code() : 0;
    };
    EXPECT_EQ(send(false, nullptr), 0);
    EXPECT_EQ(send(false, nullptr), 0);
    EXPECT_EQ(server.connectionCount(), 2u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(send(true, nullptr), 0);
    // Two unshared connections plus one for all three reusing requests: 2 + 1 = 3. The first two
    // were not kept for later use.
    EXPECT_EQ(server.connectionCount(), 3u);

    struct Case {
        const char* name;
        std::function<void(URLRequest&)> change;
        std::int64_t code;
    };
    const Case cases[] = {
        {"anchors of another CA", [&](URLRequest& rq) { rq.caFile = stranger.certificateFile(); },
         URLError::kServerCertificateUntrusted},
        {"a pin of another key", [&](URLRequest& rq) { rq.pinnedCertificatePEM = otherKey; },
         URLError::kServerCertificateUntrusted},
        {"the system store", [&](URLRequest& rq) { rq.caFile = ""; }, URLError::kServerCertificateUntrusted},
    };
    std::size_t connections = server.connectionCount();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(true, c.change), c.code);
        // Raised before the comparison, so the rows expect 4, 5 and 6: a refused request still
        // costs a connection of its own.
        EXPECT_EQ(server.connectionCount(), ++connections);
    }
    // The kept connection still serves the first settings.
    EXPECT_EQ(send(true, nullptr), 0);
    EXPECT_EQ(server.connectionCount(), connections);
    // 2 + 3 + 1 requests. The three refused ones opened connections but never sent anything over
    // them.
    EXPECT_EQ(server.requestCount(), 6u);

    platform::URLSession::closeIdleConnections();
    EXPECT_EQ(send(true, nullptr), 0);
    // The seventh connection, since closeIdleConnections() dropped the kept one.
    EXPECT_EQ(server.connectionCount(), ++connections);

    // Past its grace a kept connection is closed, by work that the global queue waits for.
    platform::URLSession::closeIdleConnections();
    // Applies to connections kept from now on. The one kept under the 60-second grace was closed
    // just above, so it cannot serve the next request.
    platform::Settings::shared().set("net.keepAliveSeconds", "0");
    EXPECT_EQ(send(true, nullptr), 0);
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(5));
    EXPECT_EQ(send(true, nullptr), 0);
    // connections is 7 here. The first send opens the eighth, which is closed while the queue
    // drains, so the second send needs a ninth.
    EXPECT_EQ(server.connectionCount(), connections + 2);
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(5));
}

TEST_F(URLSessionTest, PinnedCertificateNarrowsTrust) {
    ServerIdentity identity = ca.issueForLoopback();
    TestHTTPServer server(echo, {true, identity});
    // Same CA and same name as the server's certificate, so the anchors would accept either; only
    // the pin can tell them apart.
    ServerIdentity sameNameOtherKey = ca.issueForLoopback();
    struct Case {
        const char* name;
        std::string pin;
        bool succeeds;
    };
    for (const Case& c : {Case{"the server's certificate", identity.certificatePEM, true},
                          Case{"another certificate from the same CA", sameNameOtherKey.certificatePEM, false},
                          Case{"an unreadable pin", "not a certificate", false}}) {
        SCOPED_TRACE(c.name);
        URLRequest rq = request(server);
        rq.pinnedCertificatePEM = c.pin;
        Outcome out;
        run(rq, out);
        // The unreadable pin has to fail the request, and not be treated as if no pin were set.
        EXPECT_EQ(out.error == nullptr, c.succeeds);
    }
    // The pin does not replace the anchors: a matching pin on an untrusted chain still fails.
    URLRequest rq = request(server);
    rq.pinnedCertificatePEM = identity.certificatePEM;
    rq.caFile = "";
    Outcome out;
    run(rq, out);
    ASSERT_NE(out.error, nullptr);
    EXPECT_EQ(out.error->code(), URLError::kServerCertificateUntrusted);
}

// interfaceName takes a local address as well as a name. The failure table holds the counterpart,
// an interface that does not exist.
TEST_F(URLSessionTest, InterfaceBindingByAddress) {
    auto server = tlsServer();
    URLRequest rq = request(*server);
    rq.interfaceName = "127.0.0.1";
    Outcome out;
    run(rq, out);
    EXPECT_EQ(out.error, nullptr);
}

TEST_F(URLSessionTest, PlainHTTPWorks) {
    TestHTTPServer server(echo);
    // Built without request(), so it relies on the defaults: the method is GET, and no anchors are
    // named because nothing is verified.
    URLRequest rq;
    rq.url = server.baseURL() + "/p";
    Outcome out;
    run(rq, out);
    ASSERT_EQ(out.error, nullptr);
    EXPECT_EQ(out.response.body, "GET /p  ");
}

TEST_F(URLSessionTest, CancelEndsARunningExchangePromptly) {
    auto server = tlsServer();
    server->setFault(Fault::Delay);
    // Delay and time-out are both 30 seconds, so within the limits checked below only the cancel
    // can end the exchange.
    server->setDelaySeconds(30);
    URLRequest rq = request(*server);
    rq.timeoutInterval = 30;
    Outcome out;
    auto task = platform::URLSession::shared().dataTask(rq, out.completion());
    task->resume();
    // Cancelling before the server has the request would exercise a different path, the one the
    // next test covers.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->requestCount() == 1; }));
    auto start = std::chrono::steady_clock::now();
    task->cancel();
    ASSERT_TRUE(out.wait(5));
    // The measured span includes the queue drain inside wait(), and still has to stay far below
    // the 30-second delay.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.errorCode(), URLError::kCancelled);
    // The connection closed with the cancel: the server holding its answer sees it end.
    EXPECT_TRUE(server->waitForAbandoned(1, 5));
    // Both calls come after completion and must have no effect. The queue is drained before
    // counting, so a late second completion would be seen.
    task->cancel();
    task->resume();
    ASSERT_TRUE(platform::dispatch::waitForGlobalQueue(5));
    EXPECT_EQ(out.calls, 1);
}

TEST_F(URLSessionTest, CancelBeforeResumeCompletesOnceWithoutSending) {
    auto server = tlsServer();
    Outcome out;
    auto task = platform::URLSession::shared().dataTask(request(*server), out.completion());
    task->cancel();
    task->resume();
    ASSERT_TRUE(out.wait());
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.errorCode(), URLError::kCancelled);
    // Even though nothing was sent, the completion must not run inside cancel() or resume().
    EXPECT_NE(out.thread, std::this_thread::get_id());
    // Counts connections and not requests, so even a handshake without a request would fail the
    // test.
    EXPECT_EQ(server->connectionCount(), 0u);
}

TEST_F(URLSessionTest, ManyConcurrentTasksEachCompleteOnce) {
    auto server = tlsServer();
    constexpr int kTasks = 24;
    std::vector<std::unique_ptr<Outcome>> outs;
    for (int i = 0; i < kTasks; ++i) {
        // Held by pointer because the completion refers to the Outcome's address, which must not
        // change as the vector grows.
        outs.push_back(std::make_unique<Outcome>());
        // The task handle is dropped as soon as resume() returns, so the exchange has to reach its
        // end without the caller keeping it alive.
        platform::URLSession::shared().dataTask(request(*server, "/n" + std::to_string(i)), outs.back()->completion())->resume();
    }
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(outs[i]->wait());
        EXPECT_EQ(outs[i]->calls, 1);
        // The index in the path shows that an answer reached its own task and was not swapped with
        // a concurrent one.
        EXPECT_EQ(outs[i]->response.body, "GET /n" + std::to_string(i) + "  ");
    }
}

}  // namespace
