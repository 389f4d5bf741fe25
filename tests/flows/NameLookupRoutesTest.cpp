// Every network route of the library while the name lookup of its host hangs: the caller is answered
// at the request's time-out, the main queue keeps running, nothing waits for the lookup, and the
// program can exit with the lookup still under way.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "carriers/china-mobile/ZVBusiness/ZVService.h"
#include "carriers/china-mobile/ZVNetworking/ZVServiceNetwork.h"
#include "carriers/china-telecom/QuillonNetwork.h"
#include "carriers/china-telecom/QuillonParasUtil.h"
#include "carriers/china-unicom/KivNetHelper.h"
#include "common/GQVorpRequest.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Settings.h"
#include "platform/net/Resolver.h"
#include "support/TestSupport.h"

using platform::Dictionary;
using platform::Value;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr double kLookupSeconds = 5.0;
constexpr double kTimeout = 1.0;
// Answers and main-queue tasks must come well before the lookup would end; the bounds leave room
// for loaded machines and sanitizers while staying below it.
constexpr double kLatestAnswer = 4.0;
constexpr double kLatestMainTask = 1.0;

double secondsSince(SteadyClock::time_point start) {
    return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// Names under ".slow.test" take kLookupSeconds to fail; every other name goes to the system.
class SlowNames {
public:
    SlowNames() {
        platform::Resolver::setLookupForTesting([](const std::string& host, int) -> std::optional<platform::ResolveResult> {
            const std::string suffix = ".slow.test";
            if (host.size() < suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
                return std::nullopt;
            // Runs on the lookup's own thread; nobody waits for it.
            std::this_thread::sleep_for(std::chrono::duration<double>(kLookupSeconds));
            platform::ResolveResult r;
            r.status = platform::ResolveStatus::NoAddress;
            r.errorText = "no such name";
            return r;
        });
    }
    ~SlowNames() { platform::Resolver::setLookupForTesting(nullptr); }
};

// What the route told its caller, once. On the answer a task is posted to the main queue from the
// answering thread: how long it waits shows whether the main queue is held after the answer (the
// answer may itself arrive in a main-queue task).
class Answer : public std::enable_shared_from_this<Answer> {
public:
    void set(const std::string& text) {
        {
            std::lock_guard lk(mutex_);
            if (text_) return;
            text_ = text;
            at_ = SteadyClock::now();
        }
        platform::dispatch::MainQueue::shared().async([self = shared_from_this()] {
            std::lock_guard lk(self->mutex_);
            self->probeRan_ = SteadyClock::now();
        });
    }
    // Seconds from the answer to the main-queue task posted with it; none before it ran.
    std::optional<double> mainTaskLatency() {
        std::lock_guard lk(mutex_);
        if (!probeRan_) return std::nullopt;
        return std::chrono::duration<double>(*probeRan_ - at_).count();
    }
    // A route whose caller hears nothing (a fire-and-forget POST) is answered when `poll` says so.
    void setPoll(std::function<bool()> poll) { poll_ = std::move(poll); }
    bool check() {
        if (poll_ && poll_()) set("ended");
        std::lock_guard lk(mutex_);
        return text_.has_value();
    }
    std::string text() {
        std::lock_guard lk(mutex_);
        return text_.value_or("");
    }
    SteadyClock::time_point at() {
        std::lock_guard lk(mutex_);
        return at_;
    }

private:
    std::mutex mutex_;
    std::optional<std::string> text_;
    SteadyClock::time_point at_;
    std::optional<SteadyClock::time_point> probeRan_;
    std::function<bool()> poll_;
};
using AnswerRef = std::shared_ptr<Answer>;

// What a started route needs to stay alive, and whether the thread it took is free again.
struct Running {
    std::shared_ptr<void> keep;
    std::function<bool()> threadFree;  // none: the route takes no thread of the caller's
};

struct Route {
    const char* name;
    const char* host;
    std::function<Running(const std::string& host, const AnswerRef& answer)> start;
    const char* timeoutAnswer;  // "" when the route has no answer of its own for a time-out
};

class MinimalService final : public ZVService {
public:
    using ZVService::ZVService;
    std::string className() const override { return "NameLookupTestService"; }
};

std::string codeOf(const std::shared_ptr<platform::Error>& e) { return e ? std::to_string(e->code()) : "answer"; }

Running telecomSocket(const std::string& host, const AnswerRef& answer) {
    auto request = QuillonNetwork::loadNetworkDataWithWWAN(
        "https://" + host + ":9443/auth/preauth.do", Dictionary{{"bussinessType", "qhx"}}, "POST", "ak-1", "secret-1", "3.0",
        "30300", "json", QuillonParasUtil::randomUUIDString(), kTimeout, kTimeout,
        [answer](const auto&, const auto&, const auto&, const auto& error, const auto&, const auto&) { answer->set(codeOf(error)); });
    return {request, nullptr};
}

Running telecomHTTP(const std::string& host, const AnswerRef& answer) {
    QuillonNetwork::loadNetworkData("https://" + host + ":9443/auth/preauth.do", Dictionary{{"bussinessType", "qhx"}}, "POST",
                                    "ak-1", "secret-1", "3.0", "30300", "json", QuillonParasUtil::randomUUIDString(), kTimeout,
                                    kTimeout,
                                    [answer](const auto&, const auto&, const auto&, const auto& error, const auto&,
                                             const auto&) { answer->set(codeOf(error)); });
    return {};
}

Running unicomSocket(const std::string& host, const AnswerRef& answer) {
    platform::Settings::shared().set("unicom.gatewayBaseURL", "https://" + host + ":9443");
    auto helper = KivNetHelper::create();
    helper->setTimeout(kTimeout);
    auto fail = [answer](const std::shared_ptr<platform::Error>& e) { answer->set(codeOf(e)); };
    helper->startTimer(fail);
    // The socket route runs on a work thread of the caller's.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([helper, fail, done] {
        helper->doSocket(KivNetHelper::precheckURL(), "a=1", {}, [](const Dictionary&) {}, fail);
        *done = true;
    }).detach();
    return {helper, [done] { return done->load(); }};
}

