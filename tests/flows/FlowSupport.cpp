#include "FlowSupport.h"

#include <filesystem>

#include "carriers/china-unicom/KivAuthHelper.h"
#include "common/GQCommonUtils.h"
#include "page/GQSSOLoginViewController.h"
#include "core/GQProtectHandler.h"
#include "common/GQSecurityUtils.h"
#include "common/GQVorpRequest.h"
#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "monitoring/ZRMConfig.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/View.h"
#include "support/TestSupport.h"

using platform::Dictionary;
using platform::Value;

namespace flows {

// Replaces the whole profile with one iPhone on cellular data. The same carrier is entered as the
// default and as the slot's provider, so code that reads either place sees the same name.
void usePhone(const std::string& carrierName, const std::optional<std::string>& ip) {
    platform::DeviceProfile p;
    p.systemVersion = "14.4";
    p.modelIdentifier = "iPhone12,1";
    p.deviceKind = "iPhone";
    p.bundleIdentifier = kBundleId;
    platform::CarrierInfo carrier{carrierName, "460", "01", "cn"};
    p.defaultCarrier = carrier;
    p.serviceProviders = std::map<std::string, platform::CarrierInfo>{{platform::kSlot1ServiceIdentifier, carrier}};
    p.dataServiceIdentifier = platform::kSlot1ServiceIdentifier;
    p.radioAccessTechnology = {{platform::kSlot1ServiceIdentifier, "CTRadioAccessTechnologyLTE"}};
    p.reachability = platform::ReachabilityStatus::ReachableViaWWAN;
    p.interfaceAddresses = std::vector<platform::InterfaceAddress>{};
    platform::DeviceProfile::setCurrent(std::move(p));
    // Must follow setCurrent, because it edits the profile that is current at that moment.
    setCellularIp(ip);
}

// Replaces all interface addresses. Without an ip the list is present but empty, which describes a
// phone with no cellular address; with one it holds a single entry under pdp_ip0, the name iOS
// gives its cellular interface.
void setCellularIp(const std::optional<std::string>& ip) {
    platform::DeviceProfile::update([&](platform::DeviceProfile& p) {
        p.interfaceAddresses = std::vector<platform::InterfaceAddress>{};
        if (ip) p.interfaceAddresses->push_back(platform::InterfaceAddress{"pdp_ip0", false, *ip, true});
    });
}

// The order is fixed: an id and a secret for each of the three vendors at 0 to 5, the scene at 6
// and a filler at 7. The tests and the two variants below change fields by these positions.
std::vector<std::string> infoFields(const std::string& scene) {
    return {"cm-id", "cm-secret", "cu-id", "cu-secret", "ct-id", "ct-secret", scene, "unread"};
}

std::vector<std::string> telecomInfoFields(const std::string& scene) {
    auto fields = infoFields(scene);
    // Positions 4 and 5 are the pair for ct_sjl; they must match what the gateway fixture expects.
    fields[4] = gateways::TelecomGateway::kAppKey;
    fields[5] = gateways::TelecomGateway::kAppSecret;
    return fields;
}

std::vector<std::string> unicomInfoFields(const std::string& scene) {
    auto fields = infoFields(scene);
    fields[2] = gateways::UnicomGateway::kAppId;
    fields[3] = gateways::UnicomGateway::kAppSecret;
    return fields;
}

// Puts commas between fields without any quoting, so an empty field keeps its place ("a", "", "b"
// gives "a,,b"), while a comma inside a field would shift those after it.
std::string join(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) out += (i ? "," : "") + fields[i];
    return out;
}

// The key is the bundle identifier that usePhone writes into the profile, so the encrypted text
// fits the simulated application.
std::string encryptInfo(const std::string& plain) { return GQSecurityUtils::encrypt3DES(plain, kBundleId).value_or(""); }

NVKResponseRef response(const std::string& code, bool success) {
    auto r = std::make_shared<NVKResponse>();
    r->resultCode = code;
    r->isSuccess = success;
    return r;
}

// ---- handlers ----

namespace {
Carriers* gCarriers = nullptr;  // the test's, set while it exists (tests of one program run one at a time)
std::mutex gCarriersMutex;
}  // namespace

// The lock is held for the whole of record, so the Carriers object cannot disappear halfway. A
// script therefore runs under this lock and must not start another handler operation on the same
// thread, which would deadlock. A call that arrives after the object is gone is dropped, and its
// completion never runs.
void TestHandler::run(Op op, const NVKRequestRef& r, NVKCompletion c) {
    std::lock_guard lk(gCarriersMutex);
    if (gCarriers) gCarriers->record(op, r, std::move(c));
}

