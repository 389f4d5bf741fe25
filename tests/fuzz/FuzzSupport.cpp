/*
 * Builds the shared environment of the fuzz targets inside one static initialiser: the first call
 * to home() makes the folder, fills the settings and registers the clean-up, and later calls just
 * return the path.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <filesystem>

#include "monitoring/ZRMConfig.h"
#include "platform/foundation/Settings.h"

namespace fuzzsupport {

const std::string& home() {
    static const std::string path = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "pirelox-fuzz-XXXXXX").string();
        // mkdtemp writes the real name over the X characters in place, so tmpl is usable as the
        // home only after this.
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto& settings = platform::Settings::shared();
        settings.set("app.home", tmpl);
        // Whatever a target sets off, it never leaves the machine: every peer is a closed loopback port.
        for (const char* key : {"vorp.baseURL", "unicom.gatewayBaseURL", "unicom.logServiceBaseURL", "quillon.preauthBaseURL"})
            settings.set(key, "https://127.0.0.1:9");
        for (const char* key : {"hollin.gatewayHost", "hollin.logHost", "hollin.reachabilityHost", "net.reachabilityHost"})
            settings.set(key, "127.0.0.1");
        settings.set("quillon.logReportURL", "");
        ZRMConfig::sharedInstance().setMonitorIsSaveInDB(false);
        ZRMConfig::sharedInstance().setLoggerIsSaveInDB(false);
        // atexit takes a plain function, so its lambda cannot capture tmpl. This static copy is
        // built before the handler is registered and therefore outlives it.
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
