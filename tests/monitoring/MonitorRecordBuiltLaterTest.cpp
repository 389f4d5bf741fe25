// Monitor records are made on the store's queue from the facts read when the event is recorded: the
// record is the one made at once from the same facts, later changes do not reach it, records keep
// their order, and an upload asked for after the event finds it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "UploadTestSupport.h"
#include "common/GQCommonUtils.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKVendorConfig.h"
#include "monitoring/NVKMonitor.h"
#include "monitoring/ZRMMonitor.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Clock.h"

using monitoringtest::HeldStore;
using platform::Dictionary;
using platform::Value;
using monitoringtest::openSecurity;
using monitoringtest::useVendor;

namespace {

// Works on the two ways a monitor record gets made: with monitor printing on it is built during
// the call, with printing off it is built later on the store's queue. The tests pick the way
// through setPrintMonitorEnable, and use HeldStore to keep the queue from running while they
// change state or add more events.
class MonitorRecordBuiltLaterTest : public monitoringtest::UploadFixture {
protected:
    // The manual clock moves only when a test advances it, so records built at different moments
    // can still carry equal times. The values set here (trace-1, et-1, scene-1, the 460/11
    // carrier) are the ones a record must show even when a test replaces them later.
    void SetUp() override {
        UploadFixture::SetUp();
        platform::Clock::useManual();
        useVendor("ct_sjl");
        auto& c = NVKConfiguration::sharedInstance();
        c.setNvkTraceId(std::string("trace-1"));
        c.setNvkExtensionData(std::string("et-1"));
        c.setNvkSceneCode(std::string("scene-1"));
        platform::DeviceProfile::update([](platform::DeviceProfile& p) {
            p.systemVersion = "13.5";
            p.defaultCarrier = platform::CarrierInfo{"中国电信", "460", "11", "cn"};
            p.reachability = platform::ReachabilityStatus::ReachableViaWWAN;
        });
    }
    // The base fixture is taken down first, while these values still stand. The rest puts back
    // state that belongs to shared instances and would otherwise carry over into the next test.
    void TearDown() override {
        UploadFixture::TearDown();
        auto& c = NVKConfiguration::sharedInstance();
        c.setNvkTraceId(std::nullopt);
        c.setNvkExtensionData(std::nullopt);
        c.setNvkSceneCode(std::nullopt);
        c.setPrintMonitorEnable(false);
        useVendor(nullptr);
        platform::DeviceProfile::resetCurrent();
        platform::Clock::useReal();
    }

    // The session id is derived from the request id, so "rid" gives "session-rid". The two
    // parameters give the record something to report as the call's arguments.
    static NVKRequestRef request(const std::string& id) {
        auto r = NVKRequest::requestWithRequestId(id, "session-" + id);
        r->setParam("timeout", 2.5);
        r->setParam("isChecked", true);
        return r;
    }
    // isSuccess is not set here, so the response counts as a failed one and its carrier data
    // belongs in the record.
    static NVKResponseRef failure() {
        auto resp = std::make_shared<NVKResponse>();
        resp->resultCode = "600011";
        resp->msg = "refused";
        resp->carrierResultData = Dictionary{{"result", 80001}};
        return resp;
    }
    // Waits for the queue before reading, because an unprinted event has no record until the queue
    // has run. Content that does not parse is left out, so the size checks in the tests also
    // notice a broken record.
    static std::vector<Value> storedMonitors() {
        flushStore();
        std::vector<Value> out;
        for (const auto& r : monitors())
            if (auto v = platform::parseJSON(r->content.value_or(""))) out.push_back(*v);
        return out;
    }
    // The contents of the stored log lines, oldest first.
    static std::vector<std::string> storedLogLines() {
        flushStore();
        std::vector<std::string> out;
        auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 1000, std::nullopt);
        for (const auto& r : logs.value_or(ZRMLoggerRecords{}))
            if (auto v = platform::parseJSON(r->content.value_or(""))) out.push_back((*v)["u"]["content"].asString());
        return out;
    }
    // Flushes first so that lines still waiting in the queue are deleted too, and calls the delete
    // only when there is something to delete.
    static void deleteLogs() {
        flushStore();
        if (auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 1000, std::nullopt);
            logs && !logs->empty())
            ZRMCacheManager::deleteLogger(*logs);
    }
};

