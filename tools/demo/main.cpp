// pirelox-demo: a host program that plays phones and an application. It starts the maker's gateway
// and the carriers' gateways on 127.0.0.1 (unless --external), and for each device profile (every
// phone in resources/profiles, or the one --profile names) calls the facade as an application would:
// the environment checks, the login pre-fetch, the login page with an automatic check-box and login
// tap, the dismissal, then the verification pre-fetch and token. Every result dictionary is printed
// as it arrives, with the elapsed time.
//
// With --serve DIR it only starts the gateways, writes what a program of the user's needs to reach
// them (settings, device profile, info string) into DIR, and serves until it is stopped.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/GQCommonHandler.h"
#include "page/GQSSOLoginViewController.h"
#include "common/GQSecurityUtils.h"
#include "common/NVKConfiguration.h"
#include "page/NVKLoginView.h"
#include "gateways/MakerGateway.h"
#include "gateways/MobileServiceGateway.h"
#include "gateways/TelecomGateway.h"
#include "gateways/UnicomGateway.h"
#include "platform/device/DeviceProfile.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/JSON.h"
#include "platform/foundation/Settings.h"
#include "platform/uikit/Application.h"
#include "platform/uikit/Renderer.h"
#include "platform/uikit/ViewController.h"
#include "platform/uikit/View.h"
#include "monitoring/ZRMCacheManager.h"

using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;

namespace {

struct Options {
    std::string profile;
    double timeout = 5.0;
    std::string fault = "none";  // none | silent
    std::string picture = "demo-login-page.png";
    std::string settingsFile;
    bool external = false;
    std::string serveDir;
};

void usage() {
    std::cout << "usage: pirelox-demo [--profile FILE] [--timeout SECONDS] [--fault none|silent]\n"
                 "                    [--picture FILE.png] [--settings FILE.json] [--external]\n"
                 "       pirelox-demo --serve DIR [--profile FILE] [--fault none|silent]\n"
                 "  --profile   one device profile (JSON); default: every phone in resources/profiles, in turn\n"
                 "              (with --serve: the China Mobile phone)\n"
                 "  --timeout   time-out of the pre-fetch, login and verification calls (seconds, default 5;\n"
                 "              with --fault silent each of the four carrier calls per phone takes that long)\n"
                 "  --fault     silent: the carrier gateway accepts the request and never answers\n"
                 "  --picture   where the picture of the login page is written (default demo-login-page.png;\n"
                 "              with several phones, one file per phone beside it)\n"
                 "  --settings  JSON object of settings (gateway addresses, tls.caFile, net.cellularInterface)\n"
                 "  --external  use the gateways named in the settings instead of starting loopback ones\n"
                 "  --serve     start the loopback gateways only, write DIR/settings.json, DIR/profile.json and\n"
                 "              DIR/info.txt for a program of your own (its home: DIR/app-home), and serve\n"
                 "              until stopped (Ctrl-C)\n";
}

// What the command line asked for: options to run with, the usage (exit 0), or a mistake, which
// names the flag or value (exit 2).
struct Parsed {
    std::optional<Options> options;
    bool help = false;
    std::string error;
};

Parsed parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return {std::nullopt, true, ""};
        if (a == "--external") {
            o.external = true;
            continue;
        }
        const bool takesValue = a == "--profile" || a == "--timeout" || a == "--fault" || a == "--picture" ||
                                a == "--settings" || a == "--serve";
        if (!takesValue) return {std::nullopt, false, "unknown flag " + a};
        if (i + 1 >= argc) return {std::nullopt, false, a + " needs a value"};
        const std::string v = argv[++i];
        if (a == "--profile") o.profile = v;
        else if (a == "--timeout") {
            char* end = nullptr;
            errno = 0;
            const double t = std::strtod(v.c_str(), &end);
            if (v.empty() || end != v.c_str() + v.size() || errno == ERANGE || !(t > 0) || t > 3600)
                return {std::nullopt, false, "--timeout takes seconds above 0 and at most 3600, not '" + v + "'"};
            o.timeout = t;
        } else if (a == "--fault") {
            if (v != "none" && v != "silent") return {std::nullopt, false, "--fault takes none or silent, not '" + v + "'"};
            o.fault = v;
        } else if (a == "--picture") o.picture = v;
        else if (a == "--serve") o.serveDir = v;
        else o.settingsFile = v;
        if (v.empty()) return {std::nullopt, false, a + " needs a value, not ''"};
    }
    if (o.external && o.settingsFile.empty())
        return {std::nullopt, false, "--external needs --settings FILE naming the gateways to use"};
    if (!o.serveDir.empty() && (o.external || !o.settingsFile.empty()))
        return {std::nullopt, false, "--serve starts the loopback gateways and writes their settings: it takes no "
                                     "--external or --settings"};
    return {o, false, ""};
}

