// The vendor service: handler choice and rebuild, cache deletion, refusals and monitor types.
#include <gtest/gtest.h>

#include "FlowSupport.h"
#include "core/NVKResultCode.h"
#include "support/TestSupport.h"

using flows::TestHandler;
using platform::Dictionary;
using platform::Value;

namespace {

// Each call builds a new object, so two calls with the same arguments give configurations that are
// equal in value but not in address. The tests of handler reuse rest on this. The access id
// follows from the key, for example "id-cu_xw".
NVKVendorConfigRef config(const std::string& key, const std::string& secret = "secret", const std::string& scene = "s") {
    auto c = std::make_shared<NVKVendorConfig>();
    c->sceneCode = scene;
    c->vendorKey = key;
    c->vendorAccessId = "id-" + key;
    c->vendorAccessSecret = secret;
    return c;
}

// The scene goes into the set and into each of its three configurations, so a different scene
// makes every one of them differ from before.
NVKVendorConfigsRef configSet(const std::string& scene = "s") {
    auto set = std::make_shared<NVKVendorConfigs>();
    set->setSceneCode(scene);
    for (const char* key : {"cm_zyhl", "cu_xw", "ct_sjl"}) set->setObject(config(key, "secret", scene), std::string(key));
    return set;
}

NVKRequestRef request(std::int64_t milestone, Dictionary params = {}) {
    auto r = NVKRequest::requestWithServiceType(7);
    r->milestone = milestone;
    for (auto& [k, v] : params) r->setParam(k, v);
    return r;
}

// Collects the answers of one call, from any thread.
struct Answers {
    // Guards the list, since a handler may answer on one thread while the test reads on another.
    std::mutex m;
    std::vector<NVKResponseRef> list;
    // Captures this object by address, so an Answers must stay in place until no handler can call
    // the block any more.
    NVKCompletion block() {
        return [this](const NVKResponseRef& r) {
            std::lock_guard lk(m);
            list.push_back(r);
        };
    }
    std::size_t size() {
        std::lock_guard lk(m);
        return list.size();
    }
    // Gives null while nothing has arrived, so tests wait for or count the answers before using
    // the result.
    NVKResponseRef first() {
        std::lock_guard lk(m);
        return list.empty() ? nullptr : list.front();
    }
    // The condition takes the lock through size() on each check. The mutex is not recursive, so
    // wait() must not be called with it held. More than n answers also satisfy it.
    bool wait(std::size_t n = 1) {
        return testsupport::waitUntil([&] { return size() >= n; });
    }
};

class VendorServiceTest : public ::testing::Test {
protected:
    // Runs an empty block on the vendor queue and waits for it, so work queued earlier has run by
    // then. Work which that work queues in turn may still be pending and needs another drain.
    // Calling this from the queue itself would deadlock.
    void drain() { service->nvkVendorQueue()->sync([] {}); }
    // Declared before the service together with the monitor log, so both exist when the service is
    // built and are destroyed only after it.
    flows::Carriers carriers;
    flows::MonitorLog monitor;
    std::shared_ptr<NVKVendorService> service = std::make_shared<NVKVendorService>();
};

}  // namespace

// The first two requests use separate but equal configurations and must share one handler. The
// third differs only in the secret, which is enough for a rebuild.
TEST_F(VendorServiceTest, HandlerIsReusedForAnEqualConfigurationAndRebuiltForAChangedSecret) {
    carriers.answerSuccess();
    Answers a, b, c;
    service->getVerifyTokenWithRequest(request(1), config("cm_zyhl"), a.block());
    service->getVerifyTokenWithRequest(request(1), config("cm_zyhl"), b.block());
    ASSERT_TRUE(a.wait() && b.wait());
    auto first = service->nvkCMHandler();
    EXPECT_EQ(carriers.made("cm_zyhl"), 1);

    service->getVerifyTokenWithRequest(request(1), config("cm_zyhl", "changed"), c.block());
    ASSERT_TRUE(c.wait());
    EXPECT_EQ(carriers.made("cm_zyhl"), 2);
    auto second = service->nvkCMHandler();
    // The first handler is still held by the local pointer, so its address cannot have been reused
    // and the inequality proves a new object.
    EXPECT_NE(first, second);
    EXPECT_EQ(*second->vendorConfig()->vendorAccessSecret, "changed");
    // The third request went to the new handler.
    auto reqs = carriers.requests(TestHandler::Verify);
    ASSERT_EQ(reqs.size(), 3u);
    // No request named this carrier, so handlers are built on demand and not all at once.
    EXPECT_EQ(service->nvkCUHandler(), nullptr);
}

