// NVKDiskCache: the encrypted store of the records kept across launches. An entry is the keyed archive
// of an object, AES-encrypted (GQSecurityUtils data form, key GQSecurityUtils::getASK(), the fixed disk
// cache iv), kept in the standard user-defaults store under a text key and flushed to disk at once.
// Every failure is silent: a write that cannot be done leaves the previous value, a read that cannot
// be done gives none.
//
// NVKPreLoginCache and NVKPreVerityTokenCache: the last pre-fetched masked number with its login
// access code, and the last verification access code, per scene code. Their fields are guarded, so a
// record may be read and changed from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/Value.h"

class NVKDiskCache {
public:
    NVKDiskCache() = delete;

    // Archives and stores the object; nothing for an absent object, an empty key or a failure.
    static void setObject(const platform::Value& object, const std::string& key);
    // The stored object when it is of the one class (when given), else of the class set (when given);
    // none otherwise, also when both are absent.
    static std::optional<platform::Value> objectForKey(const std::string& key, const std::optional<std::string>& cls,
                                                       const std::optional<std::set<std::string>>& classes);
    template <class T>
    static std::shared_ptr<T> objectOfClass(const std::string& key, const std::string& cls) {
        auto v = objectForKey(key, cls, std::nullopt);
        return v ? v->asObjectOf<T>() : nullptr;
    }
    static void removeObjectForKey(const std::string& key);

    // The decrypted archive stored under the key; none for an empty key, no value, or bytes that do
    // not decrypt.
    static std::optional<platform::Bytes> dataForKey(const std::string& key);
    // Encrypts and stores; nothing for an empty key, no data or a failed encryption.
    static void setData(const std::optional<platform::Bytes>& data, const std::string& key);

    static std::optional<platform::Bytes> archivedObject(const platform::Value& object);
    static std::optional<platform::Value> unarchivedObjectWithData(const std::optional<platform::Bytes>& data,
                                                                   const std::optional<std::string>& cls,
                                                                   const std::optional<std::set<std::string>>& classes);
};

class NVKPreLoginCache final : public platform::Archivable {
public:
    static constexpr const char* kClassName = "NVKPreLoginCache";
    using Text = std::optional<std::string>;

    NVKPreLoginCache();
    NVKPreLoginCache(const NVKPreLoginCache& other);
    NVKPreLoginCache& operator=(const NVKPreLoginCache& other);
    std::shared_ptr<NVKPreLoginCache> copy() const { return std::make_shared<NVKPreLoginCache>(*this); }

    Text sceneCode() const;
    void setSceneCode(Text v);
    Text maskNumber() const;
    void setMaskNumber(Text v);
    Text cellularIp() const;
    void setCellularIp(Text v);
    Text accessCode() const;
    void setAccessCode(Text v);
    std::int64_t operatorId() const;
    void setOperatorId(std::int64_t v);
    // Seconds since 1970.
    double expiredTime() const;
    void setExpiredTime(double v);
    Text privacyUrl() const;
    void setPrivacyUrl(Text v);
    Text privacyName() const;
    void setPrivacyName(Text v);

    // Same cellular IP (none never matches), same scene code (none matches only none), and a masked number.
    bool isValidMaskNumberWithCellularIp(const Text& cellularIp, const Text& sceneCode) const;
    // The above, an access code, and now (platform::Clock) no later than expiredTime - offset.
    bool isValidAccessCodeWithCellularIp(const Text& cellularIp, const Text& sceneCode, double expiredOffsetTime) const;
    // Access code "" and expiredTime 0, in memory only.
    void clearAccessCode();

    // "NVKPreLoginCacheKey" followed by the scene code.
    static std::string cacheKey(const Text& sceneCode);
    void saveToLocalCache() const;
    void clearLocalCache() const;
    static std::shared_ptr<NVKPreLoginCache> getFromLocalCacheWithSceneCode(const Text& sceneCode);

    std::string className() const override { return kClassName; }
    std::string description() const override;  // never shows the access code
    platform::Dictionary encodeWithCoder() const override;
    static std::shared_ptr<platform::Archivable> decode(const platform::Dictionary& fields);

private:
    struct Fields {
        Text sceneCode, maskNumber, cellularIp, accessCode;
        std::int64_t operatorId = 0;
        double expiredTime = 0;
        Text privacyUrl, privacyName;
    };
    Fields snapshot() const;

    mutable std::mutex mutex_;
    Fields f_;
};

// The class name is spelled so.
class NVKPreVerityTokenCache final : public platform::Archivable {
public:
    static constexpr const char* kClassName = "NVKPreVerityTokenCache";
    using Text = std::optional<std::string>;

    NVKPreVerityTokenCache();
    NVKPreVerityTokenCache(const NVKPreVerityTokenCache& other);
    NVKPreVerityTokenCache& operator=(const NVKPreVerityTokenCache& other);

    Text sceneCode() const;
    void setSceneCode(Text v);
    Text cellularIp() const;
    void setCellularIp(Text v);
    Text accessCode() const;
    void setAccessCode(Text v);
    std::int64_t operatorId() const;
    void setOperatorId(std::int64_t v);
    double expiredTime() const;
    void setExpiredTime(double v);

    // Same cellular IP, same scene code, an access code, and now no later than expiredTime - offset.
    bool isValidAccessCodeWithCellularIp(const Text& cellularIp, const Text& sceneCode, double expiredOffsetTime) const;

    // "NVKPreVerityTokenCacheKey" followed by the scene code.
    static std::string cacheKey(const Text& sceneCode);
    void saveToLocalCache() const;
    void clearLocalCache() const;
    static std::shared_ptr<NVKPreVerityTokenCache> getFromLocalCacheWithSceneCode(const Text& sceneCode);

    std::string className() const override { return kClassName; }
    std::string description() const override;
    platform::Dictionary encodeWithCoder() const override;
    static std::shared_ptr<platform::Archivable> decode(const platform::Dictionary& fields);

private:
    struct Fields {
        Text sceneCode, cellularIp, accessCode;
        std::int64_t operatorId = 0;
        double expiredTime = 0;
    };
    Fields snapshot() const;

    mutable std::mutex mutex_;
    Fields f_;
};