// Every setting the library reads; a settings file that sets another key has a typing error in it.
const std::set<std::string>& knownSettings() {
    static const std::set<std::string> keys = {
        "vorp.baseURL", "vorp.publicKey", "vorp.timeout",
        "quillon.preauthBaseURL", "quillon.logReportURL",
        "hollin.publicKeyCertificate", "hollin.reachabilityHost", "hollin.gatewayHost", "hollin.logHost",
        "hollin.pinnedCertificate", "hollin.closeCertVerify", "hollin.logSignSecret", "hollin.closeSDK",
        "hollin.closeWaps", "hollin.closeLogReport", "hollin.termsHost.cm", "hollin.termsHost.cu",
        "hollin.termsHost.ct",
        "unicom.gatewayBaseURL", "unicom.logServiceBaseURL", "unicom.rsaPublicKey", "unicom.fallbackSessionKey",
        "unicom.fallbackWrappedKey",
        "tls.caFile", "net.cellularInterface", "net.wifiInterface", "net.reachabilityHost", "net.keepAliveSeconds",
        "page.termsHost.cm", "page.termsHost.cu", "page.termsHost.ct",
        "security.ask", "app.home", "bundle.resourcePath", "render.fontFamily", "foundation.zoneInfoPath",
    };
    return keys;
}

// Whether a file can be made or replaced at `path`; the reason in *why when not.
bool writableFile(const std::string& path, std::string* why) {
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec)) {
        *why = "it is a folder";
        return false;
    }
    if (fs::exists(p, ec)) {
        if (::access(path.c_str(), W_OK) == 0) return true;
        *why = std::strerror(errno);
        return false;
    }
    const fs::path dir = p.parent_path().empty() ? fs::path(".") : p.parent_path();
    if (!fs::is_directory(dir, ec)) {
        *why = "the folder " + dir.string() + " does not exist";
        return false;
    }
    if (::access(dir.c_str(), W_OK) != 0) {
        *why = "the folder " + dir.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// The resource folder: the installed one beside the program (bin/../share/pirelox) when this is an
// installed demo, else the source tree's, wherever the build folder is.
std::string resourcesFolder() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const fs::path installed = exe.parent_path() / PIRELOX_DEMO_INSTALLED_RESOURCES;
        if (fs::exists(installed / "Pirelox.bundle", ec)) return fs::weakly_canonical(installed, ec).string();
    }
    return PIRELOX_DEMO_SOURCE_RESOURCES;
}

// Connections left open; the netlink socket that watches the interfaces lives as long as the process.
int openSockets() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (dirent* e = readdir(d)) {
            char target[256];
            std::string link = std::string("/proc/self/fd/") + e->d_name;
            ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
            if (len <= 0 || std::string(target, static_cast<size_t>(len)).rfind("socket:", 0) != 0) continue;
            int domain = 0;
            socklen_t size = sizeof domain;
            if (getsockopt(std::atoi(e->d_name), SOL_SOCKET, SO_DOMAIN, &domain, &size) == 0 && domain == AF_NETLINK)
                continue;
            ++n;
        }
        closedir(d);
    }
    return n;
}