// The same call is made twice. The first finds no handlers, deletes nothing and then builds three;
// the second finds those three, and each must see exactly one deletion.
TEST_F(VendorServiceTest, CacheDeletionReachesOnlyExistingHandlersThenBuildsFromTheSet) {
    service->deleteCacheWithVendorConfigs(configSet());
    drain();
    drain();  // the handler update queued behind the deletion
    auto built = carriers.handlers();
    ASSERT_EQ(built.size(), 3u);
    for (auto& h : built) EXPECT_EQ(h->deletes.load(), 0);  // none existed when the deletion ran
    EXPECT_NE(service->nvkCMHandler(), nullptr);
    EXPECT_NE(service->nvkCTHandler(), nullptr);

    service->deleteCacheWithVendorConfigs(configSet());
    drain();
    drain();
    for (auto& h : carriers.handlers()) EXPECT_EQ(h->deletes.load(), 1);
    EXPECT_EQ(carriers.handlers().size(), 3u);  // equal configurations: no rebuild
}

// For a mask number request the flags choose the type: isGetToken gives 9 and wins over
// isPrefetch, isPrefetch alone gives 7, and neither gives 8. Flags need not be booleans: "YES" and
// 1 count as set, "0" as not set.
TEST_F(VendorServiceTest, MonitorTypeFollowsTheOperationAndTheFlags) {
    carriers.answerSuccess();
    struct Case {
        TestHandler::Op op;
        Dictionary params;
        std::int64_t type;
    };
    const std::vector<Case> cases{
        {TestHandler::Verify, {}, 6},
        {TestHandler::Mask, {{"isGetToken", true}, {"isPrefetch", true}}, 9},
        {TestHandler::Mask, {{"isGetToken", "YES"}}, 9},
        {TestHandler::Mask, {{"isPrefetch", 1}}, 7},
        {TestHandler::Mask, {{"isPrefetch", "0"}}, 8},
        {TestHandler::Mask, {}, 8},
        {TestHandler::Login, {}, 9},
    };
    for (const auto& c : cases) {
        Answers got;
        auto r = request(1, c.params);
        if (c.op == TestHandler::Verify) service->getVerifyTokenWithRequest(r, config("ct_sjl"), got.block());
        if (c.op == TestHandler::Mask) service->getMaskNumberWithRequest(r, config("ct_sjl"), got.block());
        if (c.op == TestHandler::Login) service->getLoginTokenWithRequest(r, config("ct_sjl"), got.block());
        ASSERT_TRUE(got.wait());
        // The log grows over all cases, so only its last event belongs to this one. It is read as
        // soon as the caller has its answer, which relies on the event being recorded before the
        // completion runs.
        auto events = monitor.events();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().type, c.type) << Value(c.params).description();
        EXPECT_EQ(events.back().request, r);
        EXPECT_EQ(events.back().response, got.first());  // the same response reaches the caller
    }
}

// Milestone 0 has one code for all operations. Milestone 1 tells them apart: "600012" for the mask
// number, "600011" for the verify and login tokens.
TEST_F(VendorServiceTest, UnsupportedVendorIsRefusedByOperationAndInterfaceWithoutMonitorEvent) {
    struct Case {
        TestHandler::Op op;
        std::int64_t milestone;
        const char* code;
    };
    const std::vector<Case> cases{
        {TestHandler::Verify, 0, "4444"}, {TestHandler::Verify, 1, "600011"}, {TestHandler::Mask, 0, "4444"},
        {TestHandler::Mask, 1, "600012"},  {TestHandler::Login, 0, "4444"},  {TestHandler::Login, 1, "600011"},
    };
    for (const auto& c : cases) {
        // A key outside the three carriers and a missing configuration are refused alike; only the
        // message differs, with "(null)" in place of the key.
        for (const NVKVendorConfigRef& cfg : {config("xx_other"), NVKVendorConfigRef()}) {
            Answers got;
            auto r = request(c.milestone);
            if (c.op == TestHandler::Verify) service->getVerifyTokenWithRequest(r, cfg, got.block());
            if (c.op == TestHandler::Mask) service->getMaskNumberWithRequest(r, cfg, got.block());
            if (c.op == TestHandler::Login) service->getLoginTokenWithRequest(r, cfg, got.block());
            // A refusal involves no handler, so draining the queue is enough for the answer to
            // have arrived.
            drain();
            ASSERT_EQ(got.size(), 1u);
            EXPECT_FALSE(got.first()->isSuccess);
            EXPECT_EQ(got.first()->resultCode, c.code);
            EXPECT_EQ(got.first()->msg, std::string("暂不支持的供应商 vendorKey = ") + (cfg ? "xx_other" : "(null)"));
        }
    }
    // Checked after all twelve calls, six cases with two configurations each: no refusal was
    // recorded and none built a handler.
    EXPECT_TRUE(monitor.events().empty());
    EXPECT_EQ(carriers.handlers().size(), 0u);
}

