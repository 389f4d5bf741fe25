// Shared pieces of the flow suites: a phone on a Chinese carrier, carrier handlers scripted by the
// test, a captured monitor, an application home of its own, and the facade over real services.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "core/GQCommonHandler.h"
#include "core/NVKBizServiceV1.h"
#include "core/NVKBizServiceV2.h"
#include "core/NVKVendorService.h"
#include "core/TempHome.h"
#include "gateways/MakerGateway.h"
#include "gateways/TelecomGateway.h"
#include "gateways/UnicomGateway.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/ViewController.h"

class GQSSOLoginViewController;

namespace flows {

inline constexpr const char* kBundleId = "com.example.flows";
inline constexpr const char* kIpA = "10.20.30.40";
inline constexpr const char* kIpB = "10.20.30.41";

// Installs a phone of the carrier with cellular data on and the cellular address `ip`.
void usePhone(const std::string& carrierName, const std::optional<std::string>& ip = std::string(kIpA));
void setCellularIp(const std::optional<std::string>& ip);

// The decrypted info string's fields: ids and secrets of the three carriers, the scene, the unread one.
std::vector<std::string> infoFields(const std::string& scene = "scene-a");
// The same with the loopback China Telecom (or China Unicom) gateway's credentials for its carrier.
std::vector<std::string> telecomInfoFields(const std::string& scene = "scene-a");
std::vector<std::string> unicomInfoFields(const std::string& scene = "scene-a");
std::string join(const std::vector<std::string>& fields);
// An info string as the application would pass it.
std::string encryptInfo(const std::string& plain);

NVKResponseRef response(const std::string& code, bool success);

// A carrier handler whose answers the test scripts. Unscripted operations hold their completion
// (a carrier that never answers); scripted ones answer on the global queue, as a carrier's thread.
class TestHandler : public NVKVendorInterface {
public:
    enum Op { Verify = 0, Mask = 1, Login = 2 };
    using Script = std::function<NVKResponseRef(const NVKRequestRef&)>;

    explicit TestHandler(NVKVendorConfigRef config) : config_(std::move(config)) {}
    NVKVendorConfigRef vendorConfig() const override { return config_; }

    bool offersGetVerifyToken() const override { return true; }
    void getVerifyTokenWithRequest(const NVKRequestRef& r, NVKCompletion c) override { run(Verify, r, std::move(c)); }
    bool offersGetMaskNumber() const override { return true; }
    void getMaskNumberWithRequest(const NVKRequestRef& r, NVKCompletion c) override { run(Mask, r, std::move(c)); }
    bool offersDeleteCache() const override { return true; }
    void deleteCache() override { ++deletes; }
    bool offersGetLoginToken() const override { return offersLogin.load(); }
    void getLoginTokenWithRequest(const NVKRequestRef& r, NVKCompletion c) override { run(Login, r, std::move(c)); }

    std::atomic<int> deletes{0};
    std::atomic<bool> offersLogin{true};

private:
    void run(Op op, const NVKRequestRef& r, NVKCompletion c);
    NVKVendorConfigRef config_;
};

// The handlers made for the three carriers, their scripts, and the requests they saw.
class Carriers {
public:
    Carriers();
    ~Carriers();

    void script(TestHandler::Op op, TestHandler::Script s);
    // Every operation answers success at once with this access code, number and lifetime.
    void answerSuccess(const std::string& accessCode = "AC-1", const std::string& number = "138****0000",
                       double lifetime = 3600);
    int calls(TestHandler::Op op) const;
    std::vector<NVKRequestRef> requests(TestHandler::Op op) const;
    // Parameters of each request when the handler got it.
    std::vector<platform::Dictionary> params(TestHandler::Op op) const;
    int made(const std::string& vendorKey) const;
    std::vector<std::shared_ptr<TestHandler>> handlers() const;
    // Completions of operations that were not scripted.
    std::vector<NVKCompletion> held() const;

