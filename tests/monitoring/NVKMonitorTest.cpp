/*
 * Checks what monitor events and log calls leave behind in the record store. A test sets the
 * shared configuration, sends an event through NVKMonitor or NVKLogger, waits for the store's
 * queue and reads the stored JSON back. The plain parts "c" and "u" are checked directly, while
 * "s" is first opened with openSecurity. Since configuration, device profile and store are shared
 * by the process, the fixture empties the store before each of its tests and resets part of the
 * configuration after it.
 */
#include <gtest/gtest.h>

#include "common/GQSecurityUtils.h"
#include "MonitoringTestSupport.h"
#include "common/NVKConfiguration.h"
#include "common/NVKDiskCache.h"
#include "monitoring/NVKLogger.h"
#include "monitoring/NVKMonitor.h"
#include "monitoring/NVKUploadInfoBuilder.h"
#include "common/NVKVendorConfig.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/JSON.h"

using platform::Dictionary;
using platform::Value;
using monitoringtest::openSecurity;
using monitoringtest::useVendor;

namespace {

// Reads go through all(), which waits for the queue, so a test may look at the store right after
// sending an event.
class MonitorRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the first store call, because the home decides where the store's file
        // is put.
        monitoringtest::ensureTestHome();
        ZRMConfig::sharedInstance().setMonitorIsSaveInDB(true);
        ZRMConfig::sharedInstance().setLoggerIsSaveInDB(true);
        ZRMCacheManager::deleteMonitor(all());
        if (auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 1000, std::nullopt);
            logs && !logs->empty())
            ZRMCacheManager::deleteLogger(*logs);
    }
    // Resets only these three; a test that sets a phone number, a cellular address or a pre-login
    // cache clears it itself.
    void TearDown() override {
        useVendor(nullptr);
        NVKConfiguration::sharedInstance().setPrintLoggerEnable(false);
        platform::DeviceProfile::resetCurrent();
    }
    static ZRMMonitorRecords all() {
        // An empty block run synchronously returns only after the work queued before it is done.
        ZRMCacheManager::shareInstance().queue()->sync([] {});
        return ZRMCacheManager::getMonitorRecordsWithStartId(0, 1000).value_or(ZRMMonitorRecords{});
    }
    // Takes the last record in the list as the newest. Answers a null Value when nothing is stored
    // or the content does not parse, which the isDictionary check in a test then catches.
    static Value lastMonitor() {
        auto records = all();
        if (records.empty()) return Value();
        auto v = platform::parseJSON(records.back()->content.value_or(""));
        return v ? *v : Value();
    }
};

}  // namespace

// Types 1 to 22 have an action here, with 0 and 23 just outside on either side. The vendor key
// sets part of the name: cu_xw gives "cucc", and no vendor gives "unknown".
TEST(NVKMonitorActions, NamesPrefixesAndRealtimeSet) {
    useVendor("cu_xw");
    EXPECT_EQ(NVKMonitor::getActionWithMonitorType(1), "cucc.authpage.start");
    EXPECT_EQ(NVKMonitor::getActionWithMonitorType(17), "sdk.cucc.get.logintoken");
    // Two types may share one action, so an action does not lead back to a single type.
    EXPECT_EQ(NVKMonitor::getActionWithMonitorType(7), NVKMonitor::getActionWithMonitorType(8));
    EXPECT_FALSE(NVKMonitor::getActionWithMonitorType(0));
    EXPECT_FALSE(NVKMonitor::getActionWithMonitorType(23));
    useVendor(nullptr);
    EXPECT_EQ(NVKMonitor::getActionWithMonitorType(15), "sdk.unknown.get.prelogincode");
    EXPECT_TRUE(NVKMonitor::isRealtimeWithMonitorType(7));
    EXPECT_FALSE(NVKMonitor::isRealtimeWithMonitorType(12));
}

