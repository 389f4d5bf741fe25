// KivMultConfig: the China Unicom client's process-wide settings (access id and secret, time-out,
// the carrier's RSA public key, the fallback key pair, the version text). Class-level state only;
// every accessor is safe from any thread, the last write wins.
#pragma once

#include <string>

class KivMultConfig {
public:
    KivMultConfig() = delete;

    // Settings that hold the carrier's credentials (none has a built-in value).
    static constexpr const char* kRSAKeySetting = "unicom.rsaPublicKey";
    static constexpr const char* kFallbackSessionKeySetting = "unicom.fallbackSessionKey";
    static constexpr const char* kFallbackWrappedKeySetting = "unicom.fallbackWrappedKey";

    static void setAppId(const std::string& appId);
    static std::string getAppId();
    static void setAppSecret(const std::string& appSecret);
    static std::string getAppSecret();
    // Base64 DER of the carrier's public key.
    static std::string getRSAKey();
    static std::string getFallbackSessionKey();
    static std::string getFallbackWrappedKey();
    static std::string getVersion();
    static void setTimeout(double seconds);
    // 5.0 when the stored value is not greater than 0.
    static double getTimeout();
};
