// Answers longer than a route allows, on every route that reads an answer from a carrier's or the
// maker's gateway: the client stops taking bytes at its cap (not after the whole answer is in memory)
// and says so with the failure its caller knows. What the server managed to send before the client
// let go shows how much the client took in.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "carriers/china-mobile/ZVBusiness/ZVServiceNotifyGetPhone.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "carriers/china-unicom/KivNetHelper.h"
#include "common/GQVorpRequest.h"
#include "gateways/TestCA.h"
#include "gateways/TestHTTPServer.h"
#include "platform/foundation/Settings.h"
#include "support/TempHome.h"

using gateways::StreamedAnswer;
using gateways::StreamOutcome;
using gateways::TestHTTPServer;
using platform::Dictionary;
using platform::Value;

namespace {

// The one outcome of an asynchronous call, waited for with a generous bound.
class Answer {
public:
    void set(std::string text) {
        std::lock_guard lk(mutex_);
        text_ = std::move(text);
        done_ = true;
        cv_.notify_all();
    }
    std::string wait() {
        std::unique_lock lk(mutex_);
        return cv_.wait_for(lk, std::chrono::seconds(60), [&] { return done_; }) ? text_ : "no answer";
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string text_;
};

platform::URLRequest request(const std::string& url, const std::string& method) {
    platform::URLRequest r;
    r.url = url;
    r.method = method;
    r.body = method == "POST" ? "{}" : "";
    r.timeoutInterval = 600;  // the cap ends these exchanges, never their time-out
    return r;
}

struct Route {
    const char* name;
    bool tls;
    std::size_t cap;
    // Sends one request to the server and returns what the client reported: "" for the failure its
    // caller knows for a too-long answer. A fire-and-forget POST reports nothing and returns "".
    std::function<std::string(const std::string& baseURL)> run;
};

class AnswerCapTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = platform::Settings::shared();
        s.set("tls.caFile", ca.certificateFile());
        s.set("net.cellularInterface", "lo");
        s.set("vorp.timeout", "60");
    }
    void TearDown() override {
        for (const char* key : {"tls.caFile", "net.cellularInterface", "vorp.timeout", "vorp.baseURL"})
            platform::Settings::shared().remove(key);
    }

    testsupport::TempHome home;
    gateways::TestCA ca;
    TestHTTPServer tlsServer{nullptr, TestHTTPServer::Options{true, ca.issueForLoopback()}};
    TestHTTPServer plainServer{nullptr};
};

std::string mobileNetwork(int type, const std::string& url, std::size_t requestCap, const char* expected) {
    auto network = ZVNetworkManager::create();
    auto rq = request(url, type == kZVNetworkTypeCarrier ? "GET" : "POST");
    rq.maxBodyBytes = requestCap;
    Dictionary configuration;
    if (type == kZVNetworkTypeCarrier) configuration = {{kZVNetworkConfigResponseData, kZVNetworkConfigResponseOrigin}};
    Answer answer;
    network->startNetworkInService(nullptr, type, rq, configuration, [&answer](const Value& v) {
        answer.set(v.isDictionary() ? v["resultCode"].asString() : "bytes");
    });
    const std::string code = answer.wait();
    return code == expected ? "" : code;
}

TEST_F(AnswerCapTest, EveryRouteStopsReadingAtItsCap) {
    const Route routes[] = {
        // The redirect GET of the number-notify chain, over the cellular-bound socket, with the
        // chain's own cap on the request.
        {"China Mobile socket exchange", false, ZVServiceNotifyGetPhone::kMaxAnswerBytes,
         [](const std::string& base) {
             return mobileNetwork(kZVNetworkTypeCarrier, base + "/wap/getnumber", ZVServiceNotifyGetPhone::kMaxAnswerBytes,
                                  "200038");
         }},
        // Token, notify and log report: the gateway's session, whatever cap the request had.
        {"China Mobile session", true, ZVNetworkManager::kMaxAnswerBytes,
         [](const std::string& base) {
             return mobileNetwork(kZVNetworkTypeGateway, base + "/unisdk/api/getAuthToken", 32u << 20, "200064");
         }},
        {"China Unicom log POST", true, KivNetHelper::kMaxAnswerBytes,
         [](const std::string& base) {
             auto helper = KivNetHelper::create();
             helper->setTimeout(600);
             helper->doSimpleHttpsPost(base + "/log/report", "{}");
             return std::string();
         }},
        {"maker's gateway", true, GQVorpRequest::kMaxAnswerBytes,
         [](const std::string& base) {
             platform::Settings::shared().set("vorp.baseURL", base);
             Answer answer;
             GQVorpRequest::requestConfigWithComplete([&answer](bool ok, std::string msg, Value) {
                 answer.set(!ok && msg.find("maximum size") != std::string::npos ? "" : msg);
             });
             return answer.wait();
         }},
    };
    // One byte past the cap, the connection then held open: the client must fail and let go at that
    // byte. An answer far past the cap: the client lets go after about the cap, not the whole.
    struct Shape {
        const char* name;
        std::size_t extra;  // body bytes past the cap
        std::size_t pieceBytes;
    } shapes[] = {{"one byte past", 1, 4096}, {"50 MiB answer", 50u << 20, 16 * 1024}};
    // Socket buffers on both sides may take some bytes the client never read.
    constexpr std::size_t kInFlight = 2u << 20;

    for (const auto& route : routes) {
        for (const auto& shape : shapes) {
            SCOPED_TRACE(std::string(route.name) + ", " + shape.name);
            TestHTTPServer& server = route.tls ? tlsServer : plainServer;
            const std::size_t body = route.cap + shape.extra;
            server.setStreamHandler([&](const gateways::HTTPRequest&) {
                StreamedAnswer a;
                a.head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
                a.bodyBytes = body;
                a.pieceBytes = shape.pieceBytes;
                return a;
            });
            const std::size_t before = server.streamOutcomes().size();
            EXPECT_EQ(route.run(server.baseURL()), "");
            ASSERT_TRUE(server.waitForStreams(before + 1, 60)) << "the client never let go";
            const StreamOutcome sent = server.streamOutcomes().back();
            EXPECT_TRUE(sent.clientClosed) << "the server gave up first: the client waited for more";
            if (shape.extra == 1) {
                EXPECT_TRUE(sent.allSent);
            } else {
                EXPECT_FALSE(sent.allSent);
                EXPECT_LT(sent.bodyBytesSent, route.cap + kInFlight);
            }
        }
    }
}

}  // namespace