Running unicomHTTPS(const std::string& host, const AnswerRef& answer) {
    platform::Settings::shared().set("unicom.gatewayBaseURL", "https://" + host + ":9443");
    auto helper = KivNetHelper::create();
    helper->setTimeout(kTimeout);
    helper->doHttp(KivNetHelper::precheckURL(), "POST", "a=1", {}, [answer](const Dictionary&) { answer->set("answer"); },
                   [answer](const std::shared_ptr<platform::Error>& e) { answer->set(codeOf(e)); });
    return {helper, nullptr};
}

Running mobile(int type, const std::string& url, const AnswerRef& answer) {
    auto service = std::make_shared<MinimalService>(ZVNetworkManager::networkClass());
    platform::URLRequest rq;
    rq.url = url;
    rq.method = "POST";
    rq.timeoutInterval = kTimeout;
    rq.followRedirects = false;
    service->serviceNetwork()->startNetworkInService(service, type, rq, [answer](const Value& v) {
        answer->set(v.isDictionary() ? platform::stringValue(v.asDictionary(), "resultCode") : "answer");
    });
    return {service, nullptr};
}

Running makerGateway(const std::string& host, const AnswerRef& answer) {
    platform::Settings::shared().set("vorp.baseURL", "https://" + host + ":9443");
    GQVorpRequest::requestConfigWithComplete([answer](bool ok, const std::string&, const Value&) { answer->set(ok ? "ok" : "failed"); });
    return {};
}

Running recordsUpload(const std::string& host, const AnswerRef& answer) {
    platform::Settings::shared().set("vorp.baseURL", "https://" + host + ":9443");
    GQVorpRequest::uploadMonitorOrLoggerJsonInfo(R"({"uploadLogDTOList":[]})", [answer](bool ok, const std::string&, const Value&) {
        answer->set(ok ? "ok" : "failed");
    });
    return {};
}