TEST(NVKMonitorUploadInfoTest, DurationAndDates) {
    NVKMonitorUploadInfo info;
    info.endDate = platform::Date{1000.0};
    info.startDate = platform::Date{998.5};
    // 1000.0 - 998.5 is 1.5 seconds, reported as whole milliseconds in a string.
    EXPECT_EQ(info.toDictionary().at("wholeMS"), Value("1500"));
    info.startDate.reset();
    auto d = info.toDictionary();
    // Without a start there is no duration to work out. Both keys stay in the dictionary with
    // empty strings, so the shape of the record does not change.
    EXPECT_EQ(d.at("wholeMS"), Value(""));
    EXPECT_EQ(d.at("startTime"), Value(""));
    EXPECT_EQ(d.at("isSuccess"), Value("false"));
}

TEST_F(MonitorRecords, TypesOutsideTheTableStoreNothing) {
    auto r = NVKRequest::requestWithServiceType(6);
    EXPECT_FALSE(NVKMonitor::monitorWithType(0, std::nullopt, r, std::make_shared<NVKResponse>(), 1));
    EXPECT_FALSE(NVKMonitor::monitorWithType(23, std::nullopt, r, std::make_shared<NVKResponse>(), 1));
    EXPECT_TRUE(all().empty());
}

// Sends a failed response that also holds a token and an access code, then the same response
// marked successful, to see which fields each state lets through.
TEST_F(MonitorRecords, EventCarriesRequestAndResponseButNoSecrets) {
    useVendor("ct_sjl");
    auto r = NVKRequest::requestWithRequestId("rid-1", "sid-1");
    // A block has no JSON form, so this stands for a parameter that must be turned into text
    // before the record can be written.
    r->setParam("controller", std::make_shared<platform::Block>(nullptr));
    r->setParam("timeout", 2.5);
    r->setParam("isChecked", true);
    auto resp = std::make_shared<NVKResponse>();
    resp->resultCode = "600011";
    resp->msg = "refused";
    resp->token = "TOKEN-SECRET";
    resp->accessCode = "ACCESS-SECRET";
    resp->carrierResultData = Dictionary{{"result", 80001}};
    ASSERT_TRUE(NVKMonitor::monitorWithType(14, platform::Date::now(), r, resp, 1));
    Value record = lastMonitor();
    ASSERT_TRUE(record.isDictionary());
    EXPECT_EQ(record["action"], Value("sdk.ctcc.getoken"));
    EXPECT_EQ(record["apiLevel"].asInteger(), 1);
    const Value& u = record["u"];
    EXPECT_EQ(u["requestId"], Value("rid-1"));
    EXPECT_EQ(u["sessionId"], Value("sid-1"));
    EXPECT_EQ(u["authSdkCode"], Value("600011"));
    EXPECT_EQ(u["isCache"], Value("false"));
    EXPECT_EQ(u["isChecked"], Value("true"));
    EXPECT_EQ(u["carrierFailedResultData"]["result"].asInteger(), 80001);
    EXPECT_TRUE(u["apiParams"]["controller"].isString());
    EXPECT_DOUBLE_EQ(u["apiParams"]["timeout"].asDouble(), 2.5);
    EXPECT_EQ(record["c"]["vendorKey"], Value("ct_sjl"));
    EXPECT_EQ(record["c"]["carrierSdkVersion"].asString(), NVKConfiguration::sharedInstance().nvkCTSDKVersion().value_or(""));
    // Searches the whole stored text and not single fields, so a plain token would be found under
    // whatever key it was written.
    const std::string text = all().back()->content.value_or("");
    EXPECT_EQ(text.find("TOKEN-SECRET"), std::string::npos);
    EXPECT_EQ(text.find("ACCESS-SECRET"), std::string::npos);

    // A successful response never carries the carrier's raw data; type 6 has no "isCache".
    resp->isSuccess = true;
    // The response still holds its carrier data, so it is isSuccess alone that keeps the data out
    // this time. The missing last argument shows up as an empty apiLevel.
    ASSERT_TRUE(NVKMonitor::monitorWithType(6, std::nullopt, r, resp, std::nullopt));
    record = lastMonitor();
    EXPECT_FALSE(record["u"].contains("carrierFailedResultData"));
    EXPECT_FALSE(record["u"].contains("isCache"));
    EXPECT_EQ(record["apiLevel"], Value(""));
}