// Tokens are credentials of the application's server: the demo shows only their start and length.
Value shown(const Dictionary& result) {
    Dictionary out = result;
    auto it = out.find("token");
    if (it != out.end() && it->second.isString() && !it->second.asString().empty()) {
        const std::string& t = it->second.asString();
        it->second = t.substr(0, 12) + "… (" + std::to_string(t.size()) + " characters)";
    }
    return Value(std::move(out));
}

class Clock {
public:
    double ms() const {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }
    void restart() { start_ = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

void print(const std::string& step, const Clock& clock, const Dictionary& result) {
    std::printf("[%8.1f ms] %s -> %s\n", clock.ms(), step.c_str(), platform::writeJSON(shown(result)).value_or("{}").c_str());
    std::fflush(stdout);
}

std::string code(const Dictionary& d) { return platform::stringValue(d, "resultCode"); }

// Runs the main queue until `done` holds or the time runs out.
bool runUntil(const std::function<bool()>& done, double seconds) {
    return platform::dispatch::MainQueue::shared().runUntil(done, seconds);
}

bool loadSettings(const std::string& file) {
    std::string error;
    const auto keys = platform::Settings::shared().loadFile(file, &error);
    if (!keys) {
        std::cerr << "pirelox-demo: " << error << "\n";
        return false;
    }
    std::string unknown;
    for (const auto& key : *keys)
        if (!knownSettings().count(key)) unknown += (unknown.empty() ? "" : ", ") + key;
    if (!unknown.empty())
        std::cerr << "pirelox-demo: warning: " << file << " sets " << unknown
                  << ", which the library does not read (see the README's settings)\n";
    return true;
}

// Where a phone's picture of the login page goes: the --picture file for one phone, one beside it per
// phone for several.
std::string pictureFile(const Options& opt, std::size_t phoneCount, const std::string& profileFile) {
    if (phoneCount == 1) return opt.picture;
    return fs::path(opt.picture).replace_extension("").string() + "-" + fs::path(profileFile).stem().string() + ".png";
}

// The phones of a run: the one the options name, else every profile in the resource folder.
std::vector<std::string> profileFiles(const Options& opt, const std::string& resources) {
    if (!opt.profile.empty()) return {opt.profile};
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(resources + "/profiles", ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}


// The maker's gateway and the three carriers' gateways on 127.0.0.1, with a test CA made at start-up.
struct LoopbackGateways {
    std::unique_ptr<gateways::MakerGateway> maker;
    std::unique_ptr<gateways::TelecomGateway> telecom;
    std::unique_ptr<gateways::MobileServiceGateway> mobile;
    std::unique_ptr<gateways::UnicomGateway> unicom;

    // Starts them and points this process's settings at them.
    void start(bool silent) {
        auto ca = std::make_shared<gateways::TestCA>();
        gateways::MakerGateway::Options mo;
        mo.ca = ca;
        maker = std::make_unique<gateways::MakerGateway>(mo);
        gateways::TelecomGateway::Options to;
        to.ca = ca;
        telecom = std::make_unique<gateways::TelecomGateway>(to);
        gateways::MobileServiceGateway::Options cmo;
        cmo.ca = ca;
        mobile = std::make_unique<gateways::MobileServiceGateway>(cmo);
        gateways::UnicomGateway::Options uo;
        uo.ca = ca;
        unicom = std::make_unique<gateways::UnicomGateway>(uo);
        maker->installSettings();
        telecom->installSettings(true);
        mobile->installSettings();
        unicom->installSettings();
        maker->setVendors({{"cm_zyhl", gateways::MobileServiceGateway::kAppId, gateways::MobileServiceGateway::kAppKey},
                           {"cu_xw", gateways::UnicomGateway::kAppId, gateways::UnicomGateway::kAppSecret},
                           {"ct_sjl", gateways::TelecomGateway::kAppKey, gateways::TelecomGateway::kAppSecret}});
        if (silent) {
            // Accepts the connection and the request, then says nothing until the gateway stops.
            for (bool tls : {true, false}) {
                telecom->server(tls).setDelaySeconds(3600);
                telecom->server(tls).setFault(gateways::Fault::Delay);
            }
            mobile->gatewayServer().setDelaySeconds(3600);
            mobile->gatewayServer().setFault(gateways::Fault::Delay);
            unicom->server().setDelaySeconds(3600);
            unicom->server().setFault(gateways::Fault::Delay);
        }
    }

    void printAddresses() const {
        std::printf("pirelox-demo: maker's gateway at %s; carriers' gateways: China Mobile %s, China Unicom %s, "
                    "China Telecom %s\n",
                    maker->baseURL().c_str(), mobile->gatewayServer().baseURL().c_str(), unicom->baseURL().c_str(),
                    telecom->baseURL(true).c_str());
        std::fflush(stdout);
    }
};

// The info string an application is given for its bundle identifier: the carriers' access ids and
// secrets, the scene, a field not read, encrypted with the bundle identifier.
std::string infoString(const std::string& cmId, const std::string& cmKey, const std::string& cuId,
                       const std::string& cuKey, const std::string& scene, const std::string& bundleId) {
    const std::string fields = cmId + "," + cmKey + "," + cuId + "," + cuKey + "," +
                               gateways::TelecomGateway::kAppKey + "," + gateways::TelecomGateway::kAppSecret + "," +
                               scene + ",0";
    return GQSecurityUtils::encrypt3DES(fields, bundleId).value_or("");
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
        else if (c == '\n') out += "\\n";
        else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

// Writes a file whole (through a temporary beside it, so a reader never sees half of it), owner only.
bool writeWhole(const fs::path& path, const std::string& content) {
    const fs::path temp = path.string() + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out << content;
        if (!out.flush()) return false;
    }
    std::error_code ec;
    fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
    fs::rename(temp, path, ec);
    return !ec;
}

bool readWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    content = text.str();
    return !in.bad();
}

// --serve: the gateways alone, for a program of the user's. Writes into `dir` the settings that point
// a program at them (with copies of the files they name), the device profile and the info string made
// for its bundle identifier, then serves until SIGINT, SIGTERM or SIGHUP. The files and the home go
// when it stops: they belong to gateways that are then gone.
int serve(const Options& opt, const std::string& profileFile, const platform::DeviceProfile& profile,
          const sigset_t& stopSignals) {
    std::error_code ec;
    const fs::path dir = fs::absolute(opt.serveDir, ec);
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir) || ::access(dir.c_str(), W_OK) != 0) {
        std::cerr << "pirelox-demo: --serve: cannot write into the folder " << dir.string() << ": "
                  << (ec ? ec.message() : !fs::is_directory(dir) ? "not a folder" : std::strerror(errno)) << "\n";
        return 2;
    }
    std::string profileText;
    if (!readWhole(profileFile, profileText)) {
        std::cerr << "pirelox-demo: cannot read the device profile " << profileFile << "\n";
        return 2;
    }
    const std::string bundleId = profile.bundleIdentifier.value_or("");
    if (bundleId.empty()) {
        std::cerr << "pirelox-demo: the device profile " << profileFile
                  << " has no bundle identifier, which the info string needs\n";
        return 2;
    }

