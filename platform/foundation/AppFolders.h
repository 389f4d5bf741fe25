// The application's folders (its home with Documents, Library/Preferences, Library/Caches, tmp).
// The home is the setting "app.home"; without it, $PIRELOX_APP_HOME, else ~/.local/share/pirelox-app.
#pragma once

#include <string>

namespace platform {

struct AppFolders {
    static std::string home();
    // Each is created (0700) when missing.
    static std::string documents();
    static std::string preferences();
    static std::string caches();
    static std::string temporary();
};

}  // namespace platform
