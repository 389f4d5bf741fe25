/*
 * Drives QuillonSDK's pre-authorisation call against a local TelecomGateway and checks both ends:
 * what the caller is told and what the gateway received. A typical test installs a script or a
 * fault on the gateway, makes the call through run(), which comes back once the call has answered,
 * and then inspects the outcome under its mutex. Most tests repeat this for the HTTP and the
 * socket route, which are expected to give the same codes. The gateway lives across the rounds of
 * a test and its records add up, so counts are compared with a value taken before the call. The
 * last test needs no gateway and checks the private address list of QuillonParasUtil.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "carriers/china-telecom/QuillonParasUtil.h"
#include "carriers/china-telecom/QuillonSDK.h"
#include "gateways/TelecomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/JSON.h"
#include "telecom/TelecomFixture.h"

using gateways::HTTPAnswer;
using gateways::TelecomGateway;
using platform::Dictionary;
using namespace telecomtest;

namespace {

class QuillonSDKTest : public TelecomFixture {};

// Joins request line, body and headers into one text, so that a single search covers every place a
// value could have been sent in.
std::string everythingSent(const gateways::HTTPRequest& rq) {
    std::string all = rq.method + " " + rq.target + "\n" + rq.body;
    for (const auto& [k, v] : rq.headers) all += "\n" + k + ": " + v;
    return all;
}

// Each route runs once over TLS and once over plain TCP. The qhx flag varies along with them, so
// both values of bussinessType are seen on the wire.
TEST_F(QuillonSDKTest, BothRoutesSucceedOverTLSAndPlainTCP) {
    struct Case {
        Route route;
        bool tls;
        bool qhx;
    } cases[] = {{Route::HTTP, true, true}, {Route::Socket, true, true}, {Route::Socket, false, false}, {Route::HTTP, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(routeName(c.route)) + (c.tls ? " over TLS" : " over plain TCP"));
        gateway_->installSettings(c.tls);
        // The gateway keeps the requests of earlier cases. Exactly one more than before means the
        // call was neither repeated nor answered without asking, and that back() is this case's
        // request.
        const std::size_t before = gateway_->preAuths().size();
        auto out = run(c.route, 2.0, c.qhx);
        expectSuccess(*out);
        ASSERT_EQ(gateway_->preAuths().size(), before + 1);
        const auto pa = gateway_->preAuths().back();
        EXPECT_EQ(pa.refusal, "") << "the gateway refused the request form";
        EXPECT_EQ(pa.tls, c.tls);
        EXPECT_EQ(pa.http.method, c.route == Route::HTTP ? "POST" : "GET");
        EXPECT_EQ(pa.params.at("bussinessType"), c.qhx ? "qhx" : "mhqh");
        EXPECT_EQ(pa.params.at("sdkVersion"), "DRAVO_SDK_v3.6.4");
        EXPECT_EQ(pa.params.at("rl"), "00000");
        EXPECT_EQ(pa.params.at("onlineType"), "15");
        EXPECT_FALSE(pa.http.header("deviceId").empty());
        EXPECT_EQ(everythingSent(pa.http).find(TelecomGateway::kAppSecret), std::string::npos) << "the secret was sent";

        // The callbacks fill the outcome from another thread on the HTTP route, so its fields are
        // read under its mutex.
        std::lock_guard lk(out->mutex);
        EXPECT_EQ(out->onMain, c.route == Route::Socket) << "socket route answers on the main queue, HTTP on its own thread";
        EXPECT_EQ(platform::stringValue(out->result, "accessCode"), gateway_->issuedAccessCodes().back());
        EXPECT_EQ(platform::textOrNumber(out->result.at("expiredTime")), "600");
        EXPECT_EQ(platform::stringValue(out->result, "msg"), "success");
        // The caller gets the same reqId that went out in the request's header, which lets a
        // result be matched to the request the gateway recorded.
        EXPECT_EQ(platform::stringValue(out->result, "reqId"), pa.http.header("reqId"));
        EXPECT_FALSE(platform::stringValue(out->result, "reqId").empty());
        // The answer's nested objects arrive whole.
        EXPECT_TRUE(out->result.at("extra")["nested"]["deep"].asBool());
        EXPECT_EQ(out->result.at("extra")["n"].asInteger(), 1);
    }
}

TEST_F(QuillonSDKTest, AWrongSecretIsRefusedByTheGateway) {
    // The app key is the one the gateway knows and only the secret differs, so the signature is
    // the one thing that can be refused.
    auto stranger = QuillonSDK::initWithSelfKey(TelecomGateway::kAppKey, "not-the-secret");
    for (Route route : {Route::HTTP, Route::Socket}) {
        SCOPED_TRACE(routeName(route));
        auto out = run(route, 2.0, true, stranger);
        expectFailure(*out, -10001, 2.0);
        // The gateway's own record ties the failure to the signature check; the error code alone
        // would not show which check refused the request.
        EXPECT_EQ(gateway_->preAuths().back().refusal, "bad signature");
        std::lock_guard lk(out->mutex);
        EXPECT_FALSE(platform::stringValue(out->error->userInfo(), "reqId").empty());
    }
}

// A result counts as a number when it is one or when its text reads as one: "-7" reaches the
// caller as -7. A missing result and the text "ok" both end as -98760.
TEST_F(QuillonSDKTest, ServerResultsOtherThanZeroFail) {
    struct Case {
        const char* name;
        HTTPAnswer answer;
        std::int64_t code;
    } cases[] = {
        {"result 103", TelecomGateway::resultAnswer(103, "号码不支持"), 103},
        {"no result", HTTPAnswer::json(200, R"({"msg":"no result here"})"), -98760},
        {"result that is not a number", HTTPAnswer::json(200, R"({"result":"ok","msg":"x"})"), -98760},
        {"result as text", HTTPAnswer::json(200, R"({"result":"-7","msg":"x"})"), -7},
    };
    for (Route route : {Route::HTTP, Route::Socket}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(routeName(route)) + ": " + c.name);
            gateway_->setPreAuthScript([&](TelecomGateway&, const TelecomGateway::PreAuth&) { return c.answer; });
            auto out = run(route);
            expectFailure(*out, c.code, 2.0);
            std::lock_guard lk(out->mutex);
            // The expected message is parsed from the case's own answer, so a new case needs no
            // extra column. Its body has to be a JSON object, since the parsed value is used
            // without a check.
            EXPECT_EQ(platform::stringValue(out->error->userInfo(), "msg"),
                      platform::stringValue(platform::parseJSON(c.answer.body)->asDictionary(), "msg"));
            EXPECT_FALSE(platform::stringValue(out->error->userInfo(), "reqId").empty());
        }
    }
}

TEST_F(QuillonSDKTest, AnswerDataThatCannotBeOpenedLeavesTheCompletionWithoutNumber) {
    // The data is sealed with a key other than the request's randomKey, so the SDK cannot open it
    // although the result is 0.
    gateway_->setPreAuthScript([](TelecomGateway&, const TelecomGateway::PreAuth&) {
        return HTTPAnswer::json(200, R"({"result":0,"msg":"success","data":")" +
                                         TelecomGateway::seal(R"({"number":"1"})", "another key").value() + "\"}");
    });
    for (Route route : {Route::HTTP, Route::Socket}) {
        SCOPED_TRACE(routeName(route));
        auto out = run(route);
        std::lock_guard lk(out->mutex);
        // Result 0 decides that the completion is called, not the failure. What could not be
        // opened shows only in the content: neither a number nor the raw data is there, while
        // reqId still is.
        ASSERT_EQ(out->completions, 1);
        EXPECT_EQ(out->failures, 0);
        EXPECT_FALSE(out->result.count("number"));
        EXPECT_FALSE(out->result.count("data"));
        EXPECT_TRUE(out->result.count("reqId"));
    }
}

TEST_F(QuillonSDKTest, RedirectsAreFollowedButNeverFromTLSToPlain) {
    struct Case {
        const char* name;
        Route route;
        bool startTLS;
        // Base of the first 302 target: "tls" or "plain"; "relative" for a path-only Location.
        std::string target;
        int hops;
        std::int64_t failure;  // 0: success
    } cases[] = {
        {"socket: two hops on TLS", Route::Socket, true, "tls", 2, 0},
        {"socket: plain to TLS", Route::Socket, false, "tls", 0, 0},
        {"socket: relative location", Route::Socket, true, "relative", 0, 0},
        {"socket: TLS to plain is refused", Route::Socket, true, "plain", 0, 80001},
        {"HTTP: two hops on TLS", Route::HTTP, true, "tls", 2, 0},
        {"HTTP: TLS to plain is refused", Route::HTTP, true, "plain", 0, 80001},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway_->installSettings(c.startTLS);
        // Counts what the plain server has seen so far, so that a request sent there after a
        // refused redirect shows up as a difference.
        const std::size_t plainBefore = gateway_->server(false).requestCount();
        gateway_->setPreAuthScript([&](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
            if (c.target == "relative") {
                // The empty base leaves only the path in Location, which the client has to resolve
                // against the address it has just asked.
                HTTPAnswer a = g.hopAnswer("", pa.randomKey, c.hops);
                return a;
            }
            return g.hopAnswer(g.baseURL(c.target == "tls"), pa.randomKey, c.hops);
        });
        auto out = run(c.route);
        if (c.failure) {
            expectFailure(*out, c.failure, 2.0);
            // A call that starts on TLS must add nothing to the plain server's count. The 1 stands
            // for the first request of a call that starts in plain, which lands on that server by
            // itself.
            EXPECT_EQ(gateway_->server(false).requestCount(), plainBefore + (c.startTLS ? 0 : 1))
                << "a request went out in the clear";
        } else {
            expectSuccess(*out);
        }
    }
}

TEST_F(QuillonSDKTest, ARedirectLoopEndsWithANetworkError) {
    // The loop stays on the kind of server the request came in on. Sending a TLS request to the
    // plain address would end with 80001 as well, and the test would pass without any loop.
    gateway_->setPreAuthScript([](TelecomGateway& g, const TelecomGateway::PreAuth& pa) { return g.loopAnswer(g.baseURL(pa.tls)); });
    for (Route route : {Route::HTTP, Route::Socket}) {
        SCOPED_TRACE(routeName(route));
        auto out = run(route, 2.0);
        expectFailure(*out, 80001, 2.0);
    }
}

// The addresses are tried in order, the second only when the first fails, so redirectRequests is 1
// or 2. A redirect that answers 30002 itself is not followed further: the call fails with 30002
// after one request.
TEST_F(QuillonSDKTest, Answer30002WithOneOrTwoAddresses) {
    struct Case {
        const char* name;
        int urls;
        // What the redirect address with this index answers: "ok", "fail", "30002".
        std::string first, second;
        std::int64_t failure;
        std::size_t redirectRequests;
    } cases[] = {
        {"one address", 1, "ok", "", 0, 1},
        {"two addresses, the first answers", 2, "ok", "ok", 0, 1},
        {"two addresses, the first fails", 2, "fail", "ok", 0, 2},
        {"two addresses, both fail", 2, "fail", "fail", 104, 2},
        {"the redirect answers 30002 again", 1, "30002", "", 30002, 1},
    };
    for (Route route : {Route::HTTP, Route::Socket}) {
        for (bool tls : {true, false}) {
            if (route == Route::HTTP && !tls) continue;
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(routeName(route)) + (tls ? " TLS: " : " plain: ") + c.name);
                gateway_->installSettings(tls);
                const std::size_t before = gateway_->redirects().size();
                gateway_->setPreAuthScript([&](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
                    // The list is opened here and closed where the answer is built. With two
                    // addresses the data becomes {"urls":["first","second"]}.
                    std::string urls = "[";
                    for (int i = 1; i <= c.urls; ++i)
                        urls += (i > 1 ? "," : "") + std::string("\"") + g.redirectURL(g.baseURL(tls), pa.randomKey, i) + "\"";
                    return TelecomGateway::answer30002(pa.randomKey, R"({"urls":)" + urls + "]}");
                });
                gateway_->setRedirectScript([&](TelecomGateway& g, const TelecomGateway::Redirect& r) {
                    const std::string& what = r.index == 1 ? c.first : c.second;
                    // The code tells which address failed: index 1 gives 103 and index 2 gives
                    // 104. The case where both fail expects 104, so the caller hears of the last
                    // failure, not the first.
                    if (what == "fail") return TelecomGateway::resultAnswer(103 + r.index - 1, "redirect failed");
                    if (what == "30002") return TelecomGateway::answer30002(r.randomKey, R"({"urls":[]})");
                    return g.successAnswer(r.randomKey);
                });
                auto out = run(route);
                if (c.failure) expectFailure(*out, c.failure, 2.0);
                else expectSuccess(*out);
                const auto redirects = gateway_->redirects();
                // This has to stop the test when the count is off, because back() below needs at
                // least one redirect, and one that belongs to this call.
                ASSERT_EQ(redirects.size(), before + c.redirectRequests);
                // The redirect carries the request id of the pre-authorisation.
                EXPECT_EQ(redirects.back().http.header("reqId"), gateway_->preAuths().back().http.header("reqId"));
            }
        }
    }
}

// None of these lists may lead to a request. The call has to fail with the 30002 it was answered
// with, at once, and not wait for its time-out.
TEST_F(QuillonSDKTest, Answer30002WithoutUsableAddressesFailsOnce) {
    struct Case {
        const char* name;
        // Builds the data from the gateway and the request's key, because usable addresses are
        // known only once the request is in.
        std::function<std::string(TelecomGateway&, const std::string& key)> data;
        bool sealWithOtherKey = false;
    } cases[] = {
        {"empty list", [](TelecomGateway&, const std::string&) { return R"({"urls":[]})"; }},
        {"no urls", [](TelecomGateway&, const std::string&) { return R"({"other":1})"; }},
        {"not JSON", [](TelecomGateway&, const std::string&) { return "urls"; }},
        {"urls not text", [](TelecomGateway&, const std::string&) { return R"({"urls":[1,{"a":2}]})"; }},
        {"three addresses",
         [](TelecomGateway& g, const std::string& k) {
             // The same usable TLS address is given three times, so the number of addresses is the
             // only reason left to turn the list down.
             const std::string u = g.redirectURL(g.baseURL(true), k, 1);
             return R"({"urls":[")" + u + R"(",")" + u + R"(",")" + u + R"("]})";
         }},
        {"plain address after TLS",
         [](TelecomGateway& g, const std::string& k) { return R"({"urls":[")" + g.redirectURL(g.baseURL(false), k, 1) + R"("]})"; }},
        {"data sealed with another key", [](TelecomGateway&, const std::string&) { return R"({"urls":[]})"; }, true},
    };
    for (Route route : {Route::HTTP, Route::Socket}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(routeName(route)) + ": " + c.name);
            const std::size_t before = gateway_->redirects().size();
            gateway_->setPreAuthScript([&](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
                // Sealing with a fixed other key makes the data unreadable to the SDK, whatever
                // the list inside it says.
                return TelecomGateway::answer30002(c.sealWithOtherKey ? std::string("other key") : pa.randomKey, c.data(g, pa.randomKey));
            });
            auto out = run(route, 2.0);
            expectFailure(*out, 30002, 2.0);
            {
                std::lock_guard lk(out->mutex);
                EXPECT_LT(out->seconds, 1.0) << "waited for a time-out instead of answering";
                // The carrier's result is also handed over in the error's userInfo, beside the
                // error code that expectFailure checks.
                EXPECT_EQ(platform::textOrNumber(out->error->userInfo().at("result")), "30002");
            }
            EXPECT_EQ(gateway_->redirects().size(), before);
        }
    }
}

TEST_F(QuillonSDKTest, TheTimeOutBoundsTheWholeCallWithRedirects) {
    // The first address is silent: the call still answers within its own time-out.
    gateway_->setPreAuthScript([](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
        return TelecomGateway::answer30002(pa.randomKey, R"({"urls":[")" + g.redirectURL(g.baseURL(true), pa.randomKey, 1) + R"(",")" +
                                                             g.redirectURL(g.baseURL(true), pa.randomKey, 2) + R"("]})");
    });
    // The first redirect address holds its answer until the call has answered.
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    // The gate is shared because the gateway's handler may still be waiting on it after the call
    // has answered. The script's copy of the pointer keeps it alive for that long.
    auto gate = std::make_shared<Gate>();
    auto setOpen = [gate](bool open) {
        std::lock_guard lk(gate->m);
        gate->open = open;
        gate->cv.notify_all();
    };
    gateway_->setRedirectScript([gate](TelecomGateway& g, const TelecomGateway::Redirect& r) {
        if (r.index == 1) {
            std::unique_lock lk(gate->m);
            // The limit of ten seconds frees the handler even if the gate is never opened. It is
            // far beyond the call's 0.4 s, so the first address stays silent for the whole call.
            gate->cv.wait_for(lk, std::chrono::seconds(10), [&] { return gate->open; });
        }
        return g.successAnswer(r.randomKey);
    });
    for (Route route : {Route::HTTP, Route::Socket}) {
        SCOPED_TRACE(routeName(route));
        // The round before left the gate open. Without closing it again, the first address would
        // answer the second route at once and no time-out would come.
        setOpen(false);
        auto out = run(route, 0.4);
        // Opened before the outcome is checked, so the held handler goes on and its late answer is
        // under way when settle() runs.
        setOpen(true);
        expectFailure(*out, 80000, 0.4);
        testsupport::settle();
        // Counted again after the late answer had its chance: a callback that came twice would
        // make this 2.
        EXPECT_EQ(out->calls(), 1);
    }
}

// Each fault ends the call once with its own code: 80000 for the time-out, 80002 for a connection
// lost before the answer was whole, 80003 for a refused certificate, 80001 for an answer that
// cannot be read.
TEST_F(QuillonSDKTest, FaultsAnswerOnceWithTheirCodeWithinTheTimeOut) {
    using gateways::Fault;
    enum class Cert { Trusted, Untrusted, WrongHost };
    struct Case {
        const char* name;
        Fault fault;
        std::function<HTTPAnswer(TelecomGateway&, const TelecomGateway::PreAuth&)> script;
        std::int64_t code;
        Cert cert = Cert::Trusted;
        std::string raw = {};
    } cases[] = {
        {"silent gateway", Fault::Delay, nullptr, 80000},
        {"closed without answer", Fault::CloseWithoutAnswer, nullptr, 80002},
        {"connection reset", Fault::Reset, nullptr, 80002},
        {"untrusted certificate", Fault::None, nullptr, 80003, Cert::Untrusted},
        {"certificate for another host", Fault::None, nullptr, 80003, Cert::WrongHost},
        {"malformed HTTP", Fault::RawAnswer, nullptr, 80001, Cert::Trusted, "garbage that is not HTTP\r\n\r\n"},
        {"closed inside the body", Fault::RawAnswer, nullptr, 80002, Cert::Trusted,
         "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"result\":0"},
        {"status 500 that is not JSON", Fault::None,
         [](TelecomGateway&, const TelecomGateway::PreAuth&) { return HTTPAnswer::text(500, "<html>internal error</html>"); }, 80001},
        {"malformed JSON", Fault::None,
         [](TelecomGateway&, const TelecomGateway::PreAuth&) { return HTTPAnswer::json(200, R"({"result":0,"msg":"cut)"); }, 80001},
        {"only the word jsonp", Fault::None,
         [](TelecomGateway&, const TelecomGateway::PreAuth&) { return HTTPAnswer::text(200, "jsonp"); }, 80001},
        {"jsonp with no object", Fault::None,
         [](TelecomGateway&, const TelecomGateway::PreAuth&) { return HTTPAnswer::text(200, "jsonpCallback(1);"); }, 80001},
    };
    for (Route route : {Route::HTTP, Route::Socket}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(routeName(route)) + ": " + c.name);
            // Only the silent case ends on the time-out; the others end on their own.
            const double timeout = c.fault == Fault::Delay ? 0.3 : 5.0;
            // Declared outside the branch below, so that the second gateway and its CA live until
            // the call and the checks on them are over.
            std::unique_ptr<TelecomGateway> other;
            std::shared_ptr<gateways::TestCA> stranger;
            TelecomGateway* g = gateway_.get();
            if (c.cert != Cert::Trusted) {
                if (c.cert == Cert::Untrusted) stranger = std::make_shared<gateways::TestCA>("Stranger CA");
                other = std::make_unique<TelecomGateway>(TelecomGateway::Options{
                    c.cert == Cert::Untrusted ? stranger : ca_,
                    {c.cert == Cert::Untrusted ? "127.0.0.1" : gateways::TestCA::kOtherHost}});
                g = other.get();
                // Sends the SDK to the second gateway. The next case with a trusted certificate
                // goes back to gateway_ through installSettings.
                platform::Settings::shared().set("quillon.preauthBaseURL", g->baseURL(true));
            } else {
                gateway_->installSettings(true);
            }
            g->server(true).setFault(c.fault);
            // One second outlasts the 0.3 s the silent case is given, so that case can end only
            // through its time-out.
            g->server(true).setDelaySeconds(1.0);
            g->server(true).setRawAnswer(c.raw);
            g->setPreAuthScript(c.script);
            auto out = run(route, timeout);
            expectFailure(*out, c.code, timeout);
            {
                std::lock_guard lk(out->mutex);
                EXPECT_FALSE(platform::stringValue(out->error->userInfo(), "msg").empty());
                EXPECT_EQ(platform::stringValue(out->error->userInfo(), "resultCode"), std::to_string(c.code));
            }
            // gateway_ serves the following cases too, so fault and script are taken off before
            // the next round.
            g->server(true).setFault(Fault::None);
            g->setPreAuthScript(nullptr);
            if (c.cert != Cert::Trusted) {
                // The second gateway is new in each certificate case, so its count starts at zero
                // and can be compared without a value from before. The handshake has to fail
                // before any request is sent.
                EXPECT_EQ(g->server(true).requestCount(), 0u) << "a request reached an untrusted server";
            }
        }
    }
}

// An answer with an error status is read like any other: the carrier's code in its JSON reaches the
// caller, on both routes.
TEST_F(QuillonSDKTest, ARefusalWithAnErrorStatusKeepsTheCarriersCode) {
    // The body decides, not the status. A 500 with a JSON object is treated as an answer lacking a
    // result and gives -98760, where the 500 with an HTML page in the test above gives 80001. The
    // "code" field in the second body is not taken for the result.
    struct Case {
        const char* name;
        int status;
        const char* body;
        std::int64_t code;
    } cases[] = {
        {"403 with the carrier's result", 403, R"({"result":103,"msg":"refused"})", 103},
        {"500 with a JSON object without a result", 500, R"({"code":"500","msg":"internal error"})", -98760},
    };
    for (Route route : {Route::HTTP, Route::Socket}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(routeName(route)) + ": " + c.name);
            gateway_->setPreAuthScript(
                [c](TelecomGateway&, const TelecomGateway::PreAuth&) { return HTTPAnswer::json(c.status, c.body); });
            auto out = run(route, 5.0);
            expectFailure(*out, c.code, 5.0);
            std::lock_guard lk(out->mutex);
            ASSERT_TRUE(out->error);
            EXPECT_EQ(platform::stringValue(out->error->userInfo(), "msg"), c.code == 103 ? "refused" : "internal error");
        }
    }
    gateway_->setPreAuthScript(nullptr);
}

TEST_F(QuillonSDKTest, AnAnswerAfterTheTimeOutReachesNobody) {
    for (Route route : {Route::HTTP, Route::Socket}) {
        SCOPED_TRACE(routeName(route));
        gateway_->server(true).setFault(gateways::Fault::Delay);
        // The answer is due after 0.4 s and the call gives up after 0.2 s, so the answer can only
        // come too late.
        gateway_->server(true).setDelaySeconds(0.4);
        // Both counts are taken before the call, because either may be the one that moves: the
        // request is recorded when it is answered late, or the connection is counted as abandoned.
        const std::size_t before = gateway_->preAuths().size();
        const std::size_t abandoned = gateway_->server(true).abandonedCount();
        auto out = run(route, 0.2);
        expectFailure(*out, 80000, 0.2);
        // The gateway answers after the time-out, or sees the connection let go first; nobody hears it.
        testsupport::runMainUntil([&] {
            return gateway_->preAuths().size() > before || gateway_->server(true).abandonedCount() > abandoned;
        }, 2.0);
        testsupport::settle();
        // Still one callback after the late answer: the time-out was the call's only word to the
        // caller.
        EXPECT_EQ(out->calls(), 1);
        gateway_->server(true).setFault(gateways::Fault::None);
    }
}

// The call's own time-out is the one that gives up (the manual clock moves it; the request's transport
// waits in real time): the request in flight lets go of its connection then, and the gateway sees the
// connection end, long before the transport's own 30 s would have ended it.
TEST_F(QuillonSDKTest, TheTimeOutLetsGoOfTheConnectionOfTheRequestInFlight) {
    testsupport::ManualClock clock;
    auto& server = gateway_->server(true);
    server.setFault(gateways::Fault::Delay);
    // With an hour's delay the server cannot answer during the test, so the connection ends only
    // when the client lets go of it.
    server.setDelaySeconds(3600);
    for (Route route : {Route::HTTP, Route::Socket}) {
        SCOPED_TRACE(routeName(route));
        const std::size_t requests = server.requestCount();
        const std::size_t abandoned = server.abandonedCount();
        // The counters are shared and atomic because the callbacks keep copies of them, may run on
        // another thread and may come after this round has ended.
        auto failures = std::make_shared<std::atomic<int>>(0);
        auto code = std::make_shared<std::atomic<std::int64_t>>(0);
        // Calls the SDK directly, since the clock has to be moved while the request is still in
        // flight and run() comes back only after the answer.
        sdk_->requestPreAuthCode(
            model(30), route == Route::HTTP, [](const Dictionary&) { ADD_FAILURE() << "answered"; },
            [failures, code](const std::shared_ptr<platform::Error>& e) {
                *code = e ? e->code() : 0;
                // Raised after the code is stored, so whoever sees the count above zero also finds
                // the code in place.
                ++*failures;
            });
        // The request has to be at the server before the clock moves. Otherwise the time-out could
        // strike before there is a connection to let go of, and the abandoned count would not
        // rise.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.requestCount() > requests; }, 20));
        EXPECT_EQ(server.abandonedCount(), abandoned);
        // Just past the 30 s given to model(), and in manual time only. Hardly any real time has
        // passed, so a transport waiting its own 30 s would still hold the connection.
        clock.advance(30.1);
        // Runs the main queue while waiting, because the socket route delivers its answer there.
        ASSERT_TRUE(testsupport::runMainUntil([&] { return failures->load() > 0; }, 20));
        EXPECT_EQ(code->load(), 80000);
        EXPECT_TRUE(server.waitForAbandoned(abandoned + 1, 10)) << "the connection outlived the time-out";
        testsupport::settle();
        EXPECT_EQ(failures->load(), 1);
    }
    server.setFault(gateways::Fault::None);
}

TEST_F(QuillonSDKTest, JsonpAndChunkedAnswersOnTheSocketRoute) {
    struct Case {
        const char* name;
        std::function<HTTPAnswer(TelecomGateway&, const TelecomGateway::PreAuth&)> script;
    } cases[] = {
        {"jsonp call around the answer",
         [](TelecomGateway& g, const TelecomGateway::PreAuth& pa) { return g.successAnswer(pa.randomKey, true); }},
        {"chunked body",
         [](TelecomGateway& g, const TelecomGateway::PreAuth& pa) {
             HTTPAnswer a = g.successAnswer(pa.randomKey);
             const std::string body = a.body;
             char size[16];
             // Splits the body into two chunks, the last one 10 bytes long, with sizes in
             // hexadecimal: a body of 200 bytes is sent as "be" (190) and "a" (10), then the
             // closing "0". The body has to be longer than 10 bytes, or the subtraction wraps
             // around.
             std::snprintf(size, sizeof size, "%zx", body.size() - 10);
             char rest[16];
             std::snprintf(rest, sizeof rest, "%x", 10u);
             // The first size line carries an extension, ";ext=1", which the reader has to skip
             // without taking it for part of the size or the data.
             a.body = std::string(size) + ";ext=1\r\n" + body.substr(0, body.size() - 10) + "\r\n" + rest + "\r\n" +
                      body.substr(body.size() - 10) + "\r\n0\r\n\r\n";
             a.headers.emplace_back("Transfer-Encoding", "chunked");
             return a;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gateway_->setPreAuthScript(c.script);
        expectSuccess(*run(Route::Socket));
    }
}

TEST_F(QuillonSDKTest, AnAnswerThatEndsWithTheConnectionIsRead) {
    gateway_->server(true).setFault(gateways::Fault::RawAnswer);
    // With neither Content-Length nor chunks, only the closing of the connection marks the end of
    // the body. The reader has to take that close as the end of the answer, not as the lost
    // connection that gives 80002.
    gateway_->server(true).setRawAnswer("HTTP/1.1 200 OK\r\nLog-Level: OFF\r\n\r\n{\"result\":0,\"msg\":\"until close\"}");
    auto out = run(Route::Socket);
    std::lock_guard lk(out->mutex);
    ASSERT_EQ(out->completions, 1);
    EXPECT_EQ(platform::stringValue(out->result, "msg"), "until close");
    // The Log-Level header of the answer becomes the SDK's log level, so the headers of such an
    // answer are read as well.
    EXPECT_EQ(QuillonParasUtil::logLevel(), "OFF");
}

}  // namespace

TEST(QuillonParasUtilTest, PrivateAddressListKeepsEachAddressOnce) {
    platform::DeviceProfile::update([](platform::DeviceProfile& p) {
        p.interfaceAddresses = std::vector<platform::InterfaceAddress>{
            {"en0", false, "10.0.0.12"},  {"pdp_ip0", false, "10.0.0.1"}, {"en1", false, "10.0.0.12"},
            {"en2", false, "192.168.1.2"}, {"en3", false, "8.8.8.8"},      {"en4", true, "fe80::1"},
            {"en5", false, "172.16.0.1", false},
        };
    });
    EXPECT_EQ(QuillonParasUtil::getPrivateIpList(), std::optional<std::string>("10.0.0.12,10.0.0.1,192.168.1.2"));
    // The profile is shared by the whole process, so the made-up interfaces are removed before
    // another test reads it.
    platform::DeviceProfile::resetCurrent();
}
