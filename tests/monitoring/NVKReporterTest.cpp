/*
 * Follows stored records from the store through the upload engine to their receiver, which is the
 * test gateway or an uploader given by the application. NVKReporter::create puts the gateway
 * uploader behind the engine, and setUploader replaces it. Records are added first, an upload is
 * asked for, and finishUploads is called before the results are read, since uploads run on queues
 * of their own. What remains in the store tells how a batch ended: delivered or discarded batches
 * are deleted, refused ones stay and are marked.
 */
#include "monitoring/NVKReporter.h"

#include <gtest/gtest.h>

#include <future>

#include <cmath>
#include <ctime>

#include "common/NVKConfiguration.h"
#include "monitoring/NVKLogger.h"
#include "UploadTestSupport.h"
#include "monitoring/ZRMMonitor.h"
#include "gateways/MakerGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Settings.h"
#include "support/TestSupport.h"

using gateways::MakerGateway;
using platform::Array;
using platform::Date;
using platform::Dictionary;
using platform::Value;
using Call = MakerGateway::Call;

namespace {

// An application's uploader: keeps every text and answers as told.
class AppUploader final : public NVKUploaderDelegate {
public:
    bool uploadLog(const std::string& text) override { return keep(logs_, text); }
    bool uploadMonitor(const std::string& text) override { return keep(monitors_, text); }
    std::vector<std::string> monitors() const {
        std::lock_guard lk(mutex_);
        return monitors_;
    }
    std::vector<std::string> logs() const {
        std::lock_guard lk(mutex_);
        return logs_;
    }

private:
    // Locked because the engine calls from its upload queues while the test reads. Answering true
    // reports the batch as delivered.
    bool keep(std::vector<std::string>& into, const std::string& text) {
        std::lock_guard lk(mutex_);
        into.push_back(text);
        return true;
    }
    mutable std::mutex mutex_;
    std::vector<std::string> monitors_, logs_;
};

// Writes a time the way an upload command gives it, such as 2024-03-15-10-00-00, in local time.
// Fractions of a second are dropped, which the tests' margin of 60 seconds easily covers.
std::string commandTime(double secondsSince1970) {
    std::time_t t = static_cast<std::time_t>(secondsSince1970);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M-%S", &tm);
    return buf;
}

// Replaces the base fixture's own receiver with a reporter talking to a local gateway, so that the
// whole upload path is run.
class NVKReporterTest : public monitoringtest::UploadFixture {
protected:
    void SetUp() override {
        UploadFixture::SetUp();
        // The fixture's delegate is given up here, as the reporter created below installs its own.
        delegate.reset();
        gateway = std::make_unique<MakerGateway>();
        // The gateway's settings are in place before the reporter is created and anything can be
        // uploaded.
        gateway->installSettings();
        platform::DeviceProfile::update([](platform::DeviceProfile& p) { p.bundleIdentifier = "com.example.host"; });
        reporter = NVKReporter::create();
        NVKConfiguration::sharedInstance().setNvkUploadEnable(true);
    }
    void TearDown() override {
        // The base fixture ends first, while reporter and gateway still exist, and only then are
        // they released.
        UploadFixture::TearDown();
        reporter.reset();
        gateway.reset();
        // Settings are shared by the process, so the ones that lead to this gateway must not
        // outlast it.
        for (const char* key : {"vorp.baseURL", "vorp.publicKey", "tls.caFile"}) platform::Settings::shared().remove(key);
        platform::DeviceProfile::resetCurrent();
        NVKConfiguration::sharedInstance().resetForTesting();
    }

    // The records array of each upload the gateway received under `key`.
    std::vector<Array> gatewayBatches(const std::string& key) const {
        std::vector<Array> out;
        for (const auto& body : gateway->uploads())
            if (body.contains(key)) out.push_back(body[key].asArray());
        return out;
    }
    // Reduces batches to their lengths, so 25 records sent in two parts read as {20, 5}.
    static std::vector<std::size_t> sizes(const std::vector<Array>& batches) {
        std::vector<std::size_t> out;
        for (const auto& b : batches) out.push_back(b.size());
        return out;
    }
    // Records a failure for text that is not an array, then answers an empty one so the test can
    // go on.
    static Array parsedArray(const std::string& text) {
        auto v = platform::parseJSON(text);
        EXPECT_TRUE(v && v->isArray()) << text;
        return v && v->isArray() ? v->asArray() : Array{};
    }