// Type 18 carries the phone number, readable only after opening "s". Type 5 is a page action and
// carries no security part.
TEST_F(MonitorRecords, SecurityPartIsEncryptedAndLeftOutForPageActions) {
    useVendor("ct_sjl");
    NVKConfiguration::sharedInstance().setNvkPhoneNumber(std::string("13900000000"));
    auto r = NVKRequest::requestWithServiceType(3);
    auto ok = std::make_shared<NVKResponse>();
    ok->isSuccess = true;
    ASSERT_TRUE(NVKMonitor::monitorWithType(18, std::nullopt, r, ok, 1));
    Value check = lastMonitor();
    EXPECT_EQ(check["action"], Value("sdk.check"));
    EXPECT_EQ(check["s"].asString().find("13900000000"), std::string::npos);
    EXPECT_EQ(openSecurity(check)["phoneNumber"], Value("13900000000"));

    ASSERT_TRUE(NVKMonitor::monitorWithType(5, std::nullopt, r, ok, 1));
    Value login = lastMonitor();
    EXPECT_EQ(login["action"], Value("ctcc.authpage.login"));
    // The key is still there with an empty string, and "c" and "u" are filled as usual.
    EXPECT_EQ(login["s"], Value(""));
    EXPECT_TRUE(login["c"].isDictionary());
    EXPECT_TRUE(login["u"].isDictionary());
    // TearDown leaves the phone number alone, so it must be cleared here to stay out of the next
    // tests' records.
    NVKConfiguration::sharedInstance().setNvkPhoneNumber(std::nullopt);
}

TEST_F(MonitorRecords, NetworkTypeWiFiIsReportedWithMobile) {
    platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.reachability = platform::ReachabilityStatus::ReachableViaWiFi; });
    auto content = NVKUploadInfoBuilder::buildContentWithVendorKey(std::nullopt);
    EXPECT_EQ(content.at("networkType"), Value("WiFi+mobile"));
    // With no vendor key there is no carrier SDK to name.
    EXPECT_EQ(content.at("carrierSdkVersion"), Value("unknown"));
}

// The message is stored in plain text, while the dictionary passed with it goes into "s". The
// secret must appear neither in the stored content nor in a printed line.
TEST_F(MonitorRecords, LogDetailsAreStoredOnlyEncrypted) {
    monitoringtest::ConsoleCapture console;
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    EXPECT_TRUE(NVKLogger::infoLogger("hello", Dictionary{{"code", 3}, {"secret", "S3CR3T"}}));
    ZRMCacheManager::shareInstance().queue()->sync([] {});
    auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 10, std::nullopt);
    ASSERT_TRUE(logs && logs->size() == 1);
    EXPECT_EQ((*logs)[0]->level, "info");
    auto stored = platform::parseJSON((*logs)[0]->content.value_or(""));
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["u"]["content"], Value("hello"));
    EXPECT_EQ((*stored)["u"]["level"], Value("info"));
    Value details = openSecurity(*stored);
    // Passed as the number 3 and read back as text: the details' values are turned into strings
    // before encryption.
    EXPECT_EQ(details["code"], Value("3"));
    EXPECT_EQ((*logs)[0]->content.value_or("").find("S3CR3T"), std::string::npos);
    bool printed = false;
    for (const auto& line : console.lines()) {
        // rfind with position 0 matches only at the start of the line, so this tests for the
        // prefix.
        if (line.rfind("NVK_LOGGER : ", 0) == 0) printed = true;
        EXPECT_EQ(line.find("S3CR3T"), std::string::npos) << line;
    }
    EXPECT_TRUE(printed);

    // With log storing off the call answers false. The next SetUp of this fixture switches it on
    // again.
    ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
    EXPECT_FALSE(NVKLogger::warnLogger("dropped"));
}