    LoopbackGateways gw;
    gw.start(opt.fault == "silent");
    gw.printAddresses();

    // What the gateways set in this process, with the files they name copied into the folder, and a
    // home of the folder's own: what the library keeps there (the carriers' scrips, the vendor list,
    // the counts of the limits) belongs to these gateways and would mislead a program run against the
    // next ones.
    auto& settings = platform::Settings::shared();
    fs::remove_all(dir / "app-home", ec);  // left by a run that was killed
    settings.set("app.home", (dir / "app-home").string());
    const std::vector<std::pair<std::string, std::string>> copied = {
        {"tls.caFile", "ca.pem"}, {"hollin.pinnedCertificate", "china-mobile-gateway.der"}};
    std::vector<fs::path> written;
    bool ok = true;
    for (const auto& [key, name] : copied) {
        std::string content;
        ok = ok && readWhole(settings.value(key), content) && writeWhole(dir / name, content);
        settings.set(key, (dir / name).string());
        written.push_back(dir / name);
    }
    std::string json = "{\n";
    bool first = true;
    for (const auto& key : knownSettings()) {
        const auto value = settings.find(key);
        if (!value) continue;
        json += std::string(first ? "" : ",\n") + "  " + jsonText(key) + ": " + jsonText(*value);
        first = false;
    }
    json += "\n}\n";
    const std::string info = infoString(gateways::MobileServiceGateway::kAppId, gateways::MobileServiceGateway::kAppKey,
                                        gateways::UnicomGateway::kAppId, gateways::UnicomGateway::kAppSecret,
                                        "demo-" + fs::path(profileFile).stem().string(), bundleId);
    // The info string last: a program that waits for it finds the other two in place.
    for (const auto& [name, content] : std::vector<std::pair<std::string, std::string>>{
             {"settings.json", json}, {"profile.json", profileText}, {"info.txt", info + "\n"}}) {
        ok = ok && writeWhole(dir / name, content);
        written.push_back(dir / name);
    }
    if (!ok || info.empty()) {
        std::cerr << "pirelox-demo: cannot write the settings, profile and info string into " << dir.string() << "\n";
        for (const auto& f : written) fs::remove(f, ec);
        return 1;
    }
    std::printf("pirelox-demo: serving the loopback gateways for %s (carrier %s) until stopped (Ctrl-C).\n"
                "  settings:       %s\n"
                "  device profile: %s\n"
                "  info string:    %s\n",
                fs::path(profileFile).filename().c_str(), profile.statusBarCarrierName.value_or("none").c_str(),
                (dir / "settings.json").c_str(), (dir / "profile.json").c_str(), (dir / "info.txt").c_str());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    std::printf("pirelox-demo: stopping (signal %d)\n", signal);
    for (const auto& f : written) fs::remove(f, ec);
    fs::remove_all(dir / "app-home", ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const Parsed parsed = parse(argc, argv);
    if (parsed.help) {
        usage();
        return 0;
    }
    if (!parsed.options) {
        std::cerr << "pirelox-demo: " << parsed.error << "\n";
        usage();
        return 2;
    }
    Options opt = *parsed.options;
    // Stopping signals wait for --serve's sigwait; blocked before any thread starts, so every thread
    // inherits the mask and none of them takes the signal.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stopSignals, sig);
    if (!opt.serveDir.empty()) pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const std::string resources = resourcesFolder();
    std::printf("pirelox-demo: resources in %s\n", resources.c_str());
    // The page's images come from the Pirelox bundle in the resource folder.
    if (const char* env = std::getenv("PIRELOX_RESOURCE_PATH"); env && *env) {
        if (!opt.serveDir.empty()) platform::Settings::shared().set("bundle.resourcePath", env);
    } else {
        platform::Settings::shared().set("bundle.resourcePath", resources);
    }
    if (!opt.serveDir.empty() && opt.profile.empty()) opt.profile = resources + "/profiles/china-mobile-phone.json";

    std::vector<std::pair<std::string, platform::DeviceProfile>> phones;
    for (const auto& file : profileFiles(opt, resources)) {
        std::string error;
        auto profile = platform::DeviceProfile::loadFile(file, &error);
        if (!profile) {
            std::cerr << "pirelox-demo: cannot load the device profile " << file << ": " << error << "\n";
            return 2;
        }
        phones.emplace_back(file, *profile);
    }
    if (phones.empty()) {
        std::cerr << "pirelox-demo: no device profile in " << resources << "/profiles\n";
        return 2;
    }
    // The phone's cellular interface is played by the loopback interface.
    platform::Settings::shared().set("net.cellularInterface", "lo");
    if (!opt.serveDir.empty()) return serve(opt, phones.front().first, phones.front().second, stopSignals);

    if (!opt.settingsFile.empty() && !loadSettings(opt.settingsFile)) return 2;
    // A picture that cannot be written is said now, not found missing after the run.
    for (const auto& phone : phones) {
        const std::string picture = pictureFile(opt, phones.size(), phone.first);
        std::string why;
        if (!writableFile(picture, &why)) {
            std::cerr << "pirelox-demo: --picture: cannot write " << picture << ": " << why << "\n";
            return 2;
        }
    }
    platform::DeviceProfile::setCurrent(phones.front().second);

    // The application's own folders live in a temporary home for this run.
    std::string home;
    if (!std::getenv("PIRELOX_APP_HOME")) {
        std::string pattern = (fs::temp_directory_path() / "pirelox-demo-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) home = made;
        platform::Settings::shared().set("app.home", home);
    }

    const std::string bundleId = phones.front().second.bundleIdentifier.value_or("");
    std::printf("pirelox-demo: %zu phone(s) (bundle %s), time-out %.1f s, fault %s\n", phones.size(), bundleId.c_str(),
                opt.timeout, opt.fault.c_str());

    int failures = 0;
    {
        LoopbackGateways gw;
        if (!opt.external) {
            gw.start(opt.fault == "silent");
            gw.printAddresses();
        }
        auto& maker = gw.maker;
        const std::string cmId = opt.external ? "cm-demo-id" : gateways::MobileServiceGateway::kAppId;
        const std::string cmKey = opt.external ? "cm-demo-secret" : gateways::MobileServiceGateway::kAppKey;
        const std::string cuId = opt.external ? "cu-demo-id" : gateways::UnicomGateway::kAppId;
        const std::string cuKey = opt.external ? "cu-demo-secret" : gateways::UnicomGateway::kAppSecret;

        // The application's own screen, on which the login page is presented.
        auto appController = std::make_shared<platform::ViewController>();
        platform::Application::sharedApplication().keyWindow()->setRootViewController(appController);

        // The info string the application was given for its bundle identifier; each phone plays the
        // application in a scene of its own, so no phone is served what another one fetched (the
        // phones share the loopback address, by which the library tells a changed SIM).
        auto infoForScene = [&](const std::string& scene) {
            return infoString(cmId, cmKey, cuId, cuKey, scene, bundleId);
        };

        Clock total;
        auto& sdk = GQCommonHandler::sharedInstance();
        std::printf("pirelox-demo: library %s started in %.1f ms\n", sdk.getVersion().c_str(), total.ms());

        const double wait = opt.timeout + 5.0;  // how long the demo waits for a carrier call's result

        // One operation: call it, print what arrives, wait until `finished` says the last result came.
        auto run = [&](const std::string& step, const std::function<void(GQCommonHandler::ResultBlock)>& call,
                       const std::function<bool(const Dictionary&)>& finished, const std::vector<std::string>& expected,
                       double waitSeconds) -> std::optional<Dictionary> {
            Clock clock;
            std::optional<Dictionary> last;
            bool done = false;
            call([&](const Dictionary& d) {
                print(step, clock, d);
                if (finished(d)) {
                    last = d;
                    done = true;
                }
            });
            if (!runUntil([&] { return done; }, waitSeconds)) {
                std::printf("[%8.1f ms] %s -> no result in time\n", clock.ms(), step.c_str());
                ++failures;
                return std::nullopt;
            }
            bool ok = false;
            for (const auto& e : expected) ok = ok || code(*last) == e;
            // A carrier call answers within its time-out and half a second, whatever the carrier does.
            if (waitSeconds == wait && clock.ms() > (opt.timeout + 0.5) * 1000.0) {
                std::printf("[%8.1f ms] %s -> later than the time-out and half a second\n", clock.ms(), step.c_str());
                ok = false;
            }
            if (!ok) ++failures;
            return last;
        };
        auto any = [](const Dictionary&) { return true; };
        const bool silent = opt.fault == "silent";
        const std::vector<std::string> carrierOutcome = silent ? std::vector<std::string>{"600015"}
                                                               : std::vector<std::string>{"600000"};

        for (std::size_t phone = 0; phone < phones.size(); ++phone) {
            const auto& [file, profile] = phones[phone];
            platform::DeviceProfile::setCurrent(profile);
            std::printf("pirelox-demo: phone %s (carrier %s)\n", fs::path(file).filename().c_str(),
                        profile.statusBarCarrierName.value_or("none").c_str());
            const std::string info = infoForScene("demo-" + fs::path(file).stem().string());
            run("setAuthSDKInfo", [&](auto b) { sdk.setAuthSDKInfo(info, b); }, any, {"600000"}, 10);

            run("checkEnvAvailableWithAuthType(2)", [&](auto b) { sdk.checkEnvAvailableWithAuthType(2, b); }, any,
                {"600000"}, 10);
            run("accelerateLoginPageWithTimeout", [&](auto b) { sdk.accelerateLoginPageWithTimeout(opt.timeout, b); },
                any, carrierOutcome, wait);

            // The login page: on "600001" the demo draws the page, ticks the box and taps login.
            std::string pictureNote;
            const std::string picture = pictureFile(opt, phones.size(), file);
            auto finalLogin = [](const Dictionary& d) {
                const std::string c = code(d);
                return c != "600001" && c.rfind("7000", 0) != 0;
            };
            auto login = run(
                "getLoginTokenWithTimeout",
                [&](GQCommonHandler::ResultBlock b) {
                    sdk.getLoginTokenWithTimeout(opt.timeout, appController, nullptr, [&, b](const Dictionary& d) {
                        b(d);
                        if (code(d) != "600001") return;
                        auto page = std::dynamic_pointer_cast<GQSSOLoginViewController>(
                            NVKConfiguration::sharedInstance().loginController());
                        if (!page) return;
                        platform::dispatch::MainQueue::shared().async([&, page] {
                            if (platform::drawViewTreeToPNG(*page->view(), picture)) {
                                pictureNote = "pirelox-demo: the login page's picture is at " +
                                              fs::absolute(picture).string();
                            } else {
                                pictureNote = "pirelox-demo: cannot write the login page's picture to " + picture;
                                ++failures;
                            }
                            page->loginView()->btn_check()->tap();
                            page->loginView()->btn_login()->tap();
                        });
                    });
                },
                finalLogin, carrierOutcome, wait + 0.001);  // includes the taps: no deadline of its own
            if (!pictureNote.empty()) std::printf("%s\n", pictureNote.c_str());

            if (NVKConfiguration::sharedInstance().loginController()) {
                bool dismissed = false;
                Clock clock;
                sdk.cancelLoginVCAnimated(true, [&] { dismissed = true; });
                if (runUntil([&] { return dismissed; }, 5))
                    std::printf("[%8.1f ms] cancelLoginVCAnimated -> page dismissed\n", clock.ms());
                else
                    ++failures;
            }

            run("checkEnvAvailableWithAuthType(1)", [&](auto b) { sdk.checkEnvAvailableWithAuthType(1, b); }, any,
                {"600000"}, 10);
            run("accelerateVerifyWithTimeout", [&](auto b) { sdk.accelerateVerifyWithTimeout(opt.timeout, b); }, any,
                carrierOutcome, wait);
            run("getVerifyTokenWithTimeout", [&](auto b) { sdk.getVerifyTokenWithTimeout(opt.timeout, b); }, any,
                carrierOutcome, wait);
        }

        // Every call has answered. What the runs started on their way out (the carriers' log reports,
        // the monitor uploads) ends before the gateways go, so none of it is cut off half way.
        if (!sdk.waitUntilAllWorkIsFinished(2 * wait)) {
            std::printf("pirelox-demo: work of the library still running %.1f s after the last result\n", 2 * wait);
            ++failures;
        }
        if (maker) std::printf("pirelox-demo: the maker's gateway received %zu upload(s)\n", maker->uploads().size());
        std::printf("pirelox-demo: done in %.1f ms, %d unexpected result(s)\n", total.ms(), failures);
    }
    // The gateways have stopped and joined their threads, and nothing of the library runs: a socket
    // open now is one left behind.
    std::printf("pirelox-demo: open sockets at exit: %d\n", openSockets());
    if (!home.empty()) {
        ZRMCacheManager::flush();  // the last records land before their folder goes
        std::error_code ec;
        fs::remove_all(home, ec);
    }
    return failures == 0 ? 0 : 1;
}
