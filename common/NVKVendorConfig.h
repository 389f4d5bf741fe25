// NVKVendorConfig: what the library needs to talk to one carrier's client: the carrier's vendor key
// and the application's access id and secret there, tagged with the scene code they belong to.
// NVKVendorConfigs: the set of one scene, keyed by vendor key.
//
// Both are archived by platform::KeyedArchiver under their class names; the set's entries are archived
// in a dictionary, so unarchiving a set allows "NVKVendorConfigs", "NSMutableDictionary" and
// "NVKVendorConfig".
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/NVKRequest.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchiver.h"

// A configuration is a value: it is filled once and then handed on; nobody changes one that others hold.
class NVKVendorConfig final : public platform::Archivable {
public:
    static constexpr const char* kClassName = "NVKVendorConfig";

    std::optional<std::string> sceneCode;
    std::optional<std::string> vendorKey;
    std::optional<std::string> vendorAccessId;
    std::optional<std::string> vendorAccessSecret;

    NVKVendorConfig();

    // 1 "cm_zyhl", 2 "cu_xw", 3 "ct_sjl", 0 any other key or none.
    std::int64_t operatorId() const;
    // "CMCC", "CUCC", "CTCC" or "UNKNOWN", by the same table.
    std::string vendorName() const;
    // Vendor key, access id and access secret are all non-empty; the scene code plays no part.
    bool isValid() const;
    // Same scene code (both none, or equal text) and equal key, id and secret (none on this side never
    // equals). Any other type of object, and none, is unequal.
    bool isEqualToVendorConfig(const platform::Object* other) const;
    bool isEqualToVendorConfig(const std::shared_ptr<const platform::Object>& other) const {
        return isEqualToVendorConfig(other.get());
    }

    // One entry of the gateway's vendor list: its "vendor_key", "vendor_access_id" and
    // "vendor_access_secret" texts (anything else counts as ""), each decrypted with aesKey; none when
    // the entry is not a dictionary or the result is not valid.
    static std::shared_ptr<NVKVendorConfig> dictionaryToModel(const platform::Value& entry, const std::string& aesKey,
                                                              const std::optional<std::string>& sceneCode);

    std::string className() const override { return kClassName; }
    std::string description() const override;  // never shows the secret
    platform::Dictionary encodeWithCoder() const override;
    static std::shared_ptr<platform::Archivable> decode(const platform::Dictionary& fields);

    // Registers both classes with the archiver (also done when the program starts).
    static void registerArchiving();
};

using NVKVendorConfigRef = std::shared_ptr<NVKVendorConfig>;

class NVKVendorConfigs final : public platform::Archivable {
public:
    static constexpr const char* kClassName = "NVKVendorConfigs";
    using DataSource = std::map<std::string, NVKVendorConfigRef>;

    NVKVendorConfigs();

    std::optional<std::string> sceneCode() const;
    void setSceneCode(std::optional<std::string> sceneCode);

    // Stores the entry; nothing when either is absent.
    void setObject(NVKVendorConfigRef config, const std::optional<std::string>& vendorKey);
    NVKVendorConfigRef objectForKey(const std::string& vendorKey) const;
    // A copy of the entries.
    DataSource dataSource() const;
    std::uint64_t count() const;
    // At least three entries, every one valid (the keys are not checked).
    bool isValid() const;

    // The vendor list's "module" array: one configuration per valid entry under its own vendor key (a
    // later entry replaces an earlier one); none when it is not an array or the set is not valid.
    static std::shared_ptr<NVKVendorConfigs> moduleToModel(const platform::Value& module, const std::string& aesKey,
                                                           const std::optional<std::string>& sceneCode);

    // The store key of a scene's set: "NVKVendorConfigs" followed by the scene code.
    static std::string cacheKey(const std::optional<std::string>& sceneCode);
    // Stores the set, encrypted, under cacheKey(sceneCode()).
    void saveToLocalCache() const;
    static std::shared_ptr<NVKVendorConfigs> getFromLocalCacheWithSceneCode(const std::optional<std::string>& sceneCode);

    std::string className() const override { return kClassName; }
    std::string description() const override;
    platform::Dictionary encodeWithCoder() const override;
    static std::shared_ptr<platform::Archivable> decode(const platform::Dictionary& fields);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> sceneCode_;
    DataSource dataSource_;
};

using NVKVendorConfigsRef = std::shared_ptr<NVKVendorConfigs>;