    std::unique_ptr<MakerGateway> gateway;
    std::shared_ptr<NVKReporter> reporter;
};

TEST_F(NVKReporterTest, CreatingItInstallsTheGatewayUploaderBehindTheEngine) {
    // The path a batch takes is engine, then zrmUpload, then the uploader set in it, which at
    // first is the default one.
    EXPECT_EQ(ZRMConfig::sharedInstance().uploadDelegate(), reporter->zrmUpload());
    EXPECT_EQ(reporter->zrmUpload()->uploader(), reporter->defaultUploader());
    EXPECT_EQ(reporter->loggerLevels(), (std::vector<std::string>{"verbose", "debug", "info", "warn", "error"}));
}

// Monitors and logs travel under different keys of the upload body. A monitor batch holds at most
// 20 records, so 25 of them make one of 20 and one of 5.
TEST_F(NVKReporterTest, TheGatewayGetsWrappedBatchesAndDeliveredOnesAreDeleted) {
    for (int i = 0; i < 25; ++i) addMonitor(i);
    for (int i = 0; i < 3; ++i) addLog(i, "info");
    ZRMMonitor::uploadMonitorByManual();
    const double now = Date::now().timeIntervalSince1970;
    // Level 1 is the lowest and the window reaches a minute to either side of now, so the three
    // info lines fall inside.
    EXPECT_TRUE(reporter->uploadLogWithStartTime(now - 60, now + 60, 1));
    finishUploads();

    EXPECT_EQ(sizes(gatewayBatches("uploadMonitorDTOList")), (std::vector<std::size_t>{20, 5}));
    EXPECT_EQ(sizes(gatewayBatches("uploadLogDTOList")), (std::vector<std::size_t>{3}));
    EXPECT_EQ(gatewayBatches("uploadMonitorDTOList")[0][0], Value::dictionary({{"n", 0}}));
    for (const auto& rq : gateway->requests()) EXPECT_EQ(rq.body.find('\n'), std::string::npos);
    EXPECT_TRUE(monitors().empty());
    EXPECT_TRUE(logs().empty());
}

// Switching upload off does not keep the records for later: the batch is deleted although the
// gateway is never called.
TEST_F(NVKReporterTest, WithUploadSwitchedOffBatchesAreDiscardedUnsent) {
    reporter->setUploadEnable(false);
    EXPECT_FALSE(NVKConfiguration::sharedInstance().nvkUploadEnable());
    for (int i = 0; i < 3; ++i) addMonitor(i);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_TRUE(monitors().empty());
    EXPECT_EQ(gateway->callCount(Call::Upload), 0u);
}

TEST_F(NVKReporterTest, ARefusedGatewayUploadIsTriedTwiceAndMarksTheBatch) {
    gateway->setCode(Call::Upload, "1", "refused");
    addMonitor(1);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_EQ(gateway->callCount(Call::Upload), 2u);
    const auto left = monitors();
    ASSERT_EQ(left.size(), 1u);
    // Two calls reached the gateway, yet the record is marked once: the repeated try belongs to
    // the same upload.
    EXPECT_EQ(left[0]->uploadCount, 1);
}

// The answer to the monitor upload carries two orders, a limit to store and a log upload to start.
// The second gateway call is therefore caused by the reply to the first.
TEST_F(NVKReporterTest, TheUploadAnswerSetsTheLimitAndStartsTheLogUploadItAsksFor) {
    const double now = Date::now().timeIntervalSince1970;
    gateway->setUploadModule(Value::dictionary({
        {"limited_info", Value::dictionary({{"is_limited", "true"}, {"msg", "slow"}, {"limit_time_hour", 2}, {"limit_count", 7}})},
        {"upload_log", Value::dictionary({{"start_time", commandTime(now - 60)},
                                          {"end_time", commandTime(now + 60)},
                                          {"level", "warn,ERROR"}})},
    }));
    addLog(1, "info");
    addLog(2, "warn");
    addLog(3, "error");
    addMonitor(9);
    ZRMMonitor::uploadMonitorByManual();
    // The log upload is queued only once the first answer has been handled, so the test waits for
    // the second call before it waits for the queues to empty.
    ASSERT_TRUE(testsupport::waitUntil([&] { return gateway->callCount(Call::Upload) >= 2; }));
    finishUploads();

    auto limit = ZRMUploadManager::shareInstance().protect().qlxLimitConfig();
    // The gateway sent "true" as text, and it has to be read as a boolean.
    EXPECT_TRUE(limit->isLimited());
    EXPECT_EQ(limit->msg(), "slow");
    EXPECT_EQ(limit->limitTimeHour(), 2);
    EXPECT_EQ(limit->limitCount(), 7);
    const auto logBatches = gatewayBatches("uploadLogDTOList");
    ASSERT_EQ(logBatches.size(), 1u);
    // The command's level is a list of names matched without regard to case: "warn,ERROR" picks
    // records 2 and 3 and leaves the info one in the store.
    EXPECT_EQ(numbers(logBatches[0]), (std::vector<std::int64_t>{2, 3}));
    const auto left = logs();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]->level, "info");
}

