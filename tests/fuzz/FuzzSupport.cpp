#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>

#include "monitoring/ZRMConfig.h"
#include "platform/foundation/Settings.h"

namespace fuzzsupport {

const std::string& home() {
    static const std::string path = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        platform::Settings::shared().set("app.home", tmpl);
        ZRMConfig::sharedInstance().setMonitorIsSaveInDB(false);
        ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
        static std::string removed = tmpl;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(removed, ec);
        });
        return tmpl;
    }();
    return path;
}

}  // namespace fuzzsupport
