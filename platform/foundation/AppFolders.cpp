#include "platform/foundation/AppFolders.h"

#include <cstdlib>

#include "platform/foundation/HomeFiles.h"
#include "platform/foundation/Settings.h"

namespace platform {

namespace {
std::string ensure(const std::string& path) {
    HomeFiles::makeFolders(path);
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
