/*
 * Supplies the device and application facts, the login page reference and the test reset of the
 * process-wide configuration object. The system version, device kind, bundle id and app version
 * are fetched from the platform on each call, while the marketing name is looked up in a table and
 * cached under the device profile's generation number. Two mutexes split the state: one covers the
 * stored fields and the page reference, the other the cached name, and no method here holds both
 * at once.
 */
#include "common/NVKConfiguration.h"

#include <map>

#include "platform/device/DeviceProfile.h"
#include "platform/foundation/Bundle.h"

namespace {

const std::map<std::string, std::string>& deviceNames() {
    // Allocated on first use and never destroyed, so a name can still be looked up while static
    // objects are torn down at exit.
    static const auto* table = new std::map<std::string, std::string>{
        {"iPhone1,1", "iPhone 1G"},        {"iPhone1,2", "iPhone 3G"},        {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4 (GSM)"},   {"iPhone3,2", "iPhone 4"},         {"iPhone3,3", "iPhone 4 (CDMA)"},
        {"iPhone4,1", "iPhone 4S"},        {"iPhone5,1", "iPhone 5"},         {"iPhone5,2", "iPhone 5"},
        {"iPhone5,3", "iPhone 5c"},        {"iPhone5,4", "iPhone 5c"},        {"iPhone6,1", "iPhone 5s"},
        {"iPhone6,2", "iPhone 5s"},        {"iPhone7,1", "iPhone 6 Plus"},    {"iPhone7,2", "iPhone 6"},
        {"iPhone8,1", "iPhone 6s"},        {"iPhone8,2", "iPhone 6s Plus"},   {"iPhone8,4", "iPhone SE"},
        {"iPhone9,1", "iPhone 7"},         {"iPhone9,2", "iPhone 7 Plus"},    {"iPhone9,3", "iPhone 7"},
        {"iPhone9,4", "iPhone 7 Plus"},    {"iPhone10,1", "iPhone 8"},        {"iPhone10,2", "iPhone 8 Plus"},
        {"iPhone10,3", "iPhone X"},        {"iPhone10,4", "iPhone 8"},        {"iPhone10,5", "iPhone 8 Plus"},
        {"iPhone10,6", "iPhone X"},        {"iPhone11,2", "iPhone XS"},       {"iPhone11,4", "iPhone XS Max"},
        {"iPhone11,6", "iPhone XS Max CN"}, {"iPhone11,8", "iPhone XR"},      {"iPhone12,1", "iPhone 11"},
        {"iPhone12,3", "iPhone 11 Pro"},   {"iPhone12,5", "iPhone 11 Pro Max"},
    };
    return *table;
}

}  // namespace

NVKConfiguration& NVKConfiguration::sharedInstance() {
    static auto* instance = new NVKConfiguration;  // lives for the process, read during exit too
    return *instance;
}

std::string NVKConfiguration::nvkOSVersion() const { return platform::DeviceProfile::current()->systemVersion; }

std::string NVKConfiguration::nvkDeviceBrand() const { return platform::DeviceProfile::current()->deviceKind; }

std::string NVKConfiguration::nvkDeviceName() const {
    // Worked out once; again only when a new device profile is installed.
    const auto generation = platform::DeviceProfile::generation();
    // The generation is read before the profile, so if a new profile arrives in between, the older
    // number is stored with the name and the next call works it out again. An empty
    // deviceNameGeneration_ differs from any number, which makes the first call compute.
    std::lock_guard lk(deviceNameMutex_);
    if (deviceNameGeneration_ != generation) {
        deviceName_ = deviceNameForModel(deviceModel(), isSimulator());
        deviceNameGeneration_ = generation;
    }
    return deviceName_;
}

std::string NVKConfiguration::nvkBundleId() const {
    return platform::Bundle::mainBundle().bundleIdentifier().value_or("");
}

std::string NVKConfiguration::nvkAppVersion() const {
    auto v = platform::Bundle::mainBundle().objectForInfoDictionaryKey("CFBundleShortVersionString");
    return v.isString() ? v.asString() : std::string();
}

std::shared_ptr<NVKLoginPage> NVKConfiguration::loginController() const {
    std::lock_guard lk(mutex_);
    // Gives null once the page has been destroyed; otherwise the returned pointer keeps it alive
    // while the caller uses it.
    return loginController_.lock();
}

void NVKConfiguration::setLoginController(const std::shared_ptr<platform::Object>& controller) {
    auto page = std::dynamic_pointer_cast<NVKLoginPage>(controller);
    if (!page) return;
    std::lock_guard lk(mutex_);
    loginController_ = page;
}

bool NVKConfiguration::isSimulator() { return platform::DeviceProfile::current()->simulator; }

std::optional<std::string> NVKConfiguration::deviceModel() {
    return platform::DeviceProfile::current()->resolvedModelIdentifier();
}

std::string NVKConfiguration::deviceNameForModel(const std::optional<std::string>& model, bool simulator) {
    std::string name;
    if (!model) {
        name = "Unknown Device";
    } else {
        // On a simulator "iPhone12,1" becomes "iPhone 11 Simulator"; an unlisted "iPhone99,1" on a
        // device stays "iPhone99,1".
        auto it = deviceNames().find(*model);
        name = it == deviceNames().end() ? *model : it->second;
    }
    if (simulator) name += " Simulator";
    return name;
}

void NVKConfiguration::resetForTesting() {
    // Each stored text field has to be listed here, otherwise its value survives the reset.
    Text* texts[] = {&phoneNumber_,  &csrfToken_,    &sceneCode_,     &sdkVersion_,    &uniqueId_,
                     &traceId_,      &cmSDKVersion_, &ctSDKVersion_,  &cuSDKVersion_,  &monitorVersion_,
                     &extensionData_, &cellularIp_,  &customizedRsaPubKey_};
    // set takes mutex_ itself and std::mutex is not recursive, so these calls must run without the
    // lock held.
    for (Text* t : texts) set(*t, Text{});
    setNvkVendorConfigs(nullptr);
    setNvkLocalVendorConfigs(nullptr);
    setNvkVendorConfig(nullptr);
    setNvkPreLoginCache(nullptr);
    {
        std::lock_guard lk(mutex_);
        loginController_.reset();
    }
    isCustomizedToken_ = false;
    uploadEnable_ = false;
    printLoggerEnable_ = false;
    printMonitorEnable_ = false;
    std::lock_guard lk(deviceNameMutex_);
    // Emptying the generation is what forces a new computation; clearing the text alone would make
    // nvkDeviceName return "" for as long as the profile stays the same.
    deviceNameGeneration_.reset();
    deviceName_.clear();
}
