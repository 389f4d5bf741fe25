#include "platform/foundation/AppFolders.h"

#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/Settings.h"

namespace platform {

namespace {
// Each folder is made once per path: the stores ask for their folder on every access, and writers
// make a missing folder themselves (HomeFiles::replace), so a folder removed later is made again.
std::string ensure(const std::string& path) {
    static auto* mutex = new std::mutex;
    static auto* made = new std::set<std::string>;
    std::lock_guard lk(*mutex);
    if (made->count(path)) return path;
    if (HomeFiles::makeFolders(path)) made->insert(path);
    return path;
}
}  // namespace

std::string AppFolders::home() {
    if (auto v = Settings::shared().find("app.home"); v && !v->empty()) return *v;
    if (const char* env = std::getenv("PIRELOX_APP_HOME"); env && *env) return env;
    const char* h = std::getenv("HOME");
    return std::string(h && *h ? h : "/tmp") + "/.local/share/pirelox-app";
}

std::string AppFolders::documents() { return ensure(home() + "/Documents"); }
std::string AppFolders::preferences() { return ensure(home() + "/Library/Preferences"); }
std::string AppFolders::caches() { return ensure(home() + "/Library/Caches"); }
std::string AppFolders::temporary() { return ensure(home() + "/tmp"); }

}  // namespace platform