// Sends the same event twice for each type, printed in pass 0 and unprinted in pass 1, then
// compares both the two records and the log lines each pass left behind.
TEST_F(MonitorRecordBuiltLaterTest, TheRecordMadeLaterIsTheOneMadeAtOnceWithTheSameLogLines) {
    const auto start = platform::Date::now();
    auto& config = NVKConfiguration::sharedInstance();
    for (int type : {14, 18, 12, 5}) {
        SCOPED_TRACE(type);
        // A printed record is made at once; the same event unprinted is made later.
        std::vector<std::string> logLines[2];
        for (int later = 0; later < 2; ++later) {
            // Without this the second pass would also collect the lines of the first, and the two
            // lists could not match.
            deleteLogs();
            monitoringtest::ConsoleCapture console;
            config.setPrintMonitorEnable(later == 0);
            ASSERT_TRUE(NVKMonitor::monitorWithType(type, start, request("rid"), failure(), 1));
            // Reading the lines flushes the queue, so this pass's record is stored before the next
            // pass begins. That makes records[0] the printed one and records[1] the one made
            // later.
            logLines[later] = storedLogLines();
        }
        const auto records = storedMonitors();
        ASSERT_EQ(records.size(), 2u);
        // The security text is encrypted with a fresh IV each time: compared opened.
        EXPECT_EQ(openSecurity(records[0]), openSecurity(records[1]));
        // Type 5 stores an empty "s"; types 14, 18 and 12 must have a filled one.
        EXPECT_EQ(records[0]["s"].asString().empty(), type == 5);
        Dictionary atOnce = records[0].asDictionary(), madeLater = records[1].asDictionary();
        atOnce.erase("s");
        madeLater.erase("s");
        EXPECT_EQ(Value(atOnce), Value(madeLater));
        EXPECT_EQ(logLines[0], logLines[1]);
        EXPECT_FALSE(logLines[1].empty());
        // Clears the pair so that the next type again finds exactly two records.
        ZRMCacheManager::deleteMonitor(monitors());
    }
}

TEST_F(MonitorRecordBuiltLaterTest, TheRecordHoldsWhatWasTrueWhenTheEventWasRecorded) {
    // Taken before the event under the manual clock, so it is the same second the event is
    // recorded in.
    const std::string recordedAt = GQCommonUtils::formatterDate(platform::Date::now());
    auto r = request("rid-1");
    {
        // The queue stands still until this scope closes, so the record cannot be built before the
        // changes below are made. The destructor lets the queue go and waits for it.
        HeldStore held;
        ASSERT_TRUE(NVKMonitor::monitorWithType(14, platform::Date::now(), r, failure(), 1));
        // Changes after the event, before the store runs.
        auto& c = NVKConfiguration::sharedInstance();
        c.setNvkTraceId(std::string("trace-2"));
        c.setNvkExtensionData(std::string("et-2"));
        c.setNvkSceneCode(std::string("scene-2"));
        // This is the very request object the event was given, so a record that read it late would
        // show 9.0 instead of 2.5.
        r->setParam("timeout", 9.0);
        useVendor("cm_zyhl");
        platform::DeviceProfile::update([](platform::DeviceProfile& p) {
            p.defaultCarrier = platform::CarrierInfo{"中国移动", "460", "00", "cn"};
        });
        platform::Clock::advance(2);  // the record shows whole seconds
    }
    const auto records = storedMonitors();
    ASSERT_EQ(records.size(), 1u);
    const Value& rec = records[0];
    // The middle part of the action follows the vendor, so it too has to come from the vendor set
    // when the event was recorded.
    EXPECT_EQ(rec["action"], Value("sdk.ctcc.getoken"));
    EXPECT_EQ(rec["c"]["traceId"], Value("trace-1"));
    EXPECT_EQ(rec["c"]["vendorKey"], Value("ct_sjl"));
    EXPECT_EQ(rec["c"]["operatorId"].asInteger(), 3);
    EXPECT_EQ(rec["u"]["et"], Value("et-1"));
    EXPECT_EQ(rec["u"]["endTime"], Value(recordedAt));
    EXPECT_DOUBLE_EQ(rec["u"]["apiParams"]["timeout"].asDouble(), 2.5);
    const Value security = openSecurity(rec);
    EXPECT_EQ(security["sceneCode"], Value("scene-1"));
    // Built from the carrier's name, a dash and the two codes joined: 460 and 11 give 46011. The
    // carrier set afterwards would have given 46000.
    EXPECT_EQ(security["sim1"], Value("中国电信-46011"));
}

