// Helpers of the monitoring suites: temporary folders, console capture, the store's home.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace monitoringtest {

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

// Points "app.home" at a temporary folder of this process (once, unless a home is already set), so
// the record store's file lands there. Answers the home.
std::string ensureTestHome();

// Runs SQL on a file through a connection of its own; answers YES on success.
bool rawExecute(const std::string& databasePath, const std::string& sql);

}  // namespace monitoringtest
