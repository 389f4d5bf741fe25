// A fresh application home (keychain, user defaults, Documents) per test, removed afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/Settings.h"

namespace testsupport {

class TempHome {
public:
    TempHome() {
        // mkdtemp writes the final name over the X's in place, so the template is a string of its
        // own; path_ takes that name only when the folder was made.
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-home-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) path_ = tmpl;
        platform::Settings::shared().set("app.home", path_);
    }
    ~TempHome() {
        platform::Settings::shared().remove("app.home");
        std::error_code ec;
        // An empty path_ means there is no folder to delete. The error_code overload keeps a
        // failed removal from throwing out of the destructor.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace testsupport