Running carrierLogReport(const std::string& host, const AnswerRef& answer) {
    auto helper = KivNetHelper::create();
    helper->setTimeout(kTimeout);
    helper->doSimpleHttpsPost("https://" + host + ":18080/logserver/account/sdknopasswd", "{}");
    // The POST holds its helper until it has ended.
    std::weak_ptr<KivNetHelper> weak = helper;
    answer->setPoll([weak] { return weak.expired(); });
    return {};
}

const std::vector<Route>& routes() {
    static const std::vector<Route> table = {
        {"China Telecom socket", "ct-socket.slow.test", &telecomSocket, "80000"},
        {"China Telecom HTTP", "ct-http.slow.test", &telecomHTTP, "80000"},
        {"China Unicom socket", "cu-socket.slow.test", &unicomSocket, "-1001"},
        {"China Unicom HTTPS", "cu-https.slow.test", &unicomHTTPS, "-1001"},
        {"China Mobile socket", "cm-socket.slow.test",
         [](const std::string& h, const AnswerRef& a) { return mobile(kZVNetworkTypeCarrier, "http://" + h + ":8080/wap", a); },
         "200023"},
        {"China Mobile session", "cm-session.slow.test",
         [](const std::string& h, const AnswerRef& a) { return mobile(kZVNetworkTypeGateway, "https://" + h + ":9443/t", a); },
         "200023"},
        {"maker's gateway", "vorp.slow.test", &makerGateway, "failed"},
        {"log POST: records upload", "upload.slow.test", &recordsUpload, "failed"},
        {"log POST: carrier log report", "log.slow.test", &carrierLogReport, "ended"},
    };
    return table;
}

class NameLookupRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = platform::Settings::shared();
        s.set("net.cellularInterface", "lo");
        s.set("vorp.timeout", "1");
    }
    void TearDown() override {
        auto& s = platform::Settings::shared();
        for (const char* key : {"net.cellularInterface", "vorp.timeout", "vorp.baseURL", "unicom.gatewayBaseURL"}) s.remove(key);
    }

    struct Measured {
        double answeredAfter = -1;
        double mainTaskDuringLookup = -1;
        double mainTaskAfterAnswer = -1;
        double threadFreeAfter = -1;
        std::string answer;
        Running running;
    };

    // Runs the main queue until `ran` is set; the seconds it took.
    static double mainTaskLatency(double bound) {
        auto ran = std::make_shared<std::atomic<bool>>(false);
        const auto posted = SteadyClock::now();
        platform::dispatch::MainQueue::shared().async([ran] { *ran = true; });
        testsupport::runMainUntil([&] { return ran->load(); }, bound);
        return ran->load() ? secondsSince(posted) : -1;
    }

    static Measured run(const Route& route) {
        Measured m;
        auto answer = std::make_shared<Answer>();
        const auto start = SteadyClock::now();
        m.running = route.start(route.host, answer);
        m.mainTaskDuringLookup = mainTaskLatency(10);
        testsupport::runMainUntil([&] { return answer->check(); }, 10);
        if (answer->check()) m.answeredAfter = std::chrono::duration<double>(answer->at() - start).count();
        m.answer = answer->text();
        testsupport::runMainUntil([&] { return answer->mainTaskLatency().has_value(); }, 10);
        m.mainTaskAfterAnswer = answer->mainTaskLatency().value_or(-1);
        if (m.running.threadFree) {
            testsupport::runMainUntil(m.running.threadFree, 10);
            if (m.running.threadFree()) m.threadFreeAfter = secondsSince(start);
        }
        return m;
    }
};