TEST_F(VendorServiceTest, HandlerWithoutLoginTokenIsRefusedForTheLoginOnly) {
    carriers.answerSuccess();
    Answers mask;
    // This request is there to create the handler, which must exist before its login support can
    // be switched off.
    service->getMaskNumberWithRequest(request(1), config("cu_xw"), mask.block());
    ASSERT_TRUE(mask.wait());
    std::static_pointer_cast<TestHandler>(service->nvkCUHandler())->offersLogin = false;
    Answers login;
    // The configuration has to equal the one above. A changed one would rebuild the handler and
    // lose the flag just set.
    service->getLoginTokenWithRequest(request(1), config("cu_xw"), login.block());
    drain();
    ASSERT_EQ(login.size(), 1u);
    EXPECT_EQ(login.first()->resultCode, "600011");
    EXPECT_EQ(carriers.calls(TestHandler::Login), 0);
}

TEST_F(VendorServiceTest, LegacyLoginSuccessBecomesTheLoginCodeAndEachRequestAnswersOnce) {
    // Only the login is scripted here. A success code of "6666" for milestone 0 must reach the
    // caller as "6668", while "600000" for milestone 1 passes unchanged.
    carriers.script(TestHandler::Login, [](const NVKRequestRef& r) {
        return flows::response(r->milestone == 0 ? "6666" : "600000", true);
    });
    Answers legacy, current;
    service->getLoginTokenWithRequest(request(0), config("cm_zyhl"), legacy.block());
    service->getLoginTokenWithRequest(request(1), config("cm_zyhl"), current.block());
    ASSERT_TRUE(legacy.wait() && current.wait());
    EXPECT_EQ(legacy.first()->resultCode, "6668");
    EXPECT_EQ(current.first()->resultCode, "600000");
    EXPECT_EQ(monitor.ofType(9).size(), 2u);

    // A handler that answers twice: the caller and the monitor see the first answer only.
    Answers twice;
    service->getVerifyTokenWithRequest(request(1), config("cm_zyhl"), twice.block());
    // The verify operation has no script, so its completion is held back. After the drain the
    // request has reached the handler and the completion can be picked up.
    drain();
    ASSERT_EQ(carriers.held().size(), 1u);
    auto held = carriers.held().front();
    held(flows::response("600000", true));
    held(flows::response("600011", false));
    EXPECT_EQ(twice.size(), 1u);
    EXPECT_EQ(twice.first()->resultCode, "600000");
    EXPECT_EQ(monitor.ofType(6).size(), 1u);
}

TEST_F(VendorServiceTest, SlowCarrierDoesNotHoldTheQueue) {
    // The China Telecom handler never answers; the China Mobile one does.
    Answers slow, quick;
    service->getVerifyTokenWithRequest(request(1), config("ct_sjl"), slow.block());
    // The first request must reach its handler before the script changes below; otherwise it would
    // be answered as well and nothing would be slow.
    drain();
    carriers.answerSuccess();
    service->getVerifyTokenWithRequest(request(1), config("cm_zyhl"), quick.block());
    ASSERT_TRUE(quick.wait());
    EXPECT_EQ(slow.size(), 0u);
}

// Of the three updates, the first builds the handlers, the second finds equal configurations and
// the null one changes nothing, so each carrier is made once.
TEST_F(VendorServiceTest, UpdateBuildsOneHandlerPerCarrierOfTheSet) {
    service->updateVendorHandlers(configSet("a"));
    service->updateVendorHandlers(configSet("a"));
    service->updateVendorHandlers(nullptr);
    drain();
    EXPECT_EQ(carriers.made("cm_zyhl"), 1);
    EXPECT_EQ(carriers.made("cu_xw"), 1);
    EXPECT_EQ(carriers.made("ct_sjl"), 1);
    service->updateVendorHandlers(configSet("b"));  // another scene is another configuration
    drain();
    EXPECT_EQ(carriers.made("cm_zyhl"), 2);
    EXPECT_EQ(*service->nvkCMHandler()->vendorConfig()->sceneCode, "b");
}

// The registry is shared by the whole process, so this test needs no fixture but has to undo its
// changes.
TEST(VendorHandlerRegistryTest, TakesOnlyTheThreeCarrierKeys) {
    auto& registry = NVKVendorHandlerRegistry::shared();
    // Only has to be a non-empty function; the test never calls it, so the null handler it returns
    // does not matter.
    auto none = [](const NVKVendorConfigRef&) { return NVKVendorHandlerRef(); };
    EXPECT_TRUE(registry.setFactory("ct_sjl", none));
    EXPECT_FALSE(registry.setFactory("other", none));
    EXPECT_FALSE(registry.factory("other"));
    EXPECT_TRUE(registry.factory("ct_sjl"));
    // An empty factory is accepted for a known key and clears the entry, whereas an unknown key is
    // refused outright and stores nothing.
    EXPECT_TRUE(registry.setFactory("ct_sjl", {}));
    EXPECT_FALSE(registry.factory("ct_sjl"));
    // Without this the cleared entry would stay in place for tests that run later in the same
    // process.
    registry.resetToDefaults();
}