Carriers::Carriers() {
    {
        std::lock_guard lk(gCarriersMutex);
        gCarriers = this;
    }
    for (const char* key : {"cm_zyhl", "cu_xw", "ct_sjl"}) {
        // The key is copied into the closure, which also keeps a plain pointer to this object; the
        // destructor has to remove the factory before that pointer goes stale.
        NVKVendorHandlerRegistry::shared().setFactory(key, [this, k = std::string(key)](const NVKVendorConfigRef& c) {
            auto h = std::make_shared<TestHandler>(c);
            std::lock_guard lk(mutex_);
            ++made_[k];
            handlers_.push_back(h);
            return h;
        });
    }
}

// The factories go first because they point at this object. Clearing gCarriers then waits for a
// handler call still running under the same lock.
Carriers::~Carriers() {
    NVKVendorHandlerRegistry::shared().resetToDefaults();
    std::lock_guard lk(gCarriersMutex);
    gCarriers = nullptr;
}

// Replaces the script for this operation from the next request on. Completions already held are
// not answered by it.
void Carriers::script(TestHandler::Op op, TestHandler::Script s) {
    std::lock_guard lk(mutex_);
    scripts_[op] = std::move(s);
}

void Carriers::answerSuccess(const std::string& accessCode, const std::string& number, double lifetime) {
    for (auto op : {TestHandler::Verify, TestHandler::Mask, TestHandler::Login}) {
        // Captures by value, because the script runs long after this function has returned.
        // Milestone 0 is answered with "6666", later ones with "600000", and a number is added for
        // Mask and Login only. The expiry is computed per request, so it follows a clock that the
        // test has advanced meanwhile.
        script(op, [=](const NVKRequestRef& r) {
            auto resp = response(r->milestone == 0 ? "6666" : "600000", true);
            resp->accessCode = accessCode;
            if (op != TestHandler::Verify) resp->number = number;
            resp->expiredTime = platform::Clock::now().timeIntervalSince1970 + lifetime;
            return resp;
        });
    }
}

void Carriers::record(TestHandler::Op op, const NVKRequestRef& r, NVKCompletion c) {
    TestHandler::Script s;
    {
        std::lock_guard lk(mutex_);
        requests_[op].push_back(r);
        // The request is shared and may be changed later in the pipeline, so its parameters are
        // also kept as they were on arrival.
        params_[op].push_back(r->params());
        auto it = scripts_.find(op);
        if (it == scripts_.end()) {
            // Without a script the carrier stays silent. The completion is kept so that a test can
            // let the call time out, or answer late through held().
            held_.push_back(std::move(c));
            return;
        }
        // Copied so that the script runs without mutex_ and may itself query this object, for
        // example with calls().
        s = it->second;
    }
    auto answer = s(r);
    // The completion is called from a global queue and never from inside the request, as with a
    // real carrier's asynchronous answer.
    platform::dispatch::globalQueue()->async([c = std::move(c), answer] { c(answer); });
}

int Carriers::calls(TestHandler::Op op) const {
    std::lock_guard lk(mutex_);
    auto it = requests_.find(op);
    return it == requests_.end() ? 0 : static_cast<int>(it->second.size());
}

std::vector<NVKRequestRef> Carriers::requests(TestHandler::Op op) const {
    std::lock_guard lk(mutex_);
    auto it = requests_.find(op);
    return it == requests_.end() ? std::vector<NVKRequestRef>{} : it->second;
}

std::vector<Dictionary> Carriers::params(TestHandler::Op op) const {
    std::lock_guard lk(mutex_);
    auto it = params_.find(op);
    return it == params_.end() ? std::vector<Dictionary>{} : it->second;
}

int Carriers::made(const std::string& vendorKey) const {
    std::lock_guard lk(mutex_);
    auto it = made_.find(vendorKey);
    return it == made_.end() ? 0 : it->second;
}

std::vector<std::shared_ptr<TestHandler>> Carriers::handlers() const {
    std::lock_guard lk(mutex_);
    return handlers_;
}

// Returns copies and leaves the list as it is, so a completion that a test has called is still
// returned the next time.
std::vector<NVKCompletion> Carriers::held() const {
    std::lock_guard lk(mutex_);
    return held_;
}

// ---- monitor ----

