// The upload suites' common ground: the store's singleton on the test home with empty tables, the
// engine's switches and limit back to their defaults, and a recording upload delegate.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "MonitoringTestSupport.h"
#include "monitoring/ZRMCacheManager.h"
#include "monitoring/ZRMConfig.h"
#include "monitoring/ZRMProtocol.h"
#include "monitoring/ZRMUploadManager.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Value.h"

namespace monitoringtest {

// Records every batch it is handed and answers as scripted. A closed gate holds each call until it
// opens.
class RecordingDelegate final : public ZRMProtocol {
public:
    // Returning true reports the batch as delivered. The two answers are replaced without taking
    // the lock, so a test should set them while no upload is running.
    std::function<bool(const platform::Array&)> monitorAnswer = [](const platform::Array&) { return true; };
    std::function<bool(const platform::Array&)> logAnswer = [](const platform::Array&) { return true; };

    bool uploadMonitors(const platform::Value& monitors) override {
        return handle(monitors, monitorBatches_, monitorAnswer);
    }
    bool uploadLogs(const platform::Value& logs) override { return handle(logs, logBatches_, logAnswer); }

    // Returns a copy made under the lock, so a test can read it while uploads go on.
    std::vector<platform::Array> monitorBatches() const {
        std::lock_guard lk(mutex_);
        return monitorBatches_;
    }
    std::vector<platform::Array> logBatches() const {
        std::lock_guard lk(mutex_);
        return logBatches_;
    }
    std::vector<std::size_t> monitorSizes() const { return sizes(monitorBatches()); }
    std::vector<std::size_t> logSizes() const { return sizes(logBatches()); }

    // Holds calls that arrive later and those that have not yet passed the wait; a batch already
    // recorded is not affected.
    void closeGate() {
        std::lock_guard lk(mutex_);
        gateOpen_ = false;
    }
    void openGate() {
        std::lock_guard lk(mutex_);
        gateOpen_ = true;
        cv_.notify_all();
    }
    // Calls that have arrived (including any held at the gate).
    int calls() const { return calls_; }

private:
    static std::vector<std::size_t> sizes(const std::vector<platform::Array>& batches) {
        std::vector<std::size_t> out;
        for (const auto& b : batches) out.push_back(b.size());
        return out;
    }
    // Common path of both upload calls: count the call, wait for the gate, record the batch, then
    // ask the scripted answer.
    bool handle(const platform::Value& batch, std::vector<platform::Array>& into,
                const std::function<bool(const platform::Array&)>& answer) {
        // Counted before the wait, so a test can see that a call has arrived while it is held.
        // Until the gate opens, calls() is therefore ahead of the recorded batches.
        ++calls_;
        std::unique_lock lk(mutex_);
        cv_.wait(lk, [&] { return gateOpen_; });
        into.push_back(batch.asArray());
        // The answer is copied and the lock released before it runs. It may then read the batches
        // or close the gate itself; with the lock held that would deadlock.
        auto fn = answer;
        lk.unlock();
        return fn(batch.asArray());
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool gateOpen_ = true;
    std::atomic<int> calls_{0};
    std::vector<platform::Array> monitorBatches_, logBatches_;
};

class UploadFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureTestHome(); }

    void SetUp() override {
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
        // Closed, so that the ids given again below start a new file generation: the engine's memory
        // of rows it delivered (by id) then holds nothing of an earlier test.
        ZRMCacheManager::flush();
        auto& m = ZRMCacheManager::shareInstance();
        ASSERT_TRUE(m.loggerRecordDao()->createTableIfNotCreated());
        ASSERT_TRUE(m.monitorRecordDao()->createTableIfNotCreated());
        // The engine's id cursors never go back, so new rows must get ids above them.
        auto& u = ZRMUploadManager::shareInstance();
        const auto floor = std::to_string(std::max({u.maxLoggerId(), u.maxFailedLoggerId(), u.maxFailedMonitorId()}) + 1000);
        ASSERT_TRUE(rawExecute(path(), "DROP TRIGGER IF EXISTS refuse_monitor_delete; DROP TRIGGER IF EXISTS refuse_monitor_update;"
                                       "DROP TRIGGER IF EXISTS refuse_log_update;"
                                       "DELETE FROM logger_record_table; DELETE FROM monitor_record_table;"
                                       "DELETE FROM sqlite_sequence;"
                                       "INSERT INTO sqlite_sequence(name, seq) VALUES ('logger_record_table', " + floor +
                                           "), ('monitor_record_table', " + floor + ");"));
        resetEngine();
        delegate = std::make_shared<RecordingDelegate>();
        ZRMConfig::sharedInstance().setUploadDelegate(delegate);
    }

    void TearDown() override {
        // A call still held at the gate would never finish, and the wait on the next line would
        // not return.
        if (delegate) delegate->openGate();
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
        resetEngine();
    }

    // Runs before and after each test, so switches changed by one test reach neither the next one
    // nor other suites. The manual upload type leaves it to the test to start an upload.
    static void resetEngine() {
        auto& c = ZRMConfig::sharedInstance();
        c.setLoggerIsSaveInDB(true);
        c.setMonitorIsSaveInDB(true);
        c.setLoggerIsUpload(true);
        c.setMonitorIsUpload(true);
        c.setUploadType(ZRMConfig::kUploadTypeManual);
        ZRMUploadManager::setLimitConfig(platform::Value::dictionary({{"is_limited", "false"}}));
    }

    static std::string path() { return ZRMCacheManager::shareInstance().databasePath(); }
    // An empty task run synchronously on the store's queue returns once the tasks queued before it
    // are done.
    static void flushStore() { ZRMCacheManager::shareInstance().queue()->sync([] {}); }
    static void finishUploads() { ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished(); }

    // Stores directly, in id order; content {"n": i} unless given.
    static ZRMMonitorRecordRef addMonitor(int n, std::int64_t urgency = 2, std::int64_t uploadCount = 0) {
        auto r = std::make_shared<ZRMMonitorRecord>();
        r->content = "{\"n\":" + std::to_string(n) + "}";
        r->urgency = urgency;
        r->uploadCount = uploadCount;
        // The flag follows from the count: 0 attempts gives flag 0, and 2 attempts gives flag 1,
        // as for a record whose upload has failed before.
        r->uploadFlag = uploadCount > 0 ? 1 : 0;
        EXPECT_TRUE(ZRMCacheManager::cacheMonitor(r));
        return r;
    }
    static void addLog(int n, const std::string& level) {
        auto r = std::make_shared<ZRMLoggerRecord>();
        r->content = "{\"n\":" + std::to_string(n) + "}";
        r->level = level;
        EXPECT_TRUE(ZRMCacheManager::cacheLogger(r));
    }
    // Start id 0 and count -1 ask for the whole table. A failed query holds no value, so value()
    // throws and the test fails, where an empty list could pass for an empty table.
    static ZRMMonitorRecords monitors() { return ZRMCacheManager::getMonitorRecordsWithStartId(0, -1).value(); }
    static ZRMLoggerRecords logs() {
        return ZRMCacheManager::getLoggerRecordsWithStartDate(std::nullopt, std::nullopt, 0, -1, std::nullopt).value();
    }
    // The "n" of each record of a batch.
    static std::vector<std::int64_t> numbers(const platform::Array& batch) {
        std::vector<std::int64_t> out;
        for (const auto& d : batch) out.push_back(d["n"].asInteger());
        return out;
    }

    // A derived fixture may reset this to use another delegate; the teardown allows for that.
    std::shared_ptr<RecordingDelegate> delegate;
};

}  // namespace monitoringtest
