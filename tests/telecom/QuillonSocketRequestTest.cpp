#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "carriers/china-telecom/QuillonLibLog.h"
#include "carriers/china-telecom/QuillonParasUtil.h"
#include "carriers/china-telecom/SocketHttpRequest/QuillonAsyncSocket.h"
#include "carriers/china-telecom/SocketHttpRequest/QuillonSocketRequest.h"
#include "platform/foundation/UserDefaults.h"
#include "telecom/TelecomFixture.h"

using gateways::HTTPAnswer;
using gateways::TelecomGateway;
using platform::Dictionary;
using namespace telecomtest;

namespace {

class QuillonSocketRequestTest : public TelecomFixture {
protected:
    // Goes straight to the user defaults, so a new level applies to the runs that follow although
    // SetUp has already built the SDK object.
    static void setLevel(const std::string& level) {
        platform::UserDefaults::standardUserDefaults().setString(level, kQuillonLogLevelKey);
    }
};

TEST_F(QuillonSocketRequestTest, TheLogLevelDecidesWhichOutcomesAreRecorded) {
    // Has to come before the first setLevel, which would overwrite the default that this line
    // looks at.
    EXPECT_EQ(QuillonParasUtil::logLevel(), "ALL") << "the facade stores ALL when no level is set";
    // ALL keeps both outcomes and ERROR only failures. OFF is tried with a failure because that is
    // the outcome ERROR would still have kept.
    struct Case {
        const char* level;
        bool fail;
        bool recorded;
    } cases[] = {{"ALL", false, true}, {"ALL", true, true}, {"ERROR", false, false}, {"ERROR", true, true}, {"OFF", true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.level) + (c.fail ? " failure" : " success"));
        setLevel(c.level);
        // The script holds a reference to the table row, not to a copy; the table is local to the
        // whole test and so outlives every run that uses it.
        gateway_->setPreAuthScript([&](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
            return c.fail ? TelecomGateway::resultAnswer(103, "refused") : g.successAnswer(pa.randomKey);
        });
        // Earlier rows leave their records behind: the three recorded rows add one each, so a
        // fixed expected count would fit only one row.
        const std::size_t before = QuillonLibLog::storedRecords().size();
        run(Route::Socket);
        const auto records = QuillonLibLog::storedRecords();
        ASSERT_EQ(records.size(), before + (c.recorded ? 1 : 0));
        // With nothing added, back() would return the record of an earlier row and the checks
        // below would test the wrong run.
        if (!c.recorded) continue;
        const Dictionary& r = records.back();
        EXPECT_EQ(platform::stringValue(r, "api"), "preauth");
        // The record carries the gateway's own result code, 103 for the refusal, and 0 with an
        // empty message for a success.
        EXPECT_EQ(r.at("rt").asInteger(), c.fail ? 103 : 0);
        EXPECT_EQ(platform::stringValue(r, "msg"), c.fail ? "refused" : "");
        EXPECT_EQ(platform::stringValue(r, "ot"), "0");
        EXPECT_FALSE(platform::stringValue(r, "ri").empty());
        EXPECT_TRUE(r.at("tt").isInteger());
    }
    // Nothing sensitive reaches the record file.
    std::ifstream in(*QuillonLibLog::errorFilePath());
    // The raw text is searched, not the parsed records, so a leak in any field or key would show.
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(file.find("CTAC-"), std::string::npos);
    EXPECT_EQ(file.find("encKey"), std::string::npos);
    EXPECT_EQ(file.find("sign="), std::string::npos);
}

TEST_F(QuillonSocketRequestTest, TheFailedFirstOfTwoRedirectAddressesIsNotRecorded) {
    setLevel("ALL");
    // The index given to redirectURL comes back as r.index, which is how the redirect script below
    // knows which of the two addresses is being called.
    gateway_->setPreAuthScript([](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
        return TelecomGateway::answer30002(pa.randomKey, R"({"urls":[")" + g.redirectURL(g.baseURL(true), pa.randomKey, 1) + R"(",")" +
                                                             g.redirectURL(g.baseURL(true), pa.randomKey, 2) + R"("]})");
    });
    // Two different codes make the failures distinguishable: 201 reaching the caller or the record
    // would mean that the first address had ended the run.
    gateway_->setRedirectScript([](TelecomGateway&, const TelecomGateway::Redirect& r) {
        return TelecomGateway::resultAnswer(r.index == 1 ? 201 : 202, "redirect failed");
    });
    const std::size_t before = QuillonLibLog::storedRecords().size();
    auto out = run(Route::Socket);
    expectFailure(*out, 202, 2.0);
    const auto records = QuillonLibLog::storedRecords();
    // The answer 30002 and the first address leave no record; the second address does.
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().at("rt").asInteger(), 202);
    // The tag is read through a static accessor, so a value left over from the first address would
    // still be there for the next run.
    EXPECT_EQ(QuillonParasUtil::getQuillonIRFirstUrlReqTag(), "");
}

