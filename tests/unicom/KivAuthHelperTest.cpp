// The China Unicom client end to end against the loopback gateway: both routes, the answer's
// decoding, the faults of a misbehaving gateway, and the reports to the log service.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "UnicomTestSupport.h"
#include "carriers/china-unicom/KivAuthHelper.h"
#include "carriers/china-unicom/KivMultConfig.h"
#include "carriers/china-unicom/KivNetHelper.h"
#include "carriers/china-unicom/KivUpload.h"
#include "gateways/UnicomGateway.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "support/TempHome.h"
#include "support/TestSupport.h"

using gateways::Fault;
using gateways::HTTPAnswer;
using gateways::UnicomGateway;
using platform::Dictionary;

namespace {

// Listener results, each with the time it arrived and whether it came on the main thread.
struct Answers {
    // Held through a shared pointer so that a listener called after its Answers object is gone
    // still has somewhere valid to write.
    struct State {
        std::mutex mutex;
        std::vector<Dictionary> list;
        std::vector<double> times;
        bool allOnMain = true;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    KivAuthHelper::Listener listener() {
        // The lambda copies the pointer to the state and not `this`, which also lets an Answers
        // object be copied or moved while runs are going on.
        auto s = state;
        return [s](const Dictionary& d) {
            std::lock_guard lk(s->mutex);
            // One answer off the main thread turns the flag false for good, whatever thread later
            // ones use.
            s->allOnMain = s->allOnMain && platform::dispatch::MainQueue::isMainThread();
            s->list.push_back(d);
            s->times.push_back(platform::Clock::monotonic());
        };
    }
    std::size_t size() const {
        std::lock_guard lk(state->mutex);
        return state->list.size();
    }
    // Runs the main queue until `n` answers are in.
    bool waitFor(std::size_t n, double seconds = 8.0) {
        return testsupport::runMainUntil([&] { return size() >= n; }, seconds);
    }
    Dictionary at(std::size_t i) const {
        std::lock_guard lk(state->mutex);
        // Past the end this yields an empty dictionary, so a missing answer shows up as a failed
        // comparison and not as a crash. timeAt() differs: it throws.
        return i < state->list.size() ? state->list[i] : Dictionary{};
    }
    double timeAt(std::size_t i) const {
        std::lock_guard lk(state->mutex);
        return state->times.at(i);
    }
};

std::string code(const Dictionary& d) { return platform::stringValue(d, "resultCode"); }
std::string msg(const Dictionary& d) { return platform::stringValue(d, "resultMsg"); }

class KivAuthHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        gateway = std::make_unique<UnicomGateway>();
        gateway->installSettings();
        // Loopback stands in for the mobile interface, so that traffic tied to that interface can
        // still reach the gateway on this machine.
        platform::Settings::shared().set("net.cellularInterface", "lo");
        // The helper is a singleton that lives on from test to test, so each test initialises it
        // again once its own gateway settings are in place.
        KivAuthHelper::getInstance().initWithAppId(UnicomGateway::kAppId, UnicomGateway::kAppSecret);
    }
    void TearDown() override {
        // A run still going would outlive its gateway and carry on into the next test through the
        // shared helper, so the count has to reach zero before anything is taken down.
        EXPECT_TRUE(testsupport::runMainUntil([] { return KivAuthHelper::runsInFlight() == 0; }, 10));
        gateway.reset();
        UnicomGateway::removeSettings();
        // This key was set by SetUp itself and not by installSettings, so it is removed
        // separately.
        platform::Settings::shared().remove("net.cellularInterface");
        // Reports still in flight land on a server that is gone; let the main queue settle.
        platform::dispatch::MainQueue::shared().drain();
    }

    // One access-code run; answers its listener dictionary.
    Dictionary run(int netType, double timeout = 4, int type = 1) {
        // Type 0 goes through mobileAuth and type 3 through login; any other value, including the
        // default 1, asks for an access code. Net type 0 takes the HTTPS route, 1 the socket
        // route.
        Answers answers;
        auto& helper = KivAuthHelper::getInstance();
        if (type == 0) helper.mobileAuth(timeout, netType, answers.listener());
        else if (type == 3) helper.login(timeout, netType, answers.listener());
        else helper.getAccessCode(timeout, netType, answers.listener());
        // Waits four seconds beyond the run's own time-out, so that a late answer is still
        // collected and can be judged by the caller.
        EXPECT_TRUE(answers.waitFor(1, timeout + 4));
        // Exactly one answer: nothing more arrives once what is queued has run.
        testsupport::settle();
        EXPECT_EQ(answers.size(), 1u);
        EXPECT_TRUE(answers.state->allOnMain);
        return answers.at(0);
    }

