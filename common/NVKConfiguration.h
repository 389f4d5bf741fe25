// NVKConfiguration: the process-wide runtime state of the core, and the device and application facts
// that records and tokens carry. Every field keeps the last value written; each access is guarded, so
// any thread may read or write. Text that may be absent is an optional (none differs from "").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/NVKLoginPage.h"
#include "platform/foundation/Value.h"

class NVKVendorConfigs;
class NVKVendorConfig;
class NVKPreLoginCache;

class NVKConfiguration {
public:
    using Text = std::optional<std::string>;

    static NVKConfiguration& sharedInstance();

    // Stored text.
    Text nvkPhoneNumber() const { return get(phoneNumber_); }
    void setNvkPhoneNumber(Text v) { set(phoneNumber_, std::move(v)); }
    Text nvkCsrfToken() const { return get(csrfToken_); }
    void setNvkCsrfToken(Text v) { set(csrfToken_, std::move(v)); }
    Text nvkSceneCode() const { return get(sceneCode_); }
    void setNvkSceneCode(Text v) { set(sceneCode_, std::move(v)); }
    Text nvkSDKVersion() const { return get(sdkVersion_); }
    void setNvkSDKVersion(Text v) { set(sdkVersion_, std::move(v)); }
    Text nvkUniqueId() const { return get(uniqueId_); }
    void setNvkUniqueId(Text v) { set(uniqueId_, std::move(v)); }
    Text nvkTraceId() const { return get(traceId_); }
    void setNvkTraceId(Text v) { set(traceId_, std::move(v)); }
    Text nvkCMSDKVersion() const { return get(cmSDKVersion_); }
    void setNvkCMSDKVersion(Text v) { set(cmSDKVersion_, std::move(v)); }
    Text nvkCTSDKVersion() const { return get(ctSDKVersion_); }
    void setNvkCTSDKVersion(Text v) { set(ctSDKVersion_, std::move(v)); }
    Text nvkCUSDKVersion() const { return get(cuSDKVersion_); }
    void setNvkCUSDKVersion(Text v) { set(cuSDKVersion_, std::move(v)); }
    // The record format's version: always "2.0", whatever was stored.
    std::string nvkMonitorVersion() const { return "2.0"; }
    void setNvkMonitorVersion(Text v) { set(monitorVersion_, std::move(v)); }
    Text nvkExtensionData() const { return get(extensionData_); }
    void setNvkExtensionData(Text v) { set(extensionData_, std::move(v)); }
    Text nvkCellularIp() const { return get(cellularIp_); }
    void setNvkCellularIp(Text v) { set(cellularIp_, std::move(v)); }
    Text nvkCustomizedRsaPubKey() const { return get(customizedRsaPubKey_); }
    void setNvkCustomizedRsaPubKey(Text v) { set(customizedRsaPubKey_, std::move(v)); }

    // Device and application facts, read on every call ("" when the device gives none).
    std::string nvkOSVersion() const;
    std::string nvkDeviceBrand() const;
    // Marketing name of the device model; worked out once per device profile.
    std::string nvkDeviceName() const;
    std::string nvkBundleId() const;
    std::string nvkAppVersion() const;

    // Records held strongly.
    std::shared_ptr<NVKVendorConfigs> nvkVendorConfigs() const { return get(vendorConfigs_); }
    void setNvkVendorConfigs(std::shared_ptr<NVKVendorConfigs> v) { set(vendorConfigs_, std::move(v)); }
    std::shared_ptr<NVKVendorConfigs> nvkLocalVendorConfigs() const { return get(localVendorConfigs_); }
    void setNvkLocalVendorConfigs(std::shared_ptr<NVKVendorConfigs> v) { set(localVendorConfigs_, std::move(v)); }
    std::shared_ptr<NVKVendorConfig> nvkVendorConfig() const { return get(vendorConfig_); }
    void setNvkVendorConfig(std::shared_ptr<NVKVendorConfig> v) { set(vendorConfig_, std::move(v)); }
    std::shared_ptr<NVKPreLoginCache> nvkPreLoginCache() const { return get(preLoginCache_); }
    void setNvkPreLoginCache(std::shared_ptr<NVKPreLoginCache> v) { set(preLoginCache_, std::move(v)); }

    // Switches.
    bool nvkIsCustomizedToken() const { return isCustomizedToken_; }
    void setNvkIsCustomizedToken(bool v) { isCustomizedToken_ = v; }
    bool nvkUploadEnable() const { return uploadEnable_; }
    void setNvkUploadEnable(bool v) { uploadEnable_ = v; }
    bool printLoggerEnable() const { return printLoggerEnable_; }
    void setPrintLoggerEnable(bool v) { printLoggerEnable_ = v; }
    bool printMonitorEnable() const { return printMonitorEnable_; }
    void setPrintMonitorEnable(bool v) { printMonitorEnable_ = v; }

    // The page shown now, held weakly. Only a page (GQSSOLoginViewController or a subclass) is taken; any
    // other object, and none, leaves the previous reference in place.
    std::shared_ptr<NVKLoginPage> loginController() const;
    void setLoginController(const std::shared_ptr<platform::Object>& controller);

    // Whether the device profile describes a simulator, and its model identifier.
    static bool isSimulator();
    static std::optional<std::string> deviceModel();
    // Marketing name for a model identifier: the table's name, else the identifier itself, else
    // "Unknown Device"; " Simulator" appended on a simulator.
    static std::string deviceNameForModel(const std::optional<std::string>& model, bool simulator);

    // Back to the state of a new process (tests).
    void resetForTesting();

private:
    NVKConfiguration() = default;

    template <class T>
    T get(const T& field) const {
        std::lock_guard lk(mutex_);
        return field;
    }
    template <class T>
    void set(T& field, T value) {
        {
            std::lock_guard lk(mutex_);
            std::swap(field, value);
        }
        // `value` now holds the previous one, released here outside the lock.
    }

    mutable std::mutex mutex_;
    Text phoneNumber_, csrfToken_, sceneCode_, sdkVersion_, uniqueId_, traceId_, cmSDKVersion_, ctSDKVersion_,
        cuSDKVersion_, monitorVersion_, extensionData_, cellularIp_, customizedRsaPubKey_;
    std::shared_ptr<NVKVendorConfigs> vendorConfigs_, localVendorConfigs_;
    std::shared_ptr<NVKVendorConfig> vendorConfig_;
    std::shared_ptr<NVKPreLoginCache> preLoginCache_;
    std::weak_ptr<NVKLoginPage> loginController_;

    std::atomic<bool> isCustomizedToken_{false};
    std::atomic<bool> uploadEnable_{false};
    std::atomic<bool> printLoggerEnable_{false};
    std::atomic<bool> printMonitorEnable_{false};

    mutable std::mutex deviceNameMutex_;
    mutable std::optional<std::uint64_t> deviceNameGeneration_;
    mutable std::string deviceName_;
};