TEST_F(QuillonSocketRequestTest, RequestLineAndHeadersAsSent) {
    // The same flag picks the server whose port the Host header is compared with below; the two
    // have to stay in step.
    gateway_->installSettings(false);
    run(Route::Socket);
    const auto pa = gateway_->preAuths().back();
    EXPECT_EQ(pa.http.method, "GET");
    EXPECT_EQ(pa.http.path(), "/auth/preauth.do");
    // The port belongs in the Host value because the loopback server does not listen on the
    // scheme's default one.
    EXPECT_EQ(pa.http.header("host"), "127.0.0.1:" + std::to_string(gateway_->server(false).port()));
    EXPECT_EQ(pa.http.header("deviceId"), QuillonParasUtil::getLibLogDeviceId());
    EXPECT_FALSE(pa.http.header("reqId").empty());
}

TEST_F(QuillonSocketRequestTest, AnAddressThatCannotBeUsedAnswersOnce) {
    // The line break would end the request line early and add a header of its own. Rows two and
    // three share the dead port 1, so 80001 instead of 80002 shows that the path is turned down
    // before a failed connection can decide the answer.
    struct Case {
        const char* name;
        std::string host, path;
        std::int64_t code;
    } cases[] = {
        {"no host: the socket refuses, the time-out answers", "", "/auth/preauth.do", 80000},
        {"line break in the path", "127.0.0.1", "/a\r\nX-Injected: 1", 80001},
        {"nobody listens", "127.0.0.1", "/auth/preauth.do", 80002},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto request = QuillonSocketRequest::create();
        request->setHost(c.host);
        request->setPath(c.path);
        request->setPort(1);  // nothing listens on port 1
        // The row without a host has to sit out this whole time-out, and the 0.8 second limit
        // below leaves it half a second of slack.
        request->setTotalTimeoutInterval(0.3);
        request->setTimeoutInterval(0.3);
        int calls = 0;
        std::int64_t code = 0;
        request->setBlock([&](const std::optional<Dictionary>& d, const platform::Bytes&, const std::optional<platform::URLResponse>&,
                              const std::shared_ptr<platform::Error>& e, const std::string&) {
            ++calls;
            EXPECT_FALSE(d);
            // Without an error the code stays 0, which matches no row, so an answer lacking one
            // fails the comparison below.
            if (e) code = e->code();
        });
        const auto start = std::chrono::steady_clock::now();
        request->getMobile("a=1");
        ASSERT_TRUE(testsupport::runMainUntil([&] { return calls > 0; }, 3.0));
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.8);
        // Gives a second answer the chance to arrive, such as the time-out firing after the
        // connection was already refused.
        testsupport::settle();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(request->hadCallback(), kQuillonCallbackDone);
    }
}

// Each socket owns its io thread and its descriptor and lets go of both when it is destroyed, so what
// a request leaves behind is whatever socket of its own is still alive.
TEST_F(QuillonSocketRequestTest, NoSocketOutlivesItsRequest) {
    using gateways::Fault;
    const auto base = QuillonParasUtil::parseURL(gateway_->baseURL(true) + "/auth/preauth.do");
    ASSERT_TRUE(base);
    // Each fault ends the request by another path: a normal answer, a reset, a close without an
    // answer, and the total time-out. The clean-up has to happen on all four.
    for (Fault fault : {Fault::None, Fault::Reset, Fault::CloseWithoutAnswer, Fault::Delay}) {
        SCOPED_TRACE(static_cast<int>(fault));
        gateway_->server(true).setFault(fault);
        gateway_->server(true).setDelaySeconds(0.3);  // past the total time-out below
        auto request = QuillonSocketRequest::create();
        request->setSECURE_CONNECTION(true);
        request->setHost(base->host);
        request->setPath(base->path);
        request->setPort(base->port);
        request->setTimeoutInterval(2.0);
        // The total of 0.2 seconds runs out before the 0.3 second delay does, while the other
        // time-out of 2.0 is too long to take part.
        request->setTotalTimeoutInterval(0.2);
        int calls = 0;
        request->setBlock([&](const std::optional<Dictionary>&, const platform::Bytes&, const std::optional<platform::URLResponse>&,
                              const std::shared_ptr<platform::Error>&, const std::string&) { ++calls; });
        request->getMobile("a=1");
        // Taken right after the start and held weakly, so the test observes the socket without
        // keeping it alive.
        std::weak_ptr<QuillonAsyncSocket> socket = request->asyncSocket();
        ASSERT_FALSE(socket.expired());
        ASSERT_TRUE(testsupport::runMainUntil([&] { return calls > 0; }, 5.0));
        // Settled: the socket goes with the delivery, while the request itself is still held.
        EXPECT_TRUE(testsupport::waitUntil([&] { return socket.expired(); }, 3.0));
        // With the last owner gone the request must go too; a callback or timer still holding it
        // would keep this pointer alive.
        std::weak_ptr<QuillonSocketRequest> weakRequest = request;
        request.reset();
        EXPECT_TRUE(testsupport::waitUntil([&] { return weakRequest.expired(); }, 3.0));
        EXPECT_EQ(calls, 1);
    }
    gateway_->server(true).setFault(Fault::None);
}