    // Reports the log service received, waiting for at least `n` on `path`.
    std::vector<std::map<std::string, std::string>> reports(const std::string& path, std::size_t n) {
        // The outcome of the wait is dropped, so the list may be shorter than `n`, or longer. It
        // holds everything since the gateway was created, which is why callers pass an earlier
        // count plus what they expect and then check the size.
        testsupport::waitUntil([&] { return gateway->reportsTo(path).size() >= n; }, 5.0);
        return gateway->reportsTo(path);
    }

    // Declared ahead of the gateway, so the home exists before SetUp runs and is destroyed after
    // the gateway.
    testsupport::TempHome home;
    std::unique_ptr<UnicomGateway> gateway;
};

}  // namespace

TEST_F(KivAuthHelperTest, AccessCodeOverBothRoutes) {
    // The value -1 is expected to behave like 1, down to the socket route's Connection header.
    for (int netType : {0, 1, -1}) {
        SCOPED_TRACE("net type " + std::to_string(netType));
        const std::size_t before = gateway->prechecks().size();
        const Dictionary d = run(netType);
        ASSERT_EQ(code(d), "0") << platform::Value(d).description();
        EXPECT_EQ(msg(d), "获取accessCode成功");
        EXPECT_EQ(platform::stringValue(d, "traceId"), "");
        const auto data = platform::Value(d)["resultData"];
        // Comparing with the code the gateway issued last proves the whole round trip: the client
        // opened the sealed answer with the session key it had sent.
        EXPECT_EQ(data["accessCode"].asString(), gateway->issuedAccessCodes().back());
        EXPECT_EQ(data["mobile"].asString(), UnicomGateway::kMobile);
        EXPECT_EQ(data["expires"].asInteger(), 600);
        // Exactly one more precheck than before, so a silent retry would be caught.
        ASSERT_EQ(gateway->prechecks().size(), before + 1);
        const auto pc = gateway->prechecks().back();
        // An empty refusal means that the gateway found nothing to object to in the request.
        EXPECT_EQ(pc.refusal, "");
        EXPECT_EQ(pc.http.method, "GET");
        EXPECT_EQ(pc.params.at("business_type"), "1");
        EXPECT_EQ(pc.params.at("client_type"), "30300");
        EXPECT_EQ(pc.params.at("version"), "4.1.3IR02B0320");
        EXPECT_EQ(pc.http.header("device_id").empty(), false);
        // Only the socket route is held to "close". For net type 0 the header is compared with
        // itself, which leaves its value open.
        EXPECT_EQ(pc.http.header("connection"), netType == 0 ? pc.http.header("connection") : "close");
    }
}

TEST_F(KivAuthHelperTest, VerificationSendsNoBusinessTypeAndTheQueryInKeyOrder) {
    // Type 0 is the verification and must leave business_type out; login, type 3, sends it and
    // serves as the contrast.
    for (int type : {0, 3}) {
        SCOPED_TRACE("type " + std::to_string(type));
        ASSERT_EQ(code(run(1, 4, type)), "0");
        const auto pc = gateway->prechecks().back();
        EXPECT_EQ(pc.params.count("business_type"), type == 0 ? 0u : 1u);
        // The names are in alphabetical order, and business_type comes first, which is why erasing
        // the first element below is enough for type 0.
        std::vector<std::string> expected{"business_type", "client_id", "client_type", "format", "fp", "key",
                                          "packname", "sign", "timeStamp", "version"};
        if (type == 0) expected.erase(expected.begin());
        // keyOrder keeps the names as they arrived, so this checks the order sent and not just
        // that each parameter is there.
        EXPECT_EQ(pc.keyOrder, expected);
    }
}

TEST_F(KivAuthHelperTest, FallbackKeyPairWhenTheCarrierKeyCannotWrap) {
    // Set after initWithAppId has run and still effective, so the key is looked up during the run.
    // Text that is no key makes the wrapping of a fresh session key fail.
    platform::Settings::shared().set("unicom.rsaPublicKey", "not a key");
    const Dictionary d = run(0);
    ASSERT_EQ(code(d), "0") << platform::Value(d).description();
    // The session key and its wrapped form must both come from the fallback pair. Mixing a fresh
    // key with the stored wrapped one would leave the gateway sealing its answer under a key the
    // client does not hold.
    EXPECT_EQ(gateway->prechecks().back().sessionKey, UnicomGateway::kFallbackSessionKey);
    EXPECT_EQ(gateway->prechecks().back().params.at("key"), platform::Settings::shared().value("unicom.fallbackWrappedKey"));
}

