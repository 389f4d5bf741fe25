/*
 * Gives the monitoring suites their surroundings: temporary folders, a console sink that keeps
 * lines, a home for the store, raw SQL access and vendor and decryption shortcuts. Captured lines
 * live in process-wide variables behind a mutex, because the sink is a plain function with no
 * object to write to. ensureTestHome has to run before the store is first used, or the store's
 * file would not land in the temporary home.
 */
#include "MonitoringTestSupport.h"

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "common/NVKVendorConfig.h"
#include "monitoring/NVKLogger.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"

namespace monitoringtest {

namespace {

std::string makeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "zrm-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

// Shared by the captures, so only one ConsoleCapture should live at a time: a second one clears
// the lines, and whichever ends first removes the sink.
std::mutex gConsoleMutex;
std::vector<std::string> gConsoleLines;

void captureSink(const std::string& line) {
    std::lock_guard lk(gConsoleMutex);
    gConsoleLines.push_back(line);
}

}  // namespace

TempDir::TempDir() : path_(makeTempDir()) {}

TempDir::~TempDir() {
    // The error_code form does not throw on a file system error, which a destructor must not let
    // out.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ConsoleCapture::ConsoleCapture() {
    {
        // Lines of an earlier capture go before the sink is installed, so none of the new ones are
        // lost.
        std::lock_guard lk(gConsoleMutex);
        gConsoleLines.clear();
    }
    NVKLogger::setConsoleSink(&captureSink);
}

ConsoleCapture::~ConsoleCapture() { NVKLogger::setConsoleSink(nullptr); }

std::vector<std::string> ConsoleCapture::lines() const {
    std::lock_guard lk(gConsoleMutex);
    return gConsoleLines;
}

bool ConsoleCapture::contains(const std::string& line) const {
    for (const auto& l : lines())
        if (l == line) return true;
    return false;
}

std::string ensureTestHome() {
    // Set up on the first call only; later calls answer the same path. An empty "app.home" counts
    // as unset.
    static const std::string home = [] {
        if (auto existing = platform::Settings::shared().find("app.home"); existing && !existing->empty()) return *existing;
        static TempDir dir;  // lives until the process ends
        platform::Settings::shared().set("app.home", dir.path());
        return dir.path();
    }();
    return home;
}

bool rawExecute(const std::string& databasePath, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databasePath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "rawExecute: %s cannot be opened: %s\n", databasePath.c_str(), sqlite3_errmsg(db));
        // SQLite usually hands out a handle even when opening fails, and it has to be closed as
        // well.
        sqlite3_close(db);
        return false;
    }
    // Waits up to five seconds for a lock held by another connection, such as the store's own.
    sqlite3_busy_timeout(db, 5000);
    char* error = nullptr;
    const bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK;
    if (!ok) std::fprintf(stderr, "rawExecute on %s: %s\n", databasePath.c_str(), error ? error : sqlite3_errmsg(db));
    sqlite3_free(error);
    sqlite3_close(db);
    return ok;
}

void useVendor(const char* key) {
    std::shared_ptr<NVKVendorConfig> config;
    if (key) {
        config = std::make_shared<NVKVendorConfig>();
        config->vendorKey = std::string(key);
    }
    NVKConfiguration::sharedInstance().setNvkVendorConfig(config);
}

platform::Value openSecurity(const platform::Value& record) {
    auto plain = GQSecurityUtils::decryptAES(record["s"].asString(), GQSecurityUtils::getASK());
    if (!plain) return platform::Value();
    auto v = platform::parseJSON(*plain);
    return v ? *v : platform::Value();
}

}  // namespace monitoringtest