// The cap applies to the message and to each detail's text before the record is put together.
// Cutting the finished JSON instead would leave it unparsable.
TEST_F(MonitorRecords, LongLogTextIsCutAndMarkedButTheRecordStaysJSON) {
    const std::size_t cap = platform::kMaxLogTextBytes;
    const std::string mark(platform::kCutMark);
    Value deep("leaf");
    // Each pass wraps the value in one more array, ending 400 levels deep.
    for (int i = 0; i < 400; ++i) deep = Value(platform::Array{deep});
    const std::string huge(cap * 4, 'm');
    EXPECT_TRUE(NVKLogger::errorLogger(huge, Dictionary{{"deep", deep}, {"text", huge}, {"short", "s"}}));
    ZRMCacheManager::shareInstance().queue()->sync([] {});
    auto logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 10, std::nullopt);
    ASSERT_TRUE(logs && logs->size() == 1);
    auto stored = platform::parseJSON((*logs)[0]->content.value_or(""));
    ASSERT_TRUE(stored) << "the record itself is never cut";
    EXPECT_EQ((*stored)["u"]["content"].asString(), std::string(cap, 'm') + mark);
    Value details = openSecurity(*stored);
    EXPECT_EQ(details["text"].asString(), std::string(cap, 'm') + mark);
    // Only the length is compared: a cut text is the cap plus the mark, whatever the nested value
    // looks like when written out.
    EXPECT_EQ(details["deep"].asString().size(), cap + mark.size());
    EXPECT_EQ(details["short"], Value("s"));

    // A message that fits is kept whole.
    EXPECT_TRUE(NVKLogger::errorLogger(std::string(cap, 'k')));
    ZRMCacheManager::shareInstance().queue()->sync([] {});
    logs = ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, 10, std::nullopt);
    ASSERT_TRUE(logs && logs->size() == 2);
    bool whole = false;
    // Looks through both records, so the check does not depend on the order in which the logs are
    // read.
    for (const auto& r : *logs)
        if (auto v = platform::parseJSON(r->content.value_or("")); v && (*v)["u"]["content"].asString() == std::string(cap, 'k'))
            whole = true;
    // A text of exactly the cap's length is the longest that goes in without a mark.
    EXPECT_TRUE(whole);
}

// An empty message differs from no message: the key must be written with "" and not dropped.
TEST_F(MonitorRecords, AnEmptyMessageIsStillReportedAsFailRet) {
    auto r = NVKRequest::requestWithServiceType(6);
    for (const char* msg : {"", "carrier refused"}) {
        auto failed = std::make_shared<NVKResponse>();
        failed->msg = msg;
        ASSERT_TRUE(NVKMonitor::monitorWithType(14, std::nullopt, r, failed, 1));
        const Value u = lastMonitor()["u"];
        ASSERT_TRUE(u.contains("failRet")) << msg;
        EXPECT_EQ(u["failRet"], Value(msg));
    }
}

// The masked number belongs to the connection it was fetched on, so it is reported only when the
// cached address and the current one are both present and equal. In the other cases the field is
// an empty string.
TEST_F(MonitorRecords, TheCachedNumberIsReportedOnlyForTheSameCellularAddress) {
    useVendor("ct_sjl");
    auto& config = NVKConfiguration::sharedInstance();
    struct Case {
        std::optional<std::string> cached, current;
        const char* number;
    } cases[] = {
        {std::string("10.1.1.1"), std::string("10.1.1.1"), "133****0000"},
        {std::string("10.1.1.1"), std::string("10.1.1.2"), ""},
        {std::nullopt, std::string("10.1.1.1"), ""},
        {std::string("10.1.1.1"), std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},  // two absent addresses are no match
    };
    auto ok = std::make_shared<NVKResponse>();
    ok->isSuccess = true;
    for (const auto& c : cases) {
        auto cache = std::make_shared<NVKPreLoginCache>();
        cache->setMaskNumber(std::string("133****0000"));
        cache->setCellularIp(c.cached);
        config.setNvkPreLoginCache(cache);
        config.setNvkCellularIp(c.current);
        ASSERT_TRUE(NVKMonitor::monitorWithType(6, std::nullopt, NVKRequest::requestWithServiceType(6), ok, std::nullopt));
        EXPECT_EQ(openSecurity(lastMonitor())["phoneNumber"], Value(c.number))
            << c.cached.value_or("(none)") << " / " << c.current.value_or("(none)");
    }
    // Neither value is reset by TearDown, and a cache left behind could put its number into
    // another test's record.
    config.setNvkPreLoginCache(nullptr);
    config.setNvkCellularIp(std::nullopt);
}