MonitorLog::MonitorLog() {
    NVKMonitor::setObserver([this](std::int64_t type, const NVKRequestRef& rq, const NVKResponseRef& rs, const Dictionary& p) {
        std::lock_guard lk(mutex_);
        events_.push_back(Event{type, rq, rs, p, std::this_thread::get_id()});
    });
}

MonitorLog::~MonitorLog() { NVKMonitor::setObserver({}); }

std::vector<MonitorLog::Event> MonitorLog::events() const {
    std::lock_guard lk(mutex_);
    return events_;
}

// Filters a copy of the events, so the lock is not held during the loop. The order of recording is
// kept, which lets tests use back() for the latest event.
std::vector<MonitorLog::Event> MonitorLog::ofType(std::int64_t type) const {
    std::vector<Event> out;
    for (auto& e : events())
        if (e.type == type) out.push_back(e);
    return out;
}

// ---- results ----

GQCommonHandler::ResultBlock Results::block() {
    // The block captures its own copy of state and not the Results object, since an answer may
    // arrive after the test's local Results has gone.
    return [state = state](const Dictionary& d) {
        std::lock_guard lk(state->mutex);
        state->list.push_back(d);
    };
}

std::size_t Results::size() {
    std::lock_guard lk(state->mutex);
    return state->list.size();
}

// An index out of range gives an empty dictionary, so after a missed answer the test's comparison
// fails instead of the program crashing.
Dictionary Results::at(std::size_t i) {
    std::lock_guard lk(state->mutex);
    return i < state->list.size() ? state->list[i] : Dictionary{};
}

std::vector<std::string> Results::codes() {
    std::lock_guard lk(state->mutex);
    std::vector<std::string> out;
    for (auto& d : state->list) out.push_back(platform::stringValue(d, "resultCode"));
    return out;
}

// Keeps the main queue running while it waits, since blocks queued there would otherwise never
// run. It returns as soon as n answers are in; a test that must rule out more has to settle and
// then check size().
bool Results::waitFor(std::size_t n, double seconds) {
    return testsupport::runMainUntil([&] { return size() >= n; }, seconds);
}

// ---- fixture ----

void FlowTest::SetUp() {
    // The shared objects are reset before the phone is set up, so nothing from an earlier test in
    // the same program is carried over.
    NVKConfiguration::sharedInstance().resetForTesting();
    GQCommonUtils::resetForTesting();
    usePhone(GQCommonUtils::kChinaTelecomName);
    // No gateway unless a test installs one: an address that is not https is refused at once.
    platform::Settings::shared().set("vorp.baseURL", "http://127.0.0.1:9");
    // Nor a China Unicom gateway or log service: a closed loopback port.
    platform::Settings::shared().set("unicom.gatewayBaseURL", "https://127.0.0.1:9");
    platform::Settings::shared().set("unicom.logServiceBaseURL", "https://127.0.0.1:9");
    // The page's images come from the project's own bundle.
    platform::Settings::shared().set(
        "bundle.resourcePath",
        (std::filesystem::path(__FILE__).parent_path().parent_path().parent_path() / "resources").string());
}

// Creates a key window with an empty root controller for pages to be presented on. TearDown
// removes it by resetting the application.
std::shared_ptr<platform::ViewController> FlowTest::installRoot() {
    auto window = std::make_shared<platform::Window>();
    platform::Application::sharedApplication().setKeyWindow(window);
    auto root = std::make_shared<platform::ViewController>();
    window->setRootViewController(root);
    return root;
}

// Waits for the configuration to name a log-in page. The result is null if none appears in time or
// if the controller is of another class.
std::shared_ptr<GQSSOLoginViewController> FlowTest::shownPage(double seconds) {
    std::shared_ptr<GQSSOLoginViewController> page;
    testsupport::runMainUntil(
        [&] {
            page = std::dynamic_pointer_cast<GQSSOLoginViewController>(NVKConfiguration::sharedInstance().loginController());
            return page != nullptr;
        },
        seconds);
    return page;
}

namespace {
// Facades are never destroyed in a real process, and their result blocks may still be finishing on
// other threads when a test ends: retired facades stay here, quiet, instead.
std::vector<std::unique_ptr<GQCommonHandler>>& retiredFacades() {
    // Allocated and never freed, so no facade is destroyed when the program exits either.
    static auto* list = new std::vector<std::unique_ptr<GQCommonHandler>>;
    return *list;
}
}  // namespace

