// pirelox-demo: a host program that plays phones and an application. It starts the maker's gateway
// and the carriers' gateways on 127.0.0.1 (unless --external), and for each device profile (every
// phone in resources/profiles, or the one --profile names) calls the facade as an application would:
// the environment checks, the login pre-fetch, the login page with an automatic check-box and login
// tap, the dismissal, then the verification pre-fetch and token. Every result dictionary is printed
// as it arrives, with the elapsed time.
#include <dirent.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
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
#include "monitoring/ZRMUploadManager.h"
#include "carriers/china-mobile/ZVBusiness/ZVServiceOperation.h"
#include "carriers/china-unicom/KivAuthHelper.h"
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
};

void usage() {
    std::cout << "usage: pirelox-demo [--profile FILE] [--timeout SECONDS] [--fault none|silent]\n"
                 "                    [--picture FILE.png] [--settings FILE.json] [--external]\n"
                 "  --profile   one device profile (JSON); default: every phone in resources/profiles, in turn\n"
                 "  --timeout   time-out of the pre-fetch, login and verification calls (seconds)\n"
                 "  --fault     silent: the carrier gateway accepts the request and never answers\n"
                 "  --picture   where the picture of the login page is written\n"
                 "  --settings  JSON object of settings (gateway addresses, tls.caFile, net.cellularInterface)\n"
                 "  --external  use the gateways named in the settings instead of starting loopback ones\n";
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
        const bool takesValue =
            a == "--profile" || a == "--timeout" || a == "--fault" || a == "--picture" || a == "--settings";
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
        else o.settingsFile = v;
    }
    return {o, false, ""};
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

// Lets the work the library has started run to its end: the global queue's tasks and those they post
// in turn, the main queue's, and the monitor uploads. False when it is still going after `seconds`.
bool settle(double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        const std::uint64_t posted = platform::dispatch::globalQueuePostedCount();
        const double left = std::chrono::duration<double>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !platform::dispatch::waitForGlobalQueue(left)) return false;
        ZRMUploadManager::shareInstance().waitUntilAllUploadsAreFinished();
        platform::dispatch::MainQueue::shared().drain();
        if (platform::dispatch::globalQueuePostedCount() == posted) return true;
    }
}

bool loadSettings(const std::string& file) {
    std::ifstream in(file);
    std::stringstream ss;
    ss << in.rdbuf();
    auto v = platform::parseJSON(ss.str());
    if (!in || !v || !v->isDictionary()) {
        std::cerr << "pirelox-demo: " << file << " is not a JSON object of settings\n";
        return false;
    }
    for (const auto& [k, val] : v->asDictionary()) platform::Settings::shared().set(k, platform::textOrNumber(val));
    return true;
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
    const std::string resources = resourcesFolder();
    std::printf("pirelox-demo: resources in %s\n", resources.c_str());
    // The page's images come from the Pirelox bundle in the resource folder.
    if (!std::getenv("PIRELOX_RESOURCE_PATH")) platform::Settings::shared().set("bundle.resourcePath", resources);

    // The application's own folders live in a temporary home for this run.
    std::string home;
    if (!std::getenv("PIRELOX_APP_HOME")) {
        std::string pattern = (fs::temp_directory_path() / "pirelox-demo-XXXXXX").string();
        if (char* made = mkdtemp(pattern.data())) home = made;
        platform::Settings::shared().set("app.home", home);
    }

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
    platform::DeviceProfile::setCurrent(phones.front().second);
    // The phone's cellular interface is played by the loopback interface.
    platform::Settings::shared().set("net.cellularInterface", "lo");
    if (!opt.settingsFile.empty() && !loadSettings(opt.settingsFile)) return 2;

    const std::string bundleId = phones.front().second.bundleIdentifier.value_or("");
    std::printf("pirelox-demo: %zu phone(s) (bundle %s), time-out %.1f s, fault %s\n", phones.size(), bundleId.c_str(),
                opt.timeout, opt.fault.c_str());

    int failures = 0;
    {
        std::unique_ptr<gateways::MakerGateway> maker;
        std::unique_ptr<gateways::TelecomGateway> telecom;
        std::unique_ptr<gateways::MobileServiceGateway> mobile;
        std::unique_ptr<gateways::UnicomGateway> unicom;
        std::string cmId = "cm-demo-id", cmKey = "cm-demo-secret";
        std::string cuId = "cu-demo-id", cuKey = "cu-demo-secret";
        if (!opt.external) {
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
            cmId = gateways::MobileServiceGateway::kAppId;
            cmKey = gateways::MobileServiceGateway::kAppKey;
            cuId = gateways::UnicomGateway::kAppId;
            cuKey = gateways::UnicomGateway::kAppSecret;
            maker->installSettings();
            telecom->installSettings(true);
            mobile->installSettings();
            unicom->installSettings();
            maker->setVendors({{"cm_zyhl", cmId, cmKey},
                               {"cu_xw", cuId, cuKey},
                               {"ct_sjl", gateways::TelecomGateway::kAppKey, gateways::TelecomGateway::kAppSecret}});
            if (opt.fault == "silent") {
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
            std::printf("pirelox-demo: maker's gateway at %s; carriers' gateways: China Mobile %s, China Unicom %s, "
                        "China Telecom %s\n",
                        maker->baseURL().c_str(), mobile->gatewayServer().baseURL().c_str(), unicom->baseURL().c_str(),
                        telecom->baseURL(true).c_str());
        }

        // The application's own screen, on which the login page is presented.
        auto appController = std::make_shared<platform::ViewController>();
        platform::Application::sharedApplication().keyWindow()->setRootViewController(appController);

        // The info string the application was given for its bundle identifier; each phone plays the
        // application in a scene of its own, so no phone is served what another one fetched (the
        // phones share the loopback address, by which the library tells a changed SIM).
        auto infoForScene = [&](const std::string& scene) {
            const std::string fields = cmId + "," + cmKey + "," + cuId + "," + cuKey + "," +
                                       gateways::TelecomGateway::kAppKey + "," + gateways::TelecomGateway::kAppSecret +
                                       "," + scene + ",0";
            return GQSecurityUtils::encrypt3DES(fields, bundleId).value_or("");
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
            const std::string picture = phones.size() == 1 ? opt.picture
                                                           : fs::path(opt.picture).replace_extension("").string() + "-" +
                                                                 fs::path(file).stem().string() + ".png";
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
                            if (platform::drawViewTreeToPNG(*page->view(), picture))
                                pictureNote = "pirelox-demo: the login page's picture is at " +
                                              fs::absolute(picture).string();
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
        runUntil([] { return ZVServiceOperation::activeRuns() == 0 && KivAuthHelper::runsInFlight() == 0; }, wait);
        if (!settle(wait)) {
            std::printf("pirelox-demo: work of the library still running %.1f s after the last result\n", wait);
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
