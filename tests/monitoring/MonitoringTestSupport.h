// Helpers of the monitoring suites: temporary folders, console capture, the store's home.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "monitoring/ZRMCacheManager.h"
#include "platform/foundation/Value.h"

namespace monitoringtest {

// Sets the current vendor configuration to one with this vendor key; none for null.
void useVendor(const char* key);

// A record's security part ("s") opened again with the library's key; null when it cannot be.
platform::Value openSecurity(const platform::Value& record);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Collects the console lines printed while it lives.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    ConsoleCapture(const ConsoleCapture&) = delete;
    ConsoleCapture& operator=(const ConsoleCapture&) = delete;
    std::vector<std::string> lines() const;
    bool contains(const std::string& line) const;
};

// Holds the record store's queue until released (at the latest when it goes), then waits for what
// was queued meanwhile.
class HeldStore {
public:
    HeldStore() {
        ZRMCacheManager::shareInstance().queue()->async([this] {
            std::unique_lock lk(mutex_);
            cv_.wait(lk, [this] { return released_; });
        });
    }
    ~HeldStore() { release(); }
    HeldStore(const HeldStore&) = delete;
    HeldStore& operator=(const HeldStore&) = delete;
    void release() {
        {
            std::lock_guard lk(mutex_);
            released_ = true;
        }
        cv_.notify_all();
        ZRMCacheManager::shareInstance().queue()->sync([] {});
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

// Points "app.home" at a temporary folder of this process (once, unless a home is already set), so
// the record store's file lands there. Answers the home.
std::string ensureTestHome();

// Runs SQL on a file through a connection of its own; answers YES on success.
bool rawExecute(const std::string& databasePath, const std::string& sql);

}  // namespace monitoringtest