TEST_F(NVKReporterTest, AMalformedLogCommandIsIgnored) {
    const double now = Date::now().timeIntervalSince1970;
    const std::string start = commandTime(now - 60), end = commandTime(now + 60);
    // In turn: not a dictionary, an empty end, no level, a number as start, the wrong separators,
    // a day that February lacks, and hour 24. The last two have the right form, so the date itself
    // must be checked and not rolled over into the next month or day.
    const Value commands[] = {
        Value("upload"),
        Value::dictionary({{"start_time", start}, {"end_time", ""}, {"level", "info"}}),
        Value::dictionary({{"start_time", start}, {"end_time", end}}),
        Value::dictionary({{"start_time", 5}, {"end_time", end}, {"level", "info"}}),
        Value::dictionary({{"start_time", "2024-03-15 10:00:00"}, {"end_time", end}, {"level", "info"}}),
        Value::dictionary({{"start_time", "2024-02-31-10-00-00"}, {"end_time", end}, {"level", "info"}}),
        Value::dictionary({{"start_time", "2024-03-15-24-00-00"}, {"end_time", end}, {"level", "info"}}),
    };
    // The log queue runs one operation at a time: holding it keeps an upload that was asked for
    // counted until the checks are done, however quickly it would have run.
    auto& queue = ZRMUploadManager::shareInstance().logQueue();
    std::promise<void> release;
    std::shared_future<void> held = release.get_future().share();
    // This operation occupies the queue until release is set, so it accounts for the count of 1
    // expected below.
    queue.addOperation([held] { held.wait(); });
    for (const auto& c : commands) {
        NVKLogger::uploadLog(c);
        EXPECT_EQ(queue.operationCount(), 1u) << c.description();
    }
    NVKLogger::uploadLog(Value::dictionary({{"start_time", start}, {"end_time", end}, {"level", "info"}}));
    // A proper command raises the count, which shows that the checks above would have noticed a
    // queued upload.
    EXPECT_EQ(queue.operationCount(), 2u);
    // Must come before the wait, which would otherwise never end.
    release.set_value();
    queue.waitUntilAllOperationsAreFinished();
}

// Unlike the gateway, which gets the records wrapped under a key, the application's uploader
// receives the JSON array itself.
TEST_F(NVKReporterTest, TheApplicationsUploaderGetsBareArraysAndIsHeldWeakly) {
    auto app = std::make_shared<AppUploader>();
    // Null is refused, so it cannot be used to remove the current uploader.
    EXPECT_FALSE(reporter->setUploader(nullptr));
    EXPECT_TRUE(reporter->setUploader(app));
    for (int i = 0; i < 25; ++i) addMonitor(i);
    for (int i = 0; i < 2; ++i) addLog(i, "error");
    ZRMMonitor::uploadMonitorByManual();
    const double now = Date::now().timeIntervalSince1970;
    EXPECT_TRUE(reporter->uploadLogWithStartTime(now - 60, now + 60, 5));
    finishUploads();

    const auto texts = app->monitors();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(parsedArray(texts[0]).size(), 20u);
    EXPECT_EQ(parsedArray(texts[1]).size(), 5u);
    ASSERT_EQ(app->logs().size(), 1u);
    EXPECT_EQ(numbers(parsedArray(app->logs()[0])), (std::vector<std::int64_t>{0, 1}));
    EXPECT_EQ(gateway->callCount(Call::Upload), 0u);

    // Released by the application: batches count as delivered and the gateway is not used again.
    app.reset();
    // The reporter's reference did not keep the object alive. Nothing takes its place, so the
    // three records below are deleted without being sent anywhere.
    EXPECT_EQ(reporter->zrmUpload()->uploader(), nullptr);
    for (int i = 0; i < 3; ++i) addMonitor(i);
    ZRMMonitor::uploadMonitorByManual();
    finishUploads();
    EXPECT_TRUE(monitors().empty());
    EXPECT_EQ(gateway->callCount(Call::Upload), 0u);
}