TEST_F(KivAuthHelperTest, AnswersOfTheGateway) {
    struct Case {
        const char* name;
        UnicomGateway::Script script;
        std::string code, msg, traceId, costCode;
    };
    // The gateway's own code does not reach the listener: "10086" and "5" both arrive as "1". Its
    // message does when there is one, otherwise a fixed text takes its place, and a trace id
    // appears only in the row that supplies one.
    const std::vector<Case> cases{
        {"gateway refusal with data", [](UnicomGateway&, const UnicomGateway::Precheck&) {
             return UnicomGateway::codeAnswer("10086", "rate limited", "trace-77"); }, "1", "rate limited", "trace-77", "02"},
        {"refusal without msg", [](UnicomGateway&, const UnicomGateway::Precheck&) {
             return UnicomGateway::codeAnswer("5", std::nullopt); }, "1", "未知错误", "", "02"},
        {"empty answer", [](UnicomGateway&, const UnicomGateway::Precheck&) { return HTTPAnswer::json(200, "{}"); },
         "1", "获取accessCode失败", "", "03"},
        {"data that is not JSON", [](UnicomGateway&, const UnicomGateway::Precheck& pc) {
             // Sealed under the right key, so opening it works and the failure comes from reading
             // the text as JSON.
             return UnicomGateway::sealedAnswer("not%20json", pc.sessionKey); }, "1", "获取accessCode失败,异常data字段", "", "01"},
        {"data under another key", [](UnicomGateway&, const UnicomGateway::Precheck&) {
             // The percent-encoded text stands for {}, which is valid JSON, so only the wrong key
             // can make this row fail. Its message differs from that of the row before.
             return UnicomGateway::sealedAnswer("%7B%7D", "FFFFFFFFFFFFFFFF"); }, "1", "sdk异常", "", ""},
        {"no access code", [](UnicomGateway&, const UnicomGateway::Precheck& pc) {
             // This one opens and parses, and fails at the last step, where the access code is
             // looked for.
             return UnicomGateway::sealedAnswer("{\"mobile\":\"1\"}", pc.sessionKey); }, "1", "accessCode为空", "", ""},
    };
    for (const auto& c : cases) {
        // The expectations are the same for both routes, so the transport must not alter how an
        // answer is judged.
        for (int netType : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " net type " + std::to_string(netType));
            gateway->setScript(c.script);
            const Dictionary d = run(netType);
            EXPECT_EQ(code(d), c.code);
            EXPECT_EQ(msg(d), c.msg);
            EXPECT_EQ(platform::stringValue(d, "traceId"), c.traceId);
            // A failure still carries resultData as an empty dictionary, so a listener can look
            // into it without checking for its presence first.
            EXPECT_TRUE(platform::Value(d)["resultData"].isDictionary());
            EXPECT_TRUE(platform::Value(d)["resultData"].asDictionary().empty());
        }
    }
}

TEST_F(KivAuthHelperTest, SocketRouteFollowsARedirectAndReportsItsHops) {
    // The id "77" travels with the redirect and has to come back as msgid in the cost report
    // below.
    gateway->setScript([](UnicomGateway& g, const UnicomGateway::Precheck& pc) { return g.redirectAnswer(pc.sessionKey, "77"); });
    for (int netType : {1, 0}) {
        SCOPED_TRACE("net type " + std::to_string(netType));
        // The count is taken anew for each route because the first route's report stays in the
        // list.
        const std::size_t costBefore = gateway->reportsTo("/logserver/account/sdknopasswdcost").size();
        const Dictionary d = run(netType);
        ASSERT_EQ(code(d), "0") << platform::Value(d).description();
        const auto accessCode = gateway->issuedAccessCodes().back();
        EXPECT_EQ(platform::Value(d)["resultData"]["accessCode"].asString(), accessCode);
        const auto cost = reports("/logserver/account/sdknopasswdcost", costBefore + 1);
        ASSERT_EQ(cost.size(), costBefore + 1);
        const auto& r = cost.back();
        EXPECT_EQ(r.at("msgid"), "77");
        EXPECT_EQ(r.at("param2"), accessCode);
        // The addresses are reported without their query, which is where the client's key and
        // signature travel.
        EXPECT_EQ(r.at("url1"), gateway->baseURL() + "/openapi/netauth/precheck/wp");
        EXPECT_EQ(r.at("url2"), gateway->baseURL() + "/openapi/netauth/hop");
        // The run made two requests, the precheck and the hop, so there is a second address and a
        // second time but no third entry.
        EXPECT_EQ(r.count("url3"), 0u);
        EXPECT_EQ(r.count("cstime2"), 1u);
    }
}