// Empties the queues in the direction work flows: blocks on the business queue can still add to
// the vendor queues, so those come second. Settling last covers what either has sent to other
// threads.
void FlowTest::settleFacade() {
    auto pipeline = facade->bizThreadService();
    pipeline->nvkBizQueue()->sync([] {});
    for (const auto& service : {pipeline->timeService()->serviceV1(), pipeline->timeService()->serviceV2()})
        if (service) service->vendorService()->nvkVendorQueue()->sync([] {});
    testsupport::settle();
}

void FlowTest::retireFacade() {
    // A test may have retired its facade already; TearDown then finds the pointer empty and has
    // nothing to do.
    if (!facade) return;
    settleFacade();
    retiredFacades().push_back(std::move(facade));
}

void FlowTest::TearDown() {
    // Comes before any shared state is restored, so that work still under way runs against the
    // test's own scripts and settings.
    retireFacade();
    platform::dispatch::MainQueue::shared().drain();
    // Pages still shown go with their window.
    platform::Application::sharedApplication().reset();
    platform::View::clearAnimationLog();
    // Resetting the application can queue more blocks as pages go away, so the main queue is
    // drained a second time.
    platform::dispatch::MainQueue::shared().drain();
    platform::Settings::shared().remove("bundle.resourcePath");
    GQProtectHandler::setConfigRequest({});
    // These switches sit in a shared object and are read at the next start, so a demotion left
    // here would refuse calls in an unrelated test.
    auto& protect = GQProtectHandler::shareInstance();
    protect.setIsDemoted(false);
    protect.setIsAuthDemoted(false);
    protect.setIsLoginDemoted(false);
    protect.setIsQlxDemoted(false);
    protect.setIsCrashDemoted(false);
    // Steps through the enumeration by value, so a protection type added outside this range would
    // keep its limit between tests.
    for (GQProtectType t = GQProtectTypeQlx; t <= GQProtectTypeLoginPage; ++t) {
        auto limit = protect.getLimitModelWithType(t);
        limit->setIsLimited(false);
        limit->setLimitTimeHour(0);
        limit->setLimitCount(0);
    }
    auto& zrm = ZRMConfig::sharedInstance();
    zrm.setLoggerIsSaveInDB(true);
    zrm.setLoggerIsUpload(true);
    zrm.setMonitorIsSaveInDB(true);
    zrm.setMonitorIsUpload(true);
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(false);
    NVKLogger::setConsoleSink(nullptr);
    platform::Settings::shared().remove("vorp.baseURL");
    // Released only after the facade is quiet, since its handlers and monitoring events report to
    // these two objects.
    carriers.reset();
    monitor.reset();
    NVKConfiguration::sharedInstance().resetForTesting();
    platform::DeviceProfile::resetCurrent();
}

void FlowTest::makeFacade(std::shared_ptr<NVKBizService> v1, std::shared_ptr<NVKBizService> v2) {
    // Copied so that the request does not refer back to the fixture. Changing holdConfigAnswer
    // afterwards affects only the next facade.
    const bool hold = holdConfigAnswer;
    GQProtectHandler::ConfigRequest request = [hold](GQProtectHandler::ConfigAnswer complete) {
        if (hold) return;  // the gateway never answers
        // Answers at once with every switch off, which overwrites demotions stored beforehand. A
        // test that relies on stored ones has to hold the answer or set them after the start.
        complete(true, "success",
                 Value::dictionary({{"code", "0"},
                                    {"model", Value::dictionary({{"is_demoted", "false"},
                                                                 {"is_auth_demoted", "false"},
                                                                 {"is_login_demoted", "false"},
                                                                 {"is_qlx_demoted", "false"},
                                                                 {"is_crash_demoted", "false"}})}}));
    };
    // Takes precedence over holdConfigAnswer: the real request replaces the one built above.
    if (gatewayConfig) request = &GQVorpRequest::requestConfigWithComplete;
    // Must be in place before the facade is built, because the configuration is requested during
    // its start-up.
    GQProtectHandler::setConfigRequest(std::move(request));
    if (!v1) v1 = std::make_shared<NVKBizServiceV1>();
    if (!v2) v2 = std::make_shared<NVKBizServiceV2>();
    // Assigning over a live facade would destroy it while its threads may still be working, so a
    // test that needs a second one calls retireFacade first.
    facade = std::make_unique<GQCommonHandler>(NVKBizThreadService::create(std::make_shared<NVKTimeService>(v1, v2)));
}