// Levels run from 1 for verbose to 5 for error, and the number asked for is the lowest one
// included. Each log's number is its place in the list, so the uploaded numbers tell which levels
// were taken.
TEST_F(NVKReporterTest, ALogUploadTakesTheLevelAndAboveAndRefusesBadInput) {
    auto app = std::make_shared<AppUploader>();
    ASSERT_TRUE(reporter->setUploader(app));
    const char* levels[] = {"verbose", "debug", "info", "warn", "error"};
    for (int i = 0; i < 5; ++i) addLog(i, levels[i]);

    monitoringtest::ConsoleCapture console;
    NVKConfiguration::sharedInstance().setPrintLoggerEnable(true);
    struct Bad {
        double start, end;
        std::int64_t level;
        const char* what;
    };
    // The start must be at least zero and lie before the end, and the level must be between 1 and
    // 5. NaN makes ordinary comparisons false, so a check written only for wrong order would let
    // it through.
    const Bad bad[] = {{-1, 10, 1, "上传时间区间错误"}, {10, 10, 1, "上传时间区间错误"}, {20, 10, 1, "上传时间区间错误"},
                       {std::nan(""), 10, 1, "上传时间区间错误"}, {0, 10, 0, "上传日志等级错误"}, {0, 10, 6, "上传日志等级错误"}};
    for (const auto& b : bad) EXPECT_FALSE(reporter->uploadLogWithStartTime(b.start, b.end, b.level)) << b.what;
    EXPECT_EQ(ZRMUploadManager::shareInstance().logQueue().operationCount(), 0u);
    const auto lines = console.lines();
    // One printed line for each refusal, in the order of the table; that is why lines[4] below
    // belongs to the first bad level.
    ASSERT_EQ(lines.size(), std::size(bad));
    EXPECT_NE(lines[0].find("uploadLogWithStartTime:endTime:level,上传时间区间错误,startTime = -1.000000,endTime = "
                            "10.000000, level = 1"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[4].find("上传日志等级错误,startTime = 0.000000,endTime = 10.000000, level = 0"), std::string::npos)
        << lines[4];

    const double now = Date::now().timeIntervalSince1970;
    EXPECT_TRUE(reporter->uploadLogWithStartTime(now - 60, now + 60, 3));
    finishUploads();
    ASSERT_EQ(app->logs().size(), 1u);
    // Level 3 is info, so records 2, 3 and 4 are sent while verbose and debug are left out.
    EXPECT_EQ(numbers(parsedArray(app->logs()[0])), (std::vector<std::int64_t>{2, 3, 4}));
}

TEST_F(NVKReporterTest, TheSwitchesAndTheExtensionReachTheConfiguration) {
    auto& c = NVKConfiguration::sharedInstance();
    reporter->setConsolePrintMonitorEnable(true);
    reporter->setConsolePrintLoggerEnable(true);
    reporter->setUploadEnable(false);
    EXPECT_TRUE(c.printMonitorEnable());
    EXPECT_TRUE(c.printLoggerEnable());
    EXPECT_FALSE(c.nvkUploadEnable());

    reporter->setLogExtension(Value("ext"));
    EXPECT_EQ(c.nvkExtensionData(), "ext");
    reporter->setLogExtension(Value());
    // A null Value leaves the earlier extension in place and does not clear it.
    EXPECT_EQ(c.nvkExtensionData(), "ext");
    reporter->setLogExtension(Value(5));
    // Values other than strings are kept as their description, since the configuration holds text.
    EXPECT_EQ(c.nvkExtensionData(), Value(5).description());
    reporter->setLogExtension(Value::dictionary({{"k", "v"}}));
    EXPECT_EQ(c.nvkExtensionData(), Value::dictionary({{"k", "v"}}).description());
}

}  // namespace