TEST_F(NameLookupRoutes, EveryRouteAnswersAtItsTimeOutWhileTheLookupHangs) {
    SlowNames slow;
    for (const Route& route : routes()) {
        SCOPED_TRACE(route.name);
        const Measured m = run(route);
        std::printf("[route] %-30s answered %.2f s (%s), main task during lookup %.3f s, after answer %.3f s%s\n", route.name,
                    m.answeredAfter, m.answer.c_str(), m.mainTaskDuringLookup, m.mainTaskAfterAnswer,
                    m.threadFreeAfter >= 0 ? (", thread free at " + std::to_string(m.threadFreeAfter) + " s").c_str() : "");
        EXPECT_GE(m.answeredAfter, kTimeout * 0.9);
        EXPECT_LT(m.answeredAfter, kLatestAnswer);
        if (*route.timeoutAnswer) {
            EXPECT_EQ(m.answer, route.timeoutAnswer);
        }
        EXPECT_GE(m.mainTaskDuringLookup, 0);
        EXPECT_LT(m.mainTaskDuringLookup, kLatestMainTask);
        EXPECT_GE(m.mainTaskAfterAnswer, 0);
        EXPECT_LT(m.mainTaskAfterAnswer, kLatestMainTask);
        if (m.running.threadFree) {
            EXPECT_GE(m.threadFreeAfter, 0);
            EXPECT_LT(m.threadFreeAfter, kLatestAnswer);
        }
    }
}

// A China Telecom socket request cancelled during its lookup lets go of its socket off the main
// queue: a main-queue task posted after the cancel runs at once.
TEST_F(NameLookupRoutes, ACancelledSocketRequestLeavesTheMainQueueFree) {
    SlowNames slow;
    auto request = QuillonNetwork::loadNetworkDataWithWWAN(
        "https://cancel.slow.test:9443/auth/preauth.do", Dictionary{{"bussinessType", "qhx"}}, "POST", "ak-1", "secret-1", "3.0",
        "30300", "json", QuillonParasUtil::randomUUIDString(), 10, 10,
        [](const auto&, const auto&, const auto&, const auto&, const auto&, const auto&) { ADD_FAILURE() << "a cancelled request answered"; });
    EXPECT_GE(mainTaskLatency(10), 0);
    request->cancel();
    request.reset();
    const double latency = mainTaskLatency(10);
    EXPECT_GE(latency, 0);
    EXPECT_LT(latency, kLatestMainTask);
    testsupport::settle();
}

// The program ends at once after the answer, the lookup still under way: nothing at exit waits for
// it. The child writes when it was answered; the parent reads it once the child has gone. One death
// test per test, as the child runs the test again up to its death test.
class NameLookupExit : public NameLookupRoutes, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(NameLookupExit, TheProgramExitsPromptlyWithTheLookupStillRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Route& route = routes().at(GetParam());
    SCOPED_TRACE(route.name);
    if (!std::getenv("PIRELOX_LOOKUP_EXIT_FILE"))
        setenv("PIRELOX_LOOKUP_EXIT_FILE", (::testing::TempDir() + "lookup-exit-" + std::to_string(getpid())).c_str(), 1);
    const std::string file = std::getenv("PIRELOX_LOOKUP_EXIT_FILE");
    std::remove(file.c_str());
    EXPECT_EXIT(
        {
            SlowNames slow;
            auto answer = std::make_shared<Answer>();
            Running running = route.start(route.host, answer);
            testsupport::runMainUntil([&] { return answer->check(); }, 10);
            std::ofstream(file) << std::chrono::duration<double>(answer->at().time_since_epoch()).count();
            std::exit(answer->check() ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
    const double gone = std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
    double answered = 0;
    std::ifstream(file) >> answered;
    std::remove(file.c_str());
    ASSERT_GT(answered, 0);
    std::printf("[exit] %-30s exited %.2f s after the answer\n", route.name, gone - answered);
    // The lookup had kLookupSeconds - kTimeout left (ThreadSanitizer alone lingers a second at exit).
    EXPECT_LT(gone - answered, 3.5);
}

INSTANTIATE_TEST_SUITE_P(Routes, NameLookupExit, ::testing::Range<std::size_t>(0, routes().size()));

}  // namespace