TEST_F(KivAuthHelperTest, SocketRouteReadsFramedAnswers) {
    struct Case {
        const char* name;
        bool chunked;
        std::size_t piece;
    };
    // A piece of 0 leaves the answer unsplit. The last row combines both kinds of framing, so a
    // chunk may be spread over several reads and has to be put together before it is decoded.
    for (const Case& c : {Case{"chunked", true, 0}, Case{"split across records", false, 7},
                          Case{"chunked and split", true, 5}}) {
        SCOPED_TRACE(c.name);
        // The row is copied because the script stays installed after the loop, when the temporary
        // list of rows no longer exists.
        gateway->setScript([c](UnicomGateway& g, const UnicomGateway::Precheck& pc) {
            return UnicomGateway::rawAnswer(g.successAnswer(pc.sessionKey), c.chunked, c.piece);
        });
        // The socket route reads the framing itself; the HTTPS route runs on the same bytes as a
        // check that the answer is well formed.
        for (int netType : {1, 0}) {
            const Dictionary d = run(netType);
            EXPECT_EQ(code(d), "0") << platform::Value(d).description();
        }
    }
}

// The socket route reads in one loop: an answer that arrives one byte per TLS record, in well over a
// hundred thousand records, arrives whole.
TEST_F(KivAuthHelperTest, SocketRouteTakesAnAnswerTrickledOneBytePerRecord) {
    gateway->setScript([](UnicomGateway& g, const UnicomGateway::Precheck& pc) {
        HTTPAnswer a = g.successAnswer(pc.sessionKey);
        a.body = std::string(150'000, ' ') + a.body;  // still within the cap
        return UnicomGateway::rawAnswer(a, false, 1);
    });
    const Dictionary d = run(1, 600);
    EXPECT_EQ(code(d), "0") << platform::Value(d).description();
}

TEST_F(KivAuthHelperTest, SocketRouteReadingOfRawAnswers) {
    // Without a query in this address the redirect is not followed, and the empty body of the 302
    // goes on to be read as JSON, which gives the first row its message.
    const std::string location = "Location: " + gateway->baseURL() + "/openapi/netauth/hop\r\n";
    // The rows separate framing from content. A body of {} is valid JSON, yet with a
    // Content-Length of 100 it is a format error, and so is the chunk size "zz", which is not
    // hexadecimal. A status line of one word is tolerated and ends like any answer of {}. Status
    // 500 does not hide the body either: its 29 bytes are read and the message "broken" is passed
    // on. The oversized row gives no length, so the cap has to act on the bytes actually read.
    struct Case {
        const char* name;
        std::vector<std::string> parts;
        std::string code, msg;
    } cases[] = {
        {"302 whose Location has no query is final", {"HTTP/1.1 302 Found\r\n" + location + "Content-Length: 0\r\n\r\n"},
         "1", "The data couldn't be read because it isn't in the correct format."},
        {"head without the blank line", {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"}, "1", "response format error"},
        {"nothing at all", {}, "1", "response null"},
        {"status line of one word", {"HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}"}, "1", "获取accessCode失败"},
        {"body cut short", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{}"}, "1", "response format error"},
        {"bad chunk size", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n"}, "1",
         "response format error"},
        {"answer over the size cap", {"HTTP/1.1 200 OK\r\n\r\n" + std::string(KivNetHelper::kMaxAnswerBytes + 10, ' ')}, "1",
         "response too large"},
        {"error status with the gateway's JSON", {"HTTP/1.1 500 Oops\r\nContent-Length: 29\r\n\r\n{\"code\":\"500\",\"msg\":\"broken\"}"},
         "1", "broken"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parts = c.parts;
        gateway->setScript([parts](UnicomGateway&, const UnicomGateway::Precheck&) {
            // With no parts a single empty string is sent, so the connection ends without one byte
            // of answer, and that is the "response null" row.
            return parts.empty() ? HTTPAnswer::raw({""}) : HTTPAnswer::raw(parts);
        });
        const Dictionary d = run(1, 3);
        // Code "1" also says that the run ended through its reading of the answer; a reader still
        // waiting for more bytes would have ended with the time-out's "2".
        EXPECT_EQ(code(d), c.code);
        EXPECT_EQ(msg(d), c.msg);
    }
}

TEST_F(KivAuthHelperTest, FaultsAnswerOnceWithinTheTimeOut) {
    struct Case {
        const char* name;
        std::function<void(UnicomGateway&)> setUp;
        std::string code;
    };
    const std::vector<Case> cases{
        {"silent", [](UnicomGateway& g) { g.server().setFault(Fault::Delay); g.server().setDelaySeconds(30); }, "2"},
        {"early close", [](UnicomGateway& g) { g.server().setFault(Fault::CloseWithoutAnswer); }, "1"},
        {"reset", [](UnicomGateway& g) { g.server().setFault(Fault::Reset); }, "1"},
        {"redirect loop", [](UnicomGateway& g) {
             g.setScript([](UnicomGateway& gw, const UnicomGateway::Precheck&) { return gw.loopAnswer(); }); }, "1"},
        {"not JSON", [](UnicomGateway& g) { g.server().setFault(Fault::NotJSON); }, "1"},
    };
    std::size_t costReports = 0;
    for (const auto& c : cases) {
        // Only the silent case ends on the time-out; the others end on their own.
        const double timeout = c.code == "2" ? 1.5 : 5.0;
        for (int netType : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + " net type " + std::to_string(netType));
            gateway->server().setFault(Fault::None);
            gateway->setScript(nullptr);
            c.setUp(*gateway);
            const std::size_t abandoned = gateway->server().abandonedCount();
            const double start = platform::Clock::monotonic();
            const Dictionary d = run(netType, timeout);
            // Well short of the gateway's 30 s silence; the margin is for a loaded machine.
            EXPECT_LT(platform::Clock::monotonic() - start, timeout + 2.0 + 0.25);  // the settle wait of run()
            EXPECT_EQ(code(d), c.code) << platform::Value(d).description();
            // The run's connections are closed: none of the process's sockets still has the gateway
            // for its peer.
            EXPECT_TRUE(testsupport::waitUntil([&] { return unicomtest::socketsConnectedTo(gateway->server().port()) == 0; }, 10))
                << unicomtest::socketsConnectedTo(gateway->server().port()) << " still open";
            if (c.code == "2") {
                EXPECT_EQ(msg(d), "请求超时");
                // The gateway, still holding its answer, sees the run let go of the connection.
                EXPECT_TRUE(gateway->server().waitForAbandoned(abandoned + 1, 10));
                // The HTTPS time-out recorded its hop and reports "04"; the socket route's watchdog
                // fires before any hop was recorded, so no cost report is sent.
                if (netType == 0) {
                    const auto cost = reports("/logserver/account/sdknopasswdcost", ++costReports);
                    ASSERT_EQ(cost.size(), costReports);
                    EXPECT_EQ(cost.back().at("param2"), "04");
                    EXPECT_EQ(cost.back().at("param1"), "Therequesttimedout.");  // compact JSON drops every space
                } else {
                    testsupport::waitUntil([] { return false; }, 0.2);
                    EXPECT_EQ(gateway->reportsTo("/logserver/account/sdknopasswdcost").size(), costReports);
                }
            } else {
                costReports = gateway->reportsTo("/logserver/account/sdknopasswdcost").size();
            }
        }
    }
}

// A socket run that fails before any answer (nothing listens) records no hop, so no redirect-cost
// report goes; its failure report "1004" does.
TEST_F(KivAuthHelperTest, ASocketRunWithoutAnyAnswerSendsNoCostReport) {
    const std::string costPath = "/logserver/account/sdknopasswdcost";
    const std::string logPath = "/logserver/account/sdknopasswd";
    const std::size_t costBefore = gateway->reportsTo(costPath).size();
    const std::size_t logsBefore = gateway->reportsTo(logPath).size();
    platform::Settings::shared().set("unicom.gatewayBaseURL", "https://127.0.0.1:9");
    const Dictionary d = run(1, 3);
    EXPECT_NE(code(d), "0");
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const auto logs = gateway->reportsTo(logPath);
        for (std::size_t i = logsBefore; i < logs.size(); ++i)
            if (logs[i].count("code") && logs[i].at("code") == "1004") return true;
        return false;
    }));
    // The cost report would have been asked for before the failure report.
    testsupport::waitUntil([] { return false; }, 0.2);
    EXPECT_EQ(gateway->reportsTo(costPath).size(), costBefore);
}

// A run that answers its time-out has let go of its request: the gateway, still holding its answer,
// sees the connection end. The HTTPS task ends at the run's time-out itself; on the socket route the
// watchdog's time-out (moved by the manual clock, while the hop's own waits run in real time) closes
// the hop's socket.
TEST_F(KivAuthHelperTest, TheTimeOutAnswerLeavesNoConnectionOpen) {
    auto& server = gateway->server();
    server.setFault(Fault::Delay);
    server.setDelaySeconds(3600);

    std::size_t abandoned = server.abandonedCount();
    EXPECT_EQ(code(run(0, 0.5)), "2");
    // Raised before use, so this waits for one connection more than at the start, and the socket
    // part below for two more.
    EXPECT_TRUE(server.waitForAbandoned(++abandoned, 10)) << "the HTTPS connection outlived the run";

    // Created only after the HTTPS part, whose time-out of 0.5 seconds has to pass in real time.
    testsupport::ManualClock clock;
    const std::size_t requests = server.requestCount();
    Answers answers;
    KivAuthHelper::getInstance().getAccessCode(30, 1, answers.listener());
    // The clock must not move before the gateway holds the request: the point is a hop that is
    // already waiting when the watchdog fires.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > requests; }, 20));
    // Just past the run's 30 seconds, so the test sees that time-out without waiting for it.
    clock.advance(30.1);
    ASSERT_TRUE(answers.waitFor(1, 20));
    EXPECT_EQ(code(answers.at(0)), "2");
    EXPECT_TRUE(server.waitForAbandoned(++abandoned, 10)) << "the socket outlived the run";
}

TEST_F(KivAuthHelperTest, UntrustedCertificateIsRefusedOnBothRoutes) {
    gateways::TestCA other;
    // Swaps the trusted authority after SetUp, so the gateway keeps a certificate that the client
    // can no longer trace to it.
    platform::Settings::shared().set("tls.caFile", other.certificateFile());
    for (int netType : {0, 1}) {
        SCOPED_TRACE("net type " + std::to_string(netType));
        const Dictionary d = run(netType, 2);
        // Code "1" and not "2": the refused handshake ends the run by itself and does not leave it
        // waiting for the time-out.
        EXPECT_EQ(code(d), "1");
    }
    // The request carries the signature and the wrapped key, so it must not be sent until the
    // certificate has been accepted.
    EXPECT_TRUE(gateway->prechecks().empty());
}

TEST_F(KivAuthHelperTest, RunsKeepTheirOwnTimeOuts) {
    gateway->server().setFault(Fault::Delay);
    gateway->server().setDelaySeconds(30);
    for (int netType : {1, 0}) {
        SCOPED_TRACE("net type " + std::to_string(netType));
        Answers shortRun, longRun;
        const double start = platform::Clock::monotonic();
        KivAuthHelper::getInstance().getAccessCode(0.6, netType, shortRun.listener());
        KivAuthHelper::getInstance().getAccessCode(2.0, netType, longRun.listener());
        ASSERT_TRUE(shortRun.waitFor(1, 5));
        ASSERT_TRUE(longRun.waitFor(1, 5));
        EXPECT_EQ(code(shortRun.at(0)), "2");
        EXPECT_EQ(code(longRun.at(0)), "2");
        const double s = shortRun.timeAt(0) - start, l = longRun.timeAt(0) - start;
        // Each run ends at its own time-out: the short one before the long one's could, the long one
        // not at the short one's, and neither at the gateway's 30 s. Margins allow a loaded machine.
        EXPECT_GE(s, 0.55);
        EXPECT_LT(s, 1.9);
        EXPECT_GE(l, 1.95);
        EXPECT_LT(l, 2.0 + 2.0);
    }
}

TEST_F(KivAuthHelperTest, LogServiceGetsTheMilestonesAndNoSecrets) {
    const Dictionary d = run(1);
    ASSERT_EQ(code(d), "0");
    const std::string accessCode = gateway->issuedAccessCodes().back();
    ASSERT_EQ(reports("/logserver/account/sdknopasswd", 3).size(), 3u);  // 1001, 1002, 1003
    // Sorted by code because the reports are separate requests and need not arrive in the order
    // they were sent.
    std::map<std::string, std::map<std::string, std::string>> byCode;
    for (const auto& r : gateway->reportsTo("/logserver/account/sdknopasswd")) byCode[r.at("code")] = r;
    ASSERT_EQ(byCode.count("1001"), 1u);
    EXPECT_EQ(byCode["1001"].at("brand"), "Apple");
    EXPECT_EQ(byCode["1001"].count("pkgname"), 1u);
    // The device details go with 1001 alone, and 1002 carries no parameter either; the access code
    // appears first in 1003.
    EXPECT_EQ(byCode["1002"].count("brand"), 0u);
    EXPECT_EQ(byCode["1002"].count("param1"), 0u);
    EXPECT_EQ(byCode["1003"].at("param1"), accessCode);
    EXPECT_EQ(byCode["1003"].at("clientid"), UnicomGateway::kAppId);

    // Failures send 1004, time-outs nothing.
    gateway->setScript([](UnicomGateway&, const UnicomGateway::Precheck&) { return UnicomGateway::codeAnswer("9", "no"); });
    ASSERT_EQ(code(run(1)), "1");
    // Waits for two reports more than the successful run left behind.
    EXPECT_EQ(reports("/logserver/account/sdknopasswd", 5).back().count("code"), 1u);

    // Only where the access code belongs, and never the secret or a session key.
    const auto sessionKeys = [&] {
        std::vector<std::string> keys;
        for (const auto& pc : gateway->prechecks()) keys.push_back(pc.sessionKey);
        return keys;
    }();
    for (const auto& rq : gateway->reports()) {
        // Target and body are joined so that a value placed in the query is found just like one in
        // the body.
        const std::string bytes = rq.target + rq.body;
        EXPECT_EQ(bytes.find(UnicomGateway::kAppSecret), std::string::npos) << bytes;
        for (const auto& k : sessionKeys) EXPECT_EQ(bytes.find(k), std::string::npos) << bytes;
        // Two places may hold the access code: the cost report, where it is param2, and the log
        // report 1003, where it is param1. Log reports share one path, so 1003 is recognised by
        // its code in the body.
        if (bytes.find(accessCode) != std::string::npos) {
            const bool costReport = rq.path() == "/logserver/account/sdknopasswdcost";
            const bool success = bytes.find("\"code\":\"1003\"") != std::string::npos;
            EXPECT_TRUE(costReport || success) << bytes;
        }
    }
}

// A log service that reads a report and never answers is let go at the client's time-out, on the
// client's clock: both kinds of report.
TEST_F(KivAuthHelperTest, ASilentLogServiceIsLetGoAtTheClientsTimeOut) {
    auto& logService = gateway->logService();
    logService.setFault(Fault::Delay);
    logService.setDelaySeconds(3600);
    // This time-out is a static setting and holds for the whole process, so the last line of the
    // test sets it to 0 again for the tests that follow.
    KivMultConfig::setTimeout(3);
    testsupport::ManualClock clock;
    const std::vector<std::pair<const char*, std::function<void()>>> reports{
        {"log report", [] { KivUpload::getInstance().uploadLog("1002", ""); }},
        {"cost report",
         [] { KivUpload::getInstance().send302Report({{"https://127.0.0.1/p", "12"}}, "m1", std::nullopt, std::nullopt); }},
    };
    for (const auto& [name, send] : reports) {
        SCOPED_TRACE(name);
        // Both counts are read before sending, as the second report meets a server that has
        // already seen and lost the first.
        const std::size_t requests = logService.requestCount();
        const std::size_t abandoned = logService.abandonedCount();
        send();
        // The report has to be in the server's hands before the clock moves, so that what ends is
        // a connection waiting for its answer.
        ASSERT_TRUE(testsupport::waitUntil([&] { return logService.requestCount() > requests; }, 20));
        // Just beyond the 3 seconds set above; with the server silent for an hour, only the client
        // can have closed the connection.
        clock.advance(3.1);
        EXPECT_TRUE(logService.waitForAbandoned(abandoned + 1, 20)) << "the report's connection outlived its time-out";
    }
    KivMultConfig::setTimeout(0);
}