// An owner that gives up on a request cancels it: the connection ends at once (the silent server sees
// it), the callback never runs, the socket goes; a request cancelled before it starts never connects.
TEST_F(QuillonSocketRequestTest, ACancelledRequestLetsGoOfItsConnectionWithoutAnswering) {
    const auto base = QuillonParasUtil::parseURL(gateway_->baseURL(true) + "/auth/preauth.do");
    ASSERT_TRUE(base);
    auto& server = gateway_->server(true);
    server.setFault(gateways::Fault::Delay);
    // Neither this delay nor the 30 second time-outs below can end the connection within the
    // test's waits, which leaves cancel() as the only cause.
    server.setDelaySeconds(3600);
    // Shared and atomic, so a callback that arrived late or on another thread would still have a
    // valid counter to raise.
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto make = [&] {
        auto request = QuillonSocketRequest::create();
        request->setSECURE_CONNECTION(true);
        request->setHost(base->host);
        request->setPath(base->path);
        request->setPort(base->port);
        request->setTimeoutInterval(30);
        request->setTotalTimeoutInterval(30);
        request->setBlock([calls](const std::optional<Dictionary>&, const platform::Bytes&, const std::optional<platform::URLResponse>&,
                                  const std::shared_ptr<platform::Error>&, const std::string&) { ++*calls; });
        return request;
    };
    auto request = make();
    request->getMobile("a=1");
    // Cancelling only after the server has the request makes sure that a live connection is hit,
    // not one still being set up.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() == 1; }, 20));
    std::weak_ptr<QuillonAsyncSocket> socket = request->asyncSocket();
    request->cancel();
    EXPECT_TRUE(server.waitForAbandoned(1, 10));
    EXPECT_TRUE(testsupport::runMainUntil([&] { return socket.expired(); }, 10));
    // A repeated cancel must change nothing; the zero count at the end covers it as well.
    request->cancel();

    auto unstarted = make();
    unstarted->cancel();
    unstarted->getMobile("a=1");
    EXPECT_FALSE(unstarted->asyncSocket());
    testsupport::settle();
    EXPECT_EQ(calls->load(), 0);
    // Both requests are covered by this total: the first one's connection is the only one the
    // server saw.
    EXPECT_EQ(server.connectionCount(), 1u);
    server.setFault(gateways::Fault::None);
}

TEST_F(QuillonSocketRequestTest, ATrustRefusedByTheDelegateClosesTheConnection) {
    // The callbacks may come from the socket's io thread while the test thread polls, so the mutex
    // guards all three results.
    struct Refusing : QuillonAsyncSocketDelegate {
        std::mutex m;
        std::shared_ptr<platform::Error> error;
        bool disconnected = false;
        bool secured = false;
        void socketDidReceiveTrust(QuillonAsyncSocket&, std::shared_ptr<const QuillonServerTrust> trust,
                                   std::function<void(bool)> completion) override {
            // The chain itself is sound: the handshake checked it and so does the evaluation.
            EXPECT_EQ(trust->evaluate(), QuillonServerTrust::Result::Unspecified);
            completion(false);
        }
        void socketDidSecure(QuillonAsyncSocket&) override {
            std::lock_guard lk(m);
            secured = true;
        }
        void socketDidDisconnect(QuillonAsyncSocket&, const std::shared_ptr<platform::Error>& e) override {
            std::lock_guard lk(m);
            error = e;
            disconnected = true;
        }
    };
    auto delegate = std::make_shared<Refusing>();
    auto sock = QuillonAsyncSocket::create(delegate, nullptr);
    ASSERT_TRUE(sock->connectToHost("127.0.0.1", gateway_->server(true).port(), 1.0, nullptr));
    sock->startTLS({true, "127.0.0.1"});
    // Handed over without waiting for the handshake, so data is already pending when the delegate
    // refuses; the request count of 0 at the end shows that no request came of it.
    sock->writeData(platform::Bytes{'G', 'E', 'T'}, -1, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        std::lock_guard lk(delegate->m);
        return delegate->disconnected;
    }));
    std::lock_guard lk(delegate->m);
    EXPECT_FALSE(delegate->secured);
    ASSERT_TRUE(delegate->error);
    // The refusal has to surface as a TLS error, so that the owner can tell it from a connection
    // the peer closed.
    EXPECT_EQ(delegate->error->code(), QuillonAsyncSocket::TLSError);
    EXPECT_EQ(gateway_->server(true).requestCount(), 0u);
}

}  // namespace

// Port 0 in an address, like no port, is the scheme's own.
TEST(QuillonAddressTest, PortZeroIsTheSchemesPort) {
    for (const auto& [url, port] : std::vector<std::pair<std::string, int>>{
             {"https://h:0/p?a=1", 443}, {"http://h:0/p", 80}, {"https://h/p", 443}, {"https://h:8443/p", 8443}}) {
        const auto parsed = QuillonParasUtil::parseURL(url);
        ASSERT_TRUE(parsed) << url;
        EXPECT_EQ(parsed->effectivePort(), port) << url;
    }
    EXPECT_FALSE(QuillonParasUtil::parseURL("https://h:65536/p"));
}