// Event b is built during its call while a still waits in the held queue. The order survives only
// if a finished record also takes its turn in that queue instead of being written directly.
TEST_F(MonitorRecordBuiltLaterTest, RecordsMadeAtOnceAndLaterKeepTheirOrder) {
    auto& config = NVKConfiguration::sharedInstance();
    {
        HeldStore held;
        monitoringtest::ConsoleCapture console;
        EXPECT_TRUE(NVKMonitor::monitorWithType(14, std::nullopt, request("a"), failure(), 1));
        config.setPrintMonitorEnable(true);
        EXPECT_TRUE(NVKMonitor::monitorWithType(12, std::nullopt, request("b"), failure(), 1));
        config.setPrintMonitorEnable(false);
        EXPECT_TRUE(NVKMonitor::monitorWithType(12, std::nullopt, request("c"), failure(), 1));
        // This one goes straight to ZRMMonitor and has no event behind it; u.requestId is the only
        // field the order check reads.
        EXPECT_TRUE(ZRMMonitor::monitorRecord(Value::dictionary({{"u", Dictionary{{"requestId", "d"}}}})));
        EXPECT_TRUE(NVKMonitor::monitorWithType(6, std::nullopt, request("e"), failure(), 1));
    }
    std::vector<std::string> order;
    for (const auto& r : storedMonitors()) order.push_back(r["u"]["requestId"].asString());
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

// NaN has no form in JSON. The caller must learn this from the return value, so the check cannot
// wait until the record is built on the queue.
TEST_F(MonitorRecordBuiltLaterTest, AnEventThatCannotBeWrittenAsJSONIsRefusedAtOnce) {
    auto r = request("nan");
    r->setParam("timeout", std::nan(""));
    EXPECT_FALSE(NVKMonitor::monitorWithType(14, std::nullopt, r, failure(), 1));
    EXPECT_TRUE(storedMonitors().empty());
    // With monitor storing off nothing is queued either.
    ZRMConfig::sharedInstance().setMonitorIsSaveInDB(false);
    EXPECT_FALSE(NVKMonitor::monitorWithType(14, std::nullopt, request("off"), failure(), 1));
    // Switched back on before the last read, as the configuration is a shared instance.
    ZRMConfig::sharedInstance().setMonitorIsSaveInDB(true);
    EXPECT_TRUE(storedMonitors().empty());
}

TEST_F(MonitorRecordBuiltLaterTest, AnUploadAskedForAfterTheEventSendsIt) {
    {
        HeldStore held;
        ASSERT_TRUE(NVKMonitor::monitorWithType(14, std::nullopt, request("up"), failure(), 1));
        // Called while the queue is held by this same thread's scope, so it must return without
        // waiting for the queue; otherwise the release would never be reached.
        ZRMMonitor::uploadMonitorByManual();
    }
    finishUploads();
    const auto batches = delegate->monitorBatches();
    // The single record travels in a single batch, and once delivered it is gone from the store.
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_EQ(batches[0].size(), 1u);
    EXPECT_EQ(batches[0][0]["u"]["requestId"], Value("up"));
    EXPECT_TRUE(monitors().empty());
}

}  // namespace
