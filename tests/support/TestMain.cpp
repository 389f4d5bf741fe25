// The suites' main: each test process gets an application home of its own in a temporary folder, so
// that stores, defaults and keychain files never land in the user's home or collide between the
// processes that ctest runs side by side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "monitoring/ZRMCacheManager.h"

int main(int argc, char** argv) {
    std::string home;
    if (!std::getenv("PIRELOX_APP_HOME")) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pirelox-test-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) {
            home = made;
            setenv("PIRELOX_APP_HOME", made, 1);
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    ZRMCacheManager::flush();  // records still on their way land before their home goes
    if (!home.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
    return rc;
}
