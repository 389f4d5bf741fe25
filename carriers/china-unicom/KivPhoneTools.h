// KivPhoneTools: digests, the session key, time texts, the cellular addresses, percent-encoding, the
// query and signature texts, compact JSON, the device identifier with its cache file, and facts about
// the application and the device. Class operations only; safe from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class KivPhoneTools {
public:
    KivPhoneTools() = delete;

    // The cache file in the Documents folder (JSON here, one object of texts).
    static constexpr const char* kCacheFileName = "kiv_comm_cache.plist";
    static constexpr const char* kDeviceIdKey = "kiv_uuid";

    // 32 uppercase hexadecimal digits; "" on failure.
    static std::string MD5(const std::string& text);
    // n uppercase hexadecimal digits from the secure generator, n up to 32; "" otherwise.
    static std::string randomStr(int length);
    // Milliseconds since 1970, "%.0f".
    static std::string currentTime();

    static std::string getIpAddress();
    static std::string getIpAddressV6();
    static std::string getMobileIp(bool preferIPv4);
    // "<interface>/ipv4" and "<interface>/ipv6" of every up interface whose name holds "pdp" (the
    // configured cellular interface is "pdp_ip0"); none when there is none.
    static std::optional<std::map<std::string, std::string>> getMobileIpList();
    static bool isValidatIP(const std::string& text);

    static std::string URLEncoded(const std::string& text);
    // None when an escape is invalid or the result is not UTF-8.
    static std::optional<std::string> URLDecoded(const std::string& text);

    static std::optional<std::string> getPackage();
    // Pretty JSON with every space and line feed removed (inside strings too); "" on failure.
    static std::string dictToJson(const platform::Dictionary& dict);
    // The values in key order (digit runs compare by value), "sign" skipped, then the app secret.
    static std::string buildSignContent(const platform::Dictionary& params);
    // "key=value&..." of every entry in key order, values as they are.
    static std::string getSignContent(const platform::Dictionary& params);

    static std::string getDeviceId();
    // Replaces the cache file with the single entry {key: value}; false when it cannot be written.
    static bool writeDataByKey(const std::string& key, const std::string& value);
    // "" when the file or the key is missing.
    static std::string readDataByKey(const std::string& key);

    static std::string getDeviceName();
    static std::string getAppName();
    static std::string getAppVer();
    // "yyyyMMddHHmmss" in the device's time zone.
    static std::string getDateStr();

    // Key order of the query and signature: case-sensitive, digit runs by numeric value.
    static bool numericLess(const std::string& a, const std::string& b);
};