Dictionary FlowTest::setInfo(const std::optional<std::string>& info) {
    Results got;
    facade->setAuthSDKInfo(info, got.block());
    // A missing answer is reported as a failure but does not stop the function; the caller then
    // gets an empty dictionary.
    EXPECT_TRUE(got.waitFor(1));
    // The working set is chosen after the answer: let that step end too.
    facade->bizThreadService()->nvkBizQueue()->sync([] {});
    return got.at(0);
}

// Sends a request straight to the pipeline, past the facade's own methods, and returns the first
// answer, or null if none came in time.
NVKResponseRef FlowTest::perform(const NVKRequestRef& request, double seconds) {
    // Shared with the completion, which may come after this call has given up.
    struct Answers {
        std::mutex m;
        std::vector<NVKResponseRef> list;
    };
    auto answers = std::make_shared<Answers>();
    facade->bizThreadService()->performServiceWithRequest(request, [answers](const NVKResponseRef& r) {
        std::lock_guard lk(answers->m);
        answers->list.push_back(r);
    });
    testsupport::waitUntil(
        [&] {
            std::lock_guard lk(answers->m);
            return !answers->list.empty();
        },
        seconds);
    std::lock_guard lk(answers->m);
    return answers->list.empty() ? nullptr : answers->list.front();
}

NVKBizServiceV2& FlowTest::serviceV2() {
    // An unchecked cast: it holds for the default service, but not after makeFacade was given a v2
    // of an unrelated class.
    return static_cast<NVKBizServiceV2&>(*facade->bizThreadService()->timeService()->serviceV2());
}

// ---- carrier gateway fixtures ----

void TelecomGatewayFlowTest::SetUp() {
    FlowTest::SetUp();
    // Takes out the factories that Carriers registered, so requests go through the default vendor
    // handlers to the gateway instead of to TestHandler.
    NVKVendorHandlerRegistry::shared().resetToDefaults();
    gateway = std::make_unique<gateways::TelecomGateway>();
    gateway->installSettings(true);
    // The loopback interface stands in for the cellular one, so connections bound to it can reach
    // a gateway on this machine.
    platform::Settings::shared().set("net.cellularInterface", "lo");
    // Removes the list altogether, which differs from the empty list that setCellularIp leaves for
    // a phone without an address.
    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
}

void TelecomGatewayFlowTest::TearDown() {
    // The facade is retired while the gateway still runs, so its last requests find a server. The
    // gateway and its settings go afterwards.
    FlowTest::TearDown();
    gateway.reset();
    for (const char* key : {"quillon.preauthBaseURL", "tls.caFile", "net.cellularInterface"}) platform::Settings::shared().remove(key);
}

void UnicomGatewayFlowTest::SetUp() {
    FlowTest::SetUp();
    NVKVendorHandlerRegistry::shared().resetToDefaults();
    // One certificate authority signs for both gateways, so trusting it once covers the two of
    // them.
    auto ca = std::make_shared<gateways::TestCA>();
    gateways::MakerGateway::Options mo;
    mo.ca = ca;
    maker = std::make_unique<gateways::MakerGateway>(mo);
    gateways::UnicomGateway::Options uo;
    uo.ca = ca;
    unicom = std::make_unique<gateways::UnicomGateway>(uo);
    maker->installSettings();
    unicom->installSettings();
    // The same ids and secrets as in unicomInfoFields, so the working set stays equivalent whether
    // it comes from the info string or from this list.
    maker->setVendors({{"cm_zyhl", "cm-id", "cm-secret"},
                       {"cu_xw", gateways::UnicomGateway::kAppId, gateways::UnicomGateway::kAppSecret},
                       {"ct_sjl", "ct-id", "ct-secret"}});
    // Has to precede the reset of the address list below, because usePhone fills that list in
    // again.
    usePhone(GQCommonUtils::kChinaUnicomName);
    platform::Settings::shared().set("net.cellularInterface", "lo");
    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.interfaceAddresses.reset(); });
}

void UnicomGatewayFlowTest::TearDown() {
    // Runs of the helper may outlast the call that started them, so they must end before the
    // facade and the gateways go. A time-out is reported without skipping the rest of the
    // tear-down.
    EXPECT_TRUE(testsupport::runMainUntil([] { return KivAuthHelper::runsInFlight() == 0; }, 10));
    FlowTest::TearDown();
    maker.reset();
    unicom.reset();
    gateways::UnicomGateway::removeSettings();
    for (const char* key : {"vorp.publicKey", "net.cellularInterface"}) platform::Settings::shared().remove(key);
}

}  // namespace flows