    // For TestHandler.
    void record(TestHandler::Op op, const NVKRequestRef& r, NVKCompletion c);

private:
    mutable std::mutex mutex_;
    std::map<int, TestHandler::Script> scripts_;
    std::map<int, std::vector<NVKRequestRef>> requests_;
    std::map<int, std::vector<platform::Dictionary>> params_;
    std::map<std::string, int> made_;
    std::vector<std::shared_ptr<TestHandler>> handlers_;
    std::vector<NVKCompletion> held_;
};

// Monitor events as recorded.
class MonitorLog {
public:
    struct Event {
        std::int64_t type;
        NVKRequestRef request;
        NVKResponseRef response;
        platform::Dictionary params;
        std::thread::id thread;  // the recording thread
    };
    MonitorLog();
    ~MonitorLog();
    std::vector<Event> events() const;
    std::vector<Event> ofType(std::int64_t type) const;

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

// What reached the application. The blocks share the list, so a result that arrives after the
// test let its Results go is dropped safely.
struct Results {
    struct State {
        std::mutex mutex;
        std::vector<platform::Dictionary> list;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
    GQCommonHandler::ResultBlock block();
    std::size_t size();
    platform::Dictionary at(std::size_t i);
    std::vector<std::string> codes();
    // Runs the main queue until `n` results arrived.
    bool waitFor(std::size_t n, double seconds = 5.0);
};

// A home, a phone on China Telecom, no gateway, a start-up configuration answer that the test may
// hold, clean shared state before and after.
class FlowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The facade over services of the test's choosing (none: real ones).
    void makeFacade(std::shared_ptr<NVKBizService> v1 = nullptr, std::shared_ptr<NVKBizService> v2 = nullptr);
    // setAuthSDKInfo through the facade; answers the result.
    platform::Dictionary setInfo(const std::optional<std::string>& info);
    // Runs a request straight into the pipeline; answers its first response.
    NVKResponseRef perform(const NVKRequestRef& request, double seconds = 5.0);
    // Runs what the facade's queues and the main queue already hold to its end.
    void settleFacade();

    NVKBizServiceV2& serviceV2();

    // The application's root view controller in a fresh key window, for pages to be presented on.
    std::shared_ptr<platform::ViewController> installRoot();
    // The authorization page the core holds, once it has been presented.
    static std::shared_ptr<GQSSOLoginViewController> shownPage(double seconds = 5.0);
    // Lets the facade's work settle and keeps it alive for the rest of the program.
    void retireFacade();

    // The start-up configuration request: answered at once with the gateway's "not demoted"
    // configuration unless holdConfigAnswer is set before makeFacade.
    bool holdConfigAnswer = false;
    // The start-up configuration request goes to the maker's gateway of the settings instead.
    bool gatewayConfig = false;

    coretest::TempHome home;
    std::unique_ptr<Carriers> carriers = std::make_unique<Carriers>();
    std::unique_ptr<MonitorLog> monitor = std::make_unique<MonitorLog>();
    std::unique_ptr<GQCommonHandler> facade;
};

// The library's own carrier handlers against a loopback China Telecom gateway (both routes), on the
// China Telecom phone whose cellular interface is the loopback interface, with its real address.
class TelecomGatewayFlowTest : public FlowTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<gateways::TelecomGateway> gateway;
};

// The library's own carrier handlers against the maker's gateway and a loopback China Unicom gateway
// and log service under one test CA, on a China Unicom phone whose cellular interface is the loopback
// interface; the maker's vendor list carries the China Unicom gateway's credentials.
class UnicomGatewayFlowTest : public FlowTest {
protected:
    void SetUp() override;
    // The China Unicom runs the core started on its own end here, not in the next test.
    void TearDown() override;

    std::unique_ptr<gateways::MakerGateway> maker;
    std::unique_ptr<gateways::UnicomGateway> unicom;
};

}  // namespace flows
